/*
 * Screens and windows of the sandbox: no screen is ever defined.
 */
#include "swb/swbMain.h"

void SWBMain_Init(void) {}
void SWBMain_Exit(void) {}
void SWBMain_PowerOn(void) {}
void SWBMain_PowerOff(void) {}
void SWBWinComp_PowerOn(void) {}
void SWBWinComp_PowerOff(void) {}
void SWBScreenComp_PowerOn(void) {}
void SWBScreenComp_PowerOff(void) {}
void SWBCursor_PowerOn(void) {}
void SWBCursor_PowerOff(void) {}
void SWBScreen_DestroyAll(void) {}
void SWBWindow_Poll(uint32 seconds) { (void)seconds; }
