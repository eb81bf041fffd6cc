/*
 * The flush semaphores of the fence path: with fence notification on, a
 * flush signals one of 32 exportable semaphores and the qel thread's poll
 * loop watches its sync descriptor; the slot is freed when the command
 * encoder retires that submission. This file is the only writer of the
 * slots.
 */
#include "renderers/vulkan/vkrDevice.h"

#include "base/log.h"
#include "base/util.h"
#include "main/qelPoll.h"
#include "main/qelThread.h"
#include "public/qelStatsInfo.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrUtil.h"

#include <bit>
#include <unistd.h>

// Lets the poll loop learn that a submission has finished by giving it a semaphore whose sync
// descriptor can be watched. VKRDevice_FlushWithSemaphore takes a free slot, submits and starts
// the watch; the ready callback only posts a fence drain, and VKRDevice_ReleaseFlushSlots frees
// the slot once its sequence number has retired. A free slot has a clear bit in flushBusy, a null
// semaphore, descriptor -1 and sequence ~0. VKRDevice_InitFlushSlots must set that state before
// the first flush.
QELSTAT_DEFINE_TIMED(EncoderFlushWithSemaphores, "VKR_CommandEncoder_FlushWithSemaphores");

namespace {

/* Process-wide: the exhausted slots are logged once. */
Bool gNoFlushSemaphoreLogged;

/* Frees slot `slot`, whose semaphore and descriptor are gone. */
void
FreeSlot(VKRDeviceFlushSlots *f, uint32 slot)
{
   f->flushSemaphores[slot] = VK_NULL_HANDLE;
   f->flushFds[slot] = -1;
   f->flushSeq[slot] = ~0ull;
   f->flushBusy &= ~(1u << slot);
}

/* Exports the semaphore of `slot` after its submission and watches the descriptor. */
void
WatchFlushSemaphore(VKRDevice *dev, uint32 slot)
{
   VKRDeviceFlushSlots *f = &dev->flush;
   // Exporting a sync descriptor needs a signal operation already submitted on the semaphore,
   // which is why the caller submits first.
   VkSemaphoreGetFdInfoKHR semFdInfo = {};
   semFdInfo.sType = VK_STRUCTURE_TYPE_SEMAPHORE_GET_FD_INFO_KHR;
   semFdInfo.semaphore = f->flushSemaphores[slot];
   semFdInfo.handleType = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
   int semHandle = -1;
   VKRUtil_Check(VK.GetSemaphoreFdKHR(dev->device, &semFdInfo, &semHandle),
                 "VK.GetSemaphoreFdKHR(VKRenderer.device->device, &semFdInfo, &semHandle)",
                 __FILE__, __LINE__);
   if (semHandle == -1) {
      /* The work has completed already: nothing to watch. */
      VK.DestroySemaphore(dev->device, f->flushSemaphores[slot], VK.allocator);
      FreeSlot(f, slot);
      // No descriptor means no poll callback, so the drain is posted here; otherwise nothing from
      // this path would announce the finished work.
      QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_DrainFences), FALSE);
      return;
   }
   f->flushFds[slot] = semHandle;
   // The slot number travels as the callback's data. Removal passes the same number, so that it
   // takes away this slot's watch and not another's.
   QELPoll_Callback(POLL_FLAG_READ, VKRDevice_FlushSemaphoreReady, (void *)(uintptr_t)slot,
                    POLL_DEVICE, semHandle);
}

}  // namespace

// Overwrites the handles without releasing them, so it belongs on new slots or after
// VKRDevice_DestroyFlushSlots.
void
VKRDevice_InitFlushSlots(VKRDevice *dev)
{
   VKRDeviceFlushSlots *f = &dev->flush;
   f->flushBusy = 0;
   for (uint32 i = 0; i < VKR_NUM_FLUSH_SLOTS; i++) {
      f->flushSemaphores[i] = VK_NULL_HANDLE;
      f->flushFds[i] = -1;
      f->flushSeq[i] = ~0ull;
   }
}

uint64
VKRDevice_FlushWithSemaphore(VKRDevice *dev)
{
   QELSTAT_TIME_SCOPE(EncoderFlushWithSemaphores);
   VKRCommandEncoder *enc = dev->encoder;
   VKRDeviceFlushSlots *f = &dev->flush;
   if (f->flushBusy == ~0u) {
      if (!gNoFlushSemaphoreLogged) {
         gNoFlushSemaphoreLogged = TRUE;
         Log("Vulkan Renderer: No flush semaphore available, syncing.\n");
      }
      // With all 32 bits set, the sync has to retire at least one submission so that its slot
      // comes free, and the VERIFY checks this. If the sync left nothing to submit, the last
      // sequence number already covers the caller's work and no slot is used.
      VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_QEL_FLUSH_SEMAPHORE);
      VERIFY(f->flushBusy != ~0u);
      if (!VKRCommandEncoder_HasPendingWork(enc)) {
         return VKRCommandEncoder_LastSeq(enc);
      }
   }
   // The count of trailing ones is the lowest free slot: busy bits 0b1011 give 2. All ones would
   // give 32, an invalid slot, which the check above rules out.
   uint32 slot = (uint32)std::countr_one(f->flushBusy);
   VERIFY(f->flushSemaphores[slot] == VK_NULL_HANDLE);

   VkExportSemaphoreCreateInfo exportInfo = {};
   exportInfo.sType = VK_STRUCTURE_TYPE_EXPORT_SEMAPHORE_CREATE_INFO;
   exportInfo.handleTypes = VK_EXTERNAL_SEMAPHORE_HANDLE_TYPE_SYNC_FD_BIT;
   VkSemaphoreCreateInfo BinarySemaCI = {};
   BinarySemaCI.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
   BinarySemaCI.pNext = &exportInfo;
   VKRUtil_Check(VK.CreateSemaphore(dev->device, &BinarySemaCI, VK.allocator,
                                    &f->flushSemaphores[slot]),
                 "VK.CreateSemaphore(VKRenderer.device->device, &BinarySemaCI, VK.allocator, "
                 "&VKRenderer.device->flushSemaphores[slot])",
                 __FILE__, __LINE__);
   VERIFY(f->flushSemaphores[slot] != VK_NULL_HANDLE);

   uint64 fence = VKRCommandEncoder_SubmitBuffer(enc, 0, VK_NULL_HANDLE,
                                                 f->flushSemaphores[slot]);
   // The bit and the sequence must be set before the watch starts, because WatchFlushSemaphore may
   // free the slot at once. Set afterwards, they would leave a busy slot with no semaphore or
   // descriptor.
   f->flushBusy |= 1u << slot;
   f->flushSeq[slot] = fence;
   WatchFlushSemaphore(dev, slot);
   return fence;
}

void
VKRDevice_ReleaseFlushSlots(VKRDevice *dev, uint64 seq)
{
   VKRDeviceFlushSlots *f = &dev->flush;
   for (uint32 slot = 0; slot < VKR_NUM_FLUSH_SLOTS; slot++) {
      if ((f->flushBusy & (1u << slot)) == 0) {
         continue;
      }
      VERIFY(f->flushSeq[slot] != ~0ull);
      // Sequences up to and including `seq` are retired. With seq 10 and slots holding 8, 10 and
      // 12, the first two are freed and 12 stays.
      if (f->flushSeq[slot] > seq) {
         continue;
      }
      // The watch goes before the close, since the system may hand the same descriptor number to
      // another file while the poll loop still watches it.
      QELPoll_CallbackRemove(4, VKRDevice_FlushSemaphoreReady, (void *)(uintptr_t)slot,
                             POLL_DEVICE);
      VERIFY(f->flushFds[slot] >= 0);
      close(f->flushFds[slot]);
      VK.DestroySemaphore(dev->device, f->flushSemaphores[slot], VK.allocator);
      FreeSlot(f, slot);
   }
}

// Goes by the handles and not by flushBusy, and leaves flushBusy and flushSeq as they are. Vulkan
// requires that no pending submission still uses these semaphores.
void
VKRDevice_DestroyFlushSlots(VKRDevice *dev)
{
   VKRDeviceFlushSlots *f = &dev->flush;
   for (uint32 i = 0; i < VKR_NUM_FLUSH_SLOTS; i++) {
      if (f->flushSemaphores[i] != VK_NULL_HANDLE) {
         VK.DestroySemaphore(dev->device, f->flushSemaphores[i], VK.allocator);
         f->flushSemaphores[i] = VK_NULL_HANDLE;
      }
      if (f->flushFds[i] != -1) {
         QELPoll_CallbackRemove(4, VKRDevice_FlushSemaphoreReady, (void *)(uintptr_t)i,
                                POLL_DEVICE);
         close(f->flushFds[i]);
         f->flushFds[i] = -1;
      }
   }
}

// Frees nothing: the slot stays busy until VKRDevice_ReleaseFlushSlots sees its sequence retired.
void
VKRDevice_FlushSemaphoreReady(void *)
{
   QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_DrainFences), FALSE);
}
