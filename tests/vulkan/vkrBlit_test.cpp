/*
 * The quad blit engine on the software device: raster operations, mirrored
 * stretches, constant-alpha blends, colour keys with their per-format
 * tolerances and logic-op fills, each read back pixel by pixel; every
 * module of the engine through the external validator. The validation
 * layer must stay silent.
 */
#include "renderers/vulkan/vkrBlit.h"

#include "public/svga3d_formats.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrShader.h"
#include "tests/vulkan/vkSpirvFiles.h"
#include "tests/vulkan/vkSurfaceEnv.h"

#include <cmath>
#include <functional>

namespace {

using vktest::SurfaceEnv;

// Both binds are needed because a surface made with these flags may be drawn to as a destination
// and sampled as a source.
constexpr uint32 kRT = QELRENDEROPS_BIND_RENDER_TARGET | QELRENDEROPS_BIND_SHADER_RESOURCE;

// Pixel buffers here are tightly packed rows of four bytes per pixel, so the pixel at (x, y) of a
// w-wide image starts at byte (y * w + x) * 4. The tests index their read-backs by the same rule.
class BlitTest : public SurfaceEnv {
protected:
   /* A w x h B8G8R8A8 image whose every pixel differs: (x * 4, y * 4, x ^ y, 200). */
   static std::vector<uint8> Gradient(uint32 w, uint32 h, uint8 alpha = 200)
   {
      // Bytes go in memory order blue, green, red, alpha: the pixel at (5, 3) is 18, 12, 20, 200.
      // Red and green carry x * 4 and y * 4, which fit a byte up to 63, so no two pixels match in
      // images up to 64 x 64.
      std::vector<uint8> px(w * h * 4);
      for (uint32 y = 0; y < h; y++) {
         for (uint32 x = 0; x < w; x++) {
            uint8 *p = &px[(y * w + x) * 4];
            p[0] = (uint8)((x ^ y) * 3);
            p[1] = (uint8)(y * 4);
            p[2] = (uint8)(x * 4);
            p[3] = alpha;
         }
      }
      return px;
   }

   static std::vector<uint8> Solid(uint32 w, uint32 h, uint32 bgra)
   {
      std::vector<uint8> px(w * h * 4);
      for (uint32 i = 0; i < w * h; i++) {
         // The low byte of the value lands first on a little-endian host, so 0x5a3c0ff0 is stored
         // as f0 0f 3c 5a: blue, green, red, alpha.
         memcpy(&px[i * 4], &bgra, 4);
      }
      return px;
   }

   // The buffer must hold the whole image in the layout of the given format. Returns the surface
   // id that the tests put into their image ids.
   uint32 Image(uint32 format, uint32 w, uint32 h, const std::vector<uint8> &pixels)
   {
      uint32 sid = Define2D(format, w, h, kRT);
      Write(sid, pixels);
      return sid;
   }
};

// Each row of the table is drawn on a fresh destination, and the expected bytes come from the same
// operation computed on the CPU.
TEST_F(BlitTest, RasterOperationsCombineSourceAndDestinationInTheBox)
{
   constexpr uint32 W = 8, H = 8;
   const std::vector<uint8> srcPx = Gradient(W, H);
   const std::vector<uint8> dstPx = Solid(W, H, 0x5a3c0ff0u);
   // The rop3 code matters for the rows of kind 7; the other two kinds name their operation
   // themselves and pass 0.
   struct Row {
      uint32 kind, rop3;
      // Works on one byte at a time and is applied to alpha like the colours. In the additive row
      // alpha is 200 + 0x5a = 290, which clamps to 255.
      std::function<uint8(uint8 s, uint8 d)> f;
   } rows[] = {
      { 7, 0xCC, [](uint8 s, uint8) { return s; } },
      { 7, 0x66, [](uint8 s, uint8 d) { return (uint8)(s ^ d); } },
      { 7, 0x33, [](uint8 s, uint8) { return (uint8)~s; } },
      { 7, 0x88, [](uint8 s, uint8 d) { return (uint8)(s & d); } },
      { 7, 0xBB, [](uint8 s, uint8 d) { return (uint8)(~s | d); } },
      { 2, 0, [](uint8, uint8 d) { return (uint8)~d; } },
      { 4, 0, [](uint8 s, uint8 d) { return (uint8)(s | d); } },
      /* No such operation: the copy mode's constant-alpha state adds the two. */
      { 7, 0x5A, [](uint8 s, uint8 d) { return (uint8)std::min(255, s + d); } },
   };
   uint32 src = Image(SVGA3D_B8G8R8A8_UNORM, W, H, srcPx);
   for (const Row &r : rows) {
      SCOPED_TRACE(testing::Message() << "kind " << r.kind << " rop3 0x" << std::hex << r.rop3);
      // The operations read the destination, so a target shared between rows would carry the
      // result of the row before.
      uint32 dst = Image(SVGA3D_B8G8R8A8_UNORM, W, H, dstPx);
      SVGA3dSurfaceImageId si = { src, 0, 0 }, di = { dst, 0, 0 };
      // Destination corner (2, 1, 0), size 4 x 5 x 1, then source corner (1, 2, 0). The written
      // area is x 2..5, y 1..5, and a destination pixel takes the source pixel one column to the
      // left and one row down.
      SVGA3dVolumeCopyBox box = { 2, 1, 0, 4, 5, 1, 1, 2, 0 };
      VKRBlit_LogicOpsBitBlt(dev, &si, &di, r.kind, r.rop3, &box);
      std::vector<uint8> got = Read(dst);
      for (uint32 y = 0; y < H; y++) {
         for (uint32 x = 0; x < W; x++) {
            bool inside = x >= 2 && x < 6 && y >= 1 && y < 6;
            for (uint32 c = 0; c < 4; c++) {
               uint8 d = dstPx[(y * W + x) * 4 + c];
               // Destination (2, 1) reads source index 2 * 8 + 1 = 17, which is (1, 2). The source
               // is indexed just inside the box, since on the last row y + 1 would run past the
               // end of srcPx.
               uint8 s = inside ? srcPx[((y + 1) * W + x - 1) * 4 + c] : 0;
               uint8 want = inside ? r.f(s, d) : d;
               ASSERT_EQ(got[(y * W + x) * 4 + c], want) << x << "," << y << " channel " << c;
            }
         }
      }
   }
   // The log is searched after the loop because the message comes from the last row, whose rop3
   // code has no operation of its own.
   EXPECT_NE(LogText().find("ROP3 command 0x5a not supported."), std::string::npos);
}

TEST_F(BlitTest, MirroredStretchesHalveAndTurnTheImage)
{
   /* 2 x 2 blocks of one colour: a halving reads any texel of its block. */
   const std::vector<uint8> blocks = Gradient(32, 32);
   std::vector<uint8> srcPx(64 * 64 * 4);
   for (uint32 i = 0; i < 64 * 64; i++) {
      // Source pixel 197 is x 5, y 3, so it takes block (2, 1), entry 34 of the 32-wide gradient.
      memcpy(&srcPx[i * 4], &blocks[((i / 64 / 2) * 32 + (i % 64) / 2) * 4], 4);
   }
   uint32 src = Image(SVGA3D_B8G8R8A8_UNORM, 64, 64, srcPx);
   // Bit 0 of the mirror value turns the image left to right, bit 1 turns it top to bottom, and 3
   // does both.
   struct Row {
      uint32 mirror;
      bool flipX, flipY;
   } rows[] = { { 0, false, false }, { 1, true, false }, { 2, false, true }, { 3, true, true } };
   for (const Row &r : rows) {
      SCOPED_TRACE(testing::Message() << "mirror " << r.mirror);
      uint32 dst = Image(SVGA3D_B8G8R8A8_UNORM, 32, 32, Solid(32, 32, 0));
      SVGA3dSurfaceImageId si = { src, 0, 0 }, di = { dst, 0, 0 };
      SVGA3dVolumeBox srcBox = { 0, 0, 0, 64, 64, 1 };
      // The destination box has a signed type because its corner may lie outside the target, as
      // the clip test below uses.
      SVGA3dSignedVolumeBox dstBox = { 0, 0, 0, 32, 32, 1 };
      SVGA3dVolumeBox clip = { 0, 0, 0, 32, 32, 1 };
      VKRBlit_LogicOpsStretchBlt(&si, &di, r.mirror, &srcBox, &dstBox, &clip);
      std::vector<uint8> got = Read(dst);
      for (uint32 y = 0; y < 32; y++) {
         for (uint32 x = 0; x < 32; x++) {
            // With a horizontal flip, destination column 0 expects block column 31. The comparison
            // can be exact because the four texels of a block are equal, so filtering within a
            // block gives the same colour.
            uint32 bx = r.flipX ? 31 - x : x;
            uint32 by = r.flipY ? 31 - y : y;
            ASSERT_EQ(0, memcmp(&got[(y * 32 + x) * 4], &blocks[(by * 32 + bx) * 4], 4))
               << x << "," << y;
         }
      }
   }
}

TEST_F(BlitTest, ClipOfAStretchLimitsTheWrittenPixels)
{
   uint32 src = Image(SVGA3D_B8G8R8A8_UNORM, 8, 8, Solid(8, 8, 0xff00ff00u));
   uint32 dst = Image(SVGA3D_B8G8R8A8_UNORM, 8, 8, Solid(8, 8, 0));
   SVGA3dSurfaceImageId si = { src, 0, 0 }, di = { dst, 0, 0 };
   SVGA3dVolumeBox srcBox = { 0, 0, 0, 8, 8, 1 };
   SVGA3dSignedVolumeBox dstBox = { 0, 0, 0, 8, 8, 1 };
   // Corner (2, 3) and size 3 x 2: of the 64 pixels covered by the stretch, the six at x 2..4, y
   // 3..4 may change.
   SVGA3dVolumeBox clip = { 2, 3, 0, 3, 2, 1 };
   VKRBlit_LogicOpsStretchBlt(&si, &di, 0, &srcBox, &dstBox, &clip);
   std::vector<uint8> got = Read(dst);
   for (uint32 i = 0; i < 64; i++) {
      uint32 x = i % 8, y = i / 8, px;
      memcpy(&px, &got[i * 4], 4);
      bool inside = x >= 2 && x < 5 && y >= 3 && y < 5;
      ASSERT_EQ(px, inside ? 0xff00ff00u : 0u) << x << "," << y;
   }

   /* A destination beginning left of the target: its right half lands on columns 0-3. */
   uint32 striped = Image(SVGA3D_B8G8R8A8_UNORM, 8, 8, Gradient(8, 8));
   // The expectation is taken from the surface itself, so what is compared is one read-back
   // against another.
   const std::vector<uint8> stripes = Read(striped);
   uint32 dst2 = Image(SVGA3D_B8G8R8A8_UNORM, 8, 8, Solid(8, 8, 0));
   SVGA3dSurfaceImageId s2 = { striped, 0, 0 }, d2 = { dst2, 0, 0 };
   // The box spans columns -4..3 at the source's own width of 8, so nothing is scaled: source
   // columns 0-3 fall off the left edge and column 4 lands on column 0.
   SVGA3dSignedVolumeBox offLeft = { -4, 0, 0, 8, 8, 1 };
   // The clip is the visible part of the box; columns 4-7 of the target must keep their zeros.
   SVGA3dVolumeBox left = { 0, 0, 0, 4, 8, 1 };
   VKRBlit_LogicOpsStretchBlt(&s2, &d2, 0, &srcBox, &offLeft, &left);
   got = Read(dst2);
   for (uint32 i = 0; i < 64; i++) {
      uint32 x = i % 8, y = i / 8;
      uint32 want = 0;
      if (x < 4) {
         memcpy(&want, &stripes[(y * 8 + x + 4) * 4], 4);
      }
      uint32 px;
      memcpy(&px, &got[i * 4], 4);
      ASSERT_EQ(px, want) << x << "," << y;
   }
}

TEST_F(BlitTest, ConstantAlphaBlendsTheSourceOverTheDestination)
{
   uint32 src = Image(SVGA3D_B8G8R8A8_UNORM, 4, 4, Solid(4, 4, 0xffc86432u));
   // One value in the middle and both ends: 255 must give the source and 0 must leave the
   // destination.
   for (uint32 alpha : { 128u, 255u, 0u }) {
      SCOPED_TRACE(alpha);
      // Blending reads what is already in the target, so each alpha starts from an untouched one.
      uint32 dst = Image(SVGA3D_B8G8R8A8_UNORM, 4, 4, Solid(4, 4, 0x80204060u));
      SVGA3dSurfaceImageId si = { src, 0, 0 }, di = { dst, 0, 0 };
      SVGA3dVolumeBox box = { 0, 0, 0, 4, 4, 1 };
      VKRBlit_Blit(dev, &si, &di, NULL, VKR_BLIT_CONSTANT_ALPHA, 0, 0, alpha, 0, 0, &box, &box,
                   NULL);
      std::vector<uint8> got = Read(dst);
      // The two solid colours split into their bytes in memory order, blue first.
      const uint8 s[4] = { 0x32, 0x64, 0xc8, 0xff }, d[4] = { 0x60, 0x40, 0x20, 0x80 };
      float a = alpha / 255.0f;
      for (uint32 c = 0; c < 4; c++) {
         // For alpha 128, a is about 0.502: blue becomes 50 * 0.502 + 96 * 0.498, about 72.9. The
         // alpha channel follows the same formula, 255 and 128 giving about 191.7.
         float want = s[c] * a + d[c] * (1.0f - a);
         // The margin lets the stored byte be rounded either way from the exact value.
         EXPECT_NEAR(got[c], want, 1.01) << "channel " << c;
      }
   }
}

TEST_F(BlitTest, ColorKeyOfR5G6B5SourceUsesItsChannelTolerances)
{
   float eps[4];
   VKRBlit_GetEpsilonForFormat(SVGA3D_R5G6B5, eps);
   // Each tolerance is just under half a step of its channel: a 5-bit step is 1/31 against 1/64, a
   // 6-bit step 1/63 against 1/128. A neighbouring value therefore never counts as the key.
   EXPECT_FLOAT_EQ(eps[0], 1.0f / 64);
   EXPECT_FLOAT_EQ(eps[1], 1.0f / 128);
   EXPECT_FLOAT_EQ(eps[2], 1.0f / 64);
   VKRBlit_GetEpsilonForFormat(SVGA3D_A1R5G5B5, eps);
   // A one-bit alpha is either 0 or 1, so a quarter separates the two.
   EXPECT_FLOAT_EQ(eps[3], 1.0f / 4);
   VKRBlit_GetEpsilonForFormat(SVGA3D_R8G8B8A8_UNORM, eps);
   // The array still held the tolerances of the previous format, so a zero sum also shows that a
   // format without an entry overwrites them instead of leaving them stale.
   EXPECT_EQ(eps[0] + eps[1] + eps[2] + eps[3], 0.0f);
   EXPECT_NE(LogText().find("SVGA3dGetEpsilonForFormat:: Format 68 not handled."),
             std::string::npos);

   /* Source pixels: the key, the key one green step off, the key one red step off, other. */
   constexpr uint16 kKey = 0x8410; /* r 16, g 32, b 16 */
   // Green starts at bit 5 and red at bit 11, hence the added 0x20 and 0x800.
   const uint16 srcPx[4] = { kKey, (uint16)(kKey + 0x20), (uint16)(kKey + 0x800), 0x001f };
   std::vector<uint8> srcBytes(8 * 8 * 2);
   for (uint32 i = 0; i < 8 * 8; i++) {
      // Each value fills two columns: the key is in columns 0-1, the green neighbour in 2-3, the
      // red neighbour in 4-5 and the other colour in 6-7.
      memcpy(&srcBytes[i * 2], &srcPx[(i % 8) / 2], 2);
   }
   uint32 src = Define2D(SVGA3D_R5G6B5, 8, 8, kRT);
   Write(src, srcBytes);
   uint32 dst = Image(SVGA3D_A8R8G8B8, 8, 8, Solid(8, 8, 0xff000000u));
   /* The mask supplies the pixels the key lets through, from (4, 4) on. */
   std::vector<uint8> maskPx = Solid(16, 16, 0xff112233u);
   uint32 mask = Image(SVGA3D_A8R8G8B8, 16, 16, maskPx);
   SVGA3dSurfaceImageId si = { src, 0, 0 }, di = { dst, 0, 0 }, mi = { mask, 0, 0 };
   // With this offset the 8 x 6 rectangle reads mask pixels up to (11, 9), which stay inside the
   // 16 x 16 mask.
   QELRenderOpsOffset offset = { 4, 4 };
   // Left, top, right, bottom, with the last two exclusive: rows 6 and 7 hold the key as well but
   // lie outside and must stay black.
   Rect rect = { 0, 0, 8, 6 };
   VKRBlit_ApplyColorKey(&di, &si, &mi, kKey, &offset, &rect);
   std::vector<uint8> got = Read(dst);
   for (uint32 y = 0; y < 8; y++) {
      for (uint32 x = 0; x < 8; x++) {
         uint32 px;
         memcpy(&px, &got[(y * 8 + x) * 4], 4);
         bool keyed = y < 6 && x < 2;
         ASSERT_EQ(px, keyed ? 0xff112233u : 0xff000000u) << x << "," << y;
      }
   }
}

TEST_F(BlitTest, LogicOpFillsXorTheRectangleAndCopyKindDrawsNothingElse)
{
   uint32 dst = Image(SVGA3D_B8G8R8A8_UNORM, 8, 8, Solid(8, 8, 0x0f0f0f0fu));
   // Zeroing the description leaves the first mip and first slice at 0; with both counts set to 1
   // the view covers the single subresource of the target.
   Shim3DViewDesc d = {};
   d.kind = VKR_VIEW_RTV;
   d.sid = dst;
   d.format = SVGA3D_B8G8R8A8_UNORM;
   d.dimension = VKR_VIEW_DIM_2D;
   d.mipCount = d.sliceCount = 1;
   VKRResourceView *view = VKRResourceView_Create(dev, Surface(dst), &d, FALSE);
   const float color[4] = { 1.0f, 0.0f, 1.0f, 0.0f }; /* BGRA bytes ff 00 ff 00 */
   // Covers x 1..3 and y 2..6, as the right and bottom edges are exclusive.
   Rect rect = { 1, 2, 4, 7 };
   // Kind 5 is exclusive or: blue and red turn 0f ^ ff into f0, green and alpha keep 0f ^ 00 = 0f,
   // which reads back as 0x0ff00ff0.
   VKRBlit_LogicOpColorFill(dev, view, color, 5, 0, &rect);
   /* Kind 0 names no operation: nothing is drawn. */
   VKRBlit_LogicOpColorFill(dev, view, color, 0, 0, &rect);
   // Had the second call drawn the same exclusive or again, the rectangle would be back at
   // 0x0f0f0f0f and the check below would fail.
   std::vector<uint8> got = Read(dst);
   // The view may go once the encoder no longer has it bound and the recorded draws are flushed,
   // so these three calls keep this order. They stand before the assertions because a failing
   // ASSERT leaves the function at once and would skip the clean-up.
   VKRCommandEncoder_SetFramebuffer(enc, 0, 0, nullptr, nullptr);
   VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
   VKRResourceView_Destroy(dev, view);
   for (uint32 y = 0; y < 8; y++) {
      for (uint32 x = 0; x < 8; x++) {
         uint32 px;
         memcpy(&px, &got[(y * 8 + x) * 4], 4);
         bool inside = x >= 1 && x < 4 && y >= 2 && y < 7;
         ASSERT_EQ(px, inside ? 0x0ff00ff0u : 0x0f0f0f0fu) << x << "," << y;
      }
   }
}

/* A keyed blit leaves the destination where the source holds the key colour. */
TEST_F(BlitTest, TransparentBlitSkipsTheKeyColour)
{
   constexpr uint32 kKey = 0xff336699u; /* A8R8G8B8 of the key, as BGRA bytes 99 66 33 ff */
   std::vector<uint8> srcPx = Solid(8, 8, 0xff00ff00u);
   // Three does not divide the row width of 8, so the keyed columns shift from row to row: 0, 3, 6
   // in the first and 1, 4, 7 in the second.
   for (uint32 i = 0; i < 64; i += 3) {
      memcpy(&srcPx[i * 4], &kKey, 4);
   }
   uint32 src = Image(SVGA3D_B8G8R8A8_UNORM, 8, 8, srcPx);
   // This colour differs from both the key and the source's other colour, so a read-back pixel
   // tells which of the three it came from.
   uint32 dst = Image(SVGA3D_B8G8R8A8_UNORM, 8, 8, Solid(8, 8, 0x11223344u));
   SVGA3dSurfaceImageId si = { src, 0, 0 }, di = { dst, 0, 0 };
   SVGA3dVolumeBox srcBox = { 0, 0, 0, 8, 8, 1 };
   SVGA3dSignedVolumeBox dstBox = { 0, 0, 0, 8, 8, 1 };
   VKRBlit_LogicOpsTransBlt(&si, &di, kKey, 1, &srcBox, &dstBox);
   std::vector<uint8> got = Read(dst);
   for (uint32 i = 0; i < 64; i++) {
      uint32 px;
      memcpy(&px, &got[i * 4], 4);
      ASSERT_EQ(px, i % 3 == 0 ? 0x11223344u : 0xff00ff00u) << i;
   }
}

/* Each P8 index reads its entry of the one-row palette. */
TEST_F(BlitTest, PaletteBlitLooksEveryIndexUp)
{
   // 16 x 16 pixels hold each index once, with pixel i storing index i. Result and palette can
   // therefore be compared at the same offset.
   std::vector<uint8> index(16 * 16);
   for (uint32 i = 0; i < 256; i++) {
      index[i] = (uint8)i;
   }
   uint32 src = Define2D(SVGA3D_P8, 16, 16, kRT);
   Write(src, index);
   std::vector<uint8> palette(256 * 4);
   for (uint32 i = 0; i < 256; i++) {
      // Red is the index, green its complement and blue the low byte of seven times it. Entry 40
      // is red 40, green 215 and blue 280 & 255 = 24, or 0xff28d718, so no two entries are alike.
      uint32 c = 0xff000000u | (i << 16) | ((255 - i) << 8) | (i * 7 & 0xff);
      memcpy(&palette[i * 4], &c, 4);
   }
   uint32 pal = Image(SVGA3D_X8R8G8B8, 256, 1, palette);
   uint32 dst = Image(SVGA3D_X8R8G8B8, 16, 16, Solid(16, 16, 0));
   SVGA3dSurfaceImageId si = { src, 0, 0 }, pi = { pal, 0, 0 }, di = { dst, 0, 0 };
   SVGA3dVolumeCopyBox box = { 0, 0, 0, 16, 16, 1, 0, 0, 0 };
   VKRBlit_PaletteBlt(&si, &pi, &di, &box);
   std::vector<uint8> got = Read(dst);
   for (uint32 i = 0; i < 256; i++) {
      // Three bytes are compared, because the fourth of an X8 format carries no colour.
      ASSERT_EQ(0, memcmp(&got[i * 4], &palette[i * 4], 3)) << "index " << i;
   }
}

/*
 * Full coverage paints the colour (through a gamma table the second
 * colour), none keeps the destination (read through the copy).
 */
TEST_F(BlitTest, ClearTypeBlendPaintsWhereTheGlyphCovers)
{
   uint32 dst = Image(SVGA3D_A8R8G8B8, 8, 8, Solid(8, 8, 0xff102030u));
   // The copy needs no preparation by the caller: it starts as zeros here and is handed on to the
   // second blend with whatever the first one left in it.
   uint32 tmp = Image(SVGA3D_A8R8G8B8, 8, 8, Solid(8, 8, 0));
   std::vector<uint8> glyphPx = Solid(8, 8, 0);
   for (uint32 y = 0; y < 8; y++) {
      for (uint32 x = 4; x < 8; x++) {
         // Columns 4-7 get full coverage in all four bytes, columns 0-3 none, so both extremes are
         // checked in one draw.
         memcpy(&glyphPx[(y * 8 + x) * 4], "\xff\xff\xff\xff", 4);
      }
   }
   uint32 glyph = Image(SVGA3D_A8R8G8B8, 8, 8, glyphPx);
   SVGA3dSurfaceImageId ti = { tmp, 0, 0 }, di = { dst, 0, 0 }, ai = { glyph, 0, 0 };
   // This surface id in the place of the gamma table means that there is none.
   SVGA3dSurfaceImageId none = { 0xffffffffu, 0, 0 };
   SVGA3dVolumeBox box = { 0, 0, 0, 8, 8, 1 };
   VKRBlit_LogicOpsClearTypeBlend(&ti, &di, &none, &ai, 0xffffffffu, 0xffc08040u, 0, 0, 0, &box);
   std::vector<uint8> got = Read(dst);
   for (uint32 y = 0; y < 8; y++) {
      for (uint32 x = 0; x < 8; x++) {
         const uint8 *p = &got[(y * 8 + x) * 4];
         // Packs the bytes as 0xRRGGBB and leaves alpha out, so the test fixes the colour alone.
         uint32 rgb = p[0] | p[1] << 8 | p[2] << 16;
         ASSERT_EQ(rgb, x >= 4 ? 0xc08040u : 0x102030u) << x << "," << y;
      }
   }

   /* Through a gamma table (level 15): full coverage takes the second colour. */
   uint32 dst2 = Image(SVGA3D_A8R8G8B8, 8, 8, Solid(8, 8, 0xff102030u));
   // A table of one value throughout: with no coverage or full coverage the results must still be
   // the plain destination and the plain second colour.
   uint32 gamma = Image(SVGA3D_A8R8G8B8, 512, 16, Solid(512, 16, 0xff808080u));
   SVGA3dSurfaceImageId d2 = { dst2, 0, 0 }, gi = { gamma, 0, 0 };
   VKRBlit_LogicOpsClearTypeBlend(&ti, &d2, &gi, &ai, 15, 0xffc08040u, 0xff405060u, 0, 0, &box);
   got = Read(dst2);
   for (uint32 y = 0; y < 8; y++) {
      for (uint32 x = 0; x < 8; x++) {
         const uint8 *p = &got[(y * 8 + x) * 4];
         uint32 rgb = p[0] | p[1] << 8 | p[2] << 16;
         ASSERT_EQ(rgb, x >= 4 ? 0x405060u : 0x102030u) << x << "," << y;
      }
   }
}

/*
 * Volumes: a slice of a 4-deep source is sampled at its normalised depth,
 * and a volume target is drawn through the view of its slice.
 */
TEST_F(BlitTest, VolumeSlicesAreReadAndWrittenOneAtATime)
{
   // Starts from the 2D description and changes depth and type, giving a 4 x 4 x 4 volume; the
   // caller picks the binds, as the source is just sampled while the target is also drawn to.
   auto volume = [&](uint32 bind) {
      QELRenderOpsSurfaceDesc d = Desc2D(SVGA3D_B8G8R8A8_UNORM, 4, 4, bind);
      d.depth = 4;
      d.type = QELRENDEROPS_TYPE_VOLUME;
      return Define(d);
   };
   uint32 src = volume(QELRENDEROPS_BIND_SHADER_RESOURCE);
   std::vector<uint8> slices(4 * 4 * 4 * 4);
   for (uint32 i = 0; i < 64; i++) {
      // Red tells the slice and blue the pixel within it: pixel 37 is in slice 2 at position 5 and
      // holds 0xff800005. A read from a wrong slice shows in the red byte.
      uint32 z = i / 16, v = 0xff000000u | (z * 0x40) << 16 | (i % 16);
      memcpy(&slices[i * 4], &v, 4);
   }
   Write(src, slices);
   uint32 flat = Image(SVGA3D_B8G8R8A8_UNORM, 4, 4, Solid(4, 4, 0));
   uint32 dst = volume(kRT);
   Write(dst, std::vector<uint8>(slices.size(), 0));
   SVGA3dSurfaceImageId si = { src, 0, 0 }, fi = { flat, 0, 0 }, di = { dst, 0, 0 };
   for (uint32 z = 0; z < 4; z++) {
      SCOPED_TRACE(z);
      SVGA3dVolumeBox srcBox = { 0, 0, z, 4, 4, 1 }, dstBox = { 0, 0, 0, 4, 4, 1 };
      VKRBlit_Blit(dev, &si, &fi, NULL, VKR_BLIT_COPY, 0, 0, 0, VKR_BLIT_LOGIC_COPY, 0, &srcBox,
                   &dstBox, NULL);
      // A slice takes 4 * 4 * 4 = 64 bytes, so slice z starts at byte 64 * z.
      EXPECT_EQ(0, memcmp(Read(flat).data(), &slices[z * 64], 64));
   }
   /* Source slice 3 into target slice 1; the other slices stay zero. */
   SVGA3dVolumeBox srcBox = { 0, 0, 3, 4, 4, 1 }, dstBox = { 0, 0, 1, 4, 4, 1 };
   VKRBlit_Blit(dev, &si, &di, NULL, VKR_BLIT_COPY, 0, 0, 0, VKR_BLIT_LOGIC_COPY, 0, &srcBox,
                &dstBox, NULL);
   std::vector<uint8> got = Read(dst);
   std::vector<uint8> want(slices.size(), 0);
   memcpy(&want[64], &slices[3 * 64], 64);
   // Comparing the whole volume also proves that slices 0, 2 and 3 were left alone.
   EXPECT_EQ(got, want);
}

TEST_F(BlitTest, EveryModuleOfTheEnginePassesTheValidator)
{
   VKRBlit *b = VKRDevice_GetQuadBlitter(dev);
   // Asking twice must give the same engine, as the device keeps one and hands it out again.
   EXPECT_EQ(b, VKRDevice_GetQuadBlitter(dev));
   const VKRBlitShader *all[] = {
      &b->vertexShader, &b->solidColorPS, &b->copyPS,         &b->copySubstitutedPS,
      &b->copyArrayPS,  &b->copyVolumePS, &b->keyedCopyPS[0], &b->keyedCopyPS[1],
      &b->copyYcbcrPS,  &b->copyAltPS,    &b->colorKeyPS,     &b->clearTypePS[0],
      &b->clearTypePS[1], &b->twoTexturePS, &b->alphaPS,      &b->scalePS,
   };
   for (const VKRBlitShader *s : all) {
      // Labels a failure with the shader's distance from vertexShader inside the engine, counted
      // in shaders, not with its place in the list above.
      SCOPED_TRACE(s - &b->vertexShader);
      ASSERT_NE(s->variant, nullptr);
      SpirvWords w = VKRShaderVariant_Translate(dev, s->variant);
      ASSERT_NE(w.wordCount, 0u);
      // A status of 0 means the validator accepted the module. EXPECT rather than ASSERT lets the
      // loop go on to free the words, which the caller owns after a translation.
      EXPECT_EQ(vktest::SpirvValStatus(w.words, w.wordCount), 0);
      free(w.words);
   }
}

}  // namespace
