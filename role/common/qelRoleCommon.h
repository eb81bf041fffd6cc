/*
 * qelRoleCommon.h --
 *
 *    The role-common layer: the pointing-device answers of this process's
 *    role, the remote input queue, the role's empty hooks, the user-message
 *    callbacks, the configuration-overlay callback and a few configuration
 *    answers.
 *
 *    This process runs the replay role (role kind 4); the VNC-client role
 *    (kind 2) does not exist in this program.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "role/common/qelRoleMainState.h"

#define QEL_ROLE_KIND_VNC_CLIENT 2
#define QEL_ROLE_KIND_REPLAY     4

/* Core Init: installs the user-message callbacks. TRUE. */
Bool QELRoleCommon_Init(void);
/* Core exit: nothing to do. */
void QELRoleCommon_Exit(void);

/* Replay role power-on, on the qel thread. TRUE. */
Bool QELRoleCommon_PowerOn(void);
/* Releases what power-on created. */
void QELRoleCommon_PowerOff(void);

/*
 * The role main's state record (zero until the role main fills it). In the
 * VNC-client role: NOT_IMPLEMENTED.
 */
QELRoleMainState *QELRoleCommon_GetState(void);

/* The absolute-mouse flag (set at power-on). */
Bool QELRoleCommon_HasAbsoluteMouse(void);
/*
 * With forced TRUE: whether relative motion is forced; otherwise the
 * relative-mouse flag.
 */
Bool QELRoleCommon_HasRelativeMouse(Bool forced);
/* "qel.enableRemoteQEL3d" is not 0 (so also when unset, -1). */
Bool QELRoleCommon_IsRemote3dEnabled(void);
/* FALSE: this role allows no unsafe features. */
Bool QELRoleCommon_AllowUnsafeFeatures(void);

/* Hooks of the worker threads and the frame step: nothing to do. */
void QELRoleCommon_ThreadHook(void);
void QELRoleCommon_FrameHook(void);

/* Around a renderer switch, glLock held. */
void QELRoleCommon_BeginBackendSwitch(void);
void QELRoleCommon_EndBackendSwitch(void);

/*
 * The input converter's key callback (usage as the input records carry it:
 * page low, id high). A usage without a scan code is dropped; a key has no
 * consumer in this role (NOT_IMPLEMENTED).
 */
void QELRoleCommon_KeyCallback(uint32 usage, Bool down);

/* The VNC-client 1 Hz poll: does not exist here (NOT_IMPLEMENTED). */
void QELRoleCommon_VNCClientPoll1Hz(uint32 seconds);

/*
 * Applies one entry of the configuration overlay as a user setting (a
 * dictionary iteration callback). A key that is empty, holds "=" or a
 * control character is refused with a warning.
 */
void QELRoleCommon_SetConfigEntry(const char *key, const char *value, void *clientData);

/* User-message callbacks: a posted message, a hint (answer 0). */
void QELRoleCommon_MsgWarning(const char *message);
int QELRoleCommon_MsgHint(const char *message);
