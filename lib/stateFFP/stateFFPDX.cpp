/*
 * stateFFPDX.cpp --
 *
 *    The two fixed-function DX state pools (see stateFFPDX.h).
 */
#include "lib/stateFFP/stateFFPDX.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelMemMgr.h"

#include <cstddef>
#include <cstring>

namespace {

// Keeps two fixed tables of heap-allocated state objects and copies a chosen one into a context's
// fixed render state. The create functions pack their arguments into a compact object and insert
// it in a table; the index they return is what the apply and destroy functions take. Applying
// writes through the caller's record pointers and returns a mask of render-state bits to treat as
// changed. The tables are shared by all contexts and have no locking here.
StateFFPDepthStencil *gDepthStencil[STATEFFPDX_NUM_SLOTS];
StateFFPRasterizer *gRasterizer[STATEFFPDX_NUM_SLOTS];

// Scans from slot 0, so a freed low slot is reused first: with 0, 1 and 2 live and 1 removed, the
// next object gets 1. The pool owns the heap copy, so the caller's object can live on the stack.
template <typename T>
uint32
Insert(T *(&pool)[STATEFFPDX_NUM_SLOTS], const T &object, const char *what)
{
   for (uint32 slot = 0; slot < STATEFFPDX_NUM_SLOTS; slot++) {
      if (pool[slot] == NULL) {
         T *p = (T *)QELMM_SafeCalloc(QELMMPool_Shim3D, 1, sizeof(T));
         *p = object;
         pool[slot] = p;
         return slot;
      }
   }
   Warning("StateFFPDX: all %u %s states are in use.\n", STATEFFPDX_NUM_SLOTS, what);
   return 0xFFFFFFFFu;
}

template <typename T>
T *
Get(T *(&pool)[STATEFFPDX_NUM_SLOTS], uint32 slot)
{
   // An index past the end or an empty slot fails the check, and so does all ones; the apply
   // functions therefore filter all ones out before calling this.
   VERIFY(slot < STATEFFPDX_NUM_SLOTS && pool[slot] != NULL);
   return pool[slot];
}

template <typename T>
void
Remove(T *(&pool)[STATEFFPDX_NUM_SLOTS], uint32 slot)
{
   QELMM_Free(QELMMPool_Shim3D, Get(pool, slot));
   // Clearing the entry makes the slot free for Insert and makes Get reject the old index.
   pool[slot] = NULL;
}

void
Face(uint8 out[4], uint32 enable, uint32 fail, uint32 depthFail, uint32 pass, uint32 func)
{
   // A disabled face ignores the caller's operations and gets neutral ones, so both faces always
   // hold defined values.
   if (enable) {
      out[0] = (uint8)fail;
      out[1] = (uint8)depthFail;
      out[2] = (uint8)pass;
      out[3] = (uint8)func;
   } else {
      /* KEEP, KEEP, KEEP, ALWAYS */
      out[0] = out[1] = out[2] = 1;
      out[3] = 8;
   }
}

}  // namespace


uint32
StateFFPDX_CreateDepthStencil(uint32 depthEnable, uint32 depthWriteEnable, uint32 depthFunc,
                              uint32 stencilEnable, uint32 frontEnable, uint32 backEnable,
                              uint32 readMask, uint32 writeMask, uint32 frontFail,
                              uint32 frontDepthFail, uint32 frontPass, uint32 frontFunc,
                              uint32 backFail, uint32 backDepthFail, uint32 backPass,
                              uint32 backFunc)
{
   StateFFPDepthStencil ds = {};
   ds.depthEnable = (uint8)depthEnable;
   ds.depthWriteEnable = (uint8)depthWriteEnable;
   ds.depthFunc = (uint8)depthFunc;
   ds.stencilEnable = (uint8)stencilEnable;
   // Only the low 8 bits are kept: 0xFFFFFFFF becomes 0xFF.
   ds.stencilReadMask = readMask & 0xFF;
   ds.stencilWriteMask = writeMask & 0xFF;
   Face(ds.front, frontEnable, frontFail, frontDepthFail, frontPass, frontFunc);
   Face(ds.back, backEnable, backFail, backDepthFail, backPass, backFunc);
   return Insert(gDepthStencil, ds, "depth-stencil");
}


uint32
StateFFPDX_CreateRasterizer(uint32 fillMode, uint32 cullMode, uint32 frontCCW,
                            uint32 provokingVertexLast, int32 depthBias, float depthBiasClamp,
                            float slopeScaledDepthBias, uint32 depthClipEnable,
                            uint32 scissorEnable, uint32 multisampleEnable,
                            uint32 antialiasedLineEnable, float lineWidth,
                            uint32 lineStippleEnable, uint32 lineStippleFactor,
                            uint32 lineStipplePattern, uint32 forcedSampleCount)
{
   VERIFY(forcedSampleCount <= 16);
   StateFFPRasterizer r = {};
   r.fillMode = (uint8)fillMode;
   r.cullMode = (uint8)cullMode;
   r.frontWinding = frontCCW ? 2 : 1;
   r.provokingVertexLast = (uint8)provokingVertexLast;
   r.depthClipEnable = (uint8)depthClipEnable;
   r.scissorEnable = (uint8)scissorEnable;
   r.depthBias = (float)depthBias;
   r.depthBiasClamp = depthBiasClamp;
   r.slopeScaledDepthBias = slopeScaledDepthBias;
   r.lineWidth = lineWidth;
   r.lineStippleEnable = (uint8)lineStippleEnable;
   r.lineStippleFactor = (uint8)lineStippleFactor;
   r.lineStipplePattern = (uint16)lineStipplePattern;
   r.forcedSampleCount = (uint8)forcedSampleCount;
   r.antialiasMode = multisampleEnable == 1 ? 1 : antialiasedLineEnable ? 2 : 0;
   r.multisampleEnable = (uint8)multisampleEnable;
   return Insert(gRasterizer, r, "rasterizer");
}


void
StateFFPDX_DestroyDepthStencil(uint32 slot)
{
   Remove(gDepthStencil, slot);
}


void
StateFFPDX_DestroyRasterizer(uint32 slot)
{
   Remove(gRasterizer, slot);
}


uint64
StateFFPDX_ApplyDepthStencil(uint32 slot, uint32 stencilRef, const StateFFPDXFixedState *fs)
{
   // With no object bound the record, including its stencil reference, stays as it was.
   if (slot == 0xFFFFFFFFu) {
      return 0;
   }
   memcpy(fs->objects, Get(gDepthStencil, slot), sizeof(StateFFPDepthStencil));
   *fs->stencilRef = stencilRef;
   // The whole group is reported without comparing old and new contents.
   return STATEFFPDX_DEPTHSTENCIL_BITS;
}


uint64
StateFFPDX_ApplyRasterizer(uint32 slot, const StateFFPDXFixedState *fs)
{
   if (slot == 0xFFFFFFFFu) {
      return 0;
   }
   const StateFFPRasterizer *r = Get(gRasterizer, slot);
   uint8 *copy = fs->objects + sizeof(StateFFPDepthStencil);
   // 52 - 20 = 32 bytes, which stops just before multisampleEnable at offset 32; that flag goes
   // through its own pointer below.
   constexpr size_t kCopied = STATEFFPDX_OBJECT_BYTES - sizeof(StateFFPDepthStencil);
   static_assert(offsetof(StateFFPRasterizer, forcedSampleCount) < kCopied);
   uint64 mask = STATEFFPDX_RASTERIZER_BITS;
   // Must run before the memcpy, which overwrites the previous sample count held in the record.
   if (r->forcedSampleCount != copy[offsetof(StateFFPRasterizer, forcedSampleCount)]) {
      mask |= STATEFFPDX_FORCED_SAMPLES_BIT;
   }
   memcpy(copy, r, kCopied);
   // Reduced to 0 or 1 so that the comparison sees only on or off.
   uint8 multisample = r->multisampleEnable != 0;
   if (*fs->multisample != multisample) {
      *fs->multisample = multisample;
      mask |= STATEFFPDX_MULTISAMPLE_BIT;
   }
   return mask;
}

