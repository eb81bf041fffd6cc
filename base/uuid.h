/*
 * UUID text.
 */
#pragma once

#include "base/vm_basic_types.h"

/*
 * Text form of 16 UUID bytes, in byte order, lower-case hexadecimal in the
 * groups 8-4-4-4-12: "00112233-4455-6677-8899-aabbccddeeff". Heap string,
 * free with free().
 */
char *UUID_ConvertToText(const uint8 *uuid);
