/*
 * The device's diagnostic logs: limits, features and extension
 * properties; memory heaps and types; GPU-memory statistics.
 */
#include "base/log.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrUtil.h"

namespace {

// Writes what the device can do, and what memory it uses, to the log in readable lines.
// VKRDevice_LogProperties reads the capability records kept in the global device and ends by
// calling VKRDevice_LogMemoryProperties for the heaps and types. Its one Vulkan query is for
// format features; the rest comes from stored records, so the caps must have been filled first.
// VKRDevice_LogMemoryStats stands apart and prints the running counters. None of these functions
// changes the device.
void
LogField(const char *name, uint32 value)
{
   Log("Vulkan Renderer:   %s = %u\n", name, value);
}

// Differs from LogField only in the spacing: a value of 8 prints as "name=8" here and as "name =
// 8" there. Both take 32 bits, so wider values and floats need a cast or a direct Log call.
void
LogLimit(const char *name, uint32 value)
{
   Log("Vulkan Renderer:   %s=%u\n", name, value);
}

// VkBool32 is a 32-bit integer, so any nonzero value counts as true, not just 1.
const char *
TrueFalse(VkBool32 b)
{
   return b ? "true" : "false";
}

}  // namespace

// Takes the device from VKRenderer and not from a parameter, so VKRenderer.device must be set
// before the call. A device still under construction and not yet stored there cannot be logged
// this way.
void
VKRDevice_LogProperties(void)
{
   const VKRDevice *dev = VKRenderer.device;
   // References into the caps and not copies: what is printed is the state of the records at the
   // time of the call.
   const VkPhysicalDeviceLimits &l = dev->caps.props.limits;
   const VkPhysicalDeviceFeatures &f = dev->caps.features.features;
   const VKRDeviceExtensions &ext = dev->caps.ext;

   Log("Vulkan Renderer: Physical Device Limits:\n");
   LogLimit("maxImageDimension2D", l.maxImageDimension2D);
   LogLimit("maxBoundDescriptorSets", l.maxBoundDescriptorSets);
   LogLimit("maxDescriptorSetUniformBuffers", l.maxDescriptorSetUniformBuffers);
   LogLimit("maxDescriptorSetUniformBuffersDyname", l.maxDescriptorSetUniformBuffersDynamic);
   // VkDeviceSize has 64 bits, and the cast narrows it to fit LogLimit. The value is an offset
   // alignment in bytes: with 256, uniform buffer offsets have to be multiples of 256.
   LogLimit("minUniformBufferOffsetAlignment", (uint32)l.minUniformBufferOffsetAlignment);
   LogLimit("maxVertexInputAttributes", l.maxVertexInputAttributes);
   // The component limits here and below count scalars and not vectors, so a limit of 128 leaves
   // room for 32 four-component vectors.
   LogLimit("maxVertexOutputComponents", l.maxVertexOutputComponents);
   LogLimit("maxTessellationGenerationLevel", l.maxTessellationGenerationLevel);
   LogLimit("maxTessellationPatchSize", l.maxTessellationPatchSize);
   LogLimit("maxTessellationControlPerVertexInputComponents",
            l.maxTessellationControlPerVertexInputComponents);
   LogLimit("maxTessellationControlPerVertexOutputComponents",
            l.maxTessellationControlPerVertexOutputComponents);
   LogLimit("maxTessellationControlPerPatchOutputComponents",
            l.maxTessellationControlPerPatchOutputComponents);
   LogLimit("maxTessellationControlTotalOutputComponents",
            l.maxTessellationControlTotalOutputComponents);
   LogLimit("maxTessellationEvaluationInputComponents", l.maxTessellationEvaluationInputComponents);
   LogLimit("maxTessellationEvaluationOutputComponents",
            l.maxTessellationEvaluationOutputComponents);
   LogLimit("maxGeometryInputComponents", l.maxGeometryInputComponents);
   LogLimit("maxGeometryOutputComponents", l.maxGeometryOutputComponents);
   LogLimit("maxFragmentInputComponents", l.maxFragmentInputComponents);
   LogLimit("maxFragmentOutputAttachments", l.maxFragmentOutputAttachments);

   // The float limits go straight to Log, because LogLimit would cut them to integers: a
   // granularity of 0.125 would be printed as 0.
   Log("Vulkan Renderer:   pointSizeRange = %f, %f\n", l.pointSizeRange[0], l.pointSizeRange[1]);
   Log("Vulkan Renderer:   pointSizeGranularity = %f\n", l.pointSizeGranularity);
   Log("Vulkan Renderer:   lineWidthRange = %f, %f\n", l.lineWidthRange[0], l.lineWidthRange[1]);
   Log("Vulkan Renderer:   lineWidthGranularity = %f\n", l.lineWidthGranularity);
   Log("Vulkan Renderer:   strictLines = %u\n", l.strictLines);
   Log("Vulkan Renderer:   standardSampleLocations = %u\n", l.standardSampleLocations);
   Log("Vulkan Renderer:   maxMemoryAllocationCount = %u\n", l.maxMemoryAllocationCount);
   Log("Vulkan Renderer:   maxPushConstantsSize = %u\n", l.maxPushConstantsSize);
   // The sample values are bit masks and not maximum counts. Each bit has the value of the sample
   // count it stands for, so 13 is 8 + 4 + 1 and means that 1, 4 and 8 samples are supported.
   Log("Vulkan Renderer:   srvSampleFlags integerColor=%u, color=%u, depth=%u\n",
       l.sampledImageIntegerSampleCounts, l.sampledImageColorSampleCounts,
       l.sampledImageDepthSampleCounts);
   Log("Vulkan Renderer:   attachmentSampleFlags color=%u, depth=%u\n",
       l.framebufferColorSampleCounts, l.framebufferDepthSampleCounts);
   Log("Vulkan Renderer:   noAttachmentsSampleFlags=%u\n", l.framebufferNoAttachmentsSampleCounts);

   // These are core features and not limits, although they use the same helper and follow under
   // the same heading. They are VkBool32 values, so they read as 1 for supported and 0 for not.
   LogLimit("robustBufferAccess", f.robustBufferAccess);
   LogLimit("imageCubeArray", f.imageCubeArray);
   LogLimit("geometryShader", f.geometryShader);
   LogLimit("tessellationShader", f.tessellationShader);
   LogLimit("wideLines", f.wideLines);
   LogLimit("largePoints", f.largePoints);
   LogLimit("samplerAnisotropy", f.samplerAnisotropy);
   LogLimit("shaderFloat64", f.shaderFloat64);

   // From here on, a block behind an extension flag is left out when the flag is clear. A missing
   // heading therefore means that the flag was not set, while a heading followed by zeros means
   // that the flag was set but the feature is absent.
   if (ext.customBorderColor) {
      Log("Vulkan Renderer: VK_EXT_custom_border_color:\n");
      LogField("customBorderColorWithoutFormat",
               dev->caps.customBorderColorFeatures.customBorderColorWithoutFormat);
      LogField("maxCustomBorderColorSamplers",
               dev->caps.customBorderColorProps.maxCustomBorderColorSamplers);
   }
   // The line modes come from the features record and the sub-pixel precision from the properties
   // record. Each stippled mode is a separate feature from its plain one, so smoothLines can be 1
   // while stippledSmoothLines is 0.
   if (ext.lineRasterization) {
      const VkPhysicalDeviceLineRasterizationFeaturesEXT &lf = dev->caps.lineRasterizationFeatures;
      Log("Vulkan Renderer: VK_EXT_line_rasterization:\n");
      LogField("rectangularLines", lf.rectangularLines);
      LogField("bresenhamLines", lf.bresenhamLines);
      LogField("smoothLines", lf.smoothLines);
      LogField("stippledRectangularLines", lf.stippledRectangularLines);
      LogField("stippledBresenhamLines", lf.stippledBresenhamLines);
      LogField("stippledSmoothLines", lf.stippledSmoothLines);
      LogField("lineSubPixelPrecisionBits", dev->caps.lineRasterizationProps.lineSubPixelPrecisionBits);
   }
   if (ext.nonSeamlessCubeMap) {
      Log("Vulkan Renderer: VK_EXT_non_seamless_cube_map:\n");
      Log("Vulkan Renderer:   Support non-seamless cube map filtering = %s\n",
          TrueFalse(dev->caps.nonSeamlessCubeMapFeatures.nonSeamlessCubeMap));
   }
   // Restart for patch lists is a feature of its own, so the two values can differ and code that
   // draws patches must look at the second one.
   if (ext.primitiveTopologyListRestart) {
      Log("Vulkan Renderer: VK_EXT_primitive_topology_list_restart:\n");
      LogField("primitiveTopologyListRestart",
               dev->caps.topologyListRestartFeatures.primitiveTopologyListRestart);
      LogField("primitiveTopologyPatchListRestart",
               dev->caps.topologyListRestartFeatures.primitiveTopologyPatchListRestart);
   }
   // The first two values come from the features record and say what can be enabled; the last two
   // come from the properties record and describe how the device behaves. The names are close, so
   // check the record when adding a field.
   if (ext.provokingVertex) {
      Log("Vulkan Renderer: VK_EXT_provoking_vertex:\n");
      LogField("provokingVertexLast", dev->caps.provokingVertexFeatures.provokingVertexLast);
      LogField("transformFeedbackPreservesProvokingVertex",
               dev->caps.provokingVertexFeatures.transformFeedbackPreservesProvokingVertex);
      LogField("provokingVertexModePerPipeline",
               dev->caps.provokingVertexProps.provokingVertexModePerPipeline);
      LogField("transformFeedbackPreservesTriangleFanProvokingVertex",
               dev->caps.provokingVertexProps.transformFeedbackPreservesTriangleFanProvokingVertex);
   }
   if (ext.robustness2) {
      Log("Vulkan Renderer: VK_EXT_robustness2:\n");
      Log("Vulkan Renderer:   robustBufferAccess2=%d, robustImageAccess2=%d, nullDescriptor=%d\n",
          dev->caps.robustness2Features.robustBufferAccess2, dev->caps.robustness2Features.robustImageAccess2,
          dev->caps.robustness2Features.nullDescriptor);
      // Only the uniform buffer alignment is printed; the properties record also has one for
      // storage buffers. The cast narrows a 64-bit size to match %d.
      Log("Vulkan Renderer:   robustUniformBufferAccessSizeAlignment=%d\n",
          (int)dev->caps.robustness2Props.robustUniformBufferAccessSizeAlignment);
   }
   if (ext.sampleLocations) {
      const VkPhysicalDeviceSampleLocationsPropertiesEXT &s = dev->caps.sampleLocationsProps;
      Log("Vulkan Renderer: VK_EXT_sample_locations:\n");
      // A mask of sample counts again, read like the ones among the limits: 4 means that custom
      // locations work with 4 samples only. The grid size below is in pixels, the area over which
      // the location pattern can vary before it repeats.
      Log("Vulkan Renderer:   sampleLocationSampleCounts: %u\n", s.sampleLocationSampleCounts);
      Log("Vulkan Renderer:   maxSampleLocationGridSize = %u x %u\n",
          s.maxSampleLocationGridSize.width, s.maxSampleLocationGridSize.height);
      Log("Vulkan Renderer:   sampleLocationCoordinateRange = %f, %f\n",
          s.sampleLocationCoordinateRange[0], s.sampleLocationCoordinateRange[1]);
      LogField("sampleLocationSubPixelBits", s.sampleLocationSubPixelBits);
      LogField("variableSampleLocations", s.variableSampleLocations);
   }

   // Unlike its neighbours, this block is not behind an extension flag. The heading therefore does
   // not prove that the extension is present; read the transformFeedback value for that.
   const VkPhysicalDeviceTransformFeedbackPropertiesEXT &tp = dev->caps.transformFeedbackProps;
   Log("Vulkan Renderer: VK_EXT_transform_feedback:\n");
   LogField("transformFeedback", dev->caps.transformFeedbackFeatures.transformFeedback);
   LogField("geometryStreams", dev->caps.transformFeedbackFeatures.geometryStreams);
   LogField("maxTransformFeedbackStreams", tp.maxTransformFeedbackStreams);
   LogField("maxTransformFeedbackBuffers", tp.maxTransformFeedbackBuffers);
   // The buffer size has 64 bits and would be cut by LogField, so it is printed directly. The cast
   // makes the argument match %lu.
   Log("Vulkan Renderer:   maxTransformFeedbackBufferSize = %lu\n",
       (unsigned long)tp.maxTransformFeedbackBufferSize);
   LogField("maxTransformFeedbackStreamDataSize", tp.maxTransformFeedbackStreamDataSize);
   LogField("maxTransformFeedbackBufferDataSize", tp.maxTransformFeedbackBufferDataSize);
   LogField("maxTransformFeedbackBufferDataStride", tp.maxTransformFeedbackBufferDataStride);
   LogField("transformFeedbackQueries", tp.transformFeedbackQueries);
   LogField("transformFeedbackStreamsLinesTriangles", tp.transformFeedbackStreamsLinesTriangles);
   LogField("transformFeedbackRasterizationStreamSelect",
            tp.transformFeedbackRasterizationStreamSelect);
   LogField("transformFeedbackDraw", tp.transformFeedbackDraw);

   // A divisor of n advances an attribute once every n instances. Zero, which keeps the same value
   // for all instances, needs the separate feature on the second line, so support for the first
   // does not imply it.
   if (ext.vertexAttributeDivisor) {
      Log("Vulkan Renderer: VK_EXT_vertex_attribute_divisor:\n");
      LogField("vertexAttributeInstanceRateDivisor",
               dev->caps.vertexAttributeDivisorFeatures.vertexAttributeInstanceRateDivisor);
      LogField("vertexAttributeInstanceRateZeroDivisor",
               dev->caps.vertexAttributeDivisorFeatures.vertexAttributeInstanceRateZeroDivisor);
      LogField("maxVertexAttribDivisor", dev->caps.vertexAttributeDivisorProps.maxVertexAttribDivisor);
   }
   if (ext.ycbcrImageArrays) {
      Log("Vulkan Renderer: VK_EXT_ycbcr_image_arrays:\n");
      Log("Vulkan Renderer:   ycbcrImageArrays = %d\n",
          dev->caps.ycbcrImageArraysFeatures.ycbcrImageArrays);
   }
   if (ext.dynamicRendering) {
      Log("Vulkan Renderer: VK_KHR_dynamic_rendering:\n");
      Log("Vulkan Renderer:   dynamicRendering = %s\n",
          TrueFalse(dev->caps.dynamicRenderingFeatures.dynamicRendering));
   }

   // Also printed without a flag test, so the samplerYcbcrConversion value and not the heading
   // tells whether the feature is there.
   Log("Vulkan Renderer: VK_KHR_sampler_ycbcr_conversion:\n");
   LogField("samplerYcbcrConversion", dev->caps.ycbcrFeatures.samplerYcbcrConversion);
   // Walks four consecutive VkFormat values, both ends included. The counter is an integer because
   // C++ does not let an enum be incremented, and it is cast back for the query.
   for (uint32 format = 1000156000u; format <= 1000156003u; format++) {
      VkFormatProperties fp = {};
      VK.GetPhysicalDeviceFormatProperties(dev->inst.physDevice, (VkFormat)format, &fp);
      const char *name = VKRUtil_ResultToString(format);
      // The linear and optimal tiling features are merged, so a flag in the log means that at
      // least one of the tilings has it. Linear 0x1 with optimal 0x4001 gives 0x4001, which does
      // not show that linear lacks the higher bit.
      Log("Vulkan Renderer:   %s's PFF flags: %s\n", name,
          VKRUtil_ResultToString(fp.linearTilingFeatures | fp.optimalTilingFeatures));
   }

   if (ext.shaderFloatControls) {
      // The two independence values are enums and are turned into text; the others are booleans,
      // one for each float width. RTE means rounding to the nearest even value and RTZ rounding
      // toward zero. Where independence is limited, 16, 32 and 64 bits cannot all be set freely,
      // so these booleans must be read together with those two lines.
      const VkPhysicalDeviceFloatControlsProperties &fc = dev->caps.floatControlsProps;
      Log("Vulkan Renderer: VK_KHR_shader_float_controls:\n");
      Log("Vulkan Renderer:   denormBehaviorIndependence = %s\n",
          VKRUtil_ResultToString(fc.denormBehaviorIndependence));
      Log("Vulkan Renderer:   roundingModeIndependence = %s\n",
          VKRUtil_ResultToString(fc.roundingModeIndependence));
      LogField("shaderSignedZeroInfNanPreserveFloat16", fc.shaderSignedZeroInfNanPreserveFloat16);
      LogField("shaderSignedZeroInfNanPreserveFloat32", fc.shaderSignedZeroInfNanPreserveFloat32);
      LogField("shaderSignedZeroInfNanPreserveFloat64", fc.shaderSignedZeroInfNanPreserveFloat64);
      LogField("shaderDenormPreserveFloat16", fc.shaderDenormPreserveFloat16);
      LogField("shaderDenormPreserveFloat32", fc.shaderDenormPreserveFloat32);
      LogField("shaderDenormPreserveFloat64", fc.shaderDenormPreserveFloat64);
      LogField("shaderDenormFlushToZeroFloat16", fc.shaderDenormFlushToZeroFloat16);
      LogField("shaderDenormFlushToZeroFloat32", fc.shaderDenormFlushToZeroFloat32);
      LogField("shaderDenormFlushToZeroFloat64", fc.shaderDenormFlushToZeroFloat64);
      LogField("shaderRoundingModeRTEFloat16", fc.shaderRoundingModeRTEFloat16);
      LogField("shaderRoundingModeRTEFloat32", fc.shaderRoundingModeRTEFloat32);
      LogField("shaderRoundingModeRTEFloat64", fc.shaderRoundingModeRTEFloat64);
      LogField("shaderRoundingModeRTZFloat16", fc.shaderRoundingModeRTZFloat16);
      LogField("shaderRoundingModeRTZFloat32", fc.shaderRoundingModeRTZFloat32);
      LogField("shaderRoundingModeRTZFloat64", fc.shaderRoundingModeRTZFloat64);
   }

   if (ext.externalSemaphoreFd) {
      // All three fields are bit masks, so one line may have to name several flags. Exporting,
      // which the flush semaphores depend on, is reported in externalSemaphoreFeatures.
      const VkExternalSemaphoreProperties &s = dev->caps.syncFdSemaphoreProps;
      Log("Vulkan Renderer: VK_KHR_external_semaphore_%s:\n", "fd");
      Log("Vulkan Renderer:   exportFromImportedHandleTypesFlags: %s\n",
          VKRUtil_ResultToString(s.exportFromImportedHandleTypes));
      Log("Vulkan Renderer:   compatibleHandleTypesFlags: %s\n",
          VKRUtil_ResultToString(s.compatibleHandleTypes));
      Log("Vulkan Renderer:   externalSemaphoreFeaturesFlags: %s\n",
          VKRUtil_ResultToString(s.externalSemaphoreFeatures));
   }

   VKRDevice_LogMemoryProperties(dev);
}

void
VKRDevice_LogMemoryProperties(const VKRDevice *dev)
{
   const VkPhysicalDeviceMemoryProperties &m = dev->caps.memProps.memoryProperties;
   Log("Vulkan Renderer: Memory properties:\n");
   Log("Vulkan Renderer:   Memory Heaps:\n");
   // The loop stops at the reported count or at the size of the array, whichever is smaller, so a
   // wrong count cannot read past it. The types loop below does the same.
   for (uint32 i = 0; i < m.memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; i++) {
      // The budget is read only when the memory budget extension is on, since that record has no
      // meaning without it. Shifting by 20 turns bytes into units of 1048576 and rounds down:
      // 8589934592 bytes print as 8192 MB, and a heap below one unit prints as 0.
      if (dev->caps.ext.memoryBudget) {
         Log("Vulkan Renderer:     %2u: size = %lu MB, budget = %lu MB, flags = %s\n", i,
             (unsigned long)(m.memoryHeaps[i].size >> 20),
             (unsigned long)(dev->caps.memBudget.heapBudget[i] >> 20),
             VKRUtil_ResultToString(m.memoryHeaps[i].flags));
      } else {
         Log("Vulkan Renderer:     %2u: size = %lu MB, flags = %s\n", i,
             (unsigned long)(m.memoryHeaps[i].size >> 20),
             VKRUtil_ResultToString(m.memoryHeaps[i].flags));
      }
   }
   Log("Vulkan Renderer:   Memory Types:\n");
   // heapIndex refers to the heap numbers printed above. Several types can share one heap, so heap
   // sizes must not be added up by type.
   for (uint32 i = 0; i < m.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; i++) {
      Log("Vulkan Renderer:     %2u: heapIndex = %u  flags = %s\n", i, m.memoryTypes[i].heapIndex,
          VKRUtil_ResultToString(m.memoryTypes[i].propertyFlags));
   }
}

// The logical and physical figures each come as a peak and a current value, for bytes and for
// allocations, while the heap, external and dedicated counts have no peak. The counters are read
// one after another with no lock taken here, so if another thread allocates meanwhile, the lines
// may not describe the same moment.
void
VKRDevice_LogMemoryStats(const VKRDevice *dev)
{
   Log("Vulkan Renderer: Logical max GPU memory used: %lu bytes\n",
       (unsigned long)dev->gpuMemory.logicalBytesMax);
   Log("Vulkan Renderer: Logical current GPU memory used: %lu bytes\n",
       (unsigned long)dev->gpuMemory.logicalBytes);
   Log("Vulkan Renderer: Logical max GPU allocation count: %u\n", dev->gpuMemory.logicalAllocCountMax);
   Log("Vulkan Renderer: Logical current GPU allocation count: %u\n", dev->gpuMemory.logicalAllocCount);
   Log("Vulkan Renderer: Physical max GPU memory used: %lu bytes\n",
       (unsigned long)dev->gpuMemory.physicalBytesMax);
   Log("Vulkan Renderer: Physical current GPU memory used: %lu bytes\n",
       (unsigned long)dev->gpuMemory.physicalBytes);
   Log("Vulkan Renderer: Physical max GPU allocation count: %u\n", dev->gpuMemory.physicalAllocCountMax);
   Log("Vulkan Renderer: Physical current GPU allocation count: %u\n", dev->gpuMemory.physicalAllocCount);
   Log("Vulkan Renderer: Physical GPU heaps allocated count: %u\n", dev->gpuMemory.heapsAllocated);
   Log("Vulkan Renderer: External GPU allocation count: %u\n", dev->gpuMemory.externalAllocCount);
   Log("Vulkan Renderer: Dedicated GPU allocation count: %u\n", dev->gpuMemory.dedicatedAllocCount);
}
