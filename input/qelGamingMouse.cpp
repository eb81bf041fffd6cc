/*
 * The mouse-mode policy stage: the policy from the configuration, its
 * state machine's start state and its mode-switch poll client.
 */
#include "input/qelInputStages.h"

#include "base/log.h"
#include "base/util.h"
#include "main/qelPoll.h"
#include "public/qelConfig.h"

#include <cstring>

#define QEL_GAMING_MOUSE_POLICY_ABSOLUTE 2
#define QEL_GAMING_MOUSE_POLICY_NONE     6
#define QEL_GAMING_MOUSE_STATE_INITIAL   2
#define QEL_SCREEN_ID_NONE 0xFFFFFFFFu

typedef struct QELGamingMouseState {
   uint8 powered;
   uint8 timerPending;
   uint8 cursorVisible;
   uint32 cursorScreen;
   uint64 hiddenSinceUS;
   uint32 state;
   uint8 policy;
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
   uint8 capsChanged;
} QELGamingMouseState;

static QELGamingMouseState qelGamingMouse;

static const char *const kPolicyNames[] = {"dynamic", "gaming", "absolute", "absgaming",
                                           "relative"};

/* The mode switch is scheduled by the guest cursor's changes; none reach it here. */
static void
QELGamingMouseModeSwitch(void)
{
   NOT_IMPLEMENTED();
}

uint8
QELGamingMouse_ParsePolicy(const char *text)
{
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
   memset(&qelGamingMouse, 0, sizeof qelGamingMouse);
   qelGamingMouse.cursorScreen = QEL_SCREEN_ID_NONE;
   qelGamingMouse.configuredPolicy = QELGamingMouse_ParsePolicy(QELConfig_Get()->gamingMousePolicy);
   qelGamingMouse.policy = qelGamingMouse.configuredPolicy == QEL_GAMING_MOUSE_POLICY_NONE
                              ? QEL_GAMING_MOUSE_POLICY_ABSOLUTE
                              : qelGamingMouse.configuredPolicy;
   QELPoll_RegisterClient(&qelGamingMouse.modeSwitchClient, QELGamingMouseModeSwitch);
   qelGamingMouse.state = QEL_GAMING_MOUSE_STATE_INITIAL;
   qelGamingMouse.powered = 1;
}

void
QELGamingMouse_PowerOff(void)
{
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
