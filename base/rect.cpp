/*
 * Regions of rectangles (see rect.h).
 */
#include "base/rect.h"

#include <algorithm>
#include <climits>

// Computes on rectangles with int32 edges, doing most edge arithmetic in int64 before narrowing
// the result, and keeps regions as plain vectors of rectangles. VMRegion_UnionRect drops empty
// rectangles on the way in, so the emptiness test, the count and the bounding box rely on the
// vector alone and don't test its entries again. Rectangles are never merged, so overlapping ones
// stay separate entries.
Bool
Rect_ClampedSetXYWH(Rect *out, int32 x, int32 y, int64 width, int64 height)
{
   if (width < 0 || height < 0) {
      return FALSE;
   }
   out->left = x;
   out->top = y;
   // The sum is formed in 64 bits and then capped: x = 2147483000 with width 1000 gives INT32_MAX
   // instead of wrapping to a negative edge.
   out->right = (int32)std::min<int64>((int64)x + width, INT32_MAX);
   out->bottom = (int32)std::min<int64>((int64)y + height, INT32_MAX);
   return TRUE;
}

void
Rect_Union(Rect *out, const Rect &a, const Rect &b)
{
   if (Rect_IsEmpty(a)) {
      *out = b;
   } else if (Rect_IsEmpty(b)) {
      *out = a;
   } else {
      *out = Rect{ std::min(a.left, b.left), std::min(a.top, b.top),
                   std::max(a.right, b.right), std::max(a.bottom, b.bottom) };
   }
}

Bool
Rect_Intersect(Rect *out, const Rect &a, const Rect &b)
{
   Rect r{ std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom) };
   if (Rect_IsEmpty(r)) {
      *out = Rect{ 0, 0, 0, 0 };
      return FALSE;
   }
   *out = r;
   return TRUE;
}

int32
Rect_PointDistance(const Rect &r, int32 x, int32 y)
{
   if (Rect_IsEmpty(r)) {
      return INT32_MAX;
   }
   // The edges are exclusive, so distances run to the last pixel inside: with right = 10, x = 9 is
   // on the edge (0) and x = 10 is 1 away.
   int64 lastX = (int64)r.right - 1;
   int64 lastY = (int64)r.bottom - 1;
   int64 dx = x < r.left ? (int64)r.left - x : x > lastX ? x - lastX : 0;
   int64 dy = y < r.top ? (int64)r.top - y : y > lastY ? y - lastY : 0;
   if (dx > 0 || dy > 0) {
      return (int32)std::min<int64>(std::max(dx, dy), INT32_MAX);
   }
   // For the point (3, 5) in {0, 0, 10, 10} the four distances are 3, 6, 5 and 4, so the result is
   // -3.
   int64 inside = std::min({ (int64)x - r.left, lastX - x, (int64)y - r.top, lastY - y });
   return (int32)-inside;
}

VMPoint
Rect_ScalePoint(const Rect &from, const Rect &to, VMPoint p)
{
   int64 fw = Rect_Width(from), fh = Rect_Height(from);
   int64 tw = Rect_Width(to), th = Rect_Height(to);
   VMPoint out;
   // Multiplying before dividing keeps the precision: offset 5 in a width of 10 becomes 5 * 25 /
   // 10 = 12 in a width of 25. A zero width skips the division and lands on to.left.
   out.x = (int32)(to.left + (fw > 0 ? ((int64)p.x - from.left) * tw / fw : 0));
   out.y = (int32)(to.top + (fh > 0 ? ((int64)p.y - from.top) * th / fh : 0));
   return out;
}

VMPoint
Rect_ApplyDifference(const Rect &from, const Rect &to, VMPoint p)
{
   return VMPoint{ (int32)((int64)p.x - from.left + to.left),
                   (int32)((int64)p.y - from.top + to.top) };
}

VMRegion *
VMRegion_Create(void)
{
   return new VMRegion();
}

void
VMRegion_Destroy(VMRegion *region)
{
   delete region;
}

void
VMRegion_MakeEmpty(VMRegion *region)
{
   region->rects.clear();
}

Bool
VMRegion_IsEmpty(const VMRegion *region)
{
   return region->rects.empty();
}

void
VMRegion_UnionRect(VMRegion *region, const Rect &rect)
{
   if (!Rect_IsEmpty(rect)) {
      region->rects.push_back(rect);
   }
}

uint32
VMRegion_NumRects(const VMRegion *region)
{
   return (uint32)region->rects.size();
}

void
VMRegion_GetBoundingBox(const VMRegion *region, Rect *out)
{
   *out = Rect{ 0, 0, 0, 0 };
   for (size_t i = 0; i < region->rects.size(); i++) {
      const Rect &r = region->rects[i];
      // The first rectangle replaces the zero box; taking minima against zero would pull the
      // origin into every box.
      if (i == 0) {
         *out = r;
         continue;
      }
      out->left = std::min(out->left, r.left);
      out->top = std::min(out->top, r.top);
      out->right = std::max(out->right, r.right);
      out->bottom = std::max(out->bottom, r.bottom);
   }
}
