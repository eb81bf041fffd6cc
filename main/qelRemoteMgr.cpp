/*
 * The remote manager (see qelRemoteMgr.h).
 *
 * Configuration keys are read from the configuration dictionary. A key
 * map named by "RemoteDisplay.vnc.keyMap" is looked up as a file name
 * under "<libdir>/vnckeymap/"; a name holding '/' or ".." names no map.
 * Address strings are copied into their 16-byte fields bounded and
 * terminated (a longer one is cut).
 */
#include "main/qelRemoteMgr.h"

#include "base/asyncSocket.h"
#include "base/base64.h"
#include "base/log.h"
#include "base/mxUser.h"
#include "base/preference.h"
#include "base/productState.h"
#include "base/str.h"
#include "base/util.h"
#include "base/vncKeyMap.h"
#include "main/qel.h"
#include "main/qelControlMgr.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"
#include "public/qelConfig.h"
#include "public/qelStatsInfo.h"
#include "role/replay/qelRoleReplay.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

// Keeps the remote-display settings, the VNC key map, the default display name and the pointer
// capabilities in one static record, gRemote. Power-on, under qelLock, clears the server part,
// loads the configuration and makes sure that a key map is loaded; when the settings enable the
// display, that load also asks the control manager to start it. The 1 Hz poll carries out counted
// start requests and then switches its own tick off. The console table and its count are read
// under the console lock, the settings are loaded under qelLock.
QELSTAT_DEFINE_TIMED(StQELRemoteMgrPowerOn, "QELRemoteMgr_PowerOn");
QELSTAT_DEFINE_TIMED(StQELRemoteMgrPowerOff, "QELRemoteMgr_PowerOff");
QELSTAT_DEFINE_TIMED(StQELRemoteMgrPoll, "QELRemoteMgr_Poll");
QELSTAT_DEFINE_TIMED(StQELRemoteMgrLoadKeyMap, "QELRemoteMgr_LoadKeyMap");

namespace {

#define QEL_REMOTE_MAX_CONSOLES 40
#define QEL_REMOTE_DISPLAY_NAME_SIZE 1025

typedef struct QELRemoteConsole {
   uint32 kind;
   uint32 state;
   // Poll copies state into this field on each run, under the console lock, so it lags behind
   // until the next tick.
   uint32 reportedState;
} QELRemoteConsole;

typedef struct QELVNCServer {
   Bool running;
   QELVNCConfig config;
   QELPollClient pollClient;
} QELVNCServer;

// Only server is cleared at power-on. The mouse capabilities and waiting start requests carry over
// a power cycle, while PowerOff resets keyMap and powered.
struct QELRemoteMgrState {
   QELVNCServer server;
   QELRemoteConsole consoles[QEL_REMOTE_MAX_CONSOLES];
   uint32 numConsoles;
   VNCKeyMap *keyMap;
   char displayName[QEL_REMOTE_DISPLAY_NAME_SIZE];
   std::atomic<int32> startRequests;
   uint8 powered;
   Bool capAbsolute;
   Bool capRelative;
   Bool capForcedRelative;
   uint16 capValue;
   Bool capsSet;
};

QELRemoteMgrState gRemote;

MXUserExclLock *
ConsoleLock(void)
{
   MXUserExclLock *lock = QELLocks_GetExclLock(QELLOCK_REMOTE_MGR_CONSOLE);
   VERIFY(lock != NULL);
   return lock;
}

/* Closes finished connections; none is ever opened here. */
void
CloseFinishedConnections(void)
{
}

void
StopServer(void)
{
   gRemote.server.running = FALSE;
}

void
RequestServerStart(void)
{
   QELControlMgr_RemoteDisplayStart();
}

void
CopyAddress(char *field, const char *key)
{
   char *value = Config_GetString(NULL, key);
   memset(field, 0, QEL_REMOTE_ADDRESS_SIZE);
   if (value != NULL) {
      Str_Sprintf(field, QEL_REMOTE_ADDRESS_SIZE, "%s", value);
      free(value);
   }
}

/* A key-map name is one file name: no separator and no parent step. */
Bool
IsPlainMapName(const char *name)
{
   // An empty name fails too, since it would leave only the directory. "de" passes; "a/b", ".."
   // and even "a..b" do not.
   return name[0] != '\0' && strchr(name, '/') == NULL && strstr(name, "..") == NULL;
}

/* The console hooks: without a console they only note that there is none. */
void
ConsoleHook(void)
{
   MXUser_AcquireExclLock(ConsoleLock());
   // The count is copied out so that the lock is already free when the branch below runs.
   Bool any = gRemote.numConsoles > 0;
   MXUser_ReleaseExclLock(ConsoleLock());
   if (any) {
      /* Delivery to a remote console needs the remote display. */
      NOT_IMPLEMENTED();
   }
}

} // namespace

Bool
QELRemoteMgr_Init(void)
{
   if (AsyncSocket_Init() != ASOCKERR_SUCCESS) {
      Warning("QELRemoteMgr: Failed to initialize the remote display subsystem.\n");
      return FALSE;
   }
   return TRUE;
}

void
QELRemoteMgr_Exit(void)
{
}

Bool
QELRemoteMgr_PowerOn(void)
{
   QELSTAT_TIME_SCOPE(StQELRemoteMgrPowerOn);
   ASSERT(QEL_IsLocked());
   ASSERT(!gRemote.powered);
   Log("QELRemoteMgr: Powering on QELRemoteMgr\n");
   // This must come before the registration: it zeroes pollClient as well, and a later clear would
   // wipe the slot number.
   memset(&gRemote.server, 0, sizeof gRemote.server);
   QELPoll_RegisterClient(&gRemote.server.pollClient, CloseFinishedConnections);

   const char *name = QELConfig_Get()->displayName;
   if (name == NULL) {
      name = ProductState_GetName();
   }
   Str_Sprintf(gRemote.displayName, sizeof gRemote.displayName, "%s", name);
   Log("QELRemoteMgr: Set default display name: %s\n", gRemote.displayName);

   QELRemoteMgr_LoadVNCConfig();
   // LoadVNCConfig reaches LoadKeyMap only when the display is enabled and its settings call for
   // it. With a disabled display the map is still NULL here and is loaded now, so a map is present
   // after power-on in both cases.
   if (gRemote.keyMap == NULL) {
      QELRemoteMgr_LoadKeyMap();
   }
   gRemote.powered = 1;
   return TRUE;
}

void
QELRemoteMgr_PowerOff(void)
{
   QELSTAT_TIME_SCOPE(StQELRemoteMgrPowerOff);
   ASSERT(QEL_IsLocked());
   if (!gRemote.powered) {
      /* A power-on that failed earlier powers everything off. */
      return;
   }
   MXUser_AcquireExclLock(ConsoleLock());
   /* Consoles of kinds 1 and 2 would be closed here; none exists. */
   VERIFY(gRemote.numConsoles == 0);
   MXUser_ReleaseExclLock(ConsoleLock());
   CloseFinishedConnections();
   StopServer();
   // The pointer is cleared along with the map because PowerOn tests it for NULL to decide whether
   // to load one.
   VNCKeyMap_Free(gRemote.keyMap);
   gRemote.keyMap = NULL;
   gRemote.powered = 0;
}

Bool
QELRemoteMgr_IsPoweredOn(void)
{
   return gRemote.powered;
}

void
QELRemoteMgr_ReadVNCConfig(QELVNCConfig *out)
{
   // Clearing the whole struct gives missing keys their zero value and also zeroes padding and the
   // bytes behind each string's end, so that LoadVNCConfig can compare two configurations with
   // memcmp.
   memset(out, 0, sizeof *out);
   // An explicit path is taken as it stands and beats keyMap, which is read only when no path is
   // set. With neither key, or with a refused name, keyMapPath stays empty and LoadKeyMap falls
   // back to "us".
   char *path = Config_GetString(NULL, "RemoteDisplay.vnc.keyMapFile");
   if (path != NULL) {
      Str_Sprintf(out->keyMapPath, sizeof out->keyMapPath, "%s", path);
      free(path);
   } else {
      char *map = Config_GetString(NULL, "RemoteDisplay.vnc.keyMap");
      if (map != NULL) {
         if (IsPlainMapName(map)) {
            char *libdir = Config_GetString("/usr/lib/zentor", "libdir");
            Str_Sprintf(out->keyMapPath, sizeof out->keyMapPath, "%s/vnckeymap/%s", libdir, map);
            free(libdir);
         } else {
            Warning("QELRemoteMgr: VNC keymap name \"%s\" is not a plain file name.\n", map);
         }
         free(map);
      }
   }
   out->enabled = Config_GetBool(FALSE, "RemoteDisplay.vnc.enabled");
   out->port = (uint32)Config_GetLong(5900, "RemoteDisplay.vnc.port");
   out->webSocketPort = (uint32)Config_GetLong(0, "RemoteDisplay.vnc.webSocket.port");
   CopyAddress(out->ip, "RemoteDisplay.vnc.ip");
   CopyAddress(out->webSocketIP, "RemoteDisplay.vnc.webSocket.ip");
   out->webSocketUseSSL = Config_GetBool(FALSE, "RemoteDisplay.vnc.webSocket.useSSL");

   char *key = Config_GetString(NULL, "RemoteDisplay.vnc.key");
   if (key != NULL) {
      uint8 decoded[QEL_REMOTE_KEY_SIZE + 3];
      size_t len = 0;
      // Only exactly 128 decoded bytes, which take 172 base64 characters with padding, count as a
      // key. Any other length, or text that does not decode, leaves key zero and useKey FALSE, and
      // the load goes on without a key.
      if (Base64_Decode(key, decoded, sizeof decoded, &len) && len == QEL_REMOTE_KEY_SIZE) {
         memcpy(out->key, decoded, QEL_REMOTE_KEY_SIZE);
         out->useKey = TRUE;
      } else {
         Warning("QELRemoteMgr: Failed to load VNC authentication key from the config file!\n");
      }
      memset(decoded, 0, sizeof decoded);
      free(key);
   }
}

void
QELRemoteMgr_LoadVNCConfig(void)
{
   ASSERT(QEL_IsLocked());
   Log("QELRemoteMgr: Loading VNC Configuration from VM config file\n");
   QELVNCConfig config;
   QELRemoteMgr_ReadVNCConfig(&config);
   // The replay role gets the flag by address and can change it, so this call has to come before
   // the test of enabled.
   QELRoleReplay_ResetRemoteFlag(&config.enabled);
   if (!config.enabled) {
      if (gRemote.server.running) {
         StopServer();
      }
      memset(&config, 0, sizeof config);
      return;
   }
   if (gRemote.server.running) {
      if (memcmp(&config, &gRemote.server.config, sizeof config) == 0) {
         Log("QELRemoteMgr: VNC Configuration was unchanged\n");
         return;
      }
      // The old settings with the new key filled in: if that equals the new configuration, nothing
      // but key and useKey differs, and storing it is enough, without a stop, a key-map load or a
      // new start. A changed port makes the compare fail and takes the full path below.
      QELVNCConfig withKey = gRemote.server.config;
      memcpy(withKey.key, config.key, sizeof withKey.key);
      withKey.useKey = config.useKey;
      if (memcmp(&config, &withKey, sizeof config) == 0) {
         Log("QELRemoteMgr: VNC Key changed, updating\n");
         gRemote.server.config = config;
         return;
      }
   }
   Log("QELRemoteMgr: VNC Configuration has changed, updating\n");
   StopServer();
   Log("QELRemoteMgr: VNC Configuration: port %d, ip \"%s\", useKey %d, keymap \"%s\"\n",
       (int)config.port, config.ip, config.useKey,
       config.keyMapPath[0] != '\0' ? config.keyMapPath : "us");
   if (config.webSocketIP[0] != '\0') {
      Log("QELRemoteMgr: VNC Configuration: websocket port %d, websocket ip \"%s\", useSSL=%d\n",
          (int)config.webSocketPort, config.webSocketIP, config.webSocketUseSSL);
   }
   gRemote.server.config = config;
   // The map is in place before the start is requested. LoadKeyMap reads the configuration itself,
   // so it also works when PowerOn calls it with the display disabled.
   QELRemoteMgr_LoadKeyMap();
   RequestServerStart();
}

void
QELRemoteMgr_LoadKeyMap(void)
{
   QELSTAT_TIME_SCOPE(StQELRemoteMgrLoadKeyMap);
   VNCKeyMap_Free(gRemote.keyMap);
   gRemote.keyMap = NULL;
   QELVNCConfig config;
   QELRemoteMgr_ReadVNCConfig(&config);
   memset(config.key, 0, sizeof config.key);
   if (config.keyMapPath[0] != '\0') {
      gRemote.keyMap = VNCKeyMap_Load(config.keyMapPath);
   }
   // Reached with an empty path as well as with a file that gave no map; only the second is logged
   // as invalid. The default map must load, so the function does not return without one.
   if (gRemote.keyMap == NULL) {
      if (config.keyMapPath[0] != '\0') {
         Log("QELRemoteMgr: VNC keymap table: \"%s\" is invalid or incomplete.\n",
             config.keyMapPath);
      }
      Log("QELRemoteMgr: Using default VNC keymap table \"us\"\n");
      gRemote.keyMap = VNCKeyMap_LoadDefault("us");
      VERIFY(gRemote.keyMap != NULL);
   }
}

Bool
QELRemoteMgr_HasKeyMap(void)
{
   return gRemote.keyMap != NULL;
}

const char *
QELRemoteMgr_GetDefaultDisplayName(void)
{
   return gRemote.displayName;
}

const QELVNCConfig *
QELRemoteMgr_GetVNCConfig(void)
{
   return &gRemote.server.config;
}

void
QELRemoteMgr_Poll(void)
{
   QELSTAT_TIME_SCOPE(StQELRemoteMgrPoll);
   MXUser_AcquireExclLock(ConsoleLock());
   for (uint32 i = 0; i < gRemote.numConsoles; i++) {
      gRemote.consoles[i].reportedState = gRemote.consoles[i].state;
   }
   // One request is handled per run. The console lock is released before qelLock is taken, so the
   // two are not held together here, and the early return leaves the tick on. With two requests
   // and the server still stopped, two runs serve them and the third switches the tick off.
   if (!gRemote.server.running && gRemote.startRequests.load() > 0) {
      MXUser_ReleaseExclLock(ConsoleLock());
      QEL_Lock();
      if (gRemote.server.running) {
         Log("QELRemoteMgr: Request to start VNC server with one already active\n");
      }
      RequestServerStart();
      gRemote.startRequests.fetch_sub(1);
      QEL_Unlock();
      return;
   }
   QELPoll_Enable1HzPoll(QELPoll1Hz_RemoteMgr, FALSE);
   MXUser_ReleaseExclLock(ConsoleLock());
}

void
QELRemoteMgr_SetMouseCaps(Bool absolute, Bool relative, Bool forcedRelative, uint16 value)
{
   gRemote.capAbsolute = absolute;
   gRemote.capRelative = relative;
   gRemote.capForcedRelative = forcedRelative;
   gRemote.capValue = value;
   gRemote.capsSet = TRUE;
   ConsoleHook();
}

Bool
QELRemoteMgr_GetMouseCaps(Bool *absolute, Bool *relative, Bool *forcedRelative, uint16 *value)
{
   *absolute = gRemote.capAbsolute;
   *relative = gRemote.capRelative;
   *forcedRelative = gRemote.capForcedRelative;
   *value = gRemote.capValue;
   // The four outputs are written even before the first SetMouseCaps, as zeros; only this result
   // tells whether they were ever set.
   return gRemote.capsSet;
}

void
QELRemoteMgr_SetTypematicInfo(uint32 delayUS, uint32 periodUS)
{
   UNUSED_PARAM(delayUS);
   UNUSED_PARAM(periodUS);
   ConsoleHook();
}

void
QELRemoteMgr_SetLEDs(uint32 leds)
{
   UNUSED_PARAM(leds);
   ConsoleHook();
}

void
QELRemoteMgr_SetAbsolutePointer(int32 x, int32 y)
{
   UNUSED_PARAM(x);
   UNUSED_PARAM(y);
   ConsoleHook();
}
