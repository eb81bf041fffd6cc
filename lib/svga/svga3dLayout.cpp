/*
 * Surface layout arithmetic: block and mip extents, pitches, image, chain,
 * array and total sizes, image offsets, backing sizes, and the split of
 * planar boxes into boxes of an equivalent one-byte-per-texel image.
 *
 * All sizes are u32 bytes that saturate to 0xffffffff (Clamped_*).
 */
#include "public/svga3d_util.h"

#include <atomic>
#include <bit>
#include <cstring>

/* ceil(n / d) without the wrap of (n + d - 1) / d near 2^32. */
static inline uint32
DivRoundUp(uint32 n, uint32 d)
{
   // For example, 5 / 4 gives 1 + 1 = 2 and 8 / 4 gives 2 + 0 = 2. Zero stays zero, and d must not
   // be zero.
   return n / d + (n % d != 0);
}

static inline Bool
IsPlanarDesc(const SVGA3dFormatDesc *desc)
{
   return (desc->blockDesc & BLOCK_PLANAR_YUV) != 0;
}

static inline Bool
IsValidShift(uint32 shift)
{
   return shift == SVGA3D_ALIGN_SHIFT_PACKED || shift == SVGA3D_ALIGN_SHIFT_16;
}

/* A planar row pitch must hold the luma row: two bytes per 2x2 block. */
static inline Bool
PlanarPitchHoldsRow(const SVGA3dExtent *blocks, uint32 rowPitch)
{
   // The width is widened before doubling so that it cannot wrap. A saturated pitch is let through
   // because it no longer holds the true value to compare.
   return rowPitch == CLAMPED_MAX32 || 2 * (uint64)blocks->width <= rowPitch;
}

// A partly covered block counts as a whole one in each direction: a 5x8x1 extent in 4x4x1 blocks
// gives 2x2x1.
void
SVGA3dSurface_GetBlockExtent(const SVGA3dFormatDesc *desc,
                             const SVGA3dExtent *extent,
                             SVGA3dExtent *out)
{
   ASSERT(desc != NULL && extent != NULL && out != NULL);
   ASSERT(desc->blockWidth != 0 && desc->blockHeight != 0 &&
          desc->blockDepth != 0);
   out->width = DivRoundUp(extent->width, desc->blockWidth);
   out->height = DivRoundUp(extent->height, desc->blockHeight);
   out->depth = DivRoundUp(extent->depth, desc->blockDepth);
}

SVGA3dExtent
SVGA3dSurface_GetLevelExtent(const SVGA3dExtent *extent, uint32 mip)
{
   ASSERT(extent != NULL);
   // Shifting a 32-bit value by 32 or more is undefined in C++, so the level has to stay below
   // that.
   ASSERT(mip < 32);
   SVGA3dExtent level;
   level.width = extent->width >> mip;
   level.height = extent->height >> mip;
   level.depth = extent->depth >> mip;
   // Each dimension shrinks on its own and stops at 1. An 8x2x1 base at level 2 shifts to 2x0x0
   // and becomes 2x1x1, so the size functions do not see a zero extent.
   level.width = level.width != 0 ? level.width : 1;
   level.height = level.height != 0 ? level.height : 1;
   level.depth = level.depth != 0 ? level.depth : 1;
   return level;
}

// The pitch comes from pitchBytesPerBlock, a separate field from the bytesPerBlock that
// SVGA3dSurface_GetTexelBytes returns. Overflow gives CLAMPED_MAX32, which callers can test for,
// as SVGA3dImage_IsValid does.
uint32
SVGA3dSurface_GetRowPitch(const SVGA3dFormatDesc *desc,
                          const SVGA3dExtent *extent)
{
   ASSERT(extent != NULL);
   ASSERT(extent->width != 0 && extent->height != 0 && extent->depth != 0);
   ASSERT(desc != NULL);
   ASSERT(desc->blockWidth != 0);
   uint32 blocksAcross = DivRoundUp(extent->width, desc->blockWidth);
   ASSERT(blocksAcross != 0);
   ASSERT(desc->pitchBytesPerBlock != 0);
   uint32 pitch = Clamped_Mul32(blocksAcross, desc->pitchBytesPerBlock);
   // Both factors are non-zero and the product saturates instead of wrapping, so zero cannot
   // occur. Other functions rely on this because they take a pitch of 0 to mean that none was
   // given.
   ASSERT(pitch != 0);
   return pitch;
}

uint32
SVGA3dSurface_GetImageSize(const SVGA3dFormatDesc *desc,
                           const SVGA3dExtent *extent,
                           uint32 rowPitch)
{
   uint32 minPitch = SVGA3dSurface_GetRowPitch(desc, extent);
   // Zero asks for the packed layout. A caller's own pitch may be larger than the minimum but not
   // smaller.
   if (rowPitch == 0) {
      rowPitch = minPitch;
   }
   ASSERT(minPitch <= rowPitch);

   SVGA3dExtent blocks;
   SVGA3dSurface_GetBlockExtent(desc, extent, &blocks);

   if (IsPlanarDesc(desc)) {
      /* The luma plane with the chroma below it, one slice. */
      ASSERT(PlanarPitchHoldsRow(&blocks, rowPitch));
      ASSERT(blocks.depth == 1);
      // One row of 2x2 blocks takes two luma rows and one chroma row, hence three pitches. A 64x32
      // image has 16 block rows, so it takes 48 rows, which is 32 of luma and 16 of chroma.
      return Clamped_Mul32(Clamped_Mul32(blocks.height, 3), rowPitch);
   }
   return Clamped_Mul32(Clamped_Mul32(blocks.height, rowPitch), blocks.depth);
}

uint32
SVGA3dSurface_GetImageSizeForFormat(uint32 format, const SVGA3dExtent *extent)
{
   return SVGA3dSurface_GetImageSize(SVGA3dSurface_LookupFormat(format),
                                     extent, 0);
}

// Bytes from one slice to the next, without the depth. Unlike SVGA3dSurface_GetImageSize, this
// does not replace a row pitch of 0 with the minimal one, so the caller must pass the pitch in
// use.
uint32
SVGA3dSurface_GetSlicePitch(const SVGA3dFormatDesc *desc,
                            const SVGA3dExtent *extent,
                            uint32 rowPitch)
{
   ASSERT(desc != NULL && extent != NULL);
   ASSERT(rowPitch != 0);

   SVGA3dExtent blocks;
   SVGA3dSurface_GetBlockExtent(desc, extent, &blocks);
   ASSERT(blocks.height != 0);

   uint32 pitch = Clamped_Mul32(blocks.height, rowPitch);
   if (IsPlanarDesc(desc)) {
      ASSERT(PlanarPitchHoldsRow(&blocks, rowPitch));
      ASSERT(blocks.depth == 1);
      pitch = Clamped_Mul32(pitch, 3);
      // The two functions multiply in a different order, but a saturating product of non-zero
      // factors comes out the same either way, so this holds for oversized images too.
      ASSERT(pitch == SVGA3dSurface_GetImageSize(desc, extent, rowPitch));
   }
   return pitch;
}

// Set rowPitch, format and extent before calling this, as the result is derived from them. Only
// slicePitch is written, and it goes stale if any of those fields changes later.
void
SVGA3dSurface_SetImageSlicePitch(SVGA3dBltImage *image)
{
   ASSERT(image != NULL);
   SVGA3dExtent extent = { image->width, image->height, image->depth };
   image->slicePitch =
      SVGA3dSurface_GetSlicePitch(SVGA3dSurface_LookupFormat(image->format),
                                  &extent, image->rowPitch);
}

// Levels are packed with their minimal row pitch, largest first. For a 4x4 base with 4-byte
// texels, 3 levels and 16-byte alignment, the sizes 64, 16 and 4 start at 0, 64 and 80. The total
// is 84, or 96 with alignEnd.
uint32
SVGA3dSurface_GetMipChainSize(uint32 format, const SVGA3dExtent *base,
                              uint32 numMips, uint32 alignShift,
                              Bool alignEnd)
{
   ASSERT(numMips != 0);
   ASSERT(IsValidShift(alignShift));
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(format);

   uint32 total = 0;
   for (uint32 mip = 0; mip < numMips; mip++) {
      SVGA3dExtent level = SVGA3dSurface_GetLevelExtent(base, mip);
      // Aligning before each level, not after it, keeps padding off the last level. The end is
      // then padded only when alignEnd asks for it.
      total = Clamped_AlignUp32(total, alignShift);
      total = Clamped_Add32(total, SVGA3dSurface_GetImageSize(desc, &level, 0));
   }
   if (alignEnd) {
      total = Clamped_AlignUp32(total, alignShift);
   }
   return total;
}

// With several layers each one is padded, the last included, so that the stride is uniform. The
// 84-byte chain of the example above stays 84 for one layer but takes 2 * 96 = 192 for two.
uint32
SVGA3dSurface_GetArraySize(uint32 format, const SVGA3dExtent *base,
                           uint32 numMips, uint32 arraySize,
                           uint32 alignShift, Bool alignEnd)
{
   ASSERT(arraySize != 0);
   ASSERT(numMips != 0);
   // The chain is asked for without end padding so that a single layer keeps its exact size. The
   // padding is added below when there are more layers or alignEnd is set.
   uint32 size = SVGA3dSurface_GetMipChainSize(format, base, numMips,
                                               alignShift, FALSE);
   if (arraySize > 1) {
      size = Clamped_Mul32(Clamped_AlignUp32(size, alignShift), arraySize);
   }
   if (alignEnd) {
      size = Clamped_AlignUp32(size, alignShift);
   }
   return size;
}

// Samples are the outermost level and follow the rule for layers: one sample keeps the unpadded
// size, while several are each padded. Two layers of 192 bytes with 4 samples take 768 bytes.
uint32
SVGA3dSurface_GetTotalSize(uint32 format, const SVGA3dExtent *base,
                           uint32 numMips, uint32 arraySize,
                           uint32 numSamples, uint32 alignShift)
{
   ASSERT(IsValidShift(alignShift));
   ASSERT(numSamples != 0);
   uint32 size = SVGA3dSurface_GetArraySize(format, base, numMips, arraySize,
                                            alignShift, FALSE);
   if (numSamples > 1) {
      size = Clamped_Mul32(Clamped_AlignUp32(size, alignShift), numSamples);
   }
   return size;
}

// Samples enclose layers, and layers enclose mip levels. With the 4x4 example of 3 levels and 2
// layers, level 1 of layer 1 in sample 2 lies at 64 + 1 * 96 + 2 * 192 = 544. This order must
// agree with the size functions above.
uint32
SVGA3dSurface_GetSubresourceOffset(uint32 format, const SVGA3dExtent *base,
                                   uint32 numMips, uint32 arraySize,
                                   uint32 numSamples, uint32 mip,
                                   uint32 layer, uint32 sample,
                                   uint32 alignShift)
{
   ASSERT(mip < numMips);
   ASSERT(layer < arraySize);
   ASSERT(sample < numSamples);
   ASSERT(IsValidShift(alignShift));
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(format);

   uint32 offset = 0;
   for (uint32 m = 0; m < mip; m++) {
      SVGA3dExtent level = SVGA3dSurface_GetLevelExtent(base, m);
      uint32 size = SVGA3dSurface_GetImageSize(desc, &level, 0);
      // Each earlier level is padded, so the running sum stays aligned and matches the starts that
      // SVGA3dSurface_GetMipChainSize uses.
      offset = Clamped_Add32(offset, Clamped_AlignUp32(size, alignShift));
   }

   // The strides need the end padding even though a lone chain is sized without it. Otherwise
   // layer 1 of the example would be placed at 84 instead of 96.
   uint32 chain = SVGA3dSurface_GetMipChainSize(format, base, numMips,
                                                alignShift, TRUE);
   uint32 layers = SVGA3dSurface_GetArraySize(format, base, numMips,
                                              arraySize, alignShift, TRUE);
   offset = Clamped_Add32(offset, Clamped_Mul32(layer, chain));
   offset = Clamped_Add32(offset, Clamped_Mul32(sample, layers));
   return offset;
}

uint32
SVGA3dSurface_FullMipCount(uint32 width, uint32 height, uint32 depth)
{
   uint32 largest = width;
   largest = height > largest ? height : largest;
   largest = depth > largest ? depth : largest;
   // The largest dimension decides the count, since halving goes on until it reaches 1. 256 gives
   // 9 levels, and 5 gives 3 (5, 2, 1). If all dimensions are zero the result is 0, which the size
   // functions reject.
   return (uint32)std::bit_width(largest);
}

// Without the multisample flag the caller's count is ignored, even a zero. With the flag, the
// count must be non-zero.
static uint32
EffectiveSampleCount(uint64 surfaceFlags, uint32 numSamples)
{
   if ((surfaceFlags & SVGA3D_SURFACE_MULTISAMPLE) == 0) {
      return 1;
   }
   ASSERT(numSamples != 0);
   return numSamples;
}

// The packed size of all images of the surface. An automatically mipmapped surface declares one
// level but is sized here for the full chain, in contrast to SVGA3dSurface_GetBackingSize.
uint32
SVGA3dSurface_GetSerializedSize(uint32 format, uint64 surfaceFlags,
                                const SVGA3dExtent *base,
                                uint32 numMips, uint32 arraySize,
                                uint32 numSamples)
{
   ASSERT(base != NULL);
   if ((surfaceFlags & SVGA3D_SURFACE_AUTOGENMIPMAPS) != 0) {
      ASSERT(numMips == 1);
      ASSERT(base->width != 0 && base->height != 0 && base->depth != 0);
      numMips = SVGA3dSurface_FullMipCount(base->width, base->height, base->depth);
   }
   numSamples = EffectiveSampleCount(surfaceFlags, numSamples);
   uint32 shift = (surfaceFlags & SVGA3D_SURFACE_ALIGN16) != 0
                     ? SVGA3D_ALIGN_SHIFT_16 : SVGA3D_ALIGN_SHIFT_PACKED;
   return SVGA3dSurface_GetTotalSize(format, base, numMips, arraySize,
                                     numSamples, shift);
}

// There are two routes. Without an explicit pitch the result is the serialized size, with an
// addition for stream output. With one, the surface must be a single 2D image and is sized by that
// pitch.
uint32
SVGA3dSurface_GetBackingSize(uint32 format, uint64 surfaceFlags,
                             const SVGA3dExtent *base,
                             uint32 numMips, uint32 arraySize,
                             uint32 numSamples, uint32 explicitPitch)
{
   ASSERT(base != NULL);
   // This is settled first so that the explicit-pitch route can require one sample even when the
   // caller passed 0 without the multisample flag. Doing it again in
   // SVGA3dSurface_GetSerializedSize changes nothing.
   numSamples = EffectiveSampleCount(surfaceFlags, numSamples);

   /* The guest backs only level 0 of an automatically mipmapped surface. */
   if ((surfaceFlags & SVGA3D_SURFACE_AUTOGENMIPMAPS) != 0) {
      ASSERT(numMips == 1);
      // If the flag stayed set, SVGA3dSurface_GetSerializedSize would expand the single level to a
      // full chain. The cast makes the inverted mask 64 bits wide, so the upper flags survive.
      surfaceFlags &= ~(uint64)SVGA3D_SURFACE_AUTOGENMIPMAPS;
   }

   if ((surfaceFlags & SVGA3D_SURFACE_MOB_PITCH) == 0 && explicitPitch == 0) {
      uint32 size = SVGA3dSurface_GetSerializedSize(format, surfaceFlags, base,
                                                    numMips, arraySize,
                                                    numSamples);
      if ((surfaceFlags & SVGA3D_SURFACE_BIND_STREAM_OUTPUT) != 0) {
         ASSERT(format == SVGA3D_BUFFER);
         size = Clamped_Add32(size, 16);
      }
      return size;
   }

   /* An explicit pitch describes a single plain image. */
   ASSERT(base->depth == 1);
   ASSERT((surfaceFlags & SVGA3D_SURFACE_CUBEMAP) == 0);
   ASSERT(numMips == 1 && arraySize == 1 && numSamples == 1);
   // The flag SVGA3D_SURFACE_MOB_PITCH alone is enough to get here, so a pitch of 0 has to be
   // ruled out. SVGA3dSurface_GetImageSize would otherwise quietly use the minimal one.
   ASSERT(explicitPitch != 0);
   ASSERT(format != SVGA3D_BUFFER);
   ASSERT((surfaceFlags & SVGA3D_SURFACE_BIND_STREAM_OUTPUT) == 0);
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(format);
   ASSERT(explicitPitch >= SVGA3dSurface_GetRowPitch(desc, base));

   uint32 size = SVGA3dSurface_GetImageSize(desc, base, explicitPitch);
   ASSERT(size >= SVGA3dSurface_GetSerializedSize(format, surfaceFlags, base,
                                                  1, 1, 1));
   return size;
}

// Zero tells the caller that a texel has no byte address of its own, as in planar formats and in
// formats whose blocks hold several texels.
uint32
SVGA3dSurface_GetTexelBytes(uint32 format)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(format);
   if (!IsPlanarDesc(desc) && desc->blockWidth == 1 &&
       desc->blockHeight == 1 && desc->blockDepth == 1) {
      return desc->bytesPerBlock;
   }
   return 0;
}

static inline SVGA3dVolumeBox
MakeBox(uint32 x, uint32 y, uint32 w, uint32 h)
{
   SVGA3dVolumeBox box = { x, y, 0, w, h, 1 };
   return box;
}

/*
 * YV12: a V plane and then a U plane of W/2 x H/2 each, two chroma rows
 * packed into one W-byte row (even chroma rows in the left half, odd rows
 * in the right half). The U plane starts W*H/4 bytes after the V plane,
 * which is half-way through a row when H/2 is odd: then its even rows sit
 * in the right half and its odd rows in the left half of the next row.
 */
static uint32
SplitYV12Chroma(const SVGA3dExtent *extent, const SVGA3dVolumeBox *box,
                SVGA3dVolumeBox *out)
{
   uint32 width = extent->width;
   uint32 height = extent->height;
   uint32 cx = box->x / 2;
   uint32 cy = box->y / 2;
   uint32 cw = (box->w + 1) / 2;
   uint32 ch = (box->h + 1) / 2;
   ASSERT(ch != 0);

   // Chroma rows of equal parity lie in the same half of consecutive image rows, so each parity
   // forms one rectangle. The parity of the first row gets the extra row: with cy = 3 and ch = 3,
   // rows 3 and 5 are odd and row 4 is even.
   uint32 firstParity = cy & 1;
   uint32 rowsOfParity[2];
   rowsOfParity[firstParity] = (ch + 1) / 2;
   rowsOfParity[firstParity ^ 1] = ch / 2;

   // A chroma plane fills height / 4 full rows. For a height of 6 that is one and a half: the
   // division drops the half, and uPlaneShifted makes up for it below.
   const uint32 planeStart[2] = { height, height + height / 4 };
   Bool uPlaneShifted = ((height / 2) & 1) != 0;

   uint32 n = 0;
   for (uint32 plane = 0; plane < 2; plane++) {
      for (uint32 k = 0; k < 2; k++) {
         // Starting with the parity of the first row, not with even rows, makes the k-th box hold
         // the same rows of the request wherever it begins. SVGA3dSurface_SplitPlanarCopyBox needs
         // this to pair boxes by index when source and destination start on different parities.
         uint32 parity = firstParity ^ k;
         uint32 rows = rowsOfParity[parity];
         // A single chroma row has no row of the other parity, and an empty box must not be
         // emitted.
         if (rows == 0) {
            continue;
         }
         uint32 firstRow = (cy & 1) == parity ? cy : cy + 1;
         uint32 row = planeStart[plane] + firstRow / 2;
         uint32 column = parity != 0 ? width / 2 + cx : cx;
         // Trace for an 8x6 image, where planeStart[1] is 7: U row 0 is in the right half of row
         // 7, U row 1 in the left half of row 8, and U row 2 in the right half of row 8. Odd rows
         // therefore swap halves and also move down by one.
         if (plane == 1 && uPlaneShifted) {
            if (parity == 0) {
               column = width / 2 + cx;
            } else {
               column = cx;
               row += 1;
            }
         }
         out[n++] = MakeBox(column, row, cw, rows);
      }
   }
   return n;
}

// The output boxes address an image of one byte per texel, as wide as the original and one and a
// half times as high. NV12 gives 2 boxes and YV12 gives 3 to 5. The capacity is only asserted, so
// out must have room for SVGA3D_PLANAR_SPLIT_MAX boxes.
uint32
SVGA3dSurface_SplitPlanarBox(uint32 format, const SVGA3dExtent *extent,
                             const SVGA3dVolumeBox *box,
                             SVGA3dVolumeBox *out, uint32 capacity)
{
   ASSERT(format == SVGA3D_NV12 || format == SVGA3D_YV12);
   ASSERT(extent != NULL && box != NULL && out != NULL);
   ASSERT(capacity >= SVGA3D_PLANAR_SPLIT_MAX);
   ASSERT(extent->width % 2 == 0 && extent->height % 2 == 0);
   ASSERT(extent->depth == 1);
   ASSERT(SVGA3dUtil_IsBoxInExtent(box, extent));
   ASSERT(box->z == 0 && box->d == 1);
   UNUSED_PARAM(capacity);

   uint32 n = 0;
   // Luma has one byte per texel and starts at the image's origin, so its box needs no change.
   out[n++] = *box;
   if (format == SVGA3D_NV12) {
      /* One interleaved chroma row for every two luma rows. */
      out[n++] = MakeBox(box->x & ~1u, extent->height + box->y / 2,
                         (box->w + 1) & ~1u, (box->h + 1) / 2);
   } else {
      n += SplitYV12Chroma(extent, box, out + n);
   }

#if ASSERT_ENABLED
   // An 8x6 planar image becomes 8x9 here. Equal sizes confirm that the substitute image spans
   // exactly the same bytes.
   SVGA3dExtent bytes = { extent->width, extent->height + extent->height / 2, 1 };
   ASSERT(SVGA3dSurface_GetImageSizeForFormat(SVGA3D_R8_UINT, &bytes) ==
          SVGA3dSurface_GetImageSizeForFormat(format, extent));
   for (uint32 i = 0; i < n; i++) {
      ASSERT(SVGA3dUtil_IsBoxInExtent(&out[i], &bytes));
   }
#endif
   return n;
}

#if ASSERT_ENABLED
/*
 * The debug build alternates whole-image planar copies between the single
 * box and the split path, so that both stay exercised.
 */
static std::atomic<uint32> planarWholeCopyToggle;
#endif

uint32
SVGA3dSurface_SplitPlanarCopyBox(uint32 format,
                                 const SVGA3dExtent *srcExtent,
                                 const SVGA3dExtent *dstExtent,
                                 const SVGA3dVolumeCopyBox *box,
                                 SVGA3dVolumeCopyBox *out,
                                 uint32 capacity)
{
   ASSERT(srcExtent != NULL && dstExtent != NULL && box != NULL && out != NULL);
   ASSERT(capacity >= SVGA3D_PLANAR_SPLIT_MAX);
   ASSERT(srcExtent->width % 2 == 0 && srcExtent->height % 2 == 0);
   ASSERT(dstExtent->width % 2 == 0 && dstExtent->height % 2 == 0);
   ASSERT(srcExtent->depth == 1 && dstExtent->depth == 1);
   ASSERT(box->z == 0 && box->srcz == 0 && box->d == 1);

   // Both images must have the box's size. Their luma and chroma then lie at the same places, and
   // one rectangle over all rows copies everything.
   Bool wholeImage = box->x == 0 && box->y == 0 &&
                     box->srcx == 0 && box->srcy == 0 &&
                     box->w == srcExtent->width && box->w == dstExtent->width &&
                     box->h == srcExtent->height && box->h == dstExtent->height;
#if ASSERT_ENABLED
   // fetch_xor returns the old value, so the first call takes the split path and the next one may
   // take the shortcut. Partial copies flip the toggle as well.
   Bool shortcut = (planarWholeCopyToggle.fetch_xor(1) & 1) != 0;
#else
   Bool shortcut = TRUE;
#endif
   if (wholeImage && shortcut) {
      SVGA3dVolumeCopyBox all = { 0, 0, 0, box->w, box->h + box->h / 2, 1,
                                  0, 0, 0 };
      out[0] = all;
      return 1;
   }

   SVGA3dVolumeBox srcBox = { box->srcx, box->srcy, box->srcz,
                              box->w, box->h, box->d };
   SVGA3dVolumeBox dstBox = { box->x, box->y, box->z, box->w, box->h, box->d };
   ASSERT(SVGA3dUtil_IsBoxInExtent(&srcBox, srcExtent));
   ASSERT(SVGA3dUtil_IsBoxInExtent(&dstBox, dstExtent));

   SVGA3dVolumeBox srcBoxes[SVGA3D_PLANAR_SPLIT_MAX];
   SVGA3dVolumeBox dstBoxes[SVGA3D_PLANAR_SPLIT_MAX];
   uint32 n = SVGA3dSurface_SplitPlanarBox(format, srcExtent, &srcBox,
                                           srcBoxes, SVGA3D_PLANAR_SPLIT_MAX);
   uint32 nDst = SVGA3dSurface_SplitPlanarBox(format, dstExtent, &dstBox,
                                              dstBoxes, SVGA3D_PLANAR_SPLIT_MAX);
   // For one format the number of boxes depends only on the height, which both sides share. The
   // order of the boxes matches too, so index i means the same part of the image on each side.
   ASSERT(n == nDst);
   ASSERT(n <= SVGA3D_PLANAR_SPLIT_MAX);
   UNUSED_PARAM(nDst);
   for (uint32 i = 0; i < n; i++) {
      SVGA3dUtil_BoxesToCopyBox(&srcBoxes[i], &dstBoxes[i], &out[i]);
   }
   return n;
}

// All fields other than sid become zero, so the id names the surface's first image. The value
// 0xffffffff is not accepted as a sid.
void
SVGA3dSurface_MakeImageId(uint32 sid, SVGA3dSurfaceImageId *out)
{
   ASSERT(out != NULL);
   ASSERT(sid != 0xffffffffu);
   memset(out, 0, sizeof *out);
   out->sid = sid;
}

// The result is exclusive, one past the last byte. The sum is formed in 64 bits so that the
// assertion sees an overflow before the value is narrowed.
uint32
SVGA3dSurface_RangeEnd(const SVGA3dByteRange *range)
{
   ASSERT(range != NULL);
   uint64 end = (uint64)range->offset + range->size;
   ASSERT(end <= CLAMPED_MAX32);
   return (uint32)end;
}
