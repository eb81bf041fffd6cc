/*
 * The statistics build's own default of "stats.enabled": a host fills its
 * image with the default of the other builds, so only a setting in the
 * host's text turns the dumps off.
 */
#include "configTest.h"

TEST(ConfigStats, StatsEnabledUnlessTheHostsSettingsSayOtherwise)
{
   RunIsolated([] {
      EXPECT_EQ(QELConfig_GetDefaults()->statsEnabled, 1);
      QELConfig image;
      QELConfig_BuildDefaultImage(&image);
      const struct {
         uint8 inImage;
         const char *text;
         uint8 expected;
      } cases[] = {
         {0, "", 1},
         {0, "qel.vk.forceDevice = llvmpipe\n", 1},
         {0, "stats.enabled = TRUE\n", 1},
         {1, "stats.enabled = FALSE\n", 0},
         {0, "stats.enabled = \"0\"\n", 0},
      };
      for (const auto &c : cases) {
         image.statsEnabled = c.inImage;
         std::vector<uint8> blob = MakeBlob(image, c.text);
         ASSERT_TRUE(QELConfig_LoadFromHost(blob.data(), blob.size())) << c.text;
         EXPECT_EQ(QELConfig_Get()->statsEnabled, c.expected) << c.text;
         QELConfig_Exit();
      }
   });
}
