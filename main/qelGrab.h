/*
 * The grab state of the console's input: whether keyboard and mouse input
 * is grabbed, the nesting of release requests, the ungrab and the idle
 * ungrab after the screen-saver timeout.
 *
 * Input is grabbed only through a user-interface backend, which the
 * sandbox does not have: the grabbed state is never entered, but releases,
 * the scheduled ungrab and their log lines run.
 */
#pragma once

#include "base/vm_basic_types.h"

void QELGrab_PowerOn(void);
void QELGrab_PowerOff(void);
Bool QELGrab_IsGrabbed(void);
/* The release nesting (for observers). */
int32 QELGrab_GetReleaseNesting(void);
/* Starts (TRUE) or ends one release of the input devices; any thread. */
void QEL_Release(Bool start);
/* Ungrabs now; qelLock held. */
void QEL_Ungrab(Bool hard);
void QELGrab_DoUngrab(Bool hard, Bool warpCursor);
void QELGrab_ReleaseUngrabCB(void *data);
/* Client 1 of the 1 Hz poll, on the qel thread. */
void QELGrab_CheckScreenSaverTimeout(void);
