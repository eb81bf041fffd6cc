/*
 * The input pipeline: sources, published states, queues and the power
 * sequence of the input stages.
 */
#include "input/qelInput.h"

#include "base/log.h"
#include "base/mxUser.h"
#include "base/pooledLinkList.h"
#include "base/util.h"
#include "input/qelInputStages.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"
#include "swb/swbCursor.h"

#include <cstring>

// Owns the input sources and brings the input stages up and down. Each source collects input in a
// pending state; publishing copies that into the published slot with the source's index and then
// strips both copies of what must not be seen twice. Power-on builds pools, locks and queues, then
// the two fixed sources, then the stages, and last starts listening to the guest cursor; power-off
// goes the other way. Where locks nest, the input lock is taken before the incoming lock, and the
// drain lock also before the incoming lock.
#define QEL_INPUT_POOL_NODES_PER_BLOCK 64

/* A queued input state: the list link, then the record. */
typedef struct QELInputQueueNode {
   PooledLinkListLink link;
   QELInputState state;
} QELInputQueueNode;

typedef struct QELInputMainState {
   uint8 powered;
   PooledLinkListPool *sparePool;
   PooledLinkListPool *incomingPool;
   PooledLinkListPool *outgoingPool;
   MXUserExclLock *incomingLock;       /* the incoming queue, published states, slots */
   PooledLinkList incoming;
   uint32 incomingCount;
   QELPollClient drainClient;
   MXUserExclLock *outgoingLock;
   PooledLinkList outgoing;
   uint32 outgoingCount;
   QELInputSource *mouseSource;
   QELInputSource *keyboardSource;
   // This array, inUse and sources share one index, the slot, which is also the id stored in the
   // source.
   QELInputState published[QEL_INPUT_NUM_SOURCES];
   uint8 inUse[QEL_INPUT_NUM_SOURCES];
   QELInputSource sources[QEL_INPUT_NUM_SOURCES];
   uint64 drainPending;
   MXUserExclLock *drainLock;
} QELInputMainState;

static QELInputMainState qelInput;


static MXUserExclLock *
InputLock(void)
{
   MXUserExclLock *lock = QELLocks_GetExclLock(QELLOCK_INPUT);
   VERIFY(lock != NULL);
   return lock;
}

/* The guest cursor moved or was shown or hidden: the pointer policies hear it under the input lock. */
static void
CursorMoved(void)
{
   // Both policies assert the QEL lock, so the cursor's caller must already hold it; only the
   // input lock is added here.
   MXUser_AcquireExclLock(InputLock());
   QELGamingMouse_CursorChanged();
   QELHostCursor_VisibilityChanged();
   MXUser_ReleaseExclLock(InputLock());
}

/* The guest cursor's shape changed. */
static void
CursorChanged(void)
{
   MXUser_AcquireExclLock(InputLock());
   QELGamingMouse_CursorChanged();
   QELHostCursor_CursorChanged();
   MXUser_ReleaseExclLock(InputLock());
}

static const SWBCursorListener kCursorListener = {CursorMoved, CursorChanged};

/* The stages in power-on order. */
static const struct {
   // Power-off walks the table backwards, so a stage can count on the earlier ones during both.
   // The cursor position comes first because the gaming mouse and the host cursor query it.
   void (*powerOn)(void);
   void (*powerOff)(void);
} kStages[] = {
   {QELCursorPosition_PowerOn, QELCursorPosition_PowerOff},
   {QELGamingMouse_PowerOn, QELGamingMouse_PowerOff},
   {QELQuote_PowerOn, QELQuote_PowerOff},
   {QELHardUngrabFilter_PowerOn, QELHardUngrabFilter_PowerOff},
   {QELRemapper_PowerOn, QELRemapper_PowerOff},
   {QELKeyDelayer_KeyboardFilterPowerOn, QELKeyDelayer_KeyboardFilterPowerOff},
   {QELOneToOneMapper_PowerOn, QELOneToOneMapper_PowerOff},
   {QELKeyDelayer_MouseFilterPowerOn, QELKeyDelayer_MouseFilterPowerOff},
   {QELHostCursor_PowerOn, QELHostCursor_PowerOff},
   {QELCoordinateConverter_PowerOn, QELCoordinateConverter_PowerOff},
   {QELKeyDelayer_PowerOn, QELKeyDelayer_PowerOff},
};

/* A record after publication: released keys gone, change marks and one-shot data cleared. */
static void
CommitState(QELInputState *state)
{
   QELInputStateIter it;
   QELInputStateIter_Begin(state, &it);
   switch (state->type) {
   case QEL_INPUT_STATE_KEYBOARD:
      for (QELInputUsage *u; (u = QELInputStateIter_Next(&it)) != NULL;) {
         // With one key held and another released, only the held key remains, without its change
         // mark. A key released in this publication is therefore gone from the next.
         if ((u->flags & QEL_INPUT_USAGE_FLAG_RELEASED) != 0) {
            QELInputStateIter_Remove(&it);
         } else {
            QELInputUsage_ClearFlags(u, QEL_INPUT_USAGE_FLAG_CHANGED);
         }
      }
      break;
   case QEL_INPUT_STATE_MOUSE:
      QELInputState_ClearPosition(state);
      state->extraByte1 = 0;
      state->extraByte2 = 0;
      state->extraWord = 0;
      // Unlike keys, mouse usages all stay in the record; only their change marks go.
      for (QELInputUsage *u; (u = QELInputStateIter_Next(&it)) != NULL;) {
         QELInputUsage_ClearFlags(u, QEL_INPUT_USAGE_FLAG_CHANGED);
      }
      state->contactCount = 0;
      for (QELInputContact &c : state->contacts) {
         // A blank contact is not all zero: its second and third values are 0xFFFFFFFF.
         c = QELInputContact{{0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0}};
      }
      break;
   default:
      NOT_REACHED();
   }
}

static void
CreateQueue(MXUserExclLock **lock, const char *name, PooledLinkList *list, uint32 *count)
{
   *lock = MXUser_CreateExclLock(name, 1999);
   VERIFY(*lock != NULL);
   MXUser_AcquireExclLock(*lock);
   PooledLinkList_Init(list);
   *count = 0;
   MXUser_ReleaseExclLock(*lock);
}

static void
DestroyQueue(MXUserExclLock **lock, PooledLinkList *list, uint32 *count,
             PooledLinkListPool *pool)
{
   MXUser_AcquireExclLock(*lock);
   // The nodes go back to their pool, so the queue must be destroyed before the pool is.
   PooledLinkList_FreeAll(list, pool);
   *count = 0;
   MXUser_ReleaseExclLock(*lock);
   MXUser_DestroyExclLock(*lock);
   *lock = NULL;
}


void
QELInput_PowerOn(void)
{
   ASSERT(QEL_IsLocked());
   ASSERT(!qelInput.powered);

   Log("QELInput: Powering on QELInput\n");
   memset(&qelInput, 0, sizeof qelInput);
   // Registered after the memset, which would otherwise wipe the client.
   QELPoll_RegisterClient(&qelInput.drainClient, QELInput_DrainPoll);

   MXUserExclLock *inputLock = InputLock();
   MXUser_AcquireExclLock(inputLock);
   const size_t nodeSize = sizeof(QELInputQueueNode);
   qelInput.sparePool = PooledLinkList_CreatePool(nodeSize, QEL_INPUT_POOL_NODES_PER_BLOCK);
   qelInput.incomingPool = PooledLinkList_CreatePool(nodeSize, QEL_INPUT_POOL_NODES_PER_BLOCK);
   qelInput.outgoingPool = PooledLinkList_CreatePool(nodeSize, QEL_INPUT_POOL_NODES_PER_BLOCK);
   VERIFY(qelInput.sparePool != NULL && qelInput.incomingPool != NULL &&
          qelInput.outgoingPool != NULL);
   // Every slot is initialised, including those no source has claimed yet.
   for (uint32 i = 0; i < QEL_INPUT_NUM_SOURCES; i++) {
      QELInputState_Init(&qelInput.published[i]);
      qelInput.inUse[i] = 0;
   }
   qelInput.drainLock = MXUser_CreateExclLock("qelInputDrainLock", 1399);
   VERIFY(qelInput.drainLock != NULL);
   CreateQueue(&qelInput.incomingLock, "qelInputIncomingQueueLock", &qelInput.incoming,
               &qelInput.incomingCount);
   CreateQueue(&qelInput.outgoingLock, "qelInputOutgoingQueueLock", &qelInput.outgoing,
               &qelInput.outgoingCount);
   // Set before the sources are made, because QELInputSource_Create asserts it. The input lock is
   // released for the same reason: that function takes it itself.
   qelInput.powered = 1;
   MXUser_ReleaseExclLock(inputLock);

   qelInput.keyboardSource = QELInputSource_Create(QEL_INPUT_SOURCE_KEYBOARD,
                                                   QEL_INPUT_STATE_KEYBOARD);
   qelInput.mouseSource = QELInputSource_Create(QEL_INPUT_SOURCE_MOUSE, QEL_INPUT_STATE_MOUSE);
   VERIFY(qelInput.keyboardSource != NULL && qelInput.mouseSource != NULL);

   MXUser_AcquireExclLock(inputLock);
   // The stages power on with the input lock held, so a powerOn function must not take it again.
   for (const auto &stage : kStages) {
      stage.powerOn();
   }
   MXUser_ReleaseExclLock(inputLock);
   // Comes last, so that a cursor event finds the stages it is passed to already powered on.
   SWBCursor_SetListener(SWBCursorListener_PointerPolicies, &kCursorListener);
}


void
QELInput_PowerOff(void)
{
   ASSERT(QEL_IsLocked());
   ASSERT(qelInput.powered);

   // Goes first, so that no cursor event reaches a stage that is being powered off.
   SWBCursor_SetListener(SWBCursorListener_PointerPolicies, NULL);
   MXUserExclLock *inputLock = InputLock();
   MXUser_AcquireExclLock(inputLock);
   // The test lowers i before the body uses it: with eleven stages the body sees 10 down to 0, and
   // the unsigned counter never indexes below zero.
   for (size_t i = ARRAYSIZE(kStages); i-- > 0;) {
      kStages[i].powerOff();
   }
   MXUser_ReleaseExclLock(inputLock);

   ASSERT(!MXUser_IsCurThreadHoldingExclLock(inputLock));
   // The sources go before the queues, because destroying one takes the incoming lock, which
   // DestroyQueue deletes.
   QELInputSource_Destroy(qelInput.mouseSource);
   qelInput.mouseSource = NULL;
   QELInputSource_Destroy(qelInput.keyboardSource);
   qelInput.keyboardSource = NULL;

   DestroyQueue(&qelInput.outgoingLock, &qelInput.outgoing, &qelInput.outgoingCount,
                qelInput.outgoingPool);
   DestroyQueue(&qelInput.incomingLock, &qelInput.incoming, &qelInput.incomingCount,
                qelInput.incomingPool);
   MXUser_DestroyExclLock(qelInput.drainLock);
   qelInput.drainLock = NULL;

   for (uint32 i = 0; i < QEL_INPUT_NUM_SOURCES; i++) {
      // Whoever created a further source must have destroyed it before power-off.
      ASSERT(!qelInput.inUse[i]);
   }
   PooledLinkList_DestroyPool(qelInput.sparePool);
   PooledLinkList_DestroyPool(qelInput.incomingPool);
   PooledLinkList_DestroyPool(qelInput.outgoingPool);
   qelInput.sparePool = NULL;
   qelInput.incomingPool = NULL;
   qelInput.outgoingPool = NULL;
   // Cleared at the end, since QELInputSource_Destroy above asserts that the input is powered.
   qelInput.powered = 0;
}


Bool
QELInput_IsPoweredOn(void)
{
   return qelInput.powered != 0;
}


/* The slot of a live source; checks that the source names its slot. */
static uint32
CheckedSlot(const QELInputSource *source)
{
   VERIFY(source != NULL);
   // The range is checked before the id is read, so a foreign pointer is not followed. A pointer
   // to the third element gives slot 2, and its id must be 2 as well.
   VERIFY(source >= &qelInput.sources[0] &&
          source < &qelInput.sources[QEL_INPUT_NUM_SOURCES]);
   uint32 slot = (uint32)(source - &qelInput.sources[0]);
   VERIFY(source->id == slot);
   return slot;
}


/* Copies the pending state into the published slot and commits both; incoming lock held. */
static void
PublishLocked(QELInputSource *source)
{
   uint32 slot = CheckedSlot(source);
   ASSERT(MXUser_IsCurThreadHoldingExclLock(qelInput.incomingLock));

   QELInputState *published = &qelInput.published[slot];
   // The slot is emptied first, so that nothing of the previous publication mixes with the copy.
   QELInputState_Reset(published);
   QELInputState_Copy(published, source->pending);
   CommitState(published);
   // The pending state is committed too: held keys stay for the next publication, while released
   // keys, change marks and one-shot mouse data are not published again.
   CommitState(source->pending);
}


/* The first free id of [first, last]; QEL_INPUT_NUM_SOURCES when all are taken. */
static uint32
FirstFreeId(uint32 first, uint32 last)
{
   // Both ends are included: if the first two of three ids are taken, the last one is returned.
   // The caller holds the incoming lock, so the id stays free until it is claimed.
   for (uint32 id = first; id <= last; id++) {
      if (!qelInput.inUse[id]) {
         return id;
      }
   }
   return QEL_INPUT_NUM_SOURCES;
}


QELInputSource *
QELInputSource_Create(uint32 id, uint32 type)
{
   ASSERT(qelInput.powered);
   ASSERT(QEL_IsLocked());
   ASSERT(type <= QEL_INPUT_STATE_MOUSE);
   ASSERT(id <= QEL_INPUT_SOURCE_LAST);
   // Tests the asserted bounds again, so that a bad id or type still gives NULL where assertions
   // are off.
   if (id > QEL_INPUT_SOURCE_LAST || type > QEL_INPUT_STATE_MOUSE) {
      return NULL;
   }

   MXUserExclLock *inputLock = InputLock();
   MXUser_AcquireExclLock(inputLock);
   MXUser_AcquireExclLock(qelInput.incomingLock);

   uint32 slot;
   // The first id of a range asks for any free slot in it, so the source may get another id than
   // the one passed; callers must read it from the source. Any other id names exactly one slot.
   if (id == QEL_INPUT_SOURCE_RANGE_A) {
      slot = FirstFreeId(QEL_INPUT_SOURCE_RANGE_A, QEL_INPUT_SOURCE_RANGE_A_LAST);
   } else if (id == QEL_INPUT_SOURCE_RANGE_B) {
      slot = FirstFreeId(QEL_INPUT_SOURCE_RANGE_B, QEL_INPUT_SOURCE_RANGE_B_LAST);
   } else {
      ASSERT(!qelInput.inUse[id]);
      slot = qelInput.inUse[id] ? QEL_INPUT_NUM_SOURCES : id;
   }
   // Reached when a range is full or a fixed id is taken; nothing has been changed yet, so
   // releasing the locks is enough.
   if (slot == QEL_INPUT_NUM_SOURCES) {
      MXUser_ReleaseExclLock(qelInput.incomingLock);
      MXUser_ReleaseExclLock(inputLock);
      return NULL;
   }

   qelInput.inUse[slot] = 1;
   QELInputSource *source = &qelInput.sources[slot];
   source->id = slot;
   source->type = type;
   // The source owns this state until QELInputSource_Destroy frees it. Its type must be set before
   // the first publication, because CommitState switches on it and accepts only keyboard and
   // mouse.
   source->pending = QELInputState_Alloc();
   source->pending->type = type;

   QELInputState *published = &qelInput.published[slot];
   QELInputState_Init(published);
   ASSERT(QELInputState_IsEmpty(published));
   published->type = type;
   // Publishes the empty state, so that readers of the slot find a valid record of the right type
   // at once.
   PublishLocked(source);

   MXUser_ReleaseExclLock(qelInput.incomingLock);
   MXUser_ReleaseExclLock(inputLock);
   return source;
}


void
QELInputSource_Destroy(QELInputSource *source)
{
   ASSERT(qelInput.powered);
   ASSERT(QEL_IsLocked());
   uint32 slot = CheckedSlot(source);

   MXUserExclLock *inputLock = InputLock();
   MXUser_AcquireExclLock(inputLock);
   MXUser_AcquireExclLock(qelInput.incomingLock);
   // Stops a second destroy of the same source: its pointer still lies in the array and would pass
   // CheckedSlot.
   VERIFY(qelInput.inUse[slot]);
   QELInputState_Reset(&qelInput.published[slot]);
   QELInputState_Destroy(&qelInput.published[slot]);
   QELInputState_Free(source->pending);
   source->pending = NULL;
   // Released after both states are gone, and under the lock, so a new source cannot claim the
   // slot halfway through.
   qelInput.inUse[slot] = 0;
   MXUser_ReleaseExclLock(qelInput.incomingLock);
   MXUser_ReleaseExclLock(inputLock);
}


void
QELInputSource_Publish(QELInputSource *source)
{
   ASSERT(qelInput.powered);
   ASSERT(QEL_IsLocked());
   MXUserExclLock *inputLock = InputLock();
   MXUser_AcquireExclLock(inputLock);
   MXUser_AcquireExclLock(qelInput.incomingLock);
   // The pending state exists only while the slot is in use, so this must hold before it is
   // copied.
   VERIFY(qelInput.inUse[CheckedSlot(source)]);
   PublishLocked(source);
   MXUser_ReleaseExclLock(qelInput.incomingLock);
   MXUser_ReleaseExclLock(inputLock);
}


void
QELInputSource_KeyEvent(QELInputSource *source, uint32 code, Bool down, Bool check,
                        uint32 flags)
{
   CheckedSlot(source);
   QELInputUsage usage = {code, flags | QEL_INPUT_USAGE_FLAG_CHANGED, down ? 1u : 0u};
   // A caller that sets check must also pass the CHECKED flag; the flag without check is accepted.
   ASSERT(!check || (usage.flags & QEL_INPUT_KEY_FLAG_CHECKED) != 0);
   UNUSED_PARAM(usage);
   /* No consumer takes local input here. */
   VERIFY(FALSE);
}


void
QELInputSource_Commit(QELInputSource *source)
{
   CheckedSlot(source);
   /* No consumer takes local input here. */
   VERIFY(FALSE);
}


const QELInputState *
QELInput_GetPublishedState(uint32 id)
{
   ASSERT(QEL_IsLocked());
   VERIFY(id < QEL_INPUT_NUM_SOURCES);
   // A pointer into the slot, not a copy. Publishing needs the QEL lock, so the record stays still
   // while the caller keeps that lock and may change afterwards.
   return &qelInput.published[id];
}


Bool
QELInput_IsSourceInUse(uint32 id)
{
   // An id out of range gives false before the array is read, so any value may be asked about.
   return id < QEL_INPUT_NUM_SOURCES && qelInput.inUse[id] != 0;
}


void
QELInput_DrainPoll(void)
{
   MXUser_AcquireExclLock(qelInput.drainLock);
   // The poll may run only after drainPending was set; it is cleared under the drain lock, so one
   // request accounts for one run.
   VERIFY(qelInput.drainPending != 0);
   qelInput.drainPending = 0;
   /* Nothing queues input here: the queues must still be empty. */
   MXUser_AcquireExclLock(qelInput.incomingLock);
   // Count and list are checked together, since they must agree on the queue being empty.
   VERIFY(qelInput.incomingCount == 0 && PooledLinkList_IsEmpty(&qelInput.incoming));
   MXUser_ReleaseExclLock(qelInput.incomingLock);
   MXUser_ReleaseExclLock(qelInput.drainLock);
}
