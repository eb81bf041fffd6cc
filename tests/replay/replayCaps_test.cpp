/*
 * The device caps the replay works with: what QELReplay_LoadRendererCaps
 * makes of the selected renderer's record, and the capability block, the
 * caps log and the use-caps that the replay's setup builds from it.
 */
#include "base/preference.h"
#include "renderers/qelCaps.h"
#include "tests/replay/replayTestEnv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

QELRenderOpsCaps
Without3D()
{
   QELRenderOpsCaps caps = FakeSelectedCaps_Full();
   caps.has3D = 0;
   return caps;
}

QELRenderOpsCaps
WithoutShaderModel5()
{
   QELRenderOpsCaps caps = FakeSelectedCaps_Full();
   caps.sm5 = 0;
   caps.sm5Copy = 0;
   return caps;
}

struct CapsCase {
   const char *name;
   QELRenderOpsCaps renderer;
   const char *reportDXContext;  /* NULL: not set (the default is TRUE) */
   uint32 cap3D;
   uint32 capDXContext;
};

void
PrintTo(const CapsCase &c, std::ostream *os)
{
   *os << c.name;
}

const CapsCase kCapsCases[] = {
   { "dxRenderer", FakeSelectedCaps_Full(), nullptr, 1, 1 },
   { "dxRendererReporting", FakeSelectedCaps_Full(), "TRUE", 1, 1 },
   { "dxRendererNotReporting", FakeSelectedCaps_Full(), "FALSE", 1, 0 },
   { "shaderModel4Renderer", WithoutShaderModel5(), nullptr, 1, 1 },
   { "rendererWithout3D", Without3D(), nullptr, 0, 0 },
   { "rendererWithout3DNotReporting", Without3D(), "FALSE", 0, 0 },
};

/* The record the replay must arrive at: the record converted as a 3D one. */
SVGA3dDevCaps
Expected(const CapsCase &c)
{
   QELRenderOpsCaps as3D = c.renderer;
   as3D.has3D = 1;
   SVGA3dDevCaps caps;
   QELCaps_LoadSVGA3dDevCaps(&caps, &as3D);
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_3D, c.cap3D);
   SVGA3dDevCaps_SetCap(&caps, SVGA3D_DEVCAP_DXCONTEXT, c.capDXContext);
   return caps;
}

void
ExpectSameCaps(const SVGA3dDevCaps &got, const SVGA3dDevCaps &want)
{
   for (uint32 i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      EXPECT_EQ(SVGA3dDevCaps_GetCap(&got, i), SVGA3dDevCaps_GetCap(&want, i))
         << "cap " << i << " (" << SVGA3dDevCaps_CapName(i) << ")";
   }
}

class ReplayCapsTest : public SVGAThreadEnv, public testing::WithParamInterface<CapsCase> {
protected:
   void SetUp() override
   {
      SVGAThreadEnv::SetUp();
      const CapsCase &c = GetParam();
      FakeSelectedCaps_Set(c.renderer);
      if (c.reportDXContext != nullptr) {
         Preference_SetString("qelReplay.reportDXContext", c.reportDXContext);
      }
      LoadConfig();
   }

   void TearDown() override
   {
      Preference_Unset("qelReplay.reportDXContext");
      SVGAThreadEnv::TearDown();
   }
};

TEST_P(ReplayCapsTest, LoadRendererCapsConvertsTheSelectedRecord)
{
   const CapsCase &c = GetParam();
   SVGA3dDevCaps caps;
   memset(&caps, 0xA5, sizeof caps);
   QELReplay_LoadRendererCaps(&caps);
   ExpectSameCaps(caps, Expected(c));
   EXPECT_EQ(SVGA3dDevCaps_GetCap(&caps, SVGA3D_DEVCAP_3D), c.cap3D);
   EXPECT_EQ(SVGA3dDevCaps_GetCap(&caps, SVGA3D_DEVCAP_DXCONTEXT), c.capDXContext);
   /* Even without 3D the limits of the record are there. */
   EXPECT_EQ(SVGA3dDevCaps_GetCap(&caps, SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH),
             c.renderer.maxTextureSize);
   EXPECT_EQ(SVGA3dDevCaps_GetCap(&caps, SVGA3D_DEVCAP_SM5), c.renderer.sm5);
}

TEST_P(ReplayCapsTest, SetupFillsTheCapabilityBlockAndLogsTheCaps)
{
   const CapsCase &c = GetParam();
   MemRing ring(1u << 16);
   LevelLogCapture log;
   QELReplay_Setup(&ring.reader);
   log.Stop();

   const QSVGADeviceCaps *block = ReplayFifo_GetDeviceCaps();
   const SVGA3dDevCaps want = Expected(c);
   ExpectSameCaps(block->selectedCaps, want);
   ExpectSameCaps(block->rendererCaps, want);
   EXPECT_EQ(block->legacy3DEnabled, c.cap3D);
   EXPECT_EQ(block->dxEnabled, 1);
   EXPECT_EQ(block->formatVersion, 26u);

   /* The use-caps are built from the replay's caps and the replay's words. */
   const SVGAUseCaps &use = block->useCaps;
   EXPECT_EQ(memcmp(&use.devCaps, &block->rendererCaps, sizeof use.devCaps), 0);
   EXPECT_EQ(use.deviceCaps, 0x18004000u);
   EXPECT_EQ(use.deviceCaps2, 0x10404u);
   EXPECT_EQ(use.options, 2u);
   EXPECT_EQ(use.has3D, c.cap3D);
   EXPECT_EQ(use.dx, c.capDXContext);
   EXPECT_EQ(use.sm5, c.capDXContext != 0 && c.renderer.sm5 != 0);
   /* A DX format is usable only when the replay reports DX contexts. */
   EXPECT_EQ(SVGAUseCaps_GetDXFormatSupport(&use, SVGA3D_R8G8B8A8_UNORM) != 0,
             c.capDXContext != 0);

   /* The version line, then the caps in full, one line each, in order. */
   std::vector<LoggedLine> lines = log.Lines();
   size_t at = 0;
   while (at < lines.size() && lines[at].text != "ReplayFifo: qelReplay format version=26") {
      at++;
   }
   ASSERT_LT(at, lines.size()) << log.All();
   while (at < lines.size() && lines[at].text != "SVGA3dDevCaps: replayFifo host") {
      at++;
   }
   ASSERT_LT(at, lines.size()) << log.All();
   ASSERT_GE(lines.size() - at - 1, SVGA3D_DEVCAP_COUNT) << log.All();
   for (uint32 i = 0; i < SVGA3D_DEVCAP_COUNT; i++) {
      char value[SVGA3D_DEVCAP_VALUE_TEXT];
      SVGA3dDevCaps_FormatValue(i, SVGA3dDevCaps_GetCap(&want, i), value);
      char line[SVGA3D_DEVCAP_VALUE_TEXT + 128];
      snprintf(line, sizeof line, "  cap[%3u]: %s (%s)", i, value, SVGA3dDevCaps_CapName(i));
      EXPECT_EQ(lines[at + 1 + i].text, line);
   }
   EXPECT_EQ(lines[at + 1].text, c.cap3D ? "  cap[  0]: 0x00000001 (3D)"
                                          : "  cap[  0]: 0x00000000 (3D)");
}

INSTANTIATE_TEST_SUITE_P(
   Renderers, ReplayCapsTest, testing::ValuesIn(kCapsCases),
   [](const testing::TestParamInfo<CapsCase> &i) { return std::string(i.param.name); });

} // namespace
