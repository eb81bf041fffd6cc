/*
 * What the host channel does the same way in every build, compiled for the
 * release and the statistics builds: the data area starts where the build
 * puts it and is measured from there, and data-buffer ranges and query
 * slots are checked without assertions.
 */
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "role/replay/qelSandbox/qelSandboxCommEnv.h"

#include "public/qelConfig.h"
#include "tests/support/logCapture.h"
#include "tools/hostpeer/hostPeer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

#ifdef QEL_STATS
constexpr bool kStats = true;
#else
constexpr bool kStats = false;
#endif

class HostChannelBuild : public ::testing::Test {
protected:
   // The threadsafe style starts a death test's child by running the test again from the top, so
   // this set-up runs in the child as well and must work from a fresh process.
   void SetUp() override
   {
      ::testing::FLAGS_gtest_death_test_style = "threadsafe";
      HostPeerOptions options;
      // Has to match the build of this test, because both sides compute the start of the data area
      // from it.
      options.statsBuild = kStats;
      peer = std::make_unique<HostPeer>(options);
      ASSERT_TRUE(peer->Ok()) << peer->Error();
      peer->SetHostPhase(1);
      LogCapture quiet;
      ASSERT_TRUE(QELSandboxComm_PowerOn(0, peer->TakeRendererFd(), FALSE)) << quiet.Stop();
   }
   void TearDown() override
   {
      // Powers off while the peer still exists; the member is destroyed after TearDown. The
      // configuration outlives PowerOff and is released separately.
      LogCapture quiet;
      if (QELSandboxComm_GetRegion() != nullptr) {
         QELSandboxComm_PowerOff();
      }
      if (QELConfig_IsValid()) {
         QELConfig_Exit();
      }
   }
   std::unique_ptr<HostPeer> peer;
};

TEST_F(HostChannelBuild, DataAreaStartsAndEndsWhereTheHostPutsIt)
{
   uint64 start = kStats ? 0x212C000ull : 0x20A4000ull;
   EXPECT_EQ(QEL_REGION_BUILD_DATA_OFFSET, start);
   EXPECT_EQ(QELSandboxComm_GetDataSize(), peer->RegionSize() - start);
   EXPECT_EQ(QELSandboxComm_GetDataSize(), peer->DataSize());
   EXPECT_EQ(QELSandboxComm_GetRegionSize(), peer->RegionSize());

   uint64 last = peer->DataSize() - 16;
   // Filled through the host's mapping, then found at the renderer's own address for the same
   // offset.
   memset(peer->DataArea() + last, 0x77, 16);
   uint8 *p = (uint8 *)QELSandboxComm_GetDataBuffer(QELDataBufferHandle_Make(1, last), 16);
   EXPECT_EQ(p, (uint8 *)QELSandboxComm_GetRegion() + start + last);
   EXPECT_EQ(p[15], 0x77);
}

TEST_F(HostChannelBuild, RangesAndSlotsAreCheckedInThisBuild)
{
   uint64 last = peer->DataSize() - 16;
   // 16 bytes remain at this offset, so 17 is one too many. The next check shows that an offset
   // equal to the size is refused even for zero bytes.
   EXPECT_DEATH(QELSandboxComm_GetDataBuffer(QELDataBufferHandle_Make(1, last), 17), "VERIFY ");
   EXPECT_DEATH(QELSandboxComm_GetDataBuffer(QELDataBufferHandle_Make(1, peer->DataSize()), 0),
                "VERIFY ");
   uint8 result[QEL_REGION_QUERY_RESULT_SIZE] = {};
   // Slots run from 0 to 4095, so this is the first index past the end.
   EXPECT_DEATH(QELSandboxComm_CompleteQuery(4096, result), "VERIFY ");
   EXPECT_DEATH(QELSandboxComm_CompleteQuery(0xFFFFFFFFu, result), "VERIFY ");
}

} // namespace
