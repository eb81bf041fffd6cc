/*
 * The cursor-position stage: which source of cursor positions is trusted.
 * No position source is fed here, so the type stays "none".
 */
#include "input/qelInputStages.h"

#include "base/mxUser.h"
#include "base/util.h"
#include "main/qelLocks.h"
#include "swb/swbMain.h"

#include <cstdint>
#include <cstring>

#define QEL_CURSOR_POSITION_NONE 4
#define QEL_WINDOW_ID_NONE 0xFFFFFFFFu

typedef struct QELCursorPoint {
   int32 x;
   int32 y;
} QELCursorPoint;

typedef struct QELCursorPositionState {
   uint8 localValid;
   QELCursorPoint local;
   uint32 localWindow;
   uint8 remoteValid;
   QELCursorPoint remote;
   uint32 remoteScreen;
   uint8 remoteVisible;
   uint8 graphicValid;
   QELCursorPoint graphic;
   uint32 graphicScreen;
   uint8 graphicVisible;
   uint8 backdoorValid;
   QELCursorPoint backdoor;
   int32 remoteCount;
   int32 graphicCount;
   int32 backdoorCount;
   uint32 type;
   uint8 pushedVisible;
   QELCursorPoint pushedPoint;
   uint32 pushedScreen;
   uint8 pushScheduled;
   uint8 powered;
   uint8 enabled;
} QELCursorPositionState;

static QELCursorPositionState qelCursorPos;

/* Screens and windows hear of the stage's power changes; none exists here. */
static void
NotifyScreensAndWindows(void)
{
   for (uint32 i = 0; i < SWBQuery_GetNumWindows(); i++) {
      VERIFY(FALSE);
   }
}

void
QELCursorPosition_PowerOn(void)
{
   memset(&qelCursorPos, 0, sizeof qelCursorPos);
   qelCursorPos.type = QEL_CURSOR_POSITION_NONE;
   qelCursorPos.localWindow = QEL_WINDOW_ID_NONE;
   NotifyScreensAndWindows();
   qelCursorPos.powered = 1;
   qelCursorPos.enabled = 1;
}

void
QELCursorPosition_PowerOff(void)
{
   NotifyScreensAndWindows();
   qelCursorPos.powered = 0;
   qelCursorPos.enabled = 0;
}

Bool
QELCursorPosition_IsPoweredOn(void)
{
   return qelCursorPos.powered != 0;
}

/* Above this many updates a source is moving the cursor actively. */
#define QEL_CURSOR_POSITION_ACTIVE_COUNT 6

void
QELCursorPosition_SetBackdoorPosition(int32 x, int32 y, Bool counted)
{
   MXUserExclLock *lock = QELLocks_GetExclLock(QELLOCK_CURSOR_POS);
   VERIFY(lock != NULL);
   MXUser_AcquireExclLock(lock);
   qelCursorPos.backdoorValid = 1;
   qelCursorPos.backdoor.x = x;
   qelCursorPos.backdoor.y = y;
   if (counted) {
      qelCursorPos.type = QEL_CURSOR_POSITION_NONE;
      if (qelCursorPos.backdoorCount < INT32_MAX) {
         qelCursorPos.backdoorCount++;
      }
      if (qelCursorPos.backdoorCount > QEL_CURSOR_POSITION_ACTIVE_COUNT &&
          qelCursorPos.localWindow == QEL_WINDOW_ID_NONE) {
         qelCursorPos.localValid = 0;
      }
   }
   MXUser_ReleaseExclLock(lock);
}

void
QELCursorPosition_ForgetLocalWindow(void)
{
   MXUserExclLock *lock = QELLocks_GetExclLock(QELLOCK_CURSOR_POS);
   if (lock != NULL) {
      MXUser_AcquireExclLock(lock);
   }
   qelCursorPos.localWindow = QEL_WINDOW_ID_NONE;
   if (lock != NULL) {
      MXUser_ReleaseExclLock(lock);
   }
}
