/*
 * Settings and helpers of the panic path. Panic itself is the renderer's.
 */
#include "base/panic.h"

#include "base/log.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

namespace {

// Keeps two process-wide flags that a panic reads, and offers debugging aids: waiting, trapping
// into a tracer and logging module addresses. Panic_Init puts both flags back to false, so
// settings made before it are lost.
std::atomic<bool> gCoreDumpOnPanic{false};
std::atomic<bool> gLoopOnPanic{false};

int
LogModule(struct dl_phdr_info *info, size_t size, void *data)
{
   UNUSED_PARAM(size);
   UNUSED_PARAM(data);
   const char *name = info->dlpi_name;
   // The main program is usually reported with an empty name, hence the placeholder.
   Log("Module: %s at 0x%lx\n", name != NULL && name[0] != '\0' ? name : "(program)",
       (unsigned long)info->dlpi_addr);
   // A non-zero result would end dl_iterate_phdr early.
   return 0;
}

/* The tracer's process id from /proc/self/status, 0 when none. */
long
TracerPid()
{
   char buf[4096];
   int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
   if (fd < 0) {
      return 0;
   }
   // One byte stays free for the terminator that strstr and strtol need.
   ssize_t n = read(fd, buf, sizeof buf - 1);
   close(fd);
   if (n <= 0) {
      return 0;
   }
   buf[n] = '\0';
   const char *field = strstr(buf, "TracerPid:");
   return field != NULL ? strtol(field + strlen("TracerPid:"), NULL, 10) : 0;
}

} // namespace

void
Panic_Init(void)
{
   gCoreDumpOnPanic.store(false);
   gLoopOnPanic.store(false);
   /* The first backtrace loads its unwinder; do it now, not while panicking. */
   void *frame;
   backtrace(&frame, 1);
}

void
Panic_SetCoreDumpOnPanic(Bool on)
{
   gCoreDumpOnPanic.store(on != FALSE);
}

Bool
Panic_GetCoreDumpOnPanic(void)
{
   return gCoreDumpOnPanic.load();
}

void
Panic_SetLoopOnPanic(Bool on)
{
   gLoopOnPanic.store(on != FALSE);
}

Bool
Panic_GetLoopOnPanic(void)
{
   return gLoopOnPanic.load();
}

void
Panic_LoopOnPanic(void)
{
   // The flag is read again each second, so clearing it from a debugger ends the wait.
   while (gLoopOnPanic.load()) {
      sleep(1);
   }
}

void
Panic_BreakOnPanic(void)
{
   // Untraced, the default action of SIGTRAP would kill the process here.
   if (TracerPid() != 0) {
      raise(SIGTRAP);
   }
}

void
Panic_LogLoadedModules(void)
{
   dl_iterate_phdr(LogModule, NULL);
}
