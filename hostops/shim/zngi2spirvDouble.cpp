/*
 * zngi2spirvDouble.cpp --
 *
 *    Double precision. A double pair travels in a vec4 as (low word, high
 *    word) per double, the first double in x, y and the second in z, w.
 *    With a float64 device the instructions compute in f64vec2; otherwise
 *    each operand goes through a generated function that converts two
 *    doubles (as bit patterns) to two floats, the arithmetic is done in
 *    float, and a second function converts the result back. The
 *    conversions need 64-bit integers.
 */

#include "hostops/shim/zngi2spirvInt.h"

#include "base/log.h"
#include "base/util.h"
#include "lib/zngi/zngiOpcodes.h"

#include "spirv/unified1/GLSL.std.450.h"
#include "spirv/unified1/spirv.hpp"

namespace {

// Emits the SPIR-V for shader instructions on doubles. ZNGI2Spirv_TranslateDouble chooses between
// native and emulated code from the device features; each opcode then fetches its operands,
// computes, and stores through StoreDouble or, when the result is not a double, through
// SpreadLanes and a plain vec4 store. The small helpers at the top emit two-lane 64-bit integer
// and boolean operations, so a conversion body handles both doubles of a register at once. The two
// conversion functions are built on first use and their ids kept in the translation state, so
// later instructions call the same copy.
constexpr uint32 kU64 = SPIRV_KIND_U64VEC2;
constexpr uint32 kB2 = SPIRV_KIND_BOOL + 1;

// The value is repeated in both lanes because the operations it feeds are component-wise on
// u64vec2 and need operands with the same number of components.
uint32
U64(ZNGI2SpirvState *st,
    uint64 v)
{
   return SpirvEmit_ConstantUint64x2(&st->module, v, v);
}

uint32
Bin(ZNGI2SpirvState *st,
    uint32 op,
    uint32 a,
    uint32 b)
{
   return Z2S_Op(st, op, kU64, {a, b});
}

uint32
Sel(ZNGI2SpirvState *st,
    uint32 c,
    uint32 a,
    uint32 b)
{
   return Z2S_Select(st, kU64, c, a, b);
}

uint32
Eq(ZNGI2SpirvState *st,
   uint32 a,
   uint64 v)
{
   return Z2S_Op(st, spv::OpIEqual, kB2, {a, U64(st, v)});
}

uint32
And(ZNGI2SpirvState *st,
    uint32 a,
    uint32 b)
{
   return Z2S_Op(st, spv::OpLogicalAnd, kB2, {a, b});
}

uint32
Or(ZNGI2SpirvState *st,
   uint32 a,
   uint32 b)
{
   return Z2S_Op(st, spv::OpLogicalOr, kB2, {a, b});
}

uint32
Not(ZNGI2SpirvState *st,
    uint32 a)
{
   return Z2S_Op(st, spv::OpLogicalNot, kB2, {a});
}

/* Two doubles (bits) -> (float, float, 0, 0). */
uint32
DoubleToFloatBody(ZNGI2SpirvState *st,
                  uint32 param)
{
   // Both lanes are converted without branches: each special case is a lane-wise condition, and
   // Sel picks the result. For 1.0, 0x3FF0000000000000, e is 1023 and m is 0; e3 becomes 127, and
   // the high word of the result is 127 << 23 = 0x3F800000, which is 1.0f.
   uint32 v = Z2S_Bitcast(st, kU64, param);
   uint32 sign = Bin(st, spv::OpBitwiseAnd, v, U64(st, 0x8000000000000000ull));
   // Shifting left by one drops the sign, and shifting right by 53 leaves the 11 exponent bits.
   uint32 e = Bin(st, spv::OpShiftRightLogical, Bin(st, spv::OpShiftLeftLogical, v, U64(st, 1)),
                  U64(st, 53));
   uint32 m = Bin(st, spv::OpBitwiseAnd, v, U64(st, 0xFFFFFFFFFFFFFull));
   // An exponent of 0 covers denormal doubles as well as zeros. Denormals lie far below the float
   // range, so both become a zero that keeps its sign.
   uint32 zero = Eq(st, e, 0);
   uint32 special = Eq(st, e, 2047);
   uint32 normal = Not(st, Or(st, zero, special));
   /* Outside the float's normal range: a zero of the same sign, or infinity. */
   uint32 under = And(st, normal, Z2S_Op(st, spv::OpULessThan, kB2, {e, U64(st, 897)}));
   // The exponent biases differ by 1023 - 127 = 896, so exponents 897 to 1150 map to 1 to 254, the
   // normal floats. 1151 would give 255, which is reserved for infinity and NaN, and so counts as
   // overflow.
   uint32 over = And(st, normal, Z2S_Op(st, spv::OpUGreaterThan, kB2, {e, U64(st, 1150)}));
   uint32 inRange = And(st, normal, Not(st, Or(st, under, over)));
   uint32 e3 = Bin(st, spv::OpISub, e, U64(st, 896));
   // The subtraction wraps for exponents below 896, so its result has to be replaced for zero and
   // under before it is shifted into place.
   e3 = Sel(st, Or(st, zero, under), U64(st, 0), e3);
   e3 = Sel(st, Or(st, special, over), U64(st, 255), e3);
   uint32 m1 = Sel(st, Or(st, Or(st, zero, under), over), U64(st, 0), m);
   uint32 nan = And(st, special, Z2S_Op(st, spv::OpINotEqual, kB2, {m, U64(st, 0)}));
   // A NaN payload may sit entirely in the mantissa bits that get dropped, which would turn the
   // NaN into infinity. An all-ones mantissa keeps it a NaN.
   uint32 m2 = Sel(st, nan, U64(st, 0xFFFFFFFFFFFFFull), m1);
   // A double has 52 - 23 = 29 mantissa bits too many. After the shift by 3 the kept bits start at
   // bit 32 and the dropped ones fill the top of the low word, where 0x80000000 is exactly half a
   // unit.
   uint32 s = Bin(st, spv::OpShiftLeftLogical, m2, U64(st, 3));
   uint32 f = Bin(st, spv::OpBitwiseAnd, s, U64(st, 0xFFFFFFFFull));
   uint32 bit32 = Z2S_Op(st, spv::OpINotEqual, kB2,
                         {Bin(st, spv::OpBitwiseAnd, s, U64(st, 0x100000000ull)), U64(st, 0)});
   uint32 above = Z2S_Op(st, spv::OpUGreaterThan, kB2, {f, U64(st, 0x80000000ull)});
   // A tie goes up when the lowest kept bit is 1 and stays when it is 0, which is rounding to
   // nearest even.
   uint32 half = And(st, Eq(st, f, 0x80000000ull), bit32);
   // Rounding must stay limited to inRange: the all-ones NaN mantissa lies above half, and its
   // carry would run through exponent 255 into the sign bit.
   uint32 up = And(st, inRange, Or(st, above, half));
   s = Sel(st, up, Bin(st, spv::OpIAdd, s, U64(st, 0x100000000ull)), s);
   // This has to be an addition, not an OR. A mantissa of all ones rounds up to 1 << 55, and the
   // carry then raises the exponent by one; from 254 that gives 255 with an empty mantissa, the
   // correct infinity.
   uint32 r = Bin(st, spv::OpIAdd, Bin(st, spv::OpShiftLeftLogical, e3, U64(st, 55)), s);
   r = Bin(st, spv::OpBitwiseOr, sign, r);
   uint32 high = Bin(st, spv::OpShiftRightLogical, r, U64(st, 32));
   uint32 words = Z2S_Op(st, spv::OpUConvert, SPIRV_KIND_UINT32 + 1, {high});
   uint32 floats = Z2S_Bitcast(st, SPIRV_KIND_VEC2, words);
   return Z2S_Shuffle(st, SPIRV_KIND_VEC4, floats, Z2S_ConstF4(st, 0, 0, 0, 0), {0, 1, 2, 3});
}

/* (float, float, -, -) -> two doubles (bits). */
uint32
FloatToDoubleBody(ZNGI2SpirvState *st,
                  uint32 param)
{
   uint32 bits = Z2S_Bitcast(st, SPIRV_KIND_UVEC4, param);
   // Index 4 takes a zero from the second operand, so the result is (0, x, 0, y): each float
   // becomes the high word of one 64-bit lane. The parameter's z and w are not read, so callers
   // may leave anything there.
   uint32 placed = Z2S_Shuffle(st, SPIRV_KIND_UVEC4, bits,
                               Z2S_ConstV(st, SPIRV_KIND_UVEC4, 0, 0, 0, 0), {4, 0, 4, 1});
   uint32 v = Z2S_Bitcast(st, kU64, placed);
   uint32 sign = Bin(st, spv::OpBitwiseAnd, v, U64(st, 0x8000000000000000ull));
   uint32 e = Bin(st, spv::OpShiftRightLogical, Bin(st, spv::OpShiftLeftLogical, v, U64(st, 1)),
                  U64(st, 56));
   // Shifting out nine bits removes sign and exponent; shifting back by twelve aligns the mantissa
   // with the top of the 52-bit field. For 1.5f the mantissa's top bit moves from bit 22 of the
   // float to bit 51 of the double.
   uint32 m = Bin(st, spv::OpShiftRightLogical, Bin(st, spv::OpShiftLeftLogical, v, U64(st, 9)),
                  U64(st, 12));
   uint32 zero = Eq(st, e, 0);
   // Denormal floats are flushed to a signed zero, since their exponent of 0 is passed on
   // unchanged and would give their mantissa a different meaning in a double.
   uint32 m1 = Sel(st, zero, U64(st, 0), m);
   uint32 e1 = Sel(st, Eq(st, e, 255), U64(st, 2047), e);
   uint32 keep = Or(st, Eq(st, e1, 0), Eq(st, e1, 2047));
   // 0 and 2047 are already final. Other exponents are rebiased, for example 127 to 1023 for 1.0f;
   // adding 896 to a zero's exponent would make it a small nonzero number.
   uint32 e2 = Sel(st, keep, e1, Bin(st, spv::OpIAdd, e1, U64(st, 896)));
   uint32 r = Bin(st, spv::OpBitwiseOr, sign, Bin(st, spv::OpShiftLeftLogical, e2, U64(st, 52)));
   r = Bin(st, spv::OpBitwiseOr, r, m1);
   return Z2S_Bitcast(st, SPIRV_KIND_VEC4, r);
}

typedef uint32 (*HelperBody)(ZNGI2SpirvState *st, uint32 param);

uint32
ZNGI2Spirv_BuildHelperFunction(ZNGI2SpirvState *st,
                               HelperBody body)
{
   // The generated bodies compute in 64-bit integers, so a caller must have established int64
   // support first, as ZNGI2Spirv_TranslateDouble does before its emulated cases.
   VERIFY(st->features->int64);
   uint32 vec4 = Z2S_Type(st, SPIRV_KIND_VEC4);
   uint32 fnType = Z2S_FunctionType(st, vec4, vec4);
   uint32 fn = ZNGI2SpirvState_NewId(st);
   SpirvModule *m = &st->module;
   // A helper is requested in the middle of translating an instruction, and SPIR-V function
   // definitions cannot nest. The pushed section keeps the helper's instructions apart until it is
   // popped.
   SpirvEmit_PushSection(m, SPIRV_SECTION_AUX_FUNCTION_2);
   uint32 *ops = SpirvEmit_WriteInstruction(m, SPIRV_SECTION_FUNCTION, spv::OpFunction, 4);
   ops[0] = vec4;
   ops[1] = fn;
   ops[2] = spv::FunctionControlMaskNone;
   ops[3] = fnType;
   uint32 param = ZNGI2SpirvState_NewId(st);
   SpirvEmit_Instruction2(m, SPIRV_SECTION_FUNCTION, spv::OpFunctionParameter, vec4, param);
   SpirvEmit_Label(m, ZNGI2SpirvState_NewId(st));
   // The body emits instructions while it computes its result id, so it must run after the label
   // and before the return is written.
   uint32 result = body(st, param);
   SpirvEmit_WriteInstruction(m, SPIRV_SECTION_FUNCTION, spv::OpReturnValue, 1)[0] = result;
   // The return ends the block but is written as a raw instruction, so the open-block flag is
   // cleared by hand.
   m->blockOpen = FALSE;
   SpirvEmit_WriteInstruction(m, SPIRV_SECTION_FUNCTION, spv::OpFunctionEnd, 0);
   SpirvEmit_PopSection(m);
   return fn;
}

uint32
Call(ZNGI2SpirvState *st,
     uint32 fn,
     uint32 value)
{
   return Z2S_Op(st, spv::OpFunctionCall, SPIRV_KIND_VEC4, {fn, value});
}

/* Spreads a two-lane value over the written components: the k-th gets lane k. */
uint32
SpreadLanes(ZNGI2SpirvState *st,
            uint32 kind4,
            uint32 twoLanes,
            uint32 mask)
{
   uint32 sel[4];
   uint32 k = 0;
   for (uint32 c = 0; c < 4; c++) {
      // Components outside the mask get lane 0 as filler. For a mask of y and w the selectors are
      // 0, 0, 0, 1. A third written component would repeat lane 1, so callers limit the mask to
      // two.
      sel[c] = ((mask >> c) & 1u) ? (k < 2 ? k++ : 1) : 0;
   }
   return Z2S_Shuffle(st, kind4, twoLanes, twoLanes, {sel[0], sel[1], sel[2], sel[3]});
}

uint32
DestMask(const ZNGIToken *t)
{
   return ZNGI_DST_MASK(t->instr.dst[0][ZNGI_DST_WORD_FIRST]);
}

uint32
ToD(ZNGI2SpirvState *st,
    uint32 v)
{
   return Z2S_Bitcast(st, SPIRV_KIND_DVEC2, v);
}

uint32
FromD(ZNGI2SpirvState *st,
      uint32 d)
{
   return Z2S_Bitcast(st, SPIRV_KIND_VEC4, d);
}

void
StoreDouble(ZNGI2SpirvState *st,
            const ZNGIToken *t,
            uint32 value,
            Bool saturate)
{
   ZNGI2Spirv_StoreDest(st, t, 0, value, saturate, SPIRV_KIND_DVEC2);
}

} // namespace


uint32
ZNGI2Spirv_DoubleToFloat(ZNGI2SpirvState *st,
                         uint32 value)
{
   // 0 is not a valid SPIR-V id, so it marks a function that has not been built yet.
   if (st->doubleToFloatFn == 0) {
      st->doubleToFloatFn = ZNGI2Spirv_BuildHelperFunction(st, DoubleToFloatBody);
   }
   return Call(st, st->doubleToFloatFn, value);
}


uint32
ZNGI2Spirv_FloatToDouble(ZNGI2SpirvState *st,
                         uint32 value)
{
   if (st->floatToDoubleFn == 0) {
      st->floatToDoubleFn = ZNGI2Spirv_BuildHelperFunction(st, FloatToDoubleBody);
   }
   return Call(st, st->floatToDoubleFn, value);
}


/*
 * Long on purpose: one case per double-precision opcode, each with its
 * native form and, for devices without float64, its emulation on 64-bit
 * integers side by side, after the checks they share.
 */
Bool
ZNGI2Spirv_TranslateDouble(ZNGI2SpirvState *st,
                           const ZNGIToken *t)
{
   uint32 opcode = ZNGI_INSTR_OPCODE(t->word0);
   Bool native = st->features->float64 != 0;
   Bool sat = Z2S_Saturates(t);
   uint32 mask = DestMask(t);
   auto src = [&](uint32 n) { return ZNGI2Spirv_FetchSource(st, t, n); };
   const uint32 k2 = SPIRV_KIND_DVEC2;

   // The native path does not depend on int64, so the requirement applies to emulation alone. TRUE
   // means the instruction was dealt with, even by a failed check; FALSE is left for opcodes the
   // switch does not know.
   if (!native && !ZNGI2Spirv_Check(st, st->features->int64 != 0,
                                     "doubles without float64 and int64")) {
      ZNGI2Spirv_ZeroDest(st, t, ZNGI_INSTR_NUM_DST(t->word0));
      return TRUE;
   }
   // A double fills two components, so the mask has to be xy, zw or all four; another mask would
   // write half a double.
   if (ZNGIOpcodes_IsDoubleDest(opcode) &&
       !ZNGI2Spirv_Check(st, mask == 3 || mask == 12 || mask == 15, "double write mask")) {
      return TRUE;
   }

   switch (opcode) {
   case ZNGI_OP_DADD:
   case ZNGI_OP_DMUL:
   case ZNGI_OP_DDIV: {
      uint32 op = opcode == ZNGI_OP_DADD ? spv::OpFAdd
                  : opcode == ZNGI_OP_DMUL ? spv::OpFMul : spv::OpFDiv;
      if (native) {
         StoreDouble(st, t, FromD(st, Z2S_Op(st, op, k2, {ToD(st, src(0)), ToD(st, src(1))})), sat);
      } else {
         // Narrowing limits the emulated result to float precision and range: an operand of 1e300
         // already becomes infinity here.
         uint32 a = ZNGI2Spirv_DoubleToFloat(st, src(0));
         uint32 b = ZNGI2Spirv_DoubleToFloat(st, src(1));
         // The narrowed operands have zeros in z and w, so a division computes 0 / 0 there. That
         // does no harm, because the conversion back reads x and y alone.
         StoreDouble(st, t, ZNGI2Spirv_FloatToDouble(st, Z2S_Op(st, op, SPIRV_KIND_VEC4, {a, b})),
                     sat);
      }
      return TRUE;
   }
   case ZNGI_OP_DRSQ:
   case ZNGI_OP_DFRC: {
      uint32 g = opcode == ZNGI_OP_DRSQ ? GLSLstd450InverseSqrt : GLSLstd450Fract;
      if (native) {
         uint32 d = ToD(st, src(0));
         uint32 r;
         // x - floor(x) equals the fraction for negative values too: -1.25 - (-2) = 0.75.
         if (opcode == ZNGI_OP_DFRC && st->features->doubleFractByFloor) {
            r = Z2S_Op(st, spv::OpFSub, k2, {d, Z2S_Unary(st, Z2S_GLSL(GLSLstd450Floor), k2, d)});
         } else {
            r = Z2S_Unary(st, Z2S_GLSL(g), k2, d);
         }
         StoreDouble(st, t, FromD(st, r), sat);
      } else {
         uint32 a = ZNGI2Spirv_DoubleToFloat(st, src(0));
         StoreDouble(st, t, ZNGI2Spirv_FloatToDouble(
                               st, Z2S_Unary(st, Z2S_GLSL(g), SPIRV_KIND_VEC4, a)), sat);
      }
      return TRUE;
   }
   case ZNGI_OP_DRCP:
      if (native) {
         StoreDouble(st, t, FromD(st, Z2S_Op(st, spv::OpFDiv, k2,
                                             {SpirvEmit_ConstantDouble2(&st->module, 1.0, 1.0),
                                              ToD(st, src(0))})), sat);
      } else {
         uint32 a = ZNGI2Spirv_DoubleToFloat(st, src(0));
         StoreDouble(st, t, ZNGI2Spirv_FloatToDouble(
                               st, Z2S_Op(st, spv::OpFDiv, SPIRV_KIND_VEC4,
                                          {Z2S_ConstF4(st, 1, 1, 1, 1), a})), sat);
      }
      return TRUE;
   case ZNGI_OP_DFMA:
      if (native) {
         StoreDouble(st, t, FromD(st, Z2S_Ternary(st, Z2S_GLSL(GLSLstd450Fma), k2, ToD(st, src(0)),
                                                  ToD(st, src(1)), ToD(st, src(2)))), sat);
      } else {
         uint32 a = ZNGI2Spirv_DoubleToFloat(st, src(0));
         uint32 b = ZNGI2Spirv_DoubleToFloat(st, src(1));
         uint32 c = ZNGI2Spirv_DoubleToFloat(st, src(2));
         StoreDouble(st, t, ZNGI2Spirv_FloatToDouble(
                               st, Z2S_Ternary(st, Z2S_GLSL(GLSLstd450Fma), SPIRV_KIND_VEC4, a, b, c)),
                     sat);
      }
      return TRUE;
   case ZNGI_OP_DMOV:
      // The fetched bit pattern is stored without conversion on both paths, so a move keeps full
      // double precision even where arithmetic is emulated.
      StoreDouble(st, t, src(0), sat);
      return TRUE;
   case ZNGI_OP_DMOVC: {
      uint32 c = Z2S_Bitcast(st, SPIRV_KIND_IVEC4, src(0));
      // Each condition is one 32-bit word but selects a whole double, so x is doubled over xy and
      // y over zw. With x = 1 and y = 0 the result is xy of source 1 and zw of source 2.
      c = Z2S_Shuffle(st, SPIRV_KIND_IVEC4, c, c, {0, 0, 1, 1});
      uint32 b = Z2S_Op(st, spv::OpINotEqual, SPIRV_KIND_BOOL + 3,
                        {c, Z2S_ConstV(st, SPIRV_KIND_IVEC4, 0, 0, 0, 0)});
      StoreDouble(st, t, Z2S_Select(st, SPIRV_KIND_VEC4, b, src(1), src(2)), sat);
      return TRUE;
   }
   case ZNGI_OP_DMAX:
   case ZNGI_OP_DMIN: {
      uint32 cmpOp = opcode == ZNGI_OP_DMAX ? spv::OpFOrdGreaterThanEqual : spv::OpFOrdLessThan;
      if (native) {
         uint32 a = ToD(st, src(0));
         uint32 b = ToD(st, src(1));
         // A NaN operand loses to a number: if b is NaN, a is taken; if a is NaN, the ordered
         // comparison is false and b is taken. The result is NaN when both are.
         uint32 c = Or(st, Z2S_Op(st, spv::OpIsNan, kB2, {b}), Z2S_Op(st, cmpOp, kB2, {a, b}));
         StoreDouble(st, t, FromD(st, Z2S_Select(st, k2, c, a, b)), sat);
      } else {
         uint32 a = ZNGI2Spirv_DoubleToFloat(st, src(0));
         uint32 b = ZNGI2Spirv_DoubleToFloat(st, src(1));
         uint32 c = Z2S_Op(st, spv::OpLogicalOr, SPIRV_KIND_BOOL + 3,
                           {Z2S_Op(st, spv::OpIsNan, SPIRV_KIND_BOOL + 3, {b}),
                            Z2S_Op(st, cmpOp, SPIRV_KIND_BOOL + 3, {a, b})});
         StoreDouble(st, t, ZNGI2Spirv_FloatToDouble(st, Z2S_Select(st, SPIRV_KIND_VEC4, c, a, b)),
                     sat);
      }
      return TRUE;
   }
   case ZNGI_OP_DEQ:
   case ZNGI_OP_DGE:
   case ZNGI_OP_DLT:
   case ZNGI_OP_DNE: {
      // With a NaN operand the ordered comparisons are false, while the unordered "not equal" is
      // true.
      uint32 op = opcode == ZNGI_OP_DEQ ? spv::OpFOrdEqual
                  : opcode == ZNGI_OP_DGE ? spv::OpFOrdGreaterThanEqual
                  : opcode == ZNGI_OP_DLT ? spv::OpFOrdLessThan : spv::OpFUnordNotEqual;
      if (!ZNGI2Spirv_Check(st, Z2S_PopCount(mask) <= 2, "double comparison mask")) {
         return TRUE;
      }
      uint32 b2;
      if (native) {
         b2 = Z2S_Op(st, op, kB2, {ToD(st, src(0)), ToD(st, src(1))});
      } else {
         // Operands are compared after narrowing, so doubles that differ only beyond float
         // precision, such as 1 and 1 + 2^-40, compare as equal here.
         uint32 a = Z2S_ExtractN(st, SPIRV_KIND_VEC2, ZNGI2Spirv_DoubleToFloat(st, src(0)), 0);
         uint32 b = Z2S_ExtractN(st, SPIRV_KIND_VEC2, ZNGI2Spirv_DoubleToFloat(st, src(1)), 0);
         b2 = Z2S_Op(st, op, kB2, {a, b});
      }
      // A true result is an integer with all bits set, a false one is 0; the bits are then carried
      // in a float vector unchanged.
      uint32 i2 = Z2S_Select(st, SPIRV_KIND_INT32 + 1, b2,
                             Z2S_ConstV(st, SPIRV_KIND_INT32 + 1, ~0u, ~0u, 0, 0),
                             Z2S_ConstV(st, SPIRV_KIND_INT32 + 1, 0, 0, 0, 0));
      uint32 v = Z2S_Bitcast(st, SPIRV_KIND_VEC4, SpreadLanes(st, SPIRV_KIND_IVEC4, i2, mask));
      ZNGI2Spirv_StoreDest(st, t, 0, v, sat, SPIRV_KIND_VEC4);
      return TRUE;
   }
   case ZNGI_OP_FTOD:
   case ZNGI_OP_ITOD:
   case ZNGI_OP_UTOD: {
      if (!ZNGI2Spirv_Check(st, !sat, "saturated conversion to double")) {
         return TRUE;
      }
      uint32 s = src(0);
      uint32 v;
      if (native) {
         uint32 op = opcode == ZNGI_OP_FTOD ? spv::OpFConvert
                     : opcode == ZNGI_OP_ITOD ? spv::OpConvertSToF : spv::OpConvertUToF;
         uint32 kind = opcode == ZNGI_OP_FTOD ? SPIRV_KIND_VEC2
                       : opcode == ZNGI_OP_ITOD ? SPIRV_KIND_INT32 + 1 : SPIRV_KIND_UINT32 + 1;
         uint32 xy = Z2S_ExtractN(st, SPIRV_KIND_VEC2, s, 0);
         if (kind != SPIRV_KIND_VEC2) {
            xy = Z2S_Bitcast(st, kind, xy);
         }
         v = FromD(st, Z2S_Op(st, op, k2, {xy}));
      } else {
         if (opcode == ZNGI_OP_ITOD) {
            // Going through float rounds integers that need more than 24 significant bits;
            // 16777217, for example, has no exact float.
            s = Z2S_Op(st, spv::OpConvertSToF, SPIRV_KIND_VEC4, {Z2S_Bitcast(st, SPIRV_KIND_IVEC4, s)});
         } else if (opcode == ZNGI_OP_UTOD) {
            s = Z2S_Op(st, spv::OpConvertUToF, SPIRV_KIND_VEC4, {Z2S_Bitcast(st, SPIRV_KIND_UVEC4, s)});
         }
         v = ZNGI2Spirv_FloatToDouble(st, s);
      }
      StoreDouble(st, t, v, FALSE);
      return TRUE;
   }
   case ZNGI_OP_DTOF:
   case ZNGI_OP_DTOI:
   case ZNGI_OP_DTOU: {
      if (!ZNGI2Spirv_Check(st, !sat && Z2S_PopCount(mask) <= 2, "conversion from double")) {
         return TRUE;
      }
      uint32 r;
      if (native) {
         uint32 d = ToD(st, src(0));
         if (opcode == ZNGI_OP_DTOF) {
            r = Z2S_Op(st, spv::OpFConvert, SPIRV_KIND_VEC2, {d});
         } else {
            Bool s = opcode == ZNGI_OP_DTOI;
            uint32 kind = s ? SPIRV_KIND_INT32 + 1 : SPIRV_KIND_UINT32 + 1;
            r = Z2S_Op(st, s ? spv::OpConvertFToS : spv::OpConvertFToU, kind, {d});
            // SPIR-V leaves the conversion of NaN to an integer undefined, so here the result is
            // replaced by 0 explicitly.
            if (st->features->vendorWorkarounds) {
               uint32 nan = Z2S_Op(st, spv::OpIsNan, kB2, {d});
               r = Z2S_Select(st, kind, nan, Z2S_ConstV(st, kind, 0, 0, 0, 0), r);
            }
            r = Z2S_Bitcast(st, SPIRV_KIND_VEC2, r);
         }
      } else {
         uint32 f = Z2S_ExtractN(st, SPIRV_KIND_VEC2, ZNGI2Spirv_DoubleToFloat(st, src(0)), 0);
         if (opcode == ZNGI_OP_DTOF) {
            r = f;
         } else {
            Bool s = opcode == ZNGI_OP_DTOI;
            uint32 kind = s ? SPIRV_KIND_INT32 + 1 : SPIRV_KIND_UINT32 + 1;
            r = Z2S_Bitcast(st, SPIRV_KIND_VEC2,
                            Z2S_Op(st, s ? spv::OpConvertFToS : spv::OpConvertFToU, kind, {f}));
         }
      }
      ZNGI2Spirv_StoreDest(st, t, 0, SpreadLanes(st, SPIRV_KIND_VEC4, r, mask), FALSE,
                           SPIRV_KIND_VEC4);
      return TRUE;
   }
   default:
      return FALSE;
   }
}
