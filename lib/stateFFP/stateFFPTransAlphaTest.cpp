/*
 * stateFFPTransAlphaTest.cpp --
 *
 *    The alpha test at the end of legacy pixel programs: the output alpha
 *    in 8-bit steps against the reference value, and a conditional
 *    discard where the comparison fails.
 */
#include "lib/stateFFP/stateFFPTrans.h"

#include "base/util.h"
#include "lib/stateFFP/stateFFPTransInt.h"

using namespace ffp;

// Emits the comparison chosen by the key's alphaFunc and a discard that depends on it. The values
// are ordered so that NeedsAlphaTest is a single compare: from ALPHA_LESS upwards the emitted code
// reads the colour, while ALPHA_NONE emits nothing and ALPHA_NEVER discards without reading it.
enum : uint32 {
   ALPHA_NONE = 0,
   ALPHA_NEVER = 1,
   ALPHA_LESS = 2,
   ALPHA_EQUAL = 3,
   ALPHA_LESSEQUAL = 4,
   ALPHA_GREATER = 5,
   ALPHA_NOTEQUAL = 6,
   ALPHA_GREATEREQUAL = 7,
};


Bool
StateFFPTrans_NeedsAlphaTest(const StateFFPPixelKey *key)
{
   return key->alphaFunc >= ALPHA_LESS;
}


void
StateFFPTrans_AlphaTest(ZNGIEmitter *emitter, const StateFFPPixelKey *key, ZNGIOperand color)
{
   const uint32 f = key->alphaFunc;
   if (f == ALPHA_NONE) {
      return;
   }
   if (f == ALPHA_NEVER) {
      ZNGIOperand zero = ImmI(emitter, 0);
      // With test 0 the discard fires on a zero value, so this constant drops every pixel.
      zero.test = 0;
      ZNGIEmit_DISCARDC(emitter, zero);
      return;
   }
   ZNGIOperand t = ZNGIEmit_NewTemp(emitter);
   ZNGIOperand src = color;
   src.saturate = 0;
   ZNGIEmit_MUL(emitter, Mask(t, ZNGI_MASK_X), C(src, 3), Imm(emitter, 255.0f));
   // Rounding to whole steps makes equality usable: alpha 0.502 scales to 128.01 and compares as
   // 128.
   Op(emitter, ZNGI_OP_ROUND, Mask(t, ZNGI_MASK_Y), {C(t, 0)});
   ZNGIOperand a = C(t, 1);
   ZNGIOperand r = C(ZNGIEmit_DerivedRef(emitter, STATEREF_DERIVED_ALPHAREF), 0);
   ZNGIOperand tz = Mask(t, ZNGI_MASK_Z);
   switch (f) {
   case ALPHA_LESS:
      ZNGIEmit_LT(emitter, tz, a, r);
      break;
   case ALPHA_EQUAL:
      ZNGIEmit_EQ(emitter, tz, a, r);
      break;
   case ALPHA_LESSEQUAL:
      // Less-or-equal is emitted as GE with the operands exchanged.
      ZNGIEmit_GE(emitter, tz, r, a);
      break;
   case ALPHA_GREATER:
      ZNGIEmit_LT(emitter, tz, r, a);
      break;
   case ALPHA_NOTEQUAL:
      Op(emitter, ZNGI_OP_NE, tz, {a, r});
      break;
   default:
      ZNGIEmit_GE(emitter, tz, a, r);
      break;
   }
   ZNGIOperand cond = C(t, 2);
   // A failed comparison leaves zero in t.z, which test 0 discards.
   cond.test = 0;
   ZNGIEmit_DISCARDC(emitter, cond);
   ZNGIEmit_FreeTemp(emitter, t);
}
