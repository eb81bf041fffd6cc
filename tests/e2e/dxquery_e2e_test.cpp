/*
 * DX queries and stream output end to end: under the host peer the
 * renderer (renderjail-test, with the test renderer) delivers a query's
 * result into its region slot once the fence after it is published, writes
 * a stream-output offset and a structure count into data buffers, and ends
 * the session through the guest-error path for a query type that only its
 * low byte would make valid.
 */
#include "public/qelReplayPayloads.h"
#include "public/qelReplayProtocol.h"
#include "public/qelSandboxProtocol.h"
#include "tools/session/hostSession.h"
#include "tools/hostpeer/hostPeer.h"
#include "tools/hostpeer/hostPeerRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace hostrec;

constexpr int kTimeoutMs = 30000;
constexpr int kPanicStatus = 255;
constexpr uint64 kOutOffset = 24ull << 20;
constexpr uint32 kQueryId = 7;

/* What the test renderer answers (tests/fakes/testRenderer.h), for its first objects. */
constexpr uint64 kFirstQueryResult = 1000;
constexpr uint32 kFirstStructureCount = 100;

Bytes
Words(std::initializer_list<uint32> words)
{
   Bytes out(words.size() * 4);
   memcpy(out.data(), words.begin(), out.size());
   return out;
}

class DXQuerySession : public testing::Test {
protected:
   void SetUp() override
   {
      peer.SetSetting("qelReplay.reportDXContext", "TRUE");
      peer.SetSetting("svga.driverErrorWarn", "TRUE");
   }

   void TearDown() override { session.ExitInOrder(kTimeoutMs); }

   bool Start()
   {
      bool started = session.StartSession(hostsession::kTestProgram, {}, kTimeoutMs);
      EXPECT_TRUE(started) << session.Failure();
      return started;
   }

   void Write(const Bytes &bytes) { ASSERT_TRUE(session.Write(bytes, kTimeoutMs)) << peer.LogText(); }
   void Sync() { ASSERT_TRUE(session.Sync(kTimeoutMs)) << peer.LogText(); }

   /* A DX context 1, current. */
   void DefineContext()
   {
      const uint32 cid = 1;
      Write(Control(QELREPLAY_CONTROL_SET_GLOBAL_DXCONTEXT, cid));
      Write(Record3D(1143, Words({ cid })));
   }

   uint32 OutWord(uint64 at) const
   {
      uint32 v = 0;
      Bytes b = session.Data(kOutOffset + at, 4);
      memcpy(&v, b.data(), 4);
      return v;
   }

   hostsession::HostSession session{ HostPeerOptions(), "rj-dxquery" };
   HostPeer &peer = session.peer;
};

TEST_F(DXQuerySession, ResultsOffsetsAndCountsReachTheHost)
{
   ASSERT_TRUE(Start());
   DefineContext();
   QELQuerySlot *slot = &peer.Region()->querySlots[kQueryId];
   __atomic_store_n(&slot->state, QEL_QUERY_STATE_PENDING, __ATOMIC_RELEASE);
   const QELReplayDefineDXQueryCmd query = { 1, kQueryId, 0, 0 };
   Write(Control(QELREPLAY_CONTROL_DEFINE_DXQUERY, query, Bytes(4, 0)));
   Write(Record3D(1169, Words({ kQueryId })));
   Write(Record3D(1170, Words({ kQueryId })));

   /* A stream-output buffer with its offset at 128, read back. */
   Write(DefineV3(1, SVGA3D_BUFFER,
                  SVGA3D_SURFACE_BIND_STREAM_OUTPUT | SVGA3D_SURFACE_BIND_VERTEX_BUFFER, 1,
                  { 256, 1, 1 }));
   Write(Control(QELREPLAY_CONTROL_SET_SO_STATE, QELReplaySetSOStateCmd{ 1, 64, 64, { 0, 0 } }));
   const QELReplaySandboxDXGetSOStateCmd getSO = {
      1, hostsession::RegionHandle(kOutOffset), 4, 0 };
   Write(Control(QELREPLAY_SANDBOX_DX_GET_SO_OFFSET, getSO));

   /* The structure count of a counter view (flag 0x4) of a structured buffer, read back. */
   QELReplayDefineGBSurfaceV4Cmd structured = {};
   structured.v3.sid = 2;
   structured.v3.surfaceFlags = SVGA3D_SURFACE_BIND_UAVIEW | SVGA3D_SURFACE_BIND_SHADER_RESOURCE |
                                SVGA3D_SURFACE_BUFFER_STRUCTURED;
   structured.v3.format = SVGA3D_BUFFER;
   structured.v3.numMipLevels = 1;
   structured.v3.size = { 256, 1, 1 };
   structured.v3.arraySize = 1;
   structured.bufferByteStride = 16;
   Write(Record3D(1267, Payload(structured)));
   Write(Record3D(1245, Words({ 5, 2, SVGA3D_BUFFER, 1, 0, 16, 4, 0, 0 })));
   Write(Record3D(1258, Words({ 5, 9 })));
   const QELReplaySandboxDXReadbackStructureCountCmd count = {
      5, hostsession::RegionHandle(kOutOffset + 4), 4, 0 };
   Write(Control(QELREPLAY_SANDBOX_DX_READBACK_STRUCTURE_COUNT, count));
   Sync();

   EXPECT_EQ(__atomic_load_n(&slot->state, __ATOMIC_ACQUIRE), QEL_QUERY_STATE_DONE)
      << peer.LogText();
   uint64 result = 0;
   memcpy(&result, slot->result, sizeof result);
   EXPECT_EQ(result, kFirstQueryResult);
   EXPECT_EQ(OutWord(0), 128u);
   EXPECT_EQ(OutWord(4), kFirstStructureCount);

   Write(Control(QELREPLAY_CONTROL_DESTROY_DXQUERY, kQueryId));
   Write(Record3D(1144, Words({ 1 })));
   Sync();
   peer.SendExit();
   EXPECT_EQ(session.Finish(kTimeoutMs), 0) << peer.LogText();
}

TEST_F(DXQuerySession, AQueryTypeIsReadWhole)
{
   ASSERT_TRUE(Start());
   DefineContext();
   const QELReplayDefineDXQueryCmd query = { 1, kQueryId, 0x100, 0 };
   Write(Control(QELREPLAY_CONTROL_DEFINE_DXQUERY, query, Bytes(4, 0)));
   EXPECT_EQ(session.Finish(kTimeoutMs), kPanicStatus);
   const std::string log = peer.LogText();
   EXPECT_NE(log.find("QSVGA Sandbox Error: replayDXQueryCmds.cpp:"), std::string::npos) << log;
   EXPECT_NE(log.find("PANIC: SVGA Error Panic"), std::string::npos) << log;
}

} // namespace
