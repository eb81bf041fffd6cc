/*
 * The Vulkan timing wrappers (see vkrStats.h).
 *
 * Install copies VK into a saved page and replaces each slot by a wrapper
 * that runs a nested timer around the saved page's entry. Two kinds of
 * slot keep what they held: the reserved ones, which hold no entry point
 * on this platform, and slot 101, which the renderer never calls; a
 * wrapper there could only forward to the same entry.
 */
#include "renderers/vulkan/vkrStats.h"

#ifdef QEL_STATS

#include "base/util.h"
#include "main/qelLocks.h"
#include "public/qelStatsInfo.h"
#include "renderers/vulkan/vkrVulkan.h"

#include <cstring>

namespace {

constexpr uint32 kUnwrappedSlot = 101;

alignas(VKR_VULKAN_PAGE_SIZE) VKRVulkanPage gSaved;
alignas(VKR_VULKAN_PAGE_SIZE) VKRVulkanPage gWrapped;
bool gInstalled;

/* The statistics by slot; slot 0 and slot 101 have none. */
QELSTAT_VARS_ATTR QELStatTimed gVkStats[VKR_VULKAN_LAST_SLOT + 1];
QELSTAT_VARS_ATTR QELStatTimed gVkSurfaceStats[2];

/*
 * A slot's statistic is "VKR_vk" + its entry point. Slots 138 and 139 are
 * resolved by their KHR aliases, and their statistics carry the core
 * names, the ones the host's statistics table is read by.
 */
constexpr const char *
SlotStatName(uint32 slot, const char *name)
{
   switch (slot) {
   case kUnwrappedSlot:
      return nullptr;
   case 138:
      return "VKR_vkGetPhysicalDeviceFeatures2";
   case 139:
      return "VKR_vkGetPhysicalDeviceProperties2";
   }
   return name;
}

#define VKR_STAT_NAME_G(name) "VKR_vk" #name
#define VKR_STAT_NAME_I(name) "VKR_vk" #name
#define VKR_STAT_NAME_D(name) "VKR_vk" #name
#define VKR_STAT_NAME_L(name) "VKR_vk" #name
#define VKR_STAT_NAME_R(name) "VKR_vk" #name
#define VKR_STAT_INFO(slot, name, level, cond)                                          \
   {SlotStatName(slot, VKR_STAT_NAME_##level(name)), QELStatKind_Timed, &gVkStats[slot], 0},

QELSTAT_INFO_ATTR QELStatInfo gVkInfos[] = {
   VKR_VULKAN_SLOTS(VKR_STAT_INFO)
};
/* Surface calls of other platforms, which nothing updates. */
QELSTAT_INFO_ATTR QELStatInfo gVkOtherInfos[] = {
   {"VKR_vkCreateWin32SurfaceKHR", QELStatKind_Timed, &gVkSurfaceStats[0], 0},
   {"VKR_vkCreateXlibSurfaceKHR", QELStatKind_Timed, &gVkSurfaceStats[1], 0},
};

#undef VKR_STAT_INFO
#undef VKR_STAT_NAME_G
#undef VKR_STAT_NAME_I
#undef VKR_STAT_NAME_D
#undef VKR_STAT_NAME_L
#undef VKR_STAT_NAME_R

template <auto Member, uint32 Slot, typename F>
struct Wrapper;

template <auto Member, uint32 Slot, typename R, typename... A>
struct Wrapper<Member, Slot, R(VKAPI_PTR *)(A...)> {
   static R VKAPI_PTR Call(A... args)
   {
      QELStatScope timer(&gVkStats[Slot]);
      return (gSaved.*Member)(args...);
   }
};

#define VKR_WRAP_G(slot, name) reinterpret_cast<void *>(&Wrapper<&VKRVulkanPage::name, slot, PFN_vk##name>::Call)
#define VKR_WRAP_I(slot, name) VKR_WRAP_G(slot, name)
#define VKR_WRAP_D(slot, name) VKR_WRAP_G(slot, name)
#define VKR_WRAP_L(slot, name) VKR_WRAP_G(slot, name)
#define VKR_WRAP_R(slot, name) nullptr
#define VKR_WRAP(slot, name, level, cond) {slot, VKR_WRAP_##level(slot, name)},

struct SlotWrapper {
   uint32 slot;
   void *wrapper;   /* nullptr: the slot keeps its entry */
};

const SlotWrapper kWrappers[] = {
   VKR_VULKAN_SLOTS(VKR_WRAP)
};

#undef VKR_WRAP
#undef VKR_WRAP_G
#undef VKR_WRAP_I
#undef VKR_WRAP_D
#undef VKR_WRAP_L
#undef VKR_WRAP_R

void **
Slots(VKRVulkanPage *page)
{
   return reinterpret_cast<void **>(page);
}

void
CopyPage(VKRVulkanPage *to, const VKRVulkanPage *from)
{
   QELHost_MemProtect(to, sizeof *to, FALSE);
   memcpy((void *)to, (const void *)from, sizeof *to);
   QELHost_MemProtect(to, sizeof *to, TRUE);
   VERIFY(memcmp((const void *)to, (const void *)from, sizeof *to) == 0);
}

} // namespace

void
VKRStats_Install(void)
{
   CopyPage(&gSaved, &VK);

   memcpy((void *)&gWrapped, (const void *)&VK, sizeof gWrapped);
   for (const SlotWrapper &w : kWrappers) {
      if (w.wrapper != nullptr && w.slot != kUnwrappedSlot) {
         Slots(&gWrapped)[w.slot] = w.wrapper;
      }
   }
   CopyPage(&VK, &gWrapped);
   gInstalled = true;
}

void
VKRStats_Uninstall(void)
{
   if (gInstalled) {
      CopyPage(&VK, &gSaved);
      gInstalled = false;
   }
}

#endif /* QEL_STATS */
