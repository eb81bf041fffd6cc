/*
 * CPU fallbacks of the render-ops layer: the BasicBlt front with its
 * validation, and the generic implementations of two-dimensional and
 * transfer operations in terms of a renderer's MapSurfaceBox and
 * UnmapSurfaceBox slots, the software blitter and the base library's
 * raster helpers. Every function takes the table to call first and runs
 * with glLock held.
 */
#include "public/qelRenderOps.h"

#include "base/blitMap.h"
#include "base/raster.h"
#include "base/rect.h"
#include "base/util.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "public/qelStatsInfo.h"
#include "public/svga3d_blt.h"
#include "public/svga3d_compat.h"
#include "public/svga3d_draw.h"
#include "public/svga3d_logicops.h"

#include <cstring>

/* The processor fallbacks, by whether they map one image or several. */
QELSTAT_DEFINE_TIMED(FallbackBasicBlt, "QELRenderOps_BasicBlt_MultiMap");
QELSTAT_DEFINE_TIMED(FallbackSurfaceCopy, "QELRenderOps_SurfaceCopy_MultiMap");
QELSTAT_DEFINE_TIMED(FallbackStretchBlt, "QELRenderOps_StretchBlt_MultiMap");
QELSTAT_DEFINE_TIMED(FallbackLogicOpsBitBlt, "QELRenderOps_LogicOpsBitBlt_MultiMap");
QELSTAT_DEFINE_TIMED(FallbackLogicOpsAlphaBlend, "QELRenderOps_LogicOpsAlphaBlend_MultiMap");
QELSTAT_DEFINE_TIMED(FallbackBasicColorFill, "QELRenderOps_BasicColorFill_Map");
QELSTAT_DEFINE_TIMED(FallbackBasicApplyColorKey, "QELRenderOps_BasicApplyColorKey_MultiMap");
QELSTAT_DEFINE_TIMED(FallbackPaletteBlt, "QELRenderOps_PaletteBlt_MultiMap");
QELSTAT_DEFINE_TIMED(FallbackZeroSurface, "QELRenderOps_ZeroSurface_Map");
QELSTAT_DEFINE_TIMED(FallbackIntraSurfaceCopy, "QELRenderOps_IntraSurfaceCopy_Map");
QELSTAT_DEFINE_TIMED(FallbackDebugFill, "QELRenderOps_DebugFill_Map");
QELSTAT_DEFINE_TIMED(FallbackDownloadSurfaceToSysMem, "QELRenderOps_DownloadSurfaceToSysMem_Map");
QELSTAT_DEFINE_TIMED(FallbackBasicApplyChangeMap, "QELRenderOps_BasicApplyChangeMap_MultiMap");

namespace {

// Marks an image id that names no surface. Fields a blit type does not use are set to it, and a
// change map accepts it for an absent image A.
constexpr uint32 kNone = QELRENDEROPS_INVALID_ID;
// The most pixels the one-map-at-a-time paths move in one step. It also sizes their scratch
// buffers, so the loop step and the buffer size must stay tied to this one constant.
constexpr uint32 kStripPixels = 16384;

/* The image's description at its mip (one mip, one layer). */
QELRenderOpsSurfaceDesc
ImageDesc(const SVGA3dSurfaceImageId *image)
{
   QELRenderOpsSurfaceDesc d;
   QELRenderOps_GetImageSpec(image, &d);
   return d;
}

SVGA3dExtent
ExtentOf(const QELRenderOpsSurfaceDesc &d)
{
   return SVGA3dExtent{ d.width, d.height, d.depth };
}

// Compares surface, face and mip together, so two mips or two faces of one surface count as
// different images and may be blitted between.
bool
SameImage(const SVGA3dSurfaceImageId *a, const SVGA3dSurfaceImageId *b)
{
   return a->sid == b->sid && a->face == b->face && a->mip == b->mip;
}

// Takes right and bottom as exclusive edges, so a rectangle with right 64 fits an image 64 wide.
// The signed tests run first: with left at least 0 and right at least left, the casts to unsigned
// cannot turn a negative edge into a huge one. An empty rectangle passes, so callers that need
// pixels must test for that too.
bool
RectInImage(const Rect &r, const QELRenderOpsSurfaceDesc &d)
{
   return r.left >= 0 && r.top >= 0 && r.right >= r.left && r.bottom >= r.top &&
          (uint32)r.right <= d.width && (uint32)r.bottom <= d.height;
}

bool
Compatible32(uint32 format)
{
   return SVGA3dSurface_FormatsBitCompatible(format, SVGA3D_X8R8G8B8) ||
          SVGA3dSurface_FormatsBitCompatible(format, SVGA3D_A8R8G8B8);
}

bool
HasAlpha(uint32 format)
{
   return SVGA3dSurface_LookupFormat(format)->bitDepth[SVGA3D_CHANNEL_ALPHA] != 0;
}

// True when one block is one texel, which lets code address pixels and rows directly. Compressed
// formats pack several texels in a block and fail here.
bool
Has1x1Blocks(uint32 format)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(format);
   return desc->blockWidth == 1 && desc->blockHeight == 1 && desc->blockDepth == 1;
}

/* A clip rectangle as a box, and its source box translated by srcOrigin - dstOrigin. */
SVGA3dVolumeBox
RectBox(const Rect &r)
{
   // A Rect holds edges while a box holds origin and size, so {10, 20, 50, 60} becomes x 10, y 20,
   // w 40, h 40. The casts need edges that are already known to be non-negative and ordered.
   return SVGA3dVolumeBox{ (uint32)r.left, (uint32)r.top, 0, (uint32)Rect_Width(r),
                           (uint32)Rect_Height(r), 1 };
}

SVGA3dVolumeCopyBox
ClipCopyBox(const Rect &clip, const Rect &src, const Rect &dst)
{
   SVGA3dVolumeCopyBox box = {};
   box.x = (uint32)clip.left;
   box.y = (uint32)clip.top;
   box.z = 0;
   box.w = (uint32)Rect_Width(clip);
   box.h = (uint32)Rect_Height(clip);
   box.d = 1;
   // Moves the clip's origin from destination to source space in signed arithmetic. With src.left
   // 20, dst.left 100 and clip.left 110 the copy reads from 20 + 110 - 100 = 30. As validated
   // clips lie inside the destination rectangle, the result is never left of src.left.
   box.srcx = (uint32)(clip.left + src.left - dst.left);
   box.srcy = (uint32)(clip.top + src.top - dst.top);
   box.srcz = 0;
   return box;
}

bool
BoxInImage(const SVGA3dVolumeBox &box, const QELRenderOpsSurfaceDesc &d)
{
   SVGA3dExtent extent = ExtentOf(d);
   return SVGA3dUtil_IsBoxInExtent(&box, &extent);
}

/* Maps the source for reading and the destination for writing, both whole. */
struct TwoMaps {
   // Kept so that the destructor unmaps through the same table that did the mapping.
   const QELRenderOpsTable *ops;
   QELRenderOpsMap src;
   QELRenderOpsMap dst;

   TwoMaps(const QELRenderOpsTable *o, const SVGA3dSurfaceImageId *s,
           const SVGA3dSurfaceImageId *d)
      : ops(o)
   {
      // Both maps are open at once for the object's whole life, which needs this capability. Code
      // that must also run without it has to take a path that maps one image at a time.
      ASSERT(QELRenderOps_GetQELCap(QEL_CAP_MULTIPLE_MAPS));
      QELRenderOps_MapImage(ops, s, QELRENDEROPS_MAP_READ, &src);
      // Asks for no discard, because the users of this type write just their box or clip and the
      // rest of the image has to keep its pixels.
      QELRenderOps_MapImage(ops, d, QELRENDEROPS_MAP_WRITE, &dst);
   }
   // Scope ends the maps, so pointers taken from src or dst must not be used after the object is
   // gone.
   ~TwoMaps()
   {
      QELRenderOps_UnmapImage(ops, &src);
      QELRenderOps_UnmapImage(ops, &dst);
   }
};

// Gives the first byte of what was mapped. For a whole-image map that is texel 0,0 of the image,
// for a box map it is the box's own first texel, so offsets into the result depend on which map
// call was used.
uint8 *
Pixels(const QELRenderOpsMap &map)
{
   return static_cast<uint8 *>(map.mapped.data);
}

/* A scratch buffer of the strip paths, off the stack. */
struct Scratch {
   uint8 *data;
   explicit Scratch(uint32 size)
      : data(static_cast<uint8 *>(QELMM_SafeMalloc(QELMMPool_RenderOps, size)))
   {
   }
   ~Scratch() { QELMM_Free(QELMMPool_RenderOps, data); }
   // A copy would hold the same pointer and free the buffer twice, so copying is ruled out.
   Scratch(const Scratch &) = delete;
   Scratch &operator=(const Scratch &) = delete;
};

}  // namespace

// Accepts the basic colour formats plus two alpha-only ones and an sRGB one. The logic-op and
// alpha-blend fallbacks test both of their images with it before mapping.
Bool
QELRenderOps_IsFillableFormat(uint32 format)
{
   return QELRenderOps_IsBasicColorFormat(format) || format == SVGA3D_ALPHA8 ||
          format == SVGA3D_A8_UNORM || format == SVGA3D_B8G8R8A8_UNORM_SRGB;
}

/* ------------------------------------------------------------------------
 * BasicBlt
 */

Bool
QELRenderOps_ValidateBasicBlt(const QELRenderOpsBasicBlt *blt, const SVGA3dSurfaceImageId *src,
                              const SVGA3dSurfaceImageId *dst, const Rect *srcRect,
                              const Rect *dstRect, const Rect *clipRects, uint32 numClipRects)
{
   QELRenderOpsSurfaceDesc s = ImageDesc(src);
   QELRenderOpsSurfaceDesc d = ImageDesc(dst);
   if (!QELRenderOps_IsValidSurfaceDesc(&s) || !QELRenderOps_IsValidSurfaceDesc(&d)) {
      return FALSE;
   }

   /*
    * The rectangles and clips come whole from a guest's request (Invalid1),
    * so a malformed one is refused like an unsupported combination: the
    * process must not end here, and no size below may overflow.
    */
   if (!Rect_IsSound(*srcRect) || !Rect_IsSound(*dstRect) || numClipRects == 0) {
      // A call without clips is refused, not taken as an empty success, so callers with nothing to
      // draw must skip the blit themselves.
      return FALSE;
   }
   for (uint32 i = 0; i < numClipRects; i++) {
      const Rect &c = clipRects[i];
      // Each clip must hold at least one pixel and lie inside both the destination rectangle and
      // the destination image. The later casts to unsigned and the translation into source space
      // rest on this.
      if (Rect_IsEmpty(c) || c.left < 0 || c.top < 0 || !Rect_Contains(*dstRect, c) ||
          !RectInImage(c, d)) {
         return FALSE;
      }
   }
   if (!RectInImage(*srcRect, s)) {
      return FALSE;
   }
   // The subtractions are sound only because Rect_IsSound has passed both rectangles above.
   bool sameSize = Rect_Width(*srcRect) == Rect_Width(*dstRect) &&
                   Rect_Height(*srcRect) == Rect_Height(*dstRect);

   /* A fill names one image on both sides; every other type two images. */
   bool same = SameImage(src, dst);
   // The fill is settled in a switch of its own because it requires the same image on both sides,
   // while the test that follows refuses exactly that for the other types.
   switch (blt->type) {
   case QELRENDEROPS_BASIC_COLORFILL:
      // Source and destination rectangle must match edge for edge, as a fill has no separate
      // source area.
      if (!sameSize || !same || memcmp(srcRect, dstRect, sizeof *srcRect) != 0) {
         return FALSE;
      }
      return QELRenderOps_IsBasicColorFormat(d.format) && d.type == QELRENDEROPS_TYPE_2D &&
             d.numMipLevels == 1 && d.arraySize == 1 && Has1x1Blocks(d.format);
   default:
      break;
   }
   // The remaining types treat source and destination as two images with separate maps. A copy
   // inside one image belongs to the intra-surface copy, which works on a single map.
   if (same) {
      return FALSE;
   }

   switch (blt->type) {
   case QELRENDEROPS_BASIC_BITBLT:
      return sameSize;
   case QELRENDEROPS_BASIC_STRETCHBLT:
      // Modes 0, 1 and 2 are accepted. The processor fallback makes two cases of them: 1 and 2 set
      // the scaler's last argument, 0 leaves it clear.
      if (blt->stretchMode >= 3) {
         return FALSE;
      }
      // Real scaling is limited to 32-bit colour because the fallback scaler demands it. An
      // equal-sized stretch may use other formats, since QELRenderOps_BasicBlt turns it into a
      // plain copy before dispatch.
      if (!sameSize && (!Compatible32(s.format) || !Compatible32(d.format))) {
         return FALSE;
      }
      return s.usage != QELRENDEROPS_USAGE_STAGING && d.usage != QELRENDEROPS_USAGE_STAGING;
   case QELRENDEROPS_BASIC_LOGICOPS_BITBLT:
      return sameSize && (blt->rop == 3 || blt->rop == 5) && Has1x1Blocks(s.format) &&
             Has1x1Blocks(d.format);
   case QELRENDEROPS_BASIC_ALPHABLEND:
      // The source must be compatible with a format that carries alpha, while the destination may
      // have its alpha byte unused.
      return sameSize && SVGA3dSurface_FormatsBitCompatible(s.format, SVGA3D_A8R8G8B8) &&
             Compatible32(d.format);
   case QELRENDEROPS_BASIC_APPLYCOLORKEY: {
      // The fallback uses a single x and y for both images, so the rectangles must be identical
      // and the images equal in size.
      if (!sameSize || memcmp(srcRect, dstRect, sizeof *srcRect) != 0 ||
          s.width != d.width || s.height != d.height) {
         return FALSE;
      }
      QELRenderOpsSurfaceDesc m = ImageDesc(&blt->maskImage);
      // Worked out in 64 bits, since an offset near the top of the int32 range plus a width would
      // overflow. With maskOffset.x 10 and a destination 100 wide, the mask must be at least 110
      // wide.
      int64 needW = (int64)blt->maskOffset.x + Rect_Width(*dstRect);
      int64 needH = (int64)blt->maskOffset.y + Rect_Height(*dstRect);
      return blt->maskOffset.x >= 0 && blt->maskOffset.y >= 0 && (int64)m.width >= needW &&
             (int64)m.height >= needH && Compatible32(d.format) && Compatible32(m.format) &&
             QELRenderOps_IsBasicColorFormat(s.format);
   }
   case QELRENDEROPS_BASIC_PALETTEBLT: {
      if (!sameSize || s.format != SVGA3D_P8) {
         return FALSE;
      }
      QELRenderOpsSurfaceDesc p = ImageDesc(&blt->paletteImage);
      return SVGA3dSurface_FormatsBitCompatible(d.format, SVGA3D_X8R8G8B8) &&
             SVGA3dSurface_FormatsBitCompatible(p.format, SVGA3D_X8R8G8B8);
   }
   default:
      Panic("QELRenderOps: Unknown BasicBlt type: %d\n", (int)blt->type);
   }
}

// The front door for basic blits: it checks the request, simplifies it where it can and hands it
// to the current table's BasicBlt slot.
void
QELRenderOps_BasicBlt(const QELRenderOpsBasicBlt *blt, const SVGA3dSurfaceImageId *src,
                      const SVGA3dSurfaceImageId *dst, const Rect *srcRect, const Rect *dstRect,
                      const Rect *clipRects, uint32 numClipRects)
{
   const QELRenderOpsTable *ops = QELRenderOps_GetTable();
   ASSERT(ops != nullptr && ops->BasicBlt != nullptr);
   ASSERT(QELRenderOps_IsGLLocked());
   // Here a refusal is a failed check and not a return value. A caller whose request may be
   // unsupported has to ask QELRenderOps_ValidateBasicBlt beforehand, as the debug fill does.
   VERIFY(QELRenderOps_ValidateBasicBlt(blt, src, dst, srcRect, dstRect, clipRects,
                                        numClipRects));
   // The request is const for the caller, so the type is changed in a local copy.
   QELRenderOpsBasicBlt copy = *blt;
   // An equal-sized stretch needs no scaling. As a bit blit it avoids the 32-bit format demand of
   // the stretch fallback, so a 64x64 to 64x64 request in a 16-bit format still works.
   if (copy.type == QELRENDEROPS_BASIC_STRETCHBLT &&
       Rect_Width(*srcRect) == Rect_Width(*dstRect) &&
       Rect_Height(*srcRect) == Rect_Height(*dstRect)) {
      copy.type = QELRENDEROPS_BASIC_BITBLT;
   }
   ops->BasicBlt(&copy, src, dst, srcRect, dstRect, clipRects, numClipRects);
}

// Breaks one request into the table's finer operations. Most types try an optional slot of the
// table first and fall back to the processor version when the slot is null; colour key and palette
// blits go straight to the processor versions.
void
QELRenderOps_BasicBltFallback(const QELRenderOpsTable *ops, const QELRenderOpsBasicBlt *blt,
                              const SVGA3dSurfaceImageId *src, const SVGA3dSurfaceImageId *dst,
                              const Rect *srcRect, const Rect *dstRect, const Rect *clipRects,
                              uint32 numClipRects)
{
   QELSTAT_TIME_SCOPE(FallbackBasicBlt);
   ASSERT(QELRenderOps_IsGLLocked());
   VERIFY(QELRenderOps_ValidateBasicBlt(blt, src, dst, srcRect, dstRect, clipRects,
                                        numClipRects));
   switch (blt->type) {
   case QELRENDEROPS_BASIC_BITBLT:
      for (uint32 i = 0; i < numClipRects; i++) {
         // One copy is issued for each clip, each with its own source origin, so destination
         // pixels between the clips stay untouched.
         SVGA3dVolumeCopyBox box = ClipCopyBox(clipRects[i], *srcRect, *dstRect);
         if (ops->SurfaceCopy != nullptr) {
            ops->SurfaceCopy(src, dst, &box);
         } else {
            QELRenderOps_SurfaceCopyFallback(ops, src, dst, &box);
         }
      }
      break;
   case QELRENDEROPS_BASIC_STRETCHBLT: {
      SVGA3dVolumeBox srcBox = RectBox(*srcRect);
      SVGA3dVolumeBox dstBox = RectBox(*dstRect);
      if (ops->StretchBlt != nullptr) {
         ops->StretchBlt(src, dst, &srcBox, &dstBox, blt->stretchMode);
         break;
      }
      // The full source and destination boxes go along with each clip. Cutting the boxes to the
      // clip instead would change the scale or the sampling position, and neighbouring clips would
      // no longer meet without a seam.
      for (uint32 i = 0; i < numClipRects; i++) {
         QELRenderOps_StretchBltFallback(ops, src, dst, &srcBox, &dstBox, blt->stretchMode,
                                         &clipRects[i]);
      }
      break;
   }
   case QELRENDEROPS_BASIC_LOGICOPS_BITBLT:
      for (uint32 i = 0; i < numClipRects; i++) {
         SVGA3dVolumeCopyBox box = ClipCopyBox(clipRects[i], *srcRect, *dstRect);
         if (ops->LogicOpsBitBlt != nullptr) {
            ops->LogicOpsBitBlt(src, dst, blt->rop, 0xffff, &box);
         } else {
            QELRenderOps_LogicOpsBitBltFallback(ops, src, dst, (uint16)blt->rop, 0xffff, &box);
         }
      }
      break;
   case QELRENDEROPS_BASIC_COLORFILL: {
      // The table's fill slot is used only for surfaces bound as render targets. Others are filled
      // through a map even when the slot exists.
      bool renderTarget =
         (QELRenderOps_GetSurface(dst->sid)->bindFlags & QELRENDEROPS_BIND_RENDER_TARGET) != 0;
      for (uint32 i = 0; i < numClipRects; i++) {
         const Rect &c = clipRects[i];
         if (ops->LogicOpsColorFill != nullptr && renderTarget) {
            SVGA3dSizeRect rect = { (uint32)c.left, (uint32)c.top, (uint32)Rect_Width(c),
                                    (uint32)Rect_Height(c) };
            ops->LogicOpsColorFill(dst, blt->color, 1, 0xffff, &rect);
         } else {
            // Despite its type this Rect carries width and height in right and bottom, the form
            // that QELRenderOps_BasicColorFillFallback reads. A clip {10, 20, 50, 60} is passed as
            // {10, 20, 40, 40}; passing the clip itself would fill too large an area.
            Rect xywh = { c.left, c.top, Rect_Width(c), Rect_Height(c) };
            QELRenderOps_BasicColorFillFallback(ops, dst, blt->color, &xywh);
         }
      }
      break;
   }
   case QELRENDEROPS_BASIC_ALPHABLEND: {
      SVGA3dVolumeBox srcBox = RectBox(*srcRect);
      SVGA3dVolumeBox dstBox = RectBox(*dstRect);
      // The boxes stay whole and the clip goes separately, because the callee needs the distance
      // between clip and destination origin to find the matching source pixels.
      for (uint32 i = 0; i < numClipRects; i++) {
         SVGA3dVolumeBox clip = RectBox(clipRects[i]);
         if (ops->LogicOpsAlphaBlend != nullptr) {
            ops->LogicOpsAlphaBlend(src, dst, 0xff, 1, &srcBox, &dstBox, &clip);
         } else {
            QELRenderOps_LogicOpsAlphaBlendFallback(ops, src, dst, 0xff, 1, &srcBox, &dstBox,
                                                    &clip);
         }
      }
      break;
   }
   case QELRENDEROPS_BASIC_APPLYCOLORKEY:
      for (uint32 i = 0; i < numClipRects; i++) {
         // Note the order: this function takes the destination before the source, unlike the other
         // two-image fallbacks.
         QELRenderOps_BasicApplyColorKeyFallback(ops, dst, src, &blt->maskImage, blt->color,
                                                 &blt->maskOffset, &clipRects[i]);
      }
      break;
   case QELRENDEROPS_BASIC_PALETTEBLT: {
      QELRenderOpsPaletteRect r = { (uint32)dstRect->left, (uint32)dstRect->top,
                                    (uint32)Rect_Width(*dstRect), (uint32)Rect_Height(*dstRect),
                                    (uint32)srcRect->left, (uint32)srcRect->top };
      QELRenderOps_PaletteBltFallback(ops, src, &blt->paletteImage, dst, &r);
      break;
   }
   default:
      Panic("QELRenderOps: Unknown BasicBlt type: %d\n", (int)blt->type);
   }
}

/* ------------------------------------------------------------------------
 * Two-image fallbacks
 */

void
QELRenderOps_SurfaceCopyFallback(const QELRenderOpsTable *ops, const SVGA3dSurfaceImageId *src,
                                 const SVGA3dSurfaceImageId *dst, const SVGA3dVolumeCopyBox *box)
{
   QELSTAT_TIME_SCOPE(FallbackSurfaceCopy);
   ASSERT(QELRenderOps_IsGLLocked());
   SVGA3dExtent srcExtent = ExtentOf(ImageDesc(src));
   SVGA3dExtent dstExtent = ExtentOf(ImageDesc(dst));
   // Both ends of the box are checked before mapping, as the blitter then works on raw memory with
   // the box's coordinates.
   VERIFY(SVGA3dUtil_IsCopyBoxInExtents(box, &srcExtent, &dstExtent));
   TwoMaps maps(ops, src, dst);
   SVGA3dBlt_BltImage(&maps.src.mapped, &maps.dst.mapped, box);
}

void
QELRenderOps_StretchBltFallback(const QELRenderOpsTable *ops, const SVGA3dSurfaceImageId *src,
                                const SVGA3dSurfaceImageId *dst, const SVGA3dVolumeBox *srcBox,
                                const SVGA3dVolumeBox *dstBox, uint32 stretchMode,
                                const Rect *clip)
{
   QELSTAT_TIME_SCOPE(FallbackStretchBlt);
   ASSERT(QELRenderOps_IsGLLocked());
   QELRenderOpsSurfaceDesc s = ImageDesc(src);
   QELRenderOpsSurfaceDesc d = ImageDesc(dst);
   // Must precede the casts below: a box inside an image keeps x + w within the image's width, so
   // the edges can be formed without wrapping.
   VERIFY(BoxInImage(*srcBox, s) && BoxInImage(*dstBox, d));
   VERIFY(Compatible32(s.format) && Compatible32(d.format));
   Rect srcRect = { (int32)srcBox->x, (int32)srcBox->y, (int32)(srcBox->x + srcBox->w),
                    (int32)(srcBox->y + srcBox->h) };
   Rect dstRect = { (int32)dstBox->x, (int32)dstBox->y, (int32)(dstBox->x + dstBox->w),
                    (int32)(dstBox->y + dstBox->h) };
   // The part that will be written: the clip limited to the destination. A destination spanning 0
   // to 100 and a clip from 80 to 140 give 80 to 100.
   Rect cut = { std::max(clip->left, dstRect.left), std::max(clip->top, dstRect.top),
                std::min(clip->right, dstRect.right), std::min(clip->bottom, dstRect.bottom) };
   // A clip that misses the destination is no error. Leaving here also avoids mapping two images
   // for nothing.
   if (Rect_IsEmpty(cut)) {
      return;
   }
   TwoMaps maps(ops, src, dst);
   // The uncut rectangles set the scale and the cut only limits what is written, so a pixel gets
   // the same value whichever clip covers it.
   Raster_Scale(Pixels(maps.dst), maps.dst.mapped.rowPitch, Pixels(maps.src),
                maps.src.mapped.rowPitch, &srcRect, &dstRect, &cut,
                stretchMode == 1 || stretchMode == 2);
   // A source without alpha has no meaningful value in its fourth byte, and the scaler may carry
   // that byte over. Setting alpha to 0xff makes the written pixels opaque, and it is limited to
   // the cut so that alpha elsewhere is kept.
   if (!HasAlpha(s.format) && HasAlpha(d.format)) {
      Raster_RectFillAlpha(Pixels(maps.dst), maps.dst.mapped.rowPitch, (uint32)cut.left,
                           (uint32)cut.top, (uint32)Rect_Width(cut), (uint32)Rect_Height(cut),
                           0xff);
   }
}

void
QELRenderOps_LogicOpsBitBltFallback(const QELRenderOpsTable *ops,
                                    const SVGA3dSurfaceImageId *src,
                                    const SVGA3dSurfaceImageId *dst, uint16 rop,
                                    uint16 planeMask, const SVGA3dVolumeCopyBox *box)
{
   QELSTAT_TIME_SCOPE(FallbackLogicOpsBitBlt);
   ASSERT(QELRenderOps_IsGLLocked());
   QELRenderOpsSurfaceDesc s = ImageDesc(src);
   QELRenderOpsSurfaceDesc d = ImageDesc(dst);
   SVGA3dExtent se = ExtentOf(s), de = ExtentOf(d);
   VERIFY(SVGA3dUtil_IsCopyBoxInExtents(box, &se, &de));
   // The logic-op code receives mapped memory directly, so formats it is not meant for are stopped
   // before either image is mapped.
   VERIFY(QELRenderOps_IsFillableFormat(s.format) && QELRenderOps_IsFillableFormat(d.format));
   TwoMaps maps(ops, src, dst);
   SVGA3dLogicOps_BitBlt(&maps.src.mapped, &maps.dst.mapped, rop, planeMask, box);
}

void
QELRenderOps_LogicOpsAlphaBlendFallback(const QELRenderOpsTable *ops,
                                        const SVGA3dSurfaceImageId *src,
                                        const SVGA3dSurfaceImageId *dst, uint32 constantAlpha,
                                        uint8 flags, const SVGA3dVolumeBox *srcBox,
                                        const SVGA3dVolumeBox *dstBox,
                                        const SVGA3dVolumeBox *clipBox)
{
   QELSTAT_TIME_SCOPE(FallbackLogicOpsAlphaBlend);
   ASSERT(QELRenderOps_IsGLLocked());
   QELRenderOpsSurfaceDesc s = ImageDesc(src);
   QELRenderOpsSurfaceDesc d = ImageDesc(dst);
   VERIFY(BoxInImage(*srcBox, s) && BoxInImage(*dstBox, d));
   VERIFY(QELRenderOps_IsFillableFormat(s.format) && QELRenderOps_IsFillableFormat(d.format));
   VERIFY(BoxInImage(*clipBox, d));
   /* The destination box as a signed bound: origin and size. */
   SVGA3dSignedVolumeBox signedDst = { (int32)dstBox->x, (int32)dstBox->y, (int32)dstBox->z,
                                       (int32)dstBox->w, (int32)dstBox->h, (int32)dstBox->d };
   VERIFY(SVGA3dUtil_IsBoxInSignedBox(clipBox, &signedDst));
   // Blending here does not scale and works on one slice: equal sizes, depth 1 and z 0. The
   // translation below relies on it, because one destination pixel has to match exactly one source
   // pixel.
   VERIFY(srcBox->w == dstBox->w && srcBox->h == dstBox->h && srcBox->d == 1 &&
          dstBox->d == 1 && srcBox->z == 0 && dstBox->z == 0);
   SVGA3dVolumeCopyBox box = {};
   box.x = clipBox->x;
   box.y = clipBox->y;
   box.w = clipBox->w;
   box.h = clipBox->h;
   box.d = 1;
   // Finds the source pixel under the clip's corner. With srcBox x 5, dstBox x 20 and clip x 30 it
   // is 5 + 30 - 20 = 15. The clip lies inside the destination box, so this unsigned sum cannot
   // end below srcBox's own x.
   box.srcx = srcBox->x + clipBox->x - dstBox->x;
   box.srcy = srcBox->y + clipBox->y - dstBox->y;
   if (SVGA3dSurface_GetTexelBytes(s.format) == 1 || SVGA3dSurface_GetTexelBytes(d.format) == 1) {
      return;   /* palette indices do not blend: the destination stays as it is */
   }
   TwoMaps maps(ops, src, dst);
   SVGA3dLogicOps_AlphaBlend(&maps.src.mapped, &maps.dst.mapped, constantAlpha, flags, &box);
}

/* ------------------------------------------------------------------------
 * Fills and colour keys
 */

void
QELRenderOps_BasicColorFillFallback(const QELRenderOpsTable *ops,
                                    const SVGA3dSurfaceImageId *image, uint32 color,
                                    const Rect *xywh)
{
   QELSTAT_TIME_SCOPE(FallbackBasicColorFill);
   ASSERT(QELRenderOps_IsGLLocked());
   // The rectangle is given as x, y, width and height in the four fields of a Rect, so right and
   // bottom are sizes here and not edges.
   VERIFY(image != nullptr && xywh != nullptr && image->sid != kNone);
   QELRenderOpsSurfaceDesc d = ImageDesc(image);
   VERIFY(QELRenderOps_SupportsMapSurface(image->sid));
   // The two video formats keep brightness and colour in separate planes, so one texel size and
   // one fill value cannot describe them.
   VERIFY(d.format != SVGA3D_NV12 && d.format != SVGA3D_YV12 && d.depth == 1);
   static const uint32 kFillable[] = { SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3D_R5G6B5,
                                       SVGA3D_A1R5G5B5, SVGA3D_X1R5G5B5, SVGA3D_P8,
                                       SVGA3D_R8G8B8A8_UNORM, SVGA3D_B8G8R8A8_UNORM_SRGB };
   bool fillable = false;
   for (uint32 f : kFillable) {
      // Compatibility is tested instead of equality, so a format with the same bit layout as a
      // listed one is accepted as well.
      fillable = fillable || SVGA3dSurface_FormatsBitCompatible(d.format, f);
   }
   VERIFY(fillable);
   // Zero sizes fail this check: an empty fill has to be dropped by the caller.
   VERIFY(xywh->left >= 0 && xywh->top >= 0 && xywh->right > 0 && xywh->bottom > 0);
   SVGA3dSizeRect rect = { (uint32)xywh->left, (uint32)xywh->top, (uint32)xywh->right,
                           (uint32)xywh->bottom };
   SVGA3dExtent extent = ExtentOf(d);
   VERIFY(SVGA3dUtil_IsRectInExtent(&rect, &extent));

   SVGA3dVolumeBox box = { rect.x, rect.y, 0, rect.w, rect.h, 1 };
   QELRenderOpsMap map;
   // Only the box is mapped, and discard is fine because every pixel of it is about to be
   // overwritten.
   QELRenderOps_MapSurfaceBox(ops, image, &box,
                              QELRENDEROPS_MAP_WRITE | QELRENDEROPS_MAP_DISCARD, &map);
   // The map begins at the box's corner, so the fill starts at 0, 0. Using rect.x and rect.y again
   // would apply the offset twice.
   Raster_RectFill(Pixels(map), map.mapped.rowPitch, SVGA3dSurface_GetTexelBytes(d.format),
                   color, 0, 0, rect.w, rect.h);
   QELRenderOps_UnmapSurfaceBox(ops, &map);
}

void
QELRenderOps_BasicApplyColorKeyFallback(const QELRenderOpsTable *ops,
                                        const SVGA3dSurfaceImageId *dst,
                                        const SVGA3dSurfaceImageId *src,
                                        const SVGA3dSurfaceImageId *mask, uint32 colorKey,
                                        const QELRenderOpsOffset *maskOffset, const Rect *rect)
{
   QELSTAT_TIME_SCOPE(FallbackBasicApplyColorKey);
   ASSERT(QELRenderOps_IsGLLocked());
   VERIFY(dst != nullptr && src != nullptr && mask != nullptr && rect != nullptr);
   VERIFY(dst->sid != kNone && src->sid != kNone && mask->sid != kNone);
   QELRenderOpsSurfaceDesc d = ImageDesc(dst), s = ImageDesc(src), m = ImageDesc(mask);
   // One pair of coordinates addresses both source and destination, so a check of the rectangle
   // against the destination covers the source only if the sizes agree.
   VERIFY(s.width == d.width && s.height == d.height);
   VERIFY(RectInImage(*rect, d) && !Rect_IsEmpty(*rect));
   VERIFY(maskOffset->x >= 0 && maskOffset->y >= 0);
   uint32 w = (uint32)Rect_Width(*rect), h = (uint32)Rect_Height(*rect);
   // The offset is widened before the addition so that a large one cannot wrap round and pass.
   VERIFY((uint64)maskOffset->x + w <= m.width && (uint64)maskOffset->y + h <= m.height);
   // Exact formats are needed for destination and mask because their pixels are addressed at a
   // fixed 4 bytes. The source may be narrower and has its own texel size.
   VERIFY(d.format == SVGA3D_X8R8G8B8 || d.format == SVGA3D_A8R8G8B8);
   VERIFY(m.format == SVGA3D_X8R8G8B8 || m.format == SVGA3D_A8R8G8B8);
   VERIFY(QELRenderOps_IsBasicColorFormat(s.format));
   uint32 srcBits = SVGA3dSurface_GetTexelBytes(s.format) * 8;
   uint32 x = (uint32)rect->left, y = (uint32)rect->top;
   uint32 mx = (uint32)maskOffset->x, my = (uint32)maskOffset->y;

   // Needs both the configuration switch and the capability. This path holds three maps open
   // together; without either condition the strip loop below does the same work with one map at a
   // time.
   if (QELConfig_Get()->allowApplyColorKeyFallbackMultimap &&
       QELRenderOps_GetQELCap(QEL_CAP_MULTIPLE_MAPS)) {
      QELRenderOpsMap sm, mm, dm;
      QELRenderOps_MapImage(ops, src, QELRENDEROPS_MAP_READ, &sm);
      QELRenderOps_MapImage(ops, mask, QELRENDEROPS_MAP_READ, &mm);
      QELRenderOps_MapImage(ops, dst, QELRENDEROPS_MAP_WRITE, &dm);
      uint32 srcBytes = srcBits / 8;
      // Each pointer is moved to the first pixel of its area, after which the helper gets origin
      // 0, 0. With y 2, pitch 256 and x 3 the destination starts at 2 * 256 + 3 * 4 = 524 bytes.
      // The size_t casts keep the product from overflowing 32 bits on large images.
      Raster_ApplyColorKey(Pixels(dm) + (size_t)y * dm.mapped.rowPitch + (size_t)x * 4,
                           dm.mapped.rowPitch,
                           Pixels(mm) + (size_t)my * mm.mapped.rowPitch + (size_t)mx * 4,
                           mm.mapped.rowPitch,
                           Pixels(sm) + (size_t)y * sm.mapped.rowPitch + (size_t)x * srcBytes,
                           sm.mapped.rowPitch, colorKey, 0, 0, w, h, srcBits);
      QELRenderOps_UnmapImage(ops, &sm);
      QELRenderOps_UnmapImage(ops, &mm);
      QELRenderOps_UnmapImage(ops, &dm);
      return;
   }

   /* One map at a time: strips of at most 16384 pixels of one row. */
   Scratch srcStrip(kStripPixels * 4);
   Scratch maskStrip(kStripPixels * 4);
   uint32 srcBytes = srcBits / 8;
   for (uint32 row = 0; row < h; row++) {
      for (uint32 col = 0; col < w; col += kStripPixels) {
         // The last strip of a row takes what is left: a width of 40000 is handled as 16384, 16384
         // and 7232 pixels.
         uint32 n = std::min(kStripPixels, w - col);
         QELRenderOpsMap map;
         SVGA3dVolumeBox sbox = { x + col, y + row, 0, n, 1, 1 };
         QELRenderOps_MapSurfaceBox(ops, src, &sbox, QELRENDEROPS_MAP_READ, &map);
         // The pixels are copied out because the pointer is good only until the unmap on the next
         // line, which must come before the mask can be mapped.
         memcpy(srcStrip.data, map.mapped.data, (size_t)n * srcBytes);
         QELRenderOps_UnmapSurfaceBox(ops, &map);
         SVGA3dVolumeBox mbox = { mx + col, my + row, 0, n, 1, 1 };
         QELRenderOps_MapSurfaceBox(ops, mask, &mbox, QELRENDEROPS_MAP_READ, &map);
         memcpy(maskStrip.data, map.mapped.data, (size_t)n * 4);
         QELRenderOps_UnmapSurfaceBox(ops, &map);
         // Mapped last, once both inputs sit in scratch memory. The source box serves again
         // because source and destination share coordinates.
         QELRenderOps_MapSurfaceBox(ops, dst, &sbox, QELRENDEROPS_MAP_WRITE, &map);
         // The strips are one row high and packed, so their pitch is simply the strip's byte
         // length, while the destination uses the pitch of its map.
         Raster_ApplyColorKey(Pixels(map), map.mapped.rowPitch, maskStrip.data, n * 4,
                              srcStrip.data, n * srcBytes, colorKey, 0, 0, n, 1, srcBits);
         QELRenderOps_UnmapSurfaceBox(ops, &map);
      }
   }
}

void
QELRenderOps_PaletteBltFallback(const QELRenderOpsTable *ops, const SVGA3dSurfaceImageId *src,
                                const SVGA3dSurfaceImageId *palette,
                                const SVGA3dSurfaceImageId *dst,
                                const QELRenderOpsPaletteRect *r)
{
   QELSTAT_TIME_SCOPE(FallbackPaletteBlt);
   ASSERT(QELRenderOps_IsGLLocked());
   QELRenderOpsSurfaceDesc s = ImageDesc(src), d = ImageDesc(dst), p = ImageDesc(palette);
   // These sums may wrap for extreme input, but RectInImage then refuses the result. For example,
   // srcX 10 and w 0xffffffff give a right edge of 9, which is less than the left edge.
   Rect srcRect = { (int32)r->srcX, (int32)r->srcY, (int32)(r->srcX + r->w),
                    (int32)(r->srcY + r->h) };
   Rect dstRect = { (int32)r->dstX, (int32)r->dstY, (int32)(r->dstX + r->w),
                    (int32)(r->dstY + r->h) };
   VERIFY(RectInImage(srcRect, s) && RectInImage(dstRect, d));
   VERIFY(s.format == SVGA3D_P8 && SVGA3dSurface_FormatsBitCompatible(d.format, SVGA3D_X8R8G8B8));
   // The map below covers 256 texels of row 0, so a narrower palette would be read past its edge.
   VERIFY(p.format == SVGA3D_X8R8G8B8 && p.width >= 256);

   // One 32-bit colour for each value an index byte can take, so no source pixel can index outside
   // the table.
   uint32 entries[256];
   QELRenderOpsMap pm;
   SVGA3dVolumeBox pbox = { 0, 0, 0, 256, 1, 1 };
   QELRenderOps_MapSurfaceBox(ops, palette, &pbox, QELRENDEROPS_MAP_READ, &pm);
   // Copies 1024 bytes and then lets the palette go, so it is never mapped at the same time as the
   // source or destination.
   memcpy(entries, pm.mapped.data, sizeof entries);
   QELRenderOps_UnmapSurfaceBox(ops, &pm);

   if (QELConfig_Get()->allowPaletteBltFallbackMultimap &&
       QELRenderOps_GetQELCap(QEL_CAP_MULTIPLE_MAPS)) {
      TwoMaps maps(ops, src, dst);
      // Here the maps start at the images' origins, so the helper receives the real coordinates,
      // unlike the strip path, which passes zeros.
      Raster_ConvertIndexTo32(Pixels(maps.dst), maps.dst.mapped.rowPitch, Pixels(maps.src),
                              maps.src.mapped.rowPitch, entries, r->srcX, r->srcY, r->dstX,
                              r->dstY, r->w, r->h);
      return;
   }
   // One byte a pixel is enough, as only palette indices are held here. A zero width or height
   // makes the loops below do nothing.
   Scratch strip(kStripPixels);
   for (uint32 row = 0; row < r->h; row++) {
      for (uint32 col = 0; col < r->w; col += kStripPixels) {
         uint32 n = std::min(kStripPixels, r->w - col);
         QELRenderOpsMap map;
         SVGA3dVolumeBox sbox = { r->srcX + col, r->srcY + row, 0, n, 1, 1 };
         QELRenderOps_MapSurfaceBox(ops, src, &sbox, QELRENDEROPS_MAP_READ, &map);
         memcpy(strip.data, map.mapped.data, n);
         QELRenderOps_UnmapSurfaceBox(ops, &map);
         SVGA3dVolumeBox dbox = { r->dstX + col, r->dstY + row, 0, n, 1, 1 };
         QELRenderOps_MapSurfaceBox(ops, dst, &dbox, QELRENDEROPS_MAP_WRITE, &map);
         // Both the strip and the mapped box start at the current column, hence the zero origins
         // and the height of 1.
         Raster_ConvertIndexTo32(Pixels(map), map.mapped.rowPitch, strip.data, n, entries, 0,
                                 0, 0, 0, n, 1);
         QELRenderOps_UnmapSurfaceBox(ops, &map);
      }
   }
}

/* ------------------------------------------------------------------------
 * Whole-surface and transfer fallbacks
 */

void
QELRenderOps_ZeroSurfaceFallback(const QELRenderOpsTable *ops, uint32 sid)
{
   QELSTAT_TIME_SCOPE(FallbackZeroSurface);
   ASSERT(QELRenderOps_IsGLLocked());
   // Works from the surface's own record and not from ImageDesc, because that describes a single
   // image while this must visit every mip of every face.
   const QELRenderOpsSurfaceDesc *desc = QELRenderOps_GetSurface(sid);
   VERIFY(desc != nullptr);
   // Multisampled surfaces can be mapped only where the renderer says so; callers must not bring
   // one here otherwise.
   ASSERT(desc->sampleCount == 1 || QELRenderOps_GetQELCap(QEL_CAP_MAP_MULTISAMPLED));
   for (uint32 mip = 0; mip < desc->numMipLevels; mip++) {
      for (uint32 face = 0; face < desc->arraySize; face++) {
         SVGA3dSurfaceImageId image = { sid, face, mip };
         QELRenderOpsMap map;
         // Each image is cleared completely, so its old contents may be discarded.
         QELRenderOps_MapImage(ops, &image, QELRENDEROPS_MAP_WRITE | QELRENDEROPS_MAP_DISCARD,
                               &map);
         // The map may come in another format than the surface's, so the two are checked for
         // compatibility before the image is cleared in the mapped format.
         VERIFY(SVGA3dBlt_CanBlt(desc->format, map.mapped.format));
         SDraw_ZeroImage(&map.mapped);
         QELRenderOps_UnmapImage(ops, &map);
      }
   }
}

void
QELRenderOps_IntraSurfaceCopyFallback(const QELRenderOpsTable *ops,
                                      const SVGA3dSurfaceImageId *image,
                                      const SVGA3dVolumeCopyBox *box)
{
   QELSTAT_TIME_SCOPE(FallbackIntraSurfaceCopy);
   ASSERT(QELRenderOps_IsGLLocked());
   SVGA3dExtent extent = ExtentOf(ImageDesc(image));
   // One extent serves for both ends, since source and destination area lie in the same image.
   VERIFY(SVGA3dUtil_IsCopyBoxInExtents(box, &extent, &extent));
   QELRenderOpsMap map;
   // A single map is opened for reading and writing, so this works on renderers that cannot hold
   // several maps. It asks for no discard, as the source pixels come from the same memory.
   QELRenderOps_MapImage(ops, image, QELRENDEROPS_MAP_READ | QELRENDEROPS_MAP_WRITE, &map);
   SVGA3dBlt_BltWithinImage(&map.mapped, box);
   QELRenderOps_UnmapImage(ops, &map);
}

void
QELRenderOps_DebugFillFallback(const QELRenderOpsTable *ops, const SVGA3dSurfaceImageId *image)
{
   QELSTAT_TIME_SCOPE(FallbackDebugFill);
   ASSERT(QELRenderOps_IsGLLocked());
   QELRenderOpsSurfaceDesc d = ImageDesc(image);
   // Tries three things in turn: a colour fill through the table, a direct write through a map,
   // and, if the surface cannot be mapped, nothing.
   if (QELRenderOps_IsValidSurfaceDesc(&d)) {
      ASSERT(image->face == 0 && image->mip == 0);
      QELRenderOpsBasicBlt blt = {};
      blt.type = QELRENDEROPS_BASIC_COLORFILL;
      blt.color = 0xffffffffu;
      // The zeroed structure would leave surface id 0 in the two unused images, so they are marked
      // as naming no surface.
      blt.maskImage.sid = kNone;
      blt.paletteImage.sid = kNone;
      Rect whole = { 0, 0, (int32)d.width, (int32)d.height };
      // Asked first because the blit itself treats a refused request as a failed check. Here a
      // refusal just leads to the mapping path below.
      if (QELRenderOps_ValidateBasicBlt(&blt, image, image, &whole, &whole, &whole, 1)) {
         ops->BasicBlt(&blt, image, image, &whole, &whole, &whole, 1);
         return;
      }
   }
   // A debug fill is optional, so a surface that cannot be mapped is left as it is without an
   // error.
   if (!QELRenderOps_SupportsMapSurface(image->sid)) {
      return;
   }
   QELRenderOpsMap map;
   QELRenderOps_MapImage(ops, image, QELRENDEROPS_MAP_WRITE | QELRENDEROPS_MAP_DISCARD, &map);
   ASSERT(SVGA3dBlt_CanBlt(d.format, map.mapped.format));
   const SVGA3dFormatDesc *fd = SVGA3dSurface_LookupFormat(d.format);
   SVGA3dExtent extent = ExtentOf(d);
   uint32 packedPitch = SVGA3dSurface_GetRowPitch(fd, &extent);
   // Equal pitches mean there is no padding between rows, so one memset over the computed image
   // size covers the whole image, compressed formats included.
   if (map.mapped.rowPitch == packedPitch) {
      memset(map.mapped.data, 0xff, SVGA3dSurface_GetImageSize(fd, &extent, 0));
   } else if (Has1x1Blocks(d.format) && d.depth == 1) {
      // Padded rows are written one by one so that the padding is not touched. With a packed pitch
      // of 400 and a mapped pitch of 512, each row gets 400 bytes and 112 are skipped.
      for (uint32 row = 0; row < d.height; row++) {
         memset(Pixels(map) + (size_t)row * map.mapped.rowPitch, 0xff, packedPitch);
      }
   }
   QELRenderOps_UnmapImage(ops, &map);
}

void
QELRenderOps_DownloadSurfaceToSysMemFallback(const QELRenderOpsTable *ops,
                                             const SVGA3dSurfaceImageId *src,
                                             SVGA3dBltImage *dst,
                                             const SVGA3dVolumeCopyBox *box)
{
   QELSTAT_TIME_SCOPE(FallbackDownloadSurfaceToSysMem);
   ASSERT(QELRenderOps_IsGLLocked());
   QELRenderOpsSurfaceDesc s = ImageDesc(src);
   SVGA3dExtent dstExtent = { dst->width, dst->height, dst->depth };
   // In a copy box x, y and z belong to the destination, here plain memory, while srcx, srcy and
   // srcz belong to the surface. The two ends are therefore checked against different extents.
   SVGA3dVolumeBox dstBox = { box->x, box->y, box->z, box->w, box->h, box->d };
   VERIFY(SVGA3dUtil_IsBoxInExtent(&dstBox, &dstExtent));
   VERIFY(SVGA3dBlt_CanBlt(s.format, dst->format));
   // A pitch shorter than a full row would make the rows overlap in the caller's memory.
   VERIFY(dst->rowPitch >=
          SVGA3dSurface_GetRowPitch(SVGA3dSurface_LookupFormat(dst->format), &dstExtent));
   SVGA3dVolumeBox srcBox = { box->srcx, box->srcy, box->srcz, box->w, box->h, box->d };
   VERIFY(BoxInImage(srcBox, s));

   QELRenderOpsMap map;
   // A local copy, because the source origin may have to change while the caller's box is const.
   SVGA3dVolumeCopyBox copy = *box;
   // A single-slice image in a non-planar format can be mapped by just the box that is needed.
   // Planar formats and volumes are mapped whole.
   if (s.format != SVGA3D_NV12 && s.format != SVGA3D_YV12 && s.depth == 1) {
      QELRenderOps_MapSurfaceBox(ops, src, &srcBox, QELRENDEROPS_MAP_READ, &map);
      // The map now starts at the box itself. If srcx was 64, texel 64 is the first one mapped, so
      // the copy must read from 0. The whole-image map below keeps the original origin.
      copy.srcx = copy.srcy = copy.srcz = 0;
   } else {
      QELRenderOps_MapImage(ops, src, QELRENDEROPS_MAP_READ, &map);
   }
   VERIFY(SVGA3dBlt_CanBlt(map.mapped.format, dst->format));
   // Checked against the size the map reports, after the origin has been settled, so that the
   // blitter stays within the memory that was really mapped.
   VERIFY(map.mapped.width >= copy.srcx + copy.w && map.mapped.height >= copy.srcy + copy.h &&
          map.mapped.depth >= copy.srcz + copy.d);
   SVGA3dBlt_BltImage(&map.mapped, dst, &copy);
   QELRenderOps_UnmapSurfaceBox(ops, &map);
}

/* ------------------------------------------------------------------------
 * Change maps
 */

void
QELRenderOps_BasicApplyChangeMapFallback(const QELRenderOpsTable *ops,
                                         const SVGA3dSurfaceImageId *imageA,
                                         const SVGA3dSurfaceImageId *imageB, VMRegion *region,
                                         const int32 *format, uint8 *out, uint32 capacity,
                                         uint32 *outLength, uint8 *dstMem, uint32 reserved,
                                         uint32 dstPitch)
{
   QELSTAT_TIME_SCOPE(FallbackBasicApplyChangeMap);
   UNUSED_PARAM(reserved);
   ASSERT(QELRenderOps_IsGLLocked());
   // Image A may be absent, but then its sid says so; the pointer is required in any case.
   VERIFY(imageA != nullptr && imageB != nullptr);
   QELRenderOpsSurfaceDesc b = ImageDesc(imageB);
   // The accepted formats all have 4 bytes a pixel, which the copy and the pitch check below take
   // for granted.
   VERIFY(b.format == SVGA3D_X8R8G8B8 || b.format == SVGA3D_A8R8G8B8 ||
          b.format == SVGA3D_B8G8R8A8_UNORM || b.format == SVGA3D_B8G8R8X8_UNORM);

   uint32 numRects = VMRegion_NumRects(region);
   // Points into the region's own storage and is used until the end of the function, so the region
   // must not change meanwhile.
   const Rect *rects = region->rects.data();
   /* Every rectangle must lie in image B and in the destination memory before any copy. */
   for (uint32 i = 0; i < numRects; i++) {
      VERIFY(RectInImage(rects[i], b));
      // The row has to reach the rectangle's right edge: right 1920 needs a pitch of at least 7680
      // bytes. The product is taken in 64 bits so that it cannot wrap.
      VERIFY((uint64)rects[i].right * 4 <= dstPitch);
   }
   if (numRects != 0) {
      QELRenderOpsMap map;
      QELRenderOps_MapImage(ops, imageB, QELRENDEROPS_MAP_READ, &map);
      for (uint32 i = 0; i < numRects; i++) {
         const Rect &r = rects[i];
         // Source and destination use the same coordinates, so dstMem is laid out as a full image
         // and only the changed rectangles in it are updated.
         Raster_RectCopy(dstMem, dstPitch, Pixels(map), map.mapped.rowPitch, 4, (uint32)r.left,
                         (uint32)r.top, (uint32)r.left, (uint32)r.top, (uint32)Rect_Width(r),
                         (uint32)Rect_Height(r));
      }
      QELRenderOps_UnmapImage(ops, &map);
   }

   uint32 length = 0;
   switch (*format) {
   case QELRENDEROPS_CHANGEMAP_RECTLIST:
      if (numRects == 0) {
         length = 0;
      } else if (numRects == 1 || (uint64)numRects * sizeof(Rect) > capacity) {
         // A list that does not fit shrinks to one bounding box, which covers every changed pixel
         // and possibly unchanged ones. With 16-byte rectangles and a capacity of 64, four are
         // listed and five become one box. Room for one rectangle is the least a caller must
         // provide when there are changes.
         VERIFY(capacity >= sizeof(Rect));
         Rect bound;
         VMRegion_GetBoundingBox(region, &bound);
         memcpy(out, &bound, sizeof bound);
         length = sizeof(Rect);
      } else {
         memcpy(out, rects, numRects * sizeof(Rect));
         length = numRects * (uint32)sizeof(Rect);
      }
      break;
   case QELRENDEROPS_CHANGEMAP_TILES8: {
      for (uint32 i = 0; i < numRects; i++) {
         const Rect &r = rects[i];
         // Tiles are 8 by 8 pixels, so edges are expected on tile borders; right and bottom may
         // also end at the image's edge when its size is no multiple of 8.
         ASSERT(r.left % 8 == 0 && r.top % 8 == 0);
         ASSERT(r.right % 8 == 0 || (uint32)r.right == b.width);
         ASSERT(r.bottom % 8 == 0 || (uint32)r.bottom == b.height);
      }
      if (numRects == 0) {
         // With no changes the whole buffer is cleared and reported as used, without building a
         // tile map. Otherwise the reported length is the map's own size.
         memset(out, 0, capacity);
         length = capacity;
         break;
      }
      BlitMap *tiles = BlitMap_Create(b.width, b.height, 8);
      VERIFY(tiles != nullptr);
      for (uint32 i = 0; i < numRects; i++) {
         const Rect &r = rects[i];
         // The start is rounded down and the end up, so a partly covered tile counts as changed. A
         // bottom edge of 1084 gives (1084 + 7) / 8 = 136 as the exclusive end, making row 135 the
         // last.
         for (uint32 row = (uint32)r.top / 8; row < ((uint32)r.bottom + 7) / 8; row++) {
            for (uint32 col = (uint32)r.left / 8; col < ((uint32)r.right + 7) / 8; col++) {
               // Each tile takes one bit, eight to a byte, lowest bit first. Column 10 lands in
               // byte 1 of its row with mask 1 << 2 = 4.
               uint32 byte = row * tiles->stride + col / 8;
               VERIFY(row < tiles->rows && col < tiles->columns && byte < tiles->size);
               // Set with OR, so rectangles that share a tile or a byte keep each other's bits.
               tiles->bits[byte] |= (uint8)(1u << (col % 8));
            }
         }
      }
      // Unlike the rectangle list, a tile map has no shorter form to fall back on, so the buffer
      // must hold all of it.
      VERIFY(capacity >= tiles->size);
      memcpy(out, tiles->bits, tiles->size);
      length = tiles->size;
      BlitMap_Destroy(tiles);
      break;
   }
   default:
      NOT_IMPLEMENTED();
   }
   *outLength = length;

   // The rectangle count is tested because a blit without clips would be refused.
   if (imageA->sid != kNone && numRects != 0 && QELRenderOps_GetQELCap(QEL_CAP_CHANGE_MAPS)) {
      QELRenderOpsBasicBlt blt = {};
      blt.type = QELRENDEROPS_BASIC_BITBLT;
      blt.maskImage.sid = kNone;
      blt.paletteImage.sid = kNone;
      Rect bound;
      VMRegion_GetBoundingBox(region, &bound);
      // The bounding box is both source and destination rectangle, and the region's rectangles are
      // the clips. Each clip thus lies inside the destination as validation demands, and pixels
      // between the rectangles are not copied.
      ops->BasicBlt(&blt, imageA, imageB, &bound, &bound, rects, numRects);
   }
}
