/*
 * The software device for a benchmark: the configuration filled from the
 * defaults, glLock held, no validation layer and one lavapipe thread
 * unless LP_NUM_THREADS says otherwise. The device stays up for the whole
 * run, as VKRenderer.device.
 */
#pragma once

#include "base/preference.h"
#include "main/qelLocks.h"
#include "role/replay/qelSandbox/qelRoleMain.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrVulkan.h"

#include <cstdlib>

namespace vkbench {

/* NULL when Vulkan or the device does not come up. */
inline VKRDevice *
OpenSoftwareDevice()
{
   setenv("LP_NUM_THREADS", "0", 0);
   QELLocks_Init();
   QELRoleMain_InstallLibraryHooks();
   Preference_SetFromString("qel.vk.forceDevice=llvmpipe", TRUE);
   QELMemMgrInitPoolData();
   QELMemMgr_PowerOn();
   QELConfig_InitFromPrefs(TRUE);
   QELGL_Lock();
   VKRDevice *dev = nullptr;
   if (!VKRVulkan_Init(nullptr) || (dev = VKRDevice_Create()) == nullptr) {
      return nullptr;
   }
   VKRenderer.device = dev;
   return dev;
}

} // namespace vkbench
