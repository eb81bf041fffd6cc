/*
 * The console, control, key-binding and remote managers with no
 * controller and no remote console: the remote configuration and its
 * key map, the console's local settings, the console stop, and the
 * mapping conversion.
 */
#include "main/qelConsoleMgr.h"
#include "main/qelControlMgr.h"
#include "main/qelKeyBindingMgr.h"
#include "main/qelRemoteMgr.h"

#include "base/asyncSocket.h"
#include "base/poll.h"
#include "input/qelInput.h"
#include "input/qelInputStages.h"
#include "swb/swbMain.h"
#include "tests/support/logCapture.h"
#include "tests/ui/uiFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Configuration is fed to the managers as preference strings or raw mapping records, and the
// result is read back from their getters and log lines. The fixture brings up control, console,
// input and key bindings, but leaves the remote manager to the tests, because its power-on reads
// the settings that they put in place first. Mouse capabilities and mappings enter through the
// console manager and are checked where they arrive, in the remote and key-binding managers.
// Preferences outlive a single call, so the tests unset what they set.
class Managers : public UITest {
protected:
   void SetUp() override
   {
      UITest::SetUp();
      // A fatal failure here skips the test body, but GoogleTest still calls TearDown.
      ASSERT_TRUE(QELControlMgr_Init());
      SWBMain_Init();
      QELConsoleMgr_PowerOn();
      QELInput_PowerOn();
      QELControlMgr_PowerOn();
      ASSERT_TRUE(QELKeyBindingMgr_PowerOn());
   }
   void TearDown() override
   {
      // SetUp does not power this manager on, so its state decides whether there is anything to
      // power off.
      if (QELRemoteMgr_IsPoweredOn()) {
         QELRemoteMgr_PowerOff();
      }
      QELKeyBindingMgr_PowerOff();
      QELControlMgr_PowerOff();
      QELInput_PowerOff();
      QELConsoleMgr_PowerOff();
      SWBMain_Exit();
      QELControlMgr_Exit();
      UITest::TearDown();
   }
   /* The remote manager's power-on with these dictionary settings, and its log. */
   std::vector<std::string> PowerOnRemote(const std::vector<std::string> &settings)
   {
      // The settings must be in place before the power-on, which reads them.
      for (const std::string &s : settings) {
         EXPECT_TRUE(Preference_SetFromString(s.c_str(), TRUE)) << s;
      }
      LevelLogCapture log;
      EXPECT_TRUE(QELRemoteMgr_PowerOn());
      // The name is the part before the first '='. Unsetting it keeps the value from reaching a
      // later test.
      for (const std::string &s : settings) {
         Preference_Unset(s.substr(0, s.find('=')).c_str());
      }
      return log.Messages("QELRemoteMgr:");
   }
};

/* The remote display's sockets run on the poll service: without it the
 * manager's initialisation fails with its warning. */
TEST(RemoteMgrInit, SetsUpTheAsynchronousSocketsOnThePollService)
{
   // This test uses no fixture and needs the poll service down at its start, so no earlier test
   // may leave it running.
   ASSERT_FALSE(Poll_IsInitialized());
   {
      LevelLogCapture log;
      EXPECT_FALSE(QELRemoteMgr_Init());
      EXPECT_EQ(log.Messages("QELRemoteMgr:"),
                std::vector<std::string>{
                   "QELRemoteMgr: Failed to initialize the remote display subsystem." });
      EXPECT_FALSE(AsyncSocket_IsInitialized());
   }
   Poll_InitDefault();
   EXPECT_TRUE(QELRemoteMgr_Init());
   EXPECT_TRUE(AsyncSocket_IsInitialized());
   // The sockets run on the poll service, so the manager exits before it.
   QELRemoteMgr_Exit();
   Poll_Exit();
}

/* 128 bytes or 64 bytes of key, as Base64 text. */
std::string
Key(size_t bytes)
{
   static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
   std::string out;
   // Three bytes become four characters. 64 bytes leave one byte over and end in "==", 128 leave
   // two and end in a single "=".
   for (size_t i = 0; i < bytes; i += 3) {
      size_t n = bytes - i < 3 ? bytes - i : 3;
      // The three bytes of a group come from its start index i as 7i, 5i and i modulo 256, so the
      // content is predictable and a test can check a decoded byte.
      uint32 v = (uint32)(i * 7 % 256) << 16 | (uint32)(i * 5 % 256) << 8 | (uint32)(i % 256);
      out += kAlphabet[(v >> 18) & 63];
      out += kAlphabet[(v >> 12) & 63];
      out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
      out += n > 2 ? kAlphabet[v & 63] : '=';
   }
   return out;
}

} // namespace

TEST_F(Managers, RemotePowerOnWithoutKeysUsesTheDefaultMapAndStaysDisabled)
{
   EXPECT_EQ(PowerOnRemote({}),
             (std::vector<std::string>{
                "QELRemoteMgr: Powering on QELRemoteMgr",
                "QELRemoteMgr: Set default display name: renderjail",
                "QELRemoteMgr: Loading VNC Configuration from VM config file",
                "QELRemoteMgr: Using default VNC keymap table \"us\"",
             }));
   EXPECT_TRUE(QELRemoteMgr_HasKeyMap());
   EXPECT_FALSE(QELRemoteMgr_GetVNCConfig()->enabled);
}

TEST_F(Managers, EnabledRemoteDisplayIsStillDisabledInThisRole)
{
   // The settings ask for the display, yet the flag reads false after power-on: the configuration
   // alone does not enable it.
   PowerOnRemote({ "RemoteDisplay.vnc.enabled=TRUE", "RemoteDisplay.vnc.port=5901" });
   EXPECT_FALSE(QELRemoteMgr_GetVNCConfig()->enabled);
}

TEST_F(Managers, KeyMustDecodeToExactly128Bytes)
{
   QELVNCConfig config;
   // This is well-formed Base64 text, but it decodes to 64 bytes, so the length is what gets it
   // refused.
   ASSERT_TRUE(Preference_SetFromString(("RemoteDisplay.vnc.key=" + Key(64)).c_str(), TRUE));
   LevelLogCapture log;
   QELRemoteMgr_ReadVNCConfig(&config);
   EXPECT_FALSE(config.useKey);
   EXPECT_TRUE(log.Has("QELRemoteMgr: Failed to load VNC authentication key from the config file!"));

   ASSERT_TRUE(Preference_SetFromString(("RemoteDisplay.vnc.key=" + Key(128)).c_str(), TRUE));
   QELRemoteMgr_ReadVNCConfig(&config);
   EXPECT_TRUE(config.useKey);
   // Byte 3 starts the second group, where i is 3, and 3 * 7 = 21.
   EXPECT_EQ(config.key[3], 21);
   Preference_Unset("RemoteDisplay.vnc.key");
}

TEST_F(Managers, KeyMapNameIsOneFileName)
{
   // A slash or a ".." leaves the path empty. "a..b" shows that the two dots count anywhere in the
   // name, not just as a whole component.
   const struct {
      const char *name;
      const char *path;
   } cases[] = {
      { "de", "/usr/lib/zentor/vnckeymap/de" },
      { "../../etc/passwd", "" },
      { "sub/us", "" },
      { "..", "" },
      { "a..b", "" },
   };
   for (const auto &c : cases) {
      ASSERT_TRUE(Preference_SetFromString((std::string("RemoteDisplay.vnc.keyMap=") + c.name).c_str(), TRUE));
      QELVNCConfig config;
      QELRemoteMgr_ReadVNCConfig(&config);
      EXPECT_STREQ(config.keyMapPath, c.path) << c.name;
   }
   Preference_Unset("RemoteDisplay.vnc.keyMap");
}

TEST_F(Managers, AddressesAreBoundedAndTerminated)
{
   ASSERT_TRUE(Preference_SetFromString("RemoteDisplay.vnc.ip=192.168.100.200:5900", TRUE));
   ASSERT_TRUE(Preference_SetFromString("RemoteDisplay.vnc.webSocket.ip=10.0.0.1", TRUE));
   QELVNCConfig config;
   // Filling the structure with a non-zero byte makes a missing terminator show up as trailing
   // characters in the string comparisons.
   memset(&config, 0x55, sizeof config);
   QELRemoteMgr_ReadVNCConfig(&config);
   // The address has 15 characters, the longest an IPv4 address can be in dotted form, and the
   // ":5900" after it must not end up in the field.
   EXPECT_STREQ(config.ip, "192.168.100.200");
   EXPECT_STREQ(config.webSocketIP, "10.0.0.1");
   EXPECT_EQ(config.port, 5900u);
   Preference_Unset("RemoteDisplay.vnc.ip");
   Preference_Unset("RemoteDisplay.vnc.webSocket.ip");
}

TEST_F(Managers, KeyMapFileThatDoesNotLoadFallsBackToTheDefault)
{
   char path[] = "/tmp/rj-keymap-XXXXXX";
   int fd = mkstemp(path);
   ASSERT_GE(fd, 0);
   // The first line has the form of an entry and the second does not; that one line is enough for
   // the whole table to be dropped.
   ASSERT_EQ(write(fd, "0x61 4\nnot a line\n", 18), 18);
   close(fd);
   std::vector<std::string> lines = PowerOnRemote({ std::string("RemoteDisplay.vnc.keyMapFile=") + path });
   // The file can go now, since the power-on above has already tried to load it.
   unlink(path);
   EXPECT_NE(std::find(lines.begin(), lines.end(),
                       std::string("QELRemoteMgr: VNC keymap table: \"") + path +
                          "\" is invalid or incomplete."),
             lines.end());
   EXPECT_TRUE(QELRemoteMgr_HasKeyMap());
}

TEST_F(Managers, MouseCapabilitiesAreStoredByConsoleAndRemoteManager)
{
   // The remote manager must be on before the console's setter is called, as it is expected to
   // receive the same values.
   ASSERT_TRUE(QELRemoteMgr_PowerOn());
   QELConsoleMgr_SetMouseCaps(TRUE, FALSE, TRUE, 7);
   Bool a, r, f;
   uint16 v;
   ASSERT_TRUE(QELConsoleMgr_GetMouseCaps(&a, &r, &f, &v));
   EXPECT_TRUE(a && !r && f && v == 7);
   ASSERT_TRUE(QELRemoteMgr_GetMouseCaps(&a, &r, &f, &v));
   EXPECT_TRUE(a && !r && f && v == 7);
}

TEST_F(Managers, EatKeysArePackedForTheMouseFilter)
{
   // The bit is not the index: flag 1 lands in bit 4, while flags 0 and 7 keep their numbers,
   // which gives 1 + 16 + 128 = 145.
   const Bool flags[8] = { TRUE, TRUE, FALSE, FALSE, FALSE, FALSE, FALSE, TRUE };
   EXPECT_EQ(QELConsoleMgr_PackEatKeys(flags), (1u << 0) | (1u << 4) | (1u << 7));
   QELConsoleMgr_SetEatKeys(flags);
   EXPECT_EQ(QELKeyDelayer_GetMouseFilterEatKeys(), (1u << 0) | (1u << 4) | (1u << 7));
   QELConsoleMgr_SetPreference3(TRUE);
   EXPECT_TRUE(QEL_GetCorePreference(3));
   EXPECT_FALSE(QEL_GetCorePreference(7));
}

TEST_F(Managers, ConsoleStopWithoutAControllerDropsTheWindows)
{
   // The host event lock is taken before the core lock, so the core lock is given up first. The
   // end of the test undoes this and leaves the core lock held again, as it was on entry.
   QEL_Unlock();
   QEL_LockHostEvents();
   QEL_Lock();
   QELConsoleMgr_Stop();
   EXPECT_EQ(SWBQuery_GetNumWindows(), 0u);
   QEL_Unlock();
   QEL_UnlockHostEvents();
   QEL_Lock();
}

TEST_F(Managers, MappingsBecomeKeyBindings)
{
   /* kind 4 (binding kind 3), states 1 and 3, key codes 2 and 12, ctrl and gui, action 151 */
   uint8 records[2][QEL_CONTROL_MAPPING_SIZE] = {};
   uint8 *r = records[0];
   // States and key codes alternate in bytes 1 to 4, and the four modifiers follow in bytes 5 to
   // 8, where 2 means set and 1 clear. The numbers are one-based, so kind 4 becomes 3 and state 3
   // becomes 2.
   r[0] = 4;
   r[1] = 1;
   r[2] = 2;
   r[3] = 3;
   r[4] = 12;
   r[5] = 2;
   r[6] = 1;
   r[7] = 1;
   r[8] = 2;
   int32 action = 151;
   // The action starts at offset 9, which is not aligned for an int32, so it is copied bytewise.
   memcpy(r + 9, &action, sizeof action);
   memcpy(records[1], records[0], sizeof records[0]);
   records[1][0] = 1;
   QELKeyBinding b;
   QELControlMgr_ConvertMapping(records[0], &b);
   EXPECT_EQ(b.kind, 3u);
   EXPECT_EQ(b.buttonState[0], 0u);
   EXPECT_EQ(b.buttonState[1], 2u);
   // Code 2 becomes 1 when made zero-based, and the swap turns that into 2. Code 12 just becomes
   // 11.
   EXPECT_EQ(b.keyCode[0], 2u) << "the second and third key codes are swapped";
   EXPECT_EQ(b.keyCode[1], 11u);
   EXPECT_TRUE(b.ctrl && !b.shift && !b.alt && b.gui);
   EXPECT_EQ(b.actionIndex, 151);

   QELConsoleMgr_SetInputMappings(&records[0][0], 2);
   EXPECT_EQ(QELKeyBindingMgr_NumBindings(), 2u);

   // Kinds count from 1, so a zeroed record has no valid kind and the conversion ends the process.
   uint8 bad[QEL_CONTROL_MAPPING_SIZE] = {};
   EXPECT_DEATH(QELControlMgr_ConvertMapping(bad, &b), "NOT_IMPLEMENTED .*qelControlMgr.cpp");
}

TEST_F(Managers, DeferredCallsRunOnceInOrder)
{
   // Lambdas without captures convert to plain function pointers, so the list they write to has to
   // be static. It is cleared because it would keep its content if the test were repeated.
   static std::vector<int> ran;
   ran.clear();
   static int first = 1;
   QELKeyBindingMgr_Defer([](void *arg) { ran.push_back(*(int *)arg); }, &first);
   static int second = 2;
   QELKeyBindingMgr_Defer([](void *arg) { ran.push_back(*(int *)arg); }, &second);
   RunSVGAClients();
   // The second run must add nothing, which shows that a call leaves the queue once it has run.
   RunSVGAClients();
   ASSERT_EQ(ran.size(), 2u);
   EXPECT_EQ(ran[0], 1);
   EXPECT_EQ(ran[1], 2);
}
