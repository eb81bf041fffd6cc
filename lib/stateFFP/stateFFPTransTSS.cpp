/*
 * stateFFPTransTSS.cpp --
 *
 *    The texture-stage pixel program: up to eight Direct3D 9 texture
 *    stages, each sampling its texture and combining its arguments into
 *    the running colour, followed by the pixel back end (alpha test,
 *    specular and fog, output gamma). Also the stage analysis that the
 *    key builder summarises, and the linear-to-sRGB output conversion.
 */
#include "lib/stateFFP/stateFFPTrans.h"

#include "base/util.h"
#include "lib/stateFFP/stateFFPFrontEnd.h"
#include "lib/stateFFP/stateFFPTransInt.h"

#include <cmath>
#include <algorithm>
#include <cstring>

using namespace ffp;

namespace {

/* Kinds of a stage operation. */
enum : uint32 {
   // Values 0-7 index the operand-count table in StateFFPTrans_TextureStageOp. The two bump kinds
   // lie past its end and return before it is read, so a new arithmetic kind needs a table entry
   // and a case there.
   KIND_DISABLED = 0,
   KIND_SELECT = 1,
   KIND_MODULATE = 2,
   KIND_ADD = 3,
   KIND_SUBTRACT = 4,
   KIND_MAD = 5,
   KIND_LERP = 6,
   KIND_DOT3 = 7,
   KIND_BUMP = 8,
   KIND_BUMP_LUMINANCE = 9,
};

/* Selectors of an argument slot: the stage's arguments 0-2, or a fixed source. */
enum : uint32 {
   SEL_ARG0 = 1,
   SEL_ARG1 = 2,
   SEL_ARG2 = 3,
   SEL_DIFFUSE = 4,
   SEL_TEXTURE = 5,
   SEL_TFACTOR = 6,
   SEL_CURRENT = 7,
};

/* Argument sources. */
enum : uint32 {
   // The source is the low four bits of an argument value; the two flags below sit above it. For
   // example 0x34 is the texture (4) with its alpha replicated (0x10) and then complemented
   // (0x20), giving 1 - texel alpha.
   SRC_TFACTOR = 1,
   SRC_CURRENT = 2,
   SRC_DIFFUSE = 3,
   SRC_TEXTURE = 4,
   SRC_SPECULAR = 5,
   SRC_CONSTANT = 6,
};
constexpr uint32 kArgAlphaReplicate = 0x10;
constexpr uint32 kArgComplement = 0x20;

// What an operation does to an operand on top of the argument's own flags: bias subtracts 0.5,
// complement takes 1 - x, and alphaReplicate then spreads w. Bias and complement are mutually
// exclusive, which StateFFPTrans_TextureStageOp verifies.
struct ArgSlot {
   uint32 selector;
   uint8 bias;
   uint8 complement;
   uint8 alphaReplicate;
   uint8 pad;
};

struct StateFFPTrans_TSSOpInfo {
   uint32 kind;
   uint8 times2;
   uint8 times4;
   // The operation itself is a plain select; the flag makes the next stage see its own texel times
   // this result as CURRENT.
   uint8 premodulate;
   uint8 coversAlpha;
   uint32 argCount;
   ArgSlot args[3];
};

struct StageRecord {
   StateFFPTrans_TSSOpInfo color;
   StateFFPTrans_TSSOpInfo alpha;
   Bool coversAlpha;
   Bool readsTexture;
   // Components whose CURRENT in the following stage is that stage's texel times the running
   // value; 0 when this stage does not premodulate.
   uint32 premodMask;
};

constexpr ArgSlot A(uint32 sel, uint8 bias = 0, uint8 compl_ = 0, uint8 ar = 0)
{
   return ArgSlot{sel, bias, compl_, ar, 0};
}

// Translates an operation code of the key into a kind, its operands in instruction order and its
// scale flags. Operand order matters: a MAD computes a0 * a1 + a2, and a LERP takes its blend
// factor first, so a factor of 1 gives the second operand.
void
StateFFPTrans_GetOpInfo(uint32 value, StateFFPTrans_TSSOpInfo *d)
{
   memset(d, 0, sizeof *d);
   auto set = [d](uint32 kind, std::initializer_list<ArgSlot> slots) {
      d->kind = kind;
      d->argCount = (uint32)slots.size();
      uint32 i = 0;
      for (const ArgSlot &s : slots) {
         d->args[i++] = s;
      }
   };
   switch (value) {
   case 1:
      set(KIND_DISABLED, {});
      break;
   case 3:
      set(KIND_SELECT, {A(SEL_ARG2)});
      break;
   case 4:
      set(KIND_MODULATE, {A(SEL_ARG1), A(SEL_ARG2)});
      break;
   case 5:
      set(KIND_ADD, {A(SEL_ARG1), A(SEL_ARG2)});
      break;
   case 6:
      set(KIND_ADD, {A(SEL_ARG1), A(SEL_ARG2, 1)});
      break;
   case 7:
      set(KIND_SUBTRACT, {A(SEL_ARG1), A(SEL_ARG2)});
      break;
   case 8:
      set(KIND_LERP, {A(SEL_TEXTURE, 0, 0, 1), A(SEL_ARG1), A(SEL_ARG2)});
      break;
   case 9:
      set(KIND_LERP, {A(SEL_DIFFUSE, 0, 0, 1), A(SEL_ARG1), A(SEL_ARG2)});
      break;
   case 10:
      set(KIND_LERP, {A(SEL_CURRENT, 0, 0, 1), A(SEL_ARG1), A(SEL_ARG2)});
      break;
   case 11:
      set(KIND_LERP, {A(SEL_TFACTOR, 0, 0, 1), A(SEL_ARG1), A(SEL_ARG2)});
      break;
   case 12:
      set(KIND_MODULATE, {A(SEL_ARG1), A(SEL_ARG2)});
      d->times2 = 1;
      break;
   case 13:
      set(KIND_MODULATE, {A(SEL_ARG1), A(SEL_ARG2)});
      d->times4 = 1;
      break;
   case 14:
      set(KIND_BUMP, {A(SEL_TEXTURE)});
      break;
   // Both operands move from 0..1 to -0.5..0.5, and the factor 4 makes up for the two halvings:
   // (1, 0.5, 0.5) with itself gives 0.25 * 4 = 1, written to x, y, z and w.
   case 15:
      set(KIND_DOT3, {A(SEL_ARG1, 1), A(SEL_ARG2, 1)});
      d->times4 = 1;
      d->coversAlpha = 1;
      break;
   case 16:
      set(KIND_MAD, {A(SEL_ARG2), A(SEL_TEXTURE, 0, 1, 1), A(SEL_ARG1)});
      break;
   case 17:
      set(KIND_ADD, {A(SEL_ARG1), A(SEL_ARG2, 1)});
      d->times2 = 1;
      break;
   // a1 + a2 * (1 - a1), a smooth add: 0.5 and 0.5 give 0.75 rather than 1.
   case 18:
      set(KIND_MAD, {A(SEL_ARG2), A(SEL_ARG1, 0, 1), A(SEL_ARG1)});
      break;
   case 19:
      set(KIND_SELECT, {A(SEL_ARG1)});
      d->premodulate = 1;
      break;
   // Codes 20 to 23 mix the colour and alpha of argument 1: a1.a * a2 + a1 here, then a1 * a2 +
   // a1.a, then the same two with the multiplying use of argument 1 complemented.
   case 20:
      set(KIND_MAD, {A(SEL_ARG1, 0, 0, 1), A(SEL_ARG2), A(SEL_ARG1)});
      break;
   case 21:
      set(KIND_MAD, {A(SEL_ARG1), A(SEL_ARG2), A(SEL_ARG1, 0, 0, 1)});
      break;
   case 22:
      set(KIND_MAD, {A(SEL_ARG1, 0, 1, 1), A(SEL_ARG2), A(SEL_ARG1)});
      break;
   case 23:
      set(KIND_MAD, {A(SEL_ARG1, 0, 1), A(SEL_ARG2), A(SEL_ARG1, 0, 0, 1)});
      break;
   case 24:
      set(KIND_BUMP_LUMINANCE, {A(SEL_TEXTURE)});
      break;
   case 25:
      set(KIND_MAD, {A(SEL_ARG1), A(SEL_ARG2), A(SEL_ARG0)});
      break;
   case 26:
      set(KIND_LERP, {A(SEL_ARG0), A(SEL_ARG1), A(SEL_ARG2)});
      break;
   default: /* 0, 2 and 27-31 select argument 1 */
      set(KIND_SELECT, {A(SEL_ARG1)});
      break;
   }
}

/* The 6-bit argument value a slot selector stands for. */
uint32
StateFFPTrans_StageArg(uint32 selector, const StateFFPStageOps &ops, Bool alpha)
{
   switch (selector) {
   case SEL_ARG0:
      return alpha ? ops.alphaArg0 : ops.colorArg0;
   case SEL_ARG1:
      return alpha ? ops.alphaArg1 : ops.colorArg1;
   case SEL_ARG2:
      return alpha ? ops.alphaArg2 : ops.colorArg2;
   case SEL_DIFFUSE:
      return SRC_DIFFUSE;
   case SEL_TEXTURE:
      return SRC_TEXTURE;
   case SEL_TFACTOR:
      return SRC_TFACTOR;
   case SEL_CURRENT:
      return SRC_CURRENT;
   default:
      NOT_REACHED();
   }
}

// Tells whether an operand in use resolves to source, ignoring the argument's flag bits: 0x14
// still counts as the texture. A disabled operation has argCount 0 and reads nothing.
Bool
SlotsRead(const StateFFPTrans_TSSOpInfo &d, const StateFFPStageOps &ops, Bool alpha, uint32 source)
{
   for (uint32 i = 0; i < d.argCount; i++) {
      if ((StateFFPTrans_StageArg(d.args[i].selector, ops, alpha) & 15) == source) {
         return TRUE;
      }
   }
   return FALSE;
}

// Resolves a stage's two operations into a record without emitting code, for both the key summary
// and the generator. When the alpha operation is not run, r->alpha stays zeroed, which is
// KIND_DISABLED with no operands, so later users need no special case.
void
StateFFPTrans_AnalyseStage(StageRecord *r, const StateFFPPixelKey *key, uint32 stage)
{
   VERIFY(stage < STATEFFPKEY_NUM_STAGES);
   memset(r, 0, sizeof *r);
   const StateFFPStageOps &ops = key->stageOps[stage];
   StateFFPTrans_GetOpInfo(ops.colorOp, &r->color);
   r->coversAlpha = r->color.coversAlpha;
   /*
    * A bump stage only perturbs the next one: its alpha operation is not
    * run, and alpha carries on from the stage before.
    */
   const Bool bump = r->color.kind == KIND_BUMP || r->color.kind == KIND_BUMP_LUMINANCE;
   if (!r->coversAlpha && !bump) {
      StateFFPTrans_GetOpInfo(ops.alphaOp, &r->alpha);
   }
   r->readsTexture = SlotsRead(r->color, ops, FALSE, SRC_TEXTURE);
   if (!r->coversAlpha && !r->readsTexture) {
      r->readsTexture = SlotsRead(r->alpha, ops, TRUE, SRC_TEXTURE);
   }
   if (r->color.premodulate) {
      r->premodMask = ZNGI_MASK_X | ZNGI_MASK_Y | ZNGI_MASK_Z;
   }
   if (r->alpha.premodulate && !r->coversAlpha) {
      r->premodMask |= ZNGI_MASK_W;
   }
}

/* The generator's context. */
struct StateFFPTrans_TSSContext {
   ZNGIEmitter *emitter;
   const StateFFPPixelKey *key;
   Bool linkage;
   uint32 colorInterp;
   ZNGIOperand texture;   /* the stage's sampled texel */
   ZNGIOperand premod;    /* texel x CURRENT of a premodulating previous stage */
   // Written by a bump stage and consumed by the fetch of the next one; luminance below travels
   // the same way.
   ZNGIOperand bumpOffset;
   ZNGIOperand luminance;
   // One temporary holds the combined colour across the stages; writtenMask says which of its
   // components are valid.
   ZNGIOperand running;
   uint32 writtenMask;
   uint32 stageMask;
};

// Returns vertex colour index (0 diffuse, 1 specular). With fixed linkage a map entry of 0xFF
// means that no register supplies it, and opaque black is used instead.
ZNGIOperand
StateFFPTrans_ColorInput(StateFFPTrans_TSSContext *c, uint32 index)
{
   if (c->linkage) {
      ASSERT(c->key->sm3LayoutInUse == 0);
      uint8 reg = c->key->sm2InputMap[index];
      if (reg == 0xFF) {
         return Imm(c->emitter, 0.0f, 0.0f, 0.0f, 1.0f);
      }
      return ZNGIEmit_DeclarePSInputAt(c->emitter, ZNGI_SEM_COLOR, index, reg, c->colorInterp,
                                       ZNGI_MASK_XYZW);
   }
   return ZNGIEmit_DeclarePSInput(c->emitter, ZNGI_SEM_COLOR, index, c->colorInterp,
                                  ZNGI_MASK_XYZW);
}

// Picks where CURRENT comes from: the premodulated texel, the running colour, or the diffuse
// colour for components no stage has written yet. One operand is returned, so the requested
// components must share a source: with x, y and z premodulated, asking for xyz or for w works, but
// xyzw fails the check.
ZNGIOperand
StateFFPTrans_CurrentValue(StateFFPTrans_TSSContext *c, uint32 mask, uint32 premodMask)
{
   if (mask & premodMask) {
      VERIFY((mask & ~premodMask) == 0 && IsSet(c->premod));
      return c->premod;
   }
   if (mask & c->writtenMask) {
      VERIFY((mask & ~c->writtenMask) == 0 && IsSet(c->running));
      return c->running;
   }
   return StateFFPTrans_ColorInput(c, 0);
}

// Claims the components in mask for the current operation and returns the running temporary masked
// to them, allocating it on first use. Claiming a component twice before
// StateFFPTrans_TextureStageOp clears stageMask fails the check.
ZNGIOperand
StateFFPTrans_ResultDest(StateFFPTrans_TSSContext *c, uint32 mask)
{
   VERIFY((mask & c->stageMask) == 0);
   c->stageMask |= mask;
   if (!IsSet(c->running)) {
      c->running = ZNGIEmit_NewTemp(c->emitter);
   }
   return Mask(c->running, mask & c->running.mask);
}

/* A new temporary that lives until the program ends. */
ZNGIOperand
KeptTemp(StateFFPTrans_TSSContext *c)
{
   return ZNGIEmit_NewTemp(c->emitter);
}

// Emits one colour or alpha operation: resolves the operands, applies their modifiers, then writes
// the clamped result into the running colour. Returns TRUE also when there is nothing to emit, and
// FALSE when an operand needs a texel that was not sampled or names an unknown source; the
// generator then gives up on the whole program.
Bool
StateFFPTrans_TextureStageOp(StateFFPTrans_TSSContext *c, const StateFFPTrans_TSSOpInfo &d,
                             uint32 stage, Bool alpha, uint32 prevPremod)
{
   ZNGIEmitter *e = c->emitter;
   if (d.kind == KIND_DISABLED) {
      return TRUE;
   }
   if (d.kind == KIND_BUMP || d.kind == KIND_BUMP_LUMINANCE) {
      if (alpha) {
         return TRUE;
      }
      if (!IsSet(c->texture)) {
         return FALSE;
      }
      ZNGIOperand t = c->texture;
      ZNGIOperand m = ZNGIEmit_CombinerRef(e, STATEREF_COMBINER_BUMPENVMAT, stage);
      ZNGIOperand o = ZNGIEmit_NewTemp(e);
      c->bumpOffset = o;
      // The offset is texel.x * m.xy + texel.y * m.zw. With m = (0.5, 0, 0, 0.5) and a texel of
      // (0.2, 0.4) this gives (0.1, 0) + (0, 0.2) = (0.1, 0.2).
      ZNGIEmit_MUL(e, Mask(o, ZNGI_MASK_X | ZNGI_MASK_Y), m, C(t, 0));
      ZNGIEmit_MAD(e, Mask(o, ZNGI_MASK_X | ZNGI_MASK_Y), Swz(m, 2, 3, 3, 3), C(t, 1), o);
      // FetchTexel adds the whole operand to the coordinate, so z and w must be 0 to leave those
      // components of it alone.
      ZNGIEmit_MOV(e, Mask(o, ZNGI_MASK_Z | ZNGI_MASK_W), Imm(e, 0.0f));
      if (d.kind == KIND_BUMP_LUMINANCE) {
         ZNGIOperand l = ZNGIEmit_CombinerRef(e, STATEREF_COMBINER_BUMPENVL, stage);
         c->luminance = ZNGIEmit_NewTemp(e);
         ZNGIEmit_MAD(e, Sat(Mask(c->luminance, ZNGI_MASK_X)), C(l, 0), C(t, 2), C(l, 1));
      }
      return TRUE;
   }

   const uint32 m = d.coversAlpha ? ZNGI_MASK_XYZW
                    : alpha       ? ZNGI_MASK_W
                                  : (ZNGI_MASK_X | ZNGI_MASK_Y | ZNGI_MASK_Z);
   // A dot product writes w too but reads three components. Requesting w of CURRENT as well could
   // span two sources and trip the check in StateFFPTrans_CurrentValue.
   const uint32 argMask = d.kind == KIND_DOT3 ? (ZNGI_MASK_X | ZNGI_MASK_Y | ZNGI_MASK_Z) : m;
   const StateFFPStageOps &ops = c->key->stageOps[stage];
   ZNGIOperand a[3];
   for (uint32 i = 0; i < d.argCount; i++) {
      const ArgSlot &slot = d.args[i];
      uint32 v = StateFFPTrans_StageArg(slot.selector, ops, alpha);
      uint32 needed = (slot.alphaReplicate || (v & kArgAlphaReplicate)) ? ZNGI_MASK_W : argMask;
      ZNGIOperand op;
      switch (v & 15) {
      case SRC_TFACTOR:
         op = ZNGIEmit_DerivedRef(e, STATEREF_DERIVED_TEXTUREFACTOR);
         break;
      case SRC_CURRENT:
         op = StateFFPTrans_CurrentValue(c, needed, prevPremod);
         break;
      case SRC_DIFFUSE:
         op = StateFFPTrans_ColorInput(c, 0);
         break;
      case SRC_TEXTURE:
         if (!IsSet(c->texture)) {
            return FALSE;
         }
         op = c->texture;
         break;
      case SRC_SPECULAR:
         op = StateFFPTrans_ColorInput(c, 1);
         break;
      case SRC_CONSTANT:
         op = ZNGIEmit_CombinerRef(e, STATEREF_COMBINER_CONSTANT, stage);
         break;
      default:
         return FALSE;
      }
      // The order is fixed: the argument's own replicate and complement first, then the slot's
      // bias or complement, and the slot's replicate last.
      if (v & kArgAlphaReplicate) {
         op = C(op, 3);
      }
      if (v & kArgComplement) {
         ZNGIOperand t = KeptTemp(c);
         ZNGIEmit_SUB(e, t, Imm(e, 1.0f), op);
         op = t;
      }
      VERIFY(!(slot.bias && slot.complement));
      if (slot.bias) {
         ZNGIOperand t = KeptTemp(c);
         ZNGIEmit_ADD(e, t, op, Imm(e, -0.5f));
         op = t;
      }
      if (slot.complement) {
         ZNGIOperand t = KeptTemp(c);
         ZNGIEmit_SUB(e, t, Imm(e, 1.0f), op);
         op = t;
      }
      // The slot's complement ran on the four components, so w already holds 1 - alpha: a texel
      // alpha of 0.25 is spread as 0.75.
      if (slot.alphaReplicate) {
         op = C(op, 3);
      }
      a[i] = op;
   }

   ZNGIOperand dst = StateFFPTrans_ResultDest(c, m);
   const float scale = d.times4 ? 4.0f : d.times2 ? 2.0f : 1.0f;
   if (scale == 1.0f) {
      dst = Sat(dst);
   }
   static const uint32 kArgCount[8] = {0, 1, 2, 2, 2, 3, 3, 2};
   VERIFY(d.kind < 8 && d.argCount == kArgCount[d.kind]);
   switch (d.kind) {
   case KIND_SELECT:
      ZNGIEmit_MOV(e, dst, a[0]);
      break;
   case KIND_MODULATE:
      ZNGIEmit_MUL(e, dst, a[0], a[1]);
      break;
   case KIND_ADD:
      ZNGIEmit_ADD(e, dst, a[0], a[1]);
      break;
   case KIND_SUBTRACT:
      ZNGIEmit_SUB(e, dst, a[0], a[1]);
      break;
   case KIND_MAD:
      ZNGIEmit_MAD(e, dst, a[0], a[1], a[2]);
      break;
   case KIND_LERP:
      ZNGIEmit_LRP(e, dst, a[0], a[1], a[2]);
      break;
   case KIND_DOT3:
      ZNGIEmit_DP3(e, dst, a[0], a[1]);
      break;
   default:
      NOT_REACHED();
   }
   // The unscaled result is written unclamped and then scaled in place, with the clamp on this
   // last write: 0.5 * 0.75 times 4 is 1.5, stored as 1.
   if (scale != 1.0f) {
      dst.saturate = 0;
      ZNGIEmit_MUL(e, Sat(dst), dst, Imm(e, scale));
   }
   c->writtenMask |= c->stageMask;
   c->stageMask = 0;
   return TRUE;
}

/* Samples stage s into dst, perturbed by the bump offset of the previous stage. */
void
FetchTexel(StateFFPTrans_TSSContext *c, uint32 stage, uint32 prevKind, ZNGIOperand dst)
{
   ZNGIEmitter *e = c->emitter;
   const StateFFPPixelKey *key = c->key;
   uint32 code = StateFFPKey_SamplerDim(key, stage);
   uint32 dim = code == STATEFFPKEY_DIM_VOLUME ? ZNGI_RESDIM_3D
                : code == STATEFFPKEY_DIM_CUBE ? ZNGI_RESDIM_CUBE
                                               : ZNGI_RESDIM_2D;
   Bool shadow = code == STATEFFPKEY_DIM_DEPTH;
   Bool projected = ((key->vertexFlags >> 8) & (1u << stage)) != 0;

   ZNGIOperand coord;
   if (c->linkage) {
      ASSERT(key->sm3LayoutInUse == 0);
      // Entries 0 and 1 of the map are the colours, so texture coordinates start at 2. The default
      // for a missing one has w = 1, so a projective divide leaves it unchanged.
      uint8 reg = key->sm2InputMap[2 + stage];
      coord = reg == 0xFF ? Imm(e, 0.0f, 0.0f, 0.0f, 1.0f)
                          : ZNGIEmit_DeclarePSInputAt(e, ZNGI_SEM_GENERIC, stage, reg,
                                                      ZNGI_INTERP_PERSPECTIVE, ZNGI_MASK_XYZW);
   } else {
      coord = ZNGIEmit_DeclarePSInput(e, ZNGI_SEM_GENERIC, stage, ZNGI_INTERP_PERSPECTIVE,
                                      ZNGI_MASK_XYZW);
   }
   if ((prevKind == KIND_BUMP || prevKind == KIND_BUMP_LUMINANCE) && IsSet(c->bumpOffset)) {
      ZNGIOperand t = ZNGIEmit_InitOperand();
      // The offset applies after the projective divide, so the divide is done here. Multiplying
      // the full coordinate by 1/w leaves w at 1, and the projected sample that follows divides by
      // 1: (2, 4, 0, 2) becomes (1, 2, 0, 1).
      if (projected) {
         t = ZNGIEmit_NewTemp(e);
         ZNGIEmit_RCP(e, Mask(t, ZNGI_MASK_W), C(coord, 3));
         ZNGIEmit_MUL(e, t, coord, C(t, 3));
         coord = t;
      }
      ZNGIEmit_ADD(e, c->bumpOffset, c->bumpOffset, coord);
      coord = c->bumpOffset;
      Release(e, &t);
   }
   ZNGIOperand sampler = ZNGIEmit_DeclareSamplerEx(e, stage, shadow);
   const ZNGIOperand src[2] = {coord, sampler};
   ShaderTrans_SampleTexture(e, 66, projected ? 1 : 0, dim, shadow, &key->samplers[stage], dst,
                             src);
   const StateFFPSamplerKey &sk = key->samplers[stage];
   if (sk.colorKeyEnable && sk.format != 0) {
      StateFFPTrans_ColorKey(e, (uint32)sk.format, dst,
                             ZNGIEmit_CombinerRef(e, STATEREF_COMBINER_COLORKEY, stage));
   }
}

}  // namespace


Bool
StateFFPTrans_StageHasTexture(const StateFFPPixelKey *key, uint32 stage)
{
   VERIFY(stage < STATEFFPKEY_NUM_STAGES);
   return StateFFPKey_SamplerDim(key, stage) != 0;
}


// A stage without a texture still counts unless colour argument 1 or 2 names the texture; code 3
// skips the check of argument 1, and code 2 that of argument 2. The callers stop at the first
// inactive stage, so one such stage also switches off those after it.
Bool
StateFFPTrans_StageActive(const StateFFPPixelKey *key, uint32 stage)
{
   VERIFY(stage < STATEFFPKEY_NUM_STAGES);
   const StateFFPStageOps &ops = key->stageOps[stage];
   if (ops.colorOp == 1) {
      return FALSE;
   }
   if (StateFFPTrans_StageHasTexture(key, stage)) {
      return TRUE;
   }
   if (ops.colorOp != 3 && (ops.colorArg1 & 15) == SRC_TEXTURE) {
      return FALSE;
   }
   if (ops.colorOp == 2) {
      return TRUE;
   }
   return (ops.colorArg2 & 15) != SRC_TEXTURE;
}


// Counts the leading active stages and returns a mask of those that sample. A stage after a
// premodulating one samples even if its own arguments do not name the texture: code 19 in stage 0
// sets bit 1 if stage 1 is active. The condition has to match the one around FetchTexel in
// StateFFPTrans_GenerateTSS.
uint32
StateFFPTrans_SummariseStages(const StateFFPPixelKey *key, uint32 *count)
{
   uint32 mask = 0, n = 0, prevPremod = 0;
   for (uint32 s = 0; s < STATEFFPKEY_NUM_STAGES && StateFFPTrans_StageActive(key, s); s++) {
      StageRecord r;
      StateFFPTrans_AnalyseStage(&r, key, s);
      if (r.readsTexture || prevPremod != 0) {
         mask |= 1u << s;
      }
      prevPremod = r.premodMask;
      n++;
   }
   *count = n;
   return mask;
}


// Walks the stages in order, carrying the previous stage's record because bump and premodulate
// take effect one stage later. FALSE means that a stage could not be expressed; the emitter may
// already hold instructions by then.
Bool
StateFFPTrans_GenerateTSS(ZNGIEmitter *emitter, const StateFFPVertexKey *vertexKey,
                          const StateFFPPixelKey *pixelKey, const Shim3DCaps *caps)
{
   VERIFY(caps != NULL && emitter != NULL && vertexKey != NULL && pixelKey != NULL);
   StateFFPTrans_TSSContext c;
   memset(&c, 0, sizeof c);
   c.emitter = emitter;
   c.key = pixelKey;
   c.linkage = caps->semanticLinkage != 0;
   c.colorInterp = pixelKey->flatShading ? ZNGI_INTERP_CONSTANT : ZNGI_INTERP_PERSPECTIVE_CENTROID;
   c.texture = c.premod = c.bumpOffset = c.luminance = c.running = ZNGIEmit_InitOperand();

   StageRecord prev, cur;
   memset(&prev, 0, sizeof prev);
   prev.color.kind = KIND_SELECT;
   /* The stage count of the key bounds the loop, so only hashed stages are read. */
   const uint32 stages = std::min((uint32)pixelKey->stageCount, STATEFFPKEY_NUM_STAGES);
   for (uint32 s = 0; s < stages; s++) {
      if (!StateFFPTrans_StageActive(pixelKey, s)) {
         break;
      }
      const uint32 prevKind = prev.color.kind;
      const uint32 prevPremod = prev.premodMask;
      StateFFPTrans_AnalyseStage(&cur, pixelKey, s);

      if (prevPremod != 0 || cur.readsTexture) {
         // If the stage does not read its texture, the texel is sampled straight into premod and
         // multiplied in place. If it does, a second temporary takes the product and the raw texel
         // stays available as the texture argument.
         ZNGIOperand texel = ZNGIEmit_NewTemp(emitter);
         if (cur.readsTexture) {
            c.texture = texel;
         } else {
            c.premod = texel;
         }
         FetchTexel(&c, s, prevKind, texel);
         if (prevKind == KIND_BUMP_LUMINANCE && IsSet(c.luminance)) {
            ZNGIEmit_MUL(emitter, texel, texel, C(c.luminance, 0));
         }
         if (prevPremod != 0) {
            if (!IsSet(c.premod)) {
               c.premod = ZNGIEmit_NewTemp(emitter);
            }
            // The premodulate mask passed is 0, so this reads the value before premodulation and
            // not the operand being built. Components of the product outside prevPremod carry no
            // meaning, and StateFFPTrans_CurrentValue does not hand them out.
            ZNGIEmit_MUL(emitter, c.premod, texel, StateFFPTrans_CurrentValue(&c, prevPremod, 0));
         }
      }

      // Colour can go first without disturbing alpha: unless it covers alpha it writes x, y and z,
      // while an alpha operation takes CURRENT from w.
      if (!StateFFPTrans_TextureStageOp(&c, cur.color, s, FALSE, prevPremod)) {
         return FALSE;
      }
      if (!cur.coversAlpha && !StateFFPTrans_TextureStageOp(&c, cur.alpha, s, TRUE, prevPremod)) {
         return FALSE;
      }
      Release(emitter, &c.premod);
      Release(emitter, &c.texture);
      // The test looks at the previous stage; testing the current one would free an offset before
      // the next stage has used it.
      if (prevKind == KIND_BUMP || prevKind == KIND_BUMP_LUMINANCE) {
         Release(emitter, &c.bumpOffset);
         Release(emitter, &c.luminance);
      }
      prev = cur;
   }

   /* Components no stage wrote take the diffuse colour. */
   uint32 missing = ZNGI_MASK_XYZW & ~c.writtenMask;
   if (missing != 0) {
      ZNGIOperand diffuse = StateFFPTrans_CurrentValue(&c, missing, 0);
      if (!IsSet(c.running)) {
         c.running = ZNGIEmit_NewTemp(emitter);
      }
      ZNGIEmit_MOV(emitter, Mask(c.running, missing), diffuse);
      c.writtenMask = ZNGI_MASK_XYZW;
   }

   StateFFPTrans_AlphaTest(emitter, pixelKey, c.running);
   if (StateFFPTrans_NeedsFogSpecular(StateFFPTrans_KeyWord(vertexKey))) {
      ZNGIOperand specular =
         vertexKey->specularEnable ? StateFFPTrans_ColorInput(&c, 1) : ZNGIEmit_InitOperand();
      StateFFPTrans_FogSpecular(emitter, StateFFPTrans_KeyWord(vertexKey), caps, c.running,
                                specular);
   }
   StateFFPTrans_EmitLinearToSRGB(emitter, pixelKey, c.running);

   ZNGIOperand value = StateFFPTrans_CurrentValue(&c, ZNGI_MASK_XYZW, 0);
   VERIFY(c.writtenMask == ZNGI_MASK_XYZW);
   ZNGIOperand out = ZNGIEmit_DeclareOutput(emitter, ZNGI_SEM_COLOR, 0, ZNGI_MASK_XYZW);
   ZNGIEmit_MOV(emitter, out, value);
   ZNGIEmit_END(emitter);
   return TRUE;
}


// Converts the colour in place when the key asks for it, leaving w alone. Both branches are
// computed and MOVC picks one per component; color is written by that last selection alone, since
// the earlier instructions still read it through src.
void
StateFFPTrans_EmitLinearToSRGB(ZNGIEmitter *emitter, const StateFFPPixelKey *key,
                               ZNGIOperand color)
{
   if (!key->outputGamma) {
      return;
   }
   const uint32 rgb = ZNGI_MASK_X | ZNGI_MASK_Y | ZNGI_MASK_Z;
   const uint32 mask = color.mask & rgb;
   ZNGIOperand src = color;
   src.saturate = 0;
   ZNGIOperand m = ZNGIEmit_NewTemp(emitter);
   ZNGIEmit_GE(emitter, Mask(m, rgb), Imm(emitter, 0.0031308f), src);
   ZNGIOperand p = ZNGIEmit_NewTemp(emitter);
   for (uint32 i = 0; i < 3; i++) {
      ZNGIEmit_POW(emitter, Mask(p, 1u << i), C(src, i), Imm(emitter, 0.41666f));
   }
   // For x = 0.5 the power is about 0.749 and the result about 0.735. On the linear branch 0.002
   // gives 0.002 * 12.92, about 0.0258.
   ZNGIEmit_MAD(emitter, Mask(p, rgb), p, Imm(emitter, 1.055f), Imm(emitter, -0.055f));
   ZNGIOperand l = ZNGIEmit_NewTemp(emitter);
   ZNGIEmit_MUL(emitter, Mask(l, rgb), src, Imm(emitter, 12.92f));
   ZNGIEmit_MOVC(emitter, Mask(color, mask), m, l, p);
   ZNGIEmit_FreeTemp(emitter, m);
   ZNGIEmit_FreeTemp(emitter, p);
   ZNGIEmit_FreeTemp(emitter, l);
}


// The same curve on the CPU, in place on three components. Nothing is clamped: 1 maps to 1, and a
// negative value takes the linear branch.
void
StateFFPTrans_LinearToSRGB(float rgb[3])
{
   for (uint32 i = 0; i < 3; i++) {
      float x = rgb[i];
      rgb[i] = 0.0031308f > x ? x * 12.92f : powf(x, 0.41666666f) * 1.055f - 0.055f;
   }
}
