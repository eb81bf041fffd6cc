/*
 * Pins down how the bounded formatting functions behave at the edge of their buffer, and how the
 * tokenizer walks a string. Cut output is reported in two ways: Str_Snprintf returns -1, while
 * Str_Sprintf returns the shortened length. The tokenizer keeps its place in an index owned by the
 * caller, who passes it to each call and frees each token.
 */
#include "base/str.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

TEST(Str, SnprintfFitsCutsAndTerminates)
{
   struct Case {
      const char *text;
      // Size handed to the function, not that of the buffer. It must stay below 32, because
      // buf[size] is read afterwards.
      size_t size;
      // Length without the terminator, or -1 when the text was cut.
      int result;
      const char *written;
   };
   // The euro sign takes three bytes. Size 4 holds it plus the terminator; size 3 leaves room for
   // only two of its bytes, so the whole character is dropped and the result is empty.
   const Case cases[] = {
      {"hello", 16, 5, "hello"},
      {"hello", 6, 5, "hello"},
      {"hello", 5, -1, "hell"},
      {"hello", 1, -1, ""},
      {"", 1, 0, ""},
      /* UTF-8 sequences are never split. */
      {"a\xc3\xa9", 4, 3, "a\xc3\xa9"},
      {"a\xc3\xa9", 3, -1, "a"},
      {"\xe2\x82\xac!", 4, -1, "\xe2\x82\xac"},
      {"\xe2\x82\xac!", 3, -1, ""},
      {"x\xe2\x82\xac", 3, -1, "x"},
      {"\xf0\x9f\x98\x80z", 5, -1, "\xf0\x9f\x98\x80"},
      {"\xf0\x9f\x98\x80z", 4, -1, ""},
      /* Bytes that are not UTF-8 are cut where they fall. */
      {"\xff\xfe\xfd", 3, -1, "\xff\xfe"},
   };
   for (const Case &c : cases) {
      char buf[32];
      // The fill makes a write at or past size visible.
      memset(buf, 'Z', sizeof buf);
      SCOPED_TRACE(testing::Message() << c.text << " size " << c.size);
      EXPECT_EQ(Str_Snprintf(buf, c.size, "%s", c.text), c.result);
      EXPECT_STREQ(buf, c.written);
      EXPECT_EQ(buf[c.size], 'Z'); /* nothing past size */
   }
   // With size 0 not even a terminator may be written.
   char untouched = 'Q';
   EXPECT_EQ(Str_Snprintf(&untouched, 0, "%s", "abc"), -1);
   EXPECT_EQ(untouched, 'Q');
}

TEST(Str, SprintfReturnsTheLengthWritten)
{
   char buf[8];
   EXPECT_EQ(Str_Sprintf(buf, sizeof buf, "%d-%d", 12, 34), 5);
   EXPECT_STREQ(buf, "12-34");
   // Of ten characters seven fit beside the terminator, and 7 is returned.
   EXPECT_EQ(Str_Sprintf(buf, sizeof buf, "%s", "0123456789"), 7);
   EXPECT_STREQ(buf, "0123456");
   /* Exactly full: the terminator takes the last byte. */
   char name[48];
   // 16 + 1 + 16 + 4 + 10 makes 47 characters, and the terminator fills byte 48.
   EXPECT_EQ(Str_Sprintf(name, sizeof name, "%016lx_%016lx_ID_%u", ~0ul, ~0ul, 1234567890u),
             47);
   EXPECT_STREQ(name, "ffffffffffffffff_ffffffffffffffff_ID_1234567890");
}

// Turns variable arguments into the va_list that Str_Vsnprintf takes; the result goes out through
// a pointer.
char *
Vformat(char *buf, size_t size, int *result, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   *result = Str_Vsnprintf(buf, size, fmt, args);
   va_end(args);
   return buf;
}

TEST(Str, VsnprintfCutsA256BytePiece)
{
   char piece[256];
   std::string longText(300, 'p');
   int result;
   Vformat(piece, sizeof piece, &result, "%s", longText.c_str());
   EXPECT_EQ(result, -1);
   EXPECT_EQ(strlen(piece), 255u);
}

TEST(StrUtil, GetNextToken)
{
   struct Case {
      const char *text;
      const char *delimiters;
      std::vector<std::string> tokens;
   };
   // Runs of delimiters yield no empty tokens, and each character of the delimiter string counts
   // by itself: "; =" splits at semicolon, blank or equals sign.
   const Case cases[] = {
      {"a,b,,c", ",", {"a", "b", "c"}},
      {",,lead,trail,,", ",", {"lead", "trail"}},
      {"", ",", {}},
      {",,,", ",", {}},
      {"one", ",", {"one"}},
      {"line 1\nline 2\n\nlast", "\n", {"line 1", "line 2", "last"}},
      {"k=v; x = y", "; =", {"k", "v", "x", "y"}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.text);
      unsigned int index = 0;
      std::vector<std::string> got;
      while (char *token = StrUtil_GetNextToken(&index, c.text, c.delimiters)) {
         got.push_back(token);
         free(token);
         // An index past the terminator would make the next call read outside the text, so the
         // loop stops at once.
         ASSERT_LE(index, strlen(c.text));
      }
      EXPECT_EQ(got, c.tokens);
      EXPECT_EQ(index, strlen(c.text));
   }
}

TEST(StrUtil, IndexStopsAtTheDelimiterAfterTheToken)
{
   const char *text = "DMESG line\npartial";
   unsigned int index = 0;
   // The token covers bytes 0 to 9, which leaves the index at 10, on the newline. The next call
   // skips it and stops at 18, on the terminator.
   char *token = StrUtil_GetNextToken(&index, text, "\n");
   EXPECT_STREQ(token, "DMESG line");
   EXPECT_EQ(text[index], '\n'); /* the line ended with a newline */
   free(token);
   token = StrUtil_GetNextToken(&index, text, "\n");
   EXPECT_STREQ(token, "partial");
   EXPECT_EQ(text[index], '\0'); /* this one did not */
   free(token);
   EXPECT_EQ(StrUtil_GetNextToken(&index, text, "\n"), nullptr);
   EXPECT_EQ(StrUtil_GetNextToken(NULL, text, "\n"), nullptr);
}

} // namespace
