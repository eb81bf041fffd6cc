/*
 * Shared surfaces: Vulkan images bound to imported opaque descriptors, the
 * render-ops slots 26 to 31. A shared surface is an ordinary VKRSurface
 * with an external handle, kept in the renderer's surface table under an
 * id of the layer's id space (but not in the layer's own table). Content
 * moves in and out only by whole-surface GPU copies; a copy into one sets
 * its pending flag, which the submission of that copy clears.
 *
 * svga thread under glLock.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/svga3d_geometry.h"
#include "renderers/vulkan/vkrVulkan.h"

/*
 * The external image format properties of an image description for one
 * handle type; the external memory properties are copied to `props` on
 * success when it is not NULL. Returns the query's result.
 */
VkResult VKRSharedSurface_GetExternalImageFormatProperties(
   VkPhysicalDevice physDevice, VkFormat format, VkImageType type, VkImageTiling tiling,
   VkImageUsageFlags usage, VkImageCreateFlags flags,
   VkExternalMemoryHandleTypeFlagBits handleType, VkExternalMemoryProperties *props);

/* Importable external memory: the answer to capabilities 2 and 3. */
Bool VKRSharedSurface_IsSupported(void);
/* Imports `fd` (owned by the Vulkan implementation once imported) as a 2D surface. */
uint32 VKRSharedSurface_OpenSharedSurfaceHandle(uint32 format, const SVGA3dExtent *size, int fd);
/* Destroys the surface once the GPU is done with it and hands its id back. */
void VKRSharedSurface_CloseSharedSurfaceHandle(uint32 handle);
void VKRSharedSurface_BlitSharedSurfaceToSurface(uint32 handle, uint32 sid);
void VKRSharedSurface_BlitSurfaceToSharedSurface(uint32 sid, uint32 handle);
Bool VKRSharedSurface_IsSharedSurfaceReady(uint32 handle);
void VKRSharedSurface_SyncToSharedSurfaceReady(uint32 handle);
