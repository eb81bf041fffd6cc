/*
 * qsvgaDXState.cpp --
 *
 *    DX state objects (see qsvgaDXState.h).
 */
#include "role/svga/qsvgaDXState.h"

#include "base/util.h"
#include "public/qelStatsInfo.h"
#include "public/svga3d_caps.h"
#include "public/svga3d_usecaps.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXContext.h"
#include "public/svga3d_commands.h"
#include "public/qelRenderOps.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Checks the guest's definitions of DX pipeline state objects, keeps each as a record in the cache
// of its kind and gives it a renderer object while it is loaded. The life cycle is written once as
// templates; a Kind specialization supplies the cache, the copy from the definition, the renderer
// calls and the context bits to clear. A define leaves the record without a render id, a load
// creates the renderer object from the record alone, an unload destroys it, and a destroy unloads
// before it removes the record. The macro at the end turns the templates into the public
// functions.
constexpr uint32 kMaxId = 0xFFFFu;
constexpr uint32 kMaxFormat = 153;

const QSVGADeviceCaps *
Caps(void)
{
   return QSVGA3d_GetDeviceCaps();
}

// Reads the renderer's own caps, a different table from the selectedCaps and useCaps that other
// checks consult.
uint32
DevCap(uint32 index)
{
   return SVGA3dDevCaps_GetCap(&Caps()->rendererCaps, index);
}

bool
InRange(uint32 v, uint32 lo, uint32 hi)
{
   return v >= lo && v <= hi;
}

/* What differs between the kinds: cache, render-side pair, fill and the bits of an unload. */
template <typename Record, typename Def>
struct Kind;

template <>
struct Kind<QSVGADXElementLayout, QSVGADXElementLayoutDef> {
   static constexpr QSVGADXCacheId kCache = QSVGADX_CACHE_ELEMENT_LAYOUT;
   static constexpr uint32 kBits = QSVGADX_VALID_ELEMENT_LAYOUT;
   // An unload clears this kind's bit in the current context only; kinds with false here clear
   // theirs in all contexts.
   static constexpr bool kCurrentOnly = true;
   static void Fill(QSVGADXElementLayout *r, const QSVGADXElementLayoutDef *d)
   {
      r->numElements = d->numElements;
      // Copies only the used elements; the rest stay zero from the clearing in Define. The count
      // is bounded by QSVGADX_ValidateElementLayout, which the public define runs first.
      memcpy(r->elements, d->elements, d->numElements * sizeof d->elements[0]);
   }
   static uint32 Create(const QSVGADXElementLayout *r)
   {
      return QELRenderOps_GetTable()->DXDefineElementLayout(r->elements, r->numElements);
   }
   static void Destroy(uint32 id) { QELRenderOps_GetTable()->DXDestroyElementLayout(id); }
};

template <>
struct Kind<QSVGADXDepthStencilState, QSVGADXDepthStencilDef> {
   static constexpr QSVGADXCacheId kCache = QSVGADX_CACHE_DEPTH_STENCIL;
   static constexpr uint32 kBits = QSVGADX_VALID_DEPTH_STENCIL;
   static constexpr bool kCurrentOnly = false;
   static void Fill(QSVGADXDepthStencilState *r, const QSVGADXDepthStencilDef *d)
   {
      r->depthEnable = d->depthEnable;
      r->depthWriteMask = d->depthWriteMask;
      r->depthFunc = d->depthFunc;
      r->stencilEnable = d->stencilEnable;
      r->frontEnable = d->frontEnable;
      r->backEnable = d->backEnable;
      r->stencilReadMask = d->stencilReadMask;
      r->stencilWriteMask = d->stencilWriteMask;
      r->frontStencilFailOp = d->frontStencilFailOp;
      r->frontStencilDepthFailOp = d->frontStencilDepthFailOp;
      r->frontStencilPassOp = d->frontStencilPassOp;
      r->frontStencilFunc = d->frontStencilFunc;
      r->backStencilFailOp = d->backStencilFailOp;
      r->backStencilDepthFailOp = d->backStencilDepthFailOp;
      r->backStencilPassOp = d->backStencilPassOp;
      r->backStencilFunc = d->backStencilFunc;
   }
   static uint32 Create(const QSVGADXDepthStencilState *r)
   {
      // The arguments are plain numbers passed by position, so two swapped ones could compile
      // unnoticed; keep their order in step with the renderer table's signature.
      return QELRenderOps_GetTable()->DXDefineDepthStencilState(
         r->depthEnable, r->depthWriteMask, r->depthFunc, r->stencilEnable, r->frontEnable,
         r->backEnable, r->stencilReadMask, r->stencilWriteMask, r->frontStencilFailOp,
         r->frontStencilDepthFailOp, r->frontStencilPassOp, r->frontStencilFunc,
         r->backStencilFailOp, r->backStencilDepthFailOp, r->backStencilPassOp,
         r->backStencilFunc);
   }
   static void Destroy(uint32 id) { QELRenderOps_GetTable()->DXDestroyDepthStencilState(id); }
};

template <>
struct Kind<QSVGADXBlendState, QSVGADXBlendDef> {
   static constexpr QSVGADXCacheId kCache = QSVGADX_CACHE_BLEND_STATE;
   static constexpr uint32 kBits = QSVGADX_VALID_BLEND_STATE;
   static constexpr bool kCurrentOnly = false;
   static void Fill(QSVGADXBlendState *r, const QSVGADXBlendDef *d)
   {
      r->alphaToCoverageEnable = d->alphaToCoverageEnable;
      r->independentBlendEnable = d->independentBlendEnable;
      // All targets are kept, also when independentBlendEnable is 0, and Create hands all 8 to the
      // renderer along with that flag.
      memcpy(r->targets, d->targets, sizeof r->targets);
   }
   static uint32 Create(const QSVGADXBlendState *r)
   {
      return QELRenderOps_GetTable()->DXDefineBlendState(r->alphaToCoverageEnable,
                                                         r->independentBlendEnable,
                                       r->targets, 8);
   }
   static void Destroy(uint32 id) { QELRenderOps_GetTable()->DXDestroyBlendState(id); }
};

template <>
struct Kind<QSVGADXRasterizerState, QSVGADXRasterizerDef> {
   static constexpr QSVGADXCacheId kCache = QSVGADX_CACHE_RASTERIZER;
   static constexpr uint32 kBits = QSVGADX_VALID_RASTERIZER_STATE;
   static constexpr bool kCurrentOnly = false;
   static void Fill(QSVGADXRasterizerState *r, const QSVGADXRasterizerDef *d)
   {
      r->fillMode = d->fillMode;
      r->cullMode = d->cullMode;
      r->frontCounterClockwise = d->frontCounterClockwise;
      r->provokingVertexLast = d->provokingVertexLast;
      r->depthBias = d->depthBias;
      r->depthBiasClamp = d->depthBiasClamp;
      r->slopeScaledDepthBias = d->slopeScaledDepthBias;
      r->depthClipEnable = d->depthClipEnable;
      r->scissorEnable = d->scissorEnable;
      r->multisampleEnable = d->multisampleEnable;
      r->antialiasedLineEnable = d->antialiasedLineEnable;
      r->lineWidth = d->lineWidth;
      r->lineStippleEnable = d->lineStippleEnable;
      r->lineStippleFactor = d->lineStippleFactor;
      r->lineStipplePattern = d->lineStipplePattern;
      r->forcedSampleCount = d->forcedSampleCount;
   }
   static uint32 Create(const QSVGADXRasterizerState *r)
   {
      // The record keeps the guest's choice, but a renderer without the cap is given 0:
      // provokingVertexLast 1 with cap 0 goes out as 0. The validation merely reports that case.
      uint32 provokingLast = 0;
      if (DevCap(SVGA3D_DEVCAP_DX_PROVOKING_VERTEX) != 0) {
         VERIFY(SVGA3dDevCaps_GetCap(&Caps()->selectedCaps, SVGA3D_DEVCAP_DX_PROVOKING_VERTEX));
         provokingLast = r->provokingVertexLast;
      }
      return QELRenderOps_GetTable()->DXDefineRasterizerState(
         r->fillMode, r->cullMode, r->frontCounterClockwise, provokingLast, r->depthBias,
         r->depthBiasClamp, r->slopeScaledDepthBias, r->depthClipEnable, r->scissorEnable,
         r->multisampleEnable, r->antialiasedLineEnable, r->lineWidth, r->lineStippleEnable,
         r->lineStippleFactor, r->lineStipplePattern, r->forcedSampleCount);
   }
   static void Destroy(uint32 id) { QELRenderOps_GetTable()->DXDestroyRasterizerState(id); }
};

template <>
struct Kind<QSVGADXSamplerState, QSVGADXSamplerDef> {
   static constexpr QSVGADXCacheId kCache = QSVGADX_CACHE_SAMPLER;
   static constexpr uint32 kBits = QSVGADX_VALID_SAMPLER_STATE;
   static constexpr bool kCurrentOnly = false;
   static void Fill(QSVGADXSamplerState *r, const QSVGADXSamplerDef *d)
   {
      r->filter = d->filter;
      r->addressU = d->addressU;
      r->addressV = d->addressV;
      r->addressW = d->addressW;
      r->mipLODBias = d->mipLODBias;
      r->maxAnisotropy = d->maxAnisotropy;
      r->comparisonFunc = d->comparisonFunc;
      memcpy(r->borderColor, d->borderColor, sizeof r->borderColor);
      r->minLOD = d->minLOD;
      r->maxLOD = d->maxLOD;
   }
   static uint32 Create(const QSVGADXSamplerState *r)
   {
      return QELRenderOps_GetTable()->DXDefineSamplerState(r->filter, r->addressU, r->addressV,
                                                           r->addressW,
                                         r->mipLODBias, r->maxAnisotropy, r->comparisonFunc,
                                         r->borderColor, r->minLOD, r->maxLOD);
   }
   static void Destroy(uint32 id) { QELRenderOps_GetTable()->DXDestroySamplerState(id); }
};

template <>
struct Kind<QSVGADXStreamOutput, QSVGADXStreamOutputDef> {
   static constexpr QSVGADXCacheId kCache = QSVGADX_CACHE_STREAM_OUT;
   static constexpr uint32 kBits = QSVGADX_VALID_STREAM_OUT;
   static constexpr bool kCurrentOnly = true;
   static void Fill(QSVGADXStreamOutput *r, const QSVGADXStreamOutputDef *d)
   {
      r->numEntries = d->numEntries;
      r->numStrides = d->numStrides;
      r->rasterizedStream = d->rasterizedStream;
      // Unused strides and entries stay zero from Define, and a numStrides of 0 copies nothing.
      // The definition's extended flag is not kept, as it matters to the validation only.
      memcpy(r->strides, d->strides, d->numStrides * sizeof d->strides[0]);
      memcpy(r->entries, d->entries, d->numEntries * sizeof d->entries[0]);
   }
   static uint32 Create(const QSVGADXStreamOutput *r)
   {
      return QELRenderOps_GetTable()->DXDefineStreamOutput(r->numEntries, r->numStrides,
                                                           r->rasterizedStream,
                                         r->strides, r->entries);
   }
   static void Destroy(uint32 id) { QELRenderOps_GetTable()->DXDestroyStreamOutput(id); }
};

// Load and unload both call this before they look at the render id, so a call at a time when loads
// are not allowed is caught even if it would change nothing.
void
CheckRenderSideChange(void)
{
   VERIFY(QSVGA3d_GetState()->dxEnabled);
   VERIFY(QSVGADX_IsLoadAllowed());
}

template <typename Record, typename Def>
SVGAObjectCache *
CacheOf(void)
{
   return QSVGADX_GetCache(Kind<Record, Def>::kCache);
}

// NULL covers an unknown id, an id above kMaxId and a cache that is not initialized, so a caller
// may pass a guest's id unchecked. The record repeats its cache id in both key and id.
template <typename Record, typename Def>
Record *
Lookup(uint32 id)
{
   VERIFY(QSVGA3d_GetState()->dxEnabled);
   if (!QSVGADX_IsInitialized() || id > kMaxId) {
      return nullptr;
   }
   auto *r = (Record *)SVGAObjectCache_Lookup(CacheOf<Record, Def>(), id);
   ASSERT(r == nullptr || (r->key == id && r->id == id));
   return r;
}

// Unlike the shader define, this has no NULL answer: the cid must be all ones, the id free and in
// range, and the cache must have room. A breach counts as an internal error, so a caller acting
// for the guest has to test these conditions first.
template <typename Record, typename Def>
Record *
Define(uint32 cid, uint32 id, const Def *def)
{
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(QSVGA3d_GetState()->dxEnabled);
   VERIFY(cid == SVGA3D_INVALID_ID && id <= kMaxId);
   SVGAObjectCache *cache = CacheOf<Record, Def>();
   Record *existing = Lookup<Record, Def>(id);
   VERIFY(existing == nullptr && SVGAObjectCache_HasRoom(cache));
   auto *r = (Record *)SVGAObjectCache_Add(cache, id);
   // The clearing matters because Fill may write only the used part of an array. The render id is
   // set afterwards, since 0 is not the mark for a record that is not loaded.
   memset(r, 0, sizeof *r);
   r->key = id;
   r->id = id;
   r->renderId = QELRENDEROPS_INVALID_ID;
   Kind<Record, Def>::Fill(r, def);
   SVGAObjectCache_NoteDefine(cache);
   return r;
}

/* A renderer whose table of the kind is full answers all ones: a guest error. */
template <typename Record, typename Def>
Bool
Load(Record *r)
{
   ASSERT(QSVGA_IsGLLocked());
   CheckRenderSideChange();
   // Loading a loaded record succeeds and creates nothing. After a refusal the render id still
   // says not loaded, so the load can be tried again.
   if (r->renderId == QELRENDEROPS_INVALID_ID) {
      uint32 renderId = Kind<Record, Def>::Create(r);
      RULE(renderId != QELRENDEROPS_INVALID_ID, DRIVER);
      r->renderId = renderId;
   }
   return TRUE;
}

template <typename Record, typename Def>
void
Unload(Record *r)
{
   ASSERT(QSVGA_IsGLLocked());
   CheckRenderSideChange();
   if (r->renderId == QELRENDEROPS_INVALID_ID) {
      return;
   }
   Kind<Record, Def>::Destroy(r->renderId);
   // Without this reset a second unload would destroy the same render id again, and a later load
   // would take the record for loaded.
   r->renderId = QELRENDEROPS_INVALID_ID;
   // Contexts must not go on treating state built from the destroyed object as valid. kCurrentOnly
   // decides how far that reaches: the current context for element layouts and stream outputs, all
   // contexts for the other kinds.
   if (Kind<Record, Def>::kCurrentOnly) {
      QSVGADX_ClearCurContextValidBits(Kind<Record, Def>::kBits);
   } else {
      QSVGADX_ClearAllContextsValidBits(Kind<Record, Def>::kBits);
   }
}

template <typename Record, typename Def>
void
Destroy(Record *r)
{
   // Read now because the record must not be touched after its removal. The unload has to precede
   // the removal too, or the render id would be lost with the record and the renderer object would
   // leak.
   uint32 id = r->key;
   Unload<Record, Def>(r);
   SVGAObjectCache_Remove(CacheOf<Record, Def>(), id);
}

// Takes a snapshot of the keys, so that a caller may remove records while it goes through them,
// which is not possible during the table walk itself. The result is empty while the DX state is
// not initialized, and so the load-all and destroy-all loops need no test of their own.
template <typename Record, typename Def>
std::vector<uint32>
Ids(void)
{
   std::vector<uint32> ids;
   if (!QSVGADX_IsInitialized()) {
      return ids;
   }
   const SVGACacheHT *table = &CacheOf<Record, Def>()->table;
   SVGACacheHTIter it;
   SVGACacheHT_IterBegin(&it, table);
   while (SVGACacheHT_IterHasNext(&it, table)) {
      ids.push_back(((Record *)SVGACacheHT_IterNext(&it, table))->key);
   }
   return ids;
}

} // namespace


/* ---- Validation ---------------------------------------------------------- */

Bool
QSVGADX_ValidateElementLayout(const QSVGADXElementLayoutDef *def, uint32 id)
{
   RULE(id <= kMaxId, DRIVER);
   VERIFY(Caps()->useCaps.sm41 || Caps()->useCaps.dx);
   // The definition carries its id a second time, and the two must agree.
   RULE(def->layoutId == id, DRIVER);
   RULE(def->numElements <= QSVGADX_MAX_ELEMENTS, DRIVER);
   const SVGAUseCaps &uc = Caps()->useCaps;
   // Register 16 is thus accepted with sm41, where 0 to 31 are valid, and refused without it,
   // where 15 is the last.
   const uint32 maxRegister = uc.sm41 ? 32 : 16;
   for (uint32 i = 0; i < def->numElements; i++) {
      const QELRenderOpsElementDesc &e = def->elements[i];
      RULE(e.inputSlot <= 31, DRIVER);
      RULE(e.inputRegister < maxRegister, DRIVER);
      // The range test runs first and cuts off the set lookup for a format of 0 or above
      // kMaxFormat.
      RULE(InRange(e.format, 1, kMaxFormat) &&
           SVGA3dFormatSet_Contains(&uc.surfaceFormats, e.format), DRIVER);
      RULE(SVGA3dFormatSet_Contains(&uc.vertexBufferFormats, e.format), DRIVER);
      /* A format the renderer's device reads as a vertex attribute (a buffer is none). */
      RULE(e.format != SVGA3D_BUFFER &&
           QELRenderOps_SupportsFormat(e.format, QELRENDEROPS_BIND_VERTEX_BUFFER), DRIVER);
      RULE(e.inputSlotClass <= 1, DRIVER);
   }
   return TRUE;
}


Bool
QSVGADX_ValidateDepthStencilState(const QSVGADXDepthStencilDef *d, uint32 id)
{
   RULE(id <= kMaxId, DRIVER);
   RULE(d->depthEnable <= 1 && d->depthWriteMask <= 1 && d->stencilEnable <= 1, DRIVER);
   RULE(d->frontEnable <= 1 && d->backEnable <= 1, DRIVER);
   // Comparison functions and stencil operations share the range 1 to 8, so one loop covers all
   // nine. They are checked even when the stencil test is off: stencilEnable 0 with
   // frontStencilFailOp 0 is refused.
   const uint8 ops[] = { d->depthFunc,         d->frontStencilFailOp, d->frontStencilDepthFailOp,
                         d->frontStencilPassOp, d->frontStencilFunc,   d->backStencilFailOp,
                         d->backStencilDepthFailOp, d->backStencilPassOp, d->backStencilFunc };
   for (uint8 op : ops) {
      RULE(InRange(op, 1, 8), DRIVER);
   }
   return TRUE;
}


Bool
QSVGADX_ValidateBlendState(const QSVGADXBlendDef *d, uint32 id)
{
   RULE(id <= kMaxId, DRIVER);
   RULE(d->alphaToCoverageEnable <= 1 && d->independentBlendEnable <= 1, DRIVER);
   const Bool logicOps = DevCap(SVGA3D_DEVCAP_LOGIC_BLENDOPS) != 0;
   const QELRenderOpsBlendTarget &t0 = d->targets[0];
   for (const QELRenderOpsBlendTarget &t : d->targets) {
      RULE(t.blendEnable <= 1, DRIVER);
      // Factors and operations must be in range on targets with blending off too, so a target left
      // all zero is refused.
      RULE(InRange(t.srcBlend, 1, 19) && InRange(t.destBlend, 1, 19) &&
           InRange(t.srcBlendAlpha, 1, 19) && InRange(t.destBlendAlpha, 1, 19), DRIVER);
      RULE(InRange(t.blendOp, 1, 5) && InRange(t.blendOpAlpha, 1, 5), DRIVER);
      RULE(t.renderTargetWriteMask <= 15, DRIVER);
      RULE(t.logicOpEnable <= 1, DRIVER);
      RULE(!t.logicOpEnable || logicOps, DRIVER);
      RULE(t.logicOp <= 15, DRIVER);
      // A target cannot blend and use a logic op at once, nor may it use the one while target 0
      // uses the other: blending on target 0 with a logic op on target 3 is refused. For target 0
      // itself the last two tests repeat the first.
      RULE(!(t.logicOpEnable && t.blendEnable), DRIVER);
      RULE(!(t.logicOpEnable && t0.blendEnable), DRIVER);
      RULE(!(t.blendEnable && t0.logicOpEnable), DRIVER);
   }
   if (!Caps()->useCaps.sm41) {
      /* Reported only: without SM41 every target should repeat target 0. */
      for (uint32 i = 1; i < 8; i++) {
         const QELRenderOpsBlendTarget &t = d->targets[i];
         bool same = t.srcBlend == t0.srcBlend && t.destBlend == t0.destBlend &&
                     t.blendOp == t0.blendOp && t.srcBlendAlpha == t0.srcBlendAlpha &&
                     t.destBlendAlpha == t0.destBlendAlpha && t.blendOpAlpha == t0.blendOpAlpha &&
                     t.logicOpEnable == t0.logicOpEnable && t.logicOp == t0.logicOp;
         // With independentBlendEnable 1 a target may differ in blendEnable and write mask without
         // a report; with 0 these two have to match as well.
         if (!d->independentBlendEnable) {
            same = same && t.blendEnable == t0.blendEnable &&
                   t.renderTargetWriteMask == t0.renderTargetWriteMask;
         }
         if (!same) {
            // Reported once for each differing target, so up to 7 times, and the state is still
            // accepted.
            REPORT(DRIVER);
         }
      }
   }
   return TRUE;
}


Bool
QSVGADX_ValidateRasterizerState(const QSVGADXRasterizerDef *d, uint32 id)
{
   RULE(id <= kMaxId, DRIVER);
   RULE(InRange(d->fillMode, 1, 3) && InRange(d->cullMode, 1, 3), DRIVER);
   RULE(d->frontCounterClockwise <= 1 && d->provokingVertexLast <= 1, DRIVER);
   if (d->provokingVertexLast && DevCap(SVGA3D_DEVCAP_DX_PROVOKING_VERTEX) == 0) {
      REPORT(DRIVER); /* reported only */
   }
   RULE(d->depthClipEnable <= 1 && d->scissorEnable <= 1, DRIVER);
   // The value 2 is accepted only with sm41; otherwise this is a plain on-off flag.
   RULE(d->multisampleEnable <= (Caps()->useCaps.sm41 ? 2 : 1), DRIVER);
   RULE(d->antialiasedLineEnable <= 1, DRIVER);
   // Written as a comparison that must hold, this also refuses NaN, for which it is false.
   RULE(d->lineWidth >= 0.0f, DRIVER);
   RULE(d->lineStippleEnable <= 1, DRIVER);
   // With stippling off, the unused factor and pattern must be 0; with it on, their values are not
   // restricted here.
   RULE(d->lineStippleEnable || (d->lineStippleFactor == 0 && d->lineStipplePattern == 0), DRIVER);
   uint32 maxForced = DevCap(SVGA3D_DEVCAP_MAX_FORCED_SAMPLE_COUNT);
   // A device that reports 0 is treated as one that reports 1, so the counts 0 and 1 stay
   // acceptable.
   maxForced = maxForced == 0 ? 1 : maxForced;
   const uint32 n = d->forcedSampleCount;
   // The bound and the list work together: with a maximum of 8, a count of 8 passes, 16 fails the
   // bound and 3 fails the list.
   RULE(n <= maxForced && (n == 0 || n == 1 || n == 2 || n == 4 || n == 8 || n == 16), DRIVER);
   RULE(d->zero[0] == 0 && d->zero[1] == 0 && d->zero[2] == 0, DRIVER);
   return TRUE;
}


Bool
QSVGADX_ValidateSamplerState(const QSVGADXSamplerDef *d, uint32 id)
{
   RULE(id <= kMaxId, DRIVER);
   RULE(InRange(d->addressU, 1, 6) && InRange(d->addressV, 1, 6) &&
        InRange(d->addressW, 1, 6), DRIVER);
   RULE(InRange(d->comparisonFunc, 1, 8), DRIVER);
   /* A minimum above the maximum is the guest's to set: the shim clamps it to the maximum. */
   RULE(std::isfinite(d->minLOD) && std::isfinite(d->maxLOD), DRIVER);
   return TRUE;
}


Bool
QSVGADX_ValidateStreamOutputDecl(uint32 cid, uint32 numEntries,
                                 const QELRenderOpsStreamOutputEntry *entries)
{
   UNUSED_PARAM(cid);
   // The caller must have bounded the count, as QSVGADX_ValidateStreamOutput does. An entry out of
   // range gives a plain FALSE without a report; the RULE around the call there turns it into a
   // guest error.
   VERIFY(numEntries <= QSVGADX_MAX_SO_ENTRIES);
   for (uint32 i = 0; i < numEntries; i++) {
      const QELRenderOpsStreamOutputEntry &e = entries[i];
      // Slots and streams run from 0 to 3, and the mask has one bit for each of a register's four
      // components, so 15 selects them all.
      if (e.outputSlot > 3 || e.registerMask > 15 || e.stream > 3) {
         return FALSE;
      }
   }
   return TRUE;
}


Bool
QSVGADX_ValidateStreamOutput(const QSVGADXStreamOutputDef *d, uint32 id)
{
   RULE(id <= kMaxId, DRIVER);
   const Bool sm5 = QSVGADX_HasSM5Cap();
   // Several streams and the longer entry list need both the SM5 cap and an extended definition.
   // Otherwise there is one stream with at most one stride and 64 entries, so numStrides 2 is
   // refused.
   const uint32 streams = sm5 && d->extended ? 4 : 1;
   const uint32 maxEntries = sm5 && d->extended ? QSVGADX_MAX_SO_ENTRIES : 64;
   // Has to come before anything walks the entries, since it keeps the loops here and the copy in
   // Fill within the array. An empty declaration is refused.
   RULE(d->numEntries >= 1 && d->numEntries <= maxEntries, DRIVER);
   RULE(d->numStrides <= streams, DRIVER);
   if (d->extended) {
      if ((Caps()->useCaps.deviceCaps2 & SVGA_USECAPS_DEV2_SM5) == 0) {
         REPORT(DRIVER); /* reported only */
      }
   } else {
      RULE(QSVGADX_ValidateStreamOutputDecl(SVGA3D_INVALID_ID, d->numEntries, d->entries), DRIVER);
      // Without SM5 a zero first stride is refused when all entries go to slot 0. With strides[0]
      // 0 and entries in slots 0 and 1, allSlot0 turns false and the definition passes.
      bool allSlot0 = true;
      for (uint32 i = 0; i < d->numEntries; i++) {
         allSlot0 = allSlot0 && d->entries[i].outputSlot == 0;
      }
      RULE(sm5 || d->strides[0] != 0 || !allSlot0, DRIVER);
   }
   // All ones passes beside the real stream numbers; with a single stream the only such number is
   // 0.
   RULE(d->rasterizedStream < streams || d->rasterizedStream == SVGA3D_INVALID_ID, DRIVER);
   return TRUE;
}


/* ---- Life cycle, per kind ------------------------------------------------- */

/* Loads and unloads of the render side, lookups (fetch) and removals (evict). */
#define QSVGADX_DEFINE_STATE_KIND(K, Record, Def)                              \
   QELSTAT_DEFINE_TIMED(Load##K, "SVGA_Load" #K);                              \
   QELSTAT_DEFINE_TIMED(Unload##K, "SVGA_Unload" #K);                          \
   QELSTAT_DEFINE_COUNTER(Fetch##K, "SVGA_Fetch" #K);                          \
   QELSTAT_DEFINE_COUNTER(Evict##K, "SVGA_Evict" #K);                          \
   Record *QSVGADX_Define##K(uint32 cid, uint32 id, const Def *def)            \
   {                                                                           \
      VERIFY(QSVGADX_Validate##K(def, id));                                    \
      return Define<Record, Def>(cid, id, def);                                \
   }                                                                           \
   Bool QSVGADX_Load##K(Record *record)                                        \
   {                                                                           \
      QELSTAT_TIME_SCOPE(Load##K);                                             \
      return Load<Record, Def>(record);                                        \
   }                                                                           \
   void QSVGADX_Unload##K(Record *record)                                      \
   {                                                                           \
      QELSTAT_TIME_SCOPE(Unload##K);                                           \
      Unload<Record, Def>(record);                                             \
   }                                                                           \
   void QSVGADX_Destroy##K(Record *record, Bool flag)                          \
   {                                                                           \
      UNUSED_PARAM(flag);                                                      \
      QELSTAT_INC(Evict##K);                                                   \
      Destroy<Record, Def>(record);                                            \
   }                                                                           \
   void QSVGADX_Destroy##K##OnExit(Record *record) { QSVGADX_Destroy##K(record, TRUE); } \
   void QSVGADX_UnloadAll##K(void)                                             \
   {                                                                           \
      if (!QSVGADX_HasDXContextCap()) {                                        \
         return;                                                               \
      }                                                                        \
      for (uint32 id : Ids<Record, Def>()) {                                   \
         QSVGADX_Unload##K(Lookup<Record, Def>(id));                           \
      }                                                                        \
   }                                                                           \
   void QSVGADX_LoadAll##K(void)                                               \
   {                                                                           \
      for (uint32 id : Ids<Record, Def>()) {                                   \
         VERIFY(QSVGADX_Load##K(Lookup<Record, Def>(id)));                     \
      }                                                                        \
   }                                                                           \
   void QSVGADX_DestroyAll##K(void)                                            \
   {                                                                           \
      for (uint32 id : Ids<Record, Def>()) {                                   \
         QSVGADX_Destroy##K##OnExit(Lookup<Record, Def>(id));                  \
      }                                                                        \
   }                                                                           \
   Record *QSVGADX_Lookup##K(uint32 cid, uint32 id)                            \
   {                                                                           \
      UNUSED_PARAM(cid);                                                       \
      QELSTAT_INC(Fetch##K);                                                   \
      return Lookup<Record, Def>(id);                                          \
   }
// Each generated define validates once more as an internal check, so a bad guest definition must
// have been refused before the call. Load-all likewise expects each load to succeed, while
// unload-all does nothing without the DX context cap. The bulk loops use the inner Lookup
// template, which keeps their lookups out of the fetch counter, and each collected id still
// resolves because a pass removes at most its own record. The flag of a destroy has no effect.
QSVGADX_STATE_KINDS(QSVGADX_DEFINE_STATE_KIND)
#undef QSVGADX_DEFINE_STATE_KIND
