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
 * RJ_SHIM_FRAME_PNG names a file the frame is also written to (the demo).
 */
#include "tests/support/dxRecords.h"
#include "public/qelReplayPayloads.h"
#include "public/qelReplayProtocol.h"
#include "tests/support/hostSession.h"

#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace dxrec;

constexpr int kTimeoutMs = 60000;
constexpr uint32 kSize = 64;
constexpr uint64 kDownloadOffset = 24ull << 20;

enum : uint32 {
   kCid = 1, kVS = 1, kPS = 2, kLayout = 1, kState = 1, kRTSid = 10, kVertexSid = 11,
   kRTView = 1,
};

/* A corpus shader by id, or empty. */
Bytes
CorpusShader(const std::string &id)
{
   const char *dir = getenv("RJ_SM4_CORPUS");
   std::ifstream bin(std::string(dir != nullptr ? dir : "") + "/" + id + ".bin",
                     std::ios::binary);
   return Bytes(std::istreambuf_iterator<char>(bin), std::istreambuf_iterator<char>());
}

struct Vertex {
   float position[4];
   float color[4];
};

/* Pixel-space coverage by the Direct3D rules: sample at pixel centres, top-left rule. */
bool
Covered(const float (&v)[3][2], float px, float py)
{
   /* Make the triangle clockwise on screen (y down): positive edge functions inside. */
   float ax = v[0][0], ay = v[0][1], bx = v[1][0], by = v[1][1], cx = v[2][0], cy = v[2][1];
   if ((bx - ax) * (cy - ay) - (by - ay) * (cx - ax) < 0) {
      std::swap(bx, cx);
      std::swap(by, cy);
   }
   const float e[3][4] = { { ax, ay, bx, by }, { bx, by, cx, cy }, { cx, cy, ax, ay } };
   for (const auto &edge : e) {
      float dx = edge[2] - edge[0], dy = edge[3] - edge[1];
      float f = dx * (py - edge[1]) - dy * (px - edge[0]);
      /* A top edge runs right (dy 0, dx > 0); a left edge runs up (dy < 0) on screen. */
      bool topLeft = (dy == 0 && dx > 0) || dy < 0;
      if (f < 0 || (f == 0 && !topLeft)) {
         return false;
      }
   }
   return true;
}

void
WritePng(const std::string &path, const Bytes &rgba)
{
   FILE *f = fopen(path.c_str(), "wb");
   ASSERT_NE(nullptr, f) << path;
   png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
   png_infop info = png_create_info_struct(png);
   png_init_io(png, f);
   png_set_IHDR(png, info, kSize, kSize, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
   png_write_info(png, info);
   for (uint32 y = 0; y < kSize; y++) {
      png_write_row(png, rgba.data() + y * kSize * 4);
   }
   png_write_end(png, nullptr);
   png_destroy_write_struct(&png, &info);
   fclose(f);
}

/*
 * One context's whole state for a draw: its render target and vertex
 * buffer (uploaded), its view, layout, the two corpus shaders, the three
 * state objects, the bindings and a viewport of `vpWidth` pixels from
 * `vpX`; then the view is cleared to `clear`.
 */
struct ContextSetup {
   uint32 cid, rtSid, vertexSid;
   float vpX, vpWidth;
   const Vertex *tri;
   const float *clear;
};

std::vector<Bytes>
ContextRecords(const ContextSetup &c, const Bytes &vs, const Bytes &ps)
{
   const uint32 k2D = 3, kTriangleList = 1;
   /* Object ids are global to the device: each context takes its own ten. */
   const uint32 o = (c.cid - 1) * 10, view = kRTView + o, vsId = kVS + o, psId = kPS + o,
                layoutId = kLayout + o, state = kState + o;
   Bytes vertices(3 * sizeof(Vertex));
   memcpy(vertices.data(), c.tri, vertices.size());
   auto word = [](float f) {
      uint32 w;
      memcpy(&w, &f, 4);
      return w;
   };
   /* Two float4 elements: position in register 0, colour in register 1. */
   Bytes layout = Words({ layoutId });
   hostrec::Append(&layout, Words({ 0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 0 }));
   hostrec::Append(&layout, Words({ 0, 16, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 1 }));
   return {
      SetGlobalContext(c.cid),
      hostrec::DefineV3(c.rtSid, SVGA3D_R8G8B8A8_UNORM,
                        SVGA3D_SURFACE_BIND_RENDER_TARGET | SVGA3D_SURFACE_BIND_SHADER_RESOURCE, 1,
                        { kSize, kSize, 1 }),
      Buffer(c.vertexSid, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, (uint32)vertices.size()),
      hostrec::UploadEntire({ c.vertexSid, 0, 0 }, vertices),
      Cmd(kDefineContext, { c.cid }),
      Cmd(kDefineRenderTargetView, { view, c.rtSid, SVGA3D_R8G8B8A8_UNORM, k2D, 0, 0, 1 }),
      hostrec::Record3D(kDefineElementLayout, layout),
      DefineShader(vsId, kVertex, vs),
      DefineShader(psId, kPixel, ps),
      Cmd(kSetShader, { vsId, kVertex }),
      Cmd(kSetShader, { psId, kPixel }),
      Cmd(kSetInputLayout, { layoutId }),
      Cmd(kSetVertexBuffers, { 0, c.vertexSid, (uint32)sizeof(Vertex), 0 }),
      Cmd(kSetTopology, { kTriangleList }),
      DefineState(kDefineBlendState, state, Blend()),
      DefineState(kDefineDepthStencilState, state, DepthStencil()),
      DefineState(kDefineRasterizerState, state, Rasterizer()),
      Cmd(kSetBlendState, { state, 0, 0, 0, 0, kNone }),
      Cmd(kSetDepthStencilState, { state, 0 }),
      Cmd(kSetRasterizerState, { state }),
      Cmd(kSetRenderTargets, { kNone, view }),
      Cmd(kSetViewports, { 0, word(c.vpX), 0, word(c.vpWidth), word((float)kSize), 0, word(1) }),
      Cmd(kClearRenderTargetView,
          { view, word(c.clear[0]), word(c.clear[1]), word(c.clear[2]), word(c.clear[3]) }),
   };
}

/* Reads a 64x64 RGBA8 target back through the data area. */
Bytes
ReadBack(hostsession::HostSession &session, uint32 sid)
{
   const uint32 bytes = kSize * kSize * 4;
   memset(session.peer.DataArea() + kDownloadOffset, 0xCD, bytes);
   EXPECT_TRUE(session.Write(hostrec::DownloadEntire(
      { sid, 0, 0 }, hostsession::RegionHandle(kDownloadOffset), bytes)));
   EXPECT_TRUE(session.Sync(kTimeoutMs)) << session.Log();
   return session.Data(kDownloadOffset, bytes);
}

/*
 * Compares a frame with the triangle drawn through a viewport of
 * `vpWidth` pixels from `vpX` over `background`: the number of covered
 * pixels and a description of the first wrong one.
 */
uint32
CheckFrame(const Bytes &frame, const Vertex (&tri)[3], float vpX, float vpWidth,
           const uint8 (&color)[4], const uint8 (&background)[4], uint32 *covered,
           std::string *firstWrong)
{
   /*
    * Viewport transform: x = vpX + (ndc + 1) * width / 2, y = (1 - ndc) * 32,
    * then snapped to the rasterizer's 8 bits of sub-pixel precision.
    */
   float screen[3][2];
   auto snap = [](float v) { return std::round(v * 256.0f) / 256.0f; };
   for (int i = 0; i < 3; i++) {
      screen[i][0] = snap(vpX + (tri[i].position[0] + 1) * vpWidth / 2);
      screen[i][1] = snap((1 - tri[i].position[1]) * kSize / 2);
   }
   uint32 wrong = 0;
   *covered = 0;
   std::ostringstream first;
   for (uint32 y = 0; y < kSize; y++) {
      for (uint32 x = 0; x < kSize; x++) {
         const uint8 *p = &frame[(y * kSize + x) * 4];
         bool in = Covered(screen, x + 0.5f, y + 0.5f);
         *covered += in;
         const uint8 *want = in ? color : background;
         if (memcmp(p, want, 4) != 0 && wrong++ == 0) {
            first << "pixel (" << x << ", " << y << ") " << (int)p[0] << "," << (int)p[1] << ","
                  << (int)p[2] << "," << (int)p[3] << (in ? " should be covered" : " should not");
         }
      }
   }
   *firstWrong = first.str();
   return wrong;
}

/* Clip space; y up. */
const Vertex kTriangle[3] = {
   { { -0.5f, -0.5f, 0, 1 }, { 1, 0, 0, 1 } },
   { { 0.0f, 0.6f, 0, 1 }, { 1, 0, 0, 1 } },
   { { 0.55f, -0.45f, 0, 1 }, { 1, 0, 0, 1 } },
};
const float kBlue[4] = { 0, 0, 1, 1 };
const uint8 kRed8[4] = { 255, 0, 0, 255 };
const uint8 kBlue8[4] = { 0, 0, 255, 255 };

TEST(ShimFirstFrame, ATriangleCoversExactlyThePixelsOfTheRules)
{
   const Bytes vs = CorpusShader("0a451dd0a303");   /* position and colour through */
   const Bytes ps = CorpusShader("3f96f4233607");   /* the colour of input 1 */
   if (vs.empty() || ps.empty()) {
      GTEST_SKIP() << "the SM4 shader corpus is absent";
   }
   hostsession::HostSession session{ HostPeerOptions(), "rj-shim" };
   session.UseSoftwareDevice();
   ASSERT_TRUE(session.StartSession("renderjail-debug", {}, kTimeoutMs)) << session.Failure();
   std::vector<Bytes> records = ContextRecords(
      { kCid, kRTSid, kVertexSid, 0, (float)kSize, kTriangle, kBlue }, vs, ps);
   records.push_back(Cmd(kDraw, { 3, 0 }));
   for (const Bytes &r : records) {
      ASSERT_TRUE(session.Write(r, kTimeoutMs)) << session.Log();
   }
   const Bytes frame = ReadBack(session, kRTSid);
   EXPECT_EQ(0, session.ExitInOrder(kTimeoutMs)) << session.Log();
   EXPECT_FALSE(session.HasValidationMessage()) << session.Log();

   if (const char *png = getenv("RJ_SHIM_FRAME_PNG")) {
      WritePng(png, frame);
   }
   uint32 covered;
   std::string first;
   EXPECT_EQ(0u, CheckFrame(frame, kTriangle, 0, (float)kSize, kRed8, kBlue8, &covered, &first))
      << first;
   EXPECT_GT(covered, 300u);
}

/*
 * Two contexts draw in turn into their own targets. When the first draws
 * again with none of its state changed, it must draw with its own state,
 * not with what the other context left in the renderer: its new vertex
 * colour lands in its own target, through its own viewport.
 */
TEST(ShimFirstFrame, AContextSwitchReappliesAllState)
{
   const Bytes vs = CorpusShader("0a451dd0a303");
   const Bytes ps = CorpusShader("3f96f4233607");
   if (vs.empty() || ps.empty()) {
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
      ContextRecords({ kCid, kRTSid, kVertexSid, 0, half, kTriangle, kBlue }, vs, ps);
   records.push_back(Cmd(kDraw, { 3, 0 }));
   for (Bytes &r : ContextRecords({ kCid2, kRTSid2, kVertexSid2, half, half, green, kBlue }, vs,
                                  ps)) {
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
   const Bytes first = ReadBack(session, kRTSid);
   const Bytes second = ReadBack(session, kRTSid2);
   EXPECT_EQ(0, session.ExitInOrder(kTimeoutMs)) << session.Log();
   EXPECT_FALSE(session.HasValidationMessage()) << session.Log();

   const uint8 kYellow8[4] = { 255, 255, 0, 255 }, kGreen8[4] = { 0, 255, 0, 255 };
   uint32 covered;
   std::string wrong;
   EXPECT_EQ(0u, CheckFrame(first, kTriangle, 0, half, kYellow8, kBlue8, &covered, &wrong))
      << "first context: " << wrong;
   EXPECT_GT(covered, 50u);
   EXPECT_EQ(0u, CheckFrame(second, green, half, half, kGreen8, kBlue8, &covered, &wrong))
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
   const Bytes vs = CorpusShader("0a451dd0a303");
   const Bytes ps = CorpusShader("3f96f4233607");
   if (vs.empty() || ps.empty()) {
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
   const uint32 none[4] = { kNone, kNone, kNone, kNone };
   const uint32 target[4] = { kSOSid, kNone, kNone, kNone };

   std::vector<Bytes> records =
      ContextRecords({ kCid, kRTSid, kVertexSid, 0, (float)kSize, kTriangle, kBlue }, vs, ps);
   const Bytes rest[] = {
      hostrec::DefineV3(kSOSid, SVGA3D_BUFFER,
                        SVGA3D_SURFACE_BIND_STREAM_OUTPUT | SVGA3D_SURFACE_BIND_VERTEX_BUFFER, 1,
                        { kSOBytes, 1, 1 }),
      hostrec::RawRecord(kDefineStreamOutput, (uint32)decl.size(), decl),
      hostrec::Control(QELREPLAY_CONTROL_SET_SO_STATE, QELReplaySetSOStateCmd{ kSOSid, 0, 0, {} }),
      Cmd(kSetStreamOutput, { kSO }),
      hostrec::Control(QELREPLAY_CONTROL_DX_SET_SOTARGETS, target),
      Cmd(kSetShader, { kNone, kPixel }),
      Cmd(kDraw, { 3, 0 }),
      hostrec::Control(QELREPLAY_CONTROL_DX_SET_SOTARGETS, none),
      Cmd(kSetStreamOutput, { kNone }),
      hostrec::Control(QELREPLAY_SANDBOX_DX_GET_SO_OFFSET,
                       QELReplaySandboxDXGetSOStateCmd{
                          kSOSid, hostsession::RegionHandle(kOffsetOut), 4, 0 }),
      Cmd(kSetShader, { kPS, kPixel }),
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
   const Bytes frame = ReadBack(session, kRTSid);
   const Bytes offset = session.Data(kOffsetOut, 4);
   EXPECT_EQ(0, session.ExitInOrder(kTimeoutMs)) << session.Log();
   EXPECT_FALSE(session.HasValidationMessage()) << session.Log();

   uint32 captured = 0;
   memcpy(&captured, offset.data(), 4);
   EXPECT_EQ(captured, 3 * sizeof(Vertex)) << "bytes captured";
   uint32 covered;
   std::string first;
   EXPECT_EQ(0u, CheckFrame(frame, kTriangle, 0, (float)kSize, kRed8, kBlue8, &covered, &first))
      << first;
   EXPECT_GT(covered, 300u);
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
   const uint32 bytes = kSize * kSize * 4;
   memset(session.peer.DataArea() + kDownloadOffset, 0xCD, bytes);
   ASSERT_TRUE(session.Write(hostrec::DownloadEntire(
      { kRTSid, 0, 0 }, hostsession::RegionHandle(kDownloadOffset), bytes)));
   ASSERT_TRUE(session.Sync(kTimeoutMs)) << session.Log();
   const Bytes frame = session.Data(kDownloadOffset, bytes);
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
