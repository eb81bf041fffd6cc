/*
 * The device's auxiliary objects made on first use: format features, the
 * YCbCr conversions of the video formats, and the query pools by SVGA3D
 * query type.
 */
#include "base/log.h"
#include "base/util.h"
#include "public/svga3d_formats.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrUtil.h"

namespace {

/* One conversion: its format, a red/blue swap and the colour model. */
struct YcbcrRow {
   VkFormat format;
   Bool swap;
   VkSamplerYcbcrModelConversion model;
};

/* Entry k and k + 1 share a row; odd entries ask for linear chroma filtering. */
const YcbcrRow kYcbcrRows[VKR_NUM_YCBCR_CONVERSIONS / 2] = {
   { VK_FORMAT_G8_B8R8_2PLANE_420_UNORM, FALSE, VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601 },
   { VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM, TRUE, VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601 },
   { VK_FORMAT_G8B8G8R8_422_UNORM, FALSE, VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601 },
   { VK_FORMAT_B8G8R8G8_422_UNORM, FALSE, VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601 },
   { VK_FORMAT_B8G8R8G8_422_UNORM, TRUE, VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY },
   { VK_FORMAT_G8B8G8R8_422_UNORM, TRUE, VK_SAMPLER_YCBCR_MODEL_CONVERSION_RGB_IDENTITY },
};

/* Pool kind of SVGA3D query types 0 to 15; kinds above 3 use pool 3. */
const uint8 kQueryPoolKinds[16] = { 0, 2, 2, 1, 0, 3, 3, 0, 3, 4, 5, 6, 3, 4, 5, 6 };

}  // namespace

VkFormatFeatureFlags
VKRDevice_GetFormatFeatures(const VKRDevice *dev, VkFormat format)
{
   VkFormatProperties props = {};
   VK.GetPhysicalDeviceFormatProperties(dev->physDevice, format, &props);
   VkFormatFeatureFlags features = props.linearTilingFeatures | props.optimalTilingFeatures;
   if (dev->caps.isIntel && format >= VK_FORMAT_G8B8G8R8_422_UNORM &&
       format <= VK_FORMAT_G8_B8R8_2PLANE_420_UNORM &&
       (features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) != 0 &&
       (features &
        VK_FORMAT_FEATURE_SAMPLED_IMAGE_YCBCR_CONVERSION_SEPARATE_RECONSTRUCTION_FILTER_BIT) ==
          0) {
      features |= VK_FORMAT_FEATURE_SAMPLED_IMAGE_YCBCR_CONVERSION_LINEAR_FILTER_BIT;
   }
   return features;
}

uint32
VKRDevice_GetYcbcrIndex(uint32 svgaFormat, uint32 linear)
{
   VERIFY(linear <= 1);
   switch (svgaFormat) {
   case SVGA3D_NV12:
      return 0 + linear;
   case SVGA3D_YV12:
      return 2 + linear;
   case SVGA3D_YUY2:
      return 4 + linear;
   case SVGA3D_UYVY:
      return 6 + linear;
   case SVGA3D_R8G8_B8G8_UNORM:
      return 8 + linear;
   case SVGA3D_G8R8_G8B8_UNORM:
      return 10 + linear;
   default:
      return VKR_YCBCR_NONE;
   }
}

const VkSamplerYcbcrConversionInfo *
VKRDevice_GetYcbcrConversion(VKRDevice *dev, uint32 index, VkFormat *format,
                             VkFormatFeatureFlags *features)
{
   if (index >= VKR_NUM_YCBCR_CONVERSIONS) {
      return NULL;
   }
   const YcbcrRow &row = kYcbcrRows[index / 2];
   const VkFormatFeatureFlags f = VKRDevice_GetFormatFeatures(dev, row.format);
   *format = row.format;
   *features = f;
   VkSamplerYcbcrConversionInfo *info = &dev->ycbcrConversions[index];
   if (!dev->caps.ext.samplerYcbcrConversion || info->conversion != VK_NULL_HANDLE) {
      return info;
   }

   VkSamplerYcbcrConversionCreateInfo ycbcrCreateInfo = {};
   ycbcrCreateInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_CREATE_INFO;
   ycbcrCreateInfo.format = row.format;
   ycbcrCreateInfo.ycbcrModel = row.model;
   ycbcrCreateInfo.ycbcrRange = VK_SAMPLER_YCBCR_RANGE_ITU_NARROW;
   if (row.swap) {
      ycbcrCreateInfo.components = { VK_COMPONENT_SWIZZLE_B, VK_COMPONENT_SWIZZLE_G,
                                     VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_A };
   } else {
      ycbcrCreateInfo.components = { VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                                     VK_COMPONENT_SWIZZLE_IDENTITY,
                                     VK_COMPONENT_SWIZZLE_IDENTITY };
   }
   VkChromaLocation location = VK_CHROMA_LOCATION_MIDPOINT;
   if ((f & VK_FORMAT_FEATURE_MIDPOINT_CHROMA_SAMPLES_BIT) == 0) {
      VERIFY((f & VK_FORMAT_FEATURE_COSITED_CHROMA_SAMPLES_BIT) != 0);
      location = VK_CHROMA_LOCATION_COSITED_EVEN;
   }
   ycbcrCreateInfo.xChromaOffset = location;
   ycbcrCreateInfo.yChromaOffset = location;
   ycbcrCreateInfo.chromaFilter = VK_FILTER_NEAREST;
   if (index % 2 == 1) {
      if ((f & VK_FORMAT_FEATURE_SAMPLED_IMAGE_YCBCR_CONVERSION_LINEAR_FILTER_BIT) != 0) {
         ycbcrCreateInfo.chromaFilter = VK_FILTER_LINEAR;
      } else {
         Warning("Vulkan Renderer: chromaFilter = LINEAR not supported for %s\n",
                 VKRUtil_ResultToString((uint32)row.format));
      }
   }
   ycbcrCreateInfo.forceExplicitReconstruction = VK_FALSE;
   VKR_CHECK(CreateSamplerYcbcrConversionKHR(dev->device, &ycbcrCreateInfo, VK.allocator,
                                             &info->conversion));
   VERIFY(info->conversion != VK_NULL_HANDLE);
   info->sType = VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO;
   info->pNext = NULL;
   return info;
}

VKRSurface *
VKRDevice_CreateInternalBuffer(VKRDevice *dev, uint32 bindFlags, uint32 size)
{
   return VKRSurface_Create(dev, QELRENDEROPS_INVALID_ID, SVGA3D_BUFFER, 0, 1, bindFlags, 0, 1, 1,
                            0, 0, size, 1, 1, 1, 0, NULL);
}

VKRSurface *
VKRDevice_GetNullConstantBuffer(VKRDevice *dev)
{
   if (dev->nullConstantBuffer == NULL) {
      VKRSurface *s = VKRDevice_CreateInternalBuffer(dev, QELRENDEROPS_BIND_CONSTANT_BUFFER, 65536);
      VKRSurface_Zero(s);
      VkCommandBuffer cmd = VKRCommandEncoder_GetRawCommandBuffer(dev->encoder, s, NULL);
      VKRSurface_TransitionUsage(cmd, s, VKR_USAGE_CONSTANT_BUFFER);
      dev->nullConstantBuffer = s;
   }
   return dev->nullConstantBuffer;
}

VKRSurface *
VKRDevice_GetNullVertexBuffer(VKRDevice *dev)
{
   if (dev->nullVertexBuffer == NULL) {
      VKRSurface *s = VKRDevice_CreateInternalBuffer(
         dev, QELRENDEROPS_BIND_VERTEX_BUFFER | QELRENDEROPS_BIND_INDEX_BUFFER, 4096);
      VKRSurface_Zero(s);
      dev->nullVertexBuffer = s;
   }
   return dev->nullVertexBuffer;
}

VKRSurface *
VKRDevice_GetNullStreamOutputBuffer(VKRDevice *dev)
{
   if (dev->nullStreamOutputBuffer == NULL) {
      dev->nullStreamOutputBuffer =
         VKRDevice_CreateInternalBuffer(dev, QELRENDEROPS_BIND_STREAM_OUTPUT, 4);
   }
   return dev->nullStreamOutputBuffer;
}

VkQueryPool
VKRDevice_GetQueryPool(const VKRDevice *dev, uint32 svgaQueryType)
{
   if (svgaQueryType >= 16) {
      NOT_REACHED();
   }
   uint32 kind = kQueryPoolKinds[svgaQueryType];
   return dev->queryPools[kind > 3 ? 3 : kind];
}

void
VKRDevice_DestroyAuxObjects(VKRDevice *dev)
{
   VKRSurface **buffers[] = { &dev->nullConstantBuffer, &dev->nullVertexBuffer,
                              &dev->nullStreamOutputBuffer };
   for (VKRSurface **b : buffers) {
      if (*b != NULL) {
         /* The device's own objects may serve the last recorded work. */
         VKRCommandEncoder_SyncForObject(dev->encoder, (*b)->lastUseSeq, VKR_Sync_Debug);
         VKRSurface_Destroy(dev, *b);
         *b = NULL;
      }
   }
   for (VkSamplerYcbcrConversionInfo &info : dev->ycbcrConversions) {
      if (info.conversion != VK_NULL_HANDLE) {
         VK.DestroySamplerYcbcrConversionKHR(dev->device, info.conversion, VK.allocator);
         info.conversion = VK_NULL_HANDLE;
      }
   }
}
