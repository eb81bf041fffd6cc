/*
 * The Vulkan renderer's render-ops table.
 */
#include "renderers/vulkan/vkrRenderOps.h"

#include "base/log.h"
#include "base/util.h"
#include "hostops/shim/shim3d.h"
#include "public/qelConfig.h"
#include "public/qelRenderOpsFence.h"
#include "public/qelStatsInfo.h"
#include "renderers/mlRenderOps.h"
#include "renderers/vulkan/vkrBlit.h"
#include "renderers/vulkan/vkrChangeMap.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrSharedSurface.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrUtil.h"

#include <algorithm>
#include <bit>

namespace {

/* Once flags of the process. */
struct OnceState {
   // Set with the first warning about missing minimum-LOD support and not cleared, so a guest that
   // sets it for each texture logs one line.
   Bool noMinLod;
   Bool mipFilterNoted;
};
OnceState gOnce;

/*
 * A slot whose operation comes with later work (surfaces, the shim, blits,
 * queries): it names itself and stops the process.
 */
template <const char *Name, typename Slot>
struct LaterSlot;

template <const char *Name, typename R, typename... Args>
struct LaterSlot<Name, R (*)(Args...)> {
   static R Call(Args...)
   {
      Warning("Vulkan Renderer: render operation %s is not available yet.\n", Name);
      NOT_IMPLEMENTED();
   }
};

#define VKR_SLOT_NAME(index, name, use, front) [[maybe_unused]] constexpr char kSlotName_##name[] = #name;
QELRENDEROPS_SLOTS(VKR_SLOT_NAME)
#undef VKR_SLOT_NAME

#define VKR_LATER(name) LaterSlot<kSlotName_##name, decltype(QELRenderOpsTable::name)>::Call

/*
 * Operations recorded into the encoder's current command buffer (by its
 * sequence number): draws, dispatches, clears and copies. A buffer that
 * has taken `limit` of them is submitted after the last, so that the
 * device works on the first draws of a long frame while the svga thread
 * records the rest, and so that a guest that never fences cannot grow one
 * buffer, and the memory its commands hold, without end (the encoder keeps
 * at most 32 submitted). The first buffer after any other submission (a
 * fence, a readback) goes at kFirstOpsPerSubmit operations, each next one
 * at twice as many as the one before, up to kMaxOpsPerSubmit: the device
 * starts early, and a long frame pays the device's cost of a submission a
 * few times, not once every hundred draws. Recording a draw costs far less
 * than the device's drawing it, so a buffer twice as long is recorded
 * before the device runs out of the one before.
 */
constexpr uint32 kFirstOpsPerSubmit = 64;
// The limits of a chain of buffers run 64, 128, 256, 512, 1024 and then stay at 1024.
constexpr uint32 kMaxOpsPerSubmit = 1024;
struct OpBatch {
   // The buffer being counted. 0 means that no buffer has been counted yet.
   uint64 seq;
   uint32 ops;
   // Applies to the buffer being counted. It is doubled when that buffer is submitted here, ready
   // for the next one.
   uint32 limit;
   uint64 submittedSeq;   /* the last buffer submitted here */
};
OpBatch gOpBatch = { 0, 0, kFirstOpsPerSubmit, 0 };

// Counts the operation just recorded and submits the buffer when it is full. It runs after the
// operation, so the buffer it looks at is the one that was current when the operation returned,
// even if the operation itself submitted an earlier one.
void
SubmitLongBuffer(void)
{
   VKRCommandEncoder *enc = VKRenderer_GetEncoder();
   const VKRCommandBuffer *current = enc->submission.current;
   // No buffer is being recorded, so there is nothing to count or submit.
   if (current == NULL) {
      return;
   }
   if (current->seq != gOpBatch.seq) {
      // True when the buffer counted last was submitted here. If buffer 7 went here, both numbers
      // are 7 and buffer 8 keeps the doubled limit; if a fence then submits buffer 8, they are 7
      // and 8, and buffer 9 starts at 64 again.
      const Bool chained = gOpBatch.submittedSeq == gOpBatch.seq && gOpBatch.seq != 0;
      gOpBatch.seq = current->seq;
      gOpBatch.ops = 0;
      if (!chained) {
         gOpBatch.limit = kFirstOpsPerSubmit;
      }
   }
   // The new operation is counted before the comparison, so with a limit of 64 the 64th operation
   // triggers the submission.
   if (++gOpBatch.ops >= gOpBatch.limit) {
      // The sequence number is read before the flush, because the flush submits the buffer that
      // `current` points to.
      gOpBatch.submittedSeq = current->seq;
      gOpBatch.limit = std::min(gOpBatch.limit * 2, kMaxOpsPerSubmit);
      VKRCommandEncoder_Flush(enc);
   }
}

/* A slot that records work, followed by SubmitLongBuffer. */
template <auto Op, typename Slot = decltype(Op)>
struct Submitting;

// Takes the operation's signature apart so that Call has the same one and fits the same table
// slot. The operation is a template argument, so each one gets its own function and no state is
// needed. It matches operations that return nothing.
template <auto Op, typename... Args>
struct Submitting<Op, void (*)(Args...)> {
   static void Call(Args... args)
   {
      Op(args...);
      SubmitLongBuffer();
   }
};

// The five async-buffer entries hand the work to the shared fallback code and pass this renderer's
// own table along. They exist because the table slots have no table argument.
void
VKRRenderOps_DefineAsyncBuffer(uint32 bufferId, uint32 sid, uint32 kind)
{
   QELRenderOps_DefineAsyncBufferFallback(&VKRRenderOpsTable, bufferId, sid, kind);
}

void
VKRRenderOps_DestroyAsyncBuffer(uint32 bufferId)
{
   QELRenderOps_DestroyAsyncBufferFallback(&VKRRenderOpsTable, bufferId);
}

void
VKRRenderOps_AsyncReadback(uint32 bufferId, uint32 srcSid)
{
   QELRenderOps_AsyncReadbackFallback(&VKRRenderOpsTable, bufferId, srcSid);
}

// The caller's map structure goes to the fallback unchanged and has to come back to the matching
// unmap below.
void
VKRRenderOps_MapAsyncBuffer(QELRenderOpsMap *map)
{
   QELRenderOps_MapAsyncBufferFallback(&VKRRenderOpsTable, map);
}

void
VKRRenderOps_UnmapAsyncBuffer(QELRenderOpsMap *map)
{
   QELRenderOps_UnmapAsyncBufferFallback(&VKRRenderOpsTable, map);
}

/* Samples counts that every kind of attachment and sampled image supports. */
VkSampleCountFlags
SampleMask(const VkPhysicalDeviceLimits &l)
{
   // In Vulkan a sample-count bit has the value of the count itself, so the AND leaves the counts
   // common to all five limits: 0xf and 0x5 give 0x5, which is 1 and 4 samples.
   return l.sampledImageColorSampleCounts & l.sampledImageIntegerSampleCounts &
          l.sampledImageDepthSampleCounts & l.framebufferColorSampleCounts &
          l.framebufferDepthSampleCounts;
}

}  // namespace

// Translates the device's limits and extensions into the capabilities reported to the device
// model. The structure is overwritten as a whole, so a field not set below reads as zero.
void
VKRRenderOps_FillCaps(const VKRDevice *dev, QELRenderOpsCaps *caps)
{
   const VkPhysicalDeviceLimits &l = dev->caps.props.limits;
   *caps = {};
   caps->has3D = 1;
   // The upper end of the range; the lower end is not reported.
   caps->maxPointSize = l.pointSizeRange[1];
   caps->maxTextureSize = l.maxImageDimension2D;
   caps->maxVolumeExtent = l.maxImageDimension3D;
   // The limit is a float and is cut to a whole number, so 16.0 becomes 16.
   caps->maxAnisotropy = (uint32)l.maxSamplerAnisotropy;
   caps->lineRasterization = dev->caps.ext.lineRasterization;
   caps->provokingVertex = dev->caps.ext.provokingVertex;
   // A device with more uniform buffers per stage is still reported as having 15, and one with 12
   // as having 12.
   caps->maxConstantBuffers = std::min<uint32>(l.maxPerStageDescriptorUniformBuffers, 15);
   caps->sm4 = 1;
   // Follows the configuration alone. Whether the device has the sample counts for it is checked
   // by PowerOn after this call.
   caps->sm5 = QELConfig_Get()->vkEnableSM5 ? 1 : 0;
   VkSampleCountFlags samples = SampleMask(l);
   caps->msaa2x = (samples & VK_SAMPLE_COUNT_2_BIT) != 0;
   caps->msaa4x = (samples & VK_SAMPLE_COUNT_4_BIT) != 0;
   // Bit 0 stands for one sample, so a mask above 1 has at least one real multisample count: 0x1
   // gives 0 and 0x5 gives 1.
   caps->msaaAny = samples > 1;
   caps->featureA = 1;
   caps->featureB = 1;
   if (caps->sm5) {
      // Keeps the counts 1 to 16 and then takes the largest: a mask of 0x4f becomes 0x0f and gives
      // 8. Without shader model 5 the field stays 0.
      uint32 counts = l.framebufferNoAttachmentsSampleCounts & 0x1f;
      caps->maxForcedSampleCount = counts != 0 ? std::bit_floor(counts) : 0;
   }
   caps->sm5Copy = caps->sm5;
}

/* The device's answer on a surface, for the device model's definitions. */
static Bool
FormatCheck(const QELRenderOpsSurfaceDesc *desc)
{
   return VKRSurface_IsSupported(VKRenderer_GetDevice(), desc);
}

// Brings the renderer up in dependency order: the device, then the capabilities read from it, then
// the shim, then the format check that asks the device. On failure nothing stays initialised and
// the caller gets FALSE.
Bool
VKRRenderOps_PowerOn(QELRenderOpsCaps *caps)
{
   if (!VKRenderer_Init()) {
      return FALSE;
   }
   VKRDevice *dev = VKRenderer_GetDevice();
   VKRRenderOps_FillCaps(dev, caps);
   // The test uses the same common mask as the capabilities, so 8 samples must work for every
   // attachment and sampled-image kind in it. Two kinds of device are let through without them.
   if (caps->sm5 && (SampleMask(dev->caps.props.limits) & VK_SAMPLE_COUNT_8_BIT) == 0 &&
       !dev->caps.isQualcomm && !dev->caps.isLlvmpipe) {
      Warning("Vulkan Renderer: Shader model 5 needs 8 samples per pixel, which this device "
              "does not support.\n");
      // The renderer is already running at this point and has to be taken down again. The shim and
      // the format check have not been set up yet.
      VKRenderer_Exit();
      *caps = {};
      return FALSE;
   }
   // From here on the shim reaches this renderer through the backend table it is given, so the
   // device has to exist before.
   Shim3D_Init(&VKRShimBackendOps);
   QELRenderOps_SetFormatCheck(FormatCheck);
   return TRUE;
}

// Undoes PowerOn in reverse order. The format check goes first because it asks for the device, and
// the renderer goes last.
void
VKRRenderOps_PowerOff(void)
{
   QELRenderOps_SetFormatCheck(NULL);
   Shim3D_Exit();
   // Submits what is still recorded and waits for it, since the objects destroyed below may be in
   // use by that work.
   VKRCommandEncoder_FlushAndSync(VKRenderer_GetEncoder(), VKR_Sync_QEL);
   // Tested after the wait, as the wait is where unfinished work can show up.
   if (VKRenderer_GetDevice()->submit.abandoned) {
      /* Destroying what the unfinished work reads, or the device, would wait for it. */
      Warning("Vulkan Renderer: Leaving the busy device's objects to the end of the process.\n");
      return;
   }
   VKRenderer_Exit();
}

Bool
VKRRenderOps_GetQELCap(uint32 index)
{
   const VKRDevice *dev = VKRenderer_GetDevice();
   switch (index) {
   case QEL_CAP_MULTIPLE_MAPS:
   case QEL_CAP_FAST_WINDOW_COMP:
   case QEL_CAP_TRANSFER_FROM_BUFFER:
   case QEL_CAP_FULL_3D:
   case QEL_CAP_ASYNC_BUFFERS:
      return TRUE;
   // Both directions have the same condition: the device must have an external memory handle type
   // and must be able to import memory of it. Being able to export alone is not enough.
   case QEL_CAP_BLIT_FROM_SHARED:
   case QEL_CAP_BLIT_TO_SHARED:
      return dev->caps.externalMemoryHandleType != 0 &&
             (dev->caps.externalMemoryProps.externalMemoryFeatures &
              VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT) != 0;
   case QEL_CAP_CHANGE_MAPS:
      // Change maps are offered unless the configuration asks for them to be computed on the CPU.
      return !QELConfig_Get()->vkCpuChangeMap;
   case QEL_CAP_FENCE_NOTIFY:
      return dev->caps.fenceNotify;
   // Known capabilities that this renderer does not offer. They are listed so that they do not end
   // in the default case below.
   case QEL_CAP_UNUSED_9:
   case QEL_CAP_MAP_MULTISAMPLED:
   case QEL_CAP_SYSMEM_SURFACES:
      return FALSE;
   default:
      // A capability added to the interface needs a case above, or asking for it ends here.
      NOT_REACHED();
   }
}

// Markers are dropped. The entry exists so that the table slot can be called.
void
VKRRenderOps_DebugMarker(const char *)
{
}

// Does nothing, so the buffer keeps its contents.
void
VKRRenderOps_InvalidateAsyncBuffer(uint32)
{
}

// Returns a submission's sequence number as the fence, the value that SyncToFence and
// HasFencePassed take back.
uint64
VKRRenderOps_InsertFenceAndFlush(void)
{
   VKRDevice *dev = VKRenderer_GetDevice();
   VKRCommandEncoder *enc = dev->encoder;
   // With nothing pending the last sequence number already covers all earlier work, so an empty
   // submission is saved. The fence returned can therefore be one that has passed.
   if (!VKRCommandEncoder_HasPendingWork(enc)) {
      return VKRCommandEncoder_LastSeq(enc);
   }
   // Without fence notification a plain submission is enough. Otherwise the submission also goes
   // out with a semaphore.
   if (!dev->caps.fenceNotify) {
      return VKRCommandEncoder_Flush(enc);
   }

   return VKRDevice_FlushWithSemaphore(dev);
}


void
VKRRenderOps_SyncToFence(uint64 fence)
{
   VKRCommandEncoder_SyncToSeq(VKRenderer_GetEncoder(), fence, VKR_Sync_QEL);
}

// Asks without waiting, unlike SyncToFence.
Bool
VKRRenderOps_HasFencePassed(uint64 fence)
{
   return VKRCommandEncoder_HasSeqPassed(VKRenderer_GetEncoder(), fence, TRUE);
}

// An unknown surface id is ignored here, whereas mapping, unmapping and generating mipmaps insist
// that the surface exists.
void
VKRRenderOps_ZeroSurface(uint32 sid)
{
   VKRSurface *surface = VKRenderer_GetSurface(sid);
   if (surface != NULL) {
      VKRSurface_Zero(surface);
   }
}

void
VKRRenderOps_DebugFill(QELImage *image)
{
   QELRenderOps_DebugFillFallback(&VKRRenderOpsTable, image);
}

// Picks out the blits that need the quad blitter and leaves the others to the shared fallback,
// which gets this table along with the arguments.
void
VKRRenderOps_BasicBlt(const QELRenderOpsBasicBlt *blt, QELImage *src, QELImage *dst,
                      const Rect *srcRect, const Rect *dstRect, const Rect *clipRects,
                      uint32 numClipRects)
{
   /* Filtered stretches, colour keys and palettes are drawn by the quad blitter. */
   auto width = [](const Rect &r) {
      // The subtraction is done in 64 bits, as the edges of a rectangle can be too far apart for
      // 32: right 0x7fffffff and left -1 give 0x80000000, which is limited to 0x7fffffff. A
      // reversed rectangle gets width 0.
      return (uint32)std::clamp<int64>((int64)r.right - r.left, 0, 0x7fffffff);
   };
   auto height = [](const Rect &r) {
      return (uint32)std::clamp<int64>((int64)r.bottom - r.top, 0, 0x7fffffff);
   };
   // Stretches with another mode are not taken here and reach the fallback at the end.
   if (blt->type == QELRENDEROPS_BASIC_STRETCHBLT && blt->stretchMode == 2) {
      SVGA3dVolumeBox srcBox = { (uint32)srcRect->left, (uint32)srcRect->top, 0, width(*srcRect),
                                 height(*srcRect), 1 };
      SVGA3dVolumeBox dstBox = { (uint32)dstRect->left, (uint32)dstRect->top, 0, width(*dstRect),
                                 height(*dstRect), 1 };
      // The source and destination boxes stay whole for each clip rectangle, so the scale does not
      // change with the clipping. With no clip rectangles nothing is drawn.
      for (uint32 i = 0; i < numClipRects; i++) {
         VKRBlit_StretchForBasicBlt(src, dst, &srcBox, &dstBox, &clipRects[i]);
      }
      return;
   }
   if (blt->type == QELRENDEROPS_BASIC_APPLYCOLORKEY) {
      VKRBlit_ApplyColorKey(dst, src, &blt->maskImage, blt->color, &blt->maskOffset, dstRect);
      return;
   }
   if (blt->type == QELRENDEROPS_BASIC_PALETTEBLT) {
      // The box has one size, taken from the destination, and a source origin, so palette blits
      // copy one to one and do not stretch.
      SVGA3dVolumeCopyBox box = { (uint32)dstRect->left, (uint32)dstRect->top, 0, width(*dstRect),
                                  height(*dstRect), 1, (uint32)srcRect->left,
                                  (uint32)srcRect->top, 0 };
      VKRBlit_PaletteBlt(src, &blt->paletteImage, dst, &box);
      return;
   }
   QELRenderOps_BasicBltFallback(&VKRRenderOpsTable, blt, src, dst, srcRect, dstRect, clipRects,
                                 numClipRects);
}

void
VKRRenderOps_LogicOpsBitBlt(QELImage *src, QELImage *dst, uint32 rop, uint32 planeMask,
                            const SVGA3dVolumeCopyBox *box)
{
   // The raster operation and the plane mask are cut to their low 16 bits.
   VKRBlit_LogicOpsBitBlt(VKRenderer_GetDevice(), src, dst, (uint16)rop, (uint16)planeMask, box);
}

void
VKRRenderOps_LogicOpsAlphaBlend(QELImage *src, QELImage *dst, uint32 alpha, uint32 flags,
                                const SVGA3dVolumeBox *srcBox, const SVGA3dVolumeBox *dstBox,
                                const SVGA3dVolumeBox *clipBox)
{
   // The blitter takes the clip as edges instead of origin and size: x 10 with w 20 becomes left
   // 10 and right 30.
   Rect clip = { (int32)clipBox->x, (int32)clipBox->y, (int32)(clipBox->x + clipBox->w),
                 (int32)(clipBox->y + clipBox->h) };
   // One alpha value applies to the whole blit. Nonzero flags choose linear filtering, and 0
   // leaves the filter bits clear.
   VKRBlit_Blit(VKRenderer_GetDevice(), src, dst, NULL, VKR_BLIT_CONSTANT_ALPHA,
                flags != 0 ? (uint32)VKR_BLIT_LINEAR : 0u,
                0, alpha, 0, 0, srcBox, dstBox, &clip);
}

void
VKRRenderOps_SurfaceCopy(QELImage *src, QELImage *dst, const SVGA3dVolumeCopyBox *box)
{
   VKRSurface_SurfaceCopy(src, dst, box, FALSE, TRUE);
}

void
VKRRenderOps_MapSurfaceBox(QELRenderOpsMap *map)
{
   VKRSurface *surface = VKRenderer_GetSurface(map->image.sid);
   VERIFY(surface != NULL);
   // Image and box are copied because `map` is also passed for the mapping to fill in; writes to
   // it then cannot change the inputs being read.
   SVGA3dSurfaceImageId image = map->image;
   SVGA3dVolumeBox box = map->box;
   VKRSurface_MapBox(VKRenderer_GetDevice(), surface, &image, &box, map->flags, map);
}

// Looks the surface up again by the id in the map, so the surface must outlive its mapping and the
// caller must leave that id alone in between.
void
VKRRenderOps_UnmapSurfaceBox(QELRenderOpsMap *map)
{
   VKRSurface *surface = VKRenderer_GetSurface(map->image.sid);
   VERIFY(surface != NULL);
   VKRSurface_UnmapBox(VKRenderer_GetDevice(), surface, map);
}

void
VKRRenderOps_GenerateMipmaps(uint32 sid, uint32 filter)
{
   VKRSurface *surface = VKRenderer_GetSurface(sid);
   VERIFY(surface != NULL);
   // With a single level there is nothing to generate from it.
   if (surface->numMips <= 1) {
      return;
   }
   uint32 genFilter;
   // Turns the guest's filter number into the generator's two choices, 0 for point and 1 for
   // linear. Anisotropic has no version of its own and uses linear.
   switch (filter) {
   case 1:             /* point */
      genFilter = 0;
      break;
   case 2:             /* linear */
   case 3:             /* anisotropic */
      genFilter = 1;
      break;
   case 4:
   case 5:
   case 6:
   case 7:
      // These filters generate nothing; the levels keep their contents. The note is made for the
      // first such call alone.
      if (!gOnce.mipFilterNoted) {
         gOnce.mipFilterNoted = TRUE;
         NOT_TESTED();
      }
      return;
   default:            /* none, and anything past the known filters */
      return;
   }
   // Covers all array layers and the whole chain of levels, whatever part of it the guest has
   // changed.
   VKRSurface_GenMips(surface, genFilter, 0, surface->arraySize, 0, surface->numMips);
}

void
VKRRenderOps_DXSetMinLOD(uint32 sid, float minLOD)
{
   VKRSurface *surface = VKRenderer_GetSurface(sid);
   VERIFY(surface != NULL);
   VERIFY(surface->dimension != 0);
   VERIFY((surface->miscFlags & 0x200) != 0);
   // The surface's value is left alone on such a device, so it does not go on to mark shaders as
   // changed.
   if (!VKRenderer_GetDevice()->caps.shaderResourceMinLod) {
      if (!gOnce.noMinLod) {
         gOnce.noMinLod = TRUE;
         Warning("VKRenderer: SetResourceMinLOD is not supported on this device.\n");
      }
      return;
   }
   /* NaN fails the comparison and becomes 0 as well. */
   if (!(minLOD >= 0.00390625f)) {
      minLOD = 0.0f;
   }
   // Only a change between zero and nonzero marks the shaders: 0 to 1.5 does, 1.5 to 2.0 does not.
   // The value was cleaned up before this test, so 0.003 counts as zero.
   if ((surface->minLOD > 0.0f) != (minLOD > 0.0f)) {
      VKRCommandEncoder_AddPendingChanges(VKRenderer_GetEncoder(), VKR_CHANGE_SHADERS);
   }
   // Stored even when the shaders are not marked, because the value itself may have moved from one
   // nonzero level to another.
   surface->minLOD = minLOD;
}

namespace {

// Fills the table through which the device model reaches this renderer. Entries wrapped in
// Submitting count towards the length of the current command buffer; the others are entered
// directly and do not trigger a submission by count.
constexpr QELRenderOpsTable
BuildTable()
{
   // Value-initialised, so a slot that is not assigned below is null instead of undefined.
   QELRenderOpsTable t{};
   t.PowerOn = VKRRenderOps_PowerOn;
   t.PowerOff = VKRRenderOps_PowerOff;
   t.GetQELCap = VKRRenderOps_GetQELCap;
   t.DebugMarker = VKRRenderOps_DebugMarker;
   t.InsertFenceAndFlush = VKRRenderOps_InsertFenceAndFlush;
   t.SyncToFence = VKRRenderOps_SyncToFence;
   t.HasFencePassed = VKRRenderOps_HasFencePassed;

   /* Surfaces, copies, maps and blits. */
   t.DefineSurface = Shim3D_DefineSurface;
   t.DestroySurface = Shim3D_DestroySurface;
   t.InitSurfaceContent = VKRSurface_InitSurfaceContent;
   t.ZeroSurface = VKRRenderOps_ZeroSurface;
   t.DebugFill = VKRRenderOps_DebugFill;
   t.BasicBlt = VKRRenderOps_BasicBlt;
   // A new operation that records draws, dispatches, clears or copies and can come in long runs
   // belongs in the wrapper too, or a guest repeating it could grow one buffer without the limit.
   t.SurfaceCopy = Submitting<VKRRenderOps_SurfaceCopy>::Call;
   t.IntraSurfaceCopy = Submitting<VKRSurface_IntraSurfaceCopy>::Call;
   t.StretchBlt = Submitting<Shim3D_StretchBlt>::Call;
   t.BasicApplyChangeMap = VKRChangeMap_Apply;
   t.UploadSysMemToSurface = VKRSurface_UploadSysMemToSurface;
   t.DownloadSurfaceToSysMem = VKRSurface_DownloadSurfaceToSysMem;
   t.UploadSysMemToSurfaceMS = Shim3D_UploadSysMemToSurfaceMS;
   t.DownloadSurfaceToSysMemMS = Shim3D_DownloadSurfaceToSysMemMS;
   // Maps are entered directly, as the wrapper counts recorded operations.
   t.MapSurfaceBox = VKRRenderOps_MapSurfaceBox;
   t.UnmapSurfaceBox = VKRRenderOps_UnmapSurfaceBox;

   /* Shared surfaces. */
   t.OpenSharedSurfaceHandle = VKRSharedSurface_OpenSharedSurfaceHandle;
   t.CloseSharedSurfaceHandle = VKRSharedSurface_CloseSharedSurfaceHandle;
   t.BlitSharedSurfaceToSurface = VKRSharedSurface_BlitSharedSurfaceToSurface;
   t.BlitSurfaceToSharedSurface = VKRSharedSurface_BlitSurfaceToSharedSurface;
   t.IsSharedSurfaceReady = VKRSharedSurface_IsSharedSurfaceReady;
   t.SyncToSharedSurfaceReady = VKRSharedSurface_SyncToSharedSurfaceReady;

   /* Contexts, shaders and the legacy draw path. */
   t.DefineContext = Shim3D_DefineContext;
   t.DestroyContext = Shim3D_DestroyContext;
   t.DefineShader = Shim3D_DefineShader;
   t.DestroyShader = Shim3D_DestroyShader;
   // The call is counted even when it returns early for a single level or an unknown filter, so
   // the count is an upper bound on recorded work, not an exact figure.
   t.GenerateMipmaps = Submitting<VKRRenderOps_GenerateMipmaps>::Call;
   t.DrawPrimitives = Submitting<Shim3D_DrawPrimitives>::Call;
   t.Clear = Submitting<Shim3D_Clear>::Call;

   /* Queries. */
   t.DefineQuery = VKRRenderOps_DefineQuery;
   // Queries are not counted. Their begin and end are recorded around the draws, which are counted
   // themselves.
   t.BeginQuery = VKRRenderOps_BeginQuery;
   t.EndQuery = VKRRenderOps_EndQuery;
   t.GetQueryResult = VKRRenderOps_GetQueryResult;
   t.DestroyQuery = VKRRenderOps_DestroyQuery;

   /* 2D operations. */
   t.LogicOpsBitBlt = VKRRenderOps_LogicOpsBitBlt;
   t.LogicOpsTransBlt = VKRBlit_LogicOpsTransBlt;
   t.LogicOpsStretchBlt = VKRBlit_LogicOpsStretchBlt;
   t.LogicOpsColorFill = Shim3D_LogicOpsColorFill;
   t.LogicOpsAlphaBlend = VKRRenderOps_LogicOpsAlphaBlend;
   t.LogicOpsClearTypeBlend = VKRBlit_LogicOpsClearTypeBlend;

   /* The DX draw path. */
   t.DXDraw = Submitting<Shim3D_DXDraw>::Call;
   t.DXDrawIndexed = Submitting<Shim3D_DXDrawIndexed>::Call;
   t.DXDrawInstanced = Submitting<Shim3D_DXDrawInstanced>::Call;
   t.DXDrawInstancedIndirect = Submitting<Shim3D_DXDrawInstancedIndirect>::Call;
   t.DXDrawIndexedInstanced = Submitting<Shim3D_DXDrawIndexedInstanced>::Call;
   t.DXDrawIndexedInstancedIndirect = Submitting<Shim3D_DXDrawIndexedInstancedIndirect>::Call;
   t.DXDrawAuto = Submitting<Shim3D_DXDrawAuto>::Call;
   t.DXDispatch = Submitting<Shim3D_DXDispatch>::Call;
   t.DXDispatchIndirect = Submitting<Shim3D_DXDispatchIndirect>::Call;
   t.DXSetMinLOD = VKRRenderOps_DXSetMinLOD;
   t.DXClearRenderTargetView = Submitting<Shim3D_DXClearRenderTargetView>::Call;
   t.DXClearRenderTargetViewBox = Submitting<Shim3D_DXClearRenderTargetViewBox>::Call;
   t.DXClearDepthStencilView = Submitting<Shim3D_DXClearDepthStencilView>::Call;
   t.DXClearUAViewUint = Submitting<Shim3D_DXClearUAViewUint>::Call;
   t.DXClearUAViewFloat = Submitting<Shim3D_DXClearUAViewFloat>::Call;
   t.DXClearUAViewBox = Submitting<Shim3D_DXClearUAViewBox>::Call;
   t.DXSetStructureCount = Shim3D_DXSetStructureCount;
   t.DXCopyStructureCount = Shim3D_DXCopyStructureCount;
   t.DXReadbackStructureCount = Shim3D_DXReadbackStructureCount;
   t.DXPredCopyRegion = Submitting<Shim3D_DXPredCopyRegion>::Call;
   t.DXCopyRegion = Submitting<VKRSurface_DXCopyRegion>::Call;
   t.DXPredCopy = Submitting<Shim3D_DXPredCopy>::Call;
   t.DXPredConvertRegion = Submitting<Shim3D_DXPredConvertRegion>::Call;
   t.DXPredConvert = Submitting<Shim3D_DXPredConvert>::Call;
   t.DXResolveCopy = Submitting<VKRSurface_DXResolveCopy>::Call;
   t.DXPredResolveCopy = Submitting<Shim3D_DXPredResolveCopy>::Call;
   t.DXPresentBlt = Shim3D_DXPresentBlt;
   t.DXGenMips = Submitting<Shim3D_DXGenMips>::Call;
   t.DXTransferFromBuffer = Submitting<Shim3D_DXTransferFromBuffer>::Call;
   t.DXPredTransferFromBuffer = Submitting<Shim3D_DXPredTransferFromBuffer>::Call;
   // Views, state objects and shaders are defined and destroyed directly; these calls do not count
   // as recorded work.
   t.DXDefineShaderResourceView = Shim3D_DXDefineShaderResourceView;
   t.DXDestroyShaderResourceView = Shim3D_DXDestroyShaderResourceView;
   t.DXDefineRenderTargetView = Shim3D_DXDefineRenderTargetView;
   t.DXDestroyRenderTargetView = Shim3D_DXDestroyRenderTargetView;
   t.DXDefineDepthStencilView = Shim3D_DXDefineDepthStencilView;
   t.DXDestroyDepthStencilView = Shim3D_DXDestroyDepthStencilView;
   t.DXDefineUAView = Shim3D_DXDefineUAView;
   t.DXDestroyUAView = Shim3D_DXDestroyUAView;
   t.DXDefineElementLayout = Shim3D_DXDefineElementLayout;
   t.DXDestroyElementLayout = Shim3D_DXDestroyElementLayout;
   t.DXDefineBlendState = Shim3D_DXDefineBlendState;
   t.DXDestroyBlendState = Shim3D_DXDestroyBlendState;
   t.DXDefineDepthStencilState = Shim3D_DXDefineDepthStencilState;
   t.DXDestroyDepthStencilState = Shim3D_DXDestroyDepthStencilState;
   t.DXDefineRasterizerState = Shim3D_DXDefineRasterizerState;
   t.DXDestroyRasterizerState = Shim3D_DXDestroyRasterizerState;
   t.DXDefineSamplerState = Shim3D_DXDefineSamplerState;
   t.DXDestroySamplerState = Shim3D_DXDestroySamplerState;
   t.DXDefineShader = Shim3D_DXDefineShader;
   t.DXDestroyShader = Shim3D_DXDestroyShader;
   t.DXDefineStreamOutput = Shim3D_DXDefineStreamOutput;
   t.DXDestroyStreamOutput = Shim3D_DXDestroyStreamOutput;
   t.DXSOSetOffset = VKRRenderOps_DXSOSetOffset;
   t.DXSOGetOffset = VKRRenderOps_DXSOGetOffset;
   t.VideoBlt = VKRBlit_VideoBlt;
   t.ClearVideoBox = Shim3D_ClearVideoBox;

   /* Async buffers through the layer's generic implementation. */
   t.DefineAsyncBuffer = VKRRenderOps_DefineAsyncBuffer;
   t.DestroyAsyncBuffer = VKRRenderOps_DestroyAsyncBuffer;
   t.AsyncReadback = VKRRenderOps_AsyncReadback;
   t.MapAsyncBuffer = VKRRenderOps_MapAsyncBuffer;
   t.UnmapAsyncBuffer = VKRRenderOps_UnmapAsyncBuffer;
   t.InvalidateAsyncBuffer = VKRRenderOps_InvalidateAsyncBuffer;

   // The tensor and graph entries come from the shared ML module rather than from this renderer.
   t.MLDefineTensorView = MLRenderOps_DefineTensorView;
   t.MLDestroyTensorView = MLRenderOps_DestroyTensorView;
   t.MLDefineGraph = MLRenderOps_DefineGraph;
   t.MLDestroyGraph = MLRenderOps_DestroyGraph;
   t.MLRunGraph = MLRenderOps_RunGraph;
   return t;
}

}  // namespace

// The initialiser is a constant expression made of function addresses, so the table is complete
// before any start-up code runs. The fallback wrappers above pass its address, relying on the
// declaration in the header.
const QELRenderOpsTable VKRRenderOpsTable = BuildTable();
