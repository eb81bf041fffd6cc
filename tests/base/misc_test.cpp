/*
 * Exercises the base layer through its public calls: threads, clock, random numbers, ids,
 * allocation, signals, privilege dropping, core dumps, complete writes and descriptor passing.
 * Thread tests lend a variable on their own stack to a worker and read it back after the join, so
 * the join is what makes the result readable. The main signal test shares a global record with its
 * callback, which runs on another thread while the test polls a counter. Behaviour that ends the
 * process, or changes it for good, runs inside EXPECT_EXIT, where a child process takes the effect
 * and reports by exit status and standard error.
 */
#include "base/coreDump.h"
#include "base/hostinfo.h"
#include "base/id.h"
#include "base/productState.h"
#include "base/random.h"
#include "base/sig.h"
#include "base/util.h"
#include "base/uuid.h"
#include "base/vthread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

/*
 * Threads.
 */
struct ThreadProbe {
   std::atomic<VThreadID> id{0};
   // A plain string, not an atomic: the worker writes it, and tests may read it only after
   // VThread_DestroyThread has joined that worker.
   std::string name;
   std::atomic<bool> done{false};
   std::atomic<bool> release{false};
};

void
ProbeMain(void *data)
{
   ThreadProbe *probe = static_cast<ThreadProbe *>(data);
   probe->id = VThread_CurID();
   probe->name = VThread_CurName();
   while (!probe->release) {
      Util_Usleep(100);
   }
   probe->done = true;
}

TEST(VThread, CreateNamesNumbersAndJoins)
{
   ThreadProbe probe;
   VThreadID id = VTHREAD_INVALID_ID;
   ASSERT_TRUE(VThread_CreateThreadWithStack(ProbeMain, &probe, "svga", 2 << 20, &id));
   EXPECT_NE(id, VTHREAD_INVALID_ID);
   EXPECT_NE(id, VThread_CurID());
   // Must come before the join. ProbeMain loops until it sees this flag, so VThread_DestroyThread
   // would otherwise wait for ever.
   probe.release = true;
   EXPECT_TRUE(VThread_DestroyThread(id));
   EXPECT_TRUE(probe.done); /* joined */
   EXPECT_EQ(probe.id.load(), id);
   EXPECT_EQ(probe.name, "svga");
   EXPECT_FALSE(VThread_DestroyThread(id)); /* already joined */
   EXPECT_FALSE(VThread_DestroyThread(VTHREAD_INVALID_ID));
}

TEST(VThread, TinyStackAndLongNames)
{
   ThreadProbe probe;
   probe.release = true;
   VThreadID id;
   std::string longName(100, 'n');
   // No thread can run on a stack of size 1, so a worker that still completes shows that the
   // request is raised to a workable size. The name of 100 characters is cut to VTHREAD_MAX_NAME -
   // 1.
   ASSERT_TRUE(VThread_CreateThreadWithStack(ProbeMain, &probe, longName.c_str(), 1, &id));
   ASSERT_TRUE(VThread_DestroyThread(id));
   EXPECT_EQ(probe.name, std::string(VTHREAD_MAX_NAME - 1, 'n'));
   EXPECT_FALSE(VThread_CreateThread(NULL, NULL, "none", &id));
}

TEST(VThread, IdsAreUniqueAndUnnamedThreadsGetAName)
{
   std::set<VThreadID> ids;
   ThreadProbe probes[4];
   VThreadID created[4];
   for (int i = 0; i < 4; i++) {
      probes[i].release = true;
      ASSERT_TRUE(VThread_CreateThread(ProbeMain, &probes[i], NULL, &created[i]));
   }
   for (int i = 0; i < 4; i++) {
      ASSERT_TRUE(VThread_DestroyThread(created[i]));
      ids.insert(probes[i].id);
      EXPECT_EQ(probes[i].name, "vthread-" + std::to_string(probes[i].id.load()));
   }
   // Four workers and the test's own thread make 5 ids; a duplicate would shrink the set.
   ids.insert(VThread_CurID());
   EXPECT_EQ(ids.size(), 5u);
   EXPECT_EQ(VThreadBase_CurID(), VThread_CurID());
}

void
PriorityMain(void *data)
{
   *static_cast<Bool *>(data) = VThread_SetThreadPriority(19); /* raising the nice value needs no privilege */
}

TEST(VThread, PriorityOfTheCallingThread)
{
   Bool ok = FALSE;
   VThreadID id;
   // getpriority can return -1 as a valid nice value, so only errno, cleared beforehand, tells an
   // error from a result.
   errno = 0;
   int before = getpriority(PRIO_PROCESS, 0); /* the run may itself be niced */
   ASSERT_EQ(errno, 0);
   ASSERT_TRUE(VThread_CreateThread(PriorityMain, &ok, "prio", &id));
   ASSERT_TRUE(VThread_DestroyThread(id));
   EXPECT_TRUE(ok);
   EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before); /* the process itself is unchanged */
}

void
ExitingMain(void *data)
{
   *static_cast<int *>(data) = 1;
   VThread_ExitThread(TRUE);
}

// A worker's exit ends just that thread, and it can still be joined. After VThread_Init the same
// call ends the whole process, with status 0 for TRUE and 1 for FALSE, so those two cases need a
// child.
TEST(VThread, ExitEndsOnlyAWorkerButTheWholeMainThread)
{
   int reached = 0;
   VThreadID id;
   ASSERT_TRUE(VThread_CreateThread(ExitingMain, &reached, "exiting", &id));
   ASSERT_TRUE(VThread_DestroyThread(id));
   EXPECT_EQ(reached, 1);
   EXPECT_EXIT(
      {
         VThread_Init("main");
         VThread_ExitThread(TRUE);
      },
      testing::ExitedWithCode(0), "");
   EXPECT_EXIT(
      {
         VThread_Init("main");
         VThread_ExitThread(FALSE);
      },
      testing::ExitedWithCode(1), "");
}

/*
 * Time, random numbers, ids and texts.
 */
TEST(Hostinfo, TimerIsMonotonicNanoseconds)
{
   uint64 a = Hostinfo_SystemTimerNS();
   Util_Usleep(2000);
   uint64 b = Hostinfo_SystemTimerNS();
   // 2000 microseconds are 2000000 ns. There is no upper bound, because a sleep may overrun on a
   // busy machine.
   EXPECT_GE(b - a, 2000000u);
   EXPECT_GT(a, 0u);
}

TEST(Random, CryptoFillsTheBuffer)
{
   uint8 a[64] = {}, b[64] = {};
   ASSERT_TRUE(Random_Crypto(sizeof a, a));
   ASSERT_TRUE(Random_Crypto(sizeof b, b));
   EXPECT_NE(memcmp(a, b, sizeof a), 0);
   EXPECT_TRUE(Random_Crypto(0, NULL));
   EXPECT_FALSE(Random_Crypto(8, NULL));
   /* Large requests are completed across partial reads. */
   std::vector<uint8> big(1 << 20, 0);
   ASSERT_TRUE(Random_Crypto(big.size(), big.data()));
   size_t zeros = 0;
   for (uint8 v : big) {
      zeros += v == 0;
   }
   // One byte in 256 is zero by chance, so about 4096 of the 1048576 are expected and the limit is
   // 8192. A larger part left unfilled would go past it.
   EXPECT_LT(zeros, big.size() / 128);
}

TEST(Random, FastIsDeterministicPerSeed)
{
   // Each variable is its own generator state, advanced through the pointer. s1 and s2 stay in
   // step because they start equal and are drawn from equally often.
   uint64 s1 = 12345678, s2 = 12345678, s3 = 12345679, zero = 0;
   std::set<uint32> values;
   for (int i = 0; i < 1000; i++) {
      uint32 v = Random_Fast(&s1);
      EXPECT_EQ(v, Random_Fast(&s2));
      values.insert(v);
   }
   EXPECT_GT(values.size(), 990u);
   /* Neighbouring small seeds give different first values, none of them 0. */
   uint64 s4 = 12345678;
   uint32 first3 = Random_Fast(&s3), first4 = Random_Fast(&s4);
   EXPECT_NE(first3, first4);
   EXPECT_NE(first3, 0u);
   EXPECT_NE(first4, 0u);
   std::set<uint32> fromZero;
   for (int i = 0; i < 100; i++) {
      fromZero.insert(Random_Fast(&zero));
   }
   EXPECT_GT(fromZero.size(), 95u);
}

TEST(UUID, TextForm)
{
   const uint8 bytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                            0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
   // Bytes are printed in the order they are stored, without swapping, with dashes after bytes 4,
   // 6, 8 and 10. The caller frees the string.
   char *text = UUID_ConvertToText(bytes);
   EXPECT_STREQ(text, "00112233-4455-6677-8899-aabbccddeeff");
   free(text);
   EXPECT_EQ(UUID_ConvertToText(NULL), nullptr);
}

TEST(ProductState, OneBuildNumber)
{
   EXPECT_EQ(ProductState_GetBuildNumber(), PRODUCT_BUILD_NUMBER);
   EXPECT_STREQ(ProductState_GetName(), "renderjail");
}

TEST(UtilSafe, AllocationsAndTheirFailures)
{
   void *p = UtilSafeMalloc(0);
   EXPECT_NE(p, nullptr);
   p = UtilSafeRealloc1(p, 100);
   memset(p, 1, 100);
   free(p);
   uint8 *zeroed = static_cast<uint8 *>(UtilSafeCalloc(10, 10));
   for (int i = 0; i < 100; i++) {
      EXPECT_EQ(zeroed[i], 0);
   }
   free(zeroed);
   char *copy = UtilSafeStrdup1("text");
   EXPECT_STREQ(copy, "text");
   free(copy);

   // In this style the child re-executes the test binary and runs this test again up to the death
   // statement, instead of continuing from a bare fork.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // The product does not fit in size_t, so it must be caught as a failure and not wrap to a
   // smaller size. The message names the calling file, and the pattern leaves the line number
   // open.
   EXPECT_EXIT(UtilSafeCalloc(SIZE_MAX / 2, 3), testing::ExitedWithCode(255),
               "Unrecoverable memory allocation failure at .*misc_test\\.cpp:[0-9]+");
#if !RJ_ADDRESS_SANITIZER /* the sanitizer's allocator stops the process itself */
   EXPECT_EXIT(UtilSafeMalloc1(SIZE_MAX - 16), testing::ExitedWithCode(255),
               "Unrecoverable memory allocation failure at .*misc_test\\.cpp:[0-9]+");
#endif
}

/*
 * Signals.
 */
struct SigSeen {
   std::atomic<int> count{0};
   std::atomic<int> signum{0};
   std::atomic<void *> data{nullptr};
   std::string thread;
};

SigSeen gSigSeen;

void
RecordSignal(int signum, siginfo_t *info, void *clientData)
{
   EXPECT_EQ(info->si_signo, signum);
   gSigSeen.thread = VThread_CurName();
   gSigSeen.signum = signum;
   gSigSeen.data = clientData;
   // Raised last, after the other fields are stored, so a test that has seen the new count may
   // read them. It is not reset, so expected counts add up over the test.
   gSigSeen.count++;
}

// Polls for at most 5 seconds and then reads once more. A value above target also passes, so an
// exact count needs a separate check.
bool
WaitFor(const std::atomic<int> &value, int target)
{
   uint64 deadline = Hostinfo_SystemTimerNS() + 5000000000ull;
   while (value.load() < target && Hostinfo_SystemTimerNS() < deadline) {
      Util_Usleep(100);
   }
   return value.load() >= target;
}

TEST(Sig, CallbacksRunOnTheSignalThread)
{
   EXPECT_FALSE(Sig_Callback(SIGUSR1, SIG_KIND_CALLBACK, RecordSignal, NULL)); /* no init */
   ASSERT_TRUE(Sig_Init());
   int token = 0;
   ASSERT_TRUE(Sig_Callback(SIGUSR1, SIG_KIND_CALLBACK, RecordSignal, &token));
   raise(SIGUSR1);
   ASSERT_TRUE(WaitFor(gSigSeen.count, 1));
   EXPECT_EQ(gSigSeen.signum.load(), SIGUSR1);
   EXPECT_EQ(gSigSeen.data.load(), &token);
   EXPECT_EQ(gSigSeen.thread, "sig");
   raise(SIGUSR1);
   raise(SIGUSR1);
   EXPECT_TRUE(WaitFor(gSigSeen.count, 3));

   /* The null handler swallows the signal. */
   ASSERT_TRUE(Sig_Callback(SIGHUP, SIG_KIND_CALLBACK, Sig_NullHandler, (void *)"QEL"));
   raise(SIGHUP);
   /* Ignored. */
   ASSERT_TRUE(Sig_Callback(SIGUSR1, SIG_KIND_IGNORE, NULL, NULL));
   raise(SIGUSR1);
   ASSERT_TRUE(Sig_Callback(SIGUSR1, SIG_KIND_CALLBACK, RecordSignal, &token));
   raise(SIGUSR1);
   // The count goes from 3 to 4, so the raise made under SIG_KIND_IGNORE left no trace. The 10 ms
   // pause below gives a late extra call time to show before the exact comparison.
   EXPECT_TRUE(WaitFor(gSigSeen.count, 4));
   Util_Usleep(10000);
   EXPECT_EQ(gSigSeen.count.load(), 4);

   struct Bad {
      int signum, kind;
      SigCallbackFunc cb;
   };
   // Rows cover numbers just outside the range 1 to NSIG - 1, the two signals the system lets
   // nobody catch or ignore, an unknown kind, and a callback kind without a callback.
   const Bad bad[] = {
      {0, SIG_KIND_DEFAULT, NULL},      {NSIG, SIG_KIND_DEFAULT, NULL},
      {SIGKILL, SIG_KIND_IGNORE, NULL}, {SIGSTOP, SIG_KIND_CALLBACK, RecordSignal},
      {SIGUSR2, 7, RecordSignal},       {SIGUSR2, SIG_KIND_CALLBACK, NULL},
   };
   for (const Bad &b : bad) {
      EXPECT_FALSE(Sig_Callback(b.signum, b.kind, b.cb, NULL)) << b.signum << " " << b.kind;
   }

   Sig_Exit();
   struct sigaction now;
   sigaction(SIGUSR1, NULL, &now);
   EXPECT_EQ(now.sa_handler, SIG_DFL);
   sigaction(SIGHUP, NULL, &now);
   EXPECT_EQ(now.sa_handler, SIG_DFL);
   EXPECT_FALSE(Sig_Callback(SIGUSR1, SIG_KIND_DEFAULT, NULL, NULL));
   /* Init again after exit. */
   ASSERT_TRUE(Sig_Init());
   Sig_Exit();
}

TEST(Sig, DefaultBehaviourIsRestoredOnRequest)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // The first SIGINT is swallowed, and the pause lets the signal thread finish with it. The
   // second comes after the default is restored and must kill the child; reaching exit(0) fails
   // the test.
   EXPECT_EXIT(
      {
         Sig_Init();
         Sig_Callback(SIGINT, SIG_KIND_CALLBACK, Sig_NullHandler, NULL);
         raise(SIGINT);
         Util_Usleep(10000);
         Sig_Callback(SIGINT, SIG_KIND_DEFAULT, NULL, NULL);
         raise(SIGINT);
         exit(0);
      },
      testing::KilledBySignal(SIGINT), "");
}

/*
 * Identities and core files.
 */
int
DropAndCheck()
{
   Id_EndSuperUser(65534);
   uid_t r, e, s;
   // The saved id matters as much as the other two: while it is still 0, a process can switch back
   // to root. Hence the result is 0 only if all three changed and setuid(0) fails.
   getresuid(&r, &e, &s);
   /* All three dropped: there is no way back. */
   return r == 65534 && e == 65534 && s == 65534 && setuid(0) != 0 ? 0 : 2;
}

TEST(Id, EndSuperUser)
{
   uid_t before = geteuid();
   Id_EndSuperUser(getuid()); /* nothing elevated: nothing changes */
   EXPECT_EQ(geteuid(), before);
   if (getuid() != 0) {
      GTEST_SKIP() << "dropping privileges needs root";
   }
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // Dropped in a child, because the change cannot be undone and later tests would run without
   // root.
   EXPECT_EXIT(exit(DropAndCheck()), testing::ExitedWithCode(0), "");
   EXPECT_EXIT(exit(Id_SetUid(65534) == 0 && geteuid() == 65534 ? 0 : 2),
               testing::ExitedWithCode(0), "");
}

TEST(CoreDump, WritesFromACopyAndCarriesOn)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   // What counts is that the call returns and the process goes on to exit(0). With a core size
   // limit of 0 the dump itself may or may not succeed, so the pattern accepts both results.
   EXPECT_EXIT(
      {
         struct rlimit none;
         none.rlim_cur = none.rlim_max = 0;
         setrlimit(RLIMIT_CORE, &none);
         Bool dumped = CoreDump_CoreDump();
         fprintf(stderr, "carried on %d\n", dumped);
         exit(0);
      },
      testing::ExitedWithCode(0), "carried on [01]");
}

} // namespace

namespace {

/*
 * Writing everything.
 */
TEST(UtilWriteAll, ShortWritesGoOnUntilEveryByteIsOut)
{
   /* More than a pipe holds, so the writer sees short writes while a reader drains. */
   std::string text(1 << 20, '\0');
   for (size_t i = 0; i < text.size(); i++) {
      text[i] = (char)('a' + i % 26);
   }
   int fds[2];
   ASSERT_EQ(pipe(fds), 0);
   std::string got;
   std::thread reader([&] {
      char buf[4096];
      ssize_t n;
      while ((n = read(fds[0], buf, sizeof buf)) > 0) {
         got.append(buf, (size_t)n);
      }
   });
   EXPECT_TRUE(Util_WriteAll(fds[1], text.data(), text.size()));
   // Must come before the join: the reader's loop ends when read returns 0, which happens only
   // once no write end is open.
   close(fds[1]);
   reader.join();
   close(fds[0]);
   EXPECT_EQ(got, text);
}

TEST(UtilWriteAll, AnErrorStopsTheWrite)
{
   int fds[2];
   ASSERT_EQ(pipe(fds), 0);
   close(fds[1]);
   // The descriptor is already closed, so the write fails with an error code and not with SIGPIPE.
   // The empty write below succeeds even on a read end, as there is nothing to send.
   EXPECT_FALSE(Util_WriteAll(fds[1], "x", 1));
   EXPECT_TRUE(Util_WriteAll(fds[0], "", 0));
   close(fds[0]);
}

}  // namespace

namespace {

TEST(Hostinfo, ProcessorIdentification)
{
   HostinfoCPUID cpu;
   // A non-zero pattern exposes a field the call leaves untouched: the vendor text needs its own
   // terminator after 12 characters, and leaf7ebx must be set to 0 when leaf 7 does not exist.
   memset(&cpu, 0xA5, sizeof cpu);
   Hostinfo_GetCPUID(&cpu);
   /* Every 64-bit x86 processor has leaf 1 and SSE2 (leaf 1, EDX bit 26). */
   ASSERT_GE(cpu.maxLeaf, 1u);
   EXPECT_EQ(strlen(cpu.vendor), 12u);
   EXPECT_EQ((cpu.leaf1[3] >> 26) & 1, 1u);
   if (cpu.maxLeaf < 7) {
      EXPECT_EQ(cpu.leaf7ebx, 0u);
   }
}

}  // namespace

namespace {

/*
 * Receiving descriptors.
 */

/* Sends text with count fresh descriptors (pipe ends) on sock. */
void
SendWithFds(int sock, const std::string &text, unsigned count)
{
   std::vector<int> fds;
   for (unsigned i = 0; i < count; i += 2) {
      int p[2];
      ASSERT_EQ(pipe(p), 0);
      fds.push_back(p[0]);
      fds.push_back(p[1]);
   }
   fds.resize(count);
   // The union gives the byte buffer the alignment a cmsghdr needs. It has room for 16
   // descriptors, so count must not exceed that.
   union {
      struct cmsghdr hdr;
      char buf[CMSG_SPACE(sizeof(int) * 16)];
   } control = {};
   struct iovec iov = { const_cast<char *>(text.data()), text.size() };
   struct msghdr msg = {};
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   if (count != 0) {
      msg.msg_control = control.buf;
      msg.msg_controllen = CMSG_SPACE(sizeof(int) * count);
      struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * count);
      memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * count);
   }
   ASSERT_EQ(sendmsg(sock, &msg, 0), (ssize_t)text.size());
   // Descriptors in flight are held by the kernel, so closing the sender's copies does not take
   // them from the receiver.
   for (int fd : fds) {
      close(fd);
   }
}

TEST(UtilRecvWithFds, MessagesWithTheirDescriptors)
{
   // Text and descriptors are cut independently. Sending 3 descriptors with room for 2 keeps 2 and
   // all 5 bytes; a 14-byte message in a 4-byte buffer keeps 4 bytes and its descriptor. Either
   // loss sets damaged.
   struct Case {
      const char *what;
      std::string text;
      unsigned sent, room;
      size_t buffer;
      ssize_t bytes;
      unsigned kept;
      bool damaged;
   } cases[] = {
      { "no descriptor", "hello", 0, 2, 16, 5, 0, false },
      { "as many as there is room for", "two", 2, 2, 16, 3, 2, false },
      { "fewer than there is room for", "one", 1, 4, 16, 3, 1, false },
      { "more than there is room for", "three", 3, 2, 16, 5, 2, true },
      { "a message longer than the buffer", "a long message", 1, 2, 4, 4, 1, true },
   };
   for (const Case &c : cases) {
      int sv[2];
      // SOCK_SEQPACKET keeps message boundaries, so the excess of a long message is dropped and
      // not left for the next receive.
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
      SendWithFds(sv[0], c.text, c.sent);
      char buf[16] = {};
      int fds[UTIL_RECV_MAX_FDS];
      // kept and damaged both start with wrong values, so the call has to write them.
      unsigned kept = 99;
      Bool damaged = !c.damaged;
      ssize_t n = Util_RecvWithFds(sv[1], buf, c.buffer, TRUE, fds, c.room, &kept, &damaged);
      EXPECT_EQ(n, c.bytes) << c.what;
      // A failed call returns -1, which would be a huge length as size_t; max turns it into an
      // empty string and an ordinary mismatch.
      EXPECT_EQ(std::string(buf, (size_t)std::max<ssize_t>(n, 0)), c.text.substr(0, c.buffer))
         << c.what;
      EXPECT_EQ(kept, c.kept) << c.what;
      EXPECT_EQ(bool(damaged), c.damaged) << c.what;
      for (unsigned i = 0; i < kept; i++) {
         EXPECT_NE(fcntl(fds[i], F_GETFD) & FD_CLOEXEC, 0) << c.what;
         close(fds[i]);
      }
      close(sv[0]);
      close(sv[1]);
   }
}

TEST(UtilRecvWithFds, APeerThatHungUpGivesZeroBytes)
{
   int sv[2];
   ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
   close(sv[0]);
   char buf[4];
   int fds[1];
   unsigned kept = 7;
   Bool damaged = TRUE;
   EXPECT_EQ(Util_RecvWithFds(sv[1], buf, sizeof buf, FALSE, fds, 1, &kept, &damaged), 0);
   EXPECT_EQ(kept, 0u);
   EXPECT_FALSE(damaged);
   close(sv[1]);
   EXPECT_EQ(Util_RecvWithFds(sv[1], buf, sizeof buf, FALSE, fds, 1, &kept, &damaged), -1);
   EXPECT_EQ(errno, EBADF);
}

}  // namespace
