/*
 * Threads of the core and the wake-up actions of the svga thread.
 *
 * Any thread posts action bits into one word; the svga thread takes the word
 * and handles the bits, lowest first.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "base/vthread.h"

/* Action bit numbers. */
typedef enum QELSVGAActionId {
   QEL_Action_Nop = 0,
   QEL_Action_QSVGA_ErrorPanic = 1,
   QEL_Action_SWB = 2,
   QEL_Action_DropGLLock = 3,
   QEL_Action_LostRenderer = 4,
   QEL_Action_QSVGA_CheckCaches = 5,
   QEL_Action_DrainFences = 6,
   QEL_Action_HUXProcessSignal = 7,
   QEL_Action_SharedSurfaceReady = 8,
   QEL_Action_Recording = 9,
   QEL_Action_ResetRenderer = 10,
   QEL_Action_UpdateRendererReadyForWork = 11,
   QEL_Action_UpdateSandboxCursor = 12,
   QEL_Action_QVNCBackend = 13,
   QEL_Action_Sandbox1HzPoll = 14,
   QEL_Action_SandboxFlushQuasiSignals = 15,
   QEL_Action_NotifyRenderOpsFlush = 16,
   QEL_Action_VG = 17,
   QEL_Action_SVGA = 18,
   QEL_Action_Poll = 19,
   QEL_Action_Count = 20
} QELSVGAActionId;

#define QEL_ACTION_BIT(id) (1u << (id))
#define QEL_ACTION_ALL_BITS 0xFFFFFu

/*
 * Posts action bits (0 < bits <= 0xFFFFF). Unless noWake, a sleeping svga
 * thread is woken.
 */
void QELThread_PostSVGAAction(uint32 bits, Bool noWake);
/* TRUE while any posted action bit has not been taken. */
Bool QELThread_HasPendingActions(void);

/* TRUE on the svga (qel) thread. */
Bool QELThread_IsSVGAThread(void);
Bool QELThread_IsQELThread(void);

/*
 * Stand-in until the thread manager exists: the thread that plays the svga
 * thread registers itself, takes the pending bits and may sleep until a
 * post wakes it.
 */
void QELThread_SetSVGAThreadID(VThreadID id);
void QELThread_SetQELThreadID(VThreadID id);
uint32 QELThread_TakeSVGAActions(void);
/* Sleeps until a post with wake-up or the timeout; TRUE when woken. */
Bool QELThread_WaitSVGAActions(uint64 timeoutNS);
