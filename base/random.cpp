/*
 * Random numbers.
 */
#include "base/random.h"

#include <cerrno>
#include <sys/random.h>

Bool
Random_Crypto(size_t size, void *buffer)
{
   uint8 *p = static_cast<uint8 *>(buffer);
   size_t done = 0;
   if (size > 0 && buffer == NULL) {
      return FALSE;
   }
   while (done < size) {
      ssize_t n = getrandom(p + done, size - done, 0);
      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         return FALSE;
      }
      done += (size_t)n;
   }
   return TRUE;
}

/*
 * A 64-bit linear congruential state with a permuted 32-bit output
 * (xorshift, then a rotation chosen by the top bits). The output is taken
 * from the advanced state, so that small seeds do not start with zeros.
 */
uint32
Random_Fast(uint64 *state)
{
   uint64 next = *state * 6364136223846793005ull + 1442695040888963407ull;
   *state = next;
   uint32 xorshifted = (uint32)(((next >> 18) ^ next) >> 27);
   uint32 rot = (uint32)(next >> 59);
   return (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
}
