/*
 * The hard-ungrab filter stage. Nothing feeds it here.
 */
#include "input/qelInputStages.h"

// Keeps the stage's flags; power-on and power-off both clear "armed" and "swallowing", so nothing
// carries over from one power cycle to the next.
static struct {
   uint8 powered;
   uint8 armed;
   uint8 swallowing;
} qelHardUngrab;

void
QELHardUngrabFilter_PowerOn(void)
{
   qelHardUngrab.powered = 1;
   qelHardUngrab.armed = 0;
   qelHardUngrab.swallowing = 0;
}

void
QELHardUngrabFilter_PowerOff(void)
{
   qelHardUngrab.powered = 0;
   qelHardUngrab.armed = 0;
   qelHardUngrab.swallowing = 0;
}

Bool
QELHardUngrabFilter_IsPoweredOn(void)
{
   return qelHardUngrab.powered != 0;
}
