/*
 * Samplers (see vkrSampler.h).
 */
#include "renderers/vulkan/vkrSampler.h"

#include "renderers/vulkan/vkrResourceView.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrUtil.h"

#include <algorithm>
#include <cfloat>
#include <atomic>

namespace {

// Both flags live as long as the process, so a device started later does not repeat a warning an
// earlier one already gave.
std::atomic<bool> gTooManyWarned;
std::atomic<bool> gBorderWarned;

/* Guest address modes 1-6. */
bool
AddressMode(uint32 mode, VkSamplerAddressMode *out)
{
   // Indexed by mode - 1: mode 1 repeats, mode 4 clamps to the border, and modes 3 and 6 both
   // become clamp-to-edge.
   static const VkSamplerAddressMode kModes[] = {
      VK_SAMPLER_ADDRESS_MODE_REPEAT,          VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT,
      VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,   VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER,
      VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
   };
   if (mode < 1 || mode > 6) {
      return false;
   }
   *out = kModes[mode - 1];
   return true;
}

// Guest value 1 is nearest and 2 is linear; 0 and anything above 2 fail. The mip filter is not
// passed through here because 0 is acceptable for it.
bool
Filter(uint32 f, VkFilter *out)
{
   if (f != 1 && f != 2) {
      return false;
   }
   *out = f == 2 ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
   return true;
}

/* Takes the object and counts it; past the limit it shares the default sampler. */
VKRSampler *
Alloc(VKRDevice *dev)
{
   // The zeroed memory matters: Destroy decides what to release from the flags and the null
   // handles.
   VKRSampler *s = static_cast<VKRSampler *>(
      QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, sizeof(VKRSampler)));
   // The object is counted even if it ends up without a VkSampler of its own, and Destroy takes
   // that one off again either way. With a limit of 4000, the 4000th still gets its own sampler
   // and the 4001st shares.
   dev->sampling.liveSamplerCount++;
   if (dev->sampling.liveSamplerCount > dev->caps.props.limits.maxSamplerAllocationCount) {
      if (VKRUtil_FirstTime(gTooManyWarned)) {
         Warning("Vulkan Renderer: Too many samplers (%u)\n", dev->sampling.liveSamplerCount);
      }
      VERIFY(dev->sampling.defaultSampler != NULL);
      s->sharesDefault = 1;
      s->sampler = dev->sampling.defaultSampler->sampler;
   }
   return s;
}

// For an object Alloc has already counted but whose state cannot be translated. The flag marks the
// handle as borrowed, so Destroy leaves it alone.
void
ShareDefault(VKRDevice *dev, VKRSampler *s)
{
   VERIFY(dev->sampling.defaultSampler != NULL);
   s->sharesDefault = 1;
   s->sampler = dev->sampling.defaultSampler->sampler;
}

}  // namespace

// Guest functions 1 to 8 are the Vulkan ops 0 to 7 shifted by one: 1 is NEVER, 2 is LESS, 8 is
// ALWAYS. Function 0 has no counterpart and is taken as ALWAYS. On FALSE, *op is left unchanged.
Bool
VKRSampler_CompareOp(uint32 svgaFunc, VkCompareOp *op)
{
   if (svgaFunc > 8) {
      return FALSE;
   }
   *op = svgaFunc == 0 ? VK_COMPARE_OP_ALWAYS : (VkCompareOp)(svgaFunc - 1);
   return TRUE;
}

// Brightness decides first, by weighted luminance, and alpha only separates the two blacks. Pure
// red with alpha 1 weighs 0.2126 and becomes opaque black; pure green weighs 0.7152 and becomes
// opaque white.
VkBorderColor
VKRSampler_NearestBorderColor(const float c[4])
{
   if (0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2] >= 0.5f) {
      return VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
   }
   return c[3] >= 0.5f ? VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK
                       : VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
}

VKRSampler *
VKRSampler_Create(VKRDevice *dev, const Shim3DSamplerDesc *d)
{
   VKRSampler *s = Alloc(dev);
   s->conversionKind = VKR_SAMPLER_GUEST;
   // Kept even when the default sampler is shared, since VKRSampler_ForView reads the filters from
   // here.
   s->desc = *d;
   if (s->sharesDefault) {
      return s;
   }

   VkSamplerCreateInfo createInfo = {};
   createInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
   VkCompareOp compareOp = VK_COMPARE_OP_NEVER;
   // The comparison function is checked only when comparison is on, so an out-of-range function in
   // a plain sampler does no harm. The address and filter translations write straight into
   // createInfo, which is abandoned if a later test fails.
   const bool valid = AddressMode(d->addressU, &createInfo.addressModeU) &&
                      AddressMode(d->addressV, &createInfo.addressModeV) &&
                      AddressMode(d->addressW, &createInfo.addressModeW) &&
                      Filter(d->magFilter, &createInfo.magFilter) &&
                      Filter(d->minFilter, &createInfo.minFilter) && d->mipFilter <= 2 &&
                      (d->compareEnable != 1 || VKRSampler_CompareOp(d->compareFunc, &compareOp));
   if (!valid) {
      /* Guest values the device model let through: no sampler of their own. */
      Warning("Vulkan Renderer: Unsupported sampler state (address %u/%u/%u, filter %u/%u/%u, "
              "comparison %u)\n", d->addressU, d->addressV, d->addressW, d->mipFilter,
              d->magFilter, d->minFilter, d->compareFunc);
      ShareDefault(dev, s);
      return s;
   }
   createInfo.mipmapMode =
      d->mipFilter == 2 ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
   const VkPhysicalDeviceLimits &limits = dev->caps.props.limits;
   // Vulkan requires the absolute bias to stay within the device limit.
   createInfo.mipLodBias = std::clamp(d->lodBias, -limits.maxSamplerLodBias,
                                      limits.maxSamplerLodBias);
   // A guest value of 0 also enables anisotropy, but the clamp below raises it to 1.0, the lowest
   // value Vulkan accepts.
   createInfo.anisotropyEnable = d->maxAnisotropy != 1;
   createInfo.maxAnisotropy =
      std::clamp((float)d->maxAnisotropy, 1.0f, limits.maxSamplerAnisotropy);
   if (dev->caps.isLlvmpipe && !QELConfig_Get()->vkEnableSWAnisotropicFiltering) {
      createInfo.anisotropyEnable = VK_FALSE;
      createInfo.maxAnisotropy = 1.0f;
   }
   if (d->compareEnable == 1) {
      createInfo.compareEnable = VK_TRUE;
      createInfo.compareOp = compareOp;
   }
   createInfo.minLod = d->minLOD;
   createInfo.maxLod = d->maxLOD;
   createInfo.unnormalizedCoordinates = VK_FALSE;
   if (dev->caps.ext.nonSeamlessCubeMap && d->nonSeamlessCube) {
      createInfo.flags |= VK_SAMPLER_CREATE_NON_SEAMLESS_CUBE_MAP_BIT_EXT;
   }

   VkSamplerCustomBorderColorCreateInfoEXT custom = {};
   // The border colour is read only by clamp-to-border axes, so other samplers skip this block and
   // take no custom slot.
   const bool border = createInfo.addressModeU == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER ||
                       createInfo.addressModeV == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER ||
                       createInfo.addressModeW == VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
   if (border) {
      const float *c = d->borderColor;
      // The three standard colours are matched exactly first, so that the limited custom slots go
      // only to colours that need one.
      if (c[0] == 1.0f && c[1] == 1.0f && c[2] == 1.0f && c[3] == 1.0f) {
         createInfo.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE;
      } else if (c[0] == 0.0f && c[1] == 0.0f && c[2] == 0.0f && c[3] == 0.0f) {
         createInfo.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
      } else if (c[0] == 0.0f && c[1] == 0.0f && c[2] == 0.0f && c[3] == 1.0f) {
         createInfo.borderColor = VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK;
      } else if (dev->sampling.customBorderColorSamplersLeft > 0) {
         // The slot is returned by VKRSampler_Destroy, which relies on holdsBorderSlot being set
         // together with this decrement.
         dev->sampling.customBorderColorSamplersLeft--;
         s->holdsBorderSlot = 1;
         custom.sType = VK_STRUCTURE_TYPE_SAMPLER_CUSTOM_BORDER_COLOR_CREATE_INFO_EXT;
         for (uint32 i = 0; i < 4; i++) {
            custom.customBorderColor.float32[i] = c[i];
         }
         // An undefined format is allowed only with customBorderColorWithoutFormat;
         // VKRSampler_CreateDefault leaves the budget at 0 without that feature, so this branch is
         // then not reached.
         custom.format = VK_FORMAT_UNDEFINED;
         createInfo.borderColor = VK_BORDER_COLOR_FLOAT_CUSTOM_EXT;
         VKRUtil_PushNext(&createInfo, &custom);
      } else {
         if (VKRUtil_FirstTime(gBorderWarned)) {
            Warning("Border Color Not Supported: (%f, %f, %f, %f)\n", c[0], c[1], c[2], c[3]);
         }
         createInfo.borderColor = VKRSampler_NearestBorderColor(c);
      }
   }
   VKR_CHECK(CreateSampler(dev->device, &createInfo, VK.allocator, &s->sampler));
   VERIFY(s->sampler != VK_NULL_HANDLE);
   // The twin is a second VkSampler and counts separately. At the limit it is left out and
   // plainSampler stays null, so users must be ready for that.
   if (createInfo.compareEnable &&
       dev->sampling.liveSamplerCount < dev->caps.props.limits.maxSamplerAllocationCount) {
      /* The twin for programs that sample without comparison (with a comparison sampler
       * their reads are undefined, and some compilers fail on them). */
      createInfo.compareEnable = VK_FALSE;
      createInfo.compareOp = VK_COMPARE_OP_NEVER;
      // The twin holds no border slot of its own, so the custom colour is replaced by the nearest
      // standard one and its chained structure dropped.
      if (createInfo.borderColor == VK_BORDER_COLOR_FLOAT_CUSTOM_EXT) {
         createInfo.pNext = NULL;
         createInfo.borderColor = VKRSampler_NearestBorderColor(d->borderColor);
      }
      VKR_CHECK(CreateSampler(dev->device, &createInfo, VK.allocator, &s->plainSampler));
      VERIFY(s->plainSampler != VK_NULL_HANDLE);
      dev->sampling.liveSamplerCount++;
   }
   return s;
}

// Must run before any other sampler is made, because the fallback paths borrow this handle. It
// also sets the budget of custom border colours.
void
VKRSampler_CreateDefault(VKRDevice *dev)
{
   const VKRDeviceCaps &c = dev->caps;
   dev->sampling.customBorderColorSamplersLeft =
      c.ext.customBorderColor && c.customBorderColorFeatures.customBorderColorWithoutFormat
         ? c.customBorderColorProps.maxCustomBorderColorSamplers
         : 0;
   Shim3DSamplerDesc d = {};
   d.addressU = d.addressV = d.addressW = 3;
   d.mipFilter = d.magFilter = d.minFilter = 2;
   for (float &color : d.borderColor) {
      color = 1.0f;
   }
   // The widest finite range, so that the LOD is never clamped by this sampler.
   d.minLOD = -FLT_MAX;
   d.maxLOD = FLT_MAX;
   d.maxAnisotropy = 1;
   VERIFY(dev->sampling.liveSamplerCount == 0);
   dev->sampling.defaultSampler = VKRSampler_Create(dev, &d);
   // Exactly one: comparison is off in the zeroed description, so no twin was counted.
   VERIFY(dev->sampling.defaultSampler != NULL && dev->sampling.liveSamplerCount == 1);
}

// Objects that share the default hold a copy of its handle, so they must no longer be in use by
// now.
void
VKRSampler_DestroyDefault(VKRDevice *dev)
{
   if (dev->sampling.defaultSampler != NULL) {
      VKRSampler_Destroy(dev, dev->sampling.defaultSampler);
      dev->sampling.defaultSampler = NULL;
   }
}

// Y'CbCr samplers are returned as they are, since their filter belongs to the conversion. The twin
// belongs to `s` and is freed with it, so callers must not destroy the result separately.
VKRSampler *
VKRSampler_ForView(VKRDevice *dev, VKRSampler *s, const VKRResourceView *view)
{
   const Shim3DSamplerDesc &d = s->desc;
   if (view == NULL || !view->noLinearFilter || s->conversionKind != VKR_SAMPLER_GUEST ||
       (d.magFilter != 2 && d.minFilter != 2 && d.mipFilter != 2 && d.maxAnisotropy <= 1)) {
      return s;
   }
   if (s->nearest == NULL) {
      Shim3DSamplerDesc nearest = d;
      nearest.magFilter = nearest.minFilter = 1;
      // A mip filter of 0 stays 0 and 2 drops to 1. With every filter at most 1 and anisotropy 1,
      // the twin never needs a twin of its own.
      nearest.mipFilter = std::min<uint8>(nearest.mipFilter, 1);
      nearest.maxAnisotropy = 1;
      s->nearest = VKRSampler_Create(dev, &nearest);
   }
   return s->nearest;
}

VKRSampler *
VKRSampler_CreateYcbcr(VKRDevice *dev, uint32 kind)
{
   VERIFY(kind < VKR_NUM_YCBCR_CONVERSIONS);
   VKRSampler *s = Alloc(dev);
   s->conversionKind = kind;
   VkFormat format = VK_FORMAT_UNDEFINED;
   VkFormatFeatureFlags features = 0;
   // Fetched before the sharing test, so the object records its conversion even when it borrows
   // the default handle. The structure stays outside the sampler's ownership; Destroy does not
   // free it.
   s->conversion = VKRDevice_GetYcbcrConversion(dev, kind, &format, &features);
   if (s->sharesDefault) {
      return s;
   }
   VkFilter filter = VK_FILTER_NEAREST;
   // Odd kinds ask for linear filtering, which is granted only if the format reports one of the
   // two features; otherwise the filter stays nearest.
   if ((kind & 1) != 0) {
      const VkFormatFeatureFlags linear =
         VK_FORMAT_FEATURE_SAMPLED_IMAGE_YCBCR_CONVERSION_LINEAR_FILTER_BIT |
         VK_FORMAT_FEATURE_SAMPLED_IMAGE_YCBCR_CONVERSION_SEPARATE_RECONSTRUCTION_FILTER_BIT;
      if ((features & linear) != 0) {
         filter = VK_FILTER_LINEAR;
      } else {
         Warning("Vulkan Renderer: lumaFilter = LINEAR not supported for %s\n",
                 VKRUtil_ResultToString((uint32)format));
      }
   }
   VkSamplerCreateInfo createInfo = {};
   createInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
   VkSamplerYcbcrConversionInfo chained = {};
   if (s->conversion != NULL && s->conversion->conversion != VK_NULL_HANDLE) {
      // A local copy, so that chaining it does not touch the shared conversion structure.
      chained = *s->conversion;
      chained.pNext = NULL;
      VKRUtil_PushNext(&createInfo, &chained);
   }
   createInfo.magFilter = filter;
   createInfo.minFilter = filter;
   createInfo.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
   // Vulkan demands clamp-to-edge on all axes, and no anisotropy, for a sampler with a conversion.
   createInfo.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
   createInfo.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
   createInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
   VKR_CHECK(CreateSampler(dev->device, &createInfo, VK.allocator, &s->sampler));
   VERIFY(s->sampler != VK_NULL_HANDLE);
   return s;
}

// Undoes what Create took: border slot, own handle, twins and counts. The GPU must be done with
// the sampler, as the handles go at once.
void
VKRSampler_Destroy(VKRDevice *dev, VKRSampler *s)
{
   VERIFY(s != NULL && dev->sampling.liveSamplerCount > 0);
   if (s->holdsBorderSlot) {
      dev->sampling.customBorderColorSamplersLeft++;
   }
   if (!s->sharesDefault) {
      VK.DestroySampler(dev->device, s->sampler, VK.allocator);
   }
   if (s->plainSampler != VK_NULL_HANDLE) {
      // This object alone accounts for two at this point, its own sampler and the twin.
      VERIFY(dev->sampling.liveSamplerCount > 1);
      VK.DestroySampler(dev->device, s->plainSampler, VK.allocator);
      dev->sampling.liveSamplerCount--;
   }
   if (s->nearest != NULL) {
      // The recursion goes one level deep, because a nearest twin never gets one itself.
      VKRSampler_Destroy(dev, s->nearest);
   }
   QELMM_Free(QELMMPool_VulkanRenderer, s);
   dev->sampling.liveSamplerCount--;
}
