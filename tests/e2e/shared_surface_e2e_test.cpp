/*
 * The shared-surface commands end to end: the shipped debug program with
 * the Vulkan renderer on the software device, under the host peer with the
 * validation layer on. The device imports opaque memory descriptors, so the
 * renderer offers both blit directions; the sandbox itself opens no shared
 * surface for the host (the definition command is refused), so a session
 * sees the capabilities, a close of a handle that names nothing, and the
 * ends of the commands that cannot be carried out: a missing surface is a
 * guest error and queues nothing in fence queue 2, an unopened handle is a
 * host fault that stops the process, and neither leaves a validation
 * message behind.
 */
#include "public/qelRenderOps.h"
#include "public/qelReplayPayloads.h"
#include "public/qelReplayProtocol.h"
#include "tools/session/hostSession.h"
#include "tools/hostpeer/hostPeerRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace hostrec;
using hostsession::RegionHandle;

constexpr int kTimeoutMs = 60000;
constexpr int kPanicStatus = 255;
constexpr uint64 kDataOffset = 24ull << 20;
constexpr uint32 kSharedQueue = 2;
constexpr uint32 kSid = 1;
constexpr uint32 kHandle = 42;

Bytes
GuestSurface()
{
   Bytes b = DefineV3(kSid, SVGA3D_R8G8B8A8_UNORM, SVGA3D_SURFACE_BIND_SHADER_RESOURCE, 1,
                      { 8, 8, 1 });
   Append(&b, UploadEntire({ kSid, 0, 0 }, Pattern(8 * 8 * 4, 5)));
   return b;
}

class SharedSurfaceSession : public testing::Test {
protected:
   void SetUp() override
   {
      session.UseSoftwareDevice();
      ASSERT_TRUE(session.StartSession("renderjail-debug", {}, kTimeoutMs)) << session.Failure();
   }

   void TearDown() override
   {
      session.ExitInOrder(kTimeoutMs);
      EXPECT_NE(peer.LogText().find("Found VK_LAYER_KHRONOS_validation layer"), std::string::npos)
         << "the validation layer was not on";
      EXPECT_FALSE(session.HasValidationMessage()) << peer.LogText() << peer.Output();
   }

   void Write(const Bytes &bytes) { ASSERT_TRUE(session.Write(bytes, kTimeoutMs)) << peer.LogText(); }

   hostsession::HostSession session{ HostPeerOptions(), "rj-shared" };
   HostPeer &peer = session.peer;
};

/*
 * Both directions are offered on a device that imports opaque descriptors,
 * and a close of a handle that names no shared surface (an ordinary
 * surface's id among them) warns and closes nothing: the surface still
 * reads back whole and the session ends in order.
 */
TEST_F(SharedSurfaceSession, DeviceOffersBothDirectionsAndAnUnknownCloseClosesNothing)
{
   memset(peer.DataArea() + kDataOffset, 0xEE, 16);
   Write(GetQELCaps(RegionHandle(kDataOffset), 16));
   Write(GuestSurface());
   ASSERT_TRUE(session.Sync(kTimeoutMs)) << peer.LogText();
   Bytes caps = session.Data(kDataOffset, 12);
   EXPECT_EQ(caps[QEL_CAP_BLIT_FROM_SHARED], 1u);
   EXPECT_EQ(caps[QEL_CAP_BLIT_TO_SHARED], 1u);

   for (uint32 handle : { 1u, 2u, kHandle }) {
      Write(DestroySharedSurfaceHandle(handle));
   }
   ASSERT_TRUE(session.Sync(kTimeoutMs)) << peer.LogText();
   EXPECT_TRUE(peer.WaitForLog("is no shared surface handle; nothing is closed.", kTimeoutMs))
      << peer.LogText();

   memset(peer.DataArea() + kDataOffset, 0xCD, 256);
   Write(DownloadEntire({ kSid, 0, 0 }, RegionHandle(kDataOffset), 256));
   ASSERT_TRUE(session.Sync(kTimeoutMs)) << peer.LogText();
   EXPECT_EQ(session.Data(kDataOffset, 256), Pattern(8 * 8 * 4, 5));
   EXPECT_EQ(session.Published(kSharedQueue), 0u);
   peer.SendExit();
   EXPECT_EQ(session.Finish(kTimeoutMs), 0) << peer.LogText();
}

/* Commands the renderer cannot carry out: what ends the session and how. */
struct EndCase {
   const char *name;
   Bytes (*records)();
   const char *report;  /* the refusal's log line before the panic, or nullptr */
   const char *panic;   /* what the panic line names */
};

class SharedSurfaceEnd : public SharedSurfaceSession,
                         public testing::WithParamInterface<EndCase> {};

TEST_P(SharedSurfaceEnd, StopsWithoutAReadyEntry)
{
   Write(GetParam().records());
   EXPECT_EQ(session.Finish(kTimeoutMs), kPanicStatus) << peer.LogText();
   std::string log = peer.LogText();
   size_t panic = log.find("PANIC: ");
   ASSERT_NE(panic, std::string::npos) << log;
   std::string panicLine = log.substr(panic, log.find('\n', panic) - panic);
   EXPECT_NE(panicLine.find(GetParam().panic), std::string::npos) << log;
   if (GetParam().report != nullptr) {
      EXPECT_LT(log.find(GetParam().report), panic) << log;
   }
   EXPECT_EQ(session.Published(kSharedQueue), 0u) << "no shared-surface entry may pass";
}

constexpr const char *kGuestErrorPanic = "SVGA Error Panic";
constexpr const char *kUnopenedHandle = "vkrSharedSurface.cpp:";

INSTANTIATE_TEST_SUITE_P(
   Table, SharedSurfaceEnd,
   testing::Values(
      EndCase{ "DefinitionIsRefused",
               [] { return DefineSharedSurfaceHandle(RegionHandle(kDataOffset), 64); },
               "ReplayFifo: Control command failed: (70) SandboxDefineSharedSurfaceHandle",
               kGuestErrorPanic },
      EndCase{ "BlitToSharedFromAMissingSurface",
               [] { return BlitSurfaceToSharedSurface(7, kHandle); },
               "ReplayFifo: Control command failed: (72) SandboxBlitSurfaceToSharedSurface",
               kGuestErrorPanic },
      EndCase{ "BlitFromSharedIntoAMissingSurface",
               [] { return BlitSharedSurfaceToSurface(7, kHandle); },
               "ReplayFifo: Control command failed: (80) SandboxBlitSharedSurfaceToSurface",
               kGuestErrorPanic },
      EndCase{ "BlitToAnUnopenedHandle",
               [] {
                  Bytes b = GuestSurface();
                  Append(&b, BlitSurfaceToSharedSurface(kSid, kHandle));
                  return b;
               },
               nullptr, kUnopenedHandle },
      EndCase{ "BlitFromAnUnopenedHandle",
               [] {
                  Bytes b = GuestSurface();
                  Append(&b, BlitSharedSurfaceToSurface(kSid, kHandle));
                  return b;
               },
               nullptr, kUnopenedHandle }),
   [](const testing::TestParamInfo<EndCase> &info) { return std::string(info.param.name); });

}  // namespace
