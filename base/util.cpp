/*
 * Process helpers: backtraces, abrupt exit, sleeping, panicking allocation.
 */
#include "base/util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <execinfo.h>
#include <sys/socket.h>
#include <unistd.h>

// Wraps libc calls so that callers need not handle their awkward cases: interrupted or partial
// transfers, sleeps cut short by a signal, and failed allocations. The descriptor functions report
// errors through their return values, whereas the allocation functions end in Panic by way of
// AllocFailure, so a NULL from them is possible only when UtilSafeStrdup1 was given NULL.
#define UTIL_BACKTRACE_MAX 64

Bool
Util_WriteAll(int fd, const void *data, size_t length)
{
   const char *p = (const char *)data;
   while (length > 0) {
      ssize_t n = write(fd, p, length);
      if (n < 0) {
         if (errno == EINTR) {
            continue;
         }
         return FALSE;
      }
      p += n;
      length -= (size_t)n;
   }
   return TRUE;
}

ssize_t
Util_RecvWithFds(int sock, void *buf, size_t size, Bool cloexec, int *fds, unsigned maxFds,
                 unsigned *numFds, Bool *damaged)
{
   ASSERT(maxFds <= UTIL_RECV_MAX_FDS);
   *numFds = 0;
   *damaged = FALSE;

   // The union gives the byte buffer the alignment of a cmsghdr, which the CMSG_ macros need to
   // walk it.
   union {
      struct cmsghdr hdr;
      char buf[CMSG_SPACE(sizeof(int) * UTIL_RECV_MAX_FDS)];
   } control;
   struct iovec iov = { buf, size };
   struct msghdr msg;
   memset(&msg, 0, sizeof msg);
   memset(&control, 0, sizeof control);
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   msg.msg_control = control.buf;
   msg.msg_controllen = CMSG_SPACE(sizeof(int) * maxFds);

   ssize_t n;
   do {
      // MSG_CMSG_CLOEXEC marks the descriptors as they are received, leaving no gap in which
      // another thread could fork and exec with them open.
      n = recvmsg(sock, &msg, cloexec ? MSG_CMSG_CLOEXEC : 0);
   } while (n < 0 && errno == EINTR);
   if (n < 0) {
      return -1;
   }

   for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c != NULL; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) {
         continue;
      }
      // CMSG_LEN(0) is the header with its padding, so what remains of cmsg_len is the descriptor
      // array.
      unsigned k = (unsigned)((c->cmsg_len - CMSG_LEN(0)) / sizeof(int));
      const unsigned char *p = CMSG_DATA(c);
      for (unsigned i = 0; i < k; i++) {
         int fd;
         memcpy(&fd, p + i * sizeof(int), sizeof fd);
         if (*numFds < maxFds) {
            fds[(*numFds)++] = fd;
         } else {
            // CMSG_SPACE rounds up for alignment, so on a 64-bit system maxFds = 1 leaves room for
            // two descriptors. A surplus one is already open in this process and would leak if it
            // were merely skipped.
            close(fd);
            *damaged = TRUE;
         }
      }
   }
   if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
      *damaged = TRUE;
   }
   return n;
}

void
Util_Backtrace(int bugNr)
{
   void *frames[UTIL_BACKTRACE_MAX];
   int n = backtrace(frames, UTIL_BACKTRACE_MAX);
   if (bugNr != 0) {
      LogV(LOG_LEVEL_ERROR, "Backtrace for bug %d:\n", bugNr);
   } else {
      LogV(LOG_LEVEL_ERROR, "Backtrace:\n");
   }
   for (int i = 0; i < n; i++) {
      Dl_info info;
      if (dladdr(frames[i], &info) != 0 && info.dli_fname != NULL) {
         const char *symbol = info.dli_sname != NULL ? info.dli_sname : "?";
         // Without a symbol the offset counts from the module's load address, so a "?+0x..." line
         // still locates the frame within the file.
         uintptr_t base = (uintptr_t)(info.dli_saddr != NULL ? info.dli_saddr
                                                             : info.dli_fbase);
         LogV(LOG_LEVEL_ERROR, "Backtrace[%d] %p %s+0x%lx (%s)\n", i, frames[i],
              symbol, (unsigned long)((uintptr_t)frames[i] - base), info.dli_fname);
      } else {
         LogV(LOG_LEVEL_ERROR, "Backtrace[%d] %p\n", i, frames[i]);
      }
   }
}

void
Util_ExitProcessAbruptly(int status)
{
   _exit(status);
}

void
Util_Usleep(long usec)
{
   if (usec <= 0) {
      return;
   }
   struct timespec ts;
   ts.tv_sec = usec / 1000000;
   ts.tv_nsec = (usec % 1000000) * 1000;
   // nanosleep stores the unslept time back in ts, so a retry after a signal sleeps only the rest.
   while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
   }
}

NORETURN static void
AllocFailure(const char *file, int line)
{
   Panic("Unrecoverable memory allocation failure at %s:%d\n",
         file != NULL ? file : "?", line);
}

void *
UtilSafeMalloc1(size_t size, const char *file, int line)
{
   // malloc(0) may return NULL, which would be mistaken for exhaustion, so one byte is requested
   // instead.
   void *p = malloc(size == 0 ? 1 : size);
   if (p == NULL) {
      AllocFailure(file, line);
   }
   return p;
}

void *
UtilSafeCalloc1(size_t count, size_t size, const char *file, int line)
{
   size_t total;
   if (__builtin_mul_overflow(count, size, &total)) {
      AllocFailure(file, line);
   }
   // When the product is 0 both arguments become 1, for the same reason as in UtilSafeMalloc1.
   void *p = calloc(total == 0 ? 1 : count, total == 0 ? 1 : size);
   if (p == NULL) {
      AllocFailure(file, line);
   }
   return p;
}

void *
UtilSafeRealloc1(void *ptr, size_t size, const char *file, int line)
{
   // realloc to size 0 may free ptr and return NULL; asking for one byte keeps a block that the
   // caller still owns.
   void *p = realloc(ptr, size == 0 ? 1 : size);
   if (p == NULL) {
      AllocFailure(file, line);
   }
   return p;
}

char *
UtilSafeStrdup1(const char *str, const char *file, int line)
{
   if (str == NULL) {
      return NULL;
   }
   char *copy = strdup(str);
   if (copy == NULL) {
      AllocFailure(file, line);
   }
   return copy;
}
