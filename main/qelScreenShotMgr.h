/*
 * The screenshot manager: frame watcher 1. No screenshot is ever requested
 * in the sandbox.
 */
#pragma once

void QELScreenShotMgr_PowerOn(void);
void QELScreenShotMgr_PowerOff(void);
void QELScreenShotMgr_EndFrame(void);
