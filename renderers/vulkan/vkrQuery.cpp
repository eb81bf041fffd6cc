/*
 * Queries (see vkrQuery.h).
 */
#include "renderers/vulkan/vkrQuery.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelMemMgr.h"
#include "public/qelStatsInfo.h"
#include "public/shim3dContext.h"
#include "public/svga3d_util.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrUtil.h"

#include <atomic>
#include <cstring>

// Carries guest queries on Vulkan query slots that open late and close early. Beginning a query
// only puts it in the active list; the next resume, when a draw or dispatch is prepared, opens a
// Vulkan query for its pool kind or joins the open one. Suspending or ending closes that Vulkan
// query, and reading the result folds the collected slots into the query's stored bytes and
// releases them. A released slot whose type has a pool stays marked in use until a reset for it
// has been recorded. The list, the open slot per kind, the slot bitmap and the reference counts
// live in the state object.
QELSTAT_DEFINE_TIMED(SuspendActiveQueries, "VKR_SuspendActiveQueries");
QELSTAT_DEFINE_TIMED(ResumeActiveQueries, "VKR_ResumeActiveQueries");

namespace {

/* Pool kind of each SVGA3D query type (3-6: the stream pool with stream kind - 3). */
const uint8 kKinds[VKR_QUERY_TYPES] = { 0, 2, 2, 1, 0, 3, 3, 0, 3, 4, 5, 6, 3, 4, 5, 6 };

/* Stream queries open on each transform-feedback stream (process-wide). */
Bool gStreamOpen[4];
// Set by the first failed slot allocation and not cleared again, so the warning comes once per
// process, whichever state runs out. The atomic exchange lets one caller win.
std::atomic<bool> gNoSlotWarned;

// Types that map to one kind share its open slot: 0, 4 and 7 share kind 0, so closing the Vulkan
// query of one of them ends it for the others too.
uint32
KindOf(uint32 type)
{
   VERIFY(type < VKR_QUERY_TYPES);
   return kKinds[type];
}

// Both types map to kind 2, which never has an open slot: a timestamp is a single write at its
// end, with nothing to begin, suspend or resume.
Bool
IsTimestamp(uint32 type)
{
   return type == VKR_QUERY_TIMESTAMP || type == VKR_QUERY_TIMESTAMP_DISJOINT;
}

/* The stream of a stream query type: type 5 is stream 0, types 8-15 type & 3. */
uint32
StreamOf(uint32 type)
{
   return type == VKR_QUERY_STREAMOUTPUT_STATS ? 0 : type & 3;
}

Bool
IsStreamType(uint32 type)
{
   // Kinds 3 to 6 are streams 0 to 3, so the kind alone decides; kinds 0 to 2 are opened with the
   // plain, non-indexed begin.
   return KindOf(type) >= 3;
}

// Without the extension stream queries still run through the same slot bookkeeping, but no begin
// or end is recorded and no result is read, so their slots add nothing.
Bool
HasTransformFeedback(const VKRQueryState *state)
{
   return state->device->caps.ext.transformFeedback;
}

VkQueryPool
PoolOf(const VKRQueryState *state, uint32 type)
{
   return VKRDevice_GetQueryPool(state->device, type);
}

// Makes room for `needed` items by moving the array to a larger zeroed block. Pointers into the
// old block are stale afterwards, so callers index through the owner's field again.
template <typename T>
void
Grow(T **items, uint32 *capacity, uint32 needed)
{
   if (needed <= *capacity) {
      return;
   }
   uint32 cap = *capacity == 0 ? 8 : *capacity;
   while (cap < needed) {
      // Growing by four up to 128 and then by steps of 256 gives capacities 8, 32, 128, 512, 768
      // and so on; a full array of 8 asked for 9 moves to 32.
      cap = cap <= 128 ? cap * 4 : cap + 256;
   }
   T *n = static_cast<T *>(QELMM_SafeCalloc(QELMMPool_VulkanRenderer, cap, sizeof(T)));
   if (*items != NULL) {
      memcpy(n, *items, *capacity * sizeof(T));
      QELMM_Free(QELMMPool_VulkanRenderer, *items);
   }
   *items = n;
   *capacity = cap;
}

Bool
SlotInUse(const VKRQueryState *s, uint32 slot)
{
   // One bit per slot in 64-bit words: slot 130 is bit 2 of word 2. The bit stays set after
   // release until the reset is recorded, so it means "not allocatable" rather than "has an
   // owner".
   return (s->inUse[slot / 64] >> (slot % 64)) & 1;
}

/* Adds a slot to the query's list (timestamps: as its timestamp slot). */
void
AddSlot(VKRQueryState *s, VKRQuery *q, uint32 slot)
{
   VERIFY(q->type != VKR_QUERY_TIMESTAMP_DISJOINT);
   for (uint32 i = 0; i < q->slotCount; i++) {
      // A slot listed twice would be added to the result twice and released twice. This holds
      // because a query drops its current slot when the Vulkan query is closed, and a later
      // opening takes a new one.
      VERIFY(q->slots[i] != slot);
   }
   Grow(&q->slots, &q->slotCapacity, q->slotCount + 1);
   q->slots[q->slotCount++] = slot;
   // Counts the queries that list the slot. Queries sharing one Vulkan query each hold a
   // reference, and the slot goes to the reset list when the last of them lets go.
   s->refCount[slot]++;
   if (q->type == VKR_QUERY_TIMESTAMP) {
      // Ending a timestamp query again before it is read moves this to the newest slot, the one
      // that is read; the earlier slots stay listed just to be released.
      q->timestampSlot = slot;
   } else {
      q->currentSlot = slot;
   }
}

/* Opens (or joins) the Vulkan query of `type`'s kind; type 6 is opened per stream. */
void
OpenVulkanQuery(VKRQueryState *s, VKRQuery *q, uint32 type, VkCommandBuffer cmd)
{
   const uint32 kind = KindOf(type);
   // An open slot of the kind is joined without recording anything; otherwise a new one is begun.
   // Either way the query ends up holding a reference to the slot.
   if (s->openSlot[kind] == VKR_QUERY_NO_SLOT) {
      uint32 slot = AllocQueryPoolIndex(s);
      if (slot == VKR_QUERY_NO_SLOT) {
         // With no slot free the query is not given one, so its current slot stays unset and the
         // next resume tries again. What is drawn meanwhile is not counted for it.
         return;
      }
      VkQueryPool pool = PoolOf(s, type);
      switch (type) {
      case VKR_QUERY_OCCLUSION:
      case VKR_QUERY_OCCLUSION64:
         VK.CmdBeginQuery(cmd, pool, slot, VK_QUERY_CONTROL_PRECISE_BIT);
         break;
      case VKR_QUERY_PIPELINE_STATS:
      case VKR_QUERY_OCCLUSION_PREDICATE:
         VK.CmdBeginQuery(cmd, pool, slot, 0);
         break;
      default:
         VERIFY(IsStreamType(type) && type != VKR_QUERY_STREAM_OVERFLOW_PREDICATE);
         if (HasTransformFeedback(s)) {
            const uint32 stream = StreamOf(type);
            // The flag is shared by all states, so this also catches another encoder's state still
            // holding the stream open, which this state's own open slot would not show.
            VERIFY(!gStreamOpen[stream]);
            gStreamOpen[stream] = TRUE;
            VK.CmdBeginQueryIndexedEXT(cmd, pool, slot, 0, stream);
         }
         break;
      }
      // Stored even when no begin was recorded for lack of transform feedback, so that further
      // queries of the kind join the slot and the later close finds it.
      s->openSlot[kind] = slot;
   }
   AddSlot(s, q, s->openSlot[kind]);
}

void
CloseType(VKRQueryState *s, uint32 type, VkCommandBuffer cmd)
{
   const uint32 kind = KindOf(type);
   const uint32 slot = s->openSlot[kind];
   if (slot == VKR_QUERY_NO_SLOT) {
      // Nothing open is a normal case: when several queries share the Vulkan query, the first
      // close ends it and the closes for the others arrive here.
      return;
   }
   VERIFY(!IsTimestamp(type));
   if (IsStreamType(type)) {
      if (HasTransformFeedback(s)) {
         const uint32 stream = StreamOf(type);
         VERIFY(gStreamOpen[stream]);
         gStreamOpen[stream] = FALSE;
         VK.CmdEndQueryIndexedEXT(cmd, PoolOf(s, type), slot, stream);
      }
   } else {
      VK.CmdEndQuery(cmd, PoolOf(s, type), slot);
   }
   // Forgetting the slot makes the next opening allocate another. Vulkan does not allow a used
   // query to be begun again before it has been reset.
   s->openSlot[kind] = VKR_QUERY_NO_SLOT;
}

/* Closes the Vulkan query (queries) that carry `q`. */
void
VKRQuery_CloseVulkanQuery(VKRQueryState *s, const VKRQuery *q, VkCommandBuffer cmd)
{
   VERIFY(!IsTimestamp(q->type));
   if (q->type == VKR_QUERY_STREAM_OVERFLOW_PREDICATE) {
      for (uint32 stream = 0; stream < 4; stream++) {
         // Each watched stream has its own pool kind and is closed under its own type: a mask of
         // 5, streams 0 and 2, closes types 12 and 14.
         if (q->streamMask & (1u << stream)) {
            CloseType(s, VKR_QUERY_STREAM_OVERFLOW_PREDICATE_STREAM0 + stream, cmd);
         }
      }
      return;
   }
   CloseType(s, q->type, cmd);
}

// Keeps the slots collected so far, since they hold part of the result. Clearing the current slot
// is what makes a later resume open a new one.
void
Suspend(VKRQuery *q)
{
   q->state = VKR_QUERY_STATE_SUSPENDED;
   q->currentSlot = VKR_QUERY_NO_SLOT;
}

/* Closes the kind of `q` and suspends every active query of the same pool kind. */
void
VKRQuery_CloseKind(VKRQueryState *s, const VKRQuery *q, VkCommandBuffer cmd)
{
   VKRQuery_CloseVulkanQuery(s, q, cmd);
   const uint32 kind = KindOf(q->type);
   for (uint32 i = 0; i < s->activeCount; i++) {
      VKRQuery *a = s->active[i];
      // These queries shared the Vulkan query just closed and would otherwise count as running on
      // an ended slot. `q` itself is suspended here too when it is in the list, which is why
      // ending a query sets its final state afterwards.
      if (a != NULL && KindOf(a->type) == kind) {
         Suspend(a);
      }
   }
}

// Leaves a hole instead of moving entries: removing the middle one of three keeps the count at 3
// with 2 live. The count drops to 0 when the last live entry goes. A query that is not in the list
// changes nothing, which destroying an ended query relies on.
void
RemoveActive(VKRQueryState *s, VKRQuery *q)
{
   for (uint32 i = 0; i < s->activeCount; i++) {
      if (s->active[i] == q) {
         s->active[i] = NULL;
         VERIFY(s->activeLive > 0);
         if (--s->activeLive == 0) {
            s->activeCount = 0;
         }
         return;
      }
   }
}

// Drops the query's references. Its slot array is kept for reuse, but the slots must have been
// folded into the result before, as the list is emptied here.
void
VKRQuery_ReleaseSlots(VKRQueryState *s, VKRQuery *q)
{
   VERIFY(q->type != VKR_QUERY_TIMESTAMP_DISJOINT);
   VkQueryPool pool = PoolOf(s, q->type);
   for (uint32 i = 0; i < q->slotCount; i++) {
      const uint32 slot = q->slots[i];
      VERIFY(slot < VKR_QUERY_SLOTS && s->refCount[slot] > 0);
      if (--s->refCount[slot] == 0) {
         if (pool != VK_NULL_HANDLE) {
            Grow(&s->resets, &s->resetCapacity, s->resetCount + 1);
            // The pool is stored with the slot because the query may be destroyed before the reset
            // is recorded. The in-use bit stays set until then, or the slot could be handed out
            // unreset.
            s->resets[s->resetCount++] = { pool, slot };
         } else {
            /* No pool (stream queries without transform feedback): nothing to reset. */
            s->inUse[slot / 64] &= ~(1ull << (slot % 64));
         }
      }
   }
   q->slotCount = 0;
   q->currentSlot = VKR_QUERY_NO_SLOT;
}

// Adds into the byte array through memcpy, so the offset needs no particular alignment. The sum
// wraps at 64 bits.
void
Add64(uint8 *acc, uint32 offset, uint64 v)
{
   uint64 old;
   memcpy(&old, acc + offset, 8);
   old += v;
   memcpy(acc + offset, &old, 8);
}

void
Add32(uint8 *acc, uint32 offset, uint64 v)
{
   uint32 old;
   memcpy(&old, acc + offset, 4);
   // Only the low 32 bits of the slot's count are added and the sum wraps: 0xffffffff plus 2 gives
   // 1.
   old += (uint32)v;
   memcpy(acc + offset, &old, 4);
}

// Once one slot has set the bit, later slots with FALSE leave it set, so the order in which slots
// are folded does not matter.
void
Or32(uint8 *acc, Bool bit)
{
   uint32 old;
   memcpy(&old, acc, 4);
   old |= bit ? 1u : 0u;
   memcpy(acc, &old, 4);
}

/* One slot's 64-bit results; `arg` names the destination as the failure message shows it. */
/*
 * A lost device's results are never read (its work may never end, and the
 * wait bit would wait for it): they stay zero.
 */
void
ReadPool(VKRDevice *dev, VkQueryPool pool, uint32 slot, uint32 bytes, uint64 *dst,
         const char *arg)
{
   if (dev->submit.lost) {
      return;
   }
   // Blocks until the slot's result is available, so the query must have been ended in submitted
   // work. A single query is read, for which a stride of 0 is allowed.
   VkResult r = VK.GetQueryPoolResults(dev->device, pool, slot, 1, bytes, dst, 0,
                                       VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT);
   // The destination keeps what the caller put there, zeros in this code, so a device lost during
   // the read adds nothing to the result.
   if (r == VK_ERROR_DEVICE_LOST) {
      VKR_DEVICE_LOST(dev, VKR_LOST_DEVICE_LOST, "device lost");
      return;
   }
   if (r != VK_SUCCESS) {
      Warning("Vulkan Renderer: VK.GetQueryPoolResults(device, pool, poolIndex, 1, "
              "sizeof(resultBuffer), %s, 0, (VK_QUERY_RESULT_64_BIT | "
              "VK_QUERY_RESULT_WAIT_BIT)) call failed, result = %s\n",
              arg, VKRUtil_ResultToString((uint32)r));
      VERIFY(FALSE);
   }
}

/* Folds one slot into the accumulated result. */
void
ReadSlot(VKRQueryState *s, VKRQuery *q, uint32 slot)
{
   VkQueryPool pool = PoolOf(s, q->type);
   // Starts at zero so that a read skipped or failed because of a lost device folds in as nothing.
   // Eleven values of 8 bytes match the 88 result bytes.
   uint64 v[11] = {};
   switch (q->type) {
   case VKR_QUERY_OCCLUSION:
   case VKR_QUERY_OCCLUSION64:
   case VKR_QUERY_OCCLUSION_PREDICATE:
      ReadPool(s->device, pool, slot, 8, v, "&resultBuffer");
      if (q->type == VKR_QUERY_OCCLUSION) {
         Add32(q->result, 0, v[0]);
      } else if (q->type == VKR_QUERY_OCCLUSION64) {
         Add64(q->result, 0, v[0]);
      } else {
         Or32(q->result, v[0] != 0);
      }
      return;
   case VKR_QUERY_PIPELINE_STATS:
      ReadPool(s->device, pool, slot, sizeof v, v, "resultBuffer");
      for (uint32 i = 0; i < 11; i++) {
         Add64(q->result, 8 * i, v[i]);
      }
      return;
   default:
      VERIFY(IsStreamType(q->type));
      if (!HasTransformFeedback(s)) {
         return;
      }
      /* {primitives written, primitives needed}. */
      ReadPool(s->device, pool, slot, 16, v, "&resultBuffer");
      if (q->type == VKR_QUERY_STREAMOUTPUT_STATS || q->type < 12) {
         Add64(q->result, 0, v[0]);
         Add64(q->result, 8, v[1]);
      } else {
         // More primitives needed than written means the stream overflowed: 100 needed and 90
         // written sets the bit, and 90 of each leaves it as it was.
         Or32(q->result, v[1] > v[0]);
      }
      return;
   }
}

}  // namespace

/* ------------------------------------------------------------------------
 * State
 */

VKRQueryState *
VKRQuery_CreateState(VKRDevice *dev)
{
   VKRQueryState *s = static_cast<VKRQueryState *>(
      QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, sizeof(VKRQueryState)));
   s->device = dev;
   // The zeroed allocation is not enough here, because 0 is a valid slot and would look like an
   // open Vulkan query.
   for (uint32 &slot : s->openSlot) {
      slot = VKR_QUERY_NO_SLOT;
   }
   return s;
}

// Frees the state and its two arrays. The queries in the active list are not freed; they belong to
// whoever defined them.
void
VKRQuery_DestroyState(VKRQueryState *s)
{
   if (s == NULL) {
      return;
   }
   QELMM_Free(QELMMPool_VulkanRenderer, s->active);
   QELMM_Free(QELMMPool_VulkanRenderer, s->resets);
   QELMM_Free(QELMMPool_VulkanRenderer, s);
}

uint32
AllocQueryPoolIndex(VKRQueryState *s)
{
   for (uint32 pass = 0; pass < 2; pass++) {
      // The first pass searches from the hint to the end and the second from slot 0, so a free
      // slot below the hint is found as well.
      for (uint32 slot = pass == 0 ? s->hint : 0; slot < VKR_QUERY_SLOTS; slot++) {
         if (!SlotInUse(s, slot)) {
            s->inUse[slot / 64] |= 1ull << (slot % 64);
            // The mask works because the slot count is a power of two: after slot 4095 the hint
            // becomes 0.
            s->hint = (slot + 1) & (VKR_QUERY_SLOTS - 1);
            return slot;
         }
      }
   }
   if (!gNoSlotWarned.exchange(true)) {
      Warning("Vulkan Renderer: AllocQueryPoolIndex failed.\n");
   }
   return VKR_QUERY_NO_SLOT;
}

/* ------------------------------------------------------------------------
 * Queries
 */

VKRQuery *
VKRQuery_Define(uint32 type, uint32 cid, uint32 flags, const void *initial)
{
   VERIFY(cid != 0xffffffffu && type < VKR_QUERY_TYPES);
   VKRQuery *q = static_cast<VKRQuery *>(
      QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, sizeof(VKRQuery)));
   q->id = VKRenderer_AllocQueryId();
   q->cid = cid;
   q->type = type;
   q->flags = flags;
   q->currentSlot = VKR_QUERY_NO_SLOT;
   q->timestampSlot = VKR_QUERY_NO_SLOT;
   if (initial != NULL) {
      // Slots are later added to these bytes: an occlusion count restored as 10 with one new slot
      // of 5 reads 15. A timestamp read replaces them instead.
      memcpy(q->result, initial, SVGA3dUtil_QueryResultSize(type));
   }
   return q;
}

void
VKRQuery_Destroy(VKRQueryState *s, VKRQuery *q)
{
   // Leaving the list comes first, as the suspend and resume loops follow its pointers. The slots
   // are released while the query's type and slot array still exist.
   RemoveActive(s, q);
   if (q->slotCount != 0) {
      VKRQuery_ReleaseSlots(s, q);
   }
   VKRenderer_FreeQueryId(q->id);
   QELMM_Free(QELMMPool_VulkanRenderer, q->slots);
   QELMM_Free(QELMMPool_VulkanRenderer, q);
}

void
VKRQuery_Begin(VKRQueryState *s, VKRQuery *q, VkCommandBuffer cmd, Bool inRenderPass)
{
   if (IsTimestamp(q->type)) {
      return;
   }
   // Closing the kind first keeps the new query from joining a slot that has already counted
   // earlier draws. The queries suspended by it go on in a new slot at the next resume.
   VKRQuery_CloseKind(s, q, cmd);
   q->poll = TRUE;
   q->state = inRenderPass ? VKR_QUERY_STATE_IN_PASS : VKR_QUERY_STATE_OUTSIDE;
   // The list length stands for "no hole found". The loop still runs to the end to check that the
   // query has not been begun twice.
   uint32 hole = s->activeCount;
   for (uint32 i = 0; i < s->activeCount; i++) {
      VERIFY(s->active[i] != q);
      if (s->active[i] == NULL && hole == s->activeCount) {
         hole = i;
      }
   }
   if (hole == s->activeCount) {
      Grow(&s->active, &s->activeCapacity, s->activeCount + 1);
      s->activeCount++;
   }
   s->active[hole] = q;
   s->activeLive++;
}

void
VKRQuery_End(VKRQueryState *s, VKRQuery *q, VkCommandBuffer cmd)
{
   // Ending is the whole life of a timestamp query: it takes a slot and writes the time there. If
   // no slot is free, the previously stored value remains the result.
   if (q->type == VKR_QUERY_TIMESTAMP) {
      uint32 slot = AllocQueryPoolIndex(s);
      if (slot != VKR_QUERY_NO_SLOT) {
         AddSlot(s, q, slot);
         VK.CmdWriteTimestamp(cmd, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, PoolOf(s, q->type), slot);
      }
      return;
   }
   if (q->type == VKR_QUERY_TIMESTAMP_DISJOINT) {
      return;
   }
   VKRQuery_CloseKind(s, q, cmd);
   RemoveActive(s, q);
   // Set last, because closing the kind has just marked this query suspended.
   q->state = VKR_QUERY_STATE_ENDED;
}

void
VKRQuery_GetResult(VKRQueryState *s, VKRQuery *q, uint8 out[VKR_QUERY_RESULT_BYTES])
{
   memset(out, 0, VKR_QUERY_RESULT_BYTES);
   if (q->type == VKR_QUERY_TIMESTAMP_DISJOINT) {
      VERIFY(q->slotCount == 0);
      // Timestamps are reported as 10^9 ticks per second. The bytes after the frequency stay zero.
      const uint64 frequency = 1000000000ull;
      memcpy(out, &frequency, 8);
      return;
   }
   if (q->type == VKR_QUERY_TIMESTAMP) {
      if (q->timestampSlot != VKR_QUERY_NO_SLOT) {
         uint64 ts = 0;
         ReadPool(s->device, PoolOf(s, q->type), q->timestampSlot, 8, &ts, "&ts");
         memcpy(q->result, &ts, 8);
         // Cleared so that another read without a new end returns the stored value instead of
         // reading a released slot.
         q->timestampSlot = VKR_QUERY_NO_SLOT;
      }
   } else {
      if (q->state == VKR_QUERY_STATE_NEW) {
         return;
      }
      // A query still running has an open or pending Vulkan query, and waiting for its slot could
      // block without end.
      VERIFY(q->state == VKR_QUERY_STATE_ENDED || q->state == VKR_QUERY_STATE_SUSPENDED);
      for (uint32 i = 0; i < q->slotCount; i++) {
         ReadSlot(s, q, q->slots[i]);
      }
   }
   memcpy(out, q->result, SVGA3dUtil_QueryResultSize(q->type));
   // Releasing after folding means a second read returns the stored sum and does not add the same
   // slots again.
   if (q->slotCount != 0) {
      VKRQuery_ReleaseSlots(s, q);
   }
}

void
VKRQuery_SuspendActiveQueries(VKRQueryState *s, VkCommandBuffer cmd, Bool inRenderPass)
{
   QELSTAT_TIME_SCOPE(SuspendActiveQueries);
   // Only queries running in the scope that is ending are closed, since a Vulkan query has to end
   // in the same scope, inside or outside the render pass, in which it began.
   const uint32 running = inRenderPass ? VKR_QUERY_STATE_IN_PASS : VKR_QUERY_STATE_OUTSIDE;
   for (uint32 i = 0; i < s->activeCount; i++) {
      VKRQuery *q = s->active[i];
      if (q != NULL && q->state == running) {
         VKRQuery_CloseVulkanQuery(s, q, cmd);
         Suspend(q);
      }
   }
}

void
VKRQuery_ResumeActiveQueries(VKRQueryState *s, uint32 cid, VkCommandBuffer cmd,
                             Bool inRenderPass, uint32 streamMask)
{
   QELSTAT_TIME_SCOPE(ResumeActiveQueries);
   const uint32 running = inRenderPass ? VKR_QUERY_STATE_IN_PASS : VKR_QUERY_STATE_OUTSIDE;
   /* Without stream output an overflow predicate watches stream 0. */
   streamMask = streamMask != 0 ? streamMask : 1;
   for (uint32 i = 0; i < s->activeCount; i++) {
      VKRQuery *q = s->active[i];
      if (q == NULL) {
         continue;
      }
      // An overflow query opened for other streams has to be closed and reopened, or it would go
      // on watching the streams of the earlier draws.
      const Bool overflowMaskDiffers =
         q->type == VKR_QUERY_STREAM_OVERFLOW_PREDICATE && q->streamMask != streamMask;
      if ((q->cid != cid || overflowMaskDiffers) && q->state == running) {
         VKRQuery_CloseVulkanQuery(s, q, cmd);
         Suspend(q);
      }
      // An unset current slot covers both a suspended query and one just begun that has not had a
      // Vulkan query yet.
      if (q->cid == cid && q->currentSlot == VKR_QUERY_NO_SLOT) {
         VERIFY(q->state == VKR_QUERY_STATE_IN_PASS || q->state == VKR_QUERY_STATE_OUTSIDE ||
                q->state == VKR_QUERY_STATE_SUSPENDED);
         if (q->type == VKR_QUERY_STREAM_OVERFLOW_PREDICATE) {
            q->streamMask = streamMask;
            for (uint32 stream = 0; stream < 4; stream++) {
               if (q->streamMask & (1u << stream)) {
                  OpenVulkanQuery(s, q, VKR_QUERY_STREAM_OVERFLOW_PREDICATE_STREAM0 + stream, cmd);
               }
            }
         } else {
            OpenVulkanQuery(s, q, q->type, cmd);
         }
         q->state = running;
      }
   }
}

// Goes by the query states, so a query counts from its begin on, before a draw has opened a Vulkan
// query for it.
uint32
VKRQuery_CountRunning(const VKRQueryState *s)
{
   uint32 n = 0;
   for (uint32 i = 0; i < s->activeCount; i++) {
      const VKRQuery *q = s->active[i];
      n += q != NULL && (q->state == VKR_QUERY_STATE_IN_PASS || q->state == VKR_QUERY_STATE_OUTSIDE);
   }
   return n;
}

// Looks at the Vulkan side instead of the query states: after a begin with no draw yet this can be
// FALSE while the running count is 1.
Bool
VKRQuery_HasOpenSlot(const VKRQueryState *s)
{
   for (uint32 slot : s->openSlot) {
      if (slot != VKR_QUERY_NO_SLOT) {
         return TRUE;
      }
   }
   return FALSE;
}

void
VKRQuery_ResetReleasedSlots(VKRQueryState *s, VkCommandBuffer cmd)
{
   for (uint32 i = 0; i < s->resetCount; i++) {
      const VKRQueryResetEntry &e = s->resets[i];
      VK.CmdResetQueryPool(cmd, e.pool, e.slot, 1);
      // The slot may be allocated again at once: a begin recorded later executes after this reset.
      s->inUse[e.slot / 64] &= ~(1ull << (e.slot % 64));
      if (i == 0) {
         // Points the next allocation at a slot known to be free, which saves a search through a
         // nearly full bitmap.
         s->hint = e.slot;
      }
   }
   s->resetCount = 0;
}

/* ------------------------------------------------------------------------
 * Predication
 */

Bool
VKRQuery_PredicationPasses(int32 predicateId, Bool predicateValue)
{
   if (predicateId < 0) {
      return TRUE;
   }
   VKRQuery *q = VKRenderer_GetQuery((uint32)predicateId);
   VERIFY(q != NULL);
   VKRCommandEncoder *enc = VKRenderer.device->encoder;
   if ((q->flags & VKR_QUERY_FLAG_PREDICATE_HINT) != 0) {
      const Bool poll = q->poll;
      // The flag set by Begin is passed on once; later tests of the same query pass FALSE until it
      // is begun again.
      q->poll = FALSE;
      if (!VKRCommandEncoder_HasSeqPassed(enc, q->endSeq, poll)) {
         // With the hint flag the predicate is optional: rather than wait for a result that is not
         // there yet, the operation goes ahead.
         return TRUE;
      }
   }
   uint8 r[VKR_QUERY_RESULT_BYTES];
   uint32 w32;
   uint64 w64[11];
   Bool data;
   // The type is checked before the result is fetched, so a refused type neither waits for the
   // device nor releases slots.
   switch (q->type) {
   case VKR_QUERY_OCCLUSION:
   case VKR_QUERY_OCCLUSION_PREDICATE:
   case VKR_QUERY_STREAM_OVERFLOW_PREDICATE:
   case VKR_QUERY_TIMESTAMP:
   case VKR_QUERY_OCCLUSION64:
   case VKR_QUERY_PIPELINE_STATS:
   case VKR_QUERY_STREAMOUTPUT_STATS:
      break;
   default:
      /* A predicate the device model let through that cannot predicate. */
      Warning("Vulkan Renderer: Unsupported predicate query type %s\n",
              SVGA3dUtil_QueryTypeName(q->type));
      return FALSE;
   }
   VKRCommandEncoder_GetQueryResult(enc, q, r);
   memcpy(&w32, r, 4);
   memcpy(w64, r, sizeof w64);
   switch (q->type) {
   case VKR_QUERY_TIMESTAMP:
   case VKR_QUERY_OCCLUSION64:
      data = w64[0] != 0;
      break;
   case VKR_QUERY_PIPELINE_STATS: {
      uint64 sum = 0;
      for (uint64 v : w64) {
         sum += v;
      }
      data = sum != 0;
      break;
   }
   case VKR_QUERY_STREAMOUTPUT_STATS:
      data = w64[0] != 0 || w64[1] != 0;
      break;
   default:
      data = w32 != 0;
      break;
   }
   // The operation passes when the result differs from the predicate value. With value FALSE, 5
   // visible samples let the draw through and 0 samples skip it; with value TRUE it is the other
   // way round.
   return data != (predicateValue != FALSE);
}

Bool
VKRQuery_ContextPredicationPasses(const Shim3DContext *ctx)
{
   if (ctx == NULL) {
      return TRUE;
   }
   // The cast turns an id of 0xffffffff into -1, which means no predicate.
   return VKRQuery_PredicationPasses((int32)ctx->predicateQueryId, ctx->predicateValue != 0);
}

/* ------------------------------------------------------------------------
 * The command encoder's half
 */

void
VKRCommandEncoder_BeginQuery(VKRCommandEncoder *enc, VKRQuery *q)
{
   VERIFY(q != NULL);
   VKRCommandBuffer *buf = VKRCommandEncoder_GetEncodeBuffer(enc);
   VKRQuery_Begin(enc->queries.state, q, buf->cmdBuffer, enc->recording.inRenderPass);
   /* The Vulkan query opens with the next draw's preparation, which must not be skipped. */
   VKRCommandEncoder_InvalidatePreparedDraw(enc);
}

void
VKRCommandEncoder_EndQuery(VKRCommandEncoder *enc, VKRQuery *q)
{
   VERIFY(q != NULL);
   // A query running outside a pass has to be closed outside one too, so a render pass opened
   // since is ended before the close is recorded.
   if (q->state == VKR_QUERY_STATE_OUTSIDE) {
      VKRCommandEncoder_EndRenderPass(enc);
   }
   VKRCommandBuffer *buf = VKRCommandEncoder_GetEncodeBuffer(enc);
   VKRQuery_End(enc->queries.state, q, buf->cmdBuffer);
   // Reading the result waits for this submission. It is taken from the buffer in which the
   // closing command was recorded.
   q->endSeq = buf->seq;
   /* Other queries of the kind were suspended and resume with the next draw. */
   VKRCommandEncoder_InvalidatePreparedDraw(enc);
   // The threshold is half the slots, which leaves room to allocate while released ones wait.
   // Resets cannot be recorded inside a render pass, so the pass is ended first.
   if (enc->queries.state->resetCount > VKR_QUERY_RESET_THRESHOLD) {
      VKRCommandEncoder_EndRenderPass(enc);
      VKRQuery_ResetReleasedSlots(enc->queries.state, buf->cmdBuffer);
   }
}

void
VKRCommandEncoder_GetQueryResult(VKRCommandEncoder *enc, VKRQuery *q,
                                 uint8 out[VKR_QUERY_RESULT_BYTES])
{
   VERIFY(q != NULL);
   // 0 means the query was never ended, so there is no submission to wait for.
   if (q->endSeq != 0) {
      VKRCommandEncoder_SyncForObject(enc, q->endSeq, VKR_Sync_Query);
   }
   VKRQuery_GetResult(enc->queries.state, q, out);
}

void
VKRCommandEncoder_DestroyQuery(VKRCommandEncoder *enc, VKRQuery *q)
{
   VERIFY(q != NULL);
   VKRQuery_Destroy(enc->queries.state, q);
}
