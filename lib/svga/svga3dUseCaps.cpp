/*
 * Use-caps: building the format sets from the device capabilities and
 * answering the surface, view and stretch-blit questions from them.
 */
#include "public/svga3d_usecaps.h"

#include "public/svga3d_compat.h"
#include "public/svga3d_surface.h"
#include "public/svga3d_util.h"

#include <cstring>
#include <initializer_list>
#include <iterator>

namespace {

// Highest usable format number. Loops over the formats run from 1 up to and including it, as 0 is
// not a valid format.
constexpr uint32 kLastFormat = SVGA3D_FORMAT_MAX - 1;

// The bind flags are widened to 64 bits to match the surfaceFlags argument they are tested
// against.
constexpr uint64 kBindShaderResource = SVGA3D_SURFACE_BIND_SHADER_RESOURCE;
constexpr uint64 kBindRenderTarget = SVGA3D_SURFACE_BIND_RENDER_TARGET;
constexpr uint64 kBindDepthStencil = SVGA3D_SURFACE_BIND_DEPTH_STENCIL;
constexpr uint64 kBindUAView = SVGA3D_SURFACE_BIND_UAVIEW;
constexpr uint64 kBindRawViews = SVGA3D_SURFACE_BIND_RAW_VIEWS;
constexpr uint64 kBufferStructured = SVGA3D_SURFACE_BUFFER_STRUCTURED;

const uint32 kClassicScreenFormats[] = { 1, 2, 3, 4, 5, 97 };
const uint32 kDXScreenFormats[] = { 68, 141, 142 };
// Candidates for mipmap generation. AddLegacyFormats puts them into the automatic set or the
// explicit set under separate conditions, and RemoveExceptions may take some out again.
const uint32 kLegacyAutoMipFormats[] = { 2, 1, 3, 4, 40, 26, 41, 33, 35, 24, 34, 36, 25 };
// Being listed here is not enough: AddLegacyFormats makes a format depth-stencil only if it is
// already a surface format.
const uint32 kLegacyDepthFormats[] = { 7, 8, 9, 10, 38, 118, 119, 120 };

// Ties a typeless format to the depth format that can view it, so that a surface made with the
// first can get a depth-stencil view.
struct DepthFamily {
   uint32 typeless, depth;
};
const DepthFamily kTypelessDepthFamilies[] = { { 87, 134 }, { 75, 76 }, { 79, 80 }, { 60, 61 } };

/* Formats that may carry a render-target view without being render targets. */
const uint32 kTypelessCastable[] = { 37, 46, 57, 75, 53, 72, 87, 67, 83, 92, 116, 114, 113, 64,
                                     153, 44 };

// Guards callers that take a format from outside before it is used for a set lookup or a
// description lookup.
bool IsValidFormat(uint32 format)
{
   return format >= 1 && format <= kLastFormat;
}

bool In(const SVGA3dFormatSet &set, uint32 format)
{
   return SVGA3dFormatSet_Contains(&set, format);
}

void Add(SVGA3dFormatSet &set, uint32 format)
{
   SVGA3dFormatSet_Set(&set, format, TRUE);
}

void Remove(SVGA3dFormatSet &set, uint32 format)
{
   SVGA3dFormatSet_Set(&set, format, FALSE);
}

bool OneOf(uint32 format, std::initializer_list<uint32> list)
{
   for (uint32 f : list) {
      if (f == format) {
         return true;
      }
   }
   return false;
}

uint32 Flags(uint32 format)
{
   return SVGA3dSurface_LookupFormat(format)->blockDesc;
}

// Reads the copy of the capabilities held in u, so SVGAUseCaps_Init has to fill devCaps before
// anything calls this.
uint32 Cap(const SVGAUseCaps *u, uint32 index)
{
   return SVGA3dDevCaps_GetCap(&u->devCaps, index);
}

/* Step 6 of view usability: may v reinterpret the bits of s? */
bool ViewFormatsCompatible(const SVGAUseCaps *u, uint32 s, uint32 v)
{
   // A view needs a concrete interpretation of the bits, so a typeless view is refused even on an
   // identical typeless surface. This is why the test comes before the equality test. Raw buffer
   // views are handled by the caller and do not get here.
   if (v == SVGA3D_BUFFER || SVGA3dSurface_IsTypelessFormat(v)) {
      return false;
   }
   if (v == s) {
      return true;
   }
   // A typed surface can be reinterpreted only within its small equivalence group. R8G8B8A8_UNORM
   // and R8G8B8A8_UNORM_SRGB both map to the former, so each can view the other.
   if (!SVGA3dSurface_IsTypelessFormat(s)) {
      return SVGAUseCaps_ViewEquivalentFormat(v) == SVGAUseCaps_ViewEquivalentFormat(s);
   }
   // The XOR leaves the block-compression bits in which the two formats differ. Any difference
   // refuses the view, so a compressed typeless surface cannot be viewed as an uncompressed
   // format, whatever their sizes.
   if (((Flags(s) ^ Flags(v)) & BLOCK_BC_MASK) != 0) {
      return false;
   }
   const SVGA3dFormatDesc *ds = SVGA3dSurface_LookupFormat(s);
   const SVGA3dFormatDesc *dv = SVGA3dSurface_LookupFormat(v);
   // The block-layout comparison is used only when neither side is cast-restricted; one restricted
   // format on either side is enough to fall back to the bit-layout comparison.
   if (u->gl43 && !SVGAUseCaps_IsCastRestricted(s) && !SVGAUseCaps_IsCastRestricted(v)) {
      return SVGA3dSurface_SameBlockLayout(ds, dv);
   }
   return SVGA3dSurface_SameBitLayout(ds, dv);
}

#if ASSERT_ENABLED
bool InList(uint32 format, const uint32 *list, size_t count)
{
   for (size_t i = 0; i < count; i++) {
      if (list[i] == format) {
         return true;
      }
   }
   return false;
}

// Cross-checks the finished sets against each other and against SVGAUseCaps_IsViewFormatUsable. It
// must run last, because it tests results of all the building steps.
void CheckInvariants(const SVGAUseCaps *u)
{
   for (uint32 f = 1; f <= kLastFormat; f++) {
      const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(f);
      bool ds = In(u->depthStencilFormats, f);
      bool dsv = In(u->depthStencilViewFormats, f);
      bool rtv = In(u->renderTargetViewFormats, f);
      ASSERT(!(ds && In(u->volumeFormats, f)));
      // These two typeless formats are exempt because they can serve color and depth alike, so for
      // them both kinds of view may exist together.
      if (dsv && f != SVGA3D_R16_TYPELESS && f != SVGA3D_R32_TYPELESS) {
         ASSERT(!rtv && !SVGAUseCaps_IsSurfaceFormatUsable(u, f));
         ASSERT(SVGA3dSurface_IsDepthFormat(f) ||
                OneOf(f, { SVGA3D_R32G8X24_TYPELESS, SVGA3D_R32_TYPELESS,
                           SVGA3D_R24G8_TYPELESS, SVGA3D_R16_TYPELESS }));
      }
      // P8 and LUMINANCE8_ALPHA8 are left out because the extra-formats option gives them a
      // render-target view without making them render targets.
      if (rtv && f != SVGA3D_P8 && f != SVGA3D_LUMINANCE8_ALPHA8) {
         uint32 dxf = SVGAUseCaps_LegacyToDXFormat(f);
         auto allowed = [u](uint32 g) {
            return In(u->renderTargetFormats, g) ||
                   InList(g, kTypelessCastable, std::size(kTypelessCastable));
         };
         // A legacy format may have its view justified by its DX counterpart, just as the view
         // test maps the surface format before comparing.
         ASSERT(allowed(f) || (SVGAUseCaps_IsLegacyOnlyFormat(f) && allowed(dxf)));
      }
      if (rtv || dsv) {
         bool unitBlock = desc->blockWidth == 1 && desc->blockHeight == 1 &&
                          desc->blockDepth == 1;
         ASSERT(unitBlock || (f == SVGA3D_NV12 && u->videoFormats));
         ASSERT(desc->bytesPerBlock != 12);
      }
      if (ds) {
         ASSERT(dsv);
      }
      // Confirms that a format outside the depth-stencil view set is refused for every possible
      // view format. This makes the check quadratic in the number of formats.
      if (u->dx && !dsv) {
         for (uint32 v = 1; v <= kLastFormat; v++) {
            ASSERT(!SVGAUseCaps_IsViewFormatUsable(u, f, v, kBindDepthStencil,
                                                   SVGA_USECAPS_VIEW_DEPTH_STENCIL));
         }
      }
   }
   for (uint32 f : { 98u, 49u, 50u, 79u, 81u }) {
      ASSERT(!In(u->renderTargetViewFormats, f));
   }
   ASSERT(!In(u->depthStencilViewFormats, SVGA3D_R24_UNORM_X8));
}
#endif

}  // namespace

/* ---- Format mappings ------------------------------------------------ */

uint32 SVGAUseCaps_LegacyToDXFormat(uint32 format)
{
   // Several legacy formats can share one DX format, such as 16 and 17, which both give 103, so
   // the mapping cannot be reversed. None of the results is itself a case here, so mapping twice
   // changes nothing. A legacy format without a counterpart, such as 4, comes back unchanged and
   // is still legacy-only.
   switch (format) {
   case 1: return 116;
   case 2: return 114;
   case 3: return 139;
   case 5: return 140;
   case 6: return 145;
   case 11: return 93;
   case 13: return 88;
   case 15: return 101;
   case 16: return 103;
   case 17: return 103;
   case 18: return 105;
   case 19: return 105;
   case 20: return 132;
   case 27: return 132;
   case 24: return 123;
   case 25: return 122;
   case 28: return 127;
   case 32: return 135;
   case 33: return 133;
   case 34: return 131;
   case 35: return 128;
   case 36: return 125;
   case 39: return 130;
   case 40: return 129;
   case 41: return 124;
   case 108: return 143;
   case 111: return 144;
   default: return format;
   }
}

uint32 SVGAUseCaps_ViewEquivalentFormat(uint32 format)
{
   // Picks one representative per group. Both formats of a comparison have to go through this
   // mapping; comparing a mapped value with an unmapped one would miss the pairs.
   switch (format) {
   case SVGA3D_R8G8B8A8_UNORM_SRGB: return SVGA3D_R8G8B8A8_UNORM;
   case SVGA3D_R10G10B10_XR_BIAS_A2_UNORM: return SVGA3D_R10G10B10A2_UNORM;
   case SVGA3D_B8G8R8A8_UNORM_SRGB: return SVGA3D_B8G8R8A8_UNORM;
   case SVGA3D_B8G8R8X8_UNORM_SRGB: return SVGA3D_B8G8R8X8_UNORM;
   default: return format;
   }
}

Bool SVGAUseCaps_IsLegacyOnlyFormat(uint32 format)
{
   // Only the upper bound is verified; 0 is accepted and gives FALSE.
   VERIFY(format <= kLastFormat);
   return (format >= 1 && format <= 36) || (format >= 38 && format <= 45) || format == 97 ||
          format == 108 || format == 111 || (format >= 118 && format <= 121) || format == 152;
}

Bool SVGAUseCaps_IsCastRestricted(uint32 format)
{
   return (format >= 60 && format <= 63) || format == 76 || (format >= 79 && format <= 82) ||
          format == 99 || format == 100 || (format >= 114 && format <= 117) || format == 134 ||
          format == 135 || (format >= 139 && format <= 142) || format == 145;
}

/* ---- Building ------------------------------------------------------- */

namespace {

/* The formats of the screens (and, with the extra formats, render targets of them). */
void AddScreenFormats(SVGAUseCaps *u, bool extra)
{
   auto addScreen = [u, extra](uint32 f) {
      Add(u->screenFormats, f);
      Add(u->surfaceFormats, f);
      // The option turns screen formats into render targets directly, without asking the
      // capabilities, and this happens even on a device without 3D.
      if (extra) {
         Add(u->renderTargetFormats, f);
         Add(u->renderTargetViewFormats, f);
      }
   };
   if (u->legacyScreen) {
      for (uint32 f : kClassicScreenFormats) {
         addScreen(f);
      }
   }
   if (u->dxScreen) {
      // DX screens build on the classic ones, so a device that reports only the DX bit breaks a
      // precondition.
      ASSERT(u->legacyScreen);
      for (uint32 f : kDXScreenFormats) {
         addScreen(f);
      }
   }
   if (extra) {
      for (uint32 f : { 43u, 121u, 42u }) {
         Add(u->surfaceFormats, f);
      }
   }
}

/* The formats the legacy format words of the device caps give. */
void AddLegacyFormats(SVGAUseCaps *u)
{
   // These bits only limit how a format may be used. A capability word with nothing but such bits
   // set names no actual use, so it does not make the format a surface format.
   const uint32 fmtRestrictions = SVGA3D_FORMAT_OP_NOFILTER | SVGA3D_FORMAT_OP_NOALPHABLEND |
                                  SVGA3D_FORMAT_OP_NOTEXCOORDWRAPNORMIP;
   const uint32 fmtRT = SVGA3D_FORMAT_OP_OFFSCREEN_RENDERTARGET |
                        SVGA3D_FORMAT_OP_SAME_FORMAT_RENDERTARGET |
                        SVGA3D_FORMAT_OP_SAME_FORMAT_UP_TO_ALPHA_RENDERTARGET;
   for (const SVGA3dLegacyFormatCap &row : SVGA3dLegacyFormatCapTable) {
      uint32 f = row.format;
      uint32 v = Cap(u, row.index);
      if ((v & ~fmtRestrictions) != 0) {
         Add(u->surfaceFormats, f);
      }
      if (v & SVGA3D_FORMAT_OP_TEXTURE) {
         Add(u->textureFormats, f);
      }
      // No separate array bit is read from the legacy words, so cube support stands for array
      // support as well.
      if (v & SVGA3D_FORMAT_OP_CUBETEXTURE) {
         Add(u->cubeFormats, f);
         Add(u->arrayFormats, f);
      }
      if (v & SVGA3D_FORMAT_OP_VOLUMETEXTURE) {
         Add(u->volumeFormats, f);
      }
      if (v & fmtRT) {
         Add(u->renderTargetFormats, f);
      }
      if (v & SVGA3D_FORMAT_OP_OFFSCREENPLAIN) {
         Add(u->offscreenPlainFormats, f);
      }
   }
   // The two sets have independent conditions: the automatic one needs the device capability, the
   // explicit one needs DX.
   for (uint32 f : kLegacyAutoMipFormats) {
      if (Cap(u, SVGA3D_DEVCAP_AUTOGENMIPMAPS)) {
         Add(u->autoMipFormats, f);
      }
      if (u->dx) {
         Add(u->genMipsFormats, f);
      }
   }
   // These are surface formats on any 3D device, whatever its capability words say. They must be
   // added before the depth loop below, which is how 7 and 10 become depth-stencil formats without
   // a capability bit.
   for (uint32 f : { 37u, 7u, 10u, 12u, 21u, 27u, 30u }) {
      Add(u->surfaceFormats, f);
   }
   for (uint32 f : { 12u, 21u, 27u, 30u }) {
      Add(u->textureFormats, f);
      Add(u->cubeFormats, f);
      Add(u->arrayFormats, f);
      Add(u->volumeFormats, f);
   }
   for (uint32 f : kLegacyDepthFormats) {
      if (In(u->surfaceFormats, f)) {
         ASSERT(SVGA3dSurface_IsDepthFormat(f));
         Add(u->depthStencilFormats, f);
      }
   }
}

/* The formats the DX format words of the device caps give. */
void AddDXFormats(SVGAUseCaps *u, bool dxContext)
{
   for (uint32 f = 1; f <= kLastFormat; f++) {
      // The word is 0 for every format when DX is off, so this whole pass then adds nothing and
      // only the legacy formats remain.
      uint32 v = SVGAUseCaps_GetDXFormatSupport(u, f);
      ASSERT(dxContext || v == 0);
      ASSERT((v & SVGA3D_DXFMT_SUPPORTED) || v == 0);
      if (v == 0) {
         continue;
      }
      Add(u->surfaceFormats, f);
      if (v & SVGA3D_DXFMT_MIPS) {
         Add(u->textureFormats, f);
      }
      if (v & SVGA3D_DXFMT_ARRAY) {
         Add(u->cubeFormats, f);
         Add(u->arrayFormats, f);
      }
      if (v & SVGA3D_DXFMT_VOLUME) {
         Add(u->volumeFormats, f);
      }
      if (v & SVGA3D_DXFMT_DX_VERTEX_BUFFER) {
         Add(u->vertexBufferFormats, f);
      }
      // A color target is also assumed able to generate mipmaps; RemoveExceptions later withdraws
      // this for the block classes that cannot.
      if (v & SVGA3D_DXFMT_COLOR_RENDERTARGET) {
         Add(u->autoMipFormats, f);
         Add(u->genMipsFormats, f);
         Add(u->renderTargetFormats, f);
      }
      if (v & SVGA3D_DXFMT_DEPTH_RENDERTARGET) {
         Add(u->depthStencilFormats, f);
      }
      if (v & SVGA3D_DXFMT_MULTISAMPLE) {
         Add(u->multisampleFormats, f);
      }
   }
}

/* The formats no cube map takes, and those whose block class rules out mipmap generation. */
void RemoveExceptions(SVGAUseCaps *u)
{
   // Both format passes can add cube support, so this has to run after them or a removed format
   // could come back.
   for (uint32 f : { 113u, 152u, 44u, 43u, 97u }) {
      Remove(u->cubeFormats, f);
   }
   for (uint32 f = 1; f <= kLastFormat; f++) {
      uint32 flags = Flags(f);
      // Both bits must be set, meaning signed normalized data. Such a format loses automatic
      // mipmaps but keeps the explicit kind.
      if ((flags & (BLOCK_SINT | BLOCK_NORM)) == (BLOCK_SINT | BLOCK_NORM)) {
         Remove(u->autoMipFormats, f);
      }
      // Data that is neither normalized nor floating point, such as plain integers, loses both
      // kinds. A format with BLOCK_SINT alone passes the test above but is caught here.
      if ((flags & (BLOCK_NORM | BLOCK_FLOAT)) == 0) {
         Remove(u->autoMipFormats, f);
         Remove(u->genMipsFormats, f);
      }
   }
}

void AddDepthStencilViews(SVGAUseCaps *u)
{
   // Each depth-stencil format can be viewed as itself, so the view set starts as a copy and must
   // be built after the depth formats are final.
   u->depthStencilViewFormats = u->depthStencilFormats;
   for (uint32 f = 1; f <= kLastFormat; f++) {
      // A format is either a depth target or a color target; the later view rules treat the two as
      // exclusive.
      ASSERT(!(In(u->depthStencilFormats, f) && In(u->renderTargetFormats, f)));
   }
   /*
    * The typeless members view the depth members, which only the DX pass
    * adds: a device whose screens rule out DX has none, whatever DXCONTEXT says.
    */
   if (u->dx) {
      for (const DepthFamily &family : kTypelessDepthFamilies) {
         ASSERT(In(u->depthStencilFormats, family.depth));
         Add(u->depthStencilViewFormats, family.typeless);
      }
   }
}

void AddRenderTargetViews(SVGAUseCaps *u, bool dxContext, bool extra)
{
   for (uint32 f = 1; f <= kLastFormat; f++) {
      if (In(u->renderTargetFormats, f)) {
         Add(u->renderTargetViewFormats, f);
      }
   }
   if (dxContext) {
      for (uint32 f = 1; f <= kLastFormat; f++) {
         // Looks for at least one render target g that can view f, and stops as soon as f is in
         // the set. Candidates come from renderTargetFormats and not from the growing view set, so
         // one added view cannot lead to another.
         for (uint32 g = 1; g <= kLastFormat && !In(u->renderTargetViewFormats, f); g++) {
            if (In(u->renderTargetFormats, g) &&
                SVGAUseCaps_IsViewFormatUsable(u, f, g, kBindRenderTarget,
                                               SVGA_USECAPS_VIEW_RENDER_TARGET)) {
               Add(u->renderTargetViewFormats, f);
            }
         }
      }
   }
   // Withdraws views the search may have granted to formats that depend on an optional feature.
   if (!u->videoFormats) {
      Remove(u->renderTargetViewFormats, SVGA3D_NV12);
   }
   if (!u->gl43) {
      Remove(u->renderTargetViewFormats, SVGA3D_R11G11B10_TYPELESS);
   }
   if (extra) {
      Add(u->renderTargetViewFormats, SVGA3D_P8);
      Add(u->renderTargetViewFormats, SVGA3D_LUMINANCE8_ALPHA8);
      // The DX pass reports no support for AYUV, so the surface format is added by hand. It gets
      // no views, as the view test refuses it.
      Add(u->surfaceFormats, SVGA3D_AYUV);
   }
}

}  // namespace

void SVGAUseCaps_Init(SVGAUseCaps *useCaps, const SVGA3dDevCaps *caps, uint32 deviceCaps,
                      uint32 deviceCaps2, uint32 options)
{
   ASSERT(useCaps != nullptr && caps != nullptr);
   SVGAUseCaps *u = useCaps;
   // The building steps mostly add to the sets, so these must start empty; this also makes it
   // possible to initialize the same structure again.
   std::memset(u, 0, sizeof *u);
   u->devCaps = *caps;
   u->deviceCaps = deviceCaps;
   u->deviceCaps2 = deviceCaps2;
   u->options = options;

   const bool extra = (options & SVGA_USECAPS_OPT_EXTRA_FORMATS) != 0;
   const bool dxContext = Cap(u, SVGA3D_DEVCAP_DXCONTEXT) != 0;
   // Each 3D feature needs the device bit and the matching capability together; either alone is
   // not enough.
   u->has3D = (deviceCaps & SVGA_USECAPS_DEV_3D) && Cap(u, SVGA3D_DEVCAP_3D);
   u->legacyScreen = (deviceCaps & SVGA_USECAPS_DEV_LEGACY_SCREEN) != 0;
   u->dxScreen = (deviceCaps & SVGA_USECAPS_DEV_DX_SCREEN) != 0;
   u->dx = u->has3D && u->legacyScreen && u->dxScreen && dxContext;
   // Every level includes the one before it: gl43 implies sm5, which implies sm41, which implies
   // dx. Later code can therefore test the highest level it needs and skip the rest.
   u->sm41 = u->dx && (deviceCaps2 & SVGA_USECAPS_DEV2_SM41) && Cap(u, SVGA3D_DEVCAP_SM41);
   u->sm5 = u->sm41 && (deviceCaps2 & SVGA_USECAPS_DEV2_SM5) && Cap(u, SVGA3D_DEVCAP_SM5);
   u->videoFormats = u->dx && (deviceCaps2 & SVGA_USECAPS_DEV2_VIDEO) != 0;
   u->gl43 = u->sm5 && Cap(u, SVGA3D_DEVCAP_GL43);

   // Runs before the 3D test so that a device without 3D still has its screen formats.
   AddScreenFormats(u, extra);
   if (!u->has3D) {
      return;
   }
   // The order matters: exceptions are removed once both passes have added their formats, and the
   // view sets are derived from the target sets left after that.
   AddLegacyFormats(u);
   AddDXFormats(u, dxContext);
   RemoveExceptions(u);
   AddDepthStencilViews(u);
   AddRenderTargetViews(u, dxContext, extra);

#if ASSERT_ENABLED
   CheckInvariants(u);
#endif
}

/* ---- Questions ------------------------------------------------------ */

uint32 SVGAUseCaps_GetDXFormatSupport(const SVGAUseCaps *useCaps, uint32 format)
{
   ASSERT(useCaps != nullptr);
   VERIFY(IsValidFormat(format));
   if (!useCaps->dx || format == SVGA3D_AYUV) {
      return 0;
   }
   // This format and the next get a fixed support word that depends on a feature flag, and bypass
   // the capability lookup.
   if (format == SVGA3D_R11G11B10_TYPELESS) {
      return useCaps->gl43 ? 0x2e1 : 0;
   }
   if (format == SVGA3D_B4G4R4A4_UNORM) {
      return useCaps->videoFormats ? 0x2f7 : 0;
   }
   uint32 index = SVGA3dDevCaps_FormatToDXCap(format);
   // A format with no capability index must have been handled above; otherwise the lookup would
   // use a meaningless index.
   VERIFY(index != SVGA3D_DEVCAP_NONE);
   return Cap(useCaps, index);
}

Bool SVGAUseCaps_IsSurfaceFormatUsable(const SVGAUseCaps *useCaps, uint32 format)
{
   ASSERT(useCaps != nullptr);
   if (!useCaps->sm5 || !IsValidFormat(format) || !In(useCaps->surfaceFormats, format)) {
      return FALSE;
   }
   switch (format) {
   case SVGA3D_YUY2:
   case SVGA3D_NV12:
      return useCaps->videoFormats;
   case SVGA3D_R11G11B10_TYPELESS:
      return useCaps->gl43;
   default:
      break;
   }
   // The gaps are deliberate parts of the answer: 69 and 76, for example, lie between ranges and
   // are refused even when they are surface formats.
   return format == 37 || (format >= 46 && format <= 48) || (format >= 53 && format <= 59) ||
          (format >= 64 && format <= 68) || (format >= 70 && format <= 75) || format == 77 ||
          format == 78 || (format >= 83 && format <= 96) || format == 114 || format == 116 ||
          (format >= 122 && format <= 133) || format == 135;
}

Bool SVGAUseCaps_IsViewFormatUsable(const SVGAUseCaps *useCaps, uint32 surfaceFormat,
                                    uint32 viewFormat, uint64 surfaceFlags, uint32 viewKind)
{
   ASSERT(useCaps != nullptr);
   const SVGAUseCaps *u = useCaps;
   const uint32 v = viewFormat;
   const uint64 flags = surfaceFlags;

   // Depth-stencil binding excludes color and unordered-access binding on one surface, so such a
   // combination is refused for every kind of view.
   if ((flags & kBindDepthStencil) && (flags & (kBindRenderTarget | kBindUAView))) {
      return FALSE;
   }
   if (!IsValidFormat(surfaceFormat) || !In(u->surfaceFormats, surfaceFormat)) {
      return FALSE;
   }
   ASSERT(u->sm5 || (flags & kBindUAView) == 0);
   if (!IsValidFormat(v) || v == SVGA3D_FORMAT_DEAD1 || v == SVGA3D_FORMAT_DEAD2) {
      return FALSE;
   }

   // Only the surface format is translated to DX. A legacy view format is refused below, so
   // callers must pass the DX format they want.
   const uint32 s = SVGAUseCaps_LegacyToDXFormat(surfaceFormat);
   if (s != SVGA3D_YUY2 && s != SVGA3D_NV12 && SVGAUseCaps_IsLegacyOnlyFormat(s)) {
      return FALSE;
   }
   if ((Flags(v) & BLOCK_YUV_VIDEO) || SVGAUseCaps_IsLegacyOnlyFormat(v)) {
      return FALSE;
   }

   // Every kind requires its own bind flag. Render-target and unordered-access views also test the
   // view format here, while the other two leave that to the rules below.
   switch (viewKind) {
   case SVGA_USECAPS_VIEW_RENDER_TARGET:
      if (!(flags & kBindRenderTarget) || !In(u->renderTargetFormats, v)) {
         return FALSE;
      }
      break;
   case SVGA_USECAPS_VIEW_DEPTH_STENCIL:
      if (!(flags & kBindDepthStencil)) {
         return FALSE;
      }
      break;
   case SVGA_USECAPS_VIEW_SHADER_RESOURCE:
      if (!(flags & kBindShaderResource)) {
         return FALSE;
      }
      break;
   case SVGA_USECAPS_VIEW_UNORDERED_ACCESS:
      if (!(flags & kBindUAView) || !SVGAUseCaps_IsSurfaceFormatUsable(u, v)) {
         return FALSE;
      }
      break;
   default:
      NOT_REACHED();
   }

   // The bind flag alone leads here, so a R32_TYPELESS surface bound for depth is limited to these
   // short lists, while the same format without the flag follows the color rules. Render-target
   // and unordered-access views end in the final FALSE.
   if (SVGA3dSurface_IsDepthFormat(s) || (flags & kBindDepthStencil)) {
      if (viewKind == SVGA_USECAPS_VIEW_DEPTH_STENCIL &&
          OneOf(v, { SVGA3D_D32_FLOAT_S8X24_UINT, SVGA3D_D32_FLOAT, SVGA3D_D24_UNORM_S8_UINT,
                     SVGA3D_D16_UNORM })) {
         return ViewFormatsCompatible(u, s, v);
      }
      if (viewKind == SVGA_USECAPS_VIEW_SHADER_RESOURCE &&
          OneOf(v, { SVGA3D_R32_FLOAT_X8X24, SVGA3D_X32_G8X24_UINT, SVGA3D_R24_UNORM_X8,
                     SVGA3D_X24_G8_UINT, SVGA3D_R16_UNORM, SVGA3D_R32_FLOAT })) {
         return ViewFormatsCompatible(u, s, v);
      }
      return FALSE;
   }

   if (viewKind == SVGA_USECAPS_VIEW_DEPTH_STENCIL || SVGA3dSurface_IsDepthFormat(v)) {
      return FALSE;
   }
   switch (s) {
   case SVGA3D_NV12:
      // NV12 has one plane of luma and one of interleaved chroma, hence the one-channel and
      // two-channel views.
      return u->videoFormats &&
             OneOf(v, { SVGA3D_R8G8_UNORM, SVGA3D_R8G8_UINT, SVGA3D_R8_UNORM, SVGA3D_R8_UINT });
   case SVGA3D_BUFFER:
      // Elements of a structured buffer have no texel format, so the view must name SVGA3D_BUFFER
      // itself.
      if (flags & kBufferStructured) {
         return viewKind != SVGA_USECAPS_VIEW_RENDER_TARGET && v == SVGA3D_BUFFER;
      }
      // Raw access is the one case where a typeless view is accepted, and it needs its own flag.
      // It must precede the typed test, which asks only for a vertex-buffer format.
      if (v == SVGA3D_R32_TYPELESS && viewKind != SVGA_USECAPS_VIEW_RENDER_TARGET &&
          (flags & kBindRawViews)) {
         return TRUE;
      }
      return In(u->vertexBufferFormats, v);
   case SVGA3D_YUY2:
      if (!u->videoFormats || viewKind == SVGA_USECAPS_VIEW_RENDER_TARGET) {
         return FALSE;
      }
      return v == SVGA3D_R8G8B8A8_UNORM || v == SVGA3D_R8G8B8A8_UINT ||
             (v == SVGA3D_R32_UINT && viewKind == SVGA_USECAPS_VIEW_UNORDERED_ACCESS) ||
             (v == SVGA3D_R8G8_B8G8_UNORM && viewKind == SVGA_USECAPS_VIEW_SHADER_RESOURCE);
   case SVGA3D_AYUV:
      return FALSE;
   case SVGA3D_R10G10B10A2_TYPELESS:
   case SVGA3D_R8G8B8A8_TYPELESS:
   case SVGA3D_R16G16_TYPELESS:
   case SVGA3D_B8G8R8A8_TYPELESS:
   case SVGA3D_B8G8R8X8_TYPELESS:
      // All five surface formats have 32 bits per texel, so unordered access may treat a texel as
      // a single R32 value although the channel layouts differ.
      if (viewKind == SVGA_USECAPS_VIEW_UNORDERED_ACCESS &&
          OneOf(v, { SVGA3D_R32_UINT, SVGA3D_R32_SINT, SVGA3D_R32_FLOAT })) {
         return TRUE;
      }
      return ViewFormatsCompatible(u, s, v);
   default:
      return ViewFormatsCompatible(u, s, v);
   }
}

Bool SVGA3dSurface_CanStretchBlt(uint32 src, uint32 dst, const SVGAUseCaps *useCaps)
{
   ASSERT(useCaps != nullptr);
   const SVGAUseCaps *u = useCaps;
   if (!IsValidFormat(src) || !IsValidFormat(dst) || !In(u->surfaceFormats, src) ||
       !In(u->surfaceFormats, dst)) {
      return FALSE;
   }
   // Equal formats are accepted before any exclusion, so depth, compressed and buffer formats can
   // be copied to themselves.
   if (src == dst) {
      return TRUE;
   }
   if (src == SVGA3D_BUFFER || dst == SVGA3D_BUFFER) {
      return FALSE;
   }
   // The one depth and color pair that is allowed, in both directions. It has to come before the
   // loop, which refuses every depth format.
   if ((src == SVGA3D_Z_D16 && dst == SVGA3D_LUMINANCE16) ||
       (src == SVGA3D_LUMINANCE16 && dst == SVGA3D_Z_D16)) {
      return TRUE;
   }
   for (uint32 f : { src, dst }) {
      if (SVGA3dSurface_IsDepthFormat(f) || SVGA3dSurface_IsCompressedFormat(f) ||
          SVGA3dSurface_IsUIntFormat(f) || SVGA3dSurface_IsSIntFormat(f) ||
          SVGA3dSurface_IsTypelessFormat(f)) {
         return FALSE;
      }
   }
   // The exclusions are not symmetric: 98 to 100, 114 and 116 are refused only as a source, 66
   // only as a destination, and 97 on either side.
   if ((src >= 97 && src <= 100) || dst == 97 || dst == 66 || src == 114 || src == 116) {
      return FALSE;
   }
   if (In(u->renderTargetFormats, dst) || In(u->depthStencilFormats, dst) ||
       (In(u->offscreenPlainFormats, src) && In(u->offscreenPlainFormats, dst))) {
      return TRUE;
   }
   // On a device without 3D and without the extra formats the sets tested above are empty, so two
   // different formats can pass only here, as a pair of screen formats.
   return In(u->screenFormats, src) && In(u->screenFormats, dst);
}
