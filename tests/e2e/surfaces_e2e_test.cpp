/*
 * Guest surfaces end to end: the host peer defines surfaces in a renderer
 * process, fills their images from FIFO A and from data buffers, reads them
 * back into data buffers (directly and through an async buffer and the
 * fence queue) and compares byte for byte; refused definitions end their
 * session through the guest-error path; the capability commands answer
 * from the renderer's caps.
 *
 * The renderer is renderjail-test (the debug program with the test
 * renderer); with RJ_SURFACES_PROGRAM set (for example "renderjail-debug")
 * the same sessions run against that program with the Vulkan renderer on
 * the software device.
 */
#include "public/qelReplayProtocol.h"
#include "public/qelSandboxProtocol.h"
#include "tools/session/hostSession.h"
#include "tools/hostpeer/hostPeer.h"
#include "tools/hostpeer/hostPeerRecords.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace hostrec;

constexpr int kTimeoutMs = 30000;
constexpr int kPanicStatus = 255;
/* Where the host keeps its buffers in the data area (past the blob and caps reply). */
constexpr uint64 kUploadOffset = 8ull << 20;
constexpr uint64 kDownloadOffset = 24ull << 20;

constexpr uint64 SR = SVGA3D_SURFACE_BIND_SHADER_RESOURCE;
constexpr uint64 RT = SVGA3D_SURFACE_BIND_RENDER_TARGET;
constexpr uint64 DS = SVGA3D_SURFACE_BIND_DEPTH_STENCIL;

/* One surface of the round-trip table. */
struct SurfaceCase {
   const char *name;
   uint32 format;
   uint64 flags;
   SVGA3dExtent size;
   uint32 mips;
   uint32 arraySize;
};

/* A renderer under the host peer, with host settings for surfaces. */
class SurfaceSession : public testing::Test {
public:
   void SetUp() override
   {
      program_ = hostsession::HostSession::ProgramFromEnv("RJ_SURFACES_PROGRAM");
      /* 2D arrays need the DX context cap; reports are logged as warnings. */
      peer.SetSetting("qelReplay.reportDXContext", "TRUE");
      peer.SetSetting("svga.driverErrorWarn", "TRUE");
      if (program_ != hostsession::kTestProgram) {
         session.UseSoftwareDevice();
      }
   }

   void TearDown() override
   {
      session.ExitInOrder(kTimeoutMs);
      EXPECT_FALSE(session.HasValidationMessage()) << peer.LogText() << peer.Output();
   }

   bool Start()
   {
      bool started = session.StartSession(program_, {}, kTimeoutMs);
      EXPECT_TRUE(started) << session.Failure();
      return started;
   }

   int Finish() { return session.Finish(kTimeoutMs); }

   void Write(const Bytes &bytes) { ASSERT_TRUE(session.Write(bytes, kTimeoutMs)) << peer.LogText(); }

   /* A fence after everything written so far; returns once it is published. */
   void Sync() { ASSERT_TRUE(session.Sync(kTimeoutMs)) << peer.LogText(); }

   QELDataBufferHandle Handle(uint64 offset) const { return hostsession::RegionHandle(offset); }

   Bytes Data(uint64 offset, uint64 size) const { return session.Data(offset, size); }

   /* Reads one whole image back through a data buffer. */
   Bytes ReadImage(SVGA3dSurfaceImageId image, uint32 size)
   {
      memset(peer.DataArea() + kDownloadOffset, 0xCD, size);
      Write(DownloadEntire(image, Handle(kDownloadOffset), size));
      Sync();
      return Data(kDownloadOffset, size);
   }

   hostsession::HostSession session{ HostPeerOptions(), "rj-surfaces" };
   HostPeer &peer = session.peer;
   std::string program_;
};

/* Every image of every surface of the table: filled, read back, compared. */
TEST_F(SurfaceSession, EveryImageRoundTripsByteForByte)
{
   const SurfaceCase cases[] = {
      { "rgba 64x64, one mip", SVGA3D_R8G8B8A8_UNORM, SR | RT, { 64, 64, 1 }, 1, 1 },
      { "rgba 64x64, full chain", SVGA3D_R8G8B8A8_UNORM, SR, { 64, 64, 1 }, 7, 1 },
      { "bc1 64x32", SVGA3D_BC1_UNORM, SR, { 64, 32, 1 }, 3, 1 },
      { "d24s8 64x64", SVGA3D_D24_UNORM_S8_UINT, DS, { 64, 64, 1 }, 1, 1 },
      { "buffer 4096", SVGA3D_BUFFER, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, { 4096, 1, 1 }, 1, 1 },
      { "volume 16x8x4", SVGA3D_R8G8B8A8_UNORM, SR | SVGA3D_SURFACE_VOLUME, { 16, 8, 4 }, 2, 1 },
      { "cube 16", SVGA3D_R8G8B8A8_UNORM, SR | SVGA3D_SURFACE_CUBEMAP | SVGA3D_SURFACE_ARRAY,
        { 16, 16, 1 }, 2, 6 },
      { "array 32x16 of 3", SVGA3D_R8G8B8A8_UNORM, SR | SVGA3D_SURFACE_ARRAY, { 32, 16, 1 }, 1,
        3 },
   };
   ASSERT_TRUE(Start());
   uint32 sid = 10;
   for (const SurfaceCase &c : cases) {
      SCOPED_TRACE(c.name);
      Write(DefineV3(sid, c.format, c.flags, c.mips, c.size, c.arraySize));
      /* Images alternate between inline uploads and uploads from a data buffer. */
      uint32 n = 0;
      for (uint32 face = 0; face < c.arraySize; face++) {
         for (uint32 mip = 0; mip < c.mips; mip++, n++) {
            SVGA3dExtent e = MipExtent(c.size, mip);
            Bytes pixels = Pattern(ImageSize(c.format, e), sid * 100 + n);
            if (n % 2 == 0) {
               Write(UploadEntire({ sid, face, mip }, pixels));
            } else {
               uint64 at = kUploadOffset + n * 0x10000;
               peer.WriteData(at, pixels.data(), pixels.size());
               Write(UploadPartial({ sid, face, mip }, { 0, 0, 0, e.width, e.height, e.depth },
                                   c.format, RowPitch(c.format, e),
                                   RowPitch(c.format, e) *
                                      ((e.height + SVGA3dSurface_LookupFormat(c.format)->blockHeight - 1) /
                                       SVGA3dSurface_LookupFormat(c.format)->blockHeight),
                                   (uint32)pixels.size(), Handle(at)));
            }
         }
      }
      Sync();
      n = 0;
      for (uint32 face = 0; face < c.arraySize; face++) {
         for (uint32 mip = 0; mip < c.mips; mip++, n++) {
            SVGA3dExtent e = MipExtent(c.size, mip);
            Bytes expected = Pattern(ImageSize(c.format, e), sid * 100 + n);
            EXPECT_EQ(ReadImage({ sid, face, mip }, (uint32)expected.size()), expected)
               << "face " << face << " mip " << mip;
         }
      }
      sid++;
   }
   peer.SendExit();
   EXPECT_EQ(Finish(), 0) << peer.LogText();
}

/*
 * Inline pixels fill their image byte for byte wherever they lie in FIFO A:
 * in one piece, across the end of the ring, with bytes past the image that
 * are dropped, and in a record larger than the ring.
 */
TEST_F(SurfaceSession, InlineUploadsFillTheirImageWhereverTheyLieInFifoA)
{
   constexpr uint32 kFormat = SVGA3D_R8G8B8A8_UNORM;
   constexpr SVGA3dExtent kSize = { 1024, 768, 1 };        /* 3 MiB */
   constexpr SVGA3dExtent kLargerThanRing = { 2048, 5120, 1 }; /* 40 MiB */
   ASSERT_TRUE(Start());
   Write(DefineV3(1, kFormat, SR, 1, kSize));
   Write(DefineV3(2, kFormat, SR, 1, kLargerThanRing));
   const uint32 bytes = ImageSize(kFormat, kSize);
   /* Twelve records of 3 MiB pass the end of the 32 MiB ring. */
   for (uint32 i = 0; i < 12; i++) {
      SCOPED_TRACE(i);
      Bytes pixels = Pattern(bytes + (i % 3 == 2 ? 4101 : 0), 500 + i);
      Write(UploadEntire({ 1, 0, 0 }, pixels));
      pixels.resize(bytes);
      EXPECT_EQ(ReadImage({ 1, 0, 0 }, bytes), pixels);
   }
   const uint32 large = ImageSize(kFormat, kLargerThanRing);
   ASSERT_LE(kDownloadOffset + large, peer.DataSize());
   Bytes pixels = Pattern(large, 600);
   Write(UploadEntire({ 2, 0, 0 }, pixels));
   EXPECT_EQ(ReadImage({ 2, 0, 0 }, large), pixels);
   peer.SendExit();
   EXPECT_EQ(Finish(), 0) << peer.LogText();
}

/* One upload of the wrap table: the pixels' last `tail` bytes lie at the start of FIFO A. */
struct WrapCase {
   const char *name;
   uint32 format;
   uint64 flags;
   SVGA3dExtent size;
   uint32 command;          /* UploadEntireImage, UploadImage or UploadImage2 */
   SVGA3dExtent memory;     /* the memory image (UploadImage: the box's source corner at 3, 4) */
   uint32 rowPitch;
   uint64 head;             /* pixel bytes before the end of the ring */
};

/*
 * Inline pixels that wrap past the end of FIFO A fill their image byte for
 * byte: split at a row, at a row boundary, one byte from either end, with
 * row pitches wider than the rows and a source corner inside the memory
 * image, in blocks of 4x4 texels, and in a volume.
 */
TEST_F(SurfaceSession, InlinePixelsAcrossTheEndOfFifoAFillTheirImage)
{
   constexpr uint32 RGBA = SVGA3D_R8G8B8A8_UNORM;
   constexpr uint32 ENTIRE = QELREPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE;
   constexpr uint32 BOX = QELREPLAY_CONTROL_UPLOAD_IMAGE;
   constexpr uint32 BOX2 = QELREPLAY_CONTROL_UPLOAD_IMAGE_2;
   const WrapCase cases[] = {
      { "rgba, split inside a row", RGBA, SR, { 64, 64, 1 }, ENTIRE, { 64, 64, 1 }, 256, 1000 },
      { "rgba, split at a row", RGBA, SR, { 64, 64, 1 }, ENTIRE, { 64, 64, 1 }, 256, 1024 },
      { "rgba, one byte before the end", RGBA, SR, { 64, 64, 1 }, ENTIRE, { 64, 64, 1 }, 256, 1 },
      { "rgba, one byte after the end", RGBA, SR, { 64, 64, 1 }, ENTIRE, { 64, 64, 1 }, 256,
        64 * 64 * 4 - 1 },
      { "rgba box, wide rows", RGBA, SR, { 64, 64, 1 }, BOX, { 70, 70, 1 }, 300, 2001 },
      { "rgba box2, wide rows", RGBA, SR, { 64, 64, 1 }, BOX2, { 64, 64, 1 }, 272, 5000 },
      { "bc1", SVGA3D_BC1_UNORM, SR, { 64, 64, 1 }, ENTIRE, { 64, 64, 1 }, 128, 700 },
      { "volume", RGBA, SR | SVGA3D_SURFACE_VOLUME, { 16, 8, 4 }, ENTIRE, { 16, 8, 4 }, 64, 333 },
   };
   ASSERT_TRUE(Start());
   Write(DefineV3(1, RGBA, SR, 1, { 1, 1, 1 }));
   uint32 sid = 10;
   for (const WrapCase &c : cases) {
      SCOPED_TRACE(c.name);
      Write(DefineV3(sid, c.format, c.flags, 1, c.size));
      const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(c.format);
      uint32 blockRows = (c.memory.height + desc->blockHeight - 1) / desc->blockHeight;
      uint32 rowBytes = RowPitch(c.format, c.memory);
      uint32 memBytes = blockRows * c.memory.depth * c.rowPitch;
      Bytes memory = Pattern(memBytes, sid);
      Bytes record;
      uint32 srcx = 0, srcy = 0;
      if (c.command == ENTIRE) {
         ASSERT_EQ(rowBytes, c.rowPitch);
         record = UploadEntire({ sid, 0, 0 }, memory);
      } else if (c.command == BOX) {
         srcx = 3, srcy = 4;
         record = UploadBox({ sid, 0, 0 }, { 0, 0, 0, 64, 64, 1, srcx, srcy, 0 }, c.rowPitch,
                            memory);
      } else {
         QELReplayUploadImage2Cmd cmd = { { sid, 0, 0 }, 0, { 0, 0, 0, 64, 64, 1 }, c.rowPitch,
                                          memBytes };
         record = Control(BOX2, cmd, memory);
      }
      /* A 1x1 upload with bytes to drop moves the ring's write index where the case wants it. */
      Sync();
      uint64 ring = peer.FifoASize();
      uint64 pixelsAt = ring - c.head;
      uint64 header = record.size() - memory.size();
      uint64 padRecord = 8 + sizeof(QELReplayUploadEntireImageCmd) + 4;
      uint64 pad = (pixelsAt - header - peer.FifoAWriteIndex() + 2 * ring) % ring;
      if (pad < padRecord) {
         pad += ring;
      }
      Write(UploadEntire({ 1, 0, 0 }, Bytes(pad - padRecord + 4, 0x11)));
      ASSERT_EQ((peer.FifoAWriteIndex() + header) % ring, pixelsAt);
      Write(record);

      /* The image is the memory image's rows from the source corner on. */
      Bytes expected;
      uint32 imageRowBytes = RowPitch(c.format, c.size);
      uint32 imageBlockRows = (c.size.height + desc->blockHeight - 1) / desc->blockHeight;
      for (uint32 r = 0; r < imageBlockRows * c.size.depth; r++) {
         uint64 at = (uint64)(r + srcy) * c.rowPitch + srcx * desc->bytesPerBlock;
         expected.insert(expected.end(), memory.begin() + at, memory.begin() + at + imageRowBytes);
      }
      EXPECT_EQ(ReadImage({ sid, 0, 0 }, (uint32)expected.size()), expected);
      sid++;
   }
   peer.SendExit();
   EXPECT_EQ(Finish(), 0) << peer.LogText();
}

/*
 * Boxes of several MiB move every row: a whole image from a data buffer, an
 * inline box from inside a wider memory image, and a partial download at a
 * padded pitch.
 */
TEST_F(SurfaceSession, LargeBoxesMoveEveryRow)
{
   const uint32 format = SVGA3D_R8G8B8A8_UNORM;
   const SVGA3dExtent size = { 1280, 1024, 1 };  /* 5 MiB */
   ASSERT_TRUE(Start());
   Write(DefineV3(1, format, SR, 1, size));
   Bytes image = Pattern(ImageSize(format, size), 7);
   peer.WriteData(kUploadOffset, image.data(), image.size());
   Write(UploadPartial({ 1, 0, 0 }, { 0, 0, 0, size.width, size.height, 1 }, format,
                       size.width * 4, (uint32)image.size(), (uint32)image.size(),
                       Handle(kUploadOffset)));

   /* Inline: a 1200x950 box at (60, 37) from (3, 4) of a memory image 4900 bytes a row. */
   constexpr uint32 kMemPitch = 4900;
   Bytes inlineMem = Pattern(kMemPitch * (4 + 950), 8);
   Write(UploadBox({ 1, 0, 0 }, { 60, 37, 0, 1200, 950, 1, 3, 4, 0 }, kMemPitch, inlineMem));
   Bytes expected = image;
   for (uint32 y = 0; y < 950; y++) {
      memcpy(&expected[((37 + y) * size.width + 60) * 4], &inlineMem[(4 + y) * kMemPitch + 3 * 4],
             1200 * 4);
   }
   EXPECT_EQ(ReadImage({ 1, 0, 0 }, (uint32)image.size()), expected);

   /* A 1150x1000 box at (50, 20), downloaded 4700 bytes a row. */
   constexpr uint32 kDownPitch = 4700;
   memset(peer.DataArea() + kDownloadOffset, 0, kDownPitch * 1000);
   Write(DownloadPartial({ 1, 0, 0 }, { 50, 20, 0, 1150, 1000, 1 }, kDownPitch,
                         kDownPitch * 1000, Handle(kDownloadOffset)));
   Sync();
   Bytes box = Data(kDownloadOffset, kDownPitch * 1000);
   for (uint32 y = 0; y < 1000; y++) {
      ASSERT_EQ(0, memcmp(&box[y * kDownPitch], &expected[((20 + y) * size.width + 50) * 4],
                          1150 * 4))
         << y;
   }
   peer.SendExit();
   EXPECT_EQ(Finish(), 0) << peer.LogText();
}

/* A box uploaded into a filled image changes that box and nothing else. */
TEST_F(SurfaceSession, PartialBoxUploadsKeepTheTexelsOutsideTheBox)
{
   const uint32 format = SVGA3D_R8G8B8A8_UNORM;
   const SVGA3dExtent size = { 64, 64, 1 };
   ASSERT_TRUE(Start());
   Write(DefineV3(1, format, SR, 1, size));
   Bytes image = Pattern(ImageSize(format, size), 1);
   Write(UploadEntire({ 1, 0, 0 }, image));

   /* Inline: a 16x8 box at (8, 4) from (2, 1) of a 20x10 memory image. */
   Bytes inlineMem = Pattern(ImageSize(format, { 20, 10, 1 }), 2);
   Write(UploadBox({ 1, 0, 0 }, { 8, 4, 0, 16, 8, 1, 2, 1, 0 }, 20 * 4, inlineMem));
   /* From a data buffer: a 12x12 box at (40, 30), at a row pitch of 64 bytes. */
   Bytes bufferMem = Pattern(64 * 12, 3);
   peer.WriteData(kUploadOffset, bufferMem.data(), bufferMem.size());
   Write(UploadPartial({ 1, 0, 0 }, { 40, 30, 0, 12, 12, 1 }, format, 64, 64 * 12,
                       (uint32)bufferMem.size(), Handle(kUploadOffset)));
   Sync();

   Bytes expected = image;
   for (uint32 y = 0; y < 8; y++) {
      memcpy(&expected[((4 + y) * 64 + 8) * 4], &inlineMem[((1 + y) * 20 + 2) * 4], 16 * 4);
   }
   for (uint32 y = 0; y < 12; y++) {
      memcpy(&expected[((30 + y) * 64 + 40) * 4], &bufferMem[y * 64], 12 * 4);
   }
   EXPECT_EQ(ReadImage({ 1, 0, 0 }, (uint32)image.size()), expected);

   /* A partial download of the inline box alone, at a padded pitch. */
   memset(peer.DataArea() + kDownloadOffset, 0, 128 * 8);
   SVGA3dExtent boxExtent = { 16, 8, 1 };
   uint32 boxBytes = SVGA3dSurface_GetImageSize(SVGA3dSurface_LookupFormat(format), &boxExtent, 128);
   Write(DownloadPartial({ 1, 0, 0 }, { 8, 4, 0, 16, 8, 1 }, 128, boxBytes,
                         Handle(kDownloadOffset)));
   Sync();
   Bytes box = Data(kDownloadOffset, 128 * 8);
   for (uint32 y = 0; y < 8; y++) {
      EXPECT_EQ(0, memcmp(&box[y * 128], &inlineMem[((1 + y) * 20 + 2) * 4], 64)) << y;
   }
   peer.SendExit();
   EXPECT_EQ(Finish(), 0) << peer.LogText();
}

/* Copies between two mips of one surface and between two surfaces. */
TEST_F(SurfaceSession, CopiesBetweenMipsAndSurfacesReadBackExactly)
{
   const uint32 format = SVGA3D_R8G8B8A8_UNORM;
   ASSERT_TRUE(Start());
   Write(DefineV3(1, format, SR, 2, { 32, 32, 1 }));
   Write(DefineV3(2, format, SR, 1, { 16, 16, 1 }));
   Bytes mip0 = Pattern(32 * 32 * 4, 7);
   Bytes other = Pattern(16 * 16 * 4, 8);
   Write(UploadEntire({ 1, 0, 0 }, mip0));
   Write(UploadEntire({ 1, 0, 1 }, Bytes(16 * 16 * 4, 0)));
   Write(UploadEntire({ 2, 0, 0 }, other));
   /* mip 0 (4..12, 6..14) -> mip 1 at (0, 0); surface 2 (0..4, 0..4) -> mip 1 at (12, 12). */
   Write(SurfaceCopy({ 1, 0, 0 }, { 1, 0, 1 }, { { 0, 0, 0, 8, 8, 1, 4, 6, 0 } }));
   Write(SurfaceCopy({ 2, 0, 0 }, { 1, 0, 1 }, { { 12, 12, 0, 4, 4, 1, 0, 0, 0 } }));
   Sync();

   Bytes expected(16 * 16 * 4, 0);
   for (uint32 y = 0; y < 8; y++) {
      memcpy(&expected[y * 16 * 4], &mip0[((6 + y) * 32 + 4) * 4], 8 * 4);
   }
   for (uint32 y = 0; y < 4; y++) {
      memcpy(&expected[((12 + y) * 16 + 12) * 4], &other[y * 16 * 4], 4 * 4);
   }
   EXPECT_EQ(ReadImage({ 1, 0, 1 }, 16 * 16 * 4), expected);
   peer.SendExit();
   EXPECT_EQ(Finish(), 0) << peer.LogText();
}

/* The second of three boxes is empty: the command fails and the session ends. */
TEST_F(SurfaceSession, SurfaceCopyWithAnEmptyBoxFailsTheSession)
{
   ASSERT_TRUE(Start());
   Write(DefineV3(1, SVGA3D_R8G8B8A8_UNORM, SR, 1, { 16, 16, 1 }));
   Write(DefineV3(2, SVGA3D_R8G8B8A8_UNORM, SR, 1, { 16, 16, 1 }));
   Write(SurfaceCopy({ 1, 0, 0 }, { 2, 0, 0 },
                     { { 0, 0, 0, 4, 4, 1, 0, 0, 0 },
                       { 4, 4, 0, 0, 4, 1, 4, 4, 0 },
                       { 8, 8, 0, 4, 4, 1, 8, 8, 0 } }));
   EXPECT_EQ(Finish(), kPanicStatus);
   std::string log = peer.LogText();
   EXPECT_NE(log.find("QSVGA Sandbox Error: replaySurfaceCmds.cpp:"), std::string::npos) << log;
   EXPECT_NE(log.find("ReplayFifo: 3D command failed: (1042) "), std::string::npos) << log;
   EXPECT_NE(log.find("PANIC: SVGA Error Panic"), std::string::npos) << log;
}

/*
 * An async readback of two mips of two slices reaches the data buffer in the
 * surface's packed layout once its fence is published: through a
 * render-side async buffer, or, when the renderer has none, image by image.
 */
void
AsyncReadbackSession(SurfaceSession *t)
{
   const uint32 format = SVGA3D_R8G8B8A8_UNORM;
   const SVGA3dExtent size = { 16, 8, 1 };
   ASSERT_TRUE(t->Start());
   t->Write(DefineV3(5, format, SR | SVGA3D_SURFACE_ARRAY, 2, size, 2));
   SVGA3dExtent base = size;
   uint32 total = SVGA3dSurface_GetTotalSize(format, &base, 2, 2, 1, 0);
   Bytes expected(total);
   for (uint32 face = 0; face < 2; face++) {
      for (uint32 mip = 0; mip < 2; mip++) {
         Bytes pixels = Pattern(ImageSize(format, MipExtent(size, mip)), face * 2 + mip + 40);
         t->Write(UploadEntire({ 5, face, mip }, pixels));
         uint32 at = SVGA3dSurface_GetSubresourceOffset(format, &base, 2, 2, 1, mip, face, 0, 0);
         memcpy(&expected[at], pixels.data(), pixels.size());
      }
   }
   memset(t->peer.DataArea() + kDownloadOffset, 0, total);
   t->Write(DefineAsync(3, 5));
   t->Write(AsyncReadback(3, 5, t->Handle(kDownloadOffset), total));
   t->Sync();
   EXPECT_EQ(t->Data(kDownloadOffset, total), expected);
   t->peer.SendExit();
   EXPECT_EQ(t->Finish(), 0) << t->peer.LogText();
}

TEST_F(SurfaceSession, AsyncReadbackArrivesThroughTheFenceQueue)
{
   AsyncReadbackSession(this);
}

TEST_F(SurfaceSession, AsyncReadbackWithoutRenderSideBuffersReadsImageByImage)
{
   if (program_ != "renderjail-test") {
      GTEST_SKIP() << "the test renderer's caps are set from the environment";
   }
   /* The default answers without capability 8 (async buffers). */
   peer.SetEnv("RJ_TEST_RENDERER_CAPS", "0xa3");
   AsyncReadbackSession(this);
}

/* The renderer's twelve capability bytes, and LoadCaps against the renderer's caps. */
TEST_F(SurfaceSession, CapabilityCommandsAnswerFromTheRenderer)
{
   ASSERT_TRUE(Start());
   memset(peer.DataArea() + kDownloadOffset, 0xEE, 16);
   Write(GetQELCaps(Handle(kDownloadOffset), 16));
   Write(LoadCaps({ { 0, 1 }, { 300, 0 }, { 301, 5 } }));
   Sync();
   Bytes caps = Data(kDownloadOffset, 16);
   for (uint32 i = 0; i < 12; i++) {
      EXPECT_LE(caps[i], 1u) << i;
   }
   EXPECT_EQ(caps[12], 0xEE) << "only twelve bytes are written";
   if (program_ == "renderjail-test") {
      /* The test renderer's default answers (TEST_RENDERER_DEFAULT_CAPS, 0x1a3). */
      EXPECT_EQ(Bytes(caps.begin(), caps.begin() + 12),
                Bytes({ 1, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0 }));
   }
   /* The log lines arrive through FIFO B after the command's fence. */
   EXPECT_TRUE(peer.WaitForLog("ReplayFifo: Ignoring unknown cap index 300 (value=0)", kTimeoutMs));
   EXPECT_TRUE(peer.WaitForLog("ReplayFifo: Dropped unknown cap index 301 (value=5)", kTimeoutMs));
   EXPECT_TRUE(
      peer.WaitForLog("ReplayFifo: Host is missing 3d caps expected by the replay.", kTimeoutMs));
   std::string log = peer.LogText();
   peer.SendExit();
   EXPECT_EQ(Finish(), 0) << log;
}

/* Twelve bytes never go into a smaller buffer: the command is refused instead. */
TEST_F(SurfaceSession, GetQELCapsRefusesABufferShorterThanItsTwelveBytes)
{
   ASSERT_TRUE(Start());
   memset(peer.DataArea() + kDownloadOffset, 0xEE, 16);
   Write(GetQELCaps(Handle(kDownloadOffset), 8));
   EXPECT_EQ(Finish(), kPanicStatus);
   std::string log = peer.LogText();
   EXPECT_NE(log.find("ReplayFifo: Control command failed: (64) SandboxGetQELCaps"),
             std::string::npos) << log;
   EXPECT_EQ(Data(kDownloadOffset, 16), Bytes(16, 0xEE));
}

/* One refused definition per session: its report, then the guest-error end. */
struct RefusedCase {
   const char *name;
   Bytes (*records)();
   const char *report;
};

class RefusedDefinition : public SurfaceSession,
                          public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedDefinition, ReportsAndEndsTheSession)
{
   ASSERT_TRUE(Start());
   Write(GetParam().records());
   EXPECT_EQ(Finish(), kPanicStatus);
   std::string log = peer.LogText();
   size_t report = log.find(GetParam().report);
   size_t failed = log.find("ReplayFifo: 3D command failed: ");
   size_t panic = log.find("PANIC: SVGA Error Panic");
   ASSERT_NE(report, std::string::npos) << log;
   ASSERT_NE(failed, std::string::npos) << log;
   ASSERT_NE(panic, std::string::npos) << log;
   EXPECT_LT(report, failed);
   EXPECT_LT(failed, panic);
}

constexpr const char *kRuleReport = "SVGA Driver Error: qsvgaSurface.cpp:";

INSTANTIATE_TEST_SUITE_P(
   Table, RefusedDefinition,
   testing::Values(
      RefusedCase{ "ZeroMips",
                   [] { return DefineV3(1, SVGA3D_R8G8B8A8_UNORM, SR, 0, { 8, 8, 1 }); },
                   kRuleReport },
      RefusedCase{ "TooManyMips",
                   [] { return DefineV3(1, SVGA3D_R8G8B8A8_UNORM, SR, 10, { 256, 1, 1 }); },
                   kRuleReport },
      RefusedCase{ "BufferOfHeightTwo",
                   [] { return DefineV3(1, SVGA3D_BUFFER, 0, 1, { 64, 2, 1 }); }, kRuleReport },
      RefusedCase{ "MultisampleCountThree",
                   [] {
                      return DefineV3(1, SVGA3D_R8G8B8A8_UNORM, RT | SVGA3D_SURFACE_MULTISAMPLE,
                                      1, { 8, 8, 1 }, 1, 3, 1, 1);
                   },
                   kRuleReport },
      RefusedCase{ "OverWideScreenTarget",
                   [] {
                      return DefineV3(1, SVGA3D_B8G8R8A8_UNORM, SVGA3D_SURFACE_SCREENTARGET, 1,
                                      { 16385, 16, 1 });
                   },
                   kRuleReport },
      RefusedCase{ "DuplicateSid",
                   [] {
                      Bytes b = DefineV3(1, SVGA3D_R8G8B8A8_UNORM, SR, 1, { 8, 8, 1 });
                      Bytes again = DefineV3(1, SVGA3D_R8G8B8A8_UNORM, SR, 1, { 4, 4, 1 });
                      b.insert(b.end(), again.begin(), again.end());
                      return b;
                   },
                   "QELReplay Cmd Error: replaySurfaceCmds.cpp:" }),
   [](const testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

}  // namespace
