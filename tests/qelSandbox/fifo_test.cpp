/*
 * The byte ring on its own: index arithmetic, wrap-around copies, the
 * private owned index and the checks of the other end's index.
 */
#include "public/qelFifo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

/* A ring of size 8 with its shared indices and data, as in the region. */
struct Ring {
   uint64 indices[2] = { 0, 0 };
   uint8 data[8];
   Ring(uint64 w, uint64 r)
   {
      indices[QELFIFO_WRITE_INDEX] = w;
      indices[QELFIFO_READ_INDEX] = r;
      memset(data, '.', sizeof data);
   }
   QELFifo End(QELFifoEnd end)
   {
      QELFifo f;
      QELFifo_Init(&f, indices, data, sizeof data, end);
      return f;
   }
   std::string Text() const { return std::string((const char *)data, sizeof data); }
};

struct IndexCase {
   uint64 w, r, available, free;
};

class FifoIndexTest : public ::testing::TestWithParam<IndexCase> {};

TEST_P(FifoIndexTest, BothEndsAgreeOnAvailableAndFree)
{
   const IndexCase &c = GetParam();
   Ring ring(c.w, c.r);
   for (QELFifoEnd end : { QELFIFO_END_READER, QELFIFO_END_WRITER }) {
      QELFifo f = ring.End(end);
      EXPECT_EQ(QELFifo_Available(&f), c.available) << "end " << end;
      EXPECT_EQ(QELFifo_FreeSpace(&f), c.free) << "end " << end;
      EXPECT_EQ(QELFifo_Available(&f) + QELFifo_FreeSpace(&f), 7u);
   }
}

INSTANTIATE_TEST_SUITE_P(RingOf8, FifoIndexTest, ::testing::Values(
   IndexCase{ 0, 0, 0, 7 },    /* empty */
   IndexCase{ 7, 0, 7, 0 },    /* full without wrapping */
   IndexCase{ 2, 5, 5, 2 },    /* wrapped */
   IndexCase{ 4, 5, 7, 0 },    /* full, wrapped */
   IndexCase{ 5, 4, 1, 6 },
   IndexCase{ 7, 7, 0, 7 }));  /* empty at the last position */

TEST(Fifo, WriteWrapsAroundTheEnd)
{
   Ring ring(6, 4);
   QELFifo w = ring.End(QELFIFO_END_WRITER);
   QELFifo_Write(&w, "ABCDE", 5);
   /* 2 bytes at the end, 3 at the start, the rest untouched. */
   EXPECT_EQ(ring.Text(), "CDE...AB");
   EXPECT_EQ(ring.indices[QELFIFO_WRITE_INDEX], 3u);
   EXPECT_EQ(ring.indices[QELFIFO_READ_INDEX], 4u);
   EXPECT_EQ(QELFifo_FreeSpace(&w), 0u);

   QELFifo r = ring.End(QELFIFO_END_READER);
   char out[8] = {};
   EXPECT_EQ(QELFifo_ReadAvailable(&r, out, sizeof out), 7u);
   EXPECT_STREQ(out, "..ABCDE");
   EXPECT_EQ(ring.indices[QELFIFO_READ_INDEX], 3u);
   EXPECT_EQ(QELFifo_Available(&r), 0u);
}

TEST(Fifo, ExactFitAndEmptyWrites)
{
   Ring ring(0, 0);
   QELFifo w = ring.End(QELFIFO_END_WRITER);
   QELFifo_Write(&w, NULL, 0);
   EXPECT_EQ(ring.indices[QELFIFO_WRITE_INDEX], 0u);
   QELFifo_Write(&w, "1234567", 7);
   EXPECT_EQ(ring.indices[QELFIFO_WRITE_INDEX], 7u);
   EXPECT_EQ(QELFifo_FreeSpace(&w), 0u);

   QELFifo r = ring.End(QELFIFO_END_READER);
   char out[4] = {};
   EXPECT_EQ(QELFifo_ReadAvailable(&r, out, 3), 3u);
   EXPECT_STREQ(out, "123");
   EXPECT_EQ(QELFifo_FreeSpace(&w), 3u);
}

TEST(FifoDeathTest, WriteLargerThanFreeSpaceWritesNothing)
{
   Ring ring(6, 4);
   QELFifo w = ring.End(QELFIFO_END_WRITER);
   EXPECT_DEATH(QELFifo_Write(&w, "ABCDEF", 6), "VERIFY .*qelFifo\\.h:[0-9]+");
   Ring empty(0, 0);
   QELFifo e = empty.End(QELFIFO_END_WRITER);
   EXPECT_DEATH(QELFifo_Write(&e, "12345678", 8), "VERIFY .*qelFifo\\.h:[0-9]+");
}

/* The other process may overwrite the index this end owns; the end keeps
 * going from its own copy and publishes it again. */
TEST(Fifo, OwnedIndexIsKeptPrivately)
{
   Ring ring(0, 0);
   QELFifo w = ring.End(QELFIFO_END_WRITER);
   QELFifo_Write(&w, "AB", 2);
   ring.indices[QELFIFO_WRITE_INDEX] = 6;           /* overwritten by the peer */
   EXPECT_EQ(QELFifo_FreeSpace(&w), 5u);
   QELFifo_Write(&w, "C", 1);
   EXPECT_EQ(ring.indices[QELFIFO_WRITE_INDEX], 3u);
   EXPECT_EQ(ring.Text().substr(0, 3), "ABC");

   QELFifo r = ring.End(QELFIFO_END_READER);
   char out[2] = {};
   QELFifo_ReadAvailable(&r, out, 1);
   ring.indices[QELFIFO_READ_INDEX] = 0;            /* overwritten by the peer */
   EXPECT_EQ(QELFifo_Available(&r), 2u);
   QELFifo_ReadAvailable(&r, out, 1);
   EXPECT_EQ(out[0], 'B');
   EXPECT_EQ(ring.indices[QELFIFO_READ_INDEX], 2u);
}

/* An index from the region that is not below the ring size is refused
 * before anything is copied. */
TEST(FifoDeathTest, OutOfRangeIndexFromTheRegion)
{
   {
      Ring ring(8, 0);
      QELFifo r = ring.End(QELFIFO_END_READER);
      EXPECT_DEATH(QELFifo_Available(&r), "VERIFY .*qelFifo\\.h");
      char out[4];
      EXPECT_DEATH(QELFifo_ReadAvailable(&r, out, 4), "VERIFY .*qelFifo\\.h");
   }
   {
      Ring ring(0, 1ull << 40);
      QELFifo w = ring.End(QELFIFO_END_WRITER);
      EXPECT_DEATH(QELFifo_FreeSpace(&w), "VERIFY .*qelFifo\\.h");
      EXPECT_DEATH(QELFifo_Write(&w, "A", 1), "VERIFY .*qelFifo\\.h");
   }
   {
      Ring ring(9, 0);
      EXPECT_DEATH(ring.End(QELFIFO_END_WRITER), "VERIFY .*qelFifo\\.h");
   }
}

} // namespace
