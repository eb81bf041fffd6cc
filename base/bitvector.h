/*
 * Bit vectors of a fixed number of bits, all clear when allocated.
 * A bit index at or beyond the size ends in VERIFY.
 */
#pragma once

#include "base/vm_basic_types.h"

typedef struct BitVector BitVector;

/* NULL when memory is exhausted. */
BitVector *BitVector_Alloc(uint32 numBits);
/* Ends the process when memory is exhausted. */
BitVector *BitVector_SafeAlloc(uint32 numBits);
void BitVector_Free(BitVector *bv);
/* Changes the size; new bits are clear. FALSE (unchanged) when memory is exhausted. */
Bool BitVector_Resize(BitVector **bv, uint32 numBits);

uint32 BitVector_NumBits(const BitVector *bv);
void BitVector_Set(BitVector *bv, uint32 index);
void BitVector_Clear(BitVector *bv, uint32 index);
Bool BitVector_Test(const BitVector *bv, uint32 index);
/* Set or clear a bit and return its previous value. */
Bool BitVector_TestAndSet(BitVector *bv, uint32 index);
Bool BitVector_TestAndClear(BitVector *bv, uint32 index);
void BitVector_SetAll(BitVector *bv);
void BitVector_ClearAll(BitVector *bv);
uint32 BitVector_NumBitsSet(const BitVector *bv);
/* The lowest index >= start whose bit equals value; -1 when there is none. */
int64 BitVector_NextBit(const BitVector *bv, uint32 start, Bool value);
