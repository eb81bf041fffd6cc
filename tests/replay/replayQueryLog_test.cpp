/*
 * The log line of a completed query for each query type.
 */
#include "role/replay/replayFifo.h"
#include "tests/replay/replayTestEnv.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

/* A result buffer whose u64 fields are 1000 + i and whose first u32 is 5. */
struct Result {
   // Room for eleven 8-byte fields, as many values as the pipelineStats line prints.
   uint8 bytes[88];
   Result()
   {
      for (uint32 i = 0; i < 11; i++) {
         uint64 v = 1000 + i;
         // Field i starts at byte 8 * i, so the last value, 1010, fills bytes 80 to 87.
         memcpy(bytes + 8 * i, &v, 8);
      }
   }
   // Overwrites four bytes, leaves the rest of the pattern alone and returns the object, so a
   // table entry can adjust a temporary in place. U32(8, 1) replaces the first four bytes of field
   // 1, which the tsDisjoint case then expects as disjoint=1.
   Result &U32(uint32 offset, uint32 v)
   {
      memcpy(bytes + offset, &v, 4);
      return *this;
   }
};

TEST(ReplayQueryLog, OneLinePerTypeWithItsFields)
{
   struct Case { uint32 type; Result result; const char *line; };
   const Case cases[] = {
      { 0, Result().U32(0, 5), "occ query 42 samplesRenderer=5" },
      { 1, Result(), "ts query 42 timestamp=1000" },
      { 2, Result().U32(8, 1), "tsDisjoint query 42 realFrequency=1000 disjoint=1" },
      { 3, Result(),
        "pipelineStats query 42 iaVertices=1000 iaPrimitives=1001 vsInvocations=1002 "
        "gsInvocations=1003 gsPrimitives=1004 cInvocations=1005 cPrimitives=1006 "
        "psInvocations=1007 hsInvocations=1008 dsInvocations=1009 csInvocations=1010" },
      { 4, Result().U32(0, 0), "occPred query 42 anySamplesRenderer=0" },
      { 5, Result(),
        "StreamoutputStats query 42 numPrimitivesWritten=1000 numPrimitivesRequired=1001" },
      { 11, Result(),
        "StreamoutputStatsStream3 query 42 numPrimitivesWritten=1000 numPrimitivesRequired=1001" },
      { 6, Result().U32(0, 1), "StreamOverflowPredicate query 42 overflowed=1" },
      { 12, Result().U32(0, 0), "StreamOverflowPredicateStream0 query 42 overflowed=0" },
      { 7, Result(), "occ64 query 42 samplesRenderer=1000" },
   };
   for (const Case &c : cases) {
      // A new capture per case keeps the lines of earlier types out of the count of exactly one.
      LevelLogCapture log;
      ReplayFifo_LogQueryResult(42, c.type, c.result.bytes);
      log.Stop();
      std::vector<LoggedLine> lines = log.Lines();
      ASSERT_EQ(lines.size(), 1u) << c.type << log.All();
      EXPECT_EQ(lines[0].text, c.line);
      EXPECT_EQ(lines[0].level, (uint32)LOG_LEVEL_WARNING);
   }
   LevelLogCapture log;
   // A type the log does not know is passed over in silence: neither 16 nor the largest uint32 may
   // print a line.
   ReplayFifo_LogQueryResult(42, 16, Result().bytes);
   ReplayFifo_LogQueryResult(42, 0xFFFFFFFFu, Result().bytes);
   log.Stop();
   EXPECT_TRUE(log.Lines().empty()) << log.All();
}

} // namespace
