/*
 * The compiled guest shaders of the corpus through the whole front end:
 * each is accepted by the validator, parsed, dumped and translated into
 * ZNGI of its stage and, when the build has the translator, into SPIR-V
 * that spirv-val accepts for Vulkan 1.1 by its exit status; a handful of small ones (one per stage) keep golden
 * ZNGI dumps in tests/shadertrans/golden, which RJ_UPDATE_GOLDEN=1 writes
 * anew. The shadercc tool is checked on its exit status and its one line.
 */
#include "tests/shadertrans/corpusTest.h"

#include "public/qelMemMgr.h"
#include "public/zngi.h"
#include "tools/shadercc/shadercc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <map>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

class Corpus : public testing::Test {
protected:
   void SetUp() override { QELMemMgrInitPoolData(); }
   void TearDown() override
   {
      EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_Shim3DParse), 0u);
      EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_Shim3DEmit), 0u);
      QELMemMgr_Exit();
   }
};

const std::map<std::string, uint32> kStages = {{"vs", 0}, {"ps", 1}, {"gs", 2},
                                               {"hs", 3}, {"ds", 4}, {"cs", 5}};

TEST_F(Corpus, EveryShaderTranslatesIntoZNGI)
{
   std::vector<corpus::Shader> shaders = corpus::Shaders();
   SKIP_WITHOUT_CORPUS(shaders);
   std::map<std::string, int> perStage;
   for (const corpus::Shader &s : shaders) {
      size_t bytes;
      std::vector<uint32> words = corpus::ReadWords(s.path, &bytes);
      ShaderCCResult r = ShaderCC_Compile(words.data(), bytes, SHADERCC_SM4_DUMP);
      ASSERT_TRUE(r.ok) << s.id << ": " << r.error;
      EXPECT_EQ(r.stage, kStages.at(s.stage)) << s.id;
      std::string programLine = s.stage + "_" + s.version.substr(0, 1) + "_" + s.version.substr(2);
      EXPECT_NE(("\n" + r.sm4Dump).find("\n" + programLine + "\n"), std::string::npos) << s.id;
      ASSERT_GE(r.zngi.size(), 2u);
      EXPECT_EQ(ZNGI_HEADER_KIND(r.zngi[1]), r.stage) << s.id;
      perStage[s.stage]++;
   }
   EXPECT_EQ(perStage.size(), 6u) << "every stage is in the corpus";
   RecordProperty("shaders", int(shaders.size()));
}

/* spirv-val's exit status on a module, with its output. */
int
ValidateSpirv(const std::vector<uint32> &module, std::string *output)
{
   char path[] = "/tmp/shaderccXXXXXX.spv";
   int fd = mkstemps(path, 4);
   if (fd < 0) {
      return -1;
   }
   size_t bytes = module.size() * sizeof(uint32);
   bool written = write(fd, module.data(), bytes) == (ssize_t)bytes;
   close(fd);
   int status = -1;
   if (written) {
      std::string cmd = std::string("spirv-val --target-env vulkan1.1 ") + path + " 2>&1";
      FILE *p = popen(cmd.c_str(), "r");
      char buf[1024];
      size_t n;
      while (p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0) {
         output->append(buf, n);
      }
      status = p != nullptr ? pclose(p) : -1;
   }
   unlink(path);
   return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/*
 * Hull programs whose fork phases write the tessellation factors through a
 * relative output index (an index range over the factor outputs): the
 * SPIR-V step refuses that store for now. They may fail the SPIR-V step;
 * when they translate, their modules must validate like every other.
 */
const char *const kRelativeTessFactorWrites[] = {
   "5b6a5690cc44", "68139452e165", "8410da012ade", "bc13c6d4b9e8",
   "bf7904276ce8", "cf10087367f4", "e4d3dfdbc3ad",
};

TEST_F(Corpus, EveryShaderTranslatesIntoValidSpirv)
{
   std::vector<corpus::Shader> shaders = corpus::Shaders();
   SKIP_WITHOUT_CORPUS(shaders);
   if (!ShaderCC_HasSpirv()) {
      GTEST_SKIP() << "this build has no ZNGI-to-SPIR-V translator";
   }
   int valid = 0;
   for (const corpus::Shader &s : shaders) {
      size_t bytes;
      std::vector<uint32> words = corpus::ReadWords(s.path, &bytes);
      ShaderCCResult r = ShaderCC_Compile(words.data(), bytes, SHADERCC_SPIRV);
      bool mayFail = std::find(std::begin(kRelativeTessFactorWrites),
                               std::end(kRelativeTessFactorWrites),
                               s.id) != std::end(kRelativeTessFactorWrites);
      if (!r.ok) {
         EXPECT_TRUE(mayFail) << s.stage << " " << s.id << ": " << r.error;
         EXPECT_FALSE(r.zngi.empty()) << s.id << ": the front end must not be what fails";
         continue;
      }
      std::string output;
      int status = ValidateSpirv(r.spirv, &output);
      EXPECT_EQ(status, 0) << s.stage << " " << s.id << ":\n" << output;
      valid += status == 0;
   }
   RecordProperty("valid", valid);
}

/*
 * A thread keeps a module's emptied buffers for its next translation: each
 * module comes out the same as from a thread that never translated, after
 * every shader before it in the corpus (larger and smaller ones, refused
 * ones among them).
 */
TEST_F(Corpus, ModulesDoNotDependOnEarlierTranslations)
{
   std::vector<corpus::Shader> shaders = corpus::Shaders();
   SKIP_WITHOUT_CORPUS(shaders);
   if (!ShaderCC_HasSpirv()) {
      GTEST_SKIP() << "this build has no ZNGI-to-SPIR-V translator";
   }
   for (const corpus::Shader &s : shaders) {
      size_t bytes;
      std::vector<uint32> words = corpus::ReadWords(s.path, &bytes);
      ShaderCCResult warm = ShaderCC_Compile(words.data(), bytes, SHADERCC_SPIRV);
      ShaderCCResult fresh;
      std::thread([&] { fresh = ShaderCC_Compile(words.data(), bytes, SHADERCC_SPIRV); }).join();
      ASSERT_EQ(warm.ok, fresh.ok) << s.id;
      ASSERT_TRUE(warm.spirv == fresh.spirv) << s.stage << " " << s.id;
   }
}

#ifdef QEL_DEBUG

std::string
GoldenPath(const corpus::Shader &s)
{
   return std::string(RJ_SOURCE_DIR) + "/tests/shadertrans/golden/" + s.stage + "-" + s.id + ".zngi";
}

/* One small program per stage whose translation must not change unnoticed. */
TEST_F(Corpus, GoldenDumps)
{
   std::vector<corpus::Shader> shaders = corpus::Shaders();
   SKIP_WITHOUT_CORPUS(shaders);
   const char *const ids[] = {"0a451dd0a303", "0568d3a61929", "67f0ca84b300",
                              "5b6a5690cc44", "898a2748bcab", "35f2143cd78b"};
   bool update = getenv("RJ_UPDATE_GOLDEN") != nullptr;
   int checked = 0;
   for (const corpus::Shader &s : shaders) {
      if (std::find(std::begin(ids), std::end(ids), s.id) == std::end(ids)) {
         continue;
      }
      size_t bytes;
      std::vector<uint32> words = corpus::ReadWords(s.path, &bytes);
      ShaderCCResult r = ShaderCC_Compile(words.data(), bytes, SHADERCC_ZNGI_DUMP);
      ASSERT_TRUE(r.ok) << s.id << ": " << r.error;
      if (update) {
         std::ofstream(GoldenPath(s)) << r.zngiDump;
      }
      std::ifstream in(GoldenPath(s));
      ASSERT_TRUE(in) << "no golden dump " << GoldenPath(s);
      std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(r.zngiDump, golden) << s.stage << " " << s.id;
      checked++;
   }
   EXPECT_EQ(checked, 6);
}

#endif

/* The tool: exit status 0 with the dumps, 1 with one line for a refused shader. */
TEST(Shadercc, ExitStatusAndMessage)
{
   std::string bin = std::string(getenv("RJ_BIN_DIR") != nullptr ? getenv("RJ_BIN_DIR") : ".") +
                     "/shadercc";
   char dir[] = "/tmp/shaderccXXXXXX";
   ASSERT_NE(mkdtemp(dir), nullptr);
   std::string good = std::string(dir) + "/vs.bin";
   std::string bad = std::string(dir) + "/bad.bin";
   /* vs_4_0 with a single ret; the same with an unknown opcode. */
   const uint32 vs[] = {0x10040, 3, 62u | (1u << 24)};
   const uint32 unknown[] = {0x10040, 3, 300u | (1u << 24)};
   FILE *f = fopen(good.c_str(), "wb");
   fwrite(vs, sizeof vs, 1, f);
   fclose(f);
   f = fopen(bad.c_str(), "wb");
   fwrite(unknown, sizeof unknown, 1, f);
   fclose(f);

   auto run = [&](const std::string &args, std::string *out, const std::string &file = "") {
      std::string cmd = (file.empty() ? bin + " " + args : args + " " + file) + " 2>&1";
      FILE *p = popen(cmd.c_str(), "r");
      char buf[4096];
      size_t n;
      out->clear();
      while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
         out->append(buf, n);
      }
      int status = pclose(p);
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
   };
   std::string out;
   EXPECT_EQ(run("--sm4-dump " + good, &out), 0) << out;
#ifdef QEL_DEBUG
   EXPECT_EQ(out, "vs_4_0\nret\n");
#endif
   EXPECT_EQ(run("--zngi-dump " + good, &out), 0) << out;
   EXPECT_NE(out.find("VERT\n"), std::string::npos) << out;
   EXPECT_NE(out.find("END\n"), std::string::npos) << out;

   /* The module it writes is one that spirv-val accepts. */
   std::string spv = std::string(dir) + "/vs.spv";
   EXPECT_EQ(run("-o " + spv + " " + good, &out), 0) << out;
   EXPECT_EQ(out, "");
   EXPECT_EQ(run("spirv-val --target-env vulkan1.1", &out, spv), 0) << out;
   remove(spv.c_str());

   EXPECT_EQ(run(bad, &out), 1);
   EXPECT_EQ(out.rfind("shadercc: " + bad + ": refused by the SM4 validator (Shim3D: ParseSM4:", 0),
             0u)
      << out;
   EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;

   EXPECT_EQ(run(std::string(dir) + "/missing.bin", &out), 1);
   EXPECT_EQ(run("--bogus " + good, &out), 2);
   remove(good.c_str());
   remove(bad.c_str());
   rmdir(dir);
}

} // namespace
