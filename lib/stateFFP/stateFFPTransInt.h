/*
 * stateFFPTransInt.h --
 *
 *    Operand shorthands shared by the fixed-function generators and the
 *    shader model 1-3 translators (which take what they use by name:
 *    `using ffp::C;`).
 */
#pragma once

#include "public/zngiEmit.h"

#include <initializer_list>

namespace ffp {

/* The operand with write mask m. */
inline ZNGIOperand
Mask(ZNGIOperand op, uint32 m)
{
   op.mask = m & 0xF;
   return op;
}

/* The operand with its write mask narrowed to m (kept components only). */
inline ZNGIOperand
M(ZNGIOperand op, uint32 m)
{
   op.mask = (uint8)(op.mask & m);
   return op;
}

inline ZNGIOperand
Sat(ZNGIOperand op)
{
   op.saturate = 1;
   return op;
}

/* Component c replicated. */
inline ZNGIOperand
C(ZNGIOperand op, uint32 c)
{
   return ZNGIEmit_Component(op, c);
}

inline ZNGIOperand
Swz(ZNGIOperand op, uint32 x, uint32 y, uint32 z, uint32 w)
{
   return ZNGIEmit_Swizzle(op, x, y, z, w);
}

inline ZNGIOperand
Neg(ZNGIOperand op)
{
   return ZNGIEmit_Negate(op);
}

inline ZNGIOperand
Imm(ZNGIEmitter *e, float x)
{
   return ZNGIEmit_ImmFloat1(e, x);
}

inline ZNGIOperand
Imm(ZNGIEmitter *e, float x, float y, float z, float w)
{
   return ZNGIEmit_ImmFloat4(e, x, y, z, w);
}

inline ZNGIOperand
ImmI(ZNGIEmitter *e, int32 v)
{
   return ZNGIEmit_ImmInt(e, 1, &v);
}

inline Bool
IsSet(const ZNGIOperand &op)
{
   return op.file != ZNGI_FILE_NULL;
}

inline void
Release(ZNGIEmitter *e, ZNGIOperand *op)
{
   if (IsSet(*op)) {
      ZNGIEmit_FreeTemp(e, *op);
      *op = ZNGIEmit_InitOperand();
   }
}

/* Instructions written with the four calls: one destination. */
inline void
Op(ZNGIEmitter *e, uint32 opcode, ZNGIOperand d, std::initializer_list<ZNGIOperand> src)
{
   ZNGIEmit_Instruction(e, opcode, 1, &d, (uint32)src.size(), src.begin(), ZNGIInstrExtra{});
}

}  // namespace ffp
