/*
 * Tile bit maps (see blitMap.h).
 */
#include "base/blitMap.h"

#include <cstdlib>
#include <cstring>
#include <new>

// Allocates, clears and releases a tile bitmap, sized by rounding pixels up to whole tiles and
// tiles up to whole bytes; the struct and its bits are separate heap blocks.
BlitMap *
BlitMap_Create(uint32 width, uint32 height, uint32 tileSize)
{
   if (width == 0 || height == 0 || tileSize == 0) {
      return nullptr;
   }
   // Rounded up in 64 bits so that large sizes cannot wrap: 100 pixels in 16-pixel tiles give 7
   // columns and a stride of 1.
   uint64 columns = (width + (uint64)tileSize - 1) / tileSize;
   uint64 rows = (height + (uint64)tileSize - 1) / tileSize;
   uint64 stride = (columns + 7) / 8;
   uint64 size = rows * stride;
   if (size > 0xffffffffu) {
      return nullptr;
   }
   BlitMap *map = new (std::nothrow) BlitMap{};
   if (map == nullptr) {
      return nullptr;
   }
   map->bits = static_cast<uint8 *>(calloc(size, 1));
   if (map->bits == nullptr) {
      delete map;
      return nullptr;
   }
   map->tileSize = tileSize;
   map->columns = (uint32)columns;
   map->rows = (uint32)rows;
   map->stride = (uint32)stride;
   map->size = (uint32)size;
   return map;
}

void
BlitMap_Clear(BlitMap *map)
{
   memset(map->bits, 0, map->size);
}

void
BlitMap_Destroy(BlitMap *map)
{
   if (map != nullptr) {
      free(map->bits);
      delete map;
   }
}
