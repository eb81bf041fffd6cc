/*
 * Guest errors of the replay: reports and the guest-error panic.
 *
 * Everything the host sends is checked before it touches the device model
 * or the renderer, in every build. A failed check reports the source
 * position of the check, schedules the end of the process (the guest-error
 * action, handled by the svga thread before it reads another record) and
 * makes the command return REPLAYFIFO_CMD_FAILED.
 *
 * Reports go through ReplayFifo_ReportDriverError, whose policy comes from
 * the configuration, read at every report; the first key that is set
 * decides:
 *   "svga.suppressDriverError"  nothing is logged, no panic is raised;
 *   "svga.driverErrorPanic"     logged at level 1, the guest-error panic is
 *                               raised;
 *   "svga.driverErrorWarn"      logged at level 3;
 *   "svga.driverErrorLog"       logged at level 5;
 *   none set                    nothing is logged.
 * The policy only decides how a report is logged: a failed sandbox check
 * raises the panic itself, and a failed command makes the loop raise it.
 *
 * Message forms:
 *   "QSVGA Sandbox Error: %s:%d\n"        a failed check (file, line);
 *   "QELReplay Error: %s:%d Unknown\n"    a failed handler (file, line);
 *   "QELReplay Cmd Error: %s:%d %s\n"     a failure naming the command.
 * File names are base names: the part after the last '/' or '\'.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstdarg>

/* printf-style report under the policy above. */
void ReplayFifo_ReportDriverError(const char *fmt, ...) PRINTF_DECL(1, 2);
void ReplayFifo_ReportDriverErrorV(const char *fmt, va_list args);

/*
 * On the svga thread: post the guest-error action (with wake-up). On any
 * other thread: Panic "SVGA Error Panic\n" at once, since only the svga
 * thread can defer the panic to its action handling.
 */
void ReplayFifo_RaiseErrorPanic(void);

/*
 * A sandbox check: FALSE when failed is FALSE; otherwise reports
 * "QSVGA Sandbox Error" with file's base name and line, raises the
 * guest-error panic whatever the policy, and returns TRUE.
 */
Bool ReplayFifo_SandboxErrorAt(Bool failed, const char *file, int line);
/* The same for a check in the replay's own source file. */
Bool ReplayFifo_SandboxError(Bool failed, int line);

/* "QELReplay Error: <file>:<line> Unknown". */
void ReplayFifo_ReportHandlerError(const char *file, int line);
/* "QELReplay Cmd Error: <file>:<line> <name of cmdId>". */
void ReplayFifo_ReportCmdError(const char *file, int line, uint32 cmdId);

/* The base name of a source path. */
const char *ReplayFifo_PathBaseName(const char *path);
/* The base name of the replay's source file. */
const char *ReplayFifo_BaseName(void);

/*
 * The handler check: when failed, report the sandbox error and the handler
 * failure at this position and return REPLAYFIFO_CMD_FAILED.
 */
#define REPLAYFIFO_REFUSE_IF(failed)                                           \
   do {                                                                        \
      if (ReplayFifo_SandboxErrorAt((failed) ? TRUE : FALSE, __FILE__,         \
                                    __LINE__)) {                               \
         ReplayFifo_ReportHandlerError(__FILE__, __LINE__);                    \
         return REPLAYFIFO_CMD_FAILED;                                         \
      }                                                                        \
   } while (0)

/*
 * The handler check of a command that names its command in the failure:
 * the sandbox error, then "QELReplay Cmd Error" with cmdId's name.
 */
#define REPLAYFIFO_REFUSE_CMD_IF(failed, cmdId)                                \
   do {                                                                        \
      if (ReplayFifo_SandboxErrorAt((failed) ? TRUE : FALSE, __FILE__,         \
                                    __LINE__)) {                               \
         ReplayFifo_ReportCmdError(__FILE__, __LINE__, (cmdId));               \
         return REPLAYFIFO_CMD_FAILED;                                         \
      }                                                                        \
   } while (0)
