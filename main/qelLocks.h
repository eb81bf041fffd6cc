/*
 * The named locks of the core and page protection.
 *
 * The lock set is created by QELLocks_Init (from QEL_Init) and destroyed by
 * QELLocks_Exit. Locks are taken in increasing rank order (base/mxUser.h);
 * the core's multi-lock steps take glLock, then the host-events lock, then
 * qelLock.
 */
#pragma once

#include "base/mxUser.h"
#include "base/vm_basic_types.h"

#include <cstddef>

/* Slots of the lock set, in creation order. */
typedef enum QELLockId {
   QELLOCK_QEL = 0,               /* "qelLock" */
   QELLOCK_QEL_SHADOW,            /* "qelShadowLock" */
   QELLOCK_QEL_SHADOW_RANK,       /* "qelShadowRankLock" */
   QELLOCK_GL,                    /* "glLock" */
   QELLOCK_GL_SHADOW,             /* "glShadowLock" */
   QELLOCK_SOCKET,                /* "qelSocketLock" */
   QELLOCK_INPUT,                 /* "qelInputLock" */
   QELLOCK_SCREEN_BUFFER,         /* "qelScreenBufferLock" */
   QELLOCK_HOST_EVENTS,           /* "qelHostEventsLock" */
   QELLOCK_XLIB,                  /* "qelXlibLock" */
   QELLOCK_KEYBOARD,              /* "KeyboardLock" */
   QELLOCK_QVNC_CLIENT,           /* "QVNCClientLock" */
   QELLOCK_QVNC_SERVER,           /* "QVNCServerLock" */
   QELLOCK_QVNC_SERVER_SHADOW,    /* "QVNCServerShadowLock" */
   QELLOCK_QVNC_SERVER_SHADOW_RANK, /* "QVNCServerShadowRankLock" */
   QELLOCK_BACKDOOR_PTR,          /* "qelBackdoorPtrLock" */
   QELLOCK_CURSOR_POS,            /* "qelCursorPosLock" */
   QELLOCK_REMOTE_MGR_CONSOLE,    /* "qelRemoteMgrConsoleLock" */
   QELLOCK_GUEST_STATS,           /* "qelGuestStatsLock" */
   QELLOCK_STATS_TELEMETRY,       /* "qelStatsTelemetryLock" */
   QELLOCK_BIG_USER_LEVEL,        /* "bigUserLevelLock" */
   QELLOCK_COUNT
} QELLockId;

typedef enum QELLockKind {
   QELLOCK_KIND_RECURSIVE = 0,
   QELLOCK_KIND_EXCLUSIVE = 1,
   QELLOCK_KIND_RANK = 2,
} QELLockKind;

typedef struct QELLockDesc {
   const char *name;
   QELLockKind kind;
   MX_Rank rank;
} QELLockDesc;

void QELLocks_Init(void);
void QELLocks_Exit(void);
Bool QELLocks_Exist(void);

/* The row of a slot (NULL for an invalid id). */
const QELLockDesc *QELLocks_GetDesc(QELLockId id);
/* The lock of a slot; NULL when the set does not exist or the kind differs. */
MXUserExclLock *QELLocks_GetExclLock(QELLockId id);
MXUserRecLock *QELLocks_GetRecLock(QELLockId id);
MXUserRankLock *QELLocks_GetRankLock(QELLockId id);

/* The core lock qelLock (recursive). */
void QEL_Lock(void);
void QEL_Unlock(void);
Bool QEL_IsLocked(void); /* FALSE while the set does not exist */

/* The render lock glLock; a contended QELGL_Lock asks the svga thread to yield. */
void QELGL_Lock(void);
void QELGL_Unlock(void);
Bool QELGL_IsLocked(void); /* the calling thread holds glLock */

void QEL_LockHostEvents(void);
void QEL_UnlockHostEvents(void);
void QEL_LockBackdoorPtr(void);
void QEL_UnlockBackdoorPtr(void);

/*
 * Makes [address, address + length) read-only (protect TRUE) or read-write
 * (FALSE). Address and length are multiples of 4096. On a system whose page
 * size is not 4096 nothing is done (logged once). A failed unprotect panics;
 * a failed protect is logged and the memory stays as it was.
 */
void QELHost_MemProtect(void *address, size_t length, Bool protect);

/* Tests only: the page size QELHost_MemProtect works with (0: the system's). */
void QELHost_SetPageSizeForTest(size_t pageSize);
