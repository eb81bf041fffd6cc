/*
 * Clears of unordered-access views (see vkrClearUAV.h).
 */
#include "renderers/vulkan/vkrClearUAV.h"

#include "base/log.h"
#include "base/util.h"
#include "public/svga3d_draw.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_util.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrCommandEncoderState.h"
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace {

// Set by the first nonzero integer clear of a partial 3D view, so the warning is logged once per
// process. The atomic exchange tests and sets in one step, so two threads arriving together still
// log it once.
std::atomic<bool> gPartial3DWarned;

/* The elements of a buffer clear, relative to the view's first element. */
struct Region {
   // Counts from the view's first element until ClipRegion rewrites it in place to count from the
   // start of the buffer.
   uint32 first;
   // In elements, whose byte size is the structure stride for SVGA3D_BUFFER views and the format's
   // block size for the others.
   uint32 count;
};

/* Vulkan format number to SVGA3D format of the same layout. */
struct VkToSvga {
   uint32 vk;
   uint32 svga;
};
// Searched linearly by VKRClearUAV_SvgaFormatOfVkFormat. Each Vulkan number appears once, so the
// order of the rows does not affect the result. An image view whose format has no row here trips
// the VERIFY in ClearImage.
const VkToSvga kVkToSvga[] = {
   { 4, 139 },  { 8, 5 },    { 9, 93 },   { 10, 95 },  { 13, 94 },  { 14, 96 },  { 16, 84 },
   { 17, 132 }, { 20, 85 },  { 21, 86 },  { 37, 68 },  { 38, 127 }, { 41, 70 },  { 42, 71 },
   { 43, 69 },  { 44, 141 }, { 50, 115 }, { 58, 26 },  { 64, 126 }, { 68, 65 },  { 70, 88 },
   { 71, 90 },  { 74, 89 },  { 75, 91 },  { 76, 133 }, { 77, 129 }, { 78, 130 }, { 81, 73 },
   { 82, 74 },  { 83, 128 }, { 91, 124 }, { 92, 55 },  { 95, 54 },  { 96, 56 },  { 97, 123 },
   { 98, 77 },  { 99, 78 },  { 100, 131 }, { 101, 58 }, { 102, 59 }, { 103, 125 }, { 104, 51 },
   { 105, 52 }, { 106, 50 }, { 107, 47 }, { 108, 48 }, { 109, 122 }, { 122, 66 }, { 123, 98 },
};

const SVGA3dFormatDesc *
Desc(uint32 format)
{
   return SVGA3dSurface_LookupFormat(format);
}

// The mask picks four bits of the block description: 0x4000 must be set and 0x80000, 0x8000 and
// 0x800 must be clear. A format that has one of those three as well is therefore not treated as a
// plain unsigned integer format.
Bool
IsUnsignedInt(uint32 format)
{
   return (Desc(format)->blockDesc & 0x8c800) == 0x4000;
}

// The same test as IsUnsignedInt with 0x2000 as the required bit. A format that fails both tests
// is handled as float or normalized by the callers.
Bool
IsSignedInt(uint32 format)
{
   return (Desc(format)->blockDesc & 0x8a800) == 0x2000;
}

Bool
IsBufferView(const VKRResourceView *view)
{
   return view->dimension == VKR_VIEW_DIM_BUFFER;
}

/* The shim context's predicate. */
Bool
Passes(const Shim3DContext *ctx)
{
   return VKRQuery_ContextPredicationPasses(ctx);
}

/* Attachment-clear kinds: with the view's component swizzle, or without. */
enum : uint32 {
   VKR_CLEAR_APPLY_SWIZZLE = 0x1,
   VKR_CLEAR_NO_SWIZZLE = 0x4001,
};

/* Binds the view as the only colour target and clears a rectangle (NULL: all) of it. */
void
AttachmentClear(VKRResourceView *view, const SVGA3dSizeRect *rect, const float color[4],
                uint32 flags)
{
   /* Both kinds go through the view's swizzle; the video views read their channels as stored. */
   (void)flags;
   VKRCommandEncoder *enc = VKRenderer_GetEncoder();
   // The clear acts on whatever is bound, so the view must be bound first. This replaces the
   // encoder's framebuffer, and nothing here puts the earlier one back.
   VKRCommandEncoder_SetFramebuffer(enc, 1, 1, &view, NULL);
   if (rect == NULL) {
      VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, color, 0.0f, 0, 0, NULL);
      return;
   }
   // Converts origin and size to edges: x 8, y 4, w 16, h 16 becomes 8, 4, 24, 20.
   const Rect r = { (int32)rect->x, (int32)rect->y, (int32)(rect->x + rect->w),
                    (int32)(rect->y + rect->h) };
   VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, color, 0.0f, 0, 1, &r);
}

/* The render-target view over a partial 3D view's depth slices, made on first use. */
VKRResourceView *
Partial3DTarget(VKRDevice *dev, VKRResourceView *view)
{
   VERIFY(view->partial3D);
   // The target is kept in the view and built only from fields of that view, so later clears of
   // the same view reuse it.
   if (view->auxView == NULL) {
      Shim3DViewDesc d = {};
      d.kind = VKR_VIEW_RTV;
      d.sid = QELRENDEROPS_INVALID_ID;
      d.format = view->format;
      d.dimension = VKR_VIEW_DIM_3D;
      d.firstMip = view->firstMip;
      d.mipCount = 1;
      // For this 3D target the slice fields carry depth slices, not array layers. This is what
      // limits the clear to part of the volume, which the range built by RangeOf cannot do.
      d.firstSlice = view->firstDepthSlice;
      d.sliceCount = view->depthSliceCount;
      view->auxView = VKRResourceView_Create(dev, view->surface, &d, FALSE);
   }
   return view->auxView;
}

void
VKRClearUAV_ClearPartial3D(VKRDevice *dev, VKRResourceView *view, const float color[4])
{
   AttachmentClear(Partial3DTarget(dev, view), NULL, color, VKR_CLEAR_APPLY_SWIZZLE);
}

// Clears through a colour attachment with an explicit rectangle in the view's own texels, which
// for two-channel views are fewer than the surface's pixels.
void
VKRClearUAV_ClearVideo(VKRResourceView *view, const float color[4])
{
   const VKRSurface *s = view->surface;
   SVGA3dSizeRect rect = { 0, 0, s->size.width, s->size.height };
   // A two-channel 8-bit view is cleared at half the surface size each way, as the chroma plane of
   // NV12 is laid out: 1920x1080 gives 960x540. The lower bound of 1 keeps a one-pixel side from
   // producing an empty rectangle.
   if (view->format == SVGA3D_R8G8_UNORM || view->format == SVGA3D_R8G8_UINT) {
      rect.w = std::max(1u, rect.w / 2);
      rect.h = std::max(1u, rect.h / 2);
   }
   AttachmentClear(view, &rect, color, VKR_CLEAR_NO_SWIZZLE);
}

VkImageSubresourceRange
RangeOf(const VKRResourceView *view)
{
   // A Vulkan 3D image has a single array layer, so the range must be layer 0, count 1, and it
   // covers the full depth of each mip. Partial 3D views must therefore be diverted to
   // Partial3DTarget before reaching ClearImage, or slices outside the view would be cleared too.
   if (view->dimension == VKR_VIEW_DIM_3D) {
      return { VK_IMAGE_ASPECT_COLOR_BIT, view->firstMip, view->mipCount, 0, 1 };
   }
   return { VK_IMAGE_ASPECT_COLOR_BIT, view->firstMip, view->mipCount, view->firstSlice,
            view->sliceCount };
}

/* The view's elements [first, first + count) cut to the view and its buffer. */
Bool
ClipRegion(const VKRResourceView *view, uint32 elementSize, Region *r)
{
   // The width of a buffer surface is its size in bytes. The division rounds down, so a trailing
   // partial element is never written.
   uint64 bufferElements = view->surface->size.width / elementSize;
   uint64 viewEnd = std::min<uint64>((uint64)view->firstElement + view->elementCount,
                                     bufferElements);
   // The sums are done in 64 bits so that a large first or count cannot wrap and slip past the
   // limit. Example: a view at element 10 with 20 elements, on a buffer of 25, ends at 25; a
   // region of first 4, count 20 becomes first 14, count 11.
   uint64 first = (uint64)view->firstElement + r->first;
   uint64 end = std::min<uint64>(first + r->count, viewEnd);
   // Nothing is left when the count is zero or the region starts past the end. The region is then
   // unchanged and the caller must record no clear.
   if (first >= end) {
      return FALSE;
   }
   r->first = (uint32)first;
   r->count = (uint32)(end - first);
   return TRUE;
}

// Uses a plain buffer fill where it can and a meta fill otherwise. A Vulkan buffer fill repeats
// one 32-bit word and needs offset and size in multiples of 4 bytes, so the element's size, value
// and position decide. The region is a copy, so clipping it does not alter the caller's.
void
ClearBuffer(VKRResourceView *view, const uint8 packed[16], Region region)
{
   VKRCommandEncoder *enc = VKRenderer_GetEncoder();
   VKRSurface *s = view->surface;
   uint32 w[4];
   memcpy(w, packed, 16);
   // A structured view has no texel format to size its elements, so the stride does it, and the
   // first word is repeated over whole structures. With stride 16, first 2 and count 3, the fill
   // starts at byte 32 and covers 48 bytes.
   if (view->format == SVGA3D_BUFFER) {
      const uint32 stride = s->bufferStride;
      VERIFY(stride != 0);
      if (ClipRegion(view, stride, &region)) {
         VKRCommandEncoder_FillBuffer(enc, s, stride * region.first,
                                      (VkDeviceSize)stride * region.count, w[0]);
      }
      return;
   }
   const uint32 size = Desc(view->format)->bytesPerBlock;
   uint32 fill = w[0];
   Bool meta = FALSE;
   VkFormat metaFormat = VK_FORMAT_UNDEFINED;
   if (!ClipRegion(view, size, &region)) {
      return;
   }
   switch (size) {
   case 1:
      // Copies the byte into all four positions of the word: 0x5a becomes 0x5a5a5a5a. The word can
      // be used only if the clipped range starts and ends on a 4-byte boundary; first 4, count 8
      // is filled directly, while first 2, count 8 takes the meta fill.
      fill = (w[0] & 0xff) * 0x01010101u;
      meta = region.first % 4 != 0 || region.count % 4 != 0;
      metaFormat = VK_FORMAT_R8_UINT;
      break;
   case 2:
      // Two elements share a word, so 0x1234 becomes 0x12341234 and an odd first or count forces
      // the meta fill.
      fill = (w[0] & 0xffff) * 0x00010001u;
      meta = region.first % 2 != 0 || region.count % 2 != 0;
      metaFormat = VK_FORMAT_R16_UINT;
      break;
   // A 4-byte element is exactly one fill word and is always aligned, so the meta fill is never
   // needed.
   case 4:
      break;
   case 8:
      // One repeated word can stand for a wider element only when all its words are equal, as in a
      // clear to zero.
      meta = w[0] != w[1];
      metaFormat = VK_FORMAT_R32G32_UINT;
      break;
   case 16:
      meta = w[1] != w[0] || w[2] != w[0] || w[3] != w[0];
      metaFormat = VK_FORMAT_R32G32B32A32_UINT;
      break;
   default:
      NOT_REACHED();
   }
   if (!meta) {
      VKRCommandEncoder_FillBuffer(enc, s, size * region.first,
                                   (VkDeviceSize)size * region.count, fill);
      return;
   }
   /*
    * The meta texel holds one element in its channels: a byte or half-word
    * element is the low bits of the first word (the whole packed word would
    * be out of range for an 8- or 16-bit texel).
    */
   if (size <= 2) {
      w[0] &= size == 1 ? 0xffu : 0xffffu;
      w[1] = w[2] = w[3] = 0;
   }
   VKRCommandEncoder_MetaFillUAV(enc, view, metaFormat, w, region.first, region.count);
}

// Decodes the packed bytes into the member of VkClearColorValue that matches the numeric type: the
// integer members for integer formats, floats for the rest. The format comes from the view's
// Vulkan format, not from view->format.
void
ClearImage(VKRResourceView *view, const uint8 packed[16])
{
   const uint32 format = VKRClearUAV_SvgaFormatOfVkFormat(view->vkFormat);
   VERIFY(format != 0);
   VkClearColorValue color = {};
   const SVGA3dFormatDesc *d = Desc(format);
   if (IsSignedInt(format) || IsUnsignedInt(format)) {
      const Bool sign = IsSignedInt(format);
      // These channels do not sit on byte boundaries, so they are cut out by shifts: 0xc0000001
      // gives 1, 0, 0, 3.
      if (format == SVGA3D_R10G10B10A2_UINT) {
         uint32 v;
         memcpy(&v, packed, 4);
         color.uint32[0] = v & 0x3ff;
         color.uint32[1] = (v >> 10) & 0x3ff;
         color.uint32[2] = (v >> 20) & 0x3ff;
         color.uint32[3] = v >> 30;
      } else {
         const uint32 bits = d->bitDepth[SVGA3D_CHANNEL_RED];
         for (uint32 c = 0; c < 4; c++) {
            switch (bits) {
            case 8:
               // Vulkan takes 32-bit channels, so a narrow signed value must be sign-extended:
               // byte 0xff becomes -1 in a signed format and 255 in an unsigned one.
               color.int32[c] = sign ? (int32)(int8)packed[c] : (int32)packed[c];
               break;
            case 16: {
               uint16 h;
               memcpy(&h, packed + 2 * c, 2);
               color.int32[c] = sign ? (int32)(int16)h : (int32)h;
               break;
            }
            case 32:
               memcpy(&color.uint32[c], packed + 4 * c, 4);
               break;
            default:
               NOT_REACHED();
            }
         }
      }
   } else {
      SDrawColor c = SDraw_GetRaw(packed, d);
      color.float32[0] = c.r;
      color.float32[1] = c.g;
      color.float32[2] = c.b;
      color.float32[3] = c.a;
   }
   VkImageSubresourceRange range = RangeOf(view);
   VKRCommandEncoder_ClearColorImage(VKRenderer_GetEncoder(), view->surface, &color, &range);
}

/* Records a clear of the packed value. */
void
VKRClearUAV_Clear(VKRResourceView *view, const uint8 packed[16], const Region *region)
{
   // From here on the value is raw bits in the view's format. Buffer views need a region; for
   // image views it is ignored and the view's whole subresource range is cleared.
   VERIFY(view->kind == VKR_VIEW_UAV);
   if (IsBufferView(view)) {
      VERIFY(region != NULL);
      ClearBuffer(view, packed, *region);
   } else {
      ClearImage(view, packed);
   }
}

void
ClearUavUint(VKRDevice *dev, VKRResourceView *view, const uint32 values[4],
             const Region *region)
{
   if (view->partial3D) {
      if ((values[0] | values[1] | values[2] | values[3]) != 0 &&
          !gPartial3DWarned.exchange(true)) {
         Warning("%s: Nonzero color not implemented for partial 3D UAV.", "ClearUavUint");
      }
      float color[4];
      memcpy(color, values, sizeof color);
      VKRClearUAV_ClearPartial3D(dev, view, color);
      return;
   }
   // Zeroed because VKRClearUAV_PackUint may write as little as one byte, while the clears below
   // read up to all 16.
   uint8 packed[16] = {};
   VKRClearUAV_PackUint(view->format, values, packed);
   VKRClearUAV_Clear(view, packed, region);
}

void
ClearUavFloat(VKRDevice *dev, VKRResourceView *view, const float values[4],
              const Region *region)
{
   if (view->partial3D) {
      VKRClearUAV_ClearPartial3D(dev, view, values);
      return;
   }
   // An A8 view held in another Vulkan format cannot take the direct route below. Its value is in
   // values[3], whereas a direct clear hands each value to the same-numbered channel of the image,
   // so it is packed by the view's format first.
   const Bool a8Emulated =
      view->format == SVGA3D_A8_UNORM && view->vkFormat != (VkFormat)VKR_FORMAT_A8_UNORM_KHR;
   if (!IsBufferView(view) && (uint32)view->vkFormat == view->surface->vkFormat && !a8Emulated) {
      VkClearColorValue color;
      memcpy(color.float32, values, 16);
      VkImageSubresourceRange range = RangeOf(view);
      VKRCommandEncoder_ClearColorImage(VKRenderer_GetEncoder(), view->surface, &color, &range);
      return;
   }
   uint8 packed[16] = {};
   SDrawColor c = { values[0], values[1], values[2], values[3] };
   SDraw_PutRaw(packed, Desc(view->format), &c);
   VKRClearUAV_Clear(view, packed, region);
}

Bool
IsVideoSurface(const VKRResourceView *view)
{
   return view->surface->format == SVGA3D_YUY2 || view->surface->format == SVGA3D_NV12;
}

}  // namespace

uint32
VKRClearUAV_SvgaFormatOfVkFormat(uint32 vkFormat)
{
   // Tested apart from the table, which has no row for this format.
   if (vkFormat == VKR_FORMAT_A8_UNORM_KHR) {
      return SVGA3D_A8_UNORM;
   }
   for (const VkToSvga &e : kVkToSvga) {
      if (e.vk == vkFormat) {
         return e.svga;
      }
   }
   return 0;
}

// Keeps the low bits of each value without converting, so a float format receives the caller's bit
// patterns. Returns the number of bytes written, which can exceed one element: every format with
// an 8-bit red channel gets four bytes, and ClearBuffer masks off what a narrow element does not
// use.
uint32
VKRClearUAV_PackUint(uint32 format, const uint32 w[4], uint8 out[16])
{
   uint32 word;
   switch (format) {
   case SVGA3D_R11G11B10_FLOAT:
      // The third value needs no mask, since shifting it by 22 leaves only its low 10 bits in the
      // word.
      word = (w[0] & 0x7ff) | (w[1] & 0x7ff) << 11 | w[2] << 22;
      memcpy(out, &word, 4);
      return 4;
   case SVGA3D_R10G10B10A2_UNORM:
   case SVGA3D_R10G10B10A2_UINT:
      word = (w[0] & 0x3ff) | (w[1] & 0x3ff) << 10 | (w[2] & 0x3ff) << 20 | w[3] << 30;
      memcpy(out, &word, 4);
      return 4;
   case SVGA3D_A8_UNORM:
      // The only channel of this format is alpha, so the fourth value is used and not the first.
      out[0] = (uint8)w[3];
      return 1;
   case SVGA3D_BUFFER:
      memcpy(out, &w[0], 4);
      return 4;
   default:
      break;
   }
   switch (Desc(format)->bitDepth[SVGA3D_CHANNEL_RED]) {
   case 8:
      for (uint32 c = 0; c < 4; c++) {
         out[c] = (uint8)w[c];
      }
      return 4;
   case 16:
      for (uint32 c = 0; c < 4; c++) {
         uint16 h = (uint16)w[c];
         memcpy(out + 2 * c, &h, 2);
      }
      return 8;
   case 32:
      memcpy(out, w, 16);
      return 16;
   default:
      NOT_REACHED();
   }
}

int64
VKRClearUAV_FloatToInt(float v, uint32 bits, Bool isSigned)
{
   // Must come before the clamp, because a NaN fails every comparison and would pass through to an
   // undefined integer conversion.
   if (std::isnan(v)) {
      return 0;
   }
   // The limits are doubles because a float cannot hold 2^32 - 1 exactly. With 8 signed bits the
   // range is -128 to 127, so -200.7 gives -128; 3.9 truncates to 3.
   double lo = isSigned ? -std::ldexp(1.0, (int)bits - 1) : 0.0;
   double hi = isSigned ? std::ldexp(1.0, (int)bits - 1) - 1 : std::ldexp(1.0, (int)bits) - 1;
   return (int64)std::trunc(std::clamp((double)v, lo, hi));
}

void
VKRClearUAV_DXClearUAViewUint(uint32, Shim3DContext *ctx, Shim3DDirtyState *,
                              VKRResourceView *view, const uint32 *values)
{
   // A failed predicate skips the clear before the view is checked or any command is recorded.
   if (!Passes(ctx)) {
      return;
   }
   VERIFY(view != NULL);
   if (IsVideoSurface(view)) {
      /* Unsigned views clear with the values themselves, others with their low bytes. */
      const Bool asIs = IsUnsignedInt(view->format);
      // Example: 300 stays 300.0 in an unsigned view, while elsewhere 0x180 keeps its low byte
      // 0x80 and becomes 128/255, about 0.502.
      float color[4];
      for (uint32 c = 0; c < 4; c++) {
         color[c] = asIs ? (float)values[c] : (float)(values[c] & 0xff) / 255.0f;
      }
      VKRClearUAV_ClearVideo(view, color);
      return;
   }
   // Covers the whole view. It starts at 0 because ClipRegion adds the view's first element later;
   // adding it here would count it twice.
   Region region = { 0, view->elementCount };
   ClearUavUint(VKRenderer.device, view, values, IsBufferView(view) ? &region : NULL);
}

void
VKRClearUAV_DXClearUAViewFloat(uint32, Shim3DContext *ctx, Shim3DDirtyState *,
                               VKRResourceView *view, const float *values)
{
   if (!Passes(ctx)) {
      return;
   }
   VERIFY(view != NULL);
   if (IsVideoSurface(view)) {
      VKRClearUAV_ClearVideo(view, values);
      return;
   }
   Region region = { 0, view->elementCount };
   ClearUavFloat(VKRenderer.device, view, values, IsBufferView(view) ? &region : NULL);
}

void
VKRClearUAV_DXClearUAViewBox(uint32, Shim3DContext *ctx, Shim3DDirtyState *,
                             VKRResourceView *view, const SVGA3dVolumeBox *box,
                             const uint32 *bits)
{
   if (!Passes(ctx)) {
      return;
   }
   VERIFY(view != NULL && box != NULL);
   float values[4];
   // The four words are taken as float bit patterns; only the SVGA3D_BUFFER case further down uses
   // them as integers.
   memcpy(values, bits, sizeof values);
   VKRDevice *dev = VKRenderer.device;
   if (!IsBufferView(view)) {
      /* A partial 3D view clears through its render-target view over its depth slices. */
      VKRResourceView *target = view->partial3D ? Partial3DTarget(dev, view) : view;
      SVGA3dSizeRect rect = { box->x, box->y, box->w, box->h };
      AttachmentClear(target, &rect, values, VKR_CLEAR_APPLY_SWIZZLE);
      return;
   }
   // For a buffer only x and w of the box matter, as elements relative to the view.
   Region region = { box->x, box->w };
   const uint32 format = view->format;
   // Structured data has no channel type to convert to, so the original words are passed, not the
   // floats.
   if (format == SVGA3D_BUFFER) {
      ClearUavUint(dev, view, bits, &region);
      return;
   }
   const Bool sign = IsSignedInt(format);
   if (sign || IsUnsignedInt(format)) {
      const uint32 b = Desc(format)->bitDepth[SVGA3D_CHANNEL_RED];
      VERIFY(b >= 8);
      uint32 ints[4];
      for (uint32 c = 0; c < 4; c++) {
         float v = values[c];
         if (!sign && v < 0.0f) {
            v = 0.0f;
         }
         // Alpha has 2 bits here and the other channels 10. Clamping to the right width matters
         // because packing only drops high bits: 5.0 in alpha clamps to 3, whereas an unclamped 5
         // would be packed as 1.
         uint32 width = b;
         if (format == SVGA3D_R10G10B10A2_UINT) {
            width = c == 3 ? 2 : 10;
         }
         // A negative result wraps to its two's complement word, and packing then keeps the low
         // bits: -1 becomes 0xffffffff and is stored as 0xff in an 8-bit channel.
         ints[c] = (uint32)VKRClearUAV_FloatToInt(v, width, sign);
      }
      ClearUavUint(dev, view, ints, &region);
      return;
   }
   ClearUavFloat(dev, view, values, &region);
}
