/*
 * The user-interface managers that the core starts and stops: control,
 * remote display, console, grab, frame, screenshots and key bindings.
 * In the sandbox no user interface is attached; each manager has its
 * life-cycle entry points and keeps no state beyond them.
 */
#pragma once

#include "base/vm_basic_types.h"

Bool QELControlMgr_Init(void);
void QELControlMgr_Exit(void);
void QELControlMgr_PowerOn(void);
void QELControlMgr_PowerOff(void);
void QELControlMgr_SharedSurfaceReady(void);
void QELControlMgr_BeginBackendSwitch(void);
void QELControlMgr_EndBackendSwitch(void);

Bool QELRemoteMgr_Init(void);
void QELRemoteMgr_Exit(void);
Bool QELRemoteMgr_PowerOn(void);
void QELRemoteMgr_PowerOff(void);
void QELRemoteMgr_Poll(void);

void QELConsoleMgr_PowerOn(void);
void QELConsoleMgr_PowerOff(void);
void QELConsoleMgr_Stop(void);

void QELGrab_PowerOn(void);
void QELGrab_PowerOff(void);
Bool QELGrab_IsGrabbed(void);
void QELGrab_CheckScreenSaverTimeout(void);

void QELFrame_PowerOn(void);
void QELFrame_PowerOff(void);
void QELFrame_EndFrameRateLimited(void);
/* Rate-limited end-of-frame requests so far (svga thread). */
uint64 QELFrame_RateLimitedFrameCount(void);
void QELFrame_EndFrameImmediately(void);

void QELScreenShotMgr_PowerOn(void);
void QELScreenShotMgr_PowerOff(void);

Bool QELKeyBindingMgr_PowerOn(void);
