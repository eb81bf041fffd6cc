/*
 * The presentation multiplexer around renderer switches.
 */
#include "renderTestEnv.h"

using namespace rmtest;

namespace {

// Checks the multiplexer's type names, the settings that allow or forbid a backend, and what a
// renderer switch does to it. RenderMain drives the switches, and the log shows which steps were
// taken and in what order. The number of windows in the recorder decides whether a connection is
// tried after the switch. No backend gets connected in these tests, so the current type remains
// none.
TEST(HWinMuxNames, TypesNoneAndInvalid)
{
   // The position in the array is the numeric type, and the allowed arrays further down use the
   // same order.
   const char *names[] = { "MacOS", "VK", "GL", "DX12", "DXGI", "GDI", "X11" };
   for (uint32 type = 0; type < HWINMUX_NUM_TYPES; type++) {
      EXPECT_STREQ(HWinMux_GetTypeName(type), names[type]);
   }
   // The types run from 0 to 6, so 7 is the first invalid one.
   EXPECT_STREQ(HWinMux_GetTypeName(7), "Invalid");
   EXPECT_STREQ(HWinMux_GetTypeName(0x7fffffff), "Invalid");
   EXPECT_STREQ(HWinMux_GetTypeName(HWINMUX_TYPE_NONE), "None");
}

class HWinMux : public RenderEnv {};

TEST_F(HWinMux, BackendsAllowedByTheirSettings)
{
   struct Case {
      std::vector<const char *> prefs;
      Bool allowed[HWINMUX_NUM_TYPES];
   } cases[] = {
      { {}, { TRUE, FALSE, TRUE, TRUE, TRUE, TRUE, TRUE } },
      { { "qel.enableVulkanPresentation=TRUE", "qel.enableX11Presentation=FALSE",
          "qel.enableMacOSPresentation=FALSE" },
        { FALSE, TRUE, TRUE, TRUE, TRUE, TRUE, FALSE } },
   };
   // By default only VK is forbidden. The second case reverses VK, MacOS and X11 and leaves the
   // other four alone.
   for (const Case &c : cases) {
      for (const char *p : c.prefs) {
         ASSERT_TRUE(Preference_SetFromString(p, TRUE));
      }
      // Reads the preferences, so it must follow the loop that sets them.
      QELConfig_InitFromPrefs(TRUE);
      for (uint32 type = 0; type < HWINMUX_NUM_TYPES; type++) {
         EXPECT_EQ(HWinMux_IsBackendAllowed(type), c.allowed[type]) << type;
      }
      // Values that are no real type have no setting to forbid them and count as allowed.
      EXPECT_TRUE(HWinMux_IsBackendAllowed(7));
      EXPECT_TRUE(HWinMux_IsBackendAllowed(HWINMUX_TYPE_NONE));
      // Both are dropped after each case, so that its preferences do not leak into the next.
      QELConfig_Exit();
      Preference_Exit();
   }
}

TEST_F(HWinMux, ASwitchWithWindowsFailsToConnectAndGoesOn)
{
   Start();
   ASSERT_TRUE(RenderMain_PowerOn());
   Rec().numWindows = 1;
   LogCapture log;
   RenderMain_BeginBackendSwitch();
   RenderMain_EndBackendSwitch();
   std::string text = log.Text();
   size_t start = text.find("QEL-HWinMux: Start switch from type None to None\n");
   size_t end = text.find("QEL-HWinMux: End switch from type None to None (success=1)\n");
   size_t fail = text.find("QEL-HWinMux: Failed HostConnect\n");
   // A missing line gives npos, the largest size_t, which would distort the order checks below.
   // These assertions therefore come first.
   ASSERT_NE(start, std::string::npos) << text;
   ASSERT_NE(end, std::string::npos) << text;
   ASSERT_NE(fail, std::string::npos) << text;
   EXPECT_LT(start, end);
   // The connection is tried only after the switch has ended, so its failure does not alter
   // success=1.
   EXPECT_LT(end, fail);
   EXPECT_EQ(HWinMux_GetCurrentType(), HWINMUX_TYPE_NONE);
   EXPECT_FALSE(HWinMux_IsBackendActive());
   // Power-off asserts that no window is left, so the count is reset before the teardown.
   Rec().numWindows = 0;
}

TEST_F(HWinMux, ASwitchWithoutWindowsStartsNothing)
{
   Start();
   ASSERT_TRUE(RenderMain_PowerOn());
   LogCapture log;
   RenderMain_BeginBackendSwitch();
   RenderMain_EndBackendSwitch();
   EXPECT_EQ(log.Text().find("HostConnect"), std::string::npos);
   HWinMux_Poll();
   EXPECT_EQ(HWinMux_GetCurrentType(), HWINMUX_TYPE_NONE);
}

// The window count and the locks are changed inside the death statements, hence only in the child
// processes, and the teardown sees neither.
TEST_F(HWinMux, MisuseIsAnAssertionFailure)
{
   Start();
   /* Power-off with a window still defined. */
   EXPECT_DEATH(
      {
         Rec().numWindows = 1;
         QEL_LockHostEvents();
         QEL_Lock();
         HWinMux_PowerOff();
      },
      "ASSERT .*hwinMuxMain.cpp");
   /* The switch hooks need glLock, the host-events lock and qelLock. */
   EXPECT_DEATH(HWinMux_BeginRendererSwitch(), "ASSERT .*hwinMuxMain.cpp");
   EXPECT_DEATH(
      {
         QEL_Lock();
         HWinMux_EndRendererSwitch();
      },
      "ASSERT .*hwinMuxMain.cpp");
}

}  // namespace
