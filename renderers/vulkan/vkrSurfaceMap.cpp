/*
 * CPU access to Vulkan surfaces: maps of a box of one image, uploads and
 * downloads, zeroing, and buffer-image transfers (see vkrSurface.h).
 *
 * A map reaches the CPU through staging memory, or, for host-visible
 * buffers the GPU is done with, through the buffer's own memory. Where the
 * image holds a different layout than the guest format (dataFormat), the
 * map converts into a guest-format copy and the unmap converts back;
 * combined depth-stencil data are repacked between the copy layout
 * (depth words, then stencil bytes) and the guest's interleaved texels.
 */
#include "renderers/vulkan/vkrSurface.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "public/qelStatsInfo.h"
#include "public/svga3d_blt.h"
#include "public/svga3d_compat.h"
#include "public/svga3d_draw.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_util.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrHostCopy.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrUtil.h"

#include <algorithm>
#include <cstring>

QELSTAT_DEFINE_TIMED(StVKRSurfaceMapBox, "VKR_Surface_MapBox");
QELSTAT_DEFINE_TIMED(StVKRSurfaceUnmapBox, "VKR_Surface_UnmapBox");
QELSTAT_DEFINE_TIMED(StVKRSurfaceZero, "VKR_Surface_Zero");
QELSTAT_DEFINE_TIMED(StVKRSurfaceUploadSysMemToSurface, "VKR_Surface_UploadSysMemToSurface");
QELSTAT_DEFINE_TIMED(StVKRSurfaceDownloadSurfaceToSysMem, "VKR_Surface_DownloadSurfaceToSysMem");

namespace {

/* The private record of one map (pool VulkanBuffers). */
struct VKRSurfaceMap {
   uint8 direct;
   // Points at the staging bytes, laid out in dataFormat. It stays null in a direct map, where the
   // caller's pointer leads into the buffer itself.
   uint8 *cpuData;
   VKRStagingAllocation staging;
   // Byte offset of the stencil bytes in staging, right behind one 4-byte depth word per texel: a
   // 4x4 box puts it at 64. Zero when the data format has no stencil to repack.
   uint32 stencilOffset;
   // The surface fields measure the box in the guest format and the data fields measure it in
   // dataFormat. MapBox insists that row pitch and image size agree whenever no conversion is
   // needed.
   uint32 surfaceRowPitch;
   uint32 surfaceImageSize;
   uint32 dataRowPitch;
   uint32 dataSlicePitch;
   uint32 dataImageSize;
   // Allocated only for converting maps, owned by this record and freed with it in UnmapBox.
   uint8 *guestCopy;
   SVGA3dExtent extent;
   SVGA3dVolumeBox box; /* expanded to whole blocks of dataFormat */
};

/* How a data format keeps depth and stencil in staging memory. */
enum DepthPacking {
   PACK_NONE,
   PACK_D24X8,    /* depth in the top 24 bits, nothing below */
   PACK_D24S8,    /* depth in the top 24 bits, stencil in the low byte */
   PACK_R24G8,    /* depth in the low 24 bits, stencil in byte 3 */
   PACK_R32G8X24, /* 8-byte texels: float depth, stencil zero-extended */
};

// Takes the data format, not the guest format, because the packing describes what lies in staging.
// The typeless, depth-view and stencil-view members of a family share one packing, since a map
// moves both parts whichever member names them.
DepthPacking
PackingOf(uint32 dataFormat)
{
   switch (dataFormat) {
   case SVGA3D_Z_D24X8: case SVGA3D_Z_DF24: return PACK_D24X8;
   case SVGA3D_Z_D24S8: case SVGA3D_Z_D24S8_INT: return PACK_D24S8;
   case SVGA3D_R24G8_TYPELESS: case SVGA3D_D24_UNORM_S8_UINT: case SVGA3D_R24_UNORM_X8:
   case SVGA3D_X24_G8_UINT:
      return PACK_R24G8;
   case SVGA3D_R32G8X24_TYPELESS: case SVGA3D_D32_FLOAT_S8X24_UINT: case SVGA3D_R32_FLOAT_X8X24:
   case SVGA3D_X32_G8X24_UINT:
      return PACK_R32G8X24;
   default:
      return PACK_NONE;
   }
}

/*
 * The aspects a transfer of the surface moves: a combined depth-stencil
 * image whose data format keeps no stencil (D24X8) moves its depth only,
 * so the copy never writes stencil bytes past the staging memory.
 */
VkImageAspectFlags
CopyAspect(const VKRSurface *s)
{
   DepthPacking p = PackingOf(s->dataFormat);
   // PACK_NONE counts too: MapBox sets a stencil offset only for the other three packings, so a
   // stencil copy would have no place of its own in staging.
   if ((s->aspect & VK_IMAGE_ASPECT_STENCIL_BIT) != 0 && (p == PACK_NONE || p == PACK_D24X8)) {
      return VK_IMAGE_ASPECT_DEPTH_BIT;
   }
   return s->aspect;
}

/* The mip extent of an image, or the byte size of a buffer. */
SVGA3dExtent
MipExtentOf(const VKRSurface *s, uint32 mip)
{
   return VKRSurface_GetMipExtent(&s->size, mip);
}

/* Buffer-image copy row length and image height (texels) of staging rows of dataFormat. */
void
CopyPitches(const VKRSurface *s, const VKRSurfaceMap *m, uint32 *rowLength, uint32 *imageHeight)
{
   // Vulkan counts the buffer row length and image height in texels, so byte pitches are first
   // turned into blocks and then into texels. With 16-byte 4x4 blocks, a row pitch of 32 is 2
   // blocks, or 8 texels; a slice pitch of 64 is then 2 block rows, or 8 texels high.
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupFormat(s->dataFormat);
   *rowLength = m->dataRowPitch / d->bytesPerBlock * d->blockWidth;
   // A zero row pitch would divide by zero here; the resulting height of 0 is Vulkan's notation
   // for tightly packed rows.
   uint32 rows = m->dataRowPitch == 0 ? 0 : m->dataSlicePitch / m->dataRowPitch;
   *imageHeight = rows * d->blockHeight;
}

/* Staging (depth words then stencil bytes) to the guest's texels, in place. */
void
RepairAfterRead(uint8 *data, DepthPacking packing, uint32 n, uint32 stencilOffset)
{
   // Vulkan hands out 24-bit depth in the low bits of each word and leaves the top byte undefined,
   // so each 24-bit case must either shift that byte out or overwrite it. The stencil bytes begin
   // after all n words, so rewriting word i never destroys a stencil byte still to be read.
   switch (packing) {
   case PACK_NONE:
      return;
   case PACK_D24X8:
      for (uint32 i = 0; i < n; i++) {
         Util_Store32(data + 4 * i, Util_Load32(data + 4 * i) << 8);
      }
      return;
   case PACK_D24S8:
      for (uint32 i = 0; i < n; i++) {
         // Depth word 0x00123456 with stencil 0x7F becomes 0x1234567F.
         Util_Store32(data + 4 * i, (Util_Load32(data + 4 * i) << 8) | data[stencilOffset + i]);
      }
      return;
   case PACK_R24G8:
      for (uint32 i = 0; i < n; i++) {
         // Depth already sits in the low 24 bits for this packing, so only byte 3 is replaced,
         // which on a little-endian CPU is the top byte.
         data[4 * i + 3] = data[stencilOffset + i];
      }
      return;
   case PACK_R32G8X24: {
      // The texels grow from 4 to 8 bytes over the same memory, and the widened texels cover the
      // stencil bytes. For n = 2 the stencil lies at bytes 8 and 9, exactly where texel 1 is
      // written, so it is set aside first.
      uint8 *stencil = static_cast<uint8 *>(QELMM_SafeMalloc(QELMMPool_VulkanBuffers, n));
      memcpy(stencil, data + stencilOffset, n);
      // Runs from the last texel down: writing texel i covers depth words 2i and 2i+1, which for i
      // > 0 have already been read. Counting up would overwrite depth word 1 while storing texel
      // 0.
      for (uint32 i = n; i-- > 0;) {
         uint32 depth = Util_Load32(data + 4 * i);
         Util_Store32(data + 8 * i, depth);
         Util_Store32(data + 8 * i + 4, stencil[i]);
      }
      QELMM_Free(QELMMPool_VulkanBuffers, stencil);
      return;
   }
   }
}

/* The guest's texels back to depth words then stencil bytes, in place. */
void
RepairBeforeWrite(uint8 *data, DepthPacking packing, uint32 n, uint32 stencilOffset)
{
   // The exact inverse of RepairAfterRead, so a map and unmap without changes gives back the same
   // depth and stencil. UnmapBox runs it after any conversion and before the copy to the device.
   switch (packing) {
   case PACK_NONE:
      return;
   case PACK_D24X8:
      for (uint32 i = 0; i < n; i++) {
         Util_Store32(data + 4 * i, Util_Load32(data + 4 * i) >> 8);
      }
      return;
   case PACK_D24S8:
      for (uint32 i = 0; i < n; i++) {
         // The word is loaded once, before either store, because its low byte goes to the stencil
         // region and the rest moves down: 0x1234567F gives stencil 0x7F and depth word
         // 0x00123456.
         uint32 v = Util_Load32(data + 4 * i);
         data[stencilOffset + i] = (uint8)v;
         Util_Store32(data + 4 * i, v >> 8);
      }
      return;
   case PACK_R24G8:
      for (uint32 i = 0; i < n; i++) {
         uint32 v = Util_Load32(data + 4 * i);
         data[stencilOffset + i] = (uint8)(v >> 24);
         Util_Store32(data + 4 * i, v & 0xffffff);
      }
      return;
   case PACK_R32G8X24: {
      uint8 *stencil = static_cast<uint8 *>(QELMM_SafeMalloc(QELMMPool_VulkanBuffers, n));
      // Here the texels shrink, so counting up is right: the write at 4i never passes the read at
      // 8i. The stencil is collected aside because its final place, from byte 4n on, still holds
      // unread texels of the upper half.
      for (uint32 i = 0; i < n; i++) {
         Util_Store32(data + 4 * i, Util_Load32(data + 8 * i));
         stencil[i] = (uint8)Util_Load32(data + 8 * i + 4);
      }
      memcpy(data + stencilOffset, stencil, n);
      QELMM_Free(QELMMPool_VulkanBuffers, stencil);
      return;
   }
   }
}

// These guest formats keep two neighbouring texels in one 4-byte block. Maps of them use
// PackTwoTexel and UnpackTwoTexel in place of the general blit.
bool
IsTwoTexelPacked(uint32 format)
{
   return format == SVGA3D_R8G8_B8G8_UNORM || format == SVGA3D_G8R8_G8B8_UNORM;
}

/* R8G8B8A8 staging rows into 4-byte blocks of two texels: the first texel's word. */
void
PackTwoTexel(uint32 format, const VKRSurfaceMap *m, const uint8 *staging, uint8 *guest)
{
   // Rounds up, so an odd width keeps its last texel: width 5 gives 3 blocks. Only the first texel
   // of each pair is read, so block 2 reads texel 4 and stays inside the row.
   uint32 blocks = (m->extent.width + 1) / 2;
   for (uint32 z = 0; z < m->extent.depth; z++) {
      for (uint32 y = 0; y < m->extent.height; y++) {
         const uint8 *src = staging + (size_t)z * m->dataSlicePitch + (size_t)y * m->dataRowPitch;
         // Guest slices follow each other without a gap, at row pitch times height, because a
         // block of these formats is one texel high. The staging side uses its own pitches.
         uint8 *dst = guest + (size_t)z * m->surfaceRowPitch * m->extent.height +
                      (size_t)y * m->surfaceRowPitch;
         for (uint32 b = 0; b < blocks; b++) {
            const uint8 *t = src + 8 * (size_t)b;
            uint8 *o = dst + 4 * (size_t)b;
            if (format == SVGA3D_R8G8_B8G8_UNORM) {
               // The first staging texel already holds R, G0, B, G1 in block order, with the
               // second green in its alpha. The other format stores the same four values with each
               // pair of bytes swapped.
               memcpy(o, t, 4);
            } else {
               o[0] = t[1], o[1] = t[0], o[2] = t[3], o[3] = t[2];
            }
         }
      }
   }
}

/* 4-byte blocks back to two R8G8B8A8 texels (R, G0, B, G1) and (R, G1, B, G1). */
void
UnpackTwoTexel(uint32 format, const VKRSurfaceMap *m, const uint8 *guest, uint8 *staging)
{
   // Both texels get the second green in alpha, which lets PackTwoTexel rebuild the block from the
   // first texel alone. An R8G8_B8G8 block of 10, 20, 30, 40 becomes (10, 20, 30, 40) and (10, 40,
   // 30, 40).
   uint32 blocks = (m->extent.width + 1) / 2;
   for (uint32 z = 0; z < m->extent.depth; z++) {
      for (uint32 y = 0; y < m->extent.height; y++) {
         const uint8 *src = guest + (size_t)z * m->surfaceRowPitch * m->extent.height +
                            (size_t)y * m->surfaceRowPitch;
         uint8 *dst = staging + (size_t)z * m->dataSlicePitch + (size_t)y * m->dataRowPitch;
         for (uint32 b = 0; b < blocks; b++) {
            const uint8 *k = src + 4 * (size_t)b;
            uint8 r, g0, bl, g1;
            if (format == SVGA3D_R8G8_B8G8_UNORM) {
               r = k[0], g0 = k[1], bl = k[2], g1 = k[3];
            } else {
               g0 = k[0], r = k[1], g1 = k[2], bl = k[3];
            }
            uint8 *t = dst + 8 * (size_t)b;
            t[0] = r, t[1] = g0, t[2] = bl, t[3] = g1;
            // An odd width leaves the last block without a second texel. For width 5, block 2
            // would write texel 5, which is past the end of the row.
            if (2 * b + 1 < m->extent.width) {
               t[4] = r, t[5] = g1, t[6] = bl, t[7] = g1;
            }
         }
      }
   }
}

// Gives the blit a concrete format: a typeless format is replaced by its typed counterpart, P8 is
// moved as R8_UNORM, and a format for which the lookup returns 0 is used as it is.
uint32
TypedForBlt(uint32 format)
{
   if (format == SVGA3D_P8) {
      return SVGA3D_R8_UNORM;
   }
   uint32 typed = SVGA3dSurface_TypelessToTyped(format, FALSE);
   return typed != 0 ? typed : format;
}

// Describes the staging bytes as an image that covers just the mapped box, so its texel (0, 0, 0)
// is the corner of m->box and not of the mip.
SVGA3dBltImage
StagingImage(const VKRSurface *s, const VKRSurfaceMap *m)
{
   SVGA3dBltImage img = {};
   img.format = TypedForBlt(s->dataFormat);
   img.width = m->extent.width;
   img.height = m->extent.height;
   img.depth = m->extent.depth;
   img.rowPitch = m->dataRowPitch;
   img.slicePitch = m->dataSlicePitch;
   img.data = m->cpuData;
   return img;
}

SVGA3dBltImage
GuestImage(const VKRSurface *s, const VKRSurfaceMap *m)
{
   SVGA3dBltImage img = {};
   img.format = TypedForBlt(s->format);
   img.width = m->extent.width;
   img.height = m->extent.height;
   img.depth = m->extent.depth;
   img.rowPitch = m->surfaceRowPitch;
   // Has to follow the format, size and row pitch above, since the image itself is all the call
   // has to derive the slice pitch from.
   SVGA3dSurface_SetImageSlicePitch(&img);
   img.data = m->guestCopy;
   return img;
}

// Source and destination origins stay zero because both sides of a conversion cover exactly the
// mapped box.
SVGA3dVolumeCopyBox
WholeCopyBox(const SVGA3dExtent &e)
{
   SVGA3dVolumeCopyBox b = {};
   b.w = e.width;
   b.h = e.height;
   b.d = e.depth;
   return b;
}

// Yields null for maps of staging surfaces, which keep no private record and leave the word at 0.
VKRSurfaceMap *
PrivateOf(const QELRenderOpsMap *map)
{
   return reinterpret_cast<VKRSurfaceMap *>(map->rendererWord);
}

}  // namespace

/* ------------------------------------------------------------------------
 * Maps
 */

Bool
VKRSurface_CanMapDirectly(VKRCommandEncoder *enc, const VKRSurface *s)
{
   // A direct map gives the CPU the very bytes the GPU uses, so it is allowed only once the
   // buffer's last recorded use has passed. The caller falls back to staging otherwise, which
   // needs no wait before a write.
   VERIFY(VKRSurface_IsBuffer(s));
   return QELConfig_Get()->vkEnableDirectBufferMapping &&
          (s->memoryProperties & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0 &&
          VKRCommandEncoder_HasSeqPassed(enc, s->lastUseSeq, TRUE);
}

// Takes one of three routes: a staging surface exposes its own memory, an idle host-visible buffer
// is mapped directly, and everything else goes through a staging allocation, read back unless
// discarded. Each successful map raises mapCount and must be ended by one UnmapBox with the same
// QELRenderOpsMap, which carries the private record.
void
VKRSurface_MapBox(VKRDevice *dev, VKRSurface *s, const SVGA3dSurfaceImageId *image,
                  const SVGA3dVolumeBox *box, uint32 flags, QELRenderOpsMap *map)
{
   QELSTAT_TIME_SCOPE(StVKRSurfaceMapBox);
   VKRCommandEncoder *enc = dev->encoder;
   // Discard skips the readback, so a reader would be given bytes that never came from the
   // surface.
   VERIFY(!((flags & QELRENDEROPS_MAP_READ) && (flags & QELRENDEROPS_MAP_DISCARD)));
   // The host copy is told of the use, and whether it writes, before any content is touched on any
   // of the routes below.
   if (s->hostCopy != nullptr) {
      VKRHostCopy_BeforeUse(enc, s, (flags & QELRENDEROPS_MAP_WRITE) != 0);
   }
   VERIFY(image->mip < s->numMips && image->face < s->arraySize);
   map->image = *image;
   map->box = *box;
   map->flags = flags;
   map->rendererWord = 0;

   /* The box's origin must lie in the mip; its extent is cut to the mip in all three dimensions. */
   SVGA3dExtent mip = MipExtentOf(s, image->mip);
   VERIFY(box->w != 0 && box->h != 0 && box->d != 0);
   // An origin inside the mip keeps differences such as mip.width - box->x at 1 or more, so the
   // unsigned clipping further down cannot wrap.
   VERIFY(box->x < mip.width && box->y < mip.height && box->z < mip.depth);

   if (VKRSurface_IsStaging(s)) {
      // The caller is about to touch memory that recorded GPU work may still use, so both readers
      // and writers wait for the last use. With the unsynchronized flag that ordering is left to
      // the caller.
      if ((flags & QELRENDEROPS_MAP_UNSYNCHRONIZED) == 0) {
         VKRCommandEncoder_SyncForObject(enc, s->lastUseSeq,
                                         (flags & QELRENDEROPS_MAP_WRITE)
                                            ? VKR_Sync_MapSurfaceWrite
                                            : VKR_Sync_MapSurfaceRead);
      }
      SVGA3dExtent origin = { box->x, box->y, box->z };
      uint32 offset =
         VKRSurface_GetStagingTextureLayout(s, &origin, image->face, image->mip, &map->mapped);
      // The layout call describes the surface's memory, and the size is then narrowed to the
      // request: x = 60 and w = 16 in a 64-wide mip gives a width of 4.
      map->mapped.width = std::min(box->w, mip.width - box->x);
      map->mapped.height = std::min(box->h, mip.height - box->y);
      map->mapped.depth = std::min(box->d, mip.depth - box->z);
      map->mapped.data = s->mappedData + offset;
      s->mapCount++;
      return;
   }

   // Zero-filled on purpose: UnmapBox tells the routes apart by direct and guestCopy, and the
   // repairs take a stencil offset of 0 for formats without one.
   VKRSurfaceMap *m = static_cast<VKRSurfaceMap *>(
      QELMM_SafeCalloc(QELMMPool_VulkanBuffers, 1, sizeof(VKRSurfaceMap)));
   const SVGA3dFormatDesc *data = SVGA3dSurface_LookupFormat(s->dataFormat);
   const SVGA3dFormatDesc *guest = SVGA3dSurface_LookupFormat(s->format);
   SVGA3dVolumeBox blocks;
   // Copies move whole blocks, so the box grows outward to block edges: with 4x4 blocks, x = 5 and
   // w = 2 become x = 4 and w = 4. The caller's data then starts at the corner of the grown box.
   SVGA3dUtil_BoxToBlockBox(data, box, &blocks);
   SVGA3dUtil_BlockBoxToBox(data, &blocks, &m->box);
   // Growing to whole blocks can pass the edge of a mip whose size is no multiple of the block. In
   // a 6-wide mip the box at x = 4 is cut from 4 to 2, as Vulkan requires a partial block to end
   // at the mip's edge.
   m->box.w = std::min(m->box.w, mip.width - m->box.x);
   m->box.h = std::min(m->box.h, mip.height - m->box.y);
   m->box.d = std::min(m->box.d, mip.depth - m->box.z);
   m->extent = SVGA3dExtent{ m->box.w, m->box.h, m->box.d };
   m->surfaceRowPitch = SVGA3dSurface_GetRowPitch(guest, &m->extent);
   m->surfaceImageSize = SVGA3dSurface_GetImageSize(guest, &m->extent, 0);
   m->dataRowPitch = SVGA3dSurface_GetRowPitch(data, &m->extent);
   m->dataSlicePitch = SVGA3dSurface_GetSlicePitch(data, &m->extent, m->dataRowPitch);
   m->dataImageSize = SVGA3dSurface_GetImageSize(data, &m->extent, 0);
   bool convert = VKRSurface_NeedsConversion(s);
   if (!convert) {
      // Without a conversion the caller writes straight into staging using the guest pitches, so a
      // mismatch would shift every row after the first.
      VERIFY(m->surfaceRowPitch == m->dataRowPitch);
      VERIFY(m->surfaceImageSize == m->dataImageSize);
   }

   uint32 stagingSize = m->dataImageSize;
   DepthPacking packing = PackingOf(s->dataFormat);
   uint32 texels = m->extent.width * m->extent.height;
   // These formats take 4 bytes a texel in the guest, which leaves no room for separate stencil
   // bytes, so staging grows by one byte a texel. A 4x4 box needs 64 + 16 = 80 bytes, with stencil
   // from byte 64.
   if (packing == PACK_D24S8 || packing == PACK_R24G8) {
      VERIFY(s->size.depth == 1);
      stagingSize += texels;
      m->stencilOffset = texels * 4;
   } else if (packing == PACK_R32G8X24) {
      // No growth is needed here: 8 bytes a texel already exceed the 4 + 1 of the copy layout. A
      // 4x4 box has 128 bytes, of which the copy uses the first 80. One slice is required because
      // texels counts width times height only.
      VERIFY(s->size.depth == 1);
      m->stencilOffset = texels * 4;
   }
   if (VKRFormat_GetPlaneCount((VkFormat)s->vkFormat) > 1) {
      stagingSize += 16;
   }

   // The caller sees the guest format whatever staging holds. The extent is that of the
   // block-aligned box, so it can be larger than what was asked for.
   map->mapped = SVGA3dBltImage{};
   map->mapped.format = s->format;
   map->mapped.width = m->extent.width;
   map->mapped.height = m->extent.height;
   map->mapped.depth = m->extent.depth;
   map->mapped.rowPitch = m->surfaceRowPitch;
   map->mapped.slicePitch = SVGA3dSurface_GetSlicePitch(guest, &m->extent, m->surfaceRowPitch);

   // Decided before any staging is allocated. This route does no readback, repair or conversion,
   // and a later write reaches the buffer without a copy.
   if (VKRSurface_IsBuffer(s) && VKRSurface_CanMapDirectly(enc, s)) {
      VERIFY((uint64)m->box.x + m->box.w <= s->size.width);
      m->direct = 1;
      // The matching VKRMemory_UnmapAllocation is in UnmapBox. The box's x serves as a byte
      // offset, as a buffer's width is its size in bytes.
      map->mapped.data = static_cast<uint8 *>(VKRMemory_MapAllocation(dev, &s->memory)) +
                         m->box.x;
      map->rendererWord = reinterpret_cast<uint64>(m);
      s->mapCount++;
      return;
   }

   // Vulkan wants a copy's buffer offset to be a multiple of the texel block size. 16 serves
   // blocks of 1, 2, 4, 8 and 16 bytes, but 12-byte texels need a multiple of 12.
   VKRCommandEncoder_AllocStaging(enc, data->bytesPerBlock == 12 ? 12 : 16, stagingSize,
                                  &m->staging);
   VERIFY(m->staging.data != nullptr);
   m->cpuData = m->staging.data;
   // Write-only maps are read back too unless they discard: the unmap copies the whole box to the
   // device, so texels the caller left alone must hold their old values.
   if ((flags & QELRENDEROPS_MAP_DISCARD) == 0) {
      if (VKRSurface_IsBuffer(s)) {
         VKRCommandEncoder_ReadbackBuffer(enc, &m->staging, s, m->box.x, m->box.w);
      } else {
         uint32 rowLength, imageHeight;
         CopyPitches(s, m, &rowLength, &imageHeight);
         VKRCommandEncoder_ReadbackImage(enc, &m->staging, s, image->mip, image->face,
                                               &m->box, rowLength, imageHeight, CopyAspect(s));
      }
   }
   if (convert) {
      // Zero-filled, so a discarding caller that writes only part of the box sends zeros for the
      // rest and not leftovers of the heap.
      m->guestCopy = static_cast<uint8 *>(
         QELMM_SafeCalloc(QELMMPool_VulkanBuffers, 1, m->surfaceImageSize));
      map->mapped.data = m->guestCopy;
   } else {
      map->mapped.data = m->cpuData;
   }
   map->rendererWord = reinterpret_cast<uint64>(m);
   s->mapCount++;
   // Nothing was read, so there is nothing to repair or convert. The record and the map count are
   // already in place, as UnmapBox needs both.
   if ((flags & QELRENDEROPS_MAP_DISCARD) != 0) {
      return;
   }
   // Comes before the conversion, because the blit expects interleaved depth-stencil texels and
   // not the split layout the device copy left.
   RepairAfterRead(m->cpuData, packing, texels, m->stencilOffset);
   if (convert) {
      if (IsTwoTexelPacked(s->format)) {
         PackTwoTexel(s->format, m, m->cpuData, m->guestCopy);
      } else {
         SVGA3dBltImage from = StagingImage(s, m);
         SVGA3dBltImage to = GuestImage(s, m);
         VERIFY(SVGA3dBlt_CanBlt(from.format, to.format));
         SVGA3dVolumeCopyBox whole = WholeCopyBox(m->extent);
         SVGA3dBlt_BltImage(&from, &to, &whole);
      }
   }
}

void
VKRSurface_MapMip(VKRDevice *dev, VKRSurface *s, const SVGA3dSurfaceImageId *image,
                  uint32 flags, QELRenderOpsMap *map)
{
   // A buffer has the single mip 0, whose extent covers its bytes in a row.
   VERIFY(!VKRSurface_IsBuffer(s) || image->mip == 0);
   SVGA3dExtent e = MipExtentOf(s, image->mip);
   SVGA3dVolumeBox box = { 0, 0, 0, e.width, e.height, e.depth };
   VKRSurface_MapBox(dev, s, image, &box, flags, map);
}

// Undoes MapBox route by route. For a write through staging the steps run in reverse: convert the
// guest copy back, split depth and stencil, then record the copy to the surface. The map's data
// pointer is dead afterwards.
void
VKRSurface_UnmapBox(VKRDevice *dev, VKRSurface *s, QELRenderOpsMap *map)
{
   QELSTAT_TIME_SCOPE(StVKRSurfaceUnmapBox);
   VKRCommandEncoder *enc = dev->encoder;
   bool write = (map->flags & QELRENDEROPS_MAP_WRITE) != 0;
   VERIFY(s->mapCount != 0);
   s->mapCount--;
   // Counted ahead of the early return below, so writes to staging surfaces move the generation on
   // as well.
   if (write) {
      s->contentGeneration++;
   }
   // The caller wrote into the surface's own memory, so there is nothing to copy back and no
   // private record to free.
   if (VKRSurface_IsStaging(s)) {
      return;
   }
   VKRSurfaceMap *m = PrivateOf(map);
   VERIFY(m != nullptr);
   if (m->direct) {
      // Writes to non-coherent memory reach the device only after a flush, and Vulkan wants the
      // range in multiples of nonCoherentAtomSize. With an atom of 64, start 100 and 20 bytes, the
      // offset rounds down to 64 and the end from 120 up to 128, so 64 bytes are flushed.
      if (write && (s->memoryProperties & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) == 0) {
         uint64 atom = dev->caps.props.limits.nonCoherentAtomSize;
         // The flush range counts from the start of the VkDeviceMemory, not of this buffer, hence
         // the allocation's offset is added.
         uint64 start = s->memory.offset + m->box.x;
         VkMappedMemoryRange range = {};
         range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
         range.memory = s->memory.memory;
         range.offset = start / atom * atom;
         range.size = (start + m->box.w + atom - 1) / atom * atom - range.offset;
         VKR_CHECK(FlushMappedMemoryRanges(dev->device, 1, &range));
      }
      // Follows the flush, since Vulkan requires the flushed range to be mapped at that time.
      VKRMemory_UnmapAllocation(dev, &s->memory);
   } else if (!write) {
      // A read map leaves the surface as it was, so its staging is given back without a copy.
      VKRCommandEncoder_ReleaseStaging(enc, &m->staging);
   } else {
      bool convert = VKRSurface_NeedsConversion(s);
      if (convert) {
         // The caller must fill the memory it was given. Had it put in another pointer or size,
         // the conversion below would read guestCopy and lose the caller's data.
         VERIFY(map->mapped.data == m->guestCopy);
         VERIFY(map->mapped.width == m->extent.width && map->mapped.height == m->extent.height &&
                map->mapped.depth == m->extent.depth);
         if (IsTwoTexelPacked(s->format)) {
            UnpackTwoTexel(s->format, m, m->guestCopy, m->cpuData);
         } else {
            SVGA3dBltImage from = GuestImage(s, m);
            SVGA3dBltImage to = StagingImage(s, m);
            VERIFY(SVGA3dBlt_CanBlt(from.format, to.format));
            SVGA3dVolumeCopyBox whole = WholeCopyBox(m->extent);
            SVGA3dBlt_BltImage(&from, &to, &whole);
         }
      }
      // Last change to the bytes before the copy, and it does nothing for formats without a
      // packing. It must not run twice, as each pass shifts or splits the words again.
      RepairBeforeWrite(m->cpuData, PackingOf(s->dataFormat),
                        m->extent.width * m->extent.height, m->stencilOffset);
      // Only the read route releases staging itself; in the write route the slot goes along with
      // the recorded copy, which reads it later.
      if (VKRSurface_IsBuffer(s)) {
         VKRCommandEncoder_CopyStagingToBuffer(enc, &m->staging, s, m->box.x, m->box.w);
      } else {
         uint32 rowLength, imageHeight;
         CopyPitches(s, m, &rowLength, &imageHeight);
         VKRCommandEncoder_CopyStagingToImage(enc, &m->staging, s, map->image.mip,
                                                    map->image.face, &m->box, rowLength,
                                                    imageHeight, CopyAspect(s));
      }
   }
   if (m->guestCopy != nullptr) {
      QELMM_Free(QELMMPool_VulkanBuffers, m->guestCopy);
   }
   QELMM_Free(QELMMPool_VulkanBuffers, m);
   map->rendererWord = 0;
}

/* ------------------------------------------------------------------------
 * Zeroing, uploads and downloads
 */

void
VKRSurface_Zero(VKRSurface *s)
{
   // Picks the cheapest way that suits the surface: a memset for an idle mappable buffer, a GPU
   // fill for other buffers, a clear command for images of one-texel blocks, and the generic
   // fallback for the rest.
   QELSTAT_TIME_SCOPE(StVKRSurfaceZero);
   VKRDevice *dev = VKRenderer_GetDevice();
   VKRCommandEncoder *enc = VKRenderer_GetEncoder();
   if (VKRSurface_IsBuffer(s)) {
      VERIFY(!VKRSurface_IsStaging(s));
      // MapBox asks the same question again. Checking here first keeps a busy buffer from taking
      // the staging route, which would read the old contents back only to overwrite them.
      if (VKRSurface_CanMapDirectly(enc, s)) {
         QELRenderOpsMap map = {};
         SVGA3dSurfaceImageId image = { s->sid, 0, 0 };
         SVGA3dVolumeBox box = { 0, 0, 0, s->size.width, 1, 1 };
         VKRSurface_MapBox(dev, s, &image, &box, QELRENDEROPS_MAP_WRITE, &map);
         memset(map.mapped.data, 0, s->size.width);
         VKRSurface_UnmapBox(dev, s, &map);
      } else {
         VKRCommandEncoder_FillBuffer(enc, s, 0, VK_WHOLE_SIZE, 0);
      }
      return;
   }
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupFormat(s->dataFormat);
   // Vulkan's image clears do not accept block-compressed formats, and a staging surface is CPU
   // memory, so both go to the fallback at the end.
   if (d->blockWidth == 1 && d->blockHeight == 1 && d->blockDepth == 1 &&
       !VKRSurface_IsStaging(s)) {
      VkCommandBuffer cmd = VKRCommandEncoder_GetTransferCommandBuffer(enc, nullptr, s);
      VkImageSubresourceRange range = {};
      range.aspectMask = VKRFormat_GetAspectMask((VkFormat)s->vkFormat, 0);
      // One range with the remaining counts clears every mip level and array layer from 0 on in a
      // single command.
      range.levelCount = VK_REMAINING_MIP_LEVELS;
      range.layerCount = VK_REMAINING_ARRAY_LAYERS;
      // Read only after the transfer command buffer was requested with this surface as
      // destination, so that it matches the usage in force when the clear is recorded.
      VkImageLayout layout = QELConfig_Get()->vkForceGeneralLayout
                                ? VK_IMAGE_LAYOUT_GENERAL
                                : VKRSurfaceUsage_GetImageLayout(s->currentUsage);
      if (range.aspectMask == VK_IMAGE_ASPECT_COLOR_BIT) {
         VkClearColorValue zero = {};
         VK.CmdClearColorImage(cmd, s->image, layout, &zero, 1, &range);
      } else {
         // Depth is cleared to 0.0 and not to the customary far value 1.0, because the aim is zero
         // content.
         VkClearDepthStencilValue zero = { 0.0f, 0 };
         VK.CmdClearDepthStencilImage(cmd, s->image, layout, &zero, 1, &range);
         /* These NVIDIA drivers need the depth-stencil clear submitted on its own. */
         if (dev->caps.nvidiaDriverRangeWorkaround) {
            VKRCommandEncoder_Flush(enc);
         }
      }
      return;
   }
   QELRenderOps_ZeroSurfaceFallback(QELRenderOps_GetTable(), s->sid);
}

namespace {

/*
 * Uploads of at least this many bytes of one image slice go up in bands
 * of about kUploadBandBytes of whole block rows, each submitted once it is
 * recorded, so the device copies one band while the next is written into
 * staging.
 */
constexpr uint64 kUploadBandBytes = 2u << 20;
// Twice a band, 4 MiB, so that there is a second band to write while the first is copied. A
// 2048x2048 image of 4-byte texels has 8 KiB rows, which makes 8 bands of 256 rows.
constexpr uint64 kUploadBandedBytes = 2 * kUploadBandBytes;

/* One box of an upload: a map of the box (or of the whole mip), the blit, the unmap. */
void
UploadBox(VKRDevice *dev, VKRSurface *s, const SVGA3dBltImage *src,
          const SVGA3dSurfaceImageId *dst, uint32 flags, const SVGA3dVolumeCopyBox *box,
          bool mapBox)
{
   // With mapBox set, only the box is mapped, and discarded, since the blit overwrites all of it.
   // Otherwise the whole mip is read back, patched and written again.
   QELRenderOpsMap map = {};
   SVGA3dVolumeCopyBox copy = *box;
   if (mapBox) {
      SVGA3dVolumeBox mapped = { box->x, box->y, box->z, box->w, box->h, box->d };
      VKRSurface_MapBox(dev, s, dst, &mapped,
                        flags | QELRENDEROPS_MAP_WRITE | QELRENDEROPS_MAP_DISCARD, &map);
      // The map begins at the box, so the destination origin drops to zero while the source origin
      // is kept.
      copy.x = copy.y = copy.z = 0;
   } else {
      SVGA3dExtent mip = MipExtentOf(s, dst->mip);
      // The sums are widened to 64 bits so that a huge origin plus size cannot wrap and pass the
      // test.
      VERIFY((uint64)box->x + box->w <= mip.width && (uint64)box->y + box->h <= mip.height &&
             (uint64)box->z + box->d <= mip.depth);
      VKRSurface_MapMip(dev, s, dst,
                        (flags & ~(QELRENDEROPS_MAP_UNSYNCHRONIZED | QELRENDEROPS_MAP_DISCARD)) |
                           QELRENDEROPS_MAP_WRITE,
                        &map);
   }
   // MapBox quietly cuts a box that overhangs the mip. The check stops such a box here, before the
   // blit would write past the mapped memory.
   VERIFY((uint64)copy.x + copy.w <= map.mapped.width &&
          (uint64)copy.y + copy.h <= map.mapped.height &&
          (uint64)copy.z + copy.d <= map.mapped.depth);
   VERIFY(SVGA3dBlt_CanBlt(src->format, map.mapped.format));
   SVGA3dBlt_BltImage(src, &map.mapped, &copy);
   VKRSurface_UnmapBox(dev, s, &map);
}

/*
 * The banded upload of a box inside the mip of a plain image (texels of
 * one block, no conversion, no separate stencil, no host copy) through
 * three staging slots in turn: band j is written into the slot the device
 * read band j - 3 from, once that copy is done, so the few MiB the slots
 * span stay in the caches. FALSE, with nothing done, for any other upload.
 */
bool
UploadInSlots(VKRSurface *s, const SVGA3dBltImage *src, const SVGA3dSurfaceImageId *dst,
              const SVGA3dVolumeCopyBox *box, uint32 bandRows)
{
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupFormat(s->format);
   SVGA3dExtent mip = MipExtentOf(s, dst->mip);
   // This route skips MapBox and UnmapBox, so whatever relies on their extra steps is turned away:
   // host copy handling, conversion, depth repacking and block rounding. It must also reject boxes
   // outside the mip, as nothing clips them here.
   if (s->hostCopy != nullptr || VKRSurface_NeedsConversion(s) ||
       PackingOf(s->dataFormat) != PACK_NONE ||
       VKRFormat_GetPlaneCount((VkFormat)s->vkFormat) != 1 || d->blockWidth != 1 ||
       d->blockHeight != 1 || d->blockDepth != 1 || (uint64)box->x + box->w > mip.width ||
       (uint64)box->y + box->h > mip.height || box->z >= mip.depth || box->d != 1) {
      return false;
   }
   VERIFY(dst->mip < s->numMips && dst->face < s->arraySize);
   VERIFY(SVGA3dBlt_CanBlt(src->format, s->format));
   VKRCommandEncoder *enc = VKRenderer_GetEncoder();
   const uint32 rowBytes = box->w * d->bytesPerBlock;
   constexpr uint32 kSlots = 3;
   VKRStagingAllocation slots[kSlots];
   uint64 readBy[kSlots] = {};
   // Each slot is sized for the first band, which is the tallest; only the last one can be
   // shorter.
   for (VKRStagingAllocation &slot : slots) {
      VKRCommandEncoder_AllocStaging(enc, d->bytesPerBlock == 12 ? 12 : 16,
                                     rowBytes * std::min(bandRows, box->h), &slot);
      VERIFY(slot.data != nullptr);
   }
   uint32 last = 0;
   for (uint32 top = 0, j = 0; top < box->h; top += bandRows, j = (j + 1) % kSlots) {
      uint32 rows = std::min(bandRows, box->h - top);
      // Zero means the slot has not been used yet. From the fourth band on, slot j still belongs
      // to the copy of three bands ago, and writing into it before that copy ends would corrupt
      // the earlier rows.
      if (readBy[j] != 0) {
         VKRCommandEncoder_SyncToSeq(enc, readBy[j], VKR_Sync_StagingMemoryFull);
      }
      // Rows are packed without padding, which is why the copy calls below can give box->w as row
      // length and rows as image height.
      SVGA3dBltImage band = { s->format, box->w, rows, 1, rowBytes, rowBytes * rows,
                              slots[j].data };
      SVGA3dVolumeCopyBox copy = { 0, 0, 0, box->w, rows, 1, box->srcx, box->srcy + top,
                                   box->srcz };
      SVGA3dBlt_BltImage(src, &band, &copy);
      SVGA3dVolumeBox to = { box->x, box->y + top, box->z, box->w, rows, 1 };
      // Bands that have a successor are started at once, and the returned sequence number tells
      // when their slot is free again. The last has nothing to overlap with and is recorded like
      // an ordinary staging copy.
      if (top + rows < box->h) {
         readBy[j] = VKRCommandEncoder_StartCopyToImage(enc, &slots[j], s, dst->mip, dst->face,
                                                        &to, box->w, rows, CopyAspect(s));
      } else {
         VKRCommandEncoder_CopyStagingToImage(enc, &slots[j], s, dst->mip, dst->face, &to,
                                              box->w, rows, CopyAspect(s));
         last = j;
      }
   }
   for (uint32 j = 0; j < kSlots; j++) {
      // The last slot went along with its copy, as in UnmapBox, so only the others are released. A
      // slot that no band reached, as when there are just two bands, is released here as well.
      if (j != last) {
         VKRCommandEncoder_ReleaseStaging(enc, &slots[j]);
      }
   }
   // Raised by hand, once for the whole upload, since no UnmapBox ran to do it.
   s->contentGeneration++;
   return true;
}

/*
 * The upload; `bands` allows the banded form, which a caller that holds a
 * read map of staging memory (the source) must not use: a band's
 * allocation could retire the ring up to that map's bytes.
 */
void
UploadSysMemAsIs(VKRSurface *s, const SVGA3dBltImage *src, const SVGA3dSurfaceImageId *dst,
                 uint32 flags, const SVGA3dVolumeCopyBox *box, bool bands)
{
   // Chooses among a patched whole mip, a single map of the box, bands through fixed slots and
   // bands through separate maps, in that order of tests.
   VKRDevice *dev = VKRenderer_GetDevice();
   SVGA3dExtent srcExtent = { src->width, src->height, src->depth };
   VERIFY(src->rowPitch >=
          SVGA3dSurface_GetRowPitch(SVGA3dSurface_LookupFormat(src->format), &srcExtent));
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupFormat(s->format);
   SVGA3dExtent mip = MipExtentOf(s, dst->mip);
   // In other block formats, such as two texels in one block, a box can begin or end inside a
   // block. Those go through a map of the whole mip, so that the neighbour in the shared block
   // keeps its value.
   bool simpleBlocks = (d->blockWidth == 1 && d->blockHeight == 1 && d->blockDepth == 1) ||
                       (d->blockDesc & BLOCK_COMPRESSED) != 0;
   bool wholeMip = box->w >= mip.width && box->h >= mip.height && box->d >= mip.depth;
   if (!simpleBlocks && !wholeMip) {
      UploadBox(dev, s, src, dst, flags, box, false);
      return;
   }

   // Partial blocks count in full: a width of 10 with 16-byte 4x4 blocks is 3 blocks, or 48 bytes
   // a row.
   uint64 rowBytes = ((uint64)box->w + d->blockWidth - 1) / d->blockWidth * d->bytesPerBlock;
   uint64 blockRows = ((uint64)box->h + d->blockHeight - 1) / d->blockHeight;
   // The start row must lie on a block edge, because bands are whole block rows counted from it;
   // starting elsewhere would split blocks between two bands.
   if (!bands || !simpleBlocks || VKRSurface_IsBuffer(s) || VKRSurface_IsStaging(s) ||
       box->d != 1 ||
       box->h > mip.height ||
       box->y % d->blockHeight != 0 || rowBytes * blockRows < kUploadBandedBytes) {
      UploadBox(dev, s, src, dst, flags, box, true);
      return;
   }
   // A band is counted in block rows and then scaled to texels. A 4096-wide image of 16-byte 4x4
   // blocks has 16384-byte rows, so a band is 128 block rows, or 512 texel rows. Rows longer than
   // a band still go one at a time.
   uint32 bandRows = (uint32)std::max<uint64>(1, kUploadBandBytes / rowBytes) * d->blockHeight;
   if (UploadInSlots(s, src, dst, box, bandRows)) {
      return;
   }
   // Reached by images that UploadInSlots declined, such as compressed ones. Each band is a map of
   // its own, and the source row advances in step with the destination row.
   for (uint32 top = 0; top < box->h; top += bandRows) {
      SVGA3dVolumeCopyBox band = *box;
      band.y += top;
      band.srcy += top;
      band.h = std::min(bandRows, box->h - top);
      UploadBox(dev, s, src, dst, flags, &band, true);
      // The flush lets the device begin on this band while the next is written. After the last
      // band there is nothing to overlap, so its copy is left to be submitted with later work.
      if (top + band.h < box->h) {
         VKRCommandEncoder_Flush(VKRenderer_GetEncoder());
      }
   }
}

void
UploadSysMem(const SVGA3dBltImage *src, const SVGA3dSurfaceImageId *dst, uint32 flags,
             const SVGA3dVolumeCopyBox *box, bool bands)
{
   // A surface that keeps a host copy is first offered the upload as a patch of that copy. If this
   // is declined, the copy is detached, the surface is uploaded as usual, and the copy is attached
   // again with the same source and box, so both must stay valid until then.
   VKRSurface *s = VKRenderer_GetSurface(dst->sid);
   VERIFY(s != nullptr);
   if (!VKRHostCopy_Keeps(s)) {
      UploadSysMemAsIs(s, src, dst, flags, box, bands);
      return;
   }
   if (VKRHostCopy_Patch(VKRenderer_GetEncoder(), s, src, box)) {
      return;
   }
   uint8 *copy = VKRHostCopy_Detach(VKRenderer_GetEncoder(), s);
   UploadSysMemAsIs(s, src, dst, flags, box, bands);
   VKRHostCopy_Attach(s, copy, src, box);
}

}  // namespace

void
VKRSurface_UploadSysMemToSurface(const SVGA3dBltImage *src, const SVGA3dSurfaceImageId *dst,
                                 uint32 flags, const SVGA3dVolumeCopyBox *box)
{
   QELSTAT_TIME_SCOPE(StVKRSurfaceUploadSysMemToSurface);
   UploadSysMem(src, dst, flags, box, true);
}

namespace {

/* One band of a download: its rows of the source box and the staging slot they are copied into. */
struct DownloadBand {
   // In coordinates of the source mip, so its y already includes the band's offset.
   SVGA3dVolumeBox box;
   uint32 rowPitch;
   uint32 slicePitch;
   // Borrowed from the slots of DownloadInBands, which allocates and releases them.
   const VKRStagingAllocation *staging;
   // Identifies the started copy; FinishReadback needs it before the bytes in staging may be read.
   uint64 seq;
};

// Records the copy of one band and returns without waiting for it. Pitches are worked out for each
// band anew because the last may be shorter, and the size check keeps it within its slot.
void
StartDownloadBand(VKRSurface *s, const SVGA3dSurfaceImageId *src, DownloadBand *band)
{
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupFormat(s->dataFormat);
   SVGA3dExtent extent = { band->box.w, band->box.h, 1 };
   band->rowPitch = SVGA3dSurface_GetRowPitch(d, &extent);
   band->slicePitch = SVGA3dSurface_GetSlicePitch(d, &extent, band->rowPitch);
   VERIFY(SVGA3dSurface_GetImageSize(d, &extent, 0) <= band->staging->size);
   band->seq = VKRCommandEncoder_StartReadbackImage(
      VKRenderer_GetEncoder(), band->staging, s, src->mip, src->face, &band->box,
      band->rowPitch / d->bytesPerBlock, band->box.h, CopyAspect(s));
}

/*
 * A download of a large box of one slice of a plain image (texels of one
 * block, no conversion, no separate stencil) in bands of whole rows: the
 * device copies the next band while the CPU copies the last one out.
 * FALSE, with nothing done, for any other download.
 */
bool
DownloadInBands(const SVGA3dSurfaceImageId *src, SVGA3dBltImage *dst,
                const SVGA3dVolumeCopyBox *box)
{
   VKRSurface *s = VKRenderer_GetSurface(src->sid);
   VERIFY(s != nullptr);
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupFormat(s->format);
   uint64 rowBytes = (uint64)box->w * d->bytesPerBlock;
   // All tests that decline come before the first allocation or recorded command, so the caller
   // can hand the same request to the fallback unchanged.
   if (VKRSurface_IsBuffer(s) || VKRSurface_IsStaging(s) || VKRSurface_NeedsConversion(s) ||
       PackingOf(s->dataFormat) != PACK_NONE || VKRFormat_GetPlaneCount((VkFormat)s->vkFormat) != 1 ||
       d->blockWidth != 1 || d->blockHeight != 1 || d->blockDepth != 1 || s->size.depth != 1 ||
       box->d != 1 || rowBytes * box->h < kUploadBandedBytes) {
      return false;
   }
   SVGA3dExtent dstExtent = { dst->width, dst->height, dst->depth };
   SVGA3dVolumeBox dstBox = { box->x, box->y, box->z, box->w, box->h, box->d };
   VERIFY(SVGA3dUtil_IsBoxInExtent(&dstBox, &dstExtent));
   VERIFY(SVGA3dBlt_CanBlt(s->format, dst->format));
   VERIFY(dst->rowPitch >=
          SVGA3dSurface_GetRowPitch(SVGA3dSurface_LookupFormat(dst->format), &dstExtent));
   VERIFY(src->mip < s->numMips && src->face < s->arraySize);
   SVGA3dExtent mip = MipExtentOf(s, src->mip);
   SVGA3dVolumeBox srcBox = { box->srcx, box->srcy, box->srcz, box->w, box->h, box->d };
   VERIFY(SVGA3dUtil_IsBoxInExtent(&srcBox, &mip));

   uint32 bandRows = (uint32)std::max<uint64>(1, kUploadBandBytes / rowBytes);
   /*
    * Two staging slots take the bands in turn: a slot is written again only
    * after the CPU has copied its last band out, and the few MiB they span
    * stay in the caches for the whole download.
    */
   const SVGA3dFormatDesc *data = SVGA3dSurface_LookupFormat(s->dataFormat);
   SVGA3dExtent bandExtent = { box->w, std::min(bandRows, box->h), 1 };
   VKRStagingAllocation slots[2];
   DownloadBand bands[2];
   for (uint32 i = 0; i < 2; i++) {
      VKRCommandEncoder_AllocStaging(VKRenderer_GetEncoder(), data->bytesPerBlock == 12 ? 12 : 16,
                                     SVGA3dSurface_GetImageSize(data, &bandExtent, 0), &slots[i]);
      VERIFY(slots[i].data != nullptr);
      bands[i].staging = &slots[i];
   }
   // Band positions follow from top alone, and the minimum trims the last one: 600 rows in bands
   // of 256 give 256, 256 and 88.
   auto bandAt = [&](uint32 top, DownloadBand *band) {
      band->box = { box->srcx, box->srcy + top, box->srcz, box->w,
                    std::min(bandRows, box->h - top), 1 };
      StartDownloadBand(s, src, band);
   };
   // The first band is started ahead of the loop, since each turn waits for a band that was
   // started one turn earlier.
   bandAt(0, &bands[0]);
   for (uint32 top = 0, i = 0; top < box->h; top += bandRows, i ^= 1) {
      DownloadBand &band = bands[i];
      // Starting the next band before waiting for this one is what makes the two overlap. Its slot
      // is free: the other slot was copied out in the previous turn, or has not been used at all
      // in the first.
      if (top + bandRows < box->h) {
         bandAt(top + bandRows, &bands[i ^ 1]);
      }
      VKRCommandEncoder_FinishReadback(VKRenderer_GetEncoder(), band.staging, band.seq);
      SVGA3dBltImage from = { s->format, band.box.w, band.box.h, 1, band.rowPitch,
                              band.slicePitch, band.staging->data };
      // The source origin is zero because the slot holds nothing but this band; the row offset
      // applies to the destination only.
      SVGA3dVolumeCopyBox copy = { box->x, box->y + top, box->z, band.box.w, band.box.h, 1,
                                   0, 0, 0 };
      SVGA3dBlt_BltImage(&from, dst, &copy);
   }
   // By now each started band has been waited for and copied out, so neither slot is still in use.
   for (const VKRStagingAllocation &slot : slots) {
      VKRCommandEncoder_ReleaseStaging(VKRenderer_GetEncoder(), &slot);
   }
   return true;
}

}  // namespace

void
VKRSurface_DownloadSurfaceToSysMem(const SVGA3dSurfaceImageId *src, SVGA3dBltImage *dst,
                                   const SVGA3dVolumeCopyBox *box)
{
   QELSTAT_TIME_SCOPE(StVKRSurfaceDownloadSurfaceToSysMem);
   if (!DownloadInBands(src, dst, box)) {
      QELRenderOps_DownloadSurfaceToSysMemFallback(QELRenderOps_GetTable(), src, dst, box);
   }
}

/* ------------------------------------------------------------------------
 * Buffer-image transfers
 */

void
VKRSurface_DXTransferFromBuffer(uint32 srcSid, uint32 srcOffset, uint32 srcRowPitch,
                                uint32 srcSlicePitch, const SVGA3dSurfaceImageId *dstImage,
                                const SVGA3dVolumeBox *dstBox)
{
   VKRDevice *dev = VKRenderer_GetDevice();
   VKRCommandEncoder *enc = VKRenderer_GetEncoder();
   VKRSurface *src = VKRenderer_GetSurface(srcSid);
   VKRSurface *dst = VKRenderer_GetSurface(dstImage->sid);
   VERIFY(src != nullptr && dst != nullptr);
   VERIFY(VKRSurface_IsBuffer(src) && !VKRSurface_IsBuffer(dst) && !VKRSurface_IsStaging(dst));
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupFormat(dst->format);

   /* The buffer must hold every byte the transfer reads before anything is recorded. */
   SVGA3dExtent extent = { dstBox->w, dstBox->h, dstBox->d };
   SVGA3dExtent blocks;
   SVGA3dSurface_GetBlockExtent(d, &extent, &blocks);
   uint64 rowBytes = (uint64)blocks.width * d->bytesPerBlock;
   // The last row counts only its own bytes, so a buffer may end right after it. Four rows of 256
   // bytes at a pitch of 512 need 3 * 512 + 256 = 1792 bytes and not 2048. The 64-bit arithmetic
   // keeps large pitches from wrapping.
   uint64 need = blocks.depth == 0 || blocks.height == 0
                    ? 0
                    : (uint64)srcOffset + (uint64)(blocks.depth - 1) * srcSlicePitch +
                         (uint64)(blocks.height - 1) * srcRowPitch + rowBytes;
   // Rows or slices closer together than their size would overlap. The slice pitch matters only
   // when there is a second slice to reach.
   bool pitchesFit = srcRowPitch >= rowBytes &&
                     (blocks.depth <= 1 || srcSlicePitch >= (uint64)srcRowPitch * blocks.height);
   // The zero test also guards the division by srcRowPitch below. A transfer that does not fit is
   // dropped whole, with a warning, and the destination is left as it was.
   if (srcRowPitch == 0 || !pitchesFit || need > src->size.width) {
      Warning("Vulkan Renderer: Skipping transfer from buffer %u: offset %u, row pitch %u, "
              "slice pitch %u do not fit its %u bytes.\n",
              srcSid, srcOffset, srcRowPitch, srcSlicePitch, src->size.width);
      return;
   }

   // Texels again, as Vulkan counts them: a pitch of 256 is 64 texels both for 4-byte texels and
   // for 16-byte 4x4 blocks.
   uint32 rowLength = srcRowPitch / d->bytesPerBlock * d->blockWidth;
   uint32 imageHeight = (srcSlicePitch / srcRowPitch) * d->blockHeight;
   // For these destinations the guest's bytes differ from what a Vulkan copy expects, for example
   // depth in the top 24 bits, so they must pass through the conversion and repacking of an upload
   // map.
   bool viaCpu = dst->dataFormat == SVGA3D_Z_D24X8 || dst->dataFormat == SVGA3D_Z_DF24 ||
                 VKRSurface_NeedsConversion(dst) ||
                 (dst->aspect & VK_IMAGE_ASPECT_STENCIL_BIT) != 0;
   if (viaCpu) {
      // Waits for the GPU's last use of the buffer first, which gives the map below the chance to
      // be a direct one.
      VKRCommandEncoder_SyncForObject(enc, src->lastUseSeq, VKR_Sync_CopySrcSurface);
      QELRenderOpsMap map = {};
      SVGA3dSurfaceImageId whole = { srcSid, 0, 0 };
      VKRSurface_MapMip(dev, src, &whole, QELRENDEROPS_MAP_READ, &map);
      SVGA3dBltImage from = {};
      from.format = dst->format;
      from.width = rowLength;
      from.height = imageHeight;
      from.depth = std::max<uint32>(blocks.depth, 1);
      from.rowPitch = srcRowPitch;
      from.slicePitch = srcSlicePitch;
      // The mapped buffer is presented as an image in the destination's guest format that begins
      // at srcOffset, so the box's source origin can stay zero.
      from.data = static_cast<uint8 *>(map.mapped.data) + srcOffset;
      SVGA3dVolumeCopyBox box = {};
      box.x = dstBox->x, box.y = dstBox->y, box.z = dstBox->z;
      box.w = dstBox->w, box.h = dstBox->h, box.d = dstBox->d;
      // Bands are refused because the mapped source may itself be staging memory that is still
      // being read.
      UploadSysMem(&from, dstImage, 0, &box, false);
      // Must come after the upload, which reads its source through this map.
      VKRSurface_UnmapBox(dev, src, &map);
      return;
   }
   VkCommandBuffer cmd = VKRCommandEncoder_GetTransferCommandBuffer(enc, src, dst);
   VKRUtil_CopyBufferToImage(cmd, src->buffer, dst->image, (VkFormat)dst->vkFormat, dst->aspect,
                             dstImage->mip, dstImage->face, (int32)dstBox->x, (int32)dstBox->y,
                             (int32)dstBox->z, dstBox->w, dstBox->h, dstBox->d, srcOffset,
                             rowLength, imageHeight);
}

void
VKRSurface_CopyImageToBuffer(const SVGA3dSurfaceImageId *srcImage, const SVGA3dVolumeBox *box,
                             VKRSurface *dst, uint32 dstOffset)
{
   VKRCommandEncoder *enc = VKRenderer_GetEncoder();
   VKRSurface *src = VKRenderer_GetSurface(srcImage->sid);
   VERIFY(src != nullptr && dst != nullptr);
   VERIFY(!VKRSurface_IsBuffer(src) && !VKRSurface_IsStaging(src) && VKRSurface_IsBuffer(dst));
   // The image's bytes are copied raw, so its layout must already be the guest's.
   VERIFY(!VKRSurface_NeedsConversion(src));
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupFormat(src->format);
   SVGA3dExtent extent = { box->w, box->h, box->d };
   uint64 bytes = SVGA3dSurface_GetImageSize(d, &extent, 0);
   // The size is that of tightly packed rows, matching the two zeros passed to the copy below,
   // which Vulkan takes as no padding between rows or slices. The sum is 64-bit so that a large
   // offset cannot wrap.
   if ((uint64)dstOffset + bytes > dst->size.width) {
      Warning("Vulkan Renderer: Skipping copy of %lu bytes to offset %u of a %u-byte buffer.\n",
              (unsigned long)bytes, dstOffset, dst->size.width);
      return;
   }
   VkCommandBuffer cmd = VKRCommandEncoder_GetTransferCommandBuffer(enc, src, dst);
   VKRUtil_CopyImageToBuffer(cmd, dst->buffer, src->image, (VkFormat)src->vkFormat, src->aspect,
                             srcImage->mip, srcImage->face, (int32)box->x, (int32)box->y,
                             (int32)box->z, box->w, box->h, box->d, dstOffset, 0, 0);
}

/* ------------------------------------------------------------------------
 * Render-ops slots
 */

void
VKRSurface_DefineSurface(uint32 sid, QELRenderOpsSurfaceDesc *desc)
{
   // Creates the surface from the description and files it under sid, where the other entry points
   // look it up until DestroySurface clears the slot.
   VKRSurface *s = VKRSurface_Create(
      VKRenderer_GetDevice(), sid, desc->format, desc->type, desc->usage, desc->bindFlags,
      desc->miscFlags, desc->numMipLevels, desc->sampleCount, desc->multisamplePattern,
      desc->qualityLevel, desc->width, desc->height, desc->depth, desc->arraySize,
      desc->bufferStride, nullptr);
   VKRenderer_SetSurface(sid, s);
}

void
VKRSurface_DestroySurface(uint32 sid)
{
   VKRSurface *s = VKRenderer_GetSurface(sid);
   VERIFY(s != nullptr);
   // The slot is emptied first, so a lookup of this sid no longer finds the dying surface. The
   // surface then goes to the encoder and is not freed here, as recorded commands may still refer
   // to it.
   VKRenderer_SetSurface(sid, nullptr);
   VKRCommandEncoder_DestroySurface(VKRenderer_GetEncoder(), s);
}

void
VKRSurface_InitSurfaceContent(uint32 sid)
{
   VKRSurface *s = VKRenderer_GetSurface(sid);
   VERIFY(s != nullptr);
   // Gives a surface defined zero content, so that nothing left over in its memory shows through.
   VKRSurface_Zero(s);
}

