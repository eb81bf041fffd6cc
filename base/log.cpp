/*
 * Logging of the base library: level filter, outputs, log file.
 */
#include "base/log.h"

#include "base/hostinfo.h"
#include "base/util.h"
#include "base/vthread.h"

#include <atomic>
#include <string>
#include <vector>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

// Turns a formatted log call into one record and hands it to the added outputs and to standard
// error. The logging calls end in LogVA, which checks the group's level without the lock, formats
// the text and passes it to Deliver; Deliver fills in the LogRecord and runs the outputs under the
// module lock. Records made before the first output exists wait in an early buffer, which
// Log_AddOutput replays. All of this shares the one LogState returned by State().
#define LOG_MAX_OUTPUTS 16
#define LOG_MAX_LINE (128 * 1024)
// Names are stored with snprintf, so a longer one is cut to 63 characters and the terminator.
#define LOG_NAME_SIZE 64
#define LOG_MAX_EARLY 1024

// The file member decides the kind of output: when it is set, records are written there as text
// lines, and when it is NULL, func is called. The added flag mirrors membership in
// LogState::outputs and changes together with that table, which stops an output from being entered
// twice.
struct LogOutput {
   char name[LOG_NAME_SIZE];
   LogCustomFunc func;   /* custom output */
   uint32 flags;
   FILE *file;           /* file output */
   bool ownsFile;
   bool added;
};

namespace {

struct LogGroup {
   char name[LOG_NAME_SIZE];          /* empty: free slot */
   std::atomic<uint32> level{LOG_LEVEL_UNSET};
   std::atomic<uint32> stderrLevel{LOG_LEVEL_UNSET};
};

// Levels and switches are atomic so that the filter can read them without the lock; the output
// table, the names and the early records are changed under it. The lock is recursive because an
// output callback may log or change outputs on the thread that already holds it.
struct LogState {
   std::recursive_mutex lock;
   std::atomic<bool> skipLocking{false};
   std::atomic<bool> throttlingDisabled{false};
   std::atomic<uint32> stderrLevel{LOG_LEVEL_WARNING};
   LogOutput *outputs[LOG_MAX_OUTPUTS] = {};
   uint32 numOutputs = 0;
   LogGroup groups[LOG_GROUP_MASK + 1];
   char appName[LOG_NAME_SIZE];
   char product[4][LOG_NAME_SIZE];   /* name, version, build number, option */
   bool haveProduct = false;

   /*
    * Records logged before the first output was added; the first output
    * added receives them, then the buffer is gone for good.
    */
   struct EarlyRecord {
      // The text pointers inside this copied record refer to memory that may be gone by the
      // replay, such as Deliver's stack buffer, so the strings below keep the text and
      // Log_AddOutput points the record at them.
      LogRecord record;
      std::string message;
      std::string threadName;
      std::string timeStamp;
   };
   std::vector<EarlyRecord> early;
   bool earlyOpen = true;

   LogState()
   {
      snprintf(groups[LOG_GROUP_DEFAULT].name, LOG_NAME_SIZE, "%s",
               LOG_DEFAULT_GROUP_NAME);
      groups[LOG_GROUP_DEFAULT].level.store(LOG_LEVEL_INFO);
      snprintf(appName, sizeof appName, "%s", program_invocation_short_name);
   }
};

LogState &
State()
{
   static LogState *state = new LogState; /* never destroyed: threads log at exit */
   return *state;
}

/* Whether the calling thread's previous record left its line open. */
thread_local bool tlsLineOpen;

/* Takes the module lock unless told not to. */
class LogGuard {
public:
   // The decision is kept in mLocked, so a guard that took the lock still releases it if
   // Log_SetSkipLocking changes the flag meanwhile, and one that did not take it leaves it alone.
   explicit LogGuard(LogState &state)
      : mState(state), mLocked(!state.skipLocking.load())
   {
      if (mLocked) {
         mState.lock.lock();
      }
   }
   ~LogGuard()
   {
      if (mLocked) {
         mState.lock.unlock();
      }
   }
   LogGuard(const LogGuard &) = delete;
   LogGuard &operator=(const LogGuard &) = delete;

private:
   LogState &mState;
   bool mLocked;
};

// Indexed directly by level number, so the rows must stay in order from 0 to LOG_LEVEL_MAX.
const LogLevelInfo gLevelTable[LOG_LEVEL_MAX + 1] = {
   {0, "Pa", "panic"},     {1, "Er", "error"},     {2, "Cr", "critical"},
   {3, "Wa", "warning"},   {4, "No", "notice"},    {5, "In", "info"},
   {6, "Vb", "verbose"},   {7, "Tr", "trivia"},    {8, "Db", "debug"},
   {9, "V1", "verbose1"},  {10, "V2", "verbose2"}, {11, "V3", "verbose3"},
   {12, "V4", "verbose4"}, {13, "V5", "verbose5"}, {14, "V6", "verbose6"},
   {15, "V7", "verbose7"}, {16, "V8", "verbose8"}, {17, "V9", "verbose9"},
   {18, "V10", "verbose10"}, {19, "V11", "verbose11"}, {20, "V12", "verbose12"},
   {21, "V13", "verbose13"}, {22, "V14", "verbose14"}, {23, "V15", "verbose15"},
   {24, "V16", "verbose16"},
};

uint32
GroupOf(uint32 levelWord)
{
   uint32 group = LOG_LEVEL_GROUP(levelWord);
   return group == 0 ? LOG_GROUP_DEFAULT : group;
}

// Five bits can hold 25 to 31, which have no row in gLevelTable; they are lowered to 24 so that
// the result can be used as an index.
uint32
LevelOf(uint32 levelWord)
{
   uint32 level = LOG_LEVEL_NUMBER(levelWord);
   return level > LOG_LEVEL_MAX ? LOG_LEVEL_MAX : level;
}

uint32
GroupLevel(LogState &state, uint32 group)
{
   uint32 level = state.groups[group].level.load(std::memory_order_relaxed);
   if (level == LOG_LEVEL_UNSET) {
      level = state.groups[LOG_GROUP_DEFAULT].level.load(std::memory_order_relaxed);
   }
   return level;
}

// Falls back to the shared standard-error level, not to that of the default group, unlike
// GroupLevel.
uint32
StderrLevel(LogState &state, uint32 group)
{
   uint32 level = state.groups[group].stderrLevel.load(std::memory_order_relaxed);
   return level == LOG_LEVEL_UNSET ? state.stderrLevel.load(std::memory_order_relaxed)
                                   : level;
}

void
FormatTimeStamp(char *buf, size_t size)
{
   struct timespec ts;
   struct tm tm;
   clock_gettime(CLOCK_REALTIME, &ts);
   gmtime_r(&ts.tv_sec, &tm);
   snprintf(buf, size, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
            tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
            (int)(ts.tv_nsec / 1000000));
}

// An info record that continues an open line starts its level field as "In(05)+". No newline is
// added, so the message must bring its own. The flush after each record keeps the file current
// even if the process dies abruptly.
void
WriteFileRecord(LogOutput *output, const LogRecord *record, const char *message)
{
   const LogLevelInfo *info = &gLevelTable[record->level];
   fprintf(output->file, "%s %s(%02u)%s %s %s ", record->timeStamp, info->shortName,
           info->number, record->continuation ? "+" : "", record->appName,
           record->threadName);
   fwrite(message, 1, record->messageLen, output->file);
   fflush(output->file);
}

void
Deliver(LogState &state, uint32 levelWord, const char *message, size_t len)
{
   uint32 group = GroupOf(levelWord);
   uint32 level = LevelOf(levelWord);
   char timeStamp[64];
   FormatTimeStamp(timeStamp, sizeof timeStamp);

   LogRecord record;
   record.levelWord = levelWord;
   record.level = level;
   record.group = group;
   record.timeNS = Hostinfo_SystemTimerNS();
   record.appName = state.appName;
   record.threadName = VThread_CurName();
   record.messageLen = len;

   LogGuard guard(state);
   record.continuation = tlsLineOpen;
   // An empty message leaves the flag as it was. If a thread logs "a", "b\n" and "c\n", only the
   // second is marked as a continuation.
   if (len > 0) {
      tlsLineOpen = message[len - 1] != '\n';
   }

   // Once the buffer is full, further records are not kept for the first output and can reach only
   // standard error.
   if (state.numOutputs == 0 && state.earlyOpen && state.early.size() < LOG_MAX_EARLY) {
      LogState::EarlyRecord e{record, std::string(message, len), record.threadName, timeStamp};
      state.early.push_back(std::move(e));
   }

   /* A callback may add or remove outputs: walk a copy. */
   LogOutput *outputs[LOG_MAX_OUTPUTS];
   uint32 n = state.numOutputs;
   memcpy(outputs, state.outputs, n * sizeof outputs[0]);
   for (uint32 i = 0; i < n; i++) {
      LogOutput *output = outputs[i];
      bool stamped = output->file != NULL || (output->flags & LOG_OUTPUT_FLAG_TIMESTAMP);
      record.timeStamp = stamped ? timeStamp : "";
      if (output->file != NULL) {
         WriteFileRecord(output, &record, message);
      } else {
         output->func(&record, message);
      }
   }
   uint32 stderrLevel = StderrLevel(state, group);
   // LOG_LEVEL_NONE is a huge number that would pass the comparison, so it has to be tested by
   // itself.
   if (stderrLevel != LOG_LEVEL_NONE && level <= stderrLevel) {
      Util_WriteAll(STDERR_FILENO, message, len);
   }
}

// For verbosity 2 the level word is 10 | 0xFE0 = 4074, which splits into group 127 and level 10.
// It is refused while the default group stands at 5 and accepted after Log_SetVerbosity(2). A
// record refused here does not reach standard error either.
bool
Wanted(LogState &state, uint32 levelWord)
{
   uint32 group = GroupOf(levelWord);
   uint32 level = LevelOf(levelWord);
   return level <= GroupLevel(state, group);
}

} // namespace

void
LogVA(uint32 levelWord, const char *fmt, va_list args)
{
   LogState &state = State();
   if (!Wanted(state, levelWord)) {
      return;
   }

   char small[1024];
   va_list copy;
   // Formatting uses up a va_list, and a long message needs a second pass, so each pass works on
   // its own copy.
   va_copy(copy, args);
   int n = vsnprintf(small, sizeof small, fmt, copy);
   va_end(copy);
   if (n < 0) {
      return;
   }
   if ((size_t)n < sizeof small) {
      Deliver(state, levelWord, small, (size_t)n);
      return;
   }
   // The first pass returns the full length without the terminator: 1023 bytes still fit the stack
   // buffer, 1024 go to the heap, and 200000 are cut to 131072.
   size_t len = (size_t)n > LOG_MAX_LINE ? LOG_MAX_LINE : (size_t)n;
   char *big = static_cast<char *>(malloc(len + 1));
   if (big == NULL) {
      // Without heap memory the record still goes out, shortened to the 1023 bytes already
      // formatted.
      Deliver(state, levelWord, small, sizeof small - 1);
      return;
   }
   va_copy(copy, args);
   vsnprintf(big, len + 1, fmt, copy);
   va_end(copy);
   Deliver(state, levelWord, big, len);
   free(big);
}

void
Log(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   LogVA(LOG_LEVEL_INFO, fmt, args);
   va_end(args);
}

void
Warning(const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   LogVA(LOG_LEVEL_WARNING, fmt, args);
   va_end(args);
}

void
LogV(uint32 levelWord, const char *fmt, ...)
{
   va_list args;
   va_start(args, fmt);
   LogVA(levelWord, fmt, args);
   va_end(args);
}

static bool
ThrottlePasses(uint64 *throttle)
{
   // The fetch returns the count before the increment, so the first call sees 0. Threads may share
   // a counter, and it advances even for dropped calls and while throttling is disabled.
   uint64 count = __atomic_fetch_add(throttle, 1, __ATOMIC_RELAXED);
   return State().throttlingDisabled.load() || Util_Throttle(count);
}

void
LogThrottled(uint64 *throttle, const char *fmt, ...)
{
   if (!ThrottlePasses(throttle)) {
      return;
   }
   va_list args;
   va_start(args, fmt);
   LogVA(LOG_LEVEL_INFO, fmt, args);
   va_end(args);
}

void
WarningThrottledWithState(uint64 *throttle, const char *fmt, ...)
{
   if (!ThrottlePasses(throttle)) {
      return;
   }
   va_list args;
   va_start(args, fmt);
   LogVA(LOG_LEVEL_WARNING, fmt, args);
   va_end(args);
}

void
Log_DisableThrottling(void)
{
   State().throttlingDisabled.store(true);
}

Bool
Util_Throttle(uint64 count)
{
   // Count 250 is dropped and 300 passes; 10100 is dropped because from 10000 on only multiples of
   // 10000 count.
   return count < 100 || (count < 10000 && count % 100 == 0) || count % 10000 == 0;
}

/*
 * Outputs.
 */

LogOutput *
Log_NewCustomOutputEx(const char *name, LogCustomFunc func, uint32 flags)
{
   if (name == NULL || func == NULL ||
       (flags & ~(LOG_OUTPUT_FLAG_SYNC | LOG_OUTPUT_FLAG_TIMESTAMP)) != 0) {
      return NULL;
   }
   // Value initialisation leaves file NULL, which marks a custom output. It receives nothing until
   // Log_AddOutput, and Log_FreeOutput releases it.
   LogOutput *output = new LogOutput();
   snprintf(output->name, sizeof output->name, "%s", name);
   output->func = func;
   output->flags = flags;
   return output;
}

Bool
Log_AddOutput(LogOutput *output)
{
   LogState &state = State();
   if (output == NULL) {
      return FALSE;
   }
   LogGuard guard(state);
   if (output->added || state.numOutputs == LOG_MAX_OUTPUTS) {
      return FALSE;
   }
   state.outputs[state.numOutputs++] = output;
   output->added = true;

   if (state.earlyOpen) {
      // The buffer is closed and emptied before the replay, because a callback may log again. The
      // output is already in the table by then, so such a nested record reaches it directly
      // instead of joining the list being walked.
      state.earlyOpen = false;
      std::vector<LogState::EarlyRecord> early;
      early.swap(state.early);
      for (LogState::EarlyRecord &e : early) {
         bool stamped = output->file != NULL || (output->flags & LOG_OUTPUT_FLAG_TIMESTAMP);
         e.record.timeStamp = stamped ? e.timeStamp.c_str() : "";
         e.record.threadName = e.threadName.c_str();
         if (output->file != NULL) {
            WriteFileRecord(output, &e.record, e.message.c_str());
         } else {
            output->func(&e.record, e.message.c_str());
         }
      }
   }
   return TRUE;
}

Bool
Log_RemoveOutput(LogOutput *output)
{
   LogState &state = State();
   if (output == NULL) {
      return FALSE;
   }
   LogGuard guard(state);
   for (uint32 i = 0; i < state.numOutputs; i++) {
      if (state.outputs[i] == output) {
         // Closing the gap, rather than moving the last entry into it, preserves the order in
         // which the remaining outputs receive records.
         memmove(&state.outputs[i], &state.outputs[i + 1],
                 (state.numOutputs - i - 1) * sizeof state.outputs[0]);
         state.numOutputs--;
         output->added = false;
         return TRUE;
      }
   }
   return FALSE;
}

void
Log_FreeOutput(LogOutput *output)
{
   if (output == NULL) {
      return;
   }
   Log_RemoveOutput(output);
   if (output->file != NULL && output->ownsFile) {
      fclose(output->file);
   }
   delete output;
}

const char *
Log_GetOutputName(const LogOutput *output)
{
   return output != NULL ? output->name : NULL;
}

// The values appear only in the heading of log files opened afterwards, so this has to come before
// Log_InitWithFileSimpleInt. A NULL field is stored as an empty string.
void
Log_SetProductInfo(const char *product, const char *version, const char *buildNumber,
                   const char *compileOption)
{
   LogState &state = State();
   LogGuard guard(state);
   const char *fields[4] = {product, version, buildNumber, compileOption};
   for (int i = 0; i < 4; i++) {
      snprintf(state.product[i], LOG_NAME_SIZE, "%s", fields[i] != NULL ? fields[i] : "");
   }
   state.haveProduct = true;
}

/*
 * Opens a log file for writing without following a symbolic link and only
 * when it is a regular file of ours: log files live in shared directories
 * such as /tmp.
 */
static FILE *
OpenLogFile(const char *fileName)
{
   // O_TRUNC is left out on purpose: the file is emptied only after the checks below, so a file
   // that fails them keeps its contents.
   int fd = open(fileName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
   if (fd < 0) {
      return NULL;
   }
   struct stat st;
   if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
       ftruncate(fd, 0) != 0) {
      close(fd);
      return NULL;
   }
   FILE *file = fdopen(fd, "w");
   if (file == NULL) {
      close(fd);
   }
   return file;
}

LogOutput *
Log_InitWithFileSimpleInt(const char *fileName, const char *appPrefix)
{
   if (fileName == NULL) {
      return NULL;
   }
   bool toStdout = strcmp(fileName, "-") == 0;
   FILE *file = toStdout ? stdout : OpenLogFile(fileName);
   if (file == NULL) {
      return NULL;
   }
   LogOutput *output = new LogOutput();
   snprintf(output->name, sizeof output->name, "%s",
            appPrefix != NULL ? appPrefix : "file");
   output->flags = LOG_OUTPUT_FLAG_SYNC | LOG_OUTPUT_FLAG_TIMESTAMP;
   output->file = file;
   // Standard output belongs to the process, so Log_FreeOutput must not close it.
   output->ownsFile = !toStdout;

   LogState &state = State();
   {
      // The heading is written before the output is added, since adding it may replay early
      // records and these have to follow the heading. The guard keeps the names from changing
      // while they are printed.
      LogGuard guard(state);
      if (state.haveProduct) {
         fprintf(file, "Log for %s version=%s build=%s option=%s\n", state.product[0],
                 state.product[1], state.product[2], state.product[3]);
      } else {
         fprintf(file, "Log for %s\n", state.appName);
      }
      fflush(file);
   }
   if (!Log_AddOutput(output)) {
      Log_FreeOutput(output);
      return NULL;
   }
   return output;
}

Bool
Log_BoundNumFiles(LogOutput *output, void *nameFunc, void *clientData)
{
   UNUSED_PARAM(output);
   UNUSED_PARAM(nameFunc);
   UNUSED_PARAM(clientData);
   return TRUE;
}

/*
 * Names and levels.
 */

void
Log_SetAppName(const char *name)
{
   LogState &state = State();
   LogGuard guard(state);
   snprintf(state.appName, sizeof state.appName, "%s", name != NULL ? name : "");
}

const LogLevelInfo *
Log_MapByLevel(uint32 levelWord)
{
   uint32 level = LOG_LEVEL_NUMBER(levelWord);
   return level > LOG_LEVEL_MAX ? NULL : &gLevelTable[level];
}

uint32
Log_LookupGroupNumber(const char *groupName)
{
   LogState &state = State();
   if (groupName == NULL || groupName[0] == '\0') {
      return LOG_GROUP_DEFAULT;
   }
   LogGuard guard(state);
   uint32 freeSlot = 0;
   for (uint32 g = 1; g <= LOG_GROUP_MASK; g++) {
      // Stored names hold at most 63 characters, so only that many are compared; otherwise a
      // longer name would miss its own entry and take a new slot on each call. Two names that
      // differ only later share a group.
      if (strncmp(state.groups[g].name, groupName, LOG_NAME_SIZE - 1) == 0) {
         return g;
      }
      if (freeSlot == 0 && g != LOG_GROUP_DEFAULT && state.groups[g].name[0] == '\0') {
         freeSlot = g;
      }
   }
   if (freeSlot == 0) {
      return LOG_GROUP_DEFAULT; /* table full */
   }
   snprintf(state.groups[freeSlot].name, LOG_NAME_SIZE, "%s", groupName);
   return freeSlot;
}

uint32
Log_GetLogLevel(uint32 group)
{
   // Reports the group's own setting, not the level in effect: a group that follows the default
   // group gives LOG_LEVEL_UNSET.
   if (group == 0) {
      group = LOG_GROUP_DEFAULT;
   }
   if (group > LOG_GROUP_MASK) {
      return LOG_LEVEL_UNSET;
   }
   return State().groups[group].level.load();
}

Bool
Log_SetLogLevel(const char *groupName, uint32 level)
{
   // This also refuses LOG_LEVEL_UNSET, so a group given its own level cannot go back to following
   // the default group through this call. A NULL or empty name sets the default group.
   if (level > LOG_LEVEL_MAX) {
      return FALSE;
   }
   uint32 group = Log_LookupGroupNumber(groupName);
   State().groups[group].level.store(level);
   return TRUE;
}

void
Log_SetVerbosity(uint32 verbosity)
{
   // Verbosity 3 gives level 11, while 20 would give 28 and is lowered to 24.
   uint32 level = verbosity == 0 ? LOG_LEVEL_INFO : verbosity + 8;
   if (level > LOG_LEVEL_MAX) {
      level = LOG_LEVEL_MAX;
   }
   State().groups[LOG_GROUP_DEFAULT].level.store(level);
}

Bool
Log_IsLevelEnabled(uint32 levelWord)
{
   return Wanted(State(), levelWord);
}

// Group 0 sets the shared level, which applies to groups without a standard-error level of their
// own. Storing LOG_LEVEL_UNSET for a single group makes it follow the shared level again. Group
// numbers above 127 are ignored.
void
Log_SetStderrLevel(uint32 group, uint32 level)
{
   LogState &state = State();
   if (group == 0) {
      state.stderrLevel.store(level);
   } else if (group <= LOG_GROUP_MASK) {
      state.groups[group].stderrLevel.store(level);
   }
}

size_t
Log_MaxLineLength(void)
{
   return LOG_MAX_LINE;
}

void
Log_SetSkipLocking(Bool skip)
{
   State().skipLocking.store(skip != FALSE);
}

// Frees the added outputs, so callers must not use or free them afterwards. It walks a copy
// because each Log_FreeOutput shifts the table, and it lets go of the lock first because that call
// takes it for itself.
void
Log_Exit(void)
{
   LogState &state = State();
   LogOutput *outputs[LOG_MAX_OUTPUTS];
   uint32 n;
   {
      LogGuard guard(state);
      n = state.numOutputs;
      memcpy(outputs, state.outputs, n * sizeof outputs[0]);
   }
   for (uint32 i = 0; i < n; i++) {
      Log_FreeOutput(outputs[i]);
   }
}
