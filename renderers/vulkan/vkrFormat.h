/*
 * Format mapping of the Vulkan renderer: which Vulkan format, component
 * swizzle and tiling an SVGA3D surface format gets for a use (falling back
 * along the table when the device lacks a format), vertex-attribute
 * formats, and the small questions other modules ask about a Vulkan
 * format (block size, numeric class, aspects, planes, sRGB twin, usages).
 *
 * The module is stateless apart from the one-time self-check of its table.
 * Questions about a format outside the sets a function knows are
 * programming errors and end the process; only VKRFormat_ChooseVkFormat
 * reports an unmappable format, by a zero Vulkan format.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "renderers/vulkan/vkrVulkan.h"

struct VKRDevice;

/* Formats that newer Vulkan headers name; the values are the registry's. */
#define VKR_FORMAT_A8_UNORM_KHR 1000470001u

/* One row per SVGA3D format id (the row index). */
struct VKRFormatTable {
   uint32 svgaFormat;     /* the row's own id */
   uint32 vkFormat;       /* 0 when the format has no direct Vulkan format */
   uint32 vkFormatDepth;  /* used with the depth-stencil use bit; 0 = vkFormat */
   uint32 swizzle;        /* VKRSwizzle index of views of this format */
   uint32 dataFormat;     /* SVGA3D format whose memory layout the image holds */
   uint32 fallbackFormat; /* row tried next when vkFormat is unusable; 0 none */
   uint32 fallbackSwizzle;/* replaces the final row's swizzle after a fallback; 0 none */
};
static_assert(sizeof(VKRFormatTable) == 28);

#define VKR_NUM_FORMATS 154u

/* The constant table, indexed by SVGA3D format id. */
extern const VKRFormatTable VKRFormatTableRows[VKR_NUM_FORMATS];

/* Indices of VKRSwizzleTable ("0" = ZERO, "1" = ONE). */
enum VKRSwizzle {
   VKR_SWIZZLE_RGBA = 0,
   VKR_SWIZZLE_RGB1 = 1,
   VKR_SWIZZLE_R001 = 2,
   VKR_SWIZZLE_RG01 = 3,
   VKR_SWIZZLE_RG11 = 4,
   VKR_SWIZZLE_GR11 = 5,
   VKR_SWIZZLE_R111 = 6,
   VKR_SWIZZLE_RRR1 = 7,
   VKR_SWIZZLE_RRRR = 8,
   VKR_SWIZZLE_RRRG = 9,
   VKR_SWIZZLE_000R = 10,
   VKR_SWIZZLE_RG1A = 11,
   VKR_SWIZZLE_0R01 = 12,
   VKR_NUM_SWIZZLES = 13,
};

/* VKRFormatUse: the requirements of the format choice and support check. */
enum : uint32 {
   VKR_FORMAT_USE_TRANSFER_SRC = 0x1,
   VKR_FORMAT_USE_TRANSFER_DST = 0x2,
   VKR_FORMAT_USE_VERTEX_BUFFER = 0x4,
   VKR_FORMAT_USE_VERTEX_BUFFER2 = 0x8,
   VKR_FORMAT_USE_TEXEL_BUFFER = 0x10,
   VKR_FORMAT_USE_COLOR_ATTACHMENT = 0x20,
   VKR_FORMAT_USE_BLEND = 0x40,
   VKR_FORMAT_USE_DEPTH_STENCIL = 0x80,
   VKR_FORMAT_USE_SAMPLED = 0x100,
   VKR_FORMAT_USE_MUTABLE = 0x200,
   VKR_FORMAT_USE_CUBE = 0x400,
   VKR_FORMAT_USE_2D_ARRAY = 0x800,
   VKR_FORMAT_USE_MIPS = 0x1000,
   VKR_FORMAT_USE_LAYERS = 0x2000,
   VKR_FORMAT_USE_STORAGE = 0x4000,
   VKR_FORMAT_USE_NO_YCBCR = 0x8000,
};
typedef uint32 VKRFormatUse;

/* Numeric classes of VKRFormat_GetNumericClass. */
enum {
   VKR_NUMERIC_FLOAT = 1, /* float or normalised */
   VKR_NUMERIC_SINT = 2,
   VKR_NUMERIC_UINT = 3,
   VKR_NUMERIC_YCBCR = 4,
   VKR_NUMERIC_DEPTH_STENCIL = 5,
};

void VKRFormat_Init(void);
void VKRFormat_Exit(void);

/*
 * The Vulkan format for `svgaFormat` used as `use` in an image of
 * `imageType`, trying the table's fallbacks (at most three rows). On
 * success the data format, Vulkan format, swizzle index and tiling (0
 * optimal, 1 linear); on failure the first three are 0 and tiling is 1.
 */
void VKRFormat_ChooseVkFormat(const VKRDevice *dev, uint32 svgaFormat, VkImageType imageType,
                              VKRFormatUse use, uint32 *dataFormat, VkFormat *vkFormat,
                              uint32 *swizzle, uint32 *tiling);
/* Whether the device serves `format` for `use` with `tiling` (0 optimal, 1 linear). */
Bool VKRFormat_IsSupported(VkPhysicalDevice physDevice, VkFormat format, VkImageType imageType,
                           VKRFormatUse use, uint32 tiling);

VkComponentMapping VKRFormat_GetSwizzle(uint32 index);
/* Leading components (r, g, b, a in order) equal in both mappings, 0..4. */
uint32 VKRFormat_CountMatchingSwizzle(uint32 a, uint32 b);

/* The attribute format of an element layout; *isX8 is set for B8G8R8X8_UNORM. */
VkFormat VKRFormat_GetVertexFormat(uint32 svgaFormat, Bool integerInput, Bool *isX8);
/* The same, or UNDEFINED for a format that is no vertex format. */
VkFormat VKRFormat_FindVertexFormat(uint32 svgaFormat, Bool integerInput, Bool *isX8);

uint32 VKRFormat_GetTexelBlockSize(VkFormat format);
uint32 VKRFormat_GetNumericClass(VkFormat format);
Bool VKRFormat_HasDepth(VkFormat format);
Bool VKRFormat_HasStencil(VkFormat format);
Bool VKRFormat_IsDepthStencil(VkFormat format);
/* Aspects of an image of `format`; `svgaFormat` (or 0) decides stencil views. */
VkImageAspectFlags VKRFormat_GetAspectMask(VkFormat format, uint32 svgaFormat);
uint32 VKRFormat_GetPlaneCount(VkFormat format);
Bool VKRFormat_Is420(VkFormat format);
Bool VKRFormat_Is422Planar(VkFormat format);
Bool VKRFormat_IsSubsampledPlanar(VkFormat format);
/* Rounds the extent up to what the subsampled formats need. */
void VKRFormat_AlignExtent(VkFormat format, uint32 *width, uint32 *height);
/* The sRGB twin, or 0. */
VkFormat VKRFormat_GetSRGBFormat(VkFormat format);
Bool VKRFormat_IsBlendable(uint32 svgaFormat);
Bool VKRFormat_SupportsBlend(VkPhysicalDevice physDevice, VkFormat format);
/* Usages the format's features allow with `tiling` (0 optimal, 1 linear). */
VkImageUsageFlags VKRFormat_GetSupportedImageUsage(VkPhysicalDevice physDevice,
                                                   VkFormat format, uint32 tiling);
uint32 VKRFormat_GetComponentCount(uint32 svgaFormat);
Bool VKRFormat_IsSingleComponent(uint32 svgaFormat);
