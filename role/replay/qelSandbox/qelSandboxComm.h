/*
 * QELSandboxComm: the renderer's connection to the host peer through the
 * region's sandbox device and the shared region.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/qelFifo.h"
#include "public/qelSandboxProtocol.h"

/* Where this build's data area starts. */
#ifdef QEL_STATS
#define QEL_REGION_BUILD_DATA_OFFSET QEL_REGION_STATS_DATA_OFFSET
#else
#define QEL_REGION_BUILD_DATA_OFFSET QEL_REGION_DATA_OFFSET
#endif

/*
 * Connects through the device descriptor fd: maps and checks the region,
 * sets up the two FIFOs, checks the host's header and writes the renderer's,
 * logs the UUID, completes handshake phase 1 and writes the region number.
 * FALSE when the connection failed (logged).
 */
Bool QELSandboxComm_PowerOn(uint32 regionNumber, int fd, Bool overrideFlag);

/* Marks the region closed, unmaps it and closes the descriptor. */
void QELSandboxComm_PowerOff(void);

/* Waits until the host reached phase n, then records phase n for the
 * renderer. A host that does not get there is a lost connection. */
void QELSandboxComm_WaitPhase(uint32 n);

/* The whole region's size: the data area plus everything before it. */
uint64 QELSandboxComm_GetRegionSize(void);

/* The reader's wait of FIFO A for n bytes (see QELFifo_Read). */
void QELSandboxComm_ReadCmd(uint64 n);

/* FIFO A (commands from the host) and FIFO B (log records to the host). */
QELFifo *QELSandboxComm_GetCmdFifo(void);
QELFifo *QELSandboxComm_GetLogFifo(void);

/* The mapped region, or NULL. */
QELSharedRegion *QELSandboxComm_GetRegion(void);

/* Ends the process: the host is gone or does not answer. */
NORETURN void QELSandboxComm_LostConnection(int line);
