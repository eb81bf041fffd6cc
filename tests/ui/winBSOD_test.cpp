/*
 * The blue-screen capture on an injected 640x480 screen: the screen
 * source hands out a frame buffer of the test, so that the capture, its
 * retries and its decoding run as on a composited screen.
 */
#include "backends/winBSOD/winBSOD.h"

#include "main/qelFrame.h"
#include "swb/swbMain.h"
#include "tests/support/logCapture.h"
#include "tests/ui/uiFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>
#include <zlib.h>

namespace {

// FakeScreen fills its pixels with this value, so a test paints only the pixels that should
// differ.
constexpr uint32 kBlue = 0xFF000082u;
constexpr uint32 kWhite = 0xFFFFFFFFu;
constexpr uint32 kScreen = 0;

/* The screen the test shows the capture: its pixels and the damage of the frame. */
struct FakeScreen {
   // The vector belongs to the fixture, so a mapping can point straight at its data.
   std::vector<uint32> pixels = std::vector<uint32>(WINBSOD_WIDTH * WINBSOD_HEIGHT, kBlue);
   Rect damage = { 0, 0, WINBSOD_WIDTH, WINBSOD_HEIGHT };
   // Counts the calls of Map, which lets a test tell a frame that was only looked at from one
   // whose pixels were read.
   uint32 maps = 0;
};

// The screen operations take no context argument, so they reach the current fixture's screen
// through this pointer.
FakeScreen *gScreen;

void
FrameBounds(uint32, Rect *out)
{
   *out = gScreen->damage;
}

uint32
ScreenSurface(uint32)
{
   // The number itself has no meaning. Map expects it back, which shows that the capture maps the
   // surface it was told of.
   return 7;
}

void
Map(uint32 surface, WinBSODMapping *out)
{
   EXPECT_EQ(surface, 7u);
   gScreen->maps++;
   *out = WinBSODMapping{ WINBSOD_WIDTH, WINBSOD_HEIGHT, 4, WINBSOD_WIDTH * 4,
                          (const uint8 *)gScreen->pixels.data(), 0 };
}

// Nothing to release: the mapping only borrowed the fixture's pixels.
void
Unmap(WinBSODMapping *)
{
}

const WinBSODScreenOps kFakeOps = { FrameBounds, ScreenSurface, Map, Unmap };

class WinBSOD : public UITest {
protected:
   std::vector<std::string> Settings() override
   {
      // UITest::SetUp reads the settings before it builds the configuration, so the switch has to
      // come from here and not from a test body.
      return { "qel.winbsod.enableWinBSODDetection=TRUE" };
   }
   void SetUp() override
   {
      UITest::SetUp();
      gScreen = &screen_;
      // gScreen is set first because these functions read it, and both are in place before the
      // capture is powered on.
      WinBSOD_SetScreenOps(&kFakeOps);
      SWBMain_Init();
      SWBScreenComp_PowerOn();
      QELFrame_PowerOn();
      WinBSOD_PowerOn();
   }
   void TearDown() override
   {
      WinBSOD_PowerOff();
      // Checked while the frame module is still powered, for tests that end with a running capture
      // as well as for those where it stopped itself.
      EXPECT_FALSE(QELFrame_IsWatching(QELFrame_WatcherWinBSOD));
      QELFrame_PowerOff();
      SWBScreenComp_PowerOff();
      // Takes the definition made by DefineScreen away again, so that it does not carry over into
      // the next test.
      SWBScreen_SetForTest(kScreen, nullptr, 0);
      SWBMain_Exit();
      // The fake operations read a screen that dies with this fixture, so they are taken out
      // before it goes.
      WinBSOD_SetScreenOps(nullptr);
      UITest::TearDown();
   }
   /* Defines the screen and tells the capture, as a definition would. */
   void DefineScreen(uint32 width = WINBSOD_WIDTH, uint8 flags = SWB_SCREEN_FLAG_VGA)
   {
      SWBScreenDesc d = { kScreen, 0, width, WINBSOD_HEIGHT, 0, 0 };
      SWBScreen_SetForTest(kScreen, &d, flags);
      WinBSOD_ScreenChanged(SWBScreen_Lookup(kScreen), WINBSOD_SCREEN_DEFINED);
   }
   // Calls the capture directly, without the poll loop, so a test sets pixels and damage first and
   // sees the result on return.
   void Frame() { WinBSOD_ScreenUpdate(kScreen); }
   // Rows are stored one after another: Paint(8, 14) writes index 14 * 640 + 8 = 8968. The index
   // is not checked, so x and y must lie on the screen.
   void Paint(int32 x, int32 y, uint32 colour) { screen_.pixels[y * WINBSOD_WIDTH + x] = colour; }

   FakeScreen screen_;
};

} // namespace

TEST(WinBSODGlyphs, BlankCellIsTheCrcOfThirteenZeroBytes)
{
   uint8 lines[WINBSOD_CELL_H] = {};
   EXPECT_EQ(WinBSOD_CellCRC(lines), 0x0F744682u);
   EXPECT_EQ(WinBSOD_LookupGlyph(0x0F744682u), ' ');
   const struct {
      uint32 crc;
      char c;
   } known[] = { { 0x3FCBF596u, 'e' }, { 0xEFAD4922u, 'o' }, { 0xC9F583EEu, 'r' },
                 { 0x5032A3C8u, 't' }, { 0xB7B8DD02u, 's' }, { 0x89095C27u, 'U' } };
   for (const auto &k : known) {
      EXPECT_EQ(WinBSOD_LookupGlyph(k.crc), k.c);
   }
   EXPECT_EQ(WinBSOD_LookupGlyph(0x12345678u), 0) << "unknown cells give no character";
   // One set bit makes the cell differ from the blank one; comparing with zlib shows that the sum
   // is the plain CRC-32 over the cell's lines.
   lines[0] = 0x80;
   EXPECT_EQ(WinBSOD_CellCRC(lines), (uint32)crc32(crc32(0, Z_NULL, 0), lines, sizeof lines));
}

TEST_F(WinBSOD, QualifyingScreenStartsTheCaptureAndFrameWatching)
{
   // The log capture starts before the screen is defined, because the line looked for below is
   // written during the definition.
   LevelLogCapture log;
   DefineScreen();
   EXPECT_TRUE(WinBSOD_IsCapturing());
   EXPECT_EQ(WinBSOD_GetState(), (uint32)WINBSOD_STATE_WAIT);
   EXPECT_TRUE(QELFrame_IsWatching(QELFrame_WatcherWinBSOD));
   EXPECT_TRUE(log.Has("QELFrame: Started watching frames"));
   EXPECT_EQ(std::string(WinBSOD_GetRow(0)), std::string(80, ' '));
   QELThread_TakeSVGAActions();
}

TEST_F(WinBSOD, ScreenOfAnotherSizeOrWithoutVGADoesNotQualify)
{
   DefineScreen(800);
   EXPECT_FALSE(WinBSOD_IsCapturing());
   // Without this the next definition would count as a second screen, and the missing VGA flag
   // would not be what the last check tests.
   WinBSOD_ScreenChanged(SWBScreen_Lookup(kScreen), WINBSOD_SCREEN_DESTROYED);
   DefineScreen(WINBSOD_WIDTH, 0);
   EXPECT_FALSE(WinBSOD_IsCapturing()) << "qel.winbsod.requireVGA is on";
}

TEST_F(WinBSOD, BlueFrameIsCapturedAndItsBlankCellsStayBlank)
{
   DefineScreen();
   LevelLogCapture log;
   /* A frame that does not reach the bottom-right corner is only remembered. */
   screen_.damage = Rect{ 0, 0, 320, 240 };
   Frame();
   EXPECT_EQ(WinBSOD_GetState(), (uint32)WINBSOD_STATE_WAIT);
   EXPECT_EQ(screen_.maps, 0u);
   screen_.damage = Rect{ 0, 0, WINBSOD_WIDTH, WINBSOD_HEIGHT };
   Frame();
   EXPECT_EQ(WinBSOD_GetState(), (uint32)WINBSOD_STATE_CAPTURE);
   EXPECT_EQ(screen_.maps, 1u);
   // A conversion that succeeds costs no retry, so the count is still the 4 a capture starts with.
   EXPECT_EQ(WinBSOD_GetRetriesLeft(), 4u);
   for (uint32 r = 0; r < WINBSOD_ROWS; r++) {
      EXPECT_EQ(std::string(WinBSOD_GetRow(r)), std::string(80, ' ')) << r;
   }
   EXPECT_TRUE(log.Lines("WinBSOD:").empty());
   QELThread_TakeSVGAActions();
}

TEST_F(WinBSOD, UnknownCellKeepsItsCharacter)
{
   DefineScreen();
   Paint(8, 14, kWhite); /* a lone pixel in row 1, column 1: no known glyph */
   // White counts as text, so the conversion succeeds, unlike with the green pixel of the next
   // test.
   Frame();
   EXPECT_EQ(WinBSOD_GetState(), (uint32)WINBSOD_STATE_CAPTURE);
   EXPECT_EQ(std::string(WinBSOD_GetRow(1)), std::string(80, ' '));
   QELThread_TakeSVGAActions();
}

TEST_F(WinBSOD, GreenPixelCostsRetriesAndTheFifthFailureStops)
{
   DefineScreen();
   Paint(0, 0, 0xFF00FF00u);
   for (uint32 i = 0; i < 4; i++) {
      Frame();
      EXPECT_TRUE(WinBSOD_IsCapturing()) << i;
      EXPECT_EQ(WinBSOD_GetState(), (uint32)WINBSOD_STATE_WAIT) << "back to waiting " << i;
      // The count runs 3, 2, 1, 0 over the four failures; the next failure finds none left and
      // ends the capture.
      EXPECT_EQ(WinBSOD_GetRetriesLeft(), 3u - i);
   }
   LevelLogCapture log;
   Frame();
   EXPECT_FALSE(WinBSOD_IsCapturing());
   EXPECT_EQ(WinBSOD_GetState(), (uint32)WINBSOD_STATE_OFF);
   EXPECT_FALSE(QELFrame_IsWatching(QELFrame_WatcherWinBSOD));
   EXPECT_TRUE(log.Has("QELFrame: Stopped watching frames"));
   // One mapping for each of the five frames.
   EXPECT_EQ(screen_.maps, 5u) << "the probe pixel fails each conversion at once";
   QELThread_TakeSVGAActions();
}

TEST_F(WinBSOD, OtherColourInsideTheAreaBecomesTheNextProbe)
{
   DefineScreen();
   Paint(300, 200, 0xFF123456u);
   Frame();
   // The pixel lies inside the picture and fails the first conversion, which takes the count from
   // 4 to 3.
   EXPECT_EQ(WinBSOD_GetRetriesLeft(), 3u);
   /* Repainted blue, the next full frame converts. */
   Paint(300, 200, kBlue);
   Frame();
   EXPECT_EQ(WinBSOD_GetState(), (uint32)WINBSOD_STATE_CAPTURE);
   // The success neither takes a retry nor gives the spent one back.
   EXPECT_EQ(WinBSOD_GetRetriesLeft(), 3u);
   QELThread_TakeSVGAActions();
}

TEST_F(WinBSOD, SecondScreenStopsTheCaptureAndDestroyingItStartsANewOne)
{
   DefineScreen();
   ASSERT_TRUE(WinBSOD_IsCapturing());
   // The same screen is announced again; the capture goes by the number of announcements, so this
   // stands for a second one.
   WinBSOD_ScreenChanged(SWBScreen_Lookup(kScreen), WINBSOD_SCREEN_DEFINED); /* a second one */
   EXPECT_FALSE(WinBSOD_IsCapturing());
   // One screen is left and the lookup still finds it qualifying, so a capture starts afresh.
   WinBSOD_ScreenChanged(SWBScreen_Lookup(kScreen), WINBSOD_SCREEN_DESTROYED);
   EXPECT_TRUE(WinBSOD_IsCapturing());
   EXPECT_EQ(WinBSOD_GetRetriesLeft(), 4u);
   QELThread_TakeSVGAActions();
}
