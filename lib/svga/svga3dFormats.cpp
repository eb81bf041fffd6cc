/*
 * The surface format table, its names, and the lookups and class tests
 * over it.
 */
#include "public/svga3d_util.h"

/* Channel sets and numeric kinds of the rows below. */
#define BLOCK_RG    (BLOCK_RED | BLOCK_GREEN)
// Channel bits record which channels a row really carries, not how wide its texel is.
// SVGA3D_X8R8G8B8 uses this set because its fourth byte is padding: the depths 8 + 8 + 8 give 24
// bits of a 4-byte block, and its alpha depth is 0.
#define BLOCK_RGB   (BLOCK_RED | BLOCK_GREEN | BLOCK_BLUE)
// Rows use this set only where the fourth slot really is alpha. SVGA3D_R9G9B9E5_SHAREDEXP also
// fills that slot, with depth 5 at offset 27, but it holds the shared exponent, so that row stays
// with BLOCK_RGB. A nonzero alpha depth alone therefore does not prove that a format has alpha.
#define BLOCK_RGBA  (BLOCK_RGB | BLOCK_ALPHA)
// Normalized kinds are built from the plain integer bit plus BLOCK_NORM, so a UNORM row also has
// BLOCK_UINT set. A test for pure integers must therefore check that BLOCK_NORM is clear, as the
// SInt and UInt tests below do.
#define BLOCK_UNORM (BLOCK_UINT | BLOCK_NORM)
// The signed counterpart follows the same scheme: SVGA3D_R8_SNORM carries BLOCK_SINT and
// BLOCK_NORM, while SVGA3D_R8_SINT carries BLOCK_SINT alone. Rows marked BLOCK_MIXED use neither
// combination.
#define BLOCK_SNORM (BLOCK_SINT | BLOCK_NORM)

/*
 * Row i describes format i: format, flags, block width x height x depth,
 * bytes per block, row-pitch bytes per block, channel depths and offsets
 * (blue, green, red, alpha).
 */
const SVGA3dFormatDesc SVGA3dFormatDescTable[SVGA3D_FORMAT_MAX] = {
   { SVGA3D_FORMAT_INVALID, 0,
     1, 1, 1, 0, 0, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_X8R8G8B8, BLOCK_RGB | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 8, 8, 8, 0 }, { 0, 8, 16, 24 } },
   { SVGA3D_A8R8G8B8, BLOCK_RGBA | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 0, 8, 16, 24 } },
   { SVGA3D_R5G6B5, BLOCK_RGB | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 2, 2, { 5, 6, 5, 0 }, { 0, 5, 11, 0 } },
   { SVGA3D_X1R5G5B5, BLOCK_RGB | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 2, 2, { 5, 5, 5, 0 }, { 0, 5, 10, 0 } },
   { SVGA3D_A1R5G5B5, BLOCK_RGBA | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 2, 2, { 5, 5, 5, 1 }, { 0, 5, 10, 15 } },
   { SVGA3D_A4R4G4B4, BLOCK_RGBA | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 2, 2, { 4, 4, 4, 4 }, { 0, 4, 8, 12 } },
   { SVGA3D_Z_D32, BLOCK_UNORM | BLOCK_DEPTH,
     1, 1, 1, 4, 4, { 0, 0, 32, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_Z_D16, BLOCK_UNORM | BLOCK_DEPTH,
     1, 1, 1, 2, 2, { 0, 0, 16, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_Z_D24S8, BLOCK_UNORM | BLOCK_STENCIL | BLOCK_DEPTH,
     1, 1, 1, 4, 4, { 0, 8, 24, 0 }, { 0, 0, 8, 0 } },
   { SVGA3D_Z_D15S1, BLOCK_UNORM | BLOCK_STENCIL | BLOCK_DEPTH,
     1, 1, 1, 2, 2, { 0, 1, 15, 0 }, { 0, 0, 1, 0 } },
   { SVGA3D_LUMINANCE8, BLOCK_RED | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 1, 1, { 0, 0, 8, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_LUMINANCE4_ALPHA4, BLOCK_RED | BLOCK_ALPHA | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 1, 1, { 0, 0, 4, 4 }, { 0, 0, 0, 4 } },
   { SVGA3D_LUMINANCE16, BLOCK_RED | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 2, 2, { 0, 0, 16, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_LUMINANCE8_ALPHA8, BLOCK_RED | BLOCK_ALPHA | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 2, 2, { 0, 0, 8, 8 }, { 0, 0, 0, 8 } },
   { SVGA3D_DXT1, BLOCK_UNORM | BLOCK_COMPRESSED | BLOCK_COLOR | BLOCK_BC1,
     4, 4, 1, 8, 8, { 0, 0, 64, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_DXT2, BLOCK_UNORM | BLOCK_COMPRESSED | BLOCK_COLOR | BLOCK_BC2,
     4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_DXT3, BLOCK_UNORM | BLOCK_COMPRESSED | BLOCK_COLOR | BLOCK_BC2,
     4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_DXT4, BLOCK_UNORM | BLOCK_COMPRESSED | BLOCK_COLOR | BLOCK_BC3,
     4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_DXT5, BLOCK_UNORM | BLOCK_COMPRESSED | BLOCK_COLOR | BLOCK_BC3,
     4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_BUMPU8V8, BLOCK_RG | BLOCK_SNORM | BLOCK_BUMP,
     1, 1, 1, 2, 2, { 0, 8, 8, 0 }, { 0, 8, 0, 0 } },
   { SVGA3D_BUMPL6V5U5, BLOCK_RGB | BLOCK_BUMP | BLOCK_MIXED,
     1, 1, 1, 2, 2, { 6, 5, 5, 0 }, { 10, 5, 0, 0 } },
   { SVGA3D_BUMPX8L8V8U8, BLOCK_RGB | BLOCK_BUMP | BLOCK_MIXED,
     1, 1, 1, 4, 4, { 8, 8, 8, 0 }, { 16, 8, 0, 0 } },
   { SVGA3D_FORMAT_DEAD1, 0,
     1, 1, 1, 3, 3, { 8, 8, 8, 0 }, { 16, 8, 0, 0 } },
   { SVGA3D_ARGB_S10E5, BLOCK_RGBA | BLOCK_FLOAT | BLOCK_COLOR,
     1, 1, 1, 8, 8, { 16, 16, 16, 16 }, { 32, 16, 0, 48 } },
   { SVGA3D_ARGB_S23E8, BLOCK_RGBA | BLOCK_FLOAT | BLOCK_COLOR,
     1, 1, 1, 16, 16, { 32, 32, 32, 32 }, { 64, 32, 0, 96 } },
   { SVGA3D_A2R10G10B10, BLOCK_RGBA | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 10, 10, 10, 2 }, { 0, 10, 20, 30 } },
   { SVGA3D_V8U8, BLOCK_RG | BLOCK_SNORM | BLOCK_BUMP,
     1, 1, 1, 2, 2, { 0, 8, 8, 0 }, { 0, 8, 0, 0 } },
   { SVGA3D_Q8W8V8U8, BLOCK_RGBA | BLOCK_SNORM | BLOCK_BUMP,
     1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 16, 8, 0, 24 } },
   { SVGA3D_CxV8U8, BLOCK_RG | BLOCK_SNORM | BLOCK_BUMP | BLOCK_CX,
     1, 1, 1, 2, 2, { 0, 8, 8, 0 }, { 0, 8, 0, 0 } },
   { SVGA3D_X8L8V8U8, BLOCK_RGB | BLOCK_BUMP | BLOCK_MIXED,
     1, 1, 1, 4, 4, { 8, 8, 8, 0 }, { 16, 8, 0, 0 } },
   { SVGA3D_A2W10V10U10, BLOCK_RGBA | BLOCK_BUMP | BLOCK_MIXED,
     1, 1, 1, 4, 4, { 10, 10, 10, 2 }, { 20, 10, 0, 30 } },
   { SVGA3D_ALPHA8, BLOCK_ALPHA | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 1, 1, { 0, 0, 0, 8 }, { 0, 0, 0, 0 } },
   { SVGA3D_R_S10E5, BLOCK_RED | BLOCK_FLOAT | BLOCK_COLOR,
     1, 1, 1, 2, 2, { 0, 0, 16, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_R_S23E8, BLOCK_RED | BLOCK_FLOAT | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 0, 0, 32, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_RG_S10E5, BLOCK_RG | BLOCK_FLOAT | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 0, 16, 16, 0 }, { 0, 16, 0, 0 } },
   { SVGA3D_RG_S23E8, BLOCK_RG | BLOCK_FLOAT | BLOCK_COLOR,
     1, 1, 1, 8, 8, { 0, 32, 32, 0 }, { 0, 32, 0, 0 } },
   { SVGA3D_BUFFER, BLOCK_BUFFER,
     1, 1, 1, 1, 1, { 0, 0, 8, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_Z_D24X8, BLOCK_UNORM | BLOCK_DEPTH,
     1, 1, 1, 4, 4, { 0, 0, 24, 0 }, { 0, 0, 8, 0 } },
   { SVGA3D_V16U16, BLOCK_RG | BLOCK_SNORM | BLOCK_BUMP,
     1, 1, 1, 4, 4, { 0, 16, 16, 0 }, { 0, 16, 0, 0 } },
   { SVGA3D_G16R16, BLOCK_RG | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 0, 16, 16, 0 }, { 0, 16, 0, 0 } },
   { SVGA3D_A16B16G16R16, BLOCK_RGBA | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 8, 8, { 16, 16, 16, 16 }, { 32, 16, 0, 48 } },
   { SVGA3D_UYVY, BLOCK_COLOR | BLOCK_YUV_VIDEO,
     2, 1, 1, 4, 4, { 8, 0, 8, 0 }, { 0, 0, 8, 0 } },
   { SVGA3D_YUY2, BLOCK_COLOR | BLOCK_YUV_VIDEO,
     2, 1, 1, 4, 4, { 8, 0, 8, 0 }, { 8, 0, 0, 0 } },
   { SVGA3D_NV12, BLOCK_PLANAR_YUV | BLOCK_TWO_PLANES | BLOCK_COLOR | BLOCK_YUV_VIDEO,
     2, 2, 1, 6, 2, { 0, 0, 48, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_FORMAT_DEAD2, 0,
     1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 0, 8, 16, 24 } },
   { SVGA3D_R32G32B32A32_TYPELESS, BLOCK_TYPELESS,
     1, 1, 1, 16, 16, { 32, 32, 32, 32 }, { 64, 32, 0, 96 } },
   { SVGA3D_R32G32B32A32_UINT, BLOCK_RGBA | BLOCK_UINT | BLOCK_COLOR,
     1, 1, 1, 16, 16, { 32, 32, 32, 32 }, { 64, 32, 0, 96 } },
   { SVGA3D_R32G32B32A32_SINT, BLOCK_RGBA | BLOCK_SINT | BLOCK_COLOR,
     1, 1, 1, 16, 16, { 32, 32, 32, 32 }, { 64, 32, 0, 96 } },
   { SVGA3D_R32G32B32_TYPELESS, BLOCK_TYPELESS,
     1, 1, 1, 12, 12, { 32, 32, 32, 0 }, { 64, 32, 0, 0 } },
   { SVGA3D_R32G32B32_FLOAT, BLOCK_RGB | BLOCK_FLOAT | BLOCK_COLOR,
     1, 1, 1, 12, 12, { 32, 32, 32, 0 }, { 64, 32, 0, 0 } },
   { SVGA3D_R32G32B32_UINT, BLOCK_RGB | BLOCK_UINT | BLOCK_COLOR,
     1, 1, 1, 12, 12, { 32, 32, 32, 0 }, { 64, 32, 0, 0 } },
   { SVGA3D_R32G32B32_SINT, BLOCK_RGB | BLOCK_SINT | BLOCK_COLOR,
     1, 1, 1, 12, 12, { 32, 32, 32, 0 }, { 64, 32, 0, 0 } },
   { SVGA3D_R16G16B16A16_TYPELESS, BLOCK_TYPELESS,
     1, 1, 1, 8, 8, { 16, 16, 16, 16 }, { 32, 16, 0, 48 } },
   { SVGA3D_R16G16B16A16_UINT, BLOCK_RGBA | BLOCK_UINT | BLOCK_COLOR,
     1, 1, 1, 8, 8, { 16, 16, 16, 16 }, { 32, 16, 0, 48 } },
   { SVGA3D_R16G16B16A16_SNORM, BLOCK_RGBA | BLOCK_SNORM | BLOCK_COLOR,
     1, 1, 1, 8, 8, { 16, 16, 16, 16 }, { 32, 16, 0, 48 } },
   { SVGA3D_R16G16B16A16_SINT, BLOCK_RGBA | BLOCK_SINT | BLOCK_COLOR,
     1, 1, 1, 8, 8, { 16, 16, 16, 16 }, { 32, 16, 0, 48 } },
   { SVGA3D_R32G32_TYPELESS, BLOCK_TYPELESS,
     1, 1, 1, 8, 8, { 0, 32, 32, 0 }, { 0, 32, 0, 0 } },
   { SVGA3D_R32G32_UINT, BLOCK_RG | BLOCK_UINT | BLOCK_COLOR,
     1, 1, 1, 8, 8, { 0, 32, 32, 0 }, { 0, 32, 0, 0 } },
   { SVGA3D_R32G32_SINT, BLOCK_RG | BLOCK_SINT | BLOCK_COLOR,
     1, 1, 1, 8, 8, { 0, 32, 32, 0 }, { 0, 32, 0, 0 } },
   { SVGA3D_R32G8X24_TYPELESS, BLOCK_TYPELESS,
     1, 1, 1, 8, 8, { 0, 8, 32, 0 }, { 0, 32, 0, 0 } },
   { SVGA3D_D32_FLOAT_S8X24_UINT, BLOCK_STENCIL | BLOCK_DEPTH,
     1, 1, 1, 8, 8, { 0, 8, 32, 0 }, { 0, 32, 0, 0 } },
   { SVGA3D_R32_FLOAT_X8X24, BLOCK_RED | BLOCK_FLOAT | BLOCK_COLOR,
     1, 1, 1, 8, 8, { 0, 0, 32, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_X32_G8X24_UINT, BLOCK_GREEN | BLOCK_UINT | BLOCK_COLOR,
     1, 1, 1, 8, 8, { 0, 8, 0, 0 }, { 0, 32, 0, 0 } },
   { SVGA3D_R10G10B10A2_TYPELESS, BLOCK_TYPELESS,
     1, 1, 1, 4, 4, { 10, 10, 10, 2 }, { 20, 10, 0, 30 } },
   { SVGA3D_R10G10B10A2_UINT, BLOCK_RGBA | BLOCK_UINT | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 10, 10, 10, 2 }, { 20, 10, 0, 30 } },
   { SVGA3D_R11G11B10_FLOAT, BLOCK_RGB | BLOCK_FLOAT | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 10, 11, 11, 0 }, { 22, 11, 0, 0 } },
   { SVGA3D_R8G8B8A8_TYPELESS, BLOCK_TYPELESS,
     1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 16, 8, 0, 24 } },
   { SVGA3D_R8G8B8A8_UNORM, BLOCK_RGBA | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 16, 8, 0, 24 } },
   { SVGA3D_R8G8B8A8_UNORM_SRGB, BLOCK_RGBA | BLOCK_UNORM | BLOCK_SRGB | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 16, 8, 0, 24 } },
   { SVGA3D_R8G8B8A8_UINT, BLOCK_RGBA | BLOCK_UINT | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 16, 8, 0, 24 } },
   { SVGA3D_R8G8B8A8_SINT, BLOCK_RGBA | BLOCK_SINT | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 16, 8, 0, 24 } },
   { SVGA3D_R16G16_TYPELESS, BLOCK_TYPELESS,
     1, 1, 1, 4, 4, { 0, 16, 16, 0 }, { 0, 16, 0, 0 } },
   { SVGA3D_R16G16_UINT, BLOCK_RG | BLOCK_UINT | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 0, 16, 16, 0 }, { 0, 16, 0, 0 } },
   { SVGA3D_R16G16_SINT, BLOCK_RG | BLOCK_SINT | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 0, 16, 16, 0 }, { 0, 16, 0, 0 } },
   { SVGA3D_R32_TYPELESS, BLOCK_TYPELESS,
     1, 1, 1, 4, 4, { 0, 0, 32, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_D32_FLOAT, BLOCK_FLOAT | BLOCK_DEPTH,
     1, 1, 1, 4, 4, { 0, 0, 32, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_R32_UINT, BLOCK_RED | BLOCK_UINT | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 0, 0, 32, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_R32_SINT, BLOCK_RED | BLOCK_SINT | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 0, 0, 32, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_R24G8_TYPELESS, BLOCK_TYPELESS,
     1, 1, 1, 4, 4, { 0, 8, 24, 0 }, { 0, 24, 0, 0 } },
   { SVGA3D_D24_UNORM_S8_UINT, BLOCK_UNORM | BLOCK_STENCIL | BLOCK_DEPTH,
     1, 1, 1, 4, 4, { 0, 8, 24, 0 }, { 0, 24, 0, 0 } },
   { SVGA3D_R24_UNORM_X8, BLOCK_RED | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 0, 0, 24, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_X24_G8_UINT, BLOCK_GREEN | BLOCK_UINT | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 0, 8, 0, 0 }, { 0, 24, 0, 0 } },
   { SVGA3D_R8G8_TYPELESS, BLOCK_TYPELESS,
     1, 1, 1, 2, 2, { 0, 8, 8, 0 }, { 0, 8, 0, 0 } },
   { SVGA3D_R8G8_UNORM, BLOCK_RG | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 2, 2, { 0, 8, 8, 0 }, { 0, 8, 0, 0 } },
   { SVGA3D_R8G8_UINT, BLOCK_RG | BLOCK_UINT | BLOCK_COLOR,
     1, 1, 1, 2, 2, { 0, 8, 8, 0 }, { 0, 8, 0, 0 } },
   { SVGA3D_R8G8_SINT, BLOCK_RG | BLOCK_SINT | BLOCK_COLOR,
     1, 1, 1, 2, 2, { 0, 8, 8, 0 }, { 0, 8, 0, 0 } },
   { SVGA3D_R16_TYPELESS, BLOCK_TYPELESS,
     1, 1, 1, 2, 2, { 0, 0, 16, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_R16_UNORM, BLOCK_RED | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 2, 2, { 0, 0, 16, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_R16_UINT, BLOCK_RED | BLOCK_UINT | BLOCK_COLOR,
     1, 1, 1, 2, 2, { 0, 0, 16, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_R16_SNORM, BLOCK_RED | BLOCK_SNORM | BLOCK_COLOR,
     1, 1, 1, 2, 2, { 0, 0, 16, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_R16_SINT, BLOCK_RED | BLOCK_SINT | BLOCK_COLOR,
     1, 1, 1, 2, 2, { 0, 0, 16, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_R8_TYPELESS, BLOCK_TYPELESS,
     1, 1, 1, 1, 1, { 0, 0, 8, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_R8_UNORM, BLOCK_RED | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 1, 1, { 0, 0, 8, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_R8_UINT, BLOCK_RED | BLOCK_UINT | BLOCK_COLOR,
     1, 1, 1, 1, 1, { 0, 0, 8, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_R8_SNORM, BLOCK_RED | BLOCK_SNORM | BLOCK_COLOR,
     1, 1, 1, 1, 1, { 0, 0, 8, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_R8_SINT, BLOCK_RED | BLOCK_SINT | BLOCK_COLOR,
     1, 1, 1, 1, 1, { 0, 0, 8, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_P8, 0,
     1, 1, 1, 1, 1, { 0, 0, 8, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_R9G9B9E5_SHAREDEXP, BLOCK_RGB | BLOCK_SHARED_EXP | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 9, 9, 9, 5 }, { 18, 9, 0, 27 } },
   { SVGA3D_R8G8_B8G8_UNORM, 0,
     2, 1, 1, 4, 4, { 0, 8, 8, 0 }, { 0, 0, 8, 0 } },
   { SVGA3D_G8R8_G8B8_UNORM, 0,
     2, 1, 1, 4, 4, { 0, 8, 8, 0 }, { 0, 8, 0, 0 } },
   { SVGA3D_BC1_TYPELESS, BLOCK_COMPRESSED | BLOCK_TYPELESS | BLOCK_BC1,
     4, 4, 1, 8, 8, { 0, 0, 64, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_BC1_UNORM_SRGB, BLOCK_UNORM | BLOCK_COMPRESSED | BLOCK_SRGB | BLOCK_COLOR | BLOCK_BC1,
     4, 4, 1, 8, 8, { 0, 0, 64, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_BC2_TYPELESS, BLOCK_COMPRESSED | BLOCK_TYPELESS | BLOCK_BC2,
     4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_BC2_UNORM_SRGB, BLOCK_UNORM | BLOCK_COMPRESSED | BLOCK_SRGB | BLOCK_COLOR | BLOCK_BC2,
     4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_BC3_TYPELESS, BLOCK_COMPRESSED | BLOCK_TYPELESS | BLOCK_BC3,
     4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_BC3_UNORM_SRGB, BLOCK_UNORM | BLOCK_COMPRESSED | BLOCK_SRGB | BLOCK_COLOR | BLOCK_BC3,
     4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_BC4_TYPELESS, BLOCK_COMPRESSED | BLOCK_TYPELESS | BLOCK_BC4,
     4, 4, 1, 8, 8, { 0, 0, 64, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_ATI1, BLOCK_UNORM | BLOCK_COMPRESSED | BLOCK_COLOR | BLOCK_BC4,
     4, 4, 1, 8, 8, { 0, 0, 64, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_BC4_SNORM, BLOCK_SNORM | BLOCK_COMPRESSED | BLOCK_COLOR | BLOCK_BC4,
     4, 4, 1, 8, 8, { 0, 0, 64, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_BC5_TYPELESS, BLOCK_COMPRESSED | BLOCK_TYPELESS | BLOCK_BC5,
     4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_ATI2, BLOCK_UNORM | BLOCK_COMPRESSED | BLOCK_COLOR | BLOCK_BC5,
     4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_BC5_SNORM, BLOCK_SNORM | BLOCK_COMPRESSED | BLOCK_COLOR | BLOCK_BC5,
     4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_R10G10B10_XR_BIAS_A2_UNORM, BLOCK_RGBA | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 10, 10, 10, 2 }, { 20, 10, 0, 30 } },
   { SVGA3D_B8G8R8A8_TYPELESS, BLOCK_TYPELESS,
     1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 0, 8, 16, 24 } },
   { SVGA3D_B8G8R8A8_UNORM_SRGB, BLOCK_RGBA | BLOCK_UNORM | BLOCK_SRGB | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 0, 8, 16, 24 } },
   { SVGA3D_B8G8R8X8_TYPELESS, BLOCK_TYPELESS,
     1, 1, 1, 4, 4, { 8, 8, 8, 0 }, { 0, 8, 16, 24 } },
   { SVGA3D_B8G8R8X8_UNORM_SRGB, BLOCK_RGB | BLOCK_UNORM | BLOCK_SRGB | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 8, 8, 8, 0 }, { 0, 8, 16, 24 } },
   { SVGA3D_Z_DF16, BLOCK_UNORM | BLOCK_DEPTH,
     1, 1, 1, 2, 2, { 0, 0, 16, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_Z_DF24, BLOCK_UNORM | BLOCK_DEPTH,
     1, 1, 1, 4, 4, { 0, 0, 24, 0 }, { 0, 0, 8, 0 } },
   { SVGA3D_Z_D24S8_INT, BLOCK_UNORM | BLOCK_STENCIL | BLOCK_DEPTH,
     1, 1, 1, 4, 4, { 0, 8, 24, 0 }, { 0, 0, 8, 0 } },
   { SVGA3D_YV12, BLOCK_PLANAR_YUV | BLOCK_THREE_PLANES | BLOCK_COLOR | BLOCK_YUV_VIDEO,
     2, 2, 1, 6, 2, { 0, 0, 48, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_R32G32B32A32_FLOAT, BLOCK_RGBA | BLOCK_FLOAT | BLOCK_COLOR,
     1, 1, 1, 16, 16, { 32, 32, 32, 32 }, { 64, 32, 0, 96 } },
   { SVGA3D_R16G16B16A16_FLOAT, BLOCK_RGBA | BLOCK_FLOAT | BLOCK_COLOR,
     1, 1, 1, 8, 8, { 16, 16, 16, 16 }, { 32, 16, 0, 48 } },
   { SVGA3D_R16G16B16A16_UNORM, BLOCK_RGBA | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 8, 8, { 16, 16, 16, 16 }, { 32, 16, 0, 48 } },
   { SVGA3D_R32G32_FLOAT, BLOCK_RG | BLOCK_FLOAT | BLOCK_COLOR,
     1, 1, 1, 8, 8, { 0, 32, 32, 0 }, { 0, 32, 0, 0 } },
   { SVGA3D_R10G10B10A2_UNORM, BLOCK_RGBA | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 10, 10, 10, 2 }, { 20, 10, 0, 30 } },
   { SVGA3D_R8G8B8A8_SNORM, BLOCK_RGBA | BLOCK_SNORM | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 16, 8, 0, 24 } },
   { SVGA3D_R16G16_FLOAT, BLOCK_RG | BLOCK_FLOAT | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 0, 16, 16, 0 }, { 0, 16, 0, 0 } },
   { SVGA3D_R16G16_UNORM, BLOCK_RG | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 0, 16, 16, 0 }, { 0, 16, 0, 0 } },
   { SVGA3D_R16G16_SNORM, BLOCK_RG | BLOCK_SNORM | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 0, 16, 16, 0 }, { 0, 16, 0, 0 } },
   { SVGA3D_R32_FLOAT, BLOCK_RED | BLOCK_FLOAT | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 0, 0, 32, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_R8G8_SNORM, BLOCK_RG | BLOCK_SNORM | BLOCK_COLOR,
     1, 1, 1, 2, 2, { 0, 8, 8, 0 }, { 0, 8, 0, 0 } },
   { SVGA3D_R16_FLOAT, BLOCK_RED | BLOCK_FLOAT | BLOCK_COLOR,
     1, 1, 1, 2, 2, { 0, 0, 16, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_D16_UNORM, BLOCK_UNORM | BLOCK_DEPTH,
     1, 1, 1, 2, 2, { 0, 0, 16, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_A8_UNORM, BLOCK_ALPHA | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 1, 1, { 0, 0, 0, 8 }, { 0, 0, 0, 0 } },
   { SVGA3D_BC1_UNORM, BLOCK_UNORM | BLOCK_COMPRESSED | BLOCK_COLOR | BLOCK_BC1,
     4, 4, 1, 8, 8, { 0, 0, 64, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_BC2_UNORM, BLOCK_UNORM | BLOCK_COMPRESSED | BLOCK_COLOR | BLOCK_BC2,
     4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_BC3_UNORM, BLOCK_UNORM | BLOCK_COMPRESSED | BLOCK_COLOR | BLOCK_BC3,
     4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_B5G6R5_UNORM, BLOCK_RGB | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 2, 2, { 5, 6, 5, 0 }, { 0, 5, 11, 0 } },
   { SVGA3D_B5G5R5A1_UNORM, BLOCK_RGBA | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 2, 2, { 5, 5, 5, 1 }, { 0, 5, 10, 15 } },
   { SVGA3D_B8G8R8A8_UNORM, BLOCK_RGBA | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 0, 8, 16, 24 } },
   { SVGA3D_B8G8R8X8_UNORM, BLOCK_RGB | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 4, 4, { 8, 8, 8, 0 }, { 0, 8, 16, 24 } },
   { SVGA3D_BC4_UNORM, BLOCK_UNORM | BLOCK_COMPRESSED | BLOCK_COLOR | BLOCK_BC4,
     4, 4, 1, 8, 8, { 0, 0, 64, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_BC5_UNORM, BLOCK_UNORM | BLOCK_COMPRESSED | BLOCK_COLOR | BLOCK_BC5,
     4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_B4G4R4A4_UNORM, BLOCK_RGBA | BLOCK_UNORM | BLOCK_COLOR,
     1, 1, 1, 2, 2, { 4, 4, 4, 4 }, { 0, 4, 8, 12 } },
   { SVGA3D_BC6H_TYPELESS, BLOCK_COMPRESSED | BLOCK_TYPELESS | BLOCK_BC6H,
     4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_BC6H_UF16, BLOCK_COMPRESSED | BLOCK_BC6H,
     4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_BC6H_SF16, BLOCK_COMPRESSED | BLOCK_BC6H,
     4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_BC7_TYPELESS, BLOCK_COMPRESSED | BLOCK_TYPELESS | BLOCK_BC7,
     4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_BC7_UNORM, BLOCK_UNORM | BLOCK_COMPRESSED | BLOCK_COLOR | BLOCK_BC7,
     4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_BC7_UNORM_SRGB, BLOCK_UNORM | BLOCK_COMPRESSED | BLOCK_SRGB | BLOCK_COLOR | BLOCK_BC7,
     4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { SVGA3D_AYUV, BLOCK_ALPHA | BLOCK_COLOR | BLOCK_YUV_VIDEO,
     1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 0, 8, 16, 24 } },
   { SVGA3D_R11G11B10_TYPELESS, BLOCK_TYPELESS,
     1, 1, 1, 4, 4, { 10, 11, 11, 0 }, { 22, 11, 0, 0 } },
};

// Names are matched to formats by position alone, so this list must keep exactly the order of
// SVGA3dFormatDescTable; both hold 154 entries. A descriptor row stores its own format and can be
// checked against its index, but a string here cannot, so a swapped pair would go unnoticed and
// simply print the wrong name. If SVGA3D_FORMAT_MAX grows without a new string, the tail of the
// array is filled with NULL pointers.
const char *const SVGA3dFormatNameTable[SVGA3D_FORMAT_MAX] = {
   "SVGA3D_FORMAT_INVALID",
   "SVGA3D_X8R8G8B8",
   "SVGA3D_A8R8G8B8",
   "SVGA3D_R5G6B5",
   "SVGA3D_X1R5G5B5",
   "SVGA3D_A1R5G5B5",
   "SVGA3D_A4R4G4B4",
   "SVGA3D_Z_D32",
   "SVGA3D_Z_D16",
   "SVGA3D_Z_D24S8",
   "SVGA3D_Z_D15S1",
   "SVGA3D_LUMINANCE8",
   "SVGA3D_LUMINANCE4_ALPHA4",
   "SVGA3D_LUMINANCE16",
   "SVGA3D_LUMINANCE8_ALPHA8",
   "SVGA3D_DXT1",
   "SVGA3D_DXT2",
   "SVGA3D_DXT3",
   "SVGA3D_DXT4",
   "SVGA3D_DXT5",
   "SVGA3D_BUMPU8V8",
   "SVGA3D_BUMPL6V5U5",
   "SVGA3D_BUMPX8L8V8U8",
   "SVGA3D_FORMAT_DEAD1",
   "SVGA3D_ARGB_S10E5",
   "SVGA3D_ARGB_S23E8",
   "SVGA3D_A2R10G10B10",
   "SVGA3D_V8U8",
   "SVGA3D_Q8W8V8U8",
   "SVGA3D_CxV8U8",
   "SVGA3D_X8L8V8U8",
   "SVGA3D_A2W10V10U10",
   "SVGA3D_ALPHA8",
   "SVGA3D_R_S10E5",
   "SVGA3D_R_S23E8",
   "SVGA3D_RG_S10E5",
   "SVGA3D_RG_S23E8",
   "SVGA3D_BUFFER",
   "SVGA3D_Z_D24X8",
   "SVGA3D_V16U16",
   "SVGA3D_G16R16",
   "SVGA3D_A16B16G16R16",
   "SVGA3D_UYVY",
   "SVGA3D_YUY2",
   "SVGA3D_NV12",
   "SVGA3D_FORMAT_DEAD2",
   "SVGA3D_R32G32B32A32_TYPELESS",
   "SVGA3D_R32G32B32A32_UINT",
   "SVGA3D_R32G32B32A32_SINT",
   "SVGA3D_R32G32B32_TYPELESS",
   "SVGA3D_R32G32B32_FLOAT",
   "SVGA3D_R32G32B32_UINT",
   "SVGA3D_R32G32B32_SINT",
   "SVGA3D_R16G16B16A16_TYPELESS",
   "SVGA3D_R16G16B16A16_UINT",
   "SVGA3D_R16G16B16A16_SNORM",
   "SVGA3D_R16G16B16A16_SINT",
   "SVGA3D_R32G32_TYPELESS",
   "SVGA3D_R32G32_UINT",
   "SVGA3D_R32G32_SINT",
   "SVGA3D_R32G8X24_TYPELESS",
   "SVGA3D_D32_FLOAT_S8X24_UINT",
   "SVGA3D_R32_FLOAT_X8X24",
   "SVGA3D_X32_G8X24_UINT",
   "SVGA3D_R10G10B10A2_TYPELESS",
   "SVGA3D_R10G10B10A2_UINT",
   "SVGA3D_R11G11B10_FLOAT",
   "SVGA3D_R8G8B8A8_TYPELESS",
   "SVGA3D_R8G8B8A8_UNORM",
   "SVGA3D_R8G8B8A8_UNORM_SRGB",
   "SVGA3D_R8G8B8A8_UINT",
   "SVGA3D_R8G8B8A8_SINT",
   "SVGA3D_R16G16_TYPELESS",
   "SVGA3D_R16G16_UINT",
   "SVGA3D_R16G16_SINT",
   "SVGA3D_R32_TYPELESS",
   "SVGA3D_D32_FLOAT",
   "SVGA3D_R32_UINT",
   "SVGA3D_R32_SINT",
   "SVGA3D_R24G8_TYPELESS",
   "SVGA3D_D24_UNORM_S8_UINT",
   "SVGA3D_R24_UNORM_X8",
   "SVGA3D_X24_G8_UINT",
   "SVGA3D_R8G8_TYPELESS",
   "SVGA3D_R8G8_UNORM",
   "SVGA3D_R8G8_UINT",
   "SVGA3D_R8G8_SINT",
   "SVGA3D_R16_TYPELESS",
   "SVGA3D_R16_UNORM",
   "SVGA3D_R16_UINT",
   "SVGA3D_R16_SNORM",
   "SVGA3D_R16_SINT",
   "SVGA3D_R8_TYPELESS",
   "SVGA3D_R8_UNORM",
   "SVGA3D_R8_UINT",
   "SVGA3D_R8_SNORM",
   "SVGA3D_R8_SINT",
   "SVGA3D_P8",
   "SVGA3D_R9G9B9E5_SHAREDEXP",
   "SVGA3D_R8G8_B8G8_UNORM",
   "SVGA3D_G8R8_G8B8_UNORM",
   "SVGA3D_BC1_TYPELESS",
   "SVGA3D_BC1_UNORM_SRGB",
   "SVGA3D_BC2_TYPELESS",
   "SVGA3D_BC2_UNORM_SRGB",
   "SVGA3D_BC3_TYPELESS",
   "SVGA3D_BC3_UNORM_SRGB",
   "SVGA3D_BC4_TYPELESS",
   "SVGA3D_ATI1",
   "SVGA3D_BC4_SNORM",
   "SVGA3D_BC5_TYPELESS",
   "SVGA3D_ATI2",
   "SVGA3D_BC5_SNORM",
   "SVGA3D_R10G10B10_XR_BIAS_A2_UNORM",
   "SVGA3D_B8G8R8A8_TYPELESS",
   "SVGA3D_B8G8R8A8_UNORM_SRGB",
   "SVGA3D_B8G8R8X8_TYPELESS",
   "SVGA3D_B8G8R8X8_UNORM_SRGB",
   "SVGA3D_Z_DF16",
   "SVGA3D_Z_DF24",
   "SVGA3D_Z_D24S8_INT",
   "SVGA3D_YV12",
   "SVGA3D_R32G32B32A32_FLOAT",
   "SVGA3D_R16G16B16A16_FLOAT",
   "SVGA3D_R16G16B16A16_UNORM",
   "SVGA3D_R32G32_FLOAT",
   "SVGA3D_R10G10B10A2_UNORM",
   "SVGA3D_R8G8B8A8_SNORM",
   "SVGA3D_R16G16_FLOAT",
   "SVGA3D_R16G16_UNORM",
   "SVGA3D_R16G16_SNORM",
   "SVGA3D_R32_FLOAT",
   "SVGA3D_R8G8_SNORM",
   "SVGA3D_R16_FLOAT",
   "SVGA3D_D16_UNORM",
   "SVGA3D_A8_UNORM",
   "SVGA3D_BC1_UNORM",
   "SVGA3D_BC2_UNORM",
   "SVGA3D_BC3_UNORM",
   "SVGA3D_B5G6R5_UNORM",
   "SVGA3D_B5G5R5A1_UNORM",
   "SVGA3D_B8G8R8A8_UNORM",
   "SVGA3D_B8G8R8X8_UNORM",
   "SVGA3D_BC4_UNORM",
   "SVGA3D_BC5_UNORM",
   "SVGA3D_B4G4R4A4_UNORM",
   "SVGA3D_BC6H_TYPELESS",
   "SVGA3D_BC6H_UF16",
   "SVGA3D_BC6H_SF16",
   "SVGA3D_BC7_TYPELESS",
   "SVGA3D_BC7_UNORM",
   "SVGA3D_BC7_UNORM_SRGB",
   "SVGA3D_AYUV",
   "SVGA3D_R11G11B10_TYPELESS",
};

#undef BLOCK_RG
#undef BLOCK_RGB
#undef BLOCK_RGBA
#undef BLOCK_UNORM
#undef BLOCK_SNORM

// Finds the descriptor by direct indexing, with no search. The result points into the constant
// static table, so it stays valid for the whole run and must not be freed or written. There is no
// failure return: the caller has to pass a format below SVGA3D_FORMAT_MAX. SVGA3D_FORMAT_INVALID
// is accepted as an ordinary index and yields a row with no flags and 0 bytes per block.
const SVGA3dFormatDesc *
SVGA3dSurface_LookupFormat(uint32 format)
{
   // The range has to be established before the index is used, because the next line forms an
   // address from it and the line after that reads through it.
   ASSERT(format < SVGA3D_FORMAT_MAX);
   const SVGA3dFormatDesc *desc = &SVGA3dFormatDescTable[format];
   // Guards the rule that row i describes format i. Swapping the SVGA3D_DXT1 and SVGA3D_DXT2 rows
   // would still compile, but a lookup of either would stop here. It also catches a format added
   // without a row, since the zero-filled entry would hold format 0 instead of its own index.
   ASSERT(desc->format == format);
   return desc;
}

// Common path for the class tests that work by flag mask. Going through the lookup gives each of
// them the same range and row-order checks, so they need no assertion of their own. The tests that
// compare format ids directly do not pass through here.
static inline uint32
FormatFlags(uint32 format)
{
   return SVGA3dSurface_LookupFormat(format)->blockDesc;
}

// True for SVGA3D_NV12 and SVGA3D_YV12, whose samples lie in separate planes. Packed video formats
// such as SVGA3D_YUY2 give FALSE, although they share BLOCK_YUV_VIDEO with the planar ones. The
// distinction matters for size arithmetic: a 4x4 NV12 image is four 2x2 blocks of 6 bytes, 24
// bytes in all, while its row pitch is 2 blocks of 2 bytes, or 4. Pitch times block rows would
// give only 8.
Bool
SVGA3dSurface_IsPlanarFormat(uint32 format)
{
   // Comparing with 0 reduces the masked bit to 0 or 1, so a flag in a high bit position cannot be
   // lost when the value is converted to Bool. The other single-flag tests do the same.
   return (FormatFlags(format) & BLOCK_PLANAR_YUV) != 0;
}

// Decides by format id, not by flag. Both ways agree on the present table, because SVGA3D_BUFFER
// is the only row with BLOCK_BUFFER; a second buffer-like row would need a change here as well.
Bool
SVGA3dSurface_IsBufferFormat(uint32 format)
{
   // No table lookup happens in this function, so the range rule that the flag tests inherit from
   // the lookup has to be stated explicitly.
   ASSERT(format < SVGA3D_FORMAT_MAX);
   return format == SVGA3D_BUFFER;
}

// Covers depth-only and combined depth-stencil formats alike, since every row with BLOCK_STENCIL
// also has BLOCK_DEPTH. Related formats over the same kind of bits are not included:
// SVGA3D_D24_UNORM_S8_UINT gives TRUE, but SVGA3D_R24G8_TYPELESS and SVGA3D_R24_UNORM_X8 give
// FALSE because their rows lack the depth flag.
Bool
SVGA3dSurface_IsDepthFormat(uint32 format)
{
   return (FormatFlags(format) & BLOCK_DEPTH) != 0;
}

// True for formats whose channels are read as plain signed integers. Normalized, depth and stencil
// formats are excluded. This is not the opposite of the UInt test: float and typeless formats fail
// both, so a FALSE from one says nothing about the other.
Bool
SVGA3dSurface_IsSIntFormat(uint32 format)
{
   // The mask names the one bit that must be set together with the bits that must be clear.
   // Channel, color and other flags are left out, so they cannot affect the outcome.
   const uint32 kind = BLOCK_STENCIL | BLOCK_SINT | BLOCK_NORM | BLOCK_DEPTH;
   // Equality is essential here; a test for nonzero would accept any bit of the mask.
   // SVGA3D_R8_SINT reduces to BLOCK_SINT and matches, whereas SVGA3D_R8_SNORM reduces to
   // BLOCK_SINT | BLOCK_NORM and does not.
   return (FormatFlags(format) & kind) == BLOCK_SINT;
}

// Unsigned twin of the test above, with the same exclusions. SVGA3D_X24_G8_UINT passes, because
// its row is described as a green unsigned color channel without stencil or depth flags, while
// SVGA3D_D24_UNORM_S8_UINT fails despite its name.
Bool
SVGA3dSurface_IsUIntFormat(uint32 format)
{
   // Leaving BLOCK_NORM out of this mask would let every UNORM format through, and with it many
   // common color formats, since BLOCK_UNORM contains BLOCK_UINT.
   const uint32 kind = BLOCK_STENCIL | BLOCK_UINT | BLOCK_NORM | BLOCK_DEPTH;
   // For SVGA3D_R8_UINT the masked value is BLOCK_UINT, so the result is TRUE. For SVGA3D_Z_D16 it
   // is BLOCK_UINT | BLOCK_NORM | BLOCK_DEPTH, so the result is FALSE.
   return (FormatFlags(format) & kind) == BLOCK_UINT;
}

// Typeless formats fix the bit layout but not how the bits are interpreted. The class overlaps
// with the compressed one: SVGA3D_BC1_TYPELESS satisfies both tests, so callers must not treat the
// two as alternatives.
Bool
SVGA3dSurface_IsTypelessFormat(uint32 format)
{
   return (FormatFlags(format) & BLOCK_TYPELESS) != 0;
}

// True for the DXT, ATI and BC rows, all of which use 4x4 blocks; an 8x8 SVGA3D_BC1_UNORM image is
// 2x2 blocks of 8 bytes, 32 bytes in all. FALSE does not imply one texel per block: SVGA3D_UYVY
// packs 2x1 texels and SVGA3D_NV12 2x2, so size code must still use the block dimensions from the
// descriptor.
Bool
SVGA3dSurface_IsCompressedFormat(uint32 format)
{
   return (FormatFlags(format) & BLOCK_COMPRESSED) != 0;
}

// Gives the size of one index when the format can serve as an index format, and 0 otherwise, so it
// doubles as a validity test. Callers must check for 0 before dividing a buffer size by the
// result. With SVGA3D_R16_UINT, 6 indices take 6 * 2 = 12 bytes. Unlike the flag tests it asserts
// nothing about the range.
uint32
SVGA3dSurface_BytesPerIndex(uint32 format)
{
   switch (format) {
   // Only these exact unsigned single-channel ids count. Texel size is not enough: SVGA3D_R32_SINT
   // and SVGA3D_R32_TYPELESS also take 4 bytes, yet they fall through to 0. The values returned
   // equal the bytes per block in the matching table rows.
   case SVGA3D_R32_UINT:
      return 4;
   case SVGA3D_R16_UINT:
      return 2;
   case SVGA3D_R8_UINT:
      return 1;
   default:
      // Values at or beyond SVGA3D_FORMAT_MAX end here too, so an unchecked number yields 0
      // instead of an out-of-range table read.
      return 0;
   }
}

// An explicit list of accepted ids, because no flag in the table marks this class. Matching is by
// id and not by layout: SVGA3D_B5G6R5_UNORM has the same depths and offsets as SVGA3D_R5G6B5 but
// is not listed and gives FALSE, as do the SRGB variants. A new format is therefore rejected until
// it is added here.
Bool
SVGA3dSurface_IsScreenTargetFormat(uint32 format)
{
   switch (format) {
   case SVGA3D_X8R8G8B8:
   case SVGA3D_A8R8G8B8:
   case SVGA3D_R5G6B5:
   case SVGA3D_X1R5G5B5:
   case SVGA3D_A1R5G5B5:
   // This row has no flags at all in the table, so a rule built on BLOCK_COLOR or the channel bits
   // would miss it.
   case SVGA3D_P8:
   case SVGA3D_R8G8B8A8_UNORM:
   case SVGA3D_B8G8R8A8_UNORM:
   case SVGA3D_B8G8R8X8_UNORM:
      return TRUE;
   // Everything unlisted is refused, including numbers outside the format range, so this test may
   // be called before the format has been validated.
   default:
      return FALSE;
   }
}

// Returns a printable name for any 32-bit value, which makes it usable in messages about formats
// that have just failed validation. The strings are static, so the caller must not free them.
const char *
SVGA3dUtil_FormatName(uint32 format)
{
   // Handled by a branch and not by an assertion, since bad values are expected input here. The
   // argument is unsigned, so a negative number converted to uint32 becomes very large and is
   // caught by this one comparison.
   if (format >= SVGA3D_FORMAT_MAX) {
      // This text does not occur in the name table, which keeps an out-of-range number
      // distinguishable from format 0, printed as SVGA3D_FORMAT_INVALID.
      return "SVGA3D_FORMAT_UNKNOWN";
   }
   return SVGA3dFormatNameTable[format];
}

// Tests membership in a bitmap with one bit per format, 64 formats to a word. It must use the same
// word and bit mapping as SVGA3dFormatSet_Set, or the two would disagree about which bit belongs
// to which format.
Bool
SVGA3dFormatSet_Contains(const SVGA3dFormatSet *set, uint32 format)
{
   ASSERT(set != NULL);
   ASSERT(format < SVGA3D_FORMAT_MAX);
   // The quotient picks the word and the remainder the bit: format 152 (SVGA3D_AYUV) is bit 24 of
   // words[2], since 152 = 2 * 64 + 24. The shift brings that bit to position 0, and the & 1 drops
   // the bits of higher-numbered formats, leaving 0 or 1.
   return (set->words[format / 64] >> (format % 64)) & 1;
}

// Adds or removes one format and leaves the other members as they were. Because it modifies the
// existing word, the set must be initialized before the first call. Repeating a call with the same
// arguments changes nothing. The update is a plain read-modify-write, so threads sharing a set
// need their own locking.
void
SVGA3dFormatSet_Set(SVGA3dFormatSet *set, uint32 format, Bool on)
{
   ASSERT(set != NULL);
   // The format also determines the array index, so a value beyond the range could write outside
   // the set, not merely give a wrong answer.
   ASSERT(format < SVGA3D_FORMAT_MAX);
   // The cast must come before the shift. A plain 1 is normally a 32-bit int, and shifting it by
   // 32 or more is undefined; format 37 (SVGA3D_BUFFER) already needs bit 37.
   uint64 bit = (uint64)1 << (format % 64);
   // Any nonzero value of on adds the format, not just TRUE.
   if (on) {
      set->words[format / 64] |= bit;
   } else {
      // The complement has every bit set except the chosen one, so the AND clears that format and
      // keeps the other 63 in the word. Removing a format that is not in the set has no effect.
      set->words[format / 64] &= ~bit;
   }
}
