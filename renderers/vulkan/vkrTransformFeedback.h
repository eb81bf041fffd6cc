/*
 * Stream-output (transform-feedback) declarations.
 *
 * A guest DX stream-output declaration becomes one immutable, reference-
 * counted VKRStreamOutput: the shim's handle holds one reference and every
 * shader variant key that captures it holds one, so a variant keeps the
 * declaration alive after the guest destroyed it. Consecutive guest entries
 * of one register, buffer and stream whose masks follow each other are
 * merged into one entry.
 *
 * Two objects are compared by everything after the reference count
 * (VKR_STREAM_OUTPUT_CONTENT_OFFSET); every entry past the count is zero.
 *
 * Render thread only; the reference count is a plain integer.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/qelRenderOps.h"
#include "public/shim3dContext.h"

#include <cstddef>

#define VKR_MAX_SO_ENTRIES 512u
#define VKR_MAX_SO_BUFFERS 4u
/* The register of a gap entry. */
#define VKR_SO_GAP_REGISTER 0xFFu

struct VKRStreamOutputEntry {
   uint8 buffer;   /* 0..3 */
   uint8 reg;      /* output register, VKR_SO_GAP_REGISTER for a gap */
   uint8 mask;     /* components x, y, z, w in bits 0..3 */
   uint8 stream;
};
static_assert(sizeof(VKRStreamOutputEntry) == 4);

struct VKRStreamOutput {
   int32 refCount;
   uint32 entryCount;          /* after merging; at least 1 */
   uint16 bufferMask;          /* bit b: buffer b is written */
   uint8 numBuffers;           /* highest buffer index + 1 */
   uint8 rasterizedStream;     /* 4 or more: no stream is rasterized */
   uint16 stride[VKR_MAX_SO_BUFFERS]; /* bytes */
   VKRStreamOutputEntry entries[VKR_MAX_SO_ENTRIES];
};
static_assert(offsetof(VKRStreamOutput, entryCount) == 4);
static_assert(offsetof(VKRStreamOutput, bufferMask) == 8);
static_assert(offsetof(VKRStreamOutput, numBuffers) == 10);
static_assert(offsetof(VKRStreamOutput, rasterizedStream) == 11);
static_assert(offsetof(VKRStreamOutput, stride) == 12);
static_assert(offsetof(VKRStreamOutput, entries) == 20);
static_assert(sizeof(VKRStreamOutput) == 20 + 4 * VKR_MAX_SO_ENTRIES);

/* The same object as the shim's backend table names it. */
struct VKRTransformFeedback : VKRStreamOutput {};
static_assert(sizeof(VKRTransformFeedback) == sizeof(VKRStreamOutput));

#define VKR_STREAM_OUTPUT_CONTENT_OFFSET offsetof(VKRStreamOutput, entryCount)
#define VKR_STREAM_OUTPUT_CONTENT_SIZE (sizeof(VKRStreamOutput) - VKR_STREAM_OUTPUT_CONTENT_OFFSET)

/*
 * A new object with one reference, never NULL. A declaration the renderer
 * cannot capture (no entries, more than 512, an empty or overlapping mask,
 * a buffer above 3, a register above 31 or a stream above 3) is refused
 * with a warning: the object then has no entries and captures nothing.
 * `strides` always has four entries.
 */
VKRTransformFeedback *VKRTransformFeedback_DXDefineStreamOutput(
   uint32 numEntries, uint32 numStrides, uint32 rasterizedStream, const uint32 strides[4],
   const QELRenderOpsStreamOutputEntry *entries);

/* The backend slot DXDefineStreamOutput: the shim's record of the declaration. */
VKRTransformFeedback *VKRRenderOps_ShimDXDefineStreamOutput(const Shim3DStreamOutputDesc *desc);

/* Takes one more reference. */
void VKRTransformFeedback_AddRef(VKRStreamOutput *so);
/* Drops one reference; the object is freed at 0. NULL is accepted. */
void VKRTransformFeedback_Release(VKRStreamOutput *so);

/* Whether two objects capture the same way (pointer first, then content). */
Bool VKRTransformFeedback_Equal(const VKRStreamOutput *a, const VKRStreamOutput *b);

/* Byte offset of each entry inside its buffer: per buffer a running sum of 4 x components. */
void VKRTransformFeedback_EntryOffsets(const VKRStreamOutput *so, uint16 *offsets);
