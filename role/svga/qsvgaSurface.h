/*
 * qsvgaSurface.h --
 *
 *    The device model's record of one guest surface: the value record of
 *    the surface id table (qsvga3d.h), keyed by its sid.
 *
 *    A surface lives from its Define to its Destroy; while it is unloaded
 *    its render-side id is all-ones and the record stays in the table.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/svga3d_geometry.h"
#include "public/svga3d_surface.h"

#include <cstddef>

#define QSVGASURFACE_RECORD_BYTES 104u
#define QSVGASURFACE_STREAM_OUTPUT_RECORD_BYTES 23u

typedef struct QSVGASurface {
   uint32 sid;                  /* guest surface id, the table key; never all-ones */
   uint32 renderId;             /* render-side surface id; all-ones while unloaded */
   uint64 flags;                /* SVGA3D surface flags, low and high words */
   uint32 rtBindState;          /* bits 0-1 legacy render-target binding class, bit 2 min LOD */
   uint32 format;               /* SVGA3D surface format 1..153 */
   uint8 autogenFilter;         /* texture filter of automatic mipmaps, 0..3 */
   uint8 numMipLevels;          /* per face or array slice, 1..254 */
   uint8 multisampleCount;      /* 0 single-sampled, else 2, 4 or 8 */
   uint8 multisamplePattern;    /* 0..2 */
   uint8 qualityLevel;          /* 0..2, 2 resolved */
   uint16 arraySize;            /* array slices (6 per cube), 1..2048 */
   uint16 bufferByteStride;     /* structured-buffer stride, 0 when not structured */
   uint16 dirtySlot;            /* sub-resource dirty state (svgaSDirtyCache.h) */
   uint32 width;
   uint32 height;
   uint32 depth;
   uint32 reserved;
   uint32 explicitPitch;        /* row pitch given with MOB_PITCH, else 0 */
   uint32 totalBytes;           /* serialized size of every image */
   uint32 backingBytes;         /* size of the guest backing */
   float minLOD;                /* 0: none */
   uint8 *savedContents;        /* copy of every image while unloaded, or NULL */
   uint8 streamOutputMark;
   uint8 streamOutputRecord[QSVGASURFACE_STREAM_OUTPUT_RECORD_BYTES];
} QSVGASurface;

static_assert(sizeof(QSVGASurface) == QSVGASURFACE_RECORD_BYTES);
static_assert(offsetof(QSVGASurface, flags) == 8);
static_assert(offsetof(QSVGASurface, arraySize) == 30);
static_assert(offsetof(QSVGASurface, dirtySlot) == 34);
static_assert(offsetof(QSVGASurface, width) == 36);
static_assert(offsetof(QSVGASurface, minLOD) == 64);
static_assert(offsetof(QSVGASurface, savedContents) == 72);
static_assert(offsetof(QSVGASurface, streamOutputRecord) == 81);

/*
 * The definition of a surface as the replay's definition commands fill it
 * (zeroed first; reserved all-ones, explicitPitch and minLOD 0 from every
 * command) and the device model validates and defines.
 */
typedef struct QSVGASurfaceDef {
   uint32 format;
   uint32 flagsLow;             /* bits 0..31 of the surface flags */
   uint32 numMipLevels;
   uint32 multisampleCount;
   uint32 autogenFilter;
   uint32 width;
   uint32 height;
   uint32 depth;
   uint32 reserved;
   uint32 arraySize;
   uint32 explicitPitch;
   uint32 flagsHigh;            /* bits 32..63 of the surface flags */
   uint8 multisamplePattern;
   uint8 qualityLevel;
   uint16 bufferByteStride;
   float minLOD;
} QSVGASurfaceDef;

static_assert(sizeof(QSVGASurfaceDef) == 56);
static_assert(offsetof(QSVGASurfaceDef, flagsHigh) == 44);
static_assert(offsetof(QSVGASurfaceDef, bufferByteStride) == 50);

/*
 * The surface operations of the device model (svga thread, glLock held).
 *
 * Life: Define -> Load (render-side surface) <-> Unload (contents saved,
 * render-side surface gone) -> Destroy. Guest values reach Define only
 * after ValidateDefinition accepted them; every failed rule is reported as
 * "SVGA Driver Error" with this file's name and the rule's line.
 */

/* The surface or NULL, without a report. */
QSVGASurface *QSVGASurface_Find(uint32 sid);
/* The surface, or NULL after a guest-error report when it is not defined. */
QSVGASurface *QSVGASurface_Get(uint32 sid);
/* As Get, and NULL after a report when the surface is INACTIVE. */
QSVGASurface *QSVGASurface_GetActive(uint32 sid);

/* TRUE when the definition may be defined; each failed rule is reported. */
Bool QSVGASurface_ValidateDefinition(uint32 sid, const QSVGASurfaceDef *def);
/* Enters a validated definition in the surface table; not loaded yet. */
QSVGASurface *QSVGASurface_Define(uint32 sid, const QSVGASurfaceDef *def);
/* Creates the render-side surface unless it exists; contents are not set. */
void QSVGASurface_Load(QSVGASurface *surface);
/* Saves the contents and drops the render-side surface; nothing when unloaded. */
void QSVGASurface_Unload(QSVGASurface *surface);
/* Unload of every surface, in table order. */
void QSVGASurface_UnloadAll(void);
/* Load of every surface, in table order. */
void QSVGASurface_LoadAll(void);
/* The guest discarded the contents. */
void QSVGASurface_Invalidate(QSVGASurface *surface);
/* Every surface's contents are invalidated (the renderer was lost). */
void QSVGASurface_InvalidateAll(void);
/* Removes the surface; with unbindAll every binding that names it goes too. */
void QSVGASurface_Destroy(QSVGASurface *surface, Bool unbindAll);
/* Invalidate, then Destroy with unbinding; the sid must be defined. */
void QSVGASurface_DestroyOnExit(uint32 sid);
/* DestroyOnExit of every surface (replay teardown). */
void QSVGASurface_DestroyAll(void);

/* Removes the sid from every binding of every context. */
void QSVGASurface_UnbindAll(uint32 sid);
/* Gives every binding of the sid the render-side id r (all-ones: none). */
void QSVGASurface_RebindAll(uint32 sid, uint32 r);
/* Contexts that render into the surface re-validate their output bindings. */
void QSVGASurface_ClearRTValidBits(QSVGASurface *surface);

/* The legacy render-target binding class (bits 0-1 of rtBindState). */
uint32 QSVGASurface_CountRTBindings(uint32 sid);
void QSVGASurface_UpdateRTBindState(QSVGASurface *surface);
void QSVGASurface_AddRTBinding(QSVGASurface *surface);
void QSVGASurface_RemoveRTBinding(QSVGASurface *surface);

/* The surface table has fewer free buckets than its entry limit. */
Bool QSVGASurface_NeedsRehash(void);
/* 1 single-sampled, else the multisample count. */
uint32 QSVGASurface_GetSampleCount(const QSVGASurface *surface);
/* The serialized size of every image (totalBytes, checked against the layout). */
uint32 QSVGASurface_GetSize(const QSVGASurface *surface);
/* The surface's base extent. */
SVGA3dExtent QSVGASurface_GetExtent(const QSVGASurface *surface);
/* The extent of one mip level: each dimension shifted, 0 taken as 1. */
SVGA3dExtent QSVGASurface_GetMipExtent(const QSVGASurface *surface, uint32 mip);

/* Legacy render-target types 0 and 1 are depth and stencil, 2..9 colour. */
Bool QSVGASurface_IsFormatValidForRT(uint32 format, uint32 rtType);

/* A stream-output target {offset, sizeInBytes} as the SetSOState command names it. */
typedef struct QSVGASOTarget {
   uint32 offset;
   uint32 sizeInBytes;
} QSVGASOTarget;
/* TRUE when the target fits a buffer of bufferBytes; clamp rewrites an overrun. */
Bool QSVGASurface_ValidateSOTarget(QSVGASOTarget *target, uint32 bufferBytes, Bool clamp);

/* Hooks after an image was written and when a surface is read: nothing to do. */
void QSVGASurface_NoteImageWrite(QSVGASurface *surface, uint32 face, uint32 mip);
void QSVGASurface_NoteRead(QSVGASurface *surface);

/* The mip levels of every face or slice, automatic mipmaps counted. */
uint32 QSVGASurface_GetImageMipCount(const QSVGASurface *surface);
/*
 * The image {render-side id, face or slice, mip} of a sub-resource index:
 * mips vary fastest. FALSE when the surface has no such sub-resource.
 */
Bool QSVGASurface_SubresourceToImage(const QSVGASurface *surface, uint32 subResource,
                                     SVGA3dSurfaceImageId *image);
