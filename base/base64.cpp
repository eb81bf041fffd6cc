/*
 * Base64 decoding (see base64.h).
 */
#include "base/base64.h"

#include <cstring>

// Turns padded Base64 text into bytes, one group of four characters at a time: each character is
// mapped to its 6-bit value, or -1 when invalid, and the four values are packed into 24 bits and
// split into up to three bytes.
static int
Value(char c)
{
   if (c >= 'A' && c <= 'Z') {
      return c - 'A';
   }
   if (c >= 'a' && c <= 'z') {
      return c - 'a' + 26;
   }
   if (c >= '0' && c <= '9') {
      return c - '0' + 52;
   }
   if (c == '+') {
      return 62;
   }
   if (c == '/') {
      return 63;
   }
   return -1;
}

Bool
Base64_Decode(const char *text, uint8 *out, size_t outSize, size_t *decodedLen)
{
   size_t len = strlen(text);
   *decodedLen = 0;
   if (len % 4 != 0) {
      return FALSE;
   }
   size_t n = 0;
   for (size_t i = 0; i < len; i += 4) {
      int v[4];
      int pad = 0;
      for (int k = 0; k < 4; k++) {
         char c = text[i + k];
         // Padding counts only in the last two places of the final group; elsewhere '=' reaches
         // Value, which rejects it.
         if (c == '=' && i + 4 == len && k >= 2) {
            pad++;
            v[k] = 0;
            continue;
         }
         if (pad > 0) {
            return FALSE;
         }
         v[k] = Value(c);
         if (v[k] < 0) {
            return FALSE;
         }
      }
      uint32 bits = (uint32)(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
      uint8 bytes[3] = { (uint8)(bits >> 16), (uint8)(bits >> 8), (uint8)bits };
      // Each '=' drops one byte: "TQ==" has pad 2 and yields the single byte 0x4D.
      for (int k = 0; k < 3 - pad; k++) {
         if (n >= outSize) {
            return FALSE;
         }
         out[n++] = bytes[k];
      }
   }
   *decodedLen = n;
   return TRUE;
}
