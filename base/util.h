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

/*
 * Process helpers of the base library.
 */
#include <cstddef>
#include <cstring>
#include <sys/types.h>

/* Logs the calling thread's stack, one line per frame. */
void Util_Backtrace(int bugNr);
/* Ends the process at once (no exit handlers, no flushing) with status. */
NORETURN void Util_ExitProcessAbruptly(int status);
void Util_Usleep(long usec);
/* TRUE for call numbers that a throttled message logs (see base/log.h). */
Bool Util_Throttle(uint64 count);
/*
 * Writes all length bytes to fd, going on after interrupted and short
 * writes; stops at the first error. FALSE when not everything was written.
 * Async-signal-safe: panic paths and forked children use it.
 */
Bool Util_WriteAll(int fd, const void *data, size_t length);

#define UTIL_RECV_MAX_FDS 8

/*
 * Receives one message of at most size bytes from a socket with the
 * descriptors it carries (SCM_RIGHTS), going on after interruptions. Up to
 * maxFds (at most UTIL_RECV_MAX_FDS) descriptors land in fds, counted in
 * *numFds, close-on-exec with cloexec; further ones are closed. *damaged
 * tells that the message or its descriptors were cut short or that some
 * were closed. Returns the byte count (0: the peer closed the connection)
 * or -1 with errno.
 */
ssize_t Util_RecvWithFds(int sock, void *buf, size_t size, Bool cloexec, int *fds,
                         unsigned maxFds, unsigned *numFds, Bool *damaged);

/*
 * Allocation that panics on exhaustion, naming the call site. A size of 0
 * gives a valid pointer to free(). Calloc panics on count * size overflow.
 */
void *UtilSafeMalloc1(size_t size, const char *file = __builtin_FILE(),
                      int line = __builtin_LINE());
void *UtilSafeCalloc1(size_t count, size_t size, const char *file = __builtin_FILE(),
                      int line = __builtin_LINE());
void *UtilSafeRealloc1(void *ptr, size_t size, const char *file = __builtin_FILE(),
                       int line = __builtin_LINE());
char *UtilSafeStrdup1(const char *str, const char *file = __builtin_FILE(),
                      int line = __builtin_LINE());

static inline void *
UtilSafeMalloc(size_t size, const char *file = __builtin_FILE(),
               int line = __builtin_LINE())
{
   return UtilSafeMalloc1(size, file, line);
}

static inline void *
UtilSafeCalloc(size_t count, size_t size, const char *file = __builtin_FILE(),
               int line = __builtin_LINE())
{
   return UtilSafeCalloc1(count, size, file, line);
}

/* Native-order loads and stores at any alignment. */
static inline uint32
Util_Load32(const uint8 *p)
{
   uint32 v;
   memcpy(&v, p, 4);
   return v;
}

static inline void
Util_Store32(uint8 *p, uint32 v)
{
   memcpy(p, &v, 4);
}

static inline uint32
Util_Load16(const uint8 *p)
{
   uint16 v;
   memcpy(&v, p, 2);
   return v;
}

static inline void
Util_Store16(uint8 *p, uint32 v)
{
   uint16 w = (uint16)v;
   memcpy(p, &w, 2);
}
