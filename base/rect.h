/*
 * The base library's rectangle and the region made of rectangles.
 *
 * A Rect is {left, top, right, bottom} with right and bottom exclusive; it
 * is empty when right <= left or bottom <= top. A VMRegion is an ordered
 * list of rectangles (the caller keeps them disjoint when that matters);
 * its bounding box covers all of them.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstdint>
#include <vector>

struct Rect {
   int32 left;
   int32 top;
   int32 right;
   int32 bottom;
};
static_assert(sizeof(Rect) == 16);

/* Differences taken modulo 2^32, so no rectangle overflows; a rectangle
 * wider or taller than INT32_MAX gives a meaningless size (see
 * Rect_IsSound). */
inline int32 Rect_Width(const Rect &r) { return (int32)((uint32)r.right - (uint32)r.left); }
inline int32 Rect_Height(const Rect &r) { return (int32)((uint32)r.bottom - (uint32)r.top); }
/* Ordered (left <= right, top <= bottom), with a width and a height that fit in an int32. */
inline bool
Rect_IsSound(const Rect &r)
{
   const int64 w = (int64)r.right - r.left, h = (int64)r.bottom - r.top;
   return w >= 0 && h >= 0 && w <= INT32_MAX && h <= INT32_MAX;
}
inline bool Rect_IsEmpty(const Rect &r) { return r.right <= r.left || r.bottom <= r.top; }
/* Whether `inner` lies inside `outer` (an empty inner rectangle lies anywhere). */
inline bool
Rect_Contains(const Rect &outer, const Rect &inner)
{
   return Rect_IsEmpty(inner) || (inner.left >= outer.left && inner.top >= outer.top &&
                                  inner.right <= outer.right && inner.bottom <= outer.bottom);
}

struct VMPoint {
   int32 x;
   int32 y;
};

/* Whether the point lies in the rectangle (right and bottom exclusive). */
inline bool
Rect_ContainsPoint(const Rect &r, int32 x, int32 y)
{
   return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

/*
 * {x, y, x + width, y + height}; an edge past the int32 range is clamped to
 * it. FALSE (and *out untouched) for a negative width or height.
 */
Bool Rect_ClampedSetXYWH(Rect *out, int32 x, int32 y, int64 width, int64 height);
/* The smallest rectangle holding both; an empty one adds nothing. */
void Rect_Union(Rect *out, const Rect &a, const Rect &b);
/* The common part; FALSE (and an empty *out) when there is none. */
Bool Rect_Intersect(Rect *out, const Rect &a, const Rect &b);
/*
 * The distance from the point to the rectangle: the larger of the x and y
 * distances outside it (1 for a point just past an edge), 0 on its edge
 * pixels and negative inside (minus the distance to the nearest edge).
 * An empty rectangle is 0x7fffffff away from every point.
 */
int32 Rect_PointDistance(const Rect &r, int32 x, int32 y);
/*
 * The point carried from one rectangle into another, scaled by their
 * sizes (from must not be empty).
 */
VMPoint Rect_ScalePoint(const Rect &from, const Rect &to, VMPoint p);
/* The point moved by the offset of to against from (no scaling). */
VMPoint Rect_ApplyDifference(const Rect &from, const Rect &to, VMPoint p);

struct VMRegion {
   std::vector<Rect> rects;
};

/* A region on the heap, and its end. */
VMRegion *VMRegion_Create(void);
void VMRegion_Destroy(VMRegion *region);
/* Adds a rectangle to the region (their union); empty ones are left out. */
void VMRegion_UnionRect(VMRegion *region, const Rect &rect);
/* Empties the region in place. */
void VMRegion_MakeEmpty(VMRegion *region);
Bool VMRegion_IsEmpty(const VMRegion *region);
uint32 VMRegion_NumRects(const VMRegion *region);
/* The smallest rectangle covering every rectangle; all zero for an empty region. */
void VMRegion_GetBoundingBox(const VMRegion *region, Rect *out);
