/*
 * The record's life: log levels at power-on, the protected first page, the
 * exit, and fills in the wrong order.
 */
#include "configTest.h"

#include "base/log.h"
#include "base/preference.h"


namespace {

struct LogLevelCase {
   const char *name;
   // Preferences in key=value form, set in this order before the fill.
   std::vector<const char *> settings;
   const char *group;
   uint32 existing; // level the group had before, or all-ones
   uint32 expected;
};

// No case uses this as a real level, so it can mark a group whose level is left alone before the
// fill.
constexpr uint32 kNone = ~0u;

// The results fit one rule: take the largest of the two overall settings and the group's own, add
// 8 and stop at 23; with nothing set the level is 5. So 10 gives 18, 12 gives 20, and 20 gives 23.
// As an unsigned number -1 is huge and also ends at 23. A level the group already had is raised
// but not lowered.
const LogLevelCase kLogLevelCases[] = {
   {"nothing set", {}, "qelKeyboard", kNone, 5},
   {"overall 10, group 0", {"loglevel.qelAll=10", "loglevel.qelKeyboard=0"}, "qelKeyboard",
    kNone, 18},
   {"overall 10, group 20", {"loglevel.qelAll=10", "loglevel.qelKeyboard=20"}, "qelKeyboard",
    kNone, 23},
   {"group above the overall", {"loglevel.qelAll=2", "loglevel.xled=4"}, "xled", kNone, 12},
   {"the larger overall key", {"loglevel.qelAll=3", "loglevel.qelAll.mtt=12"}, "qvnc", kNone, 20},
   {"15 reaches the top", {"loglevel.qsvga=15"}, "qsvga", kNone, 23},
   {"negative counts as large", {"loglevel.qelAll=-1"}, "qel", kNone, 23},
   {"higher existing level stays", {}, "qelMouse", 20, 20},
   {"lower existing level is raised", {"loglevel.qelMouse=4"}, "qelMouse", 7, 12},
};

TEST(ConfigLife, LogLevelsFromPreferences)
{
   for (const LogLevelCase &c : kLogLevelCases) {
      SCOPED_TRACE(c.name);
      RunIsolated([&c] {
         for (const char *s : c.settings) {
            // The preferences must be in place before the fill, which reads them once and then
            // sets the group levels.
            ASSERT_TRUE(Preference_SetFromString(s, TRUE)) << s;
         }
         if (c.existing != kNone) {
            // Set ahead of the fill, so that the fill finds a level to keep or raise.
            Log_SetLogLevel(c.group, c.existing);
         }
         QELConfig_InitFromPrefs(TRUE);
         EXPECT_EQ(Log_GetLogLevel(Log_LookupGroupNumber(c.group)), c.expected);
      });
   }
}

TEST(ConfigLife, LogLevelWordsHoldTheSettings)
{
   RunIsolated([] {
      ASSERT_TRUE(Preference_SetFromString("loglevel.qelAll=3", TRUE));
      ASSERT_TRUE(Preference_SetFromString("loglevel.qelAll.mtt=12", TRUE));
      ASSERT_TRUE(Preference_SetFromString("loglevel.xled=4", TRUE));
      QELConfig_InitFromPrefs(TRUE);
      const QELConfig *config = QELConfig_Get();
      // The record keeps the setting itself, here the larger of 3 and 12, without the 8 that is
      // added for the level of the log group.
      EXPECT_EQ(config->logLevelAll, 12u);
      // The setting for xled lands in the last word, while group 0 has no setting of its own and
      // stays 0.
      EXPECT_EQ(config->logLevelGroups[QEL_CONFIG_NUM_LOG_GROUPS - 1], 4u);
      EXPECT_EQ(config->logLevelGroups[0], 0u);
      for (const char *group : QELConfigLogGroups) {
         // The overall 12 gives 20 for each group, including xled, whose own 4 would give just 12.
         EXPECT_GE(Log_GetLogLevel(Log_LookupGroupNumber(group)), 20u) << group;
      }
   });
}

TEST(ConfigLife, HostLoadTakesLogLevelsFromPreferences)
{
   RunIsolated([] {
      ASSERT_TRUE(Preference_SetFromString("loglevel.qelFrame=1", TRUE));
      QELConfig image;
      QELConfig_BuildDefaultImage(&image);
      // Were this 9 used, the group's level would come out as 17. The preference of 1 gives the 9
      // expected below, so the two nines are unrelated.
      image.logLevelGroups[6] = 9; // the host's own setting is not used
      std::vector<uint8> blob = MakeBlob(image, "");
      ASSERT_TRUE(QELConfig_LoadFromHost(blob.data(), blob.size()));
      // The second half of a fill from the host. It replaces the log settings that came with the
      // image.
      QELConfig_InitFromPrefs(FALSE);
      EXPECT_EQ(QELConfig_Get()->logLevelGroups[6], 1u);
      EXPECT_EQ(Log_GetLogLevel(Log_LookupGroupNumber("qelFrame")), 9u);
   });
}

TEST(ConfigLife, ExitFreesStringsAndAllowsANewFill)
{
   RunIsolated([] {
      ASSERT_TRUE(Preference_SetFromString("qel.forceRenderer=vulkan", TRUE));
      QELConfig_InitFromPrefs(TRUE);
      EXPECT_STREQ(QELConfig_Get()->forceRenderer, "vulkan");
      QELConfig_Exit();

      EXPECT_FALSE(QELConfig_IsValid());
      // After the exit the getter falls back to the defaults, so a reader gets a null string and
      // not a pointer into the ended record.
      EXPECT_EQ(QELConfig_Get(), QELConfig_GetDefaults());
      EXPECT_EQ(QELConfig_Get()->forceRenderer, nullptr);

      ASSERT_TRUE(Preference_SetFromString("qel.forceRenderer=null", TRUE));
      // A second fill is allowed only because of the exit above; it must read the new preference
      // and not reuse the old string.
      QELConfig_InitFromPrefs(TRUE);
      // The value is the four-letter word, not a null pointer.
      EXPECT_STREQ(QELConfig_Get()->forceRenderer, "null");
      QELConfig_Exit();
   });
}

TEST(ConfigLifeDeath, FirstPageIsReadOnlyAfterTheFill)
{
   EXPECT_WRITE_FAULT(
      {
         QELConfig_InitFromPrefs(TRUE);
         volatile uint8 *bytes = reinterpret_cast<volatile uint8 *>(
            const_cast<QELConfig *>(QELConfig_Get()));
         bytes[QEL_CONFIG_PROTECTED_SIZE - 1] = 1;
         exit(0);
      });
}

TEST(ConfigLife, SecondPageStaysWritable)
{
   RunIsolated([] {
      QELConfig_InitFromPrefs(TRUE);
      QELConfig *config = const_cast<QELConfig *>(QELConfig_Get());
      // One named field and the last byte of unusedBlock are written, both outside the protected
      // range. A fault here would mean the protection reaches too far.
      config->paintRects = 1;
      config->unusedBlock[sizeof config->unusedBlock - 1] = 1;
      EXPECT_EQ(QELConfig_Get()->paintRects, 1);

      /* After the exit the whole record is writable again. */
      QELConfig_Exit();
      // The fill writes the record again and would fault on a page left read-only by the first
      // fill.
      QELConfig_InitFromPrefs(TRUE);
      QELConfig_Exit();
   });
}

TEST(ConfigLifeDeath, FillsInTheWrongOrder)
{
   // FALSE expects a record that a host load has already filled. Each death statement runs in a
   // child process, so the record of this process stays unfilled for the next two cases.
   EXPECT_DEATH(QELConfig_InitFromPrefs(FALSE), "VERIFY .*qelConfig.cpp");
   EXPECT_DEATH(
      {
         QELConfig_InitFromPrefs(TRUE);
         QELConfig_InitFromPrefs(TRUE);
      },
      "VERIFY .*qelConfig.cpp");
   // The order is fixed in this direction too: once the preferences have filled the record, a host
   // blob may no longer replace it.
   EXPECT_DEATH(
      {
         QELConfig_InitFromPrefs(TRUE);
         QELConfig image;
         QELConfig_BuildDefaultImage(&image);
         std::vector<uint8> blob = MakeBlob(image, "");
         QELConfig_LoadFromHost(blob.data(), blob.size());
      },
      "VERIFY .*qelConfig.cpp");
}

} // namespace
