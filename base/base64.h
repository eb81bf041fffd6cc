/*
 * Base64 decoding (the standard alphabet, '=' padding, no line breaks).
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>

/*
 * Decodes text into out (room for outSize bytes); FALSE for a character
 * outside the alphabet, bad padding, or a result longer than outSize.
 * *decodedLen gets the number of bytes written.
 */
Bool Base64_Decode(const char *text, uint8 *out, size_t outSize, size_t *decodedLen);
