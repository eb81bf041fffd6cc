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

/* The results of a command handler. */
#define REPLAYFIFO_CMD_DONE       256u
#define REPLAYFIFO_CMD_FAILED     257u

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

/* The report titles. */
#define REPLAYFIFO_TITLE_HANDLER "QELReplay Error"      /* a replay handler's check */
#define REPLAYFIFO_TITLE_CMD     "QELReplay Cmd Error"  /* a replay failure naming the command */
#define REPLAYFIFO_TITLE_DRIVER  "SVGA Driver Error"    /* a device-model rule */

/* "<title>: <file>:<line> Unknown". */
void ReplayFifo_ReportUnknownAs(const char *title, const char *file, int line);
/* "<title>: <file>:<line> <name of cmdId>". */
void ReplayFifo_ReportCmdAs(const char *title, const char *file, int line, uint32 cmdId);
/* "QELReplay Error: <file>:<line> Unknown". */
void ReplayFifo_ReportHandlerError(const char *file, int line);
/* "QELReplay Cmd Error: <file>:<line> <name of cmdId>". */
void ReplayFifo_ReportCmdError(const char *file, int line, uint32 cmdId);

/* The base name of a source path. */
const char *ReplayFifo_PathBaseName(const char *path);
/* The base name of the replay's source file. */
const char *ReplayFifo_BaseName(void);

/*
 * The refusals: every check of a guest or host value in the replay handlers
 * and the device model is one of these, at the position of the check.
 * When failed is true the refusal reports, then returns from the caller:
 *
 *   REPLAYFIFO_REFUSE_IF(failed)
 *      the sandbox check, "QELReplay Error ... Unknown"; 257
 *   REPLAYFIFO_REFUSE_CMD_IF(failed, cmdId)
 *      the sandbox check, "QELReplay Cmd Error ... <command>"; 257
 *   REPLAYFIFO_SANDBOX_REFUSE_IF(failed)
 *      the sandbox check only, for a failure whose report was given; 257
 *   QSVGA_SANDBOX_REFUSE_IF(failed)
 *      the sandbox check, "SVGA Driver Error ... Unknown"; 257
 *   QSVGA_SANDBOX_REFUSE_CMD_IF(failed, cmdId)
 *      the sandbox check, "SVGA Driver Error ... <command>"; 257
 *   QSVGA_RULE(ok)
 *      a device-model rule: "SVGA Driver Error ... Unknown"; FALSE
 *   QSVGA_REFUSE_CMD_IF(failed, cmdId)
 *      a device-model rule naming the command; FALSE
 * and the device model's reports alone, for a caller that goes on or
 * returns a value of its own:
 *   QSVGA_REPORT()           "SVGA Driver Error ... Unknown"
 *   QSVGA_REPORT_CMD(cmdId)  "SVGA Driver Error ... <command>"
 *
 * The sandbox check reports "QSVGA Sandbox Error" and raises the guest-error
 * panic whatever the policy; the other reports follow the policy.
 */
#define REPLAYFIFO_REFUSAL_(failed, sandbox, report, result)                   \
   do {                                                                        \
      if (__builtin_expect((failed) ? TRUE : FALSE, FALSE)) {                  \
         if (sandbox) {                                                        \
            ReplayFifo_SandboxErrorAt(TRUE, __FILE__, __LINE__);               \
         }                                                                     \
         report;                                                               \
         return result;                                                        \
      }                                                                        \
   } while (0)

#define REPLAYFIFO_REFUSE_IF(failed)                                           \
   REPLAYFIFO_REFUSAL_(failed, TRUE, ReplayFifo_ReportHandlerError(__FILE__, __LINE__), \
                       REPLAYFIFO_CMD_FAILED)

#define REPLAYFIFO_REFUSE_CMD_IF(failed, cmdId)                                \
   REPLAYFIFO_REFUSAL_(failed, TRUE, ReplayFifo_ReportCmdError(__FILE__, __LINE__, (cmdId)), \
                       REPLAYFIFO_CMD_FAILED)

#define REPLAYFIFO_SANDBOX_REFUSE_IF(failed)                                   \
   REPLAYFIFO_REFUSAL_(failed, TRUE, (void)0, REPLAYFIFO_CMD_FAILED)

#define QSVGA_SANDBOX_REFUSE_IF(failed)                                        \
   REPLAYFIFO_REFUSAL_(failed, TRUE,                                           \
                       ReplayFifo_ReportUnknownAs(REPLAYFIFO_TITLE_DRIVER, __FILE__, __LINE__), \
                       REPLAYFIFO_CMD_FAILED)

#define QSVGA_SANDBOX_REFUSE_CMD_IF(failed, cmdId)                             \
   REPLAYFIFO_REFUSAL_(failed, TRUE,                                           \
                       ReplayFifo_ReportCmdAs(REPLAYFIFO_TITLE_DRIVER, __FILE__, __LINE__, (cmdId)), \
                       REPLAYFIFO_CMD_FAILED)

#define QSVGA_RULE(ok)                                                         \
   REPLAYFIFO_REFUSAL_(!(ok), FALSE,                                           \
                       ReplayFifo_ReportUnknownAs(REPLAYFIFO_TITLE_DRIVER, __FILE__, __LINE__), \
                       FALSE)

#define QSVGA_REFUSE_CMD_IF(failed, cmdId)                                     \
   REPLAYFIFO_REFUSAL_(failed, FALSE,                                          \
                       ReplayFifo_ReportCmdAs(REPLAYFIFO_TITLE_DRIVER, __FILE__, __LINE__, (cmdId)), \
                       FALSE)

#define QSVGA_REPORT() ReplayFifo_ReportUnknownAs(REPLAYFIFO_TITLE_DRIVER, __FILE__, __LINE__)
#define QSVGA_REPORT_CMD(cmdId)                                                \
   ReplayFifo_ReportCmdAs(REPLAYFIFO_TITLE_DRIVER, __FILE__, __LINE__, (cmdId))
