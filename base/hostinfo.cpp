/*
 * Host timers.
 */
#include "base/hostinfo.h"

#include <ctime>

uint64
Hostinfo_SystemTimerNS(void)
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (uint64)ts.tv_sec * 1000000000ull + (uint64)ts.tv_nsec;
}
