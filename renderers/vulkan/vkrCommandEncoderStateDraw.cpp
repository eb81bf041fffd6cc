/*
 * Draw preparation and draws: the stages' descriptor sets written from
 * the recorded state, the barriers, render pass, pipeline, dynamic state
 * and bindings of the next draw, its range checks, and the draw itself.
 */
#include "renderers/vulkan/vkrCommandEncoderStateInt.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelConfig.h"
#include "public/qelStatsInfo.h"
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrUtil.h"

#include <algorithm>
#include <cstring>

// Turns the encoder's recorded state into Vulkan commands at draw time. VKRCommandEncoder_Draw
// drops draws whose ranges or alignment do not fit, PrepareDrawState brings surfaces, sets, pass,
// pipeline and bindings up to date, and VKRCommandEncoder_FinishDraw closes the step. They share
// masks in the recorded state: allocating a set marks it to be written, writing marks it to be
// bound, and binding clears that mark. The order matters: work that may submit comes first, then
// barriers, then set writes, which take image layouts from surface usages, then the render pass.
// PreparedStateHolds lets an unchanged draw skip nearly all of this.
QELSTAT_DEFINE_TIMED(EncoderPrepareDrawState, "VKR_CommandEncoder_PrepareDrawState");
QELSTAT_DEFINE_TIMED(EncoderAllocateDescriptors, "VKR_CommandEncoder_AllocateDescriptors");
QELSTAT_DEFINE_TIMED(PrepareTextures, "VKR_PrepareTextures");

using namespace vkrstate;

namespace vkrstate {

/*
 * Whether the device can bind the stages' constant buffers. A guest shader
 * with more than the device allows per stage is refused (with a warning)
 * instead of ending the process.
 */
Bool
ConstantBuffersFit(VKRCommandEncoder *enc, uint32 stages)
{
   const VkPhysicalDeviceLimits &lim = Limits(enc);
   // Running total over the stages, because the dynamic limit applies to all sets of a pipeline
   // layout together while the other limit is per stage. With a dynamic limit of 8 and three
   // stages of 4 dynamic buffers each, the total goes 4, 8, 12 and the third stage is refused.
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

}  // namespace vkrstate

namespace {

// Tells which declared dimensions WriteStageSet passes as texel buffer views; the remaining
// nonzero ones are passed as image descriptors.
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
   // Works on a copy, since the immutable sampler depends on the view recorded for the stage and
   // must not stick to the shader's own key. The stage must have a shader.
   VKRDescriptorSetLayoutKey k = sh->layoutKey;
   if (sh->combinedSampler) {
      VERIFY(st.ycbcrKind[stage] != VKR_YCBCR_NONE);
      VKRDescriptors_SetKeyImmutableSampler(&k, st.ycbcrKind[stage]);
   }
   return k;
}

}  // namespace

namespace vkrstate {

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
   // The key is compared as one 64-bit word. Bits covered by the mask do not make a set necessary
   // on their own, so a key with nothing else set and no immutable sampler shares the device's
   // empty layout.
   memcpy(&bits, &k, sizeof bits);
   if ((bits & ~(0x7full << 32 | 1ull << 63)) == 0 &&
       VKRDescriptors_KeyImmutableSampler(k) == VKR_YCBCR_NONE) {
      return enc->device->emptyDescriptorSetLayout;
   }
   // Not cached in the shader: this layout varies with the Y'CbCr kind of the bound view, so the
   // same shader can need different layouts from one draw to the next.
   if (sh->combinedSampler) {
      return VKRDescriptors_GetSetLayout(enc->caches.descriptors, k)->layout;
   }
   // Without a combined sampler the key depends on the shader alone, so the layout is looked up
   // once and kept in the shader for later calls.
   if (sh->setLayout == VK_NULL_HANDLE) {
      const_cast<VKRStageShader *>(sh)->setLayout =
         VKRDescriptors_GetSetLayout(enc->caches.descriptors, k)->layout;
   }
   return sh->setLayout;
}

}  // namespace vkrstate

namespace {

// Takes a new set for each requested stage whose descriptors are dirty and marks it in
// pendingWrites. The dirty bits stay set here; PrepareDrawState clears the graphics ones once the
// sets are written. On FALSE some stages may already hold new sets, so the caller has to reset the
// pool and start over, as AllocateDescriptors does.
Bool
AllocateStageSets(VKRCommandEncoder *enc, uint32 stages, uint64 seq)
{
   VKRRecordedState &st = St(enc);
   for (uint32 s = 0; s < VKR_NUM_STAGES; s++) {
      if ((stages & (1u << s)) == 0 || (st.descriptorDirty & (1u << s)) == 0) {
         continue;
      }
      VkDescriptorSetLayout layout = StageSetLayout(enc, s);
      // The set layouts are part of the graphics pipeline key, so a changed one forces a pipeline
      // lookup. The compute stage has no entry in that key.
      if (s < VKR_NUM_GRAPHICS_STAGES && st.key.setLayouts[s] != (uint64)layout) {
         st.key.setLayouts[s] = (uint64)layout;
         st.keyDirty = TRUE;
      }
      // A null set makes BindStageSets pass over the stage, and with no pendingWrites bit nothing
      // is written for it.
      if (layout == enc->device->emptyDescriptorSetLayout) {
         st.sets[s] = VK_NULL_HANDLE;
         continue;
      }
      VKRDescriptorSetLayoutEntry *e =
         VKRDescriptors_GetSetLayout(enc->caches.descriptors, StageLayoutKey(st, s));
      if (!VKRDescriptors_GetSet(enc->caches.descriptors, enc->submission.completedSeq, seq, e, &st.sets[s])) {
         // No stage from here on may keep an old handle, because the pool those sets came from is
         // about to be reset.
         for (uint32 r = s; r < VKR_NUM_STAGES; r++) {
            st.sets[r] = VK_NULL_HANDLE;
         }
         return FALSE;
      }
      st.pendingWrites |= 1u << s;
   }
   return TRUE;
}

}  // namespace

namespace vkrstate {

// Gives the dirty stages new sets, resetting the descriptor pool when it has run out. The reset
// submits and waits, so this must run before any barrier or binding of the next draw is recorded.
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
   // The reset marked every stage dirty, so this pass also replaces sets the first one obtained.
   // The encode buffer is asked for again because the flush may have moved encoding to another
   // buffer with another sequence number. A second failure is fatal.
   VERIFY(AllocateStageSets(enc, stages, VKRCommandEncoder_GetEncodeBuffer(enc)->seq));
}

// Checks each texture slot the shader declares, replaces views that do not fit, and moves the
// surfaces behind them to a readable usage. For graphics stages it also finds render targets that
// are sampled in the same draw. It must run before WriteStageSet, which reads both the replaced
// views and the resulting usages.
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
      // One bit per slot, 32 to a word: slot 37 is bit 5 of word 1.
      const Bool comparison = (sh->comparisonResources[slot / 32] & (1u << (slot % 32))) != 0;
      const uint32 fit = v == NULL ? VKR_VIEW_WRONG_DIMENSION
                                   : VKRResourceView_Fits(v, dim, comparison);
      if (fit != VKR_VIEW_FITS) {
         // Each kind of mismatch has its own throttle, so frequent messages of one kind do not
         // hold back the others.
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
         // With null descriptors there is no surface behind the slot and thus nothing to
         // transition; a placeholder view goes on through the code below like any other.
         if (v == NULL) {
            continue;
         }
      }
      VKRSurface *s = v->surface;
      uint32 usage = VKR_USAGE_SHADER_RESOURCE;
      // An emulated view is tracked by its own emulatedUsage, which ImageLayoutOf reads, so the
      // surface it stands for is not moved to a sampled usage here.
      if (IsEmulated(v)) {
         VKRCommandEncoder_RefreshEmulatedView(enc, v, usage);
         continue;
      }
      if (stage != VKR_STAGE_COMP) {
         // The depth target keeps the usage PrepareRenderTargets gave it. Moving it to the plain
         // shader usage would take it out of the state the render pass needs.
         if (fb.depthView != NULL && fb.depthView->surface == s) {
            VERIFY(s->currentUsage == DepthUsage(fb));
            usage = s->currentUsage;
         }
         // A colour target that is also sampled gets a usage allowing both, and its bit is noted
         // for the render pass. The loop does not stop at a match, as one surface may back several
         // colour views.
         for (uint32 i = 0; i < fb.numColor; i++) {
            if (fb.colorViews[i] != NULL && fb.colorViews[i]->surface == s) {
               usage = VKR_USAGE_RENDER_TARGET_SAMPLED;
               feedback |= (uint8)(1u << i);
            }
         }
      }
      VKRCommandEncoder_UseSurface(enc, s, usage);
   }
   // The mask only grows here, and only a new bit asks for another render pass. With a mask of 01,
   // feedback 01 changes nothing, while feedback 10 makes the mask 11 and sets the pending change.
   if (stage != VKR_STAGE_COMP && (fb.feedbackMask | feedback) != fb.feedbackMask) {
      fb.feedbackMask |= feedback;
      fb.renderPassChangePending = TRUE;
   }
}

// Stamps the stage's constant buffers with the current sequence number and moves them to constant
// buffer usage. Their earlier accesses are gathered into one mask, so a single memory barrier
// serves all of them.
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
   // Clearing the lowest set bit on each turn visits the used slots in ascending order: a mask of
   // 1010 gives slot 1, then slot 3.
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
   // Buffers that were only read as uniforms need no barrier, so the common case leaves an open
   // render pass alone. Otherwise the pass is ended first, since this barrier cannot be recorded
   // inside it.
   if ((old & ~VK_ACCESS_UNIFORM_READ_BIT) != 0) {
      VKRCommandEncoder_EndRenderPass(enc);
      VKRUtil_MemoryBarrier(buf->cmdBuffer, old, VK_ACCESS_UNIFORM_READ_BIT);
   }
}

}  // namespace vkrstate

namespace {

// The layout comes from the tracked usage, so a set has to be written after the view's surface
// reached the usage it has in the draw.
VkImageLayout
ImageLayoutOf(const VKRResourceView *v)
{
   return VKRDescriptors_LayoutOfUsage(IsEmulated(v) ? v->emulatedUsage : v->surface->currentUsage);
}

}  // namespace

namespace vkrstate {

// Collects the stage's recorded bindings into arrays and loads them into its newly allocated set.
// The stage must have a shader and a non-null set, and its textures, UAVs and constant buffers
// must have been prepared. The arrays live on this stack frame, so the load has to happen before
// returning.
void
WriteStageSet(VKRCommandEncoder *enc, uint32 stage)
{
   VKRRecordedState &st = St(enc);
   const VKRStageShader *sh = st.shaders[stage];
   // Indexed by slot and zeroed, so a used slot without a buffer is described by a null buffer
   // handle.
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
   // Images and texel buffers are packed in slot order without gaps. If slots 0 and 3 are images,
   // slot 1 a buffer and slot 2 undeclared, the result is images[0], texelBuffers[0] and
   // images[1]. An entry is therefore added even for a null view; leaving it out would shift all
   // later ones.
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
         // A null image view is valid only with the null descriptor feature. Without it
         // PrepareTextures has put a placeholder view in the slot.
         VERIFY(enc->device->caps.robustness2Features.nullDescriptor);
         images[numImages++] = { VK_NULL_HANDLE, VK_NULL_HANDLE,
                                 VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL };
      }
   }
   VkSampler samplers[VKR_MAX_SAMPLERS];
   uint32 numSamplers = 0;
   for (uint32 used = sh->samplerMask; used != 0; used &= used - 1) {
      VkSampler s = st.samplers[stage][__builtin_ctz(used)];
      // A used sampler slot with nothing recorded gets the default sampler, which keeps the packed
      // array in step with the sampler mask.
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
   // The image and its sampler travel as one descriptor, so the separate counts are zeroed to keep
   // them from being written a second time. This form allows exactly one image, with its view and
   // sampler in slot 0.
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
   VKRDescriptors_LoadSet(enc->caches.descriptors, st.sets[stage], StageLayoutKey(st, stage), &c);
}

}  // namespace vkrstate

namespace {

// Sends only the dynamic values marked dirty, then clears the whole mask. Bits whose extension is
// absent are cleared too; if they stayed, PreparedStateHolds would never be true on such a device.
void
EmitDynamicState(VKRCommandEncoder *enc, VkCommandBuffer cmd)
{
   VKRRecordedState &st = St(enc);
   uint32 dirty = enc->recording.dynamicDirty;
   if (dirty == 0) {
      return;
   }
   if (dirty & VKR_DYNAMIC_VIEWPORTS) {
      VK.CmdSetViewport(cmd, 0, st.key.viewportCount, st.viewports);
   }
   if (dirty & VKR_DYNAMIC_SCISSORS) {
      // Uses the viewport count, as Vulkan wants the same number of scissors as viewports.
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
      // The high half holds the repeat factor minus one and the low half the pattern: 0x0003F0F0
      // gives factor 4 and pattern 0xF0F0.
      VK.CmdSetLineStippleEXT(cmd, (st.lineStipple >> 16) + 1, (uint16)st.lineStipple);
   }
   enc->recording.dynamicDirty = 0;
}

}  // namespace

namespace vkrstate {

// Binds the sets marked in setsToBind for the given stages, together with their current dynamic
// offsets. Because offsets are given at bind time, moving within a buffer needs a new bind but no
// new set.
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
            // Vulkan expects one offset per dynamic descriptor of the set, so a slot without a
            // buffer still contributes a zero.
            offsets[numOffsets++] = b.surface != NULL ? b.offset : 0;
         }
         VERIFY(numOffsets <= Limits(enc).maxDescriptorSetUniformBuffersDynamic);
      }
      // A graphics stage's number is also its set index, while a compute layout has a single set
      // at index 0.
      VK.CmdBindDescriptorSets(cmd, point, layout, s == VKR_STAGE_COMP ? 0 : s, 1, &st.sets[s],
                               numOffsets, offsets);
   }
   // Also drops the marks of stages without a set; those are marked again once a set has been
   // written for them.
   st.setsToBind &= ~stages;
}

}  // namespace vkrstate

namespace {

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
   const VKRRecordedState &st = enc->recording.state;
   // An indirect buffer, a patch buffer and excess attributes rule out the short path, since each
   // needs work on every draw. Stream output is acceptable only while capture is already running.
   // The mask 0x1f covers the five graphics stages, so dirty compute descriptors do not matter
   // here.
   return enc->recording.inRenderPass && st.drawPrepared && st.preparedContext == contextId &&
          !enc->recording.rebindAll && !st.keyDirty && enc->recording.dynamicDirty == 0 &&
          (st.descriptorDirty & 0x1f) == 0 && !st.vertexBuffersDirty && !st.indexChanged &&
          st.indirect.surface == NULL && (st.soNumTargets == 0 || enc->recording.transformFeedbackActive) &&
          !st.framebuffer.renderPassChangePending && st.patchSlot < 0 &&
          st.numExcessAttribs == 0;
}

}  // namespace

namespace vkrstate {

/*
 * What a new command buffer or a full rebind leaves to be recorded again:
 * both pipelines, every set, the vertex and index buffers and every
 * stage's push constants.
 */
void
TakeRebindAll(VKRCommandEncoder *enc)
{
   if (!enc->recording.rebindAll) {
      return;
   }
   VKRRecordedState &st = St(enc);
   enc->recording.rebindAll = FALSE;
   st.pipelineBound = FALSE;
   st.computeBound = VK_NULL_HANDLE;
   // Six bits: the five graphics stages and compute.
   st.setsToBind = 0x3f;
   st.vertexBuffersDirty = TRUE;
   st.indexDirty = TRUE;
   st.pushedLayout = VK_NULL_HANDLE;
}

}  // namespace vkrstate

namespace {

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
   // Data pushed with another layout may not carry over, so a layout change marks all stages that
   // have push constants.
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

// Records all that the next draw depends on; FALSE means the draw must be skipped. When holds is
// set, only push constants and moved dynamic offsets are recorded into the open pass. Otherwise
// the full sequence runs, and its order must be kept: steps that may submit, usages and barriers,
// set writes, render pass, pipeline, then dynamic state and bindings.
Bool
PrepareDrawState(VKRCommandEncoder *enc, uint32 contextId, Bool holds)
{
   VKRRecordedState &st = St(enc);
   const uint32 graphics = 0x1f;
   if (holds) {
      enc->recording.preparingDraw = TRUE;
      PushGraphicsConstants(enc, enc->submission.current->cmdBuffer);
      if ((st.setsToBind & graphics) != 0) {
         BindStageSets(enc, enc->submission.current->cmdBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, st.layout,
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
   // Allocation may have flushed, so the buffer is fetched again and a rebind requested meanwhile
   // is taken up. Otherwise the commands below could go to a buffer already submitted, or rely on
   // bindings the new one does not have.
   buf = VKRCommandEncoder_GetEncodeBuffer(enc);
   enc->recording.preparingDraw = TRUE;
   TakeRebindAll(enc);
   if (st.patchSlot >= 0) {
      /* Written by the vertex stage, read by the geometry stage: a barrier every draw. */
      VKRCommandEncoder_UseSurface(enc, st.patchView->surface, VKR_USAGE_UNORDERED_ACCESS);
   }
   // Comes before the textures, because PrepareTextures checks that a sampled depth target already
   // has its depth usage, and gives sampled colour targets their combined usage afterwards.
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
   // Capture starts once and stays active over later draws. Its buffers are prepared here, before
   // the pass opens, and it begins at the end, when the pipeline and the pass are in place.
   const Bool beginCapture = st.soNumTargets != 0 && !enc->recording.transformFeedbackActive;
   if (beginCapture) {
      PrepareStreamOutput(enc);
   }
   // Runs after all usages are settled, as the image layouts written into the sets come from them.
   for (uint32 s = 0; s < VKR_NUM_GRAPHICS_STAGES; s++) {
      if (st.pendingWrites & (1u << s)) {
         WriteStageSet(enc, s);
         st.setsToBind |= 1u << s;
      }
   }
   st.pendingWrites &= ~graphics;
   st.descriptorDirty &= ~graphics;

   // The barriers for this draw have all been recorded by now; one needed later would end the pass
   // again.
   VKRCommandEncoder_BeginRenderPass(enc);
   VkCommandBuffer cmd = buf->cmdBuffer;
   if (st.keyDirty || !st.pipelineBound) {
      VkPipeline pipeline;
      VkPipelineLayout layout;
      Bool hit;
      // With dynamic rendering there is no render pass object, and the pipeline is looked up with
      // a null one.
      VkRenderPass pass = DynamicRendering(enc) ? VK_NULL_HANDLE : st.framebuffer.renderPass;
      const Bool made = VKRCommandEncoder_GetPipeline(enc, &st.key, pass, &pipeline, &layout, &hit);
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
      // A changed key can still lead to the pipeline already bound, in which case the bind is
      // saved. After a rebind request pipelineBound is FALSE, so even the same pipeline is bound
      // again.
      if (!st.pipelineBound || pipeline != st.pipeline) {
         VK.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
         st.pipelineBound = TRUE;
      }
      // Sets bound with an incompatible layout are no longer valid for the new one, so all
      // graphics sets are bound again, whether or not their contents changed.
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
   VKRQuery_ResumeActiveQueries(enc->queries.state, contextId, cmd, TRUE, st.soStreamMask);
   // Binds from binding 0 to the last recorded buffer in one call. With no buffers there is
   // nothing to bind, and the dirty mark is dropped below all the same.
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
   // Only indexChanged is cleared. The separate indexDirty stays until an indexed draw binds the
   // buffer, so a non-indexed draw in between does not lose the bind.
   st.indexChanged = FALSE;
   st.drawPrepared = TRUE;
   st.preparedContext = contextId;
   return TRUE;
}

}  // namespace

// Only raises the flag; TakeRebindAll acts on it during a later preparation. Until then
// PreparedStateHolds is FALSE, so the next draw cannot take the short path.
void
VKRCommandEncoder_RebindAll(VKRCommandEncoder *enc)
{
   enc->recording.rebindAll = TRUE;
}

// Makes the next draw go through the full preparation without marking any binding or descriptor
// dirty.
void
VKRCommandEncoder_InvalidatePreparedDraw(VKRCommandEncoder *enc)
{
   St(enc).drawPrepared = FALSE;
}

// Empties and enlarges the descriptor pool. The flush and wait must come first, because sets in
// use by submitted work may not be reset. Afterwards no set handle held by the recorded state is
// valid, so each stage is marked for a new one and pending writes to the old ones are dropped.
void
VKRCommandEncoder_ResetDescriptorPool(VKRCommandEncoder *enc)
{
   VKRRecordedState &st = St(enc);
   static uint64 throttle;
   LogThrottled(&throttle, "Vulkan Renderer: Synchronizing to reset/resize descriptor pool\n");
   VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Descriptors);
   VKRDescriptors_ResetSetLists(enc->caches.descriptors);
   VKRDescriptors_ResetPool(enc->caches.descriptors);
   VKR_ENCODER_COUNT(enc, numDescriptorPoolResets);
   VKRDescriptors_EnlargePool(enc->caches.descriptors);
   /* Every set of every stage went with the pool. */
   st.descriptorDirty |= 0x3f;
   st.pendingWrites = 0;
}

// Prepares a draw for the context, taking the short path when the prepared state still holds. On
// FALSE the caller must not record the draw.
Bool
VKRCommandEncoder_PrepareDrawState(VKRCommandEncoder *enc, uint32 contextId)
{
   QELSTAT_TIME_SCOPE(EncoderPrepareDrawState);
   return PrepareDrawState(enc, contextId, PreparedStateHolds(enc, contextId));
}

// Ends what PrepareDrawState began. VKRCommandEncoder_Draw also calls it for draws it skipped,
// since a failed preparation may have left preparingDraw set.
void
VKRCommandEncoder_FinishDraw(VKRCommandEncoder *enc)
{
   // Cleared ahead of the flushes below, because nothing may submit while a draw is being
   // prepared.
   enc->recording.preparingDraw = FALSE;
   const VKRDeviceCaps &caps = enc->device->caps;
   if (QELConfig_Get()->vkForceSyncPerDraw) {
      VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
   } else if (St(enc).soNumTargets != 0 && (caps.isLlvmpipe || caps.isNvidia) &&
              VKRQuery_CountRunning(enc->queries.state) != 0) {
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

// Logs the vertex attributes and buffers of a draw that failed its range check. The logged bufSize
// is the end of the bound range, offset plus binding size: an offset of 64 and a size of 256 give
// 320.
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

// Checks that the last element each attribute reads ends inside its bound buffer. Zero vertices or
// instances give FALSE, so VKRCommandEncoder_Draw handles those counts before calling. Attributes
// without a binding description or a recorded buffer are passed over.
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
      // Kept outside the loop because stepRates is indexed by the position in the binding list,
      // not by the binding number.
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
         // One element serves rate instances, rounded up: 5 instances at rate 2 read 3 elements.
         // Rate 0 never advances, so it reads a single one.
         n = rate != 0 ? (instanceCount + rate - 1) / rate : 1;
      }
      // The end of the last element, not a whole further stride, so a short final vertex still
      // passes. First 10, count 3, stride 16, offset 12 and a 4-byte format give 12 * 16 + 12 + 4
      // = 208 bytes.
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
   // The buffer is mapped as a row of bytes, so the width is 4 bytes per word: 20 for an indexed
   // draw, 16 otherwise.
   const SVGA3dVolumeBox box = { st.indirect.offset, 0, 0, 4 * numWords, 1, 1 };
   QELRenderOpsMap map = {};
   VKRSurface_MapBox(enc->device, buffer, &image, &box, QELRENDEROPS_MAP_READ, &map);
   const Bool read = map.mapped.data != NULL;
   if (read) {
      memcpy(args, map.mapped.data, 4 * numWords);
   }
   // Called whether or not the mapping gave data; the words were copied out before this, as the
   // pointer is not to be used afterwards.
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
   // The tests rely on Vulkan numbering the formats of one component size consecutively. R8G8B8A8
   // falls in the first range and needs 1, R16G16 needs 2, and A2B10G10R10 lies between the ranges
   // and needs its full 4 bytes.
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
   // At least 1, because the result is used as a divisor.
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
      // The first address and the stride must both be multiples, so that each later element is
      // aligned too. Offset 6 plus attribute offset 4 is 10, which fails for a 4-byte component.
      if ((offset + a.offset) % align != 0 || bd->stride % align != 0) {
         *badAttribute = i;
         return FALSE;
      }
   }
   return TRUE;
}

}  // namespace

// Checks a draw, prepares it and records it. For an indirect draw, count and the other numbers are
// ignored in favour of those in the argument buffer. A draw that fails a check is skipped, not
// reported to the caller, but still reaches the common end, where the recorded indirect binding is
// restored and VKRCommandEncoder_FinishDraw runs.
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
      // The size needed follows from the vertex count, which for an indirect draw is in a buffer
      // and not known here. 300 vertices of 4 vectors ask for 1200; the product is formed in 64
      // bits and capped before it is narrowed.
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
      // An offset at or past the end leaves no index to read, so the device's null buffer is
      // recorded in its place at offset 0. This marks the index state changed, and the draw is
      // then prepared in full.
      if (st.indexBuffer.offset >= ib->size.width) {
         WarningThrottled("Vulkan Renderer: Index buffer offset %lu too large (buffer size: %u)\n",
                          (unsigned long)st.indexBuffer.offset, ib->size.width);
         VKRCommandEncoder_SetIndexBuffer(enc, VKRDevice_GetNullVertexBuffer(enc->device), 0,
                                          st.index32);
      } else if (!indirect) {
         /* Index fetches are not covered by robust buffer access: the range is checked in
          * every build, whatever qel.vk.checkDrawBufferBounds says. */
         uint64 size = st.index32 ? 4 : 2;
         // The byte just past the last index, in 64 bits so that large values cannot wrap. First
         // 100, count 50, 16-bit indices and offset 32 give 150 * 2 + 32 = 332.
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
      // Indices left after the offset: 1000 bytes, offset 200 and 16-bit indices leave room for
      // 400. The subtraction cannot wrap, as an offset past the end was replaced above.
      const uint64 room = std::min<uint64>(ib->size.width, 0xffffffffull) - st.indexBuffer.offset;
      // The copy is put into the recorded state before preparation, so that the usage change to
      // indirect arguments applies to the buffer the draw will read.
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
      // Reached only when the alignment check passed or an earlier result still held, so later
      // draws in the same prepared state can skip it.
      st.verticesChecked = TRUE;
      // Fetched only now, because preparation may have submitted the earlier command buffer.
      VkCommandBuffer cmd = enc->submission.current->cmdBuffer;
      if (indexed) {
         if (st.indexDirty) {
            VK.CmdBindIndexBuffer(cmd, st.indexBuffer.surface->buffer, st.indexBuffer.offset,
                                  st.index32 ? VK_INDEX_TYPE_UINT32 : VK_INDEX_TYPE_UINT16);
            st.indexDirty = FALSE;
         }
         if (indirect) {
            // A single draw is issued; 20 and 16 are the sizes of the indexed and non-indexed
            // argument structures.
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
   // Puts the guest's own argument buffer back, so the bounded copy serves this draw only. It must
   // run on the skipped path too, where the clamp may have left a null surface.
   st.indirect = guestArgs;
   VKRCommandEncoder_FinishDraw(enc);
}
