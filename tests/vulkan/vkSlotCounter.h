/*
 * Counts the calls of one entry of the dispatch page while it lives, each
 * shown to `watch` (when set) and passed on to the entry it replaced:
 *
 *    vktest::SlotCounter<&VKRVulkanPage::QueueSubmit> submits;
 *    ... submits.calls ...
 */
#pragma once

#include "main/qelLocks.h"
#include "renderers/vulkan/vkrVulkan.h"

#include <functional>

namespace vktest {

template <auto Slot> class SlotCounter;

template <typename R, typename... A, R (*VKRVulkanPage::*Slot)(A...)>
class SlotCounter<Slot> {
public:
   SlotCounter()
   {
      calls = 0;
      watch = nullptr;
      saved_ = VK.*Slot;
      Swap(&Count);
   }
   ~SlotCounter()
   {
      Swap(saved_);
      watch = nullptr;
   }
   SlotCounter(const SlotCounter &) = delete;
   SlotCounter &operator=(const SlotCounter &) = delete;

   static inline uint32 calls;
   static inline std::function<void(A...)> watch;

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
      if (watch) {
         watch(args...);
      }
      return saved_(args...);
   }

   static inline R (*saved_)(A...);
};

}  // namespace vktest
