/*
 * The poll loop (see poll.h): one list of registrations, an eventfd that
 * wakes a waiting loop, and ppoll() over the descriptors of the class.
 */
#include "base/poll.h"

#include "base/log.h"
#include "base/mxUser.h"
#include "base/util.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Runs timer and descriptor callbacks on the thread that calls Poll_Loop. Registrations of all
// classes share one list in pollState; each turn takes the descriptors and the nearest timer of
// its class, waits in ppoll, collects what is ready and runs it with the state lock released.
// Entries are reference-counted, so one removed in mid-turn stays valid memory, and its removed
// flag keeps it from running. Adding or removing a registration writes to an eventfd that is part
// of the wait, because a ppoll under way does not see changes to the list. Poll_InitDefault must
// come before registering or looping.
struct PollEntry {
   uint32 pollClass;
   uint32 flags;
   PollerFunction f;
   void *clientData;
   PollEventType type;
   int64 info;                 // microseconds, or the descriptor
   struct MXUserRecLock *lock;
   uint64 dueNS;               // timers: when it runs next
   bool removed;               // no longer registered: it must not run again
};

typedef std::shared_ptr<PollEntry> PollEntryRef;

struct PollState {
   // Guards the fields below and the dueNS and removed fields of the entries. It is not recursive,
   // so it must be free whenever a callback runs: callbacks may register and remove.
   std::mutex lock;
   bool initialized = false;
   PollOptions options = {};
   int wakeFd = -1;
   std::list<PollEntryRef> entries;  // in registration order
   bool loopRunning[POLL_NUM_CLASSES] = {};
   // Meaningful only while loopRunning is true for the same class.
   std::thread::id loopThread[POLL_NUM_CLASSES];
};

PollState pollState;

/* Longest wait of a loop that watches an exit flag. */
const uint64 exitCheckNS = 100ull * 1000 * 1000;

uint64
NowNS(void)
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (uint64)ts.tv_sec * 1000000000ull + (uint64)ts.tv_nsec;
}

// Adds a delay to a time and sticks at UINT64_MAX instead of wrapping, since a wrapped sum would
// make a very long timer due at once. A delay of 5000 microseconds adds 5000000 ns. The delay must
// not be negative: the cast would turn it into a huge one.
uint64
AddDelayNS(uint64 now, int64 delayUS)
{
   uint64 delayNS = (uint64)delayUS > UINT64_MAX / 1000 ? UINT64_MAX : (uint64)delayUS * 1000;
   return delayNS > UINT64_MAX - now ? UINT64_MAX : now + delayNS;
}

/*
 * Wakes the loop of a class unless the caller is that loop's own thread.
 * pollState.lock must be held.
 */
void
WakeLoop(uint32 pollClass)
{
   // The loop's own thread is not waiting while it runs a callback, and it reads the list afresh
   // on its next turn, so it needs no wake.
   if (pollState.wakeFd < 0 ||
       (pollState.loopRunning[pollClass] &&
        pollState.loopThread[pollClass] == std::this_thread::get_id())) {
      return;
   }
   uint64 one = 1;
   ssize_t n;
   do {
      n = write(pollState.wakeFd, &one, sizeof one);
   } while (n < 0 && errno == EINTR);
   /* EAGAIN: the counter is already non-zero, so the loop wakes anyway. */
}

void
DrainWakeFd(int fd)
{
   uint64 count;
   // A read resets the counter to zero, and the next one fails with EAGAIN because the descriptor
   // is non-blocking. On a blocking descriptor this would hang.
   while (read(fd, &count, sizeof count) > 0) {
   }
}

/* pollState.lock must be held. */
void
Unregister(std::list<PollEntryRef>::iterator it)
{
   (*it)->removed = true;
   // Drops only the list's reference. A turn that still holds the entry in its own vectors learns
   // of the removal from the flag set above.
   pollState.entries.erase(it);
}

/* pollState.lock must be held. */
void
UnregisterEntry(const PollEntryRef &entry)
{
   // Compares pointers, not contents, so a duplicate registration is not taken by mistake. An
   // entry that is already gone is left alone.
   auto it = std::find(pollState.entries.begin(), pollState.entries.end(), entry);
   if (it != pollState.entries.end()) {
      Unregister(it);
   }
}

void
RunCallback(const PollEntryRef &entry, PollCallbackRunner runner)
{
   // Must be called without pollState.lock, or a callback that registers or removes would
   // deadlock.
   if (entry->lock != NULL) {
      MXUser_AcquireRecLock(entry->lock);
   }
   if (runner != NULL) {
      runner(entry->f, entry->clientData, 0);
   } else {
      entry->f(entry->clientData);
   }
   if (entry->lock != NULL) {
      MXUser_ReleaseRecLock(entry->lock);
   }
}

/* One turn of the loop of a class: wait, then run what is due. */
void
PollTurn(uint32 pollClass, Bool *exitFlag)
{
   std::vector<struct pollfd> fds;
   std::vector<PollEntryRef> fdEntries;
   // The largest value stands for no timer, and then ppoll waits without a timeout.
   uint64 waitNS = UINT64_MAX;
   int wakeFd;

   {
      std::lock_guard<std::mutex> guard(pollState.lock);
      uint64 now = NowNS();
      wakeFd = pollState.wakeFd;
      // The wake descriptor takes slot 0, so fdEntries[i] belongs to fds[i + 1].
      fds.push_back({wakeFd, POLLIN, 0});
      for (const PollEntryRef &e : pollState.entries) {
         if (e->pollClass != pollClass) {
            continue;
         }
         if (e->type == POLL_DEVICE) {
            fds.push_back({(int)e->info, POLLIN, 0});
            fdEntries.push_back(e);
         } else {
            // An overdue timer gives a wait of 0. Without the comparison the unsigned subtraction
            // would wrap to a huge wait.
            waitNS = std::min(waitNS, e->dueNS > now ? e->dueNS - now : 0);
         }
      }
   }
   // Setting the exit flag does not write to the eventfd, so the wait is capped: with the next
   // timer 5 s away the loop still looks at the flag after 100 ms.
   if (exitFlag != NULL) {
      waitNS = std::min(waitNS, exitCheckNS);
   }

   struct timespec ts;
   struct timespec *timeout = NULL;
   if (waitNS != UINT64_MAX) {
      // For example, 2500000000 ns becomes 2 s and 500000000 ns.
      ts.tv_sec = (time_t)(waitNS / 1000000000ull);
      ts.tv_nsec = (long)(waitNS % 1000000000ull);
      timeout = &ts;
   }
   int n = ppoll(fds.data(), fds.size(), timeout, NULL);
   // A signal is no failure; the turn goes on and still runs the timers that are due.
   if (n < 0 && errno != EINTR) {
      Warning("Poll: ppoll failed: %s\n", strerror(errno));
   }
   if (n > 0 && (fds[0].revents & POLLIN) != 0) {
      DrainWakeFd(wakeFd);
   }

   /* What runs in this turn, in order: ready descriptors, then due timers. */
   std::vector<PollEntryRef> ready;
   {
      std::lock_guard<std::mutex> guard(pollState.lock);
      if (n > 0) {
         for (size_t i = 0; i < fdEntries.size(); i++) {
            const PollEntryRef &e = fdEntries[i];
            short revents = fds[i + 1].revents;
            // The entry may have been removed by another thread during the wait, when the lock was
            // free. Any other event, such as a hang-up or an error, counts as ready.
            if (e->removed || revents == 0) {
               continue;
            }
            if ((revents & POLLNVAL) != 0) {
               Warning("Poll: descriptor %d is not open; its callback is removed\n", (int)e->info);
               UnregisterEntry(e);
               continue;
            }
            ready.push_back(e);
         }
      }
      // The clock is read again because timers may have come due during the wait.
      uint64 now = NowNS();
      std::vector<PollEntryRef> timers;
      for (const PollEntryRef &e : pollState.entries) {
         if (e->pollClass == pollClass && e->type == POLL_REALTIME && e->dueNS <= now) {
            timers.push_back(e);
         }
      }
      // Earliest due first; the stable sort keeps registration order among equal times.
      std::stable_sort(timers.begin(), timers.end(),
                       [](const PollEntryRef &a, const PollEntryRef &b) { return a->dueNS < b->dueNS; });
      for (const PollEntryRef &e : timers) {
         if ((e->flags & POLL_FLAG_PERIODIC) != 0) {
            // Steps from the planned time, so small delays do not add up. With a 10 ms period and
            // a run planned at 100, a turn at 103 plans 110. A turn at 135 finds 110 already past
            // and plans 145, skipping the missed runs. A period of 0 gives now, which is due again
            // on the next turn.
            e->dueNS = AddDelayNS(e->dueNS, e->info);
            if (e->dueNS <= now) {
               e->dueNS = AddDelayNS(now, e->info);
            }
         }
         ready.push_back(e);
      }
   }

   for (const PollEntryRef &e : ready) {
      PollCallbackRunner runner;
      {
         std::lock_guard<std::mutex> guard(pollState.lock);
         if (e->removed) {
            continue;  // removed by a callback that ran before it
         }
         // A one-shot entry leaves the list before it runs, so its callback can register itself
         // again, and removing it from inside the callback finds nothing.
         if ((e->flags & POLL_FLAG_PERIODIC) == 0) {
            UnregisterEntry(e);
         }
         // Copied under the lock, because the call below is made without it.
         runner = pollState.options.runner;
      }
      RunCallback(e, runner);
   }
}

bool
AnyRegistered(uint32 pollClass)
{
   std::lock_guard<std::mutex> guard(pollState.lock);
   for (const PollEntryRef &e : pollState.entries) {
      if (e->pollClass == pollClass) {
         return true;
      }
   }
   return false;
}

}  // namespace

void
Poll_InitDefault(void)
{
   Poll_InitDefaultEx(NULL);
}

void
Poll_InitDefaultEx(const PollOptions *options)
{
   std::lock_guard<std::mutex> guard(pollState.lock);
   VERIFY(!pollState.initialized);
   pollState.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
   VERIFY(pollState.wakeFd >= 0);
   pollState.options = options != NULL ? *options : PollOptions{};
   pollState.initialized = true;
}

void
Poll_Exit(void)
{
   std::lock_guard<std::mutex> guard(pollState.lock);
   if (!pollState.initialized) {
      return;
   }
   // This also rules out calling Poll_Exit from a callback, as the loop of its class is still
   // marked running.
   for (bool running : pollState.loopRunning) {
      VERIFY(!running);
   }
   while (!pollState.entries.empty()) {
      Unregister(pollState.entries.begin());
   }
   close(pollState.wakeFd);
   pollState.wakeFd = -1;
   pollState.options = PollOptions{};
   pollState.initialized = false;
}

Bool
Poll_IsInitialized(void)
{
   std::lock_guard<std::mutex> guard(pollState.lock);
   return pollState.initialized ? TRUE : FALSE;
}

int
Poll_Callback(uint32 pollClass, uint32 flags, PollerFunction f, void *clientData,
              PollEventType type, int64 info, struct MXUserRecLock *lock)
{
   if (pollClass >= POLL_NUM_CLASSES || (flags & ~(uint32)POLL_FLAGS_KNOWN) != 0 || f == NULL) {
      return POLL_ERR_BAD_ARGS;
   }
   switch (type) {
   case POLL_REALTIME:
      if (info < 0) {
         return POLL_ERR_BAD_ARGS;
      }
      break;
   case POLL_DEVICE:
      // The descriptor is later cast to int, so larger values are refused here.
      if (info < 0 || info > INT_MAX) {
         return POLL_ERR_BAD_ARGS;
      }
      break;
   default:
      return POLL_ERR_BAD_ARGS;
   }
   auto entry = std::make_shared<PollEntry>();
   entry->pollClass = pollClass;
   entry->flags = flags;
   entry->f = f;
   entry->clientData = clientData;
   entry->type = type;
   entry->info = info;
   entry->lock = lock;
   entry->removed = false;

   // One lock covers the check and the insertion, so Poll_Exit cannot run between them and leave
   // an entry behind.
   std::lock_guard<std::mutex> guard(pollState.lock);
   if (!pollState.initialized) {
      return POLL_ERR_NOT_INIT;
   }
   entry->dueNS = type == POLL_REALTIME ? AddDelayNS(NowNS(), info) : 0;
   pollState.entries.push_back(std::move(entry));
   WakeLoop(pollClass);
   return POLL_OK;
}

Bool
Poll_CallbackRemove(uint32 pollClass, uint32 flags, PollerFunction f, void *clientData,
                    PollEventType type)
{
   std::lock_guard<std::mutex> guard(pollState.lock);
   for (auto it = pollState.entries.begin(); it != pollState.entries.end(); ++it) {
      const PollEntry &e = **it;
      // Flags must match exactly: an entry made with POLL_FLAG_PERIODIC is not found with flags 0.
      // The info argument is not compared, so of two descriptors with the same callback and data
      // the older registration goes.
      if (e.pollClass == pollClass && e.flags == flags && e.f == f &&
          e.clientData == clientData && e.type == type) {
         Unregister(it);
         WakeLoop(pollClass);
         return TRUE;
      }
   }
   return FALSE;
}

void
Poll_Loop(Bool loop, Bool *exitFlag, uint32 pollClass)
{
   VERIFY(pollClass < POLL_NUM_CLASSES);
   {
      std::lock_guard<std::mutex> guard(pollState.lock);
      VERIFY(pollState.initialized);
      VERIFY(!pollState.loopRunning[pollClass]);
      pollState.loopRunning[pollClass] = true;
      pollState.loopThread[pollClass] = std::this_thread::get_id();
   }

   auto exitRequested = [&]() {
      if (exitFlag != NULL) {
         // The acquire load pairs with a release store by the thread that sets the flag, making
         // its earlier writes visible here.
         return __atomic_load_n(exitFlag, __ATOMIC_ACQUIRE) != 0;
      }
      return !AnyRegistered(pollClass);
   };
   if (!loop) {
      // With a NULL flag a single turn runs even if nothing is registered, and then waits until it
      // is woken.
      if (exitFlag == NULL || !exitRequested()) {
         PollTurn(pollClass, exitFlag);
      }
   } else {
      while (!exitRequested()) {
         PollTurn(pollClass, exitFlag);
      }
   }

   // Frees the class for a later loop, possibly on another thread.
   std::lock_guard<std::mutex> guard(pollState.lock);
   pollState.loopRunning[pollClass] = false;
   pollState.loopThread[pollClass] = std::thread::id();
}
