/*
 * Dimensioned arrays (see dimArray.h).
 */
#include "base/dimArray.h"

#include "base/util.h"

#include <cstdlib>
#include <cstring>

// Keeps the elements in one heap block sized by the capacity, while the count limits what callers
// can reach. Growing past the capacity goes through Resize, which keeps the bit vector in step
// with the block; a smaller count leaves the block alone until DimArray_Trim. Pointers from
// DimArray_Get lead into that block, so a later resize or trim can invalidate them.
Bool
DimArray_Init(DimArray *array, size_t elemSize)
{
   memset(array, 0, sizeof *array);
   array->elemSize = elemSize;
   array->bits = BitVector_Alloc(1);
   return array->bits != NULL;
}

void
DimArray_Destroy(DimArray *array)
{
   free(array->data);
   if (array->bits != NULL) {
      BitVector_Free(array->bits);
   }
   memset(array, 0, sizeof *array);
}

static void
Resize(DimArray *array, uint32 capacity)
{
   array->data = (uint8 *)UtilSafeRealloc1(array->data, (size_t)capacity * array->elemSize);
   if (capacity > array->capacity) {
      memset(array->data + (size_t)array->capacity * array->elemSize, 0,
             (size_t)(capacity - array->capacity) * array->elemSize);
   }
   VERIFY(BitVector_Resize(&array->bits, capacity > 0 ? capacity : 1));
   array->capacity = capacity;
}

void
DimArray_SetCount(DimArray *array, uint32 count)
{
   if (count > array->capacity) {
      Resize(array, count);
   } else if (count > array->count) {
      // These elements may hold values from before a shrink: going from 8 to 3 and back to 6
      // clears elements 3 to 5.
      memset(array->data + (size_t)array->count * array->elemSize, 0,
             (size_t)(count - array->count) * array->elemSize);
   }
   array->count = count;
}

void
DimArray_Trim(DimArray *array)
{
   if (array->capacity == array->count) {
      return;
   }
   // Freed here because Resize would ask the allocator for zero bytes.
   if (array->count == 0) {
      free(array->data);
      array->data = NULL;
      array->capacity = 0;
      VERIFY(BitVector_Resize(&array->bits, 1));
      return;
   }
   Resize(array, array->count);
}

void *
DimArray_Get(const DimArray *array, uint32 index)
{
   return index < array->count ? array->data + (size_t)index * array->elemSize : NULL;
}

uint32
DimArray_Count(const DimArray *array)
{
   return array->count;
}

BitVector *
DimArray_Bits(const DimArray *array)
{
   return array->bits;
}
