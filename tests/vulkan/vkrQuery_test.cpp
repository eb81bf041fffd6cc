/*
 * Queries on the software device through the render-ops slots: slot
 * sharing and accumulation across suspensions, timestamps, the disjoint
 * query, slot exhaustion, context switches and draw predication. Vulkan
 * queries here open outside render passes, as a dispatch opens them.
 */
#include "public/svga3d_formats.h"
#include "public/shim3dContext.h"
#include "renderers/vulkan/vkrClearUAV.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrRenderOps.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"
#include "tests/vulkan/vkTestEnv.h"

#include <cstring>
#include <memory>

namespace {

class QueryTest : public vktest::VulkanEnv {
protected:
   void SetUp() override
   {
      VulkanEnv::SetUp();
      Start(vktest::SoftwareDevicePrefs());
      QELRenderOpsCaps caps = {};
      ASSERT_TRUE(vktest::PowerOnRenderer(&VKRRenderOpsTable, &caps)) << LogText();
      enc = VKRenderer.device->encoder;
      state = enc->queries.state;
   }
   void TearDown() override
   {
      vktest::PowerOffRenderer(&VKRRenderOpsTable);
      VulkanEnv::TearDown();
   }

   uint32 Define(uint32 type, uint32 cid = 1, uint32 flags = 0, uint64 initial = 0)
   {
      uint8 result[VKR_QUERY_RESULT_BYTES] = {};
      memcpy(result, &initial, sizeof initial);
      return VKRRenderOps_DefineQuery(cid, type, flags, result);
   }
   VKRQuery *Q(uint32 id) { return VKRenderer_GetQuery(id); }
   /* What a dispatch of context `cid` does to the running queries. */
   void Work(uint32 cid = 1)
   {
      VkCommandBuffer cmd = VKRCommandEncoder_GetEncodeBuffer(enc)->cmdBuffer;
      VKRQuery_ResumeActiveQueries(state, cid, cmd, FALSE, 0);
   }
   uint64 Result(uint32 id)
   {
      uint8 out[VKR_QUERY_RESULT_BYTES];
      memset(out, 0xcc, sizeof out);
      VKRRenderOps_GetQueryResult(id, out);
      uint64 v;
      memcpy(&v, out, 8);
      return v;
   }
   void ResultBytes(uint32 id, uint8 out[VKR_QUERY_RESULT_BYTES])
   {
      VKRRenderOps_GetQueryResult(id, out);
   }

   VKRCommandEncoder *enc = nullptr;
   VKRQueryState *state = nullptr;
};

TEST_F(QueryTest, OverlappingQueriesOfAKindShareOneVulkanQuery)
{
   uint32 a = Define(VKR_QUERY_OCCLUSION, 1, 0, 5);
   uint32 b = Define(VKR_QUERY_OCCLUSION);
   VKRRenderOps_BeginQuery(a);
   VKRRenderOps_BeginQuery(b);
   /* Beginning one closes its kind, which suspends the other of the kind. */
   EXPECT_EQ(Q(a)->state, VKR_QUERY_STATE_SUSPENDED);
   EXPECT_EQ(Q(b)->state, VKR_QUERY_STATE_OUTSIDE);
   /* Opened lazily by the next piece of work. */
   EXPECT_EQ(Q(a)->slotCount, 0u);
   Work();
   ASSERT_EQ(Q(a)->slotCount, 1u);
   ASSERT_EQ(Q(b)->slotCount, 1u);
   EXPECT_EQ(Q(a)->slots[0], Q(b)->slots[0]);
   EXPECT_EQ(VKRQuery_CountRunning(state), 2u);

   /* A submission suspends both; the next work opens one new query for both. */
   VKRCommandEncoder_Flush(enc);
   EXPECT_EQ(Q(a)->state, VKR_QUERY_STATE_SUSPENDED);
   EXPECT_FALSE(VKRQuery_HasOpenSlot(state));
   Work();
   EXPECT_EQ(Q(a)->slotCount, 2u);
   EXPECT_EQ(Q(b)->slots[1], Q(a)->slots[1]);

   /* Ending one closes the kind and suspends the other until the next work. */
   VKRRenderOps_EndQuery(b);
   EXPECT_EQ(Q(b)->state, VKR_QUERY_STATE_ENDED);
   EXPECT_EQ(Q(a)->state, VKR_QUERY_STATE_SUSPENDED);
   Work();
   EXPECT_EQ(Q(a)->slotCount, 3u);
   VKRRenderOps_EndQuery(a);

   /* No samples were drawn: the accumulated results are what they started with. */
   EXPECT_EQ(Result(a), 5u);
   EXPECT_EQ(Result(b), 0u);
   EXPECT_EQ(Q(a)->slotCount, 0u);
   EXPECT_EQ(state->resetCount, 3u);
   VKRQuery_ResetReleasedSlots(state, VKRCommandEncoder_GetEncodeBuffer(enc)->cmdBuffer);
   EXPECT_EQ(state->resetCount, 0u);
   VKRRenderOps_DestroyQuery(a);
   VKRRenderOps_DestroyQuery(b);
   EXPECT_EQ(VKRenderer.queries[a], nullptr);
}

TEST_F(QueryTest, ResultsByType)
{
   /* Types other than the timestamps that were never begun read as zero. */
   for (uint32 type : { 0u, 3u, 4u, 5u, 7u }) {
      uint32 id = Define(type, 1, 0, 0x1234);
      uint8 out[VKR_QUERY_RESULT_BYTES];
      memset(out, 0xcc, sizeof out);
      ResultBytes(id, out);
      for (uint8 byte : out) {
         ASSERT_EQ(byte, 0) << type;
      }
      VKRRenderOps_DestroyQuery(id);
   }

   /* Pipeline statistics, occlusion predicates and stream statistics around work. */
   for (uint32 type : { 3u, 4u, 5u, 7u }) {
      SCOPED_TRACE(type);
      uint32 id = Define(type);
      VKRRenderOps_BeginQuery(id);
      Work();
      EXPECT_EQ(Q(id)->slotCount, 1u);
      VKRRenderOps_EndQuery(id);
      uint8 out[VKR_QUERY_RESULT_BYTES];
      ResultBytes(id, out);
      for (uint8 byte : out) {
         ASSERT_EQ(byte, 0);
      }
      VKRRenderOps_DestroyQuery(id);
   }

   /* The disjoint query: 1 GHz, never disjoint, no GPU work. */
   uint32 d = Define(VKR_QUERY_TIMESTAMP_DISJOINT);
   VKRRenderOps_BeginQuery(d);
   VKRRenderOps_EndQuery(d);
   uint8 out[VKR_QUERY_RESULT_BYTES];
   ResultBytes(d, out);
   uint64 frequency;
   memcpy(&frequency, out, 8);
   EXPECT_EQ(frequency, 1000000000ull);
   EXPECT_EQ(out[8], 0);
   VKRRenderOps_DestroyQuery(d);
}

TEST_F(QueryTest, Timestamps)
{
   /* Read before it was ever ended: its initial result and no GPU read. */
   uint32 t = Define(VKR_QUERY_TIMESTAMP, 1, 0, 77);
   EXPECT_EQ(Result(t), 77u);
   VKRRenderOps_EndQuery(t);
   EXPECT_NE(Q(t)->timestampSlot, VKR_QUERY_NO_SLOT);
   const uint64 first = Result(t);
   EXPECT_NE(first, 77u);
   EXPECT_EQ(Q(t)->timestampSlot, VKR_QUERY_NO_SLOT);
   /* Without a new end the last value stays. */
   EXPECT_EQ(Result(t), first);
   VKRRenderOps_EndQuery(t);
   EXPECT_GE(Result(t), first);
   VKRRenderOps_DestroyQuery(t);
}

TEST_F(QueryTest, AnotherContextSuspendsTheRunningQueries)
{
   uint32 a = Define(VKR_QUERY_OCCLUSION, 1);
   uint32 b = Define(VKR_QUERY_PIPELINE_STATS, 2);
   VKRRenderOps_BeginQuery(a);
   VKRRenderOps_BeginQuery(b);
   Work(1);
   EXPECT_EQ(Q(a)->slotCount, 1u);
   EXPECT_EQ(Q(b)->slotCount, 0u);
   Work(2);
   EXPECT_EQ(Q(a)->state, VKR_QUERY_STATE_SUSPENDED);
   EXPECT_EQ(Q(b)->slotCount, 1u);
   EXPECT_EQ(Q(b)->state, VKR_QUERY_STATE_OUTSIDE);
   Work(1);
   EXPECT_EQ(Q(a)->slotCount, 2u);
   EXPECT_EQ(Q(b)->state, VKR_QUERY_STATE_SUSPENDED);
   VKRRenderOps_EndQuery(a);
   VKRRenderOps_EndQuery(b);
   EXPECT_EQ(Result(a), 0u);
   EXPECT_EQ(Result(b), 0u);
   VKRRenderOps_DestroyQuery(a);
   VKRRenderOps_DestroyQuery(b);
}

TEST_F(QueryTest, SlotExhaustionIsReportedOnce)
{
   for (uint32 i = 0; i < VKR_QUERY_SLOTS; i++) {
      ASSERT_NE(AllocQueryPoolIndex(state), VKR_QUERY_NO_SLOT);
   }
   EXPECT_EQ(AllocQueryPoolIndex(state), VKR_QUERY_NO_SLOT);
   EXPECT_EQ(AllocQueryPoolIndex(state), VKR_QUERY_NO_SLOT);
   const std::string text = LogText();
   const std::string line = "Vulkan Renderer: AllocQueryPoolIndex failed.";
   EXPECT_NE(text.find(line), std::string::npos);
   EXPECT_EQ(text.find(line), text.rfind(line));
   /* A query without slots keeps its accumulated value. */
   uint32 q = Define(VKR_QUERY_OCCLUSION64, 1, 0, 9);
   VKRRenderOps_BeginQuery(q);
   Work();
   EXPECT_EQ(Q(q)->slotCount, 0u);
   VKRRenderOps_EndQuery(q);
   EXPECT_EQ(Result(q), 9u);
   VKRRenderOps_DestroyQuery(q);
   memset(state->inUse, 0, sizeof state->inUse);
}

TEST_F(QueryTest, Predication)
{
   /* No predicate: everything passes. */
   EXPECT_TRUE(VKRQuery_PredicationPasses(-1, FALSE));

   /* An occlusion predicate that saw nothing: skipped when the value is FALSE. */
   uint32 p = Define(VKR_QUERY_OCCLUSION_PREDICATE);
   VKRRenderOps_BeginQuery(p);
   Work();
   VKRRenderOps_EndQuery(p);
   EXPECT_FALSE(VKRQuery_PredicationPasses((int32)p, FALSE));
   EXPECT_TRUE(VKRQuery_PredicationPasses((int32)p, TRUE));
   VKRRenderOps_DestroyQuery(p);

   /* With the hint, an unfinished submission lets the draw through without waiting. */
   uint32 h = Define(VKR_QUERY_OCCLUSION, 1, VKR_QUERY_FLAG_PREDICATE_HINT);
   VKRRenderOps_BeginQuery(h);
   Work();
   VKRRenderOps_EndQuery(h);
   ASSERT_TRUE(VKRCommandEncoder_HasPendingWork(enc));
   const uint64 seq = VKRCommandEncoder_LastSeq(enc);
   EXPECT_TRUE(VKRQuery_PredicationPasses((int32)h, FALSE));
   EXPECT_TRUE(VKRCommandEncoder_HasPendingWork(enc));
   EXPECT_EQ(VKRCommandEncoder_LastSeq(enc), seq);
   /* Once it completed the result decides. */
   VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
   EXPECT_FALSE(VKRQuery_PredicationPasses((int32)h, FALSE));
   VKRRenderOps_DestroyQuery(h);

   /* Pipeline statistics predicate on the sum of its counters. */
   uint32 s = Define(VKR_QUERY_PIPELINE_STATS);
   VKRRenderOps_BeginQuery(s);
   VKRRenderOps_EndQuery(s);
   EXPECT_TRUE(VKRQuery_PredicationPasses((int32)s, TRUE));
   VKRRenderOps_DestroyQuery(s);

   /* A type that cannot predicate is refused and the operation skipped. */
   for (uint32 type : { 2u, 8u, 12u }) {
      ClearLog();
      uint32 bad = Define(type);
      EXPECT_FALSE(VKRQuery_PredicationPasses((int32)bad, TRUE)) << type;
      EXPECT_NE(LogText().find("Vulkan Renderer: Unsupported predicate query type"),
                std::string::npos);
      VKRRenderOps_DestroyQuery(bad);
   }
}

TEST_F(QueryTest, QueriesLeftAtPowerOffAreReleased)
{
   uint32 a = Define(VKR_QUERY_OCCLUSION);
   VKRRenderOps_BeginQuery(a);
   Work();
   (void)Define(VKR_QUERY_TIMESTAMP);
   /* TearDown powers off with both still defined. */
}

}  // namespace

namespace {

TEST_F(QueryTest, CachedViewsOfSurfacesLeftAtPowerOffGoFirst)
{
   VKRRenderOps_ShimDefineSurface(7, SVGA3D_R8G8B8A8_UNORM, QELRENDEROPS_TYPE_2D, 0,
                                  QELRENDEROPS_BIND_RENDER_TARGET, 0, 1, 1, 0, 0, 4, 4, 1, 1, 0);
   VKRDevice *dev = VKRenderer.device;
   ASSERT_NE(VKRResourceView_GetCached(dev, dev->viewCache, VKR_VIEW_RTV, VKRenderer_GetSurface(7),
                                       SVGA3D_R8G8B8A8_UNORM, 2, 0, 0, 0),
             nullptr);
   /* TearDown powers off with the surface and its cached view still there. */
}

}  // namespace

namespace {

TEST_F(QueryTest, AContextPredicateStopsClears)
{
   auto ctx = std::make_unique<Shim3DContext>();
   memset(ctx.get(), 0, sizeof *ctx);
   ctx->predicateQueryId = 0xffffffffu;
   EXPECT_TRUE(VKRQuery_ContextPredicationPasses(ctx.get()));
   EXPECT_TRUE(VKRQuery_ContextPredicationPasses(nullptr));

   uint32 p = Define(VKR_QUERY_OCCLUSION_PREDICATE);
   VKRRenderOps_BeginQuery(p);
   Work();
   VKRRenderOps_EndQuery(p);
   VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
   ctx->predicateQueryId = p;
   ctx->predicateValue = 0;
   EXPECT_FALSE(VKRQuery_ContextPredicationPasses(ctx.get()));

   /* A UAV clear under the failing predicate records nothing. */
   VKRRenderOps_ShimDefineSurface(9, SVGA3D_BUFFER, QELRENDEROPS_TYPE_BUFFER, 0,
                                  QELRENDEROPS_BIND_UNORDERED_ACCESS, 0, 1, 1, 0, 0, 64, 1, 1, 1,
                                  0);
   Shim3DViewDesc d = {};
   d.kind = VKR_VIEW_UAV;
   d.format = SVGA3D_R32_UINT;
   d.dimension = VKR_VIEW_DIM_BUFFER;
   d.mipCount = d.sliceCount = 1;
   d.elementCount = 16;
   VKRResourceView *view = VKRRenderOps_ShimDefineView(&d, 9);
   ASSERT_NE(view, nullptr);
   const uint32 values[4] = { 1, 2, 3, 4 };
   const uint64 seq = VKRCommandEncoder_LastSeq(enc);
   VKRClearUAV_DXClearUAViewUint(0, ctx.get(), nullptr, view, values);
   EXPECT_FALSE(VKRCommandEncoder_HasPendingWork(enc));
   EXPECT_EQ(VKRCommandEncoder_LastSeq(enc), seq);
   /* Value TRUE lets it through. */
   ctx->predicateValue = 1;
   VKRClearUAV_DXClearUAViewUint(0, ctx.get(), nullptr, view, values);
   EXPECT_TRUE(VKRCommandEncoder_HasPendingWork(enc));
   VKRRenderOps_ShimDestroyView(view);
   VKRRenderOps_ShimDestroySurface(9);
   VKRRenderOps_DestroyQuery(p);
}

}  // namespace
