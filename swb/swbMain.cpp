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

void SWBScreenComp_BeginBackendSwitch(void) {}
void SWBScreenComp_EndBackendSwitch(void) {}
void SWBWinComp_BeginBackendSwitch(void) {}
void SWBWinComp_EndBackendSwitch(void) {}
void SWBCursor_BeginBackendSwitch(void) {}
void SWBCursor_EndBackendSwitch(void) {}

uint32 SWBQuery_GetNumWindows(void) { return 0; }
Bool SWBQuery_GetScreen(uint32 screenId, SWBScreenDesc *out) { (void)screenId; (void)out; return FALSE; }
const BitVector *SWBWindow_GetWindowIds(void) { return nullptr; }
SWBWindowRecord *SWBWindow_Lookup(uint32 windowId) { (void)windowId; return nullptr; }
