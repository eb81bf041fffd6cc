/*
 * The replay command stream of FIFO A: record headers, the control command
 * numbers and the fixed payload length of each control command.
 *
 * Every record starts with a QELReplayCmdHeader, immediately followed by its
 * payload:
 *   id != 0   an SVGA3D command (1040 .. 1304 are defined); size is the
 *             payload length in 32-bit words;
 *   id == 0   a control command; size is the control command number
 *             (0 .. 82) and the payload length is
 *             QELReplay_ControlPayloadSize[number] bytes (nothing is sent for
 *             it). Several of those lengths are odd: such payloads are packed
 *             structures without alignment gaps.
 * A payload is at most QELREPLAY_MAX_PAYLOAD_BYTES long; the renderer ends
 * the process on a longer one.
 *
 * Shared by the renderer and the host peer; little-endian.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>

typedef struct QELReplayCmdHeader {
   uint32 id;      /* 0: control command; otherwise an SVGA3D command id */
   uint32 size;    /* control number, or payload length in 32-bit words */
} QELReplayCmdHeader;

static_assert(sizeof(QELReplayCmdHeader) == 8);
static_assert(offsetof(QELReplayCmdHeader, id) == 0);
static_assert(offsetof(QELReplayCmdHeader, size) == 4);

#define QELREPLAY_CONTROL_CMD_ID      0u
#define QELREPLAY_MAX_PAYLOAD_BYTES   65535u
#define QELREPLAY_MAX_PAYLOAD_WORDS   (QELREPLAY_MAX_PAYLOAD_BYTES / 4)  /* 16383 */

/* Control command numbers that have a handler slot of their own. */
typedef enum QELReplayControlCmd {
   QELREPLAY_CONTROL_DEFINE_SCREENS = 0,
   QELREPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE = 1,
   QELREPLAY_CONTROL_PRESENT = 2,
   QELREPLAY_CONTROL_LOAD_CAPS = 3,
   QELREPLAY_CONTROL_UPLOAD_IMAGE = 4,
   QELREPLAY_CONTROL_TIMESTAMP = 5,
   QELREPLAY_CONTROL_DEFINE_GMR = 8,
   QELREPLAY_CONTROL_WRITE_GMR = 9,
   QELREPLAY_CONTROL_GMR_SURFACEDMA = 10,
   QELREPLAY_CONTROL_INSERT_FENCE = 11,
   QELREPLAY_CONTROL_SYNC_FENCE = 12,
   QELREPLAY_CONTROL_DEFINE_DXSHADER = 13,
   QELREPLAY_CONTROL_DESTROY_DXSHADER = 14,
   QELREPLAY_CONTROL_SET_GLOBAL_DXCONTEXT = 15,
   QELREPLAY_CONTROL_DEFINE_DXQUERY = 16,
   QELREPLAY_CONTROL_DESTROY_DXQUERY = 17,
   QELREPLAY_CONTROL_SET_SO_STATE = 18,
   QELREPLAY_CONTROL_DEBUG_MARKER = 19,
   QELREPLAY_CONTROL_DOWNLOAD_PARTIAL_IMAGE = 20,
   QELREPLAY_CONTROL_PALETTE_BLT = 21,
   QELREPLAY_CONTROL_DX_SET_SOTARGETS = 22,
   QELREPLAY_CONTROL_UPLOAD_IMAGE_MS = 23,
   QELREPLAY_CONTROL_DOWNLOAD_IMAGE_MS = 24,
   QELREPLAY_CONTROL_BASIC_COLORFILL = 26,
   QELREPLAY_CONTROL_BASIC_BITBLT = 27,
   QELREPLAY_CONTROL_BASIC_ALPHABLEND = 28,
   QELREPLAY_CONTROL_APPLY_COLOR_KEY = 29,
   QELREPLAY_CONTROL_DX_DEFINE_STREAMOUTPUT = 30,
   QELREPLAY_CONTROL_DX_READBACK_STRUCTURE_COUNT = 31,
   QELREPLAY_CONTROL_BASIC_STRETCH_BLT = 32,
   QELREPLAY_CONTROL_DX_GET_QUERY_RESULT = 33,
   QELREPLAY_CONTROL_UPLOAD_IMAGE_2 = 34,
   QELREPLAY_CONTROL_WINDOW_SCALE = 35,
   QELREPLAY_CONTROL_UPLOAD_IMAGE_3 = 36,
   QELREPLAY_CONTROL_DEFINE_ASYNCBUFFER = 37,
   QELREPLAY_CONTROL_DESTROY_ASYNCBUFFER = 38,
   QELREPLAY_CONTROL_ASYNC_READBACK = 39,
   QELREPLAY_CONTROL_INVALIDATE_ASYNCBUFFER = 40,
   QELREPLAY_CONTROL_MAP_ASYNCBUFFER = 41,
   QELREPLAY_CONTROL_DX_COPY_REGION = 48,
   QELREPLAY_CONTROL_INIT_SURFACE_CONTENT = 50,
   QELREPLAY_CONTROL_APPLY_CHANGEMAP = 53,
   QELREPLAY_CONTROL_DEBUG_FILL = 55,
   QELREPLAY_CONTROL_ML_DEFINE_GRAPH = 56,
   QELREPLAY_CONTROL_BASIC_BLT = 57,
   QELREPLAY_SANDBOX_GET_QEL_CAPS = 64,
   QELREPLAY_SANDBOX_DOWNLOAD_ENTIRE_IMAGE = 65,
   QELREPLAY_SANDBOX_DX_GET_SO_OFFSET = 66,
   QELREPLAY_SANDBOX_DOWNLOAD_IMAGE_MS = 67,
   QELREPLAY_SANDBOX_INSERT_FENCE_64 = 68,
   QELREPLAY_SANDBOX_SYNC_FENCE_64 = 69,
   QELREPLAY_SANDBOX_DEFINE_SHARED_SURFACE_HANDLE = 70,
   QELREPLAY_SANDBOX_DESTROY_SHARED_SURFACE_HANDLE = 71,
   QELREPLAY_SANDBOX_BLIT_SURFACE_TO_SHARED_SURFACE = 72,
   QELREPLAY_SANDBOX_UPLOAD_PARTIAL_IMAGE = 73,
   QELREPLAY_SANDBOX_UPLOAD_IMAGE_MS = 74,
   QELREPLAY_SANDBOX_DX_READBACK_STRUCTURE_COUNT = 75,
   QELREPLAY_SANDBOX_DOWNLOAD_PARTIAL_IMAGE = 76,
   QELREPLAY_SANDBOX_MANAGE_SCREEN = 77,
   QELREPLAY_SANDBOX_UPDATE_SCREEN = 78,
   QELREPLAY_SANDBOX_END_FRAME = 79,
   QELREPLAY_SANDBOX_BLIT_SHARED_SURFACE_TO_SURFACE = 80,
   QELREPLAY_SANDBOX_ASYNC_READBACK = 81,
   QELREPLAY_SANDBOX_MEMCOPY_DATA = 82,

   QELREPLAY_CONTROL_COUNT = 83,
} QELReplayControlCmd;

/* Payload bytes of each control command; 0 for the numbers without a command. */
inline constexpr uint32 QELReplay_ControlPayloadSize[QELREPLAY_CONTROL_COUNT] = {
   4,    /*  0 DefineScreens */
   16,   /*  1 UploadEntireImage */
   40,   /*  2 Present */
   4,    /*  3 LoadCaps */
   60,   /*  4 UploadImage */
   8,    /*  5 Timestamp */
   0,    /*  6 Dead1 */
   0,    /*  7 Dead2 */
   8,    /*  8 DefineGMR */
   12,   /*  9 WriteGMR */
   36,   /* 10 GMRSurfaceDMA */
   4,    /* 11 InsertFence */
   4,    /* 12 SyncFence */
   14,   /* 13 DefineDXShader */
   4,    /* 14 DestroyDXShader */
   4,    /* 15 SetGlobalDXContext */
   16,   /* 16 DefineDXQuery */
   4,    /* 17 DestroyDXQuery */
   20,   /* 18 SetSOState */
   4,    /* 19 DebugMarker */
   36,   /* 20 DownloadPartialImage */
   60,   /* 21 PaletteBlt */
   16,   /* 22 DXSetSOTargets */
   20,   /* 23 UploadImageMS */
   12,   /* 24 DownloadImageMS */
   0,    /* 25 Dead3 */
   32,   /* 26 BasicColorFill */
   64,   /* 27 BasicBitBlt */
   76,   /* 28 BasicAlphaBlend */
   64,   /* 29 ApplyColorKey */
   8224, /* 30 DXDefineStreamOutputWithMob */
   8,    /* 31 DXReadbackStructureCount */
   60,   /* 32 BasicStretchBlt */
   4,    /* 33 DXGetQueryResult */
   48,   /* 34 UploadImage2 */
   88,   /* 35 WindowScale */
   49,   /* 36 UploadImage3 */
   12,   /* 37 DefineAsyncBuffer */
   4,    /* 38 DestroyAsyncBuffer */
   8,    /* 39 AsyncReadback */
   4,    /* 40 InvalidateAsyncBuffer */
   12,   /* 41 MapAsyncBuffer */
   0,    /* 42 Reserved9 */
   0,    /* 43 Reserved10 */
   0,    /* 44 Reserved11 */
   0,    /* 45 Reserved12 */
   0,    /* 46 Reserved13 */
   0,    /* 47 Reserved14 */
   52,   /* 48 DXCopyRegion */
   0,    /* 49 Reserved15 */
   4,    /* 50 InitSurfaceContent */
   0,    /* 51 Reserved16 */
   0,    /* 52 Reserved17 */
   52,   /* 53 ApplyChangeMap */
   0,    /* 54 Reserved18 */
   12,   /* 55 DebugFill */
   20,   /* 56 MLDefineGraph */
   106,  /* 57 Invalid1 */
   0,    /* 58 Invalid2 */
   0,    /* 59 Invalid3 */
   0,    /* 60 Invalid4 */
   0,    /* 61 Invalid5 */
   0,    /* 62 Invalid6 */
   0,    /* 63 Invalid7 */
   16,   /* 64 SandboxGetQELCaps */
   24,   /* 65 SandboxDownloadEntireImage */
   20,   /* 66 SandboxDXGetSOState */
   24,   /* 67 SandboxDownloadImageMS */
   16,   /* 68 SandboxInsertFence64 */
   16,   /* 69 SandboxSyncFence64 */
   40,   /* 70 SandboxDefineSharedSurfaceHandle */
   4,    /* 71 SandboxDestroySharedSurfaceHandle */
   8,    /* 72 SandboxBlitSurfaceToSharedSurface */
   61,   /* 73 SandboxUploadPartialImage */
   28,   /* 74 SandboxUploadImageMS */
   20,   /* 75 SandboxDXReadbackStructureCount */
   52,   /* 76 SandboxDownloadPartialImage */
   21,   /* 77 SandboxManageScreen */
   24,   /* 78 SandboxUpdateScreen */
   1,    /* 79 SandboxEndFrame */
   8,    /* 80 SandboxBlitSharedSurfaceToSurface */
   20,   /* 81 SandboxAsyncReadback */
   24,   /* 82 SandboxMemcopyData */
};
