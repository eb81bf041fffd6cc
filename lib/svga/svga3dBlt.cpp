/*
 * The blit engine: format acceptance, path choice, the slice walk and the
 * paths that copy without converting. The converting paths are in
 * svga3dBltConvert.cpp.
 */
#include "lib/svga/svga3dBltInt.h"

#include "public/svga3d_compat.h"
#include "public/svga3d_draw.h"
#include "public/qelStatsInfo.h"

#include <array>
#include <atomic>
#include <cstring>

namespace {

// Indexed by SVGA3dBltPath, so the order must follow that enum and kPaths. The last two names have
// no function in kPaths, because SVGA3dBlt_BltWithinImage runs those cases itself. A forgotten
// name at the end would leave a null pointer here, not a length error.
constexpr const char *kPathNames[SVGA3DBLT_PATH_COUNT] = {
   "RasterConv",
   "SimpleMemCopy",
   "RGBA32ToRGB32",
   "RGB32ToRGBA32",
   "RGB16bppToABGR32bpp",
   "L8A8ToARGB32bpp",
   "ABGR8ToRGB16bpp",
   "X8D24ToR24X8",
   "YV12ToXRGB8",
   "YV12ToNV12",
   "NV12ToYV12",
   "UYVYToXRGB8",
   "YUY2ToXRGB8",
   "PlanarCopy",
   "PlanarSwizzle",
   "VideoSwizzle",
   "CVU8ToQWVU8",
   "XRGB8ToARGB8",
   "RBSwap32",
   "ComplexMemCopy",
   "SimpleGeneric",
   "GenericBlock",
   "PlanarCopyOverlapping",
   "ComplexMemCopyOverlapping",
};

/*
 * Statistics: calls, empty boxes, refused pairs, copies inside one image,
 * then one per path named after it.
 */
enum { BltImage, BltEmpty, BltWeirdBlt, BltOverlappingImage, BltPath0, BltCount = BltPath0 + SVGA3DBLT_PATH_COUNT };
#ifdef QEL_STATS
// Joins the prefix and each name at compile time, giving "SVGA3dBlt_Image" at index 0 and
// "SVGA3dBlt_RasterConv" at index 4. The zero-filled arrays supply the terminator, so a joined
// name may have at most 47 characters; the longest now has 35.
constexpr auto kBltStatNames = [] {
   std::array<std::array<char, 48>, BltCount> names{};
   const char *fixed[BltPath0] = {"Image", "Empty", "WeirdBlt", "OverlappingImage"};
   for (uint32 i = 0; i < BltCount; i++) {
      uint32 n = 0;
      for (const char *part : {"SVGA3dBlt_", i < BltPath0 ? fixed[i] : kPathNames[i - BltPath0]}) {
         for (; *part != '\0'; part++) {
            // n is not reset between the two parts, so the name continues where the prefix ended.
            names[i][n++] = *part;
         }
      }
   }
   return names;
}();
// The pointers handed out stay valid because kBltStatNames has static storage.
QELSTAT_DEFINE_COUNTER_ARRAY_NAMED(Blt, BltCount, [](size_t i) { return kBltStatNames[i].data(); });
#endif
#define BLT_COUNT(index) QELSTAT_INC_AT(Blt, index)

/* Indexed by SVGA3dBltPath up to GenericBlock. */
const SVGA3dBltPathFn kPaths[SVGA3DBLT_PATH_GENERIC_BLOCK + 1] = {
   SVGA3dBltPath_RasterConv,
   SVGA3dBltPath_SimpleMemCopy,
   SVGA3dBltPath_RGBA32ToRGB32,
   SVGA3dBltPath_RGB32ToRGBA32,
   SVGA3dBltPath_RGB16bppToABGR32bpp,
   SVGA3dBltPath_L8A8ToARGB32bpp,
   SVGA3dBltPath_ABGR8ToRGB16bpp,
   SVGA3dBltPath_X8D24ToR24X8,
   SVGA3dBltPath_YV12ToXRGB8,
   SVGA3dBltPath_YV12ToNV12,
   SVGA3dBltPath_NV12ToYV12,
   SVGA3dBltPath_UYVYToXRGB8,
   SVGA3dBltPath_YUY2ToXRGB8,
   SVGA3dBltPath_PlanarCopy,
   SVGA3dBltPath_PlanarSwizzle,
   SVGA3dBltPath_VideoSwizzle,
   SVGA3dBltPath_CVU8ToQWVU8,
   SVGA3dBltPath_XRGB8ToARGB8,
   SVGA3dBltPath_RBSwap32,
   SVGA3dBltPath_ComplexMemCopy,
   SVGA3dBltPath_SimpleGeneric,
   SVGA3dBltPath_GenericBlock,
};

// The helpers here dereference the result without a check, so the format must be one that the
// lookup knows. SVGA3dBlt_CanBlt and SVGA3dBlt_ChoosePath check the range 1 to SVGA3D_FORMAT_MAX -
// 1 before they get this far.
inline const SVGA3dFormatDesc *
Desc(uint32 format)
{
   return SVGA3dSurface_LookupFormat(format);
}

inline uint32
Flags(uint32 format)
{
   return Desc(format)->blockDesc;
}

/* ---- Format classes of the path table ------------------------------------ */

inline Bool
IsXRGB8(uint32 f)
{
   // Bit compatibility is used instead of equality so that related formats with the same bits take
   // the same path. The tests below follow the same rule, except those for video and the 96 and
   // 128 bit formats, which compare exact values.
   return SVGA3dBlt_BitCompatible(f, SVGA3D_X8R8G8B8);
}

inline Bool
IsARGB8(uint32 f)
{
   return SVGA3dBlt_BitCompatible(f, SVGA3D_A8R8G8B8);
}

inline Bool
IsRGBA8(uint32 f)
{
   return SVGA3dBlt_BitCompatible(f, SVGA3D_R8G8B8A8_UNORM);
}

inline Bool
Is32bppRGB(uint32 f)
{
   return IsARGB8(f) || IsXRGB8(f);
}

// A4R4G4B4 is listed here but not in IsRasterFormat, so a copy from it to a 32 bit format is left
// for the RGB16bppToABGR32bpp path.
Bool
Is16bppRGB(uint32 f)
{
   return SVGA3dBlt_BitCompatible(f, SVGA3D_R5G6B5) ||
          SVGA3dBlt_BitCompatible(f, SVGA3D_X1R5G5B5) ||
          SVGA3dBlt_BitCompatible(f, SVGA3D_A1R5G5B5) ||
          SVGA3dBlt_BitCompatible(f, SVGA3D_A4R4G4B4);
}

Bool
IsRasterFormat(uint32 f)
{
   static const uint32 raster[] = {
      SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3D_R5G6B5, SVGA3D_X1R5G5B5,
      SVGA3D_A1R5G5B5, SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8X8_UNORM,
   };
   for (uint32 r : raster) {
      if (SVGA3dBlt_BitCompatible(f, r)) {
         return TRUE;
      }
   }
   return FALSE;
}

// Meant for formats that IsRasterFormat has accepted. SVGA3dBlt_ChoosePath uses it to keep the
// raster path away from destinations whose alpha the source cannot supply.
Bool
RasterHasAlpha(uint32 f)
{
   return SVGA3dBlt_BitCompatible(f, SVGA3D_A8R8G8B8) ||
          SVGA3dBlt_BitCompatible(f, SVGA3D_A1R5G5B5) ||
          SVGA3dBlt_BitCompatible(f, SVGA3D_B8G8R8A8_UNORM);
}

// The argument order gives the direction: four channels first, three second. SVGA3dBlt_ChoosePath
// calls it twice with the arguments swapped. Both formats must have the same number type, so FLOAT
// with UINT is no pair.
Bool
IsRGBA32Pair(uint32 four, uint32 three)
{
   return (four == SVGA3D_R32G32B32A32_TYPELESS && three == SVGA3D_R32G32B32_TYPELESS) ||
          (four == SVGA3D_R32G32B32A32_FLOAT && three == SVGA3D_R32G32B32_FLOAT) ||
          (four == SVGA3D_R32G32B32A32_UINT && three == SVGA3D_R32G32B32_UINT) ||
          (four == SVGA3D_R32G32B32A32_SINT && three == SVGA3D_R32G32B32_SINT);
}

inline Bool
IsPackedVideo(uint32 f)
{
   return f == SVGA3D_UYVY || f == SVGA3D_YUY2;
}

inline Bool
IsPlanarVideo(uint32 f)
{
   return f == SVGA3D_YV12 || f == SVGA3D_NV12;
}

/* The first member of a block-compressed family, or the format itself. */
uint32
CompressedFamily(uint32 f)
{
   // The typeless member must stay in the first column, because that entry is returned as the name
   // of the family. The order of the other two does not matter.
   static const uint32 families[][3] = {
      { SVGA3D_BC1_TYPELESS, SVGA3D_BC1_UNORM_SRGB, SVGA3D_BC1_UNORM },
      { SVGA3D_BC2_TYPELESS, SVGA3D_BC2_UNORM_SRGB, SVGA3D_BC2_UNORM },
      { SVGA3D_BC3_TYPELESS, SVGA3D_BC3_UNORM_SRGB, SVGA3D_BC3_UNORM },
      { SVGA3D_BC4_TYPELESS, SVGA3D_BC4_SNORM, SVGA3D_BC4_UNORM },
      { SVGA3D_BC5_TYPELESS, SVGA3D_BC5_SNORM, SVGA3D_BC5_UNORM },
      { SVGA3D_BC6H_TYPELESS, SVGA3D_BC6H_UF16, SVGA3D_BC6H_SF16 },
      { SVGA3D_BC7_TYPELESS, SVGA3D_BC7_UNORM, SVGA3D_BC7_UNORM_SRGB },
   };
   for (const auto &family : families) {
      for (uint32 member : family) {
         if (member == f) {
            return family[0];
         }
      }
   }
   // A format outside the table stands for itself, so two different unlisted formats never compare
   // as one family.
   return f;
}

/* 0 not integer (or normalised, or depth), 1 unsigned, 2 signed integer. */
uint32
IntegerClass(uint32 f)
{
   if (SVGA3dSurface_IsUIntFormat(f)) {
      return 1;
   }
   if (SVGA3dSurface_IsSIntFormat(f)) {
      return 2;
   }
   return 0;
}

/* ---- Images and boxes ------------------------------------------------------ */

/* The image as one slice: depth 1 at slice z. */
SVGA3dBltImage
SliceOf(const SVGA3dBltImage *image, uint32 z)
{
   // Only the descriptor is copied. The slice points into the same pixels and keeps the row pitch,
   // so writes through it reach the original image.
   SVGA3dBltImage slice = *image;
   slice.depth = 1;
   slice.data = SVGA3dImage_Slice(image, z);
   return slice;
}

/* A planar image as the one-byte image of its planes' rows. */
SVGA3dBltImage
PlanarByteView(const SVGA3dBltImage *image)
{
   // The view shares the pixels and the row pitch; only the shape changes. An image 480 rows high
   // becomes 480 + 240 = 720 byte rows. The callers assert an even height, since the division
   // would otherwise drop half a row.
   SVGA3dBltImage view = *image;
   view.format = SVGA3D_R8_UINT;
   view.height = image->height + image->height / 2;
   view.depth = 1;
   view.slicePitch = Clamped_Mul32(image->rowPitch, view.height);
   return view;
}

// The size_t result makes row offsets such as b->srcy * srcPitch compute in size_t rather than in
// 32 bits.
inline size_t
RowPitch(const SVGA3dBltImage *image)
{
   return SVGA3dImage_RowPitch(image);
}

/* The block extent of an image and the copy box in blocks, clipped to both. */
Bool
BlockCopyBox(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
             const SVGA3dVolumeCopyBox *box, SVGA3dVolumeCopyBox *out)
{
   const SVGA3dFormatDesc *srcDesc = Desc(src->format);
   const SVGA3dFormatDesc *dstDesc = Desc(dst->format);
   SVGA3dExtent srcExtent = SVGA3dImage_Extent(src);
   SVGA3dExtent dstExtent = SVGA3dImage_Extent(dst);
   SVGA3dExtent srcBlocks, dstBlocks;
   SVGA3dSurface_GetBlockExtent(srcDesc, &srcExtent, &srcBlocks);
   SVGA3dSurface_GetBlockExtent(dstDesc, &dstExtent, &dstBlocks);
   SVGA3dVolumeCopyBox blocks;
   // The destination's block size converts the source coordinates too, so both formats need equal
   // blocks. SVGA3dBlt_ChoosePath ensures this by sending only SVGA3dBlt_SameLayout pairs to the
   // path that calls this.
   SVGA3dUtil_CopyBoxToBlockCopyBox(dstDesc, box, &blocks);
   // The clip is done again in block units, so that the rows copied afterwards stay inside both
   // images. FALSE means that nothing is left to copy.
   return SVGA3dUtil_ClipCopyBox(&srcBlocks, &dstBlocks, &blocks, out);
}

// Coordinates and sizes in the box count blocks, which for unit-block formats are texels. The two
// areas must not overlap, because the rows go through memcpy; overlapping copies belong to
// ComplexMemCopyOverlapping.
void
CopyRows(const SVGA3dBltImage *src, const SVGA3dBltImage *dst, const SVGA3dVolumeCopyBox *b,
         uint32 bytesPerBlock)
{
   size_t rowBytes = (size_t)b->w * bytesPerBlock;
   size_t srcPitch = RowPitch(src);
   size_t dstPitch = RowPitch(dst);
   const uint8 *s = static_cast<const uint8 *>(src->data) + b->srcy * srcPitch +
                    (size_t)b->srcx * bytesPerBlock;
   uint8 *d = static_cast<uint8 *>(dst->data) + b->y * dstPitch + (size_t)b->x * bytesPerBlock;
   // Equal pitches alone are not enough, since a single copy would then also overwrite what lies
   // beside the box. With 400 row bytes and a pitch of 512, the loop below leaves the other 112
   // bytes of each row untouched.
   if (srcPitch == rowBytes && dstPitch == rowBytes) {
      /* Whole rows back to back on both sides: one copy. */
      memcpy(d, s, rowBytes * b->h);
      return;
   }
   for (uint32 j = 0; j < b->h; j++) {
      memcpy(d + j * dstPitch, s + j * srcPitch, rowBytes);
   }
}

// Moves a box within one image as if the source had been read completely first. The order of
// slices and of rows makes sure that a source is read before it is overwritten, and memmove covers
// overlap within a row. The box must already be clipped to the image.
void
ComplexMemCopyOverlapping(const SVGA3dBltImage *image, const SVGA3dVolumeCopyBox *box)
{
   const SVGA3dFormatDesc *desc = Desc(image->format);
   SVGA3dExtent extent = SVGA3dImage_Extent(image);
   SVGA3dExtent blocks;
   SVGA3dSurface_GetBlockExtent(desc, &extent, &blocks);
   size_t pitch = RowPitch(image);
   // Moving three slices from srcz 0 to z 1 has to run 2, 1, 0. Starting with slice 0 would
   // overwrite slice 1 before it had been read.
   Bool backToFront = box->z > box->srcz;

   for (uint32 k = 0; k < box->d; k++) {
      uint32 s = backToFront ? box->d - 1 - k : k;
      SVGA3dVolumeCopyBox sliceBox = *box;
      // The slice pointers below already include z, so the box is reduced to a single slice at
      // depth 0 before it is converted to blocks.
      sliceBox.z = sliceBox.srcz = 0;
      sliceBox.d = 1;
      SVGA3dVolumeCopyBox blockBox, b;
      SVGA3dUtil_CopyBoxToBlockCopyBox(desc, &sliceBox, &blockBox);
      if (!SVGA3dUtil_ClipCopyBox(&blocks, &blocks, &blockBox, &b)) {
         continue;
      }
      const uint8 *srcSlice = SVGA3dImage_Slice(image, box->srcz + s);
      uint8 *dstSlice = SVGA3dImage_Slice(image, box->z + s);
      size_t rowBytes = (size_t)b.w * desc->bytesPerBlock;
      // The same rule for rows: moving 4 rows from 0 to 2 runs 3, 2, 1, 0, so row 2 is read before
      // row 0 is written over it. When the slices differ, either order gives the same result.
      Bool bottomUp = b.y > b.srcy;
      for (uint32 j = 0; j < b.h; j++) {
         uint32 row = bottomUp ? b.h - 1 - j : j;
         // When y equals srcy, source and destination can share bytes of the same row, for example
         // with srcx 0 and x 1. That rules out memcpy.
         memmove(dstSlice + (b.y + row) * pitch + (size_t)b.x * desc->bytesPerBlock,
                 srcSlice + (b.srcy + row) * pitch + (size_t)b.srcx * desc->bytesPerBlock,
                 rowBytes);
      }
   }
}

/*
 * The chroma of an overlapping YV12 copy, plane by plane and row by row in
 * the order that reads every row before it is written. The V and U rows
 * of one plane alternate between the two halves of a row pitch, so the
 * per-plane boxes of a planar split cannot be moved one after the other.
 */
void
MoveYV12Chroma(const SVGA3dBltImage *image, const SVGA3dVolumeCopyBox *b)
{
   uint8 *base = static_cast<uint8 *>(image->data);
   // Chroma has half the luma resolution in both directions, so positions are halved, rounding
   // down: luma column 10 is chroma column 5.
   uint32 srcColumn = b->srcx / 2;
   uint32 dstColumn = b->x / 2;
   // Rounded up so that an odd width keeps the sample of its last column: 5 luma columns from an
   // even start need 3 samples.
   uint32 samples = (b->w + 1) / 2;
   uint32 srcRow = b->srcy / 2;
   uint32 dstRow = b->y / 2;
   uint32 rows = (b->h + 1) / 2;
   // Two chroma rows share one row pitch, so a run longer than half the width would write into the
   // neighbouring chroma row. At width 640 a run must end by sample 320.
   ASSERT(srcColumn + samples <= image->width / 2 && dstColumn + samples <= image->width / 2);
   ASSERT(srcRow + rows <= image->height / 2 && dstRow + rows <= image->height / 2);
   Bool bottomUp = dstRow > srcRow;
   // Each pass reads and writes only its own plane, so the order of the planes does not matter;
   // only the row order within a plane does.
   for (uint32 plane = 0; plane < 2; plane++) {
      for (uint32 k = 0; k < rows; k++) {
         uint32 m = bottomUp ? rows - 1 - k : k;
         size_t to = SVGA3dImage_YV12ChromaRow(image->width, image->height, image->rowPitch,
                                               plane, dstRow + m);
         size_t from = SVGA3dImage_YV12ChromaRow(image->width, image->height, image->rowPitch,
                                                 plane, srcRow + m);
         // Without a vertical shift, source and destination lie in the same chroma row and may
         // overlap, hence memmove.
         memmove(base + to + dstColumn, base + from + srcColumn, samples);
      }
   }
}

} // namespace

/* ------------------------------------------------------------------------
 * Shared with the converting paths
 */

Bool
SVGA3dBlt_BitCompatible(uint32 a, uint32 b)
{
   return SVGA3dSurface_FormatsBitCompatible(a, b);
}

// Gives the depth by texel size, with 16 for R5G6B5 and 15 for every other two-byte format.
// A1R5G5B5 therefore gives 15 and A8R8G8B8 gives 32, which SVGA3dBlt_ChoosePath treats as
// different depths. A size that is not listed gives 0.
uint32
SVGA3dBlt_RasterDepth(uint32 format)
{
   switch (SVGA3dSurface_GetTexelBytes(format)) {
   case 4:
      return 32;
   case 2:
      return SVGA3dBlt_BitCompatible(format, SVGA3D_R5G6B5) ? 16 : 15;
   case 1:
      return 8;
   default:
      return 0;
   }
}

void
SVGA3dBlt_CountPath([[maybe_unused]] SVGA3dBltPath path)
{
   ASSERT(path < SVGA3DBLT_PATH_COUNT);
   // The first BltPath0 counters are the general ones, so the path number has to be offset: path 0
   // is counter 4.
   BLT_COUNT(BltPath0 + (uint32)path);
}

// States what each path function may rely on: one slice, z already folded into the data pointer,
// and a box inside both images. SVGA3dBlt_BltImage sets this up, and a direct caller of a path has
// to do the same.
void
SVGA3dBlt_AssertSliceBox(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                         const SVGA3dVolumeCopyBox *box)
{
   ASSERT(box->z == 0 && box->srcz == 0 && box->d == 1);
   ASSERT(src->depth == 1 && dst->depth == 1);
#if ASSERT_ENABLED
   SVGA3dExtent srcExtent = SVGA3dImage_Extent(src);
   SVGA3dExtent dstExtent = SVGA3dImage_Extent(dst);
   ASSERT(SVGA3dUtil_IsCopyBoxInExtents(box, &srcExtent, &dstExtent));
#endif
   UNUSED_PARAM(src);
   UNUSED_PARAM(dst);
   UNUSED_PARAM(box);
}

/* ------------------------------------------------------------------------
 * Format acceptance and path choice
 */

Bool
SVGA3dBlt_SameLayout(uint32 srcFormat, uint32 dstFormat)
{
   // Decides whether raw blocks can be copied without converting. The answer depends on direction,
   // because the channel comparison at the end looks only at what the destination stores.
   const SVGA3dFormatDesc *s = Desc(srcFormat);
   const SVGA3dFormatDesc *d = Desc(dstFormat);
   uint32 sf = s->blockDesc;
   uint32 df = d->blockDesc;

   // One block copy cannot describe several planes, so even two equal planar formats are refused
   // here. SVGA3dBlt_ChoosePath catches those earlier and sends them to PlanarCopy.
   if (((sf | df) & BLOCK_PLANAR_YUV) != 0) {
      return FALSE;
   }
   if (SVGA3dBlt_BitCompatible(srcFormat, dstFormat)) {
      return TRUE;
   }
   if (s->bytesPerBlock != d->bytesPerBlock || s->blockWidth != d->blockWidth ||
       s->blockHeight != d->blockHeight || s->blockDepth != d->blockDepth) {
      return FALSE;
   }
   // Equal block sizes do not make compressed data interchangeable: BC1 and BC4 both use 8 bytes
   // for 4x4 texels but encode them differently. The family has to match as well.
   if (((sf | df) & BLOCK_COMPRESSED) != 0) {
      return CompressedFamily(srcFormat) == CompressedFamily(dstFormat);
   }
   // A typeless side gives its bits no meaning of their own, so the equal block size checked above
   // is enough.
   if (((sf | df) & BLOCK_TYPELESS) != 0) {
      return TRUE;
   }
   const uint32 kinds = BLOCK_FLOAT | BLOCK_SINT | BLOCK_UINT;
   // Both formats need a known number kind, and kind and sRGB flag must agree. Otherwise the same
   // bits would stand for different values.
   if ((sf & kinds) == 0 || (df & kinds) == 0 || ((sf ^ df) & (kinds | BLOCK_SRGB)) != 0) {
      return FALSE;
   }
   for (uint32 slot = 0; slot < 4; slot++) {
      // Slots that the destination lacks are skipped, so a source may have an extra alpha channel.
      // The other way round fails, since a destination alpha of 8 bits does not match a source
      // depth of 0 and has to be filled by a conversion.
      if (d->bitDepth[slot] != 0 &&
          (d->bitDepth[slot] != s->bitDepth[slot] || d->bitOffset[slot] != s->bitOffset[slot])) {
         return FALSE;
      }
   }
   return TRUE;
}

Bool
SVGA3dBlt_IsBltCompatible(uint32 srcFormat, uint32 dstFormat)
{
   Bool srcBuffer = srcFormat == SVGA3D_BUFFER;
   Bool dstBuffer = dstFormat == SVGA3D_BUFFER;
   // A buffer pairs only with another buffer, because SVGA3dBlt_BltImage copies buffers as plain
   // bytes before any path is chosen.
   if (srcBuffer != dstBuffer) {
      return FALSE;
   }
   // Typeless formats are exempt from the buffer flag comparison.
   if (!SVGA3dSurface_IsTypelessFormat(srcFormat) && !SVGA3dSurface_IsTypelessFormat(dstFormat) &&
       ((Flags(srcFormat) ^ Flags(dstFormat)) & BLOCK_BUFFER) != 0) {
      return FALSE;
   }
   if (SVGA3dBlt_SameLayout(srcFormat, dstFormat)) {
      return TRUE;
   }
   // Without a common layout the texels have to be converted, so SDraw must support both formats.
   return SDraw_IsFormatSupported(srcFormat) && SDraw_IsFormatSupported(dstFormat);
}

// Answers whether a copy between two formats is acceptable; it copies nothing and chooses no path.
// The format range is verified first, as the descriptor lookups below depend on it, and format 0
// is outside it.
Bool
SVGA3dBlt_CanBlt(uint32 srcFormat, uint32 dstFormat)
{
   VERIFY(srcFormat >= 1 && srcFormat < SVGA3D_FORMAT_MAX);
   VERIFY(dstFormat >= 1 && dstFormat < SVGA3D_FORMAT_MAX);
   if (!SVGA3dBlt_IsBltCompatible(srcFormat, dstFormat)) {
      return FALSE;
   }
   if (SVGA3dSurface_IsTypelessFormat(srcFormat) || SVGA3dSurface_IsTypelessFormat(dstFormat)) {
      return TRUE;
   }
   // This pair is accepted ahead of the class comparison below, and SVGA3dBlt_ChoosePath has a
   // path of its own for it.
   if (srcFormat == SVGA3D_Z_D24X8 && dstFormat == SVGA3D_R24_UNORM_X8) {
      return TRUE;
   }
   const uint32 classes = BLOCK_COLOR | BLOCK_DEPTH | BLOCK_BUMP;
   if (((Flags(srcFormat) ^ Flags(dstFormat)) & classes) != 0) {
      return FALSE;
   }
   // Converting between integer and normalised values, or between signed and unsigned integers, is
   // refused. Pairs with a typeless side have already been accepted above.
   return IntegerClass(srcFormat) == IntegerClass(dstFormat);
}

// The first matching test wins, so the special conversions must stay ahead of the general copies
// at the end. Some path is always returned, even for pairs that SVGA3dBlt_CanBlt refuses, and
// never one of the two overlapping paths.
SVGA3dBltPath
SVGA3dBlt_ChoosePath(uint32 src, uint32 dst)
{
   ASSERT(src >= 1 && src < SVGA3D_FORMAT_MAX && dst >= 1 && dst < SVGA3D_FORMAT_MAX);

   // An alpha destination needs a source with alpha at the same depth. A8R8G8B8 to X8R8G8B8
   // qualifies. X8R8G8B8 to A8R8G8B8 does not and ends at XRGB8ToARGB8, and A1R5G5B5 to A8R8G8B8
   // fails on 15 against 32 and goes to RGB16bppToABGR32bpp.
   if (IsRasterFormat(src) && IsRasterFormat(dst) &&
       (!RasterHasAlpha(dst) ||
        (RasterHasAlpha(src) && SVGA3dBlt_RasterDepth(src) == SVGA3dBlt_RasterDepth(dst)))) {
      return SVGA3DBLT_PATH_RASTER_CONV;
   }
   // Compatible formats with larger blocks fail the second condition and are left for
   // ComplexMemCopy, which works in blocks.
   if (SVGA3dBlt_BitCompatible(src, dst) && SVGA3dImage_IsUnitBlock(Desc(src))) {
      return SVGA3DBLT_PATH_SIMPLE_MEM_COPY;
   }
   if (IsRGBA32Pair(src, dst)) {
      return SVGA3DBLT_PATH_RGBA32_TO_RGB32;
   }
   if (IsRGBA32Pair(dst, src)) {
      return SVGA3DBLT_PATH_RGB32_TO_RGBA32;
   }
   if (Is16bppRGB(src) && Is32bppRGB(dst)) {
      return SVGA3DBLT_PATH_RGB16BPP_TO_ABGR32BPP;
   }
   if (SVGA3dBlt_BitCompatible(src, SVGA3D_LUMINANCE8_ALPHA8) && Is32bppRGB(dst)) {
      return SVGA3DBLT_PATH_L8A8_TO_ARGB32BPP;
   }
   if (IsRGBA8(src) && Is16bppRGB(dst)) {
      return SVGA3DBLT_PATH_ABGR8_TO_RGB16BPP;
   }
   if (src == SVGA3D_Z_D24X8 && dst == SVGA3D_R24_UNORM_X8) {
      return SVGA3DBLT_PATH_X8D24_TO_R24X8;
   }
   if (src == SVGA3D_YV12 && IsXRGB8(dst)) {
      return SVGA3DBLT_PATH_YV12_TO_XRGB8;
   }
   if (src == SVGA3D_YV12 && dst == SVGA3D_NV12) {
      return SVGA3DBLT_PATH_YV12_TO_NV12;
   }
   if (src == SVGA3D_NV12 && dst == SVGA3D_YV12) {
      return SVGA3DBLT_PATH_NV12_TO_YV12;
   }
   if (src == SVGA3D_UYVY && IsXRGB8(dst)) {
      return SVGA3DBLT_PATH_UYVY_TO_XRGB8;
   }
   if (src == SVGA3D_YUY2 && IsXRGB8(dst)) {
      return SVGA3DBLT_PATH_YUY2_TO_XRGB8;
   }
   // This has to come before the layout test further down, because SVGA3dBlt_SameLayout refuses
   // planar formats.
   if (SVGA3dSurface_IsPlanarFormat(src) && src == dst) {
      return SVGA3DBLT_PATH_PLANAR_COPY;
   }
   if ((IsPlanarVideo(src) && IsPackedVideo(dst)) || (IsPackedVideo(src) && IsPlanarVideo(dst))) {
      return SVGA3DBLT_PATH_PLANAR_SWIZZLE;
   }
   if (IsPackedVideo(src) && IsPackedVideo(dst) && src != dst) {
      return SVGA3DBLT_PATH_VIDEO_SWIZZLE;
   }
   if (src == SVGA3D_CxV8U8 && dst == SVGA3D_Q8W8V8U8) {
      return SVGA3DBLT_PATH_CVU8_TO_QWVU8;
   }
   if (IsXRGB8(src) && IsARGB8(dst)) {
      return SVGA3DBLT_PATH_XRGB8_TO_ARGB8;
   }
   // XRGB8 to RGBA8 is deliberately narrower than the other pairs: the second half asks for a
   // source with alpha, so that pair moves on to the tests below.
   if ((IsRGBA8(src) && Is32bppRGB(dst)) || (IsARGB8(src) && IsRGBA8(dst))) {
      return SVGA3DBLT_PATH_RB_SWAP32;
   }
   if (SVGA3dBlt_SameLayout(src, dst)) {
      return SVGA3DBLT_PATH_COMPLEX_MEM_COPY;
   }
   // With one texel per block on both sides, the path can step through memory at a fixed texel
   // size. What remains is addressed through texel coordinates in GenericBlock.
   if (SVGA3dImage_IsUnitBlock(Desc(src)) && SVGA3dImage_IsUnitBlock(Desc(dst)) &&
       !SVGA3dSurface_IsPlanarFormat(src)) {
      return SVGA3DBLT_PATH_SIMPLE_GENERIC;
   }
   return SVGA3DBLT_PATH_GENERIC_BLOCK;
}

const char *
SVGA3dBlt_PathName(SVGA3dBltPath path)
{
   VERIFY(path < SVGA3DBLT_PATH_COUNT);
   return kPathNames[path];
}

/* ------------------------------------------------------------------------
 * Entry points
 */

void
SVGA3dBlt_BltImage(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                   const SVGA3dVolumeCopyBox *box)
{
   // Counted before clipping, so empty boxes are included. A planar copy comes back here once for
   // each of its plane boxes and raises the counter again each time.
   BLT_COUNT(BltImage);
   VERIFY(SVGA3dImage_IsValid(src) && SVGA3dImage_IsValid(dst));
   VERIFY(box != NULL);

   SVGA3dExtent srcExtent = SVGA3dImage_Extent(src);
   SVGA3dExtent dstExtent = SVGA3dImage_Extent(dst);
   SVGA3dVolumeCopyBox b;
   // From here on only the clipped b is used. The caller's box may reach outside the images, or
   // miss them entirely.
   if (!SVGA3dUtil_ClipCopyBox(&srcExtent, &dstExtent, box, &b)) {
      BLT_COUNT(BltEmpty);
      return;
   }

   if (src->format == SVGA3D_BUFFER && dst->format == SVGA3D_BUFFER) {
      /* A buffer is one row of bytes. */
      VERIFY(b.h == 1 && b.d == 1 && b.y == 0 && b.z == 0 && b.srcy == 0 && b.srcz == 0);
      // x and w count bytes here. memcpy needs separate ranges, so a copy within one buffer should
      // come through SVGA3dBlt_BltWithinImage, which tests for overlap first. Returning here also
      // means that buffers never appear in the path counters.
      memcpy(static_cast<uint8 *>(dst->data) + b.x,
             static_cast<const uint8 *>(src->data) + b.srcx, b.w);
      return;
   }

#ifdef QEL_STATS
   // A refused pair is only counted; the copy still goes ahead. Callers that want to reject such
   // pairs have to ask SVGA3dBlt_CanBlt themselves.
   if (!SVGA3dBlt_CanBlt(src->format, dst->format)) {
      BLT_COUNT(BltWeirdBlt);
   }
#endif
   SVGA3dBltPath path = SVGA3dBlt_ChoosePath(src->format, dst->format);
   SVGA3dBlt_CountPath(path);
   ASSERT(Desc(src->format)->blockDepth == 1 && Desc(dst->format)->blockDepth == 1);

   // The slice position moves into the data pointers made by SliceOf, so one box at z 0 serves all
   // passes. With srcz 2, z 5 and d 3, slices 2, 3 and 4 go to 5, 6 and 7.
   SVGA3dVolumeCopyBox sliceBox = b;
   sliceBox.z = sliceBox.srcz = 0;
   sliceBox.d = 1;
   for (uint32 s = 0; s < b.d; s++) {
      SVGA3dBltImage srcSlice = SliceOf(src, b.srcz + s);
      SVGA3dBltImage dstSlice = SliceOf(dst, b.z + s);
      // The index stays inside kPaths because SVGA3dBlt_ChoosePath returns nothing beyond
      // GenericBlock.
      kPaths[path](&srcSlice, &dstSlice, &sliceBox);
   }
}

// Each box is clipped and given a path on its own, so an empty one does not stop the rest. The
// list may be NULL when count is 0.
void
SVGA3dBlt_BltImageBoxes(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                        const SVGA3dVolumeCopyBox *boxes, uint32 count)
{
   VERIFY(count == 0 || boxes != NULL);
   for (uint32 i = 0; i < count; i++) {
      SVGA3dBlt_BltImage(src, dst, &boxes[i]);
   }
}

// Copies inside one image, where source and destination may overlap. Planar images are turned into
// a byte view and passed back in; the view is not planar, so this goes only one level deep. Each
// inner call counts as a call of its own.
void
SVGA3dBlt_BltWithinImage(const SVGA3dBltImage *image, const SVGA3dVolumeCopyBox *box)
{
   BLT_COUNT(BltOverlappingImage);
   VERIFY(SVGA3dImage_IsValid(image));
   VERIFY(box != NULL);
   ASSERT(Desc(image->format)->blockDepth == 1);

   SVGA3dExtent extent = SVGA3dImage_Extent(image);
   SVGA3dVolumeCopyBox b;
   if (!SVGA3dUtil_ClipCopyBox(&extent, &extent, box, &b)) {
      BLT_COUNT(BltEmpty);
      return;
   }
   if (SVGA3dSurface_IsPlanarFormat(image->format)) {
      /*
       * Planar images always take the overlap-safe walk: boxes that are
       * apart may still share chroma samples.
       */
      SVGA3dBlt_CountPath(SVGA3DBLT_PATH_PLANAR_COPY_OVERLAPPING);
      ASSERT(image->depth == 1 && b.z == 0 && b.srcz == 0 && b.d == 1);
      ASSERT(image->height % 2 == 0);
      SVGA3dBltImage view = PlanarByteView(image);
      if (image->format == SVGA3D_YV12) {
         // The luma needs no translation: it has one byte per pixel at the top of the view, so the
         // clipped box fits as it is. The chroma rows follow separately.
         SVGA3dBlt_BltWithinImage(&view, &b);
         MoveYV12Chroma(image, &b);
         return;
      }
      SVGA3dVolumeCopyBox planes[SVGA3D_PLANAR_SPLIT_MAX];
      // The extents are those of the planar image, not of the taller view, while the resulting
      // boxes address rows of the view. The same extent is passed twice because source and
      // destination are one image.
      uint32 n = SVGA3dSurface_SplitPlanarCopyBox(image->format, &extent, &extent, &b, planes,
                                                  SVGA3D_PLANAR_SPLIT_MAX);
      ASSERT(n <= SVGA3D_PLANAR_SPLIT_MAX);
      for (uint32 i = 0; i < n; i++) {
         SVGA3dBlt_BltWithinImage(&view, &planes[i]);
      }
      return;
   }
   // Separate areas can use the ordinary paths, which rely on memcpy.
   if (!SVGA3dUtil_CopyBoxOverlaps(&b)) {
      SVGA3dBlt_BltImage(image, image, &b);
      return;
   }

   // Counted by hand, since this copy does not pass through kPaths.
   SVGA3dBlt_CountPath(SVGA3DBLT_PATH_COMPLEX_MEM_COPY_OVERLAPPING);
   ComplexMemCopyOverlapping(image, &b);
}

#ifdef QEL_STATS
// Each counter is read atomically, but the set is not one snapshot: copies running meanwhile can
// leave the path counts out of step with the call count.
void
SVGA3dBlt_GetStats(SVGA3dBltStats *out)
{
   ASSERT(out != NULL);
   out->image = __atomic_load_n(&qelStat_Blt[BltImage], __ATOMIC_RELAXED);
   out->empty = __atomic_load_n(&qelStat_Blt[BltEmpty], __ATOMIC_RELAXED);
   out->weirdBlt = __atomic_load_n(&qelStat_Blt[BltWeirdBlt], __ATOMIC_RELAXED);
   out->overlappingImage = __atomic_load_n(&qelStat_Blt[BltOverlappingImage], __ATOMIC_RELAXED);
   for (uint32 i = 0; i < SVGA3DBLT_PATH_COUNT; i++) {
      out->path[i] = __atomic_load_n(&qelStat_Blt[BltPath0 + i], __ATOMIC_RELAXED);
   }
}
#endif

/* ------------------------------------------------------------------------
 * Paths that copy without converting
 */

void
SVGA3dBltPath_SimpleMemCopy(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                            const SVGA3dVolumeCopyBox *box)
{
   SVGA3dBlt_AssertSliceBox(src, dst, box);
   const SVGA3dFormatDesc *desc = Desc(src->format);
   ASSERT(SVGA3dImage_IsUnitBlock(desc) && desc->bytesPerBlock == Desc(dst->format)->bytesPerBlock);
   uint32 bytes = desc->bytesPerBlock;
   size_t rowBytes = (size_t)box->w * bytes;

   // The box must fill the whole pitch on both sides, as 256 texels of 4 bytes do with a pitch of
   // 1024. A stored pitch of 0 goes to CopyRows, which asks SVGA3dImage_RowPitch for the pitch to
   // use.
   if (src->rowPitch == dst->rowPitch && src->rowPitch != 0 && src->rowPitch == rowBytes) {
      /* The rows are one run. */
      memcpy(SVGA3dBlt_DstTexel(dst, box->x, box->y, bytes),
             SVGA3dBlt_SrcTexel(src, box->srcx, box->srcy, bytes),
             (size_t)src->rowPitch * box->h);
      return;
   }
   // One texel is one block here, so the texel box can serve as a block box unchanged.
   CopyRows(src, dst, box, bytes);
}

// Copies whole blocks for formats that share a layout. For BC1, with 4x4 texels in 8 bytes, a 16x8
// box at the origin becomes 4x2 blocks, that is two rows of 32 bytes.
void
SVGA3dBltPath_ComplexMemCopy(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                             const SVGA3dVolumeCopyBox *box)
{
   SVGA3dBlt_AssertSliceBox(src, dst, box);
   ASSERT(Desc(src->format)->bytesPerBlock == Desc(dst->format)->bytesPerBlock);
   SVGA3dVolumeCopyBox blocks;
   if (!BlockCopyBox(src, dst, box, &blocks)) {
      return;
   }
   CopyRows(src, dst, &blocks, Desc(dst->format)->bytesPerBlock);
}

void
SVGA3dBltPath_PlanarCopy(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                         const SVGA3dVolumeCopyBox *box)
{
   SVGA3dBlt_AssertSliceBox(src, dst, box);
   ASSERT(src->format == dst->format);
   // The byte view adds height / 2 rows for the chroma, which is exact only for even heights.
   ASSERT(src->height % 2 == 0 && dst->height % 2 == 0);
   SVGA3dExtent srcExtent = SVGA3dImage_Extent(src);
   SVGA3dExtent dstExtent = SVGA3dImage_Extent(dst);
   SVGA3dBltImage srcView = PlanarByteView(src);
   SVGA3dBltImage dstView = PlanarByteView(dst);
   SVGA3dVolumeCopyBox planes[SVGA3D_PLANAR_SPLIT_MAX];
   uint32 n = SVGA3dSurface_SplitPlanarCopyBox(src->format, &srcExtent, &dstExtent, box, planes,
                                               SVGA3D_PLANAR_SPLIT_MAX);
   ASSERT(n <= SVGA3D_PLANAR_SPLIT_MAX);
   // The views are plain one-byte images, so each plane box runs through SVGA3dBlt_BltImage again
   // and ends as a simple memory copy.
   SVGA3dBlt_BltImageBoxes(&srcView, &dstView, planes, n);
}

void
SVGA3dBltPath_SimpleGeneric(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                            const SVGA3dVolumeCopyBox *box)
{
   SVGA3dBlt_AssertSliceBox(src, dst, box);
   const SVGA3dFormatDesc *srcDesc = Desc(src->format);
   const SVGA3dFormatDesc *dstDesc = Desc(dst->format);
   ASSERT(SVGA3dImage_IsUnitBlock(srcDesc) && SVGA3dImage_IsUnitBlock(dstDesc));
   SVGA3dTexelPlan srcPlan, dstPlan;
   // Both plans must exist before either is used. If the source plan fails, the destination plan
   // is never filled in, and the loop below takes over with the descriptors alone.
   if (SVGA3dImage_MakeTexelPlan(srcDesc, &srcPlan) &&
       SVGA3dImage_MakeTexelPlan(dstDesc, &dstPlan)) {
      for (uint32 j = 0; j < box->h; j++) {
         SVGA3dImage_ConvertTexels(
            SVGA3dBlt_SrcTexel(src, box->srcx, box->srcy + j, srcDesc->bytesPerBlock), &srcPlan,
            SVGA3dBlt_DstTexel(dst, box->x, box->y + j, dstDesc->bytesPerBlock), &dstPlan,
            box->w);
      }
      return;
   }
   for (uint32 j = 0; j < box->h; j++) {
      const uint8 *s = SVGA3dBlt_SrcTexel(src, box->srcx, box->srcy + j, srcDesc->bytesPerBlock);
      uint8 *d = SVGA3dBlt_DstTexel(dst, box->x, box->y + j, dstDesc->bytesPerBlock);
      for (uint32 i = 0; i < box->w; i++) {
         // Each texel passes through an SDrawColor, which lets any two formats meet without code
         // for the pair.
         SDrawColor c = SDraw_GetRaw(s + (size_t)i * srcDesc->bytesPerBlock, srcDesc);
         SDraw_PutRaw(d + (size_t)i * dstDesc->bytesPerBlock, dstDesc, &c);
      }
   }
}

void
SVGA3dBltPath_GenericBlock(const SVGA3dBltImage *src, const SVGA3dBltImage *dst,
                           const SVGA3dVolumeCopyBox *box)
{
   SVGA3dBlt_AssertSliceBox(src, dst, box);
   const SVGA3dFormatDesc *dstDesc = Desc(dst->format);
   SVGA3dVolumeCopyBox blocks;
   SVGA3dUtil_CopyBoxToBlockCopyBox(dstDesc, box, &blocks);
   // The box is scaled back to texels so that it covers whole destination blocks: block x 1 and
   // width 2 with 4 texel blocks give x 4 and width 8. The source position is aligned by the
   // destination's block size too.
   SVGA3dVolumeCopyBox widened = {
      blocks.x * dstDesc->blockWidth,    blocks.y * dstDesc->blockHeight, 0,
      blocks.w * dstDesc->blockWidth,    blocks.h * dstDesc->blockHeight, 1,
      blocks.srcx * dstDesc->blockWidth, blocks.srcy * dstDesc->blockHeight, 0,
   };
   SVGA3dExtent srcExtent = SVGA3dImage_Extent(src);
   SVGA3dExtent dstExtent = SVGA3dImage_Extent(dst);
   SVGA3dVolumeCopyBox b;
   // Whole blocks can reach past the image edge. In an image 10 texels wide, a block at x 8 covers
   // 8 to 11 and is cut back to 2 columns here.
   if (!SVGA3dUtil_ClipCopyBox(&srcExtent, &dstExtent, &widened, &b)) {
      return;
   }
   for (uint32 j = 0; j < b.h; j++) {
      for (uint32 i = 0; i < b.w; i++) {
         // Coordinates are given in texels and the helpers find the block, so neither format needs
         // one texel per block. The slice argument is 0 because the images are single slices.
         SDrawColor c = SVGA3dImage_GetTexel(src, b.srcx + i, b.srcy + j, 0);
         SVGA3dImage_PutTexel(dst, b.x + i, b.y + j, 0, &c);
      }
   }
}
