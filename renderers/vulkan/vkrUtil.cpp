/*
 * Stateless helpers of the Vulkan renderer.
 */
#include "renderers/vulkan/vkrUtil.h"

#include "base/log.h"
#include "base/str.h"
#include "base/util.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"

#include <cstring>

namespace {

#define VKR_RESULT_TEXTS 4u
#define VKR_RESULT_TEXT_SIZE 20u

// A ring of result strings: a pointer handed out by VKRUtil_ResultToString stays intact through
// the next three calls and is overwritten by the fourth. Up to four results can therefore appear
// in one message. The ring has no locking.
struct ResultTexts {
   char text[VKR_RESULT_TEXTS][VKR_RESULT_TEXT_SIZE];
   uint32 next;
};
ResultTexts gResultTexts;

/* The common head of every chainable Vulkan structure. */
struct ChainLink {
   VkStructureType sType;
   ChainLink *pNext;
};

}  // namespace

const char *
VKRUtil_ResultToString(uint32 value)
{
   char *text = gResultTexts.text[gResultTexts.next];
   Str_Snprintf(text, VKR_RESULT_TEXT_SIZE, "0x%x", value);
   gResultTexts.next = (gResultTexts.next + 1) % VKR_RESULT_TEXTS;
   return text;
}

// Success and positive status codes such as VK_TIMEOUT pass through to the caller. A lost device
// goes to VKRDevice_MarkLost and its result is still returned, so callers must cope with it. Other
// errors end in the Panic, as does a lost device while VKRenderer.device is NULL.
VkResult
VKRUtil_Check(VkResult result, const char *text, const char *file, int line)
{
   if (result == VK_ERROR_DEVICE_LOST && VKRenderer.device != NULL) [[unlikely]] {
      VKRDevice_MarkLost(VKRenderer.device, VKR_LOST_CALL_FAILED, text, file, line);
   } else if (result < 0) [[unlikely]] {
      Warning("Vulkan Renderer: %s call failed, result = %s\n", text,
              VKRUtil_ResultToString((uint32)result));
      Panic("VERIFY %s:%d \n", file, line);
   }
   return result;
}

void
VKRUtil_PushNext(void *head, void *next)
{
   ChainLink *h = static_cast<ChainLink *>(head);
   ChainLink *n = static_cast<ChainLink *>(next);
   // A non-NULL pNext would be overwritten below, dropping the rest of its chain. The new
   // structure goes right behind the head: head -> B becomes head -> next -> B, so the last one
   // pushed comes first.
   VERIFY(n->pNext == NULL);
   n->pNext = h->pNext;
   h->pNext = n;
}

void
VKRUtil_GetDeviceProperties(VkPhysicalDevice physDevice, VkPhysicalDeviceProperties *props,
                            VkPhysicalDeviceDriverProperties *driverProps)
{
   *driverProps = {};
   driverProps->sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
   VkPhysicalDeviceProperties2 props2 = {};
   props2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
   props2.pNext = driverProps;
   VK.GetPhysicalDeviceProperties2KHR(physDevice, &props2);
   driverProps->pNext = NULL;
   *props = props2.properties;
}

// Returns the first family that has all the required flags, though it may have more, or 0xffffffff
// when none does; callers must test for that before using the result as an index.
uint32
VKRUtil_FindQueueFamily(VkPhysicalDevice physDevice, VkQueueFlags requiredFlags)
{
   uint32 count = 0;
   VK.GetPhysicalDeviceQueueFamilyProperties(physDevice, &count, NULL);
   VkQueueFamilyProperties *families = static_cast<VkQueueFamilyProperties *>(
      QELMM_SafeCalloc(QELMMPool_VulkanTransient, count == 0 ? 1 : count,
                       sizeof *families));
   VK.GetPhysicalDeviceQueueFamilyProperties(physDevice, &count, families);
   uint32 found = 0xffffffffu;
   for (uint32 i = 0; i < count; i++) {
      if ((families[i].queueFlags & requiredFlags) == requiredFlags) {
         found = i;
         break;
      }
   }
   QELMM_Free(QELMMPool_VulkanTransient, families);
   return found;
}

// Both versions are zero when the layer is absent. The name is compared over at most the fixed
// size of layerName, so neither side is read past it.
Bool
VKRUtil_FindInstanceLayer(const char *name, uint32 *specVersion, uint32 *implVersion)
{
   *specVersion = 0;
   *implVersion = 0;

   uint32 count = 0;
   VKR_CHECK(EnumerateInstanceLayerProperties(&count, NULL));
   if (count == 0) {
      return FALSE;
   }
   VkLayerProperties *props = static_cast<VkLayerProperties *>(
      QELMM_SafeCalloc(QELMMPool_VulkanTransient, count, sizeof *props));
   /* A layer that appeared between the two calls is not waited for (VK_INCOMPLETE). */
   VKR_CHECK(EnumerateInstanceLayerProperties(&count, props));
   Bool found = FALSE;
   for (uint32 i = 0; i < count; i++) {
      if (strncmp(props[i].layerName, name, sizeof props[i].layerName) == 0) {
         *specVersion = props[i].specVersion;
         *implVersion = props[i].implementationVersion;
         found = TRUE;
         break;
      }
   }
   QELMM_Free(QELMMPool_VulkanTransient, props);
   return found;
}

uint32
VKRUtil_QueryPhysicalDeviceMask(VkInstance, const VkPhysicalDevice *, uint32)
{
   return 0;
}

namespace {

const QELConfig *
UtilCfg(void)
{
   return QELConfig_Get();
}

/* Write accesses: shader, colour, depth-stencil, transfer, memory and transform-feedback writes. */
constexpr VkAccessFlags kWriteAccesses = 0x0a011540;
/* Every access a full debug barrier covers. */
constexpr VkAccessFlags kAllAccesses = 0x0a007fff;
/* The vertex, tessellation, geometry, fragment and compute shader stages. */
constexpr VkPipelineStageFlags kShaderStages = 0x8f8;

// With vkForceGeneralLayout on, the buffer-image copies name the general layout.
// VKRUtil_ImageLayoutTransition applies the same setting, and the two must agree, since a copy has
// to name the layout the image is really in.
VkImageLayout
ForcedLayout(VkImageLayout layout)
{
   return UtilCfg()->vkForceGeneralLayout ? VK_IMAGE_LAYOUT_GENERAL : layout;
}

/* Subsampling of the chroma planes of the 8-bit multi-planar formats. */
struct PlaneLayout {
   uint32 planes;    /* 2 or 3 */
   uint32 xShift;    /* 1 for 4:2:0 and 4:2:2 */
   uint32 yShift;    /* 1 for 4:2:0 */
};

// Returns FALSE for any other format and leaves *out unwritten, so callers must test the result
// before reading it.
Bool
GetPlaneLayout(VkFormat format, PlaneLayout *out)
{
   switch (format) {
   case VK_FORMAT_G8_B8R8_2PLANE_420_UNORM:
      *out = { 2, 1, 1 };
      return TRUE;
   case VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM:
      *out = { 3, 1, 1 };
      return TRUE;
   case VK_FORMAT_G8_B8R8_2PLANE_422_UNORM:
      *out = { 2, 1, 0 };
      return TRUE;
   case VK_FORMAT_G8_B8_R8_3PLANE_422_UNORM:
      *out = { 3, 1, 0 };
      return TRUE;
   default:
      return FALSE;
   }
}

VkDeviceSize
RoundUp4(VkDeviceSize v)
{
   return (v + 3) & ~(VkDeviceSize)3;
}

}  // namespace

// Collects the stages of every row that shares a bit with the mask: a uniform read plus a transfer
// write gives the shader stages and the transfer stage. Colour and depth-stencil attachment
// accesses have no row, so a mask of those alone trips the second assert. Image transitions take
// their stages from VKRUtil_LayoutToStages instead.
VkPipelineStageFlags
VKRUtil_AccessToStages(VkAccessFlags accessMask)
{
   struct Row {
      VkAccessFlags access;
      VkPipelineStageFlags stages;
   };
   static const Row rows[] = {
      { VK_ACCESS_INDIRECT_COMMAND_READ_BIT | VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_READ_BIT_EXT,
        VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT },
      { VK_ACCESS_INDEX_READ_BIT | VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT,
        VK_PIPELINE_STAGE_VERTEX_INPUT_BIT },
      { VK_ACCESS_UNIFORM_READ_BIT | VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT,
        kShaderStages },
      { VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT,
        VK_PIPELINE_STAGE_TRANSFER_BIT },
      { VK_ACCESS_HOST_READ_BIT | VK_ACCESS_HOST_WRITE_BIT, VK_PIPELINE_STAGE_HOST_BIT },
      { VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT,
        VK_PIPELINE_STAGE_ALL_GRAPHICS_BIT },
      { VK_ACCESS_TRANSFORM_FEEDBACK_WRITE_BIT_EXT |
           VK_ACCESS_TRANSFORM_FEEDBACK_COUNTER_WRITE_BIT_EXT,
        VK_PIPELINE_STAGE_TRANSFORM_FEEDBACK_BIT_EXT },
      { VK_ACCESS_CONDITIONAL_RENDERING_READ_BIT_EXT,
        VK_PIPELINE_STAGE_CONDITIONAL_RENDERING_BIT_EXT },
   };
   ASSERT(accessMask != 0);
   VkPipelineStageFlags stages = 0;
   for (const Row &r : rows) {
      if ((accessMask & r.access) != 0) {
         stages |= r.stages;
      }
   }
   ASSERT(stages != 0);
   return stages;
}

// The accesses an image in this layout may see, used on both sides of a transition. Undefined and
// present need none: the first has no contents to keep, and semaphores take care of visibility for
// the presentation engine.
VkAccessFlags
VKRUtil_LayoutToAccess(VkImageLayout layout)
{
   switch (layout) {
   case VK_IMAGE_LAYOUT_UNDEFINED:
   case VK_IMAGE_LAYOUT_PRESENT_SRC_KHR:
      return 0;
   case VK_IMAGE_LAYOUT_GENERAL:
      // Contains every other mask returned here, as an image in the general layout can be used in
      // any of these ways.
      return 0x1fe0;
   case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
      return 0x180;
   case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
      return 0x600;
   case VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL:
      return 0x220;
   case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
      return 0x20;
   case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
      return 0x800;
   case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
      return 0x1000;
   case VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL:
   case VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL:
      // Both mixed layouts share the mask that VKR_USAGE_DEPTH_WRITE_STENCIL_READ has in
      // VKRSurfaceUsageTable: attachment reads and writes for the writable aspect plus shader
      // reads for the read-only one.
      return 0x620;
   default:
      NOT_IMPLEMENTED();
   }
}

VkPipelineStageFlags
VKRUtil_LayoutToStages(VkImageLayout layout)
{
   switch (layout) {
   case VK_IMAGE_LAYOUT_UNDEFINED:
      return VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
   case VK_IMAGE_LAYOUT_GENERAL:
      return 0x1ff8;
   case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
      return 0x400;
   case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
      return 0x300;
   case VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL:
   case VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL:
   case VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL:
      // The shader stages (0x8f8) joined with the depth-stencil attachment stages (0x300), because
      // a shader can sample the read-only aspect while the image is bound for depth-stencil tests.
      return 0xbf8;
   case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
      return kShaderStages;
   case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
   case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
      return VK_PIPELINE_STAGE_TRANSFER_BIT;
   default:
      NOT_IMPLEMENTED();
   }
}

// Moves all mips and layers of the given aspects at once, so the whole range must be in oldLayout,
// unless oldLayout is undefined, which lets the driver drop the contents. No queue family
// ownership is transferred.
void
VKRUtil_ImageLayoutTransition(VkCommandBuffer cmd, VkImage image, VkImageAspectFlags aspectMask,
                              VkImageLayout oldLayout, VkImageLayout newLayout)
{
   ASSERT(newLayout != VK_IMAGE_LAYOUT_UNDEFINED && newLayout != VK_IMAGE_LAYOUT_PREINITIALIZED);
   VkImageMemoryBarrier b = {};
   b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
   b.srcAccessMask = VKRUtil_LayoutToAccess(oldLayout);
   b.dstAccessMask = VKRUtil_LayoutToAccess(newLayout);
   b.oldLayout = oldLayout;
   b.newLayout = newLayout;
   // Just the layout fields change; access masks and stages still follow the layouts asked for, so
   // the synchronisation is the same with the setting on or off. An undefined old layout is kept,
   // since the image has not reached the general layout yet.
   if (UtilCfg()->vkForceGeneralLayout) {
      if (oldLayout != VK_IMAGE_LAYOUT_UNDEFINED) {
         b.oldLayout = VK_IMAGE_LAYOUT_GENERAL;
      }
      b.newLayout = VK_IMAGE_LAYOUT_GENERAL;
   }
   b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
   b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
   b.image = image;
   b.subresourceRange = { aspectMask, 0, VK_REMAINING_MIP_LEVELS, 0,
                          VK_REMAINING_ARRAY_LAYERS };
   VK.CmdPipelineBarrier(cmd, VKRUtil_LayoutToStages(oldLayout),
                         VKRUtil_LayoutToStages(newLayout), 0, 0, NULL, 0, NULL, 1, &b);
}

void
VKRUtil_MemoryBarrier(VkCommandBuffer cmd, VkAccessFlags srcAccess, VkAccessFlags dstAccess)
{
   VkMemoryBarrier b = {};
   b.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
   // Reads leave nothing to make available, so the source mask keeps writes alone. The stages
   // below still come from the full srcAccess, which makes a write wait for earlier reads: a
   // transfer-read source gives mask 0 but the transfer stage.
   b.srcAccessMask = srcAccess & kWriteAccesses;
   b.dstAccessMask = dstAccess;
   VkPipelineStageFlags srcStages = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
   // With no earlier access the barrier waits for nothing, and VKRUtil_AccessToStages must not get
   // a zero mask. dstAccess has no such fallback and has to be non-zero.
   if (srcAccess != 0) {
      srcStages = VKRUtil_AccessToStages(srcAccess);
   }
   VK.CmdPipelineBarrier(cmd, srcStages, VKRUtil_AccessToStages(dstAccess), 0, 1, &b, 0, NULL,
                         0, NULL);
}

void
VKRUtil_BufferBarrier(VkCommandBuffer cmd, VkBuffer buffer, VkAccessFlags srcAccess,
                      VkAccessFlags dstAccess)
{
   VkBufferMemoryBarrier b = {};
   b.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
   b.srcAccessMask = srcAccess;
   b.dstAccessMask = dstAccess;
   b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
   b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
   b.buffer = buffer;
   b.offset = 0;
   b.size = VK_WHOLE_SIZE;
   // As a source stage, bottom of pipe waits for all earlier commands, unlike the top of pipe used
   // in VKRUtil_MemoryBarrier. With access mask 0, though, no writes are made available.
   VkPipelineStageFlags srcStages = VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
   if (srcAccess != 0) {
      srcStages = VKRUtil_AccessToStages(srcAccess);
   }
   VkPipelineStageFlags dstStages = VKRUtil_AccessToStages(dstAccess);
   // The debug setting replaces the computed masks and stages with the widest ones. If a rendering
   // error goes away with it on, a buffer barrier that is too narrow is a likely cause.
   if (UtilCfg()->vkBarrierDebug) {
      b.srcAccessMask = kAllAccesses;
      b.dstAccessMask = kAllAccesses;
      srcStages = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
      dstStages = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
   }
   VK.CmdPipelineBarrier(cmd, srcStages, dstStages, 0, 0, NULL, 1, &b, 0, NULL);
}

uint32
VKRUtil_FormatPlaneCount(VkFormat format)
{
   PlaneLayout p;
   return GetPlaneLayout(format, &p) ? p.planes : 1;
}

// Fills up to three regions and returns how many, because Vulkan copies a single aspect per
// region. The first region starts with the caller's values; planar and combined depth-stencil
// aspects then narrow it and derive the others from it. The buffer holds the parts one after
// another. rowLength and imageHeight count texels, with 0 for tightly packed rows.
uint32
VKRUtil_BuildBufferImageRegions(VkFormat format, VkImageAspectFlags aspect, uint32 mip,
                                uint32 layer, int32 x, int32 y, int32 z, uint32 width,
                                uint32 height, uint32 depth, VkDeviceSize bufferOffset,
                                uint32 rowLength, uint32 imageHeight,
                                VkBufferImageCopy regions[VKR_MAX_COPY_REGIONS])
{
   VkBufferImageCopy &r0 = regions[0];
   r0 = {};
   r0.bufferOffset = bufferOffset;
   r0.bufferRowLength = rowLength;
   r0.bufferImageHeight = imageHeight;
   r0.imageSubresource = { aspect, mip, layer, 1 };
   r0.imageOffset = { x, y, z };
   r0.imageExtent = { width, height, depth };

   if ((format == VK_FORMAT_G8B8G8R8_422_UNORM || format == VK_FORMAT_B8G8R8G8_422_UNORM) &&
       mip == 0) {
      // Two texels share one chroma pair in these packed formats, so an odd width would split a
      // pair. Smaller mips are exempt, since their width can be odd.
      VERIFY(width % 2 == 0);
   }

   const VkImageAspectFlags planeBits = VK_IMAGE_ASPECT_PLANE_0_BIT |
                                        VK_IMAGE_ASPECT_PLANE_1_BIT | VK_IMAGE_ASPECT_PLANE_2_BIT;
   if ((aspect & planeBits) != 0) {
      PlaneLayout p;
      VERIFY((aspect & VK_IMAGE_ASPECT_PLANE_0_BIT) != 0);
      VERIFY(GetPlaneLayout(format, &p));
      VERIFY(width % 2 == 0 && height % 2 == 0 && depth == 1);
      if ((aspect & VK_IMAGE_ASPECT_PLANE_1_BIT) == 0) {
         return 1;
      }
      r0.imageSubresource.aspectMask = VK_IMAGE_ASPECT_PLANE_0_BIT;
      VkBufferImageCopy &r1 = regions[1];
      r1 = r0;
      r1.imageSubresource.aspectMask = VK_IMAGE_ASPECT_PLANE_1_BIT;
      // Plane 1 follows `height` rows of plane 0 at one byte per texel. A tight 64x32 4:2:0 image
      // at offset 0 puts it at 2048 with an extent of 32x16.
      r1.bufferOffset = RoundUp4(r0.bufferOffset + (VkDeviceSize)(rowLength != 0 ? rowLength
                                                                                 : width) *
                                                      height);
      r1.imageOffset.x = x >> p.xShift;
      r1.imageOffset.y = y >> p.yShift;
      r1.imageExtent.width = width >> p.xShift;
      r1.imageExtent.height = height >> p.yShift;
      // Row length is counted in texels of the plane, so it shrinks with the width; 0 stays 0 and
      // still means tightly packed.
      r1.bufferRowLength = rowLength >> p.xShift;
      r1.bufferImageHeight = imageHeight >> p.yShift;
      if ((aspect & VK_IMAGE_ASPECT_PLANE_2_BIT) == 0) {
         return 2;
      }
      // The quarter size below holds for 4:2:0 alone; at 4:2:2 each of the two chroma planes takes
      // half the luma size.
      VERIFY(format == VK_FORMAT_G8_B8_R8_3PLANE_420_UNORM);
      VkBufferImageCopy &r2 = regions[2];
      r2 = r1;
      r2.imageSubresource.aspectMask = VK_IMAGE_ASPECT_PLANE_2_BIT;
      // A tight 6x2 image has 12 luma bytes, so plane 1 starts at 12 and plane 2 at 12 + 12 / 4 =
      // 15, rounded up to 16. Whoever fills or reads the buffer must use the same rounding.
      r2.bufferOffset = RoundUp4(r1.bufferOffset + (VkDeviceSize)(rowLength != 0 ? rowLength
                                                                                 : width) *
                                                      height / 4);
      return 3;
   }

   const VkImageAspectFlags depthStencil = VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
   if ((aspect & depthStencil) == depthStencil) {
      VERIFY(format == VK_FORMAT_D24_UNORM_S8_UINT || format == VK_FORMAT_D32_SFLOAT_S8_UINT);
      r0.imageSubresource.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
      VkBufferImageCopy &r1 = regions[1];
      r1 = r0;
      r1.imageSubresource.aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
      // Depth takes four bytes per texel in the buffer for both formats, so in a tight 64x64 copy
      // at offset 0 stencil starts at 64 * 64 * 4 = 16384.
      r1.bufferOffset = r0.bufferOffset + (VkDeviceSize)width * height * 4;
      return 2;
   }
   return 1;
}

namespace {

VkImageLayout
TransferSrcLayout(void)
{
   return ForcedLayout(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
}

VkImageLayout
TransferDstLayout(void)
{
   return ForcedLayout(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
}

// Picks the aspects for a whole-image copy when the caller passes 0. Depth and stencil formats are
// listed one by one; the rest go by plane count, so an unlisted single-plane format gets the
// colour aspect.
VkImageAspectFlags
FullAspect(VkFormat format)
{
   switch (format) {
   case VK_FORMAT_D16_UNORM:
   case VK_FORMAT_X8_D24_UNORM_PACK32:
   case VK_FORMAT_D32_SFLOAT:
      return VK_IMAGE_ASPECT_DEPTH_BIT;
   case VK_FORMAT_S8_UINT:
      return VK_IMAGE_ASPECT_STENCIL_BIT;
   case VK_FORMAT_D16_UNORM_S8_UINT:
   case VK_FORMAT_D24_UNORM_S8_UINT:
   case VK_FORMAT_D32_SFLOAT_S8_UINT:
      return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
   default:
      break;
   }
   switch (VKRUtil_FormatPlaneCount(format)) {
   case 2:
      return VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT;
   case 3:
      return VK_IMAGE_ASPECT_PLANE_0_BIT | VK_IMAGE_ASPECT_PLANE_1_BIT |
             VK_IMAGE_ASPECT_PLANE_2_BIT;
   default:
      return VK_IMAGE_ASPECT_COLOR_BIT;
   }
}

}  // namespace

namespace {

/* One buffer-image copy in either direction, split into the format's regions. */
void
CopyBufferImage(Bool toImage, VkCommandBuffer cmd, VkBuffer buffer, VkImage image,
                VkFormat format, VkImageAspectFlags aspect, uint32 mip, uint32 layer, int32 x,
                int32 y, int32 z, uint32 width, uint32 height, uint32 depth,
                VkDeviceSize bufferOffset, uint32 rowLength, uint32 imageHeight)
{
   // An empty copy is a caller error. No barrier is recorded here, so the image must already be in
   // the transfer layout, or in the general one when vkForceGeneralLayout is on.
   VERIFY(width != 0 && height != 0 && depth != 0);
   VkBufferImageCopy regions[VKR_MAX_COPY_REGIONS];
   uint32 n = VKRUtil_BuildBufferImageRegions(format, aspect, mip, layer, x, y, z, width, height,
                                              depth, bufferOffset, rowLength, imageHeight,
                                              regions);
   if (toImage) {
      VK.CmdCopyBufferToImage(cmd, buffer, image, TransferDstLayout(), n, regions);
   } else {
      VK.CmdCopyImageToBuffer(cmd, image, TransferSrcLayout(), buffer, n, regions);
   }
}

}  // namespace

void
VKRUtil_CopyBufferToImage(VkCommandBuffer cmd, VkBuffer buffer, VkImage image, VkFormat format,
                          VkImageAspectFlags aspect, uint32 mip, uint32 layer, int32 x, int32 y,
                          int32 z, uint32 width, uint32 height, uint32 depth,
                          VkDeviceSize bufferOffset, uint32 rowLength, uint32 imageHeight)
{
   CopyBufferImage(TRUE, cmd, buffer, image, format, aspect, mip, layer, x, y, z, width, height,
                   depth, bufferOffset, rowLength, imageHeight);
}

void
VKRUtil_CopyImageToBuffer(VkCommandBuffer cmd, VkBuffer buffer, VkImage image, VkFormat format,
                          VkImageAspectFlags aspect, uint32 mip, uint32 layer, int32 x, int32 y,
                          int32 z, uint32 width, uint32 height, uint32 depth,
                          VkDeviceSize bufferOffset, uint32 rowLength, uint32 imageHeight)
{
   CopyBufferImage(FALSE, cmd, buffer, image, format, aspect, mip, layer, x, y, z, width, height,
                   depth, bufferOffset, rowLength, imageHeight);
}

// Copies mip 0 of layer 0 from tightly packed rows (row length and image height 0). An aspect of 0
// selects all aspects of the format, so a D32_SFLOAT_S8_UINT image becomes two regions, depth then
// stencil.
void
VKRUtil_CopyBufferToWholeImage(VkCommandBuffer cmd, VkBuffer buffer, VkImage image,
                               VkFormat format, VkImageAspectFlags aspect, uint32 width,
                               uint32 height, uint32 depth, VkDeviceSize bufferOffset)
{
   VKRUtil_CopyBufferToImage(cmd, buffer, image, format, aspect != 0 ? aspect : FullAspect(format),
                             0, 0, 0, 0, 0, width, height, depth, bufferOffset, 0, 0);
}

void
VKRUtil_CopyWholeImageToBuffer(VkCommandBuffer cmd, VkBuffer buffer, VkImage image,
                               VkFormat format, VkImageAspectFlags aspect, uint32 width,
                               uint32 height, uint32 depth, VkDeviceSize bufferOffset)
{
   VKRUtil_CopyImageToBuffer(cmd, buffer, image, format, aspect != 0 ? aspect : FullAspect(format),
                             0, 0, 0, 0, 0, width, height, depth, bufferOffset, 0, 0);
}

void
VKRUtil_CopyImage(VkCommandBuffer cmd, VkImage src, VkFormat srcFormat, VkImageLayout srcLayout,
                  VkImage dst, VkFormat dstFormat, VkImageLayout dstLayout,
                  const VkImageCopy *region)
{
   // The layouts come from the caller and are passed on unchanged, unlike in the buffer-image
   // copies, which apply vkForceGeneralLayout themselves.
   VERIFY(srcLayout == VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL ||
          srcLayout == VK_IMAGE_LAYOUT_GENERAL);
   VERIFY(dstLayout == VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL ||
          dstLayout == VK_IMAGE_LAYOUT_GENERAL);
   PlaneLayout p;
   // Planes are split when both formats match and the region asks for plane 1; the source aspect
   // mask decides between two and three regions. GetPlaneLayout has to succeed first, as it fills
   // `p`.
   if (srcFormat == dstFormat && GetPlaneLayout(srcFormat, &p) &&
       (region->srcSubresource.aspectMask & VK_IMAGE_ASPECT_PLANE_1_BIT) != 0) {
      VkImageCopy regions[VKR_MAX_COPY_REGIONS];
      uint32 n = (region->srcSubresource.aspectMask & VK_IMAGE_ASPECT_PLANE_2_BIT) != 0 ? 3 : 2;
      static const VkImageAspectFlags planes[] = { VK_IMAGE_ASPECT_PLANE_0_BIT,
                                                   VK_IMAGE_ASPECT_PLANE_1_BIT,
                                                   VK_IMAGE_ASPECT_PLANE_2_BIT };
      for (uint32 i = 0; i < n; i++) {
         VkImageCopy &r = regions[i];
         r = *region;
         r.srcSubresource.aspectMask = planes[i];
         r.dstSubresource.aspectMask = planes[i];
         // Chroma planes use their own coordinates: a 64x32 copy at (16, 8) in a 4:2:0 format
         // becomes 32x16 at (8, 4). Plane 0 keeps the caller's.
         if (i > 0) {
            r.srcOffset.x >>= p.xShift;
            r.srcOffset.y >>= p.yShift;
            r.dstOffset.x >>= p.xShift;
            r.dstOffset.y >>= p.yShift;
            r.extent.width >>= p.xShift;
            r.extent.height >>= p.yShift;
         }
      }
      VK.CmdCopyImage(cmd, src, srcLayout, dst, dstLayout, n, regions);
      return;
   }
   VK.CmdCopyImage(cmd, src, srcLayout, dst, dstLayout, 1, region);
}

void
VKRUtil_CopyBuffer(VkCommandBuffer cmd, VkBuffer src, VkBuffer dst, VkDeviceSize srcOffset,
                   VkDeviceSize dstOffset, VkDeviceSize size)
{
   VkBufferCopy region = { srcOffset, dstOffset, size };
   VK.CmdCopyBuffer(cmd, src, dst, 1, &region);
}

void
VKRUtil_BlitImage(VkCommandBuffer cmd, VkImage src, VkImageLayout srcLayout, VkImage dst,
                  VkImageLayout dstLayout, VkImageAspectFlags aspect, VkFilter filter,
                  uint32 regionCount, const VkImageBlit *regions)
{
   VERIFY(srcLayout == VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL ||
          srcLayout == VK_IMAGE_LAYOUT_GENERAL);
   VERIFY(dstLayout == VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL ||
          dstLayout == VK_IMAGE_LAYOUT_GENERAL);
   // `aspect` serves these checks alone; the aspects that are blitted are those named in the
   // regions, so the two should agree.
   VERIFY(aspect != 0);
   if ((aspect & (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)) != 0) {
      // Vulkan permits no other filter for depth or stencil blits.
      VERIFY(filter == VK_FILTER_NEAREST);
   }
   VK.CmdBlitImage(cmd, src, srcLayout, dst, dstLayout, regionCount, regions, filter);
}

// The fence starts unsignalled, as no create flag is set. The caller owns it and must destroy it
// with the same VK.allocator.
VkFence
VKRUtil_CreateFence(VkDevice device)
{
   VkFenceCreateInfo create = {};
   create.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
   VkFence fence = VK_NULL_HANDLE;
   VKR_CHECK(CreateFence(device, &create, VK.allocator, &fence));
   return fence;
}

VkResult
VKRUtil_WaitForFence(VkDevice device, VkFence fence, Bool infinite)
{
   // The timeout is in nanoseconds: five seconds, or in effect forever. The result is returned
   // without going through VKRUtil_Check, so the caller must handle VK_TIMEOUT and a lost device.
   const uint64 timeout = infinite ? ~0ull : 5000000000ull;
   return VK.WaitForFences(device, 1, &fence, VK_TRUE, timeout);
}

void
VKRUtil_CreateComputePipeline(VkDevice device, VkPipelineLayout layout, VkShaderModule module,
                              VkPipeline *pPipeline)
{
   VkComputePipelineCreateInfo pipelineInfo = {};
   pipelineInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
   pipelineInfo.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
   pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
   pipelineInfo.stage.module = module;
   pipelineInfo.stage.pName = "main";
   pipelineInfo.layout = layout;
   pipelineInfo.basePipelineIndex = -1;
   VkResult r;
   VKR_CHECK_RESULT(r, CreateComputePipelines(device, (VkPipelineCache)VK_NULL_HANDLE, 1,
                                              &pipelineInfo, VK.allocator, pPipeline));
}

void
VKRUtil_CreatePipelineLayout(VkDevice device, VkDescriptorSetLayout setLayout,
                             uint32 pushConstantSize, VkPipelineLayout *pPipelineLayout)
{
   // Built even for size 0, which Vulkan forbids in a range; the count of 0 below then keeps it
   // from being read. The range is visible to the compute stage alone, so pushes must name that
   // stage.
   VkPushConstantRange range = { VK_SHADER_STAGE_COMPUTE_BIT, 0, pushConstantSize };
   VkPipelineLayoutCreateInfo layoutInfo = {};
   layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
   layoutInfo.setLayoutCount = setLayout != VK_NULL_HANDLE ? 1 : 0;
   layoutInfo.pSetLayouts = &setLayout;
   layoutInfo.pushConstantRangeCount = pushConstantSize != 0 ? 1 : 0;
   layoutInfo.pPushConstantRanges = &range;
   VkResult r;
   VKR_CHECK_RESULT(r, CreatePipelineLayout(device, &layoutInfo, VK.allocator, pPipelineLayout));
}
