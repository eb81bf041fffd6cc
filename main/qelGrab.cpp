/*
 * Grab, release and idle ungrab (see qelGrab.h).
 */
#include "main/qelGrab.h"

#include "base/log.h"
#include "base/mxUser.h"
#include "base/rect.h"
#include "base/util.h"
#include "input/qelInputDevices.h"
#include "input/qelInputStages.h"
#include "main/qel.h"
#include "main/qelControlMgr.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"
#include "public/qelConfig.h"
#include "swb/hwinMuxMain.h"

#include <atomic>

namespace {

// The counters are atomic because QEL_Release may run on any thread without qelLock. DoUngrab
// changes grabbed under qelLock.
struct QELGrabState {
   std::atomic<int32> nesting;
   // 1 while a release ungrab is queued, so overlapping releases queue just one callback.
   std::atomic<uint8> ungrabPending;
   uint8 grabbed;
};

QELGrabState gGrab;

} // namespace

void
QELGrab_PowerOn(void)
{
   gGrab.nesting.store(0);
   gGrab.ungrabPending.store(0);
}

void
QELGrab_PowerOff(void)
{
}

Bool
QELGrab_IsGrabbed(void)
{
   return gGrab.grabbed;
}

int32
QELGrab_GetReleaseNesting(void)
{
   return gGrab.nesting.load();
}

// Only the outermost start acts on the devices; nested starts and all ends just count. The logged
// nesting is the number of releases around this one, so a start and its matching end show the same
// value: a second start logs 1, and so does its end.
void
QEL_Release(Bool start)
{
   int32 outside;
   if (start) {
      int32 old = gGrab.nesting.fetch_add(1);
      ASSERT(old >= 0);
      outside = old;
      if (old == 0) {
         if (HWinMux_IsBackendActive()) {
            QELKeyboard_GrabChanged(TRUE);
            QELMouse_GrabChanged(TRUE);
         } else {
            ASSERT(!gGrab.grabbed || MXUser_InPanic());
         }
         uint8 expected = 0;
         // The ungrab needs qelLock, which the caller may not hold, so it is left to a poll
         // callback. Nothing is queued during a panic.
         if (!MXUser_InPanic() && gGrab.ungrabPending.compare_exchange_strong(expected, 1)) {
            QELPoll_Callback(0, QELGrab_ReleaseUngrabCB, NULL, POLL_REALTIME, 0);
         }
      }
   } else {
      int32 now = gGrab.nesting.fetch_sub(1) - 1;
      ASSERT(now >= 0);
      outside = now;
   }
   Log("QELGrab: QEL release: %s, %s, nesting %d\n", start ? "start" : "end",
       QEL_IsLocked() ? "locked" : "unlocked", outside);
}

void
QELGrab_ReleaseUngrabCB(void *data)
{
   ASSERT(data == NULL);
   UNUSED_PARAM(data);
   QEL_Lock();
   // Cleared before the ungrab, so a release that starts meanwhile can queue a new one.
   gGrab.ungrabPending.exchange(0);
   QELGrab_DoUngrab(TRUE, FALSE);
   QEL_Unlock();
}

void
QEL_Ungrab(Bool hard)
{
   ASSERT(QEL_IsLocked());
   Log("QELGrab: Ungrab %s\n", hard ? "hard" : "motion");
   // A queued ungrab that gets removed must be run here, or ungrabPending would stay 1 and block
   // later ones. Taking qelLock again inside the callback works because the lock is recursive.
   if (QELPoll_CallbackRemove(0, QELGrab_ReleaseUngrabCB, NULL, POLL_REALTIME)) {
      QELGrab_ReleaseUngrabCB(NULL);
   }
   ASSERT(!gGrab.grabbed || HWinMux_IsBackendActive());
   QELGrab_DoUngrab(hard, TRUE);
}

void
QELGrab_DoUngrab(Bool hard, Bool warpCursor)
{
   ASSERT(QEL_IsLocked());
   UNUSED_PARAM(hard);
   if (!QEL_IsPoweredOn()) {
      Log("QELGrab: Ungrab attempt while not powered on.\n");
      return;
   }
   // These early returns also skip QELControlMgr_UngrabComplete, whereas an ungrab while already
   // ungrabbed still reaches it.
   if (!HWinMux_IsBackendActive()) {
      Log("QELGrab: Ungrab attempt without a host backend.\n");
      return;
   }
   QELKeyboard_GrabChanged(FALSE);
   QELMouse_GrabChanged(FALSE);
   if (gGrab.grabbed) {
      if (warpCursor && !QELGamingMouse_IsAbsolute()) {
         uint32 window;
         VMPoint point;
         if (QELCursorPosition_ToWindow(&window, &point)) {
            Log("QEL_Ungrab cursor warp window: %d (%d, %d).\n", (int)window, point.x, point.y);
         } else {
            Log("QELGrab: Failed to get window coordinates\n");
         }
      }
      QELBackdoorPtr_NotifyUngrab();
      QELKeyboard_ReleaseAllKeys(0x400);
      gGrab.grabbed = 0;
   } else {
      Log("QELGrab: Ungrab attempt while already ungrabbed.\n");
   }
   Log("QELGrab: Ungrab complete\n");
   QELControlMgr_UngrabComplete();
}

void
QELGrab_CheckScreenSaverTimeout(void)
{
   uint64 now;
   QEL_GetTimeUS(&now);
   QEL_SetLastInputTimeUS(now);
   uint32 timeout = (uint32)QELConfig_Get()->screenSaverTimeout;
   if (gGrab.grabbed && timeout != 0) {
      // Whole seconds, rounded down: with a timeout of 300, 300.9 s of idling does not ungrab but
      // 301 s does. A timeout of 0 turns this off.
      int64 idle = ((int64)now - (int64)QEL_GetLastActivityTimeUS()) / 1000000;
      if ((uint32)idle > timeout) {
         QEL_Lock();
         QEL_Ungrab(TRUE);
         QEL_Unlock();
      }
   }
   if (!gGrab.grabbed) {
      QEL_Lock();
      // Checked again under qelLock, since the state may have changed after the first look. The
      // poll is needed only while input is grabbed.
      if (!gGrab.grabbed) {
         QELPoll_Enable1HzPoll(QELPoll1Hz_Grab, FALSE);
      }
      QEL_Unlock();
   }
}
