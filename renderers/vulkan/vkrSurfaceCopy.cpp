/*
 * GPU-to-GPU transfers between Vulkan surfaces: surface copies, copies
 * within one subresource, stretch blits and resolves (see vkrSurface.h).
 *
 * Each call chooses one method: a Vulkan image copy, a Vulkan blit, a copy
 * through a temporary buffer, a draw of the quad blit engine, or
 * "unsupported" (a warning and no effect). Transfers that involve a staging
 * texture are vkrSurfaceStaging's.
 */
#include "renderers/vulkan/vkrSurface.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelConfig.h"
#include "public/qelStatsInfo.h"
#include "public/svga3d_blt.h"
#include "public/svga3d_compat.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_util.h"
#include "renderers/vulkan/vkrBlit.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrUtil.h"

#include <cstring>

// Decides how texels can get from one surface to another without changing their meaning, then
// records the Vulkan commands that move them. A region copy enters at VKRSurface_DXCopyRegion,
// which separates copies inside one subresource from copies between two; the latter go to
// ChooseCopyMethod and a switch over its answer. Stretch blits make a similar choice of their own,
// because scaling and filtering rule out some methods, and both share the channel-class test of
// VKRSurface_GetFastPathMethod. Resolves and mip generation check their inputs and go nearly
// straight to a command. Image commands take the layout from the surface's current usage, so the
// transfer command buffer is obtained for both surfaces before any layout is read.
QELSTAT_DEFINE_TIMED(StVKRSurfaceSurfaceCopy, "VKR_Surface_SurfaceCopy");
QELSTAT_DEFINE_TIMED(StVKRSurfaceIntraSurfaceCopy, "VKR_Surface_IntraSurfaceCopy");
QELSTAT_DEFINE_TIMED(StVKRSurfaceStretchBlt, "VKR_Surface_StretchBlt");
QELSTAT_DEFINE_TIMED(StVKRSurfaceGenMips, "VKR_Surface_GenMips");

namespace {

// The answer of both method choices. Stretch blits never pick METHOD_BUFFER; only depth-stencil
// copies do.
enum Method {
   METHOD_COPY,
   METHOD_BLIT,
   METHOD_BUFFER,
   METHOD_DRAW,
   METHOD_UNSUPPORTED,
};

/* Channel-order classes: 0x1 RGBA bytes, 0x2 BGRA bytes, 0x4 no alpha, 0x8 sRGB. */
uint32
ChannelClass(uint32 format)
{
   // The order bits exclude each other, while 0x4 and 0x8 are added on top: B8G8R8X8_UNORM_SRGB is
   // 0x2 + 0x4 + 0x8 = 0xe. Typeless formats share the class of their UNORM form, so the two copy
   // to each other raw.
   switch (format) {
   case SVGA3D_R8G8B8A8_TYPELESS: case SVGA3D_R8G8B8A8_UNORM: return 0x1;
   case SVGA3D_R8G8B8A8_UNORM_SRGB: return 0x9;
   case SVGA3D_A8R8G8B8: case SVGA3D_B8G8R8A8_TYPELESS: case SVGA3D_B8G8R8A8_UNORM: return 0x2;
   case SVGA3D_B8G8R8A8_UNORM_SRGB: return 0xa;
   case SVGA3D_X8R8G8B8: case SVGA3D_B8G8R8X8_TYPELESS: case SVGA3D_B8G8R8X8_UNORM: return 0x6;
   case SVGA3D_B8G8R8X8_UNORM_SRGB: return 0xe;
   // Zero means "no class", not "compatible": the fast path refuses such a format, and the order
   // test in ChooseCopyMethod ignores it.
   default: return 0;
   }
}

uint32
Desc(uint32 format)
{
   return SVGA3dSurface_LookupFormat(format)->blockDesc;
}

bool
IsYUV(uint32 format)
{
   return (Desc(format) & BLOCK_YUV_VIDEO) != 0;
}

bool
IsSRGB(uint32 format)
{
   return (Desc(format) & BLOCK_SRGB) != 0;
}

// Callers pass dataFormat here but the guest format to IsSRGB: the first tells what numbers are
// stored, the second whether the guest expects an sRGB curve on them.
bool
NormOrFloat(uint32 format)
{
   return (Desc(format) & (BLOCK_NORM | BLOCK_FLOAT)) != 0;
}

// A draw can only write a destination that was created as an attachment, so this decides whether
// METHOD_DRAW is possible at all.
bool
HasAttachmentUsage(const VKRSurface *s)
{
   return (s->imageUsage & (VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                            VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT)) != 0;
}

VkImageLayout
LayoutOf(const VKRSurface *s)
{
   // The answer follows currentUsage at the moment of the call. Vulkan requires the layout named
   // in a command to be the one the image is in when it runs, so call this after the command
   // buffer for the transfer has been obtained, not before.
   return QELConfig_Get()->vkForceGeneralLayout ? VK_IMAGE_LAYOUT_GENERAL
                                                : VKRSurfaceUsage_GetImageLayout(s->currentUsage);
}

// Turns an image id into its surface and checks that the mip and face exist. The callers index
// mips and layers without checking again.
VKRSurface *
SurfaceOf(const SVGA3dSurfaceImageId *image)
{
   VKRSurface *s = VKRenderer_GetSurface(image->sid);
   VERIFY(s != nullptr);
   VERIFY(image->mip < s->numMips && image->face < s->arraySize);
   return s;
}

/* `drawMode` gets the blit flags of a draw (0x2: read the source as sRGB into an sRGB view). */
Method
ChooseCopyMethod(const VKRDevice *dev, const VKRSurface *src, const VKRSurface *dst,
                 Bool allowConvert, uint32 *drawMode)
{
   *drawMode = 0;
   VkFormat sf = (VkFormat)src->vkFormat, df = (VkFormat)dst->vkFormat;
   bool sameSamples = src->samples == dst->samples;
   // Both formats have a channel class and agree on it closely enough for a raw copy. With scaled
   // FALSE and mode 0 the helper can only answer COPY or NONE.
   if (sameSamples && VKRSurface_GetFastPathMethod(src->format, dst->format, FALSE, 0) !=
                         VKR_COPY_METHOD_NONE) {
      return METHOD_COPY;
   }
   if (src->format == dst->format && sf == df && sameSamples) {
      VERIFY(src->dataFormat == dst->dataFormat);
      /* AMD's own drivers copy this combined depth-stencil format wrongly image to image. */
      if (sf == VK_FORMAT_D32_SFLOAT_S8_UINT && dev->caps.isAmdProprietary &&
          QELConfig_Get()->vkAmdvlkDSCopyWorkaround) {
         // The detour through a buffer needs single-sampled images, because Vulkan's
         // image-to-buffer copies do not take multisampled ones.
         return src->samples == 1 ? METHOD_BUFFER : METHOD_UNSUPPORTED;
      }
      return METHOD_COPY;
   }
   if (dst->format == SVGA3D_LUMINANCE4_ALPHA4 || dst->format == SVGA3D_LUMINANCE8_ALPHA8) {
      return METHOD_UNSUPPORTED;
   }
   // Every depth-stencil pair is settled inside this block, so the tests further down deal with
   // colour formats only.
   if (VKRFormat_IsDepthStencil(sf) || VKRFormat_IsDepthStencil(df)) {
      if (sf == df) {
         return sameSamples ? METHOD_COPY : METHOD_UNSUPPORTED;
      }
      // Depth and colour of equal texel size can exchange raw bits, but not with an image copy
      // whose two sides have different aspects. D16 to R16_UNORM and D32 to R32_SFLOAT are drawn;
      // other pairs of equal size, such as R16_UNORM to D16, go through a buffer.
      if (VKRFormat_GetTexelBlockSize(sf) == VKRFormat_GetTexelBlockSize(df) &&
          src->samples == 1 && dst->samples == 1) {
         if (sf == VK_FORMAT_D16_UNORM) {
            return df == VK_FORMAT_R16_UNORM ? METHOD_DRAW : METHOD_BUFFER;
         }
         if (sf == VK_FORMAT_D32_SFLOAT && df == VK_FORMAT_R32_SFLOAT) {
            return METHOD_DRAW;
         }
         return METHOD_BUFFER;
      }
      return METHOD_UNSUPPORTED;
   }
   bool swizzlesDiffer = VKRSurface_SwizzlesDiffer(src, dst);
   /*
    * A raw copy between RGBA and BGRA byte orders would swap red and blue;
    * such a pair goes on to a method that converts.
    */
   uint32 sc = ChannelClass(src->format), dc = ChannelClass(dst->format);
   // Only the two order bits count. RGBA against BGRA gives 0x1 ^ 0x2 = 0x3 and differs; RGBA
   // against its sRGB form gives 0x1 ^ 0x9 = 0x8, which the mask drops, so with allowConvert that
   // pair is copied byte for byte.
   bool orderDiffers = sc != 0 && dc != 0 && ((sc ^ dc) & 0x3) != 0;
   if (allowConvert && !swizzlesDiffer && sameSamples && !orderDiffers &&
       VKRFormat_GetTexelBlockSize(sf) == VKRFormat_GetTexelBlockSize(df)) {
      return METHOD_COPY;
   }

   // From here on, "candidate" is the answer wherever values must be converted by a shader. It
   // falls back to unsupported when the destination cannot be drawn to.
   Method candidate = HasAttachmentUsage(dst) ? METHOD_DRAW : METHOD_UNSUPPORTED;
   // Video formats can be read by a draw but not written by one, so a YUV destination is accepted
   // only from its own format.
   if (IsYUV(src->format) && !IsYUV(dst->format)) {
      return candidate;
   }
   if (IsYUV(dst->format) && dst->format != src->format) {
      return METHOD_UNSUPPORTED;
   }
   if (swizzlesDiffer) {
      return candidate;
   }
   // A draw would decode the sRGB source and store linear values where the guest expects the
   // encoded ones, so the blit is given the sRGB flag. The opposite direction below needs no flag.
   if (IsSRGB(src->format) && !IsSRGB(dst->format) && NormOrFloat(dst->dataFormat)) {
      *drawMode = VKR_BLIT_SRGB;
      return candidate;
   }
   if (!IsSRGB(src->format) && NormOrFloat(src->dataFormat) && IsSRGB(dst->format)) {
      return candidate;
   }

   if (src->samples > 1) {
      if (src->dataFormat == dst->dataFormat) {
         /* Copies keep the sample count; resolving is another command. */
         return sameSamples ? METHOD_COPY : METHOD_UNSUPPORTED;
      }
   } else if (dst->samples > 1) {
      return candidate;
   } else if (src->dataFormat == dst->dataFormat) {
      return METHOD_COPY;
   }

   // The kind of number each side stores. Two formats can have the same bit layout and still
   // differ here, for example UINT against UNORM.
   const uint32 numeric = BLOCK_SINT | BLOCK_UINT | BLOCK_NORM | BLOCK_FLOAT;
   const SVGA3dFormatDesc *a = SVGA3dSurface_LookupFormat(src->dataFormat);
   const SVGA3dFormatDesc *b = SVGA3dSurface_LookupFormat(dst->dataFormat);
   bool sameBits = (a->blockDesc & numeric) == (b->blockDesc & numeric);
   if (SVGA3dSurface_SameBitLayout(a, b)) {
      bool typeless = ((a->blockDesc | b->blockDesc) & BLOCK_TYPELESS) != 0;
      bool bothCompressed = (a->blockDesc & b->blockDesc & BLOCK_COMPRESSED) != 0;
      // With one bit layout, a raw copy is right if the numbers are of the same kind, if either
      // side is typeless and so has no kind of its own, or if both are compressed, where whole
      // blocks move. Otherwise the bits would be reinterpreted, so the pair is drawn.
      return sameBits || typeless || bothCompressed ? METHOD_COPY : candidate;
   }
   if (!sameBits) {
      return candidate;
   }
   /* Blits read single-sampled images only. */
   return src->samples == 1 && dst->samples == 1 ? METHOD_BLIT : METHOD_UNSUPPORTED;
}

// Builds the region for one layer. For a volume the layer is 0 and the slices are chosen by the z
// offsets and box->d; for other images the face picks the layer.
VkImageCopy
CopyRegion(const VKRSurface *src, const SVGA3dSurfaceImageId *si, const VKRSurface *dst,
           const SVGA3dSurfaceImageId *di, const SVGA3dVolumeCopyBox *box, VkImageAspectFlags aspect)
{
   VkImageCopy region = {};
   region.srcSubresource = { aspect, si->mip, VKRSurface_LayerOf(src, si->face), 1 };
   region.srcOffset = { (int32)box->srcx, (int32)box->srcy, (int32)box->srcz };
   region.dstSubresource = { aspect, di->mip, VKRSurface_LayerOf(dst, di->face), 1 };
   region.dstOffset = { (int32)box->x, (int32)box->y, (int32)box->z };
   region.extent = { box->w, box->h, box->d };
   return region;
}

// Moves raw texels between images whose aspects or formats an image copy cannot pair. It costs a
// temporary allocation and a full sync on each call, so it is for the rare depth-stencil cases
// only.
void
CopyThroughBuffer(VKRCommandEncoder *enc, VKRSurface *src, const SVGA3dSurfaceImageId *si,
                  VKRSurface *dst, const SVGA3dSurfaceImageId *di,
                  const SVGA3dVolumeCopyBox *box)
{
   VKRDevice *dev = enc->device;
   VERIFY(src->samples == 1 && dst->samples == 1);
   SVGA3dExtent extent = { box->w, box->h, box->d };
   uint32 srcBytes = SVGA3dSurface_GetImageSizeForFormat(src->dataFormat, &extent);
   uint32 dstBytes = SVGA3dSurface_GetImageSizeForFormat(dst->dataFormat, &extent);
   // The bytes are written and read back under two different formats, so both must give the box
   // the same size.
   VERIFY(srcBytes == dstBytes);
   uint64 size = srcBytes;
   // Vulkan copies stencil to a buffer as a separate plane of one byte per texel, so it needs room
   // after the first plane: a 64 x 64 x 1 box adds 4096 bytes.
   if ((src->aspect & VK_IMAGE_ASPECT_STENCIL_BIT) != 0) {
      size += (uint64)box->w * box->h * box->d;
   }
   VkBuffer buffer = VK_NULL_HANDLE;
   VKRMemoryAllocation memory = {};
   VkMemoryPropertyFlags props = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
   VKRSurface_CreateBuffer(dev, size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                         VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                           &props, &buffer, &memory);
   VkCommandBuffer cmd = VKRCommandEncoder_GetTransferCommandBuffer(enc, src, dst);
   VKRUtil_CopyImageToBuffer(cmd, buffer, src->image, (VkFormat)src->vkFormat, src->aspect,
                             si->mip, VKRSurface_LayerOf(src, si->face), (int32)box->srcx,
                             (int32)box->srcy, (int32)box->srcz, box->w, box->h, box->d, 0, 0,
                             0);
   // Both copies are in the same command buffer, and without this barrier the second could read
   // the buffer before the first has written it.
   VKRUtil_BufferBarrier(cmd, buffer, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
   VKRUtil_CopyBufferToImage(cmd, buffer, dst->image, (VkFormat)dst->vkFormat, dst->aspect,
                             di->mip, VKRSurface_LayerOf(dst, di->face), (int32)box->x, (int32)box->y,
                             (int32)box->z, box->w, box->h, box->d, 0, 0, 0);
   // The recorded commands still refer to the temporary buffer, so it may be destroyed only after
   // they have been submitted and have finished.
   VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_CopySrcSurface);
   VKRSurface_DestroyBuffer(dev, buffer, &memory);
}

void
WarnUnsupportedCopy(const VKRSurface *src, const VKRSurface *dst)
{
   Warning("Vulkan Renderer: Unsupported surface copy from  %s to %s\n",
           SVGA3dUtil_FormatName(src->format), SVGA3dUtil_FormatName(dst->format));
}

}  // namespace

// Compares channel classes only, so it knows nothing of sample counts; callers check those first.
// Mode bit 0x2 is the sRGB request.
uint32
VKRSurface_GetFastPathMethod(uint32 srcFormat, uint32 dstFormat, Bool scaled, uint32 mode)
{
   uint32 a = ChannelClass(srcFormat), b = ChannelClass(dstFormat);
   if (a == 0 || b == 0) {
      return VKR_COPY_METHOD_NONE;
   }
   /* An sRGB decode from a linear source only pays off into an sRGB target, unscaled. */
   if ((mode & 0x2) != 0 && (a & 0x8) == 0) {
      if ((b & 0x8) == 0 || scaled) {
         return VKR_COPY_METHOD_NONE;
      }
      // With the sRGB bit cleared, a linear source matches its sRGB twin and is copied raw: 0x2
      // into 0xa becomes 0x2 into 0x2. Without mode bit 0x2 the same pair differs in 0x8 and is
      // refused.
      b &= ~0x8u;
   }
   // Byte order and sRGB must match exactly, but alpha may only be lost, not gained. BGRA to BGRX
   // (0x2 to 0x6) passes; BGRX to BGRA (0x6 to 0x2) is refused, because the unused byte would
   // become visible as alpha.
   if (((a ^ b) & 0xb) != 0 || ((a & 0x4) != 0 && (b & 0x4) == 0)) {
      return VKR_COPY_METHOD_NONE;
   }
   return scaled ? VKR_COPY_METHOD_BLIT : VKR_COPY_METHOD_COPY;
}

Bool
VKRSurface_SwizzlesDiffer(const VKRSurface *src, const VKRSurface *dst)
{
   if (src->swizzle == dst->swizzle) {
      return FALSE;
   }
   // Unequal swizzles over different bit layouts cannot be compared channel by channel, so they
   // count as different.
   if (!SVGA3dSurface_SameBitLayout(SVGA3dSurface_LookupFormat(src->dataFormat),
                                    SVGA3dSurface_LookupFormat(dst->dataFormat))) {
      return TRUE;
   }
   uint32 components = std::min(VKRFormat_GetComponentCount(src->dataFormat),
                                VKRFormat_GetComponentCount(dst->dataFormat));
   // Only channels present in both formats matter. Between a two-component and a four-component
   // format, min(2, 4) = 2 matching entries are enough, and a difference in the rest is ignored.
   return VKRFormat_CountMatchingSwizzle(src->swizzle, dst->swizzle) < components;
}

Bool
VKRSurface_CanConvertByCopy(uint32 format)
{
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupFormat(format);
   VERIFY(d->blockDepth == 1);
   if ((d->blockDesc & (BLOCK_DEPTH | BLOCK_STENCIL | BLOCK_YUV_VIDEO)) != 0) {
      return FALSE;
   }
   // These are refused by name in addition to the flag test above: members of the combined
   // depth-stencil layouts, and the packed formats in which two texels share a block.
   switch (format) {
   case SVGA3D_R32G8X24_TYPELESS: case SVGA3D_R32_FLOAT_X8X24: case SVGA3D_X32_G8X24_UINT:
   case SVGA3D_R24G8_TYPELESS: case SVGA3D_R24_UNORM_X8: case SVGA3D_X24_G8_UINT:
   case SVGA3D_R8G8_B8G8_UNORM: case SVGA3D_G8R8_G8B8_UNORM:
      return FALSE;
   default:
      break;
   }
   // Compressed formats may have larger blocks. An uncompressed format must have one texel per
   // block, so that a texel and a block are the same unit.
   return (d->blockDesc & BLOCK_COMPRESSED) != 0 || (d->blockWidth == 1 && d->blockHeight == 1);
}

void
VKRSurface_SurfaceCopy(const SVGA3dSurfaceImageId *si, const SVGA3dSurfaceImageId *di,
                       const SVGA3dVolumeCopyBox *box, Bool allowConvert, Bool allowDraw)
{
   QELSTAT_TIME_SCOPE(StVKRSurfaceSurfaceCopy);
   VKRDevice *dev = VKRenderer.device;
   VKRCommandEncoder *enc = dev->encoder;
   VKRSurface *src = SurfaceOf(si);
   VKRSurface *dst = SurfaceOf(di);
   // A copy within one subresource may overlap itself and belongs to VKRSurface_IntraSurfaceCopy.
   // Two mips or two faces of the same surface are allowed here.
   VERIFY(!(si->sid == di->sid && si->face == di->face && si->mip == di->mip));

   if (VKRSurface_IsStaging(src) || VKRSurface_IsStaging(dst)) {
      /*
       * The render-ops slot (a guest's surface copy) comes here without
       * allowConvert: the device model has paired two formats of one
       * layout, which the staging copy moves as they are.
       */
      VERIFY(box != nullptr);
      const SVGA3dVolumeBox srcBox = { box->srcx, box->srcy, box->srcz, box->w, box->h, box->d };
      const SVGA3dVolumeBox dstBox = { box->x, box->y, box->z, box->w, box->h, box->d };
      VKRSurface_CopyWithStagingTexture(src, si, &srcBox, dst, di, &dstBox, 1);
      return;
   }
   // Buffers are one-dimensional: srcx and x are the byte offsets, w is the byte count, and the
   // other box fields are not read. A buffer and an image cannot be paired here.
   if (VKRSurface_IsBuffer(src)) {
      VERIFY(VKRSurface_IsBuffer(dst));
      VkCommandBuffer cmd = VKRCommandEncoder_GetTransferCommandBuffer(enc, src, dst);
      VKRUtil_CopyBuffer(cmd, src->buffer, dst->buffer, box->srcx, box->x, box->w);
      return;
   }
   VERIFY(!VKRSurface_IsBuffer(dst));

   uint32 drawMode = 0;
   Method method = ChooseCopyMethod(dev, src, dst, allowConvert, &drawMode);
   // A caller that passes allowDraw as FALSE gets a warning and an unchanged destination where a
   // draw would have been needed.
   if (method == METHOD_UNSUPPORTED || (method == METHOD_DRAW && !allowDraw)) {
      WarnUnsupportedCopy(src, dst);
      return;
   }
   if (dev->caps.intelExtraSync) {
      // On these devices the earlier uses of both surfaces are synced before the copy, and the
      // copy itself is flushed and synced at the end of the function.
      VKRCommandEncoder_SyncForObject(enc, src->lastUseSeq, VKR_Sync_CopySrcSurface);
      VKRCommandEncoder_SyncForObject(enc, dst->lastUseSeq, VKR_Sync_CopyDstSurface);
   }
   VkImageAspectFlags srcAspect = VKRFormat_GetAspectMask((VkFormat)src->vkFormat, 0);
   VkImageAspectFlags dstAspect = VKRFormat_GetAspectMask((VkFormat)dst->vkFormat, 0);
   switch (method) {
   case METHOD_COPY: {
      VERIFY(srcAspect == dstAspect);
      VkCommandBuffer cmd = VKRCommandEncoder_GetTransferCommandBuffer(enc, src, dst);
      VkImageCopy region = CopyRegion(src, si, dst, di, box, srcAspect);
      VKRUtil_CopyImage(cmd, src->image, (VkFormat)src->vkFormat, LayoutOf(src), dst->image,
                        (VkFormat)dst->vkFormat, LayoutOf(dst), &region);
      break;
   }
   case METHOD_BLIT: {
      VERIFY(srcAspect == dstAspect && src->samples == 1 && dst->samples == 1);
      VkCommandBuffer cmd = VKRCommandEncoder_GetTransferCommandBuffer(enc, src, dst);
      // A blit is used here for its format conversion, not for scaling. It takes two corners
      // instead of an extent: srcx 8 with w 16 gives 8 and 24. Source and destination have the
      // same size, so nearest filtering maps texel to texel.
      VkImageBlit region = {};
      region.srcSubresource = { srcAspect, si->mip, VKRSurface_LayerOf(src, si->face), 1 };
      region.srcOffsets[0] = { (int32)box->srcx, (int32)box->srcy, (int32)box->srcz };
      region.srcOffsets[1] = { (int32)(box->srcx + box->w), (int32)(box->srcy + box->h),
                               (int32)(box->srcz + box->d) };
      region.dstSubresource = { dstAspect, di->mip, VKRSurface_LayerOf(dst, di->face), 1 };
      region.dstOffsets[0] = { (int32)box->x, (int32)box->y, (int32)box->z };
      region.dstOffsets[1] = { (int32)(box->x + box->w), (int32)(box->y + box->h),
                               (int32)(box->z + box->d) };
      VKRUtil_BlitImage(cmd, src->image, LayoutOf(src), dst->image, LayoutOf(dst), srcAspect,
                        VK_FILTER_NEAREST, 1, &region);
      break;
   }
   case METHOD_BUFFER:
      CopyThroughBuffer(enc, src, si, dst, di, box);
      break;
   case METHOD_DRAW:
      // The quad writes a colour attachment. ChooseCopyMethod draws from depth only into R16_UNORM
      // or R32_SFLOAT, so the destination is never depth here.
      VERIFY(dstAspect == VK_IMAGE_ASPECT_COLOR_BIT);
      /* One quad per depth slice. */
      for (uint32 z = 0; z < box->d; z++) {
         SVGA3dVolumeBox srcBox = { box->srcx, box->srcy, box->srcz + z, box->w, box->h, 1 };
         SVGA3dVolumeBox dstBox = { box->x, box->y, box->z + z, box->w, box->h, 1 };
         VKRBlit_Blit(dev, si, di, NULL, VKR_BLIT_CONVERT, drawMode, 0, 255,
                      VKR_BLIT_LOGIC_COPY, 0, &srcBox, &dstBox, NULL);
      }
      break;
   default:
      NOT_REACHED();
   }
   if (dev->caps.intelExtraSync) {
      VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
   }
}

void
VKRSurface_IntraSurfaceCopy(const SVGA3dSurfaceImageId *image, const SVGA3dVolumeCopyBox *box)
{
   QELSTAT_TIME_SCOPE(StVKRSurfaceIntraSurfaceCopy);
   VKRCommandEncoder *enc = VKRenderer.device->encoder;
   VKRSurface *s = SurfaceOf(image);
   // Source and destination are the same subresource, so the box alone decides whether they
   // overlap. Vulkan does not allow a copy command whose regions overlap in memory, which is why
   // both direct paths below require that they do not.
   bool overlaps = SVGA3dUtil_CopyBoxOverlaps(box);
   if (!overlaps && VKRSurface_IsBuffer(s)) {
      VkCommandBuffer cmd = VKRCommandEncoder_GetTransferCommandBuffer(enc, s, s);
      VKRUtil_CopyBuffer(cmd, s->buffer, s->buffer, box->srcx, box->x, box->w);
      return;
   }
   if (!overlaps && !VKRSurface_IsStaging(s)) {
      VkCommandBuffer cmd = VKRCommandEncoder_GetTransferCommandBuffer(enc, s, s);
      VkImageAspectFlags aspect = VKRFormat_GetAspectMask((VkFormat)s->vkFormat, 0);
      VkImageCopy region = CopyRegion(s, image, s, image, box, aspect);
      // One image is both source and destination, so both sides must name the same layout, and it
      // has to be valid for reading and writing.
      VKRUtil_CopyImage(cmd, s->image, (VkFormat)s->vkFormat, LayoutOf(s), s->image,
                        (VkFormat)s->vkFormat, LayoutOf(s), &region);
      return;
   }
   // What is left is an overlapping copy or a staging texture. The fallback gets single-sampled
   // surfaces only.
   if (s->samples > 1) {
      Warning("Vulkan Renderer: Unsupported intrasurface copy.\n");
      return;
   }
   QELRenderOps_IntraSurfaceCopyFallback(QELRenderOps_GetTable(), image, box);
}

// The sid, face and mip must all match for the intra-surface path; otherwise conversion and
// drawing are both allowed.
void
VKRSurface_DXCopyRegion(const SVGA3dSurfaceImageId *src, const SVGA3dSurfaceImageId *dst,
                        const SVGA3dVolumeCopyBox *box)
{
   if (src->sid == dst->sid && src->face == dst->face && src->mip == dst->mip) {
      VKRSurface_IntraSurfaceCopy(src, box);
   } else {
      VKRSurface_SurfaceCopy(src, dst, box, TRUE, TRUE);
   }
}

/* Formats that resolve through each other. */
static bool
ResolveEquivalent(uint32 format, uint32 resolveFormat)
{
   static const uint32 kPairs[][2] = {
      { SVGA3D_R16G16B16A16_FLOAT, SVGA3D_ARGB_S10E5 },
      { SVGA3D_B5G6R5_UNORM, SVGA3D_R5G6B5 },
      { SVGA3D_B5G5R5A1_UNORM, SVGA3D_A1R5G5B5 },
      { SVGA3D_B8G8R8A8_UNORM, SVGA3D_A8R8G8B8 },
      { SVGA3D_B8G8R8X8_UNORM, SVGA3D_X8R8G8B8 },
      { SVGA3D_B4G4R4A4_UNORM, SVGA3D_A4R4G4B4 },
   };
   // A typeless surface has no number type of its own, so it accepts whichever resolve format the
   // caller names.
   if (format == resolveFormat || (Desc(format) & BLOCK_TYPELESS) != 0) {
      return true;
   }
   // Each pair is listed once and tested in both directions.
   for (const auto &p : kPairs) {
      if ((p[0] == format && p[1] == resolveFormat) || (p[1] == format && p[0] == resolveFormat)) {
         return true;
      }
   }
   return false;
}

void
VKRSurface_DXResolveCopy(const SVGA3dSurfaceImageId *si, const SVGA3dSurfaceImageId *di,
                         uint32 resolveFormat)
{
   VKRDevice *dev = VKRenderer.device;
   VKRCommandEncoder *enc = dev->encoder;
   VKRSurface *src = SurfaceOf(si);
   VKRSurface *dst = SurfaceOf(di);
   VERIFY(ResolveEquivalent(src->format, resolveFormat));
   VERIFY(ResolveEquivalent(dst->format, resolveFormat));
   VERIFY(src->samples > 1 && dst->samples == 1);
   SVGA3dExtent srcMip = VKRSurface_GetMipExtent(&src->size, si->mip);
   SVGA3dExtent dstMip = VKRSurface_GetMipExtent(&dst->size, di->mip);
   // Mips of different size are not refused: the resolve command below is clipped to the smaller
   // width and height, so 100 x 60 into 80 x 64 resolves 80 x 60.
   if (memcmp(&srcMip, &dstMip, sizeof srcMip) != 0) {
      NOT_TESTED();
   }
   if (VKRFormat_IsDepthStencil((VkFormat)dst->vkFormat)) {
      Warning("Vulkan Renderer: Unsupported resolve copy to %s depth/stencil format\n",
              VKRUtil_ResultToString(dst->vkFormat));
      return;
   }
   VERIFY(src->aspect == VK_IMAGE_ASPECT_COLOR_BIT && dst->aspect == VK_IMAGE_ASPECT_COLOR_BIT);
   uint32 dataFormat = 0, swizzle = 0, tiling = 0;
   VkFormat chosen = VK_FORMAT_UNDEFINED;
   // Asks which Vulkan format the resolve format would get, to find out whether the images already
   // have it. Of the results, only that format is used.
   VKRFormat_ChooseVkFormat(dev, resolveFormat, VK_IMAGE_TYPE_2D,
                            VKR_FORMAT_USE_TRANSFER_SRC | VKR_FORMAT_USE_TRANSFER_DST |
                               VKR_FORMAT_USE_COLOR_ATTACHMENT,
                            &dataFormat, &chosen, &swizzle, &tiling);
   // vkCmdResolveImage needs one format on both sides and averages in that format. If the images
   // differ, or the guest wants the samples read as something else, the command would give the
   // wrong average or be invalid.
   if (src->vkFormat != dst->vkFormat || (uint32)chosen != src->vkFormat) {
      /* Through a view of another format: the quad blit engine averages the samples. */
      SVGA3dVolumeBox box = { 0, 0, 0, srcMip.width, srcMip.height, 1 };
      VKRBlit_Blit(dev, si, di, NULL, VKR_BLIT_RESOLVE, 0, resolveFormat, 0, VKR_BLIT_LOGIC_COPY,
                   0, &box, &box, NULL);
      return;
   }
   VERIFY(srcMip.depth == 1);
   VkCommandBuffer cmd = VKRCommandEncoder_GetTransferCommandBuffer(enc, src, dst);
   VkImageResolve region = {};
   region.srcSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, si->mip, si->face, 1 };
   region.dstSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, di->mip, di->face, 1 };
   region.extent = { std::min(srcMip.width, dstMip.width), std::min(srcMip.height, dstMip.height),
                     1 };
   VK.CmdResolveImage(cmd, src->image, LayoutOf(src), dst->image, LayoutOf(dst), 1, &region);
}

void
VKRSurface_StretchBlt(const SVGA3dSurfaceImageId *si, const SVGA3dSurfaceImageId *di,
                      const SVGA3dVolumeBox *srcBox, const SVGA3dVolumeBox *dstBox, uint32 mode)
{
   QELSTAT_TIME_SCOPE(StVKRSurfaceStretchBlt);
   VKRDevice *dev = VKRenderer.device;
   VKRCommandEncoder *enc = dev->encoder;
   VKRSurface *src = SurfaceOf(si);
   VKRSurface *dst = SurfaceOf(di);
   VERIFY(src->image != VK_NULL_HANDLE && dst->image != VK_NULL_HANDLE);
   VERIFY((mode & 0x18) == 0);
   if (src == dst) {
      NOT_TESTED();
   }
   VkFormat sf = (VkFormat)src->vkFormat, df = (VkFormat)dst->vkFormat;
   // Depth is not considered: boxes that differ only in d count as unscaled, and a copy chosen for
   // them is then stopped by the extent check further down.
   bool scaled = srcBox->w != dstBox->w || srcBox->h != dstBox->h;
   bool sameSamples = src->samples == dst->samples;

   Method method;
   // The channel-class path comes first because it is the one that lets a linear filter reach a
   // Vulkan blit: BGRA to BGRA from 64 x 64 to 32 x 32 with mode 1 becomes a blit with
   // VK_FILTER_LINEAR.
   uint32 fast = VKRSurface_GetFastPathMethod(src->format, dst->format, scaled, mode);
   if (sameSamples && fast != VKR_COPY_METHOD_NONE) {
      method = fast == VKR_COPY_METHOD_BLIT ? METHOD_BLIT : METHOD_COPY;
   } else if (!scaled && src->format == dst->format && src->dataFormat == dst->dataFormat &&
              sf == df && sameSamples) {
      VERIFY(!VKRSurface_SwizzlesDiffer(src, dst));
      method = METHOD_COPY;
   } else if (dst->format == SVGA3D_LUMINANCE4_ALPHA4 ||
              dst->format == SVGA3D_LUMINANCE8_ALPHA8) {
      // These destinations are not drawn to, so only a single-sampled source of the same format is
      // served.
      method = src->format != dst->format || src->samples > 1 || dst->samples > 1
                  ? METHOD_UNSUPPORTED
                  : METHOD_BLIT;
   } else {
      // Depth-stencil formats get class 0 so that they are not judged by a colour number type.
      uint32 sc = VKRFormat_IsDepthStencil(sf) ? 0 : VKRFormat_GetNumericClass(sf);
      uint32 dc = VKRFormat_IsDepthStencil(df) ? 0 : VKRFormat_GetNumericClass(df);
      VERIFY(!(src->format != dst->format &&
               (sc == VKR_NUMERIC_SINT || sc == VKR_NUMERIC_UINT || dc == VKR_NUMERIC_SINT ||
                dc == VKR_NUMERIC_UINT)));
      // A blit is taken here only with mode 0, that is with neither linear filtering nor an sRGB
      // request. A mode 1 stretch of a format without a channel class, such as R16G16B16A16_FLOAT,
      // therefore goes on to the draw.
      if (src->samples == 1 && dst->samples == 1 && mode == 0 &&
          !VKRSurface_SwizzlesDiffer(src, dst) &&
          (sf == df || (sc == VKR_NUMERIC_FLOAT && dc == VKR_NUMERIC_FLOAT))) {
         method = METHOD_BLIT;
      } else if (src->samples > 1) {
         method = METHOD_UNSUPPORTED;
      } else if (IsYUV(dst->format) || !HasAttachmentUsage(dst)) {
         method = METHOD_UNSUPPORTED;
      } else if (VKRFormat_IsDepthStencil(sf) || VKRFormat_IsDepthStencil(df)) {
         method = METHOD_UNSUPPORTED;
      } else {
         method = METHOD_DRAW;
         // Same rule as in ChooseCopyMethod: the encoded values of an sRGB source are to be kept
         // in a destination without sRGB.
         if (IsSRGB(src->format) && !IsSRGB(dst->format)) {
            mode |= VKR_BLIT_SRGB;
         }
      }
   }

   if (method == METHOD_DRAW) {
      // The scissor holds corners, not a size: x 10 with w 20 gives a right edge of 30.
      Rect scissor = { (int32)dstBox->x, (int32)dstBox->y, (int32)(dstBox->x + dstBox->w),
                       (int32)(dstBox->y + dstBox->h) };
      VKRBlit_Blit(dev, si, di, NULL, VKR_BLIT_CONVERT, mode, 0, 255, VKR_BLIT_LOGIC_COPY, 0,
                   srcBox, dstBox, &scissor);
      return;
   }
   if (method == METHOD_UNSUPPORTED) {
      Warning("Vulkan Renderer: Unsupported stretch blit from  %s to %s\n",
              SVGA3dUtil_FormatName(src->format), SVGA3dUtil_FormatName(dst->format));
      return;
   }
   VkImageAspectFlags aspect = VKRFormat_GetAspectMask(sf, 0);
   // Obtained only after the draw and unsupported cases have returned, so neither of them touches
   // the transfer command buffer.
   VkCommandBuffer cmd = VKRCommandEncoder_GetTransferCommandBuffer(enc, src, dst);
   if (method == METHOD_COPY) {
      VERIFY(srcBox->w == dstBox->w && srcBox->h == dstBox->h && srcBox->d == dstBox->d);
      SVGA3dVolumeCopyBox box = {};
      box.x = dstBox->x, box.y = dstBox->y, box.z = dstBox->z;
      box.w = dstBox->w, box.h = dstBox->h, box.d = dstBox->d;
      box.srcx = srcBox->x, box.srcy = srcBox->y, box.srcz = srcBox->z;
      VkImageCopy region = CopyRegion(src, si, dst, di, &box, aspect);
      VKRUtil_CopyImage(cmd, src->image, sf, LayoutOf(src), dst->image, df, LayoutOf(dst),
                        &region);
      return;
   }
   VERIFY(src->samples == 1 && dst->samples == 1);
   bool integer = !VKRFormat_IsDepthStencil(sf) &&
                  (VKRFormat_GetNumericClass(sf) == VKR_NUMERIC_SINT ||
                   VKRFormat_GetNumericClass(sf) == VKR_NUMERIC_UINT);
   // Vulkan allows only nearest filtering for depth-stencil blits, and integer formats cannot be
   // filtered linearly, so for these the linear bit of the mode is ignored.
   VkFilter filter = (aspect & (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) != 0 ||
                           integer || (mode & 0x1) == 0
                        ? VK_FILTER_NEAREST
                        : VK_FILTER_LINEAR;
   VkImageBlit region = {};
   region.srcSubresource = { aspect, si->mip, VKRSurface_LayerOf(src, si->face), 1 };
   region.srcOffsets[0] = { (int32)srcBox->x, (int32)srcBox->y, (int32)srcBox->z };
   // The second corner is exclusive. The ratio of the source span to the destination span is what
   // scales the image.
   region.srcOffsets[1] = { (int32)(srcBox->x + srcBox->w), (int32)(srcBox->y + srcBox->h),
                            (int32)(srcBox->z + srcBox->d) };
   region.dstSubresource = { aspect, di->mip, VKRSurface_LayerOf(dst, di->face), 1 };
   region.dstOffsets[0] = { (int32)dstBox->x, (int32)dstBox->y, (int32)dstBox->z };
   region.dstOffsets[1] = { (int32)(dstBox->x + dstBox->w), (int32)(dstBox->y + dstBox->h),
                            (int32)(dstBox->z + dstBox->d) };
   VKRUtil_BlitImage(cmd, src->image, LayoutOf(src), dst->image, LayoutOf(dst), aspect, filter, 1,
                     &region);
}

void
VKRSurface_GenMips(VKRSurface *s, uint32 filter, uint32 firstLayer, uint32 layerCount,
                   uint32 firstMip, uint32 mipCount)
{
   QELSTAT_TIME_SCOPE(StVKRSurfaceGenMips);
   // mipCount includes the source mip, so at least 2 are needed for anything to be written. Blits
   // cannot read multisampled images.
   VERIFY(filter < 2 && mipCount > 1 && s->samples == 1);
   // Cube layers are counted in faces and must come in whole cubes; a volume has a single layer
   // and shrinks in depth instead.
   VERIFY(s->dimension != QELRENDEROPS_TYPE_CUBE || layerCount % 6 == 0);
   VERIFY(s->dimension != QELRENDEROPS_TYPE_VOLUME || layerCount == 1);
   VERIFY((s->aspect & VK_IMAGE_ASPECT_STENCIL_BIT) == 0);
   VERIFY(firstMip + mipCount <= s->numMips && firstLayer + layerCount <= s->arraySize);
   VKRCommandEncoder *enc = VKRenderer.device->encoder;
   VkCommandBuffer cmd = VKRCommandEncoder_GetTransferCommandBuffer(enc, s, s);
   // With firstMip 0 and mipCount 4, m runs over 0, 1 and 2 and writes mips 1, 2 and 3.
   for (uint32 m = firstMip; m + 1 < firstMip + mipCount; m++) {
      SVGA3dExtent from = VKRSurface_GetMipExtent(&s->size, m);
      SVGA3dExtent to = VKRSurface_GetMipExtent(&s->size, m + 1);
      // The first corners stay at zero from the initialiser, so each blit covers the whole mip. A
      // mip 0 of 300 x 200 gives 150 x 100, then 75 x 50, then 37 x 25.
      VkImageBlit region = {};
      region.srcSubresource = { s->aspect, m, firstLayer, layerCount };
      region.srcOffsets[1] = { (int32)from.width, (int32)from.height, (int32)from.depth };
      region.dstSubresource = { s->aspect, m + 1, firstLayer, layerCount };
      region.dstOffsets[1] = { (int32)to.width, (int32)to.height, (int32)to.depth };
      VKRUtil_BlitImage(cmd, s->image, LayoutOf(s), s->image, LayoutOf(s), s->aspect,
                        filter == 1 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST, 1, &region);
      // The next pass reads the mip just written, so the blits must run in order; without this
      // barrier a level could be made from unfinished data.
      VKRUtil_MemoryBarrier(cmd, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
   }
}
