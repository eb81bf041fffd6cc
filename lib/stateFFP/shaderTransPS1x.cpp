/*
 * The ps_1_0 to ps_1_4 translator and its texture-addressing
 * instructions.
 *
 * The register model of shader model 1 on ZNGI: r0-r5 are TEMPs and r0
 * is the colour; v0-v1 are COLOR inputs; c0-c7 are def immediates or the
 * guest constants, both clamped to [-1, 1]; t0-t5 are the texture
 * coordinates of stages 0-5 and, before ps_1_4, the registers that the
 * texture instructions write (a written t# then reads as that value).
 * Arithmetic takes source modifiers, destination shifts, saturation and
 * co-issued pairs; at the end r0 passes through the fixed-function alpha
 * test, fog and sRGB conversion, is clamped to [0, 1] and written out.
 */
#include "lib/stateFFP/shaderTransPS.h"

#include "lib/stateFFP/shaderTransSM3.h"
#include "lib/stateFFP/stateFFPTransInt.h"
#include "public/stateRefTable.h"

#include <cmath>
#include <cstring>

using ffp::C;
using ffp::M;

namespace {

// Bounds every per-stage array in the state. A register number must be checked against it before
// it indexes one, because the number comes straight from the shader token.
#define NUM_STAGES 6u

// Everything one translation carries from instruction to instruction. The entry point zeroes it,
// so a zeroed operand must count as free to ShaderTrans_IsFree. Most operands here are filled on
// first use and then reused. The pending ones (shift, co-issue, texture result) are set while an
// instruction is translated and settled by the main loop.
struct ShaderTransPS1xState {
   ShaderTransContext ctx;
   ZNGIEmitter *emitter;
   // Bits 8 and up hold one projection bit per stage, read by StageProjected.
   uint32 flags; /* the fog and specular word */
   const StateFFPPixelKey *key;
   const Shim3DCaps *caps;
   // Nonzero when inputs must be declared at the register the pixel key assigns instead of by
   // semantic alone.
   uint8 explicitInputs;
   ShaderParseSM3State parser;
   // Destination token of the instruction whose result is being held back. It means something only
   // while coissueTemp is not free.
   uint32 coissueToken;
   // Holds the first result of a co-issued pair until the second instruction has read the old
   // register value.
   ZNGIOperand coissueTemp;
   // The real destination of an instruction with a shift modifier. The instruction itself writes
   // shiftScratch, and a free shiftDest means no shift is pending.
   ZNGIOperand shiftDest;
   ZNGIOperand shiftScratch;
   uint32 shift;
   // The t# register written by the current instruction. It enters texRegs only once that
   // instruction is finished, so its own sources still see the earlier value or the coordinate.
   ZNGIOperand texResult;
   uint32 texResultIndex;
   // Collects the rows of a texm3x2 or texm3x3 product, one component per instruction. It is free
   // when no matrix is open.
   ZNGIOperand normalVector;
   // The instructionNumber at which the open matrix began, or 0xFFFFFFFF when none is open.
   uint32 normalVectorStart;
   // Counts the instructions translated so far without comments, so that two pads can be
   // recognised as adjacent.
   uint32 instructionNumber;
   ZNGIOperand depthOut; /* declared at the first depth write */
   // Guest constants after clamping, cached at their first use.
   ZNGIOperand clampedConsts[8];
   // Immediates from def instructions. SourceRegister looks here before it turns to the guest
   // constant of the same number.
   ZNGIOperand definedConsts[8];
   ZNGIOperand colorInputs[2];
   ZNGIOperand tempRegs[6];
   ZNGIOperand texCoordInputs[NUM_STAGES];
   ZNGIOperand texRegs[NUM_STAGES];
   ZNGIOperand samplers[NUM_STAGES];
   // The mode each sampler was declared with. It is valid only after GetSampler has run for that
   // stage.
   uint8 samplerModes[NUM_STAGES];
};

#define FAIL(routine) SHADERTRANS_FAIL(routine)

Bool
Is14(const ShaderTransPS1xState *st)
{
   return st->parser.version == SHADERTRANS_PS_1_4;
}

ZNGIOperand
Imm(ShaderTransPS1xState *st, float v)
{
   return ZNGIEmit_ImmFloat1(st->emitter, v);
}

// Declares an input by semantic, or at the register the pixel key gives for mapEntry. Entries 0
// and 1 are the colours and 2 to 7 the texture coordinates. With explicit inputs, an entry that
// has no register reads as the constant (0, 0, 0, 1).
ZNGIOperand
InputAt(ShaderTransPS1xState *st, uint32 mapEntry, uint32 semantic, uint32 index,
        uint32 interp)
{
   if (st->explicitInputs) {
      ASSERT(!ShaderTransKey_HasPS3Layout(st->key));
      uint8 reg = ShaderTransKey_SM2InputRegister(st->key, mapEntry);
      if (reg == SHADERTRANS_NO_REGISTER) {
         return ZNGIEmit_ImmFloat4(st->emitter, 0.0f, 0.0f, 0.0f, 1.0f);
      }
      return ZNGIEmit_DeclarePSInputAt(st->emitter, semantic, index, reg, interp, 0xf);
   }
   return ZNGIEmit_DeclarePSInput(st->emitter, semantic, index, interp, 0xf);
}

// Declares the coordinate of a stage on first request and returns the same operand afterwards. The
// caller must have checked the stage, since it is only asserted here.
ZNGIOperand
GetTexCoordInput(ShaderTransPS1xState *st, uint32 stage)
{
   ASSERT(stage < NUM_STAGES);
   if (ShaderTrans_IsFree(st->texCoordInputs[stage])) {
      st->texCoordInputs[stage] =
         InputAt(st, 2 + stage, ZNGI_SEM_GENERIC, stage, ZNGI_INTERP_PERSPECTIVE);
   }
   return st->texCoordInputs[stage];
}

/* The register a source names, before swizzle and modifier. */
ZNGIOperand
SourceRegister(ShaderTransPS1xState *st, uint32 token)
{
   ZNGIEmitter *e = st->emitter;
   uint32 type = ShaderTrans_RegType(token);
   uint32 n = ShaderTrans_RegNum(token);
   // A register number beyond the limit of its type breaks out of the switch and reads as a fresh
   // temporary, so it never indexes past an array.
   switch (type) {
   case SM3REG_TEMP:
      if (n < 6) {
         return ShaderTrans_TempSlot(st->emitter, &st->tempRegs[n]);
      }
      break;
   case SM3REG_INPUT:
      if (n < 2) {
         if (ShaderTrans_IsFree(st->colorInputs[n])) {
            uint32 interp = ShaderTransKey_FlatColor(st->key) ? ZNGI_INTERP_CONSTANT
                                                              : ZNGI_INTERP_PERSPECTIVE_CENTROID;
            st->colorInputs[n] = InputAt(st, n, ZNGI_SEM_COLOR, n, interp);
         }
         return st->colorInputs[n];
      }
      break;
   case SM3REG_TEXTURE:
      if (n < NUM_STAGES) {
         // Only versions before 1.4 fill texRegs, because TranslateDstReg turns away a 1.4 texture
         // destination before recording it. Until a t# is written, it reads as the incoming
         // coordinate.
         if (!ShaderTrans_IsFree(st->texRegs[n])) {
            ASSERT(!Is14(st));
            return st->texRegs[n];
         }
         return GetTexCoordInput(st, n);
      }
      break;
   case SM3REG_CONST:
      if (n < 8) {
         // A def takes precedence over the guest constant and was already clamped when it was
         // parsed.
         if (!ShaderTrans_IsFree(st->definedConsts[n])) {
            return st->definedConsts[n];
         }
         if (ShaderTrans_IsFree(st->clampedConsts[n])) {
            // The clamp is emitted once, where the constant is first read, and the temporary is
            // kept for the rest of the shader. This works because no flow control is translated
            // here, so the first use comes before all later ones. For example, 2.5 becomes 1 and
            // -3 becomes -1.
            ZNGIOperand k = ZNGIEmit_NewTemp(e);
            ZNGIEmit_MAX(e, k, ZNGIEmit_PSConstant(e, 0, n), Imm(st, -1.0f));
            ZNGIEmit_MIN(e, k, k, Imm(st, 1.0f));
            st->clampedConsts[n] = k;
         }
         return st->clampedConsts[n];
      }
      break;
   default:
      break;
   }
   /* Another register reads as a temporary nothing wrote: zero. */
   return ZNGIEmit_NewTemp(e);
}

// Resolves a source in three steps: register, swizzle, modifier. Modifiers that need arithmetic
// write a scratch temporary, which stays valid only until the main loop resets the scratch
// temporaries after the instruction. The divide modifiers DZ and DW fall through to the default
// unchanged, because the texture instructions that accept them do the division themselves.
ZNGIOperand
TranslateSrcReg(ShaderTransPS1xState *st, uint32 token)
{
   ZNGIEmitter *e = st->emitter;
   ZNGIOperand x = ShaderTrans_ApplySwizzle(SourceRegister(st, token), token);
   uint32 mod = ShaderTrans_SrcModifier(token);
   switch (mod) {
   case SM3_SRCMOD_NEG:
      return ZNGIEmit_Negate(x);
   case SM3_SRCMOD_BIAS:
   case SM3_SRCMOD_BIASNEG: {
      ZNGIOperand s = ShaderTrans_GetScratchTemp(&st->ctx);
      // Bias is x - 0.5, so 0.75 gives 0.25. The NEG form negates the biased value, not x.
      ZNGIEmit_ADD(e, s, x, Imm(st, -0.5f));
      return mod == SM3_SRCMOD_BIASNEG ? ZNGIEmit_Negate(s) : s;
   }
   case SM3_SRCMOD_SIGN:
   case SM3_SRCMOD_SIGNNEG: {
      ZNGIOperand s = ShaderTrans_GetScratchTemp(&st->ctx);
      float v[2] = {2.0f, -1.0f};
      ZNGIOperand k = ZNGIEmit_ImmFloat(e, 2, v);
      // Signed scaling is 2x - 1, which maps [0, 1] to [-1, 1]: 0.75 gives 0.5 and 0 gives -1.
      ZNGIEmit_MAD(e, s, x, C(k, 0), C(k, 1));
      return mod == SM3_SRCMOD_SIGNNEG ? ZNGIEmit_Negate(s) : s;
   }
   case SM3_SRCMOD_COMP: {
      ZNGIOperand s = ShaderTrans_GetScratchTemp(&st->ctx);
      ZNGIEmit_ADD(e, s, Imm(st, 1.0f), ZNGIEmit_Negate(x));
      return s;
   }
   case SM3_SRCMOD_X2:
   case SM3_SRCMOD_X2NEG: {
      ZNGIOperand s = ShaderTrans_GetScratchTemp(&st->ctx);
      ZNGIEmit_ADD(e, s, x, x);
      return mod == SM3_SRCMOD_X2NEG ? ZNGIEmit_Negate(s) : s;
   }
   default:
      return x;
   }
}

// Finds the register behind a destination token without applying mask, saturation or shift. A t#
// that was written before is reused. The first write of a t# gets a new temporary, which
// TranslateDstReg records. A destination that is not writable here also gets a new temporary, so
// the write has no effect on any register.
ZNGIOperand
RetrieveDstReg(ShaderTransPS1xState *st, uint32 token)
{
   uint32 type = ShaderTrans_RegType(token);
   uint32 n = ShaderTrans_RegNum(token);
   if (type == SM3REG_TEMP && n < 6) {
      return ShaderTrans_TempSlot(st->emitter, &st->tempRegs[n]);
   }
   if (type == SM3REG_TEXTURE && n < NUM_STAGES && !Is14(st) && !ShaderTrans_IsFree(st->texRegs[n])) {
      return st->texRegs[n];
   }
   return ZNGIEmit_NewTemp(st->emitter);
}

// Prepares the operand an instruction writes and records the work left for after it: the new t#
// value, and the shift. Because of these side effects it may be called only once per instruction,
// and the asserts on texResult and shiftDest enforce that.
ZNGIOperand
TranslateDstReg(ShaderTransPS1xState *st, uint32 token)
{
   ZNGIOperand op = RetrieveDstReg(st, token);
   if (ShaderTrans_RegType(token) == SM3REG_TEXTURE) {
      ASSERT(ShaderTrans_IsFree(st->texResult));
      // A 1.4 shader cannot write a texture register. The write is reported and lands in a scratch
      // temporary, and translation goes on.
      if (Is14(st)) {
         ShaderTrans_Report("TranslateDstReg", __LINE__);
         return ShaderTrans_GetScratchTemp(&st->ctx);
      }
      st->texResultIndex = ShaderTrans_RegNum(token);
      // Stored before the mask and saturation are applied, so later reads of the t# get the plain
      // register.
      st->texResult = op;
   }
   // Redirects the write of a held-back instruction to its temporary. The constant 0xf07ff
   // compares the register number (bits 0 to 10) and the write mask (bits 16 to 19). In a pair
   // that writes r0.rgb and r0.a, the masks 0x7 and 0x8 differ, so the second instruction still
   // writes the real register.
   if (!ShaderTrans_IsFree(st->coissueTemp) &&
       ShaderTrans_RegType(st->coissueToken) == ShaderTrans_RegType(token) &&
       (st->coissueToken & 0xf07ffu) == (token & 0xf07ffu)) {
      op = st->coissueTemp;
   }
   uint32 mask = ShaderTrans_WriteMask(token);
   // An empty write mask counts as x. CheckCoissueHazard and FinishCoissue use the same rule and
   // must stay in step with it.
   op.mask = (uint8)(op.mask & (mask == 0 ? 0x1u : mask));
   if (token & SM3_DST_SATURATE) {
      op.saturate = 1;
   }
   // The field is a 4-bit signed exponent: 1 to 3 multiply by 2, 4 and 8, while 13 to 15 stand for
   // -3 to -1 and divide by 8, 4 and 2. Values from 4 to 12 are treated as no shift.
   uint32 shift = (token >> 24) & 0xfu;
   if (shift == 1 || shift == 2 || shift == 3 || shift >= 13) {
      ASSERT(ShaderTrans_IsFree(st->shiftDest));
      // The saturate flag stays on shiftDest, so clamping follows the scaling. With x2 and
      // saturation, 0.4 becomes 0.8, while 0.7 becomes 1.4 and is clamped to 1.
      st->shiftDest = op;
      st->shift = shift;
      st->shiftScratch = ShaderTrans_GetScratchTemp(&st->ctx);
      return st->shiftScratch;
   }
   return op;
}

// Scales the scratch result into the real destination, using the mask and saturation stored with
// it. The main loop calls it right after the instruction, while the scratch temporary still
// belongs to it.
void
ApplyShift(ShaderTransPS1xState *st)
{
   ZNGIEmitter *e = st->emitter;
   ZNGIOperand s = st->shiftScratch;
   switch (st->shift) {
   case 1:
      ZNGIEmit_ADD(e, st->shiftDest, s, s);
      break;
   case 2:
      ZNGIEmit_MUL(e, st->shiftDest, s, Imm(st, 4.0f));
      break;
   case 3:
      ZNGIEmit_MUL(e, st->shiftDest, s, Imm(st, 8.0f));
      break;
   case 13:
      ZNGIEmit_MUL(e, st->shiftDest, s, Imm(st, 0.125f));
      break;
   case 14:
      ZNGIEmit_MUL(e, st->shiftDest, s, Imm(st, 0.25f));
      break;
   case 15:
      ZNGIEmit_MUL(e, st->shiftDest, s, Imm(st, 0.5f));
      break;
   default:
      NOT_REACHED();
   }
   // Marks the shift as done. Otherwise the main loop would apply it again and the assert in
   // TranslateDstReg would fire on the next shifted instruction.
   st->shiftDest = ZNGIEmit_InitOperand();
   st->shiftDest.file = ZNGI_FILE_NULL;
   st->shiftScratch = st->shiftDest;
}

/* Does the next, co-issued instruction read what this one writes? */
void
CheckCoissueHazard(ShaderTransPS1xState *st, uint32 dstToken)
{
   // Looks ahead on a copy, so the real parser still returns the next instruction to the main
   // loop.
   ShaderParseSM3State peek = st->parser;
   ShaderSM3Instruction next;
   ShaderOpcodeSM3Info row;
   // Both halves of a co-issued pair read the registers as they were before the pair, but here
   // they are emitted one after the other. Only a write to an r# that is followed by a co-issued
   // instruction can disturb this.
   if (!ShaderParseSM3_NextInstruction(&peek, &next, &row) ||
       (next.token & SM3_INST_COISSUE) == 0 || ShaderTrans_RegType(dstToken) != SM3REG_TEMP) {
      return;
   }
   uint32 mask = ShaderTrans_WriteMask(dstToken);
   uint32 numSrc = ShaderOpcodesSM3_NumSrc(row.info);
   for (uint32 i = 0; i < numSrc && i < 4; i++) {
      uint32 t = next.src[i].token;
      if (ShaderTrans_RegType(t) != SM3REG_TEMP ||
          ShaderTrans_RegNum(t) != ShaderTrans_RegNum(dstToken)) {
         continue;
      }
      uint32 swz = ShaderTrans_SrcSwizzle(t);
      uint32 read = 0;
      // Collects the components the swizzle selects, two bits each. After a write to r0.rgb (mask
      // 0x7), a source r0.b has swizzle 0xAA and reads 0x4, which overlaps and holds the write
      // back. A source r0.a reads 0x8 and does not. All four selectors count, even ones the next
      // instruction may not use; at worst that costs an extra move.
      for (uint32 c = 0; c < 4; c++) {
         read |= 1u << ((swz >> (2 * c)) & 3u);
      }
      if (read & mask) {
         st->coissueToken = dstToken;
         st->coissueTemp = M(ZNGIEmit_NewTemp(st->emitter), mask == 0 ? 1u : mask);
         return;
      }
   }
}

// Copies the held-back result into its register once the second instruction of the pair has been
// emitted. Saturation and shift are already in the temporary, so only the write mask is applied
// again.
void
FinishCoissue(ShaderTransPS1xState *st)
{
   ZNGIOperand d = RetrieveDstReg(st, st->coissueToken);
   uint32 mask = ShaderTrans_WriteMask(st->coissueToken);
   d.mask = (uint8)(d.mask & (mask == 0 ? 1u : mask));
   ZNGIEmit_MOV(st->emitter, d, st->coissueTemp);
   ZNGIEmit_FreeTemp(st->emitter, st->coissueTemp);
   st->coissueTemp = ZNGIEmit_InitOperand();
   st->coissueTemp.file = ZNGI_FILE_NULL;
}

/*
 * Texture addressing.
 */

uint32
TextureKind(ShaderTransPS1xState *st, uint32 stage)
{
   return ShaderTransKey_TextureKind(st->key, stage);
}

// Maps the texture kind of the key to a sampler dimension. Kind 2 is 3D and kind 3 is cube; every
// other kind, including 4, is sampled as 2D.
uint32
StageDim(ShaderTransPS1xState *st, uint32 stage)
{
   uint32 kind = TextureKind(st, stage);
   return kind == 2 ? ZNGI_RESDIM_3D : kind == 3 ? ZNGI_RESDIM_CUBE : ZNGI_RESDIM_2D;
}

// Declares the sampler of a stage on first use, with mode 1 for texture kind 4 and mode 0
// otherwise. Callers that read samplerModes must call this first.
ZNGIOperand
GetSampler(ShaderTransPS1xState *st, uint32 stage)
{
   ASSERT(stage < NUM_STAGES);
   if (ShaderTrans_IsFree(st->samplers[stage])) {
      uint8 mode = TextureKind(st, stage) == 4 ? 1 : 0;
      st->samplers[stage] = ZNGIEmit_DeclareSamplerEx(st->emitter, stage, mode);
      st->samplerModes[stage] = mode;
   }
   return st->samplers[stage];
}

/* Whether the stage's coordinates are divided by their w. */
uint32
StageProjected(const ShaderTransPS1xState *st, uint32 stage)
{
   ASSERT(stage < 8);
   // The bit of stage n is bit 8 + n of the word. With flags 0x0400, only stage 2 is projected.
   return ((st->flags >> 8) >> stage) & 1u;
}

// Samples for the versions before 1.4, where projection is a per-stage state taken from the flags.
// In 1.4 the source modifier decides it, so TranslateTEX calls the sampler routine directly for
// that version.
void
SampleStage(ShaderTransPS1xState *st, uint32 stage, ZNGIOperand dst, ZNGIOperand coord)
{
   ASSERT(stage < NUM_STAGES);
   // GetSampler has to run before samplerModes is read below, since it fills that entry.
   ZNGIOperand src[2] = {coord, GetSampler(st, stage)};
   ShaderTrans_SampleTexture(st->emitter, SM3OP_TEX, StageProjected(st, stage),
                             StageDim(st, stage), st->samplerModes[stage],
                             ShaderTransKey_Sampler(st->key, stage), dst, src);
}

// Adds the colour-key step to a sampled value. It emits code only if the sampler record of the
// stage has the colour-key bit set and a nonzero format. The stage is the number of the
// destination register.
void
ApplyColorKey(ShaderTransPS1xState *st, uint32 dstToken, ZNGIOperand value)
{
   uint32 stage = ShaderTrans_RegNum(dstToken);
   if (stage > 15) {
      return;
   }
   uint64 record = ShaderTransKey_SamplerRecord(st->key, stage);
   if ((record & SHADERTRANS_SAMPLER_COLORKEY) == 0 || SHADERTRANS_SAMPLER_FORMAT(record) == 0) {
      return;
   }
   ShaderTransKey_ColorKey(st->emitter, SHADERTRANS_SAMPLER_FORMAT(record), value,
                           ZNGIEmit_CombinerRef(st->emitter, STATEREF_COMBINER_COLORKEY, stage));
}

// Opens a matrix product. It fails if one is already open, so a new first row cannot overwrite
// rows still waiting for their last instruction.
Bool
BeginNormalVector(ShaderTransPS1xState *st, ZNGIOperand *n)
{
   if (!ShaderTrans_IsFree(st->normalVector)) {
      return FALSE;
   }
   st->normalVectorStart = st->instructionNumber;
   st->normalVector = ZNGIEmit_NewTemp(st->emitter);
   *n = st->normalVector;
   return TRUE;
}

// Returns the open matrix vector for a later row. A row without a preceding pad fails the whole
// translation.
Bool
RetrieveNormalVector(ShaderTransPS1xState *st, ZNGIOperand *n)
{
   if (ShaderTrans_IsFree(st->normalVector)) {
      return FAIL("RetrieveNormalVector");
   }
   ASSERT(st->normalVector.file == ZNGI_FILE_TEMP);
   *n = st->normalVector;
   return TRUE;
}

// Closes the matrix. Both the operand and the start number must be reset: the first is what
// BeginNormalVector tests, the second what TranslateTEXM3x3PAD tests.
void
ReleaseNormalVector(ShaderTransPS1xState *st)
{
   ASSERT(st->normalVector.file == ZNGI_FILE_TEMP);
   ZNGIEmit_FreeTemp(st->emitter, st->normalVector);
   st->normalVectorStart = 0xFFFFFFFFu;
   st->normalVector = ZNGIEmit_InitOperand();
   st->normalVector.file = ZNGI_FILE_NULL;
}

/* The depth output, declared once however many instructions write it. */
ZNGIOperand
DepthOutput(ShaderTransPS1xState *st)
{
   if (ShaderTrans_IsFree(st->depthOut)) {
      st->depthOut = ZNGIEmit_PSSpecialOutput(st->emitter, ZNGI_FILE_OUTDEPTH);
   }
   return st->depthOut;
}

/* dst.xy = src0.xy + BUMPENVMAT(stage) x src1.xy */
void
EmitBumpEnvMap(ZNGIEmitter *e, uint32 stage, ZNGIOperand dst, ZNGIOperand src0,
               ZNGIOperand src1, ZNGIOperand temp)
{
   // The matrix is applied by columns: x = src0.x + m.x * src1.x + m.z * src1.y and y = src0.y +
   // m.y * src1.x + m.w * src1.y. With m = (0.5, 0, 0, 0.5), src0 = (0.25, 0.25) and src1 = (0.5,
   // -0.5), the result is (0.5, 0). temp may be the same register as dst or src0, but not src1,
   // whose y is read after temp is written.
   ZNGIOperand m = ZNGIEmit_CombinerRef(e, STATEREF_COMBINER_BUMPENVMAT, stage);
   ZNGIEmit_MAD(e, M(temp, 0x3), m, C(src1, 0), src0);
   ZNGIEmit_MAD(e, M(dst, 0x3), ZNGIEmit_Swizzle(m, 2, 3, 2, 3), C(src1, 1), temp);
}

/* R.xyz = 2 (N.E) / (N.N) N - E */
void
EmitReflection(ZNGIEmitter *e, ZNGIOperand r, ZNGIOperand n, ZNGIOperand eye)
{
   // N need not have unit length, because w takes 1 / (N.N). With N = (0, 0, 2) and E = (1, 0, 1),
   // w is 0.25, x goes from 2 to 0.5 to 1, and R is (-1, 0, 1). r must be a register of its own,
   // since it is written before n and eye are last read.
   ZNGIEmit_DP3(e, M(r, 0x8), n, n);
   ZNGIEmit_RCP(e, M(r, 0x8), C(r, 3));
   ZNGIEmit_DP3(e, M(r, 0x1), n, eye);
   ZNGIEmit_MUL(e, M(r, 0x1), C(r, 3), C(r, 0));
   ZNGIEmit_ADD(e, M(r, 0x1), C(r, 0), C(r, 0));
   ZNGIEmit_MAD(e, M(r, 0x7), C(r, 0), n, ZNGIEmit_Negate(eye));
}

/* Which instructions exist in which version family. */
Bool
OnlyIn14(uint32 opcode)
{
   return opcode == SM3OP_BEM || opcode == SM3OP_TEXDEPTH;
}

// The range tests depend on the numeric order of the opcodes, so an opcode value inside a range is
// treated as absent from 1.4.
Bool
OnlyIn13(uint32 opcode)
{
   return (opcode >= SM3OP_TEXBEM && opcode <= SM3OP_TEXM3x3TEX) ||
          opcode == SM3OP_TEXM3x3SPEC || opcode == SM3OP_TEXM3x3VSPEC ||
          (opcode >= SM3OP_TEXREG2RGB && opcode <= SM3OP_TEXM3x3);
}

Bool
TranslateTEXCOORD(ShaderTransPS1xState *st, const ShaderSM3Instruction &inst, uint32 stage)
{
   ZNGIEmitter *e = st->emitter;
   uint32 s0 = inst.src[0].token;
   if (Is14(st)) {
      ZNGIOperand dst = TranslateDstReg(st, inst.dst);
      ZNGIOperand src = TranslateSrcReg(st, s0);
      uint32 mod = ShaderTrans_SrcModifier(s0);
      // Division by z is turned into division by w by copying z into w, so both modifiers share
      // the code below. With DZ, (2, 4, 2, 1) becomes (2, 4, 2, 2) and then (1, 2, 1, 1).
      if (mod == SM3_SRCMOD_DZ) {
         src = ZNGIEmit_Swizzle(src, 0, 1, 2, 2);
      }
      if (mod == SM3_SRCMOD_DZ || mod == SM3_SRCMOD_DW) {
         ZNGIOperand t = ZNGIEmit_NewTemp(e);
         ZNGIEmit_RCP(e, M(t, 0x1), C(src, 3));
         ZNGIEmit_MUL(e, dst, src, C(t, 0));
         ZNGIEmit_FreeTemp(e, t);
      } else {
         ZNGIEmit_MOV(e, dst, src);
      }
      return TRUE;
   } else {
      ZNGIOperand dst = TranslateDstReg(st, inst.dst);
      if (stage >= NUM_STAGES) {
         return FALSE;
      }
      // Before 1.4 the coordinate is read as a colour: xyz is clamped to [0, 1] and w is set to 1,
      // whatever the incoming w was.
      ZNGIOperand d = M(dst, 0x7);
      d.saturate = 1;
      ZNGIEmit_MOV(e, d, GetTexCoordInput(st, stage));
      ZNGIEmit_MOV(e, M(dst, 0x8), Imm(st, 1.0f));
      return TRUE;
   }
}

// In 1.4 the coordinate is the source operand, and its DZ or DW modifier asks for the projective
// divide. In earlier versions the destination number names the coordinate, the sampler and the
// result alike.
Bool
TranslateTEX(ShaderTransPS1xState *st, const ShaderSM3Instruction &inst, uint32 stage)
{
   ZNGIEmitter *e = st->emitter;
   uint32 s0 = inst.src[0].token;
   if (stage >= NUM_STAGES) {
      return FALSE;
   }
   if (Is14(st)) {
      ZNGIOperand dst = TranslateDstReg(st, inst.dst);
      ZNGIOperand src = TranslateSrcReg(st, s0);
      ZNGIOperand sampler = GetSampler(st, stage);
      uint32 mod = ShaderTrans_SrcModifier(s0);
      uint32 projected = 0;
      if (mod == SM3_SRCMOD_DZ) {
         src = ZNGIEmit_Swizzle(src, 0, 1, 2, 2);
         projected = 1;
      } else if (mod == SM3_SRCMOD_DW) {
         projected = 1;
      }
      ZNGIOperand srcs[2] = {src, sampler};
      ShaderTrans_SampleTexture(e, SM3OP_TEX, projected, StageDim(st, stage),
                                st->samplerModes[stage], ShaderTransKey_Sampler(st->key, stage),
                                dst, srcs);
      ApplyColorKey(st, inst.dst, dst);
   } else {
      ZNGIOperand dst = TranslateDstReg(st, inst.dst);
      SampleStage(st, stage, dst, GetTexCoordInput(st, stage));
      ApplyColorKey(st, inst.dst, dst);
   }
   return TRUE;
}

Bool
TranslateTEXKILL(ShaderTransPS1xState *st, const ShaderSM3Instruction &inst, uint32 stage)
{
   ZNGIEmitter *e = st->emitter;
   ZNGIOperand op;
   if (Is14(st)) {
      // In 1.4 the tested register is encoded as a destination. This builds a source token from
      // it, keeping the register type and number, setting the parameter bit and adding the
      // identity swizzle 0xE4, with no modifier.
      uint32 token = (inst.dst & 0x70001fffu) | 0x80000000u | (0xE4u << 16);
      op = TranslateSrcReg(st, token);
   } else {
      if (stage >= NUM_STAGES) {
         return FALSE;
      }
      op = GetTexCoordInput(st, stage);
   }
   // Earlier versions test the incoming coordinate even if the t# has been written since. The w
   // component is masked off and never kills a pixel.
   ShaderTrans_TEXKILL(e, ShaderTrans_WriteMask(inst.dst) & 0x7u, op);
   return TRUE;
}

/*
 * TEXBEM, TEXBEML: the bump-environment offset of the coordinate, then the
 * sample (scaled by the luminance for TEXBEML).
 */
Bool
TranslateTEXBEM(ShaderTransPS1xState *st, uint32 opcode, const ShaderSM3Instruction &inst,
                uint32 stage)
{
   ZNGIEmitter *e = st->emitter;
   ZNGIOperand src = TranslateSrcReg(st, inst.src[0].token);
   if (stage >= NUM_STAGES) {
      return FALSE;
   }
   ZNGIOperand dst = TranslateDstReg(st, inst.dst);
   ZNGIOperand t = ZNGIEmit_NewTemp(e);
   ZNGIOperand coord = GetTexCoordInput(st, stage);
   if (StageProjected(st, stage)) {
      /* A projected coordinate is divided by its q before the bump offset is added. */
      ZNGIEmit_RCP(e, M(t, 0x8), C(coord, 3));
      ZNGIEmit_MUL(e, M(t, 0x3), coord, C(t, 3));
      coord = t;
   }
   EmitBumpEnvMap(e, stage, t, coord, src, t);
   // z = 0 and w = 1 let SampleStage divide a projected stage by w without changing the offset
   // coordinate, which has already been divided above.
   ZNGIEmit_MOV(e, M(t, 0xc), ZNGIEmit_ImmFloat4(e, 0.0f, 0.0f, 0.0f, 1.0f));
   SampleStage(st, stage, dst, t);
   if (opcode == SM3OP_TEXBEML) {
      ZNGIOperand l = ZNGIEmit_CombinerRef(e, STATEREF_COMBINER_BUMPENVL, stage);
      ZNGIOperand tx = M(t, 0x1);
      tx.saturate = 1;
      // The luminance is scale * src.z + offset, clamped to [0, 1]. With scale 0.5, z 0.5 and
      // offset 0.25 it is 0.5. t.x can be reused because the sample has been taken.
      ZNGIEmit_MAD(e, tx, C(l, 0), C(src, 2), C(l, 1));
      ZNGIOperand d = dst;
      d.saturate = 0;
      ZNGIEmit_MUL(e, dst, d, C(t, 0));
   }
   ZNGIEmit_FreeTemp(e, t);
   ApplyColorKey(st, inst.dst, dst);
   return TRUE;
}

/* TEXREG2AR, TEXREG2GB, TEXREG2RGB: samples at components of a register. */
Bool
TranslateTEXREG2(ShaderTransPS1xState *st, uint32 opcode, const ShaderSM3Instruction &inst,
                 uint32 stage)
{
   ZNGIOperand src = TranslateSrcReg(st, inst.src[0].token);
   // Moves the chosen pair into xy: alpha and red for AR, green and blue for GB. The RGB form uses
   // the register as it is.
   if (opcode == SM3OP_TEXREG2AR) {
      src = ZNGIEmit_Swizzle(src, 3, 0, 2, 3);
   } else if (opcode == SM3OP_TEXREG2GB) {
      src = ZNGIEmit_Swizzle(src, 1, 2, 2, 3);
   }
   if (stage >= NUM_STAGES) {
      return FALSE;
   }
   ZNGIOperand dst = TranslateDstReg(st, inst.dst);
   SampleStage(st, stage, dst, src);
   return TRUE;
}

/* TEXM3x2PAD: the first row of a 3x2 matrix product. */
Bool
TranslateTEXM3x2PAD(ShaderTransPS1xState *st, const ShaderSM3Instruction &inst, uint32 stage)
{
   ZNGIEmitter *e = st->emitter;
   ZNGIOperand n;
   if (stage >= NUM_STAGES || !BeginNormalVector(st, &n)) {
      return FALSE;
   }
   // Only x and y receive rows in a 3x2 product, so z = 0 and w = 1 complete the coordinate for
   // the later sample.
   ZNGIEmit_MOV(e, n, ZNGIEmit_ImmFloat4(e, 0.0f, 0.0f, 0.0f, 1.0f));
   ZNGIOperand src = TranslateSrcReg(st, inst.src[0].token);
   ZNGIEmit_DP3(e, M(n, 0x1), GetTexCoordInput(st, stage), src);
   return TRUE;
}

/*
 * TEXM3x2TEX, TEXM3x3TEX, TEXM3x3, TEXM3x3SPEC: the last row of the matrix
 * product, then the sample at it, its copy, or the sample at its
 * reflection.
 */
Bool
TranslateTEXM3xTEX(ShaderTransPS1xState *st, uint32 opcode, const ShaderSM3Instruction &inst,
                   uint32 stage)
{
   ZNGIEmitter *e = st->emitter;
   ZNGIOperand n;
   if (stage >= NUM_STAGES || !RetrieveNormalVector(st, &n)) {
      return FALSE;
   }
   ZNGIOperand src = TranslateSrcReg(st, inst.src[0].token);
   // The last row goes to y in a 3x2 product and to z in a 3x3 one. The earlier components come
   // from the pad instructions.
   uint32 comp = opcode == SM3OP_TEXM3x2TEX ? 0x2 : 0x4;
   ZNGIEmit_DP3(e, M(n, comp), GetTexCoordInput(st, stage), src);
   if (opcode == SM3OP_TEXM3x3) {
      // The 3x3 pads write only x and y, so w has to be set before the whole vector is copied.
      ZNGIEmit_MOV(e, M(n, 0x8), Imm(st, 1.0f));
      ZNGIOperand dst = TranslateDstReg(st, inst.dst);
      ZNGIEmit_MOV(e, dst, n);
   } else if (opcode == SM3OP_TEXM3x3SPEC) {
      ZNGIOperand eye = TranslateSrcReg(st, inst.src[1].token);
      ZNGIOperand r = ZNGIEmit_NewTemp(e);
      EmitReflection(e, r, n, eye);
      ZNGIOperand dst = TranslateDstReg(st, inst.dst);
      SampleStage(st, stage, dst, r);
      ZNGIEmit_FreeTemp(e, r);
   } else {
      ZNGIOperand dst = TranslateDstReg(st, inst.dst);
      SampleStage(st, stage, dst, n);
   }
   ReleaseNormalVector(st);
   return TRUE;
}

/* TEXM3x2DEPTH: the depth output from the quotient of a 3x2 product. */
Bool
TranslateTEXM3x2DEPTH(ShaderTransPS1xState *st, const ShaderSM3Instruction &inst, uint32 stage)
{
   ZNGIEmitter *e = st->emitter;
   ZNGIOperand n;
   if (stage >= NUM_STAGES || !RetrieveNormalVector(st, &n)) {
      return FALSE;
   }
   ZNGIOperand d = DepthOutput(st);
   ZNGIOperand src = TranslateSrcReg(st, inst.src[0].token);
   ZNGIEmit_DP3(e, M(n, 0x2), GetTexCoordInput(st, stage), src);
   // The zero test must come before the reciprocal, which overwrites the denominator in y.
   ZNGIEmit_EQ(e, M(n, 0x4), C(n, 1), Imm(st, 0.0f));
   ZNGIEmit_RCP(e, M(n, 0x2), C(n, 1));
   ZNGIOperand nx = M(n, 0x1);
   nx.saturate = 1;
   ZNGIEmit_MUL(e, nx, C(n, 0), C(n, 1));
   // A zero denominator gives depth 1. Otherwise the depth is x / y clamped to [0, 1]: x = 1 and y
   // = 4 give 0.25.
   ZNGIEmit_MOVC(e, d, C(n, 2), Imm(st, 1.0f), C(n, 0));
   ReleaseNormalVector(st);
   return TRUE;
}

/* TEXM3x3PAD: the first or second row of a 3x3 matrix product. */
Bool
TranslateTEXM3x3PAD(ShaderTransPS1xState *st, const ShaderSM3Instruction &inst, uint32 stage)
{
   ZNGIEmitter *e = st->emitter;
   ZNGIOperand n;
   uint32 comp;
   // With no matrix open, this is the first row. The second row must be the very next instruction:
   // if the first was number 3, only number 4 is accepted. A third pad, at number 5, fails.
   if (st->normalVectorStart == 0xFFFFFFFFu) {
      if (!BeginNormalVector(st, &n)) {
         return FALSE;
      }
      comp = 0x1;
   } else if (st->normalVectorStart == st->instructionNumber - 1) {
      if (!RetrieveNormalVector(st, &n)) {
         return FALSE;
      }
      comp = 0x2;
   } else {
      return FAIL("TranslateTEXM3x3PAD");
   }
   if (stage >= NUM_STAGES) {
      return FALSE;
   }
   ZNGIOperand src = TranslateSrcReg(st, inst.src[0].token);
   ZNGIEmit_DP3(e, M(n, comp), GetTexCoordInput(st, stage), src);
   return TRUE;
}

/*
 * TEXM3x3VSPEC: the sample at the reflection of the eye vector held in the
 * w of the three coordinates.
 */
Bool
TranslateTEXM3x3VSPEC(ShaderTransPS1xState *st, const ShaderSM3Instruction &inst, uint32 stage)
{
   ZNGIEmitter *e = st->emitter;
   // The eye vector uses the coordinates of the two stages before this one, so stage 2 is the
   // lowest that works. There it is (t0.w, t1.w, t2.w).
   if (stage < 2 || stage > 5) {
      return FAIL("TranslateTEXM3x3VSPEC");
   }
   ZNGIOperand n;
   if (!RetrieveNormalVector(st, &n)) {
      return FALSE;
   }
   ZNGIOperand src = TranslateSrcReg(st, inst.src[0].token);
   ZNGIEmit_DP3(e, M(n, 0x4), GetTexCoordInput(st, stage), src);
   ZNGIOperand eye = ZNGIEmit_NewTemp(e);
   ZNGIEmit_MOV(e, M(eye, 0x1), C(GetTexCoordInput(st, stage - 2), 3));
   ZNGIEmit_MOV(e, M(eye, 0x2), C(GetTexCoordInput(st, stage - 1), 3));
   ZNGIEmit_MOV(e, M(eye, 0x4), C(GetTexCoordInput(st, stage), 3));
   ZNGIOperand r = ZNGIEmit_NewTemp(e);
   EmitReflection(e, r, n, eye);
   ZNGIEmit_FreeTemp(e, eye);
   ZNGIOperand dst = TranslateDstReg(st, inst.dst);
   SampleStage(st, stage, dst, r);
   ZNGIEmit_FreeTemp(e, r);
   ReleaseNormalVector(st);
   return TRUE;
}

// Samples at the dot product of the coordinate and the source. The coordinate starts as (0, 0, 0,
// 1), so the product varies x only and a projective divide changes nothing.
Bool
TranslateTEXDP3TEX(ShaderTransPS1xState *st, const ShaderSM3Instruction &inst, uint32 stage)
{
   ZNGIEmitter *e = st->emitter;
   ZNGIOperand dst = TranslateDstReg(st, inst.dst);
   if (stage >= NUM_STAGES) {
      return FALSE;
   }
   ZNGIOperand t = ZNGIEmit_NewTemp(e);
   ZNGIEmit_MOV(e, t, ZNGIEmit_ImmFloat4(e, 0.0f, 0.0f, 0.0f, 1.0f));
   ZNGIOperand src = TranslateSrcReg(st, inst.src[0].token);
   ZNGIEmit_DP3(e, M(t, 0x1), GetTexCoordInput(st, stage), src);
   SampleStage(st, stage, dst, t);
   ZNGIEmit_FreeTemp(e, t);
   return TRUE;
}

// Writes the dot product itself, without a sample, to each component the destination mask selects.
Bool
TranslateTEXDP3(ShaderTransPS1xState *st, const ShaderSM3Instruction &inst, uint32 stage)
{
   ZNGIEmitter *e = st->emitter;
   if (stage >= NUM_STAGES) {
      return FALSE;
   }
   ZNGIOperand src = TranslateSrcReg(st, inst.src[0].token);
   ZNGIOperand dst = TranslateDstReg(st, inst.dst);
   ZNGIEmit_DP3(e, dst, GetTexCoordInput(st, stage), src);
   return TRUE;
}

/* TEXDEPTH: the depth output from r5.x / r5.y. */
Bool
TranslateTEXDEPTH(ShaderTransPS1xState *st, const ShaderSM3Instruction &inst, uint32 stage)
{
   ZNGIEmitter *e = st->emitter;
   // Only r5 is a valid source. Another register is reported and the instruction is dropped
   // without failing the shader.
   if (ShaderTrans_RegType(inst.dst) != SM3REG_TEMP || stage != 5) {
      ShaderTrans_Report("TranslateTEXDEPTH", __LINE__);
      return TRUE;
   }
   ZNGIOperand r = ShaderTrans_TempSlot(st->emitter, &st->tempRegs[5]);
   ZNGIOperand d = DepthOutput(st);
   // If y is zero, it is replaced by x, so the quotient becomes x / x: x = 0.5 and y = 0 give
   // depth 1. The test result goes to z and the reciprocal to y, so r5.y and r5.z do not keep
   // their values past this instruction.
   ZNGIEmit_EQ(e, M(r, 0x4), C(r, 1), Imm(st, 0.0f));
   ZNGIEmit_MOVC(e, M(r, 0x2), C(r, 2), C(r, 0), C(r, 1));
   ZNGIEmit_RCP(e, M(r, 0x2), C(r, 1));
   // Changes a local copy only; the operand cached in st->depthOut keeps its own flag.
   d.saturate = 1;
   ZNGIEmit_MUL(e, d, C(r, 0), C(r, 1));
   return TRUE;
}

Bool
TranslateBEM(ShaderTransPS1xState *st, const ShaderSM3Instruction &inst, uint32 stage)
{
   ZNGIEmitter *e = st->emitter;
   /* The stage names one of the six bump-environment matrices. */
   if (stage >= NUM_STAGES || ShaderTrans_RegType(inst.dst) != SM3REG_TEMP) {
      return FALSE;
   }
   ZNGIOperand t = ZNGIEmit_NewTemp(e);
   ZNGIOperand src1 = TranslateSrcReg(st, inst.src[1].token);
   ZNGIOperand src0 = TranslateSrcReg(st, inst.src[0].token);
   ZNGIOperand dst = TranslateDstReg(st, inst.dst);
   EmitBumpEnvMap(e, stage, dst, src0, src1, t);
   ZNGIEmit_FreeTemp(e, t);
   return TRUE;
}

// Dispatches the texture instructions. One that does not exist in the shader's version family is
// skipped and reported as success, so the rest of the shader is still translated. Each opcode
// routed here by TranslateOne needs a case below, as the default must not be reached.
Bool
TranslateTextureOp(ShaderTransPS1xState *st, uint32 opcode, const ShaderSM3Instruction &inst)
{
   if ((OnlyIn14(opcode) && !Is14(st)) || (OnlyIn13(opcode) && Is14(st))) {
      return TRUE;
   }
   uint32 stage = ShaderTrans_RegNum(inst.dst);
   switch (opcode) {
   case SM3OP_TEXCOORD:
      return TranslateTEXCOORD(st, inst, stage);
   case SM3OP_TEX:
      return TranslateTEX(st, inst, stage);
   case SM3OP_TEXKILL:
      return TranslateTEXKILL(st, inst, stage);
   case SM3OP_TEXBEM:
   case SM3OP_TEXBEML:
      return TranslateTEXBEM(st, opcode, inst, stage);
   case SM3OP_TEXREG2AR:
   case SM3OP_TEXREG2GB:
   case SM3OP_TEXREG2RGB:
      return TranslateTEXREG2(st, opcode, inst, stage);
   case SM3OP_TEXM3x2PAD:
      return TranslateTEXM3x2PAD(st, inst, stage);
   case SM3OP_TEXM3x2TEX:
   case SM3OP_TEXM3x3TEX:
   case SM3OP_TEXM3x3:
   case SM3OP_TEXM3x3SPEC:
      return TranslateTEXM3xTEX(st, opcode, inst, stage);
   case SM3OP_TEXM3x2DEPTH:
      return TranslateTEXM3x2DEPTH(st, inst, stage);
   case SM3OP_TEXM3x3PAD:
      return TranslateTEXM3x3PAD(st, inst, stage);
   case SM3OP_TEXM3x3VSPEC:
      return TranslateTEXM3x3VSPEC(st, inst, stage);
   case SM3OP_TEXDP3TEX:
      return TranslateTEXDP3TEX(st, inst, stage);
   case SM3OP_TEXDP3:
      return TranslateTEXDP3(st, inst, stage);
   case SM3OP_TEXDEPTH:
      return TranslateTEXDEPTH(st, inst, stage);
   case SM3OP_BEM:
      return TranslateBEM(st, inst, stage);
   default:
      NOT_REACHED();
   }
}

// Translates one instruction. FALSE ends the translation of the whole shader, and an unknown
// opcode has that effect too. Shift, co-issue and texture results may still be pending on return;
// the main loop completes them.
Bool
TranslateOne(ShaderTransPS1xState *st, const ShaderSM3Instruction &inst,
             const ShaderOpcodeSM3Info &row)
{
   ZNGIEmitter *e = st->emitter;
   uint32 opcode = inst.token & 0xffffu;
   switch (opcode) {
   case SM3OP_NOP:
   case SM3_OPCODE_PHASE:
   case SM3_OPCODE_COMMENT:
      return TRUE;
   case SM3OP_MOV:
   case SM3OP_ADD:
   case SM3OP_MAD:
   case SM3OP_MUL:
   case SM3OP_DP3:
   case SM3OP_DP4:
   case SM3OP_LRP: {
      ASSERT(ShaderOpcodesSM3_NumDst(row.info) == 1);
      uint32 numSrc = ShaderOpcodesSM3_NumSrc(row.info);
      ASSERT(numSrc <= 4);
      // Must run before TranslateDstReg, which redirects the write only if coissueTemp is already
      // set.
      CheckCoissueHazard(st, inst.dst);
      ZNGIOperand dst = TranslateDstReg(st, inst.dst);
      ZNGIOperand src[4];
      for (uint32 i = 0; i < numSrc; i++) {
         src[i] = TranslateSrcReg(st, inst.src[i].token);
      }
      ZNGIEmit_Instruction(e, ShaderOpcodesSM3_ZNGIOpcode(row.info), 1, &dst, numSrc, src,
                           ZNGIInstrExtra{});
      return TRUE;
   }
   case SM3OP_SUB: {
      ZNGIOperand s1 = TranslateSrcReg(st, inst.src[1].token);
      ZNGIOperand s0 = TranslateSrcReg(st, inst.src[0].token);
      ZNGIOperand dst = TranslateDstReg(st, inst.dst);
      ZNGIEmit_SUB(e, dst, s0, s1);
      return TRUE;
   }
   case SM3OP_CND: {
      ZNGIOperand s2 = TranslateSrcReg(st, inst.src[2].token);
      ZNGIOperand s1 = TranslateSrcReg(st, inst.src[1].token);
      ZNGIOperand s0 = TranslateSrcReg(st, inst.src[0].token);
      ZNGIOperand dst = TranslateDstReg(st, inst.dst);
      ZNGIOperand t = ZNGIEmit_NewTemp(e);
      // cnd picks s1 where s0 > 0.5 and s2 elsewhere. The comparison is turned round, so the mask
      // selects s2: s0 = 0.5 gives s2 and s0 = 0.6 gives s1.
      ZNGIEmit_GE(e, t, Imm(st, 0.5f), s0);
      ZNGIEmit_MOVC(e, dst, t, s2, s1);
      ZNGIEmit_FreeTemp(e, t);
      return TRUE;
   }
   case SM3OP_CMP: {
      ZNGIOperand s2 = TranslateSrcReg(st, inst.src[2].token);
      ZNGIOperand s1 = TranslateSrcReg(st, inst.src[1].token);
      ZNGIOperand s0 = TranslateSrcReg(st, inst.src[0].token);
      ZNGIOperand dst = TranslateDstReg(st, inst.dst);
      ShaderTrans_CMP(e, dst, s0, s1, s2);
      return TRUE;
   }
   case SM3OP_DEF: {
      uint32 n = ShaderTrans_RegNum(inst.dst);
      if (n > 7 || ShaderTrans_RegType(inst.dst) != SM3REG_CONST) {
         return FALSE;
      }
      float v[4];
      // The four immediates are read as consecutive words starting at dstRelative, so this depends
      // on the field layout of ShaderSM3Instruction.
      memcpy(v, &inst.dstRelative, sizeof v);
      for (float &f : v) {
         // NaN is tested explicitly because it fails both comparisons and would otherwise pass
         // through. It becomes 1, as 2.5 does, while -3 becomes -1.
         f = (f >= 1.0f || std::isnan(f)) ? 1.0f : f < -1.0f ? -1.0f : f;
      }
      st->definedConsts[n] = ZNGIEmit_ImmFloat(e, 4, v);
      return TRUE;
   }
   case SM3OP_TEXCOORD:
   case SM3OP_TEXKILL:
   case SM3OP_TEX:
   case SM3OP_TEXBEM:
   case SM3OP_TEXBEML:
   case SM3OP_TEXREG2AR:
   case SM3OP_TEXREG2GB:
   case SM3OP_TEXM3x2PAD:
   case SM3OP_TEXM3x2TEX:
   case SM3OP_TEXM3x3PAD:
   case SM3OP_TEXM3x3TEX:
   case SM3OP_TEXM3x3SPEC:
   case SM3OP_TEXM3x3VSPEC:
   case SM3OP_TEXREG2RGB:
   case SM3OP_TEXDP3TEX:
   case SM3OP_TEXM3x2DEPTH:
   case SM3OP_TEXDP3:
   case SM3OP_TEXM3x3:
   case SM3OP_TEXDEPTH:
   case SM3OP_BEM:
      return TranslateTextureOp(st, opcode, inst);
   default:
      return FALSE;
   }
}

void
EmitEnd(ShaderTransPS1xState *st)
{
   ZNGIEmitter *e = st->emitter;
   ZNGIOperand c = st->tempRegs[0];
   // A shader that never touches r0 produces opaque white.
   if (ShaderTrans_IsFree(c)) {
      c = ZNGIEmit_NewTemp(e);
      ZNGIEmit_MOV(e, c, Imm(st, 1.0f));
   }
   // The shared pixel end and the final output need the plain register with all four components.
   c.mask = 0xf;
   c.saturate = 0;
   ShaderTransKey_PixelEnd(e, st->key, st->flags & ~0x2u, st->caps, c);
   // The clamp follows the fixed-function steps, so a result they push out of range is caught as
   // well: 1.3 is written as 1 and -0.2 as 0.
   ZNGIEmit_MAX(e, c, c, Imm(st, 0.0f));
   ZNGIEmit_MIN(e, c, c, Imm(st, 1.0f));
   ZNGIOperand out = ZNGIEmit_DeclareOutput(e, ZNGI_SEM_COLOR, 0, 0xf);
   ZNGIEmit_MOV(e, out, c);
   ZNGIEmit_END(e);
}

} // namespace


// Drives the translation: it parses the tokens one instruction at a time, emits each, settles what
// the instruction left pending and finally writes the colour. On FALSE, code emitted before the
// failure stays in the emitter, so the caller must not use its contents as a complete shader.
Bool
ShaderTrans_TranslatePS1x(ZNGIEmitter *emitter, const StateFFPVertexKey *vertexKey,
                          const StateFFPPixelKey *key, uint32 dwordCount, const uint32 *tokens,
                          const Shim3DCaps *caps)
{
   ASSERT(caps != NULL && vertexKey != NULL && key != NULL);
   ShaderTransPS1xState state;
   ShaderTransPS1xState *st = &state;
   memset(st, 0, sizeof *st);
   // Zero is a valid instruction number, so the memset value cannot stand for "no matrix open".
   st->normalVectorStart = 0xFFFFFFFFu;
   st->ctx.emitter = emitter;
   st->emitter = emitter;
   st->flags = ShaderTransKey_FogSpecularWord(vertexKey);
   st->key = key;
   st->caps = caps;
   st->explicitInputs = caps->semanticLinkage;
   ShaderTrans_LogInput(tokens, dwordCount);
   if (!ShaderParseSM3_Init(tokens, dwordCount * 4, TRUE, &st->parser)) {
      return FALSE;
   }
   ShaderSM3Instruction inst;
   ShaderOpcodeSM3Info row;
   while (ShaderParseSM3_NextInstruction(&st->parser, &inst, &row)) {
      // Room in the emitter is checked before each instruction, and running out fails the shader
      // just as an untranslatable instruction does.
      if (!ShaderTrans_EmitterHasRoom(emitter) || !TranslateOne(st, inst, row)) {
         st->parser.flags |= SHADERPARSESM3_ERROR;
      }
      if (st->parser.flags & SHADERPARSESM3_ERROR) {
         return FALSE;
      }
      if (!ShaderTrans_IsFree(st->shiftDest)) {
         ApplyShift(st);
      }
      // coissueTemp was filled by the previous instruction. This one carries the co-issue flag and
      // has now read its sources, so the register may be updated.
      if ((inst.token & SM3_INST_COISSUE) != 0 && !ShaderTrans_IsFree(st->coissueTemp)) {
         FinishCoissue(st);
      }
      // From the next instruction on, reading this t# gives the written value instead of the
      // coordinate. A register number past the last stage is dropped.
      if (!ShaderTrans_IsFree(st->texResult)) {
         if (st->texResultIndex < NUM_STAGES) {
            st->texRegs[st->texResultIndex] = st->texResult;
         }
         st->texResult = ZNGIEmit_InitOperand();
         st->texResult.file = ZNGI_FILE_NULL;
      }
      // Must follow ApplyShift, whose input is a scratch temporary. After this call the scratch
      // temporaries can be handed out again.
      ShaderTrans_ResetScratchTemps(&st->ctx);
      /* A comment is no instruction: it may sit inside a texm3x3pad pair. */
      if ((inst.token & 0xffffu) != SM3_OPCODE_COMMENT) {
         st->instructionNumber++;
      }
   }
   // The loop also ends when the parser stops on malformed input; only the error flag tells that
   // apart from the normal end of the shader.
   if (st->parser.flags & SHADERPARSESM3_ERROR) {
      return FALSE;
   }
   EmitEnd(st);
   return TRUE;
}
