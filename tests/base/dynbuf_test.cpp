/*
 * The growing byte buffer: appends across growth keep every byte, and the
 * detached forms hand the caller a block it frees.
 */
#include "base/dynbuf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

TEST(DynBuf, AppendsAcrossGrowthKeepEveryByte)
{
   DynBuf b;
   DynBuf_Init(&b);
   std::string expected;
   for (int i = 0; i < 1000; i++) {
      // Pieces run from "0," to "999,", 2 to 4 bytes long and 3890 bytes in all, so appends meet
      // the end of the allocated block at varying positions.
      std::string piece = std::to_string(i) + ",";
      ASSERT_TRUE(DynBuf_Append(&b, piece.data(), piece.size()));
      expected += piece;
   }
   ASSERT_EQ(b.size, expected.size());
   EXPECT_GE(b.allocated, b.size);
   // The size is passed explicitly because the raw data need not end in a NUL.
   EXPECT_EQ(std::string(b.data, b.size), expected);
   DynBuf_Destroy(&b);
   EXPECT_EQ(b.data, nullptr);
   EXPECT_EQ(b.size, 0u);
}

TEST(DynBuf, DetachHandsOverTheBytesAndEmptiesTheBuffer)
{
   struct Case {
      const char *appended;
      const char *string;
   } cases[] = { { "", "" }, { "abc", "abc" } };
   // Detaching as a string gives an allocated, terminated string even when nothing was appended,
   // while DynBuf_Detach below returns NULL for an empty buffer.
   for (const Case &c : cases) {
      DynBuf b;
      DynBuf_Init(&b);
      DynBuf_Append(&b, c.appended, strlen(c.appended));
      char *s = DynBuf_DetachString(&b);
      ASSERT_NE(s, nullptr);
      EXPECT_STREQ(s, c.string);
      EXPECT_EQ(b.data, nullptr);
      EXPECT_EQ(b.size, 0u);
      free(s);
   }
   DynBuf b;
   DynBuf_Init(&b);
   EXPECT_EQ(DynBuf_Detach(&b), nullptr) << "nothing appended, nothing handed over";
   DynBuf_Append(&b, "xy", 2);
   void *raw = DynBuf_Detach(&b);
   EXPECT_EQ(memcmp(raw, "xy", 2), 0);
   free(raw);
}
