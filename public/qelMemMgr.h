/*
 * The pooled memory manager.
 *
 * Every heap allocation of the renderer names one of 81 fixed pools. A pool
 * belongs to a tree: a block is charged to its pool and to every ancestor,
 * and each level may carry a byte limit. Every block carries an 8-byte header
 * just below the caller's pointer, XOR-ed with a random word of its pool; a
 * free must name the pool the block came from.
 *
 * Header bytes (before masking): 0 pool id; 1-2 offset from the raw
 * allocation to the caller's pointer (u16 little-endian); 3-6 bits 0-31 of
 * the caller's size; 7 low nibble bits 32-35 of the size, high nibble log2
 * of the block's alignment.
 *
 * The QELMM_ functions are exported from the renderer programs under these
 * names. The Safe forms never return NULL: an exhausted system allocator or
 * an invalid request ends the process, a soft-limit overrun is logged,
 * remembered and panics at exit. The plain forms return NULL when a soft
 * limit would be exceeded, the request is invalid or the system allocator
 * fails. Exceeding a strict limit, allocating from an inactive pool or
 * directly from a container pool, and freeing into the wrong pool panic.
 */
#pragma once

#include "base/vm_basic_types.h"

#define QELMM_EXPORT __attribute__((visibility("default")))

/* The pool ids. Pool 33 has no name ("Unknown" in logs). */
enum QELMemPoolId : uint32 {
   QELMMPool_Empty = 0,
   QELMMPool_Devel = 1,
   QELMMPool_CoreQEL = 2,
   QELMMPool_WinBSOD = 3,
   QELMMPool_Clipboard = 4,
   QELMMPool_GuestRPC = 5,
   QELMMPool_XConnection = 6,
   QELMMPool_QELCaps = 7,
   QELMMPool_3D = 8,
   QELMMPool_SWRenderer = 9,
   QELMMPool_SVGATemp3D = 10,
   QELMMPool_Shim3D = 11,
   QELMMPool_LibGL = 12,
   QELMMPool_LLVM = 13,
   QELMMPool_Screen = 14,
   QELMMPool_QELBasicOps = 15,
   QELMMPool_SWBScreenComp = 16,
   QELMMPool_SVGAScreen = 17,
   QELMMPool_VGAScreen = 18,
   QELMMPool_ScreenTemp = 19,
   QELMMPool_Screenshot = 20,
   QELMMPool_SVGACheckpoint = 21,
   QELMMPool_SWBScreenTemp = 22,
   QELMMPool_VNC = 23,
   QELMMPool_SWBVNCBackend = 24,
   QELMMPool_VNCEncode = 25,
   QELMMPool_VNCEncodeAudioOpus = 26,
   QELMMPool_VNCEncodeAudioClips = 27,
   QELMMPool_VNCCommon = 28,
   QELMMPool_Hosted = 29,
   QELMMPool_SWBX11Backend = 30,
   QELMMPool_MacOS = 31,
   QELMMPool_SWBWinOverlay = 32,
   QELMMPool_Unnamed33 = 33,
   QELMMPool_SWBWinComp = 34,
   QELMMPool_GLBasic = 35,
   QELMMPool_DX11Renderer = 36,
   QELMMPool_DX11Basic = 37,
   QELMMPool_HostedSurface = 38,
   QELMMPool_Vulkan = 39,
   QELMMPool_VulkanRenderer = 40,
   QELMMPool_VulkanBuffers = 41,
   QELMMPool_VulkanDriver = 42,
   QELMMPool_VulkanTransient = 43,
   QELMMPool_VNCClient = 44,
   QELMMPool_VNCClientAudio = 45,
   QELMMPool_SVGAGMR = 46,
   QELMMPool_SWBClip = 47,
   QELMMPool_SVGAVO = 48,
   QELMMPool_RenderOps = 49,
   QELMMPool_ReplayFifo = 50,
   QELMMPool_SVGAHBMobs = 51,
   QELMMPool_Shim3DParse = 52,
   QELMMPool_Shim3DEmit = 53,
   QELMMPool_Shim3DContext = 54,
   QELMMPool_SVGAPPNList = 55,
   QELMMPool_SVGAShaderTable = 56,
   QELMMPool_SVGADXRTViewTable = 57,
   QELMMPool_SVGADXDSViewTable = 58,
   QELMMPool_SVGADXSRViewTable = 59,
   QELMMPool_SVGADXUAViewTable = 60,
   QELMMPool_SVGADXElementLayoutTable = 61,
   QELMMPool_SVGADXBlendStateTable = 62,
   QELMMPool_SVGADXDepthStencilTable = 63,
   QELMMPool_SVGADXRasterizerStateTable = 64,
   QELMMPool_SVGADXSamplerTable = 65,
   QELMMPool_SVGADXContextTable = 66,
   QELMMPool_SVGADXShaderTable = 67,
   QELMMPool_SVGADXStreamOutTable = 68,
   QELMMPool_SVGADXQueryTable = 69,
   QELMMPool_SVGAContextCache = 70,
   QELMMPool_SVGAHBMobListTable = 71,
   QELMMPool_SVGASurfaceTable = 72,
   QELMMPool_SVGAMobCache = 73,
   QELMMPool_SVGAShaderText = 74,
   QELMMPool_SVGASDirtyCache = 75,
   QELMMPool_SVGADXShaderText = 76,
   QELMMPool_HUX = 77,
   QELMMPool_HUXControl = 78,
   QELMMPool_HUXAsyncBuffer = 79,
   QELMMPool_HUXFarHeap = 80,
};

#define QELMM_NUM_POOLS 81u
#define QELMM_POOL_NONE 255u        /* parent of a root pool */
#define QELMM_CLASS_NONE 167u       /* class of a pool without a class */
#define QELMM_NO_LIMIT (~(uint64)0) /* limit of a pool without a limit */

/*
 * One pool's record. QELMemMgr_GetPoolInfo hands out a copy (with the mask
 * left zero); the manager alone writes the table.
 */
struct QELMemPool {
   uint32 id;
   uint32 parent;         /* QELMM_POOL_NONE for a root */
   uint32 savedParent;    /* copy of parent taken when the table is built */
   uint32 poolClass;      /* QELMM_CLASS_NONE unless a classed root */
   uint8 strict;          /* exceeding the limit panics */
   uint8 direct;          /* callers may allocate from the pool */
   uint8 trailer;         /* 0 in every pool */
   uint8 align16;         /* minimum alignment 16, else 8 */
   uint8 reserve;         /* 0 in every pool */
   uint8 checkAtPowerOff; /* leak check at power-off */
   uint8 checkAtExit;     /* leak check at exit */
   uint8 untrackedEarly;  /* usable before init and after exit, unaccounted */
   uint8 logLimit;        /* a failed limit check is always logged */
   uint8 active;          /* 0: any allocation reaching the pool panics */
   uint64 mask;
   uint64 limit;          /* bytes, QELMM_NO_LIMIT for none */
   uint64 childReserved;
   uint64 activeSize;     /* allocation sizes + 16 per block, with descendants */
   uint64 activeCount;    /* live blocks, with descendants */
   uint64 maxActiveSize;
   uint32 events;         /* allocations and reallocations, with descendants */
   uint64 lastLoggedActive;
   uint64 lastLoggedMax;
   uint64 lastLoggedLimit;
   uint64 logThrottle;
};

/* Exported allocator: pool first (0 to 80), sizes in bytes. */
extern "C" {
QELMM_EXPORT void *QELMM_Alloc(uint32 pool, uint64 size);
QELMM_EXPORT void *QELMM_AllocAligned(uint32 pool, uint64 size, uint64 alignment);
QELMM_EXPORT void *QELMM_Calloc(uint32 pool, uint64 count, uint64 size);
QELMM_EXPORT void *QELMM_SafeMalloc(uint32 pool, uint64 size);
QELMM_EXPORT void *QELMM_SafeMallocAligned(uint32 pool, uint64 size, uint64 alignment);
QELMM_EXPORT void *QELMM_SafeCalloc(uint32 pool, uint64 count, uint64 size);
QELMM_EXPORT void *QELMM_Realloc(uint32 pool, void *ptr, uint64 size);
QELMM_EXPORT void *QELMM_SafeRealloc(uint32 pool, void *ptr, uint64 size);
QELMM_EXPORT void QELMM_Free(uint32 pool, void *ptr);
}

/* Frees a block and checks that its recorded size is `size`. */
void QELMemMgr_FreeSized(uint32 pool, void *ptr, size_t size);

/* Name of a pool; "Unknown" for pool 33 and ids above 80. */
const char *QELMemMgr_GetPoolName(uint32 pool);
uint64 QELMemMgr_GetPoolActiveSize(uint32 pool);
uint64 QELMemMgr_GetPoolLimit(uint32 pool);
/* A copy of the pool's record (mask zeroed); pool below 81. */
void QELMemMgr_GetPoolInfo(uint32 pool, QELMemPool *out);
void QELMemMgr_SetPoolActive(uint32 pool, Bool active);

/* Logs the usage table of pools that moved by the threshold since last time. */
void QELMemMgr_LogStats(void);
/* Sets the threshold to 0, then logs the usage table. */
void QELMemMgr_LogStatsNow(void);

/* Life cycle: core Init, qel-thread power-on and power-off, core Exit. */
void QELMemMgrInitPoolData(void);
void QELMemMgr_PowerOn(void);
void QELMemMgr_PowerOff(void);
void QELMemMgr_Exit(void);
/* The manager's 1 Hz poll client. */
void QELMemMgr_Poll1Hz(void);
