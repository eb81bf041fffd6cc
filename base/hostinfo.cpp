/*
 * Host timers and the host processor's identification.
 */
#include "base/hostinfo.h"

#include <cpuid.h>
#include <cstring>
#include <ctime>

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
