/*
 * The host's exit signal while the software device is still busy with a
 * draw the guest made huge (2^30 or nearly 2^32 vertices of a triangle
 * list, minutes of work on the CPU device): the shipped debug program ends
 * in order within seconds instead of after the draw, and the validation
 * layer stays silent. Once the renderer has given up waiting for the
 * device, nothing the device may still be using is begun again, reset or
 * destroyed: neither by work the guest queued behind the draw (more draws
 * and fences, views defined and destroyed), nor by the teardown.
 */
#include "tools/session/frameScene.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace framescene;
using dxrec::Cmd;
using dxrec::kDraw;

constexpr int kTimeoutMs = 60000;

/* Records the guest queues behind the huge draw and its fence. */
std::vector<Bytes>
DrawsAndFences()
{
   std::vector<Bytes> out;
   for (uint32 i = 0; i < 40; i++) {
      out.push_back(Cmd(kDraw, { 3, 0 }));
      out.push_back(hostrec::InsertFence(200 + i));
   }
   return out;
}

std::vector<Bytes>
ViewChurn()
{
   std::vector<Bytes> out;
   for (uint32 i = 0; i < 40; i++) {
      out.push_back(Cmd(dxrec::kDefineRenderTargetView,
                        { 60, kRTSid, SVGA3D_R8G8B8A8_UNORM, 3, 0, 0, 1 }));
      out.push_back(Cmd(dxrec::kClearRenderTargetView, { 60, 0, 0, 0, 0 }));
      out.push_back(Cmd(dxrec::kDestroyRenderTargetView, { 60 }));
      out.push_back(hostrec::InsertFence(300 + i));
   }
   return out;
}

TEST(BusyDeviceExit, TheExitSignalIsHonouredWhileAHugeDrawRuns)
{
   const Bytes vs = CorpusShader(kPassVS), ps = CorpusShader(kColorPS);
   if (vs.empty() || ps.empty()) {
      GTEST_SKIP() << "the SM4 shader corpus is absent";
   }
   const struct {
      const char *what;
      uint32 vertices;
      std::vector<Bytes> behind;
   } cases[] = {
      { "nearly 2^32 vertices", 0xFFFFFFF0u, {} },
      { "2^30 vertices, draws and fences behind", 1u << 30, DrawsAndFences() },
      { "2^30 vertices, views defined and destroyed behind", 1u << 30, ViewChurn() },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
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
      ASSERT_TRUE(session.Write(Cmd(kDraw, { c.vertices, 0 }), kTimeoutMs));
      ASSERT_TRUE(session.Write(hostrec::InsertFence(100), kTimeoutMs));
      for (const Bytes &r : c.behind) {
         ASSERT_TRUE(session.Write(r, kTimeoutMs));
      }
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
}

}  // namespace
