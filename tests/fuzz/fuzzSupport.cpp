#include "tests/fuzz/fuzzSupport.h"

#include "base/log.h"
#include "public/qelMemMgr.h"
#include "role/replay/qelSandbox/qelPanic.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct FuzzState {
   bool inInput = false;
   FuzzPanics mode = FuzzPanics::Fault;
   uint64 failStops = 0;
};

FuzzState gFuzz;

void
Intercept(const char *message)
{
   if (gFuzz.inInput && gFuzz.mode == FuzzPanics::FailStop) {
      gFuzz.failStops++;
      throw FuzzFailStop();
   }
   std::fprintf(stderr, "fuzz: the input ended in a panic: %s\n", message);
   std::abort();
}

}  // namespace

void
FuzzInit(void)
{
   QELPanicHooks hooks = {};
   hooks.intercept = Intercept;
   QELPanic_SetHooks(&hooks);
   QELMemMgrInitPoolData();
   Log_SetStderrLevel(0, LOG_LEVEL_NONE);
   Log_SetLogLevel(LOG_DEFAULT_GROUP_NAME, LOG_LEVEL_PANIC);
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
   gFuzz.inInput = false;
}
