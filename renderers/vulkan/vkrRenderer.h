/*
 * The Vulkan renderer's global record: the current device and the
 * id-indexed tables of contexts, queries, shaders and surfaces, the start
 * and stop of the backend, and the host allocation callbacks that charge
 * every driver allocation to the VulkanDriver pool.
 *
 * Start, stop and every table update run under glLock. The allocation
 * callbacks may run on any thread the driver uses and keep no state.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "lib/svga/svgaSlab.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRDevice;
struct VKRShimContext;
struct VKRQuery;
struct VKRShader;
struct VKRSurface;
struct VKRCommandEncoder;

#define VKR_MAX_CONTEXTS 512u
#define VKR_MAX_QUERIES 4096u
#define VKR_MAX_SHADERS 16384u
#define VKR_MAX_SURFACES 142361u

struct VKRendererState {
   VKRDevice *device;
   SVGASlab contextIds;
   VKRShimContext *contexts[VKR_MAX_CONTEXTS];
   SVGASlab queryIds;
   VKRQuery *queries[VKR_MAX_QUERIES];
   VKRShader *shaders[VKR_MAX_SHADERS];
   VKRSurface *surfaces[VKR_MAX_SURFACES];
   uint32 maxSurfaceId;   /* highest surface id stored since the start */
   /* The context that drew last; -1 after it was destroyed (VKRenderer_NoteCurrentContext). */
   int32 currentContextId;
   VKRCommandEncoder *encoder; /* kept by the encoder itself */
};

/* The record; this module and the modules named above write their fields. */
extern VKRendererState VKRenderer;

/* Starts the backend: loader, device, id allocators. FALSE after a warning. */
Bool VKRenderer_Init(void);
/* Stops it: every object still in the tables, the device, the loader. */
void VKRenderer_Exit(void);

/* The open device and its encoder; calling either without a device is an internal error. */
VKRDevice *VKRenderer_GetDevice(void);
VKRCommandEncoder *VKRenderer_GetEncoder(void);

/* Table accessors; an id beyond its table is an internal error. */
VKRSurface *VKRenderer_GetSurface(uint32 sid);
void VKRenderer_SetSurface(uint32 sid, VKRSurface *surface);
VKRShimContext *VKRenderer_GetContext(uint32 cid);
/* Storing NULL also forgets the context as the one that drew last. */
void VKRenderer_SetContext(uint32 cid, VKRShimContext *ctx);
/* Makes cid the context that drew last; TRUE when another one did before. */
Bool VKRenderer_NoteCurrentContext(uint32 cid);
/* A free context id into *cid; FALSE when every context is taken. */
Bool VKRenderer_TryAllocContextId(uint32 *cid);
void VKRenderer_FreeContextId(uint32 cid);
VKRShader *VKRenderer_GetShader(uint32 shaderId);
/* Storing a non-NULL object into an occupied slot is an internal error (shaders, queries). */
void VKRenderer_SetShader(uint32 shaderId, VKRShader *shader);
VKRQuery *VKRenderer_GetQuery(uint32 queryId);
void VKRenderer_SetQuery(uint32 queryId, VKRQuery *query);
/* A free query id; running out of them is an internal error. */
uint32 VKRenderer_AllocQueryId(void);
void VKRenderer_FreeQueryId(uint32 queryId);

/* The host allocation callbacks (pool VulkanDriver; the scope is ignored). */
void *VKAPI_CALL VKRenderer_VkAlloc(void *userData, size_t size, size_t alignment,
                                    VkSystemAllocationScope scope);
void *VKAPI_CALL VKRenderer_VkRealloc(void *userData, void *old, size_t size, size_t alignment,
                                      VkSystemAllocationScope scope);
void VKAPI_CALL VKRenderer_VkFree(void *userData, void *memory);
void VKAPI_CALL VKRenderer_VkInternalAlloc(void *userData, size_t size,
                                           VkInternalAllocationType type,
                                           VkSystemAllocationScope scope);
void VKAPI_CALL VKRenderer_VkInternalFree(void *userData, size_t size,
                                          VkInternalAllocationType type,
                                          VkSystemAllocationScope scope);
/* The callback record that VK.allocator points at with qel.vk.useVkAllocationCallbacks. */
const VkAllocationCallbacks *VKRenderer_GetAllocationCallbacks(void);
