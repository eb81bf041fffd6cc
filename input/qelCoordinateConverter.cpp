/*
 * The coordinate-converter stage. Nothing feeds it here.
 */
#include "input/qelInputStages.h"

// Holds nothing but a power flag, set by power-on, cleared by power-off and read by the query,
// without a lock.
static struct {
   uint8 powered;
} qelCoordinateConverter;

void QELCoordinateConverter_PowerOn(void) { qelCoordinateConverter.powered = 1; }
void QELCoordinateConverter_PowerOff(void) { qelCoordinateConverter.powered = 0; }
Bool QELCoordinateConverter_IsPoweredOn(void) { return qelCoordinateConverter.powered != 0; }
