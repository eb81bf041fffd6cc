/*
 * Checks a cursor that takes typed parts from a byte payload, mostly over bytes that count up from
 * 0, so an expected value follows from its offset alone. Bytes supplies the payload and Word
 * computes what four bytes at an offset must read as. The tests move from takes that fit, through
 * a short take that fails the cursor for good, to arrays, trailing records and fixed parts.
 */
#include "role/common/replayPayload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct Pair {
   uint32 a;
   uint32 b;
};

struct Wide {
   uint64 value;
};

/* Bytes 0, 1, 2, ... from an odd address, so no read can rely on alignment. */
class ReplayPayloadTest : public ::testing::Test {
protected:
   // The payload lives in storage_, so a further call invalidates the pointer returned before it.
   // Finish with one payload before asking for the next.
   const uint8 *Bytes(uint32 n)
   {
      storage_.assign(n + 1, 0);
      for (uint32 i = 0; i < n; i++) {
         storage_[i + 1] = (uint8)i;
      }
      return storage_.data() + 1;
   }

   std::vector<uint8> storage_;
};

uint32
Word(uint32 first)
{
   // Little-endian: Word(4) is 0x07060504. It holds while first + 3 is at most 255; above that the
   // parts would carry into each other.
   return first | (first + 1) << 8 | (first + 2) << 16 | (first + 3) << 24;
}

TEST_F(ReplayPayloadTest, TakesThePartsInOrderUpToTheEnd)
{
   ReplayPayload in(Bytes(20), 20);
   Pair head = in.Take<Pair>();
   EXPECT_EQ(head.a, Word(0));
   EXPECT_EQ(head.b, Word(4));
   Wide wide = in.Take<Wide>();
   // The 8 bytes start at offset 8, so the word at 12 is the upper half.
   EXPECT_EQ(wide.value, (uint64)Word(12) << 32 | Word(8));
   EXPECT_EQ(in.Left(), 4u);
   EXPECT_FALSE(in.AtEnd());
   EXPECT_EQ(in.Take<uint32>(), Word(16));
   EXPECT_TRUE(in.AtEnd());
   EXPECT_FALSE(in.Failed());
}

TEST_F(ReplayPayloadTest, AShortTakeFailsTheCursorForGood)
{
   ReplayPayload in(Bytes(10), 10);
   EXPECT_EQ(in.Take<uint32>(), Word(0));
   Wide wide = in.Take<Wide>();   /* 6 bytes are left */
   EXPECT_EQ(wide.value, 0u);
   EXPECT_TRUE(in.Failed());
   // Left is 0 after a failure, yet AtEnd stays false. A caller that checks AtEnd alone therefore
   // does not take a failed read for a complete one.
   EXPECT_FALSE(in.AtEnd());
   EXPECT_EQ(in.Left(), 0u);
   /* What would have fitted before does not come back. */
   EXPECT_EQ(in.Take<uint8>(), 0u);
   EXPECT_EQ(in.TakeBytes(0), nullptr);
   EXPECT_TRUE(in.TakeArray<uint8>(0).Empty());
   EXPECT_TRUE(in.Failed());
}

TEST_F(ReplayPayloadTest, ArraysAreBoundedByWhatIsLeft)
{
   struct Case {
      uint32 bytes;
      uint32 n;
      bool fits;
   } cases[] = {
      { 16, 2, true },
      { 16, 3, false },
      { 17, 2, true },
      { 0, 0, true },
      /* n * 8 is above 4 GiB: the product must not wrap to a small size. */
      { 16, 0x20000001u, false },
      { 16, 0xFFFFFFFFu, false },
   };
   for (const Case &c : cases) {
      ReplayPayload in(Bytes(c.bytes), c.bytes);
      ReplayPayloadArray<Pair> items = in.TakeArray<Pair>(c.n);
      // For 0x20000001 records the size is 0x100000008 bytes; cut to 32 bits that is 8, which
      // would seem to fit into 16.
      EXPECT_EQ(!in.Failed(), c.fits) << c.bytes << " bytes, " << c.n << " records";
      EXPECT_EQ(items.Count(), c.fits ? c.n : 0u);
      if (c.fits && c.n != 0) {
         EXPECT_EQ(items[c.n - 1].b, Word(8 * (c.n - 1) + 4));
         EXPECT_EQ(in.Left(), c.bytes - 8 * c.n);
      }
   }
}

TEST_F(ReplayPayloadTest, TheRestIsItsWholeRecordsAndAPartialOneStays)
{
   ReplayPayload in(Bytes(4 + 3 * 8 + 5), 4 + 3 * 8 + 5);
   in.Skip(4);
   // After the skip 29 bytes are left: three records of 8, and 5 bytes that stay without failing
   // the cursor.
   ReplayPayloadArray<Pair> rest = in.TakeRest<Pair>();
   ASSERT_EQ(rest.Count(), 3u);
   EXPECT_EQ(rest.ByteCount(), 24u);
   EXPECT_EQ(in.Left(), 5u);
   std::vector<Pair> copied = rest.ToVector();
   for (uint32 i = 0; i < 3; i++) {
      EXPECT_EQ(copied[i].a, Word(4 + 8 * i));
      EXPECT_EQ(rest[i].a, copied[i].a);
   }
   EXPECT_FALSE(in.Failed());
}

TEST_F(ReplayPayloadTest, AFixedPartIsReadOnlyWhenItIsThere)
{
   Pair pair = { 1, 2 };
   EXPECT_FALSE(ReplayFifo_ReadPayload(Bytes(7), 7, &pair));
   // The failed read cleared the earlier 1, so no old content remains in the output.
   EXPECT_EQ(pair.a, 0u);
   // A payload longer than the part is accepted; the ninth byte is ignored.
   EXPECT_TRUE(ReplayFifo_ReadPayload(Bytes(9), 9, &pair));
   EXPECT_EQ(pair.b, Word(4));
   /* No payload at all is an empty one. */
   ReplayPayload none(nullptr, 12);
   EXPECT_EQ(none.Left(), 0u);
   EXPECT_EQ(none.Take<uint32>(), 0u);
   EXPECT_TRUE(none.Failed());
}

}  // namespace
