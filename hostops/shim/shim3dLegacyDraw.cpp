/*
 * shim3dLegacyDraw.cpp --
 *
 *    The legacy (pre-DX) draw: the context's fixed-function key is brought
 *    up to date, a vertex, an optional geometry and a pixel program are
 *    found in the program caches or generated for it, the state those
 *    programs read is evaluated into the context's legacy constant
 *    records, the input layout is built from the vertex declarations and
 *    each primitive range becomes one backend draw.
 */
#include "hostops/shim/shim3dInt.h"

#include "base/log.h"
#include "base/util.h"
#include "lib/stateFFP/stateFFPFrontEnd.h"
#include "lib/stateFFP/stateFFPTrans.h"
#include "public/qel3dContext.h"
#include "public/qelConfig.h"
#include "public/svga3d_formats.h"
#include "public/zngi.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

// The one value for "nothing here" in this code: no index buffer, no bound program, no guest
// shader named in a key, and a vertex element that no program input reads.
constexpr uint32 kNone = SHIM3D_INVALID_ID;

/* Vertex declaration types 0..16 to their element formats. */
constexpr uint32 kDeclFormats[] = {
   SVGA3D_R32_FLOAT,           SVGA3D_R32G32_FLOAT,        SVGA3D_R32G32B32_FLOAT,
   SVGA3D_R32G32B32A32_FLOAT,  SVGA3D_B8G8R8A8_UNORM,      SVGA3D_R8G8B8A8_UINT,
   SVGA3D_R16G16_SINT,         SVGA3D_R16G16B16A16_SINT,   SVGA3D_R8G8B8A8_UNORM,
   SVGA3D_R16G16_SNORM,        SVGA3D_R16G16B16A16_SNORM,  SVGA3D_R16G16_UNORM,
   SVGA3D_R16G16B16A16_UNORM,  SVGA3D_R10G10B10A2_UINT,    SVGA3D_R10G10B10A2_UNORM,
   SVGA3D_R16G16_FLOAT,        SVGA3D_R16G16B16A16_FLOAT,
};
// The table is indexed directly by a declaration's type, so a row's position is its meaning and
// rows can't be reordered. The assert pins the length at 17, for types 0 to 16.
static_assert(sizeof kDeclFormats / sizeof kDeclFormats[0] == 17);

/* SVGA3D primitive types. */
enum : uint32 { kTriangleList = 1, kPointList = 2, kLineList = 3, kLineStrip = 4,
                kTriangleStrip = 5, kTriangleFan = 6 };
constexpr uint32 kTopologyPoints = 1;
constexpr uint32 kFillPoint = 1, kFillSolid = 3;

/* Bits of a vertex divisor. */
constexpr uint32 kDivisorCount = 0x3FFFFFFFu, kDivisorIndexed = 1u << 30,
                 kDivisorInstance = 1u << 31;

/* Bits of the legacy dirty word a program's state references may depend on. */
constexpr uint32 kConstsBit = QEL3D_DIRTY_SHADERCONSTS;

// Turns a primitive count into the vertex count the backend draws take. Five primitives need 15
// vertices as a triangle list, 10 as a line list, 6 as a line strip and 7 as a triangle strip or
// fan, where neighbours share vertices. A count of 0 still gives 1 for a line strip and 2 for a
// triangle strip or fan.
uint32
VertexCount(uint32 type, uint32 n)
{
   switch (type) {
   case kTriangleList: return 3 * n;
   case kPointList: return n;
   case kLineList: return 2 * n;
   case kLineStrip: return n + 1;
   case kTriangleStrip:
   case kTriangleFan: return n + 2;
   default: NOT_REACHED();
   }
}

uint32
SurfaceKindOf(uint32 sid)
{
   return Shim3D_Backend()->GetSurfaceKind(sid);
}

// Passed as a callback to the vertex key update, as is SurfaceKindOf. A surface without a
// description reports format 0 instead of being dereferenced.
uint32
SurfaceFormatOf(uint32 sid)
{
   const QELRenderOpsSurfaceDesc *desc = QELRenderOps_GetSurface(sid);
   return desc != NULL ? desc->format : 0;
}

/* The legacy program of each Shim3D stage index: vertex, pixel, geometry. */
constexpr uint32 kStageOf[3] = { SHIM3D_STAGE_VS, SHIM3D_STAGE_PS, SHIM3D_STAGE_GS };
// Parallel to kStageOf: both are indexed 0 vertex, 1 pixel, 2 geometry, so an entry moved in one
// table must move in the other. This one gives the program kind to look up for the same index.
constexpr uint32 kKindOf[3] = { SHIM3D_FFP_VS, SHIM3D_FFP_PS, SHIM3D_FFP_GS };

// Only a changed id marks the stage dirty, so draws that keep their programs cause no rebinding.
// Passing kNone unbinds the stage, which is how the geometry stage is switched off.
void
BindProgram(Shim3DContext *ctx, uint32 legacyStage, uint32 hostShaderId)
{
   const uint32 stage = kStageOf[legacyStage];
   if (ctx->shaders[stage].shaderId != hostShaderId) {
      ctx->shaders[stage].shaderId = hostShaderId;
      ctx->dirty.flags |= SHIM3D_DIRTY_SHADERS;
      ctx->dirty.shaderStages |= (uint8)(1u << stage);
   }
}

/* With "qel.shim.dumpShaders" (debug build) a new program's state references and values. */
void
DumpRefs(const char *title, uint32 stage, const StateRefTable *refs, Shim3DContext *ctx)
{
#ifdef QEL_DEBUG
   if (QELConfig_Get()->shimDumpShaders && ctx->legacy.drawState != NULL) {
      // The dump returns heap text that this function must free. The guest state it reads is set
      // only while Shim3D_DrawPrimitives runs, hence the null test on drawState.
      char *text = StateRef_Dump(stage, refs, ctx, ctx->legacy.drawState, Shim3DContext_Keys(ctx));
      Warning(title, text);
      free(text);
   }
#else
   UNUSED_PARAM(title);
   UNUSED_PARAM(stage);
   UNUSED_PARAM(refs);
   UNUSED_PARAM(ctx);
#endif
}

/* Hands a finished program to the backend under the entry's host id; FALSE when it cannot. */
Bool
HandOver(uint32 stage, Shim3DFFPProgram *p, ZNGIEmitResult *result, ZNGISignature *sig)
{
   ZNGISignature none = {};
   Bool ok = Shim3D_DefineHostShader(stage, p->hostShaderId, result->words,
                                     sig != NULL ? sig : &none);
   // The references are copied into the cache entry because the callers free the emit result
   // straight after this call, while later draws go on evaluating from the entry.
   StateRef_CopyTable(&result->stateRefs, &p->refs);
   return ok;
}

// A geometry program is needed when the configuration forces one, when points must be expanded or
// sprites emulated, or when wrap modes are set on anything but points. Otherwise
// Shim3D_SelectGSProgram leaves the stage unbound.
Bool
NeedsGS(const StateFFPVertexKey &key)
{
   return QELConfig_Get()->glAlwaysUsePassThroughGeometryShader || key.spriteEmulation ||
          key.pointGeometryNeeded || (key.topologyClass != kTopologyPoints && key.wrapModes != 0);
}

/* Widens a dirty range to include [low, high]; an empty range (high < low) changes nothing. */
void
Widen(Shim3DRange &r, uint32 low, uint32 high)
{
   // The comparison is signed so that a range written as 0 to -1 counts as empty; unsigned, its
   // high end would look like the largest number and widen the range over everything. Widening
   // 4..9 by 2..5 gives 2..9.
   if ((int32)high < (int32)low) {
      return;
   }
   r.low = std::min(r.low, low);
   r.high = std::max(r.high, high);
}

/* Selects and evaluates every program not ready; FALSE when one cannot be had. */
Bool
SelectPrograms(const QEL3dContextState *state, Shim3DContext *ctx)
{
   // The order matters: the geometry program is built from the outputs of the current vertex
   // program, so the vertex stage goes first. A stage is marked ready only after its state is
   // evaluated, so after a failure the next draw retries that stage while the ones already done
   // keep their flag.
   uint8 *ready = ctx->legacy.programReady;
   if (!ready[SHIM3D_LEGACY_VS]) {
      if (!Shim3D_SelectVSProgram(state, ctx)) {
         return FALSE;
      }
      Shim3D_EvaluateStateRefs(SHIM3D_LEGACY_VS, state, ctx,
                               &Shim3DContext_CurrentProgram(SHIM3D_FFP_VS)->refs);
      ready[SHIM3D_LEGACY_VS] = 1;
   }
   if (!ready[SHIM3D_LEGACY_GS]) {
      if (!Shim3D_SelectGSProgram(state, ctx)) {
         return FALSE;
      }
      Shim3DFFPProgram *gs = Shim3DContext_CurrentProgram(SHIM3D_FFP_GS);
      // A geometry program can be current for the key without being bound, so its references are
      // evaluated only if its id is the one in the stage. The stage is marked ready either way,
      // since having no geometry program is a valid result.
      if (gs != NULL && ctx->shaders[SHIM3D_STAGE_GS].shaderId == gs->hostShaderId) {
         Shim3D_EvaluateStateRefs(SHIM3D_LEGACY_GS, state, ctx, &gs->refs);
      }
      ready[SHIM3D_LEGACY_GS] = 1;
   }
   if (!ready[SHIM3D_LEGACY_PS]) {
      if (!Shim3D_SelectPSProgram(state, ctx)) {
         return FALSE;
      }
      Shim3D_EvaluateStateRefs(SHIM3D_LEGACY_PS, state, ctx,
                               &Shim3DContext_CurrentProgram(SHIM3D_FFP_PS)->refs);
      ready[SHIM3D_LEGACY_PS] = 1;
   }
   return TRUE;
}

/* A key change invalidates every program and the constants copied for them. */
void
ResetPrograms(Shim3DContext *ctx)
{
   Shim3DLegacyContext &l = ctx->legacy;
   // The used marks are cleared along with the ready flags because they describe constants copied
   // for the old programs; Shim3D_CopyLegacyConstants sets them again. The lookup comes last and
   // finds the current programs for the new key, leaving null where one has yet to be generated.
   memset(l.programReady, 0, sizeof l.programReady);
   for (Shim3DStageConstants &c : l.constants) {
      memset(c.floatUsed, 0, sizeof c.floatUsed);
      memset(c.intUsed, 0, sizeof c.intUsed);
      memset(c.boolUsed, 0, sizeof c.boolUsed);
   }
   Shim3DContext_LookupFFPPrograms(ctx);
}

/*
 * The register of declaration i's (usage, index) among the vertex
 * program's inputs. Of declarations that repeat a usage and index the last
 * wins, as in the fixed-function program: the earlier ones are not fetched,
 * and the last takes the last input of that usage.
 */
uint32
InputRegister(const Shim3DFFPProgram *vs, const QELRenderOpsVertexDecl *decls, uint32 nDecl,
              uint32 i)
{
   const uint32 usage = decls[i].usage, usageIndex = decls[i].usageIndex;
   // Only later declarations are searched, so the last of a set of duplicates keeps its register.
   // If declarations 0 and 2 share usage and index, 0 gets kNone and 2 gets the register.
   for (uint32 j = i + 1; j < nDecl; j++) {
      if (decls[j].usage == usage && decls[j].usageIndex == usageIndex) {
         return kNone;
      }
   }
   // Searched from register 15 down to 0, so the highest matching input is taken. Inputs the
   // program doesn't use hold 0xFF in both bytes and don't match an ordinary usage.
   for (uint32 r = 16; r-- > 0;) {
      if (vs->inputUsage[r][0] == usage && vs->inputUsage[r][1] == usageIndex) {
         return r;
      }
   }
   return kNone;
}

}  // namespace


Bool
Shim3D_SelectVSProgram(const QEL3dContextState *state, Shim3DContext *ctx)
{
   // A cached program for the current key is simply bound; the rest runs only on a miss. The
   // program is emitted before a cache entry is added, so a failed translation leaves no entry
   // behind.
   Shim3DContext_CheckFFPPrograms(ctx);
   Shim3DFFPProgram *p = Shim3DContext_CurrentProgram(SHIM3D_FFP_VS);
   if (p == NULL) {
      const StateFFPKeyBlock *keys = Shim3DContext_Keys(ctx);
      const Shim3DCaps *caps = &Shim3DGlobal.caps;
      ZNGIEmitter *emitter = ZNGIEmit_Create(ZNGI_KIND_VERT);
      uint8 usage[16][2];
      // Inputs neither path fills in stay at 0xFF, which InputRegister relies on to tell them from
      // real ones. Both the translator and the generator write their input map into this same
      // array of 16 usage and index pairs.
      memset(usage, 0xFF, sizeof usage);
      Bool ok;
      const QEL3dShaderBinding &guest = state->shaders[0];
      // A key that names a guest vertex shader needs its bytecode, and without it the draw fails.
      // Only a key without one gets the generated fixed-function program. The length is in bytes
      // and is divided by 4 to count words.
      if (keys->vertex.vsId != kNone) {
         ok = guest.bytecode != NULL &&
              ShaderTrans_TranslateVS(emitter, guest.length / 4, guest.bytecode, &keys->vertex,
                                      caps, reinterpret_cast<ShaderTransVSInterface *>(usage));
      } else {
         ok = StateFFPTrans_GenerateTnL(emitter, keys, &keys->vertex, caps,
                                        reinterpret_cast<StateFFPVSInputMap *>(usage));
      }
      if (!ok) {
         ZNGIEmit_Destroy(emitter);
         return FALSE;
      }
      p = Shim3DContext_AddVSProgram(ctx);
      if (p == NULL) {
         ZNGIEmit_Destroy(emitter);
         return FALSE;
      }
      ZNGIEmitResult result;
      memset(&result, 0, sizeof result);
      // The entry has to exist by now because the output signature is written straight into it;
      // the backend definition below and any geometry program built later read it from there.
      StateFFPTrans_FinishVS(emitter, &result, &p->outputs);
      if (Shim3DGlobal.wideLinesActive) {
         Shim3DWideLines_RegisterShader(emitter, p->hostShaderId);
      }
      ZNGIEmit_Destroy(emitter);
      // Kept with the program because each draw needs the map to build its input layout, long
      // after the emitter is gone.
      memcpy(p->inputUsage, usage, sizeof usage);
      ok = HandOver(0, p, &result, &p->outputs);
      StateFFPTrans_FreeVS(&result);
      DumpRefs("--- vs staterefs ---\n%s\n", 0, &p->refs, ctx);
      if (!ok) {
         return FALSE;
      }
   }
   BindProgram(ctx, SHIM3D_LEGACY_VS, p->hostShaderId);
   return TRUE;
}


Bool
Shim3D_SelectGSProgram(const QEL3dContextState *state, Shim3DContext *ctx)
{
   Shim3DContext_CheckFFPPrograms(ctx);
   const StateFFPKeyBlock *keys = Shim3DContext_Keys(ctx);
   Shim3DFFPProgram *vs = Shim3DContext_CurrentProgram(SHIM3D_FFP_VS);
   // The vertex program must have been selected first: its output signature is what the geometry
   // program takes as input.
   ASSERT(vs != NULL);
   if (!NeedsGS(keys->vertex)) {
      BindProgram(ctx, SHIM3D_LEGACY_GS, kNone);
      return TRUE;
   }
   Shim3DFFPProgram *p = Shim3DContext_CurrentProgram(SHIM3D_FFP_GS);
   if (p == NULL) {
      ASSERT(state->shaders[2].id == kNone);
      ZNGIEmitResult result;
      memset(&result, 0, sizeof result);
      // Built before the cache entry is added, so a failed build leaves the cache as it was. If
      // adding the entry fails, the result is freed here because nothing else holds it.
      if (!StateFFPTrans_BuildGS(keys, keys, &Shim3DGlobal.caps, &result, &vs->outputs)) {
         return FALSE;
      }
      p = Shim3DContext_AddGSProgram(ctx);
      if (p == NULL) {
         StateFFPTrans_FreeGS(&result);
         return FALSE;
      }
      Bool ok = HandOver(2, p, &result, NULL);
      StateFFPTrans_FreeGS(&result);
      DumpRefs("--- gs staterefs ---\n%s\n", 0, &p->refs, ctx);
      if (!ok) {
         return FALSE;
      }
   }
   BindProgram(ctx, SHIM3D_LEGACY_GS, p->hostShaderId);
   return TRUE;
}


Bool
Shim3D_SelectPSProgram(const QEL3dContextState *state, Shim3DContext *ctx)
{
   Shim3DContext_CheckFFPPrograms(ctx);
   Shim3DFFPProgram *p = Shim3DContext_CurrentProgram(SHIM3D_FFP_PS);
   if (p == NULL) {
      const StateFFPKeyBlock *keys = Shim3DContext_Keys(ctx);
      const QEL3dShaderBinding &guest = state->shaders[1];
      // Unlike the vertex stage, missing guest bytecode isn't a failure here: the builder is
      // called with a null program and length 0.
      const Bool hasGuest = keys->pixel.psId != kNone && guest.bytecode != NULL;
      ZNGIEmitResult result;
      memset(&result, 0, sizeof result);
      if (!StateFFPTrans_BuildPS(&keys->vertex, &keys->pixel, hasGuest ? guest.length / 4 : 0,
                                 hasGuest ? guest.bytecode : NULL, &result,
                                 &Shim3DGlobal.caps)) {
         return FALSE;
      }
      p = Shim3DContext_AddPSProgram(ctx);
      if (p == NULL) {
         StateFFPTrans_FreePS(&result);
         return FALSE;
      }
      Bool ok = HandOver(1, p, &result, NULL);
      StateFFPTrans_FreePS(&result);
      DumpRefs("--- ps staterefs ---\n%s\n", 1, &p->refs, ctx);
      if (!ok) {
         return FALSE;
      }
   }
   BindProgram(ctx, SHIM3D_LEGACY_PS, p->hostShaderId);
   return TRUE;
}


void
Shim3D_EvaluateStateRefs(uint32 legacyStage, const QEL3dContextState *state, Shim3DContext *ctx,
                         const StateRefTable *refs)
{
   // A program is skipped if it has no references and all three constant ranges are empty. The
   // signed comparisons treat a range from 0 to -1 as empty, as in Widen.
   const bool used = refs->numRefs != 0 || (int32)refs->floatConstMax >= (int32)refs->floatConstMin ||
                     (int32)refs->intConstMax >= (int32)refs->intConstMin ||
                     (int32)refs->boolConstMax >= (int32)refs->boolConstMin;
   ASSERT((refs->stateDeps != 0) == (refs->numRefs != 0) || used);
   if (!used) {
      return;
   }
   Shim3DStageConstants &c = ctx->legacy.constants[legacyStage];
   if (refs->numRefs != 0) {
      StateRef_Evaluate(legacyStage, refs, state, Shim3DContext_Keys(ctx),
                        &ctx->legacy.matrixCache, c.derived);
   }
   Shim3DDirtyState &d = ctx->dirty;
   d.flags |= SHIM3D_DIRTY_SHADER_CONSTS;
   Shim3DConstRanges &r = d.constRanges[legacyStage];
   // Widening instead of overwriting keeps ranges already waiting to be sent.
   // Shim3D_CopyLegacyConstants later copies the guest constants inside these ranges, so this must
   // run before it.
   Widen(r.f, refs->floatConstMin, refs->floatConstMax);
   Widen(r.i, refs->intConstMin, refs->intConstMax);
   Widen(r.b, refs->boolConstMin, refs->boolConstMax);
   if (refs->numRefs != 0) {
      // Derived values are tracked by reference index, so five references dirty entries 0 to 4.
      Widen(d.stateRefRanges[legacyStage], 0, refs->numRefs - 1);
   }
}


/*
 * The guest's constants of the dirty ranges into the stage records; in
 * those ranges the constants a program defines itself (a vertex shader's
 * def read through a0) take the place of the guest's.
 */
void
Shim3D_CopyLegacyConstants(const QEL3dContextState *state, Shim3DContext *ctx)
{
   for (uint32 stage = 0; stage < 3; stage++) {
      /* The geometry program reads the vertex stage's guest constants. */
      const QEL3dShaderConsts &src = state->shaderConsts[stage == SHIM3D_LEGACY_PS ? 1 : 0];
      Shim3DStageConstants &c = ctx->legacy.constants[stage];
      const Shim3DConstRanges &r = ctx->dirty.constRanges[stage];
      // The ranges are inclusive at both ends, and the second test stops at the size of the record
      // however high the range reaches. Each constant copied is also marked as used.
      for (uint32 i = r.f.low; i <= r.f.high && i < SHIM3D_NUM_LEGACY_FLOATS; i++) {
         memcpy(c.floats[i], src.floats[i], sizeof c.floats[i]);
         c.floatUsed[i] = 1;
      }
      for (uint32 i = r.i.low; i <= r.i.high && i < SHIM3D_NUM_LEGACY_INTS; i++) {
         memcpy(c.ints[i], src.ints[i], sizeof c.ints[i]);
         c.intUsed[i] = 1;
      }
      for (uint32 i = r.b.low; i <= r.b.high && i < SHIM3D_NUM_LEGACY_BOOLS; i++) {
         c.bools[i] = src.bools[i];
         c.boolUsed[i] = 1;
      }
      const Shim3DFFPProgram *p = Shim3DContext_CurrentProgram(kKindOf[stage]);
      for (uint32 n = 0; p != NULL && n < p->refs.numConstDefs; n++) {
         const StateRefConstDef &def = p->refs.constDefs[n];
         // This has to follow the guest copy, or the guest's value would overwrite the program's
         // own. With a dirty range of 8..12, a definition of register 10 replaces what was just
         // copied, while one of register 20 is left alone.
         if (def.reg >= r.f.low && def.reg <= r.f.high && def.reg < SHIM3D_NUM_LEGACY_FLOATS) {
            memcpy(c.floats[def.reg], def.value, sizeof c.floats[def.reg]);
         }
      }
   }
}


/* Programs whose state references read what changed are evaluated again. */
void
Shim3D_InvalidateLegacyPrograms(Shim3DContext *ctx, const QEL3dContextDirty *dirty)
{
   // Only the low 16 bits of the guest's dirty flags take part, joined with the changes recorded
   // in the context.
   const uint32 changed = (uint32)(dirty->flags & 0xFFFF) | ctx->legacyChanges;
   if (dirty->flags & kConstsBit) {
      ctx->dirty.flags |= SHIM3D_DIRTY_SHADER_CONSTS;
   }
   if (dirty->flags & QEL3D_DIRTY_MATRICES) {
      // The derived matrices have to be marked stale before any program is evaluated, since
      // evaluation reads them through this cache.
      ctx->legacy.matrixCache.dirty = STATEREF_CACHE_ALL_DIRTY;
   }
   for (uint32 stage = 0; stage < 3; stage++) {
      const Shim3DFFPProgram *p = Shim3DContext_CurrentProgram(kKindOf[stage]);
      // Changed shader constants alone don't force a new evaluation; they are copied as they are,
      // so their bit is masked out. A stage with no current program also becomes not ready, so
      // that the next selection finds or generates one.
      if (p == NULL || (changed & ~kConstsBit & p->refs.stateDeps) != 0) {
         ctx->legacy.programReady[stage] = 0;
      }
   }
}


/* The key's topology class; the programs are looked up again when it changes. */
Bool
Shim3DContext_SetTopologyClass(Shim3DContext *ctx, uint32 cls)
{
   StateFFPKeyBlock *keys = Shim3DContext_Keys(ctx);
   // Returns TRUE only when the class changed, and then no program is ready any more: the caller
   // must select programs and copy constants again before it draws.
   if (keys->vertex.topologyClass == cls) {
      return FALSE;
   }
   StateFFPKey_SetTopologyClass(keys, cls);
   ResetPrograms(ctx);
   return TRUE;
}


void
Shim3D_FlushDraw(uint32 cid, const QEL3dContextState *state, Shim3DContext *ctx, uint32 nDecl,
                 const QELRenderOpsVertexDecl *decls, const uint32 *divisors, uint32 nRange,
                 const QELRenderOpsPrimitiveRange *ranges)
{
   Shim3DContext_CheckFFPPrograms(ctx);
   Shim3DDirtyState &d = ctx->dirty;
   ASSERT(ctx->inputLayout == &ctx->emptyLayout);
   ZNGIVertexLayout &layout = ctx->emptyLayout;
   const Shim3DFFPProgram *vs = Shim3DContext_CurrentProgram(SHIM3D_FFP_VS);
   ASSERT(vs != NULL);
   /* The layout and the buffers of the declarations; only a change is handed on. */
   ZNGIVertexElement elements[ZNGI_MAX_VERTEX_ELEMENTS];
   uint32 slotMask = 0;
   uint8 maxRegister = 0;
   uint32 instances = 1;
   Bool perInstance = FALSE;
   // A different number of buffers counts as a change even if every buffer still in use is the
   // same.
   Bool buffersChanged = nDecl != ctx->legacy.prevVertexBufferCount;
   for (uint32 i = 0; i < nDecl; i++) {
      const QELRenderOpsVertexDecl &decl = decls[i];
      ZNGIVertexElement &e = elements[i];
      const uint32 reg = InputRegister(vs, decls, nDecl, i);
      e = { i, 0, kDeclFormats[decl.type], 0, 0, reg };
      if (divisors != NULL) {
         // The low 30 bits are a count whose meaning depends on the flags. 0x40000005 asks for
         // five instances; 0x80000001 makes the element advance once per instance with step rate
         // 1. Of several instance counts the largest wins.
         const uint32 count = divisors[i] & kDivisorCount;
         if (divisors[i] & kDivisorIndexed) {
            instances = std::max(instances, count);
         }
         if (divisors[i] & kDivisorInstance) {
            e.perInstance = 1;
            e.stepRate = count;
            perInstance = TRUE;
         }
      }
      // A declaration the program doesn't read keeps its element and its buffer slot but stays out
      // of the mask. With three declarations and the middle one unread, the mask is binary 101.
      if (reg != kNone) {
         slotMask |= 1u << i;
         maxRegister = std::max<uint8>(maxRegister, (uint8)reg);
      }
      Shim3DVertexBuffer &vb = ctx->vertexBuffers[i];
      if (vb.sid != decl.sid || vb.stride != decl.stride || vb.offset != decl.offset) {
         vb = { decl.sid, decl.stride, decl.offset };
         buffersChanged = TRUE;
      }
   }
   // Slots left over from a longer declaration list are emptied so that their old surfaces don't
   // stay bound. Going from four declarations to two clears slots 2 and 3.
   for (uint32 i = nDecl; i < ctx->legacy.prevVertexBufferCount; i++) {
      ctx->vertexBuffers[i].sid = kNone;
   }
   ctx->legacy.prevVertexBufferCount = nDecl;
   if (buffersChanged) {
      d.vertexBufferCount = std::max<uint8>(d.vertexBufferCount, (uint8)nDecl);
      d.flags |= SHIM3D_DIRTY_INPUT_BUFFERS;
   }
   if (layout.numElements != nDecl || layout.slotMask != slotMask ||
       layout.maxRegister != maxRegister ||
       memcmp(layout.elements, elements, nDecl * sizeof elements[0]) != 0) {
      layout.numElements = (uint8)nDecl;
      layout.slotMask = slotMask;
      layout.maxRegister = maxRegister;
      memcpy(layout.elements, elements, nDecl * sizeof elements[0]);
      d.flags |= SHIM3D_DIRTY_INPUT_LAYOUT;
   }

   for (uint32 n = 0; n < nRange; n++) {
      const QELRenderOpsPrimitiveRange &range = ranges[n];
      if (ctx->topology != range.primType) {
         ctx->topology = range.primType;
         d.flags |= SHIM3D_DIRTY_INPUT_TOPOLOGY;
      }
      // The key was updated for the first range's primitive type only, so a later range of another
      // class needs its own programs. Constants are copied again because the reset cleared their
      // used marks. If selection fails, this range and those after it are not drawn.
      if (Shim3DContext_SetTopologyClass(ctx, StateFFPKey_TopologyClassTable[range.primType])) {
         if (!SelectPrograms(state, ctx)) {
            return;
         }
         Shim3D_CopyLegacyConstants(state, ctx);
         vs = Shim3DContext_CurrentProgram(SHIM3D_FFP_VS);
      }
      const Bool indexed = range.indexSid != kNone;
      // Clearing the recorded buffer also makes the comparison below see a change when a later
      // range is indexed again, even with the same surface.
      if (!indexed) {
         if (ctx->indexBuffer.sid != kNone) {
            ctx->indexBuffer.sid = kNone;
            ctx->indexBuffer.bytesPerIndex = 0;
            d.flags |= SHIM3D_DIRTY_INPUT_BUFFERS;
         }
      } else {
         // Only 16-bit and 32-bit indices have a format here; a range with any other stride is
         // skipped and the next one goes on.
         if (range.indexStride != 2 && range.indexStride != 4) {
            continue;
         }
         const Shim3DIndexBuffer ib = { range.indexSid,
                                        range.indexStride == 2 ? (uint32)SVGA3D_R16_UINT
                                                               : (uint32)SVGA3D_R32_UINT,
                                        range.indexOffset, range.indexStride };
         if (memcmp(&ib, &ctx->indexBuffer, sizeof ib) != 0) {
            ctx->indexBuffer = ib;
            d.flags |= SHIM3D_DIRTY_INPUT_BUFFERS | SHIM3D_DIRTY_INPUT_LAYOUT;
         }
      }

      /* Point fill of the emulated kinds is drawn solid and widened by the geometry program. */
      const StateFFPVertexKey &key = Shim3DContext_Keys(ctx)->vertex;
      const uint8 fill = ctx->renderState.fillMode;
      // Point lists are forced to solid from any other fill mode, but other primitives only from
      // point fill, so wireframe triangles stay wireframe.
      const Bool forceFill = (key.spriteEmulation || key.pointGeometryNeeded) &&
                             ((range.primType == kPointList && fill != kFillSolid) ||
                              (range.primType != kPointList && fill == kFillPoint));
      if (forceFill) {
         ctx->renderState.fillMode = kFillSolid;
         d.renderStates |= SHIM3D_RS_BIT(SHIM3D_RS_FILL_MODE);
         d.flags |= SHIM3D_DIRTY_RENDER_STATES;
      }

      ASSERT(ctx->shaders[SHIM3D_STAGE_VS].shaderId != kNone);
      const uint32 count = VertexCount(range.primType, range.primitiveCount);
      Shim3DWideLineDraw wideLine;
      // Saved before the wide-line setup, so that Shim3D_FinishWideLines is handed the geometry
      // stage's constant buffer as it was before the draw.
      const Shim3DConstantBuffer saved = ctx->constantBuffers[SHIM3D_STAGE_GS][0];
      Shim3D_PrepareWideLines(ctx, &d, &wideLine);
      Shim3D_CountDrawDirty(&d);
      const Shim3DBackendOps *b = Shim3D_Backend();
      if (instances > 1 || perInstance) {
         if (indexed) {
            b->DXDrawIndexedInstanced(cid, ctx, &d, count, instances, 0, range.indexBias, 0);
         } else {
            b->DXDrawInstanced(cid, ctx, &d, count, 1, (uint32)range.indexBias, 0);
         }
      } else if (indexed) {
         b->DXDrawIndexed(cid, ctx, &d, count, 0, range.indexBias);
      } else {
         b->DXDraw(cid, ctx, &d, count, (uint32)range.indexBias);
      }
      if (wideLine.flags != 0) {
         Shim3D_FinishWideLines(ctx, &d, &wideLine, &saved);
      }
      if (forceFill) {
         // The guest's fill mode is put back and marked dirty again, so the forced value doesn't
         // carry over into the next range or draw.
         ctx->renderState.fillMode = fill;
         d.renderStates |= SHIM3D_RS_BIT(SHIM3D_RS_FILL_MODE);
         d.flags |= SHIM3D_DIRTY_RENDER_STATES;
      }
   }
}

Bool
Shim3DContext_UpdateVertexKey(Shim3DContext *ctx, const QEL3dContextState *state,
                              const QEL3dContextDirty *dirty, uint32 numDecls,
                              const QELRenderOpsVertexDecl *decls, Bool pretransformed,
                              uint32 primType)
{
   // Returns TRUE when the key changed. The programs were chosen for the old key, so they are then
   // dropped and looked up again before anything reads them.
   if (!StateFFPKey_UpdateVertexKey(state, numDecls, decls, pretransformed, dirty, SurfaceKindOf,
                                    SurfaceFormatOf, primType, &Shim3DGlobal.caps,
                                    Shim3DContext_Keys(ctx))) {
      return FALSE;
   }
   ResetPrograms(ctx);
   return TRUE;
}


void
Shim3D_DrawPrimitives(uint32 cid, QEL3dContextState *state, QEL3dContextDirty *dirty,
                      uint32 numDecls, const QELRenderOpsVertexDecl *decls, Bool pretransformed,
                      const uint32 *divisors, uint32 numRanges,
                      const QELRenderOpsPrimitiveRange *ranges, uint32 reserved)
{
   UNUSED_PARAM(reserved);
   Shim3DContext *ctx = Shim3DContext_Get(cid);
   ASSERT(state != NULL && dirty != NULL && decls != NULL && ranges != NULL && !ctx->dx);
   ASSERT(numDecls >= 1 && numDecls <= ZNGI_MAX_VERTEX_ELEMENTS && numRanges >= 1);
   Shim3DLegacyContext &l = ctx->legacy;
   ASSERT(!l.inDraw);
   // Marks the context as busy, and a nested draw on it trips the assert above. Both this and
   // drawState are cleared at the end on every path, including when nothing is drawn.
   l.inDraw = 1;
   l.drawState = state;

   Shim3DSamplers_Trim(ctx->samplerCache);
   Shim3DSurfaceViews_Trim(Shim3DGlobal.surfaceViewCache);
   StateFFPKeyBlock *keys = Shim3DContext_Keys(ctx);
   // The key comes first because invalidation tests the references of the current programs, which
   // have to be those of the new key. The result can be ignored: a changed key has already cleared
   // the ready flags that SelectPrograms checks.
   Shim3DContext_UpdateVertexKey(ctx, state, dirty, numDecls, decls, pretransformed,
                          ranges[0].primType);
   Shim3D_ResolveBindings(state, dirty, ctx);
   Shim3D_InvalidateLegacyPrograms(ctx, dirty);

   if (StateFFPKey_IsDrawable(keys) && SelectPrograms(state, ctx)) {
      Shim3D_CopyLegacyConstants(state, ctx);
      ASSERT(keys->vertex.preTransformed == (pretransformed ? 1 : 0));

      Shim3DRenderState &rs = ctx->renderState;
      /* Depth enable counts only with a depth buffer to test against. */
      const uint8 depthClip =
         (rs.depthEnable && ctx->depthStencilView != NULL) || !pretransformed;
      if (rs.depthClipEnable != depthClip) {
         rs.depthClipEnable = depthClip;
         ctx->dirty.renderStates |= SHIM3D_RS_BIT(SHIM3D_RS_DEPTH_CLIP_ENABLE);
         ctx->dirty.flags |= SHIM3D_DIRTY_RENDER_STATES;
      }
      /* Pretransformed positions carry their own depth: the full range. */
      Shim3DViewport &vp = ctx->viewports[0];
      // depthRangeForced remembers which range the viewport holds, so only a switch between the
      // two kinds of draw dirties it. In a run of ordinary, pretransformed, pretransformed,
      // ordinary, the second and fourth draws change it, and the fourth takes the guest's range
      // back from the state.
      if (pretransformed && !l.depthRangeForced) {
         vp.minDepth = 0.0f;
         vp.maxDepth = 1.0f;
         l.depthRangeForced = 1;
         ctx->dirty.flags |= SHIM3D_DIRTY_VIEWPORTS;
         ctx->dirty.viewportCount = std::max<uint8>(ctx->dirty.viewportCount, 1);
      } else if (!pretransformed && l.depthRangeForced) {
         vp.minDepth = state->zRange.min;
         vp.maxDepth = state->zRange.max;
         l.depthRangeForced = 0;
         ctx->dirty.flags |= SHIM3D_DIRTY_VIEWPORTS;
         ctx->dirty.viewportCount = std::max<uint8>(ctx->dirty.viewportCount, 1);
      }
      Shim3D_FlushDraw(cid, state, ctx, numDecls, decls, divisors, numRanges, ranges);
   }
   l.inDraw = 0;
   l.drawState = NULL;
}
