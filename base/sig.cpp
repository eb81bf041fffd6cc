/*
 * Signal callbacks: a minimal handler queues the signal through a pipe, and
 * the "sig" thread runs the callback.
 */
#include "base/sig.h"

#include "base/vthread.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace {

// Moves signal handling out of signal context: Handler copies the siginfo_t into a pipe, and
// Dispatch, on its own thread, reads each record and runs the callback registered for that signal.
// Sig_Callback fills the table entry and installs the disposition under the same lock that
// Dispatch takes for its lookup. Sig_Init must create the pipe and the thread first; Sig_Exit
// restores the default dispositions, queues an all-zero record that stops the thread, and closes
// the pipe last.
struct SigEntry {
   int kind;                /* SIG_KIND_*; -1 when never set here */
   SigCallbackFunc callback;
   void *clientData;
};

struct SigState {
   std::mutex lock; /* guards entries and the life cycle */
   bool initialised = false;
   int pipeFds[2] = {-1, -1};
   VThreadID thread = VTHREAD_INVALID_ID;
   SigEntry entries[NSIG];
};

SigState gSig;

/* The write end, read by the handler (it cannot take the lock). */
volatile int gWriteFd = -1;

void
Handler(int signum, siginfo_t *info, void *context)
{
   (void)context;
   // write may change errno, and the interrupted code may be about to read its own value, so it is
   // put back before returning.
   int savedErrno = errno;
   siginfo_t copy;
   if (info != NULL) {
      copy = *info;
   } else {
      memset(&copy, 0, sizeof copy);
      // Dispatch finds the entry by si_signo and takes 0 as the stop record, so the number has to
      // be filled in here.
      copy.si_signo = signum;
   }
   int fd = gWriteFd;
   if (fd >= 0) {
      /* One record is below PIPE_BUF, so writes never interleave. */
      ssize_t n = write(fd, &copy, sizeof copy);
      (void)n;
   }
   errno = savedErrno;
}

void
Dispatch(void *data)
{
   (void)data;
   for (;;) {
      siginfo_t info;
      ssize_t n = read(gSig.pipeFds[0], &info, sizeof info);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n != (ssize_t)sizeof info || info.si_signo == 0) {
         return; /* Sig_Exit's stop record, or the pipe is gone */
      }
      SigCallbackFunc callback = NULL;
      void *clientData = NULL;
      {
         // The entry is copied under the lock and called after its release, so a callback may
         // itself call Sig_Callback without deadlocking. It also means a callback already copied
         // can still run after its entry was replaced.
         std::lock_guard<std::mutex> guard(gSig.lock);
         if (info.si_signo > 0 && info.si_signo < NSIG) {
            SigEntry *entry = &gSig.entries[info.si_signo];
            // A record queued before the signal was switched to ignore or default is dropped here.
            if (entry->kind == SIG_KIND_CALLBACK) {
               callback = entry->callback;
               clientData = entry->clientData;
            }
         }
      }
      if (callback != NULL) {
         callback(info.si_signo, &info, clientData);
      }
   }
}

bool
SetAction(int signum, int kind)
{
   struct sigaction sa = {};
   sigemptyset(&sa.sa_mask);
   if (kind == SIG_KIND_IGNORE) {
      sa.sa_handler = SIG_IGN;
   } else if (kind == SIG_KIND_DEFAULT) {
      sa.sa_handler = SIG_DFL;
   } else {
      sa.sa_sigaction = Handler;
      // SA_RESTART lets many interrupted system calls resume instead of failing with EINTR in
      // unrelated code.
      sa.sa_flags = SA_SIGINFO | SA_RESTART;
   }
   return sigaction(signum, &sa, NULL) == 0;
}

} // namespace

Bool
Sig_Init(void)
{
   std::lock_guard<std::mutex> guard(gSig.lock);
   if (gSig.initialised) {
      return TRUE;
   }
   if (pipe2(gSig.pipeFds, O_CLOEXEC) != 0) {
      return FALSE;
   }
   // Only the write end is non-blocking: on a full pipe Handler returns at once instead of
   // stalling the interrupted thread, while Dispatch still sleeps in read.
   fcntl(gSig.pipeFds[1], F_SETFL, O_NONBLOCK);
   for (int i = 0; i < NSIG; i++) {
      gSig.entries[i] = SigEntry{-1, NULL, NULL};
   }
   gWriteFd = gSig.pipeFds[1];
   if (!VThread_CreateThread(Dispatch, NULL, "sig", &gSig.thread)) {
      gWriteFd = -1;
      close(gSig.pipeFds[0]);
      close(gSig.pipeFds[1]);
      return FALSE;
   }
   gSig.initialised = true;
   return TRUE;
}

void
Sig_Exit(void)
{
   VThreadID thread;
   {
      std::lock_guard<std::mutex> guard(gSig.lock);
      if (!gSig.initialised) {
         return;
      }
      for (int i = 1; i < NSIG; i++) {
         if (gSig.entries[i].kind != -1) {
            SetAction(i, SIG_KIND_DEFAULT);
            gSig.entries[i] = SigEntry{-1, NULL, NULL};
         }
      }
      // No signal has number 0, so a zeroed record is unambiguous. Records queued ahead of it are
      // read first but find their entries reset, so their callbacks are not looked up any more.
      siginfo_t stop;
      memset(&stop, 0, sizeof stop);
      ssize_t n;
      do {
         n = write(gSig.pipeFds[1], &stop, sizeof stop);
      } while (n < 0 && errno == EINTR);
      thread = gSig.thread;
      gSig.initialised = false;
   }
   // This comes after the guard's scope because Dispatch needs the lock to work through the
   // records ahead of the stop record.
   VThread_DestroyThread(thread);
   gWriteFd = -1;
   close(gSig.pipeFds[0]);
   close(gSig.pipeFds[1]);
   gSig.pipeFds[0] = gSig.pipeFds[1] = -1;
}

Bool
Sig_Callback(int signum, int kind, SigCallbackFunc callback, void *clientData)
{
   // The range check also protects the index into entries; SIGKILL and SIGSTOP can be neither
   // caught nor ignored.
   if (signum <= 0 || signum >= NSIG || signum == SIGKILL || signum == SIGSTOP) {
      return FALSE;
   }
   if (kind != SIG_KIND_IGNORE && kind != SIG_KIND_DEFAULT && kind != SIG_KIND_CALLBACK) {
      return FALSE;
   }
   if (kind == SIG_KIND_CALLBACK && callback == NULL) {
      return FALSE;
   }
   std::lock_guard<std::mutex> guard(gSig.lock);
   if (!gSig.initialised) {
      return FALSE;
   }
   gSig.entries[signum] = SigEntry{kind, callback, clientData};
   return SetAction(signum, kind) ? TRUE : FALSE;
}

void
Sig_NullHandler(int signum, siginfo_t *info, void *clientData)
{
   (void)signum;
   (void)info;
   (void)clientData;
}

void
Sig_Continue(int signum)
{
   (void)signum;
}
