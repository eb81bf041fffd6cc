/*
 * ReplayFifo: the replay of the host's command stream.
 *
 * On the svga thread, holding glLock, ReplayFifo_Run reads one record at a
 * time from FIFO A (public/qelReplayProtocol.h), reads its payload whole
 * into the command buffer and calls the handler that the command selects in
 * the dispatch table:
 *   slots 0 .. 82     control commands, by number;
 *   slots 83 .. 347   SVGA3D commands 1040 .. 1304 (slot = id - 957);
 *   slot 348          the unsupported slot, for every other id.
 * The table fills one 4096-byte page (349 handler pointers, then zero
 * bytes) that is read-only except while ReplayFifo_Init fills it.
 *
 * Handler contract: handler(payload, bytes) with a pointer to the payload in
 * the command buffer and its length. It returns REPLAYFIFO_CMD_DONE (256) or
 * REPLAYFIFO_CMD_FAILED (257); any other value is an internal error. A failed
 * command is logged with its name and posts the guest-error action, which
 * ends the process before another record is read (replayError.h). A handler
 * may read further bytes of its own record with ReplayFifo_CmdFifoReadBytes
 * and may call other handlers with a payload it builds.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/qelFifo.h"
#include "public/qelReplayProtocol.h"
#include "public/svga3d_caps.h"
#include "public/svga3d_usecaps.h"
#include "role/common/replayError.h"
#include "role/svga/qsvgaDeviceCaps.h"

#define REPLAYFIFO_NUM_SLOTS      349u
#define REPLAYFIFO_FIRST_3D_SLOT  83u
#define REPLAYFIFO_3D_SLOT_BIAS   957u    /* slot = SVGA3D id - bias */
#define REPLAYFIFO_UNSUPPORTED_SLOT 348u
#define REPLAYFIFO_PAGE_SIZE      4096u

#define REPLAYFIFO_CMD_BUFFER_SIZE 65536u
#define REPLAYFIFO_NUM_PARAMS     10u
#define REPLAYFIFO_NUM_ASYNC_BUFFERS 64u
#define REPLAYFIFO_FORMAT_VERSION 26u

/* Every payload the loop accepts fits the command buffer whole. */
static_assert(REPLAYFIFO_CMD_BUFFER_SIZE >= QELREPLAY_MAX_PAYLOAD_BYTES);

typedef uint32 (*ReplayFifoCmdFunc)(const void *payload, uint32 bytes);

/* The replay parameter block: ten u32 words, of which three bytes are used. */
typedef struct ReplayFifoParams {
   uint8 logCommands;           /* "qelReplay.logCommands" */
   uint8 logQueries;            /* "qelReplay.logQueries" */
   uint8 logStreamOut;          /* "qelReplay.logStreamOut" */
   uint8 zero[4 * REPLAYFIFO_NUM_PARAMS - 3];
} ReplayFifoParams;

static_assert(sizeof(ReplayFifoParams) == 4 * REPLAYFIFO_NUM_PARAMS);

/*
 * Sets the replay up on the svga thread: state, command buffer, parameter
 * copy, the device-model capability block and the dispatch page. fifo is
 * FIFO A's reader descriptor of the host channel; the replay reads through
 * it (the descriptor keeps the private read index, so it is not copied).
 */
void ReplayFifo_Init(const ReplayFifoParams *params, QELFifo *fifo);
/* Replays queued records until an action is pending or no header is queued. */
void ReplayFifo_Run(void);
/* Tears down what Init and the handlers created; the page keeps its contents. */
void ReplayFifo_Cleanup(void);
Bool ReplayFifo_IsInitialized(void);

/* The handler of every slot without a command of its own: refuses (257). */
uint32 ReplayFifo_CmdUnsupported(const void *payload, uint32 bytes);

/* Reads bytes from FIFO A, waiting for the host to write them; never short. */
void ReplayFifo_CmdFifoReadBytes(void *dst, uint64 bytes);
/*
 * The next bytes of FIFO A in place, in one or two pieces, waiting for them
 * (QELFifo_PeekInPlace); FALSE when they cannot all be queued at once: read
 * them then with ReplayFifo_CmdFifoReadBytes. Bytes peeked stay queued until
 * ReplayFifo_CmdFifoConsumeBytes.
 */
Bool ReplayFifo_CmdFifoPeekBytes(uint64 bytes, QELFifoPieces *pieces);
/* Consumes bytes that ReplayFifo_CmdFifoPeekBytes returned. */
void ReplayFifo_CmdFifoConsumeBytes(uint64 bytes);
/* Bytes queued in FIFO A. */
uint64 ReplayFifo_CmdFifoAvailable(void);

/* The short name of a control command; "ControlCmdUnknown" above 82. */
const char *ReplayFifo_ControlCmdName(uint32 n);
/* The SVGA3D command name, with the names of the deprecated logic-op ids. */
const char *ReplayFifo_3DCmdName(uint32 id);
uint32 ReplayFifo_FormatVersion(void);
/* Records whose header was read since Init. */
uint64 ReplayFifo_CommandCount(void);
/* The parameter block given to Init. */
const ReplayFifoParams *ReplayFifo_GetParams(void);

/* The dispatch page: REPLAYFIFO_NUM_SLOTS handlers, then zero bytes. */
const ReplayFifoCmdFunc *ReplayFifo_GetDispatchPage(void);

/* A command of the dispatch table: its command id and its handler. */
typedef struct ReplayFifoDispatchEntry {
   uint32 id;                   /* control number, or SVGA3D command id */
   const char *name;            /* the command's name */
   ReplayFifoCmdFunc handler;
} ReplayFifoDispatchEntry;

/* The commands that have a slot of their own, control then SVGA3D. */
const ReplayFifoDispatchEntry *ReplayFifo_ControlDispatchEntries(uint32 *count);
const ReplayFifoDispatchEntry *ReplayFifo_3DDispatchEntries(uint32 *count);

/*
 * Builds the dispatch page in a local copy, checks it, then copies it into
 * the protected page and checks the result (called by ReplayFifo_Init).
 */
void ReplayFifo_BuildDispatchPage(void);


const QSVGADeviceCaps *ReplayFifo_GetDeviceCaps(void);

/* One of the 64 async-buffer records, by the host's buffer id. */
typedef struct ReplayAsyncBuffer {
   uint8 defined;
   uint32 renderId;             /* all-ones: none */
} ReplayAsyncBuffer;

/* The record of id (below REPLAYFIFO_NUM_ASYNC_BUFFERS). */
ReplayAsyncBuffer *ReplayFifo_GetAsyncBuffer(uint32 id);

/* The global DX context id (all-ones: none). */
uint32 ReplayFifo_GetGlobalDXContextId(void);
void ReplayFifo_SetGlobalDXContextId(uint32 cid);

/*
 * Logs a completed query's result (an 88-byte result buffer) as one warning
 * line for its type; types above 15 log nothing.
 */
void ReplayFifo_LogQueryResult(uint32 queryId, uint32 type, const void *result);

/*
 * The maintenance pass of QEL_Action_QSVGA_CheckCaches: rebuilds every id
 * table and object cache of the device model that has filled with deleted
 * markers. Runs only after the device model asked for it.
 */
void ReplayFifo_RehashCaches(void);

/*
 * What the handlers do once the device model has run their command: the
 * note of a surface written by a blit, fill or copy, and the hooks after a
 * draw, an indirect draw and an indirect dispatch. Nothing to do in this
 * replay.
 */
void ReplayFifo_NoteSurfaceWrite(uint32 sid, uint32 mode, uint32 flags);
void ReplayFifo_AfterDraw(void);
void ReplayFifo_AfterDrawIndirect(void);
void ReplayFifo_AfterDispatchIndirect(void);
/*
 * Counts a draw the device model has run (a dispatch is no draw): the 16th
 * since the last fence drain asks for a drain (QELRoleReplay_RequestFenceDrain).
 */
void ReplayFifo_NoteDraw(void);

#ifdef QEL_STATS
/* The timed statistic of the command in `slot`; NULL (counted as invalid) without a row. */
struct QELStatTimed *ReplayStats_CommandStat(uint32 slot);
#endif
