/*
 * The screenshot manager (see qelScreenShotMgr.h).
 */
#include "main/qelScreenShotMgr.h"

#include "base/util.h"
#include "main/qelLocks.h"
#include "public/qelStatsInfo.h"

QELSTAT_DEFINE_TIMED(StQELScreenShotMgrPowerOn, "QELScreenShotMgr_PowerOn");
QELSTAT_DEFINE_TIMED(StQELScreenShotMgrPowerOff, "QELScreenShotMgr_PowerOff");
QELSTAT_DEFINE_TIMED(StQELScreenShotMgrEndFrame, "QELScreenShotMgr_EndFrame");

void
QELScreenShotMgr_PowerOn(void)
{
   QELSTAT_TIME_SCOPE(StQELScreenShotMgrPowerOn);
   ASSERT(QEL_IsLocked());
}

void
QELScreenShotMgr_PowerOff(void)
{
   QELSTAT_TIME_SCOPE(StQELScreenShotMgrPowerOff);
   ASSERT(QEL_IsLocked());
}

void
QELScreenShotMgr_EndFrame(void)
{
   QELSTAT_TIME_SCOPE(StQELScreenShotMgrEndFrame);
   ASSERT(QELGL_IsLocked());
   ASSERT(QEL_IsLocked());
   /* A screenshot is taken for a user interface, which the sandbox has not. */
   VERIFY(FALSE);
}
