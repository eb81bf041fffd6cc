/*
 * The absolute pointer: a position that a guest tool reports. No guest
 * tool reports one here; the poll client is registered, never scheduled.
 */
#include "input/qelInputDevices.h"

#include "base/log.h"
#include "base/mxUser.h"
#include "base/util.h"
#include "input/qelInput.h"
#include "input/qelInputStages.h"
#include "main/qel.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"

#include <cstring>

#define QEL_BACKDOOR_WINDOW_NONE 0xFFFFFFFFu
#define QEL_BACKDOOR_SENTINEL (-100)

typedef struct QELBackdoorPtrState {
   uint8 powered;
   uint32 state;             /* 2: a position waits for the remote display */
   int32 reportedX;
   int32 reportedY;
   QELPollClient pollClient;
   uint32 window;
   uint64 word;
   int32 sentinelX;
   int32 sentinelY;
   uint8 ungrabSeen;
   int32 handedX;
   int32 handedY;
   uint64 lastUpdateUS;
} QELBackdoorPtrState;

static QELBackdoorPtrState qelBackdoorPtr;

/*
 * Hands the reported position on to the cursor-position stage. Registered,
 * never scheduled here: no guest tool reports a position.
 */
static void
QELBackdoorPtrPoll(void)
{
   QEL_Lock();
   QEL_LockBackdoorPtr();
   qelBackdoorPtr.handedX = qelBackdoorPtr.reportedX;
   qelBackdoorPtr.handedY = qelBackdoorPtr.reportedY;
   QEL_GetTimeUS(&qelBackdoorPtr.lastUpdateUS);
   QELCursorPosition_SetBackdoorPosition(qelBackdoorPtr.handedX, qelBackdoorPtr.handedY, TRUE);
   if (qelBackdoorPtr.state == 2) {
      /* The remote display takes the position; without a console nothing more happens. */
      qelBackdoorPtr.state = 0;
   }
   QEL_UnlockBackdoorPtr();
   QEL_Unlock();
}

void
QELBackdoorPtr_PowerOn(void)
{
   ASSERT(QEL_IsLocked());
   Log("QELBackdoorPtr: Powering on QELBackdoorPtr\n");
   ASSERT(!qelBackdoorPtr.powered);
   memset(&qelBackdoorPtr, 0, sizeof qelBackdoorPtr);
   qelBackdoorPtr.window = QEL_BACKDOOR_WINDOW_NONE;
   qelBackdoorPtr.word = 0;
   qelBackdoorPtr.sentinelX = QEL_BACKDOOR_SENTINEL;
   qelBackdoorPtr.sentinelY = QEL_BACKDOOR_SENTINEL;
   qelBackdoorPtr.ungrabSeen = 1;
   QELPoll_RegisterClient(&qelBackdoorPtr.pollClient, QELBackdoorPtrPoll);
   qelBackdoorPtr.powered = 1;
}

void
QELBackdoorPtr_PowerOff(void)
{
   ASSERT(!MXUser_IsCurThreadHoldingExclLock(QELLocks_GetExclLock(QELLOCK_BACKDOOR_PTR)));
   ASSERT(qelBackdoorPtr.powered);
   qelBackdoorPtr.powered = 0;
}

Bool
QELBackdoorPtr_IsPoweredOn(void)
{
   return qelBackdoorPtr.powered != 0;
}

void
QELBackdoorPtr_NotifyUngrab(void)
{
   ASSERT(qelBackdoorPtr.powered);
   QEL_LockBackdoorPtr();
   qelBackdoorPtr.ungrabSeen = 1;
   qelBackdoorPtr.window = QEL_BACKDOOR_WINDOW_NONE;
   qelBackdoorPtr.word = 0;
   QELCursorPosition_ForgetLocalWindow();
   QEL_UnlockBackdoorPtr();
}

uint64
QELBackdoorPtr_GetLastUpdateTime(void)
{
   return qelBackdoorPtr.lastUpdateUS;
}
