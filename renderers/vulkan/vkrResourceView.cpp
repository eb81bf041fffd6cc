/*
 * Resource views (see vkrResourceView.h): creation of image and buffer
 * views with their emulation images and counter buffers, destruction,
 * the view cache and the structure counts.
 */
#include "renderers/vulkan/vkrResourceView.h"

#include "base/cityhash.h"
#include "base/log.h"
#include "base/util.h"
#include "lib/lrucache/lruCache.h"
#include "public/qelMemMgr.h"
#include "public/qelStatsInfo.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_util.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrUtil.h"

#include <algorithm>
#include <atomic>
#include <cstring>

// Builds, caches and destroys the Vulkan image and buffer views through which a guest surface is
// sampled, rendered to or written as storage. Creation settles the format first, then takes the
// image path or the buffer path; a view Vulkan cannot express directly on the surface gets its own
// emulation image, sized and formatted for that view. Single-subresource views are shared through
// an LRU cache keyed by surface and view parameters, whose evicted entries are handed to the
// command encoder instead of being destroyed on the spot. Views with a counter own a four-byte
// host-visible buffer, and a count set by the CPU stays pending on the view and takes precedence
// over that buffer. The surface keeps a tally of its views, so creation and destruction have to
// balance.
QELSTAT_DEFINE_COUNTER(ResourceViewCreateEmulatedView, "VKR_ResourceView_CreateEmulatedView");
QELSTAT_DEFINE_COUNTER(ResourceViewGetCachedViewHit, "VKR_ResourceView_GetCachedViewHit");
QELSTAT_DEFINE_COUNTER(ResourceViewGetCachedViewMiss, "VKR_ResourceView_GetCachedViewMiss");

namespace {

/* Degradations reported once per process. */
std::atomic<bool> gArrayedYuy2Warned;
std::atomic<bool> gTexelRangeWarned;
/* The device whose views the cache holds (one device at a time). */
VKRDevice *gCacheDevice;

// Maps a view kind to the one usage bit the view itself needs. The image underneath may carry more
// bits, and CreateImageView narrows the view to this value.
VkImageUsageFlags
KindUsage(uint32 kind)
{
   switch (kind) {
   case VKR_VIEW_SRV:
      return VK_IMAGE_USAGE_SAMPLED_BIT;
   case VKR_VIEW_RTV:
      return VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
   case VKR_VIEW_DSV:
      return VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
   case VKR_VIEW_UAV:
      return VK_IMAGE_USAGE_STORAGE_BIT;
   default:
      NOT_REACHED();
   }
}

// Collects what the device must support for the chosen format: the base use comes from the view
// kind, then cube, mip and layer bits are added. The mip and layer bits follow the whole surface
// and not the viewed range, so a one-mip view of a ten-mip surface still asks for mip support.
VKRFormatUse
FormatUse(const VKRSurface *s, const Shim3DViewDesc *d)
{
   VKRFormatUse use = 0;
   switch (d->kind) {
   case VKR_VIEW_RTV:
      use = VKR_FORMAT_USE_COLOR_ATTACHMENT;
      break;
   case VKR_VIEW_DSV:
      use = VKR_FORMAT_USE_DEPTH_STENCIL;
      break;
   case VKR_VIEW_UAV:
      use = VKR_FORMAT_USE_STORAGE;
      break;
   case VKR_VIEW_SRV:
      if (VKRSurface_IsBuffer(s)) {
         use = VKR_FORMAT_USE_TEXEL_BUFFER;
      } else {
         use = VKR_FORMAT_USE_SAMPLED;
         // A sampled surface that can also be a render target asks for colour attachment support
         // as well, so the format chosen for sampling is one that can be rendered to. NV12 views
         // are exempt from the extra demand.
         if ((s->bindFlags & QELRENDEROPS_BIND_RENDER_TARGET) != 0 && d->format != SVGA3D_NV12) {
            use |= VKR_FORMAT_USE_COLOR_ATTACHMENT;
         }
      }
      break;
   default:
      NOT_REACHED();
   }
   if (d->dimension == VKR_VIEW_DIM_CUBE) {
      use |= VKR_FORMAT_USE_CUBE;
   }
   if (s->numMips > 1) {
      use |= VKR_FORMAT_USE_MIPS;
   }
   if (s->arraySize > 1) {
      use |= VKR_FORMAT_USE_LAYERS;
   }
   return use;
}

// Common tail for the main image view and the auxiliary UAV view. The structures chained here live
// on this stack frame, which is enough because Vulkan reads them during the create call.
void
CreateImageView(VKRDevice *dev, VKRResourceView *view, VkImage image, VkImageViewType type,
                VkFormat format, VkImageAspectFlags aspect, uint32 firstMip, uint32 mipCount,
                uint32 firstLayer, uint32 layerCount, VkComponentMapping components,
                VkImageUsageFlags usage, const VkSamplerYcbcrConversionInfo *conversion,
                VkImageView *out)
{
   VkImageViewCreateInfo viewCreateInfo = {};
   viewCreateInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
   viewCreateInfo.image = image;
   viewCreateInfo.viewType = type;
   viewCreateInfo.format = format;
   viewCreateInfo.components = components;
   viewCreateInfo.subresourceRange = { aspect, firstMip, mipCount, firstLayer, layerCount };
   // Without this structure a view inherits every usage bit of its image, and creation would be
   // invalid when the view format does not support one of them, for instance an sRGB view of an
   // image that also has storage usage.
   VkImageViewUsageCreateInfo usageInfo = {};
   usageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO;
   usageInfo.usage = usage;
   VKRUtil_PushNext(&viewCreateInfo, &usageInfo);
   VkSamplerYcbcrConversionInfo chained = {};
   // The conversion info is copied and its pNext cleared before chaining, so the caller's
   // structure stays untouched and whatever it was linked to is not dragged into this chain.
   if (conversion != NULL && conversion->conversion != VK_NULL_HANDLE) {
      chained = *conversion;
      chained.pNext = NULL;
      VKRUtil_PushNext(&viewCreateInfo, &chained);
   }
   (void)view;
   VKR_CHECK(CreateImageView(dev->device, &viewCreateInfo, VK.allocator, out));
   VERIFY(*out != VK_NULL_HANDLE);
}

/* The emulation-image usage of a view kind over a surface of `surfaceFormat`. */
VkImageUsageFlags
EmulatedUsage(const VKRSurface *s, uint32 kind)
{
   // Most emulation images need both transfer directions, so that contents can be copied in and
   // results copied out. A sampled YUY2 view is never written through the view, so further down it
   // gets the destination bit alone.
   const VkImageUsageFlags transfer =
      VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
   if (s->format == SVGA3D_NV12) {
      if (kind == VKR_VIEW_RTV) {
         return transfer | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
      }
      VERIFY(kind == VKR_VIEW_UAV);
      return transfer | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
   }
   if (s->format == SVGA3D_YUY2) {
      if (kind == VKR_VIEW_SRV) {
         return VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
      }
      VERIFY(kind == VKR_VIEW_UAV);
      return transfer | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_STORAGE_BIT;
   }
   // Apart from the two video formats, the one accepted case is a render target on a buffer; any
   // other combination stops here.
   VERIFY(VKRSurface_IsBuffer(s) && kind == VKR_VIEW_RTV);
   return transfer | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
}

/* The part of an image view that the YUY2 and NV12 surfaces change. */
struct VideoView {
   VkImage image;
   VkFormat format;
   VkImageAspectFlags aspect;
   uint32 firstSlice;
   uint32 sliceCount;
   Bool handled;       /* the video rules decided the view */
   Bool conversion;    /* chain the Y'CbCr conversion of view->ycbcrKind */
};

// The view formats that make a YUY2 surface go through an emulation image: the two packed 4:2:2
// formats, and the 32-bit formats that treat one pair of pixels as a single texel. Other formats
// on such a surface keep the ordinary image path.
Bool
IsYuy2EmulatedFormat(uint32 f)
{
   return f == SVGA3D_R8G8_B8G8_UNORM || f == SVGA3D_G8R8_G8B8_UNORM ||
          f == SVGA3D_R8G8B8A8_UNORM || f == SVGA3D_R8G8B8A8_UINT || f == SVGA3D_R32_UINT;
}

// Redirects a YUY2 view to a single-layer emulation image and fills vv with the replacement image,
// format, aspect and layers. The caller has to build the Vulkan view from vv afterwards, since the
// surface's own image is no longer the target.
void
Yuy2View(VKRDevice *dev, VKRResourceView *view, const Shim3DViewDesc *d, VideoView *vv)
{
   VKRSurface *s = view->surface;
   VERIFY(d->kind == VKR_VIEW_SRV || d->kind == VKR_VIEW_UAV);
   // An arrayed request is reported once and then carries on with a single layer, because vv is
   // set to layer 0 and count 1 below.
   if (d->sliceCount > 1 || d->firstSlice != 0) {
      if (VKRUtil_FirstTime(gArrayedYuy2Warned)) {
         Warning("VKRenderer: SRVs/UAVs on arrayed YUY2 not supported now.\n");
      }
   }
   uint32 width = s->size.width;
   // The 4:2:2 formats address individual pixels, so the image keeps the full width and a Y'CbCr
   // conversion is requested. The 32-bit formats hold two pixels per texel, so a 1920-pixel
   // surface gets a 960-texel image; the lower bound of 1 keeps a one-pixel surface from asking
   // for width 0.
   if (d->format == SVGA3D_R8G8_B8G8_UNORM || d->format == SVGA3D_G8R8_G8B8_UNORM) {
      view->vkFormat = d->format == SVGA3D_R8G8_B8G8_UNORM ? VK_FORMAT_B8G8R8G8_422_UNORM
                                                           : VK_FORMAT_G8B8G8R8_422_UNORM;
      view->ycbcrKind = VKRDevice_GetYcbcrIndex(d->format, d->ycbcrLinear ? 1 : 0);
      vv->conversion = TRUE;
   } else {
      width = std::max(1u, width / 2);
   }
   VKRResourceView_CreateEmulatedImage(dev, view, width, s->size.height, 1, view->vkFormat);
   vv->image = view->emulatedImage;
   vv->format = view->vkFormat;
   vv->aspect = VK_IMAGE_ASPECT_COLOR_BIT;
   vv->firstSlice = 0;
   vv->sliceCount = 1;
   vv->handled = TRUE;
}

// Splits NV12 by view format: an R8 format means the luma plane and an R8G8 format the chroma
// plane. Shader-resource views look at the plane inside the surface's own image, while render
// targets and UAVs get a separate emulation image the size of the plane.
void
Nv12View(VKRDevice *dev, VKRResourceView *view, const Shim3DViewDesc *d, VideoView *vv)
{
   VKRSurface *s = view->surface;
   const uint32 f = d->format;
   const Bool luma = f == SVGA3D_R8_UNORM || f == SVGA3D_R8_UINT;
   const Bool chroma = f == SVGA3D_R8G8_UNORM || f == SVGA3D_R8G8_UINT;
   if (d->kind == VKR_VIEW_SRV) {
      // Returning with handled still FALSE lets the caller's general path look up a Y'CbCr
      // conversion for the data format.
      if (!luma && !chroma) {
         return; /* the whole image through a Y'CbCr conversion */
      }
      // The plane is viewed as UNORM even if the guest asked for UINT; intAsNorm records that the
      // values read are normalised although integers were requested.
      view->intAsNorm = f == SVGA3D_R8_UINT || f == SVGA3D_R8G8_UINT;
      view->vkFormat = luma ? VK_FORMAT_R8_UNORM : VK_FORMAT_R8G8_UNORM;
      vv->image = s->image;
      vv->format = view->vkFormat;
      vv->aspect = luma ? VK_IMAGE_ASPECT_PLANE_0_BIT : VK_IMAGE_ASPECT_PLANE_1_BIT;
      vv->handled = TRUE;
      return;
   }
   VERIFY((d->kind == VKR_VIEW_RTV || d->kind == VKR_VIEW_UAV) && (luma || chroma));
   uint32 w = s->size.width, h = s->size.height;
   // Chroma is subsampled by two in both directions, so a 1920x1080 surface has a 960x540 chroma
   // plane. The clamp keeps one-pixel dimensions from becoming zero.
   if (chroma) {
      w = std::max(1u, w / 2);
      h = std::max(1u, h / 2);
   }
   VKRResourceView_CreateEmulatedImage(dev, view, w, h, 1, view->vkFormat);
   vv->image = view->emulatedImage;
   vv->format = view->vkFormat;
   vv->aspect = VK_IMAGE_ASPECT_COLOR_BIT;
   vv->firstSlice = 0;
   vv->sliceCount = 1;
   vv->handled = TRUE;
}

// Builds the image view in stages that depend on one another: depth format, aspect, view type and
// layers, sRGB, emulation image, swizzle, conversion, and finally the Vulkan object. The sRGB
// choice has to come before the emulation image, which is created with view->vkFormat and would
// otherwise get the wrong format.
void
CreateImageViewPath(VKRDevice *dev, VKRResourceView *view, const Shim3DViewDesc *d, Bool srgb)
{
   VKRSurface *s = view->surface;
   const uint32 kind = d->kind;

   /* Depth views named by a colour format. */
   if (d->format == SVGA3D_R32_FLOAT && s->vkFormat == VK_FORMAT_D32_SFLOAT) {
      view->format = SVGA3D_D32_FLOAT;
      view->vkFormat = VK_FORMAT_D32_SFLOAT;
   } else if (d->format == SVGA3D_R16_UNORM && s->vkFormat == VK_FORMAT_D16_UNORM) {
      view->format = SVGA3D_D16_UNORM;
      view->vkFormat = VK_FORMAT_D16_UNORM;
   }

   /* Aspect and the depth-stencil flags. */
   VkImageAspectFlags aspect = VK_IMAGE_ASPECT_COLOR_BIT;
   if (kind == VKR_VIEW_DSV) {
      VERIFY(VKRFormat_HasDepth(view->vkFormat));
      uint8 flags = d->flags & (VKR_DSV_DEPTH_READONLY | VKR_DSV_STENCIL_READONLY);
      flags |= VKR_DSV_HAS_DEPTH | VKR_DSV_HAS_STENCIL;
      // With no stencil in the format, its read-only bit mirrors the depth one. A read-only D32
      // view therefore reports both parts as read-only, and code testing both bits sees the view
      // as fully read-only.
      if (!VKRFormat_HasStencil(view->vkFormat)) {
         flags &= ~(VKR_DSV_HAS_STENCIL | VKR_DSV_STENCIL_READONLY);
         flags |= (flags & VKR_DSV_DEPTH_READONLY) ? VKR_DSV_STENCIL_READONLY : 0;
      }
      view->viewFlags = flags;
      VkImageAspectFlags readOnly = 0;
      if (flags & VKR_DSV_DEPTH_READONLY) readOnly |= VK_IMAGE_ASPECT_DEPTH_BIT;
      if (flags & VKR_DSV_STENCIL_READONLY) readOnly |= VK_IMAGE_ASPECT_STENCIL_BIT;
      // The view covers the aspects that can be written. Depth read-only on a depth-stencil
      // surface leaves the stencil aspect; with both read-only the mask becomes empty, which
      // Vulkan rejects, so the surface's full aspect is used instead.
      aspect = s->aspect & ~readOnly;
      if (aspect == 0) {
         aspect = s->aspect;
      }
   } else if (d->format == SVGA3D_X32_G8X24_UINT || d->format == SVGA3D_X24_G8_UINT) {
      aspect = VK_IMAGE_ASPECT_STENCIL_BIT;
   } else if ((s->aspect & VK_IMAGE_ASPECT_DEPTH_BIT) != 0) {
      aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
   }

   /* View type and layers by dimension. */
   VkImageViewType type = VK_IMAGE_VIEW_TYPE_2D;
   uint32 firstLayer = d->firstSlice, layerCount = d->sliceCount;
   switch (d->dimension) {
   case VKR_VIEW_DIM_BUFFER:
      break; /* a render target on a buffer: its emulation image below */
   case VKR_VIEW_DIM_1D:
   case VKR_VIEW_DIM_2D:
      type = d->sliceCount > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
      break;
   case VKR_VIEW_DIM_CUBE:
      VERIFY(kind == VKR_VIEW_SRV);
      // Slices are counted in faces, and VKRResourceView_Create has checked that the count divides
      // by six: 6 faces give a plain cube, 12 give a cube array of two.
      type = d->sliceCount > 6 ? VK_IMAGE_VIEW_TYPE_CUBE_ARRAY : VK_IMAGE_VIEW_TYPE_CUBE;
      break;
   case VKR_VIEW_DIM_3D: {
      // Depth halves per mip and never drops below 1: a surface 16 deep has 4 slices at mip 2, and
      // still 1 at mip 6.
      const uint32 mipDepth = std::max(1u, s->size.depth >> d->firstMip);
      // A render target addresses depth slices as layers of a 2D or 2D array view, so firstLayer
      // and layerCount keep the requested slices. Sampled 3D views must cover the full depth.
      if (kind == VKR_VIEW_RTV) {
         type = d->sliceCount > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
      } else if (kind == VKR_VIEW_SRV) {
         VERIFY(d->firstSlice == 0 && d->sliceCount == 1);
         type = VK_IMAGE_VIEW_TYPE_3D;
         view->depthSliceCount = mipDepth;
      } else {
         // Vulkan's 3D view has no slice range, so it spans the whole mip and the requested window
         // is kept in the view. With 4 slices in the mip and 2 requested, partial3D is set, and
         // users of the view must apply firstDepthSlice and depthSliceCount themselves. Layer
         // range 0 and 1 is the only one valid for a 3D image.
         VERIFY(kind == VKR_VIEW_UAV);
         type = VK_IMAGE_VIEW_TYPE_3D;
         view->firstDepthSlice = d->firstSlice;
         view->depthSliceCount = d->sliceCount;
         view->partial3D = d->sliceCount < mipDepth;
         firstLayer = 0;
         layerCount = 1;
      }
      break;
   }
   default:
      NOT_REACHED();
   }

   /* sRGB: the twin when the device serves it, else emulated. */
   if (srgb) {
      VkFormat twin = VKRFormat_GetSRGBFormat(view->vkFormat);
      VkImageUsageFlags usage = KindUsage(kind);
      VKRFormatUse use = usage == VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT
                            ? VKR_FORMAT_USE_COLOR_ATTACHMENT
                            : VKR_FORMAT_USE_SAMPLED;
      // The twin is accepted only if the device supports it for this use, image type and tiling.
      // Otherwise the linear format stays and srgbEmulated marks that the view itself performs no
      // sRGB encoding or decoding.
      if (twin != VK_FORMAT_UNDEFINED &&
          VKRFormat_IsSupported(dev->inst.physDevice, twin, (VkImageType)s->imageType, use, s->tiling)) {
         view->vkFormat = twin;
      } else {
         view->srgbEmulated = 1;
      }
   }

   // Starts out describing the surface's own image; the branches below overwrite it when an
   // emulation image or a single plane takes over. From here on vv, and not the surface, says what
   // is viewed.
   VideoView vv = { s->image, view->vkFormat, aspect, firstLayer, layerCount, FALSE, FALSE };
   if (d->dimension == VKR_VIEW_DIM_BUFFER) {
      /* A render target on a buffer surface draws into an image of its elements. */
      view->byteOffset = SVGA3dSurface_LookupFormat(view->format)->bytesPerBlock * d->firstElement;
      VKRResourceView_CreateEmulatedImage(dev, view, d->elementCount, 1, 1, view->vkFormat);
      vv = { view->emulatedImage, view->vkFormat, VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, TRUE, FALSE };
      type = VK_IMAGE_VIEW_TYPE_2D;
   } else if (s->format == SVGA3D_YUY2 && IsYuy2EmulatedFormat(d->format)) {
      Yuy2View(dev, view, d, &vv);
   } else if (s->format == SVGA3D_NV12) {
      Nv12View(dev, view, d, &vv);
   }
   // These emulation images have one layer, so an array type picked earlier from the guest's slice
   // count is reduced to plain 2D. VKRResourceView_GetUAVImageView can still supply the arrayed
   // form for a UAV.
   if (vv.handled && vv.image == view->emulatedImage) {
      if (type == VK_IMAGE_VIEW_TYPE_2D_ARRAY) {
         type = VK_IMAGE_VIEW_TYPE_2D;
      }
   }

   /* Components. */
   VkComponentMapping components = { VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                                     VK_COMPONENT_SWIZZLE_IDENTITY,
                                     VK_COMPONENT_SWIZZLE_IDENTITY };
   if (kind == VKR_VIEW_SRV) {
      VERIFY(vv.image != s->image || (s->imageUsage & VK_IMAGE_USAGE_SAMPLED_BIT) != 0);
      // A placeholder surface reads as zero in all four channels whatever its image holds, which
      // imitates a null descriptor. The check insists that placeholders appear only where the
      // device lacks real null descriptors.
      if ((s->kindFlags & VKR_SURFACE_PLACEHOLDER) != 0) {
         VERIFY(!dev->caps.robustness2Features.nullDescriptor);
         components = { VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO,
                        VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO };
      } else {
         components = VKRFormat_GetSwizzle(view->swizzle);
      }
   } else {
      const VkImageUsageFlags targetUsage = VK_IMAGE_USAGE_STORAGE_BIT |
                                            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                            VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
      VERIFY(vv.image != s->image || (s->imageUsage & targetUsage) != 0);
   }

   /* A Y'CbCr conversion of the general path (shader-resource views only). */
   const VkSamplerYcbcrConversionInfo *conversion = NULL;
   // Views already handled by the video rules have made their own choice about conversion, so the
   // lookup is limited to the rest, such as an NV12 surface sampled as a whole.
   if (!vv.handled && kind == VKR_VIEW_SRV) {
      uint32 index = VKRDevice_GetYcbcrIndex(view->dataFormat, d->ycbcrLinear ? 1 : 0);
      if (index != VKR_YCBCR_NONE) {
         VERIFY(s->format != SVGA3D_R8G8_B8G8_UNORM && s->format != SVGA3D_G8R8_G8B8_UNORM);
         VERIFY(vv.aspect == VK_IMAGE_ASPECT_COLOR_BIT);
         view->ycbcrKind = index;
         vv.conversion = TRUE;
      }
   }
   if (vv.conversion) {
      VkFormatFeatureFlags features = 0;
      VkFormat format = vv.format;
      conversion = VKRDevice_GetYcbcrConversion(dev, view->ycbcrKind, &format, &features);
      // The conversion may replace the format, so both vv.format and view->vkFormat take the
      // returned one. Vulkan requires identity swizzles on a view with a Y'CbCr conversion, hence
      // any swizzle set above is dropped.
      if (conversion != NULL && conversion->conversion != VK_NULL_HANDLE) {
         vv.format = view->vkFormat = format;
         components = { VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                        VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY };
      } else {
         /* Without a conversion object the view is a plain one. */
         conversion = NULL;
         view->ycbcrKind = VKR_YCBCR_NONE;
      }
   }

   VkImageUsageFlags usage = KindUsage(kind);
   if (kind == VKR_VIEW_UAV && vv.image == s->image &&
       (s->imageUsage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) != 0) {
      /* Box clears bind the UAV itself as a colour target. */
      usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
   }
   view->viewType = type;
   CreateImageView(dev, view, vv.image, type, vv.format, vv.aspect, d->firstMip, d->mipCount,
                   vv.firstSlice, vv.sliceCount, components, usage, conversion,
                   &view->imageView);
}

/*
 * The buffer view of a shader-resource or unordered-access view. FALSE
 * when the first element lies at or past the buffer's end (refused).
 */
Bool
CreateBufferViewPath(VKRDevice *dev, VKRResourceView *view, const Shim3DViewDesc *d)
{
   // Turns an element range into a byte range that meets Vulkan's texel buffer rules: aligned
   // start, whole texels, within the buffer and within the device's texel limit. The sampled and
   // storage cases can have different alignments, so the kind decides which one applies.
   VKRSurface *s = view->surface;
   VERIFY(d->kind == VKR_VIEW_SRV || d->kind == VKR_VIEW_UAV);
   VERIFY(view->dimension == VKR_VIEW_DIM_BUFFER && s->format == SVGA3D_BUFFER);
   const uint32 alignment = d->kind == VKR_VIEW_SRV ? dev->caps.uniformTexelBufferAlignment
                                                    : dev->caps.storageTexelBufferAlignment;
   VERIFY(alignment != 0);
   const uint32 texelSize = VKRFormat_GetTexelBlockSize(view->vkFormat);
   VERIFY(texelSize >= 1 && texelSize <= 16);
   // Structured buffers count elements in strides while the view's texels are 4 bytes wide. With a
   // stride of 20, first element 3 starts at byte 60, which is texel 15.
   const uint32 elementSize = d->format == SVGA3D_BUFFER ? s->bufferStride : texelSize;
   VERIFY(elementSize != 0);

   const uint64 bufferSize = s->size.width;
   // Widened before multiplying, since stride times index can exceed 32 bits and a wrapped offset
   // could pass the range check.
   uint64 offset = (uint64)elementSize * d->firstElement;
   uint64 range = (uint64)elementSize * d->elementCount;
   if (offset >= bufferSize || range == 0) {
      Warning("Vulkan Renderer: Buffer view out of range (offset=%lu, range=%lu, "
              "buffer size=%lu)\n", (unsigned long)offset, (unsigned long)range,
              (unsigned long)bufferSize);
      return FALSE;
   }
   VERIFY(offset % texelSize == 0);
   view->byteOffset = (uint32)offset;
   // The start must satisfy the device alignment and also lie a whole number of texels before the
   // requested offset. With alignment 16 and 12-byte texels the step grows 16, 32, 48; offset 60
   // then gives start 48, and the range grows by 12 so that the end stays put. byteOffset keeps
   // the unrounded 60, so users can find the first element inside the view.
   uint32 step = alignment;
   while (step % texelSize != 0) {
      step += alignment;
   }
   const uint64 start = offset - offset % step;
   range += offset - start;
   // Clamping rounds down to whole texels: with a 100-byte buffer, start 48 and 12-byte texels, 52
   // bytes remain and the range becomes 48.
   if (start + range > bufferSize) {
      /* Guest ranges may run past the end; the view ends with the buffer. */
      range = (bufferSize - start) - (bufferSize - start) % texelSize;
   }
   const uint32 maxTexels = dev->caps.props.limits.maxTexelBufferElements;
   if (range / texelSize > maxTexels) {
      if (VKRUtil_FirstTime(gTexelRangeWarned)) {
         Log("Vulkan Renderer: Texel buffer range too large (%u, limit=%u)\n",
             (uint32)(range / texelSize), maxTexels);
      }
      range = (uint64)maxTexels * texelSize;
   }
   VERIFY(range != 0 && start + range <= bufferSize);

   VkBufferViewCreateInfo viewCreateInfo = {};
   viewCreateInfo.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
   viewCreateInfo.buffer = s->buffer;
   viewCreateInfo.format = view->vkFormat;
   viewCreateInfo.offset = start;
   viewCreateInfo.range = range;
   VKR_CHECK(CreateBufferView(dev->device, &viewCreateInfo, VK.allocator, &view->bufferView));
   VERIFY(view->bufferView != VK_NULL_HANDLE);
   view->viewType = VKR_VIEW_TYPE_BUFFER;
   return TRUE;
}

// Allocates the four-byte counter in host-visible memory, so it can be seeded here and read back
// later by mapping, without a staging copy.
void
CreateCounterBuffer(VKRDevice *dev, VKRResourceView *view, uint32 initial)
{
   VERIFY(view->surface->format == SVGA3D_BUFFER);
   VkMemoryPropertyFlags props =
      VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
   VKRSurface_CreateBuffer(dev, 4,
                           VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                              VK_BUFFER_USAGE_STORAGE_BUFFER_BIT,
                           &props, &view->counterBuffer, &view->counterMemory);
   // An initial value of 0xffffffff means no count was given and is stored as 0; any other value,
   // say 5, is stored unchanged.
   uint32 *p = static_cast<uint32 *>(VKRMemory_MapAllocation(dev, &view->counterMemory));
   *p = initial == 0xffffffffu ? 0 : initial;
   VKRDevice_FlushMappedRange(dev, view->counterMemory.memory, view->counterMemory.offset, 4,
                              props);
   VKRMemory_UnmapAllocation(dev, &view->counterMemory);
   view->pendingCount = VKR_NO_PENDING_COUNT;
}

/* Cache callbacks. */
uint64
CacheHash(const void *key)
{
   return CityHash64(key, sizeof(VKRResourceViewCacheKey));
}

// Hash and equality work on the raw bytes of the key, so every byte of the structure takes part,
// padding included. A field added to the key becomes part of the comparison without any change
// here.
Bool
CacheEqual(const void *a, const void *b)
{
   return memcmp(a, b, sizeof(VKRResourceViewCacheKey)) == 0;
}

// Releases an entry the cache gives up. The view goes through the encoder because recorded
// commands may still refer to it, so the encoder has to be alive whenever entries leave the cache.
// The key is the heap copy made in VKRResourceView_GetCached.
void
CacheFree(void *key, void *value)
{
   VKRResourceView *view = static_cast<VKRResourceView *>(value);
   VERIFY(gCacheDevice != NULL && gCacheDevice->encoder != NULL);
   VKRCommandEncoder_DestroyView(gCacheDevice->encoder, view);
   QELMM_Free(QELMMPool_VulkanRenderer, key);
}

struct RemoveData {
   VKRSurface *surface;
   VKRResourceViewCacheKey keys[VKR_VIEW_CACHE_SIZE];
   uint32 count;
};

// Copies matching keys by value, since removing an entry frees the stored key. The array cannot
// overflow while the cache holds at most VKR_VIEW_CACHE_SIZE entries, the capacity it is created
// with.
void
CollectSurface(void *key, void *, void *data)
{
   RemoveData *r = static_cast<RemoveData *>(data);
   const VKRResourceViewCacheKey *k = static_cast<const VKRResourceViewCacheKey *>(key);
   if (k->surface == r->surface) {
      VERIFY(r->count < VKR_VIEW_CACHE_SIZE);
      r->keys[r->count++] = *k;
   }
}

}  // namespace

/* ------------------------------------------------------------------------
 * Creation and destruction
 */

VKRResourceView *
VKRResourceView_Create(VKRDevice *dev, VKRSurface *surface, const Shim3DViewDesc *d, Bool srgb)
{
   VERIFY(surface != NULL && d != NULL);
   VERIFY(d->kind <= VKR_VIEW_UAV);
   VKRResourceView *view = static_cast<VKRResourceView *>(
      QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, sizeof *view));
   view->kind = d->kind;
   // Raw buffers are folded into the buffer dimension, so later switches need one case for both;
   // the R32_TYPELESS format still tells them apart.
   view->dimension = d->dimension == VKR_VIEW_DIM_RAW_BUFFER ? VKR_VIEW_DIM_BUFFER : d->dimension;
   view->format = d->format;
   view->surface = surface;
   view->firstMip = d->firstMip;
   view->mipCount = d->mipCount;
   view->firstSlice = d->firstSlice;
   view->sliceCount = d->sliceCount;
   view->firstElement = d->firstElement;
   view->elementCount = d->elementCount;
   view->ycbcrKind = VKR_YCBCR_NONE;
   view->pendingCount = VKR_NO_PENDING_COUNT;

   /* The format. */
   if (d->dimension == VKR_VIEW_DIM_CUBE) {
      VERIFY(d->sliceCount % 6 == 0);
   }
   // Structured and raw buffers have no texel format of their own and are read as 32-bit words, so
   // the format lookup is skipped.
   if (d->format == SVGA3D_BUFFER || d->format == SVGA3D_R32_TYPELESS) {
      view->vkFormat = VK_FORMAT_R32_UINT;
      view->dataFormat = d->format;
   } else {
      uint32 tiling = 0;
      VKRFormat_ChooseVkFormat(dev, d->format, (VkImageType)surface->imageType,
                               FormatUse(surface, d), &view->dataFormat, &view->vkFormat,
                               &view->swizzle, &tiling);
      if (view->vkFormat == VK_FORMAT_UNDEFINED) {
         Warning("Vulkan Renderer: Failed to create resource view with format %s, "
                 "surface format = %s\n",
                 SVGA3dUtil_FormatName(d->format), SVGA3dUtil_FormatName(surface->format));
         VERIFY(FALSE);
      }
   }

   // A render target on a buffer also takes the image path, because Vulkan cannot use a buffer as
   // a colour attachment.
   if (!VKRSurface_IsBuffer(surface) || d->kind == VKR_VIEW_RTV) {
      VERIFY(VKRSurface_IsBuffer(surface) || surface->image != VK_NULL_HANDLE);
      CreateImageViewPath(dev, view, d, srgb);
      if (!VKRSurface_IsBuffer(surface)) {
         VkFormatProperties props = {};
         // Queried after the image path because an sRGB twin or a Y'CbCr conversion may have
         // replaced vkFormat there.
         VK.GetPhysicalDeviceFormatProperties(dev->inst.physDevice, view->vkFormat, &props);
         const VkFormatFeatureFlags features =
            surface->tiling == 1 ? props.linearTilingFeatures : props.optimalTilingFeatures;
         view->noLinearFilter =
            (features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) == 0;
      }
   } else if (!CreateBufferViewPath(dev, view, d)) {
      // A refused range is found before any Vulkan object exists, and the surface's view count has
      // not been raised yet, so freeing the structure undoes everything.
      QELMM_Free(QELMMPool_VulkanRenderer, view);
      return NULL;
   }

   if (d->kind == VKR_VIEW_UAV &&
       (d->flags & (VKR_VIEW_DESC_APPEND | VKR_VIEW_DESC_COUNTER)) != 0) {
      CreateCounterBuffer(dev, view, d->initialCount);
   }
   surface->viewCount++;
   return view;
}

VKRResourceView *
VKRResourceView_Define(VKRDevice *dev, VKRSurface *surface, const Shim3DViewDesc *desc)
{
   return VKRResourceView_Create(dev, surface, desc, FALSE);
}

void
VKRResourceView_CreateEmulatedImage(VKRDevice *dev, VKRResourceView *view, uint32 width,
                                    uint32 height, uint32 sliceCount, VkFormat format)
{
   QELSTAT_INC(ResourceViewCreateEmulatedView);
   VERIFY(width != 0 && sliceCount != 0);
   // Repeated calls keep the first image, whatever size or format they pass.
   if (view->emulatedImage != VK_NULL_HANDLE) {
      return;
   }
   VKRSurface *s = view->surface;
   VkMemoryPropertyFlags props = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
   VkExtent3D extent = { width, height, 1 };
   VKRSurface_CreateImage(dev, format, VK_IMAGE_TYPE_2D, 0, extent, 1, sliceCount,
                          VK_IMAGE_TILING_OPTIMAL, EmulatedUsage(s, view->kind),
                          VK_SAMPLE_COUNT_1_BIT, NULL, NULL, &props, &view->emulatedImage,
                          &view->emulatedMemory);
   view->emulatedExtent = extent;
   view->emulatedUsage = VKR_USAGE_UNDEFINED;
   s->imageUsage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
}

uint32
VKRResourceView_Fits(const VKRResourceView *view, uint32 declared, Bool comparison)
{
   /* The view dimension each ZNGI resource dimension reads; raw buffers also need R32_TYPELESS. */
   static const uint8 kViewDimension[13] = {
      0xff,
      VKR_VIEW_DIM_1D, VKR_VIEW_DIM_2D, VKR_VIEW_DIM_3D, VKR_VIEW_DIM_CUBE,
      VKR_VIEW_DIM_1D, VKR_VIEW_DIM_2D, VKR_VIEW_DIM_BUFFER, VKR_VIEW_DIM_2D,
      VKR_VIEW_DIM_2D, VKR_VIEW_DIM_CUBE, VKR_VIEW_DIM_BUFFER, VKR_VIEW_DIM_BUFFER,
   };
   if (declared == 0 || declared >= ARRAYSIZE(kViewDimension)) {
      return VKR_VIEW_WRONG_DIMENSION;
   }
   // The actual Vulkan view type is compared as well as the dimension. A render target on a buffer
   // has the buffer dimension but a 2D image view, and would otherwise pass for a buffer resource.
   const Bool buffer = view->viewType == VKR_VIEW_TYPE_BUFFER;
   if (view->dimension != kViewDimension[declared] ||
       buffer != (kViewDimension[declared] == VKR_VIEW_DIM_BUFFER) ||
       (buffer ? view->bufferView == VK_NULL_HANDLE : view->imageView == VK_NULL_HANDLE) ||
       (declared == 11 && view->format != SVGA3D_R32_TYPELESS)) {
      return VKR_VIEW_WRONG_DIMENSION;
   }
   if (comparison && (buffer || !VKRFormat_HasDepth(view->vkFormat))) {
      return VKR_VIEW_NOT_DEPTH;
   }
   return VKR_VIEW_FITS;
}

// Destroys the Vulkan handles immediately, so the caller must be sure no pending command buffer
// uses them; cached views reach the encoder first for that reason. Auxiliary objects are chosen by
// dimension, as each group of dimensions uses a different field.
void
VKRResourceView_Destroy(VKRDevice *dev, VKRResourceView *view)
{
   VERIFY(view != NULL);
   switch (view->dimension) {
   case VKR_VIEW_DIM_BUFFER:
      if (view->auxBufferView != VK_NULL_HANDLE) {
         VK.DestroyBufferView(dev->device, view->auxBufferView, VK.allocator);
         VKRCommandEncoder_ReleaseMeta(dev->encoder);
      }
      break;
   case VKR_VIEW_DIM_3D:
      // The auxiliary view of a 3D view is a complete view of its own, so the nested call frees
      // its handles and lowers the view count of its surface too.
      if (view->auxView != NULL) {
         VKRResourceView_Destroy(dev, view->auxView);
      }
      break;
   case VKR_VIEW_DIM_1D:
   case VKR_VIEW_DIM_2D:
   case VKR_VIEW_DIM_CUBE:
      if (view->auxImageView != VK_NULL_HANDLE) {
         VK.DestroyImageView(dev->device, view->auxImageView, VK.allocator);
      }
      break;
   default:
      NOT_REACHED();
   }
   VKRSurface *s = view->surface;
   VERIFY(s->viewCount > 0);
   s->viewCount--;
   if (view->imageView != VK_NULL_HANDLE) {
      VK.DestroyImageView(dev->device, view->imageView, VK.allocator);
   }
   if (view->bufferView != VK_NULL_HANDLE) {
      VK.DestroyBufferView(dev->device, view->bufferView, VK.allocator);
   }
   if (view->emulatedImage != VK_NULL_HANDLE) {
      VKRSurface_DestroyImage(dev, view->emulatedImage, &view->emulatedMemory);
   }
   if (view->counterBuffer != VK_NULL_HANDLE) {
      VKRSurface_DestroyBuffer(dev, view->counterBuffer, &view->counterMemory);
   }
   QELMM_Free(QELMMPool_VulkanRenderer, view);
}

// Returns the UAV's image view in the form a shader declares, arrayed or not. The main view is
// used when it already matches; otherwise the other form is created on first use, kept in
// auxImageView, and destroyed with the view.
VkImageView
VKRResourceView_GetUAVImageView(VKRResourceView *view, Bool arrayed)
{
   VERIFY(view->kind == VKR_VIEW_UAV && arrayed <= 1);
   const Bool viewArrayed = view->viewType >= VK_IMAGE_VIEW_TYPE_1D_ARRAY;
   if (viewArrayed == arrayed) {
      return view->imageView;
   }
   VERIFY(view->dimension <= VKR_VIEW_DIM_2D);
   if (view->auxImageView == VK_NULL_HANDLE) {
      // Vulkan numbers 2D as 1 and 2D array as 5, so flipping the bit worth 4 switches between the
      // two forms.
      const VkImageViewType type = (VkImageViewType)(view->viewType ^ 4);
      const Bool arrayType = type >= VK_IMAGE_VIEW_TYPE_1D_ARRAY;
      VkImage image = view->emulatedImage != VK_NULL_HANDLE ? view->emulatedImage
                                                            : view->surface->image;
      const VkComponentMapping identity = {};
      CreateImageView(VKRenderer.device, view, image, type, view->vkFormat,
                      VK_IMAGE_ASPECT_COLOR_BIT, view->firstMip, view->mipCount,
                      view->emulatedImage != VK_NULL_HANDLE ? 0 : view->firstSlice,
                      arrayType ? view->sliceCount : 1, identity, VK_IMAGE_USAGE_STORAGE_BIT,
                      NULL, &view->auxImageView);
   }
   return view->auxImageView;
}

/* ------------------------------------------------------------------------
 * The view cache
 */

VKRResourceViewCache *
VKRResourceView_CreateCache(void)
{
   VKRResourceViewCache *cache = static_cast<VKRResourceViewCache *>(
      QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, sizeof *cache));
   cache->lru = LRUCache_Create(VKR_VIEW_CACHE_SIZE, CacheHash, CacheEqual, CacheFree);
   VERIFY(cache->lru != NULL);
   return cache;
}

void
VKRResourceView_DestroyCache(VKRResourceViewCache *cache)
{
   if (cache == NULL) {
      return;
   }
   LRUCache_Destroy(cache->lru);
   QELMM_Free(QELMMPool_VulkanRenderer, cache);
}

// Looks up or creates a view of one mip and one slice. The cache owns the result: callers must not
// destroy it, and a later insertion may evict it, so the pointer should not be kept for long.
VKRResourceView *
VKRResourceView_GetCached(VKRDevice *dev, VKRResourceViewCache *cache, uint32 kind,
                          VKRSurface *surface, uint32 format, uint32 dimension, uint32 flags,
                          uint32 mip, uint32 slice)
{
   VKRResourceViewCacheKey key = {};
   key.surface = surface;
   key.kind = (uint8)kind;
   key.format = (uint8)format;
   key.dimension = (uint8)dimension;
   // sRGB and linear filtering of the conversion lead to different Vulkan views, so they belong in
   // the key; without them a caller could be given a view with the wrong decoding.
   key.srgb = (flags & VKR_VIEW_CACHE_SRGB) != 0;
   key.linearFilter = (flags & VKR_VIEW_CACHE_LINEAR_YCBCR) != 0;
   key.mip = (uint8)mip;
   key.slice = (uint8)slice;
   if (void *value = LRUCache_Lookup(cache->lru, &key)) {
      cache->hits++;
      QELSTAT_INC(ResourceViewGetCachedViewHit);
      return static_cast<VKRResourceView *>(value);
   }
   cache->misses++;
   QELSTAT_INC(ResourceViewGetCachedViewMiss);
   // Set before the insertion, which may evict an old entry and so run CacheFree, where the device
   // is needed.
   gCacheDevice = dev;
   Shim3DViewDesc d = {};
   d.kind = kind;
   d.sid = 0xffffffffu;
   d.format = format;
   d.ycbcrLinear = key.linearFilter;
   d.dimension = dimension;
   d.firstMip = mip;
   d.mipCount = 1;
   d.firstSlice = slice;
   d.sliceCount = 1;
   VKRResourceView *view = VKRResourceView_Create(dev, surface, &d, key.srgb);
   VERIFY(view != NULL);
   // The cache keeps a pointer to the key, so the local one cannot be passed; this copy lives
   // until CacheFree releases it.
   VKRResourceViewCacheKey *stored = static_cast<VKRResourceViewCacheKey *>(
      QELMM_SafeMalloc(QELMMPool_VulkanRenderer, sizeof key));
   *stored = key;
   LRUCache_Insert(cache->lru, stored, view);
   return view;
}

// Drops the cached views of a surface. It has to run before the surface is freed, because keys
// hold its raw address and a new surface allocated at the same place would match stale entries.
void
VKRResourceView_RemoveSurface(VKRResourceViewCache *cache, VKRSurface *surface)
{
   if (cache == NULL || cache->lru->liveCount == 0) {
      return;
   }
   RemoveData *r = static_cast<RemoveData *>(
      QELMM_SafeMalloc(QELMMPool_VulkanRenderer, sizeof(RemoveData)));
   r->surface = surface;
   r->count = 0;
   // Matching keys are gathered first and removed afterwards, so the LRU list does not change
   // while it is being walked.
   LRUCache_ForEach(cache->lru, CollectSurface, r);
   for (uint32 i = 0; i < r->count; i++) {
      LRUCache_Remove(cache->lru, &r->keys[i]);
   }
   QELMM_Free(QELMMPool_VulkanRenderer, r);
}

/* ------------------------------------------------------------------------
 * Structure counts
 */

void
VKRResourceView_DXSetStructureCount(uint32, Shim3DContext *, Shim3DDirtyState *,
                                    VKRResourceView *view, uint32 count)
{
   VERIFY(view != NULL && view->kind == VKR_VIEW_UAV && view->counterBuffer != VK_NULL_HANDLE);
   // Nothing is written to the counter buffer here. Readback and copy both look at the pending
   // value first, so the new count takes effect for them at once.
   view->pendingCount = count;
}

uint32
VKRResourceView_DXReadbackStructureCount(uint32, Shim3DContext *, Shim3DDirtyState *,
                                         VKRResourceView *view)
{
   VERIFY(view != NULL && view->kind == VKR_VIEW_UAV && view->counterBuffer != VK_NULL_HANDLE);
   // A pending count is newer than the buffer contents, and answering from it avoids a wait for
   // the GPU.
   if (view->pendingCount != VKR_NO_PENDING_COUNT) {
      return view->pendingCount;
   }
   VKRDevice *dev = VKRenderer.device;
   VKRCommandEncoder *enc = dev->encoder;
   // A nonzero last access means the GPU may still have work on the counter. The barrier makes its
   // writes visible to the host, and the flush waits for completion; both must precede the
   // mapping. Clearing the field lets the next readback skip the wait if nothing has used the
   // counter since.
   if (view->counterLastAccess != 0) {
      VkCommandBuffer cmd = VKRCommandEncoder_GetRawCommandBuffer(enc, view->surface, NULL);
      VKRUtil_MemoryBarrier(cmd, view->counterLastAccess, VK_ACCESS_HOST_READ_BIT);
      VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_StructCount);
      view->counterLastAccess = 0;
   }
   const uint32 *p =
      static_cast<const uint32 *>(VKRMemory_MapAllocation(dev, &view->counterMemory));
   uint32 value = *p;
   VKRMemory_UnmapAllocation(dev, &view->counterMemory);
   return value;
}

void
VKRResourceView_DXCopyStructureCount(uint32, Shim3DContext *, Shim3DDirtyState *,
                                     VKRResourceView *view, uint32 dstSid, uint32 dstOffset)
{
   VERIFY(view != NULL && view->kind == VKR_VIEW_UAV && view->counterBuffer != VK_NULL_HANDLE);
   VKRSurface *dst = VKRenderer_GetSurface(dstSid);
   VERIFY(dst != NULL);
   // The sum is computed in 64 bits because an offset of 0xfffffffc plus 4 would wrap to 0 in 32
   // bits and pass. Both the update and the barrier-guarded copy below write exactly four bytes at
   // this offset.
   if (!VKRSurface_IsBuffer(dst) || dstOffset % 4 != 0 || (uint64)dstOffset + 4 > dst->size.width) {
      Warning("Vulkan Renderer: Structure count copy out of range (offset=%u, size=%u)\n",
              dstOffset, VKRSurface_IsBuffer(dst) ? dst->size.width : 0);
      return;
   }
   VKRCommandEncoder *enc = VKRenderer.device->encoder;
   VkCommandBuffer cmd = VKRCommandEncoder_GetTransferCommandBuffer(enc, NULL, dst);
   if (view->pendingCount != VKR_NO_PENDING_COUNT) {
      // Vulkan copies the data into the command buffer while recording, so pendingCount may change
      // afterwards without affecting this command. It also demands a multiple-of-four offset,
      // which the check above has established.
      VK.CmdUpdateBuffer(cmd, dst->buffer, dstOffset, 4, &view->pendingCount);
      return;
   }
   // Consecutive copies only read the counter, so a barrier is needed just when the previous
   // access was of another kind. Recording the transfer read lets the next user of the counter
   // wait on the right access.
   if (view->counterLastAccess != VK_ACCESS_TRANSFER_READ_BIT) {
      if (view->counterLastAccess != 0) {
         VKRUtil_BufferBarrier(cmd, view->counterBuffer, view->counterLastAccess,
                               VK_ACCESS_TRANSFER_READ_BIT);
      }
      view->counterLastAccess = VK_ACCESS_TRANSFER_READ_BIT;
   }
   VKRUtil_CopyBuffer(cmd, view->counterBuffer, dst->buffer, 0, dstOffset, 4);
}
