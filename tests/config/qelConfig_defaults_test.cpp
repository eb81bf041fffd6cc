/*
 * The record of defaults: a features-only fill with nothing set, the default
 * image of the host peer, and what readers see before the record is valid,
 * compared with the documented default of every field.
 */
#include "configDefaults.h"
#include "configTest.h"

#include "base/log.h"
#include "base/preference.h"

#include <set>

namespace {

using namespace configdefaults;

// What the string fields should hold: their default texts, or null throughout, as in the image
// built for the host.
enum class Strings { Defaults, Null };

/* Compares a record with the defaults, byte by byte outside the string fields. */
void
ExpectDefaults(const QELConfig *config, uint8 valid, Strings strings)
{
   uint8 expected[QEL_CONFIG_SIZE];
   bool isString[QEL_CONFIG_SIZE];
   HostImage(expected, isString);
   // Byte 0 is the valid flag, the one byte that differs between a filled record and the defaults
   // read before a fill.
   expected[0] = valid;

   const uint8 *actual = reinterpret_cast<const uint8 *>(config);
   int mismatches = 0;
   // Stops after 20 mismatches so that a shifted layout does not flood the output.
   for (size_t i = 0; i < QEL_CONFIG_SIZE && mismatches < 20; i++) {
      // String fields hold pointers, whose bytes say nothing about the text, so they are skipped
      // here and compared by content below.
      if (!isString[i] && actual[i] != expected[i]) {
         ADD_FAILURE() << "byte 0x" << std::hex << i << ": expected 0x"
                       << int(expected[i]) << ", found 0x" << int(actual[i]);
         mismatches++;
      }
   }

   for (const StringDefault &d : kStringDefaults) {
      const char *value = StringAt(config, d.offset);
      const char *want = strings == Strings::Defaults ? d.value : nullptr;
      // Covers the Null mode as well as a field whose own default is null.
      if (want == nullptr) {
         EXPECT_EQ(value, nullptr) << "string at 0x" << std::hex << d.offset;
      } else {
         // ASSERT leaves only this helper; the calling test goes on.
         ASSERT_NE(value, nullptr) << "string at 0x" << std::hex << d.offset;
         EXPECT_STREQ(value, want) << "string at 0x" << std::hex << d.offset;
      }
   }
}

TEST(ConfigDefaults, ExpectationsCoverEachFieldOnce)
{
   std::set<size_t> offsets;
   for (const NumberDefault &d : kNumberDefaults) {
      // insert reports false for an offset already present, so a field listed twice fails here.
      EXPECT_TRUE(offsets.insert(d.offset).second) << d.offset;
   }
   for (size_t i = 0; i < kNumGLOverrides; i++) {
      EXPECT_TRUE(offsets.insert(kGLOverrides + 4 * i).second);
   }
   for (const StringDefault &d : kStringDefaults) {
      EXPECT_TRUE(offsets.insert(d.offset).second) << d.offset;
   }
   // The total of distinct offsets over numbers, GL overrides and strings. It has to change along
   // with the tables when a field is added.
   EXPECT_EQ(offsets.size(), 703u);
   EXPECT_EQ(ARRAYSIZE(kStringDefaults), size_t(QEL_CONFIG_NUM_STRINGS));
}

TEST(ConfigDefaults, FeaturesOnlyFillWithNothingSet)
{
   // The fill changes state of the whole process, so it runs in a child; the test that reads
   // before any fill relies on this.
   RunIsolated([] {
      // Must exist before the fill to catch what the fill logs.
      LogCapture log;
      QELConfig_InitFromPrefs(TRUE);
      EXPECT_FALSE(log.Saw("UnsafeFeatures"));
      const QELConfig *config = QELConfig_Get();
      EXPECT_TRUE(QELConfig_IsValid());
      ExpectDefaults(config, 1, Strings::Defaults);

      /* A few fields by name, as their readers see them. */
      EXPECT_EQ(config->valid, 1);
      EXPECT_EQ(config->noKey001, 0);
      EXPECT_EQ(config->noKey002, 1);
      EXPECT_EQ(config->noKey003, 1);
      EXPECT_EQ(config->noKey004, 0);
      EXPECT_EQ(config->svgaDriverErrorPanic, 1);
      EXPECT_EQ(config->svgaThreadPollUS, 50);
      EXPECT_EQ(config->sandboxAliveTimeoutMS, 60000);
      EXPECT_EQ(config->enableRemoteQEL3d, -1);
      EXPECT_EQ(config->rendererChoice, 0xFFFFFFFFu);
      EXPECT_EQ(config->swLlvmMemory, 50331648);
      EXPECT_EQ(config->mtlEnableIABForCBs, 1);
      EXPECT_EQ(config->mtlFastMath, -1);
      EXPECT_EQ(config->sandboxLogOzdShadowLevel, 3);
      QELConfig_Exit();
   });
}

TEST(ConfigDefaults, DefaultImageForTheHost)
{
   QELConfig image;
   // A nonzero pattern exposes bytes that the builder leaves unwritten, padding included.
   memset(&image, 0xA5, sizeof image);
   QELConfig_BuildDefaultImage(&image);
   ExpectDefaults(&image, 1, Strings::Null);
}

TEST(ConfigDefaults, ReadsBeforeTheFillAnswerDefaults)
{
   EXPECT_FALSE(QELConfig_IsValid());
   ExpectDefaults(QELConfig_Get(), 0, Strings::Defaults);
   // Before a fill the getter hands out the defaults record itself, not a copy, hence the
   // comparison of pointers.
   EXPECT_EQ(QELConfig_Get(), QELConfig_GetDefaults());
   EXPECT_EQ(QELConfig_Get()->sandboxAliveTimeoutMS, 60000);
}

} // namespace
