/*
 * The input stages that the pipeline powers on, under "qelInputLock", in
 * this order (and off in the reverse order): cursor position, mouse-mode
 * policy, quote, hard-ungrab filter, remapper, key-delayer keyboard
 * filter, one-to-one mapper, key-delayer mouse filter, host cursor,
 * coordinate converter, key delayer. Each stage keeps its state in one
 * static record with a powered flag.
 */
#pragma once

#include "base/rect.h"
#include "base/vm_basic_types.h"

void QELCursorPosition_PowerOn(void);
void QELCursorPosition_PowerOff(void);
Bool QELCursorPosition_IsPoweredOn(void);
/* Forgets the window the local pointer lies in. */
void QELCursorPosition_ForgetLocalWindow(void);
/* Stores the absolute pointer's position; counted, it registers an update of that source. */
void QELCursorPosition_SetBackdoorPosition(int32 x, int32 y, Bool counted);

/* Position types. */
#define QEL_CURSOR_POSITION_LOCAL 0
#define QEL_CURSOR_POSITION_REMOTE 1
#define QEL_CURSOR_POSITION_GRAPHIC 2
#define QEL_CURSOR_POSITION_BACKDOOR 3
#define QEL_CURSOR_POSITION_NONE 4

/* The chosen position type; "qelCursorPosLock" held. */
uint32 QELCursorPosition_GetType(void);
/* The following take "qelCursorPosLock" themselves. */
Bool QELCursorPosition_GetPosition(VMPoint *out);
Bool QELCursorPosition_GetScreenPosition(VMPoint *out, uint32 *screenId);
Bool QELCursorPosition_ToWindow(uint32 *windowId, VMPoint *out);
Bool QELCursorPosition_IsLocal(void);
/* qelLock held: schedules a push of a changed position to the cursor. */
void QELCursorPosition_Reevaluate(void);
/* The console manager's local setter. */
void QELCursorPosition_SetAllowButtonDownMotionUngrab(Bool allowed);

void QELGamingMouse_PowerOn(void);
void QELGamingMouse_PowerOff(void);
Bool QELGamingMouse_IsPoweredOn(void);
/* The configured policy: 0 dynamic, 1 gaming, 2 absolute, 3 absgaming, 4 relative, 6 none. */
uint8 QELGamingMouse_GetConfiguredPolicy(void);
/* The policy in use (the configured one, absolute when none is configured). */
uint8 QELGamingMouse_GetPolicy(void);
uint32 QELGamingMouse_GetState(void);
/* The policy number of a configuration string; 6 (with a warning) for an unknown one. */
uint8 QELGamingMouse_ParsePolicy(const char *text);
/* qelLock and "qelInputLock" held: the guest cursor changed. */
void QELGamingMouse_CursorChanged(void);
/*
 * How the console can point: the role hands its answers over at its
 * power-on (qelLock held); until then the console points with nothing.
 * The absolute mouse is used only when the configuration allows it.
 */
typedef struct QELGamingMouseConsoleCaps {
   uint8 absolute;
   uint8 relative;
   uint8 forcedRelative;
} QELGamingMouseConsoleCaps;
void QELGamingMouse_SetConsoleCaps(const QELGamingMouseConsoleCaps *caps);
/*
 * Who hears of the caps the policy reports to the console (absolute,
 * relative, forced relative and 0), with qelLock held and not the input
 * lock: the console manager installs itself at its power-on and clears the
 * listener (NULL) at its power-off.
 */
typedef void (*QELGamingMouseCapsListener)(Bool absolute, Bool relative, Bool forcedRelative,
                                           uint16 value);
void QELGamingMouse_SetCapsListener(QELGamingMouseCapsListener listener);
/* qelLock held; policy 0..4. */
void QELGamingMouse_SetPolicy(uint32 policy);
Bool QELGamingMouse_IsAbsolute(void);
Bool QELGamingMouse_IsConstrained(void);
/* The one-shot timer of state 4 is registered. */
Bool QELGamingMouse_IsTimerPending(void);

void QELQuote_PowerOn(void);
void QELQuote_PowerOff(void);
Bool QELQuote_IsPoweredOn(void);

void QELHardUngrabFilter_PowerOn(void);
void QELHardUngrabFilter_PowerOff(void);
Bool QELHardUngrabFilter_IsPoweredOn(void);

void QELRemapper_PowerOn(void);
void QELRemapper_PowerOff(void);
Bool QELRemapper_IsPoweredOn(void);
/* Removes every remapper entry of the owner (with its inner list); how many. */
uint32 QELRemapper_RemoveOwner(const void *owner);

/* The key delayer's two filters (keyboard and mouse) and the delayer itself. */
void QELKeyDelayer_KeyboardFilterPowerOn(void);
void QELKeyDelayer_KeyboardFilterPowerOff(void);
void QELKeyDelayer_MouseFilterPowerOn(void);
void QELKeyDelayer_MouseFilterPowerOff(void);
void QELKeyDelayer_PowerOn(void);
void QELKeyDelayer_PowerOff(void);
Bool QELKeyDelayer_IsPoweredOn(void);
Bool QELKeyDelayer_IsFilterPoweredOn(uint32 type);
/* Set by the console manager; the keyboard filter is never enabled here. */
void QELKeyDelayer_SetMouseFilterEnabled(Bool enabled);
/* The console's eat-keys mask; a non-zero mask enables the mouse filter. */
void QELKeyDelayer_SetMouseFilterEatKeys(uint16 mask);
uint16 QELKeyDelayer_GetMouseFilterEatKeys(void);

void QELOneToOneMapper_PowerOn(void);
void QELOneToOneMapper_PowerOff(void);
Bool QELOneToOneMapper_IsPoweredOn(void);

void QELHostCursor_PowerOn(void);
void QELHostCursor_PowerOff(void);
Bool QELHostCursor_IsPoweredOn(void);
/* qelLock and "qelInputLock" held. */
void QELHostCursor_CursorChanged(void);
void QELHostCursor_VisibilityChanged(void);
/* qelLock held; takes "qelInputLock". */
void QELHostCursor_SetGrabAllowed(Bool allowed);
void QELHostCursor_WindowEvent(uint32 windowId, uint32 flags);
/* The current mode: whether the compositor draws the cursor, and in which window. */
void QELHostCursor_GetMode(Bool *show, uint32 *window);

void QELCoordinateConverter_PowerOn(void);
void QELCoordinateConverter_PowerOff(void);
Bool QELCoordinateConverter_IsPoweredOn(void);
