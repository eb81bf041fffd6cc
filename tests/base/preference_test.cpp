/*
 * Drives the preference store through its public C functions: settings go in as text, and typed
 * getters, log lines and the secret-key check are compared with what they should give. The store
 * belongs to the whole process, so the fixture empties it before and after each test. String
 * getters return heap memory, which the tests pass through a helper that compares and frees in one
 * expression. Log output is gathered by a capture object that has to exist before the call that
 * logs. The later tests cover Init and Exit, use from several threads, and the abort on a NULL
 * key.
 */
#include "base/preference.h"

#include "tests/support/logCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Consumes a getter's result: the text is copied, then the heap string is freed, so s must not be
// used afterwards. A NULL result becomes "(null)", because a std::string cannot be built from
// NULL; free(NULL) does nothing.
std::string
Take(char *s)
{
   std::string out = s == NULL ? "(null)" : s;
   free(s);
   return out;
}

// Exit also runs in SetUp, so it has to work on a store that was never initialised. Most tests
// here never call Init at all and still store and read settings.
class PreferenceTest : public ::testing::Test {
protected:
   void SetUp() override { Preference_Exit(); }
   void TearDown() override { Preference_Exit(); }
};

// The capture is built before Preference_Log so that it sees the lines, and the text is returned
// by value because the capture ends with this function.
std::string
LoggedPreferences()
{
   LogCapture capture;
   Preference_Log();
   return capture.Text();
}

}  // namespace

TEST_F(PreferenceTest, SetFromStringThenGet)
{
   EXPECT_TRUE(Preference_SetFromString("k=v", TRUE));
   EXPECT_EQ(Take(Preference_GetString(NULL, "k")), "v");
   // The default comes back as a heap copy too, otherwise the free in Take would hit a literal.
   EXPECT_EQ(Take(Preference_GetString("dflt", "absent")), "dflt");
   // Compared without Take: a NULL result leaves nothing to free.
   EXPECT_EQ(Preference_GetString(NULL, "absent"), nullptr);

   /* Overwrite decides whether an existing value is replaced. */
   EXPECT_TRUE(Preference_SetFromString("k=second", FALSE));
   EXPECT_EQ(Take(Preference_GetString(NULL, "k")), "v");
   // Blanks around the equals sign are dropped and the quotes removed, while the blank inside the
   // quotes stays.
   EXPECT_TRUE(Preference_SetFromString("k = \"third value\"", TRUE));
   EXPECT_EQ(Take(Preference_GetString(NULL, "k")), "third value");
   // With FALSE a key that has no value yet is still stored.
   EXPECT_TRUE(Preference_SetFromString("fresh=1", FALSE));
   EXPECT_TRUE(Preference_IsSet("fresh"));

   /* The value is everything after the first equals sign. */
   EXPECT_TRUE(Preference_SetFromString("qel.vk.forceDevice=a=b", TRUE));
   EXPECT_EQ(Take(Preference_GetString(NULL, "qel.vk.forceDevice")), "a=b");
}

TEST_F(PreferenceTest, RejectedSettingsStoreNothing)
{
   // In order: empty text, no equals sign, no key, a blank inside the key, a second line, and a
   // quote that is never closed.
   const char *const texts[] = {
      "", "noEquals", "=value", "two words=x", "k=v\nother=1", "k=\"open",
   };
   for (const char *text : texts) {
      EXPECT_FALSE(Preference_SetFromString(text, TRUE)) << text;
   }
   EXPECT_FALSE(Preference_SetFromString(NULL, TRUE));
   // A bad text is refused as a whole: "k=v\nother=1" must not leave k behind, although its first
   // line alone would be valid.
   EXPECT_FALSE(Preference_IsSet("k"));
   EXPECT_FALSE(Preference_IsSet("other"));
   EXPECT_NE(Take(Preference_GetString(NULL, "two words")), "x");

   /* The warning about a bad setting never repeats its text (it may hold a secret). */
   LogCapture capture;
   EXPECT_FALSE(Preference_SetFromString("RemoteDisplay.clientPassword hunter2", TRUE));
   EXPECT_NE(capture.Text().find("not a key=value"), std::string::npos) << capture.Text();
   EXPECT_EQ(capture.Text().find("hunter2"), std::string::npos);
}

TEST_F(PreferenceTest, TypedGetters)
{
   Preference_SetFromString("b.true=TRUE", TRUE);
   Preference_SetFromString("b.false=no", TRUE);
   Preference_SetFromString("b.junk=perhaps", TRUE);
   Preference_SetFromString("l.dec=-5", TRUE);
   Preference_SetFromString("l.hex=0x10", TRUE);
   // 4294967296 is 2^32, which does not fit in 32 bits but fits in 64.
   Preference_SetFromString("l.over=4294967296", TRUE);
   Preference_SetFromString("t.unset=-1", TRUE);
   Preference_SetFromString("t.default=default", TRUE);
   Preference_SetFromString("t.on=1", TRUE);
   Preference_SetFromString("t.off=FALSE", TRUE);
   Preference_SetFromString("t.junk=2", TRUE);

   EXPECT_TRUE(Preference_GetBool(FALSE, "b.true"));
   EXPECT_FALSE(Preference_GetBool(TRUE, "b.false"));
   // "perhaps" is no boolean, so the default comes back. Asking with both defaults shows that the
   // result follows the default and not the text.
   EXPECT_TRUE(Preference_GetBool(TRUE, "b.junk"));
   EXPECT_FALSE(Preference_GetBool(FALSE, "b.junk"));
   EXPECT_TRUE(Preference_GetBool(TRUE, "absent"));

   EXPECT_EQ(Preference_GetLong(0, "l.dec"), -5);
   EXPECT_EQ(Preference_GetLong(0, "l.hex"), 16);
   // Out of range gives the default 7; cutting the value to 32 bits would have given 0.
   EXPECT_EQ(Preference_GetLong(7, "l.over"), 7);
   EXPECT_EQ(Preference_GetLong(7, "absent"), 7);
   EXPECT_EQ(Preference_GetInt64(0, "l.over"), 4294967296LL);
   // "TRUE" is not a number, so the integer getter falls back to its default.
   EXPECT_EQ(Preference_GetInt64(-3, "b.true"), -3);

   // The default used is 5, a value no valid tri-state has, so a fallback can be told from a
   // parsed -1. That is how t.junk=2 is seen to be refused.
   struct {
      const char *key;
      int32 expected;
   } tri[] = {
      {"t.unset", -1}, {"t.default", -1}, {"t.on", 1}, {"t.off", 0},
      {"b.true", 1}, {"t.junk", 5}, {"absent", 5},
   };
   for (const auto &c : tri) {
      EXPECT_EQ(Preference_GetTriState(5, c.key), c.expected) << c.key;
   }

   /* The Config_ family reads the same store. */
   EXPECT_TRUE(Config_GetBool(FALSE, "b.true"));
   EXPECT_EQ(Config_GetLong(0, "l.hex"), 16);
   EXPECT_EQ(Config_GetLong(50331648, "qel.sw.llvmMemory"), 50331648);
   EXPECT_EQ(Config_GetInt64(0, "l.over"), 4294967296LL);
   EXPECT_EQ(Config_GetTriState(-1, "t.on"), 1);
   EXPECT_EQ(Take(Config_GetString(NULL, "l.dec")), "-5");
}

TEST_F(PreferenceTest, PathNames)
{
   // HOME is copied into a std::string because the pointer from getenv may stop being valid once
   // setenv changes the variable.
   const char *home = getenv("HOME");
   std::string saved = home != NULL ? home : "";
   setenv("HOME", "/home/tester", 1);

   Preference_SetFromString("p.tilde=~/logs/x.log", TRUE);
   Preference_SetFromString("p.alone=~", TRUE);
   // Only "~" alone or followed by a slash stands for HOME; "~other" is left as it is.
   Preference_SetFromString("p.user=~other/x", TRUE);
   Preference_SetFromString("p.abs=/var/x", TRUE);
   EXPECT_EQ(Take(Preference_GetPathName(NULL, "p.tilde")), "/home/tester/logs/x.log");
   EXPECT_EQ(Take(Preference_GetPathName(NULL, "p.alone")), "/home/tester");
   EXPECT_EQ(Take(Preference_GetPathName(NULL, "p.user")), "~other/x");
   EXPECT_EQ(Take(Preference_GetPathName(NULL, "p.abs")), "/var/x");
   // A default path is expanded in the same way as a stored one.
   EXPECT_EQ(Take(Preference_GetPathName("~/d", "absent")), "/home/tester/d");
   EXPECT_EQ(Preference_GetPathName(NULL, "absent"), nullptr);
   EXPECT_EQ(Take(Config_GetPathName(NULL, "p.tilde")), "/home/tester/logs/x.log");

   // A HOME that was not set is removed again, since restoring it as an empty string would be a
   // different state for later tests.
   if (home != NULL) {
      setenv("HOME", saved.c_str(), 1);
   } else {
      unsetenv("HOME");
   }
}

TEST_F(PreferenceTest, LogMasksSecrets)
{
   Preference_SetFromString("RemoteDisplay.clientPassword=hunter2", TRUE);
   Preference_SetFromString("RemoteDisplay.serverPassword=\"pa ss\"", TRUE);
   Preference_SetFromString("RemoteDisplay.vnc.key=c2VjcmV0a2V5", TRUE);
   Preference_SetFromString("qel.auth.sharedSecret=s3cr3t", TRUE);
   Preference_SetFromString("qel.vk.forceDevice=lavapipe", TRUE);
   // The doubled backslash puts a backslash and the letter n into the setting text, not a newline
   // byte.
   Preference_SetFromString("a.multiline=\"one\\nPreference: forged = 1\"", TRUE);

   std::string log = LoggedPreferences();
   for (const char *secret : {"hunter2", "pa ss", "c2VjcmV0a2V5", "s3cr3t"}) {
      EXPECT_EQ(log.find(secret), std::string::npos) << secret << " leaked:\n" << log;
   }
   EXPECT_NE(log.find("Preference: RemoteDisplay.clientPassword = <masked>\n"), std::string::npos) << log;
   EXPECT_NE(log.find("Preference: RemoteDisplay.vnc.key = <masked>\n"), std::string::npos) << log;
   EXPECT_NE(log.find("Preference: qel.vk.forceDevice = \"lavapipe\"\n"), std::string::npos) << log;
   /* A newline in a value cannot start a line of its own. */
   EXPECT_EQ(log.find("\nPreference: forged"), std::string::npos) << log;
   /* Lines come in key order. */
   EXPECT_LT(log.find("RemoteDisplay.clientPassword"), log.find("RemoteDisplay.serverPassword"));
   // a.multiline was set last yet is logged before qel.auth.sharedSecret, so the order comes from
   // the keys and not from the order of the calls.
   EXPECT_LT(log.find("a.multiline"), log.find("qel.auth.sharedSecret"));
}

TEST_F(PreferenceTest, SecretKeys)
{
   // The last word of the key decides, whatever its case: PASSWD counts as much as clientPassword.
   // "key" counts as a whole part, as in vnc.key, or as a capitalised last word, as in apiKey.
   const char *const secret[] = {
      "RemoteDisplay.clientPassword", "RemoteDisplay.serverPassword", "RemoteDisplay.vnc.key",
      "x.PASSWD", "y.passphrase", "z.clientSecret", "proxy.credentials", "api.token",
      "ssh.privateKey", "cloud.apiKey", "key",
   };
   // Several of these contain the letters "key" without ending in that word: Hotkey and monkey run
   // it into a longer word, and keyMap goes on after it.
   const char *const plain[] = {
      "qel.enableStatsHotkey", "RemoteDisplay.vnc.keyMap", "RemoteDisplay.vnc.keyMapFile",
      "qel.vk.forceDevice", "RemoteDisplay.expectedThumbprintOverride", "qel.keyboard.monkey",
      "loglevel.qelAll",
   };
   for (const char *k : secret) {
      EXPECT_TRUE(Preference_IsSecretKey(k)) << k;
   }
   for (const char *k : plain) {
      EXPECT_FALSE(Preference_IsSecretKey(k)) << k;
   }
}

TEST_F(PreferenceTest, LifeCycle)
{
   /* Settings made before Init (as a command line does) survive it. */
   Preference_DisableUserPreferences();
   EXPECT_TRUE(Preference_SetFromString("early=1", TRUE));
   EXPECT_TRUE(Preference_Init());
   EXPECT_TRUE(Preference_GetBool(FALSE, "early"));
   EXPECT_TRUE(Preference_SetString("direct", "x y"));
   EXPECT_EQ(Take(Preference_GetString(NULL, "direct")), "x y");
   // The direct setter refuses a blank in the key just as the text form does.
   EXPECT_FALSE(Preference_SetString("bad key", "x"));
   EXPECT_TRUE(Preference_Unset("direct"));
   // The result tells whether there was something to remove, so the second call returns FALSE.
   EXPECT_FALSE(Preference_Unset("direct"));

   Preference_Exit();
   EXPECT_FALSE(Preference_IsSet("early"));
   EXPECT_EQ(LoggedPreferences(), "");
}

TEST_F(PreferenceTest, ConcurrentUse)
{
   const int threads = 4;
   const int perThread = 500;
   std::vector<std::thread> workers;
   for (int t = 0; t < threads; t++) {
      // t is captured by value because the loop changes it while earlier threads run. perThread
      // needs no capture, being a constant.
      workers.emplace_back([t]() {
         for (int i = 0; i < perThread; i++) {
            // Each thread has keys of its own, such as t2.k17, so it must read back exactly what
            // it wrote whatever the others insert meanwhile.
            std::string key = "t" + std::to_string(t) + ".k" + std::to_string(i);
            Preference_SetFromString((key + "=" + std::to_string(i)).c_str(), TRUE);
            EXPECT_EQ(Preference_GetLong(-1, key.c_str()), i);
         }
      });
   }
   // Joining comes before the final reads, and before the vector goes away: destroying a joinable
   // std::thread ends the process.
   for (auto &w : workers) {
      w.join();
   }
   // k499 is the last key of each thread, perThread - 1, and holds 499.
   for (int t = 0; t < threads; t++) {
      EXPECT_EQ(Preference_GetLong(-1, ("t" + std::to_string(t) + ".k499").c_str()), 499);
   }
}

TEST_F(PreferenceTest, NullKeyIsAnInternalError)
{
   /* Catches the arguments given in the wrong order: default first, key second. */
   EXPECT_DEATH(Preference_GetString("k", NULL), "VERIFY");
}
