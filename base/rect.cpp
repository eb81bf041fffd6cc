/*
 * Regions of rectangles (see rect.h).
 */
#include "base/rect.h"

#include <algorithm>

void
VMRegion_AddRect(VMRegion *region, const Rect &rect)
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
