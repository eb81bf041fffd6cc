/*
 * The surface format table, its names, lookups, class tests and format sets.
 */
#include "public/svga3d_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <set>
#include <string>

namespace {

// Checks the library's surface format descriptors against a literal copy kept here, then checks
// the functions that read them. The first test walks kFormats and compares each field and name.
// Later ones loop over the ids and take the expected answers from names, block sizes or id lists,
// so a wrong flag copied into both tables can still show up. The id ties the parts together: it
// indexes the descriptor and name tables and picks a bit in a format set. The final tests cover
// how sets pack ids into 64-bit words and the asserts that stop ids past the table.
struct ExpectedRow {
   // Used as the index into both SVGA3dFormatDescTable and SVGA3dFormatNameTable. The descriptor
   // must also carry this number in its own format field, so a shifted or swapped library row is
   // caught.
   uint32 id;
   const char *name;
   // The whole flag word, compared bit for bit. The low four bits follow the channels:
   // SVGA3D_A8R8G8B8 has 0x4c00f and SVGA3D_X8R8G8B8 has 0x4c007, and the missing 0x8 is the alpha
   // channel.
   uint32 flags;
   // Block size in texels. Plain formats use 1x1x1, SVGA3D_UYVY covers 2x1 texels, and
   // block-compressed formats cover 4x4. A new format with another shape also affects the class
   // tests below, which take 4x4 to mean compressed.
   uint32 blockWidth, blockHeight, blockDepth;
   // The first value is the storage of a whole block, the second is what one block adds to the row
   // pitch. They differ only for SVGA3D_NV12 and SVGA3D_YV12, where a 2x2 block takes 6 bytes but
   // adds 2 to the pitch, so a block row spans three pitches.
   uint32 bytes, pitchBytes;
   // Bits per channel. Depth-stencil rows keep depth in the red slot and stencil in the green one,
   // so SVGA3D_Z_D24S8 is { 0, 8, 24, 0 }. Compressed rows put the size of the whole block in the
   // red slot: 64 bits for the 8 bytes of SVGA3D_DXT1.
   uint8 depth[4];  /* blue, green, red, alpha */
   // Starting bit of each channel within the block, in the same order as depth. A channel of zero
   // width may still have an offset, as alpha does at bit 24 in SVGA3D_X8R8G8B8, and that value is
   // compared too.
   uint8 offset[4];
};

/* Every row of the format table as the device interface defines it. */
const ExpectedRow kFormats[] = {
   {   0, "SVGA3D_FORMAT_INVALID", 0x0, 1, 1, 1, 0, 0, { 0, 0, 0, 0 }, { 0, 0, 0, 0 } },
   {   1, "SVGA3D_X8R8G8B8", 0x4c007, 1, 1, 1, 4, 4, { 8, 8, 8, 0 }, { 0, 8, 16, 24 } },
   {   2, "SVGA3D_A8R8G8B8", 0x4c00f, 1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 0, 8, 16, 24 } },
   {   3, "SVGA3D_R5G6B5", 0x4c007, 1, 1, 1, 2, 2, { 5, 6, 5, 0 }, { 0, 5, 11, 0 } },
   {   4, "SVGA3D_X1R5G5B5", 0x4c007, 1, 1, 1, 2, 2, { 5, 5, 5, 0 }, { 0, 5, 10, 0 } },
   {   5, "SVGA3D_A1R5G5B5", 0x4c00f, 1, 1, 1, 2, 2, { 5, 5, 5, 1 }, { 0, 5, 10, 15 } },
   {   6, "SVGA3D_A4R4G4B4", 0x4c00f, 1, 1, 1, 2, 2, { 4, 4, 4, 4 }, { 0, 4, 8, 12 } },
   {   7, "SVGA3D_Z_D32", 0x8c000, 1, 1, 1, 4, 4, { 0, 0, 32, 0 }, { 0, 0, 0, 0 } },
   {   8, "SVGA3D_Z_D16", 0x8c000, 1, 1, 1, 2, 2, { 0, 0, 16, 0 }, { 0, 0, 0, 0 } },
   {   9, "SVGA3D_Z_D24S8", 0x8c800, 1, 1, 1, 4, 4, { 0, 8, 24, 0 }, { 0, 0, 8, 0 } },
   {  10, "SVGA3D_Z_D15S1", 0x8c800, 1, 1, 1, 2, 2, { 0, 1, 15, 0 }, { 0, 0, 1, 0 } },
   {  11, "SVGA3D_LUMINANCE8", 0x4c004, 1, 1, 1, 1, 1, { 0, 0, 8, 0 }, { 0, 0, 0, 0 } },
   {  12, "SVGA3D_LUMINANCE4_ALPHA4", 0x4c00c, 1, 1, 1, 1, 1, { 0, 0, 4, 4 }, { 0, 0, 0, 4 } },
   {  13, "SVGA3D_LUMINANCE16", 0x4c004, 1, 1, 1, 2, 2, { 0, 0, 16, 0 }, { 0, 0, 0, 0 } },
   {  14, "SVGA3D_LUMINANCE8_ALPHA8", 0x4c00c, 1, 1, 1, 2, 2, { 0, 0, 8, 8 }, { 0, 0, 0, 8 } },
   {  15, "SVGA3D_DXT1", 0x104c020, 4, 4, 1, 8, 8, { 0, 0, 64, 0 }, { 0, 0, 0, 0 } },
   {  16, "SVGA3D_DXT2", 0x204c020, 4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   {  17, "SVGA3D_DXT3", 0x204c020, 4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   {  18, "SVGA3D_DXT4", 0x404c020, 4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   {  19, "SVGA3D_DXT5", 0x404c020, 4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   {  20, "SVGA3D_BUMPU8V8", 0x10a006, 1, 1, 1, 2, 2, { 0, 8, 8, 0 }, { 0, 8, 0, 0 } },
   {  21, "SVGA3D_BUMPL6V5U5", 0x500007, 1, 1, 1, 2, 2, { 6, 5, 5, 0 }, { 10, 5, 0, 0 } },
   {  22, "SVGA3D_BUMPX8L8V8U8", 0x500007, 1, 1, 1, 4, 4, { 8, 8, 8, 0 }, { 16, 8, 0, 0 } },
   {  23, "SVGA3D_FORMAT_DEAD1", 0x0, 1, 1, 1, 3, 3, { 8, 8, 8, 0 }, { 16, 8, 0, 0 } },
   {  24, "SVGA3D_ARGB_S10E5", 0x4004f, 1, 1, 1, 8, 8, { 16, 16, 16, 16 }, { 32, 16, 0, 48 } },
   {  25, "SVGA3D_ARGB_S23E8", 0x4004f, 1, 1, 1, 16, 16, { 32, 32, 32, 32 }, { 64, 32, 0, 96 } },
   {  26, "SVGA3D_A2R10G10B10", 0x4c00f, 1, 1, 1, 4, 4, { 10, 10, 10, 2 }, { 0, 10, 20, 30 } },
   {  27, "SVGA3D_V8U8", 0x10a006, 1, 1, 1, 2, 2, { 0, 8, 8, 0 }, { 0, 8, 0, 0 } },
   {  28, "SVGA3D_Q8W8V8U8", 0x10a00f, 1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 16, 8, 0, 24 } },
   {  29, "SVGA3D_CxV8U8", 0x90a006, 1, 1, 1, 2, 2, { 0, 8, 8, 0 }, { 0, 8, 0, 0 } },
   {  30, "SVGA3D_X8L8V8U8", 0x500007, 1, 1, 1, 4, 4, { 8, 8, 8, 0 }, { 16, 8, 0, 0 } },
   {  31, "SVGA3D_A2W10V10U10", 0x50000f, 1, 1, 1, 4, 4, { 10, 10, 10, 2 }, { 20, 10, 0, 30 } },
   {  32, "SVGA3D_ALPHA8", 0x4c008, 1, 1, 1, 1, 1, { 0, 0, 0, 8 }, { 0, 0, 0, 0 } },
   {  33, "SVGA3D_R_S10E5", 0x40044, 1, 1, 1, 2, 2, { 0, 0, 16, 0 }, { 0, 0, 0, 0 } },
   {  34, "SVGA3D_R_S23E8", 0x40044, 1, 1, 1, 4, 4, { 0, 0, 32, 0 }, { 0, 0, 0, 0 } },
   {  35, "SVGA3D_RG_S10E5", 0x40046, 1, 1, 1, 4, 4, { 0, 16, 16, 0 }, { 0, 16, 0, 0 } },
   {  36, "SVGA3D_RG_S23E8", 0x40046, 1, 1, 1, 8, 8, { 0, 32, 32, 0 }, { 0, 32, 0, 0 } },
   {  37, "SVGA3D_BUFFER", 0x10, 1, 1, 1, 1, 1, { 0, 0, 8, 0 }, { 0, 0, 0, 0 } },
   {  38, "SVGA3D_Z_D24X8", 0x8c000, 1, 1, 1, 4, 4, { 0, 0, 24, 0 }, { 0, 0, 8, 0 } },
   {  39, "SVGA3D_V16U16", 0x10a006, 1, 1, 1, 4, 4, { 0, 16, 16, 0 }, { 0, 16, 0, 0 } },
   {  40, "SVGA3D_G16R16", 0x4c006, 1, 1, 1, 4, 4, { 0, 16, 16, 0 }, { 0, 16, 0, 0 } },
   {  41, "SVGA3D_A16B16G16R16", 0x4c00f, 1, 1, 1, 8, 8, { 16, 16, 16, 16 }, { 32, 16, 0, 48 } },
   {  42, "SVGA3D_UYVY", 0x240000, 2, 1, 1, 4, 4, { 8, 0, 8, 0 }, { 0, 0, 8, 0 } },
   {  43, "SVGA3D_YUY2", 0x240000, 2, 1, 1, 4, 4, { 8, 0, 8, 0 }, { 8, 0, 0, 0 } },
   {  44, "SVGA3D_NV12", 0x240180, 2, 2, 1, 6, 2, { 0, 0, 48, 0 }, { 0, 0, 0, 0 } },
   {  45, "SVGA3D_FORMAT_DEAD2", 0x0, 1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 0, 8, 16, 24 } },
   {  46, "SVGA3D_R32G32B32A32_TYPELESS", 0x1000, 1, 1, 1, 16, 16, { 32, 32, 32, 32 }, { 64, 32, 0, 96 } },
   {  47, "SVGA3D_R32G32B32A32_UINT", 0x4400f, 1, 1, 1, 16, 16, { 32, 32, 32, 32 }, { 64, 32, 0, 96 } },
   {  48, "SVGA3D_R32G32B32A32_SINT", 0x4200f, 1, 1, 1, 16, 16, { 32, 32, 32, 32 }, { 64, 32, 0, 96 } },
   {  49, "SVGA3D_R32G32B32_TYPELESS", 0x1000, 1, 1, 1, 12, 12, { 32, 32, 32, 0 }, { 64, 32, 0, 0 } },
   {  50, "SVGA3D_R32G32B32_FLOAT", 0x40047, 1, 1, 1, 12, 12, { 32, 32, 32, 0 }, { 64, 32, 0, 0 } },
   {  51, "SVGA3D_R32G32B32_UINT", 0x44007, 1, 1, 1, 12, 12, { 32, 32, 32, 0 }, { 64, 32, 0, 0 } },
   {  52, "SVGA3D_R32G32B32_SINT", 0x42007, 1, 1, 1, 12, 12, { 32, 32, 32, 0 }, { 64, 32, 0, 0 } },
   {  53, "SVGA3D_R16G16B16A16_TYPELESS", 0x1000, 1, 1, 1, 8, 8, { 16, 16, 16, 16 }, { 32, 16, 0, 48 } },
   {  54, "SVGA3D_R16G16B16A16_UINT", 0x4400f, 1, 1, 1, 8, 8, { 16, 16, 16, 16 }, { 32, 16, 0, 48 } },
   {  55, "SVGA3D_R16G16B16A16_SNORM", 0x4a00f, 1, 1, 1, 8, 8, { 16, 16, 16, 16 }, { 32, 16, 0, 48 } },
   {  56, "SVGA3D_R16G16B16A16_SINT", 0x4200f, 1, 1, 1, 8, 8, { 16, 16, 16, 16 }, { 32, 16, 0, 48 } },
   {  57, "SVGA3D_R32G32_TYPELESS", 0x1000, 1, 1, 1, 8, 8, { 0, 32, 32, 0 }, { 0, 32, 0, 0 } },
   {  58, "SVGA3D_R32G32_UINT", 0x44006, 1, 1, 1, 8, 8, { 0, 32, 32, 0 }, { 0, 32, 0, 0 } },
   {  59, "SVGA3D_R32G32_SINT", 0x42006, 1, 1, 1, 8, 8, { 0, 32, 32, 0 }, { 0, 32, 0, 0 } },
   {  60, "SVGA3D_R32G8X24_TYPELESS", 0x1000, 1, 1, 1, 8, 8, { 0, 8, 32, 0 }, { 0, 32, 0, 0 } },
   {  61, "SVGA3D_D32_FLOAT_S8X24_UINT", 0x80800, 1, 1, 1, 8, 8, { 0, 8, 32, 0 }, { 0, 32, 0, 0 } },
   {  62, "SVGA3D_R32_FLOAT_X8X24", 0x40044, 1, 1, 1, 8, 8, { 0, 0, 32, 0 }, { 0, 0, 0, 0 } },
   {  63, "SVGA3D_X32_G8X24_UINT", 0x44002, 1, 1, 1, 8, 8, { 0, 8, 0, 0 }, { 0, 32, 0, 0 } },
   {  64, "SVGA3D_R10G10B10A2_TYPELESS", 0x1000, 1, 1, 1, 4, 4, { 10, 10, 10, 2 }, { 20, 10, 0, 30 } },
   {  65, "SVGA3D_R10G10B10A2_UINT", 0x4400f, 1, 1, 1, 4, 4, { 10, 10, 10, 2 }, { 20, 10, 0, 30 } },
   {  66, "SVGA3D_R11G11B10_FLOAT", 0x40047, 1, 1, 1, 4, 4, { 10, 11, 11, 0 }, { 22, 11, 0, 0 } },
   {  67, "SVGA3D_R8G8B8A8_TYPELESS", 0x1000, 1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 16, 8, 0, 24 } },
   {  68, "SVGA3D_R8G8B8A8_UNORM", 0x4c00f, 1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 16, 8, 0, 24 } },
   {  69, "SVGA3D_R8G8B8A8_UNORM_SRGB", 0x5c00f, 1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 16, 8, 0, 24 } },
   {  70, "SVGA3D_R8G8B8A8_UINT", 0x4400f, 1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 16, 8, 0, 24 } },
   {  71, "SVGA3D_R8G8B8A8_SINT", 0x4200f, 1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 16, 8, 0, 24 } },
   {  72, "SVGA3D_R16G16_TYPELESS", 0x1000, 1, 1, 1, 4, 4, { 0, 16, 16, 0 }, { 0, 16, 0, 0 } },
   {  73, "SVGA3D_R16G16_UINT", 0x44006, 1, 1, 1, 4, 4, { 0, 16, 16, 0 }, { 0, 16, 0, 0 } },
   {  74, "SVGA3D_R16G16_SINT", 0x42006, 1, 1, 1, 4, 4, { 0, 16, 16, 0 }, { 0, 16, 0, 0 } },
   {  75, "SVGA3D_R32_TYPELESS", 0x1000, 1, 1, 1, 4, 4, { 0, 0, 32, 0 }, { 0, 0, 0, 0 } },
   {  76, "SVGA3D_D32_FLOAT", 0x80040, 1, 1, 1, 4, 4, { 0, 0, 32, 0 }, { 0, 0, 0, 0 } },
   {  77, "SVGA3D_R32_UINT", 0x44004, 1, 1, 1, 4, 4, { 0, 0, 32, 0 }, { 0, 0, 0, 0 } },
   {  78, "SVGA3D_R32_SINT", 0x42004, 1, 1, 1, 4, 4, { 0, 0, 32, 0 }, { 0, 0, 0, 0 } },
   {  79, "SVGA3D_R24G8_TYPELESS", 0x1000, 1, 1, 1, 4, 4, { 0, 8, 24, 0 }, { 0, 24, 0, 0 } },
   {  80, "SVGA3D_D24_UNORM_S8_UINT", 0x8c800, 1, 1, 1, 4, 4, { 0, 8, 24, 0 }, { 0, 24, 0, 0 } },
   {  81, "SVGA3D_R24_UNORM_X8", 0x4c004, 1, 1, 1, 4, 4, { 0, 0, 24, 0 }, { 0, 0, 0, 0 } },
   {  82, "SVGA3D_X24_G8_UINT", 0x44002, 1, 1, 1, 4, 4, { 0, 8, 0, 0 }, { 0, 24, 0, 0 } },
   {  83, "SVGA3D_R8G8_TYPELESS", 0x1000, 1, 1, 1, 2, 2, { 0, 8, 8, 0 }, { 0, 8, 0, 0 } },
   {  84, "SVGA3D_R8G8_UNORM", 0x4c006, 1, 1, 1, 2, 2, { 0, 8, 8, 0 }, { 0, 8, 0, 0 } },
   {  85, "SVGA3D_R8G8_UINT", 0x44006, 1, 1, 1, 2, 2, { 0, 8, 8, 0 }, { 0, 8, 0, 0 } },
   {  86, "SVGA3D_R8G8_SINT", 0x42006, 1, 1, 1, 2, 2, { 0, 8, 8, 0 }, { 0, 8, 0, 0 } },
   {  87, "SVGA3D_R16_TYPELESS", 0x1000, 1, 1, 1, 2, 2, { 0, 0, 16, 0 }, { 0, 0, 0, 0 } },
   {  88, "SVGA3D_R16_UNORM", 0x4c004, 1, 1, 1, 2, 2, { 0, 0, 16, 0 }, { 0, 0, 0, 0 } },
   {  89, "SVGA3D_R16_UINT", 0x44004, 1, 1, 1, 2, 2, { 0, 0, 16, 0 }, { 0, 0, 0, 0 } },
   {  90, "SVGA3D_R16_SNORM", 0x4a004, 1, 1, 1, 2, 2, { 0, 0, 16, 0 }, { 0, 0, 0, 0 } },
   {  91, "SVGA3D_R16_SINT", 0x42004, 1, 1, 1, 2, 2, { 0, 0, 16, 0 }, { 0, 0, 0, 0 } },
   {  92, "SVGA3D_R8_TYPELESS", 0x1000, 1, 1, 1, 1, 1, { 0, 0, 8, 0 }, { 0, 0, 0, 0 } },
   {  93, "SVGA3D_R8_UNORM", 0x4c004, 1, 1, 1, 1, 1, { 0, 0, 8, 0 }, { 0, 0, 0, 0 } },
   {  94, "SVGA3D_R8_UINT", 0x44004, 1, 1, 1, 1, 1, { 0, 0, 8, 0 }, { 0, 0, 0, 0 } },
   {  95, "SVGA3D_R8_SNORM", 0x4a004, 1, 1, 1, 1, 1, { 0, 0, 8, 0 }, { 0, 0, 0, 0 } },
   {  96, "SVGA3D_R8_SINT", 0x42004, 1, 1, 1, 1, 1, { 0, 0, 8, 0 }, { 0, 0, 0, 0 } },
   {  97, "SVGA3D_P8", 0x0, 1, 1, 1, 1, 1, { 0, 0, 8, 0 }, { 0, 0, 0, 0 } },
   {  98, "SVGA3D_R9G9B9E5_SHAREDEXP", 0x60007, 1, 1, 1, 4, 4, { 9, 9, 9, 5 }, { 18, 9, 0, 27 } },
   {  99, "SVGA3D_R8G8_B8G8_UNORM", 0x0, 2, 1, 1, 4, 4, { 0, 8, 8, 0 }, { 0, 0, 8, 0 } },
   { 100, "SVGA3D_G8R8_G8B8_UNORM", 0x0, 2, 1, 1, 4, 4, { 0, 8, 8, 0 }, { 0, 8, 0, 0 } },
   { 101, "SVGA3D_BC1_TYPELESS", 0x1001020, 4, 4, 1, 8, 8, { 0, 0, 64, 0 }, { 0, 0, 0, 0 } },
   { 102, "SVGA3D_BC1_UNORM_SRGB", 0x105c020, 4, 4, 1, 8, 8, { 0, 0, 64, 0 }, { 0, 0, 0, 0 } },
   { 103, "SVGA3D_BC2_TYPELESS", 0x2001020, 4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { 104, "SVGA3D_BC2_UNORM_SRGB", 0x205c020, 4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { 105, "SVGA3D_BC3_TYPELESS", 0x4001020, 4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { 106, "SVGA3D_BC3_UNORM_SRGB", 0x405c020, 4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { 107, "SVGA3D_BC4_TYPELESS", 0x8001020, 4, 4, 1, 8, 8, { 0, 0, 64, 0 }, { 0, 0, 0, 0 } },
   { 108, "SVGA3D_ATI1", 0x804c020, 4, 4, 1, 8, 8, { 0, 0, 64, 0 }, { 0, 0, 0, 0 } },
   { 109, "SVGA3D_BC4_SNORM", 0x804a020, 4, 4, 1, 8, 8, { 0, 0, 64, 0 }, { 0, 0, 0, 0 } },
   { 110, "SVGA3D_BC5_TYPELESS", 0x10001020, 4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { 111, "SVGA3D_ATI2", 0x1004c020, 4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { 112, "SVGA3D_BC5_SNORM", 0x1004a020, 4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { 113, "SVGA3D_R10G10B10_XR_BIAS_A2_UNORM", 0x4c00f, 1, 1, 1, 4, 4, { 10, 10, 10, 2 }, { 20, 10, 0, 30 } },
   { 114, "SVGA3D_B8G8R8A8_TYPELESS", 0x1000, 1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 0, 8, 16, 24 } },
   { 115, "SVGA3D_B8G8R8A8_UNORM_SRGB", 0x5c00f, 1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 0, 8, 16, 24 } },
   { 116, "SVGA3D_B8G8R8X8_TYPELESS", 0x1000, 1, 1, 1, 4, 4, { 8, 8, 8, 0 }, { 0, 8, 16, 24 } },
   { 117, "SVGA3D_B8G8R8X8_UNORM_SRGB", 0x5c007, 1, 1, 1, 4, 4, { 8, 8, 8, 0 }, { 0, 8, 16, 24 } },
   { 118, "SVGA3D_Z_DF16", 0x8c000, 1, 1, 1, 2, 2, { 0, 0, 16, 0 }, { 0, 0, 0, 0 } },
   { 119, "SVGA3D_Z_DF24", 0x8c000, 1, 1, 1, 4, 4, { 0, 0, 24, 0 }, { 0, 0, 8, 0 } },
   { 120, "SVGA3D_Z_D24S8_INT", 0x8c800, 1, 1, 1, 4, 4, { 0, 8, 24, 0 }, { 0, 0, 8, 0 } },
   { 121, "SVGA3D_YV12", 0x240280, 2, 2, 1, 6, 2, { 0, 0, 48, 0 }, { 0, 0, 0, 0 } },
   { 122, "SVGA3D_R32G32B32A32_FLOAT", 0x4004f, 1, 1, 1, 16, 16, { 32, 32, 32, 32 }, { 64, 32, 0, 96 } },
   { 123, "SVGA3D_R16G16B16A16_FLOAT", 0x4004f, 1, 1, 1, 8, 8, { 16, 16, 16, 16 }, { 32, 16, 0, 48 } },
   { 124, "SVGA3D_R16G16B16A16_UNORM", 0x4c00f, 1, 1, 1, 8, 8, { 16, 16, 16, 16 }, { 32, 16, 0, 48 } },
   { 125, "SVGA3D_R32G32_FLOAT", 0x40046, 1, 1, 1, 8, 8, { 0, 32, 32, 0 }, { 0, 32, 0, 0 } },
   { 126, "SVGA3D_R10G10B10A2_UNORM", 0x4c00f, 1, 1, 1, 4, 4, { 10, 10, 10, 2 }, { 20, 10, 0, 30 } },
   { 127, "SVGA3D_R8G8B8A8_SNORM", 0x4a00f, 1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 16, 8, 0, 24 } },
   { 128, "SVGA3D_R16G16_FLOAT", 0x40046, 1, 1, 1, 4, 4, { 0, 16, 16, 0 }, { 0, 16, 0, 0 } },
   { 129, "SVGA3D_R16G16_UNORM", 0x4c006, 1, 1, 1, 4, 4, { 0, 16, 16, 0 }, { 0, 16, 0, 0 } },
   { 130, "SVGA3D_R16G16_SNORM", 0x4a006, 1, 1, 1, 4, 4, { 0, 16, 16, 0 }, { 0, 16, 0, 0 } },
   { 131, "SVGA3D_R32_FLOAT", 0x40044, 1, 1, 1, 4, 4, { 0, 0, 32, 0 }, { 0, 0, 0, 0 } },
   { 132, "SVGA3D_R8G8_SNORM", 0x4a006, 1, 1, 1, 2, 2, { 0, 8, 8, 0 }, { 0, 8, 0, 0 } },
   { 133, "SVGA3D_R16_FLOAT", 0x40044, 1, 1, 1, 2, 2, { 0, 0, 16, 0 }, { 0, 0, 0, 0 } },
   { 134, "SVGA3D_D16_UNORM", 0x8c000, 1, 1, 1, 2, 2, { 0, 0, 16, 0 }, { 0, 0, 0, 0 } },
   { 135, "SVGA3D_A8_UNORM", 0x4c008, 1, 1, 1, 1, 1, { 0, 0, 0, 8 }, { 0, 0, 0, 0 } },
   { 136, "SVGA3D_BC1_UNORM", 0x104c020, 4, 4, 1, 8, 8, { 0, 0, 64, 0 }, { 0, 0, 0, 0 } },
   { 137, "SVGA3D_BC2_UNORM", 0x204c020, 4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { 138, "SVGA3D_BC3_UNORM", 0x404c020, 4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { 139, "SVGA3D_B5G6R5_UNORM", 0x4c007, 1, 1, 1, 2, 2, { 5, 6, 5, 0 }, { 0, 5, 11, 0 } },
   { 140, "SVGA3D_B5G5R5A1_UNORM", 0x4c00f, 1, 1, 1, 2, 2, { 5, 5, 5, 1 }, { 0, 5, 10, 15 } },
   { 141, "SVGA3D_B8G8R8A8_UNORM", 0x4c00f, 1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 0, 8, 16, 24 } },
   { 142, "SVGA3D_B8G8R8X8_UNORM", 0x4c007, 1, 1, 1, 4, 4, { 8, 8, 8, 0 }, { 0, 8, 16, 24 } },
   { 143, "SVGA3D_BC4_UNORM", 0x804c020, 4, 4, 1, 8, 8, { 0, 0, 64, 0 }, { 0, 0, 0, 0 } },
   { 144, "SVGA3D_BC5_UNORM", 0x1004c020, 4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { 145, "SVGA3D_B4G4R4A4_UNORM", 0x4c00f, 1, 1, 1, 2, 2, { 4, 4, 4, 4 }, { 0, 4, 8, 12 } },
   { 146, "SVGA3D_BC6H_TYPELESS", 0x20001020, 4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { 147, "SVGA3D_BC6H_UF16", 0x20000020, 4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { 148, "SVGA3D_BC6H_SF16", 0x20000020, 4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { 149, "SVGA3D_BC7_TYPELESS", 0x40001020, 4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { 150, "SVGA3D_BC7_UNORM", 0x4004c020, 4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { 151, "SVGA3D_BC7_UNORM_SRGB", 0x4005c020, 4, 4, 1, 16, 16, { 0, 0, 128, 0 }, { 0, 0, 0, 0 } },
   { 152, "SVGA3D_AYUV", 0x240008, 1, 1, 1, 4, 4, { 8, 8, 8, 8 }, { 0, 8, 16, 24 } },
   { 153, "SVGA3D_R11G11B10_TYPELESS", 0x1000, 1, 1, 1, 4, 4, { 10, 11, 11, 0 }, { 22, 11, 0, 0 } },
};

// Adding a format to the enum without a row here stops the build. Only the count is checked: a
// repeated id would pass this line and leave another format uncompared, so the ids must run from 0
// to 153 without gaps.
static_assert(ARRAYSIZE(kFormats) == SVGA3D_FORMAT_MAX);

// Compares the tail of the string in place. For "SVGA3D_R8_UINT" and "_UINT", 14 and 5 characters,
// the comparison starts at position 9. An empty suffix matches any string.
bool
EndsWith(const std::string &s, const std::string &suffix)
{
   // The length test has to come first. With a suffix longer than the string the unsigned
   // subtraction would wrap to a huge position, and compare would throw std::out_of_range.
   return s.size() >= suffix.size() &&
          s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

} // namespace

// Drives the comparison from the local rows rather than from the library table, so the expected
// values never come from the code under test.
TEST(FormatTable, EveryRowMatchesTheDeviceInterface)
{
   for (const ExpectedRow &row : kFormats) {
      // Puts the format name into each failure message of this pass. Without it a mismatch would
      // show two numbers and no hint of the row.
      SCOPED_TRACE(row.name);
      // The lookup must hand back the address of the table entry itself, not a copy or some other
      // row. A mismatch ends the test through ASSERT_EQ, so no field is read through a wrong
      // pointer.
      const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(row.id);
      ASSERT_EQ(desc, &SVGA3dFormatDescTable[row.id]);
      EXPECT_EQ(desc->format, row.id);
      EXPECT_EQ(desc->blockDesc, row.flags);
      EXPECT_EQ(desc->blockWidth, row.blockWidth);
      EXPECT_EQ(desc->blockHeight, row.blockHeight);
      EXPECT_EQ(desc->blockDepth, row.blockDepth);
      EXPECT_EQ(desc->bytesPerBlock, row.bytes);
      EXPECT_EQ(desc->pitchBytesPerBlock, row.pitchBytes);
      // Channels are compared one by one so that the message can tell which one differs: 0 is
      // blue, 1 green, 2 red and 3 alpha.
      for (int c = 0; c < 4; c++) {
         EXPECT_EQ(desc->bitDepth[c], row.depth[c]) << "channel " << c;
         EXPECT_EQ(desc->bitOffset[c], row.offset[c]) << "channel " << c;
      }
      // The raw table and the accessor are checked separately, because the accessor has its own
      // handling for ids past the end and could go wrong while the table is right.
      EXPECT_STREQ(SVGA3dFormatNameTable[row.id], row.name);
      EXPECT_STREQ(SVGA3dUtil_FormatName(row.id), row.name);
   }
}

// Rules that hold across rows whatever their exact values. They guard against a mistake made in
// the library table and in kFormats alike, which the row comparison cannot notice.
TEST(FormatTable, FlagWordInvariants)
{
   // Collects the names seen so far, to find two ids that share one.
   std::set<std::string> names;
   for (uint32 id = 0; id < SVGA3D_FORMAT_MAX; id++) {
      const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(id);
      uint32 flags = desc->blockDesc;
      SCOPED_TRACE(SVGA3dUtil_FormatName(id));

      // Bits 10 and 31 are clear in each row. A format that starts using one of them has to change
      // this mask as well.
      EXPECT_EQ(flags & ((1u << 10) | (1u << 31)), 0u);
      // A format may carry the signed bit, the unsigned bit or neither, but not both. Comparing
      // with the full mask fails only when both are present.
      EXPECT_NE(flags & (BLOCK_SINT | BLOCK_UINT), BLOCK_SINT | BLOCK_UINT);
      // At most one block compression family may be marked, and the next check ties that to the
      // compressed flag in both directions: a family without the flag fails, and so does the flag
      // without a family.
      EXPECT_LE(std::popcount(flags & BLOCK_BC_MASK), 1);
      EXPECT_EQ((flags & BLOCK_BC_MASK) != 0, (flags & BLOCK_COMPRESSED) != 0);

      // Searching backwards from position 0 can only match at the very start, so this is a prefix
      // test. It gives npos when the name begins with anything else.
      EXPECT_EQ(std::string(SVGA3dUtil_FormatName(id)).rfind("SVGA3D_", 0), 0u);
      // The second member of the insert result is false when the name was already in the set, so a
      // duplicate fails at the later of the two ids.
      EXPECT_TRUE(names.insert(SVGA3dUtil_FormatName(id)).second);

      // Planar formats are picked by id rather than by flag, which keeps the pitch rule
      // independent of the flag word. Their values are 6 and 2 bytes; elsewhere the two are equal.
      bool planar = id == SVGA3D_NV12 || id == SVGA3D_YV12;
      EXPECT_EQ(desc->pitchBytesPerBlock != desc->bytesPerBlock, planar);
   }
}

// Pins both ends of the valid range with literal ids, so that a change in the size of the table
// shows up here.
TEST(FormatTable, LookupEnds)
{
   // Id 0 is a valid argument although it names no usable format. Its block is 1x1x1 and not zero,
   // so block dimensions can serve as divisors, while its zero bytes per block make any size
   // computed from it zero.
   const SVGA3dFormatDesc *invalid = SVGA3dSurface_LookupFormat(0);
   EXPECT_EQ(invalid->blockDesc, 0u);
   EXPECT_EQ(invalid->blockWidth, 1u);
   EXPECT_EQ(invalid->blockHeight, 1u);
   EXPECT_EQ(invalid->blockDepth, 1u);
   EXPECT_EQ(invalid->bytesPerBlock, 0u);

   const SVGA3dFormatDesc *last = SVGA3dSurface_LookupFormat(153);
   // Ties the literal 153 to the enum: the last row sits at SVGA3D_FORMAT_MAX - 1, so the table
   // holds 154 entries.
   EXPECT_EQ(last, &SVGA3dFormatDescTable[SVGA3D_FORMAT_MAX - 1]);
   EXPECT_EQ(last->bytesPerBlock, 4u);
   EXPECT_STREQ(SVGA3dUtil_FormatName(153), "SVGA3D_R11G11B10_TYPELESS");
}

// The name accessor takes any 32-bit value and returns a fixed string past the table. That differs
// from the descriptor lookup, which asserts on the same ids, so it can be used to print an id that
// has not been checked yet.
TEST(FormatTable, NamesOutsideTheTable)
{
   EXPECT_STREQ(SVGA3dUtil_FormatName(0), "SVGA3D_FORMAT_INVALID");
   // 154 is the first id past the end and 0xffffffff the largest possible, so both an off-by-one
   // bound and a signed comparison would be noticed.
   EXPECT_STREQ(SVGA3dUtil_FormatName(154), "SVGA3D_FORMAT_UNKNOWN");
   EXPECT_STREQ(SVGA3dUtil_FormatName(0xffffffffu), "SVGA3D_FORMAT_UNKNOWN");
}

/*
 * The class tests against what the names and blocks say, independent of
 * the flag words.
 */
TEST(FormatTable, ClassTestsAgreeWithNamesAndBlocks)
{
   for (uint32 id = 0; id < SVGA3D_FORMAT_MAX; id++) {
      std::string name = SVGA3dUtil_FormatName(id);
      const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(id);
      SCOPED_TRACE(name);

      // These two names end in "_UINT" because of their stencil part, yet they are depth-stencil
      // formats and must not count as unsigned integer formats. Without the exception the suffix
      // rule below would expect the wrong answer for them.
      bool depthStencil = id == SVGA3D_D24_UNORM_S8_UINT ||
                          id == SVGA3D_D32_FLOAT_S8X24_UINT;
      // The functions return an integer type, so the result is turned into a bool before it is
      // compared. That way any nonzero value counts as true.
      EXPECT_EQ(SVGA3dSurface_IsUIntFormat(id) != 0,
                EndsWith(name, "_UINT") && !depthStencil);
      // Needs no exception: SVGA3D_Z_D24S8_INT ends in "_INT" but not in "_SINT", so the suffix
      // does not match it.
      EXPECT_EQ(SVGA3dSurface_IsSIntFormat(id) != 0, EndsWith(name, "_SINT"));
      EXPECT_EQ(SVGA3dSurface_IsTypelessFormat(id) != 0,
                name.find("_TYPELESS") != std::string::npos);
      // Both block dimensions must be 4. The 2x1 blocks of the packed YUV formats and the 2x2
      // blocks of the planar ones are larger than a texel but are not compressed.
      EXPECT_EQ(SVGA3dSurface_IsCompressedFormat(id) != 0,
                desc->blockWidth == 4 && desc->blockHeight == 4);
      EXPECT_EQ(SVGA3dSurface_IsPlanarFormat(id) != 0,
                id == SVGA3D_NV12 || id == SVGA3D_YV12);
      // SVGA3D_BUFFER is the single format of this class. The literal id also pins its place in
      // the enum.
      EXPECT_EQ(SVGA3dSurface_IsBufferFormat(id) != 0, id == 37u);
   }
}

TEST(FormatTable, DepthFormats)
{
   // The ids that count as depth, with or without stencil. Formats that expose one part of a
   // depth-stencil layout stay out, such as 81 (SVGA3D_R24_UNORM_X8) and 82 (SVGA3D_X24_G8_UINT),
   // and so do typeless ones such as 79. A new depth format must be added here by hand.
   const std::set<uint32> depth = { 7, 8, 9, 10, 38, 61, 76, 80, 118, 119, 120, 134 };
   for (uint32 id = 0; id < SVGA3D_FORMAT_MAX; id++) {
      // Checks both directions over the whole table: a listed id must be reported as depth, and an
      // unlisted one must not.
      EXPECT_EQ(SVGA3dSurface_IsDepthFormat(id) != 0, depth.count(id) == 1)
         << SVGA3dUtil_FormatName(id);
   }
}

TEST(FormatTable, IntegerTestsLeaveOutNormalisedAndDepthStencil)
{
   // A stencil-only view has a single integer channel, so it counts as an integer format, unlike
   // the combined depth-stencil format 80 tested below.
   EXPECT_TRUE(SVGA3dSurface_IsUIntFormat(82));   /* X24_G8_UINT */
   EXPECT_TRUE(SVGA3dSurface_IsUIntFormat(63));   /* X32_G8X24_UINT */
   EXPECT_FALSE(SVGA3dSurface_IsUIntFormat(80));  /* D24_UNORM_S8_UINT */
   // Rows 93 and 94 have flags 0x4c004 and 0x44004, so the normalised format shares the bits of
   // the integer one and adds 0x8000. A test that looked only for the shared bits would wrongly
   // accept it.
   EXPECT_FALSE(SVGA3dSurface_IsUIntFormat(93));  /* R8_UNORM */
   // The signed pair works the same way: 0x4a004 for row 95 against 0x42004 for row 96.
   EXPECT_FALSE(SVGA3dSurface_IsSIntFormat(95));  /* R8_SNORM */
   EXPECT_TRUE(SVGA3dSurface_IsSIntFormat(96));   /* R8_SINT */
}

// An id goes to bit id % 64 of word id / 64. The test checks this through the accessors and then
// directly on the words, which fixes the storage layout as well as the behaviour.
TEST(FormatSet, SetAndClearAcrossWords)
{
   // The set must start zeroed, since each call changes the bit of one id and the comparisons
   // below expect the remaining bits to be clear.
   SVGA3dFormatSet set = {};
   // Ids on either side of each word boundary, plus the first and last valid ones. A wrong word
   // index or a shift done in 32 bits would go wrong at 63, 64, 127 or 128.
   const uint32 ids[] = { 0, 1, 63, 64, 127, 128, 153 };
   for (uint32 id : ids) {
      SVGA3dFormatSet_Set(&set, id, TRUE);
   }
   for (uint32 id = 0; id < SVGA3D_FORMAT_MAX; id++) {
      // Membership is worked out by a plain search of the list, so the expected answer does not
      // depend on the bit arithmetic being tested.
      bool member = std::find(std::begin(ids), std::end(ids), id) != std::end(ids);
      EXPECT_EQ(SVGA3dFormatSet_Contains(&set, id) != 0, member) << id;
   }
   // Ids 0 and 1 give the low 3, and 63 gives the top bit.
   EXPECT_EQ(set.words[0], 0x8000000000000003ull);
   EXPECT_EQ(set.words[1], 0x8000000000000001ull);
   // Id 128 is bit 0 of the third word, and 153 is bit 25, since 153 - 128 = 25, which is
   // 0x2000000.
   EXPECT_EQ(set.words[2], 0x0000000002000001ull);

   SVGA3dFormatSet_Set(&set, 64, FALSE);
   // Id 65 was never a member. Clearing it must change nothing, which would fail if the call
   // flipped the bit instead of clearing it.
   SVGA3dFormatSet_Set(&set, 65, FALSE);
   EXPECT_FALSE(SVGA3dFormatSet_Contains(&set, 64));
   EXPECT_TRUE(SVGA3dFormatSet_Contains(&set, 127));
   // Only the bit of id 127 is left in this word, so clearing 64 did not disturb its neighbour.
   EXPECT_EQ(set.words[1], 0x8000000000000000ull);
}

// EXPECT_DEATH runs each statement in a child process and looks for "ASSERT" in its error output,
// so the build must have asserts enabled. The DeathTest suffix makes GoogleTest run this suite
// ahead of ordinary ones.
TEST(FormatTableDeathTest, IdsPastTheTable)
{
   SVGA3dFormatSet set = {};
   EXPECT_DEATH(SVGA3dSurface_LookupFormat(154), "ASSERT");
   // The class tests must reject a bad id too, rather than read a descriptor beyond the table.
   EXPECT_DEATH(SVGA3dSurface_IsUIntFormat(154), "ASSERT");
   EXPECT_DEATH(SVGA3dSurface_IsBufferFormat(0xffffffffu), "ASSERT");
   // Id 154 would still fit in the third word, as bit 26, so the limit has to come from the number
   // of formats and not from the storage.
   EXPECT_DEATH(SVGA3dFormatSet_Set(&set, 154, TRUE), "ASSERT");
   // 192 is 3 * 64, the first id whose bit would lie beyond the third word.
   EXPECT_DEATH(SVGA3dFormatSet_Contains(&set, 192), "ASSERT");
}
