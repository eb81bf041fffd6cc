/*
 * Threads of the base library over POSIX threads.
 */
#include "base/vthread.h"

#include "base/util.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Wraps POSIX threads with 64-bit ids and names kept in thread-local storage. Creation draws an
// id, passes it with the name to the new thread in a heap record and files the pthread handle
// under that id; VThread_DestroyThread takes the handle out again to join it. Threads started by
// other means draw an id on their first VThread_CurID call and are not in the map. The id counter
// and the main id are atomic, while the mutex covers the map.
struct VThreadState {
   std::atomic<VThreadID> nextId{1};
   std::atomic<VThreadID> mainId{VTHREAD_INVALID_ID};
   std::mutex lock;                        /* guards threads */
   std::map<VThreadID, pthread_t> threads; /* created here, not yet joined */
};

VThreadState &
State()
{
   static VThreadState *state = new VThreadState; /* never destroyed */
   return *state;
}

thread_local VThreadID tlsId = VTHREAD_INVALID_ID;
thread_local char tlsName[VTHREAD_MAX_NAME];

struct StartRecord {
   VThreadStartFunc func;
   void *clientData;
   VThreadID id;
   char name[VTHREAD_MAX_NAME];
};

void
SetCurrentName(const char *name)
{
   snprintf(tlsName, sizeof tlsName, "%s", name != NULL ? name : "");
   /* The kernel keeps at most 15 characters. */
   char kernelName[16];
   // Longer names must be cut here, since pthread_setname_np rejects them instead of truncating.
   size_t len = strnlen(tlsName, sizeof kernelName - 1);
   memcpy(kernelName, tlsName, len);
   kernelName[len] = '\0';
   pthread_setname_np(pthread_self(), kernelName);
}

void *
ThreadStart(void *data)
{
   // The new thread owns the record once pthread_create succeeds; it copies and frees it before
   // calling func, which may end the thread without returning.
   StartRecord rec = *static_cast<StartRecord *>(data);
   delete static_cast<StartRecord *>(data);
   tlsId = rec.id;
   SetCurrentName(rec.name);
   rec.func(rec.clientData);
   return NULL;
}

} // namespace

VThreadID
VThread_CurID(void)
{
   if (tlsId == VTHREAD_INVALID_ID) {
      tlsId = State().nextId.fetch_add(1);
   }
   return tlsId;
}

VThreadID
VThreadBase_CurID(void)
{
   return VThread_CurID();
}

void
VThread_Init(const char *name)
{
   VThreadID id = VThread_CurID();
   VThreadID none = VTHREAD_INVALID_ID;
   // Only the first call sets the main thread; a later one from another thread just names its
   // caller.
   State().mainId.compare_exchange_strong(none, id);
   SetCurrentName(name);
}

void
VThread_SetName(const char *name)
{
   SetCurrentName(name);
}

const char *
VThread_CurName(void)
{
   if (tlsName[0] == '\0') {
      snprintf(tlsName, sizeof tlsName, "vthread-%llu",
               (unsigned long long)VThread_CurID());
   }
   return tlsName;
}

Bool
VThread_CreateThreadWithStack(VThreadStartFunc func, void *clientData,
                              const char *name, size_t stackSize,
                              VThreadID *id)
{
   if (func == NULL) {
      return FALSE;
   }
   VThreadState &state = State();
   StartRecord *rec = new StartRecord;
   rec->func = func;
   rec->clientData = clientData;
   rec->id = state.nextId.fetch_add(1);
   snprintf(rec->name, sizeof rec->name, "%s", name != NULL ? name : "");
   VThreadID newId = rec->id;

   pthread_attr_t attr;
   if (pthread_attr_init(&attr) != 0) {
      delete rec;
      return FALSE;
   }
   if (stackSize != 0) {
      size_t minimum = (size_t)PTHREAD_STACK_MIN;
      // pthread_attr_setstacksize refuses sizes below the minimum, which would leave the default
      // in place.
      pthread_attr_setstacksize(&attr, stackSize < minimum ? minimum : stackSize);
   }

   /* The map entry exists before the thread can run or be joined. */
   std::lock_guard<std::mutex> guard(state.lock);
   pthread_t thread;
   int err = pthread_create(&thread, &attr, ThreadStart, rec);
   pthread_attr_destroy(&attr);
   if (err != 0) {
      delete rec;
      return FALSE;
   }
   state.threads[newId] = thread;
   if (id != NULL) {
      *id = newId;
   }
   return TRUE;
}

Bool
VThread_CreateThread(VThreadStartFunc func, void *clientData, const char *name,
                     VThreadID *id)
{
   return VThread_CreateThreadWithStack(func, clientData, name, 0, id);
}

Bool
VThread_DestroyThread(VThreadID id)
{
   VThreadState &state = State();
   pthread_t thread;
   {
      std::lock_guard<std::mutex> guard(state.lock);
      auto it = state.threads.find(id);
      if (it == state.threads.end()) {
         return FALSE;
      }
      thread = it->second;
      // Removed under the lock so that of two callers only one joins; the join itself runs
      // unlocked, so other threads can be created meanwhile.
      state.threads.erase(it);
   }
   // A thread cannot join itself; detaching lets its resources be released when it ends.
   if (id == VThread_CurID()) {
      pthread_detach(thread);
      return FALSE;
   }
   return pthread_join(thread, NULL) == 0;
}

Bool
VThread_SetThreadPriority(int32 priority)
{
   return setpriority(PRIO_PROCESS, (id_t)gettid(), priority) == 0;
}

void
VThread_ExitThread(Bool clean)
{
   // Before VThread_Init the main id is 0, which matches no thread, so only the calling thread
   // ends.
   if (VThread_CurID() == State().mainId.load()) {
      exit(clean ? 0 : 1);
   }
   pthread_exit(NULL);
}
