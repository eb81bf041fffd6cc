/*
 * The fixture that runs the shader model 4 and 5 parser on assembled
 * programs: every test checks that pool 52 holds no more than it did
 * before, and in the debug build a refusal is checked to come from the
 * routine that should refuse.
 */
#pragma once

#include "tools/session/sm4Words.h"

#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

namespace sm4 {

/* The interface switch of the configuration record, set through a host image. */
inline void
SetShaderInterfaces(bool on)
{
   if (QELConfig_IsValid()) {
      QELConfig_Exit();
   }
   if (!on) {
      return;
   }
   QELConfig image;
   QELConfig_BuildDefaultImage(&image);
   image.shimShaderInterfaces = 1;
   std::vector<uint8> blob(QEL_CONFIG_BLOB_MIN_SIZE, 0);
   QELConfigBlobHead head = {QEL_CONFIG_SIZE, 0};
   memcpy(blob.data(), &head, sizeof head);
   memcpy(blob.data() + QEL_CONFIG_BLOB_IMAGE_OFFSET, &image, sizeof image);
   ASSERT_TRUE(QELConfig_LoadFromHost(blob.data(), blob.size()));
   ASSERT_TRUE(QELConfig_Get()->shimShaderInterfaces);
}

/* A program of the type and version: dcl_temps when temps are given, the body, ret. */
inline Words
Program(ProgramType type, uint32 major, uint32 minor, std::initializer_list<Words> body,
        std::optional<uint32> temps = std::nullopt)
{
   Shader s(type, major, minor);
   if (temps.has_value()) {
      s.I(SM4_OPCODE_DCL_TEMPS, {{*temps}});
   }
   for (const Words &w : body) {
      s.Raw(w);
   }
   return s.I(SM4_OPCODE_RET).Build();
}

class SM4Test : public testing::Test {
protected:
   void SetUp() override
   {
      QELMemMgrInitPoolData();
      baseline = QELMemMgr_GetPoolActiveSize(QELMMPool_Shim3DParse);
   }

   void TearDown() override
   {
      SetShaderInterfaces(false);
      EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_Shim3DParse), baseline)
         << "pool 52 keeps blocks after the test";
      QELMemMgr_Exit();
   }

   /*
    * Validates from an exact-size heap copy, so a read past the end is
    * caught; the one-pass validation that keeps the program must give the
    * same verdict and messages (their line numbers aside) and, when it
    * accepts, the program the parse gives.
    */
   bool Validate(const Words &words, uint32 stage, uint32 flags = kFlags,
                 std::string *log = nullptr)
   {
      std::vector<uint32> copy(words);
      uint32 none = 0; /* an empty stream still has an address */
      const uint32 *tokens = copy.empty() ? &none : copy.data();
      uint32 bytes = uint32(copy.size() * 4);
      std::string text;
      bool ok;
      {
         LogCapture capture;
         ok = ShaderParse_ValidateSM4(stage, tokens, bytes, flags);
         text = capture.Text();
      }
      SM4Program kept;
      uint32 keptFlags = flags & ~SM4_PARSE_SYNTHESIZE_SIGNATURES;
      std::string keptText;
      {
         LogCapture capture;
         EXPECT_EQ(ok, bool(ShaderParse_ValidateAndParseSM4(stage, tokens, bytes, keptFlags,
                                                             &kept)));
         keptText = capture.Text();
      }
      EXPECT_EQ(WithoutLines(text), WithoutLines(keptText));
      if (ok) {
         SM4Program parsed;
         ShaderParse_ParseSM4(tokens, bytes, keptFlags, &parsed);
         EXPECT_EQ(parsed.stage, kept.stage);
         EXPECT_EQ(parsed.version, kept.version);
         EXPECT_EQ(parsed.numInstructions, kept.numInstructions);
         EXPECT_EQ(parsed.numInputSignatures, kept.numInputSignatures);
         EXPECT_EQ(parsed.numOutputSignatures, kept.numOutputSignatures);
         EXPECT_EQ(parsed.numPatchConstantSignatures, kept.numPatchConstantSignatures);
         for (uint32 i = 0; i < parsed.numInstructions && i < kept.numInstructions; i++) {
            EXPECT_EQ(parsed.instructions[i].opcode, kept.instructions[i].opcode) << i;
         }
         ShaderParse_FreeSM4(&parsed);
         ShaderParse_FreeSM4(&kept);
      } else {
         EXPECT_EQ(kept.instructions, nullptr);
         EXPECT_EQ(kept.numInstructions, 0u);
         EXPECT_EQ(kept.inputSignatures, nullptr);
      }
      if (log != nullptr) {
         *log = text;
      }
      return ok;
   }

   /* A log with the source line numbers of its messages taken out. */
   static std::string WithoutLines(const std::string &text)
   {
      return std::regex_replace(text, std::regex(":[0-9]+ "), ": ");
   }

   /* Parses bytes that must validate; the program is the caller's to free. */
   void Parse(const Words &words, SM4Program *program, uint32 flags = kFlags)
   {
      keep = words;
      ShaderParse_ParseSM4(keep.data(), uint32(keep.size() * 4), flags, program);
   }

   /*
    * A refusal; in the debug build also its routine, the partial dump's
    * frame, and (when given) no other routine's message.
    */
   void ExpectRefused(const Words &words, uint32 stage, const char *routine,
                      uint32 flags = kFlags)
   {
      std::string log;
      EXPECT_FALSE(Validate(words, stage, flags, &log));
#ifdef QEL_DEBUG
      if (routine != nullptr) {
         std::string expected = std::string("Shim3D: ") + routine + ":";
         EXPECT_NE(log.find(expected), std::string::npos)
            << "expected a refusal by " << routine << ", log:\n" << log;
         EXPECT_NE(log.find("PROGRAM DUMP FOLLOWS ---\n"), std::string::npos);
      } else {
         EXPECT_EQ(log.find("Shim3D: "), std::string::npos) << "expected no message:\n" << log;
      }
#else
      UNUSED_PARAM(routine);
      EXPECT_EQ(log.find("Shim3D: "), std::string::npos) << "release builds refuse silently";
#endif
   }

   void ExpectAccepted(const Words &words, uint32 stage, uint32 flags = kFlags)
   {
      std::string log;
      EXPECT_TRUE(Validate(words, stage, flags, &log)) << log;
   }

   /* Accepted when routine is nullptr, else refused by routine (ExpectRefused). */
   void ExpectVerdict(const Words &words, uint32 stage, const char *routine,
                      uint32 flags = kFlags)
   {
      if (routine == nullptr) {
         ExpectAccepted(words, stage, flags);
      } else {
         ExpectRefused(words, stage, routine, flags);
      }
   }

   /* Each case's words as a program of the stage, traced by the case's name. */
   template <typename Case, size_t N>
   void ExpectVerdicts(const Case (&cases)[N], uint32 stage)
   {
      for (const Case &c : cases) {
         SCOPED_TRACE(c.what);
         ExpectVerdict(c.words, stage, c.routine);
      }
   }

   uint64 baseline = 0;
   Words keep;
};

} // namespace sm4
