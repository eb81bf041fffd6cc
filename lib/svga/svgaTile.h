/*
 * Walks a rectangle in tiles one row high and at most a fixed number of
 * texels wide, left to right along each row, then row by row
 * (library-internal).
 */
#pragma once

#include "base/vm_basic_types.h"

typedef struct SVGATileWalk {
   uint32 width;     /* of the rectangle */
   uint32 height;
   uint32 maxTile;   /* widest tile, at least 1 */
   uint32 x;         /* the current tile, relative to the rectangle */
   uint32 y;
   uint32 w;
} SVGATileWalk;

/* FALSE (and no tile) for an empty rectangle. */
Bool SVGATile_Begin(SVGATileWalk *walk, uint32 width, uint32 height, uint32 maxTile);
/* Moves to the next tile; FALSE after the last one. */
Bool SVGATile_Next(SVGATileWalk *walk);
