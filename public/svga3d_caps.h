/*
 * SVGA3D device capabilities.
 *
 * The virtual GPU promises the guest 262 numbered capabilities: limits,
 * booleans, bit masks and per-format support words. SVGA3dDevCaps is the
 * decoded record of one such set; every capability has a compare rule
 * (does "have" provide what "want" asks for?) and a merge rule (what both
 * provide). SVGA3dDevCapsSummary carries a whole set in 44 bytes as a
 * compatibility level plus the values the levels do not fix; the level
 * table and the clamp operations are declared at the end.
 *
 * Everything here is a pure function over constant tables. A capability
 * index above 261, a flag bit above 31 and a format id outside 1..153 given
 * to SVGA3dDevCaps_FormatToDXCap end in VERIFY, since indexes reach these
 * tables from the host's capability records.
 */
#pragma once

#include "base/bitvector.h"
#include "base/vm_basic_types.h"

#include <bit>
#include <cstddef>

/* Gives 262 capability numbers three matching forms: an enum of indexes, a typed record with one
   field per index, and a 44-byte packed summary. Values travel between the forms as u32 words,
   floats as their raw bits, so the getters, setters, compare and merge rules and the level table
   can share one value type. A record is zeroed, filled by SVGA3dDevCaps_SetCap or
   SVGA3dDevCaps_SetFromArray, and then compared or merged by the rules in the attribute table.
   Packing replaces 241 capabilities with two level numbers; expanding rebuilds those from the
   level table and takes the other 21 from fields of the summary. */
#define SVGA3D_DEVCAP_COUNT 262u
/* Lies far above the last index, 261, so it cannot collide with a real capability. Test for it
   before passing a lookup result on: as an index it fails the range check and ends in VERIFY. */
#define SVGA3D_DEVCAP_NONE 0xffffffffu

/* Buffer size that SVGA3dDevCaps_FormatValue writes into. */
#define SVGA3D_DEVCAP_VALUE_TEXT 1024

/* Highest compatibility level; level 11 has the values of level 10. */
#define SVGA3D_DEVCAP_LEVEL_MAX 11u

/* Capability indexes. */
typedef enum SVGA3dDevCapIndex {
   /* The numbers are spelled out because they are data, not just labels: they select rows of
      SVGA3dDevCapAttrTable, positions in the array given to SVGA3dDevCaps_SetFromArray and bits in
      the index sets. Inserting a value in the middle or renumbering one would shift the meaning of
      all three. */
   SVGA3D_DEVCAP_3D = 0,
   SVGA3D_DEVCAP_MAX_LIGHTS = 1,
   SVGA3D_DEVCAP_MAX_TEXTURES = 2,
   SVGA3D_DEVCAP_MAX_CLIP_PLANES = 3,
   SVGA3D_DEVCAP_VERTEX_SHADER_VERSION = 4,
   SVGA3D_DEVCAP_VERTEX_SHADER = 5,
   SVGA3D_DEVCAP_FRAGMENT_SHADER_VERSION = 6,
   SVGA3D_DEVCAP_FRAGMENT_SHADER = 7,
   SVGA3D_DEVCAP_MAX_RENDER_TARGETS = 8,
   SVGA3D_DEVCAP_S23E8_TEXTURES = 9,
   SVGA3D_DEVCAP_S10E5_TEXTURES = 10,
   SVGA3D_DEVCAP_MAX_FIXED_VERTEXBLEND = 11,
   SVGA3D_DEVCAP_D16_BUFFER_FORMAT = 12,
   SVGA3D_DEVCAP_D24S8_BUFFER_FORMAT = 13,
   SVGA3D_DEVCAP_D24X8_BUFFER_FORMAT = 14,
   SVGA3D_DEVCAP_QUERY_TYPES = 15,
   SVGA3D_DEVCAP_TEXTURE_GRADIENT_SAMPLING = 16,
   /* One of three float capabilities, with 89 and 90. Its u32 form is the bit pattern, so a size
      of 1.0 travels as 0x3f800000 and must not be read as a count. */
   SVGA3D_DEVCAP_MAX_POINT_SIZE = 17,
   SVGA3D_DEVCAP_MAX_SHADER_TEXTURES = 18,
   /* Width, height (20), repeat (22) and aspect ratio (23) are separate here but share the single
      maxTextureSize of the summary. Index 21, in the middle of the run, has a summary field of its
      own. */
   SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH = 19,
   SVGA3D_DEVCAP_MAX_TEXTURE_HEIGHT = 20,
   SVGA3D_DEVCAP_MAX_VOLUME_EXTENT = 21,
   SVGA3D_DEVCAP_MAX_TEXTURE_REPEAT = 22,
   SVGA3D_DEVCAP_MAX_TEXTURE_ASPECT_RATIO = 23,
   SVGA3D_DEVCAP_MAX_TEXTURE_ANISOTROPY = 24,
   SVGA3D_DEVCAP_MAX_PRIMITIVE_COUNT = 25,
   SVGA3D_DEVCAP_MAX_VERTEX_INDEX = 26,
   SVGA3D_DEVCAP_MAX_VERTEX_SHADER_INSTRUCTIONS = 27,
   SVGA3D_DEVCAP_MAX_FRAGMENT_SHADER_INSTRUCTIONS = 28,
   SVGA3D_DEVCAP_MAX_VERTEX_SHADER_TEMPS = 29,
   SVGA3D_DEVCAP_MAX_FRAGMENT_SHADER_TEMPS = 30,
   SVGA3D_DEVCAP_TEXTURE_OPS = 31,
   /* Start of the legacy format words. They are not one contiguous range: 32 to 61 is followed by
      65 to 69, 75, 79 to 83 and 91, with limits and unused numbers between them. A range test from
      32 to 91 would therefore take in indexes such as 63 and 77 that are not format words. */
   SVGA3D_DEVCAP_SURFACEFMT_X8R8G8B8 = 32,
   SVGA3D_DEVCAP_SURFACEFMT_A8R8G8B8 = 33,
   SVGA3D_DEVCAP_SURFACEFMT_A2R10G10B10 = 34,
   SVGA3D_DEVCAP_SURFACEFMT_X1R5G5B5 = 35,
   SVGA3D_DEVCAP_SURFACEFMT_A1R5G5B5 = 36,
   SVGA3D_DEVCAP_SURFACEFMT_A4R4G4B4 = 37,
   SVGA3D_DEVCAP_SURFACEFMT_R5G6B5 = 38,
   SVGA3D_DEVCAP_SURFACEFMT_LUMINANCE16 = 39,
   SVGA3D_DEVCAP_SURFACEFMT_LUMINANCE8_ALPHA8 = 40,
   SVGA3D_DEVCAP_SURFACEFMT_ALPHA8 = 41,
   SVGA3D_DEVCAP_SURFACEFMT_LUMINANCE8 = 42,
   SVGA3D_DEVCAP_SURFACEFMT_Z_D16 = 43,
   SVGA3D_DEVCAP_SURFACEFMT_Z_D24S8 = 44,
   SVGA3D_DEVCAP_SURFACEFMT_Z_D24X8 = 45,
   SVGA3D_DEVCAP_SURFACEFMT_DXT1 = 46,
   SVGA3D_DEVCAP_SURFACEFMT_DXT2 = 47,
   SVGA3D_DEVCAP_SURFACEFMT_DXT3 = 48,
   SVGA3D_DEVCAP_SURFACEFMT_DXT4 = 49,
   SVGA3D_DEVCAP_SURFACEFMT_DXT5 = 50,
   SVGA3D_DEVCAP_SURFACEFMT_BUMPX8L8V8U8 = 51,
   SVGA3D_DEVCAP_SURFACEFMT_A2W10V10U10 = 52,
   SVGA3D_DEVCAP_SURFACEFMT_BUMPU8V8 = 53,
   SVGA3D_DEVCAP_SURFACEFMT_Q8W8V8U8 = 54,
   SVGA3D_DEVCAP_SURFACEFMT_CxV8U8 = 55,
   SVGA3D_DEVCAP_SURFACEFMT_R_S10E5 = 56,
   SVGA3D_DEVCAP_SURFACEFMT_R_S23E8 = 57,
   SVGA3D_DEVCAP_SURFACEFMT_RG_S10E5 = 58,
   SVGA3D_DEVCAP_SURFACEFMT_RG_S23E8 = 59,
   SVGA3D_DEVCAP_SURFACEFMT_ARGB_S10E5 = 60,
   SVGA3D_DEVCAP_SURFACEFMT_ARGB_S23E8 = 61,
   /* Keeps the number 62 occupied so that later indexes hold their places. Like the DEAD entries
      it still has a u32 field in the record and a row in the attribute table, so loops over 0 to
      261 need no special case for it. */
   SVGA3D_DEVCAP_MISSING62 = 62,
   SVGA3D_DEVCAP_MAX_VERTEX_SHADER_TEXTURES = 63,
   SVGA3D_DEVCAP_MAX_SIMULTANEOUS_RENDER_TARGETS = 64,
   SVGA3D_DEVCAP_SURFACEFMT_V16U16 = 65,
   SVGA3D_DEVCAP_SURFACEFMT_G16R16 = 66,
   SVGA3D_DEVCAP_SURFACEFMT_A16B16G16R16 = 67,
   SVGA3D_DEVCAP_SURFACEFMT_UYVY = 68,
   SVGA3D_DEVCAP_SURFACEFMT_YUY2 = 69,
   /* The digits in the DEAD names do not follow the index order: 72 is DEAD7 and 73 is DEAD6,
      while DEAD1 is 84. Use the enum value, not the digit, to find the slot. */
   SVGA3D_DEVCAP_DEAD4 = 70,
   SVGA3D_DEVCAP_DEAD5 = 71,
   SVGA3D_DEVCAP_DEAD7 = 72,
   SVGA3D_DEVCAP_DEAD6 = 73,
   /* Held as a u32 in the record although the name reads like a yes or no, so storing a value does
      not reduce it to 0 or 1 as it does for the boolean capabilities. */
   SVGA3D_DEVCAP_AUTOGENMIPMAPS = 74,
   SVGA3D_DEVCAP_SURFACEFMT_NV12 = 75,
   SVGA3D_DEVCAP_DEAD10 = 76,
   SVGA3D_DEVCAP_MAX_CONTEXT_IDS = 77,
   SVGA3D_DEVCAP_MAX_SURFACE_IDS = 78,
   SVGA3D_DEVCAP_SURFACEFMT_Z_DF16 = 79,
   SVGA3D_DEVCAP_SURFACEFMT_Z_DF24 = 80,
   SVGA3D_DEVCAP_SURFACEFMT_Z_D24S8_INT = 81,
   SVGA3D_DEVCAP_SURFACEFMT_ATI1 = 82,
   SVGA3D_DEVCAP_SURFACEFMT_ATI2 = 83,
   SVGA3D_DEVCAP_DEAD1 = 84,
   SVGA3D_DEVCAP_DEAD8 = 85,
   SVGA3D_DEVCAP_DEAD9 = 86,
   SVGA3D_DEVCAP_LINE_AA = 87,
   SVGA3D_DEVCAP_LINE_STIPPLE = 88,
   SVGA3D_DEVCAP_MAX_LINE_WIDTH = 89,
   SVGA3D_DEVCAP_MAX_AA_LINE_WIDTH = 90,
   SVGA3D_DEVCAP_SURFACEFMT_YV12 = 91,
   SVGA3D_DEVCAP_DEAD3 = 92,
   SVGA3D_DEVCAP_TS_COLOR_KEY = 93,
   SVGA3D_DEVCAP_DEAD2 = 94,
   /* Also a u32 field, unlike 99 a few lines below, which is a boolean. Code that picks its
      handling by kind has to take the kind from SVGA3D_DEVCAPS_FIELDS, not from how the name
      sounds. */
   SVGA3D_DEVCAP_DXCONTEXT = 95,
   SVGA3D_DEVCAP_DEAD11 = 96,
   SVGA3D_DEVCAP_DX_MAX_VERTEXBUFFERS = 97,
   SVGA3D_DEVCAP_DX_MAX_CONSTANT_BUFFERS = 98,
   SVGA3D_DEVCAP_DX_PROVOKING_VERTEX = 99,
   /* Start of the DX format words, which run from here to 243 and resume at 251 to 256, 150 in
      all. One format can have both a legacy and a DX word: X8R8G8B8 has 32 and 100. The two words
      use different bit layouts, so a value must not be copied from one to the other. */
   SVGA3D_DEVCAP_DXFMT_X8R8G8B8 = 100,
   SVGA3D_DEVCAP_DXFMT_A8R8G8B8 = 101,
   SVGA3D_DEVCAP_DXFMT_R5G6B5 = 102,
   SVGA3D_DEVCAP_DXFMT_X1R5G5B5 = 103,
   SVGA3D_DEVCAP_DXFMT_A1R5G5B5 = 104,
   SVGA3D_DEVCAP_DXFMT_A4R4G4B4 = 105,
   SVGA3D_DEVCAP_DXFMT_Z_D32 = 106,
   SVGA3D_DEVCAP_DXFMT_Z_D16 = 107,
   SVGA3D_DEVCAP_DXFMT_Z_D24S8 = 108,
   SVGA3D_DEVCAP_DXFMT_Z_D15S1 = 109,
   SVGA3D_DEVCAP_DXFMT_LUMINANCE8 = 110,
   SVGA3D_DEVCAP_DXFMT_LUMINANCE4_ALPHA4 = 111,
   SVGA3D_DEVCAP_DXFMT_LUMINANCE16 = 112,
   SVGA3D_DEVCAP_DXFMT_LUMINANCE8_ALPHA8 = 113,
   SVGA3D_DEVCAP_DXFMT_DXT1 = 114,
   SVGA3D_DEVCAP_DXFMT_DXT2 = 115,
   SVGA3D_DEVCAP_DXFMT_DXT3 = 116,
   SVGA3D_DEVCAP_DXFMT_DXT4 = 117,
   SVGA3D_DEVCAP_DXFMT_DXT5 = 118,
   SVGA3D_DEVCAP_DXFMT_BUMPU8V8 = 119,
   SVGA3D_DEVCAP_DXFMT_BUMPL6V5U5 = 120,
   SVGA3D_DEVCAP_DXFMT_BUMPX8L8V8U8 = 121,
   /* A placeholder inside the DX run, as is 144. Both count as DXFMT entries by name and position,
      and removing either would move the numbers that follow. */
   SVGA3D_DEVCAP_DXFMT_FORMAT_DEAD1 = 122,
   SVGA3D_DEVCAP_DXFMT_ARGB_S10E5 = 123,
   SVGA3D_DEVCAP_DXFMT_ARGB_S23E8 = 124,
   SVGA3D_DEVCAP_DXFMT_A2R10G10B10 = 125,
   SVGA3D_DEVCAP_DXFMT_V8U8 = 126,
   SVGA3D_DEVCAP_DXFMT_Q8W8V8U8 = 127,
   SVGA3D_DEVCAP_DXFMT_CxV8U8 = 128,
   SVGA3D_DEVCAP_DXFMT_X8L8V8U8 = 129,
   SVGA3D_DEVCAP_DXFMT_A2W10V10U10 = 130,
   SVGA3D_DEVCAP_DXFMT_ALPHA8 = 131,
   SVGA3D_DEVCAP_DXFMT_R_S10E5 = 132,
   SVGA3D_DEVCAP_DXFMT_R_S23E8 = 133,
   SVGA3D_DEVCAP_DXFMT_RG_S10E5 = 134,
   SVGA3D_DEVCAP_DXFMT_RG_S23E8 = 135,
   SVGA3D_DEVCAP_DXFMT_BUFFER = 136,
   SVGA3D_DEVCAP_DXFMT_Z_D24X8 = 137,
   SVGA3D_DEVCAP_DXFMT_V16U16 = 138,
   SVGA3D_DEVCAP_DXFMT_G16R16 = 139,
   SVGA3D_DEVCAP_DXFMT_A16B16G16R16 = 140,
   SVGA3D_DEVCAP_DXFMT_UYVY = 141,
   SVGA3D_DEVCAP_DXFMT_YUY2 = 142,
   SVGA3D_DEVCAP_DXFMT_NV12 = 143,
   SVGA3D_DEVCAP_DXFMT_FORMAT_DEAD2 = 144,
   SVGA3D_DEVCAP_DXFMT_R32G32B32A32_TYPELESS = 145,
   SVGA3D_DEVCAP_DXFMT_R32G32B32A32_UINT = 146,
   SVGA3D_DEVCAP_DXFMT_R32G32B32A32_SINT = 147,
   SVGA3D_DEVCAP_DXFMT_R32G32B32_TYPELESS = 148,
   SVGA3D_DEVCAP_DXFMT_R32G32B32_FLOAT = 149,
   SVGA3D_DEVCAP_DXFMT_R32G32B32_UINT = 150,
   SVGA3D_DEVCAP_DXFMT_R32G32B32_SINT = 151,
   SVGA3D_DEVCAP_DXFMT_R16G16B16A16_TYPELESS = 152,
   SVGA3D_DEVCAP_DXFMT_R16G16B16A16_UINT = 153,
   SVGA3D_DEVCAP_DXFMT_R16G16B16A16_SNORM = 154,
   SVGA3D_DEVCAP_DXFMT_R16G16B16A16_SINT = 155,
   SVGA3D_DEVCAP_DXFMT_R32G32_TYPELESS = 156,
   SVGA3D_DEVCAP_DXFMT_R32G32_UINT = 157,
   SVGA3D_DEVCAP_DXFMT_R32G32_SINT = 158,
   SVGA3D_DEVCAP_DXFMT_R32G8X24_TYPELESS = 159,
   SVGA3D_DEVCAP_DXFMT_D32_FLOAT_S8X24_UINT = 160,
   SVGA3D_DEVCAP_DXFMT_R32_FLOAT_X8X24 = 161,
   SVGA3D_DEVCAP_DXFMT_X32_G8X24_UINT = 162,
   SVGA3D_DEVCAP_DXFMT_R10G10B10A2_TYPELESS = 163,
   SVGA3D_DEVCAP_DXFMT_R10G10B10A2_UINT = 164,
   SVGA3D_DEVCAP_DXFMT_R11G11B10_FLOAT = 165,
   SVGA3D_DEVCAP_DXFMT_R8G8B8A8_TYPELESS = 166,
   SVGA3D_DEVCAP_DXFMT_R8G8B8A8_UNORM = 167,
   SVGA3D_DEVCAP_DXFMT_R8G8B8A8_UNORM_SRGB = 168,
   SVGA3D_DEVCAP_DXFMT_R8G8B8A8_UINT = 169,
   SVGA3D_DEVCAP_DXFMT_R8G8B8A8_SINT = 170,
   SVGA3D_DEVCAP_DXFMT_R16G16_TYPELESS = 171,
   SVGA3D_DEVCAP_DXFMT_R16G16_UINT = 172,
   SVGA3D_DEVCAP_DXFMT_R16G16_SINT = 173,
   SVGA3D_DEVCAP_DXFMT_R32_TYPELESS = 174,
   SVGA3D_DEVCAP_DXFMT_D32_FLOAT = 175,
   SVGA3D_DEVCAP_DXFMT_R32_UINT = 176,
   SVGA3D_DEVCAP_DXFMT_R32_SINT = 177,
   SVGA3D_DEVCAP_DXFMT_R24G8_TYPELESS = 178,
   SVGA3D_DEVCAP_DXFMT_D24_UNORM_S8_UINT = 179,
   SVGA3D_DEVCAP_DXFMT_R24_UNORM_X8 = 180,
   SVGA3D_DEVCAP_DXFMT_X24_G8_UINT = 181,
   SVGA3D_DEVCAP_DXFMT_R8G8_TYPELESS = 182,
   SVGA3D_DEVCAP_DXFMT_R8G8_UNORM = 183,
   SVGA3D_DEVCAP_DXFMT_R8G8_UINT = 184,
   SVGA3D_DEVCAP_DXFMT_R8G8_SINT = 185,
   SVGA3D_DEVCAP_DXFMT_R16_TYPELESS = 186,
   SVGA3D_DEVCAP_DXFMT_R16_UNORM = 187,
   SVGA3D_DEVCAP_DXFMT_R16_UINT = 188,
   SVGA3D_DEVCAP_DXFMT_R16_SNORM = 189,
   SVGA3D_DEVCAP_DXFMT_R16_SINT = 190,
   SVGA3D_DEVCAP_DXFMT_R8_TYPELESS = 191,
   SVGA3D_DEVCAP_DXFMT_R8_UNORM = 192,
   SVGA3D_DEVCAP_DXFMT_R8_UINT = 193,
   SVGA3D_DEVCAP_DXFMT_R8_SNORM = 194,
   SVGA3D_DEVCAP_DXFMT_R8_SINT = 195,
   SVGA3D_DEVCAP_DXFMT_P8 = 196,
   SVGA3D_DEVCAP_DXFMT_R9G9B9E5_SHAREDEXP = 197,
   SVGA3D_DEVCAP_DXFMT_R8G8_B8G8_UNORM = 198,
   SVGA3D_DEVCAP_DXFMT_G8R8_G8B8_UNORM = 199,
   SVGA3D_DEVCAP_DXFMT_BC1_TYPELESS = 200,
   SVGA3D_DEVCAP_DXFMT_BC1_UNORM_SRGB = 201,
   SVGA3D_DEVCAP_DXFMT_BC2_TYPELESS = 202,
   SVGA3D_DEVCAP_DXFMT_BC2_UNORM_SRGB = 203,
   SVGA3D_DEVCAP_DXFMT_BC3_TYPELESS = 204,
   SVGA3D_DEVCAP_DXFMT_BC3_UNORM_SRGB = 205,
   SVGA3D_DEVCAP_DXFMT_BC4_TYPELESS = 206,
   SVGA3D_DEVCAP_DXFMT_ATI1 = 207,
   SVGA3D_DEVCAP_DXFMT_BC4_SNORM = 208,
   SVGA3D_DEVCAP_DXFMT_BC5_TYPELESS = 209,
   SVGA3D_DEVCAP_DXFMT_ATI2 = 210,
   SVGA3D_DEVCAP_DXFMT_BC5_SNORM = 211,
   SVGA3D_DEVCAP_DXFMT_R10G10B10_XR_BIAS_A2_UNORM = 212,
   SVGA3D_DEVCAP_DXFMT_B8G8R8A8_TYPELESS = 213,
   SVGA3D_DEVCAP_DXFMT_B8G8R8A8_UNORM_SRGB = 214,
   SVGA3D_DEVCAP_DXFMT_B8G8R8X8_TYPELESS = 215,
   SVGA3D_DEVCAP_DXFMT_B8G8R8X8_UNORM_SRGB = 216,
   SVGA3D_DEVCAP_DXFMT_Z_DF16 = 217,
   SVGA3D_DEVCAP_DXFMT_Z_DF24 = 218,
   SVGA3D_DEVCAP_DXFMT_Z_D24S8_INT = 219,
   SVGA3D_DEVCAP_DXFMT_YV12 = 220,
   SVGA3D_DEVCAP_DXFMT_R32G32B32A32_FLOAT = 221,
   SVGA3D_DEVCAP_DXFMT_R16G16B16A16_FLOAT = 222,
   SVGA3D_DEVCAP_DXFMT_R16G16B16A16_UNORM = 223,
   SVGA3D_DEVCAP_DXFMT_R32G32_FLOAT = 224,
   SVGA3D_DEVCAP_DXFMT_R10G10B10A2_UNORM = 225,
   SVGA3D_DEVCAP_DXFMT_R8G8B8A8_SNORM = 226,
   SVGA3D_DEVCAP_DXFMT_R16G16_FLOAT = 227,
   SVGA3D_DEVCAP_DXFMT_R16G16_UNORM = 228,
   SVGA3D_DEVCAP_DXFMT_R16G16_SNORM = 229,
   SVGA3D_DEVCAP_DXFMT_R32_FLOAT = 230,
   SVGA3D_DEVCAP_DXFMT_R8G8_SNORM = 231,
   SVGA3D_DEVCAP_DXFMT_R16_FLOAT = 232,
   SVGA3D_DEVCAP_DXFMT_D16_UNORM = 233,
   SVGA3D_DEVCAP_DXFMT_A8_UNORM = 234,
   SVGA3D_DEVCAP_DXFMT_BC1_UNORM = 235,
   SVGA3D_DEVCAP_DXFMT_BC2_UNORM = 236,
   SVGA3D_DEVCAP_DXFMT_BC3_UNORM = 237,
   SVGA3D_DEVCAP_DXFMT_B5G6R5_UNORM = 238,
   SVGA3D_DEVCAP_DXFMT_B5G5R5A1_UNORM = 239,
   SVGA3D_DEVCAP_DXFMT_B8G8R8A8_UNORM = 240,
   SVGA3D_DEVCAP_DXFMT_B8G8R8X8_UNORM = 241,
   SVGA3D_DEVCAP_DXFMT_BC4_UNORM = 242,
   SVGA3D_DEVCAP_DXFMT_BC5_UNORM = 243,
   /* Ends the first run of DX format words. Indexes 244 to 250 are not format words, so the BC6H
      and BC7 words cannot be reached by extending the range test for 100 to 243. */
   SVGA3D_DEVCAP_SM41 = 244,
   SVGA3D_DEVCAP_MULTISAMPLE_2X = 245,
   SVGA3D_DEVCAP_MULTISAMPLE_4X = 246,
   /* Its place in the record differs from its number: the field msFullQuality comes after
      multisample8x (259), so walking the record's fields in memory does not visit the indexes in
      ascending order. */
   SVGA3D_DEVCAP_MS_FULL_QUALITY = 247,
   SVGA3D_DEVCAP_LOGICOPS = 248,
   SVGA3D_DEVCAP_LOGIC_BLENDOPS = 249,
   SVGA3D_DEVCAP_DEAD12 = 250,
   /* The six words from here to 256 form their own group. They are left out of the clampable set
      and rated by a second level, bcLevel, so that a device weak in these formats does not lose
      level on its other capabilities. */
   SVGA3D_DEVCAP_DXFMT_BC6H_TYPELESS = 251,
   SVGA3D_DEVCAP_DXFMT_BC6H_UF16 = 252,
   SVGA3D_DEVCAP_DXFMT_BC6H_SF16 = 253,
   SVGA3D_DEVCAP_DXFMT_BC7_TYPELESS = 254,
   SVGA3D_DEVCAP_DXFMT_BC7_UNORM = 255,
   SVGA3D_DEVCAP_DXFMT_BC7_UNORM_SRGB = 256,
   SVGA3D_DEVCAP_DEAD13 = 257,
   SVGA3D_DEVCAP_SM5 = 258,
   SVGA3D_DEVCAP_MULTISAMPLE_8X = 259,
   SVGA3D_DEVCAP_MAX_FORCED_SAMPLE_COUNT = 260,
   /* The last index, hence SVGA3D_DEVCAP_COUNT is 262. A further capability needs a higher count,
      a row in SVGA3D_DEVCAPS_FIELDS, a row in the attribute table and a decision whether a level
      or a summary field carries it. */
   SVGA3D_DEVCAP_GL43 = 261,
} SVGA3dDevCapIndex;

/* Bits of a legacy (SURFACEFMT_*) format capability word. */
enum : uint32 {
   /* Masks for testing a word, unlike the bit numbers that SVGA3dDevCaps_LegacyFormatFlagName
      takes. The fixed uint32 base keeps combinations of these flags unsigned. */
   SVGA3D_FORMAT_OP_TEXTURE                   = 1u << 0,
   SVGA3D_FORMAT_OP_VOLUMETEXTURE             = 1u << 1,
   SVGA3D_FORMAT_OP_CUBETEXTURE               = 1u << 2,
   SVGA3D_FORMAT_OP_OFFSCREEN_RENDERTARGET    = 1u << 3,
   SVGA3D_FORMAT_OP_SAME_FORMAT_RENDERTARGET  = 1u << 4,
   /* Bit 5 has no name here, and neither has bit 9 further down. Asking for the flag name of
      either gives "UNKNOWN", as do bits 25 to 31. */
   SVGA3D_FORMAT_OP_ZSTENCIL                  = 1u << 6,
   SVGA3D_FORMAT_OP_ZSTENCIL_WITH_ARBITRARY_COLOR_DEPTH = 1u << 7,
   SVGA3D_FORMAT_OP_SAME_FORMAT_UP_TO_ALPHA_RENDERTARGET = 1u << 8,
   SVGA3D_FORMAT_OP_DISPLAYMODE               = 1u << 10,
   SVGA3D_FORMAT_OP_3DACCELERATION            = 1u << 11,
   SVGA3D_FORMAT_OP_PIXELSIZE                 = 1u << 12,
   SVGA3D_FORMAT_OP_CONVERT_TO_ARGB           = 1u << 13,
   SVGA3D_FORMAT_OP_OFFSCREENPLAIN            = 1u << 14,
   SVGA3D_FORMAT_OP_SRGBREAD                  = 1u << 15,
   SVGA3D_FORMAT_OP_BUMPMAP                   = 1u << 16,
   SVGA3D_FORMAT_OP_DMAP                      = 1u << 17,
   /* This bit and those at 21 and 24 state something a format cannot do, while their neighbours
      state what it can. A word with more bits set is thus not necessarily the more capable one,
      which matters when writing a compare or merge rule for a whole word. */
   SVGA3D_FORMAT_OP_NOFILTER                  = 1u << 18,
   SVGA3D_FORMAT_OP_MEMBEROFGROUP_ARGB        = 1u << 19,
   SVGA3D_FORMAT_OP_SRGBWRITE                 = 1u << 20,
   SVGA3D_FORMAT_OP_NOALPHABLEND              = 1u << 21,
   SVGA3D_FORMAT_OP_AUTOGENMIPMAP             = 1u << 22,
   SVGA3D_FORMAT_OP_VERTEXTEXTURE             = 1u << 23,
   SVGA3D_FORMAT_OP_NOTEXCOORDWRAPNORMIP      = 1u << 24,
};

/* Bits of a DX (DXFMT_*) format support word. */
enum : uint32 {
   /* Bit positions differ from the legacy word: bit 3 is a depth target here and an offscreen
      render target there. As an example, 0x27 has bits 0, 1, 2 and 5 set and reads as supported,
      shader sample, color render target and mips. */
   SVGA3D_DXFMT_SUPPORTED          = 1u << 0,
   SVGA3D_DXFMT_SHADER_SAMPLE      = 1u << 1,
   SVGA3D_DXFMT_COLOR_RENDERTARGET = 1u << 2,
   SVGA3D_DXFMT_DEPTH_RENDERTARGET = 1u << 3,
   SVGA3D_DXFMT_BLENDABLE          = 1u << 4,
   SVGA3D_DXFMT_MIPS               = 1u << 5,
   SVGA3D_DXFMT_ARRAY              = 1u << 6,
   SVGA3D_DXFMT_VOLUME             = 1u << 7,
   SVGA3D_DXFMT_DX_VERTEX_BUFFER   = 1u << 8,
   /* The highest named bit; 10 to 31 have no name. It speaks for one format, whereas the
      capabilities 245, 246 and 259 speak for a sample count on the device as a whole, so a caller
      interested in multisampling has both kinds to look at. */
   SVGA3D_DXFMT_MULTISAMPLE        = 1u << 9,
};

/*
 * The capabilities in record order: X(index, field, "NAME") with B for a
 * boolean (one byte, 0 or 1), U for a u32 and F for a 32-bit float.
 * Indexes 0..243 come in order, then the BC6H/BC7 words 251..256, the
 * booleans 244, 245, 246, 248, 249, 258, 259, 247, then 250, 257, 260
 * and 261. NAME is the name of the capability in the device interface.
 */
#define SVGA3D_DEVCAPS_FIELDS(B, U, F) \
   B(0, has3D, "3D")                                                            \
   U(1, maxLights, "MAX_LIGHTS")                                                \
   U(2, maxTextures, "MAX_TEXTURES")                                            \
   U(3, maxClipPlanes, "MAX_CLIP_PLANES")                                       \
   U(4, vertexShaderVersion, "VERTEX_SHADER_VERSION")                           \
   B(5, vertexShader, "VERTEX_SHADER")                                          \
   U(6, fragmentShaderVersion, "FRAGMENT_SHADER_VERSION")                       \
   B(7, fragmentShader, "FRAGMENT_SHADER")                                      \
   U(8, maxRenderTargets, "MAX_RENDER_TARGETS")                                 \
   B(9, s23e8Textures, "S23E8_TEXTURES")                                        \
   B(10, s10e5Textures, "S10E5_TEXTURES")                                       \
   U(11, maxFixedVertexblend, "MAX_FIXED_VERTEXBLEND")                          \
   B(12, d16BufferFormat, "D16_BUFFER_FORMAT")                                  \
   B(13, d24s8BufferFormat, "D24S8_BUFFER_FORMAT")                              \
   B(14, d24x8BufferFormat, "D24X8_BUFFER_FORMAT")                              \
   U(15, queryTypes, "QUERY_TYPES")                                             \
   B(16, textureGradientSampling, "TEXTURE_GRADIENT_SAMPLING")                  \
   F(17, maxPointSize, "MAX_POINT_SIZE")                                        \
   U(18, maxShaderTextures, "MAX_SHADER_TEXTURES")                              \
   U(19, maxTextureWidth, "MAX_TEXTURE_WIDTH")                                  \
   U(20, maxTextureHeight, "MAX_TEXTURE_HEIGHT")                                \
   U(21, maxVolumeExtent, "MAX_VOLUME_EXTENT")                                  \
   U(22, maxTextureRepeat, "MAX_TEXTURE_REPEAT")                                \
   U(23, maxTextureAspectRatio, "MAX_TEXTURE_ASPECT_RATIO")                     \
   U(24, maxTextureAnisotropy, "MAX_TEXTURE_ANISOTROPY")                        \
   U(25, maxPrimitiveCount, "MAX_PRIMITIVE_COUNT")                              \
   U(26, maxVertexIndex, "MAX_VERTEX_INDEX")                                    \
   U(27, maxVertexShaderInstructions, "MAX_VERTEX_SHADER_INSTRUCTIONS")         \
   U(28, maxFragmentShaderInstructions, "MAX_FRAGMENT_SHADER_INSTRUCTIONS")     \
   U(29, maxVertexShaderTemps, "MAX_VERTEX_SHADER_TEMPS")                       \
   U(30, maxFragmentShaderTemps, "MAX_FRAGMENT_SHADER_TEMPS")                   \
   U(31, textureOps, "TEXTURE_OPS")                                             \
   U(32, surfaceFmt_X8R8G8B8, "SURFACEFMT_X8R8G8B8")                            \
   U(33, surfaceFmt_A8R8G8B8, "SURFACEFMT_A8R8G8B8")                            \
   U(34, surfaceFmt_A2R10G10B10, "SURFACEFMT_A2R10G10B10")                      \
   U(35, surfaceFmt_X1R5G5B5, "SURFACEFMT_X1R5G5B5")                            \
   U(36, surfaceFmt_A1R5G5B5, "SURFACEFMT_A1R5G5B5")                            \
   U(37, surfaceFmt_A4R4G4B4, "SURFACEFMT_A4R4G4B4")                            \
   U(38, surfaceFmt_R5G6B5, "SURFACEFMT_R5G6B5")                                \
   U(39, surfaceFmt_LUMINANCE16, "SURFACEFMT_LUMINANCE16")                      \
   U(40, surfaceFmt_LUMINANCE8_ALPHA8, "SURFACEFMT_LUMINANCE8_ALPHA8")          \
   U(41, surfaceFmt_ALPHA8, "SURFACEFMT_ALPHA8")                                \
   U(42, surfaceFmt_LUMINANCE8, "SURFACEFMT_LUMINANCE8")                        \
   U(43, surfaceFmt_Z_D16, "SURFACEFMT_Z_D16")                                  \
   U(44, surfaceFmt_Z_D24S8, "SURFACEFMT_Z_D24S8")                              \
   U(45, surfaceFmt_Z_D24X8, "SURFACEFMT_Z_D24X8")                              \
   U(46, surfaceFmt_DXT1, "SURFACEFMT_DXT1")                                    \
   U(47, surfaceFmt_DXT2, "SURFACEFMT_DXT2")                                    \
   U(48, surfaceFmt_DXT3, "SURFACEFMT_DXT3")                                    \
   U(49, surfaceFmt_DXT4, "SURFACEFMT_DXT4")                                    \
   U(50, surfaceFmt_DXT5, "SURFACEFMT_DXT5")                                    \
   U(51, surfaceFmt_BUMPX8L8V8U8, "SURFACEFMT_BUMPX8L8V8U8")                    \
   U(52, surfaceFmt_A2W10V10U10, "SURFACEFMT_A2W10V10U10")                      \
   U(53, surfaceFmt_BUMPU8V8, "SURFACEFMT_BUMPU8V8")                            \
   U(54, surfaceFmt_Q8W8V8U8, "SURFACEFMT_Q8W8V8U8")                            \
   U(55, surfaceFmt_CxV8U8, "SURFACEFMT_CxV8U8")                                \
   U(56, surfaceFmt_R_S10E5, "SURFACEFMT_R_S10E5")                              \
   U(57, surfaceFmt_R_S23E8, "SURFACEFMT_R_S23E8")                              \
   U(58, surfaceFmt_RG_S10E5, "SURFACEFMT_RG_S10E5")                            \
   U(59, surfaceFmt_RG_S23E8, "SURFACEFMT_RG_S23E8")                            \
   U(60, surfaceFmt_ARGB_S10E5, "SURFACEFMT_ARGB_S10E5")                        \
   U(61, surfaceFmt_ARGB_S23E8, "SURFACEFMT_ARGB_S23E8")                        \
   U(62, missing62, "MISSING62")                                                \
   U(63, maxVertexShaderTextures, "MAX_VERTEX_SHADER_TEXTURES")                 \
   U(64, maxSimultaneousRenderTargets, "MAX_SIMULTANEOUS_RENDER_TARGETS")       \
   U(65, surfaceFmt_V16U16, "SURFACEFMT_V16U16")                                \
   U(66, surfaceFmt_G16R16, "SURFACEFMT_G16R16")                                \
   U(67, surfaceFmt_A16B16G16R16, "SURFACEFMT_A16B16G16R16")                    \
   U(68, surfaceFmt_UYVY, "SURFACEFMT_UYVY")                                    \
   U(69, surfaceFmt_YUY2, "SURFACEFMT_YUY2")                                    \
   U(70, dead4, "DEAD4")                                                        \
   U(71, dead5, "DEAD5")                                                        \
   U(72, dead7, "DEAD7")                                                        \
   U(73, dead6, "DEAD6")                                                        \
   U(74, autogenmipmaps, "AUTOGENMIPMAPS")                                      \
   U(75, surfaceFmt_NV12, "SURFACEFMT_NV12")                                    \
   U(76, dead10, "DEAD10")                                                      \
   U(77, maxContextIds, "MAX_CONTEXT_IDS")                                      \
   U(78, maxSurfaceIds, "MAX_SURFACE_IDS")                                      \
   U(79, surfaceFmt_Z_DF16, "SURFACEFMT_Z_DF16")                                \
   U(80, surfaceFmt_Z_DF24, "SURFACEFMT_Z_DF24")                                \
   U(81, surfaceFmt_Z_D24S8_INT, "SURFACEFMT_Z_D24S8_INT")                      \
   U(82, surfaceFmt_ATI1, "SURFACEFMT_ATI1")                                    \
   U(83, surfaceFmt_ATI2, "SURFACEFMT_ATI2")                                    \
   U(84, dead1, "DEAD1")                                                        \
   U(85, dead8, "DEAD8")                                                        \
   U(86, dead9, "DEAD9")                                                        \
   B(87, lineAa, "LINE_AA")                                                     \
   B(88, lineStipple, "LINE_STIPPLE")                                           \
   F(89, maxLineWidth, "MAX_LINE_WIDTH")                                        \
   F(90, maxAaLineWidth, "MAX_AA_LINE_WIDTH")                                   \
   U(91, surfaceFmt_YV12, "SURFACEFMT_YV12")                                    \
   U(92, dead3, "DEAD3")                                                        \
   B(93, tsColorKey, "TS_COLOR_KEY")                                            \
   U(94, dead2, "DEAD2")                                                        \
   U(95, dxcontext, "DXCONTEXT")                                                \
   U(96, dead11, "DEAD11")                                                      \
   U(97, dxMaxVertexbuffers, "DX_MAX_VERTEXBUFFERS")                            \
   U(98, dxMaxConstantBuffers, "DX_MAX_CONSTANT_BUFFERS")                       \
   B(99, dxProvokingVertex, "DX_PROVOKING_VERTEX")                              \
   U(100, dxFmt_X8R8G8B8, "DXFMT_X8R8G8B8")                                     \
   U(101, dxFmt_A8R8G8B8, "DXFMT_A8R8G8B8")                                     \
   U(102, dxFmt_R5G6B5, "DXFMT_R5G6B5")                                         \
   U(103, dxFmt_X1R5G5B5, "DXFMT_X1R5G5B5")                                     \
   U(104, dxFmt_A1R5G5B5, "DXFMT_A1R5G5B5")                                     \
   U(105, dxFmt_A4R4G4B4, "DXFMT_A4R4G4B4")                                     \
   U(106, dxFmt_Z_D32, "DXFMT_Z_D32")                                           \
   U(107, dxFmt_Z_D16, "DXFMT_Z_D16")                                           \
   U(108, dxFmt_Z_D24S8, "DXFMT_Z_D24S8")                                       \
   U(109, dxFmt_Z_D15S1, "DXFMT_Z_D15S1")                                       \
   U(110, dxFmt_LUMINANCE8, "DXFMT_LUMINANCE8")                                 \
   U(111, dxFmt_LUMINANCE4_ALPHA4, "DXFMT_LUMINANCE4_ALPHA4")                   \
   U(112, dxFmt_LUMINANCE16, "DXFMT_LUMINANCE16")                               \
   U(113, dxFmt_LUMINANCE8_ALPHA8, "DXFMT_LUMINANCE8_ALPHA8")                   \
   U(114, dxFmt_DXT1, "DXFMT_DXT1")                                             \
   U(115, dxFmt_DXT2, "DXFMT_DXT2")                                             \
   U(116, dxFmt_DXT3, "DXFMT_DXT3")                                             \
   U(117, dxFmt_DXT4, "DXFMT_DXT4")                                             \
   U(118, dxFmt_DXT5, "DXFMT_DXT5")                                             \
   U(119, dxFmt_BUMPU8V8, "DXFMT_BUMPU8V8")                                     \
   U(120, dxFmt_BUMPL6V5U5, "DXFMT_BUMPL6V5U5")                                 \
   U(121, dxFmt_BUMPX8L8V8U8, "DXFMT_BUMPX8L8V8U8")                             \
   U(122, dxFmt_FORMAT_DEAD1, "DXFMT_FORMAT_DEAD1")                             \
   U(123, dxFmt_ARGB_S10E5, "DXFMT_ARGB_S10E5")                                 \
   U(124, dxFmt_ARGB_S23E8, "DXFMT_ARGB_S23E8")                                 \
   U(125, dxFmt_A2R10G10B10, "DXFMT_A2R10G10B10")                               \
   U(126, dxFmt_V8U8, "DXFMT_V8U8")                                             \
   U(127, dxFmt_Q8W8V8U8, "DXFMT_Q8W8V8U8")                                     \
   U(128, dxFmt_CxV8U8, "DXFMT_CxV8U8")                                         \
   U(129, dxFmt_X8L8V8U8, "DXFMT_X8L8V8U8")                                     \
   U(130, dxFmt_A2W10V10U10, "DXFMT_A2W10V10U10")                               \
   U(131, dxFmt_ALPHA8, "DXFMT_ALPHA8")                                         \
   U(132, dxFmt_R_S10E5, "DXFMT_R_S10E5")                                       \
   U(133, dxFmt_R_S23E8, "DXFMT_R_S23E8")                                       \
   U(134, dxFmt_RG_S10E5, "DXFMT_RG_S10E5")                                     \
   U(135, dxFmt_RG_S23E8, "DXFMT_RG_S23E8")                                     \
   U(136, dxFmt_BUFFER, "DXFMT_BUFFER")                                         \
   U(137, dxFmt_Z_D24X8, "DXFMT_Z_D24X8")                                       \
   U(138, dxFmt_V16U16, "DXFMT_V16U16")                                         \
   U(139, dxFmt_G16R16, "DXFMT_G16R16")                                         \
   U(140, dxFmt_A16B16G16R16, "DXFMT_A16B16G16R16")                             \
   U(141, dxFmt_UYVY, "DXFMT_UYVY")                                             \
   U(142, dxFmt_YUY2, "DXFMT_YUY2")                                             \
   U(143, dxFmt_NV12, "DXFMT_NV12")                                             \
   U(144, dxFmt_FORMAT_DEAD2, "DXFMT_FORMAT_DEAD2")                             \
   U(145, dxFmt_R32G32B32A32_TYPELESS, "DXFMT_R32G32B32A32_TYPELESS")           \
   U(146, dxFmt_R32G32B32A32_UINT, "DXFMT_R32G32B32A32_UINT")                   \
   U(147, dxFmt_R32G32B32A32_SINT, "DXFMT_R32G32B32A32_SINT")                   \
   U(148, dxFmt_R32G32B32_TYPELESS, "DXFMT_R32G32B32_TYPELESS")                 \
   U(149, dxFmt_R32G32B32_FLOAT, "DXFMT_R32G32B32_FLOAT")                       \
   U(150, dxFmt_R32G32B32_UINT, "DXFMT_R32G32B32_UINT")                         \
   U(151, dxFmt_R32G32B32_SINT, "DXFMT_R32G32B32_SINT")                         \
   U(152, dxFmt_R16G16B16A16_TYPELESS, "DXFMT_R16G16B16A16_TYPELESS")           \
   U(153, dxFmt_R16G16B16A16_UINT, "DXFMT_R16G16B16A16_UINT")                   \
   U(154, dxFmt_R16G16B16A16_SNORM, "DXFMT_R16G16B16A16_SNORM")                 \
   U(155, dxFmt_R16G16B16A16_SINT, "DXFMT_R16G16B16A16_SINT")                   \
   U(156, dxFmt_R32G32_TYPELESS, "DXFMT_R32G32_TYPELESS")                       \
   U(157, dxFmt_R32G32_UINT, "DXFMT_R32G32_UINT")                               \
   U(158, dxFmt_R32G32_SINT, "DXFMT_R32G32_SINT")                               \
   U(159, dxFmt_R32G8X24_TYPELESS, "DXFMT_R32G8X24_TYPELESS")                   \
   U(160, dxFmt_D32_FLOAT_S8X24_UINT, "DXFMT_D32_FLOAT_S8X24_UINT")             \
   U(161, dxFmt_R32_FLOAT_X8X24, "DXFMT_R32_FLOAT_X8X24")                       \
   U(162, dxFmt_X32_G8X24_UINT, "DXFMT_X32_G8X24_UINT")                         \
   U(163, dxFmt_R10G10B10A2_TYPELESS, "DXFMT_R10G10B10A2_TYPELESS")             \
   U(164, dxFmt_R10G10B10A2_UINT, "DXFMT_R10G10B10A2_UINT")                     \
   U(165, dxFmt_R11G11B10_FLOAT, "DXFMT_R11G11B10_FLOAT")                       \
   U(166, dxFmt_R8G8B8A8_TYPELESS, "DXFMT_R8G8B8A8_TYPELESS")                   \
   U(167, dxFmt_R8G8B8A8_UNORM, "DXFMT_R8G8B8A8_UNORM")                         \
   U(168, dxFmt_R8G8B8A8_UNORM_SRGB, "DXFMT_R8G8B8A8_UNORM_SRGB")               \
   U(169, dxFmt_R8G8B8A8_UINT, "DXFMT_R8G8B8A8_UINT")                           \
   U(170, dxFmt_R8G8B8A8_SINT, "DXFMT_R8G8B8A8_SINT")                           \
   U(171, dxFmt_R16G16_TYPELESS, "DXFMT_R16G16_TYPELESS")                       \
   U(172, dxFmt_R16G16_UINT, "DXFMT_R16G16_UINT")                               \
   U(173, dxFmt_R16G16_SINT, "DXFMT_R16G16_SINT")                               \
   U(174, dxFmt_R32_TYPELESS, "DXFMT_R32_TYPELESS")                             \
   U(175, dxFmt_D32_FLOAT, "DXFMT_D32_FLOAT")                                   \
   U(176, dxFmt_R32_UINT, "DXFMT_R32_UINT")                                     \
   U(177, dxFmt_R32_SINT, "DXFMT_R32_SINT")                                     \
   U(178, dxFmt_R24G8_TYPELESS, "DXFMT_R24G8_TYPELESS")                         \
   U(179, dxFmt_D24_UNORM_S8_UINT, "DXFMT_D24_UNORM_S8_UINT")                   \
   U(180, dxFmt_R24_UNORM_X8, "DXFMT_R24_UNORM_X8")                             \
   U(181, dxFmt_X24_G8_UINT, "DXFMT_X24_G8_UINT")                               \
   U(182, dxFmt_R8G8_TYPELESS, "DXFMT_R8G8_TYPELESS")                           \
   U(183, dxFmt_R8G8_UNORM, "DXFMT_R8G8_UNORM")                                 \
   U(184, dxFmt_R8G8_UINT, "DXFMT_R8G8_UINT")                                   \
   U(185, dxFmt_R8G8_SINT, "DXFMT_R8G8_SINT")                                   \
   U(186, dxFmt_R16_TYPELESS, "DXFMT_R16_TYPELESS")                             \
   U(187, dxFmt_R16_UNORM, "DXFMT_R16_UNORM")                                   \
   U(188, dxFmt_R16_UINT, "DXFMT_R16_UINT")                                     \
   U(189, dxFmt_R16_SNORM, "DXFMT_R16_SNORM")                                   \
   U(190, dxFmt_R16_SINT, "DXFMT_R16_SINT")                                     \
   U(191, dxFmt_R8_TYPELESS, "DXFMT_R8_TYPELESS")                               \
   U(192, dxFmt_R8_UNORM, "DXFMT_R8_UNORM")                                     \
   U(193, dxFmt_R8_UINT, "DXFMT_R8_UINT")                                       \
   U(194, dxFmt_R8_SNORM, "DXFMT_R8_SNORM")                                     \
   U(195, dxFmt_R8_SINT, "DXFMT_R8_SINT")                                       \
   U(196, dxFmt_P8, "DXFMT_P8")                                                 \
   U(197, dxFmt_R9G9B9E5_SHAREDEXP, "DXFMT_R9G9B9E5_SHAREDEXP")                 \
   U(198, dxFmt_R8G8_B8G8_UNORM, "DXFMT_R8G8_B8G8_UNORM")                       \
   U(199, dxFmt_G8R8_G8B8_UNORM, "DXFMT_G8R8_G8B8_UNORM")                       \
   U(200, dxFmt_BC1_TYPELESS, "DXFMT_BC1_TYPELESS")                             \
   U(201, dxFmt_BC1_UNORM_SRGB, "DXFMT_BC1_UNORM_SRGB")                         \
   U(202, dxFmt_BC2_TYPELESS, "DXFMT_BC2_TYPELESS")                             \
   U(203, dxFmt_BC2_UNORM_SRGB, "DXFMT_BC2_UNORM_SRGB")                         \
   U(204, dxFmt_BC3_TYPELESS, "DXFMT_BC3_TYPELESS")                             \
   U(205, dxFmt_BC3_UNORM_SRGB, "DXFMT_BC3_UNORM_SRGB")                         \
   U(206, dxFmt_BC4_TYPELESS, "DXFMT_BC4_TYPELESS")                             \
   U(207, dxFmt_ATI1, "DXFMT_ATI1")                                             \
   U(208, dxFmt_BC4_SNORM, "DXFMT_BC4_SNORM")                                   \
   U(209, dxFmt_BC5_TYPELESS, "DXFMT_BC5_TYPELESS")                             \
   U(210, dxFmt_ATI2, "DXFMT_ATI2")                                             \
   U(211, dxFmt_BC5_SNORM, "DXFMT_BC5_SNORM")                                   \
   U(212, dxFmt_R10G10B10_XR_BIAS_A2_UNORM, "DXFMT_R10G10B10_XR_BIAS_A2_UNORM") \
   U(213, dxFmt_B8G8R8A8_TYPELESS, "DXFMT_B8G8R8A8_TYPELESS")                   \
   U(214, dxFmt_B8G8R8A8_UNORM_SRGB, "DXFMT_B8G8R8A8_UNORM_SRGB")               \
   U(215, dxFmt_B8G8R8X8_TYPELESS, "DXFMT_B8G8R8X8_TYPELESS")                   \
   U(216, dxFmt_B8G8R8X8_UNORM_SRGB, "DXFMT_B8G8R8X8_UNORM_SRGB")               \
   U(217, dxFmt_Z_DF16, "DXFMT_Z_DF16")                                         \
   U(218, dxFmt_Z_DF24, "DXFMT_Z_DF24")                                         \
   U(219, dxFmt_Z_D24S8_INT, "DXFMT_Z_D24S8_INT")                               \
   U(220, dxFmt_YV12, "DXFMT_YV12")                                             \
   U(221, dxFmt_R32G32B32A32_FLOAT, "DXFMT_R32G32B32A32_FLOAT")                 \
   U(222, dxFmt_R16G16B16A16_FLOAT, "DXFMT_R16G16B16A16_FLOAT")                 \
   U(223, dxFmt_R16G16B16A16_UNORM, "DXFMT_R16G16B16A16_UNORM")                 \
   U(224, dxFmt_R32G32_FLOAT, "DXFMT_R32G32_FLOAT")                             \
   U(225, dxFmt_R10G10B10A2_UNORM, "DXFMT_R10G10B10A2_UNORM")                   \
   U(226, dxFmt_R8G8B8A8_SNORM, "DXFMT_R8G8B8A8_SNORM")                         \
   U(227, dxFmt_R16G16_FLOAT, "DXFMT_R16G16_FLOAT")                             \
   U(228, dxFmt_R16G16_UNORM, "DXFMT_R16G16_UNORM")                             \
   U(229, dxFmt_R16G16_SNORM, "DXFMT_R16G16_SNORM")                             \
   U(230, dxFmt_R32_FLOAT, "DXFMT_R32_FLOAT")                                   \
   U(231, dxFmt_R8G8_SNORM, "DXFMT_R8G8_SNORM")                                 \
   U(232, dxFmt_R16_FLOAT, "DXFMT_R16_FLOAT")                                   \
   U(233, dxFmt_D16_UNORM, "DXFMT_D16_UNORM")                                   \
   U(234, dxFmt_A8_UNORM, "DXFMT_A8_UNORM")                                     \
   U(235, dxFmt_BC1_UNORM, "DXFMT_BC1_UNORM")                                   \
   U(236, dxFmt_BC2_UNORM, "DXFMT_BC2_UNORM")                                   \
   U(237, dxFmt_BC3_UNORM, "DXFMT_BC3_UNORM")                                   \
   U(238, dxFmt_B5G6R5_UNORM, "DXFMT_B5G6R5_UNORM")                             \
   U(239, dxFmt_B5G5R5A1_UNORM, "DXFMT_B5G5R5A1_UNORM")                         \
   U(240, dxFmt_B8G8R8A8_UNORM, "DXFMT_B8G8R8A8_UNORM")                         \
   U(241, dxFmt_B8G8R8X8_UNORM, "DXFMT_B8G8R8X8_UNORM")                         \
   U(242, dxFmt_BC4_UNORM, "DXFMT_BC4_UNORM")                                   \
   U(243, dxFmt_BC5_UNORM, "DXFMT_BC5_UNORM")                                   \
   U(251, dxFmt_BC6H_TYPELESS, "DXFMT_BC6H_TYPELESS")                           \
   U(252, dxFmt_BC6H_UF16, "DXFMT_BC6H_UF16")                                   \
   U(253, dxFmt_BC6H_SF16, "DXFMT_BC6H_SF16")                                   \
   U(254, dxFmt_BC7_TYPELESS, "DXFMT_BC7_TYPELESS")                             \
   U(255, dxFmt_BC7_UNORM, "DXFMT_BC7_UNORM")                                   \
   U(256, dxFmt_BC7_UNORM_SRGB, "DXFMT_BC7_UNORM_SRGB")                         \
   B(244, sm41, "SM41")                                                         \
   B(245, multisample2x, "MULTISAMPLE_2X")                                      \
   B(246, multisample4x, "MULTISAMPLE_4X")                                      \
   B(248, logicops, "LOGICOPS")                                                 \
   B(249, logicBlendops, "LOGIC_BLENDOPS")                                      \
   B(258, sm5, "SM5")                                                           \
   B(259, multisample8x, "MULTISAMPLE_8X")                                      \
   B(247, msFullQuality, "MS_FULL_QUALITY")                                     \
   U(250, dead12, "DEAD12")                                                     \
   U(257, dead13, "DEAD13")                                                     \
   U(260, maxForcedSampleCount, "MAX_FORCED_SAMPLE_COUNT")                      \
   B(261, gl43, "GL43")


/* Expanders that turn each row of the list into a member declaration: B(0, has3D, "3D") becomes
   "uint8 has3D;". The index and the name are dropped here, but stay in the list so that other
   expansions can build matching code from the same rows. */
#define SVGA3D_DEVCAP_FIELD_B(index, field, name) uint8 field;
#define SVGA3D_DEVCAP_FIELD_U(index, field, name) uint32 field;
/* Stored as a real float so that the record can be used directly in arithmetic; only the u32
   interface sees its bits. This differs from the summary, where the point size is a whole number. */
#define SVGA3D_DEVCAP_FIELD_F(index, field, name) float field;

/* A plain value: zero it before use, copy it by value. */
typedef struct SVGA3dDevCaps {
   /* The list order fixes the memory layout. Of the 262 fields, 22 are one-byte booleans, 3 are
      floats and 237 are u32s. A boolean followed by a four-byte field leaves padding, as in the
      three bytes after has3D, and the whole record takes 1008 bytes. Compare records by
      capability, since a plain memory comparison would also look at the padding. */
   SVGA3D_DEVCAPS_FIELDS(SVGA3D_DEVCAP_FIELD_B, SVGA3D_DEVCAP_FIELD_U,
                         SVGA3D_DEVCAP_FIELD_F)
} SVGA3dDevCaps;

#undef SVGA3D_DEVCAP_FIELD_B
#undef SVGA3D_DEVCAP_FIELD_U
#undef SVGA3D_DEVCAP_FIELD_F

/* Pins the one-byte boolean at the front with its three bytes of padding. It would fail if has3D
   became wider than four bytes or if the record were packed. */
static_assert(offsetof(SVGA3dDevCaps, maxLights) == 4);
/* Guards the places where the record leaves index order: the words 251 to 256 must come directly
   after the run that ends at 243, ahead of the booleans. The comparison checks the order but not
   that the fields are adjacent. */
static_assert(offsetof(SVGA3dDevCaps, dxFmt_BC6H_TYPELESS) >
              offsetof(SVGA3dDevCaps, dxFmt_BC5_UNORM));
/* Keeps the late booleans behind the BC words. Eight one-byte fields follow from sm41 to
   msFullQuality, at offsets 984 to 991, and fill two words exactly, so dead12 starts at 992
   without padding. */
static_assert(offsetof(SVGA3dDevCaps, sm41) > offsetof(SVGA3dDevCaps, dxFmt_BC7_UNORM_SRGB));
/* gl43 is the last field: one byte at offset 1004 plus three bytes of tail padding make 1008. A
   field appended after it breaks this check, even a boolean that would fit into the padding only
   if it changed gl43's own place, or one that enlarges the record. */
static_assert(offsetof(SVGA3dDevCaps, gl43) == sizeof(SVGA3dDevCaps) - 4);

/*
 * The packed summary (fields unaligned, little-endian). level and bcLevel
 * are compatibility levels 0..11: level over the clampable capabilities,
 * bcLevel over the BC6H/BC7 words 251..256.
 */
typedef struct __attribute__((packed)) SVGA3dDevCapsSummary {
   /* Kept apart from the level, so a summary can carry a level and still say that 3D is off. It
      takes one byte, which puts the following level at offset 1 and makes the later u32 fields
      unaligned. Access them through the struct; a plain uint32 pointer to such a field would
      assume an alignment it does not have. */
   uint8 has3D;                 /* 0 */
   /* Stands for the 235 capabilities of the clampable set. With the 6 behind bcLevel and the 21 in
      separate fields, that accounts for the full 262, so a capability taken out of the clampable
      set needs a field or another level to carry it. */
   uint32 level;
   /* The record's float loses its fraction here. Under the rule of SVGA3dDevCaps_PointSizeToWhole
      a size of 63.5 becomes 63, or 64 when rounding up, so unpacking does not bring back the
      original value. */
   uint32 maxPointSize;         /* 17, whole points */
   /* One number for width, height, repeat and aspect ratio. A record with a width of 16384 and a
      height of 8192 cannot be expressed exactly, and after expansion the two can no longer be told
      apart. */
   uint32 maxTextureSize;       /* 19, 20, 22, 23 */
   uint32 maxVolumeExtent;      /* 21 */
   uint32 maxTextureAnisotropy; /* 24 */
   uint8 lineStipple;           /* 88 */
   /* Starts at offset 22, directly after the single byte of lineStipple. Its values are counts, so
      it must keep its full width, unlike the flags around it. */
   uint32 dxMaxConstantBuffers; /* 98 */
   uint8 dxProvokingVertex;     /* 99 */
   uint8 sm41;                  /* 244 */
   uint8 multisample2x;         /* 245 */
   uint8 multisample4x;         /* 246 */
   /* Separated from logicBlendOps, although their indexes 248 and 249 are neighbours and their
      fields adjoin in the record. Copy field by field: a block copy from the record's booleans
      would put values into the wrong members. */
   uint8 logicOps;              /* 248 */
   /* Independent of level: the two numbers may differ in either direction. As both use the same 0
      to 11 scale and the same table, mixing them up would not be caught by a range check. */
   uint32 bcLevel;
   uint8 sm5;                   /* 258 */
   uint8 multisample8x;         /* 259 */
   uint8 msFullQuality;         /* 247 */
   uint8 logicBlendOps;         /* 249 */
   /* A u32 at offset 39 between single-byte flags; in the record it is also a u32, next to last
      before gl43. Narrowing it to a byte would change the size of the summary as well as the
      offset of gl43. */
   uint32 maxForcedSampleCount; /* 260 */
   uint8 gl43;                  /* 261 */
} SVGA3dDevCapsSummary;

/* The packed bytes are read and written as host integers without swapping. A level of 10 must
   appear as 0a 00 00 00 from offset 1 on, which a big-endian build would not produce, so such a
   build is stopped here. */
static_assert(std::endian::native == std::endian::little);
/* Eight u32 fields and twelve single bytes: 32 + 12 = 44. Without the packed attribute the padding
   would make it larger. */
static_assert(sizeof(SVGA3dDevCapsSummary) == 44);
/* The offset checks pin each member behind has3D, because the total size alone would not notice
   two members of equal width trading places. Here a normally aligned struct would give 4 instead
   of 1. */
static_assert(offsetof(SVGA3dDevCapsSummary, level) == 1);
static_assert(offsetof(SVGA3dDevCapsSummary, maxPointSize) == 5);
static_assert(offsetof(SVGA3dDevCapsSummary, maxTextureSize) == 9);
static_assert(offsetof(SVGA3dDevCapsSummary, maxVolumeExtent) == 13);
static_assert(offsetof(SVGA3dDevCapsSummary, maxTextureAnisotropy) == 17);
static_assert(offsetof(SVGA3dDevCapsSummary, lineStipple) == 21);
static_assert(offsetof(SVGA3dDevCapsSummary, dxMaxConstantBuffers) == 22);
static_assert(offsetof(SVGA3dDevCapsSummary, dxProvokingVertex) == 26);
static_assert(offsetof(SVGA3dDevCapsSummary, sm41) == 27);
static_assert(offsetof(SVGA3dDevCapsSummary, multisample2x) == 28);
static_assert(offsetof(SVGA3dDevCapsSummary, multisample4x) == 29);
static_assert(offsetof(SVGA3dDevCapsSummary, logicOps) == 30);
/* The four flags at 27 to 30 push this field to 31. Adding a flag before it would move it and
   everything after it, so a change in this area alters the meaning of summaries already packed. */
static_assert(offsetof(SVGA3dDevCapsSummary, bcLevel) == 31);
static_assert(offsetof(SVGA3dDevCapsSummary, sm5) == 35);
static_assert(offsetof(SVGA3dDevCapsSummary, multisample8x) == 36);
static_assert(offsetof(SVGA3dDevCapsSummary, msFullQuality) == 37);
static_assert(offsetof(SVGA3dDevCapsSummary, logicBlendOps) == 38);
static_assert(offsetof(SVGA3dDevCapsSummary, maxForcedSampleCount) == 39);
/* The last byte: 43 + 1 is the full size, so there is no tail padding to leave unset. */
static_assert(offsetof(SVGA3dDevCapsSummary, gl43) == 43);

/*
 * Per-capability rules. compatible(want, have, index): have provides what
 * want asks for. merge(a, b, index): what both provide.
 */
typedef Bool (*SVGA3dDevCapCompatibleFn)(uint32 want, uint32 have, uint32 index);
/* Takes and returns u32 forms, so a rule for a float capability receives bits and has to convert
   them before doing arithmetic. The index is passed along so that one function can serve several
   capabilities and still tell them apart. */
typedef uint32 (*SVGA3dDevCapMergeFn)(uint32 a, uint32 b, uint32 index);

/* One row of rules per capability, found by using the index as the row number. Keeping the rules
   in data lets the compare, merge and clamp operations treat limits, flags and format words alike,
   without a switch over 262 cases. */
typedef struct SVGA3dDevCapAttr {
   /* Repeats the row's position so that a misplaced or missing row can be noticed. Inserting a row
      without renumbering would otherwise quietly give the following capabilities their neighbour's
      rules. */
   uint32 index;  /* equal to the row number */
   /* Fills the second half of the first eight bytes, so the function pointers start at offset 8
      without hidden padding on a 64-bit build. */
   uint32 reserved;
   /* The order of the arguments matters: want comes first. The question is one-sided, so swapping
      them asks whether the request covers the device rather than the reverse. */
   SVGA3dDevCapCompatibleFn compatible;
   /* Yields what two sides share, where compatible gives a yes or no. Clamping to a level uses the
      same idea, with the level's capabilities as the second side. */
   SVGA3dDevCapMergeFn merge;
} SVGA3dDevCapAttr;

/* The bound is part of the declaration, so too many rows in the definition fail to build. Too few
   do not: the rest would be filled with zeros, leaving null function pointers and an index of 0 in
   those rows. */
extern const SVGA3dDevCapAttr SVGA3dDevCapAttrTable[SVGA3D_DEVCAP_COUNT];

/* {format id, capability index} of the legacy format capabilities. */
typedef struct SVGA3dLegacyFormatCap {
   /* The surface format id, with 0 free to mean "no format", which is what
      SVGA3dDevCaps_LegacyCapToFormat returns for an index that is not a legacy format word. */
   uint32 format;
   /* One of the SURFACEFMT indexes. An explicit pair is needed because those indexes have gaps and
      cannot be computed from the format by a fixed offset. */
   uint32 index;
} SVGA3dLegacyFormatCap;

/* Matches the number of SURFACEFMT entries in the enum: 30 from 32 to 61, 5 from 65 to 69, then
   75, 5 from 79 to 83, and 91, which makes 42. A new legacy format word has to raise this number
   along with the table. */
#define SVGA3D_LEGACY_FORMAT_CAP_COUNT 42
extern const SVGA3dLegacyFormatCap SVGA3dLegacyFormatCapTable[SVGA3D_LEGACY_FORMAT_CAP_COUNT];

/* What SVGA3dDevCaps_Log prints. */
typedef enum SVGA3dDevCapsLogMode {
   /* Zero is also the value of a cleared record, so this mode hides the capabilities that are
      absent, while the two others print them too. */
   SVGA3D_DEVCAPS_LOG_NONZERO = 0, /* capabilities whose value is not 0 */
   SVGA3D_DEVCAPS_LOG_ALL = 1,     /* every capability */
   SVGA3D_DEVCAPS_LOG_FLAGS = 2,   /* every capability, format words with their flag names */
} SVGA3dDevCapsLogMode;

/* The value as a u32: booleans 0 or 1, floats as their bits. */
uint32 SVGA3dDevCaps_GetCap(const SVGA3dDevCaps *caps, uint32 index);
/* Booleans store value != 0; floats take the value as their bits. */
void SVGA3dDevCaps_SetCap(SVGA3dDevCaps *caps, uint32 index, uint32 value);
/* Capabilities 0..count-1 from values[0..count-1]; count at most 262. */
void SVGA3dDevCaps_SetFromArray(SVGA3dDevCaps *caps, const uint32 *values, uint32 count);

/* a[i] = merge(a[i], b[i]) for every capability. */
void SVGA3dDevCaps_Merge(SVGA3dDevCaps *a, const SVGA3dDevCaps *b);
/*
 * TRUE when have lacks something want asks for, looking only at the
 * indexes of set (a bit vector of at least 262 bits) or, with NULL, at all.
 */
Bool SVGA3dDevCaps_IsMissingCapsMasked(const SVGA3dDevCaps *want, const SVGA3dDevCaps *have,
                                       const BitVector *set);
/* Looks at the full range without an index set. TRUE is the bad answer: something is missing. If
   want has 3D and have does not, the result is TRUE; with the two records swapped, that difference
   alone does not make it TRUE. */
Bool SVGA3dDevCaps_IsMissingCaps(const SVGA3dDevCaps *want, const SVGA3dDevCaps *have);

/* Takes an index and checks its range, so SVGA3D_DEVCAP_NONE from a format lookup must be filtered
   out before asking for a name. */
const char *SVGA3dDevCaps_CapName(uint32 index);
/* "UNKNOWN" for bits without a name. */
const char *SVGA3dDevCaps_LegacyFormatFlagName(uint32 bit);
/* The argument is a bit number from 0 to 31, not a mask: pass 5 for SVGA3D_DXFMT_MIPS, not 0x20,
   which is 32 and ends in VERIFY. Use this for DXFMT words only, since the same bit has another
   name in a legacy word. */
const char *SVGA3dDevCaps_DXFormatFlagName(uint32 bit);
/* Decides which set of flag names fits a value. It and SVGA3dDevCaps_IsDXFormatCap exclude each
   other, since no index belongs to both groups of names. */
Bool SVGA3dDevCaps_IsLegacyFormatCap(uint32 index);
/* Has to cover two separate runs, 100 to 243 and 251 to 256. The index 250 just before the second
   run is DEAD12, a plain u32 and not a format word. */
Bool SVGA3dDevCaps_IsDXFormatCap(uint32 index);
/* The F rows of the field list are 17, 89 and 90. Ask this before interpreting or printing a u32
   value, because the bits of 1.0 read as an integer give 1065353216. */
Bool SVGA3dDevCaps_IsFloatCap(uint32 index);
/* Goes by the B rows of the field list, 22 in number. Storing into one of those collapses the
   value, so 7 written to index 0 is read back as 1. */
Bool SVGA3dDevCaps_IsBoolCap(uint32 index);

/* The legacy capability of a format, SVGA3D_DEVCAP_NONE when it has none. */
uint32 SVGA3dDevCaps_FormatToLegacyCap(uint32 format);
/* The format of a legacy capability, 0 when the index is not one. */
uint32 SVGA3dDevCaps_LegacyCapToFormat(uint32 index);
/* The DX capability of a format 1..153, SVGA3D_DEVCAP_NONE when it has none. */
uint32 SVGA3dDevCaps_FormatToDXCap(uint32 format);
/* The format of a DX capability, 0 when the index is not one. */
uint32 SVGA3dDevCaps_DXCapToFormat(uint32 index);

/*
 * The value as text into buf (SVGA3D_DEVCAP_VALUE_TEXT bytes): "%10f" for
 * the float capabilities, "0x%08x" for all others. Returns buf.
 */
const char *SVGA3dDevCaps_FormatValue(uint32 index, uint32 value,
                                      char buf[SVGA3D_DEVCAP_VALUE_TEXT]);
/* One line per capability; set (or NULL for all) limits the indexes. */
void SVGA3dDevCaps_Log(const SVGA3dDevCaps *caps, const BitVector *set,
                       SVGA3dDevCapsLogMode mode);
/* One entry per capability that have does not provide as want asks. */
void SVGA3dDevCaps_LogDiff(const SVGA3dDevCaps *want, const SVGA3dDevCaps *have);

/*
 * Summary. Packing without roundUp gives a summary the capabilities
 * certainly meet; with roundUp one that covers them.
 */
void SVGA3dDevCaps_ToSummary(SVGA3dDevCapsSummary *summary, const SVGA3dDevCaps *caps,
                             Bool roundUp);
/* Rebuilds a complete record from the two levels and the separate fields. It does not undo
   SVGA3dDevCaps_ToSummary exactly: capabilities that lay between two levels come back with the
   values of the level chosen, and the four texture limits come back from one number. */
void SVGA3dDevCaps_FromSummary(SVGA3dDevCaps *caps, const SVGA3dDevCapsSummary *summary);
/*
 * A point size in whole points, rounded down, or up with roundUp; a size
 * that is negative, not a number or too large for a u32 counts as 0.
 */
uint32 SVGA3dDevCaps_PointSizeToWhole(float size, Bool roundUp);

/*
 * Compatibility levels. Level L is a fixed capability set, cumulative from
 * level 1 up: every row of SVGA3dClampLevelTable applies to its level and
 * all above, a later row overriding an earlier one for its capability.
 * Level 0 has no capability at all.
 */
typedef struct SVGA3dClampLevelRow {
   /* The first level at which the row counts. If one row gives a capability 4 at level 1 and a
      later row gives it 8 at level 3, levels 1 and 2 have 4 and levels 3 to 11 have 8. */
   uint32 level;
   /* Can appear in several rows, one for each level at which the value changes. Keep those rows in
      ascending level order: as a later row overrides an earlier one, a level 1 row placed after a
      level 3 row would also win at level 3. */
   uint32 index;
   /* In the form that SVGA3dDevCaps_SetCap takes, so a row can be applied without knowing the kind
      of its capability. A float written here as a plain 1 would mean a tiny fraction instead of
      1.0. */
   uint32 value;  /* float capabilities: the bits */
} SVGA3dClampLevelRow;

/* Rows record changes, not full sets: eleven complete levels would need 11 * 262 = 2882 rows. A
   row added to the table must be counted here as well; otherwise the build fails on the extra row. */
#define SVGA3D_CLAMP_LEVEL_ROWS 429
/* Must be read from the start up to the wanted level, because a level's own rows hold just its
   differences from the level below. */
extern const SVGA3dClampLevelRow SVGA3dClampLevelTable[SVGA3D_CLAMP_LEVEL_ROWS];

/* The capabilities of a level; returns the highest index set plus 1. */
uint32 SVGA3dClamp_GetLevelCaps(SVGA3dDevCaps *caps, uint32 level);
/* Every capability of set takes the level's value. */
void SVGA3dClamp_ApplyLevel(SVGA3dDevCaps *caps, uint32 level, const BitVector *set);
/* Overwrites the 235 clampable capabilities and leaves the rest to the summary's own fields.
   Unlike SVGA3dDevCaps_ClampToLevel it can also raise a value, so it suits building a record, not
   limiting one. */
void SVGA3dClamp_ApplyLevelClampable(SVGA3dDevCaps *caps, uint32 level);
/* The counterpart for the indexes 251 to 256. Its set and the clampable set do not overlap, so the
   two can be applied in either order with different levels. */
void SVGA3dClamp_ApplyBCLevel(SVGA3dDevCaps *caps, uint32 level);
/*
 * The level of the capabilities over set. Rounding down: the highest level
 * they fully provide; rounding up: the lowest level that holds all they have.
 */
uint32 SVGA3dClamp_FindLevel(const SVGA3dDevCaps *caps, Bool roundUp, const BitVector *set);
/* Gives the number that belongs in the summary's level field. Capabilities lying between levels 5
   and 6 give 5 rounding down and 6 rounding up. As levels 10 and 11 have equal values, a set that
   matches them exactly gives 11 rounding down but 10 rounding up. */
uint32 SVGA3dClamp_FindLevelClampable(const SVGA3dDevCaps *caps, Bool roundUp);
/* Gives the number for bcLevel by looking at just six words. Neighbouring levels that agree on
   these six cannot be told apart here, so the result can jump over levels that differ elsewhere;
   rounding down lands on the highest of such equals and rounding up on the lowest. */
uint32 SVGA3dClamp_FindBCLevel(const SVGA3dDevCaps *caps, Bool roundUp);
/*
 * The capabilities a summary carries by level: all but 0, 17, 19-24, 88,
 * 98, 99, 244-249, 251-256 and 258-261. Allocated; BitVector_Free it.
 */
BitVector *SVGA3dClamp_AllocClampableSet(void);
/* The BC6H/BC7 words 251-256. Allocated; BitVector_Free it. */
BitVector *SVGA3dClamp_AllocBCSet(void);
/* Merge with the level's capabilities: nothing above the level survives. */
void SVGA3dDevCaps_ClampToLevel(SVGA3dDevCaps *caps, uint32 level);
/*
 * Expand, clamp to the level and pack again rounding down. Where the level
 * found names the same capabilities as higher ones, the summary keeps the
 * highest of them up to the lower of its level and the one asked for.
 */
void SVGA3dDevCaps_ClampSummaryToLevel(SVGA3dDevCapsSummary *summary, uint32 level);

/* Float capability values as the u32 bits GetCap and SetCap pass. */
static inline uint32
SVGA3dDevCaps_FloatBits(float value)
{
   /* Copies the bit pattern without breaking the aliasing rules, as a pointer cast would. An
      ordinary conversion would lose information: 1.5 would turn into 1, while its bits are
      0x3fc00000. */
   return std::bit_cast<uint32>(value);
}

/* The inverse of SVGA3dDevCaps_FloatBits, for the values of 17, 89 and 90. Used on another
   capability it gives a meaningless number without an error, so check the kind of the index first. */
static inline float
SVGA3dDevCaps_BitsFloat(uint32 bits)
{
   /* Every u32 is accepted, including patterns that are not numbers: 0x42800000 gives 64.0, but
      0x7fc00000 gives a NaN. Comparisons with a NaN are false, so callers that order or round the
      result need a case for it, as SVGA3dDevCaps_PointSizeToWhole has. */
   return std::bit_cast<float>(bits);
}
