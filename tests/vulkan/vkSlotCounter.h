/*
 * Counts the calls of one entry of the dispatch page while it lives, each
 * passed on to the entry it replaced:
 *
 *    vktest::SlotCounter<&VKRVulkanPage::QueueSubmit> submits;
 *    ... submits.calls ...
 */
#pragma once

#include "main/qelLocks.h"
#include "renderers/vulkan/vkrVulkan.h"

namespace vktest {

template <auto Slot> class SlotCounter;

template <typename R, typename... A, R (*VKRVulkanPage::*Slot)(A...)>
class SlotCounter<Slot> {
public:
   SlotCounter()
   {
      calls = 0;
      saved_ = VK.*Slot;
      Swap(&Count);
   }
   ~SlotCounter() { Swap(saved_); }
   SlotCounter(const SlotCounter &) = delete;
   SlotCounter &operator=(const SlotCounter &) = delete;

   static inline uint32 calls;

private:
   static void Swap(R (*entry)(A...))
   {
      QELHost_MemProtect(&VK, sizeof VK, FALSE);
      VK.*Slot = entry;
      QELHost_MemProtect(&VK, sizeof VK, TRUE);
   }

   static R Count(A... args)
   {
      calls++;
      return saved_(args...);
   }

   static inline R (*saved_)(A...);
};

}  // namespace vktest
