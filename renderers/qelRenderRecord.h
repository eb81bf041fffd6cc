/*
 * Render recording: the recording table that the layer would install in
 * front of the running renderer, and the record-mode controller driven by
 * the svga thread's recording action.
 *
 * This system has no recording back ends: the layer's record flag stays
 * clear, the current mode stays 0 (off), and the paths that would record
 * stop the process.
 */
#pragma once

#include "public/qelRenderOps.h"

/* 114 slots (all but 7, 24 and 25); each stops the process except DebugFill. */
extern const QELRenderOpsTable QELRenderRecordOpsTable;

/* Requests recording mode 0 (off), 1 or 2 and posts the recording action. */
void QELRenderRecord_SetMode(uint32 mode);
/* Requests an update (a file rotation) of the recording. */
void QELRenderRecord_RequestUpdate(void);
Bool QELRenderRecord_IsChangePending(void);
/* Applies the pending request; called inside a backend switch with glLock. */
void QELRenderRecord_ApplyPending(void);
/* The per-screen hook of the end of a frame; not reachable in this system. */
void QELRenderRecord_RecordFrame(uint32 screenId);
