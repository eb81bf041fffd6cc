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
