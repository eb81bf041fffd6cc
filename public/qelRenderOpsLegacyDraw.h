/*
 * The records of the legacy draw slot: the vertex declarations and the
 * primitive ranges, which the fixed-function keys also read.
 */
#pragma once

#include "base/vm_basic_types.h"

/* Legacy vertex declaration as the draw slot receives it. */
struct QELRenderOpsVertexDecl {
   uint32 type;
   uint32 method;
   uint32 usage;
   uint32 usageIndex;
   uint32 sid;             /* render-side surface of the vertex data */
   uint32 offset;
   uint32 stride;
   uint32 rangeFirst;
   uint32 rangeLast;
};

/* Legacy primitive range as the draw slot receives it. */
struct QELRenderOpsPrimitiveRange {
   uint32 primType;
   uint32 primitiveCount;
   uint32 indexSid;        /* render-side index surface, all-ones for none */
   uint32 indexOffset;
   uint32 indexStride;
   uint32 indexWidth;
   int32 indexBias;
};
