/*
 * The helpers that the files of the encoder's recorded state share
 * (vkrCommandEncoderState*.cpp: the life cycle, shaders, render pass,
 * fixed-function state, draws, clears, unbinding, dispatches and stream
 * output). Nothing outside those files includes this header.
 */
#pragma once

#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrCommandEncoderState.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"

/* The shaders' 16-bit slot masks are walked bit by bit into the state's arrays. */
static_assert(VKR_MAX_CONSTANT_BUFFERS == 16 && VKR_MAX_SAMPLERS == 16);

namespace vkrstate {

inline constexpr const char *kStageNames[VKR_NUM_STAGES] = { "Vertex", "Pixel", "Geometry",
                                                             "Hull", "Domain", "Compute" };

inline VKRRecordedState &
St(VKRCommandEncoder *enc)
{
   return enc->recording.state;
}

inline const VkPhysicalDeviceLimits &
Limits(const VKRCommandEncoder *enc)
{
   return enc->device->caps.props.limits;
}

inline Bool
DynamicRendering(const VKRCommandEncoder *enc)
{
   return enc->device->caps.ext.dynamicRendering;
}

/* The usage of the depth view's surface for its read-only flags. */
inline uint32
DepthUsage(const VKRFramebufferState &fb)
{
   return VKRSurfaceUsage_ForDepthView(fb.depthReadOnly);
}

/* The image a view renders into: its emulation image when it has one. */
inline Bool
IsEmulated(const VKRResourceView *v)
{
   return v->emulatedImage != VK_NULL_HANDLE;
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
   enc->recording.state.keyDirty = TRUE;
   return TRUE;
}

/* Whether `bytes` from `offset` fit a buffer of `size` bytes (no overflow). */
inline Bool
Fits(uint64 offset, uint64 bytes, uint64 size)
{
   return offset < size && bytes <= size - offset;
}

/* vkrCommandEncoderStateRenderPass.cpp */
void PrepareRenderTargets(VKRCommandEncoder *enc);

/* vkrCommandEncoderStateDraw.cpp: the stages' descriptor sets and bindings. */
Bool ConstantBuffersFit(VKRCommandEncoder *enc, uint32 stages);
VkDescriptorSetLayout StageSetLayout(VKRCommandEncoder *enc, uint32 stage);
void AllocateDescriptors(VKRCommandEncoder *enc, uint32 stages);
void PrepareTextures(VKRCommandEncoder *enc, uint32 stage);
void PrepareConstantBuffers(VKRCommandEncoder *enc, uint32 stage);
void WriteStageSet(VKRCommandEncoder *enc, uint32 stage);
void BindStageSets(VKRCommandEncoder *enc, VkCommandBuffer cmd, VkPipelineBindPoint point,
                   VkPipelineLayout layout, uint32 stages);
void TakeRebindAll(VKRCommandEncoder *enc);

/* vkrCommandEncoderStateDispatch.cpp */
void PrepareUAVs(VKRCommandEncoder *enc, uint32 stage);
void WriteUAVs(VKRCommandEncoder *enc, uint32 stage, VKRDescriptorSetContents *c,
               VkDescriptorImageInfo *images, VkBufferView *texels,
               VkDescriptorBufferInfo *counters);

/* vkrCommandEncoderStateStreamOut.cpp */
void PrepareStreamOutput(VKRCommandEncoder *enc);
void BeginTransformFeedback(VKRCommandEncoder *enc, VkCommandBuffer cmd);

}  // namespace vkrstate
