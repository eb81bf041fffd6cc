/*
 * Guest-error reports: the policy keys, sandbox checks, the handler check,
 * the guest-error panic on and off the svga thread, base names.
 */
#include "base/preference.h"
#include "role/common/replayError.h"
#include "tests/replay/replayTestEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// SetPolicy indexes these by character position, so the order is part of every PolicyCase string:
// suppress, panic, warn, log.
const char *const kPolicyKeys[] = {
   "svga.suppressDriverError",
   "svga.driverErrorPanic",
   "svga.driverErrorWarn",
   "svga.driverErrorLog",
};

class ReplayErrorTest : public SVGAThreadEnv {
protected:
   void TearDown() override
   {
      // The preferences outlive the fixture object, so they are removed here; a policy left set
      // would change the levels and panics seen by later tests.
      for (const char *key : kPolicyKeys) {
         Preference_Unset(key);
      }
      SVGAThreadEnv::TearDown();
   }

   /*
    * "-": not set; "0"/"1": set to that value. Four characters, in key
    * order. The configuration record is filled from them.
    */
   static void SetPolicy(const char *values)
   {
      // Reads four characters, so a shorter string is not allowed. Anything other than '-' and '1'
      // sets FALSE.
      for (int i = 0; i < 4; i++) {
         if (values[i] == '-') {
            Preference_Unset(kPolicyKeys[i]);
         } else {
            Preference_SetString(kPolicyKeys[i], values[i] == '1' ? "TRUE" : "FALSE");
         }
      }
      // Reports follow the configuration record, so the preferences take effect when it is filled
      // again.
      LoadConfig();
   }
};

struct PolicyCase {
   const char *keys;   /* see SetPolicy */
   int level;          /* -1: not logged */
   bool panic;         /* the report raises the guest-error panic */
};

class ReplayPolicyTest : public ReplayErrorTest, public testing::WithParamInterface<PolicyCase> {};

// One report under each policy. The keys work as a cascade: suppress silences everything, else
// panic logs an error and raises the panic, else warn logs a warning, else log logs at info level.
// For "-01-" suppress is off by default and panic is off, so warn decides and the log key no
// longer matters.
TEST_P(ReplayPolicyTest, ReportsAreLoggedAndRaisedByPolicy)
{
   const PolicyCase &c = GetParam();
   SetPolicy(c.keys);

   LevelLogCapture log;
   ReplayFifo_ReportDriverError("report %d of %s\n", 7, "seven");
   log.Stop();
   std::vector<LoggedLine> lines = log.Lines("report ");
   if (c.level < 0) {
      EXPECT_TRUE(lines.empty()) << log.All();
   } else {
      ASSERT_EQ(lines.size(), 1u) << log.All();
      EXPECT_EQ(lines[0].text, "report 7 of seven");
      EXPECT_EQ(lines[0].level, (uint32)c.level);
   }
   // Taking the actions also clears them, so each check sees what was raised since the one before.
   EXPECT_EQ(QELThread_TakeSVGAActions(),
             c.panic ? QEL_ACTION_BIT(QEL_Action_QSVGA_ErrorPanic) : 0u);
}

// The sandbox line follows the policy like any report, but the panic does not: even "1---", which
// logs nothing, must leave the panic action pending.
TEST_P(ReplayPolicyTest, AFailedSandboxCheckRaisesThePanicWhateverThePolicy)
{
   const PolicyCase &c = GetParam();
   SetPolicy(c.keys);

   LevelLogCapture log;
   // A check whose condition is false has no effect. A line logged for it by mistake would spoil
   // the count of one line below.
   EXPECT_FALSE(ReplayFifo_SandboxErrorAt(FALSE, "dir/file.cpp", 10));
   EXPECT_EQ(QELThread_TakeSVGAActions(), 0u);
   EXPECT_TRUE(ReplayFifo_SandboxErrorAt(TRUE, "dir/file.cpp", 11));
   log.Stop();
   EXPECT_EQ(QELThread_TakeSVGAActions(), QEL_ACTION_BIT(QEL_Action_QSVGA_ErrorPanic));

   std::vector<LoggedLine> lines = log.Lines("QSVGA Sandbox Error");
   if (c.level < 0) {
      EXPECT_TRUE(lines.empty()) << log.All();
   } else {
      ASSERT_EQ(lines.size(), 1u) << log.All();
      EXPECT_EQ(lines[0].text, "QSVGA Sandbox Error: file.cpp:11");
      EXPECT_EQ(lines[0].level, (uint32)c.level);
   }
}

INSTANTIATE_TEST_SUITE_P(
   Keys, ReplayPolicyTest,
   testing::Values(
      /* The record's defaults: panic, warn and log are on. */
      PolicyCase{ "----", LOG_LEVEL_ERROR, true },
      PolicyCase{ "0000", -1, false },
      PolicyCase{ "1---", -1, false },
      PolicyCase{ "1111", -1, false },
      PolicyCase{ "01--", LOG_LEVEL_ERROR, true },
      PolicyCase{ "-0--", LOG_LEVEL_WARNING, false },
      PolicyCase{ "-01-", LOG_LEVEL_WARNING, false },
      PolicyCase{ "-00-", LOG_LEVEL_INFO, false },
      PolicyCase{ "0001", LOG_LEVEL_INFO, false },
      PolicyCase{ "0010", LOG_LEVEL_WARNING, false },
      PolicyCase{ "0100", LOG_LEVEL_ERROR, true }));

// A handler in the form the loop calls, which refuses any length but 8. kCheckLine finds the line
// of the REFUSE_IF by counting back three lines from its own, so nothing may be inserted or
// removed between the two.
uint32
CheckingHandler(const void *payload, uint32 bytes)
{
   UNUSED_PARAM(payload);
   REFUSE_IF(bytes != 8, REPLAY);
   return REPLAYFIFO_CMD_DONE;
}
const int kCheckLine = __LINE__ - 3;

// The payload is the same in both calls; the length alone decides. A failed REFUSE_IF logs the
// sandbox line first, then the replay line, both with the line of the macro, and makes the handler
// return failure.
TEST_F(ReplayErrorTest, TheHandlerCheckReportsTwiceAndRefuses)
{
   uint8 payload[8] = {};
   LevelLogCapture log;
   EXPECT_EQ(CheckingHandler(payload, 8), REPLAYFIFO_CMD_DONE);
   EXPECT_EQ(QELThread_TakeSVGAActions(), 0u);
   EXPECT_TRUE(log.Lines().empty()) << log.All();

   EXPECT_EQ(CheckingHandler(payload, 4), REPLAYFIFO_CMD_FAILED);
   log.Stop();
   EXPECT_EQ(QELThread_TakeSVGAActions(), QEL_ACTION_BIT(QEL_Action_QSVGA_ErrorPanic));
   std::string line = std::to_string(kCheckLine);
   std::vector<LoggedLine> lines = log.Lines();
   ASSERT_EQ(lines.size(), 2u) << log.All();
   EXPECT_EQ(lines[0].text, "QSVGA Sandbox Error: replayError_test.cpp:" + line);
   EXPECT_EQ(lines[1].text, "QELReplay Error: replayError_test.cpp:" + line + " Unknown");
}

// Runs the checking handler from the loop. ReplayFifo_Run reports the failure and returns with the
// panic pending, while DriveReplay ends the process on it.
TEST_F(ReplayErrorTest, AFailedCheckInTheLoopEndsTheProcess)
{
   MemRing ring(1u << 16);
   QELReplay_Setup(&ring.reader);
   SlotPatch checking(QELREPLAY_CONTROL_TIMESTAMP, CheckingHandler);
   /* Timestamp's 8 bytes pass the check; a 3D record in the same slot would not. */
   ring.WriteControl(QELREPLAY_CONTROL_TIMESTAMP);
   ReplayFifo_Run();
   EXPECT_EQ(QELThread_TakeSVGAActions(), 0u);

   // 1100 - 957 is slot 143. The record carries 4 payload bytes, so the length check of the
   // handler fails.
   SlotPatch checking3D(1100 - 957, CheckingHandler);
   ring.WriteRecord(1100, 1, "abcd", 4);
   {
      LevelLogCapture log;
      ReplayFifo_Run();
      log.Stop();
      std::vector<LoggedLine> lines = log.Lines();
      ASSERT_EQ(lines.size(), 3u) << log.All();
      // rfind with position 0 tests for a prefix; the line number after it is left open.
      EXPECT_EQ(lines[0].text.rfind("QSVGA Sandbox Error: replayError_test.cpp:", 0), 0u);
      EXPECT_EQ(lines[1].text.rfind("QELReplay Error: replayError_test.cpp:", 0), 0u);
      EXPECT_EQ(lines[2].text, "ReplayFifo: 3D command failed: (1100) CondBindGBSurface");
      /* Posted three times, pending once. */
      EXPECT_EQ(QELThread_TakeSVGAActions(), QEL_ACTION_BIT(QEL_Action_QSVGA_ErrorPanic));
   }
   ring.WriteRecord(1100, 1, "abcd", 4);
   EXPECT_DEATH(DriveReplay(), "PANIC: SVGA Error Panic");
}

// The last argument picks the form: a command id gives the Cmd title and the command's name, 0
// gives InvalidCmd, and leaving it out gives the plain title and Unknown. Leaving it out is
// therefore not the same as passing 0.
TEST_F(ReplayErrorTest, CommandErrorsNameTheCommand)
{
   LevelLogCapture log;
   ReplayFifo_Report(REPLAYFIFO_BY_REPLAY, "a\\b\\replayFifoCmd.cpp", 321, 1152);
   ReplayFifo_Report(REPLAYFIFO_BY_REPLAY, "x/y.cpp", 5, 0);
   ReplayFifo_Report(REPLAYFIFO_BY_REPLAY, "/abs/path/z.cpp", 9);
   log.Stop();
   std::vector<LoggedLine> lines = log.Lines();
   ASSERT_EQ(lines.size(), 3u) << log.All();
   EXPECT_EQ(lines[0].text, "QELReplay Cmd Error: replayFifoCmd.cpp:321 DXDraw");
   EXPECT_EQ(lines[1].text, "QELReplay Cmd Error: y.cpp:5 InvalidCmd");
   EXPECT_EQ(lines[2].text, "QELReplay Error: z.cpp:9 Unknown");
}

/*
 * Each form of the refusal vocabulary, failing and passing: the exact lines it
 * logs (the sandbox check first), what the caller returns and whether the
 * guest-error panic is raised. The reports are logged under the warning policy,
 * so only a sandbox check raises the panic.
 */
struct RefusalCase {
   const char *what;
   uint32 (*run)(Bool fail, int *line);   /* 7 when the check passed */
   uint32 result;                         /* when it failed */
   bool sandbox;
   const char *report;                    /* "<title>|<tail>", NULL: none */
};

// Returned by a case when its check lets it pass. It has to differ from REPLAYFIFO_CMD_FAILED and
// FALSE, or going on could not be told from refusing.
constexpr uint32 kWentOn = 7;

// REFUSE_IF takes the condition that is wrong, RULE the one that must hold, hence !f. REFUSE_IF
// includes a sandbox check and returns REPLAYFIFO_CMD_FAILED; RULE returns FALSE without one;
// REPORT logs and goes on, so its cases test f themselves. REPORTED leaves just the sandbox line.
// Each case stores __LINE__ on the same source line as its macro, and the two must stay together
// for the expected text to match.
const RefusalCase kRefusals[] = {
   { "refuse, replay", [](Bool f, int *l) -> uint32 { *l = __LINE__; REFUSE_IF(f, REPLAY); return kWentOn; },
     REPLAYFIFO_CMD_FAILED, true, "QELReplay Error| Unknown" },
   { "refuse, replay, command",
     [](Bool f, int *l) -> uint32 { *l = __LINE__; REFUSE_IF(f, REPLAY, 1152); return kWentOn; },
     REPLAYFIFO_CMD_FAILED, true, "QELReplay Cmd Error| DXDraw" },
   { "refuse, driver", [](Bool f, int *l) -> uint32 { *l = __LINE__; REFUSE_IF(f, DRIVER); return kWentOn; },
     REPLAYFIFO_CMD_FAILED, true, "SVGA Driver Error| Unknown" },
   { "refuse, driver, command",
     [](Bool f, int *l) -> uint32 { *l = __LINE__; REFUSE_IF(f, DRIVER, 0); return kWentOn; },
     REPLAYFIFO_CMD_FAILED, true, "SVGA Driver Error| InvalidCmd" },
   { "refuse, reported",
     [](Bool f, int *l) -> uint32 { *l = __LINE__; REFUSE_IF(f, REPORTED, 1152); return kWentOn; },
     REPLAYFIFO_CMD_FAILED, true, NULL },
   { "rule, driver", [](Bool f, int *l) -> uint32 { *l = __LINE__; RULE(!f, DRIVER); return kWentOn; },
     FALSE, false, "SVGA Driver Error| Unknown" },
   { "rule, driver, command",
     [](Bool f, int *l) -> uint32 { *l = __LINE__; RULE(!f, DRIVER, 1152); return kWentOn; },
     FALSE, false, "SVGA Driver Error| DXDraw" },
   { "rule, svga", [](Bool f, int *l) -> uint32 { *l = __LINE__; RULE(!f, SVGA); return kWentOn; },
     FALSE, false, "SVGA Error| Unknown" },
   { "report, replay",
     [](Bool f, int *l) -> uint32 { if (f) { *l = __LINE__; REPORT(REPLAY); } return kWentOn; },
     kWentOn, false, "QELReplay Error| Unknown" },
   { "report, replay, command",
     [](Bool f, int *l) -> uint32 { if (f) { *l = __LINE__; REPORT(REPLAY, 1152); } return kWentOn; },
     kWentOn, false, "QELReplay Cmd Error| DXDraw" },
   { "report, driver",
     [](Bool f, int *l) -> uint32 { if (f) { *l = __LINE__; REPORT(DRIVER); } return kWentOn; },
     kWentOn, false, "SVGA Driver Error| Unknown" },
   { "report, svga",
     [](Bool f, int *l) -> uint32 { if (f) { *l = __LINE__; REPORT(SVGA); } return kWentOn; },
     kWentOn, false, "SVGA Error| Unknown" },
};

TEST_F(ReplayErrorTest, EachRefusalGivesItsTitleAndTheLineOfItsCheck)
{
   SetPolicy("-0--");
   for (const RefusalCase &c : kRefusals) {
      SCOPED_TRACE(c.what);
      int line = 0;
      LevelLogCapture passing;
      // The passing run comes first and must leave no line and no action, so nothing carries over
      // into the failing run.
      EXPECT_EQ(c.run(FALSE, &line), kWentOn);
      passing.Stop();
      EXPECT_TRUE(passing.Lines().empty()) << passing.All();
      EXPECT_EQ(QELThread_TakeSVGAActions(), 0u);

      LevelLogCapture log;
      EXPECT_EQ(c.run(TRUE, &line), c.result);
      log.Stop();
      const std::string at = "replayError_test.cpp:" + std::to_string(line);
      std::vector<std::string> expected;
      if (c.sandbox) {
         expected.push_back("QSVGA Sandbox Error: " + at);
      }
      if (c.report != NULL) {
         const std::string report = c.report;
         // The file and line go in at the bar: "QELReplay Cmd Error| DXDraw" becomes the title, a
         // colon, the position and then " DXDraw".
         const size_t bar = report.find('|');
         expected.push_back(report.substr(0, bar) + ": " + at + report.substr(bar + 1));
      }
      std::vector<std::string> logged;
      for (const LoggedLine &l : log.Lines()) {
         logged.push_back(l.text);
         EXPECT_EQ(l.level, (uint32)LOG_LEVEL_WARNING);
      }
      EXPECT_EQ(logged, expected);
      EXPECT_EQ(QELThread_TakeSVGAActions(),
                c.sandbox ? QEL_ACTION_BIT(QEL_Action_QSVGA_ErrorPanic) : 0u);
   }
}

TEST_F(ReplayErrorTest, ChecksOfTheReplaysOwnFileUseItsName)
{
   EXPECT_STREQ(ReplayFifo_BaseName(), "replayFifo.cpp");
   LevelLogCapture log;
   EXPECT_FALSE(ReplayFifo_SandboxError(FALSE, 76));
   EXPECT_TRUE(ReplayFifo_SandboxError(TRUE, 77));
   log.Stop();
   EXPECT_TRUE(log.Has("QSVGA Sandbox Error: replayFifo.cpp:77")) << log.All();
   EXPECT_EQ(QELThread_TakeSVGAActions(), QEL_ACTION_BIT(QEL_Action_QSVGA_ErrorPanic));
}

// The threads are started inside the death statements, so they live in the child process. join()
// keeps the child waiting until the panic ends it.
TEST_F(ReplayErrorTest, OffTheSVGAThreadTheGuestErrorPanicIsImmediate)
{
   EXPECT_DEATH(std::thread([] { ReplayFifo_RaiseErrorPanic(); }).join(),
                "PANIC: SVGA Error Panic");
   /* A report under the panic policy on another thread: the same. */
   EXPECT_DEATH(std::thread([] { ReplayFifo_ReportDriverError("elsewhere\n"); }).join(),
                "elsewhere(.|\n)*PANIC: SVGA Error Panic");
   /* A sandbox check made off the svga thread, with reports suppressed. */
   SetPolicy("1---");
   EXPECT_DEATH(std::thread([] { ReplayFifo_SandboxErrorAt(TRUE, "f.cpp", 1); }).join(),
                "PANIC: SVGA Error Panic");
   /* On the svga thread it is only posted. */
   ReplayFifo_RaiseErrorPanic();
   // This runs in the parent, where the panics above have left nothing behind: each child had its
   // own copy of the state.
   EXPECT_EQ(QELThread_TakeSVGAActions(), QEL_ACTION_BIT(QEL_Action_QSVGA_ErrorPanic));
}

// Either separator counts, whichever comes last, so mixed paths work. A path that ends in one has
// an empty base name, and one without any is returned whole.
TEST(ReplayBaseName, PartAfterTheLastSeparator)
{
   struct Case { const char *path, *base; };
   const Case cases[] = {
      { "role/replay/replayFifo.cpp", "replayFifo.cpp" },
      { "/abs/x.cpp", "x.cpp" },
      { "C:\\src\\role\\replay\\replayFifo.cpp", "replayFifo.cpp" },
      { "a/b\\c.cpp", "c.cpp" },
      { "a\\b/c.cpp", "c.cpp" },
      { "plain.cpp", "plain.cpp" },
      { "dir/", "" },
      { "", "" },
   };
   for (const Case &c : cases) {
      EXPECT_STREQ(ReplayFifo_PathBaseName(c.path), c.base) << c.path;
   }
}

} // namespace
