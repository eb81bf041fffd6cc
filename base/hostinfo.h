/*
 * Host timers.
 */
#pragma once

#include "base/vm_basic_types.h"

/* Monotonic time in nanoseconds since an arbitrary start. */
uint64 Hostinfo_SystemTimerNS(void);
