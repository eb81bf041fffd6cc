/*
 * Clears of the bound render targets inside the render pass, and the
 * clear value of a colour view's format.
 */
#include "renderers/vulkan/vkrCommandEncoderStateInt.h"

#include "base/util.h"
#include "public/svga3d_draw.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_util.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrSurface.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace vkrstate;

// Turns a clear request into vkCmdClearAttachments calls recorded within the current render pass,
// so a clear can cover the whole framebuffer or only some rectangles. The targets are prepared and
// the pass begun first, because that command is valid only inside a pass. Then one attachment
// entry is gathered for each selected view, and the list is recorded once for the full area or
// once per batch of rectangles. Colours pass through a conversion that moves channels to their
// storage positions and, for integer formats, limits each one to its bit depth.
VkClearColorValue
VKRCommandEncoder_ClearValue(uint32 svgaFormat, VkFormat vkFormat, uint32 swizzle,
                             const float color[4])
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(svgaFormat);
   /* Channels as the Vulkan format stores them: each view component reads one. */
   float stored[4] = { color[0], color[1], color[2], color[3] };
   const VkComponentMapping map = VKRFormat_GetSwizzle(swizzle);
   const VkComponentSwizzle comps[4] = { map.r, map.g, map.b, map.a };
   // This inverts the view swizzle. The source is color, not stored, so a swap does not overwrite
   // itself: with r reading B and b reading R, (0.1, 0.2, 0.3, 1) becomes (0.3, 0.2, 0.1, 1).
   for (uint32 c = 0; c < 4; c++) {
      VkComponentSwizzle sw = comps[c] == VK_COMPONENT_SWIZZLE_IDENTITY
                                 ? (VkComponentSwizzle)(VK_COMPONENT_SWIZZLE_R + c)
                                 : comps[c];
      // Components fixed to zero or one read no stored channel, so they have nothing to place.
      if (sw >= VK_COMPONENT_SWIZZLE_R && sw <= VK_COMPONENT_SWIZZLE_A &&
          (uint32)(sw - VK_COMPONENT_SWIZZLE_R) != c) {
         stored[sw - VK_COMPONENT_SWIZZLE_R] = color[c];
      }
   }
   VkClearColorValue v = {};
   const uint32 numeric = VKRFormat_GetNumericClass(vkFormat);
   // Every class but the two integer ones takes the float member of the union, with no clamping
   // here.
   if (numeric != VKR_NUMERIC_SINT && numeric != VKR_NUMERIC_UINT) {
      memcpy(v.float32, stored, sizeof v.float32);
      return v;
   }
   /* Bit depth of R, G, B, A in the format description's channel order. */
   static const uint32 kChannel[4] = { SVGA3D_CHANNEL_RED, SVGA3D_CHANNEL_GREEN,
                                       SVGA3D_CHANNEL_BLUE, SVGA3D_CHANNEL_ALPHA };
   for (uint32 c = 0; c < 4; c++) {
      uint32 bits = desc->bitDepth[kChannel[c]];
      VERIFY(bits <= 32);
      // Double holds the 32-bit limits exactly; 4294967295 as a float would round up to
      // 4294967296, which does not fit a uint32.
      double x = stored[c];
      // NaN would pass through std::clamp, and converting it to an integer is undefined. The
      // subnormal test looks at the float because the same value is a normal number once widened
      // to double.
      if (std::isnan(x) || std::fpclassify(stored[c]) == FP_SUBNORMAL) {
         x = 0.0;
      }
      // A channel the format lacks gets the full 32-bit range, which keeps the exponents below
      // from producing a meaningless limit.
      if (bits == 0) {
         bits = 32;
      }
      if (numeric == VKR_NUMERIC_SINT) {
         // With 8 bits the range is -128 to 127, so 300.0 is stored as 127; the unsigned branch
         // would give 255.
         double lo = -std::ldexp(1.0, bits - 1), hi = std::ldexp(1.0, bits - 1) - 1;
         v.int32[c] = (int32)std::clamp(x, lo, hi);
      } else {
         double hi = std::ldexp(1.0, bits) - 1;
         v.uint32[c] = (uint32)std::clamp(x, 0.0, hi);
      }
   }
   return v;
}

namespace {

/*
 * AMD's own drivers before 0x800127 clear an sRGB view of a non-sRGB
 * image in dynamic rendering without encoding the colour: it is given
 * encoded.
 */
Bool
ClearsSRGBViewLinearly(const VKRCommandEncoder *enc, const VKRResourceView *v)
{
   // All four conditions must hold. An image whose own format is sRGB is excluded, and so is
   // driver version 0x800127 itself.
   const VKRDeviceCaps &caps = enc->device->caps;
   return caps.isAmdProprietary && caps.props.driverVersion < 0x800127u &&
          DynamicRendering(enc) &&
          (SVGA3dSurface_LookupFormat(v->format)->blockDesc & BLOCK_SRGB) != 0 &&
          (SVGA3dSurface_LookupFormat(v->surface->format)->blockDesc & BLOCK_SRGB) == 0;
}

}  // namespace

void
VKRCommandEncoder_Clear(VKRCommandEncoder *enc, uint32 flags, const float color[4], float depth,
                        uint32 stencil, uint32 numRects, const Rect *rects)
{
   VKRRecordedState &st = St(enc);
   VKRFramebufferState &fb = st.framebuffer;
   VKR_ENCODER_COUNT(enc, numClears);
   PrepareRenderTargets(enc);
   VKRCommandEncoder_BeginRenderPass(enc);
   // Room for every colour attachment plus a single entry shared by depth and stencil.
   VkClearAttachment attachments[VKR_MAX_COLOR_ATTACHMENTS + 1];
   uint32 n = 0;
   // Alpha is copied as it is, since sRGB encoding applies only to the colour channels.
   const float srgb[4] = { SDraw_LinearToSRGB(color[0]), SDraw_LinearToSRGB(color[1]),
                           SDraw_LinearToSRGB(color[2]), color[3] };
   if (flags & VKR_CLEAR_COLOR) {
      for (uint32 i = 0; i < fb.numColor; i++) {
         const VKRResourceView *v = fb.colorViews[i];
         if (v == NULL) {
            continue;
         }
         // Entries are packed while colorAttachment keeps the slot number: with slot 0 empty and
         // slot 1 bound, attachments[0] names attachment 1.
         VkClearAttachment &a = attachments[n++];
         a.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
         a.colorAttachment = i;
         a.clearValue.color = VKRCommandEncoder_ClearValue(
            v->format, v->vkFormat, v->swizzle, ClearsSRGBViewLinearly(enc, v) ? srgb : color);
      }
   }
   if (fb.depthView != NULL && (flags & (VKR_CLEAR_DEPTH | VKR_CLEAR_STENCIL))) {
      VkImageAspectFlags aspect = 0;
      if ((flags & VKR_CLEAR_DEPTH) && VKRFormat_HasDepth(fb.depthView->vkFormat)) {
         aspect |= VK_IMAGE_ASPECT_DEPTH_BIT;
      }
      if ((flags & VKR_CLEAR_STENCIL) && VKRFormat_HasStencil(fb.depthView->vkFormat)) {
         aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
      }
      // An empty aspect mask is not a valid clear, for example when only stencil is asked of a
      // depth-only format.
      if (aspect != 0) {
         VkClearAttachment &a = attachments[n++];
         a.aspectMask = aspect;
         a.colorAttachment = 0;
         /* Clear depths outside [0, 1] are invalid without an unrestricted depth range. */
         a.clearValue.depthStencil = { std::isnan(depth) ? 0.0f : std::clamp(depth, 0.0f, 1.0f),
                                       stencil };
      }
   }
   VkClearRect whole = { { { 0, 0 }, { fb.width, fb.height } }, 0, fb.layers };
   if (n != 0) {
      VkCommandBuffer cmd = enc->submission.current->cmdBuffer;
      // No rectangles means the whole framebuffer, not an empty clear.
      if (numRects == 0) {
         VK.CmdClearAttachments(cmd, n, attachments, 1, &whole);
      } else {
         VkClearRect clearRects[16];
         // Forty visible rectangles go out as batches of 16, 16 and 8. The inner loop advances
         // done for dropped rectangles too, but only visible ones take a place in the batch.
         for (uint32 done = 0; done < numRects;) {
            uint32 batch = 0;
            for (; batch < 16 && done < numRects; done++) {
               /* Clipped to the framebuffer: a rectangle outside it is invalid. */
               int32 l = std::max(rects[done].left, 0), t = std::max(rects[done].top, 0);
               int32 r = std::min(rects[done].right, (int32)fb.width);
               int32 b = std::min(rects[done].bottom, (int32)fb.height);
               // Empty and inverted rectangles are dropped here, before the unsigned width and
               // height could wrap. For example, left -10 and right 50 in a framebuffer 100 wide
               // gives an offset of 0 and a width of 50.
               if (r > l && b > t) {
                  clearRects[batch++] = { { { l, t }, { (uint32)(r - l), (uint32)(b - t) } },
                                          0, fb.layers };
               }
            }
            // A batch can end up empty when the remaining rectangles are all clipped away, and
            // Vulkan requires a rectangle count above zero.
            if (batch != 0) {
               VK.CmdClearAttachments(cmd, n, attachments, batch, clearRects);
            }
         }
      }
   }
   VKRCommandEncoder_AddPendingChanges(enc, VKR_CHANGE_RENDER_TARGETS);
}
