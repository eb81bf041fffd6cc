/*
 * Logging of the renderer.
 */
#include "role/replay/qelSandbox/qelSandboxLog.h"

#include "base/log.h"
#include "base/preference.h"

#include <cstdio>
#include <cstdlib>

static struct {
   LogOutput *output;
} sandboxLog;

static void
StderrLogFunc(const LogRecord *record, const char *message)
{
   (void)record;
   fputs(message, stderr);
}

Bool
QELSandbox_InitLogging(const char *logFile)
{
   if (Preference_GetBool(FALSE, "qel.sandbox.debugLogFile")) {
      const char *path = logFile != NULL ? logFile : "/tmp/qelSandbox.log";
      sandboxLog.output = Log_InitWithFileSimpleInt(path, "qel");
      return sandboxLog.output != NULL;
   }
   sandboxLog.output = Log_NewCustomOutputEx("custom", StderrLogFunc, LOG_OUTPUT_FLAG_SYNC);
   if (!Log_AddOutput(sandboxLog.output)) {
      Log_FreeOutput(sandboxLog.output);
      sandboxLog.output = NULL;
   }
   return sandboxLog.output != NULL;
}

void
QELSandbox_ExitLogging(void)
{
   Log_Exit();
   sandboxLog.output = NULL;
}
