/*
 * qsvgaDXPrepare.cpp --
 *
 *    The preparation of a DX context before a draw or dispatch (see
 *    qsvgaDXPrepare.h).
 */
#include "role/svga/qsvgaDXPrepare.h"

#include "base/util.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_surface.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXContext.h"
#include "role/svga/qsvgaDXShader.h"
#include "role/svga/qsvgaDXState.h"
#include "role/svga/qsvgaSurface.h"

namespace {

constexpr uint32 kNone = 0xFFFFFFFFu;

/* The steps of the second phase: views, outputs, compute views. */
constexpr uint32 kPhase2Bits = QSVGADX_VALID_RT_VIEW | QSVGADX_VALID_DS_VIEW |
                               QSVGADX_VALID_MULTISAMPLE_RT | QSVGADX_VALID_SR_VIEW |
                               QSVGADX_VALID_UA_VIEW | QSVGADX_VALID_STREAM_OUT |
                               QSVGADX_VALID_CS_UA_VIEW;
static_assert(kPhase2Bits == 0x2103E);

/* Steps 6 to 14 all skipped when every one of these was valid at entry. */
constexpr uint32 kStateBits = QSVGADX_VALID_BLEND_STATE | QSVGADX_VALID_DEPTH_STENCIL |
                              QSVGADX_VALID_RASTERIZER_STATE | QSVGADX_VALID_SAMPLER_STATE |
                              QSVGADX_VALID_QUERY_ACTIVE | QSVGADX_VALID_QUERY_PREDICATE |
                              QSVGADX_VALID_TOPOLOGY | QSVGADX_VALID_CS_SHADER;
constexpr uint32 kQueryBits = QSVGADX_VALID_QUERY_ACTIVE | QSVGADX_VALID_QUERY_PREDICATE;

/* A guest error of a step: reported here, the step fails. */
#define PREPARE_GUEST_RULE(ok) QSVGADX_GUEST_RULE(ok)

/*
 * The render-id rule for a bound object found present: the state names
 * its render-side object. A state that names another one (the guest
 * destroyed the object and defined its id again) or none is given the
 * object's, marked dirty.
 */
void
SyncRenderId(QSVGADXContext *c, uint32 *stateId, uint32 renderId, uint32 dirtyFlag)
{
   VERIFY(renderId != kNone);
   if (*stateId != renderId) {
      *stateId = renderId;
      c->dirty.flags |= dirtyFlag;
   }
}

/* A bound surface of the input assembler or the constant buffers, loaded. */
QSVGASurface *
BoundSurface(uint32 sid, uint64 bindFlag)
{
   QSVGASurface *s = QSVGASurface_Find(sid);
   if (s == nullptr) {
      return nullptr;
   }
   VERIFY((s->flags & bindFlag) != 0);
   QSVGASurface_Load(s);
   return s;
}

uint32
BytesPerIndex(uint32 format)
{
   switch (format) {
   case SVGA3D_R32_UINT:
      return 4;
   case SVGA3D_R16_UINT:
      return 2;
   case SVGA3D_R8_UINT:
      return 1;
   default:
      return 0;
   }
}

/* ---- Phase 1 -------------------------------------------------------------- */

Bool
PrepareElementLayout(QSVGADXContext *c)
{
   QEL3dDXContextState &st = c->state;
   if (c->elementLayoutId != kNone) {
      QSVGADXElementLayout *layout = QSVGADX_LookupElementLayout(kNone, c->elementLayoutId);
      if (layout == nullptr) {
         c->elementLayoutId = kNone;
         st.elementLayout = kNone;
         c->dirty.flags |= QEL3DDX_DIRTY_INPUT_LAYOUT;
         PREPARE_GUEST_RULE(FALSE);
      }
      SyncRenderId(c, &st.elementLayout, layout->renderId, QEL3DDX_DIRTY_INPUT_LAYOUT);
   } else {
      VERIFY(st.elementLayout == kNone);
   }
   for (uint32 slot = 0; slot < QEL3DDX_NUM_VERTEX_BUFFERS; slot++) {
      if (c->vertexBufferSid[slot] == kNone) {
         continue;
      }
      QSVGASurface *s = BoundSurface(c->vertexBufferSid[slot], SVGA3D_SURFACE_BIND_VERTEX_BUFFER);
      PREPARE_GUEST_RULE(s != nullptr);
      VERIFY(st.vertexBuffers[slot].sid == s->renderId);
   }
   if (c->indexBufferSid != kNone) {
      QSVGASurface *s = BoundSurface(c->indexBufferSid, SVGA3D_SURFACE_BIND_INDEX_BUFFER);
      PREPARE_GUEST_RULE(s != nullptr);
      VERIFY(st.indexBuffer.sid == s->renderId);
   }
   VERIFY(st.indexBuffer.bytesPerIndex == BytesPerIndex(st.indexBuffer.format));
   return TRUE;
}


Bool
PrepareShaderConstants(QSVGADXContext *c)
{
   VERIFY(c->renderId != kNone);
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
         if (sid != kNone) {
            QSVGASurface *s = BoundSurface(sid, SVGA3D_SURFACE_BIND_CONSTANT_BUFFER);
            PREPARE_GUEST_RULE(s != nullptr);
            QSVGADX_SetConstantBufferSurface(c, type, slot, s->renderId);
         }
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
   PREPARE_GUEST_RULE(*guestId != kNone);
   Record *r = lookup(kNone, *guestId);
   if (r == nullptr) {
      *guestId = kNone;
      *stateId = kNone;
      c->dirty.flags |= dirtyFlag;
      PREPARE_GUEST_RULE(FALSE);
   }
   SyncRenderId(c, stateId, r->renderId, dirtyFlag);
   return TRUE;
}


Bool
PrepareSamplers(QSVGADXContext *c)
{
   for (uint32 type = 1; type <= QEL3DDX_NUM_STAGES; type++) {
      const uint32 stage = type - 1;
      for (uint32 slot = 0; slot < QSVGADX_NUM_SAMPLERS; slot++) {
         uint32 &id = c->bindings[type].samplerId[slot];
         if (id == kNone) {
            continue;
         }
         uint32 *stateId = &c->state.stages[stage].samplers[slot];
         QSVGADXSamplerState *sampler = QSVGADX_LookupSamplerState(kNone, id);
         const uint32 before = *stateId;
         if (sampler == nullptr) {
            id = kNone;
            *stateId = kNone;
         } else {
            SyncRenderId(c, stateId, sampler->renderId, QEL3DDX_DIRTY_SAMPLERS);
         }
         if (*stateId != before) {
            c->dirty.stages[stage].samplerMask |= (uint16)(1u << slot);
            c->dirty.flags |= QEL3DDX_DIRTY_SAMPLERS;
            c->dirty.samplerStages |= (uint8)(1u << stage);
         }
         PREPARE_GUEST_RULE(sampler != nullptr);
      }
   }
   return TRUE;
}


Bool
PrepareQueriesActive(QSVGADXContext *c)
{
   for (uint32 id : c->activeQueryId) {
      /* Queries are begun on a context by the query commands. */
      VERIFY(id == kNone);
   }
   return TRUE;
}


Bool
PrepareQueryPredicate(QSVGADXContext *c)
{
   VERIFY(c->renderId != kNone);
   VERIFY(c->predicateQueryId == kNone);
   VERIFY(c->state.predication.queryId == kNone);
   return TRUE;
}


Bool
PrepareTopology(QSVGADXContext *c)
{
   PREPARE_GUEST_RULE(c->state.topology != 0);
   VERIFY(c->state.topology < (QSVGADX_HasSM5Cap() ? 43u : 11u));
   return TRUE;
}

/* ---- Phase 2 -------------------------------------------------------------- */

/* Views are bound by the view commands; none is bound before them. */
Bool
PrepareNoViews(const uint32 *ids, uint32 count)
{
   for (uint32 i = 0; i < count; i++) {
      VERIFY(ids[i] == kNone);
   }
   return TRUE;
}


Bool
PrepareSRViews(QSVGADXContext *c)
{
   for (uint32 type = 1; type <= QEL3DDX_NUM_STAGES; type++) {
      PrepareNoViews(c->bindings[type].srViewId, QSVGADX_NUM_SR_VIEWS);
   }
   return TRUE;
}


Bool
PrepareStreamOut(QSVGADXContext *c)
{
   VERIFY(c->streamOutputId == kNone);
   return PrepareNoViews(c->soTargetSid, QEL3DDX_NUM_SO_TARGETS);
}


/* One step: runs when its bit is to do, sets the bit when it succeeds. */
#define STEP(bit, call)                                                        \
   do {                                                                        \
      if (todo & (bit)) {                                                      \
         ASSERT((c->validBits & (bit)) == 0);                                  \
         if (!(call)) {                                                        \
            return FALSE;                                                      \
         }                                                                     \
         c->validBits |= (bit);                                                \
      }                                                                        \
   } while (0)


Bool
PreparePhase1(QSVGADXContext *c, uint32 todo)
{
   if (todo & QSVGADX_VALID_CONTEXT) {
      QSVGADX_LoadContext(c);
      VERIFY(c->renderId != kNone && (c->validBits & QSVGADX_VALID_CONTEXT) != 0);
   } else {
      VERIFY(c->renderId != kNone);
   }
   STEP(QSVGADX_VALID_ELEMENT_LAYOUT, PrepareElementLayout(c));
   STEP(QSVGADX_VALID_SHADER_CONSTANTS, PrepareShaderConstants(c));
   if (todo & QSVGADX_VALID_SHADER) {
      if (!QSVGADX_PrepareShaders(c, QSVGADX_VALID_SHADER)) {
         return FALSE;
      }
   }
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


Bool
PreparePhase2Pass(QSVGADXContext *c, uint32 todo)
{
   STEP(QSVGADX_VALID_RT_VIEW, PrepareNoViews(c->renderTargetViewId, QEL3DDX_NUM_RENDER_TARGETS));
   STEP(QSVGADX_VALID_DS_VIEW, PrepareNoViews(&c->depthStencilViewId, 1));
   STEP(QSVGADX_VALID_MULTISAMPLE_RT, TRUE);
   STEP(QSVGADX_VALID_SR_VIEW, PrepareSRViews(c));
   STEP(QSVGADX_VALID_UA_VIEW, PrepareNoViews(c->uaViewId, QSVGADX_NUM_UA_VIEWS));
   STEP(QSVGADX_VALID_CS_UA_VIEW, PrepareNoViews(c->csUaViewId, QSVGADX_NUM_UA_VIEWS));
   STEP(QSVGADX_VALID_STREAM_OUT, PrepareStreamOut(c));
   return TRUE;
}

#undef STEP

} // namespace


Bool
SVGA_PrepareDXContext(QSVGADXContext *c, uint32 mask)
{
   ASSERT(QSVGA_IsGLLocked());
   const uint32 want = mask | QSVGADX_VALID_CONTEXT;
   if ((c->validBits & want) == want) {
      VERIFY(c->renderId != kNone);
      return TRUE;
   }
   const uint32 todo = want & ~c->validBits;
   if (!PreparePhase1(c, todo)) {
      return FALSE;
   }
   VERIFY((want & ~kPhase2Bits & ~c->validBits) == 0);

   for (uint32 pass = 0; pass < 2; pass++) {
      if (!PreparePhase2Pass(c, want & kPhase2Bits & ~c->validBits)) {
         ASSERT((c->validBits & want & kPhase2Bits) != (want & kPhase2Bits));
         return FALSE;
      }
   }
   VERIFY((c->validBits & want) == want);
   return TRUE;
}
