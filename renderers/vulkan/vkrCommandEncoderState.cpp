/*
 * The command encoder's recorded state, render-pass scope and draws (see
 * vkrCommandEncoderState.h).
 */
#include "renderers/vulkan/vkrCommandEncoderState.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelConfig.h"
#include "public/qelStatsInfo.h"
#include "public/svga3d_draw.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_util.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrBlend.h"
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrHostCopy.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrRenderPass.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSampler.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrTransformFeedback.h"
#include "renderers/vulkan/vkrUtil.h"

#include <algorithm>
#include <cmath>
#include <cstring>

QELSTAT_DEFINE_TIMED(EncoderPrepareDrawState, "VKR_CommandEncoder_PrepareDrawState");
QELSTAT_DEFINE_TIMED(EncoderPrepareDispatchState, "VKR_CommandEncoder_PrepareDispatchState");
QELSTAT_DEFINE_TIMED(EncoderSetFramebuffer, "VKR_CommandEncoder_SetFramebuffer");
QELSTAT_DEFINE_TIMED(EncoderSetRasterizationState, "VKR_CommandEncoder_SetRasterizationState");
QELSTAT_DEFINE_TIMED(EncoderAllocateDescriptors, "VKR_CommandEncoder_AllocateDescriptors");
QELSTAT_DEFINE_TIMED(PrepareTextures, "VKR_PrepareTextures");
QELSTAT_DEFINE_COUNTER(EncoderNumShaderChanges, "VKR_CommandEncoder_NumShaderChanges");
QELSTAT_DEFINE_COUNTER(EncoderNumShaderNoChanges, "VKR_CommandEncoder_NumShaderNoChanges");
QELSTAT_DEFINE_COUNTER(EncoderNumScissorChanges, "VKR_CommandEncoder_NumScissorChanges");
QELSTAT_DEFINE_COUNTER(EncoderNumScissorNoChanges, "VKR_CommandEncoder_NumScissorNoChanges");
QELSTAT_DEFINE_COUNTER(EncoderNumViewportChanges, "VKR_CommandEncoder_NumViewportChanges");
QELSTAT_DEFINE_COUNTER(EncoderNumViewportNoChanges, "VKR_CommandEncoder_NumViewportNoChanges");
QELSTAT_DEFINE_COUNTER(EncoderNumDepthStencilChanges, "VKR_CommandEncoder_NumDepthStencilChanges");
QELSTAT_DEFINE_COUNTER(EncoderNumDepthStencilNoChanges, "VKR_CommandEncoder_NumDepthStencilNoChanges");
QELSTAT_DEFINE_COUNTER(EncoderNumBlendChanges, "VKR_CommandEncoder_NumBlendChanges");
QELSTAT_DEFINE_COUNTER(EncoderNumBlendNoChanges, "VKR_CommandEncoder_NumBlendNoChanges");
QELSTAT_DEFINE_COUNTER(EncoderNumRasterizationChanges, "VKR_CommandEncoder_NumRasterizationChanges");
QELSTAT_DEFINE_COUNTER(EncoderNumRasterizationNoChanges,
                       "VKR_CommandEncoder_NumRasterizationNoChanges");

/* The shaders' 16-bit slot masks are walked bit by bit into these arrays. */
static_assert(VKR_MAX_CONSTANT_BUFFERS == 16 && VKR_MAX_SAMPLERS == 16);

namespace {

const char *const kStageNames[VKR_NUM_STAGES] = { "Vertex", "Pixel", "Geometry",
                                                   "Hull", "Domain", "Compute" };


VKRRecordedState &
St(VKRCommandEncoder *enc)
{
   return enc->state;
}

const VkPhysicalDeviceLimits &
Limits(const VKRCommandEncoder *enc)
{
   return enc->device->caps.props.limits;
}

/*
 * The colour targets whose image holds an alpha channel that the guest's
 * format lacks (X8R8G8B8 in B8G8R8A8, a one-component format widened to
 * four): their views read alpha as one, and so must blending.
 */
uint8
NoAlphaMask(const VKRFramebufferState &fb)
{
   uint8 mask = 0;
   for (uint32 i = 0; i < fb.numColor; i++) {
      const VKRResourceView *v = fb.colorViews[i];
      if (v != NULL && VKRFormat_GetSwizzle(v->swizzle).a == VK_COMPONENT_SWIZZLE_ONE) {
         mask |= (uint8)(1u << i);
      }
   }
   return mask;
}

Bool
DynamicRendering(const VKRCommandEncoder *enc)
{
   return enc->device->caps.ext.dynamicRendering;
}

Bool
ForceGeneral(void)
{
   return QELConfig_Get()->vkForceGeneralLayout;
}

/* The usage of the depth view's surface for its read-only flags. */
uint32
DepthUsage(const VKRFramebufferState &fb)
{
   return VKRSurfaceUsage_ForDepthView(fb.depthReadOnly);
}

VkImageLayout
DepthLayout(const VKRFramebufferState &fb)
{
   return ForceGeneral() ? VK_IMAGE_LAYOUT_GENERAL
                         : VKRSurfaceUsage_GetImageLayout(DepthUsage(fb));
}

VkImageLayout
ColorLayout(const VKRFramebufferState &fb, uint32 slot)
{
   return ForceGeneral() || (fb.feedbackMask & (1u << slot)) != 0
             ? VK_IMAGE_LAYOUT_GENERAL
             : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
}

/* The image a view renders into: its emulation image when it has one. */
Bool
IsEmulated(const VKRResourceView *v)
{
   return v->emulatedImage != VK_NULL_HANDLE;
}

void
DropFramebuffer(VKRCommandEncoder *enc)
{
   VKRFramebufferState &fb = St(enc).framebuffer;
   if (fb.vkFramebuffer == VK_NULL_HANDLE) {
      return;
   }
   if (VKRCommandEncoder_HasSeqPassed(enc, fb.framebufferSeq, FALSE)) {
      VK.DestroyFramebuffer(enc->device->device, fb.vkFramebuffer, VK.allocator);
   } else {
      VKRCommandEncoder_DeferFramebuffer(VKRCommandEncoder_GetBufferForSeq(enc, fb.framebufferSeq),
                                         fb.vkFramebuffer);
   }
   fb.vkFramebuffer = VK_NULL_HANDLE;
}

void
CreateFramebuffer(VKRCommandEncoder *enc)
{
   VKRFramebufferState &fb = St(enc).framebuffer;
   VkImageView views[VKR_MAX_COLOR_ATTACHMENTS + 1];
   uint32 n = 0;
   for (uint32 i = 0; i < fb.numColor; i++) {
      if (fb.colorViews[i] != NULL) {
         views[n++] = fb.colorViews[i]->imageView;
      }
   }
   if (fb.depthView != NULL) {
      views[n++] = fb.depthView->imageView;
   }
   VkFramebufferCreateInfo fbCreateInfo = {};
   fbCreateInfo.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
   fbCreateInfo.renderPass = fb.renderPass;
   fbCreateInfo.attachmentCount = n;
   fbCreateInfo.pAttachments = views;
   fbCreateInfo.width = fb.width;
   fbCreateInfo.height = fb.height;
   fbCreateInfo.layers = fb.layers;
   VkResult r = VK.CreateFramebuffer(enc->device->device, &fbCreateInfo, VK.allocator,
                                     &fb.vkFramebuffer);
   if (r != VK_SUCCESS) {
      Warning("Vulkan Renderer: VK.CreateFramebuffer(enc->dev->device, &fbCreateInfo, "
              "VK.allocator, &enc->current.framebuffer.vkFramebuffer) call failed, result = %s\n",
              VKRUtil_ResultToString(r));
      ASSERT(FALSE);
   }
   VKR_ENCODER_COUNT(enc, numFramebuffers);
}

/* The render pass of the current targets from the cache. */
void
UpdateRenderPass(VKRCommandEncoder *enc)
{
   VKRFramebufferState &fb = St(enc).framebuffer;
   const VKRPipelineKey &key = St(enc).key;
   VKRRenderPassKey rk = {};
   memcpy(rk.colorFormats, key.colorFormats, sizeof rk.colorFormats);
   rk.samples = fb.samples;
   if (fb.depthView != NULL) {
      rk.depthFormat = key.depthFormat;
      rk.depthLayout = DepthLayout(fb);
      if (enc->device->caps.ext.loadStoreOpNone) {
         rk.depthReadOnly = fb.depthReadOnly;
      }
   }
   rk.generalMask = ForceGeneral() ? 0xff : fb.feedbackMask;
   for (uint32 i = fb.numColor; i < VKR_MAX_COLOR_ATTACHMENTS; i++) {
      rk.colorFormats[i] = 0;
   }
   rk.generalMask &= (uint8)((1u << fb.numColor) - 1);
   Bool hit;
   VkRenderPass pass = VKRRenderPass_Get(enc->device, enc->renderPassCache, &rk, fb.numColor, &hit);
   if (hit) {
      VKR_ENCODER_COUNT(enc, numRenderpassCacheHits);
   } else {
      VKR_ENCODER_COUNT(enc, numRenderpassCacheMisses);
   }
   if (pass != fb.renderPass) {
      VKRCommandEncoder_EndRenderPass(enc);
      DropFramebuffer(enc);
      fb.renderPass = pass;
   }
}

/* Pixel size of a view's mip, halved for the chroma plane and for YUY2 viewed as texel pairs. */
void
AttachmentExtent(const VKRResourceView *v, uint32 *width, uint32 *height)
{
   const VKRSurface *s = v->surface;
   if ((s->kindFlags & VKR_SURFACE_BUFFER) != 0) {
      /* A target on a buffer renders into an image of its elements. */
      VERIFY(IsEmulated(v));
      *width = v->emulatedExtent.width;
      *height = v->emulatedExtent.height;
      return;
   }
   uint32 w = std::max(s->size.width >> v->firstMip, 1u);
   uint32 h = std::max(s->size.height >> v->firstMip, 1u);
   if (s->format == SVGA3D_NV12 && (v->format == SVGA3D_R8G8_UNORM || v->format == SVGA3D_R8G8_UINT)) {
      w = std::max(w / 2, 1u);
      h = std::max(h / 2, 1u);
   } else if (s->format == SVGA3D_YUY2 &&
              (v->format == SVGA3D_R8G8B8A8_UNORM || v->format == SVGA3D_R8G8B8A8_UINT ||
               v->format == SVGA3D_R32_UINT)) {
      w = std::max(w / 2, 1u);
   }
   *width = w;
   *height = h;
}

/* The prepare step of the render targets: usages, outside any render pass. */
void
PrepareRenderTargets(VKRCommandEncoder *enc)
{
   VKRFramebufferState &fb = St(enc).framebuffer;
   VKRCommandBuffer *buf = VKRCommandEncoder_GetEncodeBuffer(enc);
   auto use = [&](VKRResourceView *v, uint32 usage) {
      VKRSurface *s = v->surface;
      VERIFY(s->lastUseSeq <= buf->seq);
      s->lastUseSeq = buf->seq;
      if (s->externalHandle != 0) {
         VKRCommandEncoder_AddSharedWrite(enc, &s->sharedPending);
      }
      if (!IsEmulated(v) && s->currentUsage != usage) {
         VKRCommandEncoder_EndRenderPass(enc);
         enc->writtenBindFlags |= s->bindFlags;
         VKRSurface_TransitionUsage(buf->cmdBuffer, s, usage);
      }
   };
   if (fb.depthView != NULL) {
      use(fb.depthView, DepthUsage(fb));
   }
   for (uint32 i = 0; i < fb.numColor; i++) {
      if (fb.colorViews[i] != NULL) {
         use(fb.colorViews[i], (fb.feedbackMask & (1u << i)) ? VKR_USAGE_RENDER_TARGET_SAMPLED
                                                             : VKR_USAGE_RENDER_TARGET);
      }
   }
   fb.framebufferSeq = buf->seq;
}

/* Stores a pipeline-key field; TRUE when it changed. */
template <typename T>
Bool
SetKeyByte(VKRCommandEncoder *enc, T *field, T value)
{
   if (*field == value) {
      return FALSE;
   }
   *field = value;
   enc->state.keyDirty = TRUE;
   return TRUE;
}

uint8
FormatCode(VkFormat format)
{
   return format == VK_FORMAT_UNDEFINED ? 0 : VKRRenderPass_CodeFromFormat(format);
}

}  // namespace

/* ------------------------------------------------------------------------
 * Life cycle
 */

void
VKRCommandEncoder_InitState(VKRCommandEncoder *enc)
{
   VKRRecordedState &st = St(enc);
   memset(&st, 0, sizeof st);
   VKRPipelineKey &k = st.key;
   VKRPipeline_InitKey(&k);
   k.polygonMode = VK_POLYGON_MODE_FILL;
   k.samples = VK_SAMPLE_COUNT_1_BIT;
   k.attachmentSamples = VK_SAMPLE_COUNT_1_BIT;
   k.standardPattern = 1;
   k.viewportCount = 1;
   k.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
   k.depthClipEnable = 1;
   if (!enc->device->caps.ext.extendedDynamicState) {
      k.frontFace = VK_FRONT_FACE_CLOCKWISE;
   }
   for (uint64 &l : k.setLayouts) {
      l = (uint64)enc->device->emptyDescriptorSetLayout;
   }
   st.keyDirty = TRUE;
   memset(st.ycbcrKind, VKR_YCBCR_NONE, sizeof st.ycbcrKind);
   st.lineWidth = 1.0f;
   st.frontFace = VK_FRONT_FACE_CLOCKWISE;
   st.cullMode = VK_CULL_MODE_NONE;
   st.stencilWriteMask = st.stencilCompareMask = 0xff;
   VKRFramebufferState &fb = st.framebuffer;
   fb.samples = 1;
   fb.layers = 1;
   fb.width = Limits(enc).maxFramebufferWidth;
   fb.height = Limits(enc).maxFramebufferHeight;
   fb.renderPassChangePending = TRUE;
   st.descriptorDirty = 0x3f;
   st.patchSlot = -1;
}

void
VKRCommandEncoder_DestroyState(VKRCommandEncoder *enc)
{
   /* The GPU is idle: the copies go at once. */
   for (VKRExcessVertexCopy &c : St(enc).excessCopies) {
      if (c.view != VK_NULL_HANDLE) {
         VK.DestroyBufferView(enc->device->device, c.view, VK.allocator);
      }
      if (c.copy != NULL) {
         VKRSurface_Destroy(enc->device, c.copy);
      }
      c = {};
   }
   VKRFramebufferState &fb = St(enc).framebuffer;
   if (fb.vkFramebuffer != VK_NULL_HANDLE) {
      VK.DestroyFramebuffer(enc->device->device, fb.vkFramebuffer, VK.allocator);
      fb.vkFramebuffer = VK_NULL_HANDLE;
   }
}

/* ------------------------------------------------------------------------
 * Shaders and resources
 */

void
VKRCommandEncoder_SetShader(VKRCommandEncoder *enc, uint32 stage, const VKRStageShader *shader)
{
   VERIFY(stage < VKR_STAGE_COMP);
   VKRRecordedState &st = St(enc);
   if (st.shaders[stage] == shader) {
      QELSTAT_INC(EncoderNumShaderNoChanges);
      return;
   }
   QELSTAT_INC(EncoderNumShaderChanges);
   VERIFY(shader == NULL || shader->stage == stage);
   st.shaders[stage] = shader;
   st.key.modules[stage] = shader != NULL ? (uint64)shader->module : 0;
   uint8 bit = (uint8)(1u << stage);
   if (shader != NULL && shader->push.size != 0) {
      st.key.pushConstantStages |= bit;
      st.key.pushConstants[stage] = shader->push;
   } else {
      st.key.pushConstantStages &= (uint8)~bit;
      st.key.pushConstants[stage] = {};
   }
   st.descriptorDirty |= 1u << stage;
   st.setsToBind |= 0x3f;
   st.keyDirty = TRUE;
}

void
VKRCommandEncoder_SetVSPS(VKRCommandEncoder *enc, const VKRStageShader *vs,
                          const VKRStageShader *ps)
{
   VERIFY(vs != NULL && ps != NULL);
   VKRCommandEncoder_SetShader(enc, VKR_STAGE_VERT, vs);
   VKRCommandEncoder_SetShader(enc, VKR_STAGE_FRAG, ps);
   for (uint32 s : { VKR_STAGE_GEOM, VKR_STAGE_HULL, VKR_STAGE_DOMA }) {
      VKRCommandEncoder_SetShader(enc, s, NULL);
   }
   VKRCommandEncoder_SetPatchEmulation(enc, NULL, -1, 0);
}

void
VKRCommandEncoder_SetConstantBuffer(VKRCommandEncoder *enc, uint32 stage, uint32 slot,
                                    VKRSurface *buffer, uint32 offset, uint32 size)
{
   VERIFY(stage < VKR_NUM_STAGES && slot < VKR_MAX_CONSTANT_BUFFERS);
   VKRBufferBinding &b = St(enc).constantBuffers[stage][slot];
   if (b.surface == buffer && b.offset == offset && b.size == size) {
      return;
   }
   if (buffer != NULL) {
      VERIFY(offset % Limits(enc).minUniformBufferOffsetAlignment == 0);
      VERIFY(size <= Limits(enc).maxUniformBufferRange);
      VERIFY((uint64)offset + size <= buffer->size.width);
   }
   /* A set without dynamic offsets holds the offset in its descriptor. */
   const VKRStageShader *sh = St(enc).shaders[stage];
   const Bool dynamic = sh != NULL && VKRDescriptors_KeyDynamicUniforms(sh->layoutKey);
   if (b.surface != buffer || b.size != size || (!dynamic && b.offset != offset)) {
      St(enc).descriptorDirty |= 1u << stage;
   }
   St(enc).setsToBind |= 1u << stage; /* new dynamic offsets, or a new set */
   b = { buffer, offset, size };
}

Bool
VKRCommandEncoder_SetShaderResources(VKRCommandEncoder *enc, uint32 stage, uint32 numViews,
                                     VKRResourceView *const *views, uint32 numSamplers,
                                     const VkSampler *samplers)
{
   VERIFY(stage < VKR_NUM_STAGES && numViews <= VKR_MAX_SHADER_RESOURCES &&
          numSamplers <= VKR_MAX_SAMPLERS);
   VKRRecordedState &st = St(enc);
   Bool changed = FALSE;
   uint8 ycbcr = VKR_YCBCR_NONE;
   for (uint32 i = 0; i < numViews; i++) {
      VKRResourceView *v = views[i];
      if (v != NULL && v->ycbcrKind != VKR_YCBCR_NONE) {
         if (i == 0 && stage == VKR_STAGE_FRAG) {
            ycbcr = (uint8)v->ycbcrKind;
         } else {
            /* Only the pixel stage's slot 0 reads through a conversion. */
            static uint64 throttle;
            WarningThrottledWithState(&throttle,
                                      "Vulkan Renderer: %s shader resource[%u] needs a Y'CbCr "
                                      "conversion outside pixel slot 0; it reads as missing.\n",
                                      kStageNames[stage], i);
            v = NULL;
         }
      }
      if (st.resources[stage][i] != v) {
         st.resources[stage][i] = v;
         changed = TRUE;
      }
   }
   if (st.ycbcrKind[stage] != ycbcr) {
      st.ycbcrKind[stage] = ycbcr;
      changed = TRUE;
   }
   for (uint32 i = 0; i < VKR_MAX_SAMPLERS; i++) {
      VkSampler s = i < numSamplers ? samplers[i] : VK_NULL_HANDLE;
      if (i == 0 && ycbcr != VKR_YCBCR_NONE) {
         s = VKRDevice_GetYcbcrSampler(enc->device, ycbcr)->sampler;
      }
      if (st.samplers[stage][i] != s) {
         st.samplers[stage][i] = s;
         changed = TRUE;
      }
   }
   st.numSamplers[stage] = numSamplers;
   if (changed) {
      st.descriptorDirty |= 1u << stage;
   }
   return changed;
}

/* ------------------------------------------------------------------------
 * Framebuffer and render pass
 */

void
VKRCommandEncoder_SetFramebuffer(VKRCommandEncoder *enc, uint32 numColor, uint32 colorMask,
                                 VKRResourceView *const *colorViews, VKRResourceView *depthView)
{
   QELSTAT_TIME_SCOPE(EncoderSetFramebuffer);
   VERIFY(numColor <= VKR_MAX_COLOR_ATTACHMENTS);
   VKRRecordedState &st = St(enc);
   VKRFramebufferState &fb = st.framebuffer;
   VKRResourceView *views[VKR_MAX_COLOR_ATTACHMENTS] = {};
   for (uint32 i = 0; i < numColor; i++) {
      if (colorMask & (1u << i)) {
         views[i] = colorViews[i];
      }
   }
   Bool same = fb.depthView == depthView &&
               memcmp(views, fb.colorViews, sizeof views) == 0;
   if (same && !fb.forceReset) {
      return;
   }
   fb.forceReset = FALSE;
   VKRCommandEncoder_EndRenderPass(enc);
   DropFramebuffer(enc);
   VKR_ENCODER_COUNT(enc, numFramebufferChanges);

   uint32 width = ~0u, height = ~0u, layers = ~0u, samples = 0;
   VkFormat depthFormat = VK_FORMAT_UNDEFINED;
   if (depthView != NULL) {
      VERIFY(depthView->surface->samples != 0);
      samples = depthView->surface->samples;
      AttachmentExtent(depthView, &width, &height);
      layers = std::max(depthView->sliceCount, 1u);
      depthFormat = depthView->vkFormat;
   }
   uint32 count = 0;
   for (uint32 i = 0; i < VKR_MAX_COLOR_ATTACHMENTS; i++) {
      VKRResourceView *v = views[i];
      if (v == NULL) {
         continue;
      }
      VERIFY(v->surface->samples != 0);
      if (samples == 0) {
         samples = v->surface->samples;
      } else if (v->surface->samples != samples) {
         Warning("Vulkan Renderer: Framebuffer attachments have mixed number of samples "
                 "(%u vs %u), nulling this view.\n",
                 (uint32)v->surface->samples, samples);
         views[i] = NULL;
         continue;
      }
      uint32 w, h;
      AttachmentExtent(v, &w, &h);
      width = std::min(width, w);
      height = std::min(height, h);
      uint32 l = v->sliceCount;
      VERIFY(l != 0);
      if (layers != ~0u && l != layers) {
         Warning("Vulkan Renderer: Framebuffer attachments have different layers (%u vs %u).\n",
                 l, layers);
      }
      layers = std::min(layers, l);
      count = i + 1;
   }
   memcpy(fb.colorViews, views, sizeof views);
   fb.numColor = count;
   fb.depthView = depthView;
   fb.depthReadOnly = depthView != NULL ? depthView->viewFlags & 3 : 0;
   if (samples == 0) {
      fb.samples = 1;
      fb.layers = 1;
      fb.width = Limits(enc).maxFramebufferWidth;
      fb.height = Limits(enc).maxFramebufferHeight;
   } else {
      fb.samples = (uint8)samples;
      fb.layers = (uint16)layers;
      fb.width = width;
      fb.height = height;
   }
   fb.feedbackMask = 0;

   VKRPipelineKey &k = st.key;
   for (uint32 i = 0; i < VKR_MAX_COLOR_ATTACHMENTS; i++) {
      k.colorFormats[i] = views[i] != NULL && i < count ? FormatCode(views[i]->vkFormat) : 0;
   }
   k.depthFormat = FormatCode(depthFormat);
   k.attachmentSamples = fb.samples;
   k.samples = fb.samples;
   VKRPipeline_SetBlendTargets(&k, st.blendValid ? st.blendTargets : NULL, st.blendLogicOpEnable,
                               st.blendLogicOp, NoAlphaMask(fb), 0, st.blendWrittenMask, count);
   st.keyDirty = TRUE;
   fb.renderPassChangePending = TRUE;
}

Bool
VKRCommandEncoder_SetBlendTargets(VKRCommandEncoder *enc, const VKRPipelineBlendKey *targets,
                                  uint8 logicOpEnable, uint8 logicOp, uint8 writtenMask)
{
   VKRRecordedState &st = St(enc);
   st.blendValid = targets != NULL;
   if (targets != NULL) {
      memcpy(st.blendTargets, targets, sizeof st.blendTargets);
   }
   st.blendLogicOpEnable = logicOpEnable;
   st.blendLogicOp = logicOp;
   st.blendWrittenMask = writtenMask;
   VKRPipelineKey before = st.key;
   VKRPipeline_SetBlendTargets(&st.key, targets, logicOpEnable, logicOp,
                               NoAlphaMask(st.framebuffer), 0, writtenMask,
                               st.framebuffer.numColor);
   if (memcmp(&before, &st.key, sizeof before) == 0) {
      return FALSE;
   }
   st.keyDirty = TRUE;
   return TRUE;
}

void
VKRCommandEncoder_SetBlendState(VKRCommandEncoder *enc, const VKRBlendState *blend,
                                uint8 writtenMask)
{
   static_assert(sizeof(VKRBlendTarget) == sizeof(VKRPipelineBlendKey));
   VKRPipelineBlendKey targets[VKR_MAX_COLOR_ATTACHMENTS];
   if (blend != NULL) {
      memcpy(targets, blend->targets, sizeof targets);
   }
   Bool changed = VKRCommandEncoder_SetBlendTargets(enc, blend != NULL ? targets : NULL,
                                                    blend != NULL ? blend->logicOpEnable : 0,
                                                    blend != NULL ? blend->logicOp : 0,
                                                    writtenMask);
   changed |= SetKeyByte(enc, &St(enc).key.alphaToCoverage,
                         (uint8)(blend != NULL && blend->alphaToCoverage));
   if (changed) {
      QELSTAT_INC(EncoderNumBlendChanges);
   } else {
      QELSTAT_INC(EncoderNumBlendNoChanges);
   }
}

void
VKRCommandEncoder_BeginRenderPass(VKRCommandEncoder *enc)
{
   VKRRecordedState &st = St(enc);
   VKRFramebufferState &fb = st.framebuffer;
   if (DynamicRendering(enc)) {
      if (fb.renderPassChangePending) {
         VKRCommandEncoder_EndRenderPass(enc);
         fb.renderPassChangePending = FALSE;
      }
   } else if (fb.renderPassChangePending) {
      UpdateRenderPass(enc);
      fb.renderPassChangePending = FALSE;
   }
   if (enc->inRenderPass) {
      return;
   }
   VKRCommandEncoder_CopyToEmulatedViews(enc, FALSE);
   VKRCommandBuffer *buf = VKRCommandEncoder_GetEncodeBuffer(enc);
   VkRect2D area = { { 0, 0 }, { fb.width, fb.height } };
   if (!DynamicRendering(enc)) {
      if (fb.vkFramebuffer == VK_NULL_HANDLE) {
         CreateFramebuffer(enc);
      }
      VkRenderPassBeginInfo begin = {};
      begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
      begin.renderPass = fb.renderPass;
      begin.framebuffer = fb.vkFramebuffer;
      begin.renderArea = area;
      VK.CmdBeginRenderPass(buf->cmdBuffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
   } else {
      VkRenderingAttachmentInfo color[VKR_MAX_COLOR_ATTACHMENTS] = {};
      uint32 numColor = st.key.rasterizerDiscard ? 0 : fb.numColor;
      for (uint32 i = 0; i < numColor; i++) {
         color[i].sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
         if (fb.colorViews[i] != NULL) {
            color[i].imageView = fb.colorViews[i]->imageView;
            color[i].imageLayout = ColorLayout(fb, i);
         }
         color[i].loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
         color[i].storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      }
      VkRenderingAttachmentInfo depth = {}, stencil = {};
      VkRenderingInfo info = {};
      info.sType = VK_STRUCTURE_TYPE_RENDERING_INFO;
      info.renderArea = area;
      info.layerCount = fb.layers;
      info.colorAttachmentCount = numColor;
      info.pColorAttachments = color;
      if (fb.depthView != NULL) {
         const Bool none = enc->device->caps.ext.loadStoreOpNone;
         depth.sType = VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO;
         depth.imageView = fb.depthView->imageView;
         depth.imageLayout = DepthLayout(fb);
         depth.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
         depth.storeOp = none && (fb.depthReadOnly & 1) ? VK_ATTACHMENT_STORE_OP_NONE_EXT
                                                        : VK_ATTACHMENT_STORE_OP_STORE;
         info.pDepthAttachment = &depth;
         if (VKRFormat_HasStencil(fb.depthView->vkFormat)) {
            stencil = depth;
            stencil.storeOp = none && (fb.depthReadOnly & 2) ? VK_ATTACHMENT_STORE_OP_NONE_EXT
                                                             : VK_ATTACHMENT_STORE_OP_STORE;
            info.pStencilAttachment = &stencil;
         }
      }
      VK.CmdBeginRenderingKHR(buf->cmdBuffer, &info);
   }
   enc->inRenderPass = TRUE;
   fb.framebufferSeq = buf->seq;
}

void
VKRCommandEncoder_EndRenderPass(VKRCommandEncoder *enc)
{
   if (!enc->inRenderPass) {
      return;
   }
   VkCommandBuffer cmd = enc->current->cmdBuffer;
   if (enc->transformFeedbackActive) {
      VKRCommandEncoder_EndTransformFeedback(enc);
   }
   VKRQuery_SuspendActiveQueries(enc->queries, cmd, TRUE);
   if (DynamicRendering(enc)) {
      VK.CmdEndRenderingKHR(cmd);
   } else {
      VK.CmdEndRenderPass(cmd);
   }
   enc->inRenderPass = FALSE;
   St(enc).drawPrepared = FALSE;
   VKRCommandEncoder_CopyFromEmulatedViews(enc);
   VKRHostCopy_WritePending(enc);
}

/* ------------------------------------------------------------------------
 * Fixed-function state
 */

void
VKRCommandEncoder_SetViewports(VKRCommandEncoder *enc, uint32 count,
                               const VKRViewport *viewports, Bool integerPixelCentre)
{
   VERIFY(count != 0 && count <= VKR_MAX_VIEWPORTS);
   VKRRecordedState &st = St(enc);
   const VkPhysicalDeviceLimits &lim = Limits(enc);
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
      if (!integerPixelCentre) {
         v.x += 0.5f;
         v.y += 0.5f;
      }
      const float lo = lim.viewportBoundsRange[0], hi = lim.viewportBoundsRange[1];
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
         vk = { v.x, v.y + v.height, v.width, -v.height, std::clamp(v.minDepth, 0.0f, 1.0f),
                std::clamp(v.maxDepth, 0.0f, 1.0f) };
      }
      if (memcmp(&st.viewports[i], &vk, sizeof vk) != 0) {
         QELSTAT_INC(EncoderNumViewportChanges);
         st.viewports[i] = vk;
         enc->dynamicDirty |= VKR_DYNAMIC_VIEWPORTS;
      } else {
         QELSTAT_INC(EncoderNumViewportNoChanges);
      }
   }
   if (st.key.viewportCount != count) {
      st.key.viewportCount = (uint8)count;
      st.keyDirty = TRUE;
      enc->dynamicDirty |= VKR_DYNAMIC_VIEWPORTS | VKR_DYNAMIC_SCISSORS;
   }
}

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
      enc->dynamicDirty |= VKR_DYNAMIC_SCISSORS;
   } else {
      QELSTAT_INC(EncoderNumScissorNoChanges);
   }
}

namespace {

template <typename T>
Bool
SetDynamic(VKRCommandEncoder *enc, T *field, T value, uint32 bit)
{
   if (memcmp(field, &value, sizeof value) == 0) {
      return FALSE;
   }
   *field = value;
   enc->dynamicDirty |= bit;
   return TRUE;
}

/* SVGA3D comparison 1-8 to Vulkan 0-7; 0 is always. */
uint8
CompareOp(uint8 svga)
{
   return svga == 0 || svga > 8 ? (uint8)VK_COMPARE_OP_ALWAYS : (uint8)(svga - 1);
}

/* SVGA3D stencil operation 1-8 to Vulkan 0-7; 0 keeps. */
VkStencilOp
StencilOp(uint8 svga)
{
   return svga == 0 || svga > 8 ? VK_STENCIL_OP_KEEP : (VkStencilOp)(svga - 1);
}

}  // namespace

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
   if (caps.ext.extendedDynamicState) {
      changed |= SetDynamic(enc, &st.cullMode, cull, VKR_DYNAMIC_CULL_MODE);
      changed |= SetDynamic(enc, &st.frontFace, front, VKR_DYNAMIC_FRONT_FACE);
   } else {
      changed |= SetKeyByte(enc, &k.cullMode, (uint8)cull);
      changed |= SetKeyByte(enc, &k.frontFace, (uint8)front);
   }
   changed |= SetKeyByte(enc, &k.depthClipEnable, (uint8)(r->depthClipEnable ? 1 : 0));
   changed |= SetKeyByte(enc, &k.depthBiasEnable, (uint8)(r->depthBiasEnable ? 1 : 0));
   uint8 lineMode = r->lineMode, stipple = r->lineStipple;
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
   changed |= SetKeyByte(enc, &k.provokingVertex,
                         (uint8)(r->provokingVertexLast && caps.ext.provokingVertex ? 1 : 0));
   changed |= SetKeyByte(enc, &k.rasterizationStream, r->rasterizationStream);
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
   uint8 standard = enable || samples == 1 ? 1 : 0;
   if (fb.depthView == NULL && fb.numColor == 0) {
      samples = forcedSampleCount == 0 ? 1 : forcedSampleCount;
   } else if (samples > 1 && forcedSampleCount == 1) {
      standard = 0;
   } else if (samples == 1 && forcedSampleCount > 1) {
      static Bool logged;
      if (!logged) {
         logged = TRUE;
         Log("Vulkan Renderer: TIR unsupported, ForcedSampleCount=%d.\n", forcedSampleCount);
      }
   }
   SetKeyByte(enc, &k.samples, (uint8)samples);
   SetKeyByte(enc, &k.standardPattern, standard);
   SetKeyByte(enc, &k.sampleMask, sampleMask & ((1u << samples) - 1));
}

void
VKRCommandEncoder_SetDepthStencilState(VKRCommandEncoder *enc, const VKRDepthStencilDesc *ds,
                                       uint8 readOnlyMask)
{
   VkPipelineDepthStencilStateCreateInfo d = {};
   d.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
   d.depthTestEnable = ds->depthEnable ? 1 : 0;
   d.depthWriteEnable = ds->depthEnable && ds->depthWriteEnable && !(readOnlyMask & 1) ? 1 : 0;
   d.depthCompareOp = (VkCompareOp)CompareOp(ds->depthFunc);
   d.stencilTestEnable = ds->stencilEnable ? 1 : 0;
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
   if (memcmp(St(enc).blendConstants, constants, sizeof St(enc).blendConstants) != 0) {
      memcpy(St(enc).blendConstants, constants, sizeof St(enc).blendConstants);
      enc->dynamicDirty |= VKR_DYNAMIC_BLEND_CONSTANTS;
   }
}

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

void
VKRCommandEncoder_SetDepthBias(VKRCommandEncoder *enc, float constant, float clamp, float slope)
{
   float v[3] = { constant, clamp, slope };
   if (memcmp(St(enc).depthBias, v, sizeof v) != 0) {
      memcpy(St(enc).depthBias, v, sizeof v);
      enc->dynamicDirty |= VKR_DYNAMIC_DEPTH_BIAS;
   }
}

void
VKRCommandEncoder_SetLineStipple(VKRCommandEncoder *enc, uint32 factor, uint32 pattern)
{
   SetDynamic(enc, &St(enc).lineStipple, factor << 16 | (pattern & 0xffff),
              VKR_DYNAMIC_LINE_STIPPLE);
}

void
VKRCommandEncoder_SetLineWidth(VKRCommandEncoder *enc, float width)
{
   const VKRDeviceCaps &caps = enc->device->caps;
   const float *range = caps.props.limits.lineWidthRange;
   if (St(enc).key.lineMode == VK_LINE_RASTERIZATION_MODE_RECTANGULAR_SMOOTH_EXT) {
      width += caps.smoothLineWidthBias;
   } else if (range[0] == 0.0f && caps.isIntel) {
      if (width < 1.0f + caps.props.limits.lineWidthGranularity) {
         width = 0.0f;
      }
   } else {
      width = std::max(width, 1.0f);
   }
   width = std::clamp(width, range[0], range[1]);
   if (!caps.features.features.wideLines) {
      width = 1.0f;
   }
   SetDynamic(enc, &St(enc).lineWidth, width, VKR_DYNAMIC_LINE_WIDTH);
}

Bool
VKRCommandEncoder_SetTopology(VKRCommandEncoder *enc, uint32 svgaTopology, Bool restart)
{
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
   if (!enc->device->caps.isAmd) {
      return FALSE;
   }
   const uint32 maxOffset = enc->device->caps.props.limits.maxVertexInputAttributeOffset;
   for (uint32 i = 0; i < VKR_MAX_VERTEX_BINDINGS; i++) {
      const VKRBufferBinding &b = st.vertexBuffers[i];
      uint32 stride = 0;
      for (uint32 bi = 0; bi < k.bindingCount; bi++) {
         if (k.bindings[bi].binding == i) {
            stride = k.bindings[bi].stride;
         }
      }
      uint32 rem = i < st.numVertexBuffers && b.surface != NULL && stride != 0
                      ? b.offset % stride : 0;
      for (uint32 a = 0; a < k.attributeCount && rem != 0; a++) {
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

void
VKRCommandEncoder_UpdateEffectiveOffsets(VKRCommandEncoder *enc)
{
   if (ApplyEffectiveOffsets(enc)) {
      St(enc).keyDirty = TRUE;
   }
}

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
   memset(k.bindings, 0, sizeof k.bindings);
   memset(k.attributes, 0, sizeof k.attributes);
   memset(k.stepRates, 0, sizeof k.stepRates);
   memcpy(k.bindings, bindings, numBindings * sizeof *bindings);
   memcpy(k.attributes, attributes, numAttributes * sizeof *attributes);
   if (stepRates != NULL) {
      memcpy(k.stepRates, stepRates, numBindings * sizeof *stepRates);
   }
   for (uint32 i = 0; i < numAttributes; i++) {
      St(enc).layoutAttributeOffsets[i] = attributes[i].offset;
   }
   ApplyEffectiveOffsets(enc);
   if (memcmp(&before.bindingCount, &k.bindingCount,
              offsetof(VKRPipelineKey, setLayouts) - offsetof(VKRPipelineKey, bindingCount)) != 0) {
      St(enc).keyDirty = TRUE;
      St(enc).vertexBuffersDirty = TRUE;
   }
}

void
VKRCommandEncoder_SetVertexBuffers(VKRCommandEncoder *enc, uint32 count,
                                   VKRSurface *const *buffers, const uint32 *offsets)
{
   VERIFY(count <= VKR_MAX_VERTEX_BINDINGS);
   VKRRecordedState &st = St(enc);
   for (uint32 i = 0; i < count; i++) {
      VKRSurface *b = buffers[i];
      uint32 offset = offsets[i];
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
   VKRCommandEncoder_UpdateEffectiveOffsets(enc);
}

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

void
VKRCommandEncoder_SetIndirectArgs(VKRCommandEncoder *enc, VKRSurface *buffer, uint32 offset)
{
   St(enc).indirect = { buffer, offset, 0 };
}

void
VKRCommandEncoder_SetDispatchIndirectArgs(VKRCommandEncoder *enc, VKRSurface *buffer,
                                          uint32 offset)
{
   St(enc).dispatchIndirect = { buffer, offset, 0 };
}

/* ------------------------------------------------------------------------
 * Draw preparation
 */

namespace {

void PrepareStreamOutput(VKRCommandEncoder *enc);
void BeginTransformFeedback(VKRCommandEncoder *enc, VkCommandBuffer cmd);
void WriteUAVs(VKRCommandEncoder *enc, uint32 stage, VKRDescriptorSetContents *c,
               VkDescriptorImageInfo *images, VkBufferView *texels,
               VkDescriptorBufferInfo *counters);
void PrepareUAVs(VKRCommandEncoder *enc, uint32 stage);
Bool Fits(uint64 offset, uint64 bytes, uint64 size);


/*
 * Whether the device can bind the stages' constant buffers. A guest shader
 * with more than the device allows per stage is refused (with a warning)
 * instead of ending the process.
 */
Bool
ConstantBuffersFit(VKRCommandEncoder *enc, uint32 stages)
{
   const VkPhysicalDeviceLimits &lim = Limits(enc);
   uint32 dynamic = 0;
   for (uint32 s = 0; s < VKR_NUM_STAGES; s++) {
      const VKRStageShader *sh = St(enc).shaders[s];
      if ((stages & (1u << s)) == 0 || sh == NULL) {
         continue;
      }
      uint32 n = sh->layoutKey.uniformBuffers;
      if (VKRDescriptors_KeyDynamicUniforms(sh->layoutKey)) {
         dynamic += n;
      }
      if (n > lim.maxPerStageDescriptorUniformBuffers ||
          dynamic > lim.maxDescriptorSetUniformBuffersDynamic) {
         WarningThrottled("Vulkan Renderer: Unsupported %s shader %u with %u constant buffers "
                          "(device limit %u), skipping the operation.\n",
                          kStageNames[s], sh->id, n, lim.maxPerStageDescriptorUniformBuffers);
         return FALSE;
      }
   }
   return TRUE;
}

Bool
IsBufferDimension(uint8 dim)
{
   return dim == 7 || dim == 11 || dim == 12;
}

/*
 * The set layout key of a stage: the shader's, with the immutable sampler
 * of the Y'CbCr view bound in slot 0 when its texture is a combined one.
 */
VKRDescriptorSetLayoutKey
StageLayoutKey(const VKRRecordedState &st, uint32 stage)
{
   const VKRStageShader *sh = st.shaders[stage];
   VKRDescriptorSetLayoutKey k = sh->layoutKey;
   if (sh->combinedSampler) {
      VERIFY(st.ycbcrKind[stage] != VKR_YCBCR_NONE);
      VKRDescriptors_SetKeyImmutableSampler(&k, st.ycbcrKind[stage]);
   }
   return k;
}

/* The stage's set layout: the empty one without shader or resources. */
VkDescriptorSetLayout
StageSetLayout(VKRCommandEncoder *enc, uint32 stage)
{
   const VKRStageShader *sh = St(enc).shaders[stage];
   if (sh == NULL) {
      return enc->device->emptyDescriptorSetLayout;
   }
   VKRDescriptorSetLayoutKey k = StageLayoutKey(St(enc), stage);
   uint64 bits;
   memcpy(&bits, &k, sizeof bits);
   if ((bits & ~(0x7full << 32 | 1ull << 63)) == 0 &&
       VKRDescriptors_KeyImmutableSampler(k) == VKR_YCBCR_NONE) {
      return enc->device->emptyDescriptorSetLayout;
   }
   if (sh->combinedSampler) {
      return VKRDescriptors_GetSetLayout(enc->descriptors, k)->layout;
   }
   if (sh->setLayout == VK_NULL_HANDLE) {
      const_cast<VKRStageShader *>(sh)->setLayout =
         VKRDescriptors_GetSetLayout(enc->descriptors, k)->layout;
   }
   return sh->setLayout;
}

Bool
AllocateStageSets(VKRCommandEncoder *enc, uint32 stages, uint64 seq)
{
   VKRRecordedState &st = St(enc);
   for (uint32 s = 0; s < VKR_NUM_STAGES; s++) {
      if ((stages & (1u << s)) == 0 || (st.descriptorDirty & (1u << s)) == 0) {
         continue;
      }
      VkDescriptorSetLayout layout = StageSetLayout(enc, s);
      if (s < VKR_NUM_GRAPHICS_STAGES && st.key.setLayouts[s] != (uint64)layout) {
         st.key.setLayouts[s] = (uint64)layout;
         st.keyDirty = TRUE;
      }
      if (layout == enc->device->emptyDescriptorSetLayout) {
         st.sets[s] = VK_NULL_HANDLE;
         continue;
      }
      VKRDescriptorSetLayoutEntry *e =
         VKRDescriptors_GetSetLayout(enc->descriptors, StageLayoutKey(st, s));
      if (!VKRDescriptors_GetSet(enc->descriptors, enc->completedSeq, seq, e, &st.sets[s])) {
         for (uint32 r = s; r < VKR_NUM_STAGES; r++) {
            st.sets[r] = VK_NULL_HANDLE;
         }
         return FALSE;
      }
      st.pendingWrites |= 1u << s;
   }
   return TRUE;
}

void
AllocateDescriptors(VKRCommandEncoder *enc, uint32 stages)
{
   QELSTAT_TIME_SCOPE(EncoderAllocateDescriptors);
   VKRRecordedState &st = St(enc);
   if ((st.descriptorDirty & stages) == 0) {
      return;
   }
   if (AllocateStageSets(enc, stages, VKRCommandEncoder_GetEncodeBuffer(enc)->seq)) {
      return;
   }
   VKRCommandEncoder_ResetDescriptorPool(enc);
   VERIFY(AllocateStageSets(enc, stages, VKRCommandEncoder_GetEncodeBuffer(enc)->seq));
}

void
PrepareTextures(VKRCommandEncoder *enc, uint32 stage)
{
   QELSTAT_TIME_SCOPE(PrepareTextures);
   VKRRecordedState &st = St(enc);
   const VKRStageShader *sh = st.shaders[stage];
   if (sh == NULL) {
      return;
   }
   VKRFramebufferState &fb = st.framebuffer;
   uint8 feedback = 0;
   for (uint32 slot = 0; slot < sh->numResourceSlots; slot++) {
      const uint32 dim = sh->resourceDims[slot];
      if (dim == 0) {
         continue;
      }
      VKRResourceView *v = st.resources[stage][slot];
      if (v != NULL && v->ycbcrKind != VKR_YCBCR_NONE && !sh->combinedSampler) {
         v = NULL; /* a Y'CbCr view is read only through its combined image sampler */
      }
      const Bool comparison = (sh->comparisonResources[slot / 32] & (1u << (slot % 32))) != 0;
      const uint32 fit = v == NULL ? VKR_VIEW_WRONG_DIMENSION
                                   : VKRResourceView_Fits(v, dim, comparison);
      if (fit != VKR_VIEW_FITS) {
         static uint64 throttleMissing, throttleDim, throttleDepth;
         if (v == NULL) {
            LogThrottled(&throttleMissing,
                         "Vulkan Renderer: %s shader %u missing texture resource[%u]\n",
                         kStageNames[stage], sh->id, slot);
         } else if (fit == VKR_VIEW_WRONG_DIMENSION) {
            LogThrottled(&throttleDim,
                         "Vulkan Renderer: %s shader %u mismatch ZNGI texture type %u vs.  "
                         "resource surface dimension %u\n",
                         kStageNames[stage], sh->id, dim, v->dimension);
         } else {
            LogThrottled(&throttleDepth,
                         "Vulkan Renderer: %s shader %u does shadow/depth comparison but bound "
                         "texture view format is %s\n",
                         kStageNames[stage], sh->id, SVGA3dUtil_FormatName(v->format));
         }
         /* The slot reads nothing: a null descriptor, or the device's placeholder view. */
         v = enc->device->caps.robustness2Features.nullDescriptor
                ? NULL
                : VKRDevice_GetNullView(enc->device, dim);
         /* Views change only with a set to write, which takes this one. */
         st.resources[stage][slot] = v;
         if (v == NULL) {
            continue;
         }
      }
      VKRSurface *s = v->surface;
      uint32 usage = VKR_USAGE_SHADER_RESOURCE;
      if (IsEmulated(v)) {
         VKRCommandEncoder_RefreshEmulatedView(enc, v, usage);
         continue;
      }
      if (stage != VKR_STAGE_COMP) {
         if (fb.depthView != NULL && fb.depthView->surface == s) {
            VERIFY(s->currentUsage == DepthUsage(fb));
            usage = s->currentUsage;
         }
         for (uint32 i = 0; i < fb.numColor; i++) {
            if (fb.colorViews[i] != NULL && fb.colorViews[i]->surface == s) {
               usage = VKR_USAGE_RENDER_TARGET_SAMPLED;
               feedback |= (uint8)(1u << i);
            }
         }
      }
      VKRCommandEncoder_UseSurface(enc, s, usage);
   }
   if (stage != VKR_STAGE_COMP && (fb.feedbackMask | feedback) != fb.feedbackMask) {
      fb.feedbackMask |= feedback;
      fb.renderPassChangePending = TRUE;
   }
}

void
PrepareConstantBuffers(VKRCommandEncoder *enc, uint32 stage)
{
   VKRRecordedState &st = St(enc);
   const VKRStageShader *sh = st.shaders[stage];
   if (sh == NULL || sh->cbMask == 0) {
      return;
   }
   VKRCommandBuffer *buf = VKRCommandEncoder_GetEncodeBuffer(enc);
   VkAccessFlags old = 0;
   for (uint32 used = sh->cbMask; used != 0; used &= used - 1) {
      VKRSurface *s = st.constantBuffers[stage][__builtin_ctz(used)].surface;
      if (s == NULL) {
         continue;
      }
      VERIFY(s->lastUseSeq <= buf->seq);
      s->lastUseSeq = buf->seq;
      old |= VKRSurfaceUsage_GetAccessMask(s->currentUsage);
      s->currentUsage = VKR_USAGE_CONSTANT_BUFFER;
   }
   if ((old & ~VK_ACCESS_UNIFORM_READ_BIT) != 0) {
      VKRCommandEncoder_EndRenderPass(enc);
      VKRUtil_MemoryBarrier(buf->cmdBuffer, old, VK_ACCESS_UNIFORM_READ_BIT);
   }
}

VkImageLayout
ImageLayoutOf(const VKRResourceView *v)
{
   return VKRDescriptors_LayoutOfUsage(IsEmulated(v) ? v->emulatedUsage : v->surface->currentUsage);
}

void
WriteStageSet(VKRCommandEncoder *enc, uint32 stage)
{
   VKRRecordedState &st = St(enc);
   const VKRStageShader *sh = st.shaders[stage];
   VkDescriptorBufferInfo cbs[VKR_MAX_CONSTANT_BUFFERS] = {};
   for (uint32 used = sh->cbMask; used != 0; used &= used - 1) {
      const uint32 slot = (uint32)__builtin_ctz(used);
      const VKRBufferBinding &b = st.constantBuffers[stage][slot];
      if (b.surface != NULL) {
         cbs[slot] = { b.surface->buffer, b.offset, b.size };
      }
   }
   VkDescriptorImageInfo images[VKR_MAX_SHADER_RESOURCES];
   VkBufferView texelBuffers[VKR_MAX_SHADER_RESOURCES];
   uint32 numImages = 0, numTexel = 0;
   for (uint32 slot = 0; slot < sh->numResourceSlots; slot++) {
      uint8 dim = sh->resourceDims[slot];
      if (dim == 0) {
         continue;
      }
      const VKRResourceView *v = st.resources[stage][slot];
      if (IsBufferDimension(dim)) {
         texelBuffers[numTexel++] = v != NULL ? v->bufferView : VK_NULL_HANDLE;
      } else if (v != NULL) {
         VERIFY(v->imageView != VK_NULL_HANDLE);
         images[numImages++] = { VK_NULL_HANDLE, v->imageView, ImageLayoutOf(v) };
      } else {
         VERIFY(enc->device->caps.robustness2Features.nullDescriptor);
         images[numImages++] = { VK_NULL_HANDLE, VK_NULL_HANDLE,
                                 VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL };
      }
   }
   VkSampler samplers[VKR_MAX_SAMPLERS];
   uint32 numSamplers = 0;
   for (uint32 used = sh->samplerMask; used != 0; used &= used - 1) {
      VkSampler s = st.samplers[stage][__builtin_ctz(used)];
      samplers[numSamplers++] = s != VK_NULL_HANDLE ? s : VKRDevice_GetDefaultVkSampler(enc->device);
   }
   VkDescriptorImageInfo storageImages[VKR_MAX_UAVS];
   VkBufferView storageTexels[VKR_MAX_UAVS];
   VkDescriptorBufferInfo counters[VKR_MAX_UAVS];
   VKRDescriptorSetContents c = {};
   WriteUAVs(enc, stage, &c, storageImages, storageTexels, counters);
   c.cbMask = sh->cbMask;
   c.constantBuffers = cbs;
   c.numImages = numImages;
   c.images = images;
   c.numTexelBuffers = numTexel;
   c.texelBuffers = texelBuffers;
   c.numSamplers = numSamplers;
   c.samplers = samplers;
   VkDescriptorImageInfo combined;
   if (sh->combinedSampler) {
      VERIFY(numImages == 1 && numTexel == 0 && st.resources[stage][0] != NULL);
      combined = images[0];
      combined.sampler = st.samplers[stage][0];
      c.combined = &combined;
      c.numImages = 0;
      c.numSamplers = 0;
   }
   /* The vertex stage's excess attributes, in its fetched order; the placeholder past the list. */
   VkBufferView extra[VKR_MAX_EXCESS_VERTEX_ATTRIBS];
   c.numExtraTexelBuffers = VKRDescriptors_KeyExtraTexelBuffers(StageLayoutKey(st, stage));
   VERIFY(c.numExtraTexelBuffers <= VKR_MAX_EXCESS_VERTEX_ATTRIBS);
   for (uint32 i = 0; i < c.numExtraTexelBuffers; i++) {
      extra[i] = i < st.numExcessAttribs && st.excessViews[i] != VK_NULL_HANDLE
                    ? st.excessViews[i]
                    : VKRDevice_GetNullView(enc->device, 7)->bufferView;
   }
   c.extraTexelBuffers = extra;
   VKRDescriptors_LoadSet(enc->descriptors, st.sets[stage], StageLayoutKey(st, stage), &c);
}

void
EmitDynamicState(VKRCommandEncoder *enc, VkCommandBuffer cmd)
{
   VKRRecordedState &st = St(enc);
   uint32 dirty = enc->dynamicDirty;
   if (dirty == 0) {
      return;
   }
   if (dirty & VKR_DYNAMIC_VIEWPORTS) {
      VK.CmdSetViewport(cmd, 0, st.key.viewportCount, st.viewports);
   }
   if (dirty & VKR_DYNAMIC_SCISSORS) {
      VK.CmdSetScissor(cmd, 0, st.key.viewportCount, st.scissors);
   }
   if (dirty & VKR_DYNAMIC_DEPTH_BIAS) {
      VK.CmdSetDepthBias(cmd, st.depthBias[0], st.depthBias[1], st.depthBias[2]);
   }
   if (dirty & VKR_DYNAMIC_BLEND_CONSTANTS) {
      VK.CmdSetBlendConstants(cmd, st.blendConstants);
   }
   if (enc->device->caps.ext.extendedDynamicState) {
      if (dirty & VKR_DYNAMIC_CULL_MODE) {
         VK.CmdSetCullModeEXT(cmd, st.cullMode);
      }
      if (dirty & VKR_DYNAMIC_FRONT_FACE) {
         VK.CmdSetFrontFaceEXT(cmd, st.frontFace);
      }
   }
   if (dirty & VKR_DYNAMIC_STENCIL_REF) {
      VK.CmdSetStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, st.stencilRef);
   }
   if (dirty & VKR_DYNAMIC_STENCIL_WRITE_MASK) {
      VK.CmdSetStencilWriteMask(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, st.stencilWriteMask);
   }
   if (dirty & VKR_DYNAMIC_STENCIL_COMPARE_MASK) {
      VK.CmdSetStencilCompareMask(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, st.stencilCompareMask);
   }
   if (dirty & VKR_DYNAMIC_LINE_WIDTH) {
      VK.CmdSetLineWidth(cmd, st.lineWidth);
   }
   if ((dirty & VKR_DYNAMIC_LINE_STIPPLE) && enc->device->caps.ext.lineRasterization) {
      VK.CmdSetLineStippleEXT(cmd, (st.lineStipple >> 16) + 1, (uint16)st.lineStipple);
   }
   enc->dynamicDirty = 0;
}

void
BindStageSets(VKRCommandEncoder *enc, VkCommandBuffer cmd, VkPipelineBindPoint point,
              VkPipelineLayout layout, uint32 stages)
{
   VKRRecordedState &st = St(enc);
   for (uint32 pending = stages & st.setsToBind; pending != 0; pending &= pending - 1) {
      const uint32 s = (uint32)__builtin_ctz(pending);
      if (st.sets[s] == VK_NULL_HANDLE) {
         continue;
      }
      const VKRStageShader *sh = st.shaders[s];
      uint32 offsets[VKR_MAX_CONSTANT_BUFFERS];
      uint32 numOffsets = 0;
      if (VKRDescriptors_KeyDynamicUniforms(sh->layoutKey)) {
         /* The used slots in ascending order. */
         for (uint32 used = sh->cbMask; used != 0; used &= used - 1) {
            const VKRBufferBinding &b = st.constantBuffers[s][__builtin_ctz(used)];
            offsets[numOffsets++] = b.surface != NULL ? b.offset : 0;
         }
         VERIFY(numOffsets <= Limits(enc).maxDescriptorSetUniformBuffersDynamic);
      }
      VK.CmdBindDescriptorSets(cmd, point, layout, s == VKR_STAGE_COMP ? 0 : s, 1, &st.sets[s],
                               numOffsets, offsets);
   }
   st.setsToBind &= ~stages;
}

/*
 * Nothing that draw preparation consumes changed since the last draw it
 * prepared in the open render pass, for the same context: every usage,
 * stamp and binding still holds (any barrier would have ended the pass).
 * Sets may still need binding without descriptors to write: only dynamic
 * offsets moved (a new buffer or size dirties the stage's descriptors),
 * within buffers the pass already uses as constant buffers; and stages
 * whose push-constant bytes changed are pushed again.
 */
Bool
PreparedStateHolds(const VKRCommandEncoder *enc, uint32 contextId)
{
   const VKRRecordedState &st = enc->state;
   return enc->inRenderPass && st.drawPrepared && st.preparedContext == contextId &&
          !enc->rebindAll && !st.keyDirty && enc->dynamicDirty == 0 &&
          (st.descriptorDirty & 0x1f) == 0 && !st.vertexBuffersDirty && !st.indexChanged &&
          st.indirect.surface == NULL && (st.soNumTargets == 0 || enc->transformFeedbackActive) &&
          !st.framebuffer.renderPassChangePending && st.patchSlot < 0 &&
          st.numExcessAttribs == 0;
}

/*
 * What a new command buffer or a full rebind leaves to be recorded again:
 * both pipelines, every set, the vertex and index buffers and every
 * stage's push constants.
 */
void
TakeRebindAll(VKRCommandEncoder *enc)
{
   if (!enc->rebindAll) {
      return;
   }
   VKRRecordedState &st = St(enc);
   enc->rebindAll = FALSE;
   st.pipelineBound = FALSE;
   st.computeBound = VK_NULL_HANDLE;
   st.setsToBind = 0x3f;
   st.vertexBuffersDirty = TRUE;
   st.indexDirty = TRUE;
   st.pushedLayout = VK_NULL_HANDLE;
}

/*
 * The push constants of the graphics stages whose bytes changed; all of
 * them when the bound layout is not the one they were last pushed with.
 */
void
PushGraphicsConstants(VKRCommandEncoder *enc, VkCommandBuffer cmd)
{
   static const VkShaderStageFlags kFlags[VKR_NUM_GRAPHICS_STAGES] = {
      VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT, VK_SHADER_STAGE_GEOMETRY_BIT,
      VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT, VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT };
   VKRRecordedState &st = St(enc);
   const uint32 stages = st.key.pushConstantStages;
   if (st.pushedLayout != st.layout) {
      st.pushDirty |= stages;
      st.pushedLayout = st.layout;
   }
   for (uint32 pending = st.pushDirty & stages; pending != 0; pending &= pending - 1) {
      const uint32 s = (uint32)__builtin_ctz(pending);
      const VKRPushConstantRange &r = st.key.pushConstants[s];
      VK.CmdPushConstants(cmd, st.layout, kFlags[s], r.offset, r.size, st.pushData[s]);
   }
   st.pushDirty &= ~0x1fu;
}

Bool
PrepareDrawState(VKRCommandEncoder *enc, uint32 contextId, Bool holds)
{
   VKRRecordedState &st = St(enc);
   const uint32 graphics = 0x1f;
   if (holds) {
      enc->preparingDraw = TRUE;
      PushGraphicsConstants(enc, enc->current->cmdBuffer);
      if ((st.setsToBind & graphics) != 0) {
         BindStageSets(enc, enc->current->cmdBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, st.layout,
                       graphics);
      }
      return TRUE;
   }
   if (!ConstantBuffersFit(enc, graphics)) {
      return FALSE;
   }
   const VKRStageShader *vs = st.shaders[VKR_STAGE_VERT];
   if (vs != NULL && VKRDescriptors_KeyExtraTexelBuffers(vs->layoutKey) != 0) {
      /* May wait for the GPU to replace a copy: before anything that may not. */
      VKRCommandEncoder_PrepareExcessVertexData(enc);
   }
   VKRCommandBuffer *buf = VKRCommandEncoder_GetEncodeBuffer(enc);
   TakeRebindAll(enc);
   /* The one step that may submit (to reset the descriptor pool); nothing may after it. */
   AllocateDescriptors(enc, graphics);
   buf = VKRCommandEncoder_GetEncodeBuffer(enc);
   enc->preparingDraw = TRUE;
   TakeRebindAll(enc);
   if (st.patchSlot >= 0) {
      /* Written by the vertex stage, read by the geometry stage: a barrier every draw. */
      VKRCommandEncoder_UseSurface(enc, st.patchView->surface, VKR_USAGE_UNORDERED_ACCESS);
   }
   PrepareRenderTargets(enc);
   for (uint32 s = 0; s < VKR_NUM_GRAPHICS_STAGES; s++) {
      PrepareTextures(enc, s);
   }
   for (uint32 s = 0; s < VKR_NUM_GRAPHICS_STAGES; s++) {
      PrepareUAVs(enc, s);
   }
   for (uint32 s = 0; s < VKR_NUM_GRAPHICS_STAGES; s++) {
      PrepareConstantBuffers(enc, s);
   }
   for (uint32 i = 0; i < st.numVertexBuffers; i++) {
      VKRCommandEncoder_UseSurface(enc, st.vertexBuffers[i].surface, VKR_USAGE_VERTEX_BUFFER);
   }
   VKRCommandEncoder_UseSurface(enc, st.indexBuffer.surface, VKR_USAGE_INDEX_BUFFER);
   VKRCommandEncoder_UseSurface(enc, st.indirect.surface, VKR_USAGE_INDIRECT_ARGS);
   const Bool beginCapture = st.soNumTargets != 0 && !enc->transformFeedbackActive;
   if (beginCapture) {
      PrepareStreamOutput(enc);
   }
   for (uint32 s = 0; s < VKR_NUM_GRAPHICS_STAGES; s++) {
      if (st.pendingWrites & (1u << s)) {
         WriteStageSet(enc, s);
         st.setsToBind |= 1u << s;
      }
   }
   st.pendingWrites &= ~graphics;
   st.descriptorDirty &= ~graphics;

   VKRCommandEncoder_BeginRenderPass(enc);
   VkCommandBuffer cmd = buf->cmdBuffer;
   if (st.keyDirty || !st.pipelineBound) {
      VkPipeline pipeline;
      VkPipelineLayout layout;
      Bool hit;
      VkRenderPass pass = DynamicRendering(enc) ? VK_NULL_HANDLE : st.framebuffer.renderPass;
      const Bool made = VKRPipeline_GetPipeline(enc->device, &enc->pipelineCache, &st.key, pass,
                                                &pipeline, &layout, &hit);
      if (hit) {
         VKR_ENCODER_COUNT(enc, numPipelineCacheHits);
      } else {
         VKR_ENCODER_COUNT(enc, numPipelineCacheMisses);
      }
      if (!made) {
         /* The key stays dirty: the next draw looks it up again and is skipped the same way. */
         WarningThrottled("Vulkan Renderer: the driver refused the draw's pipeline: the draw is "
                          "skipped\n");
         return FALSE;
      }
      if (!st.pipelineBound || pipeline != st.pipeline) {
         VK.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
         st.pipelineBound = TRUE;
      }
      if (layout != st.layout) {
         st.setsToBind |= graphics;
      }
      st.pipeline = pipeline;
      st.layout = layout;
      st.keyDirty = FALSE;
   }
   EmitDynamicState(enc, cmd);
   PushGraphicsConstants(enc, cmd);
   BindStageSets(enc, cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, st.layout, graphics);
   VKRQuery_ResumeActiveQueries(enc->queries, contextId, cmd, TRUE, st.soStreamMask);
   if (st.vertexBuffersDirty && st.numVertexBuffers != 0) {
      VkBuffer buffers[VKR_MAX_VERTEX_BINDINGS];
      VkDeviceSize offsets[VKR_MAX_VERTEX_BINDINGS];
      for (uint32 i = 0; i < st.numVertexBuffers; i++) {
         VKRCommandEncoder_GetVertexBinding(enc, i, &buffers[i], &offsets[i]);
      }
      VK.CmdBindVertexBuffers(cmd, 0, st.numVertexBuffers, buffers, offsets);
   }
   st.vertexBuffersDirty = FALSE;
   if (beginCapture) {
      BeginTransformFeedback(enc, cmd);
   }
   st.indexChanged = FALSE;
   st.drawPrepared = TRUE;
   st.preparedContext = contextId;
   return TRUE;
}

}  // namespace

void
VKRCommandEncoder_ResetDescriptorPool(VKRCommandEncoder *enc)
{
   VKRRecordedState &st = St(enc);
   static uint64 throttle;
   LogThrottled(&throttle, "Vulkan Renderer: Synchronizing to reset/resize descriptor pool\n");
   VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Descriptors);
   VKRDescriptors_ResetSetLists(enc->descriptors);
   VKRDescriptors_ResetPool(enc->descriptors);
   VKR_ENCODER_COUNT(enc, numDescriptorPoolResets);
   VKRDescriptors_EnlargePool(enc->descriptors);
   /* Every set of every stage went with the pool. */
   st.descriptorDirty |= 0x3f;
   st.pendingWrites = 0;
}

Bool
VKRCommandEncoder_PrepareDrawState(VKRCommandEncoder *enc, uint32 contextId)
{
   QELSTAT_TIME_SCOPE(EncoderPrepareDrawState);
   return PrepareDrawState(enc, contextId, PreparedStateHolds(enc, contextId));
}

void
VKRCommandEncoder_FinishDraw(VKRCommandEncoder *enc)
{
   enc->preparingDraw = FALSE;
   const VKRDeviceCaps &caps = enc->device->caps;
   if (QELConfig_Get()->vkForceSyncPerDraw) {
      VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
   } else if (St(enc).soNumTargets != 0 && (caps.isLlvmpipe || caps.isNvidia) &&
              VKRQuery_CountRunning(enc->queries) != 0) {
      /* Some drivers lose query results of draws that also capture stream output. */
      if (caps.isLlvmpipe) {
         VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Workaround);
      } else if (QELConfig_Get()->vkNvidiaSOQueryWorkaround) {
         static Bool logged;
         if (!logged) {
            logged = TRUE;
            Log("Vulkan Renderer: Performing extra flush/sync for SO query. Disable with "
                "qel.vk.nvidiaSOQueryWorkaround=FALSE.\n");
         }
         VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Workaround);
      }
   }
   VKR_ENCODER_COUNT(enc, numDraws);
   St(enc).lastWorkWasDraw = TRUE;
}

namespace {

/* Whether `bytes` from `offset` fit a buffer of `size` bytes (no overflow). */
Bool
Fits(uint64 offset, uint64 bytes, uint64 size)
{
   return offset < size && bytes <= size - offset;
}

void
DumpVertexLayout(VKRCommandEncoder *enc)
{
   const VKRRecordedState &st = St(enc);
   const VKRPipelineKey &k = st.key;
   for (uint32 i = 0; i < k.attributeCount; i++) {
      const VkVertexInputAttributeDescription &a = k.attributes[i];
      Log("Vulkan Renderer: Vert attrib %u: loc=%u binding=%u offset=%u format=%s\n", i,
          a.location, a.binding, a.offset, VKRUtil_ResultToString(a.format));
   }
   for (uint32 i = 0; i < k.bindingCount && i < st.numVertexBuffers; i++) {
      const uint32 binding = k.bindings[i].binding;
      const uint32 offset = st.vertexBuffers[binding].offset - st.vertexRemainders[binding];
      Log("Vert buffer %u: stride=%u rate=%s bufSize=%u bufOffset=0x%lx\n", i,
          k.bindings[i].stride,
          k.bindings[i].inputRate == VK_VERTEX_INPUT_RATE_VERTEX ? "per vertex" : "per instance",
          (uint32)(offset + VKRCommandEncoder_GetVertexBindingSize(enc, binding)),
          (unsigned long)offset);
   }
}

Bool
VertexRangeFits(VKRCommandEncoder *enc, uint32 first, uint32 count, uint32 firstInstance,
                uint32 instanceCount)
{
   const VKRRecordedState &st = St(enc);
   const VKRPipelineKey &k = st.key;
   if (count == 0 || instanceCount == 0) {
      return FALSE;
   }
   for (uint32 i = 0; i < k.attributeCount; i++) {
      const VkVertexInputAttributeDescription &a = k.attributes[i];
      const VkVertexInputBindingDescription *bd = NULL;
      uint32 bi = 0;
      for (; bi < k.bindingCount; bi++) {
         if (k.bindings[bi].binding == a.binding) {
            bd = &k.bindings[bi];
            break;
         }
      }
      if (bd == NULL || a.binding >= st.numVertexBuffers) {
         continue;
      }
      uint64 start = first, n = count;
      if (bd->inputRate == VK_VERTEX_INPUT_RATE_INSTANCE) {
         uint32 rate = k.stepRates[bi];
         start = firstInstance;
         n = rate != 0 ? (instanceCount + rate - 1) / rate : 1;
      }
      uint64 end = (start + n - 1) * bd->stride + a.offset +
                   VKRFormat_GetTexelBlockSize(a.format);
      if (end > VKRCommandEncoder_GetVertexBindingSize(enc, a.binding)) {
         return FALSE;
      }
   }
   return TRUE;
}

/*
 * The words of an indirect draw, read back after the work that may write
 * them: {index count, instance count, first index, vertex offset, first
 * instance} (5) or {vertex count, instance count, first vertex, first
 * instance} (4); FALSE when the buffer cannot be read.
 */
Bool
ReadIndirectArgs(VKRCommandEncoder *enc, uint32 *args, uint32 numWords)
{
   const VKRRecordedState &st = St(enc);
   VKRSurface *buffer = st.indirect.surface;
   const SVGA3dSurfaceImageId image = { buffer->sid, 0, 0 };
   const SVGA3dVolumeBox box = { st.indirect.offset, 0, 0, 4 * numWords, 1, 1 };
   QELRenderOpsMap map = {};
   VKRSurface_MapBox(enc->device, buffer, &image, &box, QELRENDEROPS_MAP_READ, &map);
   const Bool read = map.mapped.data != NULL;
   if (read) {
      memcpy(args, map.mapped.data, 4 * numWords);
   }
   VKRSurface_UnmapBox(enc->device, buffer, &map);
   return read;
}

/*
 * The alignment a vertex attribute's address needs: the whole size of a
 * packed format, else the size of one component.
 */
uint32
VertexAlignment(VkFormat f)
{
   if (f >= VK_FORMAT_R8_UNORM && f <= VK_FORMAT_B8G8R8A8_SRGB) {
      return 1;
   }
   if (f >= VK_FORMAT_R16_UNORM && f <= VK_FORMAT_R16G16B16A16_SFLOAT) {
      return 2;
   }
   if (f >= VK_FORMAT_R32_UINT && f <= VK_FORMAT_R32G32B32A32_SFLOAT) {
      return 4;
   }
   if (f >= VK_FORMAT_R64_UINT && f <= VK_FORMAT_R64G64B64A64_SFLOAT) {
      return 8;
   }
   return std::max(VKRFormat_GetTexelBlockSize(f), 1u);
}

/* Whether every attribute's data lies at addresses aligned for its format. */
Bool
VertexAttributesAligned(VKRCommandEncoder *enc, uint32 *badAttribute)
{
   const VKRRecordedState &st = St(enc);
   const VKRPipelineKey &k = st.key;
   for (uint32 i = 0; i < k.attributeCount; i++) {
      const VkVertexInputAttributeDescription &a = k.attributes[i];
      const VkVertexInputBindingDescription *bd = NULL;
      for (uint32 bi = 0; bi < k.bindingCount; bi++) {
         if (k.bindings[bi].binding == a.binding) {
            bd = &k.bindings[bi];
            break;
         }
      }
      if (bd == NULL || a.binding >= st.numVertexBuffers) {
         continue;
      }
      VkBuffer buffer;
      VkDeviceSize offset;
      VKRCommandEncoder_GetVertexBinding(enc, a.binding, &buffer, &offset);
      const uint32 align = VertexAlignment(a.format);
      if ((offset + a.offset) % align != 0 || bd->stride % align != 0) {
         *badAttribute = i;
         return FALSE;
      }
   }
   return TRUE;
}

}  // namespace

void
VKRCommandEncoder_Draw(VKRCommandEncoder *enc, uint32 contextId, uint32 first, uint32 count,
                       int32 vertexOffset, uint32 firstInstance, uint32 instanceCount,
                       Bool indexed)
{
   VKRRecordedState &st = St(enc);
   const Bool indirect = st.indirect.surface != NULL;
   if (!indirect && (count == 0 || instanceCount == 0)) {
      return;
   }
   const QELConfig *cfg = QELConfig_Get();
   Bool skip = FALSE;
   if (st.patchSlot >= 0) {
      /* The geometry stage finds a primitive's vertices by their place in the draw. */
      static Bool warned;
      if (indexed && !warned) {
         warned = TRUE;
         Warning("Indexed draws with the GS patch primitive is not handled. GS will not read "
                 "vertex output in the correct order.\n");
      }
      if (!indirect) {
         VKRDevice_GetPatchBufferView(enc->device, (uint32)std::min<uint64>(
                                                      (uint64)count * st.patchVec4s, 0x7fffffff));
      }
   }
   if (indirect) {
      /* Out-of-range argument reads are invalid usage: never record them. */
      uint32 bytes = indexed ? 20 : 16;
      if (!Fits(st.indirect.offset, bytes, st.indirect.surface->size.width)) {
         WarningThrottled(indexed ? "Vulkan Renderer: Indirect indexed draw out of bounds "
                                    "(first=%u, count=%u, indexBufferSize=%u)\n"
                                  : "Vulkan Renderer: Indirect draw command out of bounds "
                                    "(first=%u, count=%u)\n",
                          st.indirect.offset, bytes, st.indirect.surface->size.width);
         skip = TRUE;
      }
   }
   if (indexed && !skip) {
      VKRSurface *ib = st.indexBuffer.surface;
      VERIFY(ib != NULL);
      if (st.indexBuffer.offset >= ib->size.width) {
         WarningThrottled("Vulkan Renderer: Index buffer offset %lu too large (buffer size: %u)\n",
                          (unsigned long)st.indexBuffer.offset, ib->size.width);
         VKRCommandEncoder_SetIndexBuffer(enc, VKRDevice_GetNullVertexBuffer(enc->device), 0,
                                          st.index32);
      } else if (!indirect) {
         /* Index fetches are not covered by robust buffer access: the range is checked in
          * every build, whatever qel.vk.checkDrawBufferBounds says. */
         uint64 size = st.index32 ? 4 : 2;
         uint64 end = ((uint64)first + count) * size + st.indexBuffer.offset;
         if (end > 0xffffffffull || end > ib->size.width) {
            Warning("Vulkan Renderer: Indexed draw out of bounds (first=%u, count=%u, "
                    "indexBufferSize=%u)\n",
                    first, count, ib->size.width);
            skip = TRUE;
         }
      }
      if (!skip && indirect && cfg->vkCheckDrawIndirectBufferBounds) {
         /* The index range of the arguments, read back: a wait when the GPU wrote them. */
         uint32 args[5];
         uint64 size = st.index32 ? 4 : 2;
         ib = st.indexBuffer.surface;
         if (!ReadIndirectArgs(enc, args, 5)) {
            skip = TRUE;
         } else if (args[0] != 0 && args[1] != 0 &&
                    ((uint64)args[2] + args[0]) * size + st.indexBuffer.offset >
                       std::min<uint64>(ib->size.width, 0xffffffffull)) {
            WarningThrottled("Vulkan Renderer: Indirect indexed draw out of bounds (first=%u, "
                             "count=%u, indexBufferSize=%u)\n",
                             args[2], args[0], ib->size.width);
            skip = TRUE;
         }
      }
   } else if (!indexed && !indirect && cfg->vkCheckDrawBufferBounds &&
              !VertexRangeFits(enc, first, count, firstInstance, instanceCount)) {
      Warning("Vulkan Renderer: Draw command out of bounds (first=%u, count=%u)\n", first, count);
      DumpVertexLayout(enc);
      skip = TRUE;
   } else if (!indexed && indirect && !skip && cfg->vkCheckDrawIndirectBufferBounds) {
      /* {vertex count, instance count, first vertex, first instance}; no vertex draws nothing. */
      uint32 args[4];
      if (!ReadIndirectArgs(enc, args, 4)) {
         skip = TRUE;
      } else if (args[0] != 0 && args[1] != 0 &&
                 !VertexRangeFits(enc, args[2], args[0], args[3], args[1])) {
         Warning("Vulkan Renderer: Indirect draw command out of bounds (first=%u, count=%u)\n",
                 args[2], args[0]);
         DumpVertexLayout(enc);
         skip = TRUE;
      }
   }
   /* Unchanged layout and buffers of a prepared draw that passed the check need no new one. */
   const Bool holds = PreparedStateHolds(enc, contextId);
   uint32 bad = 0;
   if (!skip && !(holds && st.verticesChecked) && !VertexAttributesAligned(enc, &bad)) {
      /* The driver reads vertex data only at aligned addresses. */
      const VkVertexInputAttributeDescription &a = st.key.attributes[bad];
      WarningThrottled("Vulkan Renderer: Vertex attribute %u of binding %u is not aligned for "
                       "its format %u: the draw is skipped\n",
                       a.location, a.binding, (uint32)a.format);
      skip = TRUE;
   }
   /*
    * Index fetches are not covered by robust buffer access: unchecked arguments are bounded on
    * the GPU, in a copy the draw then reads.
    */
   const VKRBufferBinding guestArgs = st.indirect;
   if (!skip && indexed && indirect && !cfg->vkCheckDrawIndirectBufferBounds) {
      const VKRSurface *ib = st.indexBuffer.surface;
      const uint64 room = std::min<uint64>(ib->size.width, 0xffffffffull) - st.indexBuffer.offset;
      st.indirect.surface = VKRCommandEncoder_ClampIndexedArgs(
         enc, guestArgs.surface, guestArgs.offset, (uint32)(room / (st.index32 ? 4 : 2)));
      st.indirect.offset = 0;
      if (st.indirect.surface == NULL) {
         WarningThrottled("Vulkan Renderer: the driver refused the index clamp's pipeline: the "
                          "indexed indirect draw is skipped\n");
         skip = TRUE;
      }
   }
   /* Replacing the index buffer above leaves the prepared state. */
   if (!skip && PrepareDrawState(enc, contextId, holds && !st.indexChanged)) {
      st.verticesChecked = TRUE;
      VkCommandBuffer cmd = enc->current->cmdBuffer;
      if (indexed) {
         if (st.indexDirty) {
            VK.CmdBindIndexBuffer(cmd, st.indexBuffer.surface->buffer, st.indexBuffer.offset,
                                  st.index32 ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16);
            st.indexDirty = FALSE;
         }
         if (indirect) {
            VK.CmdDrawIndexedIndirect(cmd, st.indirect.surface->buffer, st.indirect.offset, 1, 20);
         } else {
            VK.CmdDrawIndexed(cmd, count, instanceCount, first, vertexOffset, firstInstance);
         }
      } else if (indirect) {
         VK.CmdDrawIndirect(cmd, st.indirect.surface->buffer, st.indirect.offset, 1, 16);
      } else {
         VK.CmdDraw(cmd, count, instanceCount, first, firstInstance);
      }
   }
   st.indirect = guestArgs;
   VKRCommandEncoder_FinishDraw(enc);
}

/* ------------------------------------------------------------------------
 * Clears
 */

VkClearColorValue
VKRCommandEncoder_ClearValue(uint32 svgaFormat, VkFormat vkFormat, uint32 swizzle,
                             const float color[4])
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(svgaFormat);
   /* Channels as the Vulkan format stores them: each view component reads one. */
   float stored[4] = { color[0], color[1], color[2], color[3] };
   const VkComponentMapping map = VKRFormat_GetSwizzle(swizzle);
   const VkComponentSwizzle comps[4] = { map.r, map.g, map.b, map.a };
   for (uint32 c = 0; c < 4; c++) {
      VkComponentSwizzle sw = comps[c] == VK_COMPONENT_SWIZZLE_IDENTITY
                                 ? (VkComponentSwizzle)(VK_COMPONENT_SWIZZLE_R + c)
                                 : comps[c];
      if (sw >= VK_COMPONENT_SWIZZLE_R && sw <= VK_COMPONENT_SWIZZLE_A &&
          (uint32)(sw - VK_COMPONENT_SWIZZLE_R) != c) {
         stored[sw - VK_COMPONENT_SWIZZLE_R] = color[c];
      }
   }
   VkClearColorValue v = {};
   const uint32 numeric = VKRFormat_GetNumericClass(vkFormat);
   if (numeric != VKR_NUMERIC_SINT && numeric != VKR_NUMERIC_UINT) {
      memcpy(v.float32, stored, sizeof v.float32);
      return v;
   }
   /* Bit depth of R, G, B, A in the format description's channel order. */
   static const uint32 kChannel[4] = { SVGA3D_CHANNEL_RED, SVGA3D_CHANNEL_GREEN,
                                       SVGA3D_CHANNEL_BLUE, SVGA3D_CHANNEL_ALPHA };
   for (uint32 c = 0; c < 4; c++) {
      uint32 bits = desc->bitDepth[kChannel[c]];
      VERIFY(bits <= 32);
      double x = stored[c];
      if (std::isnan(x) || std::fpclassify(stored[c]) == FP_SUBNORMAL) {
         x = 0.0;
      }
      if (bits == 0) {
         bits = 32;
      }
      if (numeric == VKR_NUMERIC_SINT) {
         double lo = -std::ldexp(1.0, bits - 1), hi = std::ldexp(1.0, bits - 1) - 1;
         v.int32[c] = (int32)std::clamp(x, lo, hi);
      } else {
         double hi = std::ldexp(1.0, bits) - 1;
         v.uint32[c] = (uint32)std::clamp(x, 0.0, hi);
      }
   }
   return v;
}

namespace {

/*
 * AMD's own drivers before 0x800127 clear an sRGB view of a non-sRGB
 * image in dynamic rendering without encoding the colour: it is given
 * encoded.
 */
Bool
ClearsSRGBViewLinearly(const VKRCommandEncoder *enc, const VKRResourceView *v)
{
   const VKRDeviceCaps &caps = enc->device->caps;
   return caps.isAmdProprietary && caps.props.driverVersion < 0x800127u &&
          DynamicRendering(enc) &&
          (SVGA3dSurface_LookupFormat(v->format)->blockDesc & BLOCK_SRGB) != 0 &&
          (SVGA3dSurface_LookupFormat(v->surface->format)->blockDesc & BLOCK_SRGB) == 0;
}

}  // namespace

void
VKRCommandEncoder_Clear(VKRCommandEncoder *enc, uint32 flags, const float color[4], float depth,
                        uint32 stencil, uint32 numRects, const Rect *rects)
{
   VKRRecordedState &st = St(enc);
   VKRFramebufferState &fb = st.framebuffer;
   VKR_ENCODER_COUNT(enc, numClears);
   PrepareRenderTargets(enc);
   VKRCommandEncoder_BeginRenderPass(enc);
   VkClearAttachment attachments[VKR_MAX_COLOR_ATTACHMENTS + 1];
   uint32 n = 0;
   const float srgb[4] = { SDraw_LinearToSRGB(color[0]), SDraw_LinearToSRGB(color[1]),
                           SDraw_LinearToSRGB(color[2]), color[3] };
   if (flags & VKR_CLEAR_COLOR) {
      for (uint32 i = 0; i < fb.numColor; i++) {
         const VKRResourceView *v = fb.colorViews[i];
         if (v == NULL) {
            continue;
         }
         VkClearAttachment &a = attachments[n++];
         a.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
         a.colorAttachment = i;
         a.clearValue.color = VKRCommandEncoder_ClearValue(
            v->format, v->vkFormat, v->swizzle, ClearsSRGBViewLinearly(enc, v) ? srgb : color);
      }
   }
   if (fb.depthView != NULL && (flags & (VKR_CLEAR_DEPTH | VKR_CLEAR_STENCIL))) {
      VkImageAspectFlags aspect = 0;
      if ((flags & VKR_CLEAR_DEPTH) && VKRFormat_HasDepth(fb.depthView->vkFormat)) {
         aspect |= VK_IMAGE_ASPECT_DEPTH_BIT;
      }
      if ((flags & VKR_CLEAR_STENCIL) && VKRFormat_HasStencil(fb.depthView->vkFormat)) {
         aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
      }
      if (aspect != 0) {
         VkClearAttachment &a = attachments[n++];
         a.aspectMask = aspect;
         a.colorAttachment = 0;
         /* Clear depths outside [0, 1] are invalid without an unrestricted depth range. */
         a.clearValue.depthStencil = { std::isnan(depth) ? 0.0f : std::clamp(depth, 0.0f, 1.0f),
                                       stencil };
      }
   }
   VkClearRect whole = { { { 0, 0 }, { fb.width, fb.height } }, 0, fb.layers };
   if (n != 0) {
      VkCommandBuffer cmd = enc->current->cmdBuffer;
      if (numRects == 0) {
         VK.CmdClearAttachments(cmd, n, attachments, 1, &whole);
      } else {
         VkClearRect clearRects[16];
         for (uint32 done = 0; done < numRects;) {
            uint32 batch = 0;
            for (; batch < 16 && done < numRects; done++) {
               /* Clipped to the framebuffer: a rectangle outside it is invalid. */
               int32 l = std::max(rects[done].left, 0), t = std::max(rects[done].top, 0);
               int32 r = std::min(rects[done].right, (int32)fb.width);
               int32 b = std::min(rects[done].bottom, (int32)fb.height);
               if (r > l && b > t) {
                  clearRects[batch++] = { { { l, t }, { (uint32)(r - l), (uint32)(b - t) } },
                                          0, fb.layers };
               }
            }
            if (batch != 0) {
               VK.CmdClearAttachments(cmd, n, attachments, batch, clearRects);
            }
         }
      }
   }
   VKRCommandEncoder_AddPendingChanges(enc, VKR_CHANGE_RENDER_TARGETS);
}

void
VKRCommandEncoder_EndTransformFeedback(VKRCommandEncoder *enc)
{
   if (!enc->transformFeedbackActive) {
      return;
   }
   VKRRecordedState &st = St(enc);
   VkBuffer counters[VKR_MAX_SO_TARGETS];
   VkDeviceSize offsets[VKR_MAX_SO_TARGETS] = {};
   for (uint32 i = 0; i < st.soNumTargets; i++) {
      VKRSurface *s = st.soTargets[i].surface;
      VERIFY(s->currentUsage == VKR_USAGE_STREAM_OUTPUT);
      counters[i] = s->counterBuffer;
   }
   VK.CmdEndTransformFeedbackEXT(enc->current->cmdBuffer, 0, st.soNumTargets, counters, offsets);
   for (uint32 i = 0; i < st.soNumTargets; i++) {
      st.soTargets[i].surface->soCounterValid = 1;
   }
   enc->transformFeedbackActive = FALSE;
}

/* ------------------------------------------------------------------------
 * Unbinding objects that are going away
 */

void
VKRCommandEncoder_UnbindSurface(VKRCommandEncoder *enc, VKRSurface *surface)
{
   VKRRecordedState &st = St(enc);
   for (uint32 s = 0; s < VKR_NUM_STAGES; s++) {
      for (uint32 slot = 0; slot < VKR_MAX_CONSTANT_BUFFERS; slot++) {
         if (st.constantBuffers[s][slot].surface == surface) {
            st.constantBuffers[s][slot] = {};
            st.descriptorDirty |= 1u << s;
         }
      }
   }
   for (VKRBufferBinding &t : st.soTargets) {
      if (t.surface == surface) {
         t = {};
         st.soDirty = TRUE;
      }
   }
   /* The shim rebinds its buffers before the next draw; no binding may outlive the surface. */
   for (uint32 i = 0; i < st.numVertexBuffers; i++) {
      if (st.vertexBuffers[i].surface == surface) {
         st.vertexBuffers[i] = { VKRDevice_GetNullVertexBuffer(enc->device), 0, 0 };
         st.vertexBuffersDirty = TRUE;
      }
   }
   VKRCommandEncoder_UpdateEffectiveOffsets(enc);
   if (st.indexBuffer.surface == surface) {
      st.indexBuffer = {};
      st.indexDirty = st.indexChanged = TRUE;
   }
   for (VKRBufferBinding *b : { &st.indirect, &st.dispatchIndirect }) {
      if (b->surface == surface) {
         *b = {};
      }
   }
}

void
VKRCommandEncoder_UnbindView(VKRCommandEncoder *enc, VKRResourceView *view)
{
   VKRRecordedState &st = St(enc);
   for (uint32 s = 0; s < VKR_NUM_STAGES; s++) {
      for (VKRResourceView *&v : st.resources[s]) {
         if (v == view) {
            v = NULL;
            st.descriptorDirty |= 1u << s;
         }
      }
   }
   for (VKRResourceView *&v : st.uavs) {
      if (v == view) {
         v = NULL;
         st.descriptorDirty |= 0x3f;
      }
   }
   VKRFramebufferState &fb = st.framebuffer;
   Bool target = fb.depthView == view;
   for (VKRResourceView *v : fb.colorViews) {
      target |= v == view;
   }
   if (target) {
      VKRResourceView *colors[VKR_MAX_COLOR_ATTACHMENTS];
      for (uint32 i = 0; i < VKR_MAX_COLOR_ATTACHMENTS; i++) {
         colors[i] = fb.colorViews[i] == view ? NULL : fb.colorViews[i];
      }
      fb.forceReset = TRUE;
      VKRCommandEncoder_SetFramebuffer(enc, VKR_MAX_COLOR_ATTACHMENTS, 0xff, colors,
                                       fb.depthView == view ? NULL : fb.depthView);
   }
   VKRCommandEncoder_ForgetEmulatedView(enc, view);
}

void
VKRCommandEncoder_UnbindSampler(VKRCommandEncoder *enc, VkSampler sampler)
{
   VKRRecordedState &st = St(enc);
   for (uint32 s = 0; s < VKR_NUM_STAGES; s++) {
      for (VkSampler &v : st.samplers[s]) {
         if (v == sampler) {
            v = VK_NULL_HANDLE;
            st.descriptorDirty |= 1u << s;
         }
      }
   }
}

/* ------------------------------------------------------------------------
 * Unordered access and dispatches
 */

void
VKRCommandEncoder_SetUAViews(VKRCommandEncoder *enc, uint32 count, uint32 firstSlot,
                             VKRResourceView *const *views)
{
   VERIFY(count <= VKR_MAX_UAVS && firstSlot < 8);
   VKRRecordedState &st = St(enc);
   Bool changed = st.uavFirstSlot != firstSlot;
   for (uint32 i = 0; i < count; i++) {
      changed |= st.uavs[i] != views[i];
      st.uavs[i] = views[i];
   }
   st.numUAVs = std::max(st.numUAVs, count);
   st.uavFirstSlot = firstSlot;
   if (changed) {
      st.descriptorDirty |= 0x3f;
   }
}

void
VKRCommandEncoder_SetPatchEmulation(VKRCommandEncoder *enc, VKRResourceView *view, int32 slot,
                                    uint32 vec4sPerVertex)
{
   VERIFY((view == NULL) == (slot < 0) && slot < (int32)VKR_MAX_UAVS);
   VKRRecordedState &st = St(enc);
   st.patchVec4s = vec4sPerVertex;
   if (st.patchView != view || st.patchSlot != slot) {
      st.patchView = view;
      st.patchSlot = slot;
      st.descriptorDirty |= 0x3f;
   }
}

void
VKRCommandEncoder_SetComputeShader(VKRCommandEncoder *enc, const VKRStageShader *shader)
{
   VERIFY(shader == NULL || shader->stage == VKR_STAGE_COMP);
   VKRRecordedState &st = St(enc);
   if (st.shaders[VKR_STAGE_COMP] != shader) {
      st.shaders[VKR_STAGE_COMP] = shader;
      st.descriptorDirty |= 1u << VKR_STAGE_COMP;
      st.setsToBind |= 1u << VKR_STAGE_COMP;
      st.computeBound = VK_NULL_HANDLE;
   }
}

void
VKRCommandEncoder_SetPushConstants(VKRCommandEncoder *enc, uint32 stage, uint32 offset,
                                   uint32 size, const void *data)
{
   VERIFY(stage < VKR_NUM_STAGES && (uint64)offset + size <= sizeof St(enc).pushData[0]);
   uint8 *bytes = St(enc).pushData[stage] + offset;
   if (memcmp(bytes, data, size) == 0) {
      return; /* pushed already, or pushed by the next draw */
   }
   memcpy(bytes, data, size);
   St(enc).pushDirty |= 1u << stage;
}

void
VKRCommandEncoder_ReleaseStageShader(VKRDevice *dev, VKRStageShader *shader)
{
   if (shader->computePipeline != VK_NULL_HANDLE) {
      VK.DestroyPipeline(dev->device, shader->computePipeline, VK.allocator);
      VK.DestroyPipelineLayout(dev->device, shader->computeLayout, VK.allocator);
      shader->computePipeline = VK_NULL_HANDLE;
      shader->computeLayout = VK_NULL_HANDLE;
   }
}

namespace {

/* The view in UAV slot i of a graphics stage: the patch buffer's at the emulation slot. */
VKRResourceView *
GraphicsUAV(const VKRRecordedState &st, uint32 i)
{
   return (int32)i == st.patchSlot ? st.patchView : st.uavs[i];
}

/* The UAVs a stage reads: slots from the first UAV slot (compute: from 0). */
void
PrepareUAVs(VKRCommandEncoder *enc, uint32 stage)
{
   VKRRecordedState &st = St(enc);
   const VKRStageShader *sh = st.shaders[stage];
   if (sh == NULL || sh->numUAVs == 0) {
      return;
   }
   for (uint32 i = 0; i < sh->numUAVs; i++) {
      if (((sh->uavImageMask | sh->uavBufferMask) & (1ull << i)) == 0 ||
          (stage != VKR_STAGE_COMP && (int32)i == st.patchSlot)) {
         continue; /* the patch buffer is made ready once per draw */
      }
      VKRResourceView *v = st.uavs[i];
      VERIFY(v != NULL);
      if (v->counterBuffer != VK_NULL_HANDLE && (sh->uavCounterMask & (1ull << i)) &&
          v->pendingCount != VKR_NO_PENDING_COUNT) {
         VKRCommandEncoder_EndRenderPass(enc);
         VkCommandBuffer cmd = VKRCommandEncoder_GetEncodeBuffer(enc)->cmdBuffer;
         VKRUtil_BufferBarrier(cmd, v->counterBuffer, v->counterLastAccess,
                               VK_ACCESS_TRANSFER_WRITE_BIT);
         VK.CmdUpdateBuffer(cmd, v->counterBuffer, 0, 4, &v->pendingCount);
         v->pendingCount = VKR_NO_PENDING_COUNT;
         VKRUtil_BufferBarrier(cmd, v->counterBuffer, VK_ACCESS_TRANSFER_WRITE_BIT,
                               VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
         v->counterLastAccess = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
      }
      VKRCommandEncoder_UseSurface(enc, v->surface, VKR_USAGE_UNORDERED_ACCESS);
   }
}

void
WriteUAVs(VKRCommandEncoder *enc, uint32 stage, VKRDescriptorSetContents *c,
          VkDescriptorImageInfo *images, VkBufferView *texels, VkDescriptorBufferInfo *counters)
{
   VKRRecordedState &st = St(enc);
   const VKRStageShader *sh = st.shaders[stage];
   for (uint32 i = 0; i < sh->numUAVs; i++) {
      const VKRResourceView *v = stage == VKR_STAGE_COMP ? st.uavs[i] : GraphicsUAV(st, i);
      if (sh->uavImageMask & (1ull << i)) {
         images[c->numStorageImages++] = { VK_NULL_HANDLE, v->imageView, VK_IMAGE_LAYOUT_GENERAL };
      } else if (sh->uavBufferMask & (1ull << i)) {
         texels[c->numStorageTexelBuffers++] = v->bufferView;
      }
   }
   for (uint32 i = 0; i < sh->numUAVs; i++) {
      if (sh->uavCounterMask & (1ull << i)) {
         counters[c->numStorageBuffers++] = { st.uavs[i]->counterBuffer, 0, 4 };
      }
   }
   c->storageImages = images;
   c->storageTexelBuffers = texels;
   c->storageBuffers = counters;
}

}  // namespace

void
VKRCommandEncoder_Dispatch(VKRCommandEncoder *enc, uint32 contextId, uint32 x, uint32 y, uint32 z)
{
   QELSTAT_TIME_SCOPE(EncoderPrepareDispatchState);
   VKRRecordedState &st = St(enc);
   VKRStageShader *cs = const_cast<VKRStageShader *>(st.shaders[VKR_STAGE_COMP]);
   if (cs == NULL) {
      WarningThrottled("Vulkan Renderer: dispatch called with no compute shader\n");
      return;
   }
   if (cs->computeRefused) {
      WarningThrottled("Vulkan Renderer: compute pipeline of shader %u was refused: the dispatch "
                       "is skipped\n",
                       cs->id);
      return;
   }
   const uint32 compute = 1u << VKR_STAGE_COMP;
   if (!ConstantBuffersFit(enc, compute)) {
      return;
   }
   VKRCommandEncoder_EndRenderPass(enc);
   /* A new buffer marks every stage's set: before the sets are taken. */
   VKRCommandEncoder_GetEncodeBuffer(enc);
   AllocateDescriptors(enc, compute);
   TakeRebindAll(enc);
   PrepareConstantBuffers(enc, VKR_STAGE_COMP);
   PrepareTextures(enc, VKR_STAGE_COMP);
   PrepareUAVs(enc, VKR_STAGE_COMP);
   VKRCommandEncoder_CopyToEmulatedViews(enc, TRUE);
   VKRCommandEncoder_UseSurface(enc, st.dispatchIndirect.surface, VKR_USAGE_INDIRECT_ARGS);
   if (st.pendingWrites & compute) {
      WriteStageSet(enc, VKR_STAGE_COMP);
      st.setsToBind |= compute;
   }
   st.pendingWrites &= ~compute;
   st.descriptorDirty &= ~compute;
   VkCommandBuffer cmd = enc->current->cmdBuffer;
   if (cs->computePipeline == VK_NULL_HANDLE) {
      if (VKRPipeline_CreateComputePipeline(enc->device, cs->module, StageSetLayout(enc, VKR_STAGE_COMP),
                                            cs->push.size, &cs->computePipeline,
                                            &cs->computeLayout) != VK_SUCCESS) {
         Warning("Vulkan Renderer: compute pipeline of shader %u failed\n", cs->id);
         cs->computeRefused = TRUE;
         return;
      }
   }
   if (st.computeBound != cs->computePipeline) {
      VK.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, cs->computePipeline);
      st.computeBound = cs->computePipeline;
      st.setsToBind |= compute;
   }
   if (cs->push.size != 0) {
      VK.CmdPushConstants(cmd, cs->computeLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, cs->push.size,
                          st.pushData[VKR_STAGE_COMP]);
      /* The graphics stages' values were pushed with another layout. */
      st.pushedLayout = cs->computeLayout;
   }
   st.pushDirty &= ~compute;
   BindStageSets(enc, cmd, VK_PIPELINE_BIND_POINT_COMPUTE, cs->computeLayout, compute);
   VKRQuery_ResumeActiveQueries(enc->queries, contextId, cmd, FALSE, 0);
   if (st.dispatchIndirect.surface != NULL) {
      if (!Fits(st.dispatchIndirect.offset, 12, st.dispatchIndirect.surface->size.width)) {
         WarningThrottled("Vulkan Renderer: Indirect dispatch out of bounds (offset=%u, "
                          "bufferSize=%u)\n",
                          st.dispatchIndirect.offset, st.dispatchIndirect.surface->size.width);
      } else {
         VK.CmdDispatchIndirect(cmd, st.dispatchIndirect.surface->buffer,
                                st.dispatchIndirect.offset);
      }
   } else {
      VK.CmdDispatch(cmd, x, y, z);
   }
   if (QELConfig_Get()->vkForceSyncPerDraw) {
      VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
   }
   VKRCommandEncoder_CopyFromEmulatedViews(enc);
   st.lastWorkWasDraw = FALSE;
}

/* ------------------------------------------------------------------------
 * Stream output
 */

namespace {

/*
 * Outside the render pass: initial counter values, the targets' usage and
 * the counters written by an earlier capture made readable.
 */
void
PrepareStreamOutput(VKRCommandEncoder *enc)
{
   VKRRecordedState &st = St(enc);
   VkCommandBuffer cmd = VKRCommandEncoder_GetEncodeBuffer(enc)->cmdBuffer;
   for (uint32 i = 0; i < st.soNumTargets; i++) {
      VKRSurface *s = st.soTargets[i].surface;
      VKRCommandEncoder_UseSurface(enc, s, VKR_USAGE_STREAM_OUTPUT);
      if (st.soPendingInit & (1u << i)) {
         VKRCommandEncoder_EndRenderPass(enc);
         VKRUtil_BufferBarrier(cmd, s->counterBuffer,
                               VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT |
                                  VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_READ_BIT_EXT |
                                  VK_ACCESS_INDIRECT_COMMAND_READ_BIT,
                               VK_ACCESS_TRANSFER_WRITE_BIT);
         uint32 value = st.soTargets[i].offset;
         VK.CmdUpdateBuffer(cmd, s->counterBuffer, 0, 4, &value);
         VKRUtil_BufferBarrier(cmd, s->counterBuffer, VK_ACCESS_TRANSFER_WRITE_BIT,
                               VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_READ_BIT_EXT |
                                  VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT);
      } else if (s->soCounterValid) {
         VKRCommandEncoder_EndRenderPass(enc);
         VKRUtil_BufferBarrier(cmd, s->counterBuffer,
                               VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT,
                               VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_READ_BIT_EXT |
                                  VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT);
      }
   }
   st.soPendingInit = 0;
}

/* Inside the render pass: the targets bound whole, capture resumed from their counters. */
void
BeginTransformFeedback(VKRCommandEncoder *enc, VkCommandBuffer cmd)
{
   VKRRecordedState &st = St(enc);
   VkBuffer buffers[VKR_MAX_SO_TARGETS], counters[VKR_MAX_SO_TARGETS];
   VkDeviceSize offsets[VKR_MAX_SO_TARGETS] = {}, sizes[VKR_MAX_SO_TARGETS];
   for (uint32 i = 0; i < st.soNumTargets; i++) {
      VKRSurface *s = st.soTargets[i].surface;
      buffers[i] = s->buffer;
      sizes[i] = s->size.width;
      counters[i] = s->counterBuffer;
   }
   VK.CmdBindTransformFeedbackBuffersEXT(cmd, 0, st.soNumTargets, buffers, offsets, sizes);
   VK.CmdBeginTransformFeedbackEXT(cmd, 0, st.soNumTargets, counters, offsets);
   enc->transformFeedbackActive = TRUE;
}

}  // namespace

void
VKRCommandEncoder_SetStreamOutput(VKRCommandEncoder *enc, const VKRStreamOutput *decl,
                                  const uint16 strides[VKR_MAX_SO_TARGETS],
                                  VKRSurface *const targets[VKR_MAX_SO_TARGETS],
                                  const uint32 offsets[VKR_MAX_SO_TARGETS])
{
   VKRRecordedState &st = St(enc);
   VKRCommandEncoder_EndTransformFeedback(enc);
   uint32 count = 0;
   if (decl != NULL && !enc->device->caps.ext.transformFeedback) {
      Warning("Vulkan Renderer: Stream-out needed but the Vulkan VK_EXT_transform_feedback "
              "extension is not supported.\n");
      decl = NULL;
   }
   st.soPendingInit = 0;
   for (uint32 i = 0; i < VKR_MAX_SO_TARGETS; i++) {
      VKRSurface *t = decl != NULL ? targets[i] : NULL;
      if (t != NULL && t->counterBuffer == VK_NULL_HANDLE) {
         t = NULL; /* not a stream-output buffer */
      }
      st.soTargets[i] = { t, t != NULL ? offsets[i] : 0, 0 };
      st.soStrides[i] = strides != NULL ? strides[i] : 0;
      if (t != NULL) {
         count = i + 1;
         if (offsets[i] != ~0u) {
            st.soTargets[i].offset = std::min(offsets[i], t->size.width);
            t->soOffset = st.soTargets[i].offset;
            t->soCounterValid = 0;
            st.soPendingInit |= 1u << i;
         }
      }
   }
   /* Gaps between targets bind the device's small stream-output buffer. */
   for (uint32 i = 0; i < count; i++) {
      if (st.soTargets[i].surface == NULL) {
         st.soTargets[i] = { VKRDevice_GetNullStreamOutputBuffer(enc->device), 0, 0 };
         st.soPendingInit |= 1u << i;
      }
   }
   st.soDecl = decl;
   st.soStreamMask = 0;
   for (uint32 i = 0; decl != NULL && i < decl->entryCount; i++) {
      st.soStreamMask |= 1u << (decl->entries[i].stream & 3);
   }
   st.soNumTargets = count;
   st.soDirty = TRUE;
}

void
VKRCommandEncoder_DrawAuto(VKRCommandEncoder *enc, uint32 contextId)
{
   VKRRecordedState &st = St(enc);
   const VKRBufferBinding &vb = st.vertexBuffers[0];
   VERIFY(st.numVertexBuffers != 0 && vb.surface != NULL && st.key.bindingCount != 0);
   uint32 stride = st.key.bindings[0].stride;
   VERIFY(stride != 0);
   if (!enc->device->caps.ext.transformFeedback) {
      static Bool logged;
      if (!logged) {
         logged = TRUE;
         Log("Vulkan Renderer: VK_EXT_transform_feedback not supported. No-op DrawAuto.\n");
      }
      return;
   }
   const uint32 limit =
      enc->device->caps.transformFeedbackProps.maxTransformFeedbackBufferDataStride;
   if (stride > limit) {
      /* The draw takes at most the device's stride; more is invalid usage. */
      WarningThrottled("Vulkan Renderer: Clamping DrawAuto stride %u to the device limit %u.\n",
                       stride, limit);
      stride = limit;
   }
   VKRSurface *s = vb.surface;
   /* Drawn without the attribute alignment check of VKRCommandEncoder_Draw. */
   st.verticesChecked = FALSE;
   if (s->soCounterValid) {
      /* The counter was written by transform feedback: read it as the draw's byte count. */
      VKRCommandEncoder_EndRenderPass(enc);
      VkCommandBuffer cmd = VKRCommandEncoder_GetEncodeBuffer(enc)->cmdBuffer;
      VKRUtil_BufferBarrier(cmd, s->counterBuffer,
                            VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT,
                            VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_READ_BIT_EXT |
                               VK_ACCESS_INDIRECT_COMMAND_READ_BIT);
      if (VKRCommandEncoder_PrepareDrawState(enc, contextId)) {
         VK.CmdDrawIndirectByteCountEXT(enc->current->cmdBuffer, 1, 0, s->counterBuffer, 0,
                                        vb.offset, stride);
      }
      VKRCommandEncoder_FinishDraw(enc);
      return;
   }
   uint32 bytes = s->soOffset > vb.offset ? s->soOffset - vb.offset : 0;
   if (bytes / stride == 0) {
      VKRCommandEncoder_FinishDraw(enc);
      return;
   }
   if (VKRCommandEncoder_PrepareDrawState(enc, contextId)) {
      VK.CmdDraw(enc->current->cmdBuffer, bytes / stride, 1, 0, 0);
   }
   VKRCommandEncoder_FinishDraw(enc);
}
