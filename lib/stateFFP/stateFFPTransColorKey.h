/*
 * stateFFPTransColorKey.h --
 *
 *    Colour keys in generated pixel programs: the per-component comparison
 *    of a colour with a key within a tolerance, and the conditional discard
 *    it ends in.
 */
#pragma once

#include "public/zngiEmit.h"

/*
 * Emits t = a - b; t = tolerance >= |t|; t.x = all four components of t;
 * DISCARDC t.x. discardOnMatch set discards where a and b match within the
 * tolerance, clear where any component lies outside it. Uses one
 * temporary of its own.
 */
void StateFFPTrans_EmitColorKeyTest(ZNGIEmitter *emitter, Bool discardOnMatch, ZNGIOperand a,
                                    ZNGIOperand b, ZNGIOperand tolerance);
