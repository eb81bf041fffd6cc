/*
 * A blit map: one bit per square tile of a width x height pixel area, row
 * by row; bit (column % 8) of byte (row * stride + column / 8) marks tile
 * (column, row). Rows are padded to whole bytes.
 */
#pragma once

#include "base/vm_basic_types.h"

struct BlitMap {
   uint32 tileSize;    /* pixels per tile side */
   uint32 columns;     /* tiles across */
   uint32 rows;        /* tiles down */
   uint32 stride;      /* bytes per row of tiles */
   uint32 size;        /* bytes of bits: rows * stride */
   uint8 *bits;
};

/* A cleared map of `width` x `height` pixels in tiles of `tileSize`; NULL on failure. */
BlitMap *BlitMap_Create(uint32 width, uint32 height, uint32 tileSize);
void BlitMap_Clear(BlitMap *map);
void BlitMap_Destroy(BlitMap *map);
