/*
 * The replay role's hooks: how the core, the thread manager, the device
 * model and the render-ops layer reach the replay.
 */
#pragma once

#include "base/vm_basic_types.h"

Bool QELRoleReplay_PowerOn(void);
void QELRoleReplay_PowerOff(void);
void QELRoleReplay_LatePowerOn(void);
void QELRoleReplay_CheckCaches(void);
void QELRoleReplay_DrainFencesAction(void);
void QELRoleReplay_SharedSurfaceReady(void);
/* Quiesce and resume the replay around a renderer switch. */
void QELRoleReplay_BeginBackendSwitch(void);
void QELRoleReplay_EndBackendSwitch(void);
