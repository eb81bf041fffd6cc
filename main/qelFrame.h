/*
 * The frame scheduler: decides when an end of frame happens and runs it.
 *
 * Producers ask for an end of frame at once or at the compositing rate;
 * requests are coalesced, limited to a frame interval chosen from the
 * active frame watchers, and the frame step runs on the svga thread as a
 * poll client under glLock. The step brackets the screen compositor's
 * frame, hands each composited screen to the per-screen watchers and calls
 * the other active watchers' hooks.
 *
 * The frame lock "qelFrame" (rank 2000) is a leaf: it is never held while
 * qelLock is taken. Power, watch and timer callbacks run on the qel thread;
 * requests come from either thread.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "main/qel.h"

/* The watcher ids (QELFrameWatcherId) are the core's, in main/qel.h. */

typedef enum QELFrameRateClass {
   QELFRAME_RATE_NONE = 0,
   QELFRAME_RATE_LOW = 1,
   QELFRAME_RATE_REMOTING = 2,
   QELFRAME_RATE_LOCAL = 3,
} QELFrameRateClass;

/* What the scheduler holds, as a copy for its observers. */
typedef struct QELFrameStateInfo {
   uint64 lastFrameUS;
   uint64 nextFrameUS;
   uint64 intervalUS;
   uint32 rateClass;
   uint8 requestPending;
   uint8 timerScheduled;
   uint8 armed;
   uint8 deferred;
   uint8 powered;
   uint32 watcherMask;
   uint64 frameSteps;        /* frame steps that found watching active */
   uint64 rateLimitedRequests;
} QELFrameStateInfo;

void QELFrame_PowerOn(void);
void QELFrame_PowerOff(void);
void QELFrame_EndFrameImmediately(void);
void QELFrame_EndFrameRateLimited(void);
void QELFrameScheduleEndFrame(int64 delayUS, Bool immediate);
void QELFrame_Watch(uint32 watcher, Bool start);
Bool QELFrame_IsWatching(uint32 watcher);
/* The poll client's callback: on the svga thread with glLock held. */
void QELFrame_DoEndFrame(void);
/* The frames per second of a rate class as configured (REMOTING clamped to 3..100). */
int64 QELFrame_RateOfClass(uint32 rateClass);
void QELFrame_GetStateInfo(QELFrameStateInfo *out);
/* Rate-limited end-of-frame requests so far. */
uint64 QELFrame_RateLimitedFrameCount(void);
