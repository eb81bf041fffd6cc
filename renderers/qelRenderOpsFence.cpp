/*
 * The render-ops layer's fences, async readback buffers and the generic
 * implementations of the async-buffer slots.
 *
 * The fence ring and the buffer slots live in qelRenderOpsState, which the
 * layer's two source files share; nothing else writes them.
 */
#include "public/qelRenderOpsFence.h"
#include "public/qelStatsInfo.h"

#include "renderers/qelRenderOpsState.h"

#include "base/log.h"
#include "base/util.h"
#include "main/qelThread.h"
#include "public/svga3d_blt.h"

#include <bit>

namespace {

// Gives the backend's fences consecutive sequence numbers and keeps the pending ones in a ring, so
// callers can wait on a number, test it, or attach thread actions to it. Fences retire strictly
// from the oldest, so comparing with retiredSeq is enough to tell whether a sequence has passed.
// Async buffers build on this: a readback records the number of the next fence, and waiting on
// that number tells when the copy is complete. The last functions serve the buffer slots
// generically, with a staging surface behind the buffer.
QELRenderOpsState &S = qelRenderOpsState;
QELRenderOpsFenceQueue &Q = qelRenderOpsState.fenceQueue;

constexpr uint32 kNone = QELRENDEROPS_INVALID_ID;
constexpr uint32 kRing = QELRENDEROPS_FENCE_RING;

/* Action bits a fence may carry. */
constexpr uint32 kFenceActions =
   QEL_ACTION_BIT(QEL_Action_DrainFences) | QEL_ACTION_BIT(QEL_Action_QVNCBackend);

/* Inserts that found the ring full. */
QELSTAT_DEFINE_COUNTER(FenceQueueFull, "QELRenderOps_FenceQueueFull");

// Asserts the GL lock along with fetching the table, so functions that start with it need no lock
// check of their own.
const QELRenderOpsTable *Table()
{
   const QELRenderOpsTable *ops = QELRenderOps_GetTable();
   ASSERT(QELRenderOps_IsGLLocked());
   return ops;
}

/* ---- The ring -------------------------------------------------------- */

/* Retires the oldest entry, whose backend fence is known to have passed. */
void RetireOldest()
{
   ASSERT(Q.count != 0);
   uint32 actions = Q.entries[Q.head].actions;
   Q.entries[Q.head] = QELRenderOpsFenceEntry{};
   Q.head = (Q.head + 1) % kRing;
   // The count falls as retiredSeq rises, so lastSeq, their sum, needs no update. With retiredSeq
   // 10 and count 3, retiring gives 11 and 2, and the sum stays 13.
   Q.count--;
   Q.retiredSeq++;
   // The ring is already consistent when the actions are posted. actionFences must keep matching
   // the pending entries that carry bits, because polling stops when it reaches 0.
   if (actions != 0) {
      ASSERT(Q.actionFences != 0);
      Q.actionFences--;
      QELThread_PostSVGAAction(actions, FALSE);
   }
}

void QELRenderOps_SyncOldestFence(const QELRenderOpsTable *ops)
{
   ASSERT(Q.count != 0);
   VERIFY(ops->SyncToFence != nullptr);
   ops->SyncToFence(Q.entries[Q.head].backendFence);
   RetireOldest();
}

// Returns FALSE for an empty ring as well as for a pending fence, so the loops built on it end in
// both cases. TRUE means exactly one entry was retired.
Bool QELRenderOps_CheckOldestFence(const QELRenderOpsTable *ops)
{
   if (Q.count == 0) {
      return FALSE;
   }
   VERIFY(ops->HasFencePassed != nullptr);
   Bool passed = ops->HasFencePassed(Q.entries[Q.head].backendFence);
   if (passed) {
      RetireOldest();
   }
   return passed;
}

// The size and offset computations for async buffers pass a sample count of 1, so a multisampled
// surface would not fit their layout.
void CheckSingleSampled(const QELRenderOpsSurfaceDesc *desc)
{
   ASSERT(desc->sampleCount == 1);
   ASSERT(desc->multisamplePattern == 0);
   ASSERT(desc->qualityLevel == 0);
   ASSERT(desc->bufferStride == 0);
   UNUSED_PARAM(desc);
}

SVGA3dExtent BufferExtent(const QELRenderOpsAsyncBuffer *buf)
{
   return SVGA3dExtent{ buf->width, buf->height, buf->depth };
}

/* Copies an image into another of the same format and extent. */
void CopyImage(const SVGA3dBltImage *src, const SVGA3dBltImage *dst)
{
   VERIFY(src->format == dst->format);
   VERIFY(src->width == dst->width && src->height == dst->height &&
          src->depth == dst->depth);
   // Covers the whole image, origin to origin. Row pitches may differ between the two, as the
   // checks above compare format and extent.
   SVGA3dVolumeCopyBox box = { 0, 0, 0, src->width, src->height, src->depth, 0, 0, 0 };
   SVGA3dBlt_BltImage(src, dst, &box);
}

}  // namespace

/* ------------------------------------------------------------------------
 * Fences
 */

uint64 QELRenderOps_GetNextFenceSeq(void)
{
   // Retiring fences does not change this number. With retiredSeq 10 and count 3 the ring holds
   // 11, 12 and 13, and the next fence is 14.
   return Q.retiredSeq + 1 + Q.count;
}

void QELRenderOps_QueueActionOnNextFence(uint32 bits)
{
   ASSERT((bits & ~kFenceActions) == 0);
   // Bits accumulate until a fence is inserted, so several requests can share one fence.
   Q.nextActions |= bits;
}

Bool QELRenderOps_IsPollingNeeded(void)
{
   ASSERT(QELRenderOps_IsGLLocked());
   // Fences without actions need no polling, since they are retired when somebody asks about them
   // or needs their room.
   return Q.actionFences != 0 && !QELRenderOps_GetQELCap(QEL_CAP_FENCE_NOTIFY);
}

uint64 QELRenderOps_InsertFenceAndFlush(void)
{
   const QELRenderOpsTable *ops = Table();

   // A full ring makes room by waiting for its oldest fence. The new fence still gets the number
   // that GetNextFenceSeq announced, because retiring leaves retiredSeq + count unchanged.
   if (Q.count == kRing) {
      QELSTAT_INC(FenceQueueFull);
      QELRenderOps_SyncOldestFence(ops);
   }
   ASSERT(Q.count < kRing);
   // Head equals tail both when the ring is empty and when it is full; count tells the two apart.
   ASSERT(Q.tail == (Q.head + Q.count) % kRing);

   VERIFY(ops->InsertFenceAndFlush != nullptr);
   uint64 backendFence = ops->InsertFenceAndFlush();
   uint32 actions = Q.nextActions;
   ASSERT((actions & ~kFenceActions) == 0);
   Q.entries[Q.tail] = QELRenderOpsFenceEntry{ backendFence, actions };
   // The queued bits now belong to this fence. Clearing them keeps the following fence from
   // posting them a second time.
   if (actions != 0) {
      Q.actionFences++;
      Q.nextActions = 0;
   }
   Q.tail = (Q.tail + 1) % kRing;
   Q.count++;
   Q.lastSeq = Q.retiredSeq + Q.count;

   QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_NotifyRenderOpsFlush), FALSE);
   return Q.lastSeq;
}

// Blocks until the sequence is retired. One that has already retired, including 0, returns without
// waiting.
void QELRenderOps_SyncToFence(uint64 seq)
{
   const QELRenderOpsTable *ops = Table();

   /*
    * Checked in every build: a sequence past the ring would retire entries
    * that do not exist.
    */
   VERIFY(seq <= Q.lastSeq + 1);
   // A readback may name a fence that nobody has inserted yet. With lastSeq 13, waiting on 14
   // inserts that fence here; without it the loop below would run out of entries.
   if (seq == Q.lastSeq + 1) {
      QELRenderOps_InsertFenceAndFlush();
      ASSERT(Q.lastSeq >= seq);
   }
   while (Q.retiredSeq < seq) {
      QELRenderOps_SyncOldestFence(ops);
   }
   if (seq == Q.lastSeq) {
      ASSERT(Q.count == 0);
   }
}

// Retires passed fences until it reaches seq or a pending fence, and does not wait. Unlike
// SyncToFence it inserts nothing: for lastSeq + 1 the answer stays FALSE until somebody flushes.
Bool QELRenderOps_HasFencePassed(uint64 seq)
{
   const QELRenderOpsTable *ops = Table();

   ASSERT(seq <= Q.lastSeq + 1);
   while (Q.retiredSeq < seq) {
      if (!QELRenderOps_CheckOldestFence(ops)) {
         break;
      }
   }
   return seq <= Q.retiredSeq;
}

// Plain fences ahead of an action fence retire on the way, since order must hold. Those behind the
// last action fence stay in the ring.
void QELRenderOps_Poll(void)
{
   const QELRenderOpsTable *ops = Table();

   while (Q.actionFences != 0) {
      if (!QELRenderOps_CheckOldestFence(ops)) {
         break;
      }
   }
}

/* ------------------------------------------------------------------------
 * Async buffers
 */

QELRenderOpsAsyncBuffer *QELRenderOps_GetAsyncBuffer(uint32 bufferId)
{
   ASSERT(bufferId != kNone);
   VERIFY(bufferId < QELRENDEROPS_NUM_ASYNC_BUFFERS);
   QELRenderOpsAsyncBuffer *buf = &S.asyncBuffers[bufferId];
   // Destroying a buffer clears its record, so a zero format marks an id that is not in use.
   ASSERT(buf->format != 0);
   return buf;
}

uint32 QELRenderOps_DefineAsyncBuffer(uint32 sid, uint32 kind)
{
   const QELRenderOpsTable *ops = Table();
   ASSERT(QELRenderOps_GetQELCap(QEL_CAP_ASYNC_BUFFERS));

   uint64 slabId;
   VERIFY(SVGASlab_TryAllocLowest(&S.asyncIds, &slabId));
   uint32 id = (uint32)slabId;
   VERIFY(id < QELRENDEROPS_NUM_ASYNC_BUFFERS);
   QELRenderOpsAsyncBuffer *buf = &S.asyncBuffers[id];
   // Sequence 0 counts as passed from power-on, so a new buffer meets the idle check in
   // AsyncReadback.
   buf->readbackSeq = 0;

   const QELRenderOpsSurfaceDesc *desc = QELRenderOps_GetSurface(sid);
   VERIFY(desc != nullptr);
   CheckSingleSampled(desc);

   SVGA3dExtent base = { desc->width, desc->height, desc->depth };
   buf->backingSurface = kNone;
   // The record is filled before the slot is called, because the fallback looks it up again, which
   // needs a nonzero format, and compares its staging surface with it.
   buf->format = desc->format;
   buf->width = desc->width;
   buf->height = desc->height;
   buf->depth = desc->depth;
   buf->numMipLevels = desc->numMipLevels;
   buf->arraySize = desc->arraySize;
   buf->type = desc->type;
   // DownloadAsyncBuffer computes its offsets with the same packed, single-sample layout; the two
   // must stay in step.
   buf->totalBytes = SVGA3dSurface_GetTotalSize(desc->format, &base, desc->numMipLevels,
                                                desc->arraySize, 1,
                                                SVGA3D_ALIGN_SHIFT_PACKED);

   VERIFY(ops->DefineAsyncBuffer != nullptr);
   ops->DefineAsyncBuffer(id, sid, kind);
   return id;
}

void QELRenderOps_DestroyAsyncBuffer(uint32 bufferId)
{
   const QELRenderOpsTable *ops = Table();
   ASSERT(QELRenderOps_GetQELCap(QEL_CAP_ASYNC_BUFFERS));
   QELRenderOpsAsyncBuffer *buf = QELRenderOps_GetAsyncBuffer(bufferId);

   VERIFY(ops->DestroyAsyncBuffer != nullptr);
   // The slot runs before the record is cleared, as the fallback reads the backing surface from
   // it.
   ops->DestroyAsyncBuffer(bufferId);
   SVGASlab_Free(&S.asyncIds, bufferId);
   *buf = QELRenderOpsAsyncBuffer{};
   buf->backingSurface = kNone;
}

// Bind flags, usage and kind are left out of the comparison, so a staging copy still matches the
// surface it was made from. An id without a surface gives FALSE.
Bool QELRenderOps_CompatibleAsyncBuffer(uint32 bufferId, uint32 sid)
{
   ASSERT(QELRenderOps_IsGLLocked());
   ASSERT(QELRenderOps_GetQELCap(QEL_CAP_ASYNC_BUFFERS));
   const QELRenderOpsAsyncBuffer *buf = QELRenderOps_GetAsyncBuffer(bufferId);
   const QELRenderOpsSurfaceDesc *desc = QELRenderOps_GetSurface(sid);
   if (desc == nullptr) {
      return FALSE;
   }
   return desc->format == buf->format && desc->width == buf->width &&
          desc->height == buf->height && desc->depth == buf->depth &&
          desc->numMipLevels == buf->numMipLevels && desc->arraySize == buf->arraySize &&
          desc->type == buf->type;
}

void QELRenderOps_AsyncReadback(uint32 bufferId, uint32 sid)
{
   const QELRenderOpsTable *ops = Table();
   ASSERT(QELRenderOps_GetQELCap(QEL_CAP_ASYNC_BUFFERS));
   QELRenderOpsAsyncBuffer *buf = QELRenderOps_GetAsyncBuffer(bufferId);

   ASSERT(buf->totalBytes != 0);
   // The buffer tracks one readback at a time: starting another overwrites readbackSeq, and with
   // it the means to wait for the first.
   ASSERT(QELRenderOps_AsyncReadbackHasPassed(bufferId));
   VERIFY(ops->AsyncReadback != nullptr);
   ops->AsyncReadback(bufferId, sid);
   /* Complete once the next fence, inserted by whoever flushes next, passes. */
   buf->readbackSeq = QELRenderOps_GetNextFenceSeq();
}

Bool QELRenderOps_AsyncReadbackHasPassed(uint32 bufferId)
{
   ASSERT(QELRenderOps_IsGLLocked());
   ASSERT(QELRenderOps_GetQELCap(QEL_CAP_ASYNC_BUFFERS));
   const QELRenderOpsAsyncBuffer *buf = QELRenderOps_GetAsyncBuffer(bufferId);
   ASSERT(buf->totalBytes != 0);
   return QELRenderOps_HasFencePassed(buf->readbackSeq);
}

void QELRenderOps_SyncToAsyncReadback(uint32 bufferId)
{
   ASSERT(QELRenderOps_IsGLLocked());
   ASSERT(QELRenderOps_GetQELCap(QEL_CAP_ASYNC_BUFFERS));
   const QELRenderOpsAsyncBuffer *buf = QELRenderOps_GetAsyncBuffer(bufferId);
   // If nobody has flushed since the readback, readbackSeq is lastSeq + 1 and SyncToFence inserts
   // the fence itself.
   QELRenderOps_SyncToFence(buf->readbackSeq);
}

void QELRenderOps_MapAsyncBuffer(uint32 bufferId, uint32 mip, uint32 face,
                                 QELRenderOpsMap *map)
{
   const QELRenderOpsTable *ops = Table();
   ASSERT(QELRenderOps_GetQELCap(QEL_CAP_ASYNC_BUFFERS));
   const QELRenderOpsAsyncBuffer *buf = QELRenderOps_GetAsyncBuffer(bufferId);

   ASSERT(mip < buf->numMipLevels);
   ASSERT(face < buf->arraySize);
   SVGA3dExtent base = BufferExtent(buf);
   SVGA3dExtent size = SVGA3dSurface_GetLevelExtent(&base, mip);

   *map = QELRenderOpsMap{};
   // The surface id stays empty and asyncBuffer names the buffer instead. The fallback asserts
   // this and fills in its backing surface.
   map->image = SVGA3dSurfaceImageId{ kNone, face, mip };
   map->box = SVGA3dVolumeBox{ 0, 0, 0, size.width, size.height, size.depth };
   map->flags = QELRENDEROPS_MAP_READ;
   map->asyncBuffer = bufferId;
   VERIFY(ops->MapAsyncBuffer != nullptr);
   ops->MapAsyncBuffer(map);
}

void QELRenderOps_UnmapAsyncBuffer(QELRenderOpsMap *map)
{
   const QELRenderOpsTable *ops = Table();
   ASSERT(QELRenderOps_GetQELCap(QEL_CAP_ASYNC_BUFFERS));
   VERIFY(ops->UnmapAsyncBuffer != nullptr);
   ops->UnmapAsyncBuffer(map);
}

// Writes the mips and array elements to dst in packed layout. It does not look at readbackSeq, so
// a caller that needs the latest readback syncs first.
void QELRenderOps_DownloadAsyncBuffer(uint32 bufferId, uint8 *dst, uint32 size)
{
   ASSERT(QELRenderOps_IsGLLocked());
   ASSERT(QELRenderOps_GetQELCap(QEL_CAP_ASYNC_BUFFERS));
   const QELRenderOpsAsyncBuffer *buf = QELRenderOps_GetAsyncBuffer(bufferId);

   /* The destination is the caller's buffer: it must hold every image. */
   VERIFY(dst != nullptr && size >= buf->totalBytes);
   SVGA3dExtent base = BufferExtent(buf);
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(buf->format);

   for (uint32 mip = 0; mip < buf->numMipLevels; mip++) {
      SVGA3dExtent extent = SVGA3dSurface_GetLevelExtent(&base, mip);
      for (uint32 element = 0; element < buf->arraySize; element++) {
         uint32 offset = SVGA3dSurface_GetSubresourceOffset(
            buf->format, &base, buf->numMipLevels, buf->arraySize, 1, mip, element, 0,
            SVGA3D_ALIGN_SHIFT_PACKED);

         SVGA3dBltImage out = {};
         out.format = buf->format;
         out.width = extent.width;
         out.height = extent.height;
         out.depth = extent.depth;
         out.rowPitch = SVGA3dSurface_GetRowPitch(desc, &extent);
         out.data = dst + offset;
         SVGA3dSurface_SetImageSlicePitch(&out);
         // The sum is formed in 64 bits so that a large offset cannot wrap past the check, which
         // must come before the copy writes to dst.
         VERIFY(uint64(offset) + SVGA3dSurface_GetImageSize(desc, &extent, out.rowPitch) <=
                buf->totalBytes);

         QELRenderOpsMap map;
         // One image is mapped at a time and unmapped before the next, so this loop does not
         // depend on QEL_CAP_MULTIPLE_MAPS.
         QELRenderOps_MapAsyncBuffer(bufferId, mip, element, &map);
         CopyImage(&map.mapped, &out);
         QELRenderOps_UnmapAsyncBuffer(&map);
      }
   }
}

/* ------------------------------------------------------------------------
 * Generic implementations of the async-buffer slots
 */

void QELRenderOps_DefineAsyncBufferFallback(const QELRenderOpsTable *ops, uint32 bufferId,
                                            uint32 sid, uint32 kind)
{
   ASSERT(QELRenderOps_IsGLLocked());
   QELRenderOpsAsyncBuffer *buf = QELRenderOps_GetAsyncBuffer(bufferId);
   ASSERT(buf->backingSurface == kNone);

   const QELRenderOpsSurfaceDesc *source = QELRenderOps_GetSurface(sid);
   VERIFY(source != nullptr);
   CheckSingleSampled(source);

   /* A staging copy of the surface that owns its memory. */
   QELRenderOpsSurfaceDesc desc = *source;
   // Bindings, system memory and the renderer's word belong to the source surface and must not
   // carry over. Format, extent, mips and array size do, which the compatibility check at the end
   // confirms.
   desc.bindFlags = 0;
   desc.miscFlags = 0;
   desc.usage = QELRENDEROPS_USAGE_STAGING;
   desc.kind = kind;
   desc.sysMem = 0;
   desc.sysMemPitch = 0;
   desc.rendererWord = 0;
   uint32 backing = QELRenderOps_DefineSurface(ops, &desc);
   VERIFY(backing != kNone);
   buf->backingSurface = backing;
   ASSERT(QELRenderOps_CompatibleAsyncBuffer(bufferId, backing));
}

void QELRenderOps_DestroyAsyncBufferFallback(const QELRenderOpsTable *ops, uint32 bufferId)
{
   ASSERT(QELRenderOps_IsGLLocked());
   QELRenderOpsAsyncBuffer *buf = QELRenderOps_GetAsyncBuffer(bufferId);
   ASSERT(buf->backingSurface != kNone);
   QELRenderOps_DestroySurface(ops, buf->backingSurface);
   buf->backingSurface = kNone;
}

void QELRenderOps_AsyncReadbackFallback(const QELRenderOpsTable *ops, uint32 bufferId,
                                        uint32 sid)
{
   ASSERT(QELRenderOps_IsGLLocked());
   const QELRenderOpsAsyncBuffer *buf = QELRenderOps_GetAsyncBuffer(bufferId);
   ASSERT(buf->backingSurface != kNone);
   ASSERT(QELRenderOps_CompatibleAsyncBuffer(bufferId, sid));

   // The context is created at the first readback and kept for later ones. Marking everything
   // dirty presents the whole initial state to the first copy; the flags are cleared after it.
   if (S.readbackContext == kNone) {
      S.readbackContext = QELRenderOps_DefineContext(TRUE);
      VERIFY(S.readbackContext != kNone);
      QEL3dDXContext_InitState(&S.readbackState);
      QEL3dDXContext_MarkAllDirty(&S.readbackDirty);
   }
   VERIFY(ops->DXPredCopy != nullptr);
   ops->DXPredCopy(S.readbackContext, &S.readbackState, &S.readbackDirty, sid,
                   buf->backingSurface);
   QEL3dDXContext_ClearDirty(&S.readbackDirty);
}

void QELRenderOps_MapAsyncBufferFallback(const QELRenderOpsTable *ops, QELRenderOpsMap *map)
{
   ASSERT(QELRenderOps_IsGLLocked());
   uint32 bufferId = map->asyncBuffer;
   const QELRenderOpsAsyncBuffer *buf = QELRenderOps_GetAsyncBuffer(bufferId);
   ASSERT(buf->backingSurface != kNone);
   // A second open map needs QEL_CAP_MULTIPLE_MAPS; the unmap fallback brings the count down
   // again.
   ASSERT(S.basicMapCount == 0 || QELRenderOps_GetQELCap(QEL_CAP_MULTIPLE_MAPS));
   S.basicMapCount++;

   ASSERT(map->image.sid == kNone);
   // MapImage fills in the same map structure and leaves its asyncBuffer empty. The image is
   // therefore passed as a copy, and the buffer id saved above is put back afterwards.
   SVGA3dSurfaceImageId image = map->image;
   image.sid = buf->backingSurface;
   QELRenderOps_MapImage(ops, &image, QELRENDEROPS_MAP_READ, map);
   ASSERT(map->asyncBuffer == kNone);
   map->asyncBuffer = bufferId;
}

void QELRenderOps_UnmapAsyncBufferFallback(const QELRenderOpsTable *ops,
                                           QELRenderOpsMap *map)
{
   ASSERT(QELRenderOps_IsGLLocked());
   ASSERT(S.basicMapCount != 0);
   S.basicMapCount--;
   // Both ids are set after the map fallback: the buffer it was asked for and the staging surface
   // that is really mapped.
   ASSERT(map->asyncBuffer != kNone);
   ASSERT(map->image.sid != kNone);
   VERIFY(ops->UnmapSurfaceBox != nullptr);
   ops->UnmapSurfaceBox(map);
}

void QELRenderOps_DestroyReadbackContext(void)
{
   // Does nothing if no readback has created the context. Resetting the id makes the next readback
   // create a new one and initialise its state again.
   if (S.readbackContext != kNone) {
      QELRenderOps_DestroyContext(S.readbackContext);
      S.readbackContext = kNone;
   }
}
