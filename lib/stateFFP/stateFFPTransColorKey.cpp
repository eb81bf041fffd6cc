/*
 * stateFFPTransColorKey.cpp --
 *
 *    The colour-key comparison of generated pixel programs.
 */

#include "lib/stateFFP/stateFFPTransColorKey.h"

#include "base/log.h"
#include "lib/stateFFP/stateFFPTrans.h"
#include "public/svga3d_formats.h"

// Compares two colours component by component and folds the four outcomes into one discard
// condition. StateFFPTrans_ColorKey chooses a tolerance from the texel format, loads it into a
// temporary and requests a discard on match.
void
StateFFPTrans_EmitColorKeyTest(ZNGIEmitter *emitter, Bool discardOnMatch, ZNGIOperand a,
                               ZNGIOperand b, ZNGIOperand tolerance)
{
   VERIFY(emitter != NULL);
   ZNGIOperand t = ZNGIEmit_NewTemp(emitter);
   ZNGIOperand tx = t, txy = t;
   tx.mask = ZNGI_MASK_X;
   txy.mask = ZNGI_MASK_X | ZNGI_MASK_Y;

   ZNGIEmit_SUB(emitter, t, a, b);
   ZNGIEmit_GE(emitter, t, tolerance, ZNGIEmit_Abs(t));
   // Two ANDs fold four lanes: the first puts x and z into x and y and w into y, the second joins
   // those into x.
   ZNGIEmit_AND(emitter, txy, t, ZNGIEmit_Swizzle(t, 2, 3, 3, 3));
   ZNGIEmit_AND(emitter, tx, t, ZNGIEmit_Component(t, 1));
   ZNGIOperand cond = ZNGIEmit_Component(t, 0);
   cond.test = discardOnMatch ? 1 : 0;
   ZNGIEmit_DISCARDC(emitter, cond);
   ZNGIEmit_FreeTemp(emitter, t);
}


namespace {

/* The per-component tolerance of a texel of the format. */
void
SVGA3dGetEpsilonForFormat(uint32 format, float eps[4])
{
   // Each value is just under half a step of its channel width, so neighbouring levels stay
   // distinct: 5 bits step by 1/31 and get 1/64, 6 bits step by 1/63 and get 1/128.
   const float e512 = 1.0f / 512, e128 = 1.0f / 128, e64 = 1.0f / 64, e32 = 1.0f / 32;
   auto set = [eps](float x, float y, float z, float w) {
      eps[0] = x;
      eps[1] = y;
      eps[2] = z;
      eps[3] = w;
   };
   switch (format) {
   case SVGA3D_X8R8G8B8:
   case SVGA3D_A8R8G8B8:
   case SVGA3D_LUMINANCE8:
   case SVGA3D_LUMINANCE8_ALPHA8:
   case SVGA3D_B8G8R8X8_UNORM:
      set(e512, e512, e512, e512);
      break;
   case SVGA3D_R5G6B5:
      set(e64, e128, e64, e64);
      break;
   case SVGA3D_X1R5G5B5:
      set(e64, e64, e64, e64);
      break;
   // One alpha bit yields only 0 or 1, which 0.25 still separates.
   case SVGA3D_A1R5G5B5:
      set(e64, e64, e64, 0.25f);
      break;
   case SVGA3D_A4R4G4B4:
      set(e32, e32, e32, e32);
      break;
   default:
      // Zero tolerance then demands exact equality, as 0 >= |t| holds only for t = 0.
      Log("%s:: Format %u not handled. \n", "SVGA3dGetEpsilonForFormat", format);
      set(0.0f, 0.0f, 0.0f, 0.0f);
      break;
   }
}

}  // namespace


void
StateFFPTrans_ColorKey(ZNGIEmitter *emitter, uint32 format, ZNGIOperand texel, ZNGIOperand key)
{
   VERIFY(emitter != NULL);
   ZNGIOperand e = ZNGIEmit_NewTemp(emitter);
   float eps[4];
   SVGA3dGetEpsilonForFormat(format, eps);
   ZNGIEmit_MOV(emitter, e, ZNGIEmit_ImmFloat(emitter, 4, eps));
   texel.saturate = 0;
   StateFFPTrans_EmitColorKeyTest(emitter, TRUE, texel, key, e);
   ZNGIEmit_FreeTemp(emitter, e);
}
