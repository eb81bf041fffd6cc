/*
 * The render-ops layer: the one interface between the command side (replay,
 * device model, compositors) and a renderer.
 *
 * Every renderer provides one statically initialised QELRenderOpsTable.
 * Renderer selection registers one of them at a time inside a backend
 * switch; the layer copies it into a page of its own state that stays
 * read-only between installations, and every caller goes through that
 * installed copy (QELRenderOps_GetTable). A NULL slot means the renderer
 * does not implement the operation.
 *
 * Around the table the layer keeps renderer-neutral bookkeeping: the
 * render-side surface table, the render-context ids, fences and async
 * readback buffers. Every entry point runs with glLock held.
 */
#pragma once

#include "base/rect.h"
#include "base/util.h"
#include "base/vm_basic_types.h"
#include "public/qel3dContext.h"
#include "public/qel3dDXContext.h"
#include "public/qelRenderOpsLegacyDraw.h"
#include "public/qelRenderOpsSlots.h"
#include "public/svga3d_util.h"

#include <cstddef>

/* A guest shader as the shader front end parsed it (lib/stateFFP/shaderParseSM4.h). */
struct SM4Program;


/* ------------------------------------------------------------------------
 * Sizes and ids
 */

#define QELRENDEROPS_INVALID_ID      0xffffffffu
/* DXSOGetOffset of a buffer whose write offset is not known. */
#define QELRENDEROPS_SO_OFFSET_UNKNOWN 0xffffffffu
#define QELRENDEROPS_NUM_SLOTS       117
#define QELRENDEROPS_MAX_SURFACES    142361u
#define QELRENDEROPS_MAX_CONTEXTS    512u
#define QELRENDEROPS_NUM_ASYNC_BUFFERS 64u
#define QELRENDEROPS_FENCE_RING      256u
#define QELRENDEROPS_PAGE_SIZE       4096u

/* ------------------------------------------------------------------------
 * Capabilities
 */

/*
 * The limits and feature flags a renderer's PowerOn slot fills (zeroed by
 * the renderer first). The host channel copies all 44 bytes into its
 * capability reply.
 */
struct QELRenderOpsCaps {
   uint8 has3D;
   float maxPointSize;
   uint32 maxTextureSize;
   uint32 maxVolumeExtent;
   uint32 maxAnisotropy;
   uint8 lineRasterization;
   uint8 provokingVertex;
   uint32 maxConstantBuffers;
   uint8 sm4;
   uint8 sm5;             /* requires sm4 */
   uint8 msaa2x;          /* requires sm4 */
   uint8 msaa4x;          /* requires sm4 */
   uint8 msaaAny;         /* requires sm4 */
   uint8 featureA;
   uint8 featureB;
   uint32 maxForcedSampleCount;
   uint8 sm5Copy;
};
static_assert(sizeof(QELRenderOpsCaps) == 44);
static_assert(offsetof(QELRenderOpsCaps, maxPointSize) == 4);
static_assert(offsetof(QELRenderOpsCaps, maxTextureSize) == 8);
static_assert(offsetof(QELRenderOpsCaps, maxVolumeExtent) == 12);
static_assert(offsetof(QELRenderOpsCaps, maxAnisotropy) == 16);
static_assert(offsetof(QELRenderOpsCaps, lineRasterization) == 20);
static_assert(offsetof(QELRenderOpsCaps, provokingVertex) == 21);
static_assert(offsetof(QELRenderOpsCaps, maxConstantBuffers) == 24);
static_assert(offsetof(QELRenderOpsCaps, sm4) == 28);
static_assert(offsetof(QELRenderOpsCaps, sm5) == 29);
static_assert(offsetof(QELRenderOpsCaps, msaa2x) == 30);
static_assert(offsetof(QELRenderOpsCaps, msaa4x) == 31);
static_assert(offsetof(QELRenderOpsCaps, msaaAny) == 32);
static_assert(offsetof(QELRenderOpsCaps, featureA) == 33);
static_assert(offsetof(QELRenderOpsCaps, featureB) == 34);
static_assert(offsetof(QELRenderOpsCaps, maxForcedSampleCount) == 36);
static_assert(offsetof(QELRenderOpsCaps, sm5Copy) == 40);

/* The twelve yes/no questions of slot GetQELCap, cached in QELCapMask. */
enum QELCap {
   QEL_CAP_MULTIPLE_MAPS = 0,       /* several surfaces mapped for the CPU at once */
   QEL_CAP_FAST_WINDOW_COMP = 1,    /* window compositor at 20 Hz instead of 5 Hz */
   QEL_CAP_BLIT_FROM_SHARED = 2,    /* slot BlitSharedSurfaceToSurface */
   QEL_CAP_BLIT_TO_SHARED = 3,      /* slot BlitSurfaceToSharedSurface, shared fences */
   QEL_CAP_CHANGE_MAPS = 4,         /* change maps computed by the renderer */
   QEL_CAP_TRANSFER_FROM_BUFFER = 5,/* slot DXTransferFromBuffer */
   QEL_CAP_FENCE_NOTIFY = 6,        /* completed fences are reported, no polling */
   QEL_CAP_FULL_3D = 7,             /* full 3D surfaces and DX contexts */
   QEL_CAP_ASYNC_BUFFERS = 8,       /* async readback buffers */
   QEL_CAP_UNUSED_9 = 9,
   QEL_CAP_MAP_MULTISAMPLED = 10,   /* CPU maps of multisampled surfaces */
   QEL_CAP_SYSMEM_SURFACES = 11,    /* surfaces backed by caller memory */
   QEL_CAP_COUNT = 12,
};

/* ------------------------------------------------------------------------
 * Surfaces
 */

/* Who defined a surface; live counts are kept per kind. */
enum QELRenderOpsSurfaceKind {
   QELRenderOpsSurface_Hosted = 0,
   QELRenderOpsSurface_Devel = 1,
   QELRenderOpsSurface_SVGA2D = 2,
   QELRenderOpsSurface_SVGA3D = 3,
   QELRenderOpsSurface_SVGAAB = 4,
   QELRenderOpsSurface_SVGATemp = 5,
   QELRenderOpsSurface_SVGAVO = 6,
   QELRenderOpsSurface_SVGAScreen = 7,
   QELRenderOpsSurface_SVGAScreenDMA = 8,
   QELRenderOpsSurface_VGAScreen = 9,
   QELRenderOpsSurface_SWBScreenComp = 10,
   QELRenderOpsSurface_SWBWinComp = 11,
   QELRenderOpsSurface_SWBScreenTemp = 12,
   QELRenderOpsSurface_Shim = 13,
   QELRenderOpsSurface_PciPlugin = 14,
   QELRenderOpsSurface_Replay = 15,
   QELRenderOpsSurface_VNCServer = 16,
   QELRenderOpsSurface_NumKinds = 17,
};

/* Bind flags (QELRenderOpsSurfaceDesc.bindFlags). */
enum {
   QELRENDEROPS_BIND_VERTEX_BUFFER = 0x1,
   QELRENDEROPS_BIND_INDEX_BUFFER = 0x2,
   QELRENDEROPS_BIND_CONSTANT_BUFFER = 0x4,
   QELRENDEROPS_BIND_SHADER_RESOURCE = 0x8,
   QELRENDEROPS_BIND_STREAM_OUTPUT = 0x10,
   QELRENDEROPS_BIND_RENDER_TARGET = 0x20,
   QELRENDEROPS_BIND_DEPTH_STENCIL = 0x40,
   QELRENDEROPS_BIND_TRANSFER_FROM_BUFFER = 0x80,
   QELRENDEROPS_BIND_UNORDERED_ACCESS = 0x100,
   QELRENDEROPS_BIND_LOGICOPS = 0x200,
};

/* Misc flags (QELRenderOpsSurfaceDesc.miscFlags). */
enum {
   QELRENDEROPS_MISC_GENERATE_MIPS = 0x1,
   QELRENDEROPS_MISC_SCREEN_TARGET = 0x6,
   QELRENDEROPS_MISC_MULTISAMPLE = 0x8,
   QELRENDEROPS_MISC_RAW_VIEWS = 0x20,
   QELRENDEROPS_MISC_STRUCTURED_BUFFER = 0x40,
   QELRENDEROPS_MISC_DRAWINDIRECT_ARGS = 0x100,
   QELRENDEROPS_MISC_RESOURCE_CLAMP = 0x200,
   QELRENDEROPS_MISC_NOT_BASIC = 0xfc81,  /* rejected by the basic-surface test */
};

/* Usage (QELRenderOpsSurfaceDesc.usage). */
enum {
   QELRENDEROPS_USAGE_DEFAULT = 0,
   QELRENDEROPS_USAGE_STATIC = 1,
   QELRENDEROPS_USAGE_DYNAMIC = 2,
   QELRENDEROPS_USAGE_INDIRECT_UPDATE = 3,
   QELRENDEROPS_USAGE_STAGING = 4,
};

/* Surface type (QELRenderOpsSurfaceDesc.type). */
enum {
   QELRENDEROPS_TYPE_BUFFER = 0,
   QELRENDEROPS_TYPE_1D = 1,
   QELRENDEROPS_TYPE_2D = 2,
   QELRENDEROPS_TYPE_VOLUME = 3,
   QELRENDEROPS_TYPE_CUBE = 4,
   QELRENDEROPS_TYPE_MAX = 5,
};

/* The renderer-neutral description of a render-side surface. */
struct QELRenderOpsSurfaceDesc {
   uint32 format;          /* SVGA3D format 1 to 153; 37 (BUFFER) marks a buffer */
   uint32 width;
   uint32 height;
   uint32 depth;
   uint32 numMipLevels;
   uint32 arraySize;       /* array elements times faces (6 per cube) */
   uint32 bufferStride;
   uint32 kind;            /* QELRenderOpsSurfaceKind */
   uint16 bindFlags;
   uint16 miscFlags;
   uint32 usage;
   uint32 type;
   uint32 sampleCount;     /* at least 1 */
   uint32 multisamplePattern;
   uint32 qualityLevel;
   uint64 sysMem;          /* caller memory backing the surface, or 0 */
   uint32 sysMemPitch;     /* row pitch of sysMem; 0 when sysMem is 0 */
   uint64 rendererWord;    /* zeroed at definition; the renderer's own */
};
static_assert(sizeof(QELRenderOpsSurfaceDesc) == 80);
static_assert(offsetof(QELRenderOpsSurfaceDesc, kind) == 28);
static_assert(offsetof(QELRenderOpsSurfaceDesc, bindFlags) == 32);
static_assert(offsetof(QELRenderOpsSurfaceDesc, miscFlags) == 34);
static_assert(offsetof(QELRenderOpsSurfaceDesc, usage) == 36);
static_assert(offsetof(QELRenderOpsSurfaceDesc, qualityLevel) == 52);
static_assert(offsetof(QELRenderOpsSurfaceDesc, sysMem) == 56);
static_assert(offsetof(QELRenderOpsSurfaceDesc, sysMemPitch) == 64);
static_assert(offsetof(QELRenderOpsSurfaceDesc, rendererWord) == 72);

/* Map flags. */
enum {
   QELRENDEROPS_MAP_READ = 0x1,
   QELRENDEROPS_MAP_WRITE = 0x2,
   QELRENDEROPS_MAP_UNSYNCHRONIZED = 0x4,
   QELRENDEROPS_MAP_DISCARD = 0x8,
   QELRENDEROPS_MAP_ALL = 0xf,
};

/* A CPU map of a surface box or of an async-buffer image. */
struct QELRenderOpsMap {
   SVGA3dSurfaceImageId image;
   SVGA3dVolumeBox box;
   uint32 asyncBuffer;     /* all-ones for a surface map */
   uint32 flags;           /* normalised map flags */
   SVGA3dBltImage mapped;  /* filled by the renderer; data is the box's first byte */
   uint64 rendererWord;    /* the renderer's own */
};

/* ------------------------------------------------------------------------
 * Records of the slot arguments
 */


/* Basic two-dimensional operations sent through slot BasicBlt. */
enum {
   QELRENDEROPS_BASIC_BITBLT = 1,
   QELRENDEROPS_BASIC_STRETCHBLT = 2,
   QELRENDEROPS_BASIC_LOGICOPS_BITBLT = 3,
   QELRENDEROPS_BASIC_COLORFILL = 4,
   QELRENDEROPS_BASIC_ALPHABLEND = 5,
   QELRENDEROPS_BASIC_APPLYCOLORKEY = 6,
   QELRENDEROPS_BASIC_PALETTEBLT = 7,
};

struct QELRenderOpsOffset {
   int32 x, y;
};

struct QELRenderOpsBasicBlt {
   uint32 type;
   uint32 stretchMode;     /* type 2: 0 point, 1 or 2 filtered */
   uint32 rop;             /* type 3: 3 or 5 */
   uint32 color;           /* type 4: fill colour; type 6: colour key */
   QELRenderOpsOffset maskOffset; /* type 6 */
   SVGA3dSurfaceImageId maskImage;     /* type 6; sid all-ones otherwise */
   SVGA3dSurfaceImageId paletteImage;  /* type 7; sid all-ones otherwise */
};
static_assert(sizeof(QELRenderOpsBasicBlt) == 48);

/* DX input element (24 bytes). */
struct QELRenderOpsElementDesc {
   uint32 inputSlot;
   uint32 alignedByteOffset;
   uint32 format;
   uint32 inputSlotClass;
   uint32 instanceDataStepRate;
   uint32 inputRegister;
};
static_assert(sizeof(QELRenderOpsElementDesc) == 24);

/* DX blend record of one render target (12 bytes). */
struct QELRenderOpsBlendTarget {
   uint8 blendEnable;
   uint8 srcBlend;
   uint8 destBlend;
   uint8 blendOp;
   uint8 srcBlendAlpha;
   uint8 destBlendAlpha;
   uint8 blendOpAlpha;
   uint8 renderTargetWriteMask;
   uint8 logicOpEnable;
   uint8 logicOp;
   uint16 pad;
};
static_assert(sizeof(QELRenderOpsBlendTarget) == 12);

/* DX stream-output declaration entry (16 bytes). */
struct QELRenderOpsStreamOutputEntry {
   uint32 outputSlot;
   uint32 registerIndex;
   uint8 registerMask;
   uint8 pad0;
   uint16 pad1;
   uint32 stream;
};
static_assert(sizeof(QELRenderOpsStreamOutputEntry) == 16);

/* A surface taking part in a video operation: {sid, three command words}. */
struct QELRenderOpsVideoSurface {
   uint32 sid;
   uint32 desc[3];
};
static_assert(sizeof(QELRenderOpsVideoSurface) == 16);

/*
 * The guest's per-stream blit parameters of the VideoBlt command (59 bytes)
 * and the head parameters (56 bytes), byte-packed as the stream carries them.
 */
#pragma pack(push, 1)
struct QELRenderOpsGuestVideoBlt {
   uint8 byte0;
   SVGA3dEdgeRect rectA;
   uint8 byte17;
   SVGA3dEdgeRect rectB;
   uint8 byte34;
   uint8 byte35;
   uint32 word36;
   uint8 tail[19];
};
static_assert(sizeof(QELRenderOpsGuestVideoBlt) == 59);
static_assert(offsetof(QELRenderOpsGuestVideoBlt, rectB) == 18);
static_assert(offsetof(QELRenderOpsGuestVideoBlt, word36) == 36);

struct QELRenderOpsGuestVideoStream {
   uint8 byte0;
   uint8 byte1;
   uint8 bytes2[16];
   uint32 word18;
   uint8 byte22;
   SVGA3dEdgeRect rect;
   uint32 word39;
   uint8 byte43;
   uint64 qword44;
   uint32 word52;
};
static_assert(sizeof(QELRenderOpsGuestVideoStream) == 56);
static_assert(offsetof(QELRenderOpsGuestVideoStream, rect) == 23);
static_assert(offsetof(QELRenderOpsGuestVideoStream, qword44) == 44);

/* The head parameters as slot VideoBlt receives them (65 bytes). */
struct QELRenderOpsVideoStream {
   uint8 byte0;
   uint8 byte1;
   uint8 bytes2[16];
   uint8 pad18[2];
   uint32 word20;
   SVGA3dVolumeBox box;
   uint32 word48;
   uint8 byte52;
   uint64 qword53;
   uint32 word61;
};
static_assert(sizeof(QELRenderOpsVideoStream) == 65);
static_assert(offsetof(QELRenderOpsVideoStream, word20) == 20);
static_assert(offsetof(QELRenderOpsVideoStream, box) == 24);
static_assert(offsetof(QELRenderOpsVideoStream, word48) == 48);
static_assert(offsetof(QELRenderOpsVideoStream, byte52) == 52);
static_assert(offsetof(QELRenderOpsVideoStream, qword53) == 53);
static_assert(offsetof(QELRenderOpsVideoStream, word61) == 61);
#pragma pack(pop)

/* The per-stream blit parameters as slot VideoBlt receives them. */
struct QELRenderOpsVideoBltArgs {
   SVGA3dVolumeBox boxA;
   SVGA3dVolumeBox boxB;
   uint8 byte34;
   uint8 byte35;
   uint32 word36;
   uint8 tail[19];
};

/* One stream of slot VideoBlt. */
struct QELRenderOpsVideoBltStream {
   uint32 words[2];
   QELRenderOpsVideoSurface source;
   QELRenderOpsVideoBltArgs params;
};

/* ------------------------------------------------------------------------
 * The table
 *
 * Images are passed by address. "ctx, state, dirty" is the render-side
 * context id followed by that context's state and dirty blocks, which the
 * operation consumes; the caller clears the dirty block afterwards.
 */

typedef const SVGA3dSurfaceImageId QELImage;

struct QELRenderOpsTable {
   /* 0: start the renderer and fill its caps record; FALSE when it cannot run. */
   Bool (*PowerOn)(QELRenderOpsCaps *caps);
   /* 1: stop the renderer; every render-side object is gone by then. */
   void (*PowerOff)(void);
   /* 2: answer capability question 0 to 11 (QELCap). */
   Bool (*GetQELCap)(uint32 index);
   /* 3: hand a marker text to the renderer's debug output. */
   void (*DebugMarker)(const char *text);
   /* 4: flush all recorded work and return a backend fence covering it. */
   uint64 (*InsertFenceAndFlush)(void);
   /* 5: wait until the backend fence has passed. */
   void (*SyncToFence)(uint64 fence);
   /* 6: has the backend fence passed? Never waits. */
   Bool (*HasFencePassed)(uint64 fence);
   /* 7: empty in every table. */
   void (*reserved7)(void);

   /* 8: create the renderer's object for a new layer surface (entry already filled). */
   void (*DefineSurface)(uint32 sid, QELRenderOpsSurfaceDesc *desc);
   /* 9: destroy the renderer's object of a surface; the layer's
    *    QELRenderOps_DestroySurface calls it and then frees the sid. */
   void (*DestroySurface)(uint32 sid);
   /* 10: give a new surface defined contents. */
   void (*InitSurfaceContent)(uint32 sid);
   /* 11: fill every image of the surface with zero bytes. */
   void (*ZeroSurface)(uint32 sid);
   /* 12: fill an image with a debug pattern (every byte 0xff). */
   void (*DebugFill)(QELImage *image);
   /* 13: basic 2D operation; arguments already checked by QELRenderOps_BasicBlt. */
   void (*BasicBlt)(const QELRenderOpsBasicBlt *blt, QELImage *src, QELImage *dst,
                    const Rect *srcRect, const Rect *dstRect,
                    const Rect *clipRects, uint32 numClipRects);
   /* 14: copy a box between two different images (capability 7). */
   void (*SurfaceCopy)(QELImage *src, QELImage *dst, const SVGA3dVolumeCopyBox *box);
   /* 15: copy the box's source region to its destination region in one image. */
   void (*IntraSurfaceCopy)(QELImage *image, const SVGA3dVolumeCopyBox *box);
   /* 16: scaled copy; filter mode 0 to 2. */
   void (*StretchBlt)(QELImage *src, QELImage *dst, const SVGA3dVolumeBox *srcBox,
                      const SVGA3dVolumeBox *dstBox, uint32 mode);
   /* 17: read back the changed region of image B into memory and encode a change
    *     map of at most capacity bytes; the format code may become -15. */
   void (*BasicApplyChangeMap)(QELImage *imageA, QELImage *imageB, VMRegion *region,
                               int32 *format, uint8 *out, uint32 capacity,
                               uint32 *outLength, uint8 *dstMem, uint32 reserved,
                               uint32 dstPitch);
   /* 18: copy a box of system memory into the image (flags normalised, WRITE|DISCARD). */
   void (*UploadSysMemToSurface)(const SVGA3dBltImage *src, QELImage *dst, uint32 flags,
                                 const SVGA3dVolumeCopyBox *box);
   /* 19: copy a box of the image into system memory. */
   void (*DownloadSurfaceToSysMem)(QELImage *src, SVGA3dBltImage *dst,
                                   const SVGA3dVolumeCopyBox *box);
   /* 20: whole-image upload of every sample of a multisampled image. */
   void (*UploadSysMemToSurfaceMS)(const SVGA3dBltImage *srcs, uint32 numSamples,
                                   QELImage *dst);
   /* 21: whole-image download of every sample of a multisampled image. */
   void (*DownloadSurfaceToSysMemMS)(QELImage *src, SVGA3dBltImage *dsts,
                                     uint32 numSamples);
   /* 22: map map->box of map->image; the renderer fills map->mapped. */
   void (*MapSurfaceBox)(QELRenderOpsMap *map);
   /* 23: release a map made by MapSurfaceBox, writing back what it changed. */
   void (*UnmapSurfaceBox)(QELRenderOpsMap *map);
   /* 24, 25: empty in every table. */
   void (*reserved24)(void);
   void (*reserved25)(void);

   /* 26: import a surface shared through a file descriptor; returns its sid. */
   uint32 (*OpenSharedSurfaceHandle)(uint32 format, const SVGA3dExtent *size, int fd);
   /* 27: close a handle slot 26 returned; its sid is free once this returns. */
   void (*CloseSharedSurfaceHandle)(uint32 handle);
   /* 28: whole-surface copy from a shared surface (capability 2). */
   void (*BlitSharedSurfaceToSurface)(uint32 handle, uint32 sid);
   /* 29: whole-surface copy into a shared surface (capability 3). */
   void (*BlitSurfaceToSharedSurface)(uint32 sid, uint32 handle);
   /* 30: has the pending work on the shared surface completed? (capability 3) */
   Bool (*IsSharedSurfaceReady)(uint32 handle);
   /* 31: wait until the shared surface's pending work completes (capability 3). */
   void (*SyncToSharedSurfaceReady)(uint32 handle);

   /* 32: create a render context (DX or legacy); returns its id below 512. */
   uint32 (*DefineContext)(Bool dx);
   /* 33: the layer's QELRenderOps_DestroyContext calls it and then frees the id. */
   void (*DestroyContext)(uint32 cid);
   /* 34, 35: define and destroy a legacy shader of slot type (0 vertex,
    *    1 pixel); both name it by context, id and type. */
   void (*DefineShader)(uint32 cid, uint32 shaderId, uint32 type, uint32 bytes,
                        const uint32 *bytecode);
   void (*DestroyShader)(uint32 cid, uint32 shaderId, uint32 type);
   /* 36: fill the lower mips with automatic mipmaps; filter 0 to 3. */
   void (*GenerateMipmaps)(uint32 sid, uint32 filter);
   /* 37: legacy draw of the ranges with the declared vertex streams. */
   void (*DrawPrimitives)(uint32 cid, QEL3dContextState *state, QEL3dContextDirty *dirty,
                          uint32 numDecls, const QELRenderOpsVertexDecl *decls,
                          Bool pretransformed, const uint32 *divisors,
                          uint32 numRanges, const QELRenderOpsPrimitiveRange *ranges,
                          uint32 reserved);
   /* 38: legacy clear of the rectangles. */
   void (*Clear)(uint32 cid, QEL3dContextState *state, QEL3dContextDirty *dirty,
                 uint32 flags, uint32 color, float depth, uint32 stencil,
                 uint32 numRects, const SVGA3dSizeRect *rects);

   /* 39: define a query writing into the caller's 88-byte result; returns its id.
    * 40-43: a query is begun, ended, then read; a read query may be begun
    *    again. */
   uint32 (*DefineQuery)(uint32 cid, uint32 type, uint32 flags, void *result);
   void (*BeginQuery)(uint32 queryId);
   void (*EndQuery)(uint32 queryId);
   /* 42: read the result into a zeroed 88-byte buffer, waiting for the work
    *    up to EndQuery. */
   void (*GetQueryResult)(uint32 queryId, void *result);
   void (*DestroyQuery)(uint32 queryId);

   /* 44: raster-operation blit of a copy box; plane mask 0xffff. */
   void (*LogicOpsBitBlt)(QELImage *src, QELImage *dst, uint32 rop, uint32 planeMask,
                          const SVGA3dVolumeCopyBox *box);
   /* 45: colour-keyed blit into a signed destination box. */
   void (*LogicOpsTransBlt)(QELImage *src, QELImage *dst, uint32 colorKey, uint32 flags,
                            const SVGA3dVolumeBox *srcBox,
                            const SVGA3dSignedVolumeBox *dstBox);
   /* 46: stretch blit into a signed destination box, clipped; mode 0 to 3. */
   void (*LogicOpsStretchBlt)(QELImage *src, QELImage *dst, uint32 mode,
                              const SVGA3dVolumeBox *srcBox,
                              const SVGA3dSignedVolumeBox *dstBox,
                              const SVGA3dVolumeBox *clipBox);
   /* 47: fill a rectangle with a colour; logic op 1, plane mask 0xffff. */
   void (*LogicOpsColorFill)(QELImage *dst, uint32 color, uint32 logicOp,
                             uint32 planeMask, const SVGA3dSizeRect *rect);
   /* 48: constant-alpha blend, clipped; alpha 0xff, flags 1. */
   void (*LogicOpsAlphaBlend)(QELImage *src, QELImage *dst, uint32 alpha, uint32 flags,
                              const SVGA3dVolumeBox *srcBox, const SVGA3dVolumeBox *dstBox,
                              const SVGA3dVolumeBox *clipBox);
   /* 49: ClearType text blend of one box (gamma sid all-ones when none). */
   void (*LogicOpsClearTypeBlend)(QELImage *tmp, QELImage *dst, QELImage *gamma,
                                  QELImage *alpha, uint32 gammaValue, uint32 color,
                                  uint32 color2, int32 alphaOffsetX, int32 alphaOffsetY,
                                  const SVGA3dVolumeBox *box);

   /* 50-58: DX draws and dispatches. */
   void (*DXDraw)(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty,
                  uint32 vertexCount, uint32 startVertexLocation);
   void (*DXDrawIndexed)(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty,
                         uint32 indexCount, uint32 startIndexLocation,
                         int32 baseVertexLocation);
   void (*DXDrawInstanced)(uint32 cid, QEL3dDXContextState *state,
                           QEL3dDXContextDirty *dirty, uint32 vertexCountPerInstance,
                           uint32 instanceCount, uint32 startVertexLocation,
                           uint32 startInstanceLocation);
   void (*DXDrawInstancedIndirect)(uint32 cid, QEL3dDXContextState *state,
                                   QEL3dDXContextDirty *dirty, uint32 argsSid,
                                   uint32 byteOffset);
   void (*DXDrawIndexedInstanced)(uint32 cid, QEL3dDXContextState *state,
                                  QEL3dDXContextDirty *dirty, uint32 indexCountPerInstance,
                                  uint32 instanceCount, uint32 startIndexLocation,
                                  int32 baseVertexLocation, uint32 startInstanceLocation);
   void (*DXDrawIndexedInstancedIndirect)(uint32 cid, QEL3dDXContextState *state,
                                          QEL3dDXContextDirty *dirty, uint32 argsSid,
                                          uint32 byteOffset);
   void (*DXDrawAuto)(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty);
   /* 57, 58: may be absent; the device model asserts their presence. */
   void (*DXDispatch)(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty,
                      uint32 threadGroupCountX, uint32 threadGroupCountY,
                      uint32 threadGroupCountZ);
   void (*DXDispatchIndirect)(uint32 cid, QEL3dDXContextState *state,
                              QEL3dDXContextDirty *dirty, uint32 argsSid,
                              uint32 byteOffset);
   /* 59: clamp sampling of a resource-clamp surface to a minimum LOD. */
   void (*DXSetMinLOD)(uint32 sid, float minLOD);

   /* 60-65: DX clears. */
   void (*DXClearRenderTargetView)(uint32 cid, QEL3dDXContextState *state,
                                   QEL3dDXContextDirty *dirty, uint32 viewId,
                                   const float rgba[4]);
   void (*DXClearRenderTargetViewBox)(uint32 cid, QEL3dDXContextState *state,
                                      QEL3dDXContextDirty *dirty, uint32 viewId,
                                      const SVGA3dVolumeBox *box, const float rgba[4]);
   void (*DXClearDepthStencilView)(uint32 cid, QEL3dDXContextState *state,
                                   QEL3dDXContextDirty *dirty, uint16 flags,
                                   uint16 stencil, uint32 viewId, float depth);
   void (*DXClearUAViewUint)(uint32 cid, QEL3dDXContextState *state,
                             QEL3dDXContextDirty *dirty, uint32 viewId,
                             const uint32 value[4]);
   void (*DXClearUAViewFloat)(uint32 cid, QEL3dDXContextState *state,
                              QEL3dDXContextDirty *dirty, uint32 viewId,
                              const float value[4]);
   void (*DXClearUAViewBox)(uint32 cid, QEL3dDXContextState *state,
                            QEL3dDXContextDirty *dirty, uint32 viewId,
                            const SVGA3dVolumeBox *box, const uint32 value[4]);
   /* 66-68: structure counts of unordered-access views. */
   void (*DXSetStructureCount)(uint32 uaViewId, uint32 count);
   void (*DXCopyStructureCount)(uint32 uaViewId, uint32 dstSid, uint32 byteOffset);
   uint32 (*DXReadbackStructureCount)(uint32 uaViewId);

   /* 69: predicated region copy; overlap set when both regions share a subresource. */
   void (*DXPredCopyRegion)(uint32 cid, QEL3dDXContextState *state,
                            QEL3dDXContextDirty *dirty, QELImage *src, QELImage *dst,
                            const SVGA3dVolumeCopyBox *box, Bool overlap);
   /* 70: region copy without predication. */
   void (*DXCopyRegion)(QELImage *src, QELImage *dst, const SVGA3dVolumeCopyBox *box);
   /* 71: predicated whole-surface copy. */
   void (*DXPredCopy)(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty,
                      uint32 srcSid, uint32 dstSid);
   /* 72: predicated converting region copy. */
   void (*DXPredConvertRegion)(uint32 cid, QEL3dDXContextState *state,
                               QEL3dDXContextDirty *dirty, QELImage *src, QELImage *dst,
                               const SVGA3dVolumeBox *srcBox, const SVGA3dVolumeBox *dstBox);
   /* 73: predicated converting whole-surface copy. */
   void (*DXPredConvert)(uint32 cid, QEL3dDXContextState *state,
                         QEL3dDXContextDirty *dirty, uint32 srcSid, uint32 dstSid);
   /* 74: multisample resolve in the given format. */
   void (*DXResolveCopy)(QELImage *src, QELImage *dst, uint32 copyFormat);
   /* 75: predicated multisample resolve. */
   void (*DXPredResolveCopy)(uint32 cid, QEL3dDXContextState *state,
                             QEL3dDXContextDirty *dirty, QELImage *src, QELImage *dst,
                             uint32 copyFormat);
   /* 76: present blit; mode bits 0 to 2; boxes by value. */
   void (*DXPresentBlt)(QELImage *src, QELImage *dst, uint32 mode, SVGA3dVolumeBox srcBox,
                        SVGA3dVolumeBox dstBox);
   /* 77: generate the mips of a shader-resource view. */
   void (*DXGenMips)(uint32 cid, QEL3dDXContextState *state, QEL3dDXContextDirty *dirty,
                     uint32 srvId);
   /* 78: copy from a buffer into an image box (capability 5). */
   void (*DXTransferFromBuffer)(uint32 srcSid, uint32 srcOffset, uint32 srcPitch,
                                uint32 srcSlicePitch, QELImage *dst,
                                const SVGA3dVolumeBox *box);
   /* 79: predicated transfer from a buffer. */
   void (*DXPredTransferFromBuffer)(uint32 cid, QEL3dDXContextState *state,
                                    QEL3dDXContextDirty *dirty, uint32 srcSid,
                                    uint32 srcOffset, uint32 srcPitch, uint32 srcSlicePitch,
                                    QELImage *dst, const SVGA3dVolumeBox *box);

   /* 80-101: DX objects; each define returns a render-side id (all-ones on failure). */
   uint32 (*DXDefineShaderResourceView)(uint32 sid, uint32 format, uint32 dimension,
                                        const uint32 desc[4]);
   void (*DXDestroyShaderResourceView)(uint32 id);
   uint32 (*DXDefineRenderTargetView)(uint32 sid, uint32 format, uint32 dimension,
                                      const uint32 desc[3]);
   void (*DXDestroyRenderTargetView)(uint32 id);
   uint32 (*DXDefineDepthStencilView)(uint32 sid, uint32 format, uint32 dimension,
                                      uint32 mipSlice, uint32 firstArraySlice,
                                      uint32 arraySize, uint8 flags);
   void (*DXDestroyDepthStencilView)(uint32 id);
   uint32 (*DXDefineUAView)(uint32 sid, uint32 format, uint32 dimension,
                            const uint32 desc[4], uint32 initialCount);
   void (*DXDestroyUAView)(uint32 id);
   /* at most 32 elements */
   uint32 (*DXDefineElementLayout)(const QELRenderOpsElementDesc *elements, uint32 count);
   void (*DXDestroyElementLayout)(uint32 id);
   /* count is 8 */
   uint32 (*DXDefineBlendState)(uint8 alphaToCoverageEnable, uint8 independentBlendEnable,
                                const QELRenderOpsBlendTarget *targets, uint32 count);
   void (*DXDestroyBlendState)(uint32 id);
   uint32 (*DXDefineDepthStencilState)(uint32 depthEnable, uint32 depthWriteMask,
                                       uint32 depthFunc, uint32 stencilEnable,
                                       uint32 frontEnable, uint32 backEnable,
                                       uint32 stencilReadMask, uint32 stencilWriteMask,
                                       uint32 frontStencilFailOp,
                                       uint32 frontStencilDepthFailOp,
                                       uint32 frontStencilPassOp, uint32 frontStencilFunc,
                                       uint32 backStencilFailOp,
                                       uint32 backStencilDepthFailOp,
                                       uint32 backStencilPassOp, uint32 backStencilFunc);
   void (*DXDestroyDepthStencilState)(uint32 id);
   uint32 (*DXDefineRasterizerState)(uint32 fillMode, uint32 cullMode,
                                     uint32 frontCounterClockwise,
                                     uint32 provokingVertexLast, int32 depthBias,
                                     float depthBiasClamp, float slopeScaledDepthBias,
                                     uint32 depthClipEnable, uint32 scissorEnable,
                                     uint32 multisampleEnable,
                                     uint32 antialiasedLineEnable, float lineWidth,
                                     uint32 lineStippleEnable, uint32 lineStippleFactor,
                                     uint32 lineStipplePattern, uint32 forcedSampleCount);
   void (*DXDestroyRasterizerState)(uint32 id);
   uint32 (*DXDefineSamplerState)(uint32 filter, uint32 addressU, uint32 addressV,
                                  uint32 addressW, float mipLODBias, uint32 maxAnisotropy,
                                  uint32 comparisonFunc, const float borderColor[4],
                                  float minLOD, float maxLOD);
   void (*DXDestroySamplerState)(uint32 id);
   /*
    * stage 0 to 5 (shader type - 1); the bytecode stays the caller's, and so
    * does `parsed`: the bytecode as the caller's validation parsed it, or
    * NULL when the renderer is to parse it
    */
   uint32 (*DXDefineShader)(uint32 stage, uint32 bytes, const uint32 *bytecode,
                            const SM4Program *parsed);
   void (*DXDestroyShader)(uint32 id);
   /* at most 512 entries and 4 strides; rasterized stream all-ones for none */
   uint32 (*DXDefineStreamOutput)(uint32 numEntries, uint32 numStrides,
                                  uint32 rasterizedStream, const uint32 strides[4],
                                  const QELRenderOpsStreamOutputEntry *entries);
   void (*DXDestroyStreamOutput)(uint32 id);

   /* 102: set the stream-output write offset of a buffer (a multiple of 4). */
   void (*DXSOSetOffset)(uint32 sid, uint32 offset);
   /* 103: the stream-output write offset of a buffer; QELRENDEROPS_SO_OFFSET_UNKNOWN when
    * unknown. */
   uint32 (*DXSOGetOffset)(uint32 sid);
   /* 104: video-processor blit of the streams into the destination. */
   void (*VideoBlt)(const QELRenderOpsVideoSurface *dst, uint32 word,
                    const QELRenderOpsVideoStream *head, uint32 numStreams,
                    const QELRenderOpsVideoBltStream *streams);
   /* 105: clear a video box; refuses a target without the render-target bind flag. */
   void (*ClearVideoBox)(const QELRenderOpsVideoSurface *target, const void *block16,
                         const void *block24);

   /* 106-111: async readback buffers (capability 8). */
   void (*DefineAsyncBuffer)(uint32 bufferId, uint32 sid, uint32 kind);
   void (*DestroyAsyncBuffer)(uint32 bufferId);
   void (*AsyncReadback)(uint32 bufferId, uint32 srcSid);
   void (*MapAsyncBuffer)(QELRenderOpsMap *map);
   void (*UnmapAsyncBuffer)(QELRenderOpsMap *map);
   void (*InvalidateAsyncBuffer)(uint32 bufferId);

   /* 112-116: machine-learning operations; no caller in this system. */
   void (*MLDefineTensorView)(const void *cmd, uint32 bytes);
   void (*MLDestroyTensorView)(const void *cmd, uint32 bytes);
   void (*MLDefineGraph)(const void *cmd, uint32 bytes);
   void (*MLDestroyGraph)(const void *cmd, uint32 bytes);
   void (*MLRunGraph)(const void *cmd, uint32 bytes);
};
static_assert(sizeof(QELRenderOpsTable) == QELRENDEROPS_NUM_SLOTS * sizeof(void *));
static_assert(offsetof(QELRenderOpsTable, reserved7) == 7 * sizeof(void *));
static_assert(offsetof(QELRenderOpsTable, DefineSurface) == 8 * sizeof(void *));
static_assert(offsetof(QELRenderOpsTable, MapSurfaceBox) == 22 * sizeof(void *));
static_assert(offsetof(QELRenderOpsTable, reserved24) == 24 * sizeof(void *));
static_assert(offsetof(QELRenderOpsTable, OpenSharedSurfaceHandle) == 26 * sizeof(void *));
static_assert(offsetof(QELRenderOpsTable, DefineContext) == 32 * sizeof(void *));
static_assert(offsetof(QELRenderOpsTable, LogicOpsBitBlt) == 44 * sizeof(void *));
static_assert(offsetof(QELRenderOpsTable, DXDraw) == 50 * sizeof(void *));
static_assert(offsetof(QELRenderOpsTable, DXSetMinLOD) == 59 * sizeof(void *));
static_assert(offsetof(QELRenderOpsTable, DXClearRenderTargetView) == 60 * sizeof(void *));
static_assert(offsetof(QELRenderOpsTable, DXPredCopyRegion) == 69 * sizeof(void *));
static_assert(offsetof(QELRenderOpsTable, DXResolveCopy) == 74 * sizeof(void *));
static_assert(offsetof(QELRenderOpsTable, DXDefineShaderResourceView) == 80 * sizeof(void *));
static_assert(offsetof(QELRenderOpsTable, DXDefineElementLayout) == 88 * sizeof(void *));
static_assert(offsetof(QELRenderOpsTable, DXDefineShader) == 98 * sizeof(void *));
static_assert(offsetof(QELRenderOpsTable, DXSOSetOffset) == 102 * sizeof(void *));
static_assert(offsetof(QELRenderOpsTable, VideoBlt) == 104 * sizeof(void *));
static_assert(offsetof(QELRenderOpsTable, DefineAsyncBuffer) == 106 * sizeof(void *));
static_assert(offsetof(QELRenderOpsTable, InvalidateAsyncBuffer) == 111 * sizeof(void *));
static_assert(offsetof(QELRenderOpsTable, MLDefineTensorView) == 112 * sizeof(void *));
static_assert(offsetof(QELRenderOpsTable, MLRunGraph) == 116 * sizeof(void *));

/* What a table must hold in a slot (the use column of qelRenderOpsSlots.h). */
enum QELRenderOpsSlotUse {
   QELRenderOpsSlot_REQUIRED,
   QELRenderOpsSlot_FALLBACK,
   QELRenderOpsSlot_OPTIONAL,
   QELRenderOpsSlot_EMPTY,
};

#define QELRENDEROPS_CHECK_SLOT(index, name, use, front)                       \
   static_assert(offsetof(QELRenderOpsTable, name) == (index) * sizeof(void *));
QELRENDEROPS_SLOTS(QELRENDEROPS_CHECK_SLOT)
#undef QELRENDEROPS_CHECK_SLOT

/* The rows are the slots 0, 1, 2, ... in order. */
#define QELRENDEROPS_SLOT_INDEX(index, name, use, front) index,
inline constexpr unsigned QELRenderOps_SlotRowIndex[] = { QELRENDEROPS_SLOTS(QELRENDEROPS_SLOT_INDEX) };
#undef QELRENDEROPS_SLOT_INDEX
static_assert([] {
   for (unsigned i = 0; i < sizeof QELRenderOps_SlotRowIndex / sizeof(unsigned); i++) {
      if (QELRenderOps_SlotRowIndex[i] != i) {
         return false;
      }
   }
   return sizeof QELRenderOps_SlotRowIndex / sizeof(unsigned) == QELRENDEROPS_NUM_SLOTS;
}());

#define QELRENDEROPS_SLOT_USE(index, name, use, front) QELRenderOpsSlot_##use,
inline constexpr QELRenderOpsSlotUse QELRenderOps_SlotUses[QELRENDEROPS_NUM_SLOTS] = {
   QELRENDEROPS_SLOTS(QELRENDEROPS_SLOT_USE)
};
#undef QELRENDEROPS_SLOT_USE

#define QELRENDEROPS_SLOT_NAME(index, name, use, front) #name,
inline constexpr const char *QELRenderOps_SlotNames[QELRENDEROPS_NUM_SLOTS] = {
   QELRENDEROPS_SLOTS(QELRENDEROPS_SLOT_NAME)
};
#undef QELRENDEROPS_SLOT_NAME

/* The three slots that are empty in every table. */
static constexpr bool
QELRenderOps_IsEmptySlot(unsigned index)
{
   return QELRenderOps_SlotUses[index] == QELRenderOpsSlot_EMPTY;
}

/* An async readback buffer of the layer (QELRenderOps_GetAsyncBuffer). */
struct QELRenderOpsAsyncBuffer {
   uint32 format;           /* 0 marks a free slot */
   uint32 width, height, depth;
   uint32 numMipLevels;
   uint32 arraySize;
   uint32 type;
   uint32 totalBytes;
   uint32 backingSurface;   /* all-ones when none */
   uint64 readbackSeq;
};

/*
 * What QELRenderOps_GetTable reads of the layer's state: the installed
 * table and two flags. The layer's state record (renderers/qelRenderOpsState.h)
 * holds them; only the layer writes them.
 */
extern const QELRenderOpsTable &qelRenderOpsActive;
extern const uint8 &qelRenderOpsRegistered;   /* a backend table is registered */
extern const uint8 &qelRenderOpsInstalling;   /* a renderer switch is under way */

/* ------------------------------------------------------------------------
 * Table installation, capabilities and life cycle
 */

void QELRenderOps_PowerOn(void);
void QELRenderOps_PowerOff(void);
/*
 * A renderer that lost its device reports it here; renderer selection
 * installs the report (RenderMain_PostLostRenderer). Without one a lost
 * renderer is only logged by the renderer itself.
 */
void QELRenderOps_SetLostRendererHook(void (*hook)(void));
void QELRenderOps_PostLostRenderer(void);
void QELRenderOps_Register(const QELRenderOpsTable *table);
void QELRenderOps_Unregister(const QELRenderOpsTable *table);
/*
 * Stops the process, naming the slot, when the table leaves a REQUIRED slot
 * empty; QELRenderOps_Register runs it before installing a table.
 */
void QELRenderOps_CheckRequiredSlots(const QELRenderOpsTable *table);
void QELRenderOps_BuildCapMask(void);
Bool QELRenderOps_GetQELCap(uint32 index);
Bool QELRenderOps_IsGLLocked(void);

/*
 * Renderer selection brackets every switch with these: between them a table
 * may be registered or unregistered and QELRenderOps_GetTable is refused.
 */
void QELRenderOps_BeginInstall(void);
void QELRenderOps_EndInstall(void);

/* The installed table; only inside a renderer switch is there none. */
static inline const QELRenderOpsTable *
QELRenderOps_GetTable(void)
{
   ASSERT(qelRenderOpsRegistered);
   ASSERT(!qelRenderOpsInstalling);
   return &qelRenderOpsActive;
}

/* ------------------------------------------------------------------------
 * Surfaces
 */

uint32 QELRenderOps_DefineSurface(const QELRenderOpsTable *ops,
                                  const QELRenderOpsSurfaceDesc *desc);
void QELRenderOps_DestroySurface(const QELRenderOpsTable *ops, uint32 sid);
void QELRenderOps_CheckSurfaceDesc(const QELRenderOpsSurfaceDesc *desc);
Bool QELRenderOps_IsValidSurfaceDesc(const QELRenderOpsSurfaceDesc *desc);
/*
 * An id of the surface-id space for a renderer's own surface that is no
 * entry of the layer's table (a shared surface); handed back with
 * QELRenderOps_FreeSurfaceId.
 */
uint32 QELRenderOps_AllocSurfaceId(void);
void QELRenderOps_FreeSurfaceId(uint32 sid);
Bool QELRenderOps_IsValidSVGASurface(uint64 surfaceFlags, uint32 format,
                                     uint32 numMipLevels, uint32 sampleCount,
                                     const SVGA3dExtent *size, uint32 arraySize);
Bool QELRenderOps_IsCompatibleCopyFormat(uint32 srcFormat, uint32 dstFormat);
/*
 * Whether the running renderer's device can make a surface: the renderer
 * sets its answer at power-on and clears it at power-off; without one
 * every surface can be made. The device model asks with the description a
 * definition will load as (format, type, extent, mips, array size,
 * samples, usage and bind flags) before the definition succeeds, and
 * QELRenderOps_SupportsFormat asks for a one-texel 2D surface of a format
 * (with QELRENDEROPS_BIND_VERTEX_BUFFER for each element of an element
 * layout: the format as a vertex attribute).
 */
typedef Bool (*QELRenderOpsFormatCheck)(const QELRenderOpsSurfaceDesc *desc);
void QELRenderOps_SetFormatCheck(QELRenderOpsFormatCheck check);
Bool QELRenderOps_SupportsSurface(const QELRenderOpsSurfaceDesc *desc);
Bool QELRenderOps_SupportsFormat(uint32 format, uint32 bindFlags);

/* The live description of sid, or NULL when sid is not a defined surface. */
QELRenderOpsSurfaceDesc *QELRenderOps_GetSurface(uint32 sid);
/* The format of a defined surface. */
uint32 QELRenderOps_GetSurfaceFormat(uint32 sid);
/* A copy of the description of a defined surface. */
void QELRenderOps_GetSurfaceSpec(uint32 sid, QELRenderOpsSurfaceDesc *out);

SVGA3dExtent QELRenderOps_GetImageSize(const SVGA3dSurfaceImageId *image);
void QELRenderOps_GetImageSpec(const SVGA3dSurfaceImageId *image,
                               QELRenderOpsSurfaceDesc *out);

/* ------------------------------------------------------------------------
 * Maps and transfers
 */

Bool QELRenderOps_SupportsMapSurface(uint32 sid);
void QELRenderOps_MapSurfaceBox(const QELRenderOpsTable *ops,
                                const SVGA3dSurfaceImageId *image,
                                const SVGA3dVolumeBox *box, uint32 flags,
                                QELRenderOpsMap *map);
void QELRenderOps_UnmapSurfaceBox(const QELRenderOpsTable *ops, QELRenderOpsMap *map);
void QELRenderOps_MapImage(const QELRenderOpsTable *ops,
                           const SVGA3dSurfaceImageId *image, uint32 flags,
                           QELRenderOpsMap *map);
void QELRenderOps_UnmapImage(const QELRenderOpsTable *ops, QELRenderOpsMap *map);
void QELRenderOps_MapSurfaceBasic(const SVGA3dSurfaceImageId *image, uint32 flags,
                                  QELRenderOpsMap *map);
void QELRenderOps_UnmapSurfaceBasic(QELRenderOpsMap *map);

void QELRenderOps_UploadSysMemToSurfaceOps(const QELRenderOpsTable *ops,
                                           const SVGA3dBltImage *src,
                                           const SVGA3dSurfaceImageId *dst, uint32 flags,
                                           const SVGA3dVolumeCopyBox *box);
void QELRenderOps_UploadSysMemToSurface(const SVGA3dBltImage *src,
                                        const SVGA3dSurfaceImageId *dst, uint32 flags,
                                        const SVGA3dVolumeCopyBox *box);
void QELRenderOps_DownloadSurfaceToSysMemOps(const QELRenderOpsTable *ops,
                                             const SVGA3dSurfaceImageId *src,
                                             SVGA3dBltImage *dst,
                                             const SVGA3dVolumeCopyBox *box);
void QELRenderOps_DownloadSurfaceToSysMem(const SVGA3dSurfaceImageId *src,
                                          SVGA3dBltImage *dst,
                                          const SVGA3dVolumeCopyBox *box);
void QELRenderOps_UploadSysMemToSurfaceMS(const SVGA3dBltImage *srcs, uint32 numSamples,
                                          const SVGA3dSurfaceImageId *dst);
void QELRenderOps_DownloadSurfaceToSysMemMS(const SVGA3dSurfaceImageId *src,
                                            SVGA3dBltImage *dsts, uint32 numSamples);

/* ------------------------------------------------------------------------
 * Contexts
 */

/* The new context id, or all ones when the renderer has no room for one more. */
uint32 QELRenderOps_DefineContext(Bool dx);
void QELRenderOps_DestroyContext(uint32 cid);
uint32 QELRenderOps_GetContextState(uint32 cid);  /* 0 free, 1 legacy, 2 DX */

/* ------------------------------------------------------------------------
 * CPU fallbacks (qelRenderOpsFallback.cpp)
 *
 * Generic implementations of two-dimensional and transfer operations for a
 * renderer that lacks a fast path: they map images through the slots
 * MapSurfaceBox and UnmapSurfaceBox of `ops` and do the pixel work on the
 * CPU. Structural mistakes of the caller end the process.
 */

/* Change-map encodings of slot BasicApplyChangeMap. */
enum {
   QELRENDEROPS_CHANGEMAP_RECTLIST = -14, /* Rect records, or the bounding box */
   QELRENDEROPS_CHANGEMAP_TILES8 = -13,   /* one bit per 8x8 tile */
};

/* The rectangle of a palette blit. */
struct QELRenderOpsPaletteRect {
   uint32 dstX, dstY, w, h, srcX, srcY;
};

/* The rectangle {left, top, right, bottom} of a box's x and y extent. */
static inline Rect QELRenderOps_BoxRect(const SVGA3dVolumeBox *box)
{
   return Rect{ (int32)box->x, (int32)box->y, (int32)(box->x + box->w),
                (int32)(box->y + box->h) };
}

/* The nine basic colour formats, and those plus the three fillable extras. */
Bool QELRenderOps_IsBasicColorFormat(uint32 format);
Bool QELRenderOps_IsFillableFormat(uint32 format);

/* FALSE for combinations the basic operations do not serve; structural errors stop. */
Bool QELRenderOps_ValidateBasicBlt(const QELRenderOpsBasicBlt *blt,
                                   const SVGA3dSurfaceImageId *src,
                                   const SVGA3dSurfaceImageId *dst, const Rect *srcRect,
                                   const Rect *dstRect, const Rect *clipRects,
                                   uint32 numClipRects);
/* The front of slot BasicBlt: validated; an unscaled stretch arrives as a copy. */
void QELRenderOps_BasicBlt(const QELRenderOpsBasicBlt *blt, const SVGA3dSurfaceImageId *src,
                           const SVGA3dSurfaceImageId *dst, const Rect *srcRect,
                           const Rect *dstRect, const Rect *clipRects, uint32 numClipRects);
void QELRenderOps_BasicBltFallback(const QELRenderOpsTable *ops, const QELRenderOpsBasicBlt *blt,
                                   const SVGA3dSurfaceImageId *src,
                                   const SVGA3dSurfaceImageId *dst, const Rect *srcRect,
                                   const Rect *dstRect, const Rect *clipRects,
                                   uint32 numClipRects);
void QELRenderOps_SurfaceCopyFallback(const QELRenderOpsTable *ops,
                                      const SVGA3dSurfaceImageId *src,
                                      const SVGA3dSurfaceImageId *dst,
                                      const SVGA3dVolumeCopyBox *box);
void QELRenderOps_StretchBltFallback(const QELRenderOpsTable *ops,
                                     const SVGA3dSurfaceImageId *src,
                                     const SVGA3dSurfaceImageId *dst,
                                     const SVGA3dVolumeBox *srcBox,
                                     const SVGA3dVolumeBox *dstBox, uint32 stretchMode,
                                     const Rect *clip);
void QELRenderOps_LogicOpsBitBltFallback(const QELRenderOpsTable *ops,
                                         const SVGA3dSurfaceImageId *src,
                                         const SVGA3dSurfaceImageId *dst, uint16 rop,
                                         uint16 planeMask, const SVGA3dVolumeCopyBox *box);
void QELRenderOps_LogicOpsAlphaBlendFallback(const QELRenderOpsTable *ops,
                                             const SVGA3dSurfaceImageId *src,
                                             const SVGA3dSurfaceImageId *dst,
                                             uint32 constantAlpha, uint8 flags,
                                             const SVGA3dVolumeBox *srcBox,
                                             const SVGA3dVolumeBox *dstBox,
                                             const SVGA3dVolumeBox *clipBox);
/* `xywh` holds {x, y, w, h} in {left, top, right, bottom}. */
void QELRenderOps_BasicColorFillFallback(const QELRenderOpsTable *ops,
                                         const SVGA3dSurfaceImageId *image, uint32 color,
                                         const Rect *xywh);
void QELRenderOps_BasicApplyColorKeyFallback(const QELRenderOpsTable *ops,
                                             const SVGA3dSurfaceImageId *dst,
                                             const SVGA3dSurfaceImageId *src,
                                             const SVGA3dSurfaceImageId *mask, uint32 colorKey,
                                             const QELRenderOpsOffset *maskOffset,
                                             const Rect *rect);
void QELRenderOps_PaletteBltFallback(const QELRenderOpsTable *ops,
                                     const SVGA3dSurfaceImageId *src,
                                     const SVGA3dSurfaceImageId *palette,
                                     const SVGA3dSurfaceImageId *dst,
                                     const QELRenderOpsPaletteRect *rect);
void QELRenderOps_ZeroSurfaceFallback(const QELRenderOpsTable *ops, uint32 sid);
void QELRenderOps_IntraSurfaceCopyFallback(const QELRenderOpsTable *ops,
                                           const SVGA3dSurfaceImageId *image,
                                           const SVGA3dVolumeCopyBox *box);
void QELRenderOps_DebugFillFallback(const QELRenderOpsTable *ops,
                                    const SVGA3dSurfaceImageId *image);
void QELRenderOps_DownloadSurfaceToSysMemFallback(const QELRenderOpsTable *ops,
                                                  const SVGA3dSurfaceImageId *src,
                                                  SVGA3dBltImage *dst,
                                                  const SVGA3dVolumeCopyBox *box);
/* Reads the region of B into dstMem and encodes it; then copies A into B when A is given. */
void QELRenderOps_BasicApplyChangeMapFallback(const QELRenderOpsTable *ops,
                                              const SVGA3dSurfaceImageId *imageA,
                                              const SVGA3dSurfaceImageId *imageB,
                                              VMRegion *region, const int32 *format, uint8 *out,
                                              uint32 capacity, uint32 *outLength,
                                              uint8 *dstMem, uint32 reserved, uint32 dstPitch);

/*
 * The CPU path of each FALLBACK slot, with the slot's own signature; the
 * fronts call it when the installed table leaves the slot empty.
 */
template <auto Slot>
struct QELRenderOpsCpuPath;

#define QELRENDEROPS_CPU_PATH(name, params, ...)                               \
   template <>                                                                 \
   struct QELRenderOpsCpuPath<&QELRenderOpsTable::name> {                      \
      static inline void Call params { __VA_ARGS__; }                          \
   };

QELRENDEROPS_CPU_PATH(ZeroSurface, (uint32 sid),
                      QELRenderOps_ZeroSurfaceFallback(QELRenderOps_GetTable(), sid))
QELRENDEROPS_CPU_PATH(DebugFill, (QELImage *image),
                      QELRenderOps_DebugFillFallback(QELRenderOps_GetTable(), image))
QELRENDEROPS_CPU_PATH(SurfaceCopy,
                      (QELImage *src, QELImage *dst, const SVGA3dVolumeCopyBox *box),
                      QELRenderOps_SurfaceCopyFallback(QELRenderOps_GetTable(), src, dst, box))
QELRENDEROPS_CPU_PATH(IntraSurfaceCopy, (QELImage *image, const SVGA3dVolumeCopyBox *box),
                      QELRenderOps_IntraSurfaceCopyFallback(QELRenderOps_GetTable(), image,
                                                            box))
QELRENDEROPS_CPU_PATH(StretchBlt,
                      (QELImage *src, QELImage *dst, const SVGA3dVolumeBox *srcBox,
                       const SVGA3dVolumeBox *dstBox, uint32 mode),
                      Rect clip = QELRenderOps_BoxRect(dstBox);
                      QELRenderOps_StretchBltFallback(QELRenderOps_GetTable(), src, dst, srcBox,
                                                      dstBox, mode, &clip))
QELRENDEROPS_CPU_PATH(BasicApplyChangeMap,
                      (QELImage *imageA, QELImage *imageB, VMRegion *region, int32 *format,
                       uint8 *out, uint32 capacity, uint32 *outLength, uint8 *dstMem,
                       uint32 reserved, uint32 dstPitch),
                      QELRenderOps_BasicApplyChangeMapFallback(
                         QELRenderOps_GetTable(), imageA, imageB, region, format, out,
                         capacity, outLength, dstMem, reserved, dstPitch))
QELRENDEROPS_CPU_PATH(LogicOpsBitBlt,
                      (QELImage *src, QELImage *dst, uint32 rop, uint32 planeMask,
                       const SVGA3dVolumeCopyBox *box),
                      QELRenderOps_LogicOpsBitBltFallback(QELRenderOps_GetTable(), src, dst,
                                                          (uint16)rop, (uint16)planeMask, box))
QELRENDEROPS_CPU_PATH(LogicOpsColorFill,
                      (QELImage *dst, uint32 color, uint32 logicOp, uint32 planeMask,
                       const SVGA3dSizeRect *rect),
                      VERIFY(logicOp == 1 && planeMask == 0xffff);
                      Rect xywh = { (int32)rect->x, (int32)rect->y, (int32)rect->w,
                                    (int32)rect->h };
                      QELRenderOps_BasicColorFillFallback(QELRenderOps_GetTable(), dst, color,
                                                          &xywh))
QELRENDEROPS_CPU_PATH(LogicOpsAlphaBlend,
                      (QELImage *src, QELImage *dst, uint32 alpha, uint32 flags,
                       const SVGA3dVolumeBox *srcBox, const SVGA3dVolumeBox *dstBox,
                       const SVGA3dVolumeBox *clipBox),
                      QELRenderOps_LogicOpsAlphaBlendFallback(QELRenderOps_GetTable(), src, dst,
                                                              alpha, (uint8)flags, srcBox,
                                                              dstBox, clipBox))
#undef QELRENDEROPS_CPU_PATH

/* ------------------------------------------------------------------------
 * Slot fronts for callers outside the renderers
 *
 * Every slot whose row in qelRenderOpsSlots.h says CALL has a front
 * QELRenderOps_<name> with the slot's own signature: it asserts an installed
 * table and glLock and calls the slot of the installed table. An empty
 * OPTIONAL slot is an internal error; for an empty FALLBACK slot the CPU
 * path of qelRenderOpsFallback.cpp (QELRenderOpsCpuPath below) takes over.
 */

template <auto Slot, QELRenderOpsSlotUse Use, typename Fn>
struct QELRenderOpsFront;

template <auto Slot, QELRenderOpsSlotUse Use, typename R, typename... Args>
struct QELRenderOpsFront<Slot, Use, R (*)(Args...)> {
   static inline R Call(Args... args)
   {
      const QELRenderOpsTable *ops = QELRenderOps_GetTable();
      ASSERT(QELRenderOps_IsGLLocked());
      R (*fn)(Args...) = ops->*Slot;
      if constexpr (Use == QELRenderOpsSlot_FALLBACK) {
         if (fn == nullptr) {
            return QELRenderOpsCpuPath<Slot>::Call(args...);
         }
      } else {
         VERIFY(fn != nullptr);
      }
      return fn(args...);
   }
};

#define QELRENDEROPS_FRONT_CALL(name, use)                                     \
   inline constexpr auto QELRenderOps_##name =                                 \
      &QELRenderOpsFront<&QELRenderOpsTable::name, QELRenderOpsSlot_##use,     \
                         decltype(QELRenderOpsTable::name)>::Call;
#define QELRENDEROPS_FRONT_OWN(name, use)
#define QELRENDEROPS_FRONT(index, name, use, front) QELRENDEROPS_FRONT_##front(name, use)
QELRENDEROPS_SLOTS(QELRENDEROPS_FRONT)
#undef QELRENDEROPS_FRONT
#undef QELRENDEROPS_FRONT_OWN
#undef QELRENDEROPS_FRONT_CALL

/* A marker is dropped by a renderer without debug output. */
static inline void QELRenderOps_DebugMarker(const char *text)
{
   const QELRenderOpsTable *ops = QELRenderOps_GetTable();
   ASSERT(QELRenderOps_IsGLLocked());
   if (ops->DebugMarker != nullptr) {
      ops->DebugMarker(text);
   }
}
