/*
 * Checks a fixed-size set of bit indexes: single-bit changes, counting, searching for the next set
 * or clear bit, resizing, and the fatal check on an index out of range. SetBits turns a vector
 * into a list, so that its whole state can be compared at once. Sizes such as 262 and 70 are not
 * multiples of 64, so a count or search that ran past the end would show up.
 */
#include "base/bitvector.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int64>
SetBits(const BitVector *bv)
{
   std::vector<int64> out;
   for (int64 i = BitVector_NextBit(bv, 0, TRUE); i >= 0; i = BitVector_NextBit(bv, (uint32)i + 1, TRUE)) {
      out.push_back(i);
      // A hit on the last index ends the walk here: with 262 bits, a hit at 261 must not start a
      // search at 262, which is no valid index.
      if ((uint32)i + 1 >= BitVector_NumBits(bv)) {
         break;
      }
   }
   return out;
}

}  // namespace

TEST(BitVector, SetTestClearAcrossWordEdges)
{
   /* 262 bits: the device-capability index set. */
   BitVector *bv = BitVector_SafeAlloc(262);
   EXPECT_EQ(BitVector_NumBits(bv), 262u);
   EXPECT_EQ(BitVector_NumBitsSet(bv), 0u);
   EXPECT_EQ(BitVector_NextBit(bv, 0, TRUE), -1);
   EXPECT_EQ(BitVector_NextBit(bv, 0, FALSE), 0);

   const uint32 indexes[] = {0, 1, 63, 64, 65, 127, 128, 255, 256, 261};
   for (uint32 i : indexes) {
      EXPECT_FALSE(BitVector_TestAndSet(bv, i)) << i;
      EXPECT_TRUE(BitVector_TestAndSet(bv, i)) << i;
   }
   EXPECT_EQ(BitVector_NumBitsSet(bv), ARRAYSIZE(indexes));
   EXPECT_EQ(SetBits(bv), (std::vector<int64>{0, 1, 63, 64, 65, 127, 128, 255, 256, 261}));
   EXPECT_FALSE(BitVector_Test(bv, 62));
   EXPECT_EQ(BitVector_NextBit(bv, 66, TRUE), 127);
   // Bits 63, 64 and 65 are set, so the first clear bit from 63 on is 66, past the 64-bit
   // boundary.
   EXPECT_EQ(BitVector_NextBit(bv, 63, FALSE), 66);

   EXPECT_TRUE(BitVector_TestAndClear(bv, 64));
   EXPECT_FALSE(BitVector_TestAndClear(bv, 64));
   BitVector_Clear(bv, 261);
   EXPECT_EQ(BitVector_NextBit(bv, 257, TRUE), -1);

   BitVector_SetAll(bv);
   EXPECT_EQ(BitVector_NumBitsSet(bv), 262u);  // no bit past the end counts
   EXPECT_EQ(BitVector_NextBit(bv, 0, FALSE), -1);
   BitVector_ClearAll(bv);
   EXPECT_EQ(BitVector_NumBitsSet(bv), 0u);
   BitVector_Free(bv);
}

TEST(BitVector, ResizeKeepsBitsAndClearsNewOnes)
{
   BitVector *bv = BitVector_Alloc(70);
   ASSERT_NE(bv, nullptr);
   BitVector_SetAll(bv);
   ASSERT_TRUE(BitVector_Resize(&bv, 1024));
   EXPECT_EQ(BitVector_NumBits(bv), 1024u);
   EXPECT_EQ(BitVector_NumBitsSet(bv), 70u);
   EXPECT_EQ(BitVector_NextBit(bv, 0, FALSE), 70);

   // Shrinking to 3 drops bits 3 to 69, and after growing to 128 those positions must read as
   // zero.
   ASSERT_TRUE(BitVector_Resize(&bv, 3));
   EXPECT_EQ(BitVector_NumBitsSet(bv), 3u);
   ASSERT_TRUE(BitVector_Resize(&bv, 128));
   EXPECT_EQ(BitVector_NumBitsSet(bv), 3u) << "bits cut off by shrinking must not come back";
   BitVector_Free(bv);

   BitVector *empty = BitVector_Alloc(0);
   ASSERT_NE(empty, nullptr);
   EXPECT_EQ(BitVector_NumBitsSet(empty), 0u);
   EXPECT_EQ(BitVector_NextBit(empty, 0, FALSE), -1);
   BitVector_SetAll(empty);
   BitVector_Free(empty);
   BitVector_Free(NULL);
}

TEST(BitVectorDeath, IndexAtOrPastTheSizeIsFatal)
{
   BitVector *bv = BitVector_SafeAlloc(262);
   EXPECT_DEATH(BitVector_Set(bv, 262), "VERIFY");
   EXPECT_DEATH(BitVector_Test(bv, 1u << 31), "VERIFY");
   EXPECT_DEATH(BitVector_Clear(bv, 262), "VERIFY");
   BitVector_Free(bv);
}
