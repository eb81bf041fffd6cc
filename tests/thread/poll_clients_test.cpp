/*
 * Poll clients: the registry, scheduling on the qel thread, the hand-over
 * to the svga thread, and the 1 Hz tick.
 */
#include "tests/thread/threadFixture.h"

using namespace threadtest;

// GoogleTest takes ownership of the environment, so it is not deleted here. Registering it during
// static initialisation puts its SetUp ahead of the first test, which needs the locks and the poll
// library ready.
static ::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new ThreadEnv);

// Atomic because the callbacks write it on a worker thread while the test thread polls it in
// WaitUntil.
static std::atomic<int> fired;
static std::atomic<uint64> firedThread;
static std::mutex orderMutex;
static std::vector<int> order;

static void Record(int n)
{
   std::lock_guard<std::mutex> g(orderMutex);
   order.push_back(n);
}

static void CallbackA(void) { fired++; firedThread = VThread_CurID(); Record(1); }
// Leaves fired alone, so a run of this callback shows up only as a 2 in order.
static void CallbackB(void) { Record(2); }

class PollClients : public ::testing::Test {
protected:
   void SetUp() override
   {
      fired = 0;
      {
         std::lock_guard<std::mutex> g(orderMutex);
         order.clear();
      }
      // PowerOn has to come first: it brings up the poll service that the clients register with.
      // Start then lets the threads enter their loops.
      Workers::PowerOn();
      Workers::Start();
   }
   void TearDown() override
   {
      // Asks the loops to end before Stop takes the threads through the rest of the handshake.
      QELThread_RequestExit();
      Workers::Stop();
   }
};

TEST_F(PollClients, OneShotRunsOnTheQELThread)
{
   static QELPollClient client;
   // A static keeps its values between runs of the same test, so it is reset here for a repeated
   // run in one process.
   client = QELPollClient{};
   QEL_Lock();
   // Registration is called with the qel lock held throughout these tests, scheduling without it.
   QELPoll_RegisterClient(&client, CallbackA);
   QEL_Unlock();
   EXPECT_NE(client.slot, 0);

   // Raised by hand so that the zero expected after firing means something cleared it, not that it
   // was never set.
   client.pending = 1;
   EXPECT_TRUE(QELPoll_ScheduleClient(&client, CallbackA, 1000));
   ASSERT_TRUE(WaitUntil([] { return fired.load() == 1; }));
   EXPECT_EQ(client.pending, 0);
   // VThread_CurID here names the test thread, so a callback run directly from the scheduling call
   // would fail this.
   EXPECT_NE(firedThread.load(), VThread_CurID());

   /* Once fired it may be scheduled again. */
   EXPECT_TRUE(QELPoll_ScheduleClient(&client, CallbackA, 0));
   ASSERT_TRUE(WaitUntil([] { return fired.load() == 2; }));
}

TEST_F(PollClients, SVGAThreadClientsRunLowestSlotFirst)
{
   static QELPollClient a, b;
   a = QELPollClient{};
   b = QELPollClient{};
   QEL_Lock();
   QELPoll_RegisterClient(&a, CallbackA);
   QELPoll_RegisterClient(&b, CallbackB);
   QEL_Unlock();
   // The expected order at the end rests on this: a registers first and must get the lower slot.
   ASSERT_LT(a.slot, b.slot);

   /* Hold glLock so that both are handed over in one batch. */
   QELGL_Lock();
   // b is handed over first on purpose. Running in order of arrival would record {2, 1}, running
   // by slot gives {1, 2}.
   QELPoll_ScheduleClientOnSVGAThread(&b, CallbackB);
   QELPoll_ScheduleClientOnSVGAThread(&a, CallbackA);
   // From here the svga thread can take glLock, and its poll action runs both clients through
   // Workers::Action.
   QELGL_Unlock();
   ASSERT_TRUE(WaitUntil([] {
      // Record appends on another thread, so even the size is read under the mutex. The guard ends
      // with each call of the lambda, which lets the callbacks in between polls.
      std::lock_guard<std::mutex> g(orderMutex);
      return order.size() == 2;
   }));
   std::lock_guard<std::mutex> g(orderMutex);
   EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST_F(PollClients, OneHzTickRunsItsClientsInOrder)
{
   // Static so that the lambdas can use these without capturing them. Only a lambda without
   // captures converts to the plain function pointers the hooks need.
   static std::vector<std::string> calls;
   static std::mutex callsMutex;
   calls.clear();
   auto note = [](const char *n) {
      std::lock_guard<std::mutex> g(callsMutex);
      calls.push_back(n);
   };
   // Carries note into the hook lambdas, which cannot capture a local. It must be set before the
   // hooks are installed.
   static void (*noteFn)(const char *);
   noteFn = note;
   QELPoll1HzClients clients = {};
   clients.grab = [] { noteFn("grab"); };
   clients.swbWindow = [](uint32) { noteFn("swbWindow"); };
   clients.renderMain = [](uint32) { noteFn("renderMain"); };
   clients.remoteMgr = [] { noteFn("remoteMgr"); };
   clients.roleSandbox = [] { noteFn("roleSandbox"); };
   clients.vncClient = [](uint32) { noteFn("vncClient"); };
   clients.memMgr = [] { noteFn("memMgr"); };
   QELPoll_Set1HzClients(&clients);

   for (uint32 bit : {1u, 2u, 3u, 4u, 6u, 10u, 12u}) {
      QELPoll_Enable1HzPoll(bit, TRUE);
   }
   ASSERT_TRUE(WaitUntil([] {
      std::lock_guard<std::mutex> g(callsMutex);
      // At least seven, not exactly seven, as a further tick may add calls between two polls of
      // the condition.
      return calls.size() >= 7;
   }, 3000));
   for (uint32 bit : {1u, 2u, 3u, 4u, 6u, 10u, 12u}) {
      QELPoll_Enable1HzPoll(bit, FALSE);
   }
   std::lock_guard<std::mutex> g(callsMutex);
   // Later ticks may have appended more names, so only the first seven are compared.
   std::vector<std::string> first(calls.begin(), calls.begin() + 7);
   // The order belongs to the tick, not to the assignments above: swbWindow is assigned second but
   // runs third, after remoteMgr.
   EXPECT_EQ(first, (std::vector<std::string>{"grab", "remoteMgr", "swbWindow", "roleSandbox",
                                              "vncClient", "memMgr", "renderMain"}));
   // An empty table replaces the hooks, so that ticks in later tests no longer call into this one.
   QELPoll1HzClients none = {};
   QELPoll_Set1HzClients(&none);
}

// Uses no fixture because the power-off has to happen inside the body. The threads are never
// started, since PowerOn alone is enough to register a client.
TEST(PollClientsLifeCycle, SchedulingAfterPowerOffIsRefused)
{
   static QELPollClient client;
   client = QELPollClient{};
   Workers::PowerOn();
   QEL_Lock();
   QELPoll_RegisterClient(&client, CallbackA);
   QEL_Unlock();
   QELThread_RequestExit();
   Workers::Stop();
   EXPECT_FALSE(QELPoll_ScheduleClient(&client, CallbackA, 0));
   QELPoll_ScheduleClientOnSVGAThread(&client, CallbackA); /* does nothing */
}

/* The loop never turns in the first cycle, so both the scheduler client and
 * this one are still scheduled when the service powers off. */
TEST(PollClientsLifeCycle, ClientsScheduledAtPowerOffDoNotFireInTheNextCycle)
{
   static QELPollClient client;
   client = QELPollClient{};
   fired = 0;
   Workers::PowerOn();
   QEL_Lock();
   QELPoll_RegisterClient(&client, CallbackA);
   QEL_Unlock();
   // Accepted although Start was not called. With no loop turning, nothing can fire it, which is
   // why fired is still 0 after Stop.
   EXPECT_TRUE(QELPoll_ScheduleClient(&client, CallbackA, 0));
   QELThread_RequestExit();
   Workers::Stop();
   EXPECT_EQ(fired.load(), 0);

   client = QELPollClient{};
   Workers::PowerOn();
   Workers::Start();
   QEL_Lock();
   QELPoll_RegisterClient(&client, CallbackA);
   QEL_Unlock();
   EXPECT_TRUE(QELPoll_ScheduleClient(&client, CallbackA, 0));
   ASSERT_TRUE(WaitUntil([] { return fired.load() == 1; }));
   EXPECT_TRUE(QELPoll_ScheduleClient(&client, CallbackA, 0));
   ASSERT_TRUE(WaitUntil([] { return fired.load() == 2; }));
   QELThread_RequestExit();
   Workers::Stop();
   // Two schedules in this cycle give two firings. A leftover from the first cycle would have
   // raised the count to 3.
   EXPECT_EQ(fired.load(), 2);
}

using PollClientsDeathTest = PollClients;

TEST_F(PollClientsDeathTest, ThirtyClientsFitAndTheNextIsRefused)
{
   // Thirty for the registry to accept, and index 30 for the one it must refuse.
   static QELPollClient clients[31];
   auto fill = [] {
      QEL_Lock();
      for (int i = 0; i < 30; i++) {
         clients[i] = QELPollClient{};
         QELPoll_RegisterClient(&clients[i], CallbackA);
      }
      QEL_Unlock();
   };
   // With the threadsafe style the child process runs this test again from its start, workers
   // included, so the parent's registry is never filled. The printed line must come before VERIFY
   // in the output, which proves that the failure belongs to the thirty-first client and not to an
   // earlier one.
   EXPECT_EXIT(
      {
         fill();
         fprintf(stderr, "thirty registered\n");
         QEL_Lock();
         QELPoll_RegisterClient(&clients[30], CallbackB);
      },
      ::testing::ExitedWithCode(255), "thirty registered(.|\n)*VERIFY");
}

TEST_F(PollClientsDeathTest, SchedulingTwiceBeforeFiringIsFatal)
{
   static QELPollClient client;
   client = QELPollClient{};
   QEL_Lock();
   QELPoll_RegisterClient(&client, CallbackA);
   QEL_Unlock();
   // The delay is ten thousand times the 1000 used in the one-shot test, so the first schedule is
   // still waiting when the second arrives.
   EXPECT_EXIT(
      {
         QELPoll_ScheduleClient(&client, CallbackA, 10000000);
         QELPoll_ScheduleClient(&client, CallbackA, 10000000);
      },
      ::testing::ExitedWithCode(255), "VERIFY");
}
