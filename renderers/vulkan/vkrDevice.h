/*
 * The Vulkan device of the renderer: instance, validation messages, the
 * choice of the physical device, the logical device with its features,
 * limits and fixed objects, and the device's diagnostic logs.
 *
 * One VKRDevice exists while the Vulkan renderer runs (VKRenderer.device).
 * It is created and destroyed on the thread that powers the renderer on,
 * holding glLock, with qelLock taken for the whole creation or destruction.
 * After creation its properties, flags and derived fields never change.
 *
 * The files of the device: vkrDevice.cpp (creation, destruction, the
 * device's own objects), vkrDeviceChoice.cpp, vkrDeviceInstance.cpp,
 * vkrDeviceMessages.cpp, vkrDeviceCaps.cpp, vkrDeviceFlush.cpp,
 * vkrDeviceLost.cpp, vkrDeviceAux.cpp and vkrDeviceLog.cpp; each sub-record
 * of VKRDevice names the one file that writes it.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "base/vthread.h"
#include "renderers/vulkan/vkrCommandMemory.h"
#include "renderers/vulkan/vkrVulkan.h"

/* One byte per optional device (or instance) extension that was enabled. */
struct VKRDeviceExtensions {
   uint8 formats4444;
   uint8 debugMarkers;
   uint8 debugMessenger;
   uint8 customBorderColor;
   uint8 debugUtils;
   uint8 depthClipEnable;
   uint8 extendedDynamicState;
   uint8 lineRasterization;
   uint8 loadStoreOpNone;
   uint8 memoryBudget;
   uint8 nonSeamlessCubeMap;
   uint8 primitiveTopologyListRestart;
   uint8 provokingVertex;
   uint8 robustness2;
   uint8 sampleLocations;
   uint8 shaderAtomicFloat;
   uint8 shaderDemoteToHelperInvocation;
   uint8 texelBufferAlignment;
   uint8 transformFeedback;
   uint8 vertexAttributeDivisor;
   uint8 ycbcrImageArrays;
   uint8 createRenderpass2;
   uint8 depthStencilResolve;
   uint8 dynamicRendering;
   uint8 externalFenceFd;
   uint8 externalMemoryFd;
   uint8 externalSemaphoreFd;
   uint8 imageFormatList;
   uint8 maintenance4;
   uint8 maintenance5;
   uint8 samplerYcbcrConversion;
   uint8 shaderDrawParameters;
   uint8 shaderFloatControls;
   uint8 surface;
   uint8 swapchain;
   uint8 nvFramebufferMixedSamples;
   uint8 amdMixedAttachmentSamples;
   uint8 shaderViewportIndexLayer;
};
static_assert(sizeof(VKRDeviceExtensions) == 38);

#define VKR_MESSAGE_LOG_CODES 16u

/*
 * The repeat filter's record of one owner (the device, or one context):
 * entry i holds a 60-bit message code in bits 4..63 and its repeat count
 * in bits 0..3.
 */
struct VKRValidationMessageLog {
   uint32 numCodes;   /* distinct codes seen, at most 16 */
   uint32 numPrinted; /* messages printed for this owner */
   uint64 codes[VKR_MESSAGE_LOG_CODES];
};

/* Limits of the validation-message filter. */
#define VKR_MESSAGE_MAX_REPEATS 5u
#define VKR_MESSAGE_MAX_PER_LOG 32u
#define VKR_MESSAGE_MAX_PER_DEVICE 300u
#define VKR_MESSAGE_VERBOSE_LEVEL 9

/* Maintenance-5 feature record (not in every Vulkan header). */
#define VKR_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_5_FEATURES ((VkStructureType)1000470000)
struct VKRPhysicalDeviceMaintenance5Features {
   VkStructureType sType;
   void *pNext;
   VkBool32 maintenance5;
};

#define VKR_MAX_PHYSICAL_DEVICES 16u
#define VKR_MAX_NAMES 64u
#define VKR_NUM_QUERY_POOLS 7u
#define VKR_QUERY_POOL_SIZE 4096u
#define VKR_NUM_FLUSH_SLOTS 32u
#define VKR_NUM_DESCRIPTOR_TYPES 11u

#define VKR_NUM_YCBCR_CONVERSIONS 12u
/* The YCbCr index of a format without a conversion. */
#define VKR_YCBCR_NONE 13u
/* Resource-kind indices of shader declarations that have a placeholder view. */
#define VKR_NUM_NULL_VIEWS 13u
/* vec4 values the patch buffer holds. */
#define VKR_PATCH_BUFFER_VEC4S 4096u

struct VKRBlit;
struct VKRChangeMap;
struct VKRCommandEncoder;
struct VKRMemoryHeap;
struct ZNGI2SpirvDeviceFeatures;
struct VKRSurface;
struct VKRResourceViewCache;
struct VKRSampler;
struct VKRResourceView;

/* A list of extension or layer names built during creation. */
struct VKRNameList {
   uint32 count;
   const char *names[VKR_MAX_NAMES];
};

/*
 * What the device is: properties, features, the enabled extensions and the
 * per-driver values derived from them. Filled during creation by
 * vkrDeviceCaps.cpp and never written afterwards; every reader may rely on
 * it staying put.
 */
struct VKRDeviceCaps {
   VkPhysicalDeviceProperties props;
   VkPhysicalDeviceDriverProperties driverProps;
   VkPhysicalDeviceMemoryProperties2 memProps;
   VkPhysicalDeviceMemoryBudgetPropertiesEXT memBudget;
   VkPhysicalDeviceFeatures2 features;
   uint32 gpuArchitecture;

   /* Feature and property records of the optional extensions. */
   VkPhysicalDeviceSamplerYcbcrConversionFeatures ycbcrFeatures;
   VkPhysicalDeviceYcbcrImageArraysFeaturesEXT ycbcrImageArraysFeatures;
   VkPhysicalDeviceTransformFeedbackFeaturesEXT transformFeedbackFeatures;
   VkPhysicalDeviceTransformFeedbackPropertiesEXT transformFeedbackProps;
   VkPhysicalDeviceVertexAttributeDivisorFeaturesEXT vertexAttributeDivisorFeatures;
   VkPhysicalDeviceVertexAttributeDivisorPropertiesEXT vertexAttributeDivisorProps;
   VkPhysicalDeviceLineRasterizationFeaturesEXT lineRasterizationFeatures;
   VkPhysicalDeviceLineRasterizationPropertiesEXT lineRasterizationProps;
   VkPhysicalDevicePrimitiveTopologyListRestartFeaturesEXT topologyListRestartFeatures;
   VkPhysicalDeviceProvokingVertexFeaturesEXT provokingVertexFeatures;
   VkPhysicalDeviceProvokingVertexPropertiesEXT provokingVertexProps;
   VkPhysicalDeviceCustomBorderColorFeaturesEXT customBorderColorFeatures;
   VkPhysicalDeviceCustomBorderColorPropertiesEXT customBorderColorProps;
   VkPhysicalDeviceDepthClipEnableFeaturesEXT depthClipEnableFeatures;
   VkPhysicalDeviceFloatControlsProperties floatControlsProps;
   VkPhysicalDeviceRobustness2FeaturesEXT robustness2Features;
   VkPhysicalDeviceRobustness2PropertiesEXT robustness2Props;
   VkPhysicalDeviceSampleLocationsPropertiesEXT sampleLocationsProps;
   VkPhysicalDeviceShaderAtomicFloatFeaturesEXT shaderAtomicFloatFeatures;
   VkPhysicalDeviceShaderDemoteToHelperInvocationFeaturesEXT demoteFeatures;
   VkPhysicalDeviceExtendedDynamicStateFeaturesEXT extendedDynamicStateFeatures;
   VkPhysicalDeviceTexelBufferAlignmentFeaturesEXT texelBufferAlignmentFeatures;
   VkPhysicalDeviceTexelBufferAlignmentPropertiesEXT texelBufferAlignmentProps;
   VkPhysicalDevice4444FormatsFeaturesEXT formats4444Features;
   VkPhysicalDeviceMaintenance4Features maintenance4Features;
   VKRPhysicalDeviceMaintenance5Features maintenance5Features;
   VkPhysicalDeviceDynamicRenderingFeatures dynamicRenderingFeatures;
   VkPhysicalDeviceNonSeamlessCubeMapFeaturesEXT nonSeamlessCubeMapFeatures;
   VkPhysicalDeviceIDProperties idProps;

   int32 queueFamily;
   VKRDeviceExtensions ext;

   /* Driver kinds, from the driver id. */
   uint8 isNvidia;
   uint8 isIntel;
   uint8 isQualcomm;
   uint8 isAmd;
   uint8 isAmdProprietary;
   uint8 isRadv;
   uint8 isLlvmpipe;

   uint16 uniformTexelBufferAlignment;
   uint16 storageTexelBufferAlignment;

   /* Copies of queried features. */
   uint8 depthClipEnabled;
   uint8 shaderFloat64;
   uint8 shaderInt64;
   uint8 shaderResourceMinLod;
   uint8 shaderImageFloat32Atomics;

   /* Workarounds and per-driver values. */
   float depthBiasScale[2];
   float smoothLineWidthBias;
   uint8 intelExtraSync;
   uint8 miscInstructionWorkaround[2];
   uint8 amdLineMode;
   uint8 isAmdCopy;
   uint8 nvidiaDriverRangeWorkaround;
   uint8 noSscaledVertexFormat;
   /* Row 0 plain lines, row 1 stippled; entries VkLineRasterizationModeEXT. */
   uint32 lineModes[2][3];
   uint32 maxPushConstantsSize;
   uint64 minBufferMemoryAlignment;

   /* External memory and semaphores. */
   VkExternalMemoryProperties externalMemoryProps;
   uint32 externalMemoryHandleType; /* 0 none, 1 opaque descriptor */
   VkExternalSemaphoreProperties syncFdSemaphoreProps;
   Bool syncFdSemaphores;
   /* Fences are reported through exported flush semaphores. */
   Bool fenceNotify;
};

/* Why a device stopped taking work (VKRDevice_MarkLost). */
enum VKRLostReason : uint32 {
   VKR_LOST_NONE = 0,
   VKR_LOST_DEVICE_LOST,   /* a wait or a query read reported VK_ERROR_DEVICE_LOST */
   VKR_LOST_FENCE_TIMEOUT, /* a fence wait timed out */
   VKR_LOST_CALL_FAILED,   /* a checked call (VKR_CHECK, the submission) reported it */
   VKR_LOST_ABANDONED,     /* the exit was asked for while the device was busy */
};

/*
 * The sticky lost state, written by VKRDevice_MarkLost only (vkrDeviceLost.cpp).
 */
struct VKRDeviceSubmitState {
   /* Set when the device is lost; nothing is submitted or waited for then. */
   Bool lost;
   /*
    * Set with lost when the host asked for the exit while the device was
    * still busy: its work is left unfinished, and its objects (which that
    * work may still read) are left to the end of the process.
    */
   Bool abandoned;
   /* What made the device lost first, and where (for a debugger or a core file). */
   VKRLostReason lostReason;
   const char *lostFile;
   int lostLine;
};

/*
 * The flush semaphores of the fence path (vkrDeviceFlush.cpp writes them):
 * a slot is taken by a flush that signals its semaphore, and freed when the
 * submission retires. flushSeq is all-ones and flushFds -1 while a slot is free.
 */
struct VKRDeviceFlushSlots {
   VkSemaphore flushSemaphores[VKR_NUM_FLUSH_SLOTS];
   uint64 flushSeq[VKR_NUM_FLUSH_SLOTS];
   int32 flushFds[VKR_NUM_FLUSH_SLOTS];
   uint32 flushBusy; /* bit i: slot i in use */
};

/*
 * The GPU memory side (vkrMemory.cpp writes it): the heaps per memory type
 * and the counters the diagnostic logs print.
 */
struct VKRDeviceMemoryStats {
   VKRMemoryHeap *heaps[VK_MAX_MEMORY_TYPES];
   uint32 heapsAllocated;
   uint32 logicalAllocCount;
   uint32 logicalAllocCountMax;
   uint64 logicalBytes;
   uint64 logicalBytesMax;
   uint32 physicalAllocCount;
   uint32 physicalAllocCountMax;
   uint64 physicalBytes;
   uint64 physicalBytesMax;
   uint32 externalAllocCount;
   uint32 dedicatedAllocCount;
};

/* Descriptors allocated per descriptor type (vkrDescriptors.cpp counts them). */
struct VKRDeviceDescriptorStats {
   uint32 descriptorsUsed[VKR_NUM_DESCRIPTOR_TYPES];
};

/* The instance and the chosen physical device (vkrDeviceInstance.cpp writes them). */
struct VKRDeviceInstance {
   VkInstance instance;
   VkPhysicalDevice physDevice;
   /* The instance is destroyed only on this thread. */
   VThreadID createThread;
};

/*
 * The queue and the pools its work comes from, made with the device and
 * released with it (vkrDevice.cpp writes them).
 */
struct VKRDeviceQueues {
   VkQueue queue;
   VkCommandPool cmdPool;
   /*
    * The host memory of cmdPool's commands: VK.allocator when the driver's
    * allocations are charged to the pooled manager, else cmdMemory, which
    * keeps freed blocks for reuse.
    */
   const VkAllocationCallbacks *cmdPoolAllocator;
   VKRCommandMemory cmdMemory;
   /* 0 occlusion, 1 pipeline statistics, 2 timestamp, 3 transform-feedback stream. */
   VkQueryPool queryPools[VKR_NUM_QUERY_POOLS];
};

/* What the draw path keeps between draws (vkrDraw.cpp writes it). */
struct VKRDeviceDrawState {
   /* The viewport count, 1 or 16. */
   uint32 viewportCount;
   /* The topology last set (SVGA3D), the pixel shader's colour-output mask, the
    * depth view's flags and kind, and the rasterization flags of the last draw. */
   uint32 drawTopology;
   uint8 drawColorMask;
   uint8 drawDepthFlags;
   uint8 drawFloatDepth;
   uint8 drawLines;
   uint8 drawDiscard;
   /* Every bound stage has a module: draws may be recorded. */
   uint8 drawShadersUsable;
   /* The bound stages can draw the topology last set. */
   uint8 drawTopologyUsable;
   /* The element layout or a stride last set is beyond the device's limits. */
   uint8 drawVertexInputBeyondLimits;
};

/* The sampler budget and the default sampler (vkrSampler.cpp writes them). */
struct VKRDeviceSamplers {
   /* Custom-border-colour samplers that may still be created. */
   uint32 customBorderColorSamplersLeft;
   /* Live sampler objects (those sharing the default sampler included). */
   uint32 liveSamplerCount;
   /* Made with the device; past the sampler limit new samplers share it. */
   VKRSampler *defaultSampler;
};

/* The validation messages (vkrDeviceMessages.cpp writes them). */
struct VKRDeviceMessages {
   VkDebugUtilsMessengerEXT debugCallback;
   uint64 numMessagesSuppressed;
   uint64 numMessagesPrinted;
   VKRValidationMessageLog msgLog;
};

/* Objects made on first use and kept until the device goes (vkrDeviceAux.cpp writes them). */
struct VKRDeviceAuxObjects {
   VkSamplerYcbcrConversionInfo ycbcrConversions[VKR_NUM_YCBCR_CONVERSIONS];
   VKRSurface *nullConstantBuffer;     /* 65536 bytes, zeroed, in the uniform-read usage */
   VKRSurface *nullVertexBuffer;       /* 4096 bytes, zeroed */
   VKRSurface *nullStreamOutputBuffer; /* 4 bytes */
   /* The quad blit engine (vkrBlit). */
   VKRBlit *quadBlitter;
   /* The change-map engine (vkrChangeMap). */
   VKRChangeMap *changeMapEngine;
   VKRSampler *ycbcrSamplers[VKR_NUM_YCBCR_CONVERSIONS];
   /* Placeholder surfaces and views by resource-kind index; the patch buffer. */
   VKRSurface *nullSurfaces[VKR_NUM_NULL_VIEWS];
   VKRResourceView *nullViews[VKR_NUM_NULL_VIEWS];
   /* The same of one opaque black texel, (0, 0, 0, 1). */
   VKRSurface *blackSurfaces[VKR_NUM_NULL_VIEWS];
   VKRResourceView *blackViews[VKR_NUM_NULL_VIEWS];
   VKRSurface *patchBuffer;
   VKRResourceView *patchView;
};

/*
 * The device. Each sub-record has one writing file (scripts/recordWriters.txt
 * holds it); the handles and fixed objects at the top level are written by
 * vkrDevice.cpp, which makes and releases them.
 */
struct VKRDevice {
   VkDevice device;
   VKRDeviceInstance inst;
   VKRDeviceQueues queues;
   VkDescriptorSetLayout emptyDescriptorSetLayout;

   VKRDeviceCaps caps;
   VKRDeviceSubmitState submit;
   VKRDeviceFlushSlots flush;
   VKRDeviceMemoryStats gpuMemory;
   VKRDeviceDescriptorStats descriptors;

   /* The shader translation options (VKRShader_CreateDeviceInfo). */
   ZNGI2SpirvDeviceFeatures *shaderInfo;
   /* The one command encoder, created with the device. */
   VKRCommandEncoder *encoder;
   /* Single-subresource views of the renderer's own blits. */
   VKRResourceViewCache *viewCache;

   VKRDeviceDrawState draw;
   VKRDeviceSamplers sampling;
   VKRDeviceMessages messages;
   VKRDeviceAuxObjects aux;
};

/* One row of the physical-device table of the choice. */
struct VKRPhysicalDeviceInfo {
   VkPhysicalDevice handle;
   VkPhysicalDeviceProperties props;
   VkPhysicalDeviceDriverProperties driverProps;
};

/*
 * Creates the device: instance, messenger, physical-device choice, logical
 * device and its objects. glLock must be held; qelLock is taken for the
 * whole creation. NULL (after the failure's message) on failure.
 */
VKRDevice *VKRDevice_Create(void);
/* Releases everything; copes with any partly built device. */
void VKRDevice_Destroy(VKRDevice *dev);

/*
 * The one writer of the sticky lost state; the first loss is kept, later
 * calls do nothing. `what` is the wait's text ("device lost", "fence
 * timeout") or, for VKR_LOST_CALL_FAILED, the call as written, logged as
 * "Vulkan Renderer: <what> call failed, result = 0xfffffffc". Unless the
 * device is abandoned, the loss is fatal (Panic) without the setting
 * "qel.vk.postLostRenderer"; with it the renderer is reported lost once.
 * From then on no object of the device is released
 * (VKRVulkan_KeepDeviceObjects): work it never finished may use them.
 */
void VKRDevice_MarkLost(VKRDevice *dev, VKRLostReason reason, const char *what,
                        const char *file, int line);
#define VKR_DEVICE_LOST(dev, reason, what) \
   VKRDevice_MarkLost((dev), (reason), (what), __FILE__, __LINE__)

/* Appends `name` to `layers` when the instance layer exists. */
Bool VKRDevice_AddLayer(const char *name, VKRNameList *layers);
/* Appends `name` to `enabled` when it is among `available`; logs `reason` otherwise. */
Bool VKRDevice_RequireExtension(const char *name, const char *reason,
                                const VkExtensionProperties *available, uint32 numAvailable,
                                VKRNameList *enabled);
/* Always TRUE; logs a note for a GPU outside the tested range. */
Bool VKRDevice_IsGPUSupported(const VkPhysicalDeviceProperties *props, VkDriverId driverId);

/*
 * The choice of the physical device among `count` (at most 16) enumerated
 * devices, by the configuration keys, vendor and driver rules and fixed
 * tie-breaks. `presentMask` has bit i set when device i can present.
 * Returns the index, or -1 for none. Also logs the device list.
 */
int32 VKRDevice_ChoosePhysicalDevice(const VKRPhysicalDeviceInfo *devices, uint32 count,
                                     uint32 presentMask);

/* The messenger callback: filters and prints validation messages. */
VKAPI_ATTR VkBool32 VKAPI_CALL
VKRDevice_DebugMessageCallback(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                               VkDebugUtilsMessageTypeFlagsEXT types,
                               const VkDebugUtilsMessengerCallbackDataEXT *data,
                               void *userData);

/*
 * The per-driver properties that follow from the driver kind, driver
 * version, line features and configuration alone: depth-bias scales, the
 * Intel extra synchronisation, the instruction and line workarounds, line
 * modes, push-constant size and buffer alignment.
 */
void VKRDevice_SetupDriverProperties(VKRDevice *dev);

/* A pool of 4096 queries of `type` (all eleven statistics for pipeline statistics). */
VkQueryPool VKRDevice_CreateQueryPool(VKRDevice *dev, VkQueryType type);

/* Diagnostic logs: limits, features and extensions of VKRenderer's device, memory, statistics. */
void VKRDevice_LogProperties(void);
void VKRDevice_LogMemoryProperties(const VKRDevice *dev);
void VKRDevice_LogMemoryStats(const VKRDevice *dev);

/*
 * Makes CPU writes to [offset, offset + size) of a host-visible mapping
 * visible to the device, or device writes visible to the CPU. Coherent
 * memory needs nothing; otherwise the range is widened to whole
 * nonCoherentAtomSize atoms. A failure is fatal.
 */
void VKRDevice_FlushMappedRange(const VKRDevice *dev, VkDeviceMemory memory, VkDeviceSize offset,
                                VkDeviceSize size, VkMemoryPropertyFlags propertyFlags);
void VKRDevice_InvalidateMappedRange(const VKRDevice *dev, VkDeviceMemory memory,
                                     VkDeviceSize offset, VkDeviceSize size,
                                     VkMemoryPropertyFlags propertyFlags);
/* The atom-aligned range covering [offset, offset + size). */
VkMappedMemoryRange VKRDevice_AtomRange(const VKRDevice *dev, VkDeviceMemory memory,
                                        VkDeviceSize offset, VkDeviceSize size);

/* ------------------------------------------------------------------------
 * Auxiliary objects and queries of the device, made on first use.
 */

/* Linear | optimal tiling features of `format`, with the Intel YCbCr correction. */
VkFormatFeatureFlags VKRDevice_GetFormatFeatures(const VKRDevice *dev, VkFormat format);
/*
 * The YCbCr conversion index (0 to 11) of an SVGA3D video format, odd for
 * linear chroma filtering (`linear` 0 or 1), or VKR_YCBCR_NONE.
 */
uint32 VKRDevice_GetYcbcrIndex(uint32 svgaFormat, uint32 linear);
/*
 * The conversion info of `index`, ready to chain into a view or sampler,
 * created on first use; the Vulkan format and its features come back
 * through the out arguments. Without the sampler YCbCr conversion feature
 * the entry has no conversion. NULL for an index above 11.
 */
const VkSamplerYcbcrConversionInfo *VKRDevice_GetYcbcrConversion(VKRDevice *dev, uint32 index,
                                                                  VkFormat *format,
                                                                  VkFormatFeatureFlags *features);
/* An internal buffer surface (no surface id) of `size` bytes with the render-ops bind flags. */
VKRSurface *VKRDevice_CreateInternalBuffer(VKRDevice *dev, uint32 bindFlags, uint32 size);
/* Placeholder buffers bound where the guest bound nothing. */
/* The quad blit engine, made on the first call. */
VKRBlit *VKRDevice_GetQuadBlitter(VKRDevice *dev);
/* The change-map engine, made on the first call. */
VKRChangeMap *VKRDevice_GetChangeMapEngine(VKRDevice *dev);
VKRSurface *VKRDevice_GetNullConstantBuffer(VKRDevice *dev);
VKRSurface *VKRDevice_GetNullVertexBuffer(VKRDevice *dev);
VKRSurface *VKRDevice_GetNullStreamOutputBuffer(VKRDevice *dev);
/* The default sampler's VkSampler (which must exist). */
VkSampler VKRDevice_GetDefaultVkSampler(const VKRDevice *dev);
/* The immutable sampler of Y'CbCr conversion `index` (0 to 11), made on first use. */
VKRSampler *VKRDevice_GetYcbcrSampler(VKRDevice *dev, uint32 index);
/* The placeholder shader-resource view of a resource-kind index (0 to 12): it reads zeros. */
VKRResourceView *VKRDevice_GetNullView(VKRDevice *dev, uint32 kind);
/* The view of a resource-kind index (0 to 12) that reads opaque black, (0, 0, 0, 1). */
VKRResourceView *VKRDevice_GetOpaqueBlackView(VKRDevice *dev, uint32 kind);
/* The unordered-access view of the 4096 vec4 patch buffer; more than that is logged. */
VKRResourceView *VKRDevice_GetPatchBufferView(VKRDevice *dev, uint32 vec4Count);
/* The query pool for an SVGA3D query type (0 to 15). */
VkQueryPool VKRDevice_GetQueryPool(const VKRDevice *dev, uint32 svgaQueryType);
/* Releases the objects made on first use (device teardown). */
void VKRDevice_DestroyAuxObjects(VKRDevice *dev);

/* ------------------------------------------------------------------------
 * The flush semaphores of the fence path (vkrDeviceFlush.cpp).
 */

/* Every slot free, no semaphore, no descriptor. */
void VKRDevice_InitFlushSlots(VKRDevice *dev);
/*
 * Submits the pending work signalling the semaphore of a free slot (after a
 * flush and sync when none is free) and watches its exported descriptor.
 * Returns the submission's sequence number.
 */
uint64 VKRDevice_FlushWithSemaphore(VKRDevice *dev);
/* Frees the slots whose submission is complete with `seq` (the encoder's retirement). */
void VKRDevice_ReleaseFlushSlots(VKRDevice *dev, uint64 seq);
/* Releases every slot's semaphore and descriptor (device teardown). */
void VKRDevice_DestroyFlushSlots(VKRDevice *dev);
/* Poll-loop callback of an exported flush-semaphore descriptor; `slot` is the client data. */
void VKRDevice_FlushSemaphoreReady(void *slot);
