/*
 * The input pipeline's life cycle: input, host key, absolute pointer,
 * mouse and keyboard. The sandbox has no input devices attached.
 */
#pragma once

#include "base/vm_basic_types.h"

void QELInput_PowerOn(void);
void QELInput_PowerOff(void);
void QELHostKey_PowerOn(void);
void QELHostKey_PowerOff(void);
void QELBackdoorPtr_PowerOn(void);
void QELBackdoorPtr_PowerOff(void);
Bool QELMouse_PowerOn(void);
void QELMouse_PowerOff(void);
Bool QELKeyboard_PowerOn(void);
void QELKeyboard_PowerOff(void);

/* With TRUE starts a release of the input devices. */
void QEL_Release(Bool start);
void QEL_Ungrab(Bool hard);
