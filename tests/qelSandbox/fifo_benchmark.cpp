/*
 * Throughput of the byte ring: a writer end and a reader end over one
 * 32 MiB ring, records of a fixed size written and read in turn, so every
 * wrap-around of the ring is crossed.
 */
#include "public/qelFifo.h"
#include "public/qelSandboxProtocol.h"

#include <benchmark/benchmark.h>

#include <vector>

static void
BM_FifoWriteRead(benchmark::State &state)
{
   uint64 size = QEL_REGION_FIFO_A_SIZE;
   std::vector<uint8> ring(size);
   uint64 indices[2] = { 0, 0 };
   QELFifo writer, reader;
   QELFifo_Init(&writer, indices, ring.data(), size, QELFIFO_END_WRITER);
   QELFifo_Init(&reader, indices, ring.data(), size, QELFIFO_END_READER);
   uint64 n = (uint64)state.range(0);
   std::vector<uint8> in(n, 0x5A), out(n);
   for (auto _ : state) {
      QELFifo_Write(&writer, in.data(), n);
      QELFifo_ReadAvailable(&reader, out.data(), n);
      benchmark::DoNotOptimize(out.data());
   }
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}
BENCHMARK(BM_FifoWriteRead)->Arg(8)->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20);
