/*
 * Vertex attributes past the device's vertex-input limits (a location at
 * or above maxVertexInputAttributes, or a buffer slot at or above
 * maxVertexInputBindings): the pipeline does not take them; instead each
 * one's data is copied from its vertex buffer into a buffer of its own, one
 * element of the attribute's format per vertex (or instance), which the
 * vertex shader reads through a uniform texel buffer at the element of the
 * vertex index (or instance).
 *
 * A copy is made again when its source, offset or stride changed or the
 * source was written since; a copy too small or of another format is
 * released (after waiting for the GPU) and made anew.
 *
 * svga thread under glLock.
 */
#include "renderers/vulkan/vkrCommandEncoderState.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelRenderOps.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrCommandEncoderTransfer.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrUtil.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

/* Elements of the attribute its buffer holds from the attribute's first one. */
uint32
ElementCount(const VKRDevice *dev, const VKRExcessVertexAttrib &a)
{
   const uint64 size = VKRFormat_GetTexelBlockSize(a.format);
   if (a.buffer == NULL || size == 0 || (uint64)a.offset + size > a.buffer->size.width) {
      return 0;
   }
   const uint64 n = a.stride == 0 ? 1 : (a.buffer->size.width - a.offset - size) / a.stride + 1;
   /* The copy's size in bytes is a uint32 too. */
   return (uint32)std::min<uint64>({ n, dev->caps.props.limits.maxTexelBufferElements,
                                     UINT32_MAX / size });
}

/* The device's placeholder texel buffer of the attribute's numeric kind. */
VkBufferView
Placeholder(VKRDevice *dev, VkFormat format)
{
   const uint32 numeric = VKRFormat_GetNumericClass(format);
   const Bool integer = numeric == VKR_NUMERIC_SINT || numeric == VKR_NUMERIC_UINT;
   return VKRDevice_GetNullView(dev, integer ? 11 : 7)->bufferView;
}

void
Release(VKRDevice *dev, VKRExcessVertexCopy *c)
{
   if (c->view != VK_NULL_HANDLE) {
      VK.DestroyBufferView(dev->device, c->view, VK.allocator);
   }
   if (c->copy != NULL) {
      VKRSurface_Destroy(dev, c->copy);
   }
   *c = {};
}

}  // namespace

void
VKRCommandEncoder_SetExcessVertexAttribs(VKRCommandEncoder *enc, uint32 count,
                                         const VKRExcessVertexAttrib *attribs)
{
   VERIFY(count <= VKR_MAX_EXCESS_VERTEX_ATTRIBS);
   VKRRecordedState &st = enc->recording.state;
   if (count == st.numExcessAttribs &&
       memcmp(st.excessAttribs, attribs, count * sizeof *attribs) == 0) {
      return;
   }
   memset(st.excessAttribs, 0, sizeof st.excessAttribs);
   memcpy(st.excessAttribs, attribs, count * sizeof *attribs);
   st.numExcessAttribs = count;
   st.descriptorDirty |= 1u << VKR_STAGE_VERT;
}

void
VKRCommandEncoder_FreeExcessVertexData(VKRCommandEncoder *enc)
{
   VKRRecordedState &st = enc->recording.state;
   Bool any = FALSE;
   for (const VKRExcessVertexCopy &c : st.excessCopies) {
      any = any || c.copy != NULL;
   }
   if (!any) {
      return;
   }
   VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_EmulatedView);
   for (VKRExcessVertexCopy &c : st.excessCopies) {
      Release(enc->device, &c);
   }
   st.descriptorDirty |= 1u << VKR_STAGE_VERT;
}

void
VKRCommandEncoder_PrepareExcessVertexData(VKRCommandEncoder *enc)
{
   VKRDevice *dev = enc->device;
   VKRRecordedState &st = enc->recording.state;
   uint32 elements[VKR_MAX_EXCESS_VERTEX_ATTRIBS] = {};
   Bool remake = FALSE;
   for (uint32 i = 0; i < st.numExcessAttribs; i++) {
      const VKRExcessVertexAttrib &a = st.excessAttribs[i];
      const VKRExcessVertexCopy &c = st.excessCopies[i];
      elements[i] = ElementCount(dev, a);
      const uint64 bytes = (uint64)elements[i] * VKRFormat_GetTexelBlockSize(a.format);
      remake = remake || (c.copy != NULL && (c.format != a.format || c.copy->size.width < bytes));
   }
   if (remake) {
      VKRCommandEncoder_FreeExcessVertexData(enc);
   }
   for (uint32 i = 0; i < st.numExcessAttribs; i++) {
      const VKRExcessVertexAttrib &a = st.excessAttribs[i];
      VKRExcessVertexCopy &c = st.excessCopies[i];
      if (elements[i] == 0) {
         st.excessViews[i] = Placeholder(dev, a.format);
         continue;
      }
      const uint32 size = VKRFormat_GetTexelBlockSize(a.format);
      Bool copy = c.copy == NULL;
      if (copy) {
         c.copy = VKRDevice_CreateInternalBuffer(dev, QELRENDEROPS_BIND_SHADER_RESOURCE,
                                                 elements[i] * size);
         c.format = a.format;
         VkBufferViewCreateInfo texelBufViewInfo = {};
         texelBufViewInfo.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
         texelBufViewInfo.buffer = c.copy->buffer;
         texelBufViewInfo.format = a.format;
         texelBufViewInfo.range = c.copy->size.width;
         VkResult r = VK.CreateBufferView(dev->device, &texelBufViewInfo, VK.allocator, &c.view);
         if (r != VK_SUCCESS) {
            Warning("Vulkan Renderer: VK.CreateBufferView(enc->dev->device, &texelBufViewInfo, "
                    "VK.allocator, &enc->submission.current.excessVertexData.texelBufferView[i]) call "
                    "failed, result = %s\n",
                    VKRUtil_ResultToString(r));
            VERIFY(FALSE);
         }
         st.descriptorDirty |= 1u << VKR_STAGE_VERT;
      }
      copy = copy || c.source != a.buffer || c.sourceGeneration != a.buffer->contentGeneration ||
             c.offset != a.offset || c.stride != a.stride || c.elements != elements[i];
      st.excessViews[i] = c.view;
      if (!copy) {
         continue;
      }
      VkCommandBuffer cmd = VKRCommandEncoder_GetTransferCommandBuffer(enc, a.buffer, c.copy);
      std::vector<VkBufferCopy> regions;
      if (a.stride == size) {
         regions.push_back({ a.offset, 0, (VkDeviceSize)elements[i] * size });
      } else {
         regions.resize(elements[i]);
         for (uint32 e = 0; e < elements[i]; e++) {
            regions[e] = { a.offset + (VkDeviceSize)e * a.stride, (VkDeviceSize)e * size, size };
         }
      }
      VK.CmdCopyBuffer(cmd, a.buffer->buffer, c.copy->buffer, (uint32)regions.size(),
                       regions.data());
      VKRCommandEncoder_UseSurface(enc, c.copy, VKR_USAGE_SHADER_RESOURCE);
      c.source = a.buffer;
      c.sourceGeneration = a.buffer->contentGeneration;
      c.offset = a.offset;
      c.stride = a.stride;
      c.elements = elements[i];
   }
}
