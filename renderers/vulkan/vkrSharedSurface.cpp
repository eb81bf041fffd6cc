/*
 * Shared surfaces.
 */
#include "renderers/vulkan/vkrSharedSurface.h"

#include "base/log.h"
#include "base/util.h"
#include "main/qelLocks.h"
#include "public/qelRenderOps.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrSurface.h"

#include <algorithm>

namespace {

// Imports file descriptors as renderer surfaces, copies whole images between them and ordinary
// surfaces, and reports when a written one is ready. Opening stores the surface in the renderer's
// table, where the copy, query and close calls look it up by handle and check that it has an
// external handle. A copy into a shared surface raises its pending flag before recording, and
// lowers it again if nothing was recorded; the readiness query reads that flag. Both copy
// directions end by flushing the encoder.
VKRSurface *
Shared(uint32 handle)
{
   VKRSurface *s = VKRenderer_GetSurface(handle);
   VERIFY(s != nullptr && s->externalHandle != 0);
   return s;
}

/*
 * Mip 0 of face 0 of one surface onto the other at the origin. The box is
 * the source's extent cut to the destination's, so a larger source fills
 * a smaller target without writing past it.
 */
void
WholeSurfaceCopy(uint32 srcSid, uint32 dstSid)
{
   VKRSurface *src = VKRenderer_GetSurface(srcSid);
   VKRSurface *dst = VKRenderer_GetSurface(dstSid);
   VERIFY(src != nullptr && dst != nullptr);
   SVGA3dSurfaceImageId si = { srcSid, 0, 0 };
   SVGA3dSurfaceImageId di = { dstSid, 0, 0 };
   SVGA3dVolumeCopyBox box = {};
   // A 1920x1080 source on a 1280x720 target gives a 1280x720 box, so the texels beyond it are
   // left out and nothing is scaled.
   box.w = std::min(src->size.width, dst->size.width);
   box.h = std::min(src->size.height, dst->size.height);
   box.d = std::min(src->size.depth, dst->size.depth);
   VKRSurface_SurfaceCopy(&si, &di, &box, TRUE, TRUE);
}

}  // namespace

// Extends the core format query through pNext: one chained structure names the handle type, the
// other receives the memory properties. On failure props keeps its old contents.
VkResult
VKRSharedSurface_GetExternalImageFormatProperties(
   VkPhysicalDevice physDevice, VkFormat format, VkImageType type, VkImageTiling tiling,
   VkImageUsageFlags usage, VkImageCreateFlags flags,
   VkExternalMemoryHandleTypeFlagBits handleType, VkExternalMemoryProperties *props)
{
   VkPhysicalDeviceExternalImageFormatInfo externalInfo = {};
   externalInfo.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_IMAGE_FORMAT_INFO;
   externalInfo.handleType = handleType;

   VkPhysicalDeviceImageFormatInfo2 info = {};
   info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2;
   info.pNext = &externalInfo;
   info.format = format;
   info.type = type;
   info.tiling = tiling;
   info.usage = usage;
   info.flags = flags;

   VkExternalImageFormatProperties externalProps = {};
   externalProps.sType = VK_STRUCTURE_TYPE_EXTERNAL_IMAGE_FORMAT_PROPERTIES;
   VkImageFormatProperties2 formatProps = {};
   formatProps.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2;
   formatProps.pNext = &externalProps;

   VkResult r = VK.GetPhysicalDeviceImageFormatProperties2(physDevice, &info, &formatProps);
   if (r == VK_SUCCESS && props != NULL) {
      *props = externalProps.externalMemoryProperties;
   }
   return r;
}

// False while there is no device. A handle type alone is not enough: the importable bit must be
// set as well, because opening a surface imports a descriptor.
Bool
VKRSharedSurface_IsSupported(void)
{
   const VKRDevice *dev = VKRenderer.device;
   return dev != nullptr && dev->caps.externalMemoryHandleType != 0 &&
          (dev->caps.externalMemoryProps.externalMemoryFeatures &
           VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT) != 0;
}

uint32
VKRSharedSurface_OpenSharedSurfaceHandle(uint32 format, const SVGA3dExtent *size, int fd)
{
   VERIFY(QELGL_IsLocked());
   VERIFY(fd >= 0);
   uint32 sid = QELRenderOps_AllocSurfaceId();
   // Widening through uint32 keeps the upper 32 bits zero.
   VKRExternalMemoryInfo external = { (uint64)(uint32)fd, 0 };
   VKRSurface *s = VKRSurface_Create(
      VKRenderer.device, sid, format, QELRENDEROPS_TYPE_2D, 0,
      QELRENDEROPS_BIND_RENDER_TARGET | QELRENDEROPS_BIND_SHADER_RESOURCE, 0, 1, 1, 0, 0,
      size->width, size->height, size->depth, 1, 0, &external);
   VKRenderer_SetSurface(sid, s);
   return sid;
}

void
VKRSharedSurface_CloseSharedSurfaceHandle(uint32 handle)
{
   /* The host's handle is checked before anything is destroyed: it must
    * name a shared surface, not an ordinary one or none. */
   VKRSurface *s = VKRenderer_GetSurface(handle);
   if (s == nullptr || s->externalHandle == 0) {
      Warning("VKRenderer: %u is no shared surface handle; nothing is closed.\n", handle);
      return;
   }
   // The table entry goes first and the id last, so the id cannot be handed out again while the
   // table still maps it to the dying surface.
   VKRenderer_SetSurface(handle, nullptr);
   VKRCommandEncoder_DestroySurface(VKRenderer.device->encoder, s);
   QELRenderOps_FreeSurfaceId(handle);
}

void
VKRSharedSurface_BlitSharedSurfaceToSurface(uint32 handle, uint32 sid)
{
   // Called only for its check that the handle names a shared surface; the result is not needed.
   Shared(handle);
   WholeSurfaceCopy(handle, sid);
   VKRCommandEncoder_Flush(VKRenderer.device->encoder);
}

void
VKRSharedSurface_BlitSurfaceToSharedSurface(uint32 sid, uint32 handle)
{
   VKRSurface *shared = Shared(handle);
   VKRCommandEncoder *enc = VKRenderer.device->encoder;
   shared->sharedPending = 1;
   WholeSurfaceCopy(sid, handle);
   /*
    * A copy that recorded nothing (an unsupported pair) never reaches a
    * submission that would clear the flag: the surface stays as it was, ready.
    */
   bool recorded = false;
   // A recorded copy shows up as the address of this surface's flag in the submission's write
   // list. The scan comes before the flush, while the list still describes the submission the copy
   // went into.
   for (uint32 i = 0; i < enc->submission.sharedWrites.count; i++) {
      recorded = recorded || enc->submission.sharedWrites.items[i] == &shared->sharedPending;
   }
   if (!recorded) {
      shared->sharedPending = 0;
   }
   VKRCommandEncoder_Flush(enc);
}

Bool
VKRSharedSurface_IsSharedSurfaceReady(uint32 handle)
{
   // A handle that names no shared surface fails the check in Shared rather than reading as not
   // ready.
   return !Shared(handle)->sharedPending;
}

// The handle is not looked up, because the flush covers the encoder's work as a whole and not one
// surface.
void
VKRSharedSurface_SyncToSharedSurfaceReady(uint32 handle)
{
   UNUSED_PARAM(handle);
   VKRCommandEncoder_Flush(VKRenderer.device->encoder);
}
