#include "base/log.h"

#include <cstdio>

void
LogVA(uint32 level, const char *fmt, va_list args)
{
   (void)level;
   vfprintf(stderr, fmt, args);
}

void
Log(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   LogVA(LOG_LEVEL_INFO, fmt, args);
   va_end(args);
}

void
Warning(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   LogVA(LOG_LEVEL_WARNING, fmt, args);
   va_end(args);
}

void
LogV(uint32 level, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   LogVA(level, fmt, args);
   va_end(args);
}
