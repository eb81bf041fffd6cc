/*
 * Descriptor sets (see vkrDescriptors.h).
 */
#include "renderers/vulkan/vkrDescriptors.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "public/qelStatsInfo.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrSampler.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrSurfaceUsage.h"
#include "renderers/vulkan/vkrUtil.h"

#include <algorithm>
#include <cstring>

// Hands out descriptor sets and fills them, using one pool and a cache of set layouts looked up by
// an 8-byte key. The calls go in order: make a key, fetch its layout entry, take a set for it with
// the completed and current serials, then write the contents in the same order in which the layout
// numbered its bindings. Each entry chains its sets by slot index, oldest use first, so a set
// comes round again once its serial has completed. When no set can be had, the chains must be
// dropped before the pool is reset or enlarged, because both invalidate every set.
QELSTAT_DEFINE_COUNTER(DescriptorCacheKeyMiss, "VKR_Descriptor_CacheKeyMiss");
QELSTAT_DEFINE_COUNTER(DescriptorEnlargePool, "VKR_Descriptor_EnlargePool");
QELSTAT_DEFINE_TIMED(DescriptorGetSet, "VKR_Descriptor_GetSet");
QELSTAT_DEFINE_TIMED(DescriptorLoadSet, "VKR_Descriptor_LoadSet");
QELSTAT_DEFINE_COUNTER(DescriptorReallocSets, "VKR_Descriptor_ReallocSets");

namespace {

// kMaxBindings and kMaxBufferInfos size arrays on the stack, and a VERIFY checks the index before
// an element is stored. kMaxImageInfos and kMaxTexelViews only bound the counts LoadSet accepts,
// since those arrays come from the caller.
constexpr uint32 kMaxBindings = 320;
constexpr uint32 kMaxImageInfos = 208;
constexpr uint32 kMaxTexelViews = 192;
constexpr uint32 kMaxBufferInfos = 80;

/* The serial of a slot's last use, and its next slot. */
uint64
LinkSerial(uint64 link)
{
   return link >> VKR_DESCRIPTOR_LINK_SERIAL_SHIFT;
}

uint16
LinkNext(uint64 link)
{
   return (uint16)(link & VKR_DESCRIPTOR_LINK_NEXT_MASK);
}

// Packs both halves of a link into one word: the serial above the shift, the next slot's index in
// the low bits. The serial has to fit in the bits left above the shift, as the shift drops
// whatever does not.
uint64
MakeLink(uint64 serial, uint16 next)
{
   return serial << VKR_DESCRIPTOR_LINK_SERIAL_SHIFT | next;
}

// Relinks a slot without touching its serial, so appending another slot behind it does not change
// when this one may be reused.
void
SetLinkNext(VKRDescriptorSetSlot *slot, uint16 next)
{
   slot->link = (slot->link & ~VKR_DESCRIPTOR_LINK_NEXT_MASK) | next;
}

// Reads the whole key as one integer for use as the map's key. Equal keys must therefore be equal
// in every bit, which is why MakeKey starts from a zeroed key.
uint64
KeyBits(VKRDescriptorSetLayoutKey key)
{
   uint64 v;
   memcpy(&v, &key, sizeof v);
   return v;
}

// Sets the first capacity from the configuration, or doubles the present one, within 100 and
// maxSets. With a setting of 0 and a maxSets of 16000, successive calls give 4000, 8000 and 16000,
// and further calls leave it there. Only the number changes: the caller must resize the slot array
// to match.
void
GrowSetCapacity(VKRDescriptorManager *mgr)
{
   uint32 cap = mgr->setCapacity == 0 ? (uint32)QELConfig_Get()->vkDefaultNumDescriptorSets
                                      : mgr->setCapacity * 2;
   if (cap == 0) {
      cap = 4000;
   }
   cap = cap < 100 ? 100 : std::min(cap, mgr->maxSets);
   mgr->setCapacity = cap;
}

// Builds the layout a key describes. Every descriptor gets a binding of its own with a count of 1,
// numbered without gaps in the order of the add calls: two uniform buffers, three sampled images
// and one sampler take bindings 0-1, 2-4 and 5. LoadSet walks the same order, so a change to the
// order here needs the same change there.
VkDescriptorSetLayout
VKRDescriptors_CreateSetLayout(VKRDescriptorManager *mgr, VKRDescriptorSetLayoutKey key)
{
   VKRDevice *dev = mgr->dev;
   static const VkShaderStageFlagBits kStageFlags[6] = {
      VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT,
      VK_SHADER_STAGE_GEOMETRY_BIT, VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT,
      VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, VK_SHADER_STAGE_COMPUTE_BIT,
   };
   uint32 stage = VKRDescriptors_KeyStage(key);
   VERIFY(stage < 6);
   // A layout is visible to exactly one shader stage. The stage is part of the key, so two stages
   // with identical counts still get separate layouts.
   VkShaderStageFlags flags = kStageFlags[stage];
   /* The encoder refuses draws of shaders past the limit before they get here. */
   VERIFY(key.uniformBuffers <= dev->caps.props.limits.maxPerStageDescriptorUniformBuffers);
   VkDescriptorSetLayoutBinding bindings[kMaxBindings];
   uint32 n = 0;
   auto add = [&](VkDescriptorType type, uint32 count, const VkSampler *immutable) {
      for (uint32 i = 0; i < count; i++) {
         VERIFY(n < kMaxBindings);
         bindings[n] = { n, type, 1, flags, immutable };
         n++;
      }
   };
   add(VKRDescriptors_KeyDynamicUniforms(key) ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC
                                               : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
       key.uniformBuffers, NULL);
   // Either the key has no conversion and images and samplers are separate descriptors, or it
   // names a conversion and a single combined image sampler takes their place. Vulkan wants a
   // conversion sampler to be immutable, so it is baked into the layout, and the index in the key
   // keeps layouts of different conversions apart.
   uint32 immutable = VKRDescriptors_KeyImmutableSampler(key);
   /* Kept alive until the layout exists. */
   VkSampler ycbcrSampler = VK_NULL_HANDLE;
   if (immutable == VKR_YCBCR_NONE) {
      add(VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, key.sampledImages, NULL);
      add(VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, key.uniformTexelBuffers, NULL);
      add(VK_DESCRIPTOR_TYPE_SAMPLER, key.samplers, NULL);
   } else {
      VERIFY(immutable < VKR_NUM_YCBCR_CONVERSIONS);
      VERIFY(key.sampledImages == 0 && key.samplers == 0);
      /* The device's conversion sampler of that index, made on first use. */
      const VKRSampler *sampler = VKRDevice_GetYcbcrSampler(dev, immutable);
      VERIFY(sampler != NULL && sampler->sampler != VK_NULL_HANDLE);
      ycbcrSampler = sampler->sampler;
      add(VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, &ycbcrSampler);
   }
   add(VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VKRDescriptors_KeyStorageImages(key), NULL);
   add(VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, VKRDescriptors_KeyStorageTexelBuffers(key), NULL);
   add(VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VKRDescriptors_KeyStorageBuffers(key), NULL);
   // The extra texel buffers have the same type as the uniform texel buffers above but form a
   // range of their own, after the storage descriptors.
   add(VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, VKRDescriptors_KeyExtraTexelBuffers(key), NULL);

   VkDescriptorSetLayoutCreateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
   info.bindingCount = n;
   info.pBindings = bindings;
   VkDescriptorSetLayout layout = VK_NULL_HANDLE;
   VKR_CHECK(CreateDescriptorSetLayout(dev->device, &info, VK.allocator, &layout));
   return layout;
}

}  // namespace

// Packs the counts and choices into a key, checking each against its limit first. The limit of 16
// uniform buffers and 16 samplers matches the slot loop and the sampler array in LoadSet, and the
// limit of 160 applies to sampled images and texel buffers together, so 100 of one leave room for
// 60 of the other.
VKRDescriptorSetLayoutKey
VKRDescriptors_MakeKey(uint32 stage, uint32 uniformBuffers, uint32 sampledImages,
                       uint32 texelBuffers, uint32 samplers, uint32 immutableSampler,
                       uint32 storageImages, uint32 storageTexelBuffers, uint32 storageBuffers,
                       uint32 extraTexelBuffers, Bool dynamicUniforms)
{
   VERIFY(uniformBuffers <= 16 && sampledImages + texelBuffers <= 160 && samplers <= 16);
   // Each value must stay below its field's limit, since the fields are ORed into one word.
   VERIFY(stage < 6 && immutableSampler < VKR_DKEY_IMMUTABLE_SAMPLER.Limit() &&
          storageImages < VKR_DKEY_STORAGE_IMAGES.Limit() &&
          storageTexelBuffers < VKR_DKEY_STORAGE_TEXEL_BUFFERS.Limit() &&
          storageBuffers < VKR_DKEY_STORAGE_BUFFERS.Limit() &&
          extraTexelBuffers < VKR_DKEY_EXTRA_TEXEL_BUFFERS.Limit());
   VKRDescriptorSetLayoutKey k = {};
   k.uniformBuffers = (uint8)uniformBuffers;
   k.sampledImages = (uint8)sampledImages;
   k.uniformTexelBuffers = (uint8)texelBuffers;
   k.samplers = (uint8)samplers;
   k.bits = VKR_DKEY_STAGE.Put(stage) | VKR_DKEY_IMMUTABLE_SAMPLER.Put(immutableSampler) |
            VKR_DKEY_STORAGE_IMAGES.Put(storageImages) |
            VKR_DKEY_STORAGE_TEXEL_BUFFERS.Put(storageTexelBuffers) |
            VKR_DKEY_STORAGE_BUFFERS.Put(storageBuffers) |
            VKR_DKEY_EXTRA_TEXEL_BUFFERS.Put(extraTexelBuffers) |
            VKR_DKEY_DYNAMIC_UNIFORMS.Put(dynamicUniforms ? 1 : 0);
   return k;
}

uint32 VKRDescriptors_KeyStage(VKRDescriptorSetLayoutKey k) { return VKR_DKEY_STAGE.Get(k.bits); }
uint32
VKRDescriptors_KeyImmutableSampler(VKRDescriptorSetLayoutKey k)
{
   return VKR_DKEY_IMMUTABLE_SAMPLER.Get(k.bits);
}

// Replaces the sampler field and keeps the other fields. The result is a different cache key,
// hence a different layout entry. For any kind but VKR_YCBCR_NONE the key must hold no sampled
// images and no samplers, or CreateSetLayout's check fails.
void
VKRDescriptors_SetKeyImmutableSampler(VKRDescriptorSetLayoutKey *k, uint32 kind)
{
   VERIFY(kind < VKR_DKEY_IMMUTABLE_SAMPLER.Limit());
   k->bits = (k->bits & ~VKR_DKEY_IMMUTABLE_SAMPLER.Mask()) | VKR_DKEY_IMMUTABLE_SAMPLER.Put(kind);
}

uint32
VKRDescriptors_KeyStorageImages(VKRDescriptorSetLayoutKey k)
{
   return VKR_DKEY_STORAGE_IMAGES.Get(k.bits);
}

uint32
VKRDescriptors_KeyStorageTexelBuffers(VKRDescriptorSetLayoutKey k)
{
   return VKR_DKEY_STORAGE_TEXEL_BUFFERS.Get(k.bits);
}

uint32
VKRDescriptors_KeyStorageBuffers(VKRDescriptorSetLayoutKey k)
{
   return VKR_DKEY_STORAGE_BUFFERS.Get(k.bits);
}

uint32
VKRDescriptors_KeyExtraTexelBuffers(VKRDescriptorSetLayoutKey k)
{
   return VKR_DKEY_EXTRA_TEXEL_BUFFERS.Get(k.bits);
}

VKRDescriptorManager *
VKRDescriptors_Create(VKRDevice *dev)
{
   const QELConfig *cfg = QELConfig_Get();
   // The zeroed record matters: EnlargePool recognises its first call by a budget of 0 and a null
   // pool, and it requires numSlots to be 0.
   VKRDescriptorManager *mgr = static_cast<VKRDescriptorManager *>(
      QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, sizeof *mgr));
   mgr->dev = dev;
   int32 maxDesc = cfg->vkMaxDescriptors;
   // A setting of 0 picks the default for the device; any other value is clamped, so 500 becomes
   // 1000 and 100000 becomes 65535.
   mgr->maxDescriptors = maxDesc == 0 ? (dev->caps.isIntel ? 65535 : 32768)
                                      : (uint32)std::clamp(maxDesc, 1000, 65535);
   int32 maxSets = cfg->vkMaxDescriptorSets;
   // The upper bound of 65534 keeps the number of sets within what 16-bit slot indices can
   // address.
   mgr->maxSets = maxSets == 0 ? (dev->caps.isIntel ? 32000 : 16000)
                               : (uint32)std::clamp(maxSets, 100, 65534);
   // maxSets must be set before this call, which clamps to it, and the capacity must be known
   // before the slot array and the pool are made, as both are sized by it.
   GrowSetCapacity(mgr);
   mgr->slots = static_cast<VKRDescriptorSetSlot *>(QELMM_SafeCalloc(
      QELMMPool_VulkanRenderer, mgr->setCapacity, sizeof(VKRDescriptorSetSlot)));
   mgr->layouts = new std::unordered_map<uint64, VKRDescriptorSetLayoutEntry *>();
   mgr->layouts->reserve(200);
   VKRDescriptors_EnlargePool(mgr);
   return mgr;
}

// Destroying the pool frees every set allocated from it, so the sets are not freed one by one. The
// GPU must have finished with all of them before this is called.
void
VKRDescriptors_Destroy(VKRDescriptorManager *mgr)
{
   VkDevice device = mgr->dev->device;
   for (auto &kv : *mgr->layouts) {
      VK.DestroyDescriptorSetLayout(device, kv.second->layout, VK.allocator);
      QELMM_Free(QELMMPool_VulkanRenderer, kv.second);
   }
   delete mgr->layouts;
   QELMM_Free(QELMMPool_VulkanRenderer, mgr->slots);
   if (mgr->pool != VK_NULL_HANDLE) {
      VK.DestroyDescriptorPool(device, mgr->pool, VK.allocator);
   }
   QELMM_Free(QELMMPool_VulkanRenderer, mgr);
}

// Finds the entry for a key, creating it on first use. The map holds pointers, so an entry stays
// at the same address while others are added, and it lives until the manager is destroyed, even
// across pool resets.
VKRDescriptorSetLayoutEntry *
VKRDescriptors_GetSetLayout(VKRDescriptorManager *mgr, VKRDescriptorSetLayoutKey key)
{
   auto it = mgr->layouts->find(KeyBits(key));
   if (it != mgr->layouts->end()) {
      return it->second;
   }
   QELSTAT_INC(DescriptorCacheKeyMiss);
   VKRDescriptorSetLayoutEntry *e = static_cast<VKRDescriptorSetLayoutEntry *>(
      QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, sizeof *e));
   e->layout = VKRDescriptors_CreateSetLayout(mgr, key);
   e->key = key;
   // Zero is a valid slot index, so the zeroed entry must be marked empty explicitly.
   e->head = e->tail = VKR_DESCRIPTOR_RING_EMPTY;
   VERIFY(mgr->layouts->emplace(KeyBits(key), e).second);
   return e;
}

// Takes a set for the layout and stamps it with `current`. The head of the entry's chain is its
// least recently used set; if that one is still in use, so are those behind it as long as serials
// never go down between calls, and one look suffices. Otherwise a new set is allocated and
// appended. FALSE means the slots or the pool are exhausted, and the chain is then unchanged. The
// old contents of a reused set remain until it is written again.
Bool
VKRDescriptors_GetSet(VKRDescriptorManager *mgr, uint64 completed, uint64 current,
                      VKRDescriptorSetLayoutEntry *entry, VkDescriptorSet *set)
{
   QELSTAT_TIME_SCOPE(DescriptorGetSet);
   VERIFY((entry->head == VKR_DESCRIPTOR_RING_EMPTY) == (entry->tail == VKR_DESCRIPTOR_RING_EMPTY));
   if (entry->head != VKR_DESCRIPTOR_RING_EMPTY) {
      VKRDescriptorSetSlot *s = &mgr->slots[entry->head];
      if (LinkSerial(s->link) <= completed) {
         uint16 index = entry->head;
         *set = s->set;
         if (entry->head != entry->tail) {
            /* The head moves to the tail. */
            entry->head = LinkNext(s->link);
            SetLinkNext(&mgr->slots[entry->tail], index);
            entry->tail = index;
         }
         s->link = MakeLink(current, VKR_DESCRIPTOR_RING_EMPTY);
         return TRUE;
      }
   }
   if (mgr->numSlots == mgr->setCapacity) {
      if (mgr->setCapacity >= mgr->maxSets) {
         return FALSE;
      }
      // Only the slot array grows here; the pool is left as it is. The array may move, so pointers
      // to slots must not be held across this call. The new part is not cleared, but a slot is
      // written in full before it is first linked.
      GrowSetCapacity(mgr);
      QELSTAT_INC(DescriptorReallocSets);
      mgr->slots = static_cast<VKRDescriptorSetSlot *>(QELMM_SafeRealloc(
         QELMMPool_VulkanRenderer, mgr->slots, mgr->setCapacity * sizeof(VKRDescriptorSetSlot)));
   }
   // A slot with this index could not be told from the end of a chain.
   if (mgr->numSlots >= VKR_DESCRIPTOR_RING_EMPTY) {
      return FALSE;
   }
   VkDescriptorSetAllocateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
   info.descriptorPool = mgr->pool;
   info.descriptorSetCount = 1;
   info.pSetLayouts = &entry->layout;
   VkDescriptorSet newSet = VK_NULL_HANDLE;
   if (VK.AllocateDescriptorSets(mgr->dev->device, &info, &newSet) != VK_SUCCESS) {
      return FALSE;
   }
   // The slot is claimed only after the allocation has succeeded, so a failure leaves no slot
   // without a set.
   uint16 index = (uint16)mgr->numSlots++;
   mgr->slots[index] = { newSet, MakeLink(current, VKR_DESCRIPTOR_RING_EMPTY) };
   if (entry->tail == VKR_DESCRIPTOR_RING_EMPTY) {
      entry->head = entry->tail = index;
   } else {
      SetLinkNext(&mgr->slots[entry->tail], index);
      entry->tail = index;
   }
   *set = newSet;
   return TRUE;
}

// Writes all descriptors of a set in one update. The counts in the contents must equal those in
// the key, because the binding numbers follow from them alone. The set must not be in use by the
// GPU, which holds for one just taken from GetSet with a correct completed serial.
void
VKRDescriptors_LoadSet(VKRDescriptorManager *mgr, VkDescriptorSet set,
                       VKRDescriptorSetLayoutKey key, const VKRDescriptorSetContents *c)
{
   QELSTAT_TIME_SCOPE(DescriptorLoadSet);
   VKRDevice *dev = mgr->dev;
   const VkPhysicalDeviceLimits &limits = dev->caps.props.limits;
   VkDescriptorBufferInfo bufferInfos[kMaxBufferInfos];
   uint32 numBufferInfos = 0;
   VkWriteDescriptorSet writes[16];
   uint32 numWrites = 0;
   uint32 binding = 0;
   // Queues one write for a run of descriptors of one type and advances the binding counter. A
   // count above 1 relies on Vulkan's rule that a write running past the end of a binding
   // continues in the next one, which works here because the bindings of a run share type, stage
   // and sampler use. An empty run is skipped and takes no binding, just as in the layout. No path
   // queues more than eight writes.
   auto write = [&](VkDescriptorType type, uint32 count, const VkDescriptorImageInfo *images,
                    const VkDescriptorBufferInfo *buffers, const VkBufferView *views) {
      if (count == 0) {
         return;
      }
      VERIFY(numWrites < 16);
      VkWriteDescriptorSet &w = writes[numWrites++];
      w = {};
      w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
      w.dstSet = set;
      w.dstBinding = binding;
      w.descriptorCount = count;
      w.descriptorType = type;
      w.pImageInfo = images;
      w.pBufferInfo = buffers;
      w.pTexelBufferView = views;
      dev->descriptors.descriptorsUsed[type] += count;
      binding += count;
   };

   /* Uniform buffers, ascending slots. */
   const Bool dynamic = VKRDescriptors_KeyDynamicUniforms(key);
   const Bool nullDescriptors = dev->caps.robustness2Features.nullDescriptor;
   // Used slots are packed together: a mask of binary 101 puts slot 0 in binding 0 and slot 2 in
   // binding 1. The shader's bindings must be numbered the same way.
   for (uint32 slot = 0; slot < 16; slot++) {
      if ((c->cbMask & (1u << slot)) == 0) {
         continue;
      }
      VkDescriptorBufferInfo b = c->constantBuffers[slot];
      if (b.buffer == VK_NULL_HANDLE) {
         b = { VK_NULL_HANDLE, 0, VK_WHOLE_SIZE };
         if (!nullDescriptors) {
            b.buffer = VKRDevice_GetNullConstantBuffer(dev)->buffer;
         }
      } else {
         VERIFY(b.range != 0 && b.range <= limits.maxUniformBufferRange);
         VERIFY(b.offset % limits.minUniformBufferOffsetAlignment == 0);
         // A dynamic uniform buffer gets its offset when the set is bound, and Vulkan adds that to
         // the one stored here. Storing 0 avoids counting it twice. The alignment check comes
         // first so that it still sees the real offset.
         if (dynamic) {
            b.offset = 0;
         }
      }
      VERIFY(numBufferInfos < kMaxBufferInfos);
      bufferInfos[numBufferInfos++] = b;
   }
   VERIFY(numBufferInfos == key.uniformBuffers);
   write(dynamic ? VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC : VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,
         numBufferInfos, NULL, bufferInfos, NULL);

   if (VKRDescriptors_KeyImmutableSampler(key) == VKR_YCBCR_NONE) {
      VERIFY(c->numImages == key.sampledImages && c->numTexelBuffers == key.uniformTexelBuffers &&
             c->numSamplers == key.samplers);
      VERIFY(c->numImages <= kMaxImageInfos && c->numTexelBuffers <= kMaxTexelViews);
      write(VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, c->numImages, c->images, NULL, NULL);
      write(VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, c->numTexelBuffers, NULL, NULL,
            c->texelBuffers);
      static_assert(sizeof(VkSampler) == sizeof(VkDescriptorImageInfo::sampler));
      VkDescriptorImageInfo samplerInfos[16];
      for (uint32 i = 0; i < c->numSamplers; i++) {
         VERIFY(c->samplers[i] != VK_NULL_HANDLE);
         samplerInfos[i] = { c->samplers[i], VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED };
      }
      write(VK_DESCRIPTOR_TYPE_SAMPLER, c->numSamplers, samplerInfos, NULL, NULL);
   } else {
      VERIFY(key.sampledImages == 0 && key.samplers == 0 && c->combined != NULL &&
             c->combined->imageView != VK_NULL_HANDLE);
      write(VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, c->combined, NULL, NULL);
   }

   // A count that differs from the key would shift all later bindings against the layout.
   VERIFY(c->numStorageImages == VKRDescriptors_KeyStorageImages(key));
   VERIFY(c->numStorageTexelBuffers == VKRDescriptors_KeyStorageTexelBuffers(key));
   VERIFY(c->numStorageBuffers == VKRDescriptors_KeyStorageBuffers(key));
   VERIFY(c->numExtraTexelBuffers == VKRDescriptors_KeyExtraTexelBuffers(key));
   write(VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, c->numStorageImages, c->storageImages, NULL, NULL);
   write(VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, c->numStorageTexelBuffers, NULL, NULL,
         c->storageTexelBuffers);
   write(VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, c->numStorageBuffers, NULL, c->storageBuffers, NULL);
   write(VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, c->numExtraTexelBuffers, NULL, NULL,
         c->extraTexelBuffers);
   if (numWrites != 0) {
      VK.UpdateDescriptorSets(dev->device, numWrites, writes, 0, NULL);
   }
}

// Forgets every set while keeping the layouts, which do not depend on the pool. The sets
// themselves are not freed: ResetPool or the replacement of the pool in EnlargePool must follow,
// or they stay allocated with nothing referring to them.
void
VKRDescriptors_ResetSetLists(VKRDescriptorManager *mgr)
{
   for (auto &kv : *mgr->layouts) {
      kv.second->head = kv.second->tail = VKR_DESCRIPTOR_RING_EMPTY;
   }
   mgr->numSlots = 0;
}

// Returns all sets to the pool at once. The GPU must be done with them, and ResetSetLists must
// also be called, or the chains would go on handing out sets that no longer exist.
void
VKRDescriptors_ResetPool(VKRDescriptorManager *mgr)
{
   VKR_CHECK(ResetDescriptorPool(mgr->dev->device, mgr->pool, 0));
}

// Creates the first pool, or replaces the pool by one with twice the budget, up to maxDescriptors.
// At the maximum it returns without touching the pool, so the old sets are then still allocated
// and only ResetPool gets their room back. Destroying the old pool frees its sets, hence the
// demand that no slot is in use.
void
VKRDescriptors_EnlargePool(VKRDescriptorManager *mgr)
{
   QELSTAT_INC(DescriptorEnlargePool);
   VERIFY(mgr->numSlots == 0);
   if (mgr->budget >= mgr->maxDescriptors) {
      return;
   }
   VkDevice device = mgr->dev->device;
   // On the first call there is no pool and Create has already set the capacity, so only later
   // calls grow it.
   if (mgr->pool != VK_NULL_HANDLE) {
      VK.DestroyDescriptorPool(device, mgr->pool, VK.allocator);
      mgr->pool = VK_NULL_HANDLE;
      GrowSetCapacity(mgr);
      mgr->slots = static_cast<VKRDescriptorSetSlot *>(QELMM_SafeRealloc(
         QELMMPool_VulkanRenderer, mgr->slots, mgr->setCapacity * sizeof(VKRDescriptorSetSlot)));
   }
   uint32 budget = mgr->budget == 0 ? (uint32)QELConfig_Get()->vkDefaultNumDescriptors
                                    : mgr->budget * 2;
   if (budget == 0) {
      budget = 16384;
   }
   // The floor of 1000 also keeps the smallest share below, one percent, at 10 or more; Vulkan
   // does not accept a pool size of zero.
   budget = budget < 1000 ? 1000 : std::min(budget, mgr->maxDescriptors);
   mgr->budget = budget;
   Log("Vulkan Renderer: Maximum descriptors: %d, Maximum Descriptor sets: %d \n", budget,
       mgr->setCapacity);
   const uint32 D = budget;
   // The shares add up to 100 percent of the budget, each rounded down: a budget of 16384 gives
   // 3276 dynamic uniform buffers, 4096 sampled images and 163 combined image samplers. A type can
   // run out while others have room, and GetSet then fails.
   VkDescriptorPoolSize sizes[9] = {
      { VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 20 * D / 100 },
      { VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 5 * D / 100 },
      { VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 25 * D / 100 },
      { VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, D / 100 },
      { VK_DESCRIPTOR_TYPE_SAMPLER, 9 * D / 100 },
      { VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 5 * D / 100 },
      { VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 5 * D / 100 },
      { VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 15 * D / 100 },
      { VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 15 * D / 100 },
   };
   VkDescriptorPoolCreateInfo descPoolCreateInfo = {};
   descPoolCreateInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
   descPoolCreateInfo.maxSets = mgr->setCapacity;
   descPoolCreateInfo.poolSizeCount = 9;
   descPoolCreateInfo.pPoolSizes = sizes;
   VkResult r = VK.CreateDescriptorPool(device, &descPoolCreateInfo, VK.allocator, &mgr->pool);
   if (r != VK_SUCCESS) {
      Warning("Vulkan Renderer: VK.CreateDescriptorPool(descMgr->dev->device, &descPoolCreateInfo, "
              "VK.allocator, &descMgr->descriptorPool) call failed, result = %s\n",
              VKRUtil_ResultToString(r));
      ASSERT(FALSE);
   }
   VERIFY(mgr->pool != VK_NULL_HANDLE);
}

// Gives the image layout for a usage. The cases match whole values, so a combination of usages
// that is not listed ends in NOT_REACHED.
VkImageLayout
VKRDescriptors_LayoutOfUsage(uint32 usage)
{
   VkImageLayout layout;
   switch (usage) {
   case VKR_USAGE_UNDEFINED:
      layout = VK_IMAGE_LAYOUT_UNDEFINED;
      break;
   case VKR_USAGE_SHADER_RESOURCE:
   case VKR_USAGE_UNORDERED_ACCESS:
   case VKR_USAGE_RENDER_TARGET:
   case VKR_USAGE_RENDER_TARGET_SAMPLED:
   case VKR_USAGE_DEPTH_STENCIL:
   case VKR_USAGE_DEPTH_WRITE_STENCIL_READ:
   case VKR_USAGE_DEPTH_READ_STENCIL_WRITE:
   case VKR_USAGE_DEPTH_STENCIL_READ:
   case VKR_USAGE_TRANSFER_SRC:
   case VKR_USAGE_TRANSFER_DST:
   case VKR_USAGE_TRANSFER_SRC_DST:
      layout = VKRSurfaceUsage_GetImageLayout(usage);
      break;
   default:
      NOT_REACHED();
   }
   // The configuration switch overrides every case, including the undefined usage, which then also
   // yields the general layout.
   return QELConfig_Get()->vkForceGeneralLayout ? VK_IMAGE_LAYOUT_GENERAL : layout;
}
