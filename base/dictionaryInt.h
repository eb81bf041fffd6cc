/*
 * Value rules of the dictionary format, shared inside the base library
 * (dictionary.cpp, preference.cpp). Not for other modules.
 */
#pragma once

#include "base/vm_basic_types.h"

/* TRUE/FALSE, yes/no, on/off, 1/0 in any case. */
Bool DictionaryParseBool(const char *text, Bool *out);
/* Decimal, 0x hexadecimal or 0 octal, the whole text, within [min, max]. */
Bool DictionaryParseInt64(const char *text, int64 min, int64 max, int64 *out);
/* The value in double quotes with the format's escapes; heap, caller frees. */
char *DictionaryQuoteValue(const char *value);
