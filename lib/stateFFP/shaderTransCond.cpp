/*
 * The shader model 1 to 3 translation context: the flow-control stack,
 * labels and calls, scratch temporaries and the operand helpers.
 */
#include "lib/stateFFP/shaderTransSM3.h"

#include "base/log.h"
#include "lib/state3d/shaderDump.h"
#include "lib/stateFFP/stateFFPTrans.h"

// Diagnostic only: it logs when QEL_DEBUG is defined and otherwise does nothing. It changes no
// translation state, so a failure has to travel through the return values of the functions that
// detect it.
void
ShaderTrans_Report(const char *routine, int line)
{
#ifdef QEL_DEBUG
   Warning("Shim3D: %s:%d Shader translation error.\n", routine, line);
#else
   UNUSED_PARAM(routine);
   UNUSED_PARAM(line);
#endif
}


/* What one guest instruction may add at most, with a wide margin. */
#define SHADERTRANS_ROOM_IMMEDIATES 64u
#define SHADERTRANS_ROOM_TEMPS 64u
#define SHADERTRANS_ROOM_WORDS 8192u
/* The temporaries that the SPIR-V step takes. */
#define SHADERTRANS_MAX_TEMPS 4096u

// Checked by ShaderTrans_MainPass before each instruction, so one instruction's whole output must
// fit in the margins above. The limits are inclusive: with ZNGIEMIT_MAX_IMMEDIATES - 64 immediates
// in use the test still passes, and one more fails it.
Bool
ShaderTrans_EmitterHasRoom(const ZNGIEmitter *emitter)
{
   if (emitter->immCount + SHADERTRANS_ROOM_IMMEDIATES > ZNGIEMIT_MAX_IMMEDIATES ||
       emitter->tempCount + SHADERTRANS_ROOM_TEMPS > SHADERTRANS_MAX_TEMPS ||
       (uint64)emitter->code.count + emitter->main.count + SHADERTRANS_ROOM_WORDS >
          ZNGI_MAX_BODY_LENGTH) {
      return SHADERTRANS_FAIL("ShaderTrans_EmitterHasRoom");
   }
   return TRUE;
}


void
ShaderTrans_LogInput(const uint32 *tokens, uint32 dwordCount)
{
#ifdef QEL_DEBUG
   if (StateFFPTrans_DebugDump()) {
      Log("--- input ---\n");
      ShaderDump_LogSM3(tokens, dwordCount);
   }
#else
   UNUSED_PARAM(tokens);
   UNUSED_PARAM(dwordCount);
#endif
}


// Drives the translation one instruction at a time and stops at the first failure. Reaching the
// end returns TRUE without looking at open constructs or unresolved calls;
// ShaderTrans_AllConditionalsClosed and ShaderTrans_AllLabelRefsResolved test those separately.
Bool
ShaderTrans_MainPass(ShaderTransContext *ctx, ShaderParseSM3State *parser,
                     const uint8 *mainReturned, const ShaderTransFuncs *funcs, void *st,
                     const char *routine)
{
   ShaderSM3Instruction inst;
   ShaderOpcodeSM3Info row;
   while (ShaderParseSM3_NextInstruction(parser, &inst, &row)) {
      uint32 opcode = inst.token & 0xffffu;
      // mainReturned is read afresh for each instruction because the translate callback can set it
      // through ShaderTrans_TranslateFlow. Once main has returned, code is accepted only inside a
      // subroutine; between subroutines just a label, a comment or a nop may appear.
      if (*mainReturned && !ctx->inSubroutine && opcode != SM3OP_LABEL &&
          opcode != SM3_OPCODE_COMMENT && opcode != SM3OP_NOP) {
         return SHADERTRANS_FAIL(routine);
      }
      if (!ShaderTrans_EmitterHasRoom(ctx->emitter) ||
          !funcs->translateInstruction(st, inst, row)) {
         return FALSE;
      }
      // Scratch values live for one guest instruction only. From here on the next instruction may
      // overwrite them.
      ShaderTrans_ResetScratchTemps(ctx);
   }
   return TRUE;
}


// Pushes the construct that ShaderTrans_CloseConditional and ShaderTrans_Else later check against.
// On failure nothing is pushed.
Bool
ShaderTrans_OpenConditional(ShaderTransCondStack *cond, uint32 opcode)
{
   ASSERT(cond != NULL);
   if (cond->depth >= SHADERTRANS_MAX_NESTING) {
      return SHADERTRANS_FAIL("ShaderTrans_OpenConditional");
   }
   ASSERT(opcode == SM3OP_LOOP || opcode == SM3OP_REP || opcode == SM3OP_IF ||
          opcode == SM3OP_IFC);
   // elseSeen holds one bit per nesting level. The bit may be left over from an earlier if at the
   // same depth, whose else would make this one's look like a second. The shift also requires
   // SHADERTRANS_MAX_NESTING to be at most 64.
   cond->elseSeen &= ~(1ull << cond->depth);
   cond->opcodes[cond->depth++] = opcode;
   return TRUE;
}


// Pops the innermost construct and checks that the closing opcode belongs to it. The pop happens
// even on a mismatch: an endrep that meets an open if returns failure with the if already removed,
// so translation can't resume after it.
Bool
ShaderTrans_CloseConditional(ShaderTransCondStack *cond, uint32 opcode)
{
   ASSERT(cond != NULL);
   if (cond->depth == 0) {
      return SHADERTRANS_FAIL("ShaderTrans_CloseConditional");
   }
   ASSERT(opcode == SM3OP_ENDLOOP || opcode == SM3OP_ENDREP || opcode == SM3OP_ENDIF);
   uint32 open = cond->opcodes[--cond->depth];
   Bool match;
   switch (open) {
   case SM3OP_REP:
      match = opcode == SM3OP_ENDREP;
      break;
   case SM3OP_IF:
   case SM3OP_IFC:
      match = opcode == SM3OP_ENDIF;
      break;
   case SM3OP_LOOP:
      match = opcode == SM3OP_ENDLOOP;
      break;
   default:
      NOT_REACHED();
   }
   return match ? TRUE : SHADERTRANS_FAIL("ShaderTrans_CloseConditional");
}


// Accepts an else only when the innermost construct is an if or ifc that has had none yet. An else
// directly inside a loop nested in an if fails, since the loop is on top of the stack.
Bool
ShaderTrans_Else(ShaderTransCondStack *cond)
{
   ASSERT(cond != NULL);
   if (cond->depth == 0) {
      return SHADERTRANS_FAIL("ShaderTrans_Else");
   }
   uint32 d = cond->depth - 1;
   uint32 open = cond->opcodes[d];
   if ((open != SM3OP_IF && open != SM3OP_IFC) || (cond->elseSeen & (1ull << d)) != 0) {
      return SHADERTRANS_FAIL("ShaderTrans_Else");
   }
   cond->elseSeen |= 1ull << d;
   return TRUE;
}


Bool
ShaderTrans_AllConditionalsClosed(const ShaderTransCondStack *cond)
{
   ASSERT(cond != NULL);
   return cond->depth == 0 ? TRUE : SHADERTRANS_FAIL("ShaderTrans_AllConditionalsClosed");
}


// Emits a call by label number. The label need not be defined yet: subroutines come after main's
// ret, so a call from main always refers forward, and ShaderTrans_AllLabelRefsResolved settles
// such references at the end.
Bool
ShaderTrans_CALL(ShaderTransContext *ctx, uint32 labelToken)
{
   ASSERT(ctx != NULL);
   if (ShaderTrans_RegType(labelToken) != SM3REG_LABEL) {
      return SHADERTRANS_FAIL("ShaderTrans_CALL");
   }
   uint32 label = ShaderTrans_RegNum(labelToken);
   /* A subroutine that addresses with aL sees the caller's value. */
   (void)ShaderTrans_GetLoopCounter(&ctx->loop, ctx->emitter);
   uint32 pos = ZNGIEmit_BeginInstruction(ctx->emitter, ZNGI_OP_CAL, FALSE, FALSE, 0, 0,
                                          ZNGIInstrExtra{});
   ZNGIEmit_AddLabelOperand(ctx->emitter, pos, label);
   ZNGIEmit_EndInstruction(ctx->emitter, pos);
   // Code after the call must not rely on the counter value obtained before it, so this has to
   // follow the finished call instruction.
   ShaderTrans_InvalidateLoopCounter(&ctx->loop);
   return TRUE;
}


/*
 * A label starts a subroutine. It must stand outside every construct and
 * after the previous subroutine's ret, and be defined once: anything else
 * would nest a subroutine inside a block, which no structured program can
 * hold.
 */
Bool
ShaderTrans_LABEL(ShaderTransContext *ctx, const ShaderParseSM3Instruction *inst)
{
   ASSERT(ctx != NULL && inst != NULL);
   uint32 label = ShaderTrans_RegNum(inst->src[0].token);
   // labelsDefined is a bitmap of 32 labels per word: label 37 is bit 5 of word 1.
   if (ctx->cond.depth != 0 || ctx->inSubroutine ||
       (ctx->labelsDefined[label / 32] & (1u << (label % 32))) != 0) {
      return SHADERTRANS_FAIL("ShaderTrans_LABEL");
   }
   if (!ZNGIEmit_DefineLabel(ctx->emitter, label)) {
      return SHADERTRANS_FAIL("ShaderTrans_LABEL");
   }
   ctx->labelsDefined[label / 32] |= 1u << (label % 32);
   ZNGIEmit_BeginSubroutine(ctx->emitter, FALSE, label);
   // Stays set until ShaderTrans_TranslateFlow handles the subroutine's ret. Meanwhile
   // ShaderTrans_MainPass accepts ordinary instructions again and another label is refused.
   ctx->inSubroutine = 1;
   return TRUE;
}


Bool
ShaderTrans_AllLabelRefsResolved(const ZNGIEmitter *emitter)
{
   return ZNGIEmit_AllLabelsDefined(emitter) ? TRUE
                                             : SHADERTRANS_FAIL("ShaderTrans_AllLabelRefsResolved");
}


// Rewinds the index only. The temporaries stay allocated in the context and are handed out again
// in the same order, so the shader's temp count doesn't grow with each instruction.
void
ShaderTrans_ResetScratchTemps(ShaderTransContext *ctx)
{
   ctx->scratchUsed = 0;
}


// Hands out the next scratch register, allocating it on first use. One instruction may take at
// most SHADERTRANS_NUM_SCRATCH, which only the assertion checks.
ZNGIOperand
ShaderTrans_GetScratchTemp(ShaderTransContext *ctx)
{
   ASSERT(ctx->scratchUsed < SHADERTRANS_NUM_SCRATCH);
   ZNGIOperand *entry = &ctx->scratchTemps[ctx->scratchUsed];
   // The operand's file doubles as the "already allocated" mark, so entries must start out with
   // some other file.
   if (entry->file != ZNGI_FILE_TEMP) {
      *entry = ZNGIEmit_NewTemp(ctx->emitter);
   }
   ctx->scratchUsed++;
   return *entry;
}


// Redirects every swizzle selector that reads a component outside mask to the lowest component
// inside it. With mask 0x6 (y and z) and the identity swizzle 0xe4, fill is 1, x and w become y,
// and the result is 0x65, or yyzy.
ZNGIOperand
ShaderTrans_FixSwizzleForMask(uint32 mask, ZNGIOperand src)
{
   mask &= 0xfu;
   ASSERT(mask != 0);
   uint32 fill = (mask & 1u) ? 0 : (mask & 2u) ? 1 : (mask & 4u) ? 2 : 3;
   uint32 swz = src.swizzle;
   uint32 out = 0;
   for (uint32 i = 0; i < 4; i++) {
      uint32 sel = (swz >> (2 * i)) & 3u;
      if ((mask & (1u << sel)) == 0) {
         sel = fill;
      }
      out |= sel << (2 * i);
   }
   src.swizzle = (uint8)out;
   return src;
}


// Bit 0 of flags copies x to z and bit 1 copies y to w. The bits are independent: flags 2 emits
// only the w move.
void
ShaderTrans_MoveXYToZW(ZNGIEmitter *emitter, uint32 flags, ZNGIOperand dst, ZNGIOperand src)
{
   if (flags & 1u) {
      ZNGIEmit_MOV(emitter, ShaderTrans_Mask(dst, 0x4), ZNGIEmit_Component(src, 0));
   }
   if (flags & 2u) {
      ZNGIEmit_MOV(emitter, ShaderTrans_Mask(dst, 0x8), ZNGIEmit_Component(src, 1));
   }
}


// Emits one dot product per destination component, with rows[i] feeding component i. Components
// outside dst.mask are skipped: mask 0x5 with three rows uses rows 0 and 2. src is read again for
// each row, after the earlier components of dst have been written.
void
ShaderTrans_MatrixMultiply(ZNGIEmitter *emitter, uint32 size, uint32 rowCount,
                           const ZNGIOperand *rows, ZNGIOperand dst, ZNGIOperand src)
{
   ASSERT(rowCount <= 4 && rows != NULL);
   ASSERT(size == 3 || size == 4);
   for (uint32 i = 0; i < rowCount; i++) {
      if ((dst.mask & (1u << i)) == 0) {
         continue;
      }
      ZNGIOperand d = ShaderTrans_Mask(dst, 1u << i);
      if (size == 3) {
         ZNGIEmit_DP3(emitter, d, src, rows[i]);
      } else {
         ShaderTrans_Op(emitter, ZNGI_OP_DP4, d, {src, rows[i]});
      }
   }
}


// An unlisted type gives the unknown dimension, not a failure, so the caller has to deal with it.
uint32
ShaderTrans_SamplerDimension(uint32 samplerType)
{
   switch (samplerType) {
   case 2:
   case 5:
      return ZNGI_RESDIM_2D;
   case 3:
      return ZNGI_RESDIM_CUBE;
   case 4:
      return ZNGI_RESDIM_3D;
   default:
      return ZNGI_RESDIM_UNKNOWN;
   }
}


// Handles the flow-control opcodes and returns SHADERTRANS_FLOW_NONE, with nothing emitted, for
// others. inst supplies the raw tokens for register types and numbers, src the operands already
// converted. The construct stack is checked before code is emitted, so a badly nested instruction
// emits nothing.
ShaderTransFlowResult
ShaderTrans_TranslateFlow(ShaderTransContext *ctx, const ShaderParseSM3Instruction *inst,
                          const ZNGIOperand *src, uint8 *mainReturned, void (*mainEnd)(void *),
                          void *arg)
{
   ZNGIEmitter *e = ctx->emitter;
   Bool ok = TRUE;
   switch (inst->token & 0xffffu) {
   case SM3OP_ELSE:
      ok = ShaderTrans_Else(&ctx->cond);
      if (ok) {
         ShaderTrans_Op0(e, ZNGI_OP_ELSE, {});
      }
      break;
   case SM3OP_CALL:
      ok = ShaderTrans_CALL(ctx, inst->src[0].token);
      break;
   case SM3OP_CALLNZ:
      ok = ShaderTrans_CALLNZ(ctx, inst->src[0].token, inst->src[1].token, src[1]);
      break;
   case SM3OP_LOOP:
      ok = ShaderTrans_OpenConditional(&ctx->cond, SM3OP_LOOP) &&
           ShaderTrans_BeginLoop(&ctx->loop, e, ShaderTrans_RegType(inst->src[0].token),
                                 ShaderTrans_RegNum(inst->src[0].token), TRUE, src[1]);
      break;
   case SM3OP_ENDLOOP:
      ok = ShaderTrans_CloseConditional(&ctx->cond, SM3OP_ENDLOOP) &&
           ShaderTrans_EndLoop(&ctx->loop, e, TRUE);
      break;
   case SM3OP_REP:
      // Rep names no loop register, hence the zeros, and takes its operand from src[0] where loop
      // uses src[1]. The FALSE must match the one passed to ShaderTrans_EndLoop at endrep.
      ok = ShaderTrans_OpenConditional(&ctx->cond, SM3OP_REP) &&
           ShaderTrans_BeginLoop(&ctx->loop, e, 0, 0, FALSE, src[0]);
      break;
   case SM3OP_ENDREP:
      ok = ShaderTrans_CloseConditional(&ctx->cond, SM3OP_ENDREP) &&
           ShaderTrans_EndLoop(&ctx->loop, e, FALSE);
      break;
   case SM3OP_RET:
      /* A ret inside a construct would leave it open. */
      if (ctx->cond.depth != 0) {
         ok = SHADERTRANS_FAIL("ShaderTrans_TranslateFlow");
      } else if (ctx->inSubroutine) {
         ShaderTrans_Op0(e, ZNGI_OP_RET, {});
         ZNGIEmit_ENDSUB(e);
         ctx->inSubroutine = 0;
      } else if (*mainReturned) {
         ok = SHADERTRANS_FAIL("ShaderTrans_TranslateFlow");
      } else {
         *mainReturned = 1;
         // Runs before the ret is emitted, so whatever it emits still belongs to main. A second
         // main ret fails above, so it runs once per mainReturned flag.
         mainEnd(arg);
         ShaderTrans_Op0(e, ZNGI_OP_RET, {});
      }
      break;
   case SM3OP_LABEL:
      /* Subroutines follow the main program's ret. */
      ok = *mainReturned ? ShaderTrans_LABEL(ctx, inst)
                         : SHADERTRANS_FAIL("ShaderTrans_TranslateFlow");
      break;
   case SM3OP_IF:
      ok = ShaderTrans_OpenConditional(&ctx->cond, SM3OP_IF);
      if (ok) {
         ShaderTrans_IF(e, inst->src[0].token, src[0]);
      }
      break;
   case SM3OP_IFC:
      ok = ShaderTrans_OpenConditional(&ctx->cond, SM3OP_IFC);
      if (ok) {
         ShaderTrans_IFC(e, inst->token, src);
      }
      break;
   case SM3OP_ENDIF:
      ok = ShaderTrans_CloseConditional(&ctx->cond, SM3OP_ENDIF);
      if (ok) {
         ZNGIEmit_ENDIF(e);
      }
      break;
   case SM3OP_BREAK:
   case SM3OP_BREAKC:
   case SM3OP_BREAKP: {
      uint32 opcode = inst->token & 0xffffu;
      // Asks the loop state and not the top of the construct stack, because a break usually sits
      // in an if inside the loop.
      if (!ShaderTrans_InLoop(&ctx->loop) ||
          (opcode == SM3OP_BREAKP &&
           ShaderTrans_RegType(inst->src[0].token) != SM3REG_PREDICATE)) {
         ok = SHADERTRANS_FAIL("ShaderTrans_TranslateFlow");
      } else if (opcode == SM3OP_BREAK) {
         ZNGIEmit_BRK(e);
      } else if (opcode == SM3OP_BREAKC) {
         ShaderTrans_BREAKC(e, inst->token, src);
      } else {
         ShaderTrans_BREAKP(e, src[0]);
      }
      break;
   }
   default:
      return SHADERTRANS_FLOW_NONE;
   }
   return ok ? SHADERTRANS_FLOW_DONE : SHADERTRANS_FLOW_FAILED;
}


// Copies a result computed in temp to dst where the predicate allows it. The predicate is tested
// per component, so destination components are grouped by the predicate component they select and
// each group gets one conditional move. temp is freed here and must not be used afterwards.
void
ShaderTrans_PredicatedWriteBack(ZNGIEmitter *emitter, ZNGIOperand predicate,
                                uint32 predicateToken, ZNGIOperand dst, ZNGIOperand temp)
{
   uint32 swz = ShaderTrans_SrcSwizzle(predicateToken);
   // A NOT modifier flips the sense of the test, so the predicate itself needs no inverting
   // instruction.
   predicate.test = ShaderTrans_SrcModifier(predicateToken) == SM3_SRCMOD_NOT ? 0 : 1;
   ZNGIOperand value = temp;
   value.saturate = 0;
   for (uint32 c = 0; c < 4; c++) {
      // Collects the destination components governed by predicate component c. For swizzle 0x50
      // (xxyy) and a full mask, c = 0 gives 0x3 and c = 1 gives 0xc, so two blocks are emitted; z
      // and w select nothing and are skipped.
      uint32 set = 0;
      for (uint32 i = 0; i < 4; i++) {
         if (((swz >> (2 * i)) & 3u) == c) {
            set |= 1u << i;
         }
      }
      set &= dst.mask;
      if (set == 0) {
         continue;
      }
      ZNGIEmit_UIF(emitter, ZNGIEmit_Component(predicate, c));
      ZNGIEmit_MOV(emitter, ShaderTrans_Mask(dst, set), value);
      ZNGIEmit_ENDIF(emitter);
   }
   ZNGIEmit_FreeTemp(emitter, temp);
}
