/*
 * Drives the poll loop with timers and pipe descriptors and checks which callbacks ran, on which
 * thread, when and in what order. Callbacks get their state through a client data pointer, usually
 * to a local structure of the test, and leave their results there for the test to compare after
 * the loop. A loop given an exit flag watches that flag; one given TRUE and no flag returns when
 * its class has no callback left; one given FALSE makes a single turn. A removal finds its
 * registration by class, flags, function, data and type together.
 */
#include "base/poll.h"

#include "base/mxUser.h"
#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

// The monotonic clock keeps the measured gaps right when the wall clock is changed. Nanoseconds
// are cut, not rounded: 2 s and 1,999 ns give 2,000,001.
uint64
NowUS()
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (uint64)ts.tv_sec * 1000000 + (uint64)ts.tv_nsec / 1000;
}

// Poll is started afresh for each test and TearDown drops what is still registered. Some tests end
// with registrations that point to their own locals, so no loop may run between the end of the
// body and TearDown.
class PollTest : public ::testing::Test {
protected:
   void SetUp() override { Poll_InitDefault(); }
   void TearDown() override { Poll_Exit(); }

   /* Ends the loop of the test from a callback. */
   static void SetExit(void *data) { __atomic_store_n(static_cast<Bool *>(data), TRUE, __ATOMIC_RELEASE); }

   /* Runs the main loop on this thread until exitFlag, with a safety stop after limitUS. */
   void RunLoop(uint64 limitUS = 5000000)
   {
      ASSERT_EQ(Poll_Callback(POLL_CLASS_MAIN, 0, SetExit, &guardExit, POLL_REALTIME, (int64)limitUS, NULL),
                POLL_OK);
      Poll_Loop(TRUE, &exitFlag, POLL_CLASS_MAIN);
      Poll_CallbackRemove(POLL_CLASS_MAIN, 0, SetExit, &guardExit, POLL_REALTIME);
      EXPECT_FALSE(guardExit) << "the loop ran into its safety stop";
   }

   /* Loop exits when the test's callbacks set this flag. */
   Bool exitFlag = FALSE;
   Bool guardExit = FALSE;

   // The delay counts from this call, not from the start of the loop, so call it right before
   // RunLoop.
   void RequestExitAfter(uint64 delayUS)
   {
      ASSERT_EQ(Poll_Callback(POLL_CLASS_MAIN, 0, SetExit, &exitFlag, POLL_REALTIME, (int64)delayUS, NULL),
                POLL_OK);
   }
};

// The lock is there because a test thread may ask for the count while the loop thread is
// recording. Time and thread are added together, so the same index in both vectors belongs to one
// run. The tests read the vectors directly only after the loop has returned.
struct Recorder {
   std::mutex lock;
   std::vector<uint64> timesUS;
   std::vector<std::thread::id> threads;
   std::vector<int> order;

   size_t Count()
   {
      std::lock_guard<std::mutex> g(lock);
      return timesUS.size();
   }
};

// The client data must point to a Recorder that outlives the registration.
void
Record(void *data)
{
   auto *r = static_cast<Recorder *>(data);
   std::lock_guard<std::mutex> g(r->lock);
   r->timesUS.push_back(NowUS());
   r->threads.push_back(std::this_thread::get_id());
}

}  // namespace

TEST_F(PollTest, OneShotFromAnotherThreadRunsOnLoopThread)
{
   struct Shot {
      Recorder rec;
      Bool *exitFlag;
   } shot;
   shot.exitFlag = &exitFlag;
   // The run is recorded before the flag is set, so the record is complete when the loop ends. The
   // lambda captures nothing, as it has to convert to a plain function pointer, and gets its state
   // through Shot.
   auto fire = [](void *data) {
      auto *s = static_cast<Shot *>(data);
      Record(&s->rec);
      SetExit(s->exitFlag);
   };

   /* The loop waits without a timer of its own: only the registration can wake it. */
   std::thread registrar([&]() {
      // The pause gives the loop time to start waiting, so that the registration has to wake it.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(Poll_Callback(POLL_CLASS_MAIN, POLL_FLAG_ANY_THREAD | POLL_FLAG_REMOVE_AT_POWEROFF,
                              fire, &shot, POLL_REALTIME, 0, NULL),
                POLL_OK);
   });
   std::thread::id loopThread = std::this_thread::get_id();
   RunLoop();
   registrar.join();

   ASSERT_EQ(shot.rec.Count(), 1u);
   EXPECT_EQ(shot.rec.threads[0], loopThread);
   EXPECT_NE(shot.rec.threads[0], registrar.get_id());
   /* It ran once and is gone. */
   EXPECT_FALSE(Poll_CallbackRemove(POLL_CLASS_MAIN, 0x22, fire, &shot, POLL_REALTIME));
}

TEST_F(PollTest, OneShotWaitsForItsDelay)
{
   Recorder rec;
   // The start is taken before the registration, so the measured gap can only be longer than the
   // real delay and the lower bound holds.
   uint64 start = NowUS();
   ASSERT_EQ(Poll_Callback(POLL_CLASS_MAIN, 0, Record, &rec, POLL_REALTIME, 30000, NULL), POLL_OK);
   // The exit comes 30 ms after the recorded timer is due. Without it the loop would have no
   // reason to set exitFlag.
   RequestExitAfter(60000);
   RunLoop();
   ASSERT_EQ(rec.Count(), 1u);
   EXPECT_GE(rec.timesUS[0] - start, 30000u);
}

namespace {

const int64 periodUS = 10000;

// The flags are kept next to the data because a removal must repeat those of the registration.
// With removeAfter at SIZE_MAX the callback in practice never removes itself.
struct Periodic {
   Recorder rec;
   Bool *exitFlag;
   size_t removeAfter;
   uint32 flags;
};

// Record and Count each take the recorder's lock and release it before returning. Holding it
// across both calls would deadlock, as std::mutex is not recursive. Every run adds one entry, so
// the comparison is true for just one run.
void
PeriodicTick(void *data)
{
   auto *p = static_cast<Periodic *>(data);
   Record(&p->rec);
   if (p->rec.Count() == p->removeAfter) {
      /* Removed from inside its own run: it finishes and never runs again. */
      EXPECT_TRUE(Poll_CallbackRemove(POLL_CLASS_MAIN, p->flags, PeriodicTick, data, POLL_REALTIME));
      /* Keep the loop going for three more periods to see that it stays quiet. */
      EXPECT_EQ(Poll_Callback(POLL_CLASS_MAIN, 0, [](void *f) { *static_cast<Bool *>(f) = TRUE; },
                              p->exitFlag, POLL_REALTIME, 3 * periodUS, NULL),
                POLL_OK);
   }
}

}  // namespace

TEST_F(PollTest, PeriodicFiresEachPeriodUntilRemoved)
{
   Periodic p;
   p.exitFlag = &exitFlag;
   p.removeAfter = 5;
   p.flags = POLL_FLAG_PERIODIC | POLL_FLAG_ANY_THREAD | POLL_FLAG_REMOVE_AT_POWEROFF;
   uint64 start = NowUS();
   ASSERT_EQ(Poll_Callback(POLL_CLASS_MAIN, p.flags, PeriodicTick, &p, POLL_REALTIME, periodUS, NULL), POLL_OK);
   RunLoop();

   ASSERT_EQ(p.rec.Count(), 5u);
   // Only the lower bound is checked, because a busy machine may run a timer late. For k = 4 the
   // fifth run must come at least 5 * 10000 = 50000 us after the start.
   for (size_t k = 0; k < p.rec.timesUS.size(); k++) {
      /* The k-th run is never early: at least (k + 1) periods after registration. */
      EXPECT_GE(p.rec.timesUS[k] - start, (k + 1) * (uint64)periodUS) << k;
   }
}

TEST_F(PollTest, PeriodicRemovedFromAnotherThread)
{
   Periodic p;
   p.exitFlag = &exitFlag;
   p.removeAfter = SIZE_MAX;
   p.flags = POLL_FLAG_PERIODIC;
   ASSERT_EQ(Poll_Callback(POLL_CLASS_MAIN, p.flags, PeriodicTick, &p, POLL_REALTIME, 2000, NULL), POLL_OK);

   std::thread remover([&]() {
      // Waiting for three runs shows that the timer is really repeating before it is removed.
      while (p.rec.Count() < 3) {
         std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      /* The flags must match the registration. */
      EXPECT_FALSE(Poll_CallbackRemove(POLL_CLASS_MAIN, 0, PeriodicTick, &p, POLL_REALTIME));
      // The attempts that do not match come before the real removal and must leave the
      // registration in place, or the next line would find nothing to remove. The repeat after it
      // shows that the registration is gone.
      EXPECT_FALSE(Poll_CallbackRemove(POLL_CLASS_MAIN, p.flags, PeriodicTick, &p, POLL_DEVICE));
      EXPECT_TRUE(Poll_CallbackRemove(POLL_CLASS_MAIN, p.flags, PeriodicTick, &p, POLL_REALTIME));
      EXPECT_FALSE(Poll_CallbackRemove(POLL_CLASS_MAIN, p.flags, PeriodicTick, &p, POLL_REALTIME));
      // Counted after the removal. If 3 runs are recorded here, a run already under way may bring
      // the count to 4, but a fifth would mean that the timer was still registered.
      size_t atRemoval = p.rec.Count();
      // 20 ms is ten periods of the removed timer, long enough for a surviving one to show up in
      // the count.
      EXPECT_EQ(Poll_Callback(POLL_CLASS_MAIN, 0, SetExit, &exitFlag, POLL_REALTIME, 20000, NULL), POLL_OK);
      // The acquire load pairs with the release store in SetExit, which runs on the loop thread.
      while (!__atomic_load_n(&exitFlag, __ATOMIC_ACQUIRE)) {
         std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      /* A run that had started when it was removed may still finish. */
      EXPECT_LE(p.rec.Count(), atRemoval + 1);
   });
   RunLoop();
   // The remover uses p by reference, so it must end before p leaves scope.
   remover.join();
}

namespace {

// The members fd and exitFlag have no default, so a test must set both before it registers the
// reader. A NULL exitFlag means that the reader never ends the loop.
struct Reader {
   int fd;
   std::atomic<int> runs{0};
   std::string data;
   Bool *exitFlag;
};

// Takes at most one byte per run, so the number of runs can be compared with the number of bytes.
// At the end of the file read returns 0: the run is counted but no data is added. The pipes are
// blocking, so a run with nothing to read and the other end open would hang the loop.
void
ReadOne(void *clientData)
{
   auto *r = static_cast<Reader *>(clientData);
   char c;
   if (read(r->fd, &c, 1) == 1) {
      r->data.push_back(c);
   }
   r->runs++;
   // Three is the length of the "xyz" that the periodic test writes.
   if (r->data.size() == 3 && r->exitFlag != NULL) {
      *r->exitFlag = TRUE;
   }
}

// Closes both ends when it leaves scope. Tests that close an end themselves use a bare array
// instead, since a second close could hit a descriptor number that has been given out again.
struct Pipe {
   int fds[2];
   Pipe() { EXPECT_EQ(pipe(fds), 0); }
   ~Pipe()
   {
      close(fds[0]);
      close(fds[1]);
   }
};

}  // namespace

TEST_F(PollTest, DescriptorCallbackRunsWhenReadable)
{
   Pipe pipe;
   Reader r;
   r.fd = pipe.fds[0];
   r.exitFlag = NULL;
   // For a device registration the argument that holds a timer's delay carries the descriptor.
   ASSERT_EQ(Poll_Callback(POLL_CLASS_MAIN, POLL_FLAG_READ, ReadOne, &r, POLL_DEVICE, r.fd, NULL), POLL_OK);

   /* Nothing to read: a turn that ends on a timer does not run it. */
   Recorder rec;
   ASSERT_EQ(Poll_Callback(POLL_CLASS_MAIN, 0, Record, &rec, POLL_REALTIME, 20000, NULL), POLL_OK);
   // A single turn may end before the timer is due, so turns are repeated until it has been
   // recorded.
   while (rec.Count() == 0) {
      Poll_Loop(FALSE, NULL, POLL_CLASS_MAIN);
   }
   EXPECT_EQ(r.runs, 0);

   /* Written from another thread while the loop waits. */
   std::thread writer([&]() {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(write(pipe.fds[1], "a", 1), 1);
   });
   // The turn that sees the byte may not be the first one, so this too repeats until the reader
   // has run.
   while (r.runs == 0) {
      Poll_Loop(FALSE, NULL, POLL_CLASS_MAIN);
   }
   writer.join();
   EXPECT_EQ(r.data, "a");

   /* A callback without POLL_FLAG_PERIODIC runs once: it was removed. */
   EXPECT_FALSE(Poll_CallbackRemove(POLL_CLASS_MAIN, POLL_FLAG_READ, ReadOne, &r, POLL_DEVICE));
}

TEST_F(PollTest, PeriodicDescriptorRunsWhileReadable)
{
   Pipe pipe;
   Reader r;
   r.fd = pipe.fds[0];
   r.exitFlag = &exitFlag;
   uint32 flags = POLL_FLAG_READ | POLL_FLAG_PERIODIC;
   ASSERT_EQ(Poll_Callback(POLL_CLASS_MAIN, flags, ReadOne, &r, POLL_DEVICE, r.fd, NULL), POLL_OK);
   // All three bytes arrive in one write but are taken one at a time, so the callback has to run
   // again as long as data is left, not just once per write.
   ASSERT_EQ(write(pipe.fds[1], "xyz", 3), 3);
   RunLoop();
   EXPECT_EQ(r.data, "xyz");
   EXPECT_EQ(r.runs, 3);
   // The loop ended through the flag, not because the callback was gone: a periodic registration
   // stays until it is removed.
   EXPECT_TRUE(Poll_CallbackRemove(POLL_CLASS_MAIN, flags, ReadOne, &r, POLL_DEVICE));
}

TEST_F(PollTest, ClosedDescriptorIsDroppedNotSpun)
{
   // Set up before the loop runs, so that the message about the closed descriptor is captured.
   LogCapture capture;
   int fds[2];
   ASSERT_EQ(pipe(fds), 0);
   Reader r;
   r.fd = fds[0];
   r.exitFlag = NULL;
   ASSERT_EQ(Poll_Callback(POLL_CLASS_MAIN, POLL_FLAG_READ | POLL_FLAG_PERIODIC, ReadOne, &r, POLL_DEVICE,
                           fds[0], NULL),
             POLL_OK);
   // Both ends are closed while the periodic reader is still registered. The loop below can return
   // only if it drops the registration itself, and the run count of 0 shows that it did so without
   // calling the reader.
   close(fds[0]);
   close(fds[1]);
   /* With no exit flag the loop returns once its class has no callback left. */
   Poll_Loop(TRUE, NULL, POLL_CLASS_MAIN);
   std::string log = capture.Text();
   EXPECT_EQ(r.runs, 0);
   EXPECT_NE(log.find("is not open"), std::string::npos) << log;
}

TEST_F(PollTest, HungUpDescriptorRuns)
{
   int fds[2];
   ASSERT_EQ(pipe(fds), 0);
   Reader r;
   r.fd = fds[0];
   r.exitFlag = NULL;
   ASSERT_EQ(Poll_Callback(POLL_CLASS_MAIN, POLL_FLAG_READ, ReadOne, &r, POLL_DEVICE, fds[0], NULL), POLL_OK);
   // Closing the only write end of an empty pipe leaves a hang-up and no data. The callback must
   // still run, or its owner would never learn of the end of the file. It is registered for one
   // run, so the class is then empty and the loop returns.
   close(fds[1]);
   Poll_Loop(TRUE, NULL, POLL_CLASS_MAIN);
   EXPECT_EQ(r.runs, 1);  // it reads the end of the file
   close(fds[0]);
}

namespace {

// Several of these share one vector, so the tags in it show the order of the runs. No lock is
// needed, as the tests that use it stay on one thread.
struct Ordered {
   std::vector<int> *order;
   int tag;
};

void
RecordTag(void *data)
{
   auto *o = static_cast<Ordered *>(data);
   o->order->push_back(o->tag);
}

struct Canceller {
   Ordered *victim;
   std::vector<int> *order;
};

// Pushes 0 as its own mark, then removes the victim. The flags of 0 must match the victim's
// registration.
void
CancelVictim(void *data)
{
   auto *c = static_cast<Canceller *>(data);
   c->order->push_back(0);
   EXPECT_TRUE(Poll_CallbackRemove(POLL_CLASS_MAIN, 0, RecordTag, c->victim, POLL_REALTIME));
}

}  // namespace

TEST_F(PollTest, TimersRunInDueOrderAndDuplicatesEachRun)
{
   std::vector<int> order;
   Ordered a{&order, 1}, b{&order, 2}, c{&order, 3};
   // Registered in the order 30, 10, 20 ms, so running them in order of registration would give a
   // different result from running them by due time.
   ASSERT_EQ(Poll_Callback(POLL_CLASS_MAIN, 0, RecordTag, &c, POLL_REALTIME, 30000, NULL), POLL_OK);
   ASSERT_EQ(Poll_Callback(POLL_CLASS_MAIN, 0, RecordTag, &a, POLL_REALTIME, 10000, NULL), POLL_OK);
   ASSERT_EQ(Poll_Callback(POLL_CLASS_MAIN, 0, RecordTag, &b, POLL_REALTIME, 20000, NULL), POLL_OK);
   /* The same function and data twice: two registrations, two runs. */
   ASSERT_EQ(Poll_Callback(POLL_CLASS_MAIN, 2, RecordTag, &a, POLL_REALTIME, 0, NULL), POLL_OK);
   ASSERT_EQ(Poll_Callback(POLL_CLASS_MAIN, 2, RecordTag, &a, POLL_REALTIME, 0, NULL), POLL_OK);
   Poll_Loop(TRUE, NULL, POLL_CLASS_MAIN);
   // The first two entries are the runs without delay, the third is a's timer at 10 ms, then come
   // b and c.
   EXPECT_EQ(order, (std::vector<int>{1, 1, 1, 2, 3}));
}

TEST_F(PollTest, RemovedBeforeItsTurnNeverRuns)
{
   std::vector<int> order;
   Ordered victim{&order, 9};
   Canceller canceller{&victim, &order};
   /* Both due in the same turn; the first removes the second. */
   ASSERT_EQ(Poll_Callback(POLL_CLASS_MAIN, 0, CancelVictim, &canceller, POLL_REALTIME, 0, NULL), POLL_OK);
   ASSERT_EQ(Poll_Callback(POLL_CLASS_MAIN, 0, RecordTag, &victim, POLL_REALTIME, 0, NULL), POLL_OK);
   // By the time the loop starts both timers are past due, so one turn finds them together and the
   // removal has to act on a callback that is already due.
   std::this_thread::sleep_for(std::chrono::milliseconds(2));
   Poll_Loop(TRUE, NULL, POLL_CLASS_MAIN);
   EXPECT_EQ(order, (std::vector<int>{0}));

   /* Removed before the loop ever ran. */
   ASSERT_EQ(Poll_Callback(POLL_CLASS_MAIN, 0, RecordTag, &victim, POLL_REALTIME, 0, NULL), POLL_OK);
   EXPECT_TRUE(Poll_CallbackRemove(POLL_CLASS_MAIN, 0, RecordTag, &victim, POLL_REALTIME));
   // With nothing registered the loop returns at once, and the order still holds only the
   // canceller's mark.
   Poll_Loop(TRUE, NULL, POLL_CLASS_MAIN);
   EXPECT_EQ(order, (std::vector<int>{0}));
}

namespace {

struct Chain {
   int remaining;
   int runs;
};

// The count drops before it is tested, so remaining includes the current run. Starting at 3 it
// goes to 2 and 1, registering again both times, then to 0 and stops after three runs.
void
Reregister(void *data)
{
   auto *c = static_cast<Chain *>(data);
   c->runs++;
   if (--c->remaining > 0) {
      EXPECT_EQ(Poll_Callback(POLL_CLASS_MAIN, 0, Reregister, data, POLL_REALTIME, 0, NULL), POLL_OK);
   }
}

}  // namespace

TEST_F(PollTest, RegistrationFromACallbackRunsInALaterTurn)
{
   Chain chain{3, 0};
   ASSERT_EQ(Poll_Callback(POLL_CLASS_MAIN, 0, Reregister, &chain, POLL_REALTIME, 0, NULL), POLL_OK);
   // The new registration has no delay and is due at once, yet this turn must not pick it up.
   // Otherwise a callback that keeps registering itself could stop a turn from ever ending.
   Poll_Loop(FALSE, NULL, POLL_CLASS_MAIN);
   EXPECT_EQ(chain.runs, 1);
   Poll_Loop(TRUE, NULL, POLL_CLASS_MAIN);
   EXPECT_EQ(chain.runs, 3);
}

TEST_F(PollTest, ClassesAreSeparate)
{
   std::vector<int> order;
   Ordered other{&order, 5};
   ASSERT_EQ(Poll_Callback(2, 0, RecordTag, &other, POLL_REALTIME, 0, NULL), POLL_OK);
   Poll_Loop(TRUE, NULL, POLL_CLASS_MAIN);  // nothing of class 1: returns at once
   EXPECT_TRUE(order.empty());
   // The callback was still waiting: the loop of the other class neither ran it nor dropped it.
   Poll_Loop(TRUE, NULL, 2);
   EXPECT_EQ(order, (std::vector<int>{5}));
}

TEST_F(PollTest, ExitFlagSetBeforeTheLoopStopsIt)
{
   Recorder rec;
   // A callback that is already due makes the check strict: a loop that looked at the flag only
   // after its first turn would run it.
   ASSERT_EQ(Poll_Callback(POLL_CLASS_MAIN, 0, Record, &rec, POLL_REALTIME, 0, NULL), POLL_OK);
   exitFlag = TRUE;
   Poll_Loop(TRUE, &exitFlag, POLL_CLASS_MAIN);
   Poll_Loop(FALSE, &exitFlag, POLL_CLASS_MAIN);
   EXPECT_EQ(rec.Count(), 0u);
}

TEST_F(PollTest, ExitFlagSetWithoutWakeUpIsSeen)
{
   /* Nothing registered wakes the loop: it must still notice the flag. */
   Pipe pipe;
   Reader r;
   r.fd = pipe.fds[0];
   r.exitFlag = NULL;
   ASSERT_EQ(Poll_Callback(POLL_CLASS_MAIN, POLL_FLAG_PERIODIC, ReadOne, &r, POLL_DEVICE, r.fd, NULL), POLL_OK);
   // The setter stores the flag directly and makes no Poll call, and the pipe never gets a byte,
   // so nothing signals the loop.
   std::thread setter([&]() {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      __atomic_store_n(&exitFlag, TRUE, __ATOMIC_RELEASE);
   });
   Poll_Loop(TRUE, &exitFlag, POLL_CLASS_MAIN);
   setter.join();
   EXPECT_EQ(r.runs, 0);
}

TEST_F(PollTest, RejectedRegistrations)
{
   Recorder rec;
   // Each row has one bad argument and is otherwise plausible, so a failure points to one check.
   // The type is an int so that a value outside the enumeration can be listed. The large
   // descriptor is 2^32, which would become 0, a valid descriptor number, if it were cut to 32
   // bits before the range check.
   struct {
      const char *what;
      uint32 pollClass;
      uint32 flags;
      PollerFunction f;
      int type;
      int64 info;
   } cases[] = {
      {"class out of range", POLL_NUM_CLASSES, 0, Record, POLL_REALTIME, 0},
      {"unknown flag", POLL_CLASS_MAIN, 0x40, Record, POLL_REALTIME, 0},
      {"no function", POLL_CLASS_MAIN, 0, NULL, POLL_REALTIME, 0},
      {"negative delay", POLL_CLASS_MAIN, 0, Record, POLL_REALTIME, -1},
      {"negative descriptor", POLL_CLASS_MAIN, POLL_FLAG_READ, Record, POLL_DEVICE, -1},
      {"descriptor too large", POLL_CLASS_MAIN, POLL_FLAG_READ, Record, POLL_DEVICE, 1LL << 32},
      {"unknown type", POLL_CLASS_MAIN, 0, Record, 3, 0},
   };
   for (const auto &c : cases) {
      EXPECT_EQ(Poll_Callback(c.pollClass, c.flags, c.f, &rec, (PollEventType)c.type, c.info, NULL),
                POLL_ERR_BAD_ARGS)
         << c.what;
   }
   // Without initialisation a registration reports an error and a removal returns FALSE; neither
   // is fatal, unlike running the loop.
   Poll_Exit();
   EXPECT_EQ(Poll_Callback(POLL_CLASS_MAIN, 0, Record, &rec, POLL_REALTIME, 0, NULL), POLL_ERR_NOT_INIT);
   EXPECT_FALSE(Poll_CallbackRemove(POLL_CLASS_MAIN, 0, Record, &rec, POLL_REALTIME));
   // Start again, so that the Poll_Exit in TearDown has an initialised module to shut down.
   Poll_InitDefault();
}

TEST_F(PollTest, ExitDropsEveryCallback)
{
   Recorder rec;
   // Periodic with no delay, so it would be due at once and keep the loop busy if it survived the
   // restart.
   ASSERT_EQ(Poll_Callback(POLL_CLASS_MAIN, POLL_FLAG_PERIODIC, Record, &rec, POLL_REALTIME, 0, NULL), POLL_OK);
   Poll_Exit();
   Poll_InitDefault();
   Poll_Loop(TRUE, NULL, POLL_CLASS_MAIN);
   EXPECT_EQ(rec.Count(), 0u);
}

namespace {

std::atomic<int> runnerCalls{0};

// Calling f is the runner's job. Two registrations give two runner calls and two records; if the
// loop also called the function itself, there would be four records.
void
CountingRunner(PollerFunction f, void *clientData, int reserved)
{
   EXPECT_EQ(reserved, 0);
   runnerCalls++;
   f(clientData);
}

}  // namespace

// Does not use the fixture, because SetUp would already have initialised Poll and a second
// initialisation is fatal.
TEST(PollRunner, OptionsRunnerRunsEachCallback)
{
   PollOptions options = {TRUE, CountingRunner};
   Poll_InitDefaultEx(&options);
   Recorder rec;
   ASSERT_EQ(Poll_Callback(POLL_CLASS_MAIN, 0, Record, &rec, POLL_REALTIME, 0, NULL), POLL_OK);
   ASSERT_EQ(Poll_Callback(POLL_CLASS_MAIN, 0, Record, &rec, POLL_REALTIME, 1000, NULL), POLL_OK);
   Poll_Loop(TRUE, NULL, POLL_CLASS_MAIN);
   EXPECT_EQ(rec.Count(), 2u);
   EXPECT_EQ(runnerCalls, 2);
   Poll_Exit();
}

// Both statements need a process in which Poll is not initialised, hence no fixture. They run in
// child processes, so the initialisation in the second one does not reach later tests.
TEST(PollDeath, MisuseIsFatal)
{
   EXPECT_DEATH(Poll_Loop(TRUE, NULL, POLL_CLASS_MAIN), "VERIFY");
   EXPECT_DEATH(
      {
         Poll_InitDefault();
         Poll_InitDefault();
      },
      "VERIFY");
}

namespace {

// The flag starts as false, so the test also fails if the callback never runs.
struct Locked {
   MXUserRecLock *lock;
   bool heldInCallback = false;
};

void
CheckHeld(void *data)
{
   auto *l = static_cast<Locked *>(data);
   l->heldInCallback = MXUser_IsCurThreadHoldingRecLock(l->lock);
}

}  // namespace

TEST_F(PollTest, CallbackLockIsHeldWhileItRuns)
{
   Locked l;
   l.lock = MXUser_CreateRecLock("pollTestLock", RANK_UNRANKED);
   ASSERT_EQ(Poll_Callback(POLL_CLASS_MAIN, 0, CheckHeld, &l, POLL_REALTIME, 0, l.lock), POLL_OK);
   Poll_Loop(TRUE, NULL, POLL_CLASS_MAIN);
   EXPECT_TRUE(l.heldInCallback);
   // The loop must give the lock back after the run. The one-shot registration is gone by now, so
   // nothing refers to the lock when it is destroyed.
   EXPECT_FALSE(MXUser_IsCurThreadHoldingRecLock(l.lock));
   MXUser_DestroyRecLock(l.lock);
}
