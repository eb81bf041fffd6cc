/*
 * Render passes and their cache. Every pass has one subpass, loads and
 * stores all colour contents and keeps each attachment in one layout for
 * the whole pass; passes are built on a miss and kept in a 64-entry LRU
 * cache per command encoder.
 *
 * A pass evicted from the cache may still be named by the command buffer
 * being recorded or by one in flight: eviction hands it to the encoder's
 * deferred list of the newest buffer (VKRCommandEncoder_DeferRenderPass),
 * which destroys it when that buffer retires.
 *
 * glLock held (svga thread; qel thread at renderer start and stop).
 */
#pragma once

#include "base/vm_basic_types.h"
#include "renderers/vulkan/vkrVulkan.h"

#include <cstddef>

struct VKRDevice;
struct LRUCache;
struct VKRCommandEncoder;

/* Format codes of attachments: the VkFormat number, except these two. */
#define VKR_FORMAT_CODE_A4R4G4B4 32u
#define VKR_FORMAT_CODE_A8 241u

struct VKRRenderPassKey {
   uint8 colorFormats[8];  /* format code per slot; 0 = empty */
   uint8 depthFormat;      /* VkFormat number; 0 = none */
   uint8 samples;          /* VkSampleCountFlagBits, never 0 */
   uint8 depthReadOnly;    /* bit 0 depth, bit 1 stencil */
   uint8 generalMask;      /* bit i: colour slot i in VK_IMAGE_LAYOUT_GENERAL */
   uint32 depthLayout;     /* 0 without depth-stencil attachment */
};
static_assert(sizeof(VKRRenderPassKey) == 16);
static_assert(offsetof(VKRRenderPassKey, depthFormat) == 8);
static_assert(offsetof(VKRRenderPassKey, samples) == 9);
static_assert(offsetof(VKRRenderPassKey, depthReadOnly) == 10);
static_assert(offsetof(VKRRenderPassKey, generalMask) == 11);
static_assert(offsetof(VKRRenderPassKey, depthLayout) == 12);

/* The VkFormat of a format code. */
VkFormat VKRRenderPass_FormatFromCode(uint8 code);
/* The format code of a colour attachment format (the inverse of the above). */
uint8 VKRRenderPass_CodeFromFormat(VkFormat format);

/* The cache of `enc`, whose buffers evicted passes wait for. */
LRUCache *VKRRenderPass_CreateCache(VKRCommandEncoder *enc);
/* Every pass goes through the free callback (destroyed at once: the encoder is idle). */
void VKRRenderPass_DestroyCache(LRUCache *cache);
/*
 * The pass of `key` listing `colorSlotCount` colour slots (the last listed
 * one used, all later ones empty); built on a miss. `hit` tells which.
 */
VkRenderPass VKRRenderPass_Get(VKRDevice *dev, LRUCache *cache, const VKRRenderPassKey *key,
                               uint32 colorSlotCount, Bool *hit);
/* Builds one pass (no cache). */
VkRenderPass VKRRenderPass_Create(VKRDevice *dev, const VKRRenderPassKey *key,
                                  uint32 colorSlotCount);
