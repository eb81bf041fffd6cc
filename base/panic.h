/*
 * The process panic handler and its settings. The renderer defines and
 * exports Panic; the base library and every check macro end in it. It never
 * returns.
 *
 * The settings below belong to the base library; Panic reads them.
 * Defaults (also after Panic_Init): no core file, no loop.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstdarg>

extern "C" NORETURN void Panic(const char *fmt, ...) PRINTF_DECL(1, 2);

/* Resets the settings and prepares what a panic needs later (backtraces). */
void Panic_Init(void);

void Panic_SetCoreDumpOnPanic(Bool on);
Bool Panic_GetCoreDumpOnPanic(void);

/* When set, a panic waits forever before it ends the process (for a debugger). */
void Panic_SetLoopOnPanic(Bool on);
Bool Panic_GetLoopOnPanic(void);
void Panic_LoopOnPanic(void); /* loops while the setting is on */

/* Stops in a debugger when one is attached (SIGTRAP); otherwise does nothing. */
void Panic_BreakOnPanic(void);

/* Logs every loaded module with its load address. */
void Panic_LogLoadedModules(void);
