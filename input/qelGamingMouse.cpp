/*
 * The mouse-mode policy stage: the mouse mode (absolute or relative,
 * constrained or not) from a configured policy, the console's pointing
 * capabilities and a small state machine driven by the guest cursor's
 * visibility. The record is guarded by "qelInputLock".
 *
 * States: 2 initial, 3 cursor visible, 4 hidden (timer running), 5 hidden
 * for more than half a second.
 */
#include "input/qelInputStages.h"

#include "base/log.h"
#include "base/mxUser.h"
#include "base/poll.h"
#include "base/util.h"
#include "input/qelInputDevices.h"
#include "main/qel.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"
#include "public/qelConfig.h"
#include "public/qelStatsInfo.h"
#include "swb/swbMain.h"

#include <atomic>
#include <cstring>

// Works out the mouse mode in two steps. The guest cursor, policy changes and a one-shot timer run
// the state machine, which refreshes the capabilities, computes the resulting mode and, if it
// differs from the one in force, schedules ModeSwitch as a poll client. ModeSwitch computes the
// mode again, stores it and passes changes on to the capability listener, the mouse device and the
// cursor position. The getters for absolute and constrained return what ModeSwitch last stored, so
// they can trail the state until it has run.
QELSTAT_DEFINE_TIMED(StQELGamingMousePowerOn, "QELGamingMouse_PowerOn");
QELSTAT_DEFINE_TIMED(StQELGamingMousePowerOff, "QELGamingMouse_PowerOff");
QELSTAT_DEFINE_TIMED(StQELGamingMouseSetPolicy, "QELGamingMouse_SetPolicy");
QELSTAT_DEFINE_COUNTER(StQELGamingMouseCursorChanged, "QELGamingMouse_CursorChanged");
QELSTAT_DEFINE_COUNTER(StQELGamingMouseIsAbsolute, "QELGamingMouse_IsAbsolute");

#define QEL_GAMING_MOUSE_POLICY_DYNAMIC 0
#define QEL_GAMING_MOUSE_POLICY_GAMING 1
#define QEL_GAMING_MOUSE_POLICY_ABSOLUTE 2
#define QEL_GAMING_MOUSE_POLICY_ABSGAMING 3
#define QEL_GAMING_MOUSE_POLICY_RELATIVE 4
#define QEL_GAMING_MOUSE_POLICY_NONE 6
#define QEL_SCREEN_ID_NONE 0xFFFFFFFFu

namespace {

enum {
   kStateInitial = 2,
   kStateVisible = 3,
   kStateHidden = 4,
   kStateHiddenLong = 5,
};

constexpr uint64 kHiddenLongUS = 500000;

typedef struct QELGamingMouseState {
   uint8 powered;
   uint8 timerPending;
   uint8 cursorVisible;
   uint32 cursorScreen;
   uint64 hiddenSinceUS;
   uint32 state;
   uint8 policy;
   // Unless it is NONE, this overrides what SetPolicy is given for the whole power cycle.
   uint8 configuredPolicy;
   uint8 absolute;
   uint8 constrained;
   uint8 capAbsolute;
   uint8 capRelative;
   uint8 capForcedRelative;
   QELPollClient modeSwitchClient;
   uint8 reportedAbsolute;
   uint8 reportedRelative;
   uint8 reportedForcedRelative;
   // Set when the reported values change and cleared only once ModeSwitch has copied them, so a
   // change that could not be scheduled is tried again on the next run.
   uint8 capsChanged;
} QELGamingMouseState;

QELGamingMouseState qelGamingMouse;
/* Handed over by the role and the console manager; kept across the stage's power cycles. */
QELGamingMouseConsoleCaps gConsoleCaps;
std::atomic<QELGamingMouseCapsListener> gCapsListener;

// The index of a name is its policy number, so the order must follow the defines above:
// "absgaming" is 3.
const char *const kPolicyNames[] = { "dynamic", "gaming", "absolute", "absgaming", "relative" };

void RunStateMachine(void);

void
EnterState(uint32 state)
{
   Log("QELGamingMouse: Entering state %d\n", (int)state);
   qelGamingMouse.state = state;
}

void
HiddenTimer(void *data)
{
   UNUSED_PARAM(data);
   QEL_Lock();
   MXUser_AcquireExclLock(QELLocks_GetExclLock(QELLOCK_INPUT));
   qelGamingMouse.timerPending = 0;
   // A callback that waited for the locks while the stage was powered off finds 0 here and leaves
   // the state alone.
   if (qelGamingMouse.powered) {
      RunStateMachine();
   }
   MXUser_ReleaseExclLock(QELLocks_GetExclLock(QELLOCK_INPUT));
   QEL_Unlock();
}

void
EnterHidden(void)
{
   EnterState(kStateHidden);
   QEL_GetTimeUS(&qelGamingMouse.hiddenSinceUS);
   // A cursor shown and hidden again may still have its earlier timer running. Replacing it keeps
   // one timer at most, counting from the latest hiding.
   if (qelGamingMouse.timerPending) {
      QELPoll_CallbackRemove(0, HiddenTimer, NULL, POLL_REALTIME);
   }
   qelGamingMouse.timerPending = 1;
   // One microsecond over the limit, because RunStateMachine asks for strictly more: 500000
   // elapsed would leave state 4 with no timer to end it, 500001 moves on to 5.
   QELPoll_Callback(0, HiddenTimer, NULL, POLL_REALTIME, (int64)kHiddenLongUS + 1);
}

/* The mode the policy gives: absolute and constrained. */
void
ComputeMode(uint8 *absolute, uint8 *constrained)
{
   const QELGamingMouseState &g = qelGamingMouse;
   switch (g.policy) {
   case QEL_GAMING_MOUSE_POLICY_GAMING:
   case QEL_GAMING_MOUSE_POLICY_ABSGAMING:
      *constrained = 1;
      break;
   // Dynamic constrains the pointer only in state 5, so hiding the cursor for a moment does not
   // switch the mode.
   case QEL_GAMING_MOUSE_POLICY_DYNAMIC:
      *constrained = g.state == kStateHiddenLong;
      break;
   default:
      *constrained = 0;
      break;
   }
   Bool relativePolicy = g.policy == QEL_GAMING_MOUSE_POLICY_GAMING ||
                         g.policy == QEL_GAMING_MOUSE_POLICY_RELATIVE;
   // A relative policy falls back by capability: with relative 0 and absolute 1 the result is
   // absolute, with relative 1 it is relative. Forced relative, where the configuration allows it,
   // wins even if relative is 0.
   if (QELConfig_Get()->gamingMouseAllowForcedRel && relativePolicy && g.capForcedRelative) {
      *absolute = 0;
   } else if (relativePolicy) {
      *absolute = g.capRelative ? 0 : g.capAbsolute;
   } else {
      *absolute = g.capAbsolute;
   }
}

void
ModeSwitch(void)
{
   // Takes both locks itself, which is why RunStateMachine schedules it instead of calling it: the
   // input lock is already held there.
   QEL_Lock();
   MXUser_AcquireExclLock(QELLocks_GetExclLock(QELLOCK_INPUT));
   QELGamingMouseState &g = qelGamingMouse;
   uint8 absolute, constrained;
   // The mode is computed afresh, so several changes before this runs end in one switch to the
   // latest, or in none if they cancel out.
   ComputeMode(&absolute, &constrained);
   Bool modeChanged = absolute != g.absolute || constrained != g.constrained;
   g.absolute = absolute;
   g.constrained = constrained;
   Bool capsChanged = g.capsChanged;
   // Copied under the input lock, because the listener is called after its release, with only the
   // QEL lock still held.
   uint8 caps[3] = { g.reportedAbsolute, g.reportedRelative, g.reportedForcedRelative };
   g.capsChanged = 0;
   MXUser_ReleaseExclLock(QELLocks_GetExclLock(QELLOCK_INPUT));
   QELGamingMouseCapsListener listener = gCapsListener.load();
   if (capsChanged && listener != NULL) {
      listener(caps[0], caps[1], caps[2], 0);
   }
   if (modeChanged) {
      Log("QELGamingMouse: switching mouse mode: %s %s\n", absolute ? "absolute" : "relative",
          constrained ? "constrained" : "unconstrained");
      if (SWBQuery_GetNumWindows() > 0) {
         QELMouse_SetMode(absolute);
      }
      QELCursorPosition_Reevaluate();
   }
   QEL_Unlock();
}

void
UpdateCaps(void)
{
   QELGamingMouseState &g = qelGamingMouse;
   // Absolute needs both the console and the configuration: console values 1, 1, 0 with
   // allowAbsMouse off give 0, 1, 0.
   g.capAbsolute = gConsoleCaps.absolute && QELConfig_Get()->allowAbsMouse;
   g.capRelative = gConsoleCaps.relative;
   g.capForcedRelative = gConsoleCaps.forcedRelative;
   // Power-on zeroes the reported values, so the first run after it counts any capability present
   // as a change.
   if (g.capAbsolute != g.reportedAbsolute || g.capRelative != g.reportedRelative ||
       g.capForcedRelative != g.reportedForcedRelative) {
      Log("QELGamingMouse: updated console caps: %s %s %s\n", g.capAbsolute ? "absolute" : "",
          g.capRelative ? "relative" : "", g.capForcedRelative ? "forcedRelative" : "");
      g.reportedAbsolute = g.capAbsolute;
      g.reportedRelative = g.capRelative;
      g.reportedForcedRelative = g.capForcedRelative;
      g.capsChanged = 1;
   }
}

void
RunStateMachine(void)
{
   QELGamingMouseState &g = qelGamingMouse;
   switch (g.state) {
   case kStateInitial:
      // A cursor not yet seen stays in this state however long it is hidden: no timer starts and
      // the dynamic policy remains unconstrained.
      if (g.cursorVisible) {
         EnterState(kStateVisible);
      }
      break;
   case kStateVisible:
      if (!g.cursorVisible) {
         EnterHidden();
      }
      break;
   case kStateHidden: {
      uint64 now;
      QEL_GetTimeUS(&now);
      // Visibility is tested before time, so a cursor shown again goes to state 3 even after the
      // half second.
      if (g.cursorVisible) {
         EnterState(kStateVisible);
      } else if (now - g.hiddenSinceUS > kHiddenLongUS) {
         EnterState(kStateHiddenLong);
      }
      break;
   }
   case kStateHiddenLong:
      if (g.cursorVisible) {
         EnterState(kStateVisible);
      }
      break;
   default:
      NOT_REACHED();
   }
   UpdateCaps();
   uint8 absolute, constrained;
   ComputeMode(&absolute, &constrained);
   if ((absolute != g.absolute || constrained != g.constrained || g.capsChanged) &&
       QEL_IsPoweredOn()) {
      // The caller that turns pending from 0 to 1 schedules the client; others rely on the run
      // already queued. If scheduling fails the flag must return to 0, or no later change could be
      // scheduled.
      if (__atomic_exchange_n(&g.modeSwitchClient.pending, 1, __ATOMIC_ACQ_REL) == 0 &&
          !QELPoll_ScheduleClient(&g.modeSwitchClient, ModeSwitch, 0)) {
         __atomic_store_n(&g.modeSwitchClient.pending, 0, __ATOMIC_RELEASE);
      }
   }
}

} // namespace

uint8
QELGamingMouse_ParsePolicy(const char *text)
{
   // Absent text gives NONE silently, an unknown name gives NONE with a warning. Case matters.
   if (text == NULL) {
      return QEL_GAMING_MOUSE_POLICY_NONE;
   }
   for (uint8 i = 0; i < ARRAYSIZE(kPolicyNames); i++) {
      if (strcmp(text, kPolicyNames[i]) == 0) {
         return i;
      }
   }
   Warning("QELGamingMouse: Invalid policy specified in config file.\n");
   return QEL_GAMING_MOUSE_POLICY_NONE;
}

void
QELGamingMouse_PowerOn(void)
{
   QELSTAT_TIME_SCOPE(StQELGamingMousePowerOn);
   memset(&qelGamingMouse, 0, sizeof qelGamingMouse);
   qelGamingMouse.cursorScreen = QEL_SCREEN_ID_NONE;
   qelGamingMouse.configuredPolicy = QELGamingMouse_ParsePolicy(QELConfig_Get()->gamingMousePolicy);
   // Without a configured policy the stage works as absolute until SetPolicy is called.
   qelGamingMouse.policy = qelGamingMouse.configuredPolicy == QEL_GAMING_MOUSE_POLICY_NONE
                              ? QEL_GAMING_MOUSE_POLICY_ABSOLUTE
                              : qelGamingMouse.configuredPolicy;
   QELPoll_RegisterClient(&qelGamingMouse.modeSwitchClient, ModeSwitch);
   qelGamingMouse.state = kStateInitial;
   qelGamingMouse.powered = 1;
}

void
QELGamingMouse_SetConsoleCaps(const QELGamingMouseConsoleCaps *caps)
{
   ASSERT(caps != NULL);
   // Only stores the values, reduced to 0 or 1; they take effect at the next run of the state
   // machine.
   gConsoleCaps.absolute = caps->absolute != 0;
   gConsoleCaps.relative = caps->relative != 0;
   gConsoleCaps.forcedRelative = caps->forcedRelative != 0;
}

void
QELGamingMouse_SetCapsListener(QELGamingMouseCapsListener listener)
{
   gCapsListener.store(listener);
}

void
QELGamingMouse_PowerOff(void)
{
   QELSTAT_TIME_SCOPE(StQELGamingMousePowerOff);
   // The timer has to go now: the next power-on zeroes timerPending, and a leftover timer would no
   // longer be known.
   if (qelGamingMouse.timerPending) {
      QELPoll_CallbackRemove(0, HiddenTimer, NULL, POLL_REALTIME);
      qelGamingMouse.timerPending = 0;
   }
   qelGamingMouse.powered = 0;
}

Bool
QELGamingMouse_IsPoweredOn(void)
{
   return qelGamingMouse.powered != 0;
}

uint8
QELGamingMouse_GetConfiguredPolicy(void)
{
   return qelGamingMouse.configuredPolicy;
}

uint8
QELGamingMouse_GetPolicy(void)
{
   return qelGamingMouse.policy;
}

uint32
QELGamingMouse_GetState(void)
{
   return qelGamingMouse.state;
}

void
QELGamingMouse_CursorChanged(void)
{
   QELSTAT_INC(StQELGamingMouseCursorChanged);
   // The caller must hold the input lock as well; unlike SetPolicy, this does not take it.
   ASSERT(QEL_IsLocked());
   QELGamingMouseState &g = qelGamingMouse;
   g.cursorVisible = SWBCursor_GetVisibleState() != 0;
   g.cursorScreen = QEL_SCREEN_ID_NONE;
   VMPoint p;
   if (g.cursorVisible && QELCursorPosition_GetPosition(&p)) {
      SWBScreenDesc screen;
      if (SWBQuery_FindScreenAtPoint(p, TRUE, NULL, &screen)) {
         g.cursorScreen = screen.id;
      }
   }
   RunStateMachine();
}

void
QELGamingMouse_SetPolicy(uint32 policy)
{
   QELSTAT_TIME_SCOPE(StQELGamingMouseSetPolicy);
   ASSERT(QEL_IsLocked());
   ASSERT(policy <= QEL_GAMING_MOUSE_POLICY_RELATIVE);
   MXUser_AcquireExclLock(QELLocks_GetExclLock(QELLOCK_INPUT));
   // A configured policy wins: configured 4 stays 4 when 1 is passed. With NONE configured, 1 is
   // taken.
   qelGamingMouse.policy = qelGamingMouse.configuredPolicy != QEL_GAMING_MOUSE_POLICY_NONE
                              ? qelGamingMouse.configuredPolicy
                              : (uint8)policy;
   RunStateMachine();
   MXUser_ReleaseExclLock(QELLocks_GetExclLock(QELLOCK_INPUT));
}

Bool
QELGamingMouse_IsAbsolute(void)
{
   QELSTAT_INC(StQELGamingMouseIsAbsolute);
   return qelGamingMouse.absolute;
}

Bool
QELGamingMouse_IsConstrained(void)
{
   return qelGamingMouse.constrained;
}

Bool
QELGamingMouse_IsTimerPending(void)
{
   return qelGamingMouse.timerPending;
}
