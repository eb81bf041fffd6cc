/*
 * The one main of every benchmark program (tests/support/benchMain.cpp,
 * linked by rj_benchmark): Google Benchmark's flags, then the program's
 * environment set up, every selected benchmark run, the environment torn
 * down. A program names its environment with one BenchEnvironment object
 * at namespace scope; without one nothing is set up.
 */
#pragma once

class BenchEnvironment {
public:
   BenchEnvironment(void (*setUp)(void), void (*tearDown)(void));
};
