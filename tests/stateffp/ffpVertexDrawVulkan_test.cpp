/*
 * Fixed-function vertex programs drawn on the software device against a
 * model of the Direct3D 9 vertex pipeline written from its public
 * equations: row-vector transforms and vertex blending, ambient, diffuse
 * and Blinn-Phong specular lighting with attenuation, range and spot
 * cones, vertex and pixel fog, texture-coordinate generation and transforms, and
 * the point-size clamp. Each vertex is drawn as a one-pixel point, so the
 * pixel under it holds the vertex's own result.
 */
#include "tests/stateffp/ffpDraw.h"

#include <bit>
#include <cmath>
#include <functional>
#include <string>

using namespace ffptest;

namespace {

using V4 = std::array<float, 4>;
using M4 = std::array<float, 16>;

// This must agree with the members of Vertex, the element list in SetUp and the order in which
// DrawPoints appends them. Each input is four floats, so one vertex takes 24.
constexpr uint32 kInputs = 6; /* position, normal, colour 0, colour 1, weights, texcoord 0 */
// PointSizeIsClamped takes each pixel that differs from this value as covered, so a drawn colour
// must not pack to the same word.
constexpr uint32 kClear = 0x01020304;

struct Vertex {
   V4 pos, normal, color0, color1, weight, tex;
};

// Multiplies a row vector by a matrix stored row by row, so a translation sits in elements 12 to
// 14: {0, 0, 0, 1} through Translate(1, 2, 3) gives {1, 2, 3, 1}.
V4
Mul(const V4 &v, const M4 &m)
{
   V4 r;
   for (uint32 j = 0; j < 4; j++) {
      r[j] = v[0] * m[j] + v[1] * m[4 + j] + v[2] * m[8 + j] + v[3] * m[12 + j];
   }
   return r;
}

// With row vectors the left matrix applies first: Mul(v, MatMul(a, b)) equals Mul(Mul(v, a), b),
// apart from rounding.
M4
MatMul(const M4 &a, const M4 &b)
{
   M4 r{};
   for (uint32 i = 0; i < 4; i++) {
      for (uint32 j = 0; j < 4; j++) {
         for (uint32 k = 0; k < 4; k++) {
            r[4 * i + j] += a[4 * i + k] * b[4 * k + j];
         }
      }
   }
   return r;
}

/* The inverse transpose of the upper 3 x 3 (normals go through it). */
M4
NormalMatrix(const M4 &m)
{
   // Divides the cofactors by the determinant, in double to keep rounding out of the expected
   // values. The 3 x 3 part must be invertible. For Scale(2, 1, 1) the first entry is 1 / 2, so
   // the x of a normal is halved where a position's x is doubled.
   double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
   double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
   M4 r{};
   r[0] = (float)((e * i - f * h) / det);
   r[1] = (float)(-(d * i - f * g) / det);
   r[2] = (float)((d * h - e * g) / det);
   r[4] = (float)(-(b * i - c * h) / det);
   r[5] = (float)((a * i - c * g) / det);
   r[6] = (float)(-(a * h - b * g) / det);
   r[8] = (float)((b * f - c * e) / det);
   r[9] = (float)(-(a * f - c * d) / det);
   r[10] = (float)((a * e - b * d) / det);
   r[15] = 1;
   return r;
}

float
Dot3(const V4 &a, const V4 &b)
{
   return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Scales x, y and z and leaves w as it was. The length must not be zero.
V4
Normalized(V4 v)
{
   float l = sqrtf(Dot3(v, v));
   for (uint32 i = 0; i < 3; i++) {
      v[i] /= l;
   }
   return v;
}

float
Sat(float x)
{
   return std::min(1.0f, std::max(0.0f, x));
}

M4
Translate(float x, float y, float z)
{
   return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

M4
Scale(float x, float y, float z)
{
   return {x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1};
}

/* A rotation about z by a. */
M4
RotateZ(float a)
{
   // With row vectors a positive angle turns +x towards +y: {1, 0, 0, 0} becomes {cos a, sin a, 0,
   // 0}.
   return {cosf(a), sinf(a), 0, 0, -sinf(a), cosf(a), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

/* The light record words of the context state. */
enum : uint32 {
   // Offsets count 32-bit words. Each colour takes four words, for example 2 to 5 for diffuse.
   // Position and direction also start four words apart, but AddLight writes three words of each.
   L_TYPE = 0, L_DIFFUSE = 2, L_SPECULAR = 6, L_AMBIENT = 10, L_POSITION = 14, L_DIRECTION = 18,
   L_RANGE = 22, L_FALLOFF = 23, L_ATT0 = 24, L_THETA = 27, L_PHI = 28,
};

// Types 1, 3 and 4 are point, spot and directional. theta and phi are full cone angles in radians;
// Lit halves them before taking the cosine.
struct Light {
   uint32 type;
   V4 diffuse, specular, ambient;
   V4 position, direction;
   float range, falloff, att[3], theta, phi;
};

// The scene is held twice: in the context state, from which the generated programs get their
// constants, and in the members here, from which the model computes the expected colours. A test
// that changes one has to change the other, or the comparison means nothing.
class FFPVertexDraw : public FFPDrawOnDevice {
protected:
   void SetUp() override
   {
      FFPDrawOnDevice::SetUp();
      block = DefaultBlock();
      SetElements(&block, {Packed(STATEFFPKEY_USAGE_POSITION, 0), Packed(STATEFFPKEY_USAGE_NORMAL, 0),
                           Packed(STATEFFPKEY_USAGE_COLOR, 0), Packed(STATEFFPKEY_USAGE_COLOR, 1),
                           Packed(STATEFFPKEY_USAGE_BLENDWEIGHT, 0),
                           Packed(STATEFFPKEY_USAGE_TEXCOORD, 0, 2)});
      block.vertex.topologyClass = STATEFFPKEY_TOPOLOGY_POINTS;
      block.vertex.pointSizeNeeded = 1;
      /* Three pixels wide: the pixel under the vertex is covered wherever in it the vertex falls. */
      SetRS(QEL3dRS::POINTSIZE, 3.0f);
      SetRS(QEL3dRS::POINTSIZEMIN, 1.0f);
      SetRS(QEL3dRS::POINTSIZEMAX, 64.0f);
      world[0] = RotateZ(0.3f);
      // The four world matrices differ, so a wrong index or weight moves the vertex. This one
      // scales unevenly, which makes the inverse transpose for normals differ from the plain
      // matrix.
      world[1] = MatMul(Scale(1.2f, 0.8f, 1.0f), Translate(0.1f, -0.05f, 0.2f));
      world[2] = Translate(-0.1f, 0.15f, 0.0f);
      world[3] = RotateZ(-0.2f);
      view = Translate(0.0f, 0.0f, 3.0f);
      /* An affine projection, so fog depth and pixel positions are easy to follow. */
      proj = Scale(0.4f, 0.4f, 0.1f);
      // Slot numbers of the transforms: the four world matrices are not adjacent, as the first is
      // in slot 1 and the others are in 12 to 14. View and projection take 2 and 3.
      const uint32 worldTransform[4] = {1, 12, 13, 14};
      for (uint32 k = 0; k < 4; k++) {
         SetMatrix(worldTransform[k], world[k]);
      }
      SetMatrix(2, view);
      SetMatrix(3, proj);
      material = {{0.6f, 0.7f, 0.8f, 0.9f}, {0.3f, 0.2f, 0.4f, 1.0f}, {0.9f, 0.8f, 0.5f, 0.6f},
                  {0.05f, 0.1f, 0.0f, 0.0f}, 8.0f};
      ApplyMaterial();
   }

   void SetRS(uint32 rs, float v) { state->renderStates[rs] = std::bit_cast<uint32>(v); }

   void SetMatrix(uint32 transform, const M4 &m)
   {
      memcpy(state->transforms[transform], m.data(), sizeof(float) * 16);
      // Values derived from the previous matrices may be cached, so they are marked stale whenever
      // a matrix changes.
      cache.dirty = STATEREF_CACHE_ALL_DIRTY;
   }

   void ApplyMaterial()
   {
      QEL3dMaterial &m = state->material;
      memcpy(m.diffuse, material.diffuse.data(), 16);
      memcpy(m.ambient, material.ambient.data(), 16);
      memcpy(m.specular, material.specular.data(), 16);
      memcpy(m.emissive, material.emissive.data(), 16);
      m.shininess = material.power;
   }

   // Writes the light to the next slot of the context state, keeps a copy for the model and
   // recounts the key's totals. Slots follow the order of the calls, which need not be the key's
   // order: directional, point, spot gives counts of 3, 1 and 2.
   void AddLight(const Light &l)
   {
      QEL3dLight &rec = state->lights[lights.size()];
      rec.enabled = 1;
      auto put = [&rec](uint32 word, const V4 &v, uint32 n = 4) {
         for (uint32 i = 0; i < n; i++) {
            rec.data[word + i] = std::bit_cast<uint32>(v[i]);
         }
      };
      rec.data[L_TYPE] = l.type;
      put(L_DIFFUSE, l.diffuse);
      put(L_SPECULAR, l.specular);
      put(L_AMBIENT, l.ambient);
      put(L_POSITION, l.position, 3);
      put(L_DIRECTION, l.direction, 3);
      rec.data[L_RANGE] = std::bit_cast<uint32>(l.range);
      rec.data[L_FALLOFF] = std::bit_cast<uint32>(l.falloff);
      // The three attenuation factors occupy adjacent words, so they go through put as a vector
      // with an unused fourth value.
      put(L_ATT0, {l.att[0], l.att[1], l.att[2], 0}, 3);
      rec.data[L_THETA] = std::bit_cast<uint32>(l.theta);
      rec.data[L_PHI] = std::bit_cast<uint32>(l.phi);
      lights.push_back(l);
      /* The key counts them points first, then spots, then the rest. */
      uint32 points = 0, spots = 0;
      for (const Light &x : lights) {
         points += x.type == 1;
         spots += x.type == 3;
      }
      block.vertex.lightCount = (uint32)lights.size();
      block.vertex.pointLightCount = points;
      block.vertex.pointOrSpotLightCount = points + spots;
   }

   /* The blended world position or normal of the model. */
   V4 Blend(const Vertex &v, const V4 &p, bool normal) const
   {
      // Computes the result of a single matrix k. Positions go through world and then view.
      // Normals go through the inverse transpose of the two combined, with w set to zero so that
      // no translation reaches them.
      auto one = [&](uint32 k) {
         if (!normal) {
            return Mul(Mul(p, world[k]), view);
         }
         V4 q = Mul({p[0], p[1], p[2], 0}, NormalMatrix(MatMul(world[k], view)));
         q[3] = p[3];
         return q;
      };
      const uint32 n = block.vertex.vertexBlend;
      V4 r{};
      // n weights drive n + 1 matrices, and the last matrix takes what is left of 1. Weights 0.6
      // and 0.25 with n = 2 leave 0.15 for world[2]. With n = 0 the loop runs once with weight 1,
      // which is the unblended case.
      float rest = 1.0f;
      for (uint32 k = 0; k <= n; k++) {
         float w = k < n ? v.weight[k] : rest;
         rest -= k < n ? v.weight[k] : 0.0f;
         V4 q = one(k);
         for (uint32 i = 0; i < 4; i++) {
            r[i] += w * q[i];
         }
      }
      return r;
   }

   V4 EyePosition(const Vertex &v) const { return Blend(v, v.pos, false); }

   V4 EyeNormal(const Vertex &v) const
   {
      // Scaling or blending can change the length of a normal. It is restored to one only when the
      // key asks for it, and the lighting sums otherwise use the length as it comes.
      V4 n = Blend(v, v.normal, true);
      return block.vertex.normalizeNormals ? Normalized(n) : n;
   }

   V4 ViewVector(const Vertex &v) const
   {
      // Without a local viewer each vertex uses the same direction towards the eye, -z, because
      // the scene lies at positive z in eye space.
      if (!block.vertex.localViewer) {
         return {0, 0, -1, 0};
      }
      V4 e = EyePosition(v);
      return Normalized({-e[0], -e[1], -e[2], 0});
   }

   V4 MaterialColor(uint32 source, const Vertex &v, const V4 &m) const
   {
      return source == 1 ? v.color0 : source == 2 ? v.color1 : m;
   }

   /* Colour 0 and colour 1 of the lighting model. */
   std::pair<V4, V4> Lit(const Vertex &v) const
   {
      const StateFFPVertexKey &k = block.vertex;
      // Unpacks red, green and blue from the ambient render state: 0x00202830 gives 32, 40 and 48
      // out of 255. The byte above them is ignored.
      V4 ga = {(float)((state->renderStates[QEL3dRS::AMBIENT] >> 16) & 0xFF) / 255,
               (float)((state->renderStates[QEL3dRS::AMBIENT] >> 8) & 0xFF) / 255,
               (float)(state->renderStates[QEL3dRS::AMBIENT] & 0xFF) / 255, 0};
      V4 A = ga, D{}, S{};
      V4 eye = EyePosition(v), n = EyeNormal(v), view4 = ViewVector(v);
      for (const Light &l : lights) {
         V4 L;
         float att = 1.0f, spot = 1.0f;
         // Lighting is done in eye space, so directions go through the view matrix with w = 0. A
         // point light has no direction and gets no usable vector here; only the directional and
         // spot branches read it.
         V4 dirEye = Normalized(Mul({l.direction[0], l.direction[1], l.direction[2], 0}, this->view));
         if (l.type == 4) {
            L = {-dirEye[0], -dirEye[1], -dirEye[2], 0};
         } else {
            V4 lp = Mul({l.position[0], l.position[1], l.position[2], 1}, this->view);
            V4 d = {lp[0] - eye[0], lp[1] - eye[1], lp[2] - eye[2], 0};
            float dist = sqrtf(Dot3(d, d));
            L = Normalized(d);
            // A vertex at or beyond the range gets nothing. Inside it the divisor is a quadratic
            // in the distance: factors 0.5, 0.2 and 0.05 at distance 2 give 1 / (0.5 + 0.4 + 0.2),
            // about 0.91.
            att = dist < l.range ? 1.0f / (l.att[0] + l.att[1] * dist + l.att[2] * dist * dist) : 0;
            if (l.type == 3) {
               // L points from the vertex to the light, so the sign is turned to get the cosine of
               // the angle between the spot's axis and the ray to the vertex.
               float rho = -Dot3(L, dirEye);
               float cosTheta = cosf(l.theta / 2), cosPhi = cosf(l.phi / 2);
               // Full light inside the inner cone, none outside the outer one, and a power curve
               // between. With theta 0.4, phi 1.2 and falloff 1.5 the cosines are about 0.980 and
               // 0.825, so a rho of 0.9 gives about 0.48 to the power 1.5, or 0.34.
               spot = rho > cosTheta  ? 1.0f
                      : rho <= cosPhi ? 0.0f
                                      : powf((rho - cosPhi) / (cosTheta - cosPhi), l.falloff);
            }
         }
         float f = att * spot;
         float ndotl = std::max(Dot3(n, L), 0.0f);
         V4 h = Normalized({view4[0] + L[0], view4[1] + L[1], view4[2] + L[2], 0});
         // A surface that faces away from the light, or that the light does not reach, gets no
         // highlight, even where the halfway vector would give one.
         float s = ndotl * f > 0 ? powf(std::max(Dot3(n, h), 0.0f), material.power) : 0.0f;
         for (uint32 i = 0; i < 3; i++) {
            // The ambient part of a light is reduced by attenuation and spot cone but not by the
            // angle of the surface.
            A[i] += f * l.ambient[i];
            D[i] += f * ndotl * l.diffuse[i];
            S[i] += f * s * l.specular[i];
         }
      }
      V4 ma = MaterialColor(k.ambientSource, v, material.ambient);
      V4 md = MaterialColor(k.diffuseSource, v, material.diffuse);
      V4 ms = MaterialColor(k.specularSource, v, material.specular);
      V4 me = MaterialColor(k.emissiveSource, v, material.emissive);
      V4 c0, c1;
      for (uint32 i = 0; i < 3; i++) {
         c0[i] = Sat(ma[i] * A[i] + md[i] * D[i] + me[i]);
         c1[i] = Sat(ms[i] * S[i]);
      }
      // Lights do not affect alpha: colour 0 takes it from the diffuse source and colour 1 from
      // the specular source.
      c0[3] = Sat(md[3]);
      c1[3] = Sat(ms[3]);
      return {c0, c1};
   }

   /* The pixel a vertex lands on. */
   std::pair<uint32, uint32> PixelOf(const Vertex &v) const
   {
      // Divides by w and maps -1 to 1 onto the target with y pointing down. On a target of 32
      // pixels, clip x = 0.5 and y = 0.5 with w = 1 lands on pixel (24, 8).
      V4 clip = Mul(EyePosition(v), proj);
      float x = (clip[0] / clip[3] + 1) * 0.5f * kTargetSize;
      float y = (1 - clip[1] / clip[3]) * 0.5f * kTargetSize;
      EXPECT_TRUE(x >= 0 && y >= 0 && x < kTargetSize && y < kTargetSize) << x << "," << y;
      return {std::min((uint32)x, kTargetSize - 1), std::min((uint32)y, kTargetSize - 1)};
   }

   /* Draws the vertices as points with the key's vertex program and pixel program ps. */
   std::vector<uint32> DrawPoints(const std::vector<Vertex> &vertices, const Generated *ps = nullptr)
   {
      Finalise(&block);
      // Has to follow Finalise, which overwrites texturedStages from the pixel stages. A test with
      // its own pixel program has no stage that samples, so it adds the bits here.
      block.vertex.texturedStages |= texturedStages;
      Shim3DCaps caps = Caps();
      Generated vs = VertexProgram(block, caps);
      Generated pixel = ps != nullptr ? *ps : PixelProgram(block, caps);
      EXPECT_TRUE(vs.ok && pixel.ok);
      DrawSetup s;
      s.vs = {ZNGI_KIND_VERT, vs.words, vs.refs};
      s.ps = {ZNGI_KIND_FRAG, pixel.words, pixel.refs};
      s.numInputs = kInputs;
      s.topology = VK_PRIMITIVE_TOPOLOGY_POINT_LIST;
      for (const Vertex &v : vertices) {
         // The order must be that of the element list in SetUp, since the inputs are matched by
         // position in the stream.
         for (const V4 *a : {&v.pos, &v.normal, &v.color0, &v.color1, &v.weight, &v.tex}) {
            s.vertices.insert(s.vertices.end(), a->begin(), a->end());
         }
      }
      s.clear = kClear;
      return Draw(s);
   }

   /* Stage 0 selects colour 0 (diffuse) or colour 1 (specular) in all four channels. */
   void SelectColor(uint32 index)
   {
      // Both arguments name the same source, and alpha selects it too, so the pixel shows the
      // chosen colour unchanged in its four channels.
      uint32 arg = index == 0 ? ARG_DIFFUSE : ARG_SPECULAR;
      block.pixel.stageOps[0] = {2, 0, arg, arg, 2, 0, 0, arg, arg, 0};
   }

   std::vector<Vertex> SomeVertices() const
   {
      std::vector<Vertex> vs;
      // The points are spread over the target because each is read back at its own pixel. Colours,
      // normals, weights and coordinates vary with the index, so a mix-up between vertices shows
      // as well.
      const float xy[4][2] = {{-0.9f, -0.7f}, {0.45f, 0.8f}, {1.1f, -0.35f}, {-0.2f, 0.3f}};
      for (uint32 i = 0; i < 4; i++) {
         Vertex v{};
         v.pos = {xy[i][0], xy[i][1], 0.3f * (float)i - 0.4f, 1.0f};
         v.normal = Normalized({0.2f * (float)i - 0.3f, 0.5f, -1.0f, 0.0f});
         v.color0 = {0.2f + 0.1f * (float)i, 0.5f, 0.7f, 0.4f + 0.1f * (float)i};
         v.color1 = {0.6f, 0.3f + 0.1f * (float)i, 0.2f, 0.5f};
         // The weights add up to less than 1 for each vertex, from 0.95 for the first to 0.65 for
         // the last, so the last blend matrix keeps a share even with three weights.
         v.weight = {0.6f - 0.1f * (float)i, 0.25f, 0.1f, 0};
         v.tex = {0.25f * (float)i, 0.75f, 0, 1};
         vs.push_back(v);
      }
      return vs;
   }

   /* Checks every vertex's pixel against want(v). */
   void Expect(const std::vector<Vertex> &vertices, const std::vector<uint32> &pixels,
               const std::function<V4(const Vertex &)> &want)
   {
      // The pixel is looked up where the model places the vertex, so a transform that puts the
      // point clearly elsewhere fails here even if its colour is right.
      for (uint32 i = 0; i < vertices.size(); i++) {
         auto [x, y] = PixelOf(vertices[i]);
         V4 w = want(vertices[i]);
         EXPECT_TRUE(Near(Pixel(pixels, x, y), w.data())) << "vertex " << i << " at " << x << ","
                                                          << y;
      }
   }

   /* Stages whose coordinates the pixel program reads though its stages do not sample. */
   uint8 texturedStages = 0;
   // The model's copies of the matrices; SetMatrix writes the context state alone, so SetUp fills
   // these first.
   M4 world[4], view, proj;
   struct {
      V4 diffuse, ambient, specular, emissive;
      float power;
   } material;
   std::vector<Light> lights;
};

TEST_F(FFPVertexDraw, TransformAndVertexColours)
{
   auto vertices = SomeVertices();
   for (uint32 index : {0u, 1u}) {
      SelectColor(index);
      Expect(vertices, DrawPoints(vertices),
             [index](const Vertex &v) { return index == 0 ? v.color0 : v.color1; });
   }
}

TEST_F(FFPVertexDraw, VertexBlendingWithOneToThreeWeights)
{
   auto vertices = SomeVertices();
   SelectColor(0);
   // The expected colour does not depend on the weights. What this loop tests is the position,
   // through the pixel at which the colour must be found.
   for (uint32 n = 1; n <= 3; n++) {
      SCOPED_TRACE("weights " + std::to_string(n));
      block.vertex.vertexBlend = n;
      std::vector<uint32> pixels = DrawPoints(vertices);
      Expect(vertices, pixels, [](const Vertex &v) { return v.color0; });
   }
}

TEST_F(FFPVertexDraw, LightingOfEveryLightType)
{
   state->renderStates[QEL3dRS::AMBIENT] = 0x00202830;
   block.vertex.lightingEnable = 1;
   Light directional{4, {0.7f, 0.6f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1}, {0.1f, 0.1f, 0.2f, 1},
                     {}, {0.3f, -0.4f, 1.0f, 0}, 0, 0, {0, 0, 0}, 0, 0};
   Light point{1, {0.4f, 0.5f, 0.6f, 1}, {0.6f, 0.4f, 0.3f, 1}, {0.05f, 0.1f, 0.05f, 1},
               {0.5f, 0.5f, -1.0f, 1}, {}, 6.0f, 0, {0.5f, 0.2f, 0.05f}, 0, 0};
   Light spot{3, {0.8f, 0.3f, 0.3f, 1}, {0.3f, 0.6f, 0.2f, 1}, {0.1f, 0.0f, 0.1f, 1},
              {0.0f, 0.0f, -2.0f, 1}, {0.1f, 0.05f, 1.0f, 0}, 10.0f, 1.5f, {1.0f, 0.1f, 0.0f},
              0.4f, 1.2f};
   auto vertices = SomeVertices();
   struct Case {
      const char *name;
      std::function<void()> set;
   };
   // Each entry only adds to the cleared lighting state. One that sets a further key field must
   // also have it reset at the end of the loop below.
   const Case cases[] = {
      {"directional", [&] { this->AddLight(directional); }},
      {"point", [&] { this->AddLight(point); }},
      {"spot", [&] { this->AddLight(spot); }},
      {"all three, local viewer, normalised normals",
       [&] {
          this->AddLight(directional);
          this->AddLight(point);
          this->AddLight(spot);
          this->block.vertex.localViewer = 1;
          this->block.vertex.normalizeNormals = 1;
       }},
      {"a point light out of range",
       [&] {
          Light near = point;
          // The nearest vertex is about 1.03 from this light, so a range of 1 excludes all four,
          // and just the ambient and emissive terms remain.
          near.range = 1.0f;
          this->AddLight(near);
       }},
      {"material colours from the vertex",
       [&] {
          this->AddLight(point);
          this->AddLight(directional);
          this->block.vertex.diffuseSource = 1;
          this->block.vertex.specularSource = 2;
          this->block.vertex.ambientSource = 2;
          this->block.vertex.emissiveSource = 1;
       }},
      {"blended normals",
       [&] {
          this->AddLight(directional);
          this->AddLight(point);
          this->block.vertex.vertexBlend = 2;
       }},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      for (uint32 index : {0u, 1u}) {
         // Runs once for each colour index and not once for each case, because the clean-up at the
         // end of the inner loop removes the lights again.
         c.set();
         SelectColor(index);
         Expect(vertices, DrawPoints(vertices), [this, index](const Vertex &v) {
            auto lit = Lit(v);
            return index == 0 ? lit.first : lit.second;
         });
         /* Next case from a clean lighting state. */
         for (uint32 i = 0; i < lights.size(); i++) {
            // Clearing the flag is enough to retire a slot; AddLight starts again at slot 0 once
            // the list is empty and rewrites the words it uses.
            state->lights[i].enabled = 0;
         }
         lights.clear();
         block.vertex.localViewer = block.vertex.normalizeNormals = 0;
         block.vertex.diffuseSource = block.vertex.specularSource = 0;
         block.vertex.ambientSource = block.vertex.emissiveSource = 0;
         block.vertex.vertexBlend = 0;
      }
   }
}

TEST_F(FFPVertexDraw, FogOfEveryLawPerVertexAndPerPixel)
{
   auto vertices = SomeVertices();
   SelectColor(0);
   state->renderStates[QEL3dRS::FOGCOLOR] = 0xff8040c0;
   const V4 fogColor = {0x80 / 255.0f, 0x40 / 255.0f, 0xc0 / 255.0f, 1};
   SetRS(QEL3dRS::FOGSTART, 2.0f);
   SetRS(QEL3dRS::FOGEND, 4.5f);
   SetRS(QEL3dRS::FOGDENSITY, 0.35f);
   block.vertex.fogEnable = 1;
   /* Per vertex from the eye depth, or per pixel from the device depth (affine projection). */
   for (uint32 mode = 1; mode <= 6; mode++) {
      // Modes 1 to 3 are the three laws per vertex, and 4 to 6 are the same laws per pixel: mode 5
      // is law 2 per pixel.
      const bool perPixel = mode > 3;
      const uint32 law = perPixel ? mode - 3 : mode;
      SCOPED_TRACE("fog law " + std::to_string(law) + (perPixel ? " per pixel" : " per vertex"));
      block.vertex.vertexFogMode = perPixel ? 0 : law;
      block.vertex.pixelFogMode = perPixel ? law : 0;
      // The two depths differ by a factor of ten, so each has its own range. The first vertex has
      // eye depth 2.6 and device depth 0.26, which gives linear factors of (4.5 - 2.6) / 2.5 =
      // 0.76 and (0.5 - 0.26) / 0.4 = 0.6.
      const float start = perPixel ? 0.1f : 2.0f, end = perPixel ? 0.5f : 4.5f;
      const float density = perPixel ? 2.5f : 0.35f;
      SetRS(QEL3dRS::FOGSTART, start);
      SetRS(QEL3dRS::FOGEND, end);
      SetRS(QEL3dRS::FOGDENSITY, density);
      Expect(vertices, DrawPoints(vertices), [&](const Vertex &v) {
         float z = perPixel ? Mul(EyePosition(v), proj)[2] : fabsf(EyePosition(v)[2]);
         // Law 1 is linear and clamped, law 2 exponential and law 3 exponential squared. The last
         // two need no clamp, since density and depth are positive here.
         float f = law == 1   ? Sat((end - z) / (end - start))
                   : law == 2 ? expf(-density * z)
                              : expf(-(density * z) * (density * z));
         V4 c = v.color0;
         // Fog blends the three colour channels and leaves alpha as it was.
         for (uint32 i = 0; i < 3; i++) {
            c[i] = f * c[i] + (1 - f) * fogColor[i];
         }
         return c;
      });
   }
}

TEST_F(FFPVertexDraw, TextureCoordinateGenerationAndTransforms)
{
   auto vertices = SomeVertices();
   // This program writes the coordinate itself as a colour, scaled and offset by one half so that
   // negative values stay visible: -1 becomes 0 and 1 becomes 1.
   const Generated ps = ShowTexCoordPS(0.5f, 0.5f);
   /* A texture transform that keeps every coordinate inside the colour range. */
   const M4 texMatrix = {0.3f, 0.1f, 0.05f, 0.02f, -0.1f, 0.25f, 0.1f, 0.03f,
                         0.05f, -0.1f, 0.2f, 0.04f, 0.1f, -0.05f, 0.15f, 0.5f};
   SetMatrix(4, texMatrix);
   block.vertex.localViewer = 1;
   texturedStages = 1;
   for (uint32 gen = 0; gen <= 4; gen++) {
      for (uint32 flags : {0u, 1u, 2u, 3u, 7u, 15u, 0x13u}) {
         // The low four bits go into the stage's transform flags, while bit 4 becomes the stage's
         // bit in projectedStages: 0x13 is flags 3 with projection.
         const bool projected = (flags & 0x10) != 0;
         block.vertex.stageCoords[0] = {0, flags & 0xF, gen, 0};
         // The number of coordinates the transform puts out; zero means that the source passes
         // through without the matrix.
         const uint32 n = StateFFPKey_TexCoordCount(&block.vertex, 0);
         SCOPED_TRACE("generation " + std::to_string(gen) + ", flags " + std::to_string(flags));
         block.vertex.projectedStages = projected ? 1 : 0;
         std::vector<uint32> pixels = DrawPoints(vertices, &ps);
         for (uint32 i = 0; i < vertices.size(); i++) {
            const Vertex &v = vertices[i];
            V4 src;
            uint32 c;
            V4 eye = EyePosition(v), nrm = EyeNormal(v), view4 = ViewVector(v);
            V4 r;
            float nv = Dot3(nrm, view4);
            // Mirrors the view vector about the normal, 2(N.V)N - V, for the reflection and
            // sphere-map modes.
            for (uint32 j = 0; j < 3; j++) {
               r[j] = 2 * nv * nrm[j] - view4[j];
            }
            r[3] = 1;
            switch (gen) {
            case 1:
               src = eye;
               c = 3;
               break;
            case 2:
               src = nrm;
               c = 3;
               break;
            case 3:
               src = r;
               c = 3;
               break;
            case 4: {
               // The eye looks along +z, so the z term is r.z - 1. A reflection straight back to
               // the eye, (0, 0, -1), gives m = 2 and the centre of the map, (0.5, 0.5).
               float m = sqrtf(r[0] * r[0] + r[1] * r[1] + (r[2] - 1) * (r[2] - 1));
               src = {r[0] / (2 * m) + 0.5f, r[1] / (2 * m) + 0.5f, 0, 0};
               c = 2;
               break;
            }
            default:
               src = v.tex;
               c = 2;
               break;
            }
            V4 t = src;
            /* The sphere map defines two coordinates only. */
            uint32 mask = gen == 4 ? 0x3u : 0xFu;
            if (n != 0) {
               V4 s = {0, 0, 0, 0};
               for (uint32 j = 0; j < c; j++) {
                  s[j] = src[j];
               }
               // The component after the last supplied one becomes 1, so a two-component
               // coordinate takes its translation from the third matrix row and not the fourth.
               // The source (0.25, 0.75) becomes (0.25, 0.75, 1, 0), and its first output is 0.075
               // - 0.075 + 0.05 = 0.05.
               s[std::min(c, 3u)] = 1.0f;
               t = Mul(s, texMatrix);
               mask = (1u << n) - 1;
               // Projection divides by the last coordinate, so that one is copied into the places
               // after it: with n = 3, w receives z. With n = 4 it is in w already.
               if (projected && n != 4) {
                  for (uint32 j = n; j < 4; j++) {
                     t[j] = t[n - 1];
                  }
                  mask = 0xF;
               }
            }
            auto [x, y] = PixelOf(v);
            uint32 got = Pixel(pixels, x, y);
            for (uint32 j = 0; j < 4; j++) {
               if ((mask & (1u << j)) == 0) {
                  continue;
               }
               float want = Sat(0.5f + 0.5f * t[j]);
               float g = (float)((got >> (8 * j)) & 0xFF) / 255.0f;
               // Allows one step of an 8-bit channel, plus a little for float rounding.
               EXPECT_NEAR(g, want, 1.01f / 255.0f) << "vertex " << i << " component " << j;
            }
         }
      }
   }
}

TEST_F(FFPVertexDraw, PointSizeIsClamped)
{
   SelectColor(0);
   /* At the centre of the target, a pixel corner: an even size covers whole pixels. */
   Vertex v = SomeVertices()[3];
   // The origin stays on the z axis under the world rotation and the view translation, so it
   // projects to the exact centre.
   v.pos = {0, 0, 0, 1};
   auto covered = [&](const std::vector<uint32> &pixels) {
      uint32 n = 0;
      for (uint32 p : pixels) {
         n += p != kClear;
      }
      return n;
   };
   // side is the expected edge of the square in pixels after scaling and clamping.
   struct {
      float size, min, max, scaleA;
      uint32 side;
   } cases[] = {
      {4.0f, 1.0f, 64.0f, 0.0f, 4}, /* inside the range */
      {4.0f, 1.0f, 2.0f, 0.0f, 2},  /* clamped to the maximum */
      {0.5f, 6.0f, 64.0f, 0.0f, 6}, /* raised to the minimum */
      /* Scaled: 0.25 x viewport height 32 / sqrt(1) = 8, clamped to 6. */
      {0.25f, 1.0f, 6.0f, 1.0f, 6},
   };
   for (const auto &c : cases) {
      SCOPED_TRACE("size " + std::to_string(c.size));
      SetRS(QEL3dRS::POINTSIZE, c.size);
      SetRS(QEL3dRS::POINTSIZEMIN, c.min);
      SetRS(QEL3dRS::POINTSIZEMAX, c.max);
      SetRS(QEL3dRS::POINTSCALE_A, c.scaleA);
      // Scaling is on only for the case that has a factor, so the others test the clamp on the
      // size as given.
      block.vertex.pointScaleEnable = c.scaleA != 0.0f;
      // The area is compared and not the shape: a size of 4 must cover 16 pixels.
      EXPECT_EQ(covered(DrawPoints({v})), c.side * c.side);
   }
}

}  // namespace
