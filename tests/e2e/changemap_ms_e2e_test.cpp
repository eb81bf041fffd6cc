/*
 * Change maps and multisample transfers end to end: the shipped debug
 * program with the Vulkan renderer on the software device, under the host
 * peer with the validation layer on.
 *
 * ApplyChangeMap keeps its map and gathered pixels inside the renderer;
 * what the host sees is the reference surface brought up to date from the
 * current one over the region (the GPU form), or the current one put back
 * from the reference (the rectangle-list form, done on the CPU). A
 * 4-sample surface is uploaded one image per sample and downloaded again.
 * GENERATE_MIPMAPS fills the lower levels of an automatic-mipmap surface,
 * which the guest cannot read back; the session checks that it runs.
 */
#include "base/rect.h"
#include "public/qelReplayPayloads.h"
#include "public/qelReplayProtocol.h"
#include "tests/e2e/surfaceSession.h"
#include "tools/hostpeer/hostPeerRecords.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace hostrec;
using e2esurface::kDownloadOffset;
using e2esurface::kTimeoutMs;
using e2esurface::Solid;
using e2esurface::Texel;

constexpr uint64 kUploadOffset = 8ull << 20;
constexpr uint64 kImageFlags =
   SVGA3D_SURFACE_BIND_SHADER_RESOURCE | SVGA3D_SURFACE_BIND_RENDER_TARGET;

void
SetTexel(Bytes *img, uint32 w, uint32 x, uint32 y, uint32 value)
{
   memcpy(&(*img)[(y * w + x) * 4], &value, 4);
}

class SurfaceMapSession : public e2esurface::SurfaceSession {
protected:
   SurfaceMapSession() : SurfaceSession("rj-maps") {}

   void Surface(uint32 sid, uint32 format, uint32 w, uint32 h, const Bytes &pixels)
   {
      SurfaceSession::Surface(sid, format, w, h, pixels, kImageFlags);
   }

   void ApplyChangeMap(uint32 previous, uint32 current, Rect rect, int32 mode, uint32 mapSize,
                       uint32 rowPitch)
   {
      QELReplayApplyChangeMapCmd cmd = {};
      cmd.previous = { previous, 0, 0 };
      cmd.current = { current, 0, 0 };
      cmd.rect[0] = rect.left;
      cmd.rect[1] = rect.top;
      cmd.rect[2] = rect.right;
      cmd.rect[3] = rect.bottom;
      cmd.mode = mode;
      cmd.mapSize = mapSize;
      cmd.rowPitch = rowPitch;
      Write(Control(QELREPLAY_CONTROL_APPLY_CHANGEMAP, cmd));
   }
};

/*
 * One changed pixel at (70, 10) of a 200 x 100 surface lies in the tile
 * x 64..127, y 0..63; a second one at (150, 80) lies outside the region.
 * The 8x8 map of that size is 13 rows of 4 bytes.
 */
TEST_F(SurfaceMapSession, AChangeMapBringsTheReferenceUpToDateOverTheRegion)
{
   constexpr uint32 W = 200, H = 100, kOld = 0xFF102030u, kNew = 0xFF405060u;
   const Bytes reference = Solid(W, H, kOld);
   Bytes current = reference;
   SetTexel(&current, W, 70, 10, kNew);
   SetTexel(&current, W, 150, 80, kNew);
   Surface(1, SVGA3D_X8R8G8B8, W, H, reference);
   Surface(2, SVGA3D_X8R8G8B8, W, H, current);

   struct Case {
      const char *name;
      int32 mode;
      uint32 changedSid, unchangedSid;
      uint32 changedTexel;   /* at (70, 10) afterwards */
   } const cases[] = {
      { "the 8x8 map on the GPU updates the reference", -13, 1, 2, kNew },
      { "the rectangle list on the CPU puts the current one back", -14, 2, 1, kOld },
   };
   for (const Case &c : cases) {
      Write(UploadEntire({ 1, 0, 0 }, reference));
      Write(UploadEntire({ 2, 0, 0 }, current));
      ApplyChangeMap(1, 2, { 64, 0, 128, 64 }, c.mode, 13 * 4, W * 4);
      const Bytes changed = Read(c.changedSid, W * H * 4);
      const Bytes unchanged = Read(c.unchangedSid, W * H * 4);
      EXPECT_EQ(unchanged, c.unchangedSid == 1 ? reference : current) << c.name;
      EXPECT_EQ(Texel(changed, W, 70, 10) & 0xFFFFFFu, c.changedTexel & 0xFFFFFFu) << c.name;
      EXPECT_EQ(Texel(changed, W, 150, 80) & 0xFFFFFFu,
                Texel(c.changedSid == 1 ? reference : current, W, 150, 80) & 0xFFFFFFu)
         << c.name << ": outside the region";
   }
}

/*
 * With "qel.vk.cpuChangeMap" the renderer reports no change-map support and
 * the 8x8 form is made on the CPU, which leaves both surfaces as they were.
 */
class CpuChangeMapSession : public SurfaceMapSession {
protected:
   void Configure() override { peer.SetSetting("qel.vk.cpuChangeMap", "TRUE"); }
};

TEST_F(CpuChangeMapSession, TheCpuFormLeavesBothSurfaces)
{
   constexpr uint32 W = 200, H = 100;
   const Bytes reference = Solid(W, H, 0xFF102030u);
   Bytes current = reference;
   SetTexel(&current, W, 70, 10, 0xFF405060u);
   Surface(1, SVGA3D_X8R8G8B8, W, H, reference);
   Surface(2, SVGA3D_X8R8G8B8, W, H, current);
   ApplyChangeMap(1, 2, { 0, 0, 200, 100 }, -13, 13 * 4, W * 4);
   EXPECT_EQ(Read(1, W * H * 4), reference);
   EXPECT_EQ(Read(2, W * H * 4), current);
}

TEST_F(SurfaceMapSession, GenerateMipmapsRunsOnAnAutomaticMipmapSurface)
{
   constexpr uint32 W = 64, H = 32;
   const Bytes level0 = Pattern(W * H * 4, 3);
   Write(DefineV3(1, SVGA3D_A8R8G8B8, kImageFlags | SVGA3D_SURFACE_AUTOGENMIPMAPS, 1, { W, H, 1 }));
   Write(UploadEntire({ 1, 0, 0 }, level0));
   for (uint32 filter : { 1u, 2u }) {
      const uint32 cmd[2] = { 1, filter };
      Write(Record3D(SVGA_3D_CMD_GENERATE_MIPMAPS, Payload(cmd)));
   }
   EXPECT_EQ(Read(1, W * H * 4), level0) << "level 0 is the source";
}

/*
 * Four samples of distinct images in and out: colour in place and through
 * a work copy, and depth with stencil through a typeless copy, the stencil
 * drawn bit by bit. The software device has no 24-bit depth format: depth
 * goes through a 32-bit float one and comes back within 2 in the last place.
 */
TEST_F(SurfaceMapSession, AFourSampleSurfaceRoundTripsOneImagePerSample)
{
   constexpr uint32 W = 16, H = 8, kSamples = 4;
   constexpr uint64 kMS = SVGA3D_SURFACE_MULTISAMPLE;
   struct Case {
      const char *name;
      uint32 format;
      uint64 flags;
      uint32 depthTolerance;  /* of the low 24 bits of each texel; stencil exact */
   } const cases[] = {
      { "a render target, drawn in place", SVGA3D_R8G8B8A8_UNORM, kImageFlags | kMS, 0 },
      { "a shader resource only, drawn through a work copy", SVGA3D_R8G8B8A8_UNORM,
        SVGA3D_SURFACE_BIND_SHADER_RESOURCE | kMS, 0 },
      { "depth and stencil", SVGA3D_D24_UNORM_S8_UINT,
        SVGA3D_SURFACE_BIND_DEPTH_STENCIL | kMS, 2 },
   };
   uint32 sid = 10;
   for (const Case &c : cases) {
      Write(DefineV3(sid, c.format, c.flags, 1, { W, H, 1 }, 1, kSamples, 1, 1));
      const uint32 size = W * H * 4 * kSamples;
      Bytes samples = Pattern(size, sid);
      memcpy(peer.DataArea() + kUploadOffset, samples.data(), size);
      QELReplaySandboxUploadImageMSCmd up = { { sid, 0, 0 }, W * 4, size,
                                              hostsession::RegionHandle(kUploadOffset) };
      Write(Control(QELREPLAY_SANDBOX_UPLOAD_IMAGE_MS, up));

      memset(peer.DataArea() + kDownloadOffset, 0xCD, size);
      QELReplaySandboxDownloadImageCmd down = { { sid, 0, 0 },
                                                hostsession::RegionHandle(kDownloadOffset),
                                                size };
      Write(Control(QELREPLAY_SANDBOX_DOWNLOAD_IMAGE_MS, down));
      ASSERT_TRUE(session.Sync(kTimeoutMs)) << peer.LogText();
      const Bytes got = session.Data(kDownloadOffset, size);
      if (c.depthTolerance == 0) {
         EXPECT_EQ(got, samples) << c.name;
      } else {
         for (uint32 i = 0; i < size / 4; i++) {
            const uint32 want = Texel(samples, 1, i, 0), have = Texel(got, 1, i, 0);
            ASSERT_EQ(have >> 24, want >> 24) << c.name << ": stencil of texel " << i;
            const int32 delta = (int32)(have & 0xFFFFFFu) - (int32)(want & 0xFFFFFFu);
            ASSERT_LE((uint32)std::abs(delta), c.depthTolerance) << c.name << ": texel " << i;
         }
      }
      sid++;
   }
}

/*
 * A row pitch wider than the mip's: each sample's image is the mip's rows
 * at that pitch, one after the other, inline or in a data buffer; what
 * comes back at the mip's own pitch is the rows without their padding.
 */
TEST_F(SurfaceMapSession, AWiderRowPitchUploadsEverySampleFromItsPaddedRows)
{
   constexpr uint32 W = 16, H = 8, kSamples = 4, kTight = W * 4, kPitch = kTight + 12;
   constexpr uint32 kTightSize = kTight * H * kSamples, kPaddedSize = kPitch * H * kSamples;
   uint32 sid = 20;
   for (bool inlinePixels : { true, false }) {
      Write(DefineV3(sid, SVGA3D_R8G8B8A8_UNORM, kImageFlags | SVGA3D_SURFACE_MULTISAMPLE, 1,
                     { W, H, 1 }, 1, kSamples, 1, 1));
      const Bytes padded = Pattern(kPaddedSize, sid);
      Bytes tight;
      for (uint32 row = 0; row < H * kSamples; row++) {
         tight.insert(tight.end(), padded.begin() + row * kPitch,
                      padded.begin() + row * kPitch + kTight);
      }
      if (inlinePixels) {
         QELReplayUploadImageMSCmd up = { { sid, 0, 0 }, kPitch, kPaddedSize };
         Write(Control(QELREPLAY_CONTROL_UPLOAD_IMAGE_MS, up, padded));
      } else {
         memcpy(peer.DataArea() + kUploadOffset, padded.data(), kPaddedSize);
         QELReplaySandboxUploadImageMSCmd up = { { sid, 0, 0 }, kPitch, kPaddedSize,
                                                 hostsession::RegionHandle(kUploadOffset) };
         Write(Control(QELREPLAY_SANDBOX_UPLOAD_IMAGE_MS, up));
      }
      QELReplaySandboxDownloadImageCmd down = { { sid, 0, 0 },
                                                hostsession::RegionHandle(kDownloadOffset),
                                                kTightSize };
      Write(Control(QELREPLAY_SANDBOX_DOWNLOAD_IMAGE_MS, down));
      ASSERT_TRUE(session.Sync(kTimeoutMs)) << peer.LogText();
      EXPECT_EQ(session.Data(kDownloadOffset, kTightSize), tight)
         << (inlinePixels ? "inline" : "data buffer");
      sid++;
   }
}

}  // namespace
