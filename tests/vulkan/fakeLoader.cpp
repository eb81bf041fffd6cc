/*
 * A stand-in Vulkan loader, built as libvulkan.so.1 into a directory that
 * the loader tests put first on LD_LIBRARY_PATH. Its global entry points do
 * nothing; RJ_FAKE_VK_MISSING names one entry point that it reports
 * missing. Built with RJ_FAKE_VK_NO_GIPA it exports no
 * vkGetInstanceProcAddr at all.
 */
#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <cstdlib>
#include <cstring>

namespace {

VKAPI_ATTR VkResult VKAPI_CALL
FakeCreateInstance(const VkInstanceCreateInfo *, const VkAllocationCallbacks *, VkInstance *)
{
   return VK_ERROR_INITIALIZATION_FAILED;
}

VKAPI_ATTR VkResult VKAPI_CALL
FakeEnumerateInstanceExtensionProperties(const char *, uint32_t *count, VkExtensionProperties *)
{
   *count = 0;
   return VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL
FakeEnumerateInstanceLayerProperties(uint32_t *count, VkLayerProperties *)
{
   *count = 0;
   return VK_SUCCESS;
}

struct Entry {
   const char *name;
   PFN_vkVoidFunction fn;
};
[[maybe_unused]] const Entry kEntries[] = {
   { "vkCreateInstance", reinterpret_cast<PFN_vkVoidFunction>(FakeCreateInstance) },
   { "vkEnumerateInstanceExtensionProperties",
     reinterpret_cast<PFN_vkVoidFunction>(FakeEnumerateInstanceExtensionProperties) },
   { "vkEnumerateInstanceLayerProperties",
     reinterpret_cast<PFN_vkVoidFunction>(FakeEnumerateInstanceLayerProperties) },
};

}  // namespace

#ifndef RJ_FAKE_VK_NO_GIPA
extern "C" __attribute__((visibility("default"))) PFN_vkVoidFunction
vkGetInstanceProcAddr(VkInstance instance, const char *name)
{
   const char *missing = getenv("RJ_FAKE_VK_MISSING");
   if (instance != VK_NULL_HANDLE || (missing != nullptr && strcmp(missing, name) == 0)) {
      return nullptr;
   }
   for (const Entry &e : kEntries) {
      if (strcmp(e.name, name) == 0) {
         return e.fn;
      }
   }
   return nullptr;
}
#else
extern "C" __attribute__((visibility("default"))) int
vkSomethingElse(void)
{
   return 0;
}
#endif
