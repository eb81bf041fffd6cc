/*
 * Samplers: VkSamplers for guest sampler states and the immutable samplers
 * that carry a Y'CbCr conversion. Past the device's sampler limit every
 * new object shares the device's default sampler; custom border colours
 * are rationed by the device's slot count and otherwise fall back to the
 * nearest standard colour.
 *
 * Entered with glLock held (svga thread; the qel thread at device start
 * and stop). The once-per-process warnings are process-global.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/shim3dTypes.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRDevice;

/* conversionKind of an ordinary guest sampler. */
#define VKR_SAMPLER_GUEST 13u

struct VKRSampler {
   VkSampler sampler;
   VkSampler plainSampler;  /* a comparison sampler's twin without comparison, or null */
   uint8 sharesDefault;     /* the VkSampler is the device's default sampler's */
   uint8 holdsBorderSlot;   /* one custom-border-colour slot is taken */
   uint32 conversionKind;   /* VKR_SAMPLER_GUEST or a Y'CbCr conversion index 0-11 */
   const VkSamplerYcbcrConversionInfo *conversion;
   Shim3DSamplerDesc desc;
   struct VKRSampler *nearest; /* the twin with every filter nearest, made on first use */
};

/*
 * A guest sampler. A description with an address mode, filter or
 * comparison function out of range is refused with a warning and gets an
 * object that shares the default sampler.
 */
VKRSampler *VKRSampler_Create(VKRDevice *dev, const Shim3DSamplerDesc *desc);
/*
 * The device's sampler budget and its default sampler (clamped, linear,
 * unlimited LOD), made with the device as its first and only sampler.
 */
void VKRSampler_CreateDefault(VKRDevice *dev);
/* Frees the default sampler (device teardown). */
void VKRSampler_DestroyDefault(VKRDevice *dev);

/*
 * The sampler to read a view with: `s` itself, or, when `s` filters
 * linearly (or anisotropically) and the view's format cannot be filtered
 * so, its twin with nearest filters.
 */
VKRSampler *VKRSampler_ForView(VKRDevice *dev, VKRSampler *s, const struct VKRResourceView *view);
/* The immutable sampler of Y'CbCr conversion `kind` (0 to 11). */
VKRSampler *VKRSampler_CreateYcbcr(VKRDevice *dev, uint32 kind);
void VKRSampler_Destroy(VKRDevice *dev, VKRSampler *sampler);

/* The Vulkan compare op of an SVGA3D comparison function (0 always, 1-8); FALSE above 8. */
Bool VKRSampler_CompareOp(uint32 svgaFunc, VkCompareOp *op);
/* The standard border colour that stands in for a custom one. */
VkBorderColor VKRSampler_NearestBorderColor(const float color[4]);
