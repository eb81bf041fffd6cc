/*
 * Random numbers.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>

/* Fills buffer with size bytes from the kernel's generator; FALSE on failure. */
Bool Random_Crypto(size_t size, void *buffer);

/*
 * Fast pseudo-random 32-bit values over a caller-seeded state: assign any
 * seed to the state (0 included), then each call advances it. Not for
 * secrets.
 */
uint32 Random_Fast(uint64 *state);
