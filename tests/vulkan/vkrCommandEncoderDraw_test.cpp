/*
 * The command encoder's recorded state on the software device, in both
 * render-pass and dynamic-rendering modes: attachment clears, a
 * constant-colour triangle against the Direct3D coverage rules, indexed and
 * empty draws, and descriptor pools under a loop of changing resources.
 * Every image is read back; the validation layer must stay silent.
 */
#include "renderers/vulkan/vkrCommandEncoderState.h"
#include "main/qelLocks.h"
#include "public/shim3dContext.h"
#include "public/svga3d_draw.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrRenderOps.h"
#include "tests/vulkan/vkDrawEnv.h"
#include "tests/vulkan/vkSlotCounter.h"

#include <algorithm>
#include <cstdlib>
#include <array>
#include <cmath>
#include <functional>
#include <limits>

namespace {

using vktest::DrawEnv;
using vktest::SlotCounter;

constexpr uint32 kW = 8, kH = 8;

class EncoderDrawTest : public DrawEnv {
protected:
   /* A buffer of indirect draw arguments, `bytes` long, holding `words` (the rest zeros). */
   uint32 IndirectArgs(uint32 bytes, const std::vector<uint32> &words, uint32 bind = 0)
   {
      uint32 sid = DefineBuffer(bytes, bind, 0, QELRENDEROPS_MISC_DRAWINDIRECT_ARGS);
      std::vector<uint8> contents(bytes, 0);
      if (!words.empty())
         memcpy(contents.data(), words.data(), std::min<size_t>(bytes, 4 * words.size()));
      Write(sid, contents);
      return sid;
   }

   /* 16-bit indices {0, 1, 2, 0}: one triangle, and one index to spare. */
   uint32 TriangleIndices()
   {
      const uint16 indices[4] = { 0, 1, 2, 0 };
      uint32 ib = DefineBuffer(sizeof indices, QELRENDEROPS_BIND_INDEX_BUFFER, 0);
      Write(ib, std::vector<uint8>((const uint8 *)indices, (const uint8 *)indices + sizeof indices));
      return ib;
   }

   /* A kW x kH B8G8R8A8 target of zeros. */
   uint32 ClearedTarget()
   {
      uint32 rt = Define2D(SVGA3D_B8G8R8A8_UNORM, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
      Write(rt, std::vector<uint8>(kW * kH * 4, 0));
      return rt;
   }

   /* Column bands `width` pixels wide from the left, two triangles (6 vertices) each. */
   uint32 Bands(float width)
   {
      std::vector<float> xy;
      for (float x = 0; x < kW; x += width) {
         for (float v : { x, 0.0f, x + width, 0.0f, x, 8.0f, x + width, 0.0f, x + width, 8.0f,
                          x, 8.0f }) {
            xy.push_back(v);
         }
      }
      return VertexBuffer(xy, kW, kH);
   }

   /* The pixels of a B8G8R8A8 image as 32-bit words. */
   static std::vector<uint32> Pixels(const std::vector<uint8> &img)
   {
      std::vector<uint32> out(img.size() / 4);
      memcpy(out.data(), img.data(), out.size() * 4);
      return out;
   }

   /* The pixels of a B8G8R8A8 image equal to `value` (as BGRA bytes). */
   static std::vector<bool> Covered(const std::vector<uint8> &img, uint32 value)
   {
      std::vector<bool> out(img.size() / 4);
      for (size_t i = 0; i < out.size(); i++) {
         uint32 px;
         memcpy(&px, &img[i * 4], 4);
         out[i] = px == value;
      }
      return out;
   }
};

/* (1, 0.5, 0.25, 1) in B8G8R8A8_UNORM. */
constexpr uint32 kConstantBGRA = 0xffff8040u;

TEST_P(EncoderDrawTest, TwoClearRectanglesReadBackExactly)
{
   uint32 rt = Define2D(SVGA3D_B8G8R8A8_UNORM, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   Write(rt, std::vector<uint8>(kW * kH * 4, 0));
   VKRResourceView *rtv = TargetView(rt);
   VKRCommandEncoder_SetFramebuffer(enc, 1, 1, &rtv, nullptr);
   const float blue[4] = { 0, 0, 1, 1 };
   const Rect rects[2] = { { 1, 1, 3, 4 }, { 5, 0, 8, 2 } };
   VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, blue, 0, 0, 2, rects);
   std::vector<bool> got = Covered(Read(rt), 0xff0000ffu);
   for (uint32 y = 0; y < kH; y++) {
      for (uint32 x = 0; x < kW; x++) {
         bool want = false;
         for (const Rect &r : rects) {
            want |= (int32)x >= r.left && (int32)x < r.right && (int32)y >= r.top &&
                    (int32)y < r.bottom;
         }
         EXPECT_EQ(got[y * kW + x], want) << x << "," << y;
      }
   }
}

TEST_P(EncoderDrawTest, ShimClearSlotsClearTheViewAndTheBox)
{
   uint32 rt = Define2D(SVGA3D_B8G8R8A8_UNORM, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   VKRResourceView *rtv = TargetView(rt);
   auto ctx = std::make_unique<Shim3DContext>();
   memset(ctx.get(), 0, sizeof *ctx);
   ctx->predicateQueryId = ~0u;
   Shim3DDirtyState dirty = {};
   const float red[4] = { 1, 0, 0, 1 }, green[4] = { 0, 1, 0, 1 };
   VKRShimBackendOps.DXClearRenderTargetView(0, ctx.get(), &dirty, rtv, red);
   const SVGA3dVolumeBox box = { 2, 3, 0, 4, 2, 1 };
   VKRShimBackendOps.DXClearRenderTargetViewBox(0, ctx.get(), &dirty, rtv, &box, green);
   std::vector<uint8> img = Read(rt);
   for (uint32 y = 0; y < kH; y++) {
      for (uint32 x = 0; x < kW; x++) {
         uint32 px;
         memcpy(&px, &img[(y * kW + x) * 4], 4);
         bool inBox = x >= 2 && x < 6 && y >= 3 && y < 5;
         EXPECT_EQ(px, inBox ? 0xff00ff00u : 0xffff0000u) << x << "," << y;
      }
   }
   /* The legacy clear takes the context's targets. */
   ctx->renderTargetViews[0] = rtv;
   VKRShimBackendOps.Clear(0, ctx.get(), &dirty, VKR_CLEAR_COLOR, red, 0, 0, nullptr, 0.0f);
   for (bool b : Covered(Read(rt), 0xffff0000u)) {
      ASSERT_TRUE(b);
   }
}

TEST(EncoderClearValue, IntegerChannelsClampToTheirWidthAndNaNIsZero)
{
   const float nan = std::numeric_limits<float>::quiet_NaN();
   struct Case {
      uint32 format;
      VkFormat vk;
      float in[4];
      int64 want[4];
   } cases[] = {
      { SVGA3D_R8G8B8A8_UINT, VK_FORMAT_R8G8B8A8_UINT, { 300, nan, -5, 7.9f }, { 255, 0, 0, 7 } },
      { SVGA3D_R8G8B8A8_SINT, VK_FORMAT_R8G8B8A8_SINT, { 300, -300, nan, 1e-40f },
        { 127, -128, 0, 0 } },
      { SVGA3D_R16_UINT, VK_FORMAT_R16_UINT, { 70000, 1, 1, 1 }, { 65535, -1, -1, -1 } },
   };
   for (const Case &c : cases) {
      VkClearColorValue v = VKRCommandEncoder_ClearValue(c.format, c.vk, VKR_SWIZZLE_RGBA, c.in);
      for (uint32 i = 0; i < 4; i++) {
         if (c.want[i] < 0 && c.format == SVGA3D_R16_UINT) {
            continue; /* channels the format lacks */
         }
         if (c.format == SVGA3D_R8G8B8A8_SINT) {
            EXPECT_EQ(v.int32[i], c.want[i]) << c.format << " channel " << i;
         } else {
            EXPECT_EQ(v.uint32[i], (uint32)c.want[i]) << c.format << " channel " << i;
         }
      }
   }
   /* An alpha-only format held in one red channel receives the alpha value there. */
   const float colour[4] = { 0.1f, 0.2f, 0.3f, 0.75f };
   VkClearColorValue a8 =
      VKRCommandEncoder_ClearValue(SVGA3D_A8_UNORM, VK_FORMAT_R8_UNORM, VKR_SWIZZLE_000R, colour);
   EXPECT_FLOAT_EQ(a8.float32[0], 0.75f);
}

TEST_P(EncoderDrawTest, IntegerTargetClearedWith300HoldsMaxAndNaNHoldsZero)
{
   uint32 rt = Define2D(SVGA3D_R8G8B8A8_UINT, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   VKRResourceView *rtv = TargetView(rt);
   VKRCommandEncoder_SetFramebuffer(enc, 1, 1, &rtv, nullptr);
   const float colour[4] = { 300.0f, std::numeric_limits<float>::quiet_NaN(), 3.0f, -1.0f };
   VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, colour, 0, 0, 0, nullptr);
   std::vector<uint8> img = Read(rt);
   for (size_t i = 0; i < img.size(); i += 4) {
      ASSERT_EQ(img[i], 255);
      ASSERT_EQ(img[i + 1], 0);
      ASSERT_EQ(img[i + 2], 3);
      ASSERT_EQ(img[i + 3], 0);
   }
}

/*
 * Direct3D coverage of a triangle given clockwise in pixel coordinates
 * (y down): a pixel is covered when its centre is inside, or on a top
 * edge (horizontal, running right) or a left edge (running up).
 */
std::vector<bool>
ReferenceCoverage(const float *v, uint32 w, uint32 h)
{
   std::vector<bool> out(w * h);
   for (uint32 y = 0; y < h; y++) {
      for (uint32 x = 0; x < w; x++) {
         float px = x + 0.5f, py = y + 0.5f;
         bool in = true;
         for (uint32 e = 0; e < 3; e++) {
            float ax = v[2 * e], ay = v[2 * e + 1];
            float bx = v[2 * ((e + 1) % 3)], by = v[2 * ((e + 1) % 3) + 1];
            float cross = (bx - ax) * (py - ay) - (by - ay) * (px - ax);
            bool topLeft = (by == ay && bx > ax) || by < ay;
            in &= cross > 0 || (cross == 0 && topLeft);
         }
         out[y * w + x] = in;
      }
   }
   return out;
}

TEST_P(EncoderDrawTest, ConstantTriangleHasDirect3DCoverageAndHitsThePipelineCache)
{
   const float triangles[][6] = {
      /* Edges through pixel centres: the top and left ones cover, the long one does not. */
      { 0.5f, 0.5f, 7.5f, 0.5f, 0.5f, 7.5f },
      /* A right-pointing sliver and a general triangle. */
      { 1.0f, 1.0f, 7.0f, 4.0f, 1.0f, 7.0f },
      { 2.5f, 0.0f, 8.0f, 6.5f, 0.0f, 3.5f },
   };
   uint32 rt = Define2D(SVGA3D_B8G8R8A8_UNORM, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   VKRResourceView *rtv = TargetView(rt);
   for (const auto &t : triangles) {
      Write(rt, std::vector<uint8>(kW * kH * 4, 0));
      uint32 vb = VertexBuffer(std::vector<float>(t, t + 6), kW, kH);
      BindTriangleState(rtv, kW, kH, vb);
      VKRCommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, FALSE);
      std::vector<bool> got = Covered(Read(rt), kConstantBGRA);
      std::vector<bool> want = ReferenceCoverage(t, kW, kH);
      for (uint32 i = 0; i < kW * kH; i++) {
         EXPECT_EQ(got[i], want[i]) << "pixel " << i % kW << "," << i / kW << " of triangle "
                                    << &t - triangles;
      }
   }
   /* The same draw in a new command buffer: the pipeline comes from the cache. */
   uint32 hits = enc->counts.numPipelineCacheHits, misses = enc->counts.numPipelineCacheMisses;
   VKRCommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, FALSE);
   VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
   EXPECT_EQ(enc->counts.numPipelineCacheHits, hits + 1);
   EXPECT_EQ(enc->counts.numPipelineCacheMisses, misses);
}

TEST_P(EncoderDrawTest, IndexedDrawsWith16And32BitIndices)
{
   uint32 rt = Define2D(SVGA3D_B8G8R8A8_UNORM, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   VKRResourceView *rtv = TargetView(rt);
   /* A quad over the left half: corners 0 1 / 2 3. */
   uint32 vb = VertexBuffer({ 0, 0, 4, 0, 0, 8, 4, 8 }, kW, kH);
   const uint16 i16[6] = { 0, 1, 2, 2, 1, 3 };
   const uint32 i32[6] = { 0, 1, 2, 2, 1, 3 };
   for (bool wide : { false, true }) {
      Write(rt, std::vector<uint8>(kW * kH * 4, 0));
      std::vector<uint8> bytes(wide ? 24 : 12);
      memcpy(bytes.data(), wide ? (const void *)i32 : (const void *)i16, bytes.size());
      uint32 ib = DefineBuffer((uint32)bytes.size(), QELRENDEROPS_BIND_INDEX_BUFFER, 0);
      Write(ib, bytes);
      BindTriangleState(rtv, kW, kH, vb);
      VKRCommandEncoder_SetIndexBuffer(enc, Surface(ib), 0, wide);
      VKRCommandEncoder_Draw(enc, 0, 0, 6, 0, 0, 1, TRUE);
      std::vector<bool> got = Covered(Read(rt), kConstantBGRA);
      for (uint32 i = 0; i < kW * kH; i++) {
         EXPECT_EQ(got[i], i % kW < 4) << (wide ? "32" : "16") << "-bit, pixel " << i;
      }
   }
}

TEST_P(EncoderDrawTest, NoInstanceOrNoVertexRecordsNothing)
{
   uint32 rt = Define2D(SVGA3D_B8G8R8A8_UNORM, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   uint32 vb = VertexBuffer({ 0, 0, 8, 0, 0, 8 }, kW, kH);
   BindTriangleState(TargetView(rt), kW, kH, vb);
   VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
   uint32 draws = enc->counts.numDraws;
   VKRCommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 0, FALSE);
   VKRCommandEncoder_Draw(enc, 0, 0, 0, 0, 0, 1, FALSE);
   EXPECT_FALSE(VKRCommandEncoder_HasPendingWork(enc));
   EXPECT_FALSE(enc->recording.inRenderPass);
   EXPECT_EQ(enc->counts.numDraws, draws);
}

TEST_P(EncoderDrawTest, OutOfRangeBuffersAreRefusedEvenWithoutBoundsChecks)
{
   uint32 rt = Define2D(SVGA3D_B8G8R8A8_UNORM, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   Write(rt, std::vector<uint8>(kW * kH * 4, 0));
   VKRResourceView *rtv = TargetView(rt);
   uint32 vb = VertexBuffer({ 0, 0, 8, 0, 0, 8 }, kW, kH);
   BindTriangleState(rtv, kW, kH, vb);
   ASSERT_FALSE(QELConfig_Get()->vkCheckDrawBufferBounds);

   /* A vertex binding at the buffer's end reads the zeroed buffer instead. */
   VKRSurface *buffer = Surface(vb);
   uint32 end = buffer->size.width;
   VKRCommandEncoder_SetVertexBuffers(enc, 1, &buffer, &end);
   /* An index offset at the end draws from the zeroed buffer. */
   uint32 ib = DefineBuffer(12, QELRENDEROPS_BIND_INDEX_BUFFER, 0);
   VKRCommandEncoder_SetIndexBuffer(enc, Surface(ib), 12, FALSE);
   VKRCommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, TRUE);
   /* Indirect arguments past the end are not read at all. */
   uint32 args = DefineBuffer(16, QELRENDEROPS_BIND_VERTEX_BUFFER, 0);
   VKRCommandEncoder_SetIndirectArgs(enc, Surface(args), 4);
   VKRCommandEncoder_Draw(enc, 0, 0, 0, 0, 0, 0, FALSE);
   VKRCommandEncoder_SetIndirectArgs(enc, nullptr, 0);

   std::vector<bool> got = Covered(Read(rt), kConstantBGRA);
   for (bool b : got) {
      EXPECT_FALSE(b) << "every vertex collapsed onto one point";
   }
   std::string text = LogText();
   EXPECT_NE(text.find("Vertex buffer offset"), std::string::npos) << text;
   EXPECT_NE(text.find("Index buffer offset 12 too large (buffer size: 12)"), std::string::npos);
   EXPECT_NE(text.find("Indirect draw command out of bounds"), std::string::npos);
}

TEST_P(EncoderDrawTest, ShaderWithMoreConstantBuffersThanTheDeviceIsRefused)
{
   uint32 limit = dev->caps.props.limits.maxPerStageDescriptorUniformBuffers;
   ASSERT_LT(limit, 255u);
   uint32 rt = Define2D(SVGA3D_B8G8R8A8_UNORM, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   uint32 vb = VertexBuffer({ 0, 0, 8, 0, 0, 8 }, kW, kH);
   VKRStageShader *greedy = Shader(VKR_STAGE_FRAG, "constant.frag");
   greedy->layoutKey.uniformBuffers = (uint8)(limit + 1);
   BindTriangleState(TargetView(rt), kW, kH, vb, greedy);
   VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
   VKRCommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, FALSE);
   EXPECT_FALSE(enc->recording.inRenderPass) << "nothing recorded";
   EXPECT_NE(LogText().find("Unsupported Pixel shader"), std::string::npos) << LogText();
}

class IndirectBoundsTest : public EncoderDrawTest {
protected:
   std::vector<const char *> ExtraPrefs() override
   {
      return { "qel.vk.checkDrawIndirectBufferBounds=TRUE" };
   }
};

/*
 * With the indirect check on, a non-indexed indirect draw reads its
 * arguments back: vertices past the vertex buffer skip the draw with the
 * layout dump, arguments within it (and an empty draw) are recorded.
 */
TEST_P(IndirectBoundsTest, IndirectDrawArgumentsAreCheckedAgainstTheVertexBuffer)
{
   uint32 rt = Define2D(SVGA3D_B8G8R8A8_UNORM, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   VKRResourceView *rtv = TargetView(rt);
   uint32 vb = VertexBuffer({ 0, 0, 8, 0, 0, 8 }, kW, kH);
   struct Case {
      const char *what;
      uint32 args[4]; /* vertex count, instance count, first vertex, first instance */
      bool drawn;
   } cases[] = {
      { "within the buffer", { 3, 1, 0, 0 }, true },
      { "first vertex past the buffer", { 3, 1, 1, 0 }, false },
      { "count past the buffer", { 4, 1, 0, 0 }, false },
      { "no vertex", { 0, 1, 7, 0 }, true },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      Write(rt, std::vector<uint8>(kW * kH * 4, 0));
      uint32 args = IndirectArgs(16, std::vector<uint32>(c.args, c.args + 4));
      BindTriangleState(rtv, kW, kH, vb);
      const size_t mark = LogText().size();
      const uint32 draws = enc->counts.numDraws;
      VKRCommandEncoder_SetIndirectArgs(enc, Surface(args), 0);
      VKRCommandEncoder_Draw(enc, 0, 0, 0, 0, 0, 0, FALSE);
      VKRCommandEncoder_SetIndirectArgs(enc, nullptr, 0);
      EXPECT_EQ(enc->counts.numDraws, draws + 1) << "every path finishes the draw";
      const std::string text = LogText().substr(mark);
      EXPECT_EQ(text.find("Indirect draw command out of bounds") == std::string::npos, c.drawn)
         << text;
      EXPECT_EQ(text.find("Vert attrib 0: loc=0 binding=0 offset=0") == std::string::npos,
                c.drawn)
         << text;
      std::vector<bool> got = Covered(Read(rt), kConstantBGRA);
      const bool any = std::find(got.begin(), got.end(), true) != got.end();
      EXPECT_EQ(any, c.drawn && c.args[0] != 0);
   }
}

/*
 * With the indirect check on, an indexed indirect draw reads its arguments
 * back: indices past the index buffer skip the draw with a warning,
 * indices within it draw.
 */
TEST_P(IndirectBoundsTest, IndexedIndirectArgumentsAreCheckedAgainstTheIndexBuffer)
{
   uint32 rt = Define2D(SVGA3D_B8G8R8A8_UNORM, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   VKRResourceView *rtv = TargetView(rt);
   uint32 vb = VertexBuffer({ 0, 0, 8, 0, 0, 8 }, kW, kH);
   uint32 ib = TriangleIndices();
   struct Case {
      const char *what;
      uint32 args[5]; /* index count, instance count, first index, vertex offset, first instance */
      bool drawn;
   } cases[] = {
      { "within the buffer", { 3, 1, 0, 0, 0 }, true },
      { "first index past the buffer", { 3, 1, 2, 0, 0 }, false },
      { "count past the buffer", { 5, 1, 0, 0, 0 }, false },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      Write(rt, std::vector<uint8>(kW * kH * 4, 0));
      uint32 args = IndirectArgs(20, std::vector<uint32>(c.args, c.args + 5));
      BindTriangleState(rtv, kW, kH, vb);
      VKRCommandEncoder_SetIndexBuffer(enc, Surface(ib), 0, FALSE);
      const size_t mark = LogText().size();
      VKRCommandEncoder_SetIndirectArgs(enc, Surface(args), 0);
      VKRCommandEncoder_Draw(enc, 0, 0, 0, 0, 0, 0, TRUE);
      VKRCommandEncoder_SetIndirectArgs(enc, nullptr, 0);
      const std::string text = LogText().substr(mark);
      EXPECT_EQ(text.find("Indirect indexed draw out of bounds") == std::string::npos, c.drawn)
         << text;
      std::vector<bool> got = Covered(Read(rt), kConstantBGRA);
      EXPECT_EQ(std::find(got.begin(), got.end(), true) != got.end(), c.drawn);
   }
}

class DescriptorLoopTest : public EncoderDrawTest {
protected:
   std::vector<const char *> ExtraPrefs() override { return { "qel.vk.maxDescriptorSets=100" }; }
};

TEST_P(DescriptorLoopTest, PoolsExhaustResetAndEnlargeUnderChangingConstantBuffers)
{
   uint32 rt = Define2D(SVGA3D_B8G8R8A8_UNORM, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   VKRResourceView *rtv = TargetView(rt);
   uint32 vb = VertexBuffer({ 0, 0, 16, 0, 0, 16 }, kW, kH);
   VKRStageShader *ups = Shader(VKR_STAGE_FRAG, "uniform.frag", true);
   const uint32 kBuffers = 3;
   uint32 cbs[kBuffers];
   for (uint32 i = 0; i < kBuffers; i++) {
      float c[4] = { 0, 0, 0, 1 };
      c[i] = 1;
      cbs[i] = DefineBuffer(256, QELRENDEROPS_BIND_CONSTANT_BUFFER, 0);
      std::vector<uint8> bytes(256, 0);
      memcpy(bytes.data(), c, sizeof c);
      Write(cbs[i], bytes);
   }
   BindTriangleState(rtv, kW, kH, vb, ups);
   const uint32 kDraws = 350;
   for (uint32 d = 0; d < kDraws; d++) {
      VKRCommandEncoder_SetConstantBuffer(enc, VKR_STAGE_FRAG, 0, Surface(cbs[d % kBuffers]), 0,
                                          256);
      VKRCommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, FALSE);
   }
   EXPECT_GE(enc->counts.numDescriptorPoolResets, 3u);
   EXPECT_EQ(enc->caches.descriptors->budget, 32768u) << "enlarged once, then at its maximum";
   /* The last draw read buffer (kDraws - 1) % 3: green. */
   std::vector<uint8> img = Read(rt);
   EXPECT_EQ(img[0], 0);
   EXPECT_EQ(img[1], 255);
   EXPECT_EQ(img[2], 0);
}

TEST_P(EncoderDrawTest, FiftyFirstConstantBlockWaitsAndReusesTheFirstBuffer)
{
   uint32 rt = Define2D(SVGA3D_B8G8R8A8_UNORM, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   uint32 vb = VertexBuffer({ 0, 0, 16, 0, 0, 16 }, kW, kH);
   BindTriangleState(TargetView(rt), kW, kH, vb, Shader(VKR_STAGE_FRAG, "uniform.frag", true));
   /* Blocks of the largest bindable size; a draw reads each in the unsubmitted buffer. */
   const uint32 blockBytes = std::min<uint32>(dev->caps.props.limits.maxUniformBufferRange,
                                              VKR_INTERNAL_CB_SIZE);
   const uint32 perBuffer = VKR_INTERNAL_CB_SIZE / blockBytes;
   const uint32 blocks = VKR_NUM_INTERNAL_CBS * perBuffer + 1;
   std::vector<float> block(blockBytes / 4, 0.0f);
   for (uint32 i = 0; i < blocks; i++) {
      block[0] = (float)(i % 2);
      block[3] = 1.0f;
      VKRCommandEncoder_UploadConstants(enc, VKR_STAGE_FRAG, 0, block.data(), blockBytes / 16);
      EXPECT_EQ(enc->submission.syncCount[VKR_Sync_InternalCB], i + 1 < blocks ? 0u : 1u) << i;
      EXPECT_EQ(enc->uploads.currentInternalCB, (i / perBuffer) % VKR_NUM_INTERNAL_CBS) << i;
      VKRCommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, FALSE);
   }
   /* The last block landed in buffer 0 after the wait. */
   std::vector<uint8> img = Read(rt);
   EXPECT_EQ(img[2], (blocks - 1) % 2 ? 255 : 0);
   EXPECT_EQ(img[3], 255);
}

/*
 * The meta fill program as a guest compute shader over a 64-byte buffer UAV
 * (value, first, count in push constants), bound to the encoder.
 */
class FillDispatch {
public:
   FillDispatch(VKRDevice *dev, VKRCommandEncoder *enc, uint32 sid, VKRSurface *buffer)
      : dev_(dev), enc_(enc), sid_(sid)
   {
      uint32 count = 0;
      const uint32 *words = VKRMeta_UintFillSpirv(&count);
      cs_.stage = VKR_STAGE_COMP;
      cs_.module = vktest::CreateModule(dev->device, std::vector<uint32>(words, words + count));
      cs_.layoutKey = VKRDescriptors_MakeKey(VKR_STAGE_COMP, 0, 0, 0, 0, VKR_YCBCR_NONE, 0, 1, 0,
                                             0, FALSE);
      cs_.numUAVs = 1;
      cs_.uavBufferMask = 1;
      cs_.push = { 0, 24 };
      uav_.kind = VKR_VIEW_UAV;
      uav_.surface = buffer;
      uav_.viewType = VKR_VIEW_TYPE_BUFFER;
      uav_.pendingCount = VKR_NO_PENDING_COUNT;
      VkBufferViewCreateInfo vi = {};
      vi.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
      vi.buffer = buffer->buffer;
      vi.format = VK_FORMAT_R32_UINT;
      vi.range = 64;
      EXPECT_EQ(VK.CreateBufferView(dev->device, &vi, VK.allocator, &uav_.bufferView), VK_SUCCESS);
      VKRResourceView *uavs[1] = { &uav_ };
      VKRCommandEncoder_SetUAViews(enc, 1, 0, uavs);
      VKRCommandEncoder_SetComputeShader(enc, &cs_);
   }

   ~FillDispatch()
   {
      VKRCommandEncoder_SetComputeShader(enc_, nullptr);
      VKRCommandEncoder_UnbindView(enc_, &uav_);
      VKRCommandEncoder_FlushAndSync(enc_, VKR_Sync_Debug);
      VKRCommandEncoder_ReleaseStageShader(dev_, &cs_);
      VK.DestroyShaderModule(dev_->device, cs_.module, VK.allocator);
      VK.DestroyBufferView(dev_->device, uav_.bufferView, VK.allocator);
   }

   /* Fills `count` words from `first` with `value`. */
   void Fill(uint32 value, uint32 first, uint32 count)
   {
      const uint32 push[6] = { value, 0, 0, 0, first, count };
      VKRCommandEncoder_SetPushConstants(enc_, VKR_STAGE_COMP, 0, 24, push);
      VKRCommandEncoder_Dispatch(enc_, 0, 1, 1, 1);
   }

   uint32 sid() const { return sid_; }

private:
   VKRDevice *dev_;
   VKRCommandEncoder *enc_;
   uint32 sid_;
   VKRStageShader cs_ = {};
   VKRResourceView uav_ = {};
};

TEST_P(EncoderDrawTest, DispatchesWriteTheirUAVAndNeedAComputeShader)
{
   VKRCommandEncoder_Dispatch(enc, 0, 1, 1, 1);
   EXPECT_FALSE(VKRCommandEncoder_HasPendingWork(enc)) << "no compute shader: nothing recorded";
   EXPECT_NE(LogText().find("dispatch called with no compute shader"), std::string::npos);

   uint32 sid = DefineBuffer(64, QELRENDEROPS_BIND_UNORDERED_ACCESS, 0);
   Write(sid, std::vector<uint8>(64, 0));
   FillDispatch fill(dev, enc, sid, Surface(sid));
   /* Two dispatches on one buffer: the second writes after the first. */
   fill.Fill(5, 0, 8);
   fill.Fill(9, 4, 8);
   std::vector<uint8> out = Read(sid);
   const uint32 *v = reinterpret_cast<const uint32 *>(out.data());
   for (uint32 i = 0; i < 16; i++) {
      EXPECT_EQ(v[i], i < 4 ? 5u : i < 12 ? 9u : 0u) << i;
   }
}

/*
 * Indexed indirect arguments that a compute shader writes are drawn
 * without a wait: they are bounded by the index buffer on the GPU, not
 * read back. Arguments within it draw; arguments past it draw nothing.
 * Both index buffers hold four indices past their offset: 16-bit ones at
 * 0, and 32-bit ones at 8 behind two the bound must not count. The 32-bit
 * indices repeat one triangle, so that every passing draw covers pixels
 * whether the device reads them from the offset or from the start.
 */
TEST_P(EncoderDrawTest, IndexedIndirectArgumentsWrittenOnTheGPUCostNoWait)
{
   uint32 clampWords = 0;
   const uint32 *clamp = VKRMeta_IndexClampSpirv(&clampWords);
   EXPECT_EQ(vktest::SpirvValStatus(clamp, clampWords), 0);
   uint32 rt = Define2D(SVGA3D_B8G8R8A8_UNORM, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   VKRResourceView *rtv = TargetView(rt);
   uint32 vb = VertexBuffer({ 0, 0, 8, 0, 0, 8 }, kW, kH);
   const uint32 indices32[6] = { 0, 1, 2, 0, 1, 2 };
   uint32 ib32 = DefineBuffer(sizeof indices32, QELRENDEROPS_BIND_INDEX_BUFFER, 0);
   Write(ib32, std::vector<uint8>((const uint8 *)indices32, (const uint8 *)(indices32 + 6)));
   const struct {
      uint32 sid, offset;
      Bool index32;
   } buffers[] = { { TriangleIndices(), 0, FALSE }, { ib32, 8, TRUE } };
   uint32 args = IndirectArgs(64, {}, QELRENDEROPS_BIND_UNORDERED_ACCESS);
   struct Case {
      const char *what;
      uint32 count, firstIndex;
      bool drawn;
   } cases[] = {
      { "within the index buffer", 3, 0, true },
      { "the last indices of the buffer", 3, 1, true },
      { "first index past the buffer", 3, 2, false },
      { "count past the buffer", 5, 0, false },
      { "first index and count wrapping 32 bits", 0xfffffffeu, 3, false },
   };
   for (const auto &b : buffers) {
      for (const Case &c : cases) {
         SCOPED_TRACE(std::string(c.what) + (b.index32 ? ", 32-bit indices" : ", 16-bit indices"));
         Write(rt, std::vector<uint8>(kW * kH * 4, 0));
         Write(args, std::vector<uint8>(64, 0));
         uint32 waits = 0, waitsAfter = 0;
         {
            FillDispatch fill(dev, enc, args, Surface(args));
            /* {index count, one instance, first index, vertex offset 0, first instance 0} */
            fill.Fill(c.count, 0, 1);
            fill.Fill(1, 1, 1);
            fill.Fill(c.firstIndex, 2, 1);
            ASSERT_TRUE(VKRCommandEncoder_HasPendingWork(enc)) << "the writes are still to run";
            BindTriangleState(rtv, kW, kH, vb);
            VKRCommandEncoder_SetIndexBuffer(enc, Surface(b.sid), b.offset, b.index32);
            VKRCommandEncoder_SetIndirectArgs(enc, Surface(args), 0);
            for (uint32 w : enc->submission.syncCount) {
               waits += w;
            }
            VKRCommandEncoder_Draw(enc, 0, 0, 0, 0, 0, 0, TRUE);
            for (uint32 w : enc->submission.syncCount) {
               waitsAfter += w;
            }
            VKRCommandEncoder_SetIndirectArgs(enc, nullptr, 0);
         }
         EXPECT_EQ(waitsAfter, waits);
         std::vector<bool> got = Covered(Read(rt), kConstantBGRA);
         EXPECT_EQ(std::find(got.begin(), got.end(), true) != got.end(), c.drawn);
         /* The guest's arguments stay as written. */
         std::vector<uint8> words = Read(args);
         uint32 count;
         memcpy(&count, words.data(), 4);
         EXPECT_EQ(count, c.count);
      }
   }
}

/* A compute pipeline the driver refuses is asked for once; its dispatches record nothing. */
TEST_P(EncoderDrawTest, RefusedComputePipelineIsTriedOnce)
{
   static uint32 calls;
   calls = 0;
   const PFN_vkCreateComputePipelines real = VK.CreateComputePipelines;
   auto swap = [](PFN_vkCreateComputePipelines fn) {
      QELHost_MemProtect(&VK, sizeof VK, FALSE);
      VK.CreateComputePipelines = fn;
      QELHost_MemProtect(&VK, sizeof VK, TRUE);
   };
   uint32 sid = DefineBuffer(64, QELRENDEROPS_BIND_UNORDERED_ACCESS, 0);
   Write(sid, std::vector<uint8>(64, 0));
   {
      FillDispatch fill(dev, enc, sid, Surface(sid));
      swap([](VkDevice, VkPipelineCache, uint32_t, const VkComputePipelineCreateInfo *,
              const VkAllocationCallbacks *, VkPipeline *out) {
         calls++;
         *out = VK_NULL_HANDLE;
         return VK_ERROR_OUT_OF_DEVICE_MEMORY;
      });
      const size_t mark = LogText().size();
      for (uint32 i = 0; i < 3; i++) {
         fill.Fill(5, 0, 16);
      }
      swap(real);
      EXPECT_EQ(calls, 1u);
      const std::string text = LogText().substr(mark);
      size_t failed = 0;
      for (size_t at = text.find("compute pipeline of shader"); at != std::string::npos;
           at = text.find("compute pipeline of shader", at + 1)) {
         failed++;
      }
      EXPECT_EQ(failed, 3u) << text; /* the refusal, then one line per skipped dispatch */
      EXPECT_NE(text.find("the dispatch is skipped"), std::string::npos) << text;
   }
   std::vector<uint8> out = Read(sid);
   EXPECT_EQ(out, std::vector<uint8>(64, 0)) << "a refused dispatch writes nothing";

   /* Without the index clamp's pipeline an indexed indirect draw is skipped, not drawn unbounded. */
   uint32 rt = ClearedTarget();
   BindTriangleState(TargetView(rt), kW, kH, VertexBuffer({ 0, 0, 8, 0, 0, 8 }, kW, kH));
   VKRCommandEncoder_SetIndexBuffer(enc, Surface(TriangleIndices()), 0, FALSE);
   VKRCommandEncoder_SetIndirectArgs(enc, Surface(IndirectArgs(20, { 3, 1 })), 0);
   swap([](VkDevice, VkPipelineCache, uint32_t, const VkComputePipelineCreateInfo *,
           const VkAllocationCallbacks *, VkPipeline *out) {
      *out = VK_NULL_HANDLE;
      return VK_ERROR_OUT_OF_DEVICE_MEMORY;
   });
   VKRCommandEncoder_Draw(enc, 0, 0, 0, 0, 0, 0, TRUE);
   swap(real);
   VKRCommandEncoder_SetIndirectArgs(enc, nullptr, 0);
   std::vector<bool> got = Covered(Read(rt), kConstantBGRA);
   EXPECT_EQ(std::find(got.begin(), got.end(), true), got.end());
   EXPECT_NE(LogText().find("index clamp's pipeline"), std::string::npos) << LogText();
}

TEST_P(EncoderDrawTest, CapturedTriangleIsDrawnAgainByDrawAuto)
{
   ASSERT_TRUE(dev->caps.ext.transformFeedback);
   uint32 rt = Define2D(SVGA3D_B8G8R8A8_UNORM, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   Write(rt, std::vector<uint8>(kW * kH * 4, 0));
   VKRResourceView *rtv = TargetView(rt);
   const float tri[6] = { 1.0f, 1.0f, 7.0f, 4.0f, 1.0f, 7.0f };
   uint32 vb = VertexBuffer(std::vector<float>(tri, tri + 6), kW, kH);
   uint32 so = DefineBuffer(256, QELRENDEROPS_BIND_STREAM_OUTPUT | QELRENDEROPS_BIND_VERTEX_BUFFER,
                            0);
   VKRStageShader *capture = Shader(VKR_STAGE_VERT, "capture.vert");

   /* Capture without rasterising anything into the target. */
   BindTriangleState(rtv, kW, kH, vb);
   VKRCommandEncoder_SetShader(enc, VKR_STAGE_VERT, capture);
   const uint16 strides[4] = { 16, 0, 0, 0 };
   VKRSurface *targets[4] = { Surface(so), nullptr, nullptr, nullptr };
   const uint32 offsets[4] = { 0, 0, 0, 0 };
   const VKRStreamOutput *decl = reinterpret_cast<const VKRStreamOutput *>(&strides);
   VKRCommandEncoder_SetStreamOutput(enc, decl, strides, targets, offsets);
   VKRRasterDesc raster = {};
   raster.fillMode = 3;
   raster.cullMode = 1;
   raster.depthClipEnable = 1;
   raster.rasterizerDiscard = 1;
   VKRCommandEncoder_SetRasterizationState(enc, &raster);
   VKRCommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, FALSE);
   VKRCommandEncoder_SetStreamOutput(enc, nullptr, nullptr, targets, offsets);

   /* The captured positions, then the same triangle drawn from them. */
   std::vector<uint8> captured = Read(so);
   std::vector<uint8> source = Read(vb);
   EXPECT_EQ(0, memcmp(captured.data(), source.data(), 48));
   for (bool b : Covered(Read(rt), kConstantBGRA)) {
      ASSERT_FALSE(b) << "rasterizer discard drew something";
   }
   raster.rasterizerDiscard = 0;
   VKRCommandEncoder_SetRasterizationState(enc, &raster);
   VKRCommandEncoder_SetShader(enc, VKR_STAGE_VERT, vs);
   VKRSurface *from = Surface(so);
   uint32 zero = 0;
   VKRCommandEncoder_SetVertexBuffers(enc, 1, &from, &zero);
   VKRCommandEncoder_DrawAuto(enc, 0);
   std::vector<bool> got = Covered(Read(rt), kConstantBGRA);
   std::vector<bool> want = ReferenceCoverage(tri, kW, kH);
   EXPECT_EQ(got, want);
}

TEST_P(EncoderDrawTest, InlineQuadDrawsAndSurvivesASubmissionBeforeTheDraw)
{
   uint32 rt = Define2D(SVGA3D_B8G8R8A8_UNORM, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   VKRResourceView *rtv = TargetView(rt);
   uint32 unused = VertexBuffer({ 0, 0, 8, 0, 0, 8 }, kW, kH);
   /* A strip over the left half, vec4 positions 32 bytes apart. */
   const float xy[4][2] = { { -1, 1 }, { 0, 1 }, { -1, -1 }, { 0, -1 } };
   float quad[4][8] = {};
   for (uint32 i = 0; i < 4; i++) {
      quad[i][0] = xy[i][0];
      quad[i][1] = xy[i][1];
      quad[i][2] = 0.5f;
      quad[i][3] = 1.0f;
      quad[i][4] = 99.0f; /* read only with a wrong stride */
   }
   for (bool submitFirst : { false, true }) {
      SCOPED_TRACE(submitFirst ? "submitted between data and draw" : "same buffer");
      Write(rt, std::vector<uint8>(kW * kH * 4, 0));
      BindTriangleState(rtv, kW, kH, unused);
      VKRCommandEncoder_SetTopology(enc, 5, FALSE);
      VKRCommandEncoder_SetUserVertexData(enc, quad, sizeof quad, 32);
      EXPECT_EQ(enc->recording.state.key.bindings[0].stride, 32u);
      if (submitFirst) {
         /* The old range goes back to the stage and is written over. */
         VKRStagingAllocation old = {};
         old.buffer = enc->recording.state.userVertexBuffer;
         ASSERT_EQ(old.buffer, enc->staging.stage.ringBuffer);
         VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
         memset(enc->staging.stage.ringData + enc->recording.state.userVertexOffset, 0x7f, sizeof quad);
      }
      VKRCommandEncoder_Draw(enc, 0, 0, 4, 0, 0, 1, FALSE);
      std::vector<bool> got = Covered(Read(rt), kConstantBGRA);
      for (uint32 i = 0; i < kW * kH; i++) {
         EXPECT_EQ(got[i], i % kW < 4) << "pixel " << i;
      }
   }
   Write(rt, std::vector<uint8>(kW * kH * 4, 0));
   /* A buffer surface in slot 0 takes the binding back. */
   VKRSurface *buffer = Surface(unused);
   uint32 zero = 0;
   VKRCommandEncoder_SetVertexBuffers(enc, 1, &buffer, &zero);
   VkVertexInputAttributeDescription attr = { 0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0 };
   VkVertexInputBindingDescription binding = { 0, 16, VK_VERTEX_INPUT_RATE_VERTEX };
   VKRCommandEncoder_SetVertexLayout(enc, 1, &attr, 1, &binding, nullptr);
   VKRCommandEncoder_SetTopology(enc, 1, FALSE);
   VKRCommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, FALSE);
   const float tri[6] = { 0, 0, 8, 0, 0, 8 };
   EXPECT_EQ(Covered(Read(rt), kConstantBGRA), ReferenceCoverage(tri, kW, kH));
}

TEST_P(EncoderDrawTest, EachDrawOfAPassReadsTheConstantBlockBoundForIt)
{
   uint32 rt = ClearedTarget();
   uint32 vb = Bands(2);
   /* Blocks of 256 bytes: red, green, blue and white in one buffer, grey in another. */
   auto blocks = [&](const std::vector<std::array<float, 4>> &colours) {
      std::vector<uint8> bytes(colours.size() * 256, 0);
      for (size_t i = 0; i < colours.size(); i++) {
         memcpy(&bytes[i * 256], colours[i].data(), 16);
      }
      uint32 sid = DefineBuffer((uint32)bytes.size(), QELRENDEROPS_BIND_CONSTANT_BUFFER, 0);
      Write(sid, bytes);
      return sid;
   };
   uint32 cb = blocks({ { 1, 0, 0, 1 }, { 0, 1, 0, 1 }, { 0, 0, 1, 1 }, { 1, 1, 1, 1 } });
   uint32 other = blocks({ { 0, 0, 0, 1 }, { 0.5f, 0.5f, 0.5f, 1 } });
   BindTriangleState(TargetView(rt), kW, kH, vb, Shader(VKR_STAGE_FRAG, "uniform.frag", true));
   struct Case {
      uint32 sid, offset, size;
      uint32 bgra; /* expected in the band */
   };
   /* Offsets alone move between the first draws of the pass, then the buffer, then the size. */
   const Case cases[] = {
      { cb, 256, 256, 0xff00ff00u },
      { cb, 768, 256, 0xffffffffu },
      { other, 256, 256, 0xff808080u },
      { cb, 512, 512, 0xff0000ffu },
   };
   uint32 poolResets = enc->counts.numDescriptorPoolResets;
   for (uint32 band = 0; band < 4; band++) {
      const Case &c = cases[band];
      VKRCommandEncoder_SetConstantBuffer(enc, VKR_STAGE_FRAG, 0, Surface(c.sid), c.offset, c.size);
      VKRCommandEncoder_Draw(enc, 0, band * 6, 6, 0, 0, 1, FALSE);
      EXPECT_TRUE(enc->recording.inRenderPass) << "band " << band;
   }
   EXPECT_EQ(enc->counts.numDescriptorPoolResets, poolResets);
   std::vector<uint32> px = Pixels(Read(rt));
   for (uint32 i = 0; i < kW * kH; i++) {
      EXPECT_EQ(px[i], cases[i % kW / 2].bgra) << "pixel " << i % kW << "," << i / kW;
   }
}

TEST_P(EncoderDrawTest, ASetBoundAgainInALaterCommandBufferIsNotWrittenOverWhileInUse)
{
   uint32 rt = ClearedTarget();
   /* The left half, then the right half from vertex 6 on. */
   uint32 vb = Bands(4);
   auto block = [&](std::array<float, 4> colour) {
      std::vector<uint8> bytes(256, 0);
      memcpy(bytes.data(), colour.data(), 16);
      uint32 sid = DefineBuffer(256, QELRENDEROPS_BIND_CONSTANT_BUFFER, 0);
      Write(sid, bytes);
      return Surface(sid);
   };
   VKRSurface *red = block({ 1, 0, 0, 1 }), *green = block({ 0, 1, 0, 1 });
   BindTriangleState(TargetView(rt), kW, kH, vb, Shader(VKR_STAGE_FRAG, "uniform.frag", true));
   VKRCommandEncoder_SetConstantBuffer(enc, VKR_STAGE_FRAG, 0, red, 0, 256);
   VKRCommandEncoder_Draw(enc, 0, 0, 6, 0, 0, 1, FALSE);
   /* The set's first command buffer completes; the next one binds it again and then needs
    * another set of the same layout. */
   VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
   VKRCommandEncoder_Draw(enc, 0, 0, 6, 0, 0, 1, FALSE);
   VKRCommandEncoder_SetConstantBuffer(enc, VKR_STAGE_FRAG, 0, green, 0, 256);
   VKRCommandEncoder_Draw(enc, 0, 6, 6, 0, 0, 1, FALSE);
   std::vector<uint32> px = Pixels(Read(rt));
   for (uint32 i = 0; i < kW * kH; i++) {
      EXPECT_EQ(px[i], i % kW < 4 ? 0xffff0000u : 0xff00ff00u) << "pixel " << i % kW << ","
                                                                << i / kW;
   }
}

TEST_P(EncoderDrawTest, EachDrawOfAPassReadsThePushConstantsSetForIt)
{
   uint32 rt = ClearedTarget();
   VKRStageShader *pps = Shader(VKR_STAGE_FRAG, "push.frag");
   pps->push = { 0, 16 };
   BindTriangleState(TargetView(rt), kW, kH, Bands(2), pps);
   struct Step {
      uint32 offset, size;
      float value[4];
      uint32 bgra; /* expected in the band */
   };
   /* The same bytes again, a new colour, then one channel alone. */
   const Step steps[] = {
      { 0, 16, { 1, 0, 0, 1 }, 0xffff0000u },
      { 0, 16, { 1, 0, 0, 1 }, 0xffff0000u },
      { 0, 16, { 0, 0, 1, 1 }, 0xff0000ffu },
      { 4, 4, { 1 }, 0xff00ffffu },
   };
   for (uint32 band = 0; band < 4; band++) {
      const Step &step = steps[band];
      VKRCommandEncoder_SetPushConstants(enc, VKR_STAGE_FRAG, step.offset, step.size, step.value);
      VKRCommandEncoder_Draw(enc, 0, band * 6, 6, 0, 0, 1, FALSE);
      EXPECT_TRUE(enc->recording.inRenderPass) << "band " << band;
   }
   std::vector<uint32> px = Pixels(Read(rt));
   for (uint32 i = 0; i < kW * kH; i++) {
      EXPECT_EQ(px[i], steps[i % kW / 2].bgra) << "pixel " << i % kW << "," << i / kW;
   }
}

/* The vkCmdPushConstants calls of each stage while it lives. */
class PushCounter {
public:
   PushCounter()
   {
      counts_ = {};
      saved_ = VK.CmdPushConstants;
      Swap(&Count);
   }
   ~PushCounter() { Swap(saved_); }

   /* Calls of the stage since the last Take, and starts again. */
   uint32 Take(VkShaderStageFlagBits stage)
   {
      const uint32 n = counts_[__builtin_ctz(stage)];
      counts_[__builtin_ctz(stage)] = 0;
      return n;
   }

private:
   static void Swap(PFN_vkCmdPushConstants entry)
   {
      QELHost_MemProtect(&VK, sizeof VK, FALSE);
      VK.CmdPushConstants = entry;
      QELHost_MemProtect(&VK, sizeof VK, TRUE);
   }

   static void VKAPI_PTR Count(VkCommandBuffer cmd, VkPipelineLayout layout,
                               VkShaderStageFlags stages, uint32 offset, uint32 size,
                               const void *values)
   {
      for (uint32 s = 0; s < 32; s++) {
         counts_[s] += (stages >> s) & 1u;
      }
      saved_(cmd, layout, stages, offset, size, values);
   }

   static inline std::array<uint32, 32> counts_;
   static inline PFN_vkCmdPushConstants saved_;
};

/*
 * A draw pushes only the stages whose bytes changed, and every stage where
 * the device's values are undefined: after a dispatch pushed with its own
 * layout and in a new command buffer. Each draw moves band 0's triangles
 * (vertex stage, bytes 16-31) into its band and colours them (pixel stage,
 * bytes 0-15).
 */
TEST_P(EncoderDrawTest, DrawsPushOnlyTheStagesWhoseConstantsChanged)
{
   uint32 rt = ClearedTarget();
   VKRStageShader *pvs = Shader(VKR_STAGE_VERT, "push.vert");
   pvs->push = { 16, 16 };
   VKRStageShader *pps = Shader(VKR_STAGE_FRAG, "push.frag");
   pps->push = { 0, 16 };
   BindTriangleState(TargetView(rt), kW, kH, Bands(2), pps);
   VKRCommandEncoder_SetShader(enc, VKR_STAGE_VERT, pvs);
   uint32 uavSid = DefineBuffer(64, QELRENDEROPS_BIND_UNORDERED_ACCESS, 0);
   Write(uavSid, std::vector<uint8>(64, 0));
   FillDispatch fill(dev, enc, uavSid, Surface(uavSid));
   enum Before { kNothing, kDispatch };
   struct Step {
      Before before;
      float colour[4];
      uint32 bgra;
      uint32 vertexPushes, pixelPushes;
   };
   const Step steps[] = {
      { kNothing, { 1, 0, 0, 1 }, 0xffff0000u, 1, 1 },
      { kNothing, { 1, 0, 0, 1 }, 0xffff0000u, 1, 0 },
      { kNothing, { 0, 0, 1, 1 }, 0xff0000ffu, 1, 1 },
      { kDispatch, { 0, 0, 1, 1 }, 0xff0000ffu, 1, 1 },
   };
   PushCounter pushes;
   for (uint32 band = 0; band < 4; band++) {
      const Step &step = steps[band];
      if (step.before == kDispatch) {
         fill.Fill(band, 0, 4);
      }
      const float move[4] = { band * 4.0f / kW, 0, 0, 0 };
      VKRCommandEncoder_SetPushConstants(enc, VKR_STAGE_VERT, 0, 16, move);
      VKRCommandEncoder_SetPushConstants(enc, VKR_STAGE_FRAG, 0, 16, step.colour);
      VKRCommandEncoder_Draw(enc, 0, 0, 6, 0, 0, 1, FALSE);
      EXPECT_EQ(pushes.Take(VK_SHADER_STAGE_VERTEX_BIT), step.vertexPushes) << "band " << band;
      EXPECT_EQ(pushes.Take(VK_SHADER_STAGE_FRAGMENT_BIT), step.pixelPushes) << "band " << band;
   }
   /*
    * A new command buffer: the same draw pushes both stages again, and the
    * dispatch after it binds its pipeline again.
    */
   VKRCommandEncoder_Flush(enc);
   VKRCommandEncoder_Draw(enc, 0, 0, 6, 0, 0, 1, FALSE);
   EXPECT_EQ(pushes.Take(VK_SHADER_STAGE_VERTEX_BIT), 1u);
   EXPECT_EQ(pushes.Take(VK_SHADER_STAGE_FRAGMENT_BIT), 1u);
   fill.Fill(7, 4, 4);
   std::vector<uint32> px = Pixels(Read(rt));
   for (uint32 i = 0; i < kW * kH; i++) {
      EXPECT_EQ(px[i], steps[i % kW / 2].bgra) << "pixel " << i % kW << "," << i / kW;
   }
   std::vector<uint8> out = Read(uavSid);
   const uint32 *v = reinterpret_cast<const uint32 *>(out.data());
   EXPECT_EQ(v[0], 3u);
   EXPECT_EQ(v[4], 7u);
}

/* The sets bound by vkCmdBindDescriptorSets, by set number, while it lives. */
class SetBindCounter {
public:
   SetBindCounter()
   {
      counts_ = {};
      saved_ = VK.CmdBindDescriptorSets;
      Swap(&Count);
   }
   ~SetBindCounter() { Swap(saved_); }

   /* Binds of the set since the last Take, and starts again. */
   uint32 Take(uint32 set)
   {
      const uint32 n = counts_[set];
      counts_[set] = 0;
      return n;
   }

private:
   static void Swap(PFN_vkCmdBindDescriptorSets entry)
   {
      QELHost_MemProtect(&VK, sizeof VK, FALSE);
      VK.CmdBindDescriptorSets = entry;
      QELHost_MemProtect(&VK, sizeof VK, TRUE);
   }

   static void VKAPI_PTR Count(VkCommandBuffer cmd, VkPipelineBindPoint point,
                               VkPipelineLayout layout, uint32 first, uint32 count,
                               const VkDescriptorSet *sets, uint32 numOffsets,
                               const uint32 *offsets)
   {
      for (uint32 i = first; i < first + count && i < counts_.size(); i++) {
         counts_[i]++;
      }
      saved_(cmd, point, layout, first, count, sets, numOffsets, offsets);
   }

   static inline std::array<uint32, 8> counts_;
   static inline PFN_vkCmdBindDescriptorSets saved_;
};

/*
 * Each stage's constant buffers live in a set only that stage sees: a new
 * dynamic offset of one stage binds that stage's set again and leaves the
 * other stage's alone. Each draw moves band 0's triangles into a band by
 * its vertex block and colours them by its pixel block.
 */
TEST_P(EncoderDrawTest, AStagesNewConstantOffsetBindsOnlyTheSetOfThatStage)
{
   uint32 rt = ClearedTarget();
   VKRStageShader *uvs = Shader(VKR_STAGE_VERT, "uniform.vert", true);
   VKRStageShader *ups = Shader(VKR_STAGE_FRAG, "uniform.frag", true);
   BindTriangleState(TargetView(rt), kW, kH, Bands(2), ups);
   VKRCommandEncoder_SetShader(enc, VKR_STAGE_VERT, uvs);
   ASSERT_TRUE(VKRDescriptors_KeyDynamicUniforms(uvs->layoutKey));
   constexpr uint32 kBlock = 256, kBlocks = 4;
   ASSERT_EQ(kBlock % dev->caps.props.limits.minUniformBufferOffsetAlignment, 0u);
   const float colours[3][4] = { { 1, 0, 0, 1 }, { 0, 1, 0, 1 }, { 0, 0, 1, 1 } };
   std::vector<uint8> moves(kBlock * kBlocks, 0), paints(kBlock * kBlocks, 0);
   for (uint32 b = 0; b < kBlocks; b++) {
      const float move[4] = { b * 4.0f / kW, 0, 0, 0 };
      memcpy(&moves[b * kBlock], move, sizeof move);
      if (b < 3) {
         memcpy(&paints[b * kBlock], colours[b], sizeof colours[b]);
      }
   }
   const uint32 moveSid = DefineBuffer(kBlock * kBlocks, QELRENDEROPS_BIND_CONSTANT_BUFFER, 0);
   const uint32 paintSid = DefineBuffer(kBlock * kBlocks, QELRENDEROPS_BIND_CONSTANT_BUFFER, 0);
   Write(moveSid, moves);
   Write(paintSid, paints);
   struct Step {
      uint32 move, paint;
      uint32 vertexBinds, pixelBinds;
   };
   const Step steps[] = {
      { 0, 0, 1, 1 },  /* band 0 red: the first draw binds both */
      { 1, 0, 1, 0 },  /* band 1 red */
      { 2, 1, 1, 1 },  /* band 2 green */
      { 2, 2, 0, 1 },  /* band 2 blue over it */
      { 3, 2, 1, 0 },  /* band 3 blue */
   };
   SetBindCounter binds;
   for (const Step &step : steps) {
      VKRCommandEncoder_SetConstantBuffer(enc, VKR_STAGE_VERT, 0, Surface(moveSid),
                                          step.move * kBlock, kBlock);
      VKRCommandEncoder_SetConstantBuffer(enc, VKR_STAGE_FRAG, 0, Surface(paintSid),
                                          step.paint * kBlock, kBlock);
      VKRCommandEncoder_Draw(enc, 0, 0, 6, 0, 0, 1, FALSE);
      EXPECT_EQ(binds.Take(VKR_STAGE_VERT), step.vertexBinds) << step.move << "," << step.paint;
      EXPECT_EQ(binds.Take(VKR_STAGE_FRAG), step.pixelBinds) << step.move << "," << step.paint;
   }
   const uint32 bands[4] = { 0xffff0000u, 0xffff0000u, 0xff0000ffu, 0xff0000ffu };
   std::vector<uint32> px = Pixels(Read(rt));
   for (uint32 i = 0; i < kW * kH; i++) {
      EXPECT_EQ(px[i], bands[i % kW / 2]) << "pixel " << i % kW << "," << i / kW;
   }
}

TEST_P(EncoderDrawTest, UnalignedVerticesAreRefusedAfterAPreparedDrawOfTheSamePass)
{
   uint32 rt = ClearedTarget();
   /* The left half, then the right half from vertex 6 on. */
   uint32 vb = Bands(4);
   BindTriangleState(TargetView(rt), kW, kH, vb);
   VKRSurface *buffer = Surface(vb);
   auto refusals = [&] {
      std::string text = LogText();
      uint32 n = 0;
      for (size_t at = 0; (at = text.find("is not aligned for its format", at)) != std::string::npos;
           at++) {
         n++;
      }
      return n;
   };
   auto bindAt = [&](uint32 offset) { VKRCommandEncoder_SetVertexBuffers(enc, 1, &buffer, &offset); };
   auto layoutAt = [&](uint32 attributeOffset) {
      VkVertexInputAttributeDescription attr = { 0, 0, VK_FORMAT_R32G32B32A32_SFLOAT,
                                                 attributeOffset };
      VkVertexInputBindingDescription binding = { 0, 16, VK_VERTEX_INPUT_RATE_VERTEX };
      VKRCommandEncoder_SetVertexLayout(enc, 1, &attr, 1, &binding, nullptr);
   };
   ClearLog();
   VKRCommandEncoder_Draw(enc, 0, 0, 6, 0, 0, 1, FALSE);
   EXPECT_EQ(refusals(), 0u);
   struct Step {
      const char *name;
      std::function<void()> change;
      uint32 refusals; /* after two draws */
   };
   const Step steps[] = {
      { "a buffer offset of 2", [&] { bindAt(2); }, 2 },
      { "back to offset 0", [&] { bindAt(0); }, 2 },
      { "an attribute offset of 2", [&] { layoutAt(2); }, 4 },
      { "back to attribute offset 0", [&] { layoutAt(0); }, 4 },
   };
   for (const Step &step : steps) {
      step.change();
      VKRCommandEncoder_Draw(enc, 0, 6, 6, 0, 0, 1, FALSE);
      VKRCommandEncoder_Draw(enc, 0, 6, 6, 0, 0, 1, FALSE);
      EXPECT_EQ(refusals(), step.refusals) << step.name;
      EXPECT_TRUE(enc->recording.inRenderPass) << step.name;
   }
   EXPECT_EQ(Covered(Read(rt), kConstantBGRA), std::vector<bool>(kW * kH, true));
}

/*
 * The right half's two triangles bound at offsets off the stride (16): on
 * AMD's drivers (the stand-in driver loader reports one) the bound offset
 * is the stride-aligned part and the attribute takes the remainder;
 * elsewhere the whole offset is bound. Either way the pixels are those of
 * the same vertices bound at offset 0.
 */
TEST_P(EncoderDrawTest, VertexOffsetsOffTheStrideDrawThePlainPathsPixels)
{
   const bool amd = dev->caps.isAmd != 0;
   ASSERT_EQ(amd, getenv("RJ_FAKE_VK_DRIVER_ID") != nullptr);
   const std::vector<float> xy = { 4, 0, 8, 0, 4, 8, 8, 0, 8, 8, 4, 8 };
   const uint32 plainRt = ClearedTarget();
   BindTriangleState(TargetView(plainRt), kW, kH, VertexBuffer(xy, kW, kH));
   VKRCommandEncoder_Draw(enc, 0, 0, 6, 0, 0, 1, FALSE);
   const std::vector<uint8> plain = Read(plainRt);
   ASSERT_EQ(std::count(plain.begin(), plain.end(), 0), (long)(kW * kH * 4 / 2)) << "right half";

   const std::vector<uint8> vertices = Read(VertexBuffer(xy, kW, kH));
   struct Case {
      uint32 offset, bound, attribute;
   } cases[] = { { 4, 0, 4 }, { 100, 96, 4 }, { 96, 96, 0 }, { 60, 48, 12 } };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.offset);
      std::vector<uint8> bytes(c.offset, 0xff);
      bytes.insert(bytes.end(), vertices.begin(), vertices.end());
      const uint32 vb = DefineBuffer((uint32)bytes.size(), QELRENDEROPS_BIND_VERTEX_BUFFER, 0);
      Write(vb, bytes);
      const uint32 rt = ClearedTarget();
      BindTriangleState(TargetView(rt), kW, kH, vb);
      VKRSurface *buffer = Surface(vb);
      VKRCommandEncoder_SetVertexBuffers(enc, 1, &buffer, &c.offset);
      SlotCounter<&VKRVulkanPage::CmdBindVertexBuffers> binds;
      std::vector<VkDeviceSize> bound;
      binds.watch = [&](VkCommandBuffer, uint32, uint32 count, const VkBuffer *,
                        const VkDeviceSize *offsets) { bound.assign(offsets, offsets + count); };
      VKRCommandEncoder_Draw(enc, 0, 0, 6, 0, 0, 1, FALSE);
      ASSERT_EQ(bound.size(), 1u);
      EXPECT_EQ(bound[0], amd ? c.bound : c.offset);
      EXPECT_EQ(enc->recording.state.key.attributes[0].offset, amd ? c.attribute : 0u);
      EXPECT_EQ(Read(rt), plain);
   }
}

/*
 * A colour cleared through an sRGB view of a linear surface is the linear
 * colour, which the device encodes; AMD's own drivers before 0x800127 (the
 * stand-in driver loader reports them) skip that encoding in dynamic
 * rendering, so they are given the colour encoded. A linear view of the
 * same surface is cleared to the colour as given everywhere.
 */
TEST_P(EncoderDrawTest, AnSRGBViewOfALinearSurfaceClearsToTheDevicesEncoding)
{
   const bool oldAmd = dev->caps.isAmdProprietary && dev->caps.props.driverVersion < 0x800127u;
   ASSERT_EQ(dev->caps.isAmdProprietary != 0, getenv("RJ_FAKE_VK_DRIVER_ID") != nullptr);
   const uint32 rt = Define2D(SVGA3D_R8G8B8A8_TYPELESS, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   const float color[4] = { 0.2f, 0.4f, 0.6f, 0.8f };
   struct Case {
      const char *name;
      VKRResourceView *view;
      bool encodedByDevice, encodedHere;
   } cases[] = {
      { "sRGB view", TargetView(rt, SVGA3D_R8G8B8A8_UNORM_SRGB, VK_FORMAT_R8G8B8A8_SRGB), true,
        oldAmd && GetParam() },
      { "linear view", TargetView(rt, SVGA3D_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM), false,
        false },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      VKRCommandEncoder_SetFramebuffer(enc, 1, 1, &c.view, nullptr);
      SlotCounter<&VKRVulkanPage::CmdClearAttachments> clears;
      VkClearColorValue given = {};
      clears.watch = [&](VkCommandBuffer, uint32, const VkClearAttachment *a, uint32,
                         const VkClearRect *) { given = a[0].clearValue.color; };
      VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, color, 0, 0, 0, nullptr);
      ASSERT_EQ(clears.calls, 1u);
      for (uint32 ch = 0; ch < 4; ch++) {
         const float want = c.encodedHere && ch < 3 ? SDraw_LinearToSRGB(color[ch]) : color[ch];
         EXPECT_FLOAT_EQ(given.float32[ch], want) << ch;
      }
      const std::vector<uint8> px = Read(rt);
      for (uint32 ch = 0; ch < 4; ch++) {
         const float stored = c.encodedByDevice && ch < 3 ? SDraw_LinearToSRGB(given.float32[ch])
                                                          : given.float32[ch];
         EXPECT_NEAR(px[ch], stored * 255.0f, 1.0f) << ch;
      }
   }
}

INSTANTIATE_TEST_SUITE_P(Modes, EncoderDrawTest, testing::Bool(), vktest::ModeName);
INSTANTIATE_TEST_SUITE_P(Modes, DescriptorLoopTest, testing::Bool(), vktest::ModeName);
INSTANTIATE_TEST_SUITE_P(Modes, IndirectBoundsTest, testing::Bool(), vktest::ModeName);

}  // namespace
