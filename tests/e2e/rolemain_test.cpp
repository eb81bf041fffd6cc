/*
 * The renderer's command line and life cycle, run as the real program.
 */
#include "tests/e2e/runProgram.h"

using namespace e2e;

// The log file name is relative; the tests read it back as qelSandbox/log.txt under the run's
// working directory.
static const std::vector<std::string> kDebugLog = {
   "--config", "qel.sandbox.debugLogFile=TRUE", "--logFile", "log.txt"};

// Puts the log options ahead of the test's own, so a trailing argument in a test's list stays last
// on the command line.
static std::vector<std::string> WithLog(std::vector<std::string> args)
{
   args.insert(args.begin(), kDebugLog.begin(), kDebugLog.end());
   return args;
}

// Help ends with status 1, not 0, and stderr is compared whole, so one extra line of output there
// fails the test.
TEST(RoleMainCommandLine, HelpPrintsTheUsageAndExitsWithOne)
{
   ProgramResult r = RunProgram("renderjail", {"--help"});
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.err, "Usage: qelSandbox [options]\n\n");
}

struct BadConfigCase {
   const char *argument;
};

class RoleMainIllegalConfig : public ::testing::TestWithParam<BadConfigCase> {};

// A refused key ends with status 255, unlike the 1 of a usage error, and the message must repeat
// the whole key=value argument.
TEST_P(RoleMainIllegalConfig, Panics)
{
   ProgramResult r = RunProgram("renderjail", {"--config", GetParam().argument});
   EXPECT_EQ(r.status, 255);
   EXPECT_NE(r.err.find(std::string("Illegal command-line config option for qelSandbox: ") +
                        GetParam().argument),
             std::string::npos)
      << r.err;
}

// The first two keys lengthen and shorten qel.vk.forceDevice, which AllowedConfigKeyIsStored shows
// is accepted, so matching by prefix in either direction would fail here.
INSTANTIATE_TEST_SUITE_P(Keys, RoleMainIllegalConfig,
                         ::testing::Values(BadConfigCase{"qel.vk.forceDeviceX=1"},
                                           BadConfigCase{"qel.vk.force=1"},
                                           BadConfigCase{"loglevel.qelAll=10"}));

TEST(RoleMainCommandLine, AllowedConfigKeyIsStored)
{
   // The exit status is left unchecked; the stored value, in quotes, is looked for in the log.
   ProgramResult r = RunProgram("renderjail", WithLog({"--config", "qel.vk.forceDevice=abc", "-o"}));
   std::string log = r.File("qelSandbox/log.txt");
   EXPECT_NE(log.find("Preference: qel.vk.forceDevice = \"abc\""), std::string::npos) << log;
}

// The exact comparison also requires the usage text to appear once, although -h follows the bad
// option.
TEST(RoleMainCommandLine, UnknownLongOptionIsReportedBeforeAnyOption)
{
   ProgramResult r = RunProgram("renderjail", {"--bogus", "-h"});
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.err, "Unknown long option: --bogus\nUsage: qelSandbox [options]\n\n");
}

TEST(RoleMainCommandLine, StrayArgumentIsReportedAfterTheOptions)
{
   ProgramResult r = RunProgram("renderjail", {"-o", "stray"});
   EXPECT_EQ(r.status, 1);
   EXPECT_EQ(r.err, "Unknown argument: stray\nUsage: qelSandbox [options]\n\n");
}

TEST(RoleMainCommandLine, PipeInfoIsRefused)
{
   ProgramResult r = RunProgram("renderjail", {"--pipeInfo", "x"});
   EXPECT_EQ(r.status, 255);
   // The text stops at the colon after the file name, so the match does not depend on a line
   // number.
   EXPECT_NE(r.err.find("VERIFY "), std::string::npos) << r.err;
   EXPECT_NE(r.err.find("qelRoleMain.cpp:"), std::string::npos) << r.err;
}

/* The numbers of "-r" and "-a" are read as far as strtoul reads them; what
 * they mean is the host channel's to check, so none ends at the parser. */
TEST(RoleMainCommandLine, NumbersNeverEndAtTheParser)
{
   // Besides plain numbers, the values cover no digits, trailing letters, an empty string, a minus
   // sign and 0x10000000003, which is 2^40 + 3 and does not fit in 32 bits.
   for (const char *value : {"0x3f", "077", "64", "abc", "3x", "", "-1", "0x10000000003"}) {
      for (const char *option : {"-r", "--tarnHandle"}) {
         ProgramResult r = RunProgram("renderjail", {"-o", option, value});
         // Only the absence of the usage text is required; the run may still fail later for
         // another reason.
         EXPECT_EQ(r.err.find("Usage: qelSandbox [options]"), std::string::npos)
            << option << " " << value << "\n" << r.err;
      }
   }
}

TEST(RoleMainLifeCycle, InitialisationLogsInOrderInsideTheWorkingDirectory)
{
   /* Features-only mode needs a renderer to select: the test build has one. */
   ProgramResult r = RunProgram("renderjail-test", WithLog({"-o"}));
   struct stat st;
   // This must be an ASSERT: if stat fails, st is not filled in and the mode check below would
   // read garbage.
   ASSERT_EQ(stat((r.workDir + "/qelSandbox").c_str(), &st), 0);
   EXPECT_TRUE(S_ISDIR(st.st_mode));

   std::string log = r.File("qelSandbox/log.txt");
   // Power-on fails in this run, yet the exit steps must still follow, QEL before Sig, the reverse
   // of their initialisation, and Log last. Lines from steps before "Initializing Log" must be in
   // the file too.
   ExpectInOrder(log, {
      "QELRoleMain: Initializing QELSandbox...",
      "QELRoleMain: Initializing FeatureState...",
      "QELRoleMain: Initializing Locale...",
      "QELRoleMain: Initializing Preference...",
      "QELRoleMain: Initializing Poll...",
      "QELRoleMain: Initializing Log...",
      "QELRoleMain: Found Config Settings:",
      "QELRoleMain: Initializing Sig",
      "QELRoleMain: Initializing QEL",
      "QELRoleMain: Powering on.",
      "QELRoleMain: Powering on SigQEL",
      "QELRoleMain: Powering on QEL",
      "QEL PowerOn",
      "QELRoleMain: Failed to Power On.",
      "QELRoleMain: Exiting...",
      "QELRoleMain: Exiting QEL",
      "QELRoleMain: Exiting Sig",
      "QELRoleMain: Skipping SSL (already exited)",
      "QELRoleMain: Exiting Poll",
      "QELRoleMain: Exiting Log",
   });
}
