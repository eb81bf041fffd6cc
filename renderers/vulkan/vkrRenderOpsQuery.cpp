/*
 * The render-ops query slots: query objects by renderer id, begun, ended,
 * read and destroyed through the command encoder.
 */
#include "renderers/vulkan/vkrRenderOps.h"

#include "base/util.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrQuery.h"
#include "renderers/vulkan/vkrRenderer.h"

namespace {

// BeginQuery, EndQuery, GetQueryResult and DestroyQuery turn their id into an object here, so an
// unknown id stops at the VERIFY instead of reaching the encoder as NULL.
VKRQuery *
Query(uint32 queryId)
{
   VKRQuery *q = VKRenderer_GetQuery(queryId);
   VERIFY(q != NULL);
   return q;
}

}  // namespace

uint32
VKRRenderOps_DefineQuery(uint32 cid, uint32 type, uint32 flags, void *result)
{
   VKRQuery *q = VKRQuery_Define(type, cid, flags, result);
   if (q == NULL) {
      return QELRENDEROPS_INVALID_ID;
   }
   // The table key is the id the new query carries, so the value returned below finds this same
   // object in later calls.
   VKRenderer_SetQuery(q->id, q);
   return q->id;
}

void
VKRRenderOps_BeginQuery(uint32 queryId)
{
   VKRCommandEncoder_BeginQuery(VKRenderer_GetEncoder(), Query(queryId));
}

void
VKRRenderOps_EndQuery(uint32 queryId)
{
   VKRCommandEncoder_EndQuery(VKRenderer_GetEncoder(), Query(queryId));
}

void
VKRRenderOps_GetQueryResult(uint32 queryId, void *result)
{
   VKRCommandEncoder_GetQueryResult(VKRenderer_GetEncoder(), Query(queryId),
                                    static_cast<uint8 *>(result));
}

void
VKRRenderOps_DestroyQuery(uint32 queryId)
{
   VKRQuery *q = Query(queryId);
   // Unregister first: q->id is read while q is still owned here, before the encoder takes it for
   // destruction.
   VKRenderer_SetQuery(q->id, NULL);
   VKRCommandEncoder_DestroyQuery(VKRenderer_GetEncoder(), q);
}
