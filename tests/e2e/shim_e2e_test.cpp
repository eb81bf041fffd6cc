/*
 * The first frame: under the host peer the shipped renderjail-debug, with
 * the Vulkan renderer on the software device and the validation layer on,
 * replays a DX stream that defines a 64x64 render target and a vertex
 * buffer, uploads three vertices, defines a context, a render-target view,
 * an element layout and a vertex and a pixel shader of the corpus, binds
 * them, sets the viewport, clears, draws and reads the target back. Every
 * pixel the Direct3D rules cover (pixel centres, top-left rule) holds the
 * triangle's colour, every other pixel the clear colour, and the session
 * logs no validation message.
 *
 * RJ_SHIM_FRAME_PNG names a file the frame is also written to.
 */
#include "public/qelReplayPayloads.h"
#include "public/qelReplayProtocol.h"
#include "tools/session/frameScene.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace dxrec;
using namespace framescene;

constexpr int kTimeoutMs = 60000;

enum : uint32 { kCid = 1, kRTView = 1, kPS = 2 };

/* One context's scene: the corpus shaders, a triangle, a viewport of vpWidth columns from vpX. */
Scene
ContextScene(uint32 cid, uint32 rtSid, uint32 vertexSid, float vpX, float vpWidth,
             const Vertex (&tri)[3], const float (&clear)[4])
{
   Scene s;
   s.cid = cid;
   s.rtSid = rtSid;
   s.vertexSid = vertexSid;
   s.vpX = vpX;
   s.vpWidth = vpWidth;
   s.vertices.assign(tri, tri + 3);
   std::memcpy(s.clear, clear, sizeof s.clear);
   s.vs = CorpusShader(kPassVS);
   s.ps = CorpusShader(kColorPS);
   return s;
}

/*
 * The wrong pixels of a frame with the triangle drawn through a viewport
 * of vpWidth columns from vpX over the background; *covered counts the
 * covered pixels.
 */
uint32
CheckFrame(const Bytes &frame, const Vertex (&tri)[3], float vpX, float vpWidth,
           const float (&color)[4], const float (&background)[4], uint32 *covered,
           std::string *firstWrong)
{
   *covered = 0;
   return CompareFrame(
      frame,
      [&](uint32 x, uint32 y) {
         const bool in = CoversPixel(tri, vpX, vpWidth, x, y);
         *covered += in;
         return Unorm8(in ? color : background);
      },
      0, firstWrong);
}

/* Clip space; y up. */
const Vertex kTriangle[3] = {
   { { -0.5f, -0.5f, 0, 1 }, { 1, 0, 0, 1 } },
   { { 0.0f, 0.6f, 0, 1 }, { 1, 0, 0, 1 } },
   { { 0.55f, -0.45f, 0, 1 }, { 1, 0, 0, 1 } },
};
const float kBlue[4] = { 0, 0, 1, 1 };
const float kRed[4] = { 1, 0, 0, 1 };

/* The frame holds kTriangle in red over blue, drawn through a viewport of the whole target. */
void
ExpectTriangleFrame(const Bytes &frame)
{
   uint32 covered;
   std::string first;
   EXPECT_EQ(0u, CheckFrame(frame, kTriangle, 0, (float)kSize, kRed, kBlue, &covered, &first))
      << first;
   EXPECT_GT(covered, 300u);
}

TEST(ShimFirstFrame, ATriangleCoversExactlyThePixelsOfTheRules)
{
   if (CorpusShader(kPassVS).empty() || CorpusShader(kColorPS).empty()) {
      GTEST_SKIP() << "the SM4 shader corpus is absent";
   }
   hostsession::HostSession session{ HostPeerOptions(), "rj-shim" };
   session.UseSoftwareDevice();
   ASSERT_TRUE(session.StartSession("renderjail-debug", {}, kTimeoutMs)) << session.Failure();
   Bytes frame;
   ASSERT_TRUE(DrawScene(session,
                         ContextScene(kCid, kRTSid, kVertexSid, 0, (float)kSize, kTriangle, kBlue),
                         { Cmd(kDraw, { 3, 0 }) }, &frame, kTimeoutMs))
      << session.Log();
   EXPECT_EQ(0, session.ExitInOrder(kTimeoutMs)) << session.Log();
   EXPECT_FALSE(session.HasValidationMessage()) << session.Log();

   if (const char *png = getenv("RJ_SHIM_FRAME_PNG")) {
      EXPECT_TRUE(WritePng(png, frame)) << png;
   }
   ExpectTriangleFrame(frame);
}

/*
 * Two contexts draw in turn into their own targets. When the first draws
 * again with none of its state changed, it must draw with its own state,
 * not with what the other context left in the renderer: its new vertex
 * colour lands in its own target, through its own viewport.
 */
TEST(ShimFirstFrame, AContextSwitchReappliesAllState)
{
   if (CorpusShader(kPassVS).empty() || CorpusShader(kColorPS).empty()) {
      GTEST_SKIP() << "the SM4 shader corpus is absent";
   }
   Vertex green[3], yellow[3];
   for (int i = 0; i < 3; i++) {
      green[i] = yellow[i] = kTriangle[i];
      const float g[4] = { 0, 1, 0, 1 }, y[4] = { 1, 1, 0, 1 };
      memcpy(green[i].color, g, sizeof g);
      memcpy(yellow[i].color, y, sizeof y);
   }
   const uint32 kCid2 = 2, kRTSid2 = 12, kVertexSid2 = 13;
   const float half = kSize / 2.0f;
   hostsession::HostSession session{ HostPeerOptions(), "rj-shim" };
   session.UseSoftwareDevice();
   ASSERT_TRUE(session.StartSession("renderjail-debug", {}, kTimeoutMs)) << session.Failure();
   std::vector<Bytes> records =
      SceneRecords(ContextScene(kCid, kRTSid, kVertexSid, 0, half, kTriangle, kBlue));
   records.push_back(Cmd(kDraw, { 3, 0 }));
   for (Bytes &r :
        SceneRecords(ContextScene(kCid2, kRTSid2, kVertexSid2, half, half, green, kBlue))) {
      records.push_back(std::move(r));
   }
   records.push_back(Cmd(kDraw, { 3, 0 }));
   Bytes vertices(sizeof yellow);
   memcpy(vertices.data(), yellow, sizeof yellow);
   records.push_back(hostrec::UploadEntire({ kVertexSid, 0, 0 }, vertices));
   records.push_back(SetGlobalContext(kCid));
   records.push_back(Cmd(kDraw, { 3, 0 }));
   for (const Bytes &r : records) {
      ASSERT_TRUE(session.Write(r, kTimeoutMs)) << session.Log();
   }
   const Bytes first = ReadBack(session, kRTSid, kTimeoutMs);
   const Bytes second = ReadBack(session, kRTSid2, kTimeoutMs);
   EXPECT_EQ(0, session.ExitInOrder(kTimeoutMs)) << session.Log();
   EXPECT_FALSE(session.HasValidationMessage()) << session.Log();

   const float kYellow[4] = { 1, 1, 0, 1 }, kGreen[4] = { 0, 1, 0, 1 };
   uint32 covered;
   std::string wrong;
   EXPECT_EQ(0u, CheckFrame(first, kTriangle, 0, half, kYellow, kBlue, &covered, &wrong))
      << "first context: " << wrong;
   EXPECT_GT(covered, 50u);
   EXPECT_EQ(0u, CheckFrame(second, green, half, half, kGreen, kBlue, &covered, &wrong))
      << "second context: " << wrong;
   EXPECT_GT(covered, 50u);
}

/*
 * Stream output through the guest's declaration: the vertex shader's
 * position and colour of the triangle are captured (no pixel shader, so
 * nothing is rasterized), the capture's byte count reaches the host, and
 * DrawAuto draws the captured buffer again: exactly the triangle's pixels.
 */
TEST(ShimFirstFrame, ACapturedTriangleIsDrawnAgainByDrawAuto)
{
   if (CorpusShader(kPassVS).empty() || CorpusShader(kColorPS).empty()) {
      GTEST_SKIP() << "the SM4 shader corpus is absent";
   }
   const uint32 kSOSid = 20, kSO = 1, kDrawAuto = 1156, kSOBytes = 256;
   const uint64 kOffsetOut = kDownloadOffset - 64;
   hostsession::HostSession session{ HostPeerOptions(), "rj-shim" };
   session.UseSoftwareDevice();
   ASSERT_TRUE(session.StartSession("renderjail-debug", {}, kTimeoutMs)) << session.Failure();

   /* Output registers 0 and 1 (position, colour) into buffer 0, 32 bytes a vertex. */
   std::vector<uint32> decl(263, 0);
   decl[0] = kSO;
   decl[1] = 2;
   for (uint32 e = 0; e < 2; e++) {
      decl[2 + 4 * e + 1] = e;
      decl[2 + 4 * e + 2] = 0xF;
   }
   decl[258] = 2 * sizeof(float[4]);
   const uint32 none[4] = { SVGA3D_INVALID_ID, SVGA3D_INVALID_ID, SVGA3D_INVALID_ID, SVGA3D_INVALID_ID };
   const uint32 target[4] = { kSOSid, SVGA3D_INVALID_ID, SVGA3D_INVALID_ID, SVGA3D_INVALID_ID };

   std::vector<Bytes> records =
      SceneRecords(ContextScene(kCid, kRTSid, kVertexSid, 0, (float)kSize, kTriangle, kBlue));
   const Bytes rest[] = {
      hostrec::DefineV3(kSOSid, SVGA3D_BUFFER,
                        SVGA3D_SURFACE_BIND_STREAM_OUTPUT | SVGA3D_SURFACE_BIND_VERTEX_BUFFER, 1,
                        { kSOBytes, 1, 1 }),
      hostrec::RawRecord(kDefineStreamOutput, (uint32)decl.size(), decl),
      hostrec::Control(QELREPLAY_CONTROL_SET_SO_STATE, QELReplaySetSOStateCmd{ kSOSid, 0, 0, {} }),
      Cmd(kSetStreamOutput, { kSO }),
      hostrec::Control(QELREPLAY_CONTROL_DX_SET_SOTARGETS, target),
      Cmd(kSetShader, { SVGA3D_INVALID_ID, kPixel }),
      Cmd(kDraw, { 3, 0 }),
      hostrec::Control(QELREPLAY_CONTROL_DX_SET_SOTARGETS, none),
      Cmd(kSetStreamOutput, { SVGA3D_INVALID_ID }),
      hostrec::Control(QELREPLAY_SANDBOX_DX_GET_SO_OFFSET,
                       QELReplaySandboxDXGetSOStateCmd{
                          kSOSid, hostsession::RegionHandle(kOffsetOut), 4, 0 }),
      Cmd(kSetShader, { kPS, kPixel }),   /* the scene's pixel shader, id 2 */
      Cmd(kSetVertexBuffers, { 0, kSOSid, (uint32)sizeof(Vertex), 0 }),
      Cmd(kDrawAuto, { 0 }),
   };
   for (const Bytes &r : rest) {
      records.push_back(r);
   }
   memset(session.peer.DataArea() + kOffsetOut, 0xCD, 4);
   for (const Bytes &r : records) {
      ASSERT_TRUE(session.Write(r, kTimeoutMs)) << session.Log();
   }
   const Bytes frame = ReadBack(session, kRTSid, kTimeoutMs);
   const Bytes offset = session.Data(kOffsetOut, 4);
   EXPECT_EQ(0, session.ExitInOrder(kTimeoutMs)) << session.Log();
   EXPECT_FALSE(session.HasValidationMessage()) << session.Log();

   uint32 captured = 0;
   memcpy(&captured, offset.data(), 4);
   EXPECT_EQ(captured, 3 * sizeof(Vertex)) << "bytes captured";
   ExpectTriangleFrame(frame);
}

/* The part of the frame the backend serves already: a cleared view reads back its colour. */
TEST(ShimFirstFrame, AClearedTargetReadsBackItsColour)
{
   hostsession::HostSession session{ HostPeerOptions(), "rj-shim" };
   session.UseSoftwareDevice();
   ASSERT_TRUE(session.StartSession("renderjail-debug", {}, kTimeoutMs)) << session.Failure();
   const float clear[4] = { 0.0f, 1.0f, 0.0f, 1.0f };
   uint32 c[4];
   memcpy(c, clear, sizeof c);
   const uint32 k2D = 3;
   const Bytes records[] = {
      SetGlobalContext(kCid),
      hostrec::DefineV3(kRTSid, SVGA3D_R8G8B8A8_UNORM, SVGA3D_SURFACE_BIND_RENDER_TARGET, 1,
                        { kSize, kSize, 1 }),
      Cmd(kDefineContext, { kCid }),
      Cmd(kDefineRenderTargetView, { kRTView, kRTSid, SVGA3D_R8G8B8A8_UNORM, k2D, 0, 0, 1 }),
      Cmd(kClearRenderTargetView, { kRTView, c[0], c[1], c[2], c[3] }),
   };
   for (const Bytes &r : records) {
      ASSERT_TRUE(session.Write(r, kTimeoutMs)) << session.Log();
   }
   const Bytes frame = ReadBack(session, kRTSid, kTimeoutMs);
   ASSERT_EQ(kFrameBytes, frame.size()) << session.Log();
   EXPECT_EQ(0, session.ExitInOrder(kTimeoutMs)) << session.Log();
   EXPECT_FALSE(session.HasValidationMessage()) << session.Log();
   uint32 wrong = 0;
   for (uint32 i = 0; i < kSize * kSize; i++) {
      const uint8 want[4] = { 0, 255, 0, 255 };
      wrong += memcmp(&frame[i * 4], want, 4) != 0;
   }
   EXPECT_EQ(0u, wrong) << "first pixel " << (int)frame[0] << "," << (int)frame[1] << ","
                        << (int)frame[2] << "," << (int)frame[3];
}

}  // namespace
