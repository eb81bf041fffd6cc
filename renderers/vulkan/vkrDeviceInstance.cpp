/*
 * The instance: its layers and extensions, the messenger, the enumeration
 * of the physical devices and the choice among them; and the instance's
 * destruction on the thread that made it.
 */
#include "renderers/vulkan/vkrDevice.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "renderers/vulkan/vkrDeviceInt.h"
#include "renderers/vulkan/vkrUtil.h"

#include <cstdlib>

namespace {

// Builds the Vulkan instance and settles which physical device the renderer uses.
// VKRDevice_CreateInstance collects the layers and extensions that are present, creates the
// instance, loads its procs, and only then enumerates the devices and passes them with a present
// mask to the chooser. The result goes to dev->inst and to the choice record, whose extension
// flags say what was really enabled. VKRDevice_DestroyInstance undoes this and relies on the
// thread id recorded at creation.
void
EnumerateInstanceExtensions(VkExtensionProperties **out, uint32 *outCount)
{
   const char *layerName = NULL;
   uint32 count = 0;
   // The first call only asks for the count and the second fills the array. An empty or overlong
   // list leaves NULL and 0, so the required extension is then not found and the creation fails.
   VKR_CHECK(EnumerateInstanceExtensionProperties(layerName, &count, NULL));
   *out = NULL;
   *outCount = 0;
   if (count == 0 || count > VKR_MAX_EXTENSION_COUNT) {
      return;
   }
   VkExtensionProperties *a = static_cast<VkExtensionProperties *>(
      QELMM_SafeCalloc(QELMMPool_VulkanRenderer, count, sizeof *a));
   VKR_CHECK(EnumerateInstanceExtensionProperties(layerName, &count, a));
   *out = a;
   *outCount = count;
}

}  // namespace

// A failure after vkCreateInstance has succeeded returns FALSE with dev->inst.instance still set;
// VKRDevice_DestroyInstance is what releases it.
Bool
VKRDevice_CreateInstance(VKRDevice *dev, VKRInstanceChoice *choice)
{
   *choice = {};
   dev->inst.createThread = VThreadBase_CurID();
   const QELConfig *cfg = QELConfig_Get();
   VKRNameList layers = {};
   VKRNameList extensions = {};

   Bool validation = FALSE;
   if (cfg->vkValidate) {
      validation = VKRDevice_AddLayer("VK_LAYER_KHRONOS_validation", &layers);
   }
   if (cfg->vkCertification) {
      setenv("LP_DEBUG", "accurate_a0", 1);
   }
   // The final 1 overwrites a value already in the environment. Both variables are set before the
   // instance is created, so that a driver loaded by it can see them.
   setenv("LVP_SNORM_BLEND", "1", 1);
   if (cfg->vkSimulateVulkanDevice) {
      VKRDevice_AddLayer("VK_LAYER_LUNARG_device_simulation", &layers);
   }

   VkExtensionProperties *available = NULL;
   uint32 numAvailable = 0;
   EnumerateInstanceExtensions(&available, &numAvailable);

   // Markers and the messenger share one extension, so either option asks for it. The flags stay 0
   // when it is missing, and later steps test the flags and not the options.
   if (cfg->vkValidate || cfg->vkDebugMarkers) {
      if (VKRDevice_RequireExtension("VK_EXT_debug_utils", "optional", available, numAvailable,
                                     &extensions)) {
         choice->ext.debugUtils = 1;
         choice->ext.debugMessenger = cfg->vkValidate ? 1 : 0;
         choice->ext.debugMarkers = cfg->vkDebugMarkers ? 1 : 0;
      }
   }
   // A missing surface extension only clears the flag, which allows headless use. The properties
   // extension below is the one whose absence ends the creation.
   choice->ext.surface = VKRDevice_RequireExtension(
      "VK_KHR_surface", "optional for headless, required for presentation", available,
      numAvailable, &extensions);
   Bool ok = VKRDevice_RequireExtension("VK_KHR_get_physical_device_properties2", "required",
                                        available, numAvailable, &extensions);
   QELMM_Free(QELMMPool_VulkanRenderer, available);
   if (!ok) {
      Warning("Vulkan Renderer: Unable to start the Vulkan renderer.\n");
      return FALSE;
   }

   VkApplicationInfo app = {};
   app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
   app.pApplicationName = "Vulkan Renderer";
   app.applicationVersion = 1;
   app.apiVersion = VKR_API_VERSION_1_1;
   VkInstanceCreateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
   info.pApplicationInfo = &app;
   info.enabledLayerCount = layers.count;
   info.ppEnabledLayerNames = layers.names;
   info.enabledExtensionCount = extensions.count;
   info.ppEnabledExtensionNames = extensions.names;
   VkResult r = VK.CreateInstance(&info, VK.allocator, &dev->inst.instance);
   // Clearing the handle makes VKRDevice_DestroyInstance return at once, as there is nothing to
   // destroy.
   if (r != VK_SUCCESS) {
      Warning("Vulkan Renderer: vkCreateInstance failed with %s\n", VKRUtil_ResultToString(r));
      dev->inst.instance = VK_NULL_HANDLE;
      return FALSE;
   }
   VERIFY(dev->inst.instance != VK_NULL_HANDLE);

   if (!VKRVulkan_LoadInstanceProcs(dev->inst.instance, &choice->ext)) {
      Warning("Vulkan Renderer: Failed to load Vulkan instance procs.\n");
      return FALSE;
   }

   // Must follow the proc loading, because the messenger's entry points belong to an instance
   // extension.
   if (choice->ext.debugMessenger) {
      VKRDevice_CreateMessenger(dev);
   }

   uint32 count = 0;
   r = VK.EnumeratePhysicalDevices(dev->inst.instance, &count, NULL);
   if (r != VK_SUCCESS || count == 0) {
      Warning("Vulkan Renderer: Failed to enumerate physical devices (%s).\n",
              VKRUtil_ResultToString(r));
      return FALSE;
   }
   // The clamp keeps the second call within the fixed handle array and meets the chooser's own
   // limit on the count.
   if (count > VKR_MAX_PHYSICAL_DEVICES) {
      Warning("Vulkan Renderer: Number of physical devices = %u, clamping to %u\n", count,
              VKR_MAX_PHYSICAL_DEVICES);
      count = VKR_MAX_PHYSICAL_DEVICES;
   }
   VkPhysicalDevice handles[VKR_MAX_PHYSICAL_DEVICES] = {};
   r = VK.EnumeratePhysicalDevices(dev->inst.instance, &count, handles);
   // Tests for negative codes only: after the clamp the second call may return VK_INCOMPLETE,
   // which is positive and means that the array was filled but more devices exist.
   if (r < 0 || count == 0) {
      Warning("Vulkan Renderer: Failed to enumerate physical devices (%s).\n",
              VKRUtil_ResultToString(r));
      return FALSE;
   }

   VKRPhysicalDeviceInfo *devices = static_cast<VKRPhysicalDeviceInfo *>(
      QELMM_SafeCalloc(QELMMPool_VulkanRenderer, count, sizeof *devices));
   for (uint32 i = 0; i < count; i++) {
      devices[i].handle = handles[i];
      VKRUtil_GetDeviceProperties(handles[i], &devices[i].props, &devices[i].driverProps);
   }
   // Bit i refers to handles[i], and devices[] is filled in the same order, so the chosen index is
   // valid for both arrays.
   uint32 presentMask = VKRUtil_QueryPhysicalDeviceMask(dev->inst.instance, handles, count);
   int32 chosen = VKRDevice_ChoosePhysicalDevice(devices, count, presentMask);
   if (chosen < 0) {
      QELMM_Free(QELMMPool_VulkanRenderer, devices);
      Warning("Vulkan Renderer: No supported Vulkan device/driver or configuration found (See "
              "qel.vk.allowUnsupportedDevices or qel.vk.forceDevice configuration options).\n");
      return FALSE;
   }
   Log("Vulkan Renderer: Using device %u of %u\n", (uint32)chosen, count);
   dev->inst.physDevice = devices[chosen].handle;
   // Copied by value, because the array is freed on the next line.
   choice->chosen = devices[chosen];
   QELMM_Free(QELMMPool_VulkanRenderer, devices);
   if (validation) {
      Log("Vulkan Renderer: Validation Layer is enabled.\n");
   }
   return TRUE;
}

void
VKRDevice_DestroyInstance(VKRDevice *dev)
{
   if (dev->inst.instance == VK_NULL_HANDLE) {
      return;
   }
   // The messenger is a child of the instance, so it has to go first.
   VKRDevice_DestroyMessenger(dev);
   // On another thread the instance is left alive and its handle stays set.
   if (dev->inst.createThread != VThreadBase_CurID()) {
      Log("Vulkan Renderer: VKRDevice create/destroy thread mismatch\n");
      return;
   }
   // The pointer may still be NULL if loading the instance procs failed after the instance was
   // made, so it is looked up by name to let that instance be destroyed too.
   PFN_vkDestroyInstance destroyInstance = VK.DestroyInstance;
   if (destroyInstance == NULL) {
      destroyInstance = reinterpret_cast<PFN_vkDestroyInstance>(
         VK.GetInstanceProcAddr(dev->inst.instance, "vkDestroyInstance"));
   }
   VERIFY(destroyInstance != NULL);
   destroyInstance(dev->inst.instance, VK.allocator);
   dev->inst.instance = VK_NULL_HANDLE;
}
