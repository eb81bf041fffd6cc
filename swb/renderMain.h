/*
 * Renderer selection and backend switches.
 *
 * Every start or stop of a renderer runs inside one backend switch; while
 * a switch is in progress the render-ops layer hands out no table.
 */
#pragma once

#include "base/vm_basic_types.h"

void RenderMain_BeginBackendSwitch(void);
void RenderMain_EndBackendSwitch(void);
Bool RenderMain_IsBackendSwitching(void);
