/*
 * A growing byte buffer of the malloc family (texts of the dumps).
 *
 * The buffer owns its bytes until they are detached; a detached block is
 * released with free(). Growing it when memory is exhausted ends the
 * process through the safe-allocation panic.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>

typedef struct DynBuf {
   char *data;
   size_t size;      /* bytes in use */
   size_t allocated; /* bytes allocated */
} DynBuf;

/* An empty buffer that holds no memory yet. */
void DynBuf_Init(DynBuf *b);
/* Releases the bytes; the buffer is empty again. */
void DynBuf_Destroy(DynBuf *b);
/* Appends size bytes; TRUE (a failure to grow panics). */
Bool DynBuf_Append(DynBuf *b, const void *data, size_t size);
/* The bytes, handed to the caller (NULL when none were appended); the buffer is empty again. */
void *DynBuf_Detach(DynBuf *b);
/* The bytes as a zero-terminated string ("" when empty), handed to the caller. */
char *DynBuf_DetachString(DynBuf *b);
