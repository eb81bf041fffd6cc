/*
 * The recorded state's shaders and what they read: the shader of each
 * stage, constant buffers and shader-resource views.
 */
#include "renderers/vulkan/vkrCommandEncoderStateInt.h"

#include "base/util.h"
#include "public/qelStatsInfo.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrSampler.h"
#include "renderers/vulkan/vkrSurface.h"

// Stores the shader, constant buffers, views and samplers of each stage and marks the work a
// change causes. Bit n of descriptorDirty and setsToBind stands for stage n, for descriptors to
// write and sets to bind, while keyDirty concerns the pipeline. The stage's shader also affects
// its constant buffers, because its layout decides whether a new offset needs new descriptors.
QELSTAT_DEFINE_COUNTER(EncoderNumShaderChanges, "VKR_CommandEncoder_NumShaderChanges");
QELSTAT_DEFINE_COUNTER(EncoderNumShaderNoChanges, "VKR_CommandEncoder_NumShaderNoChanges");

using namespace vkrstate;

// Accepts the graphics stages only and compares shaders by pointer. NULL empties the stage and
// puts 0 in the key as its module.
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
      // Cleared so that a range left by the previous shader cannot give otherwise equal pipelines
      // different keys.
      st.key.pushConstants[stage] = {};
   }
   st.descriptorDirty |= 1u << stage;
   // 0x3f is (1 << 6) - 1, one bit for each of the six stages. A new shader can change the
   // pipeline layout, which may disturb the other stages' bound sets too.
   st.setsToBind |= 0x3f;
   st.keyDirty = TRUE;
}

// Both shaders are required. The geometry and tessellation stages are emptied and patch emulation
// is reset, so nothing from an earlier draw remains between the two.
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
      // The sum is taken in 64 bits; in 32 bits an offset of 0xffffff00 plus 0x200 would wrap to
      // 0x100 and pass.
      VERIFY((uint64)offset + size <= buffer->size.width);
   }
   /* A set without dynamic offsets holds the offset in its descriptor. */
   const VKRStageShader *sh = St(enc).shaders[stage];
   // With dynamic offsets, moving from 256 to 512 in the same buffer only binds the set again;
   // otherwise the descriptors are dirty as well. A stage without a shader counts as not dynamic.
   const Bool dynamic = sh != NULL && VKRDescriptors_KeyDynamicUniforms(sh->layoutKey);
   if (b.surface != buffer || b.size != size || (!dynamic && b.offset != offset)) {
      St(enc).descriptorDirty |= 1u << stage;
   }
   St(enc).setsToBind |= 1u << stage; /* new dynamic offsets, or a new set */
   b = { buffer, offset, size };
}

// Returns whether a view, sampler or conversion changed. View slots from numViews upwards keep
// their contents, whereas sampler slots from numSamplers upwards are cleared.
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
         // The kind is remembered for the sampler loop, since Vulkan needs the conversion in the
         // sampler as well as in the view.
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
      // The conversion's sampler replaces the caller's in slot 0, even when numSamplers is 0.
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
