/*
 * The process panic handler.
 *
 * A counter of panics decides how much is done: the first panic writes the
 * whole report and ends the process with status -1 (255); a panic while
 * panicking writes a short report and ends with status 1; from the third on
 * the report is cut further, so that a fault in the report itself cannot
 * recurse for ever.
 */
#include "role/replay/qelSandbox/qelPanic.h"

#include "base/coreDump.h"
#include "base/log.h"
#include "base/mxUser.h"
#include "base/panic.h"
#include "base/str.h"
#include "base/util.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#define QELPANIC_MESSAGE_SIZE 1024

namespace {

struct QELPanicState {
   std::atomic<uint32> count{0};
   std::atomic<void (*)(const char *)> intercept{nullptr};
   std::atomic<void (*)(Bool)> releaseInput{nullptr};
   std::atomic<void (*)(void)> dumpUIResources{nullptr};
};

QELPanicState gPanic;

NORETURN void
PanicLoop(const char *message, bool logIt)
{
   if (logIt) {
      LogV(LOG_LEVEL_PANIC, "PANIC: %s", message);
      LogV(LOG_LEVEL_PANIC, "Panic loop\n");
      Util_Backtrace(0);
   }
   static const char kLoop[] = "Panic loop\n";
   Util_WriteAll(STDERR_FILENO, kLoop, sizeof kLoop - 1);
   Util_ExitProcessAbruptly(1);
}

} // namespace

void
QELPanic_SetHooks(const QELPanicHooks *hooks)
{
   gPanic.intercept.store(hooks != NULL ? hooks->intercept : nullptr);
   gPanic.releaseInput.store(hooks != NULL ? hooks->releaseInput : nullptr);
   gPanic.dumpUIResources.store(hooks != NULL ? hooks->dumpUIResources : nullptr);
}

extern "C" void
Panic(const char *fmt, ...)
{
   char message[QELPANIC_MESSAGE_SIZE];

   va_list args;
   va_start(args, fmt);
   Str_Vsnprintf(message, sizeof message, fmt, args);
   va_end(args);
   void (*intercept)(const char *) = gPanic.intercept.load();
   if (intercept != NULL) {
      intercept(message);
   }
   MXUser_SetInPanic();
   Util_WriteAll(STDERR_FILENO, message, strlen(message));
   Panic_BreakOnPanic();

   uint32 count = gPanic.count.fetch_add(1) + 1;
   switch (count) {
   case 1:
      break;
   case 2:
      PanicLoop(message, true);
   case 3:
      Log_SetSkipLocking(TRUE);
      PanicLoop(message, true);
   default:
      PanicLoop(message, false);
   }

   Log_DisableThrottling();
   LogV(LOG_LEVEL_PANIC, "PANIC: %s\n", message);
   void (*releaseInput)(Bool) = gPanic.releaseInput.load();
   if (releaseInput != NULL) {
      releaseInput(TRUE);
   }
   Util_Backtrace(0);
   if (Panic_GetCoreDumpOnPanic()) {
      CoreDump_CoreDump();
   }
   Panic_LogLoadedModules();
   void (*dumpUIResources)(void) = gPanic.dumpUIResources.load();
   if (dumpUIResources != NULL) {
      dumpUIResources();
   }
   Panic_LoopOnPanic();
   Log("Exiting\n");
   Util_ExitProcessAbruptly(-1);
}
