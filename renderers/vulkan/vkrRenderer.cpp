/*
 * The Vulkan renderer's global record, its start and stop, and the host
 * allocation callbacks.
 */
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrStats.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrShimContext.h"
#include "renderers/vulkan/vkrSurface.h"

#include <cstring>

// Holds the renderer's one global record and runs its life from start to stop. Init clears the
// record, brings up the loader and then the device, and prepares the id allocators; Exit takes
// these down in reverse, after destroying the objects left in the tables. In between, other
// modules reserve a context or query id, store the object under it and look it up by id; an empty
// slot reads as NULL. Allocating an id and filling its slot are separate steps, as are clearing
// the slot and freeing the id.
VKRendererState VKRenderer;

namespace {

/* Once flags of the internal-allocation notes; process-wide. */
struct NoteState {
   Bool internalAllocNoted;
   Bool internalFreeNoted;
};
NoteState gNotes;

// The order is that of the Vulkan structure. The first member is the user data, which stays NULL
// because the callbacks ignore it.
const VkAllocationCallbacks kAllocationCallbacks = {
   NULL,
   VKRenderer_VkAlloc,
   VKRenderer_VkRealloc,
   VKRenderer_VkFree,
   VKRenderer_VkInternalAlloc,
   VKRenderer_VkInternalFree,
};

}  // namespace

const VkAllocationCallbacks *
VKRenderer_GetAllocationCallbacks(void)
{
   return &kAllocationCallbacks;
}

Bool
VKRenderer_Init(void)
{
   memset(&VKRenderer, 0, sizeof VKRenderer);

   // With NULL the driver uses its own allocator.
   const VkAllocationCallbacks *callbacks =
      QELConfig_Get()->vkUseVkAllocationCallbacks ? &kAllocationCallbacks : NULL;
   if (!VKRVulkan_Init(callbacks)) {
      Warning("Failed to initialize Vulkan\n");
      return FALSE;
   }
   VKRDevice *dev = VKRDevice_Create();
   if (dev == NULL) {
      VKRVulkan_Exit();
      return FALSE;
   }
   // Stored before the calls below, which are passed no device.
   VKRenderer.device = dev;
   VKRStats_Install();
   VKRDevice_LogProperties();

   // The slabs hand out numbers, not memory: each range starts at 0 and has its table's size, so
   // an id is directly an index.
   SVGASlab_Init(&VKRenderer.contextIds, 1);
   SVGASlab_AddMemory(&VKRenderer.contextIds, 0, VKR_MAX_CONTEXTS, 16);
   SVGASlab_Init(&VKRenderer.queryIds, 1);
   SVGASlab_AddMemory(&VKRenderer.queryIds, 0, VKR_MAX_QUERIES, 256);
   return TRUE;
}

void
VKRenderer_Exit(void)
{
   VKRStats_Uninstall();
   /* The encoder has drained: no shader is in use. */
   for (uint32 i = 0; i < VKR_MAX_SHADERS; i++) {
      if (VKRenderer.shaders[i] != NULL) {
         VKRShader_Destroy(VKRenderer.device, VKRenderer.shaders[i]);
         VKRenderer.shaders[i] = NULL;
      }
   }
   /* The encoder has drained: every surface left is idle. */
   for (uint32 sid = 0; sid <= VKRenderer.maxSurfaceId && sid < VKR_MAX_SURFACES; sid++) {
      if (VKRenderer.surfaces[sid] != NULL) {
         // Views cached for the surface go first, while the surface they refer to still exists.
         VKRResourceView_RemoveSurface(VKRenderer.device->viewCache, VKRenderer.surfaces[sid]);
         VKRSurface_Destroy(VKRenderer.device, VKRenderer.surfaces[sid]);
         VKRenderer.surfaces[sid] = NULL;
      }
   }
   for (uint32 cid = 0; cid < VKR_MAX_CONTEXTS; cid++) {
      if (VKRenderer.contexts[cid] != NULL) {
         VKRShimContext_Destroy(VKRenderer.contexts[cid]);
         VKRenderer.contexts[cid] = NULL;
         SVGASlab_Free(&VKRenderer.contextIds, cid);
      }
   }
   for (uint32 id = 0; id < VKR_MAX_QUERIES; id++) {
      if (VKRenderer.queries[id] != NULL) {
         // Queries are given to the encoder, which is reached through the device, so this has to
         // come before the device is destroyed.
         VKRCommandEncoder_DestroyQuery(VKRenderer.device->encoder, VKRenderer.queries[id]);
         VKRenderer.queries[id] = NULL;
      }
   }
   SVGASlab_Destroy(&VKRenderer.contextIds);
   SVGASlab_Destroy(&VKRenderer.queryIds);

   VKRDevice_Destroy(VKRenderer.device);
   VKRenderer.device = NULL;
   VKRVulkan_Exit();
}

VKRDevice *
VKRenderer_GetDevice(void)
{
   VKRDevice *dev = VKRenderer.device;
   VERIFY(dev != NULL);
   return dev;
}

VKRCommandEncoder *
VKRenderer_GetEncoder(void)
{
   return VKRenderer_GetDevice()->encoder;
}

VKRSurface *
VKRenderer_GetSurface(uint32 sid)
{
   VERIFY(sid < VKR_MAX_SURFACES);
   return VKRenderer.surfaces[sid];
}

void
VKRenderer_SetSurface(uint32 sid, VKRSurface *surface)
{
   VERIFY(sid < VKR_MAX_SURFACES);
   // A slot must be emptied with NULL before it takes another surface, so no live pointer is
   // overwritten unnoticed.
   VERIFY(surface == NULL || VKRenderer.surfaces[sid] == NULL);
   VKRenderer.surfaces[sid] = surface;
   // Only ever grows, even when NULL is stored, so the walk in VKRenderer_Exit reaches every
   // stored surface.
   if (sid > VKRenderer.maxSurfaceId) {
      VKRenderer.maxSurfaceId = sid;
   }
}

void
VKRenderer_SetContext(uint32 cid, VKRShimContext *ctx)
{
   VERIFY(cid < VKR_MAX_CONTEXTS);
   VKRenderer.contexts[cid] = ctx;
   // Context ids are reused. If the old id stayed here, a new context with the same id would look
   // like the one that drew last, and VKRenderer_NoteCurrentContext would return FALSE for it.
   if (ctx == NULL && VKRenderer.currentContextId == (int32)cid) {
      VKRenderer.currentContextId = -1;
   }
}

Bool
VKRenderer_NoteCurrentContext(uint32 cid)
{
   if (VKRenderer.currentContextId == (int32)cid) {
      return FALSE;
   }
   VKRenderer.currentContextId = (int32)cid;
   return TRUE;
}

// On failure *cid is left untouched.
Bool
VKRenderer_TryAllocContextId(uint32 *cid)
{
   uint64 id;
   if (!SVGASlab_TryAlloc(&VKRenderer.contextIds, &id)) {
      return FALSE;
   }
   VERIFY(id < VKR_MAX_CONTEXTS);
   *cid = (uint32)id;
   return TRUE;
}

// Frees the number only; the table slot is cleared separately through VKRenderer_SetContext.
void
VKRenderer_FreeContextId(uint32 cid)
{
   VERIFY(cid < VKR_MAX_CONTEXTS);
   SVGASlab_Free(&VKRenderer.contextIds, cid);
}

VKRShimContext *
VKRenderer_GetContext(uint32 cid)
{
   VERIFY(cid < VKR_MAX_CONTEXTS);
   return VKRenderer.contexts[cid];
}

VKRShader *
VKRenderer_GetShader(uint32 shaderId)
{
   VERIFY(shaderId < VKR_MAX_SHADERS);
   return VKRenderer.shaders[shaderId];
}

void
VKRenderer_SetShader(uint32 shaderId, VKRShader *shader)
{
   VERIFY(shaderId < VKR_MAX_SHADERS);
   VERIFY(shader == NULL || VKRenderer.shaders[shaderId] == NULL);
   VKRenderer.shaders[shaderId] = shader;
}

uint32
VKRenderer_AllocQueryId(void)
{
   const uint64 id = SVGASlab_Alloc(&VKRenderer.queryIds);
   VERIFY(id < VKR_MAX_QUERIES);
   return (uint32)id;
}

void
VKRenderer_FreeQueryId(uint32 queryId)
{
   VERIFY(queryId < VKR_MAX_QUERIES);
   SVGASlab_Free(&VKRenderer.queryIds, queryId);
}

VKRQuery *
VKRenderer_GetQuery(uint32 queryId)
{
   VERIFY(queryId < VKR_MAX_QUERIES);
   return VKRenderer.queries[queryId];
}

void
VKRenderer_SetQuery(uint32 queryId, VKRQuery *query)
{
   VERIFY(queryId < VKR_MAX_QUERIES);
   VERIFY(query == NULL || VKRenderer.queries[queryId] == NULL);
   VKRenderer.queries[queryId] = query;
}

void *VKAPI_CALL
VKRenderer_VkAlloc(void *, size_t size, size_t alignment, VkSystemAllocationScope)
{
   return QELMM_SafeMallocAligned(QELMMPool_VulkanDriver, size, alignment);
}

void *VKAPI_CALL
VKRenderer_VkRealloc(void *userData, void *old, size_t size, size_t alignment,
                     VkSystemAllocationScope scope)
{
   // Vulkan defines reallocation of NULL as an allocation, and of size 0 as a free that returns
   // NULL.
   if (old == NULL) {
      return VKRenderer_VkAlloc(userData, size, alignment, scope);
   }
   if (size == 0) {
      QELMM_Free(QELMMPool_VulkanDriver, old);
      return NULL;
   }
   void *p = QELMM_SafeRealloc(QELMMPool_VulkanDriver, old, size);
   // The reallocation takes no alignment, so the block may land wrong: an address ending in 0x50
   // leaves 16 for an alignment of 64. It is then copied to an aligned block. Copying the new size
   // is within bounds because p already has that size.
   if (alignment != 0 && (uintptr_t)p % alignment != 0) {
      void *aligned = QELMM_SafeMallocAligned(QELMMPool_VulkanDriver, size, alignment);
      memcpy(aligned, p, size);
      QELMM_Free(QELMMPool_VulkanDriver, p);
      p = aligned;
   }
   return p;
}

void VKAPI_CALL
VKRenderer_VkFree(void *, void *memory)
{
   QELMM_Free(QELMMPool_VulkanDriver, memory);
}

void VKAPI_CALL
VKRenderer_VkInternalAlloc(void *, size_t, VkInternalAllocationType, VkSystemAllocationScope)
{
   // The flag limits the note to the first call in the process; it is not reset by
   // VKRenderer_Init.
   if (!gNotes.internalAllocNoted) {
      gNotes.internalAllocNoted = TRUE;
      NOT_TESTED();
   }
}

void VKAPI_CALL
VKRenderer_VkInternalFree(void *, size_t, VkInternalAllocationType, VkSystemAllocationScope)
{
   if (!gNotes.internalFreeNoted) {
      gNotes.internalFreeNoted = TRUE;
      NOT_TESTED();
   }
}
