/*
 * Use-caps: the format sets built from the capabilities and the surface,
 * view and stretch-blit answers.
 */
#include "public/svga3d_usecaps.h"

#include "public/svga3d_surface.h"
#include "public/svga3d_util.h"
#include "tests/svgacaps/capsTestUtil.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Turns capabilities and device words into use-caps records and checks what can be asked of them.
// Build feeds the capabilities, two device words and an options word to SVGAUseCaps_Init, which
// fills in flags, format sets and a copy of the capabilities. Questions about surfaces, views and
// blits then take that record, so a test changes an answer by changing an input and building
// again. Several tests clear one bit or capability to show which answers depend on it.
constexpr uint64 kSRV = SVGA3D_SURFACE_BIND_SHADER_RESOURCE;
constexpr uint64 kRT = SVGA3D_SURFACE_BIND_RENDER_TARGET;
constexpr uint64 kDS = SVGA3D_SURFACE_BIND_DEPTH_STENCIL;
constexpr uint64 kUA = SVGA3D_SURFACE_BIND_UAVIEW;
constexpr uint32 kRTV = SVGA_USECAPS_VIEW_RENDER_TARGET;
constexpr uint32 kDSV = SVGA_USECAPS_VIEW_DEPTH_STENCIL;
constexpr uint32 kSRVKind = SVGA_USECAPS_VIEW_SHADER_RESOURCE;
constexpr uint32 kUAV = SVGA_USECAPS_VIEW_UNORDERED_ACCESS;

/* The use-caps record is large; keep it off the stack. */
std::unique_ptr<SVGAUseCaps> Build(const SVGA3dDevCaps &caps,
                                   uint32 device = SVGA_USECAPS_REPLAY_DEVICE_CAPS,
                                   uint32 device2 = SVGA_USECAPS_REPLAY_DEVICE_CAPS2,
                                   uint32 options = SVGA_USECAPS_REPLAY_OPTIONS)
{
   // Init keeps its own copy of the capabilities (the flags test compares the bytes), so a
   // temporary such as RendererCaps() may be passed.
   auto u = std::make_unique<SVGAUseCaps>();
   SVGAUseCaps_Init(u.get(), &caps, device, device2, options);
   return u;
}

/* What the renderer reports: a full summary expanded. */
SVGA3dDevCaps RendererCaps()
{
   return FromSummary(FullSummary(11));
}

bool In(const SVGA3dFormatSet &set, uint32 format)
{
   return SVGA3dFormatSet_Contains(&set, format);
}

TEST(UseCaps, FlagsFollowWordsAndCapabilities)
{
   // The flags build on each other: without has3D nothing is set, without dx neither sm41, sm5,
   // gl43 nor the video formats are, and without sm5 there is no gl43. In the first word, clearing
   // 0x4000 drops has3D and clearing 0x10000000 drops dx. In the second word, 0x400 governs sm5
   // and 0x10000 the video formats, which need dx but not sm5.
   struct Case {
      const char *what;
      uint32 device, device2;
      bool clearSM5, clearGL43, clearDX;
      bool has3D, dx, sm41, sm5, video, gl43;
   } cases[] = {
      { "replay", SVGA_USECAPS_REPLAY_DEVICE_CAPS, SVGA_USECAPS_REPLAY_DEVICE_CAPS2, false,
        false, false, true, true, true, true, true, true },
      { "no 3D bit", 0x18000000, 0x10404, false, false, false, false, false, false, false,
        false, false },
      { "no DX screen", 0x08004000, 0x10404, false, false, false, true, false, false, false,
        false, false },
      { "no SM5 bit", 0x18004000, 0x10004, false, false, false, true, true, true, false, true,
        false },
      { "no video bit", 0x18004000, 0x00404, false, false, false, true, true, true, true, false,
        true },
      { "no SM5 capability", 0x18004000, 0x10404, true, false, false, true, true, true, false,
        true, false },
      { "no GL43 capability", 0x18004000, 0x10404, false, true, false, true, true, true, true,
        true, false },
      { "no DX context", 0x18004000, 0x10404, false, false, true, true, false, false, false,
        false, false },
   };
   for (const Case &c : cases) {
      SVGA3dDevCaps caps = RendererCaps();
      if (c.clearSM5) {
         SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_SM5, 0);
      }
      if (c.clearGL43) {
         SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_GL43, 0);
      }
      if (c.clearDX) {
         /* A device without DX contexts has no DX format words either. */
         SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_DXCONTEXT, 0);
      }
      auto u = Build(caps, c.device, c.device2);
      EXPECT_EQ(bool(u->has3D), c.has3D) << c.what;
      EXPECT_EQ(bool(u->dx), c.dx) << c.what;
      EXPECT_EQ(bool(u->sm41), c.sm41) << c.what;
      EXPECT_EQ(bool(u->sm5), c.sm5) << c.what;
      EXPECT_EQ(bool(u->videoFormats), c.video) << c.what;
      EXPECT_EQ(bool(u->gl43), c.gl43) << c.what;
      EXPECT_EQ(u->deviceCaps, c.device);
      EXPECT_EQ(u->deviceCaps2, c.device2);
      // The capabilities are stored as given, even when a device word turns a feature off: with
      // 0x10004 sm5 is false, yet the SM5 capability in devCaps is unchanged.
      EXPECT_EQ(std::memcmp(&u->devCaps, &caps, sizeof caps), 0);
   }
}

/* Every level and every combination of words builds without breaking an invariant. */
TEST(UseCaps, BuildsAtEveryLevel)
{
   // Twelve levels, two bcLevel values, four second words and two option words give 192 builds.
   // Finishing is part of the check, since a failed guard inside Init would end the process.
   for (uint32 level = 0; level <= 11; level++) {
      for (uint32 bcLevel : { 0u, 9u }) {
         SVGA3dDevCapsSummary s = FullSummary(level);
         s.bcLevel = bcLevel;
         SVGA3dDevCaps caps = FromSummary(s);
         for (uint32 device2 : { 0x10404u, 0x404u, 0x4u, 0u }) {
            for (uint32 options : { 0u, 2u }) {
               auto u = Build(caps, SVGA_USECAPS_REPLAY_DEVICE_CAPS, device2, options);
               // Level 4 gives no dx and level 5 does; the second device word and the options have
               // no say in it.
               EXPECT_EQ(bool(u->dx), level >= 5) << level;
            }
         }
      }
   }
}

TEST(UseCaps, WithoutThreeDOnlyScreens)
{
   // Zero capabilities leave has3D off even though the replay device word carries the 3D bit, so
   // both sources have to agree.
   auto u = Build(ZeroCaps());
   EXPECT_FALSE(u->has3D);
   for (uint32 f = 1; f < SVGA3D_FORMAT_MAX; f++) {
      bool screen = f == 1 || f == 2 || f == 3 || f == 4 || f == 5 || f == 97 || f == 68 ||
                    f == 141 || f == 142;
      bool extraSurface = f == 43 || f == 121 || f == 42;
      EXPECT_EQ(In(u->screenFormats, f), screen) << f;
      EXPECT_EQ(In(u->surfaceFormats, f), screen || extraSurface) << f;
      EXPECT_EQ(In(u->renderTargetViewFormats, f), screen) << f;
      EXPECT_FALSE(In(u->textureFormats, f)) << f;
      EXPECT_EQ(SVGAUseCaps_GetDXFormatSupport(u.get(), f), 0u) << f;
   }
   // With the second word and the options at zero, the screen set holds P8 while the render-target
   // set does not, so being a screen format does not imply being a render target.
   auto plain = Build(ZeroCaps(), SVGA_USECAPS_REPLAY_DEVICE_CAPS, 0, 0);
   EXPECT_TRUE(In(plain->screenFormats, SVGA3D_P8));
   EXPECT_FALSE(In(plain->renderTargetFormats, SVGA3D_P8));
   EXPECT_FALSE(In(plain->surfaceFormats, SVGA3D_YUY2));
}

TEST(UseCaps, P8WithTheExtraFormats)
{
   auto u = Build(RendererCaps());
   EXPECT_TRUE(In(u->surfaceFormats, SVGA3D_P8));
   EXPECT_TRUE(In(u->screenFormats, SVGA3D_P8));
   EXPECT_TRUE(In(u->renderTargetViewFormats, SVGA3D_P8));
   EXPECT_FALSE(In(u->cubeFormats, SVGA3D_P8));
   EXPECT_TRUE(In(u->arrayFormats, SVGA3D_P8));
   EXPECT_TRUE(In(u->renderTargetViewFormats, SVGA3D_LUMINANCE8_ALPHA8));
   // Being in the surface set promises little else: AYUV has no DX support bits and its
   // shader-resource view is refused in the tests below.
   EXPECT_TRUE(In(u->surfaceFormats, SVGA3D_AYUV));
}

TEST(UseCaps, FormatSetsOfTheRenderer)
{
   auto u = Build(RendererCaps());
   // The sets answer different questions about one format. R24G8_TYPELESS is in the depth-stencil
   // view set but not in the depth-stencil set, because a typeless surface gets its meaning from
   // the typed view placed on it. R8G8B8A8_UINT can be rendered to but has no generated mips.
   // R8G8B8A8_SNORM is in genMipsFormats and not in autoMipFormats, so the two mip sets must not
   // be exchanged.
   struct Case {
      uint32 format;
      const SVGA3dFormatSet SVGAUseCaps::*set;
      bool in;
   } cases[] = {
      { SVGA3D_A8R8G8B8, &SVGAUseCaps::renderTargetFormats, true },
      { SVGA3D_A8R8G8B8, &SVGAUseCaps::autoMipFormats, true },
      { SVGA3D_A8R8G8B8, &SVGAUseCaps::offscreenPlainFormats, true },
      { SVGA3D_R8G8B8A8_UNORM, &SVGAUseCaps::multisampleFormats, true },
      { SVGA3D_R8G8B8A8_UNORM, &SVGAUseCaps::vertexBufferFormats, true },
      { SVGA3D_R8G8B8A8_SNORM, &SVGAUseCaps::genMipsFormats, true },
      { SVGA3D_R8G8B8A8_SNORM, &SVGAUseCaps::autoMipFormats, false },
      { SVGA3D_R8G8B8A8_UINT, &SVGAUseCaps::renderTargetFormats, true },
      { SVGA3D_R8G8B8A8_UINT, &SVGAUseCaps::genMipsFormats, false },
      { SVGA3D_D24_UNORM_S8_UINT, &SVGAUseCaps::depthStencilFormats, true },
      { SVGA3D_D24_UNORM_S8_UINT, &SVGAUseCaps::volumeFormats, false },
      { SVGA3D_Z_D24S8, &SVGAUseCaps::depthStencilFormats, true },
      { SVGA3D_R24G8_TYPELESS, &SVGAUseCaps::depthStencilViewFormats, true },
      { SVGA3D_R24G8_TYPELESS, &SVGAUseCaps::depthStencilFormats, false },
      { SVGA3D_R16_TYPELESS, &SVGAUseCaps::depthStencilViewFormats, true },
      { SVGA3D_R16_TYPELESS, &SVGAUseCaps::renderTargetViewFormats, true },
      { SVGA3D_R8G8B8A8_TYPELESS, &SVGAUseCaps::renderTargetViewFormats, true },
      { SVGA3D_R8G8B8A8_TYPELESS, &SVGAUseCaps::renderTargetFormats, false },
      { SVGA3D_R11G11B10_TYPELESS, &SVGAUseCaps::renderTargetViewFormats, true },
      { SVGA3D_NV12, &SVGAUseCaps::renderTargetViewFormats, true },
      { SVGA3D_NV12, &SVGAUseCaps::cubeFormats, false },
      { SVGA3D_R9G9B9E5_SHAREDEXP, &SVGAUseCaps::renderTargetViewFormats, false },
      { SVGA3D_R32G32B32_FLOAT, &SVGAUseCaps::renderTargetViewFormats, false },
      { SVGA3D_LUMINANCE4_ALPHA4, &SVGAUseCaps::volumeFormats, true },
      { SVGA3D_BC7_UNORM, &SVGAUseCaps::textureFormats, true },
      { SVGA3D_DXT5, &SVGAUseCaps::cubeFormats, true },
      { SVGA3D_YV12, &SVGAUseCaps::surfaceFormats, true },
      { SVGA3D_BUFFER, &SVGAUseCaps::surfaceFormats, true },
      { SVGA3D_FORMAT_DEAD1, &SVGAUseCaps::surfaceFormats, false },
      { SVGA3D_FORMAT_DEAD2, &SVGAUseCaps::surfaceFormats, false },
   };
   for (const Case &c : cases) {
      // unique_ptr has no ->* operator, so get() supplies the plain pointer that the member
      // pointer is applied to.
      EXPECT_EQ(In(u.get()->*c.set, c.format), c.in) << SVGA3dUtil_FormatName(c.format);
   }
}

TEST(UseCaps, DXFormatSupport)
{
   SVGA3dDevCaps caps = RendererCaps();
   auto u = Build(caps);
   // B4G4R4A4_UNORM and R11G11B10_TYPELESS depend on the second device word as well: the narrow
   // build below has the same capabilities and answers 0 for both.
   EXPECT_EQ(SVGAUseCaps_GetDXFormatSupport(u.get(), SVGA3D_B4G4R4A4_UNORM), 0x2f7u);
   EXPECT_EQ(SVGAUseCaps_GetDXFormatSupport(u.get(), SVGA3D_R11G11B10_TYPELESS), 0x2e1u);
   EXPECT_EQ(SVGAUseCaps_GetDXFormatSupport(u.get(), SVGA3D_AYUV), 0u);
   EXPECT_EQ(SVGAUseCaps_GetDXFormatSupport(u.get(), SVGA3D_R8G8B8A8_UNORM),
             Cap(caps, SVGA3D_DEVCAP_DXFMT_R8G8B8A8_UNORM));
   EXPECT_EQ(SVGAUseCaps_GetDXFormatSupport(u.get(), SVGA3D_BC6H_SF16), 0xe3u);

   // 0x4 leaves out both 0x400 and 0x10000. R8G8B8A8_UNORM keeps its support, so the loss hits
   // particular formats and is not a general switch-off of dx.
   auto narrow = Build(caps, SVGA_USECAPS_REPLAY_DEVICE_CAPS, 0x4);
   EXPECT_EQ(SVGAUseCaps_GetDXFormatSupport(narrow.get(), SVGA3D_B4G4R4A4_UNORM), 0u);
   EXPECT_EQ(SVGAUseCaps_GetDXFormatSupport(narrow.get(), SVGA3D_R11G11B10_TYPELESS), 0u);
   EXPECT_NE(SVGAUseCaps_GetDXFormatSupport(narrow.get(), SVGA3D_R8G8B8A8_UNORM), 0u);

   // Unlike the usability questions, which answer no for 0 and 154, this lookup treats a bad
   // format as a fatal caller error.
   EXPECT_DEATH(SVGAUseCaps_GetDXFormatSupport(u.get(), 0), "VERIFY ");
   EXPECT_DEATH(SVGAUseCaps_GetDXFormatSupport(u.get(), 154), "VERIFY ");
}

TEST(UseCaps, UnorderedAccessFormats)
{
   auto u = Build(RendererCaps());
   // The question concerns unordered access, not surfaces in general: A8R8G8B8 is a render target
   // in the renderer's sets and is still refused here. A typeless format can pass where a typed
   // one fails, as B8G8R8A8_TYPELESS does and B8G8R8A8_UNORM does not, but a depth family such as
   // R24G8_TYPELESS is refused even so.
   struct Case {
      uint32 format;
      bool usable;
   } cases[] = {
      { SVGA3D_BUFFER, true },           { SVGA3D_R32G32B32A32_UINT, true },
      { SVGA3D_R32G32B32A32_FLOAT, true }, { SVGA3D_R8G8B8A8_UNORM, true },
      { SVGA3D_R8G8B8A8_UNORM_SRGB, false }, { SVGA3D_R32_TYPELESS, true },
      { SVGA3D_D32_FLOAT, false },       { SVGA3D_R24G8_TYPELESS, false },
      { SVGA3D_B8G8R8A8_UNORM, false },  { SVGA3D_B8G8R8A8_TYPELESS, true },
      { SVGA3D_A8_UNORM, true },         { SVGA3D_BC1_UNORM, false },
      { SVGA3D_YUY2, true },             { SVGA3D_NV12, true },
      { SVGA3D_R11G11B10_TYPELESS, true }, { SVGA3D_A8R8G8B8, false },
      { 0, false },                      { 154, false },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(bool(SVGAUseCaps_IsSurfaceFormatUsable(u.get(), c.format)), c.usable)
         << SVGA3dUtil_FormatName(c.format);
   }
   auto noVideo = Build(RendererCaps(), SVGA_USECAPS_REPLAY_DEVICE_CAPS, 0x404);
   EXPECT_FALSE(SVGAUseCaps_IsSurfaceFormatUsable(noVideo.get(), SVGA3D_YUY2));
   EXPECT_FALSE(SVGAUseCaps_IsSurfaceFormatUsable(noVideo.get(), SVGA3D_NV12));
   EXPECT_TRUE(SVGAUseCaps_IsSurfaceFormatUsable(noVideo.get(), SVGA3D_R8G8B8A8_UNORM));
   // 0x10004 lacks 0x400, so sm5 is off, and then even R8G8B8A8_UNORM, which passes in both builds
   // above, is refused.
   auto noSM5 = Build(RendererCaps(), SVGA_USECAPS_REPLAY_DEVICE_CAPS, 0x10004);
   EXPECT_FALSE(SVGAUseCaps_IsSurfaceFormatUsable(noSM5.get(), SVGA3D_R8G8B8A8_UNORM));
   EXPECT_FALSE(SVGAUseCaps_IsSurfaceFormatUsable(noSM5.get(), SVGA3D_R11G11B10_TYPELESS));
}

// flags are the bindings of the surface and kind is the view wanted. They vary independently, so a
// row can ask for a view that the binding does not permit.
struct ViewCase {
   const char *what;
   uint32 surface, view;
   uint64 flags;
   uint32 kind;
   bool usable;
};

// A typed surface takes its own format or its sRGB partner; R8G8B8A8_UNORM refuses R8G8B8A8_UINT,
// which the typeless form accepts. A typeless surface may also be read in another layout of equal
// size: R8G8B8A8_TYPELESS and R32_FLOAT are both 4 bytes. Equal size is not enough for block
// formats, since BC1 and BC4 both use 8 bytes per block and the pair is refused. The view itself
// must be typed, with raw and structured buffers as the exceptions. On NV12 the view format picks
// the plane: R8 for luma, R8G8 for chroma.
const ViewCase kViewCases[] = {
   { "sRGB view of its plain format", SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM_SRGB, kRT,
     kRTV, true },
   { "plain view of its sRGB format", SVGA3D_B8G8R8A8_UNORM_SRGB, SVGA3D_B8G8R8A8_UNORM,
     kRT | kSRV, kSRVKind, true },
   { "integer view of a typed surface", SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UINT, kRT, kRTV,
     false },
   { "render-target view without the binding", SVGA3D_R8G8B8A8_UNORM, SVGA3D_R8G8B8A8_UNORM,
     kSRV, kRTV, false },
   { "integer view of a typeless surface", SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_UINT, kSRV,
     kSRVKind, true },
   { "typeless view", SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_TYPELESS, kSRV, kSRVKind, false },
   { "other layout, same size", SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R32_FLOAT, kSRV, kSRVKind,
     true },
   { "unordered access as R32", SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R32_FLOAT, kUA, kUAV, true },
   { "other block family", SVGA3D_BC1_TYPELESS, SVGA3D_BC4_UNORM, kSRV, kSRVKind, false },
   { "own block family", SVGA3D_BC1_TYPELESS, SVGA3D_BC1_UNORM_SRGB, kSRV, kSRVKind, true },
   { "depth view of the typeless family", SVGA3D_R24G8_TYPELESS, SVGA3D_D24_UNORM_S8_UINT,
     kDS, kDSV, true },
   { "depth read as colour", SVGA3D_R24G8_TYPELESS, SVGA3D_R24_UNORM_X8, kDS | kSRV, kSRVKind,
     true },
   { "stencil read as colour", SVGA3D_R24G8_TYPELESS, SVGA3D_X24_G8_UINT, kDS | kSRV, kSRVKind,
     true },
   { "render target on a depth surface", SVGA3D_R24G8_TYPELESS, SVGA3D_R8G8B8A8_UNORM,
     kDS | kRT, kRTV, false },
   { "depth and unordered access", SVGA3D_D32_FLOAT, SVGA3D_D32_FLOAT, kDS | kUA, kDSV, false },
   { "depth view of another family", SVGA3D_R32_TYPELESS, SVGA3D_D24_UNORM_S8_UINT, kDS, kDSV,
     false },
   { "depth view of a depth format", SVGA3D_D16_UNORM, SVGA3D_D16_UNORM, kDS, kDSV, true },
   { "depth view without the binding", SVGA3D_R24G8_TYPELESS, SVGA3D_D24_UNORM_S8_UINT, kSRV,
     kDSV, false },
   { "depth view of a colour surface", SVGA3D_R8G8B8A8_UNORM, SVGA3D_D32_FLOAT, kSRV | kRT,
     kSRVKind, false },
   { "legacy surface seen as DX", SVGA3D_A8R8G8B8, SVGA3D_B8G8R8A8_UNORM, kRT, kRTV, true },
   { "legacy surface without a DX form", SVGA3D_X1R5G5B5, SVGA3D_B5G5R5A1_UNORM, kRT, kRTV,
     false },
   { "legacy view format", SVGA3D_B8G8R8A8_UNORM, SVGA3D_A8R8G8B8, kRT, kRTV, false },
   { "buffer view from the vertex formats", SVGA3D_BUFFER, SVGA3D_R32_UINT, kSRV, kSRVKind,
     true },
   { "raw buffer view", SVGA3D_BUFFER, SVGA3D_R32_TYPELESS, kSRV | SVGA3D_SURFACE_BIND_RAW_VIEWS,
     kSRVKind, true },
   { "raw view without raw binding", SVGA3D_BUFFER, SVGA3D_R32_TYPELESS, kSRV, kSRVKind, false },
   { "structured buffer", SVGA3D_BUFFER, SVGA3D_BUFFER, kSRV | SVGA3D_SURFACE_BUFFER_STRUCTURED,
     kSRVKind, true },
   { "structured buffer typed view", SVGA3D_BUFFER, SVGA3D_R32_UINT,
     kSRV | SVGA3D_SURFACE_BUFFER_STRUCTURED, kSRVKind, false },
   { "NV12 luma", SVGA3D_NV12, SVGA3D_R8_UNORM, kSRV, kSRVKind, true },
   { "NV12 chroma", SVGA3D_NV12, SVGA3D_R8G8_UINT, kRT, kRTV, true },
   { "NV12 other", SVGA3D_NV12, SVGA3D_R16_UNORM, kSRV, kSRVKind, false },
   { "YUY2 as RGBA", SVGA3D_YUY2, SVGA3D_R8G8B8A8_UNORM, kSRV, kSRVKind, true },
   { "YUY2 as packed pairs", SVGA3D_YUY2, SVGA3D_R8G8_B8G8_UNORM, kSRV, kSRVKind, true },
   { "YUY2 rendered", SVGA3D_YUY2, SVGA3D_R8G8B8A8_UNORM, kRT, kRTV, false },
   { "YUY2 as R32 for unordered access", SVGA3D_YUY2, SVGA3D_R32_UINT, kUA, kUAV, true },
   { "AYUV", SVGA3D_AYUV, SVGA3D_R8G8B8A8_UNORM, kSRV, kSRVKind, false },
   { "dead view format", SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_FORMAT_DEAD2, kSRV, kSRVKind, false },
   { "surface format out of range", 154, SVGA3D_R8G8B8A8_UNORM, kSRV, kSRVKind, false },
   { "view format out of range", SVGA3D_R8G8B8A8_UNORM, 0xffffffff, kSRV, kSRVKind, false },
};

TEST(UseCaps, ViewFormats)
{
   // The replay words with the renderer's capabilities turn on all six flags, so a refusal here
   // comes from the formats, bindings or kind and not from a missing feature.
   auto u = Build(RendererCaps());
   for (const ViewCase &c : kViewCases) {
      EXPECT_EQ(bool(SVGAUseCaps_IsViewFormatUsable(u.get(), c.surface, c.view, c.flags, c.kind)),
                c.usable)
         << c.what;
   }
}

TEST(UseCaps, CastsBetweenLayoutsNeedGL43)
{
   SVGA3dDevCaps caps = RendererCaps();
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_GL43, 0);
   auto u = Build(caps);
   // Stops the test unless SM5 survived the loss of GL43; otherwise the refusal below could have
   // another cause.
   ASSERT_TRUE(u->sm5);
   ASSERT_FALSE(u->gl43);
   EXPECT_FALSE(SVGAUseCaps_IsViewFormatUsable(u.get(), SVGA3D_R8G8B8A8_TYPELESS,
                                               SVGA3D_R32_FLOAT, kSRV, kSRVKind));
   // The pair just refused for a shader read stays allowed for unordered access, which needs sm5
   // but not gl43.
   EXPECT_TRUE(SVGAUseCaps_IsViewFormatUsable(u.get(), SVGA3D_R8G8B8A8_TYPELESS,
                                              SVGA3D_R32_FLOAT, kUA, kUAV));
   EXPECT_TRUE(SVGAUseCaps_IsViewFormatUsable(u.get(), SVGA3D_R8G8B8A8_TYPELESS,
                                              SVGA3D_R8G8B8A8_UINT, kSRV, kSRVKind));
   EXPECT_FALSE(In(u->renderTargetViewFormats, SVGA3D_R11G11B10_TYPELESS));
}

TEST(UseCaps, NoViewOfNV12WithoutVideoFormats)
{
   // 0x404 drops the video bit but keeps 0x400. sm5 has to stay on, because an unordered-access
   // view asked for without it can end in an assertion, as the next test shows.
   auto u = Build(RendererCaps(), SVGA_USECAPS_REPLAY_DEVICE_CAPS, 0x404);
   ASSERT_TRUE(In(u->surfaceFormats, SVGA3D_NV12));
   // The range takes in 0 and SVGA3D_FORMAT_MAX themselves, which the loops over real formats
   // leave out.
   for (uint32 v = 0; v <= SVGA3D_FORMAT_MAX; v++) {
      for (uint64 flags : { kSRV, kRT, kDS, kUA, kSRV | kRT | kUA }) {
         for (uint32 kind : { kRTV, kDSV, kSRVKind, kUAV }) {
            EXPECT_FALSE(SVGAUseCaps_IsViewFormatUsable(u.get(), SVGA3D_NV12, v, flags, kind))
               << v << " kind " << kind;
         }
      }
   }
   EXPECT_FALSE(In(u->renderTargetViewFormats, SVGA3D_NV12));
}

TEST(UseCaps, UnknownViewKindIsNotReached)
{
   auto u = Build(RendererCaps());
   // The formats and the binding are acceptable, so the question gets as far as the kind, and 3
   // matches none of the four.
   EXPECT_DEATH(SVGAUseCaps_IsViewFormatUsable(u.get(), SVGA3D_R8G8B8A8_UNORM,
                                               SVGA3D_R8G8B8A8_UNORM, kSRV, 3),
                "NOT_REACHED ");
   // Asking for unordered access without sm5 breaks a precondition and is not simply answered
   // FALSE, so callers have to check sm5 first.
   auto noSM5 = Build(RendererCaps(), SVGA_USECAPS_REPLAY_DEVICE_CAPS, 0x10004);
   EXPECT_DEATH(SVGAUseCaps_IsViewFormatUsable(noSM5.get(), SVGA3D_R8G8B8A8_UNORM,
                                               SVGA3D_R8G8B8A8_UNORM, kUA, kUAV),
                "ASSERT ");
}

TEST(UseCaps, StretchBlits)
{
   auto u = Build(RendererCaps());
   // Equal formats pass even where a conversion would not: R8G8B8A8_UINT blits to itself but not
   // from A8R8G8B8, and BUFFER behaves likewise. Equality does not excuse an invalid format, as 0
   // to 0 and 154 to 154 show. Z_D16 pairs with LUMINANCE16 in both directions, while Z_D24S8 to a
   // colour format is refused.
   struct Case {
      uint32 src, dst;
      bool allowed;
   } cases[] = {
      { SVGA3D_A8R8G8B8, SVGA3D_R8G8B8A8_UINT, false },
      { SVGA3D_A8R8G8B8, SVGA3D_X8R8G8B8, true },
      { SVGA3D_A8R8G8B8, SVGA3D_A8R8G8B8, true },
      { SVGA3D_R8G8B8A8_UINT, SVGA3D_R8G8B8A8_UINT, true },
      { SVGA3D_BUFFER, SVGA3D_BUFFER, true },
      { SVGA3D_BUFFER, SVGA3D_A8R8G8B8, false },
      { SVGA3D_A8R8G8B8, SVGA3D_BUFFER, false },
      { SVGA3D_Z_D16, SVGA3D_LUMINANCE16, true },
      { SVGA3D_LUMINANCE16, SVGA3D_Z_D16, true },
      { SVGA3D_Z_D24S8, SVGA3D_A8R8G8B8, false },
      { SVGA3D_DXT1, SVGA3D_A8R8G8B8, false },
      { SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_UNORM, false },
      { SVGA3D_P8, SVGA3D_A8R8G8B8, false },
      { SVGA3D_A8R8G8B8, SVGA3D_P8, false },
      { SVGA3D_A8R8G8B8, SVGA3D_R11G11B10_FLOAT, false },
      { SVGA3D_B8G8R8X8_TYPELESS, SVGA3D_A8R8G8B8, false },
      { SVGA3D_R16G16B16A16_FLOAT, SVGA3D_R8G8B8A8_UNORM, true },
      { SVGA3D_YUY2, SVGA3D_A8R8G8B8, true },
      { SVGA3D_UYVY, SVGA3D_YUY2, true },
      { SVGA3D_FORMAT_DEAD1, SVGA3D_A8R8G8B8, false },
      { 0, 0, false },
      { 154, 154, false },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(bool(SVGA3dSurface_CanStretchBlt(c.src, c.dst, u.get())), c.allowed)
         << SVGA3dUtil_FormatName(c.src) << " -> " << SVGA3dUtil_FormatName(c.dst);
   }

   /* Without 3D only the screen formats blit among themselves. */
   auto screens = Build(ZeroCaps());
   EXPECT_TRUE(SVGA3dSurface_CanStretchBlt(SVGA3D_A8R8G8B8, SVGA3D_R5G6B5, screens.get()));
   EXPECT_FALSE(SVGA3dSurface_CanStretchBlt(SVGA3D_A8R8G8B8, SVGA3D_YUY2, screens.get()));
}

/* A legacy format and the DX format it is seen as store the same blocks. */
TEST(UseCaps, FormatMappingsKeepTheStorage)
{
   // A mapping returns its argument when it has nothing to map to, so both results can be looked
   // up for each format without a special case.
   for (uint32 f = 1; f < SVGA3D_FORMAT_MAX; f++) {
      for (uint32 mapped : { SVGAUseCaps_LegacyToDXFormat(f), SVGAUseCaps_ViewEquivalentFormat(f) }) {
         const SVGA3dFormatDesc *a = SVGA3dSurface_LookupFormat(f);
         const SVGA3dFormatDesc *b = SVGA3dSurface_LookupFormat(mapped);
         // A surface seen through the mapped format is read from the same memory, so the blocks
         // must match: A8R8G8B8 and B8G8R8A8_TYPELESS both take 4 bytes.
         EXPECT_EQ(a->bytesPerBlock, b->bytesPerBlock) << f << " -> " << mapped;
         EXPECT_EQ(a->blockWidth, b->blockWidth) << f << " -> " << mapped;
         // Size alone would let one block compression pass for another: BC2 and BC3 both take 16
         // bytes per 4x4 block.
         EXPECT_EQ(a->blockDesc & BLOCK_BC_MASK, b->blockDesc & BLOCK_BC_MASK) << f;
      }
      uint32 dx = SVGAUseCaps_LegacyToDXFormat(f);
      // A mapped format must be legacy and its target must not be, so mapping ends after one step.
      // Nothing is claimed about a format that maps to itself.
      if (dx != f) {
         EXPECT_TRUE(SVGAUseCaps_IsLegacyOnlyFormat(f)) << f;
         EXPECT_FALSE(SVGAUseCaps_IsLegacyOnlyFormat(dx)) << f;
      }
   }
   EXPECT_EQ(SVGAUseCaps_LegacyToDXFormat(SVGA3D_A8R8G8B8), SVGA3D_B8G8R8A8_TYPELESS);
   EXPECT_EQ(SVGAUseCaps_LegacyToDXFormat(SVGA3D_DXT3), SVGA3D_BC2_TYPELESS);
   EXPECT_EQ(SVGAUseCaps_ViewEquivalentFormat(SVGA3D_B8G8R8X8_UNORM_SRGB), SVGA3D_B8G8R8X8_UNORM);
   EXPECT_EQ(SVGAUseCaps_ViewEquivalentFormat(SVGA3D_BC1_UNORM_SRGB), SVGA3D_BC1_UNORM_SRGB);
   EXPECT_DEATH(SVGAUseCaps_IsLegacyOnlyFormat(154), "VERIFY ");
}

}  // namespace
