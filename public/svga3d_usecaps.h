/*
 * Use-caps: the device capabilities turned into the questions the device
 * model asks while it validates guest commands (may a surface of this
 * format exist, be a texture, a render target, carry this view, take part
 * in this stretch blit). Built once from the capabilities and three feature
 * words, read-only afterwards.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/svga3d_caps.h"
#include "public/svga3d_formats.h"

/* Bits of the device word and device word 2 that the builder reads. */
enum : uint32 {
   SVGA_USECAPS_DEV_3D = 1u << 14,
   SVGA_USECAPS_DEV_LEGACY_SCREEN = 1u << 27,
   SVGA_USECAPS_DEV_DX_SCREEN = 1u << 28,
   SVGA_USECAPS_DEV2_SM41 = 1u << 2,
   SVGA_USECAPS_DEV2_SM5 = 1u << 10,
   SVGA_USECAPS_DEV2_VIDEO = 1u << 16,
};

/* Option word: bit 1 adds the extra screen and surface formats. */
#define SVGA_USECAPS_OPT_EXTRA_FORMATS (1u << 1)
/* Option word bit 15 allows surface flag bit 42 on buffers; the DX device
 * model requires it clear. */
#define SVGA_USECAPS_OPT_BUFFER_FLAG42 (1u << 15)

/* What the replay passes. */
#define SVGA_USECAPS_REPLAY_DEVICE_CAPS 0x18004000u
#define SVGA_USECAPS_REPLAY_DEVICE_CAPS2 0x10404u
#define SVGA_USECAPS_REPLAY_OPTIONS 2u

/* View kinds. */
enum {
   SVGA_USECAPS_VIEW_RENDER_TARGET = 0,
   SVGA_USECAPS_VIEW_DEPTH_STENCIL = 1,
   SVGA_USECAPS_VIEW_SHADER_RESOURCE = 2,
   SVGA_USECAPS_VIEW_UNORDERED_ACCESS = 11,
};

typedef struct SVGAUseCaps {
   uint8 has3D;        /* device word bit 14 and capability 3D */
   uint8 legacyScreen; /* device word bit 27: the classic screen formats */
   uint8 dxScreen;     /* device word bit 28: the DX screen formats */
   uint8 dx;           /* has3D, both screens and DXCONTEXT */
   uint8 sm41;         /* dx, device word 2 bit 2 and SM41 */
   uint8 sm5;          /* sm41, device word 2 bit 10 and SM5 */
   uint8 videoFormats; /* dx and device word 2 bit 16 */
   uint8 gl43;         /* sm5 and GL43 */
   SVGA3dFormatSet surfaceFormats;
   SVGA3dFormatSet textureFormats;
   SVGA3dFormatSet genMipsFormats;
   SVGA3dFormatSet autoMipFormats;
   SVGA3dFormatSet screenFormats;
   SVGA3dFormatSet cubeFormats;
   SVGA3dFormatSet volumeFormats;
   SVGA3dFormatSet offscreenPlainFormats;
   SVGA3dFormatSet vertexBufferFormats;
   SVGA3dFormatSet renderTargetFormats;
   SVGA3dFormatSet depthStencilFormats;
   SVGA3dFormatSet renderTargetViewFormats;
   SVGA3dFormatSet depthStencilViewFormats;
   SVGA3dFormatSet multisampleFormats;
   SVGA3dFormatSet arrayFormats;
   uint32 deviceCaps;
   uint32 deviceCaps2;
   uint32 options;
   SVGA3dDevCaps devCaps;
} SVGAUseCaps;

void SVGAUseCaps_Init(SVGAUseCaps *useCaps, const SVGA3dDevCaps *caps, uint32 deviceCaps,
                      uint32 deviceCaps2, uint32 options);
/* The DX format support word (SVGA3D_DXFMT_* bits) of a format 1..153. */
uint32 SVGAUseCaps_GetDXFormatSupport(const SVGAUseCaps *useCaps, uint32 format);
/* An unordered-access view or surface may use the format. */
Bool SVGAUseCaps_IsSurfaceFormatUsable(const SVGAUseCaps *useCaps, uint32 format);
/* A view of viewFormat and kind may be created on a surface of surfaceFormat. */
Bool SVGAUseCaps_IsViewFormatUsable(const SVGAUseCaps *useCaps, uint32 surfaceFormat,
                                    uint32 viewFormat, uint64 surfaceFlags, uint32 viewKind);
/* A stretch blit from src to dst is allowed. */
Bool SVGA3dSurface_CanStretchBlt(uint32 src, uint32 dst, const SVGAUseCaps *useCaps);

/* The DX format a legacy format is seen as; others map to themselves. */
uint32 SVGAUseCaps_LegacyToDXFormat(uint32 format);
/* The format whose views a format shares (sRGB forms to their plain ones). */
uint32 SVGAUseCaps_ViewEquivalentFormat(uint32 format);
/* Formats of the pre-DX interface only (0..153). */
Bool SVGAUseCaps_IsLegacyOnlyFormat(uint32 format);
/* Formats that cast only within their own family. */
Bool SVGAUseCaps_IsCastRestricted(uint32 format);
