/*
 * The shader model 1 to 3 vertex-shader translator: entry, prescan,
 * declarations and constants, registers and operands, the instructions
 * with predication, and the output epilogue.
 *
 * Two passes over the token stream: the prescan learns which outputs
 * exist before vs_3_0 and which register files are relatively addressed;
 * the main pass emits. Outputs that cannot be written where the guest
 * writes them (relatively addressed outputs, the point size, the position
 * under user clip planes) go to temporaries that the epilogue moves out
 * once, at the main program's ret or at the end of the stream.
 */
#include "lib/stateFFP/shaderTransVS.h"

#include "lib/stateFFP/shaderTransSM3.h"
#include "public/qelConfig.h"
#include "public/stateRefTable.h"
#include "public/zngiSemantic.h"

#include <cstring>

namespace {

// The three tokens are compared as plain numbers, so the major and minor version order them:
// 0xFFFE0101 is below VS_2_0 yet differs from VS_1_0. Code that tests equality with VS_1_0
// therefore excludes vs_1_1, while a test below VS_2_0 takes in both.
#define VS_1_0 0xFFFE0100u
#define VS_2_0 0xFFFE0200u
#define VS_3_0 0xFFFE0300u

// The state of one translation. ShaderTrans_TranslateVS fills it with zeros first, and the code
// relies on a zeroed operand counting as free, so a free slot means not yet declared or used. The
// shared code gets a pointer to it as void and hands it back through kFuncs and MainEnd.
struct ShaderTransVSState {
   ShaderTransContext base;
   ZNGIEmitter *emitter;
   const StateFFPVertexKey *key;
   SM3SemanticLayout outLayout[SM3_VS_OUTPUT_SLOTS];
   ShaderParseSM3State parser;
   // The three rel flags are set by the prescan and must be final before anything is emitted from
   // the main pass: they decide whether constants, inputs and outputs are kept as single operands
   // or in a form that an index register can address.
   uint8 relConstants;
   uint8 relInputs;
   uint8 relOutputs;
   uint8 epilogueEmitted;
   ZNGIOperand inputs[16];
   ShaderTransSlots256 *floatConsts; /* the translation's own tables */
   // Values from def instructions. They are looked up before floatConsts, so a defined constant
   // hides the one bound from outside. The table stays empty when constants are relatively
   // addressed, as the definitions then go to the emitter.
   ShaderTransSlots256 *floatImms;
   ZNGIOperand boolConsts[16];
   ZNGIOperand intConsts[16];
   ZNGIOperand samplers[4];
   ZNGIOperand fogOut;
   ZNGIOperand colorOut[2];
   ZNGIOperand texCoordOut[8];
   ZNGIOperand outputs[12];
   uint32 outputSemantic[12]; /* vs_3_0: the semantic and index each output was declared with */
   uint32 outputIndex[12];
   // Where the shader's position writes go. It is the declared output itself, or a temporary when
   // user clip planes are on; in that case realPosition keeps the output for the epilogue.
   ZNGIOperand position;
   ZNGIOperand pointSize;
   ZNGIOperand realPosition;
   ZNGIOperand temps[32];
   ZNGIOperand addr;
   ZNGIOperand predicate;
   // Zero means that no sampler was declared at this register; TranslateDCL uses that to take only
   // the first declaration.
   uint32 samplerDim[4];
   uint8 samplerCompare[4];
   uint8 semanticLinkage;
   uint8 convertIntegerInputs;
   // Input declarations in stream order, not by register number, so the register must be taken
   // from regToken when the interface is written at the end.
   struct {
      uint32 usageToken;
      uint32 regToken;
   } inputDecls[16];
   uint32 inputDeclCount;
};

#define FAIL(routine) SHADERTRANS_FAIL(routine)

uint32
Version(const ShaderTransVSState *st)
{
   return st->parser.version;
}

/* The registers that the shared conversion handles. */
ShaderTransRegisterSlots
Slots(ShaderTransVSState *st)
{
   return {st->temps, st->intConsts, st->boolConsts, &st->predicate, FALSE};
}

/*
 * An output: with semantic linkage at its fixed register, else by its
 * semantic alone.
 */
ZNGIOperand
DeclareOutput(ShaderTransVSState *st, uint32 semantic, uint32 index, uint32 reg, uint32 mask)
{
   return st->semanticLinkage ? ZNGIEmit_DeclareOutputAt(st->emitter, semantic, index, reg, mask)
                              : ZNGIEmit_DeclareOutput(st->emitter, semantic, index, mask);
}

/*
 * Prescan.
 */

Bool
PrescanShader(ShaderTransVSState *st, const uint32 *tokens, uint32 dwordCount)
{
   // The prescan walks the stream with a parser of its own. st->parser is only read for the
   // version and stays at the start for the main pass, so it must be initialised before this call.
   ShaderParseSM3State p;
   if (!ShaderParseSM3_Init(tokens, dwordCount * 4, FALSE, &p)) {
      return FALSE;
   }
   ZNGIEmitter *e = st->emitter;
   Bool vs3 = Version(st) >= VS_3_0;
   ShaderSM3Instruction inst;
   ShaderOpcodeSM3Info row;
   while (ShaderParseSM3_NextInstruction(&p, &inst, &row)) {
      uint32 numSrc = ShaderOpcodesSM3_NumSrc(row.info);
      ASSERT(numSrc <= 4);
      for (uint32 i = 0; i < numSrc; i++) {
         // Only relative constants and inputs are noted here. Any other relatively addressed
         // source is left for TranslateSrcReg to refuse.
         if (inst.src[i].token & SM3_TOKEN_RELATIVE) {
            uint32 type = ShaderTrans_RegType(inst.src[i].token);
            st->relConstants |= type == SM3REG_CONST;
            st->relInputs |= type == SM3REG_INPUT;
         }
      }
      if (ShaderOpcodesSM3_NumDst(row.info) != 1) {
         continue;
      }
      uint32 type = ShaderTrans_RegType(inst.dst);
      uint32 n = ShaderTrans_RegNum(inst.dst);
      switch (type) {
      // Before vs_3_0 an output exists because some instruction writes it, and only its first
      // write declares it. The registers are fixed: position 0, colours 1 and 2, texture
      // coordinates 3 to 10, fog 11. ShaderTrans_ScanVSSemantics reports the same slots for these,
      // so both must change together. Register 0 of this type needs no work, as the position is
      // declared before the prescan.
      case SM3REG_RASTOUT:
         if (vs3 || n > 2) {
            return FAIL("PrescanShader");
         }
         if (n == 1 && ShaderTrans_IsFree(st->fogOut)) {
            st->fogOut = DeclareOutput(st, ZNGI_SEM_FOG, 0, 11, 0xf);
         } else if (n == 2 && ShaderTrans_IsFree(st->pointSize)) {
            // The point size goes to a temporary because the epilogue still has to clamp it, and
            // that needs a value that can be read back.
            st->pointSize = ShaderTrans_Mask(ZNGIEmit_NewTemp(e), 0x1);
         }
         break;
      case SM3REG_ATTROUT:
      case SM3REG_COLOROUT:
         if (vs3 || n > 1) {
            return FAIL("PrescanShader");
         }
         if (ShaderTrans_IsFree(st->colorOut[n])) {
            st->colorOut[n] = DeclareOutput(st, ZNGI_SEM_COLOR, n, 1 + n, 0xf);
            // The flag stays on the stored operand, so each later write through it is clamped to
            // the range 0 to 1.
            st->colorOut[n].saturate = 1;
         }
         break;
      case SM3REG_OUTPUT:
         if (vs3) {
            st->relOutputs |= (inst.dst & SM3_TOKEN_RELATIVE) != 0;
            break;
         }
         if (n > 7) {
            return FAIL("PrescanShader");
         }
         if (ShaderTrans_IsFree(st->texCoordOut[n])) {
            st->texCoordOut[n] = DeclareOutput(st, ZNGI_SEM_GENERIC, n, 3 + n, 0xf);
         }
         break;
      default:
         break;
      }
   }
   // The loop ends in the same way at the end of the stream and at a malformed token; only the
   // flag tells them apart.
   return (p.flags & SHADERPARSESM3_ERROR) == 0;
}

/*
 * Declarations and definitions.
 */

/* Input n reads op; indexed inputs also find it in array 1. */
void
SetInput(ShaderTransVSState *st, uint32 n, ZNGIOperand op)
{
   st->inputs[n] = op;
   // Array 1 is declared after the prescan and before the main pass, so it exists by the time an
   // input is set. The copy is made once here, which is enough because inputs are not written by
   // the shader.
   if (st->relInputs) {
      ZNGIEmit_MOV(st->emitter, ShaderTrans_ArrayElement(n, 1), op);
   }
}

// Handles one declaration by register type. Inputs are bound to a vertex element or a constant,
// vs_3_0 outputs to a semantic, and samplers to a dimension. In a declaration the parser leaves
// the usage token in dst and the register token in dstRelative.
Bool
TranslateDCL(ShaderTransVSState *st, const ShaderSM3Instruction &inst)
{
   ZNGIEmitter *e = st->emitter;
   uint32 usageToken = inst.dst;
   uint32 regToken = inst.dstRelative;
   // The low five bits hold the usage and bits 16 to 19 its index. For 0x80010005 this gives usage
   // 5 and index 1, the second texture coordinate set.
   uint32 usage = usageToken & 0x1fu;
   uint32 usageIndex = (usageToken >> 16) & 0xfu;
   uint32 n = ShaderTrans_RegNum(regToken);
   switch (ShaderTrans_RegType(regToken)) {
   case SM3REG_INPUT: {
      // This bounds the write to inputDecls: once sixteen declarations are recorded, a further
      // input declaration is passed over without an error.
      if (st->inputDeclCount >= 16) {
         return TRUE;
      }
      if (n > 15 || !ShaderTrans_IsFree(st->inputs[n])) {
         return FAIL("TranslateDCL");
      }
      st->inputDecls[st->inputDeclCount].usageToken = usageToken;
      st->inputDecls[st->inputDeclCount].regToken = regToken;
      st->inputDeclCount++;
      // An input that the vertex key does not supply reads the constant (0, 0, 0, 1) and gets no
      // hardware input. It is already recorded above, so the interface still lists it.
      if ((ShaderTransKey_InputRegMask(st->key) & (1u << n)) == 0) {
         SetInput(st, n, ZNGIEmit_ImmFloat4(e, 0.0f, 0.0f, 0.0f, 1.0f));
         return TRUE;
      }
      ZNGIOperand in = ZNGIEmit_DeclareVSInput(e, n, ZNGI_SEM_GENERIC, n, 0xf);
      // The conversion returns a temporary with the float values when the key marks the element as
      // integer, and the input itself otherwise. Every later read goes through st->inputs and thus
      // sees floats. Integer elements are refused if the shader indexes its inputs.
      if (st->convertIntegerInputs) {
         if (st->relInputs && ShaderTransKey_IntegerElement(st->key, usage, usageIndex)) {
            return FAIL("TranslateDCL");
         }
         in = ShaderTrans_ConvertVertexInput(e, st->key, usage, (uint8)usageIndex, in);
      }
      SetInput(st, n, in);
      return TRUE;
   }
   case SM3REG_OUTPUT: {
      if (Version(st) < VS_3_0 || n > 11) {
         return FAIL("TranslateDCL");
      }
      if (usage > 13) {
         return FAIL("ConvertDclUsageToSemantic");
      }
      if (!ShaderTrans_IsFree(st->outputs[n])) {
         return FAIL("TranslateDCL");
      }
      uint32 semantic, index;
      ZNGISemantic_FromDeclUsage(usage, usageIndex, &semantic, &index);
      /* A second register of one semantic writes the first: one output per semantic. */
      for (uint32 j = 0; j < 12; j++) {
         // Point size is left out of this sharing so that a second declaration of it falls through
         // to the refusal below.
         if (!ShaderTrans_IsFree(st->outputs[j]) && st->outputSemantic[j] == semantic &&
             st->outputIndex[j] == index && semantic != ZNGI_SEM_PSIZE) {
            st->outputs[n] = st->outputs[j];
            st->outputSemantic[n] = semantic;
            st->outputIndex[n] = index;
            return TRUE;
         }
      }
      st->outputSemantic[n] = semantic;
      st->outputIndex[n] = index;
      if ((semantic == ZNGI_SEM_POSITION && index != 0) || semantic == ZNGI_SEM_SAMPLE) {
         /*
          * A program has one position, and a vertex stage has no sample
          * output: a further position (no pixel input takes one, those stay
          * unconnected) or a sample output is written where nothing reads.
          */
         st->outputs[n] = ZNGIEmit_NewTemp(e);
      } else if (semantic == ZNGI_SEM_POSITION) {
         // This copies whatever st->position is now. The switch to a temporary for clip planes
         // must therefore have happened before the main pass, or writes through this register
         // would bypass it.
         st->outputs[n] = st->position;
      } else if (semantic == ZNGI_SEM_PSIZE) {
         /* One point size per shader; a second declaration is refused. */
         if (index != 0 || !ShaderTrans_IsFree(st->pointSize)) {
            return FAIL("TranslateDCL");
         }
         st->pointSize = ZNGIEmit_NewTemp(e);
         st->outputs[n] = st->pointSize;
      } else {
         st->outputs[n] = DeclareOutput(st, semantic, index, n, 0xf);
      }
      return TRUE;
   }
   case SM3REG_SAMPLER: {
      uint32 dim = ShaderTrans_SamplerDimension((usageToken >> 27) & 0xfu);
      // A sampler above 3, a repeated one or one of unknown dimension is skipped without an error.
      // If the shader then reads a register that was never declared, ConvertSrcBaseReg fails.
      if (n > 3 || st->samplerDim[n] != 0 || dim == ZNGI_RESDIM_UNKNOWN) {
         return TRUE;
      }
      Bool compare = ((usageToken >> 27) & 0xfu) == 5;
      st->samplerDim[n] = dim;
      st->samplerCompare[n] = compare ? 1 : 0;
      st->samplers[n] = ZNGIEmit_DeclareSamplerEx(e, n, compare);
      return TRUE;
   }
   default:
      return FALSE;
   }
}

// Stores one float constant definition. With indexed constants the value must live where c[a0.x +
// n] can reach it, so it is added to the emitter's constant definitions; otherwise it becomes an
// immediate that plain reads use directly.
Bool
TranslateDEF(ShaderTransVSState *st, const ShaderSM3Instruction &inst)
{
   uint32 n = ShaderTrans_RegNum(inst.dst);
   if (n > 255 || ShaderTrans_RegType(inst.dst) != SM3REG_CONST) {
      return FAIL("TranslateDEF");
   }
   float v[4];
   // The four floats are the raw words that start at dstRelative and run on into the fields after
   // it, so this depends on the layout of ShaderSM3Instruction.
   memcpy(v, &inst.dstRelative, sizeof v);
   if (st->relConstants) {
      ZNGIEmit_AddConstDef(st->emitter, n, v);
   } else {
      ShaderTransSlots_Set(st->floatImms, n, ZNGIEmit_ImmFloat(st->emitter, 4, v));
   }
   return TRUE;
}

/*
 * Operands.
 */

ZNGIOperand
GetPredicateRegister(ShaderTransVSState *st)
{
   ZNGIOperand p = ShaderTrans_TempSlot(st->emitter, &st->predicate);
   p.test = 1;
   return p;
}

/* The token's swizzle over the operand's, then its modifier (bias included). */
ZNGIOperand
ApplySwizzleAndModifier(ShaderTransVSState *st, ZNGIOperand op, uint32 token)
{
   return ShaderTrans_ApplySwizzleAndModifier(&st->base, op, token, TRUE);
}

// Turns a source token into an operand without looking at relative addressing, which
// TranslateSrcReg handles. Each register number is checked before it indexes a table, since it
// comes straight from the token. The swizzle and modifier are applied at the end, on the copy, so
// the stored operands stay as declared.
Bool
ConvertSrcBaseReg(ShaderTransVSState *st, uint32 token, ZNGIOperand *out)
{
   ZNGIEmitter *e = st->emitter;
   uint32 type = ShaderTrans_RegType(token);
   uint32 n = ShaderTrans_RegNum(token);
   ZNGIOperand op;
   switch (type) {
   case SM3REG_INPUT:
      if (n > 15) {
         return FAIL("ConvertSrcBaseReg");
      }
      if (ShaderTrans_IsFree(st->inputs[n])) {
         /*
          * Shader model 1 streams may carry no declarations at all (the
          * vertex declaration then lives outside the shader): an input
          * read there is declared at its register.
          */
         if (Version(st) >= VS_2_0) {
            return FAIL("ConvertSrcBaseReg");
         }
         // An input bound here is not added to inputDecls, so the interface carries no usage for
         // it.
         SetInput(st, n,
                  (ShaderTransKey_InputRegMask(st->key) & (1u << n)) != 0
                     ? ZNGIEmit_DeclareVSInput(e, n, ZNGI_SEM_GENERIC, n, 0xf)
                     : ZNGIEmit_ImmFloat4(e, 0.0f, 0.0f, 0.0f, 1.0f));
      }
      op = st->inputs[n];
      break;
   case SM3REG_CONST:
      if (n > 255) {
         return FAIL("ConvertSrcBaseReg");
      }
      // The order matters: a defined constant wins, then the indexable file if the shader
      // addresses constants relatively, and last a single constant. The last kind is requested
      // from the emitter once and kept in floatConsts, so repeated reads of c5 share one operand.
      op = ShaderTransSlots_Get(st->floatImms, n);
      if (!ShaderTrans_IsFree(op)) {
         break;
      }
      if (st->relConstants) {
         op = ZNGIEmit_MakeRegister(ZNGI_FILE_CONST, (int32)n);
      } else {
         op = ShaderTransSlots_Get(st->floatConsts, n);
         if (ShaderTrans_IsFree(op)) {
            op = ZNGIEmit_VSConstant(e, 0, n);
            ShaderTransSlots_Set(st->floatConsts, n, op);
         }
      }
      break;
   case SM3REG_ADDR:
      if (n != 0) {
         return FAIL("ConvertSrcBaseReg");
      }
      op = ShaderTrans_TempSlot(st->emitter, &st->addr);
      break;
   case SM3REG_SAMPLER:
      if (n > 3 || ShaderTrans_IsFree(st->samplers[n])) {
         return FAIL("ConvertSrcBaseReg");
      }
      op = st->samplers[n];
      break;
   case SM3REG_LOOP:
      if (n != 0) {
         return FAIL("ConvertSrcBaseReg");
      }
      op = ShaderTrans_GetLoopCounter(&st->base.loop, e);
      break;
   default: {
      ShaderTransRegisterSlots slots = Slots(st);
      if (!ShaderTrans_ConvertSharedSrcReg(e, &slots, type, n, "ConvertSrcBaseReg", &op)) {
         return FALSE;
      }
      break;
   }
   }
   *out = ApplySwizzleAndModifier(st, op, token);
   return TRUE;
}

/*
 * A relatively addressed source: c[a0.x + n] indexes the constant file;
 * v[aL + n] indexes the copy of the inputs in indexable array 1 (made at
 * their declarations), which also holds the inputs that read a constant
 * or were converted. The index register's first selected component is
 * the index; the source's swizzle and modifier apply to the element.
 */
Bool
TranslateSrcReg(ShaderTransVSState *st, uint32 token, uint32 relToken, ZNGIOperand *out)
{
   if ((token & SM3_TOKEN_RELATIVE) == 0) {
      return ConvertSrcBaseReg(st, token, out);
   }
   uint32 type = ShaderTrans_RegType(token);
   if (type != SM3REG_INPUT && type != SM3REG_CONST) {
      return FAIL("TranslateSrcReg");
   }
   uint32 relType = ShaderTrans_RegType(relToken);
   if ((relType != SM3REG_ADDR && relType != SM3REG_LOOP) || ShaderTrans_RegNum(relToken) != 0) {
      return FAIL("TranslateSrcReg");
   }
   /* The register itself, checked as a plain read. */
   const uint32 kPlain = ~((0xfu << 24) | (0xffu << 16) | SM3_TOKEN_RELATIVE);
   ZNGIOperand base;
   // The base is converted with its modifier and relative bit cleared and the swizzle set to 0xE4,
   // which is x, y, z, w in order. Otherwise the swizzle and modifier would be applied here and
   // again to the indexed element below.
   if (!ConvertSrcBaseReg(st, (token & kPlain) | (0xE4u << 16), &base)) {
      return FALSE;
   }
   // For inputs the converted base is dropped. The call was still needed for its range check and,
   // in old streams without declarations, to declare the input and copy it into the array. A
   // constant has to come from the constant file, which holds because the prescan has set
   // relConstants.
   if (type == SM3REG_INPUT) {
      base = ShaderTrans_ArrayElement(ShaderTrans_RegNum(token), 1);
   } else if (base.file != ZNGI_FILE_CONST) {
      return FAIL("TranslateSrcReg");
   }
   ZNGIOperand addr;
   // Only the modifier bits are cleared; the index token keeps its swizzle, which selects the
   // component used as the index.
   if (!ConvertSrcBaseReg(st, relToken & ~(0xfu << 24), &addr)) {
      return FALSE;
   }
   *out = ApplySwizzleAndModifier(st, ShaderTrans_MakeRelative(base, addr), token);
   return TRUE;
}

// Turns a destination token into an operand, again without relative addressing. Outputs from
// before vs_3_0 were declared by the prescan for every register written, so a free one here would
// break an internal rule and is verified. An undeclared vs_3_0 output is the shader's own error
// and fails normally.
Bool
ConvertDstReg(ShaderTransVSState *st, uint32 token, ZNGIOperand *out)
{
   uint32 type = ShaderTrans_RegType(token);
   uint32 n = ShaderTrans_RegNum(token);
   ZNGIOperand op;
   switch (type) {
   case SM3REG_ADDR:
      if (n != 0) {
         return FAIL("ConvertDstReg");
      }
      op = ShaderTrans_TempSlot(st->emitter, &st->addr);
      break;
   case SM3REG_RASTOUT:
      if (n > 2) {
         return FAIL("ConvertDstReg");
      }
      // Register 0 is the position, 1 the fog and 2 the point size, numbered as in PrescanShader.
      op = n == 0 ? st->position : n == 1 ? st->fogOut : st->pointSize;
      VERIFY(!ShaderTrans_IsFree(op));
      break;
   case SM3REG_ATTROUT:
   case SM3REG_COLOROUT:
      VERIFY(n <= 1 && !ShaderTrans_IsFree(st->colorOut[n]));
      op = st->colorOut[n];
      break;
   case SM3REG_OUTPUT:
      if (Version(st) < VS_3_0) {
         VERIFY(n <= 7 && !ShaderTrans_IsFree(st->texCoordOut[n]));
         op = st->texCoordOut[n];
      } else {
         if (n > 11 || ShaderTrans_IsFree(st->outputs[n])) {
            return FAIL("ConvertDstReg");
         }
         // One relative write moves all outputs to array 0, direct writes included. If direct
         // writes still went to the real outputs, the epilogue would overwrite them with stale
         // array elements.
         op = st->relOutputs ? ShaderTrans_ArrayElement(n) : st->outputs[n];
      }
      break;
   default: {
      ShaderTransRegisterSlots slots = Slots(st);
      if (!ShaderTrans_ConvertSharedDstReg(st->emitter, &slots, type, n, &op)) {
         return FALSE;
      }
      break;
   }
   }
   *out = ShaderTrans_ApplyDstToken(op, token);
   return TRUE;
}

Bool
TranslateDstReg(ShaderTransVSState *st, const ShaderSM3Instruction &inst, ZNGIOperand *out)
{
   if (!ConvertDstReg(st, inst.dst, out)) {
      return FALSE;
   }
   if ((inst.dst & SM3_TOKEN_RELATIVE) == 0) {
      return TRUE;
   }
   // The one relative form accepted is an output indexed by the loop counter. The file check
   // limits it to vs_3_0, where ConvertDstReg returned an array element; an older texture
   // coordinate output is a plain output and is refused.
   if (ShaderTrans_RegType(inst.dst) != SM3REG_OUTPUT ||
       ShaderTrans_RegType(inst.dstRelative) != SM3REG_LOOP ||
       ShaderTrans_RegNum(inst.dstRelative) != 0 || out->file != ZNGI_FILE_TEMPX) {
      return FAIL("TranslateDstReg");
   }
   ZNGIOperand aL = ShaderTrans_ApplySwizzle(
      ShaderTrans_GetLoopCounter(&st->base.loop, st->emitter), inst.dstRelative);
   *out = ShaderTrans_MakeRelative(*out, aL);
   return TRUE;
}


/*
 * Output epilogue.
 */

void
EmitOutputEpilogue(ShaderTransVSState *st)
{
   ZNGIEmitter *e = st->emitter;
   Bool vs3 = Version(st) >= VS_3_0;
   // This copy must come first. An entry of st->outputs may be the position or point size
   // temporary, and the steps below read those, so they would otherwise see values from before the
   // copy.
   if (st->relOutputs) {
      for (uint32 i = 0; i < 12; i++) {
         if (!ShaderTrans_IsFree(st->outputs[i])) {
            ZNGIEmit_MOV(e, st->outputs[i], ShaderTrans_ArrayElement(i));
         }
      }
   }
   // Point size is written if the shader has one or if the key asks for it. In the second case the
   // value comes from the derived state instead.
   if (!ShaderTrans_IsFree(st->pointSize) || ShaderTransKey_PointSizeOutput(st->key)) {
      ZNGIOperand out;
      if (st->semanticLinkage && vs3) {
         uint32 reg = SM3_VS_OUTPUT_SLOTS;
         // The layout has an entry with usage 4 and index 0, either declared by the shader or
         // added by ShaderTrans_ScanVSSemantics. That scan is asked to add it under the same key
         // test as above, which is why the search cannot fail.
         for (uint32 i = 0; i < SM3_VS_OUTPUT_SLOTS; i++) {
            if (st->outLayout[i].usage == 4 && st->outLayout[i].usageIndex == 0) {
               reg = i;
               break;
            }
         }
         VERIFY(reg < SM3_VS_OUTPUT_SLOTS);
         out = ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_PSIZE, 0, reg, 0x1);
      } else {
         out = DeclareOutput(st, ZNGI_SEM_PSIZE, 0, 12, 0x1);
      }
      ZNGIOperand value;
      if (!ShaderTrans_IsFree(st->pointSize)) {
         ASSERT(st->pointSize.file == ZNGI_FILE_TEMP);
         value = ShaderTrans_Mask(st->pointSize, 0x1);
         value.mask = 0x1;
      } else {
         value = ShaderTrans_Mask(ZNGIEmit_NewTemp(e), 0x1);
         ZNGIEmit_MOV(e, value,
                      ZNGIEmit_Component(ZNGIEmit_DerivedRef(e, STATEREF_DERIVED_POINT_SIZE), 0));
      }
      // The x component is the lower bound and y the upper. With bounds 1 and 64, a size of 0.5
      // becomes 1 and a size of 100 becomes 64. The upper bound is applied last, so it wins if the
      // two cross.
      ZNGIOperand minmax = ZNGIEmit_DerivedRef(e, STATEREF_DERIVED_POINT_SIZE_MINMAX);
      ZNGIEmit_MAX(e, value, ZNGIEmit_Component(value, 0), ZNGIEmit_Component(minmax, 0));
      ZNGIEmit_MIN(e, ShaderTrans_Mask(out, 0x1), ZNGIEmit_Component(value, 0),
                   ZNGIEmit_Component(minmax, 1));
   }
   // With clip planes on, st->position is a temporary: it is copied to the real output and then
   // used again to compute the clip distances.
   uint32 planes = ShaderTransKey_UCPEnableMask(st->key);
   if (planes != 0) {
      ZNGIEmit_MOV(e, st->realPosition, st->position);
      ShaderTransKey_ClipDistances(e, planes, st->semanticLinkage, st->position);
   }
}

/*
 * Instructions.
 */

/* Opcodes that need shader model 2 or later in a vertex shader. */
Bool
NeedsModel2(uint32 opcode)
{
   switch (opcode) {
   case SM3OP_CALL:
   case SM3OP_CALLNZ:
   case SM3OP_LOOP:
   case SM3OP_RET:
   case SM3OP_ENDLOOP:
   case SM3OP_LABEL:
   case SM3OP_REP:
   case SM3OP_ENDREP:
   case SM3OP_IF:
   case SM3OP_IFC:
   case SM3OP_ELSE:
   case SM3OP_ENDIF:
   case SM3OP_BREAK:
   case SM3OP_BREAKC:
   case SM3OP_MOVA:
   case SM3OP_SETP:
   case SM3OP_BREAKP:
   case SM3OP_TEXLDL:
      return TRUE;
   default:
      return FALSE;
   }
}

// From vs_2_0 on this is a full power of two. Before that it writes separate parts of the result:
// x is two to the floor of the scalar, y its fraction, z the full power and w one. For 2.5 that
// gives 4, 0.5, about 5.657 and 1. Components outside the write mask emit nothing.
void
TranslateEXPP(ShaderTransVSState *st, ZNGIOperand dst, ZNGIOperand src)
{
   ZNGIEmitter *e = st->emitter;
   if (Version(st) >= VS_2_0) {
      ZNGIEmit_EX2(e, dst, src);
      return;
   }
   // The scalar is w in vs_1_0 and x in vs_1_1, taken after the source's own swizzle.
   ZNGIOperand s = ZNGIEmit_Component(src, Version(st) == VS_1_0 ? 3 : 0);
   ZNGIOperand t;
   if (dst.mask & 0x7u) {
      t = ZNGIEmit_NewTemp(e);
      if (dst.mask & 1u) {
         ZNGIEmit_FLR(e, ShaderTrans_Mask(t, 0x1), s);
         ZNGIEmit_EX2(e, ShaderTrans_Mask(dst, 0x1), ZNGIEmit_Component(t, 0));
      }
      if (dst.mask & 2u) {
         ZNGIEmit_FRC(e, ShaderTrans_Mask(dst, 0x2), s);
      }
      if (dst.mask & 4u) {
         ZNGIEmit_EX2(e, ShaderTrans_Mask(t, 0x4), s);
         ZNGIEmit_MOV(e, ShaderTrans_Mask(dst, 0x4), ZNGIEmit_Component(t, 2));
      }
      ZNGIEmit_FreeTemp(e, t);
   }
   if (dst.mask & 8u) {
      ZNGIEmit_MOV(e, ShaderTrans_Mask(dst, 0x8), ZNGIEmit_ImmFloat1(e, 1.0f));
   }
}

// The logp of shader model 1, on the absolute value of the scalar: x is the floor of the base 2
// logarithm, y the mantissa, z the full logarithm and w one. For 10 the logarithm is about 3.32,
// so x is 3, y is 10 times 2 to the minus 3, which is 1.25, and z is 3.32.
void
TranslateLOGP1x(ShaderTransVSState *st, ZNGIOperand dst, ZNGIOperand src)
{
   ZNGIEmitter *e = st->emitter;
   ZNGIOperand s = ZNGIEmit_Abs(ZNGIEmit_Component(src, Version(st) == VS_1_0 ? 3 : 0));
   if (dst.mask & 0x7u) {
      ZNGIOperand t = ZNGIEmit_NewTemp(e);
      ZNGIEmit_LG2(e, ShaderTrans_Mask(t, 0x4), s);
      // The zero test is kept in t.w, which the result does not use, so it survives until the
      // select below.
      ZNGIEmit_EQ(e, ShaderTrans_Mask(t, 0x8), s, ZNGIEmit_ImmFloat1(e, 0.0f));
      if (dst.mask & 0x3u) {
         ZNGIEmit_FLR(e, ShaderTrans_Mask(t, 0x1), ZNGIEmit_Component(t, 2));
         if (dst.mask & 0x2u) {
            ZNGIEmit_EX2(e, ShaderTrans_Mask(t, 0x2), ZNGIEmit_Negate(ZNGIEmit_Component(t, 0)));
            ZNGIEmit_MUL(e, ShaderTrans_Mask(t, 0x2), s, ZNGIEmit_Component(t, 1));
         }
      }
      // For an input of zero the logarithm would be minus infinity. The select puts the most
      // negative finite float in x and z and zero in y instead.
      ZNGIEmit_MOVC(e, ShaderTrans_Mask(dst, 0x7), ZNGIEmit_Component(t, 3),
                    ZNGIEmit_ImmFloat4(e, -3.4028235e38f, 0.0f, -3.4028235e38f, 1.0f), t);
      ZNGIEmit_FreeTemp(e, t);
   }
   if (dst.mask & 8u) {
      ZNGIEmit_MOV(e, ShaderTrans_Mask(dst, 0x8), ZNGIEmit_ImmFloat1(e, 1.0f));
   }
}

void
TranslateLIT(ShaderTransVSState *st, ZNGIOperand dst, ZNGIOperand src)
{
   ZNGIEmitter *e = st->emitter;
   if (dst.mask & 0x6u) {
      ZNGIOperand t = ZNGIEmit_NewTemp(e);
      if (dst.mask & 0x4u) {
         ZNGIOperand p = ZNGIEmit_Component(src, 3);
         // In strict mode the exponent is limited to plus or minus a value just under 128, given
         // as float bits. The clamp works in a temporary, so the source register keeps its value.
         if (QELConfig_IsValid() && QELConfig_Get()->shimStrictSM3) {
            uint32 bits = 0x42FFFE01u;
            float limit;
            memcpy(&limit, &bits, sizeof limit);
            ZNGIOperand q = ShaderTrans_Mask(ZNGIEmit_NewTemp(e), 0x1);
            ZNGIEmit_MIN(e, q, p, ZNGIEmit_ImmFloat1(e, limit));
            ZNGIEmit_MAX(e, q, ZNGIEmit_Component(q, 0), ZNGIEmit_ImmFloat1(e, -limit));
            p = ZNGIEmit_Component(q, 0);
            ZNGIEmit_LG2(e, ShaderTrans_Mask(t, 0x1), ZNGIEmit_Component(src, 1));
            ZNGIEmit_MUL(e, ShaderTrans_Mask(t, 0x1), ZNGIEmit_Component(t, 0), p);
            ZNGIEmit_FreeTemp(e, q);
         } else {
            ZNGIEmit_LG2(e, ShaderTrans_Mask(t, 0x1), ZNGIEmit_Component(src, 1));
            ZNGIEmit_MUL(e, ShaderTrans_Mask(t, 0x1), ZNGIEmit_Component(t, 0), p);
         }
         ZNGIEmit_EX2(e, ShaderTrans_Mask(t, 0x1), ZNGIEmit_Component(t, 0));
         // The power is computed as two to the product of exponent and logarithm, which is
         // meaningless for a source y of zero or less. The comparisons leave all ones or zero in
         // t.y and t.z; once combined, they either keep the bits of the power or turn them into
         // 0.0.
         ZNGIEmit_LT(e, ShaderTrans_Mask(t, 0x6), ZNGIEmit_ImmFloat1(e, 0.0f),
                     ZNGIEmit_Swizzle(src, 0, 0, 1, 1));
         ZNGIEmit_AND(e, ShaderTrans_Mask(t, 0x2), t, ZNGIEmit_Component(t, 2));
         ZNGIEmit_AND(e, ShaderTrans_Mask(t, 0x4), ZNGIEmit_Component(t, 1),
                      ZNGIEmit_Component(t, 0));
      }
      // This has to follow the block above, which uses t.y for its comparison mask. Done earlier,
      // the diffuse term would be overwritten.
      if (dst.mask & 0x2u) {
         ZNGIEmit_MAX(e, ShaderTrans_Mask(t, 0x2), ZNGIEmit_Component(src, 0),
                      ZNGIEmit_ImmFloat1(e, 0.0f));
      }
      ZNGIEmit_MOV(e, ShaderTrans_Mask(dst, 0x6), t);
      ZNGIEmit_FreeTemp(e, t);
   }
   if (dst.mask & 0x9u) {
      ZNGIEmit_MOV(e, ShaderTrans_Mask(dst, 0x9), ZNGIEmit_ImmFloat1(e, 1.0f));
   }
}

/* One ZNGI instruction from the opcode row; exp in vs_1_0 takes its scalar from w. */
void
TranslateGenericInstruction(ShaderTransVSState *st, uint32 opcode, ZNGIOperand dst,
                            ZNGIOperand *src, const ShaderOpcodeSM3Info &row)
{
   if (opcode == SM3OP_EXP && Version(st) == VS_1_0) {
      src[0] = ZNGIEmit_Component(src[0], 3);
   }
   ShaderTrans_EmitFromOpcodeInfo(st->emitter, opcode, dst, src, row);
}

/* The main program's ret: its epilogue. */
void
MainEnd(void *arg)
{
   EmitOutputEpilogue(static_cast<ShaderTransVSState *>(arg));
}

// Declared ahead because of a cycle: kFuncs calls TranslateInstruction, which itself passes kFuncs
// on when it converts operands.
Bool TranslateInstruction(ShaderTransVSState *st, const ShaderSM3Instruction &inst,
                          const ShaderOpcodeSM3Info &row);

/* The steps of this translator that the shared code calls. */
const ShaderTransFuncs kFuncs = {
   [](void *st, const ShaderSM3Instruction &inst, const ShaderOpcodeSM3Info &row) {
      return TranslateInstruction(static_cast<ShaderTransVSState *>(st), inst, row);
   },
   [](void *st, const ShaderSM3Instruction &inst, ZNGIOperand *out) {
      return TranslateDstReg(static_cast<ShaderTransVSState *>(st), inst, out);
   },
   [](void *st, uint32 token, uint32 relToken, ZNGIOperand *out) {
      return TranslateSrcReg(static_cast<ShaderTransVSState *>(st), token, relToken, out);
   },
};

// Translates one instruction. Declarations and definitions come first, then operand conversion,
// flow control, the operations shared between shader stages, and last those handled here. FALSE
// stops the translation, so an opcode without a case is refused and not skipped.
Bool
TranslateInstruction(ShaderTransVSState *st, const ShaderSM3Instruction &inst,
                     const ShaderOpcodeSM3Info &row)
{
   ZNGIEmitter *e = st->emitter;
   ShaderTransContext *ctx = &st->base;
   uint32 opcode = inst.token & 0xffffu;
   // These opcodes return before operand conversion because the words after them are usage tokens
   // or literal values, which must not be decoded as registers.
   switch (opcode) {
   case SM3OP_DCL:
      return TranslateDCL(st, inst);
   case SM3OP_DEF:
      return TranslateDEF(st, inst);
   case SM3OP_DEFB:
      return ShaderTrans_TranslateDEFB(e, inst, st->boolConsts);
   case SM3OP_DEFI:
      return ShaderTrans_TranslateDEFI(e, inst, st->intConsts);
   case SM3OP_NOP:
   case SM3_OPCODE_COMMENT:
   case SM3_OPCODE_END:
      return TRUE;
   default:
      break;
   }
   if (Version(st) < VS_2_0 && NeedsModel2(opcode)) {
      return FALSE;
   }
   uint32 numDst = ShaderOpcodesSM3_NumDst(row.info);
   uint32 numSrc = ShaderOpcodesSM3_NumSrc(row.info);
   ASSERT(numDst <= 1 && numSrc <= 4);

   ShaderTransOperands ops;
   if (!ShaderTrans_ConvertOperands(e, &kFuncs, st, inst, numDst == 1, numSrc,
                                    opcode == SM3OP_TEXLDL, &ops)) {
      return FALSE;
   }
   ZNGIOperand dst = ops.dst;
   ZNGIOperand *src = ops.src;

   Bool vs10 = Version(st) == VS_1_0;
   // Flow control ends here whether it succeeds or fails, so it does not reach the predicated
   // write-back. A ret in the main program runs the epilogue through MainEnd, and epilogueEmitted
   // records that for ShaderTrans_TranslateVS.
   ShaderTransFlowResult flow =
      ShaderTrans_TranslateFlow(ctx, &inst, src, &st->epilogueEmitted, MainEnd, st);
   if (flow != SHADERTRANS_FLOW_NONE) {
      return flow == SHADERTRANS_FLOW_DONE;
   }
   if (!ShaderTrans_TranslateSharedOp(e, inst, vs10, &ops)) {
      switch (opcode) {
      case SM3OP_MOV:
         // A plain mov to the address register rounds down and converts to an integer, so 2.7
         // becomes 2 and -1.5 becomes -2. The index has to be an integer because it is later used
         // directly in relative addressing.
         if (ShaderTrans_RegType(inst.dst) == SM3REG_ADDR) {
            ZNGIEmit_FLR(e, dst, src[0]);
            ZNGIEmit_F2I(e, dst, dst);
         } else {
            ZNGIEmit_MOV(e, dst, src[0]);
         }
         break;
      case SM3OP_ADD:
      case SM3OP_MAD:
      case SM3OP_MUL:
      case SM3OP_DP3:
      case SM3OP_DP4:
      case SM3OP_MIN:
      case SM3OP_MAX:
      case SM3OP_EXP:
      case SM3OP_LRP:
      case SM3OP_FRC:
      case SM3OP_POW:
         TranslateGenericInstruction(st, opcode, dst, src, row);
         break;
      case SM3OP_SLT:
      case SM3OP_SGE: {
         // The comparison gives all ones or zero per component, and the bitwise AND with 1.0 turns
         // that into 1.0 or 0.0. The temporary is limited to the components the destination
         // writes.
         ZNGIOperand t = ZNGIEmit_NewTemp(e);
         t.mask = (uint8)(t.mask & dst.mask);
         ASSERT(t.mask != 0);
         if (opcode == SM3OP_SLT) {
            ZNGIEmit_LT(e, t, src[0], src[1]);
         } else {
            ZNGIEmit_GE(e, t, src[0], src[1]);
         }
         ZNGIEmit_AND(e, dst, ShaderTrans_FixSwizzleForMask(t.mask, t),
                      ZNGIEmit_ImmFloat1(e, 1.0f));
         ZNGIEmit_FreeTemp(e, t);
         break;
      }
      case SM3OP_LIT:
         TranslateLIT(st, dst, src[0]);
         break;
      case SM3OP_DST:
         ShaderTrans_DST(e, dst, src[0], src[1]);
         break;
      case SM3OP_SGN:
         ShaderTrans_Op(e, ZNGI_OP_SSG, dst, {src[0]});
         break;
      case SM3OP_MOVA:
         if (dst.file != ZNGI_FILE_TEMP || ShaderTrans_RegType(inst.dst) != SM3REG_ADDR) {
            return FALSE;
         }
         // Unlike mov, mova rounds to the nearest integer, so 2.7 becomes 3.
         ShaderTrans_Op(e, ZNGI_OP_ROUND, dst, {src[0]});
         ZNGIEmit_F2I(e, dst, dst);
         break;
      case SM3OP_EXPP:
         TranslateEXPP(st, dst, src[0]);
         break;
      case SM3OP_LOGP:
         if (Version(st) >= VS_2_0) {
            ShaderTrans_LOG(e, FALSE, dst, src[0]);
         } else {
            TranslateLOGP1x(st, dst, src[0]);
         }
         break;
      case SM3OP_TEXLDL: {
         if (src[1].file != ZNGI_FILE_SAMP || Version(st) < VS_3_0) {
            return FALSE;
         }
         // TranslateDCL accepts samplers 0 to 3 only, and an undeclared one has already failed in
         // operand conversion, so the index fits both arrays and the dimension is known.
         uint32 s = (uint32)src[1].index0;
         ASSERT(s < 4);
         /* Vertex textures are sampled as they are: no in-shader fix-up. */
         static const StateFFPSamplerKey kPlain = {};
         ShaderTrans_SampleTexture(e, SM3OP_TEXLDL, 0, st->samplerDim[s], st->samplerCompare[s],
                                   &kPlain, dst, src);
         break;
      }
      default:
         return FALSE;
      }
   }

   // This must come after the operation is emitted: dst holds the finished result, and the
   // predicate governs how it reaches the destination saved during operand conversion.
   if (ops.predicated) {
      ShaderTrans_PredicatedWriteBack(e, GetPredicateRegister(st), inst.predicate, ops.savedDst,
                                      dst);
   }
   return TRUE;
}

} // namespace


// Lists the semantic of each output and input register without emitting code. In vs_3_0 outputs
// come from their declarations; before that they come from the registers that instructions write.
// Both tables are reset first, so an entry left at SM3_USAGE_NONE is an unused register. After a
// FALSE return they may be partly filled.
Bool
ShaderTrans_ScanVSSemantics(uint32 dwordCount, const uint32 *tokens, Bool addPointSize,
                            SM3SemanticLayout *outputs, SM3SemanticLayout *inputs)
{
   ASSERT(outputs != NULL && inputs != NULL);
   for (uint32 i = 0; i < SM3_VS_OUTPUT_SLOTS; i++) {
      outputs[i].usage = SM3_USAGE_NONE;
   }
   for (uint32 i = 0; i < SM3_VS_INPUT_SLOTS; i++) {
      inputs[i].usage = SM3_USAGE_NONE;
   }
   ShaderParseSM3State p;
   if (!ShaderParseSM3_Init(tokens, dwordCount * 4, FALSE, &p)) {
      return FALSE;
   }
   Bool vs3 = p.version >= VS_3_0;
   ShaderSM3Instruction inst;
   ShaderOpcodeSM3Info row;
   while (ShaderParseSM3_NextInstruction(&p, &inst, &row)) {
      uint32 opcode = inst.token & 0xffffu;
      if (opcode == SM3OP_DCL) {
         uint32 usage = inst.dst & 0x1fu;
         uint8 index = (uint8)((inst.dst >> 16) & 0xfu);
         uint32 n = ShaderTrans_RegNum(inst.dstRelative);
         SM3SemanticLayout *entry;
         switch (ShaderTrans_RegType(inst.dstRelative)) {
         case SM3REG_INPUT:
            if (n > 15) {
               return FALSE;
            }
            entry = &inputs[n];
            break;
         case SM3REG_OUTPUT:
            if (!vs3 || n > 11) {
               return FALSE;
            }
            entry = &outputs[n];
            break;
         default:
            continue;
         }
         // A register may be declared once only, but two registers may carry the same semantic;
         // TranslateDCL then makes them share an output.
         if (entry->usage != SM3_USAGE_NONE || usage > 13) {
            return FALSE;
         }
         entry->usage = usage;
         entry->usageIndex = index;
         continue;
      }
      // Before vs_3_0 each write fills its fixed slot, and a repeated write stores the same values
      // again. A write to the second colour gives slot 2, usage 10, index 1; one to texture
      // coordinate 2 gives slot 5, usage 5, index 2.
      if (vs3 || ShaderOpcodesSM3_NumDst(row.info) == 0) {
         continue;
      }
      ASSERT(ShaderOpcodesSM3_NumDst(row.info) == 1);
      uint32 n = ShaderTrans_RegNum(inst.dst);
      uint32 slot, usage, index;
      switch (ShaderTrans_RegType(inst.dst)) {
      case SM3REG_RASTOUT:
         if (n > 2) {
            return FALSE;
         }
         slot = n == 0 ? 0 : n == 1 ? 11 : 12;
         usage = n == 0 ? 0 : n == 1 ? 11 : 4;
         index = 0;
         break;
      case SM3REG_ATTROUT:
      case SM3REG_COLOROUT:
         if (n > 1) {
            return FALSE;
         }
         slot = 1 + n;
         usage = 10;
         index = n;
         break;
      case SM3REG_OUTPUT:
         if (n > 7) {
            return FALSE;
         }
         slot = 3 + n;
         usage = 5;
         index = n;
         break;
      default:
         continue;
      }
      outputs[slot].usage = usage;
      outputs[slot].usageIndex = (uint8)index;
   }
   if ((p.flags & SHADERPARSESM3_ERROR) != 0) {
      return FALSE;
   }
   if (!addPointSize) {
      return TRUE;
   }
   // An existing point size is kept. Otherwise it takes the first unused slot, which the epilogue
   // later finds by its usage.
   for (uint32 i = 0; i < SM3_VS_OUTPUT_SLOTS; i++) {
      if (outputs[i].usage == 4 && outputs[i].usageIndex == 0) {
         return TRUE;
      }
   }
   for (uint32 i = 0; i < SM3_VS_OUTPUT_SLOTS; i++) {
      if (outputs[i].usage == SM3_USAGE_NONE) {
         outputs[i].usage = 4;
         outputs[i].usageIndex = 0;
         return TRUE;
      }
   }
   VERIFY(FALSE);
   return FALSE;
}


// Translates a whole vertex shader into the emitter and reports its inputs in iface. The order is
// fixed: the state and parser, the output layout, the position, the prescan, the declarations that
// depend on it, the main pass, and the epilogue. On FALSE the emitter may already hold part of a
// program, and iface is untouched.
Bool
ShaderTrans_TranslateVS(ZNGIEmitter *emitter, uint32 dwordCount, const uint32 *tokens,
                        const StateFFPVertexKey *key, const Shim3DCaps *caps,
                        ShaderTransVSInterface *iface)
{
   ASSERT(caps != NULL && key != NULL);
   ShaderTrans_LogInput(tokens, dwordCount);
   ShaderTransVSState state;
   ShaderTransVSState *st = &state;
   // The zero fill has to come before the fields below are set. The two constant tables are locals
   // outside the state, so they are cleared separately and live until this function returns.
   memset(st, 0, sizeof *st);
   ShaderTransSlots256 floatConsts, floatImms;
   ShaderTransSlots_Clear(&floatConsts);
   ShaderTransSlots_Clear(&floatImms);
   st->floatConsts = &floatConsts;
   st->floatImms = &floatImms;
   st->base.emitter = emitter;
   st->emitter = emitter;
   st->key = key;
   st->semanticLinkage = caps->semanticLinkage;
   st->convertIntegerInputs = caps->convertIntegerInputs;
   if (!ShaderParseSM3_Init(tokens, dwordCount * 4, FALSE, &st->parser)) {
      return FALSE;
   }
   Bool vs3 = Version(st) >= VS_3_0;
   if (st->semanticLinkage && vs3) {
      // Only the output layout is needed, so the input half goes to a scratch table.
      SM3SemanticLayout scratchInputs[SM3_VS_INPUT_SLOTS];
      if (!ShaderTrans_ScanVSSemantics(dwordCount, tokens, ShaderTransKey_PointSizeOutput(key),
                                       st->outLayout, scratchInputs)) {
         return FALSE;
      }
   }
   uint32 positionReg = 0;
   if (st->semanticLinkage && vs3) {
      /*
       * The register of the declared POSITION 0 output; without one, the
       * first register no output takes, so that the position shares its
       * register with no other output.
       */
      uint32 freeReg = SM3_VS_OUTPUT_SLOTS;
      // If o0 is a texture coordinate and o1 the position, the result is 1. If no position is
      // declared and registers 0 and 1 are taken, it is 2. The slot added for the point size
      // counts as taken.
      positionReg = SM3_VS_OUTPUT_SLOTS;
      for (uint32 i = 0; i < SM3_VS_OUTPUT_SLOTS; i++) {
         if (st->outLayout[i].usage == 0 && st->outLayout[i].usageIndex == 0) {
            positionReg = i;
            break;
         }
         if (st->outLayout[i].usage == SM3_USAGE_NONE && freeReg == SM3_VS_OUTPUT_SLOTS) {
            freeReg = i;
         }
      }
      if (positionReg == SM3_VS_OUTPUT_SLOTS) {
         positionReg = freeReg;
      }
      VERIFY(positionReg < SM3_VS_OUTPUT_SLOTS); /* at most 13 of the 15 are taken */
   }
   st->position = DeclareOutput(st, ZNGI_SEM_POSITION, 0, positionReg, 0xf);
   if (!PrescanShader(st, tokens, dwordCount)) {
      return FALSE;
   }
   // These depend on the prescan flags and must come before the main pass, where definitions,
   // input copies and indexed accesses rely on them.
   if (st->relConstants) {
      ZNGIEmit_UseVSConstantRange(emitter, 0, 256);
   }
   if (st->relOutputs) {
      ZNGIEmit_DeclareIndexableTemp(emitter, 0, 12, 0xf);
   }
   if (st->relInputs) {
      ZNGIEmit_DeclareIndexableTemp(emitter, 1, 16, 0xf);
   }
   // The swap is made after the real output is declared and before the main pass, so each position
   // write reaches the temporary.
   if (ShaderTransKey_UCPEnableMask(key) != 0) {
      st->realPosition = st->position;
      st->position = ZNGIEmit_NewTemp(emitter);
   }
   // The outputs found by the prescan start at (0, 0, 0, 1), so a component the shader does not
   // write has a defined value: after a write to x and y only, z is 0 and w is 1. In vs_3_0 these
   // slots are free and the loops emit nothing.
   for (ZNGIOperand &out : st->texCoordOut) {
      if (!ShaderTrans_IsFree(out)) {
         ZNGIEmit_MOV(emitter, out, ZNGIEmit_ImmFloat4(emitter, 0.0f, 0.0f, 0.0f, 1.0f));
      }
   }
   for (ZNGIOperand out : {st->colorOut[0], st->colorOut[1], st->fogOut}) {
      if (!ShaderTrans_IsFree(out)) {
         // The loop variable is a copy, so saturation is dropped for this initial move only and
         // the stored colour operands keep it for the shader's writes.
         out.saturate = 0;
         ZNGIEmit_MOV(emitter, out, ZNGIEmit_ImmFloat4(emitter, 0.0f, 0.0f, 0.0f, 1.0f));
      }
   }

   if (!ShaderTrans_MainPass(&st->base, &st->parser, &st->epilogueEmitted, &kFuncs, st,
                             "ShaderTrans_TranslateVS")) {
      return FALSE;
   }
   // A shader that ends its main program with ret has its epilogue already. One that just runs to
   // the end of the stream gets it here, and it must not be emitted twice.
   if (!st->epilogueEmitted) {
      EmitOutputEpilogue(st);
   }
   if ((st->parser.flags & SHADERPARSESM3_ERROR) != 0) {
      return FALSE;
   }
   // A stream that ends while still inside a subroutine is refused.
   if (st->base.inSubroutine) {
      return FAIL("ShaderTrans_TranslateVS");
   }
   ZNGIEmit_END(emitter);
   // Labels and conditionals can only be judged once the whole stream is translated, since a call
   // may come before the label it names.
   if (!ShaderTrans_AllLabelRefsResolved(emitter) ||
       !ShaderTrans_AllConditionalsClosed(&st->base.cond)) {
      return FALSE;
   }
   /* Per input register: its declaration usage and usage index. */
   ASSERT(iface != NULL);
   // The words are filled as byte pairs, usage then index, at twice the register number. Texture
   // coordinate 1 declared on v3 puts 5 in byte 6 and 1 in byte 7. Pairs of undeclared registers
   // are not written, so they keep what the caller put there.
   uint8 *entries = reinterpret_cast<uint8 *>(iface->words);
   for (uint32 i = 0; i < st->inputDeclCount; i++) {
      uint32 n = ShaderTrans_RegNum(st->inputDecls[i].regToken);
      entries[2 * n] = (uint8)(st->inputDecls[i].usageToken & 0x1fu);
      entries[2 * n + 1] = (uint8)((st->inputDecls[i].usageToken >> 16) & 0xfu);
   }
   return TRUE;
}
