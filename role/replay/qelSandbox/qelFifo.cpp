/*
 * The waiting read of FIFO A.
 */
#include "public/qelFifo.h"

#include "role/replay/qelSandbox/qelSandboxComm.h"

void
QELFifo_Read(QELFifo *fifo, void *dst, uint64 n)
{
   uint8 *out = (uint8 *)dst;
   for (;;) {
      uint64 k = QELFifo_ReadAvailable(fifo, out, n);
      out += k;
      n -= k;
      if (n == 0) {
         return;
      }
      QELSandboxComm_ReadCmd(n);
      ASSERT(QELFifo_Available(fifo) != 0);
   }
}

const uint8 *
QELFifo_PeekInPlace(QELFifo *fifo, uint64 n)
{
   ASSERT(fifo->end == QELFIFO_END_READER);
   ASSERT(fifo->own < fifo->size);
   if (n == 0 || n > fifo->size - fifo->own) {
      return NULL;
   }
   if (QELFifo_Available(fifo) < n) {
      QELSandboxComm_ReadCmd(n);
      if (QELFifo_Available(fifo) < n) {
         return NULL;
      }
   }
   return fifo->data + fifo->own;
}
