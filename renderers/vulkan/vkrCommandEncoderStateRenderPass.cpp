/*
 * The recorded state's render targets and render-pass scope: the
 * framebuffer state and its Vulkan framebuffer, the render pass of the
 * current targets, the blend targets, and beginning and ending the pass
 * (or dynamic rendering).
 */
#include "renderers/vulkan/vkrCommandEncoderStateInt.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelConfig.h"
#include "public/qelStatsInfo.h"
#include "public/svga3d_formats.h"
#include "renderers/vulkan/vkrBlend.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrHostCopy.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrRenderPass.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrUtil.h"

#include <algorithm>
#include <cstring>

// Turns the bound colour and depth views into an open Vulkan pass. Setting a framebuffer stores
// the views, extent and pipeline-key fields, closes the open pass and leaves
// renderPassChangePending set. The next begin resolves that flag, either through a cached render
// pass and a framebuffer or, with dynamic rendering, by describing the attachments in the begin
// call. PrepareRenderTargets has to run before the begin, because its usage transitions close an
// open pass. The framebuffer and blend setters both rebuild the key's blend fields, which depend
// on the target count and on the targets that lack alpha.
QELSTAT_DEFINE_TIMED(EncoderSetFramebuffer, "VKR_CommandEncoder_SetFramebuffer");
QELSTAT_DEFINE_COUNTER(EncoderNumBlendChanges, "VKR_CommandEncoder_NumBlendChanges");
QELSTAT_DEFINE_COUNTER(EncoderNumBlendNoChanges, "VKR_CommandEncoder_NumBlendNoChanges");

using namespace vkrstate;

namespace {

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
      // Bit i stands for colour slot i, so such views in slots 0 and 2 give 1 | 4 = 5. Empty slots
      // leave their bit clear.
      if (v != NULL && VKRFormat_GetSwizzle(v->swizzle).a == VK_COMPONENT_SWIZZLE_ONE) {
         mask |= (uint8)(1u << i);
      }
   }
   return mask;
}

// When this setting is on, both layout helpers below and the mask in the render-pass key choose
// GENERAL for the attachments, whatever their usage.
Bool
ForceGeneral(void)
{
   return QELConfig_Get()->vkForceGeneralLayout;
}

// The layout comes from the same DepthUsage that PrepareRenderTargets moves the surface to, so the
// pass and the image agree. Changing one side alone would declare a layout the image is not in.
VkImageLayout
DepthLayout(const VKRFramebufferState &fb)
{
   return ForceGeneral() ? VK_IMAGE_LAYOUT_GENERAL
                         : VKRSurfaceUsage_GetImageLayout(DepthUsage(fb));
}

// A slot in feedbackMask is sampled while it is rendered to, which the attachment-only layout does
// not permit, so it takes GENERAL. UpdateRenderPass passes the same slots to the render-pass key.
VkImageLayout
ColorLayout(const VKRFramebufferState &fb, uint32 slot)
{
   return ForceGeneral() || (fb.feedbackMask & (1u << slot)) != 0
             ? VK_IMAGE_LAYOUT_GENERAL
             : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
}

// Destroys the framebuffer at once if the command buffer that last used it has passed; otherwise
// it is deferred to that buffer, since the GPU may still need it. The handle is nulled either way,
// so a second call does nothing and BeginRenderPass creates a new one.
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

// Packs the views without gaps, colours in slot order and depth last, because Vulkan pairs them
// with the render pass's attachments by index. Colours in slots 0 and 2 plus a depth view fill
// views[0] to views[2], with n = 3. Needs fb.renderPass to be up to date, which UpdateRenderPass
// sees to.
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
              "VK.allocator, &enc->submission.current.framebuffer.vkFramebuffer) call failed, result = %s\n",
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
      // Read-only flags enter this field only where the store op NONE exists; the dynamic path in
      // BeginRenderPass applies the same condition to its store ops.
      if (enc->device->caps.ext.loadStoreOpNone) {
         rk.depthReadOnly = fb.depthReadOnly;
      }
   }
   rk.generalMask = ForceGeneral() ? 0xff : fb.feedbackMask;
   for (uint32 i = fb.numColor; i < VKR_MAX_COLOR_ATTACHMENTS; i++) {
      rk.colorFormats[i] = 0;
   }
   // Keeps only the bits of slots in use: with three targets and GENERAL forced, 0xff & 7 = 7, and
   // with no targets the mask is 0.
   rk.generalMask &= (uint8)((1u << fb.numColor) - 1);
   Bool hit;
   VkRenderPass pass = VKRRenderPass_Get(enc->device, enc->caches.renderPassCache, &rk, fb.numColor, &hit);
   if (hit) {
      VKR_ENCODER_COUNT(enc, numRenderpassCacheHits);
   } else {
      VKR_ENCODER_COUNT(enc, numRenderpassCacheMisses);
   }
   // A framebuffer is created for one particular render pass. A different pass therefore closes
   // the open scope first and then drops the framebuffer, while an unchanged pass leaves both
   // alone.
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
   // The shift can reach zero for small mips, so each side is held at one: a width of 5 at mip 3
   // gives 0, then 1.
   uint32 w = std::max(s->size.width >> v->firstMip, 1u);
   uint32 h = std::max(s->size.height >> v->firstMip, 1u);
   // A two-channel view of NV12 addresses the chroma plane, which has half the size both ways:
   // 1920x1080 becomes 960x540.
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

}  // namespace

namespace vkrstate {

/* The prepare step of the render targets: usages, outside any render pass. */
void
PrepareRenderTargets(VKRCommandEncoder *enc)
{
   VKRFramebufferState &fb = St(enc).framebuffer;
   VKRCommandBuffer *buf = VKRCommandEncoder_GetEncodeBuffer(enc);
   auto use = [&](VKRResourceView *v, uint32 usage) {
      VKRSurface *s = v->surface;
      // A surface's last use may not be later than the buffer being encoded; stamping it
      // afterwards keeps the sequence from running backwards.
      VERIFY(s->lastUseSeq <= buf->seq);
      s->lastUseSeq = buf->seq;
      if (s->externalHandle != 0) {
         VKRCommandEncoder_AddSharedWrite(enc, &s->sharedPending);
      }
      // An emulated view renders into its own image, so the surface's usage is left alone here.
      // For the others the pass is closed before the transition is recorded, and a surface already
      // in the right usage does not interrupt the pass.
      if (!IsEmulated(v) && s->currentUsage != usage) {
         VKRCommandEncoder_EndRenderPass(enc);
         VKRCommandEncoder_AddWrittenBindFlags(enc, s->bindFlags);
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

}  // namespace vkrstate

namespace {

// Zero in the pipeline key means no attachment, so an undefined format is answered here and not
// passed to the lookup.
uint8
FormatCode(VkFormat format)
{
   return format == VK_FORMAT_UNDEFINED ? 0 : VKRRenderPass_CodeFromFormat(format);
}

}  // namespace

// Stores a new set of targets and derives extent, layers, samples and key fields from them.
// Identical targets return early unless forceReset is set, which forces one full update and is
// then cleared.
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
      // Slots without a mask bit stay NULL from the initialiser, and so do those past numColor,
      // which lets the whole array be compared below. With numColor 3 and colorMask 5, slots 0 and
      // 2 are taken.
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
   // The open pass and the framebuffer belong to the old views, so both go before any of the
   // fields are overwritten.
   VKRCommandEncoder_EndRenderPass(enc);
   DropFramebuffer(enc);
   VKR_ENCODER_COUNT(enc, numFramebufferChanges);

   // The all-ones values are starting points for the minimums below, and samples = 0 means no
   // attachment seen yet. Depth is handled first, so its sample count decides which colour views
   // are kept.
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
      // The first attachment sets the sample count and later ones must match. With a 4-sample
      // depth view, a 1-sample colour view is unbound and adds nothing to the extent, layers or
      // count.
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
      // Differing layer counts are only warned about and the smallest wins, as with width and
      // height: 6 and 1 give 1.
      layers = std::min(layers, l);
      // This is the highest kept slot plus one, not the number of views, so holes are included:
      // slots 0 and 2 give 3.
      count = i + 1;
   }
   memcpy(fb.colorViews, views, sizeof views);
   fb.numColor = count;
   fb.depthView = depthView;
   fb.depthReadOnly = depthView != NULL ? depthView->viewFlags & 3 : 0;
   // With no attachments nothing limits the area, so the device's largest framebuffer is used with
   // one sample and one layer.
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
   // The old feedback bits described the previous views, so the new targets start with none.
   fb.feedbackMask = 0;

   VKRPipelineKey &k = st.key;
   for (uint32 i = 0; i < VKR_MAX_COLOR_ATTACHMENTS; i++) {
      k.colorFormats[i] = views[i] != NULL && i < count ? FormatCode(views[i]->vkFormat) : 0;
   }
   k.depthFormat = FormatCode(depthFormat);
   k.attachmentSamples = fb.samples;
   k.samples = fb.samples;
   // The recorded blend state is applied again because the target count and the alpha-less slots
   // may have changed. NULL stands for no valid blend state.
   VKRPipeline_SetBlendTargets(&k, st.blendValid ? st.blendTargets : NULL, st.blendLogicOpEnable,
                               st.blendLogicOp, NoAlphaMask(fb), 0, st.blendWrittenMask, count);
   st.keyDirty = TRUE;
   // The render pass is looked up at the next begin, so targets replaced before anything is drawn
   // cost no lookup.
   fb.renderPassChangePending = TRUE;
}

// Returns TRUE only when the pipeline key really changed. The unreduced inputs are kept as well,
// so that SetFramebuffer can derive the key again for other targets; after NULL the old array
// stays in place but blendValid keeps it from being used.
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
   // The comparison is made on the finished key, so inputs that differ but lead to the same key do
   // not mark the pipeline dirty.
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
   // The targets are copied as raw bytes between the two types, which needs them to have equal
   // size and matching field order.
   static_assert(sizeof(VKRBlendTarget) == sizeof(VKRPipelineBlendKey));
   VKRPipelineBlendKey targets[VKR_MAX_COLOR_ATTACHMENTS];
   if (blend != NULL) {
      memcpy(targets, blend->targets, sizeof targets);
   }
   Bool changed = VKRCommandEncoder_SetBlendTargets(enc, blend != NULL ? targets : NULL,
                                                    blend != NULL ? blend->logicOpEnable : 0,
                                                    blend != NULL ? blend->logicOp : 0,
                                                    writtenMask);
   // The compound assignment does not short-circuit, so alpha-to-coverage is stored even when the
   // targets have already changed.
   changed |= SetKeyByte(enc, &St(enc).key.alphaToCoverage,
                         (uint8)(blend != NULL && blend->alphaToCoverage));
   if (changed) {
      QELSTAT_INC(EncoderNumBlendChanges);
   } else {
      QELSTAT_INC(EncoderNumBlendNoChanges);
   }
}

// May be called repeatedly: with a pass open and no change pending it returns without recording
// anything. A pending change is resolved before that test, because it can close the open pass.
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
   if (enc->recording.inRenderPass) {
      return;
   }
   // This runs while no pass is open; EndRenderPass makes the opposite copy once the pass is
   // closed.
   VKRCommandEncoder_CopyToEmulatedViews(enc, FALSE);
   VKRCommandBuffer *buf = VKRCommandEncoder_GetEncodeBuffer(enc);
   VkRect2D area = { { 0, 0 }, { fb.width, fb.height } };
   if (!DynamicRendering(enc)) {
      // Created on first use and kept over several passes, until DropFramebuffer clears the
      // handle.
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
         // An empty slot keeps a null view from the initialiser, so later targets hold their index
         // and writes to the hole are discarded.
         if (fb.colorViews[i] != NULL) {
            color[i].imageView = fb.colorViews[i]->imageView;
            color[i].imageLayout = ColorLayout(fb, i);
         }
         // A pass may be closed and opened again between draws, for instance by a usage
         // transition, so earlier contents have to be loaded and stored.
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
         // Bit 1 of depthReadOnly covers depth and bit 2 covers stencil. A value of 1 skips the
         // depth store where NONE is supported but still stores stencil; a value of 3 skips both.
         depth.storeOp = none && (fb.depthReadOnly & 1) ? VK_ATTACHMENT_STORE_OP_NONE_EXT
                                                        : VK_ATTACHMENT_STORE_OP_STORE;
         info.pDepthAttachment = &depth;
         if (VKRFormat_HasStencil(fb.depthView->vkFormat)) {
            // Stencil shares the view, layout and load op of depth, and only its store op is
            // chosen separately.
            stencil = depth;
            stencil.storeOp = none && (fb.depthReadOnly & 2) ? VK_ATTACHMENT_STORE_OP_NONE_EXT
                                                             : VK_ATTACHMENT_STORE_OP_STORE;
            info.pStencilAttachment = &stencil;
         }
      }
      VK.CmdBeginRenderingKHR(buf->cmdBuffer, &info);
   }
   enc->recording.inRenderPass = TRUE;
   // DropFramebuffer reads this sequence to decide between destroying and deferring, so it must
   // name the latest buffer that used the framebuffer.
   fb.framebufferSeq = buf->seq;
}

// Does nothing when no pass is open, so callers need not check. Transform feedback and the active
// queries stop before the pass is ended, since Vulkan requires what began inside a pass to end
// inside it.
void
VKRCommandEncoder_EndRenderPass(VKRCommandEncoder *enc)
{
   if (!enc->recording.inRenderPass) {
      return;
   }
   VkCommandBuffer cmd = enc->submission.current->cmdBuffer;
   if (enc->recording.transformFeedbackActive) {
      VKRCommandEncoder_EndTransformFeedback(enc);
   }
   VKRQuery_SuspendActiveQueries(enc->queries.state, cmd, TRUE);
   if (DynamicRendering(enc)) {
      VK.CmdEndRenderingKHR(cmd);
   } else {
      VK.CmdEndRenderPass(cmd);
   }
   // Cleared before the copies below, so a nested call to this function would return at once. The
   // next draw also has to be prepared again.
   enc->recording.inRenderPass = FALSE;
   St(enc).drawPrepared = FALSE;
   VKRCommandEncoder_CopyFromEmulatedViews(enc);
   VKRHostCopy_WritePending(enc);
}

void
VKRCommandEncoder_AddWrittenBindFlags(VKRCommandEncoder *enc, uint32 bindFlags)
{
   enc->recording.writtenBindFlags |= bindFlags;
}
