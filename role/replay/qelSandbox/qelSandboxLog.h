/*
 * Logging of the renderer: every log line is forwarded to the host through
 * FIFO B, or, with "qel.sandbox.debugLogFile", written to a debug log file.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <string>

/*
 * Installs the log output (main thread, during initialisation). logFile is
 * the "--logFile" path or NULL. FALSE when no output can be set up.
 */
Bool QELSandbox_InitLogging(const char *logFile);
void QELSandbox_ExitLogging(void);

/*
 * The debug log file's path: logFile when given, else
 * "/tmp/qelSandbox-<id>.log" when id is a safe name (letters, digits, '.',
 * '_' and '-', without ".."), else "/tmp/qelSandbox.log".
 */
std::string QELSandbox_DebugLogPath(const char *logFile, const char *id);
/* Whether id may become part of the debug log file's name. */
Bool QELSandbox_IsSafeLogID(const char *id);
