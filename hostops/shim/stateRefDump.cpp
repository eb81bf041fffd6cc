/*
 * stateRefDump.cpp --
 *
 *    The debug build's text of a state-reference table with the values its
 *    references have now: the guest float constants it reads, every
 *    reference as StateRef_Evaluate computes it, then the integer and
 *    boolean constants.
 */
#include "hostops/shim/shim3dInt.h"

#include "base/dynbuf.h"
#include "base/str.h"
#include "base/util.h"
#include "public/qel3dContext.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#ifdef QEL_DEBUG

namespace {

// Builds a text listing in a growing buffer, one line for each constant the table marks as used
// and one for each reference, and returns it as a detached string. StateRef_Dump drives the work:
// AppendName turns a reference's kind, id and index into a name, and StateRef_AppendFormat does
// the writing. The name tables are indexed directly by id, so the order of their entries must
// match the id numbering.
const char *const kDerivedNames[] = {
   "DERIVED_SCREEN_INV",       "DERIVED_FOG_LINEAR",        "DERIVED_FOG_EXP",
   "DERIVED_FOG_EXP2",         "DERIVED_FOG_COLOR",         "DERIVED_AMBIENT",
   "DERIVED_MATERIAL_AMBIENT", "DERIVED_MATERIAL_DIFFUSE",  "DERIVED_MATERIAL_SPECULAR",
   "DERIVED_MATERIAL_EMISSIVE", "DERIVED_MATERIAL_POWER",   "DERIVED_POINT_SIZE",
   "DERIVED_POINT_SCALE",      "DERIVED_POINT_SIZE_MINMAX", "DERIVED_ALPHAREF",
   "DERIVED_TEXTUREFACTOR",    "DERIVED_POINT_RENDERING",
};
// Clip planes follow directly after the 17 names above, which cover ids 0 to 16. Id 19 therefore
// prints as DERIVED_UCP_2, and a name added to the table would have to move this start too.
constexpr uint32 kFirstClipPlane = 17, kNumClipPlanes = 6;

const char *const kCombinerNames[] = {
   "COMBINER_BUMPENVMAT", "COMBINER_BUMPENVL", "COMBINER_COLORKEY", "COMBINER_CONSTANT",
};

const char *const kMatrixNames[] = {
   "MATRIX_WORLD",  "MATRIX_WORLD1",  "MATRIX_WORLD2",  "MATRIX_WORLD3", "MATRIX_WV",
   "MATRIX_VIEW",   "MATRIX_VP",      "MATRIX_WVP",     "MATRIX_NORMAL", "MATRIX_NORMAL1",
   "MATRIX_NORMAL2", "MATRIX_NORMAL3",
};
// The 12 matrix names take ids 0 to 11, so texture matrices are ids 12 to 19; id 14 prints as
// MATRIX_TEXTURE2.
constexpr uint32 kFirstTextureMatrix = 12, kNumTextureMatrices = 8;

const char *const kLightNames[] = {
   "LIGHT_EYEDIR",  "LIGHT_EYEPOS",      "LIGHT_AMBIENT",     "LIGHT_DIFFUSE",
   "LIGHT_SPECULAR", "LIGHT_ATTENUATION", "LIGHT_SPOT_PARAMS",
};

void StateRef_AppendFormat(DynBuf *out, const char *fmt, ...) PRINTF_DECL(2, 3);

/* One formatted piece of at most 255 characters. */
void
StateRef_AppendFormat(DynBuf *out, const char *fmt, ...)
{
   char piece[256];
   va_list args;
   va_start(args, fmt);
   Str_Vsnprintf(piece, sizeof piece, fmt, args);
   va_end(args);
   // The length is measured on the piece itself, so a text cut to the buffer appends just what
   // fitted, without its terminator.
   DynBuf_Append(out, piece, strlen(piece));
}

// N comes from the table passed in, so the bound follows when a table grows. An id past the end
// gives a fixed word instead of reading beyond the table.
template <size_t N>
const char *
Named(const char *const (&names)[N], uint32 id)
{
   return id < N ? names[id] : "UNKNOWN";
}

void
AppendName(DynBuf *out, const StateRef &ref)
{
   // Kind 0 prints no index; the other three kinds print theirs in brackets.
   switch (ref.kind) {
   case 0:
      if (ref.id >= kFirstClipPlane && ref.id < kFirstClipPlane + kNumClipPlanes) {
         StateRef_AppendFormat(out, "DERIVED_UCP_%u", ref.id - kFirstClipPlane);
      } else {
         StateRef_AppendFormat(out, "%s", Named(kDerivedNames, ref.id));
      }
      break;
   case 1:
      StateRef_AppendFormat(out, "%s[%u]", Named(kCombinerNames, ref.id), ref.index);
      break;
   case 2:
      if (ref.id >= kFirstTextureMatrix && ref.id < kFirstTextureMatrix + kNumTextureMatrices) {
         StateRef_AppendFormat(out, "MATRIX_TEXTURE%u[%u]", ref.id - kFirstTextureMatrix,
                               ref.index);
      } else {
         StateRef_AppendFormat(out, "%s[%u]", Named(kMatrixNames, ref.id), ref.index);
      }
      break;
   case 3:
      StateRef_AppendFormat(out, "%s[%u]", Named(kLightNames, ref.id), ref.index);
      break;
   default:
      NOT_REACHED();
   }
}

const char *
ConstPrefix(uint32 stage)
{
   ASSERT(stage <= 1);
   return stage == 0 ? "VSCONST" : "PSCONST";
}

}  // namespace


char *
StateRef_Dump(uint32 stage, const StateRefTable *table, Shim3DContext *ctx,
              const QEL3dContextState *state, const void *keyBlock)
{
   DynBuf out;
   DynBuf_Init(&out);
   const char *prefix = ConstPrefix(stage);

   /* 1. Guest float constants, with the vertex program's own definitions over them. */
   const StateRefTable *defs = NULL;
   // Only the vertex stage has definitions to lay over the constants. The assertion checks that
   // the lookup leaves the current program as it was, so the definitions belong to the program in
   // use.
   if (stage == 0) {
      Shim3DFFPProgram *before = Shim3DContext_CurrentProgram(SHIM3D_FFP_VS);
      Shim3DContext_LookupFFPPrograms(ctx);
      ASSERT(Shim3DContext_CurrentProgram(SHIM3D_FFP_VS) == before);
      defs = before != NULL && before->refs.numConstDefs != 0 ? &before->refs : NULL;
   }
   const QEL3dShaderConsts &consts = state->shaderConsts[stage];
   for (uint32 n = 0; n < STATEREF_NUM_FLOAT_CONSTS; n++) {
      if (!table->floatConstUsed[n]) {
         continue;
      }
      float v[4];
      // Working on a copy keeps the overrides below out of the context state.
      memcpy(v, consts.floats[n], sizeof v);
      // The loop does not stop at a match, so the last definition of a register wins.
      for (uint32 d = 0; defs != NULL && d < defs->numConstDefs; d++) {
         if (defs->constDefs[d].reg == n) {
            memcpy(v, defs->constDefs[d].value, sizeof v);
         }
      }
      StateRef_AppendFormat(&out, "ref[%u] (", n);
      StateRef_AppendFormat(&out, "%s.%s[%u]", prefix, "FLOAT", n);
      StateRef_AppendFormat(&out, ") = {%f, %f, %f, %f}\n", v[0], v[1], v[2], v[3]);
   }

   /* 2. Every reference, evaluated with a cache of its own. */
   StateRefMatrixCache cache;
   StateRef_InitDerivedCache(&cache);
   // The rows are cleared before evaluation, so a row that the evaluation leaves alone prints as
   // zeros.
   static float values[STATEREF_MAX_REFS][4];
   memset(values, 0, sizeof values);
   StateRef_Evaluate(stage, table, state, keyBlock, &cache, values);
   for (uint32 i = 0; i < table->numRefs; i++) {
      StateRef_AppendFormat(&out, "sref[%u] (", i);
      AppendName(&out, table->refs[i]);
      StateRef_AppendFormat(&out, ") = {%f, %f, %f, %f}\n", values[i][0], values[i][1],
                            values[i][2], values[i][3]);
   }

   /* 3 and 4. Integer and boolean constants. */
   if ((int32)table->intConstMax >= (int32)table->intConstMin) {
      // The signed test above skips an empty range, including a maximum of 0xFFFFFFFF, which
      // counts as -1. The loop starts at 0, not at the minimum, and relies on the used flags.
      for (uint32 n = 0; n <= table->intConstMax && n < STATEREF_NUM_INT_CONSTS; n++) {
         if (table->intConstUsed[n]) {
            const int32 *v = consts.ints[n];
            StateRef_AppendFormat(&out, "iref[%u] (%s.%s[%u]) = {%d, %d, %d, %d}\n", n, prefix,
                                  "INT", n, v[0], v[1], v[2], v[3]);
         }
      }
   }
   if ((int32)table->boolConstMax >= (int32)table->boolConstMin) {
      for (uint32 n = 0; n <= table->boolConstMax && n < STATEREF_NUM_BOOL_CONSTS; n++) {
         if (table->boolConstUsed[n]) {
            ASSERT(consts.bools[n] <= 1);
            StateRef_AppendFormat(&out, "bref[%u] (%s.%s[%u]) = %s\n", n, prefix, "BOOL", n,
                                  consts.bools[n] != 0 ? "true" : "false");
         }
      }
   }
   // The text passes to the caller, so the buffer is not destroyed here.
   return DynBuf_DetachString(&out);
}

#endif  // QEL_DEBUG
