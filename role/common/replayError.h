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
 *   "QSVGA Sandbox Error: %s:%d\n"   a failed sandbox check (file, line);
 *   "%s: %s:%d Unknown\n"            a report (title, file, line);
 *   "%s: %s:%d %s\n"                 a report naming the command;
 * the titles are those of the reporters below. File names are base names:
 * the part after the last '/' or '\'.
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

/*
 * Who reports a failure, which gives the title of its report. A report reads
 * "<title>: <file>:<line> Unknown", or "<title>: <file>:<line> <command>" with
 * the name of a command id (SVGA3dUtil_CommandName); file is the base name.
 */
struct ReplayFifoReporter {
   const char *title;      /* the "Unknown" form; NULL: no report */
   const char *cmdTitle;   /* the form naming the command; NULL: no report */
};

/* A replay handler's check. */
inline constexpr ReplayFifoReporter REPLAYFIFO_BY_REPLAY = {"QELReplay Error", "QELReplay Cmd Error"};
/* A device-model rule. */
inline constexpr ReplayFifoReporter REPLAYFIFO_BY_DRIVER = {"SVGA Driver Error", "SVGA Driver Error"};
/* The one device-model rule with a title of its own: a surface's autogen filter. */
inline constexpr ReplayFifoReporter REPLAYFIFO_BY_SVGA = {"SVGA Error", "SVGA Error"};
/* Nobody: the failure was reported where it was found. */
inline constexpr ReplayFifoReporter REPLAYFIFO_BY_REPORTED = {NULL, NULL};

/* The report of a failure at file:line, in the "Unknown" form or naming cmdId. */
void ReplayFifo_Report(const ReplayFifoReporter &by, const char *file, int line);
void ReplayFifo_Report(const ReplayFifoReporter &by, const char *file, int line, uint32 cmdId);

/* The base name of a source path. */
const char *ReplayFifo_PathBaseName(const char *path);
/* The base name of the replay's source file. */
const char *ReplayFifo_BaseName(void);

/*
 * The refusals: every check of a guest or host value in the replay handlers
 * and the device model is one of these, at the position of the check. `by`
 * names a reporter above (REPLAY, DRIVER, SVGA or REPORTED); with a command
 * id the report names the command, without one it reads "Unknown".
 *
 *   REFUSE_IF(failed, by[, cmdId])
 *      a command's check: when failed, the sandbox check ("QSVGA Sandbox
 *      Error", the guest-error panic whatever the policy), then by's report,
 *      and the caller returns REPLAYFIFO_CMD_FAILED;
 *   RULE(ok, by[, cmdId])
 *      a validation's rule: when not ok, by's report, and the caller returns
 *      FALSE (the command that asked makes the sandbox check);
 *   REPORT(by[, cmdId])
 *      by's report alone, for a caller that goes on or returns a value of
 *      its own.
 *
 * A helper that reports for its caller calls ReplayFifo_Report with the
 * caller's line.
 */
#define REPORT(by, ...)                                                        \
   ReplayFifo_Report(REPLAYFIFO_BY_##by, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)

#define REFUSE_IF(failed, by, ...)                                             \
   do {                                                                        \
      if (__builtin_expect((failed) ? TRUE : FALSE, FALSE)) {                  \
         ReplayFifo_SandboxErrorAt(TRUE, __FILE__, __LINE__);                  \
         ReplayFifo_Report(REPLAYFIFO_BY_##by, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__); \
         return REPLAYFIFO_CMD_FAILED;                                         \
      }                                                                        \
   } while (0)

#define RULE(ok, by, ...)                                                      \
   do {                                                                        \
      if (__builtin_expect((ok) ? FALSE : TRUE, FALSE)) {                      \
         ReplayFifo_Report(REPLAYFIFO_BY_##by, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__); \
         return FALSE;                                                         \
      }                                                                        \
   } while (0)
