/*
 * The shim's start and stop, its contexts and the application of DX state
 * changes, against the recording fake backend.
 */
#include "lib/stateFFP/stateFFPDX.h"
#include "public/svga3d_formats.h"
#include "tests/shim/shimTestEnv.h"

#include <functional>

using namespace shimtest;

namespace {

class ShimState : public ShimEnv {};

TEST_F(ShimState, StartCopiesTheTableProtectsItAndMakesTheInternalContext)
{
   // The capability is set before Start, which queries the backend's caps once. The check below
   // that no spirv line was logged depends on this value.
   B().caps.emitSpirv = 0;
   Start();
   // The comparison covers the whole table byte for byte, so the shim must take over every entry
   // unchanged.
   EXPECT_EQ(0, memcmp(&Shim3DGlobal.backendOps, &Ops(), sizeof(Shim3DBackendOps)));
   EXPECT_EQ(1u, B().Count(SLOT(GetCaps)));
   EXPECT_EQ(1, Shim3DGlobal.caps.sm4Option);
   ASSERT_EQ(1u, B().Count(SLOT(DefineContext)));
   EXPECT_EQ(1u, B().Last(SLOT(DefineContext))->args[0]);
   // The internal context occupies id 0, which is why the first context made by NewContext in a
   // later test gets id 1.
   EXPECT_EQ(0u, Shim3DGlobal.internalContextId);
   EXPECT_NE(std::string::npos, log->Text().find("Started Shim3D"));
   EXPECT_EQ(std::string::npos, log->Text().find("Emitting spirv"));
   // The write runs in the death test's child process. The parent's table stays intact, so Stop
   // can still run normally afterwards.
   EXPECT_DEATH(Shim3DGlobal.backendOps.DXDraw = nullptr, "");

   Stop();
   ASSERT_EQ(1u, B().Count(SLOT(DestroyContext)));
   EXPECT_EQ(0u, B().Last(SLOT(DestroyContext))->cid);
   // Counting the zero bytes and comparing with the size proves that the entire global is cleared,
   // with no stale handle or id left for the next start.
   const uint8 *bytes = (const uint8 *)&Shim3DGlobal;
   EXPECT_EQ(sizeof(Shim3DGlobal), (size_t)std::count(bytes, bytes + sizeof Shim3DGlobal, 0));
   Shim3DGlobal.backendOps.DXDraw = nullptr;   /* writable again */
   EXPECT_NE(std::string::npos, log->Text().find("Stopped Shim3D"));
}

TEST_F(ShimState, EmitSpirvLogsBothLines)
{
   B().caps.emitSpirv = 1;
   Start();
   EXPECT_NE(std::string::npos, log->Text().find("Started Shim3D"));
   EXPECT_NE(std::string::npos, log->Text().find("Shim3D: Emitting spirv shaders."));
}

TEST_F(ShimState, ATableWithoutBlendStatesIsRefused)
{
   // The entry is removed from a local copy, which leaves the fixture's own table whole. Start is
   // not called, because Shim3D_Init itself has to die here.
   Shim3DBackendOps ops = Ops();
   ops.DefineBlendState = nullptr;
   EXPECT_DEATH(Shim3D_Init(&ops), "ASSERT");
}

/* The configured size of the fixed-function program caches, clamped to what the cache takes. */
TEST_F(ShimState, ProgramCacheCapacityIsClampedBothWays)
{
   // Values above 16384 drop to it and values below 2 rise to it. The -5 row shows that the
   // setting is clamped as a signed number: read as unsigned it would be huge and end at 16384
   // instead of 2.
   struct Row {
      const char *pref;
      uint32 capacity;
   } rows[] = {
      { nullptr, 4096 },
      { "qel.stateFFPCacheSize=20000", 16384 },
      { "qel.stateFFPCacheSize=2", 2 },
      { "qel.stateFFPCacheSize=1", 2 },
      { "qel.stateFFPCacheSize=0", 2 },
      { "qel.stateFFPCacheSize=-5", 2 },
   };
   // The setting is handed over at start, so each row needs its own Start and Stop. A null pref
   // starts without the option and shows the default of 4096.
   for (const Row &r : rows) {
      SCOPED_TRACE(r.pref ? r.pref : "default");
      if (r.pref) {
         Start({ r.pref });
      } else {
         Start();
      }
      EXPECT_EQ(r.capacity, Shim3DContext_FFPCacheCapacity());
      Stop();
   }
}

TEST_F(ShimState, ContextsGetDefaultsAndTheCurrentContextFollowsGet)
{
   Start();
   uint32 a = NewContext();
   uint32 b = NewContext();
   EXPECT_EQ(1u, a);
   EXPECT_EQ(2u, b);
   // Looking a context up also makes it the current one. NewContext(b) came later, yet a is
   // current after this call.
   Shim3DContext *ctx = Shim3DContext_Get(a);
   EXPECT_EQ(a, Shim3DContext_CurrentId());
   EXPECT_EQ(SHIM3D_INVALID_ID, ctx->shaders[SHIM3D_STAGE_VS].shaderId);
   EXPECT_EQ(SHIM3D_INVALID_ID, ctx->vertexBuffers[31].sid);
   EXPECT_EQ(SHIM3D_INVALID_ID, ctx->constantBuffers[5][15].sid);
   EXPECT_EQ(SHIM3D_INVALID_ID, ctx->uaViewSpliceIndex);
   // With no layout bound the pointer refers to a member of the context itself, not to null. A
   // context therefore cannot be copied bytewise without leaving this pointer aimed at the old
   // one.
   EXPECT_EQ(&ctx->emptyLayout, ctx->inputLayout);
   EXPECT_EQ(1.0f, ctx->renderState.lineWidth);
   EXPECT_EQ(0xFFFFFFFFu, ctx->renderState.sampleMask);
   EXPECT_EQ(1.0f, ctx->renderState.blendFactor[3]);
   /* DX contexts start with integer pixel centres, primitive restart and a marked record. */
   EXPECT_EQ(1, ctx->renderState.integerPixelCenter);
   EXPECT_EQ(1, ctx->renderState.primitiveRestart);
   EXPECT_TRUE(ctx->dirty.flags & SHIM3D_DIRTY_RENDER_STATES);
   // Exact equality means no other render state may start out marked. Bit 32 does not fit in a
   // 32-bit word, so the mask has to stay 64 bits wide.
   EXPECT_EQ(SHIM3D_RS_BIT(26) | SHIM3D_RS_BIT(30) | SHIM3D_RS_BIT(31) | SHIM3D_RS_BIT(32),
             ctx->dirty.renderStates);
   // The low ends start high, at 255 and 183, in contrast to the full range of 0 to 255 that
   // Shim3D_SetAllDirty writes.
   EXPECT_EQ(255u, ctx->dirty.constRanges[0].f.low);
   EXPECT_EQ(183u, ctx->dirty.stateRefRanges[2].low);

   // Context a is current at this point, so destroying it must leave no current id behind. Context
   // b does not take its place until it is looked up.
   DestroyContext(a);
   EXPECT_EQ(SHIM3D_INVALID_ID, Shim3DContext_CurrentId());
   EXPECT_EQ(a, B().Last(SLOT(DestroyContext))->cid);
   Shim3DContext_Get(b);
   EXPECT_EQ(b, Shim3DContext_CurrentId());
}

/* ---- State application ---------------------------------------------- */

struct ApplyRow {
   const char *name;
   std::function<void(DXState &)> change;
   uint32 flags;              /* expected Shim3DDirtyFlag */
   uint64 renderStates;       /* expected render-state bits */
   // May be null for a row that is concerned only with the flags and render-state bits.
   std::function<void(const Shim3DContext &)> check;
};

class ShimApply : public ShimEnv {};

// The rows run in order on one context, and only its dirty record is reset between them. Values
// applied by one row are still there for the next, and several rows rely on that, so reordering
// them changes the expected bits.
TEST_F(ShimApply, EachChangeBitCopiesItsGroupAndMarksIt)
{
   Start();
   // The temporary vector lives until the end of the full call, long enough for the eight targets
   // to be read.
   uint32 blend = Shim3D_DXDefineBlendState(
      0, 0, std::vector<QELRenderOpsBlendTarget>(8).data(), 8);
   // These arguments come back in the rasterizer row: fill mode 3, line width 2, forced sample
   // count 4, and the integer depth bias -1, which the context holds as the float -1.0.
   uint32 rast = Shim3D_DXDefineRasterizerState(
      3, 2, 1, 0, -1, 0.0f, 0.0f, 1, 0, 1, 0, 2.0f, 0, 0, 0, 4);
   uint32 ds = Shim3D_DXDefineDepthStencilState(1, 1, 2, 0, 0, 0, 0xFF, 0xFF,
                                                                  1, 1, 1, 8, 1, 1, 1, 8);
   uint32 rt[3];
   for (uint32 &id : rt) {
      uint32 desc[3] = { 0, 0, 1 };
      id = Shim3D_DXDefineRenderTargetView(7, SVGA3D_R8G8B8A8_UNORM, 3, desc);
   }
   // The handle is read from the global table so that the render target row can compare the
   // translated pointer with it.
   VKRResourceView *rtHandle = Shim3DGlobal.renderTargetViews[rt[1]];

   ApplyRow rows[] = {
      { "shaders",
        [](DXState &s) {
           s.dirty.flags = QEL3DDX_DIRTY_SHADERS;
           s.dirty.shaderStages = 0x3;
           s.state.stages[0].shaderId = 5;
           s.state.stages[1].shaderId = 6;
        },
        SHIM3D_DIRTY_SHADERS, 0,
        [](const Shim3DContext &c) {
           EXPECT_EQ(5u, c.shaders[0].shaderId);
           EXPECT_EQ(6u, c.shaders[1].shaderId);
           EXPECT_EQ(0x3, c.dirty.shaderStages);
        } },
      { "constant buffers of both masks",
        [](DXState &s) {
           s.dirty.flags = QEL3DDX_DIRTY_CONSTANT_BUFFERS;
           s.dirty.constantBufferStages = 1u << 1;
           // The two masks name different slots, and the context merges them into one: bit 0 and
           // bit 3 give 0x1 | 0x8 = 0x9. Slot 4 is filled in below but named by neither mask, so
           // it must keep the invalid id.
           s.dirty.stages[1].constantBufferMask = 1u << 0;
           s.dirty.stages[1].constantBufferOffsetMask = 1u << 3;
           s.state.stages[1].constantBuffers[0] = { 11, 16, 64 };
           s.state.stages[1].constantBuffers[3] = { 12, 0, 16 };
           s.state.stages[1].constantBuffers[4] = { 13, 0, 16 };   /* not named */
        },
        SHIM3D_DIRTY_SHADER_CONST_BUFFER, 0,
        [](const Shim3DContext &c) {
           EXPECT_EQ(11u, c.constantBuffers[1][0].sid);
           EXPECT_EQ(16u, c.constantBuffers[1][0].offset);
           EXPECT_EQ(12u, c.constantBuffers[1][3].sid);
           EXPECT_EQ(SHIM3D_INVALID_ID, c.constantBuffers[1][4].sid);
           EXPECT_EQ(0x9, c.dirty.stages[1].constantBufferMask);
        } },
      { "blend bound",
        [blend](DXState &s) {
           // One guest flag leads to two shim flags, because the blend factor and sample mask are
           // copied together with the handle that the id resolves to.
           s.dirty.flags = QEL3DDX_DIRTY_BLEND_STATE;
           s.state.blendState.id = blend;
           s.state.blendState.blendFactor[0] = 0.5f;
           s.state.blendState.sampleMask = 0xF;
        },
        SHIM3D_DIRTY_BLEND_COLOR | SHIM3D_DIRTY_RENDER_STATES, SHIM3D_RS_BIT(27),
        [blend](const Shim3DContext &c) {
           EXPECT_EQ(Shim3DGlobal.blendStates[blend], c.blendState);
           EXPECT_EQ(0.5f, c.renderState.blendFactor[0]);
           EXPECT_EQ(0xFu, c.renderState.sampleMask);
        } },
      { "blend unbound: the handle goes and the change is marked",
        [](DXState &s) {
           // The previous row left a handle bound, so a null pointer here shows that it was
           // cleared and not merely never set.
           s.dirty.flags = QEL3DDX_DIRTY_BLEND_STATE;
           s.state.blendState.id = SHIM3D_INVALID_ID;
        },
        SHIM3D_DIRTY_BLEND_COLOR | SHIM3D_DIRTY_RENDER_STATES, SHIM3D_RS_BIT(27),
        [](const Shim3DContext &c) { EXPECT_EQ(nullptr, c.blendState); } },
      { "depth-stencil",
        [ds](DXState &s) {
           // The id is resolved into separate depth and stencil fields of the render state, while
           // the 9 is the stencil reference supplied with the binding.
           s.dirty.flags = QEL3DDX_DIRTY_DEPTHSTENCIL_STATE;
           s.state.depthStencilState = { ds, 9 };
        },
        SHIM3D_DIRTY_RENDER_STATES, STATEFFPDX_DEPTHSTENCIL_BITS,
        [](const Shim3DContext &c) {
           EXPECT_EQ(1, c.renderState.depthEnable);
           EXPECT_EQ(2, c.renderState.depthFunc);
           EXPECT_EQ(9u, c.renderState.stencilRef);
        } },
      { "rasterizer: forced samples and multisample change the first time",
        [rast](DXState &s) {
           // The fixed rasterizer bits are marked on every bind. The forced-samples and
           // multisample bits are added only when their values differ from what the context holds,
           // as they do on this first bind.
           s.dirty.flags = QEL3DDX_DIRTY_RASTERIZER_STATE;
           s.state.rasterizerState = rast;
        },
        SHIM3D_DIRTY_RENDER_STATES,
        STATEFFPDX_RASTERIZER_BITS | STATEFFPDX_FORCED_SAMPLES_BIT | STATEFFPDX_MULTISAMPLE_BIT,
        [](const Shim3DContext &c) {
           EXPECT_EQ(3, c.renderState.fillMode);
           EXPECT_EQ(-1.0f, c.renderState.depthBias);
           EXPECT_EQ(2.0f, c.renderState.lineWidth);
           EXPECT_EQ(4, c.renderState.forcedSampleCount);
           EXPECT_EQ(1, c.renderState.multisample);
        } },
      { "rasterizer again: only the fixed bits",
        [rast](DXState &s) {
           // The context already holds this state's sample values from the row above, so the two
           // conditional bits must be absent.
           s.dirty.flags = QEL3DDX_DIRTY_RASTERIZER_STATE;
           s.state.rasterizerState = rast;
        },
        SHIM3D_DIRTY_RENDER_STATES, STATEFFPDX_RASTERIZER_BITS, nullptr },
      { "render targets: ids become handles",
        [rt](DXState &s) {
           s.dirty.flags = QEL3DDX_DIRTY_RENDER_TARGETS;
           // The count spans slots 0 to 2, including the hole at slot 0, whose invalid id must
           // turn into a null handle.
           s.dirty.renderTargetCount = 3;
           s.state.renderTargetViews[0] = SHIM3D_INVALID_ID;
           s.state.renderTargetViews[1] = rt[1];
           s.state.renderTargetViews[2] = rt[2];
        },
        SHIM3D_DIRTY_RENDER_TARGETS, 0,
        [rtHandle](const Shim3DContext &c) {
           EXPECT_EQ(nullptr, c.renderTargetViews[0]);
           EXPECT_EQ(rtHandle, c.renderTargetViews[1]);
           EXPECT_EQ(nullptr, c.depthStencilView);
           EXPECT_EQ(3, c.dirty.renderTargetCount);
        } },
      { "index buffer of 16-bit indices sets the restart index once",
        [](DXState &s) {
           // A 16-bit index format gives the restart index 0xFFFF. That differs from the value
           // held before, so render-state bit 32 is marked along with the input buffers.
           s.dirty.flags = QEL3DDX_DIRTY_INPUT_BUFFERS;
           s.dirty.vertexBufferCount = 2;
           s.state.indexBuffer.sid = 4;
           s.state.indexBuffer.format = SVGA3D_R16_UINT;
           s.state.vertexBuffers[1] = { 8, 12, 4, 0 };
        },
        SHIM3D_DIRTY_INPUT_BUFFERS | SHIM3D_DIRTY_RENDER_STATES, SHIM3D_RS_BIT(32),
        [](const Shim3DContext &c) {
           EXPECT_EQ(0xFFFFu, c.renderState.restartIndex);
           EXPECT_EQ(8u, c.vertexBuffers[1].sid);
           EXPECT_EQ(12u, c.vertexBuffers[1].stride);
           EXPECT_EQ(2, c.dirty.vertexBufferCount);
        } },
      { "the same index format again changes no render state",
        [](DXState &s) {
           // The buffer changes from 4 to 5 but the format does not. The restart index stays
           // 0xFFFF and bit 32 must not be marked again.
           s.dirty.flags = QEL3DDX_DIRTY_INPUT_BUFFERS;
           s.state.indexBuffer.sid = 5;
           s.state.indexBuffer.format = SVGA3D_R16_UINT;
        },
        SHIM3D_DIRTY_INPUT_BUFFERS, 0, nullptr },
      { "viewports, topology and scissors",
        [](DXState &s) {
           s.dirty.flags = QEL3DDX_DIRTY_VIEWPORTS | QEL3DDX_DIRTY_TOPOLOGY |
                           QEL3DDX_DIRTY_SCISSOR_RECTS;
           s.dirty.viewportCount = 1;
           s.dirty.scissorCount = 2;
           s.state.viewports[0] = { 0, 0, 64, 64, 0, 1 };
           s.state.topology = 4;
           s.state.scissorRects[1] = { 1, 2, 3, 4 };
        },
        SHIM3D_DIRTY_VIEWPORTS | SHIM3D_DIRTY_INPUT_TOPOLOGY | SHIM3D_DIRTY_SCISSOR_RECTS, 0,
        [](const Shim3DContext &c) {
           EXPECT_EQ(64.0f, c.viewports[0].width);
           EXPECT_EQ(4u, c.topology);
           EXPECT_EQ(4, c.scissorRects[1].bottom);
        } },
      { "shader interfaces are ignored while the setting is off",
        [](DXState &s) {
           // The flag, stage mask and count are all set, yet the expected result is no dirty flag
           // and a count still at 0.
           s.dirty.flags = QEL3DDX_DIRTY_SHADER_INTERFACES;
           s.dirty.interfaceStages = 1;
           s.state.stages[0].interfaceCount = 2;
        },
        0, 0, [](const Shim3DContext &c) { EXPECT_EQ(0u, c.interfaces[0].count); } },
   };

   uint32 cid = NewContext();
   Shim3DContext *ctx = Shim3DContext_Get(cid);
   for (ApplyRow &r : rows) {
      SCOPED_TRACE(r.name);
      // A new context starts with render states already marked, and earlier rows leave marks too.
      // Without this reset the exact comparisons below would fail.
      Shim3D_ResetDirtyState(&ctx->dirty);
      // A fresh guest state per row keeps one row's change flags and masks from leaking into the
      // next.
      DXState s;
      r.change(s);
      Shim3D_ApplyStateChanges(ctx, &s.state, &s.dirty);
      EXPECT_EQ(r.flags, ctx->dirty.flags);
      EXPECT_EQ(r.renderStates, ctx->dirty.renderStates);
      if (r.check) {
         r.check(*ctx);
      }
   }
   Shim3D_DXDestroyRasterizerState(rast);
   Shim3D_DXDestroyDepthStencilState(ds);
}

TEST_F(ShimApply, CountsOnlyGrowUntilTheReset)
{
   Start();
   Shim3DContext *ctx = Shim3DContext_Get(NewContext());
   DXState s;
   s.dirty.flags = QEL3DDX_DIRTY_RENDER_TARGETS;
   s.dirty.renderTargetCount = 8;
   Shim3D_ApplyStateChanges(ctx, &s.state, &s.dirty);
   // The record gathers changes until it is reset, so it keeps the larger count: 8 followed by 3
   // stays 8. Taking the 3 would lose the pending changes in slots 3 to 7.
   s.dirty.renderTargetCount = 3;
   Shim3D_ApplyStateChanges(ctx, &s.state, &s.dirty);
   EXPECT_EQ(8, ctx->dirty.renderTargetCount);
   Shim3D_ResetDirtyState(&ctx->dirty);
   EXPECT_EQ(0, ctx->dirty.renderTargetCount);
}

TEST_F(ShimApply, SetAllDirtyThenResetEmptiesEveryRangeAndMask)
{
   Start();
   Shim3DContext *ctx = Shim3DContext_Get(NewContext());
   Shim3D_SetAllDirty(&ctx->dirty);
   EXPECT_EQ((uint32)SHIM3D_DIRTY_ALL, ctx->dirty.flags);
   EXPECT_EQ(SHIM3D_RS_ALL, ctx->dirty.renderStates);
   EXPECT_EQ(0u, ctx->dirty.constRanges[1].f.low);
   EXPECT_EQ(255u, ctx->dirty.constRanges[1].f.high);
   EXPECT_EQ(~0ull, ctx->dirty.stages[5].shaderResourceMask[1]);
   Shim3D_ResetDirtyState(&ctx->dirty);

   // The expected record is zeroed first and then given empty ranges, since zeros alone are not
   // the empty form of a range. The memcmp then also catches any mask or count that the reset
   // forgot.
   Shim3DDirtyState empty = {};
   Shim3D_EmptyRanges(&empty);
   EXPECT_EQ(0, memcmp(&empty, &ctx->dirty, sizeof empty));
}

TEST_F(ShimApply, DestroyingABoundLayoutFallsBackToTheContextsOwn)
{
   Start();
   // The elements use slots 0 and 3, so the slot mask is 0x1 | 0x8 = 0x9. The largest register is
   // 5 although there are just two elements, so it cannot be derived from the count.
   QELRenderOpsElementDesc elements[2] = { { 0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 0 },
                                           { 3, 16, SVGA3D_R32G32_FLOAT, 0, 0, 5 } };
   uint32 id = Shim3D_DXDefineElementLayout(elements, 2);
   const ZNGIVertexLayout *layout = Shim3DGlobal.elementLayouts[id];
   EXPECT_EQ(0x9u, layout->slotMask);
   EXPECT_EQ(2, layout->numElements);
   EXPECT_EQ(5, layout->maxRegister);
   EXPECT_EQ(1, layout->fromGuest);
   EXPECT_EQ(16u, layout->elements[1].byteOffset);

   Shim3DContext *a = Shim3DContext_Get(NewContext());
   Shim3DContext *b = Shim3DContext_Get(NewContext());
   DXState s;
   s.dirty.flags = QEL3DDX_DIRTY_INPUT_LAYOUT;
   s.state.elementLayout = id;
   Shim3D_ApplyStateChanges(a, &s.state, &s.dirty);
   Shim3D_ApplyStateChanges(b, &s.state, &s.dirty);
   EXPECT_EQ(layout, a->inputLayout);
   // Both contexts hold a pointer to this layout. The destroy has to replace it in every context
   // that binds it, not just the current one, or the others would keep a dangling pointer.
   Shim3D_DXDestroyElementLayout(id);
   EXPECT_EQ(&a->emptyLayout, a->inputLayout);
   EXPECT_EQ(&b->emptyLayout, b->inputLayout);

   // A count of zero still yields a real layout object with an empty slot mask, and the id freed
   // above is handed out again.
   uint32 empty = Shim3D_DXDefineElementLayout(elements, 0);
   EXPECT_EQ(id, empty);
   EXPECT_EQ(0u, Shim3DGlobal.elementLayouts[empty]->slotMask);
   EXPECT_EQ(0, Shim3DGlobal.elementLayouts[empty]->numElements);
   Shim3D_DXDestroyElementLayout(empty);
}

}  // namespace
