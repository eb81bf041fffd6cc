#include "backends/winBSOD/winBSOD.h"

void WinBSOD_PowerOn(void) {}
void WinBSOD_PowerOff(void) {}
