/*
 * Internal-consistency checks. ASSERT exists only in the debug build; the
 * others are active in every build. All end in Panic with the source
 * position, except NOT_TESTED, which only logs.
 */
#pragma once

#include "base/log.h"
#include "base/panic.h"
#include "base/vm_basic_types.h"

#define VERIFY(cond)                                                           \
   do {                                                                        \
      if (__builtin_expect(!(cond), 0)) {                                      \
         Panic("VERIFY %s:%d \n", __FILE__, __LINE__);                         \
      }                                                                        \
   } while (0)

#ifdef QEL_DEBUG
#define ASSERT(cond)                                                           \
   do {                                                                        \
      if (__builtin_expect(!(cond), 0)) {                                      \
         Panic("ASSERT %s:%d \n", __FILE__, __LINE__);                         \
      }                                                                        \
   } while (0)
#define ASSERT_ENABLED 1
#else
#define ASSERT(cond) ((void)sizeof(!(cond)))
#define ASSERT_ENABLED 0
#endif

#define NOT_REACHED() Panic("NOT_REACHED %s:%d \n", __FILE__, __LINE__)
#define NOT_IMPLEMENTED() Panic("NOT_IMPLEMENTED %s:%d \n", __FILE__, __LINE__)
#define NOT_TESTED() Log("NOT_TESTED %s:%d\n", __FILE__, __LINE__)
