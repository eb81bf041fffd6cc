/*
 * Host timers and the host processor's identification.
 */
#pragma once

#include "base/vm_basic_types.h"

/* Monotonic time in nanoseconds since an arbitrary start. */
uint64 Hostinfo_SystemTimerNS(void);

/*
 * What the processor reports of itself (CPUID leaves 0, 1 and 7); the
 * registers of a leaf above maxLeaf are zero.
 */
typedef struct HostinfoCPUID {
   char vendor[13];             /* leaf 0, NUL-terminated; empty without leaf 0 */
   uint32 maxLeaf;
   uint32 leaf1[4];             /* eax, ebx, ecx, edx */
   uint32 leaf7ebx;             /* leaf 7, subleaf 0 */
} HostinfoCPUID;

void Hostinfo_GetCPUID(HostinfoCPUID *out);

/* The processor's rated speed in MHz, or -1 when it cannot be told. */
int32 Hostinfo_GetRatedCpuMhz(void);
