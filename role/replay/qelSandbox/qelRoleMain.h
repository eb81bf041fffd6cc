/*
 * The role framework's main: the whole life of the renderer process.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "role/replay/qelSandbox/qelSandbox.h"

/* The name under which the program refers to itself in messages. */
#define QEL_ROLE_PRODUCT_NAME "QELSandbox"

/* One row of the command-line option table. */
typedef struct QELSandboxOption {
   const char *shortName;
   const char *longName;
   Bool hasArgument;
   const char *help;
} QELSandboxOption;

extern const QELSandboxOption QELSandboxOptionTable[9];

NORETURN void QELRoleMain_Main(int argc, char **argv);
void QELRoleMain_RequestExit(void);
/*
 * Installs the core's life-cycle and wake-up-action tables, the renderer
 * switch's participants above the screens and the libraries' hooks (before
 * QEL_Init).
 */
void QELRoleMain_InstallCoreTables(void);
/* What the libraries need of the core: the LRU cache's render-lock test and page protection. */
void QELRoleMain_InstallLibraryHooks(void);
const QELRoleMainArgs *QELRoleMain_GetArgs(void);
