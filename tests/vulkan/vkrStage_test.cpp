/*
 * The staging ring and its overflow buffers on the software device: the
 * exact fit, one byte over, the wrap with its skipped tail, retirement out
 * of order, and both overflow buffers in use.
 */
#include "renderers/vulkan/vkrStage.h"
#include "tests/vulkan/vkSurfaceEnv.h"

namespace {

constexpr uint32 kRing = VKR_STAGE_RING_SIZE;

class StageTest : public vktest::SurfaceEnv {
protected:
   void SetUp() override
   {
      vktest::SurfaceEnv::SetUp();
      VKRStage_Init(&stage, dev);
   }
   void TearDown() override
   {
      if (dev != nullptr) {
         VKRStage_Exit(&stage);
      }
      vktest::SurfaceEnv::TearDown();
   }
   VKRStage stage;
};

TEST_F(StageTest, ExactFitAndOneByteOver)
{
   EXPECT_GE(stage.alignShift, 6);
   EXPECT_LE(stage.alignShift, 8);
   VKRStagingAllocation a;
   ASSERT_TRUE(VKRStage_Alloc(&stage, 16, kRing, FALSE, &a));
   EXPECT_TRUE(a.fromRing);
   EXPECT_EQ(a.offset, 0u);
   EXPECT_EQ(stage.head, kRing);
   EXPECT_EQ(a.data, stage.ringData);
   /* The ring is full: even one byte goes to an overflow buffer, unless the ring alone may serve. */
   VKRStagingAllocation b;
   EXPECT_FALSE(VKRStage_Alloc(&stage, 1, 1, TRUE, &b));

   VKRStage fresh;
   VKRStage_Init(&fresh, dev);
   VKRStagingAllocation big;
   ASSERT_TRUE(VKRStage_Alloc(&fresh, 16, kRing + 1, FALSE, &big));
   EXPECT_FALSE(big.fromRing);
   EXPECT_EQ(big.offset, 0u);
   EXPECT_EQ(fresh.overflow[0].size, 34603008u);
   EXPECT_EQ(fresh.overflow[0].bytesInUse, kRing + 1);
   EXPECT_EQ(fresh.head, 0u);
   /* The whole overflow buffer is the caller's. */
   memset(big.data, 0xab, big.size);
   VKRStage_Exit(&fresh);
}

TEST_F(StageTest, WrapCountsTheSkippedTail)
{
   stage.head = kRing - 2;
   stage.limit = 20;
   stage.bytesTaken = 0;
   VKRStagingAllocation a;
   ASSERT_TRUE(VKRStage_Alloc(&stage, 1, 10, TRUE, &a));
   EXPECT_EQ(a.offset, 0u);
   EXPECT_EQ(stage.head, 10u);
   EXPECT_EQ(stage.bytesTaken, 12u);
   /* The space before limit is now [10, 20): a 16-byte request fits only past an aligned head. */
   VKRStagingAllocation b;
   EXPECT_FALSE(VKRStage_Alloc(&stage, 1, 11, TRUE, &b));

   /* Alignment gaps count as taken too, and 12-byte alignment is three units. */
   VKRStage_Retire(&stage, stage.head, 1);
   stage.bytesTaken = 0;
   ASSERT_TRUE(VKRStage_Alloc(&stage, 16, 1, TRUE, &a));
   ASSERT_TRUE(VKRStage_Alloc(&stage, 12, 1, TRUE, &b));
   uint32 unit = 1u << stage.alignShift;
   EXPECT_EQ(b.offset, 3 * unit);
   EXPECT_EQ(stage.bytesTaken, 3 * unit + 1);
}

TEST_F(StageTest, RetireOutOfOrderThenAtHead)
{
   VKRStagingAllocation a, b, c;
   ASSERT_TRUE(VKRStage_Alloc(&stage, 16, 1000, TRUE, &a));
   ASSERT_TRUE(VKRStage_Alloc(&stage, 16, 1000, TRUE, &b));
   ASSERT_TRUE(VKRStage_Alloc(&stage, 16, 1000, TRUE, &c));
   uint32 head = stage.head;
   VKRStage_Retire(&stage, b.offset + b.size, 2);
   EXPECT_EQ(stage.limit, b.offset + b.size);
   EXPECT_EQ(stage.head, head);
   VKRStage_Retire(&stage, a.offset + a.size, 1);
   EXPECT_EQ(stage.limit, a.offset + a.size);
   VKRStage_Retire(&stage, 0, 2);
   EXPECT_EQ(stage.limit, a.offset + a.size);
   VKRStage_Retire(&stage, head, 3);
   EXPECT_EQ(stage.head, 0u);
   EXPECT_EQ(stage.limit, kRing);
}

TEST_F(StageTest, BothOverflowBuffersInUse)
{
   VKRStagingAllocation ring, x, y, z;
   ASSERT_TRUE(VKRStage_Alloc(&stage, 16, kRing, TRUE, &ring));
   ASSERT_TRUE(VKRStage_Alloc(&stage, 16, 1 << 20, FALSE, &x));
   ASSERT_TRUE(VKRStage_Alloc(&stage, 16, 1 << 20, FALSE, &y));
   EXPECT_NE(x.buffer, y.buffer);
   EXPECT_FALSE(VKRStage_Alloc(&stage, 16, 1 << 20, FALSE, &z));

   /* A buffer whose release number is not known yet is not freed by retirement. */
   VKRStage_Retire(&stage, 0, 100);
   EXPECT_FALSE(VKRStage_Alloc(&stage, 16, 1 << 20, FALSE, &z));
   /* Released at number 7: free once 7 has completed. */
   VKRStage_SetRelease(&stage, &x, 7);
   VKRStage_Retire(&stage, 0, 6);
   EXPECT_FALSE(VKRStage_Alloc(&stage, 16, 1 << 20, FALSE, &z));
   VKRStage_Retire(&stage, 0, 7);
   ASSERT_TRUE(VKRStage_Alloc(&stage, 16, 1 << 20, FALSE, &z));
   EXPECT_EQ(z.buffer, x.buffer); /* reused, not re-created */
   /* Number 0 frees at once. */
   VKRStage_SetRelease(&stage, &y, 0);
   EXPECT_EQ(stage.overflow[1].bytesInUse, 0u);
   EXPECT_DEATH(VKRStage_SetRelease(&stage, &ring, 0), "NOT_REACHED");
}

/* Staging handed back out of order keeps the buffer's ring end at the later allocation. */
TEST_F(StageTest, EncoderKeepsTheLaterRingEnd)
{
   VKRStagingAllocation a, b;
   VKRCommandEncoder_AllocStaging(enc, 16, 4096, &a);
   VKRCommandEncoder_AllocStaging(enc, 16, 4096, &b);
   ASSERT_TRUE(a.fromRing && b.fromRing);
   ASSERT_LT(a.offset, b.offset);
   VKRCommandEncoder_ReleaseStaging(enc, &b);
   VKRCommandEncoder_ReleaseStaging(enc, &a);
   EXPECT_EQ(VKRCommandEncoder_GetEncodeBuffer(enc)->stagingEnd, b.offset + b.size);
   /* Its completion hands everything back: the ring is empty again. */
   VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
   EXPECT_EQ(enc->staging.stage.head, 0u);
   EXPECT_EQ(enc->staging.stage.limit, enc->staging.stage.ringSize);
}

}  // namespace
