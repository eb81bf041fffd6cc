/*
 * The command encoder: the device's one recorder of Vulkan commands.
 *
 * Every command of the renderer goes into one "current" primary command
 * buffer; nothing is submitted per draw. A flush submits it under a 64-bit
 * sequence number (the first is 1) and one VkFence; the completion of GPU
 * work on any object is the completion of a sequence number, answered by
 * comparing with completedSeq. At most 32 buffers are in flight; the 32nd
 * submission in a row drains them all.
 *
 * A VKRCommandBuffer cycles free -> current (begun) -> submitted -> retired
 * (reset) -> free; records are recycled, never freed before the encoder.
 * Objects the GPU may still use are appended to the deferred lists of the
 * buffer of their last use (VKRCommandEncoder_GetBufferForSeq) and
 * destroyed when that buffer retires.
 *
 * Every wait names a VKRSyncReason, counted in syncCount.
 *
 * svga thread under glLock (device creation and teardown: the qel thread
 * with glLock); the encoder takes no lock.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/shim3dContext.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrCommandEncoderState.h"
#include "renderers/vulkan/vkrPipeline.h"
#include "renderers/vulkan/vkrStage.h"
#include "public/qelStatsInfo.h"
#include "renderers/vulkan/vkrUploadMgr.h"

struct VKRSurface;
struct VKRSampler;
struct VKRShader;
struct VKRResourceView;
struct VKRQueryState;
struct VKRDescriptorManager;
struct LRUCache;

#define VKR_MAX_SUBMITTED 32u

/* Why a caller waits for the GPU; indexes the encoder's submission.syncCount. */
enum VKRSyncReason {
   VKR_Sync_InternalVB = 0,
   VKR_Sync_InternalCB = 1,
   VKR_Sync_CopySrcSurface = 2,
   VKR_Sync_CopyDstSurface = 3,
   VKR_Sync_ZeroSurface = 4,
   VKR_Sync_Debug = 5,
   VKR_Sync_Descriptors = 6,
   VKR_Sync_DestroySurface = 7,
   VKR_Sync_Finish = 8,
   VKR_Sync_GenMipmap = 9,
   VKR_Sync_MapSurfaceRead = 10,
   VKR_Sync_MapSurfaceWrite = 11,
   VKR_Sync_MaxPipelines = 12,
   VKR_Sync_QEL = 13,
   VKR_Sync_QEL_FLUSH_SEMAPHORE = 14,
   VKR_Sync_Present = 15,
   VKR_Sync_Query = 16,
   VKR_Sync_SoState = 17,
   VKR_Sync_StagingMemoryFull = 18,
   VKR_Sync_StructCount = 19,
   VKR_Sync_EmulatedView = 20,
   VKR_Sync_Workaround = 21,
   VKR_Sync_DeletePipelines = 22,
   VKR_Sync_Count = 23,
};

/* The names the statistics build times each wait under. */
const char *VKRCommandEncoder_SyncReasonName(VKRSyncReason reason);

/* A grow-only array in pool VulkanRenderer; its storage is kept when emptied. */
template <typename T>
struct VKRObjectList {
   T *items;
   uint32 count;
   uint32 capacity;
};

/* A surface whose destruction waits for a buffer, with the bytes it counts in tempBytes. */
struct VKRDeferredSurface {
   VKRSurface *surface;
   uint64 bytes;
};

struct VKRCommandBuffer {
   VKRCommandBuffer *next; /* links of the submitted or free list */
   VKRCommandBuffer *prev;
   VkCommandBuffer cmdBuffer;
   VkFence vkFence;        /* signalled by the submission, reset at retirement */
   uint64 seq;             /* of this use of the buffer */
   /* Destroyed when the buffer retires. */
   VKRObjectList<VkFramebuffer> framebuffers;
   VKRObjectList<VKRSampler *> samplers;
   VKRObjectList<VKRDeferredSurface> tempSurfaces;
   VKRObjectList<VKRShader *> shaders;
   VKRObjectList<VKRResourceView *> views;
   /* Render passes evicted from the cache while this buffer could still name them. */
   VKRObjectList<VkRenderPass> renderPasses;
   /* End offset in the staging ring used by this buffer; 0 = none. */
   uint32 stagingEnd;
};

/* Counters of the statistics build (written only). */
struct VKRCommandEncoderStats {
   uint32 numCommandBuffers;
   uint32 numFramebuffers;
   uint32 numDescriptorPoolResets;
   uint32 numRenderpassCacheHits;
   uint32 numRenderpassCacheMisses;
   uint32 numFramebufferChanges;
   uint32 numPipelineCacheHits;
   uint32 numPipelineCacheMisses;
   uint32 numDraws;
   uint32 numClears;
};

/*
 * Counts one event in the encoder's record and, in the statistics build,
 * in the registry as "VKR_CommandEncoder_" + field.
 */
#define VKR_ENCODER_NUM_COUNTS (sizeof(VKRCommandEncoderStats) / sizeof(uint32))
QELSTAT_DECLARE_COUNTER_ARRAY(EncoderCount, VKR_ENCODER_NUM_COUNTS);
#define VKR_ENCODER_COUNT(enc, field) \
   ((enc)->counts.field++, QELSTAT_INC_AT(EncoderCount, offsetof(VKRCommandEncoderStats, field) / 4))

#define VKR_NUM_INTERNAL_CBS 50u
#define VKR_INTERNAL_CB_SIZE 262144u
/* Buffers with host-copy bytes waiting for the end of the render pass. */
#define VKR_MAX_HOST_COPY_PENDING 8u

/* Dynamic-dirty bits; a new command buffer inherits none of these states. */
#define VKR_DYNAMIC_ALL 0x7ffu

/*
 * The encoder's record is one record in sub-records, each written by one
 * module (scripts/recordWriters.txt names them; scripts/checkWriters.py
 * holds the tree to it). Any module may read them.
 */

/* Command buffers, their numbers and their rings (vkrCommandEncoder.cpp). */
struct VKREncoderSubmission {
   uint64 nextSeq;         /* the number the next new buffer receives; starts at 1 */
   uint64 completedSeq;    /* highest number known complete */
   uint64 tempBytes;       /* bytes of destroyed surfaces waiting in deferred lists */
   uint32 numSubmitted;
   VKRCommandBuffer *submitted; /* circular, oldest first */
   VKRCommandBuffer *free;      /* circular */
   VKRCommandBuffer *current;   /* being recorded, or NULL */
   /*
    * Buffers retired after the device was lost or abandoned: the device may
    * still be executing them, so they are never begun, reset or freed
    * again; process exit reclaims them.
    */
   VKRCommandBuffer *kept;      /* circular */
   /*
    * Pending-write flags of the shared surfaces the current buffer writes:
    * cleared at its submission, which then posts SharedSurfaceReady.
    */
   VKRObjectList<uint8 *> sharedWrites;
   uint32 syncCount[VKR_Sync_Count];
   uint32 numSubmits;      /* command buffers submitted, ever */
};

/* What is being recorded (vkrCommandEncoderState*.cpp). */
struct VKREncoderRecording {
   uint32 pendingChanges;  /* change bits reported to the shim's next draw */
   /* Recorded state that a new command buffer must emit again. */
   uint32 dynamicDirty;    /* VKR_DYNAMIC_ALL in every new buffer */
   Bool rebindAll;         /* pipelines, descriptor sets, vertex/index/stream-output buffers */
   /* Scopes a submission may not cut through. */
   Bool inRenderPass;
   Bool preparingDraw;
   Bool transformFeedbackActive;
   /* Bind flags of the surfaces written since the last descriptor refresh. */
   uint32 writtenBindFlags;
   /* The state of the next draw or dispatch (vkrCommandEncoderState.h). */
   VKRRecordedState state;
};

/* Caches of the draw path, created with the encoder (vkrCommandEncoder.cpp). */
struct VKREncoderCaches {
   LRUCache *renderPassCache;
   VKRPipelineCache pipelineCache;
   VKRDescriptorManager *descriptors;
};

/* The internal compute pipelines and what they keep (vkrCommandEncoderFill.cpp). */
struct VKREncoderMeta {
   VKRMetaPipeline fill;   /* the fill of buffer UAVs, made on first use */
   uint32 useCount;        /* views holding a fill texel-buffer view */
   /* The index clamp of indexed indirect draws and its arguments buffer, made on first use. */
   VKRMetaPipeline indexClamp;
   VKRSurface *clampedArgs;
   VkBufferView clampedArgsView;
};

/* The per-draw constants (vkrCommandEncoderConstants.cpp). */
struct VKREncoderUploads {
   /* Writes the shim's per-draw constants into internal constant buffers. */
   VKRUploadMgr uploadMgr;
   VKRSurface *internalCBs[VKR_NUM_INTERNAL_CBS];
   uint32 currentInternalCB;
};

/* Staging memory of transfers and readbacks (vkrCommandEncoderTransfer.cpp). */
struct VKREncoderStaging {
   VKRStage stage;
};

/*
 * Buffers whose host copy holds bytes the buffer has not yet (written back
 * when the render pass ends), and the count of changes to host copies the
 * shim's constant binding of each stage has seen (vkrHostCopy.cpp).
 */
struct VKREncoderHostCopies {
   VKRSurface *pending[VKR_MAX_HOST_COPY_PENDING];
   uint32 numPending;
   uint64 seq;
   uint64 seqSeen[VKR_NUM_STAGES];
};

/*
 * Guest queries and their Vulkan query slots: the state is created and
 * destroyed with the encoder (vkrCommandEncoder.cpp); vkrQuery.cpp owns
 * what it holds.
 */
struct VKREncoderQueries {
   VKRQueryState *state;
};

struct VKRCommandEncoder {
   VKRDevice *device;      /* set at creation */
   VKREncoderSubmission submission;
   VKREncoderRecording recording;
   VKREncoderCaches caches;
   VKREncoderMeta meta;
   VKREncoderUploads uploads;
   VKREncoderStaging staging;
   VKREncoderHostCopies hostCopies;
   VKREncoderQueries queries;
   VKRCommandEncoderStats counts; /* written only by VKR_ENCODER_COUNT */
};

/* Created with the device (which owns it) and destroyed with it. */
VKRCommandEncoder *VKRCommandEncoder_Create(VKRDevice *dev);
void VKRCommandEncoder_Destroy(VKRCommandEncoder *enc);

/* The current buffer; starts one when there is none. Every recording calls this first. */
VKRCommandBuffer *VKRCommandEncoder_GetEncodeBuffer(VKRCommandEncoder *enc);
/* The Vulkan command buffer of the current buffer (started when there is none). */
VkCommandBuffer VKRCommandEncoder_GetEncodeCmd(VKRCommandEncoder *enc);
/*
 * The buffer that holds or will hold work of `seq`: the current one if its
 * number is at most seq, else the first submitted one numbered seq or
 * more, else a (new) current buffer. Deferred destruction attaches here.
 */
VKRCommandBuffer *VKRCommandEncoder_GetBufferForSeq(VKRCommandEncoder *enc, uint64 seq);

/*
 * Ends and submits the current buffer (which must exist) and returns its
 * number. The semaphore arguments serve the fence path only; every other
 * caller passes zeros. On a lost device nothing is submitted (nextSeq - 1).
 */
uint64 VKRCommandEncoder_SubmitBuffer(VKRCommandEncoder *enc, VkPipelineStageFlags waitStageMask,
                                      VkSemaphore waitSemaphore, VkSemaphore signalSemaphore);
/* Submits the current buffer if any; returns its number, else the last number handed out. */
uint64 VKRCommandEncoder_Flush(VKRCommandEncoder *enc);
/*
 * Destroyed objects wait for the buffer that used them. A guest that never
 * fences would keep the current buffer open, and every object with it: a
 * buffer holding 256 is submitted now. A submitted buffer retires only when
 * its fence is polled, which without fences nothing else does: once one
 * holds 256, the completed buffers are retired. Called after each destroy
 * operation of the guest's objects.
 */
void VKRCommandEncoder_SubmitIfHoldingMany(VKRCommandEncoder *enc);
/*
 * Waits until `seq` is complete, retiring submitted buffers in order. A
 * number already complete neither waits nor counts. Work still in the
 * current buffer is not submitted.
 */
void VKRCommandEncoder_SyncToSeq(VKRCommandEncoder *enc, uint64 seq, VKRSyncReason reason);
/* Flush, then wait for everything submitted. */
void VKRCommandEncoder_FlushAndSync(VKRCommandEncoder *enc, VKRSyncReason reason);
/* Waits for the work up to an object's last use, submitting the current buffer if it holds some. */
void VKRCommandEncoder_SyncForObject(VKRCommandEncoder *enc, uint64 objectSeq,
                                     VKRSyncReason reason);
/* Whether `seq` is complete; with `poll` completed buffers are retired first (no waiting). */
Bool VKRCommandEncoder_HasSeqPassed(VKRCommandEncoder *enc, uint64 seq, Bool poll);
/* Retires the completed buffers, oldest first; the last number retired, 0 if none. */
uint64 VKRCommandEncoder_RetireCompleted(VKRCommandEncoder *enc);
/* The last number handed out (nextSeq - 1). */
uint64 VKRCommandEncoder_LastSeq(const VKRCommandEncoder *enc);
/* Whether a current buffer exists. */
Bool VKRCommandEncoder_HasPendingWork(const VKRCommandEncoder *enc);

/*
 * The current command buffer for commands that record their own barriers:
 * ends the render pass and stamps up to two surfaces (either may be NULL)
 * with the buffer's number, without changing their usage.
 */
VkCommandBuffer VKRCommandEncoder_GetRawCommandBuffer(VKRCommandEncoder *enc, VKRSurface *a,
                                                      VKRSurface *b);

/* Ends the render pass or dynamic rendering when one is open. */
void VKRCommandEncoder_EndRenderPass(VKRCommandEncoder *enc);

/*
 * Change bits of the shim's next draw (pendingChanges): what the encoder did
 * outside the shim's view that the shim must send again. The low bits are
 * the shim's own dirty groups (Shim3DDirtyFlag); VKR_CHANGE_ALL marks every
 * group and stage.
 */
/* The shaders are re-keyed (a sampled surface's clamp changed). */
constexpr uint32 VKR_CHANGE_SHADERS = SHIM3D_DIRTY_SHADERS;
/* The render targets and the depth view are bound again (after a clear). */
constexpr uint32 VKR_CHANGE_RENDER_TARGETS = SHIM3D_DIRTY_RENDER_TARGETS;
/* The stream-output targets are bound again (an offset reached an end). */
constexpr uint32 VKR_CHANGE_STREAM_OUT = SHIM3D_DIRTY_STREAM_OUT;
constexpr uint32 VKR_CHANGE_ALL = 1u << 18;
static_assert((VKR_CHANGE_ALL & SHIM3D_DIRTY_ALL) == 0, "VKR_CHANGE_ALL is the encoder's own bit");
/*
 * What an internal draw of the renderer (a blit, a change map) leaves to be
 * sent again before the next guest draw: everything, and the groups the
 * merge keeps in the shim's flags.
 */
constexpr uint32 VKR_CHANGE_AFTER_INTERNAL_DRAW =
   VKR_CHANGE_ALL | SHIM3D_DIRTY_VIEWPORTS | SHIM3D_DIRTY_SCISSOR_RECTS |
   SHIM3D_DIRTY_RENDER_TARGETS | SHIM3D_DIRTY_RENDER_STATES | SHIM3D_DIRTY_SHADERS |
   SHIM3D_DIRTY_SHADER_CONSTS | SHIM3D_DIRTY_INPUT_BUFFERS | SHIM3D_DIRTY_INPUT_LAYOUT |
   SHIM3D_DIRTY_INPUT_TOPOLOGY | SHIM3D_DIRTY_SHADER_RESOURCES | SHIM3D_DIRTY_STREAM_OUT |
   SHIM3D_DIRTY_BLEND_COLOR | SHIM3D_DIRTY_SAMPLER | SHIM3D_DIRTY_SHADER_CONST_BUFFER;
static_assert(VKR_CHANGE_AFTER_INTERNAL_DRAW == 0x477ffu);

void VKRCommandEncoder_AddPendingChanges(VKRCommandEncoder *enc, uint32 bits);
void VKRCommandEncoder_ClearPendingChanges(VKRCommandEncoder *enc);
void VKRCommandEncoder_RemovePendingChanges(VKRCommandEncoder *enc, uint32 bits);

/*
 * Writes vec4Count vec4s of per-draw constants into an internal constant
 * buffer and binds them as constant buffer `slot` of `stage`. With all 50
 * buffers in flight it waits (VKR_Sync_InternalCB) and reuses buffer 0.
 */
/*
 * Stream-output offsets of a buffer: set the start of the next capture
 * (a multiple of 4 within the buffer), and read where captures reached
 * (the counter the GPU wrote, else the offset last set; clamped to the
 * buffer with a warning).
 */
/*
 * Emulated views (their image a copy of a buffer, YUY2 or NV12 surface):
 * the layout of the copy for a usage; before a render pass (or dispatch)
 * the emulated colour targets and UAVs are copied from their surfaces and
 * listed, after it the listed ones are copied back. A shader resource is
 * refreshed when its surface changed since the last copy. Outside render
 * passes only.
 */
void VKRCommandEncoder_SetEmulatedViewUsage(VKRCommandEncoder *enc, VKRResourceView *view,
                                            uint32 usage);
void VKRCommandEncoder_CopyToEmulatedViews(VKRCommandEncoder *enc, Bool dispatch);
void VKRCommandEncoder_CopyFromEmulatedViews(VKRCommandEncoder *enc);
void VKRCommandEncoder_RefreshEmulatedView(VKRCommandEncoder *enc, VKRResourceView *view,
                                           uint32 usage);
/* Drops a view that goes away from the lists. */
void VKRCommandEncoder_ForgetEmulatedView(VKRCommandEncoder *enc, const VKRResourceView *view);
void VKRCommandEncoder_SetSOOffset(VKRCommandEncoder *enc, VKRSurface *surface, uint32 offset);
uint32 VKRCommandEncoder_ReadSOOffset(VKRCommandEncoder *enc, VKRSurface *surface);
void VKRCommandEncoder_UploadConstants(VKRCommandEncoder *enc, uint32 stage, uint32 slot,
                                       const void *data, uint32 vec4Count);
/* The same for `size` bytes (a bound range of a guest constant buffer). */
void VKRCommandEncoder_UploadConstantBytes(VKRCommandEncoder *enc, uint32 stage, uint32 slot,
                                           const void *data, uint32 size);
/* The upload manager starts with no buffer; the first upload makes one. */
void VKRCommandEncoder_InitInternalConstantBuffers(VKRCommandEncoder *enc);
void VKRCommandEncoder_DestroyInternalConstantBuffers(VKRCommandEncoder *enc);

/* The shader goes when the buffer being encoded retires. */
void VKRCommandEncoder_DestroyShader(VKRCommandEncoder *enc, VKRShader *shader);
/* VKRPipeline_GetPipeline and VKRPipeline_RemoveShader on the encoder's pipeline cache. */
Bool VKRCommandEncoder_GetPipeline(VKRCommandEncoder *enc, const VKRPipelineKey *key,
                                   VkRenderPass renderPass, VkPipeline *pipeline,
                                   VkPipelineLayout *layout, Bool *hit);
void VKRCommandEncoder_RemoveShaderPipelines(VKRCommandEncoder *enc, const VKRShader *shader);
/* Records that the current buffer writes a shared surface (its pending-write flag). */
void VKRCommandEncoder_AddSharedWrite(VKRCommandEncoder *enc, uint8 *pendingWrite);

/* Deferred destruction: the object goes when `buf` retires. */
void VKRCommandEncoder_DeferFramebuffer(VKRCommandBuffer *buf, VkFramebuffer framebuffer);
void VKRCommandEncoder_DeferSampler(VKRCommandBuffer *buf, VKRSampler *sampler);
/*
 * The surface goes when the buffer of its last use retires; its `bytes`
 * count in tempBytes until then.
 */
void VKRCommandEncoder_DeferSurface(VKRCommandEncoder *enc, VKRSurface *surface, uint64 bytes);
void VKRCommandEncoder_DeferView(VKRCommandBuffer *buf, VKRResourceView *view);
void VKRCommandEncoder_DeferRenderPass(VKRCommandBuffer *buf, VkRenderPass renderPass);

