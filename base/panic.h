/*
 * The process panic handler. The renderer defines and exports Panic; the
 * base library and every check macro end in it. It never returns.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstdarg>

extern "C" NORETURN void Panic(const char *fmt, ...) PRINTF_DECL(1, 2);
