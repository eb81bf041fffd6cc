/*
 * The replay dispatcher fed raw record bytes through FIFO A of a region
 * that a host peer in this process serves, with the test renderer behind
 * the render-ops layer. The replay ends the process on every record it
 * refuses (the checks of every build, and the guest-error action): those
 * panics are the fail-stop answer. A read or write outside memory,
 * undefined behaviour or a hang is a fault.
 *
 * The input is a stream of records; the harness passes its longest prefix
 * of records whose payload is complete, plus a refused header's record at
 * the end. Commands that read more than their fixed payload wait for the
 * host like any read of FIFO A; a replay that waits on an empty FIFO A is
 * ended as when the host closes the channel. One replay serves input after
 * input, keeping the objects earlier inputs defined, as a renderer keeps a
 * guest's; it is torn down and set up again only where the process would
 * have ended (a fail-stop) and after every kInputsPerReplay inputs, which
 * bounds what accumulates. What is left in FIFO A after an input is
 * skipped.
 */
#include "tests/fuzz/fuzzSupport.h"

#include "base/vthread.h"
#include "main/qelLocks.h"
#include "main/qelThread.h"
#include "public/qelMemMgr.h"
#include "public/qelRenderOps.h"
#include "public/qelReplayProtocol.h"
#include "role/replay/qelReplay.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "role/replay/qelSandbox/qelSandboxCommEnv.h"
#include "role/replay/replayFence.h"
#include "role/replay/replayFifo.h"
#include "tests/fakes/testRenderer.h"
#include "tools/hostpeer/hostPeer.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

/* Records are written into FIFO A whole, before the replay reads any. */
constexpr size_t kMaxInput = 256u << 10;
/* Inputs one replay serves before it is set up anew. */
constexpr uint32 kInputsPerReplay = 256;

struct ReplayFuzzEnv {
   HostPeer *peer = nullptr;
   QELRenderOpsCaps caps = {};
   uint32 inputsServed = 0;   /* by the replay that is set up, when one is */
};

ReplayFuzzEnv gEnv;

const QELRenderOpsCaps *
TestRendererCaps(void)
{
   return &gEnv.caps;
}

constexpr QELReplayCapsOps kCaps = { TestRendererCaps };

/* The length of the prefix of whole records, a refused header included. */
size_t
WholeRecords(const uint8_t *data, size_t size)
{
   size_t at = 0;
   while (size - at >= sizeof(QELReplayCmdHeader)) {
      QELReplayCmdHeader h;
      std::memcpy(&h, data + at, sizeof h);
      uint64 payload;
      if (h.id == QELREPLAY_CONTROL_CMD_ID) {
         if (h.size >= QELREPLAY_CONTROL_COUNT) {
            return at + sizeof h;
         }
         payload = QELReplay_ControlPayloadSize[h.size];
      } else {
         payload = uint64(h.size) * 4;
         if (payload > QELREPLAY_MAX_PAYLOAD_BYTES) {
            return at + sizeof h;
         }
      }
      if (size - at - sizeof h < payload) {
         break;
      }
      at += sizeof h + payload;
   }
   return at;
}

/* The svga thread's loop between replay steps, until nothing moves. */
void
Drive(void)
{
   for (;;) {
      uint32 actions = QELThread_TakeSVGAActions();
      if (actions & QEL_ACTION_BIT(QEL_Action_QSVGA_ErrorPanic)) {
         Panic("SVGA Error Panic\n");
      }
      uint64 before = ReplayFifo_CmdFifoAvailable();
      if (before < sizeof(QELReplayCmdHeader)) {
         return;
      }
      ReplayFifo_Run();
      if (ReplayFifo_CmdFifoAvailable() == before && !QELThread_HasPendingActions()) {
         return;
      }
   }
}

/*
 * The host side of a starved read: once the replay has taken every byte of
 * FIFO A and still runs after a short while, it waits for bytes the input
 * does not have, and the host closes the channel (the replay then ends the
 * process as when the host goes away). Opened again after the input.
 */
class StarvationWatch {
public:
   StarvationWatch() : thread_([this] { Run(); }) {}
   ~StarvationWatch()
   {
      stop_ = true;
      thread_.join();
      QELSandboxCommEnv_SetExitRequested(FALSE);
   }

private:
   void Run()
   {
      using Clock = std::chrono::steady_clock;
      Clock::time_point emptySince = Clock::now();
      bool empty = false;
      while (!stop_) {
         if (gEnv.peer->FifoAPending() != 0) {
            empty = false;
         } else if (!empty) {
            empty = true;
            emptySince = Clock::now();
         } else if (Clock::now() - emptySince > std::chrono::milliseconds(2)) {
            QELSandboxCommEnv_SetExitRequested(TRUE);
         }
         std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
   }

   std::atomic<bool> stop_{ false };
   std::thread thread_;
};

/* Locks a fail-stop left held by this thread; glLock stays with the harness. */
void
ReleaseLeftLocks(void)
{
   while (QEL_IsLocked()) {
      QEL_Unlock();
   }
   while (MXUser_IsCurThreadHoldingExclLock(QELLocks_GetExclLock(QELLOCK_HOST_EVENTS))) {
      QEL_UnlockHostEvents();
   }
}

void
SkipFifoA(void)
{
   QELFifo *fifo = QELSandboxComm_GetCmdFifo();
   static uint8 scratch[64u << 10];
   while (QELFifo_Available(fifo) > 0) {
      QELFifo_ReadAvailable(fifo, scratch, sizeof scratch);
   }
}

void
StartRenderer(void)
{
   TestRenderer_Configure(TestRendererSettings{});
   if (!TestRendererOpsTable.PowerOn(&gEnv.caps)) {
      std::abort();
   }
   QELRenderOps_PowerOn();
   QELRenderOps_BeginInstall();
   QELRenderOps_Register(&TestRendererOpsTable);
   QELRenderOps_EndInstall();
   QELRenderOps_BuildCapMask();
}

}  // namespace

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   FuzzInit();
   QELLocks_Init();
   QELMemMgr_PowerOn();
   QELThread_SetSVGAThreadID(VThread_CurID());

   gEnv.peer = new HostPeer();
   if (!gEnv.peer->Ok()) {
      std::fprintf(stderr, "fuzz: no host peer: %s\n", gEnv.peer->Error().c_str());
      std::abort();
   }
   gEnv.peer->SetHostPhase(1);
   if (!QELSandboxComm_PowerOn(0, gEnv.peer->TakeRendererFd(), FALSE)) {
      std::abort();
   }
   gEnv.peer->StartHostService();

   QELGL_Lock();
   StartRenderer();
   QELReplay_SetCapsOps(&kCaps);
   ReplayFence_SetSinkOps(&QELSandboxComm_FenceSink);
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   size_t n = WholeRecords(data, std::min(size, kMaxInput));
   if (n == 0) {
      return 0;
   }
   if (!ReplayFifo_IsInitialized()) {
      QELReplay_Setup(QELSandboxComm_GetCmdFifo());
      gEnv.inputsServed = 0;
   }
   const bool completed = FuzzRun(FuzzPanics::FailStop, [&] {
      if (!gEnv.peer->WriteFifoA(data, n, 10000)) {
         std::abort();
      }
      StarvationWatch watch;
      Drive();
   });
   ReleaseLeftLocks();
   SkipFifoA();
   QELThread_TakeSVGAActions();
   if (!completed || ++gEnv.inputsServed == kInputsPerReplay) {
      FuzzRun(FuzzPanics::FailStop, [] {
         if (ReplayFifo_IsInitialized()) {
            QELReplay_Cleanup();
         }
      });
      ReleaseLeftLocks();
      SkipFifoA();
      QELThread_TakeSVGAActions();
   }
   return 0;
}
