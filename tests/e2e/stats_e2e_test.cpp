/*
 * A whole session of the shipped renderjail-stats under the host peer, with
 * the Vulkan renderer on the software device and the validation layer on:
 * the host reads the statistics table from the region while the session
 * runs and after its end, and the counters match what it sent.
 */
#include "public/qelStatsInfo.h"
#include "tests/support/frameScene.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace framescene;
using dxrec::Cmd;
using dxrec::kDraw;

constexpr int kTimeoutMs = 60000;

HostPeerOptions
StatsLayout()
{
   HostPeerOptions options;
   options.statsBuild = true;
   return options;
}

/* Asks for a fill (signal 2) and waits for its generation; the table after it. */
HostPeerStatsTable
Fill(hostsession::HostSession &session)
{
   HostPeerStatsTable before;
   EXPECT_TRUE(session.peer.ReadStatsTable(&before));
   session.peer.SignalRenderer(1u << SBXSignal_DumpStats);
   HostPeerStatsTable after;
   EXPECT_TRUE(hostsession::WaitUntil([&] {
      return session.peer.ReadStatsTable(&after) && after.generation > before.generation;
   }));
   return after;
}

uint64
Count(const HostPeerStatsTable &table, const char *name)
{
   const HostPeerStat *stat = table.Find(name);
   EXPECT_NE(stat, nullptr) << name;
   return stat != nullptr ? stat->values[0] : 0;
}

} // namespace

TEST(StatsSession, TheHostReadsCountsOfWhatItSentWhileAndAfterTheSessionRuns)
{
   if (CorpusShader(kPassVS).empty() || CorpusShader(kColorPS).empty()) {
      GTEST_SKIP() << "the SM4 shader corpus is absent";
   }
   hostsession::HostSession session{ StatsLayout(), "rj-stats" };
   session.UseSoftwareDevice();
   session.peer.SetSetting("qelStats.enableTiming", "TRUE");
   ASSERT_TRUE(session.StartSession("renderjail-stats", {}, kTimeoutMs)) << session.Failure();

   /* The first fill writes every name and kind. */
   HostPeerStatsTable first = Fill(session);
   ASSERT_GT(first.count, 300u);
   EXPECT_EQ(first.entries.size(), first.count);
   const HostPeerStat *draws = first.Find("VKR_vkCmdDraw");
   ASSERT_NE(draws, nullptr);
   EXPECT_EQ(draws->kind, (uint64)QELStatKind_Timed);
   const uint64 vkDraws = draws->values[0];
   const uint64 replayDraws = Count(first, "SVGA_3D_CMD_DX_DRAW_ReplayFifo");
   const uint64 shaders = Count(first, "SVGA_3D_CMD_DX_SET_SHADER_ReplayFifo");

   /* Ten draws of one triangle each. */
   Scene scene;
   scene.vs = CorpusShader(kPassVS);
   scene.ps = CorpusShader(kColorPS);
   const float green[4] = { 0, 1, 0, 1 };
   for (int i = 0; i < 3; i++) {
      Vertex v = { { i == 1 ? 0.0f : (i == 0 ? -0.5f : 0.5f), i == 1 ? 0.5f : -0.5f, 0.5f, 1 }, {} };
      std::memcpy(v.color, green, sizeof green);
      scene.vertices.push_back(v);
   }
   std::vector<Bytes> tenDraws(10, Cmd(kDraw, { 3, 0 }));
   Bytes frame;
   ASSERT_TRUE(DrawScene(session, scene, tenDraws, &frame, kTimeoutMs)) << session.Log();
   EXPECT_EQ(frame[(32 * kSize + 32) * 4 + 1], 255) << "the triangle covers the centre";

   /* A later fill writes values only: a name the host overwrote stays so. */
   QELStatsChannel *channel =
      (QELStatsChannel *)(session.peer.Bytes() + QEL_REGION_STATS_TABLE_OFFSET);
   std::memcpy(channel->entries[0].name, "host was here", 14);
   HostPeerStatsTable second = Fill(session);
   EXPECT_EQ(second.count, first.count);
   EXPECT_EQ(second.entries[0].name, "host was here");
   EXPECT_EQ(Count(second, "VKR_vkCmdDraw") - vkDraws, 10u);
   EXPECT_EQ(Count(second, "SVGA_3D_CMD_DX_DRAW_ReplayFifo") - replayDraws, 10u);
   EXPECT_EQ(Count(second, "SVGA_3D_CMD_DX_SET_SHADER_ReplayFifo") - shaders, 2u);
   EXPECT_GE(Count(second, "QELSandboxComm_SBXSignal_DumpStats"), 2u);

   /* Timed statistics never have more self cycles than total cycles. */
   uint32 timedWithCycles = 0;
   for (const HostPeerStat &e : second.entries) {
      if ((e.kind & 1) != 0) {
         EXPECT_LE(e.values[1], e.values[2]) << e.name;
         timedWithCycles += e.values[2] != 0;
      }
   }
   EXPECT_GT(timedWithCycles, 10u);

   /* A host that lowers the count gets the names again. */
   session.peer.SetStatsCount(0);
   HostPeerStatsTable third = Fill(session);
   EXPECT_EQ(third.count, first.count);
   EXPECT_EQ(third.entries[0].name, first.entries[0].name);

   /* The power-off fill: the exit signal is counted in the table it leaves. */
   EXPECT_EQ(0, session.ExitInOrder(kTimeoutMs)) << session.Log();
   HostPeerStatsTable last;
   ASSERT_TRUE(session.peer.ReadStatsTable(&last));
   EXPECT_GT(last.generation, third.generation);
   EXPECT_EQ(Count(last, "QELSandboxComm_SBXSignal_Exit"), 1u);
   EXPECT_FALSE(session.HasValidationMessage()) << session.Log();
}
