/*
 * QELSandbox: the replay role's glue to the host channel. Power-on and late
 * power-on run on the main thread, power-off on the qel thread, the replay
 * setup and teardown hooks on the svga thread; the lost-renderer policy may
 * run on any thread.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "role/common/qelRoleMainState.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"

/* Gives renderer selection the replay's part in backend switches and the
 * role's reports of a lost renderer and a reset (main thread, before the
 * core powers on; in every mode). */
void QELSandbox_RegisterWithRenderer(void);
/* Host-channel power-on (main thread); a failure panics. Nothing in
 * features-only mode. */
void QELSandbox_PowerOn(const QELRoleMainArgs *args);
/* Capabilities to the host, handshake phase 2, then the 3D check: without a
 * 3D renderer the process asks to exit. */
void QELSandbox_LatePowerOn(void);
/* Closes the host channel (qel thread, glLock held). */
void QELSandbox_PowerOff(void);
/* The svga thread's replay setup and teardown; the teardown ends with an
 * exit request. */
void QELSandbox_SetupReplay(void);
void QELSandbox_TeardownReplay(void);
/*
 * Reports a lost renderer to the host, then, by configuration, panics
 * ("qel.sandbox.panicOnLostRenderer"), exits with status 1
 * ("qel.sandbox.exitOnLostRenderer") or returns (replay and fence
 * publishing stay stopped).
 */
void QELSandbox_LostRenderer(void);
/* The 1 Hz client of the role: hands the heartbeat to the svga thread. */
void QELSandbox_Post1HzPoll(void);
/* Not supported in this program: VERIFY failure. */
void QELSandbox_UpdateCursor(void);
