/*
 * shim3dLegacy.cpp --
 *
 *    The legacy (pre-DX) contexts' side of the shim: the blend-state cache
 *    that turns blend render states into backend blend objects, the
 *    resolution of a legacy context's render states and bindings into the
 *    fields of its Shim3DContext that the DX path also fills, and the
 *    legacy clear.
 */
#include "hostops/shim/shim3dInt.h"

#include "base/cityhash.h"
#include "base/log.h"
#include "base/util.h"
#include "lib/lrucache/lruCache.h"
#include "lib/stateFFP/stateFFPTrans.h"
#include "public/qel3dContext.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_util.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace {

// Marks an unbound surface id in the guest's state. The surface lookups below test for it first
// and assert or dereference the result afterwards.
constexpr uint32 kNone = SHIM3D_INVALID_ID;
/* Colour, depth and stencil; the guest's bit 3 only comes with colour. */
constexpr uint32 kClearFlags = 0x7;
/* Rectangles of one backend clear. */
#define SHIM3D_MAX_CLEAR_RECTS 64u

/* ---- Blend-state cache ------------------------------------------------------ */

constexpr uint32 kBlendCacheSize = 512;
// These stand in for the guest's factors while blending is off: source times one plus destination
// times zero leaves the source colour as it is.
constexpr uint32 kBlendOne = 2, kBlendZero = 1, kBlendAdd = 1;

// Identifies one backend blend object. The cache hashes and compares it as raw bytes, so equal
// settings must give equal bytes, padding included.
struct Shim3DBlendKey {
   uint8 enable;
   // Explicit padding, which has to be zero because it takes part in the hash and the comparison.
   uint8 pad[3];
   uint32 srcBlend, dstBlend, blendOp;
   uint32 srcBlendAlpha, dstBlendAlpha, blendOpAlpha;
   uint32 writeMask[4];
};
// 1 + 3 + 6 * 4 + 4 * 4 = 44 bytes, so the compiler adds no hidden padding that could hold stray
// values.
static_assert(sizeof(Shim3DBlendKey) == 44);

// One allocation holding both the key and the object. The key must stay the first member, because
// the same pointer is handed to the cache as key and as value.
struct Shim3DBlendEntry {
   Shim3DBlendKey key;
   VKRBlendState *blend;
};
// The 44-byte key is followed by 4 bytes of alignment before the 8-byte pointer. These bytes lie
// outside the key and are never hashed.
static_assert(offsetof(Shim3DBlendEntry, blend) == 48 && sizeof(Shim3DBlendEntry) == 56);

// Works for a bare key on the stack as well as for a cached entry, since an entry begins with its
// key.
uint64
Shim3DBlendStates_HashKey(const void *key)
{
   ASSERT(key != NULL);
   return CityHash64(key, sizeof(Shim3DBlendKey));
}

Bool
Shim3DBlendStates_KeysEqual(const void *a, const void *b)
{
   ASSERT(a != NULL && b != NULL);
   return memcmp(a, b, sizeof(Shim3DBlendKey)) == 0;
}

// Cache callback that ends an entry's life. References held by contexts go first, then the backend
// object, then the memory; key and value are one block, so a single free releases both.
void
Shim3DBlendStates_EvictEntry(void *key, void *value)
{
   auto *e = static_cast<Shim3DBlendEntry *>(value);
   ASSERT(key == value && e != NULL && e->blend != NULL);
   /* A context drawing with it would reach a destroyed object. */
   Shim3DContext_DropBlendReferences(e->blend);
   Shim3D_Backend()->DestroyBlendState(e->blend);
   free(e);
}

/* ---- Render states ---------------------------------------------------------- */

struct RSMask {
   // Ids 0 to 63 sit in w[0] and 64 to 127 in w[1]; id 70, for instance, is bit 6 of w[1].
   uint64 w[2];
   // The range test comes first so that a larger id yields false and does not index past the two
   // words.
   bool Has(uint32 id) const { return id < 128 && (w[id / 64] >> (id % 64)) & 1; }
   bool Any() const { return (w[0] | w[1]) != 0; }
};

// Ids must be below 128. In the constexpr tables below, a larger one would index outside w and
// fail to compile.
constexpr RSMask
MaskOf(std::initializer_list<uint32> ids)
{
   RSMask m = { { 0, 0 } };
   for (uint32 id : ids) {
      m.w[id / 64] |= 1ull << (id % 64);
   }
   return m;
}

/* The render states this layer turns into fields; ids above 98 are kept to be caught. */
constexpr RSMask kHandled = [] {
   using namespace QEL3dRS;
   // Alpha test, depth bias and the blend colour are left out on purpose: Shim3D_ResolveBindings
   // adds the first only under a capability and tests the other two against the unfiltered mask.
   RSMask m = MaskOf({ ZENABLE, ZWRITEENABLE, BLENDENABLE, STENCILENABLE, POINTSPRITEENABLE,
                       STENCILREF, STENCILMASK, STENCILWRITEMASK, FILLMODE, LINEPATTERN,
                       SRCBLEND, DSTBLEND, BLENDEQUATION, CULLMODE, ZFUNC, STENCILFUNC,
                       STENCILFAIL, STENCILZFAIL, STENCILPASS, FRONTWINDING, COLORWRITEENABLE,
                       SCISSORTESTENABLE, STENCILENABLE2SIDED, CCWSTENCILFUNC, CCWSTENCILFAIL,
                       CCWSTENCILZFAIL, CCWSTENCILPASS, OUTPUTGAMMA, MULTISAMPLEANTIALIAS,
                       MULTISAMPLEMASK, COLORWRITEENABLE1, COLORWRITEENABLE2,
                       COLORWRITEENABLE3, SEPARATEALPHABLENDENABLE, SRCBLENDALPHA,
                       DSTBLENDALPHA, BLENDEQUATIONALPHA, LINEWIDTH });
   // Sets every bit from COUNT up to 127. With COUNT at 99 the shift is 35, the inner mask covers
   // ids 64 to 98, and its complement keeps 99 to 127, which then hit the id assertion in
   // Shim3D_ResolveBindings.
   m.w[1] |= ~((1ull << (COUNT - 64)) - 1);
   return m;
}();
// Merged into the handled set only when caps.noAlphaTestInKey is set. The merge copies word 0
// alone, so these ids have to be below 64.
constexpr RSMask kAlphaTest =
   MaskOf({ QEL3dRS::ALPHATESTENABLE, QEL3dRS::ALPHAFUNC, QEL3dRS::ALPHAREF });
// A change to any one of these looks up a whole new blend object, as all of them go into its key.
// WriteRenderState has no case for them and returns SHIM3D_RS_COUNT.
constexpr RSMask kBlendStates = MaskOf(
   { QEL3dRS::BLENDENABLE, QEL3dRS::SRCBLEND, QEL3dRS::DSTBLEND, QEL3dRS::BLENDEQUATION,
     QEL3dRS::COLORWRITEENABLE, QEL3dRS::COLORWRITEENABLE1, QEL3dRS::COLORWRITEENABLE2,
     QEL3dRS::COLORWRITEENABLE3, QEL3dRS::SEPARATEALPHABLENDENABLE, QEL3dRS::SRCBLENDALPHA,
     QEL3dRS::DSTBLENDALPHA, QEL3dRS::BLENDEQUATIONALPHA });
// The front-face states belong here too, because with two-sided stencil off the back face copies
// them and has to follow their changes.
constexpr RSMask kStencilOps = MaskOf(
   { QEL3dRS::STENCILFUNC, QEL3dRS::STENCILFAIL, QEL3dRS::STENCILZFAIL, QEL3dRS::STENCILPASS,
     QEL3dRS::CCWSTENCILFUNC, QEL3dRS::CCWSTENCILFAIL, QEL3dRS::CCWSTENCILZFAIL,
     QEL3dRS::CCWSTENCILPASS, QEL3dRS::STENCILENABLE2SIDED });
// These are tested against the unfiltered change mask, since they are not part of kHandled.
constexpr RSMask kDepthBias =
   MaskOf({ QEL3dRS::DEPTHBIAS, QEL3dRS::ZBIAS, QEL3dRS::SLOPESCALEDEPTHBIAS });

RSMask
And(const RSMask &a, const RSMask &b)
{
   return { { a.w[0] & b.w[0], a.w[1] & b.w[1] } };
}

// Float states are stored as their bit pattern, so this reinterprets and does not convert:
// 0x3F800000 becomes 1.0, not 1065353216.0.
float
AsFloat(uint32 bits)
{
   return std::bit_cast<float>(bits);
}

// Alpha is in the top byte but goes last in the output. 0xFF8000FF gives about {0.502, 0, 1, 1}.
void
UnpackColor(uint32 argb, float out[4])
{
   out[0] = (float)((argb >> 16) & 0xFF) / 255.0f;
   out[1] = (float)((argb >> 8) & 0xFF) / 255.0f;
   out[2] = (float)(argb & 0xFF) / 255.0f;
   out[3] = (float)(argb >> 24) / 255.0f;
}

/*
 * One handled render state into its field; the render-state bit it sets,
 * or SHIM3D_RS_COUNT for states handled elsewhere.
 */
uint32
WriteRenderState(Shim3DRenderState &rs, uint32 id, uint32 v)
{
   using namespace QEL3dRS;
   // The guest value is stored without a check, and byte-wide fields keep only its low 8 bits. The
   // caller collects the returned bit numbers into one mask.
   switch (id) {
   case ZENABLE: rs.depthEnable = (uint8)v; return SHIM3D_RS_DEPTH_ENABLE;
   case ZWRITEENABLE: rs.depthWriteEnable = (uint8)v; return SHIM3D_RS_DEPTH_WRITE_ENABLE;
   case ZFUNC: rs.depthFunc = (uint8)v; return SHIM3D_RS_DEPTH_FUNC;
   case STENCILENABLE: rs.stencilEnable = (uint8)v; return SHIM3D_RS_STENCIL_ENABLE;
   case STENCILMASK: rs.stencilReadMask = v; return SHIM3D_RS_STENCIL_READ_MASK;
   case STENCILWRITEMASK: rs.stencilWriteMask = v; return SHIM3D_RS_STENCIL_WRITE_MASK;
   case STENCILFAIL: rs.frontStencilFail = (uint8)v; return SHIM3D_RS_FRONT_STENCIL_FAIL;
   case STENCILZFAIL:
      rs.frontStencilDepthFail = (uint8)v;
      return SHIM3D_RS_FRONT_STENCIL_DEPTH_FAIL;
   case STENCILPASS: rs.frontStencilPass = (uint8)v; return SHIM3D_RS_FRONT_STENCIL_PASS;
   case STENCILFUNC: rs.frontStencilFunc = (uint8)v; return SHIM3D_RS_FRONT_STENCIL_FUNC;
   case FILLMODE: rs.fillMode = (uint8)v; return SHIM3D_RS_FILL_MODE;
   case CULLMODE: rs.cullMode = (uint8)v; return SHIM3D_RS_CULL_MODE;
   case FRONTWINDING: rs.frontWinding = (uint8)v; return SHIM3D_RS_FRONT_WINDING;
   case SCISSORTESTENABLE: rs.scissorEnable = (uint8)v; return SHIM3D_RS_SCISSOR_ENABLE;
   case LINEWIDTH: rs.lineWidth = AsFloat(v); return SHIM3D_RS_LINE_WIDTH;
   case LINEPATTERN:
      rs.linePatternEnable = v != 0;
      // The low half holds the repeat count, stored minus one, and the high half the pattern.
      // 0xF0F00003 gives factor 2 and pattern 0xF0F0; a value of zero turns the pattern off and
      // clears both fields.
      rs.linePatternFactor = v != 0 ? (uint8)((v & 0xFFFF) - 1) : 0;
      rs.linePattern = v != 0 ? (uint16)(v >> 16) : 0;
      return SHIM3D_RS_LINE_PATTERN;
   // This case and the other two alpha-test cases are reached only when the caller has merged
   // kAlphaTest into its mask.
   case ALPHATESTENABLE: rs.alphaTestEnable = (uint8)v; return SHIM3D_RS_ALPHA_TEST_ENABLE;
   case POINTSPRITEENABLE: rs.pointSpriteEnable = (uint8)v; return SHIM3D_RS_POINT_SPRITE_ENABLE;
   case STENCILREF: rs.stencilRef = v; return SHIM3D_RS_STENCIL_REF;
   case ALPHAFUNC: rs.alphaFunc = (uint8)v; return SHIM3D_RS_ALPHA_FUNC;
   case ALPHAREF: rs.alphaRef = v; return SHIM3D_RS_ALPHA_REF;
   // The sample mask has no bit of its own and is reported under the blend bit.
   case MULTISAMPLEMASK: rs.sampleMask = v; return SHIM3D_RS_BLEND;
   case MULTISAMPLEANTIALIAS: rs.multisample = (uint8)v; return SHIM3D_RS_MULTISAMPLE;
   // SHIM3D_RS_COUNT is not a valid bit number, so the caller must test for it before building a
   // bit from the result.
   default: return SHIM3D_RS_COUNT;
   }
}

/* ---- Render targets --------------------------------------------------------- */

SVGA3dExtent
MipExtent(const QELRenderOpsSurfaceDesc *desc, uint32 mip)
{
   // A shift by 32 or more is undefined for a 32-bit value, hence the test on mip. The result
   // never falls below 1: a width of 256 at mip 3 is 32, while a height of 5 there shifts to 0 and
   // becomes 1.
   auto at = [mip](uint32 n) { return mip < 32 ? std::max<uint32>(n >> mip, 1) : 1; };
   return { at(desc->width), at(desc->height), at(desc->depth) };
}

bool
SameExtent(const SVGA3dExtent &a, const SVGA3dExtent &b)
{
   return a.width == b.width && a.height == b.height && a.depth == b.depth;
}

// One flag for each reporting place, so that one message does not silence the others.
Bool gNotTestedTargetExtent, gNotTestedDepthExtent, gNotTestedSrgbRGBA, gNotTestedSrgbOther;

// Logs the first time its flag is seen clear and stays quiet afterwards. The caller passes its own
// line number so that the message points to the case and not to this helper.
void
NotTestedOnce(Bool *flag, int line)
{
   if (!*flag) {
      *flag = TRUE;
      Log("NOT_TESTED %s:%d\n", __FILE__, line);
   }
}

/* The sample-count facts of the bound images, kept between draws. */
void
UpdateTargetFacts(const QEL3dContextState *state, Shim3DContext *ctx)
{
   // These facts must be current before the line mode and the target views are worked out, as both
   // read them.
   Shim3DLegacyContext &l = ctx->legacy;
   // The guest's target array has depth at index 0 and the colour targets from index 2 on.
   const SVGA3dSurfaceImageId &color0 = state->renderTargets[2];
   const SVGA3dSurfaceImageId &depth = state->renderTargets[0];
   const QELRenderOpsSurfaceDesc *c =
      color0.sid != kNone ? QELRenderOps_GetSurface(color0.sid) : NULL;
   const QELRenderOpsSurfaceDesc *d = depth.sid != kNone ? QELRenderOps_GetSurface(depth.sid)
                                                         : NULL;
   // The first colour target decides, then the depth target; with neither bound the count is 1.
   l.sampleCount = c != NULL ? c->sampleCount : d != NULL ? d->sampleCount : 1;
   // A mismatch needs both images. ResolveTargets answers it by leaving depth unbound.
   l.sampleMismatch = c != NULL && d != NULL && c->sampleCount != d->sampleCount;
   // Cleared first, because the flags are set again only when both images are bound and their
   // extents differ.
   l.dummy1x1 = l.dummy8x8 = 0;
   if (c != NULL && d != NULL) {
      SVGA3dExtent ce = MipExtent(c, color0.mip), de = MipExtent(d, depth.mip);
      if (!SameExtent(ce, de)) {
         // A tiny colour image beside a depth image of another size is taken as a placeholder. A
         // 1x1x1 colour target with a 1024x768 depth target sets dummy1x1, but with a 1x1 depth
         // target it does not.
         l.dummy1x1 = ce.width == 1 && ce.height == 1 && ce.depth == 1;
         l.dummy8x8 = ce.width == 8 && ce.height == 8 && ce.depth == 1;
      }
   }
}

/* Whether a format holds integers that sampling would read as float. */
Bool
IsIntegerFormat(uint32 format)
{
   // A format the lookup does not know counts as non-integer. So does one that mixes integer
   // blocks with depth, normalised, float or typeless ones.
   const SVGA3dFormatDesc *d = SVGA3dSurface_LookupFormat(format);
   return d != NULL && (d->blockDesc & (BLOCK_UINT | BLOCK_SINT)) != 0 &&
          (d->blockDesc & (BLOCK_NORM | BLOCK_FLOAT | BLOCK_TYPELESS | BLOCK_DEPTH)) == 0;
}

/*
 * The format of a legacy view of a surface: a typeless R32 surface is read
 * and written as float (its one typeless view is the raw buffer view of
 * the DX path), and tested as a 32-bit float depth.
 */
uint32
LegacyViewFormat(uint32 format, uint32 viewType)
{
   if (format == SVGA3D_R32_TYPELESS) {
      return viewType == SHIM3D_VIEW_DS ? SVGA3D_D32_FLOAT : SVGA3D_R32_FLOAT;
   }
   return format;
}

// Rebuilds every colour view and the depth view from the guest's bindings. It relies on the facts
// from UpdateTargetFacts and on legacy.outputGamma, so both have to be up to date before the call.
void
ResolveTargets(const QEL3dContextState *state, Shim3DContext *ctx)
{
   LRUCache *views = Shim3DGlobal.surfaceViewCache;
   Shim3DLegacyContext &l = ctx->legacy;
   const QELRenderOpsSurfaceDesc *first = NULL;
   uint32 firstMip = 0;
   for (uint32 i = 0; i < SHIM3D_NUM_RENDER_TARGETS; i++) {
      const SVGA3dSurfaceImageId &image = state->renderTargets[2 + i];
      if (image.sid == kNone) {
         ctx->renderTargetViews[i] = NULL;
         continue;
      }
      const QELRenderOpsSurfaceDesc *desc = QELRenderOps_GetSurface(image.sid);
      ASSERT(desc != NULL && (desc->bindFlags & QELRENDEROPS_BIND_RENDER_TARGET) != 0);
      const uint32 viewFormat = LegacyViewFormat(desc->format, SHIM3D_VIEW_RT);
      // Output gamma is applied by viewing the surface as sRGB, which is why a change of that
      // state forces the views to be resolved again.
      const uint32 format = l.outputGamma ? Shim3D_SrgbFormat(viewFormat) : viewFormat;
      ctx->renderTargetViews[i] = Shim3DSurfaceViews_Get(views, SHIM3D_VIEW_RT, image.sid,
                                                         format, 0, image.mip, 1, image.face,
                                                         1);
      // The first bound target serves as the size reference. A later one of another size is still
      // bound; the difference is only logged.
      if (first == NULL) {
         first = desc;
         firstMip = image.mip;
      } else if (!SameExtent(MipExtent(desc, image.mip), MipExtent(first, firstMip))) {
         NotTestedOnce(&gNotTestedTargetExtent, __LINE__);
      }
   }

   const SVGA3dSurfaceImageId &depth = state->renderTargets[0];
   // Set to NULL up front, so an unbound depth image or a sample-count mismatch leaves no view
   // from an earlier call.
   ctx->depthStencilView = NULL;
   if (depth.sid != kNone && !l.sampleMismatch) {
      const QELRenderOpsSurfaceDesc *desc = QELRenderOps_GetSurface(depth.sid);
      ASSERT(desc != NULL && (desc->bindFlags & QELRENDEROPS_BIND_DEPTH_STENCIL) != 0);
      ctx->depthStencilView = Shim3DSurfaceViews_Get(
         views, SHIM3D_VIEW_DS, depth.sid, LegacyViewFormat(desc->format, SHIM3D_VIEW_DS), 0,
         depth.mip, 1, depth.face, 1);
      const SVGA3dSurfaceImageId &color0 = state->renderTargets[2];
      // The placeholder colour view is removed so that depth work can use the full depth image. A
      // 1x1 target goes only while its colour writes are off, since otherwise its pixel may
      // matter; an 8x8 one goes in either case.
      if ((l.dummy1x1 && state->renderStates[QEL3dRS::COLORWRITEENABLE] == 0) || l.dummy8x8) {
         ctx->renderTargetViews[0] = NULL;
      } else if (color0.sid != kNone &&
                 !SameExtent(MipExtent(desc, depth.mip),
                             MipExtent(QELRenderOps_GetSurface(color0.sid), color0.mip))) {
         NotTestedOnce(&gNotTestedDepthExtent, __LINE__);
      }
   }
   // All slots are reported, the ones set to NULL included, so that the backend also learns of
   // targets that were unbound.
   ctx->dirty.flags |= SHIM3D_DIRTY_RENDER_TARGETS;
   ctx->dirty.renderTargetCount = SHIM3D_NUM_RENDER_TARGETS;
}

/* Depth bias of the legacy states, in the units of the bound depth format. */
void
ResolveDepthBias(const QEL3dContextState *state, Shim3DContext *ctx)
{
   Shim3DRenderState &rs = ctx->renderState;
   // ZBIAS wins over DEPTHBIAS when both are set, and then replaces the slope factor as well.
   const uint32 zbias = state->renderStates[QEL3dRS::ZBIAS];
   const float depthBias = AsFloat(state->renderStates[QEL3dRS::DEPTHBIAS]);
   rs.slopeScaledDepthBias = AsFloat(state->renderStates[QEL3dRS::SLOPESCALEDEPTHBIAS]);
   const uint32 depthSid = state->renderTargets[0].sid;
   if (zbias != 0) {
      // Larger guest values pull the geometry closer: 3 gives -3.0, 15 gives -15.0, and anything
      // above 15 is held at -16.0.
      rs.depthBias = zbias <= 15 ? -(float)zbias : -16.0f;
      rs.slopeScaledDepthBias = -1.1f;
   } else if (depthBias != 0.0f && depthSid != kNone) {
      const QELRenderOpsSurfaceDesc *desc = QELRenderOps_GetSurface(depthSid);
      // A depth target bound in the guest's state must still name a defined surface; its format
      // picks the scale below.
      ASSERT(desc != NULL);
      /*
       * The host counts a constant bias in steps of its depth format: 2^-16
       * and 2^-24 for 16- and 24-bit normalised formats, and 2^(e-23) at
       * depths of exponent e for 32-bit float, which is 2^-24 in [0.5, 1),
       * where a perspective depth buffer keeps most of its range.
       * SVGA3D_Z_D32 has no 32-bit normalised host format and is held as
       * float; a 24-bit format held as float on a device without it keeps
       * the same scale.
       */
      switch (desc->format) {
      case SVGA3D_Z_D16:
      case SVGA3D_Z_DF16:
      case SVGA3D_D16_UNORM:
         // A guest bias of 0.001 becomes about 65.5 steps here, against about 16777 steps in the
         // 24-bit and float cases.
         rs.depthBias = depthBias * 65536.0f;
         break;
      case SVGA3D_Z_D32:
      case SVGA3D_Z_D24S8:
      case SVGA3D_Z_D15S1:
      case SVGA3D_Z_D24X8:
      case SVGA3D_Z_DF24:
      case SVGA3D_Z_D24S8_INT:
      case SVGA3D_D24_UNORM_S8_UINT:
      case SVGA3D_D32_FLOAT:
      case SVGA3D_D32_FLOAT_S8X24_UINT:
         rs.depthBias = depthBias * 16777216.0f;
         break;
      default:
         // A bound depth target with a nonzero bias must have one of the formats above; a new
         // depth format needs a case here.
         NOT_REACHED();
      }
   } else {
      // Reached with no bias or no depth target. The slope factor read above still applies.
      rs.depthBias = 0.0f;
   }
   // Both fields are reported without comparing them to their old values.
   ctx->dirty.renderStates |= SHIM3D_RS_BIT(SHIM3D_RS_DEPTH_BIAS) |
                              SHIM3D_RS_BIT(SHIM3D_RS_SLOPE_SCALED_DEPTH_BIAS);
   ctx->dirty.flags |= SHIM3D_DIRTY_RENDER_STATES;
}

/* Legacy samplers 0-15 are pixel slots 0-15, 16-19 vertex slots 0-3. */
void
ResolveSampler(const QEL3dContextState *state, Shim3DContext *ctx, uint32 s, uint64 changes)
{
   // Refreshes the view, the sampler object or both for one guest sampler, depending on which bits
   // are set in changes. With no relevant bit set, the bindings stay as they are.
   ASSERT(s < SHIM3D_NUM_LEGACY_SAMPLERS);
   const uint32 stage = s < 16 ? SHIM3D_STAGE_PS : SHIM3D_STAGE_VS;
   const uint32 slot = s < 16 ? s : s - 16;
   const uint32 *tss = state->textureStages[s];
   const uint32 sid = tss[QEL3dTS::BIND_TEXTURE];
   // Bits 1 and 25 also lie within the sampler mask below, whose last group spans bits 21 to 25.
   // Whatever makes the view stale therefore renews the sampler too, which is looked up with the
   // view's format.
   constexpr uint64 kViewStale = (1ull << 1) | (1ull << 25);
   constexpr uint64 kSamplerStale = (1ull << 1) | (0x3Full << 8) | (0x1Full << 21);

   const QELRenderOpsSurfaceDesc *desc = sid != kNone ? QELRenderOps_GetSurface(sid) : NULL;
   if (desc != NULL && IsIntegerFormat(desc->format)) {
      /* Stages sample float only: an integer texture reads as a missing one. */
      WarningThrottled("Shim3D: legacy sampler %u: integer texture format %s is read as no "
                       "texture.\n",
                       s, SVGA3dUtil_FormatName(desc->format));
      // From here on the slot behaves as if nothing were bound: both the view and the sampler
      // become NULL.
      desc = NULL;
   }
   uint32 format = 0, kind = 0;
   if (desc != NULL) {
      ASSERT((desc->bindFlags & QELRENDEROPS_BIND_SHADER_RESOURCE) != 0);
      const uint32 viewFormat = LegacyViewFormat(desc->format, SHIM3D_VIEW_SR);
      // A gamma above 1.0 selects the sRGB view format, so the conversion happens when the texture
      // is read.
      format = AsFloat(tss[QEL3dTS::GAMMA]) > 1.0f ? Shim3D_SrgbFormat(viewFormat) : viewFormat;
      kind = Shim3D_Backend()->GetSurfaceKind(sid);
   }
   Shim3DStageDirty &sd = ctx->dirty.stages[stage];
   if (changes & kViewStale) {
      ctx->shaderResources[stage][slot] =
         desc == NULL ? NULL
                      : Shim3DSurfaceViews_Get(Shim3DGlobal.surfaceViewCache, SHIM3D_VIEW_SR,
                                               sid, format, 0, 0, desc->numMipLevels, 0,
                                               kind == 4 ? 6 : 1);
      ctx->dirty.flags |= SHIM3D_DIRTY_SHADER_RESOURCES;
      // Word 0 is enough, as a legacy slot is at most 15.
      sd.shaderResourceMask[0] |= 1ull << slot;
   }
   if (changes & kSamplerStale) {
      ctx->samplers[stage][slot] =
         desc == NULL ? NULL : Shim3DSamplers_Get(ctx->samplerCache, tss, format, kind, 1);
      ctx->dirty.flags |= SHIM3D_DIRTY_SAMPLER;
      sd.samplerMask |= (uint16)(1u << slot);
   }
}

void
MergeRange(Shim3DRange &into, const QEL3dConstRange &from)
{
   // A range whose first is above its last is empty and must not disturb the bounds.
   if (from.first <= from.last) {
      into.low = std::min(into.low, from.first);
      into.high = std::max(into.high, from.last);
   }
}

}  // namespace


/* ---- Blend-state cache ------------------------------------------------------ */

void
Shim3DBlendStates_CreateCache(void **cache)
{
   ASSERT(cache != NULL);
   *cache = LRUCache_Create(kBlendCacheSize, Shim3DBlendStates_HashKey,
                            Shim3DBlendStates_KeysEqual, Shim3DBlendStates_EvictEntry);
}


// A NULL cache is accepted, and the handle is reset afterwards, so a second call does nothing.
void
Shim3DBlendStates_DestroyCache(void **cache)
{
   ASSERT(cache != NULL);
   if (*cache != NULL) {
      LRUCache_Destroy(static_cast<LRUCache *>(*cache));
      *cache = NULL;
   }
}


// Returns the backend object for these settings, creating it on a miss. The cache keeps ownership:
// callers must not destroy it, and a context's reference is dropped if the entry is evicted.
VKRBlendState *
Shim3DBlendStates_Get(void *cache, uint32 enable, uint32 srcBlend, uint32 dstBlend,
                      uint32 blendOp, uint32 separateAlpha, uint32 srcBlendAlpha,
                      uint32 dstBlendAlpha, uint32 blendOpAlpha, const uint32 writeMask[4])
{
   ASSERT(cache != NULL);
   Shim3DBlendKey key;
   // Zeroes the padding too; otherwise equal settings could hash differently and miss the cache.
   memset(&key, 0, sizeof key);
   key.enable = enable != 0;
   if (key.enable) {
      key.srcBlend = srcBlend;
      key.dstBlend = dstBlend;
      key.blendOp = blendOp;
      // Without separate alpha the colour settings are copied, so a request that repeats them
      // explicitly finds the same entry.
      key.srcBlendAlpha = separateAlpha ? srcBlendAlpha : srcBlend;
      key.dstBlendAlpha = separateAlpha ? dstBlendAlpha : dstBlend;
      key.blendOpAlpha = separateAlpha ? blendOpAlpha : blendOp;
   } else {
      // With blending off the caller's factors have no effect, so they are replaced by fixed ones.
      // Disabled requests that share write masks then share one object, whatever factors they
      // carry.
      key.srcBlend = key.srcBlendAlpha = kBlendOne;
      key.dstBlend = key.dstBlendAlpha = kBlendZero;
      key.blendOp = key.blendOpAlpha = kBlendAdd;
   }
   memcpy(key.writeMask, writeMask, sizeof key.writeMask);

   LRUCache *lru = static_cast<LRUCache *>(cache);
   auto *hit = static_cast<Shim3DBlendEntry *>(
      LRUCache_LookupWithHash(lru, &key, Shim3DBlendStates_HashKey(&key)));
   if (hit != NULL) {
      return hit->blend;
   }
   ASSERT(Shim3D_Backend()->DefineBlendState != NULL);
   QELRenderOpsBlendTarget targets[SHIM3D_NUM_RENDER_TARGETS];
   // The guest has one blend setup for all targets and write masks for the first four only. Any
   // target from index 4 on writes all channels.
   for (uint32 i = 0; i < SHIM3D_NUM_RENDER_TARGETS; i++) {
      targets[i] = { key.enable, (uint8)key.srcBlend, (uint8)key.dstBlend, (uint8)key.blendOp,
                     (uint8)key.srcBlendAlpha, (uint8)key.dstBlendAlpha,
                     (uint8)key.blendOpAlpha, (uint8)(i < 4 ? key.writeMask[i] & 0xF : 0xF),
                     0, 0, 0 };
   }
   auto *e = static_cast<Shim3DBlendEntry *>(malloc(sizeof(Shim3DBlendEntry)));
   VERIFY(e != NULL);
   e->key = key;
   e->blend = Shim3D_Backend()->DefineBlendState(FALSE, 1, (const uint8 *)targets,
                                                 SHIM3D_NUM_RENDER_TARGETS);
   ASSERT(e->blend != NULL);
   // The entry is passed as key and as value, which the eviction callback asserts. The key must
   // live as long as the entry, so the local one cannot be used.
   LRUCache_Insert(lru, e, e);
   return e->blend;
}


/* ---- Render-state and binding resolution ------------------------------------ */

uint32
Shim3D_SrgbFormat(uint32 f)
{
   // Maps a format to its sRGB twin. Formats without one, or already sRGB, come back unchanged, so
   // applying it twice is harmless.
   switch (f) {
   case SVGA3D_X8R8G8B8:
   case SVGA3D_B8G8R8X8_UNORM:
      return SVGA3D_B8G8R8X8_UNORM_SRGB;
   case SVGA3D_A8R8G8B8:
   case SVGA3D_B8G8R8A8_UNORM:
      return SVGA3D_B8G8R8A8_UNORM_SRGB;
   case SVGA3D_DXT1:
      return SVGA3D_BC1_UNORM_SRGB;
   // DXT2 and DXT3 differ only in whether colour is premultiplied by alpha, not in block layout,
   // so they share BC2. DXT4 and DXT5 share BC3 likewise.
   case SVGA3D_DXT2:
   case SVGA3D_DXT3:
      return SVGA3D_BC2_UNORM_SRGB;
   case SVGA3D_DXT4:
   case SVGA3D_DXT5:
      return SVGA3D_BC3_UNORM_SRGB;
   case SVGA3D_R8G8B8A8_UNORM:
      NotTestedOnce(&gNotTestedSrgbRGBA, __LINE__);
      return SVGA3D_R8G8B8A8_UNORM_SRGB;
   case SVGA3D_FORMAT_DEAD1:
   case SVGA3D_BUFFER:
      NOT_REACHED();
   // These formats are returned as they are without being logged, unlike unlisted ones outside the
   // range tested below.
   case SVGA3D_R8G8B8A8_UNORM_SRGB:
   case SVGA3D_P8:
   case SVGA3D_ATI1:
   case SVGA3D_ATI2:
   case SVGA3D_B8G8R8X8_UNORM_SRGB:
   case SVGA3D_B8G8R8A8_UNORM_SRGB:
   case SVGA3D_BC1_UNORM_SRGB:
   case SVGA3D_BC2_UNORM_SRGB:
   case SVGA3D_BC3_UNORM_SRGB:
   case SVGA3D_Z_DF16:
   case SVGA3D_Z_DF24:
   case SVGA3D_Z_D24S8_INT:
   case SVGA3D_YV12:
   case SVGA3D_R16G16B16A16_FLOAT:
   case SVGA3D_R10G10B10A2_UNORM:
   case SVGA3D_B5G6R5_UNORM:
   case SVGA3D_AYUV:
      return f;
   default:
      if (!(f >= 3 && f <= 44)) {
         NotTestedOnce(&gNotTestedSrgbOther, __LINE__);
      }
      return f;
   }
}


// Brings the context in line with the guest's changed state and records the changes in ctx->dirty.
// The steps depend on their order: output gamma and the target facts come before the views, and
// the views before the depth bias.
void
Shim3D_ResolveBindings(const QEL3dContextState *state, const QEL3dContextDirty *dirty,
                       Shim3DContext *ctx)
{
   Shim3DLegacyContext &l = ctx->legacy;
   Shim3DDirtyState &d = ctx->dirty;
   Shim3DRenderState &rs = ctx->renderState;
   // Only render targets and textures may be queued through legacyChanges; other bits would be
   // read as guest dirty flags.
   ASSERT((ctx->legacyChanges & ~(SHIM3D_LEGACY_RENDER_TARGETS | SHIM3D_LEGACY_TEXTURES)) == 0);
   // Changes queued in the context are merged with the guest's and then cleared, so each is
   // handled once.
   const uint64 flags = dirty->flags | ctx->legacyChanges;
   ctx->legacyChanges = 0;

   /* 1. Shader constants. */
   if (flags & QEL3D_DIRTY_SHADERCONSTS) {
      for (uint32 stage = 0; stage < 2; stage++) {
         MergeRange(d.constRanges[stage].f, dirty->shaderConstRanges[stage][QEL3D_CONST_FLOAT]);
         MergeRange(d.constRanges[stage].i, dirty->shaderConstRanges[stage][QEL3D_CONST_INT]);
         MergeRange(d.constRanges[stage].b, dirty->shaderConstRanges[stage][QEL3D_CONST_BOOL]);
      }
   }

   /* 2. Render states. */
   const RSMask changedAll = { { dirty->renderStateMask[0], dirty->renderStateMask[1] } };
   // Starts from the guest's flag but can also be raised by an output gamma change below.
   Bool resolveTargets = (flags & QEL3D_DIRTY_RENDERTARGETS) != 0;
   // A stale blend object has to be replaced even when the guest changed no render state.
   if ((flags & QEL3D_DIRTY_RENDERSTATES) || l.blendStale) {
      RSMask keep = kHandled;
      if (Shim3DGlobal.caps.noAlphaTestInKey) {
         keep.w[0] |= kAlphaTest.w[0];
      }
      RSMask changed = And(changedAll, keep);
      if (l.blendStale) {
         // Adds a blend state to the mask so that the block below runs even when the guest's own
         // mask is empty.
         changed.w[0] |= MaskOf({ QEL3dRS::BLENDENABLE }).w[0];
      }
      // Tested on the unfiltered mask, because BLENDCOLOR is not in kHandled.
      if (changedAll.Has(QEL3dRS::BLENDCOLOR)) {
         UnpackColor(state->renderStates[QEL3dRS::BLENDCOLOR], rs.blendFactor);
         d.flags |= SHIM3D_DIRTY_BLEND_COLOR;
      }
      if (changed.Any()) {
         const uint32 *v = state->renderStates;
         if (And(changed, kBlendStates).Any() || l.blendStale) {
            l.blendStale = 0;
            const uint32 masks[4] = { v[QEL3dRS::COLORWRITEENABLE], v[QEL3dRS::COLORWRITEENABLE1],
                                      v[QEL3dRS::COLORWRITEENABLE2],
                                      v[QEL3dRS::COLORWRITEENABLE3] };
            ctx->blendState = Shim3DBlendStates_Get(
               Shim3DGlobal.blendCache, v[QEL3dRS::BLENDENABLE], v[QEL3dRS::SRCBLEND],
               v[QEL3dRS::DSTBLEND], v[QEL3dRS::BLENDEQUATION],
               v[QEL3dRS::SEPARATEALPHABLENDENABLE], v[QEL3dRS::SRCBLENDALPHA],
               v[QEL3dRS::DSTBLENDALPHA], v[QEL3dRS::BLENDEQUATIONALPHA], masks);
            // A new blend object is reported through the same flag as a new blend colour.
            d.flags |= SHIM3D_DIRTY_BLEND_COLOR;
         }
         uint64 bits = 0;
         if (And(changed, kStencilOps).Any()) {
            // With two-sided stencil off, the back face gets the front-face settings, so the
            // backend can always be given both.
            const Bool twoSided = v[QEL3dRS::STENCILENABLE2SIDED] != 0;
            rs.backStencilFunc = (uint8)v[twoSided ? QEL3dRS::CCWSTENCILFUNC : QEL3dRS::STENCILFUNC];
            rs.backStencilFail = (uint8)v[twoSided ? QEL3dRS::CCWSTENCILFAIL : QEL3dRS::STENCILFAIL];
            rs.backStencilDepthFail =
               (uint8)v[twoSided ? QEL3dRS::CCWSTENCILZFAIL : QEL3dRS::STENCILZFAIL];
            rs.backStencilPass = (uint8)v[twoSided ? QEL3dRS::CCWSTENCILPASS : QEL3dRS::STENCILPASS];
            bits |= SHIM3D_RS_BIT(SHIM3D_RS_BACK_STENCIL_FUNC) |
                    SHIM3D_RS_BIT(SHIM3D_RS_BACK_STENCIL_FAIL) |
                    SHIM3D_RS_BIT(SHIM3D_RS_BACK_STENCIL_DEPTH_FAIL) |
                    SHIM3D_RS_BIT(SHIM3D_RS_BACK_STENCIL_PASS);
         }
         if (changed.Has(QEL3dRS::OUTPUTGAMMA)) {
            const uint8 gamma = AsFloat(v[QEL3dRS::OUTPUTGAMMA]) > 1.0f;
            // Only crossing 1.0 matters: going from 1.8 to 2.2 keeps the views, going from 1.0 to
            // 2.2 rebuilds them.
            if (gamma != l.outputGamma) {
               l.outputGamma = gamma;
               resolveTargets = TRUE;
            }
         }
         for (uint32 id = 0; id < 128; id++) {
            if (!changed.Has(id)) {
               continue;
            }
            // Stops on ids the guest state has no slot for; kHandled keeps them in the mask for
            // this purpose.
            ASSERT(id < QEL3dRS::COUNT);
            const uint32 bit = WriteRenderState(rs, id, v[id]);
            if (bit != SHIM3D_RS_COUNT) {
               bits |= SHIM3D_RS_BIT(bit);
            }
         }
         d.renderStates |= bits;
         d.flags |= SHIM3D_DIRTY_RENDER_STATES;
      }
   }

   /* 3 and 4. Viewport and scissor rectangle. */
   if (flags & (QEL3D_DIRTY_VIEWPORT | QEL3D_DIRTY_ZRANGE)) {
      const QEL3dRect &r = state->viewport;
      ctx->viewports[0] = { (float)r.x, (float)r.y, (float)r.w, (float)r.h, state->zRange.min,
                            state->zRange.max };
      d.flags |= SHIM3D_DIRTY_VIEWPORTS;
      d.viewportCount = std::max<uint8>(d.viewportCount, 1);
      // The viewport now carries the guest's own depth range, so a forced one is no longer in
      // effect.
      l.depthRangeForced = 0;
   }
   if (flags & QEL3D_DIRTY_SCISSORRECT) {
      const QEL3dRect &r = state->scissorRect;
      // Sums are formed in 64 bits before clamping so they cannot wrap: x = 10 with w = 0xFFFFFFFF
      // gives 4294967305, which is held at 2147483647.
      auto clamp = [](uint64 n) { return (int32)std::min<uint64>(n, INT32_MAX); };
      ctx->scissorRects[0] = { clamp(r.x), clamp(r.y), clamp((uint64)r.x + r.w),
                               clamp((uint64)r.y + r.h) };
      d.flags |= SHIM3D_DIRTY_SCISSOR_RECTS;
      d.scissorCount = std::max<uint8>(d.scissorCount, 1);
   }

   /* 5. Render targets. */
   if (flags & QEL3D_DIRTY_RENDERTARGETS) {
      // Must precede the line mode and target steps, which read the sample count and the dummy
      // flags.
      UpdateTargetFacts(state, ctx);
   }
   if ((flags & QEL3D_DIRTY_RENDERTARGETS) || changedAll.Has(QEL3dRS::MULTISAMPLEANTIALIAS) ||
       changedAll.Has(QEL3dRS::ANTIALIASEDLINEENABLE)) {
      // Mode 1 needs a multisampled target and multisampling switched on; otherwise antialiased
      // lines give 2 and plain ones 0.
      rs.lineMode = l.sampleCount > 1 && state->renderStates[QEL3dRS::MULTISAMPLEANTIALIAS] ? 1
                    : state->renderStates[QEL3dRS::ANTIALIASEDLINEENABLE]                  ? 2
                                                                                            : 0;
      d.renderStates |= SHIM3D_RS_BIT(SHIM3D_RS_LINE_MODE);
      d.flags |= SHIM3D_DIRTY_RENDER_STATES;
   }
   // A sample mismatch resolves the targets on each call. A 1x1 placeholder depends on the colour
   // write mask, so a change of that mask alone can bind or unbind it.
   if (resolveTargets || l.sampleMismatch ||
       (l.dummy1x1 && changedAll.Has(QEL3dRS::COLORWRITEENABLE))) {
      ResolveTargets(state, ctx);
      // Makes the depth bias step run as well, even if the guest changed no target.
      resolveTargets = TRUE;
   }

   /* 6. Depth bias. */
   if (resolveTargets || And(changedAll, kDepthBias).Any()) {
      // The bias is scaled by the depth format, so a new depth target needs it worked out again
      // although the guest's bias is the same.
      ResolveDepthBias(state, ctx);
   }

   /* 7. Textures and samplers. */
   if (flags & QEL3D_DIRTY_TEXTURESTAGES) {
      // The upper half of the guest's flags holds one bit per sampler; the mask drops bits beyond
      // the last legacy sampler.
      const uint32 callerMask = (uint32)(dirty->flags >> 32) & ((1u << SHIM3D_NUM_LEGACY_SAMPLERS) - 1);
      uint32 mask = callerMask | ctx->legacySamplerMask;
      ctx->legacySamplerMask = 0;
      while (mask != 0) {
         const uint32 s = (uint32)std::countr_zero(mask);
         // Clears the lowest set bit. A mask of 0x14 handles sampler 2, becomes 0x10, handles
         // sampler 4 and ends the loop.
         mask &= mask - 1;
         // Joins the guest's changes with those queued in the context, then empties the queue for
         // this sampler.
         const uint64 changes = dirty->textureStageMask[s] | ctx->legacySamplerChanges[s];
         ctx->legacySamplerChanges[s] = 0;
         ResolveSampler(state, ctx, s, changes);
      }
   }
   // Samplers queued in the context must come with the texture-stage flag; without it the step
   // above is skipped and the mask would still be set here.
   ASSERT(ctx->legacySamplerMask == 0);
}


/* ---- Clear ------------------------------------------------------------------ */

void
Shim3D_Clear(uint32 cid, QEL3dContextState *state, QEL3dContextDirty *dirty, uint32 flags,
             uint32 color, float depth, uint32 stencil, uint32 numRects,
             const SVGA3dSizeRect *rects)
{
   Shim3DContext *ctx = Shim3DContext_Get(cid);
   ASSERT(state != NULL && dirty != NULL && !ctx->dx);
   // The context must not already be inside a draw or clear. inDraw and drawState hold only for
   // this call and are reset at its end, so an early return added in between would have to reset
   // them too.
   ASSERT(!ctx->legacy.inDraw);
   ctx->legacy.inDraw = 1;
   ctx->legacy.drawState = state;

   float rgba[4];
   UnpackColor(color, rgba);
   // Both caches are trimmed before the bindings are resolved, as that step takes samplers and
   // views from them.
   Shim3DSamplers_Trim(ctx->samplerCache);
   Shim3DSurfaceViews_Trim(Shim3DGlobal.surfaceViewCache);
   Shim3DContext_UpdateVertexKey(ctx, state, dirty, 0, NULL, FALSE, 0);
   /* The dirty record is cleared after the clear: what it says changed reaches the programs now. */
   Shim3D_ResolveBindings(state, dirty, ctx);
   Shim3D_InvalidateLegacyPrograms(ctx, dirty);
   Shim3D_CopyLegacyConstants(state, ctx);
   // Bit 0 is the colour clear. When the pixel key asks for output gamma, the clear colour is
   // converted here to match what draws write.
   if ((flags & 1) != 0 && Shim3DContext_Keys(ctx)->pixel.outputGamma) {
      StateFFPTrans_LinearToSRGB(rgba);
   }

   /*
    * Rectangles {x, y, w, h} as {left, top, right, bottom}; the backend clips
    * them to the target. With the scissor test on, a clear reaches only the
    * scissor rectangle: no rectangles clear it, and each rectangle is cut to
    * it (one that misses it clears nothing).
    */
   auto clamp = [](uint64 v) { return (int32)std::min<uint64>(v, INT32_MAX); };
   auto box = [&](const SVGA3dSizeRect &r) {
      return Rect{ clamp(r.x), clamp(r.y), clamp((uint64)r.x + r.w), clamp((uint64)r.y + r.h) };
   };
   const Bool scissored = state->renderStates[QEL3dRS::SCISSORTESTENABLE] != 0;
   const QEL3dRect &sr = state->scissorRect;
   const SVGA3dSizeRect scissorRect = { sr.x, sr.y, sr.w, sr.h };
   // Without rectangles the backend would clear the whole target, so the scissor rectangle is
   // passed as the only one.
   if (scissored && numRects == 0) {
      rects = &scissorRect;
      numRects = 1;
   }
   uint32 done = 0;
   // The body runs at least once, so a request without rectangles still reaches the backend.
   // Longer lists go in chunks: 150 rectangles make calls with up to 64, 64 and 22.
   do {
      Rect boxes[SHIM3D_MAX_CLEAR_RECTS];
      const uint32 chunk = std::min<uint32>(numRects - done, SHIM3D_MAX_CLEAR_RECTS);
      uint32 n = 0;
      for (uint32 i = 0; i < chunk; i++) {
         boxes[n] = box(rects[done + i]);
         // Adds 1 only if the box is kept, so a box that misses the scissor is overwritten by the
         // next. With a scissor of {0, 0, 100, 100}, the box {50, 50, 150, 150} is cut to {50, 50,
         // 100, 100}.
         n += !scissored || Rect_Intersect(&boxes[n], boxes[n], box(scissorRect));
      }
      // A count of zero means the whole target to the backend, so a chunk whose boxes all missed
      // the scissor must be skipped. Only a request that had no rectangles may pass zero.
      if (n != 0 || chunk == 0) {
         Shim3D_Backend()->Clear(cid, ctx, &ctx->dirty, flags & kClearFlags, rgba, stencil, n,
                                 n != 0 ? boxes : NULL, depth);
      }
      done += chunk;
   } while (done < numRects);

   ctx->legacy.inDraw = 0;
   ctx->legacy.drawState = NULL;
}
