/*
 * The waiting read of FIFO A.
 */
#include "public/qelFifo.h"

#include "role/replay/qelSandbox/qelSandboxComm.h"

// Gives the reader of the FIFO its bytes, waiting for the host when too few are there. Both calls
// publish the read position before they wait in QELSandboxComm_ReadCmd, so the host can reuse
// consumed space. QELFifo_Read copies and loops over partial reads; the peek returns pointers and
// leaves the read position where it was.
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
      /* The host sees everything taken so far before this waits for it. */
      QELFifo_PublishRead(fifo);
      QELSandboxComm_ReadCmd(n);
      ASSERT(QELFifo_Available(fifo) != 0);
   }
}

Bool
QELFifo_PeekInPlace(QELFifo *fifo, uint64 n, QELFifoPieces *pieces)
{
   ASSERT(fifo->end == QELFIFO_END_READER);
   ASSERT(fifo->own < fifo->size);
   *pieces = QELFifoPieces{};
   if (n == 0 || n >= fifo->size) {
      return FALSE;
   }
   if (QELFifo_Available(fifo) < n) {
      QELFifo_PublishRead(fifo);
      QELSandboxComm_ReadCmd(n);
      if (QELFifo_Available(fifo) < n) {
         return FALSE;
      }
   }
   // With size 16, own 12 and n 6, tail is 4: four bytes at data + 12, then two at data.
   uint64 tail = fifo->size - fifo->own;
   pieces->first = fifo->data + fifo->own;
   pieces->firstBytes = n < tail ? n : tail;
   if (n > tail) {
      pieces->second = fifo->data;
      pieces->secondBytes = n - tail;
   }
   return TRUE;
}
