/*
 * The console manager (see qelConsoleMgr.h).
 *
 * Each setting keeps its value, whether it was given at least once, and
 * whether a forward to the controller is owed. With a connected controller
 * a setter forwards at once; with an unconnected one it marks the setting
 * pending; without a controller (always here) it applies the setting
 * locally.
 */
#include "main/qelConsoleMgr.h"

#include "base/log.h"
#include "base/mxUser.h"
#include "base/util.h"
#include "input/qelInputDevices.h"
#include "input/qelInputStages.h"
#include "main/qel.h"
#include "main/qelControlMgr.h"
#include "main/qelGrab.h"
#include "main/qelKeyBindingMgr.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"
#include "main/qelRemoteMgr.h"
#include "swb/swbCursor.h"
#include "swb/swbMain.h"

#include <cstdlib>
#include <cstring>

namespace {

// These values index set[] and pending[] in QELConsoleMgrState. kNumSettings sizes both arrays and
// bounds the loop in QELConsoleMgr_ResendState, so a new setting goes before it.
enum Setting {
   kTypematic,
   kGamingMousePolicy,
   kMouseCaps,
   kFurther,
   kInputMappings,
   kPreference3,
   kEatKeys,
   kPreference7,
   kLEDs,
   kButtonDownUngrab,
   kEventTapPID,
   kCursorGrab,
   kX11Display,
   kX11Auth,
   kNumSettings,
};

/* A user-interface controller; none is ever made in the sandbox. */
struct QELConsoleController {
   Bool connected;
};

// Console state for one power cycle. QELConsoleMgr_PowerOn zeroes it as a whole, so a zero in
// set[] means the setting was not given since then. The value fields hold the latest value given,
// whether or not it was also applied locally. Access is serialised by qelLock, which Store asserts
// on behalf of most setters.
struct QELConsoleMgrState {
   QELConsoleController *controller;
   uint8 powered;
   uint8 set[kNumSettings];
   uint8 pending[kNumSettings];
   uint32 typematicDelayUS;
   uint32 typematicPeriodUS;
   uint32 gamingMousePolicy;
   Bool capAbsolute;
   Bool capRelative;
   Bool capForcedRelative;
   uint16 capValue;
   uint32 further;
   Bool preference3;
   Bool eatKeys[8];
   Bool preference7;
   uint32 leds;
   Bool buttonDownUngrab;
   uint32 eventTapPID;
   Bool cursorGrab;
   // Both flags are sticky: the cursor callbacks raise them and they stay raised until the next
   // QELConsoleMgr_PowerOn. The two Pending flags below are separate, and
   // QELConsoleMgr_ResendState clears those once a controller is connected.
   uint8 cursorMoved;
   uint8 cursorChanged;
   uint8 cursorMovedPending;
   uint8 cursorChangedPending;
   QELPollClient resendClient;
   // Heap copies owned by this struct. The X11 setters replace them and QELConsoleMgr_PowerOff
   // frees them.
   char *x11Display;
   uint8 *x11Auth;
   uint32 x11AuthSize;
};

QELConsoleMgrState gConsole;

/*
 * Stores a setting: with a controller, marks it owed (forwarded at once
 * when connected); TRUE when the caller applies it locally.
 */
Bool
Store(Setting s)
{
   ASSERT(QEL_IsLocked());
   gConsole.set[s] = 1;
   // This path leaves pending[] untouched, since there is nobody to forward to. The TRUE result
   // tells the setter to apply the value itself.
   if (gConsole.controller == NULL) {
      return TRUE;
   }
   if (gConsole.controller->connected) {
      /* Forwarding needs the user-interface controller's channel. */
      NOT_IMPLEMENTED();
   }
   // There is one mark per setting, not a queue: three changes before the controller connects
   // leave a single mark, and the value field holds the last of them.
   gConsole.pending[s] = 1;
   return FALSE;
}

} // namespace

void
QELConsoleMgr_PowerOn(void)
{
   ASSERT(QEL_IsLocked());
   // The memset below would lose the pointer to a leftover allocation, so the previous power cycle
   // must have released it already.
   ASSERT(gConsole.x11Auth == NULL);
   memset(&gConsole, 0, sizeof gConsole);
   // Registration has to follow the memset, which would otherwise wipe the poll client embedded in
   // gConsole.
   QELPoll_RegisterClient(&gConsole.resendClient, QELConsoleMgr_ResendState);
   gConsole.powered = 1;
   // Static storage keeps the listener table valid after this function returns, as it is passed by
   // address.
   static const SWBCursorListener kCursorListener = {QELConsoleMgr_CursorMoved,
                                                     QELConsoleMgr_CursorChanged};
   SWBCursor_SetListener(SWBCursorListener_Console, &kCursorListener);
   QELGamingMouse_SetCapsListener(QELConsoleMgr_SetMouseCaps);
}

void
QELConsoleMgr_PowerOff(void)
{
   ASSERT(QEL_IsLocked());
   ASSERT(gConsole.controller == NULL);
   // Both listeners are detached before the state is torn down, so cursor and mouse capability
   // changes stop being reported here first.
   SWBCursor_SetListener(SWBCursorListener_Console, NULL);
   QELGamingMouse_SetCapsListener(NULL);
   for (uint8 p : gConsole.pending) {
      ASSERT(!p);
      UNUSED_PARAM(p);
   }
   free(gConsole.x11Display);
   gConsole.x11Display = NULL;
   free(gConsole.x11Auth);
   // Clearing the pointer matters beyond avoiding a double free: QELConsoleMgr_PowerOn asserts
   // that it is NULL.
   gConsole.x11Auth = NULL;
   gConsole.powered = 0;
}

Bool
QELConsoleMgr_IsPoweredOn(void)
{
   return gConsole.powered;
}

void
QELConsoleMgr_Stop(void)
{
   ASSERT(QELGL_IsLocked());
   ASSERT(MXUser_IsCurThreadHoldingExclLock(QELLocks_GetExclLock(QELLOCK_HOST_EVENTS)));
   ASSERT(QEL_IsLocked());
   // The local windows are torn down here just when no controller exists; otherwise they are left
   // alone.
   if (gConsole.controller == NULL) {
      SWBWindow_DestroyAll();
   }
}

void
QELConsoleMgr_CursorMoved(void)
{
   ASSERT(QEL_IsLocked());
   gConsole.cursorMoved = 1;
   if (gConsole.controller != NULL) {
      gConsole.cursorMovedPending = 1;
      // The resend is scheduled even if the controller is not connected yet. In that case
      // QELConsoleMgr_ResendState finds nothing to do and the pending flag survives for a later
      // run.
      QELPoll_ScheduleClientOnSVGAThread(&gConsole.resendClient, QELConsoleMgr_ResendState);
   }
}

void
QELConsoleMgr_CursorChanged(void)
{
   ASSERT(QELGL_IsLocked());
   ASSERT(QEL_IsLocked());
   gConsole.cursorChanged = 1;
   // Unlike QELConsoleMgr_CursorMoved, this schedules no resend. The flag waits until
   // QELConsoleMgr_ResendState runs for another reason.
   if (gConsole.controller != NULL && !gConsole.controller->connected) {
      gConsole.cursorChangedPending = 1;
   }
}

void
QELConsoleMgr_ResendState(void)
{
   Log("QELConsoleMgr: Resend state\n");
   // The host-events lock is taken before qelLock and released after it. QELConsoleMgr_Stop
   // likewise expects both to be held, so keep this order when adding locks.
   QEL_LockHostEvents();
   QEL_Lock();
   // Without a connected controller the pending marks are kept, so an early run loses nothing.
   if (gConsole.controller != NULL && gConsole.controller->connected) {
      for (uint32 s = 0; s < kNumSettings; s++) {
         if (gConsole.pending[s]) {
            // The mark is cleared under qelLock before the forward, so a setter that runs later
            // can raise it again.
            gConsole.pending[s] = 0;
            /* Forwarding needs the user-interface controller's channel. */
            NOT_IMPLEMENTED();
         }
      }
      gConsole.cursorMovedPending = 0;
      gConsole.cursorChangedPending = 0;
   }
   QEL_Unlock();
   QEL_UnlockHostEvents();
}

void
QELConsoleMgr_SetTypematicInfo(uint32 delayUS, uint32 periodUS)
{
   gConsole.typematicDelayUS = delayUS;
   gConsole.typematicPeriodUS = periodUS;
   // The result of Store is ignored on purpose of the flow here: the remote manager gets the
   // values whether or not a controller exists. The gaming mouse policy, mouse capabilities and
   // LEDs work the same way.
   Store(kTypematic);
   QELRemoteMgr_SetTypematicInfo(delayUS, periodUS);
}

void
QELConsoleMgr_SetGamingMousePolicy(uint32 policy)
{
   // Valid policies are 0 to 4 inclusive.
   ASSERT(policy <= 4);
   gConsole.gamingMousePolicy = policy;
   Store(kGamingMousePolicy);
   QELGamingMouse_SetPolicy(policy);
}

// Besides direct calls, this runs as the capabilities listener that QELConsoleMgr_PowerOn installs
// on the gaming mouse.
void
QELConsoleMgr_SetMouseCaps(Bool absolute, Bool relative, Bool forcedRelative, uint16 value)
{
   gConsole.capAbsolute = absolute;
   gConsole.capRelative = relative;
   gConsole.capForcedRelative = forcedRelative;
   gConsole.capValue = value;
   Store(kMouseCaps);
   QELRemoteMgr_SetMouseCaps(absolute, relative, forcedRelative, value);
}

Bool
QELConsoleMgr_GetMouseCaps(Bool *absolute, Bool *relative, Bool *forcedRelative, uint16 *value)
{
   *absolute = gConsole.capAbsolute;
   *relative = gConsole.capRelative;
   *forcedRelative = gConsole.capForcedRelative;
   *value = gConsole.capValue;
   // The outputs are written in either case and are zero before the first set, so this result is
   // what tells "never set" from "all off". None of the four pointers may be NULL.
   return gConsole.set[kMouseCaps];
}

void
QELConsoleMgr_SetFurtherSetting(uint32 value)
{
   ASSERT(QEL_IsLocked());
   gConsole.further = value;
   gConsole.set[kFurther] = 1;
   /* This setting has no local form and no forward here. */
   VERIFY(FALSE);
}

void
QELConsoleMgr_SetInputMappings(const uint8 *records, uint32 count)
{
   // The limit is inclusive: 300 records pass, 301 do not. The records themselves are not copied
   // into gConsole.
   VERIFY(count <= QEL_CONSOLE_MAX_MAPPINGS);
   if (Store(kInputMappings)) {
      QELKeyBindingMgr_SetMappings(records, count);
   }
}

void
QELConsoleMgr_SetPreference3(Bool value)
{
   gConsole.preference3 = value;
   if (Store(kPreference3)) {
      QEL_SetCorePreference(3, value);
   }
}

uint16
QELConsoleMgr_PackEatKeys(const Bool flags[8])
{
   // Entry i is the index i with its three bits reversed. For example, flags[1] (001) lands in bit
   // 4 (100) and flags[3] (011) in bit 6 (110), so those two alone give 0x50. All eight flags give
   // 0xFF.
   static const uint8 kBits[8] = { 0, 4, 2, 6, 1, 5, 3, 7 };
   uint16 mask = 0;
   for (uint32 i = 0; i < 8; i++) {
      if (flags[i]) {
         mask |= (uint16)(1u << kBits[i]);
      }
   }
   return mask;
}

void
QELConsoleMgr_SetEatKeys(const Bool flags[8])
{
   // The flags are kept unpacked and packed just for the key delayer. The size comes from the
   // destination because the flags parameter is really a pointer; it must point to eight entries.
   memcpy(gConsole.eatKeys, flags, sizeof gConsole.eatKeys);
   if (Store(kEatKeys)) {
      QELKeyDelayer_SetMouseFilterEatKeys(QELConsoleMgr_PackEatKeys(flags));
   }
}

void
QELConsoleMgr_SetPreference7(Bool value)
{
   gConsole.preference7 = value;
   if (Store(kPreference7)) {
      QEL_SetCorePreference(7, value);
   }
}

void
QELConsoleMgr_SetLEDs(uint32 leds)
{
   gConsole.leds = leds;
   Store(kLEDs);
   // The host keyboard is touched just while a window exists and input is grabbed. The stored
   // value and the remote manager are updated regardless.
   if (SWBQuery_GetNumWindows() > 0 && QELGrab_IsGrabbed()) {
      QELKeyboard_SetLEDs(leds);
   }
   QELRemoteMgr_SetLEDs(leds);
   ASSERT(QEL_GetControlMgrCheck());
   VERIFY(!QELControlMgr_IsDnDInProgress());
}

void
QELConsoleMgr_SetAllowButtonDownMotionUngrab(Bool allowed)
{
   gConsole.buttonDownUngrab = allowed;
   if (Store(kButtonDownUngrab)) {
      QELCursorPosition_SetAllowButtonDownMotionUngrab(allowed);
   }
}

void
QELConsoleMgr_SetEventTapUIPID(uint32 pid)
{
#ifdef QEL_DEBUG
   UNUSED_PARAM(pid);
   // Builds with QEL_DEBUG reject this call outright and store nothing.
   ASSERT(FALSE);
#else
   gConsole.eventTapPID = pid;
   if (Store(kEventTapPID)) {
      QEL_SetEventTapUIPID(pid);
   }
#endif
}

void
QELConsoleMgr_SetCursorGrabAllowed(Bool allowed)
{
   gConsole.cursorGrab = allowed;
   if (Store(kCursorGrab)) {
      QELHostCursor_SetGrabAllowed(allowed);
   }
}

void
QELConsoleMgr_SetX11Display(const char *display)
{
   ASSERT(QEL_IsLocked());
   // The old copy is freed before the new one is made, so display must not point at the stored
   // string.
   free(gConsole.x11Display);
   gConsole.x11Display = UtilSafeStrdup1(display);
   gConsole.set[kX11Display] = 1;
   if (gConsole.controller != NULL) {
      /* Handing the display over needs the controller's channel. */
      NOT_IMPLEMENTED();
   }
   gConsole.pending[kX11Display] = 1;
}

void
QELConsoleMgr_SetX11Auth(const uint8 *data, uint32 size)
{
   ASSERT(QEL_IsLocked());
   VERIFY(size <= QEL_CONSOLE_X11_AUTH_MAX);
   free(gConsole.x11Auth);
   // A size of 0 still allocates one byte, because malloc(0) may return NULL. The data is raw
   // bytes without a terminator, so x11AuthSize is needed to read it.
   gConsole.x11Auth = (uint8 *)UtilSafeMalloc(size > 0 ? size : 1);
   memcpy(gConsole.x11Auth, data, size);
   gConsole.x11AuthSize = size;
   gConsole.set[kX11Auth] = 1;
   if (gConsole.controller != NULL) {
      NOT_IMPLEMENTED();
   }
   gConsole.pending[kX11Auth] = 1;
}
