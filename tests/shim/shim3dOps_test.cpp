/*
 * The shim's render operations, views, state objects, host shader ids,
 * colour clamping and upload ring, against the recording fake backend.
 */
#include "lib/zngi/zngiShaders.h"
#include "public/svga3d_formats.h"
#include "tests/shim/shimTestEnv.h"

#include <array>
#include <cmath>
#include <functional>

using namespace shimtest;

namespace {

// Runs the shim's entry points against a recording backend and checks what arrives there: the
// slot, its recorded arguments, the descriptions handed over and the context state left behind.
// B() gives access to the records, where calls holds one entry per backend call, and views,
// samplers and drawDirty keep what was passed along. The records pile up during a test, so tests
// with several steps take a count first and compare against it. Surfaces are defined through the
// render-ops layer, and ids handed back by the shim index its tables in Shim3DGlobal. The video
// tests draw in the shim's internal context and read its state after the draw.
class ShimOps : public ShimEnv {
protected:
   // The base set-up has to come first, because Start works on the environment it prepares. A test
   // that needs other options calls Stop and then Start with them, as the one with the video
   // blitter off does.
   void SetUp() override
   {
      ShimEnv::SetUp();
      Start();
   }
};

/* ---- The context-bound family ---------------------------------------- */

TEST_F(ShimOps, EachOperationReachesItsBackendSlotWithHandles)
{
   uint32 rtDesc[3] = { 0, 0, 1 };
   uint32 rtv = Shim3D_DXDefineRenderTargetView(7, SVGA3D_R8G8B8A8_UNORM, 3, rtDesc);
   uint32 dsv = Shim3D_DXDefineDepthStencilView(8, SVGA3D_D32_FLOAT, 3, 0, 0, 1, 0);
   uint32 uavDesc[4] = { 0, 16, 0, 0 };
   uint32 uav = Shim3D_DXDefineUAView(9, SVGA3D_R32_UINT, 1, uavDesc, 0);
   uint32 srvDesc[4] = { 0, 0, 1, 1 };
   uint32 srv = Shim3D_DXDefineShaderResourceView(7, SVGA3D_R8G8B8A8_UNORM, 3, srvDesc);
   // The backend is given the handle stored in the table for the view's kind, not the id the guest
   // uses. The handles are fetched before the rows are built so that the expected arguments can
   // contain them.
   VKRResourceView *hRT = Shim3DGlobal.renderTargetViews[rtv];
   VKRResourceView *hDS = Shim3DGlobal.depthStencilViews[dsv];
   VKRResourceView *hUA = Shim3DGlobal.unorderedAccessViews[uav];
   VKRResourceView *hSR = Shim3DGlobal.shaderResourceViews[srv];

   uint32 cid = NewContext();
   DXState s;
   const float color[4] = { 0.25f, 0, 0, 1 };
   const uint32 value[4] = { 5, 0, 0, 0 };
   const float fvalue[4] = { 2.5f, 0, 0, 0 };
   SVGA3dVolumeBox box = { 1, 0, 0, 3, 1, 1 };
   SVGA3dSurfaceImageId img = { 7, 0, 0 };
   SVGA3dVolumeCopyBox copy = {};

   // The operations capture the locals above by reference, so the context id, state, boxes and
   // colours must stay alive until the loop has run.
   struct Row {
      const char *name;
      std::function<void()> op;
      uint32 slot;
      // What the fake records for the slot, compared in full. It is a selection of the parameters:
      // a clear colour shows up as its first and last component, a box as x and width, so { 1, 0,
      // 0, 3, 1, 1 } gives 1 and 3. Entries are 64 bits wide, which is why the -1 of the indexed
      // draw is expected sign-extended.
      std::vector<uint64> args;
      // False for the operations that take no context id; for those the recorded context is not
      // compared.
      bool contextBound;
   } rows[] = {
      { "draw", [&] { Shim3D_DXDraw(cid, &s.state, &s.dirty, 3, 1); }, SLOT(DXDraw), { 3, 1 },
        true },
      { "draw indexed",
        [&] { Shim3D_DXDrawIndexed(cid, &s.state, &s.dirty, 6, 2, -1); }, SLOT(DXDrawIndexed),
        { 6, 2, (uint64)(int64)-1 }, true },
      { "draw instanced",
        [&] { Shim3D_DXDrawInstanced(cid, &s.state, &s.dirty, 3, 4, 0, 1); },
        SLOT(DXDrawInstanced), { 3, 4, 0, 1 }, true },
      { "draw instanced indirect",
        [&] { Shim3D_DXDrawInstancedIndirect(cid, &s.state, &s.dirty, 12, 16); },
        SLOT(DXDrawInstancedIndirect), { 12, 16 }, true },
      { "draw indexed instanced",
        [&] { Shim3D_DXDrawIndexedInstanced(cid, &s.state, &s.dirty, 6, 2, 1, 3, 4); },
        SLOT(DXDrawIndexedInstanced), { 6, 2, 1, 3, 4 }, true },
      { "draw indexed instanced indirect",
        [&] { Shim3D_DXDrawIndexedInstancedIndirect(cid, &s.state, &s.dirty, 12, 20); },
        SLOT(DXDrawIndexedInstancedIndirect), { 12, 20 }, true },
      { "draw auto", [&] { Shim3D_DXDrawAuto(cid, &s.state, &s.dirty); }, SLOT(DXDrawAuto),
        { 0 }, true },
      { "dispatch", [&] { Shim3D_DXDispatch(cid, &s.state, &s.dirty, 2, 3, 4); },
        SLOT(DXDispatch), { 2, 3, 4 }, true },
      { "dispatch indirect",
        [&] { Shim3D_DXDispatchIndirect(cid, &s.state, &s.dirty, 12, 8); },
        SLOT(DXDispatchIndirect), { 12, 8 }, true },
      { "clear render target",
        [&] { Shim3D_DXClearRenderTargetView(cid, &s.state, &s.dirty, rtv, color); },
        SLOT(DXClearRenderTargetView), { P(hRT), F(0.25f), F(1.0f) }, true },
      { "clear render target box",
        [&] { Shim3D_DXClearRenderTargetViewBox(cid, &s.state, &s.dirty, rtv, &box, color); },
        SLOT(DXClearRenderTargetViewBox), { P(hRT), 1, 3 }, true },
      { "clear depth-stencil",
        [&] { Shim3D_DXClearDepthStencilView(cid, &s.state, &s.dirty, 3, 7, dsv, 0.5f); },
        SLOT(DXClearDepthStencilView), { P(hDS), 3, 7, F(0.5f) }, true },
      { "clear UAV uint",
        [&] { Shim3D_DXClearUAViewUint(cid, &s.state, &s.dirty, uav, value); },
        SLOT(DXClearUAViewUint), { P(hUA), 5 }, true },
      { "clear UAV float",
        [&] { Shim3D_DXClearUAViewFloat(cid, &s.state, &s.dirty, uav, fvalue); },
        SLOT(DXClearUAViewFloat), { P(hUA), F(2.5f) }, true },
      { "clear UAV box",
        [&] { Shim3D_DXClearUAViewBox(cid, &s.state, &s.dirty, uav, &box, value); },
        SLOT(DXClearUAViewBox), { P(hUA) }, true },
      { "mip generation passes filter 2",
        [&] { Shim3D_DXGenMips(cid, &s.state, &s.dirty, srv); }, SLOT(DXGenMips),
        { P(hSR), 2 }, true },
      { "predicated copy", [&] { Shim3D_DXPredCopy(cid, &s.state, &s.dirty, 7, 8); },
        SLOT(DXPredCopy), { 7, 8 }, true },
      { "predicated convert", [&] { Shim3D_DXPredConvert(cid, &s.state, &s.dirty, 7, 8); },
        SLOT(DXPredConvert), { 7, 8 }, true },
      { "predicated resolve",
        [&] { Shim3D_DXPredResolveCopy(cid, &s.state, &s.dirty, &img, &img, 5); },
        SLOT(DXPredResolveCopy), { 5 }, true },
      { "predicated region copy",
        [&] { Shim3D_DXPredCopyRegion(cid, &s.state, &s.dirty, &img, &img, &copy, TRUE); },
        SLOT(DXPredCopyRegion), {}, true },
      { "predicated transfer",
        [&] { Shim3D_DXPredTransferFromBuffer(cid, &s.state, &s.dirty, 9, 0, 4, 0, &img, &box); },
        SLOT(DXPredTransferFromBuffer), { 9 }, true },
      { "structure count", [&] { Shim3D_DXSetStructureCount(uav, 11); },
        SLOT(DXSetStructureCount), { P(hUA), 11 }, false },
      { "copy structure count", [&] { Shim3D_DXCopyStructureCount(uav, 9, 4); },
        SLOT(DXCopyStructureCount), { P(hUA), 9, 4 }, false },
      { "transfer", [&] { Shim3D_DXTransferFromBuffer(9, 0, 4, 0, &img, &box); },
        SLOT(DXTransferFromBuffer), { 9 }, false },
   };
   for (Row &r : rows) {
      SCOPED_TRACE(r.name);
      size_t before = B().calls.size();
      r.op();
      // Exactly one call per operation. This must hold before back() is looked at, or the record
      // examined could belong to another row.
      ASSERT_EQ(before + 1, B().calls.size());
      const Call &c = B().calls.back();
      EXPECT_EQ(r.slot, c.slot);
      EXPECT_EQ(r.args, c.args);
      if (r.contextBound) {
         EXPECT_EQ(cid, c.cid);
         // The backend must receive the shim's own context object for the id, not just the number.
         EXPECT_EQ(Shim3DContext_Get(cid), c.ctx);
      }
   }
   // Readback is checked by its result, so it stands outside the table. The 7 differs from the 11
   // set by the structure count row, so it cannot be an echo of that call.
   EXPECT_EQ(7u, Shim3D_DXReadbackStructureCount(uav));
}

TEST_F(ShimOps, ADrawHandsTheBackendTheAppliedChanges)
{
   uint32 cid = NewContext();
   DXState s;
   // The guest's dirty bits are translated into the shim's own. Two bits go in, and three come out
   // at this first draw of the new context: viewports, topology and also the render states, which
   // the test never marked.
   s.dirty.flags = QEL3DDX_DIRTY_VIEWPORTS | QEL3DDX_DIRTY_TOPOLOGY;
   s.dirty.viewportCount = 1;
   s.state.viewports[0] = { 0, 0, 64, 64, 0, 1 };
   s.state.topology = 4;
   Shim3D_DXDraw(cid, &s.state, &s.dirty, 3, 0);
   ASSERT_EQ(1u, B().drawDirty.size());
   EXPECT_EQ((uint32)(SHIM3D_DIRTY_VIEWPORTS | SHIM3D_DIRTY_INPUT_TOPOLOGY |
                      SHIM3D_DIRTY_RENDER_STATES),
             B().drawDirty[0].flags);
   EXPECT_EQ(1, B().drawDirty[0].viewportCount);
   // The topology is also stored in the shim's context, so the draw applied the guest state and
   // did not merely forward the flags.
   EXPECT_EQ(4u, Shim3DContext_Get(cid)->topology);
}

TEST_F(ShimOps, BlitsPassTheirFilterAndFlags)
{
   QELRenderOpsSurfaceDesc d = FakeRenderOps_Surface2D(SVGA3D_R8G8B8A8_UNORM, 8, 8, 3);
   uint32 sid = QELRenderOps_DefineSurface(QELRenderOps_GetTable(), &d);
   SVGA3dSurfaceImageId img = { sid, 0, 0 };
   SVGA3dVolumeBox box = { 0, 0, 0, 8, 8, 1 };
   // The caller's mode and what the backend sees as third argument. Modes 1 and 2 both arrive as
   // 1, while 3 arrives as 0 and is not cut down to the nearest known mode.
   struct {
      uint32 mode;
      uint64 passed;
   } stretch[] = { { 0, 0 }, { 1, 1 }, { 2, 1 }, { 3, 0 } };
   for (auto &r : stretch) {
      Shim3D_StretchBlt(&img, &img, &box, &box, r.mode);
      EXPECT_EQ(r.passed, B().Last(SLOT(StretchBlt))->args[2]) << r.mode;
   }
   Shim3D_DXPresentBlt(&img, &img, 0xFF, box, box);
   // A present uses the same slot as a stretch and is told apart by the 7 in the place where
   // stretches carry 0 or 1. The 0xFF given by the caller is not what arrives there.
   EXPECT_EQ(7u, B().Last(SLOT(StretchBlt))->args[2]);
   QELRenderOps_DestroySurface(QELRenderOps_GetTable(), sid);
}

TEST_F(ShimOps, SurfaceDefinitionPassesTheDescriptionInOrder)
{
   QELRenderOpsSurfaceDesc d = FakeRenderOps_Surface2D(SVGA3D_R8G8B8A8_UNORM, 16, 8, 3);
   // The fields get different values where possible, such as 5 mip levels, bind flags 0x28 and
   // quality level 6, so that swapped arguments show up in the comparison below.
   d.numMipLevels = 5;
   d.miscFlags = 1;
   d.bindFlags = 0x28;
   d.usage = 2;
   d.bufferStride = 4;
   d.multisamplePattern = 1;
   d.qualityLevel = 6;
   uint32 sid = QELRenderOps_DefineSurface(QELRenderOps_GetTable(), &d);
   const Call *c = B().Last(SLOT(DefineSurface));
   ASSERT_NE(nullptr, c);
   // This is the order of the backend's arguments, not of the description's fields: usage and bind
   // flags come before the mip count, the size follows the quality level, and the buffer stride is
   // last.
   std::vector<uint64> want = { sid, SVGA3D_R8G8B8A8_UNORM, QELRENDEROPS_TYPE_2D, 2, 0x28, 1,
                                5, 1, 1, 6, 16, 8, 1, 1, 4 };
   EXPECT_EQ(want, c->args);
   QELRenderOps_DestroySurface(QELRenderOps_GetTable(), sid);
   EXPECT_EQ(sid, B().Last(SLOT(DestroySurface))->args[0]);
}

/* ---- Views and objects ------------------------------------------------ */

TEST_F(ShimOps, ViewDescriptionsByKindAndDimension)
{
   struct Row {
      const char *name;
      std::function<uint32()> define;
      // The whole description in the field order of Shim3DViewDesc. The guest's dimension is
      // expected less one: 3 becomes 2, 6 becomes 5 and 1 becomes 0. A change to the order of the
      // struct's fields must be carried into each row.
      Shim3DViewDesc want;
   } rows[] = {
      { "texture SRV",
        [] {
           // The guest gives first mip, first slice, mip count, slice count; the description keeps
           // each range together. So 1, 2, 3, 4 is expected as 1, 3, 2, 4.
           uint32 d[4] = { 1, 2, 3, 4 };
           return Shim3D_DXDefineShaderResourceView(5, SVGA3D_R8G8B8A8_UNORM, 3, d);
        },
        { SHIM3D_VIEW_SR, 5, SVGA3D_R8G8B8A8_UNORM, 0, {}, 2, 1, 3, 2, 4, 0, 0, 0, {}, 0 } },
      { "extended-buffer SRV",
        [] {
           // For a buffer the words are an element range and flags: 16, 32 and 1 land in the later
           // fields, while the mip and slice ranges get the defaults of one level and one slice.
           uint32 d[4] = { 16, 32, 1, 0 };
           return Shim3D_DXDefineShaderResourceView(5, SVGA3D_R32_TYPELESS, 6, d);
        },
        { SHIM3D_VIEW_SR, 5, SVGA3D_R32_TYPELESS, 0, {}, 5, 0, 1, 0, 1, 16, 32, 1, {}, 0 } },
      { "buffer RTV",
        [] {
           uint32 d[3] = { 8, 4, 0 };
           return Shim3D_DXDefineRenderTargetView(5, SVGA3D_R32_FLOAT, 1, d);
        },
        { SHIM3D_VIEW_RT, 5, SVGA3D_R32_FLOAT, 0, {}, 0, 0, 1, 0, 1, 8, 4, 0, {}, 0 } },
      { "3D RTV slice",
        [] {
           // The words are mip 2, slice 4 and one slice. A render target shows a single mip level,
           // so the mip count is expected as 1 although the guest did not give it.
           uint32 d[3] = { 2, 4, 1 };
           return Shim3D_DXDefineRenderTargetView(5, SVGA3D_R8G8B8A8_UNORM, 4, d);
        },
        { SHIM3D_VIEW_RT, 5, SVGA3D_R8G8B8A8_UNORM, 0, {}, 3, 2, 1, 4, 1, 0, 0, 0, {}, 0 } },
      { "read-only DSV",
        [] { return Shim3D_DXDefineDepthStencilView(5, SVGA3D_D32_FLOAT, 3, 1, 0, 1, 3); },
        { SHIM3D_VIEW_DS, 5, SVGA3D_D32_FLOAT, 0, {}, 2, 1, 1, 0, 1, 0, 0, 3, {}, 0 } },
      { "buffer UAV: no mips",
        [] {
           // Unlike the buffer views above, this one expects a mip count of 0. The 9 given as the
           // last argument ends up in the description's last field.
           uint32 d[4] = { 0, 64, 2, 0 };
           return Shim3D_DXDefineUAView(5, SVGA3D_R32_UINT, 1, d, 9);
        },
        { SHIM3D_VIEW_UA, 5, SVGA3D_R32_UINT, 0, {}, 0, 0, 0, 0, 1, 0, 64, 2, {}, 9 } },
   };
   for (Row &r : rows) {
      SCOPED_TRACE(r.name);
      uint32 id = r.define();
      EXPECT_NE(SHIM3D_INVALID_ID, id);
      const Shim3DViewDesc &got = B().views.back();
      // The comparison is bytewise over the entire struct, so fields that a kind of view does not
      // use count as well and must be zero.
      EXPECT_EQ(0, memcmp(&r.want, &got, sizeof got));
   }
}

TEST_F(ShimOps, ViewIdsAreReusedLowestFirstAndRefusalsLeaveNoTrace)
{
   uint32 d[4] = { 0, 0, 1, 1 };
   // A freshly started shim has empty tables, so ten definitions must give the ids 0 to 9 in
   // order.
   for (uint32 i = 0; i < 10; i++) {
      EXPECT_EQ(i, Shim3D_DXDefineShaderResourceView(5, SVGA3D_R8G8B8A8_UNORM, 3, d));
   }
   // The handle has to be read before the destroy, because the table entry is given up by it and
   // refilled by the next definition.
   VKRResourceView *three = Shim3DGlobal.shaderResourceViews[3];
   Shim3D_DXDestroyShaderResourceView(3);
   EXPECT_EQ(P(three), B().Last(SLOT(DestroyView))->args[0]);
   // Ids 0 to 2 and 4 to 9 are still taken, so the lowest free one is 3 and not 10.
   EXPECT_EQ(3u, Shim3D_DXDefineShaderResourceView(5, SVGA3D_R8G8B8A8_UNORM, 3, d));

   // Here the backend itself refuses, after the shim has picked an id. The id must be given back:
   // the next successful definition gets 10, where a leaked one would make it 11.
   B().refuseViews = true;
   EXPECT_EQ(SHIM3D_INVALID_ID, Shim3D_DXDefineShaderResourceView(5, 2, 3, d));
   B().refuseViews = false;
   EXPECT_EQ(10u, Shim3D_DXDefineShaderResourceView(5, SVGA3D_R8G8B8A8_UNORM, 3, d));
}

/* Every table that fills up refuses with all ones, without asking the backend. */
TEST_F(ShimOps, FullTablesRefuseTheNextDefinition)
{
   // These inputs are captured by reference in the rows and reused for each definition, so they
   // must outlive the loop.
   std::vector<QELRenderOpsBlendTarget> targets(8);
   QELRenderOpsElementDesc element = {};
   uint32 strides[4] = {};
   QELRenderOpsStreamOutputEntry entry = {};
   uint32 rtDesc[3] = { 0, 0, 1 };
   // One row per table, with its capacity and a matching pair of define and destroy. The define
   // must succeed with unchanged input as often as the table has entries.
   struct Row {
      const char *name;
      uint32 capacity;
      std::function<uint32()> define;
      std::function<void(uint32)> destroy;
   } rows[] = {
      { "render-target views", SHIM3D_NUM_RT_VIEWS,
        [&] { return Shim3D_DXDefineRenderTargetView(5, SVGA3D_R8G8B8A8_UNORM, 3, rtDesc); },
        Shim3D_DXDestroyRenderTargetView },
      { "element layouts", SHIM3D_NUM_ELEMENT_LAYOUTS,
        [&] { return Shim3D_DXDefineElementLayout(&element, 1); },
        Shim3D_DXDestroyElementLayout },
      { "blend states", SHIM3D_NUM_BLEND_STATES,
        [&] { return Shim3D_DXDefineBlendState(0, 0, targets.data(), 8); },
        Shim3D_DXDestroyBlendState },
      { "stream outputs", SHIM3D_NUM_STREAM_OUTPUTS,
        [&] { return Shim3D_DXDefineStreamOutput(1, 1, ~0u, strides, &entry); },
        Shim3D_DXDestroyStreamOutput },
      { "depth-stencil states", 1024,
        [] { return Shim3D_DXDefineDepthStencilState(1, 1, 2, 0, 0, 0, 0, 0, 1, 1, 1, 8, 1, 1, 1, 8); },
        Shim3D_DXDestroyDepthStencilState },
      { "rasterizer states", 1024,
        [] {
           return Shim3D_DXDefineRasterizerState(3, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0);
        },
        Shim3D_DXDestroyRasterizerState },
   };
   for (Row &r : rows) {
      SCOPED_TRACE(r.name);
      for (uint32 i = 0; i < r.capacity; i++) {
         // The ids must count up from 0 without gaps, which also shows that the table was empty at
         // the start. An assertion is used because one early refusal would make the rest of the
         // row meaningless.
         ASSERT_EQ(i, r.define());
      }
      // Taken after the table is full, so that the refused definition alone is measured. An
      // unchanged count means the shim turned it down before calling the backend.
      size_t calls = B().calls.size();
      EXPECT_EQ(SHIM3D_INVALID_ID, r.define());
      EXPECT_EQ(calls, B().calls.size());
      // Emptying the table must make it usable again from id 0, and the last destroy leaves it as
      // empty as it was found.
      for (uint32 i = 0; i < r.capacity; i++) {
         r.destroy(i);
      }
      EXPECT_EQ(0u, r.define());
      r.destroy(0);
   }
}

TEST_F(ShimOps, ABackendWithoutAFreeContextRefusesTheContext)
{
   // The fake hands out this value as the id of the next context, and all ones stands for none
   // free.
   B().nextContextId = SHIM3D_INVALID_ID;
   EXPECT_EQ(SHIM3D_INVALID_ID, QELRenderOps_DefineContext(TRUE));
   EXPECT_EQ(0u, QELRenderOps_GetContextState(511)) << "no context is marked for it";
   // The id comes from the backend and is not counted by the shim, so the definition after the
   // refusal must return exactly the 7 set here.
   B().nextContextId = 7;
   EXPECT_EQ(7u, NewContext()) << "nothing of the refusal is left in the shim";
}

TEST_F(ShimOps, SamplerDescriptionsFromTheGuestFilter)
{
   const float border[4] = { 1, 0, 0, 1 };
   const float inf = INFINITY;
   struct Row {
      const char *name;
      // The rows show how the filter is split: 0x01 alone makes the mip filter linear, 0x80 turns
      // on comparison and 0x40 asks for anisotropy. In the description 1 is point and 2 is linear,
      // so 0x01 gives mip 2, mag 1 and min 1.
      uint32 filter;
      uint32 anisotropy;
      float minLOD, maxLOD;
      uint8 mip, mag, min, compare;
      // The guest's count is kept when the filter is anisotropic: 0x55 with 8 gives 8. Otherwise
      // it becomes 1, even when the guest asks for 16 as in the first row.
      uint32 wantAnisotropy;
      // Non-finite values are replaced by 0 before the range is put in order. An infinite minimum
      // with maximum 3 gives 0 to 3, where ordering first would give 3 to 3. A NaN maximum becomes
      // 0, and the minimum of 1 is then pulled down to 0 as well.
      float wantMin, wantMax;
   } rows[] = {
      { "point", 0x00, 16, 0, 4, 1, 1, 1, 0, 1, 0, 4 },
      { "linear everything, comparison", 0x95, 1, 0, 4, 2, 2, 2, 1, 1, 0, 4 },
      { "anisotropic keeps the guest's count", 0x55, 8, 1, 9, 2, 2, 2, 0, 8, 1, 9 },
      { "minimum above maximum takes the maximum", 0x01, 4, 5, 2, 2, 1, 1, 0, 1, 2, 2 },
      { "infinite minimum becomes 0", 0x00, 1, inf, 3, 1, 1, 1, 0, 1, 0, 3 },
      { "NaN maximum becomes 0", 0x00, 1, 1, NAN, 1, 1, 1, 0, 1, 0, 0 },
   };
   for (Row &r : rows) {
      SCOPED_TRACE(r.name);
      uint32 id = Shim3D_DXDefineSamplerState(r.filter, 1, 2, 3, 0.5f, r.anisotropy, 4, border,
                                              r.minLOD, r.maxLOD);
      ASSERT_NE(SHIM3D_INVALID_ID, id);
      const Shim3DSamplerDesc &d = B().samplers.back();
      EXPECT_EQ(r.mip, d.mipFilter);
      EXPECT_EQ(r.mag, d.magFilter);
      EXPECT_EQ(r.min, d.minFilter);
      EXPECT_EQ(r.compare, d.compareEnable);
      EXPECT_EQ(r.wantAnisotropy, d.maxAnisotropy);
      EXPECT_EQ(r.wantMin, d.minLOD);
      EXPECT_EQ(r.wantMax, d.maxLOD);
      // The address modes are passed as 1, 2 and 3, so the 3 shows that the third one reaches W
      // and is not mixed up with its neighbours.
      EXPECT_EQ(3u, d.addressW);
      EXPECT_EQ(0.5f, d.lodBias);
      EXPECT_EQ(1.0f, d.borderColor[0]);
      Shim3D_DXDestroySamplerState(id);
   }
}

TEST_F(ShimOps, BlendStatesReachTheBackendUnchanged)
{
   std::vector<QELRenderOpsBlendTarget> targets(8);
   targets[0].srcBlend = 5;
   uint32 id = Shim3D_DXDefineBlendState(1, 1, targets.data(), 8);
   // The record holds the two leading flags, the source blend of the first target and the number
   // of targets.
   EXPECT_EQ((std::vector<uint64>{ 1, 1, 5, 8 }), B().Last(SLOT(DefineBlendState))->args);
   // Read before the destroy, which sets the table entry to null; the backend must be given this
   // handle and not the id.
   VKRBlendState *h = Shim3DGlobal.blendStates[id];
   Shim3D_DXDestroyBlendState(id);
   EXPECT_EQ(P(h), B().Last(SLOT(DestroyBlendState))->args[0]);
   EXPECT_EQ(nullptr, Shim3DGlobal.blendStates[id]);
}

/* ---- Host shader ids ---------------------------------------------------- */

TEST_F(ShimOps, HostShaderIdsRunOutWithoutEndingTheProcess)
{
   std::vector<uint32> ids;
   // Takes each id there is, in order from 0, so that the next request meets a full table.
   for (uint32 i = 0; i < SHIM3D_NUM_HOST_SHADERS; i++) {
      ids.push_back(Shim3DContext_TryAllocShaderId());
      ASSERT_EQ(i, ids.back());
   }
   EXPECT_EQ(SHIM3D_INVALID_ID, Shim3DContext_TryAllocShaderId());
   /* With no cached program to evict, the shim's own id is the guest's error. */
   EXPECT_DEATH(Shim3DContext_AllocShaderId(), "SVGA Error Panic");
   // The death check above runs in a child process, so all ids are still taken here. Freeing 5
   // therefore leaves one free id, and the next allocation must return it.
   Shim3D_DestroyHostShader(5);
   EXPECT_EQ(5u, B().Last(SLOT(DestroyShader))->args[0]);
   EXPECT_EQ(5u, Shim3DContext_TryAllocShaderId());
   /* Ids out of range are ignored by the DX destroy. */
   size_t calls = B().calls.size();
   Shim3D_DXDestroyShader(SHIM3D_INVALID_ID);
   // The first value past the valid range, since ids run from 0 to one less than this.
   Shim3D_DXDestroyShader(SHIM3D_NUM_HOST_SHADERS);
   EXPECT_EQ(calls, B().calls.size());
}

/* ---- Colour clamping ---------------------------------------------------- */

TEST_F(ShimOps, ClearColoursAreClampedToTheFormat)
{
   // Float formats pass values through. UNORM limits to 0 to 1 with NaN as 0, and SNORM to -1 to
   // 1. Integer formats limit to the channel's range and drop the fraction towards zero: 3.7 gives
   // 3 and -1.5 gives -1. The range is per channel, so with R10G10B10A2_UINT 2000 becomes 1023
   // while 9 in the two-bit alpha becomes 3.
   struct Row {
      uint32 format;
      float in[4];
      float out[4];
   } rows[] = {
      { SVGA3D_R32G32B32A32_FLOAT, { 5, -5, 1e30f, 0.5f }, { 5, -5, 1e30f, 0.5f } },
      { SVGA3D_R8G8B8A8_UNORM, { 2, -1, NAN, 0.5f }, { 1, 0, 0, 0.5f } },
      { SVGA3D_R8G8B8A8_SNORM, { 2, -3, 0.25f, -0.5f }, { 1, -1, 0.25f, -0.5f } },
      { SVGA3D_R10G10B10A2_UINT, { 2000, 3.7f, -1, 9 }, { 1023, 3, 0, 3 } },
      { SVGA3D_R8G8B8A8_SINT, { 200, -200, -1.5f, 7.9f }, { 127, -128, -1, 7 } },
      { SVGA3D_R32G32B32A32_UINT, { 5e9f, 1, 2, 3 }, { 4294967295.0f, 1, 2, 3 } },
   };
   for (Row &r : rows) {
      SCOPED_TRACE(r.format);
      float c[4];
      // The clamp works in place, so it gets a copy and the row keeps its input.
      memcpy(c, r.in, sizeof c);
      Shim3D_ClampColorToFormat(r.format, c);
      for (int i = 0; i < 4; i++) {
         // Exact comparison is possible because the expected values are floats too. The largest
         // 32-bit integer has no exact float, and the literal 4294967295.0f rounds to the same
         // nearest value on the expected side.
         EXPECT_EQ(r.out[i], c[i]) << "component " << i;
      }
   }
}

/* ---- The upload ring ---------------------------------------------------- */

TEST_F(ShimOps, RingUploadsAppendAndWrapSynchronised)
{
   ShimRingBuffer ring;
   // The size is 512 times 192 bytes, so the uploads below fill the ring to its last byte before
   // one has to wrap.
   SHIM_RingBuffer_Define(&ring, 98304, 1, 0);
   ASSERT_EQ(ring.sid, B().Last(SLOT(DefineSurface))->args[0]);
   const QELRenderOpsSurfaceDesc *desc = QELRenderOps_GetSurface(ring.sid);
   EXPECT_EQ((uint32)SVGA3D_BUFFER, desc->format);
   EXPECT_EQ(98304u, desc->width);
   EXPECT_EQ(1u, desc->bindFlags);
   // The ring's surface is registered in the same table as other surfaces but marked as the shim's
   // own.
   EXPECT_EQ((uint32)QELRenderOpsSurface_Shim, desc->kind);

   uint8 data[192] = {};
   // A reference to the fake's list, so that up.back() follows each further upload.
   const std::vector<FakeRenderOpsCall> &up = FakeRenderOps_State().uploads;
   for (uint32 i = 0; i < 513; i++) {
      uint32 offset;
      SHIM_RingBuffer_Upload(&ring, data, sizeof data, &offset);
      // Uploads 0 to 511 land at i times 192, the last at 98112 and ending exactly at 98304.
      // Number 512 finds no room and goes back to 0.
      ASSERT_EQ(i < 512 ? i * 192 : 0u, offset) << i;
      ASSERT_EQ(offset, up.back().box.x);
      // An append touches bytes not used since the last wrap, so it can be mapped without waiting.
      // A wrap writes over data that earlier draws may still read, and so it must be synchronised.
      bool sync = (up.back().flags & QELRENDEROPS_MAP_UNSYNCHRONIZED) == 0;
      ASSERT_EQ(i == 512, sync) << i;
   }
   uint32 offset;
   // The wrapped upload took bytes 0 to 191, so this one starts at 192 and ends at 198. The next
   // starts at 200, because the ring rounds the position up to keep uploads aligned.
   SHIM_RingBuffer_Upload(&ring, data, 6, &offset);
   EXPECT_EQ(192u, offset);
   SHIM_RingBuffer_Upload(&ring, data, 4, &offset);
   EXPECT_EQ(200u, offset);
   SHIM_RingBuffer_Destroy(&ring);
   // The destroyed ring must not keep its old surface id, and the same struct can then be defined
   // again as below.
   EXPECT_EQ(SHIM3D_INVALID_ID, ring.sid);

   /* An upload that ends exactly at the end does not wrap. */
   SHIM_RingBuffer_Define(&ring, 384, 4, 0);
   // Two uploads of 192 bytes fill the 384 exactly. The second must stay at 192 and
   // unsynchronised; a room check that also rejected an exact fit would send it to 0.
   SHIM_RingBuffer_Upload(&ring, data, 192, &offset);
   SHIM_RingBuffer_Upload(&ring, data, 192, &offset);
   EXPECT_EQ(192u, offset);
   EXPECT_NE(0u, up.back().flags & QELRENDEROPS_MAP_UNSYNCHRONIZED);
   SHIM_RingBuffer_Destroy(&ring);
}

/* ---- Video clears ------------------------------------------------------- */

TEST_F(ShimOps, VideoClearsTheBoxOrBothPlanesOfNV12)
{
   const float color[4] = { 255.0f, 128.0f, 64.0f, 1.0f };
   SVGA3dVolumeBox box = { 2, 4, 0, 6, 8, 1 };
   struct Row {
      uint32 format;
      uint16 bind;
      std::vector<uint32> viewFormats; /* one per clear */
      // Position and width of each clear. The chroma plane of NV12 has half the size, so x 2 and
      // width 6 become 1 and 3.
      std::vector<uint64> boxX, boxW;
   } rows[] = {
      { SVGA3D_B8G8R8A8_UNORM, QELRENDEROPS_BIND_RENDER_TARGET, { SVGA3D_B8G8R8A8_UNORM },
        { 2 }, { 6 } },
      { SVGA3D_NV12, QELRENDEROPS_BIND_RENDER_TARGET, { SVGA3D_R8_UNORM, SVGA3D_R8G8_UNORM },
        { 2, 1 }, { 6, 3 } },
      /* Not a render target: nothing, and one log line for the process. */
      { SVGA3D_B8G8R8A8_UNORM, 0, {}, {}, {} },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(r.format);
      QELRenderOpsSurfaceDesc d = FakeRenderOps_Surface2D(r.format, 16, 16, 3);
      d.bindFlags = r.bind;
      uint32 sid = QELRenderOps_DefineSurface(QELRenderOps_GetTable(), &d);
      // Both counts are taken after the surface is defined, so that the differences below belong
      // to the clear alone.
      size_t clears = B().Count(SLOT(DXClearRenderTargetViewBox));
      size_t views = B().views.size();
      QELRenderOpsVideoSurface target = { sid, { 0, 0, 1 } };
      Shim3D_ClearVideoBox(&target, color, &box);
      ASSERT_EQ(clears + r.viewFormats.size(), B().Count(SLOT(DXClearRenderTargetViewBox)));
      // One view is made per clear, and the surface without the render-target flag must get
      // neither.
      ASSERT_EQ(views + r.viewFormats.size(), B().views.size());
      for (size_t i = 0; i < r.viewFormats.size(); i++) {
         // The new views start at the old count and come in plane order, luma before chroma.
         EXPECT_EQ(r.viewFormats[i], B().views[views + i].format);
         EXPECT_EQ((uint32)SHIM3D_VIEW_RT, B().views[views + i].kind);
      }
      if (!r.viewFormats.empty()) {
         const Call *c = B().Last(SLOT(DXClearRenderTargetViewBox));
         // The box is compared for the last clear, which for NV12 is the one of the halved chroma
         // plane.
         EXPECT_EQ(r.boxX.back(), c->args[1]);
         EXPECT_EQ(r.boxW.back(), c->args[2]);
      }
      QELRenderOps_DestroySurface(QELRenderOps_GetTable(), sid);
   }
   EXPECT_NE(log->Text().find("Shim3D_ClearVideoBox:: Can't do clearvideobox on a surface without "
                            "QEL3D_SURFACE_BIND_RENDER_TARGET flag."),
             std::string::npos);
}

TEST_F(ShimOps, PlainVideoBlitOfAWholeFrameIsAStretchBlit)
{
   QELRenderOpsSurfaceDesc d = FakeRenderOps_Surface2D(SVGA3D_B8G8R8A8_UNORM, 32, 16, 3);
   d.bindFlags = QELRENDEROPS_BIND_RENDER_TARGET | QELRENDEROPS_BIND_SHADER_RESOURCE;
   uint32 src = QELRenderOps_DefineSurface(QELRenderOps_GetTable(), &d);
   // The description is reused for the target with another format and twice the width. Neither a
   // format change nor scaling takes the blit off the plain path.
   d.format = SVGA3D_R8G8B8A8_UNORM;
   d.width = 64;
   uint32 dst = QELRenderOps_DefineSurface(QELRenderOps_GetTable(), &d);
   QELRenderOpsVideoSurface target = { dst, { 0, 0, 1 } };
   QELRenderOpsVideoStream params = {};
   params.box = { 0, 0, 0, 64, 16, 1 };
   QELRenderOpsVideoBltStream stream = {};
   stream.source = { src, { 0, 0, 1 } };
   stream.params.boxA = { 0, 0, 0, 32, 16, 1 };
   stream.params.boxB = { 0, 0, 0, 64, 16, 1 };
   // This value belongs to the plain case; the rotation test below sets 2 to leave it.
   stream.params.word36 = 1;
   size_t before = B().Count(SLOT(StretchBlt));
   // The target box covers the whole target, the source box the whole source, and the stream fills
   // the target box. There is nothing to clear, convert or cut off, so one backend stretch is
   // enough.
   Shim3D_VideoBltNoViewFormat(&target, 0, &params, 1, &stream);
   ASSERT_EQ(before + 1, B().Count(SLOT(StretchBlt)));
   const Call *c = B().Last(SLOT(StretchBlt));
   EXPECT_EQ(src, c->args[0]);
   EXPECT_EQ(dst, c->args[1]);
   EXPECT_EQ(1u, c->args[2]) << "filtered";
   QELRenderOps_DestroySurface(QELRenderOps_GetTable(), src);
   QELRenderOps_DestroySurface(QELRenderOps_GetTable(), dst);
}

/* A stream with an empty destination rectangle leaves the target in the background colour. */
TEST_F(ShimOps, VideoBlitOfAHiddenStreamClearsTheTarget)
{
   QELRenderOpsSurfaceDesc d = FakeRenderOps_Surface2D(SVGA3D_B8G8R8A8_UNORM, 16, 16, 3);
   d.bindFlags = QELRENDEROPS_BIND_RENDER_TARGET | QELRENDEROPS_BIND_SHADER_RESOURCE;
   uint32 src = QELRenderOps_DefineSurface(QELRenderOps_GetTable(), &d);
   d.format = SVGA3D_NV12;
   uint32 nv12 = QELRenderOps_DefineSurface(QELRenderOps_GetTable(), &d);
   const float background[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
   struct Row {
      uint32 dst;
      SVGA3dVolumeBox target;
      // Expected numbers of clears of a whole view and of boxes. A target box as large as the
      // surface is cleared as a whole view, a smaller one as a box, NV12 takes one box per plane,
      // and an empty target box clears nothing.
      size_t whole, boxes;
   } rows[] = {
      { src, { 0, 0, 0, 16, 16, 1 }, 1, 0 },
      { src, { 4, 4, 0, 8, 8, 1 }, 0, 1 },
      { nv12, { 4, 4, 0, 8, 8, 1 }, 0, 2 },
      { src, { 0, 0, 0, 0, 0, 1 }, 0, 0 },
   };
   for (const Row &r : rows) {
      SCOPED_TRACE(&r - rows);
      QELRenderOpsVideoSurface target = { r.dst, { 0, 0, 1 } };
      QELRenderOpsVideoStream params = {};
      // The background colour travels as four raw floats in this byte field.
      memcpy(params.bytes2, background, sizeof background);
      params.box = r.target;
      // The destination rectangle boxB stays zero from the initialiser, and this is what hides the
      // stream.
      QELRenderOpsVideoBltStream stream = {};
      stream.source = { src, { 0, 0, 1 } };
      stream.params.boxA = { 0, 0, 0, 16, 16, 1 };
      stream.params.word36 = 1;
      size_t whole = B().Count(SLOT(DXClearRenderTargetView));
      size_t boxes = B().Count(SLOT(DXClearRenderTargetViewBox));
      Shim3D_VideoBltNoViewFormat(&target, 0, &params, 1, &stream);
      EXPECT_EQ(whole + r.whole, B().Count(SLOT(DXClearRenderTargetView)));
      EXPECT_EQ(boxes + r.boxes, B().Count(SLOT(DXClearRenderTargetViewBox)));
   }
   // The first row is the one that clears a whole view, so the last such call is still its own,
   // with 0.25 as the first colour component.
   EXPECT_EQ(F(0.25f), B().Last(SLOT(DXClearRenderTargetView))->args[1]);
   QELRenderOps_DestroySurface(QELRenderOps_GetTable(), src);
   QELRenderOps_DestroySurface(QELRenderOps_GetTable(), nv12);
}

TEST_F(ShimOps, VideoOperationsDoNothingWithTheVideoBlitterOff)
{
   // The option is read at start, so the shim from the fixture has to be stopped and started again
   // with it.
   Stop();
   Start({ "qel.shim.enableVideoBlitter=FALSE" });
   QELRenderOpsSurfaceDesc d = FakeRenderOps_Surface2D(SVGA3D_B8G8R8A8_UNORM, 16, 16, 3);
   d.bindFlags = QELRENDEROPS_BIND_RENDER_TARGET;
   uint32 sid = QELRenderOps_DefineSurface(QELRenderOps_GetTable(), &d);
   // Counted after the surface is defined, since that definition reaches the backend too.
   size_t calls = B().calls.size();
   const float color[4] = {};
   SVGA3dVolumeBox box = { 0, 0, 0, 4, 4, 1 };
   QELRenderOpsVideoSurface target = { sid, { 0, 0, 1 } };
   Shim3D_ClearVideoBox(&target, color, &box);
   QELRenderOpsVideoStream params = {};
   // The boxes are not empty and the surface is a render target, so with the blitter on both calls
   // would have work to do. That nothing is recorded comes from the option.
   params.box = box;
   QELRenderOpsVideoBltStream stream = {};
   stream.source = target;
   stream.params.boxA = stream.params.boxB = box;
   stream.params.word36 = 1;
   Shim3D_VideoBltNoViewFormat(&target, 0, &params, 1, &stream);
   EXPECT_EQ(calls, B().calls.size());
   EXPECT_EQ(SHIM3D_INVALID_ID, Shim3DGlobal.vertexRing.sid) << "no rings either";
   QELRenderOps_DestroySurface(QELRenderOps_GetTable(), sid);
}

/* ---- Video blits through the conversion shader ------------------------- */

/* A render-target and shader-resource surface of the fake layer. */
uint32
VideoSurface(uint32 format, uint32 w, uint32 h)
{
   QELRenderOpsSurfaceDesc d = FakeRenderOps_Surface2D(format, w, h, 3);
   // Both flags are set because the same helper makes sources, which are viewed as shader
   // resources, and targets, which are viewed as render targets. The caller destroys the surface.
   d.bindFlags = QELRENDEROPS_BIND_RENDER_TARGET | QELRENDEROPS_BIND_SHADER_RESOURCE;
   return QELRenderOps_DefineSurface(QELRenderOps_GetTable(), &d);
}

/* The records of one stream's blit as the replay hands them over. */
struct VideoBlit {
   QELRenderOpsVideoSurface target;
   QELRenderOpsVideoStream params = {};
   QELRenderOpsVideoBltStream stream = {};

   // Sets up one unrotated stream over a coloured background. The boxes are the area to fill on
   // the target, the part of the source to read, and where that part lands, in target pixels. A
   // test may change further fields before Run.
   VideoBlit(uint32 dst, uint32 src, SVGA3dVolumeBox targetBox, SVGA3dVolumeBox srcBox,
             SVGA3dVolumeBox dstBox)
      : target{ dst, { 0, 0, 1 } }
   {
      const float background[4] = { 0.25f, 0.5f, 0.75f, 1.0f };
      memcpy(params.bytes2, background, sizeof background);
      params.box = targetBox;
      stream.source = { src, { 0, 0, 1 } };
      stream.params.boxA = srcBox;
      stream.params.boxB = dstBox;
      // The conversion shader's key carries this value as its fieldScale: 1 here, and 32 in the
      // source-format test that sets 32.
      stream.params.word36 = 1;
   }
   // Can be called repeatedly with the same records, which is how the caching of shaders, views
   // and samplers is tested.
   void Run() { Shim3D_VideoBltNoViewFormat(&target, 0, &params, 1, &stream); }
};

/* Quad vertex i of the last ring upload: {x, y, source u, source v}. */
std::array<float, 4>
UploadedVertex(uint32 i)
{
   const std::vector<uint8> &bytes = FakeRenderOps_State().uploads.back().bytes;
   float v[SHIM3D_QUAD_FLOATS];
   EXPECT_EQ(sizeof v, bytes.size());
   memcpy(v, bytes.data(), sizeof v);
   // A vertex has 12 floats: position in 0 to 3, source coordinates from 4, destination
   // coordinates from 8. Vertex 3 therefore starts at float 36.
   const float *q = &v[i * SHIM3D_QUAD_VERTEX_FLOATS];
   return { q[0], q[1], q[4], q[5] };
}

// Turns the pointer into the call list into a position, so that two calls can be compared for
// order. A slot that was never called gives SIZE_MAX, which makes a check that it came before
// another call fail.
size_t
IndexOfLast(uint32 slot)
{
   const Call *c = B().Last(slot);
   return c == nullptr ? SIZE_MAX : (size_t)(c - B().calls.data());
}

/*
 * A stream into part of a larger target rectangle: the target is cleared
 * to the background and scissored, the quad covers the stream's rectangle,
 * and the conversion shader, views and sampler are made once: the same
 * blit again changes nothing but the ring offset of its vertices.
 */
TEST_F(ShimOps, VideoBlitDrawsTheStreamThroughItsConversionShader)
{
   const uint32 src = VideoSurface(SVGA3D_B8G8R8A8_UNORM, 32, 16);
   const uint32 dst = VideoSurface(SVGA3D_R8G8B8A8_UNORM, 64, 32);
   // The target box spans x 8 to 56 and y 4 to 28 of a 64 by 32 surface, and the stream covers x
   // 16 to 48 and y 8 to 24 inside it. The remaining border is what has to show the background.
   VideoBlit blit(dst, src, { 8, 4, 0, 48, 24, 1 }, { 0, 0, 0, 32, 16, 1 },
                  { 16, 8, 0, 32, 16, 1 });
   blit.Run();

   ASSERT_EQ(1u, B().Count(SLOT(DXDraw)));
   const Call *draw = B().Last(SLOT(DXDraw));
   // Video blits draw in the shim's internal context, so a guest context's bindings are not
   // touched.
   EXPECT_EQ(Shim3DGlobal.internalContextId, draw->cid);
   EXPECT_EQ((std::vector<uint64>{ 4, 0 }), draw->args);
   // This points at the live context and not at a copy, so it shows the state after the latest
   // draw, also after the second blit further down.
   const Shim3DContext *ctx = draw->ctx;

   /* Background first, over the target rectangle. */
   ASSERT_LT(IndexOfLast(SLOT(DXClearRenderTargetViewBox)), IndexOfLast(SLOT(DXDraw)));
   const Call *clear = B().Last(SLOT(DXClearRenderTargetViewBox));
   // The clear takes x 8 and width 48 from the target box, not the stream's 16 and 32.
   EXPECT_EQ((std::vector<uint64>{ P(ctx->renderTargetViews[0]), 8, 48 }), clear->args);

   // The viewport is the whole surface, because the quad's positions are worked out relative to
   // it. Limiting the output to the target box is left to the scissor.
   const Shim3DViewport &vp = ctx->viewports[0];
   EXPECT_EQ((std::vector<float>{ 0, 0, 64, 32, 0, 1 }),
             (std::vector<float>{ vp.x, vp.y, vp.width, vp.height, vp.minDepth, vp.maxDepth }));
   EXPECT_EQ(1, ctx->renderState.scissorEnable);
   const Shim3DScissorRect &sc = ctx->scissorRects[0];
   // The scissor holds edges and not sizes: right is 8 + 48 = 56 and bottom is 4 + 24 = 28.
   EXPECT_EQ((std::vector<int32>{ 8, 4, 56, 28 }),
             (std::vector<int32>{ sc.left, sc.top, sc.right, sc.bottom }));
   EXPECT_EQ(SHIM3D_INVALID_ID, ctx->indexBuffer.sid);
   EXPECT_EQ(SHIM3D_INVALID_ID, ctx->constantBuffers[SHIM3D_STAGE_PS][0].sid);
   EXPECT_EQ(5u, ctx->topology);

   /* One source view as itself, one target view, one clamped linear sampler. */
   ASSERT_EQ(2u, B().views.size());
   EXPECT_EQ((uint32)SHIM3D_VIEW_SR, B().views[0].kind);
   EXPECT_EQ((uint32)SVGA3D_B8G8R8A8_UNORM, B().views[0].format);
   EXPECT_EQ(src, B().views[0].sid);
   EXPECT_EQ((uint32)SHIM3D_VIEW_RT, B().views[1].kind);
   EXPECT_EQ((uint32)SVGA3D_R8G8B8A8_UNORM, B().views[1].format);
   EXPECT_EQ(dst, B().views[1].sid);
   EXPECT_NE(nullptr, ctx->shaderResources[SHIM3D_STAGE_PS][0]);
   EXPECT_EQ(nullptr, ctx->shaderResources[SHIM3D_STAGE_PS][1]);
   ASSERT_EQ(1u, B().samplers.size());
   const Shim3DSamplerDesc &sd = B().samplers[0];
   EXPECT_EQ((std::vector<uint32>{ 3, 3, 3, 0, 2, 2, 0 }),
             (std::vector<uint32>{ sd.addressU, sd.addressV, sd.addressW, sd.mipFilter,
                                   sd.magFilter, sd.minFilter, sd.nonSeamlessCube }));
   EXPECT_EQ(0.0f, sd.maxLOD);
   EXPECT_NE(nullptr, ctx->samplers[SHIM3D_STAGE_PS][0]);

   /* The pass-through quad over the stream's rectangle, from the vertex ring. */
   EXPECT_EQ(Shim3DGlobal.vertexRing.sid, ctx->vertexBuffers[0].sid);
   // 12 floats of 4 bytes each, which makes 192 bytes for the four vertices.
   EXPECT_EQ(48u, ctx->vertexBuffers[0].stride);
   EXPECT_EQ(FakeRenderOps_State().uploads.back().box.x, ctx->vertexBuffers[0].offset);
   // Left edge 16 of 64 gives 2 * 16 / 64 - 1 = -0.5, and top edge 8 of 32 gives 1 - 2 * 8 / 32 =
   // 0.5, since clip space points up. The source is read whole, so its coordinates run from 0 to
   // 1.
   EXPECT_EQ((std::array<float, 4>{ -0.5f, 0.5f, 0.0f, 0.0f }), UploadedVertex(0));
   EXPECT_EQ((std::array<float, 4>{ 0.5f, -0.5f, 1.0f, 1.0f }), UploadedVertex(3));
   EXPECT_EQ(Shim3DGlobal.shaders.passThroughVS, ctx->shaders[SHIM3D_STAGE_VS].shaderId);
   // The cache finds the shader by the complete key, so the fields left at zero here must be zero
   // in the blit's key as well.
   ZNGIFormatConvertKey key = {};
   key.srcFormat = SVGA3D_B8G8R8A8_UNORM;
   key.dstFormat = SVGA3D_R8G8B8A8_UNORM;
   key.fieldScale = 1;
   const uint32 *ps = (const uint32 *)LRUCache_Lookup(Shim3DGlobal.shaders.videoBlitShaders, &key);
   ASSERT_NE(nullptr, ps);
   EXPECT_EQ(*ps, ctx->shaders[SHIM3D_STAGE_PS].shaderId);

   /* Every change of the first blit reached the backend... */
   const Shim3DDirtyState &first = B().drawDirty.back();
   const uint32 changed = SHIM3D_DIRTY_VIEWPORTS | SHIM3D_DIRTY_SCISSOR_RECTS |
                          SHIM3D_DIRTY_RENDER_TARGETS | SHIM3D_DIRTY_RENDER_STATES |
                          SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_INPUT_BUFFERS |
                          SHIM3D_DIRTY_INPUT_LAYOUT | SHIM3D_DIRTY_SHADER_RESOURCES |
                          SHIM3D_DIRTY_SAMPLER;
   // Other bits may be set too; this asks only that none of the listed ones is missing.
   EXPECT_EQ(changed, first.flags & changed);
   EXPECT_NE(0u, first.renderStates & SHIM3D_RS_BIT(SHIM3D_RS_SCISSOR_ENABLE));
   // The mask has one bit per slot, so 1 means slot 0 alone.
   EXPECT_EQ(1u, first.stages[SHIM3D_STAGE_PS].samplerMask);
   EXPECT_EQ(1u, first.stages[SHIM3D_STAGE_PS].shaderResourceMask[0]);

   /* ...and the same blit again only moves the vertices along the ring. */
   const size_t defines = B().Count(SLOT(DefineShader)) + B().Count(SLOT(DefineView)) +
                          B().Count(SLOT(DXDefineSamplerState));
   blit.Run();
   EXPECT_EQ(defines, B().Count(SLOT(DefineShader)) + B().Count(SLOT(DefineView)) +
                         B().Count(SLOT(DXDefineSamplerState)));
   // An exact match: had a cached object been made or bound anew, its flag would appear here
   // beside the vertex buffer's.
   EXPECT_EQ((uint32)SHIM3D_DIRTY_INPUT_BUFFERS, B().drawDirty.back().flags);
   EXPECT_EQ(0u, B().drawDirty.back().renderStates);
   // The first quad took bytes 0 to 191 of the ring, so the second starts at 192.
   EXPECT_EQ(192u, ctx->vertexBuffers[0].offset);
   QELRenderOps_DestroySurface(QELRenderOps_GetTable(), src);
   QELRenderOps_DestroySurface(QELRenderOps_GetTable(), dst);
}

/*
 * A rotated stream keeps its positions and turns its source coordinates
 * a quarter turn per step; a stream that covers the whole target draws
 * without scissor and without clearing first.
 */
TEST_F(ShimOps, VideoBlitRotationTurnsTheSourceCoordinates)
{
   const uint32 src = VideoSurface(SVGA3D_B8G8R8X8_UNORM, 16, 16);
   const uint32 dst = VideoSurface(SVGA3D_B8G8R8A8_UNORM, 16, 16);
   using UV = std::array<float, 2>;
   const UV tl = { 0, 0 }, tr = { 1, 0 }, bl = { 0, 1 }, br = { 1, 1 };
   struct Row {
      uint8 rotation;
      // With rotation 1 the top-left vertex reads the source's bottom-left and the top-right
      // vertex its top-left, so the picture appears turned clockwise. Rotation 2 swaps opposite
      // corners, and 3 turns the other way.
      UV uv[4]; /* of the top-left, top-right, bottom-left and bottom-right vertices */
   } rows[] = {
      { 0, { tl, tr, bl, br } },
      { 1, { bl, tl, br, tr } },
      { 2, { br, bl, tr, tl } },
      { 3, { tr, br, tl, bl } },
   };
   const SVGA3dVolumeBox all = { 0, 0, 0, 16, 16, 1 };
   for (const Row &r : rows) {
      SCOPED_TRACE((int)r.rotation);
      VideoBlit blit(dst, src, all, all, all);
      blit.stream.params.tail[0] = r.rotation;
      blit.stream.params.word36 = 2; /* not the plain case, even unrotated */
      size_t draws = B().Count(SLOT(DXDraw));
      blit.Run();
      ASSERT_EQ(draws + 1, B().Count(SLOT(DXDraw)));
      // The quad covers the full target in each row; rotation must show in the source coordinates
      // alone.
      const float pos[4][2] = { { -1, 1 }, { 1, 1 }, { -1, -1 }, { 1, -1 } };
      for (uint32 i = 0; i < 4; i++) {
         EXPECT_EQ((std::array<float, 4>{ pos[i][0], pos[i][1], r.uv[i][0], r.uv[i][1] }),
                   UploadedVertex(i))
            << i;
      }
      EXPECT_EQ(0, B().Last(SLOT(DXDraw))->ctx->renderState.scissorEnable);
   }
   // Checked after all rows, so none of the four blits may have cleared anything.
   EXPECT_EQ(0u, B().Count(SLOT(DXClearRenderTargetViewBox)) +
                    B().Count(SLOT(DXClearRenderTargetView)));
   EXPECT_EQ(0u, B().Count(SLOT(StretchBlt)));
   QELRenderOps_DestroySurface(QELRenderOps_GetTable(), src);
   QELRenderOps_DestroySurface(QELRenderOps_GetTable(), dst);
}

/*
 * The source view and the shader key by source format: YUY2 as G8R8_G8B8
 * (or RGBA when the backend reads it so), NV12 as its two planes in slots
 * 0 and 1 with one sampler for both, AYUV as RGBA under its own key byte.
 */
TEST_F(ShimOps, VideoSourcesAreViewedAsTheirConversionShaderReadsThem)
{
   struct Row {
      uint32 format;
      uint8 yuy2AsRGBA;
      std::vector<uint32> views; /* shader-resource view formats, slot order */
      // The key does not always follow the view: NV12 is keyed by its first plane's format, and
      // AYUV by its own format although it is viewed as RGBA.
      uint8 keySource;
   } rows[] = {
      { SVGA3D_YUY2, 0, { SVGA3D_G8R8_G8B8_UNORM }, SVGA3D_G8R8_G8B8_UNORM },
      { SVGA3D_YUY2, 1, { SVGA3D_R8G8B8A8_UNORM }, SVGA3D_R8G8B8A8_UNORM },
      { SVGA3D_NV12, 0, { SVGA3D_R8_UNORM, SVGA3D_R8G8_UNORM }, SVGA3D_R8_UNORM },
      { SVGA3D_AYUV, 0, { SVGA3D_R8G8B8A8_UNORM }, SVGA3D_AYUV },
      { SVGA3D_B8G8R8X8_UNORM_SRGB, 0, { SVGA3D_B8G8R8X8_UNORM_SRGB },
        SVGA3D_B8G8R8X8_UNORM_SRGB },
   };
   const uint32 dst = VideoSurface(SVGA3D_R16G16B16A16_FLOAT, 32, 32);
   for (const Row &r : rows) {
      SCOPED_TRACE(r.format);
      // Set before the source is created, because the choice of view format depends on it. Each
      // row makes a new source, so no view from a previous row is reused.
      Shim3DGlobal.caps.yuy2AsRGBA = r.yuy2AsRGBA;
      const uint32 src = VideoSurface(r.format, 32, 32);
      const SVGA3dVolumeBox all = { 0, 0, 0, 32, 32, 1 };
      // The stream fills only x 0 to 16 of the 32 wide target, which leaves a part for the
      // background and makes a clear necessary.
      VideoBlit blit(dst, src, all, all, { 0, 0, 0, 16, 32, 1 });
      blit.params.byte0 = 1; /* one field: point sampling */
      // The output colour space in the key below is the low byte of this word, 2.
      blit.params.word20 = 0x302;
      blit.stream.params.byte34 = 1;
      blit.stream.params.byte35 = 4;
      blit.stream.params.word36 = 32;
      size_t views = B().views.size();
      size_t clears = B().Count(SLOT(DXClearRenderTargetView));
      blit.Run();
      std::vector<uint32> sources;
      for (size_t i = views; i < B().views.size(); i++) {
         // The target's view is recorded in the same list, so only shader-resource views are
         // collected.
         if (B().views[i].kind == SHIM3D_VIEW_SR) {
            sources.push_back(B().views[i].format);
         }
      }
      EXPECT_EQ(r.views, sources);
      const Shim3DContext *ctx = B().Last(SLOT(DXDraw))->ctx;
      for (size_t i = 0; i < r.views.size(); i++) {
         EXPECT_NE(nullptr, ctx->shaderResources[SHIM3D_STAGE_PS][i]);
         // The second NV12 plane is read through the same sampler object as the first, so both
         // slots must hold the same handle.
         EXPECT_EQ(ctx->samplers[SHIM3D_STAGE_PS][0], ctx->samplers[SHIM3D_STAGE_PS][i]);
      }
      EXPECT_EQ(1, B().samplers.back().magFilter);
      EXPECT_EQ(1, B().samplers.back().minFilter);
      ZNGIFormatConvertKey key = {};
      key.srcFormat = r.keySource;
      key.dstFormat = SVGA3D_R16G16B16A16_FLOAT;
      key.evenField = 1;
      key.fieldMode = 1;
      key.streamColorSpace = 4;
      key.outputColorSpace = 2;
      key.fieldScale = 32;
      EXPECT_NE(nullptr, LRUCache_Lookup(Shim3DGlobal.shaders.videoBlitShaders, &key));
      /* The stream covers half the target; an AYUV one draws over what the target held. */
      EXPECT_EQ(clears + (r.format != SVGA3D_AYUV), B().Count(SLOT(DXClearRenderTargetView)));
      Shim3DContext *internal = Shim3DContext_Get(Shim3DGlobal.internalContextId);
      QELRenderOps_DestroySurface(QELRenderOps_GetTable(), src);
      // Destroying the surface must also unbind its view from the internal context, or the next
      // draw there would still refer to it.
      EXPECT_EQ(nullptr, internal->shaderResources[SHIM3D_STAGE_PS][0]);
   }
   QELRenderOps_DestroySurface(QELRenderOps_GetTable(), dst);
}

/* An NV12 target is drawn twice: the luma plane, then the chroma plane at half size. */
TEST_F(ShimOps, VideoBlitIntoNV12DrawsTheChromaPlaneAtHalfSize)
{
   const uint32 src = VideoSurface(SVGA3D_B8G8R8A8_UNORM, 32, 32);
   const uint32 dst = VideoSurface(SVGA3D_NV12, 32, 32);
   VideoBlit blit(dst, src, { 4, 8, 0, 24, 16, 1 }, { 0, 0, 0, 32, 32, 1 },
                  { 8, 8, 0, 16, 16, 1 });
   blit.Run();
   ASSERT_EQ(2u, B().Count(SLOT(DXDraw)));
   std::vector<uint32> targets;
   for (const Shim3DViewDesc &v : B().views) {
      if (v.kind == SHIM3D_VIEW_RT) {
         targets.push_back(v.format);
      }
   }
   EXPECT_EQ((std::vector<uint32>{ SVGA3D_R8_UNORM, SVGA3D_R8G8_UNORM }), targets);
   /* Each plane cleared over its own target box before its draw. */
   std::vector<std::vector<uint64>> boxes;
   for (const Call &c : B().calls) {
      if (c.slot == SLOT(DXClearRenderTargetViewBox)) {
         boxes.push_back({ c.args[1], c.args[2] });
      }
   }
   // The chroma box is the luma box halved: x 4 and width 24 become 2 and 12.
   EXPECT_EQ((std::vector<std::vector<uint64>>{ { 4, 24 }, { 2, 12 } }), boxes);
   const Shim3DContext *ctx = B().Last(SLOT(DXDraw))->ctx;
   EXPECT_EQ(16.0f, ctx->viewports[0].width);
   EXPECT_EQ(16.0f, ctx->viewports[0].height);
   const Shim3DScissorRect &sc = ctx->scissorRects[0];
   // The target box of 4, 8 with size 24 by 16 becomes 2, 4 with size 12 by 8, so the edges are 2,
   // 4, 14 and 12. The luma scissor must not be left in place for the second draw.
   EXPECT_EQ((std::vector<int32>{ 2, 4, 14, 12 }),
             (std::vector<int32>{ sc.left, sc.top, sc.right, sc.bottom }));
   /* The quad lands on the same place of the half-size plane. */
   EXPECT_EQ((std::array<float, 4>{ -0.5f, 0.5f, 0.0f, 0.0f }), UploadedVertex(0));
   EXPECT_EQ(2u, B().drawDirty.size());
   // The second draw needs another target and another shader, because the plane's format is part
   // of the shader's key.
   EXPECT_NE(0u, B().drawDirty[1].flags & SHIM3D_DIRTY_RENDER_TARGETS);
   EXPECT_NE(0u, B().drawDirty[1].flags & SHIM3D_DIRTY_SHADERS);
   ZNGIFormatConvertKey key = {};
   key.srcFormat = SVGA3D_B8G8R8A8_UNORM;
   key.fieldScale = 1;
   for (uint8 plane : { SVGA3D_R8_UNORM, SVGA3D_R8G8_UNORM }) {
      key.dstFormat = plane;
      EXPECT_NE(nullptr, LRUCache_Lookup(Shim3DGlobal.shaders.videoBlitShaders, &key)) << +plane;
   }
   QELRenderOps_DestroySurface(QELRenderOps_GetTable(), src);
   QELRenderOps_DestroySurface(QELRenderOps_GetTable(), dst);
}

/* A stretch from AYUV is the video blitter's: a conversion draw, never the backend's copy. */
TEST_F(ShimOps, StretchBlitFromAYUVIsAVideoBlit)
{
   const uint32 src = VideoSurface(SVGA3D_AYUV, 16, 16);
   const uint32 dst = VideoSurface(SVGA3D_B8G8R8A8_UNORM, 32, 32);
   SVGA3dSurfaceImageId from = { src, 0, 0 }, to = { dst, 0, 0 };
   // The destination covers x 8 to 24 and the full height of the 32 by 32 target, which gives -0.5
   // to 0.5 across and 1 to -1 down.
   const SVGA3dVolumeBox srcBox = { 0, 0, 0, 16, 16, 1 }, dstBox = { 8, 0, 0, 16, 32, 1 };
   Shim3D_StretchBlt(&from, &to, &srcBox, &dstBox, 0);
   EXPECT_EQ(0u, B().Count(SLOT(StretchBlt)));
   ASSERT_EQ(1u, B().Count(SLOT(DXDraw)));
   // A stretch has no background colour, so the part of the target outside the destination box
   // must keep its content, and no scissor is needed either.
   EXPECT_EQ(0u, B().Count(SLOT(DXClearRenderTargetView)) +
                    B().Count(SLOT(DXClearRenderTargetViewBox)));
   EXPECT_EQ(0, B().Last(SLOT(DXDraw))->ctx->renderState.scissorEnable);
   EXPECT_EQ((std::array<float, 4>{ -0.5f, 1.0f, 0.0f, 0.0f }), UploadedVertex(0));
   EXPECT_EQ((std::array<float, 4>{ 0.5f, -1.0f, 1.0f, 1.0f }), UploadedVertex(3));
   ZNGIFormatConvertKey key = {};
   key.srcFormat = SVGA3D_AYUV;
   key.dstFormat = SVGA3D_B8G8R8A8_UNORM;
   key.fieldScale = 1;
   EXPECT_NE(nullptr, LRUCache_Lookup(Shim3DGlobal.shaders.videoBlitShaders, &key));
   QELRenderOps_DestroySurface(QELRenderOps_GetTable(), src);
   QELRenderOps_DestroySurface(QELRenderOps_GetTable(), dst);
}

/* ---- Quad blits --------------------------------------------------------- */

TEST_F(ShimOps, QuadVerticesMapBoxesOntoClipSpaceAndTextureSpace)
{
   struct Row {
      SVGA3dVolumeBox dst;
      SVGA3dExtent dstSize;
      bool withSource;
      // Used only when withSource is set. Without a source the builder gets null and must write
      // zeros as source coordinates.
      SVGA3dVolumeBox src;
      SVGA3dExtent srcSize;
      // Mode 1 asks for destination coordinates as well. In the third row y 32 to 64 of 64 gives
      // 0.5 to 1 there, while the mode 0 rows expect zeros.
      uint32 mode;
      float left, top, right, bottom;       /* positions */
      float su0, sv0, su1, sv1;             /* source coordinates */
      float du0, dv0, du1, dv1;             /* destination coordinates */
   } rows[] = {
      { { 0, 0, 0, 256, 256, 1 }, { 256, 256, 1 }, false, {}, {}, 0,
        -1, 1, 1, -1, 0, 0, 0, 0, 0, 0, 0, 0 },
      { { 64, 64, 0, 128, 128, 1 }, { 256, 256, 1 }, true, { 0, 0, 0, 32, 16, 1 }, { 64, 64, 1 },
        0, -0.5f, 0.5f, 0.5f, -0.5f, 0, 0, 0.5f, 0.25f, 0, 0, 0, 0 },
      { { 0, 32, 0, 16, 32, 1 }, { 64, 64, 1 }, true, { 8, 8, 0, 8, 8, 1 }, { 16, 32, 1 }, 1,
        -1, 0, -0.5f, -1, 0.5f, 0.25f, 1, 0.5f, 0, 0.5f, 0.25f, 1 },
      /* A signed origin left of and above the target. */
      { { (uint32)-32, (uint32)-64, 0, 64, 64, 1 }, { 64, 64, 1 }, false, {}, {}, 0,
        -2, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0 },
   };
   // Traced for the last row: left -32 of 64 gives 2 * -32 / 64 - 1 = -2, and top -64 gives 1 + 2
   // = 3. The box fields are unsigned, so the builder must read the origin as signed, or these
   // become huge.
   for (const Row &r : rows) {
      float v[SHIM3D_QUAD_FLOATS];
      // Fills the array with a pattern that is not zero, so that a coordinate the builder fails to
      // write is not taken for an expected 0.
      memset(v, 0x55, sizeof v);
      Shim3DQuadBlit_BuildVertices(&r.dst, &r.dstSize, r.withSource ? &r.src : nullptr,
                                   r.withSource ? &r.srcSize : nullptr, r.mode, v, 0.5f);
      for (uint32 i = 0; i < 4; i++) {
         SCOPED_TRACE(testing::Message() << "row " << &r - rows << " vertex " << i);
         // Vertex order is top-left, top-right, bottom-left, bottom-right: bit 0 of the index
         // selects right and bit 1 bottom.
         bool right = i & 1, bottom = i & 2;
         const float want[12] = { right ? r.right : r.left, bottom ? r.bottom : r.top, 0.5f, 1,
                                  right ? r.su1 : r.su0, bottom ? r.sv1 : r.sv0, 0, 0,
                                  right ? r.du1 : r.du0, bottom ? r.dv1 : r.dv0, 0, 0 };
         for (uint32 f = 0; f < 12; f++) {
            EXPECT_FLOAT_EQ(v[i * 12 + f], want[f]) << "float " << f;
         }
      }
   }
}

TEST_F(ShimOps, FillColoursReadThePackedValueAsOneTexel)
{
   // The packed value is read in the format's bit layout. With A8R8G8B8, 0x80ff4000 is alpha 0x80,
   // red 0xff, green 0x40 and blue 0; with R8G8B8A8 the low byte is red. Formats without alpha
   // give 1, and P8 puts its index into red.
   struct Row {
      uint32 format;
      uint32 color;
      float want[4];
   } rows[] = {
      { SVGA3D_P8, 0x80, { 128 / 255.0f, 0, 0, 1 } },
      { SVGA3D_A8R8G8B8, 0x80ff4000u, { 1, 64 / 255.0f, 0, 128 / 255.0f } },
      { SVGA3D_X8R8G8B8, 0x0000ff00u, { 0, 1, 0, 1 } },
      { SVGA3D_R5G6B5, 0xf800u, { 1, 0, 0, 1 } },
      { SVGA3D_R5G6B5, 0x07e0u, { 0, 1, 0, 1 } },
      { SVGA3D_R8G8B8A8_UNORM, 0xff0000ffu, { 1, 0, 0, 1 } },
   };
   for (const Row &r : rows) {
      float c[4];
      Shim3DQuadBlit_GetFillColor(r.format, r.color, c);
      for (uint32 i = 0; i < 4; i++) {
         EXPECT_NEAR(c[i], r.want[i], 1e-5) << "format " << r.format << " channel " << i;
      }
   }
   for (uint32 f = 0; f < SVGA3D_FORMAT_MAX; f++) {
      // Goes through each format number, so a format that is newly accepted or dropped fails here
      // until this list is changed with it.
      bool want = (f >= 1 && f <= 5) || f == 68 || f == 97 || f == 141 || f == 142;
      EXPECT_EQ((bool)Shim3DQuadBlit_IsFillColorFormat(f), want) << f;
   }
}

}  // namespace
