/*
 * Runs the selected benchmarks between an optional set-up and tear-down, which a BenchEnvironment
 * object at namespace scope records before main starts. The record is a static inside a function,
 * so it exists whenever that constructor runs, whatever the order of initialisation across source
 * files.
 */
#include "tests/support/benchMain.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

struct Environment {
   void (*setUp)(void) = nullptr;
   void (*tearDown)(void) = nullptr;
   bool named = false;
};

Environment &Env()
{
   static Environment env;
   return env;
}

}  // namespace

BenchEnvironment::BenchEnvironment(void (*setUp)(void), void (*tearDown)(void))
{
   if (Env().named) {
      std::fprintf(stderr, "a benchmark program names one environment\n");
      std::abort();
   }
   Env() = Environment{ setUp, tearDown, true };
}

int
main(int argc, char **argv)
{
   benchmark::Initialize(&argc, argv);
   // An unknown flag ends the program before set-up, so there is nothing to tear down.
   if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      return 1;
   }
   if (Env().setUp != nullptr) {
      Env().setUp();
   }
   benchmark::RunSpecifiedBenchmarks();
   if (Env().tearDown != nullptr) {
      Env().tearDown();
   }
   benchmark::Shutdown();
   return 0;
}
