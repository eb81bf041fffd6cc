/*
 * Every shader model 1 to 3 stream of the corpus (shared/corpus/sm3, read
 * in place) through shadercc's compiler with the shader check's neutral
 * inputs: each module must pass the external validator by its exit status
 * and load as a shader module on the software device with the validation
 * layer silent. A stream may be refused only with one line saying why,
 * and only if it is one Direct3D refuses at creation.
 */

#include "tests/zngi2spirv/freshThread.h"
#include "tests/zngi2spirv/zngi2spirvDevice.h"
#include "tools/shadercc/shadercc.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

using namespace z2stest;

namespace {

struct Stream {
   std::string id;
   std::string stage;
   std::vector<uint32> words;
   size_t bytes;
};

std::string
Folder()
{
   const char *dir = getenv("RJ_SM3_CORPUS");
   return dir != nullptr ? dir : "";
}

std::vector<Stream>
Streams()
{
   std::vector<Stream> out;
   std::string dir = Folder();
   if (dir.empty()) {
      return out;
   }
   std::ifstream manifest(dir + "/MANIFEST");
   std::string line;
   while (std::getline(manifest, line)) {
      std::istringstream fields(line);
      Stream s;
      if (!(fields >> s.id >> s.stage)) {
         continue;
      }
      std::ifstream in(dir + "/" + s.id + ".bin", std::ios::binary);
      std::vector<char> data((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      s.bytes = data.size();
      s.words.assign((data.size() + 3) / 4 + 1, 0);
      memcpy(s.words.data(), data.data(), data.size());
      out.push_back(s);
   }
   return out;
}

/* The streams the corpus itself lists as refused at creation. */
std::set<std::string>
RuntimeInvalid()
{
   std::set<std::string> ids;
   std::ifstream in(Folder() + "/RUNTIME_INVALID");
   std::string line;
   while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string id;
      if (fields >> id) {
         ids.insert(id);
      }
   }
   return ids;
}

/*
 * Assembler-test fragments that no runtime creates: registers read or
 * written without their declaration (v#, t#, vFace, o# of models 2 and 3,
 * v[aL+20]), a call of a label that is never defined, texldd whose
 * sampler operand is a temporary.
 */
const char *const kFragments[] = {
   "026db919d027", "0adcbe2853a5", "146ca0943e47", "266a37f6a044",
   "6f397fc77300", "6fce5c5cdeec", "727ab21367d3", "908f78d75e56",
   "c28ce62506cb", "d7c68976372f", "e9f284c21944",
};

class SM3Corpus : public OnDevice {};

TEST_F(SM3Corpus, EveryStreamGivesAValidModuleThatLoads)
{
   std::vector<Stream> streams = Streams();
   if (streams.empty()) {
      GTEST_SKIP() << "the SM1-3 corpus is absent (RJ_SM3_CORPUS=" << Folder() << ")";
   }
   std::set<std::string> invalid = RuntimeInvalid();
   uint32 loaded = 0, refused = 0;
   for (const Stream &s : streams) {
      ShaderCCResult r = ShaderCC_Compile(s.words.data(), s.bytes, SHADERCC_SPIRV);
      if (!r.ok) {
         bool mayFail = invalid.count(s.id) != 0 ||
                        std::find(std::begin(kFragments), std::end(kFragments), s.id) !=
                           std::end(kFragments);
         EXPECT_TRUE(mayFail) << s.stage << " " << s.id << ": " << r.error;
         EXPECT_TRUE(r.zngi.empty()) << s.id << ": refused after the front end";
         EXPECT_FALSE(r.error.empty()) << s.id;
         EXPECT_EQ(r.error.find('\n'), std::string::npos) << s.id << ": " << r.error;
         refused++;
         continue;
      }
      EXPECT_EQ(r.stage, s.stage == "vs" ? 0u : 1u) << s.id;
      auto v = spirvtest::RunSpirvVal(r.spirv.data(), (uint32)r.spirv.size());
      EXPECT_TRUE(v.first) << s.stage << " " << s.id << ": " << v.second;
      SpirvWords w = {(uint32)r.spirv.size(), r.spirv.data()};
      VkShaderModule m = Module(w);
      VK.DestroyShaderModule(dev->device, m, VK.allocator);
      std::string text = LogText();
      EXPECT_FALSE(vktest::HasValidationMessage(text)) << s.stage << " " << s.id << ": " << text;
      if (vktest::HasValidationMessage(text)) {
         ClearLog();
      }
      loaded++;
   }
   EXPECT_EQ(loaded + refused, streams.size());
   EXPECT_LE(refused, invalid.size() + std::size(kFragments));
   RecordProperty("loaded", (int)loaded);
}

/*
 * A module is the same word for word whether its thread translated the
 * other streams first (the start of a module is then copied from the
 * first one of its stage) or nothing before it.
 */
TEST(SM3CorpusModules, AreTheSameAfterOtherTranslationsOnTheThread)
{
   std::vector<Stream> streams = Streams();
   if (streams.empty()) {
      GTEST_SKIP() << "the SM1-3 corpus is absent (RJ_SM3_CORPUS=" << Folder() << ")";
   }
   uint32 compared = 0;
   for (const Stream &s : streams) {
      ShaderCCResult warm = ShaderCC_Compile(s.words.data(), s.bytes, SHADERCC_SPIRV);
      ShaderCCResult cold = CompileOnFreshThread(s.words.data(), s.bytes, SHADERCC_SPIRV);
      ASSERT_EQ(warm.ok, cold.ok) << s.id;
      EXPECT_TRUE(warm.spirv == cold.spirv) << s.stage << " " << s.id;
      compared += warm.ok ? 1 : 0;
   }
   EXPECT_GT(compared, 100u);
}

}  // namespace
