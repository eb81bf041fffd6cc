/*
 * The recorded state of the fixed-function stages: viewports and scissors,
 * rasterization, multisampling, depth-stencil, the dynamic states, the
 * topology, and the vertex input (layout, vertex, index and indirect
 * buffers).
 */
#include "renderers/vulkan/vkrCommandEncoderStateInt.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelStatsInfo.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrSurface.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Turns fixed-function settings into recorded Vulkan state, split between the pipeline key and the
// dynamic states. Each setter compares the new value with the recorded one and raises a dirty mark
// only on a difference: keyDirty for the pipeline, bits of dynamicDirty for values set by command,
// and separate flags for vertex and index buffers. Some setters read what others stored, so order
// matters: line width depends on the line mode, topology on the bound shaders, and multisampling
// on the framebuffer. Attribute offsets depend on both the vertex layout and the bound buffers,
// and are worked out again when either is set.
QELSTAT_DEFINE_TIMED(EncoderSetRasterizationState, "VKR_CommandEncoder_SetRasterizationState");
QELSTAT_DEFINE_COUNTER(EncoderNumScissorChanges, "VKR_CommandEncoder_NumScissorChanges");
QELSTAT_DEFINE_COUNTER(EncoderNumScissorNoChanges, "VKR_CommandEncoder_NumScissorNoChanges");
QELSTAT_DEFINE_COUNTER(EncoderNumViewportChanges, "VKR_CommandEncoder_NumViewportChanges");
QELSTAT_DEFINE_COUNTER(EncoderNumViewportNoChanges, "VKR_CommandEncoder_NumViewportNoChanges");
QELSTAT_DEFINE_COUNTER(EncoderNumDepthStencilChanges, "VKR_CommandEncoder_NumDepthStencilChanges");
QELSTAT_DEFINE_COUNTER(EncoderNumDepthStencilNoChanges, "VKR_CommandEncoder_NumDepthStencilNoChanges");
QELSTAT_DEFINE_COUNTER(EncoderNumRasterizationChanges, "VKR_CommandEncoder_NumRasterizationChanges");
QELSTAT_DEFINE_COUNTER(EncoderNumRasterizationNoChanges,
                       "VKR_CommandEncoder_NumRasterizationNoChanges");

using namespace vkrstate;

// Brings each viewport within the device limits, flips it for Vulkan, and records it if its bytes
// changed. Slots at or past count keep their old values, since the count in the pipeline key
// decides how many are used.
void
VKRCommandEncoder_SetViewports(VKRCommandEncoder *enc, uint32 count,
                               const VKRViewport *viewports, Bool integerPixelCentre)
{
   VERIFY(count != 0 && count <= VKR_MAX_VIEWPORTS);
   VKRRecordedState &st = St(enc);
   const VkPhysicalDeviceLimits &lim = Limits(enc);
   // Each kind of adjustment is logged once per process, as an application may repeat the same
   // viewport with every draw.
   static Bool loggedX, loggedY, loggedRight, loggedBottom, loggedMin, loggedMax;
   auto once = [](Bool *flag, const char *msg) {
      if (!*flag) {
         *flag = TRUE;
         Log("%s", msg);
      }
   };
   for (uint32 i = 0; i < count; i++) {
      VKRViewport v = viewports[i];
      /* A NaN size is an empty viewport; a NaN origin or depth takes the lower bound. */
      v.width = std::isnan(v.width) ? 0.0f : std::max(v.width, 0.0f);
      v.height = std::isnan(v.height) ? 0.0f : std::max(v.height, 0.0f);
      v.minDepth = std::isnan(v.minDepth) ? 0.0f : v.minDepth;
      v.maxDepth = std::isnan(v.maxDepth) ? 0.0f : v.maxDepth;
      // Without integer pixel centres the origin moves by half a pixel, before the bounds checks
      // so that the moved origin is what gets clamped.
      if (!integerPixelCentre) {
         v.x += 0.5f;
         v.y += 0.5f;
      }
      const float lo = lim.viewportBoundsRange[0], hi = lim.viewportBoundsRange[1];
      // Written as a negation because every comparison with NaN is false: a NaN origin enters this
      // branch and becomes lo.
      if (!(v.x >= lo)) {
         once(&loggedX, "Vulkan Renderer:  vp.x below vk limit");
         v.x = lo;
      }
      if (!(v.y >= lo)) {
         once(&loggedY, "Vulkan Renderer:  vp.y below vk limit");
         v.y = lo;
      }
      v.x = std::min(v.x, hi);
      v.y = std::min(v.y, hi);
      // The origin is already at most hi, so the remaining size cannot go negative. With hi at
      // 32767, x at 32000 and a width of 1000, the width becomes 767.
      if (v.x + v.width > hi) {
         once(&loggedRight, "Vulkan Renderer:  vp right would exceed vk limit");
         v.width = hi - v.x;
      }
      if (v.y + v.height > hi) {
         once(&loggedBottom, "Vulkan Renderer:  vp bottom would exceed vk limit");
         v.height = hi - v.y;
      }
      v.width = std::min(v.width, (float)lim.maxViewportDimensions[0]);
      v.height = std::min(v.height, (float)lim.maxViewportDimensions[1]);
      VkViewport vk;
      // Vulkan requires a width above zero, so an empty viewport is replaced by a one-pixel one
      // covering -1 to 0 on both axes, which lies outside the framebuffer.
      if (v.width == 0.0f || v.height == 0.0f) {
         vk = { -1.0f, 0.0f, 1.0f, -1.0f, 0.0f, 1.0f };
      } else {
         if ((v.minDepth < 0.0f || v.minDepth > 1.0f) && !loggedMin) {
            loggedMin = TRUE;
            Log("Vulkan Renderer: Viewport minDepth = %g\n", v.minDepth);
         }
         if ((v.maxDepth < 0.0f || v.maxDepth > 1.0f) && !loggedMax) {
            loggedMax = TRUE;
            Log("Vulkan Renderer: Viewport maxDepth = %g\n", v.maxDepth);
         }
         // The negative height flips the y axis, with the origin moved to the bottom edge: y 10
         // and height 20 become y 30 and height -20, covering the same rows. Depths outside 0 to 1
         // are clamped, as Vulkan allows wider values only with an extension.
         vk = { v.x, v.y + v.height, v.width, -v.height, std::clamp(v.minDepth, 0.0f, 1.0f),
                std::clamp(v.maxDepth, 0.0f, 1.0f) };
      }
      if (memcmp(&st.viewports[i], &vk, sizeof vk) != 0) {
         QELSTAT_INC(EncoderNumViewportChanges);
         st.viewports[i] = vk;
         enc->recording.dynamicDirty |= VKR_DYNAMIC_VIEWPORTS;
      } else {
         QELSTAT_INC(EncoderNumViewportNoChanges);
      }
   }
   // The count is part of the pipeline. Scissors are marked too because Vulkan needs as many of
   // them as viewports, and a newly used slot may never have been sent.
   if (st.key.viewportCount != count) {
      st.key.viewportCount = (uint8)count;
      st.keyDirty = TRUE;
      enc->recording.dynamicDirty |= VKR_DYNAMIC_VIEWPORTS | VKR_DYNAMIC_SCISSORS;
   }
}

// Records one scissor, converting edges to an offset and a size: left 10 and right 50 give x 10
// and width 40. Vulkan forbids negative scissor offsets, hence the check on left and top.
void
VKRCommandEncoder_SetScissorRect(VKRCommandEncoder *enc, uint32 index, const Rect *rect)
{
   VERIFY(index < VKR_MAX_VIEWPORTS && rect->left >= 0 && rect->top >= 0);
   VkRect2D r = { { rect->left, rect->top },
                  { (uint32)(rect->right - rect->left), (uint32)(rect->bottom - rect->top) } };
   VkRect2D &cur = St(enc).scissors[index];
   if (memcmp(&cur, &r, sizeof r) != 0) {
      QELSTAT_INC(EncoderNumScissorChanges);
      cur = r;
      enc->recording.dynamicDirty |= VKR_DYNAMIC_SCISSORS;
   } else {
      QELSTAT_INC(EncoderNumScissorNoChanges);
   }
}

namespace {

// Stores a dynamic value and marks its bit if the bytes differ, and returns whether they did. For
// floats a repeated NaN therefore counts as unchanged, while 0.0 and -0.0 count as different.
template <typename T>
Bool
SetDynamic(VKRCommandEncoder *enc, T *field, T value, uint32 bit)
{
   if (memcmp(field, &value, sizeof value) == 0) {
      return FALSE;
   }
   *field = value;
   enc->recording.dynamicDirty |= bit;
   return TRUE;
}

/* SVGA3D comparison 1-8 to Vulkan 0-7; 0 is always. */
uint8
CompareOp(uint8 svga)
{
   // Values above 8 are treated like 0, so the result is always a valid Vulkan operation. For
   // example, 2 becomes 1, VK_COMPARE_OP_LESS.
   return svga == 0 || svga > 8 ? (uint8)VK_COMPARE_OP_ALWAYS : (uint8)(svga - 1);
}

/* SVGA3D stencil operation 1-8 to Vulkan 0-7; 0 keeps. */
VkStencilOp
StencilOp(uint8 svga)
{
   // For example, 3 becomes 2, VK_STENCIL_OP_REPLACE, and values above 8 keep the stencil just as
   // 0 does.
   return svga == 0 || svga > 8 ? VK_STENCIL_OP_KEEP : (VkStencilOp)(svga - 1);
}

}  // namespace

// Spreads one rasterizer description over the pipeline key and, where the device allows it, the
// dynamic states. An unknown fill mode warns and draws filled.
void
VKRCommandEncoder_SetRasterizationState(VKRCommandEncoder *enc, const VKRRasterDesc *r)
{
   QELSTAT_TIME_SCOPE(EncoderSetRasterizationState);
   VKRRecordedState &st = St(enc);
   VKRPipelineKey &k = st.key;
   const VKRDeviceCaps &caps = enc->device->caps;
   uint8 polygon = VK_POLYGON_MODE_FILL;
   switch (r->fillMode) {
   case 1:
      polygon = VK_POLYGON_MODE_POINT;
      break;
   case 2:
      polygon = VK_POLYGON_MODE_LINE;
      break;
   case 3:
      break;
   default:
      Warning("Vulkan Renderer: Invalid SVGA3dFillModeType %u\n", r->fillMode);
      break;
   }
   Bool changed = SetKeyByte(enc, &k.polygonMode, polygon);
   VkCullModeFlags cull = r->cullMode == 2 ? VK_CULL_MODE_FRONT_BIT
                          : r->cullMode == 3 ? VK_CULL_MODE_BACK_BIT
                                             : VK_CULL_MODE_NONE;
   VkFrontFace front = r->frontCounterClockwise ? VK_FRONT_FACE_COUNTER_CLOCKWISE
                                                : VK_FRONT_FACE_CLOCKWISE;
   // With the extension, cull mode and front face are set by command and stay out of the key, so
   // changing them does not call for another pipeline.
   if (caps.ext.extendedDynamicState) {
      // The |= form evaluates its right side even when changed is already set; a short-circuiting
      // || would skip the remaining updates.
      changed |= SetDynamic(enc, &st.cullMode, cull, VKR_DYNAMIC_CULL_MODE);
      changed |= SetDynamic(enc, &st.frontFace, front, VKR_DYNAMIC_FRONT_FACE);
   } else {
      changed |= SetKeyByte(enc, &k.cullMode, (uint8)cull);
      changed |= SetKeyByte(enc, &k.frontFace, (uint8)front);
   }
   changed |= SetKeyByte(enc, &k.depthClipEnable, (uint8)(r->depthClipEnable ? 1 : 0));
   changed |= SetKeyByte(enc, &k.depthBiasEnable, (uint8)(r->depthBiasEnable ? 1 : 0));
   uint8 lineMode = r->lineMode, stipple = r->lineStipple;
   // Line mode and stipple come from VK_EXT_line_rasterization. Without it both fall back to 0, so
   // the key never asks for a feature the device lacks.
   if (!caps.ext.lineRasterization) {
      static Bool loggedAA, loggedStipple;
      if (lineMode == VK_LINE_RASTERIZATION_MODE_RECTANGULAR_SMOOTH_EXT && !loggedAA) {
         loggedAA = TRUE;
         Warning("Vulkan Renderer: AA lines not supported without VK_EXT_line_rasterization.\n");
      }
      if (stipple && !loggedStipple) {
         loggedStipple = TRUE;
         Warning("Vulkan Renderer: Stippled lines not supported without "
                 "VK_EXT_line_rasterization.\n");
      }
      lineMode = 0;
      stipple = 0;
   }
   changed |= SetKeyByte(enc, &k.lineMode, lineMode);
   changed |= SetKeyByte(enc, &k.stippledLineEnable, stipple);
   // Last-vertex provoking also needs its extension; without it the key holds 0, which is the
   // first vertex, Vulkan's default.
   changed |= SetKeyByte(enc, &k.provokingVertex,
                         (uint8)(r->provokingVertexLast && caps.ext.provokingVertex ? 1 : 0));
   changed |= SetKeyByte(enc, &k.rasterizationStream, r->rasterizationStream);
   // Handled apart from the other key bytes because a change must also make the render pass be
   // reconsidered.
   if (k.rasterizerDiscard != r->rasterizerDiscard) {
      k.rasterizerDiscard = r->rasterizerDiscard;
      st.keyDirty = TRUE;
      st.framebuffer.renderPassChangePending = TRUE;
      changed = TRUE;
   }
   if (changed) {
      QELSTAT_INC(EncoderNumRasterizationChanges);
   } else {
      QELSTAT_INC(EncoderNumRasterizationNoChanges);
   }
}

// Chooses the sample count, sample pattern and mask from the framebuffer and the forced count. The
// framebuffer's attachment sample count must already be in the key, as the check on it shows.
void
VKRCommandEncoder_SetMultisampleState(VKRCommandEncoder *enc, Bool enable, uint32 sampleMask,
                                      uint32 forcedSampleCount)
{
   VERIFY(forcedSampleCount <= 16);
   VKRRecordedState &st = St(enc);
   VKRPipelineKey &k = st.key;
   VERIFY(k.attachmentSamples != 0);
   const VKRFramebufferState &fb = st.framebuffer;
   uint32 samples = fb.samples;
   // The standard pattern is used when multisampling is enabled, and also for single-sampled
   // framebuffers, whatever enable says.
   uint8 standard = enable || samples == 1 ? 1 : 0;
   // With no attachments nothing else fixes the sample count, so the forced one applies, and 0
   // means 1.
   if (fb.depthView == NULL && fb.numColor == 0) {
      // A forced count of 4 here gives a 4-sample pipeline and, below, a mask of 0xf.
      samples = forcedSampleCount == 0 ? 1 : forcedSampleCount;
   } else if (samples > 1 && forcedSampleCount == 1) {
      // The pipeline must keep the attachments' sample count, so forcing one sample only switches
      // off the standard pattern.
      standard = 0;
   } else if (samples == 1 && forcedSampleCount > 1) {
      // More forced samples than a single-sampled target has are not supported: it is logged once
      // and the pipeline keeps one sample.
      static Bool logged;
      if (!logged) {
         logged = TRUE;
         Log("Vulkan Renderer: TIR unsupported, ForcedSampleCount=%d.\n", forcedSampleCount);
      }
   }
   SetKeyByte(enc, &k.samples, (uint8)samples);
   SetKeyByte(enc, &k.standardPattern, standard);
   // Bits for samples that do not exist are dropped, so masks differing only there share one key:
   // at 4 samples, 0xffffffff and 0xf both store 0xf.
   SetKeyByte(enc, &k.sampleMask, sampleMask & ((1u << samples) - 1));
}

// Builds the complete Vulkan structure from zero and compares it with the one in the key as bytes.
void
VKRCommandEncoder_SetDepthStencilState(VKRCommandEncoder *enc, const VKRDepthStencilDesc *ds,
                                       uint8 readOnlyMask)
{
   VkPipelineDepthStencilStateCreateInfo d = {};
   d.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
   d.depthTestEnable = ds->depthEnable ? 1 : 0;
   // Bit 0 of readOnlyMask stops depth writes while the depth test itself stays on. Writes also
   // need the test enabled.
   d.depthWriteEnable = ds->depthEnable && ds->depthWriteEnable && !(readOnlyMask & 1) ? 1 : 0;
   d.depthCompareOp = (VkCompareOp)CompareOp(ds->depthFunc);
   d.stencilTestEnable = ds->stencilEnable ? 1 : 0;
   // With stencil off, both faces stay zero, so descriptions that differ only in unused stencil
   // settings give the same key. The three zeros ending each face are its compare mask, write mask
   // and reference, which are recorded as dynamic state by the setters further down.
   if (ds->stencilEnable) {
      d.front = { StencilOp(ds->frontFail), StencilOp(ds->frontPass),
                  StencilOp(ds->frontDepthFail), (VkCompareOp)CompareOp(ds->frontFunc), 0, 0, 0 };
      d.back = { StencilOp(ds->backFail), StencilOp(ds->backPass), StencilOp(ds->backDepthFail),
                 (VkCompareOp)CompareOp(ds->backFunc), 0, 0, 0 };
   }
   VKRPipelineKey &k = St(enc).key;
   if (memcmp(&k.depthStencil, &d, sizeof d) != 0) {
      QELSTAT_INC(EncoderNumDepthStencilChanges);
      k.depthStencil = d;
      St(enc).keyDirty = TRUE;
   } else {
      QELSTAT_INC(EncoderNumDepthStencilNoChanges);
   }
}

void
VKRCommandEncoder_SetBlendConstants(VKRCommandEncoder *enc, const float constants[4])
{
   // The four constants are recorded as one group, so a change in any of them sends all four
   // again.
   if (memcmp(St(enc).blendConstants, constants, sizeof St(enc).blendConstants) != 0) {
      memcpy(St(enc).blendConstants, constants, sizeof St(enc).blendConstants);
      enc->recording.dynamicDirty |= VKR_DYNAMIC_BLEND_CONSTANTS;
   }
}

// The reference and the two masks each hold a single value and have their own dirty bit, so
// changing one does not mark the others.
void
VKRCommandEncoder_SetStencilRef(VKRCommandEncoder *enc, uint8 ref)
{
   SetDynamic(enc, &St(enc).stencilRef, ref, VKR_DYNAMIC_STENCIL_REF);
}

void
VKRCommandEncoder_SetStencilWriteMask(VKRCommandEncoder *enc, uint8 mask)
{
   SetDynamic(enc, &St(enc).stencilWriteMask, mask, VKR_DYNAMIC_STENCIL_WRITE_MASK);
}

void
VKRCommandEncoder_SetStencilCompareMask(VKRCommandEncoder *enc, uint8 mask)
{
   SetDynamic(enc, &St(enc).stencilCompareMask, mask, VKR_DYNAMIC_STENCIL_COMPARE_MASK);
}

// Constant, clamp and slope share one dirty bit because Vulkan sets them in a single command.
// Whether the bias applies at all is decided by depthBiasEnable in the key.
void
VKRCommandEncoder_SetDepthBias(VKRCommandEncoder *enc, float constant, float clamp, float slope)
{
   float v[3] = { constant, clamp, slope };
   if (memcmp(St(enc).depthBias, v, sizeof v) != 0) {
      memcpy(St(enc).depthBias, v, sizeof v);
      enc->recording.dynamicDirty |= VKR_DYNAMIC_DEPTH_BIAS;
   }
}

void
VKRCommandEncoder_SetLineStipple(VKRCommandEncoder *enc, uint32 factor, uint32 pattern)
{
   // Factor and pattern are packed into one word so that they compare and change together: factor
   // 2 with pattern 0xaaaa gives 0x2aaaa. The mask keeps stray high pattern bits out of the
   // factor.
   SetDynamic(enc, &St(enc).lineStipple, factor << 16 | (pattern & 0xffff),
              VKR_DYNAMIC_LINE_STIPPLE);
}

// Fits the width to the device and records it. It reads the line mode from the key, so a change of
// line mode affects the width only when this is called again afterwards.
void
VKRCommandEncoder_SetLineWidth(VKRCommandEncoder *enc, float width)
{
   const VKRDeviceCaps &caps = enc->device->caps;
   const float *range = caps.props.limits.lineWidthRange;
   if (St(enc).key.lineMode == VK_LINE_RASTERIZATION_MODE_RECTANGULAR_SMOOTH_EXT) {
      // Smooth lines get the device's bias and skip the minimum of 1 that applies to other lines.
      width += caps.smoothLineWidthBias;
   } else if (range[0] == 0.0f && caps.isIntel) {
      // On these devices widths near 1 become 0, which the lower limit of 0 permits. With a
      // granularity of 0.125, a width of 1.0 becomes 0 and 1.5 stays as it is.
      if (width < 1.0f + caps.props.limits.lineWidthGranularity) {
         width = 0.0f;
      }
   } else {
      width = std::max(width, 1.0f);
   }
   width = std::clamp(width, range[0], range[1]);
   // Comes last because it overrides every branch above: without the wideLines feature, Vulkan
   // accepts only a width of 1.0.
   if (!caps.features.features.wideLines) {
      width = 1.0f;
   }
   SetDynamic(enc, &St(enc).lineWidth, width, VKR_DYNAMIC_LINE_WIDTH);
}

// Maps a topology to Vulkan's and stores it with the patch size and restart flag. It returns
// FALSE, leaving the key untouched, when the value is out of range or the bound shaders cannot use
// it. The result depends on the bound stages, so they must be set first.
Bool
VKRCommandEncoder_SetTopology(VKRCommandEncoder *enc, uint32 svgaTopology, Bool restart)
{
   // Indexed directly by values 1 to 10; entry 0 is a filler that the range check below keeps from
   // being read.
   static const uint8 kTopologies[11] = {
      0xff,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST,
      VK_PRIMITIVE_TOPOLOGY_POINT_LIST,
      VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
      VK_PRIMITIVE_TOPOLOGY_LINE_STRIP,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN,
      VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY,
      VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY,
   };
   VKRRecordedState &st = St(enc);
   if (svgaTopology < 1 || svgaTopology > 42) {
      return FALSE;
   }
   uint8 topology;
   uint8 controlPoints = 0;
   // Values 11 to 42 are patches of 1 to 32 control points, so 13 means 3 points. They stay
   // patches only with a domain shader; otherwise the geometry stage, or failing that the vertex
   // stage, decides how they are drawn.
   if (svgaTopology <= 10) {
      topology = kTopologies[svgaTopology];
   } else if (st.shaders[VKR_STAGE_DOMA] != NULL) {
      topology = VK_PRIMITIVE_TOPOLOGY_PATCH_LIST;
      controlPoints = (uint8)(svgaTopology - 10);
   } else if (st.shaders[VKR_STAGE_GEOM] != NULL) {
      /* Patches read by a geometry shader as the primitive of that size. */
      switch (svgaTopology - 10) {
      case 1: topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST; break;
      case 2: topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST; break;
      case 3: topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST; break;
      case 4: topology = VK_PRIMITIVE_TOPOLOGY_LINE_LIST_WITH_ADJACENCY; break;
      case 6: topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST_WITH_ADJACENCY; break;
      default: return FALSE; /* no primitive of that size */
      }
   } else if (st.shaders[VKR_STAGE_VERT] != NULL) {
      // With only a vertex shader, each control point is drawn as a point.
      topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
   } else {
      return FALSE; /* the stages were unbound: nothing to draw */
   }
   const VKRDeviceCaps &caps = enc->device->caps;
   Bool strip = topology == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP ||
                topology == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP ||
                topology == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN ||
                topology == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY ||
                topology == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY;
   Bool listRestart = topology == VK_PRIMITIVE_TOPOLOGY_PATCH_LIST
                         ? caps.topologyListRestartFeatures.primitiveTopologyPatchListRestart
                         : caps.topologyListRestartFeatures.primitiveTopologyListRestart;
   // Restart within strips and fans is core Vulkan. Lists and patches need the extension plus the
   // feature for their kind; where that is missing restart is turned off, since a pipeline may not
   // ask for it.
   uint8 restartEnable = restart && (strip || (caps.ext.primitiveTopologyListRestart && listRestart));
   SetKeyByte(enc, &st.key.topology, topology);
   SetKeyByte(enc, &st.key.patchControlPoints, controlPoints);
   SetKeyByte(enc, &st.key.primitiveRestart, restartEnable);
   return TRUE;
}

namespace {

/*
 * The remainders of the bound offsets and the attribute offsets they give
 * (see VKRRecordedState): a binding keeps its whole offset when it has no
 * stride, is inline data, or when a sum would pass the device's attribute
 * offset limit. Returns whether an attribute offset changed.
 */
Bool
ApplyEffectiveOffsets(VKRCommandEncoder *enc)
{
   VKRRecordedState &st = St(enc);
   VKRPipelineKey &k = st.key;
   // Off these devices the remainders are not computed here and attributes keep the offsets the
   // layout gave them.
   if (!enc->device->caps.isAmd) {
      return FALSE;
   }
   const uint32 maxOffset = enc->device->caps.props.limits.maxVertexInputAttributeOffset;
   for (uint32 i = 0; i < VKR_MAX_VERTEX_BINDINGS; i++) {
      const VKRBufferBinding &b = st.vertexBuffers[i];
      uint32 stride = 0;
      // A binding is found by its number, since its place in the array may differ. A slot the
      // layout does not name keeps stride 0 and so gets no remainder.
      for (uint32 bi = 0; bi < k.bindingCount; bi++) {
         if (k.bindings[bi].binding == i) {
            stride = k.bindings[bi].stride;
         }
      }
      // A buffer bound at offset 100 with stride 32 has remainder 4, and an attribute at offset 8
      // in it moves to 12.
      uint32 rem = i < st.numVertexBuffers && b.surface != NULL && stride != 0
                      ? b.offset % stride : 0;
      for (uint32 a = 0; a < k.attributeCount && rem != 0; a++) {
         // Testing rem against the limit first keeps maxOffset - rem from wrapping. With a limit
         // of 2047 and a remainder of 4, an attribute at 2044 would pass the limit, so the whole
         // binding gives up its remainder; all its attributes must shift equally.
         if (k.attributes[a].binding == i &&
             (rem > maxOffset || st.layoutAttributeOffsets[a] > maxOffset - rem)) {
            rem = 0;
         }
      }
      if (st.vertexRemainders[i] != rem) {
         st.vertexRemainders[i] = rem;
         st.vertexBuffersDirty = TRUE;
      }
   }
   Bool moved = FALSE;
   for (uint32 a = 0; a < k.attributeCount; a++) {
      const uint32 binding = k.attributes[a].binding;
      // Starts from the layout's own offset, not the one in the key, so repeated calls do not add
      // the remainder twice.
      const uint32 offset = st.layoutAttributeOffsets[a] +
                            (binding < VKR_MAX_VERTEX_BINDINGS ? st.vertexRemainders[binding] : 0);
      if (k.attributes[a].offset != offset) {
         k.attributes[a].offset = offset;
         moved = TRUE;
      }
   }
   return moved;
}

}  // namespace

// Brings the key up to date after a change of buffers; the pipeline is marked only if an attribute
// offset really moved.
void
VKRCommandEncoder_UpdateEffectiveOffsets(VKRCommandEncoder *enc)
{
   if (ApplyEffectiveOffsets(enc)) {
      St(enc).keyDirty = TRUE;
   }
}

// Replaces the vertex input part of the key. The bytes from bindingCount up to setLayouts are
// saved first and compared at the end, so setting the same layout again marks nothing.
void
VKRCommandEncoder_SetVertexLayout(VKRCommandEncoder *enc, uint32 numAttributes,
                                  const VkVertexInputAttributeDescription *attributes,
                                  uint32 numBindings,
                                  const VkVertexInputBindingDescription *bindings,
                                  const uint32 *stepRates)
{
   VERIFY(numAttributes <= VKR_MAX_VERTEX_ATTRIBUTES && numBindings <= VKR_MAX_VERTEX_BINDINGS);
   VKRPipelineKey &k = St(enc).key;
   VKRPipelineKey before;
   memcpy(&before.bindingCount, &k.bindingCount,
          offsetof(VKRPipelineKey, setLayouts) - offsetof(VKRPipelineKey, bindingCount));
   k.bindingCount = (uint8)numBindings;
   k.attributeCount = (uint8)numAttributes;
   // The arrays are cleared because the comparison covers them whole: entries left over from a
   // longer layout would make equal layouts look different.
   memset(k.bindings, 0, sizeof k.bindings);
   memset(k.attributes, 0, sizeof k.attributes);
   memset(k.stepRates, 0, sizeof k.stepRates);
   memcpy(k.bindings, bindings, numBindings * sizeof *bindings);
   memcpy(k.attributes, attributes, numAttributes * sizeof *attributes);
   // Without step rates the cleared zeros stand.
   if (stepRates != NULL) {
      memcpy(k.stepRates, stepRates, numBindings * sizeof *stepRates);
   }
   for (uint32 i = 0; i < numAttributes; i++) {
      St(enc).layoutAttributeOffsets[i] = attributes[i].offset;
   }
   // Must come before the comparison. The saved bytes already include remainders, so the layout's
   // bare offsets would look like a change each time.
   ApplyEffectiveOffsets(enc);
   if (memcmp(&before.bindingCount, &k.bindingCount,
              offsetof(VKRPipelineKey, setLayouts) - offsetof(VKRPipelineKey, bindingCount)) != 0) {
      St(enc).keyDirty = TRUE;
      St(enc).vertexBuffersDirty = TRUE;
   }
}

// Records the buffers of the first count slots. Later slots keep their old contents but are
// ignored, because numVertexBuffers bounds them.
void
VKRCommandEncoder_SetVertexBuffers(VKRCommandEncoder *enc, uint32 count,
                                   VKRSurface *const *buffers, const uint32 *offsets)
{
   VERIFY(count <= VKR_MAX_VERTEX_BINDINGS);
   VKRRecordedState &st = St(enc);
   for (uint32 i = 0; i < count; i++) {
      VKRSurface *b = buffers[i];
      uint32 offset = offsets[i];
      // An empty slot gets the device's placeholder buffer, so each bound slot holds a real buffer
      // to read from.
      if (b == NULL) {
         b = VKRDevice_GetNullVertexBuffer(enc->device);
         offset = 0;
      } else if (offset >= b->size.width) {
         /* A bind at or past the end is invalid: draw zeros instead. */
         WarningThrottled("Vulkan Renderer: Vertex buffer offset %lu too large (buffer size: %u)\n",
                          (unsigned long)offset, b->size.width);
         b = VKRDevice_GetNullVertexBuffer(enc->device);
         offset = 0;
      }
      VKRBufferBinding nb = { b, offset, 0 };
      if (memcmp(&st.vertexBuffers[i], &nb, sizeof nb) != 0) {
         st.vertexBuffers[i] = nb;
         st.vertexBuffersDirty = TRUE;
      }
   }
   if (st.numVertexBuffers != count) {
      st.numVertexBuffers = count;
      st.vertexBuffersDirty = TRUE;
   }
   // New offsets bring new remainders, which can move attribute offsets in the key even though the
   // layout was not set again.
   VKRCommandEncoder_UpdateEffectiveOffsets(enc);
}

// The buffer, its offset and the index width are compared together, and a change in any one of
// them raises both index flags.
void
VKRCommandEncoder_SetIndexBuffer(VKRCommandEncoder *enc, VKRSurface *buffer, uint32 offset,
                                 Bool index32)
{
   VKRRecordedState &st = St(enc);
   if (st.indexBuffer.surface != buffer || st.indexBuffer.offset != offset ||
       st.index32 != index32) {
      st.indexBuffer = { buffer, offset, 0 };
      st.index32 = index32;
      st.indexDirty = TRUE;
      st.indexChanged = TRUE;
   }
}

// Only remembers where the draw arguments are. No dirty flag is raised, so whoever records the
// indirect draw has to read this state itself.
void
VKRCommandEncoder_SetIndirectArgs(VKRCommandEncoder *enc, VKRSurface *buffer, uint32 offset)
{
   St(enc).indirect = { buffer, offset, 0 };
}

// Kept apart from the draw arguments, so setting one does not disturb the other.
void
VKRCommandEncoder_SetDispatchIndirectArgs(VKRCommandEncoder *enc, VKRSurface *buffer,
                                          uint32 offset)
{
   St(enc).dispatchIndirect = { buffer, offset, 0 };
}
