/*
 * Queries: the sixteen SVGA3D query types on Vulkan queries. A guest query
 * may span command buffers, render passes and context switches while a
 * Vulkan query may not cross a render-pass boundary, so a guest query is
 * carried by a list of Vulkan query slots that are opened and closed around
 * those boundaries; its result is the sum (the OR for predicates) of all of
 * them. Running guest queries of one kind share one open Vulkan query.
 * Also the test whether a draw passes the context's predicate.
 *
 * One VKRQueryState per command encoder. svga thread under glLock; the four
 * stream-open flags are process-wide.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRDevice;

#define VKR_QUERY_SLOTS 4096u
#define VKR_QUERY_RESULT_BYTES 88u
#define VKR_QUERY_NO_SLOT 0xffffffffu
/* Released slots that make the encoder reset them. */
#define VKR_QUERY_RESET_THRESHOLD 2048u
/* Pool kinds 0 occlusion, 1 pipeline statistics, 2 timestamp, 3-6 streams 0-3. */
#define VKR_QUERY_KINDS 7u

/* SVGA3D query types. */
enum : uint32 {
   VKR_QUERY_OCCLUSION = 0,
   VKR_QUERY_TIMESTAMP = 1,
   VKR_QUERY_TIMESTAMP_DISJOINT = 2,
   VKR_QUERY_PIPELINE_STATS = 3,
   VKR_QUERY_OCCLUSION_PREDICATE = 4,
   VKR_QUERY_STREAMOUTPUT_STATS = 5,
   VKR_QUERY_STREAM_OVERFLOW_PREDICATE = 6,
   VKR_QUERY_OCCLUSION64 = 7,
   VKR_QUERY_STREAMOUTPUT_STATS_STREAM0 = 8,
   VKR_QUERY_STREAM_OVERFLOW_PREDICATE_STREAM0 = 12,
   VKR_QUERY_TYPES = 16,
};

/* Query states. */
enum : uint32 {
   VKR_QUERY_STATE_NEW = 0,
   VKR_QUERY_STATE_IN_PASS = 1,
   VKR_QUERY_STATE_OUTSIDE = 2,
   VKR_QUERY_STATE_ENDED = 3,
   VKR_QUERY_STATE_SUSPENDED = 4,
};

/* VKRQuery.flags. */
#define VKR_QUERY_FLAG_PREDICATE_HINT 0x1u

struct VKRQuery {
   uint32 id;
   uint32 cid;
   uint32 type;
   uint32 state;
   uint32 currentSlot;
   uint32 timestampSlot;
   uint32 streamMask;      /* StreamOverflowPredicate */
   uint32 flags;
   Bool poll;
   uint32 *slots;
   uint32 slotCapacity;
   uint32 slotCount;
   uint64 endSeq;          /* the submission that ended it */
   uint8 result[VKR_QUERY_RESULT_BYTES];
};

struct VKRQueryResetEntry {
   VkQueryPool pool;
   uint32 slot;
};

struct VKRQueryState {
   VKRDevice *device;
   uint64 inUse[VKR_QUERY_SLOTS / 64];
   uint32 hint;
   VKRQuery **active;      /* holes allowed */
   uint32 activeCount;     /* entries of the list, holes included */
   uint32 activeCapacity;
   uint32 activeLive;
   uint32 openSlot[VKR_QUERY_KINDS];
   uint16 refCount[VKR_QUERY_SLOTS];
   VKRQueryResetEntry *resets;
   uint32 resetCount;
   uint32 resetCapacity;
};

VKRQueryState *VKRQuery_CreateState(VKRDevice *dev);
void VKRQuery_DestroyState(VKRQueryState *state);

/* A new query with its renderer id; `initial` holds the type's result bytes. */
VKRQuery *VKRQuery_Define(uint32 type, uint32 cid, uint32 flags, const void *initial);
void VKRQuery_Destroy(VKRQueryState *state, VKRQuery *query);

void VKRQuery_Begin(VKRQueryState *state, VKRQuery *query, VkCommandBuffer cmd,
                    Bool inRenderPass);
void VKRQuery_End(VKRQueryState *state, VKRQuery *query, VkCommandBuffer cmd);
/* The first result-size bytes of the 88; the rest is zero. The submission must be complete. */
void VKRQuery_GetResult(VKRQueryState *state, VKRQuery *query, uint8 out[VKR_QUERY_RESULT_BYTES]);

/* At render-pass ends (inside) and submissions (outside). */
void VKRQuery_SuspendActiveQueries(VKRQueryState *state, VkCommandBuffer cmd, Bool inRenderPass);
/* When a draw (inside, with the stream-output mask) or a dispatch (outside) is prepared. */
void VKRQuery_ResumeActiveQueries(VKRQueryState *state, uint32 cid, VkCommandBuffer cmd,
                                  Bool inRenderPass, uint32 streamMask);
uint32 VKRQuery_CountRunning(const VKRQueryState *state);
/* Whether some pool kind has an open Vulkan query. */
Bool VKRQuery_HasOpenSlot(const VKRQueryState *state);
/* Outside render passes. */
void VKRQuery_ResetReleasedSlots(VKRQueryState *state, VkCommandBuffer cmd);

/* A free slot, or VKR_QUERY_NO_SLOT (logged once). */
uint32 AllocQueryPoolIndex(VKRQueryState *state);

/*
 * Whether an operation under the predicate (query id -1 none, 0 to 4095)
 * and predicate value goes ahead. A predicate of a type that cannot
 * predicate is refused with a warning and the operation is skipped.
 */
Bool VKRQuery_PredicationPasses(int32 predicateId, Bool predicateValue);
/* The same for a shim context's predicate (NULL: none). */
struct Shim3DContext;
Bool VKRQuery_ContextPredicationPasses(const Shim3DContext *ctx);

/* ------------------------------------------------------------------------
 * The command encoder's half: queries in the current command buffer.
 */

struct VKRCommandEncoder;

void VKRCommandEncoder_BeginQuery(VKRCommandEncoder *enc, VKRQuery *query);
/* Records the ending buffer's number; resets released slots once more than 2048 wait. */
void VKRCommandEncoder_EndQuery(VKRCommandEncoder *enc, VKRQuery *query);
/* Waits for the query's submission (flushing the current buffer first when it holds it). */
void VKRCommandEncoder_GetQueryResult(VKRCommandEncoder *enc, VKRQuery *query,
                                      uint8 out[VKR_QUERY_RESULT_BYTES]);
void VKRCommandEncoder_DestroyQuery(VKRCommandEncoder *enc, VKRQuery *query);
