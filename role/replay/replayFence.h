/*
 * ReplayFence: the replay's fence queues.
 *
 * Work reaches the renderer in flushes, each carrying a render-ops fence.
 * Three queues of 256 entries, one per fence domain, hold in order what
 * becomes observable once the work before it has finished:
 *   queue 0  host fence values, published at region offset 0x30, no signal;
 *   queue 1  the guest's fence values, the flushes, query results and
 *            async readbacks; values published at 0x38 with
 *            HUXSignal_DrainFences;
 *   queue 2  shared surfaces becoming ready; values published at 0x40 with
 *            HUXSignal_SurfaceReady.
 * An entry passes when its own condition holds and every entry before it
 * in its queue has passed; passed entries are retired in order.
 *
 * A queue's last passed value only grows: a value entry that is not above
 * it retires without changing it (and is logged), so a value is published
 * at most once and never moves backwards.
 *
 * Everything here runs on the svga thread with glLock held. Pushing and
 * retiring never allocate; a full queue waits for its oldest entry.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/qelSandboxProtocol.h"
#include "public/qelRenderOpsFence.h"

#define REPLAYFENCE_NUM_QUEUES      3u
#define REPLAYFENCE_QUEUE_ENTRIES   256u
#define REPLAYFENCE_DRAW_COUNTDOWN  16u

/* The queue of the guest's fences, flushes, queries and readbacks. */
#define REPLAYFENCE_QUEUE_GUEST     1u
/* The queue of shared surfaces. */
#define REPLAYFENCE_QUEUE_SURFACES  2u

typedef enum ReplayFenceType {
   REPLAYFENCE_TYPE_NONE = 0,            /* passed at once; nothing to do */
   REPLAYFENCE_TYPE_VALUE = 1,           /* a host fence value */
   REPLAYFENCE_TYPE_RENDER_FENCE = 2,    /* a render-ops fence sequence (queue 1) */
   REPLAYFENCE_TYPE_PENDING_FLUSH = 3,   /* becomes type 2 at the next flush */
   REPLAYFENCE_TYPE_QUERY = 4,           /* a DX query result (queue 1) */
   REPLAYFENCE_TYPE_SHARED_SURFACE = 5,  /* a shared surface (queue 2) */
   REPLAYFENCE_TYPE_ASYNC_READBACK = 6,  /* an async readback (queue 1) */
   REPLAYFENCE_TYPE_LAST = 6,
} ReplayFenceType;

/* The 24 payload bytes of an entry, by type. */
typedef union ReplayFencePayload {
   uint64 value;                 /* type 1 */
   uint64 renderSeq;             /* type 2 */
   uint32 queryId;               /* type 4 */
   uint32 surfaceId;             /* type 5 */
   struct {
      uint32 bufferId;
      uint32 unused;
      QELDataBufferHandle handle;
      uint32 size;
   } readback;                   /* type 6 */
   uint8 bytes[24];
} ReplayFencePayload;

typedef struct QELFenceEntry {
   uint32 domain;                /* the queue number */
   uint32 type;                  /* ReplayFenceType */
   ReplayFencePayload payload;
} QELFenceEntry;

static_assert(sizeof(ReplayFencePayload) == 24);
static_assert(sizeof(QELFenceEntry) == 32);
static_assert(offsetof(QELFenceEntry, payload) == 8);
static_assert(offsetof(ReplayFencePayload, readback.handle) == 8);
static_assert(offsetof(ReplayFencePayload, readback.size) == 16);

typedef struct QELFenceQueue {
   uint64 lastPassed;            /* the value last retired here; 0 at init */
   uint32 head;
   uint32 tail;                  /* (head + count) mod 256 */
   uint32 count;
   QELFenceEntry entries[REPLAYFENCE_QUEUE_ENTRIES];
} QELFenceQueue;

/*
 * The device model's side of query entries. readback looks the DX query up;
 * when it no longer exists it returns FALSE. Otherwise it reads the ended
 * query's result back from the renderer, marks it delivered to the host and
 * returns its type and 88 result bytes. Without installed operations no DX
 * query exists.
 */
typedef struct ReplayFenceQueryOps {
   Bool (*readback)(uint32 queryId, uint32 *type, uint8 *result);
} ReplayFenceQueryOps;

/*
 * The render fences and async readbacks the entries wait for: the
 * render-ops layer's (QELRenderOps_InsertFenceAndFlush and its family in
 * public/qelRenderOpsFence.h) unless other operations are installed.
 */
typedef struct ReplayFenceRenderOps {
   /* Submits the queued work with a new fence; returns its sequence. */
   uint64 (*insertFenceAndFlush)(void);
   /* Waits until the fence seq has passed. */
   void (*syncToFence)(uint64 seq);
   /* Whether the fence seq has passed; never waits. */
   Bool (*hasFencePassed)(uint64 seq);
   /* Whether the last readback into bufferId has passed; never waits. */
   Bool (*asyncReadbackHasPassed)(uint32 bufferId);
   /* Waits until the last readback into bufferId has passed. */
   void (*syncToAsyncReadback)(uint32 bufferId);
   /* Copies size bytes of a passed readback into dst. */
   void (*downloadAsyncBuffer)(uint32 bufferId, uint8 *dst, uint32 size);
} ReplayFenceRenderOps;

/*
 * Where retired entries reach the host: the sandbox installs its channel
 * before the replay is set up. Retiring an entry without a sink panics.
 */
typedef struct ReplayFenceSinkOps {
   /* Publishes queue's new last passed value (above the one before). */
   void (*publish)(uint32 queue, uint64 value);
   /* Delivers the 88 result bytes of the query in slot (below
    * QEL_REGION_QUERY_SLOTS). */
   void (*completeQuery)(uint32 slot, const void *result);
   /* The size bytes of the data buffer behind handle (checked there). */
   void *(*dataBuffer)(QELDataBufferHandle handle, uint64 size);
} ReplayFenceSinkOps;

/* Zeroes the fence state (the installed operations stay) and sets the
 * draw countdown to 16. */
void ReplayFence_Init(void);
/* The end of the fence module's life: nothing is held. */
void ReplayFence_Exit(void);
/* Each table must outlive its use (a constant table). NULL removes the
 * query operations and the sink, and puts the render-ops layer's fences
 * back. */
void ReplayFence_SetQueryOps(const ReplayFenceQueryOps *ops);
void ReplayFence_SetRenderOps(const ReplayFenceRenderOps *ops);
void ReplayFence_SetSinkOps(const ReplayFenceSinkOps *ops);

/*
 * Appends an entry of type (never a render fence) to queue with payload
 * (24 bytes, or NULL for zeros); a full queue first waits for its oldest
 * entry. Returns the new entry.
 */
QELFenceEntry *ReplayFence_Push(uint32 queue, uint32 type, const ReplayFencePayload *payload);
/* Queues a pending-flush entry in queue 1 unless one is queued. */
void ReplayFence_EnsurePendingFlush(void);
/* Queues a host fence value and posts the drain-fences action (with wake-up). */
void ReplayFence_InsertValue(uint32 queue, uint64 value);
/* A pending flush, the value in queue 1, then a flush. */
void ReplayFence_InsertAndFlush(uint64 value);
/* A query result delivered once the next flush has passed. */
void ReplayFence_InsertQuery(uint32 queryId);
/* An async readback copied into the data buffer handle/size once it passed. */
void ReplayFence_InsertAsyncReadback(uint32 bufferId, QELDataBufferHandle handle, uint32 size);
/* A shared surface whose pending work must complete (queue 2). */
void ReplayFence_InsertSharedSurfaceReady(uint32 surfaceId);

/*
 * Submits the renderer's work with a render-ops fence whose completion
 * posts the drain-fences action; a pending-flush entry becomes that fence.
 */
void ReplayFence_Flush(void);
/* ReplayFence_Flush when a pending-flush entry is queued. */
void ReplayFence_FlushIdle(void);

/* Retires what has passed in the three queues and publishes new values. */
void ReplayFenceHasNextPassed(void);
/* Waits until the head entry of queue has passed, then retires. */
void ReplayFenceSyncNext(uint32 queue);
/* Returns once value has passed in queue, flushing and waiting as needed. */
void ReplayFence_SyncHUX(uint32 queue, uint64 value);
/* Waits until no async readback into bufferId is queued. */
void ReplayFence_SyncAsyncReadback(uint32 bufferId);
/* TRUE while an async readback into bufferId is queued. */
Bool ReplayFence_IsAsyncReadbackPending(uint32 bufferId);
/* Flushes and waits until all three queues are empty. */
void ReplayFence_DrainAll(void);
/* Delivers the result of a query entry now and turns the entry into type 0. */
void ReplayFence_CompleteQuery(QELFenceEntry *entry);
/* Delivers every queued result of queryId now. */
void ReplayFence_FlushQueries(uint32 queryId);

/*
 * Counts one draw of the device model; TRUE when the countdown reached 0,
 * which asks for a fence drain. Every drain sets it back to 16.
 */
Bool ReplayFence_CountDraw(void);

/* Read-only views for the replay and for tests. */
const QELFenceQueue *ReplayFence_GetQueue(uint32 queue);
Bool ReplayFence_HasPendingFlush(void);
uint32 ReplayFence_GetDrawCountdown(void);
