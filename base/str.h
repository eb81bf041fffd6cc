/*
 * Bounded string formatting and tokenising.
 *
 * All formatters write at most size bytes including the terminator and
 * always terminate the buffer when size > 0. Output that does not fit is cut
 * at a character boundary (a UTF-8 sequence is never split).
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstdarg>
#include <cstddef>

/* Returns the length written, or -1 when the output was cut. */
int Str_Vsnprintf(char *buf, size_t size, const char *fmt, va_list args);
int Str_Snprintf(char *buf, size_t size, const char *fmt, ...) PRINTF_DECL(3, 4);
/* Returns the length written (the cut length when the output did not fit). */
int Str_Sprintf(char *buf, size_t size, const char *fmt, ...) PRINTF_DECL(3, 4);

/*
 * Returns a heap copy (free with free()) of the next token of str at or
 * after *index: leading delimiter characters are skipped, the token ends
 * before the next delimiter or at the end. *index is left at the character
 * after the token (the delimiter that ended it, or the terminator). Returns
 * NULL when no token is left.
 */
char *StrUtil_GetNextToken(unsigned int *index, const char *str,
                           const char *delimiters);
