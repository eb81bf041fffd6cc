/*
 * The guest's video commands end to end: the shipped debug program with
 * the Vulkan renderer on the software device, under the host peer with the
 * validation layer on. A video box is cleared, and a video-processor blit
 * converts an RGB or AYUV stream into an R8G8B8A8 target through the
 * shim's conversion shader, from a sub-rectangle of the source, turned a
 * quarter, onto the background inside the target rectangle; the target is
 * read back and every pixel compared with what the command means.
 *
 * The Y'CbCr layouts that need sampler conversion or planar images
 * (NV12, YUY2) are not drawn here: the software device has no such
 * images. The shim tests cover their views, planes and passes.
 */
#include "public/qelRenderOps.h"
#include "public/qelReplayProtocol.h"
#include "tests/e2e/surfaceSession.h"
#include "tools/hostpeer/hostPeerRecords.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace hostrec;
using e2esurface::Solid;
using e2esurface::Texel;

constexpr uint64 kVideoFlags =
   SVGA3D_SURFACE_BIND_SHADER_RESOURCE | SVGA3D_SURFACE_BIND_RENDER_TARGET;

/* VideoBlt as the guest sends it: the head and one stream entry. */
#pragma pack(push, 1)
struct VideoBltCmd {
   uint32 dstSid;
   uint32 pad4;
   uint32 dstDesc[3];                 /* mip, first slice, slice count */
   uint32 word20;
   QELRenderOpsGuestVideoStream head; /* background colour and target rectangle */
   uint32 streamWords[2];
   uint32 srcSid;
   uint32 pad92;
   uint32 srcDesc[3];
   QELRenderOpsGuestVideoBlt blt;     /* source and destination rectangles, rotation */
   uint8 pad167;
};
static_assert(sizeof(VideoBltCmd) == 168);
static_assert(offsetof(VideoBltCmd, head) == 24);
static_assert(offsetof(VideoBltCmd, srcSid) == 88);
static_assert(offsetof(VideoBltCmd, blt) == 108);

struct ClearVideoBoxCmd {
   uint32 sid;
   uint32 pad4;
   uint32 desc[3];
   float color[4];
   SVGA3dVolumeBox box;
};
static_assert(sizeof(ClearVideoBoxCmd) == 60);
#pragma pack(pop)

VideoBltCmd
Blit(uint32 dst, uint32 src, SVGA3dEdgeRect target, SVGA3dEdgeRect from, SVGA3dEdgeRect to)
{
   VideoBltCmd cmd = {};
   cmd.dstSid = dst;
   cmd.dstDesc[2] = 1;
   cmd.head.rect = target;
   cmd.srcSid = src;
   cmd.srcDesc[2] = 1;
   cmd.blt.rectA = from;
   cmd.blt.rectB = to;
   cmd.blt.word36 = 1;
   return cmd;
}

/* Channel bytes within one step of each other. */
bool
Near(uint32 a, uint32 b, int tolerance = 1)
{
   for (uint32 shift = 0; shift < 32; shift += 8) {
      if (std::abs((int)((a >> shift) & 0xff) - (int)((b >> shift) & 0xff)) > tolerance) {
         return false;
      }
   }
   return true;
}

class VideoSession : public e2esurface::SurfaceSession {
protected:
   VideoSession() : SurfaceSession("rj-video") {}
};

constexpr uint32 kOld = 0x11223344u;

/*
 * An 8 x 8 piece at (4, 4) of a B8G8R8A8 frame, turned a quarter
 * clockwise, at (10, 6) of a 24 x 24 target rectangle at (4, 4) of an
 * R8G8B8A8 surface: the rest of the target rectangle shows the background,
 * the rest of the surface what it held (there, a cleared video box).
 */
TEST_F(VideoSession, RotatedSubRectangleOntoTheBackground)
{
   Bytes src(16 * 16 * 4);
   for (uint32 y = 0; y < 16; y++) {
      for (uint32 x = 0; x < 16; x++) {
         uint8 *p = &src[(y * 16 + x) * 4]; /* B, G, R, A */
         p[0] = (uint8)(x * 16);
         p[1] = (uint8)(y * 16);
         p[2] = (uint8)(255 - x * 8 - y * 4);
         p[3] = (uint8)(128 + x + y);
      }
   }
   Surface(1, SVGA3D_B8G8R8A8_UNORM, 16, 16, src, kVideoFlags);
   Surface(2, SVGA3D_R8G8B8A8_UNORM, 32, 32, Solid(32, 32, kOld), kVideoFlags);

   ClearVideoBoxCmd clear = {};
   clear.sid = 2;
   clear.desc[2] = 1;
   clear.color[0] = 1.0f; /* R8G8B8A8: 0xff0000ff */
   clear.color[3] = 1.0f;
   clear.box = { 0, 28, 0, 32, 4, 1 };
   Write(Record3D(SVGA_3D_CMD_CLEAR_VIDEO_BOX, Payload(clear)));

   VideoBltCmd cmd = Blit(2, 1, { 4, 4, 28, 28 }, { 4, 4, 12, 12 }, { 10, 6, 18, 14 });
   const float background[4] = { 0.0f, 0.2f, 0.6f, 1.0f };
   memcpy(cmd.head.bytes2, background, sizeof background);
   cmd.blt.tail[0] = 1;
   Write(Record3D(SVGA_3D_CMD_VIDEO_BLT, Payload(cmd)));

   const Bytes got = Read(2, 32 * 32 * 4);
   for (uint32 y = 0; y < 32; y++) {
      for (uint32 x = 0; x < 32; x++) {
         uint32 want;
         if (x >= 10 && x < 18 && y >= 6 && y < 14) {
            /* Local (i, j) shows the piece's texel (j, 7 - i), channels in RGBA order. */
            const uint8 *p = &src[((4 + 7 - (x - 10)) * 16 + 4 + (y - 6)) * 4];
            want = p[2] | p[1] << 8 | p[0] << 16 | (uint32)p[3] << 24;
         } else if (x >= 4 && x < 28 && y >= 4 && y < 28) {
            want = 0xff993300u;
         } else if (y >= 28) {
            want = 0xff0000ffu;
         } else {
            want = kOld;
         }
         ASSERT_TRUE(Near(want, Texel(got, 32, x, y)))
            << std::hex << want << " " << Texel(got, 32, x, y) << std::dec << " at " << x << ","
            << y;
      }
   }
   EXPECT_EQ(peer.LogText().find("NOT_IMPLEMENTED"), std::string::npos);
}

/*
 * AYUV (bytes V, U, Y, A) into the whole target: studio-range white,
 * black and red become full-range RGB with the source's alpha, and
 * nothing is cleared first.
 */
TEST_F(VideoSession, AYUVFrameConvertsToRGB)
{
   struct Colour {
      uint8 y, u, v;
      uint32 rgba;
   } colours[] = {
      { 235, 128, 128, 0x00ffffffu },
      { 16, 128, 128, 0x00000000u },
      { 81, 90, 240, 0x000000feu },
      { 145, 54, 34, 0x0000ff00u },
   };
   Bytes src(8 * 8 * 4);
   for (uint32 y = 0; y < 8; y++) {
      for (uint32 x = 0; x < 8; x++) {
         const Colour &c = colours[y / 2];
         uint8 *p = &src[(y * 8 + x) * 4];
         p[0] = c.v;
         p[1] = c.u;
         p[2] = c.y;
         p[3] = (uint8)(x * 32);
      }
   }
   /* AYUV is no DX render-target format. */
   Surface(1, SVGA3D_AYUV, 8, 8, src, SVGA3D_SURFACE_BIND_SHADER_RESOURCE);
   Surface(2, SVGA3D_R8G8B8A8_UNORM, 8, 8, Solid(8, 8, kOld), kVideoFlags);
   VideoBltCmd cmd = Blit(2, 1, { 0, 0, 8, 8 }, { 0, 0, 8, 8 }, { 0, 0, 8, 8 });
   Write(Record3D(SVGA_3D_CMD_VIDEO_BLT, Payload(cmd)));
   const Bytes got = Read(2, 8 * 8 * 4);
   for (uint32 y = 0; y < 8; y++) {
      for (uint32 x = 0; x < 8; x++) {
         const uint32 want = colours[y / 2].rgba | (x * 32) << 24;
         ASSERT_TRUE(Near(want, Texel(got, 8, x, y), 2))
            << std::hex << want << " " << Texel(got, 8, x, y) << std::dec << " at " << x << ","
            << y;
      }
   }
}

}  // namespace
