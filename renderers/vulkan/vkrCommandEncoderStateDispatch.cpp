/*
 * Unordered-access views, the compute shader, push constants and
 * dispatches.
 */
#include "renderers/vulkan/vkrCommandEncoderStateInt.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelConfig.h"
#include "public/qelStatsInfo.h"
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrUtil.h"

#include <algorithm>
#include <cstring>

// Tracks the shader resources set by the caller and turns them into compute dispatches. The
// setters record no commands: they compare new values with the recorded state, store them and
// raise per-stage bits in masks such as descriptorDirty, setsToBind and pushDirty. A dispatch
// leaves the render pass, readies the resources, writes the descriptor set if needed, creates the
// pipeline on first use and then binds, pushes and dispatches. The UAV helpers work for graphics
// stages as well, where one slot may be taken over by the patch emulation buffer.
QELSTAT_DEFINE_TIMED(EncoderPrepareDispatchState, "VKR_CommandEncoder_PrepareDispatchState");

using namespace vkrstate;

// View i goes to slot i whatever firstSlot is; firstSlot is only stored beside the array. Slots
// from count upward keep their earlier views and numUAVs never shrinks here: setting 2 views after
// 5 leaves numUAVs at 5 and slots 2 to 4 as they were.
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
      // Sets the low six bits, one per stage in the same 1u << stage numbering used elsewhere.
      st.descriptorDirty |= 0x3f;
   }
}

// The view and slot come and go together: a null view needs a negative slot, and a real view needs
// a slot below VKR_MAX_UAVS.
void
VKRCommandEncoder_SetPatchEmulation(VKRCommandEncoder *enc, VKRResourceView *view, int32 slot,
                                    uint32 vec4sPerVertex)
{
   VERIFY((view == NULL) == (slot < 0) && slot < (int32)VKR_MAX_UAVS);
   VKRRecordedState &st = St(enc);
   // A change of this value alone marks no descriptors dirty.
   st.patchVec4s = vec4sPerVertex;
   if (st.patchView != view || st.patchSlot != slot) {
      st.patchView = view;
      st.patchSlot = slot;
      st.descriptorDirty |= 0x3f;
   }
}

// Null is accepted and unsets the shader; a later dispatch then warns and does nothing.
void
VKRCommandEncoder_SetComputeShader(VKRCommandEncoder *enc, const VKRStageShader *shader)
{
   VERIFY(shader == NULL || shader->stage == VKR_STAGE_COMP);
   VKRRecordedState &st = St(enc);
   if (st.shaders[VKR_STAGE_COMP] != shader) {
      st.shaders[VKR_STAGE_COMP] = shader;
      st.descriptorDirty |= 1u << VKR_STAGE_COMP;
      st.setsToBind |= 1u << VKR_STAGE_COMP;
      // Forgetting the bound pipeline makes the next dispatch bind one again.
      st.computeBound = VK_NULL_HANDLE;
   }
}

// Values go into a per-stage shadow copy, and the stage is marked only if the bytes differ.
void
VKRCommandEncoder_SetPushConstants(VKRCommandEncoder *enc, uint32 stage, uint32 offset,
                                   uint32 size, const void *data)
{
   // The sum is taken in 64 bits because in 32 bits an offset of 0xFFFFFFF0 plus a size of 0x20
   // would wrap to 0x10 and pass.
   VERIFY(stage < VKR_NUM_STAGES && (uint64)offset + size <= sizeof St(enc).pushData[0]);
   uint8 *bytes = St(enc).pushData[stage] + offset;
   if (memcmp(bytes, data, size) == 0) {
      return; /* pushed already, or pushed by the next draw */
   }
   memcpy(bytes, data, size);
   St(enc).pushDirty |= 1u << stage;
}

// Destroys the pipeline and its layout but not the shader object. Clearing both handles makes a
// second call harmless. Vulkan requires that no submitted work still uses the pipeline by then.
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
   // With emulation off patchSlot is negative, so no slot matches and the ordinary view is
   // returned.
   return (int32)i == st.patchSlot ? st.patchView : st.uavs[i];
}

}  // namespace

namespace vkrstate {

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
      // A slot in neither mask is not used by the shader, so its view may be null; the check below
      // applies only to slots that get past this point.
      if (((sh->uavImageMask | sh->uavBufferMask) & (1ull << i)) == 0 ||
          (stage != VKR_STAGE_COMP && (int32)i == st.patchSlot)) {
         continue; /* the patch buffer is made ready once per draw */
      }
      VKRResourceView *v = st.uavs[i];
      VERIFY(v != NULL);
      // A count waiting on the CPU side is written to the counter buffer just before the shader
      // needs it, and only if this shader uses the counter.
      if (v->counterBuffer != VK_NULL_HANDLE && (sh->uavCounterMask & (1ull << i)) &&
          v->pendingCount != VKR_NO_PENDING_COUNT) {
         // vkCmdUpdateBuffer is not allowed inside a render pass.
         VKRCommandEncoder_EndRenderPass(enc);
         VkCommandBuffer cmd = VKRCommandEncoder_GetEncodeBuffer(enc)->cmdBuffer;
         // Makes earlier accesses to the counter finish before the new value overwrites them.
         VKRUtil_BufferBarrier(cmd, v->counterBuffer, v->counterLastAccess,
                               VK_ACCESS_TRANSFER_WRITE_BIT);
         VK.CmdUpdateBuffer(cmd, v->counterBuffer, 0, 4, &v->pendingCount);
         // Cleared so the value is written once; later dispatches carry on from whatever the
         // shaders left in the counter.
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
   // Appends at the counts already in c, so those must be set before the call. Because c keeps
   // pointers to the three arrays, they must stay alive until the set is written. PrepareUAVs has
   // to run first, as it checks that the used slots hold views.
   VKRRecordedState &st = St(enc);
   const VKRStageShader *sh = st.shaders[stage];
   for (uint32 i = 0; i < sh->numUAVs; i++) {
      const VKRResourceView *v = stage == VKR_STAGE_COMP ? st.uavs[i] : GraphicsUAV(st, i);
      // Each array is packed in slot order: with image mask 0b101 and buffer mask 0b010, slots 0
      // and 2 become images[0] and images[1], and slot 1 becomes texels[0].
      if (sh->uavImageMask & (1ull << i)) {
         images[c->numStorageImages++] = { VK_NULL_HANDLE, v->imageView, VK_IMAGE_LAYOUT_GENERAL };
      } else if (sh->uavBufferMask & (1ull << i)) {
         texels[c->numStorageTexelBuffers++] = v->bufferView;
      }
   }
   for (uint32 i = 0; i < sh->numUAVs; i++) {
      if (sh->uavCounterMask & (1ull << i)) {
         // Counters come from the ordinary views, never the patch buffer; the range is one 4-byte
         // count.
         counters[c->numStorageBuffers++] = { st.uavs[i]->counterBuffer, 0, 4 };
      }
   }
   c->storageImages = images;
   c->storageTexelBuffers = texels;
   c->storageBuffers = counters;
}

}  // namespace vkrstate

void
VKRCommandEncoder_Dispatch(VKRCommandEncoder *enc, uint32 contextId, uint32 x, uint32 y, uint32 z)
{
   QELSTAT_TIME_SCOPE(EncoderPrepareDispatchState);
   VKRRecordedState &st = St(enc);
   // The const is cast away because the pipeline, its layout and the refusal flag are cached in
   // the shader itself.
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
   // Checked before anything is recorded, so a refusal leaves the render pass open.
   if (!ConstantBuffersFit(enc, compute)) {
      return;
   }
   // Dispatches are not allowed inside a render pass.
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
   // Fetched after the preparation steps, so the dispatch follows the copies and barriers they
   // recorded.
   VkCommandBuffer cmd = enc->submission.current->cmdBuffer;
   if (cs->computePipeline == VK_NULL_HANDLE) {
      if (VKRPipeline_CreateComputePipeline(enc->device, cs->module, StageSetLayout(enc, VKR_STAGE_COMP),
                                            cs->push.size, &cs->computePipeline,
                                            &cs->computeLayout) != VK_SUCCESS) {
         Warning("Vulkan Renderer: compute pipeline of shader %u failed\n", cs->id);
         // Remembered so that later dispatches with this shader stop at the check near the top
         // instead of trying to create the pipeline again.
         cs->computeRefused = TRUE;
         return;
      }
   }
   if (st.computeBound != cs->computePipeline) {
      VK.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, cs->computePipeline);
      st.computeBound = cs->computePipeline;
      // The new pipeline comes with its own layout, so the set is bound again even if its contents
      // are unchanged.
      st.setsToBind |= compute;
   }
   // The whole block is pushed on each dispatch, whatever pushDirty says. Vulkan forbids a push of
   // size zero, hence the test.
   if (cs->push.size != 0) {
      VK.CmdPushConstants(cmd, cs->computeLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, cs->push.size,
                          st.pushData[VKR_STAGE_COMP]);
      /* The graphics stages' values were pushed with another layout. */
      st.pushedLayout = cs->computeLayout;
   }
   st.pushDirty &= ~compute;
   BindStageSets(enc, cmd, VK_PIPELINE_BIND_POINT_COMPUTE, cs->computeLayout, compute);
   VKRQuery_ResumeActiveQueries(enc->queries.state, contextId, cmd, FALSE, 0);
   if (st.dispatchIndirect.surface != NULL) {
      // The arguments are three uint32 group counts, 12 bytes in all: offset 8 in a 16-byte buffer
      // would end at 20 and is rejected. Only the dispatch is dropped then; the steps after it
      // still run. With an indirect surface set, x, y and z are ignored.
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
   // Counterpart of the copy to the emulated views above; it comes after the dispatch so that it
   // picks up what the shader wrote.
   VKRCommandEncoder_CopyFromEmulatedViews(enc);
   st.lastWorkWasDraw = FALSE;
}
