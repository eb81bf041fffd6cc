/*
 * zngi2spirvInstr.cpp --
 *
 *    One ZNGI instruction into SPIR-V: a dispatch on the opcode into short
 *    inline sequences, a few generic forms, the expansions that give
 *    Direct3D semantics (comparisons as -1/0, division by zero, bit
 *    searches, bit fields, half packing), structured control flow and
 *    subroutines. Resource access is in zngi2spirvResource.cpp, double
 *    precision in zngi2spirvDouble.cpp.
 */

#include "hostops/shim/zngi2spirvInt.h"

#include "base/log.h"
#include "base/util.h"
#include "lib/zngi/zngiOpcodes.h"

#include "spirv/unified1/GLSL.std.450.h"
#include "spirv/unified1/spirv.hpp"

#include <cstring>

namespace {

// The file works on whole vec4 registers. Values travel as kV4, and the int and uint kinds are bit
// views of the same 128 bits, so moving between them is a bitcast and never a conversion.
constexpr uint32 kV4 = SPIRV_KIND_VEC4;
constexpr uint32 kI4 = SPIRV_KIND_IVEC4;
constexpr uint32 kU4 = SPIRV_KIND_UVEC4;
// The four-component boolean, which is the result kind of a component-wise comparison and the
// condition kind of a component-wise select. The sum relies on the boolean kinds being numbered in
// order of their component count.
constexpr uint32 kB4 = SPIRV_KIND_BOOL + 3;

struct InstrRow;

/* Writes one instruction of a shape, with the operation and view of its row. */
typedef void (*Emitter)(ZNGI2SpirvState *st, const ZNGIToken *t, const InstrRow *row);

/* What must hold before a row's instruction is written. */
enum Guard : uint8 {
   // Must stay the zero value: table rows that no list fills are value-initialised, and zero then
   // reads as no guard.
   GUARD_NONE,
   GUARD_IN_SELECTION,   /* the innermost construct is an if */
   GUARD_IN_LOOP,        /* the innermost construct is a loop */
   GUARD_IN_SWITCH,      /* the innermost construct is a switch */
   // Tested against every open frame and not just the innermost, because a break usually sits in
   // an if within the loop or switch it leaves.
   GUARD_BREAKABLE,      /* a loop or a switch is open */
   GUARD_LOOP_OPEN,      /* a loop is open */
   GUARD_PIXEL_SHADER,
};

/*
 * How an opcode is translated: the shape's emitter, the SPIR-V (or
 * GLSL.std.450) operation it writes, the view its operands are taken in,
 * whether the saturate flag reaches the store, a capability the opcode
 * needs, the guard with its failure text, and the builder's step for the
 * structured constructs. A row without an emitter is resource access,
 * double precision, or not translated.
 */
struct InstrRow {
   Emitter emit;
   // Either a core opcode or a GLSL.std.450 number wrapped by Z2S_GLSL. Z2S_Unary, Z2S_Binary and
   // Z2S_Ternary are handed both sorts here, while Z2S_Op and Z2S_OpT are given core opcodes only,
   // so an emitter's choice of writer limits what its rows may hold.
   uint32 op;
   uint32 kind;
   // Read only through SaturateIf, that is by Copy and ToFloat. The other emitters either test the
   // instruction's flag themselves or store unsaturated, so changing this value in one of their
   // rows has no effect.
   Bool sat;
   Guard guard;
   uint32 capability;
   const char *what;
   // Called by Step and by no other emitter; a row that uses Step must set it, and the rest leave
   // it NULL.
   void (*step)(SpirvModule *module);
};

// Returns the id of the loaded source value. Such an id is immutable, so an instruction with two
// destinations loads its sources first and stores afterwards; a destination that is also a source
// register then can't disturb the second result.
uint32
Src(ZNGI2SpirvState *st,
    const ZNGIToken *t,
    uint32 n)
{
   return ZNGI2Spirv_FetchSource(st, t, n);
}

uint32
SrcAs(ZNGI2SpirvState *st,
      const ZNGIToken *t,
      uint32 n,
      uint32 kind)
{
   return Z2S_Bitcast(st, kind, Src(st, t, n));
}

// The single path to a destination register. The value must already be a vec4, so integer results
// go through StoreBits, which casts them first.
void
Store(ZNGI2SpirvState *st,
      const ZNGIToken *t,
      uint32 n,
      uint32 value,
      Bool saturate)
{
   ZNGI2Spirv_StoreDest(st, t, n, value, saturate, kV4);
}

/* Stores an int or uint vector result (bits). */
void
StoreBits(ZNGI2SpirvState *st,
          const ZNGIToken *t,
          uint32 n,
          uint32 value)
{
   // Never saturated: the components hold integer bits, and a clamp to 0..1 would read them as
   // floats and destroy them.
   Store(st, t, n, Z2S_Bitcast(st, kV4, value), FALSE);
}

// Tells whether result n is wanted. The count is tested first so that dst[n] isn't read for an
// operand the instruction doesn't have; a null register file means the operand is present but its
// result is thrown away.
Bool
HasDest(const ZNGIToken *t,
        uint32 n)
{
   return n < ZNGI_INSTR_NUM_DST(t->word0) &&
          ZNGI_DST_FILE(t->instr.dst[n][ZNGI_DST_WORD_FIRST]) != ZNGI_FILE_NULL;
}

uint32
ZeroI4(ZNGI2SpirvState *st)
{
   return Z2S_ConstV(st, kI4, 0, 0, 0, 0);
}

uint32
SplatI4(ZNGI2SpirvState *st,
        uint32 v)
{
   return Z2S_ConstV(st, kI4, v, v, v, v);
}

uint32
SplatU4(ZNGI2SpirvState *st,
        uint32 v)
{
   return Z2S_ConstV(st, kU4, v, v, v, v);
}

uint32
SplatF4(ZNGI2SpirvState *st,
        float f)
{
   return Z2S_ConstF4(st, f, f, f, f);
}

/* A zero of the same sign for a denormal argument. */
uint32
FlushDenormals(ZNGI2SpirvState *st,
               uint32 v)
{
   // Done on the bits, since float arithmetic might itself flush the value. An exponent field of 0
   // means a zero or a denormal, and either keeps its sign bit alone: 0x80000001 becomes
   // 0x80000000, while 0x3F800000 passes unchanged.
   uint32 bits = Z2S_Bitcast(st, kU4, v);
   uint32 exp = Z2S_Op(st, spv::OpBitwiseAnd, kU4, {bits, SplatU4(st, 0x7F800000u)});
   uint32 normal = Z2S_Op(st, spv::OpINotEqual, kB4, {exp, SplatU4(st, 0)});
   uint32 sign = Z2S_Op(st, spv::OpBitwiseAnd, kU4, {bits, SplatU4(st, 0x80000000u)});
   return Z2S_Bitcast(st, kV4, Z2S_Select(st, kU4, normal, bits, sign));
}

void
FloatUnary(ZNGI2SpirvState *st,
           const ZNGIToken *t,
           const InstrRow *row)
{
   uint32 op = row->op;
   uint32 a = Src(st, t, 0);
   // These three operations turn a tiny input into a large difference. The ceiling of 1e-40 is 1
   // if the denormal is kept and 0 if it is flushed, and the floor of -1e-40 is -1 or -0, so the
   // flush has to come before the operation.
   if (st->features->flushDenormalsBeforeRounding &&
       (op == Z2S_GLSL(GLSLstd450Floor) || op == Z2S_GLSL(GLSLstd450Ceil) ||
        op == Z2S_GLSL(GLSLstd450Fract))) {
      a = FlushDenormals(st, a);
   }
   Store(st, t, 0, Z2S_Unary(st, op, kV4, a), Z2S_Saturates(t));
}

void
FloatBinary(ZNGI2SpirvState *st,
            const ZNGIToken *t,
            const InstrRow *row)
{
   uint32 op = row->op;
   Store(st, t, 0, Z2S_Binary(st, op, kV4, Src(st, t, 0), Src(st, t, 1)), Z2S_Saturates(t));
}

// Both operands are taken in the row's view, which matters to operations such as the signed and
// unsigned minimum: 0xFFFFFFFF is -1 to one and the largest value to the other.
void
IntBinary(ZNGI2SpirvState *st,
          const ZNGIToken *t,
          const InstrRow *row)
{
   uint32 op = row->op;
   uint32 kind = row->kind;
   StoreBits(st, t, 0, Z2S_Binary(st, op, kind, SrcAs(st, t, 0, kind), SrcAs(st, t, 1, kind)));
}

/* A shift by the low 5 bits of the count: a count of 32 or more is undefined in SPIR-V. */
void
Shift(ZNGI2SpirvState *st,
      const ZNGIToken *t,
      const InstrRow *row)
{
   uint32 op = row->op;
   uint32 kind = row->kind;
   uint32 count = Z2S_Op(st, spv::OpBitwiseAnd, kU4, {SrcAs(st, t, 1, kU4), SplatU4(st, 31)});
   StoreBits(st, t, 0, Z2S_Binary(st, op, kind, SrcAs(st, t, 0, kind), count));
}

void
IntUnary(ZNGI2SpirvState *st,
         const ZNGIToken *t,
         const InstrRow *row)
{
   StoreBits(st, t, 0, Z2S_Unary(st, row->op, row->kind, SrcAs(st, t, 0, row->kind)));
}

// Compares component by component and stores a mask for each. The mask isn't saturated, because
// all ones read as a float is a NaN. Float rows use ordered comparisons, false when either operand
// is NaN, except for NE, which is unordered and therefore true.
void
Compare(ZNGI2SpirvState *st,
        const ZNGIToken *t,
        const InstrRow *row)
{
   uint32 op = row->op;
   uint32 kind = row->kind;
   uint32 a = kind == kV4 ? Src(st, t, 0) : SrcAs(st, t, 0, kind);
   uint32 b = kind == kV4 ? Src(st, t, 1) : SrcAs(st, t, 1, kind);
   Store(st, t, 0, Z2S_BoolToMask(st, Z2S_Op(st, op, kB4, {a, b})), FALSE);
}

// Decodes the operand again only to look at its abs and negate flags; nothing is emitted.
Bool
SourceHasModifier(const ZNGIToken *t,
                  uint32 n)
{
   ZNGI2SpirvOperand op;
   ZNGI2Spirv_DecodeSource(t, n, &op);
   return op.abs || op.negate;
}

void
MinMax(ZNGI2SpirvState *st,
       const ZNGIToken *t,
       const InstrRow *row)
{
   // The row's operation serves only to tell max from min; the instruction actually written
   // depends on the source modifiers.
   Bool max = row->op == Z2S_GLSL(GLSLstd450NMax);
   uint32 a = Src(st, t, 0);
   uint32 b = Src(st, t, 1);
   uint32 r;
   // With a modifier on either source the result is built from a comparison and a select, keeping
   // the rule that a NaN loses to a number. If b is NaN, n is true and a is chosen; if a is NaN,
   // the ordered comparison is false and b is chosen. On equal operands max takes a and min takes
   // b.
   if (SourceHasModifier(t, 0) || SourceHasModifier(t, 1)) {
      uint32 c = Z2S_Op(st, max ? spv::OpFOrdGreaterThanEqual : spv::OpFOrdLessThan, kB4, {a, b});
      uint32 n = Z2S_Op(st, spv::OpIsNan, kB4, {b});
      r = Z2S_Select(st, kV4, Z2S_Op(st, spv::OpLogicalOr, kB4, {n, c}), a, b);
   } else {
      /* With one NaN operand the other one is the result. */
      r = Z2S_Binary(st, Z2S_GLSL(max ? GLSLstd450NMax : GLSLstd450NMin), kV4, a, b);
   }
   Store(st, t, 0, r, Z2S_Saturates(t));
}

// Only the leading components named by the row's kind take part: DP2 of (1, 2, 3, 4) and (1, 1, 1,
// 1) is 3, where DP4 gives 10. The scalar is copied to all four components so that any write mask
// finds it.
void
Dot(ZNGI2SpirvState *st,
    const ZNGIToken *t,
    const InstrRow *row)
{
   uint32 k = row->kind;
   uint32 a = Z2S_ExtractN(st, k, Src(st, t, 0), 0);
   uint32 b = Z2S_ExtractN(st, k, Src(st, t, 1), 0);
   uint32 d = Z2S_Op(st, spv::OpDot, SPIRV_KIND_FLOAT32, {a, b});
   Store(st, t, 0, Z2S_Splat(st, kV4, d), Z2S_Saturates(t));
}

// Clamps by compare and select around the conversion, so the conversion only ever sees values it
// is defined for. The results for values too large are put in afterwards.
void
FloatToInt(ZNGI2SpirvState *st,
           const ZNGIToken *t,
           const InstrRow *row)
{
   Bool isSigned = row->kind == kI4;
   /*
    * Saturated, NaN giving 0, on every device: the plain conversion of a
    * value out of range is undefined.
    */
   uint32 a = Src(st, t, 0);
   uint32 r;
   if (isSigned) {
      // NaN is replaced before the range tests, because it fails every ordered comparison and
      // would otherwise be taken for a value below the range and become -2147483648.
      uint32 nan = Z2S_Op(st, spv::OpIsNan, kB4, {a});
      uint32 x = Z2S_Select(st, kV4, nan, SplatF4(st, 0.0f), a);
      // The lower bound is exactly representable as a float and converts without overflow, so a
      // clamp is enough: -3e9 becomes -2147483648.
      uint32 low = SplatF4(st, -2147483648.0f);
      uint32 ge = Z2S_Op(st, spv::OpFOrdGreaterThanEqual, kB4, {x, low});
      x = Z2S_Select(st, kV4, ge, x, low);
      // The largest int, 2147483647, has no exact float, so the test is against 2 to the power 31.
      // An input of 3e9 sets high, is converted as 0 and then replaced by 0x7FFFFFFF.
      uint32 high = Z2S_Op(st, spv::OpFOrdGreaterThanEqual, kB4, {x, SplatF4(st, 2147483648.0f)});
      /* Keep the conversion itself in range. */
      uint32 safe = Z2S_Select(st, kV4, high, SplatF4(st, 0.0f), x);
      r = Z2S_Op(st, spv::OpConvertFToS, kI4, {safe});
      r = Z2S_Select(st, kI4, high, SplatI4(st, 0x7FFFFFFFu), r);
   } else {
      // One ordered test covers both negative numbers and NaN, as each fails it and becomes 0. So
      // -5 gives 0, and 5e9 reaches the upper test and gives 0xFFFFFFFF.
      uint32 ge0 = Z2S_Op(st, spv::OpFOrdGreaterThanEqual, kB4, {a, SplatF4(st, 0.0f)});
      uint32 x = Z2S_Select(st, kV4, ge0, a, SplatF4(st, 0.0f));
      uint32 high = Z2S_Op(st, spv::OpFOrdGreaterThanEqual, kB4, {x, SplatF4(st, 4294967296.0f)});
      uint32 safe = Z2S_Select(st, kV4, high, SplatF4(st, 0.0f), x);
      r = Z2S_Op(st, spv::OpConvertFToU, kU4, {safe});
      r = Z2S_Select(st, kU4, high, SplatU4(st, 0xFFFFFFFFu), r);
   }
   StoreBits(st, t, 0, r);
}

void
HalfToFloat(ZNGI2SpirvState *st,
            const ZNGIToken *t,
            const InstrRow *)
{
   uint32 u = SrcAs(st, t, 0, kU4);
   uint32 c[4];
   for (uint32 i = 0; i < 4; i++) {
      uint32 x = Z2S_Extract(st, SPIRV_KIND_UINT32, u, i);
      // Only the low 16 bits of each component are the half. The unpack makes two floats, the
      // first from the low bits, and the mask keeps stray high bits out of the second: 0xABCD3C00
      // is reduced to 0x3C00 and gives 1.0.
      x = Z2S_Op(st, spv::OpBitwiseAnd, SPIRV_KIND_UINT32, {x, Z2S_ConstU(st, 0xFFFF)});
      uint32 v2 = Z2S_Unary(st, Z2S_GLSL(GLSLstd450UnpackHalf2x16), SPIRV_KIND_VEC2, x);
      c[i] = Z2S_Extract(st, SPIRV_KIND_FLOAT32, v2, 0);
   }
   Store(st, t, 0, Z2S_Construct(st, kV4, {c[0], c[1], c[2], c[3]}), FALSE);
}

// Converts with rounding toward zero for normal halves, while NaN and infinity pass through. The
// input is prepared as a float that needs no rounding, so that the rounding the device uses for
// the pack doesn't show.
void
FloatToHalf(ZNGI2SpirvState *st,
            const ZNGIToken *t,
            const InstrRow *)
{
   uint32 x = Src(st, t, 0);
   uint32 special = Z2S_Op(st, spv::OpLogicalOr, kB4,
                           {Z2S_Op(st, spv::OpIsNan, kB4, {x}), Z2S_Op(st, spv::OpIsInf, kB4, {x})});
   // 65504 is the largest finite half. Without the clamp, 65520 could round up to infinity; with
   // it the result is 0x7BFF.
   uint32 c = Z2S_Ternary(st, Z2S_GLSL(GLSLstd450FClamp), kV4, x, SplatF4(st, -65504.0f),
                          SplatF4(st, 65504.0f));
   // A float has 23 mantissa bits and a half has 10, so the low 13 are cleared. 0x3F801FFF, just
   // under the next half above 1.0, becomes 0x3F800000 and packs to 0x3C00 instead of rounding up
   // to 0x3C01.
   c = Z2S_Bitcast(st, kV4, Z2S_Op(st, spv::OpBitwiseAnd, kU4,
                                   {Z2S_Bitcast(st, kU4, c), SplatU4(st, 0xFFFFE000u)}));
   // NaN and infinity take the untouched input: the clamp would turn infinity into 65504, and its
   // result for NaN is undefined.
   uint32 v = Z2S_Select(st, kV4, special, x, c);
   uint32 r[4];
   for (uint32 i = 0; i < 4; i++) {
      uint32 e = Z2S_Extract(st, SPIRV_KIND_FLOAT32, v, i);
      // The pack takes two floats. A zero in the second leaves the upper 16 bits of the result
      // clear.
      uint32 pair = Z2S_Construct(st, SPIRV_KIND_VEC2, {e, Z2S_ConstF(st, 0.0f)});
      r[i] = Z2S_Unary(st, Z2S_GLSL(GLSLstd450PackHalf2x16), SPIRV_KIND_UINT32, pair);
   }
   StoreBits(st, t, 0, Z2S_Construct(st, kU4, {r[0], r[1], r[2], r[3]}));
}

// The 64-bit product comes back as a pair with the low half in member 0 and the high half in
// member 1, and the destinations take them the other way round. For UMUL, 0x80000000 times 4 is
// 0x200000000, so destination 0 gets 2 and destination 1 gets 0.
void
MulExtended(ZNGI2SpirvState *st,
            const ZNGIToken *t,
            const InstrRow *row)
{
   uint32 kind = row->kind;
   uint32 a = SrcAs(st, t, 0, kind);
   uint32 b = SrcAs(st, t, 1, kind);
   uint32 type = kind == kI4 ? st->intPairType : st->uintPairType;
   uint32 r = Z2S_OpT(st, row->op, type, {a, b});
   if (HasDest(t, 0)) {
      StoreBits(st, t, 0, Z2S_Op(st, spv::OpCompositeExtract, kind, {r, 1}));
   }
   if (HasDest(t, 1)) {
      StoreBits(st, t, 1, Z2S_Op(st, spv::OpCompositeExtract, kind, {r, 0}));
   }
}

// Here the pair's order matches the destinations: member 0 is the wrapped result and member 1 the
// carry or borrow as 0 or 1. UADDC of 0xFFFFFFFF and 2 gives 1 with carry 1; USUBB of 1 and 2
// gives 0xFFFFFFFF with borrow 1.
void
CarryBorrow(ZNGI2SpirvState *st,
            const ZNGIToken *t,
            const InstrRow *row)
{
   uint32 a = SrcAs(st, t, 0, kU4);
   uint32 b = SrcAs(st, t, 1, kU4);
   uint32 r = Z2S_OpT(st, row->op, st->uintPairType, {a, b});
   if (HasDest(t, 0)) {
      StoreBits(st, t, 0, Z2S_Op(st, spv::OpCompositeExtract, kU4, {r, 0}));
   }
   if (HasDest(t, 1)) {
      StoreBits(st, t, 1, Z2S_Op(st, spv::OpCompositeExtract, kU4, {r, 1}));
   }
}

// Gives quotient and remainder as all ones when the divisor is 0. SPIR-V leaves division by zero
// undefined, and choosing the result afterwards isn't enough, so the divisor itself is replaced by
// 1 in those components. 7 / 0 is computed as 7 / 1 and then overwritten with 0xFFFFFFFF.
void
Divide(ZNGI2SpirvState *st,
       const ZNGIToken *t,
       const InstrRow *row)
{
   uint32 kind = row->kind;
   Bool isSigned = kind == kI4;
   uint32 n = SrcAs(st, t, 0, kind);
   uint32 d = SrcAs(st, t, 1, kind);
   uint32 zero = Z2S_Op(st, spv::OpIEqual, kB4, {d, Z2S_ConstV(st, kind, 0, 0, 0, 0)});
   uint32 ones = Z2S_ConstV(st, kind, ~0u, ~0u, ~0u, ~0u);
   uint32 safe = Z2S_Select(st, kind, zero, Z2S_ConstV(st, kind, 1, 1, 1, 1), d);
   if (HasDest(t, 0)) {
      uint32 q = Z2S_Op(st, row->op, kind, {n, safe});
      StoreBits(st, t, 0, Z2S_Select(st, kind, zero, ones, q));
   }
   if (HasDest(t, 1)) {
      // The remainder is written with an unsigned modulo, so a signed division that asks for one
      // fails the translation instead of getting a wrong value.
      if (!ZNGI2Spirv_Check(st, !isSigned, "remainder of a signed division")) {
         return;
      }
      uint32 r = Z2S_Op(st, spv::OpUMod, kind, {n, safe});
      StoreBits(st, t, 1, Z2S_Select(st, kind, zero, ones, r));
   }
}

// The GLSL searches number the bit from the least significant end, whereas the result counts from
// the top, hence 31 - r. For 0x00010000 the search finds bit 16 and the result is 15. A search
// that finds nothing returns -1, which must be kept, as 31 - (-1) would give 32.
void
FirstBitHigh(ZNGI2SpirvState *st,
             const ZNGIToken *t,
             const InstrRow *row)
{
   uint32 a = SrcAs(st, t, 0, kI4);
   uint32 r = Z2S_Unary(st, row->op, kI4, a);
   uint32 minus1 = SplatI4(st, ~0u);
   uint32 found = Z2S_Op(st, spv::OpINotEqual, kB4, {r, minus1});
   uint32 fromTop = Z2S_Op(st, spv::OpISub, kI4, {SplatI4(st, 31), r});
   StoreBits(st, t, 0, Z2S_Select(st, kI4, found, fromTop, minus1));
}

void
BitField(ZNGI2SpirvState *st,
         const ZNGIToken *t,
         const InstrRow *row)
{
   // Sources are width, offset, value and, for an insert, the base value. Width and offset use
   // their low 5 bits, so a width of 32 counts as 0.
   uint32 width = Z2S_Op(st, spv::OpBitwiseAnd, kU4, {SrcAs(st, t, 0, kU4), SplatU4(st, 31)});
   uint32 offset = Z2S_Op(st, spv::OpBitwiseAnd, kU4, {SrcAs(st, t, 1, kU4), SplatU4(st, 31)});
   if (row->op == spv::OpBitFieldInsert) {
      /* By masks: the field's mask, cut at bit 31, is ((1 << width) - 1) << offset. */
      uint32 ones = Z2S_Op(st, spv::OpISub, kU4,
                           {Z2S_Op(st, spv::OpShiftLeftLogical, kU4, {SplatU4(st, 1), width}),
                            SplatU4(st, 1)});
      // With width 8 and offset 4, ones is 0xFF and mask is 0xFF0. Bits shifted past the top are
      // lost, which cuts off a field that is too long, and a width of 0 gives an empty mask that
      // leaves the base unchanged.
      uint32 mask = Z2S_Op(st, spv::OpShiftLeftLogical, kU4, {ones, offset});
      uint32 insert = Z2S_Op(st, spv::OpShiftLeftLogical, kU4, {SrcAs(st, t, 2, kU4), offset});
      uint32 kept = Z2S_Op(st, spv::OpBitwiseAnd, kU4,
                           {SrcAs(st, t, 3, kU4), Z2S_Op(st, spv::OpNot, kU4, {mask})});
      StoreBits(st, t, 0,
                Z2S_Op(st, spv::OpBitwiseOr, kU4,
                       {Z2S_Op(st, spv::OpBitwiseAnd, kU4, {insert, mask}), kept}));
      return;
   }
   /*
    * A field that reaches past bit 31 ends there (the value shifted right
    * by the offset); a width of 0 extracts nothing. Per component, since
    * the extraction takes a scalar offset and count.
    */
   uint32 kind = row->kind;
   uint32 scalar = Z2S_KindBase(kind);
   // The offset is at most 31, so room is 1 to 32 and can't wrap. With offset 24 and width 16,
   // room is 8 and only 8 bits are extracted; offset plus count beyond 32 would be undefined.
   uint32 room = Z2S_Op(st, spv::OpISub, kU4, {SplatU4(st, 32), offset});
   uint32 count = Z2S_Binary(st, Z2S_GLSL(GLSLstd450UMin), kU4, width, room);
   uint32 value = SrcAs(st, t, 2, kind);
   uint32 mask = ZNGI_DST_MASK(t->instr.dst[0][ZNGI_DST_WORD_FIRST]);
   uint32 result = Z2S_ConstV(st, kind, 0, 0, 0, 0);
   for (uint32 c = 0; c < 4; c++) {
      // Unwritten components stay 0 in the result and are left out by the store's mask, so no
      // extraction is emitted for them.
      if (((mask >> c) & 1u) == 0) {
         continue;
      }
      uint32 n = Z2S_Extract(st, SPIRV_KIND_UINT32, count, c);
      uint32 o = Z2S_Extract(st, SPIRV_KIND_UINT32, offset, c);
      uint32 v = Z2S_Extract(st, scalar, value, c);
      uint32 r = Z2S_Op(st, row->op, scalar, {v, o, n});
      result = Z2S_Op(st, spv::OpCompositeInsert, kind, {r, result, c});
   }
   StoreBits(st, t, 0, result);
}

// Adds up absolute byte differences onto source 2, skipping bytes where source 0 is 0. With r =
// 0x00000A05, s = 0x01010301 and acc = 10, the low bytes add 4 and 7, the two upper ones are
// skipped, and the result is 21. The sum wraps on overflow.
void
Msad(ZNGI2SpirvState *st,
     const ZNGIToken *t,
     const InstrRow *)
{
   uint32 r = SrcAs(st, t, 0, kU4);
   uint32 s = SrcAs(st, t, 1, kU4);
   uint32 acc = SrcAs(st, t, 2, kU4);
   for (uint32 shift = 0; shift < 32; shift += 8) {
      uint32 sh = SplatU4(st, shift);
      uint32 ff = SplatU4(st, 0xFF);
      uint32 rb = Z2S_Op(st, spv::OpBitwiseAnd, kU4, {Z2S_Op(st, spv::OpShiftRightLogical, kU4, {r, sh}), ff});
      uint32 sb = Z2S_Op(st, spv::OpBitwiseAnd, kU4, {Z2S_Op(st, spv::OpShiftRightLogical, kU4, {s, sh}), ff});
      // Both bytes are 0 to 255, so as ints their difference lies in -255 to 255 and the absolute
      // value is exact. An unsigned subtraction taken as it is would wrap for rb < sb.
      uint32 diff = Z2S_Op(st, spv::OpISub, kI4, {Z2S_Bitcast(st, kI4, rb), Z2S_Bitcast(st, kI4, sb)});
      diff = Z2S_Bitcast(st, kU4, Z2S_Unary(st, Z2S_GLSL(GLSLstd450SAbs), kI4, diff));
      uint32 sum = Z2S_Op(st, spv::OpIAdd, kU4, {acc, diff});
      uint32 skip = Z2S_Op(st, spv::OpIEqual, kB4, {rb, SplatU4(st, 0)});
      acc = Z2S_Select(st, kU4, skip, acc, sum);
   }
   StoreBits(st, t, 0, acc);
}

// Chooses per component by the integer bits of source 0, so a float -0.0 (0x80000000) counts as
// true.
void
Movc(ZNGI2SpirvState *st,
     const ZNGIToken *t,
     const InstrRow *)
{
   uint32 c = Z2S_Op(st, spv::OpINotEqual, kB4, {SrcAs(st, t, 0, kI4), ZeroI4(st)});
   uint32 a = Src(st, t, 1);
   uint32 b = Src(st, t, 2);
   uint32 r;
   // The same choice made with integer operations: each component of m is all ones or 0, so (a &
   // m) | (b & ~m) yields the bits of a or b unchanged. Both branches must keep giving the same
   // result.
   if (st->features->movcByMasks) {
      uint32 m = Z2S_Select(st, kI4, c, SplatI4(st, ~0u), ZeroI4(st));
      uint32 x = Z2S_Op(st, spv::OpBitwiseAnd, kI4, {Z2S_Bitcast(st, kI4, a), m});
      uint32 nm = Z2S_Op(st, spv::OpBitwiseXor, kI4, {m, SplatI4(st, ~0u)});
      uint32 y = Z2S_Op(st, spv::OpBitwiseAnd, kI4, {Z2S_Bitcast(st, kI4, b), nm});
      r = Z2S_Bitcast(st, kV4, Z2S_Op(st, spv::OpBitwiseOr, kI4, {x, y}));
   } else {
      r = Z2S_Select(st, kV4, c, a, b);
   }
   Store(st, t, 0, r, Z2S_Saturates(t));
}

// Where the condition isn't 0, destination 0 gets b and destination 1 gets a; elsewhere they get a
// and b. All three sources are loaded before the first store, as a swap usually names the same
// registers on both sides.
void
Swapc(ZNGI2SpirvState *st,
      const ZNGIToken *t,
      const InstrRow *)
{
   uint32 c = Z2S_Op(st, spv::OpINotEqual, kB4, {SrcAs(st, t, 0, kI4), ZeroI4(st)});
   uint32 a = Src(st, t, 1);
   uint32 b = Src(st, t, 2);
   if (HasDest(t, 0)) {
      Store(st, t, 0, Z2S_Select(st, kV4, c, b, a), FALSE);
   }
   if (HasDest(t, 1)) {
      Store(st, t, 1, Z2S_Select(st, kV4, c, a, b), FALSE);
   }
}

/*
 * Control flow and subroutines.
 */

Bool
ConstructOpen(const ZNGI2SpirvState *st)
{
   // The buffer holds one frame for each if, loop or switch not yet closed, so a size of 0 means
   // the code is at the top level of its function.
   return SpirvDynBuf_GetSize(&st->module.controlFrames) != 0;
}

/* The x of source 0 as an int, tested against 0 by the instruction's sense. */
uint32
Condition(ZNGI2SpirvState *st,
          const ZNGIToken *t,
          Bool scalarCheck)
{
   // Only x is tested, so the swizzle must repeat one component; otherwise the instruction would
   // depend on components that are ignored here. A failed check marks the translation as failed,
   // but this function still returns an id.
   if (scalarCheck) {
      ZNGI2SpirvOperand op;
      ZNGI2Spirv_DecodeSource(t, 0, &op);
      ZNGI2Spirv_Check(st, op.swizzle[0] == op.swizzle[1] && op.swizzle[1] == op.swizzle[2] &&
                              op.swizzle[2] == op.swizzle[3],
                       "condition of several components");
   }
   // The register is loaded as floats and cast back to an int, so the test is on bits: 0x80000000
   // is nonzero here although it is 0 as a float.
   uint32 x = Z2S_Bitcast(st, SPIRV_KIND_INT32,
                          Z2S_Extract(st, SPIRV_KIND_FLOAT32, Src(st, t, 0), 0));
   Bool nz = (t->word0 & ZNGI_INSTR_TEST_NZ) != 0;
   return Z2S_Op(st, nz ? spv::OpINotEqual : spv::OpIEqual, SPIRV_KIND_BOOL,
                 {x, Z2S_ConstI(st, 0)});
}

// Finds or creates the entry of a label. A call may come before the body, so the first mention of
// either reserves the function id and both then use it; SPIR-V allows a call to a function defined
// later. Returns NULL once the table is full, with the translation failed.
ZNGI2SpirvSubroutine *
Subroutine(ZNGI2SpirvState *st,
           uint32 label)
{
   for (uint32 i = 0; i < st->subroutineCount; i++) {
      if (st->subroutines[i].label == label) {
         return &st->subroutines[i];
      }
   }
   if (!ZNGI2Spirv_Check(st, st->subroutineCount < Z2S_MAX_SUBROUTINES, "too many subroutines")) {
      return NULL;
   }
   ZNGI2SpirvSubroutine *s = &st->subroutines[st->subroutineCount++];
   s->label = label;
   s->function = ZNGI2SpirvState_NewId(st);
   // Remembers the hull section in which the label was first met, normally that of the caller.
   // BeginSubroutine makes it current again for the body.
   s->hullSection = st->hullSection;
   return s;
}

void
Call(ZNGI2SpirvState *st,
     const ZNGIToken *t)
{
   ZNGI2SpirvSubroutine *s = Subroutine(st, ZNGI_LABEL_TARGET(t->instr.labelWord));
   if (s != NULL) {
      Z2S_OpT(st, spv::OpFunctionCall, st->context->voidTypeId, {s->function});
   }
}

void
Discard(ZNGI2SpirvState *st)
{
   // A demoted invocation goes on running as a helper, so the block stays open. OpKill ends its
   // block and therefore needs an open one, which is why a label is written first if there is
   // none.
   if (st->features->demote) {
      Z2S_Void(st, spv::OpDemoteToHelperInvocationEXT, {});
   } else {
      if (!st->module.blockOpen) {
         SpirvEmit_Label(&st->module, ZNGI2SpirvState_NewId(st));
      }
      SpirvEmit_Terminator(&st->module, spv::OpKill);
   }
}

void
Return(ZNGI2SpirvState *st)
{
   ZNGI2Spirv_StageReturn(st);
}

// Each conditional form becomes an if around the unconditional action, opened and closed within
// this call. The row's guard has run before the if is pushed, so it sees only the constructs of
// the program itself.
void
Conditional(ZNGI2SpirvState *st,
            const ZNGIToken *t,
            const InstrRow *)
{
   uint32 cond = Condition(st, t, TRUE);
   SpirvEmit_If(&st->module, cond, FALSE);
   switch (ZNGI_INSTR_OPCODE(t->word0)) {
   case ZNGI_OP_BREAKC:
      SpirvEmit_Break(&st->module);
      break;
   case ZNGI_OP_CONTC:
      SpirvEmit_Continue(&st->module);
      break;
   case ZNGI_OP_RETC:
      Return(st);
      break;
   case ZNGI_OP_CALLC:
      Call(st, t);
      break;
   case ZNGI_OP_DISCARDC:
      Discard(st);
      break;
   default:
      NOT_REACHED();
   }
   SpirvEmit_EndIf(&st->module);
}

// Searches all open frames, from the outermost in. With a loop, a switch and an if open, both a
// break and a continue are accepted; with only a switch open, a continue is refused, because
// orSwitch is FALSE for it.
Bool
LoopOpen(ZNGI2SpirvState *st,
         Bool orSwitch)
{
   const SpirvEmitControlFrame *f = (const SpirvEmitControlFrame *)SpirvDynBuf_Get(&st->module.controlFrames);
   size_t n = SpirvDynBuf_GetSize(&st->module.controlFrames) / sizeof(SpirvEmitControlFrame);
   for (size_t i = 0; i < n; i++) {
      if (f[i].kind == SPIRV_CONTROL_LOOP || (orSwitch && f[i].kind == SPIRV_CONTROL_SWITCH)) {
         return TRUE;
      }
   }
   return FALSE;
}

// Used for steps that close or divide a construct, which must match the one opened last: an
// endloop is refused while an if inside the loop is still open.
Bool
InnermostIs(ZNGI2SpirvState *st,
            uint32 kind)
{
   size_t n = SpirvDynBuf_GetSize(&st->module.controlFrames) / sizeof(SpirvEmitControlFrame);
   if (n == 0) {
      return FALSE;
   }
   const SpirvEmitControlFrame *f = (const SpirvEmitControlFrame *)SpirvDynBuf_Get(&st->module.controlFrames);
   return f[n - 1].kind == kind;
}

// Starts a void function without parameters. Whatever was being written has to be finished first,
// since SPIR-V functions don't nest: a hull phase is ended, then the main function gets its
// epilogue if it hasn't had one.
void
BeginSubroutine(ZNGI2SpirvState *st)
{
   // A label is the number of the instruction where the body begins, so the current instruction
   // counter is the key under which earlier calls were entered.
   ZNGI2SpirvSubroutine *s = Subroutine(st, st->instructionCounter);
   if (s == NULL) {
      return;
   }
   if (st->stage == ZNGI_KIND_HULL) {
      ZNGI2Spirv_EndHullPhase(st);
   }
   if (!st->mainFinished) {
      ZNGI2Spirv_Epilogue(st);
   }
   if (!ZNGI2Spirv_Check(st, !ConstructOpen(st) && st->openSubroutine == 0,
                         "subroutine inside a construct")) {
      return;
   }
   uint32 *ops = SpirvEmit_WriteInstruction(&st->module, SPIRV_SECTION_FUNCTION, spv::OpFunction, 4);
   ops[0] = st->context->voidTypeId;
   ops[1] = s->function;
   ops[2] = spv::FunctionControlMaskNone;
   ops[3] = Z2S_FunctionType(st, st->context->voidTypeId, 0);
   SpirvEmit_Label(&st->module, ZNGI2SpirvState_NewId(st));
   // 0 in openSubroutine means that none is open, so a subroutine whose label is 0 is recorded as
   // 0xFFFFFFFF.
   st->openSubroutine = s->label != 0 ? s->label : 0xFFFFFFFFu;
   st->subroutineReturned = FALSE;
   if (st->stage == ZNGI_KIND_HULL) {
      st->hullSection = s->hullSection;
   }
}

void
EndSubroutine(ZNGI2SpirvState *st)
{
   if (!ZNGI2Spirv_Check(st, st->openSubroutine != 0 && !ConstructOpen(st),
                         "subroutine end inside a construct")) {
      return;
   }
   // A body that ended in RET has closed its last block and needs only the function end. In the
   // other cases a return is added, in a new block if none is open, as a function's last block
   // must have a terminator.
   if (!st->subroutineReturned || st->module.blockOpen) {
      if (!st->module.blockOpen) {
         SpirvEmit_Label(&st->module, ZNGI2SpirvState_NewId(st));
      }
      SpirvEmit_Terminator(&st->module, spv::OpReturn);
   }
   SpirvEmit_WriteInstruction(&st->module, SPIRV_SECTION_FUNCTION, spv::OpFunctionEnd, 0);
   st->openSubroutine = 0;
   if (st->stage == ZNGI_KIND_HULL) {
      st->hullSection = 0;
   }
}

void
Ret(ZNGI2SpirvState *st)
{
   // Has three meanings by position. Inside a construct it is an early return and more code may
   // follow, so a new label gives that code a block. At the top level of a subroutine it ends the
   // block, and elsewhere it ends the hull phase or the main function.
   if (ConstructOpen(st)) {
      Return(st);
      SpirvEmit_LeaveLoopBody(&st->module);
      SpirvEmit_Label(&st->module, ZNGI2SpirvState_NewId(st));
   } else if (st->openSubroutine != 0) {
      if (!st->module.blockOpen) {
         SpirvEmit_Label(&st->module, ZNGI2SpirvState_NewId(st));
      }
      SpirvEmit_Terminator(&st->module, spv::OpReturn);
      // Lets EndSubroutine know that the return is already written.
      st->subroutineReturned = TRUE;
   } else if (st->stage == ZNGI_KIND_HULL) {
      ZNGI2Spirv_EndHullPhase(st);
   } else {
      ZNGI2Spirv_Epilogue(st);
   }
}

// Closes what is still open, innermost first: a subroutine without its ENDSUB, then a hull phase,
// then the main function. An open construct can't be closed this way and fails the translation.
void
End(ZNGI2SpirvState *st)
{
   if (!ZNGI2Spirv_Check(st, !ConstructOpen(st), "program ends inside a construct")) {
      return;
   }
   if (st->openSubroutine != 0) {
      EndSubroutine(st);
   }
   if (st->stage == ZNGI_KIND_HULL) {
      ZNGI2Spirv_EndHullPhase(st);
   }
   if (!st->mainFinished) {
      ZNGI2Spirv_Epilogue(st);
   }
}

void
Sync(ZNGI2SpirvState *st,
     const ZNGIToken *t,
     const InstrRow *)
{
   uint32 flags = t->instr.syncWord;
   uint32 semantics = (flags & ZNGI_SYNC_G) ? 0x108u : 0u;
   if (flags & (ZNGI_SYNC_UGROUP | ZNGI_SYNC_UGLOBAL)) {
      semantics |= 0x848u;
   }
   // The widest scope asked for wins: global access takes the device even if group flags are set
   // too, group access takes the workgroup, and with none of these flags the scope is the
   // invocation alone.
   uint32 scope = (flags & ZNGI_SYNC_UGLOBAL) ? spv::ScopeDevice
                  : (flags & (ZNGI_SYNC_UGROUP | ZNGI_SYNC_G)) ? spv::ScopeWorkgroup
                                                               : spv::ScopeInvocation;
   // The T flag also makes the threads wait for each other. They do so within the workgroup in
   // every case, while the memory scope follows the other flags; without T only memory is ordered.
   if (flags & ZNGI_SYNC_T) {
      Z2S_Void(st, spv::OpControlBarrier,
               {Z2S_ConstI(st, spv::ScopeWorkgroup), Z2S_ConstI(st, (int32)scope),
                Z2S_ConstI(st, (int32)semantics)});
   } else {
      Z2S_Void(st, spv::OpMemoryBarrier, {Z2S_ConstI(st, (int32)scope),
                                          Z2S_ConstI(st, (int32)semantics)});
   }
}

void
CutStream(ZNGI2SpirvState *st,
          const ZNGIToken *t,
          const InstrRow *)
{
   ZNGI2SpirvOperand s;
   ZNGI2Spirv_DecodeSource(t, 0, &s);
   // A source that isn't a stream register means stream 0.
   uint32 stream = s.file == ZNGI_FILE_STREAM ? (uint32)s.index0 : 0;
   if (!ZNGI2Spirv_Check(st, st->stage == ZNGI_KIND_GEOM && stream < 4, "cut on a stream")) {
      return;
   }
   // The form with a stream operand is written only when several streams are in use. With a single
   // stream the plain form is used, and a number other than 0 then fails the translation.
   if (st->streamsInUse > 1) {
      Z2S_Void(st, spv::OpEndStreamPrimitive, {Z2S_ConstI(st, (int32)stream)});
   } else {
      ZNGI2Spirv_Check(st, stream == 0, "cut on an undeclared stream");
      Z2S_Void(st, spv::OpEndPrimitive, {});
   }
}


/*
 * The shapes' emitters: the generic forms first, then the expansions
 * above, the control flow and the geometry steps.
 */

Bool
SaturateIf(const InstrRow *row,
           const ZNGIToken *t)
{
   return row->sat && Z2S_Saturates(t);
}

void
Copy(ZNGI2SpirvState *st,
     const ZNGIToken *t,
     const InstrRow *row)
{
   Store(st, t, 0, Src(st, t, 0), SaturateIf(row, t));
}

void
FloatTernary(ZNGI2SpirvState *st,
             const ZNGIToken *t,
             const InstrRow *row)
{
   Store(st, t, 0, Z2S_Ternary(st, row->op, kV4, Src(st, t, 0), Src(st, t, 1), Src(st, t, 2)),
         Z2S_Saturates(t));
}

/* op(src2, src1, src0): FMix of src2 and src1 by src0. */
void
Lerp(ZNGI2SpirvState *st,
     const ZNGIToken *t,
     const InstrRow *row)
{
   uint32 a = Src(st, t, 0);
   uint32 b = Src(st, t, 1);
   uint32 c = Src(st, t, 2);
   Store(st, t, 0, Z2S_Ternary(st, row->op, kV4, c, b, a), Z2S_Saturates(t));
}

void
Reciprocal(ZNGI2SpirvState *st,
           const ZNGIToken *t,
           const InstrRow *row)
{
   Store(st, t, 0, Z2S_Op(st, row->op, kV4, {SplatF4(st, 1.0f), Src(st, t, 0)}), Z2S_Saturates(t));
}

/* The base is clamped to the smallest normal float. */
void
Power(ZNGI2SpirvState *st,
      const ZNGIToken *t,
      const InstrRow *row)
{
   // GLSL leaves the power undefined for a negative base, and for a base of 0 with an exponent of
   // 0 or less. The absolute value and the lower bound avoid both: 0 to the power 0 is computed
   // from 1.17549435e-38 and gives 1.
   uint32 a = Z2S_Unary(st, Z2S_GLSL(GLSLstd450FAbs), kV4, Src(st, t, 0));
   a = Z2S_Binary(st, Z2S_GLSL(GLSLstd450FMax), kV4, a, SplatF4(st, 1.17549435e-38f));
   Store(st, t, 0, Z2S_Binary(st, row->op, kV4, a, Src(st, t, 1)), Z2S_Saturates(t));
}

void
SinCos(ZNGI2SpirvState *st,
       const ZNGIToken *t,
       const InstrRow *)
{
   // Loaded once, before either store, so that a sine written to the source's own register doesn't
   // become the cosine's input.
   uint32 a = Src(st, t, 0);
   if (HasDest(t, 0)) {
      Store(st, t, 0, Z2S_Unary(st, Z2S_GLSL(GLSLstd450Sin), kV4, a), Z2S_Saturates(t));
   }
   if (HasDest(t, 1)) {
      Store(st, t, 1, Z2S_Unary(st, Z2S_GLSL(GLSLstd450Cos), kV4, a), Z2S_Saturates(t));
   }
}

/* An int or uint view converted to float. */
void
ToFloat(ZNGI2SpirvState *st,
        const ZNGIToken *t,
        const InstrRow *row)
{
   Store(st, t, 0, Z2S_Op(st, row->op, kV4, {SrcAs(st, t, 0, row->kind)}), SaturateIf(row, t));
}

/* The int views added, as a uvec4. */
void
IntAdd(ZNGI2SpirvState *st,
       const ZNGIToken *t,
       const InstrRow *row)
{
   StoreBits(st, t, 0, Z2S_Op(st, row->op, kU4, {SrcAs(st, t, 0, kI4), SrcAs(st, t, 1, kI4)}));
}

/* The low part of src0 x src1, plus src2; the saturate flag is ignored. */
void
MulAdd(ZNGI2SpirvState *st,
       const ZNGIToken *t,
       const InstrRow *row)
{
   uint32 p = Z2S_Op(st, row->op, kU4, {SrcAs(st, t, 0, kU4), SrcAs(st, t, 1, kU4)});
   StoreBits(st, t, 0, Z2S_Op(st, spv::OpIAdd, kU4, {p, SrcAs(st, t, 2, kU4)}));
}

void
Evaluate(ZNGI2SpirvState *st,
         const ZNGIToken *t,
         const InstrRow *)
{
   Store(st, t, 0, ZNGI2Spirv_Evaluate(st, t), FALSE);
}

void
If(ZNGI2SpirvState *st,
   const ZNGIToken *t,
   const InstrRow *)
{
   // A float test, unlike IntIf: -0.0 counts as zero, and NaN doesn't enter the if because the
   // comparison is ordered.
   uint32 x = Z2S_Extract(st, SPIRV_KIND_FLOAT32, Src(st, t, 0), 0);
   uint32 c = Z2S_Op(st, spv::OpFOrdNotEqual, SPIRV_KIND_BOOL, {x, Z2S_ConstF(st, 0.0f)});
   SpirvEmit_If(&st->module, c, TRUE);
}

void
IntIf(ZNGI2SpirvState *st,
      const ZNGIToken *t,
      const InstrRow *)
{
   // Passes FALSE for the component check, so x decides and a swizzle with differing components is
   // accepted.
   SpirvEmit_If(&st->module, Condition(st, t, FALSE), TRUE);
}

/* A structured-construct step of the builder: else, endif, loop, break... */
void
Step(ZNGI2SpirvState *st,
     const ZNGIToken *,
     const InstrRow *row)
{
   row->step(&st->module);
}

void
Switch(ZNGI2SpirvState *st,
       const ZNGIToken *t,
       const InstrRow *)
{
   // The selector is the integer value of the bits of x, not a converted float, and is matched
   // against the literals that CaseLiteral returns.
   uint32 x = Z2S_Bitcast(st, SPIRV_KIND_INT32,
                          Z2S_Extract(st, SPIRV_KIND_FLOAT32, Src(st, t, 0), 0));
   SpirvEmit_Switch(&st->module, x);
}

// SPIR-V needs case values as literals in the switch instruction, not as ids, so the source must
// be an immediate whose value is known now. The first swizzle component picks it. The 0 returned
// after a failed check is only a filler, since the translation has failed by then.
uint32
CaseLiteral(ZNGI2SpirvState *st,
            const ZNGIToken *t)
{
   ZNGI2SpirvOperand op;
   ZNGI2Spirv_DecodeSource(t, 0, &op);
   if (!ZNGI2Spirv_Check(st, op.file == ZNGI_FILE_IMM && op.index0 >= 0 &&
                                (uint32)op.index0 < st->imms.size(),
                         "case without an immediate")) {
      return 0;
   }
   return st->imms[op.index0].values[op.swizzle[0]];
}

void
Case(ZNGI2SpirvState *st,
     const ZNGIToken *t,
     const InstrRow *)
{
   SpirvEmit_Case(&st->module, CaseLiteral(st, t));
}

void
CallLabel(ZNGI2SpirvState *st,
          const ZNGIToken *t,
          const InstrRow *)
{
   Call(st, t);
}

void
SubroutineBegin(ZNGI2SpirvState *st,
                const ZNGIToken *,
                const InstrRow *)
{
   BeginSubroutine(st);
}

void
SubroutineEnd(ZNGI2SpirvState *st,
              const ZNGIToken *,
              const InstrRow *)
{
   EndSubroutine(st);
}

void
ReturnOrEnd(ZNGI2SpirvState *st,
            const ZNGIToken *t,
            const InstrRow *)
{
   if (ZNGI_INSTR_OPCODE(t->word0) == ZNGI_OP_RET) {
      Ret(st);
   } else {
      End(st);
   }
}

void
EmitStream(ZNGI2SpirvState *st,
           const ZNGIToken *t,
           const InstrRow *)
{
   ZNGI2Spirv_EmitVertex(st, t);
}

/*
 * The rows. Arithmetic: opcode, shape, operation, operand view, the
 * saturate flag passed or not, a capability. The float forms take
 * vec4 operands; an int or uint form bitcasts its result back to vec4.
 */

constexpr Bool SAT = TRUE;
// Used on rows whose results are integers, masks or packed bits, and on a few float results that
// are stored as they are.
constexpr Bool NO_SAT = FALSE;

struct ArithmeticEntry {
   uint32 opcode;
   Emitter emit;
   uint32 op;
   uint32 kind;
   Bool sat;
   uint32 capability;
};

// Not every emitter reads each column: SinCos, Movc, Swapc, Msad and the half conversions, for
// example, fix their operations themselves. Before changing a row, look at what its emitter takes
// from it.
constexpr ArithmeticEntry kArithmetic[] = {
   {ZNGI_OP_MOV, Copy, 0, kV4, SAT, 0},
   {ZNGI_OP_ADD, FloatBinary, spv::OpFAdd, kV4, SAT, 0},
   {ZNGI_OP_MUL, FloatBinary, spv::OpFMul, kV4, SAT, 0},
   {ZNGI_OP_DIV, FloatBinary, spv::OpFDiv, kV4, SAT, 0},
   {ZNGI_OP_MAD, FloatTernary, Z2S_GLSL(GLSLstd450Fma), kV4, SAT, 0},
   {ZNGI_OP_LRP, Lerp, Z2S_GLSL(GLSLstd450FMix), kV4, SAT, 0},
   {ZNGI_OP_DP2, Dot, spv::OpDot, SPIRV_KIND_VEC2, SAT, 0},
   {ZNGI_OP_DP3, Dot, spv::OpDot, SPIRV_KIND_VEC3, SAT, 0},
   {ZNGI_OP_DP4, Dot, spv::OpDot, SPIRV_KIND_VEC4, SAT, 0},
   {ZNGI_OP_MIN, MinMax, Z2S_GLSL(GLSLstd450NMin), kV4, SAT, 0},
   {ZNGI_OP_MAX, MinMax, Z2S_GLSL(GLSLstd450NMax), kV4, SAT, 0},
   {ZNGI_OP_RCP, Reciprocal, spv::OpFDiv, kV4, SAT, 0},
   {ZNGI_OP_RSQ, FloatUnary, Z2S_GLSL(GLSLstd450InverseSqrt), kV4, SAT, 0},
   {ZNGI_OP_SQRT, FloatUnary, Z2S_GLSL(GLSLstd450Sqrt), kV4, SAT, 0},
   {ZNGI_OP_EX2, FloatUnary, Z2S_GLSL(GLSLstd450Exp2), kV4, SAT, 0},
   {ZNGI_OP_LG2, FloatUnary, Z2S_GLSL(GLSLstd450Log2), kV4, SAT, 0},
   {ZNGI_OP_FRC, FloatUnary, Z2S_GLSL(GLSLstd450Fract), kV4, SAT, 0},
   {ZNGI_OP_FLR, FloatUnary, Z2S_GLSL(GLSLstd450Floor), kV4, SAT, 0},
   {ZNGI_OP_CEIL, FloatUnary, Z2S_GLSL(GLSLstd450Ceil), kV4, SAT, 0},
   {ZNGI_OP_ROUND, FloatUnary, Z2S_GLSL(GLSLstd450RoundEven), kV4, SAT, 0},
   {ZNGI_OP_TRUNC, FloatUnary, Z2S_GLSL(GLSLstd450Trunc), kV4, SAT, 0},
   {ZNGI_OP_SSG, FloatUnary, Z2S_GLSL(GLSLstd450FSign), kV4, SAT, 0},
   {ZNGI_OP_POW, Power, Z2S_GLSL(GLSLstd450Pow), kV4, SAT, 0},
   {ZNGI_OP_SINCOS, SinCos, 0, kV4, SAT, 0},
   {ZNGI_OP_DDX, FloatUnary, spv::OpDPdx, kV4, SAT, 0},
   {ZNGI_OP_DDY, FloatUnary, spv::OpDPdy, kV4, SAT, 0},
   {ZNGI_OP_DERIV_RTX_COARSE, FloatUnary, spv::OpDPdxCoarse, kV4, SAT,
    spv::CapabilityDerivativeControl},
   {ZNGI_OP_DERIV_RTX_FINE, FloatUnary, spv::OpDPdxFine, kV4, SAT,
    spv::CapabilityDerivativeControl},
   {ZNGI_OP_DERIV_RTY_COARSE, FloatUnary, spv::OpDPdyCoarse, kV4, SAT,
    spv::CapabilityDerivativeControl},
   {ZNGI_OP_DERIV_RTY_FINE, FloatUnary, spv::OpDPdyFine, kV4, SAT,
    spv::CapabilityDerivativeControl},
   {ZNGI_OP_I2F, ToFloat, spv::OpConvertSToF, kI4, SAT, 0},
   {ZNGI_OP_U2F, ToFloat, spv::OpConvertUToF, kU4, NO_SAT, 0},
   {ZNGI_OP_F2I, FloatToInt, spv::OpConvertFToS, kI4, NO_SAT, 0},
   {ZNGI_OP_F2U, FloatToInt, spv::OpConvertFToU, kU4, NO_SAT, 0},
   {ZNGI_OP_F16TOF32, HalfToFloat, Z2S_GLSL(GLSLstd450UnpackHalf2x16), kU4, NO_SAT, 0},
   {ZNGI_OP_F32TOF16, FloatToHalf, Z2S_GLSL(GLSLstd450PackHalf2x16), kV4, NO_SAT, 0},
   {ZNGI_OP_UADD, IntAdd, spv::OpIAdd, kI4, NO_SAT, 0},
   {ZNGI_OP_INEG, IntUnary, spv::OpSNegate, kI4, NO_SAT, 0},
   {ZNGI_OP_IMIN, IntBinary, Z2S_GLSL(GLSLstd450SMin), kI4, NO_SAT, 0},
   {ZNGI_OP_IMAX, IntBinary, Z2S_GLSL(GLSLstd450SMax), kI4, NO_SAT, 0},
   {ZNGI_OP_UMIN, IntBinary, Z2S_GLSL(GLSLstd450UMin), kU4, NO_SAT, 0},
   {ZNGI_OP_UMAX, IntBinary, Z2S_GLSL(GLSLstd450UMax), kU4, NO_SAT, 0},
   {ZNGI_OP_ISHR, Shift, spv::OpShiftRightArithmetic, kI4, NO_SAT, 0},
   {ZNGI_OP_USHR, Shift, spv::OpShiftRightLogical, kU4, NO_SAT, 0},
   {ZNGI_OP_SHL, Shift, spv::OpShiftLeftLogical, kU4, NO_SAT, 0},
   {ZNGI_OP_AND, IntBinary, spv::OpBitwiseAnd, kU4, NO_SAT, 0},
   {ZNGI_OP_OR, IntBinary, spv::OpBitwiseOr, kU4, NO_SAT, 0},
   {ZNGI_OP_XOR, IntBinary, spv::OpBitwiseXor, kU4, NO_SAT, 0},
   {ZNGI_OP_NOT, IntUnary, spv::OpNot, kU4, NO_SAT, 0},
   {ZNGI_OP_BFREV, IntUnary, spv::OpBitReverse, kU4, NO_SAT, 0},
   {ZNGI_OP_COUNTBITS, IntUnary, spv::OpBitCount, kU4, NO_SAT, 0},
   {ZNGI_OP_FIRSTBIT_LO, IntUnary, Z2S_GLSL(GLSLstd450FindILsb), kU4, NO_SAT, 0},
   {ZNGI_OP_FIRSTBIT_HI, FirstBitHigh, Z2S_GLSL(GLSLstd450FindUMsb), kI4, NO_SAT, 0},
   {ZNGI_OP_FIRSTBIT_SHI, FirstBitHigh, Z2S_GLSL(GLSLstd450FindSMsb), kI4, NO_SAT, 0},
   {ZNGI_OP_UBFE, BitField, spv::OpBitFieldUExtract, kU4, NO_SAT, 0},
   {ZNGI_OP_IBFE, BitField, spv::OpBitFieldSExtract, kI4, NO_SAT, 0},
   {ZNGI_OP_BFI, BitField, spv::OpBitFieldInsert, kU4, NO_SAT, 0},
   {ZNGI_OP_IMUL, MulExtended, spv::OpSMulExtended, kI4, NO_SAT, 0},
   {ZNGI_OP_UMUL, MulExtended, spv::OpUMulExtended, kU4, NO_SAT, 0},
   {ZNGI_OP_IDIV, Divide, spv::OpSDiv, kI4, NO_SAT, 0},
   {ZNGI_OP_UDIV, Divide, spv::OpUDiv, kU4, NO_SAT, 0},
   {ZNGI_OP_UMAD, MulAdd, spv::OpIMul, kU4, NO_SAT, 0},
   {ZNGI_OP_UADDC, CarryBorrow, spv::OpIAddCarry, kU4, NO_SAT, 0},
   {ZNGI_OP_USUBB, CarryBorrow, spv::OpISubBorrow, kU4, NO_SAT, 0},
   {ZNGI_OP_MSAD, Msad, 0, kU4, NO_SAT, 0},
   {ZNGI_OP_MOVC, Movc, spv::OpSelect, kI4, SAT, 0},
   {ZNGI_OP_SWAPC, Swapc, spv::OpSelect, kI4, NO_SAT, 0},
   {ZNGI_OP_EQ, Compare, spv::OpFOrdEqual, kV4, NO_SAT, 0},
   {ZNGI_OP_GE, Compare, spv::OpFOrdGreaterThanEqual, kV4, NO_SAT, 0},
   {ZNGI_OP_LT, Compare, spv::OpFOrdLessThan, kV4, NO_SAT, 0},
   {ZNGI_OP_NE, Compare, spv::OpFUnordNotEqual, kV4, NO_SAT, 0},
   {ZNGI_OP_ISGE, Compare, spv::OpSGreaterThanEqual, kI4, NO_SAT, 0},
   {ZNGI_OP_ISLT, Compare, spv::OpSLessThan, kI4, NO_SAT, 0},
   {ZNGI_OP_USEQ, Compare, spv::OpIEqual, kI4, NO_SAT, 0},
   {ZNGI_OP_USNE, Compare, spv::OpINotEqual, kI4, NO_SAT, 0},
   {ZNGI_OP_USGE, Compare, spv::OpUGreaterThanEqual, kU4, NO_SAT, 0},
   {ZNGI_OP_USLT, Compare, spv::OpULessThan, kU4, NO_SAT, 0},
   {ZNGI_OP_EVAL_SNAPPED, Evaluate, 0, kV4, NO_SAT, 0},
   {ZNGI_OP_EVAL_SAMPLE_INDEX, Evaluate, 0, kV4, NO_SAT, 0},
   {ZNGI_OP_EVAL_CENTROID, Evaluate, 0, kV4, NO_SAT, 0},
};

/* Control flow, subroutines, geometry and synchronisation: opcode, shape, guard, builder step. */
struct ControlEntry {
   uint32 opcode;
   Emitter emit;
   Guard guard;
   const char *what;
   void (*step)(SpirvModule *module);
};

// Every row with a guard also has a text, as Guarded passes it on as the failure message. IF, UIF,
// BGNLOOP and SWITCH open a construct and need no guard; the steps that divide or close one do.
constexpr ControlEntry kControl[] = {
   {ZNGI_OP_IF, If, GUARD_NONE, NULL, NULL},
   {ZNGI_OP_UIF, IntIf, GUARD_NONE, NULL, NULL},
   {ZNGI_OP_ELSE, Step, GUARD_IN_SELECTION, "else outside an if", SpirvEmit_Else},
   {ZNGI_OP_ENDIF, Step, GUARD_IN_SELECTION, "endif outside an if", SpirvEmit_EndIf},
   {ZNGI_OP_BGNLOOP, Step, GUARD_NONE, NULL, SpirvEmit_Loop},
   {ZNGI_OP_ENDLOOP, Step, GUARD_IN_LOOP, "endloop outside a loop", SpirvEmit_EndLoop},
   {ZNGI_OP_BRK, Step, GUARD_BREAKABLE, "break outside a loop", SpirvEmit_Break},
   {ZNGI_OP_CONT, Step, GUARD_LOOP_OPEN, "continue outside a loop", SpirvEmit_Continue},
   {ZNGI_OP_SWITCH, Switch, GUARD_NONE, NULL, NULL},
   {ZNGI_OP_CASE, Case, GUARD_IN_SWITCH, "case outside a switch", NULL},
   {ZNGI_OP_DEFAULT, Step, GUARD_IN_SWITCH, "default outside a switch", SpirvEmit_Default},
   {ZNGI_OP_ENDSWITCH, Step, GUARD_IN_SWITCH, "endswitch outside a switch", SpirvEmit_EndSwitch},
   {ZNGI_OP_BREAKC, Conditional, GUARD_BREAKABLE, "break outside a loop", NULL},
   {ZNGI_OP_CONTC, Conditional, GUARD_LOOP_OPEN, "continue outside a loop", NULL},
   {ZNGI_OP_RETC, Conditional, GUARD_NONE, NULL, NULL},
   {ZNGI_OP_CALLC, Conditional, GUARD_NONE, NULL, NULL},
   {ZNGI_OP_DISCARDC, Conditional, GUARD_PIXEL_SHADER, "discard outside a pixel shader", NULL},
   {ZNGI_OP_CAL, CallLabel, GUARD_NONE, NULL, NULL},
   {ZNGI_OP_BGNSUB, SubroutineBegin, GUARD_NONE, NULL, NULL},
   {ZNGI_OP_ENDSUB, SubroutineEnd, GUARD_NONE, NULL, NULL},
   {ZNGI_OP_RET, ReturnOrEnd, GUARD_NONE, NULL, NULL},
   {ZNGI_OP_END, ReturnOrEnd, GUARD_NONE, NULL, NULL},
   {ZNGI_OP_EMIT_STREAM, EmitStream, GUARD_NONE, NULL, NULL},
   {ZNGI_OP_CUT_STREAM, CutStream, GUARD_NONE, NULL, NULL},
   {ZNGI_OP_SYNC, Sync, GUARD_NONE, NULL, NULL},
};

/* Every opcode's row, placed by opcode; an opcode is in one list at most. */
struct InstrTable {
   // Indexed directly by opcode. Value initialisation leaves the other rows with a NULL emitter,
   // which sends their opcodes on to the resource and double precision translators.
   InstrRow row[ZNGI_NUM_OPCODES];

   constexpr InstrTable() : row{}
   {
      // If an opcode were listed twice, the later row would silently replace the earlier one, and
      // a control row would replace an arithmetic one.
      for (const ArithmeticEntry &e : kArithmetic) {
         row[e.opcode] = {e.emit, e.op, e.kind, e.sat, GUARD_NONE, e.capability, NULL, NULL};
      }
      for (const ControlEntry &e : kControl) {
         row[e.opcode] = {e.emit, 0, 0, FALSE, e.guard, 0, e.what, e.step};
      }
   }
};

// Built at compile time, so an opcode outside the array stops compilation instead of writing past
// its end.
constexpr InstrTable kInstructions;

/* TRUE when the row's guard holds; fails the translation otherwise. */
Bool
Guarded(ZNGI2SpirvState *st,
        const InstrRow *row)
{
   Bool ok;
   switch (row->guard) {
   case GUARD_NONE:
      return TRUE;
   case GUARD_IN_SELECTION:
      ok = InnermostIs(st, SPIRV_CONTROL_SELECTION);
      break;
   case GUARD_IN_LOOP:
      ok = InnermostIs(st, SPIRV_CONTROL_LOOP);
      break;
   case GUARD_IN_SWITCH:
      ok = InnermostIs(st, SPIRV_CONTROL_SWITCH);
      break;
   case GUARD_BREAKABLE:
      ok = LoopOpen(st, TRUE);
      break;
   case GUARD_LOOP_OPEN:
      ok = LoopOpen(st, FALSE);
      break;
   case GUARD_PIXEL_SHADER:
      ok = st->stage == ZNGI_KIND_FRAG;
      break;
   default:
      NOT_REACHED();
   }
   // For a guard that doesn't hold, this records the row's text as the failure and the caller
   // writes nothing. A step run on the wrong frame would otherwise upset the nesting of the
   // constructs.
   return ZNGI2Spirv_Check(st, ok, row->what);
}

} // namespace


// Writes 0 to the first n destinations that are present and not null. Operands in UAV or group
// shared memory are left alone, because they name memory that other threads may use and not a
// register of this invocation.
void
ZNGI2Spirv_ZeroDest(ZNGI2SpirvState *st,
                    const ZNGIToken *token,
                    uint32 n)
{
   for (uint32 i = 0; i < n && i < ZNGI_MAX_DST; i++) {
      if (HasDest(token, i)) {
         ZNGI2SpirvOperand op;
         ZNGI2Spirv_DecodeDest(token, i, &op);
         if (op.file != ZNGI_FILE_UAV && op.file != ZNGI_FILE_THREAD_GROUP_SHARED_MEMORY) {
            Store(st, token, i, Z2S_ConstF4(st, 0, 0, 0, 0), FALSE);
         }
      }
   }
}


void
ZNGI2Spirv_TranslateInstruction(ZNGI2SpirvState *st,
                                const ZNGIToken *t)
{
   uint32 opcode = ZNGI_INSTR_OPCODE(t->word0);
   // Comes first because the opcode indexes both the info table and the row table.
   if (!ZNGI2Spirv_Check(st, opcode <= ZNGI_MAX_OPCODE, "opcode")) {
      return;
   }
   const ZNGIOpcodeInfo *info = ZNGIOpcodes_GetInfo(opcode);
   // Emitters read their operands by fixed position without counting them, so an instruction with
   // fewer than its opcode requires is refused here. More than that is accepted.
   if (!ZNGI2Spirv_Check(st, info != NULL &&
                                ZNGI_INSTR_NUM_SRC(t->word0) >= ZNGI_OPINFO_NUM_SRC(info->info) &&
                                ZNGI_INSTR_NUM_DST(t->word0) >= ZNGI_OPINFO_NUM_DST(info->info),
                         "operand count")) {
      return;
   }
   /* Code after the end of main and before a subroutine is never run. */
   if (st->mainFinished && st->openSubroutine == 0 && !st->phaseOpen &&
       opcode != ZNGI_OP_BGNSUB && opcode != ZNGI_OP_END) {
      // BGNSUB and END must still get through: the first opens the next function and the second
      // finishes the program. An open hull phase also counts as running code.
      return;
   }
   // After a failure the rest of the program writes nothing more, so emitters may go on after a
   // failed check within their own instruction.
   if (st->failed) {
      return;
   }

   const InstrRow *row = &kInstructions.row[opcode];
   if (row->emit != NULL) {
      if (row->capability != 0) {
         // Declared before the instruction that depends on it; the only rows that ask for one are
         // the coarse and fine derivatives.
         ZNGI2Spirv_Capability(st, row->capability);
      }
      if (Guarded(st, row)) {
         row->emit(st, t, row);
      }
      return;
   }
   // Tried in order until one reports that it handled the opcode. What neither takes is logged by
   // name and fails the whole translation, as leaving the instruction out would change the
   // shader's results.
   if (ZNGI2Spirv_TranslateResourceOp(st, t) || ZNGI2Spirv_TranslateDouble(st, t)) {
      return;
   }
   Warning("Unimplemented ZNGI opcode %s\n", info->name);
   ZNGI2Spirv_Fail(st, "opcode not translated");
}
