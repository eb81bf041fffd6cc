/*
 * The worker threads and the svga thread's wake-up actions.
 */
#include "main/qelThread.h"
#include "public/qelStatsInfo.h"

#include "base/log.h"
#include "base/mxUser.h"
#include "base/preference.h"
#include "base/util.h"
#include "base/vthread.h"
#include "main/qel.h"
#include "main/qelLocks.h"
#include "main/qelMsg.h"
#include "main/qelPoll.h"
#include "public/qelConfig.h"

#include <atomic>

// Runs two worker threads, qel and svga, through an ordered set of states that a controlling
// thread permits step by step. QELThread_PowerOn creates them, StartThreads lets them into their
// loops, StopThreads ends the loops and DestroyThreads frees them, and the calls must come in that
// order. The qel thread runs the poll loop; the svga thread replays work and handles action bits
// under glLock. Other threads reach it by posting bits into one pending word, with a sleeping flag
// and a binary semaphore to wake it. Exit is a flag that both loops watch, followed by a wake-up
// for each.
#define QELTHREAD_QEL_STACK   (1u << 20)
#define QELTHREAD_SVGA_STACK  (2u << 20)
#define QELTHREAD_SVGA_STACK_REMOTE (4u << 20)

#define QELTHREAD_SIGNAL_RANK 2000
#define QELTHREAD_QEL_RANK    999
#define QELTHREAD_SVGA_RANK   1258

// threadSignal carries permissions from the controlling side to the worker, mainSignal carries
// progress back. Both get one raise per state step, counted from state 1, and permitted, reached
// and seen remember the steps already covered. Once the thread runs, each of these counters
// belongs to one side and is not atomic, so the controlling calls must not run on two threads at
// the same time.
struct QELThreadRecord {
   const char *name;
   std::atomic<uint64> threadID;
   MXUserSemaphore *threadSignal;
   MXUserSemaphore *mainSignal;
   MXUserRankLock *rankLock;
   uint32 permitted;   /* main side */
   uint32 reached;     /* worker side */
   uint32 seen;        /* main side */
   Bool exists;
};

static struct {
   QELThreadRecord qel;
   QELThreadRecord svga;

   Bool threadsCreated;
   Bool threadsStopped;
   Bool exitRequested;
   std::atomic<Bool> qelInMainLoop;

   std::atomic<uint32> pending;
   std::atomic<Bool> sleeping;
   MXUserBinSemaphore *commonSignal;
   int64 pollUS;

   // Hooks and handler are copied in without a lock and read by the running threads, so they have
   // to be installed before the threads use them.
   QELThreadSVGAHooks svgaHooks;
   QELThreadQELHooks qelHooks;
   void (*actionHandler)(uint32 bit);
} qelThread;

/* Installed from outside, before or after the threads exist. */
static std::atomic<const QELThreadPostObserver *> qelPostObserver{NULL};

const char *
QELThread_StateName(uint32 state)
{
   switch (state) {
   case QELTHREAD_INVALID: return "invalid";
   case QELTHREAD_CREATED: return "created";
   case QELTHREAD_POWERON: return "poweron";
   case QELTHREAD_START: return "start";
   case QELTHREAD_STOP: return "stop";
   case QELTHREAD_POWEROFF: return "poweroff";
   case QELTHREAD_EXIT: return "exit";
   case QELTHREAD_DESTROYED: return "destoyed";
   default: return "unknown";
   }
}

void
QELThread_SetSVGAHooks(const QELThreadSVGAHooks *hooks)
{
   qelThread.svgaHooks = *hooks;
}

void
QELThread_SetQELHooks(const QELThreadQELHooks *hooks)
{
   qelThread.qelHooks = *hooks;
}

void
QELThread_SetActionHandler(void (*handler)(uint32 bit))
{
   qelThread.actionHandler = handler;
}

QELThreadRecord *
QELThread_QEL(void)
{
   return &qelThread.qel;
}

QELThreadRecord *
QELThread_SVGA(void)
{
   return &qelThread.svga;
}

static Bool
IsThread(const QELThreadRecord *t)
{
   uint64 id = t->threadID.load();
   return id != 0 && id == VThread_CurID();
}

Bool
QELThread_IsQELThread(void)
{
   return IsThread(&qelThread.qel);
}

Bool
QELThread_IsSVGAThread(void)
{
   return IsThread(&qelThread.svga);
}

Bool
QELThread_Created(void)
{
   return qelThread.threadsCreated;
}

Bool
QELThread_IsExitRequested(void)
{
   return __atomic_load_n(&qelThread.exitRequested, __ATOMIC_ACQUIRE);
}

Bool *
QELThread_ExitFlag(void)
{
   return &qelThread.exitRequested;
}

Bool
QELThread_QELInMainLoop(void)
{
   return qelThread.qelInMainLoop.load();
}

/* ---- state handshake ---- */

void
QELThread_Signal(QELThreadRecord *t, uint32 n)
{
   ASSERT(n >= 1 && n < QELTHREAD_DESTROYED);
   // A thread that could not be created is skipped, here and in QELThreadWaitFor, so nobody blocks
   // on it.
   if (!t->exists) {
      return;
   }
   // State 1 needs no raise, so counting starts at 1. Going from permitted 0 to n = 4 raises the
   // semaphore 3 times; a later call with 6 adds 2, and one with 5 after that adds none. Raises
   // for states not yet reached pile up in the semaphore, so a worker can be let through several
   // states by one call.
   uint32 p = t->permitted == 0 ? 1 : t->permitted;
   for (; p < n; p++) {
      MXUser_UpSemaphore(t->threadSignal);
   }
   if (n > t->permitted) {
      t->permitted = n;
   }
}

void
QELThreadWaitAs(QELThreadRecord *t, uint32 n)
{
   ASSERT(n >= 1 && n <= QELTHREAD_DESTROYED);
   ASSERT(IsThread(t));
   LogV(LOG_VERBOSE_LEVEL(1), "QELThread: %s: %s signal: %s (%d)\n", "QELThreadWaitAs",
        t->name, QELThread_StateName(n), n);

   ASSERT(t->reached < n);
   uint32 r = t->reached == 0 ? 1 : t->reached;
   // The raises come before the waits: asking for state n tells the controlling side that the
   // states below n are done, and it may be waiting for that before it grants n. The other order
   // could leave both sides asleep.
   for (uint32 i = r; i < n; i++) {
      MXUser_UpSemaphore(t->mainSignal);
   }
   for (uint32 i = r; i < n; i++) {
      MXUser_DownSemaphore(t->threadSignal);
   }
   t->reached = n;
   LogV(LOG_VERBOSE_LEVEL(2), "QELThread: %s: got %4s signal: %s (%d)\n", "QELThreadWaitAs",
        t->name, QELThread_StateName(n), n);
}

void
QELThreadWaitFor(QELThreadRecord *t, uint32 n)
{
   ASSERT(n >= 1 && n <= QELTHREAD_POWEROFF);
   if (!t->exists) {
      return;
   }
   ASSERT(!IsThread(t));
   LogV(LOG_VERBOSE_LEVEL(1), "QELThread: %s: %4s signal: %s (%d)\n", "QELThreadWaitFor",
        t->name, QELThread_StateName(n), n);

   // One step more is awaited than the number says: the worker raises the count past n only when
   // it asks for a state above n, that is, when its work in n is finished. For n = 3 from the
   // start, 3 raises are taken, and a worker asking for state 4 has given exactly 3. Waiting again
   // for a state already seen takes none.
   uint32 s = t->seen == 0 ? 1 : t->seen;
   for (; s < n + 1; s++) {
      MXUser_DownSemaphore(t->mainSignal);
   }
   t->seen = s;
   LogV(LOG_VERBOSE_LEVEL(2), "QELThread: %s: got %4s signal: %s (%d)\n", "QELThreadWaitFor",
        t->name, QELThread_StateName(n), n);
}

/* ---- actions ---- */

/*
 * The wake-up handshake with the sleeping svga thread, a store-then-load on
 * each side: the poster sets its bits in `pending` and then reads
 * `sleeping`; the sleeper sets `sleeping` and then reads `pending`. The two
 * seq_cst fences (here and before the sleeper's test) keep each load after
 * its own store, so at least one side sees the other's store: the poster
 * raises the semaphore, or the sleeper finds the bits and stays awake. The
 * binary semaphore keeps a raise that comes before the sleeper's wait, so
 * neither order loses the wake-up. Without the fences both loads could read
 * the old values and the thread would sleep on posted work.
 *
 * noWake promises less: the bits are pending at once, but a sleeping svga
 * thread takes them only at its next wake-up (a later post, the timed
 * poll). For posts from the svga thread itself, which tests the word
 * before it sleeps, and for work that may wait for the next wake-up.
 */
void
QELThread_PostSVGAAction(uint32 bits, Bool noWake)
{
   ASSERT(bits != 0 && bits <= QEL_ACTION_ALL_BITS);
   const QELThreadPostObserver *observer = qelPostObserver.load();
   if (observer != NULL) {
      observer->posted(bits, noWake);
   }
   qelThread.pending.fetch_or(bits);
   if (!noWake) {
      std::atomic_thread_fence(std::memory_order_seq_cst);
      if (qelThread.sleeping.load() && qelThread.commonSignal != NULL) {
         MXUser_UpBinSemaphore(qelThread.commonSignal);
      }
   }
}

Bool
QELThread_HasPendingActions(void)
{
   return qelThread.pending.load() != 0;
}

const std::atomic<uint32> *
QELThread_PendingActionsWord(void)
{
   return &qelThread.pending;
}

Bool
QELThread_IsSVGASleeping(void)
{
   return qelThread.sleeping.load();
}

uint32
QELThread_TakeSVGAActions(void)
{
   // One exchange reads and clears the word, so a bit posted meanwhile is either returned here or
   // still there for the next call; a separate load and store could wipe it.
   return qelThread.pending.exchange(0);
}

void
QELThread_SetSVGAThreadID(VThreadID id)
{
   qelThread.svga.threadID.store(id);
}

void
QELThread_SetQELThreadID(VThreadID id)
{
   qelThread.qel.threadID.store(id);
}

void
QELThread_SetPostObserver(const QELThreadPostObserver *observer)
{
   qelPostObserver.store(observer);
}

/* Created at thread power-on; stand-ins in tests may use it before that. */
static MXUserBinSemaphore *
CommonSignal(void)
{
   // PowerOn calls this before it creates a thread, so the workers find the semaphore made and do
   // not race to create it.
   if (qelThread.commonSignal == NULL) {
      qelThread.commonSignal =
         MXUser_CreateBinSemaphore("SVGAThreadCommonSignal", QELTHREAD_SIGNAL_RANK);
   }
   return qelThread.commonSignal;
}

QELSTAT_DEFINE_TIMED(ThreadSleep, "QELThread_Sleep");

Bool
QELThread_WaitSVGAActions(uint64 timeoutNS)
{
   MXUserBinSemaphore *signal = CommonSignal();
   Bool woken = FALSE;
   qelThread.sleeping.store(TRUE);
   /* Pairs with the poster's fence (QELThread_PostSVGAAction). */
   std::atomic_thread_fence(std::memory_order_seq_cst);
   // Bits already posted skip the sleep, and the result is then FALSE, as it is after a timeout;
   // TRUE means only that the semaphore was taken. That can be a raise left from an earlier post,
   // so a caller has to look at the pending word itself. A timeout of 0 waits without limit.
   if (!QELThread_HasPendingActions()) {
      QELSTAT_TIME_SCOPE(ThreadSleep);
      if (timeoutNS != 0) {
         woken = MXUser_TimedDownBinSemaphore(signal, timeoutNS);
      } else {
         MXUser_DownBinSemaphore(signal);
         woken = TRUE;
      }
   }
   qelThread.sleeping.store(FALSE);
   return woken;
}

/* One timed statistic per wake-up action, and the bits beyond them. */
#define ACTION_STAT(name) QELSTAT_ENTRY(Action, QEL_Action_##name, "QEL_Action_" #name)
QELSTAT_DEFINE_TIMED_ARRAY(Action, QEL_Action_Count,
   ACTION_STAT(Nop), ACTION_STAT(QSVGA_ErrorPanic), ACTION_STAT(SWB), ACTION_STAT(DropGLLock),
   ACTION_STAT(LostRenderer), ACTION_STAT(QSVGA_CheckCaches), ACTION_STAT(DrainFences),
   ACTION_STAT(HUXProcessSignal), ACTION_STAT(SharedSurfaceReady), ACTION_STAT(Recording),
   ACTION_STAT(ResetRenderer), ACTION_STAT(UpdateRendererReadyForWork),
   ACTION_STAT(UpdateSandboxCursor), ACTION_STAT(QVNCBackend), ACTION_STAT(Sandbox1HzPoll),
   ACTION_STAT(SandboxFlushQuasiSignals), ACTION_STAT(NotifyRenderOpsFlush), ACTION_STAT(VG),
   ACTION_STAT(SVGA), ACTION_STAT(Poll));
#undef ACTION_STAT
QELSTAT_DEFINE_TIMED(ThreadHostEvents, "QELThread_HostEvents");
QELSTAT_DEFINE_EXTERN_TIMED(ThreadPollCall, "QELThread_PollCall");
QELSTAT_DEFINE_EXTERN_TIMED(ThreadPollFire, "QELThread_PollFire");

void
QELThread_ProcessSVGAActions(void)
{
   ASSERT(QELGL_IsLocked());
   uint32 word;
   // Taken again until the word is 0, so bits that a handler posts are handled in the same call; a
   // handler that posted its own bit each time would keep the thread here for good.
   while ((word = QELThread_TakeSVGAActions()) != 0) {
      QELSTAT_TIME_SCOPE(ThreadHostEvents);
      while (word != 0) {
         // Lowest bit first: a word of 20 (bits 2 and 4) gives bit 2, leaves 16, and then gives
         // bit 4. Without a handler the bits are consumed with no effect.
         uint32 bit = (uint32)__builtin_ctz(word);
         word &= word - 1;
         if (qelThread.actionHandler != NULL) {
            // Bits past the named actions are counted under Nop, which keeps the index inside the
            // array.
            QELSTAT_TIME_SCOPE_AT(Action, bit < QEL_Action_Count ? bit : (uint32)QEL_Action_Nop);
            qelThread.actionHandler(bit);
         }
      }
   }
}

/* ---- exit ---- */

static void
EmptyPollCallback(void *clientData)
{
   UNUSED_PARAM(clientData);
}

void
QELThread_RequestExit(void)
{
   if (!__atomic_load_n(&qelThread.exitRequested, __ATOMIC_ACQUIRE)) {
      Log("QELThread: Requesting QEL exit\n");
      // The flag is set before the two wake-ups below. A thread woken first could read FALSE and
      // go back to sleep with no further wake-up to come.
      __atomic_store_n(&qelThread.exitRequested, TRUE, __ATOMIC_SEQ_CST);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      // An empty callback due at once makes the qel thread's poll loop turn and look at its exit
      // flag; the Nop action does the same for the svga thread.
      QELPoll_Callback(0, EmptyPollCallback, NULL, POLL_REALTIME, 0);
      QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_Nop), FALSE);
      LogV(LOG_VERBOSE_LEVEL(1), "QELRoleMain: Requesting main thread exit\n");
   } else {
      LogV(LOG_VERBOSE_LEVEL(1), "QELThread: Redundant QEL exit requested\n");
   }
}

/* ---- thread bodies ---- */

static void
QELThread_QELThreadMain(void *data)
{
   QELThreadRecord *t = &qelThread.qel;
   UNUSED_PARAM(data);
   // Stored by the thread itself because QELThreadWaitAs asserts the identity right away, perhaps
   // before the creator has stored the same value.
   t->threadID.store(VThread_CurID());

   Log("QEL thread is alive\n");
   QELThreadWaitAs(t, QELTHREAD_CREATED);
   MXUser_AcquireRankLock(t->rankLock);
   int32 priority = Preference_GetLong(0, "qel.threadPriority");
   if (priority != 0 && !VThread_SetThreadPriority(priority)) {
      Log("QEL: Unable to set thread priority\n");
   }
   QELThreadWaitAs(t, QELTHREAD_POWERON);
   if (qelThread.qelHooks.powerOn != NULL) {
      qelThread.qelHooks.powerOn();
   }
   QELThreadWaitAs(t, QELTHREAD_SETUP);
   LogV(LOG_VERBOSE_LEVEL(1), "QELThread: QEL thread has entered Setup\n");
   ASSERT(!qelThread.qelInMainLoop.load());
   // Set before the wait for START, whose raises let StartThreads return, so
   // QELThread_QELInMainLoop is TRUE by then even if Poll_Loop has not been entered yet.
   qelThread.qelInMainLoop.store(TRUE);
   QELThreadWaitAs(t, QELTHREAD_START);
   LogV(LOG_VERBOSE_LEVEL(1), "QELThread: QEL thread has entered Start\n");

   Poll_Loop(TRUE, &qelThread.exitRequested, POLL_CLASS_MAIN);

   QEL_ReleaseInput();
   LogV(LOG_VERBOSE_LEVEL(1), "QELThread: QEL thread waiting for Stop signal...\n");
   QELThreadWaitAs(t, QELTHREAD_STOP);
   if (qelThread.qelHooks.stop != NULL) {
      qelThread.qelHooks.stop();
   }
   LogV(LOG_VERBOSE_LEVEL(1), "QELThread: QEL thread waiting for PowerOff signal...\n");
   // Cleared before asking for POWEROFF, because that request ends the wait for STOP in
   // StopThreads, which then asserts that this flag is FALSE.
   qelThread.qelInMainLoop.store(FALSE);
   QELThreadWaitAs(t, QELTHREAD_POWEROFF);
   if (qelThread.qelHooks.powerOff != NULL) {
      qelThread.qelHooks.powerOff();
   }
   MXUser_ReleaseRankLock(t->rankLock);
   LogV(LOG_VERBOSE_LEVEL(1), "QELThread: QEL thread waiting for Exit signal...\n");
   QELThreadWaitAs(t, QELTHREAD_EXIT);
   Log("QEL thread is exiting\n");
}

/* Whether the sleep must be timed: the renderer needs its fences polled. */
static Bool
SVGASleepIsTimed(void)
{
   if (Preference_GetBool(FALSE, "qel.svgaThread.forcePolling")) {
      return TRUE;
   }
   return qelThread.svgaHooks.needsFencePolling != NULL &&
          qelThread.svgaHooks.needsFencePolling();
}

static Bool
SVGAHasWork(void)
{
   return qelThread.svgaHooks.hasWork != NULL && qelThread.svgaHooks.hasWork();
}

QELSTAT_DEFINE_TIMED(SVGAThreadMainLoop, "QELThread_SVGAThreadMainLoop");
QELSTAT_DEFINE_TIMED(SVGAThreadPreMainLoop, "QELThread_SVGAThreadPreMainLoop");
QELSTAT_DEFINE_TIMED(SVGAThreadSleepPolling, "QELThread_SVGAThreadSleepPolling");
QELSTAT_DEFINE_TIMED(SVGAThreadSleep, "QELThread_SVGAThreadSleep");
QELSTAT_DEFINE_COUNTER(SVGAThreadAttemptSleep, "QELThread_SVGAThreadAttemptSleep");

static void
SVGAThreadLoop(void)
{
   const QELThreadSVGAHooks &h = qelThread.svgaHooks;

   while (!QELThread_IsExitRequested()) {
      if (h.prePass != NULL) {
         h.prePass();
      }
      if (h.renderOpsPoll != NULL) {
         h.renderOpsPoll();
      }
      // noWake suffices, since this thread is awake and takes the bit in the very next call; the
      // action is thus raised on each pass.
      QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_DrainFences), TRUE);
      QELThread_ProcessSVGAActions();
      if (QELThread_IsExitRequested()) {
         break;
      }
      if (SVGAHasWork()) {
         // replay is called without a NULL test, so hooks that supply hasWork must supply replay
         // too. The loop then starts over, and the thread comes near the sleep only on a pass that
         // found no work.
         h.replay();
         continue;
      }
      if (QELThread_HasPendingActions()) {
         continue;
      }

      /*
       * A spin-wait hint between the last look at the work and the sleep
       * attempt, easing a sibling hardware thread. Only x86 has it; other
       * targets go without.
       */
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      // Runs on each sleep attempt with glLock held; afterSleep follows it even when the second
      // look below finds work and no sleep takes place.
      if (h.beforeSleep != NULL) {
         h.beforeSleep();
      }
      qelThread.sleeping.store(TRUE);
      /* Pairs with the poster's fence (QELThread_PostSVGAAction). */
      std::atomic_thread_fence(std::memory_order_seq_cst);
      QELSTAT_INC(SVGAThreadAttemptSleep);
      if (!QELThread_HasPendingActions() && !SVGAHasWork()) {
         ASSERT(QELGL_IsLocked());
         // Decided while glLock is still held. The lock is then given up for the length of the
         // sleep, so that other threads can use it, and is held again before afterSleep and the
         // next pass run.
         Bool timed = SVGASleepIsTimed();
         QELGL_Unlock();
         if (timed) {
            QELSTAT_TIME_SCOPE(SVGAThreadSleepPolling);
            (void)MXUser_TimedDownBinSemaphore(qelThread.commonSignal, (uint64)qelThread.pollUS * 1000);
         } else {
            QELSTAT_TIME_SCOPE(SVGAThreadSleep);
            // A poster that saw the sleeping flag while this thread found the bits by itself
            // leaves a raise behind. It ends a later wait at once, which costs one extra pass of
            // the loop.
            MXUser_DownBinSemaphore(qelThread.commonSignal);
         }
         QELGL_Lock();
      }
      qelThread.sleeping.store(FALSE);
      if (h.afterSleep != NULL) {
         h.afterSleep();
      }
   }
}

static void
QELThread_SVGAThreadMain(void *data)
{
   QELThreadRecord *t = &qelThread.svga;
   UNUSED_PARAM(data);
   t->threadID.store(VThread_CurID());

   Log("SVGA thread is alive\n");
   QELThreadWaitAs(t, QELTHREAD_CREATED);
   MXUser_AcquireRankLock(t->rankLock);
   // This thread has no POWERON step. The wait covers the steps up to SETUP together, so skipping
   // a state needs nothing special.
   QELThreadWaitAs(t, QELTHREAD_SETUP);

   if (QELThread_IsExitRequested()) {
      Log("QELThread: SVGA thread is skipping the main loop\n");
   } else {
      LogV(LOG_VERBOSE_LEVEL(1), "QELThread: SVGA thread has entered Setup\n");
      if (qelThread.svgaHooks.setup != NULL) {
         QELSTAT_TIME_SCOPE(SVGAThreadPreMainLoop);
         qelThread.svgaHooks.setup();
      }
      QELThreadWaitAs(t, QELTHREAD_START);
      LogV(LOG_VERBOSE_LEVEL(1), "QELThread: SVGA thread has entered Start\n");
      Log("QELThread: SVGA thread is entering the main loop\n");
      QELGL_Lock();
      {
         QELSTAT_TIME_SCOPE(SVGAThreadMainLoop);
         SVGAThreadLoop();
      }
      if (qelThread.svgaHooks.stopRecording != NULL) {
         qelThread.svgaHooks.stopRecording();
      }
      // Bits posted after the last pass are handled here, while glLock is still held.
      QELThread_ProcessSVGAActions();
      QELGL_Unlock();
      Log("QELThread: SVGA thread is exiting the main loop\n");
      LogV(LOG_VERBOSE_LEVEL(1), "QELThread: SVGA thread waiting for Stop signal...\n");
      QELThreadWaitAs(t, QELTHREAD_STOP);
      if (qelThread.svgaHooks.teardown != NULL) {
         qelThread.svgaHooks.teardown();
      }
   }
   MXUser_ReleaseRankLock(t->rankLock);
   LogV(LOG_VERBOSE_LEVEL(1), "QELThread: SVGA thread waiting for exit signal...\n");
   // On the path that skipped the loop, this one call raises mainSignal for the remaining steps
   // before it blocks, so the waits in StartThreads and StopThreads still end.
   QELThreadWaitAs(t, QELTHREAD_EXIT);
   Log("SVGA thread is exiting\n");
}

/* ---- life cycle ---- */

static void
InitRecord(QELThreadRecord *t, const char *name, const char *threadSignal,
           const char *mainSignal, const char *rankLock, uint32 rank)
{
   t->name = name;
   t->threadID.store(0);
   t->threadSignal = MXUser_CreateSemaphore(threadSignal, QELTHREAD_SIGNAL_RANK);
   t->mainSignal = MXUser_CreateSemaphore(mainSignal, QELTHREAD_SIGNAL_RANK);
   t->rankLock = MXUser_CreateRankLock(rankLock, rank);
   t->permitted = 0;
   t->reached = 0;
   t->seen = 0;
   t->exists = FALSE;
}

static void
DestroyRecord(QELThreadRecord *t)
{
   MXUser_DestroySemaphore(t->threadSignal);
   MXUser_DestroySemaphore(t->mainSignal);
   MXUser_DestroyRankLock(t->rankLock);
   t->threadSignal = NULL;
   t->mainSignal = NULL;
   t->rankLock = NULL;
   t->threadID.store(0);
   t->exists = FALSE;
}

void
QELThread_PowerOn(void)
{
   // Negative settings count as 0. The timed sleep takes nanoseconds, so the default of 50 becomes
   // a wait of 50000.
   int32 pollUS = Preference_GetLong(50, "qel.svgaThread.pollUS");
   qelThread.pollUS = pollUS < 0 ? 0 : pollUS;
   qelThread.threadsCreated = FALSE;
   qelThread.threadsStopped = FALSE;
   __atomic_store_n(&qelThread.exitRequested, FALSE, __ATOMIC_SEQ_CST);
   // Bits left from before this power-on are dropped, before either thread can see them.
   qelThread.pending.store(0);
   (void)CommonSignal();

   InitRecord(&qelThread.qel, "qel", "qelTheadSignal", "qelMainSignal", "qelThreadRankLock",
              QELTHREAD_QEL_RANK);
   InitRecord(&qelThread.svga, "svga", "svgaTheadSignal", "svgaMainSignal",
              "svgaThreadRankLock", QELTHREAD_SVGA_RANK);

   VThreadID id = VTHREAD_INVALID_ID;
   if (!VThread_CreateThreadWithStack(QELThread_QELThreadMain, NULL, "qel",
                                      QELTHREAD_QEL_STACK, &id)) {
      Log("QELThread: Failed to create QEL thread\n");
      // exists is still FALSE in both records, so later signals and waits pass over them;
      // QELThread_Created reports the failure.
      return;
   }
   qelThread.qel.threadID.store(id);
   qelThread.qel.exists = TRUE;
   QELThread_Signal(&qelThread.qel, QELTHREAD_CREATED);

   uint32 svgaStack = QELConfig_IsRemote3dEnabled()
                         ? QELTHREAD_SVGA_STACK_REMOTE : QELTHREAD_SVGA_STACK;
   if (!VThread_CreateThreadWithStack(QELThread_SVGAThreadMain, NULL, "svga", svgaStack,
                                      &id)) {
      Log("QELThread: Failed to create SVGA thread\n");
      return;
   }
   qelThread.svga.threadID.store(id);
   qelThread.svga.exists = TRUE;
   qelThread.threadsCreated = TRUE;
   QELThread_Signal(&qelThread.svga, QELTHREAD_CREATED);
}

void
QELThread_StartThreads(void)
{
   // Both threads get their permission before either wait, so their setups can run side by side.
   // Each wait ends when the thread has finished SETUP and asks for a later state.
   QELThread_Signal(&qelThread.qel, QELTHREAD_START);
   QELThread_Signal(&qelThread.svga, QELTHREAD_START);
   QELThreadWaitFor(&qelThread.qel, QELTHREAD_SETUP);
   QELThreadWaitFor(&qelThread.svga, QELTHREAD_SETUP);
}

void
QELThread_StopThreads(void)
{
   ASSERT(!QELThread_IsQELThread() && !QELThread_IsSVGAThread());
   // This call blocks until both workers have moved on; with qelLock held, a worker that needs the
   // lock could not get there.
   ASSERT(!QEL_IsLocked());

   if (!qelThread.threadsStopped) {
      Log("Stopping QEL/SVGA threads\n");
      QELThread_RequestExit();
      // The svga thread finishes its teardown before the qel thread is permitted to run its stop
      // hook.
      QELThread_Signal(&qelThread.svga, QELTHREAD_STOP);
      QELThreadWaitFor(&qelThread.svga, QELTHREAD_STOP);
      QELThread_Signal(&qelThread.qel, QELTHREAD_STOP);
      QELThreadWaitFor(&qelThread.qel, QELTHREAD_STOP);
      qelThread.threadsStopped = TRUE;
      Log("QEL/SVGA threads are stopped\n");
   }
   ASSERT(!qelThread.qelInMainLoop.load());
   ASSERT(QELThread_IsExitRequested());
   QELMsg_Flush();
}

void
QELThread_DestroyThreads(void)
{
   ASSERT(qelThread.threadsStopped);
   ASSERT(qelThread.qel.threadSignal != NULL);
   ASSERT(!QEL_IsLocked());

   QELThread_Signal(&qelThread.svga, QELTHREAD_EXIT);
   // POWEROFF counts as finished once the thread asks for EXIT, so after this wait its rank lock
   // is released and only its way out remains.
   QELThreadWaitFor(&qelThread.svga, QELTHREAD_POWEROFF);
   QELThread_Signal(&qelThread.qel, QELTHREAD_EXIT);
   QELThreadWaitFor(&qelThread.qel, QELTHREAD_POWEROFF);
   // The threads go before the records, whose semaphores they use up to their last wait.
   VThread_DestroyThread(qelThread.svga.threadID.load());
   VThread_DestroyThread(qelThread.qel.threadID.load());
   DestroyRecord(&qelThread.svga);
   DestroyRecord(&qelThread.qel);
   MXUser_DestroyBinSemaphore(qelThread.commonSignal);
   qelThread.commonSignal = NULL;
   qelThread.threadsCreated = FALSE;
}
