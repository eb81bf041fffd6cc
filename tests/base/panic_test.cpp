/*
 * Checks how a process ends when it panics, by running the panic in a child process and matching
 * that child's exit status and standard error. Where logged text matters, the child installs an
 * output that turns log records into plain lines, so raw messages, log lines and hook output share
 * one stream and a single pattern can check their order. The fixture clears the hooks and
 * initialises the panic module before a test body, so settings made by one test do not reach the
 * next.
 */
#include "base/panic.h"

#include "base/log.h"
#include "base/util.h"
#include "role/replay/qelSandbox/qelPanic.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

/*
 * An output that copies every record to standard error as "LOG[<text>]",
 * newlines shown as '|', so that a death test can match what was logged.
 */
void
EchoToStderr(const LogRecord *record, const char *message)
{
   // The whole record is built first and sent with one write, so nothing waits in a stdio buffer
   // when the process ends. A panic with "boom\n" is logged with a second newline and comes out as
   // "LOG[PANIC: boom||]".
   std::string text = "LOG[";
   for (size_t i = 0; i < record->messageLen; i++) {
      text += message[i] == '\n' ? '|' : message[i];
   }
   text += "]\n";
   ssize_t n = write(STDERR_FILENO, text.data(), text.size());
   (void)n;
}

void
InstallEcho()
{
   // The patterns expect log lines in between text written directly to standard error, so the echo
   // has to be written before the logging call returns.
   LogOutput *out = Log_NewCustomOutputEx("echo", EchoToStderr, LOG_OUTPUT_FLAG_SYNC);
   ASSERT_TRUE(Log_AddOutput(out));
   /* Only the echo on standard error, not the plain copies. */
   Log_SetStderrLevel(0, LOG_LEVEL_NONE);
}

// Either hook may be NULL. The hooks structure can live on this stack frame because Panic does not
// return.
NORETURN void
PanicWithHooks(void (*releaseInput)(Bool), void (*dumpUI)(void), const char *message)
{
   InstallEcho();
   QELPanicHooks hooks = {};
   hooks.releaseInput = releaseInput;
   hooks.dumpUIResources = dumpUI;
   QELPanic_SetHooks(&hooks);
   Panic("%s", message);
}

class PanicTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // In this style the child starts the test binary again and reruns the test up to the death
      // statement, SetUp included, instead of carrying on from a plain fork.
      GTEST_FLAG_SET(death_test_style, "threadsafe");
      QELPanic_SetHooks(NULL);
      Panic_Init();
   }
};

TEST_F(PanicTest, FirstPanicWritesMessageLogsItAndExitsWith255)
{
   // The message has no newline, so the raw text "x 1" runs straight into the first log line. The
   // log adds its own newline, seen as one '|'.
   EXPECT_EXIT(
      {
         InstallEcho();
         Panic("x %d", 1);
      },
      ::testing::ExitedWithCode(255),
      "^x 1LOG\\[PANIC: x 1\\|\\](.|\n)*LOG\\[Backtrace:\\|\\](.|\n)*LOG\\[Exiting\\|\\]\n$");
}

void
ReleaseInputHook(Bool start)
{
   fprintf(stderr, "RELEASE %d\n", start);
   /* Throttling is off from the first panic on. */
   uint64 throttle = 5000;
   // The test pattern requires this line, so a logger that still throttled at this count would
   // fail the test.
   LogThrottled(&throttle, "unthrottled\n");
}

void
DumpUIHook(void)
{
   fprintf(stderr, "UIDUMP\n");
}

TEST_F(PanicTest, FirstPanicStepsRunInOrder)
{
   EXPECT_EXIT(
      PanicWithHooks(ReleaseInputHook, DumpUIHook, "boom\n"),
      ::testing::ExitedWithCode(255),
      "LOG\\[PANIC: boom\\|\\|\\]\nRELEASE 1\nLOG\\[unthrottled\\|\\]\nLOG\\[Backtrace:"
      "(.|\n)*LOG\\[Module: (.|\n)*UIDUMP\nLOG\\[Exiting\\|\\]");
}

void
ExitOnCoreDumpLine(const LogRecord *record, const char *message)
{
   (void)record;
   // Leaving with status 3 turns a core dump record into a different exit status, so a status of
   // 255 proves that none was logged.
   if (strncmp(message, "CoreDump:", 9) == 0) {
      _exit(3);
   }
}

TEST_F(PanicTest, CoreFileOnlyWhenTheSettingIsOn)
{
   EXPECT_EXIT(
      {
         LogOutput *out = Log_NewCustomOutputEx("c", ExitOnCoreDumpLine, LOG_OUTPUT_FLAG_SYNC);
         Log_AddOutput(out);
         Panic("no core\n");
      },
      ::testing::ExitedWithCode(255), "no core");
   // The child sets its own core size limit to zero to keep the kernel from writing a core file,
   // while the log still shows that the dump step was entered.
   EXPECT_EXIT(
      {
         struct rlimit none;
         none.rlim_cur = none.rlim_max = 0;
         setrlimit(RLIMIT_CORE, &none);
         InstallEcho();
         Panic_SetCoreDumpOnPanic(TRUE);
         Panic("core\n");
      },
      ::testing::ExitedWithCode(255), "LOG\\[CoreDump: (.|\n)*LOG\\[Exiting");
}

TEST_F(PanicTest, MessageIsCutAt1023Bytes)
{
   // The "PANIC: " prefix does not count towards the limit: of the 2000 letters exactly 1023 may
   // stand before the newline that the log adds.
   EXPECT_EXIT(
      {
         InstallEcho();
         std::string big(2000, 'a');
         Panic("%s", big.c_str());
      },
      ::testing::ExitedWithCode(255), "LOG\\[PANIC: a{1023}\\|\\]");
}

void
PanicAgain(Bool start)
{
   (void)start;
   Panic("inner %d", 2);
}

TEST_F(PanicTest, PanicInsideThePanicPathEndsWithStatus1)
{
   // The first panic logs its message with an added newline, a nested one without: "outer\n" ends
   // in two bars, "inner 2" in none.
   EXPECT_EXIT(
      PanicWithHooks(PanicAgain, NULL, "outer\n"),
      ::testing::ExitedWithCode(1),
      "LOG\\[PANIC: outer\\|\\|\\]\ninner 2LOG\\[PANIC: inner 2\\]\nLOG\\[Panic loop\\|\\]"
      "(.|\n)*LOG\\[Backtrace:(.|\n)*Panic loop\n$");
}

/* An output that panics on every panic line: panics nest until the counter stops them. */
void
PanicOnPanicLine(const LogRecord *record, const char *message)
{
   // Echo first, since the nested Panic below does not return and the record would be lost.
   EchoToStderr(record, message);
   if (strncmp(message, "PANIC:", 6) == 0) {
      Panic("from output\n");
   }
}

TEST_F(PanicTest, RecursionStopsAtTheFourthPanic)
{
   EXPECT_EXIT(
      {
         LogOutput *out = Log_NewCustomOutputEx("p", PanicOnPanicLine, LOG_OUTPUT_FLAG_SYNC);
         Log_AddOutput(out);
         Log_SetStderrLevel(0, LOG_LEVEL_NONE);
         Panic("first\n");
      },
      ::testing::ExitedWithCode(1),
      /* 1st logs, 2nd and 3rd log and panic from the output, 4th only writes. */
      "^first\nLOG\\[PANIC: first\\|\\|\\]\nfrom output\nLOG\\[PANIC: from output\\|\\]\n"
      "from output\nLOG\\[PANIC: from output\\|\\]\nfrom output\nPanic loop\n$");
}

TEST_F(PanicTest, CheckMacrosNameTheSourcePosition)
{
   struct Case {
      void (*fire)();
      const char *pattern;
   };
   // Lambdas without captures convert to plain function pointers, and their bodies stand in this
   // file, which is why the patterns can name it. The line number is left open so that edits above
   // do not break them.
   const Case cases[] = {
      {[] { VERIFY(1 + 1 == 3); }, "^VERIFY .*panic_test\\.cpp:[0-9]+ \n"},
      {[] { ASSERT(sizeof(int) == 1); }, "^ASSERT .*panic_test\\.cpp:[0-9]+ \n"},
      {[] { NOT_REACHED(); }, "^NOT_REACHED .*panic_test\\.cpp:[0-9]+ \n"},
      {[] { NOT_IMPLEMENTED(); }, "^NOT_IMPLEMENTED .*panic_test\\.cpp:[0-9]+ \n"},
   };
   for (const Case &c : cases) {
      EXPECT_EXIT(c.fire(), ::testing::ExitedWithCode(255), c.pattern);
   }
   /* NOT_TESTED only logs. */
   EXPECT_EXIT(
      {
         InstallEcho();
         NOT_TESTED();
         exit(0);
      },
      ::testing::ExitedWithCode(0), "LOG\\[NOT_TESTED .*panic_test\\.cpp:[0-9]+\\|\\]");
}

TEST_F(PanicTest, SettingsDefaultOffAndResetByInit)
{
   EXPECT_FALSE(Panic_GetCoreDumpOnPanic());
   EXPECT_FALSE(Panic_GetLoopOnPanic());
   // Both settings are turned on first, so that the second Panic_Init has something to reset.
   Panic_SetCoreDumpOnPanic(TRUE);
   Panic_SetLoopOnPanic(TRUE);
   EXPECT_TRUE(Panic_GetCoreDumpOnPanic());
   EXPECT_TRUE(Panic_GetLoopOnPanic());
   Panic_Init();
   EXPECT_FALSE(Panic_GetCoreDumpOnPanic());
   EXPECT_FALSE(Panic_GetLoopOnPanic());
}

} // namespace
