/*
 * Shader objects, variant keys and shader modules of the Vulkan renderer.
 *
 * A VKRShader is one guest or internal shader, kept as its ZNGI program
 * (or as SPIR-V the shim already made). It becomes a VkShaderModule only
 * at draw time, once per distinct VKRShaderKey: a 344-byte record of
 * everything in the bound pipeline state that changes the generated code.
 * Each compilation is a VKRShaderVariant on the shader's list, found or
 * made by VKRShaderTranslateZNGIToSPIRV.
 *
 * How the draw path uses this, per pipeline bind:
 *   1. zero a VKRShaderPushState;
 *   2. fill a VKRShaderDrawState from the shim context and the bound views
 *      (and a VKRShaderTargetState for the pixel stage);
 *   3. build each stage's key in the order VS, HS, DS, GS, PS with the
 *      builders below (they place legacy constants in push constants while
 *      the device's budget lasts and count dynamic uniform buffers);
 *   4. VKRShaderTranslateZNGIToSPIRV per stage: the variant's module (may
 *      be VK_NULL_HANDLE when the shader could not be translated), its
 *      VKRShaderBindings (descriptor bindings of the stage's set) and, in
 *      its key, the push-constant range {pushOffset, pushSize} of the stage.
 *
 * Every stage uses its own descriptor set: VERT 0, FRAG 1, GEOM 2, HULL 3,
 * DOMA 4, COMP 0 (VKRShader_DescriptorSet).
 *
 * Render thread under glLock only. Shaders and variants come from pool
 * VulkanRenderer.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "hostops/shim/zngi2spirv.h"
#include "public/zngi.h"
#include "public/zngiScan.h"
#include "renderers/vulkan/vkrTransformFeedback.h"
#include "renderers/vulkan/vkrVulkan.h"

#include <cstddef>

struct VKRDevice;
struct Shim3DShaderSpirv;
struct ZNGISignature;

enum VKRShaderSource : uint32 {
   VKR_SHADER_SOURCE_ZNGI = 0,
   VKR_SHADER_SOURCE_SPIRV = 1,
};

/* Legacy constant files, in key and binding order; bit 4 is the extra-constants block. */
#define VKR_NUM_LEGACY_FILES 4u
#define VKR_EXTRA_CONSTANTS_FILE 4u
#define VKR_CONSTANT_FLAG_CONST 0x1u
#define VKR_CONSTANT_FLAG_CONSTSCRATCH 0x2u
#define VKR_CONSTANT_FLAG_CONSTBOOL 0x4u
#define VKR_CONSTANT_FLAG_CONSTINT 0x8u

/* Point-size modes of a key. */
#define VKR_POINT_SIZE_NONE 0u
#define VKR_POINT_SIZE_DEFAULT 1u /* emit a point size of 1.0 */
#define VKR_POINT_SIZE_SHADER 2u  /* the shader writes it */

#define VKR_NO_EMULATION_UAV 0xFFu
#define VKR_MAX_FETCHED_ATTRIBS 8u

/*
 * The device's features, limits and workarounds as the translator reads
 * them (one record per device, kept by the device).
 */
typedef ZNGI2SpirvDeviceFeatures VKRShaderDeviceInfo;

/* Vertex attributes the shader fetches itself (the encoder's list). */
struct VKRShaderFetchedAttribs {
   uint8 count;                              /* 0..8 */
   uint8 reg[VKR_MAX_FETCHED_ATTRIBS];       /* input register of each */
   uint8 buffer[VKR_MAX_FETCHED_ATTRIBS];    /* index into the distinct buffers; 8 none */
   uint8 bufferByte[VKR_MAX_FETCHED_ATTRIBS];   /* per distinct buffer: per-vertex flag */
   uint32 bufferWord[VKR_MAX_FETCHED_ATTRIBS];  /* per distinct buffer: instance step rate */
};
static_assert(sizeof(VKRShaderFetchedAttribs) == 60);
static_assert(offsetof(VKRShaderFetchedAttribs, bufferWord) == 28);

struct VKRShaderKeyVS {
   uint8 attrConversion[32]; /* per input register: 0 not fed, 1 float, 2 sint, 3 uint */
   uint32 fedMask;           /* input registers fed by the vertex layout */
   uint32 x8Mask;            /* registers whose w reads 1.0 (X8 formats read with alpha) */
   VKRShaderFetchedAttribs fetched;
};
static_assert(sizeof(VKRShaderKeyVS) == 100);

struct VKRShaderKeyPS {
   uint8 outConversion[8];   /* per render target: 0 none bound, 1 float, 2 sint, 3 uint */
   uint16 sampleMask;        /* only when the program reads the coverage mask */
   uint8 sampleInfoCount;    /* rasterizer sample count for sample-info queries */
   uint8 samplePosCount;     /* rasterizer sample count for sample-position queries */
   uint8 dualSource;
   uint8 substitutedTargets; /* targets whose view format was substituted */
   uint8 alphaOnlyTargets;   /* alpha-only formats kept in a one-channel image */
   uint8 pad;
   uint32 pointSpriteMask;   /* input registers read as point coordinates */
};
static_assert(sizeof(VKRShaderKeyPS) == 20);

struct VKRShaderKeyTess {
   uint8 zero[16];
   uint32 controlPointMask;  /* HULL control-point outputs with the DOMA control-point inputs */
   uint32 reg3031Mask;       /* HULL inputs 30 and 31 under the component-limit workaround */
   uint8 patchConstantCount; /* DOMA patch-constant input registers */
   uint8 carriedCount;       /* control-point registers carried per patch; 0 when too many */
   uint8 pad[2];
};
static_assert(sizeof(VKRShaderKeyTess) == 28);

struct VKRShaderKey {
   union {
      VKRShaderKeyVS vs;
      VKRShaderKeyPS ps;
      VKRShaderKeyTess tess;
      uint8 bytes[100];
   } head;
   uint32 srvBound[4];         /* SRV slot holds a view the program declares */
   uint32 ycbcr;               /* FRAG: SRV 0 carries a Y'CbCr conversion */
   uint32 zero0;
   uint32 srvCenterPattern[4]; /* multisampled views with the centre sample pattern */
   uint32 srvMultisampled[4];
   uint32 srvArray[4];         /* views of an array view type */
   uint32 srvPlaneUnorm[4];    /* one plane of a two-plane YUV surface read normalized */
   uint32 srvMinLod[4];        /* views that need a min-LOD clamp */
   uint16 soEntryCount;
   uint8 pointSizeMode;        /* VKR_POINT_SIZE_* */
   uint8 extraConstantsSize;   /* vec4s */
   uint8 minLodCount;
   uint8 pushMask;             /* bit f: legacy file f (4: extra constants) is a push constant */
   uint8 dynamicUniformBuffers;
   uint8 emulationUav;         /* VKR_NO_EMULATION_UAV when none */
   uint16 pushOffset;          /* bytes, into the pipeline's push-constant block */
   uint16 pushSize;            /* bytes */
   uint8 uavFormat[64];        /* low byte of each UAV slot's SVGA3D format; 0 empty */
   uint32 zero1;
   uint64 uavPartial3D;        /* views covering part of a 3D surface's depth */
   uint64 uavBound;
   uint64 uavBuffer;
   uint64 uavCounter;          /* with a counter the program uses */
   uint32 missingInputs[4];    /* bit 4 * register + component: not written by the previous stage */
   VKRStreamOutput *streamOutput;
};
static_assert(offsetof(VKRShaderKey, srvBound) == 100);
static_assert(offsetof(VKRShaderKey, ycbcr) == 116);
static_assert(offsetof(VKRShaderKey, srvCenterPattern) == 124);
static_assert(offsetof(VKRShaderKey, srvMultisampled) == 140);
static_assert(offsetof(VKRShaderKey, srvArray) == 156);
static_assert(offsetof(VKRShaderKey, srvPlaneUnorm) == 172);
static_assert(offsetof(VKRShaderKey, srvMinLod) == 188);
static_assert(offsetof(VKRShaderKey, soEntryCount) == 204);
static_assert(offsetof(VKRShaderKey, pointSizeMode) == 206);
static_assert(offsetof(VKRShaderKey, extraConstantsSize) == 207);
static_assert(offsetof(VKRShaderKey, minLodCount) == 208);
static_assert(offsetof(VKRShaderKey, pushMask) == 209);
static_assert(offsetof(VKRShaderKey, dynamicUniformBuffers) == 210);
static_assert(offsetof(VKRShaderKey, emulationUav) == 211);
static_assert(offsetof(VKRShaderKey, pushOffset) == 212);
static_assert(offsetof(VKRShaderKey, pushSize) == 214);
static_assert(offsetof(VKRShaderKey, uavFormat) == 216);
static_assert(offsetof(VKRShaderKey, uavPartial3D) == 288);
static_assert(offsetof(VKRShaderKey, uavBound) == 296);
static_assert(offsetof(VKRShaderKey, uavBuffer) == 304);
static_assert(offsetof(VKRShaderKey, uavCounter) == 312);
static_assert(offsetof(VKRShaderKey, missingInputs) == 320);
static_assert(offsetof(VKRShaderKey, streamOutput) == 336);
static_assert(sizeof(VKRShaderKey) == 344, "the variant key is 344 bytes");

/* The binding layout of one stage's descriptor set; its head is what the translator reads. */
struct VKRShaderBindings {
   ZNGI2SpirvBindingLayout layout;
   uint16 boundRegisters;      /* constant-buffer registers bound, the extra-constants one included */
   uint8 numUniformBuffers;
   uint8 extraConstantsRegister;
   uint8 hasBindings;
   uint8 usesLegacyConstants;
   uint8 pad[2];
};
static_assert(offsetof(VKRShaderBindings, boundRegisters) == 24);
static_assert(offsetof(VKRShaderBindings, numUniformBuffers) == 26);
static_assert(offsetof(VKRShaderBindings, extraConstantsRegister) == 27);
static_assert(offsetof(VKRShaderBindings, hasBindings) == 28);
static_assert(offsetof(VKRShaderBindings, usesLegacyConstants) == 29);
static_assert(sizeof(VKRShaderBindings) == 32);

struct VKRShader;

struct VKRShaderVariant {
   VKRShader *shader;
   VKRShaderKey key;           /* holds one reference on key.streamOutput */
   VkShaderModule module;      /* VK_NULL_HANDLE when the translation failed */
   VKRShaderBindings bindings;
   VKRShaderVariant *next;
   /* COMP only: made by the dispatch path, after which the module is gone. */
   VkPipeline computePipeline;
   VkPipelineLayout computeLayout;
   /* The draw path's record of the variant (made on first bind), freed with it. */
   struct VKRStageShader *stageShader;
};

struct VKRShader {
   uint32 id;
   uint32 stage;               /* ZNGIShaderKind */
   uint32 sourceKind;          /* VKRShaderSource */
   /* A private copy of the ZNGI program, or of the shim's SPIR-V and its binding slots. */
   uint32 *words;
   uint32 wordCount;
   uint8 *bindingSlots;        /* SPIR-V: slot of each binding; NULL when none */
   uint32 numBindingSlots;
   ZNGIScanInfo scan;
   uint16 dynamicCbMask;       /* constant buffers indexed dynamically (without robustBufferAccess2) */
   uint8 inputRegCount;
   uint8 outputRegCount;
   uint8 samplerSlotCount;
   uint8 srvSlotCount;
   uint8 uavSlotCount;
   uint8 samplerCount;         /* samplers used without a relative index */
   uint8 cbCount;              /* declared constant buffers */
   uint8 imageSrvCount;
   uint8 bufferSrvCount;
   uint8 uav3DCount;
   uint8 legacyConstants;      /* VKR_CONSTANT_FLAG_* */
   uint8 fragOutputMask;       /* FRAG: render targets written */
   uint8 outputPrimitive;      /* GEOM: 0 points, 1 line strip, 2 triangle strip; DOMA: 1 lines, 2 */
   uint8 writesViewportIndex;
   uint8 writesPointSize;
   uint8 streamCount;
   uint8 refused;              /* the device cannot run it: every variant stays without module */
   uint32 fragGenericInputs;   /* FRAG: input registers with GENERIC components */
   uint32 hullSignature[4];    /* HULL: 128 bits, register * 4 + component */
   VKRShaderVariant *variants;
   /* Kept here by the descriptor code: the set layout of a shader without immutable sampler. */
   VkDescriptorSetLayout setLayout;
};

/* Running placement of push constants and dynamic uniform buffers over one pipeline. */
struct VKRShaderPushState {
   uint32 used;                /* push-constant bytes placed so far */
   uint32 dynamicUniformBuffers;
};

/* What one stage's bound views tell its key (filled by the draw path). */
struct VKRShaderStageViews {
   uint32 srvBound[4];
   uint32 srvBuffer[4];        /* the view is a buffer view */
   uint32 srvCenterPattern[4];
   uint32 srvMultisampled[4];
   uint32 srvArray[4];
   uint32 srvPlaneUnorm[4];
   uint32 srvMinLod[4];
   uint8 srv0Ycbcr;            /* the view in slot 0 carries a Y'CbCr conversion */
};

/* The UAVs a stage sees, in key slot space (slot i = table entry i - the first UAV slot). */
struct VKRShaderUAVs {
   uint8 format[64];           /* low byte of the SVGA3D format; 0 empty */
   uint64 bound;
   uint64 buffer;
   uint64 partial3D;
   uint64 counter;             /* views with a counter */
};

/*
 * The shim context's state that shader keys read, as the draw path sees it
 * at a pipeline bind.
 */
struct VKRShaderDrawState {
   const VKRShader *shaders[6];   /* bound per stage kind; NULL none */
   VKRShaderStageViews views[6];
   VKRShaderUAVs graphicsUAVs;
   VKRShaderUAVs computeUAVs;
   uint32 topology;               /* SVGA3D primitive type */
   uint8 fillMode;                /* 1 point, 2 wireframe, 3 solid */
   uint8 pointSprites;
   uint8 rasterSampleCount;       /* the larger of the rasterizer's and the targets' */
   uint8 alphaToCoverage;         /* of the bound blend state */
   uint8 dualSource;              /* of the bound blend state, render target 0 */
   uint16 sampleMask;             /* the context's sample mask */
   VKRStreamOutput *streamOutput; /* NULL when none is bound */
};

/* The encoder's render-target state that a pixel key reads. */
struct VKRShaderTargetState {
   uint8 conversion[8];           /* numeric class of each target view's format; 0 none */
   uint8 substituted;
   uint8 alphaOnly;
   uint8 centerPattern;           /* a target uses the centre sample pattern */
};

/* The descriptor set number of a stage kind. */
uint32 VKRShader_DescriptorSet(uint32 stage);

/* ------------------------------------------------------------------------
 * Shader objects.
 */

/*
 * A new shader from a ZNGI program (copied) with its guest signature (may
 * be NULL). A program with more constant buffers than the device allows
 * per stage is kept but refused (warning; its variants get no module).
 */
VKRShader *VKRShader_CreateFromZNGI(VKRDevice *dev, uint32 stage, uint32 id,
                                    const ZNGIProgram *program,
                                    const ZNGIGuestSignature *signature);
/* A new shader from the shim's SPIR-V record (copied). */
VKRShader *VKRShader_CreateFromSPIRV(VKRDevice *dev, uint32 stage, uint32 id,
                                     const Shim3DShaderSpirv *desc,
                                     const ZNGIGuestSignature *signature);
/* Frees the shader and its variants; NULL is accepted. The GPU must be done with it. */
void VKRShader_Destroy(VKRDevice *dev, VKRShader *shader);

/* ------------------------------------------------------------------------
 * Variant keys. Each graphics builder zero-fills the key first.
 */

void VKRShader_BuildVSKey(const VKRShader *vs, const VKRShader *next,
                          const VKRShaderDrawState *state, const uint8 conversions[32],
                          uint32 fedMask, uint32 x8Mask, uint32 pointSizeMode,
                          int32 emulationSlot, const VKRShaderFetchedAttribs *fetched,
                          VKRShaderPushState *push, VKRShaderKey *key);
void VKRShader_BuildHSKey(const VKRShader *hs, const VKRShader *ds,
                          const VKRShaderDrawState *state, uint32 pointSizeMode,
                          VKRShaderPushState *push, VKRShaderKey *key);
void VKRShader_BuildDSKey(const VKRShader *ds, const VKRShaderVariant *hsVariant,
                          const VKRShader *next, const VKRShaderDrawState *state,
                          uint32 pointSizeMode, VKRShaderPushState *push, VKRShaderKey *key);
void VKRShader_BuildGSKey(const VKRShader *gs, const VKRShader *ps,
                          const VKRShaderDrawState *state, uint32 pointSizeMode,
                          VKRShaderPushState *push, int32 emulationSlot, VKRShaderKey *key);
void VKRShader_BuildPSKey(const VKRShader *ps, const VKRShader *prev,
                          const VKRShaderDrawState *state, const VKRShaderTargetState *targets,
                          VKRShaderPushState *push, VKRShaderKey *key);
/* Compute: its own zeroed push state. */
void VKRShader_BuildCSKey(const VKRShader *cs, const VKRShaderDrawState *state,
                          VKRShaderKey *key);
/* Keys of the renderer's own shaders (no push state). */
void VKRShader_BuildBlitVSKey(const VKRShader *shader, VKRShaderKey *key);
void VKRShader_BuildBlitPSKey(const VKRShader *shader, VKRShaderKey *key);
/* Marks the inputs of `shader` that `prev` does not write as missing (read as 0). */
void VKRShader_LinkInputs(const VKRShader *prev, const VKRShader *shader, VKRShaderKey *key);
void VKRShader_BuildPassThroughHSKey(const VKRShader *shader, VKRShaderKey *key);
void VKRShader_BuildNullDSKey(const VKRShader *shader, VKRShaderKey *key);

/*
 * Extra-constants block: the vec4 offset of section 0 (constant-buffer
 * sizes), 1 (min-LOD clamps) or 2 (partial 3D UAVs), or -1 when the
 * section is absent; selector 3 gives the total size.
 */
int32 VKRShader_ExtraConstantsOffset(const VKRShader *shader, const VKRShaderKey *key,
                                     uint32 selector);

/* ------------------------------------------------------------------------
 * Variants and modules.
 */

/* The variant of `key`, made (translated and loaded) on a miss; never NULL. */
VKRShaderVariant *VKRShaderTranslateZNGIToSPIRV(VKRDevice *dev, VKRShader *shader,
                                                const VKRShaderKey *key);
/*
 * The SPIR-V words of a variant as its module was made from them
 * (malloc'ed, the caller frees them); 0 words when the translation failed.
 */
SpirvWords VKRShaderVariant_Translate(VKRDevice *dev, const VKRShaderVariant *variant);
/*
 * The section's vec4 offset in the extra-constants block as the encoder
 * fills it, or -1 (also for every section when the block got no binding).
 */
int32 VKRShaderVariant_ExtraConstantsOffset(const VKRShaderVariant *variant, uint32 section);
/*
 * Byte offset of legacy file `file` (0..3, 4 extra constants) inside the
 * pipeline's push-constant block, or -1 when that file is not pushed.
 */
int32 VKRShaderVariant_PushConstantOffset(const VKRShaderVariant *variant, uint32 file);
/* Drops the variant (its module or compute pipeline, its stream-output reference). */
void VKRShaderVariant_Destroy(VKRDevice *dev, VKRShaderVariant *variant);

/* The device's translation options (built once at device creation, freed by the caller). */
VKRShaderDeviceInfo *VKRShader_CreateDeviceInfo(const VKRDevice *dev);

/* ------------------------------------------------------------------------
 * Shim-backend slots (DefineShader, DefineShaderSPIRV, DestroyShader,
 * DXDestroyStreamOutput). The shim's signature record is the program's own
 * output list, which adds nothing to its scan; it is not read. A destroyed
 * shader goes when the command buffer current at its destruction retires.
 */
void VKRRenderOps_ShimDefineShader(uint32 stage, uint32 shaderId, const uint32 *program,
                                   const ZNGISignature *signature);
void VKRRenderOps_ShimDefineShaderSPIRV(uint32 stage, uint32 shaderId,
                                        const Shim3DShaderSpirv *desc, void *extra);
void VKRRenderOps_ShimDestroyShader(uint32 shaderId);
void VKRRenderOps_ShimDXDestroyStreamOutput(VKRTransformFeedback *so);
