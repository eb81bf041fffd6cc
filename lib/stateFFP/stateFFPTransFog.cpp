/*
 * stateFFPTransFog.cpp --
 *
 *    Fog and the specular add of legacy pixel programs, and the fog
 *    factor that the fixed-function vertex program shares: linear,
 *    exponential and squared exponential from a depth, with the fog
 *    parameters read through state references.
 */
#include "lib/stateFFP/stateFFPTrans.h"

#include "base/util.h"
#include "lib/stateFFP/stateFFPTransInt.h"

using namespace ffp;


// Emits the specular add and then the fog blend on a colour, steered by bits of the vertex key's
// first word. When the key names a pixel fog mode, the factor is computed from the pixel position
// by ComputeFog; otherwise it comes from the fog input. A factor of 1 keeps the colour and 0 gives
// pure fog. NeedsFogSpecular tells beforehand whether either step applies.
Bool
StateFFPTrans_NeedsFogSpecular(uint32 keyWord)
{
   return (keyWord & 0x3u) != 0;
}


void
StateFFPTrans_ComputeFog(ZNGIEmitter *emitter, uint32 mode, Bool useW, ZNGIOperand dst,
                         ZNGIOperand depth)
{
   if (mode == STATEFFPKEY_FOG_LINEAR) {
      ZNGIOperand r = ZNGIEmit_DerivedRef(emitter, STATEREF_DERIVED_FOG_LINEAR);
      if (useW) {
         ZNGIOperand t = ZNGIEmit_NewTemp(emitter);
         ZNGIEmit_MOV(emitter, Mask(t, ZNGI_MASK_X), C(depth, 3));
         // The factor is r.x * depth + r.y, clamped to 0..1. If r holds -0.1 and 2, depth 15 gives
         // 0.5, and depth 25 gives -0.5, which becomes 0.
         ZNGIEmit_MAD(emitter, Sat(dst), C(r, 0), C(t, 0), C(r, 1));
         ZNGIEmit_FreeTemp(emitter, t);
      } else {
         ZNGIEmit_MAD(emitter, Sat(dst), C(r, 0), ZNGIEmit_Abs(C(depth, 2)), C(r, 1));
      }
      return;
   }
   VERIFY(mode == STATEFFPKEY_FOG_EXP || mode == STATEFFPKEY_FOG_EXP2);
   ZNGIOperand r = ZNGIEmit_DerivedRef(emitter, mode == STATEFFPKEY_FOG_EXP
                                                   ? STATEREF_DERIVED_FOG_EXP
                                                   : STATEREF_DERIVED_FOG_EXP2);
   ZNGIOperand t = ZNGIEmit_NewTemp(emitter);
   ZNGIOperand tx = Mask(t, ZNGI_MASK_X);
   if (useW) {
      ZNGIEmit_MOV(emitter, tx, C(depth, 3));
      ZNGIEmit_MUL(emitter, tx, C(t, 0), C(r, 0));
   } else {
      ZNGIEmit_MUL(emitter, tx, ZNGIEmit_Abs(C(depth, 2)), C(r, 0));
   }
   if (mode == STATEFFPKEY_FOG_EXP2) {
      // Squaring after the multiplication squares the constant along with the depth.
      ZNGIEmit_MUL(emitter, tx, C(t, 0), C(t, 0));
   }
   // The base is 2, not e: a product of 1 gives 0.5, and in the squared mode a product of 2 gives
   // 2^-4 = 0.0625.
   ZNGIEmit_EX2(emitter, Sat(dst), Neg(C(t, 0)));
   ZNGIEmit_FreeTemp(emitter, t);
}


void
StateFFPTrans_FogSpecular(ZNGIEmitter *emitter, uint32 keyWord, const Shim3DCaps *caps,
                          ZNGIOperand color, ZNGIOperand specular)
{
   VERIFY(caps != NULL);
   const uint32 rgb = ZNGI_MASK_X | ZNGI_MASK_Y | ZNGI_MASK_Z;
   ZNGIOperand src = color;
   src.saturate = 0;
   // Leaving w out of the mask keeps alpha untouched by specular and fog.
   ZNGIOperand dst = Mask(color, color.mask & rgb);
   if (keyWord & 0x2u) {
      VERIFY(IsSet(specular));
      // The sum replaces the colour in its own register, so the blend below, reading src, fogs the
      // specular part too.
      ZNGIEmit_ADD(emitter, dst, src, specular);
   }
   if ((keyWord & 0x1u) == 0) {
      return;
   }
   const Bool linkage = caps->semanticLinkage != 0;
   // Key word 0x0D, for example, has fog on (bit 0), depth from w (bit 2) and pixel fog mode 1
   // (bits 3 and 4).
   const uint32 pixelFogMode = (keyWord >> 3) & 3;
   const Bool perspective = (keyWord >> 2) & 1;
   ZNGIOperand fc = ZNGIEmit_DerivedRef(emitter, STATEREF_DERIVED_FOG_COLOR);
   ZNGIOperand f = ZNGIEmit_NewTemp(emitter);
   ZNGIOperand fx = Mask(f, ZNGI_MASK_X);
   if (pixelFogMode == STATEFFPKEY_FOG_NONE) {
      // Semantic linkage pins the inputs to set registers, 11 for fog and 0 for position; without
      // it the emitter is given no register.
      ZNGIOperand fog =
         linkage ? ZNGIEmit_DeclarePSInputAt(emitter, ZNGI_SEM_FOG, 0, 11,
                                             ZNGI_INTERP_PERSPECTIVE, ZNGI_MASK_XYZW)
                 : ZNGIEmit_DeclarePSInput(emitter, ZNGI_SEM_FOG, 0, ZNGI_INTERP_PERSPECTIVE,
                                           ZNGI_MASK_XYZW);
      ZNGIEmit_MOV(emitter, Sat(fx), C(fog, 0));
   } else {
      ZNGIOperand pos =
         linkage ? ZNGIEmit_DeclarePSInputAt(emitter, ZNGI_SEM_POSITION, 0, 0,
                                             ZNGI_INTERP_LINEAR, ZNGI_MASK_XYZW)
                 : ZNGIEmit_DeclarePSInput(emitter, ZNGI_SEM_POSITION, 0, ZNGI_INTERP_LINEAR,
                                           ZNGI_MASK_XYZW);
      ZNGIOperand depth = perspective ? C(pos, 3) : C(pos, 2);
      StateFFPTrans_ComputeFog(emitter, pixelFogMode, perspective, fx, depth);
   }
   ZNGIEmit_LRP(emitter, Sat(dst), C(f, 0), src, fc);
   ZNGIEmit_FreeTemp(emitter, f);
}
