/*
 * shim3dQuadBlit.cpp --
 *
 *    Pieces shared by every blit drawn as a textured quad (the shim's video
 *    blits and the Vulkan backend's blitter): the quad's four vertices from
 *    a destination box and an optional source box, the fill colour of a
 *    packed 0xAARRGGBB value as a format's channel values, and the two
 *    transient rings the shim's internal draws upload into.
 */
#include "hostops/shim/shim3dInt.h"

#include "base/util.h"
#include "public/svga3d_draw.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_util.h"

#include <cstring>

#define SHIM3D_QUAD_VERTEX_RING_SIZE 0x18000u
#define SHIM3D_QUAD_CONSTANT_RING_SIZE 0x20000u

void
Shim3DQuadBlit_Init(void)
{
   Shim3DState *s = &Shim3DGlobal;
   SHIM_RingBuffer_Define(&s->vertexRing, SHIM3D_QUAD_VERTEX_RING_SIZE,
                          QELRENDEROPS_BIND_VERTEX_BUFFER, 0);
   ASSERT(QELRenderOps_GetSurface(s->vertexRing.sid) != NULL);
   SHIM_RingBuffer_Define(&s->constantRing, SHIM3D_QUAD_CONSTANT_RING_SIZE,
                          QELRENDEROPS_BIND_CONSTANT_BUFFER, 0);
   ASSERT(QELRenderOps_GetSurface(s->constantRing.sid) != NULL);
}


void
Shim3DQuadBlit_Exit(void)
{
   Shim3DState *s = &Shim3DGlobal;
   for (ShimRingBuffer *ring : { &s->vertexRing, &s->constantRing }) {
      uint32 sid = ring->sid;
      SHIM_RingBuffer_Destroy(ring);
      ASSERT(QELRenderOps_GetSurface(sid) == NULL);
      (void)sid;
   }
}


void
Shim3DQuadBlit_BuildVertices(const SVGA3dVolumeBox *dstBox, const SVGA3dExtent *dstSize,
                             const SVGA3dVolumeBox *srcBox, const SVGA3dExtent *srcSize,
                             uint32 mode, float out[SHIM3D_QUAD_FLOATS], float z)
{
   ASSERT((srcBox == NULL) == (srcSize == NULL));
   ASSERT(mode <= 2);
   ASSERT(dstBox->w != 0 && dstBox->h != 0 && dstBox->z == 0 &&
          (dstBox->d == 1 || dstBox->d == dstSize->depth));
   memset(out, 0, SHIM3D_QUAD_FLOATS * sizeof(float));

   /* The origins are signed: a destination may begin left of or above the target. */
   const float dx = (float)(int32)dstBox->x, dy = (float)(int32)dstBox->y;
   const float W = (float)dstSize->width, H = (float)dstSize->height;
   const float x0 = 2.0f * dx / W - 1.0f;
   const float x1 = x0 + 2.0f * (float)dstBox->w / W;
   const float y0 = 1.0f - 2.0f * dy / H;
   const float y1 = y0 - 2.0f * (float)dstBox->h / H;
   /* Strip order: top-left, top-right, bottom-left, bottom-right. */
   const float px[4] = { x0, x1, x0, x1 };
   const float py[4] = { y0, y0, y1, y1 };
   const bool right[4] = { false, true, false, true };
   const bool bottom[4] = { false, false, true, true };

   float su[2] = {}, sv[2] = {};
   if (srcBox != NULL) {
      ASSERT(srcBox->w != 0 && srcBox->h != 0 && srcBox->d != 0 && srcBox->z == 0);
      const float SW = (float)srcSize->width, SH = (float)srcSize->height;
      su[0] = (float)srcBox->x / SW;
      su[1] = (float)(srcBox->x + srcBox->w) / SW;
      sv[0] = (float)srcBox->y / SH;
      sv[1] = (float)(srcBox->y + srcBox->h) / SH;
   }
   const float du[2] = { dx / W, (dx + (float)dstBox->w) / W };
   const float dv[2] = { dy / H, (dy + (float)dstBox->h) / H };

   for (uint32 i = 0; i < 4; i++) {
      float *v = out + i * SHIM3D_QUAD_VERTEX_FLOATS;
      v[0] = px[i];
      v[1] = py[i];
      v[2] = z;
      v[3] = 1.0f;
      if (srcBox != NULL) {
         v[4] = su[right[i]];
         v[5] = sv[bottom[i]];
      }
      if (mode != 0) {
         v[8] = du[right[i]];
         v[9] = dv[bottom[i]];
      }
   }
}


Bool
Shim3DQuadBlit_IsFillColorFormat(uint32 format)
{
   ASSERT(format < SVGA3D_FORMAT_MAX);
   return (format >= SVGA3D_X8R8G8B8 && format <= SVGA3D_A1R5G5B5) ||
          format == SVGA3D_R8G8B8A8_UNORM || format == SVGA3D_P8 ||
          format == SVGA3D_B8G8R8A8_UNORM || format == SVGA3D_B8G8R8X8_UNORM;
}


void
Shim3DQuadBlit_GetFillColor(uint32 format, uint32 color, float out[4])
{
   VERIFY(Shim3DQuadBlit_IsFillColorFormat(format));
   if (format == SVGA3D_P8) {
      out[0] = (float)(color & 0xff) / 255.0f;
      out[1] = 0.0f;
      out[2] = 0.0f;
      out[3] = 1.0f;
      return;
   }
   /* The packed value is one little-endian texel of the format. */
   uint8 texel[4];
   memcpy(texel, &color, sizeof texel);
   SDrawColor c = SDraw_GetRaw(texel, SVGA3dSurface_LookupFormat(format));
   out[0] = c.r;
   out[1] = c.g;
   out[2] = c.b;
   out[3] = c.a;
}
