/*
 * DX context state: defaults and dirty tracking.
 */
#include "public/qel3dDXContext.h"

#include "base/util.h"
#include "public/svga3d_commands.h"

#include <cstring>

namespace {

// Fills a DX context state with its starting values and marks or clears the matching dirty record.
// Initialisation zeroes the state and then overwrites the object ids with SVGA3D_INVALID_ID, using
// this helper for plain id arrays, whose length it deduces. The dirty record works on two levels,
// flags with stage masks and slot counts above, per-stage slot masks below, and the clear relies
// on the flags to tell whether the lower level was touched.
template <typename T, size_t N>
void FillIds(T (&ids)[N])
{
   for (auto &id : ids) {
      id = SVGA3D_INVALID_ID;
   }
}

bool StageDirtyIsClean(const QEL3dDXStageDirty &s)
{
   return s.constantBufferMask == 0 && s.constantBufferOffsetMask == 0 &&
          s.samplerMask == 0 && s.shaderResourceMask[0] == 0 &&
          s.shaderResourceMask[1] == 0;
}

}  // namespace

void QEL3dDXContext_InitState(QEL3dDXContextState *state)
{
   // A null state is accepted and left alone, whereas the dirty functions below dereference their
   // argument unchecked.
   if (state == nullptr) {
      return;
   }
   std::memset(state, 0, sizeof *state);

   for (auto &stage : state->stages) {
      stage.shaderId = SVGA3D_INVALID_ID;
      for (auto &cb : stage.constantBuffers) {
         cb.sid = SVGA3D_INVALID_ID;
      }
      FillIds(stage.shaderResources);
      FillIds(stage.samplers);
   }
   state->elementLayout = SVGA3D_INVALID_ID;
   for (auto &vb : state->vertexBuffers) {
      vb.sid = SVGA3D_INVALID_ID;
   }
   state->indexBuffer.sid = SVGA3D_INVALID_ID;
   // These two fields get no store of their own; they rely on the memset above.
   ASSERT(state->indexBuffer.bytesPerIndex == 0 && state->indexBuffer.format == 0);
   state->blendState.id = SVGA3D_INVALID_ID;
   state->depthStencilState.id = SVGA3D_INVALID_ID;
   state->rasterizerState = SVGA3D_INVALID_ID;
   state->depthStencilView = SVGA3D_INVALID_ID;
   FillIds(state->renderTargetViews);
   FillIds(state->uaViews);
   state->uaViewStartIndex = SVGA3D_INVALID_ID;
   FillIds(state->csUAViews);
   FillIds(state->soTargets);
   state->streamOutput = SVGA3D_INVALID_ID;
   state->predication.queryId = SVGA3D_INVALID_ID;
}

void QEL3dDXContext_MarkAllDirty(QEL3dDXContextDirty *dirty)
{
   dirty->flags = QEL3DDX_DIRTY_ALL;
   // Bits 0 to 5, one for each of six shader stages.
   dirty->shaderStages = 0x3f;
   dirty->interfaceStages = 0x3f;
   dirty->constantBufferStages = 0x3f;
   dirty->samplerStages = 0x3f;
   dirty->shaderResourceStages = 0x3f;
   // These groups are tracked by a slot count instead of a mask, so marking everything means the
   // full array size and 0 means nothing.
   dirty->vertexBufferCount = QEL3DDX_NUM_VERTEX_BUFFERS;
   dirty->renderTargetCount = QEL3DDX_NUM_RENDER_TARGETS;
   dirty->viewportCount = QEL3DDX_NUM_VIEWPORTS;
   dirty->scissorCount = QEL3DDX_NUM_SCISSORS;
   dirty->uaViewCount = QEL3DDX_NUM_UAVIEWS;
   dirty->csUAViewCount = QEL3DDX_NUM_UAVIEWS;
   for (auto &stage : dirty->stages) {
      stage.constantBufferMask = 0xffff;
      stage.constantBufferOffsetMask = 0xffff;
      stage.samplerMask = 0xffff;
      // Two 64-bit words give 128 shader resource slots per stage.
      stage.shaderResourceMask[0] = ~0ull;
      stage.shaderResourceMask[1] = ~0ull;
   }
}

void QEL3dDXContext_ClearDirty(QEL3dDXContextDirty *dirty)
{
   // Any one per-stage flag resets all five masks of every stage. The test has to run before the
   // flags are zeroed below.
   if (dirty->flags & QEL3DDX_DIRTY_PER_STAGE) {
      /*
       * Field by field: a clear of the whole records becomes a string
       * store, whose start-up costs more than these stores every draw.
       */
      for (auto &stage : dirty->stages) {
         stage.constantBufferMask = 0;
         stage.constantBufferOffsetMask = 0;
         stage.samplerMask = 0;
         stage.shaderResourceMask[0] = 0;
         stage.shaderResourceMask[1] = 0;
      }
   } else {
      for (const auto &stage : dirty->stages) {
         // Whoever sets a per-stage mask bit must also set a per-stage flag, or the bit would
         // survive the clear.
         ASSERT(StageDirtyIsClean(stage));
         UNUSED_PARAM(stage);
      }
   }
   dirty->flags = 0;
   dirty->shaderStages = 0;
   dirty->interfaceStages = 0;
   dirty->constantBufferStages = 0;
   dirty->samplerStages = 0;
   dirty->shaderResourceStages = 0;
   dirty->vertexBufferCount = 0;
   dirty->renderTargetCount = 0;
   dirty->viewportCount = 0;
   dirty->scissorCount = 0;
   dirty->uaViewCount = 0;
   dirty->csUAViewCount = 0;
}
