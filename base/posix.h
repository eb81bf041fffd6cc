/*
 * POSIX calls of the base library: files and dynamic loading, with the
 * meanings and results of open(2) and dlopen(3).
 */
#pragma once

#include <sys/types.h>

/* open(2): the descriptor, or -1 with errno. */
int Posix_Open(const char *path, int flags, mode_t mode = 0);
/* dlopen(3): the handle, or NULL (dlerror tells why). */
void *Posix_Dlopen(const char *path, int flags);
