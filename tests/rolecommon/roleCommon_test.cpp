/*
 * Exercises the role-common layer between power-on and power-off and checks what its log, lock,
 * key and setting calls leave behind. The fixture starts the poll service and then role-common
 * before each test and stops them in reverse afterwards, holding the QEL lock both times. Log text
 * reaches the tests through a callback into one shared vector. Calls that must panic, or that fill
 * the once-per-process configuration record, run in child processes, so the parent's state
 * survives them.
 */
#include "role/common/qelRoleCommon.h"

#include "base/log.h"
#include "base/msg.h"
#include "base/preference.h"
#include "base/poll.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"
#include "public/qelConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Global because the log callback gets no context pointer. A test clears it after adding its
// output, so lines from an earlier test do not count.
std::vector<std::string> gLines;

void
Capture(const LogRecord *record, const char *message)
{
   (void)record;
   gLines.emplace_back(message);
}

/* Role-common power-on runs inside the core's power-on, with the poll service on. */
void
PowerOn()
{
   // Lock and early poll setup happens once per process, while the power cycle below repeats for
   // each test. QELLocks_Init has to precede the first QEL_Lock.
   static bool once = false;
   if (!once) {
      once = true;
      Poll_InitDefault();
      QELLocks_Init();
      QEL_Lock();
      QELPoll_EarlyInit();
      QEL_Unlock();
   }
   QEL_Lock();
   QELPoll_Init();
   ASSERT_TRUE(QELRoleCommon_PowerOn());
   QEL_Unlock();
}

void
PowerOff()
{
   QEL_Lock();
   // Reverse of the power-on order: role-common stops while the poll service is still up.
   QELRoleCommon_PowerOff();
   QELPoll_PowerOff();
   QEL_Unlock();
}

class RoleCommonTest : public ::testing::Test {
protected:
   void SetUp() override { PowerOn(); }
   void TearDown() override { PowerOff(); }
};

} // namespace


TEST_F(RoleCommonTest, MouseAnswersAfterPowerOn)
{
   for (int round = 0; round < 2; round++) {
      EXPECT_TRUE(QELRoleCommon_HasAbsoluteMouse());
      EXPECT_FALSE(QELRoleCommon_HasRelativeMouse(TRUE));
      EXPECT_FALSE(QELRoleCommon_HasRelativeMouse(FALSE));
      /* A second power cycle gives the same answers. */
      PowerOff();
      // Ends each round powered on, because TearDown powers off once more.
      PowerOn();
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

   // The conversions have no arguments here. They must come out as plain text, which shows that
   // the message is not used as a format string.
   QELRoleCommon_MsgWarning("disk 100% full %s\n");
   EXPECT_EQ(QELRoleCommon_MsgHint("try %d again\n"), 0);

   Log_FreeOutput(out);
   EXPECT_EQ(gLines, (std::vector<std::string>{"disk 100% full %s\n",
                                                "Hint: try %d again\n"}));
}


TEST_F(RoleCommonTest, BackendSwitchHooksRunUnderGLLock)
{
   // The caller holds the GL lock across both hooks, and it must still be held after the second
   // one.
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
   // None of these calls is made with the GL lock held, which is the misuse the first two must
   // catch. EXPECT_DEATH runs each in a child, so the panic does not end the test.
   EXPECT_DEATH(QELRoleCommon_BeginBackendSwitch(), "ASSERT");
   EXPECT_DEATH(QELRoleCommon_EndBackendSwitch(), "ASSERT");
   EXPECT_DEATH(QELRoleCommon_VNCClientPoll1Hz(7), "NOT_IMPLEMENTED");
}

/* One record, the role main's, whatever the role-common power cycle does;
 * asked in the VNC-client role it is not implemented. */
TEST_F(RoleCommonDeathTest, StateIsTheRoleMainsOneRecord)
{
   QELRoleMainState *state = QELRoleCommon_GetState();
   ASSERT_NE(state, nullptr);
   state->roleKind = QEL_ROLE_KIND_REPLAY;
   state->args.regionNumber = 9;
   PowerOff();
   PowerOn();
   EXPECT_EQ(QELRoleCommon_GetState(), state);
   EXPECT_EQ(state->args.regionNumber, 9u);
   // The role kind is changed inside the child process. The parent's record keeps the replay kind,
   // which the last check confirms.
   EXPECT_DEATH(
      {
         state->roleKind = QEL_ROLE_KIND_VNC_CLIENT;
         QELRoleCommon_GetState();
      },
      "NOT_IMPLEMENTED");
   EXPECT_EQ(QELRoleCommon_GetState()->roleKind, (uint32)QEL_ROLE_KIND_REPLAY);
}

TEST_F(RoleCommonDeathTest, KeysWithoutAScanCodeAreDroppedBeforeAnythingElse)
{
   /* page | id << 16, as the input records carry a usage */
   for (uint32 usage : { 0x07u, 0x07u | 0x01u << 16, 0x07u | 0x66u << 16, 0x07u | 0xE8u << 16,
                         0x0Cu | 0xE9u << 16, 0x09u | 0x01u << 16 }) {
      QELRoleCommon_KeyCallback(usage, TRUE);
      QELRoleCommon_KeyCallback(usage, FALSE);
   }
   // Usages that do have a scan code get past the filter and reach the unimplemented part, on
   // press and on release alike. On page 0x07, id 0x04 gives the usage 0x00040007.
   EXPECT_DEATH(QELRoleCommon_KeyCallback(0x07u | 0x04u << 16, TRUE), "NOT_IMPLEMENTED");
   EXPECT_DEATH(QELRoleCommon_KeyCallback(0x07u | 0xE0u << 16, FALSE), "NOT_IMPLEMENTED");
}


TEST_F(RoleCommonTest, OverlayEntryBecomesAUserSetting)
{
   QELRoleCommon_SetConfigEntry("qel.vk.forceDevice", "x", NULL);
   char *v = Preference_GetString(NULL, "qel.vk.forceDevice");
   ASSERT_NE(v, nullptr);
   EXPECT_STREQ(v, "x");
   free(v);

   /* A later entry replaces the value; the value is stored as it is. */
   QELRoleCommon_SetConfigEntry("qel.vk.forceDevice", "a=b", NULL);
   v = Preference_GetString(NULL, "qel.vk.forceDevice");
   ASSERT_NE(v, nullptr);
   EXPECT_STREQ(v, "a=b");
   free(v);
   // Reading the value as a setting of its own would have set "a" to "b".
   EXPECT_FALSE(Preference_IsSet("a"));

   /* A value cannot carry a second setting either. */
   QELRoleCommon_SetConfigEntry("qel.rc.test.value", "1\nqel.rc.test.injected=1", NULL);
   EXPECT_FALSE(Preference_IsSet("qel.rc.test.injected"));
   Preference_Unset("qel.vk.forceDevice");
   Preference_Unset("qel.rc.test.value");
}


TEST_F(RoleCommonTest, OverlayKeysThatCouldNameAnotherSettingAreRefused)
{
   static const struct {
      const char *key;
      const char *other;   /* the setting the key could smuggle in */
   } cases[] = {
      {"qel.rc.a=qel.rc.b", "qel.rc.a"},
      {"qel.rc.c\nqel.rc.d", "qel.rc.d"},
      {"qel.rc.e\rqel.rc.f", "qel.rc.f"},
      {"qel.rc.g\tx", "qel.rc.g"},
      {"qel.rc.h\x7f", "qel.rc.h"},
      {"", ""},
      {NULL, ""},
   };
   // Joined as text, the first key would give "qel.rc.a=qel.rc.b=TRUE" and so set qel.rc.a.
   // Neither the full key nor that embedded name may end up set. The empty and NULL keys only have
   // to be survived.
   for (const auto &tc : cases) {
      QELRoleCommon_SetConfigEntry(tc.key, "TRUE", NULL);
      if (tc.key != NULL && *tc.key != '\0') {
         EXPECT_FALSE(Preference_IsSet(tc.key)) << tc.key;
      }
      if (*tc.other != '\0') {
         EXPECT_FALSE(Preference_IsSet(tc.other)) << tc.other;
      }
   }
}


TEST_F(RoleCommonTest, InitInstallsTheMessageCallbacks)
{
   ASSERT_TRUE(QELRoleCommon_Init());
   LogOutput *out = Log_NewCustomOutputEx("roleCommonTest", Capture, LOG_OUTPUT_FLAG_SYNC);
   ASSERT_TRUE(Log_AddOutput(out));
   gLines.clear();

   EXPECT_EQ(Msg_Hint("@&!*@*@(msg.rc.hint)look %s\n", "here"), 0);
   Msg_Post(MSG_WARNING, "@&!*@*@(msg.rc.post)posted %d\n", 5);
   Log_FreeOutput(out);

   bool hint = false, post = false;
   // Searches for the two lines instead of comparing the whole vector, so other log lines do not
   // matter. The message id prefix must be gone and the arguments filled in.
   for (const std::string &l : gLines) {
      hint = hint || l == "Hint: look here\n";
      post = post || l == "posted 5\n";
   }
   EXPECT_TRUE(hint);
   EXPECT_TRUE(post);
   // Removes the callback that Init installed, so later tests in this process do not inherit it.
   Msg_SetCallback(NULL);
}


/* The configuration record is filled once per process: each case in a child. */
TEST(RoleCommonRemote3d, FollowsTheConfigurationWithUnsetMeaningEnabled)
{
   struct Case {
      const char *setting;
      int expected;
   } cases[] = {{nullptr, 1}, {"qel.enableRemoteQEL3d=-1", 1}, {"qel.enableRemoteQEL3d=0", 0},
                {"qel.enableRemoteQEL3d=1", 1}};
   for (const Case &c : cases) {
      // The child's exit code carries the answer: 1 for enabled, 0 for disabled. The preference
      // set there disappears with the child, so the next case starts unset.
      EXPECT_EXIT(
         {
            if (c.setting != nullptr) {
               Preference_SetFromString(c.setting, TRUE);
            }
            QELConfig_InitFromPrefs(TRUE);
            exit(QELRoleCommon_IsRemote3dEnabled() ? 1 : 0);
         },
         ::testing::ExitedWithCode(c.expected), "")
         << (c.setting != nullptr ? c.setting : "unset");
   }
}
