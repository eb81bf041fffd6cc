/*
 * The Vulkan renderer's per-context record.
 */
#include "renderers/vulkan/vkrShimContext.h"

#include "public/qelMemMgr.h"

// Allocates a zeroed context record from the Vulkan renderer's pool, stores the caller's id and
// flag, and frees it to the same pool.
VKRShimContext *
VKRShimContext_Create(uint32 id, uint8 flag)
{
   VKRShimContext *ctx = static_cast<VKRShimContext *>(
      QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, sizeof *ctx));
   ctx->id = id;
   ctx->flag = flag;
   return ctx;
}

void
VKRShimContext_Destroy(VKRShimContext *ctx)
{
   QELMM_Free(QELMMPool_VulkanRenderer, ctx);
}
