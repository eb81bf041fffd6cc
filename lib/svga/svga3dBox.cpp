/*
 * Boxes: containment, block alignment, clipping, intersection, conversion
 * between texel and block units, and the extent a view sees.
 *
 * Sums of box components are formed in 64 bits, so no check can be fooled
 * by a wrap even where a bound is only asserted.
 */
#include "public/svga3d_util.h"

#include <algorithm>

/* Resource dimensions of a view. */
enum {
   // These values are compared directly with the dimension number the caller passes, so they must
   // stay in step with the caller's numbering. Zero is not among them and lands in the asserting
   // default case.
   VIEW_DIM_BUFFER = 1,
   VIEW_DIM_TEXTURE1D = 2,
   VIEW_DIM_TEXTURE2D = 3,
   VIEW_DIM_TEXTURE3D = 4,
};

// The limit is inclusive. It is used only inside asserts, as a precondition on extents, and is not
// a test of caller input.
static inline Bool
ExtentInBound(const SVGA3dExtent *extent)
{
   return extent->width <= SVGA3D_BOX_BOUND &&
          extent->height <= SVGA3D_BOX_BOUND &&
          extent->depth <= SVGA3D_BOX_BOUND;
}

// Bounds each component by itself and says nothing about origin plus size. A box with x and w both
// at the bound passes, which is why the callers form far edges in 64 bits.
static inline Bool
BoxInBound(const SVGA3dVolumeBox *box)
{
   return box->x <= SVGA3D_BOX_BOUND && box->y <= SVGA3D_BOX_BOUND &&
          box->z <= SVGA3D_BOX_BOUND && box->w <= SVGA3D_BOX_BOUND &&
          box->h <= SVGA3D_BOX_BOUND && box->d <= SVGA3D_BOX_BOUND;
}

/* origin and origin + size both within limit (the 64-bit sum bounds both parts). */
static inline Bool
SpanFits(uint32 origin, uint32 size, uint32 limit)
{
   // With origin 0xffffffff and size 2 a 32-bit sum would wrap to 1 and pass almost any limit;
   // here it is 0x100000001 and fails. A sum equal to limit fits, so an empty span may sit right
   // on the edge.
   return (uint64)origin + size <= limit;
}

// A copy box holds two origins but one size, so this and CopyBoxDest split it into two plain boxes
// of equal size that the single-box checks can take.
static inline SVGA3dVolumeBox
CopyBoxSource(const SVGA3dVolumeCopyBox *box)
{
   SVGA3dVolumeBox src = { box->srcx, box->srcy, box->srcz,
                           box->w, box->h, box->d };
   return src;
}

// The unprefixed x, y and z are the destination origin; only the source origin has a prefix.
static inline SVGA3dVolumeBox
CopyBoxDest(const SVGA3dVolumeCopyBox *box)
{
   SVGA3dVolumeBox dst = { box->x, box->y, box->z, box->w, box->h, box->d };
   return dst;
}

Bool
SVGA3dUtil_RangeFits(uint32 first, uint32 count, uint32 limit)
{
   ASSERT(limit <= SVGA3D_BOX_BOUND);
   if (limit <= first || limit <= count) {
      return FALSE;
   }
   return first + count < limit;
}

// Containment only, with no demand that the box be non-empty: x = width with w = 0 is accepted,
// while x = width with w = 1 is not.
Bool
SVGA3dUtil_IsBoxInExtent(const SVGA3dVolumeBox *box,
                         const SVGA3dExtent *extent)
{
   ASSERT(box != NULL && extent != NULL);
   ASSERT(ExtentInBound(extent));
   return SpanFits(box->x, box->w, extent->width) &&
          SpanFits(box->y, box->h, extent->height) &&
          SpanFits(box->z, box->d, extent->depth);
}

// The extent's depth takes no part in the result, so a rectangle is judged against the width and
// height of one slice.
Bool
SVGA3dUtil_IsRectInExtent(const SVGA3dSizeRect *rect,
                          const SVGA3dExtent *extent)
{
   ASSERT(rect != NULL && extent != NULL);
   ASSERT(ExtentInBound(extent));
   return SpanFits(rect->x, rect->w, extent->width) &&
          SpanFits(rect->y, rect->h, extent->height);
}

// Each half is tested against its own extent, since the images may differ in size. With w = 16, a
// source of width 64 takes srcx = 48, while a destination of width 32 takes x up to 16.
Bool
SVGA3dUtil_IsCopyBoxInExtents(const SVGA3dVolumeCopyBox *box,
                              const SVGA3dExtent *srcExtent,
                              const SVGA3dExtent *dstExtent)
{
   ASSERT(box != NULL && srcExtent != NULL && dstExtent != NULL);
   ASSERT(ExtentInBound(srcExtent) && ExtentInBound(dstExtent));
   SVGA3dVolumeBox src = CopyBoxSource(box);
   SVGA3dVolumeBox dst = CopyBoxDest(box);
   return SVGA3dUtil_IsBoxInExtent(&src, srcExtent) &&
          SVGA3dUtil_IsBoxInExtent(&dst, dstExtent);
}

// Origins may be negative, but a size below 1 makes the box invalid, so a valid signed box is
// never empty. Sizes have no upper limit here; SignedSpanFits copes with that by working in 64
// bits.
Bool
SVGA3dUtil_IsSignedBoxValid(const SVGA3dSignedVolumeBox *box)
{
   ASSERT(box != NULL);
   const int32 limit = 65535;
   return box->x >= -limit && box->x <= limit &&
          box->y >= -limit && box->y <= limit &&
          box->z >= -limit && box->z <= limit &&
          box->w >= 1 && box->h >= 1 && box->d >= 1;
}

/* [origin, origin + size) inside [low, low + span), in exact arithmetic. */
static inline Bool
SignedSpanFits(uint32 origin, uint32 size, int32 low, int32 span)
{
   // Widening first keeps a uint32 origin positive when it is compared with a negative low. For
   // low = -10 and span = 20, origin 5 with size 5 gives 15 <= 15 and fits; size 6 gives 15 <= 14
   // and does not.
   int64 o = (int64)origin;
   int64 s = (int64)size;
   return o >= low && s <= span && o - low <= (int64)span - s;
}

Bool
SVGA3dUtil_IsBoxInSignedBox(const SVGA3dVolumeBox *box,
                            const SVGA3dSignedVolumeBox *bound)
{
   ASSERT(box != NULL && bound != NULL);
   // An invalid bound or an oversized box is an ordinary FALSE here, not an assertion, so callers
   // may pass values they have not yet checked.
   if (!SVGA3dUtil_IsSignedBoxValid(bound) || !BoxInBound(box)) {
      return FALSE;
   }
   return SignedSpanFits(box->x, box->w, bound->x, bound->w) &&
          SignedSpanFits(box->y, box->h, bound->y, bound->h) &&
          SignedSpanFits(box->z, box->d, bound->z, bound->d);
}

/* A size on the block grid, or a box that ends at the edge. */
static inline Bool
SizeAligned(uint32 origin, uint32 size, uint32 block, uint32 edge)
{
   // The edge case exists because a level need not be a whole number of blocks. With 4-texel
   // blocks and a width of 10, the last block starts at 8 and a box there has w = 2, which is off
   // the grid but ends at 10.
   return size % block == 0 || (uint64)origin + size == edge;
}

static inline Bool
EndsAtEdge(uint32 origin, uint32 size, uint32 edge)
{
   return (uint64)origin + size == edge;
}

// Tests alignment only. Call it with a box already known to lie in the extent, as
// SVGA3dUtil_IsBoxInImage does, because a box past the edge with sizes on the grid also passes.
Bool
SVGA3dUtil_IsBoxBlockAligned(const SVGA3dFormatDesc *block,
                             const SVGA3dExtent *extent,
                             const SVGA3dVolumeBox *box)
{
   ASSERT(block != NULL && extent != NULL && box != NULL);
   ASSERT(BoxInBound(box));
   uint32 bw = block->blockWidth;
   uint32 bh = block->blockHeight;
   uint32 bd = block->blockDepth;
   ASSERT(bw != 0 && bh != 0 && bd != 0);

   // Origins get no exception at the edge: a box must start on a block boundary even when its far
   // side is cut short by the end of the level.
   return box->x % bw == 0 && box->y % bh == 0 && box->z % bd == 0 &&
          SizeAligned(box->x, box->w, bw, extent->width) &&
          SizeAligned(box->y, box->h, bh, extent->height) &&
          SizeAligned(box->z, box->d, bd, extent->depth);
}

// Box and alignment are judged against the extent of the chosen mip level, not the base, because
// the edge exception depends on where that level ends.
Bool
SVGA3dUtil_IsBoxInImage(uint32 format, const SVGA3dExtent *base,
                        uint32 mip, const SVGA3dVolumeBox *box)
{
   ASSERT(box != NULL);
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(format);
   SVGA3dExtent level = SVGA3dSurface_GetLevelExtent(base, mip);
   // Containment has to come first. It rejects oversized boxes, so the bound assertion inside the
   // alignment check holds for whatever reaches it.
   return SVGA3dUtil_IsBoxInExtent(box, &level) &&
          SVGA3dUtil_IsBoxBlockAligned(desc, &level, box);
}

/* One dimension of two boxes: both sizes on their grids, or both at edges. */
static inline Bool
PairAligned(uint32 srcOrigin, uint32 srcSize, uint32 srcBlock, uint32 srcEdge,
            uint32 dstOrigin, uint32 dstSize, uint32 dstBlock, uint32 dstEdge)
{
   // The modulo needs non-zero block sizes, which SVGA3dUtil_AreBoxesBlockAligned asserts before
   // it calls this.
   if (srcOrigin % srcBlock != 0 || dstOrigin % dstBlock != 0) {
      return FALSE;
   }
   if (srcSize % srcBlock == 0 && dstSize % dstBlock == 0) {
      return TRUE;
   }
   // A partial block on one side needs the edge on both. If a source of width 10 with 4-texel
   // blocks is read at 8 with size 2, the destination span must also stop at its own image's edge,
   // even if its blocks are single texels and its size is on the grid.
   return EndsAtEdge(srcOrigin, srcSize, srcEdge) &&
          EndsAtEdge(dstOrigin, dstSize, dstEdge);
}

// The two boxes may have different sizes, as when a 4 by 4 texel block is copied to a single
// texel. Whether the sizes correspond is not checked here; each is only measured against its own
// grid and edge.
Bool
SVGA3dUtil_AreBoxesBlockAligned(const SVGA3dFormatDesc *srcBlock,
                                const SVGA3dFormatDesc *dstBlock,
                                const SVGA3dExtent *srcExtent,
                                const SVGA3dExtent *dstExtent,
                                const SVGA3dVolumeBox *srcBox,
                                const SVGA3dVolumeBox *dstBox)
{
   ASSERT(srcBlock != NULL && dstBlock != NULL);
   ASSERT(srcExtent != NULL && dstExtent != NULL);
   ASSERT(srcBox != NULL && dstBox != NULL);
   ASSERT(BoxInBound(srcBox) && BoxInBound(dstBox));
   ASSERT(srcBlock->blockWidth != 0 && srcBlock->blockHeight != 0 &&
          srcBlock->blockDepth != 0);
   ASSERT(dstBlock->blockWidth != 0 && dstBlock->blockHeight != 0 &&
          dstBlock->blockDepth != 0);

   /* Texel-sized blocks, as in every uncompressed format: any boxes are aligned. */
   if (srcBlock->blockWidth == 1 && srcBlock->blockHeight == 1 && srcBlock->blockDepth == 1 &&
       dstBlock->blockWidth == 1 && dstBlock->blockHeight == 1 && dstBlock->blockDepth == 1) {
      // This is a shortcut and not a special rule: every number is a multiple of 1, so PairAligned
      // would return TRUE for all three dimensions too.
      return TRUE;
   }
   return PairAligned(srcBox->x, srcBox->w, srcBlock->blockWidth,
                      srcExtent->width,
                      dstBox->x, dstBox->w, dstBlock->blockWidth,
                      dstExtent->width) &&
          PairAligned(srcBox->y, srcBox->h, srcBlock->blockHeight,
                      srcExtent->height,
                      dstBox->y, dstBox->h, dstBlock->blockHeight,
                      dstExtent->height) &&
          PairAligned(srcBox->z, srcBox->d, srcBlock->blockDepth,
                      srcExtent->depth,
                      dstBox->z, dstBox->d, dstBlock->blockDepth,
                      dstExtent->depth);
}

// Both sides get the same texel size here, because the copy box has just one. Copies whose sides
// differ in size have to use the two-box form.
Bool
SVGA3dUtil_IsCopyBoxBlockAligned(const SVGA3dFormatDesc *srcBlock,
                                 const SVGA3dFormatDesc *dstBlock,
                                 const SVGA3dExtent *srcExtent,
                                 const SVGA3dExtent *dstExtent,
                                 const SVGA3dVolumeCopyBox *box)
{
   ASSERT(box != NULL);
   SVGA3dVolumeBox src = CopyBoxSource(box);
   SVGA3dVolumeBox dst = CopyBoxDest(box);
   return SVGA3dUtil_AreBoxesBlockAligned(srcBlock, dstBlock, srcExtent,
                                          dstExtent, &src, &dst);
}

// The mip levels are chosen separately for each side, so level 2 of one image can be copied to
// level 0 of another if the box fits both.
Bool
SVGA3dUtil_IsCopyBoxValid(uint32 srcFormat, uint32 dstFormat,
                          const SVGA3dExtent *srcBase,
                          const SVGA3dExtent *dstBase,
                          uint32 srcMip, uint32 dstMip,
                          const SVGA3dVolumeCopyBox *box)
{
   ASSERT(box != NULL);
   SVGA3dVolumeBox src = CopyBoxSource(box);
   SVGA3dVolumeBox dst = CopyBoxDest(box);
   return SVGA3dUtil_AreCopyBoxesValid(srcFormat, dstFormat, srcBase, dstBase,
                                       srcMip, dstMip, &src, &dst);
}

Bool
SVGA3dUtil_AreCopyBoxesValid(uint32 srcFormat, uint32 dstFormat,
                             const SVGA3dExtent *srcBase,
                             const SVGA3dExtent *dstBase,
                             uint32 srcMip, uint32 dstMip,
                             const SVGA3dVolumeBox *srcBox,
                             const SVGA3dVolumeBox *dstBox)
{
   const SVGA3dFormatDesc *srcDesc = SVGA3dSurface_LookupFormat(srcFormat);
   const SVGA3dFormatDesc *dstDesc = SVGA3dSurface_LookupFormat(dstFormat);
   SVGA3dExtent srcLevel = SVGA3dSurface_GetLevelExtent(srcBase, srcMip);
   SVGA3dExtent dstLevel = SVGA3dSurface_GetLevelExtent(dstBase, dstMip);
   // As in SVGA3dUtil_IsBoxInImage, both containment checks run before the alignment check, whose
   // assertions expect bounded boxes.
   return SVGA3dUtil_IsBoxInExtent(srcBox, &srcLevel) &&
          SVGA3dUtil_IsBoxInExtent(dstBox, &dstLevel) &&
          SVGA3dUtil_AreBoxesBlockAligned(srcDesc, dstDesc, &srcLevel,
                                          &dstLevel, srcBox, dstBox);
}

// The inverse of CopyBoxSource and CopyBoxDest. It works only for boxes of equal size, since one
// of the two sizes is dropped.
void
SVGA3dUtil_BoxesToCopyBox(const SVGA3dVolumeBox *srcBox,
                          const SVGA3dVolumeBox *dstBox,
                          SVGA3dVolumeCopyBox *out)
{
   ASSERT(srcBox != NULL && dstBox != NULL);
   ASSERT(srcBox->w == dstBox->w && srcBox->h == dstBox->h &&
          srcBox->d == dstBox->d);
   ASSERT(out != NULL);
   SVGA3dVolumeCopyBox box = { dstBox->x, dstBox->y, dstBox->z,
                               dstBox->w, dstBox->h, dstBox->d,
                               srcBox->x, srcBox->y, srcBox->z };
   *out = box;
}

Bool
SVGA3dUtil_ClipCopyBox(const SVGA3dExtent *srcExtent,
                       const SVGA3dExtent *dstExtent,
                       const SVGA3dVolumeCopyBox *box,
                       SVGA3dVolumeCopyBox *out)
{
   // A null extent leaves that side unclipped. Using the largest uint32 as its limit lets the same
   // comparisons and subtractions serve both cases.
   static const SVGA3dExtent unlimited = { 0xffffffffu, 0xffffffffu,
                                           0xffffffffu };
   ASSERT(box != NULL && out != NULL);
   const SVGA3dExtent *src = srcExtent != NULL ? srcExtent : &unlimited;
   const SVGA3dExtent *dst = dstExtent != NULL ? dstExtent : &unlimited;

   // An origin at or past an edge leaves nothing to copy. Returning now also keeps the
   // subtractions below from wrapping, and out is left untouched.
   if (box->srcx >= src->width || box->x >= dst->width ||
       box->srcy >= src->height || box->y >= dst->height ||
       box->srcz >= src->depth || box->z >= dst->depth) {
      return FALSE;
   }

   SVGA3dVolumeCopyBox clipped = *box;
   // The origins stay put and only the far side moves in, so source and destination texels remain
   // paired. With w = 32, srcx = 90 of 100 and x = 40 of 64, the candidates are 32, 10 and 24, and
   // the width becomes 10.
   clipped.w = std::min({ box->w, src->width - box->srcx, dst->width - box->x });
   clipped.h = std::min({ box->h, src->height - box->srcy,
                          dst->height - box->y });
   clipped.d = std::min({ box->d, src->depth - box->srcz, dst->depth - box->z });
   *out = clipped;
   // The origins are inside both images, so the space left is at least 1 and a zero can only come
   // from the box passed in. In that case out has been written although the result is FALSE.
   return clipped.w != 0 && clipped.h != 0 && clipped.d != 0;
}

Bool
SVGA3dUtil_IntersectBoxes(const SVGA3dVolumeBox *a,
                          const SVGA3dVolumeBox *b,
                          SVGA3dVolumeBox *out)
{
   ASSERT(a != NULL && b != NULL);
   ASSERT(BoxInBound(a) && BoxInBound(b));

   // The overlap runs from the larger of the two starts to the smaller of the two ends. For x = 0,
   // w = 8 and x = 4, w = 8 that is 4 to 8, a width of 4.
   uint64 x0 = std::max(a->x, b->x);
   uint64 y0 = std::max(a->y, b->y);
   uint64 z0 = std::max(a->z, b->z);
   uint64 x1 = std::min((uint64)a->x + a->w, (uint64)b->x + b->w);
   uint64 y1 = std::min((uint64)a->y + a->h, (uint64)b->y + b->h);
   uint64 z1 = std::min((uint64)a->z + a->d, (uint64)b->z + b->d);
   // Equality counts as no overlap, so boxes that merely touch do not intersect, and neither does
   // an empty box. On this path out keeps its old contents.
   if (x0 >= x1 || y0 >= y1 || z0 >= z1) {
      return FALSE;
   }
   // A null out turns the function into a pure test, which is how SVGA3dUtil_CopyBoxOverlaps uses
   // it.
   if (out != NULL) {
      SVGA3dVolumeBox box = { (uint32)x0, (uint32)y0, (uint32)z0,
                              (uint32)(x1 - x0), (uint32)(y1 - y0),
                              (uint32)(z1 - z0) };
      *out = box;
   }
   return TRUE;
}

// Compares the two halves as if they shared one coordinate space, so the answer has meaning only
// when source and destination are the same image.
Bool
SVGA3dUtil_CopyBoxOverlaps(const SVGA3dVolumeCopyBox *box)
{
   ASSERT(box != NULL);
   SVGA3dVolumeBox src = CopyBoxSource(box);
   SVGA3dVolumeBox dst = CopyBoxDest(box);
   return SVGA3dUtil_IntersectBoxes(&src, &dst, NULL);
}

// Finds the extents, measured from the origin, that reach the far edge of the boxes on each side.
// With no boxes both results are zero in all dimensions.
void
SVGA3dUtil_CopyBoxesExtent(const SVGA3dVolumeCopyBox *boxes, uint32 count,
                           SVGA3dExtent *srcExtent, SVGA3dExtent *dstExtent)
{
   ASSERT(count == 0 || boxes != NULL);
   SVGA3dExtent src = { 0, 0, 0 };
   SVGA3dExtent dst = { 0, 0, 0 };
   for (uint32 i = 0; i < count; i++) {
      const SVGA3dVolumeCopyBox *b = &boxes[i];
      // An empty box still counts through its origin: srcx = 20 with w = 0 raises the source width
      // to 20.
      src.width = std::max(src.width, Clamped_Add32(b->srcx, b->w));
      src.height = std::max(src.height, Clamped_Add32(b->srcy, b->h));
      src.depth = std::max(src.depth, Clamped_Add32(b->srcz, b->d));
      dst.width = std::max(dst.width, Clamped_Add32(b->x, b->w));
      dst.height = std::max(dst.height, Clamped_Add32(b->y, b->h));
      dst.depth = std::max(dst.depth, Clamped_Add32(b->z, b->d));
   }
   // Either result may be declined with a null pointer.
   if (srcExtent != NULL) {
      *srcExtent = src;
   }
   if (dstExtent != NULL) {
      *dstExtent = dst;
   }
}

/* Blocks covered by [origin, origin + size) on a grid of block texels. */
static inline uint32
BlocksCovered(uint32 remainder, uint32 size, uint32 block)
{
   // The origin's offset within its first block is added before rounding up. With 4-texel blocks,
   // offset 3 and size 2 touch two blocks: (3 + 2 + 3) / 4 = 2; without the offset the count would
   // be 1.
   return (uint32)(((uint64)remainder + size + block - 1) / block);
}

void
SVGA3dUtil_BoxToBlockBox(const SVGA3dFormatDesc *block,
                         const SVGA3dVolumeBox *box,
                         SVGA3dVolumeBox *out)
{
   ASSERT(block != NULL && box != NULL && out != NULL);
   // The sizes are computed from the box's origins after out's origins have been written, so
   // sharing one box would feed block coordinates into the remainders.
   ASSERT(out != box);
   uint32 bw = block->blockWidth;
   uint32 bh = block->blockHeight;
   uint32 bd = block->blockDepth;
   ASSERT(bw != 0 && bh != 0 && bd != 0);

   // For single-texel blocks the two units are the same, so the divisions can be skipped.
   if (bw == 1 && bh == 1 && bd == 1) {
      *out = *box;
      return;
   }
   out->x = box->x / bw;
   out->y = box->y / bh;
   out->z = box->z / bd;
   // With 4-texel blocks, x = 6 and w = 5 become block 1 and (2 + 5 + 3) / 4 = 2 blocks. The
   // result is the smallest block box that covers the texels, even if the box is unaligned.
   out->w = BlocksCovered(box->x % bw, box->w, bw);
   out->h = BlocksCovered(box->y % bh, box->h, bh);
   out->d = BlocksCovered(box->z % bd, box->d, bd);
}

// Yields whole blocks, so it does not undo SVGA3dUtil_BoxToBlockBox for a box cut short at an
// edge: x = 8, w = 2 with 4-texel blocks goes to block 2, size 1, and comes back as x = 8, w = 4.
void
SVGA3dUtil_BlockBoxToBox(const SVGA3dFormatDesc *block,
                         const SVGA3dVolumeBox *blockBox,
                         SVGA3dVolumeBox *out)
{
   ASSERT(block != NULL && blockBox != NULL && out != NULL);
   ASSERT(out != blockBox);
   out->x = blockBox->x * block->blockWidth;
   out->y = blockBox->y * block->blockHeight;
   out->z = blockBox->z * block->blockDepth;
   out->w = blockBox->w * block->blockWidth;
   out->h = blockBox->h * block->blockHeight;
   out->d = blockBox->d * block->blockDepth;
}

void
SVGA3dUtil_CopyBoxToBlockCopyBox(const SVGA3dFormatDesc *block,
                                 const SVGA3dVolumeCopyBox *box,
                                 SVGA3dVolumeCopyBox *out)
{
   ASSERT(block != NULL && box != NULL && out != NULL);
   // Separate storage is needed because the sizes below reread origins that have been replaced in
   // out by then.
   ASSERT(out != box);
   uint32 bw = block->blockWidth;
   uint32 bh = block->blockHeight;
   uint32 bd = block->blockDepth;
   ASSERT(bw != 0 && bh != 0 && bd != 0);

   out->x = box->x / bw;
   out->y = box->y / bh;
   out->z = box->z / bd;
   out->srcx = box->srcx / bw;
   out->srcy = box->srcy / bh;
   out->srcz = box->srcz / bd;
   // One size must cover both sides, so the larger offset decides. With 4-texel blocks, x = 4,
   // srcx = 7 and w = 4, the destination alone needs one block but the source touches two, and (3
   // + 4 + 3) / 4 gives 2.
   out->w = BlocksCovered(std::max(box->x % bw, box->srcx % bw), box->w, bw);
   out->h = BlocksCovered(std::max(box->y % bh, box->srcy % bh), box->h, bh);
   out->d = BlocksCovered(std::max(box->z % bd, box->srcz % bd), box->d, bd);
}

/* Size of [low, high) and its part at or right of 0; *clipped when low < 0. */
static inline void
ClipEdges(int32 low, int32 high, uint32 *origin, uint32 *size, Bool *clipped)
{
   /* Differences in unsigned arithmetic: exact for every pair of i32. */
   uint32 length = high > low ? (uint32)high - (uint32)low : 0;
   // The clipped flag is left alone here and never cleared, so one flag can collect the outcome of
   // several calls.
   if (low >= 0) {
      *origin = (uint32)low;
      *size = length;
      return;
   }
   // Negating as unsigned also works for the lowest int32, whose positive value does not fit in an
   // int32. Edges -3 and 5 give length 8, cut 3 and size 5; edges -5 and -2 give length 3, cut 5
   // and size 0.
   uint32 cut = 0u - (uint32)low;
   *origin = 0;
   *size = cut >= length ? 0 : length - cut;
   *clipped = TRUE;
}

// Turns left, top, right and bottom edges into origin and size. Reversed edges give size 0.
Bool
SVGA3dUtil_SignedRectToBox(const SVGA3dEdgeRect *rect, SVGA3dSizeRect *out)
{
   ASSERT(rect != NULL && out != NULL);
   Bool clipped = FALSE;
   SVGA3dSizeRect result;
   ClipEdges(rect->left, rect->right, &result.x, &result.w, &clipped);
   ClipEdges(rect->top, rect->bottom, &result.y, &result.h, &clipped);
   *out = result;
   // TRUE means that neither left nor top was negative. It does not promise a non-empty result, so
   // callers that need texels must look at the size as well.
   return !clipped;
}

void
SVGA3dUtil_ComputeViewExtent(SVGA3dExtent *out, uint32 viewFormat,
                             uint32 dimension, uint32 bufferWidth,
                             uint32 textureMip, uint32 volumeMip,
                             uint32 viewDepth, uint32 surfaceFormat,
                             const SVGA3dExtent *surfaceExtent)
{
   ASSERT(out != NULL && surfaceExtent != NULL);

   // A buffer view sets only the width and relies on height and depth being 1 from here.
   SVGA3dExtent extent = { 1, 1, 1 };
   switch (dimension) {
   case VIEW_DIM_BUFFER:
      extent.width = bufferWidth;
      break;
   case VIEW_DIM_TEXTURE1D:
   case VIEW_DIM_TEXTURE2D:
      extent = SVGA3dSurface_GetLevelExtent(surfaceExtent, textureMip);
      break;
   case VIEW_DIM_TEXTURE3D:
      extent = SVGA3dSurface_GetLevelExtent(surfaceExtent, volumeMip);
      ASSERT(viewDepth <= extent.depth);
      // A volume view may show fewer slices than the level has, so its own depth replaces the
      // level's, while width and height still come from the mip.
      extent.depth = viewDepth;
      break;
   default:
      ASSERT(FALSE);
      break;
   }

   // Views of these two video formats may use a texel that covers more than one pixel, so the
   // level's size in pixels has to be converted to the view's texels.
   if (surfaceFormat == SVGA3D_NV12) {
      ASSERT(dimension == VIEW_DIM_TEXTURE2D);
      switch (viewFormat) {
      case SVGA3D_R8G8_UNORM:
      case SVGA3D_R8G8_UINT:
         /* The interleaved chroma plane. */
         ASSERT(extent.width >= 2 && extent.height >= 2 && extent.depth == 1);
         // Chroma is stored at half resolution both ways, with one two-channel texel for each 2 by
         // 2 pixels: a 640 by 480 surface gives a 320 by 240 view.
         extent.width /= 2;
         extent.height /= 2;
         break;
      case SVGA3D_R8_UNORM:
      case SVGA3D_R8_UINT:
      case SVGA3D_NV12:
         // Luma has one sample per pixel, so these views keep the full size.
         break;
      default:
         ASSERT(FALSE);
         break;
      }
   } else if (surfaceFormat == SVGA3D_YUY2) {
      ASSERT(dimension == VIEW_DIM_TEXTURE2D);
      switch (viewFormat) {
      case SVGA3D_R8G8B8A8_UNORM:
      case SVGA3D_R8G8B8A8_UINT:
      case SVGA3D_R32_UINT:
         /* One texel per pixel pair. */
         ASSERT(extent.width >= 2);
         // Two pixels share four bytes, which such a view reads as one texel. A width of 640
         // becomes 320 and the height is unchanged.
         extent.width /= 2;
         break;
      case SVGA3D_R8G8_B8G8_UNORM:
      case SVGA3D_G8R8_G8B8_UNORM:
      case SVGA3D_YUY2:
         // These formats are addressed by pixel although they store pairs, so the width stays.
         break;
      default:
         ASSERT(FALSE);
         break;
      }
   }
   *out = extent;
}

void
SVGA3dUtil_GetViewExtent(SVGA3dExtent *out, uint32 viewFormat,
                         uint32 dimension, const uint32 *viewDesc,
                         uint32 surfaceFormat,
                         const SVGA3dExtent *surfaceExtent)
{
   ASSERT(viewDesc != NULL);
   // Word 0 is the mip for texture and volume views, word 1 the buffer width and word 2 the volume
   // depth. All three are read whatever the dimension, so viewDesc must hold at least three words;
   // the dimension then decides which of them matter.
   SVGA3dUtil_ComputeViewExtent(out, viewFormat, dimension, viewDesc[1],
                                viewDesc[0], viewDesc[0], viewDesc[2],
                                surfaceFormat, surfaceExtent);
}
