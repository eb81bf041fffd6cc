/*
 * qelRoleMainState.h --
 *
 *    The role main's state record: what the process entry records while it
 *    initialises, powers on and shuts down, and the command-line results it
 *    hands to the host channel. The role main is its only writer; the
 *    role-common layer keeps it where the layers above the role main's can
 *    reach it (QELRoleCommon_GetState).
 */
#pragma once

#include "base/vm_basic_types.h"

/* The command-line results handed to the host channel. */
typedef struct QELRoleMainArgs {
   uint32 regionNumber;
   uint32 deviceHandle;
   const char *puxName;
   Bool overrideSandbox;
   const char *logFile;
} QELRoleMainArgs;

typedef struct QELRoleMainState {
   uint64 mainThreadID;

   Bool initialized;
   Bool pollInitialized;
   Bool qelInitialized;
   Bool sigInitialized;
   Bool logInitialized;
   Bool sslInitialized;   /* never set: this program has no SSL layer */

   Bool poweredOn;
   Bool qelPoweredOn;
   Bool sigQELPoweredOn;
   Bool sigHandlersInstalled;

   uint32 roleKind;
   char *language;
   QELRoleMainArgs args;
} QELRoleMainState;
