/*
 * The Vulkan renderer's per-context record, one per shim context.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "renderers/vulkan/vkrDevice.h"

struct VKRShimContext {
   uint32 id;   /* 0 to 511 */
   uint8 flag;  /* the shim's context flag */
   /* Written only by the validation-message filter. */
   VKRValidationMessageLog msgLog;
};

/* A zeroed record (pool VulkanRenderer) for context `id`. */
VKRShimContext *VKRShimContext_Create(uint32 id, uint8 flag);
void VKRShimContext_Destroy(VKRShimContext *ctx);
