/*
 * Basic types of the base library: fixed-width integers and Bool.
 */
#pragma once

#include <cstddef>
#include <cstdint>

/* Short names for fixed-width integers, a char-sized Bool and helper macros; an int of 256 stored
   in a Bool becomes 0. */
typedef char Bool;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef uint8_t uint8;
typedef uint16_t uint16;
typedef uint32_t uint32;
typedef uint64_t uint64;
typedef int8_t int8;
typedef int16_t int16;
typedef int32_t int32;
typedef int64_t int64;

/* Needs a real array; a pointer gives a wrong count. */
#define ARRAYSIZE(a) (sizeof(a) / sizeof((a)[0]))
#define PRINTF_DECL(fmtPos, argPos) __attribute__((format(printf, fmtPos, argPos)))
#define NORETURN [[noreturn]]
#define UNUSED_PARAM(x) (void)(x)
