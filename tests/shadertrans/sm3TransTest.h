/*
 * Small shader model 1 to 3 token streams for the translators' tests, and
 * their translation with the shader check's neutral inputs.
 */
#pragma once

#include "lib/stateFFP/shaderTransPS.h"
#include "lib/stateFFP/shaderTransSM3.h"
#include "lib/stateFFP/shaderTransVS.h"
#include "public/qelMemMgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace sm3test {

enum : uint32 {
   R = 0,    /* temporary */
   V = 1,    /* input */
   C = 2,    /* constant */
   A = 3,    /* a0 in vertex shaders, t# in pixel shaders */
   T = 3,
   RAST = 4, /* oPos, oFog, oPts */
   ATTR = 5, /* oD# */
   OT = 6,   /* oT# or o# */
   I = 7,
   OC = 8,
   ODEPTH = 9,
   S = 10,
   B = 14,
   AL = 15,
   MISC = 17,
   L = 18,
   P = 19,
};

constexpr uint32 kXYZW = 0xE4;

constexpr uint32
Type(uint32 type)
{
   return ((type & 7u) << 28) | ((type & 0x18u) << 8);
}

/* A destination parameter token; flags: saturate (1 << 20), shift << 24. */
constexpr uint32
Dst(uint32 type, uint32 num, uint32 mask = 0xF, uint32 flags = 0)
{
   return 0x80000000u | Type(type) | (mask << 16) | num | flags;
}

/* A source parameter token; swizzle selectors x first, two bits each. */
constexpr uint32
Src(uint32 type, uint32 num, uint32 swizzle = kXYZW, uint32 mod = 0)
{
   return 0x80000000u | Type(type) | (swizzle << 16) | (mod << 24) | num;
}

constexpr uint32
Swz(uint32 x, uint32 y, uint32 z, uint32 w)
{
   return x | (y << 2) | (z << 4) | (w << 6);
}

constexpr uint32
Rep(uint32 c)
{
   return c * 0x55u;
}

inline uint32
Bits(float f)
{
   uint32 u;
   memcpy(&u, &f, 4);
   return u;
}

/* A stream: version, instructions, end; SM2+ tokens carry their length. */
class Stream {
public:
   explicit Stream(uint32 version) : sm1_((version & 0xFF00u) < 0x200u) { t.push_back(version); }

   Stream &Op(uint32 opcode, std::initializer_list<uint32> params, uint32 control = 0)
   {
      t.push_back(opcode | (control << 16) | (sm1_ ? 0u : (uint32)params.size() << 24));
      t.insert(t.end(), params);
      return *this;
   }
   Stream &Def(uint32 reg, float x, float y, float z, float w)
   {
      return Op(81, {Dst(C, reg), Bits(x), Bits(y), Bits(z), Bits(w)});
   }
   Stream &DefI(uint32 reg, int32 x, int32 y, int32 z, int32 w)
   {
      return Op(48, {Dst(I, reg), (uint32)x, (uint32)y, (uint32)z, (uint32)w});
   }
   Stream &DefB(uint32 reg, bool v) { return Op(47, {Dst(B, reg), v ? 1u : 0u}); }
   Stream &Dcl(uint32 usage, uint32 index, uint32 regToken)
   {
      return Op(31, {0x80000000u | usage | (index << 16), regToken});
   }
   Stream &DclSampler(uint32 s, uint32 textureType = 2)
   {
      return Op(31, {0x80000000u | (textureType << 27), Dst(S, s)});
   }
   Stream &Raw(uint32 token)
   {
      t.push_back(token);
      return *this;
   }
   std::vector<uint32> End()
   {
      std::vector<uint32> out = t;
      out.push_back(0xFFFFu);
      return out;
   }

   std::vector<uint32> t;

private:
   bool sm1_;
};

/* The finished program, or empty when the translator refuses the stream. */
inline std::vector<uint32>
Translate(const std::vector<uint32> &tokens, const StateFFPVertexKey &vertexKey,
          const StateFFPPixelKey &pixelKey, const Shim3DCaps &caps)
{
   Bool pixel = (tokens[0] >> 16) == 0xFFFFu;
   ZNGIEmitter *emitter = ZNGIEmit_Create(pixel ? ZNGI_KIND_FRAG : ZNGI_KIND_VERT);
   uint32 n = (uint32)tokens.size();
   Bool ok;
   if (!pixel) {
      ShaderTransVSInterface iface = {};
      ok = ShaderTrans_TranslateVS(emitter, n, tokens.data(), &vertexKey, &caps, &iface);
   } else if (tokens[0] <= SHADERTRANS_PS_1_4) {
      ok = ShaderTrans_TranslatePS1x(emitter, &vertexKey, &pixelKey, n, tokens.data(), &caps);
   } else {
      ok = ShaderTrans_TranslatePS(emitter, &vertexKey, &pixelKey, n, tokens.data(), &caps);
   }
   std::vector<uint32> words;
   if (ok) {
      ZNGIEmitResult result;
      ZNGIEmit_Finish(emitter, &result, NULL);
      StateRef_FreeTable(&result.stateRefs);
      uint32 length = ZNGI_HEADER_LEN(result.words[0]) + ZNGI_HEADER_BODY_LEN(result.words[0]);
      words.assign(result.words, result.words + length);
      ZNGIEmit_FreeProgram(result.words);
   }
   ZNGIEmit_Destroy(emitter);
   return words;
}

/* With the shader check's neutral inputs: zero keys and options. */
inline std::vector<uint32>
Translate(const std::vector<uint32> &tokens)
{
   return Translate(tokens, StateFFPVertexKey{}, StateFFPPixelKey{}, Shim3DCaps{});
}

/* The memory pools up for each test, and nothing left in the emitter's pool after it. */
class PoolTest : public testing::Test {
protected:
   void SetUp() override { QELMemMgrInitPoolData(); }
   void TearDown() override
   {
      EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_Shim3DEmit), 0u);
      QELMemMgr_Exit();
   }
};

}  // namespace sm3test
