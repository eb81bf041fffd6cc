/*
 * Legacy 3D contexts end to end: each a session of the shipped
 * renderjail-debug under the host peer, with the Vulkan renderer on the
 * software device and the validation layer on (and silent). A legacy
 * context renders into a 64x64 A8R8G8B8 target that is read back, and
 * every refused command ends its own session as a guest error.
 */
#include "tests/support/frameScene.h"
#include "tests/support/legacyRecords.h"

#include <gtest/gtest.h>

namespace {

using namespace legacyrec;
using framescene::kFrameBytes;
using framescene::kSize;
using hostrec::Record3D;

constexpr int kTimeoutMs = 60000;
constexpr int kPanicStatus = 255;
constexpr uint32 kCid = 1, kTargetSid = 10;

/* The context with its target bound, a full viewport and z range 0..1. */
std::vector<Bytes>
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

class LegacySession : public testing::Test {
protected:
   void SetUp() override
   {
      session.UseSoftwareDevice();
      ASSERT_TRUE(session.StartSession("renderjail-debug", {}, kTimeoutMs)) << session.Failure();
   }

   void TearDown() override { EXPECT_FALSE(session.HasValidationMessage()) << session.Log(); }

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

uint32
Pixel(const Bytes &frame, uint32 x, uint32 y)
{
   uint32 p;
   memcpy(&p, &frame[(y * kSize + x) * 4], 4);
   return p;
}

TEST_F(LegacySession, ClearFillsTheBoundTargetAndItsRectangles)
{
   ASSERT_TRUE(Send(ContextRecords()));
   ASSERT_TRUE(Send({ Record3D(kClear, Clear(kCid, 1, 0xFF336699, 1.0f, 0)),
                      Record3D(kClear, Clear(kCid, 1, 0x80FF0000, 1.0f, 0,
                                             { { 8, 16, 4, 2 }, { 60, 60, 100, 100 } })) }));
   const Bytes frame = ReadTarget();
   ASSERT_EQ(frame.size(), kFrameBytes) << session.Log();
   EXPECT_EQ(Pixel(frame, 0, 0), 0xFF336699u);
   EXPECT_EQ(Pixel(frame, 8, 16), 0x80FF0000u);
   EXPECT_EQ(Pixel(frame, 11, 17), 0x80FF0000u);
   EXPECT_EQ(Pixel(frame, 12, 17), 0xFF336699u);
   EXPECT_EQ(Pixel(frame, 8, 18), 0xFF336699u);
   EXPECT_EQ(Pixel(frame, 63, 63), 0x80FF0000u) << "a rectangle past the edge is clipped";
   ExpectOrderlyEnd();
}

/* One refused command per session. */
struct Refusal {
   const char *name;
   uint32 cmdId;
   Bytes payload;
};

class LegacyRefusal : public LegacySession, public testing::WithParamInterface<Refusal> {};

TEST_P(LegacyRefusal, EndsTheSessionAsAGuestError)
{
   ASSERT_TRUE(Send(ContextRecords()));
   ASSERT_TRUE(Send({ Record3D(GetParam().cmdId, GetParam().payload) }));
   ExpectRefused(GetParam().cmdId);
}

INSTANTIATE_TEST_SUITE_P(
   Commands, LegacyRefusal,
   testing::Values(
      Refusal{ "DefineContextTwice", kDefineContext, Words({ kCid }) },
      Refusal{ "DefineContext4096", kDefineContext, Words({ 4096 }) },
      Refusal{ "DefineShaderWithoutCode", kDefineShader, DefineShader(kCid, 1, kVertex, {}) },
      Refusal{ "DefineShaderOfType16", kDefineShader, DefineShader(kCid, 1, 16, PassThroughVS()) },
      Refusal{ "DefineShaderThatDoesNotParse", kDefineShader,
               DefineShader(kCid, 1, kPixel, PassThroughVS()) },
      Refusal{ "SetShaderOfAMissingShader", kSetShader, SetShader(kCid, kVertex, 5) },
      Refusal{ "SetShaderOfTypeGeometry", kSetShader, SetShader(kCid, 3, kNone) },
      Refusal{ "SetTextureStateOfStage32", kSetTextureState,
               SetTextureStates(kCid, { { 32, QEL3dTS::COLOROP, 1 } }) },
      Refusal{ "SetShaderConstOfRegister256", kSetShaderConst,
               SetShaderConstF(kCid, 256, kVertex, { 0, 0, 0, 0 }) },
      Refusal{ "SetRenderTargetOfAMissingSurface", kSetRenderTarget,
               SetRenderTarget(kCid, kRTColor0, 77) },
      Refusal{ "ClearWithFlags8", kClear, Clear(kCid, 8, 0, 1.0f, 0) },
      Refusal{ "DrawPrimitiveType7", kDrawPrimitives,
               DrawPrimitives(kCid, { Decl(2, 0, kNone, 0, 12) }, { Range(7, 1) }) },
      Refusal{ "DrawWithADeclarationType17", kDrawPrimitives,
               DrawPrimitives(kCid, { Decl(17, 0, kNone, 0, 12) }, { Range(4, 1) }) }),
   [](const testing::TestParamInfo<Refusal> &info) { return std::string(info.param.name); });

}  // namespace
