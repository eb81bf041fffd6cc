/*
 * Sessions of legacy 3D contexts for end-to-end tests: the shipped
 * renderjail-debug under the host peer, with the Vulkan renderer on the
 * software device and the validation layer on (and silent). A context
 * renders into a 64x64 A8R8G8B8 target that is read back; the helpers
 * build its records, draw pretransformed or clip-space triangles and
 * compare frames pixel by pixel.
 */
#pragma once

#include "tools/session/frameScene.h"
#include "tools/session/legacyRecords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace legacye2e {

using namespace legacyrec;
using framescene::kFrameBytes;
using framescene::kSize;
using hostrec::Record3D;

constexpr int kTimeoutMs = 60000;
constexpr int kPanicStatus = 255;
constexpr uint32 kCid = 1, kTargetSid = 10;

/* The context with its target bound, a full viewport and z range 0..1. */
inline std::vector<Bytes>
ContextRecords()
{
   return {
      hostrec::DefineV3(kTargetSid, SVGA3D_A8R8G8B8,
                        SVGA3D_SURFACE_BIND_RENDER_TARGET | SVGA3D_SURFACE_BIND_SHADER_RESOURCE, 1,
                        { kSize, kSize, 1 }),
      Record3D(kDefineContext, Words({ kCid })),
      Record3D(kSetRenderTarget, SetRenderTarget(kCid, kRTColor0, kTargetSid)),
      Record3D(kSetViewport, RectCmd(kCid, 0, 0, kSize, kSize)),
      Record3D(kSetZRange, SetZRange(kCid, 0.0f, 1.0f)),
   };
}

/* The validator, when the test names it, for every module the debug program hands the driver. */
inline void
UseValidator(hostsession::HostSession &session)
{
   if (const char *lib = getenv("RJ_SPIRV_TOOLS_LIB"); lib != nullptr && *lib != '\0') {
      session.peer.SetSetting("qel.spirv.libSPIRVTools", lib);
   }
}

class LegacySession : public testing::Test {
protected:
   virtual void Configure() {}

   void SetUp() override
   {
      Configure();
      session.UseSoftwareDevice();
      ASSERT_TRUE(session.StartSession("renderjail-debug", {}, kTimeoutMs)) << session.Failure();
   }

   void TearDown() override { EXPECT_FALSE(session.HasValidationMessage()) << session.Log(); }

public:
   bool Send(const std::vector<Bytes> &records)
   {
      for (const Bytes &r : records) {
         if (!session.Write(r, kTimeoutMs)) {
            return false;
         }
      }
      return true;
   }

   /* The target's pixels as B, G, R, A bytes. */
   Bytes ReadTarget() { return framescene::ReadBack(session, kTargetSid, kTimeoutMs); }

   void ExpectOrderlyEnd() { EXPECT_EQ(0, session.ExitInOrder(kTimeoutMs)) << session.Log(); }

   /* The last record is refused: the session ends as a guest error naming it. */
   void ExpectRefused(uint32 cmdId)
   {
      EXPECT_EQ(session.Finish(kTimeoutMs), kPanicStatus) << session.Log();
      const std::string log = session.Log();
      EXPECT_NE(log.find("command failed: (" + std::to_string(cmdId) + ")"), std::string::npos)
         << log;
      EXPECT_NE(log.find("PANIC: SVGA Error Panic"), std::string::npos) << log;
   }

   hostsession::HostSession session{ HostPeerOptions(), "rj-legacy" };
};

/* Texture-stage operations and arguments, vertex declaration types and usages. */
enum : uint32 { kDisable = 1, kSelectArg1 = 2, kArgDiffuse = 3 };
enum : uint32 { kDeclFloat4 = 3, kDeclColor = 4, kUsagePositionT = 9, kUsageColor = 10 };

inline uint32
Pixel(const Bytes &frame, uint32 x, uint32 y)
{
   uint32 p;
   memcpy(&p, &frame[(y * kSize + x) * 4], 4);
   return p;
}

/* Render states and texture stage 0 of an unlit, untextured draw of the diffuse colour. */
inline std::vector<Bytes>
DiffuseStateRecords()
{
   using namespace QEL3dRS;
   return {
      Record3D(kSetRenderState,
               SetRenderStates(kCid, { { ZENABLE, 0 }, { LIGHTINGENABLE, 0 }, { CULLMODE, 1 } })),
      Record3D(kSetTextureState,
               SetTextureStates(kCid, { { 0, QEL3dTS::COLOROP, kSelectArg1 },
                                        { 0, QEL3dTS::COLORARG1, kArgDiffuse },
                                        { 0, QEL3dTS::ALPHAOP, kSelectArg1 },
                                        { 0, QEL3dTS::ALPHAARG1, kArgDiffuse },
                                        { 1, QEL3dTS::COLOROP, kDisable },
                                        { 1, QEL3dTS::ALPHAOP, kDisable } })),
   };
}

/* A pretransformed vertex: window position, reciprocal w and an A8R8G8B8 colour. */
struct TVertex {
   float x, y, z, rhw;
   uint32 diffuse;
};
static_assert(sizeof(TVertex) == 20);

constexpr uint32 kVertexSid = 11;

/* The vertex buffer of the vertices and the draw of them as a triangle list. */
inline std::vector<Bytes>
DrawTVertices(const std::vector<TVertex> &vertices, uint32 sid = kVertexSid)
{
   Bytes data(vertices.size() * sizeof(TVertex));
   memcpy(data.data(), vertices.data(), data.size());
   const uint32 stride = sizeof(TVertex);
   return {
      dxrec::Buffer(sid, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, (uint32)data.size()),
      hostrec::UploadEntire({ sid, 0, 0 }, data),
      Record3D(kDrawPrimitives,
               DrawPrimitives(kCid,
                              { Decl(kDeclFloat4, kUsagePositionT, sid, 0, stride),
                                Decl(kDeclColor, kUsageColor, sid, 16, stride) },
                              { Range(1, (uint32)vertices.size() / 3) })),
   };
}

/* Whether a triangle of window positions covers the pixel whose centre is (x, y). */
inline bool
CoversLegacyPixel(const std::vector<TVertex> &tri, uint32 x, uint32 y)
{
   const float screen[3][2] = { { tri[0].x, tri[0].y }, { tri[1].x, tri[1].y },
                                { tri[2].x, tri[2].y } };
   return framescene::Covered(screen, (float)x, (float)y);
}

/* Every pixel of a B, G, R, A frame is want(x, y) within the tolerance; the first miss. */
template <typename Want>
inline void
ExpectPixels(const Bytes &frame, Want want, int tolerance = 0)
{
   ASSERT_EQ(frame.size(), kFrameBytes);
   uint32 wrong = 0;
   std::string first;
   for (uint32 y = 0; y < kSize; y++) {
      for (uint32 x = 0; x < kSize; x++) {
         const uint32 got = Pixel(frame, x, y), expected = want(x, y);
         bool same = true;
         for (int c = 0; c < 32; c += 8) {
            same = same && std::abs((int)((got >> c) & 0xFF) - (int)((expected >> c) & 0xFF)) <=
                              tolerance;
         }
         if (!same && wrong++ == 0) {
            char text[96];
            snprintf(text, sizeof text, "pixel (%u, %u) is %08x, not %08x", x, y, got, expected);
            first = text;
         }
      }
   }
   EXPECT_EQ(wrong, 0u) << first;
}

/* A session's frame after the records, read back; empty when the session failed. */
inline Bytes
FrameOf(LegacySession *t, const std::vector<std::vector<Bytes>> &lists)
{
   for (const auto &records : lists) {
      if (!t->Send(records)) {
         return {};
      }
   }
   return t->ReadTarget();
}

inline uint32
Channel(float v)
{
   return (uint32)std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f);
}

inline uint32
Argb(const float (&c)[4])
{
   return Channel(c[3]) << 24 | Channel(c[0]) << 16 | Channel(c[1]) << 8 | Channel(c[2]);
}

/* Window position of a clip-space point through the full 64x64 viewport. */
inline void
WindowOf(float x, float y, float out[2])
{
   out[0] = (x + 1.0f) * kSize / 2;
   out[1] = (1.0f - y) * kSize / 2;
}

/* The records of a vs_2_0 and ps_2_0 pair bound to the context, the pixel shader's c0 set. */
inline std::vector<Bytes>
ShaderRecords(const float (&color)[4])
{
   return {
      Record3D(kDefineShader, DefineShader(kCid, 1, kVertex, PassThroughVS())),
      Record3D(kDefineShader, DefineShader(kCid, 2, kPixel, ConstantPS())),
      Record3D(kSetShader, SetShader(kCid, kVertex, 1)),
      Record3D(kSetShader, SetShader(kCid, kPixel, 2)),
      Record3D(kSetShaderConst,
               SetShaderConstF(kCid, 0, kPixel, { color[0], color[1], color[2], color[3] })),
   };
}

/* A triangle of clip-space positions drawn with the vertex shader. */
inline std::vector<Bytes>
DrawClipTriangle(const float (&tri)[3][4], uint32 sid = kVertexSid)
{
   Bytes data(sizeof tri);
   memcpy(data.data(), tri, sizeof tri);
   constexpr uint32 kUsagePosition = 0;
   return {
      dxrec::Buffer(sid, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, (uint32)data.size()),
      hostrec::UploadEntire({ sid, 0, 0 }, data),
      Record3D(kDrawPrimitives,
               DrawPrimitives(kCid, { Decl(kDeclFloat4, kUsagePosition, sid, 0, 16) },
                              { Range(1, 1) })),
   };
}

}  // namespace legacye2e
