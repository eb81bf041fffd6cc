/*
 * The lost device: the one path that marks a device lost or abandoned
 * (see VKRDevice_MarkLost in vkrDevice.h).
 */
#include "renderers/vulkan/vkrDevice.h"

#include "base/log.h"
#include "base/panic.h"
#include "public/qelConfig.h"
#include "public/qelRenderOps.h"
#include "renderers/vulkan/vkrUtil.h"
#include "renderers/vulkan/vkrVulkan.h"

void
VKRDevice_MarkLost(VKRDevice *dev, VKRLostReason reason, const char *what, const char *file,
                   int line)
{
   VKRDeviceSubmitState *submit = &dev->submit;
   if (submit->lost) {
      return;
   }
   if (reason == VKR_LOST_ABANDONED) {
      Warning("Vulkan Renderer: Exit asked for while the device is busy: its work is left "
              "unfinished.\n");
   } else if (reason == VKR_LOST_CALL_FAILED) {
      Warning("Vulkan Renderer: %s call failed, result = %s\n", what,
              VKRUtil_ResultToString((uint32)VK_ERROR_DEVICE_LOST));
      if (!QELConfig_Get()->vkPostLostRenderer) {
         Panic("VERIFY %s:%d \n", file, line);
      }
      QELRenderOps_PostLostRenderer();
   } else {
      Warning("Vulkan Renderer: Vulkan %s has occured.\n", what);
      if (!QELConfig_Get()->vkPostLostRenderer) {
         Panic("Vulkan Renderer: Stopping due to %s.\n", what);
      }
      QELRenderOps_PostLostRenderer();
   }
   submit->lost = TRUE;
   submit->abandoned = reason == VKR_LOST_ABANDONED;
   submit->lostReason = reason;
   submit->lostFile = file;
   submit->lostLine = line;
   /* Work the device has not finished may still use its objects: none is released. */
   VKRVulkan_KeepDeviceObjects();
}
