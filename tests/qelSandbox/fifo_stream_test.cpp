/*
 * FIFO A between two processes: the host peer writes 100 MiB of records of
 * random sizes (some larger than the ring) while a renderer-side reader in a
 * child process copies them out. Every byte must arrive, in order.
 *
 * The records use the replay's 8-byte header; here the size field counts
 * payload bytes, and id 0xFFFFFFFF ends the stream.
 */
#include "role/replay/qelSandbox/qelSandboxComm.h"

#include "tools/hostpeer/hostPeer.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <random>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32 kEndOfStream = 0xFFFFFFFFu;

uint64
Fnv1a(uint64 h, const void *bytes, uint64 n)
{
   const uint8 *p = (const uint8 *)bytes;
   for (uint64 i = 0; i < n; i++) {
      h = (h ^ p[i]) * 0x100000001b3ull;
   }
   return h;
}

int
ReadStream(int fd)
{
   alarm(120);                     /* a stuck reader must not hang the suite */
   if (!QELSandboxComm_PowerOn(0, fd, FALSE)) {
      return 10;
   }
   QELFifo *fifo = QELSandboxComm_GetCmdFifo();
   uint64 h = 0xcbf29ce484222325ull, bytes = 0, records = 0;
   std::vector<uint8> payload;
   for (;;) {
      uint32 header[2];
      QELFifo_Read(fifo, header, sizeof header);
      if (header[0] == kEndOfStream) {
         break;
      }
      payload.resize(header[1]);
      QELFifo_Read(fifo, payload.data(), payload.size());
      h = Fnv1a(h, header, sizeof header);
      h = Fnv1a(h, payload.data(), payload.size());
      bytes += sizeof header + payload.size();
      records++;
   }
   printf("stream checksum=%016" PRIx64 " bytes=%" PRIu64 " records=%" PRIu64 "\n", h, bytes,
          records);
   return 0;
}

TEST(FifoStream, HundredMiBOfRandomRecordsArriveInOrder)
{
   HostPeer peer;
   ASSERT_TRUE(peer.Ok()) << peer.Error();
   peer.SetHostPhase(1);
   ASSERT_TRUE(peer.StartFunction(ReadStream));

   std::mt19937_64 rng(20240611);
   uint64 h = 0xcbf29ce484222325ull, bytes = 0, records = 0, largest = 0;
   std::vector<uint8> payload;
   while (bytes < (100ull << 20)) {
      uint64 r = rng();
      /* Mostly small records, a few larger than the whole ring. */
      uint32 size = r % 64 == 0 ? (uint32)((24u << 20) + rng() % (16u << 20))
                                : (uint32)(rng() % (96u << 10));
      payload.resize(size);
      for (uint32 i = 0; i < size; i += 8) {
         uint64 v = rng();
         memcpy(payload.data() + i, &v, std::min<uint32>(8, size - i));
      }
      uint32 header[2] = { (uint32)records, size };
      ASSERT_TRUE(peer.WriteRecord(header[0], header[1], payload.data(), size))
         << peer.Output();
      h = Fnv1a(h, header, sizeof header);
      h = Fnv1a(h, payload.data(), size);
      bytes += sizeof header + size;
      records++;
      largest = std::max<uint64>(largest, size);
   }
   ASSERT_TRUE(peer.WriteRecord(kEndOfStream, 0, nullptr, 0));
   EXPECT_GT(largest, QEL_REGION_FIFO_A_SIZE);

   int status = 0;
   ASSERT_TRUE(peer.Wait(120000, &status));
   ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "status " << status << "\n" << peer.Output();
   char expected[128];
   snprintf(expected, sizeof expected,
            "stream checksum=%016" PRIx64 " bytes=%" PRIu64 " records=%" PRIu64 "\n", h, bytes,
            records);
   EXPECT_NE(peer.Output().find(expected), std::string::npos)
      << "expected " << expected << "got\n" << peer.Output();
   EXPECT_EQ(peer.FifoAPending(), 0u);
}

} // namespace
