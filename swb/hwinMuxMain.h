/*
 * The presentation-backend multiplexer.
 */
#pragma once

void HWinMux_Init(void);
void HWinMux_Exit(void);
void HWinMux_PowerOn(void);
void HWinMux_PowerOff(void);
void HWinMux_Poll(void);
