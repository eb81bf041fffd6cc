/*
 * The screenshot manager (see qelScreenShotMgr.h).
 */
#include "main/qelScreenShotMgr.h"

#include "base/util.h"
#include "main/qelLocks.h"

void
QELScreenShotMgr_PowerOn(void)
{
   ASSERT(QEL_IsLocked());
}

void
QELScreenShotMgr_PowerOff(void)
{
   ASSERT(QEL_IsLocked());
}

void
QELScreenShotMgr_EndFrame(void)
{
   ASSERT(QELGL_IsLocked());
   ASSERT(QEL_IsLocked());
   /* A screenshot is taken for a user interface, which the sandbox has not. */
   VERIFY(FALSE);
}
