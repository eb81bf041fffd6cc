/*
 * Drives the logger through its calls and checks what reaches its outputs. LogTest adds a
 * synchronous output whose callback, Collect, copies each record into the global gSeen, which the
 * tests then compare with what they logged; LogFileTest writes to files in a temporary directory
 * instead. Levels and outputs outlive a single call, so both fixtures silence standard error
 * first, then call Log_Exit and restore the standard error level at the end.
 */
#include "base/log.h"

#include "base/util.h"
#include "base/vthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Holds its own copies of the record's texts, because the tests compare them after the callback
// has returned.
struct Seen {
   uint32 levelWord;
   uint32 level;
   uint32 group;
   Bool continuation;
   std::string timeStamp;
   std::string appName;
   std::string threadName;
   std::string message;
};

// Shared by all outputs that use Collect, so one message sent to two of them appears twice. It has
// no lock, so it relies on the logger calling Collect for one record at a time.
std::vector<Seen> gSeen;

/* "YYYY-MM-DDTHH:MM:SS.mmmZ" */
bool
IsTimeStamp(const std::string &text)
{
   const char *shape = "dddd-dd-ddTdd:dd:dd.dddZ";
   if (text.size() != strlen(shape)) {
      return false;
   }
   for (size_t i = 0; i < text.size(); i++) {
      // A d in the shape stands for one digit and other characters must match exactly. The cast is
      // needed because isdigit is undefined for negative char values.
      if (shape[i] == 'd' ? !isdigit((unsigned char)text[i]) : text[i] != shape[i]) {
         return false;
      }
   }
   return true;
}

void
Collect(const LogRecord *record, const char *message)
{
   // The length must agree with the terminator, so the message holds no NUL before its end.
   EXPECT_EQ(strlen(message), record->messageLen);
   gSeen.push_back({record->levelWord, record->level, record->group, record->continuation,
                    record->timeStamp, record->appName, record->threadName,
                    std::string(message, record->messageLen)});
}

class LogTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      gSeen.clear();
      Log_SetStderrLevel(0, LOG_LEVEL_NONE);
      Log_SetVerbosity(0);
      // The tests read gSeen right after logging, so the callback has to run before the log call
      // returns.
      mOut = Log_NewCustomOutputEx("test", Collect, LOG_OUTPUT_FLAG_SYNC);
      ASSERT_NE(mOut, nullptr);
      ASSERT_TRUE(Log_AddOutput(mOut));
   }
   void TearDown() override
   {
      Log_Exit();
      Log_SetVerbosity(0);
      Log_SetStderrLevel(0, LOG_LEVEL_WARNING);
   }
   LogOutput *mOut = nullptr;
};

TEST(LogLevelWord, VerboseLevelWordAndItsParts)
{
   // Verbose level n has number 8 + n, combined with the default group's bits 0xFE0 (4064): level
   // 1 gives 4064 + 9 = 4073, and level 15 gives number 23.
   EXPECT_EQ(LOG_VERBOSE_LEVEL(1), 4073u);
   EXPECT_EQ(LOG_LEVEL_NUMBER(4073u), 9u);
   EXPECT_EQ(LOG_LEVEL_GROUP(4073u), LOG_GROUP_DEFAULT);
   EXPECT_EQ(LOG_VERBOSE_LEVEL(15), (uint32)(23 | 0xFE0));
}

TEST_F(LogTest, OutputReceivesEveryRecordWithItsLevel)
{
   // Verbosity 2 admits verbose levels 1 and 2 but not 3, so six of the seven messages arrive.
   Log_SetVerbosity(2);
   Log("info %d\n", 1);
   Warning("warn %s\n", "w");
   LogV(LOG_LEVEL_ERROR, "error\n");
   LogV(LOG_LEVEL_PANIC, "panic\n");
   LogV(LOG_VERBOSE_LEVEL(1), "v1\n");
   LogV(LOG_VERBOSE_LEVEL(2), "v2\n");
   LogV(LOG_VERBOSE_LEVEL(3), "v3 is filtered\n");

   struct Expected {
      uint32 levelWord;
      uint32 level;
      const char *message;
   };
   const Expected expected[] = {
      {LOG_LEVEL_INFO, 5, "info 1\n"},      {LOG_LEVEL_WARNING, 3, "warn w\n"},
      {LOG_LEVEL_ERROR, 1, "error\n"},      {LOG_LEVEL_PANIC, 0, "panic\n"},
      {4073, 9, "v1\n"},                    {4074, 10, "v2\n"},
   };
   ASSERT_EQ(gSeen.size(), ARRAYSIZE(expected));
   for (size_t i = 0; i < ARRAYSIZE(expected); i++) {
      SCOPED_TRACE(expected[i].message);
      EXPECT_EQ(gSeen[i].levelWord, expected[i].levelWord);
      EXPECT_EQ(gSeen[i].level, expected[i].level);
      // Words such as LOG_LEVEL_INFO carry no group bits, yet their records report the default
      // group, while levelWord keeps the value that was passed.
      EXPECT_EQ(gSeen[i].group, LOG_GROUP_DEFAULT);
      EXPECT_EQ(gSeen[i].message, expected[i].message);
      EXPECT_EQ(gSeen[i].threadName, VThread_CurName());
   }
}

TEST_F(LogTest, VerbosityOneRecordAppearsOnlyWhenEnabled)
{
   LogV(4073, "hidden\n");
   EXPECT_FALSE(Log_IsLevelEnabled(4073));
   Log_SetVerbosity(1);
   EXPECT_TRUE(Log_IsLevelEnabled(4073));
   EXPECT_FALSE(Log_IsLevelEnabled(LOG_VERBOSE_LEVEL(2)));
   LogV(4073, "shown\n");
   LogV(LOG_VERBOSE_LEVEL(2), "too verbose\n");
   Log_SetVerbosity(0);
   LogV(4073, "hidden again\n");
   /* The default group's level does the same. */
   ASSERT_TRUE(Log_SetLogLevel("qel", 9));
   LogV(4073, "by level\n");
   // Five messages were sent. Only the one at verbosity 1 and the one after the default group's
   // level was raised to 9 get through.
   ASSERT_EQ(gSeen.size(), 2u);
   EXPECT_EQ(gSeen[0].message, "shown\n");
   EXPECT_EQ(gSeen[1].message, "by level\n");
}

TEST_F(LogTest, GroupLevels)
{
   uint32 group = Log_LookupGroupNumber("qsvga");
   ASSERT_NE(group, 0u);
   ASSERT_NE(group, LOG_GROUP_DEFAULT);
   EXPECT_EQ(Log_LookupGroupNumber("qsvga"), group);
   EXPECT_NE(Log_LookupGroupNumber("qelMouse"), group);
   EXPECT_EQ(Log_LookupGroupNumber("qel"), LOG_GROUP_DEFAULT);
   // A new group has no level of its own and follows the default group until one is set. Group 0
   // reads as the default group.
   EXPECT_EQ(Log_GetLogLevel(group), LOG_LEVEL_UNSET);
   EXPECT_EQ(Log_GetLogLevel(LOG_GROUP_DEFAULT), (uint32)LOG_LEVEL_INFO);
   EXPECT_EQ(Log_GetLogLevel(0), (uint32)LOG_LEVEL_INFO);

   // A level word holds the level number in its low bits and the group above them.
   uint32 v1InGroup = 9 | (group << LOG_GROUP_SHIFT);
   LogV(v1InGroup, "group follows the default\n");
   Log_SetVerbosity(1);
   LogV(v1InGroup, "group follows the default, on\n");
   Log_SetVerbosity(0);
   // The group's own level now decides: 9 passes under 12 although the default group still drops
   // 4073, and is dropped again once the level is 5. Level 25 is above the highest number, 24, and
   // is refused.
   ASSERT_TRUE(Log_SetLogLevel("qsvga", 12));
   EXPECT_EQ(Log_GetLogLevel(group), 12u);
   LogV(v1InGroup, "group on by itself\n");
   LogV(4073, "default still off\n");
   ASSERT_TRUE(Log_SetLogLevel("qsvga", 5));
   LogV(v1InGroup, "group off again\n");
   EXPECT_FALSE(Log_SetLogLevel("qsvga", 25));

   ASSERT_EQ(gSeen.size(), 2u);
   EXPECT_EQ(gSeen[0].message, "group follows the default, on\n");
   EXPECT_EQ(gSeen[1].message, "group on by itself\n");
   EXPECT_EQ(gSeen[1].group, group);
   EXPECT_EQ(gSeen[1].level, 9u);
}

TEST_F(LogTest, LevelTable)
{
   struct Row {
      uint32 levelWord;
      uint32 number;
      const char *shortName;
   };
   const Row rows[] = {
      {0, 0, "Pa"},  {1, 1, "Er"},     {3, 3, "Wa"},     {4, 4, "No"},
      {5, 5, "In"},  {8, 8, "Db"},     {9, 9, "V1"},     {23, 23, "V15"},
      {24, 24, "V16"}, {4073, 9, "V1"}, {4074, 10, "V2"},
   };
   // The lookup ignores the group bits: 4073 finds the same row as 9.
   for (const Row &r : rows) {
      const LogLevelInfo *info = Log_MapByLevel(r.levelWord);
      ASSERT_NE(info, nullptr) << r.levelWord;
      EXPECT_EQ(info->number, r.number);
      EXPECT_STREQ(info->shortName, r.shortName);
   }
   EXPECT_EQ(Log_MapByLevel(25), nullptr);
   EXPECT_EQ(Log_MapByLevel(31 | 0xFE0), nullptr);
   /* Level numbers above 24 are logged at 24. */
   Log_SetLogLevel("qel", 24);
   LogV(31, "clamped\n");
   ASSERT_EQ(gSeen.size(), 1u);
   EXPECT_EQ(gSeen[0].level, 24u);
}

TEST_F(LogTest, ContinuationFlagMarksTheRestOfAnOpenLine)
{
   Log("Command line:");
   Log(" \"%s\"", "a");
   Log(" \"%s\"\n", "b");
   Log("next\n");
   Log("%s", "");
   Log("after empty\n");
   ASSERT_EQ(gSeen.size(), 6u);
   // A line stays open until a message ends in a newline, so the second and third calls continue
   // the first. The empty message after a finished line neither continues a line nor opens one.
   const Bool expected[] = {FALSE, TRUE, TRUE, FALSE, FALSE, FALSE};
   for (size_t i = 0; i < gSeen.size(); i++) {
      EXPECT_EQ(gSeen[i].continuation, expected[i]) << i;
   }
   /* Lines are per thread. */
   Log("open");
   // This thread's line is still open, but the other thread's first record must not count as its
   // continuation.
   std::thread other([] { Log("other thread\n"); });
   other.join();
   EXPECT_FALSE(gSeen.back().continuation);
   // Closes the open line, so that a later record on this thread does not count as its
   // continuation.
   Log("\n");
}

TEST_F(LogTest, TextFieldsOfARecord)
{
   Log_SetAppName("renderjail-test");
   // Both outputs use Collect, so the one message below is stored twice: first from mOut without a
   // time stamp, then from this output with one.
   LogOutput *stamped = Log_NewCustomOutputEx("stamped", Collect,
                                              LOG_OUTPUT_FLAG_SYNC | LOG_OUTPUT_FLAG_TIMESTAMP);
   ASSERT_TRUE(Log_AddOutput(stamped));
   std::thread worker([] {
      // The name is set on the worker, so finding it in the record shows that the logging thread's
      // name is used.
      VThread_SetName("worker");
      Log("hello\n");
   });
   worker.join();
   ASSERT_EQ(gSeen.size(), 2u);
   EXPECT_EQ(gSeen[0].timeStamp, "");
   EXPECT_TRUE(IsTimeStamp(gSeen[1].timeStamp)) << gSeen[1].timeStamp;
   for (const Seen &s : gSeen) {
      EXPECT_EQ(s.appName, "renderjail-test");
      EXPECT_EQ(s.threadName, "worker");
   }
}

TEST_F(LogTest, LongMessagesAreWholeUpToTheLineLimit)
{
   std::string seventyK(70000, 'm');
   Log("%s", seventyK.c_str());
   // The first message, 70000 bytes, must arrive whole. This one exceeds the limit by 100 bytes
   // and a newline, and is cut to exactly Log_MaxLineLength() bytes.
   std::string tooLong(Log_MaxLineLength() + 100, 'x');
   Log("%s\n", tooLong.c_str());
   ASSERT_EQ(gSeen.size(), 2u);
   EXPECT_EQ(gSeen[0].message, seventyK);
   EXPECT_EQ(gSeen[1].message.size(), Log_MaxLineLength());
}

TEST_F(LogTest, OutputsAreAddedRemovedAndChecked)
{
   // Creation fails without a callback, without a name, or with the flag value 0x1.
   EXPECT_EQ(Log_NewCustomOutputEx("x", NULL, LOG_OUTPUT_FLAG_SYNC), nullptr);
   EXPECT_EQ(Log_NewCustomOutputEx(NULL, Collect, LOG_OUTPUT_FLAG_SYNC), nullptr);
   EXPECT_EQ(Log_NewCustomOutputEx("x", Collect, 0x1), nullptr);
   EXPECT_FALSE(Log_AddOutput(mOut)); /* already added */
   EXPECT_FALSE(Log_AddOutput(NULL));
   EXPECT_STREQ(Log_GetOutputName(mOut), "test");

   LogOutput *second = Log_NewCustomOutputEx("second", Collect, 6);
   ASSERT_TRUE(Log_AddOutput(second));
   Log("twice\n");
   // One message reaches two outputs and gives two records; after the removal the next message
   // adds only one, which makes three.
   EXPECT_EQ(gSeen.size(), 2u);
   EXPECT_TRUE(Log_RemoveOutput(second));
   EXPECT_FALSE(Log_RemoveOutput(second));
   Log("once\n");
   EXPECT_EQ(gSeen.size(), 3u);
   // Once removed, the output is freed by the test.
   Log_FreeOutput(second);
}

// An output that logs from inside its own callback. The nested message comes back here, but its
// text differs and depth is no longer 0, so the recursion ends after one step. The counter is per
// thread, so threads do not affect each other.
void
LogAgain(const LogRecord *record, const char *message)
{
   (void)record;
   static thread_local int depth;
   if (depth == 0 && strcmp(message, "outer\n") == 0) {
      depth++;
      Log("nested\n");
      depth--;
   }
}

TEST_F(LogTest, OutputMayLogOnItsOwnThread)
{
   LogOutput *again = Log_NewCustomOutputEx("again", LogAgain, LOG_OUTPUT_FLAG_SYNC);
   ASSERT_TRUE(Log_AddOutput(again));
   Log("outer\n");
   ASSERT_EQ(gSeen.size(), 2u);
   // The outer record reaches mOut, which was added first, before the other callback logs the
   // nested one.
   EXPECT_EQ(gSeen[0].message, "outer\n");
   EXPECT_EQ(gSeen[1].message, "nested\n");
}

TEST_F(LogTest, ConcurrentLoggersLoseNoRecord)
{
   const int threads = 4, perThread = 500;
   std::vector<std::thread> pool;
   for (int t = 0; t < threads; t++) {
      pool.emplace_back([t] {
         for (int i = 0; i < perThread; i++) {
            Log("t%d %d\n", t, i);
         }
      });
   }
   for (auto &th : pool) {
      th.join();
   }
   // Four threads with 500 messages each must leave 2000 records.
   EXPECT_EQ(gSeen.size(), (size_t)(threads * perThread));
}

TEST_F(LogTest, ThrottledLogging)
{
   struct Case {
      uint64 count;
      Bool logged;
   };
   const Case cases[] = {
      {0, TRUE},      {99, TRUE},     {100, TRUE},    {101, FALSE},
      {9900, TRUE},   {9999, FALSE},  {10000, TRUE},  {10001, FALSE},
      {20000, TRUE},  {123456, FALSE},
   };
   for (const Case &c : cases) {
      EXPECT_EQ(Util_Throttle(c.count), c.logged) << c.count;
   }

   uint64 throttle = 0;
   for (int i = 0; i < 250; i++) {
      LogThrottled(&throttle, "pool limit %d\n", i);
   }
   // The counter advances on every call, logged or not. Counts 0 to 100 are logged, which makes
   // 101 records, and 200 is the only later one below 250, hence 102.
   EXPECT_EQ(throttle, 250u);
   ASSERT_EQ(gSeen.size(), 102u);
   EXPECT_EQ(gSeen[100].message, "pool limit 100\n");
   EXPECT_EQ(gSeen[101].message, "pool limit 200\n");

   gSeen.clear();
   for (int i = 0; i < 150; i++) {
      WarningThrottled("site %d\n", i); /* one counter for this line */
   }
   // Counts 0 to 100 of the 150 calls are logged; 101 to 149 are not.
   ASSERT_EQ(gSeen.size(), 101u);
   EXPECT_EQ(gSeen[0].level, (uint32)LOG_LEVEL_WARNING);
}

TEST_F(LogTest, StandardErrorGetsRecordsUpToItsLevel)
{
   // Lower numbers are more severe: warning (3) and error (1) are within the limit, info (5) is
   // not.
   Log_SetStderrLevel(0, LOG_LEVEL_WARNING);
   testing::internal::CaptureStderr();
   Warning("to stderr\n");
   Log("not to stderr\n");
   LogV(LOG_LEVEL_ERROR, "error to stderr\n");
   std::string err = testing::internal::GetCapturedStderr();
   EXPECT_EQ(err, "to stderr\nerror to stderr\n");

   /* A group of its own. */
   uint32 group = Log_LookupGroupNumber("qelFrame");
   // The group's own limit admits its info record, while the default group stays at warning and
   // drops the second message.
   Log_SetStderrLevel(group, LOG_LEVEL_INFO);
   testing::internal::CaptureStderr();
   LogV(LOG_LEVEL_INFO | (group << LOG_GROUP_SHIFT), "frame info\n");
   Log("default info\n");
   err = testing::internal::GetCapturedStderr();
   EXPECT_EQ(err, "frame info\n");
   // TearDown resets only group 0, so this group's limit has to be undone here or it would carry
   // over into later tests.
   Log_SetStderrLevel(group, LOG_LEVEL_UNSET);
}

class LogFileTest : public ::testing::Test {
protected:
   void SetUp() override
   {
      // mkdtemp fills in the X characters in place, so the template must be a writable array.
      char dirTemplate[] = "/tmp/rjlogXXXXXX";
      ASSERT_NE(mkdtemp(dirTemplate), nullptr);
      mDir = dirTemplate;
      Log_SetStderrLevel(0, LOG_LEVEL_NONE);
   }
   void TearDown() override
   {
      // The logger is shut down before the directory holding its files is deleted.
      Log_Exit();
      Log_SetStderrLevel(0, LOG_LEVEL_WARNING);
      std::string cmd = "rm -rf " + mDir;
      ASSERT_EQ(system(cmd.c_str()), 0);
   }
   // Reads the whole file, also while the logger still has it as an output. A file that cannot be
   // opened gives an empty string.
   static std::string Read(const std::string &path)
   {
      std::ifstream in(path);
      std::stringstream ss;
      ss << in.rdbuf();
      return ss.str();
   }
   std::string mDir;
};

TEST_F(LogFileTest, FileHoldsHeaderThenPrefixedRecords)
{
   std::string path = mDir + "/qelSandbox.log";
   {
      // Existing contents must be replaced: the header is expected at position 0, and nothing may
      // follow the last record.
      std::ofstream old(path);
      old << "old contents\n";
   }
   Log_SetAppName("rj");
   Log_SetProductInfo("renderjail", "1.0.0", "24601", "debug");
   LogOutput *out = Log_InitWithFileSimpleInt(path.c_str(), "qel");
   ASSERT_NE(out, nullptr);
   EXPECT_STREQ(Log_GetOutputName(out), "qel");
   EXPECT_TRUE(Log_BoundNumFiles(out, NULL, NULL));
   VThread_SetName("main");
   Log("first\n");
   Warning("part");
   Warning(" two\n");
   std::string text = Read(path);
   /* Header, then each record as "<time> <short>(<nn>)<+> <program> <thread> <message>". */
   const std::string header = "Log for renderjail version=1.0.0 build=24601 option=debug\n";
   ASSERT_EQ(text.compare(0, header.size(), header), 0) << text;
   std::string rest = text.substr(header.size());
   // The message "part" has no newline and none is added, so the next record's time stamp follows
   // it directly in the file. The + marks that record as a continuation.
   const char *records[] = {" In(05) rj main first\n", " Wa(03) rj main part",
                            " Wa(03)+ rj main  two\n"};
   for (const char *record : records) {
      ASSERT_GE(rest.size(), 24u) << text;
      // A time stamp is 24 characters long. Each pass checks one stamp and one record, then cuts
      // both off, so the text left at the end must be empty.
      EXPECT_TRUE(IsTimeStamp(rest.substr(0, 24))) << text;
      ASSERT_EQ(rest.compare(24, strlen(record), record), 0) << text;
      rest = rest.substr(24 + strlen(record));
   }
   EXPECT_EQ(rest, "");
}

TEST_F(LogFileTest, NewFileIsPrivateAndLinksAreRefused)
{
   std::string path = mDir + "/fresh.log";
   ASSERT_NE(Log_InitWithFileSimpleInt(path.c_str(), "qel"), nullptr);
   struct stat st;
   ASSERT_EQ(stat(path.c_str(), &st), 0);
   // Only the owner may read and write a new log file.
   EXPECT_EQ(st.st_mode & 0777, 0600u);
   Log_Exit();

   std::string target = mDir + "/target";
   {
      std::ofstream t(target);
      t << "keep\n";
   }
   std::string link = mDir + "/link.log";
   ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
   // Opening through a symbolic link must fail, and the target must keep its contents, so it may
   // not be truncated on the way.
   EXPECT_EQ(Log_InitWithFileSimpleInt(link.c_str(), "qel"), nullptr);
   EXPECT_EQ(Read(target), "keep\n");
   EXPECT_EQ(Log_InitWithFileSimpleInt(mDir.c_str(), "qel"), nullptr); /* a directory */
   // A path whose parent directory does not exist fails as well: no directories are created.
   EXPECT_EQ(Log_InitWithFileSimpleInt((mDir + "/no/such/dir.log").c_str(), "qel"), nullptr);
}

} // namespace
