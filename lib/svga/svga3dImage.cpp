/*
 * Checks of in-memory images handed to the pixel access and the blit
 * engine (see svga3dImage.h).
 */
#include "lib/svga/svga3dImage.h"

// The format is looked up only when the image gives no pitch. The computed pitch needs a non-zero
// extent, which SVGA3dImage_IsValid checks before it calls this.
uint32
SVGA3dImage_RowPitch(const SVGA3dBltImage *image)
{
   if (image->rowPitch != 0) {
      return image->rowPitch;
   }
   SVGA3dExtent extent = SVGA3dImage_Extent(image);
   return SVGA3dSurface_GetRowPitch(SVGA3dSurface_LookupFormat(image->format), &extent);
}

Bool
SVGA3dImage_IsValid(const SVGA3dBltImage *image)
{
   if (image == NULL || image->data == NULL) {
      return FALSE;
   }
   if (image->format == SVGA3D_FORMAT_INVALID || image->format >= SVGA3D_FORMAT_MAX) {
      return FALSE;
   }
   if (image->width == 0 || image->height == 0 || image->depth == 0 ||
       image->width > SVGA3D_BOX_BOUND || image->height > SVGA3D_BOX_BOUND ||
       image->depth > SVGA3D_BOX_BOUND) {
      return FALSE;
   }

   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(image->format);
   SVGA3dExtent extent = SVGA3dImage_Extent(image);
   if (SVGA3dSurface_IsPlanarFormat(image->format) &&
       (image->width % 2 != 0 || image->height % 2 != 0 || image->depth != 1)) {
      return FALSE;
   }

   // A saturated minimum means that the true row size does not fit in 32 bits, so no pitch could
   // be compared with it and the image is refused.
   uint32 minPitch = SVGA3dSurface_GetRowPitch(desc, &extent);
   if (minPitch == CLAMPED_MAX32) {
      return FALSE;
   }
   if (image->rowPitch == 0) {
      if (image->width != 1 || image->height != 1) {
         return FALSE;
      }
   } else if (image->rowPitch < minPitch) {
      return FALSE;
   }

   if (image->depth > 1) {
      SVGA3dExtent blocks;
      SVGA3dSurface_GetBlockExtent(desc, &extent, &blocks);
      // Rows are counted in blocks: a height of 10 with blocks 4 high gives 3 rows. The product is
      // 64-bit so that a large pitch cannot wrap and let a short slice pitch pass.
      uint64 sliceBytes = (uint64)blocks.height * SVGA3dImage_RowPitch(image);
      if (image->slicePitch == 0 || image->slicePitch < sliceBytes) {
         return FALSE;
      }
   }
   return TRUE;
}
