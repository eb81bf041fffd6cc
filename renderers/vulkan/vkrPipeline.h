/*
 * Pipelines and the pipeline cache.
 *
 * The command encoder keeps the whole fixed-function state of the next
 * draw in one flat record, the pipeline key; this module answers a key
 * with its VkPipeline and VkPipelineLayout from an LRU cache of 1000
 * entries, or builds both. Keys are compared byte-wise and hashed over all
 * 1344 bytes, so every byte not named here stays zero (VKRPipeline_InitKey).
 *
 * Evicted and removed pipelines are never destroyed at once: they wait in
 * the cache's deferred list until the encoder, after a submission that
 * leaves more than 250 of them, waits for that submission and destroys them
 * all (VKRPipeline_DestroyDeferred).
 *
 * Also here: compute pipelines of guest compute shaders and the internal
 * meta fill pipeline that writes one value into a run of texel-buffer
 * elements. No VkPipelineCache is used anywhere.
 *
 * glLock held (the LRU cache asserts it).
 */
#pragma once

#include "base/vm_basic_types.h"
#include "renderers/vulkan/vkrVulkan.h"

#include <cstddef>

struct VKRDevice;
struct VKRBlendState;
struct LRUCache;

#define VKR_NUM_GRAPHICS_STAGES 5u
#define VKR_MAX_COLOR_ATTACHMENTS 8u
#define VKR_MAX_VERTEX_BINDINGS 32u
#define VKR_MAX_VERTEX_ATTRIBUTES 32u
#define VKR_PIPELINE_CACHE_SIZE 1000u
#define VKR_PIPELINE_MAX_DEFERRED 250u

/* Blend bytes of one colour attachment (Vulkan enum values). */
struct VKRPipelineBlendKey {
   uint8 blendEnable;
   uint8 srcColor;
   uint8 dstColor;
   uint8 colorOp;
   uint8 srcAlpha;
   uint8 dstAlpha;
   uint8 alphaOp;
   uint8 writeMask;
};
static_assert(sizeof(VKRPipelineBlendKey) == 8);

struct VKRPushConstantRange {
   uint16 offset;
   uint16 size;
};

struct VKRPipelineKey {
   uint8 rasterizerDiscard;
   uint8 depthBiasEnable;
   uint8 depthClipEnable;
   uint8 stippledLineEnable;
   uint8 lineMode;           /* VkLineRasterizationModeEXT 0-3 */
   uint8 polygonMode;
   uint8 cullMode;           /* 0 while dynamic */
   uint8 frontFace;          /* 0 while dynamic */
   uint32 sampleMask;
   uint8 samples;            /* rasterization VkSampleCountFlagBits */
   uint8 standardPattern;    /* 0 asks for pixel-centre sample positions */
   uint8 sampleShading;
   uint8 alphaToCoverage;
   uint8 explicitSamplePositions;
   uint8 viewportCount;      /* also the scissor count: 1 or 16 */
   uint8 rasterizationStream; /* 0 default, 1-254 that stream, 255 none */
   uint8 topology;           /* VkPrimitiveTopology */
   uint8 primitiveRestart;
   uint8 patchControlPoints; /* 0 = no tessellation */
   uint8 pushConstantStages; /* bit = stage kind 0-4 */
   uint8 provokingVertex;
   uint8 logicOpEnable;
   uint8 logicOp;
   uint8 colorCount;
   uint8 zero27[5];
   VKRPipelineBlendKey blend[VKR_MAX_COLOR_ATTACHMENTS];
   VkPipelineDepthStencilStateCreateInfo depthStencil;
   uint8 bindingCount;
   uint8 attributeCount;
   uint8 zero202[2];
   VkVertexInputBindingDescription bindings[VKR_MAX_VERTEX_BINDINGS];
   VkVertexInputAttributeDescription attributes[VKR_MAX_VERTEX_ATTRIBUTES];
   uint32 stepRates[VKR_MAX_VERTEX_BINDINGS];
   uint8 zero1228[4];
   uint64 setLayouts[VKR_NUM_GRAPHICS_STAGES]; /* VkDescriptorSetLayout, never null */
   uint64 modules[VKR_NUM_GRAPHICS_STAGES];    /* VkShaderModule, 0 = stage absent */
   uint8 colorFormats[VKR_MAX_COLOR_ATTACHMENTS]; /* format codes (vkrRenderPass.h) */
   uint8 depthFormat;
   uint8 attachmentSamples;
   VKRPushConstantRange pushConstants[VKR_NUM_GRAPHICS_STAGES];
   uint8 zero1342[2];
};
static_assert(sizeof(VKRPipelineKey) == 1344);
static_assert(offsetof(VKRPipelineKey, sampleMask) == 8);
static_assert(offsetof(VKRPipelineKey, samples) == 12);
static_assert(offsetof(VKRPipelineKey, explicitSamplePositions) == 16);
static_assert(offsetof(VKRPipelineKey, viewportCount) == 17);
static_assert(offsetof(VKRPipelineKey, topology) == 19);
static_assert(offsetof(VKRPipelineKey, pushConstantStages) == 22);
static_assert(offsetof(VKRPipelineKey, colorCount) == 26);
static_assert(offsetof(VKRPipelineKey, zero27) == 27);
static_assert(offsetof(VKRPipelineKey, blend) == 32);
static_assert(offsetof(VKRPipelineKey, depthStencil) == 96);
static_assert(sizeof(VkPipelineDepthStencilStateCreateInfo) == 104);
static_assert(offsetof(VKRPipelineKey, bindingCount) == 200);
static_assert(offsetof(VKRPipelineKey, attributeCount) == 201);
static_assert(offsetof(VKRPipelineKey, bindings) == 204);
static_assert(offsetof(VKRPipelineKey, attributes) == 588);
static_assert(offsetof(VKRPipelineKey, stepRates) == 1100);
static_assert(offsetof(VKRPipelineKey, zero1228) == 1228);
static_assert(offsetof(VKRPipelineKey, setLayouts) == 1232);
static_assert(offsetof(VKRPipelineKey, modules) == 1272);
static_assert(offsetof(VKRPipelineKey, colorFormats) == 1312);
static_assert(offsetof(VKRPipelineKey, depthFormat) == 1320);
static_assert(offsetof(VKRPipelineKey, attachmentSamples) == 1321);
static_assert(offsetof(VKRPipelineKey, pushConstants) == 1322);
static_assert(offsetof(VKRPipelineKey, zero1342) == 1342);

/* The pipeline objects of one key (the cache's value). */
struct VKRPipelineEntry {
   VkPipelineLayout layout;
   VkPipeline pipeline;
};
static_assert(sizeof(VKRPipelineEntry) == 16);

struct VKRPipelineCache {
   VKRDevice *device;
   LRUCache *lru;
   VKRPipelineEntry *deferred; /* waiting for VKRPipeline_DestroyDeferred */
   uint32 numDeferred;
   uint32 deferredCapacity;
};

/* An internal compute pipeline (VKRMeta_*); both handles 0 until first use. */
struct VKRMetaPipeline {
   VKRDevice *device;
   VkPipelineLayout layout;
   VkPipeline pipeline;
};

/* Zero-fills the key; the depth-stencil record's type and an all-ones sample mask. */
void VKRPipeline_InitKey(VKRPipelineKey *key);
/*
 * The key's blend fields for `count` attachments from a blend state (NULL:
 * every attachment written with blending off). noAlphaMask: targets read
 * as alpha 1; alphaInRedMask: alpha-only targets held in one channel.
 */
void VKRPipeline_SetBlendKey(VKRPipelineKey *key, const VKRBlendState *blend, uint8 noAlphaMask,
                             uint8 alphaInRedMask, uint8 writtenMask, uint32 count);

/* The same from the blend state's per-target bytes and logic op (NULL targets: no state). */
void VKRPipeline_SetBlendTargets(VKRPipelineKey *key, const VKRPipelineBlendKey *targets,
                                 uint8 logicOpEnable, uint8 logicOp, uint8 noAlphaMask,
                                 uint8 alphaInRedMask, uint8 writtenMask, uint32 count);

void VKRPipeline_CreateCache(VKRPipelineCache *cache, VKRDevice *dev);
/* Every entry goes through eviction, then everything deferred is destroyed. */
void VKRPipeline_DestroyCache(VKRPipelineCache *cache);
/*
 * Lookup or create; `hit` tells which. FALSE when the driver refused the
 * key's pipeline or its layout: the refusal is kept, so the key is not
 * tried again.
 */
Bool VKRPipeline_GetPipeline(VKRDevice *dev, VKRPipelineCache *cache, const VKRPipelineKey *key,
                             VkRenderPass renderPass, VkPipeline *pipeline,
                             VkPipelineLayout *layout, Bool *hit);
/* Drops every cached pipeline whose key holds one of `modules` for `stage`. */
void VKRPipeline_RemoveModules(VKRPipelineCache *cache, uint32 stage, const VkShaderModule *modules,
                               uint32 numModules);
/* Drops every cached pipeline that uses one of a graphics shader's variants. */
void VKRPipeline_RemoveShader(VKRPipelineCache *cache, const struct VKRShader *shader);
uint32 VKRPipeline_NumDeferred(const VKRPipelineCache *cache);
void VKRPipeline_DestroyDeferred(VKRPipelineCache *cache);

/* One graphics pipeline of `key` (no cache); VK_NULL_HANDLE, with a warning, when refused. */
VkPipeline VKRPipeline_CreateGraphicsPipeline(VKRDevice *dev, VkPipelineLayout layout,
                                              VkRenderPass renderPass, const VKRPipelineKey *key);
/*
 * A compute pipeline and its layout (one set layout, a compute push range
 * when pushConstantSize is not 0). A failed pipeline destroys the layout
 * and returns 0 in its place.
 */
VkResult VKRPipeline_CreateComputePipeline(VKRDevice *dev, VkShaderModule module,
                                           VkDescriptorSetLayout setLayout,
                                           uint32 pushConstantSize, VkPipeline *pipeline,
                                           VkPipelineLayout *layout);

/*
 * Writes value[0..3] into elements [first, first + count) of the texel
 * buffer behind `view` (push constants: value, first, count). The pipeline
 * is made on first use; any failure then records nothing.
 */
void VKRMeta_UintFill(VKRMetaPipeline *meta, VkCommandBuffer cmd, const uint32 pushConstants[6],
                      VkDescriptorSetLayout setLayout, VkDescriptorSet set, VkBufferView view);
/*
 * Gives the indexed indirect arguments at element `base` of the texel
 * buffer an index count of 0 when their indices pass `indices`; FALSE,
 * recording nothing, when the pipeline cannot be made.
 */
Bool VKRMeta_ClampIndexedArgs(VKRMetaPipeline *meta, VkCommandBuffer cmd, uint32 base,
                              uint32 indices, VkDescriptorSetLayout setLayout,
                              VkDescriptorSet set, VkBufferView view);
void VKRMeta_Destroy(VKRMetaPipeline *meta);
/* The built-in fill program's words. */
const uint32 *VKRMeta_UintFillSpirv(uint32 *wordCount);
/* The index clamp program's words. */
const uint32 *VKRMeta_IndexClampSpirv(uint32 *wordCount);
