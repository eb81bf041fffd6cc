/*
 * What the files of the device share and no other module needs: the
 * driver ids and architecture indexes of the vendor rules, and the steps of
 * the device's creation and destruction that live in files of their own.
 *
 * VKRDevice_Create (vkrDevice.cpp) runs them in this order:
 * VKRDevice_CreateInstance (vkrDeviceInstance.cpp, with the messenger of
 * vkrDeviceMessages.cpp), VKRDevice_QueryCaps, VKRDevice_CreateVkDevice and
 * VKRDevice_FinishCaps (vkrDeviceCaps.cpp), then the device's own objects.
 */
#pragma once

#include "renderers/vulkan/vkrDevice.h"

/* Driver ids of the vendor and driver rules. */
#define VKR_DRIVER_AMD_PROPRIETARY 1
#define VKR_DRIVER_AMD_OPEN_SOURCE 2
#define VKR_DRIVER_RADV 3
#define VKR_DRIVER_NVIDIA 4
#define VKR_DRIVER_INTEL_WINDOWS 5
#define VKR_DRIVER_INTEL_MESA 6
#define VKR_DRIVER_QUALCOMM 8
#define VKR_DRIVER_LLVMPIPE 13

/* Architecture indexes the rules compare against. */
#define VKR_ARCH_NAVI10 14
#define VKR_ARCH_PASCAL 28
#define VKR_ARCH_BROADWELL 35

#define VKR_API_VERSION_1_1 0x401000u
/* Extension lists longer than this are taken as empty. */
#define VKR_MAX_EXTENSION_COUNT 2047u

/* What the instance half of the creation found, for the device's caps. */
struct VKRInstanceChoice {
   VKRPhysicalDeviceInfo chosen;
   /* Only the instance flags: debugUtils, debugMessenger, debugMarkers, surface. */
   VKRDeviceExtensions ext;
};

/*
 * Creates the instance (and the messenger when validation asked for it),
 * enumerates the physical devices and chooses one. FALSE: failed (logged).
 */
Bool VKRDevice_CreateInstance(VKRDevice *dev, VKRInstanceChoice *choice);
/* Destroys the messenger and, on the creating thread only, the instance. */
void VKRDevice_DestroyInstance(VKRDevice *dev);

/* The messenger of the validation messages, on the device's instance. */
void VKRDevice_CreateMessenger(VKRDevice *dev);
/* Destroys it and logs how many messages were suppressed. */
void VKRDevice_DestroyMessenger(VKRDevice *dev);

/*
 * The caps of the chosen device: driver kind, the extensions to enable
 * (into `extensions`), features, properties, limits, queue family and
 * memory properties, with the checks that refuse a device.
 * FALSE: the device cannot run the renderer (logged).
 */
Bool VKRDevice_QueryCaps(VKRDevice *dev, const VKRInstanceChoice *choice,
                         VKRNameList *extensions);
/*
 * vkCreateDevice over the chosen device with the core features, the
 * feature records of the enabled extensions and `extensions`.
 */
VkResult VKRDevice_CreateVkDevice(VKRDevice *dev, const VKRNameList *extensions,
                                  VkDevice *device);
/*
 * The caps that need the logical device or follow from the others: the
 * external memory and semaphore probes, the per-driver properties, the
 * vertex format quirks and the fence notification.
 */
void VKRDevice_FinishCaps(VKRDevice *dev);
