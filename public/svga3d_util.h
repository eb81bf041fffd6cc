/*
 * The SVGA3D support library: surface formats, surface layout arithmetic,
 * boxes and names.
 *
 * Everything here is a pure function over constant tables: no state, no
 * locks, callable from any thread. Size arithmetic on guest values saturates
 * to 0xffffffff instead of wrapping, and saturation is sticky, so a caller
 * rejects an impossible surface by comparing a result with 0xffffffff.
 * Violated preconditions are assertion failures; callers validate guest
 * values before they get here.
 */
#pragma once

#include "base/util.h"
#include "base/vm_basic_types.h"
#include "public/svga3d_commands.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_geometry.h"
#include "public/svga3d_surface.h"

/*
 * Saturating 32-bit arithmetic.
 */

#define CLAMPED_MAX32 0xffffffffu

/* a * b, or 0xffffffff when the product does not fit; *fitted tells which. */
static inline uint32
Clamped_Mul32(uint32 a, uint32 b, Bool *fitted = NULL)
{
   uint64 product = (uint64)a * b;
   Bool fits = product <= CLAMPED_MAX32;
   if (fitted != NULL) {
      *fitted = fits;
   }
   return fits ? (uint32)product : CLAMPED_MAX32;
}

/* a + b, or 0xffffffff when the sum carries out of 32 bits. */
static inline uint32
Clamped_Add32(uint32 a, uint32 b)
{
   uint64 sum = (uint64)a + b;
   return sum <= CLAMPED_MAX32 ? (uint32)sum : CLAMPED_MAX32;
}

/* value rounded up to a multiple of 2^shift, or 0xffffffff on a carry. */
static inline uint32
Clamped_AlignUp32(uint32 value, uint32 shift)
{
   ASSERT(shift <= 31);
   uint64 mask = ((uint64)1 << shift) - 1;
   uint64 aligned = ((uint64)value + mask) & ~mask;
   return aligned <= CLAMPED_MAX32 ? (uint32)aligned : CLAMPED_MAX32;
}

/*
 * Surface format table.
 */

extern const SVGA3dFormatDesc SVGA3dFormatDescTable[SVGA3D_FORMAT_MAX];
extern const char *const SVGA3dFormatNameTable[SVGA3D_FORMAT_MAX];

/* The row of a format id (at most 153). */
const SVGA3dFormatDesc *SVGA3dSurface_LookupFormat(uint32 format);

Bool SVGA3dSurface_IsPlanarFormat(uint32 format);
Bool SVGA3dSurface_IsBufferFormat(uint32 format);
Bool SVGA3dSurface_IsDepthFormat(uint32 format);
/* Integer formats: not normalised, not depth or stencil. */
Bool SVGA3dSurface_IsSIntFormat(uint32 format);
Bool SVGA3dSurface_IsUIntFormat(uint32 format);
Bool SVGA3dSurface_IsTypelessFormat(uint32 format);
Bool SVGA3dSurface_IsCompressedFormat(uint32 format);
/*
 * The nine formats a screen target may have, which are also the render-ops
 * layer's basic colour formats: X8R8G8B8, A8R8G8B8, R5G6B5, X1R5G5B5,
 * A1R5G5B5, P8, R8G8B8A8_UNORM, B8G8R8A8_UNORM, B8G8R8X8_UNORM. FALSE for
 * any other value, in range or not.
 */
Bool SVGA3dSurface_IsScreenTargetFormat(uint32 format);
/* Bytes of one index of an index-buffer format: R32_UINT 4, R16_UINT 2,
 * R8_UINT 1; 0 for any other value. */
uint32 SVGA3dSurface_BytesPerIndex(uint32 format);

/* The format's name, "SVGA3D_FORMAT_UNKNOWN" for ids above 153. */
const char *SVGA3dUtil_FormatName(uint32 format);

Bool SVGA3dFormatSet_Contains(const SVGA3dFormatSet *set, uint32 format);
void SVGA3dFormatSet_Set(SVGA3dFormatSet *set, uint32 format, Bool on);

/*
 * Surface layout.
 *
 * The serialized order of a surface is sample outermost, then array layer
 * (cube faces count as layers, six per cube), then mip level. With the
 * alignment shift 4 every image and every group of images starts at a
 * 16-byte boundary; with 0 they are packed. Padding after a layer or a
 * sample exists only when more than one of them follows.
 */

#define SVGA3D_ALIGN_SHIFT_PACKED 0
#define SVGA3D_ALIGN_SHIFT_16     4

/* Largest number of boxes a planar split produces. */
#define SVGA3D_PLANAR_SPLIT_MAX 5

void SVGA3dSurface_GetBlockExtent(const SVGA3dFormatDesc *desc,
                                  const SVGA3dExtent *extent,
                                  SVGA3dExtent *out);
SVGA3dExtent SVGA3dSurface_GetLevelExtent(const SVGA3dExtent *extent,
                                          uint32 mip);
/* The minimal row pitch. */
uint32 SVGA3dSurface_GetRowPitch(const SVGA3dFormatDesc *desc,
                                 const SVGA3dExtent *extent);
/* Bytes of one image at a row pitch; 0 means the minimal row pitch. */
uint32 SVGA3dSurface_GetImageSize(const SVGA3dFormatDesc *desc,
                                  const SVGA3dExtent *extent,
                                  uint32 rowPitch);
uint32 SVGA3dSurface_GetImageSizeForFormat(uint32 format,
                                           const SVGA3dExtent *extent);
/* A planar image is one slice that holds all its planes. */
uint32 SVGA3dSurface_GetSlicePitch(const SVGA3dFormatDesc *desc,
                                   const SVGA3dExtent *extent,
                                   uint32 rowPitch);
void SVGA3dSurface_SetImageSlicePitch(SVGA3dBltImage *image);

/* Levels of a full mip chain: floor(log2(largest dimension)) + 1; 0 when
 * every dimension is 0. */
uint32 SVGA3dSurface_FullMipCount(uint32 width, uint32 height, uint32 depth);
uint32 SVGA3dSurface_GetMipChainSize(uint32 format, const SVGA3dExtent *base,
                                     uint32 numMips, uint32 alignShift,
                                     Bool alignEnd);
uint32 SVGA3dSurface_GetArraySize(uint32 format, const SVGA3dExtent *base,
                                  uint32 numMips, uint32 arraySize,
                                  uint32 alignShift, Bool alignEnd);
uint32 SVGA3dSurface_GetTotalSize(uint32 format, const SVGA3dExtent *base,
                                  uint32 numMips, uint32 arraySize,
                                  uint32 numSamples, uint32 alignShift);
uint32 SVGA3dSurface_GetSubresourceOffset(uint32 format,
                                          const SVGA3dExtent *base,
                                          uint32 numMips, uint32 arraySize,
                                          uint32 numSamples, uint32 mip,
                                          uint32 layer, uint32 sample,
                                          uint32 alignShift);
/* Total size as the surface flags define it (auto-mip, samples, ALIGN16). */
uint32 SVGA3dSurface_GetSerializedSize(uint32 format, uint64 surfaceFlags,
                                       const SVGA3dExtent *base,
                                       uint32 numMips, uint32 arraySize,
                                       uint32 numSamples);
/* Bytes the guest must back the surface with. */
uint32 SVGA3dSurface_GetBackingSize(uint32 format, uint64 surfaceFlags,
                                    const SVGA3dExtent *base,
                                    uint32 numMips, uint32 arraySize,
                                    uint32 numSamples, uint32 explicitPitch);
/* Bytes of one texel of a non-planar 1x1x1-block format, else 0. */
uint32 SVGA3dSurface_GetTexelBytes(uint32 format);

/*
 * A W x H NV12 or YV12 image seen as a one-byte-per-texel image of
 * W x 3H/2: the box splits into the luma box and the chroma boxes.
 * Returns the number of boxes written (2, 3 or 5).
 */
uint32 SVGA3dSurface_SplitPlanarBox(uint32 format, const SVGA3dExtent *extent,
                                    const SVGA3dVolumeBox *box,
                                    SVGA3dVolumeBox *out, uint32 capacity);
/* The same for a copy between two planar images (1, 2, 3 or 5 boxes). */
uint32 SVGA3dSurface_SplitPlanarCopyBox(uint32 format,
                                        const SVGA3dExtent *srcExtent,
                                        const SVGA3dExtent *dstExtent,
                                        const SVGA3dVolumeCopyBox *box,
                                        SVGA3dVolumeCopyBox *out,
                                        uint32 capacity);

void SVGA3dSurface_MakeImageId(uint32 sid, SVGA3dSurfaceImageId *out);
uint32 SVGA3dSurface_RangeEnd(const SVGA3dByteRange *range);

/*
 * Boxes.
 *
 * Extent and box components seen by the checks below must be at most
 * SVGA3D_BOX_BOUND, so that x + w cannot wrap. The alignment checks do not
 * test containment, except the format-level ones (IsBoxInImage,
 * IsCopyBoxValid, AreCopyBoxesValid), which test it first.
 * A block size is given as the block dimensions of a format descriptor.
 */

#define SVGA3D_BOX_BOUND 0x7ffffffeu

/*
 * [first, first + count) ends at most at limit - 1: FALSE when limit <=
 * max(first, count), else first + count < limit (no sum can wrap). Callers
 * pass the largest allowed end plus one; limit is at most 0x7FFFFFFE.
 */
Bool SVGA3dUtil_RangeFits(uint32 first, uint32 count, uint32 limit);

Bool SVGA3dUtil_IsBoxInExtent(const SVGA3dVolumeBox *box,
                              const SVGA3dExtent *extent);
/* x and y only; all three extent components must still be in bound. */
Bool SVGA3dUtil_IsRectInExtent(const SVGA3dSizeRect *rect,
                               const SVGA3dExtent *extent);
Bool SVGA3dUtil_IsCopyBoxInExtents(const SVGA3dVolumeCopyBox *box,
                                   const SVGA3dExtent *srcExtent,
                                   const SVGA3dExtent *dstExtent);
Bool SVGA3dUtil_IsSignedBoxValid(const SVGA3dSignedVolumeBox *box);
Bool SVGA3dUtil_IsBoxInSignedBox(const SVGA3dVolumeBox *box,
                                 const SVGA3dSignedVolumeBox *bound);
Bool SVGA3dUtil_IsBoxBlockAligned(const SVGA3dFormatDesc *block,
                                  const SVGA3dExtent *extent,
                                  const SVGA3dVolumeBox *box);
/* The box lies in the mip level of the image and on its block grid. */
Bool SVGA3dUtil_IsBoxInImage(uint32 format, const SVGA3dExtent *base,
                             uint32 mip, const SVGA3dVolumeBox *box);
Bool SVGA3dUtil_AreBoxesBlockAligned(const SVGA3dFormatDesc *srcBlock,
                                     const SVGA3dFormatDesc *dstBlock,
                                     const SVGA3dExtent *srcExtent,
                                     const SVGA3dExtent *dstExtent,
                                     const SVGA3dVolumeBox *srcBox,
                                     const SVGA3dVolumeBox *dstBox);
Bool SVGA3dUtil_IsCopyBoxBlockAligned(const SVGA3dFormatDesc *srcBlock,
                                      const SVGA3dFormatDesc *dstBlock,
                                      const SVGA3dExtent *srcExtent,
                                      const SVGA3dExtent *dstExtent,
                                      const SVGA3dVolumeCopyBox *box);
Bool SVGA3dUtil_IsCopyBoxValid(uint32 srcFormat, uint32 dstFormat,
                               const SVGA3dExtent *srcBase,
                               const SVGA3dExtent *dstBase,
                               uint32 srcMip, uint32 dstMip,
                               const SVGA3dVolumeCopyBox *box);
Bool SVGA3dUtil_AreCopyBoxesValid(uint32 srcFormat, uint32 dstFormat,
                                  const SVGA3dExtent *srcBase,
                                  const SVGA3dExtent *dstBase,
                                  uint32 srcMip, uint32 dstMip,
                                  const SVGA3dVolumeBox *srcBox,
                                  const SVGA3dVolumeBox *dstBox);

void SVGA3dUtil_BoxesToCopyBox(const SVGA3dVolumeBox *srcBox,
                               const SVGA3dVolumeBox *dstBox,
                               SVGA3dVolumeCopyBox *out);
/* A NULL extent has no limit. FALSE when nothing remains. */
Bool SVGA3dUtil_ClipCopyBox(const SVGA3dExtent *srcExtent,
                            const SVGA3dExtent *dstExtent,
                            const SVGA3dVolumeCopyBox *box,
                            SVGA3dVolumeCopyBox *out);
Bool SVGA3dUtil_IntersectBoxes(const SVGA3dVolumeBox *a,
                               const SVGA3dVolumeBox *b,
                               SVGA3dVolumeBox *out);
Bool SVGA3dUtil_CopyBoxOverlaps(const SVGA3dVolumeCopyBox *box);
void SVGA3dUtil_CopyBoxesExtent(const SVGA3dVolumeCopyBox *boxes,
                                uint32 count, SVGA3dExtent *srcExtent,
                                SVGA3dExtent *dstExtent);
void SVGA3dUtil_BoxToBlockBox(const SVGA3dFormatDesc *block,
                              const SVGA3dVolumeBox *box,
                              SVGA3dVolumeBox *out);
void SVGA3dUtil_BlockBoxToBox(const SVGA3dFormatDesc *block,
                              const SVGA3dVolumeBox *blockBox,
                              SVGA3dVolumeBox *out);
void SVGA3dUtil_CopyBoxToBlockCopyBox(const SVGA3dFormatDesc *block,
                                      const SVGA3dVolumeCopyBox *box,
                                      SVGA3dVolumeCopyBox *out);
/* TRUE when neither left nor top had to be clipped at 0. */
Bool SVGA3dUtil_SignedRectToBox(const SVGA3dEdgeRect *rect,
                                SVGA3dSizeRect *out);

/* The rectangle as a box of depth 1 at z 0. */
static inline void
SVGA3dUtil_RectToBox(const SVGA3dSizeRect *rect, SVGA3dVolumeBox *out)
{
   ASSERT(out != NULL);
   out->x = rect->x;
   out->y = rect->y;
   out->z = 0;
   out->w = rect->w;
   out->h = rect->h;
   out->d = 1;
}

/*
 * The extent a view sees. Resource dimensions: 1 buffer, 2 one- and
 * 3 two-dimensional texture, 4 volume.
 */
void SVGA3dUtil_ComputeViewExtent(SVGA3dExtent *out, uint32 viewFormat,
                                  uint32 dimension, uint32 bufferWidth,
                                  uint32 textureMip, uint32 volumeMip,
                                  uint32 viewDepth, uint32 surfaceFormat,
                                  const SVGA3dExtent *surfaceExtent);
/* viewDesc: the three description words of a view definition. */
void SVGA3dUtil_GetViewExtent(SVGA3dExtent *out, uint32 viewFormat,
                              uint32 dimension, const uint32 *viewDesc,
                              uint32 surfaceFormat,
                              const SVGA3dExtent *surfaceExtent);

/*
 * Names and query result sizes.
 */

extern const char *const SVGA3dCommandNameTable[SVGA3D_CMD_COUNT];

/* The command's name, "UnknownCommand" for ids without one. */
const char *SVGA3dUtil_CommandName(uint32 id);
/* The query type's name, "QueryTypeUnknown" past the last type. */
const char *SVGA3dUtil_QueryTypeName(uint32 type);
/* Bytes of a query result; the type must be known. */
uint32 SVGA3dUtil_QueryResultSize(uint32 type);
