/*
 * The worker threads of the renderer (qel and svga), their state
 * handshake with the main thread, and the svga thread's word of wake-up
 * actions.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "base/vthread.h"

#include <atomic>

/* Wake-up actions of the svga thread: one bit each, handled lowest first. */
typedef enum QELSVGAActionBit {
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
   QEL_Action_Count = 20,
} QELSVGAActionBit;

#define QEL_ACTION_BIT(action) (1u << (action))
#define QEL_ACTION_ALL_BITS 0xFFFFFu

/* Thread states of the handshake. */
enum {
   QELTHREAD_INVALID = 0,
   QELTHREAD_CREATED = 1,
   QELTHREAD_POWERON = 2,
   QELTHREAD_SETUP = 3,
   QELTHREAD_START = 4,
   QELTHREAD_STOP = 5,
   QELTHREAD_POWEROFF = 6,
   QELTHREAD_EXIT = 7,
   QELTHREAD_DESTROYED = 8,
};

typedef struct QELThreadRecord QELThreadRecord;

/*
 * The steps of the svga thread's loop that belong to the role. Filled by
 * the role at power-on; a NULL step does nothing (the has-work test then
 * answers FALSE).
 */
typedef struct QELThreadSVGAHooks {
   void (*setup)(void);          /* before the loop */
   void (*teardown)(void);       /* after the loop, at the stop handshake */
   void (*prePass)(void);
   Bool (*hasWork)(void);        /* a complete record header is queued */
   void (*replay)(void);         /* replays queued records */
   void (*beforeSleep)(void);
   void (*afterSleep)(void);
   void (*renderOpsPoll)(void);      /* retires render-ops flushes whose fences passed */
   Bool (*needsFencePolling)(void);  /* sleep at most the poll period */
   void (*stopRecording)(void);      /* after the loop */
} QELThreadSVGAHooks;

void QELThread_SetSVGAHooks(const QELThreadSVGAHooks *hooks);

/* The bodies the qel thread runs around its poll loop. */
typedef struct QELThreadQELHooks {
   Bool (*powerOn)(void);
   void (*powerOff)(void);
   void (*stop)(void);           /* input and screens, under the core locks */
} QELThreadQELHooks;

void QELThread_SetQELHooks(const QELThreadQELHooks *hooks);

/* The action handler of the svga thread (the core's dispatcher). */
void QELThread_SetActionHandler(void (*handler)(uint32 bit));

void QELThread_PowerOn(void);
Bool QELThread_Created(void);
void QELThread_StartThreads(void);
void QELThread_StopThreads(void);
void QELThread_DestroyThreads(void);

QELThreadRecord *QELThread_QEL(void);
QELThreadRecord *QELThread_SVGA(void);
void QELThread_Signal(QELThreadRecord *thread, uint32 n);
void QELThreadWaitAs(QELThreadRecord *thread, uint32 n);
void QELThreadWaitFor(QELThreadRecord *thread, uint32 n);

void QELThread_RequestExit(void);
Bool QELThread_IsExitRequested(void);
/* The address of the exit flag, watched by the qel thread's poll loop. */
Bool *QELThread_ExitFlag(void);
Bool QELThread_QELInMainLoop(void);

Bool QELThread_IsQELThread(void);
Bool QELThread_IsSVGAThread(void);

void QELThread_PostSVGAAction(uint32 bits, Bool noWake);
void QELThread_ProcessSVGAActions(void);
/* Takes the pending action word, leaving it 0. */
uint32 QELThread_TakeSVGAActions(void);
/*
 * The svga thread's sleep: marks it sleeping and, unless actions are
 * pending, waits for a post with wake-up (at most timeoutNS when it is not
 * 0). TRUE when woken by a post.
 */
Bool QELThread_WaitSVGAActions(uint64 timeoutNS);
/* Names the thread that counts as the svga thread (for stand-ins in tests). */
void QELThread_SetSVGAThreadID(VThreadID id);
/* Names the thread that counts as the qel thread (for stand-ins in tests). */
void QELThread_SetQELThreadID(VThreadID id);

/* Sees every action post before it is made (tests count them); any thread. */
typedef struct QELThreadPostObserver {
   void (*posted)(uint32 bits, Bool noWake);
} QELThreadPostObserver;

/* observer must outlive its use; NULL removes it. */
void QELThread_SetPostObserver(const QELThreadPostObserver *observer);
Bool QELThread_HasPendingActions(void);
/*
 * The word of pending action bits itself, for a loop that tests it between
 * steps without a call (non-zero: an action is pending). Read-only.
 */
const std::atomic<uint32> *QELThread_PendingActionsWord(void);
/* Whether the svga thread is about to sleep or sleeps. */
Bool QELThread_IsSVGASleeping(void);

/* Name of a state number, as the log lines print it. */
const char *QELThread_StateName(uint32 state);
