/*
 * The frame scheduler (see qelFrame.h).
 */
#include "main/qelFrame.h"

#include "backends/winBSOD/winBSOD.h"
#include "base/log.h"
#include "base/mxUser.h"
#include "base/rect.h"
#include "base/util.h"
#include "main/qel.h"
#include "main/qelControlMgr.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"
#include "main/qelScreenShotMgr.h"
#include "public/qelConfig.h"
#include "public/qelStatsInfo.h"
#include "renderers/qelRenderRecord.h"
#include "role/common/qelRoleCommon.h"
#include "swb/swbMain.h"

#include <algorithm>
#include <atomic>
#include <cstring>

QELSTAT_DEFINE_TIMED(FrameDoEndFrame, "QELFrame_DoEndFrame");
QELSTAT_DEFINE_TIMED(FramePowerOn, "QELFrame_PowerOn");
QELSTAT_DEFINE_TIMED(FramePowerOff, "QELFrame_PowerOff");
QELSTAT_DEFINE_TIMED(FrameWatch, "QELFrame_Watch");
QELSTAT_DEFINE_COUNTER(FrameEndFrameImmediately, "QELFrame_EndFrameImmediately");
QELSTAT_DEFINE_COUNTER(FrameEndFrameRateLimited, "QELFrame_EndFrameRateLimited");
QELSTAT_DEFINE_COUNTER(FrameRequestPending, "QELFrame_RequestPending");
QELSTAT_DEFINE_COUNTER(FrameNotWatching, "QELFrame_NotWatching");
QELSTAT_DEFINE_COUNTER(FrameDeferred, "QELFrame_Deferred");
QELSTAT_DEFINE_COUNTER(FrameWait, "QELFrame_Wait");
QELSTAT_DEFINE_COUNTER(FrameNoWait, "QELFrame_NoWait");
QELSTAT_DEFINE_COUNTER(FrameTimerRemoved, "QELFrame_TimerRemoved");
QELSTAT_DEFINE_COUNTER(FrameStepNotWatching, "QELFrame_StepNotWatching");
QELSTAT_DEFINE_COUNTER(FrameSteps, "QELFrame_Steps");
QELSTAT_DEFINE_COUNTER(FrameUpdateAllScreens, "QELFrame_UpdateAllScreens");
QELSTAT_DEFINE_COUNTER(FrameScreens, "QELFrame_Screens");
QELSTAT_DEFINE_COUNTER(FrameWinBSOD, "QELFrame_WinBSOD");
QELSTAT_DEFINE_COUNTER(FrameRenderRecord, "QELFrame_RenderRecord");
QELSTAT_DEFINE_COUNTER(FrameWinComp, "QELFrame_WinComp");
QELSTAT_DEFINE_COUNTER(FrameScreenshot, "QELFrame_Screenshot");
QELSTAT_DEFINE_COUNTER(FrameControlMgr, "QELFrame_ControlMgr");
QELSTAT_DEFINE_COUNTER(FrameRateSwitches, "QELFrame_RateSwitches");
QELSTAT_DEFINE_COUNTER(FrameRateClamped, "QELFrame_RateClamped");
QELSTAT_DEFINE_COUNTER(FrameWatchStarted, "QELFrame_WatchStarted");
QELSTAT_DEFINE_COUNTER(FrameWatchStopped, "QELFrame_WatchStopped");
/* From arming an end of frame to the frame step that takes it. */
QELSTAT_DEFINE_TIMED(FrameScheduleEndFrame, "QELFrameScheduleEndFrame");
#ifdef QEL_STATS
// Started by the first arming and left running when a later request re-arms, so it measures from
// the earliest unserved request.
static QELStatSimpleTimer gScheduleLatency = {&qelStat_FrameScheduleEndFrame, 0, 0};
#endif
QELSTAT_DEFINE_TIMED(FrameEndFrameCB, "QELFrameEndFrameCB");

namespace {

// The scheduler's whole state, cleared by each power-on. Fields change under the lock.
// requestPending and watcherMask are also read without it, as quick checks that may see a slightly
// old value.
struct QELFrameState {
   // When the last frame step that found watching active began. The interval is measured from
   // here.
   uint64 lastFrameUS;
   // When the armed frame is due: the time of the last arming plus its wait, so an immediate
   // request sets it to now.
   uint64 nextFrameUS;
   // The shortest time between rate-limited frames. 0 means no limit.
   uint64 intervalUS;
   uint32 rateClass;
   // Set by a schedule call that gets past the early returns, and cleared only by a frame step
   // that finds watching active. While it is set, further rate-limited requests are dropped
   // without taking the lock.
   uint8 requestPending;
   // 1 while QELFrameEndFrameCB is queued. Power-off and re-arming rely on it to know that there
   // is a timer to remove.
   uint8 timerScheduled;
   // A frame is on its way, by timer or by poll client. Every frame step clears it, even one that
   // finds nobody watching.
   uint8 armed;
   // The caller's delay, not the interval, set nextFrameUS. A later rate-limited call keeps that
   // time instead of adding its own delay, so repeated calls cannot push the frame back.
   uint8 deferred;
   uint8 skippedFrames;
   uint8 updateAllScreens;
   MXUserExclLock *lock;
   QELPollClient pollClient;
   uint8 powered;
   uint32 watcherMask;
   uint64 frameSteps;
};

QELFrameState gFrame;
/* Counted before anything else, powered or not. */
std::atomic<uint64> gRateLimitedRequests;

// Pairs a watcher id, which is also its bit in watcherMask, with the rate it asks for while
// active.
typedef struct QELFrameWatcher {
   uint32 id;
   uint32 rateClass;
} QELFrameWatcher;

// Indexed by watcher id, so an entry's position must equal its id; QELFrame_UpdateRate asserts
// this. A watcher of rate NONE never raises the rate by itself.
constexpr QELFrameWatcher kWatchers[QELFrame_NumWatchers] = {
   { 0, QELFRAME_RATE_LOW },      /* blue-screen capture */
   { 1, QELFRAME_RATE_NONE },     /* screenshots */
   { 2, QELFRAME_RATE_LOCAL },    /* window compositor */
   { 3, QELFRAME_RATE_LOCAL },    /* render recorder */
   { 4, QELFRAME_RATE_REMOTING }, /* remote display */
   { 5, QELFRAME_RATE_LOCAL },    /* local host */
   { 6, QELFRAME_RATE_LOW },
   { 7, QELFRAME_RATE_NONE },
   { 8, QELFRAME_RATE_LOCAL },    /* host user interface */
   { 9, QELFRAME_RATE_LOCAL },    /* control manager */
};

// Indexed by rate class. The empty name for NONE is not logged, because the chosen class starts at
// LOW.
const char *const kRateNames[] = { "", "LOW", "REMOTING", "LOCAL" };

uint64
NowUS(void)
{
   uint64 now;
   QEL_GetTimeUS(&now);
   return now;
}

// With the checks switched off in the configuration this is TRUE even without watchers, so every
// requested frame runs.
Bool
QELFrame_IsWatchingActive(void)
{
   return !QELConfig_Get()->allowFrameWatchingChecks || gFrame.watcherMask != 0;
}

Bool
Watching(uint32 id)
{
   return (gFrame.watcherMask >> id) & 1;
}

// Picks the highest class among the active watchers, which works because a higher class value
// takes precedence. Call it with the frame lock held, after each change of watcherMask. Example:
// watchers 0 (LOW) and 4 (REMOTING) give REMOTING; at 67 fps the interval is 1000000 / 67 = 14925
// us, and a maxCompositingFPS of 30 turns that into 33333 us.
void
QELFrame_UpdateRate(void)
{
   // Starting at LOW gives a valid class even with no watcher or only NONE watchers.
   uint32 rateClass = QELFRAME_RATE_LOW;
   for (uint32 i = 0; i < QELFrame_NumWatchers; i++) {
      ASSERT(kWatchers[i].id == i);
      if (Watching(i)) {
         rateClass = std::max(rateClass, kWatchers[i].rateClass);
      }
   }
   ASSERT(rateClass >= QELFRAME_RATE_LOW && rateClass <= QELFRAME_RATE_LOCAL);
   int64 rate = QELFrame_RateOfClass(rateClass);
   // Power-on has zeroed rateClass, so the first call always counts and logs a switch.
   if (rateClass != gFrame.rateClass) {
      QELSTAT_INC(FrameRateSwitches);
      Log("QELFrame: Switching to %s compositing rate: fps=%d\n", kRateNames[rateClass],
          (int)rate);
      gFrame.rateClass = rateClass;
   }
   // A maximum of 0 means no cap. For LOCAL the rate is this same setting, so 0 there leads to an
   // interval of 0 below.
   int64 maxFPS = QELConfig_Get()->maxCompositingFPS;
   if (maxFPS != 0 && maxFPS < rate) {
      rate = maxFPS;
      QELSTAT_INC(FrameRateClamped);
      Log("QELFrame: Clamped fps to %d\n", (int)rate);
   }
   gFrame.intervalUS = rate > 0 ? 1000000ull / (uint64)rate : 0;
}

void
EndFrameRateLimitedCB(void *data)
{
   UNUSED_PARAM(data);
   QELFrame_EndFrameRateLimited();
}

// The wait is over, so the request goes back in as immediate: that skips the requestPending check,
// which would drop it, and computes no new wait. The flag is cleared first so that scheduling does
// not try to remove a timer that has already fired. The lock is released in between because
// QELFrameScheduleEndFrame takes it again.
void
QELFrameEndFrameCB(void *data)
{
   QELSTAT_TIME_SCOPE(FrameEndFrameCB);
   UNUSED_PARAM(data);
   MXUser_AcquireExclLock(gFrame.lock);
   gFrame.timerScheduled = 0;
   MXUser_ReleaseExclLock(gFrame.lock);
   QELFrameScheduleEndFrame(0, TRUE);
}

// The period of the always-on timer. A setting of 60 gives 16666 us; 0 or less counts as 1 fps and
// gives 1000000 us, which still fits the 20-bit mask.
uint64
MaxRatePeriodUS(void)
{
   int64 fps = QELConfig_Get()->maxCompositingFPS;
   if (fps <= 0) {
      fps = 1;
   }
   return (1000000ull / (uint64)fps) & 0xFFFFF;
}

} // namespace

int64
QELFrame_RateOfClass(uint32 rateClass)
{
   const QELConfig *config = QELConfig_Get();
   switch (rateClass) {
   case QELFRAME_RATE_LOW:
      return config->lowCompositingFPS;
   case QELFRAME_RATE_REMOTING: {
      // 0 stands for the default of 67. Other values are forced into range: 1 becomes 3 and 240
      // becomes 100.
      int64 fps = config->remoteDisplayMaxFPS == 0 ? 67 : config->remoteDisplayMaxFPS;
      return std::clamp<int64>(fps, 3, 100);
   }
   case QELFRAME_RATE_LOCAL:
      return config->maxCompositingFPS;
   default:
      NOT_REACHED();
   }
}

void
QELFrame_PowerOn(void)
{
   QELSTAT_TIME_SCOPE(FramePowerOn);
   ASSERT(QEL_IsLocked());
   ASSERT(!gFrame.powered);
   Log("QELFrame: Powering on QELFrame\n");
   // This also wipes the lock pointer, so it must come before the lock is created. The
   // rate-limited request count lives outside gFrame and survives a power cycle.
   memset(&gFrame, 0, sizeof gFrame);
   gFrame.lock = MXUser_CreateExclLock("qelFrame", 2000);
   VERIFY(gFrame.lock != NULL);
   MXUser_AcquireExclLock(gFrame.lock);
   QELPoll_RegisterClient(&gFrame.pollClient, QELFrame_DoEndFrame);
   QELFrame_UpdateRate();
   // Dated one interval back, so the first request after power-on does not have to wait.
   gFrame.lastFrameUS = NowUS() - gFrame.intervalUS;
   gFrame.requestPending = 0;
   gFrame.powered = 1;
   // Keeps rate-limited requests coming even when no producer asks for a frame.
   if (QELConfig_Get()->alwaysMaxFramerate) {
      QELPoll_Callback(POLL_FLAG_PERIODIC, EndFrameRateLimitedCB, NULL, POLL_REALTIME,
                       (int64)MaxRatePeriodUS());
   }
   MXUser_ReleaseExclLock(gFrame.lock);
   // Static storage keeps the table valid after this function returns. It is installed last
   // because QELFrame_Watch asserts that the scheduler is powered.
   static const QELFrameHooks kHooks = { QELFrame_EndFrameRateLimited, QELFrame_Watch };
   QEL_SetFrameHooks(&kHooks);
}

void
QELFrame_PowerOff(void)
{
   QELSTAT_TIME_SCOPE(FramePowerOff);
   ASSERT(QEL_IsLocked());
   if (!gFrame.powered) {
      /* A power-on that failed earlier powers everything off. */
      return;
   }
   // The hooks go first so that the core sends no new requests through them while the timers and
   // the lock are taken down.
   QEL_SetFrameHooks(NULL);
   if (QELConfig_Get()->alwaysMaxFramerate) {
      QELPoll_CallbackRemove(POLL_FLAG_PERIODIC, EndFrameRateLimitedCB, NULL, POLL_REALTIME);
   }
   if (gFrame.timerScheduled) {
      /* A timer left behind would run on a destroyed lock. */
      QELPoll_CallbackRemove(0, QELFrameEndFrameCB, NULL, POLL_REALTIME);
      gFrame.timerScheduled = 0;
   }
   MXUser_DestroyExclLock(gFrame.lock);
   gFrame.lock = NULL;
   gFrame.powered = 0;
}

void
QELFrame_EndFrameImmediately(void)
{
   QELSTAT_INC(FrameEndFrameImmediately);
   QELFrameScheduleEndFrame(0, TRUE);
}

void
QELFrame_EndFrameRateLimited(void)
{
   QELSTAT_INC(FrameEndFrameRateLimited);
   gRateLimitedRequests.fetch_add(1, std::memory_order_relaxed);
   QELFrameScheduleEndFrame(0, FALSE);
}

uint64
QELFrame_RateLimitedFrameCount(void)
{
   return gRateLimitedRequests.load(std::memory_order_relaxed);
}

// Works out how long the frame must wait, replaces any queued timer and arms the frame: with no
// wait the poll client is scheduled directly, otherwise a timer leads there through
// QELFrameEndFrameCB. A delay is allowed only for a rate-limited request.
void
QELFrameScheduleEndFrame(int64 delayUS, Bool immediate)
{
   ASSERT(delayUS >= 0);
   ASSERT(delayUS == 0 || !immediate);
   if (!gFrame.powered) {
      /* Before power-on and after power-off nobody takes a frame. */
      return;
   }
   // Immediate requests pass this check because they must be able to bring a waiting frame
   // forward.
   if (!immediate && std::atomic_ref<uint8>(gFrame.requestPending).load(std::memory_order_relaxed)) {
      QELSTAT_INC(FrameRequestPending);
      return;
   }
   MXUser_AcquireExclLock(gFrame.lock);
   // Set even if nobody is watching, in which case nothing is armed and later rate-limited
   // requests stop at the check above. The immediate request made by QELFrame_Watch for the first
   // watcher gets frames going again.
   gFrame.requestPending = 1;
   if (!immediate && !QELFrame_IsWatchingActive()) {
      QELSTAT_INC(FrameNotWatching);
      MXUser_ReleaseExclLock(gFrame.lock);
      return;
   }
   uint64 now = NowUS();
   uint64 wait = 0;
   if (!immediate) {
      if (gFrame.deferred) {
         ASSERT(gFrame.armed);
         wait = gFrame.nextFrameUS > now ? gFrame.nextFrameUS - now : 0;
      } else {
         // Example: with a last frame at 1000000, an interval of 16666 and now at 1010000, 10000
         // us have passed, the frame is due at 1016666 and the wait is 6666 us. A clock reading
         // before the last frame counts as 0 elapsed.
         uint64 elapsed = now > gFrame.lastFrameUS ? now - gFrame.lastFrameUS : 0;
         if (elapsed <= gFrame.intervalUS) {
            uint64 due = gFrame.lastFrameUS + gFrame.intervalUS;
            wait = due > now ? due - now : 0;
         } else if (delayUS != 0) {
            wait = (uint64)delayUS;
            gFrame.deferred = 1;
            QELSTAT_INC(FrameDeferred);
         }
      }
   }
   // At most one timer is queued. The old one is removed so that the new due time replaces it
   // rather than adding a second frame.
   if (gFrame.timerScheduled) {
      QELSTAT_INC(FrameTimerRemoved);
      QELPoll_CallbackRemove(0, QELFrameEndFrameCB, NULL, POLL_REALTIME);
      gFrame.timerScheduled = 0;
   }
   gFrame.armed = 1;
   gFrame.nextFrameUS = now + wait;
#ifdef QEL_STATS
   if (!gScheduleLatency.running) {
      QELStats_SimpleTimerStart(&gScheduleLatency);
   }
#endif
   if (wait == 0) {
      QELSTAT_INC(FrameNoWait);
      QELPoll_ScheduleClientOnSVGAThread(&gFrame.pollClient, QELFrame_DoEndFrame);
   } else {
      QELSTAT_INC(FrameWait);
      gFrame.timerScheduled = 1;
      QELPoll_Callback(0, QELFrameEndFrameCB, NULL, POLL_REALTIME, (int64)wait);
   }
   MXUser_ReleaseExclLock(gFrame.lock);
}

// Takes what it needs under the frame lock, then composites under qelLock. Watchers that change
// during the step take effect in the next one, because the step works from its copy of the mask.
void
QELFrame_DoEndFrame(void)
{
   QELSTAT_TIME_SCOPE(FrameDoEndFrame);
   ASSERT(QELGL_IsLocked());
   MXUser_AcquireExclLock(gFrame.lock);
   // Cleared before the watching check, so a step that has nothing to do still disarms the
   // scheduler.
   gFrame.armed = 0;
   gFrame.deferred = 0;
#ifdef QEL_STATS
   if (gScheduleLatency.running) {
      QELStats_SimpleTimerStop(&gScheduleLatency);
   }
#endif
   if (!QELFrame_IsWatchingActive()) {
      QELSTAT_INC(FrameStepNotWatching);
      MXUser_ReleaseExclLock(gFrame.lock);
      return;
   }
   QELSTAT_INC(FrameSteps);
   // Stamped before compositing, so the interval runs from start to start and the time spent on a
   // frame is not added to it.
   gFrame.lastFrameUS = NowUS();
   // Cleared before the work starts, so a request that arrives during compositing arms another
   // frame instead of being dropped.
   gFrame.requestPending = 0;
   gFrame.frameSteps++;
   Bool updateAll = gFrame.updateAllScreens;
   gFrame.updateAllScreens = 0;
   uint32 mask = gFrame.watcherMask;
   MXUser_ReleaseExclLock(gFrame.lock);

   QELRoleCommon_FrameHook();
   QEL_Lock();
   if (updateAll) {
      QELSTAT_INC(FrameUpdateAllScreens);
      SWBScreenComp_UpdateAllScreens();
   }
   uint32 screens = SWBScreenComp_BeginFrame();
   SWBScreenComp_AssertInFrame();
   // Visits the set bits from the lowest up; m & (m - 1) clears the one just handled. A mask of
   // 0b101 visits screens 0 and 2.
   for (uint32 m = screens; m != 0; m &= m - 1) {
      uint32 id = (uint32)__builtin_ctz(m);
      ASSERT(SWBScreen_Lookup(id) != NULL);
      ASSERT(!VMRegion_IsEmpty(SWBScreenComp_GetFrameRegion(id)));
      QELSTAT_INC(FrameScreens);
      if (mask & (1u << QELFrame_WatcherWinBSOD)) {
         QELSTAT_INC(FrameWinBSOD);
         WinBSOD_ScreenUpdate(id);
      }
      if (mask & (1u << QELFrame_WatcherRenderRecord)) {
         QELSTAT_INC(FrameRenderRecord);
         QELRenderRecord_RecordFrame(id);
      }
   }
   if (mask & (1u << QELFrame_WatcherVNC)) {
      NOT_IMPLEMENTED();
   }
   // From here on the hooks run once per frame, even if no screen was composited and the mask is
   // 0.
   if (mask & (1u << QELFrame_WatcherWinComp)) {
      QELSTAT_INC(FrameWinComp);
      SWBWinComp_EndFrame(screens);
   }
   if (mask & (1u << QELFrame_WatcherScreenshot)) {
      QELSTAT_INC(FrameScreenshot);
      QELScreenShotMgr_EndFrame();
   }
   if (mask & (1u << QELFrame_QELControlMgr)) {
      QELSTAT_INC(FrameControlMgr);
      QELControlMgr_FrameHook(screens);
   }
   SWBScreenComp_EndFrame();
   QEL_Unlock();
}

// Watchers are bits, not counts: starting one twice and stopping it once leaves it stopped.
void
QELFrame_Watch(uint32 watcher, Bool start)
{
   QELSTAT_TIME_SCOPE(FrameWatch);
   ASSERT(watcher < QELFrame_NumWatchers);
   ASSERT(gFrame.powered);
   MXUser_AcquireExclLock(gFrame.lock);
   Bool wasActive = gFrame.watcherMask != 0;
   if (start) {
      gFrame.watcherMask |= 1u << watcher;
   } else {
      gFrame.watcherMask &= ~(1u << watcher);
   }
   Bool stopped = wasActive && gFrame.watcherMask == 0;
   QELFrame_UpdateRate();
   if (QELFrame_IsWatchingActive() && gFrame.skippedFrames) {
      gFrame.skippedFrames = 0;
      gFrame.updateAllScreens = 1;
   }
   // Released before the requests below, because QELFrame_EndFrameImmediately takes this same
   // lock.
   MXUser_ReleaseExclLock(gFrame.lock);
   // With the checks off, frames run whether or not anyone watches, so a start or stop needs no
   // extra step.
   if (!QELConfig_Get()->allowFrameWatchingChecks) {
      return;
   }
   // The first watcher needs an immediate request: an earlier rate-limited one may have left
   // requestPending set with nothing armed, and later ones would then be dropped.
   if (!wasActive && start) {
      QELSTAT_INC(FrameWatchStarted);
      Log("QELFrame: Started watching frames\n");
      QELFrame_EndFrameImmediately();
   } else if (stopped) {
      QELSTAT_INC(FrameWatchStopped);
      Log("QELFrame: Stopped watching frames\n");
      QELFrame_EndFrameImmediately();
   }
}

Bool
QELFrame_IsWatching(uint32 watcher)
{
   ASSERT(watcher < QELFrame_NumWatchers);
   return Watching(watcher);
}

void
QELFrame_GetStateInfo(QELFrameStateInfo *out)
{
   memset(out, 0, sizeof *out);
   out->powered = gFrame.powered;
   // Without power there is no lock to take, so the copy stays zero, the request count included.
   if (!gFrame.powered) {
      return;
   }
   MXUser_AcquireExclLock(gFrame.lock);
   out->lastFrameUS = gFrame.lastFrameUS;
   out->nextFrameUS = gFrame.nextFrameUS;
   out->intervalUS = gFrame.intervalUS;
   out->rateClass = gFrame.rateClass;
   out->requestPending = gFrame.requestPending;
   out->timerScheduled = gFrame.timerScheduled;
   out->armed = gFrame.armed;
   out->deferred = gFrame.deferred;
   out->watcherMask = gFrame.watcherMask;
   out->frameSteps = gFrame.frameSteps;
   MXUser_ReleaseExclLock(gFrame.lock);
   out->rateLimitedRequests = QELFrame_RateLimitedFrameCount();
}
