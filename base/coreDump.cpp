/*
 * Core files of a running process.
 */
#include "base/coreDump.h"

#include "base/log.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

// Captures a core of the live process by forking: the child resets, unblocks and raises SIGABRT,
// while the parent waits and reads from the exit status whether a core was written.
Bool
CoreDump_CoreDump(void)
{
   pid_t pid = fork();
   if (pid < 0) {
      Warning("CoreDump: fork failed (errno=%d)\n", errno);
      return FALSE;
   }
   if (pid == 0) {
      /* The copy: only async-signal-safe calls from here on. */
      struct sigaction sa = {};
      sa.sa_handler = SIG_DFL;
      sigaction(SIGABRT, &sa, NULL);
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGABRT);
      // The child inherits the signal mask; a blocked SIGABRT would stay pending and the raise
      // would not end the child.
      sigprocmask(SIG_UNBLOCK, &set, NULL);
      raise(SIGABRT);
      _exit(127);
   }
   int status = 0;
   while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
         Warning("CoreDump: waitpid failed (errno=%d)\n", errno);
         return FALSE;
      }
   }
   Bool dumped = WIFSIGNALED(status) && WCOREDUMP(status);
   Log("CoreDump: %s (pid %d)\n", dumped ? "core file written" : "no core file",
       (int)pid);
   return dumped;
}
