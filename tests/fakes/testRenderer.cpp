/*
 * The test renderer.
 */
#include "tests/fakes/testRenderer.h"

#include "base/util.h"
#include "public/qelRenderOpsSlots.h"
#include "swb/renderMain.h"
#include "public/qelRenderOpsFence.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Surface {
   QELRenderOpsSurfaceDesc desc;
   std::vector<uint8> memory;
};

struct TestRendererState {
   TestRendererSettings settings;
   std::vector<uint32> fullSlots;   /* define slots that answer all ones */
   bool poweredOn = false;
   std::map<uint32, Surface> surfaces;
   std::vector<bool> contexts = std::vector<bool>(QELRENDEROPS_MAX_CONTEXTS);
   // One counter per define slot, so ids of different object kinds run separately from 0.
   uint32 nextId[QELRENDEROPS_NUM_SLOTS] = {};
   std::map<uint32, uint32> soOffsets;   /* stream-output write offsets by surface */

   /* Fences: guarded by fenceLock, released from any thread. */
   std::mutex fenceLock;
   std::condition_variable fenceReleased;
   // Fences are numbered from 1, so lastFence is also the number inserted since the last
   // Configure, and fenceTimes[n - 1] is when fence n went in.
   uint64 lastFence = 0;
   uint64 releasedFence = 0;
   std::vector<Clock::time_point> fenceTimes;
};

TestRendererState &R()
{
   static TestRendererState state;
   return state;
}

std::atomic<uint32> gCalls[QELRENDEROPS_NUM_SLOTS];
bool gUseEnvironment;

/* The trace of the slots called, when the settings ask for one. */
std::mutex gTraceLock;
std::vector<uint32> gTrace;
FILE *gTraceFile;
uint32 gLastDXDirtyFlags;

// The entries that count call this before their own work, so a call that then stops on a VERIFY is
// already in the count and the trace.
void Count(uint32 index)
{
   gCalls[index]++;
   if (R().settings.trace) {
      std::lock_guard<std::mutex> guard(gTraceLock);
      gTrace.push_back(index);
      if (gTraceFile != nullptr) {
         fprintf(gTraceFile, "%u\n", index);
         // Flushing each line keeps the file complete up to the current call, even if the process
         // ends abruptly.
         fflush(gTraceFile);
      }
   }
}

/* Slots without behaviour of their own: count, and answer "nothing". */
template <uint32 Index, typename Slot>
struct Counted;

// Takes the slot's return type and arguments from its function pointer type. Inside it R is that
// return type and hides the state accessor R().
template <uint32 Index, typename R, typename... Args>
struct Counted<Index, R (*)(Args...)> {
   static R Fn(Args...)
   {
      Count(Index);
      if constexpr (std::is_same_v<R, uint32>) {
         // A uint32 result is treated as an id, so the plain answer is the invalid id; a Bool slot
         // reports success, and other types give a value-initialised result.
         return QELRENDEROPS_INVALID_ID;
      } else if constexpr (std::is_same_v<R, Bool>) {
         return TRUE;
      } else if constexpr (!std::is_void_v<R>) {
         return R{};
      }
   }
};

/* A new trace: empty, and appended to the settings' file if they name one. */
void StartTrace(const TestRendererSettings &settings)
{
   std::lock_guard<std::mutex> guard(gTraceLock);
   gTrace.clear();
   if (gTraceFile != nullptr) {
      fclose(gTraceFile);
      gTraceFile = nullptr;
   }
   if (settings.trace && !settings.traceFile.empty()) {
      gTraceFile = fopen(settings.traceFile.c_str(), "a");
      VERIFY(gTraceFile != nullptr);
   }
}

/* DX draws and dispatches: count, and keep the dirty flags they received. */
template <uint32 Index, typename Slot>
struct DXWork;

// Matches only slots that start with context id, state and dirty record and return nothing; naming
// a slot of another shape in BuildTable does not compile.
template <uint32 Index, typename... Args>
struct DXWork<Index, void (*)(uint32, QEL3dDXContextState *, QEL3dDXContextDirty *, Args...)> {
   static void Fn(uint32 cid, QEL3dDXContextState *, QEL3dDXContextDirty *dirty, Args...)
   {
      Count(Index);
      VERIFY(cid < QELRENDEROPS_MAX_CONTEXTS && R().contexts[cid]);
      gLastDXDirtyFlags = dirty->flags;
   }
};

// Only the Ids entries and DefineContext ask this, so listing the index of another slot changes
// nothing.
bool IsFull(uint32 index)
{
   const std::vector<uint32> &full = R().fullSlots;
   return std::find(full.begin(), full.end(), index) != full.end();
}

/* Define slots of objects the renderer does not keep: a new id each time. */
template <uint32 Index, typename Slot>
struct Ids;

template <uint32 Index, typename... Args>
struct Ids<Index, uint32 (*)(Args...)> {
   static uint32 Fn(Args...)
   {
      Count(Index);
      // A full slot does not advance the counter: after ids 0 and 1 and a refused call, the next
      // id given is still 2.
      return IsFull(Index) ? QELRENDEROPS_INVALID_ID : R().nextId[Index]++;
   }
};

/* ---- Fences ---------------------------------------------------------- */

uint64 ReleasedFromFile(const std::string &path)
{
   std::ifstream f(path);
   // Stays 0 when the file is missing or holds no number, which means that no fence is released
   // yet.
   uint64 value = 0;
   f >> value;
   return value;
}

/* Whether the fence has passed; the caller holds fenceLock. */
bool PassedLocked(uint64 fence)
{
   TestRendererState &r = R();
   VERIFY(fence >= 1 && fence <= r.lastFence);
   switch (r.settings.fenceMode) {
   case TestRendererFences_Immediate:
      return true;
   case TestRendererFences_Delayed:
      // Each fence ages from its own insertion: with a delay of 500, fence 3 passes 500
      // microseconds after fenceTimes[2].
      return Clock::now() >=
             r.fenceTimes[fence - 1] + std::chrono::microseconds(r.settings.fenceDelayUS);
   case TestRendererFences_Released:
      if (!r.settings.releaseFile.empty()) {
         // The file is read again at every check and its number replaces the stored one, so
         // another process can release fences by writing to it.
         r.releasedFence = ReleasedFromFile(r.settings.releaseFile);
      }
      return fence <= r.releasedFence;
   }
   return false;
}

uint64 InsertFenceAndFlush(void)
{
   Count(4);
   uint64 fence;
   bool lose;
   {
      std::lock_guard<std::mutex> guard(R().fenceLock);
      fence = ++R().lastFence;
      R().fenceTimes.push_back(Clock::now());
      // Fence numbers start at 1, so 0 can stand for no loss. With 3, the third fence reports the
      // loss and later ones do not.
      lose = R().settings.loseAtFence != 0 && fence == R().settings.loseAtFence;
   }
   // The report goes out after fenceLock is released, so code it reaches cannot block on that lock
   // because of this call.
   if (lose) {
      TestRenderer_ReportLost();
   }
   return fence;
}

void SyncToFence(uint64 fence)
{
   Count(5);
   std::unique_lock<std::mutex> lock(R().fenceLock);
   // The condition is tested again after each wake-up, since a release may have covered only
   // earlier fences and a wait can also end without a notification.
   while (!PassedLocked(fence)) {
      if (R().settings.fenceMode == TestRendererFences_Released &&
          R().settings.releaseFile.empty()) {
         R().fenceReleased.wait(lock);
      } else {
         // Nothing sends a notification when time passes or the release file changes, so these
         // modes poll. The lock is dropped during the sleep so that other threads can insert or
         // query fences.
         lock.unlock();
         std::this_thread::sleep_for(std::chrono::microseconds(200));
         lock.lock();
      }
   }
}

Bool HasFencePassed(uint64 fence)
{
   Count(6);
   std::lock_guard<std::mutex> guard(R().fenceLock);
   return PassedLocked(fence);
}

/* ---- Power ----------------------------------------------------------- */

Bool PowerOn(QELRenderOpsCaps *caps)
{
   Count(0);
   // Read before failPowerOn is tested, so the environment can make this very call fail.
   // StartTrace empties the list after Count(0), so the recorded trace begins after this call.
   if (gUseEnvironment) {
      R().settings = TestRenderer_SettingsFromEnvironment();
      StartTrace(R().settings);
   }
   if (R().settings.failPowerOn) {
      return FALSE;
   }
   // PowerOff drops only the surfaces, so stream-output offsets and contexts left from an earlier
   // run are cleared here. Call counts, ids and fence numbers carry on until Configure.
   R().surfaces.clear();
   R().soOffsets.clear();
   R().contexts.assign(QELRENDEROPS_MAX_CONTEXTS, false);

   *caps = QELRenderOpsCaps{};
   caps->has3D = R().settings.has3D ? 1 : 0;
   caps->maxPointSize = 189.0f;
   caps->maxTextureSize = R().settings.maxTextureSize;
   caps->maxVolumeExtent = 2048;
   caps->maxAnisotropy = 16;
   caps->lineRasterization = 1;
   caps->provokingVertex = 1;
   caps->maxConstantBuffers = 15;
   caps->sm4 = 1;
   caps->sm5 = 1;
   caps->msaa2x = 1;
   caps->msaa4x = 1;
   caps->msaaAny = 1;
   caps->featureA = 1;
   caps->featureB = 1;
   caps->maxForcedSampleCount = 16;
   caps->sm5Copy = 1;
   R().poweredOn = true;
   return TRUE;
}

void PowerOff(void)
{
   Count(1);
   VERIFY(R().poweredOn);
   R().poweredOn = false;
   R().surfaces.clear();
}

Bool GetQELCap(uint32 index)
{
   // This entry does not call Count, so capability queries appear neither in the call counts nor
   // in the trace. With capBits 5 it answers 1 for indexes 0 and 2.
   VERIFY(index < QEL_CAP_COUNT);
   return (R().settings.capBits >> index) & 1;
}

/* ---- Surfaces -------------------------------------------------------- */

Surface &SurfaceOf(uint32 sid)
{
   auto it = R().surfaces.find(sid);
   // An sid that is not defined stops the test. The returned reference holds until that surface is
   // destroyed, even if others come and go.
   VERIFY(it != R().surfaces.end());
   return it->second;
}

/* Where one box corner of an image lies, and the image's pitches. */
struct ImageView {
   // Points into the surface's own memory, so writing through it changes the surface, and it must
   // not be used once the surface is gone.
   uint8 *data;
   uint32 rowPitch;
   uint32 slicePitch;
};

ImageView ViewOf(const SVGA3dSurfaceImageId *image, uint32 x, uint32 y, uint32 z)
{
   Surface &s = SurfaceOf(image->sid);
   const QELRenderOpsSurfaceDesc &d = s.desc;
   // The mip and face have to exist. The box size is not known here, so keeping the whole box
   // inside the level is up to the caller.
   VERIFY(image->mip < d.numMipLevels && image->face < d.arraySize);
   SVGA3dExtent base = { d.width, d.height, d.depth };
   SVGA3dExtent extent = SVGA3dSurface_GetLevelExtent(&base, image->mip);
   const SVGA3dFormatDesc *f = SVGA3dSurface_LookupFormat(d.format);
   uint32 rowPitch = SVGA3dSurface_GetRowPitch(f, &extent);
   uint32 slicePitch = SVGA3dSurface_GetSlicePitch(f, &extent, rowPitch);
   uint32 offset = SVGA3dSurface_GetSubresourceOffset(d.format, &base, d.numMipLevels,
                                                      d.arraySize, d.sampleCount,
                                                      image->mip, image->face, 0, 0);
   // Positions count in blocks. With 4x4 blocks of 8 bytes, x = 8 and y = 4 move one row pitch
   // down and 16 bytes along; x and y inside a block round down to its start.
   size_t at = size_t(offset) + size_t(z) * slicePitch + size_t(y / f->blockHeight) * rowPitch +
               size_t(x / f->blockWidth) * f->bytesPerBlock;
   VERIFY(at <= s.memory.size());
   return ImageView{ s.memory.data() + at, rowPitch, slicePitch };
}

/* Copies w x h x d texels of one format between two views, by rows of blocks. */
void CopyBlocks(uint32 format, const uint8 *src, uint32 srcRow, uint32 srcSlice, uint8 *dst,
                uint32 dstRow, uint32 dstSlice, uint32 w, uint32 h, uint32 d)
{
   const SVGA3dFormatDesc *f = SVGA3dSurface_LookupFormat(format);
   // Partial blocks count as whole ones: a width of 5 with 4-texel blocks of 8 bytes gives 2
   // blocks, 16 bytes. Rows round up the same way.
   uint32 rowBytes = (w + f->blockWidth - 1) / f->blockWidth * f->bytesPerBlock;
   uint32 rows = (h + f->blockHeight - 1) / f->blockHeight;
   for (uint32 z = 0; z < d; z++) {
      for (uint32 y = 0; y < rows; y++) {
         // Each side keeps its own pitches, so padding between rows is left alone. memmove covers
         // an overlap within one row; overlap between rows needs the detour IntraSurfaceCopy
         // takes.
         std::memmove(dst + size_t(z) * dstSlice + size_t(y) * dstRow,
                      src + size_t(z) * srcSlice + size_t(y) * srcRow, rowBytes);
      }
   }
}

void DefineSurface(uint32 sid, QELRenderOpsSurfaceDesc *desc)
{
   Count(8);
   SVGA3dExtent base = { desc->width, desc->height, desc->depth };
   uint32 size = SVGA3dSurface_GetTotalSize(desc->format, &base, desc->numMipLevels,
                                            desc->arraySize, desc->sampleCount, 0);
   // A size that hits the clamp value is too large to represent, so it is refused before memory is
   // allocated.
   VERIFY(size != CLAMPED_MAX32);
   VERIFY(R().surfaces.count(sid) == 0);
   Surface &s = R().surfaces[sid];
   s.desc = *desc;
   s.memory.assign(size, 0);
}

void DestroySurface(uint32 sid)
{
   Count(9);
   // Destroying an sid that is not defined stops the test. The stream-output offset goes too, so a
   // new surface under the same sid starts at 0.
   VERIFY(R().surfaces.erase(sid) == 1);
   R().soOffsets.erase(sid);
}

void ZeroSurface(uint32 sid)
{
   Count(11);
   Surface &s = SurfaceOf(sid);
   std::fill(s.memory.begin(), s.memory.end(), 0);
}

void DebugFill(QELImage *image)
{
   Count(12);
   Surface &s = SurfaceOf(image->sid);
   // Only the sid of the image is used: the whole surface is filled, all its mips and faces
   // included.
   std::fill(s.memory.begin(), s.memory.end(), 0xff);
}

void SurfaceCopy(QELImage *src, QELImage *dst, const SVGA3dVolumeCopyBox *box)
{
   Count(14);
   ImageView from = ViewOf(src, box->srcx, box->srcy, box->srcz);
   ImageView to = ViewOf(dst, box->x, box->y, box->z);
   CopyBlocks(SurfaceOf(dst->sid).desc.format, from.data, from.rowPitch, from.slicePitch,
              to.data, to.rowPitch, to.slicePitch, box->w, box->h, box->d);
}

void IntraSurfaceCopy(QELImage *image, const SVGA3dVolumeCopyBox *box)
{
   Count(15);
   /* Through a copy of the source region: the two regions may overlap. */
   ImageView from = ViewOf(image, box->srcx, box->srcy, box->srcz);
   ImageView to = ViewOf(image, box->x, box->y, box->z);
   uint32 format = SurfaceOf(image->sid).desc.format;
   const SVGA3dFormatDesc *f = SVGA3dSurface_LookupFormat(format);
   uint32 rowBytes = (box->w + f->blockWidth - 1) / f->blockWidth * f->bytesPerBlock;
   uint32 rows = (box->h + f->blockHeight - 1) / f->blockHeight;
   // The copy is packed without padding: 8x8 texels in 4x4 blocks of 16 bytes give 32-byte rows, 2
   // rows and 64 bytes per slice.
   std::vector<uint8> region(size_t(rowBytes) * rows * box->d);
   CopyBlocks(format, from.data, from.rowPitch, from.slicePitch, region.data(), rowBytes,
              rowBytes * rows, box->w, box->h, box->d);
   // Starts only after the whole source region has been saved, so writing the destination cannot
   // disturb bytes still to be read.
   CopyBlocks(format, region.data(), rowBytes, rowBytes * rows, to.data, to.rowPitch,
              to.slicePitch, box->w, box->h, box->d);
}

void UploadSysMemToSurface(const SVGA3dBltImage *src, QELImage *dst, uint32 flags,
                           const SVGA3dVolumeCopyBox *box)
{
   Count(18);
   UNUSED_PARAM(flags);
   const SVGA3dFormatDesc *f = SVGA3dSurface_LookupFormat(src->format);
   // srcx, srcy and srcz place the box in system memory, and x, y and z place it in the surface.
   // In the download the surface is the source, so the two swap sides.
   const uint8 *from = static_cast<const uint8 *>(src->data) +
                       size_t(box->srcz) * src->slicePitch +
                       size_t(box->srcy / f->blockHeight) * src->rowPitch +
                       size_t(box->srcx / f->blockWidth) * f->bytesPerBlock;
   ImageView to = ViewOf(dst, box->x, box->y, box->z);
   CopyBlocks(src->format, from, src->rowPitch, src->slicePitch, to.data, to.rowPitch,
              to.slicePitch, box->w, box->h, box->d);
}

void DownloadSurfaceToSysMem(QELImage *src, SVGA3dBltImage *dst,
                             const SVGA3dVolumeCopyBox *box)
{
   Count(19);
   const SVGA3dFormatDesc *f = SVGA3dSurface_LookupFormat(dst->format);
   ImageView from = ViewOf(src, box->srcx, box->srcy, box->srcz);
   uint8 *to = static_cast<uint8 *>(dst->data) + size_t(box->z) * dst->slicePitch +
               size_t(box->y / f->blockHeight) * dst->rowPitch +
               size_t(box->x / f->blockWidth) * f->bytesPerBlock;
   CopyBlocks(dst->format, from.data, from.rowPitch, from.slicePitch, to, dst->rowPitch,
              dst->slicePitch, box->w, box->h, box->d);
}

void MapSurfaceBox(QELRenderOpsMap *map)
{
   Count(22);
   // The caller gets a pointer straight into the surface memory, so its writes take effect at once
   // and UnmapSurfaceBox has nothing to copy back.
   ImageView view = ViewOf(&map->image, map->box.x, map->box.y, map->box.z);
   map->mapped.format = SurfaceOf(map->image.sid).desc.format;
   map->mapped.width = map->box.w;
   map->mapped.height = map->box.h;
   map->mapped.depth = map->box.d;
   map->mapped.rowPitch = view.rowPitch;
   map->mapped.slicePitch = view.slicePitch;
   map->mapped.data = view.data;
}

void UnmapSurfaceBox(QELRenderOpsMap *map)
{
   Count(23);
   VERIFY(map->mapped.data != nullptr);
}

void DXPredCopy(uint32 cid, QEL3dDXContextState *, QEL3dDXContextDirty *, uint32 srcSid,
                uint32 dstSid)
{
   Count(71);
   VERIFY(cid < QELRENDEROPS_MAX_CONTEXTS && R().contexts[cid]);
   Surface &src = SurfaceOf(srcSid);
   Surface &dst = SurfaceOf(dstSid);
   // The whole memory is copied as one block, which fits only if both surfaces have the same total
   // size.
   VERIFY(src.memory.size() == dst.memory.size());
   dst.memory = src.memory;
}

Bool gLastCopyOverlap;

void DXPredCopyRegion(uint32 cid, QEL3dDXContextState *, QEL3dDXContextDirty *, QELImage *src,
                      QELImage *dst, const SVGA3dVolumeCopyBox *, Bool overlap)
{
   Count(69);
   VERIFY(cid < QELRENDEROPS_MAX_CONTEXTS && R().contexts[cid]);
   // Looked up only to stop the test if either surface is missing; no texels move in this entry.
   SurfaceOf(src->sid);
   SurfaceOf(dst->sid);
   gLastCopyOverlap = overlap;
}

/* ---- Contexts -------------------------------------------------------- */

uint32 DefineContext(Bool dx)
{
   Count(32);
   UNUSED_PARAM(dx);
   if (IsFull(32)) {
      return QELRENDEROPS_INVALID_ID;
   }
   // The lowest free id is taken: with 0 and 2 live, the next context is 1. When all are live the
   // answer is the invalid id, as for a full slot.
   for (uint32 cid = 0; cid < QELRENDEROPS_MAX_CONTEXTS; cid++) {
      if (!R().contexts[cid]) {
         R().contexts[cid] = true;
         return cid;
      }
   }
   return QELRENDEROPS_INVALID_ID;
}

void DestroyContext(uint32 cid)
{
   Count(33);
   VERIFY(cid < QELRENDEROPS_MAX_CONTEXTS && R().contexts[cid]);
   R().contexts[cid] = false;
}

/* ---- Async buffers: the layer's generic implementations --------------- */

void DefineAsyncBuffer(uint32 bufferId, uint32 sid, uint32 kind)
{
   Count(106);
   QELRenderOps_DefineAsyncBufferFallback(QELRenderOps_GetTable(), bufferId, sid, kind);
}

void DestroyAsyncBuffer(uint32 bufferId)
{
   Count(107);
   QELRenderOps_DestroyAsyncBufferFallback(QELRenderOps_GetTable(), bufferId);
}

void AsyncReadback(uint32 bufferId, uint32 srcSid)
{
   Count(108);
   QELRenderOps_AsyncReadbackFallback(QELRenderOps_GetTable(), bufferId, srcSid);
}

void MapAsyncBuffer(QELRenderOpsMap *map)
{
   Count(109);
   QELRenderOps_MapAsyncBufferFallback(QELRenderOps_GetTable(), map);
}

void UnmapAsyncBuffer(QELRenderOpsMap *map)
{
   Count(110);
   QELRenderOps_UnmapAsyncBufferFallback(QELRenderOps_GetTable(), map);
}

/* ---- Queries, stream-output offsets, structure counts ------------------ */

void GetQueryResult(uint32 queryId, void *result)
{
   Count(42);
   const uint64 value = TestRenderer_QueryResult(queryId);
   // Writes exactly 8 bytes, so result must have room for a uint64; the copy does not need it to
   // be aligned.
   memcpy(result, &value, sizeof value);
}

void DXSOSetOffset(uint32 sid, uint32 offset)
{
   Count(102);
   R().soOffsets[sid] = offset;
}

uint32 DXSOGetOffset(uint32 sid)
{
   Count(103);
   auto it = R().soOffsets.find(sid);
   return it == R().soOffsets.end() ? 0 : it->second;
}

uint32 DXReadbackStructureCount(uint32 uaViewId)
{
   Count(68);
   return TestRenderer_StructureCount(uaViewId);
}

/* ---- Logic ops: the layer's CPU paths; TransBlt only records ----------- */

TestRendererTransBlt gLastTransBlt;

void LogicOpsBitBlt(QELImage *src, QELImage *dst, uint32 rop, uint32 planeMask,
                    const SVGA3dVolumeCopyBox *box)
{
   Count(44);
   QELRenderOps_LogicOpsBitBltFallback(QELRenderOps_GetTable(), src, dst, (uint16)rop,
                                       (uint16)planeMask, box);
}

void LogicOpsTransBlt(QELImage *src, QELImage *dst, uint32 colorKey, uint32 flags,
                      const SVGA3dVolumeBox *srcBox, const SVGA3dSignedVolumeBox *dstBox)
{
   Count(45);
   gLastTransBlt = TestRendererTransBlt{ *src, *dst, colorKey, flags, *srcBox, *dstBox };
}

void LogicOpsAlphaBlend(QELImage *src, QELImage *dst, uint32 alpha, uint32 flags,
                        const SVGA3dVolumeBox *srcBox, const SVGA3dVolumeBox *dstBox,
                        const SVGA3dVolumeBox *clipBox)
{
   Count(48);
   QELRenderOps_LogicOpsAlphaBlendFallback(QELRenderOps_GetTable(), src, dst, alpha,
                                           (uint8)flags, srcBox, dstBox, clipBox);
}

constexpr QELRenderOpsTable BuildTable()
{
   QELRenderOpsTable t{};
// Every slot first gets a counting entry; the assignments further down replace some of them with
// real behaviour, so this fill has to come first.
#define TEST_RENDERER_FILL(index, name, ...) t.name = Counted<index, decltype(t.name)>::Fn;
   QELRENDEROPS_SLOTS(TEST_RENDERER_FILL)
#undef TEST_RENDERER_FILL
   t.reserved7 = nullptr;
   t.reserved24 = nullptr;
   t.reserved25 = nullptr;

   t.PowerOn = PowerOn;
   t.PowerOff = PowerOff;
   t.GetQELCap = GetQELCap;
   t.InsertFenceAndFlush = InsertFenceAndFlush;
   t.SyncToFence = SyncToFence;
   t.HasFencePassed = HasFencePassed;
   t.DefineSurface = DefineSurface;
   t.DestroySurface = DestroySurface;
   t.ZeroSurface = ZeroSurface;
   t.DebugFill = DebugFill;
   t.SurfaceCopy = SurfaceCopy;
   t.IntraSurfaceCopy = IntraSurfaceCopy;
   t.UploadSysMemToSurface = UploadSysMemToSurface;
   t.DownloadSurfaceToSysMem = DownloadSurfaceToSysMem;
   t.MapSurfaceBox = MapSurfaceBox;
   t.UnmapSurfaceBox = UnmapSurfaceBox;
   t.DefineContext = DefineContext;
   t.DestroyContext = DestroyContext;
   t.DXPredCopy = DXPredCopy;
   t.GetQueryResult = GetQueryResult;
   t.DXSOSetOffset = DXSOSetOffset;
   t.DXSOGetOffset = DXSOGetOffset;
   t.DXReadbackStructureCount = DXReadbackStructureCount;
   t.DXPredCopyRegion = DXPredCopyRegion;
   t.DefineAsyncBuffer = DefineAsyncBuffer;
   t.DestroyAsyncBuffer = DestroyAsyncBuffer;
   t.AsyncReadback = AsyncReadback;
   t.MapAsyncBuffer = MapAsyncBuffer;
   t.UnmapAsyncBuffer = UnmapAsyncBuffer;
   t.LogicOpsBitBlt = LogicOpsBitBlt;
   t.LogicOpsTransBlt = LogicOpsTransBlt;
   t.LogicOpsAlphaBlend = LogicOpsAlphaBlend;

// The index is typed by hand and decides which counter and trace number the call gets, so it must
// be the slot's own number.
#define TEST_RENDERER_DX_WORK(index, name) t.name = DXWork<index, decltype(t.name)>::Fn;
   TEST_RENDERER_DX_WORK(50, DXDraw)
   TEST_RENDERER_DX_WORK(51, DXDrawIndexed)
   TEST_RENDERER_DX_WORK(52, DXDrawInstanced)
   TEST_RENDERER_DX_WORK(53, DXDrawInstancedIndirect)
   TEST_RENDERER_DX_WORK(54, DXDrawIndexedInstanced)
   TEST_RENDERER_DX_WORK(55, DXDrawIndexedInstancedIndirect)
   TEST_RENDERER_DX_WORK(56, DXDrawAuto)
   TEST_RENDERER_DX_WORK(57, DXDispatch)
   TEST_RENDERER_DX_WORK(58, DXDispatchIndirect)
#undef TEST_RENDERER_DX_WORK

   /* Objects the renderer does not keep get a new id each time. */
   t.DefineQuery = Ids<39, decltype(t.DefineQuery)>::Fn;
   t.DXDefineShaderResourceView = Ids<80, decltype(t.DXDefineShaderResourceView)>::Fn;
   t.DXDefineRenderTargetView = Ids<82, decltype(t.DXDefineRenderTargetView)>::Fn;
   t.DXDefineDepthStencilView = Ids<84, decltype(t.DXDefineDepthStencilView)>::Fn;
   t.DXDefineUAView = Ids<86, decltype(t.DXDefineUAView)>::Fn;
   t.DXDefineElementLayout = Ids<88, decltype(t.DXDefineElementLayout)>::Fn;
   t.DXDefineBlendState = Ids<90, decltype(t.DXDefineBlendState)>::Fn;
   t.DXDefineDepthStencilState = Ids<92, decltype(t.DXDefineDepthStencilState)>::Fn;
   t.DXDefineRasterizerState = Ids<94, decltype(t.DXDefineRasterizerState)>::Fn;
   t.DXDefineSamplerState = Ids<96, decltype(t.DXDefineSamplerState)>::Fn;
   t.DXDefineShader = Ids<98, decltype(t.DXDefineShader)>::Fn;
   t.DXDefineStreamOutput = Ids<100, decltype(t.DXDefineStreamOutput)>::Fn;
   return t;
}

uint64 ParseU64(const char *text, uint64 fallback)
{
   if (text == nullptr || *text == '\0') {
      return fallback;
   }
   char *end = nullptr;
   // Base 0 accepts decimal, hexadecimal and octal: 0x10 gives 16 and 010 gives 8. Text left over
   // after the number, as in 12k, stops the test.
   unsigned long long value = std::strtoull(text, &end, 0);
   VERIFY(end != nullptr && *end == '\0');
   return value;
}

}  // namespace

const QELRenderOpsTable TestRendererOpsTable = BuildTable();

// Starts a test from known counters. Surfaces, contexts and the power state are left alone, since
// PowerOn and PowerOff manage those.
void TestRenderer_Configure(const TestRendererSettings &settings)
{
   TestRendererState &r = R();
   {
      std::lock_guard<std::mutex> guard(r.fenceLock);
      r.settings = settings;
      r.lastFence = 0;
      r.releasedFence = 0;
      r.fenceTimes.clear();
   }
   for (uint32 &id : r.nextId) {
      id = 0;
   }
   // Slots marked full are forgotten here, so TestRenderer_SetFullSlots has to be called after
   // Configure.
   r.fullSlots.clear();
   StartTrace(settings);
   for (std::atomic<uint32> &calls : gCalls) {
      calls = 0;
   }
}

TestRendererSettings TestRenderer_SettingsFromEnvironment(void)
{
   TestRendererSettings s;
   s.maxTextureSize =
      uint32(ParseU64(std::getenv("RJ_TEST_RENDERER_MAX_TEXTURE_SIZE"), s.maxTextureSize));
   s.capBits = uint32(ParseU64(std::getenv("RJ_TEST_RENDERER_CAPS"), s.capBits));
   s.loseAtFence = ParseU64(std::getenv("RJ_TEST_RENDERER_LOSE_AT_FENCE"), 0);
   const char *fail = std::getenv("RJ_TEST_RENDERER_FAIL_POWERON");
   s.failPowerOn = fail != nullptr && std::strcmp(fail, "1") == 0;

   const char *trace = std::getenv("RJ_TEST_RENDERER_TRACE");
   if (trace != nullptr && *trace != '\0') {
      s.trace = true;
      s.traceFile = trace;
   }

   const char *fences = std::getenv("RJ_TEST_RENDERER_FENCES");
   if (fences != nullptr && std::strncmp(fences, "delay:", 6) == 0) {
      s.fenceMode = TestRendererFences_Delayed;
      // delay:250 skips the six characters of the prefix and gives 250 microseconds.
      s.fenceDelayUS = ParseU64(fences + 6, 0);
   } else if (fences != nullptr && std::strncmp(fences, "release:", 8) == 0) {
      s.fenceMode = TestRendererFences_Released;
      s.releaseFile = fences + 8;
   } else {
      // Unset and immediate both keep the mode the settings start with; a misspelt value stops the
      // test instead of being ignored.
      VERIFY(fences == nullptr || std::strcmp(fences, "immediate") == 0);
   }
   return s;
}

void TestRenderer_SetFullSlots(const std::vector<uint32> &slots)
{
   R().fullSlots = slots;
}

void TestRenderer_UseEnvironment(void)
{
   gUseEnvironment = true;
}

void TestRenderer_ReleaseFences(uint64 upTo)
{
   {
      std::lock_guard<std::mutex> guard(R().fenceLock);
      // The mark only moves up: releasing up to 5 and then up to 3 leaves it at 5.
      if (upTo > R().releasedFence) {
         R().releasedFence = upTo;
      }
   }
   // Wakes all waiters, because one release can free threads waiting for different fences; each
   // checks its own fence again.
   R().fenceReleased.notify_all();
}

uint64 TestRenderer_LastFence(void)
{
   std::lock_guard<std::mutex> guard(R().fenceLock);
   return R().lastFence;
}

void TestRenderer_ReportLost(void)
{
   RenderMain_PostLostRenderer();
}

Bool TestRenderer_IsPoweredOn(void)
{
   return R().poweredOn;
}

uint32 TestRenderer_SlotCalls(uint32 index)
{
   VERIFY(index < QELRENDEROPS_NUM_SLOTS);
   return gCalls[index];
}

uint32 TestRenderer_LiveSurfaces(void)
{
   return uint32(R().surfaces.size());
}

uint32 TestRenderer_LiveContexts(void)
{
   uint32 n = 0;
   for (bool used : R().contexts) {
      n += used ? 1 : 0;
   }
   return n;
}

uint8 *TestRenderer_SurfaceMemory(uint32 sid, uint32 *size)
{
   auto it = R().surfaces.find(sid);
   if (it == R().surfaces.end()) {
      return nullptr;
   }
   *size = uint32(it->second.memory.size());
   return it->second.memory.data();
}

std::vector<uint32> TestRenderer_Trace(void)
{
   std::lock_guard<std::mutex> guard(gTraceLock);
   // Returns a copy made under the lock, so the caller can read it while slots go on being called.
   return gTrace;
}

uint32 TestRenderer_LastDXDirtyFlags(void)
{
   return gLastDXDirtyFlags;
}

uint64 TestRenderer_QueryResult(uint32 queryId)
{
   // GetQueryResult answers with this same function, so a test can compute the expected value:
   // query 7 gives 1007.
   return 1000 + (uint64)queryId;
}

uint32 TestRenderer_StructureCount(uint32 uaViewId)
{
   // Shared with DXReadbackStructureCount in the same way: view 3 gives 103.
   return 100 + uaViewId;
}

Bool TestRenderer_LastCopyOverlap(void)
{
   return gLastCopyOverlap;
}

TestRendererTransBlt
TestRenderer_LastTransBlt(void)
{
   return gLastTransBlt;
}
