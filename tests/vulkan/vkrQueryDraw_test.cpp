/*
 * Queries around real draws on the software device, in both render-pass
 * and dynamic-rendering modes: an occlusion query returns the samples a
 * triangle covers, a query that spans two render passes sums them, and a
 * draw under a predicate that saw nothing is skipped.
 */
#include "renderers/vulkan/vkrCommandEncoderState.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrTransformFeedback.h"
#include "tests/vulkan/vkDrawEnv.h"

#include <cstring>

namespace {

constexpr uint32 kW = 8, kH = 8;
constexpr uint32 kCid = 0;

class QueryDrawTest : public vktest::DrawEnv {
protected:
   void SetUp() override
   {
      SVGASlab_Init(&VKRenderer.queryIds, 1);
      SVGASlab_AddMemory(&VKRenderer.queryIds, 0, VKR_MAX_QUERIES, 256);
      DrawEnv::SetUp();
   }
   void TearDown() override
   {
      for (VKRQuery *q : queries) {
         VKRenderer_SetQuery(q->id, nullptr);
         VKRCommandEncoder_DestroyQuery(enc, q);
      }
      queries.clear();
      DrawEnv::TearDown();
      SVGASlab_Destroy(&VKRenderer.queryIds);
   }

   VKRQuery *Define(uint32 type)
   {
      VKRQuery *q = VKRQuery_Define(type, kCid, 0, nullptr);
      VKRenderer_SetQuery(q->id, q);
      queries.push_back(q);
      return q;
   }
   uint64 Result(VKRQuery *q)
   {
      uint8 out[VKR_QUERY_RESULT_BYTES];
      VKRCommandEncoder_GetQueryResult(enc, q, out);
      uint64 v = 0;
      memcpy(&v, out, SVGA3dUtil_QueryResultSize(q->type) >= 8 ? 8 : 4);
      return v;
   }
   /* A triangle over the whole target, or one left of it. */
   void DrawTriangle(uint32 rt, bool visible)
   {
      const std::vector<float> whole = { 0, 0, 2 * kW, 0, 0, 2 * kH };
      const std::vector<float> outside = { -9, 0, -1, 0, -9, 8 };
      uint32 vb = VertexBuffer(visible ? whole : outside, kW, kH);
      BindTriangleState(rtv, kW, kH, vb);
      VKRCommandEncoder_Draw(enc, kCid, 0, 3, 0, 0, 1, FALSE);
      (void)rt;
   }
   uint32 Target()
   {
      uint32 rt = Define2D(SVGA3D_B8G8R8A8_UNORM, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
      Write(rt, std::vector<uint8>(kW * kH * 4, 0));
      rtv = TargetView(rt);
      return rt;
   }

   std::vector<VKRQuery *> queries;
   VKRResourceView *rtv = nullptr;
};

TEST_P(QueryDrawTest, OcclusionCountsTheCoveredSamples)
{
   uint32 rt = Target();
   for (uint32 type : { VKR_QUERY_OCCLUSION, VKR_QUERY_OCCLUSION64 }) {
      VKRQuery *q = Define(type);
      VKRCommandEncoder_BeginQuery(enc, q);
      DrawTriangle(rt, true);
      VKRCommandEncoder_EndQuery(enc, q);
      EXPECT_EQ(Result(q), (uint64)(kW * kH)) << type;
   }
}

TEST_P(QueryDrawTest, AQuerySpanningTwoRenderPassesSumsThem)
{
   uint32 rt = Target();
   uint32 other = Define2D(SVGA3D_B8G8R8A8_UNORM, kW, kH, 0);
   VKRQuery *q = Define(VKR_QUERY_OCCLUSION);
   VKRCommandEncoder_BeginQuery(enc, q);
   DrawTriangle(rt, true);
   /* A transfer ends the render pass, which suspends the query. */
   Write(other, std::vector<uint8>(kW * kH * 4, 1));
   EXPECT_FALSE(enc->recording.inRenderPass);
   DrawTriangle(rt, true);
   VKRCommandEncoder_EndQuery(enc, q);
   EXPECT_EQ(q->slotCount, 2u);
   EXPECT_EQ(Result(q), (uint64)(2 * kW * kH));

   /* An occlusion predicate ORs its slots. */
   VKRQuery *p = Define(VKR_QUERY_OCCLUSION_PREDICATE);
   VKRCommandEncoder_BeginQuery(enc, p);
   DrawTriangle(rt, true);
   Write(other, std::vector<uint8>(kW * kH * 4, 2));
   DrawTriangle(rt, false);
   VKRCommandEncoder_EndQuery(enc, p);
   EXPECT_EQ(Result(p), 1u);
}

TEST_P(QueryDrawTest, ADrawUnderAFalsePredicateIsSkipped)
{
   uint32 rt = Target();
   VKRQuery *nothing = Define(VKR_QUERY_OCCLUSION_PREDICATE);
   VKRCommandEncoder_BeginQuery(enc, nothing);
   DrawTriangle(rt, false);
   VKRCommandEncoder_EndQuery(enc, nothing);
   VKRQuery *something = Define(VKR_QUERY_OCCLUSION_PREDICATE);
   VKRCommandEncoder_BeginQuery(enc, something);
   DrawTriangle(rt, true);
   VKRCommandEncoder_EndQuery(enc, something);
   Write(rt, std::vector<uint8>(kW * kH * 4, 0));

   /* Predicate value FALSE: the draw goes ahead only when the query saw samples. */
   if (VKRQuery_PredicationPasses((int32)nothing->id, FALSE)) {
      DrawTriangle(rt, true);
   }
   EXPECT_EQ(Read(rt), std::vector<uint8>(kW * kH * 4, 0));
   ASSERT_TRUE(VKRQuery_PredicationPasses((int32)something->id, FALSE));
   DrawTriangle(rt, true);
   EXPECT_NE(Read(rt), std::vector<uint8>(kW * kH * 4, 0));
   /* Value TRUE turns it round. */
   EXPECT_TRUE(VKRQuery_PredicationPasses((int32)nothing->id, TRUE));
   EXPECT_FALSE(VKRQuery_PredicationPasses((int32)something->id, TRUE));
}

/*
 * On this driver a draw that captures stream output while a query runs is
 * flushed and waited for; the query still counts its samples.
 */
TEST_P(QueryDrawTest, ACaptureInsideARunningQueryIsSynchronised)
{
   ASSERT_TRUE(dev->caps.ext.transformFeedback && dev->caps.isLlvmpipe);
   Target();
   uint32 vb = VertexBuffer({ 0, 0, 2 * kW, 0, 0, 2 * kH }, kW, kH);
   uint32 so = DefineBuffer(256, QELRENDEROPS_BIND_STREAM_OUTPUT | QELRENDEROPS_BIND_VERTEX_BUFFER,
                            0);
   BindTriangleState(rtv, kW, kH, vb);
   VKRCommandEncoder_SetShader(enc, VKR_STAGE_VERT, Shader(VKR_STAGE_VERT, "capture.vert"));
   const uint16 strides[4] = { 16, 0, 0, 0 };
   VKRSurface *targets[4] = { Surface(so), nullptr, nullptr, nullptr };
   const uint32 offsets[4] = {};
   const VKRStreamOutput *decl = reinterpret_cast<const VKRStreamOutput *>(&strides);
   VKRCommandEncoder_SetStreamOutput(enc, decl, strides, targets, offsets);
   /*
    * The query begins after a draw of the same state in the open render
    * pass. A flushed draw leaves no open command buffer, and its buffer has
    * completed when the draw returns. (Whether that took a wait depends on
    * how fast the device ran it, so the wait count is not checked.)
    */
   VKRCommandEncoder_Draw(enc, kCid, 0, 3, 0, 0, 1, FALSE);
   EXPECT_NE(enc->submission.current, nullptr) << "no query running: the draw stays recorded";
   VKRQuery *q = Define(VKR_QUERY_OCCLUSION);
   VKRCommandEncoder_BeginQuery(enc, q);
   VKRCommandEncoder_Draw(enc, kCid, 0, 3, 0, 0, 1, FALSE);
   EXPECT_EQ(enc->submission.current, nullptr) << "the capturing draw was flushed";
   EXPECT_EQ(enc->submission.completedSeq, enc->submission.nextSeq - 1) << "and waited for";
   VKRCommandEncoder_EndQuery(enc, q);
   EXPECT_EQ(Result(q), (uint64)(kW * kH));
   VKRCommandEncoder_SetStreamOutput(enc, nullptr, nullptr, targets, offsets);
   VKRQuery *plain = Define(VKR_QUERY_OCCLUSION);
   VKRCommandEncoder_BeginQuery(enc, plain);
   VKRCommandEncoder_Draw(enc, kCid, 0, 3, 0, 0, 1, FALSE);
   EXPECT_NE(enc->submission.current, nullptr) << "no stream output: the draw stays recorded";
   VKRCommandEncoder_EndQuery(enc, plain);
   EXPECT_EQ(Result(plain), (uint64)(kW * kH)) << "no stream output";
}

/*
 * A stream-overflow predicate watches the streams the bound declaration
 * writes: a geometry shader that emits three points per triangle to
 * stream 1 into a buffer of room for one overflows it; a stream-0 draw
 * beside it does not.
 */
TEST_P(QueryDrawTest, AStreamOverflowPredicateWatchesTheDeclaredStream)
{
   ASSERT_TRUE(dev->caps.ext.transformFeedback);
   ASSERT_GE(dev->caps.transformFeedbackProps.maxTransformFeedbackStreams, 2u);
   Target();
   uint32 vb = VertexBuffer({ 0, 0, 2 * kW, 0, 0, 2 * kH }, kW, kH);
   uint32 so = DefineBuffer(16, QELRENDEROPS_BIND_STREAM_OUTPUT | QELRENDEROPS_BIND_VERTEX_BUFFER,
                            0);
   const uint32 strides[4] = { 16, 0, 0, 0 };
   const QELRenderOpsStreamOutputEntry entry = { 0, 0, 0xf, 0, 0, 1 };
   VKRTransformFeedback *decl = VKRTransformFeedback_DXDefineStreamOutput(1, 1, 0, strides, &entry);
   const uint16 soStrides[4] = { 16, 0, 0, 0 };
   VKRSurface *targets[4] = { Surface(so), nullptr, nullptr, nullptr };
   const uint32 offsets[4] = {};

   VKRQuery *overflow = Define(VKR_QUERY_STREAM_OVERFLOW_PREDICATE);
   VKRCommandEncoder_BeginQuery(enc, overflow);
   BindTriangleState(rtv, kW, kH, vb);
   VKRCommandEncoder_SetShader(enc, VKR_STAGE_GEOM, Shader(VKR_STAGE_GEOM, "stream1.geom"));
   VKRCommandEncoder_SetStreamOutput(enc, decl, soStrides, targets, offsets);
   VKRCommandEncoder_Draw(enc, kCid, 0, 3, 0, 0, 1, FALSE);
   VKRCommandEncoder_EndQuery(enc, overflow);
   EXPECT_EQ(Result(overflow), 1u) << "stream 1 wanted three points, the buffer took one";
   EXPECT_EQ(overflow->streamMask, 2u);

   VKRCommandEncoder_SetStreamOutput(enc, nullptr, nullptr, targets, offsets);
   VKRCommandEncoder_SetShader(enc, VKR_STAGE_GEOM, nullptr);
   VKRQuery *none = Define(VKR_QUERY_STREAM_OVERFLOW_PREDICATE);
   VKRCommandEncoder_BeginQuery(enc, none);
   VKRCommandEncoder_Draw(enc, kCid, 0, 3, 0, 0, 1, FALSE);
   VKRCommandEncoder_EndQuery(enc, none);
   EXPECT_EQ(Result(none), 0u) << "nothing captured, nothing overflowed";
   VKRTransformFeedback_Release(decl);
}

/* Draws of one render pass keep a running query in one Vulkan query. */
TEST_P(QueryDrawTest, AQueryOverAThousandDrawsKeepsOneSlot)
{
   uint32 rt = Target();
   uint32 vb = VertexBuffer({ 0, 0, 2 * kW, 0, 0, 2 * kH }, kW, kH);
   BindTriangleState(rtv, kW, kH, vb);
   for (uint32 type : { VKR_QUERY_OCCLUSION, VKR_QUERY_STREAM_OVERFLOW_PREDICATE }) {
      SCOPED_TRACE(type);
      VKRQuery *q = Define(type);
      VKRCommandEncoder_BeginQuery(enc, q);
      for (uint32 i = 0; i < 1000; i++) {
         VKRCommandEncoder_Draw(enc, kCid, 0, 3, 0, 0, 1, FALSE);
      }
      VKRCommandEncoder_EndQuery(enc, q);
      EXPECT_EQ(q->slotCount, 1u);
      EXPECT_EQ(Result(q), type == VKR_QUERY_OCCLUSION ? 1000u * kW * kH : 0u);
   }
   (void)rt;
}

INSTANTIATE_TEST_SUITE_P(Modes, QueryDrawTest, testing::Bool(), vktest::ModeName);

}  // namespace
