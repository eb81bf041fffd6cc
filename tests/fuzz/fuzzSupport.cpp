/*
 * Sorts the panics raised while an input runs: the hook either throws FuzzFailStop, which unwinds
 * to FuzzRun, or prints the message and aborts, going by the mode that FuzzBeginInput stored in
 * gFuzz.
 */
#include "tests/fuzz/fuzzSupport.h"

#include "base/log.h"
#include "public/qelMemMgr.h"
#include "role/replay/qelSandbox/qelPanic.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct FuzzState {
   bool inInput = false;
   FuzzPanics mode = FuzzPanics::Fault;
   uint64 failStops = 0;
   const char *note = nullptr;
};

bool
IsGuestErrorPanic(const char *message)
{
   static const char kGuestError[] = "SVGA Error Panic";
   // The length leaves out the terminating NUL, so 16 characters are compared and a message with a
   // tail, such as "SVGA Error Panic\n", still matches.
   return std::strncmp(message, kGuestError, sizeof kGuestError - 1) == 0;
}

FuzzState gFuzz;

void
Intercept(const char *message)
{
   if (gFuzz.inInput && (gFuzz.mode == FuzzPanics::FailStop ||
                         (gFuzz.mode == FuzzPanics::GuestError && IsGuestErrorPanic(message)))) {
      gFuzz.failStops++;
      throw FuzzFailStop();
   }
   std::fprintf(stderr, "fuzz: the input ended in a panic: %s\n", message);
   if (gFuzz.note != nullptr) {
      std::fprintf(stderr, "fuzz: input: %s\n", gFuzz.note);
   }
   std::abort();
}

}  // namespace

void
FuzzInstallHooks(void)
{
   QELPanicHooks hooks = {};
   hooks.intercept = Intercept;
   QELPanic_SetHooks(&hooks);
   Log_SetStderrLevel(0, LOG_LEVEL_NONE);
   Log_SetLogLevel(LOG_DEFAULT_GROUP_NAME, LOG_LEVEL_PANIC);
}

void
FuzzInit(void)
{
   FuzzInstallHooks();
   QELMemMgrInitPoolData();
}

void
FuzzSetNote(const char *note)
{
   gFuzz.note = note;
}

uint64
FuzzFailStops(void)
{
   return gFuzz.failStops;
}

void
FuzzBeginInput(FuzzPanics mode)
{
   gFuzz.inInput = true;
   gFuzz.mode = mode;
}

void
FuzzEndInput(void)
{
   // From here a panic aborts in every mode, because no FuzzRun is left to catch the throw.
   gFuzz.inInput = false;
}
