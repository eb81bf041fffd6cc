/*
 * Logging of the renderer: forwarded to the host, or a debug log file.
 */
#pragma once

#include "base/vm_basic_types.h"

/* Installs the log output; FALSE when none can be set up. */
Bool QELSandbox_InitLogging(const char *logFile);
void QELSandbox_ExitLogging(void);
