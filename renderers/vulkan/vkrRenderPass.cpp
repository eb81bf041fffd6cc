/*
 * Render passes and their cache (see vkrRenderPass.h).
 */
#include "renderers/vulkan/vkrRenderPass.h"

#include "base/cityhash.h"
#include "base/log.h"
#include "base/util.h"
#include "lib/lrucache/lruCache.h"
#include "public/qelMemMgr.h"
#include "public/qelStatsInfo.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrUtil.h"

#include <cstring>

// Finds or builds the render pass for a 16-byte key. A lookup hashes and compares the raw key
// bytes; a miss builds the pass, stores it with its key in one heap entry and gives that entry to
// the LRU cache. Eviction calls back into the free function, which uses the encoder remembered at
// cache creation to decide whether the pass can go at once or must wait for a command buffer. The
// cache must therefore be created before any lookup, and callers do not own the passes they get
// from it.
QELSTAT_DEFINE_TIMED(RenderpassCreate, "VKR_Renderpass_Create");

namespace {

constexpr uint32 kCacheCapacity = 64;

/* The cache entry is key and value at once. */
struct RenderPassEntry {
   // Must stay the first member: the cache is given the entry's address as the key, and the hash
   // and compare functions read a key from it.
   VKRRenderPassKey key;
   VkRenderPass pass;
};
static_assert(sizeof(RenderPassEntry) == 24);

/* The encoder whose buffers evicted passes wait for (one encoder per process). */
VKRCommandEncoder *gEncoder;

// Covers the whole key, so unused fields and empty slots must be zero, or equal passes would get
// different hashes.
uint64
HashKey(const void *key)
{
   return CityHash64(key, sizeof(VKRRenderPassKey));
}

// A byte compare is exact because the key has no padding: 8 + 4 + 4 bytes make up its 16.
Bool
KeysEqual(const void *a, const void *b)
{
   return memcmp(a, b, sizeof(VKRRenderPassKey)) == 0;
}

/*
 * An evicted pass may still be named by the buffer being recorded or by
 * one in flight; it goes with the newest of them. With no buffer at all
 * (and at cache destruction, when the encoder is idle) it goes at once.
 */
void
FreeEntry(void *key, void *value)
{
   VERIFY(key == value);
   RenderPassEntry *e = static_cast<RenderPassEntry *>(value);
   VKRCommandEncoder *enc = gEncoder;
   VERIFY(enc != NULL);
   VKRDevice *dev = enc->device;
   // Pending work covers the buffer still being recorded, the sequence check those already
   // submitted. Either one is enough to defer.
   if (enc->caches.renderPassCache != NULL &&
       (VKRCommandEncoder_HasPendingWork(enc) ||
        !VKRCommandEncoder_HasSeqPassed(enc, VKRCommandEncoder_LastSeq(enc), FALSE))) {
      VKRCommandBuffer *buf = VKRCommandEncoder_GetBufferForSeq(enc, VKRCommandEncoder_LastSeq(enc));
      VKRCommandEncoder_DeferRenderPass(buf, e->pass);
   } else {
      VK.DestroyRenderPass(dev->device, e->pass, VK.allocator);
   }
   // Only the entry's memory goes here; a deferred pass lives on through the handle copied to the
   // buffer.
   QELMM_Free(QELMMPool_VulkanRenderer, e);
}

}  // namespace

VkFormat
VKRRenderPass_FormatFromCode(uint8 code)
{
   switch (code) {
   case VKR_FORMAT_CODE_A4R4G4B4:
      return VK_FORMAT_A4R4G4B4_UNORM_PACK16_EXT;
   case VKR_FORMAT_CODE_A8:
      return (VkFormat)1000470001; /* VK_FORMAT_A8_UNORM_KHR */
   default:
      return (VkFormat)code;
   }
}

uint8
VKRRenderPass_CodeFromFormat(VkFormat format)
{
   if (format == VK_FORMAT_A4R4G4B4_UNORM_PACK16_EXT) {
      return VKR_FORMAT_CODE_A4R4G4B4;
   }
   if (format == (VkFormat)1000470001) {
      return VKR_FORMAT_CODE_A8;
   }
   // A code is one byte, so larger format numbers need a special code. The two numbers taken for
   // those codes are refused as ordinary formats: 32 returned unchanged would come back from
   // VKRRenderPass_FormatFromCode as A4R4G4B4.
   VERIFY((uint32)format < 256 && format != (VkFormat)VKR_FORMAT_CODE_A4R4G4B4 &&
          format != (VkFormat)VKR_FORMAT_CODE_A8);
   return (uint8)format;
}

LRUCache *
VKRRenderPass_CreateCache(VKRCommandEncoder *enc)
{
   gEncoder = enc;
   return LRUCache_Create(kCacheCapacity, HashKey, KeysEqual, FreeEntry);
}

void
VKRRenderPass_DestroyCache(LRUCache *cache)
{
   LRUCache_Destroy(cache);
}

VkRenderPass
VKRRenderPass_Get(VKRDevice *dev, LRUCache *cache, const VKRRenderPassKey *key,
                  uint32 colorSlotCount, Bool *hit)
{
   uint64 hash = HashKey(key);
   RenderPassEntry *e = static_cast<RenderPassEntry *>(LRUCache_LookupWithHash(cache, key, hash));
   if (e != NULL) {
      *hit = TRUE;
      return e->pass;
   }
   *hit = FALSE;
   VERIFY(colorSlotCount <= 8);
   // The slot count is not part of the key, so it has to follow from it: one more than the last
   // used slot. With slots 0 and 2 filled it must be 3. Otherwise a later hit could return a pass
   // built for another count.
   VERIFY(colorSlotCount == 0 || key->colorFormats[colorSlotCount - 1] != 0);
   for (uint32 i = colorSlotCount; i < 8; i++) {
      VERIFY(key->colorFormats[i] == 0);
   }
   e = static_cast<RenderPassEntry *>(QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, sizeof *e));
   // The key is copied, so the caller's may be a temporary; the cache keeps pointing at this
   // entry.
   e->key = *key;
   e->pass = VKRRenderPass_Create(dev, key, colorSlotCount);
   LRUCache_Insert(cache, e, e);
   return e->pass;
}

// The caller owns the result, which VKRRenderPass_Get passes on to its cache entry.
VkRenderPass
VKRRenderPass_Create(VKRDevice *dev, const VKRRenderPassKey *key, uint32 colorSlotCount)
{
   QELSTAT_TIME_SCOPE(RenderpassCreate);
   VERIFY(key->samples != 0);
   VkSampleCountFlagBits samples = (VkSampleCountFlagBits)key->samples;
   // Room for eight colour attachments and one depth-stencil attachment.
   VkAttachmentDescription attachments[9] = {};
   VkAttachmentReference colorRefs[8] = {};
   VkAttachmentReference depthRef = {};
   uint32 numAttachments = 0;
   uint32 numColor = 0;

   for (uint32 i = 0; i < colorSlotCount; i++) {
      if (key->colorFormats[i] == 0) {
         // Empty slots take no attachment but keep their place, since a fragment output finds its
         // target by slot index. With slots 0 and 2 filled, the references are 0, unused, 1, and
         // depth becomes attachment 2.
         colorRefs[i] = { VK_ATTACHMENT_UNUSED, VK_IMAGE_LAYOUT_UNDEFINED };
         continue;
      }
      VkImageLayout layout = (key->generalMask & (1u << i)) != 0
                                ? VK_IMAGE_LAYOUT_GENERAL
                                : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
      VkAttachmentDescription &a = attachments[numAttachments];
      a.format = VKRRenderPass_FormatFromCode(key->colorFormats[i]);
      a.samples = samples;
      // Loading keeps what earlier passes drew, so a pass can be ended and begun again without
      // losing contents.
      a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
      a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
      a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
      a.initialLayout = a.finalLayout = layout;
      colorRefs[i] = { numAttachments++, layout };
      numColor++;
   }

   VkSubpassDescription subpass = {};
   subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
   subpass.colorAttachmentCount = colorSlotCount;
   subpass.pColorAttachments = colorSlotCount != 0 ? colorRefs : NULL;

   if (key->depthFormat != 0) {
      VERIFY((key->depthReadOnly & ~3u) == 0);
      VkAttachmentDescription &a = attachments[numAttachments];
      a.format = (VkFormat)key->depthFormat;
      a.samples = samples;
      a.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
      // A read-only aspect is not written back, so the pass performs no store access on it. Depth
      // and stencil are decided separately: a value of 1 still stores stencil.
      a.storeOp = (key->depthReadOnly & 1) ? VK_ATTACHMENT_STORE_OP_NONE_EXT
                                           : VK_ATTACHMENT_STORE_OP_STORE;
      a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
      a.stencilStoreOp = (key->depthReadOnly & 2) ? VK_ATTACHMENT_STORE_OP_NONE_EXT
                                                  : VK_ATTACHMENT_STORE_OP_STORE;
      a.initialLayout = a.finalLayout = (VkImageLayout)key->depthLayout;
      depthRef = { numAttachments++, (VkImageLayout)key->depthLayout };
      subpass.pDepthStencilAttachment = &depthRef;
   } else {
      // Without a depth format these fields must be zero, so that one pass cannot be cached under
      // several keys.
      VERIFY(key->depthLayout == 0 && key->depthReadOnly == 0);
   }
   VERIFY(numAttachments < 10);

   // Makes attachment accesses of this pass wait for those of earlier commands. Source and
   // destination masks are the same, and only the stages of attachments really present are named.
   VkSubpassDependency dep = {};
   dep.srcSubpass = VK_SUBPASS_EXTERNAL;
   dep.dstSubpass = 0;
   if (numColor != 0) {
      dep.srcStageMask |= VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
      dep.srcAccessMask |= VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
   }
   if (key->depthFormat != 0) {
      dep.srcStageMask |= VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                          VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
      dep.srcAccessMask |= VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                           VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
   }
   dep.dstStageMask = dep.srcStageMask;
   dep.dstAccessMask = dep.srcAccessMask;

   VkRenderPassCreateInfo renderPassInfo = {};
   renderPassInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
   renderPassInfo.attachmentCount = numAttachments;
   renderPassInfo.pAttachments = attachments;
   renderPassInfo.subpassCount = 1;
   renderPassInfo.pSubpasses = &subpass;
   // Without attachments both stage masks are zero, so the dependency is left out.
   renderPassInfo.dependencyCount = numAttachments != 0 ? 1 : 0;
   renderPassInfo.pDependencies = &dep;

   VkDevice device = dev->device;
   VkRenderPass renderPass = VK_NULL_HANDLE;
   VkResult r = VK.CreateRenderPass(device, &renderPassInfo, VK.allocator, &renderPass);
   if (r != VK_SUCCESS) {
      Warning("Vulkan Renderer: VK.CreateRenderPass(device, &renderPassInfo, VK.allocator, "
              "&renderPass) call failed, result = %s\n",
              VKRUtil_ResultToString(r));
      VERIFY(FALSE);
   }
   return renderPass;
}
