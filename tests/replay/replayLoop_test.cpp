/*
 * The replay loop over a ring in memory: setup, record headers and payload
 * lengths, the refusals that end the process, failed commands and where the
 * loop stops. None of these checks may depend on assertions: a refusal the
 * test expects is never an assertion of the debug build.
 */
#include "base/preference.h"
#include "public/svga3d_util.h"
#include "tests/replay/replayTestEnv.h"
#include "public/svga3d_commands.h"
#include "public/qelRenderOps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <string>
#include <vector>

namespace {

std::vector<uint8>
Pattern(uint32 bytes, uint8 seed)
{
   std::vector<uint8> v(bytes);
   for (uint32 i = 0; i < bytes; i++) {
      v[i] = (uint8)(seed + i * 7);
   }
   return v;
}

class ReplaySetupTest : public SVGAThreadEnv {};

TEST_F(ReplaySetupTest, LogsTheFormatVersionAndFillsTheState)
{
   MemRing ring(1u << 16);
   uint64 poolBefore = QELMemMgr_GetPoolActiveSize(QELMMPool_ReplayFifo);
   Preference_SetString("qelReplay.logQueries", "TRUE");
   LoadConfig();
   {
      LevelLogCapture log;
      QELReplay_Setup(&ring.reader);
      log.Stop();
      EXPECT_TRUE(log.Has("ReplayFifo: qelReplay format version=26")) << log.All();
   }
   Preference_Unset("qelReplay.logQueries");

   EXPECT_TRUE(ReplayFifo_IsInitialized());
   EXPECT_EQ(ReplayFifo_FormatVersion(), 26u);
   EXPECT_EQ(ReplayFifo_CommandCount(), 0u);
   EXPECT_EQ(ReplayFifo_GetGlobalDXContextId(), SVGA3D_INVALID_ID);

   const ReplayFifoParams *params = ReplayFifo_GetParams();
   EXPECT_EQ(params->logCommands, 0);
   EXPECT_EQ(params->logQueries, 1);
   EXPECT_EQ(params->logStreamOut, 0);
   for (uint8 b : params->zero) {
      EXPECT_EQ(b, 0);
   }

   const QSVGADeviceCaps *caps = ReplayFifo_GetDeviceCaps();
   EXPECT_EQ(caps->dxEnabled, 1);
   EXPECT_EQ(caps->maxSurfaceBytes, 1u << 30);
   EXPECT_EQ(caps->featureWord, 1u);
   EXPECT_EQ(caps->maxSurfaceWidth, 16384u);
   EXPECT_EQ(caps->maxSurfaceHeight, 16384u);
   EXPECT_EQ(caps->formatVersion, 26u);

   for (uint32 i = 0; i < QELREPLAY_NUM_SCREENS; i++) {
      EXPECT_EQ(QELReplay_GetScreen(i)->defined, 0);
      EXPECT_EQ(QELReplay_GetScreen(i)->renderSurfaceId, QELRENDEROPS_INVALID_ID);
      EXPECT_EQ(QELReplay_GetScreen(i)->buffer, nullptr);
   }

   /* The 64 KiB command buffer comes from the replay's pool and goes back. */
   EXPECT_GE(QELMemMgr_GetPoolActiveSize(QELMMPool_ReplayFifo), poolBefore + 65536);
   QELReplay_Cleanup();
   EXPECT_FALSE(ReplayFifo_IsInitialized());
   EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_ReplayFifo), poolBefore);

   /* A second setup over the same ring works the same. */
   QELReplay_Setup(&ring.reader);
   EXPECT_EQ(ReplayFifo_FormatVersion(), 26u);
}

class ReplayLoopTest : public ReplayMemTest {};

/* Records that end the process before any payload byte is read. */
struct FatalCase {
   uint32 id, size;
   const char *panic;
};

class ReplayFatalTest : public ReplayMemTest, public testing::WithParamInterface<FatalCase> {};

TEST_P(ReplayFatalTest, PanicsBeforeReadingThePayload)
{
   const FatalCase &c = GetParam();
   /*
    * The slots the record could be taken for accept anything: a loop that
    * read the record as a small one would call one of them and go on.
    */
   SlotPatch s1(143, RecordingHandler<143>);   /* 1100 */
   SlotPatch s3(43, RecordingHandler<43>);     /* 1000 - 957 */
   SlotPatch s4(5, RecordingHandler<5>);
   std::vector<uint8> payload(64, 0xAB);
   ring.WriteRecord(c.id, c.size, payload.data(), payload.size());
   EXPECT_DEATH(DriveReplay(), std::string("PANIC: ") + c.panic);
}

INSTANTIATE_TEST_SUITE_P(
   Records, ReplayFatalTest,
   testing::Values(
      FatalCase{ 0, 83, "ReplayFifo: Invalid control id: 83" },
      FatalCase{ 0, 1000, "ReplayFifo: Invalid control id: 1000" },
      FatalCase{ 1100, 16384, "ReplayFifo: Command is too large: 65536" },
      /* 4 x 0x40000001 is 4 in 32 bits: it must not be read as 4 bytes. */
      FatalCase{ 1100, 0x40000001u, "ReplayFifo: Command is too large: 4294967300" },
      FatalCase{ 1000, 0x40000000u, "ReplayFifo: Command is too large: 4294967296" },
      FatalCase{ 1100, 0xFFFFFFFFu, "ReplayFifo: Command is too large: 17179869180" },
      /* An id without a slot still panics on its size first. */
      FatalCase{ 1305, 16384, "ReplayFifo: Command is too large: 65536" },
      FatalCase{ 1, 0x40000001u, "ReplayFifo: Command is too large: 4294967300" }));

/* Records that fail: the loop's warning, the guest-error action, and nothing more read. */
struct FailCase {
   uint32 id, size, payloadBytes;
   const char *warning;
};

class ReplayFailTest : public ReplayMemTest, public testing::WithParamInterface<FailCase> {};

TEST_P(ReplayFailTest, WarnsPostsTheGuestErrorActionAndStops)
{
   const FailCase &c = GetParam();
   SlotPatch next(5, RecordingHandler<5>);
   std::vector<uint8> payload = Pattern(c.payloadBytes, 3);
   ring.WriteRecord(c.id, c.size, payload.data(), payload.size());
   /* A record that would succeed is queued behind it. */
   ring.WriteControl(QELREPLAY_CONTROL_TIMESTAMP);

   LevelLogCapture log;
   ReplayFifo_Run();
   log.Stop();

   std::vector<LoggedLine> lines = log.Lines("ReplayFifo: ");
   ASSERT_EQ(lines.size(), 1u) << log.All();
   EXPECT_EQ(lines[0].text, c.warning);
   EXPECT_EQ(lines[0].level, (uint32)LOG_LEVEL_WARNING);
   EXPECT_EQ(QELThread_TakeSVGAActions(), QEL_ACTION_BIT(QEL_Action_QSVGA_ErrorPanic));
   EXPECT_EQ(ReplayFifo_CommandCount(), 1u);
   /* Exactly the failed record was consumed; the next one was not touched. */
   EXPECT_EQ(ring.Pending(), 8u + 8u);
   EXPECT_TRUE(RecordedCalls().empty());
}

TEST_P(ReplayFailTest, EndsTheProcessWithTheGuestErrorPanic)
{
   const FailCase &c = GetParam();
   std::vector<uint8> payload(c.payloadBytes);
   ring.WriteRecord(c.id, c.size, payload.data(), payload.size());
   /* The warning, then the panic of the action handling. */
   std::string warning;
   for (const char *p = c.warning; *p != '\0'; p++) {
      if (strchr("()[].*+?|^$\\", *p) != nullptr) {
         warning += '\\';
      }
      warning += *p;
   }
   EXPECT_DEATH(DriveReplay(), warning + "(.|\n)*PANIC: SVGA Error Panic");
}

INSTANTIATE_TEST_SUITE_P(
   Records, ReplayFailTest,
   testing::Values(
      /* Dead1 has no payload: nothing after the header is read. */
      FailCase{ 0, 6, 0, "ReplayFifo: Control command failed: (6) Dead1" },
      FailCase{ 0, 63, 0, "ReplayFifo: Control command failed: (63) Invalid7" },
      FailCase{ 0, 2, 40, "ReplayFifo: Control command failed: (2) Present" },
      FailCase{ 0, 30, 8224, "ReplayFifo: Control command failed: (30) DXDefineStreamOutputWithMob" },
      FailCase{ 1305, 0, 0, "ReplayFifo: 3D command failed: (1305) UnknownCommand" },
      FailCase{ 1040, 2, 8, "ReplayFifo: 3D command failed: (1040) DefineSurface" },
      FailCase{ 1085, 1, 4, "ReplayFifo: 3D command failed: (1085) LogicOpsBitBltDeprecated" },
      FailCase{ 1304, 16383, 65532, "ReplayFifo: 3D command failed: (1304) WriteMobCursor" },
      FailCase{ 957, 0, 0, "ReplayFifo: 3D command failed: (957) UnknownCommand" },
      FailCase{ 1039, 3, 12, "ReplayFifo: 3D command failed: (1039) UnknownCommand" },
      FailCase{ 30, 1, 4, "ReplayFifo: 3D command failed: (30) Fence" }));

uint32 gFixedPartCalls;

uint32
CountingHandler(const void *, uint32)
{
   gFixedPartCalls++;
   return REPLAYFIFO_CMD_DONE;
}

TEST_F(ReplayLoopTest, EverySVGA3DRowRefusesAPayloadShorterThanItsFixedRecord)
{
   Preference_SetString("svga.driverErrorLog", "TRUE");
   LoadConfig();
   struct Row {
      uint32 id;
      const char *name;
      uint32 fixed;
   };
#define ROW(e, id, name, fixed, handler) { id, name, fixed },
   const Row rows[] = { QELREPLAY_3D_COMMANDS(ROW) };
#undef ROW
   for (const Row &r : rows) {
      SCOPED_TRACE(r.name);
      /* The handler stands in for the command's own: only the length decides. */
      SlotPatch patch(r.id - REPLAYFIFO_3D_SLOT_BIAS, CountingHandler);
      gFixedPartCalls = 0;
      std::vector<uint8> payload = Pattern(r.fixed, (uint8)r.id);
      ring.WriteRecord(r.id, r.fixed / 4, payload.data(), r.fixed);
      ReplayFifo_Run();
      EXPECT_EQ(gFixedPartCalls, 1u) << "the fixed record alone is whole";
      EXPECT_EQ(QELThread_TakeSVGAActions(), 0u);
      if (r.fixed == 0) {
         continue;
      }

      /* A 3D payload is whole words: one word short. */
      LevelLogCapture log;
      ring.WriteRecord(r.id, r.fixed / 4 - 1, payload.data(), r.fixed - 4);
      ReplayFifo_Run();
      log.Stop();
      EXPECT_EQ(gFixedPartCalls, 1u) << "the handler must not see a short payload";
      EXPECT_EQ(QELThread_TakeSVGAActions(), QEL_ACTION_BIT(QEL_Action_QSVGA_ErrorPanic));
      EXPECT_EQ(ring.Pending(), 0u);
      std::vector<LoggedLine> lines = log.Lines();
      ASSERT_EQ(lines.size(), 3u) << log.All();
      EXPECT_EQ(lines[0].text.rfind("QSVGA Sandbox Error: replayFifo.cpp:", 0), 0u) << log.All();
      EXPECT_EQ(lines[1].text.rfind("QELReplay Cmd Error: replayFifo.cpp:", 0), 0u) << log.All();
      EXPECT_TRUE(lines[1].text.ends_with(std::string(" ") + SVGA3dUtil_CommandName(r.id)))
         << log.All();
      EXPECT_EQ(lines[2].text, "ReplayFifo: 3D command failed: (" + std::to_string(r.id) +
                                  ") " + r.name);
   }
   Preference_Unset("svga.driverErrorLog");
}

TEST_F(ReplayLoopTest, IdsBelowTheFirstSVGA3DCommandNeverReachControlHandlers)
{
   /* id - 957 of these ids would be a control slot. */
   SlotPatch c0(0, RecordingHandler<0>);
   SlotPatch c5(5, RecordingHandler<5>);
   SlotPatch c43(43, RecordingHandler<43>);
   SlotPatch c82(82, RecordingHandler<82>);
   for (uint32 id : { 957u, 962u, 1000u, 1039u }) {
      ring.WriteRecord(id, 1, "abcd", 4);
      ReplayFifo_Run();
      EXPECT_EQ(QELThread_TakeSVGAActions(), QEL_ACTION_BIT(QEL_Action_QSVGA_ErrorPanic)) << id;
      EXPECT_EQ(ring.Pending(), 0u) << id;
   }
   EXPECT_TRUE(RecordedCalls().empty());
}

TEST_F(ReplayLoopTest, HandlersReceiveWholePayloadsInOrder)
{
   SlotPatch timestamp(5, RecordingHandler<5>);
   SlotPatch endFrame(79, RecordingHandler<79>);
   SlotPatch upload3(36, RecordingHandler<36>);
   SlotPatch streamOut(30, RecordingHandler<30>);
   SlotPatch draw(1152 - 957, RecordingHandler<1152 - 957>);
   SlotPatch first3D(1040 - 957, RecordingHandler<1040 - 957>);
   SlotPatch last3D(1304 - 957, RecordingHandler<1304 - 957>);

   struct Rec { uint32 id, size, slot, bytes; };
   const Rec recs[] = {
      { 0, 5, 5, 8 },
      { 0, 79, 79, 1 },
      { 0, 36, 36, 49 },                /* odd lengths keep later records in place */
      { 1152, 3, 195, 12 },
      { 0, 30, 30, 8224 },
      { 1040, 0, 83, 0 },
      { 1304, 16383, 347, 65532 },      /* the largest payload */
      { 0, 5, 5, 8 },
   };
   for (uint32 i = 0; i < ARRAYSIZE(recs); i++) {
      std::vector<uint8> p = Pattern(recs[i].bytes, (uint8)i);
      ring.WriteRecord(recs[i].id, recs[i].size, p.data(), p.size());
   }
   ReplayFifo_Run();

   EXPECT_FALSE(QELThread_HasPendingActions());
   EXPECT_EQ(ring.Pending(), 0u);
   EXPECT_EQ(ReplayFifo_CommandCount(), (uint64)ARRAYSIZE(recs));
   ASSERT_EQ(RecordedCalls().size(), ARRAYSIZE(recs));
   for (uint32 i = 0; i < ARRAYSIZE(recs); i++) {
      EXPECT_EQ(RecordedCalls()[i].slot, recs[i].slot) << i;
      EXPECT_EQ(RecordedCalls()[i].payload, Pattern(recs[i].bytes, (uint8)i)) << i;
   }
}

TEST_F(ReplayLoopTest, AnIncompleteHeaderIsLeftInTheRing)
{
   SlotPatch timestamp(5, RecordingHandler<5>);
   QELReplayCmdHeader header = { 0, 5 };
   ring.Write(&header, 7);
   ReplayFifo_Run();
   EXPECT_EQ(ring.Pending(), 7u);
   EXPECT_EQ(ReplayFifo_CommandCount(), 0u);

   ring.Write((const uint8 *)&header + 7, 1);
   ring.Write("12345678", 8);
   ReplayFifo_Run();
   EXPECT_EQ(ring.Pending(), 0u);
   ASSERT_EQ(RecordedCalls().size(), 1u);
   EXPECT_EQ(RecordedCalls()[0].payload, std::vector<uint8>({ '1', '2', '3', '4', '5', '6', '7', '8' }));
}

TEST_F(ReplayLoopTest, APendingActionStopsTheLoopBetweenRecords)
{
   SlotPatch timestamp(5, RecordingHandler<5>);
   ring.WriteControl(QELREPLAY_CONTROL_TIMESTAMP);
   ring.WriteControl(QELREPLAY_CONTROL_TIMESTAMP);

   /* An action posted before the loop: nothing is read. */
   QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_DropGLLock), TRUE);
   ReplayFifo_Run();
   EXPECT_EQ(ring.Pending(), 32u);

   /* A handler that posts an action ends the loop after its own record. */
   QELThread_TakeSVGAActions();
   static auto posting = [](const void *, uint32) -> uint32 {
      QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_DrainFences), TRUE);
      return REPLAYFIFO_CMD_DONE;
   };
   SlotPatch poster(5, +posting);
   ReplayFifo_Run();
   EXPECT_EQ(ring.Pending(), 16u);
   EXPECT_EQ(QELThread_TakeSVGAActions(), QEL_ACTION_BIT(QEL_Action_DrainFences));
   ReplayFifo_Run();
   EXPECT_EQ(ring.Pending(), 0u);
}

/* A handler that reads the rest of its record itself, as the marker command does. */
uint32
ReadingHandler(const void *payload, uint32 bytes)
{
   uint32 n;
   EXPECT_EQ(bytes, 4u);
   memcpy(&n, payload, 4);
   std::vector<uint8> text(n);
   ReplayFifo_CmdFifoReadBytes(text.data(), n);
   RecordedCalls().push_back({ 19, text });
   return REPLAYFIFO_CMD_DONE;
}

TEST_F(ReplayLoopTest, AHandlerMayReadTheRestOfItsRecord)
{
   SlotPatch marker(19, ReadingHandler);
   SlotPatch timestamp(5, RecordingHandler<5>);
   uint32 n = 11;
   ring.WriteRecord(0, 19, &n, 4);
   ring.Write("hello world", 11);
   ring.WriteControl(QELREPLAY_CONTROL_TIMESTAMP, "ABCDEFGH");
   ReplayFifo_Run();
   ASSERT_EQ(RecordedCalls().size(), 2u);
   EXPECT_EQ(std::string(RecordedCalls()[0].payload.begin(), RecordedCalls()[0].payload.end()),
             "hello world");
   EXPECT_EQ(std::string(RecordedCalls()[1].payload.begin(), RecordedCalls()[1].payload.end()),
             "ABCDEFGH");
   EXPECT_EQ(ring.Pending(), 0u);
}

/* The host side of a ring and how many records a handler still adds to it. */
MemRing *gHostRing;
uint32 gRecordsToAdd;

/* Records its payload and, while gRecordsToAdd lasts, queues the next Timestamp as a host would. */
uint32
AddingHandler(const void *payload, uint32 bytes)
{
   RecordingHandler<5>(payload, bytes);
   if (gRecordsToAdd > 0) {
      gRecordsToAdd--;
      uint8 stamp[8];
      memcpy(stamp, payload, sizeof stamp);
      stamp[0]++;
      gHostRing->WriteControl(QELREPLAY_CONTROL_TIMESTAMP, stamp);
   }
   return REPLAYFIFO_CMD_DONE;
}

/*
 * Records that arrive while the loop runs are replayed in the same run, also
 * when they cross the end of the ring.
 */
TEST_F(ReplayLoopTest, RecordsAddedWhileTheLoopRunsAreReplayedInTheSameRun)
{
   SlotPatch timestamp(5, AddingHandler);
   gHostRing = &ring;
   /* From the start of the ring, and from 20 bytes before its end. */
   for (uint64 start : { 0ull, (1ull << 20) - 20 }) {
      uint64 skip = (start - ring.reader.own) & ((1ull << 20) - 1);
      std::vector<uint8> filler(skip);
      ring.Write(filler.data(), skip);
      QELFifo_ReadAvailable(&ring.reader, filler.data(), skip);
      RecordedCalls().clear();
      gRecordsToAdd = 3;
      const uint64 before = ReplayFifo_CommandCount();

      ring.WriteControl(QELREPLAY_CONTROL_TIMESTAMP, "\x01" "bcdefgh");
      ReplayFifo_Run();

      EXPECT_EQ(ring.Pending(), 0u) << start;
      EXPECT_EQ(ReplayFifo_CommandCount() - before, 4u) << start;
      ASSERT_EQ(RecordedCalls().size(), 4u) << start;
      for (uint32 i = 0; i < 4; i++) {
         EXPECT_EQ(RecordedCalls()[i].payload,
                   std::vector<uint8>({ (uint8)(1 + i), 'b', 'c', 'd', 'e', 'f', 'g', 'h' }))
            << start << " " << i;
      }
   }
   gHostRing = nullptr;
}

/*
 * What the host sees of the read index while the loop runs: the bytes the
 * loop took that the host cannot reuse yet, as a handler finds them.
 */
uint64
HiddenFromHost()
{
   uint64 shared = __atomic_load_n(&gHostRing->writer.indices[QELFIFO_READ_INDEX], __ATOMIC_ACQUIRE);
   return (gHostRing->reader.own - shared) & (gHostRing->reader.size - 1);
}

uint64 gMostHidden;
uint32 gControlsHidingBytes;

uint32
DrawSeeingTheHost(const void *, uint32)
{
   gMostHidden = std::max(gMostHidden, HiddenFromHost());
   return REPLAYFIFO_CMD_DONE;
}

uint32
TimestampSeeingTheHost(const void *, uint32)
{
   gControlsHidingBytes += HiddenFromHost() != 0;
   return REPLAYFIFO_CMD_DONE;
}

/*
 * The host gets FIFO space back while 3D records run, at most 64 KiB and a
 * record behind the loop; it sees the index up to a control record (a
 * fence, a sync, a query) before that record's handler runs, and all of it
 * when the loop returns. Long runs of records wrap the ring several times.
 */
TEST_F(ReplayLoopTest, TheHostSeesTheReadIndexBeforeControlRecordsAndWithinALag)
{
   SlotPatch draw(1152 - 957, DrawSeeingTheHost);
   SlotPatch timestamp(5, TimestampSeeingTheHost);
   gHostRing = &ring;
   gMostHidden = 0;
   gControlsHidingBytes = 0;
   const uint64 ringSize = 1u << 20;
   const std::vector<uint8> payload(1020, 0x33);
   for (uint32 round = 0; round < 6; round++) {
      /* 700 records of 1028 bytes: most of the ring, then a few controls among them. */
      for (uint32 i = 0; i < 700; i++) {
         if (i % 250 == 249) {
            ring.WriteControl(QELREPLAY_CONTROL_TIMESTAMP);
         }
         ring.WriteRecord(1152, 255, payload.data(), payload.size());
      }
      ReplayFifo_Run();
      ASSERT_EQ(ring.Pending(), 0u) << round;
      EXPECT_EQ(QELFifo_FreeSpace(&ring.writer), ringSize - 1) << round;
   }
   EXPECT_LE(gMostHidden, 64u * 1024 + 1028);
   EXPECT_EQ(gControlsHidingBytes, 0u);
   gHostRing = nullptr;
}

TEST_F(ReplayLoopTest, AResultOtherThanDoneOrFailedIsAnInternalError)
{
   for (uint32 result : { 0u, 1u, 255u, 258u }) {
      static uint32 value;
      value = result;
      static auto odd = [](const void *, uint32) -> uint32 { return value; };
      SlotPatch bad(5, +odd);
      ring.WriteControl(QELREPLAY_CONTROL_TIMESTAMP);
      EXPECT_DEATH(ReplayFifo_Run(), "VERIFY .*replayFifo.cpp") << result;
      QELFifo_ReadAvailable(&ring.reader, std::vector<uint8>(16).data(), 16);
   }
}

} // namespace
