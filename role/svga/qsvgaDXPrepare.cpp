/*
 * qsvgaDXPrepare.cpp --
 *
 *    The preparation of a DX context before a draw or dispatch (see
 *    qsvgaDXPrepare.h).
 */
#include "role/svga/qsvgaDXPrepare.h"

#include "public/qelStatsInfo.h"

#include "base/util.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_surface.h"
#include "public/svga3d_util.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXContext.h"
#include "role/svga/qsvgaDXQuery.h"
#include "role/svga/qsvgaDXShader.h"
#include "role/svga/qsvgaDXState.h"
#include "role/svga/qsvgaDXView.h"
#include "role/svga/qsvgaSurface.h"
#include "public/svga3d_commands.h"
#include "public/qelRenderOps.h"

#include <algorithm>

namespace {

/* The steps of the second phase: views, outputs, compute views. */
constexpr uint32 kPhase2Bits = QSVGADX_VALID_RT_VIEW | QSVGADX_VALID_DS_VIEW |
                               QSVGADX_VALID_MULTISAMPLE_RT | QSVGADX_VALID_SR_VIEW |
                               QSVGADX_VALID_UA_VIEW | QSVGADX_VALID_STREAM_OUT |
                               QSVGADX_VALID_CS_UA_VIEW;
// Bits 1 to 5, 12 and 17. SVGA_PrepareDXContext uses this mask to split the work between the
// phases, so a step moved to the other phase must change it too.
static_assert(kPhase2Bits == 0x2103E);

/* Steps 6 to 14 all skipped when every one of these was valid at entry. */
constexpr uint32 kStateBits = QSVGADX_VALID_BLEND_STATE | QSVGADX_VALID_DEPTH_STENCIL |
                              QSVGADX_VALID_RASTERIZER_STATE | QSVGADX_VALID_SAMPLER_STATE |
                              QSVGADX_VALID_QUERY_ACTIVE | QSVGADX_VALID_QUERY_PREDICATE |
                              QSVGADX_VALID_TOPOLOGY | QSVGADX_VALID_CS_SHADER;
// Only a shortcut around the two query steps in PreparePhase1; each step still tests its own bit.
constexpr uint32 kQueryBits = QSVGADX_VALID_QUERY_ACTIVE | QSVGADX_VALID_QUERY_PREDICATE;

/*
 * The render-id rule for a bound object found present: the state names
 * its render-side object. A state that names another one (the guest
 * destroyed the object and defined its id again) or none is given the
 * object's, marked dirty. An object without a render side (the renderer
 * had no room for it) fails the step.
 */
Bool
SyncRenderId(QSVGADXContext *c, uint32 *stateId, uint32 renderId, uint32 dirtyFlag)
{
   // Checked before anything is written, so a failed step leaves the state's old id in place.
   RULE(renderId != QELRENDEROPS_INVALID_ID, DRIVER);
   if (*stateId != renderId) {
      *stateId = renderId;
      // The mark is set only on a real change, so preparing the same object twice does not ask for
      // it to be sent again.
      c->dirty.flags |= dirtyFlag;
   }
   return TRUE;
}

/* A bound surface of the input assembler or the constant buffers, loaded. */
QSVGASurface *
BoundSurface(uint32 sid, uint64 bindFlag)
{
   // A missing surface is left for the caller to report. A present surface without the bind flag
   // breaks an invariant instead, as VERIFY shows.
   QSVGASurface *s = QSVGASurface_Find(sid);
   if (s == nullptr) {
      return nullptr;
   }
   VERIFY((s->flags & bindFlag) != 0);
   QSVGASurface_Load(s);
   return s;
}

/* ---- Phase 1 -------------------------------------------------------------- */

Bool
PrepareElementLayout(QSVGADXContext *c)
{
   QEL3dDXContextState &st = c->state;
   // Having no layout bound is allowed here, unlike the state objects below, but then the render
   // side must have none either.
   if (c->elementLayoutId != SVGA3D_INVALID_ID) {
      QSVGADXElementLayout *layout = QSVGADX_LookupElementLayout(SVGA3D_INVALID_ID,
                                                                 c->elementLayoutId);
      if (layout == nullptr) {
         // Both ids are cleared before the step fails. A later preparation then takes the branch
         // without a layout, whose check needs the state's id to be invalid as well.
         c->elementLayoutId = SVGA3D_INVALID_ID;
         st.elementLayout = SVGA3D_INVALID_ID;
         c->dirty.flags |= QEL3DDX_DIRTY_INPUT_LAYOUT;
         RULE(FALSE, DRIVER);
      }
      if (!SyncRenderId(c, &st.elementLayout, layout->renderId, QEL3DDX_DIRTY_INPUT_LAYOUT)) {
         return FALSE;
      }
   } else {
      VERIFY(st.elementLayout == SVGA3D_INVALID_ID);
   }
   for (uint32 slot = 0; slot < QEL3DDX_NUM_VERTEX_BUFFERS; slot++) {
      if (c->vertexBufferSid[slot] == SVGA3D_INVALID_ID) {
         continue;
      }
      QSVGASurface *s = BoundSurface(c->vertexBufferSid[slot], SVGA3D_SURFACE_BIND_VERTEX_BUFFER);
      RULE(s != nullptr, DRIVER);
      // This step does not write the buffer ids. Whatever gives a surface a new render id must
      // already have updated the state, as QSVGADX_RebindSurface does; a mismatch here means that
      // an update was missed.
      VERIFY(st.vertexBuffers[slot].sid == s->renderId);
   }
   if (c->indexBufferSid != SVGA3D_INVALID_ID) {
      QSVGASurface *s = BoundSurface(c->indexBufferSid, SVGA3D_SURFACE_BIND_INDEX_BUFFER);
      RULE(s != nullptr, DRIVER);
      VERIFY(st.indexBuffer.sid == s->renderId);
   }
   // bytesPerIndex is derived from the format and stored beside it, so the two must be changed
   // together.
   VERIFY(st.indexBuffer.bytesPerIndex == SVGA3dSurface_BytesPerIndex(st.indexBuffer.format));
   return TRUE;
}


// Visits only the slots marked in the rebind masks and gives each bound buffer its surface's
// current render id. With cbRebindStages 0x4 and cbRebindSlots[2] 0x5, it looks at slots 0 and 2
// of type 2. Offsets and sizes are not touched.
Bool
PrepareShaderConstants(QSVGADXContext *c)
{
   VERIFY(c->renderId != QELRENDEROPS_INVALID_ID);
   for (uint32 type = 1; type <= QEL3DDX_NUM_STAGES; type++) {
      if ((c->cbRebindStages & (1u << type)) == 0) {
         continue;
      }
      for (uint32 slot = 0; slot < QSVGADX_NUM_CB_SLOTS; slot++) {
         const uint32 bit = 1u << slot;
         if ((c->cbRebindSlots[type] & bit) == 0) {
            continue;
         }
         const uint32 sid = c->bindings[type].cbSurfaceId[slot];
         if (sid != SVGA3D_INVALID_ID) {
            QSVGASurface *s = BoundSurface(sid, SVGA3D_SURFACE_BIND_CONSTANT_BUFFER);
            RULE(s != nullptr, DRIVER);
            QSVGADX_SetConstantBufferSurface(c, type, slot, s->renderId);
         }
         // Cleared only after the slot succeeded. If a surface is missing, this slot and the later
         // ones stay marked, and the next preparation resumes there.
         c->cbRebindSlots[type] &= ~bit;
      }
      c->cbRebindStages &= ~(1u << type);
   }
   c->cbRebindStages = 0;
   return TRUE;
}


/*
 * A bound state object: one must be bound; a missing one is unbound (guest
 * id and state) and fails the step.
 */
template <typename Record>
Bool
PrepareStateObject(QSVGADXContext *c, uint32 *guestId, uint32 *stateId, uint32 dirtyFlag,
                   Record *(*lookup)(uint32, uint32))
{
   // An unbound object fails before the lookup, so a draw needs a blend, a depth-stencil and a
   // rasterizer state to be set.
   RULE(*guestId != SVGA3D_INVALID_ID, DRIVER);
   Record *r = lookup(SVGA3D_INVALID_ID, *guestId);
   if (r == nullptr) {
      *guestId = SVGA3D_INVALID_ID;
      *stateId = SVGA3D_INVALID_ID;
      c->dirty.flags |= dirtyFlag;
      RULE(FALSE, DRIVER);
   }
   return SyncRenderId(c, stateId, r->renderId, dirtyFlag);
}


// Walks every sampler slot of every stage; empty slots are skipped and may stay empty. The first
// missing sampler is unbound on both sides and ends the step, so further missing ones surface in
// later preparations.
Bool
PrepareSamplers(QSVGADXContext *c)
{
   for (uint32 type = 1; type <= QEL3DDX_NUM_STAGES; type++) {
      const uint32 stage = type - 1;
      for (uint32 slot = 0; slot < QSVGADX_NUM_SAMPLERS; slot++) {
         uint32 &id = c->bindings[type].samplerId[slot];
         if (id == SVGA3D_INVALID_ID) {
            continue;
         }
         uint32 *stateId = &c->state.stages[stage].samplers[slot];
         QSVGADXSamplerState *sampler = QSVGADX_LookupSamplerState(SVGA3D_INVALID_ID, id);
         // SyncRenderId sets only the general flag. The old id is kept so that the slot and stage
         // masks can be marked too, whether the id was replaced or removed.
         const uint32 before = *stateId;
         Bool synced = FALSE;
         if (sampler == nullptr) {
            id = SVGA3D_INVALID_ID;
            *stateId = SVGA3D_INVALID_ID;
         } else {
            synced = SyncRenderId(c, stateId, sampler->renderId, QEL3DDX_DIRTY_SAMPLERS);
         }
         if (*stateId != before) {
            c->dirty.stages[stage].samplerMask |= (uint16)(1u << slot);
            c->dirty.flags |= QEL3DDX_DIRTY_SAMPLERS;
            c->dirty.samplerStages |= (uint8)(1u << stage);
         }
         // Reported only after the marks above are set, so the removal of the sampler is recorded
         // even though the step fails.
         RULE(sampler != nullptr, DRIVER);
         if (!synced) {
            return FALSE;
         }
      }
   }
   return TRUE;
}


// A check only: it changes no binding. Every active query must still exist, belong to this context
// and have a render side.
Bool
PrepareQueriesActive(QSVGADXContext *c)
{
   for (uint32 id : c->activeQueryId) {
      if (id == SVGA3D_INVALID_ID) {
         continue;
      }
      const QSVGADXQuery *q = QSVGADX_FetchQuery(c, id);
      RULE(q != nullptr, DRIVER);
      VERIFY(q->dxCid == c->cid && q->renderId != QELRENDEROPS_INVALID_ID);
   }
   return TRUE;
}


// With no predicate set, the render side must have none either. Otherwise the query must be of a
// predicate kind, and its render id is synced like that of any other bound object.
Bool
PrepareQueryPredicate(QSVGADXContext *c)
{
   VERIFY(c->renderId != QELRENDEROPS_INVALID_ID);
   if (c->predicateQueryId == SVGA3D_INVALID_ID) {
      VERIFY(c->state.predication.queryId == SVGA3D_INVALID_ID);
      return TRUE;
   }
   const QSVGADXQuery *q = QSVGADX_FetchQuery(c, c->predicateQueryId);
   RULE(q != nullptr, DRIVER);
   if (!QSVGADX_IsPredicateQuery(q)) {
      return FALSE;
   }
   VERIFY(q->dxCid == c->cid);
   return SyncRenderId(c, &c->state.predication.queryId, q->renderId,
                       QEL3DDX_DIRTY_PREDICATION);
}


// Topology 0 means that none was set and fails the step. The upper limit depends on the SM5
// capability: values up to 42 with it, up to 10 without.
Bool
PrepareTopology(QSVGADXContext *c)
{
   RULE(c->state.topology != 0, DRIVER);
   VERIFY(c->state.topology < (QSVGADX_HasSM5Cap() ? 43u : 11u));
   return TRUE;
}

/* ---- Phase 2 -------------------------------------------------------------- */

/*
 * A bound view, loaded (its surface may have come back since), or NULL
 * after a guest error: the view is missing or lost its surface.
 */
template <typename Record>
Record *
BoundView(uint32 id, Record *(*lookup)(uint32, uint32), Bool (*load)(Record *))
{
   // The result is never a view without a render id. On NULL the caller clears its own binding,
   // since only the caller knows the slot and its dirty marks.
   Record *v = lookup(SVGA3D_INVALID_ID, id);
   if (v == nullptr) {
      REPORT(DRIVER);
      return nullptr;
   }
   // Held until the function returns, so it covers the load and the check after it.
   QSVGADXLoadScope scope;
   if (!load(v)) {
      return nullptr;
   }
   VERIFY(v->renderId != QELRENDEROPS_INVALID_ID);
   return v;
}

// For the surface of a view that has just been loaded, so its absence is a broken invariant and
// not a guest error.
QSVGASurface *
ViewSurface(uint32 sid)
{
   QSVGASurface *s = QSVGASurface_Find(sid);
   VERIFY(s != nullptr);
   return s;
}

/* The images a view of mip mip over slices [first, first + count) writes. */
void
NoteViewWrites(uint32 sid, uint32 dimension, uint32 mip, uint32 first, uint32 count)
{
   QSVGASurface *s = ViewSurface(sid);
   // A buffer has a single image, so the range arguments are ignored.
   if (dimension == QSVGADX_DIM_BUFFER) {
      QSVGASurface_NoteImageWrite(s, 0, 0);
      return;
   }
   // For a volume, first and count do not select array slices, so the write is noted once, on
   // slice 0 of the mip.
   if (dimension == QSVGADX_DIM_TEXTURE3D) {
      first = 0;
      count = 1;
   }
   // The range is cut off at the end of the array: first 2 and count 3 on a surface of 4 slices
   // note slices 2 and 3.
   for (uint32 slice = first; slice < first + count && slice < s->arraySize; slice++) {
      QSVGASurface_NoteImageWrite(s, slice, mip);
   }
}

// Loads each bound target, syncs its id and notes that the draw will write to it. A view that
// cannot be used is unbound and ends the step at that slot.
Bool
PrepareRTViews(QSVGADXContext *c)
{
   for (uint32 slot = 0; slot < QEL3DDX_NUM_RENDER_TARGETS; slot++) {
      uint32 &id = c->renderTargetViewId[slot];
      if (id == SVGA3D_INVALID_ID) {
         continue;
      }
      QSVGADXRTView *v = BoundView(id, QSVGADXView_LookupRTView, QSVGADXView_LoadRTView);
      if (v == nullptr) {
         id = SVGA3D_INVALID_ID;
         c->state.renderTargetViews[slot] = QELRENDEROPS_INVALID_ID;
         c->dirty.flags |= QEL3DDX_DIRTY_RENDER_TARGETS;
         // The count is one past the highest changed slot and only grows here: with 1 recorded, a
         // failure in slot 3 makes it 4.
         c->dirty.renderTargetCount = (uint8)std::max<uint32>(c->dirty.renderTargetCount, slot + 1);
         return FALSE;
      }
      if (!SyncRenderId(c, &c->state.renderTargetViews[slot], v->renderId,
                        QEL3DDX_DIRTY_RENDER_TARGETS)) {
         return FALSE;
      }
      if (c->state.renderTargetViews[slot] != QELRENDEROPS_INVALID_ID) {
         // Raised for every bound slot, even if its id did not change; the flag that asks for an
         // update is set only by a change.
         c->dirty.renderTargetCount = (uint8)std::max<uint32>(c->dirty.renderTargetCount, slot + 1);
      }
      NoteViewWrites(v->sid, v->resourceDimension, v->desc[0], v->desc[1], v->desc[2]);
      // Render targets and graphics UA views share one range of output slots. With
      // uaViewStartIndex 2, a target in slot 2 or above overlaps the views; this is reported but
      // does not fail the step.
      if (c->state.uaViewStartIndex != SVGA3D_INVALID_ID && slot >= c->state.uaViewStartIndex) {
         REPORT(DRIVER); /* reported only */
      }
   }
   return TRUE;
}


// Having no depth-stencil view is fine. The view shares its dirty flag with the render targets, so
// a change here marks both as one output set.
Bool
PrepareDSView(QSVGADXContext *c)
{
   ASSERT(QSVGA_IsGLLocked());
   if (c->depthStencilViewId == SVGA3D_INVALID_ID) {
      return TRUE;
   }
   QSVGADXDSView *v =
      BoundView(c->depthStencilViewId, QSVGADXView_LookupDSView, QSVGADXView_LoadDSView);
   if (v == nullptr) {
      c->depthStencilViewId = SVGA3D_INVALID_ID;
      c->state.depthStencilView = SVGA3D_INVALID_ID;
      c->dirty.flags |= QEL3DDX_DIRTY_RENDER_TARGETS;
      return FALSE;
   }
   if (!SyncRenderId(c, &c->state.depthStencilView, v->renderId, QEL3DDX_DIRTY_RENDER_TARGETS)) {
      return FALSE;
   }
   NoteViewWrites(v->sid, v->resourceDimension, v->mipSlice, v->firstArraySlice, v->arraySize);
   return TRUE;
}


/* Every bound output has surfaces of one sample count. */
Bool
PrepareMultisampleRT(QSVGADXContext *c)
{
   // 0 stands for no surface seen yet, so the first output sets the count and the next ones must
   // match it: 4 and 4 pass, 4 and 1 fail.
   uint32 samples = 0;
   auto agree = [&samples](uint32 sid) {
      const uint32 n = QSVGASurface_GetSampleCount(ViewSurface(sid));
      const bool same = samples == 0 || samples == n;
      samples = n;
      return same;
   };
   for (uint32 id : c->renderTargetViewId) {
      if (id != SVGA3D_INVALID_ID) {
         const QSVGADXRTView *v = QSVGADXView_LookupRTView(SVGA3D_INVALID_ID, id);
         // The lookup may not fail here, because the render-target step runs earlier in the pass
         // and has unbound or refused every missing view. The same holds for the depth-stencil
         // view below.
         VERIFY(v != nullptr);
         RULE(agree(v->sid), DRIVER);
      }
   }
   if (c->depthStencilViewId != SVGA3D_INVALID_ID) {
      const QSVGADXDSView *v = QSVGADXView_LookupDSView(SVGA3D_INVALID_ID, c->depthStencilViewId);
      VERIFY(v != nullptr);
      RULE(agree(v->sid), DRIVER);
   }
   return TRUE;
}


// Covers all stages, compute included, as draws and dispatches share this one valid bit. Unlike
// the output views, these are only read, so no image writes are noted.
Bool
PrepareSRViews(QSVGADXContext *c)
{
   for (uint32 type = 1; type <= QEL3DDX_NUM_STAGES; type++) {
      uint32 *ids = c->bindings[type].srViewId;
      for (uint32 slot = 0; slot < QSVGADX_NUM_SR_VIEWS; slot++) {
         if (ids[slot] == SVGA3D_INVALID_ID) {
            continue;
         }
         QSVGADXSRView *v = BoundView(ids[slot], QSVGADXView_LookupSRView, QSVGADXView_LoadSRView);
         if (v == nullptr) {
            ids[slot] = SVGA3D_INVALID_ID;
            QSVGADX_SetShaderResource(c, type, slot, SVGA3D_INVALID_ID);
            return FALSE;
         }
         // Called only for its check that the view's surface exists.
         ViewSurface(v->sid);
         // QSVGADX_SetShaderResource marks the slot dirty each time, so it is called only for a
         // changed id.
         if (c->state.stages[type - 1].shaderResources[slot] != v->renderId) {
            QSVGADX_SetShaderResource(c, type, slot, v->renderId);
         }
      }
   }
   return TRUE;
}


/* The graphics (splice TRUE) or compute UA views. */
Bool
PrepareUAViews(QSVGADXContext *c, uint32 *ids, uint32 *renderIds, uint32 dirtyFlag,
               uint8 *dirtyCount, Bool splice)
{
   // Without the SM5 capability there are no such views to prepare, and the step counts as done.
   if (!QSVGADX_HasSM5Cap()) {
      return TRUE;
   }
   for (uint32 slot = 0; slot < QSVGADX_NUM_UA_VIEWS; slot++) {
      if (ids[slot] == SVGA3D_INVALID_ID) {
         continue;
      }
      QSVGADXUAView *v = BoundView(ids[slot], QSVGADXView_LookupUAView, QSVGADXView_LoadUAView);
      if (v == nullptr) {
         ids[slot] = SVGA3D_INVALID_ID;
         renderIds[slot] = QELRENDEROPS_INVALID_ID;
         c->dirty.flags |= dirtyFlag;
         *dirtyCount = (uint8)std::max<uint32>(*dirtyCount, slot + 1);
         return FALSE;
      }
      // SyncRenderId hides whether it changed the id. The old value is kept so that dirtyCount
      // grows only for slots that did change.
      const uint32 before = renderIds[slot];
      if (!SyncRenderId(c, &renderIds[slot], v->renderId, dirtyFlag)) {
         return FALSE;
      }
      if (renderIds[slot] != before) {
         *dirtyCount = (uint8)std::max<uint32>(*dirtyCount, slot + 1);
      }
      const uint32 count = v->resourceDimension == QSVGADX_DIM_TEXTURE3D ? 1 : v->desc[2];
      NoteViewWrites(v->sid, v->resourceDimension, v->desc[0], v->desc[1], count);
      const uint32 start = c->state.uaViewStartIndex;
      // Graphics views sit in the output slots from uaViewStartIndex on, so slot 2 with start 5
      // lands in slot 7, which must lie below QSVGADX_NUM_UA_VIEWS. Compute views have no such
      // start, hence the splice flag.
      if (splice && (start == SVGA3D_INVALID_ID || slot + start > QSVGADX_NUM_UA_VIEWS - 1)) {
         REPORT(DRIVER); /* reported only */
      }
   }
   return TRUE;
}


// Without a stream-output object the targets are not looked at. With one, each bound target is
// loaded and its render id copied into the state.
Bool
PrepareStreamOut(QSVGADXContext *c)
{
   if (c->streamOutputId == SVGA3D_INVALID_ID) {
      return TRUE;
   }
   const QSVGADXStreamOutput *so = QSVGADX_LookupStreamOutput(SVGA3D_INVALID_ID, c->streamOutputId);
   // The binding is cleared first and the error raised just below, so the next preparation finds
   // nothing bound and passes.
   if (so == nullptr) {
      c->streamOutputId = SVGA3D_INVALID_ID;
      c->state.streamOutput = SVGA3D_INVALID_ID;
      c->dirty.flags |= QEL3DDX_DIRTY_STREAM_OUTPUT;
   }
   RULE(so != nullptr, DRIVER);
   if (!SyncRenderId(c, &c->state.streamOutput, so->renderId, QEL3DDX_DIRTY_STREAM_OUTPUT)) {
      return FALSE;
   }
   QSVGASurface *targets[QEL3DDX_NUM_SO_TARGETS] = {};
   for (uint32 i = 0; i < QEL3DDX_NUM_SO_TARGETS; i++) {
      if (c->soTargetSid[i] == SVGA3D_INVALID_ID) {
         continue;
      }
      targets[i] = BoundSurface(c->soTargetSid[i], SVGA3D_SURFACE_BIND_STREAM_OUTPUT);
      if (targets[i] == nullptr) {
         c->soTargetSid[i] = SVGA3D_INVALID_ID;
         c->state.soTargets[i] = SVGA3D_INVALID_ID;
      }
      // Set before the check, so that a target removed a few lines up is also marked as a change.
      c->dirty.flags |= QEL3DDX_DIRTY_STREAM_OUTPUT;
      RULE(targets[i] != nullptr, DRIVER);
      c->state.soTargets[i] = targets[i]->renderId;
   }
   // Writes are noted only after all targets passed; a step that fails halfway notes none.
   for (QSVGASurface *s : targets) {
      if (s != nullptr) {
         QSVGASurface_NoteImageWrite(s, 0, 0);
      }
   }
   return TRUE;
}


/* One timed statistic per preparation step, in the order of their bits. */
#define PREPARE_STAT(bit, name) \
   QELSTAT_ENTRY(PrepareDX, __builtin_ctz(QSVGADX_VALID_##bit), "SVGA_PrepareDX_" name)
// The bit number is the index: the context step is entry 0 and the compute-shader step entry 18,
// 19 in all. A new valid bit needs its entry here and must extend QSVGADX_VALID_ALL.
QELSTAT_DEFINE_TIMED_ARRAY(PrepareDX, __builtin_popcount(QSVGADX_VALID_ALL),
   PREPARE_STAT(CONTEXT, "Context"),
   PREPARE_STAT(RT_VIEW, "RtView"),
   PREPARE_STAT(DS_VIEW, "DsView"),
   PREPARE_STAT(MULTISAMPLE_RT, "MultisampleRt"),
   PREPARE_STAT(SR_VIEW, "SrView"),
   PREPARE_STAT(UA_VIEW, "UaView"),
   PREPARE_STAT(ELEMENT_LAYOUT, "ElementLayout"),
   PREPARE_STAT(BLEND_STATE, "BlendState"),
   PREPARE_STAT(DEPTH_STENCIL, "DepthStencil"),
   PREPARE_STAT(RASTERIZER_STATE, "RasterizerState"),
   PREPARE_STAT(SAMPLER_STATE, "SamplerState"),
   PREPARE_STAT(SHADER, "Shader"),
   PREPARE_STAT(STREAM_OUT, "StreamOut"),
   PREPARE_STAT(QUERY_ACTIVE, "QueryActive"),
   PREPARE_STAT(QUERY_PREDICATE, "QueryPredicate"),
   PREPARE_STAT(SHADER_CONSTANTS, "ShaderConstants"),
   PREPARE_STAT(TOPOLOGY, "Topology"),
   PREPARE_STAT(CS_UA_VIEW, "CsUaView"),
   PREPARE_STAT(CS_SHADER, "CsShader"));
#undef PREPARE_STAT
// Expects a mask with one bit set and turns it into the index of that step's statistic.
#define PREPARE_TIME(bit) QELSTAT_TIME_SCOPE_AT(PrepareDX, __builtin_ctz(bit))

/* One step: runs when its bit is to do, sets the bit when it succeeds. */
#define STEP(bit, call)                                                        \
   do {                                                                        \
      if (todo & (bit)) {                                                      \
         ASSERT((c->validBits & (bit)) == 0);                                  \
         PREPARE_TIME(bit);                                                    \
         if (!(call)) {                                                        \
            return FALSE;                                                      \
         }                                                                     \
         c->validBits |= (bit);                                                \
      }                                                                        \
   } while (0)


// Runs the steps that are to do in a fixed order and stops at the first failure. Steps already
// finished keep their valid bits and are not repeated next time. The context comes first because
// later steps need its render id.
Bool
PreparePhase1(QSVGADXContext *c, uint32 todo)
{
   if (todo & QSVGADX_VALID_CONTEXT) {
      PREPARE_TIME(QSVGADX_VALID_CONTEXT);
      if (!QSVGADX_LoadContext(c)) {
         return FALSE;
      }
      VERIFY(c->renderId != QELRENDEROPS_INVALID_ID && (c->validBits & QSVGADX_VALID_CONTEXT) != 0);
   } else {
      VERIFY(c->renderId != QELRENDEROPS_INVALID_ID);
   }
   STEP(QSVGADX_VALID_ELEMENT_LAYOUT, PrepareElementLayout(c));
   STEP(QSVGADX_VALID_SHADER_CONSTANTS, PrepareShaderConstants(c));
   // Not a STEP: the valid bit is not set here, so QSVGADX_PrepareShaders has to set it. The check
   // after phase 1 in SVGA_PrepareDXContext relies on that, and the same goes for the compute
   // shader below.
   if (todo & QSVGADX_VALID_SHADER) {
      PREPARE_TIME(QSVGADX_VALID_SHADER);
      if (!QSVGADX_PrepareShaders(c, QSVGADX_VALID_SHADER)) {
         return FALSE;
      }
   }
   // A shortcut for the common case in which only shaders, constants or buffers changed. A new
   // step placed below must have its bit in kStateBits, or it can be skipped while still to do.
   if ((todo & kStateBits) == 0) {
      return TRUE;
   }
   STEP(QSVGADX_VALID_BLEND_STATE,
        PrepareStateObject(c, &c->blendStateId, &c->state.blendState.id,
                           QEL3DDX_DIRTY_BLEND_STATE, QSVGADX_LookupBlendState));
   STEP(QSVGADX_VALID_DEPTH_STENCIL,
        PrepareStateObject(c, &c->depthStencilStateId, &c->state.depthStencilState.id,
                           QEL3DDX_DIRTY_DEPTHSTENCIL_STATE, QSVGADX_LookupDepthStencilState));
   STEP(QSVGADX_VALID_RASTERIZER_STATE,
        PrepareStateObject(c, &c->rasterizerStateId, &c->state.rasterizerState,
                           QEL3DDX_DIRTY_RASTERIZER_STATE, QSVGADX_LookupRasterizerState));
   STEP(QSVGADX_VALID_SAMPLER_STATE, PrepareSamplers(c));
   if (todo & QSVGADX_VALID_CS_SHADER) {
      PREPARE_TIME(QSVGADX_VALID_CS_SHADER);
      if (!QSVGADX_PrepareShaders(c, QSVGADX_VALID_CS_SHADER)) {
         return FALSE;
      }
   }
   if (todo & kQueryBits) {
      STEP(QSVGADX_VALID_QUERY_ACTIVE, PrepareQueriesActive(c));
      STEP(QSVGADX_VALID_QUERY_PREDICATE, PrepareQueryPredicate(c));
   }
   STEP(QSVGADX_VALID_TOPOLOGY, PrepareTopology(c));
   return TRUE;
}


// The two output-view steps must come before the multisample step, which looks up the views they
// have verified.
Bool
PreparePhase2Pass(QSVGADXContext *c, uint32 todo)
{
   STEP(QSVGADX_VALID_RT_VIEW, PrepareRTViews(c));
   STEP(QSVGADX_VALID_DS_VIEW, PrepareDSView(c));
   STEP(QSVGADX_VALID_MULTISAMPLE_RT, PrepareMultisampleRT(c));
   STEP(QSVGADX_VALID_SR_VIEW, PrepareSRViews(c));
   STEP(QSVGADX_VALID_UA_VIEW, PrepareUAViews(c, c->uaViewId, c->state.uaViews,
                                              QEL3DDX_DIRTY_UAVIEWS, &c->dirty.uaViewCount,
                                              TRUE));
   STEP(QSVGADX_VALID_CS_UA_VIEW, PrepareUAViews(c, c->csUaViewId, c->state.csUAViews,
                                                 QEL3DDX_DIRTY_CS_UAVIEWS,
                                                 &c->dirty.csUAViewCount, FALSE));
   STEP(QSVGADX_VALID_STREAM_OUT, PrepareStreamOut(c));
   return TRUE;
}

#undef STEP

} // namespace


QELSTAT_DEFINE_TIMED(PrepareDXContext, "SVGA_PrepareDXContext");

// Brings the parts named by mask up to date before a draw or dispatch; the context itself is
// always included. Returns at once if all bits are valid. FALSE means that a step failed and the
// caller must not draw; the work done so far is kept. Phase 1 handles the context, buffers,
// shaders and state objects, phase 2 the views and stream output.
Bool
SVGA_PrepareDXContext(QSVGADXContext *c, uint32 mask)
{
   ASSERT(QSVGA_IsGLLocked());
   QELSTAT_TIME_SCOPE(PrepareDXContext);
   const uint32 want = mask | QSVGADX_VALID_CONTEXT;
   if ((c->validBits & want) == want) {
      VERIFY(c->renderId != QELRENDEROPS_INVALID_ID);
      return TRUE;
   }
   const uint32 todo = want & ~c->validBits;
   if (!PreparePhase1(c, todo)) {
      return FALSE;
   }
   // Phase 1 must have finished all its bits, and none of its steps may have cleared one again, as
   // it is not repeated.
   VERIFY((want & ~kPhase2Bits & ~c->validBits) == 0);

   // The work is computed again from validBits for each pass. If a step of the first pass clears
   // the bit of one that ran before it, the second pass redoes that step; if nothing was cleared,
   // it does nothing. A bit still missing after the second pass trips the check below.
   for (uint32 pass = 0; pass < 2; pass++) {
      if (!PreparePhase2Pass(c, want & kPhase2Bits & ~c->validBits)) {
         // A failed step never sets its bit, so at least one wanted bit must still be missing
         // here.
         ASSERT((c->validBits & want & kPhase2Bits) != (want & kPhase2Bits));
         return FALSE;
      }
   }
   VERIFY((c->validBits & want) == want);
   return TRUE;
}
