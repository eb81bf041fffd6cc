/*
 * Keyboard mappings: a HID key usage to the scan code of a PC keyboard
 * (set 1; keys sent with the 0xE0 prefix carry 0x100).
 *
 * A usage is written as the input records carry it: the usage page in the
 * low 16 bits, the usage id in the high 16 bits.
 */
#pragma once

#include "base/vm_basic_types.h"

/* The scan code of a keyboard-page usage; 0 when the key has none. */
uint16 KeyboardMapping_HIDToVScan(uint32 usage);
