/*
 * The poll loop: timer and descriptor callbacks run on the thread that
 * calls Poll_Loop.
 *
 * A callback is registered with Poll_Callback in a class, with flags, a
 * function and its client data, a type and the type's argument:
 *   POLL_REALTIME  info = delay in microseconds (not negative). One-shot:
 *                  runs once, at least the delay after registration.
 *                  POLL_FLAG_PERIODIC: runs every info microseconds until
 *                  removed (a late run does not cause a burst of catch-up
 *                  runs; 0 means every turn of the loop).
 *   POLL_DEVICE    info = a file descriptor. Runs when the descriptor is
 *                  readable (or hung up); POLL_FLAG_READ is implied. Without
 *                  POLL_FLAG_PERIODIC it is removed before it runs; with it
 *                  it runs at every turn in which the descriptor is readable.
 *                  A descriptor found closed while registered is removed
 *                  with a warning.
 * Registration and removal are allowed from any thread (also from inside a
 * callback) and wake the loop. The same callback may be registered more
 * than once; each registration runs and is removed on its own.
 * Callbacks run without any lock of the loop held; when a lock is given at
 * registration, the loop holds it while the callback runs.
 */
#pragma once

#include "base/vm_basic_types.h"

struct MXUserRecLock;

typedef void (*PollerFunction)(void *clientData);

/* Runs one callback: must call f(clientData). The third argument is always 0. */
typedef void (*PollCallbackRunner)(PollerFunction f, void *clientData, int reserved);

typedef struct PollOptions {
   Bool locked;                /* callbacks may be registered from any thread (always so here) */
   PollCallbackRunner runner;  /* NULL: the loop calls f(clientData) itself */
} PollOptions;

/* Classes: a loop runs the callbacks of its own class. */
#define POLL_CLASS_MAIN   1
#define POLL_NUM_CLASSES  8

typedef enum PollEventType {
   POLL_REALTIME = 1,
   POLL_DEVICE = 2,
} PollEventType;

#define POLL_FLAG_PERIODIC            0x01
#define POLL_FLAG_REMOVE_AT_POWEROFF  0x02  /* accepted; Poll_Exit removes every callback */
#define POLL_FLAG_READ                0x04
#define POLL_FLAG_ANY_THREAD          0x20  /* accepted; always true of this loop */
#define POLL_FLAGS_KNOWN              0x27

/* Results of Poll_Callback. */
#define POLL_OK              0
#define POLL_ERR_NOT_INIT    1  /* Poll_InitDefault has not run (or Poll_Exit has) */
#define POLL_ERR_BAD_ARGS    2  /* class, type, flags, function or info not valid */

void Poll_InitDefault(void);
void Poll_InitDefaultEx(const PollOptions *options);
/* Removes every callback and ends the service. No loop may be running. */
void Poll_Exit(void);
/* TRUE between Poll_InitDefault and Poll_Exit. */
Bool Poll_IsInitialized(void);

/* Returns POLL_OK (0) on success, else an error above. */
int Poll_Callback(uint32 pollClass, uint32 flags, PollerFunction f, void *clientData,
                  PollEventType type, int64 info, struct MXUserRecLock *lock);

/*
 * Removes the oldest registration whose class, flags, function, client
 * data and type all equal the given ones. TRUE when one was removed.
 * A callback that is already running finishes; it does not run again.
 */
Bool Poll_CallbackRemove(uint32 pollClass, uint32 flags, PollerFunction f, void *clientData,
                         PollEventType type);

/*
 * Runs the loop of a class on the calling thread. With loop FALSE: one
 * turn (wait for the next event, at most until the next timer is due, run
 * what is due). With loop TRUE: turns until *exitFlag is non-zero, checked
 * before every turn; with a NULL exitFlag, until no callback of the class
 * is registered. One loop per class at a time.
 */
void Poll_Loop(Bool loop, Bool *exitFlag, uint32 pollClass);
