/*
 * Validation messages: the messenger on the device's instance and its
 * callback, which drops known noise and filters repeats per owner (the
 * device, or the context current at the time) before printing.
 */
#include "renderers/vulkan/vkrDevice.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelConfig.h"
#include "renderers/vulkan/vkrDeviceInt.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrShimContext.h"
#include "renderers/vulkan/vkrUtil.h"

#include <cstring>

namespace {

/* Process-wide once flags of the known-noise filters; they survive restarts. */
struct NoiseState {
   // Index 0 serves messages that name R16_UNORM and index 1 those that name R32_SFLOAT, so each
   // format gets one notice of its own.
   Bool depthCompareSeen[2];
   Bool intelChromaFilterSeen;
};
NoiseState gNoise;

/* One step of the boost-style hash combine, on 64 bits. */
uint64
HashCombine(uint64 h, uint64 v)
{
   // The shifted h makes the result depend on order, so the same values fed in another order give
   // another hash. Unsigned overflow simply wraps.
   return h ^ (v + 0x9e3779b9ull + (h << 6) + (h >> 2));
}

}  // namespace

// A message passes the noise filters first, then the repeat filter, and is counted only after it
// is printed. Every path returns VK_FALSE, which lets the Vulkan call that raised the message go
// on.
VKAPI_ATTR VkBool32 VKAPI_CALL
VKRDevice_DebugMessageCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                               VkDebugUtilsMessageTypeFlagsEXT types,
                               const VkDebugUtilsMessengerCallbackDataEXT *data, void *)
{
   const char *message = data->pMessage != NULL ? data->pMessage : "";
   VKRDevice *dev = VKRenderer.device;
   // Without a device there is no log and no counter to filter with, so the message is printed as
   // it is.
   if (dev == NULL) {
      Warning("Vulkan Renderer: Vulkan error/warning: %s\n", message);
      return VK_FALSE;
   }

   int32 cid = VKRenderer.currentContextId;
   // The device's log is the fallback: it serves messages raised with no current context (a
   // negative id) or with an id that no longer resolves to one.
   VKRValidationMessageLog *log = &dev->messages.msgLog;
   if (cid >= 0) {
      VERIFY(cid < (int32)VKR_MAX_CONTEXTS);
      VKRShimContext *ctx = VKRenderer_GetContext((uint32)cid);
      if (ctx != NULL) {
         log = &ctx->msgLog;
      }
   }

   Bool isError = (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0;

   /* Known noise: depth-compare sampling of two formats the guests use. */
   if (isError && data->objectCount == 2 && data->pObjects != NULL &&
       data->pObjects[0].objectType == VK_OBJECT_TYPE_DESCRIPTOR_SET &&
       data->pObjects[1].objectType == VK_OBJECT_TYPE_IMAGE_VIEW &&
       strstr(message, "2_SAMPLED_IMAGE_DEPTH_COMPARISON") != NULL) {
      int variant = strstr(message, "R16_UNORM") != NULL    ? 0
                    : strstr(message, "R32_SFLOAT") != NULL ? 1
                                                            : -1;
      // A message that names neither format goes on to the normal filter. A match returns before
      // the counters, so ignored noise uses up no print budget and is not counted as suppressed.
      if (variant >= 0) {
         if (!gNoise.depthCompareSeen[variant]) {
            gNoise.depthCompareSeen[variant] = TRUE;
            Warning("Vulkan Renderer: Ignoring future validation errors like { this }: { \n%s\n}\n",
                    message);
         }
         return VK_FALSE;
      }
   }

   /* Known noise: chroma filtering of YCbCr conversions on Intel drivers. */
   if (dev->caps.isIntel && isError && (types & VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT) != 0 &&
       data->pMessageIdName != NULL &&
       strcmp(data->pMessageIdName, "VUID-VkSamplerYcbcrConversionCreateInfo-chromaFilter-01657") ==
          0) {
      if (!gNoise.intelChromaFilterSeen) {
         gNoise.intelChromaFilterSeen = TRUE;
         Warning("Vulkan Renderer: Ignoring future validation errors like { this }: { \n%s\n}\n",
                 message);
      }
      return VK_FALSE;
   }

   Bool verbose = QELConfig_Get()->vkVerbosity >= VKR_MESSAGE_VERBOSE_LEVEL;
   Bool passed = FALSE;
   Bool tableFilled = FALSE;
   Bool repeatsExhausted = FALSE;
   // Once either budget is used up, passed stays FALSE and the message is suppressed without a
   // table lookup.
   if (!verbose && dev->messages.numMessagesPrinted < VKR_MESSAGE_MAX_PER_DEVICE &&
       log->numPrinted < VKR_MESSAGE_MAX_PER_LOG) {
      uint64 h = (uint64)(int64)data->messageIdNumber;
      // Severity is scaled by 8 to keep it clear of the low type bits: a validation error gives 2
      // + 8 * 0x1000 = 0x8002.
      h = HashCombine(h, (uint64)types + 8 * (uint64)severity);
      // Types are hashed but handles are not, so the same complaint about two different images
      // counts as a repeat.
      for (uint32 i = 0; i < data->objectCount && data->pObjects != NULL; i++) {
         h = HashCombine(h, (uint64)data->pObjects[i].objectType);
      }
      // A table entry holds the 60-bit code above a 4-bit repeat count. VKR_MESSAGE_MAX_REPEATS
      // must therefore not exceed 15, or the count would spill into the code.
      uint64 code = h & ((1ull << 60) - 1);

      Bool known = FALSE;
      for (uint32 i = 0; i < log->numCodes; i++) {
         if ((log->codes[i] >> 4) == code) {
            known = TRUE;
            uint64 count = log->codes[i] & 0xf;
            if (count < VKR_MESSAGE_MAX_REPEATS) {
               count++;
               log->codes[i] = (code << 4) | count;
               passed = TRUE;
               repeatsExhausted = count == VKR_MESSAGE_MAX_REPEATS;
            }
            break;
         }
      }
      // A new code starts with count 1. When the table is full, codes not yet in it are dropped
      // while known ones can still repeat up to their limit.
      if (!known && log->numCodes < VKR_MESSAGE_LOG_CODES) {
         log->codes[log->numCodes++] = (code << 4) | 1;
         passed = TRUE;
         tableFilled = log->numCodes == VKR_MESSAGE_LOG_CODES;
      }
   }

   if (!verbose && !passed) {
      // The old value is tested, so the hint is printed for the first suppressed message alone;
      // the total is reported when the messenger is destroyed.
      if (dev->messages.numMessagesSuppressed++ == 0) {
         Warning("VKRenderer: suppressed first validation message. Increase qel.vk.verbosity "
                 "for more messages.\n\n");
      }
      return VK_FALSE;
   }

   if ((severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0) {
      Warning("Vulkan error: %s\n", message);
   } else if ((severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) != 0) {
      Warning("Vulkan warning: %s\n", message);
   } else if ((severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT) != 0) {
      Warning("Vulkan info: %s\n", message);
   } else {
      Warning("Vulkan message: %s\n", message);
   }
   // Verbose printing leaves the budgets untouched, and the notices below do not apply to it.
   if (verbose) {
      return VK_FALSE;
   }
   if (tableFilled) {
      Warning("VKRenderer: No new unique message codes will be printed for cid %d, hash table "
              "is full.\n\n", cid);
   }
   if (repeatsExhausted) {
      Warning("VKRenderer: No more messages with the same [ code ] + flags as the last printed "
              "message will be emitted for cid %d.\n\n", cid);
   }
   // The limits are tested for equality right after the increment, so each notice follows the last
   // message printed and appears once.
   if (++log->numPrinted == VKR_MESSAGE_MAX_PER_LOG) {
      Warning("VKRenderer: No more messages will be printed for cid %d, too many in total.\n\n",
              cid);
   }
   if (++dev->messages.numMessagesPrinted == VKR_MESSAGE_MAX_PER_DEVICE) {
      Warning("VKRenderer: No more messages will be printed until renderer reset.\n\n");
   }
   return VK_FALSE;
}

void
VKRDevice_CreateMessenger(VKRDevice *dev)
{
   VkDebugUtilsMessengerCreateInfoEXT createInfo = {};
   createInfo.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
   // The verbose severity is not subscribed to, so such messages do not reach the callback.
   createInfo.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
   createInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
   createInfo.pfnUserCallback = VKRDevice_DebugMessageCallback;
   VKR_CHECK(CreateDebugUtilsMessengerEXT(dev->inst.instance, &createInfo, VK.allocator,
                                          &dev->messages.debugCallback));
}

void
VKRDevice_DestroyMessenger(VKRDevice *dev)
{
   // The handle is cleared after destruction, so a second call, or one without a messenger, does
   // nothing. The instance must still exist here.
   if (dev->messages.debugCallback == VK_NULL_HANDLE) {
      return;
   }
   VK.DestroyDebugUtilsMessengerEXT(dev->inst.instance, dev->messages.debugCallback, VK.allocator);
   dev->messages.debugCallback = VK_NULL_HANDLE;
   if (dev->messages.numMessagesSuppressed != 0) {
      Warning("VKRenderer: Validation layer nTotalMessagesSuppressed=%lu\n",
              (unsigned long)dev->messages.numMessagesSuppressed);
   }
}
