/*
 * The index and format guards of the capability code hold in the release
 * build, where assertions are gone.
 */
#include "public/svga3d_caps.h"
#include "public/svga3d_compat.h"
#include "public/svga3d_surface.h"
#include "public/svga3d_usecaps.h"

#include "tests/svgacaps/capsTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Runs out-of-range lookups inside death tests, whose child process dies in place of the test, and
// contrasts them with yes-or-no questions that answer no and a conversion that packs zero.
TEST(CapsGuardsRelease, IndexesPastTheTablesEndTheProcess)
{
   SVGA3dDevCaps caps = ZeroCaps();
   // One entry longer than the table, so reading the source stays in bounds and the count check
   // alone has to stop the call.
   uint32 values[SVGA3D_DEVCAP_COUNT + 1] = {};
   EXPECT_DEATH(SVGA3dDevCaps_GetCap(&caps, SVGA3D_DEVCAP_COUNT), "VERIFY ");
   EXPECT_DEATH(SVGA3dDevCaps_SetCap(&caps, 0x80000000, 1), "VERIFY ");
   EXPECT_DEATH(SVGA3dDevCaps_SetFromArray(&caps, values, SVGA3D_DEVCAP_COUNT + 1), "VERIFY ");
   EXPECT_DEATH(SVGA3dDevCaps_CapName(1000), "VERIFY ");
   EXPECT_DEATH(SVGA3dDevCaps_LegacyFormatFlagName(40), "VERIFY ");
   EXPECT_DEATH(SVGA3dDevCaps_DXFormatFlagName(32), "VERIFY ");
   EXPECT_DEATH(SVGA3dDevCaps_FormatToDXCap(0), "VERIFY ");
   EXPECT_DEATH(SVGA3dDevCaps_FormatToDXCap(300), "VERIFY ");
}

TEST(CapsGuardsRelease, FormatsPastTheTableEndTheProcess)
{
   EXPECT_DEATH(SVGA3dSurface_FormatsBitCompatible(154, 1), "VERIFY ");
   EXPECT_DEATH(SVGAUseCaps_IsLegacyOnlyFormat(154), "VERIFY ");
   auto u = std::make_unique<SVGAUseCaps>();
   SVGA3dDevCaps caps = FromSummary(FullSummary(11));
   SVGAUseCaps_Init(u.get(), &caps, SVGA_USECAPS_REPLAY_DEVICE_CAPS,
                    SVGA_USECAPS_REPLAY_DEVICE_CAPS2, SVGA_USECAPS_REPLAY_OPTIONS);
   EXPECT_DEATH(SVGAUseCaps_GetDXFormatSupport(u.get(), 154), "VERIFY ");
   /* The questions answer no. */
   EXPECT_FALSE(SVGAUseCaps_IsSurfaceFormatUsable(u.get(), 154));
   // 154 ends the process in GetDXFormatSupport above but is answered FALSE here, so callers may
   // put an unchecked format to these questions.
   EXPECT_FALSE(SVGAUseCaps_IsViewFormatUsable(u.get(), 154, 1, SVGA3D_SURFACE_BIND_RENDER_TARGET,
                                               SVGA_USECAPS_VIEW_RENDER_TARGET));
   EXPECT_FALSE(SVGA3dSurface_CanStretchBlt(154, 154, u.get()));
}

TEST(CapsGuardsRelease, UnusablePointSizePacksAsZero)
{
   // Below zero, 2^32 (one past the largest uint32) and not a number: C++ leaves converting these
   // to uint32 undefined, so the packing has to test the value before it casts.
   for (float size : { -1.0f, 4294967296.0f, std::nanf("") }) {
      SVGA3dDevCaps caps = LevelCaps(8);
      caps.maxPointSize = size;
      SVGA3dDevCapsSummary s;
      SVGA3dDevCaps_ToSummary(&s, &caps, TRUE);
      EXPECT_EQ(uint32(s.maxPointSize), 0u) << size;
   }
}

}  // namespace
