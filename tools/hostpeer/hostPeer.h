/*
 * HostPeer: the host side of one region, on this machine.
 *
 * It builds the region (a sparse memfd of the header plus the data area),
 * writes the host's header fields, answers the emulated sandbox device's
 * setup requests on its end of the device socket, raises the host's
 * handshake phases, starts a renderer with "--region N --tarnHandle F",
 * writes into FIFO A, drains FIFO B on its own thread and reaps the child.
 *
 * Both rings are driven through QELFifo ends of their own (writer of FIFO A,
 * reader of FIFO B), so each index is published with a release store and the
 * renderer's index is read with an acquire load.
 *
 * As a full host it also writes the configuration blob (the default
 * configuration image with the host's settings, then the settings as
 * dictionary text), the capability-reply buffer and the local-buffer size
 * (all at construction, the blob again on every SetSetting), and, once its
 * host service runs (StartHostService), advances the host alive counter once
 * a second, takes the renderer's notifications (read toHost, then exchange
 * the word at 0x60 with 0), acknowledges a lost renderer and parses the
 * forwarded log records of FIFO B.
 *
 * All calls come from one thread (the test's or the tool's); the device
 * server, the FIFO B drain, the host service and the output collector run
 * on threads of their own.
 */
#pragma once

#include "base/dictionary.h"
#include "base/vm_basic_types.h"
#include "public/qelFifo.h"
#include "public/qelSandboxProtocol.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

struct HostPeerOptions {
   uint64 dataSize = QEL_REGION_MIN_DATA_SIZE;   /* bytes of the data area */
   bool statsBuild = false;                      /* data area at 0x212C000 */
   std::vector<uint64> pieceOffsets;             /* units of 256 MiB; empty: 0, 1, 2, ... */
   uint32 regionNumber = 0;                      /* for "--region" */
   uint64 memoryLimitKiB = 4ull << 20;           /* answer to the memory-limit request */
   uint64 localBufferSize = 1ull << 20;          /* written at 0xC8 */
   uint64 capsReplySize = QEL_CAPS_REPLY_SIZE;   /* written at 0xC0 */
};

/* Where the host puts its buffers in the data area. */
#define HOSTPEER_CONFIG_BLOB_OFFSET 0ull
#define HOSTPEER_CAPS_REPLY_OFFSET  (1ull << 20)

/* One record of FIFO B as the host reads it. */
struct HostPeerLogRecord {
   uint8 level = 0;              /* 0..24, or a marker (254 cut, 255 lost) */
   std::string prefix;
   std::string message;
};

/*
 * Splits the bytes of FIFO B into records. Bytes that cannot start a record
 * (a level above 24 that is no marker, a marker with text, a prefix longer
 * than 1023 bytes) make the stream malformed; nothing is parsed after that.
 */
class HostPeerLogParser {
public:
   /* Adds bytes; returns the records completed by them. */
   std::vector<HostPeerLogRecord> Feed(const uint8 *bytes, uint64 n);
   bool Malformed() const { return malformed_; }
   /* Bytes of an incomplete record at the end. */
   uint64 Pending() const { return buffer_.size(); }

private:
   std::vector<uint8> buffer_;
   bool malformed_ = false;
};

/* Every record of a whole FIFO B byte stream; *malformed and *pending tell
 * what the parser thought of it. */
std::vector<HostPeerLogRecord> HostPeer_ParseLog(const std::vector<uint8> &bytes,
                                                 bool *malformed = nullptr,
                                                 uint64 *pending = nullptr);

/* One notification of the renderer as the host service took it. */
struct HostPeerNotification {
   uint64 requests = 0;          /* signal-host requests counted by toHost */
   uint32 bits = 0;              /* the word at 0x60, exchanged with 0 */
};

/* The renderer's capability reply. */
struct HostPeerCapsReply {
   uint32 kind = 0;
   uint8 caps[QEL_CAPS_REPLY_CAPS_SIZE] = {};
};

/* The host's header fields; the defaults are what a matching renderer expects. */
struct HostPeerHeader {
   uint32 magic = QEL_REGION_MAGIC;
   uint32 protocolVersion = QEL_REGION_PROTOCOL_VERSION;
   uint32 replayVersion = QEL_REGION_REPLAY_VERSION;
   uint32 configSize = QEL_REGION_CONFIG_SIZE;
   uint32 buildType = QEL_REGION_BUILD_TYPE;
   uint32 buildNumber;                           /* default: the product build number */
   bool ignoreBuildNumber = false;
   bool ignoreBuildType = false;
   bool ignoreProtocol = false;
   uint8 uuid[QEL_REGION_UUID_SIZE];             /* default: 00 01 02 .. 0f */

   HostPeerHeader();
};

/* One entry of the statistics table as the host reads it. */
struct HostPeerStat {
   std::string name;
   uint64 kind = 0;
   uint64 values[3] = {};   /* count, self, total cycles for a timed kind; else values[0] */
};

/* The statistics table of a statistics-build region. */
struct HostPeerStatsTable {
   uint32 count = 0;
   uint64 generation = 0;
   std::vector<HostPeerStat> entries;   /* the first min(count, 4096) */
   /* The entry of that name, or nullptr. */
   const HostPeerStat *Find(const std::string &name) const;
};

/* The product build number both peers compare. */
uint32 HostPeer_BuildNumber(void);

class HostPeer {
public:
   explicit HostPeer(const HostPeerOptions &options = HostPeerOptions());
   ~HostPeer();
   HostPeer(const HostPeer &) = delete;
   HostPeer &operator=(const HostPeer &) = delete;

   /* FALSE when the region or the device could not be set up (see Error). */
   bool Ok() const { return error_.empty(); }
   const std::string &Error() const { return error_; }

   /* ---- Region (the host's own contiguous view) ---- */
   QELSharedRegion *Region() const { return region_; }
   uint8 *Bytes() const { return (uint8 *)region_; }
   uint8 *DataArea() const { return Bytes() + dataOffset_; }
   uint64 DataSize() const { return options_.dataSize; }
   uint64 RegionSize() const { return regionSize_; }
   const std::vector<uint64> &PieceOffsets() const { return pieces_; }
   int Memfd() const { return memfd_; }

   /* Writes magic .. build number, the three ignore bytes and the UUID. */
   void WriteHostHeader(const HostPeerHeader &header);
   /* Writes size bytes at offset of the data area; returns the kind-1 handle. */
   QELDataBufferHandle WriteData(uint64 offset, const void *bytes, uint64 size);
   /* Handles and sizes at 0xA8 .. 0xC8. */
   void SetConfigBlob(QELDataBufferHandle handle, uint64 size);
   void SetCapsReply(QELDataBufferHandle handle, uint64 size);
   void SetLocalBufferSize(uint64 size);

   /* ---- Statistics table (statistics build only) ---- */
   /* Reads the table; FALSE when the region has the layout of another build. */
   bool ReadStatsTable(HostPeerStatsTable *table) const;
   /* Sets the count field, e.g. 0 to have the next fill write every name again. */
   void SetStatsCount(uint32 count);

   /* ---- Host settings and buffers ---- */
   /* A host setting: part of the configuration image (when it has a field
    * there) and of the dictionary text. Rewrites the blob. */
   void SetSetting(const std::string &key, const std::string &value);
   /* Writes the blob at offset of the data area and names it at 0xA8/0xB0. */
   void WriteConfigBlob(uint64 offset = HOSTPEER_CONFIG_BLOB_OFFSET);
   /* The dictionary text of the host's settings. */
   std::string SettingsText() const;
   QELDataBufferHandle CapsReplyHandle() const;
   HostPeerCapsReply CapsReply() const;

   /* ---- Handshake ---- */
   void SetHostPhase(uint32 n);
   uint32 RendererPhase() const;
   /* Waits until the renderer reached phase n; FALSE on timeout or when a
    * started child ended first. */
   bool WaitRendererPhase(uint32 n, int timeoutMs);
   /* Raises phase 1, waits for the renderer's, then the same for phase 2. */
   bool Handshake(int timeoutMs);

   /* ---- Emulated device ---- */
   /* The renderer's end of the device socket (-1 once handed over). */
   int RendererFd() const { return rendererFd_; }
   /* Hands the renderer's end to the caller, who then owns it. */
   int TakeRendererFd();
   /* Answers every later request with this number with errno err (0: normally). */
   void FailRequest(uint32 request, int err);
   /* Setup requests answered so far with this number. */
   uint32 RequestCount(uint32 request) const;

   /* ---- Signals ---- */
   /* Waits for the renderer's notification (the device's signal-host
    * request) and consumes it; FALSE when none came within timeoutMs. */
   bool TakeNotification(int timeoutMs);
   /* Like TakeNotification, but returns the number of signal-host requests
    * since the last take (0 when none came within timeoutMs). */
   uint64 TakeNotificationCount(int timeoutMs);
   /* Waits for the renderer's notification and takes the signal word at 0x60
    * (exchange with 0). Returns 0 when nothing came within timeoutMs. */
   uint32 WaitHostSignals(int timeoutMs);
   /* ORs bits into the word at 0x68 and notifies the renderer. */
   void SignalRenderer(uint32 bits);
   /* When the renderer says it sleeps: advance the wake-up sequence and raise
    * the wake-up signal (bit 1). */
   void WakeRendererIfSleeping();
   /* The host's exit signal (bit 3). */
   void SendExit();

   /* ---- Host service ---- */
   /* Starts the thread that advances the host alive counter once a second,
    * takes notifications and acknowledges a lost renderer. While it runs,
    * TakeNotification and WaitHostSignals must not be used. */
   void StartHostService();
   void StopHostService();
   /* A frozen counter stays where it is until thawed. */
   void FreezeHostAlive(bool frozen);
   /* Whether the service sets 0x50 when it sees signal 3 (default yes). */
   void SetAutoAckLostRenderer(bool ack);
   std::vector<HostPeerNotification> Notifications();
   /* Every signal bit the service has seen. */
   uint32 SeenSignals();
   /* Waits until a notification carried all of bits; FALSE on timeout or
    * when a started child ended first. */
   bool WaitForSignals(uint32 bits, int timeoutMs);

   /* ---- Forwarded log ---- */
   /* The records drained from FIFO B so far (the drain must run). */
   std::vector<HostPeerLogRecord> LogRecords(bool *malformed = nullptr);
   /* Waits until a forwarded record's message contains text. */
   bool WaitForLog(const std::string &text, int timeoutMs);
   /* Number of forwarded records whose message contains text. */
   size_t CountLog(const std::string &text);
   /* The forwarded messages joined, each ending in a newline. */
   std::string LogText();

   /* ---- FIFO A (host to renderer) ---- */
   /* Writes n bytes, in pieces as room frees up, waking a sleeping renderer.
    * FALSE when timeoutMs (-1: no limit) passed or a started child ended. */
   bool WriteFifoA(const void *bytes, uint64 n, int timeoutMs = -1);
   /* One record: the 8-byte header {id, size} and the payload. */
   bool WriteRecord(uint32 id, uint32 size, const void *payload, uint64 length,
                    int timeoutMs = -1);
   /* Bytes written and not yet taken by the renderer. */
   uint64 FifoAPending() const;
   /* Where the next byte written to FIFO A goes in its ring, and the ring's size. */
   uint64 FifoAWriteIndex() const { return fifoA_.own; }
   uint64 FifoASize() const { return fifoA_.size; }
   bool WaitFifoAEmpty(int timeoutMs);

   /* ---- FIFO B (renderer to host) ---- */
   /* Before the renderer starts: puts well-formed records of about `bytes`
    * bytes into FIFO B, as if the renderer had written them (they are kept
    * by the drain like the renderer's). Returns the bytes written. */
   uint64 PrefillFifoB(uint64 bytes);
   /* Drains FIFO B on a thread; each chunk goes to sink (if any) and is kept. */
   void StartFifoBDrain(std::function<void(const uint8 *, uint64)> sink = nullptr);
   void StopFifoBDrain();
   std::vector<uint8> FifoBBytes();

   /* ---- Renderer process ---- */
   /* Starts program with "--region N --tarnHandle F" and extraArgs. With
    * captureOutput, the child's standard output and error are collected
    * (Output); otherwise it shares this process's. */
   bool Start(const std::string &program, const std::vector<std::string> &extraArgs = {},
              bool captureOutput = true);
   /* Forks a child that runs body(renderer descriptor) and exits with its
    * result; its standard output and error are collected. */
   bool StartFunction(const std::function<int(int)> &body);
   /* For the next Start: the child's working directory and added
    * environment variables. */
   void SetWorkDir(const std::string &dir) { workDir_ = dir; }
   void SetEnv(const std::string &key, const std::string &value) { env_[key] = value; }
   pid_t Pid() const { return pid_; }
   /* Reaps the child; FALSE when it is still running after timeoutMs
    * (-1: no limit). status is the raw wait status. */
   bool Wait(int timeoutMs, int *status);
   bool ChildRunning();
   void Kill(int sig);
   std::string Output();

private:
   bool CreateRegion();
   bool CreateDevice();
   void ServeDevice();
   void AnswerRequest();
   void CollectOutput(int fd);
   bool ForkChild(const std::function<void()> &inChild, bool captureOutput);
   void CloseHostFdsInChild();
   bool ChildEnded();
   void HostService();
   void WriteCapsReplyBuffer();

   HostPeerOptions options_;
   std::string error_;
   uint64 dataOffset_ = 0;
   uint64 regionSize_ = 0;
   std::vector<uint64> pieces_;
   QELSharedRegion *region_ = nullptr;
   uint64 viewSize_ = 0;
   int memfd_ = -1;
   int hostSock_ = -1;
   int rendererFd_ = -1;
   int toHost_ = -1;
   int toRenderer_ = -1;
   int stopFd_ = -1;

   std::thread server_;
   mutable std::mutex mutex_;
   std::map<uint32, int> failures_;
   std::map<uint32, uint32> counts_;

   QELFifo fifoA_ = {};
   QELFifo fifoB_ = {};
   std::thread drain_;
   std::atomic<bool> drainStop_{false};
   std::vector<uint8> fifoBBytes_;
   std::function<void(const uint8 *, uint64)> sink_;

   Dictionary *settings_ = nullptr;
   std::string workDir_;
   std::map<std::string, std::string> env_;

   std::thread service_;
   std::atomic<bool> serviceStop_{false};
   std::atomic<bool> aliveFrozen_{false};
   std::atomic<bool> autoAck_{true};
   std::vector<HostPeerNotification> notifications_;
   uint32 seenSignals_ = 0;
   std::condition_variable changed_;

   pid_t pid_ = -1;
   int waitStatus_ = 0;
   std::thread output_;
   std::string outputText_;
};
