/*
 * A reference evaluator of ZNGI programs for the translators' tests: one
 * invocation, registers as four 32-bit words, with the Direct3D 10
 * meaning of every opcode the shader model 1 to 3 translators emit
 * (comparisons give all ones or zero, F2I truncates, ROUND is to nearest
 * even). Textures are a callback table over raw texels. What it does not
 * know fails the test.
 */
#pragma once

#include "hostops/shim/zngi2spirvInt.h"
#include "lib/zngi/zngiOpcodes.h"
#include "lib/zngi/zngiParse.h"
#include "public/zngi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace zngieval {

// A register holds untyped bits, and the opcode that reads it decides whether they are a float, a
// signed or an unsigned integer. f and setF go through memcpy, which reinterprets the word without
// converting it or breaking the aliasing rules: setF(0, 1.0f) leaves 0x3F800000 in w[0].
struct Vec4 {
   uint32 w[4] = {0, 0, 0, 0};
   float f(uint32 c) const
   {
      float v;
      memcpy(&v, &w[c], 4);
      return v;
   }
   void setF(uint32 c, float v) { memcpy(&w[c], &v, 4); }
   static Vec4 F(float x, float y, float z, float wv)
   {
      Vec4 r;
      r.setF(0, x);
      r.setF(1, y);
      r.setF(2, z);
      r.setF(3, wv);
      return r;
   }
};

/* The texture of a resource slot: raw texels and a sampling rule. */
struct Texture {
   // RESINFO reports these two; they do not limit the coordinates passed to the callbacks.
   uint32 width = 1, height = 1;
   // LOAD and the SAMPLE opcodes call these without testing them, and calling an empty
   // std::function throws, so a test must set the one its program uses.
   std::function<Vec4(int32 x, int32 y)> texel;          /* LOAD */
   std::function<Vec4(float u, float v)> sample;         /* SAMPLE */
   float lod = 0.0f;                                     /* LOD */
};

// The constructor parses the program, fills the immediates and links the branches. A test then
// sets input registers and textures, calls Run once, and reads discarded, Output and Depth. All
// registers live in one map of maps, so a register nobody wrote reads as four zero words instead
// of failing.
class Evaluator {
public:
   // Indexable temporaries are not stored under their own file number: Reg keeps each array under
   // the key 1000 plus its array number.
   std::map<uint32, std::map<int32, Vec4>> regs; /* file -> index -> value */
   std::map<int32, Texture> textures;
   // Set by DISCARDC and not cleared by Run, so a second Run after a discard executes nothing.
   bool discarded = false;

   // The work sits in Load because gtest's ASSERT macros return from the enclosing function and
   // need one that returns void, which a constructor is not. If parsing cannot begin, the object
   // is still built, with no instructions, and Run does nothing.
   explicit Evaluator(const uint32 *program) { Load(program); }

   void Set(uint32 file, int32 index, Vec4 v) { regs[file][index] = v; }

   /* The output register of the semantic, after Run. */
   Vec4 Output(uint32 semantic, uint32 index)
   {
      // Only outputs declared with a semantic are in this list, and the first match wins. A
      // declared output the program never wrote comes back as zeros without a failure.
      for (const auto &o : outputs_) {
         if (o.semantic == semantic && o.index == index) {
            return regs[ZNGI_FILE_OUT][o.reg];
         }
      }
      ADD_FAILURE() << "no output of semantic " << semantic << " index " << index;
      return Vec4();
   }

   Vec4 Depth() { return regs[ZNGI_FILE_OUTDEPTH][0]; }

   // Walks code_ with pc_ as an index into instructions only, since declarations and immediates
   // were dropped by Load. Cases that jump set pc_ and continue; cases that break fall to the
   // increment at the bottom. Flow control is handled here and everything else goes to Execute.
   void Run()
   {
      // Return addresses of the calls in progress. A CAL at 3 with target 10 pushes 4 and jumps to
      // 10; the RET there pops 4 and goes on after the call.
      std::vector<uint32> calls;
      uint32 steps = 0;
      for (pc_ = 0; pc_ < code_.size() && !discarded;) {
         // Counts executed instructions, not program length, so a loop whose exit never triggers
         // fails the test instead of hanging it.
         ASSERT_LT(++steps, 1000000u) << "the program does not end";
         const ZNGIToken &t = code_[pc_];
         uint32 op = ZNGI_INSTR_OPCODE(t.word0);
         // The test bit selects the sense of the condition for IF, UIF and DISCARDC: set means act
         // on nonzero, clear means act on zero.
         bool nz = (t.word0 & ZNGI_INSTR_TEST_NZ) != 0;
         switch (op) {
         case ZNGI_OP_END:
            return;
         case ZNGI_OP_RET:
            // Outside any call, RET ends the program, which keeps the main code from running on
            // into subroutine bodies placed after it.
            if (calls.empty()) {
               return;
            }
            pc_ = calls.back();
            calls.pop_back();
            continue;
         case ZNGI_OP_CAL:
            calls.push_back(pc_ + 1);
            pc_ = ZNGI_LABEL_TARGET(t.instr.labelWord);
            continue;
         case ZNGI_OP_BGNSUB:
            break; /* the target of a call */
         case ZNGI_OP_ENDSUB:
            ADD_FAILURE() << "a subroutine without ret";
            return;
         case ZNGI_OP_IF:
         case ZNGI_OP_UIF:
            // Skips the block when the truth of the x component differs from the wanted sense.
            // With nz set, x = 0 gives false != true and jumps; x = 0xFFFFFFFF gives true != true
            // and enters.
            if ((Src(t, 0).w[0] != 0) != nz) {
               pc_ = match_[pc_] + 1; /* past the ELSE, or at the ENDIF's successor */
               continue;
            }
            break;
         case ZNGI_OP_ELSE:
            // ELSE is only reached by falling out of a taken IF block, because a failed IF lands
            // one past it. So it always jumps over the else part.
            pc_ = match_[pc_] + 1;
            continue;
         case ZNGI_OP_ENDIF:
         case ZNGI_OP_BGNLOOP:
            break;
         case ZNGI_OP_ENDLOOP:
            // Goes back to the instruction after BGNLOOP. The loop has no condition of its own and
            // ends through BRK, RET or a discard.
            pc_ = match_[pc_] + 1;
            continue;
         case ZNGI_OP_BRK:
            pc_ = match_[pc_] + 1;
            continue;
         case ZNGI_OP_DISCARDC:
            if ((Src(t, 0).w[0] != 0) == nz) {
               // The loop header in Run tests this flag, so no instruction after the discard
               // executes.
               discarded = true;
            }
            break;
         default:
            Execute(t, op);
            break;
         }
         pc_++;
      }
   }

private:
   struct Out {
      uint32 semantic, index, reg;
   };
   std::vector<ZNGIToken> code_;
   std::vector<uint32> match_; /* IF->ELSE/ENDIF, ELSE->ENDIF, ENDLOOP->BGNLOOP, BRK->ENDLOOP */
   std::vector<Out> outputs_;
   uint32 pc_ = 0;
   int32 immCount_ = 0;

   // Works in two passes: the first sorts tokens into outputs, immediates and instructions, the
   // second links the branches. Linking has to wait until code_ is complete, since match_ is sized
   // from it and both use the same indices.
   void Load(const uint32 *program)
   {
      ZNGIParser p;
      ASSERT_TRUE(ZNGIParse_Begin(&p, program));
      while (!ZNGIParse_AtEnd(&p)) {
         ZNGIParse_NextToken(&p);
         const ZNGIToken &t = p.token;
         uint32 kind = ZNGI_TOKEN_KIND(t.word0);
         if (kind == ZNGI_TOKEN_DCL) {
            if (ZNGI_DCL_FILE(t.word0) == ZNGI_FILE_OUT && (t.word0 & ZNGI_DCL_HAS_SEMANTIC)) {
               outputs_.push_back({ZNGI_SEMWORD_SEMANTIC(t.dcl.semanticWord),
                                   ZNGI_SEMWORD_INDEX(t.dcl.semanticWord),
                                   ZNGI_DCL_FIRST(t.dcl.word1)});
            }
         } else if (kind == ZNGI_TOKEN_IMM) {
            // Each four values become one immediate register, and immCount_ runs on across tokens:
            // a token of 4 values followed by one of 8 fills register 0, then 1 and 2.
            for (uint32 i = 0; i + 4 <= t.imm.valueCount; i += 4) {
               Vec4 v;
               memcpy(v.w, t.imm.values + i, 16);
               regs[ZNGI_FILE_IMM][immCount_++] = v;
            }
         } else if (kind == ZNGI_TOKEN_INSTRUCTION) {
            code_.push_back(t);
         }
      }
      ZNGIParse_End(&p);
      match_.assign(code_.size(), 0);
      // open holds the innermost unresolved IF or ELSE, loops the BGNLOOP positions, and breaks
      // one list of BRK positions per open loop. The linking relies on properly nested blocks.
      std::vector<uint32> open, loops;
      std::vector<std::vector<uint32>> breaks;
      for (uint32 i = 0; i < code_.size(); i++) {
         switch (ZNGI_INSTR_OPCODE(code_[i].word0)) {
         case ZNGI_OP_IF:
         case ZNGI_OP_UIF:
            open.push_back(i);
            break;
         case ZNGI_OP_ELSE:
            match_[open.back()] = i;
            // The ELSE takes the place of its IF, so the ENDIF patches the ELSE. For IF at 2, ELSE
            // at 5 and ENDIF at 8, match_[2] is 5 and match_[5] is 8; without the ELSE, match_[2]
            // is 8.
            open.back() = i;
            break;
         case ZNGI_OP_ENDIF:
            match_[open.back()] = i;
            open.pop_back();
            break;
         case ZNGI_OP_BGNLOOP:
            loops.push_back(i);
            breaks.emplace_back();
            break;
         case ZNGI_OP_BRK:
            // A BRK precedes its ENDLOOP, so its target is unknown here and is filled in when the
            // loop closes. Using the last list ties it to the innermost loop, even from inside an
            // IF.
            breaks.back().push_back(i);
            break;
         case ZNGI_OP_ENDLOOP:
            match_[i] = loops.back();
            for (uint32 b : breaks.back()) {
               match_[b] = i;
            }
            loops.pop_back();
            breaks.pop_back();
            break;
         default:
            break;
         }
      }
   }

   int32 RelIndex(int32 base, bool rel, uint32 relWord)
   {
      if (!rel) {
         return base;
      }
      Vec4 r = regs[ZNGI_REL_FILE(relWord)][ZNGI_REL_INDEX(relWord)];
      // The register word is taken as signed, so an address register may point below the base:
      // base 5 with 0xFFFFFFFF gives 4.
      return base + (int32)r.w[ZNGI_REL_COMPONENT(relWord)];
   }

   // Returns a reference into the map, creating a zero register if needed. Later insertions do not
   // move std::map elements, so the reference stays valid.
   Vec4 &Reg(uint32 file, int32 index, bool hasIndex1, int32 index1)
   {
      if (file == ZNGI_FILE_TEMPX) {
         EXPECT_TRUE(hasIndex1);
         // Keeps arrays apart from each other and from ordinary files: element 2 of array 3 is
         // regs[1003][2].
         return regs[1000 + (uint32)index1][index];
      }
      return regs[file][index];
   }

   bool IntClass(uint32 op) { return ZNGIOpcodes_SourceType(op) == ZNGI_SRCTYPE_INT; }

   // Fetches an operand in the order relative index, swizzle, modifiers. The opcode's source type
   // decides how the modifiers work, because the same bits negate differently as an integer and as
   // a float.
   Vec4 Src(const ZNGIToken &t, uint32 n)
   {
      ZNGI2SpirvOperand o;
      ZNGI2Spirv_DecodeSource(&t, n, &o);
      int32 index = RelIndex(o.index0, o.rel0, o.rel0Word);
      Vec4 raw = Reg(o.file, index, o.hasIndex1, o.index1);
      Vec4 v;
      uint32 op = ZNGI_INSTR_OPCODE(t.word0);
      uint32 type = ZNGIOpcodes_SourceType(op);
      for (uint32 c = 0; c < 4; c++) {
         uint32 bits = raw.w[o.swizzle[c]];
         if (type == ZNGI_SRCTYPE_INT || type == ZNGI_SRCTYPE_UINT) {
            // Absolute value comes before negation here and in the float branch, so an operand
            // with both yields -|x|.
            if (o.abs) {
               bits = (uint32)std::abs((int32)bits);
            }
            if (o.negate) {
               bits = (uint32)(-(int32)bits);
            }
         } else {
            if (o.abs) {
               // Float modifiers touch only the sign bit, so they also act on zeros and NaNs and
               // leave the other bits exact.
               bits &= 0x7FFFFFFFu;
            }
            if (o.negate) {
               bits ^= 0x80000000u;
            }
         }
         v.w[c] = bits;
      }
      return v;
   }

   // Writes only the components in the mask; the others keep their old contents. A null
   // destination discards the result, as when only one half of SINCOS is wanted.
   void Store(const ZNGIToken &t, uint32 n, const Vec4 &value, bool floatResult)
   {
      ZNGI2SpirvOperand o;
      ZNGI2Spirv_DecodeDest(&t, n, &o);
      if (o.file == ZNGI_FILE_NULL) {
         return;
      }
      int32 index = RelIndex(o.index0, o.rel0, o.rel0Word);
      Vec4 &r = Reg(o.file, index, o.hasIndex1, o.index1);
      bool sat = (t.word0 & ZNGI_INSTR_SATURATE) != 0;
      for (uint32 c = 0; c < 4; c++) {
         if ((o.mask & (1u << c)) == 0) {
            continue;
         }
         Vec4 tmp = value;
         // Clamping applies to float results only. A comparison's 0xFFFFFFFF read as a float is a
         // NaN and would turn into 0.
         if (sat && floatResult) {
            float f = tmp.f(c);
            // NaN needs its own test: both comparisons are false for it, and it would pass through
            // unclamped.
            f = std::isnan(f) ? 0.0f : f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f;
            tmp.setF(c, f);
         }
         r.w[c] = tmp.w[c];
      }
   }

   static Vec4 Map(const Vec4 &a, const std::function<float(float)> &fn)
   {
      Vec4 r;
      for (uint32 c = 0; c < 4; c++) {
         r.setF(c, fn(a.f(c)));
      }
      return r;
   }

   static Vec4 Map2(const Vec4 &a, const Vec4 &b, const std::function<float(float, float)> &fn)
   {
      Vec4 r;
      for (uint32 c = 0; c < 4; c++) {
         r.setF(c, fn(a.f(c), b.f(c)));
      }
      return r;
   }

   static Vec4 Bits2(const Vec4 &a, const Vec4 &b, const std::function<uint32(uint32, uint32)> &fn)
   {
      Vec4 r;
      for (uint32 c = 0; c < 4; c++) {
         r.w[c] = fn(a.w[c], b.w[c]);
      }
      return r;
   }

   static Vec4 Splat(float v) { return Vec4::F(v, v, v, v); }

   // Reads all sources into copies before storing anything, so an instruction may overwrite its
   // own operands, as in a swap of x and y within one register.
   void Execute(const ZNGIToken &t, uint32 op)
   {
      uint32 numSrc = ZNGI_INSTR_NUM_SRC(t.word0);
      Vec4 s[5];
      for (uint32 i = 0; i < numSrc && i < 5; i++) {
         ZNGI2SpirvOperand o;
         ZNGI2Spirv_DecodeSource(&t, i, &o);
         // Resource and sampler operands name a slot, not a register value. Their s entry stays
         // zero, and the texture cases decode the operand again for its slot and swizzle.
         if (o.file != ZNGI_FILE_RES && o.file != ZNGI_FILE_SAMP) {
            s[i] = Src(t, i);
         }
      }
      auto cmp = [](bool b) { return b ? 0xFFFFFFFFu : 0u; };
      Vec4 r;
      // Tells Store whether saturation may apply. Cases that produce masks, integers or raw bits
      // clear it.
      bool isFloat = true;
      switch (op) {
      case ZNGI_OP_MOV:
         r = s[0];
         break;
      case ZNGI_OP_ADD:
         r = Map2(s[0], s[1], [](float a, float b) { return a + b; });
         break;
      case ZNGI_OP_MUL:
         r = Map2(s[0], s[1], [](float a, float b) { return a * b; });
         break;
      case ZNGI_OP_DIV:
         r = Map2(s[0], s[1], [](float a, float b) { return a / b; });
         break;
      case ZNGI_OP_MAD:
         for (uint32 c = 0; c < 4; c++) {
            r.setF(c, s[0].f(c) * s[1].f(c) + s[2].f(c));
         }
         break;
      case ZNGI_OP_LRP:
         for (uint32 c = 0; c < 4; c++) {
            // The first source is the weight of the second: 0.25, 8 and 4 give 2 + 3 = 5.
            r.setF(c, s[0].f(c) * s[1].f(c) + (1.0f - s[0].f(c)) * s[2].f(c));
         }
         break;
      case ZNGI_OP_DP2:
      case ZNGI_OP_DP3:
      case ZNGI_OP_DP4: {
         uint32 n = op == ZNGI_OP_DP2 ? 2 : op == ZNGI_OP_DP3 ? 3 : 4;
         float d = 0.0f;
         for (uint32 c = 0; c < n; c++) {
            d += s[0].f(c) * s[1].f(c);
         }
         r = Splat(d);
         break;
      }
      case ZNGI_OP_MIN:
         // fmin and fmax return the other operand when one is NaN, where a plain comparison would
         // depend on operand order.
         r = Map2(s[0], s[1], [](float a, float b) { return std::fmin(a, b); });
         break;
      case ZNGI_OP_MAX:
         r = Map2(s[0], s[1], [](float a, float b) { return std::fmax(a, b); });
         break;
      case ZNGI_OP_RCP:
         r = Map(s[0], [](float a) { return 1.0f / a; });
         break;
      case ZNGI_OP_RSQ:
         r = Map(s[0], [](float a) { return 1.0f / std::sqrt(a); });
         break;
      case ZNGI_OP_SQRT:
         r = Map(s[0], [](float a) { return std::sqrt(a); });
         break;
      case ZNGI_OP_LG2:
         r = Map(s[0], [](float a) { return std::log2(a); });
         break;
      case ZNGI_OP_EX2:
         r = Map(s[0], [](float a) { return std::exp2(a); });
         break;
      case ZNGI_OP_POW:
         r = Map2(s[0], s[1], [](float a, float b) { return std::pow(a, b); });
         break;
      case ZNGI_OP_FRC:
         // Subtracting the floor keeps the result nonnegative for negative input: -0.25 gives
         // 0.75.
         r = Map(s[0], [](float a) { return a - std::floor(a); });
         break;
      case ZNGI_OP_FLR:
         r = Map(s[0], [](float a) { return std::floor(a); });
         break;
      case ZNGI_OP_ROUND:
         r = Map(s[0], [](float a) { return std::nearbyint(a); });
         break;
      case ZNGI_OP_TRUNC:
         r = Map(s[0], [](float a) { return std::trunc(a); });
         break;
      case ZNGI_OP_SSG:
         // NaN fails both comparisons and gives 0.
         r = Map(s[0], [](float a) { return a > 0.0f ? 1.0f : a < 0.0f ? -1.0f : 0.0f; });
         break;
      case ZNGI_OP_DDX:
      case ZNGI_OP_DDY:
         // A single invocation has no neighbours to difference against, so derivatives are zero.
         r = Splat(0.0f);
         break;
      case ZNGI_OP_SINCOS: {
         Vec4 sn = Map(s[0], [](float a) { return std::sin(a); });
         Vec4 cs = Map(s[0], [](float a) { return std::cos(a); });
         // Two destinations, so this case stores for itself and returns before the common Store.
         // The sine goes to destination 0 and the cosine to 1.
         Store(t, 0, sn, true);
         Store(t, 1, cs, true);
         return;
      }
      case ZNGI_OP_EQ:
      case ZNGI_OP_NE:
      case ZNGI_OP_LT:
      case ZNGI_OP_GE:
         isFloat = false;
         for (uint32 c = 0; c < 4; c++) {
            float a = s[0].f(c), b = s[1].f(c);
            // With a NaN operand, EQ, LT and GE give zero and NE gives all ones.
            r.w[c] = cmp(op == ZNGI_OP_EQ ? a == b : op == ZNGI_OP_NE ? a != b
                         : op == ZNGI_OP_LT ? a < b : a >= b);
         }
         break;
      case ZNGI_OP_MOVC:
         isFloat = false;
         for (uint32 c = 0; c < 4; c++) {
            // Selects whole words per component and tests bits, not a float value, so negative
            // zero (0x80000000) counts as true.
            r.w[c] = s[0].w[c] != 0 ? s[1].w[c] : s[2].w[c];
         }
         break;
      case ZNGI_OP_AND:
         isFloat = false;
         // Also turns a comparison mask into a number: 0xFFFFFFFF & 0x3F800000 is 1.0f, and a zero
         // mask gives 0.0f.
         r = Bits2(s[0], s[1], [](uint32 a, uint32 b) { return a & b; });
         break;
      case ZNGI_OP_OR:
         isFloat = false;
         r = Bits2(s[0], s[1], [](uint32 a, uint32 b) { return a | b; });
         break;
      case ZNGI_OP_XOR:
         isFloat = false;
         r = Bits2(s[0], s[1], [](uint32 a, uint32 b) { return a ^ b; });
         break;
      case ZNGI_OP_UADD:
         isFloat = false;
         // Wraps modulo 2^32, so adding 0xFFFFFFFF subtracts one.
         r = Bits2(s[0], s[1], [](uint32 a, uint32 b) { return a + b; });
         break;
      case ZNGI_OP_UMIN:
         isFloat = false;
         r = Bits2(s[0], s[1], [](uint32 a, uint32 b) { return a < b ? a : b; });
         break;
      case ZNGI_OP_U2F:
         for (uint32 c = 0; c < 4; c++) {
            r.setF(c, (float)s[0].w[c]);
         }
         break;
      case ZNGI_OP_I2F:
         for (uint32 c = 0; c < 4; c++) {
            // The signed cast makes the difference from U2F: 0xFFFFFFFF becomes -1.0 here and
            // about 4294967296.0 there.
            r.setF(c, (float)(int32)s[0].w[c]);
         }
         break;
      case ZNGI_OP_F2I:
         isFloat = false;
         for (uint32 c = 0; c < 4; c++) {
            float f = s[0].f(c);
            // Out-of-range casts are undefined in C++, so the limits are handled first.
            // 2147483647.0f rounds to 2^31, so the test catches exactly the floats too large for
            // int32. The rest truncate: -1.9 gives -1.
            r.w[c] = (uint32)(std::isnan(f) ? 0 : f >= 2147483647.0f ? INT32_MAX
                              : f <= -2147483648.0f ? INT32_MIN : (int32)f);
         }
         break;
      case ZNGI_OP_LOAD: {
         isFloat = false;
         ZNGI2SpirvOperand res;
         ZNGI2Spirv_DecodeSource(&t, 1, &res);
         Texture &tex = textures[res.index0];
         // Coordinates are integer texel positions. The texel's words are copied unconverted, so
         // the callback must supply bits of the type the shader expects, and the swizzle comes
         // from the resource operand.
         Vec4 texel = tex.texel((int32)s[0].w[0], (int32)s[0].w[1]);
         for (uint32 c = 0; c < 4; c++) {
            r.w[c] = texel.w[res.swizzle[c]];
         }
         break;
      }
      case ZNGI_OP_RESINFO: {
         isFloat = false;
         ZNGI2SpirvOperand res;
         ZNGI2Spirv_DecodeSource(&t, 1, &res);
         Texture &tex = textures[res.index0];
         r.w[0] = tex.width;
         r.w[1] = tex.height;
         r.w[2] = 0;
         r.w[3] = 1;
         break;
      }
      case ZNGI_OP_LOD: {
         ZNGI2SpirvOperand res;
         ZNGI2Spirv_DecodeSource(&t, 1, &res);
         r = Splat(textures[res.index0].lod);
         break;
      }
      case ZNGI_OP_SAMPLE:
      case ZNGI_OP_SAMPLE_B:
      case ZNGI_OP_SAMPLE_L: {
         ZNGI2SpirvOperand res;
         ZNGI2Spirv_DecodeSource(&t, 1, &res);
         // All three opcodes pass only u and v, so a bias or explicit level does not change the
         // result. isFloat stays true, so saturation applies to the sampled value.
         Vec4 texel = textures[res.index0].sample(s[0].f(0), s[0].f(1));
         for (uint32 c = 0; c < 4; c++) {
            r.w[c] = texel.w[res.swizzle[c]];
         }
         break;
      }
      default:
         // Marks the test failed and leaves the destination unwritten; Run carries on with the
         // next instruction.
         ADD_FAILURE() << "the evaluator does not know opcode " << op;
         return;
      }
      Store(t, 0, r, isFloat);
   }
};

}  // namespace zngieval
