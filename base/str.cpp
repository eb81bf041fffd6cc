/*
 * Bounded string formatting and tokenising.
 */
#include "base/str.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/*
 * The output was cut after keep bytes: drop a trailing UTF-8 sequence that
 * lost some of its bytes.
 */
void
TrimPartialSequence(char *buf, size_t keep)
{
   // Steps back over continuation bytes (10xxxxxx) to the byte that leads them. With E2 82 kept of
   // the three-byte E2 82 AC, back is 1 and the lead asks for 3 bytes; 2 < 3, so the string is
   // ended at E2.
   size_t back = 0;
   size_t i = keep;
   while (i > 0 && back < 4 && ((unsigned char)buf[i - 1] & 0xC0) == 0x80) {
      i--;
      back++;
   }
   if (i == 0) {
      return;
   }
   unsigned char lead = (unsigned char)buf[i - 1];
   size_t need;
   if ((lead & 0xE0) == 0xC0) {
      need = 2;
   } else if ((lead & 0xF0) == 0xE0) {
      need = 3;
   } else if ((lead & 0xF8) == 0xF0) {
      need = 4;
   } else {
      return; /* ASCII or not UTF-8: nothing to repair */
   }
   if (back + 1 < need) {
      buf[i - 1] = '\0';
   }
}

} // namespace

int
Str_Vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
   va_list copy;
   // vsnprintf uses up the list it is given, so it works on a copy and the caller's args stays
   // usable.
   va_copy(copy, args);
   int n = vsnprintf(buf, size, fmt, copy);
   va_end(copy);
   if (n < 0) {
      if (size > 0) {
         buf[0] = '\0';
      }
      return -1;
   }
   // n excludes the terminator, so n == size is already too long: 8 characters into 8 bytes keep
   // 7.
   if ((size_t)n >= size) {
      if (size > 0) {
         TrimPartialSequence(buf, size - 1);
      }
      return n == 0 ? 0 : -1;
   }
   return n;
}

int
Str_Snprintf(char *buf, size_t size, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   int n = Str_Vsnprintf(buf, size, fmt, args);
   va_end(args);
   return n;
}

int
Str_Sprintf(char *buf, size_t size, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   int n = Str_Vsnprintf(buf, size, fmt, args);
   va_end(args);
   if (n >= 0) {
      return n;
   }
   // After a cut n is only -1, so the length is measured in the trimmed buffer.
   return size > 0 ? (int)strlen(buf) : 0;
}

char *
StrUtil_GetNextToken(unsigned int *index, const char *str, const char *delimiters)
{
   if (index == NULL || str == NULL || delimiters == NULL) {
      return NULL;
   }
   size_t len = strlen(str);
   size_t start = *index;
   // An index past the end is pulled back to the terminator, before strspn could read beyond the
   // string.
   if (start >= len) {
      *index = (unsigned int)len;
      return NULL;
   }
   // For ",,ab,c" with "," and index 0, start becomes 2, the token is "ab" and the index is left
   // at 4, the comma that the next call skips.
   start += strspn(str + start, delimiters);
   if (str[start] == '\0') {
      *index = (unsigned int)start;
      return NULL;
   }
   size_t tokenLen = strcspn(str + start, delimiters);
   char *token = static_cast<char *>(malloc(tokenLen + 1));
   if (token == NULL) {
      return NULL;
   }
   memcpy(token, str + start, tokenLen);
   token[tokenLen] = '\0';
   *index = (unsigned int)(start + tokenLen);
   return token;
}
