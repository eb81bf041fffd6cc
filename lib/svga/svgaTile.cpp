/*
 * Row tiles of a rectangle (see svgaTile.h).
 */
#include "lib/svga/svgaTile.h"

#include "base/util.h"

#include <algorithm>

// Steps a cursor over a rectangle one row at a time. SVGATile_Begin sets the first tile, and each
// SVGATile_Next advances by the stored w, so callers leave the walk's fields alone. Width 10 with
// maxTile 4 gives widths 4, 4, 2 per row.
Bool
SVGATile_Begin(SVGATileWalk *walk, uint32 width, uint32 height, uint32 maxTile)
{
   ASSERT(walk != NULL);
   ASSERT(maxTile != 0);
   walk->width = width;
   walk->height = height;
   walk->maxTile = maxTile;
   walk->x = 0;
   walk->y = 0;
   walk->w = std::min(width, maxTile);
   return width != 0 && height != 0;
}

Bool
SVGATile_Next(SVGATileWalk *walk)
{
   ASSERT(walk != NULL && walk->y < walk->height);
   walk->x += walk->w;
   if (walk->x >= walk->width) {
      walk->x = 0;
      walk->y++;
      if (walk->y >= walk->height) {
         walk->w = 0;
         return FALSE;
      }
   }
   walk->w = std::min(walk->width - walk->x, walk->maxTile);
   return TRUE;
}
