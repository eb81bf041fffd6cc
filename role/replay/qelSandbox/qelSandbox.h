/*
 * The replay role's glue to the host channel.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "role/replay/qelSandbox/qelRoleMain.h"

/* Host-channel power-on (main thread); a failure panics. */
void QELSandbox_PowerOn(const QELRoleMainArgs *args);
/* Capabilities to the host, handshake phase 2, the 3D check. */
void QELSandbox_LatePowerOn(void);
/* Closes the host channel (qel thread). */
void QELSandbox_PowerOff(void);
/* The svga thread's replay setup and teardown. */
void QELSandbox_SetupReplay(void);
void QELSandbox_TeardownReplay(void);
void QELSandbox_LostRenderer(void);

void QELSandboxComm_SetAdapterLuid(uint64 luid);
void QELSandboxComm_CheckForCrash(void);
void QELSandboxComm_FlushQuasiSignals(void);
void QELSandboxComm_Heartbeat1Hz(void);
/* Tells the host that the renderer was reset (host signal 4). */
void QELSandboxComm_ResetRenderer(void);
