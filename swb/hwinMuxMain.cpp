/*
 * The presentation-backend multiplexer: this system never starts a
 * presentation backend.
 */
#include "swb/hwinMuxMain.h"

void HWinMux_Init(void) {}
void HWinMux_Exit(void) {}
void HWinMux_PowerOn(void) {}
void HWinMux_PowerOff(void) {}
void HWinMux_Poll(void) {}
