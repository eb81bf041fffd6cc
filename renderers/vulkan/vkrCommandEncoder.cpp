/*
 * The command encoder: command buffers, submission, sequence numbers,
 * fences and deferred destruction.
 */
#include "renderers/vulkan/vkrCommandEncoder.h"

#include "base/log.h"
#include "base/util.h"
#include "main/qelThread.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "public/qelRenderOps.h"
#include "lib/lrucache/lruCache.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSampler.h"
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"
#include "renderers/vulkan/vkrDescriptors.h"
#include "renderers/vulkan/vkrRenderPass.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrUtil.h"

#include "public/qelStatsInfo.h"

#include <chrono>
#include <cstring>

QELSTAT_DEFINE_TIMED(EncoderWaitForSubmittedBuffer, "VKR_CommandEncoder_WaitForSubmittedBuffer");
QELSTAT_DEFINE_TIMED(ResetEncoderBuffer, "VKR_ResetEncoderBuffer");

namespace {

const char *const kSyncReasonNames[VKR_Sync_Count] = {
   "VKR_Sync_InternalVB",      "VKR_Sync_InternalCB",
   "VKR_Sync_CopySrcSurface",  "VKR_Sync_CopyDstSurface",
   "VKR_Sync_ZeroSurface",     "VKR_Sync_Debug",
   "VKR_Sync_Descriptors",     "VKR_Sync_DestroySurface",
   "VKR_Sync_Finish",          "VKR_Sync_GenMipmap",
   "VKR_Sync_MapSurfaceRead",  "VKR_Sync_MapSurfaceWrite",
   "VKR_Sync_MaxPipelines",    "VKR_Sync_QEL",
   "VKR_Sync_QEL_FLUSH_SEMAPHORE", "VKR_Sync_Present",
   "VKR_Sync_Query",           "VKR_Sync_SoState",
   "VKR_Sync_StagingMemoryFull", "VKR_Sync_StructCount",
   "VKR_Sync_EmulatedView",    "VKR_Sync_Workaround",
   "VKR_Sync_DeletePipelines",
};

/* Waits by reason, the encoder's own counters, and its submissions. */
#define SYNC_STAT(name) QELSTAT_ENTRY(Sync, VKR_Sync_##name, "VKR_Sync_" #name)
QELSTAT_DEFINE_TIMED_ARRAY(Sync, VKR_Sync_Count,
   SYNC_STAT(InternalVB), SYNC_STAT(InternalCB), SYNC_STAT(CopySrcSurface),
   SYNC_STAT(CopyDstSurface), SYNC_STAT(ZeroSurface), SYNC_STAT(Debug), SYNC_STAT(Descriptors),
   SYNC_STAT(DestroySurface), SYNC_STAT(Finish), SYNC_STAT(GenMipmap),
   SYNC_STAT(MapSurfaceRead), SYNC_STAT(MapSurfaceWrite), SYNC_STAT(MaxPipelines),
   SYNC_STAT(QEL), SYNC_STAT(QEL_FLUSH_SEMAPHORE), SYNC_STAT(Present), SYNC_STAT(Query),
   SYNC_STAT(SoState), SYNC_STAT(StagingMemoryFull), SYNC_STAT(StructCount),
   SYNC_STAT(EmulatedView), SYNC_STAT(Workaround), SYNC_STAT(DeletePipelines));
#undef SYNC_STAT
QELSTAT_DEFINE_TIMED(EncoderSubmitBuffer, "VKR_CommandEncoder_SubmitBuffer");
QELSTAT_DEFINE_TIMED(EncoderRetireCompleted, "VKR_CommandEncoder_RetireCompleted");

template <typename T>
void
ListPush(VKRObjectList<T> *list, T item)
{
   if (list->count == list->capacity) {
      uint32 capacity = list->capacity == 0 ? 8 : list->capacity * 2;
      list->items = static_cast<T *>(
         QELMM_SafeRealloc(QELMMPool_VulkanRenderer, list->items, capacity * sizeof(T)));
      list->capacity = capacity;
   }
   list->items[list->count++] = item;
}

template <typename T>
void
ListDestroy(VKRObjectList<T> *list)
{
   if (list->items != NULL) {
      QELMM_Free(QELMMPool_VulkanRenderer, list->items);
   }
   *list = {};
}

/* Circular doubly linked lists of command buffers, head = oldest. */
void
ListAppend(VKRCommandBuffer **head, VKRCommandBuffer *buf)
{
   if (*head == NULL) {
      buf->next = buf->prev = buf;
      *head = buf;
      return;
   }
   VKRCommandBuffer *tail = (*head)->prev;
   buf->prev = tail;
   buf->next = *head;
   tail->next = buf;
   (*head)->prev = buf;
}

void
ListUnlink(VKRCommandBuffer **head, VKRCommandBuffer *buf)
{
   if (buf->next == buf) {
      VERIFY(*head == buf);
      *head = NULL;
   } else {
      buf->prev->next = buf->next;
      buf->next->prev = buf->prev;
      if (*head == buf) {
         *head = buf->next;
      }
   }
   buf->next = buf->prev = NULL;
}

uint32
ListLength(const VKRCommandBuffer *head)
{
   if (head == NULL) {
      return 0;
   }
   uint32 n = 0;
   const VKRCommandBuffer *b = head;
   do {
      n++;
      b = b->next;
   } while (b != head);
   return n;
}

/* Destroyed objects a command buffer may hold before it is submitted. */
constexpr uint32 kMaxDeferredObjects = 256;

uint32
DeferredCount(const VKRCommandBuffer *buf)
{
   return buf->framebuffers.count + buf->samplers.count + buf->tempSurfaces.count +
          buf->shaders.count + buf->views.count + buf->renderPasses.count;
}

Bool
DeferredListsEmpty(const VKRCommandBuffer *buf)
{
   return DeferredCount(buf) == 0;
}

VKRCommandBuffer *
StartBuffer(VKRCommandEncoder *enc)
{
   VKRDevice *dev = enc->device;
   VKRCommandBuffer *buf = enc->submission.free;
   if (buf != NULL) {
      ListUnlink(&enc->submission.free, buf);
      VERIFY(DeferredListsEmpty(buf));
   } else {
      buf = static_cast<VKRCommandBuffer *>(
         QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, sizeof *buf));
      VkCommandBufferAllocateInfo allocInfo = {};
      allocInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
      allocInfo.commandPool = dev->queues.cmdPool;
      allocInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      allocInfo.commandBufferCount = 1;
      VKR_CHECK(AllocateCommandBuffers(dev->device, &allocInfo, &buf->cmdBuffer));
      buf->vkFence = VKRUtil_CreateFence(dev->device);
      VERIFY(buf->vkFence != VK_NULL_HANDLE);
   }
   buf->seq = enc->submission.nextSeq++;
   VKR_ENCODER_COUNT(enc, numCommandBuffers);
   VKRCommandEncoder_ResetStagingCount(enc);
   enc->submission.current = buf;

   VKRCommandEncoder_StateForNewBuffer(enc);

   VkCommandBufferBeginInfo begin = {};
   begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
   begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
   VKR_CHECK(BeginCommandBuffer(buf->cmdBuffer, &begin));
   return buf;
}

/* Destroys what waited for `buf` and resets it for reuse. */
void
ResetBuffer(VKRCommandEncoder *enc, VKRCommandBuffer *buf)
{
   QELSTAT_TIME_SCOPE(ResetEncoderBuffer);
   VKRDevice *dev = enc->device;
   for (uint32 i = 0; i < buf->shaders.count; i++) {
      VKRShader_Destroy(dev, buf->shaders.items[i]);
   }
   buf->shaders.count = 0;
   for (uint32 i = 0; i < buf->samplers.count; i++) {
      VKRSampler_Destroy(dev, buf->samplers.items[i]);
   }
   buf->samplers.count = 0;
   /* Views before surfaces: a surface goes after its last view. */
   for (uint32 i = 0; i < buf->views.count; i++) {
      VKRResourceView_Destroy(dev, buf->views.items[i]);
   }
   buf->views.count = 0;
   for (uint32 i = 0; i < buf->framebuffers.count; i++) {
      VK.DestroyFramebuffer(dev->device, buf->framebuffers.items[i], VK.allocator);
   }
   buf->framebuffers.count = 0;
   for (uint32 i = 0; i < buf->renderPasses.count; i++) {
      VK.DestroyRenderPass(dev->device, buf->renderPasses.items[i], VK.allocator);
   }
   buf->renderPasses.count = 0;
   for (uint32 i = 0; i < buf->tempSurfaces.count; i++) {
      const VKRDeferredSurface &d = buf->tempSurfaces.items[i];
      VERIFY(enc->submission.tempBytes >= d.bytes);
      enc->submission.tempBytes -= d.bytes;
      VKRSurface_Destroy(dev, d.surface);
   }
   buf->tempSurfaces.count = 0;
   VKR_CHECK(ResetCommandBuffer(buf->cmdBuffer, 0));
   VKRCommandEncoder_RetireStaging(enc, buf);
}

/*
 * The fence wait of a submitted buffer. Without a time limit (the software
 * device, whose work may take minutes) the wait goes in slices, and once the
 * host has asked for the exit it lasts at most kExitWaitSlices more of them:
 * after that the device is abandoned through the lost path (VKRDevice_MarkLost:
 * lost, nothing waited for again), so
 * that the exit is not held up by a guest's huge draw.
 *
 * A slice that returns VK_TIMEOUT before its time is up is a timeout of the
 * driver's own, and returns as one: the caller treats it as a loss. On
 * abandoning, the result is VK_TIMEOUT too, and the caller must test
 * `abandoned` before the result. A hardware device waits once, with the
 * fixed limit of VKRUtil_WaitForFence.
 */
constexpr uint64 kWaitSliceNs = 100000000ull;
constexpr uint32 kExitWaitSlices = 20;

VkResult
WaitOrAbandon(VKRDevice *dev, VkFence fence)
{
   if (!dev->caps.isLlvmpipe) {
      return VKRUtil_WaitForFence(dev->device, fence, FALSE);
   }
   uint32 slicesSinceExit = 0;
   for (;;) {
      const auto start = std::chrono::steady_clock::now();
      VkResult r = VK.WaitForFences(dev->device, 1, &fence, VK_TRUE, kWaitSliceNs);
      if (r != VK_TIMEOUT ||
          std::chrono::steady_clock::now() - start < std::chrono::nanoseconds(kWaitSliceNs)) {
         return r; /* done, or a timeout of the driver's own */
      }
      if (QELThread_IsExitRequested() && ++slicesSinceExit >= kExitWaitSlices) {
         VKR_DEVICE_LOST(dev, VKR_LOST_ABANDONED, "exit while busy");
         return r;
      }
   }
}

/* Waits for one submitted buffer (the oldest) and retires it. */
void
WaitForSubmittedBuffer(VKRCommandEncoder *enc, VKRCommandBuffer *buf)
{
   QELSTAT_TIME_SCOPE(EncoderWaitForSubmittedBuffer);
   VKRDevice *dev = enc->device;
   VERIFY(buf != enc->submission.current && buf->vkFence != VK_NULL_HANDLE);
   if (!dev->submit.lost) {
      VkResult r = WaitOrAbandon(dev, buf->vkFence);
      if (dev->submit.abandoned) {
         /* Nothing more is waited for. */
      } else if (r == VK_ERROR_DEVICE_LOST) {
         VKR_DEVICE_LOST(dev, VKR_LOST_DEVICE_LOST, "device lost");
      } else if (r == VK_TIMEOUT) {
         VKR_DEVICE_LOST(dev, VKR_LOST_FENCE_TIMEOUT, "fence timeout");
      } else {
         VKRUtil_Check(r, "VK.WaitForFences(dev->device, 1, &fence, VK_TRUE, timeout)", __FILE__,
                       __LINE__);
         VERIFY(r == VK_SUCCESS);
         /* A status read may still find the device lost: then the fence stays as it is. */
         const VkResult status = VKR_CHECK(GetFenceStatus(dev->device, buf->vkFence));
         if (!dev->submit.lost) {
            VERIFY(status == VK_SUCCESS);
            VKR_CHECK(ResetFences(dev->device, 1, &buf->vkFence));
            VERIFY(VKR_CHECK(GetFenceStatus(dev->device, buf->vkFence)) != VK_SUCCESS ||
                   dev->submit.lost);
         }
      }
   }
   VERIFY(enc->submission.completedSeq < buf->seq);
   enc->submission.completedSeq = buf->seq;
   VKRDevice_ReleaseFlushSlots(dev, buf->seq);
   enc->submission.numSubmitted--;
   ListUnlink(&enc->submission.submitted, buf);
   /* On a lost device this releases no Vulkan object (VKRVulkan_KeepDeviceObjects). */
   ResetBuffer(enc, buf);
   ListAppend(dev->submit.lost ? &enc->submission.kept : &enc->submission.free, buf);
   if (enc->submission.submitted == NULL && enc->submission.current == NULL) {
      VERIFY(enc->submission.tempBytes == 0);
   }
}

/*
 * On a lost device the current buffer is never submitted: it retires at
 * once, and like the submitted ones it is never begun again.
 */
void
KeepCurrentBuffer(VKRCommandEncoder *enc)
{
   VKRCommandBuffer *buf = enc->submission.current;
   if (buf == NULL) {
      return;
   }
   VERIFY(enc->submission.completedSeq < buf->seq);
   enc->submission.completedSeq = buf->seq;
   enc->submission.current = NULL;
   ResetBuffer(enc, buf);
   ListAppend(&enc->submission.kept, buf);
}

}  // namespace

/* The encoder's event counts, by field of VKRCommandEncoderStats. */
#define ENCODER_STAT(field, name) \
   QELSTAT_ENTRY(EncoderCount, offsetof(VKRCommandEncoderStats, field) / 4, name)
QELSTAT_DEFINE_EXTERN_COUNTER_ARRAY(EncoderCount, VKR_ENCODER_NUM_COUNTS,
   ENCODER_STAT(numCommandBuffers, "VKR_CommandEncoder_NumCommandBuffers"),
   ENCODER_STAT(numFramebuffers, "VKR_CommandEncoder_NumFramebuffers"),
   ENCODER_STAT(numDescriptorPoolResets, "VKR_CommandEncoder_NumDescriptorPoolResets"),
   ENCODER_STAT(numRenderpassCacheHits, "VKR_CommandEncoder_NumRenderpassCacheHits"),
   ENCODER_STAT(numRenderpassCacheMisses, "VKR_CommandEncoder_NumRenderpassCacheMisses"),
   ENCODER_STAT(numFramebufferChanges, "VKR_CommandEncoder_NumFramebufferChanges"),
   ENCODER_STAT(numPipelineCacheHits, "VKR_CommandEncoder_NumPipelineCacheHits"),
   ENCODER_STAT(numPipelineCacheMisses, "VKR_CommandEncoder_NumPipelineCacheMisses"),
   ENCODER_STAT(numDraws, "VKR_CommandEncoder_NumDraws"),
   ENCODER_STAT(numClears, "VKR_CommandEncoder_NumClears"));
#undef ENCODER_STAT


const char *
VKRCommandEncoder_SyncReasonName(VKRSyncReason reason)
{
   VERIFY((uint32)reason < VKR_Sync_Count);
   return kSyncReasonNames[reason];
}

VKRCommandEncoder *
VKRCommandEncoder_Create(VKRDevice *dev)
{
   VKRCommandEncoder *enc = static_cast<VKRCommandEncoder *>(
      QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, sizeof *enc));
   enc->device = dev;
   enc->submission.nextSeq = 1;
   enc->submission.completedSeq = 0;
   VKRCommandEncoder_InitInternalConstantBuffers(enc);
   VKRCommandEncoder_InitStaging(enc);
   enc->queries.state = VKRQuery_CreateState(dev);
   enc->caches.renderPassCache = VKRRenderPass_CreateCache(enc);
   VKRPipeline_CreateCache(&enc->caches.pipelineCache, dev);
   enc->caches.descriptors = VKRDescriptors_Create(dev);
   VKRCommandEncoder_InitMeta(enc);
   VKRCommandEncoder_InitState(enc);
   VKRenderer.encoder = enc;
   return enc;
}

void
VKRCommandEncoder_Destroy(VKRCommandEncoder *enc)
{
   if (enc->submission.current != NULL || enc->submission.submitted != NULL) {
      Warning("There really shouldn't be any remaining command buffers at tear-down time, "
              "finishing now.\n");
      VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
   }
   VERIFY(enc->submission.current == NULL && enc->submission.submitted == NULL);
   VKRDevice *dev = enc->device;
   /* Idle now: the caches destroy what they hold at once. */
   VKRCommandEncoder_DestroyState(enc);
   LRUCache *passes = enc->caches.renderPassCache;
   enc->caches.renderPassCache = NULL;
   VKRRenderPass_DestroyCache(passes);
   VKRPipeline_DestroyCache(&enc->caches.pipelineCache);
   VKRCommandEncoder_DestroyMeta(enc);
   VKRDescriptors_Destroy(enc->caches.descriptors);
   enc->caches.descriptors = NULL;
   while (enc->submission.free != NULL) {
      VKRCommandBuffer *buf = enc->submission.free;
      ListUnlink(&enc->submission.free, buf);
      ListDestroy(&buf->framebuffers);
      ListDestroy(&buf->samplers);
      ListDestroy(&buf->tempSurfaces);
      ListDestroy(&buf->shaders);
      ListDestroy(&buf->views);
      ListDestroy(&buf->renderPasses);
      VERIFY(buf->vkFence != VK_NULL_HANDLE);
      VK.DestroyFence(dev->device, buf->vkFence, VK.allocator);
      VK.FreeCommandBuffers(dev->device, dev->queues.cmdPool, 1, &buf->cmdBuffer);
      QELMM_Free(QELMMPool_VulkanRenderer, buf);
   }
   VKRCommandEncoder_DestroyInternalConstantBuffers(enc);
   VKRCommandEncoder_ExitStaging(enc);
   VKRQuery_DestroyState(enc->queries.state);
   ListDestroy(&enc->submission.sharedWrites);
   if (VKRenderer.encoder == enc) {
      VKRenderer.encoder = NULL;
   }
   QELMM_Free(QELMMPool_VulkanRenderer, enc);
}

VKRCommandBuffer *
VKRCommandEncoder_GetEncodeBuffer(VKRCommandEncoder *enc)
{
   return enc->submission.current != NULL ? enc->submission.current : StartBuffer(enc);
}

VkCommandBuffer
VKRCommandEncoder_GetEncodeCmd(VKRCommandEncoder *enc)
{
   return VKRCommandEncoder_GetEncodeBuffer(enc)->cmdBuffer;
}

VKRCommandBuffer *
VKRCommandEncoder_GetBufferForSeq(VKRCommandEncoder *enc, uint64 seq)
{
   if (enc->submission.current != NULL && enc->submission.current->seq <= seq) {
      return enc->submission.current;
   }
   if (enc->submission.submitted != NULL) {
      VKRCommandBuffer *b = enc->submission.submitted;
      do {
         if (b->seq >= seq) {
            return b;
         }
         b = b->next;
      } while (b != enc->submission.submitted);
   }
   return VKRCommandEncoder_GetEncodeBuffer(enc);
}

uint64
VKRCommandEncoder_SubmitBuffer(VKRCommandEncoder *enc, VkPipelineStageFlags waitStageMask,
                               VkSemaphore waitSemaphore, VkSemaphore signalSemaphore)
{
   VKRDevice *dev = enc->device;
   if (dev->submit.lost) {
      KeepCurrentBuffer(enc);
      return enc->submission.nextSeq - 1;
   }
   QELSTAT_TIME_SCOPE(EncoderSubmitBuffer);
   VKRCommandBuffer *buf = enc->submission.current;
   VERIFY(buf != NULL);
   VKRCommandEncoder_EndRenderPass(enc);
   VERIFY(!enc->recording.transformFeedbackActive);
   /* Running queries close with this buffer and open again in the next. */
   VKRQuery_SuspendActiveQueries(enc->queries.state, buf->cmdBuffer, FALSE);
   VERIFY(!VKRQuery_HasOpenSlot(enc->queries.state));
   VERIFY(!enc->recording.preparingDraw);

   VKR_CHECK(EndCommandBuffer(buf->cmdBuffer));

   VkSubmitInfo submitInfo = {};
   submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
   submitInfo.commandBufferCount = 1;
   submitInfo.pCommandBuffers = &buf->cmdBuffer;
   VERIFY((waitStageMask != 0) == (waitSemaphore != VK_NULL_HANDLE));
   if (waitStageMask != 0) {
      submitInfo.waitSemaphoreCount = 1;
      submitInfo.pWaitSemaphores = &waitSemaphore;
      submitInfo.pWaitDstStageMask = &waitStageMask;
   }
   if (signalSemaphore != VK_NULL_HANDLE) {
      submitInfo.signalSemaphoreCount = 1;
      submitInfo.pSignalSemaphores = &signalSemaphore;
   }
   VkQueue vkQueue = dev->queues.queue;
   /* A lost device at submission goes the lost path (VKR_CHECK): the buffer is kept. */
   if (VKR_CHECK(QueueSubmit(vkQueue, 1, &submitInfo, buf->vkFence)) == VK_ERROR_DEVICE_LOST) {
      KeepCurrentBuffer(enc);
      return buf->seq;
   }

   enc->submission.numSubmitted++;
   enc->submission.numSubmits++;
   ListAppend(&enc->submission.submitted, buf);
   enc->submission.current = NULL;

   if (enc->submission.sharedWrites.count != 0) {
      for (uint32 i = 0; i < enc->submission.sharedWrites.count; i++) {
         *enc->submission.sharedWrites.items[i] = 0;
      }
      enc->submission.sharedWrites.count = 0;
      QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_SharedSurfaceReady), FALSE);
   }

   uint64 seq = buf->seq;
   VERIFY(seq != 0);
   VKRCommandEncoder_RetireCompleted(enc);

   /* Pipelines evicted so far may be named by this submission or earlier ones. */
   if (VKRPipeline_NumDeferred(&enc->caches.pipelineCache) > VKR_PIPELINE_MAX_DEFERRED) {
      VKRCommandEncoder_SyncToSeq(enc, seq, VKR_Sync_DeletePipelines);
      VKRPipeline_DestroyDeferred(&enc->caches.pipelineCache);
   }

   VERIFY(ListLength(enc->submission.submitted) == enc->submission.numSubmitted);
   VERIFY(enc->submission.numSubmitted <= VKR_MAX_SUBMITTED);
   if (enc->submission.numSubmitted == VKR_MAX_SUBMITTED) {
      while (enc->submission.submitted != NULL) {
         WaitForSubmittedBuffer(enc, enc->submission.submitted);
      }
      VERIFY(enc->submission.current == NULL && enc->submission.submitted == NULL);
   }
   return seq;
}

uint64
VKRCommandEncoder_Flush(VKRCommandEncoder *enc)
{
   if (enc->submission.current == NULL) {
      return enc->submission.nextSeq - 1;
   }
   return VKRCommandEncoder_SubmitBuffer(enc, 0, VK_NULL_HANDLE, VK_NULL_HANDLE);
}

void
VKRCommandEncoder_SubmitIfHoldingMany(VKRCommandEncoder *enc)
{
   if (enc->submission.current != NULL && DeferredCount(enc->submission.current) >= kMaxDeferredObjects) {
      VKRCommandEncoder_Flush(enc);
      return;
   }
   /* Objects whose last use was submitted already wait in that buffer, which retires when polled. */
   const VKRCommandBuffer *b = enc->submission.submitted;
   if (b == NULL) {
      return;
   }
   do {
      if (DeferredCount(b) >= kMaxDeferredObjects) {
         VKRCommandEncoder_RetireCompleted(enc);
         return;
      }
      b = b->next;
   } while (b != enc->submission.submitted);
}

void
VKRCommandEncoder_SyncToSeq(VKRCommandEncoder *enc, uint64 seq, VKRSyncReason reason)
{
   if (enc->submission.completedSeq >= seq) {
      return;
   }
   VERIFY((uint32)reason < VKR_Sync_Count);
   enc->submission.syncCount[reason]++;
   QELSTAT_TIME_SCOPE_AT(Sync, reason);
   while (enc->submission.submitted != NULL && enc->submission.submitted->seq <= seq) {
      WaitForSubmittedBuffer(enc, enc->submission.submitted);
   }
}

void
VKRCommandEncoder_FlushAndSync(VKRCommandEncoder *enc, VKRSyncReason reason)
{
   VKRCommandEncoder_SyncToSeq(enc, VKRCommandEncoder_Flush(enc), reason);
}

void
VKRCommandEncoder_SyncForObject(VKRCommandEncoder *enc, uint64 objectSeq, VKRSyncReason reason)
{
   if (enc->submission.current != NULL && enc->submission.current->seq <= objectSeq) {
      VKRCommandEncoder_FlushAndSync(enc, reason);
   } else {
      VKRCommandEncoder_SyncToSeq(enc, objectSeq, reason);
   }
}

Bool
VKRCommandEncoder_HasSeqPassed(VKRCommandEncoder *enc, uint64 seq, Bool poll)
{
   if (enc->submission.completedSeq >= seq) {
      return TRUE;
   }
   if (!poll) {
      return FALSE;
   }
   return VKRCommandEncoder_RetireCompleted(enc) >= seq;
}

uint64
VKRCommandEncoder_RetireCompleted(VKRCommandEncoder *enc)
{
   QELSTAT_TIME_SCOPE(EncoderRetireCompleted);
   VKRDevice *dev = enc->device;
   uint64 last = 0;
   while (enc->submission.submitted != NULL &&
          (dev->submit.lost ||
           VK.GetFenceStatus(dev->device, enc->submission.submitted->vkFence) == VK_SUCCESS)) {
      last = enc->submission.submitted->seq;
      WaitForSubmittedBuffer(enc, enc->submission.submitted);
   }
   return last;
}

uint64
VKRCommandEncoder_LastSeq(const VKRCommandEncoder *enc)
{
   return enc->submission.nextSeq - 1;
}

Bool
VKRCommandEncoder_HasPendingWork(const VKRCommandEncoder *enc)
{
   return enc->submission.current != NULL;
}

VkCommandBuffer
VKRCommandEncoder_GetRawCommandBuffer(VKRCommandEncoder *enc, VKRSurface *a, VKRSurface *b)
{
   VKRCommandEncoder_EndRenderPass(enc);
   VKRCommandBuffer *buf = VKRCommandEncoder_GetEncodeBuffer(enc);
   for (VKRSurface *s : { a, b }) {
      if (s != NULL) {
         VERIFY(s->lastUseSeq <= buf->seq);
         s->lastUseSeq = buf->seq;
      }
   }
   return buf->cmdBuffer;
}

void
VKRCommandEncoder_AddSharedWrite(VKRCommandEncoder *enc, uint8 *pendingWrite)
{
   if (*pendingWrite) {
      return;
   }
   *pendingWrite = 1;
   ListPush(&enc->submission.sharedWrites, pendingWrite);
}

void
VKRCommandEncoder_DeferFramebuffer(VKRCommandBuffer *buf, VkFramebuffer framebuffer)
{
   ListPush(&buf->framebuffers, framebuffer);
}

void
VKRCommandEncoder_DeferSampler(VKRCommandBuffer *buf, VKRSampler *sampler)
{
   ListPush(&buf->samplers, sampler);
}

void
VKRCommandEncoder_DeferSurface(VKRCommandEncoder *enc, VKRSurface *surface, uint64 bytes)
{
   enc->submission.tempBytes += bytes;
   ListPush(&VKRCommandEncoder_GetBufferForSeq(enc, surface->lastUseSeq)->tempSurfaces,
            VKRDeferredSurface{ surface, bytes });
}

void
VKRCommandEncoder_DestroyShader(VKRCommandEncoder *enc, VKRShader *shader)
{
   ListPush(&VKRCommandEncoder_GetEncodeBuffer(enc)->shaders, shader);
}

Bool
VKRCommandEncoder_GetPipeline(VKRCommandEncoder *enc, const VKRPipelineKey *key,
                              VkRenderPass renderPass, VkPipeline *pipeline,
                              VkPipelineLayout *layout, Bool *hit)
{
   return VKRPipeline_GetPipeline(enc->device, &enc->caches.pipelineCache, key, renderPass,
                                  pipeline, layout, hit);
}

void
VKRCommandEncoder_RemoveShaderPipelines(VKRCommandEncoder *enc, const VKRShader *shader)
{
   VKRPipeline_RemoveShader(&enc->caches.pipelineCache, shader);
}

void
VKRCommandEncoder_DeferView(VKRCommandBuffer *buf, VKRResourceView *view)
{
   ListPush(&buf->views, view);
}

void
VKRCommandEncoder_DeferRenderPass(VKRCommandBuffer *buf, VkRenderPass renderPass)
{
   ListPush(&buf->renderPasses, renderPass);
}
