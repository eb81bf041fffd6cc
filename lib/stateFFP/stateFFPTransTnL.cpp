/*
 * stateFFPTransTnL.cpp --
 *
 *    The fixed-function vertex program: what Direct3D 9 does to a vertex
 *    without a guest vertex shader. Inputs by declaration element, the
 *    position (transformed, blended over up to four world matrices, or
 *    rebuilt from pre-transformed window coordinates), user clip
 *    distances, lighting, fog, point size and texture coordinates. Every
 *    value of the state is read through state references.
 */
#include "lib/stateFFP/stateFFPTrans.h"

#include "base/util.h"
#include "lib/stateFFP/stateFFPFrontEnd.h"
#include "lib/stateFFP/stateFFPTransInt.h"
#include "public/zngiSemantic.h"

#include <algorithm>
#include <bit>
#include <cstring>

using namespace ffp;

namespace {

constexpr uint32 kXYZ = ZNGI_MASK_X | ZNGI_MASK_Y | ZNGI_MASK_Z;
constexpr uint32 kXY = ZNGI_MASK_X | ZNGI_MASK_Y;

enum : uint32 { SPACE_CLIP = 0, SPACE_EYE = 1 };
enum : uint32 { LIGHT_POINT = 1, LIGHT_SPOT = 3, LIGHT_DIRECTIONAL = 4 };

// Inputs stay unset when the declaration lacks them. The operands from clipPos to sphereMap are
// caches: the first use emits the computation, later ones reuse the temporary, and after a Release
// the next use emits it again. Of these, lightVec, atten and spot belong to a single light.
struct TnLContext {
   ZNGIEmitter *e;
   const StateFFPVertexKey *key;
   const Shim3DCaps *caps;
   Bool linkage;

   ZNGIOperand posT, pos, normal, color0, color1, blendWeight, fog, psize;
   ZNGIOperand texcoord[8];
   uint32 texcoordCount[8];

   ZNGIOperand posDst, posOut, color0Out, color1Out;

   ZNGIOperand clipPos, eyePos, eyeNormal, lightVec, atten, spot, localView, reflection,
      sphereMap;
   // Sums over the lights of the ambient, diffuse and specular contributions, alive during
   // Lighting.
   ZNGIOperand A, D, S;
};

// reg matters with fixed linkage alone. The callers divide the registers up: position 0, colours
// 1-2, texture coordinates 3-10, fog 11 and point size 12, with clip distances at 13-14 in
// StateFFPTrans_ClipDistances. A new output must not overlap these.
ZNGIOperand
Output(TnLContext *c, uint32 semantic, uint32 index, uint32 reg, uint32 mask)
{
   return c->linkage ? ZNGIEmit_DeclareOutputAt(c->e, semantic, index, reg, mask)
                     : ZNGIEmit_DeclareOutput(c->e, semantic, index, mask);
}

/* dst = src x the matrix reference m (row vectors), over four or three components. */
void
Transform(TnLContext *c, uint32 m, Bool four, ZNGIOperand dst, ZNGIOperand src)
{
   // Computes x * row0 + y * row1 + z * row2, plus w * row3 for four components. The sum builds up
   // in t, and dst is first written by the instruction that finishes it.
   ZNGIEmitter *e = c->e;
   ZNGIOperand row[4];
   for (uint32 r = 0; r < (four ? 4u : 3u); r++) {
      row[r] = ZNGIEmit_MatrixRef(e, m, r);
   }
   ZNGIOperand t = ZNGIEmit_NewTemp(e);
   if (four) {
      ZNGIEmit_MUL(e, t, C(src, 0), row[0]);
      ZNGIEmit_MAD(e, t, C(src, 1), row[1], t);
      ZNGIEmit_MAD(e, t, C(src, 2), row[2], t);
      ZNGIEmit_MAD(e, Mask(dst, ZNGI_MASK_XYZW), C(src, 3), row[3], t);
   } else {
      ZNGIEmit_MUL(e, Mask(t, kXYZ), C(src, 0), row[0]);
      ZNGIEmit_MAD(e, Mask(t, kXYZ), C(src, 1), row[1], t);
      ZNGIEmit_MAD(e, Mask(dst, kXYZ), C(src, 2), row[2], t);
      // The three-component form does not transform w but carries it over from src.
      ZNGIEmit_MOV(e, Mask(dst, ZNGI_MASK_W), src);
   }
   ZNGIEmit_FreeTemp(e, t);
}

/* Sum of W_k (src x M_k) plus (1 - sum W_k) times the last matrix. */
void
VertexBlend(TnLContext *c, const uint32 m[4], Bool four, ZNGIOperand dst, ZNGIOperand src)
{
   // n weights go with n + 1 matrices, the last one weighted by what the others leave: with n = 2
   // and weights 0.5 and 0.3, m[2] gets 0.2. Weights are not normalised, so a sum above 1 gives
   // the last matrix a negative weight.
   ZNGIEmitter *e = c->e;
   const uint32 n = c->key->vertexBlend;
   const ZNGIOperand w = c->blendWeight;
   Transform(c, m[0], four, dst, src);
   if (n == 0) {
      return;
   }
   ZNGIOperand v = ZNGIEmit_NewTemp(e);
   Transform(c, m[1], four, v, src);
   if (n == 1) {
      // w0 * dst + (1 - w0) * v, where dst holds the first transform and v the second.
      ZNGIEmit_LRP(e, dst, C(w, 0), dst, v);
   } else {
      ZNGIEmit_MUL(e, v, v, C(w, 1));
      ZNGIEmit_MAD(e, dst, dst, C(w, 0), v);
      ZNGIOperand s = ZNGIEmit_NewTemp(e);
      uint32 last;
      if (n == 3) {
         Transform(c, m[2], four, v, src);
         ZNGIEmit_MAD(e, dst, v, C(w, 2), dst);
         ZNGIEmit_DP3(e, Mask(s, ZNGI_MASK_X), w, Imm(e, 1.0f));
         last = m[3];
      } else {
         ZNGIEmit_ADD(e, Mask(s, ZNGI_MASK_X), C(w, 0), C(w, 1));
         last = m[2];
      }
      Transform(c, last, four, v, src);
      ZNGIEmit_SUB(e, Mask(s, ZNGI_MASK_X), Imm(e, 1.0f), C(s, 0));
      ZNGIEmit_MAD(e, dst, v, C(s, 0), dst);
      ZNGIEmit_FreeTemp(e, s);
   }
   ZNGIEmit_FreeTemp(e, v);
}

// Returns the position in clip or eye space, emitting it once per space while the cache lasts.
// Without blending a single combined matrix is enough. With blending the vertex is first blended
// into world space and the view or view-projection matrix follows, as one combined matrix cannot
// cover several world matrices.
ZNGIOperand
Position(TnLContext *c, uint32 space)
{
   ZNGIOperand *cached = space == SPACE_CLIP ? &c->clipPos : &c->eyePos;
   if (IsSet(*cached)) {
      return *cached;
   }
   *cached = ZNGIEmit_NewTemp(c->e);
   if (c->key->vertexBlend != 0 && IsSet(c->blendWeight)) {
      static const uint32 world[4] = {STATEREF_MATRIX_WORLD, STATEREF_MATRIX_WORLD1,
                                      STATEREF_MATRIX_WORLD2, STATEREF_MATRIX_WORLD3};
      ZNGIOperand b = ZNGIEmit_NewTemp(c->e);
      VertexBlend(c, world, TRUE, b, c->pos);
      Transform(c, space == SPACE_CLIP ? STATEREF_MATRIX_VP : STATEREF_MATRIX_VIEW, TRUE,
                *cached, b);
      ZNGIEmit_FreeTemp(c->e, b);
   } else {
      Transform(c, space == SPACE_CLIP ? STATEREF_MATRIX_WVP : STATEREF_MATRIX_WV, TRUE, *cached,
                c->pos);
   }
   return *cached;
}

/*
 * Lighting.
 */

ZNGIOperand
MaterialColor(TnLContext *c, uint32 source, uint32 derivedId)
{
   // A source that names a vertex colour the declaration lacks falls through to the material
   // value.
   if (source == 1 && IsSet(c->color0)) {
      return c->color0;
   }
   if (source == 2 && IsSet(c->color1)) {
      return c->color1;
   }
   return ZNGIEmit_DerivedRef(c->e, derivedId);
}

// Returns the eye-space normal, cached after its first use; a vertex without a normal gets the
// constant (0, 0, 1). Blending uses the position's weights. They are present whenever vertexBlend
// is not 0, since StateFFPTrans_GenerateTnL otherwise fails in its position step.
ZNGIOperand
EyeNormal(TnLContext *c)
{
   ZNGIEmitter *e = c->e;
   if (!IsSet(c->normal)) {
      return Imm(e, 0.0f, 0.0f, 1.0f, 0.0f);
   }
   if (IsSet(c->eyeNormal)) {
      return c->eyeNormal;
   }
   static const uint32 normals[4] = {STATEREF_MATRIX_NORMAL, STATEREF_MATRIX_NORMAL1,
                                     STATEREF_MATRIX_NORMAL2, STATEREF_MATRIX_NORMAL3};
   ZNGIOperand n = ZNGIEmit_NewTemp(e);
   c->eyeNormal = n;
   VertexBlend(c, normals, FALSE, n, c->normal);
   if (c->key->normalizeNormals) {
      // n.w is scratch: it takes the squared length, then 1/length, which scales xyz to unit
      // length.
      ZNGIEmit_DP3(e, Mask(n, ZNGI_MASK_W), n, n);
      ZNGIEmit_RSQ(e, Mask(n, ZNGI_MASK_W), C(n, 3));
      ZNGIEmit_MUL(e, Mask(n, kXYZ), n, C(n, 3));
   }
   return n;
}

// Unit vector from the vertex to the eye, which is the origin of eye space: -p / |p|. For p = (0,
// 0, 4), w becomes 1/4 and the result is (0, 0, -1), the constant that ViewVector uses when
// localViewer is off.
ZNGIOperand
LocalViewVector(TnLContext *c)
{
   if (IsSet(c->localView)) {
      return c->localView;
   }
   ZNGIEmitter *e = c->e;
   ZNGIOperand p = Position(c, SPACE_EYE);
   ZNGIOperand v = ZNGIEmit_NewTemp(e);
   c->localView = v;
   ZNGIEmit_DP3(e, Mask(v, ZNGI_MASK_W), p, p);
   ZNGIEmit_RSQ(e, Mask(v, ZNGI_MASK_W), C(v, 3));
   ZNGIEmit_MUL(e, Mask(v, kXYZ), p, Neg(C(v, 3)));
   return v;
}

ZNGIOperand
ViewVector(TnLContext *c)
{
   return c->key->localViewer ? LocalViewVector(c) : Imm(c->e, 0.0f, 0.0f, -1.0f, 0.0f);
}

// Returns the vector from the vertex towards light i. For a positional light w holds 1/distance,
// which Attenuation relies on; a directional light returns its state reference and has no
// distance. The cache is not keyed by i, so it has to be released between lights.
ZNGIOperand
LightVector(TnLContext *c, uint32 type, uint32 i)
{
   ZNGIEmitter *e = c->e;
   if (type == LIGHT_DIRECTIONAL) {
      return ZNGIEmit_LightRef(e, STATEREF_LIGHT_EYEDIR, i);
   }
   if (IsSet(c->lightVec)) {
      return c->lightVec;
   }
   ZNGIOperand p = Position(c, SPACE_EYE);
   ZNGIOperand t = ZNGIEmit_NewTemp(e);
   c->lightVec = t;
   ZNGIEmit_SUB(e, Mask(t, kXYZ), ZNGIEmit_LightRef(e, STATEREF_LIGHT_EYEPOS, i), p);
   ZNGIEmit_DP3(e, Mask(t, ZNGI_MASK_W), t, t);
   ZNGIEmit_RSQ(e, Mask(t, ZNGI_MASK_W), C(t, 3));
   ZNGIEmit_MUL(e, Mask(t, kXYZ), C(t, 3), t);
   return t;
}

// Returns 1 / (a0 + a1 * d + a2 * d^2), or 0 from the range on. The polynomial is evaluated from
// its highest term: with (1, 0, 0.25) and d = 2, 0.25 * 2 + 0 = 0.5, then 0.5 * 2 + 1 = 2, and the
// factor is 0.5.
ZNGIOperand
Attenuation(TnLContext *c, uint32 type, uint32 i)
{
   VERIFY(type != LIGHT_DIRECTIONAL);
   if (IsSet(c->atten)) {
      return C(c->atten, 0);
   }
   ZNGIEmitter *e = c->e;
   ZNGIOperand l = LightVector(c, type, i);
   ZNGIOperand att = ZNGIEmit_LightRef(e, STATEREF_LIGHT_ATTENUATION, i);
   ZNGIOperand a = ZNGIEmit_NewTemp(e);
   c->atten = a;
   // l.w is 1/distance, so its reciprocal is the distance itself.
   ZNGIEmit_RCP(e, Mask(a, ZNGI_MASK_Y), C(l, 3));
   ZNGIEmit_MAD(e, Mask(a, ZNGI_MASK_X), C(att, 2), C(a, 1), C(att, 1));
   ZNGIEmit_MAD(e, Mask(a, ZNGI_MASK_X), C(a, 0), C(a, 1), C(att, 0));
   ZNGIEmit_RCP(e, Mask(a, ZNGI_MASK_X), C(a, 0));
   // The comparison yields a bit mask, and the AND keeps the factor's bits or clears them to 0. It
   // is strict: a vertex exactly at the range in att.w gets no light.
   ZNGIEmit_LT(e, Mask(a, ZNGI_MASK_Z), C(a, 1), C(att, 3));
   ZNGIEmit_AND(e, Mask(a, ZNGI_MASK_X), C(a, 0), C(a, 2));
   return C(a, 0);
}

// Multiplies op in place by the light's attenuation and spot factor; a directional light has
// neither. op is both destination and source, so a caller passing a single component must set the
// write mask and also replicate that component in the swizzle, as Light does for d.y and h.x.
void
ApplyLightFactors(TnLContext *c, uint32 type, uint32 i, ZNGIOperand op)
{
   if (type == LIGHT_DIRECTIONAL) {
      return;
   }
   ZNGIEmitter *e = c->e;
   ZNGIEmit_MUL(e, op, op, Attenuation(c, type, i));
   if (type != LIGHT_SPOT) {
      return;
   }
   if (!IsSet(c->spot)) {
      ZNGIOperand sp = ZNGIEmit_LightRef(e, STATEREF_LIGHT_SPOT_PARAMS, i);
      ZNGIOperand s = ZNGIEmit_NewTemp(e);
      c->spot = s;
      ZNGIOperand sx = Mask(s, ZNGI_MASK_X);
      // The spot factor is clamp((cos + x) * y) ^ z, with cos taken between the light vector and
      // the spot axis. With parameters (-0.5, 2, 1) a cosine of 0.75 gives 0.25 * 2 = 0.5. The
      // clamp comes before the power, so the base is not negative.
      ZNGIEmit_DP3(e, sx, LightVector(c, type, i), ZNGIEmit_LightRef(e, STATEREF_LIGHT_EYEDIR, i));
      ZNGIEmit_ADD(e, sx, C(s, 0), C(sp, 0));
      ZNGIEmit_MUL(e, Sat(sx), C(s, 0), C(sp, 1));
      ZNGIEmit_POW(e, sx, C(s, 0), C(sp, 2));
   }
   ZNGIEmit_MUL(e, op, op, C(c->spot, 0));
}

// Adds light i to the three sums: ambient to A, N.L diffuse to D and N.H specular to S, each
// scaled by the light's factors. The factors and the light vector are cached for these uses and
// released at the end; kept longer, they would be applied to the next light.
void
Light(TnLContext *c, uint32 type, uint32 i)
{
   ZNGIEmitter *e = c->e;
   ZNGIOperand d = ZNGIEmit_NewTemp(e);
   ZNGIOperand n = EyeNormal(c);
   ZNGIOperand l = LightVector(c, type, i);
   ZNGIEmit_DP3(e, Mask(d, ZNGI_MASK_X), l, n);
   ZNGIEmit_MAX(e, Mask(d, ZNGI_MASK_Y), C(d, 0), Imm(e, 0.0f));
   ApplyLightFactors(c, type, i, Swz(Mask(d, ZNGI_MASK_Y), 1, 1, 1, 1));

   ZNGIOperand a = ZNGIEmit_NewTemp(e);
   // The light's ambient is a state reference, so it is copied to a temporary that
   // ApplyLightFactors can multiply in place.
   ZNGIEmit_MOV(e, Mask(a, kXYZ), ZNGIEmit_LightRef(e, STATEREF_LIGHT_AMBIENT, i));
   ApplyLightFactors(c, type, i, Mask(a, kXYZ));
   ZNGIEmit_ADD(e, Mask(c->A, kXYZ), c->A, a);
   ZNGIEmit_MAD(e, Mask(c->D, kXYZ), C(d, 1), ZNGIEmit_LightRef(e, STATEREF_LIGHT_DIFFUSE, i),
                c->D);
   ZNGIEmit_FreeTemp(e, a);

   ZNGIOperand h = ZNGIEmit_NewTemp(e);
   ZNGIEmit_ADD(e, Mask(h, kXYZ), ViewVector(c), LightVector(c, type, i));
   ZNGIEmit_DP3(e, Mask(h, ZNGI_MASK_W), h, h);
   ZNGIEmit_RSQ(e, Mask(h, ZNGI_MASK_W), C(h, 3));
   ZNGIEmit_MUL(e, Mask(h, kXYZ), h, C(h, 3));
   ZNGIOperand hx = Mask(h, ZNGI_MASK_X);
   // The dot product overwrites h.x after reading the half vector. From here on h is scalar
   // scratch: x is the specular term and y the lit mask.
   ZNGIEmit_DP3(e, hx, h, EyeNormal(c));
   ZNGIEmit_MAX(e, hx, C(h, 0), Imm(e, 0.0f));
   ZNGIEmit_POW(e, hx, C(h, 0),
                C(ZNGIEmit_DerivedRef(e, STATEREF_DERIVED_MATERIAL_POWER), 0));
   // d.y is the diffuse factor after attenuation and spot, so a vertex that faces away, is out of
   // range or lies outside the cone gets no highlight even where N.H is positive.
   ZNGIEmit_LT(e, Mask(h, ZNGI_MASK_Y), Imm(e, 0.0f), C(d, 1));
   ZNGIEmit_AND(e, hx, C(h, 1), C(h, 0));
   ApplyLightFactors(c, type, i, Swz(hx, 0, 0, 0, 0));
   ZNGIEmit_MAD(e, Mask(c->S, kXYZ), C(h, 0), ZNGIEmit_LightRef(e, STATEREF_LIGHT_SPECULAR, i),
                c->S);
   ZNGIEmit_FreeTemp(e, h);
   ZNGIEmit_FreeTemp(e, d);
   Release(e, &c->spot);
   Release(e, &c->atten);
   Release(e, &c->lightVec);
}

// Sums the lights, multiplies the sums by the material colours and writes both colour outputs.
// Without a normal the lights are skipped, and the global ambient and emissive terms remain.
void
Lighting(TnLContext *c)
{
   ZNGIEmitter *e = c->e;
   const StateFFPVertexKey *k = c->key;
   c->A = ZNGIEmit_NewTemp(e);
   c->D = ZNGIEmit_NewTemp(e);
   c->S = ZNGIEmit_NewTemp(e);
   ZNGIEmit_MOV(e, Mask(c->A, kXYZ), ZNGIEmit_DerivedRef(e, STATEREF_DERIVED_AMBIENT));
   ZNGIEmit_MOV(e, Mask(c->D, kXYZ), Imm(e, 0.0f));
   ZNGIEmit_MOV(e, Mask(c->S, kXYZ), Imm(e, 0.0f));

   if (IsSet(c->normal)) {
      // The key groups lights by type, and its counts are cumulative: with 2, 3 and 5, lights 0-1
      // are point, 2 is a spot and 3-4 are directional. The ranges are capped at total.
      const uint32 lo = k->pointLightCount, hi = k->pointOrSpotLightCount;
      const uint32 total = std::min<uint32>(k->lightCount, STATEREF_MAX_LIGHTS);
      for (uint32 i = 0; i < std::min(lo, total); i++) {
         Light(c, LIGHT_POINT, i);
      }
      for (uint32 i = lo; i < std::min(hi, total); i++) {
         Light(c, LIGHT_SPOT, i);
      }
      for (uint32 i = hi; i < total; i++) {
         Light(c, LIGHT_DIRECTIONAL, i);
      }
   }

   ZNGIEmit_MUL(e, Mask(c->A, kXYZ),
                MaterialColor(c, k->ambientSource, STATEREF_DERIVED_MATERIAL_AMBIENT), c->A);
   ZNGIOperand md = MaterialColor(c, k->diffuseSource, STATEREF_DERIVED_MATERIAL_DIFFUSE);
   ZNGIEmit_MAD(e, Mask(c->D, kXYZ), md, c->D,
                MaterialColor(c, k->emissiveSource, STATEREF_DERIVED_MATERIAL_EMISSIVE));
   ZNGIEmit_ADD(e, Sat(Mask(c->color0Out, kXYZ)), c->A, c->D);
   // Alpha is not lit: it comes straight from the diffuse colour here and from the specular colour
   // below.
   ZNGIEmit_MOV(e, Sat(Mask(c->color0Out, ZNGI_MASK_W)), md);
   ZNGIOperand ms = MaterialColor(c, k->specularSource, STATEREF_DERIVED_MATERIAL_SPECULAR);
   ZNGIEmit_MUL(e, Sat(Mask(c->color1Out, kXYZ)), ms, c->S);
   ZNGIEmit_MOV(e, Sat(Mask(c->color1Out, ZNGI_MASK_W)), ms);
   Release(e, &c->A);
   Release(e, &c->D);
   Release(e, &c->S);
   // The eye-space values go as well; fog, point size or texture generation emit them again if
   // they need them.
   Release(e, &c->localView);
   Release(e, &c->eyeNormal);
   Release(e, &c->eyePos);
}

/*
 * Fog, point size, texture coordinates.
 */

void
Fog(TnLContext *c)
{
   // Chooses the fog output by precedence: a depth when pixel fog is on, then the vertex fog
   // factor, then the vertex's own fog input, and last the alpha of the second vertex colour, or 0
   // without one.
   ZNGIEmitter *e = c->e;
   const StateFFPVertexKey *k = c->key;
   ZNGIOperand f = Mask(Output(c, ZNGI_SEM_FOG, 0, 11, ZNGI_MASK_XYZW), ZNGI_MASK_X);
   if (k->pixelFogMode != STATEFFPKEY_FOG_NONE) {
      if (IsSet(c->posT)) {
         ZNGIEmit_MOV(e, Sat(f), C(c->posT, k->perspectiveProjection ? 3 : 2));
      } else {
         ZNGIOperand p = Position(c, SPACE_CLIP);
         if (k->perspectiveProjection) {
            // 1/w matches what a pre-transformed vertex delivers, whose w is already the
            // reciprocal.
            ZNGIEmit_RCP(e, f, C(p, 3));
         } else {
            ZNGIEmit_MOV(e, f, C(p, 2));
         }
      }
   } else if (k->vertexFogMode != STATEFFPKEY_FOG_NONE) {
      if (IsSet(c->posT)) {
         // A pre-transformed vertex has no eye-space position to compute a factor from, so the
         // second colour's alpha supplies it.
         ZNGIEmit_MOV(e, f, IsSet(c->color1) ? C(c->color1, 3) : Imm(e, 0.0f));
      } else if (k->rangeFog) {
         /* Range fog: the depth is the eye distance, held in z where the factor reads it. */
         ZNGIOperand p = Position(c, SPACE_EYE);
         ZNGIOperand d = ZNGIEmit_NewTemp(e);
         ZNGIEmit_DP3(e, Mask(d, ZNGI_MASK_Z), p, p);
         Op(e, ZNGI_OP_SQRT, Mask(d, ZNGI_MASK_Z), {C(d, 2)});
         StateFFPTrans_ComputeFog(e, k->vertexFogMode, FALSE, f, d);
         ZNGIEmit_FreeTemp(e, d);
      } else {
         StateFFPTrans_ComputeFog(e, k->vertexFogMode, FALSE, f, Position(c, SPACE_EYE));
      }
   } else if (IsSet(c->fog)) {
      ZNGIEmit_MOV(e, Sat(f), C(c->fog, 0));
   } else {
      ZNGIEmit_MOV(e, f, IsSet(c->color1) ? C(c->color1, 3) : Imm(e, 0.0f));
   }
}

// Takes the size from the vertex if it has one, otherwise from the state, scales it by distance on
// request and clamps it. The clip-space position is freed first, even if no size is written; Fog
// may still read it, so Fog has to run earlier.
void
PointSize(TnLContext *c)
{
   ZNGIEmitter *e = c->e;
   const StateFFPVertexKey *k = c->key;
   Release(e, &c->clipPos);
   if (!k->pointSizeNeeded && !k->pointScaleEnable && !IsSet(c->psize)) {
      return;
   }
   ZNGIOperand ps = ZNGIEmit_NewTemp(e);
   ZNGIOperand out = Mask(Output(c, ZNGI_SEM_PSIZE, 0, 12, ZNGI_MASK_X), ZNGI_MASK_X);
   ZNGIOperand s = IsSet(c->psize) ? c->psize
                                   : ZNGIEmit_DerivedRef(e, STATEREF_DERIVED_POINT_SIZE);
   if (k->pointScaleEnable && IsSet(c->pos)) {
      ZNGIOperand p = Position(c, SPACE_EYE);
      ZNGIOperand scale = ZNGIEmit_DerivedRef(e, STATEREF_DERIVED_POINT_SCALE);
      // ps.x becomes d^2 and ps.y 1/d, the two inputs from which the distance vector below is
      // built.
      ZNGIEmit_DP3(e, Mask(ps, ZNGI_MASK_X), p, p);
      ZNGIEmit_RSQ(e, Mask(ps, ZNGI_MASK_Y), C(ps, 0));
      /* (1, d, d^2, 1/d) */
      ZNGIOperand q = ZNGIEmit_NewTemp(e);
      ShaderTrans_DST(e, q, C(ps, 0), C(ps, 1));
      ZNGIOperand psx = Mask(ps, ZNGI_MASK_X);
      // The size becomes size * scale.w / sqrt(a + b * d + c * d^2). With scale (0, 0, 1, 100), d
      // = 2 and size 3, the dot product is 4, the reciprocal root 0.5, and the result 0.5 * 3 *
      // 100 = 150 before the clamp.
      ZNGIEmit_DP3(e, psx, q, scale);
      ZNGIEmit_FreeTemp(e, q);
      ZNGIEmit_RSQ(e, psx, C(ps, 0));
      ZNGIEmit_MUL(e, psx, C(ps, 0), C(s, 0));
      ZNGIEmit_MUL(e, psx, C(ps, 0), C(scale, 3));
      s = ps;
   }
   ZNGIOperand minmax = ZNGIEmit_DerivedRef(e, STATEREF_DERIVED_POINT_SIZE_MINMAX);
   // The upper limit is applied last, so it wins if the two limits cross.
   ZNGIEmit_MAX(e, Mask(ps, ZNGI_MASK_X), C(s, 0), C(minmax, 0));
   ZNGIEmit_MIN(e, out, C(ps, 0), C(minmax, 1));
   ZNGIEmit_FreeTemp(e, ps);
}

// Mirrors the view vector about the normal: 2 (V.N) N - V. r.x first holds 2 (V.N), and the MAD
// reads it in the instruction that overwrites it. The result is cached for stages that share it
// and for SphereMap.
ZNGIOperand
ReflectionVector(TnLContext *c)
{
   if (IsSet(c->reflection)) {
      return c->reflection;
   }
   ZNGIEmitter *e = c->e;
   ZNGIOperand n = EyeNormal(c);
   ZNGIOperand v = ViewVector(c);
   ZNGIOperand r = ZNGIEmit_NewTemp(e);
   c->reflection = r;
   ZNGIEmit_DP3(e, Mask(r, ZNGI_MASK_X), v, n);
   ZNGIEmit_ADD(e, Mask(r, ZNGI_MASK_X), C(r, 0), C(r, 0));
   ZNGIEmit_MAD(e, Mask(r, kXYZ), C(r, 0), n, Neg(v));
   ZNGIEmit_MOV(e, Mask(r, ZNGI_MASK_W), Imm(e, 1.0f));
   return r;
}

// Turns the reflection into sphere map coordinates: adds -1 to z, normalises, and takes x and y
// from -1..1 to 0..1. A reflection of (0, 0, -1) becomes (0, 0, -2), then (0, 0, -1), and lands at
// the centre (0.5, 0.5).
ZNGIOperand
SphereMap(TnLContext *c)
{
   if (IsSet(c->sphereMap)) {
      return c->sphereMap;
   }
   ZNGIEmitter *e = c->e;
   ZNGIOperand r = ReflectionVector(c);
   ZNGIOperand t = ZNGIEmit_NewTemp(e);
   c->sphereMap = t;
   ZNGIEmit_ADD(e, Mask(t, kXYZ), r, Imm(e, 0.0f, 0.0f, -1.0f, 0.0f));
   ZNGIEmit_DP3(e, Mask(t, ZNGI_MASK_W), t, t);
   ZNGIEmit_RSQ(e, Mask(t, ZNGI_MASK_W), C(t, 3));
   ZNGIEmit_MUL(e, Mask(t, kXYZ), t, C(t, 3));
   ZNGIEmit_MAD(e, Mask(t, kXY), t, Imm(e, 0.5f), Imm(e, 0.5f));
   return t;
}

// Writes output s for each textured stage: picks or generates the source coordinate, then
// multiplies it by the stage's texture matrix if the key gives a component count. count is how
// many source components take part, n how many the matrix produces. Pre-transformed vertices skip
// both generation and matrix.
void
TexCoords(TnLContext *c)
{
   ZNGIEmitter *e = c->e;
   const StateFFPVertexKey *k = c->key;
   for (uint32 s = 0; s < STATEFFPKEY_NUM_STAGES; s++) {
      if ((k->texturedStages & (1u << s)) == 0) {
         continue;
      }
      const StateFFPStageCoords coords = k->stageCoords[s];
      const uint32 index = coords.texCoordIndex;
      ZNGIOperand src;
      uint32 count;
      if (IsSet(c->posT)) {
         src = c->texcoord[index];
         count = 4;
      } else {
         switch (coords.texCoordGen) {
         case 1:
            src = Position(c, SPACE_EYE);
            count = 3;
            break;
         case 2:
            src = EyeNormal(c);
            count = 3;
            break;
         case 3:
            src = ReflectionVector(c);
            count = 3;
            break;
         case 4:
            src = SphereMap(c);
            count = 2;
            break;
         default:
            src = c->texcoord[index];
            count = c->texcoordCount[index];
            break;
         }
      }
      if (!IsSet(src)) {
         src = Imm(e, 0.0f, 0.0f, 0.0f, 1.0f);
      }
      ZNGIOperand out = Output(c, ZNGI_SEM_GENERIC, s, 3 + s, ZNGI_MASK_XYZW);
      const uint32 n = StateFFPKey_TexCoordCount(k, s);
      if (IsSet(c->posT) || n == 0) {
         ZNGIEmit_MOV(e, out, src);
         continue;
      }
      const uint32 m = (1u << n) - 1;
      ZNGIOperand t = ZNGIEmit_NewTemp(e);
      const uint32 matrix = STATEREF_MATRIX_TEXTURE0 + s;
      ZNGIEmit_MUL(e, Mask(t, m), C(src, 0), ZNGIEmit_MatrixRef(e, matrix, 0));
      // With two source components the result is x * row0 + y * row1 + row2, so a 2D translation
      // sits in row 2 of the matrix.
      if (count > 1) {
         ZNGIEmit_MAD(e, Mask(t, m), C(src, 1), ZNGIEmit_MatrixRef(e, matrix, 1), t);
      }
      if (count > 2) {
         ZNGIEmit_MAD(e, Mask(t, m), C(src, 2), ZNGIEmit_MatrixRef(e, matrix, 2), t);
      }
      if (count > 3) {
         ZNGIEmit_MAD(e, Mask(t, m), C(src, 3), ZNGIEmit_MatrixRef(e, matrix, 3), t);
      } else {
         /* The component after the last one the source has is 1. */
         ZNGIEmit_ADD(e, Mask(t, m), ZNGIEmit_MatrixRef(e, matrix, count), t);
      }
      uint32 outMask = m;
      // The projected sample divides by w, so the last component produced is copied into those
      // above it: with n = 3, z becomes the divisor in w. With n = 4, w is already in place.
      if ((k->projectedStages & (1u << s)) && n != 4) {
         ZNGIEmit_MOV(e, Mask(t, ZNGI_MASK_XYZW & ~m), C(t, n - 1));
         outMask = ZNGI_MASK_XYZW;
      }
      ZNGIEmit_MOV(e, Mask(out, outMask), t);
      ZNGIEmit_FreeTemp(e, t);
   }
}

/* Assigns an element's role; FALSE when it has none. */
Bool
AssignRole(TnLContext *c, const StateFFPPackedElement &el, ZNGIOperand in)
{
   // Roles other than colour and texture coordinate exist for usage index 0 alone. If two elements
   // claim the same role, the later one replaces the earlier.
   const uint32 index = el.usageIndex;
   switch (el.usage) {
   case STATEFFPKEY_USAGE_POSITIONT:
      if (index == 0) {
         c->posT = in;
         return TRUE;
      }
      return FALSE;
   case STATEFFPKEY_USAGE_POSITION:
      return index == 0 && (c->pos = in, TRUE);
   case STATEFFPKEY_USAGE_NORMAL:
      return index == 0 && (c->normal = in, TRUE);
   case STATEFFPKEY_USAGE_COLOR:
      if (index == 0) {
         c->color0 = in;
         return TRUE;
      }
      return index == 1 && (c->color1 = in, TRUE);
   case STATEFFPKEY_USAGE_BLENDWEIGHT:
      return index == 0 && (c->blendWeight = in, TRUE);
   case STATEFFPKEY_USAGE_FOG:
      return index == 0 && (c->fog = in, TRUE);
   case STATEFFPKEY_USAGE_PSIZE:
      return index == 0 && (c->psize = in, TRUE);
   case STATEFFPKEY_USAGE_TEXCOORD:
      if (index < 8) {
         c->texcoord[index] = in;
         c->texcoordCount[index] = el.texCoordComponents;
         return TRUE;
      }
      return FALSE;
   default:
      return FALSE;
   }
}

}  // namespace


// Writes one distance per enabled plane, packed without gaps in ascending plane order. For
// planeMask 0x29 (planes 0, 3 and 5) the distances go to x, y and z of the first output.
void
StateFFPTrans_ClipDistances(ZNGIEmitter *emitter, uint32 planeMask, Bool linkage,
                            ZNGIOperand position)
{
   uint32 planes = planeMask & 0x3f;
   const uint32 n = (uint32)std::popcount(planes);
   ZNGIOperand clip[2];
   for (uint32 k = 0; k < 2; k++) {
      if (n > 4 * k) {
         // An output holds four distances: six planes give the masks 0xF and 0x3.
         uint32 mask = (1u << std::min(n - 4 * k, 4u)) - 1;
         clip[k] = linkage ? ZNGIEmit_DeclareOutputAt(emitter, ZNGI_SEM_CLIP_DISTANCE, k, 13 + k,
                                                      mask)
                           : ZNGIEmit_DeclareOutput(emitter, ZNGI_SEM_CLIP_DISTANCE, k, mask);
      }
   }
   for (uint32 j = 0; j < n; j++) {
      uint32 p = (uint32)std::countr_zero(planes);
      planes &= planes - 1;
      ZNGIOperand d = Mask(clip[j / 4], 1u << (j % 4));
      Op(emitter, ZNGI_OP_DP4, d,
         {position, ZNGIEmit_DerivedRef(emitter, STATEREF_DERIVED_UCP_0 + p)});
   }
}


// Emits the vertex program in the numbered steps below and records in inputMap the usage that each
// mapped input register expects. Returns FALSE when the position or its blend weights are missing,
// or when an element with a role lies beyond the map; instructions may have been emitted by then.
// vertexKey may be NULL, but otherwise has to be the block that holds key.
Bool
StateFFPTrans_GenerateTnL(ZNGIEmitter *emitter, const StateFFPKeyBlock *vertexKey,
                          const StateFFPVertexKey *key, const Shim3DCaps *caps,
                          StateFFPVSInputMap *inputMap)
{
   VERIFY(emitter != NULL && key != NULL && caps != NULL && inputMap != NULL);
   VERIFY(vertexKey == NULL || &vertexKey->vertex == key);
   TnLContext ctx;
   memset(&ctx, 0, sizeof ctx);
   TnLContext *c = &ctx;
   c->e = emitter;
   c->key = key;
   c->caps = caps;
   c->linkage = caps->semanticLinkage != 0;
   ZNGIOperand *unset[] = {&c->posT, &c->pos, &c->normal, &c->color0, &c->color1,
                           &c->blendWeight, &c->fog, &c->psize, &c->posDst, &c->posOut,
                           &c->color0Out, &c->color1Out, &c->clipPos, &c->eyePos,
                           &c->eyeNormal, &c->lightVec, &c->atten, &c->spot, &c->localView,
                           &c->reflection, &c->sphereMap, &c->A, &c->D, &c->S};
   for (ZNGIOperand *op : unset) {
      *op = ZNGIEmit_InitOperand();
   }
   for (ZNGIOperand &op : c->texcoord) {
      op = ZNGIEmit_InitOperand();
   }

   /* 1. Outputs. */
   c->posOut = Output(c, ZNGI_SEM_POSITION, 0, 0, ZNGI_MASK_XYZW);
   // With clip planes on, the position is built in a temporary, because the clip distances read it
   // back after it is written.
   c->posDst = key->clipPlaneEnable != 0 ? ZNGIEmit_NewTemp(emitter) : c->posOut;
   c->color0Out = Output(c, ZNGI_SEM_COLOR, 0, 1, ZNGI_MASK_XYZW);
   c->color1Out = Output(c, ZNGI_SEM_COLOR, 1, 2, ZNGI_MASK_XYZW);

   /* 2. Inputs. */
   const uint32 count = std::min(StateFFPKey_ElementCount(key), STATEFFPKEY_MAX_ELEMENTS);
   for (uint32 i = 0; i < count; i++) {
      const StateFFPPackedElement &el = key->elements[i];
      ZNGIOperand in = ZNGIEmit_DeclareVSInput(emitter, i, ZNGI_SEM_GENERIC, i, ZNGI_MASK_XYZW);
      if (caps->convertIntegerInputs) {
         in = ShaderTrans_ConvertVertexInput(emitter, key, el.usage, (uint8)el.usageIndex, in);
      }
      if (i < STATEFFPKEY_INPUT_MAP_ENTRIES) {
         inputMap->entries[i][0] = (uint8)el.usage;
         inputMap->entries[i][1] = (uint8)el.usageIndex;
      }
      if (AssignRole(c, el, in)) {
         /* The input map has no entry for it: the element could not be bound. */
         if (i >= STATEFFPKEY_INPUT_MAP_ENTRIES) {
            return FALSE;
         }
         continue;
      }
      /* No fixed-function role: with fixed linkage it stays unused, else it passes through. */
      if (!c->linkage && el.usage < ZNGISEMANTIC_NUM_USAGES) {
         uint32 semantic, index;
         ZNGISemantic_FromDeclUsage(el.usage, el.usageIndex, &semantic, &index);
         ZNGIEmit_MOV(emitter, ZNGIEmit_DeclareOutput(emitter, semantic, index, ZNGI_MASK_XYZW),
                      in);
      }
   }

   /* 3. Position. */
   if (IsSet(c->posT)) {
      ZNGIOperand pT = c->posT;
      ZNGIOperand inv = ZNGIEmit_DerivedRef(emitter, STATEREF_DERIVED_SCREEN_INV);
      ZNGIOperand t = ZNGIEmit_NewTemp(emitter);
      ZNGIEmit_RCP(emitter, Mask(t, ZNGI_MASK_W), C(pT, 3));
      /* An RHW of 0 draws at the window position without perspective: w is 1. */
      ZNGIOperand zero = ZNGIEmit_NewTemp(emitter);
      ZNGIEmit_EQ(emitter, Mask(zero, ZNGI_MASK_W), C(pT, 3), Imm(emitter, 0.0f));
      ZNGIEmit_MOVC(emitter, Mask(t, ZNGI_MASK_W), C(zero, 3), Imm(emitter, 1.0f), C(t, 3));
      ZNGIEmit_FreeTemp(emitter, zero);
      // Window to clip coordinates: xy * inv.xy + inv.zw. With inv = (2/640, -2/480, -1, 1) the
      // point (320, 120) gives (0, 0.5). These and z are then multiplied by w, which cancels the
      // divide by w after the vertex stage.
      ZNGIEmit_MAD(emitter, Mask(t, kXY), pT, inv, Swz(inv, 2, 3, 2, 3));
      ZNGIEmit_MUL(emitter, Mask(c->posDst, kXY), t, C(t, 3));
      ZNGIEmit_MUL(emitter, Mask(c->posDst, ZNGI_MASK_Z), pT, C(t, 3));
      ZNGIEmit_MOV(emitter, Mask(c->posDst, ZNGI_MASK_W), t);
      ZNGIEmit_FreeTemp(emitter, t);
   } else {
      if (!IsSet(c->pos) || (key->vertexBlend != 0 && !IsSet(c->blendWeight))) {
         return FALSE;
      }
      ZNGIEmit_MOV(emitter, c->posDst, Position(c, SPACE_CLIP));
   }

   /* 4. User clip planes. */
   if (key->clipPlaneEnable != 0) {
      ZNGIEmit_MOV(emitter, c->posOut, c->posDst);
      StateFFPTrans_ClipDistances(emitter, key->clipPlaneEnable, c->linkage, c->posDst);
   }

   /* 5. Colours. */
   if (key->lightingEnable && !IsSet(c->posT)) {
      Lighting(c);
   } else {
      // Unlit vertices without colours get white as the first colour and 0 as the second.
      ZNGIEmit_MOV(emitter, c->color0Out, IsSet(c->color0) ? c->color0 : Imm(emitter, 1.0f));
      ZNGIEmit_MOV(emitter, c->color1Out, IsSet(c->color1) ? c->color1 : Imm(emitter, 0.0f));
   }

   /* 6-8. Fog, point size, texture coordinates. */
   if (key->fogEnable) {
      Fog(c);
   }
   PointSize(c);
   TexCoords(c);
   ZNGIEmit_END(emitter);
   return TRUE;
}
