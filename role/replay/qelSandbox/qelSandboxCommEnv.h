/*
 * What the host channel reads from the rest of the process: the exit flag,
 * its settings and the product build number. Each is one accessor here so
 * that the channel does not depend on where the value is kept.
 */
#pragma once

#include "base/vm_basic_types.h"

/* The process's exit flag (an orderly end was requested); tests that run
 * the channel without the thread manager raise it with SetExitRequested. */
Bool QELSandboxCommEnv_ExitRequested(void);
void QELSandboxCommEnv_SetExitRequested(Bool requested);

/* Asks the process to end in order (the host's exit signal). */
void QELSandboxCommEnv_RequestExit(void);

/* "qel.sandbox.coreDumpOnOZDDisconnect" of the configuration record. */
Bool QELSandboxCommEnv_CoreDumpOnDisconnect(void);
/* Switches off the core file that a panic would write. */
void QELSandboxCommEnv_DisableCoreDump(void);

/* The product build number written into and checked against the region. */
uint32 QELSandboxCommEnv_BuildNumber(void);

/*
 * How long a handshake phase waits for the host, in microseconds
 * (100,000,002). Tests shorten it with QELSandboxCommEnv_SetPhaseTimeoutUS;
 * the debug build also takes it from the environment variable
 * RJ_TEST_PHASE_TIMEOUT_US, for tests that start the program.
 */
#define QEL_SANDBOX_PHASE_TIMEOUT_US 100000002ull
uint64 QELSandboxCommEnv_PhaseTimeoutUS(void);
void QELSandboxCommEnv_SetPhaseTimeoutUS(uint64 us);
