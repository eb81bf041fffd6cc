/*
 * The svga thread's action word, and which threads are the qel and svga
 * threads. The thread manager that creates those threads builds on this.
 */
#include "main/qelThread.h"

#include "base/mxUser.h"
#include "base/util.h"

#include <atomic>

namespace {

struct QELThreadState {
   std::atomic<uint32> pending{0};
   std::atomic<bool> sleeping{false};
   std::atomic<VThreadID> svgaThread{VTHREAD_INVALID_ID};
   std::atomic<VThreadID> qelThread{VTHREAD_INVALID_ID};
};

QELThreadState gThread;

MXUserBinSemaphore *
Signal()
{
   static MXUserBinSemaphore *signal =
      MXUser_CreateBinSemaphore("SVGAThreadCommonSignal", RANK_UNRANKED);
   return signal;
}

} // namespace

void
QELThread_PostSVGAAction(uint32 bits, Bool noWake)
{
   ASSERT(bits != 0 && bits <= QEL_ACTION_ALL_BITS);
   gThread.pending.fetch_or(bits);
   if (noWake) {
      return;
   }
   std::atomic_thread_fence(std::memory_order_seq_cst);
   if (gThread.sleeping.load()) {
      MXUser_UpBinSemaphore(Signal());
   }
}

Bool
QELThread_HasPendingActions(void)
{
   return gThread.pending.load() != 0;
}

Bool
QELThread_IsSVGAThread(void)
{
   VThreadID id = gThread.svgaThread.load();
   return id != VTHREAD_INVALID_ID && id == VThread_CurID();
}

Bool
QELThread_IsQELThread(void)
{
   VThreadID id = gThread.qelThread.load();
   return id != VTHREAD_INVALID_ID && id == VThread_CurID();
}

void
QELThread_SetSVGAThreadID(VThreadID id)
{
   gThread.svgaThread.store(id);
}

void
QELThread_SetQELThreadID(VThreadID id)
{
   gThread.qelThread.store(id);
}

uint32
QELThread_TakeSVGAActions(void)
{
   return gThread.pending.exchange(0);
}

Bool
QELThread_WaitSVGAActions(uint64 timeoutNS)
{
   MXUserBinSemaphore *signal = Signal();
   gThread.sleeping.store(true);
   std::atomic_thread_fence(std::memory_order_seq_cst);
   Bool woken = TRUE;
   if (gThread.pending.load() == 0) {
      woken = MXUser_TimedDownBinSemaphore(signal, timeoutNS);
   }
   gThread.sleeping.store(false);
   return woken;
}
