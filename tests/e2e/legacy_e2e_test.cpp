/*
 * Legacy 3D contexts end to end: each a session of the shipped
 * renderjail-debug under the host peer, with the Vulkan renderer on the
 * software device and the validation layer on (and silent). A legacy
 * context renders into a 64x64 A8R8G8B8 target that is read back, and
 * every refused command ends its own session as a guest error.
 */
#include "public/qelReplayPayloads.h"
#include "tests/e2e/legacySession.h"

#include <gtest/gtest.h>

namespace {

using namespace legacye2e;

// The second clear follows a full-target clear, so each probe tells which of the two wrote its
// pixel: the first colour must survive wherever the rectangles do not reach.
TEST_F(LegacySession, ClearFillsTheBoundTargetAndItsRectangles)
{
   ASSERT_TRUE(Send(ContextRecords()));
   // Each rectangle is x, y, width, height. { 8, 16, 4, 2 } covers columns 8 to 11 and rows 16 to
   // 17; { 60, 60, 100, 100 } would run to 160 and must stop at the 64-pixel edge.
   ASSERT_TRUE(Send({ Record3D(kClear, Clear(kCid, 1, 0xFF336699, 1.0f, 0)),
                      Record3D(kClear, Clear(kCid, 1, 0x80FF0000, 1.0f, 0,
                                             { { 8, 16, 4, 2 }, { 60, 60, 100, 100 } })) }));
   const Bytes frame = ReadTarget();
   // The size is asserted before the first Pixel call, because a failed readback would otherwise
   // be indexed as if it were a full frame.
   ASSERT_EQ(frame.size(), kFrameBytes) << session.Log();
   EXPECT_EQ(Pixel(frame, 0, 0), 0xFF336699u);
   EXPECT_EQ(Pixel(frame, 8, 16), 0x80FF0000u);
   // (11, 17) is the last pixel inside the rectangle, 8 + 4 - 1 by 16 + 2 - 1. The next two probes
   // sit one step past its right and bottom edges, so an off-by-one in either direction shows.
   EXPECT_EQ(Pixel(frame, 11, 17), 0x80FF0000u);
   EXPECT_EQ(Pixel(frame, 12, 17), 0xFF336699u);
   EXPECT_EQ(Pixel(frame, 8, 18), 0xFF336699u);
   EXPECT_EQ(Pixel(frame, 63, 63), 0x80FF0000u) << "a rectangle past the edge is clipped";
   ExpectOrderlyEnd();
}

// The vertices are already in window coordinates with rhw 1, so coverage can be worked out on the
// CPU from the same numbers and compared at every pixel, background included.
TEST_F(LegacySession, PretransformedVerticesDrawTheirDiffuseColourThroughStageZero)
{
   // All three vertices share one colour, so interpolation cannot change it and each covered pixel
   // has a single expected value.
   const std::vector<TVertex> tri = { { 8.0f, 4.0f, 0.5f, 1.0f, 0xFF20C040 },
                                      { 56.0f, 20.0f, 0.5f, 1.0f, 0xFF20C040 },
                                      { 16.0f, 52.0f, 0.5f, 1.0f, 0xFF20C040 } };
   ASSERT_TRUE(Send(ContextRecords()));
   ASSERT_TRUE(Send(DiffuseStateRecords()));
   ASSERT_TRUE(Send({ Record3D(kClear, Clear(kCid, 1, 0xFF000080, 1.0f, 0)) }));
   ASSERT_TRUE(Send(DrawTVertices(tri)));
   const Bytes frame = ReadTarget();
   ExpectPixels(frame, [&](uint32 x, uint32 y) {
      return CoversLegacyPixel(tri, x, y) ? 0xFF20C040u : 0xFF000080u;
   });
   ExpectOrderlyEnd();
}

/*
 * An occlusion query of the legacy context around a draw of a triangle
 * counts the pixels the triangle covers by the Direct3D rules, the count a
 * DX context's draw of it gives; the query's result reaches its region
 * slot, and the context cannot be destroyed before its query.
 */
TEST_F(LegacySession, AnOcclusionQueryOfTheContextCountsTheSamplesOfItsDraw)
{
   constexpr uint32 kQueryId = 5, kBeginQuery = 1169, kEndQuery = 1170;
   const std::vector<TVertex> tri = { { 8.0f, 4.0f, 0.5f, 1.0f, 0xFF20C040 },
                                      { 56.0f, 20.0f, 0.5f, 1.0f, 0xFF20C040 },
                                      { 16.0f, 52.0f, 0.5f, 1.0f, 0xFF20C040 } };
   // The expected count comes from the same coverage rule that the pixel tests use, adding one for
   // each covered pixel of the whole target.
   uint32 covered = 0;
   for (uint32 y = 0; y < kSize; y++) {
      for (uint32 x = 0; x < kSize; x++) {
         covered += CoversLegacyPixel(tri, x, y);
      }
   }
   ASSERT_TRUE(Send(ContextRecords()));
   ASSERT_TRUE(Send(DiffuseStateRecords()));
   QELQuerySlot *slot = &session.peer.Region()->querySlots[kQueryId];
   // The slot is marked pending before any query command is sent. Done later, this store could
   // overwrite the finished state written by the other side, and the test would then read a query
   // that never completes.
   __atomic_store_n(&slot->state, QEL_QUERY_STATE_PENDING, __ATOMIC_RELEASE);
   const QELReplayDefineDXQueryCmd query = { kCid, kQueryId, 0, 0 };
   // The query is defined ahead of the begin command that names its id, and begin and end are sent
   // on either side of the draw, so only that draw is counted.
   ASSERT_TRUE(Send({ hostrec::Control(QELREPLAY_CONTROL_DEFINE_DXQUERY, query, Bytes(4, 0)),
                      Record3D(kBeginQuery, Words({ kQueryId })) }));
   ASSERT_TRUE(Send(DrawTVertices(tri)));
   ASSERT_TRUE(Send({ Record3D(kEndQuery, Words({ kQueryId })) }));
   ASSERT_TRUE(session.Sync(kTimeoutMs)) << session.Log();
   // The acquire load keeps the read of the result below from moving ahead of the check that the
   // state is done, so the count read belongs to the finished query.
   ASSERT_EQ(__atomic_load_n(&slot->state, __ATOMIC_ACQUIRE), QEL_QUERY_STATE_DONE)
      << session.Log();
   uint32 samples = 0;
   memcpy(&samples, slot->result, sizeof samples);
   EXPECT_EQ(samples, covered);
   // Guards against a comparison of two empty results. The triangle's area is (48 * 48 - 16 * 8) /
   // 2 = 1088 pixels, so a count of 500 or less means the coverage helper or the vertices are
   // wrong.
   EXPECT_GT(covered, 500u);

   // The query is still defined here, so the destroy must be refused. That refusal ends the
   // session, which is why this step comes last and stands in for the orderly end of the other
   // tests.
   ASSERT_TRUE(Send({ Record3D(kDestroyContext, Words({ kCid })) }));
   ExpectRefused(kDestroyContext);
}

/*
 * Untransformed vertices (position and normal) through identity world,
 * view and projection transforms, lit by one directional light with a
 * material and a global ambient: the Direct3D 9 lighting result.
 */
TEST_F(LegacySession, UntransformedVerticesAreLitByADirectionalLight)
{
   using namespace QEL3dRS;
   // Six packed floats, 24 bytes: the declarations below depend on this layout, with the position
   // at offset 0, the normal at offset 12 and a stride of 24.
   struct Vertex {
      float position[3], normal[3];
   };
   // With identity transforms these positions are already clip coordinates. Each normal points
   // straight against the light, so the diffuse term is at full strength over the whole triangle.
   const Vertex tri[3] = { { { -0.75f, 0.875f, 0.5f }, { 0, 0, -1 } },
                           { { 0.8125f, 0.25f, 0.5f }, { 0, 0, -1 } },
                           { { -0.25f, -0.6875f, 0.5f }, { 0, 0, -1 } } };
   Bytes data(sizeof tri);
   memcpy(data.data(), tri, sizeof tri);
   const float identity[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
   // Zeroed first, so that the material terms not set below add nothing to the expected colour.
   QEL3dMaterial material = {};
   const float diffuse[4] = { 0.6f, 0.4f, 0.2f, 1.0f }, ambient[4] = { 0.5f, 0.5f, 0.5f, 1.0f };
   memcpy(material.diffuse, diffuse, 16);
   memcpy(material.ambient, ambient, 16);
   Bytes materialCmd = Words({ kCid, 4 });
   hostrec::Append(&materialCmd, &material, sizeof material);
   /* Directional (type 4), white diffuse, shining along +z onto the -z normals. */
   std::vector<uint32> light(29, 0);
   // The light is built as raw 32-bit words, with floats stored by their bits. Words 2 to 5 are
   // the diffuse colour and word 20 is the z of the direction; the words left at zero keep x and y
   // at zero and give the light no ambient part of its own.
   light[0] = 4;
   for (uint32 i = 0; i < 4; i++) {
      light[2 + i] = F(1.0f);
   }
   light[20] = F(1.0f);
   Bytes lightCmd = Words({ kCid, 0 });
   hostrec::Append(&lightCmd, light.data(), light.size() * 4);
   constexpr uint32 kGlobalAmbient = 0x00202020;
   constexpr uint32 kUsagePosition = 0, kUsageNormal = 3, kDeclFloat3 = 2;

   // The lighting states come after DiffuseStateRecords so that they have the last word. Both
   // material sources are 0, which takes the colours from the material, as these vertices carry
   // none. The buffer is defined and filled before the draw that reads it.
   const Bytes frame = FrameOf(
      this,
      { ContextRecords(), DiffuseStateRecords(),
        { Record3D(kSetRenderState,
                   SetRenderStates(kCid, { { LIGHTINGENABLE, 1 }, { AMBIENT, kGlobalAmbient },
                                           { DIFFUSEMATERIALSOURCE, 0 },
                                           { AMBIENTMATERIALSOURCE, 0 }, { SPECULARENABLE, 0 } })),
          Record3D(kSetTransform, SetTransform(kCid, 1, identity)),
          Record3D(kSetTransform, SetTransform(kCid, 2, identity)),
          Record3D(kSetTransform, SetTransform(kCid, 3, identity)),
          Record3D(kSetMaterial, materialCmd), Record3D(kSetLightData, lightCmd),
          Record3D(kSetLightEnabled, Words({ kCid, 0, 1 })),
          Record3D(kClear, Clear(kCid, 1, 0xFF000000, 1.0f, 0)),
          dxrec::Buffer(kVertexSid, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, (uint32)data.size()),
          hostrec::UploadEntire({ kVertexSid, 0, 0 }, data),
          Record3D(kDrawPrimitives,
                   DrawPrimitives(kCid,
                                  { Decl(kDeclFloat3, kUsagePosition, kVertexSid, 0, 24),
                                    Decl(kDeclFloat3, kUsageNormal, kVertexSid, 12, 24) },
                                  { Range(1, 1) })) } });
   const float ga = (float)0x20 / 255.0f;
   // Material ambient times global ambient, plus the full diffuse term; alpha is the diffuse alpha
   // alone. In 8-bit units red is 0.5 * 32 + 0.6 * 255 = 169, green 16 + 102 = 118 and blue 16 +
   // 51 = 67.
   const float lit[4] = { ambient[0] * ga + diffuse[0], ambient[1] * ga + diffuse[1],
                          ambient[2] * ga + diffuse[2], diffuse[3] };
   float screen[3][2];
   for (int i = 0; i < 3; i++) {
      // The viewport maps clip x from -1..1 to 0..64 and flips y: the first vertex, (-0.75,
      // 0.875), lands at (0.25 * 32, 0.125 * 32) = (8, 4).
      WindowOf(tri[i].position[0], tri[i].position[1], screen[i]);
   }
   // Coverage is tested at whole-number coordinates because Direct3D 9 places pixel centres there,
   // not at half pixels.
   ExpectPixels(frame, [&](uint32 x, uint32 y) {
      return framescene::Covered(screen, (float)x, (float)y) ? Argb(lit) : 0xFF000000u;
   }, 1);
   ExpectOrderlyEnd();
}

/* A 2x2 texture over the whole target through stage 0, point-sampled. */
TEST_F(LegacySession, TexturedDrawSamplesTheBoundSurfaceThroughStageZero)
{
   constexpr uint32 kTextureSid = 12;
   // Four different colours in row order, red and green above blue and white, so that swapped axes
   // or a flipped image cannot pass.
   const uint32 texels[4] = { 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF };
   Bytes texture(sizeof texels);
   memcpy(texture.data(), texels, sizeof texels);
   struct Vertex {
      float x, y, z, rhw, u, v;
   };
   // Two triangles share the diagonal from (64, 0) to (0, 64), and u and v run from 0 to 1 across
   // the 64 pixels. Together they cover the whole target, so this frame needs no clear.
   const Vertex quad[6] = { { 0, 0, 0.5f, 1, 0, 0 },   { 64, 0, 0.5f, 1, 1, 0 },
                            { 0, 64, 0.5f, 1, 0, 1 },  { 64, 0, 0.5f, 1, 1, 0 },
                            { 64, 64, 0.5f, 1, 1, 1 }, { 0, 64, 0.5f, 1, 0, 1 } };
   Bytes data(sizeof quad);
   memcpy(data.data(), quad, sizeof quad);
   constexpr uint32 kArgTexture = 4, kFilterPoint = 1, kUsageTexCoord = 5, kDeclFloat2 = 1;
   // Stage 0 passes the texture through for both colour and alpha, and stage 1 is disabled to end
   // the cascade there. Point filters keep each pixel at one exact texel; linear filtering would
   // mix neighbours and break the comparison.
   const Bytes frame = FrameOf(
      this,
      { ContextRecords(),
        { hostrec::DefineV3(kTextureSid, SVGA3D_A8R8G8B8, SVGA3D_SURFACE_BIND_SHADER_RESOURCE, 1,
                            { 2, 2, 1 }),
          hostrec::UploadEntire({ kTextureSid, 0, 0 }, texture),
          Record3D(kSetRenderState, SetRenderStates(kCid, { { QEL3dRS::ZENABLE, 0 },
                                                            { QEL3dRS::LIGHTINGENABLE, 0 },
                                                            { QEL3dRS::CULLMODE, 1 } })),
          Record3D(kSetTextureState,
                   SetTextureStates(kCid, { { 0, QEL3dTS::BIND_TEXTURE, kTextureSid },
                                            { 0, QEL3dTS::COLOROP, kSelectArg1 },
                                            { 0, QEL3dTS::COLORARG1, kArgTexture },
                                            { 0, QEL3dTS::ALPHAOP, kSelectArg1 },
                                            { 0, QEL3dTS::ALPHAARG1, kArgTexture },
                                            { 0, QEL3dTS::MAGFILTER, kFilterPoint },
                                            { 0, QEL3dTS::MINFILTER, kFilterPoint },
                                            { 1, QEL3dTS::COLOROP, kDisable },
                                            { 1, QEL3dTS::ALPHAOP, kDisable } })),
          dxrec::Buffer(kVertexSid, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, (uint32)data.size()),
          hostrec::UploadEntire({ kVertexSid, 0, 0 }, data),
          Record3D(kDrawPrimitives,
                   DrawPrimitives(kCid,
                                  { Decl(kDeclFloat4, kUsagePositionT, kVertexSid, 0, 24),
                                    Decl(kDeclFloat2, kUsageTexCoord, kVertexSid, 16, 24) },
                                  { Range(1, 2) })) } });
   // Pixel 32 has u = 32 / 64 = 0.5, which already belongs to the second texel, hence >= in both
   // axes. Pixel (40, 10) gives index 0 * 2 + 1 = 1, green.
   ExpectPixels(frame, [&](uint32 x, uint32 y) { return texels[(y >= 32) * 2 + (x >= 32)]; });
   ExpectOrderlyEnd();
}

/* A half-transparent triangle over an opaque one, blended by the render states. */
TEST_F(LegacySession, AlphaBlendingFollowsTheBlendRenderStates)
{
   using namespace QEL3dRS;
   const std::vector<TVertex> under = { { 0, 0, 0.5f, 1, 0xFF0000FF }, { 64, 0, 0.5f, 1, 0xFF0000FF },
                                        { 0, 64, 0.5f, 1, 0xFF0000FF } };
   const std::vector<TVertex> over = { { 8, 8, 0.5f, 1, 0x80FF8000 }, { 60, 12, 0.5f, 1, 0x80FF8000 },
                                       { 20, 56, 0.5f, 1, 0x80FF8000 } };
   constexpr uint32 kSrcAlpha = 5, kInvSrcAlpha = 6;
   const std::vector<Bytes> first = DrawTVertices(under), second = DrawTVertices(over, 13);
   // Blending is switched on between the two draws, so the first triangle is written as it is and
   // only the second one mixes with what lies below it.
   const Bytes frame = FrameOf(
      this, { ContextRecords(), DiffuseStateRecords(),
              { Record3D(kClear, Clear(kCid, 1, 0xFF000000, 1.0f, 0)) }, first,
              { Record3D(kSetRenderState,
                         SetRenderStates(kCid, { { BLENDENABLE, 1 }, { SRCBLEND, kSrcAlpha },
                                                 { DSTBLEND, kInvSrcAlpha } })) },
              second });
   const float a = (float)0x80 / 255.0f;
   // Applies source alpha and its inverse to all four channels, alpha included, as no separate
   // alpha blend is set. 0x80FF8000 over opaque blue gives alpha 64.25 + 127 = 191, red 128, green
   // 64 and blue 127: 0xBF80407F.
   auto blend = [a](uint32 src, uint32 dst) {
      uint32 out = 0;
      for (int c = 0; c < 32; c += 8) {
         const uint32 mixed =
            (uint32)std::lround(((src >> c) & 0xFF) * a + ((dst >> c) & 0xFF) * (1.0f - a));
         out |= mixed << c;
      }
      return out;
   };
   // The expected pixel is built in draw order: first what the lower triangle or the clear left,
   // then the blend where the upper triangle covers it. This checks blending over both
   // backgrounds.
   ExpectPixels(frame, [&](uint32 x, uint32 y) {
      const uint32 below = CoversLegacyPixel(under, x, y) ? 0xFF0000FFu : 0xFF000000u;
      return CoversLegacyPixel(over, x, y) ? blend(0x80FF8000u, below) : below;
   }, 1);
   ExpectOrderlyEnd();
}

// Shaders sent by the guest take the place of the fixed-function stages here. The colour reaches
// the target only through the shader constant, since the vertices hold nothing but clip positions.
TEST_F(LegacySession, GuestShadersDrawThePixelShadersConstant)
{
   const float tri[3][4] = { { -0.75f, 0.875f, 0.5f, 1 }, { 0.8125f, 0.25f, 0.5f, 1 },
                             { -0.25f, -0.6875f, 0.5f, 1 } };
   const float color[4] = { 0.25f, 0.75f, 0.5f, 1.0f };
   // Culling and the depth test are set aside so that neither the winding nor old depth values can
   // remove the triangle.
   const Bytes frame = FrameOf(
      this, { ContextRecords(),
              { Record3D(kSetRenderState, SetRenderStates(kCid, { { QEL3dRS::ZENABLE, 0 },
                                                                  { QEL3dRS::CULLMODE, 1 } })),
                Record3D(kClear, Clear(kCid, 1, 0xFF000000, 1.0f, 0)) },
              ShaderRecords(color), DrawClipTriangle(tri) });
   float screen[3][2];
   for (int i = 0; i < 3; i++) {
      WindowOf(tri[i][0], tri[i][1], screen[i]);
   }
   ExpectPixels(frame, [&](uint32 x, uint32 y) {
      return framescene::Covered(screen, (float)x, (float)y) ? Argb(color) : 0xFF000000u;
   });
   ExpectOrderlyEnd();
}

/*
 * A frame of 1,024 draws, each moved into its own 2x2 cell of a 32x32 grid
 * by the vertex shader's c0 (vs_2_0: add oPos, v0, c0), set before every
 * draw: the renderer submits such a frame in several command buffers, and
 * every cell must still show its triangle.
 */
TEST_F(LegacySession, ALongFrameDrawsEveryCellWithItsOwnConstant)
{
   constexpr uint32 kGrid = 32, kDraws = kGrid * kGrid;
   // Clip space is 2 units wide, so a cell is 2 / 32 = 0.0625 units, which is 2 of the 64 pixels.
   constexpr float kCell = 2.0f / kGrid;
   const std::vector<uint32> offsetVS = { 0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000,
                                          0x03000002, 0xC00F0000, 0x90E40000, 0xA0E40000,
                                          0x0000FFFF };
   // The triangle sits in the top left cell; the per-draw offset carries it to the others.
   const float tri[3][4] = { { -1.0f, 1.0f, 0.5f, 1 }, { -1.0f + kCell, 1.0f, 0.5f, 1 },
                             { -1.0f, 1.0f - kCell, 0.5f, 1 } };
   const float white[4] = { 1, 1, 1, 1 };
   std::vector<Bytes> setup = ShaderRecords(white);
   // The offset shader is defined ahead of the other setup records but bound after them, so it is
   // the vertex shader in force when the draws begin, whatever ShaderRecords bound.
   setup.insert(setup.begin(), Record3D(kDefineShader, DefineShader(kCid, 3, kVertex, offsetVS)));
   setup.push_back(Record3D(kSetShader, SetShader(kCid, kVertex, 3)));
   std::vector<Bytes> draws = DrawClipTriangle(tri);
   // The last record is the draw itself. It is copied and taken off the list so that the records
   // before it are sent once, while the draw is repeated after each new constant.
   const Bytes draw = draws.back();
   draws.pop_back();
   for (uint32 i = 0; i < kDraws; i++) {
      // Rows go down the target while clip y points up, hence the minus sign. Draw 33 is column 1,
      // row 1, with an offset of (0.0625, -0.0625).
      const float dx = (float)(i % kGrid) * kCell, dy = -(float)(i / kGrid) * kCell;
      draws.push_back(
         Record3D(kSetShaderConst, SetShaderConstF(kCid, 0, kVertex, { dx, dy, 0, 0 })));
      draws.push_back(draw);
   }
   const Bytes frame = FrameOf(
      this, { ContextRecords(),
              { Record3D(kSetRenderState, SetRenderStates(kCid, { { QEL3dRS::ZENABLE, 0 },
                                                                  { QEL3dRS::CULLMODE, 1 } })),
                Record3D(kClear, Clear(kCid, 1, 0xFF000000, 1.0f, 0)) },
              setup, draws });
   ExpectPixels(frame, [&](uint32 x, uint32 y) {
      // The inverse of the draw loop's numbering: pixel (3, 2) gives 1 * 32 + 1 = cell 33. Only
      // that cell's own triangle may colour the pixel, so a draw that used another draw's constant
      // leaves a wrong pixel somewhere.
      const uint32 cell = (y / 2) * kGrid + x / 2;
      const float dx = (float)(cell % kGrid) * kCell, dy = -(float)(cell / kGrid) * kCell;
      float screen[3][2];
      for (int i = 0; i < 3; i++) {
         WindowOf(tri[i][0] + dx, tri[i][1] + dy, screen[i]);
      }
      return framescene::Covered(screen, (float)x, (float)y) ? Argb(white) : 0xFF000000u;
   });
   ExpectOrderlyEnd();
}

/* With "qel.shim.dumpShaders" the debug program logs each new program's state references. */
class LegacyDumpSession : public LegacySession {
protected:
   void Configure() override { session.peer.SetSetting("qel.shim.dumpShaders", "TRUE"); }
};

// Two kinds of program must reach the log: the one built for the pretransformed draw and the one
// made from the guest shaders.
TEST_F(LegacyDumpSession, NewProgramsLogTheirStateReferencesAndValues)
{
   const std::vector<TVertex> tri = { { 8, 4, 0.5f, 1, 0xFF20C040 }, { 56, 20, 0.5f, 1, 0xFF20C040 },
                                      { 16, 52, 0.5f, 1, 0xFF20C040 } };
   const float color[4] = { 0.25f, 0.75f, 0.5f, 1.0f };
   // The shader records come after the pretransformed draw, so that draw still runs without them
   // and they are in place for the next frame.
   ASSERT_EQ(FrameOf(this, { ContextRecords(), DiffuseStateRecords(), DrawTVertices(tri),
                             ShaderRecords(color) })
                .size(),
             kFrameBytes);
   const float clip[3][4] = { { -0.5f, 0.5f, 0.5f, 1 }, { 0.5f, 0.5f, 0.5f, 1 },
                              { 0, -0.5f, 0.5f, 1 } };
   // Only the draw is sent, relying on the context, target and shaders left by the first frame.
   // Waiting for the full frame also ensures the draw has run before the log is read.
   ASSERT_EQ(FrameOf(this, { DrawClipTriangle(clip, 13) }).size(), kFrameBytes);
   const std::string log = session.Log();
   EXPECT_NE(log.find("--- vs staterefs ---"), std::string::npos) << log;
   EXPECT_NE(log.find("--- ps staterefs ---"), std::string::npos) << log;
   // The scale is 2 / 64 = 0.03125 with y negated, and the offsets are -1 and 1: window x 64
   // becomes 64 * 0.03125 - 1 = 1, and window y 0 becomes 1.
   EXPECT_NE(log.find("sref[0] (DERIVED_SCREEN_INV) = {0.031250, -0.031250, -1.000000, 1.000000}"),
             std::string::npos)
      << "the pretransformed program maps window positions through the viewport: " << log;
   // These are the four components of the colour passed to ShaderRecords, printed with six
   // decimals; a change to one needs the same change to the other.
   EXPECT_NE(log.find("ref[0] (PSCONST.FLOAT[0]) = {0.250000, 0.750000, 0.500000, 1.000000}"),
             std::string::npos)
      << log;
   ExpectOrderlyEnd();
}

/* Switches its presentation backend every second: every object is unloaded and reloaded. */
class LegacySwitchSession : public LegacySession {
protected:
   void Configure() override { session.peer.SetSetting("qelReplay.rotateFileSeconds", "1"); }

   // Counts the marker in the whole log each time it is called, stepping one character past each
   // hit, and gives 0 when there is none.
   size_t Switches()
   {
      const std::string log = session.Log();
      size_t n = 0;
      for (size_t at = log.find(kSwitched); at != std::string::npos;
           at = log.find(kSwitched, at + 1)) {
         n++;
      }
      return n;
   }

   // Must match the program's log text exactly; if the message changes, the count stays at 0 and
   // the wait in the test runs into its timeout.
   static constexpr const char *kSwitched = "QELRenderMain: Finished backend switch";
};

TEST_F(LegacySwitchSession, ABackendSwitchReloadsTheContextAndItsShadersForTheNextDraw)
{
   const float tri[3][4] = { { -0.875f, -0.875f, 0.5f, 1 }, { -0.0625f, 0.9375f, 0.5f, 1 },
                             { 0.9375f, -0.375f, 0.5f, 1 } };
   const float color[4] = { 0.75f, 0.25f, 1.0f, 1.0f };
   const std::vector<Bytes> clear = { Record3D(kClear, Clear(kCid, 1, 0xFF101010, 1.0f, 0)) };
   const Bytes before = FrameOf(
      this, { ContextRecords(),
              { Record3D(kSetRenderState, SetRenderStates(kCid, { { QEL3dRS::ZENABLE, 0 },
                                                                  { QEL3dRS::CULLMODE, 1 } })) },
              ShaderRecords(color), clear, DrawClipTriangle(tri) });
   float screen[3][2];
   for (int i = 0; i < 3; i++) {
      WindowOf(tri[i][0], tri[i][1], screen[i]);
   }
   ExpectPixels(before, [&](uint32 x, uint32 y) {
      return framescene::Covered(screen, (float)x, (float)y) ? Argb(color) : 0xFF101010u;
   });
   // The baseline is read after the first frame has been checked, so switches logged up to then do
   // not satisfy the wait. The test for more, not for exactly one more, allows for several
   // switches between two polls.
   const size_t switches = Switches();
   ASSERT_TRUE(hostsession::WaitUntil([&] { return Switches() > switches; }, kTimeoutMs))
      << session.Log();
   /* The same clear and draw with the reloaded context and shaders: the same pixels. */
   std::vector<Bytes> again = DrawClipTriangle(tri);
   // The first record is not repeated. Render states and shaders are not sent again either, so the
   // second frame can match only if they came through the switch.
   again.erase(again.begin());
   // The first frame was already checked against the computed coverage, so byte equality extends
   // that check to this one.
   EXPECT_EQ(FrameOf(this, { clear, again }), before);
   ExpectOrderlyEnd();
}

/* One refused command per session. */
struct Refusal {
   // Becomes part of the test's name, so it must be unique in the table and hold only letters,
   // digits and underscores, as GoogleTest requires.
   const char *name;
   // Used twice: to send the command and to check that the refusal names this same command.
   uint32 cmdId;
   Bytes payload;
};

class LegacyRefusal : public LegacySession, public testing::WithParamInterface<Refusal> {};

// A working context is set up first, so the refusal is due to the command under test and not to a
// missing context. Each table entry runs with its own fixture, since a refusal ends the session.
TEST_P(LegacyRefusal, EndsTheSessionAsAGuestError)
{
   ASSERT_TRUE(Send(ContextRecords()));
   ASSERT_TRUE(Send({ Record3D(GetParam().cmdId, GetParam().payload) }));
   ExpectRefused(GetParam().cmdId);
}

// Each entry is meant to break one rule. DefineContextTwice relies on the context already set up
// by the test body, and DefineShaderThatDoesNotParse hands vertex shader code to the pixel type.
// The two draw entries vary the primitive type and the declaration type separately, so one check
// cannot hide the other.
INSTANTIATE_TEST_SUITE_P(
   Commands, LegacyRefusal,
   testing::Values(
      Refusal{ "DefineContextTwice", kDefineContext, Words({ kCid }) },
      Refusal{ "DefineContext4096", kDefineContext, Words({ 4096 }) },
      Refusal{ "DefineShaderWithoutCode", kDefineShader, DefineShader(kCid, 1, kVertex, {}) },
      Refusal{ "DefineShaderOfType16", kDefineShader, DefineShader(kCid, 1, 16, PassThroughVS()) },
      Refusal{ "DefineShaderThatDoesNotParse", kDefineShader,
               DefineShader(kCid, 1, kPixel, PassThroughVS()) },
      Refusal{ "SetShaderOfAMissingShader", kSetShader, SetShader(kCid, kVertex, 5) },
      Refusal{ "SetShaderOfTypeGeometry", kSetShader, SetShader(kCid, 3, SVGA3D_INVALID_ID) },
      Refusal{ "SetTextureStateOfStage32", kSetTextureState,
               SetTextureStates(kCid, { { 32, QEL3dTS::COLOROP, 1 } }) },
      Refusal{ "SetShaderConstOfRegister256", kSetShaderConst,
               SetShaderConstF(kCid, 256, kVertex, { 0, 0, 0, 0 }) },
      Refusal{ "SetRenderTargetOfAMissingSurface", kSetRenderTarget,
               SetRenderTarget(kCid, kRTColor0, 77) },
      Refusal{ "ClearWithFlags8", kClear, Clear(kCid, 8, 0, 1.0f, 0) },
      Refusal{ "DrawPrimitiveType7", kDrawPrimitives,
               DrawPrimitives(kCid, { Decl(2, 0, SVGA3D_INVALID_ID, 0, 12) }, { Range(7, 1) }) },
      Refusal{ "DrawWithADeclarationType17", kDrawPrimitives,
               DrawPrimitives(kCid, { Decl(17, 0, SVGA3D_INVALID_ID, 0, 12) }, { Range(4, 1) }) }),
   [](const testing::TestParamInfo<Refusal> &info) { return std::string(info.param.name); });

}  // namespace
