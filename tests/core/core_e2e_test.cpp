/*
 * The core's power-on and power-off, run as the real program: the order of
 * its steps and the thread each runs on, from the program's own log file.
 */
#include "tests/e2e/runProgram.h"

using namespace e2e;

/* The log line holding text, or "" (file records name the logging thread). */
static std::string LineWith(const std::string &log, const std::string &text)
{
   size_t at = log.find(text);
   if (at == std::string::npos) {
      return "";
   }
   size_t begin = log.rfind('\n', at);
   begin = begin == std::string::npos ? 0 : begin + 1;
   size_t end = log.find('\n', at);
   return log.substr(begin, end - begin);
}

TEST(CoreLifeCycle, FeaturesOnlyPowerOnFailsAfterRendererSelectionAndPowersOffInOrder)
{
   /* Features-only mode needs a renderer to select: the test build has one. */
   ProgramResult r = RunProgram("renderjail-test",
                                {"--config", "qel.sandbox.debugLogFile=TRUE", "--logFile", "log.txt",
                                 "--outputFeatures"});
   std::string log = r.File("qelSandbox/log.txt");
   ExpectInOrder(log, {
      "QEL PowerOn",
      "QEL: SSE2=1, SSSE3=",
      "QEL: RenderMain failed to PowerOn",
      "Stopping QEL/SVGA threads",
      "QELThread: SVGA thread is skipping the main loop",
      "QEL/SVGA threads are stopped",
      "QEL PowerOff",
      "QELRoleMain: Failed to Power On.",
      "QELRoleMain: Exiting QEL",
   });
   /* Renderer selection and the power-off run on the qel thread. */
   EXPECT_NE(LineWith(log, "QEL: RenderMain failed to PowerOn").find(" qel "), std::string::npos);
   EXPECT_NE(LineWith(log, "QEL PowerOff").find(" qel "), std::string::npos);
   /* Features-only mode fails quietly: no user message, no warning. */
   EXPECT_EQ(log.find("msg.qel.powerOnFailed"), std::string::npos) << log;
   EXPECT_EQ(log.find("QELRoleMain: Failed to power on the QELSandbox."), std::string::npos);
}
