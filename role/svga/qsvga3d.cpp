/*
 * qsvga3d.cpp --
 *
 *    The device model's global state and its guest id tables (see
 *    qsvga3d.h).
 */
#include "role/svga/qsvga3d.h"

#include "base/preference.h"
#include "base/util.h"
#include "main/qelLocks.h"
#include "main/qelThread.h"
#include "public/qelMemMgr.h"
#include "public/qelStatsInfo.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXView.h"
#include "role/svga/qsvgaDXContext.h"
#include "role/svga/qsvgaDXQuery.h"
#include "role/svga/qsvgaDXShader.h"
#include "role/svga/qsvgaDXState.h"
#include "public/svga3d_commands.h"

#include <cstring>
#include <bit>

// Keeps one global record of three hash tables, which map guest ids to surfaces, legacy shaders
// and legacy contexts, plus the counters around them. Inserts, lookups and removals turn the id
// into a start bucket with the table's hash function and hand both to SVGACacheHT, so they must
// agree on hash and bucket count. QSVGA3d_Init comes first and QSVGA3d_Exit last; live flags tell
// which tables exist in between. Removals leave deleted markers, so the Note functions compare
// used buckets with a threshold and request maintenance, and the Rehash functions rebuild the
// tables. Functions that change a table expect glLock to be held.
QELSTAT_DEFINE_TIMED(StQSVGAUnloadAll, "QSVGA_UnloadAll");
QELSTAT_DEFINE_TIMED(StQSVGARehashSurfaces, "QSVGA_RehashSurfaces");
QELSTAT_DEFINE_TIMED(StQSVGARehashContexts, "QSVGA_RehashContexts");
QELSTAT_DEFINE_COUNTER(StQSVGARequestCacheMaintenance, "QSVGA_RequestCacheMaintenance");

namespace {

QSVGA3dState gQSVGA3d;
const QSVGADeviceCaps *gDeviceCaps;   /* the replay's block, from Init */
const QSVGA3dHooks *gHooks;           /* installed by the replay's setup */

Bool
DXEnabled(void)
{
   return gQSVGA3d.dxEnabled;
}

/* The first u32 of every value record is its key. */
uint32
RecordKey(const void *record)
{
   uint32 key;
   memcpy(&key, record, sizeof key);
   return key;
}

/* An insert of a guest id: valid, absent, room left. */
void *
AddChecked(SVGACacheHT *table, uint32 key, uint32 start, uint32 maxLive)
{
   // The range check keeps the table's free and deleted marker values from being stored as keys.
   // maxLive is the caller's limit and may be lower than the table's capacity, as it is for
   // shaders.
   VERIFY(key <= SVGACACHEHT_MAX_KEY);
   VERIFY(table->liveEntries < maxLive);
   VERIFY(SVGACacheHT_Get(table, key, start) == NULL);
   return SVGACacheHT_Add(table, key, start);
}

void
RemoveChecked(SVGACacheHT *table, uint32 key, uint32 start)
{
   VERIFY(key <= SVGACACHEHT_MAX_KEY);
   SVGACacheHT_Remove(table, key, start);
}

} // namespace


Bool
QSVGA_IsGLLocked(void)
{
   return QELGL_IsLocked();
}


void
QSVGA3d_Init(Bool legacy3D, Bool dx, const QSVGADeviceCaps *caps)
{
   ASSERT(QSVGA_IsGLLocked());
   // A second Init without an Exit would wipe the handles of live tables in the memset below.
   VERIFY(!gQSVGA3d.surfaceTableLive);

   memset(&gQSVGA3d, 0, sizeof gQSVGA3d);
   gQSVGA3d.dxEnabled = dx ? 1 : 0;
   VERIFY(caps != NULL);
   gDeviceCaps = caps;
   gQSVGA3d.logUsageAfterDefineSurface =
      Config_GetBool(FALSE, "svga.qelmmLogUsageAfterDefineSurface") ? 1 : 0;

   SVGACacheHT_Init(&gQSVGA3d.surfaces, "SVGA3dSurfaceHT", QSVGA3D_SURFACE_BUCKETS,
                    QSVGA3D_SURFACE_MAX_ENTRIES, QELMMPool_SVGASurfaceTable,
                    QSVGASURFACE_RECORD_BYTES);
   // The bucket count is kept here for the surface hash calls. With at most 131,072 live surfaces
   // in 262,144 buckets, at least half of the buckets hold no live record.
   gQSVGA3d.surfaceBuckets = QSVGA3D_SURFACE_BUCKETS;
   gQSVGA3d.surfaceMaxEntries = QSVGA3D_SURFACE_MAX_ENTRIES;
   gQSVGA3d.surfaceTableLive = TRUE;

   // Without legacy 3D both live flags stay 0: lookups in these tables then answer NULL and the
   // CanAdd tests answer FALSE, while an insert or removal stops the process.
   if (legacy3D) {
      SVGACacheHT_Init(&gQSVGA3d.shaders, "SVGA3dShaderHT", QSVGA3D_SHADER_BUCKETS,
                       QSVGA3D_SHADER_MAX_ENTRIES, QELMMPool_SVGAShaderTable,
                       QSVGA3D_SHADER_RECORD_BYTES);
      gQSVGA3d.shaderTableLive = TRUE;
      SVGACacheHT_Init(&gQSVGA3d.contexts, "SVGA3dContextHT", QSVGA3D_CONTEXT_BUCKETS,
                       QSVGA3D_CONTEXT_MAX_ENTRIES, QELMMPool_SVGAContextCache,
                       QSVGA3D_CONTEXT_RECORD_BYTES);
      gQSVGA3d.contextTableLive = TRUE;
   } else {
      ASSERT(QELMemMgr_GetPoolActiveSize(QELMMPool_SVGAShaderTable) == 0);
      ASSERT(QELMemMgr_GetPoolActiveSize(QELMMPool_SVGAShaderText) == 0);
      ASSERT(QELMemMgr_GetPoolActiveSize(QELMMPool_SVGAContextCache) == 0);
   }

   gQSVGA3d.debugInvalidateFill = Config_GetBool(FALSE, "svga.debugInvalidateFill") ? 1 : 0;
}


void
QSVGA3d_Exit(void)
{
   ASSERT(QSVGA_IsGLLocked());
   if (gQSVGA3d.surfaceTableLive) {
      SVGACacheHT_Destroy(&gQSVGA3d.surfaces);
      gQSVGA3d.surfaceTableLive = FALSE;
      gQSVGA3d.surfaceBuckets = 0;
   }
   if (gQSVGA3d.shaderTableLive) {
      SVGACacheHT_Destroy(&gQSVGA3d.shaders);
      gQSVGA3d.shaderTableLive = FALSE;
   }
   if (gQSVGA3d.contextTableLive) {
      SVGACacheHT_Destroy(&gQSVGA3d.contexts);
      gQSVGA3d.contextTableLive = FALSE;
   }
   // Bytecode blocks hang off the shader records and are freed by QSVGA3d_DestroyShader, which
   // also lowers this total, so a value above 0 means a shader was still defined when its table
   // went.
   ASSERT(gQSVGA3d.shaderBytes == 0);
   memset(&gQSVGA3d, 0, sizeof gQSVGA3d);
}


const QSVGA3dState *
QSVGA3d_GetState(void)
{
   return &gQSVGA3d;
}


void
QSVGA3d_SetHooks(const QSVGA3dHooks *hooks)
{
   gHooks = hooks;
}


const QSVGA3dHooks *
QSVGA3d_GetHooks(void)
{
   VERIFY(gHooks != NULL);
   return gHooks;
}


const QSVGADeviceCaps *
QSVGA3d_GetDeviceCaps(void)
{
   ASSERT(gDeviceCaps != NULL);
   return gDeviceCaps;
}


uint32
SVGA3dSurfaceHT_Hash(uint32 sid, uint32 numBuckets)
{
   ASSERT(std::has_single_bit(numBuckets));
   // 3 is odd and the bucket count a power of two, so consecutive sids start in different buckets
   // until the range wraps. Sid 100000 gives 300000, and 300000 & 262143 is start bucket 37856.
   uint32 start = (sid * 3u) & (numBuckets - 1);
   ASSERT(start < numBuckets);
   return start;
}


uint32
SVGA3dContextHT_Hash(uint32 cid, uint32 numBuckets)
{
   ASSERT(numBuckets == QSVGA3D_CONTEXT_BUCKETS);
   return (cid * 3u) & (numBuckets - 1);
}


uint32
SVGA3dShaderHT_Hash(uint32 key, uint32 numBuckets)
{
   ASSERT(numBuckets == QSVGA3D_SHADER_BUCKETS);
   // Shader id 2, cid 3 and type 1 give 64994 + 5 + 393 = 65392, which the mask leaves unchanged.
   // As 32497 is odd, the 65,536 shader ids of one cid and type all get different start buckets.
   uint32 h = (key & 0xFFFFu) * 32497u + (key >> 28) * 5u + ((key >> 16) & 0xFFFu) * 131u;
   return h & (numBuckets - 1);
}


uint32
SVGA3dShaderHT_MakeKey(uint32 shid, uint32 type, uint32 cid)
{
   /*
    * A component wider than its bits would spill into its neighbour and
    * name another context's or type's shader.
    */
   if (shid > QSVGA3D_SHADER_KEY_MAX_SHID || cid > QSVGA3D_SHADER_KEY_MAX_CID ||
       type < QSVGA3D_SHADER_KEY_MIN_TYPE || type > QSVGA3D_SHADER_KEY_MAX_TYPE) {
      return QSVGA3D_NO_KEY;
   }
   // Shader id 2, cid 3 and type 1 pack to 0x10030002. The highest key is 0x2FFFFFFF, so no real
   // key equals QSVGA3D_NO_KEY.
   return shid | (cid << 16) | (type << 28);
}


QSVGASurface *
SVGA3dSurfaceHT_Lookup(uint32 sid)
{
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(gQSVGA3d.surfaceTableLive);
   // Unlike the context and shader lookups, this one needs its table to be live; every Init
   // creates the surface table, with or without legacy 3D.
   auto *surface = static_cast<QSVGASurface *>(SVGACacheHT_Get(
      &gQSVGA3d.surfaces, sid, SVGA3dSurfaceHT_Hash(sid, gQSVGA3d.surfaceBuckets)));
   if (surface != NULL) {
      ASSERT(surface->sid == sid && surface->sid != SVGA3D_INVALID_ID);
   }
   return surface;
}


QSVGA3dContext *
QSVGA3d_LookupContext(uint32 cid)
{
   ASSERT(QSVGA_IsGLLocked());
   if (!gQSVGA3d.contextTableLive) {
      return NULL;
   }
   void *context = SVGACacheHT_Get(&gQSVGA3d.contexts, cid,
                                   SVGA3dContextHT_Hash(cid, gQSVGA3d.contexts.numBuckets));
   ASSERT(context == NULL || RecordKey(context) == cid);
   return static_cast<QSVGA3dContext *>(context);
}


QSVGA3dShader *
QSVGA3d_LookupShaderByKey(uint32 key)
{
   ASSERT(QSVGA_IsGLLocked());
   if (!gQSVGA3d.shaderTableLive) {
      return NULL;
   }
   auto *shader = static_cast<QSVGA3dShader *>(SVGACacheHT_Get(
      &gQSVGA3d.shaders, key, SVGA3dShaderHT_Hash(key, gQSVGA3d.shaders.numBuckets)));
   ASSERT(shader == NULL || shader->key == key);
   return shader;
}


QSVGA3dShader *
QSVGA3d_LookupShader(uint32 shid, uint32 type, uint32 cid)
{
   ASSERT(QSVGA_IsGLLocked());
   return QSVGA3d_LookupShaderByKey(SVGA3dShaderHT_MakeKey(shid, type, cid));
}


Bool
QSVGA3d_CanAddSurface(void)
{
   return gQSVGA3d.surfaceTableLive &&
          gQSVGA3d.surfaces.liveEntries < gQSVGA3d.surfaceMaxEntries;
}


Bool
QSVGA3d_CanAddContext(void)
{
   return gQSVGA3d.contextTableLive &&
          gQSVGA3d.contexts.liveEntries < QSVGA3D_CONTEXT_MAX_ENTRIES;
}


Bool
QSVGA3d_CanAddShader(void)
{
   /* Beyond the used limit a rebuild could not bring the table back under it. */
   return gQSVGA3d.shaderTableLive &&
          gQSVGA3d.shaders.liveEntries < QSVGA3D_SHADER_USED_LIMIT;
}


QSVGASurface *
QSVGA3d_AddSurface(uint32 sid)
{
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(gQSVGA3d.surfaceTableLive);
   return static_cast<QSVGASurface *>(
      AddChecked(&gQSVGA3d.surfaces, sid, SVGA3dSurfaceHT_Hash(sid, gQSVGA3d.surfaceBuckets),
                 gQSVGA3d.surfaceMaxEntries));
}


QSVGA3dContext *
QSVGA3d_AddContext(uint32 cid)
{
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(gQSVGA3d.contextTableLive);
   return static_cast<QSVGA3dContext *>(
      AddChecked(&gQSVGA3d.contexts, cid,
                 SVGA3dContextHT_Hash(cid, gQSVGA3d.contexts.numBuckets),
                 QSVGA3D_CONTEXT_MAX_ENTRIES));
}


QSVGA3dShader *
QSVGA3d_AddShader(uint32 key)
{
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(gQSVGA3d.shaderTableLive);
   return static_cast<QSVGA3dShader *>(
      AddChecked(&gQSVGA3d.shaders, key,
                 SVGA3dShaderHT_Hash(key, gQSVGA3d.shaders.numBuckets),
                 QSVGA3D_SHADER_USED_LIMIT));
}


void
QSVGA3d_RemoveSurface(uint32 sid)
{
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(gQSVGA3d.surfaceTableLive);
   // The bucket keeps a deleted marker until the table is rebuilt, so repeated define and destroy
   // cycles can fill the table even when few surfaces are live.
   RemoveChecked(&gQSVGA3d.surfaces, sid, SVGA3dSurfaceHT_Hash(sid, gQSVGA3d.surfaceBuckets));
}


void
QSVGA3d_RemoveContext(uint32 cid)
{
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(gQSVGA3d.contextTableLive);
   RemoveChecked(&gQSVGA3d.contexts, cid,
                 SVGA3dContextHT_Hash(cid, gQSVGA3d.contexts.numBuckets));
}


void
QSVGA3d_RemoveShader(uint32 key)
{
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(gQSVGA3d.shaderTableLive);
   RemoveChecked(&gQSVGA3d.shaders, key, SVGA3dShaderHT_Hash(key, gQSVGA3d.shaders.numBuckets));
}


void
QSVGA3d_AccountShader(uint32 type, int32 bytes)
{
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(type == QSVGA3D_SHADER_TYPE_VERTEX || type == QSVGA3D_SHADER_TYPE_PIXEL);
   VERIFY(bytes != 0);
   // Added in 64 bits so that the range test sees the true sum: 8,388,000 + 1,000 = 8,389,000 is
   // above 8,388,608 and stops the process before any counter changes.
   int64 total = (int64)gQSVGA3d.shaderBytes + bytes;
   VERIFY(total >= 0 && total <= QSVGA3D_SHADER_MAX_BYTES);
   if (bytes > 0) {
      gQSVGA3d.shadersPerType[type]++;
   } else {
      VERIFY(gQSVGA3d.shadersPerType[type] != 0);
      gQSVGA3d.shadersPerType[type]--;
   }
   gQSVGA3d.shaderBytes = (int32)total;
}


Bool
QSVGA3d_SurfaceTableNeedsRehash(void)
{
   // A rebuild is due once fewer buckets are free than the 131,072 entries allowed: 131,072 used
   // buckets leave 131,072 free and are accepted, 131,073 leave 131,071 and are not.
   const SVGACacheHT *t = &gQSVGA3d.surfaces;
   return gQSVGA3d.surfaceTableLive &&
          t->numBuckets - t->usedBuckets < gQSVGA3d.surfaceMaxEntries;
}


Bool
QSVGA3d_ContextTableNeedsRehash(void)
{
   if (!gQSVGA3d.contextTableLive) {
      return FALSE;
   }
   ASSERT(gQSVGA3d.contexts.numBuckets == QSVGA3D_CONTEXT_BUCKETS);
   // True from 256 used buckets on, half of the 512; deleted markers count as used.
   return gQSVGA3d.contexts.usedBuckets > QSVGA3D_CONTEXT_MAX_ENTRIES - 1;
}


Bool
QSVGA3d_ShaderTableNeedsRehash(void)
{
   // True from 49,150 used buckets on, two short of the limit.
   return gQSVGA3d.shaderTableLive &&
          gQSVGA3d.shaders.usedBuckets + 2 >= QSVGA3D_SHADER_USED_LIMIT;
}


void
QSVGA3d_NoteSurfaceChange(void)
{
   ASSERT(QSVGA_IsGLLocked());
   ASSERT(DXEnabled());
   if (QSVGA3d_SurfaceTableNeedsRehash()) {
      QSVGA_RequestCacheMaintenance();
   }
}


void
QSVGA3d_NoteContextDefined(void)
{
   ASSERT(QSVGA_IsGLLocked());
   if (DXEnabled() && QSVGA3d_ContextTableNeedsRehash()) {
      QSVGA_RequestCacheMaintenance();
   }
}


void
QSVGA3d_NoteShaderDefined(void)
{
   ASSERT(QSVGA_IsGLLocked());
   // The table test applies with or without DX, the byte test with DX only. The latter asks for
   // maintenance above 8,388,608 - 524,288 = 7,864,320 bytes.
   if (QSVGA3d_ShaderTableNeedsRehash() ||
       (DXEnabled() &&
        QSVGA3D_SHADER_MAX_BYTES - gQSVGA3d.shaderBytes < QSVGA3D_SHADER_BYTES_MARGIN)) {
      QSVGA_RequestCacheMaintenance();
   }
}


void
QSVGA_RequestCacheMaintenance(void)
{
   QELSTAT_INC(StQSVGARequestCacheMaintenance);
   ASSERT(QSVGA_IsGLLocked());
   gQSVGA3d.maintenanceRequested = TRUE;
   QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_QSVGA_CheckCaches), FALSE);
}


Bool
QSVGA3d_IsMaintenanceRequested(void)
{
   return gQSVGA3d.maintenanceRequested;
}


void
QSVGA3d_ClearMaintenanceRequest(void)
{
   ASSERT(QSVGA_IsGLLocked());
   // Lowered at the start of the pass rather than its end, so a request raised while it runs is
   // not lost.
   gQSVGA3d.maintenanceRequested = FALSE;
}


void
QSVGA3d_RehashSurfaces(void)
{
   QELSTAT_TIME_SCOPE(StQSVGARehashSurfaces);
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(gQSVGA3d.surfaceTableLive);
   // The rebuild must place the keys with the same hash that the lookups use, or present ids would
   // no longer be found.
   SVGACacheHT_Rehash(&gQSVGA3d.surfaces, SVGA3dSurfaceHT_Hash);
}


void
QSVGA3d_RehashContexts(void)
{
   QELSTAT_TIME_SCOPE(StQSVGARehashContexts);
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(gQSVGA3d.contextTableLive);
   SVGACacheHT_Rehash(&gQSVGA3d.contexts, SVGA3dContextHT_Hash);
}


void
QSVGA3d_RehashShaders(void)
{
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(gQSVGA3d.shaderTableLive);
   SVGACacheHT_Rehash(&gQSVGA3d.shaders, SVGA3dShaderHT_Hash);
}


void
QSVGA3d_UnloadAll(void)
{
   QELSTAT_TIME_SCOPE(StQSVGAUnloadAll);
   ASSERT(QSVGA_IsGLLocked());
   QSVGASurface_UnloadAll();
   // Shaders go before contexts because unloading a shader calls the renderer with the render id
   // of the context that holds it.
   QSVGA3d_UnloadAllShaders();
   QSVGA3d_UnloadAllContexts();
   // The DX caches are walked only when the DX module is initialized. The DX contexts go last,
   // after the views, state objects, shaders and queries.
   if (QSVGADX_IsInitialized()) {
      QSVGADXView_UnloadAllRTViews();
      QSVGADXView_UnloadAllDSViews();
      QSVGADXView_UnloadAllSRViews();
      QSVGADXView_UnloadAllUAViews();
      QSVGADX_UnloadAllElementLayout();
      QSVGADX_UnloadAllBlendState();
      QSVGADX_UnloadAllDepthStencilState();
      QSVGADX_UnloadAllRasterizerState();
      QSVGADX_UnloadAllSamplerState();
      QSVGADX_UnloadAllShaders();
      QSVGADX_UnloadAllStreamOutput();
      QSVGADX_UnloadAllQueries();
      QSVGADX_UnloadAllContexts();
   }
}
