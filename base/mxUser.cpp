/*
 * Ranked locks and semaphores.
 *
 * Each thread keeps the ranked locks it holds in a small thread-local set;
 * every acquisition compares the new rank with the highest held one.
 */
#include "base/mxUser.h"

#include "base/panic.h"
#include "base/vthread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

// Implements exclusive, recursive and rank-only locks plus semaphores, and checks at run time that
// threads take them in rank order. A first acquisition of an exclusive or recursive lock passes
// CheckRank, takes the std::mutex, then lets TakeOwnership record the owner, count statistics and
// add the lock to the thread's held set. Release goes backwards and unlocks last. The held set is
// thread-local and needs no locking, whereas owners, holder counts and statistics are atomics
// because other threads read them. Semaphores run the rank check on a down but never enter the
// held set. Setting gInPanic turns rank checks off for the whole process.
enum MXUserKind {
   MXUSER_KIND_EXCL,
   MXUSER_KIND_REC,
   MXUSER_KIND_RANK,
   MXUSER_KIND_SEMA,
   MXUSER_KIND_BINSEMA,
};

// Embedded in each lock and semaphore. The held set identifies a lock by the address of this
// header, so it must not move while the lock is held.
struct MXUserHeader {
   char *name;
   MX_Rank rank;
   MXUserKind kind;
};

// Atomics let the counts be read without taking the lock. The floor is only stored and returned
// here and has no effect on counting.
struct MXUserStats {
   std::atomic<uint64> acquisitions{0};
   std::atomic<uint64> contended{0};
   std::atomic<bool> disabled{false};
   std::atomic<double> floor{0.0};
};

// The owner is VTHREAD_INVALID_ID while the lock is free. A thread finds its own ID there only if
// it stored it itself, which is why relaxed loads are enough for the ownership tests.
struct MXUserExclLock {
   MXUserHeader header;
   std::mutex mutex;
   std::atomic<VThreadID> owner{VTHREAD_INVALID_ID};
   MXUserStats stats;
};

struct MXUserRecLock {
   MXUserHeader header;
   std::mutex mutex;
   std::atomic<VThreadID> owner{VTHREAD_INVALID_ID};
   uint32 depth = 0; /* written only by the owner */
   MXUserStats stats;
};

// Holders counts acquisitions, not threads: one thread taking the lock twice adds 2. There is no
// mutex, so several threads can hold it together.
struct MXUserRankLock {
   MXUserHeader header;
   std::atomic<uint32> holders{0};
};

/* A counting semaphore; a two-state one is the same with its count capped at 1. */
struct MXUserSemaphore {
   MXUserHeader header;
   std::mutex mutex;
   std::condition_variable cond;
   uint64 count = 0;
   uint64 maxCount = UINT64_MAX;
};

struct MXUserBinSemaphore {
   MXUserSemaphore sema;
};

namespace {

std::atomic<bool> gInPanic{false};

// The count exceeds 1 only for rank locks, since a nested recursive acquisition returns before it
// reaches PushHeld.
struct HeldEntry {
   const MXUserHeader *lock;
   uint32 count;
};

// Only the first n entries are valid. Their order is not the order of acquisition, because PopHeld
// fills gaps from the end.
struct HeldSet {
   HeldEntry entries[MXUSER_MAX_HELD];
   uint32 n;
};

// Thread-local storage starts zeroed, so a new thread begins with n at 0.
thread_local HeldSet tlsHeld;

bool
InPanic()
{
   return gInPanic.load(std::memory_order_relaxed);
}

void
InitHeader(MXUserHeader *header, const char *name, MX_Rank rank, MXUserKind kind)
{
   // The name is copied, so the caller's string may go away. The destroy functions free this copy.
   header->name = strdup(name != NULL ? name : "");
   if (header->name == NULL) {
      Panic("MXUser: out of memory creating lock\n");
   }
   header->rank = rank;
   header->kind = kind;
}

HeldEntry *
FindHeld(const MXUserHeader *lock)
{
   for (uint32 i = 0; i < tlsHeld.n; i++) {
      if (tlsHeld.entries[i].lock == lock) {
         return &tlsHeld.entries[i];
      }
   }
   return NULL;
}

/* Panics when the calling thread holds a lock ranked above the new one. */
void
CheckRank(const MXUserHeader *lock)
{
   if (lock->rank == RANK_UNRANKED || InPanic()) {
      return;
   }
   const MXUserHeader *worst = NULL;
   for (uint32 i = 0; i < tlsHeld.n; i++) {
      const MXUserHeader *held = tlsHeld.entries[i].lock;
      // The comparison is strict, so equal ranks pass. Holding ranks 10 and 30 while acquiring 20
      // reports the lock of rank 30; with several offenders the highest is named.
      if (held->rank > lock->rank && (worst == NULL || held->rank > worst->rank)) {
         worst = held;
      }
   }
   if (worst != NULL) {
      Panic("MXUser: lock rank violation: acquiring \"%s\" (rank %u) while "
            "holding \"%s\" (rank %u)\n",
            lock->name, lock->rank, worst->name, worst->rank);
   }
}

void
PushHeld(const MXUserHeader *lock)
{
   if (lock->rank == RANK_UNRANKED) {
      return;
   }
   // A rank lock taken again by the same thread raises its count and uses no further slot.
   HeldEntry *entry = FindHeld(lock);
   if (entry != NULL) {
      entry->count++;
      return;
   }
   // Checked before the write, since index MXUSER_MAX_HELD would lie past the array. During a
   // panic the lock simply goes unrecorded, and PopHeld accepts the missing entry.
   if (tlsHeld.n == MXUSER_MAX_HELD) {
      if (InPanic()) {
         return;
      }
      Panic("MXUser: thread holds too many locks acquiring \"%s\"\n", lock->name);
   }
   tlsHeld.entries[tlsHeld.n].lock = lock;
   tlsHeld.entries[tlsHeld.n].count = 1;
   tlsHeld.n++;
}

void
PopHeld(const MXUserHeader *lock)
{
   if (lock->rank == RANK_UNRANKED) {
      return;
   }
   HeldEntry *entry = FindHeld(lock);
   if (entry == NULL) {
      return;
   }
   // The last entry fills the gap: releasing A from A, B, C leaves C, B. CheckRank scans the whole
   // set, so the order doesn't matter.
   if (--entry->count == 0) {
      *entry = tlsHeld.entries[--tlsHeld.n];
   }
}

NORETURN void
Misuse(const MXUserHeader *lock, const char *what)
{
   Panic("MXUser: \"%s\" (rank %u): %s\n", lock->name, lock->rank, what);
}

void
CountAcquisition(MXUserStats *stats, bool contended)
{
   // Disabling stops further counting but keeps the totals reached so far.
   if (stats->disabled.load(std::memory_order_relaxed)) {
      return;
   }
   stats->acquisitions.fetch_add(1, std::memory_order_relaxed);
   if (contended) {
      stats->contended.fetch_add(1, std::memory_order_relaxed);
   }
}

/* Whether any thread holds the lock. */
bool
IsHeld(const MXUserExclLock *lock)
{
   return lock->owner.load() != VTHREAD_INVALID_ID;
}

bool
IsHeld(const MXUserRecLock *lock)
{
   return lock->owner.load() != VTHREAD_INVALID_ID;
}

bool
IsHeld(const MXUserRankLock *lock)
{
   return lock->holders.load() != 0;
}

template <typename Lock>
Lock *
CreateLock(const char *name, MX_Rank rank, MXUserKind kind)
{
   Lock *lock = new Lock;
   InitHeader(&lock->header, name, rank, kind);
   return lock;
}

/* Frees a lock; destroying one that is held is a misuse, except during a panic. */
template <typename Lock>
void
DestroyLock(Lock *lock)
{
   if (lock == NULL) {
      return;
   }
   // IsHeld is picked by overload for the lock type and looks at holders in any thread, not just
   // the caller.
   if (IsHeld(lock) && !InPanic()) {
      Misuse(&lock->header, "destroyed while held");
   }
   free(lock->header.name);
   delete lock;
}

/* A recursive lock's first acquisition starts its depth; an exclusive lock has none. */
void
StartDepth(MXUserExclLock *)
{
}

void
StartDepth(MXUserRecLock *lock)
{
   lock->depth = 1;
}

/* The calling thread now holds the mutex of an exclusive or recursive lock. */
template <typename Lock>
void
TakeOwnership(Lock *lock, VThreadID self, bool contended)
{
   // The mutex must already be held here, as it is what keeps two threads from writing the owner
   // and the depth at once.
   lock->owner.store(self, std::memory_order_relaxed);
   StartDepth(lock);
   CountAcquisition(&lock->stats, contended);
   PushHeld(&lock->header);
}

/* Waits for the mutex of an exclusive or recursive lock that the calling thread does not hold. */
template <typename Lock>
void
AcquireMutex(Lock *lock, VThreadID self)
{
   // Runs before any waiting, so a wrong order is reported even when the lock happens to be free,
   // instead of showing up as an occasional deadlock.
   CheckRank(&lock->header);
   // The attempt without waiting exists to detect contention; a plain lock() would not tell
   // whether the caller had to wait.
   bool contended = !lock->mutex.try_lock();
   if (contended) {
      lock->mutex.lock();
   }
   TakeOwnership(lock, self, contended);
}

/* Takes the mutex if it is free; FALSE when another thread holds it. */
template <typename Lock>
Bool
TryAcquireMutex(Lock *lock, VThreadID self)
{
   CheckRank(&lock->header);
   // A failed attempt changes neither the statistics nor the held set.
   if (!lock->mutex.try_lock()) {
      return FALSE;
   }
   TakeOwnership(lock, self, false);
   return TRUE;
}

/*
 * TRUE when the calling thread holds the lock it releases. Releasing a
 * lock it does not hold is a misuse; during a panic it is ignored (FALSE).
 */
template <typename Lock>
bool
ReleaserHolds(const Lock *lock)
{
   if (lock->owner.load(std::memory_order_relaxed) != VThread_CurID()) {
      if (InPanic()) {
         return false;
      }
      Misuse(&lock->header, "released by a thread that does not hold it");
   }
   return true;
}

template <typename Lock>
void
ReleaseMutex(Lock *lock)
{
   PopHeld(&lock->header);
   // The owner must be cleared before the unlock. Done afterwards, it could overwrite the ID that
   // the next holder has just stored.
   lock->owner.store(VTHREAD_INVALID_ID, std::memory_order_relaxed);
   lock->mutex.unlock();
}

} // namespace

/*
 * Exclusive locks.
 */

MXUserExclLock *
MXUser_CreateExclLock(const char *name, MX_Rank rank)
{
   return CreateLock<MXUserExclLock>(name, rank, MXUSER_KIND_EXCL);
}

void
MXUser_DestroyExclLock(MXUserExclLock *lock)
{
   DestroyLock(lock);
}

void
MXUser_AcquireExclLock(MXUserExclLock *lock)
{
   VThreadID self = VThread_CurID();
   // Locking a std::mutex again from the thread that owns it is undefined and typically hangs, so
   // this case is caught before the mutex is touched.
   if (lock->owner.load(std::memory_order_relaxed) == self) {
      Misuse(&lock->header, "acquired again by its holder");
   }
   AcquireMutex(lock, self);
}

Bool
MXUser_TryAcquireExclLock(MXUserExclLock *lock)
{
   VThreadID self = VThread_CurID();
   // The C++ standard does not allow try_lock on a std::mutex the caller already owns, so the
   // answer comes from the owner field.
   if (lock->owner.load(std::memory_order_relaxed) == self) {
      return FALSE;
   }
   return TryAcquireMutex(lock, self);
}

void
MXUser_ReleaseExclLock(MXUserExclLock *lock)
{
   if (ReleaserHolds(lock)) {
      ReleaseMutex(lock);
   }
}

Bool
MXUser_IsCurThreadHoldingExclLock(MXUserExclLock *lock)
{
   return lock != NULL &&
          lock->owner.load(std::memory_order_relaxed) == VThread_CurID();
}

/*
 * Recursive locks.
 */

MXUserRecLock *
MXUser_CreateRecLock(const char *name, MX_Rank rank)
{
   return CreateLock<MXUserRecLock>(name, rank, MXUSER_KIND_REC);
}

MXUserRecLock *
MXUser_CreateSingletonRecLock(MXUserRecLock **storage, const char *name, MX_Rank rank)
{
   // The acquire load pairs with the release in the exchange below, so a thread that sees the
   // pointer also sees the finished lock.
   MXUserRecLock *lock = __atomic_load_n(storage, __ATOMIC_ACQUIRE);
   if (lock != NULL) {
      return lock;
   }
   MXUserRecLock *fresh = MXUser_CreateRecLock(name, rank);
   MXUserRecLock *expected = NULL;
   if (__atomic_compare_exchange_n(storage, &expected, fresh, false,
                                   __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      return fresh;
   }
   // Another thread stored its lock first. The failed exchange has put that pointer into expected,
   // so the unused lock is destroyed and the winner's is returned.
   MXUser_DestroyRecLock(fresh);
   return expected;
}

void
MXUser_DestroyRecLock(MXUserRecLock *lock)
{
   DestroyLock(lock);
}

void
MXUser_AcquireRecLock(MXUserRecLock *lock)
{
   VThreadID self = VThread_CurID();
   // A nested acquisition only raises the depth: it skips the rank check, the statistics and the
   // held set, which all record the outermost acquisition alone.
   if (lock->owner.load(std::memory_order_relaxed) == self) {
      lock->depth++;
      return;
   }
   AcquireMutex(lock, self);
}

Bool
MXUser_TryAcquireRecLock(MXUserRecLock *lock)
{
   VThreadID self = VThread_CurID();
   if (lock->owner.load(std::memory_order_relaxed) == self) {
      lock->depth++;
      return TRUE;
   }
   return TryAcquireMutex(lock, self);
}

void
MXUser_ReleaseRecLock(MXUserRecLock *lock)
{
   // The depth is touched only after ownership is confirmed. After two acquisitions, the first
   // release takes it from 2 to 1 and keeps the mutex; the second reaches 0 and unlocks.
   if (ReleaserHolds(lock) && --lock->depth == 0) {
      ReleaseMutex(lock);
   }
}

Bool
MXUser_IsCurThreadHoldingRecLock(MXUserRecLock *lock)
{
   return lock != NULL &&
          lock->owner.load(std::memory_order_relaxed) == VThread_CurID();
}

uint32
MXUser_GetRecLockCount(MXUserRecLock *lock)
{
   // The depth is not atomic, so it is read only when the caller is the owner and no other thread
   // can be changing it.
   return MXUser_IsCurThreadHoldingRecLock(lock) ? lock->depth : 0;
}

/*
 * Rank locks.
 */

MXUserRankLock *
MXUser_CreateRankLock(const char *name, MX_Rank rank)
{
   return CreateLock<MXUserRankLock>(name, rank, MXUSER_KIND_RANK);
}

void
MXUser_DestroyRankLock(MXUserRankLock *lock)
{
   DestroyLock(lock);
}

void
MXUser_AcquireRankLock(MXUserRankLock *lock)
{
   // Only the first acquisition by a thread is checked. A repeat stays allowed even if the thread
   // has since taken a lock of higher rank.
   if (FindHeld(&lock->header) == NULL) {
      CheckRank(&lock->header);
   }
   lock->holders.fetch_add(1);
   PushHeld(&lock->header);
}

void
MXUser_ReleaseRankLock(MXUserRankLock *lock)
{
   // Unranked locks never enter the held set, so there is no record to test the releasing thread
   // against.
   if (lock->header.rank != RANK_UNRANKED && FindHeld(&lock->header) == NULL) {
      if (InPanic()) {
         return;
      }
      Misuse(&lock->header, "released by a thread that does not hold it");
   }
   PopHeld(&lock->header);
   lock->holders.fetch_sub(1);
}

Bool
MXUser_IsCurThreadHoldingRankLock(MXUserRankLock *lock)
{
   return lock != NULL && FindHeld(&lock->header) != NULL;
}

/*
 * Counting semaphores.
 */

static void
InitSemaphore(MXUserSemaphore *sema, const char *name, MX_Rank rank, MXUserKind kind,
              uint64 maxCount)
{
   InitHeader(&sema->header, name, rank, kind);
   sema->maxCount = maxCount;
}

MXUserSemaphore *
MXUser_CreateSemaphore(const char *name, MX_Rank rank)
{
   MXUserSemaphore *sema = new MXUserSemaphore;
   InitSemaphore(sema, name, rank, MXUSER_KIND_SEMA, UINT64_MAX);
   return sema;
}

void
MXUser_DestroySemaphore(MXUserSemaphore *sema)
{
   if (sema == NULL) {
      return;
   }
   free(sema->header.name);
   delete sema;
}

void
MXUser_UpSemaphore(MXUserSemaphore *sema)
{
   {
      std::lock_guard<std::mutex> guard(sema->mutex);
      // At the cap the up is dropped. With a maximum of 1, two ups followed by one down leave the
      // count at 0, and a second down waits.
      if (sema->count < sema->maxCount) {
         sema->count++;
      }
   }
   sema->cond.notify_one();
}

void
MXUser_DownSemaphore(MXUserSemaphore *sema)
{
   CheckRank(&sema->header);
   std::unique_lock<std::mutex> guard(sema->mutex);
   // The predicate is tested before sleeping and after each wakeup, so an earlier up is not missed
   // and a spurious wakeup doesn't take a count.
   sema->cond.wait(guard, [sema] { return sema->count > 0; });
   sema->count--;
}

Bool
MXUser_TryDownSemaphore(MXUserSemaphore *sema)
{
   CheckRank(&sema->header);
   std::lock_guard<std::mutex> guard(sema->mutex);
   if (sema->count == 0) {
      return FALSE;
   }
   sema->count--;
   return TRUE;
}

Bool
MXUser_TimedDownSemaphoreNS(MXUserSemaphore *sema, uint64 waitNS)
{
   CheckRank(&sema->header);
   // A fixed deadline keeps spurious wakeups from restarting the wait, and the steady clock
   // ignores changes to the wall clock. The time spent taking the mutex counts too. With waitNS at
   // 0 this acts as a try, as the predicate is tested first.
   auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(waitNS);
   std::unique_lock<std::mutex> guard(sema->mutex);
   if (!sema->cond.wait_until(guard, deadline, [sema] { return sema->count > 0; })) {
      return FALSE;
   }
   sema->count--;
   return TRUE;
}

/*
 * Two-state semaphores.
 */

MXUserBinSemaphore *
MXUser_CreateBinSemaphore(const char *name, MX_Rank rank)
{
   MXUserBinSemaphore *bin = new MXUserBinSemaphore;
   // The cap of 1 is all that sets this kind apart; the other operations forward to the counting
   // semaphore.
   InitSemaphore(&bin->sema, name, rank, MXUSER_KIND_BINSEMA, 1);
   return bin;
}

void
MXUser_DestroyBinSemaphore(MXUserBinSemaphore *bin)
{
   if (bin == NULL) {
      return;
   }
   // The semaphore is embedded in bin, not allocated separately, so its name is freed here and
   // MXUser_DestroySemaphore must not be called on it.
   free(bin->sema.header.name);
   delete bin;
}

void MXUser_UpBinSemaphore(MXUserBinSemaphore *bin) { MXUser_UpSemaphore(&bin->sema); }
void MXUser_DownBinSemaphore(MXUserBinSemaphore *bin) { MXUser_DownSemaphore(&bin->sema); }

Bool
MXUser_TryDownBinSemaphore(MXUserBinSemaphore *bin)
{
   return MXUser_TryDownSemaphore(&bin->sema);
}

Bool
MXUser_TimedDownBinSemaphore(MXUserBinSemaphore *bin, uint64 waitNS)
{
   return MXUser_TimedDownSemaphoreNS(&bin->sema, waitNS);
}

/*
 * Names, ranks and statistics.
 */

const char *MXUser_GetName(const MXUserExclLock *lock) { return lock->header.name; }
const char *MXUser_GetName(const MXUserRecLock *lock) { return lock->header.name; }
const char *MXUser_GetName(const MXUserRankLock *lock) { return lock->header.name; }
MX_Rank MXUser_GetRank(const MXUserExclLock *lock) { return lock->header.rank; }
MX_Rank MXUser_GetRank(const MXUserRecLock *lock) { return lock->header.rank; }
MX_Rank MXUser_GetRank(const MXUserRankLock *lock) { return lock->header.rank; }

void
MXUser_SetContentionRatioFloor(MXUserExclLock *lock, double floor)
{
   lock->stats.floor.store(floor);
}

void
MXUser_SetContentionRatioFloor(MXUserRecLock *lock, double floor)
{
   lock->stats.floor.store(floor);
}

void MXUser_DisableStats(MXUserExclLock *lock) { lock->stats.disabled.store(true); }
void MXUser_DisableStats(MXUserRecLock *lock) { lock->stats.disabled.store(true); }

static void
GetStats(const MXUserStats *stats, uint64 *acquisitions, uint64 *contended)
{
   // Either output may be NULL. The two counters are loaded separately, so while other threads
   // acquire the lock the pair need not belong to the same moment.
   if (acquisitions != NULL) {
      *acquisitions = stats->acquisitions.load();
   }
   if (contended != NULL) {
      *contended = stats->contended.load();
   }
}

void
MXUser_GetStats(const MXUserExclLock *lock, uint64 *acquisitions, uint64 *contended)
{
   GetStats(&lock->stats, acquisitions, contended);
}

void
MXUser_GetStats(const MXUserRecLock *lock, uint64 *acquisitions, uint64 *contended)
{
   GetStats(&lock->stats, acquisitions, contended);
}

double MXUser_GetContentionRatioFloor(const MXUserExclLock *lock) { return lock->stats.floor.load(); }
double MXUser_GetContentionRatioFloor(const MXUserRecLock *lock) { return lock->stats.floor.load(); }
Bool MXUser_StatsEnabled(const MXUserExclLock *lock) { return !lock->stats.disabled.load(); }
Bool MXUser_StatsEnabled(const MXUserRecLock *lock) { return !lock->stats.disabled.load(); }

MX_Rank
MXUser_CurThreadMaxRank(void)
{
   // RANK_UNRANKED is 0 and recorded locks have higher ranks, so this start value survives only
   // when the set is empty. The full scan is needed because the entries are unsorted.
   MX_Rank max = RANK_UNRANKED;
   for (uint32 i = 0; i < tlsHeld.n; i++) {
      if (tlsHeld.entries[i].lock->rank > max) {
         max = tlsHeld.entries[i].lock->rank;
      }
   }
   return max;
}

void
MXUser_SetInPanic(void)
{
   // Nothing here clears the flag again, so the relaxed checks last for the rest of the process.
   gInPanic.store(true);
}

Bool
MXUser_InPanic(void)
{
   return InPanic();
}
