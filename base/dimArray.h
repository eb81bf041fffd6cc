/*
 * Dimensioned arrays: a growable array of fixed-size elements indexed by a
 * small id, with a bit vector of the ids in use. Elements are zeroed when
 * the array grows over them. The caller keeps the bits.
 */
#pragma once

#include "base/bitvector.h"
#include "base/vm_basic_types.h"

#include <cstddef>

typedef struct DimArray {
   size_t elemSize;
   uint32 count;       /* elements in use by index */
   uint32 capacity;    /* elements allocated */
   uint8 *data;
   BitVector *bits;    /* one bit per element of the capacity */
} DimArray;

/* An empty array of elemSize-byte elements; FALSE when its bit vector cannot be made. */
Bool DimArray_Init(DimArray *array, size_t elemSize);
void DimArray_Destroy(DimArray *array);
/* Grows (zeroing new elements) or shrinks the count; the capacity only grows. */
void DimArray_SetCount(DimArray *array, uint32 count);
/* Gives back the capacity above the count. */
void DimArray_Trim(DimArray *array);
/* The element at index, NULL at or past the count. */
void *DimArray_Get(const DimArray *array, uint32 index);
uint32 DimArray_Count(const DimArray *array);
BitVector *DimArray_Bits(const DimArray *array);
