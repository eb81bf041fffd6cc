/*
 * The named locks of the core and page protection.
 */
#include "main/qelLocks.h"

#include "base/log.h"
#include "base/util.h"
#include "main/qelThread.h"
#include "public/qelStatsInfo.h"

#include <atomic>
#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

/* Takes, contended takes and waits of the named locks; locks that nothing
   here takes stay 0. */
QELSTAT_DEFINE_COUNTER(CoreLock, "QEL_LockAcquire");
QELSTAT_DEFINE_COUNTER(CoreUnlock, "QEL_LockRelease");
// Counts only takes whose first try failed; CoreLock counts every take, recursive ones included.
QELSTAT_DEFINE_COUNTER(CoreLockContended, "QEL_LockContended");
QELSTAT_DEFINE_TIMED(CoreLockWait, "QEL_LockWait");
// Counts takes by a thread that does not yet hold qelLock, so CoreLock minus this gives the
// recursive takes.
QELSTAT_DEFINE_COUNTER(CoreLockShadowRank, "QEL_LockShadowRank");
QELSTAT_DEFINE_COUNTER(GLLock, "QELGL_Lock");
QELSTAT_DEFINE_COUNTER(GLUnlock, "QELGL_Unlock");
QELSTAT_DEFINE_COUNTER(GLContended, "QELGL_Contended");
QELSTAT_DEFINE_COUNTER(GLYieldRequests, "QELGL_YieldRequests");
QELSTAT_DEFINE_TIMED(GLWait, "QELGL_Wait");
QELSTAT_DEFINE_COUNTER(VNCServerLock, "QVNCServer_Lock");
QELSTAT_DEFINE_COUNTER(VNCServerUnlock, "QVNCServer_Unlock");
QELSTAT_DEFINE_COUNTER(VNCServerContended, "QVNCServer_Contended");
QELSTAT_DEFINE_COUNTER(VNCServerShadowLock, "QVNCServer_ShadowLock");
QELSTAT_DEFINE_TIMED(VNCServerWait, "QVNCServer_Wait");
QELSTAT_DEFINE_COUNTER(BackdoorPtrLock, "QELBackdoorPtr_Lock");
QELSTAT_DEFINE_COUNTER(BackdoorPtrUnlock, "QELBackdoorPtr_Unlock");
QELSTAT_DEFINE_TIMED(BackdoorPtrWait, "QELBackdoorPtr_Wait");
QELSTAT_DEFINE_COUNTER(SocketLock, "QELSocket_Lock");
QELSTAT_DEFINE_COUNTER(InputLock, "QELInput_Lock");
QELSTAT_DEFINE_COUNTER(HostEventsLock, "QELHostEvents_Lock");
QELSTAT_DEFINE_COUNTER(ScreenBufferLock, "QELScreenBuffer_Lock");
QELSTAT_DEFINE_COUNTER(XlibLock, "QELXlib_Lock");
QELSTAT_DEFINE_COUNTER(KeyboardLock, "QELKeyboard_Lock");
QELSTAT_DEFINE_COUNTER(VNCClientLock, "QVNCClient_Lock");
QELSTAT_DEFINE_COUNTER(BigUserLevelLock, "QELBigUserLevel_Lock");

// The only page size on which QELHost_MemProtect changes protection; also the fallback when the
// system does not report one.
#define QELHOST_PAGE_SIZE 4096

namespace {

// Indexed by QELLockId, so the order must match that enum. Locks nest in order of rising rank:
// glLock (1260) comes before qelLock (1310), and each shadow lock ranks one below its main lock
// because it is taken first.
const QELLockDesc gLockTable[QELLOCK_COUNT] = {
   {"qelLock", QELLOCK_KIND_RECURSIVE, 1310},
   {"qelShadowLock", QELLOCK_KIND_EXCLUSIVE, 1309},
   {"qelShadowRankLock", QELLOCK_KIND_RANK, 1309},
   {"glLock", QELLOCK_KIND_EXCLUSIVE, 1260},
   {"glShadowLock", QELLOCK_KIND_EXCLUSIVE, 1259},
   {"qelSocketLock", QELLOCK_KIND_RECURSIVE, 2000},
   {"qelInputLock", QELLOCK_KIND_EXCLUSIVE, 1400},
   {"qelScreenBufferLock", QELLOCK_KIND_EXCLUSIVE, 1330},
   {"qelHostEventsLock", QELLOCK_KIND_EXCLUSIVE, 1270},
   {"qelXlibLock", QELLOCK_KIND_RECURSIVE, 1999},
   {"KeyboardLock", QELLOCK_KIND_EXCLUSIVE, 1995},
   {"QVNCClientLock", QELLOCK_KIND_EXCLUSIVE, 1340},
   {"QVNCServerLock", QELLOCK_KIND_RECURSIVE, 1350},
   {"QVNCServerShadowLock", QELLOCK_KIND_EXCLUSIVE, 1349},
   {"QVNCServerShadowRankLock", QELLOCK_KIND_RANK, 1349},
   {"qelBackdoorPtrLock", QELLOCK_KIND_EXCLUSIVE, 1993},
   {"qelCursorPosLock", QELLOCK_KIND_EXCLUSIVE, 1994},
   {"qelRemoteMgrConsoleLock", QELLOCK_KIND_EXCLUSIVE, 2000},
   {"qelGuestStatsLock", QELLOCK_KIND_EXCLUSIVE, 1998},
   {"qelStatsTelemetryLock", QELLOCK_KIND_EXCLUSIVE, 2000},
   {"bigUserLevelLock", QELLOCK_KIND_RECURSIVE, 1000},
};

// After QELLocks_Init only the pointer that matches the table's kind is set; the others stay NULL.
struct QELLockSlot {
   MXUserExclLock *excl;
   MXUserRecLock *rec;
   MXUserRankLock *rank;
};

struct QELLockState {
   /* Slots are written by Init and Exit on the main thread only. */
   std::atomic<bool> exist{false};
   QELLockSlot slots[QELLOCK_COUNT];
   // 0 means not asked yet; PageSize then fills it in.
   std::atomic<size_t> pageSize{0};
   // Keeps the message about an unsupported page size to one line.
   std::atomic<bool> pageSizeLogged{false};
};

QELLockState gLocks;

// This and the next two accessors check neither id nor kind: asking for the wrong kind gives NULL.
inline MXUserExclLock *
Excl(QELLockId id)
{
   return gLocks.slots[id].excl;
}

inline MXUserRecLock *
Rec(QELLockId id)
{
   return gLocks.slots[id].rec;
}

inline MXUserRankLock *
Rank(QELLockId id)
{
   return gLocks.slots[id].rank;
}

// Asks the system once and keeps the answer. Two threads that get here together store the same
// value, so no lock is needed.
size_t
PageSize()
{
   size_t size = gLocks.pageSize.load();
   if (size == 0) {
      long system = sysconf(_SC_PAGESIZE);
      size = system > 0 ? (size_t)system : QELHOST_PAGE_SIZE;
      gLocks.pageSize.store(size);
   }
   return size;
}

} // namespace

void
QELLocks_Init(void)
{
   ASSERT(!gLocks.exist.load());
   for (int i = 0; i < QELLOCK_COUNT; i++) {
      const QELLockDesc *desc = &gLockTable[i];
      QELLockSlot *slot = &gLocks.slots[i];
      switch (desc->kind) {
      case QELLOCK_KIND_RECURSIVE:
         slot->rec = MXUser_CreateRecLock(desc->name, desc->rank);
         break;
      case QELLOCK_KIND_EXCLUSIVE:
         slot->excl = MXUser_CreateExclLock(desc->name, desc->rank);
         break;
      case QELLOCK_KIND_RANK:
         slot->rank = MXUser_CreateRankLock(desc->name, desc->rank);
         break;
      }
   }
   MXUser_SetContentionRatioFloor(Rec(QELLOCK_QEL), 0.085);
   MXUser_SetContentionRatioFloor(Rec(QELLOCK_QVNC_SERVER), 0.07);
   MXUser_SetContentionRatioFloor(Excl(QELLOCK_BACKDOOR_PTR), 0.07);
   MXUser_DisableStats(Excl(QELLOCK_QVNC_SERVER_SHADOW));
   MXUser_DisableStats(Excl(QELLOCK_GL));
   MXUser_DisableStats(Excl(QELLOCK_GL_SHADOW));
   // Set only after every lock has been created, because QEL_IsLocked uses this flag to decide
   // whether it may look at the qelLock slot.
   gLocks.exist.store(true);
}

// The reverse of QELLocks_Init: the flag goes down before the first lock is destroyed. All three
// destroy calls run for each slot, so two of them get NULL.
void
QELLocks_Exit(void)
{
   gLocks.exist.store(false);
   for (int i = 0; i < QELLOCK_COUNT; i++) {
      QELLockSlot *slot = &gLocks.slots[i];
      MXUser_DestroyRecLock(slot->rec);
      MXUser_DestroyExclLock(slot->excl);
      MXUser_DestroyRankLock(slot->rank);
      *slot = QELLockSlot{};
   }
}

Bool
QELLocks_Exist(void)
{
   return gLocks.exist.load();
}

// The unsigned cast makes a negative id very large, so one comparison rejects both ends of the
// range.
const QELLockDesc *
QELLocks_GetDesc(QELLockId id)
{
   return (unsigned)id < QELLOCK_COUNT ? &gLockTable[id] : NULL;
}

// Also returns NULL when the id names a lock of another kind or when the locks do not exist, so
// callers have to check the result. The two getters below behave the same way.
MXUserExclLock *
QELLocks_GetExclLock(QELLockId id)
{
   return (unsigned)id < QELLOCK_COUNT ? gLocks.slots[id].excl : NULL;
}

MXUserRecLock *
QELLocks_GetRecLock(QELLockId id)
{
   return (unsigned)id < QELLOCK_COUNT ? gLocks.slots[id].rec : NULL;
}

MXUserRankLock *
QELLocks_GetRankLock(QELLockId id)
{
   return (unsigned)id < QELLOCK_COUNT ? gLocks.slots[id].rank : NULL;
}

/*
 * qelLock. A waiter queues on the shadow lock, so the holder cannot take
 * qelLock back before the waiter got it.
 */
void
QEL_Lock(void)
{
   MXUserRecLock *lock = Rec(QELLOCK_QEL);
   ASSERT(lock != NULL);
   QELSTAT_INC(CoreLock);
   // A thread that already holds qelLock skips the test, because taking rank 1309 while holding
   // 1310 would break the rank order.
   if (!MXUser_IsCurThreadHoldingRecLock(lock)) {
      /* Proves that the caller may take a lock of rank 1309 now. */
      QELSTAT_INC(CoreLockShadowRank);
      // Run on every first take, not only when the lock is contended, so a wrong lock order shows
      // up even if the shadow lock is never needed.
      MXUser_AcquireRankLock(Rank(QELLOCK_QEL_SHADOW_RANK));
      MXUser_ReleaseRankLock(Rank(QELLOCK_QEL_SHADOW_RANK));
   }
   // This also succeeds for a thread that already holds the lock, so a recursive take never gets
   // to the shadow lock.
   if (MXUser_TryAcquireRecLock(lock)) {
      return;
   }
   QELSTAT_INC(CoreLockContended);
   QELSTAT_TIME_SCOPE(CoreLockWait);
   // Only one thread at a time waits on qelLock itself; further waiters queue on the shadow lock,
   // which is released once qelLock has been obtained.
   MXUser_AcquireExclLock(Excl(QELLOCK_QEL_SHADOW));
   MXUser_AcquireRecLock(lock);
   MXUser_ReleaseExclLock(Excl(QELLOCK_QEL_SHADOW));
}

void
QEL_Unlock(void)
{
   QELSTAT_INC(CoreUnlock);
   MXUserRecLock *lock = Rec(QELLOCK_QEL);
   ASSERT(lock != NULL);
   MXUser_ReleaseRecLock(lock);
}

// Asks about the calling thread, not about whether anyone holds the lock. Testing exist first
// allows calls before QELLocks_Init and after QELLocks_Exit, which then answer FALSE.
Bool
QEL_IsLocked(void)
{
   return gLocks.exist.load() && MXUser_IsCurThreadHoldingRecLock(Rec(QELLOCK_QEL));
}

/*
 * glLock. The svga thread holds it while it works; a contended waiter asks
 * it to yield. The waiter holds the shadow lock while it waits, so the svga
 * thread's retake (which starts with the shadow lock) comes after it.
 */
void
QELGL_Lock(void)
{
   MXUserExclLock *shadow = Excl(QELLOCK_GL_SHADOW);
   MXUserExclLock *lock = Excl(QELLOCK_GL);
   QELSTAT_INC(GLLock);
   // Unlike QEL_Lock, this takes the shadow lock even when glLock is free. glLock is exclusive, so
   // a thread that holds it must not call this again.
   MXUser_AcquireExclLock(shadow);
   if (!MXUser_TryAcquireExclLock(lock)) {
      QELSTAT_INC(GLContended);
      QELSTAT_TIME_SCOPE(GLWait);
      // The svga thread does not ask itself to yield. Other threads post the request and then
      // block until glLock is dropped.
      if (!QELThread_IsSVGAThread()) {
         QELSTAT_INC(GLYieldRequests);
         QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_DropGLLock), FALSE);
      }
      MXUser_AcquireExclLock(lock);
   }
   // Released only after glLock is held, so a thread queued behind the shadow lock cannot get in
   // first.
   MXUser_ReleaseExclLock(shadow);
}

void
QELGL_Unlock(void)
{
   QELSTAT_INC(GLUnlock);
   MXUser_ReleaseExclLock(Excl(QELLOCK_GL));
}

Bool
QELGL_IsLocked(void)
{
   return MXUser_IsCurThreadHoldingExclLock(Excl(QELLOCK_GL));
}

void
QEL_LockHostEvents(void)
{
   QELSTAT_INC(HostEventsLock);
   MXUserExclLock *lock = Excl(QELLOCK_HOST_EVENTS);
   ASSERT(lock != NULL);
   MXUser_AcquireExclLock(lock);
}

void
QEL_UnlockHostEvents(void)
{
   MXUser_ReleaseExclLock(Excl(QELLOCK_HOST_EVENTS));
}

void
QEL_LockBackdoorPtr(void)
{
   QELSTAT_INC(BackdoorPtrLock);
   MXUserExclLock *lock = Excl(QELLOCK_BACKDOOR_PTR);
   ASSERT(lock != NULL);
   // Covers every take, contended or not, and ends when the function returns with the lock held.
   QELSTAT_TIME_SCOPE(BackdoorPtrWait);
   MXUser_AcquireExclLock(lock);
}

void
QEL_UnlockBackdoorPtr(void)
{
   QELSTAT_INC(BackdoorPtrUnlock);
   MXUser_ReleaseExclLock(Excl(QELLOCK_BACKDOOR_PTR));
}

/*
 * Page protection.
 */
void
QELHost_MemProtect(void *address, size_t length, Bool protect)
{
   size_t pageSize = PageSize();
   // On any other page size protection is left as it is, so callers cannot count on writes
   // faulting. Only the first such call logs.
   if (pageSize != QELHOST_PAGE_SIZE) {
      bool expected = false;
      if (gLocks.pageSizeLogged.compare_exchange_strong(expected, true)) {
         Log("QELHost: MemProtect: PageSize=%d\n", (int)pageSize);
      }
      return;
   }
   // mprotect needs a page-aligned address and works on whole pages, so a partial length would
   // also change the rest of the last page.
   ASSERT(((uintptr_t)address % QELHOST_PAGE_SIZE) == 0);
   ASSERT((length % QELHOST_PAGE_SIZE) == 0);

   int prot = protect ? PROT_READ : (PROT_READ | PROT_WRITE);
   if (mprotect(address, length, prot) == 0) {
      return;
   }
   if (!protect) {
      /* Callers write right after this: going on would fault later. */
      Warning("QELHost: MemProtect: unprotect of %p+0x%zx failed (errno=%d)\n", address,
          length, errno);
      VERIFY(FALSE);
   }
   // A failed protect is only reported and the program goes on, unlike a failed unprotect.
   Warning("QELHost: MemProtect: protect of %p+0x%zx failed (errno=%d)\n", address,
           length, errno);
}

// Replaces the cached size, and a value of 0 makes the next use ask the system again. The log flag
// is reset so that the message can appear once more.
void
QELHost_SetPageSizeForTest(size_t pageSize)
{
   gLocks.pageSize.store(pageSize);
   gLocks.pageSizeLogged.store(false);
}
