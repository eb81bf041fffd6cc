/*
 * The core life cycle. Initialisation and exit run on the main thread;
 * the managers' power-on and power-off run on the qel thread, so that the
 * renderer is created and destroyed there.
 */
#include "main/qel.h"

#include "base/hostinfo.h"
#include "base/log.h"
#include "base/msg.h"
#include "base/preference.h"
#include "base/util.h"
#include "main/qelLocks.h"
#include "main/qelMsg.h"
#include "main/qelPoll.h"
#include "main/qelStats.h"
#include "main/qelThread.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "public/qelStatsInfo.h"

#include <atomic>
#include <cstring>
#include <unistd.h>

QELSTAT_DEFINE_COUNTER(CoreGetTypematic, "QEL_GetTypematic");

// A timed entry is opened by QELSTAT_TIME_SCOPE at the top of its function, so waiting counts too:
// the time of QEL_PowerOn includes its wait for the qel thread, whose own work CoreThreadPowerOn
// measures again.
QELSTAT_DEFINE_TIMED(CoreInit, "QEL_Init");
QELSTAT_DEFINE_TIMED(CoreExit, "QEL_Exit");
QELSTAT_DEFINE_TIMED(CorePowerOn, "QEL_PowerOn");
QELSTAT_DEFINE_TIMED(CorePowerOff, "QEL_PowerOff");
QELSTAT_DEFINE_TIMED(CoreStart, "QEL_Start");
QELSTAT_DEFINE_TIMED(CoreThreadPowerOn, "QEL_ThreadPowerOn");
QELSTAT_DEFINE_TIMED(CoreThreadPowerOff, "QEL_ThreadPowerOff");
QELSTAT_DEFINE_TIMED(CoreHandleAction, "QEL_HandleAction");
QELSTAT_DEFINE_COUNTER(CoreUSleep, "QEL_USleep");
QELSTAT_DEFINE_COUNTER(CoreSetTypematic, "QEL_SetTypematic");
QELSTAT_DEFINE_COUNTER(CoreSetLastInputTime, "QEL_SetLastInputTimeUS");
QELSTAT_DEFINE_COUNTER(CoreSetCorePreference, "QEL_SetCorePreference");
QELSTAT_DEFINE_COUNTER(CoreSetRendererAdapterLuid, "QEL_SetRendererAdapterLuid");
QELSTAT_DEFINE_COUNTER(CoreReleaseInput, "QEL_ReleaseInput");
QELSTAT_DEFINE_COUNTER(CoreMsgPostCount, "QEL_MsgPost");
QELSTAT_DEFINE_COUNTER(CoreMsgHintCount, "QEL_MsgHint");
QELSTAT_DEFINE_COUNTER(CoreMsgQuestionCount, "QEL_MsgQuestion");
QELSTAT_DEFINE_COUNTER(CoreMsgProgressCount, "QEL_MsgProgress");
QELSTAT_DEFINE_COUNTER(CoreSetEventTapUIPID, "QEL_SetEventTapUIPID");
QELSTAT_DEFINE_COUNTER(CoreSetControlMgrCheck, "QEL_SetControlMgrCheck");
QELSTAT_DEFINE_COUNTER(CoreSetFeaturesOnly, "QEL_SetFeaturesOnly");
QELSTAT_DEFINE_COUNTER(CoreSetLifeCycle, "QEL_SetLifeCycle");
QELSTAT_DEFINE_COUNTER(CoreSetActionTable, "QEL_SetActionTable");

#define QEL_CORE_BUFFER_SIZE 4096

// Static, so it starts zeroed. Power-off clears only the two state flags and the buffer; other
// fields, such as adapterLuid, keep their last value until a setter or the next power-on writes
// them.
static struct {
   Bool featuresOnly;
   Bool poweredOn;
   Bool started;
   uint64 adapterLuid;
   uint64 lastActivityTimeUS;

   /* Defaults of the grab, console and input modules. */
   Bool defaultMotionUngrab;
   Bool defaultHideCursorOnUngrab;
   Bool allowKeyboardUngrab;
   int32 defaultDelayGUIKeyUp;
   Bool defaultHostShortcutsAreEnabled;
   uint64 powerOnTimeUS;
   uint32 counterA;
   uint32 counterB;
   uint8 byteA;
   uint8 byteB;
   void *buffer;

   /* Kept for the grab and console managers. */
   uint64 lastInputTimeUS;
   Bool preference3;
   Bool preference7;
   uint32 eventTapUIPID;
   Bool controlMgrCheck;

   /* The keyboard model's auto-repeat. */
   uint32 typematicDelayUS;
   uint32 typematicPeriodUS;
   Bool typematicOff;
} qelCore;

/* The managers above the core and the handlers of their wake-up actions. */
static QELLifeCycle lifeCycle;
static QELActionTable actionTable;
/* Installed by the frame scheduler on the qel thread, read on either thread. */
static std::atomic<const QELFrameHooks *> frameHooks;

/* A hook of the life-cycle table; skipped when the table has none. */
#define LIFECYCLE_HOOK(hook, ...)                                              \
   do {                                                                        \
      if (lifeCycle.hook != NULL) {                                            \
         lifeCycle.hook(__VA_ARGS__);                                          \
      }                                                                        \
   } while (0)

void
QEL_SetLifeCycle(const QELLifeCycle *table)
{
   QELSTAT_INC(CoreSetLifeCycle);
   // The copy is shallow. The arrays behind initSteps and powerSteps stay with the installer and
   // must remain valid until QEL_Exit has walked initSteps for the last time.
   lifeCycle = *table;
}

void
QEL_SetActionTable(const QELActionTable *table)
{
   QELSTAT_INC(CoreSetActionTable);
   // The handlers are an array inside the struct, so this copies all of them and the installer's
   // table need not outlive the call.
   actionTable = *table;
}

void
QEL_SetFrameHooks(const QELFrameHooks *hooks)
{
   ASSERT(hooks == NULL || (hooks->endFrameRateLimited != NULL && hooks->watch != NULL));
   // Only the pointer is stored. The hooks object must stay valid while installed, and after a
   // clear until no thread is still inside a call that loaded the old pointer.
   frameHooks.store(hooks);
}

void
QEL_EndFrameRateLimited(void)
{
   // Loaded once into a local, so a clear on the other thread between the test and the call cannot
   // turn the call into one through NULL.
   const QELFrameHooks *hooks = frameHooks.load();
   if (hooks != NULL) {
      hooks->endFrameRateLimited();
   }
}

void
QEL_WatchFrames(uint32 watcher, Bool start)
{
   const QELFrameHooks *hooks = frameHooks.load();
   if (hooks != NULL) {
      hooks->watch(watcher, start);
   }
}

void
QEL_ReleaseInput(void)
{
   QELSTAT_INC(CoreReleaseInput);
   LIFECYCLE_HOOK(releaseInput, TRUE);
}

Bool
QEL_RoleAllowsUnsafeFeatures(void)
{
   return lifeCycle.allowUnsafeFeatures != NULL && lifeCycle.allowUnsafeFeatures();
}

void
QEL_SetFeaturesOnly(Bool featuresOnly)
{
   QELSTAT_INC(CoreSetFeaturesOnly);
   qelCore.featuresOnly = featuresOnly;
}

Bool
QEL_IsFeaturesOnly(void)
{
   return qelCore.featuresOnly;
}

Bool
QEL_IsPoweredOn(void)
{
   return qelCore.poweredOn;
}

void
QEL_GetTimeUS(uint64 *timeUS)
{
   uint64 ns = Hostinfo_SystemTimerNS();
   // The division below rounds down, so 1999 ns becomes 1 us. With at least 1000 ns the result is
   // never 0.
   ASSERT(ns >= 1000);
   *timeUS = ns / 1000;
}

void
QEL_GetTypematic(uint32 *delayUS, uint32 *periodUS, Bool *off)
{
   QELSTAT_INC(CoreGetTypematic);
   *delayUS = qelCore.typematicDelayUS;
   *periodUS = qelCore.typematicPeriodUS;
   *off = qelCore.typematicOff;
}

void
QEL_SetTypematic(uint32 delayUS, uint32 periodUS, Bool off)
{
   QELSTAT_INC(CoreSetTypematic);
   qelCore.typematicDelayUS = delayUS;
   qelCore.typematicPeriodUS = periodUS;
   qelCore.typematicOff = off;
}

uint64
QEL_GetLastActivityTimeUS(void)
{
   return qelCore.lastActivityTimeUS;
}

void
QEL_SetLastInputTimeUS(uint64 timeUS)
{
   QELSTAT_INC(CoreSetLastInputTime);
   qelCore.lastInputTimeUS = timeUS;
}

uint64
QEL_GetLastInputTimeUS(void)
{
   return qelCore.lastInputTimeUS;
}

void
QEL_SetCorePreference(uint32 which, Bool value)
{
   QELSTAT_INC(CoreSetCorePreference);
   // Only numbers 3 and 7 have a field. Without this check the conditional below would send every
   // number other than 3 to preference7.
   VERIFY(which == 3 || which == 7);
   (which == 3 ? qelCore.preference3 : qelCore.preference7) = value;
}

Bool
QEL_GetCorePreference(uint32 which)
{
   VERIFY(which == 3 || which == 7);
   return which == 3 ? qelCore.preference3 : qelCore.preference7;
}

void
QEL_SetEventTapUIPID(uint32 pid)
{
   QELSTAT_INC(CoreSetEventTapUIPID);
   qelCore.eventTapUIPID = pid;
}

void
QEL_SetControlMgrCheck(Bool set)
{
   QELSTAT_INC(CoreSetControlMgrCheck);
   qelCore.controlMgrCheck = set;
}

Bool
QEL_GetControlMgrCheck(void)
{
   return qelCore.controlMgrCheck;
}

void
QEL_SetPoweredOnForTest(Bool poweredOn)
{
   qelCore.poweredOn = poweredOn;
}

void
QEL_USleep(uint64 us)
{
   QELSTAT_INC(CoreUSleep);
   Util_Usleep(us);
}

void
QEL_SetRendererAdapterLuid(uint64 luid)
{
   QELSTAT_INC(CoreSetRendererAdapterLuid);
   // The caller holds glLock, and the hook below runs under it too. The luid is stored before the
   // hook is called, so a hook that asks QEL_GetRendererAdapterLuid gets the new value.
   ASSERT(QELGL_IsLocked());
   qelCore.adapterLuid = luid;
   Log("QEL: Renderer adapter luid = 0x%lX\n", (unsigned long)luid);
   LIFECYCLE_HOOK(setAdapterLuid, luid);
}

uint64
QEL_GetRendererAdapterLuid(void)
{
   return qelCore.adapterLuid;
}

/* ---- user-message output ---- */

static void
CoreMsgPost(const char *text)
{
   QELSTAT_INC(CoreMsgPostCount);
   // The text is passed as an argument, not as the format, so a percent sign in a message is
   // printed as it stands.
   Warning("%s", text);
}

static int
CoreMsgHint(const char *text)
{
   QELSTAT_INC(CoreMsgHintCount);
   Warning("Hint: %s", text);
   return 0;
}

static int
CoreMsgQuestion(const char *const *buttons, int defaultAnswer, const char *text)
{
   QELSTAT_INC(CoreMsgQuestionCount);
   UNUSED_PARAM(buttons);
   UNUSED_PARAM(defaultAnswer);
   UNUSED_PARAM(text);
   // No return statement follows although the function has a result, so this macro must not come
   // back to the caller.
   NOT_IMPLEMENTED();
}

static Bool
CoreMsgProgress(const char *text, int percent, Bool cancelButton)
{
   QELSTAT_INC(CoreMsgProgressCount);
   UNUSED_PARAM(text);
   UNUSED_PARAM(percent);
   UNUSED_PARAM(cancelButton);
   NOT_IMPLEMENTED();
}

/* ---- init and exit ---- */

static void QELCoreQELThreadStop(void);

Bool
QEL_Init(void)
{
   QELSTAT_TIME_SCOPE(CoreInit);
   // The locks come first because the code below takes them. The message service follows, so that
   // both exist when the panic hooks are installed.
   QELLocks_Init();
   QELMsg_Init();

   LIFECYCLE_HOOK(installPanicHooks);

   // glLock before qelLock, the same rank order that LocksTo keeps. The init steps all run with
   // both held.
   QELGL_Lock();
   QEL_Lock();

   QELPoll_EarlyInit();
   QELMemMgrInitPoolData();

   if (!Preference_GetBool(FALSE, "gui.shellMsg")) {
      MsgCallback callbacks = {CoreMsgPost, CoreMsgHint, CoreMsgQuestion, CoreMsgProgress};
      Msg_SetCallback(&callbacks);
   }
   Bool result = TRUE;
   for (uint32 i = 0; i < lifeCycle.numInitSteps && result; i++) {
      const QELInitStep &step = lifeCycle.initSteps[i];
      // A row without an init function counts as a success. A FALSE ends the loop through its
      // condition, and the remaining rows are not run.
      result = step.init == NULL || step.init();
   }

   QEL_Unlock();
   QELGL_Unlock();

   // Reached even when an init step failed; the caller learns of the failure only from the result.
   // The hooks have to be in place before QEL_PowerOn signals the qel thread.
   QELThreadQELHooks qelHooks = {QEL_ThreadPowerOn, QEL_ThreadPowerOff, QELCoreQELThreadStop};
   QELThread_SetQELHooks(&qelHooks);
   QELThread_SetActionHandler(QEL_HandleAction);
   return result;
}

void
QEL_Exit(void)
{
   QELSTAT_TIME_SCOPE(CoreExit);
   ASSERT(!QEL_IsLocked());

   QELGL_Lock();
   QEL_Lock();
   // Nothing records how far QEL_Init got, so every row's exit runs. If QEL_Exit follows a failed
   // initialisation, an exit function must cope with its init never having run. With three rows
   // the index goes 2, 1, 0; with none the body is skipped.
   for (uint32 i = lifeCycle.numInitSteps; i-- > 0;) {
      const QELInitStep &step = lifeCycle.initSteps[i];
      if (step.exit != NULL) {
         step.exit();
      }
   }
   QELMemMgr_Exit();
   QELPoll_Exit();
   QEL_Unlock();
   QELGL_Unlock();

   // These two go last and outside the locks: the unlock calls above still need the locks to
   // exist.
   QELMsg_Exit();
   QELLocks_Exit();
}

/* ---- power-on and power-off ---- */

Bool
QEL_PowerOn(void)
{
   QELSTAT_TIME_SCOPE(CorePowerOn);
   Log("QEL PowerOn\n");
   // Must precede the signal to the qel thread, whose power-on asserts that the configuration is
   // valid and copies defaults from it.
   QELConfig_InitFromPrefs(qelCore.featuresOnly);

   // Cleared before the qel thread is signalled, because that thread writes the outcome here and
   // the test after the wait reads it. A leftover TRUE would pass for success if no thread was
   // created.
   qelCore.poweredOn = FALSE;
   qelCore.started = FALSE;
   QELThread_PowerOn();

   if (QELThread_Created()) {
      // The signal and the wait together make this a synchronous call of QEL_ThreadPowerOn on the
      // other thread.
      QELThread_Signal(QELThread_QEL(), QELTHREAD_POWERON);
      QELThreadWaitFor(QELThread_QEL(), QELTHREAD_POWERON);
   } else {
      ASSERT(!qelCore.poweredOn);
   }

   if (qelCore.poweredOn) {
      QELMsg_Flush();
      return TRUE;
   }
   // In features-only mode the renderer step is expected to fail, so that failure is not reported
   // to the user.
   if (!qelCore.featuresOnly) {
      QELMsg_Post(MSG_ERROR, MSG_MAGIC "(msg.qel.powerOnFailed)"
                  "The renderer failed to power on: its control could not be initialized.\n");
   }
   // QEL_ThreadPowerOn undoes nothing when a step fails. This regular power-off does it, walking
   // all rows, including those that were never reached.
   QEL_PowerOff();
   QELMsg_Flush();
   return FALSE;
}

void
QEL_PowerOff(void)
{
   QELSTAT_TIME_SCOPE(CorePowerOff);
   if (QELThread_Created()) {
      // The order matters: the worker threads stop first, then the managers power off on the qel
      // thread, and only after the wait may the threads be destroyed, since the qel thread has to
      // be there to run the power-off.
      QELThread_StopThreads();
      QELThread_Signal(QELThread_QEL(), QELTHREAD_POWEROFF);
      QELThreadWaitFor(QELThread_QEL(), QELTHREAD_POWEROFF);
      QELThread_DestroyThreads();
   }
   qelCore.started = FALSE;
}

void
QEL_Start(void)
{
   QELSTAT_TIME_SCOPE(CoreStart);
   QEL_Lock();
   // Set before the threads are started, so that they find it TRUE from their first step.
   qelCore.started = TRUE;
   QEL_Unlock();
   QELThread_StartThreads();
}

/*
 * The core's three locks as a set, lowest rank first. LocksTo takes and
 * gives back locks so that exactly the wanted ones are held, and never
 * takes a lock while one of a higher rank is held.
 */
constexpr uint8 kGLLock = 1u << 0;
// The bit values double as ranks: LocksTo compares them as numbers and shifts from one to the
// next, so a new lock needs the bit that matches its rank.
constexpr uint8 kHostEventsLock = 1u << 1;
constexpr uint8 kQELLock = 1u << 2;
constexpr uint8 kAllLocks = kGLLock | kHostEventsLock | kQELLock;

// Only LocksTo updates this record. A power step must therefore return with the same locks it was
// entered with, or the next call will unlock or skip the wrong ones.
static uint8 heldLocks;   /* by the qel thread, between LocksTo calls */

// Example: glLock and qelLock are held (101 in binary) and all three are wanted (111). The
// host-events lock (010) is missing and qelLock ranks above it, so qelLock is released, then the
// host-events lock and qelLock are taken in that order; glLock is held throughout.
static void
LocksTo(uint8 wanted)
{
   uint8 missing = wanted & ~heldLocks;
   // A value ANDed with its negative keeps the lowest set bit: 110 gives 010. With nothing missing
   // the result is 0.
   uint8 lowestMissing = missing & uint8(-missing);
   /* Give back what is not wanted, and whatever ranks above a lock to take. */
   for (uint8 lock = kQELLock; lock != 0; lock >>= 1) {
      // The test for missing != 0 is needed because every lock is greater than a lowestMissing of
      // 0 and would be released for nothing. A wanted lock can be dropped here and retaken below,
      // so state it guards may change between two steps.
      if ((heldLocks & lock) && (!(wanted & lock) || (missing != 0 && lock > lowestMissing))) {
         lock == kQELLock ? QEL_Unlock() : lock == kHostEventsLock ? QEL_UnlockHostEvents()
                                                                   : QELGL_Unlock();
         heldLocks &= ~lock;
      }
   }
   // Upwards from the lowest rank, which is what keeps the lock order.
   for (uint8 lock = kGLLock; lock <= kQELLock; lock <<= 1) {
      if ((wanted & lock) && !(heldLocks & lock)) {
         lock == kQELLock ? QEL_Lock() : lock == kHostEventsLock ? QEL_LockHostEvents()
                                                                 : QELGL_Lock();
         heldLocks |= lock;
      }
   }
}

static uint8
StepLocks(QELStepLocks locks, Bool powerOn)
{
   switch (locks) {
   case QELStepLocks_All:
      return kAllLocks;
   case QELStepLocks_AllThenGLQEL:
      // At power-off this leaves out the host-events lock, giving 101 instead of 111.
      return powerOn ? kAllLocks : kGLLock | kQELLock;
   case QELStepLocks_GL:
      return kGLLock;
   }
   NOT_REACHED();
}

// Indexed by QELPowerStepId, so the names must follow the order of the enum. The assertion below
// checks their number, not their order.
static const char *const kPowerStepNames[] = {
   "console manager", "swb", "grab", "input", "host key", "absolute pointer", "mouse",
   "keyboard", "frame", "render-ops layer", "role", "presentation power-on", "renderer",
   "window compositor", "blue-screen capture", "cursor", "screen compositor",
   "presentation power-off", "screenshot manager", "control manager", "screens stop",
   "key-binding manager", "remote-display manager",
};
static_assert(ARRAYSIZE(kPowerStepNames) == QELStep_Count, "a name for every power step");

/* Every step the core expects has exactly one row; the process stops otherwise. */
static void
CheckPowerSteps(void)
{
   uint32 rows[QELStep_Count] = {};
   for (uint32 i = 0; i < lifeCycle.numPowerSteps; i++) {
      const QELPowerStep &step = lifeCycle.powerSteps[i];
      // Checked before the id is used as an index into rows.
      VERIFY(step.id < QELStep_Count);
      rows[step.id]++;
   }
   for (uint32 id = 0; id < QELStep_Count; id++) {
      // Both a missing row (0) and a repeated one (2) stop the process. The order of the rows is
      // not checked here.
      if (rows[id] != 1) {
         Panic("QEL: the life-cycle table has %u rows of the %s step\n", rows[id],
               kPowerStepNames[id]);
      }
   }
}

static void
LogProcessorLevels(void)
{
   // The value -1 means not read yet, so CPUID is queried at the first power-on only and later
   // ones log the kept results.
   static int ssse3 = -1;
   static int sse41 = -1;
   if (ssse3 < 0) {
      HostinfoCPUID cpu;
      Hostinfo_GetCPUID(&cpu);
      // leaf1[2] is the ECX register of CPUID leaf 1, where bit 9 reports SSSE3 and bit 19 SSE4.1.
      // SSE2 is logged as a constant 1 without a test.
      ssse3 = (cpu.leaf1[2] >> 9) & 1;
      sse41 = (cpu.leaf1[2] >> 19) & 1;
   }
   Log("QEL: SSE2=%d, SSSE3=%d, SSE4_1=%d\n", 1, ssse3, sse41);
}

Bool
QEL_ThreadPowerOn(void)
{
   QELSTAT_TIME_SCOPE(CoreThreadPowerOn);
   Bool ok = TRUE;

   CheckPowerSteps();
   LogV(LOG_VERBOSE_LEVEL(1), "QEL: QEL ThreadPowerOn\n");
   QEL_Lock();
   if (lifeCycle.oneHzClients != NULL) {
      QELPoll_Set1HzClients(lifeCycle.oneHzClients);
   }
   QELPoll_Init();
   QELStats_PowerOn();
   // This lock was taken directly, so heldLocks knows nothing of it. It has to be released before
   // LocksTo runs, which would otherwise try to take it again.
   QEL_Unlock();

   LogProcessorLevels();

   LocksTo(kAllLocks);
   ASSERT(!qelCore.poweredOn);

   // Comes before the buffer allocation below; the power-off frees in the opposite order.
   QELMemMgr_PowerOn();
   {
      ASSERT(QELConfig_IsValid());
      const QELConfig *config = QELConfig_Get();
      QEL_GetTimeUS(&qelCore.powerOnTimeUS);
      qelCore.defaultMotionUngrab = config->defaultMotionUngrab;
      qelCore.defaultHideCursorOnUngrab = config->defaultHideCursorOnUngrab;
      qelCore.allowKeyboardUngrab = config->defaultAllowKeyboardUngrab;
      qelCore.defaultDelayGUIKeyUp = config->defaultDelayGUIKeyUp;
      qelCore.defaultHostShortcutsAreEnabled = config->defaultHostShortcutsAreEnabled;
      qelCore.counterA = 100;
      qelCore.counterB = 0;
      qelCore.byteA = 25;
      qelCore.byteB = 25;
      qelCore.buffer = QELMM_SafeCalloc(QELMMPool_Clipboard, 1, QEL_CORE_BUFFER_SIZE);
   }

   for (uint32 i = 0; i < lifeCycle.numPowerSteps && ok; i++) {
      const QELPowerStep &step = lifeCycle.powerSteps[i];
      // Locks change only where the next row asks for others; between two rows with the same needs
      // they stay held.
      LocksTo(StepLocks(step.locks, TRUE));
      ok = step.powerOn == NULL || step.powerOn();
   }
   if (ok) {
      // QEL_HandleAction does no work for this action, so posting it leaves only the wake-up of
      // the svga thread.
      QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_Nop), FALSE);
      LogV(LOG_VERBOSE_LEVEL(1), "QEL: Finished QEL ThreadPowerOn\n");
   }

   LocksTo(0);
   // Written only after the last step, so QEL_IsPoweredOn still answers FALSE to a manager that
   // asks during its own power-on.
   qelCore.poweredOn = ok;
   return ok;
}

/* The qel thread's stop step after it left its poll loop. */
static void
QELCoreQELThreadStop(void)
{
   LocksTo(kAllLocks);
   LIFECYCLE_HOOK(qelThreadStop);
   LocksTo(0);
}

void
QEL_ThreadPowerOff(void)
{
   QELSTAT_TIME_SCOPE(CoreThreadPowerOff);
   LocksTo(kAllLocks);
   // Cleared under all three locks before the first manager goes down, so the steps below already
   // see the core as off.
   qelCore.poweredOn = FALSE;
   // All rows are walked, also after a power-on that stopped midway, so a powerOff function must
   // cope with its powerOn having failed or never run.
   for (uint32 i = lifeCycle.numPowerSteps; i-- > 0;) {
      const QELPowerStep &step = lifeCycle.powerSteps[i];
      LocksTo(StepLocks(step.locks, FALSE));
      if (step.powerOff != NULL) {
         step.powerOff();
      }
   }
   LocksTo(kGLLock | kQELLock);
   if (qelCore.buffer != NULL) {
      QELMM_Free(QELMMPool_Clipboard, qelCore.buffer);
      // Reset so that a second power-off does not free the buffer again. The free itself has to
      // come before QELMemMgr_PowerOff.
      qelCore.buffer = NULL;
   }
   QELMemMgr_PowerOff();
   QELStats_PowerOff();
   QELPoll_PowerOff();
   QELConfig_Exit();
   LocksTo(0);
   Log("QEL PowerOff\n");
}

/* ---- wake-up actions ---- */

/* An action whose work lies above the core: its handler in the action table. */
static void
RunTableAction(uint32 bit)
{
   // The index is not range-checked here; the case labels in QEL_HandleAction are what limit it.
   // Handlers run with glLock held.
   VERIFY(actionTable.handlers[bit] != NULL);
   actionTable.handlers[bit]();
}

void
QEL_HandleAction(uint32 bit)
{
   QELSTAT_TIME_SCOPE(CoreHandleAction);
   ASSERT(QELGL_IsLocked());

   switch (bit) {
   case QEL_Action_Nop:
   case QEL_Action_HUXProcessSignal:
   case QEL_Action_UpdateRendererReadyForWork:
   case QEL_Action_QVNCBackend:
   case QEL_Action_NotifyRenderOpsFlush:
      // These bits need no work of their own once the thread has woken.
      break;
   case QEL_Action_QSVGA_ErrorPanic:
      Panic("SVGA Error Panic\n");
   case QEL_Action_SWB:
   case QEL_Action_VG:
   case QEL_Action_SVGA:
   case QEL_Action_UpdateSandboxCursor:
      // None of these may arrive here; one that does stops the process.
      VERIFY(FALSE);
      break;
   case QEL_Action_DropGLLock:
      // Gives a thread waiting for glLock a chance to take it. The caller holds the lock again on
      // return, but whatever it guards may have changed meanwhile.
      QELGL_Unlock();
      QELGL_Lock();
      break;
   case QEL_Action_LostRenderer:
   case QEL_Action_QSVGA_CheckCaches:
   case QEL_Action_DrainFences:
   case QEL_Action_SharedSurfaceReady:
   case QEL_Action_Recording:
   case QEL_Action_ResetRenderer:
   case QEL_Action_Sandbox1HzPoll:
   case QEL_Action_SandboxFlushQuasiSignals:
      RunTableAction(bit);
      break;
   case QEL_Action_Poll:
      QELPoll_RunSVGAThreadClients();
      break;
   default:
      // A new action needs a case above even if the action table has a handler for it, because the
      // table is consulted only for the bits listed there.
      NOT_REACHED();
   }
}
