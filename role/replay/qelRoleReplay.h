/*
 * The replay role's hooks: how the core, the thread manager, the device
 * model and the render-ops layer reach the replay without knowing it.
 * Loop steps and action hooks run on the svga thread with glLock held;
 * power-on and power-off on the qel thread; the late power-on on the main
 * thread.
 */
#pragma once

#include "base/vm_basic_types.h"

/* Role-common power-on and the svga loop's steps; FALSE on failure. */
Bool QELRoleReplay_PowerOn(void);
/* Closes the host channel, then the role-common power-off. */
void QELRoleReplay_PowerOff(void);
/* Logs the host processor's features (skipped after an exit request). */
void QELRoleReplay_LatePowerOn(void);

void QELRoleReplay_CheckCaches(void);
void QELRoleReplay_DrainFencesAction(void);
void QELRoleReplay_SharedSurfaceReady(void);
/* Posts the drain-fences action unless the renderer notifies fence
 * completion by itself (render-ops capability 6). */
void QELRoleReplay_RequestFenceDrain(void);
/* Device reset: flushes and waits until every fence queue is empty. */
void QELRoleReplay_DrainFences(void);
/* The device model needs the result of queryId now (dxContextId unused). */
void QELRoleReplay_FlushQueryFences(uint32 dxContextId, uint32 queryId);
/* This role has no remote display: *flag = FALSE. */
void QELRoleReplay_ResetRemoteFlag(Bool *flag);
/* Around a renderer or presentation-backend switch (glLock held). */
void QELRoleReplay_BeginBackendSwitch(void);
void QELRoleReplay_EndBackendSwitch(void);

struct QSVGASurface;
/* The device model is about to drop a surface's render-side surface. */
void QELRoleReplay_SaveSurfaceContents(QSVGASurface *surface);
/* The device model is about to issue a draw or dispatch: the command's marker. */
void QELRoleReplay_MarkCommand(void);

struct QSVGA3dHooks;
/*
 * The three above as the device model's hooks (role/svga/qsvga3d.h), which
 * the replay installs at its setup.
 */
extern const QSVGA3dHooks QELRoleReplay_DeviceModelHooks;

/* The svga loop's has-work test: FIFO A holds a record header. */
Bool QELRoleReplay_HasWork(void);
