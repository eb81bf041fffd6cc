/*
 * SVGA3D surface formats and the format descriptor.
 *
 * Every surface, view and pixel operation names its format by one of the ids
 * below (0 is the invalid format). SVGA3dFormatDescTable holds one
 * SVGA3dFormatDesc per id, indexed by id; it and the lookups over it are
 * declared in public/svga3d_util.h.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>

typedef enum SVGA3dSurfaceFormat {
   SVGA3D_FORMAT_INVALID = 0,
   SVGA3D_X8R8G8B8 = 1,
   SVGA3D_A8R8G8B8 = 2,
   SVGA3D_R5G6B5 = 3,
   SVGA3D_X1R5G5B5 = 4,
   SVGA3D_A1R5G5B5 = 5,
   SVGA3D_A4R4G4B4 = 6,
   SVGA3D_Z_D32 = 7,
   SVGA3D_Z_D16 = 8,
   SVGA3D_Z_D24S8 = 9,
   SVGA3D_Z_D15S1 = 10,
   SVGA3D_LUMINANCE8 = 11,
   SVGA3D_LUMINANCE4_ALPHA4 = 12,
   SVGA3D_LUMINANCE16 = 13,
   SVGA3D_LUMINANCE8_ALPHA8 = 14,
   SVGA3D_DXT1 = 15,
   SVGA3D_DXT2 = 16,
   SVGA3D_DXT3 = 17,
   SVGA3D_DXT4 = 18,
   SVGA3D_DXT5 = 19,
   SVGA3D_BUMPU8V8 = 20,
   SVGA3D_BUMPL6V5U5 = 21,
   SVGA3D_BUMPX8L8V8U8 = 22,
   SVGA3D_FORMAT_DEAD1 = 23,
   SVGA3D_ARGB_S10E5 = 24,
   SVGA3D_ARGB_S23E8 = 25,
   SVGA3D_A2R10G10B10 = 26,
   SVGA3D_V8U8 = 27,
   SVGA3D_Q8W8V8U8 = 28,
   SVGA3D_CxV8U8 = 29,
   SVGA3D_X8L8V8U8 = 30,
   SVGA3D_A2W10V10U10 = 31,
   SVGA3D_ALPHA8 = 32,
   SVGA3D_R_S10E5 = 33,
   SVGA3D_R_S23E8 = 34,
   SVGA3D_RG_S10E5 = 35,
   SVGA3D_RG_S23E8 = 36,
   SVGA3D_BUFFER = 37,
   SVGA3D_Z_D24X8 = 38,
   SVGA3D_V16U16 = 39,
   SVGA3D_G16R16 = 40,
   SVGA3D_A16B16G16R16 = 41,
   SVGA3D_UYVY = 42,
   SVGA3D_YUY2 = 43,
   SVGA3D_NV12 = 44,
   SVGA3D_FORMAT_DEAD2 = 45,
   SVGA3D_R32G32B32A32_TYPELESS = 46,
   SVGA3D_R32G32B32A32_UINT = 47,
   SVGA3D_R32G32B32A32_SINT = 48,
   SVGA3D_R32G32B32_TYPELESS = 49,
   SVGA3D_R32G32B32_FLOAT = 50,
   SVGA3D_R32G32B32_UINT = 51,
   SVGA3D_R32G32B32_SINT = 52,
   SVGA3D_R16G16B16A16_TYPELESS = 53,
   SVGA3D_R16G16B16A16_UINT = 54,
   SVGA3D_R16G16B16A16_SNORM = 55,
   SVGA3D_R16G16B16A16_SINT = 56,
   SVGA3D_R32G32_TYPELESS = 57,
   SVGA3D_R32G32_UINT = 58,
   SVGA3D_R32G32_SINT = 59,
   SVGA3D_R32G8X24_TYPELESS = 60,
   SVGA3D_D32_FLOAT_S8X24_UINT = 61,
   SVGA3D_R32_FLOAT_X8X24 = 62,
   SVGA3D_X32_G8X24_UINT = 63,
   SVGA3D_R10G10B10A2_TYPELESS = 64,
   SVGA3D_R10G10B10A2_UINT = 65,
   SVGA3D_R11G11B10_FLOAT = 66,
   SVGA3D_R8G8B8A8_TYPELESS = 67,
   SVGA3D_R8G8B8A8_UNORM = 68,
   SVGA3D_R8G8B8A8_UNORM_SRGB = 69,
   SVGA3D_R8G8B8A8_UINT = 70,
   SVGA3D_R8G8B8A8_SINT = 71,
   SVGA3D_R16G16_TYPELESS = 72,
   SVGA3D_R16G16_UINT = 73,
   SVGA3D_R16G16_SINT = 74,
   SVGA3D_R32_TYPELESS = 75,
   SVGA3D_D32_FLOAT = 76,
   SVGA3D_R32_UINT = 77,
   SVGA3D_R32_SINT = 78,
   SVGA3D_R24G8_TYPELESS = 79,
   SVGA3D_D24_UNORM_S8_UINT = 80,
   SVGA3D_R24_UNORM_X8 = 81,
   SVGA3D_X24_G8_UINT = 82,
   SVGA3D_R8G8_TYPELESS = 83,
   SVGA3D_R8G8_UNORM = 84,
   SVGA3D_R8G8_UINT = 85,
   SVGA3D_R8G8_SINT = 86,
   SVGA3D_R16_TYPELESS = 87,
   SVGA3D_R16_UNORM = 88,
   SVGA3D_R16_UINT = 89,
   SVGA3D_R16_SNORM = 90,
   SVGA3D_R16_SINT = 91,
   SVGA3D_R8_TYPELESS = 92,
   SVGA3D_R8_UNORM = 93,
   SVGA3D_R8_UINT = 94,
   SVGA3D_R8_SNORM = 95,
   SVGA3D_R8_SINT = 96,
   SVGA3D_P8 = 97,
   SVGA3D_R9G9B9E5_SHAREDEXP = 98,
   SVGA3D_R8G8_B8G8_UNORM = 99,
   SVGA3D_G8R8_G8B8_UNORM = 100,
   SVGA3D_BC1_TYPELESS = 101,
   SVGA3D_BC1_UNORM_SRGB = 102,
   SVGA3D_BC2_TYPELESS = 103,
   SVGA3D_BC2_UNORM_SRGB = 104,
   SVGA3D_BC3_TYPELESS = 105,
   SVGA3D_BC3_UNORM_SRGB = 106,
   SVGA3D_BC4_TYPELESS = 107,
   SVGA3D_ATI1 = 108,
   SVGA3D_BC4_SNORM = 109,
   SVGA3D_BC5_TYPELESS = 110,
   SVGA3D_ATI2 = 111,
   SVGA3D_BC5_SNORM = 112,
   SVGA3D_R10G10B10_XR_BIAS_A2_UNORM = 113,
   SVGA3D_B8G8R8A8_TYPELESS = 114,
   SVGA3D_B8G8R8A8_UNORM_SRGB = 115,
   SVGA3D_B8G8R8X8_TYPELESS = 116,
   SVGA3D_B8G8R8X8_UNORM_SRGB = 117,
   SVGA3D_Z_DF16 = 118,
   SVGA3D_Z_DF24 = 119,
   SVGA3D_Z_D24S8_INT = 120,
   SVGA3D_YV12 = 121,
   SVGA3D_R32G32B32A32_FLOAT = 122,
   SVGA3D_R16G16B16A16_FLOAT = 123,
   SVGA3D_R16G16B16A16_UNORM = 124,
   SVGA3D_R32G32_FLOAT = 125,
   SVGA3D_R10G10B10A2_UNORM = 126,
   SVGA3D_R8G8B8A8_SNORM = 127,
   SVGA3D_R16G16_FLOAT = 128,
   SVGA3D_R16G16_UNORM = 129,
   SVGA3D_R16G16_SNORM = 130,
   SVGA3D_R32_FLOAT = 131,
   SVGA3D_R8G8_SNORM = 132,
   SVGA3D_R16_FLOAT = 133,
   SVGA3D_D16_UNORM = 134,
   SVGA3D_A8_UNORM = 135,
   SVGA3D_BC1_UNORM = 136,
   SVGA3D_BC2_UNORM = 137,
   SVGA3D_BC3_UNORM = 138,
   SVGA3D_B5G6R5_UNORM = 139,
   SVGA3D_B5G5R5A1_UNORM = 140,
   SVGA3D_B8G8R8A8_UNORM = 141,
   SVGA3D_B8G8R8X8_UNORM = 142,
   SVGA3D_BC4_UNORM = 143,
   SVGA3D_BC5_UNORM = 144,
   SVGA3D_B4G4R4A4_UNORM = 145,
   SVGA3D_BC6H_TYPELESS = 146,
   SVGA3D_BC6H_UF16 = 147,
   SVGA3D_BC6H_SF16 = 148,
   SVGA3D_BC7_TYPELESS = 149,
   SVGA3D_BC7_UNORM = 150,
   SVGA3D_BC7_UNORM_SRGB = 151,
   SVGA3D_AYUV = 152,
   SVGA3D_R11G11B10_TYPELESS = 153,
   SVGA3D_FORMAT_MAX = 154,
} SVGA3dSurfaceFormat;

/*
 * Bits of SVGA3dFormatDesc.blockDesc. Channel slots are reused by kind:
 * luminance sits in the red slot; bump formats keep U in red, V in green,
 * W or L in blue and Q in alpha; depth formats keep depth in red and stencil
 * in green. Unsigned normalised formats carry BLOCK_UINT | BLOCK_NORM,
 * signed normalised ones BLOCK_SINT | BLOCK_NORM. Bits 10 and 31 are unused.
 */
enum : uint32 {
   BLOCK_BLUE         = 1u << 0,  /* also W of bump, L of luminance-bump */
   BLOCK_GREEN        = 1u << 1,  /* also V */
   BLOCK_RED          = 1u << 2,  /* also U, luminance */
   BLOCK_ALPHA        = 1u << 3,  /* also Q */
   BLOCK_BUFFER       = 1u << 4,
   BLOCK_COMPRESSED   = 1u << 5,
   BLOCK_FLOAT        = 1u << 6,
   BLOCK_PLANAR_YUV   = 1u << 7,
   BLOCK_TWO_PLANES   = 1u << 8,  /* interleaved chroma plane */
   BLOCK_THREE_PLANES = 1u << 9,  /* two chroma planes */
   BLOCK_STENCIL      = 1u << 11,
   BLOCK_TYPELESS     = 1u << 12,
   BLOCK_SINT         = 1u << 13,
   BLOCK_UINT         = 1u << 14,
   BLOCK_NORM         = 1u << 15,
   BLOCK_SRGB         = 1u << 16,
   BLOCK_SHARED_EXP   = 1u << 17,
   BLOCK_COLOR        = 1u << 18,
   BLOCK_DEPTH        = 1u << 19,
   BLOCK_BUMP         = 1u << 20,
   BLOCK_YUV_VIDEO    = 1u << 21,
   BLOCK_MIXED        = 1u << 22, /* channels of mixed signedness */
   BLOCK_CX           = 1u << 23,
   BLOCK_BC1          = 1u << 24, /* BC1 and DXT1 */
   BLOCK_BC2          = 1u << 25, /* BC2, DXT2 and DXT3 */
   BLOCK_BC3          = 1u << 26, /* BC3, DXT4 and DXT5 */
   BLOCK_BC4          = 1u << 27, /* BC4 and ATI1 */
   BLOCK_BC5          = 1u << 28, /* BC5 and ATI2 */
   BLOCK_BC6H         = 1u << 29,
   BLOCK_BC7          = 1u << 30,

   /* Selects the block-compression family; families never share bits. */
   BLOCK_BC_MASK      = 0x7f000000u,
};

/* Channel order of bitDepth and bitOffset. */
enum {
   SVGA3D_CHANNEL_BLUE  = 0,
   SVGA3D_CHANNEL_GREEN = 1,
   SVGA3D_CHANNEL_RED   = 2,
   SVGA3D_CHANNEL_ALPHA = 3,
};

/*
 * One row of the format table. A block is the unit of storage: 1x1x1 for
 * ordinary formats, 4x4x1 for block-compressed ones, 2x1x1 for packed 4:2:2
 * video and the two-pixel packed formats, 2x2x1 for planar 4:2:0 video.
 * For the planar formats bytesPerBlock counts all planes together and
 * pitchBytesPerBlock is what one block adds to the luma row pitch; planar
 * formats describe their whole block as one 48-bit red channel.
 */
typedef struct SVGA3dFormatDesc {
   uint32 format;             /* always the row's index */
   uint32 blockDesc;          /* BLOCK_* bits */
   uint32 blockWidth;
   uint32 blockHeight;
   uint32 blockDepth;
   uint32 bytesPerBlock;
   uint32 pitchBytesPerBlock;
   uint8 bitDepth[4];         /* bits per channel, SVGA3D_CHANNEL_* order; 0 absent */
   uint8 bitOffset[4];        /* bit position of each channel in the block */
} SVGA3dFormatDesc;

static_assert(sizeof(SVGA3dFormatDesc) == 36);
static_assert(offsetof(SVGA3dFormatDesc, blockDesc) == 4);
static_assert(offsetof(SVGA3dFormatDesc, blockWidth) == 8);
static_assert(offsetof(SVGA3dFormatDesc, blockDepth) == 16);
static_assert(offsetof(SVGA3dFormatDesc, bytesPerBlock) == 20);
static_assert(offsetof(SVGA3dFormatDesc, pitchBytesPerBlock) == 24);
static_assert(offsetof(SVGA3dFormatDesc, bitDepth) == 28);
static_assert(offsetof(SVGA3dFormatDesc, bitOffset) == 32);

/* A set of formats: bit (id % 64) of word (id / 64). */
typedef struct SVGA3dFormatSet {
   uint64 words[3];
} SVGA3dFormatSet;

static_assert(SVGA3D_FORMAT_MAX <= sizeof(SVGA3dFormatSet) * 8);
