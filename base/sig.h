/*
 * Signal callbacks.
 *
 * Sig_Init installs the machinery; a signal set to SIG_KIND_CALLBACK is
 * caught by a minimal handler and its callback runs later on the base
 * library's signal thread "sig" (not in signal context: it may log and take
 * locks). Callbacks of one signal never run concurrently.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <signal.h>

#define SIG_KIND_IGNORE   0
#define SIG_KIND_DEFAULT  1
#define SIG_KIND_CALLBACK 2

typedef void (*SigCallbackFunc)(int signum, siginfo_t *info, void *clientData);

Bool Sig_Init(void);
/* Resets every signal set here to the default behaviour and stops the thread. */
void Sig_Exit(void);
/*
 * Sets the behaviour of signum: ignore, default, or callback (with its
 * client data). FALSE for an invalid signal or kind, a callback kind
 * without callback, or before Sig_Init.
 */
Bool Sig_Callback(int signum, int kind, SigCallbackFunc callback, void *clientData);
/* A callback that does nothing (the signal is only swallowed). */
void Sig_NullHandler(int signum, siginfo_t *info, void *clientData);
/* Called by a callback when it has finished with the signal; nothing to do here. */
void Sig_Continue(int signum);
