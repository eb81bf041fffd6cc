/*
 * The selected renderer's caps record for tests that set the replay up
 * without renderer selection: RenderMain_GetSelectedRendererCaps answers
 * with the record kept here. Link selectedRendererCaps.cpp with the linker
 * option in SELECTED_CAPS_WRAP (the function's linker name):
 *   -Wl,--wrap=_Z34RenderMain_GetSelectedRendererCapsv
 */
#pragma once

#include "public/qelRenderOps.h"

/* What the test renderer reports at power-on: a full DX renderer. */
QELRenderOpsCaps FakeSelectedCaps_Full(void);
/* The record answered from now on (until Reset). */
void FakeSelectedCaps_Set(const QELRenderOpsCaps &caps);
/* Back to FakeSelectedCaps_Full. */
void FakeSelectedCaps_Reset(void);
