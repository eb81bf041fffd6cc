/*
 * The draw and dispatch slots of the shim-backend table on the software
 * device, with the shim running and two corpus shaders: each slot against a
 * shim context filled as the shim fills it, read back as the coverage of
 * one triangle (or none). Among them the edge cases of the slots: no index
 * buffer reads zero indices, no instance and a failing predicate record
 * nothing, a dispatch without compute shader records nothing.
 */
#include "hostops/shim/shim3d.h"
#include "public/shim3dContext.h"
#include "public/svga3d_formats.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrDraw.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrRenderOps.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSampler.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrSurface.h"
#include "tools/session/sm4Words.h"
#include "tests/shadertrans/corpusTest.h"
#include "tests/vulkan/fakeDriver.h"
#include "tests/vulkan/vkTestEnv.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <functional>

namespace {

constexpr uint32 kW = 8, kH = 8;
enum : uint32 { kRT = 100, kVB = 101, kIB = 102, kArgs = 103 };

struct Vertex {
   float position[4];
   float color[4];
};

/* A triangle over the lower-left half of the target, red. */
const Vertex kTriangle[3] = {
   { { -1, -1, 0, 1 }, { 1, 0, 0, 1 } },
   { { -1, 1, 0, 1 }, { 1, 0, 0, 1 } },
   { { 1, -1, 0, 1 }, { 1, 0, 0, 1 } },
};

class DrawSlotTest : public vktest::VulkanEnv {
protected:
   void SetUp() override
   {
      VulkanEnv::SetUp();
      if (corpus::Folder().empty()) {
         GTEST_SKIP() << "the SM4 shader corpus is absent";
      }
      SVGASlab_Init(&VKRenderer.queryIds, 1);
      SVGASlab_AddMemory(&VKRenderer.queryIds, 0, VKR_MAX_QUERIES, 256);
      Start(vktest::SoftwareDevicePrefs());
      QELRenderOpsCaps caps = {};
      ASSERT_TRUE(vktest::PowerOnRenderer(&VKRRenderOpsTable, &caps)) << LogText();
      dev = VKRenderer.device;
      vs = Shader("0a451dd0a303");
      ps = Shader("3f96f4233607");
      ASSERT_NE(vs, SHIM3D_INVALID_ID);
      ASSERT_NE(ps, SHIM3D_INVALID_ID);
      Buffer(kVB, sizeof kTriangle, QELRENDEROPS_BIND_VERTEX_BUFFER, kTriangle);
      const uint16 indices[4] = { 0, 1, 2, 0 };
      Buffer(kIB, sizeof indices, QELRENDEROPS_BIND_INDEX_BUFFER, indices);
      const uint32 args[4] = { 3, 1, 0, 0 };
      VKRRenderOps_ShimDefineSurface(kArgs, SVGA3D_BUFFER, 0, 0, 0,
                                     QELRENDEROPS_MISC_DRAWINDIRECT_ARGS, 1, 1, 0, 0,
                                     sizeof args, 1, 1, 1, 0);
      Upload(kArgs, args, sizeof args);
      VKRRenderOps_ShimDefineSurface(kRT, SVGA3D_R8G8B8A8_UNORM, 2, 0,
                                     QELRENDEROPS_BIND_RENDER_TARGET, 0, 1, 1, 0, 0, kW, kH, 1,
                                     1, 0);
      rtv = View2D(kRT, VKR_VIEW_RTV, SVGA3D_R8G8B8A8_UNORM);
      cid = Shim3D_DefineContext(TRUE);
      ctx = Shim3DContext_Get(cid);
      Bind();
   }
   void TearDown() override
   {
      if (dev != nullptr) {
         for (VKRQuery *q : queries) {
            VKRenderer_SetQuery(q->id, nullptr);
            VKRCommandEncoder_DestroyQuery(dev->encoder, q);
         }
         Shim3D_DestroyContext(cid);
         VKRRenderOps_ShimDestroyView(rtv);
         for (uint32 sid : { kRT, kVB, kIB, kArgs }) {
            VKRRenderOps_ShimDestroySurface(sid);
         }
         for (uint32 id : { vs, ps }) {
            Shim3D_DestroyHostShader(id);
         }
         vktest::PowerOffRenderer(&VKRRenderOpsTable);
         SVGASlab_Destroy(&VKRenderer.queryIds);
      }
      VulkanEnv::TearDown();
   }

   /* A single-mip, single-slice 2D view of `sid`. */
   static VKRResourceView *View2D(uint32 sid, uint32 kind, uint32 format)
   {
      Shim3DViewDesc d = {};
      d.kind = kind;
      d.format = format;
      d.dimension = VKR_VIEW_DIM_2D;
      d.mipCount = d.sliceCount = 1;
      return VKRRenderOps_ShimDefineView(&d, sid);
   }
   uint32 Shader(const char *id)
   {
      size_t bytes = 0;
      std::vector<uint32> words = corpus::ReadWords(corpus::Folder() + "/" + id + ".bin", &bytes);
      return Shim3D_DXDefineShader(0, (uint32)bytes, words.data(), nullptr);
   }
   void Upload(uint32 sid, const void *data, uint32 size)
   {
      QELRenderOpsMap map = {};
      map.image = { sid, 0, 0 };
      map.box = { 0, 0, 0, size, 1, 1 };
      map.flags = QELRENDEROPS_MAP_WRITE | QELRENDEROPS_MAP_DISCARD;
      VKRRenderOps_MapSurfaceBox(&map);
      memcpy(map.mapped.data, data, size);
      VKRRenderOps_UnmapSurfaceBox(&map);
   }
   void Buffer(uint32 sid, uint32 size, uint32 bind, const void *data)
   {
      VKRRenderOps_ShimDefineSurface(sid, SVGA3D_BUFFER, 0, 0, bind, 0, 1, 1, 0, 0, size, 1, 1,
                                     1, 0);
      Upload(sid, data, size);
   }
   /* A 4x4 R8G8B8A8 texture of opaque green, shader-resource bound. */
   void GreenTexture(uint32 sid)
   {
      VKRRenderOps_ShimDefineSurface(sid, SVGA3D_R8G8B8A8_UNORM, 2, 0,
                                     QELRENDEROPS_BIND_SHADER_RESOURCE, 0, 1, 1, 0, 0, 4, 4, 1, 1,
                                     0);
      std::vector<uint32> texels(16, 0xff00ff00u);
      QELRenderOpsMap map = {};
      map.image = { sid, 0, 0 };
      map.box = { 0, 0, 0, 4, 4, 1 };
      map.flags = QELRENDEROPS_MAP_WRITE | QELRENDEROPS_MAP_DISCARD;
      VKRRenderOps_MapSurfaceBox(&map);
      for (uint32 y = 0; y < 4; y++) {
         memcpy(static_cast<uint8 *>(map.mapped.data) + y * map.mapped.rowPitch, &texels[4 * y],
                16);
      }
      VKRRenderOps_UnmapSurfaceBox(&map);
   }
   /* The target's texels, tightly packed. */
   std::vector<uint8> Target()
   {
      QELRenderOpsMap map = {};
      map.image = { kRT, 0, 0 };
      map.box = { 0, 0, 0, kW, kH, 1 };
      map.flags = QELRENDEROPS_MAP_READ;
      VKRRenderOps_MapSurfaceBox(&map);
      std::vector<uint8> out(4 * kW * kH);
      for (uint32 y = 0; y < kH; y++) {
         memcpy(&out[4 * kW * y],
                static_cast<const uint8 *>(map.mapped.data) + y * map.mapped.rowPitch, 4 * kW);
      }
      VKRRenderOps_UnmapSurfaceBox(&map);
      return out;
   }
   /* The whole target, one bool per pixel: red or not. */
   std::vector<bool> Coverage()
   {
      const std::vector<uint8> t = Target();
      std::vector<bool> out;
      for (uint32 i = 0; i < kW * kH; i++) {
         out.push_back(t[4 * i] == 255 && t[4 * i + 2] == 0);
      }
      return out;
   }
   /* Pixels of the target that differ from `inside` below the diagonal and `outside` elsewhere. */
   uint32 WrongPixels(const uint8 (&inside)[4], const uint8 (&outside)[4])
   {
      const std::vector<uint8> t = Target();
      uint32 wrong = 0;
      for (uint32 y = 0; y < kH; y++) {
         for (uint32 x = 0; x < kW; x++) {
            wrong += memcmp(&t[4 * (y * kW + x)], x < y ? inside : outside, 4) != 0;
         }
      }
      return wrong;
   }
   void ClearTarget()
   {
      const float black[4] = {};
      VKRRenderOps_ShimDXClearRenderTargetView(cid, ctx, &ctx->dirty, rtv, black);
   }
   /* Everything a draw of the triangle needs, as the shim would bind it. */
   void Bind()
   {
      static ZNGIVertexLayout layout = [] {
         ZNGIVertexLayout l = {};
         l.elements[0] = { 0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 0 };
         l.elements[1] = { 0, 16, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 1 };
         l.numElements = 2;
         l.slotMask = 1;
         l.maxRegister = 1;
         l.fromGuest = 1;
         return l;
      }();
      ctx->shaders[SHIM3D_STAGE_VS].shaderId = vs;
      ctx->shaders[SHIM3D_STAGE_PS].shaderId = ps;
      ctx->inputLayout = &layout;
      ctx->vertexBuffers[0] = { kVB, sizeof(Vertex), 0 };
      ctx->topology = 1;
      ctx->renderTargetViews[0] = rtv;
      ctx->viewports[0] = { 0, 0, (float)kW, (float)kH, 0, 1 };
      Shim3DRenderState &rs = ctx->renderState;
      rs.depthEnable = 0;
      rs.fillMode = 3;
      rs.cullMode = 1;
      rs.depthClipEnable = 1;
      rs.sampleMask = ~0u;
      Shim3D_SetAllDirty(&ctx->dirty);
   }

   VKRDevice *dev = nullptr;
   uint32 vs = SHIM3D_INVALID_ID, ps = SHIM3D_INVALID_ID, cid = SHIM3D_INVALID_ID;
   Shim3DContext *ctx = nullptr;
   VKRResourceView *rtv = nullptr;
   std::vector<VKRQuery *> queries;
};

TEST_F(DrawSlotTest, EachSlotDrawsTheTriangleOrNothing)
{
   /* The lower-left half: centres on the diagonal lie on a right edge, which the rules leave out. */
   std::vector<bool> triangle;
   for (uint32 y = 0; y < kH; y++) {
      for (uint32 x = 0; x < kW; x++) {
         triangle.push_back(x < y);
      }
   }
   VKRQuery *never = VKRQuery_Define(VKR_QUERY_OCCLUSION_PREDICATE, cid, 0, nullptr);
   VKRenderer_SetQuery(never->id, never);
   queries.push_back(never);
   struct Case {
      const char *name;
      std::function<void()> run;
      bool draws;
   };
   Shim3DContext *c = ctx;
   Shim3DDirtyState *d = &ctx->dirty;
   const Case cases[] = {
      { "draw", [&] { VKRDraw_DXDraw(cid, c, d, 3, 0); }, true },
      { "instanced", [&] { VKRDraw_DXDrawInstanced(cid, c, d, 3, 2, 0, 1); }, true },
      { "no instance", [&] { VKRDraw_DXDrawInstanced(cid, c, d, 3, 0, 0, 0); }, false },
      { "indexed, 16-bit",
        [&] {
           c->indexBuffer = { kIB, SVGA3D_R16_UINT, 0, 2 };
           c->renderState.restartIndex = 0xFFFF;
           d->flags |= SHIM3D_DIRTY_INPUT_BUFFERS;
           VKRDraw_DXDrawIndexed(cid, c, d, 3, 0, 0);
        },
        true },
      { "indexed without an index buffer reads zeros",
        [&] {
           c->indexBuffer = { SHIM3D_INVALID_ID, 0, 0, 0 };
           d->flags |= SHIM3D_DIRTY_INPUT_BUFFERS;
           VKRDraw_DXDrawIndexedInstanced(cid, c, d, 3, 1, 5, 0, 0);
        },
        false },
      { "indirect", [&] { VKRDraw_DXDrawInstancedIndirect(cid, c, d, kArgs, 0); }, true },
      { "under a failing predicate",
        [&] {
           c->predicateQueryId = never->id;
           c->predicateValue = 0;
           VKRDraw_DXDraw(cid, c, d, 3, 0);
           c->predicateQueryId = SHIM3D_INVALID_ID;
        },
        false },
      { "dispatch without compute shader", [&] { VKRDraw_DXDispatch(cid, c, d, 1, 1, 1); },
        false },
   };
   for (const Case &k : cases) {
      ClearTarget();
      k.run();
      EXPECT_EQ(Coverage(), k.draws ? triangle : std::vector<bool>(kW * kH, false)) << k.name;
   }
   EXPECT_GT(dev->encoder->counts.numPipelineCacheHits, 0u);
}

/*
 * A 3-point patch list through a geometry shader (gs_5_0 passing the
 * patch on as a triangle) without hull and domain shaders: the vertex
 * stage writes its outputs to the device's patch buffer in the first free
 * UAV slot and the geometry stage reads them there; the triangle is drawn
 * as from a list. An indexed draw warns once that the order is not kept.
 */
TEST_F(DrawSlotTest, APatchListThroughAGeometryShaderReadsThePatchBuffer)
{
   using namespace sm4;
   sm4::Shader gs(kGS, 5, 0);
   gs.I(SM4_OPCODE_DCL_INPUT_PRIMITIVE, {}, 10u << 11) /* 3-point patch */
      .I(SM4_OPCODE_DCL_OUTPUT_TOPOLOGY, {}, 5u << 11) /* triangle strip */
      .I(SM4_OPCODE_DCL_MAX_OUTPUT_VERTEX_COUNT, { { 3 } })
      .I(SM4_OPCODE_DCL_INPUT, { Dst(SM4_OPERAND_V, 0xf, { 3, 0 }) })
      .I(SM4_OPCODE_DCL_INPUT, { Dst(SM4_OPERAND_V, 0xf, { 3, 1 }) })
      .I(SM4_OPCODE_DCL_OUTPUT_SIV, { Dst(SM4_OPERAND_O, 0xf, { 0 }), { 1 } })
      .I(SM4_OPCODE_DCL_OUTPUT, { Dst(SM4_OPERAND_O, 0xf, { 1 }) });
   for (uint32 v = 0; v < 3; v++) {
      gs.I(SM4_OPCODE_MOV, { Dst(SM4_OPERAND_O, 0xf, { 0 }), Src(SM4_OPERAND_V, { v, 0 }) })
         .I(SM4_OPCODE_MOV, { Dst(SM4_OPERAND_O, 0xf, { 1 }), Src(SM4_OPERAND_V, { v, 1 }) })
         .I(SM4_OPCODE_EMIT);
   }
   gs.I(SM4_OPCODE_RET);
   std::vector<uint32> words =
      gs.Build(SignatureBlock({ { 0, 1, 0xf, 0, 0 }, { 1, 0, 0xf, 0, 0 } },
                              { { 0, 1, 0xf, 0, 0 }, { 1, 0, 0xf, 0, 0 } }));
   const uint32 gsId = Shim3D_DXDefineShader(0, (uint32)(words.size() * 4), words.data(), nullptr);
   ASSERT_NE(gsId, SHIM3D_INVALID_ID);
   std::vector<bool> triangle;
   for (uint32 y = 0; y < kH; y++) {
      for (uint32 x = 0; x < kW; x++) {
         triangle.push_back(x < y);
      }
   }
   const VKRRecordedState &st = dev->encoder->recording.state;
   ctx->shaders[SHIM3D_STAGE_GS].shaderId = gsId;
   ctx->topology = 13;
   ctx->dirty.flags |= SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_INPUT_TOPOLOGY;
   ClearTarget();
   VKRDraw_DXDraw(cid, ctx, &ctx->dirty, 3, 0);
   EXPECT_EQ(Coverage(), triangle);
   ASSERT_EQ(st.patchSlot, 0) << "no UAV is bound";
   EXPECT_EQ(st.patchView, VKRDevice_GetPatchBufferView(dev, 0));
   for (uint32 stage : { VKR_STAGE_VERT, VKR_STAGE_GEOM }) {
      ASSERT_NE(st.shaders[stage], nullptr);
      EXPECT_EQ(st.shaders[stage]->variant->key.emulationUav, 0) << stage;
   }
   EXPECT_EQ(st.key.topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
   EXPECT_EQ(st.key.patchControlPoints, 0);

   const char *kIndexed = "Indexed draws with the GS patch primitive is not handled";
   for (uint32 i = 0; i < 2; i++) {
      ctx->indexBuffer = { kIB, SVGA3D_R16_UINT, 0, 2 };
      ctx->renderState.restartIndex = 0xFFFF;
      ctx->dirty.flags |= SHIM3D_DIRTY_INPUT_BUFFERS;
      VKRDraw_DXDrawIndexed(cid, ctx, &ctx->dirty, 3, 0, 0);
   }
   const std::string text = LogText();
   const size_t first = text.find(kIndexed);
   EXPECT_NE(first, std::string::npos) << text;
   EXPECT_EQ(text.find(kIndexed, first + 1), std::string::npos) << "warned once";

   /* A list again: no emulation. */
   ctx->topology = 1;
   ctx->dirty.flags |= SHIM3D_DIRTY_INPUT_TOPOLOGY;
   VKRDraw_DXDraw(cid, ctx, &ctx->dirty, 3, 0);
   EXPECT_EQ(st.patchSlot, -1);
   EXPECT_EQ(st.shaders[VKR_STAGE_VERT]->variant->key.emulationUav, VKR_NO_EMULATION_UAV);
   ctx->shaders[SHIM3D_STAGE_GS].shaderId = SHIM3D_INVALID_ID;
   Shim3D_DestroyHostShader(gsId);
}

/*
 * A vertex shader that writes the render-target array index (o2) and the
 * viewport index (o3): the triangle lands in layer 1 of a two-layer target,
 * inside viewport 1 (the right half); layer 0 and the left half stay clear.
 */
TEST_F(DrawSlotTest, AVertexShaderSelectsTheLayerAndTheViewport)
{
   using namespace sm4;
   sm4::Shader v(kVS, 4, 0);
   v.I(SM4_OPCODE_DCL_INPUT, { Dst(SM4_OPERAND_V, 0xf, { 0 }) })
      .I(SM4_OPCODE_DCL_INPUT, { Dst(SM4_OPERAND_V, 0xf, { 1 }) })
      .I(SM4_OPCODE_DCL_OUTPUT_SIV, { Dst(SM4_OPERAND_O, 0xf, { 0 }), { 1 } })
      .I(SM4_OPCODE_DCL_OUTPUT, { Dst(SM4_OPERAND_O, 0xf, { 1 }) })
      .I(SM4_OPCODE_DCL_OUTPUT_SIV, { Dst(SM4_OPERAND_O, 0x1, { 2 }), { 4 } })
      .I(SM4_OPCODE_DCL_OUTPUT_SIV, { Dst(SM4_OPERAND_O, 0x1, { 3 }), { 5 } })
      .I(SM4_OPCODE_MOV, { Dst(SM4_OPERAND_O, 0xf, { 0 }), Src(SM4_OPERAND_V, { 0 }) })
      .I(SM4_OPCODE_MOV, { Dst(SM4_OPERAND_O, 0xf, { 1 }), Src(SM4_OPERAND_V, { 1 }) })
      .I(SM4_OPCODE_MOV, { Dst(SM4_OPERAND_O, 0x1, { 2 }), Imm(1) })
      .I(SM4_OPCODE_MOV, { Dst(SM4_OPERAND_O, 0x1, { 3 }), Imm(1) })
      .I(SM4_OPCODE_RET);
   std::vector<uint32> words = v.Build(SignatureBlock(
      { { 0, 0, 0xf, 0, 0 }, { 1, 0, 0xf, 0, 0 } },
      { { 0, 1, 0xf, 0, 0 }, { 1, 0, 0xf, 0, 0 }, { 2, 4, 0x1, 0, 0 }, { 3, 5, 0x1, 0, 0 } }));
   const uint32 vsId = Shim3D_DXDefineShader(0, (uint32)(words.size() * 4), words.data(), nullptr);
   ASSERT_NE(vsId, SHIM3D_INVALID_ID);

   const uint32 kLayers = 109;
   VKRRenderOps_ShimDefineSurface(kLayers, SVGA3D_R8G8B8A8_UNORM, 2, 0,
                                  QELRENDEROPS_BIND_RENDER_TARGET, 0, 1, 1, 0, 0, kW, kH, 1, 2,
                                  0);
   Shim3DViewDesc d = {};
   d.kind = VKR_VIEW_RTV;
   d.format = SVGA3D_R8G8B8A8_UNORM;
   d.dimension = VKR_VIEW_DIM_2D;
   d.mipCount = 1;
   d.sliceCount = 2;
   VKRResourceView *layers = VKRRenderOps_ShimDefineView(&d, kLayers);
   const float black[4] = {};
   VKRRenderOps_ShimDXClearRenderTargetView(cid, ctx, &ctx->dirty, layers, black);

   ctx->shaders[SHIM3D_STAGE_VS].shaderId = vsId;
   ctx->renderTargetViews[0] = layers;
   ctx->viewports[0] = { 0, 0, (float)kW / 2, (float)kH, 0, 1 };
   ctx->viewports[1] = { (float)kW / 2, 0, (float)kW / 2, (float)kH, 0, 1 };
   ctx->scissorRects[1] = { 0, 0, (int32)kW, (int32)kH };
   Shim3D_SetAllDirty(&ctx->dirty);
   VKRDraw_DXDraw(cid, ctx, &ctx->dirty, 3, 0);
   EXPECT_EQ(dev->encoder->recording.state.key.viewportCount, 16);

   /* The triangle's lower-left half of viewport 1: x - 4 < y there, in layer 1 only. */
   for (uint32 layer = 0; layer < 2; layer++) {
      QELRenderOpsMap map = {};
      map.image = { kLayers, layer, 0 };
      map.box = { 0, 0, 0, kW, kH, 1 };
      map.flags = QELRENDEROPS_MAP_READ;
      VKRRenderOps_MapSurfaceBox(&map);
      for (uint32 y = 0; y < kH; y++) {
         for (uint32 x = 0; x < kW; x++) {
            const uint8 *px = static_cast<const uint8 *>(map.mapped.data) +
                              y * map.mapped.rowPitch + 4 * x;
            const bool red = px[0] == 255 && px[2] == 0;
            const bool want = layer == 1 && x >= kW / 2 && 2 * (x - kW / 2) < y;
            EXPECT_EQ(red, want) << "layer " << layer << " at " << x << "," << y;
         }
      }
      VKRRenderOps_UnmapSurfaceBox(&map);
   }
   EXPECT_EQ(LogText().find("Invalid SpvBuiltIn"), std::string::npos) << LogText();
   EXPECT_FALSE(vktest::HasValidationMessage(LogText())) << LogText();

   ctx->shaders[SHIM3D_STAGE_VS].shaderId = vs;
   ctx->renderTargetViews[0] = rtv;
   ctx->viewports[0] = { 0, 0, (float)kW, (float)kH, 0, 1 };
   Shim3D_SetAllDirty(&ctx->dirty);
   VKRDraw_DXDraw(cid, ctx, &ctx->dirty, 3, 0);
   EXPECT_EQ(dev->encoder->recording.state.key.viewportCount, 1);
   VKRCommandEncoder_FlushAndSync(dev->encoder, VKR_Sync_Debug);
   VKRRenderOps_ShimDestroyView(layers);
   VKRRenderOps_ShimDestroySurface(kLayers);
   Shim3D_DestroyHostShader(vsId);
}

/*
 * Twelve vertex attributes over ten buffers, with the recorded device
 * limits clamped to 8 attributes and 8 bindings: the pipeline takes the
 * first eight, the vertex shader reads the other four (one per-vertex
 * buffer, one per-instance buffer) from texel-buffer copies, and the frame
 * is the frame of the unclamped draw.
 */
TEST_F(DrawSlotTest, AttributesPastTheDeviceLimitsAreFetchedByTheShader)
{
   using namespace sm4;
   constexpr uint32 kInputs = 12, kSlots = 10, kFirstSid = 110;
   sm4::Shader many(kVS, 4, 0);
   for (uint32 r = 0; r < kInputs; r++) {
      many.I(SM4_OPCODE_DCL_INPUT, { Dst(SM4_OPERAND_V, 0xf, { r }) });
   }
   many.I(SM4_OPCODE_DCL_OUTPUT_SIV, { Dst(SM4_OPERAND_O, 0xf, { 0 }), { 1 } })
      .I(SM4_OPCODE_DCL_OUTPUT, { Dst(SM4_OPERAND_O, 0xf, { 1 }) })
      .I(SM4_OPCODE_DCL_TEMPS, { { 1 } })
      .I(SM4_OPCODE_MOV, { Dst(SM4_OPERAND_O, 0xf, { 0 }), Src(SM4_OPERAND_V, { 0 }) })
      .I(SM4_OPCODE_MOV, { Dst(SM4_OPERAND_R, 0xf, { 0 }), Src(SM4_OPERAND_V, { 1 }) });
   for (uint32 r = 2; r < kInputs; r++) {
      many.I(SM4_OPCODE_ADD, { Dst(SM4_OPERAND_R, 0xf, { 0 }), Src(SM4_OPERAND_R, { 0 }),
                               Src(SM4_OPERAND_V, { r }) });
   }
   many.I(SM4_OPCODE_MOV, { Dst(SM4_OPERAND_O, 0xf, { 1 }), Src(SM4_OPERAND_R, { 0 }) })
      .I(SM4_OPCODE_RET);
   std::vector<SM4SignatureEntry> inputs;
   for (uint32 r = 0; r < kInputs; r++) {
      inputs.push_back({ r, 0, 0xf, 0, 0 });
   }
   std::vector<uint32> words =
      many.Build(SignatureBlock(inputs, { { 0, 1, 0xf, 0, 0 }, { 1, 0, 0xf, 0, 0 } }));
   const uint32 vsId = Shim3D_DXDefineShader(0, (uint32)(words.size() * 4), words.data(), nullptr);
   ASSERT_NE(vsId, SHIM3D_INVALID_ID);

   /*
    * Slot 0: the position (per vertex). Register r of 1..7 in slot r;
    * registers 8 and 9 in slot 8 (per vertex, offsets 0 and 16); registers
    * 10 and 11 in slot 9 (per instance, step rate 1). Register r adds
    * (0.015 r, 0.015 (12 - r), 0.05, 1 / 11) to the colour; slot 8 holds
    * other values in its second vertex, so a wrong element shows.
    */
   static ZNGIVertexLayout layout = [] {
      ZNGIVertexLayout l = {};
      uint32 n = 0;
      l.elements[n++] = { 0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 0 };
      for (uint32 r = 1; r < kInputs; r++) {
         const uint32 slot = r < 8 ? r : r < 10 ? 8 : 9;
         const uint32 offset = r == 9 || r == 11 ? 16 : 0;
         l.elements[n] = { slot, offset, SVGA3D_R32G32B32A32_FLOAT, 0, 0, r };
         if (slot == 9) {
            l.elements[n].perInstance = 1;
            l.elements[n].stepRate = 1;
         }
         n++;
      }
      l.numElements = n;
      l.slotMask = (1u << kSlots) - 1;
      l.maxRegister = kInputs - 1;
      l.fromGuest = 1;
      return l;
   }();
   auto part = [](uint32 r) {
      return std::array<float, 4>{ 0.015f * r, 0.015f * (12 - r), 0.05f, 1.0f / 11 };
   };
   Buffer(kFirstSid, sizeof kTriangle, QELRENDEROPS_BIND_VERTEX_BUFFER, kTriangle);
   ctx->vertexBuffers[0] = { kFirstSid, sizeof(Vertex), 0 };
   for (uint32 slot = 1; slot < kSlots; slot++) {
      std::vector<float> data;
      const uint32 perElement = slot < 8 ? 1 : 2, elements = slot == 9 ? 1 : 3;
      for (uint32 e = 0; e < elements; e++) {
         for (uint32 k = 0; k < perElement; k++) {
            const uint32 r = slot < 8 ? slot : slot == 8 ? 8 + k : 10 + k;
            std::array<float, 4> v = part(r);
            if (slot == 8 && e == 1) {
               v = { 0.5f, 0.5f, 0.5f, 0.5f };
            }
            data.insert(data.end(), v.begin(), v.end());
         }
      }
      Buffer(kFirstSid + slot, (uint32)(data.size() * 4), QELRENDEROPS_BIND_VERTEX_BUFFER,
             data.data());
      ctx->vertexBuffers[slot] = { kFirstSid + slot, 16 * perElement, 0 };
   }
   ctx->shaders[SHIM3D_STAGE_VS].shaderId = vsId;
   ctx->inputLayout = &layout;
   VkPhysicalDeviceLimits &limits = dev->caps.props.limits;
   const VkPhysicalDeviceLimits saved = limits;
   auto frame = [&] {
      Shim3D_SetAllDirty(&ctx->dirty);
      ClearTarget();
      VKRDraw_DXDraw(cid, ctx, &ctx->dirty, 3, 0);
      return Target();
   };
   const std::vector<uint8> unclamped = frame();
   const VKRRecordedState &st = dev->encoder->recording.state;
   EXPECT_EQ(st.numExcessAttribs, 0u);
   EXPECT_EQ(st.key.attributeCount, kInputs);

   limits.maxVertexInputAttributes = 8;
   limits.maxVertexInputBindings = 8;
   const std::vector<uint8> clamped = frame();
   const uint8 fetchedCount = st.shaders[VKR_STAGE_VERT]->variant->key.head.vs.fetched.count;
   const uint32 attributeCount = st.key.attributeCount, bindingCount = st.key.bindingCount;
   const uint32 excess = st.numExcessAttribs;
   limits = saved;
   EXPECT_EQ(fetchedCount, 4);
   EXPECT_EQ(excess, 4u);
   EXPECT_EQ(attributeCount, 8u);
   EXPECT_EQ(bindingCount, 8u);
   EXPECT_EQ(clamped, unclamped);

   /* At the corner of vertex 0 the colour is every register's part of element 0. */
   float want[4] = {};
   for (uint32 r = 1; r < kInputs; r++) {
      for (uint32 c = 0; c < 4; c++) {
         want[c] += part(r)[c];
      }
   }
   const uint8 *px = &clamped[4 * (7 * kW + 0)];
   for (uint32 c = 0; c < 2; c++) {
      EXPECT_NEAR(px[c], std::lround(std::min(want[c], 1.0f) * 255), 40) << "channel " << c;
   }
   Bind();
   VKRDraw_DXDraw(cid, ctx, &ctx->dirty, 3, 0);
   Shim3D_DestroyHostShader(vsId);
   for (uint32 slot = 0; slot < kSlots; slot++) {
      VKRRenderOps_ShimDestroySurface(kFirstSid + slot);
   }
}

/*
 * A destroyed shader takes exactly the pipelines that use it with it and is
 * no longer bound; the next draw with a new shader builds a new pipeline.
 */
TEST_F(DrawSlotTest, DestroyingAShaderDropsItsPipelinesAndItsBinding)
{
   VKRCommandEncoder *enc = dev->encoder;
   ClearTarget();
   VKRDraw_DXDraw(cid, ctx, &ctx->dirty, 3, 0);
   const std::vector<bool> first = Coverage();
   const uint32 deferred = VKRPipeline_NumDeferred(&enc->caches.pipelineCache);
   Shim3D_DestroyHostShader(ps);
   EXPECT_EQ(VKRPipeline_NumDeferred(&enc->caches.pipelineCache), deferred + 1);
   EXPECT_EQ(enc->recording.state.shaders[VKR_STAGE_FRAG], nullptr);
   /* The vertex shader stays; so do pipelines of other shaders. */
   EXPECT_NE(enc->recording.state.shaders[VKR_STAGE_VERT], nullptr);
   ps = Shader("3f96f4233607");
   ASSERT_NE(ps, SHIM3D_INVALID_ID);
   ctx->shaders[SHIM3D_STAGE_PS].shaderId = ps;
   ctx->dirty.flags |= SHIM3D_DIRTY_SHADERS;
   ctx->dirty.shaderStages |= 1u << SHIM3D_STAGE_PS;
   const uint32 misses = enc->counts.numPipelineCacheMisses;
   ClearTarget();
   VKRDraw_DXDraw(cid, ctx, &ctx->dirty, 3, 0);
   EXPECT_EQ(enc->counts.numPipelineCacheMisses, misses + 1);
   EXPECT_EQ(Coverage(), first);
}

/*
 * With a depth view and the depth test on, the nearer of two overlapping
 * triangles wins whatever the order: a near red half first, then a far
 * green triangle over the whole target.
 */
TEST_F(DrawSlotTest, TheNearerTriangleWinsTheDepthTest)
{
   const uint32 kDepth = 104, kFar = 105;
   VKRRenderOps_ShimDefineSurface(kDepth, SVGA3D_D32_FLOAT, 2, 0,
                                  QELRENDEROPS_BIND_DEPTH_STENCIL, 0, 1, 1, 0, 0, kW, kH, 1, 1,
                                  0);
   Vertex nearRed[3], farGreen[3] = {
      { { -1, -1, 0.6f, 1 }, { 0, 1, 0, 1 } },
      { { -1, 3, 0.6f, 1 }, { 0, 1, 0, 1 } },
      { { 3, -1, 0.6f, 1 }, { 0, 1, 0, 1 } },
   };
   for (int i = 0; i < 3; i++) {
      nearRed[i] = kTriangle[i];
      nearRed[i].position[2] = 0.2f;
   }
   Upload(kVB, nearRed, sizeof nearRed);
   Buffer(kFar, sizeof farGreen, QELRENDEROPS_BIND_VERTEX_BUFFER, farGreen);
   VKRResourceView *dsv = View2D(kDepth, VKR_VIEW_DSV, SVGA3D_D32_FLOAT);
   ClearTarget();
   VKRRenderOps_ShimDXClearDepthStencilView(cid, ctx, &ctx->dirty, dsv, 1, 0, 1.0f);
   ctx->depthStencilView = dsv;
   ctx->renderState.depthEnable = 1;
   ctx->renderState.depthWriteEnable = 1;
   ctx->renderState.depthFunc = 2; /* less */
   ctx->dirty.flags |= SHIM3D_DIRTY_RENDER_TARGETS | SHIM3D_DIRTY_RENDER_STATES;
   ctx->dirty.renderStates |= SHIM3D_RS_BIT(SHIM3D_RS_DEPTH_ENABLE) |
                              SHIM3D_RS_BIT(SHIM3D_RS_DEPTH_WRITE_ENABLE) |
                              SHIM3D_RS_BIT(SHIM3D_RS_DEPTH_FUNC);
   VKRDraw_DXDraw(cid, ctx, &ctx->dirty, 3, 0);
   ctx->vertexBuffers[0] = { kFar, sizeof(Vertex), 0 };
   ctx->dirty.flags |= SHIM3D_DIRTY_INPUT_BUFFERS;
   VKRDraw_DXDraw(cid, ctx, &ctx->dirty, 3, 0);

   const uint8 red[4] = { 255, 0, 0, 255 }, green[4] = { 0, 255, 0, 255 };
   EXPECT_EQ(WrongPixels(red, green), 0u);
   ctx->depthStencilView = nullptr;
   VKRRenderOps_ShimDestroyView(dsv);
   VKRRenderOps_ShimDestroySurface(kDepth);
   VKRRenderOps_ShimDestroySurface(kFar);
}

/*
 * A pixel shader that samples texture 0 through sampler slot 0 (no sampler
 * bound: the default one) with a bias from constant buffer 0: the
 * triangle's pixels take the texture's colour.
 */
TEST_F(DrawSlotTest, ATexturedTriangleSamplesItsShaderResource)
{
   const uint32 kTex = 106, kCB = 107;
   GreenTexture(kTex);
   const float bias[4] = {};
   Buffer(kCB, sizeof bias, QELRENDEROPS_BIND_CONSTANT_BUFFER, bias);
   VKRResourceView *srv = View2D(kTex, VKR_VIEW_SRV, SVGA3D_R8G8B8A8_UNORM);
   const uint32 textured = Shader("2d93ef74071d");
   ASSERT_NE(textured, SHIM3D_INVALID_ID);
   ctx->shaders[SHIM3D_STAGE_PS].shaderId = textured;
   ctx->shaderResources[SHIM3D_STAGE_PS][0] = srv;
   ctx->constantBuffers[SHIM3D_STAGE_PS][0] = { kCB, 0, sizeof bias };
   Shim3D_SetAllDirty(&ctx->dirty);
   ClearTarget();
   VKRDraw_DXDraw(cid, ctx, &ctx->dirty, 3, 0);

   const uint8 green[4] = { 0, 255, 0, 255 }, cleared[4] = {};
   EXPECT_EQ(WrongPixels(green, cleared), 0u);
   ctx->shaders[SHIM3D_STAGE_PS].shaderId = ps;
   ctx->shaderResources[SHIM3D_STAGE_PS][0] = nullptr;
   Shim3D_DestroyHostShader(textured);
   VKRRenderOps_ShimDestroyView(srv);
   VKRRenderOps_ShimDestroySurface(kTex);
   VKRRenderOps_ShimDestroySurface(kCB);
}

/*
 * A video surface sampled whole by a pixel shader: on a device that
 * converts Y'CbCr (the stand-in driver loader) the view carries the
 * conversion, the shader's variant reads one combined image sampler, the
 * set layout holds it with the conversion's immutable sampler and the draw
 * writes the view into it; on the software device alone the view is a
 * plain one and no variant combines.
 */
TEST_F(DrawSlotTest, VideoSourcesAreReadThroughACombinedImageSamplerWhereTheDeviceConverts)
{
   auto get = reinterpret_cast<RJFakeVkGetRecordFn>(dlsym(RTLD_DEFAULT, "RJFakeVk_GetRecord"));
   const bool converts = dev->caps.ext.samplerYcbcrConversion != 0;
   ASSERT_EQ(converts, get != nullptr) << "only the stand-in loader offers the conversion";
   const uint32 kTex = 106, kCB = 107;
   const float bias[4] = {};
   Buffer(kCB, sizeof bias, QELRENDEROPS_BIND_CONSTANT_BUFFER, bias);
   const uint32 textured = Shader("2d93ef74071d");
   ASSERT_NE(textured, SHIM3D_INVALID_ID);
   for (uint32 format : { SVGA3D_NV12, SVGA3D_YUY2 }) {
      SCOPED_TRACE(format);
      VKRRenderOps_ShimDefineSurface(kTex, format, 2, 0, QELRENDEROPS_BIND_SHADER_RESOURCE, 0, 1,
                                     1, 0, 0, 4, 4, 1, 1, 0);
      VKRResourceView *srv = View2D(kTex, VKR_VIEW_SRV, format);
      ASSERT_NE(srv, nullptr);
      const uint32 kind = VKRDevice_GetYcbcrIndex(format, 0);
      EXPECT_EQ(srv->ycbcrKind, converts ? kind : VKR_YCBCR_NONE);
      const RJFakeVkRecord before = get != nullptr ? *get() : RJFakeVkRecord{};

      ctx->shaders[SHIM3D_STAGE_PS].shaderId = textured;
      ctx->shaderResources[SHIM3D_STAGE_PS][0] = srv;
      ctx->constantBuffers[SHIM3D_STAGE_PS][0] = { kCB, 0, sizeof bias };
      Shim3D_SetAllDirty(&ctx->dirty);
      VKRDraw_DXDraw(cid, ctx, &ctx->dirty, 3, 0);
      VKRCommandEncoder_FlushAndSync(dev->encoder, VKR_Sync_Debug);

      uint32 combinedVariants = 0;
      for (const VKRShaderVariant *v = VKRenderer_GetShader(textured)->variants; v != nullptr;
           v = v->next) {
         combinedVariants += v->key.ycbcr != 0;
      }
      EXPECT_EQ(combinedVariants, converts ? 1u : 0u);
      if (converts) {
         const RJFakeVkRecord &after = *get();
         EXPECT_EQ(after.combinedLayoutBindings, before.combinedLayoutBindings + 1);
         EXPECT_EQ(after.layoutImmutableSampler,
                   (uint64_t)VKRDevice_GetYcbcrSampler(dev, kind)->sampler);
         EXPECT_EQ(after.combinedWrites, before.combinedWrites + 1);
         EXPECT_EQ(after.writtenView, (uint64_t)srv->imageView);
      }
      ctx->shaders[SHIM3D_STAGE_PS].shaderId = ps;
      ctx->shaderResources[SHIM3D_STAGE_PS][0] = nullptr;
      Shim3D_SetAllDirty(&ctx->dirty);
      VKRDraw_DXDraw(cid, ctx, &ctx->dirty, 3, 0);
      VKRRenderOps_ShimDestroyView(srv);
      VKRRenderOps_ShimDestroySurface(kTex);
   }
   Shim3D_DestroyHostShader(textured);
   VKRRenderOps_ShimDestroySurface(kCB);
}

/*
 * Guest state the bound stages cannot draw, ranges past the index buffer
 * (the index fetch is not covered by robust buffer access) and vertex data
 * at addresses its formats cannot be read from record nothing; the next
 * plain draw still draws the triangle.
 */
TEST_F(DrawSlotTest, DrawsTheDeviceCannotRunRecordNothing)
{
   const uint32 hs = Shader("bc13c6d4b9e8"), gs = Shader("866878ac6243");
   ASSERT_NE(hs, SHIM3D_INVALID_ID);
   ASSERT_NE(gs, SHIM3D_INVALID_ID);
   Shim3DContext *c = ctx;
   Shim3DDirtyState *d = &ctx->dirty;
   auto indexed = [&](uint32 count, uint32 start) {
      c->indexBuffer = { kIB, SVGA3D_R16_UINT, 0, 2 };
      c->renderState.restartIndex = 0xFFFF;
      d->flags |= SHIM3D_DIRTY_INPUT_BUFFERS;
      VKRDraw_DXDrawIndexedInstanced(cid, c, d, count, 1, start, 0, 0);
   };
   auto patches = [&](uint32 stage, uint32 shader, uint32 controlPoints) {
      c->shaders[stage].shaderId = shader;
      c->topology = 10 + controlPoints;
      Shim3D_SetAllDirty(d);
      VKRDraw_DXDraw(cid, c, d, 3, 0);
      c->shaders[stage].shaderId = SHIM3D_INVALID_ID;
   };
   const uint32 kIndexedArgs = 120;
   const uint32 past[5] = { 3, 1, 1u << 28, 0, 0 };
   VKRRenderOps_ShimDefineSurface(kIndexedArgs, SVGA3D_BUFFER, 0, 0, 0,
                                  QELRENDEROPS_MISC_DRAWINDIRECT_ARGS, 1, 1, 0, 0, sizeof past, 1,
                                  1, 1, 0);
   Upload(kIndexedArgs, past, sizeof past);
   auto indexedIndirect = [&] {
      c->indexBuffer = { kIB, SVGA3D_R16_UINT, 0, 2 };
      c->renderState.restartIndex = 0xFFFF;
      d->flags |= SHIM3D_DIRTY_INPUT_BUFFERS;
      VKRDraw_DXDrawIndexedInstancedIndirect(cid, c, d, kIndexedArgs, 0);
   };
   auto vertices = [&](uint32 stride, uint32 offset) {
      c->vertexBuffers[0] = { kVB, stride, offset };
      d->flags |= SHIM3D_DIRTY_INPUT_BUFFERS;
      VKRDraw_DXDraw(cid, c, d, 3, 0);
      c->vertexBuffers[0] = { kVB, sizeof(Vertex), 0 };
   };
   struct Case {
      const char *name;
      std::function<void()> run;
      const char *log;
   };
   const Case cases[] = {
      { "start index past the buffer", [&] { indexed(3, 1u << 28); }, "Indexed draw out of bounds" },
      { "index count past the buffer", [&] { indexed(1u << 24, 0); }, "Indexed draw out of bounds" },
      { "start and count wrapping 32 bits", [&] { indexed(0x80000000u, 0x80000000u); },
        "Indexed draw out of bounds" },
      { "indirect arguments past the index buffer", indexedIndirect, "" },
      { "hull shader without domain shader", [&] { patches(SHIM3D_STAGE_HS, hs, 3); }, "" },
      { "patch list of 5 into a geometry shader", [&] { patches(SHIM3D_STAGE_GS, gs, 5); }, "" },
      { "patch list of 32 into a geometry shader", [&] { patches(SHIM3D_STAGE_GS, gs, 32); }, "" },
      { "a vertex buffer offset leaving floats unaligned", [&] { vertices(sizeof(Vertex), 2); },
        "is not aligned for its format" },
      { "a stride leaving floats unaligned", [&] { vertices(sizeof(Vertex) + 2, 0); },
        "is not aligned for its format" },
   };
   const std::vector<bool> none(kW * kH, false);
   for (const Case &k : cases) {
      ClearLog();
      ClearTarget();
      k.run();
      EXPECT_EQ(Coverage(), none) << k.name;
      EXPECT_NE(LogText().find(k.log), std::string::npos) << k.name << LogText();
      c->indexBuffer = { SHIM3D_INVALID_ID, 0, 0, 0 };
      c->topology = 1;
      Shim3D_SetAllDirty(d);
      ClearTarget();
      VKRDraw_DXDraw(cid, c, d, 3, 0);
      EXPECT_NE(Coverage(), none) << "a plain draw after: " << k.name;
   }
   for (uint32 id : { hs, gs }) {
      Shim3D_DestroyHostShader(id);
   }
   /* Arguments inside the buffer draw. */
   const uint32 inside[5] = { 3, 1, 0, 0, 0 };
   Upload(kIndexedArgs, inside, sizeof inside);
   ClearTarget();
   indexedIndirect();
   EXPECT_NE(Coverage(), none) << "an indexed indirect draw inside the buffer";
   c->indexBuffer = { SHIM3D_INVALID_ID, 0, 0, 0 };
   d->flags |= SHIM3D_DIRTY_INPUT_BUFFERS;
   VKRRenderOps_ShimDestroySurface(kIndexedArgs);
}

/*
 * Instance step rates the device cannot take skip the draw with a warning;
 * the others draw the triangle, whose colour comes from a per-instance
 * buffer. Run on the software device and, through the stand-in loader, on
 * one without divisor 0 (made without it, so the validation layer would see
 * a zero divisor reach a pipeline) and with a largest divisor of 4.
 */
TEST_F(DrawSlotTest, InstanceStepRatesTheDeviceCannotTakeSkipTheDraw)
{
   ASSERT_TRUE(dev->caps.ext.vertexAttributeDivisor);
   const VkPhysicalDeviceVertexAttributeDivisorFeaturesEXT &f =
      dev->caps.vertexAttributeDivisorFeatures;
   const uint32 maxRate = dev->caps.vertexAttributeDivisorProps.maxVertexAttribDivisor;
   const float red[4] = { 1, 0, 0, 1 };
   const uint32 kColours = 110;
   Buffer(kColours, sizeof red, QELRENDEROPS_BIND_VERTEX_BUFFER, red);
   ZNGIVertexLayout layout = {};
   layout.elements[0] = { 0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 0 };
   layout.elements[1] = { 1, 0, SVGA3D_R32G32B32A32_FLOAT, 1, 0, 1 };
   layout.numElements = 2;
   layout.slotMask = 3;
   layout.maxRegister = 1;
   layout.fromGuest = 1;
   ctx->inputLayout = &layout;
   ctx->vertexBuffers[1] = { kColours, sizeof red, 0 };
   struct Case {
      uint32 rate;
      bool drawn;
   };
   std::vector<Case> cases = {
      { 1, true }, { 2, true }, { 0, f.vertexAttributeInstanceRateZeroDivisor != 0 }
   };
   if (maxRate != ~0u) {
      cases.push_back({ maxRate, true });
      cases.push_back({ maxRate + 1, false });
   }
   const std::vector<bool> none(kW * kH, false);
   for (const Case &k : cases) {
      SCOPED_TRACE(k.rate);
      layout.elements[1].stepRate = k.rate;
      ClearLog();
      ClearTarget();
      Shim3D_SetAllDirty(&ctx->dirty);
      VKRDraw_DXDrawInstanced(cid, ctx, &ctx->dirty, 3, 1, 0, 0);
      EXPECT_EQ(Coverage() != none, k.drawn);
      EXPECT_EQ(LogText().find("Instance step rate") == std::string::npos, k.drawn) << LogText();
   }
   if (getenv("RJ_FAKE_VK_NO_ZERO_DIVISOR") != nullptr) {
      EXPECT_FALSE(f.vertexAttributeInstanceRateZeroDivisor);
      EXPECT_EQ(maxRate, 4u);
   }
   Bind();
   ctx->vertexBuffers[1] = { SHIM3D_INVALID_ID, 0, 0 };
   VKRDraw_DXDraw(cid, ctx, &ctx->dirty, 3, 0);
   VKRRenderOps_ShimDestroySurface(kColours);
}

/*
 * Depth-clear values and viewports reach Vulkan inside its ranges: a NaN
 * or out-of-range clear depth is clamped, a NaN viewport origin takes the
 * lower bound and a NaN size makes the viewport empty. The validation
 * layer, silent at teardown, is the judge; a NaN size draws nothing.
 */
TEST_F(DrawSlotTest, GuestDepthsAndViewportsAreMadeValid)
{
   const uint32 kDepth = 108;
   VKRRenderOps_ShimDefineSurface(kDepth, SVGA3D_D32_FLOAT, 2, 0,
                                  QELRENDEROPS_BIND_DEPTH_STENCIL, 0, 1, 1, 0, 0, kW, kH, 1, 1,
                                  0);
   VKRResourceView *dsv = View2D(kDepth, VKR_VIEW_DSV, SVGA3D_D32_FLOAT);
   for (float depth : { NAN, 2.0f, -1.0f, INFINITY }) {
      VKRRenderOps_ShimDXClearDepthStencilView(cid, ctx, &ctx->dirty, dsv, 1, 0, depth);
   }
   VKRRenderOps_ShimDestroyView(dsv);
   VKRRenderOps_ShimDestroySurface(kDepth);

   const Shim3DViewport kViewports[] = {
      { NAN, 0, (float)kW, (float)kH, 0, 1 }, { 0, NAN, (float)kW, (float)kH, 0, 1 },
      { 0, 0, NAN, (float)kH, 0, 1 },         { 0, 0, (float)kW, NAN, 0, 1 },
      { 0, 0, (float)kW, (float)kH, NAN, NAN }, { INFINITY, 0, (float)kW, (float)kH, 0, 1 },
   };
   for (const Shim3DViewport &vp : kViewports) {
      ctx->viewports[0] = vp;
      ctx->dirty.flags |= SHIM3D_DIRTY_VIEWPORTS;
      ClearTarget();
      VKRDraw_DXDraw(cid, ctx, &ctx->dirty, 3, 0);
      if (std::isnan(vp.width) || std::isnan(vp.height)) {
         EXPECT_EQ(Coverage(), std::vector<bool>(kW * kH, false));
      }
   }
   VKRCommandEncoder_FlushAndSync(dev->encoder, VKR_Sync_Debug);
   ctx->viewports[0] = { 0, 0, (float)kW, (float)kH, 0, 1 };
   ctx->dirty.flags |= SHIM3D_DIRTY_VIEWPORTS;
}

/*
 * A texture slot whose view does not fit the program's declaration (a
 * buffer view, another dimension, or none) is logged and reads zeros (a
 * null descriptor on this device); a comparison sampler bound where the
 * program samples without comparison samples as a plain one. Without the
 * checks the first ends the process, the next reach the driver as they are.
 */
TEST_F(DrawSlotTest, TextureSlotsThatDoNotFitTheirDeclarationReadNothing)
{
   const uint32 kTex = 106, kCB = 107, kBuf = 109, kVol = 110, kCube = 111;
   GreenTexture(kTex);
   VKRRenderOps_ShimDefineSurface(kVol, SVGA3D_R8G8B8A8_UNORM, 3, 0,
                                  QELRENDEROPS_BIND_SHADER_RESOURCE, 0, 1, 1, 0, 0, 4, 4, 4, 1,
                                  0);
   VKRRenderOps_ShimDefineSurface(kCube, SVGA3D_R8G8B8A8_UNORM, 4, 0,
                                  QELRENDEROPS_BIND_SHADER_RESOURCE, 0, 1, 1, 0, 0, 4, 4, 1, 6,
                                  0);
   const float bias[4] = {};
   Buffer(kCB, sizeof bias, QELRENDEROPS_BIND_CONSTANT_BUFFER, bias);
   Buffer(kBuf, 256, QELRENDEROPS_BIND_SHADER_RESOURCE, std::vector<uint8>(256, 0xff).data());
   auto view = [](uint32 sid, uint32 dimension, uint32 format) {
      Shim3DViewDesc v = {};
      v.kind = VKR_VIEW_SRV;
      v.format = format;
      v.dimension = dimension;
      v.mipCount = 1;
      v.sliceCount = dimension == VKR_VIEW_DIM_CUBE ? 6 : 1;
      v.elementCount = dimension == VKR_VIEW_DIM_BUFFER ? 64 : 0;
      return VKRRenderOps_ShimDefineView(&v, sid);
   };
   VKRResourceView *good = View2D(kTex, VKR_VIEW_SRV, SVGA3D_R8G8B8A8_UNORM);
   VKRResourceView *buffer = view(kBuf, VKR_VIEW_DIM_BUFFER, SVGA3D_R8G8B8A8_UNORM);
   VKRResourceView *volume = view(kVol, VKR_VIEW_DIM_3D, SVGA3D_R8G8B8A8_UNORM);
   VKRResourceView *cube = view(kCube, VKR_VIEW_DIM_CUBE, SVGA3D_R8G8B8A8_UNORM);
   ASSERT_NE(buffer, nullptr);
   ASSERT_NE(volume, nullptr);
   ASSERT_NE(cube, nullptr);
   Shim3DSamplerDesc compare = {};
   compare.addressU = compare.addressV = compare.addressW = 3;
   compare.mipFilter = compare.magFilter = compare.minFilter = 1;
   compare.compareEnable = 1;
   compare.compareFunc = 2;
   compare.maxLOD = 8.0f;
   VKRSampler *comparison = VKRRenderOps_ShimDXDefineSamplerState(&compare);
   ASSERT_NE(comparison, nullptr);

   const uint32 textured = Shader("2d93ef74071d");
   ASSERT_NE(textured, SHIM3D_INVALID_ID);
   ctx->shaders[SHIM3D_STAGE_PS].shaderId = textured;
   ctx->constantBuffers[SHIM3D_STAGE_PS][0] = { kCB, 0, sizeof bias };
   const uint8 green[4] = { 0, 255, 0, 255 }, zero[4] = {};
   struct Case {
      const char *name;
      VKRResourceView *view;
      VKRSampler *sampler;
      const uint8 (&inside)[4];
      const char *log;
   };
   const Case cases[] = {
      { "a buffer view", buffer, nullptr, zero, "mismatch ZNGI texture type 2" },
      { "a 3D view", volume, nullptr, zero, "mismatch ZNGI texture type 2" },
      { "a cube view", cube, nullptr, zero, "mismatch ZNGI texture type 2" },
      { "no view", nullptr, nullptr, zero, "missing texture resource[0]" },
      { "a comparison sampler", good, comparison, green, "" },
      { "the view it declares", good, nullptr, green, "" },
   };
   for (const Case &k : cases) {
      ClearLog();
      ctx->shaderResources[SHIM3D_STAGE_PS][0] = k.view;
      ctx->samplers[SHIM3D_STAGE_PS][0] = k.sampler;
      Shim3D_SetAllDirty(&ctx->dirty);
      ClearTarget();
      VKRDraw_DXDraw(cid, ctx, &ctx->dirty, 3, 0);
      EXPECT_EQ(WrongPixels(k.inside, zero), 0u) << k.name;
      EXPECT_NE(LogText().find(k.log), std::string::npos) << k.name << LogText();
   }
   ctx->shaders[SHIM3D_STAGE_PS].shaderId = ps;
   ctx->shaderResources[SHIM3D_STAGE_PS][0] = nullptr;
   ctx->samplers[SHIM3D_STAGE_PS][0] = nullptr;
   Shim3D_SetAllDirty(&ctx->dirty);
   VKRCommandEncoder_FlushAndSync(dev->encoder, VKR_Sync_Debug);
   Shim3D_DestroyHostShader(textured);
   VKRRenderOps_ShimDXDestroySamplerState(comparison);
   for (VKRResourceView *v : { good, buffer, volume, cube }) {
      VKRRenderOps_ShimDestroyView(v);
   }
   for (uint32 sid : { kTex, kCB, kBuf, kVol, kCube }) {
      VKRRenderOps_ShimDestroySurface(sid);
   }
}

/*
 * Views destroyed after their surface was used wait for the command buffer
 * of that use; a guest that never fences must not keep them all: the open
 * buffer is submitted once it holds a thousand of them.
 */
TEST_F(DrawSlotTest, DestroyedViewsDoNotWaitForAGuestFence)
{
   VKRCommandEncoder *enc = dev->encoder;
   VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
   const uint32 submits = enc->submission.numSubmits;
   const float black[4] = {};
   uint32 mostHeld = 0;
   for (uint32 i = 0; i < 3000; i++) {
      VKRResourceView *v = View2D(kRT, VKR_VIEW_RTV, SVGA3D_R8G8B8A8_UNORM);
      VKRRenderOps_ShimDXClearRenderTargetView(cid, ctx, &ctx->dirty, v, black);
      VKRRenderOps_ShimDestroyView(v);
      if (enc->submission.current != nullptr) {
         mostHeld = std::max(mostHeld, enc->submission.current->views.count);
      }
   }
   EXPECT_LE(mostHeld, 1024u);
   EXPECT_GE(enc->submission.numSubmits, submits + 2);
   ctx->dirty.flags |= SHIM3D_DIRTY_RENDER_TARGETS;
}

/*
 * A texture UA view where a compute program declares a buffer UAV is not
 * bound: the program's writes go nowhere and the dispatch reaches the
 * device valid (the layer silent at teardown).
 */
TEST_F(DrawSlotTest, ATextureUAViewWhereABufferIsDeclaredIsNotBound)
{
   const uint32 kImage = 112;
   const uint32 cs = Shader("b0202d89174b"); /* writes a typed buffer UAV u0 */
   ASSERT_NE(cs, SHIM3D_INVALID_ID);
   VKRRenderOps_ShimDefineSurface(kImage, SVGA3D_R32_UINT, 2, 0,
                                  QELRENDEROPS_BIND_UNORDERED_ACCESS, 0, 1, 1, 0, 0, 4, 4, 1, 1,
                                  0);
   VKRResourceView *uav = View2D(kImage, VKR_VIEW_UAV, SVGA3D_R32_UINT);
   ASSERT_NE(uav, nullptr);
   ctx->shaders[SHIM3D_STAGE_CS].shaderId = cs;
   ctx->csUAViews[0] = uav;
   Shim3D_SetAllDirty(&ctx->dirty);
   VKRDraw_DXDispatch(cid, ctx, &ctx->dirty, 1, 1, 1);
   VKRCommandEncoder_FlushAndSync(dev->encoder, VKR_Sync_Debug);
   ctx->shaders[SHIM3D_STAGE_CS].shaderId = SHIM3D_INVALID_ID;
   ctx->csUAViews[0] = nullptr;
   Shim3D_SetAllDirty(&ctx->dirty);
   Shim3D_DestroyHostShader(cs);
   VKRRenderOps_ShimDestroyView(uav);
   VKRRenderOps_ShimDestroySurface(kImage);
}

}  // namespace
