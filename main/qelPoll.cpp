/*
 * Poll clients, periodic timers and the 1 Hz tick.
 */
#include "main/qelPoll.h"
#include "public/qelStatsInfo.h"

#include "base/random.h"
#include "base/util.h"
#include "main/qelLocks.h"
#include "main/qelThread.h"

#include <atomic>
#include <cstring>

// Keeps a fixed registry of poll clients and runs their callbacks either once from the main poll
// loop or in batches on the SVGA thread, and on top of it drives a once-a-second tick. A client is
// registered after power-on, then scheduled with the same callback, and power-off empties the
// registry. The tick exists only while some 1 Hz bit is set: setting the first bit queues the
// scheduler client, which adds the periodic callback, and a tick that finds no bits queues it
// again to take the callback away.
#define QELPOLL_NUM_SLOTS 32
#define QELPOLL_FORCED_FLAGS 0x22
#define QELPOLL_1HZ_PERIOD_US 1000000

struct QELPollSlot {
   QELPollClient *client;
   // The callback pointer XORed with qelPoll.mask, so it can only be decoded under the mask it was
   // stored with.
   uint64 maskedCallback;
   // Nonzero from the moment a one-shot is handed to the poll loop until it fires; power-off uses
   // it to find the callbacks to take back.
   std::atomic<uint8> scheduled;
   uint8 registered;
   // Set by the first SVGA thread scheduling and kept until the registry is cleared;
   // QELPoll_ScheduleClient asserts that it is clear, so a client keeps to one of the two ways.
   uint8 onSVGAThread;
};

static struct {
   Bool initialised;
   Bool poweredOn;
   Bool stopping;
   QELPollSlot slots[QELPOLL_NUM_SLOTS];
   uint64 mask;
   // One bit per slot waiting for the SVGA thread: slot 5 is 1 << 5, or 0x20.
   std::atomic<uint64> svgaMask;
   std::atomic<uint32> oneHzMask;
   // Counts ticks, not elapsed time: it stands still while the tick is unregistered, and
   // QELPoll_Init does not reset it.
   std::atomic<uint32> seconds;
   QELPollClient scheduler;
   Bool tickRegistered;
   QELPoll1HzClients clients;
} qelPoll;

static void QELPollScheduler(void);
static void QEL_1HzPoll(void *clientData);
static void QELPollFire(void *clientData);

static uint64
MaskCallback(QELPollClientCallback callback)
{
   return (uint64)(uintptr_t)callback ^ qelPoll.mask;
}

static QELPollClientCallback
UnmaskCallback(uint64 masked)
{
   return (QELPollClientCallback)(uintptr_t)(masked ^ qelPoll.mask);
}

static Bool
RegistryIsZero(void)
{
   for (const QELPollSlot &s : qelPoll.slots) {
      if (s.client != NULL || s.maskedCallback != 0 || s.scheduled.load() != 0 ||
          s.registered != 0 || s.onSVGAThread != 0) {
         return FALSE;
      }
   }
   return TRUE;
}

static void
ClearRegistry(void)
{
   for (QELPollSlot &s : qelPoll.slots) {
      s.client = NULL;
      s.maskedCallback = 0;
      s.scheduled.store(0);
      s.registered = 0;
      s.onSVGAThread = 0;
   }
}

// Slot 0 is marked registered but has no client, so the search for a free slot passes it over and
// a zeroed client, whose slot is 0, fails the check in CheckedSlot.
static Bool
Slot0Reserved(void)
{
   const QELPollSlot &s = qelPoll.slots[0];
   return s.registered && s.client == NULL && s.maskedCallback == 0;
}

void
QELPoll_EarlyInit(void)
{
   ASSERT(QEL_IsLocked());
   ASSERT(RegistryIsZero());
   qelPoll.initialised = TRUE;
}

void
QELPoll_Init(void)
{
   ASSERT(QEL_IsLocked());
   ASSERT(qelPoll.initialised);
   ASSERT(!qelPoll.poweredOn);
   ASSERT(RegistryIsZero());

   qelPoll.slots[0].registered = 1;
   // The mask must be drawn before the first registration, because callbacks stored under another
   // value would decode to wrong pointers.
   if (!Random_Crypto(sizeof qelPoll.mask, &qelPoll.mask)) {
      Panic("QELPoll: QELPoll_Init: Random_Crypto failed.\n");
   }
   qelPoll.svgaMask.store(0);
   qelPoll.oneHzMask.store(0);
   qelPoll.tickRegistered = FALSE;
   qelPoll.scheduler = QELPollClient{};
   // Both flags must be set before the calls below: registration asserts poweredOn, and scheduling
   // returns early when powered off or stopping.
   qelPoll.poweredOn = TRUE;
   qelPoll.stopping = FALSE;

   QELPoll_RegisterClient(&qelPoll.scheduler, QELPollScheduler);
   // The bit mask was just zeroed, so this bit is the first one and queues the scheduler, which
   // registers the tick. The first tick clears the bit again; if no other bit is set, the second
   // tick has the periodic callback removed.
   QELPoll_Enable1HzPoll(QELPoll1Hz_Nop, TRUE);
}

void
QELPoll_PowerOff(void)
{
   ASSERT(QEL_IsLocked());
   ASSERT(qelPoll.poweredOn && !qelPoll.stopping);

   if (qelPoll.tickRegistered) {
      QELPoll_CallbackRemove(POLL_FLAG_PERIODIC, QEL_1HzPoll, NULL, POLL_REALTIME);
      qelPoll.tickRegistered = FALSE;
   }
   /*
    * A client scheduled but not yet fired still has its one-shot callback
    * with the poll loop, which outlives the power cycle: take it back, or it
    * would fire into the registry of the next one.
    */
   for (uint32 slot = 1; slot < QELPOLL_NUM_SLOTS; slot++) {
      if (qelPoll.slots[slot].scheduled.load() != 0) {
         // The arguments repeat those of QELPoll_ScheduleClient, with the slot number as client
         // data. This has to come before ClearRegistry, which wipes the scheduled flags the loop
         // relies on.
         QELPoll_CallbackRemove(0, QELPollFire, (void *)(uintptr_t)slot, POLL_REALTIME);
      }
   }
   ClearRegistry();
   qelPoll.mask = 0;
   qelPoll.poweredOn = FALSE;
   qelPoll.stopping = TRUE;
}

void
QELPoll_Exit(void)
{
   ASSERT(QEL_IsLocked());
   ASSERT(qelPoll.initialised && !qelPoll.poweredOn);
   qelPoll.initialised = FALSE;
}

// Callers must leave the forced bits out; they are added here and in QELPoll_CallbackRemove alike,
// so registration and removal pass the same flags.
int
QELPoll_Callback(uint32 flags, PollerFunction callback, void *clientData,
                 PollEventType type, int64 info)
{
   ASSERT((flags & QELPOLL_FORCED_FLAGS) == 0);
   return Poll_Callback(POLL_CLASS_MAIN, flags | QELPOLL_FORCED_FLAGS, callback,
                        clientData, type, info, NULL);
}

Bool
QELPoll_CallbackRemove(uint32 flags, PollerFunction callback, void *clientData,
                       PollEventType type)
{
   ASSERT((flags & QELPOLL_FORCED_FLAGS) == 0);
   return Poll_CallbackRemove(POLL_CLASS_MAIN, flags | QELPOLL_FORCED_FLAGS, callback,
                              clientData, type);
}

// Takes the lowest free slot and writes its number into the client. The registry keeps the pointer
// and there is no call to give back a single slot, so the client must stay valid until power-off.
// Of the 32 slots, 0 is reserved and 1 goes to the scheduler, which leaves 30 for others; running
// out fails the VERIFY.
void
QELPoll_RegisterClient(QELPollClient *client, QELPollClientCallback callback)
{
   ASSERT(QEL_IsLocked());
   ASSERT(qelPoll.initialised && qelPoll.poweredOn);
   ASSERT(client != NULL && callback != NULL);
   ASSERT(Slot0Reserved());
   for (uint32 i = 1; i < QELPOLL_NUM_SLOTS; i++) {
      ASSERT(!qelPoll.slots[i].registered || qelPoll.slots[i].client != client);
   }

   uint32 slot = 1;
   while (slot < QELPOLL_NUM_SLOTS && qelPoll.slots[slot].registered) {
      slot++;
   }
   VERIFY(slot < QELPOLL_NUM_SLOTS);

   QELPollSlot &s = qelPoll.slots[slot];
   client->slot = (uint8)slot;
   client->pending = 0;
   s.client = client;
   s.maskedCallback = MaskCallback(callback);
   s.onSVGAThread = 0;
   s.registered = 1;

   VERIFY(UnmaskCallback(s.maskedCallback) == callback);
   VERIFY(s.client == client);
   VERIFY(s.registered && s.scheduled.load() == 0);
}

/* The checks shared by both ways of scheduling a client. */
static QELPollSlot &
CheckedSlot(QELPollClient *client, QELPollClientCallback callback)
{
   ASSERT(qelPoll.initialised);
   ASSERT(client != NULL && callback != NULL);
   VERIFY(client->slot != 0 && client->slot < QELPOLL_NUM_SLOTS);
   QELPollSlot &s = qelPoll.slots[client->slot];
   VERIFY(s.registered);
   VERIFY(UnmaskCallback(s.maskedCallback) == callback);
   VERIFY(s.client == client);
   return s;
}

QELSTAT_DECLARE_TIMED(ThreadPollFire);
QELSTAT_DECLARE_TIMED(ThreadPollCall);

static void
QELPollFire(void *clientData)
{
   // The client data is the slot number itself, not a pointer to the client.
   uintptr_t slot = (uintptr_t)clientData;

   ASSERT(qelPoll.initialised && qelPoll.poweredOn && !qelPoll.stopping);
   VERIFY(slot >= 1 && slot < QELPOLL_NUM_SLOTS);
   QELPollSlot &s = qelPoll.slots[slot];
   VERIFY(s.registered);
   // Cleared before the callback runs, so the callback may schedule its own client again. The
   // order with pending matters too: ScheduleScheduler tests pending first, and once it sees that
   // clear, scheduled must already be 0 or its new request would fail the VERIFY in
   // QELPoll_ScheduleClient.
   VERIFY(s.scheduled.exchange(0) != 0);
   __atomic_store_n(&s.client->pending, 0, __ATOMIC_SEQ_CST);

   QELPollClientCallback callback = UnmaskCallback(s.maskedCallback);
   ASSERT(callback != NULL);
   QELSTAT_TIME_SCOPE(ThreadPollFire);
   callback();
}

Bool
QELPoll_ScheduleClient(QELPollClient *client, QELPollClientCallback callback,
                       int64 delayUS)
{
   // Tested before CheckedSlot, because power-off has emptied the slots and a late caller would
   // fail its VERIFY instead of getting FALSE.
   if (qelPoll.stopping || !qelPoll.poweredOn) {
      return FALSE;
   }
   ASSERT(delayUS >= 0);
   QELPollSlot &s = CheckedSlot(client, callback);

   // A client can have only one one-shot outstanding; scheduling it again before it fires fails
   // here. The flag is raised before the poll loop gets the callback, since QELPollFire expects to
   // find it set, and is taken back if the loop refuses.
   VERIFY(s.scheduled.exchange(1) == 0);
   ASSERT(!s.onSVGAThread);

   if (QELPoll_Callback(0, QELPollFire, (void *)(uintptr_t)client->slot, POLL_REALTIME,
                        delayUS) != 0) {
      s.scheduled.store(0);
      return FALSE;
   }
   return TRUE;
}

void
QELPoll_ScheduleClientOnSVGAThread(QELPollClient *client, QELPollClientCallback callback)
{
   if (qelPoll.stopping || !qelPoll.poweredOn) {
      return;
   }
   QELPollSlot &s = CheckedSlot(client, callback);
   VERIFY(client->slot < 64);

   s.onSVGAThread = 1;
   // The bit is set before the action is posted, so the thread finds it when it responds. Requests
   // made before the bit is drained merge into one call.
   qelPoll.svgaMask.fetch_or(1ull << client->slot);
   QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_Poll), FALSE);
}

void
QELPoll_RunSVGAThreadClients(void)
{
   ASSERT(QELGL_IsLocked());
   ASSERT(qelPoll.initialised && qelPoll.poweredOn && !qelPoll.stopping);

   uint64 batch;
   // Takes all waiting bits at once; the outer loop picks up clients scheduled while a batch is
   // running, including by the callbacks themselves.
   while ((batch = qelPoll.svgaMask.exchange(0)) != 0) {
      while (batch != 0) {
         uint32 slot = (uint32)__builtin_ctzll(batch);
         ASSERT(slot != 0 && slot < QELPOLL_NUM_SLOTS);
         QELPollSlot &s = qelPoll.slots[slot];
         VERIFY(s.registered);
         QELPollClientCallback callback = UnmaskCallback(s.maskedCallback);
         ASSERT(callback != NULL);
         // Drops the lowest set bit. With slots 2 and 5 waiting, batch is 0x24: slot 2 runs and
         // leaves 0x20, then slot 5 runs and leaves 0.
         batch &= batch - 1;
         QELSTAT_TIME_SCOPE(ThreadPollCall);
         callback();
      }
   }
}

QELSTAT_DEFINE_TIMED(OneHzPoll, "QEL_1HzPoll");
QELSTAT_DEFINE_TIMED(OneHzPollGrab, "QEL_1HzPollGrab");
QELSTAT_DEFINE_TIMED(OneHzPollRemoteMgr, "QEL_1HzPollRemoteMgr");
QELSTAT_DEFINE_TIMED(OneHzPollSWBWindow, "QEL_1HzPollSWBWindow");
QELSTAT_DEFINE_TIMED(OneHzPollRoleSandbox, "QEL_1HzPollRoleSandbox");
QELSTAT_DEFINE_TIMED(OneHzPollVNCClient, "QEL_1HzPollVNCClient");
QELSTAT_DEFINE_TIMED(OneHzPollMemMgr, "QEL_1HzPollMemMgr");
QELSTAT_DEFINE_TIMED(OneHzPollRenderMain, "QEL_1HzPollRenderMain");
/* Clients without a callback in this program: their bits only. */
QELSTAT_DEFINE_TIMED(OneHzPollNop, "QEL_1HzPollNop");
QELSTAT_DEFINE_TIMED(OneHzPollVNCServer, "QEL_1HzPollVNCServer");
QELSTAT_DEFINE_TIMED(OneHzPollMacOS, "QEL_1HzPollMacOS");
QELSTAT_DEFINE_TIMED(OneHzPollHUX, "QEL_1HzPollHUX");
QELSTAT_DEFINE_TIMED(OneHzPollRoleServerLinux, "QEL_1HzPollRoleServerLinux");
QELSTAT_DEFINE_TIMED(OneHzPollStatsTiming, "QEL_1HzPollStatsTiming");

static void
ScheduleScheduler(void)
{
   // pending means that a scheduler run is already queued. That run reads the mask when it fires,
   // so it also covers this request.
   if (__atomic_test_and_set(&qelPoll.scheduler.pending, __ATOMIC_SEQ_CST)) {
      return;
   }
   if (!QELPoll_ScheduleClient(&qelPoll.scheduler, QELPollScheduler, 0)) {
      __atomic_clear(&qelPoll.scheduler.pending, __ATOMIC_SEQ_CST);
   }
}

// Only the change from no bits to some queues the scheduler. Clearing the last bit does not stop
// the tick directly; a later tick notices the empty mask. Bits set before QELPoll_Init are lost,
// as it zeroes the mask.
void
QELPoll_Enable1HzPoll(uint32 bit, Bool enable)
{
   ASSERT(qelPoll.initialised);
   ASSERT(bit < QELPoll1Hz_NumBits);

   if (!enable) {
      qelPoll.oneHzMask.fetch_and(~(1u << bit));
      return;
   }
   uint32 old = qelPoll.oneHzMask.fetch_or(1u << bit);
   if (old == 0 && qelPoll.poweredOn) {
      ScheduleScheduler();
   }
}

uint32
QELPoll_Get1HzMask(void)
{
   return qelPoll.oneHzMask.load();
}

void
QELPoll_Set1HzClients(const QELPoll1HzClients *clients)
{
   qelPoll.clients = *clients;
}

static void
CheckTickThread(void)
{
   ASSERT(QELThread_IsQELThread());
   ASSERT(qelPoll.initialised && qelPoll.poweredOn && !qelPoll.stopping);
}

// Brings the registered state of the tick in line with the current mask and does nothing if they
// already agree, so an extra run is harmless. If registration fails, tickRegistered stays FALSE
// and the next run tries again.
static void
QELPollScheduler(void)
{
   CheckTickThread();
   uint32 mask = qelPoll.oneHzMask.load();

   if (!qelPoll.tickRegistered && mask != 0) {
      if (QELPoll_Callback(POLL_FLAG_PERIODIC, QEL_1HzPoll, NULL, POLL_REALTIME,
                           QELPOLL_1HZ_PERIOD_US) == 0) {
         qelPoll.tickRegistered = TRUE;
      }
   } else if (qelPoll.tickRegistered && mask == 0) {
      QELPoll_CallbackRemove(POLL_FLAG_PERIODIC, QEL_1HzPoll, NULL, POLL_REALTIME);
      qelPoll.tickRegistered = FALSE;
   }
}


static void
QEL_1HzPoll(void *clientData)
{
   UNUSED_PARAM(clientData);
   CheckTickThread();
   QELSTAT_TIME_SCOPE(OneHzPoll);

   // fetch_add returns the old value, so the first tick passes 0 to its clients.
   uint32 seconds = qelPoll.seconds.fetch_add(1);
   // One snapshot serves the whole tick: a bit changed by a client callback takes effect from the
   // next tick. A set bit with a NULL callback calls nothing but still keeps the tick alive.
   uint32 mask = qelPoll.oneHzMask.load();
   const QELPoll1HzClients &c = qelPoll.clients;
   auto on = [mask](uint32 bit) { return (mask & (1u << bit)) != 0; };

   if (on(QELPoll1Hz_Nop)) {
      QELSTAT_TIME_SCOPE(OneHzPollNop);
      QELPoll_Enable1HzPoll(QELPoll1Hz_Nop, FALSE);
   }
   if (on(QELPoll1Hz_Grab) && c.grab != NULL) {
      QELSTAT_TIME_SCOPE(OneHzPollGrab);
      c.grab();
   }
   if (on(QELPoll1Hz_RemoteMgr) && c.remoteMgr != NULL) {
      QELSTAT_TIME_SCOPE(OneHzPollRemoteMgr);
      c.remoteMgr();
   }
   if (on(QELPoll1Hz_SWBWindow) && c.swbWindow != NULL) {
      QELSTAT_TIME_SCOPE(OneHzPollSWBWindow);
      c.swbWindow(seconds);
   }
   if (on(QELPoll1Hz_RoleSandbox) && c.roleSandbox != NULL) {
      QELSTAT_TIME_SCOPE(OneHzPollRoleSandbox);
      c.roleSandbox();
   }
   if (on(QELPoll1Hz_VNCClient) && c.vncClient != NULL) {
      QELSTAT_TIME_SCOPE(OneHzPollVNCClient);
      c.vncClient(seconds);
   }
   if (on(QELPoll1Hz_MemMgr) && c.memMgr != NULL) {
      QELSTAT_TIME_SCOPE(OneHzPollMemMgr);
      c.memMgr();
   }
   if (on(QELPoll1Hz_RenderMain) && c.renderMain != NULL) {
      QELSTAT_TIME_SCOPE(OneHzPollRenderMain);
      c.renderMain(seconds);
   }

   // The snapshot must be empty as well as the live mask, so the tick that clears the last bit is
   // followed by one idle tick before removal. The second load skips the request if a bit was set
   // meanwhile.
   if (mask == 0 && qelPoll.oneHzMask.load() == 0) {
      ScheduleScheduler();
   }
}
