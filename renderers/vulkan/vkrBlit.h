/*
 * The quad blit engine: 2D operations that Vulkan transfers cannot express
 * (format, swizzle or sRGB conversions, mirrored or filtered stretches,
 * constant-alpha blends, raster operations, colour keys, palettes,
 * ClearType glyphs, resolves and logic-op fills) drawn as one textured
 * quad with the renderer's own shaders, through the ordinary recorded
 * state of the command encoder.
 *
 * One VKRBlit per device holds the shaders, blend states, samplers and
 * fixed state; the device makes it on first use (VKRDevice_GetQuadBlitter)
 * and destroys it with itself. After every draw the shim is told to send
 * its whole state again before the next guest draw.
 *
 * svga thread under glLock.
 */
#pragma once

#include "base/rect.h"
#include "base/vm_basic_types.h"
#include "public/qelRenderOps.h"
#include "public/svga3d_geometry.h"
#include "public/zngi.h"
#include "renderers/vulkan/vkrCommandEncoderState.h"

struct VKRDevice;
struct VKRShader;
struct VKRShaderVariant;
struct VKRSampler;
struct VKRBlendState;
struct VKRResourceView;
struct ZNGIVertexLayout;

/* Modes of VKRBlit_Blit. */
enum : uint32 {
   VKR_BLIT_COPY = 0,
   VKR_BLIT_CONSTANT_ALPHA = 1,
   VKR_BLIT_CONVERT = 2,
   VKR_BLIT_COLOR_KEY = 3,
   VKR_BLIT_STRETCH = 4,
   VKR_BLIT_DOWNSCALE = 5,
   VKR_BLIT_TWO_SOURCE = 6,
   VKR_BLIT_RESOLVE = 7,
};

/* Flags of VKRBlit_Blit. */
enum : uint32 {
   VKR_BLIT_LINEAR = 0x1,     /* linear filtering; mode 1: premultiplied alpha */
   VKR_BLIT_SRGB = 0x2,       /* mode 2: the target is written through an sRGB view */
   VKR_BLIT_ALT = 0x4,        /* mode 2: the scale-and-bias copy */
   VKR_BLIT_MIRROR_X = 0x8,   /* mode 4 */
   VKR_BLIT_MIRROR_Y = 0x10,  /* mode 4 */
};

/* Logic kinds: 1 copy, 2 invert, 3 and, 4 or, 5 xor, 6 equivalent, 7 a ROP3 code. */
#define VKR_BLIT_LOGIC_COPY 1u
#define VKR_BLIT_LOGIC_ROP3 7u

/* Key variants of VKRBlit_CreateShader. */
enum : uint32 {
   VKR_BLIT_VARIANT_PLAIN = 0,
   VKR_BLIT_VARIANT_YCBCR = 1,       /* resource 0 carries a Y'CbCr conversion */
   VKR_BLIT_VARIANT_SUBSTITUTED = 2, /* render target 0's view format is substituted */
   VKR_BLIT_VARIANT_ARRAY = 3,       /* resource 0 is an array view */
   VKR_BLIT_VARIANT_MULTISAMPLED = 4,
};

/* One of the engine's shaders: the object, its one variant, and what the encoder binds. */
struct VKRBlitShader {
   VKRShader *shader;
   VKRShaderVariant *variant;
   const VKRStageShader *stage;  /* the encoder's record of the variant */
};

struct VKRBlit {
   VKRDevice *device;
   ZNGIVertexLayout *vertexLayout;
   VKRBlitShader vertexShader;
   VKRBlitShader solidColorPS;
   VKRBlitShader copyPS;
   VKRBlitShader copySubstitutedPS;
   VKRBlitShader copyArrayPS;
   VKRBlitShader copyVolumePS;
   VKRBlitShader keyedCopyPS[2];
   VKRBlitShader copyYcbcrPS;
   VKRBlitShader copyAltPS;
   VKRBlitShader colorKeyPS;
   VKRBlitShader clearTypePS[2];
   VKRBlitShader twoTexturePS;
   VKRBlitShader alphaPS;
   VKRBlitShader resolvePS;        /* made on first use */
   VKRBlitShader scalePS;
   VKRBlendState *copyBlend;
   VKRBlendState *premultipliedBlend;
   VKRBlendState *constantAlphaBlend;
   VKRBlendState *logicOpBlend[16]; /* by guest logic op; COPY is copyBlend */
   VKRDepthStencilDesc depthStencil;
   VKRRasterDesc rasterizer;
   VKRViewport viewport;
   VKRSampler *pointSampler;
   VKRSampler *linearSampler;
};

VKRBlit *VKRBlit_Create(VKRDevice *dev);
void VKRBlit_Destroy(VKRBlit *blit);

/* A shader of the engine from a ZNGI program, with its one variant translated. */
void VKRBlit_CreateShader(VKRDevice *dev, const ZNGIProgram *program, uint32 variant,
                          VKRBlitShader *out);
/* Inline vertices in `layout` (float4 elements of slot 0) as vertex buffer 0. */
void VKRBlit_SetQuadVertices(VKRCommandEncoder *enc, const ZNGIVertexLayout *layout,
                             const void *vertices, uint32 bytes, uint32 stride);
/* The two shaders of a quad draw; no other stage, UAV or stream output. */
void VKRBlit_SetQuadShaders(VKRCommandEncoder *enc, const VKRStageShader *vs,
                            const VKRStageShader *ps);
/* The blend state of a logic kind and ROP3 code; NULL when the mode chooses. */
VKRBlendState *VKRBlit_GetLogicOpBlendState(VKRBlit *blit, uint32 kind, uint32 rop3);
/* Per-draw constants of a pixel shader (constant buffer 0 of the pixel stage). */
void VKRBlit_SetPixelConstants(VKRCommandEncoder *enc, const VKRBlitShader *ps,
                               const float *data, uint32 vec4Count);

/*
 * The general blit: source box onto destination box of the images, by
 * mode (VKR_BLIT_*) and flags. viewFormat 0 reads the source in its own
 * format; `value` is the alpha (mode 1) or the 0xAARRGGBB key (mode 3);
 * `extra` the second source of mode 6 (NULL otherwise); clip NULL: none.
 */
void VKRBlit_Blit(VKRDevice *dev, const SVGA3dSurfaceImageId *src,
                  const SVGA3dSurfaceImageId *dst, const SVGA3dSurfaceImageId *extra,
                  uint32 mode, uint32 flags, uint32 viewFormat, uint32 value, uint32 logicKind,
                  uint32 rop3, const SVGA3dVolumeBox *srcBox, const SVGA3dVolumeBox *dstBox,
                  const Rect *clip);

/* Render-ops slots. */
void VKRBlit_LogicOpsBitBlt(VKRDevice *dev, const SVGA3dSurfaceImageId *src,
                            const SVGA3dSurfaceImageId *dst, uint32 logicKind, uint32 rop3,
                            const SVGA3dVolumeCopyBox *box);
void VKRBlit_LogicOpsTransBlt(const SVGA3dSurfaceImageId *src, const SVGA3dSurfaceImageId *dst,
                              uint32 color, uint32 keyFlag, const SVGA3dVolumeBox *srcBox,
                              const SVGA3dSignedVolumeBox *dstBox);
void VKRBlit_LogicOpsStretchBlt(const SVGA3dSurfaceImageId *src, const SVGA3dSurfaceImageId *dst,
                                uint32 mirror, const SVGA3dVolumeBox *srcBox,
                                const SVGA3dSignedVolumeBox *dstBox,
                                const SVGA3dVolumeBox *clipBox);

/*
 * ClearType glyph coverage of `glyph` blended in `color` over the box of
 * the destination (read through a copy in `tmp`); gammaLevel all ones: no
 * gamma table, else 0..15, a row of the 512 x 16 table image `gamma`.
 */
void VKRBlit_LogicOpsClearTypeBlend(QELImage *tmp, QELImage *dst, QELImage *gamma,
                                    QELImage *glyph, uint32 gammaLevel, uint32 color,
                                    uint32 color2, int32 glyphX, int32 glyphY,
                                    const SVGA3dVolumeBox *box);

/* Render-ops slot VideoBlt: the shim's video blit, with the view format the target needs. */
void VKRBlit_VideoBlt(const QELRenderOpsVideoSurface *dst, uint32 word,
                      const QELRenderOpsVideoStream *params, uint32 numStreams,
                      const QELRenderOpsVideoBltStream *streams);

/* BasicBlt types 2, 7 and 6. */
void VKRBlit_StretchForBasicBlt(const SVGA3dSurfaceImageId *src, const SVGA3dSurfaceImageId *dst,
                                const SVGA3dVolumeBox *srcBox, const SVGA3dVolumeBox *dstBox,
                                const Rect *clip);
void VKRBlit_PaletteBlt(const SVGA3dSurfaceImageId *src, const SVGA3dSurfaceImageId *palette,
                        const SVGA3dSurfaceImageId *dst, const SVGA3dVolumeCopyBox *box);
void VKRBlit_ApplyColorKey(const SVGA3dSurfaceImageId *dst, const SVGA3dSurfaceImageId *src,
                           const SVGA3dSurfaceImageId *key, uint32 color,
                           const QELRenderOpsOffset *maskOffset,
                           const Rect *rect);

/*
 * A fill of `rect` in the view with `color` through the state of a logic
 * kind and ROP3 code; nothing when they name no state.
 */
void VKRBlit_LogicOpColorFill(VKRDevice *dev, VKRResourceView *view, const float color[4],
                              uint32 logicKind, uint32 rop3, const Rect *rect);

/* The colour-key tolerance of a source format, per channel. */
void VKRBlit_GetEpsilonForFormat(uint32 format, float out[4]);
