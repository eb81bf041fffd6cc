/*
 * Pipelines and the pipeline cache (see vkrPipeline.h).
 */
#include "renderers/vulkan/vkrPipeline.h"

#include "base/cityhash.h"
#include "base/log.h"
#include "base/util.h"
#include "lib/lrucache/lruCache.h"
#include "public/qelMemMgr.h"
#include "public/qelStatsInfo.h"
#include "renderers/vulkan/vkrBlend.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderPass.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrUtil.h"

#include <cstring>
#include <initializer_list>
#include <vector>

// Builds Vulkan graphics and compute pipelines and keeps the graphics ones in an LRU cache. The
// key setters fill one flat key; VKRPipeline_GetPipeline looks it up and, on a miss, creates a
// layout, then a pipeline, and inserts both. Entries that leave the cache pass through FreeEntry
// into a deferred list, which VKRPipeline_DestroyDeferred empties later. FreeEntry finds that list
// through gDeferTarget, so each function here that can drop an entry points it at its own cache
// first. Compute pipelines bypass the cache and belong to the caller.
QELSTAT_DEFINE_TIMED(PipelineCreate, "VKR_Pipeline_Create");

namespace {

/* The cache whose evictions the LRU free callback defers (one per encoder). */
VKRPipelineCache *gDeferTarget;

/* Stage kinds VERT FRAG GEOM HULL DOMA COMP. */
constexpr VkShaderStageFlagBits kStageFlags[6] = {
   VK_SHADER_STAGE_VERTEX_BIT, VK_SHADER_STAGE_FRAGMENT_BIT,
   VK_SHADER_STAGE_GEOMETRY_BIT, VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT,
   VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT, VK_SHADER_STAGE_COMPUTE_BIT,
};

/* Stage kinds in the order a pipeline lists its stages. */
constexpr uint32 kPipelineStageOrder[5] = { 0, 3, 4, 2, 1 };

// Hashes the whole struct, padding and unused array slots included, so two keys with the same
// meaning but different leftover bytes would miss each other.
uint64
HashKey(const void *key)
{
   return CityHash64(key, sizeof(VKRPipelineKey));
}

// Compares every byte as HashKey reads every byte, so keys whose hashes collide are still told
// apart.
Bool
KeysEqual(const void *a, const void *b)
{
   return memcmp(a, b, sizeof(VKRPipelineKey)) == 0;
}

// Appends a copy of the two handles. The array starts empty and doubles when full: 0, 64, 128, 256
// entries.
void
Defer(VKRPipelineCache *cache, VKRPipelineEntry entry)
{
   if (cache->numDeferred == cache->deferredCapacity) {
      uint32 capacity = cache->deferredCapacity == 0 ? 64 : cache->deferredCapacity * 2;
      cache->deferred = static_cast<VKRPipelineEntry *>(QELMM_SafeRealloc(
         QELMMPool_VulkanRenderer, cache->deferred, capacity * sizeof(VKRPipelineEntry)));
      cache->deferredCapacity = capacity;
   }
   cache->deferred[cache->numDeferred++] = entry;
}

// The LRU cache's free callback. It runs with no context argument, hence gDeferTarget. The Vulkan
// handles are copied out first, because submitted command buffers may still use them; only the
// heap blocks that VKRPipeline_GetPipeline allocated for key and value are released here.
void
FreeEntry(void *key, void *value)
{
   VERIFY(gDeferTarget != NULL);
   Defer(gDeferTarget, *static_cast<VKRPipelineEntry *>(value));
   QELMM_Free(QELMMPool_VulkanRenderer, key);
   QELMM_Free(QELMMPool_VulkanRenderer, value);
}

// Tells whether a factor may stand in the alpha half of a blend key. Colour factors and
// VK_BLEND_FACTOR_SRC_ALPHA_SATURATE are refused, which lets VKRPipeline_SetBlendTargets move
// alpha factors into the colour half without handling them.
Bool
IsAlphaFactor(uint8 f)
{
   switch (f) {
   case VK_BLEND_FACTOR_ZERO:
   case VK_BLEND_FACTOR_ONE:
   case VK_BLEND_FACTOR_SRC_ALPHA:
   case VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA:
   case VK_BLEND_FACTOR_DST_ALPHA:
   case VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA:
   case VK_BLEND_FACTOR_CONSTANT_ALPHA:
   case VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_ALPHA:
   case VK_BLEND_FACTOR_SRC1_ALPHA:
   case VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA:
      return TRUE;
   default:
      return FALSE;
   }
}

// For a target that holds its alpha in the red channel: the stored alpha is then read back as
// destination colour, so destination-alpha factors become destination-colour ones. Other factors
// pass unchanged.
uint8
DstAlphaToColor(uint8 f)
{
   if (f == VK_BLEND_FACTOR_DST_ALPHA) {
      return VK_BLEND_FACTOR_DST_COLOR;
   }
   if (f == VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA) {
      return VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR;
   }
   return f;
}

/* A target without alpha reads alpha 1. */
uint8
NoAlphaFactor(uint8 f)
{
   // With destination alpha fixed at 1, DST_ALPHA is 1 and ONE_MINUS_DST_ALPHA is 1 - 1 = 0.
   // SRC_ALPHA_SATURATE is min(As, 1 - Ad) = min(As, 0) = 0 for colour, the only half where it can
   // occur.
   if (f == VK_BLEND_FACTOR_DST_ALPHA) {
      return VK_BLEND_FACTOR_ONE;
   }
   if (f == VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA || f == VK_BLEND_FACTOR_SRC_ALPHA_SATURATE) {
      return VK_BLEND_FACTOR_ZERO;
   }
   return f;
}

// Relies on the numbering of VkFormat: S8_UINT, D16_UNORM_S8_UINT, D24_UNORM_S8_UINT and
// D32_SFLOAT_S8_UINT are consecutive, and the depth-only formats lie just below them.
Bool
HasStencil(VkFormat format)
{
   return format >= VK_FORMAT_S8_UINT && format <= VK_FORMAT_D32_SFLOAT_S8_UINT;
}

/* The key's pipeline layout; FALSE, with a warning and no layout, when the driver refuses it. */
Bool
CreateLayout(VKRDevice *dev, const VKRPipelineKey *key, VkPipelineLayout *layout)
{
   VkDescriptorSetLayout sets[VKR_NUM_GRAPHICS_STAGES];
   // The set number is the stage kind, so trailing empty sets can be cut but gaps must stay
   // filled. With real sets for kinds 0 and 1 the count is 2; with one for kind 3 alone it is 4,
   // and sets 0 to 2 are the empty layout. At least one set is kept.
   uint32 setLayoutCount = 1;
   for (uint32 i = 0; i < VKR_NUM_GRAPHICS_STAGES; i++) {
      VERIFY(key->setLayouts[i] != 0);
      sets[i] = (VkDescriptorSetLayout)key->setLayouts[i];
      if (sets[i] != dev->emptyDescriptorSetLayout) {
         setLayoutCount = i + 1;
      }
   }
   VkPushConstantRange ranges[VKR_NUM_GRAPHICS_STAGES];
   uint32 numRanges = 0;
   // Only bits 0 to 4 have a slot in pushConstants, so a higher bit would name a stage without a
   // range.
   VERIFY((key->pushConstantStages & ~0x1fu) == 0);
   // Each range names a single stage, as Vulkan forbids two ranges of one layout to share a stage.
   // A mask of 0x03 gives two ranges, vertex then fragment.
   for (uint32 i = 0; i < VKR_NUM_GRAPHICS_STAGES; i++) {
      if ((key->pushConstantStages & (1u << i)) != 0) {
         ranges[numRanges++] = { (VkShaderStageFlags)kStageFlags[i], key->pushConstants[i].offset,
                                 key->pushConstants[i].size };
      }
   }
   VkPipelineLayoutCreateInfo layoutInfo = {};
   layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
   layoutInfo.setLayoutCount = setLayoutCount;
   layoutInfo.pSetLayouts = sets;
   layoutInfo.pushConstantRangeCount = numRanges;
   layoutInfo.pPushConstantRanges = ranges;
   VkResult r = VK.CreatePipelineLayout(dev->device, &layoutInfo, VK.allocator, layout);
   if (r != VK_SUCCESS) {
      Warning("Vulkan Renderer: VK.CreatePipelineLayout(dev->device, &layoutInfo, VK.allocator, "
              "&entry->layout) call failed, result = %s\n",
              VKRUtil_ResultToString(r));
      *layout = VK_NULL_HANDLE;
      return FALSE;
   }
   return TRUE;
}

// Arguments for RemoveIfUses, passed through the untyped data pointer of LRUCache_ForEach. The
// module array is borrowed and has to outlive the walk.
struct RemoveContext {
   VKRPipelineCache *cache;
   uint32 stage;
   const VkShaderModule *modules;
   uint32 numModules;
};

// Visits one cache entry and removes it when its module for the given stage is in the list. The
// walk depends on LRUCache_ForEach allowing the current entry to be removed.
void
RemoveIfUses(void *key, void *, void *data)
{
   const RemoveContext *rc = static_cast<const RemoveContext *>(data);
   const VKRPipelineKey *k = static_cast<const VKRPipelineKey *>(key);
   for (uint32 i = 0; i < rc->numModules; i++) {
      // Null modules are skipped because 0 in a key means the stage is absent; matching it would
      // drop every pipeline without that stage.
      if (rc->modules[i] != VK_NULL_HANDLE && k->modules[rc->stage] == (uint64)rc->modules[i]) {
         LRUCache_Remove(rc->cache->lru, key);
         // Stops at the first match: the removal hands the key to FreeEntry, so k must not be read
         // again.
         return;
      }
   }
}

}  // namespace

// Call this before filling in a key. The zero fill also covers padding and the tails of the
// arrays, which take part in the hash and the comparison.
void
VKRPipeline_InitKey(VKRPipelineKey *key)
{
   memset(key, 0, sizeof *key);
   key->depthStencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
   key->sampleMask = 0xffffffffu;
}

// Puts blend state into one normal form, so that states with the same effect on the given targets
// share a key. Slots from count upward are left as they were.
void
VKRPipeline_SetBlendTargets(VKRPipelineKey *key, const VKRPipelineBlendKey *targets,
                            uint8 logicOpEnable, uint8 logicOp, uint8 noAlphaMask,
                            uint8 alphaInRedMask, uint8 writtenMask, uint32 count)
{
   VERIFY(count <= VKR_MAX_COLOR_ATTACHMENTS);
   key->colorCount = (uint8)count;
   if (targets != NULL) {
      // A logic op left behind while logic ops are disabled would split equal states over several
      // keys.
      VERIFY(logicOpEnable || logicOp == 0);
      key->logicOpEnable = logicOpEnable;
      key->logicOp = logicOp;
   } else {
      key->logicOpEnable = key->logicOp = 0;
      // Clearing the mask sends each attachment down the unwritten path below, so the null targets
      // pointer is never read.
      writtenMask = 0;
   }
   for (uint32 i = 0; i < count; i++) {
      VKRPipelineBlendKey b = {};
      // An attachment outside writtenMask gets a fixed record, blending off and all four channels
      // on, whatever its target state says. With count 2 and writtenMask 0x1, slot 0 takes its
      // real state and slot 1 the fixed one.
      if ((writtenMask & (1u << i)) == 0) {
         b.writeMask = 0xf;
         key->blend[i] = b;
         continue;
      }
      b = targets[i];
      VERIFY(IsAlphaFactor(b.srcAlpha) && IsAlphaFactor(b.dstAlpha));
      // The alpha equation becomes the colour equation, since the target's red channel holds
      // alpha. The copies come before the alpha fields are reset to a neutral ADD of zeros. This
      // case wins when a target's bit is set in both masks.
      if ((alphaInRedMask & (1u << i)) != 0) {
         b.colorOp = b.alphaOp;
         b.srcColor = DstAlphaToColor(b.srcAlpha);
         b.dstColor = DstAlphaToColor(b.dstAlpha);
         b.srcAlpha = VK_BLEND_FACTOR_ZERO;
         b.dstAlpha = VK_BLEND_FACTOR_ZERO;
         b.alphaOp = VK_BLEND_OP_ADD;
         // Only the alpha write bit counts for such a target: a mask of 0x8 becomes 0xf, while
         // 0x7, colour without alpha, becomes 0.
         b.writeMask = (b.writeMask & VK_COLOR_COMPONENT_A_BIT) != 0 ? 0xf : 0;
      } else if ((noAlphaMask & (1u << i)) != 0) {
         b.srcColor = NoAlphaFactor(b.srcColor);
         b.dstColor = NoAlphaFactor(b.dstColor);
         b.srcAlpha = NoAlphaFactor(b.srcAlpha);
         b.dstAlpha = NoAlphaFactor(b.dstAlpha);
      }
      key->blend[i] = b;
   }
}

void
VKRPipeline_SetBlendKey(VKRPipelineKey *key, const VKRBlendState *blend, uint8 noAlphaMask,
                        uint8 alphaInRedMask, uint8 writtenMask, uint32 count)
{
   // The memcpy below reinterprets the targets byte for byte, so both structs need the same size
   // and field order. The assertion catches a change of size only.
   static_assert(sizeof(VKRBlendTarget) == sizeof(VKRPipelineBlendKey));
   VKRPipelineBlendKey targets[VKR_MAX_COLOR_ATTACHMENTS];
   if (blend != NULL) {
      // Copies all VKR_MAX_COLOR_ATTACHMENTS records regardless of count. Without a blend state
      // the array stays unset, and NULL is passed on in its place.
      memcpy(targets, blend->targets, sizeof targets);
   }
   VKRPipeline_SetBlendTargets(key, blend != NULL ? targets : NULL,
                               blend != NULL ? blend->logicOpEnable : 0,
                               blend != NULL ? blend->logicOp : 0, noAlphaMask, alphaInRedMask,
                               writtenMask, count);
}

void
VKRPipeline_CreateCache(VKRPipelineCache *cache, VKRDevice *dev)
{
   *cache = {};
   cache->device = dev;
   // The cache gets ownership of keys and values: FreeEntry releases what VKRPipeline_GetPipeline
   // allocates.
   cache->lru = LRUCache_Create(VKR_PIPELINE_CACHE_SIZE, HashKey, KeysEqual, FreeEntry);
   gDeferTarget = cache;
}

// The order matters: destroying the LRU cache adds its entries to the deferred list, the list is
// then emptied, and only after that is its array freed. The GPU must have finished with these
// pipelines, as nothing here waits for it.
void
VKRPipeline_DestroyCache(VKRPipelineCache *cache)
{
   gDeferTarget = cache;
   LRUCache_Destroy(cache->lru);
   cache->lru = NULL;
   VKRPipeline_DestroyDeferred(cache);
   if (cache->deferred != NULL) {
      QELMM_Free(QELMMPool_VulkanRenderer, cache->deferred);
   }
   *cache = {};
   // An eviction after this point trips the VERIFY in FreeEntry until another call sets a target.
   gDeferTarget = NULL;
}

Bool
VKRPipeline_GetPipeline(VKRDevice *dev, VKRPipelineCache *cache, const VKRPipelineKey *key,
                        VkRenderPass renderPass, VkPipeline *pipeline, VkPipelineLayout *layout,
                        Bool *hit)
{
   // The render pass is not part of the key and is ignored on a hit, so the caller must pass one
   // that agrees with the formats and sample counts in the key. The returned handles stay owned by
   // the cache.
   uint64 hash = HashKey(key);
   VKRPipelineEntry *e =
      static_cast<VKRPipelineEntry *>(LRUCache_LookupWithHash(cache->lru, key, hash));
   if (e != NULL) {
      *pipeline = e->pipeline;
      *layout = e->layout;
      *hit = TRUE;
      // A remembered refusal is a hit too: *hit is TRUE while the result is FALSE, and the driver
      // is not asked again.
      return e->pipeline != VK_NULL_HANDLE;
   }
   *hit = FALSE;
   // Zeroed memory makes both handles null from the start, which is the state kept when the layout
   // is refused.
   e = static_cast<VKRPipelineEntry *>(QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, sizeof *e));
   VKRPipelineKey *copy = static_cast<VKRPipelineKey *>(
      QELMM_SafeMalloc(QELMMPool_VulkanRenderer, sizeof(VKRPipelineKey)));
   // The cache needs a key that outlives the caller's, so a heap copy goes in with the entry.
   memcpy(copy, key, sizeof *copy);
   /* A refused layout is remembered like a refused pipeline: an entry without either. */
   if (CreateLayout(dev, key, &e->layout)) {
      // If only the pipeline is refused, the entry keeps its valid layout, which is destroyed
      // through the deferred list like any other.
      e->pipeline = VKRPipeline_CreateGraphicsPipeline(dev, e->layout, renderPass, copy);
   }
   // Must precede the insert, which can evict an old entry from a full cache and so run FreeEntry.
   gDeferTarget = cache;
   LRUCache_Insert(cache->lru, copy, e);
   *pipeline = e->pipeline;
   *layout = e->layout;
   return e->pipeline != VK_NULL_HANDLE;
}

// Keys store raw module handles, and a driver may reuse the value of a destroyed module. A stale
// entry could then match a key built for a different shader, so entries have to go when their
// modules do.
void
VKRPipeline_RemoveModules(VKRPipelineCache *cache, uint32 stage, const VkShaderModule *modules,
                          uint32 numModules)
{
   VERIFY(stage < VKR_NUM_GRAPHICS_STAGES);
   RemoveContext rc = { cache, stage, modules, numModules };
   gDeferTarget = cache;
   LRUCache_ForEach(cache->lru, RemoveIfUses, &rc);
}

void
VKRPipeline_RemoveShader(VKRPipelineCache *cache, const VKRShader *shader)
{
   // Compute pipelines are not kept in this cache, and their kind has no slot in the key's module
   // array.
   VERIFY(shader->stage != ZNGI_KIND_COMP);
   // Modules of all variants are gathered first so that the cache is walked once, not once per
   // variant. A shader with no compiled module skips the walk.
   std::vector<VkShaderModule> modules;
   for (const VKRShaderVariant *v = shader->variants; v != NULL; v = v->next) {
      if (v->module != VK_NULL_HANDLE) {
         modules.push_back(v->module);
      }
   }
   if (!modules.empty()) {
      VKRPipeline_RemoveModules(cache, shader->stage, modules.data(), (uint32)modules.size());
   }
}

// Entries remembered as refused count as well once dropped, although one or both of their handles
// are null.
uint32
VKRPipeline_NumDeferred(const VKRPipelineCache *cache)
{
   return cache->numDeferred;
}

// Call only when the GPU is done with every submission that used these pipelines. Null handles
// from refused entries are fine, since Vulkan ignores them on destruction. The array keeps its
// capacity for the next round.
void
VKRPipeline_DestroyDeferred(VKRPipelineCache *cache)
{
   VKRDevice *dev = cache->device;
   for (uint32 i = 0; i < cache->numDeferred; i++) {
      VK.DestroyPipeline(dev->device, cache->deferred[i].pipeline, VK.allocator);
      VK.DestroyPipelineLayout(dev->device, cache->deferred[i].layout, VK.allocator);
   }
   cache->numDeferred = 0;
}

/*
 * Long on purpose: one VkGraphicsPipelineCreateInfo and the state records
 * it points to live on this frame until vkCreateGraphicsPipelines, filled
 * from the key one state block after another (vertex input, assembly,
 * tessellation, viewport, rasterisation with lines, multisampling, depth,
 * blending, dynamic state) in the order the create info lists them.
 */
VkPipeline
VKRPipeline_CreateGraphicsPipeline(VKRDevice *dev, VkPipelineLayout layout,
                                   VkRenderPass renderPass, const VKRPipelineKey *key)
{
   QELSTAT_TIME_SCOPE(PipelineCreate);
   const VKRDeviceCaps &caps = dev->caps;
   const Bool tess = key->patchControlPoints != 0;
   // Kinds 3 and 4 are the two tessellation stages. Vulkan takes them only as a pair and only with
   // patch-list topology, so the modules, the control point count and the topology must agree.
   VERIFY((key->modules[3] != 0) == (key->modules[4] != 0));
   VERIFY((key->modules[3] != 0) == tess);
   VERIFY(tess == (key->topology == VK_PRIMITIVE_TOPOLOGY_PATCH_LIST));

   VkGraphicsPipelineCreateInfo pipelineInfo = {};
   pipelineInfo.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;

   /* Vertex input. */
   VkVertexInputBindingDivisorDescriptionEXT divisors[VKR_MAX_VERTEX_BINDINGS];
   VkPipelineVertexInputDivisorStateCreateInfoEXT divisorInfo = {};
   divisorInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_DIVISOR_STATE_CREATE_INFO_EXT;
   VkPipelineVertexInputStateCreateInfo vertexInput = {};
   vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
   vertexInput.vertexBindingDescriptionCount = key->bindingCount;
   vertexInput.pVertexBindingDescriptions = key->bindings;
   vertexInput.vertexAttributeDescriptionCount = key->attributeCount;
   vertexInput.pVertexAttributeDescriptions = key->attributes;
   // Without the extension the step rates go unused and instance bindings advance once per
   // instance. With it, a rate of 3 advances the binding every third instance. The rate is taken
   // by position in the binding array, not by binding number.
   if (caps.ext.vertexAttributeDivisor) {
      uint32 n = 0;
      for (uint32 i = 0; i < key->bindingCount && i < VKR_MAX_VERTEX_BINDINGS; i++) {
         if (key->bindings[i].inputRate == VK_VERTEX_INPUT_RATE_INSTANCE) {
            divisors[n++] = { key->bindings[i].binding, key->stepRates[i] };
         }
      }
      // Vulkan does not accept a divisor record with a count of 0, so it is chained only when an
      // instance binding exists.
      if (n != 0) {
         divisorInfo.vertexBindingDivisorCount = n;
         divisorInfo.pVertexBindingDivisors = divisors;
         VKRUtil_PushNext(&vertexInput, &divisorInfo);
      }
   }

   VkPipelineInputAssemblyStateCreateInfo inputAssembly = {};
   inputAssembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
   inputAssembly.topology = (VkPrimitiveTopology)key->topology;
   inputAssembly.primitiveRestartEnable = key->primitiveRestart;
   VkPipelineTessellationStateCreateInfo tessellation = {};
   tessellation.sType = VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO;
   tessellation.patchControlPoints = key->patchControlPoints;

   VkPipelineShaderStageCreateInfo stages[VKR_NUM_GRAPHICS_STAGES] = {};
   uint32 numStages = 0;
   // Lists vertex, both tessellation stages, geometry, then fragment, leaving out absent ones. A
   // key with only vertex and fragment modules gives numStages 2.
   for (uint32 kind : kPipelineStageOrder) {
      if (key->modules[kind] == 0 || ((kind == 3 || kind == 4) && !tess)) {
         continue;
      }
      VkPipelineShaderStageCreateInfo &st = stages[numStages++];
      st.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
      st.stage = kStageFlags[kind];
      st.module = (VkShaderModule)key->modules[kind];
      st.pName = "main";
   }

   VkPipelineViewportStateCreateInfo viewport = {};
   viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
   // Only the counts are fixed here. The rectangles themselves are dynamic state, so their
   // pointers stay null.
   viewport.viewportCount = key->viewportCount;
   viewport.scissorCount = key->viewportCount;

   VkPipelineRasterizationStateCreateInfo raster = {};
   raster.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
   raster.polygonMode = (VkPolygonMode)key->polygonMode;
   raster.cullMode = key->cullMode;
   raster.frontFace = (VkFrontFace)key->frontFace;
   raster.depthBiasEnable = key->depthBiasEnable;
   raster.rasterizerDiscardEnable = key->rasterizerDiscard;
   VERIFY(key->depthClipEnable <= 1);
   VkPipelineRasterizationDepthClipStateCreateInfoEXT depthClip = {};
   depthClip.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_DEPTH_CLIP_STATE_CREATE_INFO_EXT;
   // In core Vulkan, turning clamping on turns clipping off. The extension separates the two, so
   // clamping stays on and the key controls clipping alone. Without it clamping is the inverse of
   // clipping: depthClipEnable 1 gives depthClampEnable 0.
   if (caps.ext.depthClipEnable) {
      raster.depthClampEnable = VK_TRUE;
      depthClip.depthClipEnable = key->depthClipEnable;
      VKRUtil_PushNext(&raster, &depthClip);
   } else {
      raster.depthClampEnable = !key->depthClipEnable;
   }

   /* Lines. */
   uint32 lineMode = key->lineMode;
   const Bool multisampled = key->samples > 1 || key->attachmentSamples > 1;
   const Bool perSampleCoverage = key->sampleShading || key->alphaToCoverage;
   const Bool stippledRect = caps.lineRasterizationFeatures.stippledRectangularLines;
   // The fallback for a line mode that cannot be used: rectangular if the line is stippled and the
   // device can stipple such lines, otherwise 0, the default mode.
   const uint32 replacement =
      stippledRect && key->stippledLineEnable ? VK_LINE_RASTERIZATION_MODE_RECTANGULAR_EXT : 0;
   // Vulkan forbids Bresenham and smooth lines together with sample shading or alpha to coverage.
   // Bresenham is also given up under multisampling, except on llvmpipe. For example, Bresenham at
   // 4 samples with a supported stipple becomes rectangular; without a stipple it becomes 0 and no
   // line record is chained.
   if (lineMode == VK_LINE_RASTERIZATION_MODE_BRESENHAM_EXT &&
       ((multisampled && !caps.isLlvmpipe) || perSampleCoverage)) {
      lineMode = replacement;
   } else if (lineMode == VK_LINE_RASTERIZATION_MODE_RECTANGULAR_SMOOTH_EXT && perSampleCoverage) {
      lineMode = replacement;
   }
   VkPipelineRasterizationLineStateCreateInfoEXT lineState = {};
   lineState.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_LINE_STATE_CREATE_INFO_EXT;
   // Mode 0 needs the record only to carry a stipple, and Vulkan permits a stippled default line
   // only with both strictLines and stippledRectangularLines.
   if (lineMode != 0 || (caps.props.limits.strictLines && stippledRect && key->stippledLineEnable)) {
      VERIFY(caps.ext.lineRasterization);
      lineState.lineRasterizationMode = (VkLineRasterizationModeEXT)lineMode;
      lineState.stippledLineEnable = key->stippledLineEnable;
      // Factor and pattern are ignored, because line stipple is listed as dynamic state whenever
      // the extension checked above is present.
      lineState.lineStippleFactor = 1;
      lineState.lineStipplePattern = 0;
      VKRUtil_PushNext(&raster, &lineState);
   }

   VkPipelineRasterizationStateStreamCreateInfoEXT streamInfo = {};
   streamInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_STREAM_CREATE_INFO_EXT;
   // Values 0 and 255 chain nothing. A device that cannot select the stream gets a throttled
   // warning and the pipeline is built with the default stream.
   if (key->rasterizationStream >= 1 && key->rasterizationStream <= 254) {
      VERIFY(key->rasterizationStream < caps.transformFeedbackProps.maxTransformFeedbackStreams);
      if (!caps.transformFeedbackProps.transformFeedbackRasterizationStreamSelect) {
         WarningThrottled("Vulkan Renderer: transformFeedbackRasterizationStreamSelect not "
                          "supported by Vulkan driver.\n");
      } else {
         streamInfo.rasterizationStream = key->rasterizationStream;
         VKRUtil_PushNext(&raster, &streamInfo);
      }
   }

   VkPipelineRasterizationProvokingVertexStateCreateInfoEXT provoking = {};
   provoking.sType =
      VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_PROVOKING_VERTEX_STATE_CREATE_INFO_EXT;
   // Zero is Vulkan's own default, the first vertex, so the extension is required only for another
   // mode.
   if (key->provokingVertex != 0) {
      VERIFY(caps.ext.provokingVertex);
      provoking.provokingVertexMode = (VkProvokingVertexModeEXT)key->provokingVertex;
      VKRUtil_PushNext(&raster, &provoking);
   }

   /* Multisampling. */
   VkSampleMask sampleMask = key->sampleMask;
   VkPipelineMultisampleStateCreateInfo multisample = {};
   multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
   multisample.rasterizationSamples = (VkSampleCountFlagBits)key->samples;
   multisample.sampleShadingEnable = key->sampleShading;
   // A fraction of 1.0 asks for a shader run per sample; it takes effect only while
   // sampleShadingEnable is set.
   multisample.minSampleShading = 1.0f;
   multisample.pSampleMask = &sampleMask;
   multisample.alphaToCoverageEnable = key->alphaToCoverage;
   VkSampleLocationEXT locations[16];
   VkPipelineSampleLocationsStateCreateInfoEXT sampleLocations = {};
   sampleLocations.sType = VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT;
   // Puts each sample at the pixel centre (0.5, 0.5), so that all samples of a pixel get the same
   // coverage. The locations array has 16 slots, hence the limit.
   if (caps.ext.sampleLocations && key->samples > 1 &&
       (key->standardPattern == 0 || key->explicitSamplePositions)) {
      VERIFY(key->samples <= 16);
      for (uint32 i = 0; i < key->samples; i++) {
         locations[i] = { 0.5f, 0.5f };
      }
      sampleLocations.sampleLocationsEnable = VK_TRUE;
      sampleLocations.sampleLocationsInfo.sType = VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT;
      sampleLocations.sampleLocationsInfo.sampleLocationsPerPixel =
         (VkSampleCountFlagBits)key->samples;
      // With a grid of one pixel the location count must equal the samples per pixel, for example
      // 4 locations at 4 samples.
      sampleLocations.sampleLocationsInfo.sampleLocationGridSize = { 1, 1 };
      sampleLocations.sampleLocationsInfo.sampleLocationsCount = key->samples;
      sampleLocations.sampleLocationsInfo.pSampleLocations = locations;
      VKRUtil_PushNext(&multisample, &sampleLocations);
   }

   // Works on a copy because the key is const, and clears pNext so that no extension chain is
   // followed from key bytes. The stencil masks and references in it are ignored, being dynamic.
   VkPipelineDepthStencilStateCreateInfo depthStencil = key->depthStencil;
   depthStencil.pNext = NULL;

   VkPipelineColorBlendAttachmentState blend[VKR_MAX_COLOR_ATTACHMENTS] = {};
   VERIFY(key->colorCount <= VKR_MAX_COLOR_ATTACHMENTS);
   for (uint32 i = 0; i < key->colorCount; i++) {
      const VKRPipelineBlendKey &b = key->blend[i];
      VkFormat format = VKRRenderPass_FormatFromCode(key->colorFormats[i]);
      /* A slot without a view has no attachment and no shader output: it writes nothing. */
      if (format == VK_FORMAT_UNDEFINED) {
         continue;
      }
      // Vulkan rejects blending on a format without this feature, as is common for integer
      // formats. Blending is then turned off while the write mask still applies.
      Bool canBlend = (VKRDevice_GetFormatFeatures(dev, format) &
                       VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT) != 0;
      blend[i].blendEnable = canBlend ? b.blendEnable : 0;
      blend[i].srcColorBlendFactor = (VkBlendFactor)b.srcColor;
      blend[i].dstColorBlendFactor = (VkBlendFactor)b.dstColor;
      blend[i].colorBlendOp = (VkBlendOp)b.colorOp;
      blend[i].srcAlphaBlendFactor = (VkBlendFactor)b.srcAlpha;
      blend[i].dstAlphaBlendFactor = (VkBlendFactor)b.dstAlpha;
      blend[i].alphaBlendOp = (VkBlendOp)b.alphaOp;
      blend[i].colorWriteMask = b.writeMask;
   }
   VkPipelineColorBlendStateCreateInfo colorBlend = {};
   colorBlend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
   colorBlend.logicOpEnable = key->logicOpEnable;
   colorBlend.logicOp = (VkLogicOp)key->logicOp;
   colorBlend.attachmentCount = key->colorCount;
   colorBlend.pAttachments = blend;

   // Room for the largest case: 2 for cull mode and front face, 8 unconditional states and 1 for
   // line stipple. Raise the size when adding a state.
   VkDynamicState dynamicStates[11];
   uint32 numDynamic = 0;
   if (caps.ext.extendedDynamicState) {
      // Dynamic values must be zero in the key, or draws that differ only in culling would build
      // separate, identical pipelines.
      VERIFY(key->cullMode == 0 && key->frontFace == 0);
      dynamicStates[numDynamic++] = VK_DYNAMIC_STATE_CULL_MODE_EXT;
      dynamicStates[numDynamic++] = VK_DYNAMIC_STATE_FRONT_FACE_EXT;
   }
   for (VkDynamicState s : { VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                             VK_DYNAMIC_STATE_LINE_WIDTH, VK_DYNAMIC_STATE_DEPTH_BIAS,
                             VK_DYNAMIC_STATE_BLEND_CONSTANTS,
                             VK_DYNAMIC_STATE_STENCIL_COMPARE_MASK,
                             VK_DYNAMIC_STATE_STENCIL_WRITE_MASK,
                             VK_DYNAMIC_STATE_STENCIL_REFERENCE }) {
      dynamicStates[numDynamic++] = s;
   }
   if (caps.ext.lineRasterization) {
      dynamicStates[numDynamic++] = VK_DYNAMIC_STATE_LINE_STIPPLE_EXT;
   }
   VkPipelineDynamicStateCreateInfo dynamic = {};
   dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
   dynamic.dynamicStateCount = numDynamic;
   dynamic.pDynamicStates = dynamicStates;

   pipelineInfo.stageCount = numStages;
   pipelineInfo.pStages = stages;
   pipelineInfo.pVertexInputState = &vertexInput;
   pipelineInfo.pInputAssemblyState = &inputAssembly;
   // The tessellation record would hold 0 control points without tessellation, which Vulkan does
   // not allow, so it is left out.
   pipelineInfo.pTessellationState = tess ? &tessellation : NULL;
   pipelineInfo.pViewportState = &viewport;
   pipelineInfo.pRasterizationState = &raster;
   pipelineInfo.pMultisampleState = &multisample;
   pipelineInfo.pDepthStencilState = &depthStencil;
   pipelineInfo.pColorBlendState = &colorBlend;
   pipelineInfo.pDynamicState = &dynamic;
   pipelineInfo.layout = layout;
   pipelineInfo.renderPass = renderPass;
   pipelineInfo.subpass = 0;
   pipelineInfo.basePipelineIndex = -1;

   VkFormat colorFormats[VKR_MAX_COLOR_ATTACHMENTS];
   VkPipelineRenderingCreateInfo rendering = {};
   rendering.sType = VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO;
   VkSampleCountFlagBits colorSamples[VKR_MAX_COLOR_ATTACHMENTS];
   VkAttachmentSampleCountInfoAMD sampleCounts = {};
   sampleCounts.sType = VK_STRUCTURE_TYPE_ATTACHMENT_SAMPLE_COUNT_INFO_AMD;
   // With dynamic rendering there is no render pass to describe the attachments, so their formats
   // are chained to the create info instead.
   if (caps.ext.dynamicRendering) {
      VERIFY(renderPass == VK_NULL_HANDLE);
      for (uint32 i = 0; i < key->colorCount; i++) {
         colorFormats[i] = VKRRenderPass_FormatFromCode(key->colorFormats[i]);
         colorSamples[i] = (VkSampleCountFlagBits)key->attachmentSamples;
      }
      /* Rendering leaves the colour attachments out under rasterizer discard; so does this. */
      rendering.colorAttachmentCount = key->rasterizerDiscard ? 0 : key->colorCount;
      rendering.pColorAttachmentFormats = colorFormats;
      VkFormat depth = key->rasterizerDiscard ? VK_FORMAT_UNDEFINED : (VkFormat)key->depthFormat;
      rendering.depthAttachmentFormat = depth;
      // A combined format is named for both aspects: D24_UNORM_S8_UINT appears twice, while
      // D32_SFLOAT leaves stencil undefined.
      rendering.stencilAttachmentFormat = HasStencil(depth) ? depth : VK_FORMAT_UNDEFINED;
      VKRUtil_PushNext(&pipelineInfo, &rendering);
      // With mixed samples the attachments may hold a different number of samples than the
      // rasterizer uses, so attachmentSamples is passed beside key->samples.
      if (caps.ext.amdMixedAttachmentSamples || caps.ext.nvFramebufferMixedSamples) {
         sampleCounts.colorAttachmentCount = rendering.colorAttachmentCount;
         sampleCounts.pColorAttachmentSamples = colorSamples;
         sampleCounts.depthStencilAttachmentSamples =
            (VkSampleCountFlagBits)key->attachmentSamples;
         VKRUtil_PushNext(&pipelineInfo, &sampleCounts);
      }
   }

   VkPipeline pipeline = VK_NULL_HANDLE;
   VkResult r = VK.CreateGraphicsPipelines(dev->device, VK_NULL_HANDLE, 1, &pipelineInfo,
                                           VK.allocator, &pipeline);
   if (r != VK_SUCCESS) {
      Warning("Vulkan Renderer: VK.CreateGraphicsPipelines(dev->device, VK_NULL_HANDLE, 1, "
              "&pipelineInfo, VK.allocator, &pipeline) call failed, result = %s\n",
              VKRUtil_ResultToString(r));
      // VKRPipeline_GetPipeline stores this null handle as the key's remembered refusal.
      return VK_NULL_HANDLE;
   }
   return pipeline;
}

// On success the caller owns both objects and must destroy them; on failure both outputs are null.
VkResult
VKRPipeline_CreateComputePipeline(VKRDevice *dev, VkShaderModule module,
                                  VkDescriptorSetLayout setLayout, uint32 pushConstantSize,
                                  VkPipeline *pipeline, VkPipelineLayout *layout)
{
   VkPushConstantRange range = { VK_SHADER_STAGE_COMPUTE_BIT, 0, pushConstantSize };
   VkPipelineLayoutCreateInfo layoutInfo = {};
   layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
   layoutInfo.setLayoutCount = 1;
   layoutInfo.pSetLayouts = &setLayout;
   // Vulkan does not allow a push constant range of size 0, so the range is then left uncounted
   // and unread.
   layoutInfo.pushConstantRangeCount = pushConstantSize != 0 ? 1 : 0;
   layoutInfo.pPushConstantRanges = &range;
   VkResult r = VK.CreatePipelineLayout(dev->device, &layoutInfo, VK.allocator, layout);
   if (r != VK_SUCCESS) {
      *layout = VK_NULL_HANDLE;
      *pipeline = VK_NULL_HANDLE;
      return r;
   }
   VkComputePipelineCreateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
   info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
   info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
   info.stage.module = module;
   info.stage.pName = "main";
   info.layout = *layout;
   info.basePipelineIndex = -1;
   r = VK.CreateComputePipelines(dev->device, VK_NULL_HANDLE, 1, &info, VK.allocator, pipeline);
   if (r != VK_SUCCESS) {
      // The layout was made only for this pipeline, so it is released here rather than left to a
      // caller that received an error.
      VK.DestroyPipelineLayout(dev->device, *layout, VK.allocator);
      *layout = VK_NULL_HANDLE;
      *pipeline = VK_NULL_HANDLE;
   }
   return r;
}
