/*
 * Vulkan surfaces: creation, destruction, memory and usage transitions
 * (see vkrSurface.h). Maps and transfers are in vkrSurfaceMap.cpp, copies
 * and blits in vkrSurfaceCopy.cpp.
 */
#include "renderers/vulkan/vkrSurface.h"

#include "base/bitvector.h"
#include "base/log.h"
#include "base/util.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "public/qelStatsInfo.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_util.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrHostCopy.h"
#include "renderers/vulkan/vkrUtil.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

// Creates, lays out, transitions and destroys the renderer's surfaces, each backed by a VkImage
// or, for plain buffers and staging textures, a VkBuffer. VKRSurface_Create fills a zeroed record,
// picks memory properties from binds, mode and width, then takes one of three paths: buffer,
// mapped staging buffer or image. The image path runs PlanImage for format, usage and flags, then
// VKRSurface_CreateImage to query limits, create, allocate and bind. VKRSurface_IsSupported runs
// the same choices without creating anything, so the two must change together. Later use goes
// through VKRSurface_TransitionUsage, whose record of the current usage decides the next barrier,
// and VKRSurface_Destroy expects the surface to be unmapped, without views and idle.
QELSTAT_DEFINE_TIMED(StVKRSurfaceCreate, "VKR_Surface_Create");
QELSTAT_DEFINE_TIMED(StVKRSurfaceDestroy, "VKR_Surface_Destroy");
QELSTAT_DEFINE_TIMED(StVKRSurfaceCreateImage, "VKR_Surface_CreateImage");
QELSTAT_DEFINE_TIMED(StVKRSurfaceCreateBuffer, "VKR_Surface_CreateBuffer");
QELSTAT_DEFINE_COUNTER(StVKRSurfaceTransitionUsage, "VKR_Surface_TransitionUsage");

namespace {

// Size threshold in bytes, 4194304, compared with a surface's width. A vertex, index or
// shader-resource bind of that width or more goes to device-local memory whatever its memory mode:
// a 4 MiB upload vertex buffer is device local, a 1 MiB one is host visible and coherent.
constexpr uint32 kBigBuffer = 4u * 1024 * 1024;

/* Formats already reported as unusable for a staging texture (process-global). */
std::atomic<uint64> gStagingWarned[3];

// Returns true for the first call with a given format and false afterwards. Each format owns one
// bit of the three words, so values below 192 fit: format 70 is bit 6 of word 1. fetch_or returns
// the old word and sets the bit in one step, so of two threads reporting the same format just one
// gets true.
bool
WarnOnce(uint32 format)
{
   uint64 bit = 1ull << (format % 64);
   return (gStagingWarned[format / 64].fetch_or(bit) & bit) == 0;
}

// Lists the combined depth-stencil and the subsampled or planar video formats, among others, that
// do not become a linear staging buffer. A readback texture of such a format falls through to the
// image path in VKRSurface_Create, and VKRSurface_IsSupported then has to plan an image for it.
bool
IsStagingTextureFormatRefused(uint32 format)
{
   switch (format) {
   case SVGA3D_Z_D24S8: case SVGA3D_Z_D15S1: case SVGA3D_Z_D24X8: case SVGA3D_UYVY:
   case SVGA3D_YUY2: case SVGA3D_NV12: case SVGA3D_R32G8X24_TYPELESS:
   case SVGA3D_D32_FLOAT_S8X24_UINT: case SVGA3D_R32_FLOAT_X8X24: case SVGA3D_X32_G8X24_UINT:
   case SVGA3D_R24G8_TYPELESS: case SVGA3D_D24_UNORM_S8_UINT: case SVGA3D_R24_UNORM_X8:
   case SVGA3D_X24_G8_UINT: case SVGA3D_R8G8_B8G8_UNORM: case SVGA3D_G8R8_G8B8_UNORM:
   case SVGA3D_Z_DF24: case SVGA3D_Z_D24S8_INT: case SVGA3D_YV12:
      return true;
   default:
      return false;
   }
}

// Chooses memory in order of precedence: binds the GPU writes through come first, then large
// vertex, index or shader-resource surfaces, and just then the memory mode. A render target in
// readback mode is therefore device local. A host-visible result without binds is what later turns
// a readback texture into a staging buffer.
VkMemoryPropertyFlags
ChooseMemoryProperties(uint32 bindFlags, uint32 memoryMode, uint32 width)
{
   const uint32 gpuBinds = QELRENDEROPS_BIND_STREAM_OUTPUT | QELRENDEROPS_BIND_RENDER_TARGET |
                           QELRENDEROPS_BIND_DEPTH_STENCIL | QELRENDEROPS_BIND_UNORDERED_ACCESS;
   const uint32 bigBinds = QELRENDEROPS_BIND_VERTEX_BUFFER | QELRENDEROPS_BIND_INDEX_BUFFER |
                           QELRENDEROPS_BIND_SHADER_RESOURCE;
   if ((bindFlags & gpuBinds) != 0 || (width >= kBigBuffer && (bindFlags & bigBinds) != 0)) {
      return VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
   }
   switch (memoryMode) {
   case VKR_MEMORY_READBACK:
      return VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
   case VKR_MEMORY_UPLOAD:
      return VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
   case 5:
      NOT_REACHED();
   default:
      return VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
   }
}

void
CreateBufferSurface(VKRDevice *dev, VKRSurface *s, uint32 width)
{
   // Both transfer directions are part of the usage whatever the bind flags, since a Vulkan
   // buffer's usage is fixed at creation and copies to or from it need these bits.
   VkBufferUsageFlags usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
   if (s->bindFlags & QELRENDEROPS_BIND_VERTEX_BUFFER) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
   if (s->bindFlags & QELRENDEROPS_BIND_INDEX_BUFFER) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
   if (s->bindFlags & QELRENDEROPS_BIND_CONSTANT_BUFFER) {
      usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
   }
   // A shader-resource buffer is read through a formatted buffer view, which needs the uniform
   // texel usage. Unordered access below gets both storage usages, so it can be bound as a typed
   // view or as a raw storage buffer.
   if (s->bindFlags & QELRENDEROPS_BIND_SHADER_RESOURCE) {
      usage |= VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
   }
   bool streamOutput = (s->bindFlags & QELRENDEROPS_BIND_STREAM_OUTPUT) != 0;
   if (streamOutput) usage |= VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_BUFFER_BIT_EXT;
   if (s->bindFlags & QELRENDEROPS_BIND_UNORDERED_ACCESS) {
      usage |= VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
   }
   if (s->miscFlags & QELRENDEROPS_MISC_DRAWINDIRECT_ARGS) {
      usage |= VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT;
   }
   // A local copy is handed over because the callee takes a pointer to the flags; the surface
   // record keeps the properties that were chosen for it.
   VkMemoryPropertyFlags props = s->memoryProperties;
   VKRSurface_CreateBuffer(dev, width, usage, &props, &s->buffer, &s->memory);
   // Stream output needs a second buffer of 4 bytes, in which Vulkan stores how far transform
   // feedback has written. The counter usage lets feedback pause and resume there, and the
   // indirect usage lets a draw take its vertex count from it. It has its own memory, which
   // VKRSurface_Destroy frees separately.
   if (streamOutput) {
      VkMemoryPropertyFlags counterProps = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
      VKRSurface_CreateBuffer(dev, 4,
                              VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                                 VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT |
                                 VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_COUNTER_BUFFER_BIT_EXT,
                              &counterProps, &s->counterBuffer, &s->counterMemory);
   }
}

/* The view-format list of a mutable image, or none (count 0). */
uint32
MutableFormats(uint32 format, bool unorderedAccess, bool *mutableOut, VkFormat list[2])
{
   *mutableOut = true;
   // The flag and the list are separate answers. Mutable with two formats limits views to the
   // linear and sRGB forms of one layout; mutable with count 0 leaves views free within Vulkan's
   // compatibility rules; not mutable means views keep the image's own format. The list is written
   // just when 2 is returned.
   switch (format) {
   case SVGA3D_R8G8B8A8_UNORM:
   case SVGA3D_R8G8B8A8_UNORM_SRGB:
      list[0] = VK_FORMAT_R8G8B8A8_UNORM;
      list[1] = VK_FORMAT_R8G8B8A8_SRGB;
      return 2;
   // With unordered access these typeless formats may be held as VK_FORMAT_R32_UINT (see
   // VKRSurface_NeedsConversion), a format the two-entry BGRA list would shut out. The image stays
   // mutable but carries no list. Without unordered access they share the list of the typed BGRA
   // formats.
   case SVGA3D_B8G8R8A8_TYPELESS:
   case SVGA3D_B8G8R8X8_TYPELESS:
      if (unorderedAccess) {
         return 0;
      }
      [[fallthrough]];
   case SVGA3D_X8R8G8B8: case SVGA3D_A8R8G8B8: case SVGA3D_B8G8R8A8_UNORM_SRGB:
   case SVGA3D_B8G8R8X8_UNORM_SRGB: case SVGA3D_B8G8R8A8_UNORM: case SVGA3D_B8G8R8X8_UNORM:
      list[0] = VK_FORMAT_B8G8R8A8_UNORM;
      list[1] = VK_FORMAT_B8G8R8A8_SRGB;
      return 2;
   case SVGA3D_A4R4G4B4:
   case SVGA3D_B4G4R4A4_UNORM:
      return 0;
   default: {
      // Other formats are mutable if typeless, block compressed or video, where views can differ
      // in format from the image. A plain typed format ends with the flag false.
      uint32 desc = SVGA3dSurface_LookupFormat(format)->blockDesc;
      *mutableOut = (desc & (BLOCK_TYPELESS | BLOCK_COMPRESSED | BLOCK_YUV_VIDEO)) != 0;
      return 0;
   }
   }
}

/* Step 7: what the bind flags ask of an image's format. */
VKRFormatUse
BindUse(const VKRDevice *dev, uint32 b)
{
   VKRFormatUse use = 0;
   if (b & QELRENDEROPS_BIND_SHADER_RESOURCE) use |= VKR_FORMAT_USE_SAMPLED;
   if (b & QELRENDEROPS_BIND_RENDER_TARGET) use |= VKR_FORMAT_USE_COLOR_ATTACHMENT;
   if (b & QELRENDEROPS_BIND_DEPTH_STENCIL) use |= VKR_FORMAT_USE_DEPTH_STENCIL;
   if (b & QELRENDEROPS_BIND_LOGICOPS) {
      use |= VKR_FORMAT_USE_TRANSFER_SRC | VKR_FORMAT_USE_TRANSFER_DST;
   }
   /* The index-buffer bind asks for nothing of an image (no blending use). */
   if (b & QELRENDEROPS_BIND_VERTEX_BUFFER) use |= VKR_FORMAT_USE_VERTEX_BUFFER;
   // The format search needs at least one requirement, so a surface without matching binds asks
   // for transfer source. This test has to precede the YCbCr flag below: that flag is a
   // restriction and would make the set look non-empty.
   if (use == 0) {
      use = VKR_FORMAT_USE_TRANSFER_SRC;
   }
   if (!dev->caps.ext.samplerYcbcrConversion) {
      use |= VKR_FORMAT_USE_NO_YCBCR;
   }
   return use;
}

/* The image a surface's fields make: its create info (no chain), its format choice and views. */
struct ImagePlan {
   VkImageCreateInfo info;
   VkImageUsageFlags usage;   /* the surface's usage; the info drops what its format cannot take */
   // Format in which the texels are really stored, which may differ from the surface's format.
   // Zero counts as a failed plan; both callers of PlanImage test for it.
   uint32 dataFormat;
   uint32 swizzle;
   // 1 stands for linear tiling and other values for optimal; PlanImage turns it into the
   // VkImageTiling of the create info.
   uint32 tiling;
   bool isMutable;
   uint32 viewFormatCount;
   // Just the first viewFormatCount entries are set. The format list built in CreateImageSurface
   // points into this array, so the plan has to live until the image is created.
   VkFormat viewFormats[2];
};

/* Step 1 of the image creation: the create info of an image, without a chain. */
VkImageCreateInfo
ImageInfo(VkFormat format, VkImageType type, VkImageCreateFlags flags, VkExtent3D extent,
          uint32 mipLevels, uint32 arrayLayers, VkImageTiling tiling, VkImageUsageFlags usage,
          VkSampleCountFlagBits samples)
{
   VkImageCreateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
   info.flags = flags;
   info.imageType = type;
   info.format = format;
   info.extent = extent;
   info.mipLevels = mipLevels;
   info.arrayLayers = arrayLayers;
   info.samples = samples;
   info.tiling = tiling;
   info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
   info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
   // These two video formats lose colour attachment and storage usage. As the reduction happens
   // here, the support query and the real creation see the same usage, provided callers take it
   // back from the returned info.
   if (format == VK_FORMAT_G8B8G8R8_422_UNORM || format == VK_FORMAT_G8_B8R8_2PLANE_420_UNORM) {
      usage &= ~(VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_STORAGE_BIT);
   }
   info.usage = usage;
   return info;
}

/* Whether the limits the device reports for an image's format, type and use admit the image. */
bool
WithinLimits(const VkImageCreateInfo &info, const VkImageFormatProperties &limits)
{
   return info.extent.width <= limits.maxExtent.width &&
          info.extent.height <= limits.maxExtent.height &&
          info.extent.depth <= limits.maxExtent.depth && info.mipLevels <= limits.maxMipLevels &&
          info.arrayLayers <= limits.maxArrayLayers && (info.samples & limits.sampleCounts) != 0;
}

/*
 * Steps 6 to 12 of the creation for the fields of an image surface (bind
 * flags as the record keeps them): the image's usage, type, flags, format,
 * extent, mips, layers and samples. FALSE when no format of the surface's
 * fallbacks serves the use.
 */
bool
PlanImage(const VKRDevice *dev, uint32 format, uint32 dimension, uint32 b, uint32 numMips,
          uint32 samples, SVGA3dExtent size, uint32 arraySize, ImagePlan *plan)
{
   bool depthStencilBind = (b & QELRENDEROPS_BIND_DEPTH_STENCIL) != 0;

   /* Step 6: usage and step 7: format requirements, from the bind flags. */
   VkImageUsageFlags usage = 0;
   VKRFormatUse use = BindUse(dev, b);
   if (b & QELRENDEROPS_BIND_SHADER_RESOURCE) usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
   if (b & QELRENDEROPS_BIND_UNORDERED_ACCESS) usage |= VK_IMAGE_USAGE_STORAGE_BIT;
   if (b & QELRENDEROPS_BIND_RENDER_TARGET) {
      usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
   }
   if (depthStencilBind) usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
   if (b & QELRENDEROPS_BIND_LOGICOPS) {
      usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
   }
   // Vulkan rejects an image without usage bits. Sampled is the fallback for a surface whose binds
   // ask for nothing.
   if (usage == 0) {
      usage = VK_IMAGE_USAGE_SAMPLED_BIT;
   }

   /* Step 8: image type and create flags. */
   VkImageType type = VK_IMAGE_TYPE_2D;
   VkImageCreateFlags flags = 0;
   switch (dimension) {
   case QELRENDEROPS_TYPE_1D:
   case QELRENDEROPS_TYPE_2D:
      // A square, single-sampled array of six or more layers may later be viewed as a cube, and
      // Vulkan needs to know that at creation. A 64 x 64 array of 6 layers gets the flag; one of 5
      // layers, or 64 x 32, does not. 1D surfaces share this case because they are created as 2D
      // images.
      if (arraySize >= 6 && size.width == size.height && samples == 1) {
         flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
         use |= VKR_FORMAT_USE_CUBE;
      }
      break;
   case QELRENDEROPS_TYPE_VOLUME:
      type = VK_IMAGE_TYPE_3D;
      // Lets single depth slices of the volume be viewed as 2D layers, as rendering into a slice
      // requires. The matching format use makes the format search take the flag into account.
      flags |= VK_IMAGE_CREATE_2D_ARRAY_COMPATIBLE_BIT;
      use |= VKR_FORMAT_USE_2D_ARRAY;
      break;
   case QELRENDEROPS_TYPE_CUBE:
      flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
      use |= VKR_FORMAT_USE_CUBE;
      break;
   default:
      NOT_IMPLEMENTED();
   }
   if (numMips > 1) use |= VKR_FORMAT_USE_MIPS;
   if (arraySize > 1) use |= VKR_FORMAT_USE_LAYERS;
   // An NV12 render target is looked up as a sampled format instead, as asking for colour
   // attachment support on the whole two-plane format would narrow the search. ImageInfo drops the
   // attachment bit from that format's create info accordingly.
   if (format == SVGA3D_NV12 && (use & VKR_FORMAT_USE_COLOR_ATTACHMENT) != 0) {
      use = (use & ~VKR_FORMAT_USE_COLOR_ATTACHMENT) | VKR_FORMAT_USE_SAMPLED;
   }
   // Custom sample positions on a multisampled depth image need this flag at creation, because
   // depth data may be stored in a way that depends on the positions. The flag belongs to the
   // sample-locations extension, hence the capability test.
   if (samples > 1 && depthStencilBind && dev->caps.ext.sampleLocations) {
      flags |= VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT;
   }
   if ((b & QELRENDEROPS_BIND_UNORDERED_ACCESS) != 0 && format != SVGA3D_YUY2 &&
       format != SVGA3D_NV12) {
      use |= VKR_FORMAT_USE_STORAGE;
   }

   /* Step 9: mutable formats. */
   plan->isMutable = false;
   plan->viewFormatCount = 0;
   // Depth-stencil images keep one format, so they skip the mutable choice. The flag and the
   // format requirement are set together, so that the format found below also admits a mutable
   // image.
   if (!depthStencilBind) {
      plan->viewFormatCount =
         MutableFormats(format, (b & QELRENDEROPS_BIND_UNORDERED_ACCESS) != 0, &plan->isMutable,
                        plan->viewFormats);
      if (plan->isMutable) {
         flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
         use |= VKR_FORMAT_USE_MUTABLE;
      }
   }

   /* Step 11: the format. */
   plan->dataFormat = 0;
   plan->swizzle = 0;
   plan->tiling = 1;
   VkFormat vkFormat = VK_FORMAT_UNDEFINED;
   VKRFormat_ChooseVkFormat(dev, format, type, use, &plan->dataFormat, &vkFormat, &plan->swizzle,
                            &plan->tiling);
   plan->usage = 0;
   if (vkFormat == VK_FORMAT_UNDEFINED) {
      return false;
   }

   /* Step 12: final usage and extent. */
   usage |= VKRFormat_GetSupportedImageUsage(dev->inst.physDevice, vkFormat, plan->tiling);
   if ((b & QELRENDEROPS_BIND_UNORDERED_ACCESS) == 0) {
      usage &= ~VK_IMAGE_USAGE_STORAGE_BIT;
   }
   usage |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
   uint32 width = size.width, height = size.height;
   // Runs on local copies, so only the Vulkan image gets the aligned size; the surface record
   // keeps the size the caller gave.
   VKRFormat_AlignExtent(vkFormat, &width, &height);
   plan->usage = usage;
   // The sample count is cast directly because Vulkan's sample bits equal the counts: 1, 2, 4 and
   // 8 are the values VKRSurface_Create admits for images.
   plan->info = ImageInfo(vkFormat, type, flags, VkExtent3D{ width, height, size.depth }, numMips,
                          arraySize,
                          plan->tiling == 1 ? VK_IMAGE_TILING_LINEAR : VK_IMAGE_TILING_OPTIMAL,
                          usage, (VkSampleCountFlagBits)samples);
   return true;
}

void
CreateImageSurface(VKRDevice *dev, VKRSurface *s, VKRExternalMemoryInfo *external)
{
   if ((s->bindFlags & QELRENDEROPS_BIND_LOGICOPS) != 0) {
      NOT_TESTED();
   }
   ImagePlan plan;
   const bool planned = PlanImage(dev, s->format, s->dimension, s->bindFlags, s->numMips,
                                  s->samples, s->size, s->arraySize, &plan);
   // The format is named in the log before the check below, which by itself would not tell which
   // format had no usable match.
   if (!planned) {
      Warning("Vulkan Renderer: Failed to create surface with format %s\n",
          SVGA3dUtil_FormatName(s->format));
   }
   VERIFY(planned && plan.dataFormat != 0);
   // VKRSurface_CreateImage allocates just when the allocation holds no memory yet. A fresh record
   // from VKRSurface_Create meets this because it was zeroed.
   VERIFY(s->memory.memory == VK_NULL_HANDLE);
   if (plan.isMutable) {
      s->kindFlags |= VKR_SURFACE_MUTABLE;
   }

   /* Step 13: the image. */
   const VkImageCreateInfo &info = plan.info;
   VkImageFormatListCreateInfo formatList = {};
   formatList.sType = VK_STRUCTURE_TYPE_IMAGE_FORMAT_LIST_CREATE_INFO;
   formatList.viewFormatCount = plan.viewFormatCount;
   formatList.pViewFormats = plan.viewFormats;
   VkMemoryPropertyFlags props = s->memoryProperties;
   VKRSurface_CreateImage(dev, info.format, info.imageType, info.flags, info.extent,
                          info.mipLevels, info.arrayLayers, info.tiling, plan.usage, info.samples,
                          external, plan.viewFormatCount != 0 ? &formatList : nullptr, &props,
                          &s->image, &s->memory);
   VERIFY(s->image != VK_NULL_HANDLE);
   // Records the full planned usage, while the created image may have less for the video formats
   // that ImageInfo reduces.
   s->imageUsage = plan.usage;
   s->imageType = info.imageType;
   s->vkFormat = info.format;
   s->tiling = (uint8)plan.tiling;
   s->dataFormat = plan.dataFormat;
   s->swizzle = plan.swizzle;
   // Must follow the creation: for an export (kind 1) the handle is written by
   // VKRSurface_CreateImage. The flag tells VKRSurface_Destroy whether it has to close the
   // descriptor.
   if (external != nullptr) {
      s->externalHandle = external->handle;
      s->externalExported = external->kind == 1;
   }

   /* Step 14: aspects. */
   const VkFormat vkFormat = info.format;
   // A combined format gets both aspects, so the layout transitions made with this mask move depth
   // and stencil together. A stencil-only format is not expected and fails the check in the other
   // branch.
   if (VKRFormat_HasDepth(vkFormat)) {
      s->aspect = VK_IMAGE_ASPECT_DEPTH_BIT |
                  (VKRFormat_HasStencil(vkFormat) ? VK_IMAGE_ASPECT_STENCIL_BIT : 0);
   } else {
      VERIFY(!VKRFormat_HasStencil(vkFormat));
      s->aspect = VK_IMAGE_ASPECT_COLOR_BIT;
   }
}

const char *
Name(uint32 value)
{
   return VKRUtil_ResultToString(value);
}

}  // namespace

/* ------------------------------------------------------------------------
 * Creation and destruction
 */

Bool
VKRSurface_IsSupported(const VKRDevice *dev, const QELRenderOpsSurfaceDesc *desc)
{
   const uint32 format = desc->format;
   // Format 0 and values past the table are turned down before any lookup indexes by format.
   // Buffers are accepted at once, as they have no image format to query.
   if (format == 0 || format >= SVGA3D_FORMAT_MAX) {
      return FALSE;
   }
   if (format == SVGA3D_BUFFER) {
      return TRUE;
   }
   uint32 bindFlags = desc->bindFlags;
   if ((bindFlags & QELRENDEROPS_BIND_VERTEX_BUFFER) != 0) {
      /* A vertex attribute, read as the DX pipeline reads it. */
      Bool x8;
      const VkFormat f = VKRFormat_FindVertexFormat(format, TRUE, &x8);
      // Zeroed properties make an unknown vertex format come out as unsupported: the query is
      // skipped and the feature test finds no bit.
      VkFormatProperties props = {};
      if (f != VK_FORMAT_UNDEFINED) {
         VK.GetPhysicalDeviceFormatProperties(dev->inst.physDevice, f, &props);
      }
      return (props.bufferFeatures & VK_FORMAT_FEATURE_VERTEX_BUFFER_BIT) != 0;
   }
   /* The choices of VKRSurface_Create: a readback texture of most formats is a buffer. */
   if (format == SVGA3D_A4R4G4B4 || format == SVGA3D_B4G4R4A4_UNORM) {
      bindFlags |= QELRENDEROPS_BIND_RENDER_TARGET;
   }
   const VkMemoryPropertyFlags memory = ChooseMemoryProperties(bindFlags, desc->usage, desc->width);
   // The same condition as the staging path of VKRSurface_Create. Such a texture lives in a
   // buffer, so image limits do not apply to it.
   if ((memory & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0 && bindFlags == 0 &&
       desc->usage != VKR_MEMORY_UPLOAD && !IsStagingTextureFormatRefused(format)) {
      return TRUE;
   }
   ImagePlan plan;
   if (!PlanImage(dev, format, desc->type, bindFlags, desc->numMipLevels, desc->sampleCount,
                  SVGA3dExtent{ desc->width, desc->height, desc->depth }, desc->arraySize,
                  &plan) ||
       plan.dataFormat == 0) {
      return FALSE;
   }
   const VkImageCreateInfo &info = plan.info;
   VkImageFormatProperties limits;
   // A successful query only says that the combination of format, type, tiling, usage and flags
   // exists; the size, mips, layers and samples still have to fit the returned limits. The &&
   // keeps limits from being read when the query failed.
   return VK.GetPhysicalDeviceImageFormatProperties(dev->inst.physDevice, info.format, info.imageType,
                                                    info.tiling, info.usage, info.flags,
                                                    &limits) == VK_SUCCESS &&
          WithinLimits(info, limits);
}


VKRSurface *
VKRSurface_Create(VKRDevice *dev, uint32 sid, uint32 format, uint32 dimension, uint32 memoryMode,
                  uint32 bindFlags, uint32 miscFlags, uint32 numMips, uint32 samples,
                  uint32 multisamplePattern, uint32 ignored, uint32 width, uint32 height,
                  uint32 depth, uint32 arraySize, uint32 bufferStride,
                  VKRExternalMemoryInfo *external)
{
   QELSTAT_TIME_SCOPE(StVKRSurfaceCreate);
   UNUSED_PARAM(ignored);
   VERIFY(format < SVGA3D_FORMAT_MAX);
   // Zeroed memory matters here: handles not set later stay VK_NULL_HANDLE and pointers null,
   // which is how VKRSurface_Destroy knows that there is no counter buffer, mapping or exported
   // descriptor to release.
   VKRSurface *s = static_cast<VKRSurface *>(
      QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, sizeof(VKRSurface)));
   // Has to come before the flags are stored and the memory is chosen. The added bind makes these
   // formats device local and, being non-zero, keeps them off the staging path even in readback
   // mode.
   if (format == SVGA3D_A4R4G4B4 || format == SVGA3D_B4G4R4A4_UNORM) {
      bindFlags |= QELRENDEROPS_BIND_RENDER_TARGET;
   }
   s->sid = sid;
   s->format = format;
   s->size = SVGA3dExtent{ width, height, depth };
   s->dimension = dimension;
   s->memoryMode = memoryMode;
   s->bindFlags = (uint16)bindFlags;
   s->miscFlags = (uint16)miscFlags;
   s->numMips = (uint8)numMips;
   s->arraySize = (uint16)arraySize;
   s->samples = (uint8)samples;
   s->bytesPerBlock = (uint8)SVGA3dSurface_LookupFormat(format)->bytesPerBlock;
   VERIFY(width != 0 && height != 0 && depth != 0);
   VERIFY(numMips >= 1 && arraySize >= 1);
   // Cube faces count as array layers, six for each cube: 6 or 12 pass, 8 does not.
   VERIFY(dimension != QELRENDEROPS_TYPE_CUBE || arraySize % 6 == 0);
   s->memoryProperties = ChooseMemoryProperties(bindFlags, memoryMode, width);

   if (format == SVGA3D_BUFFER) {
      VERIFY(samples <= 1 && height == 1 && depth == 1);
      // A buffer is complete after this branch. Its width is its size in bytes, and the sample
      // count is set to 1 because callers may pass 0.
      s->kindFlags = VKR_SURFACE_BUFFER | VKR_SURFACE_MUTABLE;
      s->dataFormat = SVGA3D_BUFFER;
      s->tiling = 1;
      s->samples = 1;
      s->bufferStride = (uint16)bufferStride;
      CreateBufferSurface(dev, s, width);
      return s;
   }

   /* Images, staging textures included. */
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(format);
   VERIFY(samples == 1 || samples == 2 || samples == 4 || samples == 8);
   VERIFY(samples == 1 || dimension == QELRENDEROPS_TYPE_2D);
   // The compressed and depth flags must be set before the staging branch, since the layout
   // computed there uses them for block rows and for pitch alignment. The layout code assumes 4 x
   // 4 blocks, hence the check.
   if ((desc->blockDesc & BLOCK_COMPRESSED) != 0) {
      s->kindFlags |= VKR_SURFACE_COMPRESSED;
      VERIFY(desc->blockWidth == 4 && desc->blockHeight == 4);
   }
   if ((desc->blockDesc & BLOCK_DEPTH) != 0 || (bindFlags & QELRENDEROPS_BIND_DEPTH_STENCIL) != 0) {
      s->kindFlags |= VKR_SURFACE_DEPTH;
   }

   // True for textures in readback mode without binds. They are kept as linear bytes in a
   // host-visible buffer, so the CPU can read them without going through an image.
   bool readback = (s->memoryProperties & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0 &&
                   bindFlags == 0 && memoryMode != VKR_MEMORY_UPLOAD;
   if (readback) {
      VERIFY(dimension != 0);
      if (!IsStagingTextureFormatRefused(format)) {
         s->kindFlags |= VKR_SURFACE_STAGING;
         s->dataFormat = format;
         s->samples = 1;
         s->tiling = 1;
         s->memoryProperties = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                               VK_MEMORY_PROPERTY_HOST_COHERENT_BIT |
                               VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
         SVGA3dExtent origin = { 0, 0, 0 };
         // Asking for the mip one past the last returns the end of the last mip, which is the size
         // of the whole texture. Size, mips, layers, bytes per block and kind flags have to be in
         // the record by now.
         uint32 bytes = VKRSurface_GetStagingTextureLayout(s, &origin, 0, numMips, nullptr);
         VkMemoryPropertyFlags props = s->memoryProperties;
         VKRSurface_CreateHostBuffer(dev, bytes,
                                     VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
                                        VK_BUFFER_USAGE_TRANSFER_DST_BIT,
                                     &props, &s->buffer, &s->memory);
         // The mapping is kept for the surface's whole life and undone in VKRSurface_Destroy.
         s->mappedData = static_cast<uint8 *>(VKRMemory_MapAllocation(dev, &s->memory));
         return s;
      }
      if (WarnOnce(format)) {
         Log("VKR: Unsupported staging-texture format=%s", SVGA3dUtil_FormatName(format));
      }
   }
   // A readback image with binds is expected to have been moved to device-local memory by
   // ChooseMemoryProperties, as happens with a render target. A bind that leaves it host visible
   // fails here.
   VERIFY(!(memoryMode == VKR_MEMORY_READBACK && bindFlags != 0 &&
            (s->memoryProperties & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) != 0));

   CreateImageSurface(dev, s, external);
   s->centrePattern = samples > 1 && multisamplePattern == 2;
   return s;
}

// Releases the Vulkan objects, their memory and the record. The caller must have dropped the views
// and maps, and the encoder must have passed the surface's last use, because Vulkan forbids
// destroying a resource that pending commands still use. The pointer is invalid afterwards.
void
VKRSurface_Destroy(VKRDevice *dev, VKRSurface *s)
{
   QELSTAT_TIME_SCOPE(StVKRSurfaceDestroy);
   VERIFY(s != nullptr);
   VERIFY(s->viewCount == 0);
   VERIFY(s->mapCount == 0);
   VERIFY(VKRCommandEncoder_HasSeqPassed(dev->encoder, s->lastUseSeq, FALSE));
   // Done first, while the record and its handles still exist, so that the host-copy code is not
   // left with a surface about to be freed.
   VKRHostCopy_Forget(dev->encoder, s);
   if (s->counterBuffer != VK_NULL_HANDLE) {
      VKRSurface_DestroyBuffer(dev, s->counterBuffer, &s->counterMemory);
   }
   // Staging textures count as buffers here: they own a VkBuffer and no image, although they were
   // created with a texture format.
   bool imageSurface = (s->kindFlags & (VKR_SURFACE_BUFFER | VKR_SURFACE_STAGING)) == 0;
   if (imageSurface) {
      VERIFY(s->buffer == VK_NULL_HANDLE && s->image != VK_NULL_HANDLE &&
             s->memory.memory != VK_NULL_HANDLE);
      VKRSurface_DestroyImage(dev, s->image, &s->memory);
   } else {
      VERIFY(s->image == VK_NULL_HANDLE);
      // Only staging textures are mapped at creation; the mapping ends before its memory is given
      // back.
      if (s->mappedData != nullptr) {
         VKRMemory_UnmapAllocation(dev, &s->memory);
      }
      VKRSurface_DestroyBuffer(dev, s->buffer, &s->memory);
   }
   /* An imported descriptor belongs to the Vulkan implementation; an exported one is ours. */
   int fd = (int)(uint32)s->externalHandle;
   if (s->externalExported && fd > 0) {
      close(fd);
   }
   QELMM_Free(QELMMPool_VulkanRenderer, s);
}

// Creates an image and binds it to memory. If the allocation already holds memory, the image is
// bound to it at its offset; otherwise memory is allocated, imported or exported as external asks.
// For an export, external->handle receives the new descriptor.
void
VKRSurface_CreateImage(VKRDevice *dev, VkFormat format, VkImageType type,
                       VkImageCreateFlags flags, VkExtent3D extent, uint32 mipLevels,
                       uint32 arrayLayers, VkImageTiling tiling, VkImageUsageFlags usage,
                       VkSampleCountFlagBits samples, VKRExternalMemoryInfo *external,
                       const VkImageFormatListCreateInfo *formatList,
                       VkMemoryPropertyFlags *memoryProperties, VkImage *imageOut,
                       VKRMemoryAllocation *allocation)
{
   QELSTAT_TIME_SCOPE(StVKRSurfaceCreateImage);
   VkImageCreateInfo imageInfo =
      ImageInfo(format, type, flags, extent, mipLevels, arrayLayers, tiling, usage, samples);
   // Takes back the usage that ImageInfo may have reduced, so the query below asks about the image
   // that is really created.
   usage = imageInfo.usage;
   VkImageFormatListCreateInfo list = {};
   // The list is valid only on a mutable image and with its extension; without them the image is
   // created without it. A copy is chained so that the caller's structure stays unchanged, and it
   // is declared outside the block because the create info points to it until CreateImage.
   if (formatList != nullptr && (flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT) != 0 &&
       dev->caps.ext.imageFormatList) {
      list = *formatList;
      list.pNext = nullptr;
      VKRUtil_PushNext(&imageInfo, &list);
   }

   VkImageFormatProperties limits;
   // Asked before creation because Vulkan leaves creating an unsupported combination undefined
   // rather than returning an error. The messages name the failing parameters before the check.
   if (VK.GetPhysicalDeviceImageFormatProperties(dev->inst.physDevice, format, type, tiling, usage,
                                                 flags, &limits) != VK_SUCCESS) {
      Warning("Vulkan Renderer: Format %s not supported for given use (imageType=%s, "
              "tiling=%s, usage=%s, flags=%s.\n",
              Name(format), Name(type), Name(tiling), Name(usage), Name(flags));
      VERIFY(FALSE);
   }
   if (!WithinLimits(imageInfo, limits)) {
      Warning("Vulkan Renderer: Format %s takes no image of %u x %u x %u, %u mips, %u layers, "
              "%u samples.\n",
              Name(format), extent.width, extent.height, extent.depth, mipLevels, arrayLayers,
              (uint32)samples);
      VERIFY(FALSE);
   }

   VkExternalMemoryImageCreateInfo externalInfo = {};
   if (external != nullptr) {
      externalInfo.sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO;
      externalInfo.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
      VKRUtil_PushNext(&imageInfo, &externalInfo);
   }
   VERIFY((flags & (VK_IMAGE_CREATE_SPARSE_BINDING_BIT | VK_IMAGE_CREATE_DISJOINT_BIT)) == 0);

   VKR_CHECK(CreateImage(dev->device, &imageInfo, VK.allocator, imageOut));
   VkResult r = VK_SUCCESS;

   if (allocation->memory == VK_NULL_HANDLE) {
      VKRExternalMemory ext = {};
      if (external != nullptr) {
         // An import takes its descriptor from the low 32 bits of the handle. An export has none
         // yet and passes -1; its descriptor is fetched from the memory further down.
         ext.fd = external->kind == 1 ? -1 : (int32)(uint32)external->handle;
         ext.kind = external->kind == 1 ? VKR_EXTERNAL_EXPORT : VKR_EXTERNAL_IMPORT;
      }
      r = VKRMemory_Allocate(dev, VK_NULL_HANDLE, *imageOut, FALSE,
                             external != nullptr ? &ext : nullptr, memoryProperties, allocation);
      if (r != VK_SUCCESS) {
         Warning("Vulkan Renderer: Failed to allocate image memory (%u x %u x %u, numMips=%u, "
                 "numSamples=%u, format=%s, preferredDeviceLocal=%u, error: %s)\n",
                 extent.width, extent.height, extent.depth, mipLevels, (uint32)samples,
                 Name(format),
                 (*memoryProperties & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0 ? 1u : 0u,
                 Name(r));
         // The image is destroyed and the outputs are cleared before the check, so that no handle
         // without memory is left in the caller's fields.
         VK.DestroyImage(dev->device, *imageOut, VK.allocator);
         *imageOut = VK_NULL_HANDLE;
         allocation->heap = nullptr;
         VERIFY(FALSE);
      }
      /* An imported block must cover what the image needs before anything is bound to it. */
      if (external != nullptr && external->kind != 1) {
         VkImageMemoryRequirementsInfo2 reqInfo = {};
         reqInfo.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2;
         reqInfo.image = *imageOut;
         VkMemoryRequirements2 req2 = {};
         req2.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
         VK.GetImageMemoryRequirements2(dev->device, &reqInfo, &req2);
         const VkMemoryRequirements &req = req2.memoryRequirements;
         if (allocation->size < req.size) {
            Warning("Vulkan Renderer: Imported memory of %lu bytes is smaller than the %lu "
                    "bytes the image needs.\n",
                    (unsigned long)allocation->size, (unsigned long)req.size);
            VERIFY(FALSE);
         }
      }
   }

   if (external != nullptr && external->kind == 1) {
      VkMemoryGetFdInfoKHR getFdInfo = {};
      getFdInfo.sType = VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR;
      getFdInfo.memory = allocation->memory;
      getFdInfo.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;
      int fd = -1;
      // Each successful call gives the application a new descriptor that it has to close. For a
      // surface this happens in VKRSurface_Destroy, through the handle copied into the record.
      r = VK.GetMemoryFdKHR(dev->device, &getFdInfo, &fd);
      if (r != VK_SUCCESS) {
         Warning("Vulkan Renderer: VK.GetMemoryFdKHR(dev->device, &getFdInfo, "
                 "&externalInfo->handle.fd) call failed, result = %s\n",
                 Name(r));
         VERIFY(FALSE);
      }
      VERIFY(fd > 0);
      // Going through uint32 keeps the upper half of the 64-bit handle zero; readers reverse it
      // with the same pair of casts.
      external->handle = (uint64)(uint32)fd;
   }

   // The offset matters because an allocation can start inside a larger block. Memory must be
   // bound before views are made or commands use the image.
   r = VK.BindImageMemory(dev->device, *imageOut, allocation->memory, allocation->offset);
   if (r != VK_SUCCESS) {
      VK.DestroyImage(dev->device, *imageOut, VK.allocator);
      VKRMemory_Free(dev, allocation);
      Panic("Vulkan Renderer: vkBindImageMemory failed (error: %s)\n", Name(r));
   }
}

// The image goes before its memory, so no live image refers to memory that has been given back.
// The same order holds for buffers.
void
VKRSurface_DestroyImage(VKRDevice *dev, VkImage image, VKRMemoryAllocation *allocation)
{
   VK.DestroyImage(dev->device, image, VK.allocator);
   VKRMemory_Free(dev, allocation);
}

// Creates a buffer, allocates memory for it and binds the two, for both public variants. If the
// allocation fails, the buffer is destroyed and its handle cleared; if the bind fails, buffer and
// memory are both released before the panic.
static void
CreateBufferCommon(VKRDevice *dev, uint64 size, VkBufferUsageFlags usage,
                   VkMemoryPropertyFlags *memoryProperties, VkBuffer *bufferOut,
                   VKRMemoryAllocation *allocation)
{
   VkBufferCreateInfo createBufferInfo = {};
   createBufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
   createBufferInfo.size = size;
   createBufferInfo.usage = usage;
   createBufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
   VKR_CHECK(CreateBuffer(dev->device, &createBufferInfo, VK.allocator, bufferOut));
   VkResult r = VKRMemory_Allocate(dev, *bufferOut, VK_NULL_HANDLE, FALSE, nullptr,
                                   memoryProperties, allocation);
   if (r != VK_SUCCESS) {
      Warning("Vulkan Renderer: Failed to allocate buffer memory (%u bytes, "
              "preferredDeviceLocal=%u, error: %s)\n",
              (uint32)size,
              (*memoryProperties & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT) != 0 ? 1u : 0u, Name(r));
      VK.DestroyBuffer(dev->device, *bufferOut, VK.allocator);
      *bufferOut = VK_NULL_HANDLE;
      VERIFY(FALSE);
   }
   r = VK.BindBufferMemory(dev->device, *bufferOut, allocation->memory, allocation->offset);
   if (r != VK_SUCCESS) {
      VK.DestroyBuffer(dev->device, *bufferOut, VK.allocator);
      VKRMemory_Free(dev, allocation);
      Panic("Vulkan Renderer: vkBindBufferMemory failed (error: %s)\n", Name(r));
   }
}

void
VKRSurface_CreateBuffer(VKRDevice *dev, uint64 size, VkBufferUsageFlags usage,
                        VkMemoryPropertyFlags *memoryProperties, VkBuffer *buffer,
                        VKRMemoryAllocation *allocation)
{
   QELSTAT_TIME_SCOPE(StVKRSurfaceCreateBuffer);
   CreateBufferCommon(dev, size, usage, memoryProperties, buffer, allocation);
}

// Adds the host-visible bit to the caller's own flags, so the change is seen after the call, and
// leaves the other bits alone. Unlike VKRSurface_CreateBuffer it is not counted in the buffer
// creation statistic.
void
VKRSurface_CreateHostBuffer(VKRDevice *dev, uint64 size, VkBufferUsageFlags usage,
                            VkMemoryPropertyFlags *memoryProperties, VkBuffer *buffer,
                            VKRMemoryAllocation *allocation)
{
   *memoryProperties |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
   CreateBufferCommon(dev, size, usage, memoryProperties, buffer, allocation);
}

void
VKRSurface_DestroyBuffer(VKRDevice *dev, VkBuffer buffer, VKRMemoryAllocation *allocation)
{
   VK.DestroyBuffer(dev->device, buffer, VK.allocator);
   VKRMemory_Free(dev, allocation);
}

// Halves each dimension once per mip, rounding down, but not below 1: 300 x 5 x 1 at mip 3 gives
// 37 x 1 x 1. The test against 32 is needed because C++ does not define shifting a 32-bit value by
// 32 or more.
SVGA3dExtent
VKRSurface_GetMipExtent(const SVGA3dExtent *extent, uint32 mip)
{
   auto level = [mip](uint32 v) { return std::max<uint32>(mip < 32 ? v >> mip : 0, 1); };
   return SVGA3dExtent{ level(extent->width), level(extent->height), level(extent->depth) };
}

// Returns the byte offset of a texel in a staging buffer. Mips follow one another, and within a
// mip its layers do. With 4-byte texels, 16 x 16, 2 layers and 2 mips, mip 0 takes 2 x 1024 bytes,
// layer 1 of mip 1 starts at 2048 + 256 = 2304, and the end is 2560.
uint32
VKRSurface_GetStagingTextureLayout(const VKRSurface *s, const SVGA3dExtent *origin,
                                   uint32 layer, uint32 mip, SVGA3dBltImage *image)
{
   bool compressed = (s->kindFlags & VKR_SURFACE_COMPRESSED) != 0 ||
                     (SVGA3dSurface_LookupFormat(s->format)->blockDesc & BLOCK_COMPRESSED) != 0;
   auto layout = [&](uint32 m, uint32 *rowPitch, uint32 *slicePitch) {
      SVGA3dExtent e = VKRSurface_GetMipExtent(&s->size, m);
      // Compressed sizes round up to whole blocks, so a width of 10 takes 3 blocks and a 1-texel
      // mip still takes one.
      uint32 across = compressed ? (e.width + 3) / 4 : e.width;
      uint32 rows = compressed ? (e.height + 3) / 4 : e.height;
      uint32 pitch = across * s->bytesPerBlock;
      // Depth rows are padded to a multiple of 4 bytes: 5 texels of 2 bytes make 10, stored as 12.
      // Other formats are packed without padding.
      if ((s->kindFlags & VKR_SURFACE_DEPTH) != 0) {
         pitch = (pitch + 3) & ~3u;
      }
      *rowPitch = pitch;
      *slicePitch = pitch * rows;
      return (uint64)pitch * rows * e.depth;
   };
   uint64 offset = 0;
   for (uint32 m = 0; m < mip; m++) {
      uint32 rp, sp;
      offset += layout(m, &rp, &sp) * s->arraySize;
   }
   // Past the last mip, origin and layer are ignored and image is not written, so callers pass a
   // real mip when they want the description.
   if (mip >= s->numMips) {
      VERIFY(offset <= 0xffffffffu);
      return (uint32)offset; /* the end of the last mip */
   }
   uint32 rowPitch, slicePitch;
   uint64 mipSize = layout(mip, &rowPitch, &slicePitch);
   /* The origin's x, y and z travel in width, height and depth. */
   uint32 blockRow = compressed ? origin->height / 4 : origin->height;
   uint32 blockCol = compressed ? origin->width / 4 : origin->width;
   offset += mipSize * layer + (uint64)origin->depth * slicePitch + (uint64)blockRow * rowPitch +
             (uint64)blockCol * s->bytesPerBlock;
   // Width and height are given in texels even for compressed formats, while rowPitch spans one
   // row of blocks. Fields not set here are zero.
   if (image != nullptr) {
      SVGA3dExtent e = VKRSurface_GetMipExtent(&s->size, mip);
      *image = SVGA3dBltImage{};
      image->format = s->format;
      image->width = e.width;
      image->height = e.height;
      image->depth = e.depth;
      image->rowPitch = rowPitch;
      image->slicePitch = slicePitch;
   }
   VERIFY(offset <= 0xffffffffu);
   return (uint32)offset;
}

uint32
VKRSurface_GetLayerCount(const VKRSurface *s)
{
   // The slices of a volume are depth, not array layers, so a 3D image counts as one layer.
   return s->imageType == VK_IMAGE_TYPE_3D ? 1 : s->arraySize;
}

VkImageLayout
VKRSurface_GetCurrentLayout(const VKRSurface *s)
{
   // With the setting on, images stay in GENERAL whatever their recorded usage. This has to match
   // what the transition utility does, or descriptors and copies would name a layout the image is
   // not in.
   return QELConfig_Get()->vkForceGeneralLayout ? VK_IMAGE_LAYOUT_GENERAL
                                                : VKRSurfaceUsage_GetImageLayout(s->currentUsage);
}

Bool
VKRSurface_NeedsConversion(const VKRSurface *s)
{
   // These surfaces are stored as raw 32-bit values for unordered access, so no conversion is
   // reported even if the data format differs.
   if ((s->format == SVGA3D_B8G8R8A8_TYPELESS || s->format == SVGA3D_B8G8R8X8_TYPELESS) &&
       s->vkFormat == VK_FORMAT_R32_UINT) {
      ASSERT((s->bindFlags & QELRENDEROPS_BIND_UNORDERED_ACCESS) != 0);
      return FALSE;
   }
   // Data held as R8_UNORM is also reported as needing no conversion, whatever the surface's own
   // format is. Past these two exceptions the answer is simply whether stored and declared format
   // differ.
   if (s->dataFormat == SVGA3D_R8_UNORM) {
      return FALSE;
   }
   return s->dataFormat != s->format;
}

/* ------------------------------------------------------------------------
 * Usage
 */

void
VKRSurface_TransitionUsage(VkCommandBuffer cmd, VKRSurface *s, uint32 usage)
{
   QELSTAT_INC(StVKRSurfaceTransitionUsage);
   VERIFY(cmd != VK_NULL_HANDLE && s != nullptr && usage != VKR_USAGE_UNDEFINED);
   // Each write transition advances the content generation, even when the usage stays the same, so
   // a changed number tells that the contents may have changed since it was last noted.
   bool writes = VKRSurfaceUsage_IsWrite(usage);
   if (writes) {
      s->contentGeneration++;
   }
   // Repeating a read usage needs no barrier. Repeating a write usage does, because the second
   // write must wait for the first.
   if (usage == s->currentUsage && !writes) {
      return;
   }
   if ((s->kindFlags & (VKR_SURFACE_BUFFER | VKR_SURFACE_STAGING)) == 0) {
      /* The utility forces GENERAL under "qel.vk.forceGeneralLayout". */
      VKRUtil_ImageLayoutTransition(cmd, s->image, s->aspect,
                                    VKRSurfaceUsage_GetImageLayout(s->currentUsage),
                                    VKRSurfaceUsage_GetImageLayout(usage));
   } else {
      // Buffers and staging textures have no layout, so only the access masks of the old and new
      // usage matter.
      VKRUtil_BufferBarrier(cmd, s->buffer, VKRSurfaceUsage_GetAccessMask(s->currentUsage),
                            VKRSurfaceUsage_GetAccessMask(usage));
   }
   // Updated when the barrier is recorded, not when it runs. Transitions of a surface must
   // therefore be recorded in the order in which the GPU executes them, or the next barrier starts
   // from the wrong usage.
   s->currentUsage = usage;
}
