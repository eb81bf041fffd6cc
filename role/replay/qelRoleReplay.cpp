/*
 * The replay role's hooks.
 */
#include "role/replay/qelRoleReplay.h"

#include "base/log.h"
#include "base/util.h"
#include "main/qel.h"
#include "main/qelLocks.h"
#include "main/qelThread.h"
#include "role/common/qelRoleCommon.h"
#include "role/replay/qelSandbox/qelSandbox.h"

static void
RoleReplaySetup(void)
{
   QELSandbox_SetupReplay();
}

static void
RoleReplayTeardown(void)
{
   QELSandbox_TeardownReplay();
}

static void
RoleReplayPrePass(void)
{
   ASSERT(QELGL_IsLocked());
}

Bool
QELRoleReplay_PowerOn(void)
{
   QELThreadSVGAHooks hooks = {};
   hooks.setup = RoleReplaySetup;
   hooks.teardown = RoleReplayTeardown;
   hooks.prePass = RoleReplayPrePass;
   QELThread_SetSVGAHooks(&hooks);

   if (!QELRoleCommon_PowerOn()) {
      Log("QELRoleReplay: QELRoleCommon PowerOn failed\n");
      return FALSE;
   }
   return TRUE;
}

void
QELRoleReplay_PowerOff(void)
{
   QELSandbox_PowerOff();
   QELRoleCommon_PowerOff();
}

void
QELRoleReplay_LatePowerOn(void)
{
   if (QELThread_IsExitRequested()) {
      Log("QELRoleReplay: Skipping LatePowerOn\n");
      return;
   }
   VERIFY(!QEL_IsFeaturesOnly());
}

void QELRoleReplay_CheckCaches(void) {}
void QELRoleReplay_DrainFencesAction(void) {}
void QELRoleReplay_SharedSurfaceReady(void) {}
void QELRoleReplay_BeginBackendSwitch(void) {}

void
QELRoleReplay_EndBackendSwitch(void)
{
   ASSERT(QELGL_IsLocked());
}
