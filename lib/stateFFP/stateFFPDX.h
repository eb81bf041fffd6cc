/*
 * stateFFPDX.h --
 *
 *    The fixed-function DX state pools: DX depth-stencil and rasterizer
 *    state objects kept in a compact Direct3D 9 form, 1024 of each, and
 *    copied into a context's fixed render state when a DX draw binds
 *    them. A slot index is the render-side id of an object; all ones means
 *    none. A full pool gives all ones (after a warning), which the callers
 *    treat as a refused definition.
 *
 *    Render thread under glLock; the pools are not locked.
 */
#pragma once

#include "base/vm_basic_types.h"

#define STATEFFPDX_NUM_SLOTS 1024u

/* Render-state bits the apply functions report (bits of the render-state record's fields). */
#define STATEFFPDX_DEPTHSTENCIL_BITS 0xf1e8ebull
#define STATEFFPDX_RASTERIZER_BITS 0xe330c0700ull
#define STATEFFPDX_FORCED_SAMPLES_BIT 0x1000000000ull
#define STATEFFPDX_MULTISAMPLE_BIT 0x4000000ull

struct StateFFPDepthStencil {
   uint8 depthEnable;
   uint8 depthWriteEnable;
   uint8 depthFunc;
   uint8 stencilEnable;
   uint32 stencilReadMask;
   uint32 stencilWriteMask;
   uint8 front[4];   /* fail, depth fail, pass, function */
   uint8 back[4];
};
static_assert(sizeof(StateFFPDepthStencil) == 20);

struct StateFFPRasterizer {
   uint8 fillMode;
   uint8 cullMode;
   uint8 frontWinding;          /* 2 when front faces are counter-clockwise, else 1 */
   uint8 provokingVertexLast;
   uint8 depthClipEnable;
   uint8 scissorEnable;
   uint8 pad6[2];
   float depthBias;
   float depthBiasClamp;
   float slopeScaledDepthBias;
   float lineWidth;
   uint8 lineStippleEnable;
   uint8 lineStippleFactor;
   uint16 lineStipplePattern;
   uint8 forcedSampleCount;     /* 0 to 16 */
   uint8 antialiasMode;         /* 1 multisample, 2 antialiased lines, else 0 */
   uint8 pad30[2];
   uint8 multisampleEnable;     /* the argument's low byte */
   uint8 pad33[3];
};
static_assert(sizeof(StateFFPRasterizer) == 36);

/*
 * Where a context's fixed render state keeps what the two objects set: the
 * record starts with a copy of the depth-stencil object (20 bytes) followed
 * by the rasterizer object's first 32 bytes, and keeps the stencil
 * reference and the multisample flag further on.
 */
#define STATEFFPDX_OBJECT_BYTES (sizeof(StateFFPDepthStencil) + 32)
struct StateFFPDXFixedState {
   uint8 *objects;        /* STATEFFPDX_OBJECT_BYTES */
   uint32 *stencilRef;
   uint8 *multisample;
};

/* The lowest free slot, or all ones when the pool is full. */
uint32 StateFFPDX_CreateDepthStencil(uint32 depthEnable, uint32 depthWriteEnable,
                                     uint32 depthFunc, uint32 stencilEnable,
                                     uint32 frontEnable, uint32 backEnable, uint32 readMask,
                                     uint32 writeMask, uint32 frontFail, uint32 frontDepthFail,
                                     uint32 frontPass, uint32 frontFunc, uint32 backFail,
                                     uint32 backDepthFail, uint32 backPass, uint32 backFunc);
uint32 StateFFPDX_CreateRasterizer(uint32 fillMode, uint32 cullMode, uint32 frontCCW,
                                   uint32 provokingVertexLast, int32 depthBias,
                                   float depthBiasClamp, float slopeScaledDepthBias,
                                   uint32 depthClipEnable, uint32 scissorEnable,
                                   uint32 multisampleEnable, uint32 antialiasedLineEnable,
                                   float lineWidth, uint32 lineStippleEnable,
                                   uint32 lineStippleFactor, uint32 lineStipplePattern,
                                   uint32 forcedSampleCount);
void StateFFPDX_DestroyDepthStencil(uint32 slot);
void StateFFPDX_DestroyRasterizer(uint32 slot);
/* Copy the object into the record; the render-state bits that changed (0 for all ones). */
uint64 StateFFPDX_ApplyDepthStencil(uint32 slot, uint32 stencilRef, const StateFFPDXFixedState *fs);
uint64 StateFFPDX_ApplyRasterizer(uint32 slot, const StateFFPDXFixedState *fs);
