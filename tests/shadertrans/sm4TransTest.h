/*
 * The fixture of the shader model 4 and 5 translator's tests: assembled
 * programs (tools/session/sm4Words.h) go through the validator, the
 * parser and the translator; the result is the ZNGI program and, in the
 * debug build, its text dump. Every test checks that the parser's and the
 * emitter's pools are empty afterwards.
 */
#pragma once

#include "tools/session/sm4Words.h"

#include "lib/stateFFP/shaderTransSM4.h"
#include "public/qelMemMgr.h"
#include "lib/zngi/zngiParse.h"
#include "public/zngiDump.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace sm4trans {

using namespace sm4;

struct Translated {
   bool ok = false;
   Words zngi;
   std::string dump; /* debug build */
   std::string log;
};

class SM4TransTest : public testing::Test {
protected:
   void SetUp() override
   {
      QELMemMgrInitPoolData();
      parseBase = QELMemMgr_GetPoolActiveSize(QELMMPool_Shim3DParse);
      emitBase = QELMemMgr_GetPoolActiveSize(QELMMPool_Shim3DEmit);
   }

   void TearDown() override
   {
      EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_Shim3DParse), parseBase);
      EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_Shim3DEmit), emitBase);
      QELMemMgr_Exit();
   }

   /* Translates a parsed (or hand-made) program. */
   static Translated TranslateProgram(const SM4Program *program, uint8 sm4Option = 1)
   {
      Translated t;
      Shim3DCaps caps = {};
      caps.sm4Option = sm4Option;
      caps.semanticLinkage = 1;
      LogCapture capture;
      ZNGIEmitter *emitter = ZNGIEmit_Create(program->stage);
      t.ok = ShaderTrans_TranslateSM4(program, &caps, emitter);
      if (t.ok) {
         ZNGIEmitResult result;
         ZNGIEmit_Finish(emitter, &result, NULL);
         uint32 n = ZNGI_HEADER_LEN(result.words[0]) + ZNGI_HEADER_BODY_LEN(result.words[0]);
         t.zngi.assign(result.words, result.words + n);
#ifdef QEL_DEBUG
         char *text = ZNGIDump_ToString(result.words);
         t.dump = text != NULL ? text : "";
         free(text);
#endif
         ZNGIEmit_FreeProgram(result.words);
         StateRef_FreeTable(&result.stateRefs);
      }
      ZNGIEmit_Destroy(emitter);
      t.log = capture.Text();
      return t;
   }

   /* Validates, parses and translates assembled words. */
   static Translated Translate(const Words &words, uint32 stage, uint8 sm4Option = 1)
   {
      std::vector<uint32> copy(words);
      uint32 bytes = uint32(copy.size() * 4);
      if (!ShaderParse_ValidateSM4(stage, copy.data(), bytes, kFlags)) {
         ADD_FAILURE() << "the parser refuses the program";
         return Translated{};
      }
      SM4Program program;
      ShaderParse_ParseSM4(copy.data(), bytes, kFlags, &program);
      Translated t = TranslateProgram(&program, sm4Option);
      ShaderParse_FreeSM4(&program);
      return t;
   }

   uint64 parseBase = 0;
   uint64 emitBase = 0;
};

/* The instruction lines of a dump without their numbers ("MOV OUT[0], IN[0]"). */
inline std::vector<std::string>
CodeLines(const std::string &dump)
{
   std::vector<std::string> lines;
   size_t pos = 0;
   while (pos < dump.size()) {
      size_t end = dump.find('\n', pos);
      std::string line = dump.substr(pos, end == std::string::npos ? end : end - pos);
      pos = end == std::string::npos ? dump.size() : end + 1;
      size_t colon = line.find(": ");
      size_t first = line.find_first_not_of(' ');
      if (colon != std::string::npos && first != std::string::npos && isdigit(line[first]) &&
          line.find_first_not_of("0123456789 ") == colon) {
         std::string code = line.substr(colon + 2);
         code.erase(0, code.find_first_not_of(' '));
         lines.push_back(code);
      }
   }
   return lines;
}

/* The declaration and property lines of a dump, in order. */
inline std::vector<std::string>
DeclLines(const std::string &dump)
{
   std::vector<std::string> lines;
   size_t pos = 0;
   while (pos < dump.size()) {
      size_t end = dump.find('\n', pos);
      std::string line = dump.substr(pos, end == std::string::npos ? end : end - pos);
      pos = end == std::string::npos ? dump.size() : end + 1;
      if (line.rfind("DCL ", 0) == 0 || line.rfind("PROPERTY ", 0) == 0 ||
          line.rfind("SECTION ", 0) == 0 || line.rfind("IMM", 0) == 0) {
         lines.push_back(line);
      }
   }
   return lines;
}

/* Every instruction token of a program: word 0 and its decoded record. */
inline std::vector<ZNGIToken>
Instructions(const Words &zngi)
{
   std::vector<ZNGIToken> out;
   ZNGIParser parser;
   if (zngi.empty() || !ZNGIParse_Begin(&parser, zngi.data())) {
      return out;
   }
   while (!ZNGIParse_AtEnd(&parser)) {
      ZNGIParse_NextToken(&parser);
      if (ZNGI_TOKEN_KIND(parser.token.word0) == ZNGI_TOKEN_INSTRUCTION) {
         out.push_back(parser.token);
      }
   }
   ZNGIParse_End(&parser);
   return out;
}

inline Words
Inst(uint32 opcode, std::initializer_list<Words> ops = {}, uint32 bits = 0)
{
   Words w = Cat(ops);
   w.insert(w.begin(), OpToken(opcode, uint32(w.size() + 1), bits));
   return w;
}

} // namespace sm4trans
