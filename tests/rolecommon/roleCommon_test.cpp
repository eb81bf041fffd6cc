#include "role/common/qelRoleCommon.h"

#include "base/log.h"
#include "main/qelLocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> gLines;

void
Capture(const LogRecord *record, const char *message)
{
   (void)record;
   gLines.emplace_back(message);
}

class RoleCommonTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      if (!QELLocks_Exist()) {
         QELLocks_Init();
      }
      ASSERT_TRUE(QELRoleCommon_PowerOn());
   }
   void TearDown() override { QELRoleCommon_PowerOff(); }
};

} // namespace


TEST_F(RoleCommonTest, MouseAnswersAfterPowerOn)
{
   for (int round = 0; round < 2; round++) {
      EXPECT_TRUE(QELRoleCommon_HasAbsoluteMouse());
      EXPECT_FALSE(QELRoleCommon_HasRelativeMouse(TRUE));
      EXPECT_FALSE(QELRoleCommon_HasRelativeMouse(FALSE));
      /* A second power cycle gives the same answers. */
      QELRoleCommon_PowerOff();
      ASSERT_TRUE(QELRoleCommon_PowerOn());
   }
}


TEST_F(RoleCommonTest, FixedAnswersAndEmptyHooks)
{
   EXPECT_FALSE(QELRoleCommon_AllowUnsafeFeatures());
   QELRoleCommon_ThreadHook();
   QELRoleCommon_FrameHook();
   QELRoleCommon_Exit();
}


TEST_F(RoleCommonTest, MessagesBecomeWarningsTakenLiterally)
{
   LogOutput *out = Log_NewCustomOutputEx("roleCommonTest", Capture, LOG_OUTPUT_FLAG_SYNC);
   ASSERT_NE(out, nullptr);
   ASSERT_TRUE(Log_AddOutput(out));
   gLines.clear();

   QELRoleCommon_MsgWarning("disk 100% full %s\n");
   EXPECT_EQ(QELRoleCommon_MsgHint("try %d again\n"), 0);

   Log_FreeOutput(out);
   EXPECT_EQ(gLines, (std::vector<std::string>{"disk 100% full %s\n",
                                                "Hint: try %d again\n"}));
}


TEST_F(RoleCommonTest, BackendSwitchHooksRunUnderGLLock)
{
   QELGL_Lock();
   QELRoleCommon_BeginBackendSwitch();
   EXPECT_FALSE(QEL_IsLocked());   /* qelLock was taken and released */
   QELRoleCommon_EndBackendSwitch();
   EXPECT_TRUE(QELGL_IsLocked());
   QELGL_Unlock();
}


using RoleCommonDeathTest = RoleCommonTest;

TEST_F(RoleCommonDeathTest, MisuseEndsInPanic)
{
   EXPECT_DEATH(QELRoleCommon_BeginBackendSwitch(), "ASSERT");
   EXPECT_DEATH(QELRoleCommon_EndBackendSwitch(), "ASSERT");
   EXPECT_DEATH(QELRoleCommon_VNCClientPoll1Hz(7), "NOT_IMPLEMENTED");
}
