/*
 * CityHash64, version 1.1. Input bytes are read as little-endian words
 * whatever their alignment.
 */
#include "base/cityhash.h"

#include <cstring>
#include <utility>

namespace {

// Computes a 64-bit non-cryptographic hash by picking a routine by length: inputs up to 16, 32 and
// 64 bytes have their own mixers, and longer input runs a loop over 64-byte chunks. The short
// routines read from both ends, so their reads may overlap but cover every byte without padding.
// The constants, rotation counts and order of steps define the result, so changing one changes the
// hash values.
const uint64 k0 = 0xc3a5c85c97cb3127ULL;
const uint64 k1 = 0xb492b66fbe98f273ULL;
const uint64 k2 = 0x9ae16a3b2f90404fULL;
const uint64 kMul = 0x9ddfea08eb382d69ULL;

inline uint64
Fetch64(const uint8 *p)
{
   uint64 v;
   memcpy(&v, p, sizeof v);
   return v;
}

inline uint32
Fetch32(const uint8 *p)
{
   uint32 v;
   memcpy(&v, p, sizeof v);
   return v;
}

inline uint64
Rotate(uint64 val, int shift)
{
   // Shift 0 is handled apart because shifting a 64-bit value by 64 is undefined.
   return shift == 0 ? val : ((val >> shift) | (val << (64 - shift)));
}

inline uint64
ShiftMix(uint64 val)
{
   return val ^ (val >> 47);
}

inline uint64
HashLen16(uint64 u, uint64 v, uint64 mul)
{
   uint64 a = (u ^ v) * mul;
   a ^= a >> 47;
   uint64 b = (v ^ a) * mul;
   b ^= b >> 47;
   return b * mul;
}

inline uint64
HashLen16(uint64 u, uint64 v)
{
   return HashLen16(u, v, kMul);
}

uint64
HashLen0to16(const uint8 *s, size_t len)
{
   if (len >= 8) {
      // The length enters the multiplier, so equal words from inputs of different length mix
      // differently; adding an even number keeps it odd.
      uint64 mul = k2 + len * 2;
      uint64 a = Fetch64(s) + k2;
      // At length 10 the two words cover bytes 0 to 7 and 2 to 9.
      uint64 b = Fetch64(s + len - 8);
      uint64 c = Rotate(b, 37) * mul + a;
      uint64 d = (Rotate(a, 25) + b) * mul;
      return HashLen16(c, d, mul);
   }
   if (len >= 4) {
      uint64 mul = k2 + len * 2;
      uint64 a = Fetch32(s);
      return HashLen16(len + (a << 3), Fetch32(s + len - 4), mul);
   }
   if (len > 0) {
      // First, middle and last reach every byte of a 1 to 3 byte input; at length 2 the middle and
      // last are the same byte.
      uint8 a = s[0];
      uint8 b = s[len >> 1];
      uint8 c = s[len - 1];
      uint32 y = (uint32)a + ((uint32)b << 8);
      uint32 z = (uint32)len + ((uint32)c << 2);
      return ShiftMix(y * k2 ^ z * k0) * k2;
   }
   return k2;
}

uint64
HashLen17to32(const uint8 *s, size_t len)
{
   uint64 mul = k2 + len * 2;
   uint64 a = Fetch64(s) * k1;
   uint64 b = Fetch64(s + 8);
   uint64 c = Fetch64(s + len - 8) * mul;
   uint64 d = Fetch64(s + len - 16) * k2;
   return HashLen16(Rotate(a + b, 43) + Rotate(c, 30) + d,
                    a + Rotate(b + k2, 18) + c, mul);
}

uint64
HashLen33to64(const uint8 *s, size_t len)
{
   uint64 mul = k2 + len * 2;
   uint64 a = Fetch64(s) * k2;
   uint64 b = Fetch64(s + 8);
   uint64 c = Fetch64(s + len - 24);
   uint64 d = Fetch64(s + len - 32);
   uint64 e = Fetch64(s + 16) * k2;
   uint64 f = Fetch64(s + 24) * 9;
   uint64 g = Fetch64(s + len - 8);
   uint64 h = Fetch64(s + len - 16) * mul;
   uint64 u = Rotate(a + g, 43) + (Rotate(b, 30) + c) * 9;
   uint64 v = ((a + g) ^ d) + f + 1;
   // A multiplication mixes its high bits best; the byte swap moves them to the low end, where the
   // following steps can spread them.
   uint64 w = __builtin_bswap64((u + v) * mul) + h;
   uint64 x = Rotate(e + f, 42) + c;
   uint64 y = (__builtin_bswap64((v + w) * mul) + g) * mul;
   uint64 z = e + f + c;
   a = __builtin_bswap64((x + z) * mul + y) + b;
   b = ShiftMix((z + a) * mul + d + h) * mul;
   return b + x;
}

// Folds four words and two seeds into a pair with additions and rotations only; the stronger
// mixing is left to HashLen16 at the end.
std::pair<uint64, uint64>
WeakHashLen32WithSeeds(uint64 w, uint64 x, uint64 y, uint64 z, uint64 a, uint64 b)
{
   a += w;
   b = Rotate(b + a + z, 21);
   uint64 c = a;
   a += x;
   a += y;
   b += Rotate(a, 44);
   return std::make_pair(a + z, b + c);
}

std::pair<uint64, uint64>
WeakHashLen32WithSeeds(const uint8 *s, uint64 a, uint64 b)
{
   return WeakHashLen32WithSeeds(Fetch64(s), Fetch64(s + 8), Fetch64(s + 16),
                                 Fetch64(s + 24), a, b);
}

} // namespace

uint64
CityHash64(const void *buf, size_t len)
{
   const uint8 *s = static_cast<const uint8 *>(buf);

   if (len <= 16) {
      return HashLen0to16(s, len);
   }
   if (len <= 32) {
      return HashLen17to32(s, len);
   }
   if (len <= 64) {
      return HashLen33to64(s, len);
   }

   /* Keep 56 bytes of state: v, w, x, y and z. */
   uint64 x = Fetch64(s + len - 40);
   uint64 y = Fetch64(s + len - 16) + Fetch64(s + len - 56);
   uint64 z = HashLen16(Fetch64(s + len - 48) + len, Fetch64(s + len - 24));
   std::pair<uint64, uint64> v = WeakHashLen32WithSeeds(s + len - 64, len, z);
   std::pair<uint64, uint64> w = WeakHashLen32WithSeeds(s + len - 32, y + k1, x);
   x = x * k1 + Fetch64(s);

   /* Process 64-byte chunks; the tail was folded in above. */
   size_t left = (len - 1) & ~(size_t)63;
   // The count comes from len - 1, so 128 bytes make one pass and 129 make two. Since len is above
   // 64 here, the first pass always has a full chunk.
   do {
      x = Rotate(x + y + v.first + Fetch64(s + 8), 37) * k1;
      y = Rotate(y + v.second + Fetch64(s + 48), 42) * k1;
      x ^= w.second;
      y += v.first + Fetch64(s + 40);
      z = Rotate(z + w.first, 33) * k1;
      // The new v needs the old w.first, so it is computed before w is replaced.
      v = WeakHashLen32WithSeeds(s, v.second * k1, x + w.first);
      w = WeakHashLen32WithSeeds(s + 32, z + w.second, y + Fetch64(s + 16));
      std::swap(z, x);
      s += 64;
      left -= 64;
   } while (left != 0);
   return HashLen16(HashLen16(v.first, w.first) + ShiftMix(y) * k1 + z,
                    HashLen16(v.second, w.second) + x);
}
