/*
 * Host copies of constant buffers (see vkrHostCopy.h).
 */
#include "renderers/vulkan/vkrHostCopy.h"

#include <algorithm>
#include <cstring>

#include "base/util.h"
#include "public/qelMemMgr.h"
#include "public/qelRenderOps.h"
#include "public/svga3d_blt.h"
#include "public/svga3d_formats.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"

namespace {

/* The largest buffer with a host copy, the largest patch and the most bytes one update writes. */
constexpr uint32 kMaxCopyBytes = 1u << 20;
// A longer box makes VKRHostCopy_Patch return false before it touches the copy.
constexpr uint32 kMaxPatchBytes = 4096;
// Vulkan's limit for one vkCmdUpdateBuffer; as a multiple of 4 it also keeps the offsets of split
// updates word-aligned.
constexpr uint32 kMaxUpdateBytes = 65536;

/* Whether the upload's source holds every byte of its box (a buffer's one row). */
bool
SourceCovers(const VKRSurface *s, const SVGA3dBltImage *src, const SVGA3dVolumeCopyBox *box)
{
   // The sums are 64-bit because x = 0xFFFFFFF0 with w = 0x20 would wrap to 0x10 in 32 bits and
   // pass the width test.
   return src->format == s->format && src->data != nullptr && box->y == 0 && box->z == 0 &&
          box->h == 1 && box->d == 1 && (uint64)box->x + box->w <= s->size.width &&
          (uint64)box->srcx + box->w <= src->width && box->srcy < src->height &&
          box->srcz < src->depth;
}

/* The upload's box into the copy; SourceCovers holds. */
void
Blt(VKRSurface *s, uint8 *copy, const SVGA3dBltImage *src, const SVGA3dVolumeCopyBox *box)
{
   // With srcy and srcz zero, srcx alone is the byte offset into the source; other rows need the
   // pitches and go through the blitter.
   if (src->format == SVGA3D_BUFFER && box->w != 0 && box->srcy == 0 && box->srcz == 0) {
      /* Inside both rows already: the box's bytes, as the blitter would copy them. */
      memcpy(copy + box->x, static_cast<const uint8 *>(src->data) + box->srcx, box->w);
      return;
   }
   SVGA3dBltImage to = { s->format, s->size.width, 1, 1, s->size.width, s->size.width, copy };
   SVGA3dBlt_BltImage(src, &to, box);
}

}  // namespace

bool
VKRHostCopy_Keeps(const VKRSurface *s)
{
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupFormat(s->format);
   // The bind flags must equal the constant-buffer bit, so a buffer with a further binding gets no
   // copy. The multiple-of-4 width lets VKRHostCopy_Patch round a range up to whole words without
   // passing the end of the buffer.
   return (s->kindFlags & (VKR_SURFACE_BUFFER | VKR_SURFACE_STAGING)) == VKR_SURFACE_BUFFER &&
          s->bindFlags == QELRENDEROPS_BIND_CONSTANT_BUFFER && s->externalHandle == 0 &&
          s->size.width != 0 && s->size.width <= kMaxCopyBytes && s->size.width % 4 == 0 &&
          d->bytesPerBlock == 1 && d->blockWidth == 1 && d->blockHeight == 1 &&
          d->blockDepth == 1;
}

// Takes an upload inside a render pass, where vkCmdUpdateBuffer is not allowed: the bytes go into
// the host copy now and VKRHostCopy_WritePending records them into the buffer after the pass.
// False means that nothing was changed.
bool
VKRHostCopy_Patch(VKRCommandEncoder *enc, VKRSurface *s, const SVGA3dBltImage *src,
                  const SVGA3dVolumeCopyBox *box)
{
   if (s->hostCopy == nullptr || !enc->recording.inRenderPass || box->w == 0 ||
       box->w > kMaxPatchBytes || !SourceCovers(s, src, box)) {
      return false;
   }
   if (!VKRHostCopy_IsPending(s)) {
      // A full list turns away only new surfaces; one already pending can still be patched.
      if (enc->hostCopies.numPending == VKR_MAX_HOST_COPY_PENDING) {
         return false;
      }
      enc->hostCopies.pending[enc->hostCopies.numPending++] = s;
      // An inverted, empty range, so that the min and max below take the first box's bounds as
      // they are.
      s->hostCopyStart = s->size.width;
      s->hostCopyEnd = 0;
   }
   Blt(s, s->hostCopy, src, box);
   /* Updates write whole words; the buffer is whole words long. */
   s->hostCopyStart = std::min(s->hostCopyStart, box->x / 4 * 4);
   // A box with x = 6 and w = 5 gives the range 4 to 12. A later one at x = 20, w = 4 widens it to
   // 4 to 24; the gap is rewritten with what the copy holds.
   s->hostCopyEnd = std::max(s->hostCopyEnd, (box->x + box->w + 3) / 4 * 4);
   enc->hostCopies.seq++;
   return true;
}

// Hands the copy, or null, to the caller, who then owns it. Pending patches are written first by
// ending the render pass, as they are read from this copy.
uint8 *
VKRHostCopy_Detach(VKRCommandEncoder *enc, VKRSurface *s)
{
   if (VKRHostCopy_IsPending(s)) {
      VKRCommandEncoder_EndRenderPass(enc);
   }
   VERIFY(!VKRHostCopy_IsPending(s));
   uint8 *copy = s->hostCopy;
   s->hostCopy = nullptr;
   return copy;
}

// Takes ownership of `copy`, which ends up either stored in the surface or freed.
void
VKRHostCopy_Attach(VKRSurface *s, uint8 *copy, const SVGA3dBltImage *src,
                   const SVGA3dVolumeCopyBox *box)
{
   VERIFY(s->hostCopy == nullptr);
   const bool covers = SourceCovers(s, src, box);
   // A new copy starts only from an upload of the whole buffer; after a partial one the other
   // bytes would be unknown.
   if (covers && copy == nullptr && box->x == 0 && box->w == s->size.width) {
      copy = static_cast<uint8 *>(QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, s->size.width));
   }
   if (copy == nullptr) {
      return;
   }
   if (!covers) {
      QELMM_Free(QELMMPool_VulkanRenderer, copy);
      return;
   }
   Blt(s, copy, src, box);
   s->hostCopy = copy;
}

void
VKRHostCopy_BeforeUse(VKRCommandEncoder *enc, VKRSurface *s, bool writes)
{
   // A write by the GPU would leave the copy stale, so it is dropped; a read only needs the
   // pending patches to be in the buffer first.
   if (writes) {
      uint8 *copy = VKRHostCopy_Detach(enc, s);
      if (copy != nullptr) {
         QELMM_Free(QELMMPool_VulkanRenderer, copy);
      }
   } else if (VKRHostCopy_IsPending(s)) {
      VKRCommandEncoder_EndRenderPass(enc);
   }
}

void
VKRHostCopy_WritePending(VKRCommandEncoder *enc)
{
   VERIFY(!enc->recording.inRenderPass);
   if (enc->hostCopies.numPending == 0) {
      return;
   }
   while (enc->hostCopies.numPending != 0) {
      VKRSurface *s = enc->hostCopies.pending[--enc->hostCopies.numPending];
      const uint32 start = s->hostCopyStart;
      const uint32 size = s->hostCopyEnd - start;
      s->hostCopyStart = s->hostCopyEnd = 0;
      VERIFY(size != 0 && start % 4 == 0 && size % 4 == 0 &&
             (uint64)start + size <= s->size.width);
      /* The update's own transition must not count as a write that drops the copy. */
      uint8 *copy = s->hostCopy;
      s->hostCopy = nullptr;
      VkCommandBuffer cmd = VKRCommandEncoder_GetTransferCommandBuffer(enc, nullptr, s);
      // A size of 150000 becomes updates of 65536, 65536 and 18928 bytes.
      for (uint32 done = 0; done < size; done += kMaxUpdateBytes) {
         const uint32 n = std::min(kMaxUpdateBytes, size - done);
         VK.CmdUpdateBuffer(cmd, s->buffer, start + done, n, copy + start + done);
      }
      s->hostCopy = copy;
   }
   /* Bindings of ring copies give way to the buffers again. */
   enc->hostCopies.seq++;
}

// Discards pending patches without recording them, and frees the copy.
void
VKRHostCopy_Forget(VKRCommandEncoder *enc, VKRSurface *s)
{
   if (VKRHostCopy_IsPending(s)) {
      uint32 i = 0;
      while (enc->hostCopies.pending[i] != s) {
         i++;
         VERIFY(i < enc->hostCopies.numPending);
      }
      // The last entry fills the hole; order does not matter, as each entry is a different
      // surface.
      enc->hostCopies.pending[i] = enc->hostCopies.pending[--enc->hostCopies.numPending];
      s->hostCopyStart = s->hostCopyEnd = 0;
   }
   if (s->hostCopy != nullptr) {
      QELMM_Free(QELMMPool_VulkanRenderer, s->hostCopy);
      s->hostCopy = nullptr;
   }
}

// True once per stage after the sequence number has moved, however many patches or writes moved it
// since that stage last asked.
bool
VKRHostCopy_TakeChange(VKRCommandEncoder *enc, uint32 stage)
{
   VERIFY(stage < VKR_NUM_STAGES);
   if (enc->hostCopies.seqSeen[stage] == enc->hostCopies.seq) {
      return false;
   }
   enc->hostCopies.seqSeen[stage] = enc->hostCopies.seq;
   return true;
}
