/*
 * The device's auxiliary objects made on first use: format features, the
 * YCbCr conversions of the video formats, and the query pools by SVGA3D
 * query type.
 */
#include "base/log.h"
#include "base/util.h"
#include "public/svga3d_formats.h"
#include "renderers/vulkan/vkrBlit.h"
#include "renderers/vulkan/vkrChangeMap.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSampler.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrUtil.h"

namespace {

/* One conversion: its format, a red/blue swap and the colour model. */
struct YcbcrRow {
   VkFormat format;
   // When set, the conversion's component mapping exchanges red and blue; otherwise the mapping is
   // identity.
   Bool swap;
   // RGB_IDENTITY makes the sampler pass the channels through without a colour matrix, for packed
   // 4:2:2 data that already holds RGB; YCBCR_601 applies the BT.601 matrix.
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

/* Placeholder of a resource-kind index: its surface and its view. */
struct NullViewRow {
   uint32 dimension;     /* of the surface */
   // Six for the cube rows, one face per layer. The same number becomes the slice count of the
   // view, so the view covers the whole surface.
   uint32 layers;
   // Used for placeholder views and for buffer views in both modes. A non-placeholder image view
   // takes SVGA3D_R8_UNORM instead.
   uint32 viewFormat;
   uint32 viewDimension;
   // Zero marks an image row and keeps the view's element count at zero, which also avoids a
   // division by zero in ZeroView.
   uint32 elementBytes;  /* buffers: bytes per view element */
};

// Must stay a multiple of each non-zero elementBytes in kNullViews, so that the view's elements
// fill the buffer exactly.
constexpr uint32 kNullBufferBytes = 4096;

// Indexed directly by the resource kind, so the row order is part of the contract with the callers
// of VKRDevice_GetNullView and VKRDevice_GetOpaqueBlackView. Surface type, layers and view
// dimension must agree within a row: a cube row needs six layers, a buffer row a non-zero element
// size.
const NullViewRow kNullViews[VKR_NUM_NULL_VIEWS] = {
   { QELRENDEROPS_TYPE_VOLUME, 1, SVGA3D_R32_FLOAT, 3, 0 },
   { QELRENDEROPS_TYPE_2D, 1, SVGA3D_R32_FLOAT, 2, 0 },
   { QELRENDEROPS_TYPE_2D, 1, SVGA3D_R32_FLOAT, 2, 0 },
   { QELRENDEROPS_TYPE_VOLUME, 1, SVGA3D_R32_FLOAT, 3, 0 },
   { QELRENDEROPS_TYPE_CUBE, 6, SVGA3D_R32_FLOAT, 4, 0 },
   { QELRENDEROPS_TYPE_2D, 1, SVGA3D_R32_FLOAT, 2, 0 },
   { QELRENDEROPS_TYPE_2D, 1, SVGA3D_R32_FLOAT, 2, 0 },
   { QELRENDEROPS_TYPE_BUFFER, 1, SVGA3D_R32G32B32A32_FLOAT, 0, 16 },
   { QELRENDEROPS_TYPE_2D, 1, SVGA3D_R32_FLOAT, 2, 0 },
   { QELRENDEROPS_TYPE_2D, 1, SVGA3D_R32_FLOAT, 2, 0 },
   { QELRENDEROPS_TYPE_CUBE, 6, SVGA3D_R32_FLOAT, 4, 0 },
   { QELRENDEROPS_TYPE_BUFFER, 1, SVGA3D_R32_UINT, 0, 4 },
   { QELRENDEROPS_TYPE_BUFFER, 1, SVGA3D_R32_UINT, 0, 4 },
};

/* Pool kind of SVGA3D query types 0 to 15; kinds above 3 use pool 3. */
const uint8 kQueryPoolKinds[16] = { 0, 2, 2, 1, 0, 3, 3, 0, 3, 4, 5, 6, 3, 4, 5, 6 };

}  // namespace

// Merges the features of linear and optimal tiling. A set bit therefore means that at least one
// tiling supports the feature, not which one; a caller that depends on a particular tiling can't
// learn that from this result.
VkFormatFeatureFlags
VKRDevice_GetFormatFeatures(const VKRDevice *dev, VkFormat format)
{
   VkFormatProperties props = {};
   VK.GetPhysicalDeviceFormatProperties(dev->inst.physDevice, format, &props);
   VkFormatFeatureFlags features = props.linearTilingFeatures | props.optimalTilingFeatures;
   // The range test relies on the numeric order of the VkFormat enum. The four values from
   // G8B8G8R8_422 to G8_B8R8_2PLANE_420 are consecutive, and they are exactly the formats used in
   // kYcbcrRows.
   if (dev->caps.isIntel && format >= VK_FORMAT_G8B8G8R8_422_UNORM &&
       format <= VK_FORMAT_G8_B8R8_2PLANE_420_UNORM &&
       (features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) != 0 &&
       (features &
        VK_FORMAT_FEATURE_SAMPLED_IMAGE_YCBCR_CONVERSION_SEPARATE_RECONSTRUCTION_FILTER_BIT) ==
          0) {
      // On Intel, a format that filters linearly but reports no separate reconstruction filter is
      // taken to support linear chroma filtering as well. Without this bit
      // VKRDevice_GetYcbcrConversion would fall back to nearest chroma for the odd indices.
      features |= VK_FORMAT_FEATURE_SAMPLED_IMAGE_YCBCR_CONVERSION_LINEAR_FILTER_BIT;
   }
   return features;
}

// The result is twice the row number in kYcbcrRows plus the linear flag, so the cases must follow
// the order of that table. For example SVGA3D_YV12 with linear 1 gives 3: 3 / 2 selects row 1, the
// three-plane format, and 3 % 2 asks for linear chroma.
uint32
VKRDevice_GetYcbcrIndex(uint32 svgaFormat, uint32 linear)
{
   // A larger value would spill into the index range of the next format.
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

// Returns the device's own cache entry, which stays owned by the device until
// VKRDevice_DestroyAuxObjects. For an index out of range the result is NULL and neither output is
// written; otherwise both outputs are filled on every call, also when the conversion already
// exists.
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
   VkSamplerYcbcrConversionInfo *info = &dev->aux.ycbcrConversions[index];
   // A non-null handle marks an entry as made. Without the extension the entry is returned with no
   // conversion created, so callers must check the handle before they chain the structure into a
   // Vulkan create call.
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
   // Midpoint siting is preferred, with cosited as the fallback. Vulkan allows a chroma offset
   // only if the format reports the matching feature bit, and a format usable for conversion must
   // report at least one of the two.
   VkChromaLocation location = VK_CHROMA_LOCATION_MIDPOINT;
   if ((f & VK_FORMAT_FEATURE_MIDPOINT_CHROMA_SAMPLES_BIT) == 0) {
      VERIFY((f & VK_FORMAT_FEATURE_COSITED_CHROMA_SAMPLES_BIT) != 0);
      location = VK_CHROMA_LOCATION_COSITED_EVEN;
   }
   ycbcrCreateInfo.xChromaOffset = location;
   ycbcrCreateInfo.yChromaOffset = location;
   ycbcrCreateInfo.chromaFilter = VK_FILTER_NEAREST;
   // Linear chroma is a request, not a guarantee. If the format lacks the feature, the odd entry
   // is still created, with nearest filtering, and a warning is logged.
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
   // The header is filled in only after creation, which makes the entry ready to be chained
   // through pNext.
   info->sType = VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO;
   info->pNext = NULL;
   return info;
}

// Makes a single-layer buffer surface with no SVGA3D surface id. The size is in bytes. The
// contents aren't cleared here; callers that need zeros call VKRSurface_Zero themselves.
VKRSurface *
VKRDevice_CreateInternalBuffer(VKRDevice *dev, uint32 bindFlags, uint32 size)
{
   return VKRSurface_Create(dev, QELRENDEROPS_INVALID_ID, SVGA3D_BUFFER, 0, 1, bindFlags, 0, 1, 1,
                            0, 0, size, 1, 1, 1, 0, NULL);
}

// Created at the first call and then shared. The device keeps ownership, so callers must not
// destroy the result; the same holds for the other getters here that create on first use.
VKRBlit *
VKRDevice_GetQuadBlitter(VKRDevice *dev)
{
   if (dev->aux.quadBlitter == NULL) {
      dev->aux.quadBlitter = VKRBlit_Create(dev);
   }
   return dev->aux.quadBlitter;
}

VKRChangeMap *
VKRDevice_GetChangeMapEngine(VKRDevice *dev)
{
   if (dev->aux.changeMapEngine == NULL) {
      dev->aux.changeMapEngine = VKRChangeMap_Create(dev);
   }
   return dev->aux.changeMapEngine;
}

VKRSurface *
VKRDevice_GetNullConstantBuffer(VKRDevice *dev)
{
   if (dev->aux.nullConstantBuffer == NULL) {
      VKRSurface *s = VKRDevice_CreateInternalBuffer(dev, QELRENDEROPS_BIND_CONSTANT_BUFFER, 65536);
      // Zeroing is recorded before the transition, so that the buffer ends up in constant-buffer
      // usage with its contents already written. The cache slot is set last, once the buffer is
      // ready to bind.
      VKRSurface_Zero(s);
      VkCommandBuffer cmd = VKRCommandEncoder_GetRawCommandBuffer(dev->encoder, s, NULL);
      VKRSurface_TransitionUsage(cmd, s, VKR_USAGE_CONSTANT_BUFFER);
      dev->aux.nullConstantBuffer = s;
   }
   return dev->aux.nullConstantBuffer;
}

VKRSurface *
VKRDevice_GetNullVertexBuffer(VKRDevice *dev)
{
   if (dev->aux.nullVertexBuffer == NULL) {
      // One zeroed buffer carries both bind flags, so it can stand in for a missing vertex buffer
      // or index buffer.
      VKRSurface *s = VKRDevice_CreateInternalBuffer(
         dev, QELRENDEROPS_BIND_VERTEX_BUFFER | QELRENDEROPS_BIND_INDEX_BUFFER, 4096);
      VKRSurface_Zero(s);
      dev->aux.nullVertexBuffer = s;
   }
   return dev->aux.nullVertexBuffer;
}

VKRSurface *
VKRDevice_GetNullStreamOutputBuffer(VKRDevice *dev)
{
   // Unlike the constant and vertex buffers this one isn't zeroed, as stream output writes to it
   // rather than reading it.
   if (dev->aux.nullStreamOutputBuffer == NULL) {
      dev->aux.nullStreamOutputBuffer =
         VKRDevice_CreateInternalBuffer(dev, QELRENDEROPS_BIND_STREAM_OUTPUT, 4);
   }
   return dev->aux.nullStreamOutputBuffer;
}

// Several query types can share a pool. Type 1 has kind 2 and uses pool 2, while type 11 has kind
// 6, which is clamped to pool 3.
VkQueryPool
VKRDevice_GetQueryPool(const VKRDevice *dev, uint32 svgaQueryType)
{
   // Guards the 16-entry table against being read past its end.
   if (svgaQueryType >= 16) {
      NOT_REACHED();
   }
   uint32 kind = kQueryPoolKinds[svgaQueryType];
   return dev->queues.queryPools[kind > 3 ? 3 : kind];
}

VkSampler
VKRDevice_GetDefaultVkSampler(const VKRDevice *dev)
{
   // The default sampler isn't created on demand here; it must exist before the first call.
   VERIFY(dev->sampling.defaultSampler != NULL);
   return dev->sampling.defaultSampler->sampler;
}

// Takes the same index as VKRDevice_GetYcbcrConversion, so the nearest and linear variants of a
// format have separate samplers.
VKRSampler *
VKRDevice_GetYcbcrSampler(VKRDevice *dev, uint32 index)
{
   VERIFY(index < VKR_NUM_YCBCR_CONVERSIONS);
   if (dev->aux.ycbcrSamplers[index] == NULL) {
      dev->aux.ycbcrSamplers[index] = VKRSampler_CreateYcbcr(dev, index);
   }
   return dev->aux.ycbcrSamplers[index];
}

namespace {

/*
 * The view of a resource kind on a zeroed surface of its own: read as
 * zeros in every channel (a placeholder, for devices without null
 * descriptors), or else as one channel of 0, which reads (0, 0, 0, 1).
 */
VKRResourceView *
ZeroView(VKRDevice *dev, uint32 kind, Bool placeholder, VKRSurface **surface,
         VKRResourceView **view)
{
   VERIFY(kind < VKR_NUM_NULL_VIEWS);
   const NullViewRow &row = kNullViews[kind];
   // Surface and view are tested separately, so an existing surface is reused if only its view is
   // absent. Both slots belong to the caller's pair of arrays and must be passed for the same
   // kind.
   if (*surface == NULL) {
      VKRSurface *s;
      if (row.dimension == QELRENDEROPS_TYPE_BUFFER) {
         s = VKRDevice_CreateInternalBuffer(dev, QELRENDEROPS_BIND_SHADER_RESOURCE,
                                            kNullBufferBytes);
      } else {
         // A placeholder image is a D32_FLOAT surface, which the view below reads as R32_FLOAT.
         // The opaque black variant has a single UNORM channel, for which Vulkan supplies 0 for
         // green and blue and 1 for alpha.
         s = VKRSurface_Create(dev, QELRENDEROPS_INVALID_ID,
                               placeholder ? SVGA3D_D32_FLOAT : SVGA3D_R8_UNORM, row.dimension, 0,
                               QELRENDEROPS_BIND_SHADER_RESOURCE, 0, 1, 1, 0, 0, 1, 1, 1,
                               row.layers, 0, NULL);
      }
      VKRSurface_Zero(s);
      if (placeholder) {
         s->kindFlags |= VKR_SURFACE_PLACEHOLDER;
      }
      *surface = s;
   }
   if (*view == NULL) {
      Shim3DViewDesc d = {};
      d.kind = VKR_VIEW_SRV;
      d.sid = QELRENDEROPS_INVALID_ID;
      d.format = placeholder || row.dimension == QELRENDEROPS_TYPE_BUFFER ? row.viewFormat
                                                                          : (uint32)SVGA3D_R8_UNORM;
      d.dimension = row.viewDimension;
      d.mipCount = 1;
      d.sliceCount = row.layers;
      // A buffer view spans the whole buffer: 4096 / 16 gives 256 elements for the four-channel
      // float row, and 4096 / 4 gives 1024 for the R32_UINT rows.
      d.elementCount = row.elementBytes == 0 ? 0 : kNullBufferBytes / row.elementBytes;
      *view = VKRResourceView_Define(dev, *surface, &d);
   }
   VERIFY(*surface != NULL && *view != NULL);
   return *view;
}

}  // namespace

VKRResourceView *
VKRDevice_GetNullView(VKRDevice *dev, uint32 kind)
{
   VERIFY(kind < VKR_NUM_NULL_VIEWS);
   return ZeroView(dev, kind, TRUE, &dev->aux.nullSurfaces[kind], &dev->aux.nullViews[kind]);
}

// Uses its own surfaces and views, apart from those of VKRDevice_GetNullView, because the two
// variants differ in surface format and in the placeholder flag.
VKRResourceView *
VKRDevice_GetOpaqueBlackView(VKRDevice *dev, uint32 kind)
{
   VERIFY(kind < VKR_NUM_NULL_VIEWS);
   return ZeroView(dev, kind, FALSE, &dev->aux.blackSurfaces[kind], &dev->aux.blackViews[kind]);
}

VKRResourceView *
VKRDevice_GetPatchBufferView(VKRDevice *dev, uint32 vec4Count)
{
   // The buffer has a fixed capacity and doesn't grow with the request; the count serves only for
   // this warning.
   if (vec4Count > VKR_PATCH_BUFFER_VEC4S) {
      Warning("Vulkan Renderer: Patch buffer is not large enough to hold %d vec4s.\n",
              (int)vec4Count);
   }
   if (dev->aux.patchBuffer == NULL) {
      // A view can't exist without its surface, so an empty buffer slot implies an empty view
      // slot. VKRDevice_DestroyAuxObjects keeps to this by clearing views first.
      VERIFY(dev->aux.patchView == NULL);
      dev->aux.patchBuffer = VKRDevice_CreateInternalBuffer(dev, QELRENDEROPS_BIND_UNORDERED_ACCESS,
                                                        VKR_PATCH_BUFFER_VEC4S * 16);
   }
   if (dev->aux.patchView == NULL) {
      Shim3DViewDesc d = {};
      d.kind = VKR_VIEW_UAV;
      d.sid = QELRENDEROPS_INVALID_ID;
      d.format = SVGA3D_R32G32B32A32_FLOAT;
      d.dimension = VKR_VIEW_DIM_BUFFER;
      d.mipCount = 1;
      d.sliceCount = 1;
      // Matches the allocation above, where each vec4 takes 16 bytes, the size of one
      // R32G32B32A32_FLOAT element.
      d.elementCount = VKR_PATCH_BUFFER_VEC4S;
      dev->aux.patchView = VKRResourceView_Define(dev, dev->aux.patchBuffer, &d);
   }
   VERIFY(dev->aux.patchView != NULL);
   return dev->aux.patchView;
}

// Tears down in order of dependence: helper engines, YCbCr samplers, views, surfaces, and then the
// conversions. Each slot is cleared after its object is destroyed, so these steps skip it if they
// run again.
void
VKRDevice_DestroyAuxObjects(VKRDevice *dev)
{
   if (dev->aux.quadBlitter != NULL) {
      VKRBlit_Destroy(dev->aux.quadBlitter);
      dev->aux.quadBlitter = NULL;
   }
   if (dev->aux.changeMapEngine != NULL) {
      VKRChangeMap_Destroy(dev->aux.changeMapEngine);
      dev->aux.changeMapEngine = NULL;
   }
   // The loop variable is a reference to the array slot, so assigning NULL clears the slot itself.
   for (VKRSampler *&s : dev->aux.ycbcrSamplers) {
      if (s != NULL) {
         VKRSampler_Destroy(dev, s);
         s = NULL;
      }
   }
   /* Views first: a surface goes after its last view. */
   VERIFY(dev->aux.patchView == NULL || dev->aux.patchBuffer != NULL);
   constexpr uint32 kZeroViews = 2 * VKR_NUM_NULL_VIEWS;
   // The bound is inclusive on purpose. With N kinds, k from 0 to N - 1 selects the null views, N
   // to 2N - 1 the black views, and k equal to 2N the patch view.
   for (uint32 k = 0; k <= kZeroViews; k++) {
      VKRResourceView *&v = k < VKR_NUM_NULL_VIEWS ? dev->aux.nullViews[k]
                            : k < kZeroViews      ? dev->aux.blackViews[k - VKR_NUM_NULL_VIEWS]
                                                  : dev->aux.patchView;
      if (v != NULL) {
         // The wait uses the last-use sequence of the view's surface, so the surface must still be
         // alive here. That is why surfaces go in a second loop.
         VKRCommandEncoder_SyncForObject(dev->encoder, v->surface->lastUseSeq, VKR_Sync_Debug);
         VKRResourceView_Destroy(dev, v);
         v = NULL;
      }
   }
   // Walks the slots in the same order as the view loop, ending with the patch buffer.
   for (uint32 k = 0; k <= kZeroViews; k++) {
      VKRSurface *&s = k < VKR_NUM_NULL_VIEWS ? dev->aux.nullSurfaces[k]
                       : k < kZeroViews      ? dev->aux.blackSurfaces[k - VKR_NUM_NULL_VIEWS]
                                             : dev->aux.patchBuffer;
      if (s != NULL) {
         VKRCommandEncoder_SyncForObject(dev->encoder, s->lastUseSeq, VKR_Sync_Debug);
         VKRSurface_Destroy(dev, s);
         s = NULL;
      }
   }
   VKRSurface **buffers[] = { &dev->aux.nullConstantBuffer, &dev->aux.nullVertexBuffer,
                              &dev->aux.nullStreamOutputBuffer };
   for (VKRSurface **b : buffers) {
      if (*b != NULL) {
         /* The device's own objects may serve the last recorded work. */
         VKRCommandEncoder_SyncForObject(dev->encoder, (*b)->lastUseSeq, VKR_Sync_Debug);
         VKRSurface_Destroy(dev, *b);
         *b = NULL;
      }
   }
   // Conversions go after the samplers and views, since Vulkan objects created with a conversion
   // must not be used once it is destroyed.
   for (VkSamplerYcbcrConversionInfo &info : dev->aux.ycbcrConversions) {
      if (info.conversion != VK_NULL_HANDLE) {
         VK.DestroySamplerYcbcrConversionKHR(dev->device, info.conversion, VK.allocator);
         info.conversion = VK_NULL_HANDLE;
      }
   }
   VKRSampler_DestroyDefault(dev);
}
