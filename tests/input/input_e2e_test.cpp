/*
 * The input side in the real program: the pipeline and the device models
 * power on in the core's order and off in the reverse order, with nothing
 * connected.
 */
#include "tests/e2e/runProgram.h"

using namespace e2e;

TEST(InputLifeCycle, PowersOnAndOffAroundTheRendererWithNothingConnected)
{
   /* Features-only mode runs the power-on up to renderer selection, then the power-off. */
   ProgramResult r = RunProgram("renderjail-test",
                                {"--config", "qel.sandbox.debugLogFile=TRUE", "--logFile", "log.txt",
                                 "--outputFeatures"});
   std::string log = r.File("qelSandbox/log.txt");
   ExpectInOrder(log, {
      "QEL PowerOn",
      "QELInput: Powering on QELInput",
      "QELHostKey: Powering on QELHostKey",
      "QELBackdoorPtr: Powering on QELBackdoorPtr",
      "QEL Mouse: Powering on QELMouse",
      "QEL Keyboard: Powering on QELKeyboard",
      "QEL: RenderMain failed to PowerOn",
      "QELKeyboard_PowerOff",
      "QELMouse_PowerOff",
      "QEL PowerOff",
   });
   EXPECT_EQ(log.find("PANIC"), std::string::npos) << log;
   EXPECT_EQ(log.find("Input state size exceeded"), std::string::npos);
}
