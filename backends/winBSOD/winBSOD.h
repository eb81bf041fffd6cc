/*
 * Capture of a guest blue-screen text.
 */
#pragma once

void WinBSOD_PowerOn(void);
void WinBSOD_PowerOff(void);
