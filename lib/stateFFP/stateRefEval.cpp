/*
 * stateRefEval.cpp --
 *
 *    Values of state references at draw time (see public/stateRefTable.h):
 *    derived render-state values, texture-stage constants, matrix rows
 *    with a per-context cache of the derived matrices, and light
 *    parameters, computed straight into the caller's CONSTSCRATCH array.
 *
 *    The fixed-function key block is read at two places only: the light
 *    counts of the vertex key and a stage's sampler key in the pixel key.
 */
#include "public/stateRefTable.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qel3dContext.h"
#include "public/svga3d_formats.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace {

/* Byte offsets inside the fixed-function key block. */
constexpr uint32 kVertexKeyLightCounts = 9;   /* low nibble point, high point or spot */
constexpr uint32 kPixelKeySamplers = 200 + 88; /* 16 sampler keys of 8 bytes */
constexpr uint32 kSamplerKeyFormatShift = 18;  /* bits 18-25: the colour-key format */

/* SVGA3D transform types. */
enum : uint32 {
   // These values index state->transforms. The texture matrices fill 4 to 11, so the further world
   // matrices start at 12, apart from the first one.
   TRANSFORM_WORLD = 1,
   TRANSFORM_VIEW = 2,
   TRANSFORM_PROJECTION = 3,
   TRANSFORM_TEXTURE0 = 4,
   TRANSFORM_WORLD1 = 12,
};

/* SVGA3D light types and the words of the light record. */
enum : uint32 { LIGHT_POINT = 1, LIGHT_SPOT = 3, LIGHT_DIRECTIONAL = 4 };
// Offsets count 32-bit words, and all but the type are read as raw float bits. Colours and vectors
// take four words each, so diffuse is words 2 to 5; attenuation takes the three words 24 to 26.
enum : uint32 {
   LIGHT_TYPE = 0,
   LIGHT_DIFFUSE = 2,
   LIGHT_SPECULAR = 6,
   LIGHT_AMBIENT = 10,
   LIGHT_POSITION = 14,
   LIGHT_DIRECTION = 18,
   LIGHT_RANGE = 22,
   LIGHT_FALLOFF = 23,
   LIGHT_ATTENUATION0 = 24,
   LIGHT_THETA = 27,
   LIGHT_PHI = 28,
};

// Reinterprets the bits instead of converting the number: 0x3F800000 becomes 1.0, not
// 1065353216.0.
float
AsFloat(uint32 word)
{
   return std::bit_cast<float>(word);
}

float
RenderStateFloat(const QEL3dContextState *state, uint32 rs)
{
   return AsFloat(state->renderStates[rs]);
}

void
Copy4(const float *src, float out[4])
{
   memcpy(out, src, 4 * sizeof(float));
}

void
Copy4Words(const uint32 *src, float out[4])
{
   memcpy(out, src, 4 * sizeof(float));
}

constexpr uint32 kPixelStage = 1;

/*
 * The linear fog factor's scale and offset: factor = x * depth + y. With
 * no range to fade over, fog per vertex fogs every depth fully; table fog
 * (in the pixel stage) steps at the end, over a distance of 1e-5.
 */
void
LinearFog(const QEL3dContextState *state, Bool table, float out[4])
{
   // Only out[0] and out[1] are written. With start 10 and end 50, d is 40, the scale -0.025 and
   // the offset 1.25, so the factor is 1 at depth 10 and 0 at depth 50.
   const float end = RenderStateFloat(state, QEL3dRS::FOGEND);
   float d = end - RenderStateFloat(state, QEL3dRS::FOGSTART);
   if (d == 0.0f && !table) {
      out[0] = out[1] = 0.0f;
      return;
   }
   if (d == 0.0f) {
      d = 1e-5f;
   }
   out[0] = -1.0f / d;
   out[1] = end / d;
}

/* The row of a 4 x 4 matrix; rows above 3 are not the caller's to ask. */
const float *
Row(const float m[16], uint32 row)
{
   ASSERT(row <= 3);
   // The mask keeps the pointer within the 16 floats whatever the assert does in a given build.
   return &m[4 * (row & 3)];
}

/* out = v x m for a row vector v of four components. */
void
VectorTimesMatrix(const float v[4], const float m[16], float out[4])
{
   for (uint32 j = 0; j < 4; j++) {
      // The brackets fix the order of the additions, which affects float rounding. out must not
      // overlap v or m, since both are still being read after out[0] is written.
      out[j] = ((v[0] * m[j] + v[1] * m[4 + j]) + v[2] * m[8 + j]) + v[3] * m[12 + j];
   }
}

/* Refreshes the matrix of dirtyBit with refresh() when it is stale. */
template <typename F>
void
Refresh(StateRefMatrixCache *cache, uint32 dirtyBit, F refresh)
{
   // Only this bit is cleared, and only after refresh() has run, so a refresh may itself refresh
   // another matrix with a different bit. Whoever changes a transform must set the bits of all
   // matrices derived from it, or the old values are returned.
   if ((cache->dirty & dirtyBit) != 0) {
      refresh();
      cache->dirty &= ~dirtyBit;
   }
}

const float *
Transform(const QEL3dContextState *state, uint32 type)
{
   return state->transforms[type];
}

/*
 * The light record of light number n among the enabled lights, counted
 * by the key's light counts: point lights first, then spot lights, then
 * directional lights, each in slot order. NULL when it does not exist
 * (its references then read zero).
 */
const uint32 *
SelectLight(const QEL3dContextState *state, const void *keyBlock, uint32 n)
{
   ASSERT(n < STATEREF_MAX_LIGHTS);
   // The low nibble counts point lights and the high nibble point and spot lights together. For
   // 0x32, n of 0 and 1 are point lights, 2 is spot light 0 and 3 is directional light 0.
   uint8 counts = ((const uint8 *)keyBlock)[kVertexKeyLightCounts];
   uint32 points = counts & 0xFu, pointsOrSpots = counts >> 4;
   uint32 type = LIGHT_POINT;
   if (n >= pointsOrSpots) {
      type = LIGHT_DIRECTIONAL;
      n -= pointsOrSpots;
   } else if (n >= points) {
      type = LIGHT_SPOT;
      n -= points;
   }
   for (const QEL3dLight &light : state->lights) {
      // The order of the tests matters: n is decremented only for an enabled light of the wanted
      // type, so it counts down matches and not slots.
      if (light.enabled != 0 && light.data[LIGHT_TYPE] == type && n-- == 0) {
         return light.data;
      }
   }
   /* An enabled light of another type counts only in the total: it has no record here. */
   return NULL;
}

}  // namespace


// Marks every cached matrix stale, so the zeros written here are never returned as a result; the
// first request for a matrix computes it.
void
StateRef_InitDerivedCache(StateRefMatrixCache *cache)
{
   memset(cache, 0, sizeof *cache);
   cache->dirty = STATEREF_CACHE_ALL_DIRTY;
}


// Vectors are rows, so the product applies a first and then b: world times view takes a vector
// from world to eye space. The result is built in r, which lets out be the same array as a or b.
void
StateRef_MatrixMultiply(const float a[16], const float b[16], float out[16])
{
   float r[16];
   for (uint32 i = 0; i < 4; i++) {
      VectorTimesMatrix(&a[4 * i], b, &r[4 * i]);
   }
   memcpy(out, r, sizeof r);
}


void
StateRef_MatrixTranspose(const float in[16], float out[16])
{
   // A temporary is needed for transposing in place, where writing one element would destroy its
   // mirror before it was read.
   float r[16];
   for (uint32 i = 0; i < 4; i++) {
      for (uint32 j = 0; j < 4; j++) {
         r[4 * j + i] = in[4 * i + j];
      }
   }
   memcpy(out, r, sizeof r);
}


// Inverts by dividing the adjugate by the determinant. A determinant of exactly 0 leaves out
// untouched, so a caller must preset it with the fallback it wants. out may be m, because nothing
// is written until all of m has been read.
void
StateRef_MatrixInvert(const float m[16], float out[16])
{
   /* Cofactor (i, j): the signed determinant of m without row i and column j. */
   auto cofactor = [m](uint32 i, uint32 j) {
      // r and c list the three rows and columns that remain: leaving out row 1 gives r = 0, 2, 3.
      uint32 r[3], c[3];
      for (uint32 k = 0, n = 0; k < 4; k++) {
         if (k != i) {
            r[n++] = k;
         }
      }
      for (uint32 k = 0, n = 0; k < 4; k++) {
         if (k != j) {
            c[n++] = k;
         }
      }
      auto at = [&](uint32 a, uint32 b) { return m[4 * r[a] + c[b]]; };
      float minor = at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
                    at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
                    at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
      return ((i + j) & 1) != 0 ? -minor : minor;
   };
   float adjugate[16];
   for (uint32 i = 0; i < 4; i++) {
      for (uint32 j = 0; j < 4; j++) {
         // Storing cofactor (i, j) at row j, column i does the transposition that turns cofactors
         // into the adjugate.
         adjugate[4 * j + i] = cofactor(i, j);
      }
   }
   // Expansion along row 0: the cofactors of that row sit in column 0 of the adjugate, at 0, 4, 8
   // and 12. For twice the identity each diagonal cofactor is 8 and the determinant 16, giving 0.5
   // on the diagonal.
   float det = m[0] * adjugate[0] + m[1] * adjugate[4] + m[2] * adjugate[8] + m[3] * adjugate[12];
   if (det == 0.0f) {
      return;
   }
   for (uint32 i = 0; i < 16; i++) {
      out[i] = adjugate[i] / det;
   }
}


// Reorders packed ARGB into red, green, blue, alpha: 0x80FF0000 gives 1, 0, 0 and about 0.502.
void
StateRef_ColorToFloat4(uint32 argb, float out[4])
{
   out[0] = (float)((argb >> 16) & 0xFFu) / 255.0f;
   out[1] = (float)((argb >> 8) & 0xFFu) / 255.0f;
   out[2] = (float)(argb & 0xFFu) / 255.0f;
   out[3] = (float)(argb >> 24) / 255.0f;
}


// Expands a colour packed in the given surface format to red, green, blue, alpha from 0 to 1.
// Formats with no alpha get 1, and luminance is repeated in all three colour components.
void
SVGA3dTexColorToFloatVector(uint32 format, uint32 c, float out[4])
{
   // Cuts out one field and scales it by its largest value: in R5G6B5, 0xF800 has 31 in the red
   // field, and 31 / 31 is 1.
   auto bits = [c](uint32 shift, uint32 width, float max) {
      return (float)((c >> shift) & ((1u << width) - 1)) / max;
   };
   switch (format) {
   case SVGA3D_X8R8G8B8:
   case SVGA3D_A8R8G8B8:
      StateRef_ColorToFloat4(c, out);
      if (format == SVGA3D_X8R8G8B8) {
         // The top byte of this format carries no alpha, so whatever was read from it is replaced
         // by opaque.
         out[3] = 1.0f;
      }
      break;
   case SVGA3D_R5G6B5:
      out[0] = bits(11, 5, 31.0f);
      out[1] = bits(5, 6, 63.0f);
      out[2] = bits(0, 5, 31.0f);
      out[3] = 1.0f;
      break;
   case SVGA3D_X1R5G5B5:
   case SVGA3D_A1R5G5B5:
      out[0] = bits(10, 5, 31.0f);
      out[1] = bits(5, 5, 31.0f);
      out[2] = bits(0, 5, 31.0f);
      out[3] = format == SVGA3D_A1R5G5B5 ? (float)(c >> 15) : 1.0f;
      break;
   case SVGA3D_A4R4G4B4:
      out[0] = bits(8, 4, 15.0f);
      out[1] = bits(4, 4, 15.0f);
      out[2] = bits(0, 4, 15.0f);
      out[3] = (float)(c >> 12) / 15.0f;
      break;
   case SVGA3D_LUMINANCE8:
   case SVGA3D_LUMINANCE8_ALPHA8:
      out[0] = out[1] = out[2] = bits(0, 8, 255.0f);
      out[3] = format == SVGA3D_LUMINANCE8_ALPHA8 ? bits(8, 8, 255.0f) : 1.0f;
      break;
   default:
      // An unlisted format is logged and yields zero in all four components, alpha included, so
      // the caller still gets defined values.
      Log("%s: Format %u not handled. \n", "SVGA3dTexColorToFloatVector", format);
      out[0] = out[1] = out[2] = out[3] = 0.0f;
      break;
   }
}


// Returns a pointer into the cache, not a copy. Asking for row 0 therefore also gives access to
// the whole matrix, which the normal matrix and the world-view-projection product use.
const float *
StateRef_GetWorldView(StateRefMatrixCache *cache, const QEL3dContextState *state, uint32 row)
{
   Refresh(cache, 1u << 0, [&] {
      StateRef_MatrixMultiply(Transform(state, TRANSFORM_WORLD), Transform(state, TRANSFORM_VIEW),
                              cache->worldView);
   });
   return Row(cache->worldView, row);
}


// Computes the inverse transpose of world-view, which keeps normals perpendicular to surfaces
// under uneven scaling: a scale of 2 along x becomes 0.5. A NULL world selects the cached
// world-view matrix; otherwise the product is formed locally. dirtyBit and cached must belong to
// the same matrix.
const float *
StateRef_GetNormalMatrix(StateRefMatrixCache *cache, const QEL3dContextState *state,
                         uint32 row, const float world[16], uint32 dirtyBit, float cached[16])
{
   Refresh(cache, dirtyBit, [&] {
      float worldView[16];
      if (world == NULL) {
         memcpy(worldView, StateRef_GetWorldView(cache, state, 0), sizeof worldView);
      } else {
         StateRef_MatrixMultiply(world, Transform(state, TRANSFORM_VIEW), worldView);
      }
      /* A singular matrix has no inverse: the identity stands in. */
      float inverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
      StateRef_MatrixInvert(worldView, inverse);
      StateRef_MatrixTranspose(inverse, cached);
   });
   return Row(cached, row);
}


// A case writes only the components it has values for; the rest keep what the caller's array held.
// Fog density, for example, sets out[0] alone.
void
StateRef_EvalDerived(const StateRef *ref, const QEL3dContextState *state, float out[4])
{
   const uint32 *rs = state->renderStates;
   switch (ref->id) {
   case STATEREF_DERIVED_SCREEN_INV: {
      float x = (float)state->viewport.x, y = (float)state->viewport.y;
      float w = (float)state->viewport.w, h = (float)state->viewport.h;
      // Scale in the first two components and offset in the last two map pixels to -1 to 1, with y
      // flipped. For x = 100 and w = 800 the scale is 0.0025 and the offset -1.25, so pixel 100
      // maps to -1 and pixel 900 to 1.
      out[0] = 2.0f / w;
      out[1] = -2.0f / h;
      out[2] = -(2.0f * x + w) / w;
      out[3] = (2.0f * y + h) / h;
      break;
   }
   case STATEREF_DERIVED_FOG_LINEAR:
      LinearFog(state, FALSE, out);
      break;
   case STATEREF_DERIVED_FOG_EXP:
      // The divisor is ln 2, so a base-2 exponential of the scaled depth equals the natural
      // exponential of density times depth.
      out[0] = RenderStateFloat(state, QEL3dRS::FOGDENSITY) / 0.693147f;
      break;
   case STATEREF_DERIVED_FOG_EXP2:
      // The divisor is the square root of ln 2, because here the product with depth is squared
      // before the exponential: squaring turns it into ln 2.
      out[0] = RenderStateFloat(state, QEL3dRS::FOGDENSITY) / 0.832555f;
      break;
   case STATEREF_DERIVED_FOG_COLOR:
      StateRef_ColorToFloat4(rs[QEL3dRS::FOGCOLOR], out);
      break;
   case STATEREF_DERIVED_AMBIENT:
      StateRef_ColorToFloat4(rs[QEL3dRS::AMBIENT], out);
      break;
   case STATEREF_DERIVED_MATERIAL_AMBIENT:
   case STATEREF_DERIVED_MATERIAL_DIFFUSE:
   case STATEREF_DERIVED_MATERIAL_SPECULAR:
   case STATEREF_DERIVED_MATERIAL_EMISSIVE: {
      const float *colours[4] = {state->material.ambient, state->material.diffuse,
                                 state->material.specular, state->material.emissive};
      // The array order has to match the order of the four ids, which must be consecutive.
      Copy4(colours[ref->id - STATEREF_DERIVED_MATERIAL_AMBIENT], out);
      break;
   }
   case STATEREF_DERIVED_MATERIAL_POWER:
      out[0] = state->material.shininess;
      break;
   case STATEREF_DERIVED_POINT_SIZE:
      out[0] = RenderStateFloat(state, QEL3dRS::POINTSIZE);
      break;
   case STATEREF_DERIVED_POINT_SCALE:
      out[0] = RenderStateFloat(state, QEL3dRS::POINTSCALE_A);
      out[1] = RenderStateFloat(state, QEL3dRS::POINTSCALE_B);
      out[2] = RenderStateFloat(state, QEL3dRS::POINTSCALE_C);
      // This read is why DepsOf gives point scale the viewport bit.
      out[3] = (float)state->viewport.h;
      break;
   case STATEREF_DERIVED_POINT_SIZE_MINMAX:
      out[0] = RenderStateFloat(state, QEL3dRS::POINTSIZEMIN);
      out[1] = RenderStateFloat(state, QEL3dRS::POINTSIZEMAX);
      break;
   case STATEREF_DERIVED_ALPHAREF:
      // Scales the reference from 0 to 1 up to 0 to 255 and rounds to the nearest whole number:
      // 0.5 gives 127.5, then 128.
      out[0] = floorf(255.0f * RenderStateFloat(state, QEL3dRS::ALPHAREF) + 0.5f);
      break;
   case STATEREF_DERIVED_TEXTUREFACTOR:
      StateRef_ColorToFloat4(rs[QEL3dRS::TEXTUREFACTOR], out);
      break;
   case STATEREF_DERIVED_POINT_RENDERING: {
      Bool ccw = rs[QEL3dRS::FRONTWINDING] == 2;
      Bool cullBack = rs[QEL3dRS::CULLMODE] == 3;
      out[0] = 1.0f;
      out[1] = ccw ? 1.0f : -1.0f;
      // Positive when exactly one of the two tests holds. FRONTWINDING 2 with CULLMODE 3 satisfies
      // both, giving 1 in out[1] and -1 here.
      out[2] = ccw != cullBack ? 1.0f : -1.0f;
      out[3] = rs[QEL3dRS::SHADEMODE] == 1 ? 1.0f : 0.0f;
      break;
   }
   default:
      // The six clip planes share one branch, with the distance from the first id as the plane
      // number.
      if (ref->id >= STATEREF_DERIVED_UCP_0 && ref->id <= STATEREF_DERIVED_UCP_5) {
         Copy4(state->clipPlanes[ref->id - STATEREF_DERIVED_UCP_0], out);
         break;
      }
      NOT_REACHED();
   }
}


void
StateRef_EvalCombiner(const StateRef *ref, const QEL3dContextState *state,
                      const void *keyBlock, float out[4])
{
   // Checked first because the index selects the stage's row of state words on the next line.
   VERIFY(ref->index < QEL3D_NUM_TEXTURE_STAGES);
   const uint32 *ts = state->textureStages[ref->index];
   switch (ref->id) {
   case STATEREF_COMBINER_BUMPENVMAT:
      // Copies four words in a row, so the bump matrix elements must stay adjacent in the stage
      // state.
      Copy4Words(&ts[QEL3dTS::BUMPENVMAT00], out);
      break;
   case STATEREF_COMBINER_BUMPENVL:
      out[0] = AsFloat(ts[QEL3dTS::BUMPENVLSCALE]);
      out[1] = AsFloat(ts[QEL3dTS::BUMPENVLOFFSET]);
      break;
   case STATEREF_COMBINER_COLORKEY: {
      ASSERT(ref->index < 16);
      uint64 sampler;
      // The key block is addressed in bytes, so the 8-byte sampler key is copied out instead of
      // being read through a cast pointer that might be misaligned. Stage 3 reads at 288 + 24 =
      // 312.
      memcpy(&sampler, (const uint8 *)keyBlock + kPixelKeySamplers + 8 * (ref->index & 15),
             sizeof sampler);
      uint32 format = (uint32)(sampler >> kSamplerKeyFormatShift) & 0xFFu;
      // The colour key is a packed value whose layout depends on the texture format, hence the
      // detour through the sampler key.
      SVGA3dTexColorToFloatVector(format, ts[QEL3dTS::COLOR_KEY], out);
      break;
   }
   case STATEREF_COMBINER_CONSTANT:
      StateRef_ColorToFloat4(ts[QEL3dTS::CONSTANT], out);
      break;
   default:
      NOT_REACHED();
   }
}


// One reference yields one matrix row, chosen by ref->index. Plain transforms are read from the
// state, while products and normal matrices go through the cache, where each has its own dirty
// bit: 0 world-view, 1 view-projection, 2 world-view-projection, 3 normal, 4 to 6 the further
// normals.
void
StateRef_EvalMatrix(const StateRef *ref, const QEL3dContextState *state,
                    StateRefMatrixCache *cache, float out[4])
{
   const uint32 row = ref->index;
   const float *value;
   switch (ref->id) {
   case STATEREF_MATRIX_WORLD:
      value = Row(Transform(state, TRANSFORM_WORLD), row);
      break;
   case STATEREF_MATRIX_WORLD1:
   case STATEREF_MATRIX_WORLD2:
   case STATEREF_MATRIX_WORLD3:
      value = Row(Transform(state, TRANSFORM_WORLD1 + ref->id - STATEREF_MATRIX_WORLD1), row);
      break;
   case STATEREF_MATRIX_WV:
      value = StateRef_GetWorldView(cache, state, row);
      break;
   case STATEREF_MATRIX_VIEW:
      value = Row(Transform(state, TRANSFORM_VIEW), row);
      break;
   case STATEREF_MATRIX_VP:
      Refresh(cache, 1u << 1, [&] {
         StateRef_MatrixMultiply(Transform(state, TRANSFORM_VIEW),
                                 Transform(state, TRANSFORM_PROJECTION), cache->viewProjection);
      });
      value = Row(cache->viewProjection, row);
      break;
   case STATEREF_MATRIX_WVP:
      Refresh(cache, 1u << 2, [&] {
         // Building on the cached world-view matrix saves a multiplication when that matrix is
         // already fresh, and refreshes it here when it is not.
         StateRef_MatrixMultiply(StateRef_GetWorldView(cache, state, 0),
                                 Transform(state, TRANSFORM_PROJECTION),
                                 cache->worldViewProjection);
      });
      value = Row(cache->worldViewProjection, row);
      break;
   case STATEREF_MATRIX_NORMAL:
      value = StateRef_GetNormalMatrix(cache, state, row, NULL, 1u << 3, cache->normal);
      break;
   case STATEREF_MATRIX_NORMAL1:
   case STATEREF_MATRIX_NORMAL2:
   case STATEREF_MATRIX_NORMAL3: {
      // k selects the transform, the dirty bit and the cache entry together, so the three must
      // stay in step. For NORMAL2, k is 1: transform 13, bit 5 and normalWorld[1].
      uint32 k = ref->id - STATEREF_MATRIX_NORMAL1;
      value = StateRef_GetNormalMatrix(cache, state, row, Transform(state, TRANSFORM_WORLD1 + k),
                                       1u << (4 + k), cache->normalWorld[k]);
      break;
   }
   default:
      // Whatever has no case of its own must be a texture matrix; the check comes before the id is
      // turned into a transform index from 4 to 11.
      VERIFY(ref->id >= STATEREF_MATRIX_TEXTURE0 && ref->id <= STATEREF_MATRIX_TEXTURE7);
      value = Row(Transform(state, TRANSFORM_TEXTURE0 + ref->id - STATEREF_MATRIX_TEXTURE0), row);
      break;
   }
   Copy4(value, out);
}


void
StateRef_EvalLight(const StateRef *ref, const QEL3dContextState *state, const void *keyBlock,
                   float out[4])
{
   const uint32 *light = SelectLight(state, keyBlock, ref->index);
   if (light == NULL) {
      // Zeros stand for a light that was not found, so its colours add nothing and the later code
      // may rely on a valid record.
      out[0] = out[1] = out[2] = out[3] = 0.0f;
      return;
   }
   auto f = [light](uint32 word) { return AsFloat(light[word]); };
   const float *view = Transform(state, TRANSFORM_VIEW);
   switch (ref->id) {
   case STATEREF_LIGHT_EYEDIR: {
      // The fourth component is 0 so that the view matrix rotates the direction without applying
      // its translation.
      const float dir[4] = {f(LIGHT_DIRECTION), f(LIGHT_DIRECTION + 1), f(LIGHT_DIRECTION + 2), 0};
      float eye[4];
      VectorTimesMatrix(dir, view, eye);
      float length = sqrtf(eye[0] * eye[0] + eye[1] * eye[1] + eye[2] * eye[2]);
      // A zero direction keeps a scale of 0 and yields a zero vector instead of dividing by zero.
      float scale = length == 0.0f ? 0.0f : 1.0f / length;
      for (uint32 i = 0; i < 3; i++) {
         // The sign is reversed so the vector points against the light's direction. With an
         // identity view, direction (0, 0, 2) has length 2 and gives (0, 0, -1).
         out[i] = -eye[i] * scale;
      }
      out[3] = f(LIGHT_DIRECTION + 3);
      break;
   }
   case STATEREF_LIGHT_EYEPOS: {
      // The fourth component is 1 here, unlike for the direction, so that the view translation
      // moves the position.
      const float pos[4] = {f(LIGHT_POSITION), f(LIGHT_POSITION + 1), f(LIGHT_POSITION + 2), 1};
      VectorTimesMatrix(pos, view, out);
      break;
   }
   case STATEREF_LIGHT_AMBIENT:
      Copy4Words(&light[LIGHT_AMBIENT], out);
      break;
   case STATEREF_LIGHT_DIFFUSE:
      Copy4Words(&light[LIGHT_DIFFUSE], out);
      break;
   case STATEREF_LIGHT_SPECULAR:
      Copy4Words(&light[LIGHT_SPECULAR], out);
      break;
   case STATEREF_LIGHT_ATTENUATION:
      out[0] = f(LIGHT_ATTENUATION0);
      out[1] = f(LIGHT_ATTENUATION0 + 1);
      out[2] = f(LIGHT_ATTENUATION0 + 2);
      // The range shares this register because the three attenuation factors leave the fourth
      // component free.
      out[3] = f(LIGHT_RANGE);
      break;
   case STATEREF_LIGHT_SPOT_PARAMS: {
      // Both angles span the full cone in radians, so they are halved. Adding out[0] to the cosine
      // of an angle and multiplying by out[1] gives 0 at the outer edge and 1 at the inner. For
      // theta 60 and phi 90 degrees the values are about -0.707 and 6.29.
      float cosPhi = cosf(f(LIGHT_PHI) / 2.0f);
      out[0] = -cosPhi;
      out[1] = 1.0f / (cosf(f(LIGHT_THETA) / 2.0f) - cosPhi);
      out[2] = f(LIGHT_FALLOFF);
      break;
   }
   default:
      NOT_REACHED();
   }
}


// Evaluates the stored references in table order, so out needs room for numRefs entries. The kinds
// handled are the four DepsOf accepts; guest constants are tracked by their own functions and
// never enter refs through StateRef_Add.
void
StateRef_Evaluate(uint32 stage, const StateRefTable *table, const QEL3dContextState *state,
                  const void *keyBlock, StateRefMatrixCache *cache, float (*out)[4])
{
   for (uint32 i = 0; i < table->numRefs; i++) {
      const StateRef *ref = &table->refs[i];
      switch (ref->kind) {
      case STATEREF_DERIVED:
         // Linear fog is the one value that depends on the stage: an empty fog range must give a
         // step in the pixel stage but full fog in the other. StateRef_EvalDerived has no stage
         // argument, so the choice is made here.
         if (ref->id == STATEREF_DERIVED_FOG_LINEAR && stage == kPixelStage) {
            LinearFog(state, TRUE, out[i]);
         } else {
            StateRef_EvalDerived(ref, state, out[i]);
         }
         break;
      case STATEREF_COMBINER:
         StateRef_EvalCombiner(ref, state, keyBlock, out[i]);
         break;
      case STATEREF_MATRIX:
         StateRef_EvalMatrix(ref, state, cache, out[i]);
         break;
      case STATEREF_LIGHT:
         StateRef_EvalLight(ref, state, keyBlock, out[i]);
         break;
      default:
         NOT_REACHED();
      }
   }
}
