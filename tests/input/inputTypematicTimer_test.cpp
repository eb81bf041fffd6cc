/*
 * The keyboard's auto-repeat timer on a running qel thread: a due repeat
 * reaches the input source, and power-off takes a waiting timer away.
 */
#include "input/qelInput.h"
#include "input/qelInputDevices.h"

#include "main/qel.h"
#include "tests/thread/threadFixture.h"

#include <chrono>
#include <thread>

using namespace threadtest;

static ::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new ThreadEnv);

class TypematicTimer : public ::testing::Test {
protected:
   void SetUp() override
   {
      Workers::PowerOn();
      Workers::Start();
      QEL_Lock();
      QELInput_PowerOn();
      ASSERT_TRUE(QELKeyboard_PowerOn());
      QEL_Unlock();
   }
   void TearDown() override
   {
      QEL_Lock();
      QELKeyboard_PowerOff();
      QELInput_PowerOff();
      QEL_Unlock();
      QELThread_RequestExit();
      Workers::Stop();
   }
};

TEST_F(TypematicTimer, ADueRepeatReachesTheSourceWhichHasNoConsumer)
{
   QEL_SetTypematic(1000, 1000, FALSE);
   EXPECT_EXIT(
      {
         QELKeyboard_TypematicKeyChange(QEL_HID_CODE(7, 4), TRUE);
         std::this_thread::sleep_for(std::chrono::seconds(5));
      },
      ::testing::ExitedWithCode(255), "VERIFY");
}

TEST_F(TypematicTimer, PowerOffTakesAWaitingTimerAway)
{
   QEL_SetTypematic(200000, 1000, FALSE);
   QELKeyboard_TypematicKeyChange(QEL_HID_CODE(7, 4), TRUE);
   QEL_Lock();
   QELKeyboard_PowerOff();
   QEL_Unlock();
   /* Left registered, the timer would run on a keyboard without locks or source. */
   std::this_thread::sleep_for(std::chrono::milliseconds(300));
   QEL_Lock();
   EXPECT_TRUE(QELKeyboard_PowerOn());
   QEL_Unlock();
}
