/*
 * spirvDynBuf.cpp --
 *
 *    Growable byte buffers of the SPIR-V toolkit.
 */

#include "hostops/shim/spirvDynBuf.h"

#include "base/util.h"
#include "public/qelMemMgr.h"

#include <cstdint>
#include <cstring>


void
SpirvDynBuf_Init(SpirvDynBuf *buf,  // OUT
                 uint32 pool,
                 size_t reserve)
{
   memset(buf, 0, sizeof *buf);
   buf->pool = pool;
   if (reserve != 0) {
      buf->data = (uint8 *)QELMM_SafeMalloc(pool, reserve);
      buf->allocated = reserve;
   }
}


void
SpirvDynBuf_Destroy(SpirvDynBuf *buf)
{
   if (buf->data != NULL) {
      QELMM_Free(buf->pool, buf->data);
   }
   buf->data = NULL;
   buf->size = 0;
   buf->allocated = 0;
}


Bool
SpirvDynBuf_Enlarge(SpirvDynBuf *buf,
                    size_t allocated)
{
   if (allocated <= buf->allocated) {
      return TRUE;
   }
   /* Double at least, so that appends cost amortised constant time. */
   size_t target = buf->allocated < 64 ? 64 : buf->allocated;
   while (target < allocated) {
      if (target > SIZE_MAX / 2) {
         target = allocated;
         break;
      }
      target *= 2;
   }
   uint8 *data = (uint8 *)QELMM_Realloc(buf->pool, buf->data, target);
   if (data == NULL) {
      return FALSE;
   }
   buf->data = data;
   buf->allocated = target;
   return TRUE;
}


Bool
SpirvDynBuf_Resize(SpirvDynBuf *buf,
                   size_t size)
{
   if (!SpirvDynBuf_Enlarge(buf, size)) {
      return FALSE;
   }
   buf->size = size;
   return TRUE;
}


Bool
SpirvDynBuf_Append(SpirvDynBuf *buf,
                   const void *bytes,
                   size_t length)
{
   if (length == 0) {
      return TRUE;
   }
   if (length > SIZE_MAX - buf->size || !SpirvDynBuf_Enlarge(buf, buf->size + length)) {
      return FALSE;
   }
   memcpy(buf->data + buf->size, bytes, length);
   buf->size += length;
   return TRUE;
}


void
SpirvDynBuf_SafeAppend(SpirvDynBuf *buf,
                       const void *bytes,
                       size_t length)
{
   VERIFY(SpirvDynBuf_Append(buf, bytes, length));
}


Bool
SpirvDynBuf_InsertGap(SpirvDynBuf *buf,
                      size_t offset,
                      size_t length)
{
   VERIFY(offset <= buf->size);
   if (length > SIZE_MAX - buf->size || !SpirvDynBuf_Enlarge(buf, buf->size + length)) {
      return FALSE;
   }
   memmove(buf->data + offset + length, buf->data + offset, buf->size - offset);
   buf->size += length;
   return TRUE;
}
