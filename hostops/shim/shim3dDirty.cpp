/*
 * shim3dDirty.cpp --
 *
 *    Bringing a shim context up to date with the device model's DX binding
 *    state: only the groups named in the caller's change word, and inside a
 *    group only the slots its masks name, are copied, guest ids turned into
 *    backend handles through the shim's tables, and what changed is
 *    accumulated in the context's Shim3DDirtyState for the backend.
 */
#include "hostops/shim/shim3dInt.h"

#include "base/util.h"
#include "lib/stateFFP/stateFFPDX.h"
#include "public/qelConfig.h"
#include "public/qelStatsInfo.h"
#include "public/svga3d_formats.h"

#include <bit>
#include <cstring>

namespace {

/* Calls fn(bit) for every set bit of mask, lowest first. */
template <typename Mask, typename Fn>
inline void
ForEachBit(Mask mask, Fn fn)
{
   // mask & (mask - 1) clears the lowest set bit. With 0x14, fn gets 2, the mask becomes 0x10, fn
   // gets 4 and the loop ends. A zero mask makes no call.
   while (mask != 0) {
      fn((uint32)std::countr_zero(mask));
      mask &= mask - 1;
   }
}

// Raises the count and does not lower it, so updates of 3 and then 1 slots before a reset still
// leave 3 marked. Callers assert n against small array limits, which keeps the cast to uint8
// lossless.
inline void
RaiseCount(uint8 *count, uint32 n)
{
   if (n > *count) {
      *count = (uint8)n;
   }
}

/* The backend handle of a table entry; all ones is none. */
template <typename T, size_t N>
inline T
Lookup(T (&table)[N], uint32 id)
{
   // Must come before the bounds assertion, as all ones is a legal id meaning unbound and yields a
   // NULL handle. A valid id can also yield NULL if its table entry is empty, so callers that need
   // an object check the result.
   if (id == SHIM3D_INVALID_ID) {
      return T{};
   }
   ASSERT(id < N);
   return table[id];
}

// Ranges are inclusive, and a first index above the last means empty. Widening { 255, 0 } by
// register 7 with minimum and maximum gives { 7, 7 }, so no separate empty flag is needed.
const Shim3DRange kEmptyFloat = { 255, 0 };
const Shim3DRange kEmptySmall = { 15, 0 };
const Shim3DRange kEmptyStateRef = { 183, 0 };

}  // namespace


void
Shim3D_EmptyRanges(Shim3DDirtyState *d)
{
   for (Shim3DConstRanges &r : d->constRanges) {
      r.f = kEmptyFloat;
      r.i = kEmptySmall;
      r.b = kEmptySmall;
   }
   for (Shim3DRange &r : d->stateRefRanges) {
      r = kEmptyStateRef;
   }
}


/*
 * Long on purpose: one block per dirty flag of the DX context record, in
 * the order of the flags, each copying its part of the state and marking
 * the shim's own dirty bits; the blocks share only the accumulated state
 * bits applied at the end.
 */
void
Shim3D_ApplyStateChanges(Shim3DContext *ctx, const QEL3dDXContextState *state,
                         const QEL3dDXContextDirty *change)
{
   Shim3DState *s = &Shim3DGlobal;
   // Several calls may run before the state is reset, so masks and flags are ORed in and counts
   // are raised; assigning them would lose earlier changes.
   Shim3DDirtyState *d = &ctx->dirty;
   const uint32 flags = change->flags;
   // Collects render-state bits from the index buffer, blend, depth-stencil and rasterizer blocks;
   // they reach the dirty state at the very end.
   uint64 stateBits = 0;

   if (flags & QEL3DDX_DIRTY_SHADERS) {
      ASSERT(change->shaderStages != 0);
      ForEachBit(change->shaderStages, [&](uint32 stage) {
         // Shader ids are kept as ids, unlike views and samplers, which are turned into handles.
         ctx->shaders[stage].shaderId = state->stages[stage].shaderId;
      });
      d->flags |= SHIM3D_DIRTY_SHADERS;
      d->shaderStages |= change->shaderStages;
   }

   if (flags & QEL3DDX_DIRTY_CONSTANT_BUFFERS) {
      ASSERT(change->constantBufferStages != 0);
      ForEachBit(change->constantBufferStages, [&](uint32 stage) {
         const QEL3dDXStageDirty &sd = change->stages[stage];
         // A slot with just a new offset is copied in full like a rebound one. Masks 0x1 and 0x4
         // give 0x5, so slots 0 and 2 are copied and marked.
         uint16 slots = sd.constantBufferMask | sd.constantBufferOffsetMask;
         ASSERT(slots != 0);
         ForEachBit(slots, [&](uint32 slot) {
            const QEL3dDXConstantBuffer &cb = state->stages[stage].constantBuffers[slot];
            ctx->constantBuffers[stage][slot] = { cb.sid, cb.offset, cb.size };
         });
         d->stages[stage].constantBufferMask |= slots;
      });
      d->flags |= SHIM3D_DIRTY_SHADER_CONST_BUFFER;
   }

   /* Most draws change shaders or constant buffers at most, which set no render state. */
   if ((flags & ~(uint32)(QEL3DDX_DIRTY_SHADERS | QEL3DDX_DIRTY_CONSTANT_BUFFERS)) == 0) {
      // Leaving here loses nothing, because stateBits is still zero. A block that adds
      // render-state bits must therefore stay below this point.
      return;
   }

   if (flags & QEL3DDX_DIRTY_SHADER_RESOURCES) {
      ASSERT(change->shaderResourceStages != 0);
      ForEachBit(change->shaderResourceStages, [&](uint32 stage) {
         const QEL3dDXStageDirty &sd = change->stages[stage];
         for (uint32 half = 0; half < 2; half++) {
            ForEachBit(sd.shaderResourceMask[half], [&](uint32 bit) {
               // The 128 slots are split over two 64-bit words: bit 3 of the second word is slot
               // 67.
               uint32 slot = half * 64 + bit;
               ctx->shaderResources[stage][slot] =
                  Lookup(s->shaderResourceViews, state->stages[stage].shaderResources[slot]);
            });
            d->stages[stage].shaderResourceMask[half] |= sd.shaderResourceMask[half];
         }
      });
      d->flags |= SHIM3D_DIRTY_SHADER_RESOURCES;
   }

   // With the setting off, the change is skipped entirely and no dirty flag is raised for it.
   if ((flags & QEL3DDX_DIRTY_SHADER_INTERFACES) && QELConfig_Get()->shimShaderInterfaces) {
      ASSERT(change->interfaceStages != 0);
      ForEachBit(change->interfaceStages, [&](uint32 stage) {
         const QEL3dDXStage &src = state->stages[stage];
         Shim3DInterfaces &dst = ctx->interfaces[stage];
         ASSERT(src.interfaceCount <= SHIM3D_MAX_INTERFACES);
         // The count bounds both copies; entries beyond it keep old contents and must not be read.
         dst.count = src.interfaceCount;
         memcpy(dst.classIds, src.interfaceClassIds, src.interfaceCount * sizeof(uint32));
         memcpy(dst.instanceData, src.interfaceInstanceData,
                src.interfaceCount * sizeof(uint32));
         d->stages[stage].interfaces |= 1;
      });
      d->flags |= SHIM3D_DIRTY_SHADER_INTERFACES;
   }

   if (flags & QEL3DDX_DIRTY_INPUT_BUFFERS) {
      const QEL3dDXIndexBuffer &ib = state->indexBuffer;
      ctx->indexBuffer = { ib.sid, ib.format, ib.offset, ib.bytesPerIndex };
      // Unbinding the index buffer leaves the restart index alone, so rebinding one of the same
      // index width causes no render-state change.
      if (ib.sid != SHIM3D_INVALID_ID) {
         // The restart value is the largest index of the format: 0xFFFF for 16-bit indices,
         // 0xFFFFFFFF otherwise. Moving from a 16-bit to a 32-bit buffer therefore marks the state
         // dirty, while two 16-bit buffers in a row do not.
         uint32 restart = ib.format == SVGA3D_R16_UINT ? 0xFFFFu : 0xFFFFFFFFu;
         if (restart != ctx->renderState.restartIndex) {
            ctx->renderState.restartIndex = restart;
            stateBits |= SHIM3D_RS_BIT(SHIM3D_RS_RESTART_INDEX);
         }
      }
      // Vertex buffers are a prefix: slots 0 to n - 1 are copied, higher ones stay as they were. n
      // may be 0 when the index buffer alone changed.
      uint32 n = change->vertexBufferCount;
      ASSERT(n <= SHIM3D_NUM_VERTEX_BUFFERS);
      for (uint32 i = 0; i < n; i++) {
         const QEL3dDXVertexBuffer &vb = state->vertexBuffers[i];
         ctx->vertexBuffers[i] = { vb.sid, vb.stride, vb.offset };
      }
      d->flags |= SHIM3D_DIRTY_INPUT_BUFFERS;
      RaiseCount(&d->vertexBufferCount, n);
   }

   if (flags & QEL3DDX_DIRTY_SAMPLERS) {
      ASSERT(change->samplerStages != 0);
      ForEachBit(change->samplerStages, [&](uint32 stage) {
         uint16 slots = change->stages[stage].samplerMask;
         ASSERT(slots != 0);
         ForEachBit(slots, [&](uint32 slot) {
            // An unbound slot gets NULL, and its bit is still marked below so that the backend
            // learns of the unbinding.
            ctx->samplers[stage][slot] =
               Lookup(s->samplerStates, state->stages[stage].samplers[slot]);
         });
         d->stages[stage].samplerMask |= slots;
      });
      d->flags |= SHIM3D_DIRTY_SAMPLER;
   }

   if (flags & QEL3DDX_DIRTY_INPUT_LAYOUT) {
      const ZNGIVertexLayout *layout = Lookup(s->elementLayouts, state->elementLayout);
      // Falls back to the context's empty layout both for no layout and for an empty table entry,
      // so inputLayout stays non-NULL.
      ctx->inputLayout = layout != NULL ? layout : &ctx->emptyLayout;
      d->flags |= SHIM3D_DIRTY_INPUT_LAYOUT;
   }

   if (flags & QEL3DDX_DIRTY_BLEND_STATE) {
      const QEL3dDXBlendState &bs = state->blendState;
      if (bs.id == SHIM3D_INVALID_ID) {
         /* Unbinding is a change too, or the backend would keep the old blend. */
         ctx->blendState = NULL;
         stateBits |= SHIM3D_RS_BIT(SHIM3D_RS_BLEND);
         d->flags |= SHIM3D_DIRTY_BLEND_COLOR;
      } else {
         // A bound id must name an existing object, because NULL in blendState stands for nothing
         // bound.
         ASSERT(bs.id < SHIM3D_NUM_BLEND_STATES && s->blendStates[bs.id] != NULL);
         ctx->blendState = s->blendStates[bs.id];
         memcpy(ctx->renderState.blendFactor, bs.blendFactor, sizeof bs.blendFactor);
         ctx->renderState.sampleMask = bs.sampleMask;
         stateBits |= SHIM3D_RS_BIT(SHIM3D_RS_BLEND);
         d->flags |= SHIM3D_DIRTY_BLEND_COLOR;
      }
   }

   /* The render-state record starts with the copies of the two objects. */
   static_assert(offsetof(Shim3DRenderState, fillMode) == sizeof(StateFFPDepthStencil));
   // The helpers below receive the record as raw bytes, so these checks stop the build if a field
   // is inserted ahead of or between the two copies.
   static_assert(offsetof(Shim3DRenderState, lineMode) == STATEFFPDX_OBJECT_BYTES);
   Shim3DRenderState *rs = &ctx->renderState;
   // Holds pointers into the context's own render state, so the two calls below write there
   // directly; what they return is the set of render-state bits to mark.
   const StateFFPDXFixedState fixed = { (uint8 *)rs, &rs->stencilRef, &rs->multisample };
   if (flags & QEL3DDX_DIRTY_DEPTHSTENCIL_STATE) {
      stateBits |= StateFFPDX_ApplyDepthStencil(state->depthStencilState.id,
                                                state->depthStencilState.stencilRef, &fixed);
   }

   if (flags & QEL3DDX_DIRTY_RASTERIZER_STATE) {
      stateBits |= StateFFPDX_ApplyRasterizer(state->rasterizerState, &fixed);
   }

   if (flags & QEL3DDX_DIRTY_RENDER_TARGETS) {
      // Resolved on every render-target change, whatever the colour count, so a change of depth
      // view alone can come with n = 0.
      ctx->depthStencilView = Lookup(s->depthStencilViews, state->depthStencilView);
      // An id that is set but has no view would otherwise look the same as nothing bound.
      ASSERT(state->depthStencilView == SHIM3D_INVALID_ID || ctx->depthStencilView != NULL);
      uint32 n = change->renderTargetCount;
      ASSERT(n <= SHIM3D_NUM_RENDER_TARGETS);
      // Only the first n slots are refreshed; a NULL written for an unbound slot inside that
      // prefix is part of the change.
      for (uint32 i = 0; i < n; i++) {
         uint32 id = state->renderTargetViews[i];
         ctx->renderTargetViews[i] = Lookup(s->renderTargetViews, id);
         ASSERT(id == SHIM3D_INVALID_ID || ctx->renderTargetViews[i] != NULL);
      }
      d->flags |= SHIM3D_DIRTY_RENDER_TARGETS;
      RaiseCount(&d->renderTargetCount, n);
   }

   if (flags & QEL3DDX_DIRTY_VIEWPORTS) {
      uint32 n = change->viewportCount;
      ASSERT(n <= SHIM3D_NUM_VIEWPORTS);
      // The copy goes byte for byte between two separately declared structs. The check covers
      // their size, not their field order, so both must be edited together.
      static_assert(sizeof(Shim3DViewport) == sizeof(QEL3dDXViewport));
      memcpy(ctx->viewports, state->viewports, n * sizeof(Shim3DViewport));
      d->flags |= SHIM3D_DIRTY_VIEWPORTS;
      RaiseCount(&d->viewportCount, n);
   }

   if (flags & QEL3DDX_DIRTY_TOPOLOGY) {
      ctx->topology = state->topology;
      d->flags |= SHIM3D_DIRTY_INPUT_TOPOLOGY;
   }

   if (flags & QEL3DDX_DIRTY_SCISSOR_RECTS) {
      uint32 n = change->scissorCount;
      // Scissor rectangles share the viewport limit, one per viewport.
      ASSERT(n <= SHIM3D_NUM_VIEWPORTS);
      static_assert(sizeof(Shim3DScissorRect) == sizeof(QEL3dDXScissorRect));
      memcpy(ctx->scissorRects, state->scissorRects, n * sizeof(Shim3DScissorRect));
      d->flags |= SHIM3D_DIRTY_SCISSOR_RECTS;
      RaiseCount(&d->scissorCount, n);
   }

   if (flags & QEL3DDX_DIRTY_PREDICATION) {
      // The query stays an id here; all ones, as set by Shim3DContext_Reset, means no predicate.
      ctx->predicateQueryId = state->predication.queryId;
      ctx->predicateValue = state->predication.value;
      d->flags |= SHIM3D_DIRTY_PREDICATION;
   }

   if (flags & QEL3DDX_DIRTY_STREAM_OUTPUT) {
      ctx->streamOutput = Lookup(s->streamOutputs, state->streamOutput);
      // The targets carry no count or mask, so the whole array is copied each time, and its size
      // in the state must not be smaller than in the context.
      memcpy(ctx->soTargets, state->soTargets, sizeof ctx->soTargets);
      d->flags |= SHIM3D_DIRTY_STREAM_OUT;
   }

   if (flags & QEL3DDX_DIRTY_UAVIEWS) {
      uint32 n = change->uaViewCount;
      ASSERT(n <= SHIM3D_NUM_UAVS);
      for (uint32 i = 0; i < n; i++) {
         uint32 id = state->uaViews[i];
         ctx->uaViews[i] = Lookup(s->unorderedAccessViews, id);
         ASSERT(id == SHIM3D_INVALID_ID || ctx->uaViews[i] != NULL);
      }
      // All ones is allowed and means no start index; any other value has to lie inside the view
      // array.
      ASSERT(state->uaViewStartIndex == SHIM3D_INVALID_ID ||
             state->uaViewStartIndex < SHIM3D_NUM_UAVS);
      ctx->uaViewSpliceIndex = state->uaViewStartIndex;
      d->flags |= SHIM3D_DIRTY_UAVIEWS;
      RaiseCount(&d->uaViewCount, n);
   }

   if (flags & QEL3DDX_DIRTY_CS_UAVIEWS) {
      uint32 n = change->csUAViewCount;
      ASSERT(n <= SHIM3D_NUM_UAVS);
      for (uint32 i = 0; i < n; i++) {
         ctx->csUAViews[i] = Lookup(s->unorderedAccessViews, state->csUAViews[i]);
      }
      d->flags |= SHIM3D_DIRTY_CS_UAVIEWS;
      RaiseCount(&d->csUAViewCount, n);
   }

   // The flag and the bits are set together, so SHIM3D_DIRTY_RENDER_STATES is not raised from here
   // without at least one bit saying which state changed.
   if (stateBits != 0) {
      d->renderStates |= stateBits;
      d->flags |= SHIM3D_DIRTY_RENDER_STATES;
   }
}


#ifdef QEL_STATS
// An entry's index is the bit number of its dirty flag, since Shim3D_CountDrawDirty uses the bit
// position directly. Reordering entries or flags would credit the wrong counter.
QELSTAT_DEFINE_COUNTER_ARRAY(ShimDirty, 15,
   QELSTAT_ENTRY(ShimDirty, 0, "Shim3d_DirtyViewports"),
   QELSTAT_ENTRY(ShimDirty, 1, "Shim3d_DirtyScissorRects"),
   QELSTAT_ENTRY(ShimDirty, 2, "Shim3d_DirtyRenderTargets"),
   QELSTAT_ENTRY(ShimDirty, 3, "Shim3d_DirtyRenderStates"),
   QELSTAT_ENTRY(ShimDirty, 4, "Shim3d_DirtyShaders"),
   QELSTAT_ENTRY(ShimDirty, 5, "Shim3d_DirtyShaderConsts"),
   QELSTAT_ENTRY(ShimDirty, 6, "Shim3d_DirtyInputBuffers"),
   QELSTAT_ENTRY(ShimDirty, 7, "Shim3d_DirtyInputLayout"),
   QELSTAT_ENTRY(ShimDirty, 8, "Shim3d_DirtyInputTopology"),
   QELSTAT_ENTRY(ShimDirty, 9, "Shim3d_DirtyShaderResources"),
   QELSTAT_ENTRY(ShimDirty, 10, "Shim3d_DirtyStreamOut"),
   QELSTAT_ENTRY(ShimDirty, 11, "Shim3d_DirtyPredication"),
   QELSTAT_ENTRY(ShimDirty, 12, "Shim3d_DirtyBlendColor"),
   QELSTAT_ENTRY(ShimDirty, 13, "Shim3d_DirtySampler"),
   QELSTAT_ENTRY(ShimDirty, 14, "Shim3d_DirtyShaderConstBuffer"));
// Ties the last entry to its flag, so a shift in the flag numbering that moves this bit breaks the
// build.
static_assert(SHIM3D_DIRTY_SHADER_CONST_BUFFER == 1u << 14);
QELSTAT_DEFINE_COUNTER(ShimDirtyAny, "Shim3d_DirtyAny");
QELSTAT_DEFINE_COUNTER(ShimDirtyNone, "Shim3d_DirtyNone");

void
Shim3D_CountDrawDirty(const Shim3DDirtyState *d)
{
   if (d->flags == 0) {
      QELSTAT_INC(ShimDirtyNone);
      return;
   }
   QELSTAT_INC(ShimDirtyAny);
   // The mask keeps the 15 flags that have counters, since a higher bit would index past the
   // array. Flags 0x11 bump entries 0 and 4. A draw with just higher flags still counts as dirty
   // above.
   for (uint32 bits = d->flags & 0x7fffu; bits != 0; bits &= bits - 1) {
      QELSTAT_INC_AT(ShimDirty, __builtin_ctz(bits));
   }
}
#endif


void
Shim3D_ResetDirtyState(Shim3DDirtyState *d)
{
   // Saved because the tests below decide from the old flags which of the larger arrays need
   // clearing.
   uint32 was = d->flags;
   d->flags = 0;
   d->shaderStages = 0;
   d->vertexBufferCount = 0;
   d->renderTargetCount = 0;
   d->uaViewCount = 0;
   d->viewportCount = 0;
   d->scissorCount = 0;
   d->csUAViewCount = 0;
   d->renderStates = 0;
   // The ranges are emptied just when this flag was up, so code that widens a range must also
   // raise the flag, or the range would survive into the next round.
   if (was & SHIM3D_DIRTY_SHADER_CONSTS) {
      Shim3D_EmptyRanges(d);
   }
   // Likewise, whoever sets a resource, sampler or constant-buffer mask has to raise the matching
   // flag. Any one of the three clears the masks of every stage.
   if (was & (SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_SAMPLER |
              SHIM3D_DIRTY_SHADER_CONST_BUFFER)) {
      /* Field by field: a clear of the whole records becomes a slow-starting string store. */
      for (Shim3DStageDirty &sd : d->stages) {
         sd.constantBufferMask = 0;
         sd.samplerMask = 0;
         sd.interfaces = 0;
         sd.shaderResourceMask[0] = 0;
         sd.shaderResourceMask[1] = 0;
      }
   }
}


// Marks everything for resending without touching the bound state itself. Later calls to
// Shim3D_ApplyStateChanges can add nothing to it, and Shim3D_ResetDirtyState ends it.
void
Shim3D_SetAllDirty(Shim3DDirtyState *d)
{
   d->flags = SHIM3D_DIRTY_ALL;
   // One bit per stage, from bit 0 up to the last stage.
   d->shaderStages = (1u << SHIM3D_NUM_STAGES) - 1;
   d->vertexBufferCount = SHIM3D_NUM_VERTEX_BUFFERS;
   d->renderTargetCount = SHIM3D_NUM_RENDER_TARGETS;
   d->uaViewCount = SHIM3D_NUM_UAVS;
   d->viewportCount = SHIM3D_NUM_VIEWPORTS;
   d->scissorCount = SHIM3D_NUM_VIEWPORTS;
   d->csUAViewCount = SHIM3D_NUM_UAVS;
   d->renderStates = SHIM3D_RS_ALL;
   for (Shim3DConstRanges &r : d->constRanges) {
      // Both ends are inclusive, so this covers 256 float registers and, below, 16 integer and 16
      // boolean ones; the empty ranges are the same numbers swapped.
      r.f = { 0, 255 };
      r.i = { 0, 15 };
      r.b = { 0, 15 };
   }
   for (Shim3DRange &r : d->stateRefRanges) {
      r = { 0, 183 };
   }
   for (Shim3DStageDirty &sd : d->stages) {
      sd.constantBufferMask = 0xFFFF;
      sd.samplerMask = 0xFFFF;
      sd.interfaces = 1;
      // Both words are filled, covering shader resource slots 0 to 127.
      sd.shaderResourceMask[0] = ~0ull;
      sd.shaderResourceMask[1] = ~0ull;
   }
}
