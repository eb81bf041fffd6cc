/*
 * What the device is: the driver kind, the device extensions to enable,
 * the features and properties queried for them, the checks that refuse a
 * device, the feature chain handed to vkCreateDevice, the external-handle
 * probes and the per-driver properties. Everything here fills the device's
 * caps, which no other file writes.
 */
#include "renderers/vulkan/vkrDevice.h"

#include "base/log.h"
#include "base/util.h"
#include "main/qelPCIIds.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "renderers/vulkan/vkrDeviceInt.h"
#include "renderers/vulkan/vkrSharedSurface.h"
#include "renderers/vulkan/vkrUtil.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

/* Fills the structure types of the device's feature and property records. */
void
InitRecords(VKRDevice *dev)
{
   // The driver recognises a chained record by its sType alone, so this has to run before the
   // first query. A record named in kDeviceExtensions needs a line here as well, or the driver
   // would be handed a structure it cannot identify.
   dev->caps.features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
   dev->caps.memProps.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2;
   dev->caps.memBudget.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT;
   dev->caps.ycbcrFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLER_YCBCR_CONVERSION_FEATURES;
   dev->caps.ycbcrImageArraysFeatures.sType =
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_YCBCR_IMAGE_ARRAYS_FEATURES_EXT;
   dev->caps.transformFeedbackFeatures.sType =
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_FEATURES_EXT;
   dev->caps.transformFeedbackProps.sType =
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_PROPERTIES_EXT;
   dev->caps.vertexAttributeDivisorFeatures.sType =
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES_EXT;
   dev->caps.vertexAttributeDivisorProps.sType =
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_PROPERTIES_EXT;
   dev->caps.lineRasterizationFeatures.sType =
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_EXT;
   dev->caps.lineRasterizationProps.sType =
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_PROPERTIES_EXT;
   dev->caps.topologyListRestartFeatures.sType =
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRIMITIVE_TOPOLOGY_LIST_RESTART_FEATURES_EXT;
   dev->caps.provokingVertexFeatures.sType =
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_FEATURES_EXT;
   dev->caps.provokingVertexProps.sType =
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROVOKING_VERTEX_PROPERTIES_EXT;
   dev->caps.customBorderColorFeatures.sType =
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_FEATURES_EXT;
   dev->caps.customBorderColorProps.sType =
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_CUSTOM_BORDER_COLOR_PROPERTIES_EXT;
   dev->caps.depthClipEnableFeatures.sType =
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_CLIP_ENABLE_FEATURES_EXT;
   dev->caps.floatControlsProps.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FLOAT_CONTROLS_PROPERTIES;
   dev->caps.robustness2Features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT;
   dev->caps.robustness2Props.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_PROPERTIES_EXT;
   dev->caps.sampleLocationsProps.sType =
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLE_LOCATIONS_PROPERTIES_EXT;
   dev->caps.shaderAtomicFloatFeatures.sType =
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_ATOMIC_FLOAT_FEATURES_EXT;
   dev->caps.demoteFeatures.sType =
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_DEMOTE_TO_HELPER_INVOCATION_FEATURES;
   dev->caps.extendedDynamicStateFeatures.sType =
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTENDED_DYNAMIC_STATE_FEATURES_EXT;
   dev->caps.texelBufferAlignmentFeatures.sType =
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TEXEL_BUFFER_ALIGNMENT_FEATURES_EXT;
   dev->caps.texelBufferAlignmentProps.sType =
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TEXEL_BUFFER_ALIGNMENT_PROPERTIES;
   dev->caps.formats4444Features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_4444_FORMATS_FEATURES_EXT;
   dev->caps.maintenance4Features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_4_FEATURES;
   dev->caps.maintenance5Features.sType = VKR_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_5_FEATURES;
   dev->caps.dynamicRenderingFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES;
   dev->caps.nonSeamlessCubeMapFeatures.sType =
      VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_NON_SEAMLESS_CUBE_MAP_FEATURES_EXT;
   dev->caps.idProps.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES;
   // This one is not part of a chain: VKRDevice_FinishCaps passes it directly as the output
   // structure of the external semaphore query.
   dev->caps.syncFdSemaphoreProps.sType = VK_STRUCTURE_TYPE_EXTERNAL_SEMAPHORE_PROPERTIES;
}

// Mirrors the first two members shared by Vulkan's extensible structures, so a chain can be walked
// without knowing the type of each record. The member order and types must stay as they are.
struct ChainLink {
   VkStructureType sType;
   ChainLink *pNext;
};

/* Unlinks every structure of head's chain, head included. */
void
DetachChain(void *head)
{
   // The records live in dev->caps and are linked first into the query chains and later into the
   // device creation chain. Clearing the links after each call keeps a record from pointing into
   // an earlier chain or at a head that was a local variable.
   ChainLink *link = static_cast<ChainLink *>(head);
   while (link != NULL) {
      // The next pointer is read before it is cleared; the other order would lose the rest of the
      // chain after its head.
      ChainLink *next = link->pNext;
      link->pNext = NULL;
      link = next;
   }
}
void
EnumerateDeviceExtensions(VkPhysicalDevice physDev, VkExtensionProperties **out,
                          uint32 *outCount)
{
   // A NULL layer name asks for the extensions of the driver itself and of implicitly enabled
   // layers, not those of one named layer.
   const char *layerName = NULL;
   uint32 count = 0;
   // The usual two-call pattern: with a NULL array the call only reports how many entries there
   // are, and the second call below fills them in.
   VKR_CHECK(EnumerateDeviceExtensionProperties(physDev, layerName, &count, NULL));
   *out = NULL;
   *outCount = 0;
   // With no extensions, or with more than the renderer's limit, the caller gets NULL and 0. The
   // required extensions are then looked up in an empty list.
   if (count == 0 || count > VKR_MAX_EXTENSION_COUNT) {
      return;
   }
   // The array passes to the caller, which frees it with QELMM_Free from the same pool.
   VkExtensionProperties *a = static_cast<VkExtensionProperties *>(
      QELMM_SafeCalloc(QELMMPool_VulkanRenderer, count, sizeof *a));
   // The call writes back the number of entries it filled, so the count returned to the caller
   // comes from this second call and not from the first.
   VKR_CHECK(EnumerateDeviceExtensionProperties(physDev, layerName, &count, a));
   *out = a;
   *outCount = count;
}
/* Which rule decides whether an extension is asked for at all. */
enum ExtensionGate {
   GATE_REQUIRED,          /* creation fails without it */
   GATE_WANTED,            /* required by the design; the renderer runs without it */
   // A missing extension of this kind only leaves its flag at 0; the reason text in the table
   // tells what is lost.
   GATE_OPTIONAL,
   GATE_EXT_DYNAMIC_STATE, /* only with "qel.vk.allowExtDynamicState" */
   GATE_RENDERING,         /* only with "qel.vk.enableDynamicRendering"; the first missing ends the group */
   // This gate and the next depend on the driver kind, so SetDriverKind must have run before they
   // are evaluated.
   GATE_NVIDIA,
   GATE_AMD,
};

// Zero cannot mark an absent record, since it is the valid offset of the first field of
// VKRDeviceCaps. SIZE_MAX can't be the offset of a real field.
#define VKR_NO_RECORD SIZE_MAX
#define VKR_CAPS_RECORD(field) offsetof(VKRDeviceCaps, field)

/*
 * One device extension: its name, the text shown when it is absent, the
 * flag it sets, its gate, the offsets in VKRDeviceCaps of the feature and
 * property records queried for it, and the rule that chains its feature
 * record into the device creation (NULL: whenever it is enabled).
 */
struct DeviceExtension {
   // Rows are plain data: EnableExtensions, ChainQueryRecords and ChainEnabledFeatures each walk
   // the same table, so a new extension needs a row here and the sType of its records in
   // InitRecords, but no new code in those loops.
   const char *name;
   const char *reason;
   // A NULL flag means that presence is checked but not remembered. IsEnabled then answers FALSE,
   // so records given in such a row would be neither queried nor enabled.
   uint8 VKRDeviceExtensions::*flag;
   ExtensionGate gate;
   // Both offsets must lead to a structure that starts with sType and pNext, because CapsRecord's
   // result goes straight into a Vulkan chain.
   size_t features;
   size_t properties;
   // Called while the device creation chain is built, after the query has filled the records, so
   // it can judge by what the driver reported and may still edit the record before it is handed
   // over.
   Bool (*enableFeatures)(VKRDevice *dev);
};

// Decides by the copy that VKRDevice_QueryCaps takes from the queried record. When it is set the
// whole record is chained, so other float atomics the driver reported are switched on along with
// it.
Bool
EnableAtomicFloat(VKRDevice *dev)
{
   return dev->caps.shaderImageFloat32Atomics;
}

// This rule also changes the caps: after device creation formatA4B4G4R4 reads as off even where
// the driver reported it, which matches what was enabled on the device.
Bool
Enable4444(VKRDevice *dev)
{
   /* Only the A4R4G4B4 order is used; asking for the other one costs validation noise. */
   dev->caps.formats4444Features.formatA4B4G4R4 = VK_FALSE;
   return dev->caps.formats4444Features.formatA4R4G4B4;
}

// Support without a format decides, because a sampler can then be made before the format it will
// sample is known. On FALSE the extension itself stays enabled and its flag stays set; only the
// feature is not turned on.
Bool
EnableCustomBorderColor(VKRDevice *dev)
{
   const VKRDeviceCaps &c = dev->caps;
   if (!c.customBorderColorFeatures.customBorderColorWithoutFormat) {
      return FALSE;
   }
   // A driver that reports the format-less variant is expected to report the base feature and a
   // non-zero sampler limit too, so these are checks of the driver and not further conditions.
   VERIFY(c.customBorderColorFeatures.customBorderColors);
   VERIFY(c.customBorderColorProps.maxCustomBorderColorSamplers != 0);
   return TRUE;
}

Bool
EnableExtendedDynamicState(VKRDevice *dev)
{
   return dev->caps.extendedDynamicStateFeatures.extendedDynamicState;
}

Bool
EnableDemote(VKRDevice *dev)
{
   return dev->caps.demoteFeatures.shaderDemoteToHelperInvocation;
}

Bool
EnableTexelBufferAlignment(VKRDevice *dev)
{
   return dev->caps.texelBufferAlignmentFeatures.texelBufferAlignment;
}

// CheckDevice has already cleared the extension flag when this feature is absent, and
// ChainEnabledFeatures tests that flag first, so the rule agrees with the flag by the time it
// runs.
Bool
EnableYcbcrImageArrays(VKRDevice *dev)
{
   return dev->caps.ycbcrImageArraysFeatures.ycbcrImageArrays;
}

Bool
EnableDepthClip(VKRDevice *dev)
{
   return dev->caps.depthClipEnableFeatures.depthClipEnable;
}

// Both macros serve only to keep the table rows short and are undefined right after it. VKR_EXT
// yields a pointer to member, which EnableExtensions applies to the caps of the device at hand.
#define VKR_EXT(flag) &VKRDeviceExtensions::flag
#define VKR_NONE VKR_NO_RECORD

/* Every device extension, in the order they are checked and logged. */
const DeviceExtension kDeviceExtensions[] = {
   { "VK_EXT_transform_feedback", "Cannot run without it.", VKR_EXT(transformFeedback),
     GATE_REQUIRED, VKR_CAPS_RECORD(transformFeedbackFeatures),
     VKR_CAPS_RECORD(transformFeedbackProps), NULL },
   { "VK_KHR_sampler_mirror_clamp_to_edge", "Cannot run without it.", NULL, GATE_REQUIRED,
     VKR_NONE, VKR_NONE, NULL },
   /* Without it the video formats take their fallback formats and no conversion is made. */
   { "VK_KHR_sampler_ycbcr_conversion", "YUV formats will use their fallback formats.",
     VKR_EXT(samplerYcbcrConversion), GATE_WANTED, VKR_CAPS_RECORD(ycbcrFeatures), VKR_NONE,
     NULL },
   { "VK_EXT_4444_formats", "D3DFMT_A4R4G4B4/DXGI_FORMAT_B4G4R4A4_UNORM will be suboptimal.",
     VKR_EXT(formats4444), GATE_OPTIONAL, VKR_CAPS_RECORD(formats4444Features), VKR_NONE,
     Enable4444 },
   { "VK_EXT_custom_border_color", "Custom border colors will not be correct.",
     VKR_EXT(customBorderColor), GATE_OPTIONAL, VKR_CAPS_RECORD(customBorderColorFeatures),
     VKR_CAPS_RECORD(customBorderColorProps), EnableCustomBorderColor },
   { "VK_EXT_depth_clip_enable", "DepthClamp will be ignored when used with DepthClip.",
     VKR_EXT(depthClipEnable), GATE_OPTIONAL, VKR_CAPS_RECORD(depthClipEnableFeatures), VKR_NONE,
     EnableDepthClip },
   { "VK_EXT_extended_dynamic_state", "Optional, recommended.", VKR_EXT(extendedDynamicState),
     GATE_EXT_DYNAMIC_STATE, VKR_CAPS_RECORD(extendedDynamicStateFeatures), VKR_NONE,
     EnableExtendedDynamicState },
   { "VK_EXT_line_rasterization", "Line stipple and smoothing may not work.",
     VKR_EXT(lineRasterization), GATE_OPTIONAL, VKR_CAPS_RECORD(lineRasterizationFeatures),
     VKR_CAPS_RECORD(lineRasterizationProps), NULL },
   { "VK_EXT_load_store_op_none",
     "Synchronization validation errors may occur in read-only DSV cases.",
     VKR_EXT(loadStoreOpNone), GATE_OPTIONAL, VKR_NONE, VKR_NONE, NULL },
   { "VK_EXT_memory_budget", "", VKR_EXT(memoryBudget), GATE_OPTIONAL, VKR_NONE, VKR_NONE,
     NULL },
   { "VK_EXT_non_seamless_cube_map", "VK_EXT_non_seamless_cube_map will not work.",
     VKR_EXT(nonSeamlessCubeMap), GATE_OPTIONAL, VKR_CAPS_RECORD(nonSeamlessCubeMapFeatures),
     VKR_NONE, NULL },
   { "VK_EXT_primitive_topology_list_restart",
     "Primitive restart within list topologies will not work.",
     VKR_EXT(primitiveTopologyListRestart), GATE_OPTIONAL,
     VKR_CAPS_RECORD(topologyListRestartFeatures), VKR_NONE, NULL },
   { "VK_EXT_provoking_vertex", "May reduce performance of flat-shaded primitives.",
     VKR_EXT(provokingVertex), GATE_OPTIONAL, VKR_CAPS_RECORD(provokingVertexFeatures),
     VKR_CAPS_RECORD(provokingVertexProps), NULL },
   { "VK_EXT_robustness2", "Out-of-bounds loads/UavStore may not be correct.",
     VKR_EXT(robustness2), GATE_OPTIONAL, VKR_CAPS_RECORD(robustness2Features),
     VKR_CAPS_RECORD(robustness2Props), NULL },
   { "VK_EXT_sample_locations", "MSAA deactivation will not work.", VKR_EXT(sampleLocations),
     GATE_OPTIONAL, VKR_NONE, VKR_CAPS_RECORD(sampleLocationsProps), NULL },
   { "VK_EXT_shader_atomic_float", "Needed for imm_atomic_exch in R32_FLOAT UAVs.",
     VKR_EXT(shaderAtomicFloat), GATE_OPTIONAL, VKR_CAPS_RECORD(shaderAtomicFloatFeatures),
     VKR_NONE, EnableAtomicFloat },
   { "VK_EXT_shader_demote_to_helper_invocation",
     "Nonuniform discard with derivatives may not be correct.",
     VKR_EXT(shaderDemoteToHelperInvocation), GATE_OPTIONAL, VKR_CAPS_RECORD(demoteFeatures),
     VKR_NONE, EnableDemote },
   { "VK_EXT_texel_buffer_alignment",
     "Texel buffer views with awkward alignments will not be correct.",
     VKR_EXT(texelBufferAlignment), GATE_OPTIONAL, VKR_CAPS_RECORD(texelBufferAlignmentFeatures),
     VKR_CAPS_RECORD(texelBufferAlignmentProps), EnableTexelBufferAlignment },
   { "VK_EXT_vertex_attribute_divisor", "Attribute divisors may not work.",
     VKR_EXT(vertexAttributeDivisor), GATE_OPTIONAL,
     VKR_CAPS_RECORD(vertexAttributeDivisorFeatures),
     VKR_CAPS_RECORD(vertexAttributeDivisorProps), NULL },
   { "VK_KHR_create_renderpass2", "VK_KHR_dynamic_rendering will not work.",
     VKR_EXT(createRenderpass2), GATE_RENDERING, VKR_NONE, VKR_NONE, NULL },
   { "VK_KHR_depth_stencil_resolve", "VK_KHR_dynamic_rendering will not work.",
     VKR_EXT(depthStencilResolve), GATE_RENDERING, VKR_NONE, VKR_NONE, NULL },
   { "VK_KHR_dynamic_rendering", "dynamic rendering will not work.", VKR_EXT(dynamicRendering),
     GATE_RENDERING, VKR_CAPS_RECORD(dynamicRenderingFeatures), VKR_NONE, NULL },
   { "VK_KHR_external_fence_fd", "Shared fences (fd) not supported.", VKR_EXT(externalFenceFd),
     GATE_OPTIONAL, VKR_NONE, VKR_NONE, NULL },
   { "VK_KHR_external_memory_fd", "Shared images (fd) not supported.",
     VKR_EXT(externalMemoryFd), GATE_OPTIONAL, VKR_NONE, VKR_NONE, NULL },
   { "VK_KHR_external_semaphore_fd", "Shared semaphores (fd) not supported.",
     VKR_EXT(externalSemaphoreFd), GATE_OPTIONAL, VKR_NONE, VKR_NONE, NULL },
   { "VK_KHR_image_format_list", "", VKR_EXT(imageFormatList), GATE_OPTIONAL, VKR_NONE, VKR_NONE,
     NULL },
   { "VK_KHR_maintenance4", "Extra Vulkan validation warnings may be seen.",
     VKR_EXT(maintenance4), GATE_OPTIONAL, VKR_CAPS_RECORD(maintenance4Features), VKR_NONE, NULL },
   { "VK_KHR_maintenance5", "Border color with A8 unorm format may be incorrect.",
     VKR_EXT(maintenance5), GATE_OPTIONAL, VKR_CAPS_RECORD(maintenance5Features), VKR_NONE, NULL },
   { "VK_EXT_ycbcr_image_arrays", "YCbCr image arrays will not work.", VKR_EXT(ycbcrImageArrays),
     GATE_OPTIONAL, VKR_CAPS_RECORD(ycbcrImageArraysFeatures), VKR_NONE, EnableYcbcrImageArrays },
   { "VK_KHR_shader_draw_parameters", "Shader Instance/Vertex ID may be incorrect.",
     VKR_EXT(shaderDrawParameters), GATE_OPTIONAL, VKR_NONE, VKR_NONE, NULL },
   { "VK_KHR_shader_float_controls", "Sign of shader Inf/Nan values may not be preserved.",
     VKR_EXT(shaderFloatControls), GATE_OPTIONAL, VKR_NONE, VKR_CAPS_RECORD(floatControlsProps),
     NULL },
   { "VK_KHR_swapchain", "optional for headless, required for presentation", VKR_EXT(swapchain),
     GATE_OPTIONAL, VKR_NONE, VKR_NONE, NULL },
   /* Vulkan 1.2's shaderOutputLayer and shaderOutputViewportIndex, as a 1.1 device has them. */
   { "VK_EXT_shader_viewport_index_layer",
     "Layer and viewport index written by vertex and domain shaders will be dropped.",
     VKR_EXT(shaderViewportIndexLayer), GATE_OPTIONAL, VKR_NONE, VKR_NONE, NULL },
   { "VK_NV_framebuffer_mixed_samples", "forced sample count will not work.",
     VKR_EXT(nvFramebufferMixedSamples), GATE_NVIDIA, VKR_NONE, VKR_NONE, NULL },
   { "VK_AMD_mixed_attachment_samples", "forced sample count will not work",
     VKR_EXT(amdMixedAttachmentSamples), GATE_AMD, VKR_NONE, VKR_NONE, NULL },
};

#undef VKR_EXT
#undef VKR_NONE

// Reads the flag as it stands now. CheckDevice may clear a flag after the query, so an extension
// whose records were queried can still be left out when the features are chained for creation.
Bool
IsEnabled(const VKRDevice *dev, const DeviceExtension &e)
{
   return e.flag != NULL && dev->caps.ext.*e.flag;
}

// The offset must be a real one: callers compare it with VKR_NO_RECORD first, since adding
// SIZE_MAX would give a pointer outside the caps.
void *
CapsRecord(VKRDevice *dev, size_t offset)
{
   return reinterpret_cast<uint8 *>(&dev->caps) + offset;
}

/*
 * Checks and enables the extensions of `gates` in table order. FALSE when a
 * required one is missing (all are checked and logged first).
 */
Bool
EnableExtensions(VKRDevice *dev, std::initializer_list<ExtensionGate> gates,
                 const VkExtensionProperties *available, uint32 numAvailable,
                 VKRNameList *enabled)
{
   const QELConfig *cfg = QELConfig_Get();
   Bool ok = TRUE;
   // One variable covers both reasons to skip the dynamic rendering group: it starts TRUE when the
   // config turns the group off, and becomes TRUE when a member turns out to be missing.
   Bool renderingStopped = !cfg->vkEnableDynamicRendering;
   for (const DeviceExtension &e : kDeviceExtensions) {
      // VKRDevice_QueryCaps calls this function several times with different gates, so rows of
      // other gates are passed over without touching their flags.
      if (std::find(gates.begin(), gates.end(), e.gate) == gates.end()) {
         continue;
      }
      switch (e.gate) {
      case GATE_EXT_DYNAMIC_STATE:
         if (!cfg->vkAllowExtDynamicState) {
            // Inside the switch, continue moves on to the next table row. The extension is not
            // looked up, and its flag keeps the value that VKRDevice_QueryCaps copied from the
            // instance choice.
            continue;
         }
         break;
      case GATE_RENDERING:
         if (renderingStopped) {
            continue;
         }
         break;
      case GATE_NVIDIA:
         if (!dev->caps.isNvidia) {
            continue;
         }
         break;
      case GATE_AMD:
         if (dev->caps.isNvidia || !dev->caps.isAmd) {
            continue;
         }
         break;
      default:
         break;
      }
      // The flag takes the result of the lookup, 1 or 0, so a later call that covers the same gate
      // would overwrite it.
      Bool found = VKRDevice_RequireExtension(e.name, e.reason, available, numAvailable, enabled);
      if (e.flag != NULL) {
         dev->caps.ext.*e.flag = found ? 1 : 0;
      }
      // The loop goes on after a failure so that the log names each missing required extension in
      // one run, not just the first.
      if (!found && e.gate == GATE_REQUIRED) {
         ok = FALSE;
      }
      // Dynamic rendering builds on the two extensions listed before it, so the table order
      // matters. If VK_KHR_depth_stencil_resolve is missing, createRenderpass2 is already 1 and
      // stays so, while VK_KHR_dynamic_rendering is no longer looked up.
      if (!found && e.gate == GATE_RENDERING) {
         renderingStopped = TRUE;
      }
   }
   return ok;
}

/* Chains the feature and property records of every enabled extension for the query. */
void
ChainQueryRecords(VKRDevice *dev, void *features, void *props)
{
   // Only records of enabled extensions are linked, because a driver need not know the structures
   // of an extension it lacks. The records left out are not written by the query and keep their
   // earlier contents.
   for (const DeviceExtension &e : kDeviceExtensions) {
      if (!IsEnabled(dev, e)) {
         continue;
      }
      // The two records are independent: VK_EXT_sample_locations has only properties and
      // VK_EXT_4444_formats only features, so each offset is tested by itself.
      if (e.features != VKR_NO_RECORD) {
         VKRUtil_PushNext(features, CapsRecord(dev, e.features));
      }
      if (e.properties != VKR_NO_RECORD) {
         VKRUtil_PushNext(props, CapsRecord(dev, e.properties));
      }
   }
}

/* Chains the feature records to enable into the device creation. */
void
ChainEnabledFeatures(VKRDevice *dev, VkDeviceCreateInfo *info)
{
   // The records still hold what the query returned, so chaining one requests the features the
   // driver reported in it, less whatever its rule has cleared. This has to come after the query
   // and after CheckDevice.
   for (const DeviceExtension &e : kDeviceExtensions) {
      // The order of the tests matters: the rule is the last one, so it runs only for an enabled
      // extension with a feature record, and a rule with side effects such as Enable4444 does not
      // touch unused records.
      if (IsEnabled(dev, e) && e.features != VKR_NO_RECORD &&
          (e.enableFeatures == NULL || e.enableFeatures(dev))) {
         VKRUtil_PushNext(info, CapsRecord(dev, e.features));
      }
   }
}

/* Removes the extensions that "qel.vk.disabledExtensions" names from `available`. */
void
ApplyDisabledExtensions(VkExtensionProperties *available, uint32 numAvailable)
{
   // Works on the list the driver returned instead of on the flags, so the lookups that follow
   // simply don't find a disabled extension and treat it like one the device lacks.
   const char *disabled = QELConfig_Get()->vkDisabledExtensions;
   if (disabled == NULL || disabled[0] == '\0') {
      return;
   }
   for (uint32 i = 0; i < numAvailable; i++) {
      char *name = available[i].extensionName;
      // The length is bounded by the array size, so a name without a terminator is noticed here
      // and skipped before strstr could read past its end.
      size_t len = strnlen(name, VK_MAX_EXTENSION_NAME_SIZE);
      // An empty name must be skipped too, because strstr finds an empty string at the start of
      // any text.
      if (len == 0 || len == VK_MAX_EXTENSION_NAME_SIZE) {
         continue;
      }
      const char *at = strstr(disabled, name);
      // The name has to be followed by a comma or the end of the string. With
      // \"VK_KHR_external_memory_fd\" in the setting, a driver entry VK_KHR_external_memory is
      // found as a prefix, but the next character is an underscore, so that entry stays.
      if (at != NULL && (at[len] == '\0' || at[len] == ',')) {
         Warning("Vulkan Renderer: Disabling %s, per qel.vk.disabledExtensions\n", name);
         // Blanking the first character removes the entry in place, with no need to move the
         // others or change the count.
         name[0] = '\0';
      }
   }
}

// The format must hold exactly one %u, which receives the device's value. The needed value is
// written out in the text, so the number in the call and the one in the message have to be changed
// together.
void
WarnLimit(uint32 value, uint32 needed, const char *fmt)
{
   if (value < needed) {
      Warning(fmt, value);
   }
}

/* Line modes of one row from the (rectangular, bresenham, smooth) features. */
void
SetupLineModeRow(uint32 row[3], Bool rect, Bool bres, Bool smooth)
{
   const uint32 modeDefault = VK_LINE_RASTERIZATION_MODE_DEFAULT_EXT;
   const uint32 modeRect = VK_LINE_RASTERIZATION_MODE_RECTANGULAR_EXT;
   const uint32 modeBres = VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT;
   const uint32 modeSmooth = VK_LINE_RASTERIZATION_MODE_RECTANGULAR_SMOOTH_EXT;
   // Each entry falls back to a mode the device has. With only bresenham the row is bresenham
   // three times; with only rectangular it is default, rectangular, rectangular; with none of the
   // features all three are default.
   row[0] = bres ? modeBres : modeDefault;
   // Uses row[0] as its fallback, so that entry must be computed first.
   row[1] = rect ? modeRect : row[0];
   row[2] = smooth ? modeSmooth : rect ? modeRect : row[0];
}

/* The driver kind flags from the driver id. */
void
SetDriverKind(VKRDevice *dev)
{
   // Flags are only set here and not cleared, and each case sets flags of a single vendor. The
   // extension gates, the creation features and VKRDevice_SetupDriverProperties all branch on
   // them.
   switch (dev->caps.driverProps.driverID) {
   case VKR_DRIVER_AMD_PROPRIETARY:
   case VKR_DRIVER_AMD_OPEN_SOURCE:
      dev->caps.isAmd = 1;
      dev->caps.isAmdProprietary = 1;
      break;
   case VKR_DRIVER_RADV:
      // RADV counts as AMD but not as AMD proprietary, so code that tests isAmd covers both kinds
      // and the narrower flags tell them apart.
      dev->caps.isAmd = 1;
      dev->caps.isRadv = 1;
      break;
   case VKR_DRIVER_NVIDIA:
      dev->caps.isNvidia = 1;
      break;
   case VKR_DRIVER_INTEL_WINDOWS:
   case VKR_DRIVER_INTEL_MESA:
      dev->caps.isIntel = 1;
      break;
   case VKR_DRIVER_QUALCOMM:
      dev->caps.isQualcomm = 1;
      break;
   case VKR_DRIVER_LLVMPIPE:
      dev->caps.isLlvmpipe = 1;
      break;
   // An unlisted driver is not refused. All kind flags stay as they were, so with none set it gets
   // the general values, such as a depth bias scale of 1.0 and a buffer memory alignment of 64.
   default:
      NOT_TESTED();
      break;
   }
}

/*
 * The version, features and limits the renderer needs: FALSE refuses the
 * device (logged); a limit below what the guests may use only warns.
 */
Bool
CheckDevice(VKRDevice *dev)
{
   // These are references into the caps and not copies, so a flag cleared through dev->caps.ext
   // further down is seen at once by later tests of ext.
   const VKRDeviceExtensions &ext = dev->caps.ext;
   const VkPhysicalDeviceFeatures &core = dev->caps.features.features;
   const VkPhysicalDeviceLimits &limits = dev->caps.props.limits;
   // The version is tested first because the format query used below,
   // GetPhysicalDeviceImageFormatProperties2, is core only from Vulkan 1.1 on.
   if (dev->caps.props.apiVersion < VKR_API_VERSION_1_1) {
      Warning("Vulkan Renderer: Vulkan version 0x%X is required, but only 0x%X is available.\n",
              VKR_API_VERSION_1_1, dev->caps.props.apiVersion);
      return FALSE;
   }
   // Both features are tested before returning, so a device that lacks the two gets a warning for
   // each.
   Bool missing = FALSE;
   if (!core.geometryShader) {
      Warning("Vulkan Renderer: Required Vulkan feature geometryShader not supported\n");
      missing = TRUE;
   }
   if (!core.independentBlend) {
      Warning("Vulkan Renderer: Required Vulkan feature independentBlend not supported\n");
      missing = TRUE;
   }
   if (missing) {
      Log("Vulkan Renderer: Cannot start Vulkan renderer because of missing driver feature.\n");
      return FALSE;
   }

   if (!core.drawIndirectFirstInstance) {
      Warning("Vulkan Renderer: Instanced indirect drawing doesn't support non-zero "
              "firstInstance.\n");
   }
   // From here to the viewport limit a shortfall is only logged, and the device is still accepted.
   // A device reporting 16 vertex attributes gets a warning with the value 16 and goes on.
   WarnLimit(limits.maxVertexInputAttributes, 32,
             "Vulkan Renderer: Warning: device supports maxVertexInputAttributes=%u, 32 needed.\n");
   WarnLimit(limits.maxVertexOutputComponents, 128,
             "Vulkan Renderer: Warning: device supports maxVertexOutputComponents=%u, 128 "
             "needed.\n");
   WarnLimit(limits.maxFragmentInputComponents, 128,
             "Vulkan Renderer: Warning: device supports maxFragmentInputComponents=%u, 128 "
             "needed.\n");
   WarnLimit(limits.maxFragmentOutputAttachments, 8,
             "Vulkan Renderer: Warning: device supports maxFragmentOutputAttachments=%u, 8 "
             "needed.\n");
   WarnLimit(limits.maxGeometryInputComponents, 128,
             "Vulkan Renderer: Warning: device supports maxGeometryInputComponents=%u, 128 "
             "needed.\n");
   WarnLimit(limits.maxGeometryOutputComponents, 128,
             "Vulkan Renderer: Warning: device supports maxGeometryOutputComponents=%u, 128 "
             "needed.\n");
   WarnLimit(limits.maxGeometryOutputVertices, 256,
             "Vulkan Renderer: Warning: device supports maxGeometryOutputVertices=%u, 256 "
             "needed.\n");
   WarnLimit(limits.maxGeometryTotalOutputComponents, 1024,
             "Vulkan Renderer: Warning: device supports maxGeometryTotalOutputComponents=%u, "
             "1024 needed.\n");
   WarnLimit(limits.maxGeometryShaderInvocations, 32,
             "Vulkan Renderer: Warning: device supports maxGeometryShaderInvocations=%u, 32 "
             "needed.\n");
   WarnLimit(limits.maxTessellationControlPerVertexInputComponents, 128,
             "Vulkan Renderer: Warning: device supports "
             "maxTessellationControlPerVertexInputComponents=%u, 128 needed.\n");
   WarnLimit(limits.maxTessellationControlPerVertexOutputComponents, 128,
             "Vulkan Renderer: Warning: device supports "
             "maxTessellationControlPerVertexOutputComponents=%u, 128 needed.\n");
   WarnLimit(limits.maxTessellationEvaluationInputComponents, 128,
             "Vulkan Renderer: Warning: device supports "
             "maxTessellationEvaluationInputComponents=%u, 128 needed.\n");
   WarnLimit(limits.maxTessellationEvaluationOutputComponents, 128,
             "Vulkan Renderer: Warning: device supports "
             "maxTessellationEvaluationOutputComponents=%u, 128 needed.\n");
   WarnLimit(limits.maxPerStageDescriptorUniformBuffers, 15,
             "Vulkan Renderer: Warning: device supports maxPerStageDescriptorUniformBuffers=%u, "
             "15 needed.\n");
   WarnLimit(limits.maxViewports, 16,
             "Vulkan Renderer: Warning: device supports maxViewports=%u, 16 needed.\n");
   if (!limits.timestampComputeAndGraphics) {
      Log("Vulkan Renderer: Warning: device does not support timestamps.\n");
   }

   /* What the rest of the renderer counts on without saying so at each use. */
   if (limits.maxImageDimension2D < 8192) {
      Warning("Vulkan Renderer: Warning: device supports maxImageDimension2D=%u, 8192 needed.\n",
              limits.maxImageDimension2D);
      Log("Vulkan Renderer: Cannot start Vulkan renderer because of missing driver feature.\n");
      return FALSE;
   }
   // The extension can be present while its feature is off. Clearing the flag here also skips the
   // format probe below and keeps the feature record out of the device creation chain.
   if (ext.samplerYcbcrConversion && !dev->caps.ycbcrFeatures.samplerYcbcrConversion) {
      dev->caps.ext.samplerYcbcrConversion = 0;
   }
   // Conversion is kept only if the driver can sample a linear two-plane 4:2:0 image, so this asks
   // about that exact combination of format, tiling and usage.
   if (ext.samplerYcbcrConversion) {
      VkSamplerYcbcrConversionImageFormatProperties ycbcrProps = {};
      ycbcrProps.sType = VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_IMAGE_FORMAT_PROPERTIES;
      VkImageFormatProperties2 formatProps = {};
      formatProps.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2;
      // The descriptor count is returned in the chained structure, so without this link it would
      // stay 0 and conversion would be switched off even on a capable device.
      formatProps.pNext = &ycbcrProps;
      VkPhysicalDeviceImageFormatInfo2 info = {};
      info.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2;
      info.format = VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
      info.type = VK_IMAGE_TYPE_2D;
      info.tiling = VK_IMAGE_TILING_LINEAR;
      info.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
      VkResult r = VK.GetPhysicalDeviceImageFormatProperties2(dev->inst.physDevice, &info, &formatProps);
      // Either a refused combination or a descriptor count of 0 turns conversion off. The device
      // itself is still accepted, as the video formats have fallbacks.
      if (r != VK_SUCCESS || ycbcrProps.combinedImageSamplerDescriptorCount == 0) {
         dev->caps.ext.samplerYcbcrConversion = 0;
      }
   }
   if (ext.ycbcrImageArrays && !dev->caps.ycbcrImageArraysFeatures.ycbcrImageArrays) {
      dev->caps.ext.ycbcrImageArrays = 0;
   }

   // The extension is required, so its two records were part of the query by the time this runs.
   // Presence alone isn't enough: the device also needs at least four buffers, the queries and the
   // indirect draw, and lacking one of them refuses it.
   const VkPhysicalDeviceTransformFeedbackFeaturesEXT &tf = dev->caps.transformFeedbackFeatures;
   const VkPhysicalDeviceTransformFeedbackPropertiesEXT &tfp = dev->caps.transformFeedbackProps;
   if (!tf.transformFeedback || tfp.maxTransformFeedbackBuffers < 4 ||
       !tfp.transformFeedbackQueries || !tfp.transformFeedbackDraw) {
      Log("Vulkan Renderer: Cannot start Vulkan renderer because of missing driver feature.\n");
      return FALSE;
   }
   // Only logged: the flag stays set, and divisors other than zero do not depend on this feature.
   if (ext.vertexAttributeDivisor &&
       !dev->caps.vertexAttributeDivisorFeatures.vertexAttributeInstanceRateZeroDivisor) {
      Log("Vulkan Renderer: Instance rate zero not supported.\n");
   }
   return TRUE;
}

}  // namespace

// Must succeed before VKRDevice_CreateVkDevice and VKRDevice_FinishCaps, which read the flags,
// records and queue family it leaves in the caps. On FALSE the caps are only partly filled and the
// device must not be created from them.
Bool
VKRDevice_QueryCaps(VKRDevice *dev, const VKRInstanceChoice *choice, VKRNameList *extensions)
{
   InitRecords(dev);
   dev->caps.props = choice->chosen.props;
   dev->caps.driverProps = choice->chosen.driverProps;
   dev->caps.gpuArchitecture =
      QELPciId_GetArchitecture(dev->caps.props.vendorID, dev->caps.props.deviceID);
   // This assignment replaces all the extension flags, so it has to come before the first
   // EnableExtensions call, which then writes the device's own flags on top.
   dev->caps.ext = choice->ext;

   // Needs the driver properties copied above, and has to come before the NVIDIA and AMD gates are
   // evaluated.
   SetDriverKind(dev);

   VkExtensionProperties *available = NULL;
   uint32 numAvailable = 0;
   EnumerateDeviceExtensions(dev->inst.physDevice, &available, &numAvailable);

   *extensions = {};
   // This path returns early, so it frees the extension array itself; the normal path frees it
   // after the last lookup.
   if (!EnableExtensions(dev, { GATE_REQUIRED }, available, numAvailable, extensions)) {
      QELMM_Free(QELMMPool_VulkanRenderer, available);
      Warning("Vulkan Renderer: Unable to start the Vulkan renderer.\n");
      return FALSE;
   }
   // Required and wanted extensions are looked up before the disabled names are blanked, so
   // \"qel.vk.disabledExtensions\" has no effect on them. The result is ignored because only a
   // missing required extension makes it FALSE.
   EnableExtensions(dev, { GATE_WANTED }, available, numAvailable, extensions);
   ApplyDisabledExtensions(available, numAvailable);
   EnableExtensions(dev,
                    { GATE_OPTIONAL, GATE_EXT_DYNAMIC_STATE, GATE_RENDERING, GATE_NVIDIA,
                      GATE_AMD },
                    available, numAvailable, extensions);
   QELMM_Free(QELMMPool_VulkanRenderer, available);

   /* Features and properties of everything enabled. */
   const VKRDeviceExtensions &ext = dev->caps.ext;
   VkPhysicalDeviceProperties2 props2 = {};
   props2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
   // The head of the feature chain lives in the caps, while the property head is a local. Of the
   // properties only the chained records are kept; the core properties and limits used below are
   // those copied from the instance choice.
   ChainQueryRecords(dev, &dev->caps.features, &props2);
   // The ID properties belong to no row of the extension table, so they are linked by hand.
   VKRUtil_PushNext(&props2, &dev->caps.idProps);
   VK.GetPhysicalDeviceFeatures2KHR(dev->inst.physDevice, &dev->caps.features);
   VK.GetPhysicalDeviceProperties2KHR(dev->inst.physDevice, &props2);
   // props2 goes out of scope when this function returns, and the records linked behind it stay in
   // the caps, so their links are cleared now.
   DetachChain(&props2);

   const VkPhysicalDeviceFeatures &core = dev->caps.features.features;
   const VkPhysicalDeviceLimits &limits = dev->caps.props.limits;
   // The renderer's own flags are taken from the records before CheckDevice and device creation,
   // where EnableAtomicFloat relies on one of them.
   dev->caps.shaderResourceMinLod = core.shaderResourceMinLod;
   dev->caps.shaderFloat64 = core.shaderFloat64;
   dev->caps.shaderInt64 = core.shaderInt64;
   dev->caps.depthClipEnabled = dev->caps.depthClipEnableFeatures.depthClipEnable;
   dev->caps.shaderImageFloat32Atomics = dev->caps.shaderAtomicFloatFeatures.shaderImageFloat32Atomics;
   // Without the feature one core limit serves for both uniform and storage texel buffers; with it
   // the driver gives a separate value for each.
   if (!dev->caps.texelBufferAlignmentFeatures.texelBufferAlignment) {
      dev->caps.uniformTexelBufferAlignment = (uint16)limits.minTexelBufferOffsetAlignment;
      dev->caps.storageTexelBufferAlignment = (uint16)limits.minTexelBufferOffsetAlignment;
   } else {
      const VkPhysicalDeviceTexelBufferAlignmentProperties &t = dev->caps.texelBufferAlignmentProps;
      // Single-texel alignment is stored as 1, meaning that no fixed byte alignment is imposed. A
      // driver that reports 16 bytes without single-texel support gives 16 here.
      dev->caps.uniformTexelBufferAlignment =
         t.uniformTexelBufferOffsetSingleTexelAlignment
            ? 1 : (uint16)t.uniformTexelBufferOffsetAlignmentBytes;
      dev->caps.storageTexelBufferAlignment =
         t.storageTexelBufferOffsetSingleTexelAlignment
            ? 1 : (uint16)t.storageTexelBufferOffsetAlignmentBytes;
   }
   // The same feature records are linked again in ChainEnabledFeatures behind another head, so
   // they must be free of this chain first.
   DetachChain(&dev->caps.features);

   if (!CheckDevice(dev)) {
      return FALSE;
   }

   // One family has to offer both graphics and compute, because VKRDevice_CreateVkDevice makes a
   // single queue for all the work.
   uint32 family = VKRUtil_FindQueueFamily(dev->inst.physDevice,
                                           VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT);
   // All bits set is the lookup's answer for no such family. It must be caught before the index is
   // stored as a signed number, where it would become -1.
   if (family == 0xffffffffu) {
      Warning("Failed to get Vulkan graphics+compute queue family index.\n");
      return FALSE;
   }
   dev->caps.queueFamily = (int32)family;

   // The budget record may be linked only when its extension is enabled. Otherwise the query fills
   // just the heaps and types, and memBudget is left as it was.
   if (ext.memoryBudget) {
      VKRUtil_PushNext(&dev->caps.memProps, &dev->caps.memBudget);
   }
   VK.GetPhysicalDeviceMemoryProperties2(dev->inst.physDevice, &dev->caps.memProps);
   DetachChain(&dev->caps.memProps);

   return TRUE;
}

// Returns the driver's result unchanged, so the caller decides what to do about a failure; the
// handle is set to null before the call.
VkResult
VKRDevice_CreateVkDevice(VKRDevice *dev, const VKRNameList *extensions, VkDevice *device)
{
   const VkPhysicalDeviceFeatures &core = dev->caps.features.features;
   // Vulkan refuses to create a device when an unsupported feature is requested, with
   // VK_ERROR_FEATURE_NOT_PRESENT. The features set to VK_TRUE without a condition are therefore
   // needed for creation, even those that CheckDevice does not test.
   VkPhysicalDeviceFeatures enable = {};
   enable.robustBufferAccess = VK_TRUE;
   enable.imageCubeArray = VK_TRUE;
   enable.independentBlend = VK_TRUE;
   enable.geometryShader = VK_TRUE;
   enable.tessellationShader = VK_TRUE;
   enable.sampleRateShading = VK_TRUE;
   enable.dualSrcBlend = VK_TRUE;
   enable.logicOp = VK_TRUE;
   enable.depthClamp = VK_TRUE;
   enable.depthBiasClamp = VK_TRUE;
   enable.fillModeNonSolid = VK_TRUE;
   enable.wideLines = VK_TRUE;
   enable.largePoints = VK_TRUE;
   enable.multiViewport = VK_TRUE;
   enable.samplerAnisotropy = VK_TRUE;
   enable.textureCompressionBC = VK_TRUE;
   enable.occlusionQueryPrecise = VK_TRUE;
   enable.pipelineStatisticsQuery = VK_TRUE;
   enable.vertexPipelineStoresAndAtomics = VK_TRUE;
   enable.fragmentStoresAndAtomics = VK_TRUE;
   enable.shaderTessellationAndGeometryPointSize = VK_TRUE;
   enable.shaderImageGatherExtended = VK_TRUE;
   // Not requested on llvmpipe, whatever the driver reports.
   enable.shaderStorageImageExtendedFormats = dev->caps.isLlvmpipe ? VK_FALSE : VK_TRUE;
   enable.shaderStorageImageWriteWithoutFormat = VK_TRUE;
   enable.shaderClipDistance = VK_TRUE;
   enable.shaderCullDistance = VK_TRUE;
   // These last three are taken from the query, so a device without them is still created. Only
   // missing 64-bit floats are worth a warning, since results lose accuracy.
   if (core.shaderFloat64) {
      enable.shaderFloat64 = VK_TRUE;
   } else {
      Warning("Vulkan Renderer: shaderFloat64 not supported.  Emulated double precision shader "
              "arithmetic will not be completely accurate.\n");
   }
   enable.shaderInt64 = core.shaderInt64;
   enable.shaderResourceMinLod = core.shaderResourceMinLod;

   // Passed by address, so it has to stay alive until CreateDevice returns, as do the queue
   // description and the enabled features.
   float priority = 1.0f;
   VkDeviceQueueCreateInfo queueInfo = {};
   queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
   queueInfo.queueFamilyIndex = (uint32)dev->caps.queueFamily;
   queueInfo.queueCount = 1;
   queueInfo.pQueuePriorities = &priority;

   VkDeviceCreateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
   info.queueCreateInfoCount = 1;
   info.pQueueCreateInfos = &queueInfo;
   info.enabledExtensionCount = extensions->count;
   info.ppEnabledExtensionNames = extensions->names;
   // Core features go through this pointer, and Vulkan does not allow a VkPhysicalDeviceFeatures2
   // in the chain at the same time. That is why only the extension records are chained and not
   // dev->caps.features.
   info.pEnabledFeatures = &enable;

   if (!dev->caps.shaderImageFloat32Atomics) {
      Log("Vulkan Renderer: Feature shaderImageFloat32Atomics is 0");
   }
   ChainEnabledFeatures(dev, &info);

   *device = VK_NULL_HANDLE;
   VkResult r = VK.CreateDevice(dev->inst.physDevice, &info, VK.allocator, device);
   // Done whether or not creation succeeded: info is a local, and the records must not stay linked
   // to each other in the caps.
   DetachChain(&info);
   return r;
}

// Works from the physical device and the caps alone, and therefore needs VKRDevice_QueryCaps to
// have succeeded.
void
VKRDevice_FinishCaps(VKRDevice *dev)
{
   const QELConfig *cfg = QELConfig_Get();
   const VKRDeviceExtensions &ext = dev->caps.ext;
   VkExternalMemoryProperties extProps = {};
   // Asks whether a typical shared surface, a BGRA render target that is also sampled and copied,
   // can be exported or imported as an opaque file descriptor. The answer holds for this
   // combination only.
   VkResult r = VKRSharedSurface_GetExternalImageFormatProperties(
      dev->inst.physDevice, VK_FORMAT_B8G8R8A8_UNORM, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
      VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
         VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
      VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT, VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT,
      &extProps);
   // The handle type and its properties are stored only on success. A failure is logged and
   // doesn't stop the device from being used.
   if (r == VK_SUCCESS) {
      dev->caps.externalMemoryProps = extProps;
      dev->caps.externalMemoryHandleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
      Log("Vulkan Renderer: Using external handle %s externalMemoryFeatures = %s, "
          "compatibleHandleTypes = %s\n",
          VKRUtil_ResultToString(VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT),
          VKRUtil_ResultToString(extProps.externalMemoryFeatures),
          VKRUtil_ResultToString(extProps.compatibleHandleTypes));
   } else {
      Log("Vulkan Renderer: Unable to find any usable external handles, compatibleHandleTypes = "
          "0x%x\n", extProps.compatibleHandleTypes);
   }

   // Sync file descriptors are a separate handle type within this extension, so the extension
   // alone doesn't prove support and the driver is asked about them.
   if (ext.externalSemaphoreFd) {
      VkPhysicalDeviceExternalSemaphoreInfo semInfo = {};
      semInfo.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_SEMAPHORE_INFO;
      semInfo.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
      VK.GetPhysicalDeviceExternalSemaphoreProperties(dev->inst.physDevice, &semInfo,
                                                      &dev->caps.syncFdSemaphoreProps);
      const VkExternalSemaphoreProperties &s = dev->caps.syncFdSemaphoreProps;
      VkExternalSemaphoreFeatureFlags both = VK_EXTERNAL_SEMAPHORE_FEATURE_EXPORTABLE_BIT |
                                             VK_EXTERNAL_SEMAPHORE_FEATURE_IMPORTABLE_BIT;
      // All three conditions must hold, and the last compares with the full mask, so a driver that
      // can export but not import, or the reverse, does not qualify.
      dev->caps.syncFdSemaphores =
         (s.exportFromImportedHandleTypes & VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT) != 0 &&
         (s.compatibleHandleTypes & VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT) != 0 &&
         (s.externalSemaphoreFeatures & both) == both;
   }

   VKRDevice_SetupDriverProperties(dev);

   // Scaled integer vertex data is optional in Vulkan. This one format is probed, and its answer
   // sets the flag for the lack of such vertex formats.
   VkFormatProperties sscaled = {};
   VK.GetPhysicalDeviceFormatProperties(dev->inst.physDevice, VK_FORMAT_R16G16_SSCALED, &sscaled);
   dev->caps.noSscaledVertexFormat =
      (sscaled.bufferFeatures & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT) == 0;

   // Must follow the semaphore probe above. The setting is only a request: without sync file
   // descriptor semaphores it is logged and left off.
   dev->caps.fenceNotify = cfg->vkFenceNotify && dev->caps.syncFdSemaphores;
   if (cfg->vkFenceNotify && !dev->caps.syncFdSemaphores) {
      Log("Vulkan Renderer: qel.vk.fenceNotify is set but not enough features to support it");
   }
}

void
VKRDevice_SetupDriverProperties(VKRDevice *dev)
{
   const QELConfig *cfg = QELConfig_Get();
   // The packing of this number is up to each vendor, so the comparisons with it below are made
   // only when the driver is known to be NVIDIA's.
   uint32 driverVersion = dev->caps.props.driverVersion;

   if (dev->caps.isNvidia) {
      dev->caps.depthBiasScale[0] = 0.5f;
      dev->caps.depthBiasScale[1] = driverVersion > 0x758a803fu ? 1.0f : 0.5f;
   } else if (dev->caps.isLlvmpipe) {
      dev->caps.depthBiasScale[0] = 0.5f;
      dev->caps.depthBiasScale[1] = 1.0f;
   } else {
      dev->caps.depthBiasScale[0] = 1.0f;
      dev->caps.depthBiasScale[1] = 1.0f;
   }

   // The text after the \"Mesa\" prefix is parsed as a version; %d skips the space before the
   // number.
   if (dev->caps.isIntel && strncmp(dev->caps.driverProps.driverInfo, "Mesa", 4) == 0) {
      int major = 0;
      int minor = 0;
      int patch = 0;
      int n = sscanf(dev->caps.driverProps.driverInfo + 4, "%d.%d.%d", &major, &minor, &patch);
      // Two numbers are enough, and a missing patch stays 0. \"Mesa 20.0.8\" gives 20 * 100 + 0 =
      // 2000 and gets the extra synchronisation, while \"Mesa 20.1.0\" gives 2001 and does not.
      if (n >= 2 && major * 100 + minor <= 2000) {
         Log("Vulkan Renderer: Using extra synchronization code for Intel Vulkan driver version "
             "%u.%u.%u (recommend update).\n", (uint32)major, (uint32)minor, (uint32)patch);
         dev->caps.intelExtraSync = 1;
      }
   }

   int32 misc = cfg->vkMiscInstructionWorkaround;
   // A setting of 0 forces both workarounds off and a positive one forces both on, for any driver.
   // A negative setting leaves the choice to the driver kind, and outside NVIDIA the two entries
   // are then not written.
   if (misc >= 0) {
      dev->caps.miscInstructionWorkaround[0] = misc > 0;
      dev->caps.miscInstructionWorkaround[1] = misc > 0;
   } else if (dev->caps.isNvidia) {
      // The first workaround ends with a certain driver version, itself included; the second
      // applies to NVIDIA drivers of any version.
      dev->caps.miscInstructionWorkaround[0] = driverVersion <= 0x7f92413fu;
      dev->caps.miscInstructionWorkaround[1] = 1;
   }

   const VkPhysicalDeviceLineRasterizationFeaturesEXT &lines = dev->caps.lineRasterizationFeatures;
   // AMD devices get this mode regardless of their features, Intel devices only when they lack
   // smooth lines.
   dev->caps.amdLineMode = dev->caps.isAmd || (dev->caps.isIntel && !lines.smoothLines);
   dev->caps.smoothLineWidthBias = dev->caps.isIntel ? 0.5f : 0.0f;
   dev->caps.isAmdCopy = dev->caps.isAmd;
   dev->caps.nvidiaDriverRangeWorkaround =
      dev->caps.isNvidia && driverVersion >= 0x80ce4000u && driverVersion <= 0x8356407fu;

   // Row 0 is for solid lines and row 1 for stippled ones. Without the extension neither row is
   // written, since the modes belong to it.
   if (dev->caps.ext.lineRasterization) {
      SetupLineModeRow(dev->caps.lineModes[0], lines.rectangularLines, lines.bresenhamLines,
                       lines.smoothLines);
      SetupLineModeRow(dev->caps.lineModes[1], lines.stippledRectangularLines,
                       lines.stippledBresenhamLines, lines.stippledSmoothLines);
      // Confirms that each mode chosen for stippled lines is backed by its own stipple feature, as
      // support for the solid kind says nothing about stippling.
      for (uint32 mode : dev->caps.lineModes[1]) {
         switch (mode) {
         case VK_LINE_RASTERIZATION_MODE_RECTANGULAR_EXT:
            VERIFY(lines.stippledRectangularLines);
            break;
         case VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT:
            VERIFY(lines.stippledBresenhamLines);
            break;
         case VK_LINE_RASTERIZATION_MODE_RECTANGULAR_SMOOTH_EXT:
            VERIFY(lines.stippledSmoothLines);
            break;
         default:
            // The default mode can be stippled only where the device has stippled rectangular
            // lines and strict lines, so its use without them is reported but still allowed.
            if (!lines.stippledRectangularLines || !dev->caps.props.limits.strictLines) {
               Warning("%s: Using default line rasterization mode, but stippledRectangularLines "
                       "and/or strictLines are not enabled.\n", "VKRDeviceSetupLineModes");
            }
            break;
         }
      }
   }

   // Caps what the renderer uses at 1024 bytes: a device offering 4096 gives 1024, and one
   // offering 256 gives 256.
   dev->caps.maxPushConstantsSize = std::min<uint32>(dev->caps.props.limits.maxPushConstantsSize, 1024);
   // A positive setting overrides the driver choice below; zero or a negative value means that
   // none was made.
   if (cfg->vkMinBufferMemoryAlignment > 0) {
      dev->caps.minBufferMemoryAlignment = (uint64)cfg->vkMinBufferMemoryAlignment;
   } else if (dev->caps.isNvidia && dev->caps.gpuArchitecture <= VKR_ARCH_PASCAL) {
      dev->caps.minBufferMemoryAlignment = 1024;
   } else {
      dev->caps.minBufferMemoryAlignment = 64;
   }
}
