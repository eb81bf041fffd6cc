/*
 * The host's exit signal while the software device is still busy with a
 * draw the guest made huge (nearly 2^32 vertices of a triangle list,
 * minutes of work on the CPU device): the shipped debug program ends in
 * order within seconds instead of after the draw, and the validation layer
 * stays silent.
 */
#include "tools/session/frameScene.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace framescene;
using dxrec::Cmd;
using dxrec::kDraw;

constexpr int kTimeoutMs = 60000;

TEST(BusyDeviceExit, TheExitSignalIsHonouredWhileAHugeDrawRuns)
{
   const Bytes vs = CorpusShader(kPassVS), ps = CorpusShader(kColorPS);
   if (vs.empty() || ps.empty()) {
      GTEST_SKIP() << "the SM4 shader corpus is absent";
   }
   hostsession::HostSession session{ HostPeerOptions(), "rj-busy-exit" };
   session.UseSoftwareDevice();
   ASSERT_TRUE(session.StartSession("renderjail-debug", {}, kTimeoutMs)) << session.Failure();
   Scene scene;
   scene.vs = vs;
   scene.ps = ps;
   scene.vertices = { { { -1, -1, 0, 1 }, { 1, 0, 0, 1 } },
                      { { -1, 1, 0, 1 }, { 1, 0, 0, 1 } },
                      { { 1, -1, 0, 1 }, { 1, 0, 0, 1 } } };
   for (const Bytes &r : SceneRecords(scene)) {
      ASSERT_TRUE(session.Write(r, kTimeoutMs));
   }
   ASSERT_TRUE(session.Sync(kTimeoutMs)) << session.Log();
   /* The fence after the draw submits it; the device then works on it. */
   ASSERT_TRUE(session.Write(Cmd(kDraw, { 0xFFFFFFF0u, 0 }), kTimeoutMs));
   ASSERT_TRUE(session.Write(hostrec::InsertFence(100), kTimeoutMs));
   std::this_thread::sleep_for(std::chrono::milliseconds(500));

   const auto start = std::chrono::steady_clock::now();
   session.peer.SendExit();
   /* The draw takes minutes; an exit that waits for it is killed. */
   const int status = session.Finish(20000);
   const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - start).count();
   EXPECT_EQ(status, 0) << "ended after " << seconds << " s\n" << session.Log();
   EXPECT_FALSE(session.HasValidationMessage()) << session.Log();
}

}  // namespace
