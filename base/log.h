/*
 * Logging of the base library.
 *
 * Every record has a level word. Log() and Warning() use the fixed levels
 * below; LogV(n, ...) uses the verbose level (n + 8) | 0xFE0, which is
 * emitted only when verbosity n is enabled (Log_SetVerbosity).
 * Outputs receive every record that passes the level filter, with its level
 * and its formatted text.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstdarg>

#define LOG_LEVEL_PANIC   0
#define LOG_LEVEL_ERROR   1
#define LOG_LEVEL_WARNING 2
#define LOG_LEVEL_NOTICE  3
#define LOG_LEVEL_INFO    4
#define LOG_LEVEL_VERBOSE 5
#define LOG_LEVEL_TRIVIA  6

/* Level word of a verbose record of verbosity n. */
#define LOG_VERBOSE_LEVEL(n) ((uint32)(((n) + 8) | 0xFE0))

void Log(const char *fmt, ...) PRINTF_DECL(1, 2);
void Warning(const char *fmt, ...) PRINTF_DECL(1, 2);
void LogV(uint32 level, const char *fmt, ...) PRINTF_DECL(2, 3);
void LogVA(uint32 level, const char *fmt, va_list args);
