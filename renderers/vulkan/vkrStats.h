/*
 * Timing wrappers of the statistics build around the Vulkan dispatch page:
 * while installed, every call through a slot of VK is counted and, with
 * timing on, timed on its statistic "VKR_vk" + entry point. The callers do
 * not change. Both calls are empty in the other builds.
 */
#pragma once

#ifdef QEL_STATS
/* After the page is filled and the device created. */
void VKRStats_Install(void);
/* First thing at the backend's stop: VK as it was, byte for byte. */
void VKRStats_Uninstall(void);
#else
static inline void VKRStats_Install(void) {}
static inline void VKRStats_Uninstall(void) {}
#endif
