/*
 * svgaSDirtyCache.h --
 *
 *    The content state of every image (one array slice at one mip level) of
 *    every surface: clean, rendered (the render side holds newer contents
 *    than the guest), invalidated (the guest discarded them) or renamed.
 *
 *    A surface whose images all share one state keeps it in its dirtySlot
 *    (0..3; 4 is a uniform value a loaded surface never has). Only a
 *    surface whose images differ takes a record of the cache, which holds 2
 *    bits per image: dirtySlot is then the record's index, 5 and up. Slots 0
 *    to 4 of the record map stand for the uniform values and are never
 *    handed out; recordsInUse counts them.
 *
 *    A record holds up to 16 mips per slice word and one word per array
 *    slice: inline for two slices or fewer, else an array in pool
 *    SVGASDirtyCache. When the records or arrays near their limits the
 *    replay's maintenance pass collapses uniform records and drops those
 *    without rendered or renamed images.
 *
 *    Runs on the svga thread holding glLock.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "role/svga/qsvgaSurface.h"

typedef enum QSVGASurfaceImageState {
   QSVGA_IMAGE_CLEAN = 0,
   QSVGA_IMAGE_RENDERED = 1,
   QSVGA_IMAGE_INVALIDATED = 2,
   QSVGA_IMAGE_RENAMED = 3,
} QSVGASurfaceImageState;

/* A uniform dirtySlot that no loaded surface may have. */
#define SVGASDIRTYCACHE_UNIFORM_RESERVED 4u
/* The state a single-image record reports for its image. */
#define SVGASDIRTYCACHE_SINGLE_IMAGE 5u

#define SVGASDIRTYCACHE_NUM_RECORDS  16384u
#define SVGASDIRTYCACHE_FIRST_RECORD 5u
#define SVGASDIRTYCACHE_MAX_MIPS     16u
#define SVGASDIRTYCACHE_MAX_SLICES   2048u
#define SVGASDIRTYCACHE_INLINE_SLICES 2u

typedef enum SVGASDirtyCacheKind {
   SVGASDIRTYCACHE_KIND_FREE = 0,
   SVGASDIRTYCACHE_KIND_INLINE = 1,   /* two inline slice words */
   SVGASDIRTYCACHE_KIND_ARRAY = 2,    /* a pointer to arraySize slice words */
   SVGASDIRTYCACHE_KIND_SINGLE = 3,   /* a single-image surface */
} SVGASDirtyCacheKind;

typedef struct __attribute__((packed)) SVGASDirtyCacheRecord {
   uint32 sid;            /* all-ones when free */
   uint8 words[8];        /* two u32 slice words, or a uint32 * to the array */
   uint8 kind;
} SVGASDirtyCacheRecord;

static_assert(sizeof(SVGASDirtyCacheRecord) == 13);

/* Record modes: 0 no tracking, 2 rendered images collapse to the whole surface. */
#define SVGASDIRTYCACHE_MODE_NONE      0u
#define SVGASDIRTYCACHE_MODE_COLLAPSE  2u

/* State of one image of a surface that has a record (5 for a single-image record). */
uint32 SVGASDirtyCache_GetImageState(const QSVGASurface *surface, uint32 slice, uint32 mip);
void SVGASDirtyCache_SetImageState(QSVGASurface *surface, uint32 slice, uint32 mip,
                                   uint32 state);
/* Every image takes state (0..4); a record is released. */
void SVGASDirtyCache_SetFully(QSVGASurface *surface, uint32 state);
/* The surface becomes clean; a record is released. */
void SVGASDirtyCache_FreeRecord(QSVGASurface *surface);

Bool SVGASDirtyCache_IsFully(const QSVGASurface *surface, uint32 state);
Bool SVGASDirtyCache_HasAny(const QSVGASurface *surface, uint32 state);
/* No image is rendered or renamed. */
Bool SVGASDirtyCache_IsFullyCleanOrInvalidated(const QSVGASurface *surface);
/* Every image is clean, from the slice words without Verify. */
Bool SVGASDirtyCache_IsFullyCleanFast(const QSVGASurface *surface);
Bool SVGASDirtyCache_IsFullyClean(const QSVGASurface *surface);
/* Consistency of a surface's dirty state (internal errors). */
void SVGASDirtyCache_Verify(const QSVGASurface *surface);

/* Fewer than 11 record slots are free, or the slice arrays near their limit. */
Bool SVGASDirtyCache_TooFull(void);
/* A new record for the surface, whose dirtySlot becomes its index. */
uint32 SVGASDirtyCache_AllocRecord(QSVGASurface *surface);
void SVGASDirtyCache_SetRecordBits(uint32 record, uint32 slice, uint32 mip, uint32 state);
/* The maintenance pass over the records. */
void SVGASDirtyCache_Cleanup(void);

/* The record mode; 0 unless changed. */
void SVGASDirtyCache_SetMode(uint32 mode);
uint32 SVGASDirtyCache_RecordsInUse(void);   /* with the five reserved slots */
uint32 SVGASDirtyCache_AllocatedBytes(void);
const SVGASDirtyCacheRecord *SVGASDirtyCache_GetRecord(uint32 record);
