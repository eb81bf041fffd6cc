/*
 * Helpers of the ZNGI tests: a fixture that brings up the memory manager
 * and checks that the emitter's pools are empty afterwards, finishing an
 * emitter into a plain word vector, and splitting a program into tokens.
 */
#pragma once

#include "lib/zngi/zngiParse.h"
#include "public/qelMemMgr.h"
#include "public/zngiEmit.h"

#include "base/util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zngitest {

using Words = std::vector<uint32>;

class ZNGIFixture : public testing::Test {
protected:
   void SetUp() override
   {
      GTEST_FLAG_SET(death_test_style, "threadsafe");
      QELMemMgrInitPoolData();
      emitBase = QELMemMgr_GetPoolActiveSize(QELMMPool_Shim3DEmit);
      shimBase = QELMemMgr_GetPoolActiveSize(QELMMPool_Shim3D);
   }

   void TearDown() override
   {
      EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_Shim3DEmit), emitBase)
         << "emitter memory left behind";
      EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_Shim3D), shimBase)
         << "constant definitions left behind";
      QELMemMgr_Exit();
   }

   uint64 emitBase = 0;
   uint64 shimBase = 0;
};

/* The program's words by its header (header length + body length). */
inline Words
ProgramWords(const uint32 *p)
{
   uint32 n = ZNGI_HEADER_LEN(p[0]) + ZNGI_HEADER_BODY_LEN(p[0]);
   return Words(p, p + n);
}

/*
 * Finishes and destroys the emitter; returns the program's words. The
 * state reference table is copied to refs (without its definitions) when
 * asked for.
 */
inline Words
Finish(ZNGIEmitter *e, ZNGISignature *sig = nullptr, StateRefTable *refs = nullptr)
{
   ZNGIEmitResult result;
   memset(&result, 0, sizeof result);
   ZNGIEmit_Finish(e, &result, sig);
   ZNGIEmit_Destroy(e);
   Words w = ProgramWords(result.words);
   EXPECT_GE(result.capacity, w.size());
   ZNGIEmit_FreeProgram(result.words);
   if (refs != nullptr) {
      *refs = result.stateRefs;
      refs->constDefs = nullptr;
   }
   StateRef_FreeTable(&result.stateRefs);
   return w;
}

/* One token of a program: where it starts, its length and its decoding. */
struct Tok {
   uint32 start;
   uint32 length;
   ZNGIToken token;

   uint32 Kind() const { return ZNGI_TOKEN_KIND(token.word0); }
   uint32 DclFile() const { return ZNGI_DCL_FILE(token.word0); }
   uint32 Opcode() const { return ZNGI_INSTR_OPCODE(token.word0); }
   uint32 PropId() const { return ZNGI_PROP_ID(token.word0); }
};

inline std::vector<Tok>
Tokens(const Words &w)
{
   std::vector<Tok> out;
   ZNGIParser p;
   EXPECT_TRUE(ZNGIParse_Begin(&p, w.data()));
   EXPECT_EQ(ZNGIParse_ProgramLength(&p), w.size());
   while (!ZNGIParse_AtEnd(&p)) {
      uint32 start = p.position;
      ZNGIParse_NextToken(&p);
      out.push_back(Tok{start, p.position - start, p.token});
   }
   return out;
}

/* The raw words of one token. */
inline Words
TokenWords(const Words &w, const Tok &t)
{
   return Words(w.begin() + t.start, w.begin() + t.start + t.length);
}

inline std::vector<Tok>
TokensOfKind(const Words &w, uint32 kind)
{
   std::vector<Tok> out;
   for (const Tok &t : Tokens(w)) {
      if (t.Kind() == kind) {
         out.push_back(t);
      }
   }
   return out;
}

inline std::vector<Tok>
Dcls(const Words &w, uint32 file)
{
   std::vector<Tok> out;
   for (const Tok &t : TokensOfKind(w, ZNGI_TOKEN_DCL)) {
      if (t.DclFile() == file) {
         out.push_back(t);
      }
   }
   return out;
}

/* RET has no header helper of its own. */
inline void
EmitRet(ZNGIEmitter *e)
{
   ZNGIEmit_Instruction(e, ZNGI_OP_RET, 0, nullptr, 0, nullptr, ZNGIInstrExtra{});
}

inline uint32
FloatBits(float f)
{
   uint32 b;
   memcpy(&b, &f, sizeof b);
   return b;
}

}  // namespace zngitest
