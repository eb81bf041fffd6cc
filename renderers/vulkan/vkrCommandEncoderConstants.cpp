/*
 * The encoder's internal constant buffers: a ring of up to 50 host-visible
 * buffers of 256 KiB that carry the shim's per-draw constant blocks. The
 * upload manager writes into the one in use; a full one is replaced by the
 * first buffer that is new or whose last use has completed, and only when
 * all 50 are in flight does the encoder wait.
 */
#include "renderers/vulkan/vkrCommandEncoder.h"

#include "base/util.h"
#include "public/qelRenderOps.h"
#include "public/svga3d_formats.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrSurface.h"

namespace {

VKRSurface *
CreateInternalConstantBuffer(VKRDevice *dev)
{
   return VKRSurface_Create(dev, QELRENDEROPS_INVALID_ID, SVGA3D_BUFFER, 0, VKR_MEMORY_UPLOAD,
                            QELRENDEROPS_BIND_CONSTANT_BUFFER, 0, 1, 1, 0, 0,
                            VKR_INTERNAL_CB_SIZE, 1, 1, 1, 0, NULL);
}

void
Target(VKRCommandEncoder *enc, uint32 index)
{
   VKRSurface *s = enc->uploads.internalCBs[index];
   VKRUploadTarget t = { s, s->buffer, &s->memory, s->memoryProperties, VKR_INTERNAL_CB_SIZE };
   VKRUploadMgr_Unmap(&enc->uploads.uploadMgr);
   VKRUploadMgr_Init(&enc->uploads.uploadMgr, enc->device, &t,
                     (uint32)enc->device->caps.props.limits.minUniformBufferOffsetAlignment);
   enc->uploads.currentInternalCB = index;
}

/* The next buffer to write into: new, or idle; buffer 0 after waiting for all. */
void
NextInternalBuffer(VKRCommandEncoder *enc)
{
   for (uint32 i = 0; i < VKR_NUM_INTERNAL_CBS; i++) {
      if (enc->uploads.internalCBs[i] == NULL) {
         enc->uploads.internalCBs[i] = CreateInternalConstantBuffer(enc->device);
         Target(enc, i);
         return;
      }
      if (i != enc->uploads.currentInternalCB &&
          VKRCommandEncoder_HasSeqPassed(enc, enc->uploads.internalCBs[i]->lastUseSeq, TRUE)) {
         Target(enc, i);
         return;
      }
   }
   VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_InternalCB);
   Target(enc, 0);
}

}  // namespace

void
VKRCommandEncoder_UploadConstants(VKRCommandEncoder *enc, uint32 stage, uint32 slot,
                                  const void *data, uint32 vec4Count)
{
   VERIFY(vec4Count <= VKR_INTERNAL_CB_SIZE / 16);
   VKRCommandEncoder_UploadConstantBytes(enc, stage, slot, data, 16 * vec4Count);
}

void
VKRCommandEncoder_UploadConstantBytes(VKRCommandEncoder *enc, uint32 stage, uint32 slot,
                                      const void *data, uint32 size)
{
   VERIFY(size != 0 && size <= VKR_INTERNAL_CB_SIZE);
   VKRSurface *buffer = NULL;
   uint32 offset = 0;
   if (!VKRUploadMgr_Upload(&enc->uploads.uploadMgr, data, size, &buffer, &offset)) {
      NextInternalBuffer(enc);
      VERIFY(VKRUploadMgr_Upload(&enc->uploads.uploadMgr, data, size, &buffer, &offset));
   }
   VKRCommandEncoder_SetConstantBuffer(enc, stage, slot, buffer, offset, size);
}

void
VKRCommandEncoder_InitInternalConstantBuffers(VKRCommandEncoder *enc)
{
   VKRUploadMgr_Init(&enc->uploads.uploadMgr, enc->device, NULL,
                     (uint32)enc->device->caps.props.limits.minUniformBufferOffsetAlignment);
}

void
VKRCommandEncoder_DestroyInternalConstantBuffers(VKRCommandEncoder *enc)
{
   VKRUploadMgr_Unmap(&enc->uploads.uploadMgr);
   VKRUploadMgr_Init(&enc->uploads.uploadMgr, enc->device, NULL, 1);
   for (VKRSurface *&s : enc->uploads.internalCBs) {
      if (s != NULL) {
         VKRSurface_Destroy(enc->device, s);
         s = NULL;
      }
   }
}
