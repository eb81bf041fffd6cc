/*
 * A stand-in renderer for host-peer tests: started as
 *   qelsandbox_probe --region N --tarnHandle F [--log TEXT] [--exit-code C]
 * it connects through the channel, completes phases 1 and 2, writes TEXT
 * into FIFO B, reads records {id, payload bytes} from FIFO A until id
 * 0xFFFFFFFF, prints their checksum, powers off and exits with C.
 */
#include "role/replay/qelSandbox/qelSandboxComm.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

int
main(int argc, char **argv)
{
   if (argc < 5 || strcmp(argv[1], "--region") != 0 || strcmp(argv[3], "--tarnHandle") != 0) {
      fprintf(stderr, "probe: bad command line\n");
      return 20;
   }
   uint32 region = (uint32)strtoul(argv[2], NULL, 0);
   int fd = (int)strtol(argv[4], NULL, 0);
   std::string logText;
   int exitCode = 0;
   for (int i = 5; i + 1 < argc; i += 2) {
      if (strcmp(argv[i], "--log") == 0) {
         logText = argv[i + 1];
      } else if (strcmp(argv[i], "--exit-code") == 0) {
         exitCode = atoi(argv[i + 1]);
      }
   }
   struct stat st;
   if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
      fprintf(stderr, "probe: descriptor %d is not the device socket\n", fd);
      return 21;
   }
   if (!QELSandboxComm_PowerOn(region, fd, FALSE)) {
      return 22;
   }
   QELSandboxComm_WaitPhase(2);
   if (!logText.empty()) {
      QELFifo_Write(QELSandboxComm_GetLogFifo(), logText.data(), logText.size());
   }

   QELFifo *fifo = QELSandboxComm_GetCmdFifo();
   uint64 h = 0xcbf29ce484222325ull, records = 0;
   std::vector<uint8> payload;
   for (;;) {
      uint32 header[2];
      QELFifo_Read(fifo, header, sizeof header);
      if (header[0] == 0xFFFFFFFFu) {
         break;
      }
      payload.resize(header[1]);
      QELFifo_Read(fifo, payload.data(), payload.size());
      for (uint8 b : payload) {
         h = (h ^ b) * 0x100000001b3ull;
      }
      records++;
   }
   printf("probe records=%" PRIu64 " checksum=%016" PRIx64 "\n", records, h);
   fflush(stdout);
   QELSandboxComm_PowerOff();
   return exitCode;
}
