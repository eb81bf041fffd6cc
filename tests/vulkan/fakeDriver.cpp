/*
 * A stand-in loader, built as libvulkan.so.1 into a directory that the
 * driver-branch tests put first on LD_LIBRARY_PATH, that passes every call
 * to the real loader (RJ_FAKE_VK_REAL_LOADER) and changes what the software
 * device reports, so that code for other drivers and features runs on it:
 *
 * - RJ_FAKE_VK_DRIVER_ID=n: the driver id in the driver properties.
 * - RJ_FAKE_VK_DRIVER_VERSION=n (0x for hexadecimal): the driver version
 *   in the device properties.
 * - RJ_FAKE_VK_YCBCR=1: the sampler Y'CbCr conversion feature, its
 *   extension and the features of the 4:2:2 and 4:2:0 formats. Conversion
 *   objects are handles of this library; they are taken out of image views
 *   and samplers before the device sees them, and a view chained to one
 *   takes its image's own format.
 * - RJ_FAKE_VK_NO_ZERO_DIVISOR=1: no instance divisor of 0; the device is
 *   then made without it, so the validation layer checks its use.
 * - RJ_FAKE_VK_MAX_DIVISOR=n: the largest instance divisor.
 * - RJ_FAKE_VK_NARROW_FORMAT=n: images of the Vulkan format n are
 *   narrower than the software device makes them: volumes of at most 16
 *   texels a side (so at most 5 mips), at most 6 layers, one sample.
 *
 * It records the combined image samplers of set layouts and descriptor
 * writes and the image copies; tests read the record through
 * RJFakeVk_GetRecord, found in the process's global scope.
 */
#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include "tests/vulkan/fakeDriver.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

// Lives as long as the process. Nothing in this library resets it, so counts add up over all
// devices and tests that share the process.
RJFakeVkRecord gRecord;
// Guards the image formats, the conversion counter and the record fields that the create and
// descriptor calls write. It is not held across a call to the real loader.
std::mutex gLock;
// The format each image was really made with, which for an offered Y'CbCr image is kStandIn.
// CreateImage overwrites the entry when the driver hands out the same handle value again.
std::unordered_map<VkImage, VkFormat> gImageFormats;
// The next conversion handle. It only has to be nonzero and unique, as the handles are taken out
// of the chains before the device could look at them.
uint64_t gNextConversion = 0x5ca1ab1e0000;

PFN_vkGetInstanceProcAddr gRealGIPA;
// Filled when the caller asks for vkGetDeviceProcAddr by name. The wrapper GetDeviceProcAddr is
// handed out in that same step, so it finds the pointer set.
PFN_vkGetDeviceProcAddr gRealGDPA;

/* The real entry points this library wraps, fetched when the caller asks for them. */
PFN_vkGetPhysicalDeviceProperties2 gProperties2;
PFN_vkGetPhysicalDeviceFeatures2 gFeatures2;
PFN_vkGetPhysicalDeviceFormatProperties gFormatProperties;
PFN_vkGetPhysicalDeviceFormatProperties2 gFormatProperties2;
PFN_vkGetPhysicalDeviceImageFormatProperties gImageFormatProperties;
PFN_vkGetPhysicalDeviceImageFormatProperties2 gImageFormatProperties2;
PFN_vkEnumerateDeviceExtensionProperties gEnumerateDeviceExtensions;
PFN_vkCreateDevice gCreateDevice;
PFN_vkCreateImage gCreateImage;
PFN_vkCreateImageView gCreateImageView;
PFN_vkCreateSampler gCreateSampler;
PFN_vkCreateDescriptorSetLayout gCreateSetLayout;
PFN_vkUpdateDescriptorSets gUpdateSets;
PFN_vkCmdCopyImage gCmdCopyImage;
PFN_vkCmdCopyImageToBuffer gCmdCopyImageToBuffer;
PFN_vkCmdCopyBufferToImage gCmdCopyBufferToImage;

const char kYcbcrExtension[] = "VK_KHR_sampler_ycbcr_conversion";

// Only the exact value "1" switches it on. The environment is read at each call, so the variable
// must stay the same from the first lookup on, or the reported features and the wrapped entries
// would no longer agree.
bool
Ycbcr()
{
   const char *v = getenv("RJ_FAKE_VK_YCBCR");
   return v != nullptr && strcmp(v, "1") == 0;
}

bool
IsYcbcrFormat(VkFormat f)
{
   // Relies on the Vulkan numbering, where the formats between these two follow each other without
   // a gap. Y'CbCr formats added later have numbers elsewhere and are not matched.
   return f >= VK_FORMAT_G8B8G8R8_422_UNORM && f <= VK_FORMAT_G16_B16_R16_3PLANE_444_UNORM;
}

/* The structure of type `type` in a chain, or nullptr. */
VkBaseOutStructure *
Find(const void *chain, VkStructureType type)
{
   // Structures that can be chained start with sType and pNext, so the base structure can walk
   // them whatever their type. The const is cast away because several callers write to the
   // structure found.
   for (auto *s = (VkBaseOutStructure *)chain; s != nullptr; s = s->pNext) {
      if (s->sType == type) {
         return s;
      }
   }
   return nullptr;
}

/*
 * Takes the structure of `type` out of the chain that `head` starts, for
 * the length of one call; Restore puts it back.
 */
struct Unlinked {
   // Stays null when nothing was found, and then Restore does nothing.
   VkBaseOutStructure *prev = nullptr;
   VkBaseOutStructure *node = nullptr;
};

// The search starts behind `head`, so `head` itself is not taken out. Callers pass a shallow copy
// of the create info: the copy is theirs, but the structures behind it are still the
// application's, hence the need for Restore.
Unlinked
Unlink(void *head, VkStructureType type)
{
   Unlinked u;
   for (auto *s = (VkBaseOutStructure *)head; s->pNext != nullptr; s = s->pNext) {
      if (s->pNext->sType == type) {
         u.prev = s;
         u.node = s->pNext;
         // With copy -> A -> Y -> B and Y wanted, prev is A and the chain becomes copy -> A -> B.
         // Y keeps its own pNext, so putting it back takes a single assignment.
         s->pNext = u.node->pNext;
         break;
      }
   }
   return u;
}

void
Restore(const Unlinked &u)
{
   if (u.prev != nullptr) {
      u.prev->pNext = u.node;
   }
}

VKAPI_ATTR void VKAPI_CALL
Properties2(VkPhysicalDevice pd, VkPhysicalDeviceProperties2 *props)
{
   // The real call goes first, since it would overwrite anything set before it. The changes below
   // touch only structures the caller has chained.
   gProperties2(pd, props);
   const char *id = getenv("RJ_FAKE_VK_DRIVER_ID");
   auto *driver = (VkPhysicalDeviceDriverProperties *)Find(
      props->pNext, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES);
   if (id != nullptr && driver != nullptr) {
      driver->driverID = (VkDriverId)atoi(id);
   }
   const char *version = getenv("RJ_FAKE_VK_DRIVER_VERSION");
   if (version != nullptr) {
      // Base 0 takes the prefix into account: "0x10" gives 16, and "010" is read as octal and
      // gives 8.
      props->properties.driverVersion = (uint32_t)strtoul(version, nullptr, 0);
   }
   const char *divisor = getenv("RJ_FAKE_VK_MAX_DIVISOR");
   auto *d = (VkPhysicalDeviceVertexAttributeDivisorPropertiesEXT *)Find(
      props->pNext, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_PROPERTIES_EXT);
   if (divisor != nullptr && d != nullptr) {
      d->maxVertexAttribDivisor = (uint32_t)strtoul(divisor, nullptr, 10);
   }
}

VKAPI_ATTR void VKAPI_CALL
Features2(VkPhysicalDevice pd, VkPhysicalDeviceFeatures2 *features)
{
   gFeatures2(pd, features);
   const char *noZero = getenv("RJ_FAKE_VK_NO_ZERO_DIVISOR");
   auto *divisor = (VkPhysicalDeviceVertexAttributeDivisorFeaturesEXT *)Find(
      features->pNext, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VERTEX_ATTRIBUTE_DIVISOR_FEATURES_EXT);
   // The feature is only ever taken away here; a device that lacks it is not made to report it.
   if (noZero != nullptr && strcmp(noZero, "1") == 0 && divisor != nullptr) {
      divisor->vertexAttributeInstanceRateZeroDivisor = VK_FALSE;
   }
   if (!Ycbcr()) {
      return;
   }
   // A caller may ask for the conversion feature through its own structure or through the Vulkan
   // 1.1 one, so both are looked for and set.
   auto *y = (VkPhysicalDeviceSamplerYcbcrConversionFeatures *)Find(
      features->pNext, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLER_YCBCR_CONVERSION_FEATURES);
   if (y != nullptr) {
      y->samplerYcbcrConversion = VK_TRUE;
   }
   auto *v11 = (VkPhysicalDeviceVulkan11Features *)Find(
      features->pNext, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES);
   if (v11 != nullptr) {
      v11->samplerYcbcrConversion = VK_TRUE;
   }
}

void
AddYcbcrFeatures(VkFormat format, VkFormatProperties *props)
{
   // Of the whole range only the first four formats get features: the two packed 4:2:2 ones and
   // the 4:2:0 ones with three and two planes of 8 bits. IsOfferedYcbcr has the same bound and
   // must change together with this one.
   if (Ycbcr() && IsYcbcrFormat(format) && format <= VK_FORMAT_G8_B8R8_2PLANE_420_UNORM) {
      // Bits are added to what the device reports, and for optimal tiling only; linear tiling and
      // buffers keep the real answer.
      props->optimalTilingFeatures |=
         VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_TRANSFER_SRC_BIT |
         VK_FORMAT_FEATURE_TRANSFER_DST_BIT | VK_FORMAT_FEATURE_MIDPOINT_CHROMA_SAMPLES_BIT |
         VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT |
         VK_FORMAT_FEATURE_SAMPLED_IMAGE_YCBCR_CONVERSION_LINEAR_FILTER_BIT;
   }
}

VKAPI_ATTR void VKAPI_CALL
FormatProperties(VkPhysicalDevice pd, VkFormat format, VkFormatProperties *props)
{
   gFormatProperties(pd, format, props);
   AddYcbcrFeatures(format, props);
}

VKAPI_ATTR void VKAPI_CALL
FormatProperties2(VkPhysicalDevice pd, VkFormat format, VkFormatProperties2 *props)
{
   gFormatProperties2(pd, format, props);
   AddYcbcrFeatures(format, &props->formatProperties);
}

/* The device's stand-in for the texels of a Y'CbCr format: four bytes, as YUY2 has per pair. */
constexpr VkFormat kStandIn = VK_FORMAT_R8G8B8A8_UNORM;

bool
IsOfferedYcbcr(VkFormat f)
{
   return Ycbcr() && IsYcbcrFormat(f) && f <= VK_FORMAT_G8_B8R8_2PLANE_420_UNORM;
}

/* The limits of RJ_FAKE_VK_NARROW_FORMAT's images. */
void
Narrow(VkFormat format, VkImageType type, VkImageFormatProperties *props)
{
   const char *v = getenv("RJ_FAKE_VK_NARROW_FORMAT");
   // Base 0 again, so the format number may be given in decimal or hexadecimal.
   if (v == nullptr || strtol(v, nullptr, 0) != (long)format) {
      return;
   }
   // The smaller value wins throughout, so a limit is never raised. A side of 16 has the mips 16,
   // 8, 4, 2 and 1, which gives the bound of 5.
   if (type == VK_IMAGE_TYPE_3D) {
      VkExtent3D &e = props->maxExtent;
      e = { e.width < 16 ? e.width : 16, e.height < 16 ? e.height : 16,
            e.depth < 16 ? e.depth : 16 };
      props->maxMipLevels = props->maxMipLevels < 5 ? props->maxMipLevels : 5;
   }
   props->maxArrayLayers = props->maxArrayLayers < 6 ? props->maxArrayLayers : 6;
   // Masks the set of counts instead of assigning it, so no count is added that the device did not
   // report.
   props->sampleCounts &= VK_SAMPLE_COUNT_1_BIT;
}

/* Y'CbCr images are sampled and copied, one mip and one layer, as the stand-in's images. */
VKAPI_ATTR VkResult VKAPI_CALL
ImageFormatProperties(VkPhysicalDevice pd, VkFormat format, VkImageType type,
                      VkImageTiling tiling, VkImageUsageFlags usage, VkImageCreateFlags flags,
                      VkImageFormatProperties *props)
{
   if (!IsOfferedYcbcr(format)) {
      VkResult r = gImageFormatProperties(pd, format, type, tiling, usage, flags, props);
      if (r == VK_SUCCESS) {
         Narrow(format, type, props);
      }
      return r;
   }
   const VkImageUsageFlags allowed = VK_IMAGE_USAGE_SAMPLED_BIT |
                                     VK_IMAGE_USAGE_TRANSFER_SRC_BIT |
                                     VK_IMAGE_USAGE_TRANSFER_DST_BIT;
   // Any use besides sampling and copying is refused: a query with the colour attachment bit, for
   // example, leaves a bit outside `allowed`.
   if ((usage & ~allowed) != 0 || type != VK_IMAGE_TYPE_2D ||
       tiling != VK_IMAGE_TILING_OPTIMAL) {
      return VK_ERROR_FORMAT_NOT_SUPPORTED;
   }
   // The device is asked about the format the image will really have, so the extent and size
   // limits are its own. Mips, layers and samples are then cut to one.
   VkResult r = gImageFormatProperties(pd, kStandIn, type, tiling, usage, flags, props);
   props->maxMipLevels = 1;
   props->maxArrayLayers = 1;
   props->sampleCounts = VK_SAMPLE_COUNT_1_BIT;
   return r;
}

VKAPI_ATTR VkResult VKAPI_CALL
ImageFormatProperties2(VkPhysicalDevice pd, const VkPhysicalDeviceImageFormatInfo2 *info,
                       VkImageFormatProperties2 *props)
{
   auto *y = (VkSamplerYcbcrConversionImageFormatProperties *)Find(
      props->pNext, VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_IMAGE_FORMAT_PROPERTIES);
   // Answered without asking the device, and only when the caller chained the conversion
   // properties. The test is for the whole range of IsYcbcrFormat, which is wider than the four
   // formats offered for images.
   if (Ycbcr() && y != nullptr && IsYcbcrFormat(info->format)) {
      props->imageFormatProperties = { { 16384, 16384, 1 }, 1, 1, VK_SAMPLE_COUNT_1_BIT, 1u << 30 };
      // One descriptor is enough for each combined image sampler, since the device sees an
      // ordinary image with one plane.
      y->combinedImageSamplerDescriptorCount = 1;
      return VK_SUCCESS;
   }
   VkResult r = gImageFormatProperties2(pd, info, props);
   if (r == VK_SUCCESS) {
      Narrow(info->format, info->type, &props->imageFormatProperties);
   }
   return r;
}

// Calls the real enumeration, so the caller must have fetched vkEnumerateDeviceExtensionProperties
// before. The first call gives the count, the second fills the list.
bool
RealHasYcbcrExtension(VkPhysicalDevice pd)
{
   uint32_t n = 0;
   gEnumerateDeviceExtensions(pd, nullptr, &n, nullptr);
   std::vector<VkExtensionProperties> all(n);
   gEnumerateDeviceExtensions(pd, nullptr, &n, all.data());
   for (const VkExtensionProperties &e : all) {
      if (strcmp(e.extensionName, kYcbcrExtension) == 0) {
         return true;
      }
   }
   return false;
}

VKAPI_ATTR VkResult VKAPI_CALL
EnumerateDeviceExtensions(VkPhysicalDevice pd, const char *layer, uint32_t *count,
                          VkExtensionProperties *out)
{
   // Passed on unchanged for a layer's own extensions, and when the device lists the extension
   // itself, so that it does not appear twice.
   if (!Ycbcr() || layer != nullptr || RealHasYcbcrExtension(pd)) {
      return gEnumerateDeviceExtensions(pd, layer, count, out);
   }
   uint32_t n = 0;
   gEnumerateDeviceExtensions(pd, nullptr, &n, nullptr);
   std::vector<VkExtensionProperties> all(n);
   gEnumerateDeviceExtensions(pd, nullptr, &n, all.data());
   VkExtensionProperties y = {};
   strcpy(y.extensionName, kYcbcrExtension);
   y.specVersion = 14;
   all.push_back(y);
   // Without an output array the caller wants only the count, which includes the added entry.
   if (out == nullptr) {
      *count = (uint32_t)all.size();
      return VK_SUCCESS;
   }
   // Follows Vulkan's rule for short arrays: with 101 extensions in all and room for 100, it
   // copies 100 and returns VK_INCOMPLETE; with room for 101 it returns VK_SUCCESS.
   uint32_t copy = *count < all.size() ? *count : (uint32_t)all.size();
   memcpy(out, all.data(), copy * sizeof *out);
   *count = copy;
   return copy < all.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

/* The device is made without what only this library offers. */
VKAPI_ATTR VkResult VKAPI_CALL
CreateDevice(VkPhysicalDevice pd, const VkDeviceCreateInfo *info,
             const VkAllocationCallbacks *alloc, VkDevice *device)
{
   if (!Ycbcr()) {
      return gCreateDevice(pd, info, alloc, device);
   }
   // A shallow copy: the extension list can be replaced in it freely, but the structures on its
   // chain are the caller's.
   VkDeviceCreateInfo copy = *info;
   std::vector<const char *> names;
   const bool realExtension = RealHasYcbcrExtension(pd);
   for (uint32_t i = 0; i < info->enabledExtensionCount; i++) {
      // The device would refuse an extension it does not have, so the name is kept only when the
      // extension is real.
      if (realExtension || strcmp(info->ppEnabledExtensionNames[i], kYcbcrExtension) != 0) {
         names.push_back(info->ppEnabledExtensionNames[i]);
      }
   }
   copy.enabledExtensionCount = (uint32_t)names.size();
   // The vector holds the caller's string pointers and must live until the real call returns.
   copy.ppEnabledExtensionNames = names.data();
   // This structure carries nothing but the conversion feature, so it can leave the chain as a
   // whole.
   Unlinked u = Unlink(&copy, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLER_YCBCR_CONVERSION_FEATURES);
   auto *v11 = (VkPhysicalDeviceVulkan11Features *)Find(
      copy.pNext, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES);
   VkBool32 saved = v11 != nullptr ? v11->samplerYcbcrConversion : VK_FALSE;
   // The 1.1 structure holds other features too and has to stay, so only this one bit is cleared
   // for the call. Its old value is written back below, as the structure is the caller's.
   if (v11 != nullptr) {
      v11->samplerYcbcrConversion = VK_FALSE;
   }
   VkResult r = gCreateDevice(pd, &copy, alloc, device);
   if (v11 != nullptr) {
      v11->samplerYcbcrConversion = saved;
   }
   if (u.prev == (VkBaseOutStructure *)&copy) {
      u.prev = nullptr; /* it hung off the copy, not off the caller's chain */
   }
   // When the structure hung off one of the caller's own, that link was changed and is mended
   // here, also when the device could not be made.
   Restore(u);
   return r;
}

// Ignores the create info: a conversion is only a number here, and the sampling itself runs as for
// an ordinary image.
VKAPI_ATTR VkResult VKAPI_CALL
CreateConversion(VkDevice, const VkSamplerYcbcrConversionCreateInfo *,
                 const VkAllocationCallbacks *, VkSamplerYcbcrConversion *conversion)
{
   std::lock_guard<std::mutex> hold(gLock);
   *conversion = (VkSamplerYcbcrConversion)(gNextConversion++);
   gRecord.conversions++;
   return VK_SUCCESS;
}

// Nothing to free, as no object stands behind the handle.
VKAPI_ATTR void VKAPI_CALL
DestroyConversion(VkDevice, VkSamplerYcbcrConversion, const VkAllocationCallbacks *)
{
}

VKAPI_ATTR VkResult VKAPI_CALL
CreateImage(VkDevice device, const VkImageCreateInfo *info, const VkAllocationCallbacks *alloc,
            VkImage *image)
{
   VkImageCreateInfo copy = *info;
   if (IsOfferedYcbcr(info->format)) {
      // The caller goes on believing in its Y'CbCr format, while the device makes a plain
      // four-byte image.
      copy.format = kStandIn;
   }
   VkResult r = gCreateImage(device, &copy, alloc, image);
   if (r == VK_SUCCESS) {
      std::lock_guard<std::mutex> hold(gLock);
      // Stores the format passed to the device, not the one asked for, because CreateImageView
      // needs it. Done only on success, when the handle is valid.
      gImageFormats[*image] = copy.format;
   }
   return r;
}

VKAPI_ATTR VkResult VKAPI_CALL
CreateImageView(VkDevice device, const VkImageViewCreateInfo *info,
                const VkAllocationCallbacks *alloc, VkImageView *view)
{
   // Views without a conversion go through untouched and are not counted.
   if (Find(info->pNext, VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO) == nullptr) {
      return gCreateImageView(device, info, alloc, view);
   }
   VkImageViewCreateInfo copy = *info;
   Unlinked u = Unlink(&copy, VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO);
   {
      std::lock_guard<std::mutex> hold(gLock);
      auto f = gImageFormats.find(info->image);
      // The view must match the format the image was made with: one asked for as 4:2:2 becomes
      // kStandIn. An image that did not come from CreateImage is not in the map, and its view
      // keeps the caller's format.
      if (f != gImageFormats.end()) {
         copy.format = f->second;
      }
      gRecord.convertedViews++;
   }
   VkResult r = gCreateImageView(device, &copy, alloc, view);
   if (u.prev == (VkBaseOutStructure *)&copy) {
      u.prev = nullptr;
   }
   Restore(u);
   return r;
}

VKAPI_ATTR VkResult VKAPI_CALL
CreateSampler(VkDevice device, const VkSamplerCreateInfo *info,
              const VkAllocationCallbacks *alloc, VkSampler *sampler)
{
   VkSamplerCreateInfo copy = *info;
   // For a sampler without a conversion nothing is unlinked, u.node stays null and the copy equals
   // the original.
   Unlinked u = Unlink(&copy, VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO);
   VkResult r = gCreateSampler(device, &copy, alloc, sampler);
   if (u.node != nullptr && r == VK_SUCCESS) {
      std::lock_guard<std::mutex> hold(gLock);
      // Holds the latest such sampler only, as a number that can be compared with
      // layoutImmutableSampler.
      gRecord.conversionSampler = (uint64_t)*sampler;
   }
   if (u.prev == (VkBaseOutStructure *)&copy) {
      u.prev = nullptr;
   }
   Restore(u);
   return r;
}

VKAPI_ATTR VkResult VKAPI_CALL
CreateSetLayout(VkDevice device, const VkDescriptorSetLayoutCreateInfo *info,
                const VkAllocationCallbacks *alloc, VkDescriptorSetLayout *layout)
{
   {
      std::lock_guard<std::mutex> hold(gLock);
      for (uint32_t i = 0; i < info->bindingCount; i++) {
         const VkDescriptorSetLayoutBinding &b = info->pBindings[i];
         if (b.descriptorType == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) {
            // Counts bindings, not descriptors: an array binding adds one.
            gRecord.combinedLayoutBindings++;
            // Keeps the first immutable sampler of the last combined binding seen, or 0 when that
            // binding has none, so a later layout replaces what an earlier one left.
            gRecord.layoutImmutableSampler =
               b.pImmutableSamplers != nullptr ? (uint64_t)b.pImmutableSamplers[0] : 0;
         }
      }
   }
   return gCreateSetLayout(device, info, alloc, layout);
}

VKAPI_ATTR void VKAPI_CALL
UpdateSets(VkDevice device, uint32_t count, const VkWriteDescriptorSet *writes,
           uint32_t copies, const VkCopyDescriptorSet *copied)
{
   {
      std::lock_guard<std::mutex> hold(gLock);
      for (uint32_t i = 0; i < count; i++) {
         if (writes[i].descriptorType == VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER) {
            // Counts descriptors, unlike the layout counter: one write of three descriptors adds
            // three. Descriptors that arrive through set copies are not counted.
            gRecord.combinedWrites += writes[i].descriptorCount;
            // Only the first view of the latest combined write is kept.
            gRecord.writtenView = (uint64_t)writes[i].pImageInfo[0].imageView;
         }
      }
   }
   gUpdateSets(device, count, writes, copies, copied);
}

VKAPI_ATTR void VKAPI_CALL
CmdCopyImage(VkCommandBuffer cmd, VkImage src, VkImageLayout srcLayout, VkImage dst,
             VkImageLayout dstLayout, uint32_t n, const VkImageCopy *regions)
{
   // Counts calls, not regions, at the time the command is recorded: one call with four regions
   // adds one.
   gRecord.imageCopies++;
   gCmdCopyImage(cmd, src, srcLayout, dst, dstLayout, n, regions);
}

VKAPI_ATTR void VKAPI_CALL
CmdCopyImageToBuffer(VkCommandBuffer cmd, VkImage src, VkImageLayout layout, VkBuffer dst,
                     uint32_t n, const VkBufferImageCopy *regions)
{
   // Counted per call as well, in a field of its own, so a test can tell which way the copy went.
   gRecord.imageToBufferCopies++;
   gCmdCopyImageToBuffer(cmd, src, layout, dst, n, regions);
}

VKAPI_ATTR void VKAPI_CALL
CmdCopyBufferToImage(VkCommandBuffer cmd, VkBuffer src, VkImage dst, VkImageLayout layout,
                     uint32_t n, const VkBufferImageCopy *regions)
{
   gRecord.bufferToImageCopies++;
   gCmdCopyBufferToImage(cmd, src, dst, layout, n, regions);
}

// Declared ahead because kWrapped lists it, while its body needs Wrap, which reads kWrapped.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL GetDeviceProcAddr(VkDevice device, const char *name);

/* One wrapped entry: its names, where its real pointer goes, the wrapper. */
struct Wrapped {
   const char *name;
   // The address of one of the typed pointers above, kept as void * so that entries of all
   // signatures fit one table.
   void *real;
   PFN_vkVoidFunction wrapper;
   // True for entries that belong to a device. Those are found through both lookup functions, the
   // others only through vkGetInstanceProcAddr.
   bool device;
};

// The casts drop the signatures, so the compiler cannot check that name, pointer and wrapper
// belong together; each entry has to be matched by hand.
#define WRAP(n, realVar, fn, dev)                                                             \
   { n, (void *)&realVar, reinterpret_cast<PFN_vkVoidFunction>(fn), dev }

// A core name and its KHR alias share one pointer and one wrapper, so it makes no difference which
// of them the caller fetches. vkGetDeviceProcAddr is listed too, as otherwise device entries
// fetched through it would miss the wrappers.
const Wrapped kWrapped[] = {
   WRAP("vkGetPhysicalDeviceProperties2", gProperties2, Properties2, false),
   WRAP("vkGetPhysicalDeviceProperties2KHR", gProperties2, Properties2, false),
   WRAP("vkGetPhysicalDeviceFeatures2", gFeatures2, Features2, false),
   WRAP("vkGetPhysicalDeviceFeatures2KHR", gFeatures2, Features2, false),
   WRAP("vkGetPhysicalDeviceFormatProperties", gFormatProperties, FormatProperties, false),
   WRAP("vkGetPhysicalDeviceFormatProperties2", gFormatProperties2, FormatProperties2, false),
   WRAP("vkGetPhysicalDeviceFormatProperties2KHR", gFormatProperties2, FormatProperties2, false),
   WRAP("vkGetPhysicalDeviceImageFormatProperties", gImageFormatProperties,
        ImageFormatProperties, false),
   WRAP("vkGetPhysicalDeviceImageFormatProperties2", gImageFormatProperties2,
        ImageFormatProperties2, false),
   WRAP("vkGetPhysicalDeviceImageFormatProperties2KHR", gImageFormatProperties2,
        ImageFormatProperties2, false),
   WRAP("vkEnumerateDeviceExtensionProperties", gEnumerateDeviceExtensions,
        EnumerateDeviceExtensions, false),
   WRAP("vkCreateDevice", gCreateDevice, CreateDevice, false),
   WRAP("vkGetDeviceProcAddr", gRealGDPA, GetDeviceProcAddr, false),
   WRAP("vkCreateImage", gCreateImage, CreateImage, true),
   WRAP("vkCreateImageView", gCreateImageView, CreateImageView, true),
   WRAP("vkCreateSampler", gCreateSampler, CreateSampler, true),
   WRAP("vkCreateDescriptorSetLayout", gCreateSetLayout, CreateSetLayout, true),
   WRAP("vkUpdateDescriptorSets", gUpdateSets, UpdateSets, true),
   WRAP("vkCmdCopyImage", gCmdCopyImage, CmdCopyImage, true),
   WRAP("vkCmdCopyImageToBuffer", gCmdCopyImageToBuffer, CmdCopyImageToBuffer, true),
   WRAP("vkCmdCopyBufferToImage", gCmdCopyBufferToImage, CmdCopyBufferToImage, true),
};

/* Conversion objects exist only in this library. */
const Wrapped kOwn[] = {
   WRAP("vkCreateSamplerYcbcrConversion", gNextConversion, CreateConversion, true),
   WRAP("vkCreateSamplerYcbcrConversionKHR", gNextConversion, CreateConversion, true),
   WRAP("vkDestroySamplerYcbcrConversion", gNextConversion, DestroyConversion, true),
   WRAP("vkDestroySamplerYcbcrConversionKHR", gNextConversion, DestroyConversion, true),
};

/* The wrapper of `name`, storing the real entry `real` gives; nullptr when not wrapped. */
template <typename Real>
PFN_vkVoidFunction
Wrap(const char *name, bool device, Real real)
{
   // These are returned without asking the real loader and without storing anything. Their `real`
   // field points at the handle counter merely to fill the table and must not be written through.
   if (Ycbcr()) {
      for (const Wrapped &w : kOwn) {
         if (w.device == device && strcmp(w.name, name) == 0) {
            return w.wrapper;
         }
      }
   }
   for (const Wrapped &w : kWrapped) {
      if (w.device == device && strcmp(w.name, name) == 0) {
         // `real` is a callback so that the real lookup runs only for a name that is in the table.
         PFN_vkVoidFunction fn = real();
         // An entry the real loader does not have must look absent to the caller too, instead of
         // becoming a wrapper around a null pointer.
         if (fn == nullptr) {
            return nullptr;
         }
         // Copies the bytes because the target has another function pointer type. The pointer is
         // stored before the wrapper is handed out, so a wrapper got this way has something to
         // call. The latest lookup wins.
         memcpy(w.real, &fn, sizeof fn);
         return w.wrapper;
      }
   }
   return nullptr;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL
GetDeviceProcAddr(VkDevice device, const char *name)
{
   PFN_vkVoidFunction fn = Wrap(name, true, [&] { return gRealGDPA(device, name); });
   // Null from Wrap means either not wrapped or not available; asking the real function gives the
   // right answer in both cases.
   return fn != nullptr ? fn : gRealGDPA(device, name);
}

bool
LoadRealLoader()
{
   // The real loader is opened once. A failure is not remembered, so the next lookup tries again.
   if (gRealGIPA != nullptr) {
      return true;
   }
   const char *path = getenv("RJ_FAKE_VK_REAL_LOADER");
   // RTLD_LOCAL keeps the real loader's symbols out of the global scope, where they would share
   // names with this library's. The handle is not closed, as the pointers taken from it stay in
   // use.
   void *h = path != nullptr ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
   if (h == nullptr) {
      return false;
   }
   gRealGIPA = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(h, "vkGetInstanceProcAddr"));
   return gRealGIPA != nullptr;
}

}  // namespace

// Exported by name so that it can be found at run time. It gives the live record, not a copy, so
// values read through the pointer change with later calls.
extern "C" __attribute__((visibility("default"))) RJFakeVkRecord *
RJFakeVk_GetRecord(void)
{
   return &gRecord;
}

// The one Vulkan function exported here. All other entries are reached through it, which is how
// the wrappers get between the program and the real loader.
extern "C" __attribute__((visibility("default"))) PFN_vkVoidFunction
vkGetInstanceProcAddr(VkInstance instance, const char *name)
{
   if (!LoadRealLoader()) {
      return nullptr;
   }
   // Returns itself, since the real function would let the caller fetch entries past the wrappers.
   if (strcmp(name, "vkGetInstanceProcAddr") == 0) {
      return reinterpret_cast<PFN_vkVoidFunction>(vkGetInstanceProcAddr);
   }
   // Without an instance only global functions such as vkCreateInstance can be asked for, and none
   // of those is wrapped.
   if (instance != VK_NULL_HANDLE) {
      PFN_vkVoidFunction fn = Wrap(name, false, [&] { return gRealGIPA(instance, name); });
      if (fn == nullptr) {
         // Device functions may be fetched through the instance as well, so the table is searched
         // a second time for them; otherwise their calls would go unrecorded.
         fn = Wrap(name, true, [&] { return gRealGIPA(instance, name); });
      }
      if (fn != nullptr) {
         return fn;
      }
   }
   return gRealGIPA(instance, name);
}
