/*
 * The cursor-position stage: which source of cursor positions is trusted
 * (the local pointer, a remote client, the guest's graphics or the
 * absolute pointer) and the position queries. No position source is fed
 * here, so the type stays "none".
 *
 * The record is guarded by "qelCursorPosLock"; lock order qelLock,
 * "qelInputLock", "qelCursorPosLock".
 */
#include "input/qelInputStages.h"

#include "base/log.h"
#include "base/mxUser.h"
#include "base/poll.h"
#include "base/str.h"
#include "base/util.h"
#include "input/qelInputDevices.h"
#include "main/qel.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"
#include "public/qelStatsInfo.h"
#include "swb/swbMain.h"

#include <climits>
#include <cstdint>
#include <cstring>

// Settles on one cursor source and reports its position to callers and to the screen side.
// ChooseType picks from the validity flags and update counts in one shared record and keeps its
// choice until the type is reset to none. The queries reach it under the position lock and convert
// the point to desktop or screen coordinates. QELCursorPosition_Reevaluate compares the result
// with what was last pushed and queues PushCallback, which reads the position afresh and hands it
// to SWBCursor_SetCursorPos. Power-on has to run first, as a zeroed record is not yet a valid
// empty one.
QELSTAT_DEFINE_TIMED(StQELCursorPositionPowerOn, "QELCursorPosition_PowerOn");
QELSTAT_DEFINE_TIMED(StQELCursorPositionPowerOff, "QELCursorPosition_PowerOff");
QELSTAT_DEFINE_TIMED(StQELCursorPositionReevaluate, "QELCursorPosition_Reevaluate");
QELSTAT_DEFINE_COUNTER(StQELCursorPositionSetBackdoorPosition, "QELCursorPosition_SetBackdoorPosition");
QELSTAT_DEFINE_COUNTER(StQELCursorPositionForgetLocalWindow, "QELCursorPosition_ForgetLocalWindow");
QELSTAT_DEFINE_COUNTER(StQELCursorPositionGetType, "QELCursorPosition_GetType");
QELSTAT_DEFINE_COUNTER(StQELCursorPositionGetPosition, "QELCursorPosition_GetPosition");
QELSTAT_DEFINE_COUNTER(StQELCursorPositionGetScreenPosition, "QELCursorPosition_GetScreenPosition");
QELSTAT_DEFINE_COUNTER(StQELCursorPositionToWindow, "QELCursorPosition_ToWindow");
QELSTAT_DEFINE_COUNTER(StQELCursorPositionIsLocal, "QELCursorPosition_IsLocal");
QELSTAT_DEFINE_COUNTER(StQELCursorPositionSetAllowButtonDownMotionUngrab, "QELCursorPosition_SetAllowButtonDownMotionUngrab");

// All ones marks "none", which leaves 0 usable as an ordinary id.
#define QEL_WINDOW_ID_NONE 0xFFFFFFFFu
#define QEL_SCREEN_ID_NONE 0xFFFFFFFFu

namespace {

// Local and backdoor points are in desktop coordinates, remote and graphic points are relative to
// the screen named beside them. The pushed fields describe the last state that
// QELCursorPosition_Reevaluate decided to push.
typedef struct QELCursorPositionState {
   uint8 localValid;
   VMPoint local;
   // Where the window search in QELCursorPosition_ToWindow starts. While it names a window,
   // backdoor updates do not invalidate the local point.
   uint32 localWindow;
   uint64 localTimeUS;
   uint8 remoteValid;
   VMPoint remote;
   uint32 remoteScreen;
   uint8 remoteVisible;
   uint8 graphicValid;
   VMPoint graphic;
   uint32 graphicScreen;
   uint8 graphicVisible;
   uint64 graphicTimeUS;
   uint8 backdoorValid;
   VMPoint backdoor;
   int32 remoteCount;
   int32 graphicCount;
   int32 backdoorCount;
   // The remembered choice of ChooseType; none makes the next query choose again.
   uint32 type;
   uint8 pushedVisible;
   VMPoint pushedPoint;
   uint32 pushedScreen;
   // Set from the moment PushCallback is queued until it starts to run, so that at most one is
   // pending.
   uint8 pushScheduled;
   uint8 allowButtonDownUngrab;
   uint8 powered;
   uint8 enabled;
} QELCursorPositionState;

// Accessed under PosLock(), except by the power functions, which take no lock.
QELCursorPositionState qelCursorPos;
/* The last type message logged: a message is only logged when it differs. */
char gLastTypeMessage[80];

/* Above this many updates a source is moving the cursor actively. */
constexpr int32 kActiveCount = 6;

MXUserExclLock *
PosLock(void)
{
   // The lock must exist by now. QELCursorPosition_ForgetLocalWindow looks it up itself because it
   // has to work without one.
   MXUserExclLock *lock = QELLocks_GetExclLock(QELLOCK_CURSOR_POS);
   VERIFY(lock != NULL);
   return lock;
}

/* Screens and windows hear of the stage's power changes; none exists here. */
void
NotifyScreensAndWindows(void)
{
   uint32 iter;
   // Screens are only walked once SWB is initialised; the window count is asked for in either
   // case.
   if (SWBMain_IsInitialised()) {
      SWBScreen_IterInit(&iter);
      while (SWBScreen_IterNext(&iter) != NULL) {
         VERIFY(FALSE);
      }
   }
   for (uint32 i = 0; i < SWBQuery_GetNumWindows(); i++) {
      VERIFY(FALSE);
   }
}

void
LogType(const char *message)
{
   // Repeated choices of the same source stay silent. The backdoor message includes its count, so
   // it is logged again when the count has changed. Even with a ten-digit count it takes 69
   // characters and fits the buffer.
   if (strcmp(message, gLastTypeMessage) != 0) {
      Str_Sprintf(gLastTypeMessage, sizeof gLastTypeMessage, "%s", message);
      Log("%s", message);
   }
}

uint32
ChooseType(void)
{
   QELCursorPositionState &s = qelCursorPos;
   // A choice sticks: losing validity alone does not undo it, only resetting the type does. The
   // caller holds the lock, since this both reads and writes the record.
   if (s.type != QEL_CURSOR_POSITION_NONE) {
      return s.type;
   }
   char message[80];
   uint64 now;
   QEL_GetTimeUS(&now);
   uint64 backdoorAt = QELBackdoorPtr_GetLastUpdateTime();
   // The order is the priority: local, remote, graphic, backdoor. Each source is used only while
   // those after it are quiet, that is, at a count of 6 or less. A backdoor count of 7 therefore
   // rules out the first three.
   if (s.localValid && s.remoteCount <= kActiveCount && s.graphicCount <= kActiveCount &&
       s.backdoorCount <= kActiveCount) {
      s.type = QEL_CURSOR_POSITION_LOCAL;
      LogType("QELCursorPosition: Type: CURSOR_POSITION_LOCAL\n");
   } else if (s.remoteValid && s.remoteCount <= kActiveCount && s.backdoorCount <= kActiveCount) {
      s.type = QEL_CURSOR_POSITION_REMOTE;
      LogType("QELCursorPosition: Type: CURSOR_POSITION_REMOTE\n");
   } else if (s.graphicValid && s.backdoorCount <= kActiveCount) {
      s.type = QEL_CURSOR_POSITION_GRAPHIC;
      // The backdoor must also be recent, with its last update less than 100000 ago on the
      // QEL_GetTimeUS clock. The subtraction is unsigned, so a stamp later than "now" wraps to a
      // huge age and fails the test.
      LogType("QELCursorPosition: Type: CURSOR_POSITION_GRAPHIC\n");
   } else if (backdoorAt != 0 && now - backdoorAt < 100000 && s.backdoorCount > kActiveCount) {
      s.type = QEL_CURSOR_POSITION_BACKDOOR;
      Str_Sprintf(message, sizeof message,
                  "QELCursorPosition: Type: CURSOR_POSITION_BACKDOOR, count=%d.\n",
                  s.backdoorCount);
      LogType(message);
   } else {
      LogType("QELCursorPosition: Type: CURSOR_POSITION_NONE.\n");
      // The type stays none, so the next call tries all sources again.
      return QEL_CURSOR_POSITION_NONE;
   }
   return s.type;
}

/* The source's point in desktop coordinates; FALSE when its screen is not defined. */
Bool
ToDesktop(VMPoint p, uint32 screenId, VMPoint *out)
{
   // Without a screen id the point is taken to be in desktop coordinates already.
   if (screenId == QEL_SCREEN_ID_NONE) {
      *out = p;
      return TRUE;
   }
   SWBScreenDesc screen;
   if (!SWBQuery_GetScreen(screenId, &screen)) {
      return FALSE;
   }
   SWBQuery_ScreenToDesktopPoint(&screen, p, out);
   return TRUE;
}

/* The position by type; "qelCursorPosLock" held. */
Bool
PositionLocked(VMPoint *out)
{
   // On FALSE "out" is left untouched, unlike in ScreenPositionLocked.
   switch (ChooseType()) {
   case QEL_CURSOR_POSITION_LOCAL:
      *out = qelCursorPos.local;
      return TRUE;
   case QEL_CURSOR_POSITION_BACKDOOR:
      *out = qelCursorPos.backdoor;
      return TRUE;
   case QEL_CURSOR_POSITION_REMOTE:
      return ToDesktop(qelCursorPos.remote, qelCursorPos.remoteScreen, out);
   case QEL_CURSOR_POSITION_GRAPHIC:
      return ToDesktop(qelCursorPos.graphic, qelCursorPos.graphicScreen, out);
   default:
      return FALSE;
   }
}

Bool
ScreenPositionLocked(VMPoint *out, uint32 *screenId)
{
   // The reverse of PositionLocked: desktop points are mapped to the screen beneath them, while
   // remote and graphic points already belong to a screen and pass through without a lookup. The
   // caller holds the lock.
   switch (ChooseType()) {
   case QEL_CURSOR_POSITION_LOCAL:
   case QEL_CURSOR_POSITION_BACKDOOR: {
      // ChooseType has just stored its choice in the record, so the type can be read back here to
      // tell the two cases apart.
      VMPoint p = qelCursorPos.type == QEL_CURSOR_POSITION_LOCAL ? qelCursorPos.local
                                                                : qelCursorPos.backdoor;
      SWBScreenDesc screen;
      if (SWBQuery_FindScreenAtPoint(p, TRUE, out, &screen)) {
         *screenId = screen.id;
         return TRUE;
      }
      // A point on no screen ends like having no source at all: (0, 0), no screen and FALSE.
      break;
   }
   case QEL_CURSOR_POSITION_REMOTE:
      *out = qelCursorPos.remote;
      *screenId = qelCursorPos.remoteScreen;
      return TRUE;
   case QEL_CURSOR_POSITION_GRAPHIC:
      *out = qelCursorPos.graphic;
      *screenId = qelCursorPos.graphicScreen;
      return TRUE;
   default:
      break;
   }
   *out = VMPoint{ 0, 0 };
   *screenId = QEL_SCREEN_ID_NONE;
   return FALSE;
}

void
PushCallback(void *data)
{
   UNUSED_PARAM(data);
   // qelLock comes before the position lock, as the lock order demands.
   QEL_Lock();
   MXUser_AcquireExclLock(PosLock());
   // Cleared under the lock before the position is read, so a change made after this callback lets
   // go of the lock queues a new one.
   qelCursorPos.pushScheduled = 0;
   VMPoint p;
   uint32 screen;
   // Read afresh instead of using pushedPoint, so moves made while the callback was waiting are
   // included.
   Bool have = ScreenPositionLocked(&p, &screen);
   uint32 type = qelCursorPos.type;
   SWBCursorPosition pos = {};
   pos.state = qelCursorPos.pushedVisible;
   pos.x = p.x;
   pos.y = p.y;
   pos.screenId = screen;
   // The type was copied above so that the position lock can be dropped before calling out;
   // qelLock stays held.
   MXUser_ReleaseExclLock(PosLock());
   // With no source chosen, the empty position is still sent, as (0, 0) on no screen. If a source
   // is chosen but its point lies on no screen, nothing is sent.
   if (have || type == QEL_CURSOR_POSITION_NONE) {
      SWBCursor_SetCursorPos(&pos);
   }
   QEL_Unlock();
}

} // namespace

void
QELCursorPosition_PowerOn(void)
{
   QELSTAT_TIME_SCOPE(StQELCursorPositionPowerOn);
   // This also wipes pushScheduled, which relies on power-off having removed a pending callback.
   memset(&qelCursorPos, 0, sizeof qelCursorPos);
   // Forgetting the last message makes the first choice after power-on appear in the log again.
   gLastTypeMessage[0] = '\0';
   qelCursorPos.type = QEL_CURSOR_POSITION_NONE;
   // The "none" ids are all ones, so they must be set after the record is zeroed.
   qelCursorPos.localWindow = QEL_WINDOW_ID_NONE;
   qelCursorPos.remoteScreen = QEL_SCREEN_ID_NONE;
   qelCursorPos.graphicScreen = QEL_SCREEN_ID_NONE;
   qelCursorPos.pushedScreen = QEL_SCREEN_ID_NONE;
   NotifyScreensAndWindows();
   qelCursorPos.powered = 1;
   qelCursorPos.enabled = 1;
}

void
QELCursorPosition_PowerOff(void)
{
   QELSTAT_TIME_SCOPE(StQELCursorPositionPowerOff);
   NotifyScreensAndWindows();
   // A callback left in the queue would run against a stage that is powered off. The arguments
   // match those it was queued with.
   if (qelCursorPos.pushScheduled) {
      QELPoll_CallbackRemove(0, PushCallback, NULL, POLL_REALTIME);
      qelCursorPos.pushScheduled = 0;
   }
   qelCursorPos.powered = 0;
   qelCursorPos.enabled = 0;
}

Bool
QELCursorPosition_IsPoweredOn(void)
{
   return qelCursorPos.powered != 0;
}

void
QELCursorPosition_SetBackdoorPosition(int32 x, int32 y, Bool counted)
{
   QELSTAT_INC(StQELCursorPositionSetBackdoorPosition);
   MXUser_AcquireExclLock(PosLock());
   qelCursorPos.backdoorValid = 1;
   qelCursorPos.backdoor.x = x;
   qelCursorPos.backdoor.y = y;
   // A counted update drops the current choice so that the next query weighs the sources again; an
   // uncounted one only stores the point.
   if (counted) {
      qelCursorPos.type = QEL_CURSOR_POSITION_NONE;
      // Stops at the maximum, because overflowing a signed integer is undefined.
      if (qelCursorPos.backdoorCount < INT32_MAX) {
         qelCursorPos.backdoorCount++;
      }
      // From the seventh counted update on, the local point is discarded, unless the local pointer
      // is known to be in a window.
      if (qelCursorPos.backdoorCount > kActiveCount &&
          qelCursorPos.localWindow == QEL_WINDOW_ID_NONE) {
         qelCursorPos.localValid = 0;
      }
   }
   MXUser_ReleaseExclLock(PosLock());
}

void
QELCursorPosition_ForgetLocalWindow(void)
{
   QELSTAT_INC(StQELCursorPositionForgetLocalWindow);
   // Looked up directly because a missing lock is tolerated here, whereas PosLock() insists on
   // one.
   MXUserExclLock *lock = QELLocks_GetExclLock(QELLOCK_CURSOR_POS);
   if (lock != NULL) {
      MXUser_AcquireExclLock(lock);
   }
   qelCursorPos.localWindow = QEL_WINDOW_ID_NONE;
   if (lock != NULL) {
      MXUser_ReleaseExclLock(lock);
   }
}

uint32
QELCursorPosition_GetType(void)
{
   QELSTAT_INC(StQELCursorPositionGetType);
   // Unlike the other queries, this one expects the caller to hold the lock already, so the answer
   // stays true for as long as the caller keeps it.
   ASSERT(MXUser_IsCurThreadHoldingExclLock(PosLock()));
   return ChooseType();
}

Bool
QELCursorPosition_GetPosition(VMPoint *out)
{
   QELSTAT_INC(StQELCursorPositionGetPosition);
   MXUser_AcquireExclLock(PosLock());
   Bool ok = PositionLocked(out);
   MXUser_ReleaseExclLock(PosLock());
   return ok;
}

Bool
QELCursorPosition_GetScreenPosition(VMPoint *out, uint32 *screenId)
{
   QELSTAT_INC(StQELCursorPositionGetScreenPosition);
   MXUser_AcquireExclLock(PosLock());
   Bool ok = ScreenPositionLocked(out, screenId);
   MXUser_ReleaseExclLock(PosLock());
   return ok;
}

Bool
QELCursorPosition_ToWindow(uint32 *windowId, VMPoint *out)
{
   QELSTAT_INC(StQELCursorPositionToWindow);
   VMPoint desktop;
   // Takes and releases the lock itself, so it has to be called before the lock is taken below.
   if (!QELCursorPosition_GetPosition(&desktop)) {
      return FALSE;
   }
   MXUser_AcquireExclLock(PosLock());
   // Copied out under the lock so that the window search runs without it. The lock was free in
   // between, so the start window can be newer than the point.
   QELWindowId start = qelCursorPos.localWindow;
   MXUser_ReleaseExclLock(PosLock());
   SWBWindowRecord window;
   if (!SWBQuery_WindowAtDesktopPoint(desktop, start, &window, out)) {
      return FALSE;
   }
   *windowId = window.id;
   return TRUE;
}

Bool
QELCursorPosition_IsLocal(void)
{
   QELSTAT_INC(StQELCursorPositionIsLocal);
   MXUser_AcquireExclLock(PosLock());
   // A graphic update that follows the local one by at most 9999 also counts as local: with local
   // at 50000, graphic at 59999 passes and 60000 does not. The >= test comes first to keep the
   // unsigned difference from wrapping. Equal stamps pass too, including two that are still zero.
   Bool local = ChooseType() == QEL_CURSOR_POSITION_LOCAL ||
                (qelCursorPos.graphicTimeUS >= qelCursorPos.localTimeUS &&
                 qelCursorPos.graphicTimeUS - qelCursorPos.localTimeUS <= 9999);
   MXUser_ReleaseExclLock(PosLock());
   return local;
}

void
QELCursorPosition_Reevaluate(void)
{
   QELSTAT_TIME_SCOPE(StQELCursorPositionReevaluate);
   ASSERT(QEL_IsLocked());
   MXUser_AcquireExclLock(PosLock());
   VMPoint p;
   uint32 screen;
   if (!ScreenPositionLocked(&p, &screen)) {
      MXUser_ReleaseExclLock(PosLock());
      return;
   }
   // The graphic source's visibility only counts while the gaming mouse is absolute; the remote
   // one's counts regardless.
   Bool visible = qelCursorPos.remoteVisible ||
                  (qelCursorPos.graphicVisible && QELGamingMouse_IsAbsolute());
   Bool samePoint = p.x == qelCursorPos.pushedPoint.x && p.y == qelCursorPos.pushedPoint.y &&
                    screen == qelCursorPos.pushedScreen;
   Bool sameVisible = visible == (Bool)qelCursorPos.pushedVisible;
   if (samePoint && sameVisible) {
      MXUser_ReleaseExclLock(PosLock());
      return;
   }
   // Recorded when the push is decided, not when it is delivered, so an identical call in the
   // meantime returns early. PushCallback takes the visibility from here.
   qelCursorPos.pushedPoint = p;
   qelCursorPos.pushedScreen = screen;
   qelCursorPos.pushedVisible = visible;
   if (qelCursorPos.pushScheduled) {
      // A pending callback will pick up a mere move by itself. A change of visibility should not
      // wait, so the callback is queued again with no delay.
      if (!sameVisible) {
         QELPoll_CallbackRemove(0, PushCallback, NULL, POLL_REALTIME);
         QELPoll_Callback(0, PushCallback, NULL, POLL_REALTIME, 0);
      }
   } else {
      qelCursorPos.pushScheduled = 1;
      // A move alone waits with a delay of 1000, letting further moves merge into one push; a
      // change of visibility goes out at once. The callback needs the lock held here before it can
      // clear the flag.
      QELPoll_Callback(0, PushCallback, NULL, POLL_REALTIME, sameVisible ? 1000 : 0);
   }
   MXUser_ReleaseExclLock(PosLock());
}

void
QELCursorPosition_SetAllowButtonDownMotionUngrab(Bool allowed)
{
   QELSTAT_INC(StQELCursorPositionSetAllowButtonDownMotionUngrab);
   MXUser_AcquireExclLock(PosLock());
   qelCursorPos.allowButtonDownUngrab = allowed;
   MXUser_ReleaseExclLock(PosLock());
}
