/*
 * Emulated views: render targets, UAVs and shader resources whose image is
 * a separate copy of a buffer, YUY2 or NV12 surface. The copy is brought
 * up to date before the render pass or dispatch that uses it, and copied
 * back into the surface after the render pass or dispatch that wrote it.
 * Everything here is recorded outside render passes.
 */
#include "renderers/vulkan/vkrCommandEncoder.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelConfig.h"
#include "public/qelStatsInfo.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_util.h"
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"
#include "renderers/vulkan/vkrUtil.h"

// Keeps the separate images of emulated views in step with their surfaces. Every transfer runs
// through Copy, which ends the render pass, puts surface and image into transfer usages, and picks
// a path by the kind of surface. Views about to be written are copied in and put on the lists in
// the recorded state; copying back drains those lists. Views that are only read are refreshed when
// the surface's content generation differs from the one the image last took.
QELSTAT_DEFINE_TIMED(EncoderCopyToEmulatedView, "VKR_CommandEncoder_CopyToEmulatedView");
QELSTAT_DEFINE_TIMED(EncoderCopyFromEmulatedView, "VKR_CommandEncoder_CopyFromEmulatedView");

namespace {

// The undefined usage is tested first so that an image with no contents yet is transitioned from
// the undefined layout even when the general layout is forced for everything else.
VkImageLayout
LayoutOf(uint32 usage)
{
   if (usage == VKR_USAGE_UNDEFINED) {
      return VK_IMAGE_LAYOUT_UNDEFINED;
   }
   return QELConfig_Get()->vkForceGeneralLayout ? VK_IMAGE_LAYOUT_GENERAL
                                                : VKRSurfaceUsage_GetImageLayout(usage);
}

/* A video surface kept in a converted format holds other bytes than its view's copy. */
void
WarnUnbacked(const VKRResourceView *v)
{
   // One flag serves the YUY2 and the NV12 path, so only the first mismatch of either kind is
   // reported.
   static Bool warned;
   if (!warned) {
      warned = TRUE;
      const VKRSurface *s = v->surface;
      Warning("Vulkan Renderer: %s surface held as %s cannot back a view of %s.\n",
              SVGA3dUtil_FormatName(s->format), SVGA3dUtil_FormatName(s->dataFormat),
              SVGA3dUtil_FormatName(v->format));
   }
}

/*
 * A YUY2 surface and its copy hold the same bytes in differently shaped
 * images: through staging. A surface kept in a converted format holds other
 * bytes than its copy expects and is not copied.
 */
void
CopyYuy2(VKRCommandEncoder *enc, VKRResourceView *v, Bool toImage)
{
   VKRSurface *s = v->surface;
   const SVGA3dExtent extent = { s->size.width, s->size.height, 1 };
   // Equal byte counts are the test for matching contents. A 640x480 YUY2 surface takes 640 * 480
   // * 2 = 614400 bytes, as does a 320x480 image of 4-byte texels; a surface held at 4 bytes per
   // pixel would give 1228800 and be turned away.
   const uint32 bytes = SVGA3dSurface_GetImageSizeForFormat(s->dataFormat, &extent);
   const VkExtent3D &e = v->emulatedExtent;
   const uint64 copyBytes = (uint64)VKRFormat_GetTexelBlockSize(v->vkFormat) * e.width * e.height;
   if (bytes != copyBytes) {
      WarnUnbacked(v);
      return;
   }
   VKRStagingAllocation alloc;
   if (!VKRCommandEncoder_TryAllocStaging(enc, 16, bytes, &alloc)) {
      static Bool warned;
      if (!warned) {
         warned = TRUE;
         Warning("Vulkan Renderer: failed to allocate temporary copy buffer of size %u.\n", bytes);
      }
      return;
   }
   VkCommandBuffer cmd = VKRCommandEncoder_GetEncodeCmd(enc);
   if (toImage) {
      VKRUtil_CopyWholeImageToBuffer(cmd, alloc.buffer, s->image, (VkFormat)s->vkFormat,
                                     VK_IMAGE_ASPECT_COLOR_BIT, s->size.width, s->size.height, 1,
                                     alloc.offset);
      // The second copy reads what the first one wrote to the staging buffer, so without this
      // barrier it could read the bytes too early.
      VKRUtil_BufferBarrier(cmd, alloc.buffer, VK_ACCESS_TRANSFER_WRITE_BIT,
                            VK_ACCESS_TRANSFER_READ_BIT);
      VKRUtil_CopyBufferToWholeImage(cmd, alloc.buffer, v->emulatedImage, v->vkFormat,
                                     VK_IMAGE_ASPECT_COLOR_BIT, e.width, e.height, 1,
                                     alloc.offset);
   } else {
      VKRUtil_CopyWholeImageToBuffer(cmd, alloc.buffer, v->emulatedImage, v->vkFormat,
                                     VK_IMAGE_ASPECT_COLOR_BIT, e.width, e.height, 1,
                                     alloc.offset);
      VKRUtil_BufferBarrier(cmd, alloc.buffer, VK_ACCESS_TRANSFER_WRITE_BIT,
                            VK_ACCESS_TRANSFER_READ_BIT);
      VKRUtil_CopyBufferToWholeImage(cmd, alloc.buffer, s->image, (VkFormat)s->vkFormat,
                                     VK_IMAGE_ASPECT_COLOR_BIT, s->size.width, s->size.height, 1,
                                     alloc.offset);
   }
   // The copies are only recorded here and run later, so the staging memory has to outlast this
   // function.
   VKRCommandEncoder_AttachStaging(enc, &alloc);
}

/* One plane of an NV12 surface and its copy. */
void
CopyNv12(VKRCommandEncoder *enc, VKRResourceView *v, Bool toImage)
{
   VKRSurface *s = v->surface;
   if (VKRUtil_FormatPlaneCount((VkFormat)s->vkFormat) != 2) {
      WarnUnbacked(v);
      return;
   }
   // R8 views select the luma plane; a view of any other format gets plane 1, which holds the
   // interleaved chroma.
   const Bool luma = v->format == SVGA3D_R8_UNORM || v->format == SVGA3D_R8_UINT;
   const VkImageAspectFlags plane = luma ? VK_IMAGE_ASPECT_PLANE_0_BIT : VK_IMAGE_ASPECT_PLANE_1_BIT;
   VkImageCopy region = {};
   // The plane aspect belongs to the surface's side and the colour aspect to the single-plane
   // image, so the two swap with the direction of the copy.
   region.srcSubresource = { toImage ? plane : (VkImageAspectFlags)VK_IMAGE_ASPECT_COLOR_BIT, 0,
                             0, 1 };
   region.dstSubresource = { toImage ? (VkImageAspectFlags)VK_IMAGE_ASPECT_COLOR_BIT : plane, 0,
                             0, 1 };
   // The extent is that of the view's image, so it counts texels of the chosen plane: for a
   // 640x480 surface the chroma plane is 320x240.
   region.extent = v->emulatedExtent;
   // Copy has already moved both images to their transfer usages, so these are the layouts they
   // are in when the command runs.
   const VkImageLayout surfaceLayout = LayoutOf(s->currentUsage);
   const VkImageLayout copyLayout = LayoutOf(v->emulatedUsage);
   if (toImage) {
      VK.CmdCopyImage(VKRCommandEncoder_GetEncodeCmd(enc), s->image, surfaceLayout,
                      v->emulatedImage, copyLayout, 1, &region);
   } else {
      VK.CmdCopyImage(VKRCommandEncoder_GetEncodeCmd(enc), v->emulatedImage, copyLayout, s->image,
                      surfaceLayout, 1, &region);
   }
}

/* Brings the copy up to date with its surface (toImage) or the surface with its copy. */
void
Copy(VKRCommandEncoder *enc, VKRResourceView *v, Bool toImage)
{
   VKRSurface *s = v->surface;
   // Transfers and the layout changes below are not allowed inside a render pass, and
   // VKRCommandEncoder_SetEmulatedViewUsage verifies that none is open.
   VKRCommandEncoder_EndRenderPass(enc);
   VKRCommandEncoder_UseSurface(enc, s, toImage ? VKR_USAGE_TRANSFER_SRC : VKR_USAGE_TRANSFER_DST);
   VKRCommandEncoder_SetEmulatedViewUsage(enc, v,
                                          toImage ? VKR_USAGE_TRANSFER_DST : VKR_USAGE_TRANSFER_SRC);
   const VkExtent3D &e = v->emulatedExtent;
   if ((s->kindFlags & VKR_SURFACE_BUFFER) != 0) {
      if (toImage) {
         VKRUtil_CopyBufferToWholeImage(VKRCommandEncoder_GetEncodeCmd(enc), s->buffer,
                                        v->emulatedImage, v->vkFormat,
                                        VK_IMAGE_ASPECT_COLOR_BIT, e.width, e.height, 1,
                                        v->byteOffset);
      } else {
         VKRUtil_CopyWholeImageToBuffer(VKRCommandEncoder_GetEncodeCmd(enc), s->buffer,
                                        v->emulatedImage, v->vkFormat,
                                        VK_IMAGE_ASPECT_COLOR_BIT, e.width, e.height, 1,
                                        v->byteOffset);
      }
   } else if (s->format == SVGA3D_YUY2) {
      CopyYuy2(enc, v, toImage);
   } else if (s->format == SVGA3D_NV12) {
      CopyNv12(enc, v, toImage);
   } else {
      NOT_REACHED();
   }
   // Copying in records which contents the image holds. Copying back gives the surface new
   // contents, so its generation moves on and images other views made from it count as stale. The
   // written view's own recorded generation is not advanced, so a later refresh copies it in
   // again.
   if (toImage) {
      v->emulatedGeneration = s->contentGeneration;
   } else {
      s->contentGeneration++;
   }
}

// Compares pointers, so two views of the same surface count as different entries.
Bool
Listed(VKRResourceView *const *list, uint32 count, const VKRResourceView *v)
{
   for (uint32 i = 0; i < count; i++) {
      if (list[i] == v) {
         return TRUE;
      }
   }
   return FALSE;
}

}  // namespace

// Moves the view's image to a new usage and remembers it, since the next transition needs the old
// layout. The same usage again records nothing. The caller must have ended the render pass.
void
VKRCommandEncoder_SetEmulatedViewUsage(VKRCommandEncoder *enc, VKRResourceView *v, uint32 usage)
{
   VERIFY(v->emulatedImage != VK_NULL_HANDLE && !enc->recording.inRenderPass);
   if (v->emulatedUsage == usage) {
      return;
   }
   VKRUtil_ImageLayoutTransition(VKRCommandEncoder_GetEncodeCmd(enc), v->emulatedImage,
                                 VK_IMAGE_ASPECT_COLOR_BIT,
                                 LayoutOf(v->emulatedUsage), LayoutOf(usage));
   v->emulatedUsage = usage;
}

// Fills the images that the coming draw or dispatch may write and lists them for the copy back. A
// dispatch leaves render targets alone and handles only UAVs.
void
VKRCommandEncoder_CopyToEmulatedViews(VKRCommandEncoder *enc, Bool dispatch)
{
   QELSTAT_TIME_SCOPE(EncoderCopyToEmulatedView);
   VKRRecordedState &st = enc->recording.state;
   if (!dispatch) {
      const VKRFramebufferState &fb = st.framebuffer;
      for (uint32 i = 0; i < fb.numColor; i++) {
         VKRResourceView *v = fb.colorViews[i];
         // A view already listed may hold results that have not reached the surface yet; copying
         // in again would overwrite them. The test also keeps a view bound to two slots from being
         // listed twice.
         if (v == NULL || v->emulatedImage == VK_NULL_HANDLE ||
             Listed(st.emulatedTargets, st.numEmulatedTargets, v)) {
            continue;
         }
         VERIFY(st.numEmulatedTargets < VKR_MAX_COLOR_ATTACHMENTS);
         // Copied without looking at the generation. The whole image goes back afterwards, so
         // texels the draw does not touch must hold the surface's current contents.
         Copy(enc, v, TRUE);
         VKRCommandEncoder_SetEmulatedViewUsage(enc, v, VKR_USAGE_RENDER_TARGET);
         st.emulatedTargets[st.numEmulatedTargets++] = v;
      }
   }
   for (uint32 i = 0; i < st.numUAVs; i++) {
      VKRResourceView *v = st.uavs[i];
      if (v == NULL || v->emulatedImage == VK_NULL_HANDLE ||
          Listed(st.emulatedUAVs, st.numEmulatedUAVs, v)) {
         continue;
      }
      Copy(enc, v, TRUE);
      VKRCommandEncoder_SetEmulatedViewUsage(enc, v, VKR_USAGE_UNORDERED_ACCESS);
      st.emulatedUAVs[st.numEmulatedUAVs++] = v;
   }
}

// Writes each listed image back to its surface, render targets first and then UAVs, and leaves
// both lists empty.
void
VKRCommandEncoder_CopyFromEmulatedViews(VKRCommandEncoder *enc)
{
   QELSTAT_TIME_SCOPE(EncoderCopyFromEmulatedView);
   VKRRecordedState &st = enc->recording.state;
   /* Copying may end nothing more: the lists are emptied first. */
   VKRResourceView *views[VKR_MAX_COLOR_ATTACHMENTS + VKR_MAX_UAVS];
   uint32 n = 0;
   for (uint32 i = 0; i < st.numEmulatedTargets; i++) {
      views[n++] = st.emulatedTargets[i];
   }
   for (uint32 i = 0; i < st.numEmulatedUAVs; i++) {
      views[n++] = st.emulatedUAVs[i];
   }
   // Copy ends the render pass, so a call that came back here from there would find nothing left
   // to copy.
   st.numEmulatedTargets = st.numEmulatedUAVs = 0;
   for (uint32 i = 0; i < n; i++) {
      Copy(enc, views[i], FALSE);
   }
}

// Prepares a view for reading. It copies only when the image was never filled or the surface has
// changed since, and does not list the view, so nothing is written back.
void
VKRCommandEncoder_RefreshEmulatedView(VKRCommandEncoder *enc, VKRResourceView *v, uint32 usage)
{
   if (v->emulatedUsage == VKR_USAGE_UNDEFINED ||
       v->emulatedGeneration != v->surface->contentGeneration) {
      Copy(enc, v, TRUE);
   }
   // After a copy the image is in transfer usage and always needs this for a shader read. When no
   // copy was made a render pass may still be open, so it is ended here too.
   if (v->emulatedUsage != usage) {
      VKRCommandEncoder_EndRenderPass(enc);
      VKRCommandEncoder_SetEmulatedViewUsage(enc, v, usage);
   }
}

// Takes a view off both lists without copying its contents back. The lists hold plain pointers, so
// a view must be dropped before it goes away or the next copy back would follow a dangling one.
void
VKRCommandEncoder_ForgetEmulatedView(VKRCommandEncoder *enc, const VKRResourceView *v)
{
   VKRRecordedState &st = enc->recording.state;
   // Compacts the list in place and keeps its order: A, v, B becomes A, B with a count of 2.
   auto drop = [v](VKRResourceView **list, uint32 *count) {
      uint32 n = 0;
      for (uint32 i = 0; i < *count; i++) {
         if (list[i] != v) {
            list[n++] = list[i];
         }
      }
      *count = n;
   };
   drop(st.emulatedTargets, &st.numEmulatedTargets);
   drop(st.emulatedUAVs, &st.numEmulatedUAVs);
}
