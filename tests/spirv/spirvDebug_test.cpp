/*
 * Tests of SPIR-V validation through the run-time loaded validator (the
 * real library and a stand-in with chosen results) and of shader dumps.
 * The validator binding lives for the process, so every case that loads
 * it runs in a child process of its own.
 */
#include "hostops/shim/spirvDebug.h"

#include "tests/spirv/spirvTestUtil.h"

#include "base/preference.h"
#include "public/qelConfig.h"
#include "tests/support/logCapture.h"

#include <dlfcn.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

using namespace spirvtest;

namespace {

/* Runs body in a child; the test fails when the child did. */
template <typename Body>
void
RunIsolated(Body body)
{
   // Anything still in the stdio buffers would be copied by fork() and printed once by each
   // process, so both streams are emptied first.
   fflush(stdout);
   fflush(stderr);
   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      body();
      // _exit() skips the stdio flush and the exit handlers inherited from the test runner, so the
      // child's failure messages must be flushed by hand. Its exit code, 1 after a failed
      // expectation, is all the parent learns.
      fflush(stdout);
      _exit(::testing::Test::HasFailure() ? 1 : 0);
   }
   int status = 0;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   // WIFEXITED also catches a child ended by a signal, which has no exit code. The status printed
   // is the raw wait status, so on Linux a child that exits with 1 shows as 256.
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the isolated part of this test failed (status " << status << ")";
}

/* Points "qel.spirv.libSPIRVTools" at the library (in the child). */
void
UseToolsLibrary(const char *path)
{
   // The preference has to be set before the configuration is built from the preferences, and both
   // before the first load of the tools. The last check confirms that the path arrived.
   std::string setting = std::string("qel.spirv.libSPIRVTools=") + path;
   ASSERT_TRUE(Preference_SetFromString(setting.c_str(), TRUE));
   QELConfig_InitFromPrefs(TRUE);
   ASSERT_STREQ(QELConfig_Get()->spirvLibSPIRVTools, path);
}

// Never returns null, so callers can look at the first character or build a std::string without a
// check of their own.
const char *
Env(const char *name)
{
   const char *v = getenv(name);
   return v != NULL ? v : "";
}

/* A valid compute module, and one whose only block has no terminator. */
Words
BuildModule(bool broken)
{
   TestModule t;
   t.Begin();
   // The broken form ends the function by hand with no terminator before it. It then writes the
   // basic types and the entry point itself, because End() is not called on this path.
   if (broken) {
      SpirvEmit_WriteInstruction(&t.m, SPIRV_SECTION_FUNCTION, spv::OpFunctionEnd, 0);
      SpirvEmit_DeclareBasicTypes(&t.m, FALSE);
      SpirvEmit_EntryPoint(&t.m, spv::ExecutionModelGLCompute, 0, NULL);
   } else {
      t.End();
   }
   return t.Finish();
}

template <typename Fn>
Fn
FakeEntry(const char *name)
{
   // RTLD_DEFAULT finds only symbols that are already loaded with global scope, so the tools must
   // be loaded in this process before the first call.
   Fn fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
   EXPECT_NE(fn, nullptr) << name;
   return fn;
}


TEST(SpirvDebugTest, TheRealValidatorAcceptsGoodAndRefusesBrokenModules)
{
   const char *lib = Env("RJ_SPIRV_TOOLS_LIB");
   if (*lib == '\0') {
      GTEST_SKIP() << "no validator library in this build";
   }
   RunIsolated([lib] {
      UseToolsLibrary(lib);
      Words good = BuildModule(false);
      Words bad = BuildModule(true);
      LogCapture log;
      EXPECT_TRUE(SpirvDebug_Validate(&good.w, SPIRV_VERSION_1_3));
      // This must come before the broken module is validated, as both checks read the same
      // capture.
      EXPECT_EQ(log.Text().find("Invalid SPIR-V"), std::string::npos);
      EXPECT_FALSE(SpirvDebug_Validate(&bad.w, SPIRV_VERSION_1_3));
      EXPECT_NE(log.Text().find("Invalid SPIR-V: "), std::string::npos) << log.Text();
      /* The binding stays: a second round works the same. */
      EXPECT_TRUE(SpirvDebug_Validate(&good.w, SPIRV_VERSION_1_3));
   });
}


TEST(SpirvDebugTest, ResultsAndDiagnostics)
{
   struct Case {
      const char *name;
      int result;
      bool accepted;
      bool logged;
   } cases[] = {
      {"success", 0, true, false},
      {"warning", 3, true, true},
      {"invalid data", -14, true, true},
      {"invalid id", -7, false, true},
      {"invalid layout", -12, false, true},
      {"invalid binary", -5, false, true},
   };
   const char *lib = Env("RJ_FAKE_SPIRV_TOOLS_LIB");
   for (const Case &c : cases) {
      RunIsolated([&] {
         UseToolsLibrary(lib);
         SpirvDebug_LoadTools(SPIRV_VERSION_1_3);
         FakeEntry<void (*)(int, const char *)>("fakeSpvSetResult")(c.result, "the reason");
         Words good = BuildModule(false);
         LogCapture log;
         EXPECT_EQ(SpirvDebug_Validate(&good.w, SPIRV_VERSION_1_3), (Bool)c.accepted) << c.name;
         EXPECT_EQ(log.Text().find("Invalid SPIR-V: the reason\n") != std::string::npos, c.logged)
            << c.name << ": " << log.Text();
         EXPECT_EQ(FakeEntry<int (*)()>("fakeSpvLiveDiagnostics")(), 0) << "diagnostics are released";
      });
   }
}


TEST(SpirvDebugTest, TheFirstVersionFixesTheTargetEnvironment)
{
   // The version word holds the major number in bits 16 to 23 and the minor in bits 8 to 15, so
   // 0x10200 is SPIR-V 1.2. The second column is the number expected at spvContextCreate.
   const struct {
      uint32 version;
      int env;
   } rows[] = {{0x10000, 1}, {0x10100, 2}, {0x10200, 10}, {0x10300, 18}};
   const char *lib = Env("RJ_FAKE_SPIRV_TOOLS_LIB");
   for (const auto &r : rows) {
      RunIsolated([&] {
         UseToolsLibrary(lib);
         SpirvDebug_LoadTools(r.version);
         // A later load with another version, and the validation with 0x10000 below, must both
         // keep the context of the first load.
         SpirvDebug_LoadTools(0x10300);
         Words good = BuildModule(false);
         EXPECT_TRUE(SpirvDebug_Validate(&good.w, 0x10000));
         EXPECT_EQ(FakeEntry<int (*)()>("fakeSpvLastEnv")(), r.env);
         // One creation in total shows that the environment was not just set back to the right
         // value by a second context.
         EXPECT_EQ(FakeEntry<int (*)()>("fakeSpvContexts")(), 1);
      });
   }
   // EXPECT_DEATH runs its statement in a child process too, so the parent's binding stays
   // unloaded.
   EXPECT_DEATH(
      {
         UseToolsLibrary(lib);
         SpirvDebug_LoadTools(0x10400);
      },
      "NOT_IMPLEMENTED");
}


TEST(SpirvDebugTest, AnUnusableLibraryEndsTheProcess)
{
   EXPECT_DEATH(
      {
         UseToolsLibrary("/nonexistent/libSPIRV-Tools.so");
         SpirvDebug_LoadTools(SPIRV_VERSION_1_3);
      },
      "Failed to open /nonexistent/libSPIRV-Tools.so library: .*VERIFY");
   // This library can be opened but lacks one entry point, so it is the symbol lookup that fails
   // here and not the opening.
   std::string partial = Env("RJ_PARTIAL_SPIRV_TOOLS_LIB");
   EXPECT_DEATH(
      {
         UseToolsLibrary(partial.c_str());
         SpirvDebug_LoadTools(SPIRV_VERSION_1_3);
      },
      "VERIFY");
}


// SpirvDebug_DumpShader takes no directory and the dumps are read back by relative name, so each
// test works inside a fresh temporary directory.
class SpirvDumpTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // mkdtemp writes the final name over the X characters, so this must be a writable array and
      // not a pointer to a literal.
      char pattern[] = "/tmp/spirvdump-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      dir = pattern;
      ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
      ASSERT_EQ(chdir(dir.c_str()), 0);
   }
   void TearDown() override
   {
      // The process goes back first, so that it does not stand in a directory being deleted.
      ASSERT_EQ(chdir(saved), 0);
      std::string cmd = "rm -rf '" + dir + "'";
      EXPECT_EQ(system(cmd.c_str()), 0);
   }
   static std::vector<char> Read(const std::string &name)
   {
      // A file that is missing or cannot be opened gives an empty vector, so callers compare the
      // size before the bytes.
      std::ifstream f(name, std::ios::binary);
      return std::vector<char>(std::istreambuf_iterator<char>(f), {});
   }
   std::string dir;
   char saved[4096];
};


TEST_F(SpirvDumpTest, NamesCarryHashIdAndStage)
{
   const char *suffixes[] = {".vert.spv", ".frag.spv", ".geom.spv", ".hull.spv", ".domn.spv", ".comp.spv"};
   Words w = BuildModule(false);
   for (uint32 stage = 0; stage < 6; stage++) {
      // The hashes 1 and 2 become 16 hex digits each and the id 7 stays decimal. The stage indexes
      // the suffix table, so 0 ends in .vert.spv and 5 in .comp.spv.
      SpirvDebug_DumpShader(&w.w, 1, 2, 7, stage);
      std::string name = std::string("0000000000000001_0000000000000002_ID_7") + suffixes[stage];
      std::vector<char> bytes = Read(name);
      ASSERT_EQ(bytes.size(), w->wordCount * 4u) << name;
      EXPECT_EQ(memcmp(bytes.data(), w->words, bytes.size()), 0) << name;
   }
   // The largest values show lower-case hex at full width and an id printed as unsigned, not as
   // -1.
   SpirvDebug_DumpShader(&w.w, 0xFEDCBA9876543210ull, 0xFFFFFFFFFFFFFFFFull, 4294967295u, 5);
   EXPECT_EQ(Read("fedcba9876543210_ffffffffffffffff_ID_4294967295.comp.spv").size(), w->wordCount * 4u);
   // Stage 6 is the first one past the table.
   EXPECT_DEATH(SpirvDebug_DumpShader(&w.w, 1, 2, 7, 6), "VERIFY");
}


TEST_F(SpirvDumpTest, AnExistingFileIsNeverOverwritten)
{
   Words first = BuildModule(false);
   // The second module has to differ from the first, or an overwrite would go unnoticed in the
   // byte comparison at the end.
   Words second = BuildModule(true);
   const std::string name = "0000000000000001_0000000000000002_ID_7.frag.spv";
   {
      LogCapture log;
      SpirvDebug_DumpShader(&first.w, 1, 2, 7, 1);
      EXPECT_NE(log.Text().find("Dumping shader " + name + "\n"), std::string::npos) << log.Text();
   }
   LogCapture log;
   SpirvDebug_DumpShader(&second.w, 1, 2, 7, 1);
   EXPECT_NE(log.Text().find("File [" + name + "] already exists.\n"), std::string::npos) << log.Text();
   EXPECT_EQ(log.Text().find("Dumping"), std::string::npos);
   std::vector<char> bytes = Read(name);
   ASSERT_EQ(bytes.size(), first->wordCount * 4u);
   EXPECT_EQ(memcmp(bytes.data(), first->words, bytes.size()), 0);

   /* A name that exists but cannot be read is not replaced either. */
   const std::string locked = "0000000000000003_0000000000000004_ID_1.vert.spv";
   {
      std::ofstream f(locked);
      f << "keep";
   }
   // With mode 0 the file exists but opening it for reading fails, so a test for existence by
   // opening would miss it. Root ignores the mode, hence the check of the user id below.
   ASSERT_EQ(chmod(locked.c_str(), 0), 0);
   if (geteuid() != 0) {
      LogCapture log2;
      SpirvDebug_DumpShader(&first.w, 3, 4, 1, 0);
      EXPECT_NE(log2.Text().find("File [" + locked + "] already exists.\n"), std::string::npos);
   }
   // The file must be readable again before its content can be compared.
   ASSERT_EQ(chmod(locked.c_str(), 0644), 0);
   std::vector<char> kept = Read(locked);
   EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");
}

} // namespace
