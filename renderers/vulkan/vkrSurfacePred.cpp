/*
 * The predicated copies of the shim-backend table: region and whole-surface
 * copies, format conversions by copy, resolves and buffer-to-image
 * transfers, each done only when the context's predicate lets it. The
 * copies themselves are those of vkrSurfaceCopy and vkrSurfaceMap.
 */
#include "renderers/vulkan/vkrSurface.h"

#include "base/util.h"
#include "public/qelConfig.h"
#include "public/shim3dContext.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"

#include <vector>

namespace {

// Turns a surface id into its object. An id with no surface fails the VERIFY, so callers use the
// result without a null test of their own.
VKRSurface *
Surface(uint32 sid)
{
   VKRSurface *s = VKRenderer_GetSurface(sid);
   VERIFY(s != NULL);
   return s;
}

/* Every mip and layer of one surface into another, each over its whole extent. */
void
CopyAll(uint32 srcSid, uint32 dstSid)
{
   // Only the source sets the mip and layer counts, so the destination must have at least as many
   // of both. A source with 3 mips and 2 layers makes 6 separate copies.
   const VKRSurface *src = Surface(srcSid);
   for (uint32 mip = 0; mip < src->numMips; mip++) {
      SVGA3dExtent e = VKRSurface_GetMipExtent(&src->size, mip);
      // Destination origin, extent, then source origin: both origins are zero because each copy
      // covers a whole mip.
      SVGA3dVolumeCopyBox box = { 0, 0, 0, e.width, e.height, e.depth, 0, 0, 0 };
      for (uint32 layer = 0; layer < src->arraySize; layer++) {
         SVGA3dSurfaceImageId si = { srcSid, layer, mip }, di = { dstSid, layer, mip };
         VKRSurface_SurfaceCopy(&si, &di, &box, TRUE, TRUE);
      }
   }
}

/* One vkCmdCopyImage between formats of the same texel block, outside the format rules. */
void
ConvertByCopy(VKRSurface *src, VKRSurface *dst, const VkImageCopy *regions, uint32 count)
{
   // Equal formats are rejected here, since this path is only for conversions; each format must
   // also be one that can be converted by a raw copy.
   VERIFY(src->format != dst->format);
   VERIFY(VKRSurface_CanConvertByCopy(src->format) && VKRSurface_CanConvertByCopy(dst->format));
   // The command buffer is fetched before the layouts are read, so a layout change made while
   // fetching it is reflected in the copy's arguments.
   VkCommandBuffer cmd =
      VKRCommandEncoder_GetTransferCommandBuffer(VKRenderer.device->encoder, src, dst);
   VK.CmdCopyImage(cmd, src->image, VKRSurface_GetCurrentLayout(src), dst->image,
                   VKRSurface_GetCurrentLayout(dst), count, regions);
}

}  // namespace

void
VKRSurface_DXPredCopyRegion(uint32, Shim3DContext *ctx, Shim3DDirtyState *,
                            const SVGA3dSurfaceImageId *src, const SVGA3dSurfaceImageId *dst,
                            const SVGA3dVolumeCopyBox *box, Bool sameSubresource)
{
   // The predicate comes before any check of the arguments, so a skipped copy never validates its
   // ids or boxes.
   if (!VKRQuery_ContextPredicationPasses(ctx)) {
      return;
   }
   // The flag is checked in one direction only: TRUE with source mip 0 and destination mip 1
   // fails, while FALSE with identical ids passes. It is not handed on to the copy.
   VERIFY(!sameSubresource ||
          (src->sid == dst->sid && src->face == dst->face && src->mip == dst->mip));
   VKRSurface_DXCopyRegion(src, dst, box);
}

void
VKRSurface_DXPredCopy(uint32, Shim3DContext *ctx, Shim3DDirtyState *, uint32 srcSid,
                      uint32 dstSid)
{
   if (!VKRQuery_ContextPredicationPasses(ctx)) {
      return;
   }
   VKRSurface *src = Surface(srcSid), *dst = Surface(dstSid);
   // One staging side is enough to leave the image path. The staging routine requires equal mip
   // and layer counts on both surfaces and goes through them itself.
   if (VKRSurface_IsStaging(src) || VKRSurface_IsStaging(dst)) {
      VKRSurface_CopyAllWithStagingTexture(src, dst);
   } else {
      CopyAll(srcSid, dstSid);
   }
}

void
VKRSurface_DXPredConvertRegion(uint32, Shim3DContext *ctx, Shim3DDirtyState *,
                               const SVGA3dSurfaceImageId *si, const SVGA3dSurfaceImageId *di,
                               const SVGA3dVolumeBox *srcBox, const SVGA3dVolumeBox *dstBox)
{
   if (!VKRQuery_ContextPredicationPasses(ctx)) {
      return;
   }
   VKRSurface *src = Surface(si->sid), *dst = Surface(di->sid);
   // The indices go straight into the Vulkan region below, so they are bounded first: with 4 mips,
   // only 0 to 3 pass.
   VERIFY(si->mip < src->numMips && si->face < src->arraySize);
   VERIFY(di->mip < dst->numMips && di->face < dst->arraySize);
   // A staging texture is a linear buffer, which vkCmdCopyImage cannot take. The count of 1 limits
   // the copy to the single layer named by each id, so the returned number of layers done needs no
   // loop.
   if (VKRSurface_IsStaging(src) || VKRSurface_IsStaging(dst)) {
      VKRSurface_CopyWithStagingTexture(src, si, srcBox, dst, di, dstBox, 1);
      return;
   }
   VkImageCopy region = {};
   // A Vulkan 3D image has a single array layer, so its base layer must be 0; the box's z picks
   // the slice instead.
   region.srcSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, si->mip,
                             src->imageType == VK_IMAGE_TYPE_3D ? 0 : si->face, 1 };
   region.srcOffset = { (int32)srcBox->x, (int32)srcBox->y, (int32)srcBox->z };
   region.dstSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, di->mip,
                             dst->imageType == VK_IMAGE_TYPE_3D ? 0 : di->face, 1 };
   region.dstOffset = { (int32)dstBox->x, (int32)dstBox->y, (int32)dstBox->z };
   // Vulkan counts the extent in source texels, so only the destination box's origin is used here.
   // An 8x8 source area in a 4x4 block format lands on 2x2 texels of an uncompressed destination
   // with the same block size.
   region.extent = { srcBox->w, srcBox->h, srcBox->d };
   ConvertByCopy(src, dst, &region, 1);
}

void
VKRSurface_DXPredConvert(uint32, Shim3DContext *ctx, Shim3DDirtyState *, uint32 srcSid,
                         uint32 dstSid)
{
   if (!VKRQuery_ContextPredicationPasses(ctx)) {
      return;
   }
   VKRSurface *src = Surface(srcSid), *dst = Surface(dstSid);
   if (VKRSurface_IsStaging(src) || VKRSurface_IsStaging(dst)) {
      VKRSurface_CopyAllWithStagingTexture(src, dst);
      return;
   }
   // One region per mip, each spanning all layers, so 3 mips of 6 layers need 3 regions in a
   // single command rather than 18 copies.
   std::vector<VkImageCopy> regions(src->numMips);
   for (uint32 mip = 0; mip < src->numMips; mip++) {
      SVGA3dExtent e = VKRSurface_GetMipExtent(&src->size, mip);
      VkImageCopy &r = regions[mip];
      r = {};
      r.srcSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, mip, 0, VKRSurface_GetLayerCount(src) };
      // The destination takes the source's layer count and mip numbers, so it must have at least
      // those.
      r.dstSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, mip, 0, VKRSurface_GetLayerCount(src) };
      r.extent = { e.width, e.height, e.depth };
   }
   ConvertByCopy(src, dst, regions.data(), (uint32)regions.size());
}

void
VKRSurface_DXPredResolveCopy(uint32, Shim3DContext *ctx, Shim3DDirtyState *,
                             const SVGA3dSurfaceImageId *src, const SVGA3dSurfaceImageId *dst,
                             uint32 resolveFormat)
{
   // Nothing is looked up or checked when the predicate fails; otherwise the arguments pass
   // unchanged to the unpredicated resolve.
   if (VKRQuery_ContextPredicationPasses(ctx)) {
      VKRSurface_DXResolveCopy(src, dst, resolveFormat);
   }
}

void
VKRSurface_DXPredTransferFromBuffer(uint32, Shim3DContext *ctx, Shim3DDirtyState *,
                                    uint32 srcSid, uint32 srcOffset, uint32 srcRowPitch,
                                    uint32 srcSlicePitch, const SVGA3dSurfaceImageId *dst,
                                    const SVGA3dVolumeBox *dstBox)
{
   if (VKRQuery_ContextPredicationPasses(ctx)) {
      VKRSurface_DXTransferFromBuffer(srcSid, srcOffset, srcRowPitch, srcSlicePitch, dst, dstBox);
   }
}
