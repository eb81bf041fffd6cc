/*
 * Descriptor sets. Every shader stage binds its resources through one set
 * whose number is the stage kind (VERT 0, FRAG 1, GEOM 2, HULL 3, DOMA 4;
 * compute uses set 0). The manager maps an 8-byte layout description to a
 * VkDescriptorSetLayout, owns one VkDescriptorPool sized by percentages of
 * a descriptor budget, and keeps per layout a ring of sets that are reused
 * once the GPU is done with them. Sets are never freed one by one: when the
 * pool runs dry the encoder waits, resets the pool and enlarges it.
 *
 * Binding numbers within a set, all consecutive from 0: uniform buffers;
 * sampled images, uniform texel buffers, samplers (or one combined image
 * sampler with an immutable Y'CbCr sampler); storage images, storage texel
 * buffers, storage buffers (UAV counters), extra uniform texel buffers.
 * Generated SPIR-V numbers its bindings the same way.
 *
 * glLock held (svga thread; qel thread at renderer start and stop).
 */
#pragma once

#include "base/vm_basic_types.h"
#include "renderers/vulkan/vkrVulkan.h"

#include <unordered_map>

struct VKRDevice;

/*
 * Bytes 0-3: uniform buffers, sampled images, uniform texel buffers,
 * samplers. Then `bits`, whose fields are the VKR_DKEY_ ones below: the
 * stage kind, the immutable-sampler kind (13 none), storage images,
 * storage texel buffers, storage buffers, extra uniform texel buffers and
 * whether the uniform buffers are dynamic.
 */
struct VKRDescriptorSetLayoutKey {
   uint8 uniformBuffers;
   uint8 sampledImages;
   uint8 uniformTexelBuffers;
   uint8 samplers;
   uint32 bits;
};
static_assert(sizeof(VKRDescriptorSetLayoutKey) == 8);

/* The key of the parts of a stage's resources (counts are checked against their widths). */
VKRDescriptorSetLayoutKey VKRDescriptors_MakeKey(uint32 stage, uint32 uniformBuffers,
                                                 uint32 sampledImages, uint32 texelBuffers,
                                                 uint32 samplers, uint32 immutableSampler,
                                                 uint32 storageImages, uint32 storageTexelBuffers,
                                                 uint32 storageBuffers, uint32 extraTexelBuffers,
                                                 Bool dynamicUniforms);
uint32 VKRDescriptors_KeyStage(VKRDescriptorSetLayoutKey key);
uint32 VKRDescriptors_KeyImmutableSampler(VKRDescriptorSetLayoutKey key);
/* Replaces the immutable-sampler kind (VKR_YCBCR_NONE: none). */
void VKRDescriptors_SetKeyImmutableSampler(VKRDescriptorSetLayoutKey *key, uint32 kind);
uint32 VKRDescriptors_KeyStorageImages(VKRDescriptorSetLayoutKey key);
uint32 VKRDescriptors_KeyStorageTexelBuffers(VKRDescriptorSetLayoutKey key);
uint32 VKRDescriptors_KeyStorageBuffers(VKRDescriptorSetLayoutKey key);
uint32 VKRDescriptors_KeyExtraTexelBuffers(VKRDescriptorSetLayoutKey key);
/* One field of VKRDescriptorSetLayoutKey::bits. */
struct VKRDescriptorKeyField {
   uint32 shift;
   uint32 width;

   constexpr uint32 Limit() const { return 1u << width; } /* values are below it */
   constexpr uint32 Mask() const { return (Limit() - 1) << shift; }
   constexpr uint32 Get(uint32 bits) const { return (bits & Mask()) >> shift; }
   constexpr uint32 Put(uint32 value) const { return value << shift; }
};
inline constexpr VKRDescriptorKeyField VKR_DKEY_STAGE = {0, 3};
inline constexpr VKRDescriptorKeyField VKR_DKEY_IMMUTABLE_SAMPLER = {3, 4};
inline constexpr VKRDescriptorKeyField VKR_DKEY_STORAGE_IMAGES = {7, 7};
inline constexpr VKRDescriptorKeyField VKR_DKEY_STORAGE_TEXEL_BUFFERS = {14, 7};
inline constexpr VKRDescriptorKeyField VKR_DKEY_STORAGE_BUFFERS = {21, 7};
inline constexpr VKRDescriptorKeyField VKR_DKEY_EXTRA_TEXEL_BUFFERS = {28, 3};
inline constexpr VKRDescriptorKeyField VKR_DKEY_DYNAMIC_UNIFORMS = {31, 1};
/* The fields tile the word in this order. */
static_assert(VKR_DKEY_IMMUTABLE_SAMPLER.shift == VKR_DKEY_STAGE.shift + VKR_DKEY_STAGE.width &&
              VKR_DKEY_STORAGE_IMAGES.shift ==
                 VKR_DKEY_IMMUTABLE_SAMPLER.shift + VKR_DKEY_IMMUTABLE_SAMPLER.width &&
              VKR_DKEY_STORAGE_TEXEL_BUFFERS.shift ==
                 VKR_DKEY_STORAGE_IMAGES.shift + VKR_DKEY_STORAGE_IMAGES.width &&
              VKR_DKEY_STORAGE_BUFFERS.shift ==
                 VKR_DKEY_STORAGE_TEXEL_BUFFERS.shift + VKR_DKEY_STORAGE_TEXEL_BUFFERS.width &&
              VKR_DKEY_EXTRA_TEXEL_BUFFERS.shift ==
                 VKR_DKEY_STORAGE_BUFFERS.shift + VKR_DKEY_STORAGE_BUFFERS.width &&
              VKR_DKEY_DYNAMIC_UNIFORMS.shift ==
                 VKR_DKEY_EXTRA_TEXEL_BUFFERS.shift + VKR_DKEY_EXTRA_TEXEL_BUFFERS.width &&
              VKR_DKEY_DYNAMIC_UNIFORMS.shift + VKR_DKEY_DYNAMIC_UNIFORMS.width == 32);

/* Inline: asked for every constant-buffer change and set binding. */
inline Bool
VKRDescriptors_KeyDynamicUniforms(VKRDescriptorSetLayoutKey key)
{
   return VKR_DKEY_DYNAMIC_UNIFORMS.Get(key.bits) != 0;
}

/* The next-slot index that ends a ring, and the head and tail of an empty one. */
#define VKR_DESCRIPTOR_RING_EMPTY 0xffffu
/*
 * VKRDescriptorSetSlot::link: the serial of the set's last use above the
 * index of the next slot of its ring. A serial keeps 48 bits, far more
 * than a process submits.
 */
constexpr uint32 VKR_DESCRIPTOR_LINK_SERIAL_SHIFT = 16;
constexpr uint64 VKR_DESCRIPTOR_LINK_NEXT_MASK = (1ull << VKR_DESCRIPTOR_LINK_SERIAL_SHIFT) - 1;
static_assert(VKR_DESCRIPTOR_RING_EMPTY == VKR_DESCRIPTOR_LINK_NEXT_MASK);

struct VKRDescriptorSetLayoutEntry {
   VkDescriptorSetLayout layout;
   VKRDescriptorSetLayoutKey key;
   uint16 head; /* oldest slot of the ring */
   uint16 tail;
};

struct VKRDescriptorSetSlot {
   VkDescriptorSet set;
   uint64 link; /* last-use serial, next slot (VKR_DESCRIPTOR_LINK_SERIAL_SHIFT) */
};
static_assert(sizeof(VKRDescriptorSetSlot) == 16);

struct VKRDescriptorManager {
   VKRDevice *dev;
   uint32 maxDescriptors;
   uint32 maxSets;
   uint32 budget;      /* descriptors of the current pool; 0 before the first */
   uint32 setCapacity;
   uint32 numSlots;    /* slots in use */
   VKRDescriptorSetSlot *slots;
   std::unordered_map<uint64, VKRDescriptorSetLayoutEntry *> *layouts;
   VkDescriptorPool pool;
};

/* What one set holds, in binding order; the encoder resolves views into these. */
struct VKRDescriptorSetContents {
   /* Uniform buffers of the set bits of cbMask, ascending. */
   uint16 cbMask;
   const VkDescriptorBufferInfo *constantBuffers; /* indexed by slot (16) */
   /* Sampled images and uniform texel buffers, in declaration order. */
   uint32 numImages;
   const VkDescriptorImageInfo *images;
   uint32 numTexelBuffers;
   const VkBufferView *texelBuffers;
   /* Samplers (VK_NULL_HANDLE filled by the caller with the default sampler). */
   uint32 numSamplers;
   const VkSampler *samplers;
   /* One combined image sampler (immutable Y'CbCr sampler). */
   const VkDescriptorImageInfo *combined;
   uint32 numStorageImages;
   const VkDescriptorImageInfo *storageImages;
   uint32 numStorageTexelBuffers;
   const VkBufferView *storageTexelBuffers;
   uint32 numStorageBuffers;
   const VkDescriptorBufferInfo *storageBuffers;
   uint32 numExtraTexelBuffers;
   const VkBufferView *extraTexelBuffers;
};

VKRDescriptorManager *VKRDescriptors_Create(VKRDevice *dev);
void VKRDescriptors_Destroy(VKRDescriptorManager *mgr);
/* The layout entry of `key`, created on a miss. */
VKRDescriptorSetLayoutEntry *VKRDescriptors_GetSetLayout(VKRDescriptorManager *mgr,
                                                         VKRDescriptorSetLayoutKey key);
/* A set for `entry`, reused when its last use is at most `completed`; FALSE when none can be had. */
Bool VKRDescriptors_GetSet(VKRDescriptorManager *mgr, uint64 completed, uint64 current,
                           VKRDescriptorSetLayoutEntry *entry, VkDescriptorSet *set);
/* Writes all descriptors of one set in one vkUpdateDescriptorSets. */
void VKRDescriptors_LoadSet(VKRDescriptorManager *mgr, VkDescriptorSet set,
                            VKRDescriptorSetLayoutKey key, const VKRDescriptorSetContents *c);
void VKRDescriptors_ResetSetLists(VKRDescriptorManager *mgr);
void VKRDescriptors_ResetPool(VKRDescriptorManager *mgr);
void VKRDescriptors_EnlargePool(VKRDescriptorManager *mgr);
/* The descriptor layout of an image in `usage` (VKRSurfaceUsage). */
VkImageLayout VKRDescriptors_LayoutOfUsage(uint32 usage);
