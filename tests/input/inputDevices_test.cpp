/*
 * The device models beside the pipeline: their power sequence, the
 * keyboard's auto-repeat, the hooks, and the mouse-mode policy names.
 */
#include "input/qelInput.h"
#include "input/qelInputDevices.h"
#include "input/qelInputStages.h"

#include "base/util.h"
#include "main/qel.h"
#include "tests/support/logCapture.h"
#include "tests/input/inputFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Scans the ids from 0 upwards, so the list comes out in ascending order and a test can compare it
// whole: a slot wrongly in use fails it just as a missing one does.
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

// Each search resumes one character past the last hit, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t Count(const std::string &text, const std::string &what)
{
   size_t n = 0;
   for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
      n++;
   }
   return n;
}

/* The pipeline and the four device models, powered in the core's order. */
class InputDevices : public InputCoreTest {
protected:
   void SetUp() override
   {
      InputCoreTest::SetUp();
      // Delay and period are in microseconds: half a second before the first repeat, then one
      // every 33333. FALSE leaves auto-repeat on; KeyChangesArmTheRepeatTimer passes TRUE to turn
      // it off.
      QEL_SetTypematic(500000, 33333, FALSE);
      QELInput_PowerOn();
      QELHostKey_PowerOn();
      QELBackdoorPtr_PowerOn();
      // A fatal failure here skips the test body, but googletest still runs TearDown.
      ASSERT_TRUE(QELMouse_PowerOn());
      ASSERT_TRUE(QELKeyboard_PowerOn());
   }
   void TearDown() override
   {
      // The mouse and keyboard models give up slots 1 and 0 here. The pipeline goes last because
      // its power-off asserts, in debug builds, that no such source is left.
      QELMouse_PowerOff();
      QELKeyboard_PowerOff();
      QELBackdoorPtr_PowerOff();
      QELHostKey_PowerOff();
      QELInput_PowerOff();
      InputCoreTest::TearDown();
   }
};

} // namespace

// Built on InputCoreTest, not InputDevices, because the power sequence itself is under test and
// the log capture has to start before it.
TEST_F(InputCoreTest, DevicesPowerOnAndOffInTheCoresOrder)
{
   LogCapture log;
   QELInput_PowerOn();
   QELHostKey_PowerOn();
   QELBackdoorPtr_PowerOn();
   ASSERT_TRUE(QELMouse_PowerOn());
   ASSERT_TRUE(QELKeyboard_PowerOn());
   // Slots 2 and 3 come with the pipeline's own power-on; the keyboard model adds 0 and the mouse
   // model 1.
   EXPECT_EQ(SlotsInUse(), (std::vector<uint32>{0, 1, 2, 3}));
   EXPECT_TRUE(QELBackdoorPtr_IsPoweredOn());
   EXPECT_EQ(QELInput_GetPublishedState(0)->type, (uint32)QEL_INPUT_STATE_KEYBOARD);
   EXPECT_EQ(QELInput_GetPublishedState(1)->type, (uint32)QEL_INPUT_STATE_MOUSE);

   QELMouse_PowerOff();
   QELKeyboard_PowerOff();
   QELBackdoorPtr_PowerOff();
   QELHostKey_PowerOff();
   EXPECT_EQ(SlotsInUse(), (std::vector<uint32>{2, 3}));
   QELInput_PowerOff();
   EXPECT_TRUE(SlotsInUse().empty());
   EXPECT_FALSE(QELBackdoorPtr_IsPoweredOn());

   std::string text = log.Text();
   const char *const lines[] = {
      "QELInput: Powering on QELInput\n", "QELHostKey: Powering on QELHostKey\n",
      "QELBackdoorPtr: Powering on QELBackdoorPtr\n", "QEL Mouse: Powering on QELMouse\n",
      "QEL Keyboard: Powering on QELKeyboard\n", "QELMouse_PowerOff\n", "QELKeyboard_PowerOff\n",
   };
   // Each search starts at the previous hit, so a line logged out of order is not found. After a
   // miss the position stays where it was, and the remaining lines are still checked.
   size_t at = 0;
   for (const char *line : lines) {
      size_t next = text.find(line, at);
      EXPECT_NE(next, std::string::npos) << line;
      at = next == std::string::npos ? at : next;
   }

   /* The whole sequence runs again after a power-off (poll clients register anew). */
   QELPoll_PowerOff();
   QELPoll_Init();
   QELInput_PowerOn();
   QELKeyboard_PowerOn();
   // The mouse is left out of this second run, so slot 1 stays free.
   EXPECT_EQ(SlotsInUse(), (std::vector<uint32>{0, 2, 3}));
   QELKeyboard_PowerOff();
   QELInput_PowerOff();
}

TEST_F(InputDevices, HooksChangeNothing)
{
   LogCapture log;
   QELKeyboard_SetLEDs(0x7);
   // The log is compared whole here and again after the other hooks, which shows that those hooks
   // write nothing at all.
   EXPECT_EQ(log.Text(), "QELKeyboard_SetLEDs\n");
   QELKeyboard_GrabChanged(TRUE);
   QELKeyboard_GrabChanged(FALSE);
   QELMouse_GrabChanged(TRUE);
   QELMouse_SetMode(TRUE);
   QELMouse_SetMode(FALSE);
   QELBackdoorPtr_NotifyUngrab();
   EXPECT_EQ(log.Text(), "QELKeyboard_SetLEDs\n");
   EXPECT_EQ(QELBackdoorPtr_GetLastUpdateTime(), 0u);
   EXPECT_EQ(SlotsInUse(), (std::vector<uint32>{0, 1, 2, 3}));
   EXPECT_TRUE(QELInputState_IsEmpty(QELInput_GetPublishedState(0)));
}

TEST_F(InputDevices, ReleasingAllKeysHasNoConsumer)
{
   // The call runs in a child process, which must exit with 255 and print text matching "VERIFY".
   // The devices of the parent process stay powered and are taken down as usual.
   EXPECT_EXIT(QELKeyboard_ReleaseAllKeys(0x400), ::testing::ExitedWithCode(255), "VERIFY");
}

TEST_F(InputDevices, KeyChangesArmTheRepeatTimer)
{
   QELKeyboard_TypematicKeyChange(QEL_HID_CODE(7, 4), TRUE);
   QELTypematic t;
   QELKeyboard_GetTypematic(&t);
   EXPECT_EQ(t.key, QEL_HID_CODE(7, 4));
   EXPECT_EQ(t.repeating, 0);
   EXPECT_EQ(t.scheduledCount, 1);
   // The timer is aimed exactly at the next repeat time.
   EXPECT_EQ(t.scheduledUS, t.nextRepeatUS);

   /* A second press of the same key asks for no second timer. */
   QELKeyboard_TypematicKeyChange(QEL_HID_CODE(7, 4), TRUE);
   QELKeyboard_GetTypematic(&t);
   // The second press only moves the repeat time later, so the timer already registered still
   // comes early enough.
   EXPECT_EQ(t.scheduledCount, 1);

   QELKeyboard_TypematicKeyChange(QEL_HID_CODE(7, 4), FALSE);
   QELKeyboard_GetTypematic(&t);
   // Release clears the key but does not withdraw the timer, which is why the count is still 1 at
   // the end of the test.
   EXPECT_EQ(t.key, 0u);

   /* With auto-repeat off key changes leave it alone. */
   QEL_SetTypematic(500000, 33333, TRUE);
   QELKeyboard_TypematicKeyChange(QEL_HID_CODE(7, 5), TRUE);
   QELKeyboard_GetTypematic(&t);
   EXPECT_EQ(t.key, 0u);
   EXPECT_EQ(t.scheduledCount, 1);
   /* Power-off removes the timer that is still registered (TearDown). */
}

TEST(Typematic, KeyChangesSetTheNextRepeatTime)
{
   const uint32 kA = QEL_HID_CODE(7, 4), kB = QEL_HID_CODE(7, 5);
   const uint32 delay = 500000, period = 33333;
   // One key change and the state it must leave; an expectKey of 0 means that no key is held.
   struct Step {
      uint32 key;
      bool down;
      int64 now;
      uint32 expectKey;
      int64 expectNext;
   };
   struct Case {
      const char *name;
      bool repeating;      /* the key held before the steps is already repeating */
      std::vector<Step> steps;
   };
   // The next repeat time is the time of the change plus the period if the record is still
   // repeating, else plus the delay. In the last case the switch to kB at 1000 ends the repeating,
   // so the second press at 2000 gives 502000 and not 35333.
   const std::vector<Case> cases = {
      {"new key waits the delay", false, {{kB, true, 1000, kB, 1000 + delay}}},
      {"same key again waits the delay before repeating", false, {{kA, true, 1000, kA, 1000 + delay}}},
      {"same key again while repeating keeps the period", true, {{kA, true, 1000, kA, 1000 + period}}},
      {"release of the key", false, {{kA, false, 1000, 0, 1000 + delay}}},
      {"release while repeating", true, {{kA, false, 1000, 0, 1000 + period}}},
      {"other key released keeps the key", true, {{kB, false, 1000, kA, 1000 + period}}},
      {"key zero clears", true, {{0, true, 1000, 0, 1000 + delay}}},
      {"new key resets repeating", true, {{kB, true, 1000, kB, 1000 + delay},
                                          {kB, true, 2000, kB, 2000 + delay}}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      QELTypematic t;
      QELTypematic_Init(&t);
      // INT64_MAX stands for "no timer", so that any real repeat time counts as earlier and gets
      // one.
      EXPECT_EQ(t.scheduledUS, INT64_MAX);
      QELTypematic_KeyChange(&t, kA, TRUE, 0, delay, period);
      // Set by hand after the first press, which saves going through QELTypematic_Fire to reach
      // the repeating state.
      t.repeating = c.repeating;
      for (const Step &s : c.steps) {
         QELTypematic_KeyChange(&t, s.key, s.down, s.now, delay, period);
         EXPECT_EQ(t.key, s.expectKey);
         EXPECT_EQ(t.nextRepeatUS, s.expectNext);
      }
   }
}

TEST(Typematic, TimersAreScheduledOnlyWhenNeeded)
{
   const uint32 kA = QEL_HID_CODE(7, 4);
   QELTypematic t;
   QELTypematic_Init(&t);
   int64 delay = -1;
   EXPECT_FALSE(QELTypematic_Schedule(&t, 0, &delay));   /* no key */

   QELTypematic_KeyChange(&t, kA, TRUE, 100, 500, 30);
   ASSERT_TRUE(QELTypematic_Schedule(&t, 100, &delay));
   // Pressed at 100 with a delay of 500, the key is due at 600, which is 500 from now.
   EXPECT_EQ(delay, 500);
   EXPECT_EQ(t.scheduledCount, 1);
   EXPECT_EQ(t.scheduledUS, 600);
   /* A timer at or before the next repeat time is enough. */
   EXPECT_FALSE(QELTypematic_Schedule(&t, 200, &delay));
   t.nextRepeatUS = 600;
   EXPECT_FALSE(QELTypematic_Schedule(&t, 200, &delay));
   /* A next repeat time moved earlier needs a further timer. */
   t.nextRepeatUS = 400;
   ASSERT_TRUE(QELTypematic_Schedule(&t, 200, &delay));
   // Due at 400 and asked at 200, so the wait is 200. The timer for 600 is not withdrawn, hence a
   // count of 2.
   EXPECT_EQ(delay, 200);
   EXPECT_EQ(t.scheduledCount, 2);
   /* A repeat time already past runs at once. */
   QELTypematic late;
   QELTypematic_Init(&late);
   QELTypematic_KeyChange(&late, kA, TRUE, 0, 10, 10);
   ASSERT_TRUE(QELTypematic_Schedule(&late, 50, &delay));
   // The repeat was due at 10 and it is now 50; the wait is held at 0 instead of becoming -40.
   EXPECT_EQ(delay, 0);
}

TEST(Typematic, FiringRepeatsOnlyWhenDue)
{
   const uint32 kA = QEL_HID_CODE(7, 4);
   QELTypematic t;
   QELTypematic_Init(&t);
   QELTypematic_KeyChange(&t, kA, TRUE, 0, 500, 30);
   int64 delay;
   ASSERT_TRUE(QELTypematic_Schedule(&t, 0, &delay));

   uint32 early = 0;
   // Due at 500 and fired at 499, so nothing repeats and the shortfall of 1 is handed back.
   EXPECT_EQ(QELTypematic_Fire(&t, 499, 30, &early), QEL_TYPEMATIC_EARLY);
   EXPECT_EQ(early, 1u);
   EXPECT_EQ(t.repeating, 0);
   // Even an early firing uses up its timer: the count drops and the scheduled time returns to
   // "none". Without that the next Schedule call would refuse a new timer.
   EXPECT_EQ(t.scheduledCount, 0);
   EXPECT_EQ(t.scheduledUS, INT64_MAX);

   ASSERT_TRUE(QELTypematic_Schedule(&t, 499, &delay));
   EXPECT_EQ(delay, 1);
   EXPECT_EQ(QELTypematic_Fire(&t, 500, 30, &early), QEL_TYPEMATIC_REPEAT);
   EXPECT_EQ(t.repeating, 1);
   // The period is added to the firing time: 500 + 30.
   EXPECT_EQ(t.nextRepeatUS, 530);

   /* Held on while repeating: the same key keeps the period. */
   QELTypematic_KeyChange(&t, kA, TRUE, 510, 500, 30);
   EXPECT_EQ(t.nextRepeatUS, 540);

   /* A timer that finds no key held. */
   ASSERT_TRUE(QELTypematic_Schedule(&t, 510, &delay));
   QELTypematic_KeyChange(&t, kA, FALSE, 520, 500, 30);
   // The release at 520 cleared the key while the timer was outstanding. The firing reports this
   // and still takes the timer off the count.
   EXPECT_EQ(QELTypematic_Fire(&t, 560, 30, &early), QEL_TYPEMATIC_SPURIOUS);
   EXPECT_EQ(t.scheduledCount, 0);
}

TEST(GamingMouse, PolicyNames)
{
   struct Case {
      const char *text;
      uint8 policy;
      bool warns;
   };
   // Names must match exactly, including case and trailing blanks. Both an unset and an unknown
   // name give 6, but only the unknown one, the empty string included, is worth a warning.
   const Case cases[] = {
      {"dynamic", 0, false}, {"gaming", 1, false}, {"absolute", 2, false},
      {"absgaming", 3, false}, {"relative", 4, false}, {nullptr, 6, false},
      {"", 6, true}, {"Absolute", 6, true}, {"absolute ", 6, true}, {"none", 6, true},
   };
   for (const Case &c : cases) {
      // A fresh capture for each case keeps one case's warning out of the next one's count.
      LogCapture log;
      EXPECT_EQ(QELGamingMouse_ParsePolicy(c.text), c.policy) << (c.text ? c.text : "(unset)");
      EXPECT_EQ(Count(log.Text(), "QELGamingMouse: Invalid policy specified in config file.\n"),
                c.warns ? 1u : 0u);
   }
}

TEST_F(InputDevices, StagesStartWithTheirDefaults)
{
   /* No policy is configured: the absolute policy is used, from the first state. */
   EXPECT_EQ(QELGamingMouse_GetConfiguredPolicy(), 6);
   // The configured value 6 means no valid choice was made; it resolves to 2, the number that
   // "absolute" parses to.
   EXPECT_EQ(QELGamingMouse_GetPolicy(), 2);
   EXPECT_EQ(QELGamingMouse_GetState(), 2u);
   // The fixture's address was never given to the remapper as an owner, so there is nothing to
   // remove.
   EXPECT_EQ(QELRemapper_RemoveOwner(this), 0u);
}

