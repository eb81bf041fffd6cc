/*
 * The renderer's command line and life cycle, run as the real program.
 */
#include "tests/e2e/runProgram.h"

using namespace e2e;

static const std::vector<std::string> kDebugLog = {
   "--config", "qel.sandbox.debugLogFile=TRUE", "--logFile", "log.txt"};

static std::vector<std::string> WithLog(std::vector<std::string> args)
{
   args.insert(args.begin(), kDebugLog.begin(), kDebugLog.end());
   return args;
}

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

TEST_P(RoleMainIllegalConfig, Panics)
{
   ProgramResult r = RunProgram("renderjail", {"--config", GetParam().argument});
   EXPECT_EQ(r.status, 255);
   EXPECT_NE(r.err.find(std::string("Illegal command-line config option for qelSandbox: ") +
                        GetParam().argument),
             std::string::npos)
      << r.err;
}

INSTANTIATE_TEST_SUITE_P(Keys, RoleMainIllegalConfig,
                         ::testing::Values(BadConfigCase{"qel.vk.forceDeviceX=1"},
                                           BadConfigCase{"qel.vk.force=1"},
                                           BadConfigCase{"loglevel.qelAll=10"}));

TEST(RoleMainCommandLine, AllowedConfigKeyIsStored)
{
   ProgramResult r = RunProgram("renderjail", WithLog({"--config", "qel.vk.forceDevice=abc", "-o"}));
   std::string log = r.File("qelSandbox/log.txt");
   EXPECT_NE(log.find("Preference: qel.vk.forceDevice = \"abc\""), std::string::npos) << log;
}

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
   EXPECT_NE(r.err.find("VERIFY "), std::string::npos) << r.err;
   EXPECT_NE(r.err.find("qelRoleMain.cpp:"), std::string::npos) << r.err;
}

struct NumberCase {
   const char *option;
   const char *value;
   bool accepted;
};

class RoleMainNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(RoleMainNumbers, WholeNumbersInRangeOnly)
{
   const NumberCase &c = GetParam();
   ProgramResult r = RunProgram("renderjail", {"-o", c.option, c.value});
   bool usage = r.err.find("Usage: qelSandbox [options]") != std::string::npos;
   EXPECT_EQ(!usage, c.accepted) << c.option << " " << c.value << "\n" << r.err;
}

INSTANTIATE_TEST_SUITE_P(
   Values, RoleMainNumbers,
   ::testing::Values(NumberCase{"-r", "0x3f", true}, NumberCase{"-r", "63", true},
                     NumberCase{"-r", "077", true}, NumberCase{"-r", "64", false},
                     NumberCase{"-r", "abc", false}, NumberCase{"-r", "3x", false},
                     NumberCase{"-r", "", false}, NumberCase{"-r", "-1", false},
                     NumberCase{"-r", "0x10000000003", false},
                     NumberCase{"--tarnHandle", "2147483647", true},
                     NumberCase{"--tarnHandle", "2147483648", false},
                     NumberCase{"--tarnHandle", "-3", false}));

TEST(RoleMainLifeCycle, InitialisationLogsInOrderInsideTheWorkingDirectory)
{
   /* Features-only mode needs a renderer to select: the test build has one. */
   ProgramResult r = RunProgram("renderjail-test", WithLog({"-o"}));
   struct stat st;
   ASSERT_EQ(stat((r.workDir + "/qelSandbox").c_str(), &st), 0);
   EXPECT_TRUE(S_ISDIR(st.st_mode));

   std::string log = r.File("qelSandbox/log.txt");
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
