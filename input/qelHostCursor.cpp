/*
 * The host-cursor stage: whether the user-interface host draws the cursor
 * itself or the compositor draws it into the frame. No user-interface
 * backend exists here, so the host cursor never becomes active and the
 * compositor's mode follows the pointer's locality and the configuration.
 *
 * The record is guarded by "qelInputLock".
 */
#include "input/qelInputStages.h"

#include "base/log.h"
#include "base/mxUser.h"
#include "base/util.h"
#include "main/qel.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"
#include "public/qelConfig.h"
#include "public/qelStatsInfo.h"
#include "swb/swbMain.h"

#include <cstring>

// Decides whether the compositor draws the guest cursor and for which window. Cursor, grab and
// window events record what changed and then call Update, which derives the mode from the
// pointer's locality, the grab and the configuration, and sends it to the compositor when it
// differs from the last one sent. Power-on must come first, since it sets the values that stand
// for no window and no message yet.
QELSTAT_DEFINE_TIMED(StQELHostCursorPowerOn, "QELHostCursor_PowerOn");
QELSTAT_DEFINE_TIMED(StQELHostCursorPowerOff, "QELHostCursor_PowerOff");
QELSTAT_DEFINE_TIMED(StQELHostCursorWindowEvent, "QELHostCursor_WindowEvent");
QELSTAT_DEFINE_COUNTER(StQELHostCursorCursorChanged, "QELHostCursor_CursorChanged");
QELSTAT_DEFINE_COUNTER(StQELHostCursorVisibilityChanged, "QELHostCursor_VisibilityChanged");
QELSTAT_DEFINE_COUNTER(StQELHostCursorSetGrabAllowed, "QELHostCursor_SetGrabAllowed");

#define QEL_WINDOW_ID_NONE 0xFFFFFFFFu

namespace {

typedef struct QELHostCursorState {
   uint8 powered;
   uint8 enabled;
   uint8 grabAllowed;
   uint8 guestAbsolute;
   uint8 backendEnabled;
   uint32 cursorWindow;
   uint8 guestVisible;
   uint8 guestShape;
   // The last mode sent to the compositor. Power-on leaves both fields at 0, a pair Update never
   // produces, so its first run always sends a mode.
   uint8 modeShow;
   uint32 modeWindow;
   uint8 hostShown;
   uint8 hostHidden;
   uint8 shapeFailed;
   uint8 windowEvent;
   QELPollClient pollClient;
   uint8 lastHostHidden;
   int32 lastAllowMessage;
} QELHostCursorState;

QELHostCursorState qelHostCursor;

// Indexed by the reason in HostCursorAllowed, so the order must match its values 0 to 6.
const char *const kAllowMessages[] = {
   "QEL HostCursor: Disallowing Host Cursor: no shape from the guest\n",
   "QEL HostCursor: Disallowing Host Cursor: shape failed on the host\n",
   "QEL HostCursor: Disallowing Host Cursor: non-local mouse\n",
   "QEL HostCursor: Disallowing Host Cursor: no absolute mouse in the guest\n",
   "QEL HostCursor: Disallowing Host Cursor: cursor is not grabbed\n",
   "QEL HostCursor: Disallowing Host Cursor: banned by config option\n",
   "QEL HostCursor: Allowing Host Cursor\n",
};

/* Each defined window hears of the stage's power changes; none exists here. */
void
NotifyWindows(void)
{
   for (uint32 i = 0; i < SWBQuery_GetNumWindows(); i++) {
      VERIFY(FALSE);
   }
}

/* The host cursor's own updates need a user-interface backend. */
void
QELHostCursorPoll(void)
{
   NOT_IMPLEMENTED();
}

Bool
HostCursorActive(void)
{
   return qelHostCursor.backendEnabled && qelHostCursor.grabAllowed;
}

/* Whether the host may draw the cursor; the reason is logged once per change. */
Bool
HostCursorAllowed(void)
{
   const QELHostCursorState &h = qelHostCursor;
   int32 reason;
   // The first failing test gives the reason: a good shape and a local pointer without an absolute
   // mouse give 3, whatever the grab and the configuration say.
   if (!h.guestShape) {
      reason = 0;
   } else if (h.shapeFailed) {
      reason = 1;
   } else if (!QELCursorPosition_IsLocal()) {
      reason = 2;
   } else if (!h.guestAbsolute) {
      reason = 3;
   } else if (!HostCursorActive()) {
      reason = 4;
   } else if (QELConfig_Get()->noHostCursor) {
      reason = 5;
   } else {
      reason = 6;
   }
   if (reason != qelHostCursor.lastAllowMessage) {
      qelHostCursor.lastAllowMessage = reason;
      Log("%s", kAllowMessages[reason]);
   }
   return reason == 6;
}

void
Update(void)
{
   QELHostCursorState &h = qelHostCursor;
   // A window event drops the failure mark, so that the shape can be tried on the host again.
   if (h.windowEvent) {
      h.shapeFailed = 0;
   }
   if (!HostCursorActive()) {
      h.hostShown = 0;
      h.hostHidden = 0;
   } else if (HostCursorAllowed() && h.guestVisible) {
      /* Handing the shape to the host needs the user-interface backend. */
      NOT_IMPLEMENTED();
   }
   // While the host cursor is inactive, the configuration stands in for the grab. With
   // defaultHideCursorOnUngrab set, grabbed is 0, so a local pointer gives show 0 and a non-local
   // one show 1.
   Bool grabbed = HostCursorActive() ? TRUE : !QELConfig_Get()->defaultHideCursorOnUngrab;
   Bool local = QELCursorPosition_IsLocal();
   Bool hostHides = h.hostHidden && !QELConfig_Get()->alwaysShowSWBCursor;
   Bool show = !hostHides && !(local && !grabbed);
   // A hidden cursor always has the window NONE, so a change of cursorWindow while it is hidden
   // does not count as a new mode.
   uint32 window = show ? h.cursorWindow : QEL_WINDOW_ID_NONE;
   if (show != (Bool)h.modeShow || window != h.modeWindow) {
      Log("QEL HostCursor: Set SWBMode: %s %s %s %s: %s %s\n", h.hostHidden ? "host" : "swb",
          grabbed ? "grabbed" : "ungrabbed",
          h.cursorWindow != QEL_WINDOW_ID_NONE ? "validWindow" : "invalidWindow",
          local ? "local" : "nonlocal", show ? "show" : "hide",
          window == QEL_WINDOW_ID_NONE ? "all" : "one");
      h.modeShow = show;
      h.modeWindow = window;
      SWBWinComp_SetCursorMode(show, window);
      QEL_EndFrameRateLimited();
   }
   // The mark serves one update only; otherwise a later visibility change would clear shapeFailed
   // too.
   h.windowEvent = 0;
   h.lastHostHidden = h.hostHidden;
}

void
AssertLocks(void)
{
   // Update reads and writes the record without locking, so its callers must bring both locks.
   ASSERT(QEL_IsLocked());
   ASSERT(MXUser_IsCurThreadHoldingExclLock(QELLocks_GetExclLock(QELLOCK_INPUT)));
}

} // namespace

void
QELHostCursor_PowerOn(void)
{
   QELSTAT_TIME_SCOPE(StQELHostCursorPowerOn);
   memset(&qelHostCursor, 0, sizeof qelHostCursor);
   qelHostCursor.powered = 1;
   qelHostCursor.enabled = 1;
   qelHostCursor.grabAllowed = 1;
   qelHostCursor.cursorWindow = QEL_WINDOW_ID_NONE;
   // No reason has the value -1, so the first one found is logged.
   qelHostCursor.lastAllowMessage = -1;
   QELPoll_RegisterClient(&qelHostCursor.pollClient, QELHostCursorPoll);
   NotifyWindows();
}

void
QELHostCursor_PowerOff(void)
{
   QELSTAT_TIME_SCOPE(StQELHostCursorPowerOff);
   NotifyWindows();
   qelHostCursor.powered = 0;
   qelHostCursor.enabled = 0;
   qelHostCursor.grabAllowed = 0;
}

Bool
QELHostCursor_IsPoweredOn(void)
{
   return qelHostCursor.powered != 0;
}

void
QELHostCursor_CursorChanged(void)
{
   QELSTAT_INC(StQELHostCursorCursorChanged);
   AssertLocks();
   // A new shape counts as a window event, so that Update drops a failure left by the previous
   // shape.
   qelHostCursor.windowEvent = 1;
   qelHostCursor.guestShape = SWBCursor_HasCursor();
   qelHostCursor.guestVisible = SWBCursor_GetVisibleState() != 0;
   Update();
   // Update ends the frame only on a mode change. A new shape under the same mode must be drawn
   // too, so a shown cursor ends one here.
   if (qelHostCursor.modeShow) {
      QEL_EndFrameRateLimited();
   }
}

void
QELHostCursor_VisibilityChanged(void)
{
   QELSTAT_INC(StQELHostCursorVisibilityChanged);
   AssertLocks();
   // Neither guestShape nor windowEvent is touched: the shape is the same, so an earlier failure
   // still stands.
   qelHostCursor.guestVisible = SWBCursor_GetVisibleState() != 0;
   Update();
   if (qelHostCursor.modeShow) {
      QEL_EndFrameRateLimited();
   }
}

void
QELHostCursor_SetGrabAllowed(Bool allowed)
{
   QELSTAT_INC(StQELHostCursorSetGrabAllowed);
   ASSERT(QEL_IsLocked());
   ASSERT(qelHostCursor.powered);
   MXUser_AcquireExclLock(QELLocks_GetExclLock(QELLOCK_INPUT));
   // An unchanged value skips the update. The input lock is taken here, so the caller brings only
   // the QEL lock.
   if ((Bool)qelHostCursor.grabAllowed != allowed) {
      qelHostCursor.grabAllowed = allowed;
      Update();
   }
   MXUser_ReleaseExclLock(QELLocks_GetExclLock(QELLOCK_INPUT));
}

void
QELHostCursor_WindowEvent(uint32 windowId, uint32 flags)
{
   QELSTAT_TIME_SCOPE(StQELHostCursorWindowEvent);
   if (SWBWindow_Lookup(windowId) == NULL) {
      return;
   }
   // Bits 0x04 and 0x08 alone cause no update: flags 0x0C leave 0 and are ignored, 0x0D leaves 1
   // and goes on.
   if (qelHostCursor.enabled && (flags & ~0x0Cu) != 0) {
      qelHostCursor.windowEvent = 1;
      Update();
   }
}

// Returns the mode last sent without working out a new one; before the first update both values
// are 0.
void
QELHostCursor_GetMode(Bool *show, uint32 *window)
{
   *show = qelHostCursor.modeShow;
   *window = qelHostCursor.modeWindow;
}
