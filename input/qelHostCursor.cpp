/*
 * The host-cursor stage: whether the user-interface host draws the cursor.
 * No user-interface backend exists here, so the host cursor never becomes
 * active; the stage keeps its record and its poll client.
 */
#include "input/qelInputStages.h"

#include "base/util.h"
#include "main/qelPoll.h"
#include "swb/swbMain.h"

#include <cstring>

#define QEL_WINDOW_ID_NONE 0xFFFFFFFFu

typedef struct QELHostCursorState {
   uint8 powered;
   uint8 enabled;
   uint8 grabAllowed;
   uint8 guestAbsolute;
   uint8 backendEnabled;
   uint32 cursorWindow;
   uint8 guestVisible;
   uint8 guestShape;
   uint8 modeShow;
   uint32 modeWindow;
   uint8 hostShown;
   uint8 hostHidden;
   uint8 shapeFailed;
   uint8 windowEvent;
   QELPollClient pollClient;
} QELHostCursorState;

static QELHostCursorState qelHostCursor;

/* Each defined window hears of the stage's power changes; none exists here. */
static void
NotifyWindows(void)
{
   for (uint32 i = 0; i < SWBQuery_GetNumWindows(); i++) {
      VERIFY(FALSE);
   }
}

/* The host cursor's updates need a user-interface backend. */
static void
QELHostCursorPoll(void)
{
   NOT_IMPLEMENTED();
}

void
QELHostCursor_PowerOn(void)
{
   memset(&qelHostCursor, 0, sizeof qelHostCursor);
   qelHostCursor.powered = 1;
   qelHostCursor.enabled = 1;
   qelHostCursor.grabAllowed = 1;
   qelHostCursor.cursorWindow = QEL_WINDOW_ID_NONE;
   qelHostCursor.modeWindow = QEL_WINDOW_ID_NONE;
   QELPoll_RegisterClient(&qelHostCursor.pollClient, QELHostCursorPoll);
   NotifyWindows();
}

void
QELHostCursor_PowerOff(void)
{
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
