/*
 * hostpeer: runs a renderer program against a simulated host side.
 *
 *   hostpeer [options] PROGRAM [ARGS...]
 *
 * Builds a region, starts PROGRAM with "--region N --tarnHandle F" and ARGS,
 * raises the host phases as the renderer reaches them, keeps the host alive
 * counter moving and takes the renderer's notifications, writes the record
 * files into FIFO A, prints the log lines the renderer forwards through
 * FIFO B as they arrive, optionally sends the exit signal, prints the
 * published fence values at the end, and exits with the renderer's status.
 */
#include "tools/hostpeer/hostPeer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

// Runs one renderer session from start to finish and hands its result back as the exit status. The
// command line becomes a CommandLine, which sizes the region and fills its header, settings and
// data area before the child exists. The FIFO B drain and the host service then run on their own
// threads while the main thread raises phases, feeds FIFO A and reaps the child. Both threads are
// stopped before the fences, dumps and statistics are read, so the results no longer move. Errors
// on the host side exit with 2.
static void
Usage(void)
{
   fprintf(stderr,
           "usage: hostpeer [options] PROGRAM [ARGS...]\n"
           "  --data-size BYTES      data area of the region (default 64 MiB)\n"
           "  --pieces A,B,...       piece offsets in units of 256 MiB\n"
           "  --region N             region number given to the renderer\n"
           "  --stats                region layout of the statistics build (the default\n"
           "                         for a program named renderjail-stats)\n"
           "  --print-stats          print the statistics table after the session\n"
           "  --magic X              host magic number\n"
           "  --build-number N       host build number\n"
           "  --ignore-build-number  set the ignore bytes 0x18, 0x19, 0x1A\n"
           "  --ignore-build-type\n"
           "  --ignore-protocol\n"
           "  --uuid HEX             32 hex digits\n"
           "  --phase N              highest host phase to raise (default 2)\n"
           "  --records FILE         raw command records for FIFO A (repeatable)\n"
           "  --data OFFSET=FILE     put FILE's bytes at OFFSET of the data area first (repeatable)\n"
           "  --dump OFFSET:SIZE=FILE  after the session, write SIZE bytes of the data area\n"
           "                         from OFFSET into FILE (repeatable)\n"
           "  --exit                 send the exit signal once FIFO A is empty\n"
           "  --exit-after SECONDS   send the exit signal this long after the handshake\n"
           "  --set KEY=VALUE        a host setting for the configuration blob (repeatable)\n"
           "  --quiet                do not print the forwarded log lines\n"
           "  --fifo-b FILE          write the bytes drained from FIFO B to FILE\n"
           "  --timeout SECONDS      kill the renderer after this long (default 60)\n");
   exit(2);
}

// Dashes and spaces may stand anywhere, so both the plain and the dashed spelling pass. The digits
// are gathered first and counted before anything is stored, so uuid keeps its old bytes on false.
// Byte i comes from digits 2i and 2i+1: "0f" gives 15.
static bool
ParseUUID(const char *text, uint8 uuid[QEL_REGION_UUID_SIZE])
{
   std::string hex;
   for (const char *p = text; *p != '\0'; p++) {
      if (isxdigit((unsigned char)*p)) {
         hex += *p;
      } else if (*p != '-' && *p != ' ') {
         return false;
      }
   }
   if (hex.size() != 2 * QEL_REGION_UUID_SIZE) {
      return false;
   }
   for (unsigned i = 0; i < QEL_REGION_UUID_SIZE; i++) {
      uuid[i] = (uint8)strtoul(hex.substr(2 * i, 2).c_str(), NULL, 16);
   }
   return true;
}

namespace {

/* A file that goes into the data area before the session or out of it after. */
struct DataFile {
   uint64 offset;
   // Stays 0 for --data, where the file's own length decides; for --dump it is the length of the
   // range.
   uint64 size;
   std::string file;
};

/* What the command line asks for. */
struct CommandLine {
   HostPeerOptions options;
   HostPeerHeader header;
   std::vector<std::string> records;
   std::vector<DataFile> dataIn, dataOut;
   std::string fifoBFile;
   // With 0 no phase is raised and the session goes straight to the record files.
   uint32 maxPhase = 2;
   bool sendExit = false;
   // Negative means no timed exit; 0 is a valid delay and asks for the exit at once.
   double exitAfterSec = -1;
   bool quiet = false;
   bool printStats = false;
   std::vector<std::pair<std::string, std::string>> settings;
   // Each wait of the session gets this whole time anew: every phase, every record file, the
   // emptying of FIFO A and the final reaping.
   int timeoutSec = 60;
   std::string program;
   std::vector<std::string> extra;
};

} // namespace

/* The options, the program and its arguments; a malformed command line exits through Usage(). */
static void
ParseCommandLine(int argc, char **argv, CommandLine *cl)
{
   HostPeerOptions &options = cl->options;
   HostPeerHeader &header = cl->header;
   int i = 1;
   // Options end at the first argument without leading dashes. That one is the program, and
   // everything after it goes to the child unread, even if it looks like an option.
   for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
      std::string opt = argv[i];
      // Moves i onto the value, and the loop's own i++ then steps past it. Each option that takes
      // a value must therefore call this exactly once; a second call would swallow the next
      // argument.
      auto value = [&]() -> const char * {
         if (i + 1 >= argc) {
            Usage();
         }
         return argv[++i];
      };
      if (opt == "--data-size") {
         options.dataSize = strtoull(value(), NULL, 0);
      } else if (opt == "--pieces") {
         std::string list = value();
         size_t pos = 0;
         while (pos <= list.size()) {
            size_t comma = list.find(',', pos);
            // For "0,2" the first pass takes "0" and sets pos to 2. The second finds no comma, so
            // the huge length makes substr take the rest, "2". An empty item counts as 0.
            options.pieceOffsets.push_back(strtoull(list.substr(pos, comma - pos).c_str(), NULL, 0));
            if (comma == std::string::npos) {
               break;
            }
            pos = comma + 1;
         }
      } else if (opt == "--region") {
         options.regionNumber = (uint32)strtoul(value(), NULL, 0);
      } else if (opt == "--stats") {
         options.statsBuild = true;
      } else if (opt == "--print-stats") {
         cl->printStats = true;
      } else if (opt == "--magic") {
         header.magic = (uint32)strtoul(value(), NULL, 0);
      } else if (opt == "--build-number") {
         header.buildNumber = (uint32)strtoul(value(), NULL, 0);
      } else if (opt == "--ignore-build-number") {
         header.ignoreBuildNumber = true;
      } else if (opt == "--ignore-build-type") {
         header.ignoreBuildType = true;
      } else if (opt == "--ignore-protocol") {
         header.ignoreProtocol = true;
      } else if (opt == "--uuid") {
         if (!ParseUUID(value(), header.uuid)) {
            Usage();
         }
      } else if (opt == "--phase") {
         cl->maxPhase = (uint32)strtoul(value(), NULL, 0);
      } else if (opt == "--records") {
         cl->records.push_back(value());
      } else if (opt == "--data" || opt == "--dump") {
         std::string arg = value();
         size_t eq = arg.find('=');
         if (eq == std::string::npos || eq + 1 == arg.size()) {
            Usage();
         }
         // strtoull stops at the first character that is no digit, so the offset needs no cutting
         // out. "0x1000:256=out.bin" gives offset 4096, size 256 and file "out.bin".
         DataFile d = { strtoull(arg.c_str(), NULL, 0), 0, arg.substr(eq + 1) };
         if (opt == "--dump") {
            size_t colon = arg.find(':');
            // A colon behind the equals sign belongs to the file name and cannot separate offset
            // and size.
            if (colon == std::string::npos || colon > eq) {
               Usage();
            }
            d.size = strtoull(arg.c_str() + colon + 1, NULL, 0);
            cl->dataOut.push_back(d);
         } else {
            cl->dataIn.push_back(d);
         }
      } else if (opt == "--exit") {
         cl->sendExit = true;
      } else if (opt == "--exit-after") {
         cl->exitAfterSec = atof(value());
      } else if (opt == "--set") {
         std::string kv = value();
         size_t eq = kv.find('=');
         // The key must not be empty, but the value may be. Only the first equals sign splits, so
         // "a=b=c" sets a to "b=c".
         if (eq == std::string::npos || eq == 0) {
            Usage();
         }
         cl->settings.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
      } else if (opt == "--quiet") {
         cl->quiet = true;
      } else if (opt == "--fifo-b") {
         cl->fifoBFile = value();
      } else if (opt == "--timeout") {
         cl->timeoutSec = atoi(value());
      } else {
         Usage();
      }
   }
   if (i >= argc) {
      Usage();
   }
   cl->program = argv[i++];
   cl->extra.assign(argv + i, argv + argc);
   // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so the whole name is
   // kept.
   const std::string base = cl->program.substr(cl->program.find_last_of('/') + 1);
   if (base == "renderjail-stats") {
      options.statsBuild = true;
   }
}

/* Puts each --data file into the data area; false (reported) when one cannot be read or does not fit. */
static bool
LoadDataFiles(HostPeer &peer, const std::vector<DataFile> &dataIn)
{
   // Files are written in command-line order, so where two ranges overlap the later file wins.
   for (const DataFile &d : dataIn) {
      std::ifstream in(d.file, std::ios::binary);
      std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The iterators read the stream's buffer directly and leave its state alone, so this catches
      // a failed open. An empty file passes with no bytes.
      if (!in.good() && !in.eof()) {
         fprintf(stderr, "hostpeer: cannot read %s\n", d.file.c_str());
         return false;
      }
      // The offset is checked first so that the subtraction cannot wrap, and no sum is formed that
      // could overflow. With 100 bytes of data area and offset 90, 11 bytes are refused because
      // only 10 are left.
      if (d.offset > peer.DataSize() || bytes.size() > peer.DataSize() - d.offset) {
         fprintf(stderr, "hostpeer: %s does not fit the data area at 0x%lx\n", d.file.c_str(),
                 (unsigned long)d.offset);
         return false;
      }
      peer.WriteData(d.offset, bytes.data(), bytes.size());
   }
   return true;
}

/*
 * Drains FIFO B from now on: its bytes into fifoB when given, its log
 * records printed unless quiet.
 */
static void
StartLogForwarding(HostPeer &peer, FILE *fifoB, bool quiet, HostPeerLogParser &parser)
{
   // The callback runs on the drain thread. It holds parser by reference and writes to fifoB, so
   // both must stay usable until the drain has stopped.
   peer.StartFifoBDrain([fifoB, quiet, &parser](const uint8 *bytes, uint64 n) {
      // The raw bytes are saved before parsing, so the file also gets those the parser rejects.
      if (fifoB != nullptr) {
         fwrite(bytes, 1, n, fifoB);
      }
      // A record split over two chunks is returned with the chunk that completes it. Quiet mode
      // still feeds the parser, which keeps the malformed check working.
      for (const HostPeerLogRecord &r : parser.Feed(bytes, n)) {
         if (quiet) {
            continue;
         }
         // Markers are records of their own without text; this one refers to the record printed
         // before it.
         if (r.level == QEL_LOG_MARKER_TRUNCATED) {
            printf("hostpeer: (the line above was cut)\n");
         } else if (r.level == QEL_LOG_MARKER_LOST) {
            printf("hostpeer: (log lines were lost)\n");
         } else {
            std::string line = r.prefix + r.message;
            if (line.empty() || line.back() != '\n') {
               line += '\n';
            }
            fputs(line.c_str(), stdout);
         }
      }
      if (parser.Malformed()) {
         fprintf(stderr, "hostpeer: FIFO B holds a malformed record\n");
      }
      // Flushing after each chunk shows the lines as they arrive, even when stdout is a pipe and
      // would be buffered in full.
      fflush(stdout);
   });
}

/*
 * The session with a started renderer: the host phases, the record files
 * into FIFO A, then the exit signal when asked for.
 */
static void
RunSession(HostPeer &peer, const CommandLine &cl)
{
   int timeoutMs = cl.timeoutSec * 1000;
   bool ready = true;
   // Host and renderer move in step: the next phase is raised only once the renderer has reached
   // the current one. A timeout or an ended child clears ready and stops the loop.
   for (uint32 phase = 1; phase <= cl.maxPhase && ready; phase++) {
      peer.SetHostPhase(phase);
      ready = peer.WaitRendererPhase(phase, timeoutMs);
   }
   if (!ready) {
      return;
   }
   for (const std::string &file : cl.records) {
      std::ifstream in(file, std::ios::binary);
      std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.good() && !in.eof()) {
         fprintf(stderr, "hostpeer: cannot read %s\n", file.c_str());
         // Leaves only the loop, so an exit signal that was asked for can still be sent below.
         break;
      }
      if (!peer.WriteFifoA(bytes.data(), bytes.size(), timeoutMs)) {
         fprintf(stderr, "hostpeer: renderer stopped reading %s\n", file.c_str());
         break;
      }
   }
   bool sendExit = cl.sendExit;
   if (cl.exitAfterSec >= 0) {
      int ms = (int)(cl.exitAfterSec * 1000);
      int status;
      // Wait serves as a sleep that ends early when the renderer exits, so the signal is requested
      // only for one still running. A value of 1.5 waits 1500 ms.
      if (!peer.Wait(ms, &status)) {
         sendExit = true;
      }
   }
   // FIFO A must be empty first, so the renderer has taken every record before it is told to
   // leave. If it does not empty in time, no signal is sent and main's final wait decides.
   if (sendExit && peer.ChildRunning() && peer.WaitFifoAEmpty(timeoutMs)) {
      printf("hostpeer: sending the exit signal\n");
      fflush(stdout);
      peer.SendExit();
   }
}

/* Writes each --dump range of the data area to its file; false (reported) on a failure. */
static bool
DumpDataFiles(HostPeer &peer, const std::vector<DataFile> &dataOut)
{
   for (const DataFile &d : dataOut) {
      // Offset and size both come from the user, so the offset is tested before it is subtracted.
      // In a 64 MiB area, offset 0x3fffff0 leaves 16 bytes, and a size of 0x20 is refused before
      // the file is created.
      if (d.offset > peer.DataSize() || d.size > peer.DataSize() - d.offset) {
         fprintf(stderr, "hostpeer: 0x%lx bytes at 0x%lx do not fit the data area\n",
                 (unsigned long)d.size, (unsigned long)d.offset);
         return false;
      }
      std::ofstream out(d.file, std::ios::binary);
      out.write((const char *)peer.DataArea() + d.offset, (std::streamsize)d.size);
      // A failed open also leaves the stream in a bad state, so one check covers opening and
      // writing.
      if (!out.good()) {
         fprintf(stderr, "hostpeer: cannot write %s\n", d.file.c_str());
         return false;
      }
   }
   return true;
}

/* The published fences and the count of notifications that asked to drain them. */
static void
PrintFences(HostPeer &peer)
{
   size_t drains = 0;
   for (const HostPeerNotification &n : peer.Notifications()) {
      // The enum value is a bit number, hence the shift. The comparison adds 0 or 1, so this
      // counts notifications and not single requests, which may have merged into one word.
      drains += (n.bits & (1u << HUXSignal_DrainFences)) != 0;
   }
   const QELSharedRegion *region = peer.Region();
   printf("hostpeer: published fences 0x30=%lu 0x38=%lu 0x40=%lu; "
          "%zu notifications with HUXSignal_DrainFences\n",
          (unsigned long)region->publishedFence[0], (unsigned long)region->publishedFence[1],
          (unsigned long)region->publishedFence[2], drains);
}

/* The statistics table the renderer left in the region, when it has one. */
static void
PrintStats(HostPeer &peer)
{
   HostPeerStatsTable stats;
   if (!peer.ReadStatsTable(&stats)) {
      return;
   }
   // The count is the one stored in the region; the rows below stop at the table's first 4096
   // entries.
   printf("hostpeer: statistics table generation %lu, %u entries\n",
          (unsigned long)stats.generation, stats.count);
   for (const HostPeerStat &e : stats.entries) {
      // Bit 0 of kind marks a timed entry, whose three values are count, self cycles and total
      // cycles. Otherwise only the first value carries data.
      if ((e.kind & 1) != 0) {
         printf("  %-48s %12lu %16lu %16lu\n", e.name.c_str(), (unsigned long)e.values[0],
                (unsigned long)e.values[1], (unsigned long)e.values[2]);
      } else {
         printf("  %-48s %12lu\n", e.name.c_str(), (unsigned long)e.values[0]);
      }
   }
}

int
main(int argc, char **argv)
{
   CommandLine cl;
   ParseCommandLine(argc, argv, &cl);

   // The region is created here from the options, so they must be final by now.
   HostPeer peer(cl.options);
   if (!peer.Ok()) {
      fprintf(stderr, "hostpeer: %s\n", peer.Error().c_str());
      return 2;
   }
   peer.WriteHostHeader(cl.header);
   for (const auto &kv : cl.settings) {
      peer.SetSetting(kv.first, kv.second);
   }
   // Comes after the settings because each SetSetting rewrites the configuration blob at the start
   // of the data area. A file placed over the blob would otherwise be overwritten.
   if (!LoadDataFiles(peer, cl.dataIn)) {
      return 2;
   }

   FILE *fifoB = nullptr;
   if (!cl.fifoBFile.empty() && (fifoB = fopen(cl.fifoBFile.c_str(), "wb")) == nullptr) {
      perror(cl.fifoBFile.c_str());
      return 2;
   }
   HostPeerLogParser parser;
   StartLogForwarding(peer, fifoB, cl.quiet, parser);
   // Drain and service start before the child, so the alive counter already moves and FIFO B is
   // being emptied when the renderer first looks.
   peer.StartHostService();
   if (!peer.Start(cl.program, cl.extra, false)) {
      fprintf(stderr, "hostpeer: cannot start %s\n", cl.program.c_str());
      return 2;
   }
   RunSession(peer, cl);

   int status = 0;
   if (!peer.Wait(cl.timeoutSec * 1000, &status)) {
      fprintf(stderr, "hostpeer: renderer did not end within %d s, killing it\n", cl.timeoutSec);
      peer.Kill(SIGKILL);
      // The killed child must still be reaped, and this call fills in the status used for the exit
      // code.
      peer.Wait(-1, &status);
   }
   peer.StopHostService();
   peer.StopFifoBDrain();
   {
      const QELSharedRegion *r = peer.Region();
      uint32 bits = peer.SeenSignals();
      printf("hostpeer: session over: region number %u, renderer phase %u, host alive %lu, "
             "renderer alive %lu, %zu notifications (signal bits 0x%x), renderer closed %u, "
             "renderer lost %u\n",
             r->regionNumber, r->rendererPhase, (unsigned long)r->hostAlive,
             (unsigned long)r->rendererAlive, peer.Notifications().size(), bits,
             r->rendererClosed, r->rendererLost);
      fflush(stdout);
   }
   // The host's own view of the region outlives the child, so the data can be read after it ended.
   // A failed dump returns 2 in place of the renderer's status.
   if (!DumpDataFiles(peer, cl.dataOut)) {
      return 2;
   }
   PrintFences(peer);
   // Only possible after StopFifoBDrain, since the drain callback writes to this file.
   if (fifoB != nullptr) {
      fclose(fifoB);
   }
   if (cl.printStats) {
      PrintStats(peer);
   }
   if (WIFEXITED(status)) {
      return WEXITSTATUS(status);
   }
   // Follows the shell's convention for a child ended by a signal: SIGKILL, number 9, gives 137.
   return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
