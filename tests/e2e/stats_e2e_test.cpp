/*
 * A whole session of the shipped renderjail-stats under the host peer, with
 * the Vulkan renderer on the software device and the validation layer on:
 * the host reads the statistics table from the region while the session
 * runs and after its end, and the counters match what it sent. The table
 * holds every family of the registry.
 */
#include "public/qelStatsInfo.h"
#include "tools/session/frameScene.h"
#include "tools/session/legacyRecords.h"
#include "tests/support/statsFamilies.h"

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

/* A legacy context that clears its own target and draws one pretransformed triangle. */
std::vector<Bytes>
LegacyFrame()
{
   using namespace legacyrec;
   using hostrec::Record3D;
   constexpr uint32 cid = 5, target = 60, vertices = 61;
   constexpr uint32 kSelectArg1 = 2, kArgDiffuse = 3, kDeclFloat4 = 3, kDeclColor = 4,
                    kUsagePositionT = 9, kUsageColor = 10;
   struct TVertex {
      float x, y, z, rhw;
      uint32 diffuse;
   } tri[3] = { { 8, 4, 0.5f, 1, 0xFF20C040 }, { 56, 20, 0.5f, 1, 0xFF20C040 },
                { 16, 52, 0.5f, 1, 0xFF20C040 } };
   Bytes data(sizeof tri);
   memcpy(data.data(), tri, sizeof tri);
   const uint32 stride = sizeof(TVertex);
   return {
      hostrec::DefineV3(target, SVGA3D_A8R8G8B8,
                        SVGA3D_SURFACE_BIND_RENDER_TARGET | SVGA3D_SURFACE_BIND_SHADER_RESOURCE, 1,
                        { kSize, kSize, 1 }),
      Record3D(kDefineContext, Words({ cid })),
      Record3D(kSetRenderTarget, SetRenderTarget(cid, kRTColor0, target)),
      Record3D(kSetViewport, RectCmd(cid, 0, 0, kSize, kSize)),
      Record3D(kSetZRange, SetZRange(cid, 0.0f, 1.0f)),
      Record3D(kSetRenderState, SetRenderStates(cid, { { QEL3dRS::ZENABLE, 0 },
                                                       { QEL3dRS::LIGHTINGENABLE, 0 },
                                                       { QEL3dRS::CULLMODE, 1 } })),
      Record3D(kSetTextureState, SetTextureStates(cid, { { 0, QEL3dTS::COLOROP, kSelectArg1 },
                                                         { 0, QEL3dTS::COLORARG1, kArgDiffuse },
                                                         { 0, QEL3dTS::ALPHAOP, kSelectArg1 },
                                                         { 0, QEL3dTS::ALPHAARG1, kArgDiffuse } })),
      Record3D(kClear, Clear(cid, 1, 0xFF000080, 1.0f, 0)),
      dxrec::Buffer(vertices, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, (uint32)data.size()),
      hostrec::UploadEntire({ vertices, 0, 0 }, data),
      Record3D(kDrawPrimitives,
               DrawPrimitives(cid, { Decl(kDeclFloat4, kUsagePositionT, vertices, 0, stride),
                                     Decl(kDeclColor, kUsageColor, vertices, 16, stride) },
                              { Range(1, 1) })),
   };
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

   /* A legacy frame: its draw consumes the context's dirty state. */
   for (const Bytes &record : LegacyFrame()) {
      ASSERT_TRUE(session.Write(record, kTimeoutMs)) << session.Log();
   }
   const Bytes legacy = ReadBack(session, 60, kTimeoutMs);
   ASSERT_EQ(legacy.size(), kFrameBytes) << session.Log();
   EXPECT_EQ(legacy[(24 * kSize + 24) * 4 + 1], 0xC0) << "the legacy triangle is drawn";
   EXPECT_EQ(legacy[(60 * kSize + 60) * 4 + 0], 0x80) << "the clear colour is around it";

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

   /* Every family of the registry reaches the host whole, and the table holds it. */
   statsfamilies::Census census;
   for (const HostPeerStat &e : last.entries) {
      census.Note(e.name, e.kind);
   }
   EXPECT_EQ(census.Differences(), "");
   EXPECT_EQ(last.count, statsfamilies::Total());
   EXPECT_EQ(session.Log().find("Maximum statsChannel size exceeded"), std::string::npos);

   /* Each layer the frames went through counted them. */
   for (const char *name :
        { "VKR_Draw_PrepareDrawState", "VKR_Pipeline_Create", "QELRenderOps_DirtyAny",
          "QELRenderOps_DirtyRenderTargets", "SVGASDirtyCache_HasAny",
          "QSVGASurface_Define", "QELSandboxComm_LogLines", "QELFrame_EndFrameImmediately" }) {
      EXPECT_GT(Count(last, name), 0u) << name;
   }
   for (const HostPeerStat &e : last.entries) {
      if ((e.kind & 1) != 0) {
         EXPECT_LE(e.values[1], e.values[2]) << e.name;
      }
   }
}
