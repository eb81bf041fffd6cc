/*
 * The replay role's glue to the host channel.
 */
#include "role/replay/qelSandbox/qelSandbox.h"

#include "base/log.h"
#include "base/util.h"

void
QELSandbox_PowerOn(const QELRoleMainArgs *args)
{
   UNUSED_PARAM(args);
}

void QELSandbox_LatePowerOn(void) {}
void QELSandbox_PowerOff(void) {}
void QELSandbox_SetupReplay(void) {}
void QELSandbox_TeardownReplay(void) {}
void QELSandbox_LostRenderer(void) {}

void QELSandboxComm_SetAdapterLuid(uint64 luid) { UNUSED_PARAM(luid); }
void QELSandboxComm_CheckForCrash(void) {}
void QELSandboxComm_FlushQuasiSignals(void) {}
void QELSandboxComm_Heartbeat1Hz(void) {}
void QELSandboxComm_ResetRenderer(void) {}
