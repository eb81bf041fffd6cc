/*
 * Register conversion that the ps_2_0 to ps_3_0 and the vertex-shader
 * translators share: the register types both stages read and write
 * alike, swizzles, source modifiers and destination masks, defi and
 * defb, the operands of one instruction and the instructions both
 * stages expand alike. Each translator keeps the registers of its own
 * stage (inputs, outputs, float constants, samplers, address registers).
 */
#include "lib/stateFFP/shaderTransSM3.h"

#include <cstring>

#define FAIL(routine) SHADERTRANS_FAIL(routine)

// The swizzle is applied first, so a modifier acts on the components already selected. The result
// is either the same operand with changed flags or a scratch temp filled by an emitted ADD, so
// this must run before the instruction that reads the operand is emitted. An unlisted modifier
// leaves the swizzled operand as it is.
ZNGIOperand
ShaderTrans_ApplySwizzleAndModifier(ShaderTransContext *ctx, ZNGIOperand op, uint32 token,
                                    Bool bias)
{
   ZNGIEmitter *e = ctx->emitter;
   uint32 type = ShaderTrans_RegType(token);
   op = ShaderTrans_ApplySwizzle(op, token);
   switch (ShaderTrans_SrcModifier(token)) {
   case SM3_SRCMOD_NEG:
      op = ZNGIEmit_Negate(op);
      break;
   case SM3_SRCMOD_BIAS:
      // With bias, 0.75 becomes 0.25 through the scratch temp. Without it, the case falls out of
      // the switch and the register is read unchanged.
      if (bias) {
         ZNGIOperand s = ShaderTrans_GetScratchTemp(ctx);
         ZNGIEmit_ADD(e, s, op, ZNGIEmit_ImmFloat1(e, -0.5f));
         op = s;
      }
      break;
   case SM3_SRCMOD_ABS:
      op = ZNGIEmit_Abs(op);
      break;
   case SM3_SRCMOD_ABSNEG:
      op = ZNGIEmit_Negate(ZNGIEmit_Abs(op));
      break;
   case SM3_SRCMOD_NOT:
      if (type == SM3REG_CONSTBOOL) {
         op = ZNGIEmit_Negate(op);
      } else if (type == SM3REG_PREDICATE) {
         // The shared source conversion hands the predicate over with test 1, so clearing it
         // reverses the condition without emitting an instruction.
         op.test = 0;
      } else {
         // Other registers hold numbers, so the complement is computed: 0 becomes 1, 1 becomes 0
         // and 0.25 becomes 0.75.
         ZNGIOperand s = ShaderTrans_GetScratchTemp(ctx);
         ZNGIEmit_ADD(e, s, ZNGIEmit_ImmFloat1(e, 1.0f), ZNGIEmit_Negate(op));
         op = s;
      }
      break;
   default:
      break;
   }
   return op;
}


/* A guest integer (2) or boolean (1) constant of the slots' stage, made at its first use. */
static ZNGIOperand
GuestConstant(ZNGIEmitter *e, const ShaderTransRegisterSlots *slots, uint32 type, uint32 n,
              ZNGIOperand *slot)
{
   // A slot already filled by an earlier defi or defb is not free, so the shader's own value is
   // returned in place of the guest constant.
   if (ShaderTrans_IsFree(*slot)) {
      *slot = slots->pixel ? ZNGIEmit_PSConstant(e, type, n) : ZNGIEmit_VSConstant(e, type, n);
   }
   return *slot;
}


// Each range check comes before the slot is indexed, since n is taken straight from the token.
// Temps and constants are created on first use and cached in the caller's slots, so repeated reads
// share one operand. A failure is reported under the caller's routine name.
Bool
ShaderTrans_ConvertSharedSrcReg(ZNGIEmitter *emitter, const ShaderTransRegisterSlots *slots,
                                uint32 type, uint32 n, const char *routine, ZNGIOperand *out)
{
   switch (type) {
   case SM3REG_TEMP:
      if (n > 31) {
         return FAIL(routine);
      }
      *out = ShaderTrans_TempSlot(emitter, &slots->temps[n]);
      return TRUE;
   case SM3REG_CONSTINT:
      if (n > 15) {
         return FAIL(routine);
      }
      *out = GuestConstant(emitter, slots, 2, n, &slots->intConsts[n]);
      return TRUE;
   case SM3REG_CONSTBOOL:
      if (n > 15) {
         return FAIL(routine);
      }
      *out = GuestConstant(emitter, slots, 1, n, &slots->boolConsts[n]);
      out->test = 1;
      return TRUE;
   // A label has no value to read. The zero fills its source slot, so an instruction that names a
   // label can go through the common operand loop instead of failing in the default case.
   case SM3REG_LABEL:
      *out = ZNGIEmit_ImmFloat1(emitter, 0.0f);
      return TRUE;
   case SM3REG_PREDICATE:
      if (n != 0) {
         return FAIL(routine);
      }
      *out = ShaderTrans_TempSlot(emitter, slots->predicate);
      out->test = 1;
      return TRUE;
   default:
      return FAIL(routine);
   }
}


// Only temps and p0 can be written here; constants and labels end in the default case. Unlike the
// source side, the predicate gets no test flag, because here it is a plain destination.
Bool
ShaderTrans_ConvertSharedDstReg(ZNGIEmitter *emitter, const ShaderTransRegisterSlots *slots,
                                uint32 type, uint32 n, ZNGIOperand *out)
{
   switch (type) {
   case SM3REG_TEMP:
      if (n > 31) {
         return FAIL("ConvertDstReg");
      }
      *out = ShaderTrans_TempSlot(emitter, &slots->temps[n]);
      return TRUE;
   case SM3REG_PREDICATE:
      if (n != 0) {
         return FAIL("ConvertDstReg");
      }
      *out = ShaderTrans_TempSlot(emitter, slots->predicate);
      return TRUE;
   default:
      return FAIL("ConvertDstReg");
   }
}


Bool
ShaderTrans_TranslateDEFI(ZNGIEmitter *emitter, const ShaderParseSM3Instruction &inst,
                          ZNGIOperand *intConsts)
{
   uint32 n = ShaderTrans_RegNum(inst.dst);
   if (n > 15 || ShaderTrans_RegType(inst.dst) != SM3REG_CONSTINT) {
      return FAIL("TranslateDEFI");
   }
   int32 v[4];
   // The four literal integers are read as 16 consecutive bytes from dstRelative onwards, so this
   // depends on the field order of the parsed instruction.
   memcpy(v, &inst.dstRelative, sizeof v);
   intConsts[n] = ZNGIEmit_ImmInt(emitter, 4, v);
   return TRUE;
}


Bool
ShaderTrans_TranslateDEFB(ZNGIEmitter *emitter, const ShaderParseSM3Instruction &inst,
                          ZNGIOperand *boolConsts)
{
   uint32 n = ShaderTrans_RegNum(inst.dst);
   if (n > 15 || ShaderTrans_RegType(inst.dst) != SM3REG_CONSTBOOL) {
      return FAIL("TranslateDEFB");
   }
   // Only the low byte decides: 0x1 gives true, while 0x100 gives false.
   boolConsts[n] = ZNGIEmit_ImmBool(emitter, (int8)(inst.dstRelative & 0xffu) != 0);
   return TRUE;
}


// Fills ops for one instruction, calling back into the stage's translator for its own registers.
// Conversion can emit code, such as a scratch ADD for a modifier, so it has to precede the
// instruction itself. On FALSE, ops may be only partly filled.
Bool
ShaderTrans_ConvertOperands(ZNGIEmitter *emitter, const ShaderTransFuncs *funcs,
                            void *st, const ShaderParseSM3Instruction &inst, Bool hasDst,
                            uint32 numSrc, Bool samplerSrc, ShaderTransOperands *ops)
{
   ASSERT(numSrc <= 4);
   ops->dst = ZNGIEmit_InitOperand();
   ops->savedDst = ops->dst;
   ops->predicated = hasDst && (inst.token & SM3_TOKEN_PREDICATED) != 0;
   if (hasDst) {
      if (!funcs->translateDst(st, inst, &ops->dst)) {
         return FALSE;
      }
      if (ops->predicated) {
         if (ShaderTrans_RegType(inst.predicate) != SM3REG_PREDICATE ||
             ShaderTrans_RegNum(inst.predicate) != 0) {
            return FAIL("TranslateInstruction");
         }
         ops->savedDst = ops->dst;
         // A predicated instruction writes a fresh temp with the same mask and saturation. The
         // real destination waits in savedDst until the caller's predicated write-back, so
         // components whose predicate fails keep their old value.
         ZNGIOperand t = ZNGIEmit_NewTemp(emitter);
         t.mask = (uint8)(t.mask & ops->savedDst.mask);
         t.saturate = ops->savedDst.saturate;
         ops->dst = t;
      }
   }
   for (uint32 i = 0; i < numSrc; i++) {
      if (!funcs->translateSrc(st, inst.src[i].token, inst.src[i].relative, &ops->src[i])) {
         return FALSE;
      }
      /* A sampler is only the second source of a texture load. */
      if ((ops->src[i].file == ZNGI_FILE_SAMP) != (samplerSrc && i == 1)) {
         return FAIL("TranslateInstruction");
      }
   }
   ops->rowCount = 0;
   ops->dotSize = 0;
   uint32 opcode = inst.token & 0xffffu;
   // The tables are indexed by distance from M4x4, so the five opcodes must stay consecutive. M4x3
   // is entry 1: three rows, each a four-component dot product.
   if (opcode >= SM3OP_M4x4 && opcode <= SM3OP_M3x2) {
      static const uint32 kRows[5] = {4, 3, 4, 3, 2};
      static const uint32 kSize[5] = {4, 4, 3, 3, 3};
      ops->rowCount = kRows[opcode - SM3OP_M4x4];
      ops->dotSize = kSize[opcode - SM3OP_M4x4];
      for (uint32 i = 0; i < ops->rowCount; i++) {
         uint32 token = inst.src[1].token;
         // The matrix occupies consecutive registers. For m3x2 with c10 as second source, the rows
         // are c10 and c11, both with that source's swizzle and modifier.
         uint32 n = ShaderTrans_RegNum(token) + i;
         // The register number has eleven bits; a larger sum would spill into the other fields of
         // the token.
         if (n > 0x7ffu) {
            return FAIL("TranslateSrcReg");
         }
         if (!funcs->translateSrc(st, (token & ~0x7ffu) | n, inst.src[1].relative,
                                  &ops->rows[i])) {
            return FALSE;
         }
      }
   }
   return TRUE;
}


void
ShaderTrans_EmitFromOpcodeInfo(ZNGIEmitter *emitter, uint32 opcode, ZNGIOperand dst,
                               ZNGIOperand *src, const ShaderOpcodeSM3Info &row)
{
   // The power is taken of the absolute base. This changes the caller's src[0], not a copy.
   if (opcode == SM3OP_POW) {
      src[0] = ZNGIEmit_Abs(src[0]);
   }
   ZNGIEmit_Instruction(emitter, ShaderOpcodesSM3_ZNGIOpcode(row.info),
                        ShaderOpcodesSM3_NumDst(row.info), &dst,
                        ShaderOpcodesSM3_NumSrc(row.info), src, ZNGIInstrExtra{});
}


// FALSE means that the opcode is not one of the shared ones and nothing was emitted, so the caller
// goes on to its own switch. It does not report a failed translation.
Bool
ShaderTrans_TranslateSharedOp(ZNGIEmitter *emitter, const ShaderParseSM3Instruction &inst,
                              Bool useW, ShaderTransOperands *ops)
{
   ZNGIOperand dst = ops->dst;
   ZNGIOperand *src = ops->src;
   switch (inst.token & 0xffffu) {
   case SM3OP_SUB:
      ZNGIEmit_SUB(emitter, dst, src[0], src[1]);
      return TRUE;
   case SM3OP_RCP:
      ShaderTrans_RCP(emitter, useW, dst, src[0]);
      return TRUE;
   case SM3OP_RSQ:
      ShaderTrans_RSQ(emitter, useW, dst, src[0]);
      return TRUE;
   case SM3OP_LOG:
      ShaderTrans_LOG(emitter, useW, dst, src[0]);
      return TRUE;
   case SM3OP_M4x4:
   case SM3OP_M4x3:
   case SM3OP_M3x4:
   case SM3OP_M3x3:
   case SM3OP_M3x2:
      // The matrix comes from ops->rows, which the operand conversion has filled; src[1] alone is
      // just the first row.
      ShaderTrans_MatrixMultiply(emitter, ops->dotSize, ops->rowCount, ops->rows, dst, src[0]);
      return TRUE;
   case SM3OP_CRS:
      ShaderTrans_CRS(emitter, src, dst);
      return TRUE;
   case SM3OP_NRM:
      ShaderTrans_NRM(emitter, dst, src[0]);
      return TRUE;
   case SM3OP_SINCOS:
      ShaderTrans_SINCOS(emitter, dst, src[0]);
      return TRUE;
   case SM3OP_ABS:
      ZNGIEmit_MOV(emitter, dst, ZNGIEmit_Abs(src[0]));
      return TRUE;
   case SM3OP_SETP:
      ShaderTrans_SETP(emitter, inst.token, src, dst);
      return TRUE;
   default:
      return FALSE;
   }
}
