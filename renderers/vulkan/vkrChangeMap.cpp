/*
 * The change-map engine (see vkrChangeMap.h).
 *
 * An apply records the compare and pack draws on the device's encoder,
 * reads the packed map back (the read waits for the GPU), gathers the
 * pixels of the changed rectangles of B into the size's pixel buffer with
 * one copy each, reads that buffer once and finally copies B into A over
 * the region's bounding box.
 */
#include "renderers/vulkan/vkrChangeMap.h"

#include "base/util.h"
#include "lib/zngi/zngiShaders.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "public/svga3d_formats.h"
#include "renderers/vulkan/vkrBlend.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrDraw.h"
#include "renderers/vulkan/vkrRenderOps.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSampler.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrSurface.h"
#include "public/qelRenderOps.h"

#include <algorithm>
#include <cstring>

namespace {

/* Draws of the engine run outside every guest context's queries. */
constexpr uint32 kNoContext = 0xFFFFFFFFu;
// Eight floats, a float4 position and a float4 texture coordinate: the row that
// VKRChangeMap_BuildQuad writes for a vertex.
constexpr uint32 kVertexStride = 32;
// Edge in pixels of the square block behind one bit of the map; a map byte therefore spans 64
// pixels across and 8 down.
constexpr uint32 kBlockPixels = 8;

/* Guest blend values (VKRGuestBlendTarget). */
constexpr uint8 kFactorZero = 1, kFactorOne = 2, kOpAdd = 1;

/* The pixels gathered by the first walk: the source image and the buffer. */
struct GatherToBuffer {
   // Named by image rather than by surface because VKRSurface_CopyImageToBuffer takes its source
   // that way.
   const SVGA3dSurfaceImageId *image;
   VKRSurface *buffer;
};

/* The second walk: the mapped buffer and the caller's memory. */
struct GatherToCpu {
   // Start of the packed pixels; the walk's offsets count from here.
   const uint8 *mapped;
   // Address of pixel (0, 0) of the whole image, not of the first changed rectangle.
   uint8 *dst;
};

/* One of the two passes: a whole-target quad into `target` reading `views`. */
struct Pass {
   const VKRBlitShader *ps;
   const float *constants;      /* c0, c1 of both shaders */
   VKRSurface *target;
   // Also the number of samplers bound, so entries of `views` from here on go unread.
   uint32 numViews;
   VKRResourceView *views[2];
};

// Bound both ways because the compare target is drawn by the first pass and sampled by the second.
// The map target shares the format so that one texel is one byte of the map.
VKRSurface *
CreateTarget(VKRDevice *dev, uint32 width, uint32 height)
{
   return VKRSurface_Create(dev, QELRENDEROPS_INVALID_ID, SVGA3D_R8_UNORM, QELRENDEROPS_TYPE_2D, 0,
                            QELRENDEROPS_BIND_SHADER_RESOURCE | QELRENDEROPS_BIND_RENDER_TARGET,
                            0, 1, 1, 0, 0, width, height, 1, 1, 0, NULL);
}

// The encoder's bindings and the cached views refer to the surface, so both are dropped before the
// surface itself goes.
void
DestroySurface(VKRDevice *dev, VKRSurface *surface)
{
   VKRCommandEncoder_UnbindSurface(dev->encoder, surface);
   VKRResourceView_RemoveSurface(dev->viewCache, surface);
   VKRSurface_Destroy(dev, surface);
}

// Records one pass. The encoder is shared with guest draws, so nothing is assumed about its
// current state: shaders, blend, depth, raster, target, viewport, scissor and resources are all
// set here before the draw.
void
DrawPass(VKRChangeMap *engine, const Pass &p)
{
   VKRDevice *dev = engine->device;
   VKRCommandEncoder *enc = dev->encoder;
   const SVGA3dExtent extent = p.target->size;
   const SVGA3dVolumeBox box = { 0, 0, 0, extent.width, extent.height, 1 };
   uint8 vertices[VKR_CHANGEMAP_QUAD_BYTES];
   // Passing the same box and extent for source and destination gives positions from -1 to 1 and
   // texture coordinates from 0 to 1. The size of the views being read does not enter here; it
   // reaches the shaders through the constants.
   VKRChangeMap_BuildQuad(&box, &extent, &box, &extent, vertices);

   VKRBlit_SetQuadVertices(enc, engine->vertexLayout, vertices, sizeof vertices, kVertexStride);
   VKRBlit_SetQuadShaders(enc, engine->vertexShader.stage, p.ps->stage);
   VKRChangeMap_SetConstants(enc, &engine->vertexShader, p.constants);
   // Constants are uploaded per stage, so the same two vectors go up once for the vertex shader
   // and once for the pixel shader.
   VKRChangeMap_SetConstants(enc, p.ps, p.constants);
   VKRCommandEncoder_SetBlendState(enc, engine->blendState, 0x1);
   VKRCommandEncoder_SetDepthStencilState(enc, &engine->depthStencil, 0);
   VKRCommandEncoder_SetRasterizationState(enc, &engine->rasterizer);
   VKRCommandEncoder_SetTopology(enc, 5, FALSE); /* triangle strip */

   VKRResourceView *target = VKRChangeMap_GetView(dev, VKR_VIEW_RTV, p.target, SVGA3D_R8_UNORM);
   VKRCommandEncoder_SetFramebuffer(enc, 1, 1, &target, NULL);
   VKRCommandEncoder_SetMultisampleState(enc, TRUE, ~0u, 0);
   // Works on a copy: the engine's viewport is a template holding the origin and the 0 to 1 depth
   // range, while width and height change with each target.
   VKRViewport vp = engine->viewport;
   vp.width = (float)extent.width;
   vp.height = (float)extent.height;
   VKRCommandEncoder_SetViewports(enc, 1, &vp, TRUE);
   const Rect scissor = { 0, 0, (int32)extent.width, (int32)extent.height };
   VKRCommandEncoder_SetScissorRect(enc, 0, &scissor);
   const VkSampler samplers[2] = { engine->sampler->sampler, engine->sampler->sampler };
   VKRCommandEncoder_SetShaderResources(enc, VKR_STAGE_FRAG, p.numViews, p.views, p.numViews,
                                        samplers);
   VKRCommandEncoder_Draw(enc, kNoContext, 0, 4, 0, 0, 1, FALSE);
   // The draw replaced state that the guest's next draw relies on, so the encoder is told what has
   // to be sent again.
   VKRCommandEncoder_AddPendingChanges(enc, VKR_CHANGE_AFTER_INTERNAL_DRAW);
}

/* Maps a surface's mip 0 for reading (waiting for the GPU). */
void
MapForRead(VKRDevice *dev, VKRSurface *surface, QELRenderOpsMap *map)
{
   // The engine's surfaces have no guest id; the surface pointer names the memory and this image
   // only selects the first face and mip.
   const SVGA3dSurfaceImageId image = { QELRENDEROPS_INVALID_ID, 0, 0 };
   VKRSurface_MapMip(dev, surface, &image, QELRENDEROPS_MAP_READ, map);
}

// The accepted formats all take four bytes per pixel with blue in the lowest byte. The gather
// sizes and the copy to the caller's memory depend on those four bytes.
bool
IsChangeMapSource(uint32 format)
{
   return format == SVGA3D_X8R8G8B8 || format == SVGA3D_A8R8G8B8 ||
          format == SVGA3D_B8G8R8A8_UNORM || format == SVGA3D_B8G8R8X8_UNORM;
}

}  // namespace


/* ------------------------------------------------------------------------
 * The engine and its cache
 */

VKRChangeMap *
VKRChangeMap_Create(VKRDevice *dev)
{
   // Zeroed memory matters: the cache slots start as NULL, the counters at 0, and the state fields
   // not set below stay 0.
   VKRChangeMap *e = static_cast<VKRChangeMap *>(
      QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, sizeof(VKRChangeMap)));
   e->device = dev;

   // With linear filtering a tap on the corner shared by four texels returns their average, and
   // clamping lets taps run past the right and bottom edges when a size is not a whole number of
   // blocks.
   Shim3DSamplerDesc s = {};
   s.addressU = s.addressV = s.addressW = 3; /* clamp to edge */
   s.mipFilter = 1;                          /* nearest */
   s.magFilter = s.minFilter = 2;            /* linear */
   s.maxLOD = 1000.0f;
   s.maxAnisotropy = 1;
   e->sampler = VKRSampler_Create(dev, &s);

   struct {
      ZNGIProgram *(*generate)(void);
      VKRBlitShader *out;
   } const shaders[] = {
      { ZNGIShaders_ScaleOffsetVS, &e->vertexShader },
      { ZNGIShaders_ChangeMapComparePS, &e->comparePS },
      { ZNGIShaders_ChangeMapPackPS, &e->packPS },
   };
   for (const auto &sh : shaders) {
      ZNGIProgram *program = sh.generate();
      VKRBlit_CreateShader(dev, program, VKR_BLIT_VARIANT_PLAIN, sh.out);
      ZNGIEmit_FreeProgram(program);
   }
   /*
    * The vertex shader writes two texture-coordinate components; the pixel
    * shaders declare four. Their variants read the other two as missing.
    */
   for (VKRBlitShader *ps : { &e->comparePS, &e->packPS }) {
      // Replaces the plain variant made above. The key starts from the blit defaults and is then
      // adjusted to the outputs of the vertex shader, so that shader must already exist.
      VKRShaderKey key;
      VKRShader_BuildBlitPSKey(ps->shader, &key);
      VKRShader_LinkInputs(e->vertexShader.shader, ps->shader, &key);
      ps->variant = VKRShaderTranslateZNGIToSPIRV(dev, ps->shader, &key);
      VERIFY(ps->variant != NULL && ps->variant->module != VK_NULL_HANDLE);
      // `stage` is the encoder's record of a particular variant, so it has to be fetched again
      // once the variant changes.
      ps->stage = VKRDraw_StageShader(dev, ps->variant);
   }

   // Source times one plus destination times zero: the shader's output replaces the target, so the
   // targets need no clear before a pass.
   VKRGuestBlendTarget copy = {};
   copy.srcBlend = copy.srcBlendAlpha = kFactorOne;
   copy.dstBlend = copy.dstBlendAlpha = kFactorZero;
   copy.blendOp = copy.blendOpAlpha = kOpAdd;
   copy.writeMask = 0xF;
   e->blendState = VKRBlend_DefineBlendState(FALSE, 0, reinterpret_cast<const uint8 *>(&copy), 1);

   e->viewport = { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f };
   e->depthStencil.depthFunc = 8; /* always */
   e->depthStencil.frontFunc = e->depthStencil.backFunc = 8;
   e->rasterizer.fillMode = 3;    /* solid */
   e->rasterizer.cullMode = 1;    /* none */
   e->rasterizer.frontCounterClockwise = 1;
   e->rasterizer.depthClipEnable = 1;
   e->vertexLayout = ZNGIShaders_Layout2();
   return e;
}


void
VKRChangeMap_Destroy(VKRChangeMap *e)
{
   VERIFY(e != NULL);
   VKRDevice *dev = e->device;
   if (e->vertexLayout != NULL) {
      // The layout goes back to the Shim3DContext pool, unlike the engine itself, which comes from
      // the renderer's pool.
      QELMM_Free(QELMMPool_Shim3DContext, e->vertexLayout);
   }
   // The last pass may have left these shaders bound on the encoder, so both stages are emptied
   // before the shaders are destroyed.
   VKRCommandEncoder_SetShader(dev->encoder, VKR_STAGE_VERT, NULL);
   VKRCommandEncoder_SetShader(dev->encoder, VKR_STAGE_FRAG, NULL);
   for (VKRBlitShader *s : { &e->vertexShader, &e->comparePS, &e->packPS }) {
      VKRShader_Destroy(dev, s->shader);
   }
   VKRCommandEncoder_UnbindSampler(dev->encoder, e->sampler->sampler);
   VKRSampler_Destroy(dev, e->sampler);
   VKRBlend_DestroyBlendState(e->blendState);
   // Walks all slots instead of stopping at resourceCount; an empty slot is a no-op.
   for (uint32 slot = 0; slot < VKR_CHANGEMAP_CACHE_SIZE; slot++) {
      VKRChangeMap_DestroyResources(e, slot);
   }
   QELMM_Free(QELMMPool_VulkanRenderer, e);
}


void
VKRChangeMap_CreateResources(VKRChangeMap *e, uint32 slot, uint32 height, uint32 width)
{
   // Height comes before width in the parameters here, in VKRChangeMap_GetResources and in the
   // walk, so check the order when adding a call. An occupied slot is left as it is, whatever its
   // size.
   VERIFY(slot < VKR_CHANGEMAP_CACHE_SIZE);
   if (e->resources[slot] != NULL) {
      return;
   }
   VKRDevice *dev = e->device;
   VKRChangeMapResources *r = static_cast<VKRChangeMapResources *>(
      QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, sizeof(VKRChangeMapResources)));
   r->width = width;
   r->height = height;
   // Rounded up so that an odd last column or row still gets a texel: a width of 5 gives 3.
   r->halfWidth = (width + 1) / 2;
   r->halfHeight = (height + 1) / 2;
   r->compareTarget = CreateTarget(dev, r->halfWidth, r->halfHeight);
   // Partial blocks at the right and bottom count as whole ones. A 100 x 50 image has 13 blocks
   // across and 7 down; at one bit per block a row takes 2 bytes, and the map 14.
   r->blocksAcross = (width + kBlockPixels - 1) / kBlockPixels;
   r->blocksDown = (height + kBlockPixels - 1) / kBlockPixels;
   r->bytesPerRow = (r->blocksAcross + 7) / 8;
   r->mapSize = r->blocksDown * r->bytesPerRow;
   // One texel per map byte, so the pack pass produces eight block flags with each pixel it
   // shades.
   r->mapTarget = CreateTarget(dev, r->bytesPerRow, r->blocksDown);
   // Sized for the worst case, every pixel changed, at four bytes each.
   // VKRChangeMap_ForEachChangedRect checks its total against the same bound.
   r->pixelBuffer = VKRSurface_Create(dev, QELRENDEROPS_INVALID_ID, SVGA3D_BUFFER,
                                      QELRENDEROPS_TYPE_BUFFER, 0,
                                      QELRENDEROPS_BIND_LOGICOPS, 0, 1, 1, 0, 0,
                                      width * height * 4, 1, 1, 1, 0, NULL);
   e->resources[slot] = r;
}


void
VKRChangeMap_DestroyResources(VKRChangeMap *e, uint32 slot)
{
   VERIFY(slot < VKR_CHANGEMAP_CACHE_SIZE);
   VKRChangeMapResources *r = e->resources[slot];
   if (r == NULL) {
      return;
   }
   for (VKRSurface *s : { r->compareTarget, r->mapTarget, r->pixelBuffer }) {
      DestroySurface(e->device, s);
   }
   r->useStamp = 0;
   QELMM_Free(QELMMPool_VulkanRenderer, r);
   // Clearing the slot is what allows VKRChangeMap_CreateResources to fill it again.
   e->resources[slot] = NULL;
}


VKRChangeMapResources *
VKRChangeMap_GetResources(VKRChangeMap *e, uint32 height, uint32 width)
{
   // Slots below resourceCount are non-NULL between calls, since an emptied slot is refilled
   // before this method returns. The result belongs to the cache, and a later call for another
   // size may destroy it.
   for (uint32 i = 0; i < e->resourceCount; i++) {
      VKRChangeMapResources *r = e->resources[i];
      if (r->width == width && r->height == height) {
         r->useStamp = e->useCounter++;
         return r;
      }
   }
   uint32 slot;
   if (e->resourceCount < VKR_CHANGEMAP_CACHE_SIZE) {
      slot = e->resourceCount++;
   } else {
      /* The entry used last makes room (the lower slot on equal stamps). */
      slot = 0;
      for (uint32 i = 1; i < VKR_CHANGEMAP_CACHE_SIZE; i++) {
         if (e->resources[i]->useStamp > e->resources[slot]->useStamp) {
            slot = i;
         }
      }
      VKRChangeMap_DestroyResources(e, slot);
   }
   VKRChangeMap_CreateResources(e, slot, height, width);
   VKRChangeMapResources *r = e->resources[slot];
   VERIFY(r != NULL);
   r->useStamp = e->useCounter++;
   return r;
}


/* ------------------------------------------------------------------------
 * Quads, walks and the two rectangle callbacks
 */

void
VKRChangeMap_BuildQuad(const SVGA3dVolumeBox *src, const SVGA3dExtent *srcExtent,
                       const SVGA3dVolumeBox *dst, const SVGA3dExtent *dstExtent,
                       uint8 vertices[VKR_CHANGEMAP_QUAD_BYTES])
{
   // Handles flat images only: one destination slice at z 0. The non-zero checks also rule out a
   // degenerate quad.
   VERIFY(dst->w >= 1 && dst->h >= 1 && dst->d == 1 && dst->z == 0);
   VERIFY(src->w != 0 && src->h != 0 && src->d != 0 && src->z == 0);
   const float W = (float)dstExtent->width, H = (float)dstExtent->height;
   const float SW = (float)srcExtent->width, SH = (float)srcExtent->height;
   // Pixels map to clip space with y pointing up. For x 16, w 32 in a target 64 wide, x0 is -0.5
   // and x1 is 0.5; the same numbers vertically give y0 0.5 and y1 -0.5.
   const float x0 = (float)dst->x * 2.0f / W - 1.0f, x1 = x0 + (float)dst->w * 2.0f / W;
   const float y0 = 1.0f - (float)dst->y * 2.0f / H, y1 = y0 - (float)dst->h * 2.0f / H;
   const float s0 = (float)src->x / SW, s1 = s0 + (float)src->w / SW;
   const float t0 = (float)src->y / SH, t1 = t0 + (float)src->h / SH;
   // Top left, top right, bottom left, bottom right: the order a triangle strip needs to cover the
   // rectangle with two triangles.
   const float v[4][8] = {
      { x0, y0, 0.5f, 1.0f, s0, t0, 0.0f, 0.0f },
      { x1, y0, 0.5f, 1.0f, s1, t0, 0.0f, 0.0f },
      { x0, y1, 0.5f, 1.0f, s0, t1, 0.0f, 0.0f },
      { x1, y1, 0.5f, 1.0f, s1, t1, 0.0f, 0.0f },
   };
   static_assert(sizeof v == VKR_CHANGEMAP_QUAD_BYTES);
   memcpy(vertices, v, sizeof v);
}


uint32
VKRChangeMap_ForEachChangedRect(VKRChangeMapRectFn fn, uint32 height, uint32 width,
                                uint32 pitch, const VKRChangeMapResources *res,
                                const uint8 *map, void *context1, void *context2)
{
   // A map byte stands for 8 blocks of 8 pixels, so x / T picks the right byte only while the tile
   // is 64 pixels. A tile then takes in one byte from each of 8 map rows.
   constexpr uint32 T = VKR_CHANGEMAP_TILE;
   auto tileChanged = [&](uint32 x, uint32 y) {
      const uint32 column = x / T, firstRow = y / kBlockPixels;
      // The bottom tile may have fewer map rows than a full one; the clamp keeps the scan inside
      // the map.
      const uint32 endRow = std::min(firstRow + T / kBlockPixels, res->blocksDown);
      for (uint32 row = firstRow; row < endRow; row++) {
         if (map[row * res->bytesPerRow + column] != 0) {
            return true;
         }
      }
      return false;
   };

   // Byte position of the pending rectangle in the packed pixels. It depends on nothing but the
   // map and the sizes, so two walks over the same map give the same rectangles at the same
   // offsets.
   uint32 offset = 0;
   bool pending = false;
   // The rectangle being grown. It is held back until a run that cannot extend it appears, because
   // the next tile row may still lengthen it.
   uint32 px = 0, py = 0, pw = 0, ph = 0;
   for (uint32 y = 0; y < height; y += T) {
      const uint32 th = std::min(height - y, T);
      for (uint32 x = 0; x < width; x += T) {
         if (!tileChanged(x, y)) {
            continue;
         }
         // Joins neighbouring changed tiles of this tile row into one run.
         uint32 end = x + T;
         while (end < width && tileChanged(end, y)) {
            end += T;
         }
         // `end` moves in whole tiles and can pass the image: at a width of 100 a run from 0 ends
         // at 128 and is cut to 100.
         const uint32 w = std::min(width - x, end - x);
         // A run merges downwards only when it has the same left edge and width and starts right
         // below. Just one rectangle is pending, so two separate runs repeated on two tile rows
         // yield four rectangles, while a single repeated run yields one.
         if (pending && px == x && pw == w && py + ph == y) {
            ph += th;
         } else {
            if (pending) {
               fn(px, py, pw, ph, offset, pitch, context1, context2);
               offset += pw * ph * 4;
            }
            pending = true;
            px = x;
            py = y;
            pw = w;
            ph = th;
         }
         x = end; /* the tile at `end` is unchanged (or past the width) */
      }
   }
   // The last rectangle has no successor to push it out, so it is reported here.
   if (pending) {
      fn(px, py, pw, ph, offset, pitch, context1, context2);
      offset += pw * ph * 4;
   }
   // The rectangles are clipped to the image and do not overlap, so their pixels cannot exceed the
   // image's. A return of 0 tells the caller that nothing changed.
   VERIFY((uint64)offset <= (uint64)width * height * 4);
   return offset;
}


void
VKRChangeMap_CopyRectToBuffer(uint32 x, uint32 y, uint32 w, uint32 h, uint32 offset,
                              uint32 pitch, void *context1, void *context2)
{
   // Rows are packed tightly in the buffer, so the pitch of the caller's memory plays no part in
   // this half of the gather.
   UNUSED_PARAM(pitch);
   UNUSED_PARAM(context2);
   const GatherToBuffer *g = static_cast<const GatherToBuffer *>(context1);
   const SVGA3dVolumeBox box = { x, y, 0, w, h, 1 };
   VKRSurface_CopyImageToBuffer(g->image, &box, g->buffer, offset);
}


void
VKRChangeMap_CopyRectToCpu(uint32 x, uint32 y, uint32 w, uint32 h, uint32 offset,
                           uint32 pitch, void *context1, void *context2)
{
   UNUSED_PARAM(context2);
   const GatherToCpu *g = static_cast<const GatherToCpu *>(context1);
   const uint8 *src = g->mapped + offset;
   // Widened to 64 bits before multiplying, so a large y times pitch does not wrap.
   uint8 *dst = g->dst + (uint64)y * pitch + (uint64)x * 4;
   const uint32 rowBytes = w * 4;
   // Here the rectangle fills the whole pitch, so its rows are contiguous in both places and a
   // single copy does. Otherwise the source advances by the packed row and the destination by the
   // pitch.
   if (pitch == rowBytes) {
      memcpy(dst, src, (size_t)pitch * h);
      return;
   }
   for (uint32 row = 0; row < h; row++) {
      memcpy(dst, src, rowBytes);
      src += rowBytes;
      dst += pitch;
   }
}


void
VKRChangeMap_SetConstants(VKRCommandEncoder *enc, const VKRBlitShader *shader,
                          const float constants[8])
{
   // Eight floats make two vec4 registers. Of the shader, just its stage is used, to choose which
   // constant buffer 0 is written.
   VKRCommandEncoder_UploadConstants(enc, shader->shader->stage, 0, constants, 2);
}


VKRResourceView *
VKRChangeMap_GetView(VKRDevice *dev, uint32 kind, VKRSurface *surface, uint32 format)
{
   VERIFY(kind == VKR_VIEW_SRV || kind == VKR_VIEW_RTV);
   // The view belongs to the device's cache: callers do not release it, and DestroySurface drops
   // it along with its surface.
   return VKRResourceView_GetCached(dev, dev->viewCache, kind, surface, format,
                                    QELRENDEROPS_TYPE_2D, 0, 0, 0);
}


/* ------------------------------------------------------------------------
 * The render-ops slot
 */

void
VKRChangeMap_Apply(QELImage *imageA, QELImage *imageB, VMRegion *region, int32 *format,
                   uint8 *out, uint32 capacity, uint32 *outLength, uint8 *dstMem,
                   uint32 reserved, uint32 dstPitch)
{
   // Both formats are accepted, but only TILES8 can take the GPU path; a rectangle list leaves `a`
   // NULL below and goes to the fallback.
   VERIFY(*format == QELRENDEROPS_CHANGEMAP_TILES8 || *format == QELRENDEROPS_CHANGEMAP_RECTLIST);
   Rect bounds;
   VMRegion_GetBoundingBox(region, &bounds);

   // A NULL `a` stands for the choice of the fallback. The two are set together, and the later
   // test checks `a` first, so `b` is not read while NULL.
   VKRSurface *a = NULL, *b = NULL;
   if (imageA->sid != QELRENDEROPS_INVALID_ID && *format == QELRENDEROPS_CHANGEMAP_TILES8 &&
       !QELConfig_Get()->vkCpuChangeMap && !Rect_IsEmpty(bounds)) {
      a = VKRenderer_GetSurface(imageA->sid);
      b = VKRenderer_GetSurface(imageB->sid);
      VERIFY(a != NULL && b != NULL);
   }
   /* Images of two sizes are left to the CPU routine too: the map is made for one size. */
   if (a == NULL || a->dimension != QELRENDEROPS_TYPE_2D || b->dimension != QELRENDEROPS_TYPE_2D ||
       a->size.width != b->size.width || a->size.height != b->size.height) {
      QELRenderOps_BasicApplyChangeMapFallback(&VKRRenderOpsTable, imageA, imageB, region,
                                               format, out, capacity, outLength, dstMem,
                                               reserved, dstPitch);
      return;
   }

   VKRDevice *dev = VKRenderer.device;
   VKRChangeMap *e = VKRDevice_GetChangeMapEngine(dev);
   VKRChangeMapResources *r = VKRChangeMap_GetResources(e, a->size.height, a->size.width);
   VERIFY(a->format == SVGA3D_X8R8G8B8);
   VERIFY(IsChangeMapSource(b->format));

   const float width = (float)a->size.width, height = (float)a->size.height;
   // The first pair is the image size rounded up to even, the second the size of one image texel.
   // At a width of 5 the first value is 6, one pixel more than the image has, which the clamping
   // sampler absorbs.
   const float compare[8] = { 2.0f * (float)r->halfWidth, 2.0f * (float)r->halfHeight,
                              1.0f / width, 1.0f / height, -0.5f, -0.5f, 0.0f, 0.0f };
   Pass pass = { &e->comparePS, compare, r->compareTarget, 2,
                 { VKRChangeMap_GetView(dev, VKR_VIEW_SRV, a, a->format),
                   VKRChangeMap_GetView(dev, VKR_VIEW_SRV, b, b->format) } };
   DrawPass(e, pass);

   *outLength = r->mapSize;
   // The capacity must equal the map size exactly, not merely be large enough: 14 bytes for a 100
   // x 50 image.
   VERIFY(capacity == r->mapSize);

   // In texels of the half-size compare target, a map byte is 32 wide and a map row 4 high. At a
   // width of 100 the first value is 64 although the compare target has 50 columns; the excess
   // falls in the padding bits cleared below.
   const float pack[8] = { (float)(r->bytesPerRow * 32), (float)(r->blocksDown * 4),
                           1.0f / (float)r->halfWidth, 1.0f / (float)r->halfHeight,
                           -15.0f, -1.0f, 0.0f, 0.0f };
   pass = { &e->packPS, pack, r->mapTarget, 1,
            { VKRChangeMap_GetView(dev, VKR_VIEW_SRV, r->compareTarget, SVGA3D_R8_UNORM),
              NULL } };
   // Must follow the compare pass, whose target it samples.
   DrawPass(e, pass);

   QELRenderOpsMap map;
   MapForRead(dev, r->mapTarget, &map);
   const uint8 *rows = static_cast<const uint8 *>(map.mapped.data);
   // Copied row by row because the mapped rows may be further apart than bytesPerRow, while the
   // caller's map has no padding.
   for (uint32 row = 0; row < r->blocksDown; row++) {
      memcpy(out + row * r->bytesPerRow, rows + (uint64)row * map.mapped.rowPitch,
             r->bytesPerRow);
   }
   VKRSurface_UnmapBox(dev, r->mapTarget, &map);
   /* Clamped taps past the right edge repeat the last column's flags: no such blocks exist. */
   if (r->blocksAcross % 8 != 0) {
      // With 13 blocks across, 5 belong to the last byte, so the mask is 0x1F and the upper three
      // bits are cleared. A multiple of 8 leaves no padding bits.
      const uint8 inside = (uint8)((1u << (r->blocksAcross % 8)) - 1);
      for (uint32 row = 0; row < r->blocksDown; row++) {
         out[row * r->bytesPerRow + r->bytesPerRow - 1] &= inside;
      }
   }

   VERIFY(dstMem != NULL);
   // Both images have the same size here, so this finds the entry already held in `r` and does not
   // evict it.
   VKRChangeMapResources *rb = VKRChangeMap_GetResources(e, b->size.height, b->size.width);
   // The pitch must be whole pixels and hold a full row; VKRChangeMap_CopyRectToCpu relies on this
   // when it steps through the caller's memory.
   VERIFY(dstPitch % 4 == 0 && b->size.width <= dstPitch / 4);
   GatherToBuffer toBuffer = { imageB, rb->pixelBuffer };
   uint32 gathered =
      VKRChangeMap_ForEachChangedRect(VKRChangeMap_CopyRectToBuffer, b->size.height,
                                      b->size.width, dstPitch, rb, out, &toBuffer, NULL);
   // An unchanged image skips the second wait for the GPU. The final copy into A still runs.
   if (gathered != 0) {
      MapForRead(dev, rb->pixelBuffer, &map);
      GatherToCpu toCpu = { static_cast<const uint8 *>(map.mapped.data), dstMem };
      // Has to get the same map and sizes as the first walk, since the offsets are computed again
      // rather than stored.
      VKRChangeMap_ForEachChangedRect(VKRChangeMap_CopyRectToCpu, b->size.height,
                                      b->size.width, dstPitch, rb, out, &toCpu, NULL);
      VKRSurface_UnmapBox(dev, rb->pixelBuffer, &map);
   }

   VERIFY(!Rect_IsEmpty(bounds));
   // Source and destination positions are equal. The region limits just this copy, not the map or
   // the gathered pixels, which cover the whole image; differences outside the box stay in A and
   // show up again in the next compare.
   const SVGA3dVolumeCopyBox box = { (uint32)bounds.left, (uint32)bounds.top, 0,
                                     (uint32)Rect_Width(bounds), (uint32)Rect_Height(bounds), 1,
                                     (uint32)bounds.left, (uint32)bounds.top, 0 };
   // Comes last because the compare pass needs A's old contents; afterwards A matches B inside the
   // box.
   VKRSurface_SurfaceCopy(imageB, imageA, &box, TRUE, TRUE);
}
