/*
 * Cursor images and the one-bit conversion (see rasterCursor.h).
 */
#include "base/rasterCursor.h"

#include "base/util.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Creates, copies, scales, compares and converts cursor images, and packs two-colour pixels into
// bits. A cursor owns a tightly packed array of 32-bit pixels and, optionally, a mask with one bit
// per pixel, so creation goes through RasterCursor_Alloc and release through RasterCursor_Free.
// The type decides how pixels and mask combine, and the conversions keep type, depth and mask in
// step. A colour cursor can become AND/XOR or alpha in place, while the AND/XOR to colour
// conversion returns a new cursor.
size_t
PixelBytes(const RasterCursor *c)
{
   return (size_t)c->width * c->height * sizeof(uint32);
}

// Gives the size the mask would have, whether or not one is present; callers test andMask
// themselves.
size_t
MaskBytes(const RasterCursor *c)
{
   return RasterCursor_MaskPitch(c->width) * c->height;
}

// Bits run from the lowest upwards, so x = 10 is bit 2 of byte 1 in its row. andMask must not be
// NULL.
Bool
MaskBit(const RasterCursor *c, uint32 x, uint32 y)
{
   return (c->andMask[y * RasterCursor_MaskPitch(c->width) + x / 8] >> (x & 7)) & 1;
}

} // namespace

// Pixels, mask and hotspot start at zero. At least one byte is requested per buffer, so a cursor
// of zero size does not ask for an empty allocation.
RasterCursor *
RasterCursor_Alloc(uint32 type, uint32 width, uint32 height, Bool withMask)
{
   RasterCursor *c = (RasterCursor *)UtilSafeCalloc(1, sizeof *c);
   c->type = type;
   c->width = width;
   c->height = height;
   c->depth = type == RASTER_CURSOR_ALPHA ? 32 : 24;
   c->bitsPerPixel = 32;
   c->pixels = (uint32 *)UtilSafeCalloc(std::max<size_t>(PixelBytes(c), 1), 1);
   if (withMask) {
      c->andMask = (uint8 *)UtilSafeCalloc(std::max<size_t>(MaskBytes(c), 1), 1);
   }
   return c;
}

RasterCursor *
RasterCursor_AllocCopy(const RasterCursor *src)
{
   RasterCursor *c = RasterCursor_Alloc(src->type, src->width, src->height,
                                        src->andMask != NULL);
   c->hotspotX = src->hotspotX;
   c->hotspotY = src->hotspotY;
   // Alloc derives depth from the type, so the source's own value is put back here.
   c->depth = src->depth;
   memcpy(c->pixels, src->pixels, PixelBytes(src));
   if (src->andMask != NULL) {
      memcpy(c->andMask, src->andMask, MaskBytes(src));
   }
   return c;
}

void
RasterCursor_Free(RasterCursor *cursor)
{
   if (cursor != NULL) {
      free(cursor->pixels);
      free(cursor->andMask);
      free(cursor);
   }
}

size_t
RasterCursor_CalculateCursorMemSize(const RasterCursor *cursor)
{
   return sizeof *cursor + PixelBytes(cursor) + (cursor->andMask != NULL ? MaskBytes(cursor) : 0);
}

RasterCursor *
RasterCursor_Scale(const RasterCursor *src, double sx, double sy)
{
   // A strong reduction still leaves one pixel per direction. The factors must be positive and the
   // source non-empty, because the loops divide by the factors and subtract 1 from unsigned sizes.
   uint32 w = (uint32)std::max(1.0, std::round(src->width * sx));
   uint32 h = (uint32)std::max(1.0, std::round(src->height * sy));
   RasterCursor *c = RasterCursor_Alloc(src->type, w, h, src->andMask != NULL);
   c->depth = src->depth;
   for (uint32 y = 0; y < h; y++) {
      uint32 fy = std::min(src->height - 1, (uint32)(y / sy));
      for (uint32 x = 0; x < w; x++) {
         // Takes the nearest source pixel without blending, so colours stay exact and the mask
         // follows them. At a factor of 1.5, width 32 becomes 48 and column 47 reads column 31.
         uint32 fx = std::min(src->width - 1, (uint32)(x / sx));
         c->pixels[y * w + x] = src->pixels[fy * src->width + fx];
         if (src->andMask != NULL && MaskBit(src, fx, fy)) {
            c->andMask[y * RasterCursor_MaskPitch(w) + x / 8] |= (uint8)(1u << (x & 7));
         }
      }
   }
   // Truncated and clamped so that the hotspot stays inside the scaled image.
   c->hotspotX = std::min(w - 1, (uint32)(src->hotspotX * sx));
   c->hotspotY = std::min(h - 1, (uint32)(src->hotspotY * sy));
   return c;
}

Bool
RasterCursor_ConvertColorToPlanarInPlace(RasterCursor *cursor)
{
   if (cursor->type != RASTER_CURSOR_COLOR) {
      return FALSE;
   }
   // A missing mask becomes all zeros; an existing one is kept. Pixels are untouched.
   if (cursor->andMask == NULL) {
      cursor->andMask = (uint8 *)UtilSafeCalloc(std::max<size_t>(MaskBytes(cursor), 1), 1);
   }
   cursor->type = RASTER_CURSOR_ANDXOR;
   return TRUE;
}

RasterCursor *
RasterCursor_ConvertAndXorTo32Bpp(const RasterCursor *src, uint32 options)
{
   (void)options;
   if (src->type != RASTER_CURSOR_ANDXOR || src->andMask == NULL) {
      return NULL;
   }
   // The copy keeps its mask, which RasterCursor_ConvertColorToAlpha can use later. The caller
   // frees the result; src is unchanged.
   RasterCursor *c = RasterCursor_AllocCopy(src);
   c->type = RASTER_CURSOR_COLOR;
   c->depth = 24;
   c->bitsPerPixel = 32;
   for (size_t i = 0; i < (size_t)c->width * c->height; i++) {
      c->pixels[i] &= 0x00FFFFFFu;
   }
   return c;
}

Bool
RasterCursor_ConvertColorToAlpha(RasterCursor *cursor, Bool lossy)
{
   if (cursor->type != RASTER_CURSOR_COLOR) {
      return FALSE;
   }
   // A masked pixel with a non-zero colour inverts the screen, which alpha cannot express. This
   // separate pass runs before any change, so a FALSE return leaves the cursor intact.
   if (cursor->andMask != NULL && !lossy) {
      for (uint32 y = 0; y < cursor->height; y++) {
         for (uint32 x = 0; x < cursor->width; x++) {
            if (MaskBit(cursor, x, y) && (cursor->pixels[y * cursor->width + x] & 0xFFFFFF) != 0) {
               return FALSE;
            }
         }
      }
   }
   for (uint32 y = 0; y < cursor->height; y++) {
      for (uint32 x = 0; x < cursor->width; x++) {
         uint32 &p = cursor->pixels[y * cursor->width + x];
         Bool transparent = cursor->andMask != NULL && MaskBit(cursor, x, y);
         if (!transparent) {
            p = 0xFF000000u | (p & 0xFFFFFF);
         } else {
            // Masked black becomes fully transparent; a masked colour such as 0xFFFFFF, reached
            // here only when lossy, becomes opaque black.
            p = (p & 0xFFFFFF) != 0 ? 0xFF000000u : 0;
         }
      }
   }
   free(cursor->andMask);
   cursor->andMask = NULL;
   cursor->type = RASTER_CURSOR_ALPHA;
   cursor->depth = 32;
   return TRUE;
}

// TRUE means different. Sizes and mask presence are compared first, so the memcmp lengths taken
// from a fit b too. Byte 3 of the pixels counts.
Bool
RasterCursor_DiffCursors(const RasterCursor *a, const RasterCursor *b)
{
   if (a->type != b->type || a->width != b->width || a->height != b->height ||
       a->hotspotX != b->hotspotX || a->hotspotY != b->hotspotY || a->depth != b->depth ||
       (a->andMask == NULL) != (b->andMask == NULL)) {
      return TRUE;
   }
   if (memcmp(a->pixels, b->pixels, PixelBytes(a)) != 0) {
      return TRUE;
   }
   return a->andMask != NULL && memcmp(a->andMask, b->andMask, MaskBytes(a)) != 0;
}

// Coordinates are shared by source and destination, and bits outside area are preserved. Rows are
// read as uint32, so they must be 4-byte aligned. An empty area gives TRUE.
Bool
Raster_PixelsToBits(const uint8 *src, uint32 srcPitch, const Rect &area, uint32 fg, uint32 bg,
                    uint8 *dst, uint32 dstPitch, VMPoint *other)
{
   for (int32 y = area.top; y < area.bottom; y++) {
      const uint32 *row = (const uint32 *)(src + (size_t)y * srcPitch);
      uint8 *bits = dst + (size_t)y * dstPitch;
      for (int32 x = area.left; x < area.right; x++) {
         uint32 p = row[x];
         uint8 bit = (uint8)(1u << (x & 7));
         if (p == fg) {
            bits[x / 8] |= bit;
         } else if (p == bg) {
            bits[x / 8] &= (uint8)~bit;
         } else {
            // Reports the first pixel of a third colour in row order; bits written before it
            // remain in dst.
            other->x = x;
            other->y = y;
            return FALSE;
         }
      }
   }
   return TRUE;
}
