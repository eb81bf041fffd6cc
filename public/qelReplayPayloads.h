/*
 * Payloads of the replay commands that move surfaces and images, as both
 * peers lay them out in FIFO A: little-endian, byte-packed where a record's
 * length is odd. The host peer builds them; the replay handlers read them
 * with memcpy from the command buffer.
 *
 * An image is {sid, face (array element), mip}; a box is {x, y, z, w, h, d};
 * a copy box adds the source corner {srcx, srcy, srcz}.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/qelSandboxProtocol.h"
#include "public/svga3d_geometry.h"
#include "public/svga3d_surface.h"

#include <cstddef>

#pragma pack(push, 1)

/* ---- SVGA3D surface commands -------------------------------------------- */

/* 1041 SURFACE_DESTROY, 1255 WRITE_ZERO_SURFACE. */
typedef struct QELReplaySurfaceIdCmd {
   uint32 sid;
} QELReplaySurfaceIdCmd;

/* 1042 SURFACE_COPY: followed by 36-byte copy boxes. */
typedef struct QELReplaySurfaceCopyCmd {
   SVGA3dSurfaceImageId src;
   SVGA3dSurfaceImageId dest;
} QELReplaySurfaceCopyCmd;

/* 1070 SURFACE_DEFINE_V2: followed by 12-byte sizes, one per mip of each face. */
typedef struct QELReplayDefineSurfaceV2Cmd {
   uint32 sid;
   uint32 surfaceFlags;
   uint32 format;
   uint32 faceMips[6];
   uint32 multisampleCount;
   uint32 autogenFilter;
} QELReplayDefineSurfaceV2Cmd;

/* 1134 DEFINE_GB_SURFACE_V2. */
typedef struct QELReplayDefineGBSurfaceV2Cmd {
   uint32 sid;
   uint32 surfaceFlags;
   uint32 format;
   uint32 numMipLevels;
   uint32 multisampleCount;
   uint32 autogenFilter;
   SVGA3dExtent size;
   uint32 arraySize;
   uint32 pad;
} QELReplayDefineGBSurfaceV2Cmd;

/* 1239 DEFINE_GB_SURFACE_V3; 1267 DEFINE_GB_SURFACE_V4 adds the stride. */
typedef struct QELReplayDefineGBSurfaceV3Cmd {
   uint32 sid;
   uint64 surfaceFlags;
   uint32 format;
   uint32 numMipLevels;
   uint32 multisampleCount;
   uint32 multisamplePattern;
   uint32 qualityLevel;
   uint32 autogenFilter;
   SVGA3dExtent size;
   uint32 arraySize;
} QELReplayDefineGBSurfaceV3Cmd;

typedef struct QELReplayDefineGBSurfaceV4Cmd {
   QELReplayDefineGBSurfaceV3Cmd v3;
   uint32 bufferByteStride;
} QELReplayDefineGBSurfaceV4Cmd;

/* ---- Uploads (control 1, 4, 23, 34, 36, 73, 74) ------------------------- */

typedef struct QELReplayUploadEntireImageCmd {
   SVGA3dSurfaceImageId image;
   uint32 size;                 /* pixel bytes that follow inline */
} QELReplayUploadEntireImageCmd;

typedef struct QELReplayUploadImageCmd {
   SVGA3dSurfaceImageId image;
   uint32 flags;                /* bit 1: upload flag 4 */
   SVGA3dVolumeCopyBox box;
   uint32 rowPitch;             /* 0: the mip's own */
   uint32 size;
} QELReplayUploadImageCmd;

typedef struct QELReplayUploadImageMSCmd {
   SVGA3dSurfaceImageId image;
   uint32 rowPitch;
   uint32 size;
} QELReplayUploadImageMSCmd;

typedef struct QELReplayUploadImage2Cmd {
   SVGA3dSurfaceImageId image;
   uint32 flags;
   SVGA3dVolumeBox box;
   uint32 rowPitch;
   uint32 size;
} QELReplayUploadImage2Cmd;

typedef struct QELReplayUploadImage3Cmd {
   SVGA3dSurfaceImageId image;
   uint8 flags;                 /* non-zero: upload flag 4 */
   SVGA3dVolumeBox box;
   uint32 format;
   uint32 rowPitch;
   uint32 size;
} QELReplayUploadImage3Cmd;

typedef struct QELReplaySandboxUploadPartialImageCmd {
   SVGA3dSurfaceImageId image;
   uint8 flags;
   SVGA3dVolumeBox box;
   uint32 format;
   uint32 rowPitch;
   uint32 slicePitch;
   uint32 size;
   QELDataBufferHandle handle;
} QELReplaySandboxUploadPartialImageCmd;

typedef struct QELReplaySandboxUploadImageMSCmd {
   SVGA3dSurfaceImageId image;
   uint32 rowPitch;
   uint32 size;
   QELDataBufferHandle handle;
} QELReplaySandboxUploadImageMSCmd;

/* ---- Downloads (control 24, 65, 67, 76) --------------------------------- */

/* 65 SandboxDownloadEntireImage and 67 SandboxDownloadImageMS. */
typedef struct QELReplaySandboxDownloadImageCmd {
   SVGA3dSurfaceImageId image;
   QELDataBufferHandle handle;
   uint32 size;
} QELReplaySandboxDownloadImageCmd;

typedef struct QELReplaySandboxDownloadPartialImageCmd {
   SVGA3dSurfaceImageId image;
   QELDataBufferHandle handle;
   uint32 size;
   SVGA3dVolumeBox box;         /* the region of the surface to read */
   uint32 rowPitch;
} QELReplaySandboxDownloadPartialImageCmd;

/* ---- Shared surfaces (control 70 to 72, 80) ----------------------------- */

typedef struct QELReplaySandboxDefineSharedSurfaceHandleCmd {
   uint8 notRead[24];
   QELDataBufferHandle handle;  /* the host's description of the surface */
   uint64 size;
} QELReplaySandboxDefineSharedSurfaceHandleCmd;

typedef struct QELReplaySharedSurfaceBlitCmd {
   uint32 sid;
   uint32 handle;               /* the host's shared-surface handle */
} QELReplaySharedSurfaceBlitCmd;

/* ---- Basic 2D operations (control 21, 26-29, 32, 57) -------------------- */

typedef struct QELReplayPaletteBltCmd {
   SVGA3dSurfaceImageId src;
   SVGA3dSurfaceImageId palette;
   SVGA3dSurfaceImageId dst;
   uint32 x, y, w, h;
   uint32 srcx, srcy;
} QELReplayPaletteBltCmd;

typedef struct QELReplayBasicColorFillCmd {
   SVGA3dSurfaceImageId dst;
   uint32 color;
   uint32 x, y, w, h;
} QELReplayBasicColorFillCmd;

typedef struct QELReplayBasicBitBltCmd {
   SVGA3dSurfaceImageId src;
   SVGA3dSurfaceImageId dst;
   uint32 rop;
   SVGA3dVolumeCopyBox box;
} QELReplayBasicBitBltCmd;

typedef struct QELReplayBasicAlphaBlendCmd {
   SVGA3dSurfaceImageId src;
   SVGA3dSurfaceImageId dst;
   uint32 unused;
   SVGA3dVolumeBox srcBox;
   SVGA3dVolumeBox dstBox;
} QELReplayBasicAlphaBlendCmd;

typedef struct QELReplayApplyColorKeyCmd {
   SVGA3dSurfaceImageId dst;
   SVGA3dSurfaceImageId src;
   SVGA3dSurfaceImageId key;
   uint32 keyWords[3];          /* words 3 to 5 of the request */
   int32 rect[4];               /* left, top, right, bottom */
} QELReplayApplyColorKeyCmd;

typedef struct QELReplayBasicStretchBltCmd {
   SVGA3dSurfaceImageId src;
   SVGA3dSurfaceImageId dst;
   uint32 srcX, srcY, srcW, srcH;
   uint32 dstX, dstY, dstW, dstH;
   uint32 filter;
} QELReplayBasicStretchBltCmd;

/* Followed in FIFO A by clipCount rectangles of 16 bytes. */
typedef struct QELReplayBasicBltCmd {
   uint32 type;
   uint32 word1;
   uint16 rop;
   uint32 words[3];             /* words 3 to 5 of the request */
   SVGA3dSurfaceImageId key;
   SVGA3dSurfaceImageId palette;
   SVGA3dSurfaceImageId src;
   SVGA3dSurfaceImageId dst;
   int32 srcRect[4];
   int32 dstRect[4];
   uint32 clipCount;
} QELReplayBasicBltCmd;

/* ---- Screens and frames (control 35, 77, 78) ---------------------------- */

typedef struct QELReplayWindowScaleCmd {
   SVGA3dSurfaceImageId src;
   SVGA3dSurfaceImageId dst;
   SVGA3dVolumeBox srcBox;
   SVGA3dVolumeBox dstBox;
   int32 clip[4];               /* left, top, right, bottom */
} QELReplayWindowScaleCmd;

typedef struct QELReplaySandboxManageScreenCmd {
   uint32 screen;
   uint32 width;
   uint32 height;
   int32 x;
   int32 y;
   uint8 destroy;
} QELReplaySandboxManageScreenCmd;

typedef struct QELReplaySandboxUpdateScreenCmd {
   uint32 screen;
   uint32 sid;                  /* all-ones: none */
   int32 rect[4];               /* left, top, right, bottom */
} QELReplaySandboxUpdateScreenCmd;

/* ---- Async buffers (control 37, 38, 40, 81) ----------------------------- */

typedef struct QELReplayDefineAsyncBufferCmd {
   uint32 bufferId;
   uint32 sid;
   uint32 flags;                /* must be 0 */
} QELReplayDefineAsyncBufferCmd;

typedef struct QELReplaySandboxAsyncReadbackCmd {
   uint32 bufferId;
   uint32 sid;
   QELDataBufferHandle handle;
   uint32 size;
} QELReplaySandboxAsyncReadbackCmd;

/* ---- Capabilities (control 3, 64) --------------------------------------- */

/* LoadCaps: followed in FIFO A by count pairs {u32 index, u32 value}. */
typedef struct QELReplayLoadCapsCmd {
   uint32 count;
} QELReplayLoadCapsCmd;

typedef struct QELReplayCapPair {
   uint32 index;
   uint32 value;
} QELReplayCapPair;

typedef struct QELReplaySandboxGetQELCapsCmd {
   QELDataBufferHandle handle;
   uint64 size;
} QELReplaySandboxGetQELCapsCmd;

/* The bytes SandboxGetQELCaps writes: one 0/1 byte per renderer capability. */
#define QELREPLAY_QEL_CAPS_BYTES 12u

/* ---- Debug, copies, change maps, memory copies -------------------------- */

/* 19 DebugMarker: followed in FIFO A by length bytes of text (below 1024). */
typedef struct QELReplayDebugMarkerCmd {
   uint32 length;
} QELReplayDebugMarkerCmd;

#define QELREPLAY_DEBUG_MARKER_MAX 1024u

typedef struct QELReplayDXReadbackStructureCountCmd {
   uint32 uaViewId;
   uint32 unused;
} QELReplayDXReadbackStructureCountCmd;

typedef struct QELReplayDXCopyRegionCmd {
   uint32 dstSid;
   uint32 dstSubResource;
   uint32 srcSid;
   uint32 srcSubResource;
   SVGA3dVolumeCopyBox box;
} QELReplayDXCopyRegionCmd;

typedef struct QELReplayApplyChangeMapCmd {
   SVGA3dSurfaceImageId previous;   /* sid all-ones: none */
   SVGA3dSurfaceImageId current;
   int32 rect[4];                   /* left, top, right, bottom */
   int32 mode;
   uint32 mapSize;
   uint32 rowPitch;
} QELReplayApplyChangeMapCmd;

typedef struct QELReplaySandboxMemcopyDataCmd {
   QELDataBufferHandle dst;
   QELDataBufferHandle src;
   uint64 size;
} QELReplaySandboxMemcopyDataCmd;

/* ---- Queries and stream output (control 16, 17, 18, 22, 30, 66, 75) ------- */

/* DefineDXQuery: the query's initial result (its type's result size) follows. */
typedef struct QELReplayDefineDXQueryCmd {
   uint32 cid;
   uint32 queryId;
   uint32 type;
   uint32 flags;
} QELReplayDefineDXQueryCmd;

typedef struct QELReplaySetSOStateCmd {
   uint32 sid;
   uint32 offset;
   uint32 size;
   uint32 reserved[2];
} QELReplaySetSOStateCmd;

/* DXSetSOTargets: all-ones for no target. */
typedef struct QELReplayDXSetSOTargetsCmd {
   uint32 sid[4];
} QELReplayDXSetSOTargetsCmd;

typedef struct QELReplaySOEntry {
   uint32 outputSlot;
   uint32 registerIndex;
   uint8 registerMask;
   uint8 pad0;
   uint16 pad1;
   uint32 stream;
} QELReplaySOEntry;

/* DXDefineStreamOutputWithMob: the extended declaration. */
typedef struct QELReplayDXDefineStreamOutputCmd {
   uint32 soid;
   uint32 numOutputStreamEntries;
   uint32 numOutputStreamStrides;
   uint32 streamOutputStrideInBytes[4];
   uint32 rasterizedStream;
   QELReplaySOEntry decl[512];
} QELReplayDXDefineStreamOutputCmd;

/* SandboxDXGetSOState: the u32 offset goes into the data buffer. */
typedef struct QELReplaySandboxDXGetSOStateCmd {
   uint32 sid;
   QELDataBufferHandle handle;
   uint32 size;
   uint32 reserved;
} QELReplaySandboxDXGetSOStateCmd;

/* SandboxDXReadbackStructureCount: the u32 count goes into the data buffer. */
typedef struct QELReplaySandboxDXReadbackStructureCountCmd {
   uint32 uaViewId;
   QELDataBufferHandle handle;
   uint32 size;
   uint32 reserved;
} QELReplaySandboxDXReadbackStructureCountCmd;

#pragma pack(pop)

static_assert(sizeof(QELReplaySurfaceCopyCmd) == 24);
static_assert(sizeof(SVGA3dVolumeCopyBox) == 36);
static_assert(sizeof(QELReplayDefineSurfaceV2Cmd) == 44);
static_assert(sizeof(QELReplayDefineGBSurfaceV2Cmd) == 44);
static_assert(sizeof(QELReplayDefineGBSurfaceV3Cmd) == 52);
static_assert(offsetof(QELReplayDefineGBSurfaceV3Cmd, format) == 12);
static_assert(sizeof(QELReplayDefineGBSurfaceV4Cmd) == 56);
static_assert(sizeof(QELReplayUploadEntireImageCmd) == 16);
static_assert(sizeof(QELReplayUploadImageCmd) == 60);
static_assert(offsetof(QELReplayUploadImageCmd, rowPitch) == 52);
static_assert(sizeof(QELReplayUploadImageMSCmd) == 20);
static_assert(sizeof(QELReplayUploadImage2Cmd) == 48);
static_assert(offsetof(QELReplayUploadImage2Cmd, rowPitch) == 40);
static_assert(sizeof(QELReplayUploadImage3Cmd) == 49);
static_assert(offsetof(QELReplayUploadImage3Cmd, format) == 37);
static_assert(offsetof(QELReplayUploadImage3Cmd, size) == 45);
static_assert(sizeof(QELReplaySandboxUploadPartialImageCmd) == 61);
static_assert(offsetof(QELReplaySandboxUploadPartialImageCmd, slicePitch) == 45);
static_assert(offsetof(QELReplaySandboxUploadPartialImageCmd, handle) == 53);
static_assert(sizeof(QELReplaySandboxUploadImageMSCmd) == 28);
static_assert(sizeof(QELReplaySandboxDownloadImageCmd) == 24);
static_assert(offsetof(QELReplaySandboxDownloadImageCmd, size) == 20);
static_assert(sizeof(QELReplaySandboxDownloadPartialImageCmd) == 52);
static_assert(offsetof(QELReplaySandboxDownloadPartialImageCmd, rowPitch) == 48);
static_assert(sizeof(QELReplaySandboxDefineSharedSurfaceHandleCmd) == 40);
static_assert(offsetof(QELReplaySandboxDefineSharedSurfaceHandleCmd, handle) == 24);
static_assert(offsetof(QELReplaySandboxDefineSharedSurfaceHandleCmd, size) == 32);
static_assert(sizeof(QELReplaySharedSurfaceBlitCmd) == 8);
static_assert(sizeof(QELReplayPaletteBltCmd) == 60);
static_assert(sizeof(QELReplayBasicColorFillCmd) == 32);
static_assert(sizeof(QELReplayBasicBitBltCmd) == 64);
static_assert(offsetof(QELReplayBasicBitBltCmd, box) == 28);
static_assert(sizeof(QELReplayBasicAlphaBlendCmd) == 76);
static_assert(offsetof(QELReplayBasicAlphaBlendCmd, dstBox) == 52);
static_assert(sizeof(QELReplayApplyColorKeyCmd) == 64);
static_assert(offsetof(QELReplayApplyColorKeyCmd, rect) == 48);
static_assert(sizeof(QELReplayBasicStretchBltCmd) == 60);
static_assert(offsetof(QELReplayBasicStretchBltCmd, filter) == 56);
static_assert(sizeof(QELReplayBasicBltCmd) == 106);
static_assert(offsetof(QELReplayBasicBltCmd, words) == 10);
static_assert(offsetof(QELReplayBasicBltCmd, key) == 22);
static_assert(offsetof(QELReplayBasicBltCmd, palette) == 34);
static_assert(offsetof(QELReplayBasicBltCmd, src) == 46);
static_assert(offsetof(QELReplayBasicBltCmd, dst) == 58);
static_assert(offsetof(QELReplayBasicBltCmd, srcRect) == 70);
static_assert(offsetof(QELReplayBasicBltCmd, dstRect) == 86);
static_assert(offsetof(QELReplayBasicBltCmd, clipCount) == 102);
static_assert(sizeof(QELReplayWindowScaleCmd) == 88);
static_assert(offsetof(QELReplayWindowScaleCmd, srcBox) == 24);
static_assert(offsetof(QELReplayWindowScaleCmd, dstBox) == 48);
static_assert(offsetof(QELReplayWindowScaleCmd, clip) == 72);
static_assert(sizeof(QELReplaySandboxManageScreenCmd) == 21);
static_assert(offsetof(QELReplaySandboxManageScreenCmd, destroy) == 20);
static_assert(sizeof(QELReplaySandboxUpdateScreenCmd) == 24);
static_assert(sizeof(QELReplayDefineAsyncBufferCmd) == 12);
static_assert(sizeof(QELReplaySandboxAsyncReadbackCmd) == 20);
static_assert(sizeof(QELReplaySandboxGetQELCapsCmd) == 16);
static_assert(sizeof(QELReplayDXCopyRegionCmd) == 52);
static_assert(sizeof(QELReplayApplyChangeMapCmd) == 52);
static_assert(offsetof(QELReplayApplyChangeMapCmd, mode) == 40);
static_assert(sizeof(QELReplaySandboxMemcopyDataCmd) == 24);
static_assert(sizeof(QELReplayDefineDXQueryCmd) == 16);
static_assert(sizeof(QELReplaySetSOStateCmd) == 20);
static_assert(sizeof(QELReplayDXSetSOTargetsCmd) == 16);
static_assert(sizeof(QELReplaySOEntry) == 16);
static_assert(sizeof(QELReplayDXDefineStreamOutputCmd) == 8224);
static_assert(offsetof(QELReplayDXDefineStreamOutputCmd, rasterizedStream) == 28);
static_assert(offsetof(QELReplayDXDefineStreamOutputCmd, decl) == 32);
static_assert(sizeof(QELReplaySandboxDXGetSOStateCmd) == 20);
static_assert(offsetof(QELReplaySandboxDXGetSOStateCmd, size) == 12);
static_assert(sizeof(QELReplaySandboxDXReadbackStructureCountCmd) == 20);
