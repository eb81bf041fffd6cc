/*
 * Rectangles and regions of the base library, as far as this program uses
 * them: a region made of one rectangle.
 */
#pragma once

#include "base/vm_basic_types.h"

/* Edges; right and bottom are exclusive. */
struct Rect {
   int32 left;
   int32 top;
   int32 right;
   int32 bottom;
};

struct VMRegion {
   uint32 numRects;             /* 0: the empty region */
   Rect rects[1];
};

/* The region of one rectangle; an empty rectangle gives the empty region. */
static inline VMRegion
Region_FromRect(const Rect &rect)
{
   VMRegion region = {};
   if (rect.right > rect.left && rect.bottom > rect.top) {
      region.numRects = 1;
      region.rects[0] = rect;
   }
   return region;
}
