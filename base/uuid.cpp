/*
 * UUID text.
 */
#include "base/uuid.h"

#include "base/util.h"

#include <cstdio>

// Formats 16 UUID bytes as text in a new heap string, or returns NULL for a NULL input.
char *
UUID_ConvertToText(const uint8 *uuid)
{
   if (uuid == NULL) {
      return NULL;
   }
   // 32 hexadecimal digits, 4 hyphens and the terminator make 37.
   char *text = static_cast<char *>(UtilSafeMalloc(37));
   snprintf(text, 37,
            "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
            uuid[0], uuid[1], uuid[2], uuid[3], uuid[4], uuid[5], uuid[6], uuid[7],
            uuid[8], uuid[9], uuid[10], uuid[11], uuid[12], uuid[13], uuid[14],
            uuid[15]);
   return text;
}
