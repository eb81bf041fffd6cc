/*
 * Fixed-function geometry programs drawn on the software device: point
 * sprites as quads of the clamped point size with their corner texture
 * coordinates, triangles in point fill mode as one quad per vertex, flat
 * colours from the first vertex and cylindrical texture wrapping.
 * Vertices are pre-transformed, so positions are window pixels.
 */
#include "tests/stateffp/ffpDraw.h"

#include <bit>
#include <string>

using namespace ffptest;

namespace {

// Tests change the key block and render states, then call DrawWithGS(), which generates the three
// programs, packs the vertices and runs the base fixture's Draw(). Results are checked by counting
// pixels that differ from the clear colour or by comparing single pixels with values worked out
// from the geometry. State and key live as long as the fixture, so a setting made for one draw
// still holds for the next draw of the same test.
constexpr uint32 kClear = 0x01020304;

struct Vtx {
   float x, y;
   std::array<float, 4> color;
   float u, v;
};

class FFPGeometryDraw : public FFPDrawOnDevice {
protected:
   void SetUp() override
   {
      // Must come first: it allocates the state whose render states are set below.
      FFPDrawOnDevice::SetUp();
      block = DefaultBlock();
      // The order matches the three float4 values that DrawWithGS() packs for each vertex.
      SetElements(&block, {Packed(STATEFFPKEY_USAGE_POSITIONT, 0),
                           Packed(STATEFFPKEY_USAGE_COLOR, 0),
                           Packed(STATEFFPKEY_USAGE_TEXCOORD, 0, 2)});
      block.vertex.preTransformed = 1;
      SetRS(QEL3dRS::POINTSIZE, 8.0f);
      SetRS(QEL3dRS::POINTSIZEMIN, 1.0f);
      SetRS(QEL3dRS::POINTSIZEMAX, 64.0f);
      /* Clockwise front faces with back faces culled. */
      state->renderStates[QEL3dRS::FRONTWINDING] = 1;
      state->renderStates[QEL3dRS::CULLMODE] = 3;
      // With 2 the colours are interpolated; the flat shading test switches to 1 and back.
      state->renderStates[QEL3dRS::SHADEMODE] = 2;
   }

   // Render states are 32-bit words, so a float is stored by its bits: 8.0f becomes 0x41000000,
   // not the integer 8.
   void SetRS(uint32 rs, float v) { state->renderStates[rs] = std::bit_cast<uint32>(v); }

   std::vector<uint32> DrawWithGS(const std::vector<Vtx> &vertices, VkPrimitiveTopology topology,
                                  bool showTexCoord)
   {
      Finalise(&block);
      // Marks stage 0 as textured although no texture is bound. It is set after Finalise() and
      // before any program is generated, so the generators see it.
      block.vertex.texturedStages |= 1;
      Shim3DCaps caps = Caps();
      Generated vs = VertexProgram(block, caps);
      EXPECT_TRUE(vs.ok);
      // Needs the vertex program's signature, so the vertex program has to be generated first.
      Generated gs = GeometryProgram(block, caps, vs.signature);
      Generated ps = showTexCoord ? ShowTexCoordPS(texScale, 0.0f) : PixelProgram(block, caps);
      EXPECT_TRUE(gs.ok && ps.ok);
      DrawSetup s;
      s.vs = {ZNGI_KIND_VERT, vs.words, vs.refs};
      s.gs = {ZNGI_KIND_GEOM, gs.words, gs.refs};
      s.hasGS = true;
      s.ps = {ZNGI_KIND_FRAG, ps.words, ps.refs};
      s.numInputs = 3;
      s.topology = topology;
      for (const Vtx &v : vertices) {
         // Position gets depth 0.5 and w 1, and the texture coordinate is padded with 0 and 1.
         // Shown as a colour, that padding becomes blue 0 and an alpha equal to texScale.
         const float a[12] = {v.x, v.y, 0.5f, 1.0f, v.color[0], v.color[1], v.color[2],
                              v.color[3], v.u, v.v, 0.0f, 1.0f};
         s.vertices.insert(s.vertices.end(), a, a + 12);
      }
      s.clear = kClear;
      return Draw(s);
   }

   float texScale = 1.0f;

   // A drawn pixel equal to kClear would be missed. The tests that count draw with alpha 1, while
   // kClear has an alpha of 1/255, so the two cannot coincide.
   static uint32 Covered(const std::vector<uint32> &pixels)
   {
      uint32 n = 0;
      for (uint32 p : pixels) {
         n += p != kClear;
      }
      return n;
   }
};

TEST_F(FFPGeometryDraw, SpritesAreQuadsOfTheClampedSizeWithCornerCoordinates)
{
   block.vertex.topologyClass = STATEFFPKEY_TOPOLOGY_POINTS;
   block.vertex.spriteEmulation = 1;
   block.vertex.spriteTexCoordSlot = 3;
   block.vertex.pointSizeNeeded = 1;
   // Size 8 around (16, 16) covers pixels 12 to 19 each way. The vertex's own coordinate 0.3
   // differs from both expected corner values, so passing it through would fail.
   const std::vector<Vtx> point = {{16, 16, {1, 1, 1, 1}, 0.3f, 0.3f}};
   for (uint32 cull : {3u, 1u}) {
      SCOPED_TRACE("cull mode " + std::to_string(cull));
      state->renderStates[QEL3dRS::CULLMODE] = cull;
      std::vector<uint32> pixels = DrawWithGS(point, VK_PRIMITIVE_TOPOLOGY_POINT_LIST, true);
      EXPECT_EQ(Covered(pixels), 64u);
      /*
       * Pixel centres of the 8 x 8 quad sit 1/16 inside its corners. The
       * cull sign reverses the corner order and the coordinates with it, so
       * the sprite stands upright either way.
       */
      const float lo = 1.0f / 16, hi = 15.0f / 16;
      const float topLeft[4] = {lo, lo, 0, 1}, bottomRight[4] = {hi, hi, 0, 1};
      EXPECT_TRUE(Near(Pixel(pixels, 12, 12), topLeft));
      EXPECT_TRUE(Near(Pixel(pixels, 19, 19), bottomRight));
   }
   // The maximum now lies below POINTSIZE 8, so the sprite shrinks to 4 x 4 = 16 pixels.
   SetRS(QEL3dRS::POINTSIZEMAX, 4.0f);
   EXPECT_EQ(Covered(DrawWithGS(point, VK_PRIMITIVE_TOPOLOGY_POINT_LIST, true)), 16u);
}

TEST_F(FFPGeometryDraw, PointFillDrawsAQuadPerVertex)
{
   block.vertex.pointGeometryNeeded = 1;
   block.vertex.pointSizeNeeded = 1;
   SetRS(QEL3dRS::POINTSIZE, 4.0f);
   const std::vector<Vtx> triangle = {{8, 8, {0.2f, 0.4f, 0.6f, 1}, 0, 0},
                                      {24, 8, {0.8f, 0.1f, 0.3f, 1}, 0, 0},
                                      {8, 24, {0.5f, 0.9f, 0.1f, 1}, 0, 0}};
   for (bool clockwise : {true, false}) {
      SCOPED_TRACE(clockwise ? "clockwise" : "counter-clockwise");
      std::vector<Vtx> t = triangle;
      // Swapping two vertices reverses the winding. Culling stays on, yet both windings are
      // expected to draw all three quads.
      if (!clockwise) {
         std::swap(t[1], t[2]);
      }
      std::vector<uint32> pixels = DrawWithGS(t, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false);
      // The 4 x 4 quads are far enough apart not to overlap, so their pixels add up to 48.
      EXPECT_EQ(Covered(pixels), 3u * 16u);
      for (const Vtx &v : t) {
         // For a vertex at 8 the quad spans 6 to 10, so pixels 6 and 9 are its first and last
         // along the diagonal.
         EXPECT_TRUE(Near(Pixel(pixels, (uint32)v.x - 2, (uint32)v.y - 2), v.color.data()));
         EXPECT_TRUE(Near(Pixel(pixels, (uint32)v.x + 1, (uint32)v.y + 1), v.color.data()));
      }
   }
}

TEST_F(FFPGeometryDraw, FlatTrianglesTakeTheFirstVertexColour)
{
   const std::vector<Vtx> triangle = {{4, 4, {0.2f, 0.4f, 0.6f, 1}, 0, 0},
                                      {28, 4, {0.8f, 0.1f, 0.3f, 1}, 0, 0},
                                      {4, 28, {0.5f, 0.9f, 0.1f, 1}, 0, 0}};
   state->renderStates[QEL3dRS::SHADEMODE] = 1;
   std::vector<uint32> pixels = DrawWithGS(triangle, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false);
   EXPECT_TRUE(Near(Pixel(pixels, 12, 12), triangle[0].color.data()));
   EXPECT_TRUE(Near(Pixel(pixels, 20, 6), triangle[0].color.data()));
   state->renderStates[QEL3dRS::SHADEMODE] = 2;
   pixels = DrawWithGS(triangle, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false);
   // Shows that the flat check can fail: interpolated red here is about 0.64, against 0.2 at the
   // first vertex.
   EXPECT_FALSE(Near(Pixel(pixels, 20, 6), triangle[0].color.data()));
}

TEST_F(FFPGeometryDraw, WrappedCoordinatesTakeTheShortWay)
{
   const std::vector<Vtx> triangle = {{4, 4, {1, 1, 1, 1}, 0.9f, 0.5f},
                                      {28, 4, {1, 1, 1, 1}, 0.1f, 0.5f},
                                      {4, 28, {1, 1, 1, 1}, 0.1f, 0.5f}};
   /* Barycentric weights of pixel centre (12.5, 12.5). */
   const float w1 = 8.5f / 24, w0 = 1 - 2 * w1;
   // Halves the coordinates so that values above 1 still fit the target without clamping.
   texScale = 0.5f;
   for (uint32 wrap : {0u, 1u}) {
      SCOPED_TRACE("WRAP0 " + std::to_string(wrap));
      block.vertex.wrapModes = wrap;
      std::vector<uint32> pixels = DrawWithGS(triangle, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, true);
      // From 0.9 the short way to 0.1 passes through 1, so the far vertices count as 1.1. With w0
      // = 0.2917, u is about 1.042 wrapped and 0.333 unwrapped, shown as 0.521 and 0.167.
      float far = wrap ? 1.1f : 0.1f;
      float u = w0 * 0.9f + 2 * w1 * far;
      uint32 got = Pixel(pixels, 12, 12);
      EXPECT_NEAR((float)(got & 0xFF) / 255.0f, 0.5f * u, 1.01f / 255.0f);
      // The second coordinate is 0.5 at all vertices and must stay so in both cases; halved, it
      // shows as 0.25.
      EXPECT_NEAR((float)((got >> 8) & 0xFF) / 255.0f, 0.25f, 1.01f / 255.0f);
   }
}

}  // namespace
