/*
 * POSIX calls of the base library (see posix.h).
 */
#include "base/posix.h"

#include <dlfcn.h>
#include <fcntl.h>

int
Posix_Open(const char *path, int flags, mode_t mode)
{
   return open(path, flags, mode);
}

void *
Posix_Dlopen(const char *path, int flags)
{
   return dlopen(path, flags);
}
