/*
 * Guest-error reports of the replay and the guest-error panic.
 */
#include "role/common/replayError.h"

#include "base/log.h"
#include "base/util.h"
#include "main/qelThread.h"
#include "public/qelConfig.h"
#include "public/svga3d_util.h"

namespace {

// Reports guest errors under one of four policies and raises the guest-error panic. The sandbox
// and reporter calls format a title, a file's base name and a line number, and end in
// ReplayFifo_ReportDriverErrorV, which reads the policy afresh for each report. A sandbox error
// raises the panic whatever the policy is.
typedef enum ReplayErrorPolicy {
   REPLAY_ERROR_SILENT,
   REPLAY_ERROR_PANIC,
   REPLAY_ERROR_WARN,
   REPLAY_ERROR_LOG,
} ReplayErrorPolicy;

/* The policy bytes of the configuration record, tested in this order. */
ReplayErrorPolicy
CurrentPolicy(void)
{
   const QELConfig *config = QELConfig_Get();
   // The first flag set wins: with suppress and panic both set, the result is silent; with none
   // set it is silent too.
   if (config->svgaSuppressDriverError) {
      return REPLAY_ERROR_SILENT;
   }
   if (config->svgaDriverErrorPanic) {
      return REPLAY_ERROR_PANIC;
   }
   if (config->svgaDriverErrorWarn) {
      return REPLAY_ERROR_WARN;
   }
   if (config->svgaDriverErrorLog) {
      return REPLAY_ERROR_LOG;
   }
   return REPLAY_ERROR_SILENT;
}

} // namespace

const char *
ReplayFifo_PathBaseName(const char *path)
{
   const char *base = path;
   // Both separators count, so "a/b\c.cpp" gives "c.cpp"; a trailing separator gives an empty
   // string. The result points into path, which must not be NULL.
   for (const char *p = path; *p != '\0'; p++) {
      if (*p == '/' || *p == '\\') {
         base = p + 1;
      }
   }
   return base;
}

void
ReplayFifo_RaiseErrorPanic(void)
{
   // Other threads panic here directly; the SVGA thread posts the panic as an action instead.
   if (!QELThread_IsSVGAThread()) {
      Panic("SVGA Error Panic\n");
   }
   QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_QSVGA_ErrorPanic), FALSE);
}

void
ReplayFifo_ReportDriverErrorV(const char *fmt, va_list args)
{
   switch (CurrentPolicy()) {
   case REPLAY_ERROR_SILENT:
      return;
   case REPLAY_ERROR_PANIC:
      // Logged first, so that the message is out before the panic is raised.
      LogVA(LOG_LEVEL_ERROR, fmt, args);
      ReplayFifo_RaiseErrorPanic();
      return;
   case REPLAY_ERROR_WARN:
      LogVA(LOG_LEVEL_WARNING, fmt, args);
      return;
   case REPLAY_ERROR_LOG:
      LogVA(LOG_LEVEL_INFO, fmt, args);
      return;
   }
   NOT_REACHED();
}

void
ReplayFifo_ReportDriverError(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   ReplayFifo_ReportDriverErrorV(fmt, args);
   va_end(args);
}

Bool
ReplayFifo_SandboxErrorAt(Bool failed, const char *file, int line)
{
   if (!failed) {
      return FALSE;
   }
   ReplayFifo_ReportDriverError("QSVGA Sandbox Error: %s:%d\n", ReplayFifo_PathBaseName(file),
                                line);
   // Raised even when the silent policy suppressed the message above.
   ReplayFifo_RaiseErrorPanic();
   return TRUE;
}

void
ReplayFifo_Report(const ReplayFifoReporter &by, const char *file, int line)
{
   if (by.title != NULL) {
      ReplayFifo_ReportDriverError("%s: %s:%d Unknown\n", by.title, ReplayFifo_PathBaseName(file),
                                   line);
   }
}

void
ReplayFifo_Report(const ReplayFifoReporter &by, const char *file, int line, uint32 cmdId)
{
   if (by.cmdTitle != NULL) {
      ReplayFifo_ReportDriverError("%s: %s:%d %s\n", by.cmdTitle, ReplayFifo_PathBaseName(file),
                                   line, SVGA3dUtil_CommandName(cmdId));
   }
}
