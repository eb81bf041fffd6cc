/*
 * shim3d.cpp --
 *
 *    The shim's global record, its start and stop, and the host shader id
 *    allocator shared by DX shaders, generated programs and the internal
 *    shaders.
 */
#include "hostops/shim/shim3d.h"
#include "hostops/shim/shim3dInt.h"

#include "base/log.h"
#include "base/util.h"
#include "main/qelLocks.h"
#include "main/qelThread.h"
#include "public/qelConfig.h"

#include <cstring>

Shim3DState Shim3DGlobal;

const QELRenderOpsTable *
Shim3D_RenderOps(void)
{
   /* Read inside a renderer switch too: the shim starts and stops in one. */
   VERIFY(qelRenderOpsRegistered);
   return &qelRenderOpsActive;
}


void
Shim3D_Init(const Shim3DBackendOps *ops)
{
   Shim3DState *s = &Shim3DGlobal;
   ASSERT(ops != NULL);
   ASSERT(ops->DefineBlendState != NULL);

   memset(s, 0, sizeof *s);
   s->backendOps = *ops;
   s->vertexRing.sid = SHIM3D_INVALID_ID;
   s->constantRing.sid = SHIM3D_INVALID_ID;
   QELHost_MemProtect(s, 4096, TRUE);
   VERIFY(memcmp(&s->backendOps, ops, sizeof *ops) == 0);

   s->backendOps.GetCaps(&s->caps);

   SVGASlab_Init(&s->shaderIds, 1);
   SVGASlab_AddMemory(&s->shaderIds, 0, SHIM3D_NUM_HOST_SHADERS, 256);

   s->surfaceViewCache = Shim3DSurfaceViews_CreateCache();
   Shim3DBlendStates_CreateCache(&s->blendCache);
   Shim3DContext_InitModule();

   const QELRenderOpsTable *table = Shim3D_RenderOps();
   ASSERT(table->DefineContext == Shim3D_DefineContext);
   s->internalContextId = Shim3D_DefineContext(TRUE);
   ASSERT(s->internalContextId != SHIM3D_INVALID_ID);

   if (QELConfig_Get()->shimWideLines) {
      Shim3DWideLines_Init();
   }
   Shim3DShaders_Init();
   if (s->caps.videoBlitter || QELConfig_Get()->shimEnableVideoBlitter) {
      Shim3DQuadBlit_Init();
   }
   s->running = 1;

   Log("Started Shim3D\n");
   if (s->caps.emitSpirv) {
      Log("Shim3D: Emitting spirv shaders.\n");
   }
}


void
Shim3D_Exit(void)
{
   Shim3DState *s = &Shim3DGlobal;

   if (s->vertexRing.sid != SHIM3D_INVALID_ID) {
      Shim3DQuadBlit_Exit();
   }
   Shim3DShaders_Exit();
   /* Made by the multisample transfers when the video blitter did not make it. */
   if (s->constantRing.sid != SHIM3D_INVALID_ID) {
      SHIM_RingBuffer_Destroy(&s->constantRing);
   }

   ASSERT(s->internalContextId != SHIM3D_INVALID_ID);
   Shim3D_RenderOps()->DestroyContext(s->internalContextId);

   Shim3DContext_ExitModule();
   if (s->wideLinesActive) {
      Shim3DWideLines_Exit();
   }

   Shim3DBlendStates_DestroyCache(&s->blendCache);
   Shim3DSurfaceViews_DestroyCache(s->surfaceViewCache);
   s->surfaceViewCache = NULL;
   SVGASlab_Destroy(&s->shaderIds);

   QELHost_MemProtect(s, 4096, FALSE);
   memset(s, 0, sizeof *s);
   Log("Stopped Shim3D\n");
}


uint32
Shim3DContext_AllocShaderId(void)
{
   uint64 id;
   if (SVGASlab_TryAllocLowest(&Shim3DGlobal.shaderIds, &id)) {
      ASSERT(id <= 0xFFFFFFFFull);
      return (uint32)id;
   }
   /* The guest's shaders hold every id: cached programs give theirs back first. */
   if (Shim3DContext_EvictFFPPrograms() != 0 &&
       SVGASlab_TryAllocLowest(&Shim3DGlobal.shaderIds, &id)) {
      ASSERT(id <= 0xFFFFFFFFull);
      return (uint32)id;
   }
   Warning("Shim3D: all %u host shader ids are in use: the guest's work is refused.\n",
           SHIM3D_NUM_HOST_SHADERS);
   /* The guest-error panic, after the current command on the svga thread. */
   if (!QELThread_IsSVGAThread()) {
      Panic("SVGA Error Panic\n");
   }
   QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_QSVGA_ErrorPanic), FALSE);
   return SHIM3D_INVALID_ID;
}


uint32
Shim3DContext_TryAllocShaderId(void)
{
   uint64 id;
   if (!SVGASlab_TryAllocLowest(&Shim3DGlobal.shaderIds, &id)) {
      Warning("Shim3D: all %u host shader ids are in use.\n", SHIM3D_NUM_HOST_SHADERS);
      return SHIM3D_INVALID_ID;
   }
   ASSERT(id <= 0xFFFFFFFFull);
   return (uint32)id;
}


void
Shim3D_FreeShaderId(uint32 id)
{
   ASSERT(id < SHIM3D_NUM_HOST_SHADERS);
   SVGASlab_Free(&Shim3DGlobal.shaderIds, id);
}
