/*
 * What a forked child of the daemon may use before it execs: formatting,
 * logging and panics made of async-signal-safe calls only. The daemon's log
 * goes through locks and allocations that the fork may have caught half
 * way, so a child never logs itself: its lines travel through a pipe to
 * the daemon, which logs them.
 */
#include "apps/jailKeeper/jailKeeperInt.h"

#include "base/panic.h"
#include "base/util.h"

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace {

/* Appends to a bounded buffer; the buffer always stays NUL-terminated. */
struct Out {
   char *buf;
   size_t size;
   size_t used;

   void Put(char c)
   {
      // One place is kept for the NUL: a size of 4 takes three characters and drops the rest. A
      // size of 0 fails the test at once, so buf is not touched.
      if (used + 1 < size) {
         buf[used++] = c;
         buf[used] = '\0';
      }
   }
   void Put(const char *s)
   {
      while (*s != '\0') {
         Put(*s++);
      }
   }
   void PutUnsigned(unsigned long long value, Bool negative)
   {
      // The largest 64-bit value has 20 digits. They are produced last first, 305 as 5, 0, 3, and
      // then put in reverse; the do-while lets 0 yield one digit.
      char digits[24];
      int n = 0;
      do {
         digits[n++] = (char)('0' + value % 10);
         value /= 10;
      } while (value != 0);
      if (negative) {
         Put('-');
      }
      while (n > 0) {
         Put(digits[--n]);
      }
   }
   void PutSigned(long long value)
   {
      // Negating in unsigned arithmetic also works for the smallest long long, whose positive
      // counterpart does not fit the signed type.
      PutUnsigned(value < 0 ? 0ull - (unsigned long long)value : (unsigned long long)value,
                  value < 0);
   }
};

} // namespace

size_t
JailKeeper_FormatSafe(char *buf, size_t size, const char *fmt, va_list args)
{
   Out out = { buf, size, 0 };
   if (size > 0) {
      buf[0] = '\0';
   }
   for (const char *p = fmt; *p != '\0'; p++) {
      if (*p != '%') {
         out.Put(*p);
         continue;
      }
      const char *start = p++;
      int longs = 0;
      Bool sizeT = FALSE;
      for (; *p == 'l' || *p == 'z'; p++) {
         longs += *p == 'l';
         sizeT = sizeT || *p == 'z';
      }
      switch (*p) {
      case 's': {
         const char *s = va_arg(args, const char *);
         out.Put(s != NULL ? s : "(null)");
         break;
      }
      case 'd':
      case 'i':
         // va_arg must read the type the caller passed, or this and later arguments come out
         // wrong. %zd sets sizeT, %ld gives a longs of 1 and %lld a longs of 2.
         out.PutSigned(sizeT     ? (long long)va_arg(args, ssize_t)
                       : longs > 1 ? va_arg(args, long long)
                       : longs == 1 ? (long long)va_arg(args, long)
                                    : (long long)va_arg(args, int));
         break;
      case 'u':
         out.PutUnsigned(sizeT     ? (unsigned long long)va_arg(args, size_t)
                         : longs > 1 ? va_arg(args, unsigned long long)
                         : longs == 1 ? (unsigned long long)va_arg(args, unsigned long)
                                      : (unsigned long long)va_arg(args, unsigned int),
                         FALSE);
         break;
      case '%':
         out.Put('%');
         break;
      // Widths and flags end up here too: %5d is written out as %5d and takes no argument, so a
      // later conversion would receive the int meant for it.
      default:
         /* Not a conversion of this formatter: written as it stands. */
         for (const char *q = start; q <= p && *q != '\0'; q++) {
            out.Put(*q);
         }
         if (*p == '\0') {
            // A lone % at the end leaves p on the NUL; stepping back lets the loop's p++ land
            // there again and stop.
            p--;
         }
         break;
      }
   }
   return out.used;
}

size_t
JailKeeper_SafeSprintf(char *buf, size_t size, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   size_t n = JailKeeper_FormatSafe(buf, size, fmt, args);
   va_end(args);
   return n;
}

const char *
JailKeeper_ErrorText(int err)
{
   // strerror may translate and allocate, which a forked child must avoid. This call gives a
   // constant text, or NULL for an unknown number.
   const char *text = strerrordesc_np(err);
   return text != NULL ? text : "Unknown error";
}

void
JailKeeper_ChildLog(const char *fmt, ...)
{
   char line[JAILKEEPER_LOG_LINE_MAX + 1];
   va_list args;
   va_start(args, fmt);
   size_t n = JailKeeper_FormatSafe(line, sizeof line, fmt, args);
   va_end(args);
   if (gJailKeeper.childLogFd >= 0) {
      Util_WriteAll(gJailKeeper.childLogFd, line, n);
   } else {
      Log("%s", line);
   }
}

// Where childLogFd is -1 this is an ordinary Panic. In a child the log line holds 512 characters,
// so after the seven of the prefix 505 of the message fit.
void
JailKeeper_ChildPanic(const char *fmt, ...)
{
   char message[JAILKEEPER_LOG_LINE_MAX + 1];
   va_list args;
   va_start(args, fmt);
   size_t n = JailKeeper_FormatSafe(message, sizeof message, fmt, args);
   va_end(args);
   if (gJailKeeper.childLogFd < 0) {
      Panic("%s", message);
   }
   Util_WriteAll(STDERR_FILENO, message, n);
   JailKeeper_ChildLog("PANIC: %s", message);
   // _exit skips the exit handlers and stdio buffers inherited from the daemon, which exit would
   // run and flush a second time in the child.
   _exit(255);
}

void
JailKeeper_ChildExecFailed(const char *program, int err)
{
   char message[PATH_MAX + 128];
   size_t n = JailKeeper_SafeSprintf(message, sizeof message, "%s: %s (%d)\n", program,
                                     JailKeeper_ErrorText(err), err);
   Util_WriteAll(STDERR_FILENO, message, n);
   _exit(1);
}

// Blocks until every copy of the pipe's write end is closed, so the daemon must not keep one open
// itself. Lines are split only after the end, because a read of 1024 bytes can stop inside one. A
// read error also ends the gathering, and what came before it is still logged.
void
JailKeeper_LogChildLines(int fd)
{
   std::string text;
   char chunk[1024];
   for (;;) {
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) {
         continue;
      }
      if (n <= 0) {
         break;
      }
      text.append(chunk, (size_t)n);
   }
   size_t start = 0;
   while (start < text.size()) {
      size_t end = text.find('\n', start);
      // A last line without a newline runs to the end of the text and is logged as it stands.
      size_t next = end == std::string::npos ? text.size() : end + 1;
      Log("%s", text.substr(start, next - start).c_str());
      start = next;
   }
}
