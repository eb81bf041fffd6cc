/*
 * Format classes of the logic-op surfaces.
 */
#include "public/svga3d_logicops.h"

#include "public/svga3d_util.h"

Bool
SVGA3dSurface_IsLogicOpsFormat(uint32 format)
{
   ASSERT(format < SVGA3D_FORMAT_MAX);
   switch (format) {
   case SVGA3D_ALPHA8:
   case SVGA3D_A8_UNORM:
   case SVGA3D_P8:
   case SVGA3D_X8R8G8B8:
   case SVGA3D_A8R8G8B8:
   case SVGA3D_R5G6B5:
   case SVGA3D_X1R5G5B5:
   case SVGA3D_A1R5G5B5:
   case SVGA3D_R8G8B8A8_UNORM:
   case SVGA3D_B8G8R8A8_UNORM:
   case SVGA3D_B8G8R8X8_UNORM:
   case SVGA3D_B8G8R8A8_UNORM_SRGB:
      return TRUE;
   default:
      return FALSE;
   }
}

uint32
SVGA3dSurface_GetLogicOpsBitsPerPixel(uint32 format)
{
   // Callers must pass a format from the list above. The result is whole bytes times 8, so
   // A8R8G8B8 gives 32 and R5G6B5 gives 16; unused bits, as in X8R8G8B8, are counted too.
   ASSERT(SVGA3dSurface_IsLogicOpsFormat(format));
   return SVGA3dSurface_GetTexelBytes(format) * 8;
}
