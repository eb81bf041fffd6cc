/*
 * DX queries, predication and stream output through the replay, over the
 * test renderer: query definitions and their trailing result bytes, the
 * order of begin, end and destroy with the fence queue that delivers
 * results, the mirrored render-side states across an unload, the predicate
 * of a context, stream-output declarations, targets and offsets, and
 * structure counts.
 */
#include "role/replay/replayDXQueryCmds.h"
#include "role/replay/replayDXViewCmds.h"
#include "role/replay/replayFence.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDXContext.h"
#include "role/svga/qsvgaDXPrepare.h"
#include "role/svga/qsvgaDXQuery.h"
#include "role/svga/qsvgaDXState.h"
#include "role/svga/qsvgaSurface.h"
#include "tests/replay/dxCmdTestEnv.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace dxtest;

using Handler = uint32 (*)(const void *, uint32);

// Query types as they go into the define command. Types 0 to 7 are taken without SM5, so
// kPipelineStats at 8 is the first that needs it. kSOOverflowPredicate3 at 15 is the last valid
// one, since 16 is refused.
enum : uint32 { kOcclusion = 0, kTimestamp = 1, kOcclusionPredicate = 4, kPipelineStats = 8,
                kSOOverflowPredicate3 = 15 };
// Slot numbers for TestRenderer_SlotCalls. The tests compare these call counts to show that a
// refused command never reached the renderer, which the handler's return value alone cannot tell.
enum : uint32 { kSlotBeginQuery = 40, kSlotEndQuery = 41, kSlotGetQueryResult = 42,
                kSlotDestroyQuery = 43, kSlotSetStructureCount = 66,
                kSlotCopyStructureCount = 67, kSlotDefineSO = 100, kSlotSOSetOffset = 102 };
// Surface ids for the buffers below. Each test defines the ones it needs through Surface, so an id
// means nothing until then.
enum : uint32 { kSOBuffer = 1, kUABuffer = 2, kPlainBuffer = 3, kSmallSOBuffer = 4 };

/* The host channel's part in delivering query results, recorded. */
std::map<uint32, std::vector<uint8>> &Delivered()
{
   // The sink's lambdas capture nothing, so what they record has to live in static storage. It
   // outlasts a single test, which is why StartContext clears it.
   static std::map<uint32, std::vector<uint8>> results;
   return results;
}

uint32 &Deliveries()
{
   // Counted apart from the map because a second delivery to the same slot replaces the first
   // entry there, and the map's size would not show it.
   static uint32 n;
   return n;
}

// Only the second callback, the one for query results, records anything. The others exist so that
// the table is filled: the first ignores its arguments and the last returns null.
const ReplayFenceSinkOps kSink = {
   [](uint32, uint64) {},
   [](uint32 slot, const void *result) {
      const uint8 *r = (const uint8 *)result;
      Delivered()[slot].assign(r, r + QEL_REGION_QUERY_RESULT_SIZE);
      Deliveries()++;
   },
   [](QELDataBufferHandle, uint64) -> void * { return nullptr; },
};

// Reads the first 8 bytes delivered for a slot. The slot must have had a delivery: for a missing
// key operator[] would insert an empty vector, with nothing in it to copy.
uint64
ResultWord(uint32 slot)
{
   uint64 v = 0;
   memcpy(&v, Delivered()[slot].data(), sizeof v);
   return v;
}

// Builds only the fixed payload of the command. The initial result bytes travel separately through
// the ring, where DefineQuery puts them.
Bytes
Query(uint32 cid, uint32 id, uint32 type, uint32 flags = 0)
{
   return Raw(QELReplayDefineDXQueryCmd{ cid, id, type, flags });
}

// Shared setup for the query, stream-output and structure-count tests. Commands run directly
// through their handlers, and the ring is used only for bytes that a handler reads behind its
// payload.
class DXQueryTest : public DXCmdTest {
protected:
   // Makes context 1 current and defines contexts 1 and 2, so tests have a second context to own
   // queries that the current one must not use. Results left by an earlier test are cleared here.
   // A failed ASSERT returns from this helper only, not from the test that called it.
   void StartContext()
   {
      Start();
      ReplayFence_SetSinkOps(&kSink);
      Delivered().clear();
      Deliveries() = 0;
      ASSERT_EQ(Run(ReplayFifo_CmdSetGlobalDXContext, Words32({ 1 })), kDone);
      ASSERT_EQ(DefineContext(1), kDone);
      ASSERT_EQ(DefineContext(2), kDone);
   }

   // The base teardown runs first, while kSink is still installed, so a result delivered during it
   // still goes to the recorder. Only then is the sink removed.
   void TearDown() override
   {
      DXCmdTest::TearDown();
      ReplayFence_SetSinkOps(nullptr);
   }

   /* DefineDXQuery with its initial result queued behind it. */
   uint32 DefineQuery(uint32 cid, uint32 id, uint32 type, uint32 flags = 0)
   {
      // Types of 16 and above have no result size to ask for. They get zero trailing bytes, as the
      // handler is expected to refuse them before it reads any.
      const uint32 bytes = type < 16 ? SVGA3dUtil_QueryResultSize(type) : 0;
      Bytes initial(bytes, 0xA5);
      // The bytes must be in the ring before the handler runs, because it reads them during the
      // call. The 0xA5 fill can be told from the zeroes in the unread rest of the result.
      ring.Write(initial.data(), initial.size());
      // Taken after the write, so it includes the initial result. For an occlusion query on an
      // empty ring this is 4, and a successful define must leave 4 - 4 = 0.
      const uint64 before = ring.Pending();
      uint32 result = Run(ReplayFifo_CmdDefineDXQuery, Query(cid, id, type, flags));
      if (result == kDone) {
         EXPECT_EQ(ring.Pending(), before - bytes) << "the initial result is read";
      } else {
         // A refused definition leaves its initial bytes unread. They are dropped here, otherwise
         // the next definition would take them as its own.
         Bytes drop(ring.Pending());
         ReplayFifo_CmdFifoReadBytes(drop.data(), drop.size());
      }
      return result;
   }

   // The payload is the query id alone; the context is not part of it. These return the handler's
   // kDone or kFailed, so tests can check refusals as well.
   uint32 Begin(uint32 id) { return Run(ReplayFifo_CmdDXBeginQuery, Words32({ id })); }
   uint32 End(uint32 id) { return Run(ReplayFifo_CmdDXEndQuery, Words32({ id })); }
   uint32 Destroy(uint32 id) { return Run(ReplayFifo_CmdDestroyDXQuery, Words32({ id })); }

   /* The work before every queued entry completes, as the drain action sees it. */
   void Drain()
   {
      // The flush has to come before the check for passed entries. Together they take an ended
      // query to delivered: BeginEndAndDestroy sees no delivery after End and one after this call.
      ReplayFence_Flush();
      ReplayFenceHasNextPassed();
   }

   // Defines a buffer, so height, depth, mip levels and array size are all 1 and the width is its
   // size in bytes. The stride matters only to structured buffers and stays 0 for the others.
   uint32 Surface(uint32 sid, uint64 flags, uint32 width, uint32 stride = 0)
   {
      QELReplayDefineGBSurfaceV4Cmd cmd = {};
      cmd.bufferByteStride = stride;
      cmd.v3.sid = sid;
      cmd.v3.surfaceFlags = flags;
      cmd.v3.format = SVGA3D_BUFFER;
      cmd.v3.numMipLevels = 1;
      cmd.v3.size = { width, 1, 1 };
      cmd.v3.arraySize = 1;
      return Run(ReplayFifo_CmdDefineGBSurface_v4, Raw(cmd));
   }

   QSVGADXQuery *Q(uint32 id) { return QSVGADX_LookupQuery(id); }
};

// The rows run in order and depend on it: the first four create ids 1 to 4, and "an id that
// exists" needs the first of them. Most refused rows use the free id 5, so that the named field is
// the only reason to refuse.
TEST_F(DXQueryTest, DefinitionsAreCheckedWholeAndReadTheirInitialResult)
{
   StartContext();
   const struct {
      const char *name;
      // The large values catch a check made after narrowing. Type 0x100 cut to 8 bits would be 0,
      // a valid occlusion query, and context 0x10001 cut to 16 bits would be 1, which exists.
      uint32 cid, id, type, flags;
      bool accepted;
   } cases[] = {
      { "occlusion", 1, 1, kOcclusion, 0, true },
      { "timestamp with the predicate hint", 1, 2, kTimestamp, 1, true },
      { "pipeline statistics (SM5)", 2, 3, kPipelineStats, 0, true },
      { "stream 3 overflow predicate", 2, 4, kSOOverflowPredicate3, 0, true },
      { "type 16", 1, 5, 16, 0, false },
      { "type 0x100", 1, 5, 0x100, 0, false },
      { "type all-ones", 1, 5, SVGA3D_INVALID_ID, 0, false },
      { "flags 2", 1, 5, kOcclusion, 2, false },
      { "an id that exists", 1, 1, kOcclusion, 0, false },
      { "id 0x10000", 1, 0x10000, kOcclusion, 0, false },
      { "id all-ones", 1, SVGA3D_INVALID_ID, kOcclusion, 0, false },
      { "a context that does not exist", 3, 5, kOcclusion, 0, false },
      { "context 0x10001", 0x10001, 5, kOcclusion, 0, false },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(DefineQuery(c.cid, c.id, c.type, c.flags), c.accepted ? kDone : kFailed) << c.name;
   }
   // One entry for each accepted row, which shows that the refused rows left nothing in the table.
   EXPECT_EQ(QSVGADX_GetCache(QSVGADX_CACHE_QUERY)->table.liveEntries, 4u);
   const QSVGADXQuery *ts = Q(2);
   EXPECT_EQ(ts->dxCid, 1u);
   EXPECT_EQ(ts->legacyCid, SVGA3D_INVALID_ID);
   EXPECT_EQ(ts->state, QSVGADX_QUERY_IDLE);
   EXPECT_EQ(ts->renderState, QSVGADX_RQUERY_CREATED) << "loaded at once";
   // Bytes 7 and 8 sit on either side of the end of a timestamp's 8-byte result: the last byte
   // read and the first one left at zero. Bytes 3 and 4 do the same for occlusion.
   EXPECT_EQ(ts->result[7], 0xA5) << "its 8 initial bytes";
   EXPECT_EQ(ts->result[8], 0u);
   EXPECT_EQ(Q(1)->result[3], 0xA5);
   EXPECT_EQ(Q(1)->result[4], 0u) << "occlusion reads 4 bytes";
}

TEST_F(DXQueryTest, WithoutSM5OnlyTheFirstEightTypes)
{
   // The capabilities are changed before StartContext, so that the replay starts without SM5.
   // Types 7 and 8 are the two sides of the limit.
   QELRenderOpsCaps caps = FakeSelectedCaps_Full();
   caps.sm5 = 0;
   FakeSelectedCaps_Set(caps);
   StartContext();
   EXPECT_EQ(DefineQuery(1, 1, 7), kDone);
   EXPECT_EQ(DefineQuery(1, 2, kPipelineStats), kFailed);
}

TEST_F(DXQueryTest, BeginEndAndDestroyFollowTheGuestsOrderAndDeliverEachResultOnce)
{
   StartContext();
   ASSERT_EQ(DefineQuery(1, 7, kOcclusion), kDone);
   QSVGADXContext *c = QSVGADX_LookupContext(1);
   // Points at the queue itself, so the count read through it further down follows the commands as
   // they run.
   const QELFenceQueue *guest = ReplayFence_GetQueue(REPLAYFENCE_QUEUE_GUEST);

   EXPECT_EQ(End(7), kFailed) << "an idle query cannot end";
   EXPECT_EQ(Begin(8), kFailed) << "a missing query";
   EXPECT_EQ(Begin(7), kDone);
   EXPECT_EQ(Q(7)->state, QSVGADX_QUERY_ACTIVE);
   EXPECT_EQ(Q(7)->renderState, QSVGADX_RQUERY_BEGUN);
   EXPECT_TRUE(QSVGADX_IsQueryActiveOnContext(7, c));
   EXPECT_EQ(Begin(7), kFailed) << "an active query cannot begin";
   EXPECT_EQ(Destroy(7), kFailed) << "nor be destroyed";
   // Query 7 still belongs to context 1 here. The same command succeeds at the end of the test,
   // once the query is destroyed.
   EXPECT_EQ(Run(ReplayFifo_CmdDXDestroyContext, Words32({ 1 })), kFailed)
      << "a context with queries stays";
   // Three begins were sent so far, but the one for the missing query and the one for the active
   // query were refused before the renderer was called.
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotBeginQuery), 1u);

   EXPECT_EQ(End(7), kDone);
   EXPECT_EQ(Q(7)->state, QSVGADX_QUERY_ENDED);
   EXPECT_FALSE(QSVGADX_IsQueryActiveOnContext(7, c));
   EXPECT_EQ(guest->count, 2u) << "a pending flush, then the query";
   EXPECT_EQ(Deliveries(), 0u) << "nothing before the work has completed";
   Drain();
   EXPECT_EQ(Q(7)->state, QSVGADX_QUERY_DELIVERED);
   EXPECT_EQ(Deliveries(), 1u);
   // The result is filed under the guest's query id, 7, while its value comes from the renderer's
   // own query, known by renderId.
   EXPECT_EQ(ResultWord(7), TestRenderer_QueryResult(Q(7)->renderId));

   /* A begin before the last result was delivered delivers it first. */
   EXPECT_EQ(Begin(7), kDone);
   // Deliveries stands at 1 here. This end queues the second result, the next begin forces it out
   // and makes 2, and the end after that queues the third, which the destroy delivers.
   EXPECT_EQ(End(7), kDone);
   EXPECT_EQ(Begin(7), kDone);
   EXPECT_EQ(Deliveries(), 2u);
   EXPECT_EQ(End(7), kDone);
   /* A destroy of an ended query delivers its result; the later drain finds nothing. */
   EXPECT_EQ(Destroy(7), kDone);
   EXPECT_EQ(Deliveries(), 3u);
   Drain();
   EXPECT_EQ(Deliveries(), 3u);
   EXPECT_EQ(guest->count, 0u);
   // The earlier destroy of the active query was refused without a call to the renderer, so only
   // the accepted one counts.
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotDestroyQuery), 1u);
   EXPECT_EQ(Run(ReplayFifo_CmdDXDestroyContext, Words32({ 1 })), kDone);
}

TEST_F(DXQueryTest, AContextHoldsAtMostSixtyFourActiveQueries)
{
   StartContext();
   // The limit applies to active queries, not to defined ones: all 65 definitions succeed, and
   // only the 65th begin is refused.
   for (uint32 id = 0; id < 65; id++) {
      ASSERT_EQ(DefineQuery(2, id, kOcclusion), kDone);
   }
   for (uint32 id = 0; id < 64; id++) {
      ASSERT_EQ(Begin(id), kDone);
   }
   EXPECT_EQ(Begin(64), kFailed);
   EXPECT_EQ(Q(64)->state, QSVGADX_QUERY_IDLE) << "refused before it changed";
   // Ending any active query frees a place at once. No drain is needed in between, although the
   // result of query 3 is still undelivered.
   EXPECT_EQ(End(3), kDone);
   EXPECT_EQ(Begin(64), kDone);
}

TEST_F(DXQueryTest, TheRenderSideFollowsTheGuestStateThroughUnloadAndReload)
{
   StartContext();
   // The replay takes part in backend switches only for this test, and the registration is taken
   // back at the end so that later tests start without it.
   RenderMain_RegisterSwitchParticipant(RENDERMAIN_SWITCH_REPLAY, &kReplaySwitch);
   ASSERT_EQ(DefineQuery(1, 1, kOcclusion), kDone);   /* active */
   ASSERT_EQ(DefineQuery(1, 2, kTimestamp), kDone);   /* never begun */
   ASSERT_EQ(Begin(1), kDone);
   /* A definition whose initial state is "delivered" is begun and ended on its load. */
   QSVGADXQueryDef def = {};
   def.type = kOcclusion;
   def.initialState = QSVGADX_QUERY_DELIVERED;
   // Defined directly rather than by a command, since the define command has no field for an
   // initial state. This creates the guest side only, so the load is done by hand inside a load
   // scope.
   QSVGADXQuery *q3 = QSVGADX_DefineQuery(2, SVGA3D_INVALID_ID, 3, &def);
   {
      QSVGADXLoadScope scope;
      QSVGADX_LoadQuery(q3);
   }
   EXPECT_EQ(q3->renderState, QSVGADX_RQUERY_ENDED);
   // Two begins: one from Begin(1) and one from loading query 3. The single end also comes from
   // that load, as query 1 is still active.
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotBeginQuery), 2u);
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotEndQuery), 1u);

   const uint32 reads = TestRenderer_SlotCalls(kSlotGetQueryResult);
   ReplayFifo_UnloadForBackendSwitch();
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotGetQueryResult), reads + 2)
      << "the active and the ended query are read; the one never begun is not";
   for (uint32 id : { 1u, 2u, 3u }) {
      EXPECT_EQ(Q(id)->renderId, SVGA3D_INVALID_ID) << id;
      EXPECT_EQ(Q(id)->renderState, QSVGADX_RQUERY_NONE) << id;
   }
   EXPECT_EQ(Q(1)->state, QSVGADX_QUERY_ACTIVE) << "the guest's state stays";
   // Reloading adds two begins, one for active query 1 and one for query 3, which is begun and
   // ended again. Query 2 is only created, as the guest never began it.
   const uint32 begins = TestRenderer_SlotCalls(kSlotBeginQuery);
   QELReplay_ReloadAfterBackendSwitch();
   EXPECT_EQ(Q(1)->renderState, QSVGADX_RQUERY_BEGUN) << "active again on the new renderer";
   EXPECT_EQ(Q(2)->renderState, QSVGADX_RQUERY_CREATED);
   EXPECT_EQ(Q(3)->renderState, QSVGADX_RQUERY_ENDED);
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotBeginQuery), begins + 2);
   // The guest can end a query that was active across the switch, with no new begin from its side.
   EXPECT_EQ(End(1), kDone);
   RenderMain_RegisterSwitchParticipant(RENDERMAIN_SWITCH_REPLAY, nullptr);
}

TEST_F(DXQueryTest, ThePredicateOfAContext)
{
   StartContext();
   // Query 1 is a valid predicate for the current context 1, query 2 has the wrong type, and query
   // 3 has the right type but belongs to context 2.
   ASSERT_EQ(DefineQuery(1, 1, kOcclusionPredicate), kDone);
   ASSERT_EQ(DefineQuery(1, 2, kOcclusion), kDone);
   ASSERT_EQ(DefineQuery(2, 3, kOcclusionPredicate), kDone);
   QSVGADXContext *c = QSVGADX_GetCurrentContext();
   const Handler set = ReplayFifo_CmdDXSetPredication;

   EXPECT_EQ(Run(set, Words32({ 1, 2 })), kFailed) << "value 2";
   EXPECT_EQ(Run(set, Words32({ 9, 1 })), kFailed) << "a missing query";
   EXPECT_EQ(Run(set, Words32({ 3, 1 })), kFailed) << "a query of another context";
   EXPECT_EQ(Run(set, Words32({ 1 })), kFailed) << "short";

   // The dirty flags are cleared and the valid bit is set by hand, so that the command must change
   // both for the checks below to hold.
   QEL3dDXContext_ClearDirty(&c->dirty);
   c->validBits |= QSVGADX_VALID_QUERY_PREDICATE;
   EXPECT_EQ(Run(set, Words32({ SVGA3D_INVALID_ID, 1 })), kDone);
   EXPECT_EQ(c->state.predication.queryId, SVGA3D_INVALID_ID);
   EXPECT_EQ(c->state.predication.value, 0u) << "no query predicates nothing";
   EXPECT_TRUE(c->dirty.flags & QEL3DDX_DIRTY_PREDICATION);
   EXPECT_FALSE(c->validBits & QSVGADX_VALID_QUERY_PREDICATE);

   EXPECT_EQ(Run(set, Words32({ 1, 1 })), kDone);
   // The context keeps the guest's query id, while the state meant for the renderer holds the
   // renderer's id for the same query.
   EXPECT_EQ(c->predicateQueryId, 1u);
   EXPECT_EQ(c->state.predication.queryId, Q(1)->renderId);
   EXPECT_EQ(c->state.predication.value, 1u);
   EXPECT_TRUE(SVGA_PrepareDXContext(c, QSVGADX_VALID_QUERY_PREDICATE));

   /* An occlusion query that is not a predicate fails the preparation. */
   EXPECT_EQ(Run(set, Words32({ 2, 0 })), kDone);
   {
      LevelLogCapture log;
      EXPECT_FALSE(SVGA_PrepareDXContext(c, QSVGADX_VALID_QUERY_PREDICATE));
      EXPECT_NE(log.All().find("SVGA Driver Error: qsvgaDXQuery.cpp:"), std::string::npos);
   }
   QELThread_TakeSVGAActions();

   /* Destroying the predicate query unbinds it. */
   EXPECT_EQ(Run(set, Words32({ 1, 1 })), kDone);
   // Set by hand again so that the destroy has a valid bit to clear. Without this the last check
   // could pass even if the destroy did nothing to it.
   c->validBits |= QSVGADX_VALID_QUERY_PREDICATE;
   EXPECT_EQ(Destroy(1), kDone);
   EXPECT_EQ(c->predicateQueryId, SVGA3D_INVALID_ID);
   EXPECT_EQ(c->state.predication.queryId, SVGA3D_INVALID_ID);
   EXPECT_FALSE(c->validBits & QSVGADX_VALID_QUERY_PREDICATE);
}

TEST_F(DXQueryTest, StreamOutputDeclarations)
{
   StartContext();
   std::initializer_list<uint32> slot0x4 = { 0, 0, 0, 0 };
   // Rows are run in order, and "an id that exists" relies on the first one. Id 3 can be used
   // repeatedly because each row using it is refused. In the "65 entries" row only the declared
   // count is 65; a single slot is given.
   const struct {
      const char *name;
      Handler handler;
      Bytes payload;
      bool accepted;
   } cases[] = {
      { "four entries at slot 0", ReplayFifo_CmdDXDefineStreamOutput, StreamOutput(1, slot0x4),
        true },
      { "an entry at slot 1", ReplayFifo_CmdDXDefineStreamOutput, StreamOutput(2, { 0, 1 }),
        true },
      { "an entry at slot 4", ReplayFifo_CmdDXDefineStreamOutput, StreamOutput(3, { 0, 4 }),
        false },
      { "65 entries", ReplayFifo_CmdDXDefineStreamOutput, StreamOutput(3, { 0 }, 16, 65), false },
      { "no entries", ReplayFifo_CmdDXDefineStreamOutput, StreamOutput(3, {}), false },
      { "an id that exists", ReplayFifo_CmdDXDefineStreamOutput, StreamOutput(1, { 0 }), false },
      { "id 0x10000", ReplayFifo_CmdDXDefineStreamOutput, StreamOutput(0x10000, { 0 }), false },
      { "short", ReplayFifo_CmdDXDefineStreamOutput, Bytes(1051), false },
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Run(c.handler, c.payload), c.accepted ? kDone : kFailed) << c.name;
   }
   // With every entry at slot 0 the declaration gets one stride; as soon as an entry uses slot 1
   // it gets none.
   EXPECT_EQ(QSVGADX_LookupStreamOutput(SVGA3D_INVALID_ID, 1)->numStrides, 1u);
   EXPECT_EQ(QSVGADX_LookupStreamOutput(SVGA3D_INVALID_ID, 2)->numStrides, 0u);
   EXPECT_EQ(QSVGADX_LookupStreamOutput(SVGA3D_INVALID_ID, 1)->rasterizedStream, 0u);

   /* The extended form: four streams, 512 entries. */
   QELReplayDXDefineStreamOutputCmd ext = {};
   ext.soid = 10;
   ext.numOutputStreamEntries = 512;
   ext.numOutputStreamStrides = 4;
   ext.rasterizedStream = 3;
   for (uint32 i = 0; i < 512; i++) {
      // Fills all 512 entries with values in range: entry 37 becomes { 1, 5, 0xF, 0, 0, 1 }, from
      // 37 % 4 = 1 and 37 % 32 = 5.
      ext.decl[i] = { i % 4, i % 32, 0xF, 0, 0, i % 4 };
   }
   EXPECT_EQ(Run(ReplayFifo_CmdDXDefineStreamOutputWithMob, Raw(ext)), kDone);
   EXPECT_EQ(QSVGADX_LookupStreamOutput(SVGA3D_INVALID_ID, 10)->numEntries, 512u);
   // From here one field at a time goes one past its limit: 5 strides, 513 entries, then stream 4.
   // Each is put back before the next, and the id is a free one, so only that field can cause the
   // refusal.
   ext.soid = 11;
   ext.numOutputStreamStrides = 5;
   EXPECT_EQ(Run(ReplayFifo_CmdDXDefineStreamOutputWithMob, Raw(ext)), kFailed);
   ext.numOutputStreamStrides = 4;
   ext.numOutputStreamEntries = 513;
   EXPECT_EQ(Run(ReplayFifo_CmdDXDefineStreamOutputWithMob, Raw(ext)), kFailed);
   ext.numOutputStreamEntries = 4;
   ext.rasterizedStream = 4;
   EXPECT_EQ(Run(ReplayFifo_CmdDXDefineStreamOutputWithMob, Raw(ext)), kFailed);
   // Declarations 1, 2 and 10; no refused one reached the renderer.
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotDefineSO), 3u);

   /* Binding it; a destroyed one cannot be bound. */
   QSVGADXContext *c = QSVGADX_GetCurrentContext();
   EXPECT_EQ(Run(ReplayFifo_CmdDXSetStreamOutput, Words32({ 10 })), kDone);
   EXPECT_EQ(c->state.streamOutput, QSVGADX_LookupStreamOutput(SVGA3D_INVALID_ID, 10)->renderId);
   EXPECT_EQ(Run(ReplayFifo_CmdDXDestroyStreamOutput, Words32({ 2 })), kDone);
   EXPECT_EQ(Run(ReplayFifo_CmdDXDestroyStreamOutput, Words32({ 2 })), kFailed);
   EXPECT_EQ(Run(ReplayFifo_CmdDXSetStreamOutput, Words32({ 2 })), kFailed);
   // The refused bind of the destroyed declaration leaves the earlier binding of 10 in place.
   EXPECT_EQ(c->streamOutputId, 10u);
   EXPECT_EQ(Run(ReplayFifo_CmdDXSetStreamOutput, Words32({ SVGA3D_INVALID_ID })), kDone);
   EXPECT_EQ(c->state.streamOutput, SVGA3D_INVALID_ID);
}

TEST_F(DXQueryTest, StreamOutputTargetsAndOffsets)
{
   StartContext();
   constexpr uint64 SO = SVGA3D_SURFACE_BIND_STREAM_OUTPUT;
   constexpr uint64 VB = SVGA3D_SURFACE_BIND_VERTEX_BUFFER;
   ASSERT_EQ(Surface(kSOBuffer, SO | VB, 256), kDone);
   ASSERT_EQ(Surface(kPlainBuffer, VB, 256), kDone);
   // 12 bytes is small enough to test the end of the buffer exactly: 4 + 8 just fits, while 8 + 8
   // = 16 does not.
   ASSERT_EQ(Surface(kSmallSOBuffer, SO, 12), kDone);
   QSVGADXContext *c = QSVGADX_GetCurrentContext();
   const QSVGASurface *so = QSVGASurface_Find(kSOBuffer);

   // The command takes an id for each of the four targets, and SVGA3D_INVALID_ID leaves a target
   // empty.
   EXPECT_EQ(Run(ReplayFifo_CmdDXSetSOTargets, Words32({ kSOBuffer, SVGA3D_INVALID_ID, SVGA3D_INVALID_ID, SVGA3D_INVALID_ID })),
             kDone);
   EXPECT_EQ(c->soTargetSid[0], (uint32)kSOBuffer);
   EXPECT_EQ(c->state.soTargets[0], so->renderId);
   EXPECT_TRUE(so->streamOutputMark);
   EXPECT_EQ(Run(ReplayFifo_CmdDXSetSOTargets, Words32({ SVGA3D_INVALID_ID, kPlainBuffer, SVGA3D_INVALID_ID, SVGA3D_INVALID_ID })),
             kFailed) << "without BIND_STREAM_OUTPUT";
   EXPECT_EQ(Run(ReplayFifo_CmdDXSetSOTargets, Words32({ 99, SVGA3D_INVALID_ID, SVGA3D_INVALID_ID, SVGA3D_INVALID_ID })), kFailed);
   QEL3dDXContext_ClearDirty(&c->dirty);
   EXPECT_EQ(Run(ReplayFifo_CmdDXSetSOTargets, Words32({ SVGA3D_INVALID_ID, SVGA3D_INVALID_ID, SVGA3D_INVALID_ID, SVGA3D_INVALID_ID })), kDone);
   EXPECT_EQ(c->state.soTargets[0], SVGA3D_INVALID_ID);
   EXPECT_TRUE(c->dirty.flags & QEL3DDX_DIRTY_STREAM_OUTPUT) << "also when clearing them all";

   const Handler set = ReplayFifo_CmdSetSOState;
   // The new position is offset plus size. It must lie within the buffer and be a multiple of 4,
   // so 2 + 4 = 6 is refused. 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and look valid, so
   // the sum must not be allowed to wrap.
   const struct {
      const char *name;
      uint32 sid, offset, size;
      bool accepted;
   } offsets[] = {
      { "8 + 8 of 12 bytes", kSmallSOBuffer, 8, 8, false },
      { "4 + 8 of 12 bytes", kSmallSOBuffer, 4, 8, true },
      { "an end not a multiple of 4", kSOBuffer, 2, 4, false },
      { "offset all-ones", kSOBuffer, SVGA3D_INVALID_ID, 0, false },
      { "a sum that wraps", kSOBuffer, 0xFFFFFFF0u, 0x20, false },
      { "a buffer without BIND_STREAM_OUTPUT", kPlainBuffer, 0, 4, false },
      { "a missing surface", 99, 0, 4, false },
      { "64 + 64 of 256 bytes", kSOBuffer, 64, 64, true },
   };
   for (const auto &o : offsets) {
      EXPECT_EQ(Run(set, Raw(QELReplaySetSOStateCmd{ o.sid, o.offset, o.size, { 0, 0 } })),
                o.accepted ? kDone : kFailed) << o.name;
   }
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotSOSetOffset), 2u);

   /* The offset survives a backend switch with the surface's contents. */
   RenderMain_RegisterSwitchParticipant(RENDERMAIN_SWITCH_REPLAY, &kReplaySwitch);
   ReplayFifo_UnloadForBackendSwitch();
   QELReplay_ReloadAfterBackendSwitch();
   // The surface is looked up again for its current renderId, as the reload recreates the
   // renderer's side. 128 is the 64 + 64 set by the last row of the table.
   EXPECT_EQ(QELRenderOps_GetTable()->DXSOGetOffset(QSVGASurface_Find(kSOBuffer)->renderId),
             128u);
   RenderMain_RegisterSwitchParticipant(RENDERMAIN_SWITCH_REPLAY, nullptr);
}

TEST_F(DXQueryTest, StructureCountsOfUAViews)
{
   StartContext();
   constexpr uint64 UA = SVGA3D_SURFACE_BIND_UAVIEW | SVGA3D_SURFACE_BIND_SHADER_RESOURCE;
   /* A structure count needs a counter: a structured buffer's view with flag 0x4. */
   ASSERT_EQ(Surface(kUABuffer, UA | SVGA3D_SURFACE_BUFFER_STRUCTURED, 256, 16), kDone);
   ASSERT_EQ(Surface(kPlainBuffer, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, 64), kDone);
   // 256 bytes at a stride of 16 hold 16 structures, and the view covers all of them from 0. The 4
   // that follows is the counter flag. View 6 is never defined and serves as the missing one.
   ASSERT_EQ(Run(ReplayFifo_CmdDXDefineUAView,
                 Words32({ 5, kUABuffer, SVGA3D_BUFFER, 1, 0, 16, 4, 0, 0 })),
             kDone);
   EXPECT_EQ(Run(ReplayFifo_CmdDXSetStructureCount, Words32({ 5, 3 })), kDone);
   EXPECT_EQ(Run(ReplayFifo_CmdDXSetStructureCount, Words32({ 6, 3 })), kFailed);
   // A count is one 4-byte word and the destination has 64 bytes, so 60 is the last offset that
   // fits. 0xFFFFFFFC is a multiple of 4, but adding 4 wraps to 0 in 32 bits, so the range check
   // has to refuse it.
   const struct {
      const char *name;
      uint32 view, sid, offset;
      bool accepted;
   } copies[] = {
      { "to the last word", 5, kPlainBuffer, 60, true },
      { "past the last word", 5, kPlainBuffer, 64, false },
      { "an offset not a multiple of 4", 5, kPlainBuffer, 2, false },
      { "an offset near 2^32", 5, kPlainBuffer, 0xFFFFFFFCu, false },
      { "a missing destination", 5, 99, 0, false },
      { "a missing view", 6, kPlainBuffer, 0, false },
   };
   for (const auto &cp : copies) {
      EXPECT_EQ(Run(ReplayFifo_CmdDXCopyStructureCount, Words32({ cp.view, cp.sid, cp.offset })),
                cp.accepted ? kDone : kFailed) << cp.name;
   }
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotSetStructureCount), 1u);
   EXPECT_EQ(TestRenderer_SlotCalls(kSlotCopyStructureCount), 1u);
   EXPECT_EQ(Run(ReplayFifo_CmdDXReadbackStructureCount, Raw(QELReplayDXReadbackStructureCountCmd{
                                                            5, 0 })),
             kDone);
}

} // namespace
