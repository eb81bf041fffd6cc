/*
 * CityHash64, version 1.1, of a byte range.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>

uint64 CityHash64(const void *buf, size_t len);
