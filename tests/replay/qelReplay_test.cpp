/*
 * The replay role's glue: debug markers through the renderer's marker slot,
 * the command marker, and the screen slots.
 */
#include "public/qelRenderOps.h"
#include "swb/renderMain.h"
#include "tests/fakes/fakeRenderOps.h"
#include "tests/replay/replayTestEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> &
Markers()
{
   // The marker slot is a plain function pointer with no context argument, so the recorded texts
   // have to live in static storage.
   static std::vector<std::string> markers;
   return markers;
}

void
RecordMarker(const char *text)
{
   // The text is copied into a std::string, so the list does not depend on the caller's buffer
   // afterwards.
   Markers().push_back(text);
}

/* A handler that marks its command, as the draw commands do. */
uint32
MarkingHandler(const void *, uint32)
{
   QELReplay_MarkCommand();
   return REPLAYFIFO_CMD_DONE;
}

class QELReplayTest : public ReplayMemTest {
protected:
   void SetUp() override
   {
      ReplayMemTest::SetUp();
      FakeRenderOps_Reset();
      // Works on a copy of the fake table, so replacing DebugMarker does not change the table
      // other tests use.
      table = FakeRenderOps_Table;
      table.DebugMarker = RecordMarker;
      QELRenderOps_PowerOn();
      RenderMain_BeginBackendSwitch();
      QELRenderOps_Register(&table);
      RenderMain_EndBackendSwitch();
      // Cleared last, so that markers left by an earlier test or by the set-up are not counted.
      Markers().clear();
   }

   void TearDown() override
   {
      RenderMain_BeginBackendSwitch();
      QELRenderOps_Unregister(&table);
      RenderMain_EndBackendSwitch();
      QELRenderOps_PowerOff();
      ReplayMemTest::TearDown();
   }

   // Registered by address, so it has to stay in place until TearDown unregisters it.
   QELRenderOpsTable table;
};

TEST_F(QELReplayTest, MarkersReachTheRendererWithTheCommandCount)
{
   QELReplay_DebugMarker("frame start");
   QELReplay_MarkCommand();

   SlotPatch timestamp(QELREPLAY_CONTROL_TIMESTAMP, RecordingHandler<5>);
   SlotPatch marking(1152 - 957, MarkingHandler);
   ring.WriteControl(QELREPLAY_CONTROL_TIMESTAMP);
   ring.WriteControl(QELREPLAY_CONTROL_TIMESTAMP);
   const uint8 draw[8] = {};   /* a DXDraw record: its fixed part */
   ring.WriteRecord(1152, 2, draw, sizeof draw);
   ring.WriteRecord(1152, 2, draw, sizeof draw);
   ReplayFifo_Run();
   QELReplay_MarkCommand();

   // The count includes the command being run: after two timestamps the first draw marks itself as
   // 3 and the second as 4. The marker after the run repeats 4, since marking does not advance the
   // count.
   EXPECT_EQ(Markers(), std::vector<std::string>({ "frame start", "Command: 0", "Command: 3",
                                                   "Command: 4", "Command: 4" }));
}

TEST_F(QELReplayTest, MarkersCountPastOneDigit)
{
   SlotPatch timestamp(QELREPLAY_CONTROL_TIMESTAMP, RecordingHandler<5>);
   std::vector<std::string> want;
   // The count carries on from one run to the next: 9, 9 + 1 = 10, 10 + 90 = 100, 100 + 900 =
   // 1000.
   for (uint32 records : { 9u, 1u, 90u, 900u }) {
      for (uint32 i = 0; i < records; i++) {
         ring.WriteControl(QELREPLAY_CONTROL_TIMESTAMP);
      }
      ReplayFifo_Run();
      QELReplay_MarkCommand();
   }
   EXPECT_EQ(Markers(), std::vector<std::string>({ "Command: 9", "Command: 10", "Command: 100",
                                                   "Command: 1000" }));
}

/* Markers a few records apart, as draws are, carry their digits over every decimal boundary. */
TEST_F(QELReplayTest, MarkersStepAcrossDecimalCarries)
{
   SlotPatch timestamp(QELREPLAY_CONTROL_TIMESTAMP, RecordingHandler<5>);
   std::vector<std::string> want, got;
   uint64 count = 0;
   // With 130 rounds each, the steps end at 910, 1170, 1300 and 2470, so the text grows from one
   // digit to four and carries happen from many different last digits.
   for (uint32 step : { 7u, 2u, 1u, 9u }) {
      for (uint32 round = 0; round < 130; round++) {
         for (uint32 i = 0; i < step; i++) {
            ring.WriteControl(QELREPLAY_CONTROL_TIMESTAMP);
         }
         ReplayFifo_Run();
         count += step;
         QELReplay_MarkCommand();
         want.push_back("Command: " + std::to_string(count));
      }
   }
   /* The same count again, then a longer step. */
   QELReplay_MarkCommand();
   want.push_back("Command: " + std::to_string(count));
   // Eleven more records change two digits at once, from 2470 to 2481.
   for (uint32 i = 0; i < 11; i++) {
      ring.WriteControl(QELREPLAY_CONTROL_TIMESTAMP);
   }
   ReplayFifo_Run();
   QELReplay_MarkCommand();
   want.push_back("Command: " + std::to_string(count + 11));
   EXPECT_EQ(Markers(), want);
}

TEST_F(QELReplayTest, ScreenSlotsStayEmptyAndAreBounded)
{
   for (uint32 i = 0; i < QELREPLAY_NUM_SCREENS; i++) {
      // Freeing a slot that was never defined must leave it undefined, with the surface id still
      // 0xFFFFFFFF.
      QELReplay_FreeScreen(i);
      EXPECT_EQ(QELReplay_GetScreen(i)->defined, 0);
      EXPECT_EQ(QELReplay_GetScreen(i)->renderSurfaceId, 0xFFFFFFFFu);
   }
   /* No surface was destroyed for an empty slot. */
   EXPECT_TRUE(FakeRenderOps_State().destroyedSids.empty());
   // The first index past the end and the largest index both have to stop.
   EXPECT_DEATH(QELReplay_FreeScreen(QELREPLAY_NUM_SCREENS), "VERIFY");
   EXPECT_DEATH(QELReplay_GetScreen(0xFFFFFFFFu), "VERIFY");
}

} // namespace
