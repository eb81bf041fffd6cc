/*
 * The render-ops layer's state record. Only the layer's own sources
 * (renderers/qelRenderOps*.cpp) write it; tests of the layer read it.
 */
#pragma once

#include "lib/svga/svgaSlab.h"
#include "public/qelRenderOps.h"
#include "public/qelRenderOpsFence.h"

#include <cstddef>


struct QELRenderOpsFenceEntry {
   uint64 backendFence;
   uint32 actions;
};

struct QELRenderOpsFenceQueue {
   uint64 retiredSeq;       /* last retired layer fence; 0 at power-on */
   uint32 head;             /* oldest pending entry */
   uint32 tail;             /* (head + count) mod 256 */
   uint32 count;
   uint64 lastSeq;          /* retiredSeq + count */
   uint32 actionFences;     /* pending entries with action bits */
   uint32 nextActions;      /* action bits for the next inserted fence */
   QELRenderOpsFenceEntry entries[QELRENDEROPS_FENCE_RING];
};


/* Two bits per render-context id: 01 legacy, 10 DX. */
struct QELRenderOpsContextBits {
   uint64 words[2 * QELRENDEROPS_MAX_CONTEXTS / 64];
};

struct alignas(QELRENDEROPS_PAGE_SIZE) QELRenderOpsState {
   /* Alone in the first page, which is read-only between installations. */
   QELRenderOpsTable active;
   uint8 activePad[QELRENDEROPS_PAGE_SIZE - sizeof(QELRenderOpsTable)];

   QELRenderOpsTable backendCopy;
   const QELRenderOpsTable *backend;
   uint32 capMask;

   QELRenderOpsFenceQueue fenceQueue;

   SVGASlab asyncIds;                       /* lowest free id first */
   QELRenderOpsAsyncBuffer asyncBuffers[QELRENDEROPS_NUM_ASYNC_BUFFERS];

   SVGASlab surfaceIds;                     /* lowest free id first */
   uint64 *surfaceInUse;                    /* one bit per surface id */
   QELRenderOpsSurfaceDesc *surfaceTable;
   uint32 surfaceCapacity;
   uint32 surfaceKindCount[QELRenderOpsSurface_NumKinds];

   uint32 basicMapCount;

   uint32 readbackContext;                  /* all-ones when none */
   QEL3dDXContextState readbackState;
   QEL3dDXContextDirty readbackDirty;

   QELRenderOpsContextBits *contextBits;

   uint8 poweredOnce;
   uint8 recording;
   uint8 registered;
   uint8 installing;                        /* inside a renderer switch */
};
static_assert(offsetof(QELRenderOpsState, backendCopy) == QELRENDEROPS_PAGE_SIZE);

extern QELRenderOpsState qelRenderOpsState;

