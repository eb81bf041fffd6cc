/*
 * Copies between staging textures (host-visible linear buffers, see
 * vkrSurface.h) and GPU surfaces or other staging textures.
 *
 * Between an image and a staging texture whose bytes mean the same (one
 * bit layout, or a block-compressed format and an uncompressed one of the
 * same block size, read as raw blocks) the copy is one buffer-image copy
 * recorded on the GPU, without waiting. Any other pair the CPU blitter can
 * convert goes through the CPU after the surfaces' work is done; a pair it
 * cannot convert is skipped with the unsupported-copy warning.
 */
#include "renderers/vulkan/vkrSurface.h"

#include "base/log.h"
#include "base/util.h"
#include "public/svga3d_blt.h"
#include "public/svga3d_compat.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_util.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrUtil.h"

#include <algorithm>
#include <cstring>

namespace {

enum StagingPath {
   STAGING_RAW,         /* bytes as they are: a buffer-image copy or rows on the CPU */
   STAGING_CONVERT,     /* through the CPU blitter */
   STAGING_UNSUPPORTED, /* skipped with a warning */
};

const SVGA3dFormatDesc *
Desc(uint32 format)
{
   return SVGA3dSurface_LookupFormat(format);
}

bool
IsBlock4x4(const SVGA3dFormatDesc *d)
{
   return (d->blockDesc & BLOCK_COMPRESSED) != 0 && d->blockWidth == 4 && d->blockHeight == 4 &&
          d->blockDepth == 1;
}

bool
IsTexelBlock(const SVGA3dFormatDesc *d)
{
   return d->blockWidth == 1 && d->blockHeight == 1 && d->blockDepth == 1;
}

/* Whether the blocks of one format hold the bytes of the other's blocks unchanged. */
bool
SameBytes(uint32 a, uint32 b)
{
   if (a == b) {
      return true;
   }
   const SVGA3dFormatDesc *da = Desc(a), *db = Desc(b);
   if (da->bytesPerBlock != db->bytesPerBlock) {
      return false;
   }
   if ((IsBlock4x4(da) && IsTexelBlock(db)) || (IsTexelBlock(da) && IsBlock4x4(db))) {
      return (da->blockDesc & (BLOCK_DEPTH | BLOCK_STENCIL | BLOCK_YUV_VIDEO)) == 0 &&
             (db->blockDesc & (BLOCK_DEPTH | BLOCK_STENCIL | BLOCK_YUV_VIDEO)) == 0;
   }
   return SVGA3dSurface_FormatsBitCompatible(a, b) || SVGA3dSurface_CopyFamiliesCompatible(a, b) ||
          (SVGA3dSurface_SameBitLayout(da, db) &&
           ((da->blockDesc | db->blockDesc) & BLOCK_TYPELESS) != 0);
}

/* An image the GPU can copy to and from a buffer as the guest's bytes, one aspect. */
bool
CopiesAsGuestBytes(const VKRSurface *s)
{
   if (VKRSurface_IsStaging(s)) {
      return true;
   }
   const VkImageAspectFlags aspect = VKRFormat_GetAspectMask((VkFormat)s->vkFormat, 0);
   return (s->kindFlags & VKR_SURFACE_BUFFER) == 0 && s->samples == 1 &&
          !VKRSurface_NeedsConversion(s) &&
          (aspect == VK_IMAGE_ASPECT_COLOR_BIT || aspect == VK_IMAGE_ASPECT_DEPTH_BIT);
}

StagingPath
ChooseStagingPath(const VKRSurface *src, const VKRSurface *dst)
{
   for (const VKRSurface *s : { src, dst }) {
      if ((s->kindFlags & VKR_SURFACE_BUFFER) != 0 && !VKRSurface_IsStaging(s)) {
         return STAGING_UNSUPPORTED;
      }
      if (s->samples != 1) {
         return STAGING_UNSUPPORTED;
      }
   }
   if (CopiesAsGuestBytes(src) && CopiesAsGuestBytes(dst) && SameBytes(src->format, dst->format)) {
      return STAGING_RAW;
   }
   const SVGA3dFormatDesc *ds = Desc(src->format), *dd = Desc(dst->format);
   if (ds->blockWidth == dd->blockWidth && ds->blockHeight == dd->blockHeight &&
       ds->blockDepth == dd->blockDepth && SVGA3dBlt_CanBlt(src->format, dst->format)) {
      return STAGING_CONVERT;
   }
   return STAGING_UNSUPPORTED;
}

void
WarnUnsupported(const VKRSurface *src, const VKRSurface *dst)
{
   Warning("Vulkan Renderer: Unsupported surface copy from  %s to %s\n",
           SVGA3dUtil_FormatName(src->format), SVGA3dUtil_FormatName(dst->format));
}

/* A box's extent in blocks of its format. */
SVGA3dExtent
Blocks(uint32 format, const SVGA3dVolumeBox *box)
{
   const SVGA3dFormatDesc *d = Desc(format);
   return { (box->w + d->blockWidth - 1) / d->blockWidth,
            (box->h + d->blockHeight - 1) / d->blockHeight,
            (box->d + d->blockDepth - 1) / d->blockDepth };
}

/*
 * The blocks both boxes hold: a copy between a block-compressed and an
 * uncompressed format moves blocks, whichever format counts the box.
 */
SVGA3dExtent
CommonBlocks(const VKRSurface *src, const SVGA3dVolumeBox *srcBox, const VKRSurface *dst,
             const SVGA3dVolumeBox *dstBox)
{
   const SVGA3dExtent a = Blocks(src->format, srcBox), b = Blocks(dst->format, dstBox);
   return { std::min(a.width, b.width), std::min(a.height, b.height),
            std::min(a.depth, b.depth) };
}

/*
 * The buffer-image region between `image` at `imageBox` and the staging
 * texture `staging` at `stagingBox`: `blocks` blocks, the texels of the
 * image's format up to its mip's edge; row length and image height count
 * the staging rows in texels of the image's format. FALSE when the GPU
 * cannot take the region (a buffer offset or pitch off the image's texel
 * size, an image origin off its blocks).
 */
bool
StagingRegion(const VKRSurface *image, const SVGA3dSurfaceImageId *ii,
              const SVGA3dVolumeBox *imageBox, const VKRSurface *staging,
              const SVGA3dSurfaceImageId *si, const SVGA3dVolumeBox *stagingBox,
              SVGA3dExtent blocks, uint32 layers, VkBufferImageCopy *region)
{
   const SVGA3dFormatDesc *d = Desc(image->format);
   const uint32 texelBytes = VKRFormat_GetTexelBlockSize((VkFormat)image->vkFormat);
   SVGA3dBltImage layout;
   const SVGA3dExtent origin = { stagingBox->x, stagingBox->y, stagingBox->z };
   const uint32 offset = VKRSurface_GetStagingTextureLayout(staging, &origin,
                                                            VKRSurface_LayerOf(staging, si->face), si->mip,
                                                            &layout);
   const SVGA3dExtent mip = VKRSurface_GetMipExtent(&image->size, ii->mip);
   const VkImageAspectFlags aspect = VKRFormat_GetAspectMask((VkFormat)image->vkFormat, 0);
   if (texelBytes == 0 || texelBytes != d->bytesPerBlock || offset % texelBytes != 0 ||
       layout.rowPitch % texelBytes != 0 || layout.slicePitch % layout.rowPitch != 0 ||
       (aspect == VK_IMAGE_ASPECT_DEPTH_BIT && offset % 4 != 0) ||
       imageBox->x % d->blockWidth != 0 || imageBox->y % d->blockHeight != 0 ||
       imageBox->z % d->blockDepth != 0 || imageBox->x >= mip.width ||
       imageBox->y >= mip.height || imageBox->z >= mip.depth) {
      return false;
   }
   *region = {};
   region->bufferOffset = offset;
   region->bufferRowLength = layout.rowPitch / texelBytes * d->blockWidth;
   region->bufferImageHeight = layout.slicePitch / layout.rowPitch * d->blockHeight;
   region->imageSubresource = { aspect, ii->mip, VKRSurface_LayerOf(image, ii->face), layers };
   region->imageOffset = { (int32)imageBox->x, (int32)imageBox->y, (int32)imageBox->z };
   region->imageExtent = { std::min(blocks.width * d->blockWidth, mip.width - imageBox->x),
                           std::min(blocks.height * d->blockHeight, mip.height - imageBox->y),
                           std::min(blocks.depth * d->blockDepth, mip.depth - imageBox->z) };
   return region->imageExtent.width != 0 && region->imageExtent.height != 0 &&
          region->imageExtent.depth != 0;
}

/* Both staging: mapped rows of blocks, or the CPU blitter. */
void
CopyStagingToStaging(VKRSurface *src, const SVGA3dSurfaceImageId *si,
                     const SVGA3dVolumeBox *srcBox, VKRSurface *dst,
                     const SVGA3dSurfaceImageId *di, const SVGA3dVolumeBox *dstBox,
                     StagingPath path)
{
   VKRDevice *dev = VKRenderer.device;
   QELRenderOpsMap from = {}, to = {};
   VKRSurface_MapBox(dev, src, si, srcBox, QELRENDEROPS_MAP_READ, &from);
   VKRSurface_MapBox(dev, dst, di, dstBox, QELRENDEROPS_MAP_WRITE | QELRENDEROPS_MAP_DISCARD,
                     &to);
   if (path == STAGING_RAW) {
      const SVGA3dExtent blocks = CommonBlocks(src, srcBox, dst, dstBox);
      const uint32 rowBytes = blocks.width * src->bytesPerBlock;
      VERIFY(blocks.height <= 32768 && blocks.depth <= 32768);
      const uint8 *in = static_cast<const uint8 *>(from.mapped.data);
      uint8 *out = static_cast<uint8 *>(to.mapped.data);
      for (uint32 z = 0; z < blocks.depth; z++) {
         const uint8 *inSlice = in + (size_t)z * from.mapped.slicePitch;
         uint8 *outSlice = out + (size_t)z * to.mapped.slicePitch;
         if (from.mapped.rowPitch == rowBytes && to.mapped.rowPitch == rowBytes) {
            memcpy(outSlice, inSlice, (size_t)rowBytes * blocks.height);
            continue;
         }
         for (uint32 y = 0; y < blocks.height; y++) {
            memcpy(outSlice + (size_t)y * to.mapped.rowPitch,
                   inSlice + (size_t)y * from.mapped.rowPitch, rowBytes);
         }
      }
   } else {
      /* Both maps start at their box's origin. */
      SVGA3dVolumeCopyBox local = {};
      local.w = std::min(srcBox->w, dstBox->w);
      local.h = std::min(srcBox->h, dstBox->h);
      local.d = std::min(srcBox->d, dstBox->d);
      SVGA3dBlt_BltImage(&from.mapped, &to.mapped, &local);
   }
   VKRSurface_UnmapBox(dev, src, &from);
   VKRSurface_UnmapBox(dev, dst, &to);
}

}  // namespace

uint32
VKRSurface_CopyWithStagingTexture(VKRSurface *src, const SVGA3dSurfaceImageId *si,
                                  const SVGA3dVolumeBox *srcBox, VKRSurface *dst,
                                  const SVGA3dSurfaceImageId *di, const SVGA3dVolumeBox *dstBox,
                                  uint32 layerCount)
{
   VERIFY(VKRSurface_IsStaging(src) || VKRSurface_IsStaging(dst));
   VERIFY(layerCount != 0 && si->face + layerCount <= VKRSurface_GetLayerCount(src) &&
          di->face + layerCount <= VKRSurface_GetLayerCount(dst));
   VKRCommandEncoder *enc = VKRenderer.device->encoder;
   const StagingPath path = ChooseStagingPath(src, dst);
   if (path == STAGING_UNSUPPORTED) {
      WarnUnsupported(src, dst);
      return layerCount;
   }
   if (VKRSurface_IsStaging(src) && VKRSurface_IsStaging(dst)) {
      CopyStagingToStaging(src, si, srcBox, dst, di, dstBox, path);
      return 1;
   }
   const SVGA3dExtent blocks = CommonBlocks(src, srcBox, dst, dstBox);
   const bool download = VKRSurface_IsStaging(dst);
   VKRSurface *image = download ? src : dst;
   VKRSurface *staging = download ? dst : src;
   const SVGA3dSurfaceImageId *ii = download ? si : di;
   const SVGA3dSurfaceImageId *sti = download ? di : si;
   const SVGA3dVolumeBox *imageBox = download ? srcBox : dstBox;
   const SVGA3dVolumeBox *stagingBox = download ? dstBox : srcBox;

   VkBufferImageCopy region;
   if (path == STAGING_RAW &&
       StagingRegion(image, ii, imageBox, staging, sti, stagingBox, blocks, layerCount, &region)) {
      VkCommandBuffer cmd = VKRCommandEncoder_GetTransferCommandBuffer(enc, src, dst);
      if (download) {
         VK.CmdCopyImageToBuffer(cmd, image->image, VKRSurface_GetCurrentLayout(image),
                                 staging->buffer, 1, &region);
         /* The staging texture's maps wait for this buffer only: the bytes go to the host. */
         VKRUtil_BufferBarrier(cmd, staging->buffer, VK_ACCESS_TRANSFER_WRITE_BIT,
                               VK_ACCESS_HOST_READ_BIT | VK_ACCESS_HOST_WRITE_BIT);
      } else {
         VK.CmdCopyBufferToImage(cmd, staging->buffer, image->image,
                                 VKRSurface_GetCurrentLayout(image), 1, &region);
      }
      return layerCount;
   }

   /* Through the CPU, one layer, once the GPU is done with both. */
   if (path == STAGING_RAW && !SVGA3dBlt_CanBlt(src->format, dst->format)) {
      WarnUnsupported(src, dst);
      return 1;
   }
   VKRCommandEncoder_SyncForObject(enc, src->lastUseSeq,
                                   download ? VKR_Sync_MapSurfaceWrite : VKR_Sync_MapSurfaceRead);
   if (download) {
      /* The CPU writes the staging texture: no copy into it may still be pending. */
      VKRCommandEncoder_SyncForObject(enc, dst->lastUseSeq, VKR_Sync_CopyDstSurface);
   }
   SVGA3dBltImage memory;
   const SVGA3dExtent zero = { 0, 0, 0 };
   const uint32 offset = VKRSurface_GetStagingTextureLayout(staging, &zero,
                                                            VKRSurface_LayerOf(staging, sti->face), sti->mip,
                                                            &memory);
   memory.data = staging->mappedData + offset;
   SVGA3dVolumeCopyBox box = { dstBox->x, dstBox->y, dstBox->z,
                               std::min(srcBox->w, dstBox->w), std::min(srcBox->h, dstBox->h),
                               std::min(srcBox->d, dstBox->d), srcBox->x, srcBox->y, srcBox->z };
   const SVGA3dSurfaceImageId one = { ii->sid, ii->face, ii->mip };
   if (download) {
      /* The download of the render-ops layer: a read map of the box, blitted. */
      QELRenderOpsMap map = {};
      VKRSurface_MapBox(VKRenderer.device, image, &one, srcBox, QELRENDEROPS_MAP_READ, &map);
      SVGA3dVolumeCopyBox local = box;
      local.srcx = local.srcy = local.srcz = 0;
      SVGA3dBlt_BltImage(&map.mapped, &memory, &local);
      VKRSurface_UnmapBox(VKRenderer.device, image, &map);
   } else {
      VKRSurface_UploadSysMemToSurface(&memory, &one,
                                       QELRENDEROPS_MAP_WRITE | QELRENDEROPS_MAP_DISCARD, &box);
   }
   return 1;
}

void
VKRSurface_CopyAllWithStagingTexture(VKRSurface *src, VKRSurface *dst)
{
   const uint32 layers = VKRSurface_GetLayerCount(src);
   VERIFY(src->numMips == dst->numMips && layers == VKRSurface_GetLayerCount(dst));
   if (ChooseStagingPath(src, dst) == STAGING_UNSUPPORTED) {
      WarnUnsupported(src, dst);
      return;
   }
   for (uint32 mip = 0; mip < src->numMips; mip++) {
      const SVGA3dExtent se = VKRSurface_GetMipExtent(&src->size, mip);
      const SVGA3dExtent de = VKRSurface_GetMipExtent(&dst->size, mip);
      const SVGA3dVolumeBox srcBox = { 0, 0, 0, se.width, se.height, se.depth };
      const SVGA3dVolumeBox dstBox = { 0, 0, 0, de.width, de.height, de.depth };
      for (uint32 layer = 0; layer < layers;) {
         const SVGA3dSurfaceImageId si = { src->sid, layer, mip }, di = { dst->sid, layer, mip };
         const uint32 left = layers - layer;
         const uint32 copied =
            VKRSurface_CopyWithStagingTexture(src, &si, &srcBox, dst, &di, &dstBox, left);
         VERIFY(copied != 0 && copied <= left);
         layer += copied;
      }
   }
}
