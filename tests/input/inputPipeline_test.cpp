/*
 * The input pipeline: power-on and power-off with its stages, source
 * slots and their id ranges, publication of the pending state.
 */
#include "input/qelInput.h"
#include "input/qelInputStages.h"
#include "base/util.h"

#include "tests/support/logCapture.h"
#include "tests/input/inputFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

/* Every stage's powered flag, in power-on order. */
std::vector<bool> StagesPowered()
{
   // PowerOnAndOffWithAllStages compares this list with 11 equal flags, so adding or removing a
   // stage means changing that number too. The key delayer appears three times: once for each of
   // its two filters, at their places in the order, and once for itself at the end.
   return {
      QELCursorPosition_IsPoweredOn() != 0,
      QELGamingMouse_IsPoweredOn() != 0,
      QELQuote_IsPoweredOn() != 0,
      QELHardUngrabFilter_IsPoweredOn() != 0,
      QELRemapper_IsPoweredOn() != 0,
      QELKeyDelayer_IsFilterPoweredOn(QEL_INPUT_STATE_KEYBOARD) != 0,
      QELOneToOneMapper_IsPoweredOn() != 0,
      QELKeyDelayer_IsFilterPoweredOn(QEL_INPUT_STATE_MOUSE) != 0,
      QELHostCursor_IsPoweredOn() != 0,
      QELCoordinateConverter_IsPoweredOn() != 0,
      QELKeyDelayer_IsPoweredOn() != 0,
   };
}

// The ids come out in ascending order, so a list taken before a call can be compared directly with
// one taken after it.
std::vector<uint32> SlotsInUse()
{
   std::vector<uint32> ids;
   for (uint32 id = 0; id < QEL_INPUT_NUM_SOURCES; id++) {
      if (QELInput_IsSourceInUse(id)) {
         ids.push_back(id);
      }
   }
   return ids;
}

// Starts each test with the pipeline on and only its own sources, 2 and 3, in place. Tests destroy
// what they create, since power-off with a source left over is an assertion in debug builds.
class InputPipeline : public InputCoreTest {
protected:
   void SetUp() override
   {
      InputCoreTest::SetUp();
      QELInput_PowerOn();
   }
   void TearDown() override
   {
      // Lets a test body end with the pipeline already off.
      if (QELInput_IsPoweredOn()) {
         QELInput_PowerOff();
      }
      InputCoreTest::TearDown();
   }
};

} // namespace

// Uses the core fixture because InputPipeline would have powered the pipeline on already, and a
// second power-on is an assertion.
TEST_F(InputCoreTest, PowerOnAndOffWithAllStages)
{
   LogCapture log;
   EXPECT_FALSE(QELInput_IsPoweredOn());
   QELInput_PowerOn();
   EXPECT_TRUE(QELInput_IsPoweredOn());
   EXPECT_NE(log.Text().find("QELInput: Powering on QELInput\n"), std::string::npos);
   EXPECT_EQ(StagesPowered(), std::vector<bool>(11, true));
   EXPECT_EQ(SlotsInUse(), (std::vector<uint32>{2, 3}));

   QELInput_PowerOff();
   EXPECT_FALSE(QELInput_IsPoweredOn());
   EXPECT_EQ(StagesPowered(), std::vector<bool>(11, false));
   EXPECT_TRUE(SlotsInUse().empty());
}

TEST_F(InputPipeline, OwnSourcesPublishEmptyRecordsOfTheirType)
{
   const QELInputState *kb = QELInput_GetPublishedState(QEL_INPUT_SOURCE_KEYBOARD);
   const QELInputState *mouse = QELInput_GetPublishedState(QEL_INPUT_SOURCE_MOUSE);
   EXPECT_EQ(kb->type, (uint32)QEL_INPUT_STATE_KEYBOARD);
   EXPECT_EQ(mouse->type, (uint32)QEL_INPUT_STATE_MOUSE);
   EXPECT_TRUE(QELInputState_IsEmpty(kb));
   EXPECT_TRUE(QELInputState_IsEmpty(mouse));
   EXPECT_EQ(mouse->screenId, QEL_INPUT_SCREEN_NONE);
   /* Slots without a source hold initialised keyboard records. */
   EXPECT_EQ(QELInput_GetPublishedState(90)->type, (uint32)QEL_INPUT_STATE_KEYBOARD);
   // Slot 90 is the last in the table. Each usage entry carries its own position, here checked on
   // entry 19.
   EXPECT_EQ(QELInput_GetPublishedState(90)->keyboardUsages[19].index, 19u);
}

TEST_F(InputPipeline, RangeRequestsTakeTheFirstFreeId)
{
   struct Range {
      uint32 request;
      uint32 first;
      uint32 last;
   };
   // Asking for 10 or 50 means "any free id of that range", 40 ids each; the other ids name one
   // fixed slot.
   for (const Range &r : {Range{10, 10, 49}, Range{50, 50, 89}}) {
      SCOPED_TRACE(r.request);
      std::vector<QELInputSource *> made;
      for (uint32 id = r.first; id <= r.last; id++) {
         QELInputSource *s = QELInputSource_Create(r.request, QEL_INPUT_STATE_MOUSE);
         ASSERT_NE(s, nullptr);
         EXPECT_EQ(s->id, id);
         EXPECT_EQ(s->type, (uint32)QEL_INPUT_STATE_MOUSE);
         // Creation alone sets the type of the published record, before anything is published.
         EXPECT_EQ(QELInput_GetPublishedState(id)->type, (uint32)QEL_INPUT_STATE_MOUSE);
         made.push_back(s);
      }
      /* A full range is no error: nothing is created, no slot is marked. */
      std::vector<uint32> before = SlotsInUse();
      EXPECT_EQ(QELInputSource_Create(r.request, QEL_INPUT_STATE_KEYBOARD), nullptr);
      EXPECT_EQ(SlotsInUse(), before);
      // After the first range this checks that the failed request did not spill over into id 50.
      // After the second the neighbour is 90, a fixed id outside both ranges, which the condition
      // exempts.
      EXPECT_FALSE(QELInput_IsSourceInUse(r.last + 1) && r.last + 1 != 90);

      /* A freed id in the middle is found again before the end. */
      QELInputSource_Destroy(made[5]);
      QELInputSource *again = QELInputSource_Create(r.request, QEL_INPUT_STATE_KEYBOARD);
      ASSERT_NE(again, nullptr);
      // Entry 5 is id 15 in the first range and 55 in the second. It comes back as a keyboard
      // source although it was a mouse source before, so the slot's published record has to change
      // type with it.
      EXPECT_EQ(again->id, r.first + 5);
      EXPECT_EQ(QELInput_GetPublishedState(again->id)->type, (uint32)QEL_INPUT_STATE_KEYBOARD);
      // The old pointer belongs to a destroyed source; replacing it lets the loop below destroy
      // each live source once.
      made[5] = again;
      for (QELInputSource *s : made) {
         QELInputSource_Destroy(s);
      }
   }
   EXPECT_EQ(SlotsInUse(), (std::vector<uint32>{2, 3}));
}

TEST_F(InputPipeline, DestroyedLowIdIsReused)
{
   QELInputSource *a = QELInputSource_Create(50, QEL_INPUT_STATE_KEYBOARD);
   QELInputSource *b = QELInputSource_Create(50, QEL_INPUT_STATE_KEYBOARD);
   ASSERT_NE(a, nullptr);
   ASSERT_NE(b, nullptr);
   EXPECT_EQ(a->id, 50u);
   EXPECT_EQ(b->id, 51u);
   // With 50 freed and 51 still in use, the next request must return to 50 and not go on to 52.
   QELInputSource_Destroy(a);
   QELInputSource *c = QELInputSource_Create(50, QEL_INPUT_STATE_MOUSE);
   ASSERT_NE(c, nullptr);
   EXPECT_EQ(c->id, 50u);
   QELInputSource_Destroy(b);
   QELInputSource_Destroy(c);
}

TEST_F(InputPipeline, FixedIdsAreTakenAsGiven)
{
   // Ids outside the two ranges. 2 and 3 are missing from the list because the pipeline's own
   // sources hold them.
   for (uint32 id : {0u, 1u, 4u, 9u, 90u}) {
      QELInputSource *s = QELInputSource_Create(id, QEL_INPUT_STATE_KEYBOARD);
      ASSERT_NE(s, nullptr) << id;
      EXPECT_EQ(s->id, id);
      EXPECT_NE(s->pending, nullptr);
      EXPECT_TRUE(QELInput_IsSourceInUse(id));
      QELInputSource_Destroy(s);
      EXPECT_FALSE(QELInput_IsSourceInUse(id));
   }
}

TEST_F(InputPipeline, PublicationCommitsBothRecords)
{
   QELInputSource *kb = QELInputSource_Create(10, QEL_INPUT_STATE_KEYBOARD);
   QELInputSource *mouse = QELInputSource_Create(50, QEL_INPUT_STATE_MOUSE);
   ASSERT_NE(kb, nullptr);
   ASSERT_NE(mouse, nullptr);

   const uint32 kA = QEL_HID_CODE(7, 4), kB = QEL_HID_CODE(7, 5), kShift = QEL_HID_CODE(7, 225);
   // One key newly pressed, one newly released, and one held with flag 0x1 and no change mark.
   // Publishing should clear the mark on the first, drop the second and leave 0x1 on the third.
   const QELInputUsage keys[] = {
      {kA, QEL_INPUT_USAGE_FLAG_CHANGED, 1},
      {kB, QEL_INPUT_USAGE_FLAG_RELEASED | QEL_INPUT_USAGE_FLAG_CHANGED, 0},
      {kShift, 0x1, 1},
   };
   for (const QELInputUsage &u : keys) {
      QELInputState_AddUsage(kb->pending, &u);
   }
   const QELInputUsage buttons[] = {
      {QEL_HID_CODE(9, 1), QEL_INPUT_USAGE_FLAG_CHANGED, 1},
      {QEL_HID_CODE(9, 2), QEL_INPUT_USAGE_FLAG_RELEASED | QEL_INPUT_USAGE_FLAG_CHANGED, 0},
   };
   for (const QELInputUsage &u : buttons) {
      QELInputState_AddUsage(mouse->pending, &u);
   }
   mouse->pending->flags = QEL_INPUT_STATE_FLAG_ABSOLUTE;
   // Position, extra values and contacts are one-shot data: set here to nonzero values so that
   // their clearing can be seen below.
   mouse->pending->hasPosition = 1;
   mouse->pending->screenId = 0;
   mouse->pending->x = 5;
   mouse->pending->y = 6;
   mouse->pending->extraByte2 = 1;
   mouse->pending->extraWord = 2;
   mouse->pending->contactCount = 1;
   mouse->pending->contacts[0].words[0] = 9;

   QELInputSource_Publish(kb);
   QELInputSource_Publish(mouse);

   /* Keyboard: released keys are gone from both records, change marks cleared. */
   for (const QELInputState *s : {QELInput_GetPublishedState(kb->id), (const QELInputState *)kb->pending}) {
      std::vector<std::pair<uint32, uint32>> seen;
      // Usages form a list linked by array index, starting at usageHead; an index of
      // QEL_INPUT_NUM_USAGES or more ends it.
      for (uint32 i = s->usageHead; i < QEL_INPUT_NUM_USAGES; i = s->keyboardUsages[i].next) {
         seen.emplace_back(s->keyboardUsages[i].usage.code, s->keyboardUsages[i].usage.flags);
      }
      // The order matters as well: kA must now link straight to kShift, past the dropped kB.
      EXPECT_EQ(seen, (std::vector<std::pair<uint32, uint32>>{{kA, 0}, {kShift, 0x1}}));
   }

   /* Mouse: every usage stays, marks cleared; one-shot data gone from both. */
   const QELInputState *pub = QELInput_GetPublishedState(mouse->id);
   for (const QELInputState *s : {pub, (const QELInputState *)mouse->pending}) {
      std::vector<std::pair<uint32, uint32>> seen;
      for (uint32 i = s->usageHead; i < QEL_INPUT_NUM_USAGES; i = s->mouseUsages[i].next) {
         seen.emplace_back(s->mouseUsages[i].usage.code, s->mouseUsages[i].usage.flags);
      }
      // Unlike a released key, the released button keeps its entry and its RELEASED flag; only the
      // change mark goes.
      EXPECT_EQ(seen, (std::vector<std::pair<uint32, uint32>>{
                         {QEL_HID_CODE(9, 1), 0}, {QEL_HID_CODE(9, 2), QEL_INPUT_USAGE_FLAG_RELEASED}}));
      EXPECT_EQ(s->hasPosition, 0);
      EXPECT_EQ(s->x, 0);
      EXPECT_EQ(s->y, 0);
      EXPECT_EQ(s->extraByte2, 0);
      EXPECT_EQ(s->extraWord, 0u);
      EXPECT_EQ(s->contactCount, 0);
      EXPECT_EQ(s->contacts[0].words[0], 0u);
      // A cleared contact is not all zeros: its second word is reset to all ones.
      EXPECT_EQ(s->contacts[0].words[1], 0xFFFFFFFFu);
      /* Flags and screen id describe the device and stay. */
      EXPECT_EQ(s->flags, QEL_INPUT_STATE_FLAG_ABSOLUTE);
      EXPECT_EQ(s->screenId, 0u);
   }

   QELInputSource_Destroy(kb);
   QELInputSource_Destroy(mouse);
}

TEST_F(InputPipeline, KeysAndCommitsHaveNoConsumer)
{
   QELInputSource *kb = QELInputSource_Create(10, QEL_INPUT_STATE_KEYBOARD);
   ASSERT_NE(kb, nullptr);
   // With the "threadsafe" style set by the fixture, the child runs this test again from its start
   // and so has a source of its own. The parent's kb is untouched by the fatal calls.
   EXPECT_EXIT(QELInputSource_KeyEvent(kb, QEL_HID_CODE(7, 4), TRUE, FALSE, 0),
               ::testing::ExitedWithCode(255), "VERIFY");
   EXPECT_EXIT(QELInputSource_Commit(kb), ::testing::ExitedWithCode(255), "VERIFY");
   /* A checked key event without flag 0x8 is a broken call before anything else. */
   EXPECT_EXIT(QELInputSource_KeyEvent(kb, QEL_HID_CODE(7, 4), TRUE, TRUE, 0),
               ::testing::ExitedWithCode(255), ASSERT_ENABLED ? "ASSERT" : "VERIFY");
   // Still live in this process, so it must go before TearDown powers the pipeline off.
   QELInputSource_Destroy(kb);
}

TEST_F(InputPipeline, DrainWithoutPendingWorkIsFatal)
{
   // Nothing has queued any work at this point, so the drain is called without its precondition.
   EXPECT_EXIT(QELInput_DrainPoll(), ::testing::ExitedWithCode(255), "VERIFY");
}

TEST_F(InputPipeline, BrokenSourceCallsAreCaught)
{
   QELInputSource stray;
   // Id 4 lies inside the table and the type is a valid one, so neither of these is what gives the
   // record away.
   stray.id = 4;
   stray.type = QEL_INPUT_STATE_KEYBOARD;
   stray.pending = NULL;
   /* A source record that is not one of the pipeline's slots. */
   EXPECT_EXIT(QELInputSource_Destroy(&stray), ::testing::ExitedWithCode(255), "VERIFY");
   EXPECT_EXIT(QELInputSource_Publish(&stray), ::testing::ExitedWithCode(255), "VERIFY");
#if ASSERT_ENABLED
   /* A fixed id past the table, or one already in use. */
   EXPECT_EXIT(QELInputSource_Create(91, QEL_INPUT_STATE_KEYBOARD), ::testing::ExitedWithCode(255),
               "ASSERT");
   // The pipeline has held this id since power-on.
   EXPECT_EXIT(QELInputSource_Create(QEL_INPUT_SOURCE_KEYBOARD, QEL_INPUT_STATE_KEYBOARD),
               ::testing::ExitedWithCode(255), "ASSERT");
   /* Creation without the core lock. */
   EXPECT_EXIT(
      {
         QEL_Unlock();
         QELInputSource_Create(10, QEL_INPUT_STATE_KEYBOARD);
      },
      ::testing::ExitedWithCode(255), "ASSERT");
   /* Power-on twice. */
   EXPECT_EXIT(QELInput_PowerOn(), ::testing::ExitedWithCode(255), "ASSERT");
#endif
}

TEST_F(InputPipeline, PowerOffWithASourceLeftIsCaught)
{
   if (!ASSERT_ENABLED) {
      GTEST_SKIP() << "an assertion of the debug build";
   }
   // The leftover source exists only in the child process; the parent's TearDown finds just the
   // pipeline's own sources and powers off normally.
   EXPECT_EXIT(
      {
         QELInputSource_Create(QEL_INPUT_SOURCE_KEYBOARD_MODEL, QEL_INPUT_STATE_KEYBOARD);
         QELInput_PowerOff();
      },
      ::testing::ExitedWithCode(255), "ASSERT");
}

TEST_F(InputPipeline, ReleaseBuildsStillRefuseIdsPastTheTable)
{
#if !ASSERT_ENABLED
   // 91 is the first id past the table, and the next check takes the largest uint32, so both ends
   // of the invalid range are covered.
   EXPECT_EQ(QELInputSource_Create(91, QEL_INPUT_STATE_KEYBOARD), nullptr);
   EXPECT_EQ(QELInputSource_Create(0xFFFFFFFFu, QEL_INPUT_STATE_KEYBOARD), nullptr);
   /* A fixed id in use is refused without touching its source. */
   QELInputSource *before = QELInputSource_Create(5, QEL_INPUT_STATE_MOUSE);
   ASSERT_NE(before, nullptr);
   EXPECT_EQ(QELInputSource_Create(5, QEL_INPUT_STATE_KEYBOARD), nullptr);
   // The refused request asked for a keyboard; the type is still mouse, so the refusal came before
   // anything was written to the slot.
   EXPECT_EQ(before->type, (uint32)QEL_INPUT_STATE_MOUSE);
   QELInputSource_Destroy(before);
#else
   // With assertions on, the same calls end the process; BrokenSourceCallsAreCaught covers that
   // side.
   GTEST_SKIP() << "the debug build stops at the assertion";
#endif
}
