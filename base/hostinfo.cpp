/*
 * Host timers and the host processor's identification.
 */
#include "base/hostinfo.h"

#include <cpuid.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

// Reads the monotonic clock, the processor's CPUID registers and its speed straight from the
// system on each call. Nothing is cached and no state is shared, so the functions can be called in
// any order.
uint64
Hostinfo_SystemTimerNS(void)
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (uint64)ts.tv_sec * 1000000000ull + (uint64)ts.tv_nsec;
}

void
Hostinfo_GetCPUID(HostinfoCPUID *out)
{
   memset(out, 0, sizeof *out);
   unsigned int a = 0, b = 0, c = 0, d = 0;
   out->maxLeaf = __get_cpuid_max(0, NULL);
   if (out->maxLeaf != 0 && __get_cpuid(0, &a, &b, &c, &d) != 0) {
      // The vendor text is spread over EBX, EDX and ECX in that order; the thirteenth byte stays
      // zero from the memset and ends the string.
      memcpy(out->vendor, &b, 4);
      memcpy(out->vendor + 4, &d, 4);
      memcpy(out->vendor + 8, &c, 4);
   }
   if (out->maxLeaf >= 1 && __get_cpuid(1, &a, &b, &c, &d) != 0) {
      out->leaf1[0] = a;
      out->leaf1[1] = b;
      out->leaf1[2] = c;
      out->leaf1[3] = d;
   }
   if (out->maxLeaf >= 7) {
      __cpuid_count(7, 0, a, b, c, d);
      out->leaf7ebx = b;
   }
}

int32
Hostinfo_GetRatedCpuMhz(void)
{
   /* The nominal frequency where the kernel knows it, else the first processor's current one. */
   FILE *f = fopen("/sys/devices/system/cpu/cpu0/cpufreq/base_frequency", "r");
   if (f == NULL) {
      f = fopen("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "r");
   }
   if (f != NULL) {
      unsigned long khz = 0;
      int n = fscanf(f, "%lu", &khz);
      fclose(f);
      // The file gives kHz, so 2600000 becomes 2600; values that would give 0 or overflow int32
      // fall through to /proc/cpuinfo.
      if (n == 1 && khz >= 1000 && khz / 1000 <= INT32_MAX) {
         return (int32)(khz / 1000);
      }
   }
   f = fopen("/proc/cpuinfo", "r");
   if (f == NULL) {
      return -1;
   }
   char line[256];
   int32 mhz = -1;
   while (fgets(line, sizeof line, f) != NULL) {
      double value;
      if (sscanf(line, "cpu MHz : %lf", &value) == 1 && value >= 1 && value < 1e9) {
         // Adding 0.5 rounds to the nearest MHz: 2599.998 gives 2600.
         mhz = (int32)(value + 0.5);
         break;
      }
   }
   fclose(f);
   return mhz;
}
