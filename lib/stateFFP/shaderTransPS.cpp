/*
 * The ps_2_0, ps_2_x and ps_3_0 translator: the program level (inputs,
 * samplers, definitions, the fixed-function end of the shader) and the
 * instructions with their operands and predication.
 */
#include "lib/stateFFP/shaderTransPS.h"

#include "lib/state3d/shaderDump.h"
#include "lib/stateFFP/shaderTransSM3.h"
#include "public/stateRefTable.h"
#include "public/zngiSemantic.h"

#include <cstring>

namespace {

// Pixel shader versions carry 0xFFFF in the high half and major and minor numbers below it, so
// ordinary comparisons order them: ps_2_0 is 0xFFFF0200 and compares lower.
#define PS_3_0 0xFFFF0300u

// The state of one translation. It must be zeroed before use, because a register slot counts as
// unused until something fills it, and both the lazy declarations and the duplicate checks rely on
// that.
struct ShaderTransPSState {
   ShaderTransContext base;
   ZNGIEmitter *emitter;
   const StateFFPPixelKey *key;
   const Shim3DCaps *caps;
   uint8 frontFaceToFloat;
   uint8 inputsAtKeyRegisters;
   // Handed to the flow translation and the main pass, then checked at the end of the stream, so
   // that the end of the shader is emitted once.
   uint8 mainReturned;
   uint8 inputArray; /* relative input reads go to indexable array 0 */
   uint32 fogWord;
   ShaderParseSM3State parser;
   // Before ps_3_0, v0 and v1 use entries 0 and 1 and t0 to t7 use entries 2 to 9. In ps_3_0,
   // entry n is simply vn.
   ZNGIOperand inputs[10];
   uint32 inputSemantic[10]; /* ps_3_0: the semantic and index each input was declared with */
   uint32 inputIndex[10];
   ZNGIOperand vFace;
   ZNGIOperand vPos;
   // Entry 0 is set before parsing and may be a temp instead of a real output; the others are
   // declared at their first write.
   ZNGIOperand colorOut[4];
   ZNGIOperand depthOut;
   ShaderTransSlots256 *floatConsts; /* the translation's own tables */
   // Kept apart from floatConsts so that a value from def takes priority over the guest constant
   // of the same number.
   ShaderTransSlots256 *defConsts;
   ZNGIOperand boolConsts[16];
   ZNGIOperand intConsts[16];
   ZNGIOperand temps[32];
   ZNGIOperand predicate;
   ZNGIOperand samplers[16];
   // Set together with samplerCompare when the sampler is declared; texture loads read both by
   // sampler number.
   uint32 samplerDim[16];
   uint32 samplerCompare[16];
};

#define FAIL(routine) SHADERTRANS_FAIL(routine)

uint32
Version(const ShaderTransPSState *st)
{
   return st->parser.version;
}

/* The registers that the shared conversion handles. */
ShaderTransRegisterSlots
Slots(ShaderTransPSState *st)
{
   // The result holds pointers into st, so operands created by the shared code are cached in this
   // state. TRUE selects pixel-stage constants.
   return {st->temps, st->intConsts, st->boolConsts, &st->predicate, TRUE};
}

/* A linked input register of the key, or an unconnected input reading (0, 0, 0, 1). */
ZNGIOperand
PlaceInput(ShaderTransPSState *st, uint8 reg, uint32 semantic, uint32 index, uint32 interp)
{
   if (reg == SHADERTRANS_NO_REGISTER) {
      return ZNGIEmit_ImmFloat4(st->emitter, 0.0f, 0.0f, 0.0f, 1.0f);
   }
   return ZNGIEmit_DeclarePSInputAt(st->emitter, semantic, index, reg, interp, 0xf);
}

/*
 * Declarations and definitions.
 */

/* The operand of ps_3_0 input n, declared with its semantic. */
ZNGIOperand
Ps3Input(ShaderTransPSState *st, uint32 n, uint32 semantic, uint32 index, uint32 interp)
{
   /* A second register of one semantic reads the first (one input, one interpolation). */
   for (uint32 j = 0; j < 10; j++) {
      // If v1 and v4 both name texture coordinate 3, v4 receives v1's operand, and the
      // interpolation asked for by v4 is ignored.
      if (j != n && !ShaderTrans_IsFree(st->inputs[j]) && st->inputSemantic[j] == semantic &&
          st->inputIndex[j] == index) {
         return st->inputs[j];
      }
   }
   // Recorded before the special cases below, so that a later duplicate also finds an unconnected
   // input or the fog input.
   st->inputSemantic[n] = semantic;
   st->inputIndex[n] = index;
   if (semantic == ZNGI_SEM_POSITION || semantic == ZNGI_SEM_PSIZE) {
      /*
       * No vertex output feeds a position input, and a pixel program cannot
       * read the point size: such an input stays unconnected.
       */
      return ZNGIEmit_ImmFloat4(st->emitter, 0.0f, 0.0f, 0.0f, 1.0f);
   }
   // Bit 0 and the two bits from bit 3 of the fog word select this case. It is decided before the
   // key's layout is consulted, so the fog input takes register 11 whatever the layout says for n,
   // and the interpolation is perspective even if the declaration asked for centroid.
   if (semantic == ZNGI_SEM_FOG && index == 0 && (st->fogWord & 0x1u) != 0 &&
       ((st->fogWord >> 3) & 0x3u) == STATEFFPKEY_FOG_NONE) {
      /* Vertex fog reads this input too: one declaration, where the fog blend reads it. */
      return st->inputsAtKeyRegisters
                ? ZNGIEmit_DeclarePSInputAt(st->emitter, ZNGI_SEM_FOG, 0, 11,
                                            ZNGI_INTERP_PERSPECTIVE, 0xf)
                : ZNGIEmit_DeclarePSInput(st->emitter, ZNGI_SEM_FOG, 0, ZNGI_INTERP_PERSPECTIVE,
                                          0xf);
   }
   if (ShaderTransKey_HasPS3Layout(st->key)) {
      return PlaceInput(st, ShaderTransKey_PS3Layout(st->key, n), semantic, index, interp);
   }
   ASSERT(!st->inputsAtKeyRegisters);
   return ZNGIEmit_DeclarePSInput(st->emitter, semantic, index, interp, 0xf);
}

// For a dcl, the parser's dst field holds the usage token and dstRelative holds the register
// token. A usage token of 0x80030005 gives usage 5 with index 3. Inputs are filled here once, and
// the source conversion rejects a read of one that was not declared.
Bool
TranslateDCL(ShaderTransPSState *st, const ShaderSM3Instruction &inst)
{
   ZNGIEmitter *e = st->emitter;
   uint32 usageToken = inst.dst;
   uint32 regToken = inst.dstRelative;
   uint32 usage = usageToken & 0x1fu;
   uint32 usageIndex = (usageToken >> 16) & 0xfu;
   uint32 n = ShaderTrans_RegNum(regToken);
   Bool ps3 = Version(st) >= PS_3_0;
   Bool hasLayout = ShaderTransKey_HasPS3Layout(st->key);
   switch (ShaderTrans_RegType(regToken)) {
   case SM3REG_INPUT: {
      if (ps3 ? n > 9 : n > 1) {
         return FAIL("TranslateDCL");
      }
      if (!ShaderTrans_IsFree(st->inputs[n])) {
         return FAIL("TranslateDCL");
      }
      // Before ps_3_0 an input register has no usage of its own: v0 is colour 0 and v1 is colour
      // 1.
      uint32 semantic = ZNGI_SEM_COLOR, index = n;
      if (ps3) {
         if (usage > 13) {
            return FAIL("TranslateDCL");
         }
         ZNGISemantic_FromDeclUsage(usage, usageIndex, &semantic, &index);
      }
      uint32 interp;
      // The interpolation of a colour follows the flat shading state in the key, and the centroid
      // bit of the token is not consulted for it.
      if (semantic == ZNGI_SEM_COLOR) {
         interp = ShaderTransKey_FlatColor(st->key) ? ZNGI_INTERP_CONSTANT
                                                    : ZNGI_INTERP_PERSPECTIVE_CENTROID;
      } else {
         interp = (regToken & SM3_DST_CENTROID) ? ZNGI_INTERP_PERSPECTIVE_CENTROID
                                                : ZNGI_INTERP_PERSPECTIVE;
      }
      st->inputs[n] = ps3 ? Ps3Input(st, n, semantic, index, interp)
                          : st->inputsAtKeyRegisters
                               ? PlaceInput(st, ShaderTransKey_SM2InputRegister(st->key, n),
                                            semantic, index, interp)
                               : ZNGIEmit_DeclarePSInput(e, semantic, index, interp, 0xf);
      // v[aL] reads the array and not the input registers, so the copy has to be made here, ahead
      // of the instructions that follow the declaration.
      if (ps3 && st->inputArray) {
         ZNGIEmit_MOV(e, ShaderTrans_ArrayElement(n), st->inputs[n]);
      }
      return TRUE;
   }
   case SM3REG_TEXTURE: {
      // t3, for example, goes to entry 5, behind the two colours.
      if (ps3 || n > 7 || !ShaderTrans_IsFree(st->inputs[2 + n])) {
         return FAIL("TranslateDCL");
      }
      uint32 interp = (regToken & SM3_DST_CENTROID) ? ZNGI_INTERP_PERSPECTIVE_CENTROID
                                                    : ZNGI_INTERP_PERSPECTIVE;
      if (st->inputsAtKeyRegisters) {
         st->inputs[2 + n] = PlaceInput(st, ShaderTransKey_SM2InputRegister(st->key, 2 + n),
                                        ZNGI_SEM_GENERIC, n, interp);
      } else {
         st->inputs[2 + n] = ZNGIEmit_DeclarePSInput(e, ZNGI_SEM_GENERIC, n, interp, 0xf);
      }
      return TRUE;
   }
   case SM3REG_SAMPLER: {
      // A repeated declaration keeps the first one. A number above 15 is skipped here, and a later
      // read of it fails in ConvertSrcReg.
      if (n > 15 || !ShaderTrans_IsFree(st->samplers[n])) {
         return TRUE;
      }
      uint32 kind = ShaderTransKey_TextureKind(st->key, n);
      // The dimension comes from the key, not from the dcl token. Kind 4 is a 2D texture read
      // through a comparison sampler.
      st->samplerDim[n] = kind == 2 ? ZNGI_RESDIM_3D : kind == 3 ? ZNGI_RESDIM_CUBE : ZNGI_RESDIM_2D;
      st->samplerCompare[n] = kind == 4 ? 1 : 0;
      st->samplers[n] = ZNGIEmit_DeclareSamplerEx(e, n, st->samplerCompare[n]);
      return TRUE;
   }
   case SM3REG_MISC: {
      // Register 0 of this type is vPos and register 1 is vFace, both present only from ps_3_0 on.
      if (!ps3 || n > 1) {
         return FAIL("TranslateDCL");
      }
      if (n == 0) {
         if (!ShaderTrans_IsFree(st->vPos)) {
            return FAIL("TranslateDCL");
         }
         ZNGIOperand in;
         if (hasLayout) {
            // Entry 11 of the layout is the position register. The unconnected value of 0.5 in x
            // and y becomes 0 after the subtraction below.
            uint8 reg = ShaderTransKey_PS3Layout(st->key, 11);
            /* No vertex position feeds it: left unconnected. */
            in = reg == SHADERTRANS_NO_REGISTER
                    ? ZNGIEmit_ImmFloat4(e, 0.5f, 0.5f, 0.0f, 0.0f)
                    : ZNGIEmit_DeclarePSInputAt(e, ZNGI_SEM_POSITION, 0, reg, ZNGI_INTERP_LINEAR,
                                                0xf);
         } else {
            ASSERT(!st->inputsAtKeyRegisters);
            in = ZNGIEmit_DeclarePSInput(e, ZNGI_SEM_POSITION, 0, ZNGI_INTERP_LINEAR, 0xf);
         }
         ZNGIOperand t = ZNGIEmit_NewTemp(e);
         // The position input has pixel centres at half coordinates, whereas vPos counts whole
         // pixels: 10.5 becomes 10. The temp stays allocated, as later reads of vPos refer to it.
         ZNGIEmit_ADD(e, t, in, ZNGIEmit_ImmFloat4(e, -0.5f, -0.5f, 0.0f, 0.0f));
         st->vPos = t;
      } else {
         if (!ShaderTrans_IsFree(st->vFace)) {
            return FAIL("TranslateDCL");
         }
         ZNGIOperand in;
         if (hasLayout) {
            // Entry 10 of the layout is the face register. With none assigned, the constant 1.0
            // makes every pixel front-facing.
            uint8 reg = ShaderTransKey_PS3Layout(st->key, 10);
            in = reg == SHADERTRANS_NO_REGISTER
                    ? ZNGIEmit_ImmFloat1(e, 1.0f)
                    : ZNGIEmit_DeclarePSInputAt(e, ZNGI_SEM_IS_FRONTFACE, 0, reg,
                                                ZNGI_INTERP_CONSTANT, 0x1);
         } else {
            ASSERT(!st->inputsAtKeyRegisters);
            in = ZNGIEmit_DeclarePSInput(e, ZNGI_SEM_IS_FRONTFACE, 0, ZNGI_INTERP_CONSTANT, 0x1);
         }
         // Only a real input needs converting; the constant used for an unconnected face is
         // already a float. The MOVC turns a nonzero flag into 1.0 and zero into -1.0, so the
         // shader can test the sign.
         if (st->frontFaceToFloat && in.file == ZNGI_FILE_IN) {
            ZNGIOperand t = ZNGIEmit_NewTemp(e);
            ZNGIOperand c = ZNGIEmit_Component(in, 0);
            c.test = 1;
            ZNGIEmit_MOVC(e, ShaderTrans_Mask(t, 0x1), c, ZNGIEmit_ImmFloat1(e, 1.0f),
                          ZNGIEmit_ImmFloat1(e, -1.0f));
            st->vFace = t;
         } else {
            st->vFace = in;
         }
      }
      return TRUE;
   }
   default:
      return TRUE;
   }
}

// The caller passes only the three definition opcodes, so the default case is defb. No instruction
// is emitted for def; the immediate is stored for later reads.
Bool
TranslateDEF(ShaderTransPSState *st, const ShaderSM3Instruction &inst, uint32 opcode)
{
   uint32 n = ShaderTrans_RegNum(inst.dst);
   uint32 type = ShaderTrans_RegType(inst.dst);
   switch (opcode) {
   case SM3OP_DEF: {
      if (n > 255 || type != SM3REG_CONST) {
         return FAIL("TranslateDEF");
      }
      float v[4];
      // The four floats lie in consecutive dwords from dstRelative onwards and are copied bit for
      // bit.
      memcpy(v, &inst.dstRelative, sizeof v);
      ShaderTransSlots_Set(st->defConsts, n, ZNGIEmit_ImmFloat(st->emitter, 4, v));
      return TRUE;
   }
   case SM3OP_DEFI:
      return ShaderTrans_TranslateDEFI(st->emitter, inst, st->intConsts);
   default:
      return ShaderTrans_TranslateDEFB(st->emitter, inst, st->boolConsts);
   }
}

/*
 * Operands.
 */

Bool
ConvertSrcReg(ShaderTransPSState *st, uint32 type, uint32 n, ZNGIOperand *out)
{
   ZNGIEmitter *e = st->emitter;
   Bool ps3 = Version(st) >= PS_3_0;
   switch (type) {
   case SM3REG_INPUT:
      // An input must be declared before it is read; an empty slot means that no declaration came
      // first.
      if ((ps3 ? n > 9 : n > 1) || ShaderTrans_IsFree(st->inputs[n])) {
         return FAIL("ConvertSrcReg");
      }
      *out = st->inputs[n];
      return TRUE;
   case SM3REG_TEXTURE:
      if (ps3 || n > 7 || ShaderTrans_IsFree(st->inputs[2 + n])) {
         return FAIL("ConvertSrcReg");
      }
      *out = st->inputs[2 + n];
      return TRUE;
   case SM3REG_CONST:
      if (n > 255) {
         return FAIL("ConvertSrcReg");
      }
      *out = ShaderTransSlots_Get(st->defConsts, n);
      // The lookup goes from the shader's own definition to the cached guest constant, and only
      // then creates a new one. With def c5 in place, a read of c5 yields the immediate and never
      // touches the guest's c5.
      if (ShaderTrans_IsFree(*out)) {
         *out = ShaderTransSlots_Get(st->floatConsts, n);
         if (ShaderTrans_IsFree(*out)) {
            *out = ZNGIEmit_PSConstant(e, 0, n);
            ShaderTransSlots_Set(st->floatConsts, n, *out);
         }
      }
      return TRUE;
   case SM3REG_SAMPLER:
      if (n > 15 || ShaderTrans_IsFree(st->samplers[n])) {
         return FAIL("ConvertSrcReg");
      }
      *out = st->samplers[n];
      return TRUE;
   case SM3REG_LOOP:
      if (n != 0) {
         return FAIL("ConvertSrcReg");
      }
      *out = ShaderTrans_GetLoopCounter(&st->base.loop, e);
      return TRUE;
   case SM3REG_MISC:
      if (n == 0 && !ShaderTrans_IsFree(st->vPos)) {
         *out = st->vPos;
         return TRUE;
      }
      // Component 0 is selected because only x of the face value is filled.
      if (n == 1 && !ShaderTrans_IsFree(st->vFace)) {
         *out = ZNGIEmit_Component(st->vFace, 0);
         return TRUE;
      }
      return FAIL("ConvertSrcReg");
   // Temps, integer and boolean constants, labels and the predicate are left to the shared
   // conversion, which also rejects unknown types.
   default: {
      ShaderTransRegisterSlots slots = Slots(st);
      return ShaderTrans_ConvertSharedSrcReg(e, &slots, type, n, "ConvertSrcReg", out);
   }
   }
}

Bool
ConvertSrcToken(ShaderTransPSState *st, uint32 token, ZNGIOperand *out)
{
   uint32 type = ShaderTrans_RegType(token);
   ZNGIOperand op;
   if (!ConvertSrcReg(st, type, ShaderTrans_RegNum(token), &op)) {
      return FALSE;
   }
   /* No bias in these versions: that modifier reads the register as it is. */
   *out = ShaderTrans_ApplySwizzleAndModifier(&st->base, op, token, FALSE);
   return TRUE;
}

// Even for v[aL] the named register is converted first, so it must itself be declared. That result
// then supplies the swizzle and sign flags for the array element.
Bool
TranslateSrcReg(ShaderTransPSState *st, uint32 token, uint32 relToken, ZNGIOperand *out)
{
   if (!ConvertSrcToken(st, token, out)) {
      return FALSE;
   }
   if ((token & SM3_TOKEN_RELATIVE) == 0) {
      return TRUE;
   }
   // The only relative form accepted is an input indexed by aL in ps_3_0. Relative float constants
   // end here as a failure.
   if (ShaderTrans_RegType(token) != SM3REG_INPUT || ShaderTrans_RegType(relToken) != SM3REG_LOOP ||
       ShaderTrans_RegNum(relToken) != 0 || Version(st) < PS_3_0) {
      return FAIL("TranslateSrcReg");
   }
   ZNGIOperand aL;
   // Bits 24 to 27 hold the source modifier; clearing them makes the index the plain loop counter.
   if (!ConvertSrcToken(st, relToken & ~(0xfu << 24), &aL)) {
      return FALSE;
   }
   uint32 n = ShaderTrans_RegNum(token);
   ASSERT(!ShaderTransKey_HasPS3Layout(st->key) || ShaderTransKey_PS3Layout(st->key, 12) != 0);
   // The array has to be declared before the first instruction is translated, so it cannot be
   // added at this point.
   if (!st->inputArray) {
      return FAIL("TranslateSrcReg");
   }
   // The register number is the base and aL is added at run time: v2[aL] with aL at 3 reads
   // element 5.
   ZNGIOperand base = ShaderTrans_ArrayElement(n);
   ZNGIOperand op = ShaderTrans_MakeRelative(base, aL);
   op.swizzle = out->swizzle;
   op.negate = out->negate;
   op.abs = out->abs;
   *out = op;
   return TRUE;
}

// Outputs are declared at their first write, so a shader that never writes depth gets no depth
// output. The write mask and the other destination modifiers of the token are applied last, to a
// copy, so the cached operand stays whole.
Bool
ConvertDstReg(ShaderTransPSState *st, uint32 token, ZNGIOperand *out)
{
   uint32 type = ShaderTrans_RegType(token);
   uint32 n = ShaderTrans_RegNum(token);
   ZNGIOperand op;
   switch (type) {
   case SM3REG_COLOROUT:
      if (n > 3) {
         return FAIL("ConvertDstReg");
      }
      // This does not happen for output 0, which is chosen before parsing starts.
      if (ShaderTrans_IsFree(st->colorOut[n])) {
         st->colorOut[n] = ZNGIEmit_DeclareOutputAt(st->emitter, ZNGI_SEM_COLOR, n, n, 0xf);
      }
      op = st->colorOut[n];
      break;
   case SM3REG_DEPTHOUT:
      if (n != 0) {
         return FAIL("ConvertDstReg");
      }
      if (ShaderTrans_IsFree(st->depthOut)) {
         st->depthOut = ZNGIEmit_PSSpecialOutput(st->emitter, ZNGI_FILE_OUTDEPTH);
      }
      op = st->depthOut;
      // Depth is clamped to 0 to 1. The flag goes on the local copy, leaving the cached operand
      // unchanged.
      op.saturate = 1;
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


/*
 * The fixed-function end of the shader on colour output 0, once: at the
 * main program's ret, or at the end of the stream.
 */
void
EmitPixelEnd(ShaderTransPSState *st)
{
   ZNGIEmitter *e = st->emitter;
   ZNGIOperand colour = st->colorOut[0];
   ShaderTransKey_PixelEnd(e, st->key, st->fogWord, st->caps, colour);
   // The colour was collected in a temp because fog, the alpha test or the sRGB conversion has to
   // read it back. The real output is declared only now and receives the finished value.
   if (colour.file == ZNGI_FILE_TEMP) {
      ZNGIOperand out = ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_COLOR, 0, 0, 0xf);
      ZNGIEmit_MOV(e, out, colour);
   }
}

/* The main program's ret: its epilogue. */
void
MainEnd(void *arg)
{
   EmitPixelEnd(static_cast<ShaderTransPSState *>(arg));
}

// Declared ahead because kFuncs refers to this function while the function itself passes kFuncs to
// the operand conversion.
Bool TranslateInstruction(ShaderTransPSState *st, const ShaderSM3Instruction &inst,
                          const ShaderOpcodeSM3Info &row);

/* The steps of this translator that the shared code calls. */
const ShaderTransFuncs kFuncs = {
   [](void *st, const ShaderSM3Instruction &inst, const ShaderOpcodeSM3Info &row) {
      // The entries are matched by position: instruction, destination, source. Each one casts the
      // untyped state back to this translator's own type.
      return TranslateInstruction(static_cast<ShaderTransPSState *>(st), inst, row);
   },
   [](void *st, const ShaderSM3Instruction &inst, ZNGIOperand *out) {
      return ConvertDstReg(static_cast<ShaderTransPSState *>(st), inst.dst, out);
   },
   [](void *st, uint32 token, uint32 relToken, ZNGIOperand *out) {
      return TranslateSrcReg(static_cast<ShaderTransPSState *>(st), token, relToken, out);
   },
};

// Declarations and definitions are handled first, because their token fields hold usages or
// literals that the operand conversion would misread. After that come operands, flow control, the
// shared instructions, this stage's own instructions and finally the predicated write-back.
Bool
TranslateInstruction(ShaderTransPSState *st, const ShaderSM3Instruction &inst,
                     const ShaderOpcodeSM3Info &row)
{
   ZNGIEmitter *e = st->emitter;
   ShaderTransContext *ctx = &st->base;
   uint32 opcode = inst.token & 0xffffu;
   switch (opcode) {
   case SM3OP_DCL:
      return TranslateDCL(st, inst);
   case SM3OP_DEF:
   case SM3OP_DEFB:
   case SM3OP_DEFI:
      return TranslateDEF(st, inst, opcode);
   case SM3OP_NOP:
   case SM3_OPCODE_COMMENT:
   case SM3_OPCODE_END:
      return TRUE;
   default:
      break;
   }
   if (opcode > SM3OP_BREAKP) {
      return FALSE;
   }
   uint32 numDst = ShaderOpcodesSM3_NumDst(row.info);
   uint32 numSrc = ShaderOpcodesSM3_NumSrc(row.info);
   ASSERT(numDst <= 1 && numSrc <= 4);

   Bool sampling = opcode == SM3OP_TEX || opcode == SM3OP_TEXLDD || opcode == SM3OP_TEXLDL;
   ShaderTransOperands ops;
   // texkill names its register in the destination field but reads it, so it is converted as
   // having no destination and gets no predicated temp.
   if (!ShaderTrans_ConvertOperands(e, &kFuncs, st, inst,
                                    numDst == 1 && opcode != SM3OP_TEXKILL, numSrc, sampling,
                                    &ops)) {
      return FALSE;
   }
   ZNGIOperand dst = ops.dst;
   ZNGIOperand *src = ops.src;

   ShaderTransFlowResult flow =
      ShaderTrans_TranslateFlow(ctx, &inst, src, &st->mainReturned, MainEnd, st);
   // A flow instruction is finished here, either successfully or with a failure, and does not
   // reach the write-back at the end.
   if (flow != SHADERTRANS_FLOW_NONE) {
      return flow == SHADERTRANS_FLOW_DONE;
   }

   // The FALSE argument is useW, which the shared code hands on to the reciprocal, reciprocal
   // square root and logarithm.
   if (!ShaderTrans_TranslateSharedOp(e, inst, FALSE, &ops)) {
      switch (opcode) {
      case SM3OP_MOV:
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
      case SM3OP_DSX:
      case SM3OP_DSY:
         ShaderTrans_EmitFromOpcodeInfo(e, opcode, dst, src, row);
         break;
      case SM3OP_CMP:
         ShaderTrans_CMP(e, dst, src[0], src[1], src[2]);
         break;
      case SM3OP_DP2ADD: {
         // The dot product goes to a temp because dst may be the same register as src[2], which is
         // still needed for the sum. For (1, 2), (3, 4) and 5 the result is 11 + 5 = 16.
         ZNGIOperand t = ZNGIEmit_NewTemp(e);
         ShaderTrans_Op(e, ZNGI_OP_DP2, ShaderTrans_Mask(t, 0x1), {src[0], src[1]});
         ZNGIEmit_ADD(e, dst, ZNGIEmit_Component(t, 0), ZNGIEmit_Component(src[2], 0));
         ZNGIEmit_FreeTemp(e, t);
         break;
      }
      case SM3OP_TEXKILL: {
         ZNGIOperand op;
         // The register is fetched without a swizzle or modifier, since a destination token has
         // neither; its write mask selects the components to test.
         if (!ConvertSrcReg(st, ShaderTrans_RegType(inst.dst), ShaderTrans_RegNum(inst.dst), &op)) {
            return FALSE;
         }
         /* Only x, y and z are tested, as in every pixel shader version. */
         ShaderTrans_TEXKILL(e, ShaderTrans_WriteMask(inst.dst) & 0x7u, op);
         break;
      }
      case SM3OP_TEX:
      case SM3OP_TEXLDD:
      case SM3OP_TEXLDL: {
         if (src[1].file != ZNGI_FILE_SAMP) {
            return FAIL("TranslateInstruction");
         }
         uint32 s = (uint32)src[1].index0;
         ASSERT(s < 16);
         // Bits 16 to 18 tell the forms of a texture load apart: 0 is plain, 1 projected and 2
         // biased. Larger values are rejected only for tex.
         uint32 variant = (inst.token >> 16) & 0x7u;
         if (opcode == SM3OP_TEX && variant > 2) {
            return FAIL("TranslateInstruction");
         }
         uint64 record = ShaderTransKey_SamplerRecord(st->key, s);
         ShaderTrans_SampleTexture(e, opcode, variant, st->samplerDim[s], st->samplerCompare[s],
                                   ShaderTransKey_Sampler(st->key, s), dst, src);
         // The colour key test needs the sampled colour, so it follows the load and works on dst.
         // In a predicated load that is still the temp.
         if ((record & SHADERTRANS_SAMPLER_COLORKEY) != 0 &&
             SHADERTRANS_SAMPLER_FORMAT(record) != 0) {
            ShaderTransKey_ColorKey(e, SHADERTRANS_SAMPLER_FORMAT(record), dst,
                                    ZNGIEmit_CombinerRef(e, STATEREF_COMBINER_COLORKEY, s));
         }
         break;
      }
      default:
         return FALSE;
      }
   }

   // dst is the temp made by the operand conversion. The predicate decides for each component
   // whether its value reaches savedDst.
   if (ops.predicated) {
      ShaderTrans_PredicatedWriteBack(e, ShaderTrans_TempSlot(e, &st->predicate), inst.predicate,
                                      ops.savedDst, dst);
   }
   return TRUE;
}

} // namespace


// Translates one guest pixel shader into the emitter. The colour output and the input array are
// settled before the main pass, because the instructions refer to them as they are translated. A
// FALSE return can come after code has been emitted, so the emitter's content is then incomplete.
Bool
ShaderTrans_TranslatePS(ZNGIEmitter *emitter, const StateFFPVertexKey *vertexKey,
                        const StateFFPPixelKey *key, uint32 dwordCount, const uint32 *tokens,
                        const Shim3DCaps *caps)
{
   ASSERT(caps != NULL && vertexKey != NULL && key != NULL);
   ShaderTrans_LogInput(tokens, dwordCount);
   ShaderTransPSState state;
   ShaderTransPSState *st = &state;
   // Zeroing marks the registers kept in the state as unused. The two constant tables live outside
   // it and are cleared separately.
   memset(st, 0, sizeof *st);
   ShaderTransSlots256 floatConsts, defConsts;
   ShaderTransSlots_Clear(&floatConsts);
   ShaderTransSlots_Clear(&defConsts);
   // The tables are locals of this function, so the state must not be used after it returns.
   st->floatConsts = &floatConsts;
   st->defConsts = &defConsts;
   st->base.emitter = emitter;
   st->emitter = emitter;
   st->key = key;
   st->caps = caps;
   st->frontFaceToFloat = caps->sm4Option;
   st->inputsAtKeyRegisters = caps->semanticLinkage;
   Bool hasLayout = ShaderTransKey_HasPS3Layout(key);
   ASSERT(!hasLayout || st->inputsAtKeyRegisters);
   /* A guest pixel shader gets fog but never the fixed-function specular add. */
   st->fogWord = ShaderTransKey_FogSpecularWord(vertexKey) & ~0x2u;
   // The parser takes the length in bytes, hence the factor of 4.
   if (!ShaderParseSM3_Init(tokens, dwordCount * 4, TRUE, &st->parser)) {
      return FALSE;
   }
   Bool sRGB = ShaderTransKey_SRGBOutput(key);
   Bool needsFog = ShaderTransKey_NeedsFog(st->fogWord);
   // Each of these features reads the colour after the shader has written it, which calls for a
   // temp. Otherwise the shader writes the output directly and no final copy is needed.
   if (needsFog || ShaderTransKey_NeedsAlphaTest(key) || sRGB) {
      st->colorOut[0] = ZNGIEmit_NewTemp(emitter);
   } else {
      st->colorOut[0] = ZNGIEmit_DeclareOutput(emitter, ZNGI_SEM_COLOR, 0, 0xf);
   }
   // A known shader is looked up by its guest tokens alone, so the result applies only when no
   // alpha test, fog or sRGB code is added to it.
   if (caps->recognizeKnownShaders && ShaderTransKey_AlphaTestFunc(key) == 0 && !needsFog &&
       !sRGB) {
      uint32 id = ShaderDump_LookupKnownShader(tokens, dwordCount, TRUE);
      if (id != 0) {
         ZNGIEmit_SetFSKind(emitter, id);
      }
   }
   /*
    * Relatively addressed inputs (v[aL]) read indexable array 0, into which
    * each declared input is copied at its declaration; an element no
    * declaration fills reads zero.
    */
   SM3PSInputScan scan;
   // With a layout, entry 12 of the key tells whether the array is needed; otherwise the tokens
   // are scanned ahead of the translation. If that scan fails, there is no array and a relative
   // read fails later.
   if (hasLayout ? ShaderTransKey_PS3Layout(key, 12) != 0
                 : st->parser.version == PS_3_0 &&
                      ShaderTrans_ScanPSInputs(dwordCount, tokens, &scan) &&
                      scan.usesRelativeAddressing) {
      st->inputArray = 1;
      // Ten elements, one for each ps_3_0 input register.
      ZNGIEmit_DeclareIndexableTemp(emitter, 0, 10, 0xf);
   }

   if (!ShaderTrans_MainPass(&st->base, &st->parser, &st->mainReturned, &kFuncs, st,
                             "ShaderTrans_TranslatePS")) {
      return FALSE;
   }
   if ((st->parser.flags & SHADERPARSESM3_ERROR) != 0) {
      return FALSE;
   }
   // The stream must not stop inside a subroutine body.
   if (st->base.inSubroutine) {
      return FAIL("ShaderTrans_TranslatePS");
   }
   // Without a ret in the main program, the end of the shader has not been emitted yet. When there
   // was one, MainEnd has already done it.
   if (!st->mainReturned) {
      EmitPixelEnd(st);
   }
   ZNGIEmit_END(emitter);
   // A call may name a label that is defined further on, so unresolved references can be judged
   // only after the whole stream has been translated.
   if (!ShaderTrans_AllLabelRefsResolved(emitter)) {
      return FALSE;
   }
   return ShaderTrans_AllConditionalsClosed(&st->base.cond);
}


// Reads the declarations and the use of relative addressing without emitting anything. It returns
// FALSE for versions other than ps_3_0, for a bad or repeated declaration and for a parse error;
// out may then be partly filled and should not be used.
Bool
ShaderTrans_ScanPSInputs(uint32 dwordCount, const uint32 *tokens, SM3PSInputScan *out)
{
   ASSERT(out != NULL);
   memset(out, 0, sizeof *out);
   // Zero is a valid usage, position, so an undeclared input needs a separate marker. The same
   // marker detects repeated declarations below.
   for (SM3SemanticLayout &in : out->inputs) {
      in.usage = SM3_USAGE_NONE;
   }
   ShaderParseSM3State p;
   // The scan runs its own parser over the tokens, which leaves the position of the translation's
   // parser untouched.
   if (!ShaderParseSM3_Init(tokens, dwordCount * 4, TRUE, &p) || p.version != PS_3_0) {
      return FALSE;
   }
   ShaderSM3Instruction inst;
   ShaderOpcodeSM3Info row;
   while (ShaderParseSM3_NextInstruction(&p, &inst, &row)) {
      if ((inst.token & 0xffffu) == SM3OP_DCL) {
         uint32 reg = inst.dstRelative;
         uint32 n = ShaderTrans_RegNum(reg);
         uint32 usage = inst.dst & 0x1fu;
         switch (ShaderTrans_RegType(reg)) {
         case SM3REG_INPUT:
            if (n > 9 || out->inputs[n].usage != SM3_USAGE_NONE || usage > 13) {
               return FALSE;
            }
            out->inputs[n].usage = usage;
            out->inputs[n].usageIndex = (uint8)((inst.dst >> 16) & 0xfu);
            break;
         case SM3REG_MISC: {
            if (n > 1) {
               return FALSE;
            }
            // Register 0 sets the position flag and register 1 the face flag; finding the flag
            // already set means a repeated declaration.
            uint8 *flag = n == 0 ? &out->usesPosition : &out->usesFace;
            if (*flag) {
               return FALSE;
            }
            *flag = 1;
            break;
         }
         default:
            break;
         }
         // The fields of a dcl are not source operands, so they must not be searched for the
         // relative bit.
         continue;
      }
      uint32 numSrc = ShaderOpcodesSM3_NumSrc(row.info);
      ASSERT(numSrc <= 4);
      // One relative source is enough, so the search stops there, while the outer loop goes on
      // collecting and checking declarations.
      for (uint32 i = 0; i < numSrc && !out->usesRelativeAddressing; i++) {
         if (inst.src[i].token & SM3_TOKEN_RELATIVE) {
            out->usesRelativeAddressing = 1;
         }
      }
   }
   // The loop also ends when the parser meets an error, so the flag is what separates a complete
   // scan from a broken one.
   return (p.flags & SHADERPARSESM3_ERROR) == 0;
}
