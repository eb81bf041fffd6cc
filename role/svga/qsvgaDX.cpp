/*
 * qsvgaDX.cpp --
 *
 *    The DX device model's state and its object caches (see qsvgaDX.h).
 */
#include "role/svga/qsvgaDX.h"

#include "base/util.h"
#include "public/qelMemMgr.h"
#include "public/qelStatsInfo.h"
#include "public/svga3d_usecaps.h"
#include "role/common/replayError.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDXContext.h"

#include <cstring>

// Owns the one global state of the DX device model: a cache for each kind of DX object, the flags
// that permit loading, the shader usage totals and the current context. QSVGADX_Init must run
// before a cache is fetched, and QSVGADX_Exit expects the shader bytes to be back at zero.
// Functions that change the state assert that the GL lock is held, while the plain getters do not.
QELSTAT_DEFINE_PIT(ContextsLoaded, "SVGA_ContextsLoaded");
QELSTAT_DEFINE_VALUE(ShaderUsageBytes, "SVGA_ShaderUsageBytes");
QELSTAT_DEFINE_COUNTER(RehashCache, "SVGA_RehashCache");

namespace {

QSVGADXState gQSVGADX;

/* The use-caps option the DX device model does not serve. */
Bool
BufferFlag42Allowed(void)
{
   return (QSVGA3d_GetDeviceCaps()->useCaps.options & SVGA_USECAPS_OPT_BUFFER_FLAG42) != 0;
}

// Rows are looked up by QSVGADXCacheId, so their order must follow that enum. The soft limit is
// half the capacity in every row.
const QSVGADXCacheDesc kCaches[QSVGADX_NUM_CACHES] = {
   { "SVGADXRTViewCache", 32, QELMMPool_SVGADXRTViewTable, 4096, 2048 },
   { "SVGADXDSViewCache", 36, QELMMPool_SVGADXDSViewTable, 2048, 1024 },
   { "SVGADXSRViewCache", 36, QELMMPool_SVGADXSRViewTable, 131072, 65536 },
   { "SVGADXUAViewCache", 44, QELMMPool_SVGADXUAViewTable, 8192, 4096 },
   { "SVGADXElementLayoutCache", 784, QELMMPool_SVGADXElementLayoutTable, 2048, 1024 },
   { "SVGADXBlendStateCache", 112, QELMMPool_SVGADXBlendStateTable, 2048, 1024 },
   { "SVGADXDepthStencilCache", 52, QELMMPool_SVGADXDepthStencilTable, 2048, 1024 },
   { "SVGADXRasterCache", 48, QELMMPool_SVGADXRasterizerStateTable, 2048, 1024 },
   { "SVGADXSamplerCache", 60, QELMMPool_SVGADXSamplerTable, 8192, 4096 },
   { "SVGADXContextCache", 24456, QELMMPool_SVGADXContextTable, 1024, 512 },
   { "SVGADXShaderCache", 32, QELMMPool_SVGADXShaderTable, 32768, 16384 },
   { "SVGADXStreamOutCache", 8232, QELMMPool_SVGADXStreamOutTable, 2048, 1024 },
   { "SVGADXQueryCache", 124, QELMMPool_SVGADXQueryTable, 8192, 4096 },
};

} // namespace


const QSVGADXCacheDesc *
QSVGADX_GetCacheDesc(QSVGADXCacheId id)
{
   // The cast turns a negative id into a large number, so one comparison covers both ends.
   VERIFY((uint32)id < QSVGADX_NUM_CACHES);
   return &kCaches[id];
}


void
QSVGADX_Init(void)
{
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(!gQSVGADX.initialised);
   // Clearing comes before the flag is set, and it also gives the per-cache flags the zero that
   // the loop asserts.
   memset(&gQSVGADX, 0, sizeof gQSVGADX);
   gQSVGADX.initialised = TRUE;

   for (uint32 i = 0; i < QSVGADX_NUM_CACHES; i++) {
      SVGAObjectCache *cache = &gQSVGADX.caches[i];
      const QSVGADXCacheDesc &d = kCaches[i];
      ASSERT(!cache->initialised);
      cache->initialised = TRUE;
      SVGAObjectCache_Init(cache, d.name, d.recordBytes, d.pool, d.capacity, d.softLimit);
      if (i == QSVGADX_CACHE_SHADER) {
         /* The bytecode of every DX shader together must fit its pool. */
         ASSERT(QELMemMgr_GetPoolLimit(QELMMPool_SVGADXShaderText) >
                (uint64)QSVGADX_MAX_SHADER_BYTES - 1);
      }
   }
   VERIFY(!BufferFlag42Allowed());
}


void
QSVGADX_Exit(void)
{
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(gQSVGADX.initialised);
   // Cleared first, so QSVGADX_GetCache refuses to hand out a cache while they are being
   // destroyed.
   gQSVGADX.initialised = FALSE;
   VERIFY(!BufferFlag42Allowed());
   for (SVGAObjectCache &cache : gQSVGADX.caches) {
      ASSERT(cache.initialised);
      cache.initialised = FALSE;
      SVGAObjectCache_Destroy(&cache);
   }
   // Each shader added to the account must have been taken off again with the same size. The check
   // has to come before the memset, which would erase the evidence.
   ASSERT(gQSVGADX.shaderBytes == 0);
   memset(&gQSVGADX, 0, sizeof gQSVGADX);
}


Bool
QSVGADX_IsInitialized(void)
{
   return gQSVGADX.initialised;
}


const QSVGADXState *
QSVGADX_GetState(void)
{
   return &gQSVGADX;
}


SVGAObjectCache *
QSVGADX_GetCache(QSVGADXCacheId id)
{
   VERIFY((uint32)id < QSVGADX_NUM_CACHES);
   VERIFY(gQSVGADX.initialised);
   return &gQSVGADX.caches[id];
}


void
QSVGADX_SetCommandLoad(Bool on)
{
   ASSERT(QSVGA_IsGLLocked());
   gQSVGADX.commandLoad = on ? 1 : 0;
}


void
QSVGADX_SetBulkUnload(Bool on)
{
   ASSERT(QSVGA_IsGLLocked());
   gQSVGADX.bulkUnload = on ? 1 : 0;
}


Bool
QSVGADX_IsBulkUnload(void)
{
   return gQSVGADX.bulkUnload;
}


Bool
QSVGADX_IsLoadAllowed(void)
{
   // Either mode is enough: a command that loads objects, or a bulk unload in progress.
   return gQSVGADX.commandLoad || gQSVGADX.bulkUnload;
}


void
QSVGADX_AccountShader(uint32 type, int32 bytes)
{
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(type >= 1 && type < QSVGADX_NUM_SHADER_TYPES);
   // The sign tells loading from unloading, so zero would have no meaning and would fall into the
   // branch that lowers the count.
   VERIFY(bytes != 0);
   // Summed in 64 bits so that the range check sees the true total and not one that wrapped.
   // Adding 4096 and later -4096 for the same type restores both the bytes and the count.
   int64 total = (int64)gQSVGADX.shaderBytes + bytes;
   VERIFY(total >= 0 && total <= QSVGADX_MAX_SHADER_BYTES);
   if (bytes > 0) {
      // The count is checked before it moves, in both directions, so it neither passes the limit
      // per type nor wraps below zero.
      VERIFY(gQSVGADX.shaderCountByType[type] < QSVGADX_MAX_SHADERS_PER_TYPE);
      gQSVGADX.shaderCountByType[type]++;
   } else {
      VERIFY(gQSVGADX.shaderCountByType[type] != 0);
      gQSVGADX.shaderCountByType[type]--;
   }
   gQSVGADX.shaderBytes = (int32)total;
   QELSTAT_SET(ShaderUsageBytes, total);
}


void
QSVGADX_RehashCacheIfNeeded(QSVGADXCacheId id)
{
   ASSERT(QSVGA_IsGLLocked());
   SVGAObjectCache *cache = QSVGADX_GetCache(id);
   if (SVGAObjectCache_NeedsRehash(cache)) {
      // Counts the rehashes actually done, not the calls to this function.
      QELSTAT_INC(RehashCache);
      SVGAObjectCache_Rehash(cache);
   }
}

Bool
QSVGADX_HasDXContextCap(void)
{
   return QSVGA3d_GetDeviceCaps()->useCaps.dx;
}


Bool
QSVGADX_HasSM5Cap(void)
{
   return QSVGA3d_GetDeviceCaps()->useCaps.sm5;
}


void
QSVGADX_NoteContextLoaded(int32 change)
{
   ASSERT(QSVGA_IsGLLocked());
   // A decrease needs at least one loaded context; -1 at a count of zero fails here.
   VERIFY(change > 0 || gQSVGADX.dxContextsLoaded > 0);
   gQSVGADX.dxContextsLoaded += change;
   QELSTAT_SET(ContextsLoaded, gQSVGADX.dxContextsLoaded);
}


QSVGADXContext *
QSVGADX_GetCurrentContext(void)
{
   // NULL from QSVGADX_Init until a context is set, and again after QSVGADX_Exit, as both clear
   // the whole state.
   return gQSVGADX.current;
}


void
QSVGADX_SetCurrentContext(QSVGADXContext *context)
{
   ASSERT(QSVGA_IsGLLocked());
   gQSVGADX.current = context;
}

