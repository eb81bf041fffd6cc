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
 * samplers. Then bits (of `bits`): 0-2 stage kind, 3-6 immutable-sampler
 * kind (13 none), 7-13 storage images, 14-20 storage texel buffers, 21-27
 * storage buffers, 28-30 extra uniform texel buffers, 31 dynamic uniform
 * buffers.
 */
struct VKRDescriptorSetLayoutKey {
   uint8 uniformBuffers;
   uint8 sampledImages;
   uint8 uniformTexelBuffers;
   uint8 samplers;
   uint32 bits;
};
static_assert(sizeof(VKRDescriptorSetLayoutKey) == 8);

/*
 * The fields of VKRDescriptorSetLayoutKey.bits, lowest first: stage (3
 * bits), immutable-sampler kind (4), storage images (7), storage texel
 * buffers (7), storage buffers (7), extra texel buffers (3), dynamic
 * uniforms (1). VKRDescriptors_MakeKey packs them and the Key accessors
 * read them at these shifts.
 */
enum {
   VKR_KEY_STAGE_SHIFT = 0,
   VKR_KEY_IMMUTABLE_SAMPLER_SHIFT = 3,
   VKR_KEY_STORAGE_IMAGES_SHIFT = 7,
   VKR_KEY_STORAGE_TEXEL_BUFFERS_SHIFT = 14,
   VKR_KEY_STORAGE_BUFFERS_SHIFT = 21,
   VKR_KEY_EXTRA_TEXEL_BUFFERS_SHIFT = 28,
   VKR_KEY_DYNAMIC_UNIFORMS_SHIFT = 31,
};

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
/* Inline: asked for every constant-buffer change and set binding. */
inline Bool
VKRDescriptors_KeyDynamicUniforms(VKRDescriptorSetLayoutKey key)
{
   return (key.bits >> VKR_KEY_DYNAMIC_UNIFORMS_SHIFT) != 0;
}

#define VKR_DESCRIPTOR_RING_EMPTY 0xffffu

struct VKRDescriptorSetLayoutEntry {
   VkDescriptorSetLayout layout;
   VKRDescriptorSetLayoutKey key;
   uint16 head; /* oldest slot of the ring */
   uint16 tail;
};

struct VKRDescriptorSetSlot {
   VkDescriptorSet set;
   /*
    * The serial of the set's last use above the 16-bit index of the next
    * slot of its layout's ring (VKR_DESCRIPTOR_RING_EMPTY: none); the set
    * is free again once that serial has completed.
    */
   uint64 link;
};
#define VKR_LINK_SERIAL_SHIFT 16
#define VKR_LINK_NEXT_MASK 0xffffull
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
