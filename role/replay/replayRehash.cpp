/*
 * The replay's maintenance pass over the device model's id tables and
 * object caches: each one that has filled with deleted markers is rebuilt
 * without them. Keys and records stay, so no pointer to an object changes.
 */
#include "role/replay/replayFifo.h"

#include "base/util.h"
#include "public/qelStatsInfo.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/svgaSDirtyCache.h"

QELSTAT_DEFINE_TIMED(StReplayFifoRehashCaches, "ReplayFifo_RehashCaches");

namespace {

void
ReplayFifo_RehashShaders(void)
{
   if (QSVGA3d_ShaderTableNeedsRehash()) {
      QSVGA3d_RehashShaders();
   }
   ASSERT(QSVGA3d_GetState()->shaders.usedBuckets <= QSVGA3D_SHADER_USED_LIMIT);
}

void
ReplayFifo_RehashContexts(void)
{
   ASSERT(QSVGA3d_GetState()->contexts.numBuckets == QSVGA3D_CONTEXT_BUCKETS);
   if (QSVGA3d_ContextTableNeedsRehash()) {
      QSVGA3d_RehashContexts();
   }
   ASSERT(QSVGA3d_GetState()->contexts.usedBuckets <= QSVGA3D_CONTEXT_MAX_ENTRIES);
}

void
ReplayFifo_RehashSurfaces(void)
{
   if (QSVGA3d_SurfaceTableNeedsRehash()) {
      QSVGA3d_RehashSurfaces();
   }
   ASSERT(!QSVGA3d_SurfaceTableNeedsRehash());
}

/*
 * The object caches in the order of the pass, each rebuilt by
 * QSVGADX_RehashCacheIfNeeded: the steps of the pass, by name.
 */
const QSVGADXCacheId kDXRehashOrder[] = {
   QSVGADX_CACHE_CONTEXT,        /* ReplayFifo_RehashDXContexts */
   QSVGADX_CACHE_RT_VIEW,        /* ReplayFifo_RehashDXRTViews */
   QSVGADX_CACHE_DS_VIEW,        /* ReplayFifo_RehashDXDSViews */
   QSVGADX_CACHE_SR_VIEW,        /* ReplayFifo_RehashDXSRViews */
   QSVGADX_CACHE_UA_VIEW,        /* ReplayFifo_RehashDXUAViews */
   QSVGADX_CACHE_SAMPLER,        /* ReplayFifo_RehashDXSamplers */
   QSVGADX_CACHE_ELEMENT_LAYOUT, /* ReplayFifo_RehashDXElementLayouts */
   QSVGADX_CACHE_BLEND_STATE,    /* ReplayFifo_RehashDXBlendStates */
   QSVGADX_CACHE_DEPTH_STENCIL,  /* ReplayFifo_RehashDXDepthStencils */
   QSVGADX_CACHE_RASTERIZER,     /* ReplayFifo_RehashDXRasterizerStates */
   QSVGADX_CACHE_STREAM_OUT,     /* ReplayFifo_RehashDXStreamOuts */
   QSVGADX_CACHE_QUERY,          /* ReplayFifo_RehashDXQueries */
   QSVGADX_CACHE_SHADER,         /* ReplayFifo_RehashDXShaders */
};
static_assert(sizeof kDXRehashOrder / sizeof kDXRehashOrder[0] == QSVGADX_NUM_CACHES);

} // namespace

void
ReplayFifo_RehashCaches(void)
{
   QELSTAT_TIME_SCOPE(StReplayFifoRehashCaches);
   ASSERT(QSVGA_IsGLLocked());
   ASSERT(QSVGA3d_IsMaintenanceRequested());
   QSVGA3d_ClearMaintenanceRequest();

   /* The legacy tables exist exactly when legacy 3D is enabled. */
   if (QSVGA3d_GetState()->shaderTableLive) {
      ReplayFifo_RehashShaders();
      ReplayFifo_RehashContexts();
   }
   if (SVGASDirtyCache_TooFull()) {
      SVGASDirtyCache_Cleanup();
   }
   ReplayFifo_RehashSurfaces();
   for (QSVGADXCacheId id : kDXRehashOrder) {
      QSVGADX_RehashCacheIfNeeded(id);
   }
}
