/*
 * qelRoleCommon.cpp --
 *
 *    The role-common layer of the replay role.
 */

#include "role/common/qelRoleCommon.h"

#include "base/log.h"
#include "base/mxUser.h"
#include "base/util.h"
#include "main/qelLocks.h"

#include <cstring>

namespace {

/* The remote input queue: no code of this program queues input. */
struct QELRemoteInputQueue {
   MXUserExclLock *lock;
   uint32 count;
};

struct QELRoleCommonState {
   uint8 relativeMouse;
   uint8 absoluteMouse;
   uint8 forcedRelative;
   uint8 reserved;
   QELRemoteInputQueue queue;
};

QELRoleCommonState gRoleCommon;

} // namespace


void
QELRoleCommon_Exit(void)
{
}


Bool
QELRoleCommon_PowerOn(void)
{
   QELRemoteInputQueue *q = &gRoleCommon.queue;

   memset(&gRoleCommon, 0, sizeof gRoleCommon);

   q->lock = MXUser_CreateExclLock("qelRemoteInputQueueLock", 2000);
   VERIFY(q->lock != NULL);
   MXUser_AcquireExclLock(q->lock);
   q->count = 0;
   MXUser_ReleaseExclLock(q->lock);

   gRoleCommon.absoluteMouse = 1;
   gRoleCommon.relativeMouse = 0;
   gRoleCommon.forcedRelative = 0;
   gRoleCommon.reserved = 0;
   return TRUE;
}


void
QELRoleCommon_PowerOff(void)
{
   QELRemoteInputQueue *q = &gRoleCommon.queue;

   if (q->lock == NULL) {
      return;
   }
   MXUser_AcquireExclLock(q->lock);
   ASSERT(q->count == 0);
   MXUser_ReleaseExclLock(q->lock);
   MXUser_DestroyExclLock(q->lock);
   q->lock = NULL;
}


Bool
QELRoleCommon_HasAbsoluteMouse(void)
{
   return gRoleCommon.absoluteMouse != 0;
}


Bool
QELRoleCommon_HasRelativeMouse(Bool forced)
{
   if (forced && gRoleCommon.forcedRelative) {
      return TRUE;
   }
   return gRoleCommon.relativeMouse != 0;
}


Bool
QELRoleCommon_AllowUnsafeFeatures(void)
{
   return FALSE;
}


void
QELRoleCommon_ThreadHook(void)
{
}


void
QELRoleCommon_FrameHook(void)
{
}


void
QELRoleCommon_BeginBackendSwitch(void)
{
   ASSERT(QELGL_IsLocked());
   QEL_Lock();
   QEL_Unlock();
}


void
QELRoleCommon_EndBackendSwitch(void)
{
   ASSERT(QELGL_IsLocked());
}


void
QELRoleCommon_VNCClientPoll1Hz(uint32 seconds)
{
   (void)seconds;
   NOT_IMPLEMENTED();
}


void
QELRoleCommon_MsgWarning(const char *message)
{
   Warning("%s", message);
}


int
QELRoleCommon_MsgHint(const char *message)
{
   Warning("Hint: %s", message);
   return 0;
}
