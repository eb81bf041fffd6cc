/*
 * Render-ops fences, async readback buffers and readbacks.
 *
 * Renderers expose fences as opaque 64-bit backend values. The layer turns
 * them into one increasing sequence of layer fences (1, 2, 3, ...), each
 * backed by one backend fence in a ring of QELRENDEROPS_FENCE_RING pending
 * entries. Entries retire strictly in insertion order; an entry may carry
 * svga-thread action bits (DrainFences, QVNCBackend) that are posted when
 * it retires, whichever path retires it.
 *
 * Waiting happens only in QELRenderOps_SyncToFence and, when the ring is
 * full, in QELRenderOps_InsertFenceAndFlush; every other entry point only
 * tests.
 *
 * Async buffers (capability 8): 64 slots, each a CPU-readable copy of a
 * surface that a readback fills without waiting; the readback is complete
 * once the layer fence inserted after it has passed.
 *
 * Everything here runs with glLock held.
 */
#pragma once

#include "public/qelRenderOps.h"

/* ---- Fences ---------------------------------------------------------- */

/* Flushes the renderer and inserts the next layer fence; returns its sequence. */
uint64 QELRenderOps_InsertFenceAndFlush(void);
/*
 * Waits until the fence has retired. The sequence one past the last
 * inserted is inserted first; anything further ahead is an internal error.
 */
void QELRenderOps_SyncToFence(uint64 seq);
/* Retires what has completed, never waits; TRUE when seq has retired. */
Bool QELRenderOps_HasFencePassed(uint64 seq);
/* Retires completed entries while some pending entry carries actions. */
void QELRenderOps_Poll(void);
/* The sequence the next inserted fence will get. */
uint64 QELRenderOps_GetNextFenceSeq(void);

/*
 * Attaches action bits to the next inserted fence: only the svga-thread
 * actions DrainFences and QVNCBackend.
 */
void QELRenderOps_QueueActionOnNextFence(uint32 bits);
/*
 * Whether the svga thread must poll the fence ring: some pending fence
 * carries actions and the renderer does not report completion itself.
 */
Bool QELRenderOps_IsPollingNeeded(void);

/* ---- Async buffers ----------------------------------------------------- */

/* A new buffer shaped like surface sid; kind is the kind of its backing. */
uint32 QELRenderOps_DefineAsyncBuffer(uint32 sid, uint32 kind);
void QELRenderOps_DestroyAsyncBuffer(uint32 bufferId);
/* The surface has the buffer's format, size, mips, array size and type. */
Bool QELRenderOps_CompatibleAsyncBuffer(uint32 bufferId, uint32 sid);
/* Starts a readback of sid into the buffer; the previous one must have passed. */
void QELRenderOps_AsyncReadback(uint32 bufferId, uint32 sid);
Bool QELRenderOps_AsyncReadbackHasPassed(uint32 bufferId);
void QELRenderOps_SyncToAsyncReadback(uint32 bufferId);
/* Maps one whole image of the buffer for reading. */
void QELRenderOps_MapAsyncBuffer(uint32 bufferId, uint32 mip, uint32 face,
                                 QELRenderOpsMap *map);
void QELRenderOps_UnmapAsyncBuffer(QELRenderOpsMap *map);
/*
 * Copies every image out, packed (mips outermost, then array elements, at
 * their packed subresource offsets); size must hold the whole buffer.
 */
void QELRenderOps_DownloadAsyncBuffer(uint32 bufferId, uint8 *dst, uint32 size);
/* The slot of a defined buffer. */
QELRenderOpsAsyncBuffer *QELRenderOps_GetAsyncBuffer(uint32 bufferId);

/*
 * Generic implementations of the async-buffer slots for a renderer that has
 * surfaces, DX contexts, DXPredCopy and surface maps: a staging surface per
 * buffer, filled by a copy in the layer's own readback context.
 */
void QELRenderOps_DefineAsyncBufferFallback(const QELRenderOpsTable *ops, uint32 bufferId,
                                            uint32 sid, uint32 kind);
void QELRenderOps_DestroyAsyncBufferFallback(const QELRenderOpsTable *ops, uint32 bufferId);
void QELRenderOps_AsyncReadbackFallback(const QELRenderOpsTable *ops, uint32 bufferId,
                                        uint32 sid);
void QELRenderOps_MapAsyncBufferFallback(const QELRenderOpsTable *ops, QELRenderOpsMap *map);
void QELRenderOps_UnmapAsyncBufferFallback(const QELRenderOpsTable *ops,
                                           QELRenderOpsMap *map);

/* Destroys the layer's readback context; every renderer switch starts with it. */
void QELRenderOps_DestroyReadbackContext(void);
