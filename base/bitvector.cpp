/*
 * Bit vectors (see bitvector.h).
 */
#include "base/bitvector.h"

#include "base/util.h"

#include <cstdlib>
#include <cstring>

// Keeps a bit array in a single heap block, a bit count followed by 64-bit words, with bit i in
// word i / 64 at position i % 64. Single-bit calls check the index first. Counting and growing
// work on whole words, so they rely on the unused high bits of the last word being zero, which
// allocation, resizing and setting all bits maintain.
struct BitVector {
   uint32 numBits;
   uint64 words[];
};

namespace {

size_t
WordsFor(uint32 numBits)
{
   // Widened before the addition, so a count near 2^32 does not wrap; 65 bits give 2 words.
   return ((size_t)numBits + 63) / 64;
}

size_t
BytesFor(uint32 numBits)
{
   return sizeof(BitVector) + WordsFor(numBits) * sizeof(uint64);
}

void
CheckIndex(const BitVector *bv, uint32 index)
{
   VERIFY(bv != NULL && index < bv->numBits);
}

/* Bits past numBits in the last word stay clear. */
void
ClearTail(BitVector *bv)
{
   // With 70 bits, used is 6 and the mask keeps the low 6 bits of word 1. A multiple of 64 has no
   // spare bits, and zero bits have no last word to touch.
   uint32 used = bv->numBits % 64;
   if (used != 0) {
      bv->words[WordsFor(bv->numBits) - 1] &= (1ull << used) - 1;
   }
}

}  // namespace

BitVector *
BitVector_Alloc(uint32 numBits)
{
   BitVector *bv = static_cast<BitVector *>(calloc(1, BytesFor(numBits)));
   if (bv != NULL) {
      bv->numBits = numBits;
   }
   return bv;
}

BitVector *
BitVector_SafeAlloc(uint32 numBits)
{
   BitVector *bv = BitVector_Alloc(numBits);
   if (bv == NULL) {
      Panic("BitVector: out of memory allocating %u bits\n", numBits);
   }
   return bv;
}

void
BitVector_Free(BitVector *bv)
{
   free(bv);
}

Bool
BitVector_Resize(BitVector **bv, uint32 numBits)
{
   VERIFY(bv != NULL && *bv != NULL);
   uint32 oldBits = (*bv)->numBits;
   // realloc may move the block, so the caller's pointer is replaced only after success.
   BitVector *grown = static_cast<BitVector *>(realloc(*bv, BytesFor(numBits)));
   if (grown == NULL) {
      return FALSE;
   }
   size_t oldWords = WordsFor(oldBits);
   size_t newWords = WordsFor(numBits);
   if (newWords > oldWords) {
      memset(&grown->words[oldWords], 0, (newWords - oldWords) * sizeof(uint64));
   }
   grown->numBits = numBits;
   // Shrinking can leave set bits past the new size, which a later growth would expose as set.
   ClearTail(grown);
   *bv = grown;
   return TRUE;
}

uint32
BitVector_NumBits(const BitVector *bv)
{
   VERIFY(bv != NULL);
   return bv->numBits;
}

void
BitVector_Set(BitVector *bv, uint32 index)
{
   CheckIndex(bv, index);
   bv->words[index / 64] |= 1ull << (index % 64);
}

void
BitVector_Clear(BitVector *bv, uint32 index)
{
   CheckIndex(bv, index);
   bv->words[index / 64] &= ~(1ull << (index % 64));
}

Bool
BitVector_Test(const BitVector *bv, uint32 index)
{
   CheckIndex(bv, index);
   return (bv->words[index / 64] >> (index % 64)) & 1;
}

Bool
BitVector_TestAndSet(BitVector *bv, uint32 index)
{
   Bool was = BitVector_Test(bv, index);
   BitVector_Set(bv, index);
   return was;
}

Bool
BitVector_TestAndClear(BitVector *bv, uint32 index)
{
   Bool was = BitVector_Test(bv, index);
   BitVector_Clear(bv, index);
   return was;
}

void
BitVector_SetAll(BitVector *bv)
{
   VERIFY(bv != NULL);
   memset(bv->words, 0xff, WordsFor(bv->numBits) * sizeof(uint64));
   ClearTail(bv);
}

void
BitVector_ClearAll(BitVector *bv)
{
   VERIFY(bv != NULL);
   memset(bv->words, 0, WordsFor(bv->numBits) * sizeof(uint64));
}

uint32
BitVector_NumBitsSet(const BitVector *bv)
{
   VERIFY(bv != NULL);
   uint32 n = 0;
   for (size_t i = 0; i < WordsFor(bv->numBits); i++) {
      n += (uint32)__builtin_popcountll(bv->words[i]);
   }
   return n;
}

int64
BitVector_NextBit(const BitVector *bv, uint32 start, Bool value)
{
   VERIFY(bv != NULL);
   for (size_t w = start / 64; w < WordsFor(bv->numBits); w++) {
      uint64 word = value ? bv->words[w] : ~bv->words[w];
      if (w == start / 64) {
         // Drops the bits below start, in the first word only.
         word &= ~0ull << (start % 64);
      }
      if (word != 0) {
         uint64 index = w * 64 + (uint64)__builtin_ctzll(word);
         // Inverting the last word turns its spare bits into ones, so a hit at or past the size
         // means no clear bit is left.
         return index < bv->numBits ? (int64)index : -1;
      }
   }
   return -1;
}
