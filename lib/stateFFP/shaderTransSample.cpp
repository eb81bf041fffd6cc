/*
 * Shader model 1 to 3 texture loads, and the integer vertex inputs turned
 * into floats.
 *
 * A load is one ZNGI sample unless the bound texture needs more: sRGB
 * data is decoded after the sample, and a format the device cannot sample
 * as the guest expects is fetched texel by texel, unpacked and filtered in
 * the shader with the sampler's address modes and border colour.
 */
#include "lib/stateFFP/shaderTransSM3.h"
#include "lib/stateFFP/stateFFPTransInt.h"

#include "lib/stateFFP/stateFFPFrontEnd.h"

#include "base/log.h"
#include "public/svga3d_formats.h"

#include <cstring>

using ffp::Imm;
using ffp::M;

namespace {

typedef void (*UnpackFn)(ZNGIEmitter *e, uint32 mask, ZNGIOperand reg);

/* The decoder of a format the key asks to unpack; NULL for any other. */
UnpackFn
UnpackOf(uint32 format)
{
   switch (format) {
   case SVGA3D_BUMPX8L8V8U8:
   case SVGA3D_X8L8V8U8:
      return ShaderTrans_DecodeX8L8V8U8;
   case SVGA3D_CxV8U8:
      return ShaderTrans_DecodeCxV8U8;
   case SVGA3D_A2W10V10U10:
      return ShaderTrans_DecodeA2W10V10U10;
   default:
      return NULL;
   }
}

/* The sample instruction chosen for a load, with its sources. */
struct SampleOp {
   uint32 opcode;
   uint32 numSrc;
   ZNGIOperand src[5];
};

void
EmitSample(ZNGIEmitter *e, const SampleOp &s, ZNGIOperand dst)
{
   ZNGIEmit_Instruction(e, s.opcode, 1, &dst, s.numSrc, s.src, ZNGIInstrExtra{});
}

/* dst = texel loaded at (q.a, q.b) of the slice in `zSel` (Q-relative integer pair). */
void
LoadTexel(ZNGIEmitter *e, ZNGIOperand dst, ZNGIOperand res, ZNGIOperand q, uint32 ua, uint32 vb,
          ZNGIOperand slice, uint32 sliceComp, UnpackFn unpack, uint32 unpackMask)
{
   ZNGIOperand addr = ZNGIEmit_NewTemp(e);
   ZNGIEmit_MOV(e, M(addr, 0x1), ZNGIEmit_Component(q, ua));
   ZNGIEmit_MOV(e, M(addr, 0x2), ZNGIEmit_Component(q, vb));
   ZNGIEmit_MOV(e, M(addr, 0x4), ZNGIEmit_Component(slice, sliceComp));
   int32 zero = 0;
   ZNGIEmit_MOV(e, M(addr, 0x8), ZNGIEmit_ImmInt(e, 1, &zero));
   ZNGIEmit_LOAD(e, dst, addr, res);
   ZNGIEmit_FreeTemp(e, addr);
   unpack(e, unpackMask, dst);
}

/* The sample instruction of a load, with the coordinate K, the resource R and the sampler. */
SampleOp
ChooseSampleOp(uint32 opcode, uint32 variant, Bool compare, ZNGIOperand K, ZNGIOperand R,
               ZNGIOperand samp, const ZNGIOperand *src)
{
   SampleOp s = {};
   s.src[0] = K;
   s.src[1] = R;
   s.src[2] = samp;
   s.numSrc = 3;
   if (opcode == SM3OP_TEX) {
      if (compare) {
         s.opcode = ZNGI_OP_SAMPLE_C;
         s.src[s.numSrc++] = ZNGIEmit_Component(K, 2);
      } else if (variant == 2) {
         s.opcode = ZNGI_OP_SAMPLE_B;
         s.src[s.numSrc++] = ZNGIEmit_Component(K, 3);
      } else {
         s.opcode = ZNGI_OP_SAMPLE;
      }
   } else if (opcode == SM3OP_TEXLDD) {
      if (compare) {
         s.opcode = ZNGI_OP_SAMPLE_C_LZ;
         s.src[s.numSrc++] = ZNGIEmit_Component(K, 2);
      } else {
         s.opcode = ZNGI_OP_SAMPLE_D;
         s.src[s.numSrc++] = src[2];
         s.src[s.numSrc++] = src[3];
      }
   } else if (opcode == SM3OP_TEXLDL) {
      if (compare) {
         s.opcode = ZNGI_OP_SAMPLE_C_LZ;
         s.src[s.numSrc++] = ZNGIEmit_Component(K, 2);
      } else {
         s.opcode = ZNGI_OP_SAMPLE_L;
         s.src[s.numSrc++] = ZNGIEmit_Component(K, 3);
      }
   } else {
      NOT_REACHED();
   }
   return s;
}

/* The sample, sRGB-decoded in the components of convertMask. */
void
SampleSrgb(ZNGIEmitter *e, const SampleOp &s, ZNGIOperand dst, uint32 convertMask)
{
   ZNGIOperand T = ZNGIEmit_NewTemp(e);
   ZNGIOperand G = M(ZNGIEmit_NewTemp(e), convertMask);
   ZNGIOperand Pw = M(ZNGIEmit_NewTemp(e), convertMask);
   ZNGIOperand L = M(ZNGIEmit_NewTemp(e), convertMask);
   EmitSample(e, s, M(T, dst.mask));
   ZNGIEmit_GE(e, G, Imm(e, 0.04045f), T);
   ZNGIEmit_MAD(e, Pw, T, Imm(e, 0.947867f), Imm(e, 0.052133f));
   for (uint32 c = 0; c < 4; c++) {
      if (convertMask & (1u << c)) {
         ZNGIEmit_POW(e, M(Pw, 1u << c), ZNGIEmit_Component(Pw, c), Imm(e, 2.4f));
      }
   }
   ZNGIEmit_MUL(e, L, T, Imm(e, 0.077399f));
   ZNGIEmit_MOVC(e, M(dst, convertMask), G, L, Pw);
   if ((dst.mask & ~convertMask) != 0) {
      ZNGIEmit_MOV(e, M(dst, dst.mask & ~convertMask), T);
   }
   ZNGIEmit_FreeTemp(e, G);
   ZNGIEmit_FreeTemp(e, Pw);
   ZNGIEmit_FreeTemp(e, L);
   ZNGIEmit_FreeTemp(e, T);
}

/*
 * A cube map in a format the sampler cannot read: always the average of
 * the gathered footprint, in the sampler's channel order.
 */
void
SampleCubeUnpacked(ZNGIEmitter *e, ZNGIOperand K, ZNGIOperand R, ZNGIOperand samp,
                   uint32 samplerSwizzle, uint32 fetchMask, UnpackFn unpack, ZNGIOperand dst)
{
   if (samplerSwizzle != 0xE4) {
      fetchMask = 0xFu;
   }
   ZNGIOperand T[4];
   for (ZNGIOperand &t : T) {
      t = ZNGIEmit_NewTemp(e);
   }
   ZNGIOperand g = ZNGIEmit_NewTemp(e);
   for (uint32 i = 0; i < 4; i++) {
      if ((fetchMask & (1u << i)) == 0) {
         continue;
      }
      ZNGIOperand gs = samp;
      gs.swizzle = (uint8)(i * 0x55u);
      ShaderTrans_Op(e, ZNGI_OP_GATHER4, g, {K, R, gs});
      for (uint32 j = 0; j < 4; j++) {
         ZNGIEmit_MOV(e, M(T[j], 1u << i), ZNGIEmit_Component(g, j));
      }
   }
   for (ZNGIOperand &t : T) {
      unpack(e, dst.mask, t);
   }
   ZNGIOperand half = Imm(e, 0.5f);
   ZNGIEmit_LRP(e, T[0], half, T[2], T[0]);
   ZNGIEmit_LRP(e, T[1], half, T[3], T[1]);
   ZNGIEmit_LRP(e, T[0], half, T[1], T[0]);
   uint32 sw = samplerSwizzle;
   ZNGIEmit_MOV(e, dst,
                ZNGIEmit_Swizzle(T[0], sw & 3u, (sw >> 2) & 3u, (sw >> 4) & 3u, (sw >> 6) & 3u));
   ZNGIEmit_FreeTemp(e, g);
   for (ZNGIOperand &t : T) {
      ZNGIEmit_FreeTemp(e, t);
   }
}

/*
 * The filtered sample of a format the sampler cannot read, done by hand:
 * the footprint's addresses by the guest's address modes, its texels
 * loaded, unpacked and blended, the border colour where a texel lies
 * outside, and the nearest texel where a point filter applies.
 */
void
FilterUnpacked(ZNGIEmitter *e, uint64 record, uint32 dim, ZNGIOperand K, ZNGIOperand R,
               ZNGIOperand samp, uint32 fetchMask, UnpackFn unpack, Bool magPoint,
               Bool minPoint, ZNGIOperand dst)
{
   ZNGIOperand Z = ZNGIEmit_NewTemp(e);
   ShaderTrans_Op(e, ZNGI_OP_RESINFO, Z, {Imm(e, 0.0f), R});
   ZNGIEmit_U2F(e, Z, Z);
   ZNGIOperand Q = ZNGIEmit_NewTemp(e);
   ZNGIOperand W = ZNGIEmit_NewTemp(e);
   ZNGIOperand O = ZNGIEmit_NewTemp(e);
   ZNGIOperand slices = ZNGIEmit_NewTemp(e); /* x: first slice, y: second */
   Bool is3D = dim == ZNGI_RESDIM_3D;
   if (is3D) {
      ZNGIOperand second = ZNGIEmit_NewTemp(e);
      ZNGIOperand first = ZNGIEmit_NewTemp(e);
      ShaderTrans_AddressWrap(e, 4, K, Z, first, second, W);
      ZNGIEmit_MOV(e, M(slices, 0x1), ZNGIEmit_Component(first, 2));
      ZNGIEmit_MOV(e, M(slices, 0x2), ZNGIEmit_Component(second, 2));
      ZNGIEmit_FreeTemp(e, first);
      ZNGIEmit_FreeTemp(e, second);
   } else {
      int32 zero = 0;
      ZNGIEmit_MOV(e, M(slices, 0x3), ZNGIEmit_ImmInt(e, 1, &zero));
   }
   auto mode = [&](uint32 axis) {
      uint32 m = SHADERTRANS_SAMPLER_ADDRESS(record, axis);
      m = m == 5 ? 3u : (m >= 1 && m <= 4) ? m : 1u;
      return is3D && m == 4 ? 3u : m;
   };
   uint32 modeU = mode(0);
   uint32 modeV = mode(1);
   Bool border = modeU == 4 || modeV == 4;
   auto address = [&](uint32 mode, uint32 m) {
      switch (mode) {
      case 1: {
         ZNGIOperand t = ZNGIEmit_NewTemp(e);
         uint32 cm = m == 0xAu ? 0xAu : (m & 3u);
         ShaderTrans_AddressWrap(e, cm, K, Z, Q, t, W);
         ShaderTrans_MoveXYToZW(e, m, Q, t);
         ZNGIEmit_FreeTemp(e, t);
         break;
      }
      case 2:
         ShaderTrans_AddressMirror(e, m, K, Z, Q, W);
         break;
      case 3:
         ShaderTrans_AddressClamp(e, m, K, Z, Q, W);
         break;
      case 4:
         ShaderTrans_AddressBorder(e, m, K, Z, Q, W, O);
         break;
      default:
         NOT_REACHED();
      }
   };
   if (modeU == modeV) {
      address(modeU, 0xF);
   } else {
      address(modeU, 0x5);
      address(modeV, 0xA);
   }
   ZNGIOperand texel[2][4];
   for (uint32 sl = 0; sl < (is3D ? 2u : 1u); sl++) {
      /* (x0,y0), (x0,y1), (x1,y0), (x1,y1) */
      static const uint32 kPick[4][2] = {{0, 1}, {0, 3}, {2, 1}, {2, 3}};
      for (uint32 i = 0; i < 4; i++) {
         texel[sl][i] = M(ZNGIEmit_NewTemp(e), fetchMask);
         LoadTexel(e, texel[sl][i], R, Q, kPick[i][0], kPick[i][1], slices, sl, unpack,
                   dst.mask);
      }
      if (border) {
         uint32 b = SHADERTRANS_SAMPLER_BORDER(record);
         ZNGIOperand colour = ZNGIEmit_ImmFloat4(
            e, (float)((b >> 16) & 0xff) / 255.0f, (float)((b >> 8) & 0xff) / 255.0f,
            (float)(b & 0xff) / 255.0f, (float)(b >> 24) / 255.0f);
         /* Flags x, y, z, w: texels (x0,y0), (x1,y0), (x1,y1), (x0,y1). */
         static const uint32 kFlag[4] = {0, 3, 1, 2};
         for (uint32 i = 0; i < 4; i++) {
            ZNGIEmit_MOVC(e, texel[sl][i], ZNGIEmit_Component(O, kFlag[i]), colour,
                          texel[sl][i]);
         }
      }
      ZNGIOperand wx = ZNGIEmit_Component(W, 0);
      ZNGIEmit_LRP(e, texel[sl][0], wx, texel[sl][2], texel[sl][0]);
      ZNGIEmit_LRP(e, texel[sl][1], wx, texel[sl][3], texel[sl][1]);
      ZNGIEmit_LRP(e, texel[sl][0], ZNGIEmit_Component(W, 1), texel[sl][1], texel[sl][0]);
   }
   ZNGIOperand result = texel[0][0];
   if (is3D) {
      ZNGIEmit_LRP(e, result, ZNGIEmit_Component(W, 2), texel[1][0], result);
   }
   if (magPoint || minPoint) {
      ShaderTrans_PickNearestTexel(e, Q, W);
      ZNGIOperand nearest = M(ZNGIEmit_NewTemp(e), fetchMask);
      LoadTexel(e, nearest, R, Q, 0, 1, slices, 0, unpack, dst.mask);
      ZNGIOperand lod = ZNGIEmit_NewTemp(e);
      ShaderTrans_Op(e, ZNGI_OP_LOD, lod, {K, R, samp});
      ZNGIOperand G = ZNGIEmit_NewTemp(e);
      ZNGIEmit_GE(e, G, Imm(e, 0.0f), ZNGIEmit_Component(lod, 0));
      if (magPoint) {
         ZNGIEmit_MOVC(e, result, G, nearest, result);
      } else {
         ZNGIEmit_MOVC(e, result, G, result, nearest);
      }
      ZNGIEmit_FreeTemp(e, G);
      ZNGIEmit_FreeTemp(e, lod);
      ZNGIEmit_FreeTemp(e, nearest);
   }
   ZNGIEmit_MOV(e, dst, result);
   for (uint32 sl = 0; sl < (is3D ? 2u : 1u); sl++) {
      for (ZNGIOperand &t : texel[sl]) {
         ZNGIEmit_FreeTemp(e, t);
      }
   }
   for (ZNGIOperand t : {Z, Q, W, O, slices}) {
      ZNGIEmit_FreeTemp(e, t);
   }
}

/* The sample of a format the sampler cannot read, unpacked after the fetch. */
void
SampleUnpacked(ZNGIEmitter *e, const SampleOp &s, uint64 record, uint32 dim, ZNGIOperand K,
               ZNGIOperand R, ZNGIOperand samp, uint32 samplerSwizzle, ZNGIOperand dst)
{
   uint32 format = SHADERTRANS_SAMPLER_FORMAT(record);
   UnpackFn unpack = UnpackOf(format);
   uint32 fetchMask = dst.mask;
   if (format == SVGA3D_CxV8U8 && (fetchMask & 4u) != 0) {
      fetchMask |= 3u;
   }
   /*
    * The filters and address modes are the guest's texture-stage values:
    * every filter above point (linear, anisotropic and the rest) filters
    * linearly, mirror-once clamps and an unknown mode wraps, and a
    * volume texture wraps in depth and has no border.
    */
   Bool magPoint = SHADERTRANS_SAMPLER_MAG(record) <= 1;
   Bool minPoint = SHADERTRANS_SAMPLER_MIN(record) <= 1;
   if ((magPoint && minPoint) || (dim != ZNGI_RESDIM_CUBE && s.opcode != ZNGI_OP_SAMPLE)) {
      /* Point in both directions, or a load with bias, level or gradients: the hardware picks. */
      ZNGIOperand T = ZNGIEmit_NewTemp(e);
      EmitSample(e, s, M(T, fetchMask));
      unpack(e, dst.mask, T);
      ZNGIEmit_MOV(e, dst, T);
      ZNGIEmit_FreeTemp(e, T);
   } else if (dim == ZNGI_RESDIM_CUBE) {
      SampleCubeUnpacked(e, K, R, samp, samplerSwizzle, fetchMask, unpack, dst);
   } else {
      FilterUnpacked(e, record, dim, K, R, samp, fetchMask, unpack, magPoint, minPoint, dst);
   }
}

} // namespace


void
ShaderTrans_SampleTexture(ZNGIEmitter *e, uint32 opcode, uint32 variant, uint32 dim,
                          Bool compare, const StateFFPSamplerKey *sampler, ZNGIOperand dst,
                          const ZNGIOperand *src)
{
   ASSERT(sampler != NULL);
   uint64 record;
   static_assert(sizeof record == sizeof *sampler);
   memcpy(&record, sampler, sizeof record);
   ZNGIOperand K = src[0];
   ZNGIOperand samplerOp = src[1];
   ASSERT(samplerOp.file == ZNGI_FILE_SAMP);
   uint32 slot = (uint32)samplerOp.index0;
   ZNGIOperand R = ZNGIEmit_DeclareTypedResource(e, slot, dim, ZNGI_RET_FLOAT, ZNGI_RET_FLOAT,
                                                 ZNGI_RET_FLOAT, ZNGI_RET_FLOAT, 0);
   R.swizzle = samplerOp.swizzle;
   if (compare) {
      static Bool logged = FALSE;
      if ((samplerOp.swizzle & 3u) != 0 && !logged) {
         logged = TRUE;
         NOT_TESTED();
      }
      R.swizzle = 0;
   }
   ZNGIOperand samp = samplerOp;
   samp.swizzle = 0xE4;

   ZNGIOperand P;
   P.file = ZNGI_FILE_NULL;
   if (opcode == SM3OP_TEX && variant == 1) {
      P = ZNGIEmit_NewTemp(e);
      ZNGIEmit_RCP(e, M(P, 0x8), ZNGIEmit_Component(K, 3));
      ZNGIEmit_MUL(e, M(P, 0x7), K, ZNGIEmit_Component(P, 3));
      K = P;
   }
   SampleOp s = ChooseSampleOp(opcode, variant, compare, K, R, samp, src);

   /* Alpha is never gamma-decoded. */
   uint32 convertMask = 0;
   for (uint32 c = 0; c < 4; c++) {
      if ((dst.mask & (1u << c)) != 0 && ((R.swizzle >> (2 * c)) & 3u) != 3) {
         convertMask |= 1u << c;
      }
   }

   if ((record & SHADERTRANS_SAMPLER_SRGB) != 0 && convertMask != 0) {
      SampleSrgb(e, s, dst, convertMask);
   } else if ((record & SHADERTRANS_SAMPLER_UNPACK) != 0 &&
              UnpackOf(SHADERTRANS_SAMPLER_FORMAT(record)) != NULL) {
      SampleUnpacked(e, s, record, dim, K, R, samp, samplerOp.swizzle, dst);
   } else {
      EmitSample(e, s, dst);
   }
   if (P.file != ZNGI_FILE_NULL) {
      ZNGIEmit_FreeTemp(e, P);
   }
}


ZNGIOperand
ShaderTrans_ConvertVertexInput(ZNGIEmitter *e, const StateFFPVertexKey *key, uint32 usage,
                               uint8 usageIndex, ZNGIOperand input)
{
   uint32 count = StateFFPKey_ElementCount(key);
   count = count < STATEFFPKEY_MAX_ELEMENTS ? count : STATEFFPKEY_MAX_ELEMENTS;
   for (uint32 i = 0; i < count; i++) {
      const StateFFPPackedElement &el = key->elements[i];
      if (el.usage != usage || el.usageIndex != usageIndex) {
         continue;
      }
      uint32 flags = el.conversion;
      if (flags & STATEFFPKEY_CONVERT_W_ONE) {
         ASSERT(flags & STATEFFPKEY_CONVERT_UNSIGNED);
         ZNGIOperand t = ZNGIEmit_NewTemp(e);
         ZNGIEmit_U2F(e, M(t, 0x7), input);
         ZNGIEmit_MOV(e, M(t, 0x8), Imm(e, 1.0f));
         return t;
      }
      if (flags & STATEFFPKEY_CONVERT_UNSIGNED) {
         ZNGIOperand t = ZNGIEmit_NewTemp(e);
         ZNGIEmit_U2F(e, t, input);
         return t;
      }
      if (flags & STATEFFPKEY_CONVERT_SIGNED) {
         ZNGIOperand t = ZNGIEmit_NewTemp(e);
         ZNGIEmit_I2F(e, t, input);
         return t;
      }
      return input;
   }
   return input;
}
