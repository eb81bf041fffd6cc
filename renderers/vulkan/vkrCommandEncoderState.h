/*
 * The command encoder's recorded state: everything the next draw or
 * dispatch needs, handed over piece by piece by the draw entry points, the
 * blit engine and the clear paths. Each setter compares with the stored
 * value and marks only what changed; at draw time the changes become
 * Vulkan work in one fixed order: barriers (outside any render pass),
 * descriptor sets, the render pass, the pipeline of the key, dynamic
 * state, bindings, the draw.
 *
 * Render passes: with VK_KHR_dynamic_rendering the encoder begins
 * rendering directly; otherwise it asks the render-pass cache for the pass
 * of its 16-byte key and keeps one framebuffer per set of targets.
 *
 * svga thread under glLock.
 */
#pragma once

#include "base/rect.h"
#include "base/vm_basic_types.h"
#include "renderers/vulkan/vkrDescriptors.h"
#include "renderers/vulkan/vkrPipeline.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRCommandEncoder;
struct VKRCommandBuffer;
struct VKRResourceView;
struct VKRSurface;
struct VKRDevice;
struct VKRStreamOutput;
struct VKRBlendState;

#define VKR_NUM_STAGES 6u
#define VKR_STAGE_VERT 0u
#define VKR_STAGE_FRAG 1u
#define VKR_STAGE_GEOM 2u
#define VKR_STAGE_HULL 3u
#define VKR_STAGE_DOMA 4u
#define VKR_STAGE_COMP 5u
#define VKR_MAX_CONSTANT_BUFFERS 16u
#define VKR_MAX_SHADER_RESOURCES 128u
#define VKR_MAX_SAMPLERS 16u
#define VKR_MAX_UAVS 64u
#define VKR_MAX_VIEWPORTS 16u
#define VKR_MAX_SO_TARGETS 4u
#define VKR_MAX_USER_VERTEX_BYTES 1024u
/* Vertex attributes read through texel buffers (the descriptor set counts 7 at most). */
#define VKR_MAX_EXCESS_VERTEX_ATTRIBS 7u

/* Dynamic-dirty bits (all set in a new command buffer, VKR_DYNAMIC_ALL). */
enum : uint32 {
   VKR_DYNAMIC_VIEWPORTS = 0x1,
   VKR_DYNAMIC_SCISSORS = 0x2,
   VKR_DYNAMIC_STENCIL_REF = 0x4,
   VKR_DYNAMIC_STENCIL_WRITE_MASK = 0x8,
   VKR_DYNAMIC_STENCIL_COMPARE_MASK = 0x10,
   VKR_DYNAMIC_BLEND_CONSTANTS = 0x20,
   VKR_DYNAMIC_DEPTH_BIAS = 0x40,
   VKR_DYNAMIC_LINE_WIDTH = 0x80,
   VKR_DYNAMIC_LINE_STIPPLE = 0x100,
   VKR_DYNAMIC_CULL_MODE = 0x200,
   VKR_DYNAMIC_FRONT_FACE = 0x400,
};

/*
 * What the encoder needs of one compiled shader stage: its module, the
 * description of its descriptor set and the resources its program
 * declares, and its push-constant range. The shader module makes one per
 * variant; the renderer's internal shaders fill it directly.
 */
struct VKRStageShader {
   uint32 stage;                 /* VKR_STAGE_* */
   uint32 id;                    /* for log lines; all ones for internal shaders */
   VkShaderModule module;
   VKRDescriptorSetLayoutKey layoutKey;
   uint16 cbMask;                /* constant-buffer slots the shader reads */
   uint16 samplerMask;           /* sampler slots it reads */
   uint8 resourceDims[VKR_MAX_SHADER_RESOURCES]; /* declared resource dimension per slot; 0 none */
   uint32 numResourceSlots;      /* 1 + highest declared slot */
   uint32 comparisonResources[VKR_MAX_SHADER_RESOURCES / 32]; /* sampled with comparison */
   uint32 numUAVs;               /* UAV slots from the first UAV slot */
   uint64 uavImageMask;          /* of those: storage images */
   uint64 uavBufferMask;         /* storage texel buffers */
   uint64 uavCounterMask;        /* buffer UAVs whose hidden counter the program uses */
   VKRPushConstantRange push;    /* size 0: none */
   uint8 fragOutputMask;         /* FRAG: render targets written */
   /*
    * Its one texture and sampler are one combined image sampler whose
    * immutable sampler is the Y'CbCr sampler of the view bound in slot 0.
    */
   Bool combinedSampler;
   /* Set layout of layoutKey, cached on first use. */
   VkDescriptorSetLayout setLayout;
   /* COMP: made on first dispatch; a pipeline the driver refused is not asked for again. */
   VkPipeline computePipeline;
   VkPipelineLayout computeLayout;
   Bool computeRefused;
   /* The variant this record describes; NULL for the renderer's own shaders. */
   const struct VKRShaderVariant *variant;
   /* Constants the shim sets before every draw: VKR_PER_DRAW_* of the variant. */
   uint8 perDrawConstants;
};

/* VKRStageShader::perDrawConstants. */
#define VKR_PER_DRAW_LEGACY 0x1u /* legacy constant files (legacy contexts only) */
#define VKR_PER_DRAW_EXTRA 0x2u  /* the variant's extra constants */

struct VKRBufferBinding {
   VKRSurface *surface;
   uint32 offset;
   uint32 size;
};

/*
 * A vertex attribute past the device's vertex-input limits, read by the
 * vertex shader from a texel-buffer copy of its data: element k is the
 * attribute of vertex (or instance) k.
 */
struct VKRExcessVertexAttrib {
   VKRSurface *buffer;   /* NULL: the shader reads the device's placeholder */
   uint32 offset;        /* of element 0: the binding's offset + the attribute's */
   uint32 stride;
   VkFormat format;      /* the attribute's vertex format, the copy's texel format */
   uint32 stepRate;      /* per-instance data: instances per element, 0 all */
   uint8 reg;            /* input register */
   uint8 slot;           /* vertex-buffer slot */
   uint8 perInstance;
   uint8 pad[5];
};
static_assert(sizeof(VKRExcessVertexAttrib) == 32, "compared byte-wise");

/* The copy of one excess attribute and what it was made from. */
struct VKRExcessVertexCopy {
   VKRSurface *copy;
   VkBufferView view;
   VkFormat format;
   VKRSurface *source;
   uint64 sourceGeneration;
   uint32 offset, stride, elements;
};

/* A Direct3D viewport. */
struct VKRViewport {
   float x, y, width, height, minDepth, maxDepth;
};

/* The depth-stencil state as the shim keeps it (SVGA3D enums). */
struct VKRDepthStencilDesc {
   uint8 depthEnable;
   uint8 depthWriteEnable;
   uint8 depthFunc;
   uint8 stencilEnable;
   uint8 frontFail, frontDepthFail, frontPass, frontFunc;
   uint8 backFail, backDepthFail, backPass, backFunc;
};

/* The rasterizer fields the pipeline key takes. */
struct VKRRasterDesc {
   uint8 fillMode;        /* SVGA3D: 1 point, 2 wireframe, 3 solid */
   uint8 cullMode;        /* SVGA3D: 1 none, 2 front, 3 back */
   uint8 frontCounterClockwise;
   uint8 provokingVertexLast;
   uint8 depthClipEnable;
   uint8 depthBiasEnable;
   uint8 lineMode;        /* VkLineRasterizationModeEXT wanted */
   uint8 lineStipple;
   uint8 rasterizerDiscard;
   uint8 rasterizationStream; /* 0 default, 255 none */
};

struct VKRFramebufferState {
   VKRResourceView *colorViews[VKR_MAX_COLOR_ATTACHMENTS];
   uint32 numColor;
   VKRResourceView *depthView;
   uint8 depthReadOnly;       /* bit 0 depth, bit 1 stencil */
   uint32 width, height;
   uint16 layers;
   uint8 samples;
   VkRenderPass renderPass;
   VkFramebuffer vkFramebuffer;
   uint64 framebufferSeq;     /* the buffer that last used the framebuffer */
   Bool renderPassChangePending;
   uint8 feedbackMask;        /* colour targets also sampled */
   Bool forceReset;
};

struct VKRRecordedState {
   VKRFramebufferState framebuffer;

   VKRPipelineKey key;
   Bool keyDirty;
   VkPipeline pipeline;
   VkPipelineLayout layout;
   Bool pipelineBound;

   const VKRStageShader *shaders[VKR_NUM_STAGES];
   VKRBufferBinding constantBuffers[VKR_NUM_STAGES][VKR_MAX_CONSTANT_BUFFERS];
   VKRResourceView *resources[VKR_NUM_STAGES][VKR_MAX_SHADER_RESOURCES];
   VkSampler samplers[VKR_NUM_STAGES][VKR_MAX_SAMPLERS];
   uint32 numSamplers[VKR_NUM_STAGES];
   /* Y'CbCr conversion of the view in slot 0 (VKR_YCBCR_NONE): its immutable sampler. */
   uint8 ycbcrKind[VKR_NUM_STAGES];
   VKRResourceView *uavs[VKR_MAX_UAVS];
   uint32 uavFirstSlot;
   uint32 numUAVs;
   /*
    * A patch list read by a geometry shader without tessellation: the
    * vertex stage writes patchVec4s vec4s of outputs per vertex into
    * patchView, bound at UAV slot patchSlot (-1: none), where the geometry
    * stage reads its primitive's vertices.
    */
   VKRResourceView *patchView;
   int32 patchSlot;
   uint32 patchVec4s;

   VKRBufferBinding vertexBuffers[VKR_MAX_VERTEX_BINDINGS];
   uint32 numVertexBuffers;
   /*
    * Effective offsets: on AMD's drivers a binding's offset is bound as its
    * stride-aligned part, and the remainder (offset modulo stride) is added
    * to the layout's offsets of the attributes that read the binding; the
    * pipeline key holds those sums. Elsewhere every remainder is 0.
    */
   uint32 vertexRemainders[VKR_MAX_VERTEX_BINDINGS];
   uint32 layoutAttributeOffsets[VKR_MAX_VERTEX_ATTRIBUTES];
   /* Attributes past the device's limits, their copies and the views the set binds. */
   VKRExcessVertexAttrib excessAttribs[VKR_MAX_EXCESS_VERTEX_ATTRIBS];
   uint32 numExcessAttribs;
   VKRExcessVertexCopy excessCopies[VKR_MAX_EXCESS_VERTEX_ATTRIBS];
   VkBufferView excessViews[VKR_MAX_EXCESS_VERTEX_ATTRIBS];
   Bool vertexBuffersDirty;
   /*
    * Inline vertex data bound as vertex buffer 0 (whose surface is then
    * NULL and whose size is userVertexSize): its staging range belongs to
    * command buffer userVertexSeq; a draw that lands in a later buffer
    * stages the kept bytes again.
    */
   VkBuffer userVertexBuffer;
   uint32 userVertexOffset;
   uint32 userVertexSize;
   uint64 userVertexSeq;
   uint8 userVertexBytes[VKR_MAX_USER_VERTEX_BYTES];
   VKRBufferBinding indexBuffer;
   Bool index32;
   Bool indexDirty;           /* to bind */
   Bool indexChanged;         /* since the last draw preparation */
   VKRBufferBinding indirect;
   VKRBufferBinding dispatchIndirect;

   VKRBufferBinding soTargets[VKR_MAX_SO_TARGETS];
   const VKRStreamOutput *soDecl;
   uint32 soStreamMask;       /* streams the declaration writes (stream-overflow queries) */
   uint16 soStrides[VKR_MAX_SO_TARGETS];
   uint32 soPendingInit;      /* targets whose counter gets soTargets[i].offset */
   uint32 soNumTargets;       /* one past the last bound target */
   Bool soDirty;

   VkDescriptorSet sets[VKR_NUM_STAGES];
   uint32 descriptorDirty;    /* bit per stage */
   uint32 setsToBind;         /* bit per stage */

   VkViewport viewports[VKR_MAX_VIEWPORTS];
   VkRect2D scissors[VKR_MAX_VIEWPORTS];
   uint8 stencilRef, stencilWriteMask, stencilCompareMask;
   float blendConstants[4];
   float depthBias[3];        /* constant, clamp, slope */
   float lineWidth;
   uint32 lineStipple;        /* factor << 16 | pattern */
   VkCullModeFlags cullMode;
   VkFrontFace frontFace;
   uint8 restartForTopology;

   /* The blend state's bytes, kept to rebuild the key for a new target count. */
   Bool blendValid;
   VKRPipelineBlendKey blendTargets[VKR_MAX_COLOR_ATTACHMENTS];
   uint8 blendLogicOpEnable, blendLogicOp, blendWrittenMask;

   uint32 pendingWrites;      /* stages whose new set still needs its descriptors */
   uint8 pushData[VKR_NUM_STAGES][256]; /* push-constant bytes of each stage's range */
   uint32 pushDirty;          /* stages whose bytes changed since they were last pushed */
   /*
    * The layout of the last graphics push in the current command buffer:
    * a draw with another one (a new buffer, a rebind, a push of another
    * layout in between) pushes every stage.
    */
   VkPipelineLayout pushedLayout;
   VkPipeline computeBound;
   /* Emulated views written by the open render pass or the dispatch, copied back after it. */
   VKRResourceView *emulatedTargets[VKR_MAX_COLOR_ATTACHMENTS];
   uint32 numEmulatedTargets;
   VKRResourceView *emulatedUAVs[VKR_MAX_UAVS];
   uint32 numEmulatedUAVs;
   Bool drawPrepared;         /* a draw was prepared in the open render pass */
   Bool verticesChecked;      /* its vertex layout and buffers passed the alignment check */
   uint32 preparedContext;    /* for that context (whose queries it resumed) */
   Bool lastWorkWasDraw;
};

/* Called by the encoder's creation and a new command buffer. */
void VKRCommandEncoder_InitState(VKRCommandEncoder *enc);
void VKRCommandEncoder_DestroyState(VKRCommandEncoder *enc);
/*
 * A new command buffer: what it does not inherit (dynamic state, bindings,
 * descriptor sets) is recorded again.
 */
void VKRCommandEncoder_StateForNewBuffer(VKRCommandEncoder *enc);
/* An internal compute pass bound its own pipeline and set: everything binds again. */
void VKRCommandEncoder_RebindAll(VKRCommandEncoder *enc);
/* The next draw prepares in full (a query opened or closed). */
void VKRCommandEncoder_InvalidatePreparedDraw(VKRCommandEncoder *enc);
/* Surfaces with these bind flags were written (moved to a writing usage). */
void VKRCommandEncoder_AddWrittenBindFlags(VKRCommandEncoder *enc, uint32 bindFlags);

/* ------------------------------------------------------------------------
 * Setters; each compares first.
 */

void VKRCommandEncoder_SetShader(VKRCommandEncoder *enc, uint32 stage,
                                 const VKRStageShader *shader);
void VKRCommandEncoder_SetVSPS(VKRCommandEncoder *enc, const VKRStageShader *vs,
                               const VKRStageShader *ps);
/* The patch emulation's view and UAV slot (NULL and -1: none). */
void VKRCommandEncoder_SetPatchEmulation(VKRCommandEncoder *enc, VKRResourceView *view,
                                         int32 slot, uint32 vec4sPerVertex);
void VKRCommandEncoder_SetConstantBuffer(VKRCommandEncoder *enc, uint32 stage, uint32 slot,
                                         VKRSurface *buffer, uint32 offset, uint32 size);
/* TRUE when anything changed. */
Bool VKRCommandEncoder_SetShaderResources(VKRCommandEncoder *enc, uint32 stage,
                                          uint32 numViews, VKRResourceView *const *views,
                                          uint32 numSamplers, const VkSampler *samplers);
void VKRCommandEncoder_SetFramebuffer(VKRCommandEncoder *enc, uint32 numColor, uint32 colorMask,
                                      VKRResourceView *const *colorViews,
                                      VKRResourceView *depthView);
void VKRCommandEncoder_SetViewports(VKRCommandEncoder *enc, uint32 count,
                                    const VKRViewport *viewports, Bool integerPixelCentre);
void VKRCommandEncoder_SetScissorRect(VKRCommandEncoder *enc, uint32 index, const Rect *rect);
void VKRCommandEncoder_SetRasterizationState(VKRCommandEncoder *enc, const VKRRasterDesc *r);
void VKRCommandEncoder_SetMultisampleState(VKRCommandEncoder *enc, Bool enable, uint32 sampleMask,
                                           uint32 forcedSampleCount);
void VKRCommandEncoder_SetDepthStencilState(VKRCommandEncoder *enc,
                                            const VKRDepthStencilDesc *ds, uint8 readOnlyMask);
void VKRCommandEncoder_SetBlendConstants(VKRCommandEncoder *enc, const float constants[4]);
void VKRCommandEncoder_SetStencilRef(VKRCommandEncoder *enc, uint8 ref);
void VKRCommandEncoder_SetStencilWriteMask(VKRCommandEncoder *enc, uint8 mask);
void VKRCommandEncoder_SetStencilCompareMask(VKRCommandEncoder *enc, uint8 mask);
void VKRCommandEncoder_SetDepthBias(VKRCommandEncoder *enc, float constant, float clamp,
                                    float slope);
void VKRCommandEncoder_SetLineStipple(VKRCommandEncoder *enc, uint32 factor, uint32 pattern);
void VKRCommandEncoder_SetLineWidth(VKRCommandEncoder *enc, float width);
/*
 * SVGA3D primitive type 1-42. FALSE, with the key unchanged, when the bound
 * stages cannot draw it: a type out of range, a patch list the geometry
 * stage cannot read as a primitive, or no vertex stage at all.
 */
Bool VKRCommandEncoder_SetTopology(VKRCommandEncoder *enc, uint32 svgaTopology, Bool restart);
/* Bindings and attributes of the pipeline key (entries beyond the counts zeroed). */
void VKRCommandEncoder_SetVertexLayout(VKRCommandEncoder *enc, uint32 numAttributes,
                                       const VkVertexInputAttributeDescription *attributes,
                                       uint32 numBindings,
                                       const VkVertexInputBindingDescription *bindings,
                                       const uint32 *stepRates);
/*
 * The attributes the pipeline cannot take (in the vertex shader's fetched
 * list order); their copies are made when a draw is prepared.
 */
void VKRCommandEncoder_SetExcessVertexAttribs(VKRCommandEncoder *enc, uint32 count,
                                              const VKRExcessVertexAttrib *attribs);
/* Copies what changed since the last draw (outside the render pass). */
void VKRCommandEncoder_PrepareExcessVertexData(VKRCommandEncoder *enc);
/* Waits for the GPU, then destroys every copy and its view. */
void VKRCommandEncoder_FreeExcessVertexData(VKRCommandEncoder *enc);
/* Missing buffers are replaced by the device's 4 KiB zeroed buffer. */
void VKRCommandEncoder_SetVertexBuffers(VKRCommandEncoder *enc, uint32 count,
                                        VKRSurface *const *buffers, const uint32 *offsets);
/*
 * Inline vertex data (at most VKR_MAX_USER_VERTEX_BYTES) copied into
 * staging memory and bound as vertex buffer 0 with `stride` (the stride of
 * the layout's binding 0). Binding a buffer surface to slot 0 replaces it.
 */
void VKRCommandEncoder_SetUserVertexData(VKRCommandEncoder *enc, const void *data, uint32 size,
                                         uint32 stride);
/*
 * Recomputes the effective offsets after the vertex buffers or the layout
 * changed; marks the pipeline key and the bindings dirty when they move.
 */
void VKRCommandEncoder_UpdateEffectiveOffsets(VKRCommandEncoder *enc);
/* Draw preparation: the Vulkan buffer and effective offset of a vertex binding. */
void VKRCommandEncoder_GetVertexBinding(VKRCommandEncoder *enc, uint32 index, VkBuffer *buffer,
                                        VkDeviceSize *offset);
/* Bytes of a vertex binding from its effective offset on (draw range checks). */
uint64 VKRCommandEncoder_GetVertexBindingSize(const VKRCommandEncoder *enc, uint32 index);
void VKRCommandEncoder_SetIndexBuffer(VKRCommandEncoder *enc, VKRSurface *buffer, uint32 offset,
                                      Bool index32);
void VKRCommandEncoder_SetIndirectArgs(VKRCommandEncoder *enc, VKRSurface *buffer, uint32 offset);
void VKRCommandEncoder_SetDispatchIndirectArgs(VKRCommandEncoder *enc, VKRSurface *buffer,
                                               uint32 offset);
/*
 * The blend state's per-target bytes (NULL: blending off, all written) for the
 * bound targets; TRUE when the pipeline key changed.
 */
Bool VKRCommandEncoder_SetBlendTargets(VKRCommandEncoder *enc, const VKRPipelineBlendKey *targets,
                                       uint8 logicOpEnable, uint8 logicOp, uint8 writtenMask);

/* The blend-state object (NULL: blending off) for the targets in writtenMask. */
void VKRCommandEncoder_SetBlendState(VKRCommandEncoder *enc, const VKRBlendState *blend,
                                     uint8 writtenMask);

/* ------------------------------------------------------------------------
 * Render pass scope and draws.
 */

void VKRCommandEncoder_BeginRenderPass(VKRCommandEncoder *enc);
/* Defined with the encoder core; ends the pass when one is open. */
/* void VKRCommandEncoder_EndRenderPass(VKRCommandEncoder *enc); */

/* TRUE when the draw may be recorded. */
Bool VKRCommandEncoder_PrepareDrawState(VKRCommandEncoder *enc, uint32 contextId);
/*
 * Waits for all work, gives every set back to the pool, enlarges it and
 * marks every stage's descriptors: the recovery of a pool that ran out.
 */
void VKRCommandEncoder_ResetDescriptorPool(VKRCommandEncoder *enc);
/*
 * Records one draw: a non-indirect draw with a zero count or no instance
 * records nothing. Indirect draws pass zeros and use the indirect buffer.
 */
void VKRCommandEncoder_Draw(VKRCommandEncoder *enc, uint32 contextId, uint32 first,
                            uint32 count, int32 vertexOffset, uint32 firstInstance,
                            uint32 instanceCount, Bool indexed);
void VKRCommandEncoder_FinishDraw(VKRCommandEncoder *enc);

/* Ends transform feedback when it is active (the render pass is about to end). */
void VKRCommandEncoder_EndTransformFeedback(VKRCommandEncoder *enc);

/* Clear flags of VKRCommandEncoder_Clear. */
enum : uint32 {
   VKR_CLEAR_COLOR = 0x1,
   VKR_CLEAR_DEPTH = 0x2,
   VKR_CLEAR_STENCIL = 0x4,
};
/* Clears the bound targets in `rects` (none: the whole framebuffer). */
void VKRCommandEncoder_Clear(VKRCommandEncoder *enc, uint32 flags, const float color[4],
                             float depth, uint32 stencil, uint32 numRects, const Rect *rects);
/*
 * The value a clear writes into an attachment of `svgaFormat` held in
 * `vkFormat` and read through `swizzle` (VKRSwizzle): each channel the
 * view reads from elsewhere is stored there; integer channels are clamped
 * to their bit width, NaN and subnormal values give 0.
 */
VkClearColorValue VKRCommandEncoder_ClearValue(uint32 svgaFormat, VkFormat vkFormat,
                                               uint32 swizzle, const float color[4]);

/* Drops every binding of an object that is going away (its destruction may wait). */
void VKRCommandEncoder_UnbindSurface(VKRCommandEncoder *enc, VKRSurface *surface);
void VKRCommandEncoder_UnbindView(VKRCommandEncoder *enc, VKRResourceView *view);
void VKRCommandEncoder_UnbindSampler(VKRCommandEncoder *enc, VkSampler sampler);

/* Graphics UAVs: `count` views from the pixel stage's first UAV slot. */
void VKRCommandEncoder_SetUAViews(VKRCommandEncoder *enc, uint32 count, uint32 firstSlot,
                                  VKRResourceView *const *views);
void VKRCommandEncoder_SetComputeShader(VKRCommandEncoder *enc, const VKRStageShader *shader);
/* The bytes of a stage's push-constant range (offset within it). */
void VKRCommandEncoder_SetPushConstants(VKRCommandEncoder *enc, uint32 stage, uint32 offset,
                                        uint32 size, const void *data);
/* Records one dispatch; without compute shader nothing (with a warning). */
void VKRCommandEncoder_Dispatch(VKRCommandEncoder *enc, uint32 contextId, uint32 x, uint32 y,
                                uint32 z);
/* The compute pipeline of a shader is destroyed with it (GPU done with it). */
void VKRCommandEncoder_ReleaseStageShader(VKRDevice *dev, VKRStageShader *shader);

/*
 * Stream output: the declaration (NULL: none), the four targets and their
 * offsets (all ones: append where the last capture ended). Ends transform
 * feedback; capture restarts with the next draw.
 */
void VKRCommandEncoder_SetStreamOutput(VKRCommandEncoder *enc, const VKRStreamOutput *decl,
                                       const uint16 strides[VKR_MAX_SO_TARGETS],
                                       VKRSurface *const targets[VKR_MAX_SO_TARGETS],
                                       const uint32 offsets[VKR_MAX_SO_TARGETS]);
/* Draws what stream output wrote into the buffer bound as vertex buffer 0. */
void VKRCommandEncoder_DrawAuto(VKRCommandEncoder *enc, uint32 contextId);
