/*
 * The DX view commands of the replay (see replayDXViewCmds.h).
 */
#include "role/replay/replayDXViewCmds.h"

#include "base/util.h"
#include "main/qelLocks.h"
#include "public/qelStatsInfo.h"
#include "role/replay/replayDXCmds.h"
#include "role/common/replayError.h"
#include "role/replay/replayFifo.h"
#include "role/replay/replaySurfaceCmds.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXContext.h"
#include "role/svga/qsvgaDXView.h"
#include "public/svga3d_commands.h"
#include "public/qelRenderOps.h"

// Carries out the guest's view commands and takes the views through reload and teardown. A define
// handler copies its payload into a local record and passes the definition, with a table of one
// kind's functions, to DefinePath; destroys go through DestroyPath. Both refuse bad input before
// they change anything, and load or destroy inside a QSVGADXLoadScope. After a reload the views
// must be loaded before a context is rebound, because rebinding looks up their render ids from the
// guest ids the context keeps.
QELSTAT_DEFINE_TIMED(StReplayFifoReloadDXViews, "ReplayFifo_ReloadDXViews");
QELSTAT_DEFINE_TIMED(StReplayFifoRebindDXViews, "ReplayFifo_RebindDXViews");
QELSTAT_DEFINE_TIMED(StReplayFifoDestroyDXViews, "ReplayFifo_DestroyDXViews");
QELSTAT_DEFINE_COUNTER(StReplayFifoGetUAView, "ReplayFifo_GetUAView");

namespace {

/* The define payloads: the view id, then the definition as the guest gave it. */
struct DefineRTViewCmd {
   uint32 viewId;
   QSVGADXRTViewDef def;
};
// The struct is filled straight from the payload, so its size must be that of the wire record: 4
// bytes of id and 24 of definition. A field added to the definition would stop the build here.
static_assert(sizeof(DefineRTViewCmd) == 28);

struct DefineSRViewCmd {
   uint32 viewId;
   QSVGADXSRViewDef def;
};
// 4 bytes of id and 28 of definition.
static_assert(sizeof(DefineSRViewCmd) == 32);

/* DX_DEFINE_DEPTHSTENCIL_VIEW(_V2): the flags byte at 28 is read by _V2 only. */
struct DefineDSViewCmd {
   uint32 viewId, sid, format, resourceDimension, mipSlice, firstArraySlice, arraySize;
   uint8 flags;
   uint8 pad[3];
};
// Seven words take 28 bytes, which puts flags at offset 28; the three pad bytes round the record
// up to 32.
static_assert(sizeof(DefineDSViewCmd) == 32);

/* DX_DEFINE_UA_VIEW: the 16-byte description and the pad word after it. */
struct DefineUAViewCmd {
   uint32 viewId, sid, format, resourceDimension;
   uint32 desc[4];
   uint32 pad;
};
// Four words, the 16-byte description and the pad word: 16 + 16 + 4 = 36.
static_assert(sizeof(DefineUAViewCmd) == 36);

/* What the command paths use of a kind. */
template <typename Record, typename Def>
struct ViewOps {
   QSVGADXCacheId cache;
   Record *(*lookup)(uint32 cid, uint32 viewId);
   // Runs before define, on a definition that is not yet in the cache.
   Bool (*validate)(const Def *def, uint32 viewId);
   // Enters the view in the cache; it has no renderer object until load has succeeded.
   Record *(*define)(uint32 cid, uint32 viewId, const Def *def);
   Bool (*load)(Record *view);
   void (*destroy)(Record *view);
};

// The initialisers are positional, so their order must follow the fields of ViewOps. The kind's
// name is pasted into each function name, giving tables such as kRTOps and kDSOps.
#define VIEW_OPS(K, Record, Def)                                               \
   const ViewOps<Record, Def> k##K##Ops = {                                    \
      QSVGADX_CACHE_##K##_VIEW,    QSVGADXView_Lookup##K##View,                \
      QSVGADXView_Validate##K##View, QSVGADXView_Define##K##View,              \
      QSVGADXView_Load##K##View,    QSVGADXView_Destroy##K##View,              \
   };
QSVGADXVIEW_KINDS(VIEW_OPS)
#undef VIEW_OPS

/*
 * The define path: the id must be new, its surface must exist, the
 * definition must pass the kind's rules and the cache must have room, all
 * before anything is entered; then the view is defined and loaded at once.
 * A renderer without room for the view refuses the command, and the view
 * is gone again.
 */
template <typename Record, typename Def>
uint32
DefinePath(const ViewOps<Record, Def> &ops, uint32 cmdId, uint32 cid, uint32 viewId,
           const Def &def)
{
   REFUSE_IF(ops.lookup(SVGA3D_INVALID_ID, viewId) != nullptr, REPLAY, cmdId);
   REFUSE_IF(ReplayFifo_FindSurface(def.sid) == nullptr, REPLAY, cmdId);
   REFUSE_IF(!ops.validate(&def, viewId), REPLAY, cmdId);
   REFUSE_IF(!SVGAObjectCache_HasRoom(QSVGADX_GetCache(ops.cache)), REPLAY, cmdId);
   Record *view = ops.define(cid, viewId, &def);
   // The id is new and the cache has room at this point, so a null here is a broken rule of the
   // replay and not a guest error.
   VERIFY(view != nullptr);
   QSVGADXLoadScope scope;
   if (!ops.load(view)) {
      // The view must go before the refusal returns. If it stayed in the cache, its id would count
      // as taken and a later define of the same id would be refused.
      ops.destroy(view);
      REFUSE_IF(TRUE, REPLAY, cmdId);
   }
   return REPLAYFIFO_CMD_DONE;
}

// The destroy path for all kinds. The lookup also finds orphaned views, so the guest can still
// destroy a view whose surface has gone; only an id without any view is refused.
template <typename Record, typename Def>
uint32
DestroyPath(const ViewOps<Record, Def> &ops, uint32 cmdId, const void *payload, uint32 bytes)
{
   uint32 viewId = SVGA3D_INVALID_ID;
   REFUSE_IF(!ReplayFifo_ReadPayload(payload, bytes, &viewId), REPLAY, cmdId);
   Record *view = ops.lookup(SVGA3D_INVALID_ID, viewId);
   REFUSE_IF(view == nullptr, REPLAY, cmdId);
   QSVGADXLoadScope scope;
   ops.destroy(view);
   return REPLAYFIFO_CMD_DONE;
}

// Serves both depth-stencil define commands, which share one 32-byte record. The fields are copied
// one by one into a zeroed definition, so that the flags can be filtered by command.
uint32
ReplayFifo_DefineDSView(uint32 cmdId, const void *payload, uint32 bytes)
{
   DefineDSViewCmd cmd;
   REFUSE_IF(!ReplayFifo_ReadPayload(payload, bytes, &cmd), REPLAY, cmdId);
   QSVGADXDSViewDef def = {};
   def.sid = cmd.sid;
   def.format = cmd.format;
   def.resourceDimension = cmd.resourceDimension;
   def.mipSlice = cmd.mipSlice;
   def.firstArraySlice = cmd.firstArraySlice;
   def.arraySize = cmd.arraySize;
   // The first form does not define this byte, so whatever the guest left there is dropped and not
   // validated as flags.
   def.flags = cmdId == SVGA_3D_CMD_DX_DEFINE_DEPTHSTENCIL_VIEW_V2 ? cmd.flags : 0;
   return DefinePath(kDSOps, cmdId, SVGA3D_INVALID_ID, cmd.viewId, def);
}

template <typename Record>
Record *
Found(Record *view)
{
   // Checks the promise made to callers of the finders: a view that is not orphaned has a renderer
   // object.
   ASSERT(view == nullptr || QSVGADXVIEW_IS_ORPHANED(view) ||
          view->renderId != QELRENDEROPS_INVALID_ID);
   return view;
}

/* A view a context binds, for its render-side slot; missing and orphaned bind nothing. */
template <typename Record>
uint32
BoundViewRenderId(uint32 viewId, Record *(*lookup)(uint32, uint32))
{
   Record *view = lookup(SVGA3D_INVALID_ID, viewId);
   // An orphaned view is still in the cache, so it is turned into a missing one here, before its
   // render id can reach a slot.
   if (view != nullptr && QSVGADXVIEW_IS_ORPHANED(view)) {
      view = nullptr;
   }
   view = ReplayFifo_BoundObject(viewId, view);
   return view != nullptr ? view->renderId : QELRENDEROPS_INVALID_ID;
}

} // namespace


uint32
ReplayFifo_CmdDXDefineShaderResourceView(const void *payload, uint32 bytes)
{
   DefineSRViewCmd cmd;
   REFUSE_IF(!ReplayFifo_ReadPayload(payload, bytes, &cmd), REPLAY,
             SVGA_3D_CMD_DX_DEFINE_SHADERRESOURCE_VIEW);
   // The guest's definition is passed on as it came. Shader-resource and depth-stencil views are
   // defined with no context id, while render-target and UA views get the global DX context's.
   return DefinePath(kSROps, SVGA_3D_CMD_DX_DEFINE_SHADERRESOURCE_VIEW, SVGA3D_INVALID_ID,
                     cmd.viewId, cmd.def);
}


uint32
ReplayFifo_CmdDXDestroyShaderResourceView(const void *payload, uint32 bytes)
{
   return DestroyPath(kSROps, SVGA_3D_CMD_DX_DESTROY_SHADERRESOURCE_VIEW, payload, bytes);
}


uint32
ReplayFifo_CmdDXDefineRenderTargetView(const void *payload, uint32 bytes)
{
   DefineRTViewCmd cmd;
   REFUSE_IF(!ReplayFifo_ReadPayload(payload, bytes, &cmd), REPLAY,
             SVGA_3D_CMD_DX_DEFINE_RENDERTARGET_VIEW);
   return DefinePath(kRTOps, SVGA_3D_CMD_DX_DEFINE_RENDERTARGET_VIEW,
                     ReplayFifo_GetGlobalDXContextId(), cmd.viewId, cmd.def);
}


uint32
ReplayFifo_CmdDXDestroyRenderTargetView(const void *payload, uint32 bytes)
{
   return DestroyPath(kRTOps, SVGA_3D_CMD_DX_DESTROY_RENDERTARGET_VIEW, payload, bytes);
}


uint32
ReplayFifo_CmdDXDefineDepthStencilView(const void *payload, uint32 bytes)
{
   return ReplayFifo_DefineDSView(SVGA_3D_CMD_DX_DEFINE_DEPTHSTENCIL_VIEW, payload, bytes);
}


uint32
ReplayFifo_CmdDXDefineDepthStencilView_v2(const void *payload, uint32 bytes)
{
   return ReplayFifo_DefineDSView(SVGA_3D_CMD_DX_DEFINE_DEPTHSTENCIL_VIEW_V2, payload, bytes);
}


uint32
ReplayFifo_CmdDXDestroyDepthStencilView(const void *payload, uint32 bytes)
{
   return DestroyPath(kDSOps, SVGA_3D_CMD_DX_DESTROY_DEPTHSTENCIL_VIEW, payload, bytes);
}


uint32
ReplayFifo_CmdDXDefineUAView(const void *payload, uint32 bytes)
{
   DefineUAViewCmd cmd;
   REFUSE_IF(!ReplayFifo_ReadPayload(payload, bytes, &cmd), REPLAY,
             SVGA_3D_CMD_DX_DEFINE_UA_VIEW);
   QSVGADXUAViewDef def = {};
   def.sid = cmd.sid;
   def.format = cmd.format;
   def.resourceDimension = cmd.resourceDimension;
   memcpy(def.desc, cmd.desc, sizeof def.desc);
   // The pad word is carried over too, so the validation sees the whole definition as the guest
   // sent it.
   def.pad = cmd.pad;
   return DefinePath(kUAOps, SVGA_3D_CMD_DX_DEFINE_UA_VIEW, ReplayFifo_GetGlobalDXContextId(),
                     cmd.viewId, def);
}


uint32
ReplayFifo_CmdDXDestroyUAView(const void *payload, uint32 bytes)
{
   return DestroyPath(kUAOps, SVGA_3D_CMD_DX_DESTROY_UA_VIEW, payload, bytes);
}


/* ---- Finders ---------------------------------------------------------------- */

#define FIND_VIEW(K, Record, Def)                                              \
   Record *ReplayFifo_Find##K##View(uint32 viewId)                             \
   {                                                                           \
      return Found(QSVGADXView_Lookup##K##View(SVGA3D_INVALID_ID, viewId));                \
   }
// Makes one finder for each view kind. They return orphaned views as well, so a caller that needs
// the renderer object must test for that first.
QSVGADXVIEW_KINDS(FIND_VIEW)
#undef FIND_VIEW


QSVGADXUAView *
ReplayFifo_GetUAView(uint32 cmdId, uint32 viewId)
{
   QELSTAT_INC(StReplayFifoGetUAView);
   // Unlike the finders, this goes through the current DX context, and a null result is reported
   // under the caller's command id.
   QSVGADXUAView *view = QSVGADXView_GetUAView(QSVGADX_GetCurrentContext(), viewId);
   if (view == nullptr) {
      REPORT(REPLAY, cmdId);
      return nullptr;
   }
   // Callers may use the render id without a test of their own.
   VERIFY(view->renderId != QELRENDEROPS_INVALID_ID);
   return view;
}


/* ---- Reload and teardown ------------------------------------------------------ */

void
ReplayFifo_ReloadDXViews(void)
{
   QELSTAT_TIME_SCOPE(StReplayFifoReloadDXViews);
   ASSERT(QELGL_IsLocked());
   ASSERT(QSVGADX_IsBulkUnload());
   // Loads the views only. The contexts' slots keep their old render ids until
   // ReplayFifo_RebindDXViews has run for them.
   QSVGADXView_LoadAllRTViews();
   QSVGADXView_LoadAllSRViews();
   QSVGADXView_LoadAllDSViews();
   QSVGADXView_LoadAllUAViews();
}


// Rewrites every view slot of a context from the guest ids kept beside it. The guest ids
// themselves are not changed, so a slot whose view is missing or orphaned becomes empty on the
// render side only.
void
ReplayFifo_RebindDXViews(QSVGADXContext *context)
{
   QELSTAT_TIME_SCOPE(StReplayFifoRebindDXViews);
   // Stage types count from 1 and index the bindings directly, so the loop runs up to and
   // including QEL3DDX_NUM_STAGES.
   for (uint32 type = 1; type <= QEL3DDX_NUM_STAGES; type++) {
      for (uint32 slot = 0; slot < QSVGADX_NUM_SR_VIEWS; slot++) {
         QSVGADX_SetShaderResource(
            context, type, slot,
            BoundViewRenderId(context->bindings[type].srViewId[slot], QSVGADXView_LookupSRView));
      }
   }
   context->state.depthStencilView =
      BoundViewRenderId(context->depthStencilViewId, QSVGADXView_LookupDSView);
   for (uint32 i = 0; i < QEL3DDX_NUM_RENDER_TARGETS; i++) {
      context->state.renderTargetViews[i] =
         BoundViewRenderId(context->renderTargetViewId[i], QSVGADXView_LookupRTView);
   }
   // One flag covers the depth-stencil view and the render targets written above. The count is set
   // to the full number of slots, so that emptied slots at the end are passed on too and not only
   // the bound ones.
   context->dirty.flags |= QEL3DDX_DIRTY_RENDER_TARGETS;
   context->dirty.renderTargetCount = QEL3DDX_NUM_RENDER_TARGETS;
   for (uint32 i = 0; i < QSVGADX_NUM_UA_VIEWS; i++) {
      context->state.uaViews[i] = BoundViewRenderId(context->uaViewId[i], QSVGADXView_LookupUAView);
   }
   context->dirty.flags |= QEL3DDX_DIRTY_UAVIEWS;
   // The full count again, for the same reason as with the render targets.
   context->dirty.uaViewCount = QSVGADX_NUM_UA_VIEWS;
}


void
ReplayFifo_DestroyDXViews(void)
{
   QELSTAT_TIME_SCOPE(StReplayFifoDestroyDXViews);
   ASSERT(QELGL_IsLocked());
   ASSERT(QSVGADX_IsBulkUnload());
   // Works on whole caches under the GL lock and inside a bulk unload, which the asserts above
   // require, and so opens no load scope of its own as DestroyPath does.
   QSVGADXView_DestroyAllUAViews();
   QSVGADXView_DestroyAllRTViews();
   QSVGADXView_DestroyAllDSViews();
   QSVGADXView_DestroyAllSRViews();
}
