/*
 * A small assembler of shader model 4 and 5 token streams for the parser's
 * tests and benchmarks: operand tokens, instructions with their lengths,
 * programs with version and length tokens, and signature blocks.
 */
#pragma once

#include "lib/stateFFP/shaderParseSM4.h"

#include <cstring>
#include <initializer_list>
#include <vector>

namespace sm4 {

using Words = std::vector<uint32>;

/* Program types of the version token. */
enum ProgramType : uint32 { kPS = 0, kVS = 1, kGS = 2, kHS = 3, kDS = 4, kCS = 5 };

inline uint32
Version(ProgramType type, uint32 major, uint32 minor)
{
   return (uint32(type) << 16) | (major << 4) | minor;
}

/* Operand token fields. */
constexpr uint32 kComp0 = 0, kComp1 = 1, kComp4 = 2;
constexpr uint32 kModeMask = 0, kModeSwizzle = 1, kModeSelect1 = 2;
constexpr uint32 kXYZW = 0xe4; /* identity swizzle */
constexpr uint32 kExtendedBit = 1u << 31;

inline uint32
Token(uint32 type, uint32 comps, uint32 mode, uint32 selection, uint32 dim, uint32 rep0 = 0,
      uint32 rep1 = 0)
{
   return comps | (mode << 2) | (selection << 4) | (type << 12) | (dim << 20) | (rep0 << 22) |
          (rep1 << 25);
}

inline Words
Cat(std::initializer_list<Words> parts)
{
   Words out;
   for (const Words &p : parts) {
      out.insert(out.end(), p.begin(), p.end());
   }
   return out;
}

/* A four-component destination with a write mask and immediate indices. */
inline Words
Dst(uint32 type, uint32 mask, std::initializer_list<uint32> indices)
{
   Words w{Token(type, kComp4, kModeMask, mask, uint32(indices.size()))};
   w.insert(w.end(), indices.begin(), indices.end());
   return w;
}

/* A destination of another component count (mask 0 unless given). */
inline Words
DstN(uint32 type, uint32 comps, std::initializer_list<uint32> indices, uint32 mask = 0)
{
   Words w{Token(type, comps, kModeMask, mask, uint32(indices.size()))};
   w.insert(w.end(), indices.begin(), indices.end());
   return w;
}

/* A four-component source with a swizzle and immediate indices. */
inline Words
Src(uint32 type, std::initializer_list<uint32> indices, uint32 swizzle = kXYZW)
{
   Words w{Token(type, kComp4, kModeSwizzle, swizzle, uint32(indices.size()))};
   w.insert(w.end(), indices.begin(), indices.end());
   return w;
}

/* A four-component source selecting one component. */
inline Words
Sel(uint32 type, std::initializer_list<uint32> indices, uint32 component = 0)
{
   Words w{Token(type, kComp4, kModeSelect1, component, uint32(indices.size()))};
   w.insert(w.end(), indices.begin(), indices.end());
   return w;
}

/* A source without components (samplers, resources, labels...). */
inline Words
Src0(uint32 type, std::initializer_list<uint32> indices)
{
   Words w{Token(type, kComp0, kModeMask, 0, uint32(indices.size()))};
   w.insert(w.end(), indices.begin(), indices.end());
   return w;
}

inline Words
Imm(uint32 value)
{
   return {Token(SM4_OPERAND_IMMEDIATE32, kComp1, kModeMask, 0, 0), value};
}

inline Words
Imm4(uint32 x, uint32 y, uint32 z, uint32 w)
{
   return {Token(SM4_OPERAND_IMMEDIATE32, kComp4, kModeMask, 0, 0), x, y, z, w};
}

inline uint32
F(float f)
{
   uint32 bits;
   memcpy(&bits, &f, sizeof bits);
   return bits;
}

/* An operand with an extended (modifier) token. */
inline Words
WithModifier(Words operand, uint32 modifier)
{
   operand[0] |= kExtendedBit;
   operand.insert(operand.begin() + 1, 1u | (modifier << 6));
   return operand;
}

/* The relative part of an index: r<reg>.<component>. */
inline Words
RelTemp(uint32 reg, uint32 component = 0)
{
   return {Token(SM4_OPERAND_R, kComp4, kModeSelect1, component, 1), reg};
}

/* An opcode token with the length of the words that follow. */
inline uint32
OpToken(uint32 opcode, uint32 length, uint32 bits = 0)
{
   return opcode | bits | (length << 24);
}

/* A program under construction. */
class Shader {
public:
   Shader(ProgramType type, uint32 major, uint32 minor) : version(Version(type, major, minor)) {}

   /* One instruction: opcode, extra opcode-token bits, then its words in order. */
   Shader &I(uint32 opcode, std::initializer_list<Words> parts = {}, uint32 bits = 0)
   {
      Words w = Cat(parts);
      body.push_back(OpToken(opcode, uint32(w.size() + 1), bits));
      body.insert(body.end(), w.begin(), w.end());
      return *this;
   }

   /* Words appended as they are (hand-made framing). */
   Shader &Raw(const Words &w)
   {
      body.insert(body.end(), w.begin(), w.end());
      return *this;
   }

   Words Build(const Words &trailing = {}) const
   {
      Words w{version, uint32(body.size() + 2)};
      w.insert(w.end(), body.begin(), body.end());
      w.insert(w.end(), trailing.begin(), trailing.end());
      return w;
   }

   uint32 version;
   Words body;
};

/* A signature block with the given entries (each {reg, name, mask, type, precision}). */
inline Words
SignatureBlock(const std::vector<SM4SignatureEntry> &in, const std::vector<SM4SignatureEntry> &out,
               const std::vector<SM4SignatureEntry> &patch = {})
{
   Words w{0x08a92d12u, uint32(in.size()), uint32(out.size()), uint32(patch.size())};
   for (const auto *list : {&in, &out, &patch}) {
      for (const SM4SignatureEntry &e : *list) {
         w.insert(w.end(), {e.registerIndex, e.semanticName, e.mask, e.componentType,
                            e.minPrecision});
      }
   }
   return w;
}

constexpr uint32 kFlags = SM4_PARSE_ALLOW_SM5 | SM4_PARSE_LENIENT;

} // namespace sm4
