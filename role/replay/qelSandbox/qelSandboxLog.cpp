/*
 * Installation of the renderer's log output.
 */
#include "role/replay/qelSandbox/qelSandboxLog.h"

#include "base/log.h"
#include "base/preference.h"
#include "base/productState.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"

#include <cstdlib>
#include <cstring>
#include <string>

#ifdef QEL_DEBUG
#define QEL_COMPILE_OPTION "debug"
#elif defined(QEL_STATS)
#define QEL_COMPILE_OPTION "stats"
#else
#define QEL_COMPILE_OPTION "release"
#endif

/* Flags of the forwarding output: on the logging thread, with time stamps. */
#define QEL_SANDBOX_LOG_OUTPUT_FLAGS (LOG_OUTPUT_FLAG_SYNC | LOG_OUTPUT_FLAG_TIMESTAMP)

static struct {
   LogOutput *output;
} sandboxLog;

Bool
QELSandbox_IsSafeLogID(const char *id)
{
   if (id == NULL || *id == '\0' || strstr(id, "..") != NULL) {
      return FALSE;
   }
   for (const char *p = id; *p != '\0'; p++) {
      char c = *p;
      Bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '_' || c == '-';
      if (!ok) {
         return FALSE;
      }
   }
   return TRUE;
}

std::string
QELSandbox_DebugLogPath(const char *logFile, const char *id)
{
   if (logFile != NULL) {
      return logFile;
   }
   if (id != NULL && QELSandbox_IsSafeLogID(id)) {
      return std::string("/tmp/qelSandbox-") + id + ".log";
   }
   return "/tmp/qelSandbox.log";
}

static LogOutput *
OpenDebugLogFile(const char *logFile)
{
   char *id = Preference_GetString(NULL, "qel.sandbox.debugLogIDStr");
   std::string path = QELSandbox_DebugLogPath(logFile, id);
   Bool refused = logFile == NULL && id != NULL && !QELSandbox_IsSafeLogID(id);
   free(id);

   char build[16];
   snprintf(build, sizeof build, "%u", ProductState_GetBuildNumber());
   Log_SetProductInfo(ProductState_GetName(), ProductState_GetVersion(), build,
                      QEL_COMPILE_OPTION);
   /* The base library opens the file without following links, 0600. */
   LogOutput *output = Log_InitWithFileSimpleInt(path.c_str(), "qel");
   if (output != NULL && refused) {
      Warning("QELSandbox: Ignoring qel.sandbox.debugLogIDStr: not a plain name\n");
   }
   return output;
}

static LogOutput *
AddForwardingOutput(void)
{
   LogOutput *output = Log_NewCustomOutputEx("custom", QELSandboxComm_LogFunc,
                                             QEL_SANDBOX_LOG_OUTPUT_FLAGS);
   if (output != NULL && !Log_AddOutput(output)) {
      Log_FreeOutput(output);
      output = NULL;
   }
   return output;
}

Bool
QELSandbox_InitLogging(const char *logFile)
{
   if (Preference_GetBool(FALSE, "qel.sandbox.debugLogFile")) {
      sandboxLog.output = OpenDebugLogFile(logFile);
   } else {
      /*
       * Log group filters and levels come from no configuration here: the
       * process has no configuration of its own, the command line may set
       * none of them, and the host's configuration arrives with the host
       * channel's power-on, where the core sets the levels from it.
       */
      sandboxLog.output = AddForwardingOutput();
   }
   if (sandboxLog.output == NULL) {
      return FALSE;
   }
   Log_BoundNumFiles(sandboxLog.output, NULL, NULL);
   return TRUE;
}

void
QELSandbox_ExitLogging(void)
{
   Log_Exit();
   sandboxLog.output = NULL;
}
