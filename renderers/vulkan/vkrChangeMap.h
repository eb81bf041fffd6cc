/*
 * The change-map engine: render-ops slot BasicApplyChangeMap on the GPU.
 *
 * Given a reference image A and a current image B of one size, two quad
 * draws find the 8x8 pixel blocks of B that differ from A: a compare pass
 * writes one flag per 2x2 pixels into a half-size R8 target, a pack pass
 * folds the flags into one bit per block, eight blocks to a byte. Only
 * that map and the pixels of the changed 64x64 tiles are read back (one
 * GPU copy per merged rectangle into one buffer, one mapping); then A is
 * brought up to date from B over the changed region's bounding box.
 *
 * The map (form -13): blocksDown rows of bytesPerRow bytes; bit i of the
 * byte at row r, column c is set when the block at x = 64c + 8i,
 * y = 8r changed. Every other form and every case the GPU path does not
 * take goes to the render-ops layer's CPU routine.
 *
 * The device makes one engine on first use (VKRDevice_GetChangeMapEngine)
 * and destroys it at teardown. The targets and buffer are cached per image
 * size (16 sizes); every apply ends with a waiting read of the map, so the
 * cached objects are idle between applies.
 *
 * svga thread under glLock.
 */
#pragma once

#include "base/rect.h"
#include "base/vm_basic_types.h"
#include "public/qelRenderOps.h"
#include "renderers/vulkan/vkrBlit.h"
#include "renderers/vulkan/vkrCommandEncoderState.h"

struct VKRDevice;
struct VKRSurface;
struct VKRSampler;
struct VKRBlendState;
struct VKRResourceView;
struct ZNGIVertexLayout;

#define VKR_CHANGEMAP_CACHE_SIZE 16u
#define VKR_CHANGEMAP_QUAD_BYTES 128u   /* four vertices of 32 bytes */
#define VKR_CHANGEMAP_TILE 64u          /* pixels per side of a walked tile */

/* The GPU objects for one image size. */
struct VKRChangeMapResources {
   uint32 width, height;         /* the key */
   uint32 useStamp;
   uint32 halfWidth, halfHeight; /* the compare target: one texel per 2x2 pixels */
   VKRSurface *compareTarget;    /* R8_UNORM, halfWidth x halfHeight */
   uint32 blocksAcross, blocksDown; /* 8x8 blocks */
   uint32 bytesPerRow;           /* (blocksAcross + 7) / 8 */
   uint32 mapSize;               /* blocksDown x bytesPerRow */
   VKRSurface *mapTarget;        /* R8_UNORM, bytesPerRow x blocksDown */
   VKRSurface *pixelBuffer;      /* width x height x 4 bytes: the changed pixels */
};

struct VKRChangeMap {
   VKRDevice *device;
   ZNGIVertexLayout *vertexLayout;  /* position and texture coordinate, 32-byte vertices */
   VKRBlitShader vertexShader;
   VKRBlitShader comparePS;
   VKRBlitShader packPS;
   VKRSampler *sampler;
   VKRBlendState *blendState;
   VKRViewport viewport;
   VKRDepthStencilDesc depthStencil;
   VKRRasterDesc rasterizer;
   uint32 useCounter;
   uint32 resourceCount;
   VKRChangeMapResources *resources[VKR_CHANGEMAP_CACHE_SIZE];
};

VKRChangeMap *VKRChangeMap_Create(VKRDevice *dev);
void VKRChangeMap_Destroy(VKRChangeMap *engine);

/* Render-ops slot BasicApplyChangeMap (the layer's CPU routine for what the GPU path leaves). */
void VKRChangeMap_Apply(QELImage *imageA, QELImage *imageB, VMRegion *region, int32 *format,
                        uint8 *out, uint32 capacity, uint32 *outLength, uint8 *dstMem,
                        uint32 reserved, uint32 dstPitch);

/*
 * The entry for an image size, never NULL: a hit is stamped as used; a
 * miss fills the next slot or, with all 16 taken, replaces the entry used
 * last (the most recent stamp, the lower slot on a tie).
 */
VKRChangeMapResources *VKRChangeMap_GetResources(VKRChangeMap *engine, uint32 height,
                                                 uint32 width);
/* An occupied slot is left alone. Slot at most 15. */
void VKRChangeMap_CreateResources(VKRChangeMap *engine, uint32 slot, uint32 height,
                                  uint32 width);
void VKRChangeMap_DestroyResources(VKRChangeMap *engine, uint32 slot);

/*
 * The four triangle-strip vertices {x, y, 0.5, 1 | s, t, 0, 0} of a quad
 * covering dstBox in a dstExtent target and reading srcBox of a srcExtent
 * texture.
 */
void VKRChangeMap_BuildQuad(const SVGA3dVolumeBox *srcBox, const SVGA3dExtent *srcExtent,
                            const SVGA3dVolumeBox *dstBox, const SVGA3dExtent *dstExtent,
                            uint8 vertices[VKR_CHANGEMAP_QUAD_BYTES]);

/*
 * A rectangle of changed pixels, at byte `offset` of the gathered pixels
 * (4 bytes each, tightly packed) and written at pitch `pitch`.
 */
typedef void (*VKRChangeMapRectFn)(uint32 x, uint32 y, uint32 w, uint32 h, uint32 offset,
                                   uint32 pitch, void *context1, void *context2);

/*
 * Walks the map in 64x64 tiles, row by row: runs of changed tiles become
 * rectangles, which merge downwards while x and width agree. Each merged
 * rectangle goes to `fn` with the running offset; returns the total bytes.
 */
uint32 VKRChangeMap_ForEachChangedRect(VKRChangeMapRectFn fn, uint32 height, uint32 width,
                                       uint32 pitch, const VKRChangeMapResources *res,
                                       const uint8 *map, void *context1, void *context2);
/* The rectangle callbacks of the two walks of an apply. */
void VKRChangeMap_CopyRectToBuffer(uint32 x, uint32 y, uint32 w, uint32 h, uint32 offset,
                                   uint32 pitch, void *context1, void *context2);
void VKRChangeMap_CopyRectToCpu(uint32 x, uint32 y, uint32 w, uint32 h, uint32 offset,
                                uint32 pitch, void *context1, void *context2);

/* 32 bytes of constants (c0, c1) of the shader's stage, through the encoder's upload. */
void VKRChangeMap_SetConstants(VKRCommandEncoder *enc, const VKRBlitShader *shader,
                               const float constants[8]);
/* The cached view (kind 0 shader resource, 1 render target) of mip 0, slice 0. */
VKRResourceView *VKRChangeMap_GetView(VKRDevice *dev, uint32 kind, VKRSurface *surface,
                                      uint32 format);
