/*
 * The change-map engine: the quad and the walk of the map from their edge
 * cases, then applies on the software device (the validation layer must
 * stay silent) with the map, the gathered pixels and the updated reference
 * image read back, and the cache of sizes.
 */
#include "renderers/vulkan/vkrChangeMap.h"

#include "public/qelConfig.h"
#include "public/svga3d_formats.h"
#include "renderers/vulkan/vkrRenderOps.h"
#include "renderers/vulkan/vkrShader.h"
#include "tests/vulkan/vkSpirvFiles.h"
#include "tests/vulkan/vkSurfaceEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using vktest::SurfaceEnv;

/* ---- The quad -------------------------------------------------------- */

struct Vertex {
   // Eight floats without padding, 32 bytes, in the order the builder writes them: position first,
   // then the texture coordinates.
   float x, y, z, w, s, t, r, q;
};

// Runs the builder on a raw byte buffer and views the result as four vertices. The copy relies on
// VKR_CHANGEMAP_QUAD_BYTES not exceeding 4 * 32 = 128.
std::vector<Vertex>
Quad(SVGA3dVolumeBox src, SVGA3dExtent srcExtent, SVGA3dVolumeBox dst, SVGA3dExtent dstExtent)
{
   uint8 bytes[VKR_CHANGEMAP_QUAD_BYTES];
   // The pattern makes a float that the builder fails to write differ from the expected values.
   memset(bytes, 0xAB, sizeof bytes);
   VKRChangeMap_BuildQuad(&src, &srcExtent, &dst, &dstExtent, bytes);
   std::vector<Vertex> v(4);
   memcpy(v.data(), bytes, sizeof bytes);
   return v;
}

// Positions run from -1 to 1 with y pointing up, and texture coordinates from 0 to 1 with t
// pointing down. For the one-pixel case, column 3 of 4 gives x from 2 * 3/4 - 1 = 0.5 to 1, row 0
// of 2 gives y from 1 to 0, and one texel of 8 ends at 0.125.
TEST(ChangeMapQuad, CornersInStripOrderWithTextureCoordinatesOfTheSourceBox)
{
   struct Case {
      const char *name;
      SVGA3dVolumeBox src;
      SVGA3dExtent srcExtent;
      SVGA3dVolumeBox dst;
      SVGA3dExtent dstExtent;
      float x0, y0, x1, y1, s0, t0, s1, t1;
   } const cases[] = {
      { "a whole target read whole", { 0, 0, 0, 50, 25, 1 }, { 50, 25, 1 }, { 0, 0, 0, 50, 25, 1 },
        { 50, 25, 1 }, -1, 1, 1, -1, 0, 0, 1, 1 },
      { "a quarter in the lower right", { 2, 1, 0, 2, 1, 1 }, { 4, 2, 1 },
        { 2, 2, 0, 2, 2, 1 }, { 4, 4, 1 }, 0, 0, 1, -1, 0.5f, 0.5f, 1, 1 },
      { "one pixel", { 0, 0, 0, 1, 1, 1 }, { 8, 8, 1 }, { 3, 0, 0, 1, 1, 1 }, { 4, 2, 1 },
        0.5f, 1, 1, 0, 0, 0, 0.125f, 0.125f },
   };
   for (const Case &c : cases) {
      std::vector<Vertex> v = Quad(c.src, c.srcExtent, c.dst, c.dstExtent);
      // Upper left, upper right, lower left, lower right: the order in which a triangle strip
      // covers the rectangle. Depth is 0.5 and w is 1 throughout.
      const Vertex want[4] = {
         { c.x0, c.y0, 0.5f, 1, c.s0, c.t0, 0, 0 },
         { c.x1, c.y0, 0.5f, 1, c.s1, c.t0, 0, 0 },
         { c.x0, c.y1, 0.5f, 1, c.s0, c.t1, 0, 0 },
         { c.x1, c.y1, 0.5f, 1, c.s1, c.t1, 0, 0 },
      };
      for (uint32 i = 0; i < 4; i++) {
         // The bytes are compared, not the values, which works because the expected numbers are
         // exact in binary; a negative zero would count as a difference.
         EXPECT_EQ(0, memcmp(&v[i], &want[i], sizeof want[i]))
            << c.name << ", vertex " << i << ": " << v[i].x << " " << v[i].y << " " << v[i].s
            << " " << v[i].t;
      }
   }
}

TEST(ChangeMapQuadDeathTest, BoxesOutsideTheContractStop)
{
   const SVGA3dExtent e = { 8, 8, 1 };
   // The valid partner of each bad box, so a stop can be put down to the one box that breaks the
   // rule.
   const SVGA3dVolumeBox good = { 0, 0, 0, 8, 8, 1 };
   /* Destination: w and h at least 1, depth 1 at z 0; source: a non-empty box at z 0. */
   const SVGA3dVolumeBox badDst[] = {
      { 0, 0, 0, 0, 8, 1 }, { 0, 0, 0, 8, 8, 2 }, { 0, 0, 1, 8, 8, 1 },
   };
   const SVGA3dVolumeBox badSrc[] = {
      { 0, 0, 0, 8, 0, 1 }, { 0, 0, 0, 8, 8, 0 }, { 0, 0, 1, 8, 8, 1 },
   };
   uint8 bytes[VKR_CHANGEMAP_QUAD_BYTES];
   for (const SVGA3dVolumeBox &b : badDst) {
      // The call runs in a child process that must end with VERIFY in its error output; the test
      // itself carries on.
      EXPECT_DEATH(VKRChangeMap_BuildQuad(&good, &e, &b, &e, bytes), "VERIFY");
   }
   for (const SVGA3dVolumeBox &b : badSrc) {
      EXPECT_DEATH(VKRChangeMap_BuildQuad(&b, &e, &good, &e, bytes), "VERIFY");
   }
   // A source deeper than 1 is allowed, unlike a destination, so this call has to return.
   const SVGA3dVolumeBox deepSource = { 0, 0, 0, 8, 8, 2 };
   VKRChangeMap_BuildQuad(&deepSource, &e, &good, &e, bytes);
}

/* ---- The walk -------------------------------------------------------- */

/* The map layout of an image size, as the cache entry holds it. */
VKRChangeMapResources
Layout(uint32 width, uint32 height)
{
   VKRChangeMapResources r = {};
   r.width = width;
   r.height = height;
   // One bit stands for a block of 8 x 8 pixels, and a partial block at the edge counts as a whole
   // one. A row is padded to full bytes: 200 x 100 gives 25 x 13 blocks, 4 bytes per row and a map
   // of 52 bytes.
   r.blocksAcross = (width + 7) / 8;
   r.blocksDown = (height + 7) / 8;
   r.bytesPerRow = (r.blocksAcross + 7) / 8;
   r.mapSize = r.blocksDown * r.bytesPerRow;
   return r;
}

// A rectangle in pixels, with the byte offset at which its pixels start in the gathered buffer.
struct WalkedRect {
   uint32 x, y, w, h, offset;
   bool operator==(const WalkedRect &o) const
   {
      return x == o.x && y == o.y && w == o.w && h == o.h && offset == o.offset;
   }
};

// Has the signature the walk calls back with. The vector arrives through the first of the two
// untyped pointers; the pitch and the second pointer are not used.
void
Record(uint32 x, uint32 y, uint32 w, uint32 h, uint32 offset, uint32, void *out, void *)
{
   static_cast<std::vector<WalkedRect> *>(out)->push_back({ x, y, w, h, offset });
}

// A tile is 64 x 64 pixels, which is one map byte across and eight block rows down. Neighbouring
// changed tiles join into a run, and a run grows downwards when the next tile row has one with the
// same x and width.
TEST(ChangeMapWalk, ChangedTilesBecomeRunsMergedDownwards)
{
   struct Case {
      const char *name;
      uint32 width, height;
      std::vector<std::pair<uint32, uint32>> changedBlocks; /* 8x8 block x, y in pixels */
      // Expected in the order of the calls. Offsets are the bytes of the rectangles before: after
      // a 128 x 64 run the next begins at 128 * 64 * 4 = 32768. At the image's edges a rectangle
      // is cut to the pixels that exist, such as 2 wide or 36 high.
      std::vector<WalkedRect> rects;
   } const cases[] = {
      { "no change", 200, 100, {}, {} },
      { "one pixel at (70, 10) of 200 x 100", 200, 100, { { 64, 8 } },
        { { 64, 0, 64, 64, 0 } } },
      { "the last column of a 130-wide image", 130, 64, { { 128, 0 } },
        { { 128, 0, 2, 64, 0 } } },
      { "two tiles one above the other", 256, 256, { { 64, 0 }, { 64, 70 } },
        { { 64, 0, 64, 128, 0 } } },
      { "runs of different widths", 256, 256, { { 0, 0 }, { 64, 0 }, { 0, 64 } },
        { { 0, 0, 128, 64, 0 }, { 0, 64, 64, 64, 128 * 64 * 4 } } },
      { "two runs in one row, the second merged below", 320, 128,
        { { 0, 0 }, { 192, 0 }, { 192, 64 } },
        { { 0, 0, 64, 64, 0 }, { 192, 0, 64, 128, 64 * 64 * 4 } } },
      { "a short last tile row", 64, 100, { { 0, 96 } }, { { 0, 64, 64, 36, 0 } } },
   };
   for (const Case &c : cases) {
      VKRChangeMapResources r = Layout(c.width, c.height);
      std::vector<uint8> map(r.mapSize);
      for (auto [x, y] : c.changedBlocks) {
         // The lowest bit is the leftmost block. Block (128, 0) is number 16 of its row, so it
         // sets bit 0 of byte 2.
         map[(y / 8) * r.bytesPerRow + x / 64] |= (uint8)(1u << ((x / 8) % 8));
      }
      std::vector<WalkedRect> seen;
      uint32 total = VKRChangeMap_ForEachChangedRect(Record, c.height, c.width, c.width * 4, &r,
                                                     map.data(), &seen, nullptr);
      // Vector equality checks the number and the order of the callbacks along with their values.
      EXPECT_EQ(seen, c.rects) << c.name;
      // The walk returns the size of the gathered pixels, four bytes each without gaps; for the
      // runs of different widths that is 32768 + 16384 = 49152.
      uint32 want = 0;
      for (const WalkedRect &w : c.rects) {
         want += w.w * w.h * 4;
      }
      EXPECT_EQ(total, want) << c.name;
   }
}

TEST(ChangeMapWalk, RectanglesReachTheCallerAtItsPitch)
{
   /* Two gathered rectangles of 2 x 1 and 1 x 2 pixels written into an 8-byte-pitch image. */
   const uint8 gathered[] = { 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4 };
   std::vector<uint8> dst(8 * 3, 0);
   // Handed over as an untyped pointer, so the order and types of these two fields must match what
   // the callback reads.
   struct {
      const uint8 *mapped;
      uint8 *dst;
   } ctx = { gathered, dst.data() };
   // The arguments are x, y, width, height, the offset into the gathered pixels and the
   // destination pitch. The second rectangle starts at byte 8 and its rows lie 4 bytes apart in
   // the source but 8 in the destination, so its pixels land at bytes 12 and 20.
   VKRChangeMap_CopyRectToCpu(0, 0, 2, 1, 0, 8, &ctx, nullptr);
   VKRChangeMap_CopyRectToCpu(1, 1, 1, 2, 8, 8, &ctx, nullptr);
   const std::vector<uint8> want = { 1, 1, 1, 1, 2, 2, 2, 2, 0, 0, 0, 0, 3, 3, 3, 3,
                                     0, 0, 0, 0, 4, 4, 4, 4 };
   EXPECT_EQ(dst, want);
}

/* ---- Applies on the software device ---------------------------------- */

constexpr uint32 kRT = QELRENDEROPS_BIND_RENDER_TARGET | QELRENDEROPS_BIND_SHADER_RESOURCE;

// A test calls Images to make two equal images, edits the second through SetPixel and then calls
// Apply, which uploads it and runs the engine.
class ChangeMapTest : public SurfaceEnv {
protected:
   void TearDown() override
   {
      // The device may be missing if the set-up stopped early, and the engine exists just in tests
      // that used it; the flush then has to come before the base class takes the device down.
      if (dev != nullptr && dev->aux.changeMapEngine != nullptr) {
         VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
      }
      SurfaceEnv::TearDown();
   }

   static std::vector<uint8> Solid(uint32 w, uint32 h, uint32 bgra)
   {
      std::vector<uint8> px(w * h * 4);
      for (uint32 i = 0; i < w * h; i++) {
         memcpy(&px[i * 4], &bgra, 4);
      }
      return px;
   }

   /* A (X8R8G8B8) and B of one size; B differs from A where `edit` says. */
   void Images(uint32 w, uint32 h, uint32 formatB = SVGA3D_X8R8G8B8)
   {
      width = w;
      height = h;
      a = Define2D(SVGA3D_X8R8G8B8, w, h, kRT);
      b = Define2D(formatB, w, h, kRT);
      // The CPU copies of the two images. A is uploaded here, while B waits until Apply so that
      // edits made in between are part of it.
      reference = Solid(w, h, 0xFF102030u);
      current = reference;
      Write(a, reference);
   }

   void SetPixel(uint32 x, uint32 y, uint32 bgra) { memcpy(&current[(y * width + x) * 4], &bgra, 4); }

   struct Result {
      std::vector<uint8> map;
      uint32 length;
      std::vector<uint8> pixels;
   };

   // The bounds become the region to compare. A capacity of 0 stands for the exact map size;
   // another value is passed on as it is, to test the engine's check.
   Result Apply(Rect bounds, int32 form = QELRENDEROPS_CHANGEMAP_TILES8, uint32 capacity = 0)
   {
      Write(b, current);
      VMRegion region;
      VMRegion_UnionRect(&region, bounds);
      Result r;
      // The same sum as in Layout: bytes per row times block rows, so 200 x 100 gives 4 * 13 = 52.
      const uint32 mapSize = ((width + 7) / 8 + 7) / 8 * ((height + 7) / 8);
      // The filler shows map bytes that were not written, and the zeroed pixels show which tiles
      // were copied.
      r.map.assign(capacity != 0 ? capacity : mapSize, 0xEE);
      r.pixels.assign(width * height * 4, 0);
      r.length = 0;
      SVGA3dSurfaceImageId imageA = { a, 0, 0 }, imageB = { b, 0, 0 };
      VKRChangeMap_Apply(&imageA, &imageB, &region, &form, r.map.data(), (uint32)r.map.size(),
                         &r.length, r.pixels.data(), 0, width * 4);
      return r;
   }

   // a and b are surface ids; reference and current hold the pixels meant for them. Images sets
   // all six, so it has to run before SetPixel and Apply.
   uint32 a = 0, b = 0, width = 0, height = 0;
   std::vector<uint8> reference, current;
};

TEST_F(ChangeMapTest, OneChangedPixelReportsItsBlockAndCopiesItsTile)
{
   Images(200, 100);
   SetPixel(70, 10, 0xFF405060u);
   Result r = Apply({ 0, 0, 200, 100 });

   // The device is new for the test, so the first size used takes slot 0 of the cache.
   const VKRChangeMapResources &res = *dev->aux.changeMapEngine->resources[0];
   EXPECT_EQ(res.halfWidth, 100u);
   EXPECT_EQ(res.bytesPerRow, 4u);
   EXPECT_EQ(res.blocksDown, 13u);
   ASSERT_EQ(r.length, res.mapSize);
   std::vector<uint8> want(res.mapSize, 0);
   // Pixel (70, 10) is in block column 8 and block row 1, which is byte 1 of the second map row,
   // bit 0.
   want[1 * res.bytesPerRow + 1] = 0x01;
   EXPECT_EQ(r.map, want);

   /* The tile x 64..127, y 0..63 holds B's pixels; nothing else was written. */
   for (uint32 y = 0; y < height; y++) {
      for (uint32 x = 0; x < width; x++) {
         const bool inTile = x >= 64 && x < 128 && y < 64;
         uint32 got, expected = 0;
         memcpy(&got, &r.pixels[(y * width + x) * 4], 4);
         if (inTile) {
            memcpy(&expected, &current[(y * width + x) * 4], 4);
         }
         // The top byte is masked off since X8 carries no alpha.
         ASSERT_EQ(got & 0xFFFFFFu, expected & 0xFFFFFFu) << x << ", " << y;
      }
   }
   /* A now matches B over the bounding box. */
   std::vector<uint8> updated = Read(a);
   for (uint32 i = 0; i < width * height; i++) {
      ASSERT_EQ(0, memcmp(&updated[i * 4], &current[i * 4], 3)) << "pixel " << i;
   }
}

TEST_F(ChangeMapTest, AnUnchangedImageCopiesNoPixelsAndStillUpdatesTheReference)
{
   Images(100, 50, SVGA3D_A8R8G8B8);
   // The bounds cover just a 10 x 10 area, yet the sizes checked below follow the whole image.
   Result r = Apply({ 10, 10, 20, 20 });
   const VKRChangeMapResources &res = *dev->aux.changeMapEngine->resources[0];
   EXPECT_EQ(res.halfWidth, 50u);
   EXPECT_EQ(res.halfHeight, 25u);
   EXPECT_EQ(res.blocksAcross, 13u);
   EXPECT_EQ(res.blocksDown, 7u);
   EXPECT_EQ(res.bytesPerRow, 2u);
   EXPECT_EQ(res.mapSize, 14u);
   // Room for all pixels at once, 100 * 50 * 4 bytes, the case where each tile changed.
   EXPECT_EQ(res.pixelBuffer->size.width, 20000u);
   // Zeros here also mean that the engine wrote all 14 bytes, as they were filled with 0xEE
   // before.
   EXPECT_EQ(r.map, std::vector<uint8>(14, 0));
   EXPECT_EQ(r.pixels, std::vector<uint8>(100 * 50 * 4, 0));
}

TEST_F(ChangeMapTest, BlocksAcrossTheImageSetTheirBits)
{
   Images(130, 20);
   SetPixel(0, 0, 0xFF000000u);
   SetPixel(9, 0, 0xFF000000u);     /* block 1 of byte 0 */
   SetPixel(129, 19, 0xFF000000u);  /* the last block: byte 2, bit 0 of row 2 */
   Result r = Apply({ 0, 0, 130, 20 });
   const VKRChangeMapResources &res = *dev->aux.changeMapEngine->resources[0];
   ASSERT_EQ(res.bytesPerRow, 3u);
   std::vector<uint8> want(res.mapSize, 0);
   // Blocks 0 and 1 share the first byte and set its two lowest bits.
   want[0] = 0x03;
   // Pixel (129, 19) is in block column 16 and block row 2, hence byte 2 * 3 + 2 = 8 of the map.
   want[2 * 3 + 2] = 0x01;
   EXPECT_EQ(r.map, want);
}

// The cache has 16 slots. When it is full, a new size takes the slot that was used most recently,
// not the oldest one.
TEST_F(ChangeMapTest, SeventeenSizesReplaceTheEntryUsedLast)
{
   VKRChangeMap *e = VKRDevice_GetChangeMapEngine(dev);
   for (uint32 i = 0; i < 16; i++) {
      // The height comes before the width, so slot i holds an image 8 + i wide and 8 high.
      VKRChangeMap_GetResources(e, 8, 8 + i);
   }
   VKRChangeMap_GetResources(e, 8, 8 + 3);   /* slot 3 is now the one used last */
   EXPECT_EQ(e->resourceCount, 16u);
   VKRChangeMapResources *r = VKRChangeMap_GetResources(e, 64, 64);
   EXPECT_EQ(e->resources[3], r);
   // Slot 4 was filled with width 8 + 4 = 12 and must survive the replacement in slot 3.
   EXPECT_EQ(e->resources[4]->width, 12u) << "the other entries stay";
   EXPECT_EQ(VKRChangeMap_GetResources(e, 64, 64), r) << "a hit";
}

TEST_F(ChangeMapTest, EveryModuleOfTheEnginePassesTheValidator)
{
   VKRChangeMap *e = VKRDevice_GetChangeMapEngine(dev);
   EXPECT_EQ(e, VKRDevice_GetChangeMapEngine(dev));
   for (const VKRBlitShader *s : { &e->vertexShader, &e->comparePS, &e->packPS }) {
      SCOPED_TRACE(s - &e->vertexShader);
      ASSERT_NE(s->variant, nullptr);
      SpirvWords w = VKRShaderVariant_Translate(dev, s->variant);
      ASSERT_NE(w.wordCount, 0u);
      EXPECT_EQ(vktest::SpirvValStatus(w.words, w.wordCount), 0);
      // The translated words belong to the caller, which has to free them.
      free(w.words);
   }
}

TEST_F(ChangeMapTest, ACapacityOtherThanTheMapSizeStops)
{
   Images(64, 64);
   // A 64 x 64 image needs 8 rows of one byte, so a capacity of 7 is one short. The apply runs in
   // the child process of the death test.
   EXPECT_DEATH(Apply({ 0, 0, 64, 64 }, QELRENDEROPS_CHANGEMAP_TILES8, 7), "VERIFY");
}

}  // namespace
