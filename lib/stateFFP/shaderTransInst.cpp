/*
 * Shader model 1 to 3 instructions without a one-to-one ZNGI opcode, the
 * signed texture-format decoders and the texture address-mode emulation
 * of texels fetched in the shader. Every routine takes its scratch
 * registers from the emitter and gives them back before it returns.
 */
#include "lib/stateFFP/shaderTransSM3.h"
#include "lib/stateFFP/stateFFPTransInt.h"

#include <cfloat>
#include <cstring>

using ffp::C;
using ffp::Imm;
using ffp::M;
using ffp::Swz;

namespace {

// Expands shader instructions and texture-fetch fix-ups into ZNGI sequences written through the
// emitter, so the arithmetic runs in the shader and not on the CPU. Comparisons leave bit masks in
// a temp, which a MOVC, a UIF or a conditional discard then consumes. The scalar helpers put plus
// or minus FLT_MAX where the plain opcode would give infinity at zero, and normalisation builds on
// that. The address-mode routines turn a normalised coordinate and a float size into two
// neighbouring integer texel indices and a blend weight; nearest filtering then picks one of the
// two.
const float kFltMax = FLT_MAX;

ZNGIOperand
Imm4(ZNGIEmitter *e, float x, float y, float z, float w)
{
   return ZNGIEmit_ImmFloat4(e, x, y, z, w);
}

ZNGIOperand
ImmBits(ZNGIEmitter *e, uint32 bits)
{
   float f;
   // Hands the float over by its exact bit pattern, so it does not depend on how a decimal literal
   // rounds. memcpy reinterprets the bits without breaking the aliasing rules.
   memcpy(&f, &bits, sizeof f);
   return ZNGIEmit_ImmFloat1(e, f);
}

ZNGIOperand
ImmInt(ZNGIEmitter *e, int32 v)
{
   return ZNGIEmit_ImmInt(e, 1, &v);
}

ZNGIOperand
Fix(uint32 mask, ZNGIOperand op)
{
   return ShaderTrans_FixSwizzleForMask(mask, op);
}

} // namespace


/* dst = src0 < 0 ? src2 : src1 */
void
ShaderTrans_CMP(ZNGIEmitter *e, ZNGIOperand dst, ZNGIOperand src0, ZNGIOperand src1,
                ZNGIOperand src2)
{
   ZNGIOperand t = ZNGIEmit_NewTemp(e);
   // The comparison goes to a temp because dst may be the register of src1 or src2, which MOVC
   // still has to read. A src0 of -0 is not below zero and takes src1.
   ZNGIEmit_LT(e, M(t, dst.mask), src0, Imm(e, 0.0f));
   ZNGIEmit_MOVC(e, dst, t, src2, src1);
   ZNGIEmit_FreeTemp(e, t);
}


void
ShaderTrans_NRM(ZNGIEmitter *e, ZNGIOperand dst, ZNGIOperand src)
{
   /* The guarded rsq makes a zero vector 0 x FLT_MAX = 0, not NaN. */
   ZNGIOperand t = ZNGIEmit_NewTemp(e);
   ZNGIEmit_DP3(e, M(t, 0x8), src, src);
   // RSQ may read and write t.w here because it works in temps of its own and writes its
   // destination last. For src (3, 0, 4) DP3 gives 25 and this gives 0.2, so the MUL yields (0.6,
   // 0, 0.8).
   ShaderTrans_RSQ(e, FALSE, M(t, 0x8), C(t, 3));
   ZNGIEmit_MUL(e, dst, C(t, 3), src);
   ZNGIEmit_FreeTemp(e, t);
}


void
ShaderTrans_IF(ZNGIEmitter *e, uint32 srcToken, ZNGIOperand cond)
{
   // A predicate holds the comparison mask written by SETP, so UIF tests it as integer bits; other
   // register types go through IF. The block stays open until the caller emits ENDIF.
   uint32 op = ShaderTrans_RegType(srcToken) == SM3REG_PREDICATE ? ZNGI_OP_UIF : ZNGI_OP_IF;
   ShaderTrans_Op0(e, op, {C(cond, 0)});
}


Bool
ShaderTrans_CALLNZ(ShaderTransContext *ctx, uint32 labelToken, uint32 condToken,
                   ZNGIOperand cond)
{
   ShaderTrans_IF(ctx->emitter, condToken, cond);
   if (!ShaderTrans_CALL(ctx, labelToken)) {
      // On this path the IF above has no ENDIF, so the instructions emitted so far do not form a
      // complete block.
      return FALSE;
   }
   ZNGIEmit_ENDIF(ctx->emitter);
   return TRUE;
}


void
ShaderTrans_SETP(ZNGIEmitter *e, uint32 instToken, const ZNGIOperand *s, ZNGIOperand dst)
{
   // Bits 16 to 18 of the token select the comparison. Greater-than and less-or-equal are emitted
   // as LT and GE with the sources swapped: code 1 with s[0] = 5 and s[1] = 2 tests 2 < 5.
   switch ((instToken >> 16) & 0x7u) {
   case 1:
      ZNGIEmit_LT(e, dst, s[1], s[0]);
      break;
   case 2:
      ZNGIEmit_EQ(e, dst, s[0], s[1]);
      break;
   case 3:
      ZNGIEmit_GE(e, dst, s[0], s[1]);
      break;
   case 5:
      ShaderTrans_Op(e, ZNGI_OP_NE, dst, {s[0], s[1]});
      break;
   case 6:
      ZNGIEmit_GE(e, dst, s[1], s[0]);
      break;
   default: /* 4, and the undefined codes 0 and 7 */
      ZNGIEmit_LT(e, dst, s[0], s[1]);
      break;
   }
}


// Leaves the block open for the caller to close, as BREAKC does after its BRK. Only the x
// component of the comparison decides.
void
ShaderTrans_IFC(ZNGIEmitter *e, uint32 instToken, const ZNGIOperand *sources)
{
   ASSERT(sources != NULL);
   ZNGIOperand t = ZNGIEmit_NewTemp(e);
   ShaderTrans_SETP(e, instToken, sources, t);
   ZNGIOperand c = C(t, 0);
   // With test = 1 the block is entered when the mask is non-zero; the counted loops set 0 to
   // enter on zero.
   c.test = 1;
   ZNGIEmit_UIF(e, c);
   ZNGIEmit_FreeTemp(e, t);
}


void
ShaderTrans_BREAKC(ZNGIEmitter *e, uint32 instToken, const ZNGIOperand *sources)
{
   ShaderTrans_IFC(e, instToken, sources);
   ZNGIEmit_BRK(e);
   ZNGIEmit_ENDIF(e);
}


void
ShaderTrans_BREAKP(ZNGIEmitter *e, ZNGIOperand cond)
{
   ZNGIEmit_UIF(e, cond);
   ZNGIEmit_BRK(e);
   ZNGIEmit_ENDIF(e);
}


/* 1/s of one component; +0 and -0 give +FLT_MAX. */
void
ShaderTrans_RCP(ZNGIEmitter *e, Bool useW, ZNGIOperand dst, ZNGIOperand src)
{
   ZNGIOperand t1 = ZNGIEmit_NewTemp(e);
   ZNGIOperand t2 = ZNGIEmit_NewTemp(e);
   ZNGIOperand s = C(src, useW ? 3 : 0);
   ZNGIEmit_RCP(e, M(t1, dst.mask), s);
   // EQ treats -0 as 0, so one test catches both signs. dst is written only by the MOVC below, so
   // it may share a register with src.
   ZNGIEmit_EQ(e, M(t2, dst.mask), s, Imm(e, 0.0f));
   ZNGIEmit_MOVC(e, dst, t2, Imm(e, kFltMax), t1);
   ZNGIEmit_FreeTemp(e, t1);
   ZNGIEmit_FreeTemp(e, t2);
}


namespace {

/* rsq and log: op of |s|, `zeroValue` where s is 0. */
void
AbsScalarWithZero(ZNGIEmitter *e, uint32 opcode, float zeroValue, Bool useW, ZNGIOperand dst,
                  ZNGIOperand src)
{
   ZNGIOperand t1 = ZNGIEmit_NewTemp(e);
   ZNGIOperand t2 = ZNGIEmit_NewTemp(e);
   ZNGIOperand s = useW ? C(src, 3) : src;
   // Taken before both the opcode and the zero test, so negative input is valid: rsq of -4 gives
   // 0.5 and log of -8 gives 3.
   s = ZNGIEmit_Abs(s);
   ShaderTrans_Op(e, opcode, t1, {s});
   ZNGIEmit_EQ(e, t2, s, Imm(e, 0.0f));
   ZNGIEmit_MOVC(e, dst, t2, Imm(e, zeroValue), t1);
   ZNGIEmit_FreeTemp(e, t1);
   ZNGIEmit_FreeTemp(e, t2);
}

} // namespace


void
ShaderTrans_RSQ(ZNGIEmitter *e, Bool useW, ZNGIOperand dst, ZNGIOperand src)
{
   AbsScalarWithZero(e, ZNGI_OP_RSQ, kFltMax, useW, dst, src);
}


void
ShaderTrans_LOG(ZNGIEmitter *e, Bool useW, ZNGIOperand dst, ZNGIOperand src)
{
   AbsScalarWithZero(e, ZNGI_OP_LG2, -kFltMax, useW, dst, src);
}


/* x = cos, y = sin, z = 0, w = 1 under the write mask. */
void
ShaderTrans_SINCOS(ZNGIEmitter *e, ZNGIOperand dst, ZNGIOperand src)
{
   uint32 m = dst.mask;
   ZNGIOperand s = C(src, 0);
   ZNGIOperand null = ZNGIEmit_InitOperand();
   // The opcode's first destination is the sine and its second the cosine, hence y before x.
   ZNGIOperand d[2] = {(m & 2u) ? M(dst, 0x2) : null, (m & 1u) ? M(dst, 0x1) : null};
   if (m & 3u) {
      ZNGIEmit_Instruction(e, ZNGI_OP_SINCOS, 2, d, 1, &s, ZNGIInstrExtra{});
   }
   // The constants follow the SINCOS because dst may be the source register: writing z or w
   // earlier could destroy the angle.
   if (m & 4u) {
      ZNGIEmit_MOV(e, M(dst, 0x4), Imm(e, 0.0f));
   }
   if (m & 8u) {
      ZNGIEmit_MOV(e, M(dst, 0x8), Imm(e, 1.0f));
   }
}


void
ShaderTrans_CRS(ZNGIEmitter *e, const ZNGIOperand *s, ZNGIOperand dst)
{
   ZNGIOperand a = s[0], b = s[1];
   if (dst.mask & 0x7u) {
      ZNGIOperand t = ZNGIEmit_NewTemp(e);
      // t holds the subtracted half of the cross product, a.zxy * b.yzx, and the MAD forms a.yzx *
      // b.zxy - t. For a = (1, 0, 0) and b = (0, 1, 0), t.z is 0 and the result's z is 1 * 1 - 0 =
      // 1.
      ZNGIEmit_MUL(e, M(t, 0x7), Swz(a, 2, 0, 1, 1), Swz(b, 1, 2, 0, 0));
      ZNGIEmit_MAD(e, M(dst, 0x7), Swz(a, 1, 2, 0, 0), Swz(b, 2, 0, 1, 1), ZNGIEmit_Negate(t));
      ZNGIEmit_FreeTemp(e, t);
   }
   if (dst.mask & 0x8u) {
      ZNGIEmit_MOV(e, M(dst, 0x8), Imm(e, 1.0f));
   }
}


/* dst = (1, src0.y * src1.y, src0.z, src1.w) */
void
ShaderTrans_DST(ZNGIEmitter *e, ZNGIOperand dst, ZNGIOperand src0, ZNGIOperand src1)
{
   uint32 m = dst.mask;
   if (m & 0xeu) {
      // Gathering y, z and w in a temp keeps both sources intact until the last one is read, even
      // when dst is one of them and the swizzles cross.
      ZNGIOperand t = ZNGIEmit_NewTemp(e);
      if (m & 2u) {
         ZNGIEmit_MUL(e, M(t, 0x2), C(src0, 1), C(src1, 1));
      }
      if (m & 4u) {
         ZNGIEmit_MOV(e, M(t, 0x4), C(src0, 2));
      }
      if (m & 8u) {
         ZNGIEmit_MOV(e, M(t, 0x8), C(src1, 3));
      }
      ZNGIEmit_MOV(e, M(dst, 0xe), t);
      ZNGIEmit_FreeTemp(e, t);
   }
   if (m & 1u) {
      ZNGIEmit_MOV(e, M(dst, 0x1), Imm(e, 1.0f));
   }
}


/* Discards the pixel when a tested component of src is below zero. */
void
ShaderTrans_TEXKILL(ZNGIEmitter *e, uint32 mask, ZNGIOperand src)
{
   uint32 m = mask & 0xfu;
   // Drops components whose swizzle selects a channel that an earlier tested component already
   // covers. With .xyzz and mask 0xf, w repeats z and the mask becomes 0x7. Comparing against the
   // reduced mask is enough, since a dropped component has an equal one before it that was kept.
   for (uint32 c = 1; c < 4; c++) {
      if ((m & (1u << c)) == 0) {
         continue;
      }
      uint32 sel = (src.swizzle >> (2 * c)) & 3u;
      for (uint32 j = 0; j < c; j++) {
         if ((m & (1u << j)) != 0 && ((src.swizzle >> (2 * j)) & 3u) == sel) {
            m &= ~(1u << c);
            break;
         }
      }
   }
   if (m == 0) {
      return;
   }
   ZNGIOperand t = ZNGIEmit_NewTemp(e);
   ZNGIEmit_LT(e, M(t, m), src, Imm(e, 0.0f));
   uint32 f;
   // Four results fold in two ORs: zw into xy, then y into x.
   if (m == 0xfu) {
      ZNGIEmit_OR(e, M(t, 0x3), t, Swz(t, 2, 3, 3, 3));
      ZNGIEmit_OR(e, M(t, 0x1), t, Swz(t, 1, 1, 1, 1));
      f = 0;
   } else {
      // Otherwise the lowest remaining component collects the others, so mask 0xa ORs w into y and
      // tests y. Components outside the mask were never written in t and must not be read.
      f = (m & 1u) ? 0 : (m & 2u) ? 1 : (m & 4u) ? 2 : 3;
      for (uint32 c = f + 1; c < 4; c++) {
         if (m & (1u << c)) {
            ZNGIEmit_OR(e, M(t, 1u << f), C(t, f), C(t, c));
         }
      }
   }
   ZNGIOperand cond = C(t, f);
   cond.test = 1;
   ZNGIEmit_DISCARDC(e, cond);
   ZNGIEmit_FreeTemp(e, t);
}


/*
 * Signed formats.
 */

void
ShaderTrans_DecodeCxV8U8(ZNGIEmitter *e, uint32 mask, ZNGIOperand reg)
{
   if (mask & 4u) {
      ZNGIOperand z = M(reg, 0x4);
      // Rebuilds z as sqrt(1 - x*x - y*y), so x and y must already hold signed floats, whatever
      // the mask asks for. With x = 0.6 and y = 0 the steps give 0.36, 0.64 and 0.8.
      ShaderTrans_Op(e, ZNGI_OP_DP2, z, {reg, reg});
      ZNGIEmit_MAD(e, z, reg, Imm(e, -1.0f), Imm(e, 1.0f));
      // x and y can lie outside the unit circle; at (1, 1) the MAD gives -1, which SQRT could not
      // take.
      ZNGIEmit_MAX(e, z, reg, Imm(e, 0.0f));
      ShaderTrans_Op(e, ZNGI_OP_SQRT, z, {reg});
   }
   if (mask & 8u) {
      ZNGIEmit_MOV(e, M(reg, 0x8), Imm(e, 1.0f));
   }
}


void
ShaderTrans_DecodeX8L8V8U8(ZNGIEmitter *e, uint32 mask, ZNGIOperand reg)
{
   if (mask & 3u) {
      ZNGIOperand xy = M(reg, 0x3);
      // Flipping the sign bit turns 8-bit two's complement into an offset value that U2F can
      // convert. 0x80 becomes 0 and decodes to -1, 0 becomes 128 and decodes to 0, and 0x7F
      // becomes 255 and decodes to 127/128.
      ZNGIEmit_XOR(e, xy, reg, ImmInt(e, 0x80));
      ZNGIEmit_U2F(e, xy, reg);
      ZNGIEmit_MAD(e, xy, reg, Imm(e, 1.0f / 128.0f), Imm(e, -1.0f));
   }
   if (mask & 4u) {
      ZNGIOperand z = M(reg, 0x4);
      ZNGIEmit_U2F(e, z, reg);
      ZNGIEmit_MUL(e, z, reg, ImmBits(e, 0x3B808081u));
   }
   if (mask & 8u) {
      ZNGIEmit_MOV(e, M(reg, 0x8), Imm(e, 1.0f));
   }
}


void
ShaderTrans_DecodeA2W10V10U10(ZNGIEmitter *e, uint32 mask, ZNGIOperand reg)
{
   if (mask & 7u) {
      ZNGIOperand xyz = M(reg, 0x7);
      // The same bias for 10-bit fields: 0x200 decodes to -1, 0 to 0 and 0x3FF to -1/512. w is
      // unsigned and skips it.
      ZNGIEmit_XOR(e, xyz, reg, ImmInt(e, 0x200));
      ZNGIEmit_U2F(e, xyz, reg);
      ZNGIEmit_MAD(e, xyz, reg, Imm(e, 1.0f / 512.0f), Imm(e, -1.0f));
   }
   if (mask & 8u) {
      ZNGIOperand w = M(reg, 0x8);
      ZNGIEmit_U2F(e, w, reg);
      ZNGIEmit_MUL(e, w, reg, ImmBits(e, 0x3EAAAAABu));
   }
}


/*
 * Address modes.
 */

void
ShaderTrans_BilinearSetup(ZNGIEmitter *e, uint32 m, ZNGIOperand coord, ZNGIOperand size,
                          ZNGIOperand first, ZNGIOperand second, ZNGIOperand weight)
{
   // Texel centres lie at half positions, hence the -0.5. Coordinate 0.5 on size 8 gives 3.5:
   // first 3, second 4, weight 0.5. The results are still floats, which the address modes rely on
   // before they convert.
   ZNGIEmit_MAD(e, M(first, m), Fix(m, coord), Fix(m, size), Imm(e, -0.5f));
   // Must come before the FLR, which overwrites the fraction in first.
   ZNGIEmit_FRC(e, M(weight, m), Fix(m, first));
   ZNGIEmit_FLR(e, M(first, m), Fix(m, first));
   ZNGIEmit_ADD(e, M(second, m), Fix(m, first), Imm(e, 1.0f));
}


/* i - n * floor(i / n), so negative indices wrap as well. */
void
ShaderTrans_AddressWrap(ZNGIEmitter *e, uint32 m, ZNGIOperand coord, ZNGIOperand size,
                        ZNGIOperand first, ZNGIOperand second, ZNGIOperand weight)
{
   ZNGIOperand t1 = ZNGIEmit_NewTemp(e);
   ShaderTrans_BilinearSetup(e, m, coord, size, first, second, weight);
   // With n = 4, index -1 gives floor(-0.25) = -1 and -1 + 4 = 3, while index 4 gives 4 - 4 = 0.
   // The conversion to integer comes last because the division needs floats.
   for (ZNGIOperand x : {first, second}) {
      ZNGIEmit_DIV(e, M(t1, m), Fix(m, x), Fix(m, size));
      ZNGIEmit_FLR(e, M(t1, m), Fix(m, t1));
      ZNGIEmit_MUL(e, M(t1, m), Fix(m, t1), Fix(m, size));
      ZNGIEmit_SUB(e, M(x, m), Fix(m, x), Fix(m, t1));
      ZNGIEmit_F2I(e, M(x, m), Fix(m, x));
   }
   ZNGIEmit_FreeTemp(e, t1);
}


/* (n - 1) - |trunc((i mod 2n) - (n - 0.5))| */
void
ShaderTrans_AddressMirror(ZNGIEmitter *e, uint32 m, ZNGIOperand coord, ZNGIOperand size,
                          ZNGIOperand pair, ZNGIOperand weight)
{
   ZNGIOperand t1 = ZNGIEmit_NewTemp(e);
   ZNGIOperand t2 = ZNGIEmit_NewTemp(e);
   ShaderTrans_BilinearSetup(e, m & 3u, coord, size, pair, t1, weight);
   // pair now holds the first texel in xy and the second in zw, so the steps below treat both at
   // once and t1 is free again.
   ShaderTrans_MoveXYToZW(e, m, pair, t1);
   ZNGIOperand sizeXYXY = Swz(size, 0, 1, 0, 1);
   ZNGIEmit_MUL(e, t2, Imm(e, 2.0f), sizeXYXY);
   ZNGIEmit_DIV(e, t1, pair, t2);
   ZNGIEmit_FLR(e, t1, t1);
   ZNGIEmit_MUL(e, t1, t1, t2);
   ZNGIEmit_SUB(e, M(pair, m), pair, t1);
   // t2 changes from 2n to n - 0.5, the middle of the mirrored period. With n = 4, index -1 wraps
   // to 7, 7 - 3.5 truncates to 3, and 4 - 3 - 1 = 0; index 4 gives 0.5, truncates to 0 and ends
   // at 3.
   ZNGIEmit_ADD(e, t2, Imm(e, -0.5f), sizeXYXY);
   ZNGIEmit_SUB(e, t2, pair, t2);
   ShaderTrans_Op(e, ZNGI_OP_TRUNC, t2, {t2});
   ZNGIEmit_SUB(e, t2, sizeXYXY, ZNGIEmit_Abs(t2));
   ZNGIEmit_SUB(e, M(pair, m), t2, Imm(e, 1.0f));
   ZNGIEmit_F2I(e, M(pair, m), pair);
   ZNGIEmit_FreeTemp(e, t1);
   ZNGIEmit_FreeTemp(e, t2);
}


/* Coordinates at or past an edge are pinned to the edge texel's centre. */
void
ShaderTrans_AddressClamp(ZNGIEmitter *e, uint32 m, ZNGIOperand coord, ZNGIOperand size,
                         ZNGIOperand pair, ZNGIOperand weight)
{
   ZNGIOperand t1 = ZNGIEmit_NewTemp(e);
   ZNGIOperand t2 = ZNGIEmit_NewTemp(e);
   // t1.xy becomes the unfloored texel position: size - 0.5 where the coordinate is at least 1,
   // else coord * size - 0.5. The zw halves hold the candidates, with size and coord swizzled so
   // that z carries x and w carries y.
   ZNGIEmit_GE(e, M(t1, 0x3), Swz(coord, 0, 1, 0, 0), Imm4(e, 1.0f, 1.0f, 0.0f, 0.0f));
   ZNGIEmit_ADD(e, M(t1, 0xc), Swz(size, 0, 0, 0, 1), Imm4(e, 0.0f, 0.0f, -0.5f, -0.5f));
   ZNGIEmit_MAD(e, M(t2, 0xc), Swz(coord, 0, 0, 0, 1), Swz(size, 0, 0, 0, 1),
                Imm4(e, 0.0f, 0.0f, -0.5f, -0.5f));
   ZNGIEmit_MOVC(e, M(t1, 0x3), Swz(t1, 0, 1, 0, 0), Swz(t1, 2, 3, 2, 2), Swz(t2, 2, 3, 2, 2));
   ZNGIEmit_GE(e, M(t1, 0xc), Imm4(e, 0.0f, 0.0f, 0.0f, 0.0f), Swz(coord, 0, 0, 0, 1));
   // At or below 0 the position is -0.5, which floors to -1 with weight 0.5. The MAX below lifts
   // the first index to 0 and the second is 0 too, so the blend returns the edge texel.
   ZNGIEmit_MOVC(e, M(t1, 0x3), Swz(t1, 2, 3, 2, 2), Imm4(e, -0.5f, -0.5f, 0.0f, 0.0f),
                 Swz(t1, 0, 1, 0, 0));
   ZNGIEmit_FLR(e, M(t1, 0xc), Swz(t1, 0, 0, 0, 1));
   ZNGIEmit_FRC(e, M(weight, m & 3u), Swz(t1, 0, 1, 0, 0));
   ZNGIEmit_MAX(e, M(pair, m & 3u), Swz(t1, 2, 3, 2, 2), Imm4(e, 0.0f, 0.0f, 0.0f, 0.0f));
   ZNGIEmit_ADD(e, M(t2, 0xc), Swz(t1, 2, 2, 2, 3), Imm4(e, 0.0f, 0.0f, 1.0f, 1.0f));
   // The second index is limited to size - 1. For size 4 and coordinate 1.5 the position is 3.5,
   // so first is 3 and second would be 4 but becomes 3.
   ZNGIEmit_GE(e, M(t1, 0xc), Swz(t2, 2, 2, 2, 3), Swz(size, 0, 0, 0, 1));
   ZNGIEmit_ADD(e, M(t2, 0x3), Swz(size, 0, 1, 0, 0), Imm4(e, -1.0f, -1.0f, 0.0f, 0.0f));
   ZNGIEmit_MOVC(e, M(pair, m & 0xcu), Swz(t1, 2, 2, 2, 3), Swz(t2, 0, 0, 0, 1),
                 Swz(t2, 2, 2, 2, 3));
   ZNGIEmit_F2I(e, M(pair, m), pair);
   ZNGIEmit_FreeTemp(e, t1);
   ZNGIEmit_FreeTemp(e, t2);
}


/* Indices unchanged; flags mark the texels that take the border colour. */
void
ShaderTrans_AddressBorder(ZNGIEmitter *e, uint32 m, ZNGIOperand coord, ZNGIOperand size,
                          ZNGIOperand pair, ZNGIOperand weight, ZNGIOperand flags)
{
   ZNGIOperand t1 = ZNGIEmit_NewTemp(e);
   ShaderTrans_BilinearSetup(e, m & 3u, coord, size, pair, t1, weight);
   ShaderTrans_MoveXYToZW(e, m, pair, t1);
   // Clears the components outside m, so that the rotated OR below picks up nothing from an unused
   // axis.
   ZNGIEmit_MOV(e, flags, Imm(e, 0.0f));
   ZNGIEmit_ADD(e, t1, Imm(e, -1.0f), Swz(size, 0, 1, 0, 1));
   ZNGIEmit_LT(e, M(flags, m), t1, pair);
   ZNGIEmit_LT(e, t1, pair, Imm(e, 0.0f));
   ZNGIEmit_OR(e, M(flags, m), t1, flags);
   // Turns per-axis flags into per-texel ones: x, y, z and w now stand for the texels at pair.xy,
   // pair.zy, pair.zw and pair.xw. If only pair.x is out of range, x and w are set, the two texels
   // in that column.
   ZNGIEmit_OR(e, flags, flags, Swz(flags, 1, 2, 3, 0));
   ZNGIEmit_F2I(e, M(pair, m), pair);
   ZNGIEmit_FreeTemp(e, t1);
}


void
ShaderTrans_PickNearestTexel(ZNGIEmitter *e, ZNGIOperand pair, ZNGIOperand weight)
{
   ZNGIOperand t1 = ZNGIEmit_NewTemp(e);
   // A weight of 0.5 or more means the sample lies in the second texel, decided separately for
   // each axis. Position 3.5 from coordinate 0.5 on size 8 picks 4, which equals floor(0.5 * 8).
   ZNGIEmit_GE(e, M(t1, 0x3), weight, Imm(e, 0.5f));
   ZNGIEmit_MOVC(e, M(pair, 0x3), Swz(t1, 0, 1, 0, 1), Swz(pair, 2, 3, 2, 3),
                 Swz(pair, 0, 1, 0, 1));
   ZNGIEmit_FreeTemp(e, t1);
}
