/*
 * Stream-output declarations: merging of the guest's entries, strides and
 * the reference count shared by the shim's handle and the shader variants.
 */
#include "renderers/vulkan/vkrTransformFeedback.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelMemMgr.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"

#include <cstring>

namespace {

// Each of the two stride messages in VKRTransformFeedback_DXDefineStreamOutput keeps its own
// throttle state, so one does not hold back the other.
uint64 gThrottleDataSize;
uint64 gThrottleStride;

/* Lowest and highest set bit of a non-empty 4-bit mask. */
uint32 LowBit(uint32 m) { return (uint32)__builtin_ctz(m); }
// A zero mask has no defined result from either builtin, so callers rule it out first.
uint32 HighBit(uint32 m) { return 31u - (uint32)__builtin_clz(m); }

/* A declaration that captures nothing: no entries, no buffers. */
VKRTransformFeedback *
Refuse(VKRTransformFeedback *so, const char *why)
{
   Warning("Vulkan Renderer: unsupported stream-output declaration (%s), no stream output.\n",
           why);
   // Entries stored before the failure must go too: a bad third entry would otherwise leave the
   // first two behind. The reference count lies before this range and stays 1, so the caller gets
   // an object it can release as usual.
   memset((uint8 *)so + VKR_STREAM_OUTPUT_CONTENT_OFFSET, 0, VKR_STREAM_OUTPUT_CONTENT_SIZE);
   so->rasterizedStream = 0;
   return so;
}

}  // namespace

VKRTransformFeedback *
VKRTransformFeedback_DXDefineStreamOutput(uint32 numEntries, uint32 numStrides,
                                          uint32 rasterizedStream, const uint32 strides[4],
                                          const QELRenderOpsStreamOutputEntry *entries)
{
   VKRTransformFeedback *so =
      (VKRTransformFeedback *)QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, sizeof *so);
   so->refCount = 1;
   /* The device model refuses these; a declaration that still gets here captures nothing. */
   if (numEntries > VKR_MAX_SO_ENTRIES) {
      return Refuse(so, "more than 512 entries");
   }
   // Bytes captured per buffer, gaps included; this becomes the stride where the guest gives none.
   uint32 packed[VKR_MAX_SO_BUFFERS] = {};
   uint32 count = 0;
   for (uint32 i = 0; i < numEntries; i++) {
      const QELRenderOpsStreamOutputEntry &in = entries[i];
      uint32 mask = in.registerMask & 0xFu;
      if (in.outputSlot >= VKR_MAX_SO_BUFFERS) {
         return Refuse(so, "buffer above 3");
      }
      if (mask == 0) {
         return Refuse(so, "empty component mask");
      }
      if (in.stream > 3 || (in.registerIndex > 31 && in.registerIndex != 0xFFFFFFFFu)) {
         return Refuse(so, "register or stream out of range");
      }
      so->bufferMask |= (uint16)(1u << in.outputSlot);
      if (count > 0) {
         VKRStreamOutputEntry &last = so->entries[count - 1];
         // A gap arrives as register 0xFFFFFFFF but is stored as 0xFF, so this comparison never
         // matches for gaps: two gaps in a row stay two entries and are not refused as
         // overlapping.
         if (in.outputSlot == last.buffer && in.registerIndex == last.reg &&
             in.stream == last.stream) {
            if ((mask & last.mask) != 0) {
               return Refuse(so, "overlapping component masks");
            }
            // Merges only when the new mask starts right above the old one: xy (3) then z (4)
            // becomes xyz (7), while x (1) then z (4) stays two entries. Order matters because
            // captured components are packed in entry order.
            if (LowBit(mask) == HighBit(last.mask) + 1) {
               last.mask = (uint8)(last.mask | mask);
               packed[in.outputSlot] += 4u * (uint32)__builtin_popcount(mask);
               continue;
            }
         }
      }
      VKRStreamOutputEntry &e = so->entries[count++];
      e.buffer = (uint8)in.outputSlot;
      e.reg = (uint8)in.registerIndex;
      e.mask = (uint8)mask;
      e.stream = (uint8)in.stream;
      packed[in.outputSlot] += 4u * (uint32)__builtin_popcount(mask);
   }
   if (count == 0) {
      return Refuse(so, "no entries");
   }
   so->entryCount = count;
   so->numBuffers = (uint8)(HighBit(so->bufferMask) + 1);
   // Clamped before narrowing: 256 would otherwise wrap to 0 and select stream 0.
   so->rasterizedStream = (uint8)(rasterizedStream > 0xFF ? 0xFF : rasterizedStream);

   const VKRDevice *dev = VKRenderer.device;
   uint32 maxDataSize = 0;
   uint32 maxStride = 0;
   // Without a device or the extension the limits stay 0, which turns both checks below off.
   if (dev != NULL && dev->caps.ext.transformFeedback) {
      maxDataSize = dev->caps.transformFeedbackProps.maxTransformFeedbackBufferDataSize;
      maxStride = dev->caps.transformFeedbackProps.maxTransformFeedbackBufferDataStride;
   }
   for (uint32 b = 0; b < VKR_MAX_SO_BUFFERS; b++) {
      uint32 stride = packed[b];
      // A guest stride whose low 16 bits are zero counts as not given. Entries xyzw and xy in
      // buffer 0 then give a stride of 16 + 8 = 24.
      if (b < numStrides && (strides[b] & 0xFFFFu) != 0) {
         stride = strides[b] & 0xFFFFu;
      }
      if (maxDataSize != 0 && stride > maxDataSize) {
         LogThrottled(&gThrottleDataSize,
                      "Vulkan Renderer:  streamOutputStrideInBytes(%d) exceeds maximum xfb data "
                      "size(%d). Intended xfb capture is not guaranteed.\n",
                      (int)strides[b], (int)maxDataSize);
      }
      /* Vulkan cannot capture or draw with a larger stride than the device's limit. */
      if (maxStride != 0 && stride > maxStride) {
         WarningThrottledWithState(&gThrottleStride,
                                   "Vulkan Renderer: XfbStride %u is greater than %u\n", stride,
                                   maxStride);
         stride = maxStride;
      }
      so->stride[b] = (uint16)stride;
   }
   return so;
}

VKRTransformFeedback *
VKRRenderOps_ShimDXDefineStreamOutput(const Shim3DStreamOutputDesc *desc)
{
   return VKRTransformFeedback_DXDefineStreamOutput(desc->numEntries, desc->numStrides,
                                                    desc->rasterizedStream, desc->strides,
                                                    desc->entries);
}

void
VKRTransformFeedback_AddRef(VKRStreamOutput *so)
{
   VERIFY(so != NULL && so->refCount > 0);
   so->refCount++;
}

void
VKRTransformFeedback_Release(VKRStreamOutput *so)
{
   if (so == NULL) {
      return;
   }
   VERIFY(so->refCount > 0);
   if (--so->refCount == 0) {
      QELMM_Free(QELMMPool_VulkanRenderer, so);
   }
}

Bool
VKRTransformFeedback_Equal(const VKRStreamOutput *a, const VKRStreamOutput *b)
{
   if (a == b) {
      return TRUE;
   }
   if (a == NULL || b == NULL) {
      return FALSE;
   }
   // A byte compare works because the layout has no padding, the object starts zeroed and unused
   // entries stay zero.
   return memcmp((const uint8 *)a + VKR_STREAM_OUTPUT_CONTENT_OFFSET,
                 (const uint8 *)b + VKR_STREAM_OUTPUT_CONTENT_OFFSET,
                 VKR_STREAM_OUTPUT_CONTENT_SIZE) == 0;
}

// `offsets` needs room for entryCount values. Entries of different buffers may interleave: buffer
// 0 xyzw, buffer 1 xy, buffer 0 x gives 0, 0, 16.
void
VKRTransformFeedback_EntryOffsets(const VKRStreamOutput *so, uint16 *offsets)
{
   uint32 running[VKR_MAX_SO_BUFFERS] = {};
   for (uint32 i = 0; i < so->entryCount; i++) {
      const VKRStreamOutputEntry &e = so->entries[i];
      VERIFY(e.buffer < VKR_MAX_SO_BUFFERS);
      offsets[i] = (uint16)running[e.buffer];
      running[e.buffer] += 4u * (uint32)__builtin_popcount(e.mask);
   }
}
