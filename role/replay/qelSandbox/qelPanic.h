/*
 * Hooks of the process panic handler. Panic itself is declared in
 * "base/panic.h". The core installs the hooks; until then they are empty.
 */
#pragma once

#include "base/vm_basic_types.h"

typedef struct QELPanicHooks {
   /* Sees the panic's message before anything else happens; a hook that
    * does not return takes the panic over (the fuzz targets throw). */
   void (*intercept)(const char *message);
   /* Starts a release of the input devices (TRUE); called by the first panic. */
   void (*releaseInput)(Bool start);
   /* Dumps user-interface resources; called by the first panic. */
   void (*dumpUIResources)(void);
} QELPanicHooks;

/* Copies the hooks; NULL (or a NULL slot) means nothing is called. */
void QELPanic_SetHooks(const QELPanicHooks *hooks);
