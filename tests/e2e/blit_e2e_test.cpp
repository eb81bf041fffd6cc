/*
 * Blits of the quad blit engine end to end: the shipped debug program with
 * the Vulkan renderer on the software device, under the host peer with the
 * validation layer on. Each session defines guest surfaces, fills them from
 * FIFO A, runs present, stretch, fill, raster-operation and colour-key
 * commands, and reads the images back through a data buffer; every pixel
 * is compared with what the command means.
 */
#include "public/qelReplayPayloads.h"
#include "public/qelReplayProtocol.h"
#include "public/svga3d_logicops.h"
#include "role/svga/qsvgaRenderCmd.h"
#include "tests/e2e/surfaceSession.h"
#include "tools/hostpeer/hostPeerRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace hostrec;
using e2esurface::Solid;
using e2esurface::Texel;
constexpr uint64 kBlitFlags = SVGA3D_SURFACE_BIND_SHADER_RESOURCE |
                              SVGA3D_SURFACE_BIND_RENDER_TARGET | SVGA3D_SURFACE_BIND_LOGICOPS;

template <typename Head, typename Item>
Bytes
WithItems(uint32 id, const Head &head, const std::vector<Item> &items)
{
   Bytes payload = Payload(head);
   Append(&payload, items.data(), items.size() * sizeof(Item));
   return Record3D(id, payload);
}

/* A w x h image of 32-bit texels whose 2 x 2 blocks each have their own colour. */
Bytes
Blocks(uint32 w, uint32 h)
{
   Bytes px(w * h * 4);
   for (uint32 y = 0; y < h; y++) {
      for (uint32 x = 0; x < w; x++) {
         uint8 *p = &px[(y * w + x) * 4];
         p[0] = (uint8)(x / 2 * 8);
         p[1] = (uint8)(y / 2 * 8);
         p[2] = (uint8)((x / 2) ^ (y / 2));
         p[3] = 0xff;
      }
   }
   return px;
}

class BlitSession : public e2esurface::SurfaceSession {
protected:
   BlitSession() : SurfaceSession("rj-blit") {}

   void Surface(uint32 sid, uint32 format, uint32 w, uint32 h, const Bytes &pixels,
                uint64 flags = kBlitFlags)
   {
      SurfaceSession::Surface(sid, format, w, h, pixels, flags);
   }
};

/*
 * A present of the same format is a transfer; one from X8R8G8B8 (alpha
 * read as one) into A8R8G8B8 at half size is drawn by the engine.
 */
TEST_F(BlitSession, PresentBlitsCopyAndConvertIntoThePresentSurface)
{
   Bytes src = Blocks(64, 64);
   for (uint32 i = 0; i < 64 * 64; i++) {
      src[i * 4 + 3] = (uint8)i; /* alpha that X8R8G8B8 does not have */
   }
   Surface(1, SVGA3D_B8G8R8A8_UNORM, 64, 64, src);
   Surface(2, SVGA3D_B8G8R8A8_UNORM, 64, 64, Solid(64, 64, 0));
   Surface(3, SVGA3D_X8R8G8B8, 64, 64, src);
   Surface(4, SVGA3D_A8R8G8B8, 32, 32, Solid(32, 32, 0));
   QSVGADXPresentBlt cmd = {};
   cmd.srcSid = 1;
   cmd.dstSid = 2;
   cmd.srcBox = { 0, 0, 0, 64, 64, 1 };
   cmd.dstBox = { 0, 0, 0, 64, 64, 1 };
   Write(Record3D(SVGA_3D_CMD_DX_PRESENTBLT, Payload(cmd)));
   cmd.srcSid = 3;
   cmd.dstSid = 4;
   cmd.dstBox = { 0, 0, 0, 32, 32, 1 };
   Write(Record3D(SVGA_3D_CMD_DX_PRESENTBLT, Payload(cmd)));
   EXPECT_EQ(Read(2, 64 * 64 * 4), src);
   Bytes half = Read(4, 32 * 32 * 4);
   for (uint32 y = 0; y < 32; y++) {
      for (uint32 x = 0; x < 32; x++) {
         ASSERT_EQ(Texel(half, 32, x, y), Texel(src, 64, 2 * x, 2 * y) | 0xff000000u)
            << x << "," << y;
      }
   }
   EXPECT_EQ(peer.LogText().find("Unsupported stretch blit"), std::string::npos);
}

TEST_F(BlitSession, MirroredStretchHalvesAndTurnsTheImage)
{
   const Bytes src = Blocks(64, 64);
   Surface(1, SVGA3D_B8G8R8A8_UNORM, 64, 64, src);
   Surface(2, SVGA3D_B8G8R8A8_UNORM, 32, 32, Solid(32, 32, 0));
   QSVGALogicOpsStretchBlt cmd = {};
   cmd.src = { 1, 0, 0 };
   cmd.dst = { 2, 0, 0 };
   cmd.mode = 3; /* mirrored left to right and top to bottom */
   cmd.srcBox = { 0, 0, 0, 64, 64, 1 };
   cmd.dstBox = { 0, 0, 0, 32, 32, 1 };
   cmd.clipBox = { 0, 0, 0, 32, 32, 1 };
   Write(Record3D(SVGA_3D_CMD_LOGICOPS_STRETCHBLT, Payload(cmd)));
   Bytes got = Read(2, 32 * 32 * 4);
   for (uint32 y = 0; y < 32; y++) {
      for (uint32 x = 0; x < 32; x++) {
         ASSERT_EQ(Texel(got, 32, x, y), Texel(src, 64, 2 * (31 - x), 2 * (31 - y)))
            << x << "," << y;
      }
   }
}

TEST_F(BlitSession, ColorFillOfThreeBoxes)
{
   Surface(1, SVGA3D_A8R8G8B8, 16, 16, Solid(16, 16, 0xff000000u));
   QSVGALogicOpsColorFill cmd = {};
   cmd.dst = { 1, 0, 0 };
   cmd.color = 0xff3366ccu;
   cmd.logicOp = SVGA3D_LOGICOP_COPY;
   cmd.rop3 = SVGA3D_LOGICOP_ROP3_NONE;
   const std::vector<SVGA3dSizeRect> rects = { { 0, 0, 4, 4 }, { 6, 2, 3, 9 }, { 12, 12, 4, 4 } };
   Write(WithItems(SVGA_3D_CMD_LOGICOPS_COLORFILL, cmd, rects));
   Bytes got = Read(1, 16 * 16 * 4);
   for (uint32 y = 0; y < 16; y++) {
      for (uint32 x = 0; x < 16; x++) {
         bool inside = false;
         for (const SVGA3dSizeRect &r : rects) {
            inside |= x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
         }
         ASSERT_EQ(Texel(got, 16, x, y), inside ? 0xff3366ccu : 0xff000000u) << x << "," << y;
      }
   }
}

/* Alpha 128 over an opaque source, inside the clip box only. */
TEST_F(BlitSession, AlphaBlendMixesTheSourceInTheClip)
{
   Surface(1, SVGA3D_A8R8G8B8, 16, 16, Solid(16, 16, 0xffc86432u));
   Surface(2, SVGA3D_A8R8G8B8, 16, 16, Solid(16, 16, 0xff204060u));
   QSVGALogicOpsBoxBlt cmd = {};
   cmd.src = { 1, 0, 0 };
   cmd.dst = { 2, 0, 0 };
   cmd.value = 128;
   cmd.srcBox = { 0, 0, 0, 16, 16, 1 };
   cmd.dstBox = { 0, 0, 0, 16, 16, 1 };
   cmd.clipBox = { 4, 4, 0, 8, 6, 1 };
   Write(Record3D(SVGA_3D_CMD_LOGICOPS_ALPHABLEND, Payload(cmd)));
   Bytes got = Read(2, 16 * 16 * 4);
   const uint8 s[3] = { 0x32, 0x64, 0xc8 }, d[3] = { 0x60, 0x40, 0x20 };
   for (uint32 y = 0; y < 16; y++) {
      for (uint32 x = 0; x < 16; x++) {
         bool inside = x >= 4 && x < 12 && y >= 4 && y < 10;
         for (uint32 c = 0; c < 3; c++) {
            float want = inside ? s[c] * (128 / 255.0f) + d[c] * (127 / 255.0f) : d[c];
            ASSERT_NEAR(got[(y * 16 + x) * 4 + c], want, 1.01) << x << "," << y << " " << c;
         }
      }
   }
}

/* A filtered window scale to half size averages the source; each half keeps its colour. */
TEST_F(BlitSession, FilteredWindowScaleDownToHalfSize)
{
   Bytes src(64 * 64 * 4);
   for (uint32 i = 0; i < 64 * 64; i++) {
      uint32 v = (i % 64) < 32 ? 0xffff0000u : 0xff0000ffu;
      memcpy(&src[i * 4], &v, 4);
   }
   Surface(1, SVGA3D_X8R8G8B8, 64, 64, src);
   Surface(2, SVGA3D_X8R8G8B8, 32, 32, Solid(32, 32, 0));
   QELReplayWindowScaleCmd cmd = {};
   cmd.src = { 1, 0, 0 };
   cmd.dst = { 2, 0, 0 };
   cmd.srcBox = { 0, 0, 0, 64, 64, 1 };
   cmd.dstBox = { 0, 0, 0, 32, 32, 1 };
   const int32 clip[4] = { 0, 0, 32, 32 };
   memcpy(cmd.clip, clip, sizeof clip);
   Write(Control(QELREPLAY_CONTROL_WINDOW_SCALE, cmd));
   Bytes got = Read(2, 32 * 32 * 4);
   for (uint32 y = 0; y < 32; y++) {
      for (uint32 x = 0; x < 32; x++) {
         if (x == 15 || x == 16) {
            continue; /* the taps straddle the edge */
         }
         ASSERT_EQ(Texel(got, 32, x, y) & 0xffffffu, x < 16 ? 0xff0000u : 0x0000ffu)
            << x << "," << y;
      }
   }
}

/* With the quad blitter's binds and with the logic-op bind alone (the CPU's raster path). */
class RasterSession : public BlitSession, public testing::WithParamInterface<uint64> {};

TEST_P(RasterSession, RasterOperationsCopyAndCombine)
{
   const uint64 flags = GetParam();
   const Bytes src = Blocks(16, 16);
   const uint32 dstValue = 0x5a3c0ff0u;
   struct Row {
      uint32 rop3;
      std::function<uint32(uint32, uint32)> f;
   } rows[] = {
      { 0xCC, [](uint32 s, uint32) { return s; } },
      { 0x66, [](uint32 s, uint32 d) { return s ^ d; } },
   };
   Surface(1, SVGA3D_B8G8R8A8_UNORM, 16, 16, src, flags);
   uint32 sid = 2;
   for (const Row &r : rows) {
      Surface(sid, SVGA3D_B8G8R8A8_UNORM, 16, 16, Solid(16, 16, dstValue), flags);
      QSVGALogicOpsBitBlt cmd = {};
      cmd.src = { 1, 0, 0 };
      cmd.dst = { sid, 0, 0 };
      cmd.logicOp = SVGA3D_LOGICOP_ROP3;
      cmd.rop3 = (uint16)r.rop3;
      const std::vector<SVGA3dVolumeCopyBox> boxes = { { 4, 2, 0, 8, 10, 1, 1, 3, 0 } };
      Write(WithItems(SVGA_3D_CMD_LOGICOPS_BITBLT, cmd, boxes));
      Bytes got = Read(sid, 16 * 16 * 4);
      for (uint32 y = 0; y < 16; y++) {
         for (uint32 x = 0; x < 16; x++) {
            bool inside = x >= 4 && x < 12 && y >= 2 && y < 12;
            uint32 want = inside ? r.f(Texel(src, 16, x - 3, y + 1), dstValue) : dstValue;
            ASSERT_EQ(Texel(got, 16, x, y), want) << "rop3 " << r.rop3 << " at " << x << "," << y;
         }
      }
      sid++;
   }
}

INSTANTIATE_TEST_SUITE_P(Binds, RasterSession,
                         testing::Values(kBlitFlags, (uint64)SVGA3D_SURFACE_BIND_LOGICOPS),
                         [](const testing::TestParamInfo<uint64> &info) {
                            return info.param == kBlitFlags ? "Drawn" : "LogicOpsOnly";
                         });

/*
 * Where the R5G6B5 source holds the key, the destination takes the key
 * image's pixel (from the key image's offset on). One step of green (1/63) is outside green's tolerance of
 * 1/128, one step of red (1/31) outside red's 1/64.
 */
TEST_F(BlitSession, ColorKeyedBlitOfR5G6B5SourceKeepsItsTolerances)
{
   constexpr uint16 kKey = 0x8410;
   const uint16 column[4] = { kKey, (uint16)(kKey + 0x20), (uint16)(kKey + 0x800), 0x001f };
   Bytes src(16 * 16 * 2);
   for (uint32 i = 0; i < 16 * 16; i++) {
      memcpy(&src[i * 2], &column[(i % 16) / 4], 2);
   }
   Surface(1, SVGA3D_R5G6B5, 16, 16, src);
   Surface(2, SVGA3D_A8R8G8B8, 16, 16, Solid(16, 16, 0xff000000u));
   const Bytes key = Blocks(32, 32);
   Surface(3, SVGA3D_A8R8G8B8, 32, 32, key);
   QELReplayApplyColorKeyCmd cmd = {};
   cmd.dst = { 2, 0, 0 };
   cmd.src = { 1, 0, 0 };
   cmd.key = { 3, 0, 0 };
   cmd.keyWords[0] = kKey;
   cmd.keyWords[1] = 8; /* key image offset */
   cmd.keyWords[2] = 8;
   const int32 rect[4] = { 0, 2, 16, 14 };
   memcpy(cmd.rect, rect, sizeof rect);
   Write(Control(QELREPLAY_CONTROL_APPLY_COLOR_KEY, cmd));
   Bytes got = Read(2, 16 * 16 * 4);
   for (uint32 y = 0; y < 16; y++) {
      for (uint32 x = 0; x < 16; x++) {
         bool keyed = x < 4 && y >= 2 && y < 14;
         uint32 want = keyed ? Texel(key, 32, 8 + x, 8 + y - 2) : 0xff000000u;
         ASSERT_EQ(Texel(got, 16, x, y), want) << x << "," << y;
      }
   }
}

/*
 * Logic-op commands on 8-bit palette surfaces, with the quad blitter's
 * binds and with the logic-op bind alone: indices combine byte by byte,
 * fills write the colour's low byte, the keyed, stretched and blended
 * blits run; none ends the session.
 */
TEST_P(RasterSession, PaletteSurfacesTakeEveryLogicOpCommand)
{
   const uint64 flags = GetParam();
   constexpr uint32 W = 16, H = 8, kDst = 0x3C;
   Bytes src(W * H);
   for (uint32 i = 0; i < W * H; i++) {
      src[i] = (uint8)(i * 7);
   }
   Surface(1, SVGA3D_P8, W, H, src, flags);
   Surface(2, SVGA3D_P8, W, H, Bytes(W * H, kDst), flags);
   Surface(3, SVGA3D_A8R8G8B8, W, H, Solid(W, H, 0xff102030u), flags);

   QSVGALogicOpsBitBlt bit = {};
   bit.src = { 1, 0, 0 };
   bit.dst = { 2, 0, 0 };
   bit.logicOp = SVGA3D_LOGICOP_XOR;
   bit.rop3 = SVGA3D_LOGICOP_ROP3_NONE;
   const std::vector<SVGA3dVolumeCopyBox> boxes = { { 2, 1, 0, 8, 4, 1, 0, 0, 0 } };
   Write(WithItems(SVGA_3D_CMD_LOGICOPS_BITBLT, bit, boxes));
   Bytes got = Read(2, W * H);
   for (uint32 y = 0; y < H; y++) {
      for (uint32 x = 0; x < W; x++) {
         bool inside = x >= 2 && x < 10 && y >= 1 && y < 5;
         uint8 want = inside ? (uint8)(src[(y - 1) * W + x - 2] ^ kDst) : (uint8)kDst;
         ASSERT_EQ(got[y * W + x], want) << x << "," << y;
      }
   }

   QSVGALogicOpsColorFill fill = {};
   fill.dst = { 2, 0, 0 };
   fill.color = 0xff3366a5u;
   fill.logicOp = SVGA3D_LOGICOP_COPY;
   fill.rop3 = SVGA3D_LOGICOP_ROP3_NONE;
   Write(WithItems(SVGA_3D_CMD_LOGICOPS_COLORFILL, fill,
                   std::vector<SVGA3dSizeRect>{ { 0, 0, W, H } }));
   EXPECT_EQ(Read(2, W * H), Bytes(W * H, 0xa5));

   /* Between a palette surface and a colour one, and the other three commands. */
   bit.dst = { 3, 0, 0 };
   bit.logicOp = SVGA3D_LOGICOP_COPY;
   Write(WithItems(SVGA_3D_CMD_LOGICOPS_BITBLT, bit, boxes));
   QSVGALogicOpsBoxBlt box = {};
   box.src = { 1, 0, 0 };
   box.dst = { 2, 0, 0 };
   box.value = 0x15;
   box.srcBox = { 0, 0, 0, W, H, 1 };
   box.dstBox = { 0, 0, 0, W, H, 1 };
   box.clipBox = { 0, 0, 0, W, H, 1 };
   Write(Record3D(SVGA_3D_CMD_LOGICOPS_TRANSBLT, Payload(box)));
   box.value = 128;
   Write(Record3D(SVGA_3D_CMD_LOGICOPS_ALPHABLEND, Payload(box)));
   QSVGALogicOpsStretchBlt stretch = {};
   stretch.src = { 1, 0, 0 };
   stretch.dst = { 2, 0, 0 };
   stretch.srcBox = { 0, 0, 0, W, H, 1 };
   stretch.dstBox = { 0, 0, 0, W / 2, H / 2, 1 };
   stretch.clipBox = { 0, 0, 0, W / 2, H / 2, 1 };
   Write(Record3D(SVGA_3D_CMD_LOGICOPS_STRETCHBLT, Payload(stretch)));
   got = Read(2, W * H);
   for (uint32 y = 0; y < H / 2; y++) {
      for (uint32 x = 0; x < W / 2; x++) {
         /* Each destination texel's centre samples the source at (2x + 1, 2y + 1). */
         ASSERT_EQ(got[y * W + x], src[(2 * y + 1) * W + 2 * x + 1]) << x << "," << y;
      }
   }
}

}  // namespace
