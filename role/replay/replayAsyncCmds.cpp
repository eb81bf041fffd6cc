/*
 * Shared surfaces, async buffers and readbacks, and the capability
 * commands.
 *
 * A blit into or out of a shared surface queues a shared-surface entry in
 * fence queue 2; an async readback through a render-side buffer queues an
 * async-readback entry in fence queue 1, which copies the buffer into the
 * host's data buffer once the readback has passed. Without render-side
 * async buffers a readback is carried out at once, image by image.
 */
#include "role/replay/replaySurfaceCmds.h"

#include "base/bitvector.h"
#include "base/log.h"
#include "base/util.h"
#include "main/qelLocks.h"
#include "public/qelRenderOps.h"
#include "public/qelRenderOpsFence.h"
#include "public/qelReplayPayloads.h"
#include "public/svga3d_caps.h"
#include "public/svga3d_util.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "role/common/replayError.h"
#include "role/replay/replayFence.h"
#include "role/replay/replayFifo.h"
#include "role/svga/qsvgaSurface.h"

#include <cstring>

namespace {

constexpr uint32 kAsyncBufferKind = 15;
// A data buffer handle keeps its kind in the low 8 bits and its offset above them, which leaves 56
// bits of a 64-bit handle for the offset. An offset of 1 << 56 or more would lose its top bits
// when the two are packed together.
constexpr uint64 kHandleOffsetLimit = 1ull << 56;

uint32
ReadU32(const void *payload, uint32 bytes)
{
   return ReplayFifo_ReadCmd<uint32>(payload, bytes);
}

bool
HasAsyncBuffers(void)
{
   return QELRenderOps_GetQELCap(QEL_CAP_ASYNC_BUFFERS) != FALSE;
}

} // namespace


/* ---- Shared surfaces ------------------------------------------------------ */

uint32
ReplayFifo_CmdSandboxDefineSharedSurfaceHandle(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplaySandboxDefineSharedSurfaceHandleCmd>(payload, bytes);
   (void)QELSandboxComm_GetDataBuffer(cmd.handle, cmd.size);
   /* Shared surfaces are the host's to create: refused like an unsupported command. */
   return REPLAYFIFO_CMD_FAILED;
}


uint32
ReplayFifo_CmdSandboxDestroySharedSurfaceHandle(const void *payload, uint32 bytes)
{
   uint32 handle = ReadU32(payload, bytes);
   ASSERT(QELGL_IsLocked());
   // Either blit direction is reason enough to hold a shared surface handle, so the command is
   // refused only when the renderer has neither capability.
   REFUSE_IF(!QELRenderOps_GetQELCap(QEL_CAP_BLIT_TO_SHARED) &&
             !QELRenderOps_GetQELCap(QEL_CAP_BLIT_FROM_SHARED), REPLAY);
   QELRenderOps_CloseSharedSurfaceHandle(handle);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdSandboxBlitSurfaceToSharedSurface(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplaySharedSurfaceBlitCmd>(payload, bytes);
   QSVGASurface *s = ReplayFifo_FindSurface(cmd.sid);
   REFUSE_IF(s == nullptr, REPLAY);
   REFUSE_IF(!QELRenderOps_GetQELCap(QEL_CAP_BLIT_TO_SHARED), REPLAY);
   // The blit names the surface by its render-side id, so the surface is loaded before renderId is
   // read.
   QSVGASurface_Load(s);
   QELRenderOps_BlitSurfaceToSharedSurface(s->renderId, cmd.handle);
   // Queued after the blit, so that the entry for this handle stands behind the work it reports
   // on.
   ReplayFence_InsertSharedSurfaceReady(cmd.handle);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdSandboxBlitSharedSurfaceToSurface(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplaySharedSurfaceBlitCmd>(payload, bytes);
   QSVGASurface *s = ReplayFifo_FindSurface(cmd.sid);
   REFUSE_IF(s == nullptr, REPLAY);
   REFUSE_IF(!QELRenderOps_GetQELCap(QEL_CAP_BLIT_FROM_SHARED), REPLAY);
   QSVGASurface_Load(s);
   // The source comes first in both blit calls: here that is the shared handle, and the surface is
   // written. The capability checked above is likewise the one for this direction.
   QELRenderOps_BlitSharedSurfaceToSurface(cmd.handle, s->renderId);
   ReplayFence_InsertSharedSurfaceReady(cmd.handle);
   return REPLAYFIFO_CMD_DONE;
}


/* ---- Async buffers ---------------------------------------------------------- */

uint32
ReplayFifo_CmdDefineAsyncBuffer(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplayDefineAsyncBufferCmd>(payload, bytes);
   REFUSE_IF(cmd.bufferId >= REPLAYFIFO_NUM_ASYNC_BUFFERS, REPLAY);
   REFUSE_IF(cmd.flags != 0, REPLAY);
   QSVGASurface *s = ReplayFifo_FindSurface(cmd.sid);
   REFUSE_IF(s == nullptr, REPLAY);
   ReplayAsyncBuffer *buffer = ReplayFifo_GetAsyncBuffer(cmd.bufferId);
   // An id must be destroyed before it is defined again. A second definition would overwrite
   // renderId and lose the render-side buffer it names.
   REFUSE_IF(buffer->defined, REPLAY);
   if (HasAsyncBuffers()) {
      /* A render-side buffer holds one sample of every image. */
      REFUSE_IF(QSVGASurface_GetSampleCount(s) != 1, REPLAY);
      QSVGASurface_Load(s);
      buffer->renderId = QELRenderOps_DefineAsyncBuffer(s->renderId, kAsyncBufferKind);
      VERIFY(buffer->renderId != QELRENDEROPS_INVALID_ID);
   }
   // Without render-side async buffers this flag is the whole definition: renderId stays invalid,
   // and ReplayFifo_DestroyAsyncBuffers verifies that it did.
   buffer->defined = TRUE;
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDestroyAsyncBuffer(const void *payload, uint32 bytes)
{
   uint32 id = ReadU32(payload, bytes);
   REFUSE_IF(id >= REPLAYFIFO_NUM_ASYNC_BUFFERS, REPLAY);
   ReplayAsyncBuffer *buffer = ReplayFifo_GetAsyncBuffer(id);
   REFUSE_IF(!buffer->defined, REPLAY);
   buffer->defined = FALSE;
   if (HasAsyncBuffers()) {
      VERIFY(buffer->renderId != QELRENDEROPS_INVALID_ID);
      // A queued readback entry refers to the buffer by this render-side id, so it is synced
      // before the buffer behind the id is destroyed.
      ReplayFence_SyncAsyncReadback(buffer->renderId);
      QELRenderOps_DestroyAsyncBuffer(buffer->renderId);
      // Leaves the slot as it was before its first definition, ready for the id to be defined
      // again.
      buffer->renderId = QELRENDEROPS_INVALID_ID;
   }
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdInvalidateAsyncBuffer(const void *payload, uint32 bytes)
{
   uint32 id = ReadU32(payload, bytes);
   REFUSE_IF(id >= REPLAYFIFO_NUM_ASYNC_BUFFERS, REPLAY);
   ReplayAsyncBuffer *buffer = ReplayFifo_GetAsyncBuffer(id);
   REFUSE_IF(!buffer->defined, REPLAY);
   // The buffer stays defined and keeps its renderId. Without render-side buffers there is nothing
   // to invalidate and the command simply succeeds.
   if (HasAsyncBuffers()) {
      VERIFY(buffer->renderId != QELRENDEROPS_INVALID_ID);
      ASSERT(QELGL_IsLocked());
      QELRenderOps_InvalidateAsyncBuffer(buffer->renderId);
   }
   return REPLAYFIFO_CMD_DONE;
}




uint32
ReplayFifo_CmdSandboxAsyncReadback(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplaySandboxAsyncReadbackCmd>(payload, bytes);
   REFUSE_IF(cmd.bufferId >= REPLAYFIFO_NUM_ASYNC_BUFFERS, REPLAY);
   ReplayAsyncBuffer *buffer = ReplayFifo_GetAsyncBuffer(cmd.bufferId);
   REFUSE_IF(!buffer->defined, REPLAY);
   QSVGASurface *s = ReplayFifo_FindSurface(cmd.sid);
   REFUSE_IF(s == nullptr, REPLAY);
   QSVGASurface_Load(s);

   if (HasAsyncBuffers()) {
      // The buffer was defined from one surface but the command may name another, so the renderer
      // is asked whether the two fit.
      REFUSE_IF(!QELRenderOps_CompatibleAsyncBuffer(buffer->renderId, s->renderId), REPLAY);
      // A buffer carries one readback at a time: a new one is refused until the previous one has
      // passed, since its contents are copied to the host only then.
      REFUSE_IF(!QELRenderOps_AsyncReadbackHasPassed(buffer->renderId), REPLAY);
      /* The copy at completion fills the whole buffer: the host's range must hold it. */
      REFUSE_IF(cmd.size < QELRenderOps_GetAsyncBuffer(buffer->renderId)->totalBytes, REPLAY);
      (void)QELSandboxComm_GetDataBuffer(cmd.handle, cmd.size);
      QELRenderOps_AsyncReadback(buffer->renderId, s->renderId);
      // The entry remembers the host's handle and size, because the copy into the data buffer
      // happens later, after this command has returned.
      ReplayFence_InsertAsyncReadback(buffer->renderId, cmd.handle, cmd.size);
      return REPLAYFIFO_CMD_DONE;
   }

   /* Image by image, mip outermost, into consecutive places of the data buffer. */
   SVGA3dExtent base = QSVGASurface_GetExtent(s);
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(s->format);
   // Splits the handle into kind and offset: 0x1001 gives kind 1 and offset 0x10. Each image below
   // gets a handle of its own, with the same kind and a larger offset.
   uint32 kind = cmd.handle & 0xFF;
   uint64 hostOffset = cmd.handle >> 8;
   REFUSE_IF(kind > QEL_DATA_BUFFER_LOCAL, REPLAY);
   // Sums the packed size of every image. A 4x4 surface with 4-byte pixels, three mips and two
   // array elements needs (64 + 16 + 4) * 2 = 168 bytes. The cast keeps the product in 64 bits.
   uint64 total = 0;
   for (uint32 mip = 0; mip < s->numMipLevels; mip++) {
      SVGA3dExtent extent = QSVGASurface_GetMipExtent(s, mip);
      total += SVGA3dSurface_GetImageSize(desc, &extent, 0) * (uint64)s->arraySize;
   }
   // The size must match exactly here, whereas the render-side path above also accepts a larger
   // range.
   REFUSE_IF(total != cmd.size, REPLAY);

   for (uint32 mip = 0; mip < s->numMipLevels; mip++) {
      SVGA3dExtent extent = QSVGASurface_GetMipExtent(s, mip);
      uint32 imageSize = SVGA3dSurface_GetImageSize(desc, &extent, 0);
      for (uint32 element = 0; element < s->arraySize; element++) {
         uint64 offset = SVGA3dSurface_GetSubresourceOffset(s->format, &base, s->numMipLevels,
                                                            s->arraySize, 1, mip, element, 0,
                                                            SVGA3D_ALIGN_SHIFT_PACKED);
         // Holds because cmd.size equals the sum of all image sizes, so no image of the packed
         // layout can end beyond it.
         VERIFY(offset + imageSize <= cmd.size);
         // Checked for each image before its handle is built. A refusal here comes after the
         // earlier images have already been downloaded.
         REFUSE_IF(hostOffset + offset >= kHandleOffsetLimit, REPLAY);
         QELReplaySandboxDownloadImageCmd download = {
            { cmd.sid, element, mip },
            QELDataBufferHandle_Make(kind, hostOffset + offset),
            imageSize,
         };
         // Each image goes through the ordinary download command, as if the host had sent it, so
         // that handler's checks and result apply. The array element takes the place of the face.
         uint32 result = ReplayFifo_CmdSandboxDownloadEntireImage(&download, sizeof download);
         // The first failure ends the readback and becomes its result; images already written stay
         // in the host's buffer.
         if (result != REPLAYFIFO_CMD_DONE) {
            return result;
         }
      }
   }
   return REPLAYFIFO_CMD_DONE;
}


// Teardown of every buffer still defined, with the same steps as the destroy command. Undefined
// ids are skipped here, not refused.
void
ReplayFifo_DestroyAsyncBuffers(void)
{
   for (uint32 id = 0; id < REPLAYFIFO_NUM_ASYNC_BUFFERS; id++) {
      ReplayAsyncBuffer *buffer = ReplayFifo_GetAsyncBuffer(id);
      if (!buffer->defined) {
         continue;
      }
      buffer->defined = FALSE;
      if (HasAsyncBuffers()) {
         VERIFY(buffer->renderId != QELRENDEROPS_INVALID_ID);
         ReplayFence_SyncAsyncReadback(buffer->renderId);
         QELRenderOps_DestroyAsyncBuffer(buffer->renderId);
         buffer->renderId = QELRENDEROPS_INVALID_ID;
      } else {
         VERIFY(buffer->renderId == QELRENDEROPS_INVALID_ID);
      }
   }
}


/* ---- Capabilities ------------------------------------------------------------ */

uint32
ReplayFifo_CmdLoadCaps(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplayLoadCapsCmd>(payload, bytes);
   SVGA3dDevCaps caps;
   memset(&caps, 0, sizeof caps);
   // Records which indexes the replay really carried, since a cap saved as 0 and one never saved
   // look the same in the zeroed caps.
   BitVector *present = BitVector_SafeAlloc(SVGA3D_DEVCAP_COUNT);
   Bool dropped = FALSE;
   // The pairs follow the command in the stream. Each one is read even if its index is unknown,
   // which leaves the stream at the next command.
   for (uint32 i = 0; i < cmd.count; i++) {
      QELReplayCapPair pair;
      ReplayFifo_CmdFifoReadBytes(&pair, sizeof pair);
      if (pair.index < SVGA3D_DEVCAP_COUNT) {
         SVGA3dDevCaps_SetCap(&caps, pair.index, pair.value);
         BitVector_Set(present, pair.index);
      } else if (pair.value != 0) {
         Log("ReplayFifo: Dropped unknown cap index %d (value=%u)\n", (int)pair.index,
             pair.value);
         // A nonzero value means the replay relied on a cap that cannot be compared with the
         // renderer's, so it counts as missing below. An unknown cap of value 0 loses nothing and
         // is only logged.
         dropped = TRUE;
      } else {
         Log("ReplayFifo: Ignoring unknown cap index %d (value=%u)\n", (int)pair.index,
             pair.value);
      }
   }
   Log("SVGA3dDevCaps: saved in replay\n");
   SVGA3dDevCaps_Log(&caps, present, SVGA3D_DEVCAPS_LOG_ALL);

   const SVGA3dDevCaps *renderer = &ReplayFifo_GetDeviceCaps()->rendererCaps;
   // Missing caps cause a warning and a logged difference, not a refusal: the command still
   // succeeds and the replay goes on.
   if (dropped || SVGA3dDevCaps_IsMissingCaps(&caps, renderer)) {
      Warning("ReplayFifo: Host is missing 3d caps expected by the replay.\n");
      SVGA3dDevCaps_LogDiff(&caps, renderer);
   }
   BitVector_Free(present);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdSandboxGetQELCaps(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplaySandboxGetQELCapsCmd>(payload, bytes);
   /* Twelve bytes are written: the host's buffer must hold them. */
   REFUSE_IF(cmd.size < QELREPLAY_QEL_CAPS_BYTES, REPLAY);
   uint8 *out = (uint8 *)QELSandboxComm_GetDataBuffer(cmd.handle, QELREPLAY_QEL_CAPS_BYTES);
   memset(out, 0, QELREPLAY_QEL_CAPS_BYTES);
   for (uint32 i = 0; i < QELREPLAY_QEL_CAPS_BYTES; i++) {
      // The loop index is itself the cap number, so byte i of the answer is 1 when the renderer
      // has cap i and 0 when it has not.
      Bool has = QELRenderOps_GetQELCap(i);
      ASSERT(has == TRUE || has == FALSE);
      out[i] = has ? 1 : 0;
   }
   return REPLAYFIFO_CMD_DONE;
}
