/*
 * Accessors that fetch each value from its owner on every call: the thread manager, the
 * configuration record, the panic code and the product state. Only an exit flag and a phase
 * timeout are kept here, and both start at zero, which leaves the owner's answer or the default in
 * force.
 */
#include "role/replay/qelSandbox/qelSandboxCommEnv.h"

#include "base/panic.h"
#include "base/productState.h"
#include "main/qelThread.h"
#include "public/qelConfig.h"

#include <cstdlib>

static struct {
   Bool exitRequested;
   uint64 phaseTimeoutUS;     /* 0: not set */
} sbxEnv;

Bool
QELSandboxCommEnv_ExitRequested(void)
{
   // Either source is enough, so clearing the local flag does not withdraw an exit the thread
   // manager knows of.
   return QELThread_IsExitRequested() || __atomic_load_n(&sbxEnv.exitRequested, __ATOMIC_ACQUIRE);
}

void
QELSandboxCommEnv_SetExitRequested(Bool requested)
{
   __atomic_store_n(&sbxEnv.exitRequested, requested, __ATOMIC_RELEASE);
}

void
QELSandboxCommEnv_RequestExit(void)
{
   /* What QELRoleMain_RequestExit does, without the role main's link. */
   QELThread_RequestExit();
}

Bool
QELSandboxCommEnv_CoreDumpOnDisconnect(void)
{
   return QELConfig_Get()->sandboxCoreDumpOnOZDDisconnect;
}

void
QELSandboxCommEnv_DisableCoreDump(void)
{
   Panic_SetCoreDumpOnPanic(FALSE);
}

uint32
QELSandboxCommEnv_BuildNumber(void)
{
   return ProductState_GetBuildNumber();
}

uint64
QELSandboxCommEnv_PhaseTimeoutUS(void)
{
   if (sbxEnv.phaseTimeoutUS != 0) {
      return sbxEnv.phaseTimeoutUS;
   }
#ifdef QEL_DEBUG
   const char *text = getenv("RJ_TEST_PHASE_TIMEOUT_US");
   if (text != NULL) {
      uint64 us = strtoull(text, NULL, 0);
      // Text that does not parse as a number yields 0 and falls through to the default.
      if (us != 0) {
         return us;
      }
   }
#endif
   return QEL_SANDBOX_PHASE_TIMEOUT_US;
}

void
QELSandboxCommEnv_SetPhaseTimeoutUS(uint64 us)
{
   sbxEnv.phaseTimeoutUS = us;
}
