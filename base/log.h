/*
 * Logging of the base library.
 *
 * Level word. Every record carries a 32-bit level word:
 *   bits 0..4   level number 0..24 (LOG_LEVEL_*; verbosity n is n + 8),
 *   bits 5..11  group number (0 and LOG_GROUP_DEFAULT both select the
 *               default group "qel"; other numbers come from
 *               Log_LookupGroupNumber).
 * Log() uses LOG_LEVEL_INFO, Warning() LOG_LEVEL_WARNING, both in the
 * default group. LogV(LOG_VERBOSE_LEVEL(n), ...) logs at verbosity n, level
 * word (n + 8) | 0xFE0, so verbosity 1 is 4073.
 *
 * Filter. A record is emitted when its level number is not above the level
 * of its group. A group without a level of its own uses the default group's
 * level; the default group starts at LOG_LEVEL_INFO (5), so verbose records
 * appear only after Log_SetVerbosity(n) or Log_SetLogLevel("qel", n + 8).
 *
 * Outputs. Every emitted record goes to every added output, on the logging
 * thread, before the log call returns, in the order the outputs were added.
 * One log call is one record; its message is the formatted text exactly as
 * given (with its newline, if any), cut at Log_MaxLineLength() bytes.
 * Independently, a record whose level number is not above the standard-error
 * level (Log_SetStderrLevel; default LOG_LEVEL_WARNING) is written, message
 * only, to standard error.
 *
 * Record text fields (see LogRecord): field 1 the time stamp
 * "YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC), field 2 the program name
 * (Log_SetAppName; default: the process's command name), field 3 the name
 * of the logging thread (VThread_CurName). A file output writes each record
 * as "<time> <short>(<nn>)<+> <program> <thread> <message>".
 *
 * Level table (Log_MapByLevel): number, short name, name:
 *   0 Pa panic, 1 Er error, 2 Cr critical, 3 Wa warning, 4 No notice,
 *   5 In info, 6 Vb verbose, 7 Tr trivia, 8 Db debug,
 *   9..24 V1..V16 (verbosity 1..16).
 *
 * Throttling. LogThrottled/WarningThrottled count their calls; call number
 * c (0-based) is logged when Util_Throttle(c) is TRUE: the first 100 calls,
 * then every 100th up to 10000, then every 10000th. Log_DisableThrottling
 * makes every throttled call log (used while panicking).
 *
 * Locking. The log module serialises records with one recursive lock; an
 * output callback may log again on the same thread (the nested record is
 * delivered to every output, the callback must cope with re-entry).
 * Log_SetSkipLocking(TRUE) makes the module stop taking that lock (used by a
 * repeated panic, when the lock may be held by a thread that cannot go on).
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstdarg>
#include <cstddef>

/* Level numbers. */
#define LOG_LEVEL_PANIC    0
#define LOG_LEVEL_ERROR    1
#define LOG_LEVEL_CRITICAL 2
#define LOG_LEVEL_WARNING  3
#define LOG_LEVEL_NOTICE   4
#define LOG_LEVEL_INFO     5
#define LOG_LEVEL_VERBOSE  6
#define LOG_LEVEL_TRIVIA   7
#define LOG_LEVEL_DEBUG    8
#define LOG_LEVEL_MAX      24

#define LOG_LEVEL_MASK     0x1Fu
#define LOG_GROUP_SHIFT    5
#define LOG_GROUP_MASK     0x7Fu
#define LOG_GROUP_DEFAULT  0x7Fu
#define LOG_DEFAULT_GROUP_NAME "qel"

/* Level word of a verbose record of verbosity n (1..16). */
#define LOG_VERBOSE_LEVEL(n) ((uint32)(((n) + 8) | 0xFE0))

/* Level number and group number of a level word. */
#define LOG_LEVEL_NUMBER(word) ((uint32)(word) & LOG_LEVEL_MASK)
#define LOG_LEVEL_GROUP(word) (((uint32)(word) >> LOG_GROUP_SHIFT) & LOG_GROUP_MASK)

/* Returned by Log_GetLogLevel for a group without a level of its own. */
#define LOG_LEVEL_UNSET 0xFFFFFFFFu
/* A standard-error level that lets no record through. */
#define LOG_LEVEL_NONE 0xFFFFFFFEu

/* Flags of Log_NewCustomOutputEx; other bits are refused. */
#define LOG_OUTPUT_FLAG_SYNC      0x2u /* the callback runs on the logging thread */
#define LOG_OUTPUT_FLAG_TIMESTAMP 0x4u /* fill in the time stamp field */

typedef struct LogRecord {
   uint32 levelWord;        /* level word as logged */
   uint32 level;            /* level number 0..24 */
   uint32 group;            /* group number 1..127 (0 is reported as 127) */
   Bool continuation;       /* continues a line the thread's previous record left open */
   const char *timeStamp;   /* field 1: "2024-01-31T12:34:56.789Z", or "" without TIMESTAMP */
   const char *appName;     /* field 2: program name */
   const char *threadName;  /* field 3: logging thread's name */
   size_t messageLen;       /* strlen of the message */
   uint64 timeNS;           /* Hostinfo_SystemTimerNS at logging */
} LogRecord;

typedef struct LogLevelInfo {
   uint32 number;
   const char *shortName;
   const char *name;
} LogLevelInfo;

typedef void (*LogCustomFunc)(const LogRecord *record, const char *message);

typedef struct LogOutput LogOutput;

/* Formatted logging. */
void Log(const char *fmt, ...) PRINTF_DECL(1, 2);
void Warning(const char *fmt, ...) PRINTF_DECL(1, 2);
void LogV(uint32 levelWord, const char *fmt, ...) PRINTF_DECL(2, 3);
void LogVA(uint32 levelWord, const char *fmt, va_list args);

/* Throttled logging over a caller-owned counter (initially 0). */
void LogThrottled(uint64 *throttle, const char *fmt, ...) PRINTF_DECL(2, 3);
void WarningThrottledWithState(uint64 *throttle, const char *fmt, ...) PRINTF_DECL(2, 3);
/* Per call site counter. */
#define WarningThrottled(...)                                                  \
   do {                                                                        \
      static uint64 _logThrottleCount;                                         \
      WarningThrottledWithState(&_logThrottleCount, __VA_ARGS__);              \
   } while (0)
void Log_DisableThrottling(void);

/* Outputs. */
LogOutput *Log_NewCustomOutputEx(const char *name, LogCustomFunc func, uint32 flags);
/*
 * FALSE when NULL or already added. The first output ever added also
 * receives the records logged before it (at most 1024 of them).
 */
Bool Log_AddOutput(LogOutput *output);
Bool Log_RemoveOutput(LogOutput *output);  /* FALSE when not added */
void Log_FreeOutput(LogOutput *output);    /* removes it first when added */
const char *Log_GetOutputName(const LogOutput *output);

/*
 * Opens (creates or truncates) a log file and adds it as an output named
 * appPrefix ("qel"). fileName "-" logs to standard output. Returns the
 * output, or NULL when the file cannot be opened. The file starts with a
 * line naming the product information given by Log_SetProductInfo.
 */
LogOutput *Log_InitWithFileSimpleInt(const char *fileName, const char *appPrefix);
void Log_SetProductInfo(const char *product, const char *version,
                        const char *buildNumber, const char *compileOption);
/* One file per output is kept; nothing to bound. Returns TRUE. */
Bool Log_BoundNumFiles(LogOutput *output, void *nameFunc, void *clientData);

/* Names and levels. */
void Log_SetAppName(const char *name);
const LogLevelInfo *Log_MapByLevel(uint32 levelWord); /* NULL above 24 */
uint32 Log_LookupGroupNumber(const char *groupName);   /* creates the group on first use */
uint32 Log_GetLogLevel(uint32 group);                  /* LOG_LEVEL_UNSET when unset */
Bool Log_SetLogLevel(const char *groupName, uint32 level);
void Log_SetVerbosity(uint32 verbosity);              /* default group: 0 -> 5, n -> n + 8 */
Bool Log_IsLevelEnabled(uint32 levelWord);
void Log_SetStderrLevel(uint32 group, uint32 level);  /* group 0: every group; LOG_LEVEL_NONE: off */
size_t Log_MaxLineLength(void);

/* Panic support. */
void Log_SetSkipLocking(Bool skip);

/* Removes and frees every output and closes the log file. */
void Log_Exit(void);
