/*
 * The Vulkan loader binding and the dispatch page.
 */
#include "renderers/vulkan/vkrVulkan.h"

#include "base/log.h"
#include "base/util.h"
#include "main/qelLocks.h"
#include "renderers/vulkan/vkrDevice.h"

#include <cstring>
#include <dlfcn.h>

// The table through which the renderer makes its Vulkan calls, filled in three passes that must
// run in order: VKRVulkan_Init, VKRVulkan_LoadInstanceProcs, VKRVulkan_LoadDeviceProcs. Each pass
// unprotects it, writes its slots and protects it again, so a stray write to it after a completed
// pass faults.
VKRVulkanPage VK;

namespace {

const char kLoaderName[] = "libvulkan.so.1";

enum SlotLevel : uint8 { LEVEL_G, LEVEL_I, LEVEL_D, LEVEL_L, LEVEL_R };

typedef uint8 VKRDeviceExtensions::*ExtFlag;

struct SlotEntry {
   const char *name; /* NULL for an empty row */
   SlotLevel level;
   ExtFlag cond;     /* NULL: always resolved */
};

// The condition column of the slot list is pasted onto VKR_COND_, so a new condition name there
// needs a macro here or the table does not compile.
#define VKR_COND_none nullptr
#define VKR_COND_debugMessenger &VKRDeviceExtensions::debugMessenger
#define VKR_COND_debugMarkers &VKRDeviceExtensions::debugMarkers
#define VKR_COND_surface &VKRDeviceExtensions::surface
#define VKR_COND_extendedDynamicState &VKRDeviceExtensions::extendedDynamicState
#define VKR_COND_lineRasterization &VKRDeviceExtensions::lineRasterization
#define VKR_COND_transformFeedback &VKRDeviceExtensions::transformFeedback
#define VKR_COND_dynamicRendering &VKRDeviceExtensions::dynamicRendering
#define VKR_COND_externalFenceFd &VKRDeviceExtensions::externalFenceFd
#define VKR_COND_externalMemoryFd &VKRDeviceExtensions::externalMemoryFd
#define VKR_COND_externalSemaphoreFd &VKRDeviceExtensions::externalSemaphoreFd
#define VKR_COND_samplerYcbcrConversion &VKRDeviceExtensions::samplerYcbcrConversion
#define VKR_COND_swapchain &VKRDeviceExtensions::swapchain

/* Row `slot` of the page; index 0 (the allocator) stays empty. */
struct SlotTable {
   SlotEntry rows[VKR_VULKAN_LAST_SLOT + 1] = {};
   constexpr SlotTable()
   {
// A row whose fn is CreateFence gets the name "vkCreateFence"; the slot number is both the row
// index here and the pointer index in VK, so the two layouts must agree.
#define VKR_VULKAN_ROW(slot, fn, lvl, c) rows[slot] = { "vk" #fn, LEVEL_##lvl, VKR_COND_##c };
      VKR_VULKAN_SLOTS(VKR_VULKAN_ROW)
#undef VKR_VULKAN_ROW
   }
};
// Built at compile time, so it is usable during static initialisation, and a slot number beyond
// VKR_VULKAN_LAST_SLOT fails to compile.
constexpr SlotTable kSlots;

/* Global entries, in the order they are resolved. */
const uint16 kGlobalOrder[] = { 59, 87, 88 };

/* Instance entries, in the order they are resolved (conditions from the table). */
const uint16 kInstanceOrder[] = {
   53, 76, 86, 89, 95, 101, 102, 103, 104, 105, 106, 107,
   156, 157,                     /* debug messenger */
   138, 139, 140, 141, 142, 143,
   131, 132, 133, 134, 135,      /* surface */
};

/* Conditional device groups, in the order they are resolved after the rest. */
const uint16 kDeviceGroupOrder[] = {
   158, 159, 160, 161,           /* debug markers */
   43, 44,                       /* extended dynamic state */
   149,                          /* line rasterization */
   150, 151, 152, 153, 154, 155, /* transform feedback */
   119, 120,                     /* dynamic rendering */
   121, 122,                     /* external fence fd */
   123, 124,                     /* external memory fd */
   125, 126,                     /* external semaphore fd */
   136, 137,                     /* sampler YCbCr conversion */
   147, 144, 145, 146, 148,      /* swapchain */
};

struct LoaderState {
   void *handle;
};
LoaderState gLoader;

void **
SlotAddress(uint32 slot)
{
   // Treats the page as an array of pointers: slot 59 lies 59 pointers in, 472 bytes with 8-byte
   // pointers. Every member must therefore be exactly one pointer wide.
   return reinterpret_cast<void **>(&VK) + slot;
}

void
PageWritable(void)
{
   QELHost_MemProtect(&VK, sizeof VK, FALSE);
}

void
PageReadOnly(void)
{
   QELHost_MemProtect(&VK, sizeof VK, TRUE);
}

Bool
Wanted(const SlotEntry &e, const VKRDeviceExtensions *ext)
{
   // A null ext turns every conditional entry off and leaves the unconditional ones wanted.
   return e.cond == nullptr || (ext != nullptr && ext->*e.cond != 0);
}

void
UnbindLoader(void)
{
   if (gLoader.handle != NULL) {
      // Clearing the handle makes a second call harmless and lets VKRVulkan_Init pass its
      // assertion again.
      dlclose(gLoader.handle);
      gLoader.handle = NULL;
   }
}

/* A release entry point that releases nothing (see VKRVulkan_KeepDeviceObjects). */
template <typename Fn>
struct Kept;
// Kept is specialised by return type, so Keep() deduces a stub with the slot's exact signature; an
// entry returning anything but void or VkResult does not compile.
template <typename... Args>
struct Kept<void(VKAPI_PTR *)(Args...)> {
   static VKAPI_ATTR void VKAPI_CALL Call(Args...) {}
};
template <typename... Args>
struct Kept<VkResult(VKAPI_PTR *)(Args...)> {
   static VKAPI_ATTR VkResult VKAPI_CALL Call(Args...) { return VK_SUCCESS; }
};

template <typename Fn>
void
Keep(Fn *slot)
{
   // An entry that was never resolved stays NULL, so a stub does not make an absent extension look
   // present.
   if (*slot != nullptr) {
      *slot = &Kept<Fn>::Call;
   }
}

}  // namespace

Bool
VKRVulkan_Init(const VkAllocationCallbacks *allocator)
{
   ASSERT(gLoader.handle == NULL);

   gLoader.handle = dlopen(kLoaderName, RTLD_LAZY | RTLD_GLOBAL);
   if (gLoader.handle == NULL) {
      // dlerror() clears its message when read, so it is called once and the text kept.
      const char *err = dlerror();
      Warning("Vulkan Renderer: Failed to open %s library: %s\n", kLoaderName,
              err != NULL ? err : "");
      return FALSE;
   }

   PageWritable();
   // Drops pointers from an earlier binding; conditional slots that are not resolved this time
   // then read as NULL.
   memset(&VK, 0, sizeof VK);

   // The one symbol taken from the library directly; the other entries are reached through it.
   void *gipa = dlsym(gLoader.handle, "vkGetInstanceProcAddr");
   if (gipa == NULL) {
      Warning("Vulkan Renderer: Could not find vkGetInstanceProcAddr in %s\n", kLoaderName);
      UnbindLoader();
      return FALSE;
   }
   VK.GetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(gipa);

   for (uint16 slot : kGlobalOrder) {
      ASSERT(kSlots.rows[slot].level == LEVEL_G);
      PFN_vkVoidFunction fn = VK.GetInstanceProcAddr(VK_NULL_HANDLE, kSlots.rows[slot].name);
      if (fn == NULL) {
         UnbindLoader();
         return FALSE;
      }
      *SlotAddress(slot) = reinterpret_cast<void *>(fn);
   }

   // Only the pointer is stored, so the callbacks must outlive every call that passes
   // VK.allocator.
   VK.allocator = allocator;
   PageReadOnly();
   return TRUE;
}

Bool
VKRVulkan_LoadInstanceProcs(VkInstance instance, const VKRDeviceExtensions *ext)
{
   ASSERT(VK.GetInstanceProcAddr != NULL);
   ASSERT(instance != VK_NULL_HANDLE);

   PageWritable();
   for (uint16 slot : kInstanceOrder) {
      const SlotEntry &e = kSlots.rows[slot];
      ASSERT(e.level == LEVEL_I);
      if (!Wanted(e, ext)) {
         continue;
      }
      PFN_vkVoidFunction fn = VK.GetInstanceProcAddr(instance, e.name);
      // An entry that is wanted but missing fails the whole pass. The library stays open, and
      // closing it is left to VKRVulkan_Exit.
      if (fn == NULL) {
         return FALSE;
      }
      *SlotAddress(slot) = reinterpret_cast<void *>(fn);
   }
   PageReadOnly();
   return TRUE;
}

Bool
VKRVulkan_LoadDeviceProcs(VkDevice device, const VKRDeviceExtensions *ext)
{
   // VK.GetDeviceProcAddr is itself a slot of the page, so the earlier passes must have succeeded.
   ASSERT(VK.GetDeviceProcAddr != NULL);
   ASSERT(device != VK_NULL_HANDLE);

   PageWritable();
   for (uint32 slot = 1; slot <= VKR_VULKAN_LAST_SLOT; slot++) {
      const SlotEntry &e = kSlots.rows[slot];
      // Empty rows are zero-initialised and so read as LEVEL_G, which makes this test skip them
      // before their NULL name is used.
      if (e.level != LEVEL_D || e.cond != nullptr) {
         continue;
      }
      PFN_vkVoidFunction fn = VK.GetDeviceProcAddr(device, e.name);
      if (fn == NULL) {
         return FALSE;
      }
      *SlotAddress(slot) = reinterpret_cast<void *>(fn);
   }
   for (uint16 slot : kDeviceGroupOrder) {
      const SlotEntry &e = kSlots.rows[slot];
      ASSERT(e.level == LEVEL_D && e.cond != nullptr);
      if (!Wanted(e, ext)) {
         continue;
      }
      PFN_vkVoidFunction fn = VK.GetDeviceProcAddr(device, e.name);
      if (fn == NULL) {
         return FALSE;
      }
      *SlotAddress(slot) = reinterpret_cast<void *>(fn);
   }
   PageReadOnly();
   return TRUE;
}

void
VKRVulkan_Exit(void)
{
   // The page is not cleared: its pointers keep their old values and must not be called once the
   // library is closed.
   UnbindLoader();
}

Bool
VKRVulkan_IsBound(void)
{
   // Tells only that the library is open, not that the instance or device entries have been
   // resolved.
   return gLoader.handle != NULL;
}

void
VKRVulkan_KeepDeviceObjects(void)
{
   // From here on, release and reset calls through VK do nothing, and those with a result report
   // VK_SUCCESS: a fence passed to ResetFences stays signalled. The stubs remain until
   // VKRVulkan_LoadDeviceProcs resolves the slots again or VKRVulkan_Init clears the page.
   PageWritable();
   Keep(&VK.DestroyBuffer);
   Keep(&VK.DestroyBufferView);
   Keep(&VK.DestroyCommandPool);
   Keep(&VK.DestroyDescriptorPool);
   Keep(&VK.DestroyDescriptorSetLayout);
   Keep(&VK.DestroyDevice);
   Keep(&VK.DestroyFence);
   Keep(&VK.DestroyFramebuffer);
   Keep(&VK.DestroyImage);
   Keep(&VK.DestroyImageView);
   Keep(&VK.DestroyPipeline);
   Keep(&VK.DestroyPipelineLayout);
   Keep(&VK.DestroyQueryPool);
   Keep(&VK.DestroyRenderPass);
   Keep(&VK.DestroySampler);
   Keep(&VK.DestroySemaphore);
   Keep(&VK.DestroyShaderModule);
   Keep(&VK.DestroySamplerYcbcrConversionKHR);
   Keep(&VK.FreeCommandBuffers);
   Keep(&VK.FreeDescriptorSets);
   Keep(&VK.FreeMemory);
   Keep(&VK.ResetCommandBuffer);
   Keep(&VK.ResetDescriptorPool);
   Keep(&VK.ResetFences);
   PageReadOnly();
}
