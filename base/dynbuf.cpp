/*
 * The growing byte buffer (see dynbuf.h).
 */
#include "base/dynbuf.h"

#include "base/util.h"

#include <cstdlib>
#include <cstring>

// Collects bytes in a heap block that doubles as it fills, then hands it over through a detach
// call, which leaves the buffer empty and reusable.
void
DynBuf_Init(DynBuf *b)
{
   b->data = NULL;
   b->size = 0;
   b->allocated = 0;
}

void
DynBuf_Destroy(DynBuf *b)
{
   free(b->data);
   DynBuf_Init(b);
}

Bool
DynBuf_Append(DynBuf *b, const void *data, size_t size)
{
   // This bound keeps both the sum and the doubling below from wrapping. Appending 300 bytes to an
   // empty buffer allocates 512.
   VERIFY(size <= SIZE_MAX / 2 - b->size);
   if (b->size + size > b->allocated) {
      size_t allocated = b->allocated != 0 ? b->allocated : 256;
      while (allocated < b->size + size) {
         allocated *= 2;
      }
      b->data = (char *)UtilSafeRealloc1(b->data, allocated);
      b->allocated = allocated;
   }
   if (size != 0) {
      memcpy(b->data + b->size, data, size);
   }
   b->size += size;
   return TRUE;
}

void *
DynBuf_Detach(DynBuf *b)
{
   void *data = b->data;
   DynBuf_Init(b);
   return data;
}

char *
DynBuf_DetachString(DynBuf *b)
{
   DynBuf_Append(b, "", 1);
   return (char *)DynBuf_Detach(b);
}
