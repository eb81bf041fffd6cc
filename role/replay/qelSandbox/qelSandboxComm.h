/*
 * QELSandboxComm: the renderer's connection to the host peer through the
 * region's sandbox device and the shared region.
 *
 * Life: off -> connected (PowerOn: region mapped and checked, phase 1, the
 * sbx thread running, configuration loaded) -> ready (LatePowerOn:
 * capability reply, phase 2) -> cleaned up (Cleanup on the svga thread) ->
 * powered off (PowerOff on the qel thread: region closed). Once powered off,
 * logging and the heartbeat do nothing.
 *
 * Threads: the main thread powers on; the sbx thread waits for host
 * signals; the svga thread (glLock held) raises signals, resolves data
 * buffers, publishes fences and query results and runs the heartbeat; any
 * thread logs. The two signal words are changed only by atomic
 * read-modify-write operations.
 */
#pragma once

#include "base/log.h"
#include "base/vm_basic_types.h"
#include "public/qelFifo.h"
#include "public/qelSandboxProtocol.h"

struct QELRenderOpsCaps;
typedef struct ReplayFenceSinkOps ReplayFenceSinkOps;

/* Where this build's data area starts. */
#ifdef QEL_STATS
#define QEL_REGION_BUILD_DATA_OFFSET QEL_REGION_STATS_DATA_OFFSET
#else
#define QEL_REGION_BUILD_DATA_OFFSET QEL_REGION_DATA_OFFSET
#endif

#ifdef QEL_STATS
/* Copies the registry into the region's statistics table (see QELStatsChannel). */
void QELSandboxComm_StatsChannelUpdate(void);
/* The same into any table laid out like it (tests). */
void QELSandboxComm_StatsChannelFill(QELStatsChannel *table);
#endif

/* sbx thread states. */
#define QELSBX_THREAD_NOT_STARTED 0u
#define QELSBX_THREAD_RUNNING     1u
#define QELSBX_THREAD_STOP        2u

/*
 * Connects through the device descriptor fd: maps and checks the region,
 * sets up the two FIFOs, checks the host's header and writes the renderer's,
 * logs the UUID, completes handshake phase 1, starts the sbx thread, writes
 * the region number, checks the capability-reply buffer and loads the
 * host's configuration blob. FALSE when the connection failed (logged).
 */
Bool QELSandboxComm_PowerOn(uint32 regionNumber, int fd, Bool overrideFlag);

/*
 * Main thread, after the core power-on: 1 Hz heartbeat on; under glLock the
 * capability reply (the selected renderer's kind and 44-byte caps record)
 * and the adapter LUID; then handshake phase 2. The caller reads the three
 * values from the renderer main and the core.
 */
void QELSandboxComm_LatePowerOn(uint32 rendererKind, const QELRenderOpsCaps *caps,
                                uint64 adapterLuid);

/* Marks the region closed, stops the sbx thread, unmaps the region and
 * closes the descriptor. */
void QELSandboxComm_PowerOff(void);

/* The svga thread's teardown (glLock held): frees the local buffer. */
void QELSandboxComm_Cleanup(void);

/* Waits until the host reached phase n, then records phase n for the
 * renderer. A host that does not get there is a lost connection. */
void QELSandboxComm_WaitPhase(uint32 n);

/* The whole region's size: the data area plus everything before it. */
uint64 QELSandboxComm_GetRegionSize(void);
/* Bytes of the data area (0 when not connected). */
uint64 QELSandboxComm_GetDataSize(void);

/* The reader's wait of FIFO A for n bytes (see QELFifo_Read). */
void QELSandboxComm_ReadCmd(uint64 n);

/* FIFO A (commands from the host) and FIFO B (log records to the host). */
QELFifo *QELSandboxComm_GetCmdFifo(void);
QELFifo *QELSandboxComm_GetLogFifo(void);

/* The mapped region, or NULL. */
QELSharedRegion *QELSandboxComm_GetRegion(void);

/*
 * Raises host signal n (HUXSignal): ORs (1 << n) | 1 into the word at 0x60
 * and issues the signal-host request, unless n is not 0 and a notification
 * was already pending (the host sees the new bit with it).
 */
void QELSandboxComm_HUXSignal(uint32 n);
/* glLock held: sends what is in the word at 0x60 (quasi signals) with
 * signal 0. */
void QELSandboxComm_FlushQuasiSignals(void);

/*
 * Resolves a data-buffer handle: kind 1 the region's data area, kind 2 the
 * renderer-local buffer (allocated on first use). The size bytes at the
 * handle's offset must lie inside the buffer (VERIFY); any other kind
 * panics.
 */
void *QELSandboxComm_GetDataBuffer(QELDataBufferHandle handle, uint64 size);

/* Writes the 88 result bytes into query slot `slot` and marks it done. */
void QELSandboxComm_CompleteQuery(uint32 slot, const void *result);
/*
 * Publishes the last passed value of fence queue 0..2 (greater than the
 * one published before) and raises the queue's signal: queue 1
 * DrainFences, queue 2 SurfaceReady. Nothing once the renderer was lost.
 */
void QELSandboxComm_PublishFence(uint32 queue, uint64 value);

/* The fence queues' sink over the three calls above; the sandbox installs
 * it while the replay runs. */
extern const ReplayFenceSinkOps QELSandboxComm_FenceSink;

Bool QELSandboxComm_IsRendererLost(void);
/* Reports a lost renderer to the host; with wait, waits for its
 * acknowledgement ("qel.sandbox.lostRendererSpinSeconds" at most). */
void QELSandboxComm_NotifyLostRenderer(Bool wait);
void QELSandboxComm_ResetRenderer(void);
/* glLock held: stores a changed adapter LUID and raises NewLuid. */
void QELSandboxComm_SetAdapterLuid(uint64 luid);

/* The region's sleeping byte around the svga thread's sleep. */
void QELSandboxComm_SetSleeping(void);
void QELSandboxComm_ClearSleeping(void);

/* The once-a-second heartbeat (svga thread, glLock held). */
void QELSandboxComm_CheckForCrash(void);

/* The log output that forwards every log line through FIFO B. */
void QELSandboxComm_LogFunc(const LogRecord *record, const char *message);

/* The sbx thread's state (QELSBX_THREAD_*). */
uint32 QELSandboxComm_SBXThreadState(void);

/* Ends the process: the host is gone or does not answer. */
NORETURN void QELSandboxComm_LostConnection(int line);
