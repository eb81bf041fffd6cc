/*
 * The launcher daemon's pieces in-process: command line, settings, the log
 * file and its output, kernel-log lines, argument vectors, control groups,
 * spawning and the renderer paths.
 */
#include "apps/jailKeeper/jailKeeper.h"

#include "base/backdoor.h"
#include "base/preference.h"
#include "tests/jailkeeper/jkTest.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace jktest;

namespace {

/* An endpoint that takes every request and answers "1 ". */
std::vector<std::string> gSent;
std::string gPending;

// Starts from plain success and ORs in further bits by command. The send-size step answers with
// the HB bit, so the request's bytes come through RecordingHbOut. The receive-size step also
// announces data and its length. Any other command gets bare success, which keeps the exchange
// moving without a real hypervisor.
void
RecordingCall(BackdoorProto *bp)
{
   bp->status = BDOOR_STATUS_SUCCESS;
   switch (bp->command) {
   case BDOOR_MSG_SENDSIZE:
      gPending.clear();
      bp->status |= BDOOR_STATUS_HB;
      break;
   case BDOOR_MSG_RECVSIZE:
      bp->status |= BDOOR_STATUS_DATA | BDOOR_STATUS_HB;
      // The announced reply length has to match what RecordingHbIn delivers: "1 " is two bytes,
      // with no terminator counted.
      bp->value = 2;
      break;
   default:
      break;
   }
}

// Stores one string per transfer, so the size of gSent counts the requests and its order is the
// order of sending. The length comes from size, because the bytes need not end in a NUL.
void
RecordingHbOut(BackdoorProto *bp, const uint8 *data, uint32 size)
{
   gSent.emplace_back((const char *)data, size);
   bp->status = BDOOR_STATUS_SUCCESS;
}

void
RecordingHbIn(BackdoorProto *bp, uint8 *data, uint32 size)
{
   // Copies no more than the caller's size, so a one-byte buffer would get just "1". No terminator
   // is written.
   memcpy(data, "1 ", size < 2 ? size : 2);
   bp->status = BDOOR_STATUS_SUCCESS;
}

const BackdoorOps kRecording = { RecordingCall, RecordingHbOut, RecordingHbIn };

// Puts every test on the same footing: no preferences, fresh daemon state, an empty request list
// and the recording endpoint in place of the real one. Tests call Parse and Settings to add what
// they need. Both of these add to the preferences without clearing them, so a test that loops over
// cases calls Preference_Exit itself between rows.
class JailKeeper : public ::testing::Test {
protected:
   void SetUp() override
   {
      Preference_Exit();
      JailKeeper_ResetState();
      gSent.clear();
      previous = Backdoor_SetOps(&kRecording);
   }
   void TearDown() override
   {
      // The log is closed while the recording endpoint is still installed, so no line of this test
      // goes to the restored one. This also runs for tests that never opened the log or closed it
      // already.
      JailKeeper_CloseLog();
      JailKeeper_ResetState();
      Preference_Exit();
      Backdoor_SetOps(previous);
   }

   // Builds a writable argv from the words. The program name is inserted before any pointer is
   // taken, since the insertion moves the strings and would leave earlier pointers dangling.
   void Parse(std::vector<std::string> args)
   {
      args.insert(args.begin(), "jailKeeper");
      std::vector<char *> argv;
      for (std::string &a : args) {
         argv.push_back(&a[0]);
      }
      // The closing null pointer follows the C convention for argv and is not part of the count,
      // which is taken from args and not from argv.
      argv.push_back(nullptr);
      JailKeeper_ParseCommandLine((int)args.size(), argv.data());
   }

   /* Settings with the root folder at the temp folder. */
   void Settings(std::vector<std::string> sets = {})
   {
      // Added after the test's own settings, so the root folder is set last. Paths that go through
      // JailKeeper_SystemPath then land in the temp folder and not on the machine's real system
      // files.
      sets.push_back("jailKeeper.rootDir=" + dir.Path());
      for (const std::string &s : sets) {
         // A failed assertion here leaves this helper, not the calling test. The settings are then
         // not read again, and the test goes on with whatever the state held before.
         ASSERT_TRUE(Preference_SetFromString(s.c_str(), TRUE)) << s;
      }
      JailKeeper_ReadSettings();
   }

   TempDir dir;
   // Holds the endpoint found at SetUp, so that TearDown can put it back for tests outside this
   // fixture.
   const BackdoorOps *previous = nullptr;
};

/* ---- command line and settings ---- */

TEST_F(JailKeeper, CommandLineSetsPreferencesAndTakesOnePuxName)
{
   // Gives both spellings of the option, a separate word and one joined with '=', on either side
   // of the bare word. The bare word must be taken as the puxName whether or not options follow
   // it.
   Parse({ "--set", "jailKeeper.kovBuild=42", "bundle", "--set=jailKeeper.kovVersion=9.1" });
   EXPECT_STREQ(JailKeeper_State()->puxName, "bundle");
   // Parsing leaves the values in the preferences; they show up in the settings once these are
   // read.
   JailKeeper_ReadSettings();
   EXPECT_STREQ(JailKeeper_State()->settings.kovBuild, "42");
   EXPECT_STREQ(JailKeeper_State()->settings.kovVersion, "9.1");
}

TEST_F(JailKeeper, CommandLineMisuseEndsTheProcess)
{
   // The death checks run their statement in a child process. The "first" taken there does not
   // reach this process, so the next two checks again start without a puxName. A trailing "--set"
   // with no value ends the same way as an unknown option.
   EXPECT_DEATH(Parse({ "first", "second" }), "Unknown argument: second, puxName already set");
   EXPECT_DEATH(Parse({ "--bogus" }), "NOT_REACHED");
   EXPECT_DEATH(Parse({ "--set" }), "NOT_REACHED");
}

TEST_F(JailKeeper, DefaultSettings)
{
   Settings();
   const JailKeeperSettings &s = JailKeeper_State()->settings;
   EXPECT_FALSE(JailKeeper_State()->usingJIV);
   // -1 stands for "not overridden". It has to differ from 0 and 1, which force the mode off and
   // on.
   EXPECT_EQ(s.overrideUsingJIV, -1);
   EXPECT_EQ(s.utilizationPeriodSec, 60);
   EXPECT_TRUE(s.enableKernelLogs);
   EXPECT_EQ(s.swapPath, nullptr);
   EXPECT_STREQ(s.kovVersion, "8.0.2");
   EXPECT_STREQ(s.kovBuild, "0");
   EXPECT_STREQ(s.logFile, "/tmp/jailKeeper.log");
   EXPECT_STREQ(s.managerDevice, "/dev/sbx-mgr0");
   EXPECT_STREQ(s.regionDevice, "/dev/sbx");
   EXPECT_TRUE(s.dropPrivileges);
   // The root folder is put in front of the absolute path when the path is asked for. The log file
   // and device names checked above stay as they were set, without the root.
   EXPECT_EQ(JailKeeper_SystemPath("/usr/bin/dmesg"), dir / "usr/bin/dmesg");
}

// The mode is on when sys/fs/cgroup/tasks exists under the root, unless the override says 0 or 1.
// In the row { true, "0" } the file is there but the mode stays off. The word "default" acts like
// an unset override. The swap path gets its /dev/sda default in JIV mode and stays null otherwise.
TEST_F(JailKeeper, JIVModeFollowsTheTasksFileUnlessOverridden)
{
   struct {
      bool tasksFile;
      const char *override_;
      bool jiv;
      const char *swapPath;
   } cases[] = {
      { false, nullptr, false, nullptr },
      { true, nullptr, true, "/dev/sda" },
      { true, "0", false, nullptr },
      { false, "1", true, "/dev/sda" },
      { true, "default", true, "/dev/sda" },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.tasksFile ? "tasks " : "no tasks ") +
                   (c.override_ ? c.override_ : "unset"));
      // Drops the previous row's preferences, so that a row without an override really runs
      // without one.
      Preference_Exit();
      // Removes the file a previous row may have left. The result is ignored because in the first
      // row there is nothing to remove.
      unlink((dir / "sys/fs/cgroup/tasks").c_str());
      if (c.tasksFile) {
         WriteFile(dir / "sys/fs/cgroup/tasks", "");
      }
      std::vector<std::string> sets;
      if (c.override_ != nullptr) {
         sets.push_back(std::string("jailKeeper.overrideUsingJIV=") + c.override_);
      }
      Settings(sets);
      EXPECT_EQ(JailKeeper_State()->usingJIV, c.jiv);
      if (c.swapPath == nullptr) {
         EXPECT_EQ(JailKeeper_State()->settings.swapPath, nullptr);
      } else {
         EXPECT_STREQ(JailKeeper_State()->settings.swapPath, c.swapPath);
      }
   }
   /* A swap path setting wins in JIV mode. */
   Preference_Exit();
   Settings({ "jailKeeper.overrideUsingJIV=1", "jailKeeper.swapPath=/dev/vdb" });
   EXPECT_STREQ(JailKeeper_State()->settings.swapPath, "/dev/vdb");
}

TEST_F(JailKeeper, CorePatternIsWrittenOnlyInJIVModeWithACoreFolder)
{
   std::string pattern = dir / "proc/sys/kernel/core_pattern";
   struct {
      const char *jiv;
      bool coreDir;
      const char *expected;
   } cases[] = {
      { "0", true, "core\n" },
      { "1", false, "core\n" },
      { "1", true, "|/bin/tee /var/core/%E-%p" },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(std::string("jiv=") + c.jiv + (c.coreDir ? " core dir" : ""));
      Preference_Exit();
      // The file is put back to "core\n" for each row, so an untouched file can be told from a
      // written one. The written pattern has no newline at its end.
      WriteFile(pattern, "core\n");
      rmdir((dir / "var/core").c_str());
      if (c.coreDir) {
         // The folder is looked for under the root, yet the pattern names plain /var/core, which
         // is the path the kernel will use when it starts the pipe program.
         MakeDirs(dir / "var/core");
      }
      Settings({ std::string("jailKeeper.overrideUsingJIV=") + c.jiv });
      JailKeeper_SetCorePattern();
      EXPECT_EQ(ReadFile(pattern), c.expected);
   }
   // The last row left JIV mode on and the core folder in place, so the call does try to write.
   // With the file gone it must end the process and not create a new one.
   unlink(pattern.c_str());
   EXPECT_DEATH(JailKeeper_SetCorePattern(), "VERIFY");
}

/* ---- the log file and its output ---- */

TEST_F(JailKeeper, PrivateFileRefusesLinksAndForeignFiles)
{
   std::string target = dir / "target";
   WriteFile(target, "keep\n");
   std::string symlinked = dir / "symlinked";
   ASSERT_EQ(symlink(target.c_str(), symlinked.c_str()), 0);
   std::string hardlinked = dir / "hardlinked";
   // The second name gives the file a link count of two. An open that merely refuses symbolic
   // links would still accept it, so this row needs a check of its own.
   ASSERT_EQ(link(target.c_str(), hardlinked.c_str()), 0);
   MakeDirs(dir / "folder");
   struct {
      std::string path;
      bool opens;
   } cases[] = {
      { symlinked, false },
      { hardlinked, false },
      { dir / "folder", false },
      { dir / "missing/file", false },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.path);
      int fd = JailKeeper_OpenPrivateFile(c.path.c_str());
      EXPECT_EQ(fd >= 0, c.opens);
      if (fd >= 0) {
         close(fd);
      }
   }
   // The contents must survive every refusal. Had the open truncated the file first and checked it
   // afterwards, the hard link row would have emptied the target even though it returned an error.
   EXPECT_EQ(ReadFile(target), "keep\n");

   /* A FIFO at the path is refused at once, with or without a reader
    * (the child's alarm ends an open that waits). */
   std::string fifo = dir / "fifo";
   ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
   // The two cases fail in different ways. Without a reader, a write open waits, or fails at once
   // if it is nonblocking. With a reader it succeeds, so the refusal has to rest on the file's
   // type. Each case runs in a child, where an expired alarm ends in a signal and not in exit code
   // 0.
   for (bool reader : { false, true }) {
      SCOPED_TRACE(reader ? "with a reader" : "without a reader");
      EXPECT_EXIT(
         {
            alarm(20);
            if (reader) {
               // The nonblocking read open returns at once though there is no writer yet. Its
               // descriptor stays open until the child exits, so the reader is present during the
               // call under test.
               open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            }
            int fd = JailKeeper_OpenPrivateFile(fifo.c_str());
            _exit(fd < 0 ? 0 : 1);
         },
         ::testing::ExitedWithCode(0), "");
   }

   /* A new file is private; an old one of ours is emptied. */
   std::string fresh = dir / "fresh.log";
   int fd = JailKeeper_OpenPrivateFile(fresh.c_str());
   ASSERT_GE(fd, 0);
   close(fd);
   struct stat st;
   ASSERT_EQ(stat(fresh.c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0600u);
   // Puts old text into the file with the same private mode, so the second open meets an existing
   // regular file with a single name, which is accepted and emptied.
   WriteFile(fresh, "old contents\n", 0600);
   fd = JailKeeper_OpenPrivateFile(fresh.c_str());
   ASSERT_GE(fd, 0);
   close(fd);
   EXPECT_EQ(ReadFile(fresh), "");
}

TEST_F(JailKeeper, LogLinesGoToTheHypervisorAndTheFileWithTheirPrefix)
{
   std::string logFile = dir / "jk.log";
   Settings({ "jailKeeper.logFile=" + logFile });
   JailKeeper_OpenLog();

   char message[] = "JailKeeper: hello\n";
   // The record is filled by hand and passed straight to the output function. That fixes the time
   // stamp, application and thread name, so the whole line in the file can be compared.
   LogRecord record = {};
   record.levelWord = LOG_LEVEL_WARNING;
   record.level = LOG_LEVEL_WARNING;
   record.timeStamp = "2024-01-31T12:34:56.789Z";
   record.appName = "jailKeeper";
   record.threadName = "main";
   record.messageLen = strlen(message);
   JailKeeper_LogOutput(&record, message);
   // A continuation record gets a '+' behind its level, as in "In(05)+". The rest of the prefix is
   // repeated in full.
   record.continuation = TRUE;
   record.levelWord = record.level = LOG_LEVEL_INFO;
   JailKeeper_LogOutput(&record, message);

   /* A 600-character line: cut to 512 in the file and in the request. */
   std::string longLine(599, 'y');
   longLine += '\n';
   record.continuation = FALSE;
   // The length travels in the record and not with the text, so it must be set again whenever the
   // message changes: here 599 letters and the newline, 600 in all.
   record.messageLen = longLine.size();
   JailKeeper_LogOutput(&record, longLine.c_str());

   // In the file the limit of 512 applies to the message alone, without the prefix. The cut takes
   // away the message's own newline, so one is added to keep the next record on a line of its own.
   EXPECT_EQ(ReadFile(logFile),
             "2024-01-31T12:34:56.789Z Wa(03) jailKeeper main JailKeeper: hello\n"
             "2024-01-31T12:34:56.789Z In(05)+ jailKeeper main JailKeeper: hello\n"
             "2024-01-31T12:34:56.789Z In(05) jailKeeper main " +
                std::string(512, 'y') + "\n");
   ASSERT_EQ(gSent.size(), 3u);
   EXPECT_EQ(gSent[0], "log JailKeeper: hello\n");
   // In the request the limit covers the "log " in front as well: 4 + 508 = 512. Unlike in the
   // file, no newline is put back after the cut.
   EXPECT_EQ(gSent[2], "log " + std::string(508, 'y'));
}

TEST_F(JailKeeper, LogOutputReceivesEveryRecordOnceAdded)
{
   std::string logFile = dir / "jk.log";
   Settings({ "jailKeeper.logFile=" + logFile });
   JailKeeper_OpenLog();
   Log("JailKeeper: through the output\n");
   std::string text = ReadFile(logFile);
   EXPECT_NE(text.find(" In(05) "), std::string::npos) << text;
   EXPECT_NE(text.find("JailKeeper: through the output\n"), std::string::npos) << text;
   EXPECT_FALSE(gSent.empty());
   // Compares the newest request and not the count, since opening the log may send lines of its
   // own.
   EXPECT_EQ(gSent.back(), "log JailKeeper: through the output\n");
   // Closing takes the output away, so the next line must not reach the file. TearDown closes
   // again, which means a second close has to do no harm.
   JailKeeper_CloseLog();
   Log("JailKeeper: after closing\n");
   EXPECT_EQ(ReadFile(logFile).find("after closing"), std::string::npos);
}

TEST_F(JailKeeper, LogFileThatCannotBeOpenedEndsTheProcess)
{
   std::string target = dir / "target";
   WriteFile(target, "keep\n");
   std::string logFile = dir / "jk.log";
   ASSERT_EQ(symlink(target.c_str(), logFile.c_str()), 0);
   Settings({ "jailKeeper.logFile=" + logFile });
   EXPECT_DEATH(JailKeeper_OpenLog(), "VERIFY");
   // The death check's child works on the same file system, so this reading shows what it did: the
   // link was not followed and its target was not emptied.
   EXPECT_EQ(ReadFile(target), "keep\n");
}

/* A panic while a line is on its way still reaches the file. */
const char *gBadReply = "1 nope";

// Copies as many bytes as the caller asks for. That stays inside the text because BadReplyCall
// announced exactly its length, 6 for "1 nope".
void
BadReplyHbIn(BackdoorProto *bp, uint8 *data, uint32 size)
{
   memcpy(data, gBadReply, size);
   bp->status = BDOOR_STATUS_SUCCESS;
}

// Behaves like the recording endpoint for every command but changes the announced reply length, so
// BadReplyHbIn is asked for the whole text. The leading "1 " still says success; it is the "nope"
// after it that makes the reply unexpected.
void
BadReplyCall(BackdoorProto *bp)
{
   RecordingCall(bp);
   if (bp->command == BDOOR_MSG_RECVSIZE) {
      bp->value = (uint32)strlen(gBadReply);
   }
}

const BackdoorOps kBadReply = { BadReplyCall, RecordingHbOut, BadReplyHbIn };

TEST_F(JailKeeper, PanicOfTheChannelIsLoggedToTheFile)
{
   std::string logFile = dir / "jk.log";
   Settings({ "jailKeeper.logFile=" + logFile });
   // The bad endpoint goes in after the log is open, so lines logged while opening still get a
   // good reply. The panic text is itself logged while the bad replies go on, so the panic must
   // get to the file and exit without being caught by the same bad reply again.
   EXPECT_EXIT(
      {
         JailKeeper_OpenLog();
         Backdoor_SetOps(&kBadReply);
         Log("JailKeeper: doomed\n");
      },
      ::testing::ExitedWithCode(255), "Unexpected reply when logging: nope");
   std::string text = ReadFile(logFile);
   EXPECT_NE(text.find("PANIC: SimpleGuestRPC_Log: Unexpected reply when logging: nope"),
             std::string::npos)
      << text;
}

/* ---- kernel log lines ---- */

TEST_F(JailKeeper, KernelLogLinesAreLoggedWholeAcrossReads)
{
   LogCapture capture;
   // Six bytes hold one whole line and the start of another. "abc" is logged at its newline, while
   // "de" stays in the buffer and makes klogFill 2. The next call completes it to "def".
   JailKeeper_KernelLogTake("abc\nde", 6);
   EXPECT_EQ(capture.Text(), "DMESG: abc\n");
   EXPECT_EQ(JailKeeper_State()->klogFill, 2u);
   JailKeeper_KernelLogTake("f\n", 2);
   EXPECT_EQ(capture.Text(), "DMESG: abc\nDMESG: def\n");
   EXPECT_EQ(JailKeeper_State()->klogFill, 0u);

   /* Empty lines are skipped; several lines in one read. */
   JailKeeper_KernelLogTake("\n\none\ntwo\nthr", 13);
   EXPECT_EQ(capture.Text(), "DMESG: abc\nDMESG: def\nDMESG: one\nDMESG: two\n");
   // Of the 13 bytes, the two leading newlines give no output, "one" and "two" are logged, and the
   // 3 bytes of "thr" wait for the next read.
   EXPECT_EQ(JailKeeper_State()->klogFill, 3u);
   JailKeeper_KernelLogTake("ee\n", 3);
   EXPECT_NE(capture.Text().find("DMESG: three\n"), std::string::npos);
}

TEST_F(JailKeeper, KernelLogLineLongerThanTheBufferIsSplit)
{
   LogCapture capture;
   std::string longLine(JAILKEEPER_KLOG_SIZE + 100, 'k');
   JailKeeper_KernelLogTake(longLine.data(), longLine.size());
   JailKeeper_KernelLogTake("\n", 1);
   // One byte of the buffer is kept free, so the first piece is JAILKEEPER_KLOG_SIZE - 1 long. Of
   // the JAILKEEPER_KLOG_SIZE + 100 letters, 101 remain, and they are logged when the newline
   // comes. No letter is lost at the split.
   std::string first = "DMESG: " + std::string(JAILKEEPER_KLOG_SIZE - 1, 'k') + "\n";
   std::string second = "DMESG: " + std::string(101, 'k') + "\n";
   EXPECT_EQ(capture.Text(), first + second);
   EXPECT_EQ(JailKeeper_State()->klogFill, 0u);
}

/* ---- launches ---- */

TEST_F(JailKeeper, RequestWordChoosesBuildAndRegion)
{
   Settings();
   // The temp root holds no selection script here, so the built-in paths under the root are used
   // and the arguments carry no override flag.
   JailKeeper_ChooseRendererPaths();
   // The two top bits of the word choose the build and the low 30 bits are the region. In
   // 0xC0000003 both top bits are set and debug wins, with region 3. 0x3FFFFFFF has neither, so it
   // is a release launch with the largest region, 1073741823.
   struct {
      QELSandboxLaunchRequest word;
      JailKeeperBuild build;
      const char *path;
      const char *region;
   } cases[] = {
      { 0x80000005u, JAILKEEPER_BUILD_DEBUG, "/usr/bin/renderjail-debug", "5" },
      { 0x40000002u, JAILKEEPER_BUILD_STATS, "/usr/bin/renderjail-stats", "2" },
      { 0xC0000003u, JAILKEEPER_BUILD_DEBUG, "/usr/bin/renderjail-debug", "3" },
      { 0x00000000u, JAILKEEPER_BUILD_RELEASE, "/usr/bin/renderjail", "0" },
      { 0x3FFFFFFFu, JAILKEEPER_BUILD_RELEASE, "/usr/bin/renderjail", "1073741823" },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.word);
      EXPECT_EQ(JailKeeper_BuildOf(c.word), c.build);
      // Skips the leading slash of the path, since joining it to the temp folder brings its own.
      std::vector<std::string> expected = { dir / (c.path + 1), "--region", c.region,
                                            "--tarnHandle", "12345" };
      EXPECT_EQ(JailKeeper_RendererArgs(c.word, 12345), expected);
   }
   EXPECT_EQ(JailKeeper_RegionDevicePath(17), "/dev/sbx17");
}

TEST_F(JailKeeper, SelectionScriptChoosesThePathsAndAddsItsFlags)
{
   /* The script prints a path with a newline, as echo does. */
   WriteFile(dir / "usr/bin/qelSandboxSelection",
             "#!/bin/sh\necho \"/opt/$1-$2-$3\"\n", 0755);
   // The order shows that the sources add up: the version comes from the command line, the build
   // number from Settings, and both reach the script as its second and third arguments.
   Parse({ "--set", "jailKeeper.kovVersion=7.7", "abc" });
   Settings({ "jailKeeper.kovBuild=99" });
   {
      LogCapture capture;
      JailKeeper_ChooseRendererPaths();
      std::string text = capture.Text();
      // The path ends right before the log line's own newline, so the one printed by echo was cut
      // off. Left in, it would have become part of the program path.
      EXPECT_NE(text.find("JailKeeper: Using qelSandbox release path=/opt/RELEASE-7.7-99\n"),
                std::string::npos)
         << text;
      EXPECT_NE(text.find("JailKeeper: Using qelSandbox stats path=/opt/STATS-7.7-99\n"),
                std::string::npos);
      EXPECT_NE(text.find("JailKeeper: Using qelSandbox debug path=/opt/DEBUG-7.7-99\n"),
                std::string::npos);
   }
   // Collects the script's processes until no child is left. Otherwise they would stay as zombies
   // and could turn up in a later wait for any child.
   while (waitpid(-1, nullptr, 0) > 0) {
   }
   EXPECT_TRUE(JailKeeper_State()->usingSelectionScript);
   // 0x40000004 picks the stats path and region 4. The puxName pair is there because the command
   // line gave a bare word, and the last flag because the script chose the path.
   std::vector<std::string> expected = { "/opt/STATS-7.7-99", "--region", "4", "--tarnHandle",
                                         "9", "--puxName", "abc", "--overrideQELSandbox" };
   EXPECT_EQ(JailKeeper_RendererArgs(0x40000004u, 9), expected);
}

TEST_F(JailKeeper, SelectionScriptWithoutAUsablePathFallsBack)
{
   /* Nothing for DEBUG, more than a path's room for STATS. */
   WriteFile(dir / "usr/bin/qelSandboxSelection",
             "#!/bin/sh\n"
             "case $1 in\n"
             "DEBUG) ;;\n"
             "STATS) printf '/%0200d' 0 ;;\n"
             "*) printf /opt/release ;;\n"
             "esac\n",
             0755);
   Settings();
   JailKeeper_ChooseRendererPaths();
   while (waitpid(-1, nullptr, 0) > 0) {
   }
   const JailKeeperState *s = JailKeeper_State();
   // Each build falls back by itself. DEBUG got an empty answer and STATS one of 201 characters, a
   // slash and 200 digits, so both keep the built-in path, while RELEASE keeps the script's. A too
   // long path is dropped whole and not used in a shortened form.
   EXPECT_EQ(s->rendererPaths[JAILKEEPER_BUILD_DEBUG], dir / "usr/bin/renderjail-debug");
   EXPECT_EQ(s->rendererPaths[JAILKEEPER_BUILD_STATS], dir / "usr/bin/renderjail-stats");
   EXPECT_STREQ(s->rendererPaths[JAILKEEPER_BUILD_RELEASE], "/opt/release");
}

/* ---- spawning ---- */

/* Test children build their command in the child: this program has one thread. */
const char *
ShellChild(void *arg)
{
   // The command is left on the heap on purpose: a successful exec replaces the whole memory
   // image, and after a failed one the child ends anyway.
   return JailKeeper_Exec(*new JailKeeperCommand({ "/bin/sh", "-c", (const char *)arg }));
}

const char *
MissingChild(void *arg)
{
   (void)arg;
   return JailKeeper_Exec(*new JailKeeperCommand({ "/nonexistent/program", "x" }));
}

TEST_F(JailKeeper, CaptureTakesTheOutputUpToTheBuffer)
{
   const JailKeeperCapture kWhole = JAILKEEPER_CAPTURE_WHOLE, kCut = JAILKEEPER_CAPTURE_CUT,
                           kLate = JAILKEEPER_CAPTURE_TIMED_OUT;
   // The size counts the terminator. "exactly" has 7 characters and fits in 8, while "one more"
   // has 8, so its last letter is lost and the result is a cut. The row with a pause brings its
   // output in two parts that must be joined. The last row uses exec so that the sleep takes over
   // the shell's process; a separate sleep would outlive the kill.
   struct {
      const char *script;
      size_t size;
      int timeoutMs;
      const char *expected;
      JailKeeperCapture result;
   } cases[] = {
      { "printf 'hello\\n'", 16, 20000, "hello\n", kWhole },
      { "printf 'exactly'", 8, 20000, "exactly", kWhole },
      { "printf 'one more'", 8, 20000, "one mor", kCut },
      { "true", 8, 20000, "", kWhole },
      { "printf a; sleep 0.05; printf b", 8, 20000, "ab", kWhole },
      /* A child that never ends its output is stopped; what came is kept. */
      { "printf part; exec sleep 600", 16, 300, "part", kLate },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.script);
      LogCapture capture;
      char buf[64];
      // Fills the buffer with a letter, so a terminator found later was really written by the
      // call. This matters most for the empty output.
      memset(buf, 'z', sizeof buf);
      JailKeeperCapture result = kCut;
      size_t n = JailKeeperSpawnAndCapture(ShellChild, "sh", (void *)c.script, buf, c.size,
                                           c.timeoutMs, &result);
      EXPECT_EQ(std::string(buf, n), c.expected);
      EXPECT_EQ(buf[n], '\0');
      EXPECT_EQ(result, c.result);
      int status = 0;
      // Waits until no child is left. The final, failing call does not touch status, so it keeps
      // the ending of the row's child.
      while (waitpid(-1, &status, 0) > 0) {
      }
      if (c.result == kLate) {
         // The child would sleep for ten minutes, so death by SIGKILL shows that the capture ended
         // it once the 300 ms were over.
         EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
         EXPECT_NE(capture.Text().find("JailKeeper: sh gave no complete output within 300 ms"),
                   std::string::npos)
            << capture.Text();
      }
   }
}

TEST_F(JailKeeper, FailedExecIsReportedByTheChild)
{
   LogCapture capture;
   // The spawn itself succeeds and logs the start, because the missing program is noticed later,
   // in the child. The failure shows as exit status 1.
   pid_t pid = JailKeeperSpawn(MissingChild, "missing", nullptr, -1);
   int status = 0;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   ASSERT_TRUE(WIFEXITED(status));
   EXPECT_EQ(WEXITSTATUS(status), 1);
   EXPECT_NE(capture.Text().find("JailKeeper: Child process " + std::to_string(pid) +
                                 " started: missing\n"),
             std::string::npos);

   int fds[2];
   ASSERT_EQ(pipe(fds), 0);
   // The second half runs in a forked copy so that its standard error can be turned into the pipe.
   // The spawned child inherits that, and the test's own standard error is left alone.
   pid = fork();
   if (pid == 0) {
      dup2(fds[1], STDERR_FILENO);
      JailKeeperSpawn(MissingChild, "missing", nullptr, -1);
      while (wait(nullptr) > 0) {
      }
      _exit(0);
   }
   // The parent's write end has to go, or the read could wait forever if the children ended
   // without writing anything.
   close(fds[1]);
   char buf[256];
   ssize_t n = read(fds[0], buf, sizeof buf - 1);
   close(fds[0]);
   waitpid(pid, nullptr, 0);
   ASSERT_GT(n, 0);
   buf[n] = '\0';
   EXPECT_NE(strstr(buf, "/nonexistent/program: No such file or directory (2)\n"), nullptr)
      << buf;
}

/* ---- privileges ---- */

TEST_F(JailKeeper, PrivilegeDropIsCheckedWhole)
{
   // Changing to other user and group ids and clearing the group list needs root, so without it
   // the cases could not be set up.
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs root";
   }
   EXPECT_FALSE(JailKeeper_PrivilegesDroppedTo(JAILKEEPER_RENDERER_UID));
   struct {
      const char *name;
      void (*change)();
      int dropped;
   } cases[] = {
      { "the whole drop", [] { JailKeeper_DropPrivileges(); }, 1 },
      { "saved user id kept",
        [] {
           // The group calls come before the user id change, because a process that has given up
           // root may no longer change its groups. The third argument of setresuid is the saved
           // id; left at 0, it would allow a return to root.
           setgroups(0, NULL);
           setresgid(1000, 1000, 1000);
           setresuid(1000, 1000, 0);
        },
        0 },
      { "saved group id kept",
        [] {
           setgroups(0, NULL);
           // Here it is the saved group id that stays 0, while all three user ids are changed.
           setresgid(1000, 1000, 0);
           setresuid(1000, 1000, 1000);
        },
        0 },
      { "supplementary group kept",
        [] {
           gid_t group = 1000;
           // The group has the same number as the primary one, yet it stands in the supplementary
           // list, which a full drop leaves empty.
           setgroups(1, &group);
           setresgid(1000, 1000, 1000);
           setresuid(1000, 1000, 1000);
        },
        0 },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      // Each change runs in a child, since a process cannot take back a full drop and the later
      // rows need root again.
      EXPECT_EXIT(
         {
            c.change();
            Bool nnp = prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1;
            _exit(JailKeeper_PrivilegesDroppedTo(JAILKEEPER_RENDERER_UID) && nnp ? 1 : 0);
         },
         ::testing::ExitedWithCode(c.dropped), "");
   }
}

/* ---- reaping ---- */

TEST_F(JailKeeper, ReaperLogsHowEachChildEnded)
{
   LogCapture capture;
   pid_t exited = JailKeeperSpawn(ShellChild, "sh", (void *)"exit 7", -1);
   pid_t killed = JailKeeperSpawn(ShellChild, "sh", (void *)"kill -TERM $$", -1);
   // The shell stops itself and does not end. The reaper is expected to notice such a child too
   // and to report it as an unknown state change.
   pid_t stopped = JailKeeperSpawn(ShellChild, "sh", (void *)"kill -STOP $$", -1);
   // The children end in their own time and in no fixed order, so the reaper is called again on
   // every round until all three lines are in the captured log or 5000 ms have passed.
   ASSERT_TRUE(WaitFor(
      [&] {
         JailKeeper_Reap(nullptr);
         std::string t = capture.Text();
         return t.find(std::to_string(exited) + " exited") != std::string::npos &&
                t.find(std::to_string(killed) + " terminated") != std::string::npos &&
                t.find(std::to_string(stopped) + " unknown") != std::string::npos;
      },
      5000))
      << capture.Text();
   std::string t = capture.Text();
   EXPECT_NE(t.find("JailKeeper: Child process " + std::to_string(exited) +
                    " exited with exitStatus 7\n"),
             std::string::npos);
   EXPECT_NE(t.find("JailKeeper: Child process " + std::to_string(killed) +
                    " terminated by signal 15\n"),
             std::string::npos);
   EXPECT_NE(t.find("JailKeeper: Child process " + std::to_string(stopped) +
                    " unknown state change\n"),
             std::string::npos);
   // The stopped child is still alive after its report. SIGKILL also works on a stopped process,
   // and the wait then removes it.
   kill(stopped, SIGKILL);
   waitpid(stopped, nullptr, 0);
}

/* ---- control groups ---- */

class JailKeeperCgroups : public JailKeeper {
protected:
   // The control group tree is made of ordinary files and folders under the temp root, so these
   // tests need neither root nor a mounted hierarchy.
   std::string Root() { return dir / "sys/fs/cgroup"; }
};

TEST_F(JailKeeperCgroups, SeparateHierarchiesGetOneGroupEach)
{
   WriteFile(Root() + "/cpuset/cpuset.cpus", "0-3\n");
   WriteFile(Root() + "/cpuset/cpuset.mems", "0");
   MakeDirs(Root() + "/memory");
   /* A group left from an earlier run. */
   umask(022);
   MakeDirs(Root() + "/memory/gfx2", 0700);
   Settings({ "jailKeeper.overrideUsingJIV=0" });
   LogCapture capture;
   // The three numbers give the group name gfx2, the memory limit, written with a K behind it as
   // "4194304K", and the process put into both tasks files.
   ASSERT_TRUE(JailKeeper_SetUpCgroups(2, 4194304, 4321)) << capture.Text();
   // A new cpuset group starts without processors or memory nodes, so the parent's values are
   // copied down before a process can join. The newline read from the parent is not passed on.
   EXPECT_EQ(ReadFile(Root() + "/cpuset/gfx2/cpuset.cpus"), "0-3");
   EXPECT_EQ(ReadFile(Root() + "/cpuset/gfx2/cpuset.mems"), "0");
   EXPECT_EQ(ReadFile(Root() + "/cpuset/gfx2/tasks"), "4321");
   EXPECT_EQ(ReadFile(Root() + "/memory/gfx2/memory.soft_limit_in_bytes"), "4194304K");
   EXPECT_EQ(ReadFile(Root() + "/memory/gfx2/tasks"), "4321");
   struct stat st;
   ASSERT_EQ(stat((Root() + "/memory/gfx2").c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0700, 0700u);
   // The leftover had mode 0700, with no bits for group and others. A folder made under umask 022
   // may have them, so finding some shows that the old group was removed and created again.
   EXPECT_NE(st.st_mode & 0055, 0u) << "the leftover group was not made anew";
   std::string t = capture.Text();
   EXPECT_NE(t.find("JailKeeper: Read 0-3 from cpuset.cpus\n"), std::string::npos) << t;
   /* Each option write is logged with the option's name. */
   for (const char *line : { "JailKeeper: Set cpuset.cpus to 0-3\n",
                             "JailKeeper: Set cpuset.mems to 0\n",
                             "JailKeeper: Set memory.soft_limit_in_bytes to 4194304K\n",
                             "JailKeeper: Set tasks to 4321\n" }) {
      EXPECT_NE(t.find(line), std::string::npos) << line << t;
   }
}

TEST_F(JailKeeperCgroups, JIVModeHasOneGroupWithEveryOption)
{
   // The mere presence of this file in the root switches JIV mode on; no override is set here.
   WriteFile(Root() + "/tasks", "");
   WriteFile(Root() + "/cpuset.cpus", "0-7,16-23\n");
   WriteFile(Root() + "/cpuset.mems", "0-1\n");
   Settings();
   ASSERT_TRUE(JailKeeper_State()->usingJIV);
   ASSERT_TRUE(JailKeeper_SetUpCgroups(0, 1024, 99));
   // With a single hierarchy the processor, memory and tasks options all sit in one folder, gfx0,
   // directly under the root. Lists with commas are copied as they are.
   EXPECT_EQ(ReadFile(Root() + "/gfx0/cpuset.cpus"), "0-7,16-23");
   EXPECT_EQ(ReadFile(Root() + "/gfx0/cpuset.mems"), "0-1");
   EXPECT_EQ(ReadFile(Root() + "/gfx0/memory.soft_limit_in_bytes"), "1024K");
   EXPECT_EQ(ReadFile(Root() + "/gfx0/tasks"), "99");
}

TEST_F(JailKeeperCgroups, FailuresAreLoggedAndReported)
{
   // The last row is the counterpart of the leftover group above: with separate hierarchies an
   // existing group is made anew, but in JIV mode it counts as a failure. The row before it has a
   // root without controller folders, and these are not created on the way.
   struct {
      const char *name;
      std::function<void(const std::string &)> prepare;
      const char *jiv;
      const char *logged;
   } cases[] = {
      { "missing parent option",
        [](const std::string &root) {
           WriteFile(root + "/cpuset/cpuset.mems", "0");
           MakeDirs(root + "/memory");
        },
        "0", "JailKeeper: Failed to read cpuset.cpus\n" },
      { "value that does not fit",
        [](const std::string &root) {
           WriteFile(root + "/cpuset/cpuset.cpus", std::string(300, '1'));
           WriteFile(root + "/cpuset/cpuset.mems", "0");
        },
        "0", "JailKeeper: Failed to read cgroup option\n" },
      { "no controller folder",
        [](const std::string &root) { MakeDirs(root); },
        "0", "JailKeeper: Failed to create cgroup " },
      { "group exists in JIV mode",
        [](const std::string &root) {
           WriteFile(root + "/cpuset.cpus", "0");
           WriteFile(root + "/cpuset.mems", "0");
           MakeDirs(root + "/gfx0");
        },
        "1", "JailKeeper: Failed to create cgroup " },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      // Each row needs a tree of its own, since files from the row before could supply the very
      // option that is meant to be missing.
      std::string cmd = "rm -rf '" + Root() + "'";
      ASSERT_EQ(system(cmd.c_str()), 0);
      c.prepare(Root());
      Preference_Exit();
      Settings({ std::string("jailKeeper.overrideUsingJIV=") + c.jiv });
      LogCapture capture;
      EXPECT_FALSE(JailKeeper_SetUpCgroups(0, 1, 1));
      EXPECT_NE(capture.Text().find(c.logged), std::string::npos) << capture.Text();
   }
}

/* A renderer's child in short: its control groups, then the program. */
struct CgroupChildArg {
   std::string root;
   bool ok;
   // Built by the parent before the spawn, so the child just hands it to exec and has no argument
   // vector to put together.
   JailKeeperCommand program;
};

const char *
CgroupChild(void *arg)
{
   const CgroupChildArg *a = (const CgroupChildArg *)arg;
   // The child passes its own process id, so it has joined the groups before the program starts,
   // and the program runs under their limits from its first instruction.
   if (!JailKeeper_ApplyCgroups(a->root.c_str(), 3, 64, getpid())) {
      JailKeeper_ChildPanic("Failed to set cgroup\n");
   }
   return JailKeeper_Exec(a->program);
}

TEST_F(JailKeeperCgroups, ChildHandsItsLinesToTheDaemonBeforeItsProgramRuns)
{
   WriteFile(Root() + "/cpuset/cpuset.cpus", "0-3\n");
   MakeDirs(Root() + "/memory");
   Settings({ "jailKeeper.overrideUsingJIV=0" });
   for (bool ok : { true, false }) {
      SCOPED_TRACE(ok ? "groups set" : "a parent option missing");
      if (ok) {
         WriteFile(Root() + "/cpuset/cpuset.mems", "0\n");
      } else {
         unlink((Root() + "/cpuset/cpuset.mems").c_str());
      }
      CgroupChildArg arg = { Root(), ok, JailKeeperCommand({ "/bin/sh", "-c", "exit 0" }) };
      LogCapture capture;
      // The captured text is read right after this returns and before any wait for the child. The
      // call must therefore have taken over the child's lines by then, also when the child panics.
      pid_t pid = JailKeeperSpawnChild(CgroupChild, "cgroups", &arg, -1, TRUE);
      /* The child does not log itself: the daemon has its lines in its own log. */
      std::string t = capture.Text();
      size_t started = t.find("JailKeeper: Child process " + std::to_string(pid) + " started");
      size_t read = t.find("JailKeeper: Read 0-3 from cpuset.cpus\n");
      EXPECT_NE(started, std::string::npos) << t;
      EXPECT_NE(read, std::string::npos) << t;
      // The start line has to come before the child's own lines, so that a reader of the log knows
      // which process they belong to.
      EXPECT_LT(started, read);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFEXITED(status));
      if (ok) {
         EXPECT_NE(t.find("JailKeeper: Set tasks to " + std::to_string(pid) + "\n"),
                   std::string::npos)
            << t;
         EXPECT_EQ(WEXITSTATUS(status), 0);
      } else {
         EXPECT_NE(t.find("JailKeeper: Failed to read cpuset.mems\n"), std::string::npos) << t;
         EXPECT_NE(t.find("PANIC: Failed to set cgroup\n"), std::string::npos) << t;
         // The panic ends the child with 255 before it reaches exec, so the program's own exit
         // code 0 cannot appear.
         EXPECT_EQ(WEXITSTATUS(status), 255);
      }
      // The groups now hold ordinary files, which would keep a plain rmdir from removing them, so
      // the next round gets a clean start this way.
      std::string cmd = "rm -rf '" + Root() + "/cpuset/gfx3' '" + Root() + "/memory/gfx3'";
      ASSERT_EQ(system(cmd.c_str()), 0);
   }
}

// Formats into 64 bytes, so longer results come back cut to 63 characters. The arguments must have
// the exact type their conversion names, as in the cast to long for %ld.
template <typename... Args>
std::string
Safe(const char *fmt, Args... args)
{
   char buf[64];
   JailKeeper_SafeSprintf(buf, sizeof buf, fmt, args...);
   return buf;
}

/*
 * The way without close_range closes every open descriptor but the kept
 * one, also those above a soft limit lowered after they were opened.
 * Runs in a child of its own: it closes the test's descriptors too.
 */
TEST(JailKeeperChild, WithoutCloseRangeEveryListedDescriptorIsClosed)
{
   // The descriptors 200 and 300 lie above the lowered limit of 64 and stay open when it drops, so
   // counting up to the limit would miss them. Besides the kept 40, the standard descriptors 0 to
   // 2 must survive as well.
   EXPECT_EXIT(
      {
         int fds[2];
         if (pipe(fds) != 0 || dup2(fds[0], 40) != 40 || dup2(fds[1], 200) != 200 ||
             dup2(fds[1], 300) != 300) {
            // The codes 10, 11 and 12 tell a failed preparation or call from code 1, which means
            // that the wrong descriptors were left open.
            _exit(10);
         }
         struct rlimit limit;
         getrlimit(RLIMIT_NOFILE, &limit);
         limit.rlim_cur = 64;
         if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            _exit(11);
         }
         if (!JailKeeper_CloseListedDescriptors(40)) {
            _exit(12);
         }
         auto open = [](int fd) { return fcntl(fd, F_GETFD) != -1; };
         bool ok = open(0) && open(1) && open(2) && open(40) && !open(fds[0]) &&
                   !open(fds[1]) && !open(200) && !open(300);
         _exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(JailKeeperChild, SafeFormatting)
{
   EXPECT_EQ(Safe("%s/%s", "a", "b"), "a/b");
   // INT32_MIN has no positive counterpart in 32 bits, so simply negating it before printing the
   // digits would overflow.
   EXPECT_EQ(Safe("%d %d %d", 0, -7, INT32_MIN), "0 -7 -2147483648");
   EXPECT_EQ(Safe("%ldK", (long)4194304), "4194304K");
   EXPECT_EQ(Safe("%u %zu %zd", 4000000000u, (size_t)19, (ssize_t)-2), "4000000000 19 -2");
   EXPECT_EQ(Safe("100%% %x", 5), "100% %x") << "a conversion it does not know stays as text";
   /* Cut to the buffer, always terminated; the length is what was kept. */
   char small[8];
   // The full text "gfx12345/tasks" has 14 characters. Seven fit beside the terminator, and 7 is
   // returned, where snprintf would return 14. The result can thus be used directly as the number
   // of bytes to write.
   EXPECT_EQ(JailKeeper_SafeSprintf(small, sizeof small, "gfx%u/%s", 12345u, "tasks"), 7u);
   EXPECT_STREQ(small, "gfx1234");
   EXPECT_STREQ(JailKeeper_ErrorText(ENOENT), "No such file or directory");
}

TEST_F(JailKeeperCgroups, OptionWriteNeverFollowsALink)
{
   MakeDirs(Root() + "/gfx0");
   std::string target = dir / "target";
   WriteFile(target, "keep");
   // The link stands where the option file would be. Following it would overwrite a file outside
   // the group, so the write must fail and leave the target's text alone.
   ASSERT_EQ(symlink(target.c_str(), (Root() + "/gfx0/tasks").c_str()), 0);
   LogCapture capture;
   EXPECT_FALSE(JailKeeper_WriteCgroupOption((Root() + "/gfx0").c_str(), "tasks", "1"));
   EXPECT_EQ(ReadFile(target), "keep");
   EXPECT_NE(capture.Text().find("JailKeeper: Failed to open " + Root() + "/gfx0/tasks"),
             std::string::npos);
   /* The write is logged as tried, failed or not. */
   EXPECT_NE(capture.Text().find("JailKeeper: Set tasks to 1\n"), std::string::npos);
}

} // namespace
