/*
 * stateFFPTransColorKey.cpp --
 *
 *    The colour-key comparison of generated pixel programs.
 */

#include "lib/stateFFP/stateFFPTransColorKey.h"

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
   ZNGIEmit_AND(emitter, txy, t, ZNGIEmit_Swizzle(t, 2, 3, 3, 3));
   ZNGIEmit_AND(emitter, tx, t, ZNGIEmit_Component(t, 1));
   ZNGIOperand cond = ZNGIEmit_Component(t, 0);
   cond.test = discardOnMatch ? 1 : 0;
   ZNGIEmit_DISCARDC(emitter, cond);
   ZNGIEmit_FreeTemp(emitter, t);
}
