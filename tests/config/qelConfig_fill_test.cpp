/*
 * The features-only fill: settings reach their fields, and the rows whose
 * value depends on another key or field follow their rules.
 */
#include "configTest.h"

#include "base/preference.h"

#include <map>
#include <utility>

namespace {

// One row of the table: the settings to apply, the field to look at, and the number it should then
// hold.
struct FieldCase {
   const char *name;
   // Texts of the form key=value, applied in this order before the fill.
   std::vector<const char *> settings;
   size_t offset;
   size_t size;
   // Wide enough for each field size. FieldValue sign-extends, so for a field narrower than 64
   // bits a value with the top bit set has to be written as a negative number here.
   int64 expected;
};

// Expands to two initialisers, offset and size, so one AT fills both members of a FieldCase.
#define AT(field) offsetof(QELConfig, field), sizeof(QELConfig::field)

// Values are chosen so that a wrong width shows: 0x100000005 cut to 32 bits would read 5, and -2
// in a 64-bit field fails if only its low half is written. Rows with two settings put a dependent
// key against the key it depends on: with ozdShadowAll=1 and ozdShadowLevel=7 the field becomes
// 24, and with the level alone it becomes 7.
const FieldCase kFieldCases[] = {
   /* Plain settings of each kind and width. */
   {"bool", {"qel.svgaThread.forcePolling=TRUE"}, AT(svgaThreadForcePolling), 1},
   {"bool off", {"svga.driverErrorPanic=0"}, AT(svgaDriverErrorPanic), 0},
   {"i32", {"qel.svgaThread.pollUS=200"}, AT(svgaThreadPollUS), 200},
   {"i32 negative", {"qel.svgaThread.pollUS=-7"}, AT(svgaThreadPollUS), -7},
   {"i16", {"qel.dx11.vendorID=0x10de"}, AT(dx11VendorID), 0x10de},
   {"i8", {"RemoteDisplay.maxQualityJPEG=75"}, AT(remoteDisplayMaxQualityJPEG), 75},
   {"i64 sign-extended", {"qel.logMemMgrUsageFrequency=-2"}, AT(logMemMgrUsageFrequency), -2},
   {"q64", {"qel.mtl.inputAssemblerTestSeed=0x100000005"}, AT(mtlInputAssemblerTestSeed),
    0x100000005},
   {"t32 set", {"qel.enableRemoteQEL3d=0"}, AT(enableRemoteQEL3d), 0},
   {"t8", {"qel.mtl.fastMath=1"}, AT(mtlFastMath), 1},
   {"GL override", {"zngl.GL_KHR_debug=0"}, offsetof(QELConfig, glExtensionOverrides[79]), 4, 0},
   {"Config_ long", {"qel.sw.llvmMemory=1048576"}, AT(swLlvmMemory), 1048576},
   {"second page", {"qel.paintRects=1"}, AT(paintRects), 1},

   /* The special rows. */
   {"IAB off turns CBs off", {"qel.mtl.enableIAB=0"}, AT(mtlEnableIABForCBs), 0},
   {"CBs keep their own setting", {"qel.mtl.enableIAB=0", "qel.mtl.enableIABForCBs=1"},
    AT(mtlEnableIABForCBs), 1},
   {"vga.noSHM wins", {"vga.noSHM=1", "xinfo.noSHM=0"}, AT(xinfoNoSHM), 1},
   {"svga.noSHM wins", {"svga.noSHM=1", "xinfo.noSHM=0"}, AT(xinfoNoSHM), 1},
   {"xinfo.noSHM alone", {"xinfo.noSHM=1"}, AT(xinfoNoSHM), 1},
   {"shadow all", {"qel.sandbox.log.ozdShadowAll=1", "qel.sandbox.log.ozdShadowLevel=7"},
    AT(sandboxLogOzdShadowLevel), 24},
   {"shadow level", {"qel.sandbox.log.ozdShadowLevel=7"}, AT(sandboxLogOzdShadowLevel), 7},
   {"verbose caps force caps logging",
    {"qel.renderops.verboseLogCaps=1", "qel.renderOps.logCaps=0"}, AT(renderOpsLogCaps), 1},
   {"caps logging off", {"qel.renderOps.logCaps=0"}, AT(renderOpsLogCaps), 0},
   {"FL11_1 forces logic ops", {"qel.mtl.enableFL11_1=1", "qel.mtl.enableBlendLogicOps=0"},
    AT(mtlEnableBlendLogicOps), 1},
   {"logic ops off", {"qel.mtl.enableBlendLogicOps=0"}, AT(mtlEnableBlendLogicOps), 0},
   {"shader interfaces need unsafe features", {"qel.shim.shaderInterfaces=1"},
    AT(shimShaderInterfaces), 0},
   {"SPIR-V validation", {"qel.shim.validateSpirv=1"}, AT(shimValidateSpirv), 1},
   {"keyboard ungrab needs both", {"pref.allowKeyboardUngrab=0"},
    AT(defaultAllowKeyboardUngrab), 0},
   {"keyboard ungrab off first",
    {"qel.defaultAllowKeyboardUngrab=0", "pref.allowKeyboardUngrab=1"},
    AT(defaultAllowKeyboardUngrab), 0},
   {"unsupported GL drivers", {"qel.gl.allowUnsupportedDrivers=1"},
    AT(glAllowBlacklistedDrivers), 1},
   {"blacklisted GL drivers", {"qel.gl.allowBlacklistedDrivers=1"},
    AT(glAllowBlacklistedDrivers), 1},
   {"screen saver default from X", {"qel.x.screenSaverTimeout=300"}, AT(screenSaverTimeout), 300},
   {"screen saver own setting", {"qel.x.screenSaverTimeout=300", "qel.screenSaverTimeout=5"},
    AT(screenSaverTimeout), 5},
   /* Fields a host may not set still follow the preferences here. */
   {"start recording", {"qelReplay.startRecordingAtPowerOn=1"},
    AT(qelReplayStartRecordingAtPowerOn), 1},
};

TEST(ConfigFill, SettingsReachTheirFields)
{
   // All cases share one child process, so each one must clean up after itself.
   RunIsolated([] {
      for (const FieldCase &c : kFieldCases) {
         SCOPED_TRACE(c.name);
         // Drops the settings of the case before; otherwise they would still be there for this
         // fill.
         Preference_Exit();
         for (const char *s : c.settings) {
            // A failed ASSERT returns from the lambda and skips the remaining cases. The child
            // then exits with 1, which fails the parent test.
            ASSERT_TRUE(Preference_SetFromString(s, TRUE)) << s;
         }
         // The preferences are read during the fill, so it has to follow the settings.
         QELConfig_InitFromPrefs(TRUE);
         EXPECT_EQ(FieldValue(QELConfig_Get(), c.offset, c.size), c.expected);
         // Gives up the filled record, so that the next case starts from an unfilled one.
         QELConfig_Exit();
      }
   });
}

TEST(ConfigFill, StringSettings)
{
   RunIsolated([] {
      ASSERT_TRUE(Preference_SetFromString("qel.vk.forceDevice=llvmpipe", TRUE));
      ASSERT_TRUE(Preference_SetFromString("qel.mtl.errorMode=1", TRUE));
      ASSERT_TRUE(Preference_SetFromString("qel.spirv.libSPIRVTools=/opt/spv.so", TRUE));
      /* Taken only from the host: a preference does not reach the field. */
      ASSERT_TRUE(Preference_SetFromString("qel.sw.plugin=plugin.so", TRUE));
      ASSERT_TRUE(Preference_SetFromString("qelReplay.locale=de", TRUE));
      QELConfig_InitFromPrefs(TRUE);

      const QELConfig *config = QELConfig_Get();
      EXPECT_STREQ(config->vkForceDevice, "llvmpipe");
      EXPECT_STREQ(config->mtlErrorMode, "1");
      // Setting qel.mtl.errorMode leaves the debug variant at its own default, "3".
      EXPECT_STREQ(config->mtlDebugErrorMode, "3");
      EXPECT_STREQ(config->spirvLibSPIRVTools, "/opt/spv.so");
      EXPECT_EQ(config->swPlugin, nullptr);
      EXPECT_EQ(config->qelReplayLocale, nullptr);
      QELConfig_Exit();
      // After Exit the getter answers with defaults again, and the default of this string is null.
      EXPECT_EQ(QELConfig_Get()->vkForceDevice, nullptr);
   });
}

/*
 * A source that answers from a map and records each read: which getter,
 * which key.
 */
struct Read {
   std::string getter;
   std::string key;
};

// The getters of a source receive only a default and a key, with no context pointer, so the fakes
// share their state through these globals. FakeFill sets all three before each fill.
std::map<std::string, std::string> fakeSettings;
std::vector<Read> fakeReads;
Bool fakeUnsafe = FALSE;

// The read is recorded before the lookup, so keys without a value appear in the list too. The
// pointer returned refers into fakeSettings and lasts until that map is changed.
const std::string *
FakeLookup(const char *getter, const char *key)
{
   fakeReads.push_back({getter, key});
   auto it = fakeSettings.find(key);
   return it == fakeSettings.end() ? nullptr : &it->second;
}

// Only "1" counts as true; another stored text gives false rather than the default.
Bool
FakeGetBool(Bool def, const char *key)
{
   const std::string *v = FakeLookup("bool", key);
   return v ? Bool(*v == "1") : def;
}

// Base 0 lets strtol take decimal as well as 0x numbers.
int32
FakeGetLong(int32 def, const char *key)
{
   const std::string *v = FakeLookup("long", key);
   return v ? int32(strtol(v->c_str(), nullptr, 0)) : def;
}

int32
FakeGetTriState(int32 def, const char *key)
{
   const std::string *v = FakeLookup("tristate", key);
   return v ? int32(strtol(v->c_str(), nullptr, 0)) : def;
}

int64
FakeGetInt64(int64 def, const char *key)
{
   const std::string *v = FakeLookup("int64", key);
   return v ? strtoll(v->c_str(), nullptr, 0) : def;
}

// Returns a fresh copy in both cases, the stored value or the default, so that FreeStrings can
// free what ends up in the record. A null default stays null.
char *
FakeGetString(const char *def, const char *key)
{
   const std::string *v = FakeLookup("string", key);
   return v ? strdup(v->c_str()) : def ? strdup(def) : nullptr;
}

// Gives the text back without expanding "~"; it differs from FakeGetString only in the name it
// records.
char *
FakeGetPathName(const char *def, const char *key)
{
   const std::string *v = FakeLookup("path", key);
   return v ? strdup(v->c_str()) : def ? strdup(def) : nullptr;
}

// Answers like FakeGetBool but records another getter name, which lets a test tell the two
// families apart.
Bool
FakeConfigGetBool(Bool def, const char *key)
{
   const std::string *v = FakeLookup("configBool", key);
   return v ? Bool(*v == "1") : def;
}

int32
FakeConfigGetLong(int32 def, const char *key)
{
   const std::string *v = FakeLookup("configLong", key);
   return v ? int32(strtol(v->c_str(), nullptr, 0)) : def;
}

Bool
FakeAllowUnsafeFeatures(void)
{
   return fakeUnsafe;
}

// The initialisers go by position and must follow the member order of QELConfigSource. Several
// getters have the same signature, such as FakeGetLong, FakeGetTriState and FakeConfigGetLong, so
// the compiler would not notice if two of them were swapped.
const QELConfigSource kFakeSource = {
   FakeGetBool,   FakeGetLong,     FakeGetTriState,   FakeGetInt64,      FakeGetString,
   FakeGetPathName, FakeConfigGetBool, FakeConfigGetLong, FakeAllowUnsafeFeatures,
};

// Walks the table of string fields and frees each pointer; null fields are harmless. The pointers
// are not cleared, so the record must be filled again before its strings are read.
void
FreeStrings(QELConfig *config)
{
   for (const QELConfigStringField &f : QELConfigStringFields) {
      free(const_cast<char *>(StringAt(config, f.offset)));
   }
}

/* Fills a record from the fake source and returns the reads it made. */
std::vector<Read>
FakeFill(QELConfig *config, std::map<std::string, std::string> settings,
         Bool unsafe = FALSE)
{
   fakeSettings = std::move(settings);
   // Clearing first makes the returned list hold the reads of this fill alone.
   fakeReads.clear();
   fakeUnsafe = unsafe;
   QELConfig_FillFromSource(config, &kFakeSource);
   return fakeReads;
}

// Index of the first read of key, or -1 if it was not read; the signed type is what makes room for
// -1.
ptrdiff_t
PositionOf(const std::vector<Read> &reads, const char *key)
{
   for (size_t i = 0; i < reads.size(); i++) {
      if (reads[i].key == key) {
         return ptrdiff_t(i);
      }
   }
   return -1;
}

struct OrderCase {
   const char *name;
   std::map<std::string, std::string> settings;
   // Keys the fill must skip because another setting already decides the field.
   std::vector<const char *> notRead;
   /* Pairs (first, then) read in this order. */
   std::vector<std::pair<const char *, const char *>> order;
};

// The first row sets nothing, so both keys of each dependent pair are read and their order can be
// checked. In the others one setting decides the field: with vga.noSHM at 1 the answer is known,
// and xinfo.noSHM must not be read. qel.shim.shaderInterfaces is skipped in the first row because
// these fills run without unsafe features.
const OrderCase kOrderCases[] = {
   {"nothing set", {}, {"qel.shim.shaderInterfaces"},
    {{"qel.defaultAllowKeyboardUngrab", "pref.allowKeyboardUngrab"},
     {"qel.x.screenSaverTimeout", "qel.screenSaverTimeout"},
     {"vga.noSHM", "svga.noSHM"},
     {"svga.noSHM", "xinfo.noSHM"},
     {"qel.gl.allowBlacklistedDrivers", "qel.gl.allowUnsupportedDrivers"},
     {"qel.renderops.verboseLogCaps", "qel.renderOps.logCaps"},
     {"qel.mtl.enableFL11_1", "qel.mtl.enableBlendLogicOps"},
     {"qel.mtl.enableIAB", "qel.mtl.enableIABForCBs"},
     {"qel.sandbox.log.ozdShadowAll", "qel.sandbox.log.ozdShadowLevel"}}},
   {"keyboard ungrab off", {{"qel.defaultAllowKeyboardUngrab", "0"}},
    {"pref.allowKeyboardUngrab"}, {}},
   {"vga.noSHM", {{"vga.noSHM", "1"}}, {"xinfo.noSHM"}, {}},
   {"svga.noSHM", {{"svga.noSHM", "1"}}, {"xinfo.noSHM"}, {}},
   {"blacklisted drivers", {{"qel.gl.allowBlacklistedDrivers", "1"}},
    {"qel.gl.allowUnsupportedDrivers"}, {}},
   {"verbose caps", {{"qel.renderops.verboseLogCaps", "1"}}, {"qel.renderOps.logCaps"}, {}},
   {"FL11_1", {{"qel.mtl.enableFL11_1", "1"}}, {"qel.mtl.enableBlendLogicOps"}, {}},
   {"shadow all", {{"qel.sandbox.log.ozdShadowAll", "1"}},
    {"qel.sandbox.log.ozdShadowLevel"}, {}},
};

TEST(ConfigFill, DependentKeysAreReadInOrderOrNotAtAll)
{
   for (const OrderCase &c : kOrderCases) {
      SCOPED_TRACE(c.name);
      QELConfig config;
      std::vector<Read> reads = FakeFill(&config, c.settings);
      for (const char *key : c.notRead) {
         EXPECT_EQ(PositionOf(reads, key), -1) << key << " was read";
      }
      for (const auto &[first, then] : c.order) {
         ptrdiff_t a = PositionOf(reads, first);
         ptrdiff_t b = PositionOf(reads, then);
         // This shows that the first key was read. The next check then covers the second key too:
         // if it was not read, b is -1 and cannot be greater than a.
         EXPECT_GE(a, 0) << first;
         EXPECT_GT(b, a) << first << " before " << then;
      }
      // The record is a local variable and does not free its strings, so each round releases them
      // itself.
      FreeStrings(&config);
   }
}

TEST(ConfigFill, EachKeyIsReadOnceThroughItsGetter)
{
   QELConfig config;
   // With nothing set and unsafe features on, the conditional keys are read as well, so they are
   // included in the check for double reads.
   std::vector<Read> reads = FakeFill(&config, {}, TRUE);
   std::map<std::string, std::string> getterOf;
   for (const Read &r : reads) {
      // emplace keeps the first entry and reports false for a key it already holds, which is how a
      // second read is found.
      EXPECT_TRUE(getterOf.emplace(r.key, r.getter).second) << r.key << " read twice";
   }

   // Samples from each getter rather than the full list of keys. The five configBool entries and
   // the one configLong entry are the whole Config_ family, as the count below confirms.
   const std::map<std::string, std::string> expected = {
      {"svga.suppressDriverError", "configBool"},
      {"svga.driverErrorPanic", "configBool"},
      {"svga.driverErrorWarn", "configBool"},
      {"svga.driverErrorLog", "configBool"},
      {"svga.enableScreenDMA", "configBool"},
      {"qel.sw.llvmMemory", "configLong"},
      {"qel.spirv.libSPIRVTools", "path"},
      {"qel.vk.forceDevice", "string"},
      {"qel.mtl.fastMath", "tristate"},
      {"zngl.EGL_KHR_create_context", "tristate"},
      {"qel.mtl.inputAssemblerTestSeed", "int64"},
      {"qel.logMemMgrUsageFrequency", "long"},
      {"qel.x.screenSaverTimeout", "long"},
      {"qel.sandbox.aliveTimeoutMS", "long"},
      {"qel.paintRects", "bool"},
   };
   for (const auto &[key, getter] : expected) {
      // operator[] adds an empty string for a missing key, so a key that was never read fails here
      // as a mismatch.
      EXPECT_EQ(getterOf[key], getter) << key;
   }
   size_t configReads = 0;
   for (const Read &r : reads) {
      // rfind with position 0 tests for the prefix "config"; the comparison adds 0 or 1.
      configReads += r.getter.rfind("config", 0) == 0;
   }
   EXPECT_EQ(configReads, 6u);

   /* Strings a features-only fill never reads. */
   for (const char *key : {"qelReplay.locale", "qel.develConsolePassthroughKeyboardDevice",
                           "qel.sw.plugin", "qel.dx11.libDX11Trace",
                           "qel.sandbox.qelSandboxPath", "qel.ml.libPexaBackend"}) {
      // count is used because operator[] would insert the key being looked for.
      EXPECT_EQ(getterOf.count(key), 0u) << key;
   }
   /* Log levels belong to their own step. */
   EXPECT_EQ(getterOf.count("loglevel.qelAll"), 0u);
   EXPECT_EQ(getterOf.count("loglevel.qel"), 0u);
   FreeStrings(&config);
}

TEST(ConfigFill, UnsafeFeaturesOpenShaderInterfaces)
{
   QELConfig config;
   std::vector<Read> reads = FakeFill(&config, {{"qel.shim.shaderInterfaces", "1"}}, TRUE);
   EXPECT_EQ(config.unsafeFeaturesEnabled, 1);
   EXPECT_EQ(config.shimShaderInterfaces, 1);
   EXPECT_GE(PositionOf(reads, "qel.shim.shaderInterfaces"), 0);
   FreeStrings(&config);

   // Same setting, only the flag differs: the field stays 0 although the key is 1. The record can
   // be reused because its strings were just freed and the fill writes them anew.
   reads = FakeFill(&config, {{"qel.shim.shaderInterfaces", "1"}}, FALSE);
   EXPECT_EQ(config.unsafeFeaturesEnabled, 0);
   EXPECT_EQ(config.shimShaderInterfaces, 0);
   FreeStrings(&config);
}

TEST(ConfigFill, ValidateSpirvDefaultsToTheFixedByte)
{
   /* The byte at 0x574 is 0 in a fill; its value is the default. */
   QELConfig config;
   FakeFill(&config, {});
   EXPECT_EQ(config.noKey574, 0);
   // With no setting the getter returns the default it was given, so the field ends up equal to
   // the byte checked above.
   EXPECT_EQ(config.shimValidateSpirv, 0);
   FreeStrings(&config);
}

TEST(ConfigFillDeath, UnknownStringKeyPanics)
{
   QELConfig config;
   // The single-string read is called without a fill here, so the record is zeroed to give the
   // other fields a known state.
   memset(&config, 0, sizeof config);
   // The key lacks its last letter. The panic message must name the key as it was passed, which is
   // what a maintainer needs to find the wrong row.
   EXPECT_DEATH(QELConfig_ReadString(&config, &kFakeSource, "qel.vk.forceDevic",
                                     offsetof(QELConfig, vkForceDevice), nullptr, FALSE),
                "QELConfig: Unknown QELConfig string: qel.vk.forceDevic\n");
   /* A known key must name its own field. */
   EXPECT_DEATH(QELConfig_ReadString(&config, &kFakeSource, "qel.vk.forceDevice",
                                     offsetof(QELConfig, mtlForceDevice), nullptr, FALSE),
                "QELConfig: Unknown QELConfig string: qel.vk.forceDevice\n");

   // Set directly rather than through FakeFill, since only one string is read. The same key with
   // its matching offset now succeeds, which shows that the deaths above came from the mismatch.
   fakeSettings = {{"qel.vk.forceDevice", "gpu0"}};
   QELConfig_ReadString(&config, &kFakeSource, "qel.vk.forceDevice",
                        offsetof(QELConfig, vkForceDevice), nullptr, FALSE);
   EXPECT_STREQ(config.vkForceDevice, "gpu0");
   // The rest of the record is still zero, so this is the only string to free.
   free(config.vkForceDevice);
}

} // namespace
