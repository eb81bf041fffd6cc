/*
 * Input pipeline life cycle of the sandbox: no devices are attached.
 */
#include "input/qelInput.h"

void QELInput_PowerOn(void) {}
void QELInput_PowerOff(void) {}
void QELHostKey_PowerOn(void) {}
void QELHostKey_PowerOff(void) {}
void QELBackdoorPtr_PowerOn(void) {}
void QELBackdoorPtr_PowerOff(void) {}
Bool QELMouse_PowerOn(void) { return TRUE; }
void QELMouse_PowerOff(void) {}
Bool QELKeyboard_PowerOn(void) { return TRUE; }
void QELKeyboard_PowerOff(void) {}

void QEL_Release(Bool start) { (void)start; }
void QEL_Ungrab(Bool hard) { (void)hard; }
