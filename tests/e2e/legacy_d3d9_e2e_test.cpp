/*
 * Legacy 3D contexts end to end, where the rendered pixels must be Direct3D
 * 9's: the stage constant argument, linear fog over an empty range (per
 * vertex and per pixel, with and without shaders), range
 * fog, texkill of ps_2_0, the minimum point size, the depth bias of every
 * depth format, scissored clears, projected texture coordinates (through
 * the texture transform and through texbem), nrm of a zero vector and the
 * destination alpha of targets without alpha, the alpha of bump stages,
 * pretransformed vertices with RHW 0 and their depth clip, a comment inside a
 * texm3x3 chain, flow control in ps_2_0. Each
 * case is one session of renderjail-debug under the host peer with the
 * validation layer on and silent, and every module handed to the driver
 * checked by the validator.
 */
#include "tests/e2e/legacySession.h"

#include <gtest/gtest.h>

namespace {

using namespace legacye2e;

enum : uint32 { kDeclFloat2 = 1, kDeclFloat3 = 2 };
enum : uint32 { kUsagePosition = 0, kUsageTexCoord = 5 };
enum : uint32 { kTriangleList = 1, kPointList = 2 };
constexpr uint32 kArgTexture = 4, kArgConstant = 6, kArgAlphaReplicate = 0x10,
                kArgComplement = 0x20;
enum : uint32 { kFilterPoint = 1, kAddressClamp = 3 };
enum : uint32 { kClearColor = 1, kClearDepth = 2 };
constexpr uint32 kCmpLess = 2;
constexpr uint32 kFogLinear = 3, kFogPerVertex = 1 << 16, kFogPerPixel = 2 << 16;
/* TEXTURETRANSFORMFLAGS: all four coordinates transformed, divided by the last. */
constexpr uint32 kCount4Projected = 0x800F;
constexpr uint32 kTextureSid = 12, kBumpSid = 13;

class LegacyD3D9 : public LegacySession {
protected:
   void Configure() override { UseValidator(session); }
};

const float kIdentity[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };

/* The upload of `vertices` and their draw through `decls` (whose sid is set here). */
template <typename Vertex>
std::vector<Bytes>
DrawVertices(const std::vector<Vertex> &vertices, std::vector<QELRenderOpsVertexDecl> decls,
             uint32 sid, uint32 primType = kTriangleList)
{
   Bytes data(vertices.size() * sizeof(Vertex));
   memcpy(data.data(), vertices.data(), data.size());
   for (QELRenderOpsVertexDecl &d : decls) {
      d.sid = sid;
      d.stride = sizeof(Vertex);
   }
   const uint32 count = primType == kPointList ? (uint32)vertices.size()
                                               : (uint32)vertices.size() / 3;
   return {
      dxrec::Buffer(sid, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, (uint32)data.size()),
      hostrec::UploadEntire({ sid, 0, 0 }, data),
      Record3D(kDrawPrimitives, DrawPrimitives(kCid, decls, { Range(primType, count) })),
   };
}

/* Two triangles over the window rectangle [x0, x1) x [y0, y1), pretransformed. */
std::vector<TVertex>
WindowQuad(float x0, float y0, float x1, float y1, float z, uint32 diffuse)
{
   return { { x0, y0, z, 1, diffuse }, { x1, y0, z, 1, diffuse }, { x0, y1, z, 1, diffuse },
            { x1, y0, z, 1, diffuse }, { x1, y1, z, 1, diffuse }, { x0, y1, z, 1, diffuse } };
}

/* Identity world, view and projection: positions are clip-space positions. */
std::vector<Bytes>
IdentityTransforms()
{
   return { Record3D(kSetTransform, SetTransform(kCid, 1, kIdentity)),
            Record3D(kSetTransform, SetTransform(kCid, 2, kIdentity)),
            Record3D(kSetTransform, SetTransform(kCid, 3, kIdentity)) };
}

/* A w x h A8R8G8B8 texture of the texels, row by row. */
std::vector<Bytes>
Texture(uint32 sid, uint32 w, uint32 h, const std::vector<uint32> &texels)
{
   Bytes data(texels.size() * 4);
   memcpy(data.data(), texels.data(), data.size());
   return { hostrec::DefineV3(sid, SVGA3D_A8R8G8B8, SVGA3D_SURFACE_BIND_SHADER_RESOURCE, 1,
                              { w, h, 1 }),
            hostrec::UploadEntire({ sid, 0, 0 }, data) };
}

/* A 2x2 texture of four colours, by quadrant of the coordinates. */
const std::vector<uint32> kQuadrants = { 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF };

/*
 * The quadrant texel at pixel (x, y), the vertical boundary at column
 * splitX; the pixels on the boundaries, whose coordinates lie on a texel
 * edge, are not compared.
 */
uint32
QuadrantAt(const Bytes &frame, uint32 x, uint32 y, uint32 splitX = kSize / 2)
{
   if (x == splitX || y == kSize / 2) {
      return Pixel(frame, x, y);
   }
   return kQuadrants[(y > kSize / 2) * 2 + (x > splitX)];
}

/* A stage that samples its texture with point filtering and clamped coordinates. */
std::vector<TextureState>
SampledStage(uint32 stage, uint32 sid)
{
   return { { stage, QEL3dTS::BIND_TEXTURE, sid },
            { stage, QEL3dTS::MAGFILTER, kFilterPoint },
            { stage, QEL3dTS::MINFILTER, kFilterPoint },
            { stage, QEL3dTS::ADDRESSU, kAddressClamp },
            { stage, QEL3dTS::ADDRESSV, kAddressClamp } };
}

/*
 * SELECTARG1 of the stage constant, as it is, complemented and with its
 * alpha replicated, and again after the constant alone changed: four
 * bands of 16 rows, each drawn with its own stage state.
 */
TEST_F(LegacyD3D9, TheStageConstantArgumentReadsTheStagesConstant)
{
   const struct {
      uint32 constant, colorArg, alphaArg, expected;
   } bands[] = {
      { 0x80336699, kArgConstant, kArgConstant, 0x80336699 },
      { 0x80336699, kArgConstant | kArgComplement, kArgConstant, 0x80CC9966 },
      { 0x80336699, kArgConstant | kArgAlphaReplicate, kArgConstant | kArgComplement, 0x7F808080 },
      { 0xFF10E0F0, kArgConstant, kArgConstant, 0xFF10E0F0 },
   };
   std::vector<std::vector<Bytes>> lists = {
      ContextRecords(), DiffuseStateRecords(),
      { Record3D(kClear, Clear(kCid, kClearColor, 0xFF000000, 1.0f, 0)) }
   };
   for (uint32 i = 0; i < 4; i++) {
      const std::vector<TextureState> stage0 = { { 0, QEL3dTS::CONSTANT, bands[i].constant },
                                                 { 0, QEL3dTS::COLORARG1, bands[i].colorArg },
                                                 { 0, QEL3dTS::ALPHAARG1, bands[i].alphaArg } };
      lists.push_back({ Record3D(kSetTextureState, SetTextureStates(kCid, stage0)) });
      lists.push_back(DrawTVertices(WindowQuad(0, 16.0f * i, kSize, 16.0f * (i + 1), 0.5f,
                                               0xFFFFFFFF),
                                    kVertexSid + i));
   }
   const Bytes frame = FrameOf(this, lists);
   ExpectPixels(frame, [&](uint32, uint32 y) { return bands[y / 16].expected; }, 1);
   ExpectOrderlyEnd();
}

/* A vertex of the fixed-function transform: a clip-space position (identity transforms). */
struct FogVertex {
   float x, y, z;
   uint32 diffuse;
};

std::vector<Bytes>
DrawFogQuad(float x0, float x1, float z, uint32 diffuse, uint32 sid)
{
   const std::vector<FogVertex> v = { { x0, 1, z, diffuse },  { x1, 1, z, diffuse },
                                      { x0, -1, z, diffuse }, { x1, 1, z, diffuse },
                                      { x1, -1, z, diffuse }, { x0, -1, z, diffuse } };
   return DrawVertices(v,
                       { Decl(kDeclFloat3, kUsagePosition, 0, 0, 0),
                         Decl(kDeclColor, kUsageColor, 0, 12, 0) },
                       sid);
}

std::vector<Bytes>
FogStates(uint32 mode, float start, float end, uint32 rangeFog)
{
   using namespace QEL3dRS;
   return { Record3D(kSetRenderState,
                     SetRenderStates(kCid, { { FOGENABLE, 1 }, { FOGCOLOR, 0x00FF0000 },
                                             { FOGMODE, mode }, { FOGSTART, F(start) },
                                             { FOGEND, F(end) }, { RANGEFOGENABLE, rangeFog } })) };
}

/*
 * Fog start equal to fog end at 0.75, over a quad at z 0.5: per vertex the
 * whole primitive is fogged; per pixel (table fog) the fog steps at the
 * end, and z 0.5 lies before it.
 */
TEST_F(LegacyD3D9, LinearFogWithAnEmptyRangeFogsFullyPerVertexAndStepsPerPixel)
{
   const Bytes frame = FrameOf(
      this, { ContextRecords(), DiffuseStateRecords(), IdentityTransforms(),
              { Record3D(kClear, Clear(kCid, kClearColor, 0xFF000000, 1.0f, 0)) },
              FogStates(kFogLinear | kFogPerVertex, 0.75f, 0.75f, 0),
              DrawFogQuad(-1, 0, 0.5f, 0xFF0000FF, kVertexSid),
              FogStates(kFogLinear | kFogPerPixel, 0.75f, 0.75f, 0),
              DrawFogQuad(0, 1, 0.5f, 0xFF0000FF, kVertexSid + 1) });
   ExpectPixels(frame, [](uint32 x, uint32) { return x < kSize / 2 ? 0xFFFF0000u : 0xFF0000FFu; },
                1);
   ExpectOrderlyEnd();
}

/*
 * Table fog with FOGSTART equal to FOGEND (0.5) steps at the end: a strip at
 * z 0.25 is not fogged, one at z 0.75 is fully. One band of 16 rows each
 * through the fixed function, ps_1_1, vs_1_1 and vs_1_1 with ps_1_1.
 */
TEST_F(LegacyD3D9, TableFogWithAnEmptyRangeStepsAtTheFogEnd)
{
   /* vs_1_1: dcl_position v0; dcl_color v1; mov oPos, v0; mov oD0, v1. */
   const std::vector<uint32> vs11 = { 0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000,
                                      0x0000001F, 0x8000000A, 0x900F0001, 0x00000001,
                                      0xC00F0000, 0x90E40000, 0x00000001, 0xD00F0000,
                                      0x90E40001, 0x0000FFFF };
   /* ps_1_1: mov r0, v0. */
   const std::vector<uint32> ps11 = { 0xFFFF0101, 0x00000001, 0x800F0000, 0x90E40000,
                                      0x0000FFFF };
   constexpr uint32 kNone = SVGA3D_INVALID_ID, kVS = 5, kPS = 6;
   const struct {
      uint32 vs, ps;
   } bands[] = { { kNone, kNone }, { kNone, kPS }, { kVS, kNone }, { kVS, kPS } };
   std::vector<std::vector<Bytes>> lists = {
      ContextRecords(), DiffuseStateRecords(), IdentityTransforms(),
      { Record3D(kClear, Clear(kCid, kClearColor, 0xFF000000, 1.0f, 0)),
        Record3D(kDefineShader, DefineShader(kCid, kVS, kVertex, vs11)),
        Record3D(kDefineShader, DefineShader(kCid, kPS, kPixel, ps11)) },
      FogStates(kFogLinear | kFogPerPixel, 0.5f, 0.5f, 0)
   };
   for (uint32 i = 0; i < std::size(bands); i++) {
      const float y0 = 1.0f - 0.5f * i, y1 = y0 - 0.5f;
      std::vector<FogVertex> v;
      for (const float z : { 0.25f, 0.75f }) {
         const float x0 = z < 0.5f ? -1.0f : 0.0f, x1 = x0 + 1.0f;
         v.insert(v.end(), { { x0, y0, z, 0xFF0000FF }, { x1, y0, z, 0xFF0000FF },
                             { x0, y1, z, 0xFF0000FF }, { x1, y0, z, 0xFF0000FF },
                             { x1, y1, z, 0xFF0000FF }, { x0, y1, z, 0xFF0000FF } });
      }
      lists.push_back({ Record3D(kSetShader, SetShader(kCid, kVertex, bands[i].vs)),
                        Record3D(kSetShader, SetShader(kCid, kPixel, bands[i].ps)) });
      lists.push_back(DrawVertices(v,
                                   { Decl(kDeclFloat3, kUsagePosition, 0, 0, 0),
                                     Decl(kDeclColor, kUsageColor, 0, 12, 0) },
                                   30 + i));
   }
   const Bytes frame = FrameOf(this, lists);
   ExpectPixels(frame, [](uint32 x, uint32) { return x < kSize / 2 ? 0xFF0000FFu : 0xFFFF0000u; },
                1);
   ExpectOrderlyEnd();
}

/*
 * Range fog from 1 to 3 over a quad at z 0.5 whose corners are 1.5 from the
 * eye: every vertex, and so every pixel, has the fog factor 0.75, though
 * each z is nearer than the fog start.
 */
TEST_F(LegacyD3D9, RangeFogUsesTheEyeDistanceOfEachVertex)
{
   const Bytes frame = FrameOf(
      this, { ContextRecords(), DiffuseStateRecords(), IdentityTransforms(),
              FogStates(kFogLinear | kFogPerVertex, 1.0f, 3.0f, 1),
              DrawFogQuad(-1, 1, 0.5f, 0xFF0000FF, kVertexSid) });
   ExpectPixels(frame, [](uint32, uint32) { return 0xFF4000BFu; }, 1);
   ExpectOrderlyEnd();
}

/* A pretransformed vertex with one four-component texture coordinate. */
struct TexVertex {
   float x, y, z, rhw;
   float t[4];
};

/* ps_2_0: dcl t0; texkill t0; mov oC0, c0. */
const std::vector<uint32> kTexkillPS = { 0xFFFF0200, 0x0200001F, 0x80000000, 0xB00F0000,
                                         0x01000041, 0xB00F0000, 0x02000001, 0x800F0800,
                                         0xA0E40000, 0x0000FFFF };

/* The left triangle's coordinates have only w below zero and stay; the right's x does not. */
TEST_F(LegacyD3D9, Ps20TexkillTestsOnlyXYZ)
{
   const float kept[4] = { 0.5f, 0.5f, 0.5f, -1.0f }, killed[4] = { -0.5f, 0.5f, 0.5f, 1.0f };
   std::vector<TexVertex> v;
   const float corners[6][2] = { { 0, 0 }, { 64, 0 }, { 0, 64 }, { 64, 0 }, { 64, 64 }, { 0, 64 } };
   for (uint32 i = 0; i < 6; i++) {
      const float *t = i < 3 ? kept : killed;
      v.push_back({ corners[i][0], corners[i][1], 0.5f, 1, { t[0], t[1], t[2], t[3] } });
   }
   const float color[4] = { 0.25f, 0.75f, 0.5f, 1.0f };
   const Bytes frame = FrameOf(
      this, { ContextRecords(), DiffuseStateRecords(),
              { Record3D(kClear, Clear(kCid, kClearColor, 0xFF000000, 1.0f, 0)),
                Record3D(kDefineShader, DefineShader(kCid, 2, kPixel, kTexkillPS)),
                Record3D(kSetShader, SetShader(kCid, kPixel, 2)),
                Record3D(kSetShaderConst,
                         SetShaderConstF(kCid, 0, kPixel,
                                         { color[0], color[1], color[2], color[3] })) },
              DrawVertices(v,
                           { Decl(kDeclFloat4, kUsagePositionT, 0, 0, 0),
                             Decl(kDeclFloat4, kUsageTexCoord, 0, 16, 0) },
                           kVertexSid) });
   const std::vector<TVertex> left = { { 0, 0, 0, 1, 0 }, { 64, 0, 0, 1, 0 }, { 0, 64, 0, 1, 0 } };
   ExpectPixels(frame, [&](uint32 x, uint32 y) {
      return CoversLegacyPixel(left, x, y) ? Argb(color) : 0xFF000000u;
   });
   ExpectOrderlyEnd();
}

/* A point of size 1 with a minimum size of 15 is a 15-pixel square about its centre. */
TEST_F(LegacyD3D9, PointsAreAtLeastTheMinimumPointSize)
{
   using namespace QEL3dRS;
   const std::vector<TVertex> point = { { 32, 32, 0.5f, 1, 0xFF20C040 } };
   const Bytes frame = FrameOf(
      this, { ContextRecords(), DiffuseStateRecords(),
              { Record3D(kSetRenderState,
                         SetRenderStates(kCid, { { POINTSIZE, F(1.0f) }, { POINTSIZEMIN, F(15.0f) },
                                                 { POINTSIZEMAX, F(64.0f) },
                                                 { POINTSCALEENABLE, 0 },
                                                 { POINTSPRITEENABLE, 0 } })),
                Record3D(kClear, Clear(kCid, kClearColor, 0xFF000080, 1.0f, 0)) },
              DrawVertices(point,
                           { Decl(kDeclFloat4, kUsagePositionT, 0, 0, 0),
                             Decl(kDeclColor, kUsageColor, 0, 16, 0) },
                           kVertexSid, kPointList) });
   ExpectPixels(frame, [](uint32 x, uint32 y) {
      return x >= 25 && x <= 39 && y >= 25 && y <= 39 ? 0xFF20C040u : 0xFF000080u;
   });
   ExpectOrderlyEnd();
}

/*
 * DEPTHBIAS 0.1 on every depth format: over a quad at depth 0.7, a quad at
 * 0.5 biased to 0.6 passes the less test and one at 0.65 biased to 0.75
 * does not.
 */
TEST_F(LegacyD3D9, DepthBiasIsTheSameDepthOffsetOnEveryDepthFormat)
{
   using namespace QEL3dRS;
   ASSERT_TRUE(Send(ContextRecords()));
   ASSERT_TRUE(Send(DiffuseStateRecords()));
   const uint32 formats[] = { SVGA3D_Z_D16, SVGA3D_Z_D24S8, SVGA3D_Z_D32 };
   for (uint32 i = 0; i < 3; i++) {
      const uint32 depthSid = 20 + i, vertexSid = 30 + 2 * i;
      std::vector<TVertex> biased = WindowQuad(0, 0, 32, kSize, 0.5f, 0xFF00FF00);
      const std::vector<TVertex> far = WindowQuad(32, 0, kSize, kSize, 0.65f, 0xFF00FF00);
      biased.insert(biased.end(), far.begin(), far.end());
      const Bytes frame = FrameOf(
         this, { { hostrec::DefineV3(depthSid, formats[i], SVGA3D_SURFACE_BIND_DEPTH_STENCIL, 1,
                                     { kSize, kSize, 1 }),
                   Record3D(kSetRenderTarget, SetRenderTarget(kCid, kRTDepth, depthSid)),
                   Record3D(kSetRenderState,
                            SetRenderStates(kCid, { { ZENABLE, 1 }, { ZWRITEENABLE, 1 },
                                                    { ZFUNC, kCmpLess }, { DEPTHBIAS, 0 } })),
                   Record3D(kClear, Clear(kCid, kClearColor | kClearDepth, 0xFF000000, 1.0f, 0)) },
                 DrawTVertices(WindowQuad(0, 0, kSize, kSize, 0.7f, 0xFFFF0000), vertexSid),
                 { Record3D(kSetRenderState, SetRenderStates(kCid, { { DEPTHBIAS, F(0.1f) } })) },
                 DrawTVertices(biased, vertexSid + 1) });
      ExpectPixels(frame, [](uint32 x, uint32) { return x < 32 ? 0xFF00FF00u : 0xFFFF0000u; });
      if (HasFailure()) {
         ADD_FAILURE() << "depth format " << formats[i];
         break;
      }
   }
   ExpectOrderlyEnd();
}

/* With the scissor test on a clear reaches only the scissor rectangle. */
TEST_F(LegacyD3D9, ClearsStayInsideTheScissorRectangle)
{
   const Bytes frame = FrameOf(
      this, { ContextRecords(),
              { Record3D(kClear, Clear(kCid, kClearColor, 0xFF0000FF, 1.0f, 0)),
                Record3D(kSetScissorRect, RectCmd(kCid, 16, 8, 32, 24)),
                Record3D(kSetRenderState,
                         SetRenderStates(kCid, { { QEL3dRS::SCISSORTESTENABLE, 1 } })),
                Record3D(kClear, Clear(kCid, kClearColor, 0xFF00FF00, 1.0f, 0)),
                Record3D(kClear, Clear(kCid, kClearColor, 0xFFFF0000, 1.0f, 0,
                                       { { 40, 0, 20, 64 }, { 0, 40, 64, 10 } })) } });
   ExpectPixels(frame, [](uint32 x, uint32 y) {
      if (x < 16 || x >= 48 || y < 8 || y >= 32) {
         return 0xFF0000FFu;
      }
      return x >= 40 ? 0xFFFF0000u : 0xFF00FF00u;
   });
   /* An empty scissor rectangle: a clear changes nothing. */
   EXPECT_EQ(FrameOf(this, { { Record3D(kSetScissorRect, RectCmd(kCid, 16, 8, 0, 24)),
                               Record3D(kClear, Clear(kCid, kClearColor, 0xFFFFFFFF, 1.0f, 0)) } }),
             frame);
   ExpectOrderlyEnd();
}

/*
 * COUNT4 | PROJECTED through an identity texture transform: a coordinate
 * (u q, v q, 0, q) with q = 2 samples at (u, v).
 */
TEST_F(LegacyD3D9, AProjectedFourComponentCoordinateIsDividedByItsQ)
{
   struct Vertex {
      float x, y, z;
      float t[4];
   };
   const std::vector<Vertex> quad = {
      { -1, 1, 0.5f, { 0, 0, 0, 2 } }, { 1, 1, 0.5f, { 2, 0, 0, 2 } },
      { -1, -1, 0.5f, { 0, 2, 0, 2 } }, { 1, 1, 0.5f, { 2, 0, 0, 2 } },
      { 1, -1, 0.5f, { 2, 2, 0, 2 } }, { -1, -1, 0.5f, { 0, 2, 0, 2 } },
   };
   std::vector<TextureState> stage0 = SampledStage(0, kTextureSid);
   stage0.insert(stage0.end(), { { 0, QEL3dTS::COLOROP, kSelectArg1 },
                                 { 0, QEL3dTS::COLORARG1, kArgTexture },
                                 { 0, QEL3dTS::ALPHAOP, kSelectArg1 },
                                 { 0, QEL3dTS::ALPHAARG1, kArgTexture },
                                 { 0, QEL3dTS::TEXCOORDINDEX, 0 },
                                 { 0, QEL3dTS::TEXTURETRANSFORMFLAGS, kCount4Projected } });
   const Bytes frame = FrameOf(
      this, { ContextRecords(), DiffuseStateRecords(), IdentityTransforms(),
              Texture(kTextureSid, 2, 2, kQuadrants),
              { Record3D(kSetTransform, SetTransform(kCid, 4, kIdentity)),
                Record3D(kSetTextureState, SetTextureStates(kCid, stage0)) },
              DrawVertices(quad,
                           { Decl(kDeclFloat3, kUsagePosition, 0, 0, 0),
                             Decl(kDeclFloat4, kUsageTexCoord, 0, 12, 0) },
                           kVertexSid) });
   ExpectPixels(frame, [&](uint32 x, uint32 y) { return QuadrantAt(frame, x, y); });
   ExpectOrderlyEnd();
}

/*
 * ps_1_1 tex t0; texbem t1, t0; mov r0, t1 with stage 1 projected: its
 * coordinate (u q, v q, 0, q), q = 2, is divided by q and then offset by
 * BUMPENVMAT00 0.5 times t0's red 128/255, so the quadrants' vertical
 * boundary moves from u 0.5 to u 0.249.
 */
TEST_F(LegacyD3D9, AProjectedTexbemDividesByQBeforeTheBumpOffset)
{
   struct Vertex {
      float x, y, z, rhw;
      float t0[2], t1[4];
   };
   const std::vector<Vertex> quad = {
      { 0, 0, 0.5f, 1, { 0, 0 }, { 0, 0, 0, 2 } },   { 64, 0, 0.5f, 1, { 1, 0 }, { 2, 0, 0, 2 } },
      { 0, 64, 0.5f, 1, { 0, 1 }, { 0, 2, 0, 2 } },  { 64, 0, 0.5f, 1, { 1, 0 }, { 2, 0, 0, 2 } },
      { 64, 64, 0.5f, 1, { 1, 1 }, { 2, 2, 0, 2 } }, { 0, 64, 0.5f, 1, { 0, 1 }, { 0, 2, 0, 2 } },
   };
   const std::vector<uint32> texbemPS = { 0xFFFF0101, 0x00000042, 0xB00F0000, 0x00000043,
                                          0xB00F0001, 0xB0E40000, 0x00000001, 0x800F0000,
                                          0xB0E40001, 0x0000FFFF };
   std::vector<TextureState> stages = SampledStage(0, kBumpSid);
   const std::vector<TextureState> stage1 = SampledStage(1, kTextureSid);
   stages.insert(stages.end(), stage1.begin(), stage1.end());
   stages.insert(stages.end(), { { 1, QEL3dTS::TEXCOORDINDEX, 1 },
                                 { 1, QEL3dTS::TEXTURETRANSFORMFLAGS, kCount4Projected },
                                 { 1, QEL3dTS::BUMPENVMAT00, F(0.5f) },
                                 { 1, QEL3dTS::BUMPENVMAT01, 0 },
                                 { 1, QEL3dTS::BUMPENVMAT10, 0 },
                                 { 1, QEL3dTS::BUMPENVMAT11, 0 } });
   const Bytes frame = FrameOf(
      this, { ContextRecords(), DiffuseStateRecords(), Texture(kTextureSid, 2, 2, kQuadrants),
              Texture(kBumpSid, 1, 1, { 0xFF800000 }),
              { Record3D(kSetTextureState, SetTextureStates(kCid, stages)),
                Record3D(kDefineShader, DefineShader(kCid, 2, kPixel, texbemPS)),
                Record3D(kSetShader, SetShader(kCid, kPixel, 2)) },
              DrawVertices(quad,
                           { Decl(kDeclFloat4, kUsagePositionT, 0, 0, 0),
                             Decl(kDeclFloat2, kUsageTexCoord, 0, 16, 0, 0),
                             Decl(kDeclFloat4, kUsageTexCoord, 0, 24, 0, 1) },
                           kVertexSid) });
   ExpectPixels(frame, [&](uint32 x, uint32 y) { return QuadrantAt(frame, x, y, 16); });
   ExpectOrderlyEnd();
}

/* ps_2_0: nrm r0, c1; add r0, r0, c0; mov oC0, r0 with c1 zero: nrm gives 0, not NaN. */
TEST_F(LegacyD3D9, NrmOfAZeroVectorIsZero)
{
   const std::vector<uint32> nrmPS = { 0xFFFF0200, 0x02000024, 0x800F0000, 0xA0E40001,
                                       0x03000002, 0x800F0000, 0x80E40000, 0xA0E40000,
                                       0x02000001, 0x800F0800, 0x80E40000, 0x0000FFFF };
   const float tri[3][4] = { { -0.75f, 0.875f, 0.5f, 1 }, { 0.8125f, 0.25f, 0.5f, 1 },
                             { -0.25f, -0.6875f, 0.5f, 1 } };
   const float color[4] = { 0.25f, 0.75f, 0.5f, 1.0f };
   std::vector<Bytes> shaders = ShaderRecords(color);
   shaders.insert(shaders.begin() + 1,
                  Record3D(kDefineShader, DefineShader(kCid, 3, kPixel, nrmPS)));
   shaders.push_back(Record3D(kSetShader, SetShader(kCid, kPixel, 3)));
   shaders.push_back(Record3D(kSetShaderConst, SetShaderConstF(kCid, 1, kPixel, { 0, 0, 0, 0 })));
   const Bytes frame = FrameOf(
      this, { ContextRecords(),
              { Record3D(kSetRenderState, SetRenderStates(kCid, { { QEL3dRS::ZENABLE, 0 },
                                                                  { QEL3dRS::CULLMODE, 1 } })),
                Record3D(kClear, Clear(kCid, kClearColor, 0xFF000000, 1.0f, 0)) },
              shaders, DrawClipTriangle(tri) });
   float screen[3][2];
   for (int i = 0; i < 3; i++) {
      WindowOf(tri[i][0], tri[i][1], screen[i]);
   }
   ExpectPixels(frame, [&](uint32 x, uint32 y) {
      return framescene::Covered(screen, (float)x, (float)y) ? Argb(color) : 0xFF000000u;
   });
   ExpectOrderlyEnd();
}

/* The target's first `bytes` bytes, read back; empty when the session failed. */
Bytes
ReadSurface(LegacySession *t, uint32 sid, uint32 bytes)
{
   hostsession::HostSession &s = t->session;
   if (!s.Write(hostrec::DownloadEntire({ sid, 0, 0 },
                                        hostsession::RegionHandle(framescene::kDownloadOffset),
                                        bytes),
                kTimeoutMs) ||
       !s.Sync(kTimeoutMs)) {
      return {};
   }
   return s.Data(framescene::kDownloadOffset, bytes);
}

/*
 * DESTALPHA / INVDESTALPHA blending into targets whose format has no alpha,
 * cleared with alpha 0: the destination's alpha reads 1, so the source
 * replaces the cleared colour. `pixel` is the drawn green in the format,
 * `mask` its colour bits.
 */
TEST_F(LegacyD3D9, DestinationAlphaOfATargetWithoutAlphaIsOne)
{
   using namespace QEL3dRS;
   constexpr uint32 kBlendDestAlpha = 7, kBlendInvDestAlpha = 8, kBlendAdd = 1;
   const struct {
      uint32 format, bytesPerPixel, pixel, mask;
   } targets[] = {
      { SVGA3D_X8R8G8B8, 4, 0x0000FF00, 0x00FFFFFF },
      { SVGA3D_B8G8R8X8_UNORM, 4, 0x0000FF00, 0x00FFFFFF },
      { SVGA3D_X1R5G5B5, 2, 0x03E0, 0x7FFF },
      { SVGA3D_R5G6B5, 2, 0x07E0, 0xFFFF },
   };
   ASSERT_TRUE(Send(ContextRecords()));
   ASSERT_TRUE(Send(DiffuseStateRecords()));
   ASSERT_TRUE(Send({ Record3D(kSetRenderState,
                               SetRenderStates(kCid, { { BLENDENABLE, 1 },
                                                       { SRCBLEND, kBlendDestAlpha },
                                                       { DSTBLEND, kBlendInvDestAlpha },
                                                       { BLENDEQUATION, kBlendAdd } })) }));
   for (uint32 i = 0; i < std::size(targets); i++) {
      const uint32 sid = 20 + i, bytes = kSize * kSize * targets[i].bytesPerPixel;
      ASSERT_TRUE(Send({ hostrec::DefineV3(sid, targets[i].format,
                                           SVGA3D_SURFACE_BIND_RENDER_TARGET, 1,
                                           { kSize, kSize, 1 }),
                         Record3D(kSetRenderTarget, SetRenderTarget(kCid, kRTColor0, sid)),
                         Record3D(kClear, Clear(kCid, kClearColor, 0x00FF0000, 1.0f, 0)) }));
      ASSERT_TRUE(Send(DrawTVertices(WindowQuad(0, 0, kSize, kSize, 0.5f, 0xFF00FF00), 30 + i)));
      const Bytes frame = ReadSurface(this, sid, bytes);
      ASSERT_EQ(frame.size(), bytes);
      uint32 wrong = 0, first = 0;
      for (uint32 p = 0; p < kSize * kSize; p++) {
         uint32 v = 0;
         memcpy(&v, &frame[p * targets[i].bytesPerPixel], targets[i].bytesPerPixel);
         if ((v & targets[i].mask) != targets[i].pixel && wrong++ == 0) {
            first = v;
         }
      }
      EXPECT_EQ(wrong, 0u) << "format " << targets[i].format << ": a pixel is " << std::hex
                           << first;
   }
   ExpectOrderlyEnd();
}

/*
 * A BUMPENVMAP stage 0 (zero bump matrix) before a stage 1 that selects
 * its texture and CURRENT alpha: whatever the bump stage's alpha operation,
 * alpha carries on from before it, the diffuse alpha. One band of 16 rows
 * per alpha operation of the bump stage, BUMPENVMAPLUMINANCE in the last.
 */
TEST_F(LegacyD3D9, TheAlphaOperationOfABumpStageIsNotRun)
{
   constexpr uint32 kAdd = 5, kModulate2x = 12, kBumpEnvMap = 14, kBumpEnvMapLuminance = 24,
                    kArgCurrent = 2;
   const struct {
      uint32 colorOp, alphaOp;
   } bands[] = { { kBumpEnvMap, kSelectArg1 },
                 { kBumpEnvMap, kAdd },
                 { kBumpEnvMap, kModulate2x },
                 { kBumpEnvMapLuminance, kSelectArg1 } };
   ASSERT_TRUE(Send(ContextRecords()));
   ASSERT_TRUE(Send(DiffuseStateRecords()));
   ASSERT_TRUE(Send(Texture(kBumpSid, 1, 1, { 0x40000000 })));
   ASSERT_TRUE(Send(Texture(kTextureSid, 1, 1, { 0xFF336699 })));
   std::vector<TextureState> stages = SampledStage(0, kBumpSid);
   const std::vector<TextureState> stage1 = SampledStage(1, kTextureSid);
   stages.insert(stages.end(), stage1.begin(), stage1.end());
   stages.insert(stages.end(), { { 0, QEL3dTS::COLORARG1, kArgTexture },
                                 { 0, QEL3dTS::ALPHAARG1, kArgTexture },
                                 { 0, QEL3dTS::ALPHAARG2, kArgDiffuse },
                                 { 1, QEL3dTS::BUMPENVMAT00, 0 },
                                 { 1, QEL3dTS::BUMPENVMAT01, 0 },
                                 { 1, QEL3dTS::BUMPENVMAT10, 0 },
                                 { 1, QEL3dTS::BUMPENVMAT11, 0 },
                                 { 0, QEL3dTS::BUMPENVLSCALE, F(1.0f) },
                                 { 0, QEL3dTS::BUMPENVLOFFSET, F(1.0f) },
                                 { 1, QEL3dTS::TEXCOORDINDEX, 0 },
                                 { 1, QEL3dTS::COLOROP, kSelectArg1 },
                                 { 1, QEL3dTS::COLORARG1, kArgTexture },
                                 { 1, QEL3dTS::ALPHAOP, kSelectArg1 },
                                 { 1, QEL3dTS::ALPHAARG1, kArgCurrent } });
   ASSERT_TRUE(Send({ Record3D(kSetTextureState, SetTextureStates(kCid, stages)) }));
   struct Vertex {
      float x, y, z, rhw;
      uint32 diffuse;
      float t[2];
   };
   for (uint32 i = 0; i < std::size(bands); i++) {
      const std::vector<TextureState> ops = { { 0, QEL3dTS::COLOROP, bands[i].colorOp },
                                              { 0, QEL3dTS::ALPHAOP, bands[i].alphaOp } };
      const float y0 = 16.0f * i, y1 = y0 + 16;
      const std::vector<Vertex> quad = {
         { 0, y0, 0.5f, 1, 0x80FFFFFF, { 0.5f, 0.5f } },
         { kSize, y0, 0.5f, 1, 0x80FFFFFF, { 0.5f, 0.5f } },
         { 0, y1, 0.5f, 1, 0x80FFFFFF, { 0.5f, 0.5f } },
         { kSize, y0, 0.5f, 1, 0x80FFFFFF, { 0.5f, 0.5f } },
         { kSize, y1, 0.5f, 1, 0x80FFFFFF, { 0.5f, 0.5f } },
         { 0, y1, 0.5f, 1, 0x80FFFFFF, { 0.5f, 0.5f } },
      };
      ASSERT_TRUE(Send({ Record3D(kSetTextureState, SetTextureStates(kCid, ops)) }));
      ASSERT_TRUE(Send(DrawVertices(quad,
                                    { Decl(kDeclFloat4, kUsagePositionT, 0, 0, 0),
                                      Decl(kDeclColor, kUsageColor, 0, 16, 0),
                                      Decl(kDeclFloat2, kUsageTexCoord, 0, 20, 0) },
                                    30 + i)));
   }
   ExpectPixels(ReadTarget(), [](uint32, uint32) { return 0x80336699u; }, 1);
   ExpectOrderlyEnd();
}

/*
 * Pretransformed quads with RHW 0, 0.3 and 3.0, one band of rows each,
 * under linear table fog from 0 to 1: each covers its window rectangle,
 * and the fog takes its z of 0.5 whatever the RHW.
 */
TEST_F(LegacyD3D9, PretransformedVerticesWithRhwZeroAreDrawn)
{
   const float rhws[] = { 0.0f, 0.3f, 3.0f };
   std::vector<std::vector<Bytes>> lists = {
      ContextRecords(), DiffuseStateRecords(),
      { Record3D(kClear, Clear(kCid, kClearColor, 0xFF000000, 1.0f, 0)) },
      FogStates(kFogLinear | kFogPerPixel, 0.0f, 1.0f, 0)
   };
   for (uint32 i = 0; i < std::size(rhws); i++) {
      std::vector<TVertex> quad = WindowQuad(0, 16.0f * i, kSize, 16.0f * (i + 1), 0.5f,
                                             0xFF0000FF);
      for (TVertex &v : quad) {
         v.rhw = rhws[i];
      }
      lists.push_back(DrawTVertices(quad, 30 + i));
   }
   const Bytes frame = FrameOf(this, lists);
   ExpectPixels(frame, [](uint32, uint32 y) { return y < 48 ? 0xFF800080u : 0xFF000000u; }, 1);
   ExpectOrderlyEnd();
}

/*
 * Pretransformed quads at z 1.5 (left) and -0.5 (right) with ZENABLE on:
 * without a depth buffer nothing is clipped by depth; with one bound (and
 * an always-passing test) both are.
 */
TEST_F(LegacyD3D9, PretransformedVerticesAreDepthClippedOnlyWithADepthBuffer)
{
   using namespace QEL3dRS;
   constexpr uint32 kCmpAlways = 8, kDepthSid = 20;
   std::vector<TVertex> quads = WindowQuad(0, 0, 32, kSize, 1.5f, 0xFF00FF00);
   const std::vector<TVertex> right = WindowQuad(32, 0, kSize, kSize, -0.5f, 0xFF00FF00);
   quads.insert(quads.end(), right.begin(), right.end());
   const std::vector<Bytes> depthOn = {
      Record3D(kSetRenderState,
               SetRenderStates(kCid, { { ZENABLE, 1 }, { ZWRITEENABLE, 0 },
                                       { ZFUNC, kCmpAlways } })),
      Record3D(kClear, Clear(kCid, kClearColor, 0xFF000080, 1.0f, 0)),
   };
   const Bytes unclipped =
      FrameOf(this, { ContextRecords(), DiffuseStateRecords(), depthOn, DrawTVertices(quads) });
   ExpectPixels(unclipped, [](uint32, uint32) { return 0xFF00FF00u; });
   const Bytes clipped = FrameOf(
      this, { { hostrec::DefineV3(kDepthSid, SVGA3D_Z_D24S8, SVGA3D_SURFACE_BIND_DEPTH_STENCIL, 1,
                                  { kSize, kSize, 1 }),
                Record3D(kSetRenderTarget, SetRenderTarget(kCid, kRTDepth, kDepthSid)) },
              depthOn, DrawTVertices(quads, kVertexSid + 1) });
   ExpectPixels(clipped, [](uint32, uint32) { return 0xFF000080u; });
   ExpectOrderlyEnd();
}

/*
 * ps_1_1 tex t0; texm3x3pad t1, t0; (a comment); texm3x3pad t2, t0;
 * texm3x3tex t3, t0; mov r0, t3 over 1x1 textures: the comment inside the
 * chain changes nothing, and the quad shows stage 3's texel.
 */
TEST_F(LegacyD3D9, ACommentInsideATexm3x3ChainIsNoInstruction)
{
   const std::vector<uint32> chainPS = { 0xFFFF0101, 0x00000042, 0xB00F0000, 0x00000049,
                                         0xB00F0001, 0xB0E40000, 0x0001FFFE, 0x12345678,
                                         0x00000049, 0xB00F0002, 0xB0E40000, 0x0000004A,
                                         0xB00F0003, 0xB0E40000, 0x00000001, 0x800F0000,
                                         0xB0E40003, 0x0000FFFF };
   struct Vertex {
      float x, y, z, rhw;
      float t[4][3];
   };
   std::vector<Vertex> quad;
   for (const TVertex &v : WindowQuad(0, 0, kSize, kSize, 0.5f, 0)) {
      quad.push_back({ v.x, v.y, v.z, 1, { { 0.5f, 0.5f, 0 }, { 1, 0, 0 }, { 0, 1, 0 },
                                           { 0, 0, 1 } } });
   }
   std::vector<TextureState> stages = SampledStage(0, kBumpSid);
   const std::vector<TextureState> stage3 = SampledStage(3, kTextureSid);
   stages.insert(stages.end(), stage3.begin(), stage3.end());
   std::vector<QELRenderOpsVertexDecl> decls = { Decl(kDeclFloat4, kUsagePositionT, 0, 0, 0) };
   for (uint32 i = 0; i < 4; i++) {
      decls.push_back(Decl(kDeclFloat3, kUsageTexCoord, 0, 16 + 12 * i, 0, i));
   }
   const Bytes frame = FrameOf(
      this, { ContextRecords(), DiffuseStateRecords(), Texture(kTextureSid, 1, 1, { 0xFF336699 }),
              Texture(kBumpSid, 1, 1, { 0xFF808080 }),
              { Record3D(kClear, Clear(kCid, kClearColor, 0xFF000000, 1.0f, 0)),
                Record3D(kSetTextureState, SetTextureStates(kCid, stages)),
                Record3D(kDefineShader, DefineShader(kCid, 2, kPixel, chainPS)),
                Record3D(kSetShader, SetShader(kCid, kPixel, 2)) },
              DrawVertices(quad, decls, kVertexSid) });
   ExpectPixels(frame, [](uint32, uint32) { return 0xFF336699u; });
   ExpectOrderlyEnd();
}

/*
 * ps_2_0: defb b0, true; if b0; mov oC0, c0; else; mov oC0, c1; endif:
 * flow control translates in ps_2_0 too, and the quad takes c0.
 */
TEST_F(LegacyD3D9, Ps20TranslatesFlowControl)
{
   const std::vector<uint32> ifPS = { 0xFFFF0200, 0x0200002F, 0xE0000800, 1,
                                      0x01000028, 0xE0E40800, 0x02000001, 0x800F0800,
                                      0xA0E40000, 0x0000002A, 0x02000001, 0x800F0800,
                                      0xA0E40001, 0x0000002B, 0x0000FFFF };
   const float taken[4] = { 0.25f, 0.75f, 0.5f, 1.0f };
   const Bytes frame = FrameOf(
      this, { ContextRecords(), DiffuseStateRecords(),
              { Record3D(kDefineShader, DefineShader(kCid, 2, kPixel, ifPS)),
                Record3D(kSetShader, SetShader(kCid, kPixel, 2)),
                Record3D(kSetShaderConst, SetShaderConstF(kCid, 0, kPixel,
                                                          { taken[0], taken[1], taken[2],
                                                            taken[3] })),
                Record3D(kSetShaderConst, SetShaderConstF(kCid, 1, kPixel, { 1, 0, 0, 1 })) },
              DrawTVertices(WindowQuad(0, 0, kSize, kSize, 0.5f, 0xFF000000)) });
   ExpectPixels(frame, [&](uint32, uint32) { return Argb(taken); });
   ExpectOrderlyEnd();
}

}  // namespace
