/*
 * The replay's fence queues: pushing, flushing, retiring and publishing,
 * and the waits of the host's sync commands.
 *
 * The whole state is the record below, written only here, on the svga
 * thread under glLock; the operations installed from outside (queries,
 * render fences, the host's sink) are kept apart and outlive a reset.
 */
#include "role/replay/replayFence.h"

#include "public/qelStatsInfo.h"

#include "base/log.h"
#include "base/util.h"
#include "main/qelLocks.h"
#include "main/qelThread.h"
#include "public/qelRenderOps.h"
#include "public/qelRenderOpsFence.h"
#include "role/replay/replayFifo.h"

#include <cstring>

namespace {

// Keeps three rings of things the host may observe only after earlier work has finished. The
// insert functions append entries through ReplayFence_Push, and ReplayFence_Flush submits the
// renderer's work and gives the waiting type-3 entry its fence sequence. ReplayFenceHasNextPassed
// then walks each ring from its head, retires entries up to the first that has not passed, and
// publishes the resulting value through the sink. The sync functions reach that same drain after
// blocking on a head entry. ReplayFence_Init sets the countdown, and a sink must be installed
// before a value, query result or readback retires.
struct ReplayFenceState {
   // Points into the ring itself. That stays valid because entries never move and a type-3 entry
   // cannot be retired: HasPassed refuses it until ReplayFence_Flush changes its type and clears
   // this pointer.
   QELFenceEntry *pendingFlush;          /* the type-3 entry of queue 1, or NULL */
   QELFenceQueue queues[REPLAYFENCE_NUM_QUEUES];
   uint32 drawCountdown;
};

/* The operations installed from outside; they outlive a reset. */
struct ReplayFenceOps {
   const ReplayFenceQueryOps *query;
   const ReplayFenceRenderOps *render;
   const ReplayFenceSinkOps *sink;
};

// Filled by position, so the order must match the fields of ReplayFenceRenderOps. The two bool
// tests have the same signature shape as each other only by argument width, so check a reordering
// by hand.
constexpr ReplayFenceRenderOps kLayerFences = {
   QELRenderOps_InsertFenceAndFlush,   QELRenderOps_SyncToFence,
   QELRenderOps_HasFencePassed,        QELRenderOps_AsyncReadbackHasPassed,
   QELRenderOps_SyncToAsyncReadback,   QELRenderOps_DownloadAsyncBuffer,
};

ReplayFenceState fenceState;
ReplayFenceOps fenceOps = { nullptr, &kLayerFences, nullptr };

// Needs no null check: the table starts as kLayerFences and ReplayFence_SetRenderOps puts that
// back when given NULL.
const ReplayFenceRenderOps &Render()
{
   return *fenceOps.render;
}

const ReplayFenceSinkOps &Sink()
{
   if (fenceOps.sink == nullptr) {
      Panic("ReplayFence: no host channel for retired fences\n");
   }
   return *fenceOps.sink;
}

constexpr uint32 kDrainFencesBit = QEL_ACTION_BIT(QEL_Action_DrainFences);

QELFenceQueue &Queue(uint32 queue)
{
   /* Queue numbers from the host are refused by the handlers. */
   VERIFY(queue < REPLAYFENCE_NUM_QUEUES);
   return fenceState.queues[queue];
}

QELFenceEntry &Head(QELFenceQueue &q)
{
   return q.entries[q.head];
}

// The entry i places behind the head, wrapping at the ring's end: with head 250, i = 10 gives slot
// 260 mod 256 = 4. Callers keep i below q.count, since slots beyond it hold stale entries.
QELFenceEntry &At(QELFenceQueue &q, uint32 i)
{
   return q.entries[(q.head + i) % REPLAYFENCE_QUEUE_ENTRIES];
}

void CheckRing(const QELFenceQueue &q)
{
   ASSERT(q.count <= REPLAYFENCE_QUEUE_ENTRIES);
   ASSERT(q.tail == (q.head + q.count) % REPLAYFENCE_QUEUE_ENTRIES);
}

void SharedSurfaceChecks(void)
{
   ASSERT(QELGL_IsLocked());
   ASSERT(QELRenderOps_GetQELCap(QEL_CAP_BLIT_TO_SHARED));
}

/* Whether the head entry's condition holds; never waits. */
Bool HasPassed(const QELFenceEntry &e)
{
   switch (e.type) {
   // These have no condition of their own. Their place in the queue is the condition: the drain
   // reaches them only after the flush or other entries before them have passed.
   case REPLAYFENCE_TYPE_NONE:
   case REPLAYFENCE_TYPE_VALUE:
   case REPLAYFENCE_TYPE_QUERY:
      return TRUE;
   case REPLAYFENCE_TYPE_RENDER_FENCE:
      return Render().hasFencePassed(e.payload.renderSeq);
   // Its work has not been submitted yet, so there is no sequence to test. It holds back
   // everything behind it until a flush.
   case REPLAYFENCE_TYPE_PENDING_FLUSH:
      return FALSE;
   case REPLAYFENCE_TYPE_SHARED_SURFACE:
      SharedSurfaceChecks();
      return QELRenderOps_IsSharedSurfaceReady(e.payload.surfaceId);
   case REPLAYFENCE_TYPE_ASYNC_READBACK:
      return Render().asyncReadbackHasPassed(e.payload.readback.bufferId);
   default:
      Panic("ReplayFence: %s: Unknown Fence Type: %d\n", "ReplayFenceHasNextPassed",
            (int)e.type);
   }
}

// Values must rise strictly. After 7 has passed, a later entry with 7 or 5 is dropped with a log
// line, and since lastPassed starts at 0, a value of 0 is never published.
void RetireValue(uint32 queue, QELFenceQueue &q, uint64 value)
{
   if (value <= q.lastPassed) {
      Log("ReplayFence: queue %u: fence value %lu is not above %lu, not published\n",
          queue, (unsigned long)value, (unsigned long)q.lastPassed);
      return;
   }
   q.lastPassed = value;
}

void CopyReadback(const QELFenceEntry &e)
{
   // The handle is resolved only now, at retirement, so the data buffer must still exist when the
   // readback passes, not just when it was queued.
   uint8 *dst = (uint8 *)Sink().dataBuffer(e.payload.readback.handle, e.payload.readback.size);
   Render().downloadAsyncBuffer(e.payload.readback.bufferId, dst, e.payload.readback.size);
}

/* Does what a passed head entry asks for; the caller then drops it. */
void Retire(uint32 queue, QELFenceQueue &q, QELFenceEntry &e)
{
   // Values are handled before the domain is looked at because any queue may carry them. Queue 0
   // has no case below, so an entry of another type there ends in the panic.
   if (e.type == REPLAYFENCE_TYPE_VALUE) {
      RetireValue(queue, q, e.payload.value);
      return;
   }
   switch (e.domain) {
   case REPLAYFENCE_QUEUE_GUEST:
      switch (e.type) {
      case REPLAYFENCE_TYPE_QUERY:
         ReplayFence_CompleteQuery(&e);
         break;
      case REPLAYFENCE_TYPE_ASYNC_READBACK:
         CopyReadback(e);
         break;
      case REPLAYFENCE_TYPE_NONE:
      case REPLAYFENCE_TYPE_RENDER_FENCE:
         break;
      default:
         NOT_REACHED();
      }
      break;
   case REPLAYFENCE_QUEUE_SURFACES:
      VERIFY(e.type == REPLAYFENCE_TYPE_SHARED_SURFACE);
      break;
   default:
      Panic("ReplayFence: Unhandled fence domain=%d, type=%d\n", (int)e.domain, (int)e.type);
   }
}

void Drop(QELFenceQueue &q)
{
   q.head = (q.head + 1) % REPLAYFENCE_QUEUE_ENTRIES;
   q.count--;
}

// Looks through the whole queue, not just its head. Only the query and readback types make sense
// here, because any other type would have its payload read as a buffer id.
Bool QueueHolds(uint32 queue, uint32 type, uint32 id)
{
   QELFenceQueue &q = Queue(queue);
   for (uint32 i = 0; i < q.count; i++) {
      const QELFenceEntry &e = At(q, i);
      if (e.type != type) {
         continue;
      }
      uint32 entryId = type == REPLAYFENCE_TYPE_QUERY ? e.payload.queryId
                                                      : e.payload.readback.bufferId;
      if (entryId == id) {
         return TRUE;
      }
   }
   return FALSE;
}

Bool QueueHoldsType(uint32 queue, uint32 type)
{
   QELFenceQueue &q = Queue(queue);
   for (uint32 i = 0; i < q.count; i++) {
      if (At(q, i).type == type) {
         return TRUE;
      }
   }
   return FALSE;
}

} // namespace

QELSTAT_DEFINE_TIMED(FenceInsertValue, "ReplayFence_InsertValue");
QELSTAT_DEFINE_TIMED(FenceInsertAndFlush, "ReplayFence_InsertAndFlush");
QELSTAT_DEFINE_TIMED(FenceInsertQuery, "ReplayFence_InsertQuery");
QELSTAT_DEFINE_TIMED(FenceInsertAsyncReadback, "ReplayFence_InsertAsyncReadback");
QELSTAT_DEFINE_TIMED(FenceInsertSharedSurfaceReady, "ReplayFence_InsertSharedSurfaceReady");
QELSTAT_DEFINE_TIMED(FenceFlush, "ReplayFence_Flush");
QELSTAT_DEFINE_TIMED(FenceFlushIdle, "ReplayFence_FlushIdle");
QELSTAT_DEFINE_TIMED(FenceSyncHUX, "ReplayFence_SyncHUX");
QELSTAT_DEFINE_TIMED(FenceDrainAll, "ReplayFence_DrainAll");

void
ReplayFence_Init(void)
{
   memset(&fenceState, 0, sizeof fenceState);
   fenceState.drawCountdown = REPLAYFENCE_DRAW_COUNTDOWN;
}

void
ReplayFence_Exit(void)
{
}

void
ReplayFence_SetQueryOps(const ReplayFenceQueryOps *ops)
{
   fenceOps.query = ops;
}

void
ReplayFence_SetRenderOps(const ReplayFenceRenderOps *ops)
{
   fenceOps.render = ops != NULL ? ops : &kLayerFences;
}

void
ReplayFence_SetSinkOps(const ReplayFenceSinkOps *ops)
{
   fenceOps.sink = ops;
}

QELFenceEntry *
ReplayFence_Push(uint32 queue, uint32 type, const ReplayFencePayload *payload)
{
   QELFenceQueue &q = Queue(queue);
   // A render fence needs a sequence, which exists only once ReplayFence_Flush has submitted the
   // work. Such entries therefore arise by conversion and are never pushed.
   VERIFY(type <= REPLAYFENCE_TYPE_LAST && type != REPLAYFENCE_TYPE_RENDER_FENCE);
   // Waiting for the head retires at least that entry and makes room. This may flush and may drain
   // the other queues too, so a push can block and publish values.
   if (q.count == REPLAYFENCE_QUEUE_ENTRIES) {
      ReplayFenceSyncNext(queue);
   }
   VERIFY(q.count < REPLAYFENCE_QUEUE_ENTRIES);
   CheckRing(q);

   QELFenceEntry &e = q.entries[q.tail];
   e.domain = queue;
   e.type = type;
   if (payload != NULL) {
      e.payload = *payload;
   } else {
      memset(&e.payload, 0, sizeof e.payload);
   }
   q.tail = (q.tail + 1) % REPLAYFENCE_QUEUE_ENTRIES;
   q.count++;
   return &e;
}

void
ReplayFence_EnsurePendingFlush(void)
{
   // One pending entry serves all work queued before the next flush. Query 3 followed by
   // ReplayFence_InsertAndFlush(7) queues flush, query 3, value 7, and a single fence releases all
   // three in that order.
   if (fenceState.pendingFlush == NULL) {
      fenceState.pendingFlush =
         ReplayFence_Push(REPLAYFENCE_QUEUE_GUEST, REPLAYFENCE_TYPE_PENDING_FLUSH, NULL);
   }
}

void
ReplayFence_InsertValue(uint32 queue, uint64 value)
{
   QELSTAT_TIME_SCOPE(FenceInsertValue);
   ReplayFencePayload p = {};
   p.value = value;
   ReplayFence_Push(queue, REPLAYFENCE_TYPE_VALUE, &p);
   // An entry with nothing before it has already passed, yet no renderer fence need follow to
   // trigger a drain. The posted action makes sure it is retired.
   QELThread_PostSVGAAction(kDrainFencesBit, FALSE);
}

void
ReplayFence_InsertAndFlush(uint64 value)
{
   QELSTAT_TIME_SCOPE(FenceInsertAndFlush);
   // The order matters: the value must stand behind the flush entry, and the flush must come last
   // to give that entry its fence. A value queued ahead of it could be published before the work
   // has finished.
   ReplayFence_EnsurePendingFlush();
   ReplayFence_InsertValue(REPLAYFENCE_QUEUE_GUEST, value);
   ReplayFence_Flush();
}

void
ReplayFence_InsertQuery(uint32 queryId)
{
   QELSTAT_TIME_SCOPE(FenceInsertQuery);
   ReplayFencePayload p = {};
   p.queryId = queryId;
   ReplayFence_EnsurePendingFlush();
   ReplayFence_Push(REPLAYFENCE_QUEUE_GUEST, REPLAYFENCE_TYPE_QUERY, &p);
}

void
ReplayFence_InsertAsyncReadback(uint32 bufferId, QELDataBufferHandle handle, uint32 size)
{
   QELSTAT_TIME_SCOPE(FenceInsertAsyncReadback);
   ReplayFencePayload p = {};
   p.readback.bufferId = bufferId;
   p.readback.handle = handle;
   p.readback.size = size;
   // Queues no flush entry, since the readback has its own test for completion.
   ReplayFence_Push(REPLAYFENCE_QUEUE_GUEST, REPLAYFENCE_TYPE_ASYNC_READBACK, &p);
}

void
ReplayFence_InsertSharedSurfaceReady(uint32 surfaceId)
{
   QELSTAT_TIME_SCOPE(FenceInsertSharedSurfaceReady);
   ReplayFencePayload p = {};
   p.surfaceId = surfaceId;
   ReplayFence_Push(REPLAYFENCE_QUEUE_SURFACES, REPLAYFENCE_TYPE_SHARED_SURFACE, &p);
}

void
ReplayFence_Flush(void)
{
   QELSTAT_TIME_SCOPE(FenceFlush);
   ASSERT(QELGL_IsLocked());
   // Must precede the insertion below, because the action attaches to the next fence. Asked for
   // afterwards, it would wait for a later fence and this one would complete without a drain.
   QELRenderOps_QueueActionOnNextFence(kDrainFencesBit);
   uint64 seq = Render().insertFenceAndFlush();
   QELFenceEntry *pending = fenceState.pendingFlush;
   // With no pending entry the work is still submitted, but nothing in the queues waits for its
   // sequence.
   if (pending != NULL) {
      VERIFY(pending->type == REPLAYFENCE_TYPE_PENDING_FLUSH);
      pending->type = REPLAYFENCE_TYPE_RENDER_FENCE;
      pending->payload.renderSeq = seq;
      fenceState.pendingFlush = NULL;
   }
}

void
ReplayFence_FlushIdle(void)
{
   QELSTAT_TIME_SCOPE(FenceFlushIdle);
   if (fenceState.pendingFlush != NULL) {
      ReplayFence_Flush();
   }
}

void
ReplayFenceHasNextPassed(void)
{
   for (uint32 queue = 0; queue < REPLAYFENCE_NUM_QUEUES; queue++) {
      QELFenceQueue &q = fenceState.queues[queue];
      uint64 before = q.lastPassed;
      while (q.count > 0) {
         QELFenceEntry &e = Head(q);
         if (!HasPassed(e)) {
            break;
         }
         Retire(queue, q, e);
         Drop(q);
      }
      // Published once per drain, after the loop. If 5, 6 and 7 pass together, only 7 goes out,
      // and query results and readbacks retired in this pass have been delivered before the host
      // sees it.
      if (q.lastPassed != before) {
         Sink().publish(queue, q.lastPassed);
      }
   }
   fenceState.drawCountdown = REPLAYFENCE_DRAW_COUNTDOWN;
}

void
ReplayFenceSyncNext(uint32 queue)
{
   QELFenceQueue &q = Queue(queue);
   ASSERT(q.count > 0);
   if (q.count == 0) {
      return;
   }
   QELFenceEntry &e = Head(q);
   switch (e.type) {
   case REPLAYFENCE_TYPE_NONE:
   case REPLAYFENCE_TYPE_VALUE:
   case REPLAYFENCE_TYPE_QUERY:
      break;
   case REPLAYFENCE_TYPE_ASYNC_READBACK:
      Render().syncToAsyncReadback(e.payload.readback.bufferId);
      break;
   case REPLAYFENCE_TYPE_SHARED_SURFACE:
      SharedSurfaceChecks();
      QELRenderOps_SyncToSharedSurfaceReady(e.payload.surfaceId);
      break;
   case REPLAYFENCE_TYPE_RENDER_FENCE:
      ASSERT(QELGL_IsLocked());
      Render().syncToFence(e.payload.renderSeq);
      break;
   case REPLAYFENCE_TYPE_PENDING_FLUSH:
      // The flush rewrites this same entry in place through pendingFlush, so e now carries the new
      // sequence. The check guards that the head really was the entry pendingFlush pointed to.
      ReplayFence_Flush();
      VERIFY(e.type == REPLAYFENCE_TYPE_RENDER_FENCE);
      Render().syncToFence(e.payload.renderSeq);
      break;
   default:
      Panic("ReplayFence: %s: Unknown Fence Type: %d\n", "ReplayFenceSyncNext", (int)e.type);
   }
   // Drains all queues, so more than the head may go. Callers therefore loop on their own
   // condition and do not count calls.
   ReplayFenceHasNextPassed();
}

void
ReplayFence_SyncHUX(uint32 queue, uint64 value)
{
   QELSTAT_TIME_SCOPE(FenceSyncHUX);
   QELFenceQueue &q = Queue(queue);
   if (q.lastPassed < value) {
      ReplayFence_Flush();
   }
   // Passing the value is enough, it need not be matched: with 5 passed and 7 and 10 queued, a
   // wait for 9 ends once 10 retires. An emptied queue also ends the loop, so an absent value
   // cannot block forever.
   while (q.count > 0 && q.lastPassed < value) {
      ReplayFenceSyncNext(queue);
   }
   if (q.lastPassed < value) {
      /* The host waits for a value it never inserted. */
      Log("ReplayFence: queue %u: sync to %lu, which was never inserted (last passed %lu)\n",
          queue, (unsigned long)value, (unsigned long)q.lastPassed);
      ASSERT(FALSE);
   }
}

void
ReplayFence_SyncAsyncReadback(uint32 bufferId)
{
   // Entries retire in order, so everything ahead of the readback must go first, which can take
   // several rounds. Several readbacks into the same buffer are all waited for.
   while (QueueHolds(REPLAYFENCE_QUEUE_GUEST, REPLAYFENCE_TYPE_ASYNC_READBACK, bufferId)) {
      ReplayFence_FlushIdle();
      ReplayFenceSyncNext(REPLAYFENCE_QUEUE_GUEST);
   }
}

Bool
ReplayFence_IsAsyncReadbackPending(uint32 bufferId)
{
   ASSERT(!QueueHoldsType(0, REPLAYFENCE_TYPE_ASYNC_READBACK));
   ASSERT(!QueueHoldsType(REPLAYFENCE_QUEUE_SURFACES, REPLAYFENCE_TYPE_ASYNC_READBACK));
   return QueueHolds(REPLAYFENCE_QUEUE_GUEST, REPLAYFENCE_TYPE_ASYNC_READBACK, bufferId);
}

void
ReplayFence_DrainAll(void)
{
   QELSTAT_TIME_SCOPE(FenceDrainAll);
   // Puts a fence behind everything queued in queue 1 so far, even if no flush was pending, so the
   // renderer's outstanding work is waited for as well.
   ReplayFence_EnsurePendingFlush();
   ReplayFence_Flush();
   for (uint32 queue = 0; queue < REPLAYFENCE_NUM_QUEUES; queue++) {
      while (fenceState.queues[queue].count > 0) {
         ReplayFenceSyncNext(queue);
      }
   }
}

void
ReplayFence_CompleteQuery(QELFenceEntry *entry)
{
   VERIFY(entry->type == REPLAYFENCE_TYPE_QUERY);
   uint32 id = entry->payload.queryId;
   uint32 type = 0;
   uint8 result[QEL_REGION_QUERY_RESULT_SIZE] = {};
   const ReplayFenceQueryOps *ops = fenceOps.query;

   // Without operations, or when the query no longer exists, nothing is delivered, but the entry
   // still becomes type 0 below.
   if (ops != NULL && ops->readback(id, &type, result)) {
      if (ReplayFifo_IsInitialized() && ReplayFifo_GetParams()->logQueries) {
         ReplayFifo_LogQueryResult(id, type, result);
      }
      if (id < QEL_REGION_QUERY_SLOTS) {
         Sink().completeQuery(id, result);
      } else {
         Log("ReplayFence: query %u has no query slot, result not delivered\n", id);
      }
   }
   // The entry keeps its slot and later retires as a no-op, so a result delivered early by
   // ReplayFence_FlushQueries is not delivered again by the drain.
   entry->type = REPLAYFENCE_TYPE_NONE;
}

void
ReplayFence_FlushQueries(uint32 queryId)
{
   ASSERT(!QueueHoldsType(0, REPLAYFENCE_TYPE_QUERY));
   ASSERT(!QueueHoldsType(REPLAYFENCE_QUEUE_SURFACES, REPLAYFENCE_TYPE_QUERY));
   QELFenceQueue &q = Queue(REPLAYFENCE_QUEUE_GUEST);
   for (uint32 i = 0; i < q.count; i++) {
      QELFenceEntry &e = At(q, i);
      if (e.type == REPLAYFENCE_TYPE_QUERY && e.payload.queryId == queryId) {
         ReplayFence_CompleteQuery(&e);
      }
   }
}

Bool
ReplayFence_CountDraw(void)
{
   // Stops at 0 instead of wrapping. After a drain the first 15 draws return FALSE, the 16th
   // returns TRUE, and so does each further draw until the next drain.
   if (fenceState.drawCountdown > 0) {
      fenceState.drawCountdown--;
   }
   return fenceState.drawCountdown == 0;
}

const QELFenceQueue *
ReplayFence_GetQueue(uint32 queue)
{
   return &Queue(queue);
}

Bool
ReplayFence_HasPendingFlush(void)
{
   return fenceState.pendingFlush != NULL;
}

uint32
ReplayFence_GetDrawCountdown(void)
{
   return fenceState.drawCountdown;
}
