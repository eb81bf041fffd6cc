/*
 * Ranked locks and semaphores of the base library.
 *
 * Kinds:
 *   exclusive lock  one holder; a holder that takes it again panics;
 *   recursive lock  one holder thread, which may take it again (it must
 *                   release it as often);
 *   rank lock       no exclusion at all: taking it only runs the rank check
 *                   and records the rank as held by the thread, so that the
 *                   checks of later acquisitions see it;
 *   semaphore       counting; a down runs the rank check but holds nothing;
 *   binary semaphore two states (signalled or not); an up on a signalled
 *                   semaphore changes nothing.
 *
 * Rank rule. Every lock and semaphore has a rank (MX_Rank). A thread takes
 * locks in increasing rank order: an acquisition (also a try-acquisition and
 * a semaphore down) of rank r panics when the thread holds a lock of rank
 * above r. Locks of equal rank may be held together. Rank RANK_UNRANKED (0)
 * is never checked and never counts as held. Taking again a recursive or
 * rank lock that the thread holds is not checked. Once MXUser_SetInPanic has
 * been called no check is made (the panic path must be able to log).
 *
 * Misuse (releasing a lock the thread does not hold, destroying a held
 * lock, more than MXUSER_MAX_HELD locks held by one thread) panics.
 */
#pragma once

#include "base/vm_basic_types.h"

typedef uint32 MX_Rank;

#define RANK_UNRANKED 0u
#define RANK_LEAF     0xFF000000u /* above every rank of the program's locks */
#define MXUSER_MAX_HELD 64

typedef struct MXUserExclLock MXUserExclLock;
typedef struct MXUserRecLock MXUserRecLock;
typedef struct MXUserRankLock MXUserRankLock;
typedef struct MXUserSemaphore MXUserSemaphore;
typedef struct MXUserBinSemaphore MXUserBinSemaphore;

/* Exclusive locks. */
MXUserExclLock *MXUser_CreateExclLock(const char *name, MX_Rank rank);
void MXUser_DestroyExclLock(MXUserExclLock *lock); /* NULL is ignored */
void MXUser_AcquireExclLock(MXUserExclLock *lock);
Bool MXUser_TryAcquireExclLock(MXUserExclLock *lock);
void MXUser_ReleaseExclLock(MXUserExclLock *lock);
Bool MXUser_IsCurThreadHoldingExclLock(MXUserExclLock *lock); /* NULL: FALSE */

/* Recursive locks. */
MXUserRecLock *MXUser_CreateRecLock(const char *name, MX_Rank rank);
/*
 * Returns the lock stored in *storage, creating it on first use; concurrent
 * first calls create one lock.
 */
MXUserRecLock *MXUser_CreateSingletonRecLock(MXUserRecLock **storage,
                                             const char *name, MX_Rank rank);
void MXUser_DestroyRecLock(MXUserRecLock *lock);
void MXUser_AcquireRecLock(MXUserRecLock *lock);
Bool MXUser_TryAcquireRecLock(MXUserRecLock *lock);
void MXUser_ReleaseRecLock(MXUserRecLock *lock);
Bool MXUser_IsCurThreadHoldingRecLock(MXUserRecLock *lock);
uint32 MXUser_GetRecLockCount(MXUserRecLock *lock); /* caller's depth, 0 when not held */

/* Rank locks. */
MXUserRankLock *MXUser_CreateRankLock(const char *name, MX_Rank rank);
void MXUser_DestroyRankLock(MXUserRankLock *lock);
void MXUser_AcquireRankLock(MXUserRankLock *lock);
void MXUser_ReleaseRankLock(MXUserRankLock *lock);
Bool MXUser_IsCurThreadHoldingRankLock(MXUserRankLock *lock);

/* Counting semaphores. */
MXUserSemaphore *MXUser_CreateSemaphore(const char *name, MX_Rank rank);
void MXUser_DestroySemaphore(MXUserSemaphore *sema);
void MXUser_UpSemaphore(MXUserSemaphore *sema);
void MXUser_DownSemaphore(MXUserSemaphore *sema);
Bool MXUser_TryDownSemaphore(MXUserSemaphore *sema);
Bool MXUser_TimedDownSemaphoreNS(MXUserSemaphore *sema, uint64 waitNS);

/* Two-state semaphores. */
MXUserBinSemaphore *MXUser_CreateBinSemaphore(const char *name, MX_Rank rank);
void MXUser_DestroyBinSemaphore(MXUserBinSemaphore *sema);
void MXUser_UpBinSemaphore(MXUserBinSemaphore *sema);
void MXUser_DownBinSemaphore(MXUserBinSemaphore *sema);
Bool MXUser_TryDownBinSemaphore(MXUserBinSemaphore *sema);
/* TRUE when the semaphore was taken within waitNS nanoseconds. */
Bool MXUser_TimedDownBinSemaphore(MXUserBinSemaphore *sema, uint64 waitNS);

/* Names, ranks and statistics settings of the locks. */
const char *MXUser_GetName(const MXUserExclLock *lock);
const char *MXUser_GetName(const MXUserRecLock *lock);
const char *MXUser_GetName(const MXUserRankLock *lock);
MX_Rank MXUser_GetRank(const MXUserExclLock *lock);
MX_Rank MXUser_GetRank(const MXUserRecLock *lock);
MX_Rank MXUser_GetRank(const MXUserRankLock *lock);

/*
 * Statistics: each lock counts its acquisitions and the contended ones
 * (where the caller had to wait) unless statistics are disabled for it.
 * The contention-ratio floor is the ratio below which a lock is not worth
 * reporting; it is kept with the lock for a report of the statistics.
 */
void MXUser_SetContentionRatioFloor(MXUserExclLock *lock, double floor);
void MXUser_SetContentionRatioFloor(MXUserRecLock *lock, double floor);
void MXUser_DisableStats(MXUserExclLock *lock);
void MXUser_DisableStats(MXUserRecLock *lock);
void MXUser_GetStats(const MXUserExclLock *lock, uint64 *acquisitions, uint64 *contended);
void MXUser_GetStats(const MXUserRecLock *lock, uint64 *acquisitions, uint64 *contended);
double MXUser_GetContentionRatioFloor(const MXUserExclLock *lock);
double MXUser_GetContentionRatioFloor(const MXUserRecLock *lock);
Bool MXUser_StatsEnabled(const MXUserExclLock *lock);
Bool MXUser_StatsEnabled(const MXUserRecLock *lock);

/* The highest rank the calling thread holds (RANK_UNRANKED when none). */
MX_Rank MXUser_CurThreadMaxRank(void);

/* Panic support: from now on no rank or ownership check is made. */
void MXUser_SetInPanic(void);
Bool MXUser_InPanic(void);
