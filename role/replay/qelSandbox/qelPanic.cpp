#include "base/panic.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern "C" void
Panic(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   vfprintf(stderr, fmt, args);
   va_end(args);
   _exit(255);
}
