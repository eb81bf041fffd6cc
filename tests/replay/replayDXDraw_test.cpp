/*
 * DX pipeline binding, draws and dispatches through the replay over the
 * test renderer: the binding commands' limits (one table), the preparation
 * before a draw (what it re-checks, what it unbinds, what it leaves), the
 * fence drain every 16th draw and the mark before each draw, the bindings
 * of surfaces across their destruction and a backend switch, and the
 * copies, conversions, resolves and transfers between surfaces (one table).
 */
#include "role/replay/replayFence.h"
#include "role/replay/replayDXViewCmds.h"
#include "role/svga/qsvgaDXPrepare.h"
#include "role/svga/qsvgaDXView.h"
#include "role/svga/qsvgaSurface.h"
#include "tests/replay/dxCmdTestEnv.h"

#include <algorithm>
#include <functional>
#include <initializer_list>

namespace {

using namespace dxtest;

using Handler = uint32 (*)(const void *, uint32);

// Numbers of renderer operations as the test renderer reports them: TestRenderer_SlotCalls takes
// one and the trace is a list of them. They must match what the renderer counts, or the call
// counts and marker checks below look at another operation.
enum : uint32 {
   kSlotDebugMarker = 3,
   kSlotDXDraw = 50,
   kSlotDXDispatch = 57,
   kSlotDXSetMinLOD = 59,
};

// A buffer can be bound only for a use its surface was defined with. The binding table relies on
// this when it offers a vertex buffer as constants and an index buffer as vertices and expects
// both to be refused.
constexpr uint64 kVB = SVGA3D_SURFACE_BIND_VERTEX_BUFFER;
constexpr uint64 kIB = SVGA3D_SURFACE_BIND_INDEX_BUFFER;
constexpr uint64 kCB = SVGA3D_SURFACE_BIND_CONSTANT_BUFFER;

/* Ids of the minimal pipeline. */
enum : uint32 {
   // The context, the vertex shader and the state objects can all be 1 because each kind is looked
   // up in its own id space. The three shaders share one space, so their ids differ, and so do the
   // surface ids from 100 up.
   kCid = 1,
   kVS = 1,
   kPS = 2,
   kCS = 3,
   kState = 1,          /* blend, depth-stencil, rasterizer, sampler, layout */
   kVertexSid = 100,
   kIndexSid = 101,
   kConstSid = 102,
   kArgsSid = 103,
   kTextureSid = 104,
   // 65,792 is 65,536 + 256: the largest constant range placed at the first non-zero offset ends
   // exactly at the end of the buffer, so the next step, offset 512, is out of range. Changing
   // this width moves both edges the tables check.
   kConstBytes = 65792,
   kVertexBytes = 4096,
   // Room for 16 bytes of draw arguments at offset 48 (48 + 16 = 64), but not for the 20 bytes an
   // indexed draw reads there (48 + 20 = 68).
   kArgsBytes = 64,
};

constexpr uint32 kTriangleList = 4;

// Fixture with a pipeline that can draw as it stands, so that a test changes one thing and sees
// what a draw makes of it. Pipeline() has to run first in a test: it starts the renderer with the
// given settings, defines and binds the objects, and fetches the context that the tests inspect.
class DXDrawTest : public DXCmdTest {
protected:
   /* A buffer surface of width bytes. */
   uint32 DefineBuffer(uint32 sid, uint64 flags, uint32 width)
   {
      // DefineV3 builds a whole command record, while the handler takes the payload alone, so the
      // first 8 bytes, the command's id and size, are cut off before the call.
      Bytes record = DefineV3(sid, SVGA3D_BUFFER, flags, 1, { width, 1, 1 });
      return Run(ReplayFifo_CmdDefineGBSurface_v3, Bytes(record.begin() + 8, record.end()));
   }

   /* The context, shaders, state objects, a vertex buffer and the topology. */
   void Pipeline(const TestRendererSettings &settings = {})
   {
      // The function returns void because the ASSERT macros leave it with a plain return. Settings
      // such as tracing must be known here, since the renderer starts with them before any command
      // runs.
      Start(settings);
      // The context is made current before it is defined. The command accepts an id that does not
      // exist yet, which the copy test also uses, with id 77, to get rid of its current context.
      ASSERT_EQ(Run(ReplayFifo_CmdSetGlobalDXContext, Words32({ kCid })), kDone);
      ASSERT_EQ(DefineContext(kCid), kDone);
      ASSERT_EQ(DefineShader(kVS, kVertex), kDone);
      ASSERT_EQ(DefineShader(kPS, kPixel), kDone);
      // The compute shader is defined but not bound below; tests that dispatch bind it themselves
      // with SetShader.
      ASSERT_EQ(DefineShader(kCS, kCompute), kDone);
      const QSVGADXBlendDef blend = Blend();
      const QSVGADXDepthStencilDef ds = DepthStencil();
      const QSVGADXRasterizerDef rs = Rasterizer();
      const QSVGADXSamplerDef sampler = Sampler();
      ASSERT_EQ(Run(ReplayFifo_CmdDXDefineBlendState, WithId(kState, &blend, sizeof blend)),
                kDone);
      ASSERT_EQ(Run(ReplayFifo_CmdDXDefineDepthStencilState, WithId(kState, &ds, sizeof ds)),
                kDone);
      // The size is written as 28, the bytes of definition the command carries after the id, and
      // not taken from the struct as for the other state objects.
      ASSERT_EQ(Run(ReplayFifo_CmdDXDefineRasterizerState, WithId(kState, &rs, 28)), kDone);
      ASSERT_EQ(Run(ReplayFifo_CmdDXDefineSamplerState,
                    WithId(kState, &sampler, sizeof sampler)), kDone);
      ASSERT_EQ(Run(ReplayFifo_CmdDXDefineElementLayout,
                    ElementLayout(kState, { Element(0, 0) })), kDone);
      ASSERT_EQ(DefineBuffer(kVertexSid, kVB, kVertexBytes), kDone);
      ASSERT_EQ(DefineBuffer(kIndexSid, kIB, kVertexBytes), kDone);
      ASSERT_EQ(DefineBuffer(kConstSid, kCB, kConstBytes), kDone);

      ASSERT_EQ(SetShader(kVS, kVertex), kDone);
      ASSERT_EQ(SetShader(kPS, kPixel), kDone);
      ASSERT_EQ(Run(ReplayFifo_CmdDXSetBlendState, Words32({ kState, 0, 0, 0, 0, 0xFF })), kDone);
      ASSERT_EQ(Run(ReplayFifo_CmdDXSetDepthStencilState, Words32({ kState, 0 })), kDone);
      ASSERT_EQ(Run(ReplayFifo_CmdDXSetRasterizerState, Words32({ kState })), kDone);
      ASSERT_EQ(Run(ReplayFifo_CmdDXSetInputLayout, Words32({ kState })), kDone);
      // First slot 0, then one triple for each buffer: surface, stride 16, offset 0. The number of
      // buffers follows from the length of the payload.
      ASSERT_EQ(Run(ReplayFifo_CmdDXSetVertexBuffers, Words32({ 0, kVertexSid, 16, 0 })), kDone);
      ASSERT_EQ(Run(ReplayFifo_CmdDXSetTopology, Words32({ kTriangleList })), kDone);
      // Fetched last, once the context exists and is current. Through it the tests compare the two
      // sides of a binding: the guest ids in the context itself and the render-side ids in
      // context->state.
      context = QSVGADX_GetCurrentContext();
      ASSERT_NE(context, nullptr);
   }

   /* Runs a handler and returns the actions it posted (the guest-error one taken). */
   uint32 RunActions(Handler handler, const Bytes &payload, uint32 *result)
   {
      *result = handler(payload.data(), (uint32)payload.size());
      // The posted actions have to be collected right after the call, so that what the caller sees
      // belongs to this command and not to an earlier one.
      uint32 actions = QELThread_TakeSVGAActions();
      // Checked in both directions: a refused command must post the guest-error action, and one
      // that succeeded must not.
      EXPECT_EQ(*result == kFailed,
                (actions & QEL_ACTION_BIT(QEL_Action_QSVGA_ErrorPanic)) != 0);
      return actions;
   }

   // Three vertices starting at vertex 0: one triangle with the topology that Pipeline() sets.
   uint32 Draw() { return Run(ReplayFifo_CmdDXDraw, Words32({ 3, 0 })); }

   // Null until Pipeline() has finished. The fixture does not own it.
   QSVGADXContext *context = nullptr;
};

// One row of a command table. The rows of a table run in order against the same context, so an
// accepted row leaves its state to the rows and checks after it, while a refused row is expected
// to leave the earlier bindings usable.
struct Case {
   const char *name;
   Handler handler;
   Bytes payload;
   bool accepted;
};

// Most limits appear as a pair, the last value that fits and the first that does not. After the
// table the state is read back to show that the refused rows did not overwrite what the accepted
// ones had set.
TEST_F(DXDrawTest, BindingCommandsTakeWhatFitsAndRefuseTheRest)
{
   Pipeline();
   ASSERT_EQ(DefineBuffer(kArgsSid, SVGA3D_SURFACE_DRAWINDIRECT_ARGS, kArgsBytes), kDone);
   // The count of viewports or rectangles is not a field: it follows from the payload length, 4
   // leading bytes and then 24 bytes per viewport or 16 per rectangle. With 16 viewports that
   // makes 388 bytes, with 17 it makes 412.
   Bytes viewports16(4 + 16 * 24, 0), viewports17(4 + 17 * 24, 0);
   Bytes rects16(4 + 16 * 16, 0), rects17(4 + 17 * 16, 0);
   Bytes inverted = Words32({ 0, 10, 10, 5, 20 });   /* right below left */
   // Three buffers from slot 30 would fill 30, 31 and 32, and the last slot is 31. The first two
   // would fit, which makes this the row that shows whether a range is checked as a whole before
   // anything is written.
   Bytes vbAt30 = Words32({ 30, kVertexSid, 16, 0, kVertexSid, 16, 0, kVertexSid, 16, 0 });

   // Constant ranges: 256 + 65,536 = 65,792 just fits, 512 + 65,536 = 66,048 does not. The offset
   // 0xFFFFFF00 plus 256 is 2^32, which is 0 in 32 bits, so a check that adds in 32 bits would let
   // it through. A size of 8 is not a whole 16-byte constant, and 65,552 is one constant above the
   // largest size.
   const Case cases[] = {
      /* Constant buffers: the buffer holds [offset, offset + size), offsets by 256. */
      { "constants 256 + 65,536 in 65,792", ReplayFifo_CmdDXSetSingleConstantBuffer,
        Words32({ 0, kPixel, kConstSid, 256, 65536 }), true },
      { "constants at offset 128", ReplayFifo_CmdDXSetSingleConstantBuffer,
        Words32({ 0, kPixel, kConstSid, 128, 16 }), false },
      { "constants of 8 bytes", ReplayFifo_CmdDXSetSingleConstantBuffer,
        Words32({ 0, kPixel, kConstSid, 0, 8 }), false },
      { "constants of 65,552 bytes", ReplayFifo_CmdDXSetSingleConstantBuffer,
        Words32({ 0, kPixel, kConstSid, 0, 65552 }), false },
      { "constants past the end", ReplayFifo_CmdDXSetSingleConstantBuffer,
        Words32({ 0, kPixel, kConstSid, 512, 65536 }), false },
      { "constants offset near 2^32", ReplayFifo_CmdDXSetSingleConstantBuffer,
        Words32({ 0, kPixel, kConstSid, 0xFFFFFF00u, 256 }), false },
      { "constants in slot 16", ReplayFifo_CmdDXSetSingleConstantBuffer,
        Words32({ 16, kPixel, kConstSid, 0, 16 }), false },
      { "constants in a vertex buffer", ReplayFifo_CmdDXSetSingleConstantBuffer,
        Words32({ 0, kPixel, kVertexSid, 0, 16 }), false },
      { "constants of type 7", ReplayFifo_CmdDXSetSingleConstantBuffer,
        Words32({ 0, 7, kConstSid, 0, 16 }), false },
      { "constants short", ReplayFifo_CmdDXSetSingleConstantBuffer, Words32({ 0, kPixel, 1, 0 }),
        false },
      { "constant offset 512", ReplayFifo_CmdDXSetPSConstantBufferOffset, Words32({ 0, 0 }), true },
      { "constant offset 257", ReplayFifo_CmdDXSetPSConstantBufferOffset, Words32({ 0, 257 }),
        false },
      { "constant offset past the end", ReplayFifo_CmdDXSetPSConstantBufferOffset,
        Words32({ 0, 512 }), false },
      { "constant offset slot 16", ReplayFifo_CmdDXSetVSConstantBufferOffset,
        Words32({ 16, 0 }), false },
      /* Vertex and index buffers: offsets and strides inside their limits. */
      { "vertex buffers 30..32", ReplayFifo_CmdDXSetVertexBuffers, vbAt30, false },
      { "vertex buffer 31", ReplayFifo_CmdDXSetVertexBuffers,
        Words32({ 31, kVertexSid, 2048, 4096 }), true },
      { "vertex offset past the end", ReplayFifo_CmdDXSetVertexBuffers,
        Words32({ 0, kVertexSid, 16, 4097 }), false },
      { "vertex stride 2049", ReplayFifo_CmdDXSetVertexBuffers,
        Words32({ 0, kVertexSid, 2049, 0 }), false },
      { "vertex buffer of an index buffer", ReplayFifo_CmdDXSetVertexBuffers,
        Words32({ 0, kIndexSid, 16, 0 }), false },
      { "vertex buffer missing", ReplayFifo_CmdDXSetVertexBuffers, Words32({ 0, 999, 16, 0 }),
        false },
      { "index buffer R16 at 2", ReplayFifo_CmdDXSetIndexBuffer,
        Words32({ kIndexSid, SVGA3D_R16_UINT, 2 }), true },
      { "index buffer R32 at 2", ReplayFifo_CmdDXSetIndexBuffer,
        Words32({ kIndexSid, SVGA3D_R32_UINT, 2 }), false },
      { "index offset past the end", ReplayFifo_CmdDXSetIndexBuffer,
        Words32({ kIndexSid, SVGA3D_R16_UINT, 4098 }), false },
      { "index format R32_FLOAT", ReplayFifo_CmdDXSetIndexBuffer,
        Words32({ kIndexSid, SVGA3D_R32_FLOAT, 0 }), false },
      { "no index buffer with a format", ReplayFifo_CmdDXSetIndexBuffer,
        Words32({ SVGA3D_INVALID_ID, SVGA3D_R16_UINT, 0 }), false },
      { "no index buffer", ReplayFifo_CmdDXSetIndexBuffer, Words32({ SVGA3D_INVALID_ID, 0, 0 }), true },
      { "topology 42", ReplayFifo_CmdDXSetTopology, Words32({ 42 }), true },
      { "topology 43", ReplayFifo_CmdDXSetTopology, Words32({ 43 }), false },
      /* Viewports and scissor rectangles: at most 16, rectangles not inverted. */
      { "16 viewports", ReplayFifo_CmdDXSetViewports, viewports16, true },
      { "17 viewports", ReplayFifo_CmdDXSetViewports, viewports17, false },
      { "16 scissor rects", ReplayFifo_CmdDXSetScissorRects, rects16, true },
      { "17 scissor rects", ReplayFifo_CmdDXSetScissorRects, rects17, false },
      { "an inverted scissor rect", ReplayFifo_CmdDXSetScissorRects, inverted, false },
      /* Minimum LOD: only of a sampled surface. */
      { "min LOD of a buffer", ReplayFifo_CmdDXSetMinLOD, Words32({ kVertexSid, 0 }), false },
      { "min LOD of a missing surface", ReplayFifo_CmdDXSetMinLOD, Words32({ 999, 0 }), false },
      /* Draw and dispatch arguments. */
      { "indirect args at offset 2", ReplayFifo_CmdDXDrawInstancedIndirect,
        Words32({ kArgsSid, 2 }), false },
      { "indirect args ending at the width", ReplayFifo_CmdDXDrawInstancedIndirect,
        Words32({ kArgsSid, kArgsBytes - 16 }), true },
      { "indexed indirect args past the width", ReplayFifo_CmdDXDrawIndexedInstancedIndirect,
        Words32({ kArgsSid, kArgsBytes - 16 }), false },
      { "indirect args in a vertex buffer", ReplayFifo_CmdDXDrawInstancedIndirect,
        Words32({ kVertexSid, 0 }), false },
      { "draw short", ReplayFifo_CmdDXDraw, Words32({ 3 }), false },
   };
   // The order of the rows matters. The constant-offset rows move the binding made by the first
   // row, and the accepted indirect draw is a real draw with full preparation, so the rows before
   // it must leave a pipeline that can draw. Index offset 2 suits 2-byte indices but not 4-byte
   // ones, and 4,098 lies past the 4,096 bytes of the buffer.
   for (const Case &c : cases) {
      EXPECT_EQ(Run(c.handler, c.payload), c.accepted ? kDone : kFailed) << c.name;
   }
   const QEL3dDXContextState &st = context->state;
   // Slot 30 alone would have been a valid target of the refused command. It is still empty, so
   // the whole range is checked before the first slot is written.
   EXPECT_EQ(st.vertexBuffers[30].sid, SVGA3D_INVALID_ID) << "a refused range changes no slot";
   // The size kept with a binding is what remains after the offset: 4,096 - 4,096 = 0. An offset
   // equal to the width is accepted and binds an empty range, and 4,097 is the first one refused.
   EXPECT_EQ(st.vertexBuffers[31].size, 0u) << "an offset at the end leaves nothing";
   // The commands with 17 entries came after those with 16, so a count of 16 also shows that a
   // refusal leaves the stored count alone.
   EXPECT_EQ(st.viewportCount, 16u);
   EXPECT_EQ(st.scissorCount, 16u);
   EXPECT_EQ(st.topology, 42u);
   // The first row bound offset 256, and the accepted offset command moved it to 0. Of the refused
   // ones, 257 is not a multiple of 256, and 512 + 65,536 passes the end of the 65,792-byte
   // buffer.
   EXPECT_EQ(st.stages[1].constantBuffers[0].offset, 0u) << "the last good offset";
   // An offset command moves the start of the range and keeps the size of the binding.
   EXPECT_EQ(st.stages[1].constantBuffers[0].size, 65536u);
}

// Setting fewer viewports than before must still reach the slots that drop out. Otherwise the
// renderer, which is sent only what the dirty record covers, would keep the old ones.
TEST_F(DXDrawTest, ViewportsAndScissorsResendWhatTheyClear)
{
   Pipeline();
   Bytes three(4 + 3 * 24, 0);
   // Byte 52 is the lowest byte of x in the third viewport, after the 4 leading bytes and two
   // entries of 24. The 1 makes that x a tiny number other than zero, so the check for 0.0 below
   // can tell a cleared entry from an untouched one.
   three[4 + 24 * 2] = 1;
   ASSERT_EQ(Run(ReplayFifo_CmdDXSetViewports, three), kDone);
   // Drops the marks of the first command, so that the dirty count read below comes from the
   // second one alone.
   QEL3dDXContext_ClearDirty(&context->dirty);
   // A payload of just the leading word holds no viewport, so this sets the count to 0.
   EXPECT_EQ(Run(ReplayFifo_CmdDXSetViewports, Words32({ 0 })), kDone);
   EXPECT_EQ(context->state.viewportCount, 0u);
   EXPECT_EQ(context->state.viewports[2].x, 0.0f) << "the cleared entries are zero";
   // The dirty count is the larger of the old and new counts here, 3 against 0. With the new count
   // alone nothing would be resent and the renderer would keep three stale viewports.
   EXPECT_EQ(context->dirty.viewportCount, 3u) << "the renderer resends the old three";
   EXPECT_TRUE(context->dirty.flags & QEL3DDX_DIRTY_VIEWPORTS);
}

// The valid bits record which preparation steps have passed. A draw runs the steps whose bits are
// missing, and a second draw with nothing changed in between must run none and send no state.
TEST_F(DXDrawTest, AMinimalPipelineDrawnTwiceIsPreparedOnce)
{
   Pipeline();
   // The commands that set state do not validate it for drawing. Until the first draw, the context
   // bit is the only one of the draw mask that is set.
   EXPECT_EQ(context->validBits & QSVGADX_DRAW_VALID_MASK, (uint32)QSVGADX_VALID_CONTEXT);
   EXPECT_EQ(Draw(), kDone);
   EXPECT_EQ(context->validBits & QSVGADX_DRAW_VALID_MASK, QSVGADX_DRAW_VALID_MASK);
   EXPECT_NE(TestRenderer_LastDXDirtyFlags(), 0u) << "the first draw sends the state";
   EXPECT_EQ(context->dirty.flags, 0u) << "and the draw clears the dirty record";

   /* Nothing the preparation would look at is left to look at. */
   const uint32 before = TestRenderer_SlotCalls(kSlotDXDraw);
   // A mark planted by hand in bits 1 to 6. A preparation step that handles constant-buffer
   // rebinds would consume it, so finding 0x7E unchanged after the draw shows that the preparation
   // was skipped altogether.
   context->cbRebindStages = 0x7E;
   EXPECT_EQ(Draw(), kDone);
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotDXDraw), before + 1);
   EXPECT_EQ(TestRenderer_LastDXDirtyFlags(), 0u);
   EXPECT_EQ(context->cbRebindStages, 0x7Eu) << "no step ran";
   // The mark does not stand for any real rebind, so it is taken away again before the context is
   // used further.
   context->cbRebindStages = 0;
}

// Covers two kinds of failure. A missing topology, blend state or vertex shader fails draws until
// it is set, while an object destroyed under its binding fails a single draw, which removes the
// binding, and then drawing goes on.
TEST_F(DXDrawTest, APreparationFailsOnWhatIsMissingAndRecoversWhenItIsFixed)
{
   Pipeline();
   // Binds a sampler to slot 0 of the pixel stage, both for the valid bit checked next and for the
   // destruction further down.
   ASSERT_EQ(Run(ReplayFifo_CmdDXSetSamplers, Words32({ 0, kPixel, kState })), kDone);

   /* Topology 0: the earlier steps keep their bits, only the topology is redone. */
   ASSERT_EQ(Run(ReplayFifo_CmdDXSetTopology, Words32({ 0 })), kDone);
   EXPECT_EQ(Draw(), kFailed);
   // The sampler step comes before the topology step, so it had already passed when the draw
   // failed. Its bit stays set and the next draw need not repeat it.
   EXPECT_TRUE(context->validBits & QSVGADX_VALID_SAMPLER_STATE);
   EXPECT_FALSE(context->validBits & QSVGADX_VALID_TOPOLOGY);
   ASSERT_EQ(Run(ReplayFifo_CmdDXSetTopology, Words32({ kTriangleList })), kDone);
   EXPECT_EQ(Draw(), kDone);

   /* A destroyed sampler fails one draw and is unbound; the next draw works. */
   ASSERT_EQ(Run(ReplayFifo_CmdDXDestroySamplerState, Words32({ kState })), kDone);
   // Destroying a sampler leaves the binding in place, and it is the preparation of the next draw
   // that finds the id gone, fails and clears both sides. Views behave differently: they are
   // unbound by the destroy command itself, and no draw fails.
   EXPECT_EQ(Draw(), kFailed);
   EXPECT_EQ(context->bindings[kPixel].samplerId[0], SVGA3D_INVALID_ID);
   EXPECT_EQ(context->state.stages[1].samplers[0], SVGA3D_INVALID_ID);
   EXPECT_EQ(Draw(), kDone);

   /* A destroyed pixel shader: one failed draw, then no pixel shader. */
   ASSERT_EQ(Run(ReplayFifo_CmdDestroyDXShader, Words32({ kPS })), kDone);
   EXPECT_EQ(Draw(), kFailed);
   EXPECT_EQ(context->bindings[kPixel].shaderId, SVGA3D_INVALID_ID);
   // Both sides have to go. The state holds a pointer to the bytecode of the shader, which must
   // not outlive the shader.
   EXPECT_EQ(context->state.stages[1].shaderBytecode, nullptr);
   // A pipeline without a pixel shader is complete enough to draw, unlike one without a vertex
   // shader.
   EXPECT_EQ(Draw(), kDone);

   /* Without a vertex shader or a blend state nothing is drawn. */
   const uint32 draws = TestRenderer_SlotCalls(kSlotDXDraw);
   ASSERT_EQ(Run(ReplayFifo_CmdDXSetBlendState, Words32({ SVGA3D_INVALID_ID, 0, 0, 0, 0, 0 })), kDone);
   EXPECT_EQ(Draw(), kFailed);
   // Puts the blend state back, so that the missing vertex shader is the only reason left for the
   // next draw to fail.
   ASSERT_EQ(Run(ReplayFifo_CmdDXSetBlendState, Words32({ kState, 0, 0, 0, 0, 0 })), kDone);
   ASSERT_EQ(SetShader(SVGA3D_INVALID_ID, kVertex), kDone);
   EXPECT_EQ(Draw(), kFailed);
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotDXDraw), draws);
}

// A guest may destroy an object and define the same id again without binding it anew. The binding
// by guest id looks unchanged, but the render-side object is another one, so the next draw has to
// look the id up again.
TEST_F(DXDrawTest, AnIdDefinedAgainIsBoundAgainAtTheNextDraw)
{
   Pipeline();
   // The first draw makes all draw steps valid. Without it the second draw would look up every
   // binding anyway, and the test would not show that a new definition forces this.
   ASSERT_EQ(Draw(), kDone);
   // Render-side ids, which change with each definition, while the guest ids kState and kVS stay
   // the same.
   const uint32 oldBlend = context->state.blendState.id;
   const uint32 oldVS = context->state.stages[0].shaderId;
   const QSVGADXBlendDef blend = Blend();
   ASSERT_EQ(Run(ReplayFifo_CmdDXDestroyBlendState, Words32({ kState })), kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdDXDefineBlendState, WithId(kState, &blend, sizeof blend)), kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdDestroyDXShader, Words32({ kVS })), kDone);
   ASSERT_EQ(DefineShader(kVS, kVertex), kDone);
   EXPECT_EQ(Draw(), kDone);
   EXPECT_NE(context->state.blendState.id, oldBlend);
   EXPECT_EQ(context->state.blendState.id, QSVGADX_LookupBlendState(SVGA3D_INVALID_ID, kState)->renderId);
   EXPECT_NE(context->state.stages[0].shaderId, oldVS);
   // Compared as a pointer: the state must refer to the bytecode of the new shader and not to that
   // of the destroyed one.
   EXPECT_EQ(context->state.stages[0].shaderBytecode, QSVGADX_LookupShader(kVS)->bytecode);

   /* The id defined again for another stage: a guest error, and unbound. */
   ASSERT_EQ(Run(ReplayFifo_CmdDestroyDXShader, Words32({ kPS })), kDone);
   // The id is bound to the pixel stage and now names a geometry shader. The lookup finds a
   // shader, so the preparation must also compare its type with the stage.
   ASSERT_EQ(DefineShader(kPS, kGeometry), kDone);
   EXPECT_EQ(Draw(), kFailed);
   EXPECT_EQ(context->bindings[kPixel].shaderId, SVGA3D_INVALID_ID);
}

// A dispatch is prepared with its own mask of steps. Graphics state that would fail a draw must
// neither fail a dispatch nor be validated by it.
TEST_F(DXDrawTest, DispatchesNeedOnlyTheComputePartsAndDoNotCountAsDraws)
{
   Pipeline();
   ASSERT_EQ(SetShader(kCS, kCompute), kDone);
   // Without a blend state a draw fails, as an earlier test shows. Taking it away, and the vertex
   // buffer too, makes sure the dispatch does not go through the draw steps.
   ASSERT_EQ(Run(ReplayFifo_CmdDXSetBlendState, Words32({ SVGA3D_INVALID_ID, 0, 0, 0, 0, 0 })), kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdDXSetVertexBuffers, Words32({ 0, SVGA3D_INVALID_ID, 0, 0 })), kDone);
   // 65,535 groups is the largest count in a dimension. The next command asks for 65,536 in the
   // second dimension and is refused.
   EXPECT_EQ(Run(ReplayFifo_CmdDXDispatch, Words32({ 65535, 1, 1 })), kDone);
   EXPECT_EQ(Run(ReplayFifo_CmdDXDispatch, Words32({ 1, 65536, 1 })), kFailed);
   // Two commands, one call: the refused dispatch stopped before the renderer.
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotDXDispatch), 1u);
   EXPECT_EQ(context->validBits & QSVGADX_DISPATCH_VALID_MASK, QSVGADX_DISPATCH_VALID_MASK);
   // Still clear after a successful dispatch, so the next draw will check the blend state itself.
   EXPECT_FALSE(context->validBits & QSVGADX_VALID_BLEND_STATE);
}

TEST_F(DXDrawTest, TheSixteenthDrawAsksForAFenceDrainAndDispatchesDoNotCount)
{
   Pipeline();
   ASSERT_EQ(SetShader(kCS, kCompute), kDone);
   const uint32 drain = QEL_ACTION_BIT(QEL_Action_DrainFences);
   // Starts the countdown at 16 whatever ran before, so that the loop below can tell exactly which
   // draw brings it to 0.
   ReplayFence_Init();
   for (uint32 draw = 1; draw <= 16; draw++) {
      uint32 result;
      // Three dispatches go before each draw, 48 in all. If they counted, each round would use up
      // four of the 16 steps and the drain would be asked for at draw 4 instead of draw 16.
      for (uint32 i = 0; i < 3; i++) {
         EXPECT_EQ(RunActions(ReplayFifo_CmdDXDispatch, Words32({ 1, 1, 1 }), &result) & drain,
                   0u);
      }
      const uint32 actions = RunActions(ReplayFifo_CmdDXDraw, Words32({ 3, 0 }), &result);
      EXPECT_EQ(result, kDone);
      EXPECT_EQ((actions & drain) != 0, draw == 16) << "draw " << draw;
   }
   // The countdown stays at 0 once the drain has been asked for. Handling the fences, as the next
   // call does, is what sets it back to 16.
   EXPECT_EQ(ReplayFence_GetDrawCountdown(), 0u);
   ReplayFenceHasNextPassed();
   EXPECT_EQ(ReplayFence_GetDrawCountdown(), 16u) << "a drain starts the count again";
}

// Runs each kind of draw and dispatch through the same two checks: how far the draw countdown
// moved, and where the marker stands among the renderer calls of that one command.
TEST_F(DXDrawTest, EveryDrawThatRanCountsOnceAndIsMarkedBeforeItIsIssued)
{
   TestRendererSettings tracing;
   // Without this setting there is no trace to examine. It has to be set before Pipeline() starts
   // the renderer.
   tracing.trace = true;
   Pipeline(tracing);
   ASSERT_EQ(SetShader(kCS, kCompute), kDone);
   ASSERT_EQ(DefineBuffer(kArgsSid, SVGA3D_SURFACE_DRAWINDIRECT_ARGS, kArgsBytes), kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdDXSetIndexBuffer, Words32({ kIndexSid, SVGA3D_R16_UINT, 0 })),
             kDone);
   // The result and the count are separate columns because a dispatch succeeds, and is marked,
   // without counting as a draw.
   const struct {
      const char *name;
      Handler handler;
      Bytes payload;
      uint32 result;
      bool counted;
   } cases[] = {
      { "draw", ReplayFifo_CmdDXDraw, Words32({ 3, 0 }), kDone, true },
      { "indexed", ReplayFifo_CmdDXDrawIndexed, Words32({ 3, 0, 0 }), kDone, true },
      { "instanced", ReplayFifo_CmdDXDrawInstanced, Words32({ 3, 2, 0, 0 }), kDone, true },
      { "indexed instanced", ReplayFifo_CmdDXDrawIndexedInstanced, Words32({ 3, 2, 0, 0, 0 }),
        kDone, true },
      { "instanced indirect", ReplayFifo_CmdDXDrawInstancedIndirect, Words32({ kArgsSid, 0 }),
        kDone, true },
      { "indexed instanced indirect", ReplayFifo_CmdDXDrawIndexedInstancedIndirect,
        Words32({ kArgsSid, 0 }), kDone, true },
      { "dispatch", ReplayFifo_CmdDXDispatch, Words32({ 1, 1, 1 }), kDone, false },
      { "dispatch indirect", ReplayFifo_CmdDXDispatchIndirect, Words32({ kArgsSid, 0 }), kDone,
        false },
      /* Refused draws neither count nor mark. */
      { "draw short", ReplayFifo_CmdDXDraw, Words32({ 3 }), kFailed, false },
      { "indirect args at offset 2", ReplayFifo_CmdDXDrawInstancedIndirect,
        Words32({ kArgsSid, 2 }), kFailed, false },
      { "draw auto without a stream-output buffer", ReplayFifo_CmdDXDrawAuto, Words32({ 0 }),
        kFailed, false },
   };
   // The countdown starts at 16 and six of the rows count, so it ends at 10. It does not reach 0
   // in the loop, and the unsigned difference below is plainly 0 or 1.
   ReplayFence_Init();
   for (const auto &c : cases) {
      // The trace keeps growing over the rows. Its length before the call is where the part that
      // belongs to this row begins.
      const size_t start = TestRenderer_Trace().size();
      const uint32 before = ReplayFence_GetDrawCountdown();
      uint32 result;
      RunActions(c.handler, c.payload, &result);
      EXPECT_EQ(result, c.result) << c.name;
      EXPECT_EQ(before - ReplayFence_GetDrawCountdown(), c.counted ? 1u : 0u) << c.name;
      /* What ran is marked once, after its preparation and right before its render operation. */
      const std::vector<uint32> trace = TestRenderer_Trace();
      const std::vector<uint32> calls(trace.begin() + (std::ptrdiff_t)start, trace.end());
      const auto marks = std::count(calls.begin(), calls.end(), kSlotDebugMarker);
      // Refused rows must show no marker at all, which means that a command is marked only after
      // its arguments and its preparation have passed.
      EXPECT_EQ(marks, result == kDone ? 1 : 0) << c.name;
      // At least two entries are needed, since size() - 2 would wrap around below that. The last
      // entry is the render operation itself, the one before it must be the marker, and calls made
      // by the preparation come earlier.
      if (result == kDone && calls.size() >= 2) {
         EXPECT_EQ(calls[calls.size() - 2], kSlotDebugMarker) << c.name;
      }
   }
}

// The context keeps the guest id of each bound surface beside its render-side id. A backend switch
// replaces the second and must keep the first, while destroying the surface clears both.
TEST_F(DXDrawTest, SurfaceBindingsFollowTheSurfaceAcrossADestroyAndASwitch)
{
   Pipeline();
   // Makes the replay take part in backend switches for this test. The last line registers nullptr
   // again, so that the entry does not remain for tests that follow.
   RenderMain_RegisterSwitchParticipant(RENDERMAIN_SWITCH_REPLAY, &kReplaySwitch);
   ASSERT_EQ(Run(ReplayFifo_CmdDXSetIndexBuffer, Words32({ kIndexSid, SVGA3D_R16_UINT, 0 })),
             kDone);
   // Slot 3 and offset 256 are used instead of zeros, so that a rebind which loses the slot or the
   // offset shows up after the switch.
   ASSERT_EQ(Run(ReplayFifo_CmdDXSetSingleConstantBuffer,
                 Words32({ 3, kVertex, kConstSid, 256, 256 })), kDone);
   ASSERT_EQ(Draw(), kDone);
   EXPECT_EQ(context->state.stages[0].constantBuffers[3].sid,
             QSVGASurface_Find(kConstSid)->renderId);

   /* A switch: every render-side id is new, the bindings follow. */
   ReplayFifo_UnloadForBackendSwitch();
   // Unloading clears the render-side id at once, since the old backend's surface is gone. The
   // guest id stays in the context, and from it the draw after the reload finds the new surface.
   EXPECT_EQ(context->state.vertexBuffers[0].sid, SVGA3D_INVALID_ID);
   QELReplay_ReloadAfterBackendSwitch();
   EXPECT_EQ(Draw(), kDone);
   EXPECT_EQ(context->state.vertexBuffers[0].sid, QSVGASurface_Find(kVertexSid)->renderId);
   EXPECT_EQ(context->state.indexBuffer.sid, QSVGASurface_Find(kIndexSid)->renderId);
   EXPECT_EQ(context->state.stages[0].constantBuffers[3].sid,
             QSVGASurface_Find(kConstSid)->renderId);
   // The rebind replaces the id of the surface and leaves the range as the guest set it.
   EXPECT_EQ(context->state.stages[0].constantBuffers[3].offset, 256u);

   /* Destroying a bound surface unbinds it everywhere. */
   ASSERT_EQ(Run(ReplayFifo_CmdDestroySurface, Words32({ kIndexSid })), kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdDestroySurface, Words32({ kConstSid })), kDone);
   // Read before any draw, so it is the destroy command that unbinds, not a later preparation.
   EXPECT_EQ(context->indexBufferSid, SVGA3D_INVALID_ID);
   EXPECT_EQ(context->state.indexBuffer.format, 0u);
   EXPECT_EQ(context->bindings[kVertex].cbSurfaceId[3], SVGA3D_INVALID_ID);
   EXPECT_EQ(context->state.stages[0].constantBuffers[3].sid, SVGA3D_INVALID_ID);
   // Possible without the two surfaces: this draw is not indexed, and an empty constant slot does
   // not stop it.
   EXPECT_EQ(Draw(), kDone);
   RenderMain_RegisterSwitchParticipant(RENDERMAIN_SWITCH_REPLAY, nullptr);
}

/* ---- Copies, conversions, resolves, transfers ------------------------------ */

Bytes
Box(SVGA3dVolumeBox b)
{
   // The word order of a box in the command payloads: position x, y, z, then width, height, depth.
   return Words32({ b.x, b.y, b.z, b.w, b.h, b.d });
}

Bytes
Cat(std::initializer_list<Bytes> parts)
{
   // Joins payload parts byte for byte without padding, so the parts have to be in the order of
   // the command's fields.
   Bytes out;
   for (const Bytes &p : parts) {
      out.insert(out.end(), p.begin(), p.end());
   }
   return out;
}

// A sub-resource index counts the mips of slice 0 first, then those of slice 1, and so on: index =
// slice * mips + mip. The function is pure arithmetic on a surface, so a struct filled by hand is
// enough and no renderer is started.
TEST(DXSubresourceTest, AnIndexNamesASliceAndAMipAutomaticMipsCounted)
{
   QSVGASurface s = {};
   // The resulting image carries this render-side id as its sid, not a guest id.
   s.renderId = 9;
   // The larger side, 256, gives a full chain of 9 mips: 256, 128, 64, 32, 16, 8, 4, 2, 1.
   s.width = 256;
   s.height = 64;
   s.depth = 1;
   // With 3 mips, index 7 is slice 2, mip 1 (2 * 3 + 1), and 9 is past the three slices. With
   // automatic mips the stored count of 1 is ignored in favour of the full chain of 9, so 8 is the
   // last mip of slice 0, 9 the first of slice 1, and 18 is past both slices.
   const struct {
      uint64 flags;
      uint32 mips, arraySize, index;
      bool exists;
      uint32 face, mip;
   } cases[] = {
      { 0, 3, 3, 7, true, 2, 1 },
      { 0, 3, 3, 9, false, 0, 0 },
      { SVGA3D_SURFACE_AUTOGENMIPMAPS, 1, 2, 9, true, 1, 0 },
      { SVGA3D_SURFACE_AUTOGENMIPMAPS, 1, 2, 8, true, 0, 8 },
      { SVGA3D_SURFACE_AUTOGENMIPMAPS, 1, 2, 18, false, 0, 0 },
      { 0, 1, 1, 0xFFFFFFFFu, false, 0, 0 },
   };
   for (const auto &c : cases) {
      s.flags = c.flags;
      s.numMipLevels = (uint8)c.mips;
      s.arraySize = (uint16)c.arraySize;
      SVGA3dSurfaceImageId image = {};
      EXPECT_EQ(QSVGASurface_SubresourceToImage(&s, c.index, &image), c.exists) << c.index;
      if (c.exists) {
         EXPECT_EQ(image.sid, 9u);
         EXPECT_EQ(image.face, c.face) << c.index;
         EXPECT_EQ(image.mip, c.mip) << c.index;
      }
   }
}

TEST_F(DXDrawTest, CopiesCheckEveryIndexBoxAndPitchAgainstBothSurfaces)
{
   enum : uint32 { kTexA = 200, kTexB = 201, kTexSmall = 202, kTexMS = 203, kTexMS2 = 204,
                   kSrcBuffer = 205, kBC = 206, kUncompressed = 207, kBig = 208,
                   kUncompressed3 = 209, kBC3 = 210 };
   Pipeline();
   // The last two arguments are 1 for multisample surfaces and 0 for the others. A failed ASSERT
   // leaves only this lambda, and the printed sid tells which definition it was.
   auto define = [&](uint32 sid, uint32 format, uint64 flags, uint32 mips, SVGA3dExtent size,
                     uint32 arraySize, uint32 samples) {
      Bytes record = DefineV3(sid, format, flags, mips, size, arraySize, samples,
                               samples != 0 ? 1 : 0, samples != 0 ? 1 : 0);
      ASSERT_EQ(Run(ReplayFifo_CmdDefineGBSurface_v3, Bytes(record.begin() + 8, record.end())),
                kDone) << sid;
   };
   constexpr uint64 kSR = SVGA3D_SURFACE_BIND_SHADER_RESOURCE;
   constexpr uint64 kRT = SVGA3D_SURFACE_BIND_RENDER_TARGET;
   // Two slices of three mips give sub-resources 0 to 5. Index 4 is slice 1, mip 1, an image of 32
   // by 32, index 3 is slice 1 at full size, and 6 does not exist.
   define(kTexA, SVGA3D_R8G8B8A8_UNORM, kSR | SVGA3D_SURFACE_ARRAY, 3, { 64, 64, 1 }, 2, 0);
   define(kTexB, SVGA3D_R8G8B8A8_UNORM, kSR | SVGA3D_SURFACE_ARRAY, 3, { 64, 64, 1 }, 2, 0);
   define(kTexSmall, SVGA3D_R8G8B8A8_UNORM, kSR, 3, { 32, 32, 1 }, 1, 0);
   define(kTexMS, SVGA3D_R8G8B8A8_UNORM, kRT | SVGA3D_SURFACE_MULTISAMPLE, 1, { 64, 64, 1 }, 1, 4);
   define(kTexMS2, SVGA3D_R8G8B8A8_UNORM, kRT | SVGA3D_SURFACE_MULTISAMPLE, 1, { 32, 32, 1 }, 1, 4);
   define(kSrcBuffer, SVGA3D_BUFFER, 0, 1, { 4096, 1, 1 }, 1, 0);
   // A BC1 block covers 4 by 4 texels in 8 bytes, and a texel of R32G32 also has 8 bytes. So the
   // 16 by 16 image, 4 by 4 blocks, corresponds to the 4 by 4 image below, block for texel.
   define(kBC, SVGA3D_BC1_UNORM, kSR, 1, { 16, 16, 1 }, 1, 0);
   define(kUncompressed, SVGA3D_R32G32_UINT, kSR, 1, { 4, 4, 1 }, 1, 0);
   define(kBig, SVGA3D_R32G32_UINT, kSR, 7, { 64, 64, 1 }, 1, 0);
   // These two match at each of their three mips: 4, 2 and 1 texels across here, and 16, 8 and 4
   // texels, which are 4, 2 and 1 blocks, in the compressed surface.
   define(kUncompressed3, SVGA3D_R32G32_UINT, kSR, 3, { 4, 4, 1 }, 1, 0);
   define(kBC3, SVGA3D_BC1_UNORM, kSR, 3, { 16, 16, 1 }, 1, 0);

   // Both ends of the box are checked against the mip it names. In mip 1, 32 wide, x 1 with width
   // 32 ends at 33 and is refused. Source x 60 with width 8 ends at 68, past the 64 of mip 0,
   // although the destination fits.
   auto region = [](uint32 dst, uint32 dstSub, uint32 src, uint32 srcSub,
                    SVGA3dVolumeCopyBox b) {
      return Words32({ dst, dstSub, src, srcSub, b.x, b.y, b.z, b.w, b.h, b.d, b.srcx, b.srcy,
                       b.srcz });
   };
   // The last row counts with its own bytes and not with a whole pitch. Eight rows of 16 texels
   // read 7 * 256 + 64 = 1,856 bytes, so offset 2,240 ends exactly at 4,096, and 2,241 is refused.
   // A row of 64 texels needs 256 bytes, which a pitch of 255 does not hold.
   auto transfer = [](uint32 offset, uint32 pitch, uint32 slicePitch, uint32 dst, uint32 sub,
                      SVGA3dVolumeBox b) {
      return Cat({ Words32({ kSrcBuffer, offset, pitch, slicePitch, dst, sub }), Box(b) });
   };
   // Sub-resource 0 on both sides. The boxes are in texels of their own surface, so a 16 by 16 box
   // of blocks goes with a 4 by 4 box of uncompressed texels.
   auto convert = [](uint32 dst, SVGA3dVolumeBox dstBox, uint32 src, SVGA3dVolumeBox srcBox) {
      return Cat({ Words32({ dst, 0 }), Box(dstBox), Words32({ src, 0 }), Box(srcBox) });
   };
   Bytes region56 = region(kTexB, 0, kTexA, 0, { 0, 0, 0, 8, 8, 1, 0, 0, 0 });
   // The command is 13 words, 52 bytes. One extra word has to be refused too, so the size must
   // match and not merely be large enough.
   region56.resize(56);

   // A resolve needs equal image sizes: 64 by 64 into 64 by 64 is taken, while a 32 by 32 image on
   // either side is refused. Whole copies want surfaces of the same shape, and whole conversions
   // want two different formats whose images correspond one to one.
   const Case cases[] = {
      { "region mip 1 of slice 1", ReplayFifo_CmdDXPredCopyRegion,
        region(kTexB, 4, kTexA, 4, { 0, 0, 0, 32, 32, 1, 0, 0, 0 }), true },
      { "region of 56 bytes", ReplayFifo_CmdDXPredCopyRegion, region56, false },
      { "region past mip 1", ReplayFifo_CmdDXPredCopyRegion,
        region(kTexB, 4, kTexA, 4, { 1, 0, 0, 32, 32, 1, 0, 0, 0 }), false },
      { "region from past the source", ReplayFifo_CmdDXPredCopyRegion,
        region(kTexB, 0, kTexA, 0, { 0, 0, 0, 8, 8, 1, 60, 0, 0 }), false },
      { "region of sub-resource 6", ReplayFifo_CmdDXPredCopyRegion,
        region(kTexB, 6, kTexA, 0, { 0, 0, 0, 1, 1, 1, 0, 0, 0 }), false },
      { "region from a buffer", ReplayFifo_CmdDXPredCopyRegion,
        region(kTexB, 0, kSrcBuffer, 0, { 0, 0, 0, 1, 1, 1, 0, 0, 0 }), false },
      { "region of a missing surface", ReplayFifo_CmdDXPredCopyRegion,
        region(kTexB, 0, 999, 0, { 0, 0, 0, 1, 1, 1, 0, 0, 0 }), false },
      { "copy of equal surfaces", ReplayFifo_CmdDXPredCopy, Words32({ kTexB, kTexA }), true },
      { "copy of another size", ReplayFifo_CmdDXPredCopy, Words32({ kTexSmall, kTexA }), false },
      { "copy of a surface onto itself", ReplayFifo_CmdDXPredCopy, Words32({ kTexA, kTexA }),
        false },
      { "copy of another array size", ReplayFifo_CmdDXPredCopy, Words32({ kTexMS, kTexA }),
        false },
      { "transfer of 8 rows", ReplayFifo_CmdDXTransferFromBuffer,
        transfer(0, 256, 0, kTexA, 0, { 0, 0, 0, 64, 8, 1 }), true },
      { "transfer ending at the buffer's end", ReplayFifo_CmdDXTransferFromBuffer,
        transfer(4096 - 7 * 256 - 64, 256, 0, kTexA, 0, { 0, 0, 0, 16, 8, 1 }), true },
      { "transfer reading past the buffer", ReplayFifo_CmdDXTransferFromBuffer,
        transfer(4096 - 7 * 256 - 63, 256, 0, kTexA, 0, { 0, 0, 0, 16, 8, 1 }), false },
      { "transfer with a pitch below a row", ReplayFifo_CmdDXTransferFromBuffer,
        transfer(0, 255, 0, kTexA, 0, { 0, 0, 0, 64, 2, 1 }), false },
      { "transfer offset near 2^32", ReplayFifo_CmdDXTransferFromBuffer,
        transfer(0xFFFFFF00u, 256, 0, kTexA, 0, { 0, 0, 0, 1, 1, 1 }), false },
      { "transfer past the image", ReplayFifo_CmdDXTransferFromBuffer,
        transfer(0, 256, 0, kTexA, 1, { 0, 0, 0, 64, 1, 1 }), false },
      { "transfer into sub-resource 6", ReplayFifo_CmdDXTransferFromBuffer,
        transfer(0, 256, 0, kTexA, 6, { 0, 0, 0, 1, 1, 1 }), false },
      { "predicated transfer", ReplayFifo_CmdDXPredTransferFromBuffer,
        transfer(0, 256, 0, kTexA, 3, { 0, 0, 0, 64, 8, 1 }), true },
      { "resolve", ReplayFifo_CmdDXResolveCopy,
        Words32({ kTexSmall, 0, kTexMS, 0, SVGA3D_R8G8B8A8_UNORM }), false },
      { "resolve of equal sizes", ReplayFifo_CmdDXPredResolveCopy,
        Words32({ kTexA, 0, kTexMS, 0, SVGA3D_R8G8B8A8_UNORM }), true },
      { "resolve of other sizes", ReplayFifo_CmdDXPredResolveCopy,
        Words32({ kTexA, 0, kTexMS2, 0, SVGA3D_R8G8B8A8_UNORM }), false },
      { "resolve in format 154", ReplayFifo_CmdDXResolveCopy,
        Words32({ kTexA, 0, kTexMS, 0, 154 }), false },
      { "resolve of a buffer", ReplayFifo_CmdDXResolveCopy,
        Words32({ kTexA, 0, kSrcBuffer, 0, SVGA3D_R8G8B8A8_UNORM }), false },
      { "convert a block region", ReplayFifo_CmdDXPredConvertRegion,
        convert(kUncompressed, { 0, 0, 0, 4, 4, 1 }, kBC, { 0, 0, 0, 16, 16, 1 }), true },
      { "convert past the destination", ReplayFifo_CmdDXPredConvertRegion,
        convert(kUncompressed, { 1, 0, 0, 4, 4, 1 }, kBC, { 0, 0, 0, 16, 16, 1 }), false },
      { "convert of unrelated formats", ReplayFifo_CmdDXPredConvertRegion,
        convert(kTexSmall, { 0, 0, 0, 4, 4, 1 }, kBC, { 0, 0, 0, 16, 16, 1 }), false },
      { "convert whole surfaces", ReplayFifo_CmdDXPredConvert, Words32({ kUncompressed, kBC }),
        true },
      { "convert of one format", ReplayFifo_CmdDXPredConvert, Words32({ kTexB, kTexA }), false },
      /* Whole conversions go image for image: mips and extents in blocks correspond. */
      { "convert of three mips each", ReplayFifo_CmdDXPredConvert,
        Words32({ kUncompressed3, kBC3 }), true },
      { "convert of 7 mips of 64x64 into one mip of 16x16", ReplayFifo_CmdDXPredConvert,
        Words32({ kBC, kBig }), false },
      { "convert of one mip into three", ReplayFifo_CmdDXPredConvert,
        Words32({ kUncompressed3, kBC }), false },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(Run(c.handler, c.payload), c.accepted ? kDone : kFailed) << c.name;
   }

   /* Within one sub-resource the regions overlap; across two they do not. */
   ASSERT_EQ(Run(ReplayFifo_CmdDXPredCopyRegion,
                 region(kTexA, 0, kTexA, 0, { 4, 0, 0, 8, 8, 1, 0, 0, 0 })), kDone);
   // The source covers x 0 to 7 and the destination x 4 to 11 of the same image, so columns 4 to 7
   // are both read and written. The renderer has to be told, because a plain copy could read
   // texels it has already overwritten.
   EXPECT_TRUE(TestRenderer_LastCopyOverlap());
   ASSERT_EQ(Run(ReplayFifo_CmdDXPredCopyRegion,
                 region(kTexA, 3, kTexA, 0, { 4, 0, 0, 8, 8, 1, 0, 0, 0 })), kDone);
   // The same coordinates, but sub-resource 3 is slice 1 while the source is slice 0. A comparison
   // of the surface and the boxes alone would report an overlap here.
   EXPECT_FALSE(TestRenderer_LastCopyOverlap());

   /* The predicated forms need a current context. */
   ASSERT_EQ(Run(ReplayFifo_CmdSetGlobalDXContext, Words32({ 77 })), kDone);
   // The table accepted this very copy, so the missing context is what refuses it now. The
   // transfer after it is not predicated and succeeds without a context.
   EXPECT_EQ(Run(ReplayFifo_CmdDXPredCopy, Words32({ kTexB, kTexA })), kFailed);
   EXPECT_EQ(Run(ReplayFifo_CmdDXTransferFromBuffer,
                 transfer(0, 256, 0, kTexA, 0, { 0, 0, 0, 64, 8, 1 })), kDone);
}

/* ---- Views: their bindings, clears and preparation --------------------------- */

class DXDrawViewTest : public DXDrawTest {
protected:
   // Surface ids from 300 keep clear of those of the pipeline. The view ids are small and repeat
   // between kinds, since render-target, depth, shader-resource and unordered-access views are
   // looked up separately.
   enum : uint32 { kColor = 300, kDepth = 301, kMSColor = 302, kVolume = 303, kRTV = 1,
                   kRTV2 = 2, kMSRTV = 3, kDSV = 1, kSRV = 1, kUAV = 1, kVolumeUAV = 2 };

   void Views()
   {
      // The pipeline comes first because views are defined in the current context.
      Pipeline();
      auto define = [&](uint32 sid, uint32 format, uint64 flags, SVGA3dExtent size,
                        uint32 samples) {
         Bytes record = DefineV3(sid, format, flags, 1, size, 1, samples, samples != 0 ? 1 : 0,
                                 samples != 0 ? 1 : 0);
         ASSERT_EQ(Run(ReplayFifo_CmdDefineGBSurface_v3, Bytes(record.begin() + 8, record.end())),
                   kDone) << sid;
      };
      constexpr uint64 kSR = SVGA3D_SURFACE_BIND_SHADER_RESOURCE;
      constexpr uint64 kRT = SVGA3D_SURFACE_BIND_RENDER_TARGET;
      constexpr uint64 kUA = SVGA3D_SURFACE_BIND_UAVIEW;
      // One surface with three uses: both plain render-target views, the shader-resource view and
      // the first unordered-access view look at it. Destroying it therefore removes several kinds
      // of binding at once.
      define(kColor, SVGA3D_R8G8B8A8_UNORM, kSR | kRT | kUA, { 64, 64, 1 }, 0);
      define(kDepth, SVGA3D_D24_UNORM_S8_UINT, SVGA3D_SURFACE_BIND_DEPTH_STENCIL, { 64, 64, 1 },
             0);
      // The only target with 4 samples. Next to the single-sampled depth surface it gives the
      // mismatch that the preparation has to refuse.
      define(kMSColor, SVGA3D_R8G8B8A8_UNORM, kRT | SVGA3D_SURFACE_MULTISAMPLE, { 64, 64, 1 }, 4);
      define(kVolume, SVGA3D_R8G8B8A8_UNORM, kUA | SVGA3D_SURFACE_VOLUME, { 16, 16, 8 }, 0);
      const uint32 k2D = 3, k3D = 4;
      const Case views[] = {
         { "RT view", ReplayFifo_CmdDXDefineRenderTargetView,
           Words32({ kRTV, kColor, SVGA3D_R8G8B8A8_UNORM, k2D, 0, 0, 1 }), true },
         { "second RT view", ReplayFifo_CmdDXDefineRenderTargetView,
           Words32({ kRTV2, kColor, SVGA3D_R8G8B8A8_UNORM, k2D, 0, 0, 1 }), true },
         { "4-sample RT view", ReplayFifo_CmdDXDefineRenderTargetView,
           Words32({ kMSRTV, kMSColor, SVGA3D_R8G8B8A8_UNORM, k2D, 0, 0, 1 }), true },
         { "DS view", ReplayFifo_CmdDXDefineDepthStencilView,
           Words32({ kDSV, kDepth, SVGA3D_D24_UNORM_S8_UINT, k2D, 0, 0, 1, 0 }), true },
         { "SR view", ReplayFifo_CmdDXDefineShaderResourceView,
           Words32({ kSRV, kColor, SVGA3D_R8G8B8A8_UNORM, k2D, 0, 0, 1, 1 }), true },
         { "UA view", ReplayFifo_CmdDXDefineUAView,
           Words32({ kUAV, kColor, SVGA3D_R8G8B8A8_UNORM, k2D, 0, 0, 1, 0, 0 }), true },
         { "volume UA view", ReplayFifo_CmdDXDefineUAView,
           Words32({ kVolumeUAV, kVolume, SVGA3D_R8G8B8A8_UNORM, k3D, 0, 0, 8, 0, 0 }), true },
      };
      // Stops at the first view that cannot be defined, as the tests name these views by id and
      // their later failures would say little.
      for (const Case &c : views) {
         ASSERT_EQ(Run(c.handler, c.payload), kDone) << c.name;
      }
   }
};

TEST_F(DXDrawViewTest, ViewBindingsTakeWhatFitsAndRefuseTheRest)
{
   Views();
   // Fills slots 0 to 2 before the table. The table later sets just two targets, and slot 2 shows
   // what happens to a slot past that count.
   ASSERT_EQ(Run(ReplayFifo_CmdDXSetRenderTargets, Words32({ SVGA3D_INVALID_ID, kRTV, kRTV, kRTV2 })), kDone);
   // Set by hand, since no draw has run here to set them. Without this the check that they are
   // clear at the end would hold even if the commands did not touch them.
   context->validBits |= QSVGADX_VALID_RT_VIEW | QSVGADX_VALID_DS_VIEW |
                         QSVGADX_VALID_MULTISAMPLE_RT;
   // A leading word and 65 ids, one more than the 64 slots. All words are SVGA3D_INVALID_ID, so no
   // missing view is named and the count is what gets refused.
   Bytes ua65(4 + 65 * 4, 0xFF);
   // Four views from slot 60 end at 63, the last slot. The five below would reach 64.
   Bytes cs4 = Words32({ 60, kUAV, kUAV, kUAV, kUAV });
   Bytes cs5 = Words32({ 60, kUAV, kUAV, kUAV, kUAV, kUAV });
   const Case cases[] = {
      { "resources at 127", ReplayFifo_CmdDXSetShaderResources, Words32({ 127, kPixel, kSRV }),
        true },
      { "resources at 128", ReplayFifo_CmdDXSetShaderResources, Words32({ 128, kPixel, kSRV }),
        false },
      { "no resources", ReplayFifo_CmdDXSetShaderResources, Words32({ 0, kPixel }), true },
      { "a missing resource", ReplayFifo_CmdDXSetShaderResources, Words32({ 0, kPixel, 9 }),
        false },
      { "resources of type 0", ReplayFifo_CmdDXSetShaderResources, Words32({ 0, 0, kSRV }),
        false },
      { "two render targets", ReplayFifo_CmdDXSetRenderTargets,
        Words32({ kDSV, kRTV2, kRTV }), true },
      { "nine render targets", ReplayFifo_CmdDXSetRenderTargets,
        Words32({ SVGA3D_INVALID_ID, kRTV, kRTV, kRTV, kRTV, kRTV, kRTV, kRTV, kRTV, kRTV }), false },
      { "a missing render target", ReplayFifo_CmdDXSetRenderTargets, Words32({ SVGA3D_INVALID_ID, 9 }),
        false },
      { "a missing depth view", ReplayFifo_CmdDXSetRenderTargets, Words32({ 9 }), false },
      { "UA views with no splice", ReplayFifo_CmdDXSetUAViews, Words32({ SVGA3D_INVALID_ID, kUAV, kUAV }),
        true },
      { "UA splice 64", ReplayFifo_CmdDXSetUAViews, Words32({ 64, kUAV }), false },
      { "65 UA views", ReplayFifo_CmdDXSetUAViews, ua65, false },
      { "a missing UA view", ReplayFifo_CmdDXSetUAViews, Words32({ 0, 9 }), false },
      { "compute UA views 60..63", ReplayFifo_CmdDXSetCSUAViews, cs4, true },
      { "compute UA views 60..64", ReplayFifo_CmdDXSetCSUAViews, cs5, false },
      { "compute UA start 64", ReplayFifo_CmdDXSetCSUAViews, Words32({ 64 }), false },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(Run(c.handler, c.payload), c.accepted ? kDone : kFailed) << c.name;
   }
   const QEL3dDXContextState &st = context->state;
   EXPECT_EQ(context->bindings[kPixel].srViewId[127], kSRV);
   // The guest id goes into the bindings and the render-side id of the same view into the state.
   // The stage of the state is the shader type minus one, so the pixel type is stage 1.
   EXPECT_EQ(st.stages[1].shaderResources[127], QSVGADXView_LookupSRView(SVGA3D_INVALID_ID, kSRV)->renderId);
   EXPECT_EQ(context->renderTargetViewId[0], kRTV2);
   // The accepted command gave slots 0 and 1, and slot 2 still holds the view bound before the
   // table.
   EXPECT_EQ(context->renderTargetViewId[2], kRTV2) << "slots past the count keep their views";
   EXPECT_EQ(st.depthStencilView, QSVGADXView_LookupDSView(SVGA3D_INVALID_ID, kDSV)->renderId);
   // Setting targets withdraws all three verdicts, since the agreement of sample counts depends on
   // the targets and the depth view together.
   EXPECT_EQ(context->validBits & (QSVGADX_VALID_RT_VIEW | QSVGADX_VALID_DS_VIEW |
                                   QSVGADX_VALID_MULTISAMPLE_RT), 0u);
   EXPECT_EQ(st.uaViewStartIndex, 0u) << "a refused id leaves the splice index stored";
   // The accepted command put the view in slots 0 and 1, so slot 2 is empty. The later commands
   // that were refused have not undone this.
   EXPECT_EQ(context->uaViewId[1], kUAV);
   EXPECT_EQ(context->uaViewId[2], SVGA3D_INVALID_ID);
   // Slots 60 to 63 come from the accepted command. Slot 59, just before the start, shows that the
   // start index was applied and nothing else was written there.
   EXPECT_EQ(context->csUaViewId[63], kUAV);
   EXPECT_EQ(context->csUaViewId[59], SVGA3D_INVALID_ID);
}

TEST_F(DXDrawViewTest, ClearsCheckTheirViewAndBoxAndResetTheDirtyRecord)
{
   Views();
   // The view id, four zero words for the value, then the box: 11 words in all.
   auto box = [](uint32 id, SVGA3dVolumeBox b) {
      return Words32({ id, 0, 0, 0, 0, b.x, b.y, b.z, b.w, b.h, b.d });
   };
   // Boxes are checked against the view: x 1 with width 64 ends at 65 in a target 64 wide. The
   // volume box from z 1 is refused although 1 + 7 stays within the 8 slices, so fitting is not
   // enough there and the box has to cover the depth from z 0.
   const Case cases[] = {
      { "clear a render target", ReplayFifo_CmdDXClearRenderTargetView,
        Words32({ kRTV, 0, 0, 0, 0 }), true },
      { "clear a missing render target", ReplayFifo_CmdDXClearRenderTargetView,
        Words32({ 9, 0, 0, 0, 0 }), false },
      { "clear a render-target box", ReplayFifo_CmdDXClearRenderTargetViewBox,
        box(kRTV, { 0, 0, 0, 64, 64, 1 }), true },
      { "clear past the render target", ReplayFifo_CmdDXClearRenderTargetViewBox,
        box(kRTV, { 1, 0, 0, 64, 64, 1 }), false },
      { "clear a depth view", ReplayFifo_CmdDXClearDepthStencilView, Words32({ 3, kDSV, 0 }),
        true },
      { "clear a missing depth view", ReplayFifo_CmdDXClearDepthStencilView,
        Words32({ 3, 9, 0 }), false },
      { "clear a UA view", ReplayFifo_CmdDXClearUAViewUint, Words32({ kUAV, 1, 2, 3, 4 }), true },
      { "clear a UA view as float", ReplayFifo_CmdDXClearUAViewFloat,
        Words32({ kUAV, 0, 0, 0, 0 }), true },
      { "clear a volume UA box", ReplayFifo_CmdDXClearUAViewBox,
        box(kVolumeUAV, { 0, 0, 0, 16, 16, 8 }), true },
      { "clear a volume UA box from z 1", ReplayFifo_CmdDXClearUAViewBox,
        box(kVolumeUAV, { 0, 0, 1, 16, 16, 7 }), false },
      { "clear a UA box past the view", ReplayFifo_CmdDXClearUAViewBox,
        box(kUAV, { 0, 0, 0, 65, 1, 1 }), false },
      { "clear short", ReplayFifo_CmdDXClearUAViewUint, Words32({ kUAV, 1, 2, 3 }), false },
   };
   for (const Case &c : cases) {
      // Marks something dirty before each row, as otherwise the record could be empty already and
      // the check after an accepted clear would prove nothing.
      context->dirty.flags |= QEL3DDX_DIRTY_VIEWPORTS;
      const bool taken = Run(c.handler, c.payload) == kDone;
      EXPECT_EQ(taken, c.accepted) << c.name;
      if (taken) {
         EXPECT_EQ(context->dirty.flags, 0u) << c.name << ": a clear resets the dirty record";
      }
   }
   // The same mark as in the loop, this time expected to survive.
   context->dirty.flags |= QEL3DDX_DIRTY_VIEWPORTS;
   EXPECT_EQ(Run(ReplayFifo_CmdDXGenMips, Words32({ kSRV })), kDone);
   EXPECT_TRUE(context->dirty.flags & QEL3DDX_DIRTY_VIEWPORTS) << "mip generation does not";
   EXPECT_EQ(Run(ReplayFifo_CmdDXGenMips, Words32({ 9 })), kFailed);
}

/*
 * A view destroyed while bound leaves every slot that binds it, guest id
 * and render-side id, before its render-side view goes: a clear or a draw
 * after it never hands the renderer a view that is gone.
 */
TEST_F(DXDrawViewTest, ADestroyedViewLeavesEverySlotThatBindsIt)
{
   Views();
   // The view to be destroyed sits in slots 1 and 2, so an unbind that stops at the first match
   // would be noticed. The view in slot 0 must stay.
   ASSERT_EQ(Run(ReplayFifo_CmdDXSetRenderTargets, Words32({ kDSV, kRTV, kRTV2, kRTV2 })), kDone);
   for (uint32 type : { kVertex, kPixel, kCompute }) {
      // Slots 5 and 6 of three stages hold the same view, six bindings that one destroy command
      // has to find.
      ASSERT_EQ(Run(ReplayFifo_CmdDXSetShaderResources, Words32({ 5, type, kSRV, kSRV })), kDone);
   }
   // The splice index 3 comes after the three render targets. The views are stored from index 0
   // whatever the splice, which is why slot 0 is read below.
   ASSERT_EQ(Run(ReplayFifo_CmdDXSetUAViews, Words32({ 3, kUAV })), kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdDXSetCSUAViews, Words32({ 2, kUAV, kVolumeUAV })), kDone);
   ASSERT_EQ(Draw(), kDone);
   const QEL3dDXContextState &st = context->state;
   // One row for each kind of view. The slots are given as a function and not as values because
   // they are read twice, before and after the destroy command, and the second reading must see
   // the current context.
   const struct {
      const char *what;
      Handler destroy;
      uint32 view;
      std::function<std::vector<std::pair<uint32, uint32>>()> slots;   /* guest, render-side */
      uint32 validBit;
      /* The dirty record reaches every slot the view left, so the next apply re-reads them. */
      std::function<bool(const QEL3dDXContextDirty &)> rereads;
   } kinds[] = {
      { "render target", ReplayFifo_CmdDXDestroyRenderTargetView, kRTV2,
        [&] { return std::vector<std::pair<uint32, uint32>>{
                 { context->renderTargetViewId[1], st.renderTargetViews[1] },
                 { context->renderTargetViewId[2], st.renderTargetViews[2] } }; },
        QSVGADX_VALID_RT_VIEW,
        [](const QEL3dDXContextDirty &d) {
           // A count covers the slots from 0 up, so reaching slot 2 takes at least 3.
           return (d.flags & QEL3DDX_DIRTY_RENDER_TARGETS) != 0 && d.renderTargetCount >= 3;
        } },
      { "depth stencil", ReplayFifo_CmdDXDestroyDepthStencilView, kDSV,
        [&] { return std::vector<std::pair<uint32, uint32>>{
                 { context->depthStencilViewId, st.depthStencilView } }; },
        QSVGADX_VALID_DS_VIEW,
        [](const QEL3dDXContextDirty &d) { return (d.flags & QEL3DDX_DIRTY_RENDER_TARGETS) != 0; } },
      { "shader resource", ReplayFifo_CmdDXDestroyShaderResourceView, kSRV,
        [&] {
           std::vector<std::pair<uint32, uint32>> out;
           for (uint32 type : { kVertex, kPixel, kCompute }) {
              for (uint32 slot : { 5u, 6u }) {
                 // Bindings are indexed by shader type, which starts at 1, and the stages of the
                 // state by type minus one.
                 out.push_back({ context->bindings[type].srViewId[slot],
                                 st.stages[type - 1].shaderResources[slot] });
              }
           }
           return out;
        },
        QSVGADX_VALID_SR_VIEW,
        [](const QEL3dDXContextDirty &d) {
           bool all = (d.flags & QEL3DDX_DIRTY_SHADER_RESOURCES) != 0;
           for (uint32 type : { kVertex, kPixel, kCompute }) {
              // Here the dirty record has a bit for each stage and, within it, a bit for each
              // slot: 3 << 5 is 0x60, slots 5 and 6. Both levels are needed for the renderer to
              // read the slots again.
              all = all && (d.shaderResourceStages & (1u << (type - 1))) != 0 &&
                    (d.stages[type - 1].shaderResourceMask[0] & (3ull << 5)) == (3ull << 5);
           }
           return all;
        } },
      { "unordered access", ReplayFifo_CmdDXDestroyUAView, kUAV,
        [&] { return std::vector<std::pair<uint32, uint32>>{
                 { context->uaViewId[0], st.uaViews[0] },
                 { context->csUaViewId[2], st.csUAViews[2] } }; },
        QSVGADX_VALID_UA_VIEW | QSVGADX_VALID_CS_UA_VIEW,
        [](const QEL3dDXContextDirty &d) {
           const uint32 both = QEL3DDX_DIRTY_UAVIEWS | QEL3DDX_DIRTY_CS_UAVIEWS;
           // The view was in slot 0 of the graphics list and slot 2 of the compute list, so the
           // counts must reach 1 and 3.
           return (d.flags & both) == both && d.uaViewCount >= 1 && d.csUAViewCount >= 3;
        } },
   };
   for (const auto &k : kinds) {
      SCOPED_TRACE(k.what);
      for (auto [guest, render] : k.slots()) {
         // Makes sure the view really is bound on both sides first. If it were not, the checks
         // after the destroy command would pass without showing anything.
         ASSERT_EQ(guest, k.view);
         ASSERT_NE(render, QELRENDEROPS_INVALID_ID);
      }
      // Empties the record, so that the marks examined below come from the destroy command.
      context->dirty = {};
      ASSERT_EQ(Run(k.destroy, Words32({ k.view })), kDone);
      for (auto [guest, render] : k.slots()) {
         EXPECT_EQ(guest, SVGA3D_INVALID_ID);
         EXPECT_EQ(render, QELRENDEROPS_INVALID_ID);
      }
      EXPECT_TRUE(k.rereads(context->dirty));
      // With the bit cleared the next draw checks this kind of view again and does not rely on the
      // verdict from before.
      EXPECT_EQ(context->validBits & k.validBit, 0u);
      // The draw must succeed at the first attempt, as the slots are already empty and no missing
      // id is left for the preparation to find.
      EXPECT_EQ(Draw(), kDone);
   }
   // Only the destroyed ids were removed: slot 0 of the targets and slot 3 of the compute views
   // held other views of the same kinds.
   EXPECT_EQ(context->renderTargetViewId[0], kRTV) << "other views stay";
   EXPECT_EQ(context->csUaViewId[3], kVolumeUAV);
}

TEST_F(DXDrawViewTest, APreparationChecksTheOutputsAndFollowsTheirSurfaces)
{
   Views();
   RenderMain_RegisterSwitchParticipant(RENDERMAIN_SWITCH_REPLAY, &kReplaySwitch);
   ASSERT_EQ(Run(ReplayFifo_CmdDXSetRenderTargets, Words32({ kDSV, kRTV })), kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdDXSetShaderResources, Words32({ 0, kPixel, kSRV })), kDone);
   // Splice 1 places the view right after the single render target in slot 0.
   ASSERT_EQ(Run(ReplayFifo_CmdDXSetUAViews, Words32({ 1, kUAV })), kDone);
   EXPECT_EQ(Draw(), kDone);

   /* Sample counts of the targets must agree. */
   ASSERT_EQ(Run(ReplayFifo_CmdDXSetRenderTargets, Words32({ kDSV, kMSRTV })), kDone);
   EXPECT_EQ(Draw(), kFailed);
   EXPECT_FALSE(context->validBits & QSVGADX_VALID_MULTISAMPLE_RT);
   // With the depth view gone, the 4-sample target has nothing to disagree with.
   ASSERT_EQ(Run(ReplayFifo_CmdDXSetRenderTargets, Words32({ SVGA3D_INVALID_ID, kMSRTV })), kDone);
   EXPECT_EQ(Draw(), kDone);

   /* A destroyed render-target view leaves the context at once; drawing goes on without it. */
   ASSERT_EQ(Run(ReplayFifo_CmdDXSetRenderTargets, Words32({ kDSV, kRTV, kRTV2 })), kDone);
   ASSERT_EQ(Run(ReplayFifo_CmdDXDestroyRenderTargetView, Words32({ kRTV2 })), kDone);
   // Checked before any draw: the destroy command itself has emptied the slot, so the draw that
   // follows does not fail as it would after a destroyed sampler.
   EXPECT_EQ(context->renderTargetViewId[1], SVGA3D_INVALID_ID);
   EXPECT_EQ(context->state.renderTargetViews[1], SVGA3D_INVALID_ID);
   EXPECT_TRUE(context->dirty.flags & QEL3DDX_DIRTY_RENDER_TARGETS);
   EXPECT_FALSE(context->validBits & QSVGADX_VALID_RT_VIEW);
   EXPECT_EQ(Draw(), kDone);

   /* A switch: every view has a new render side, the next draw binds it. */
   ReplayFifo_UnloadForBackendSwitch();
   QELReplay_ReloadAfterBackendSwitch();
   EXPECT_EQ(Draw(), kDone);
   // Looked up again through the guest id, since the reload gave the view a new render-side
   // object. The preparation has to replace the old id for each kind of view, as the checks below
   // confirm.
   EXPECT_EQ(context->state.renderTargetViews[0], QSVGADXView_LookupRTView(SVGA3D_INVALID_ID, kRTV)->renderId);
   EXPECT_EQ(context->state.depthStencilView, QSVGADXView_LookupDSView(SVGA3D_INVALID_ID, kDSV)->renderId);
   EXPECT_EQ(context->state.stages[1].shaderResources[0],
             QSVGADXView_LookupSRView(SVGA3D_INVALID_ID, kSRV)->renderId);
   EXPECT_EQ(context->state.uaViews[0], QSVGADXView_LookupUAView(SVGA3D_INVALID_ID, kUAV)->renderId);

   /* The colour surface goes: its views leave the context, drawing goes on without them. */
   ASSERT_EQ(Run(ReplayFifo_CmdDestroySurface, Words32({ kColor })), kDone);
   EXPECT_EQ(context->renderTargetViewId[0], SVGA3D_INVALID_ID);
   EXPECT_EQ(Draw(), kDone);
   RenderMain_RegisterSwitchParticipant(RENDERMAIN_SWITCH_REPLAY, nullptr);
}

} // namespace
