/*
 * Threads of the base library.
 *
 * Every thread has an identifier (VThreadID, never 0) and a name.
 * Identifiers are handed out from 1 upwards as threads first need one; a
 * thread created here has its identifier before it runs. VThread_Init names
 * the calling thread and makes it the main thread. A thread that was never
 * named is called "vthread-<id>".
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>

typedef uint64 VThreadID;
#define VTHREAD_INVALID_ID ((VThreadID)0)
#define VTHREAD_MAX_NAME 32 /* including the terminator; longer names are cut */

typedef void (*VThreadStartFunc)(void *clientData);

/* Names the calling thread and makes it the main thread (once per process). */
void VThread_Init(const char *name);
/* Names the calling thread. */
void VThread_SetName(const char *name);
VThreadID VThread_CurID(void);
VThreadID VThreadBase_CurID(void);
const char *VThread_CurName(void);

/*
 * Starts func(clientData) on a new thread with the given name and stack size
 * (0: the system default; smaller sizes are raised to the system minimum).
 * The new thread's id is stored in *id (when id is not NULL) before the
 * thread runs. Returns FALSE when the thread cannot be created.
 */
Bool VThread_CreateThreadWithStack(VThreadStartFunc func, void *clientData,
                                   const char *name, size_t stackSize,
                                   VThreadID *id);
Bool VThread_CreateThread(VThreadStartFunc func, void *clientData,
                          const char *name, VThreadID *id);
/* Waits for a thread created here to end and forgets it. */
Bool VThread_DestroyThread(VThreadID id);

/* Sets the calling thread's scheduling priority (a nice value, -20..19). */
Bool VThread_SetThreadPriority(int32 priority);

/*
 * Ends the calling thread. On the main thread (the one that called
 * VThread_Init) this ends the process with status 0 when clean, 1 otherwise.
 */
NORETURN void VThread_ExitThread(Bool clean);
