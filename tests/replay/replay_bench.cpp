/*
 * Records per second through the replay loop: batches of records in a
 * 32 MiB ring in memory replayed into a handler that does nothing, next to
 * the same bytes copied out of the ring with plain memcpy (once for the
 * whole batch, and record by record).
 */
#include "main/qelLocks.h"
#include "main/qelThread.h"
#include "public/qelMemMgr.h"
#include "public/qelReplayProtocol.h"
#include "public/qelSandboxProtocol.h"
#include "role/replay/qelReplay.h"
#include "role/replay/replayFifo.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// A whole batch is queued before anything reads it, so it must fit in the empty ring: at 64
// payload words that is 65536 * (8 + 256) = 17301504 bytes.
constexpr uint32 kRecordsPerBatch = 65536;

uint32
DoNothing(const void *payload, uint32 bytes)
{
   benchmark::DoNotOptimize(payload);
   benchmark::DoNotOptimize(bytes);
   return REPLAYFIFO_CMD_DONE;
}

// One thread plays both ends: writer and reader share the same data and index pair, so what Queue
// writes is at once there for the replay or the copies to take.
struct Bench {
   std::vector<uint8> data = std::vector<uint8>(QEL_REGION_FIFO_A_SIZE);
   uint64 indices[2] = { 0, 0 };
   QELFifo writer = {}, reader = {};

   Bench()
   {
      QELLocks_Init();
      QELMemMgrInitPoolData();
      QELMemMgr_PowerOn();
      // The benchmark thread itself calls ReplayFifo_Run, so it is registered as the SVGA thread
      // and takes the GL lock here, keeping it from then on.
      QELThread_SetSVGAThreadID(VThread_CurID());
      QELGL_Lock();
      QELFifo_Init(&writer, indices, data.data(), data.size(), QELFIFO_END_WRITER);
      QELFifo_Init(&reader, indices, data.data(), data.size(), QELFIFO_END_READER);
      QELReplay_Setup(&reader);
      Patch(QELREPLAY_CONTROL_TIMESTAMP, DoNothing);
      Patch(1152 - REPLAYFIFO_3D_SLOT_BIAS, DoNothing);
   }

   // Handlers are looked up in a dispatch page exposed as const, so the store has to sit between
   // the call that lifts the page protection and the one that restores it.
   static void Patch(uint32 slot, ReplayFifoCmdFunc handler)
   {
      ReplayFifoCmdFunc *page = const_cast<ReplayFifoCmdFunc *>(ReplayFifo_GetDispatchPage());
      QELHost_MemProtect(page, REPLAYFIFO_PAGE_SIZE, FALSE);
      page[slot] = handler;
      QELHost_MemProtect(page, REPLAYFIFO_PAGE_SIZE, TRUE);
   }

   /* A batch of records with the given header and payload length. */
   void Queue(uint32 id, uint32 size, uint32 payloadBytes)
   {
      // Only the first 8 bytes are overwritten by the header; the payload stays 0x5A.
      std::vector<uint8> record(8 + payloadBytes, 0x5A);
      QELReplayCmdHeader header = { id, size };
      memcpy(record.data(), &header, sizeof header);
      for (uint32 i = 0; i < kRecordsPerBatch; i++) {
         QELFifo_Write(&writer, record.data(), record.size());
      }
   }
};

Bench &
TheBench()
{
   // Built on first use and shared by all the benchmarks, so ring positions carry over from one to
   // the next and each iteration must consume the batch it queued.
   static Bench bench;
   return bench;
}

/* range(0) == 0: Timestamp control records (8 + 8 bytes); else a 3D record of that many words. */
void
Record(const benchmark::State &state, uint32 *id, uint32 *size, uint32 *payload)
{
   // The size field means a command number for control records but a word count for 3D ones: 64
   // gives id 1152, size 64 and 256 payload bytes.
   uint32 words = (uint32)state.range(0);
   *id = words == 0 ? QELREPLAY_CONTROL_CMD_ID : 1152;
   *size = words == 0 ? (uint32)QELREPLAY_CONTROL_TIMESTAMP : words;
   *payload = words == 0 ? 8 : 4 * words;
}

void
BM_ReplayRecords(benchmark::State &state)
{
   Bench &b = TheBench();
   uint32 id, size, payload;
   Record(state, &id, &size, &payload);
   for (auto _ : state) {
      state.PauseTiming();
      b.Queue(id, size, payload);
      state.ResumeTiming();
      ReplayFifo_Run();
   }
   // Checked once after the loop, since leftover records would mean the timed runs did less work
   // than the counters claim.
   if (ReplayFifo_CmdFifoAvailable() != 0 || QELThread_HasPendingActions()) {
      state.SkipWithError("records left unreplayed");
   }
   state.SetItemsProcessed((int64_t)state.iterations() * kRecordsPerBatch);
   state.SetBytesProcessed((int64_t)state.iterations() * kRecordsPerBatch * (8 + payload));
}

void
BM_MemcpyBatch(benchmark::State &state)
{
   Bench &b = TheBench();
   uint32 id, size, payload;
   Record(state, &id, &size, &payload);
   uint64 bytes = (uint64)kRecordsPerBatch * (8 + payload);
   std::vector<uint8> out(bytes);
   for (auto _ : state) {
      state.PauseTiming();
      b.Queue(id, size, payload);
      // The reader's position is taken after queueing and outside the timing; it is where this
      // batch starts.
      uint64 r = b.reader.own;
      state.ResumeTiming();
      /* The batch never wraps within a 32 MiB ring that starts it at r when it fits. */
      uint64 first = std::min(bytes, b.data.size() - r);
      // Two copies cover a batch that crosses the ring's end. With 264-byte records and r =
      // 17301504, first is 16252928 and the remaining 1048576 bytes come from offset 0.
      memcpy(out.data(), b.data.data() + r, first);
      memcpy(out.data() + first, b.data.data(), bytes - first);
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
      state.PauseTiming();
      // The memcpy above leaves the reader's index alone, so this untimed read consumes the batch
      // and makes room for the next Queue.
      QELFifo_ReadAvailable(&b.reader, out.data(), bytes);
      state.ResumeTiming();
   }
   state.SetItemsProcessed((int64_t)state.iterations() * kRecordsPerBatch);
   state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}

void
BM_MemcpyPerRecord(benchmark::State &state)
{
   Bench &b = TheBench();
   uint32 id, size, payload;
   Record(state, &id, &size, &payload);
   std::vector<uint8> header(8), body(payload);
   for (auto _ : state) {
      state.PauseTiming();
      b.Queue(id, size, payload);
      uint64 r = b.reader.own;
      state.ResumeTiming();
      // Masking replaces a modulo and works only because the ring size is a power of two.
      const uint64 mask = b.data.size() - 1;
      for (uint32 i = 0; i < kRecordsPerBatch; i++) {
         // No split is needed here: records of 16 or 264 bytes keep every header on a multiple of
         // 8, so it cannot straddle the ring's end. The payload can.
         memcpy(header.data(), b.data.data() + r, 8);
         r = (r + 8) & mask;
         uint64 first = std::min<uint64>(payload, b.data.size() - r);
         memcpy(body.data(), b.data.data() + r, first);
         memcpy(body.data() + first, b.data.data(), payload - first);
         r = (r + payload) & mask;
         benchmark::DoNotOptimize(header.data());
         benchmark::DoNotOptimize(body.data());
      }
      state.PauseTiming();
      std::vector<uint8> sink((uint64)kRecordsPerBatch * (8 + payload));
      // Only the local r moved in the loop; this advances the real reader past the batch.
      QELFifo_ReadAvailable(&b.reader, sink.data(), sink.size());
      state.ResumeTiming();
   }
   state.SetItemsProcessed((int64_t)state.iterations() * kRecordsPerBatch);
   state.SetBytesProcessed((int64_t)state.iterations() * kRecordsPerBatch * (8 + payload));
}

} // namespace

BENCHMARK(BM_ReplayRecords)->Arg(0)->Arg(64);
BENCHMARK(BM_MemcpyBatch)->Arg(0)->Arg(64);
BENCHMARK(BM_MemcpyPerRecord)->Arg(0)->Arg(64);
