/*
 * Screens and windows: the module, the window and screen compositors and
 * the cursor. In the sandbox no guest screen is ever defined.
 */
#pragma once

#include "base/vm_basic_types.h"

void SWBMain_Init(void);
void SWBMain_Exit(void);
void SWBMain_PowerOn(void);
void SWBMain_PowerOff(void);
void SWBWinComp_PowerOn(void);
void SWBWinComp_PowerOff(void);
void SWBScreenComp_PowerOn(void);
void SWBScreenComp_PowerOff(void);
void SWBCursor_PowerOn(void);
void SWBCursor_PowerOff(void);
void SWBScreen_DestroyAll(void);
void SWBWindow_Poll(uint32 seconds);
