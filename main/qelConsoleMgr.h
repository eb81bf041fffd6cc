/*
 * The console manager: the console settings a user interface would
 * receive (LEDs, pointer capabilities, preferences, input mappings),
 * forwarded to a user-interface controller, or applied locally when no
 * controller exists. No controller is ever connected in the sandbox.
 *
 * Every setter and power function runs with qelLock held.
 */
#pragma once

#include "base/vm_basic_types.h"

#define QEL_CONSOLE_MAX_MAPPINGS 300
#define QEL_CONSOLE_MAPPING_SIZE 27
#define QEL_CONSOLE_X11_AUTH_MAX 2047

void QELConsoleMgr_PowerOn(void);
void QELConsoleMgr_PowerOff(void);
Bool QELConsoleMgr_IsPoweredOn(void);
/* glLock, the host-events lock and qelLock held. */
void QELConsoleMgr_Stop(void);
void QELConsoleMgr_CursorMoved(void);
void QELConsoleMgr_CursorChanged(void);
void QELConsoleMgr_ResendState(void);

void QELConsoleMgr_SetTypematicInfo(uint32 delayUS, uint32 periodUS);
void QELConsoleMgr_SetGamingMousePolicy(uint32 policy);
void QELConsoleMgr_SetMouseCaps(Bool absolute, Bool relative, Bool forcedRelative, uint16 value);
void QELConsoleMgr_SetFurtherSetting(uint32 value);
void QELConsoleMgr_SetInputMappings(const uint8 *records, uint32 count);
void QELConsoleMgr_SetPreference3(Bool value);
void QELConsoleMgr_SetEatKeys(const Bool flags[8]);
void QELConsoleMgr_SetPreference7(Bool value);
void QELConsoleMgr_SetLEDs(uint32 leds);
void QELConsoleMgr_SetAllowButtonDownMotionUngrab(Bool allowed);
void QELConsoleMgr_SetEventTapUIPID(uint32 pid);
void QELConsoleMgr_SetCursorGrabAllowed(Bool allowed);
void QELConsoleMgr_SetX11Display(const char *display);
void QELConsoleMgr_SetX11Auth(const uint8 *data, uint32 size);

/* The stored mouse capabilities (for observers); FALSE while never set. */
Bool QELConsoleMgr_GetMouseCaps(Bool *absolute, Bool *relative, Bool *forcedRelative,
                                uint16 *value);
/* The eat-keys mask as packed for the key delayer. */
uint16 QELConsoleMgr_PackEatKeys(const Bool flags[8]);
