/*
 * Renderer selection, the renderer's life cycle and backend switches.
 *
 * Every start or stop of a renderer runs inside one backend switch; while
 * a switch is in progress the render-ops layer hands out no table.
 */
#pragma once

#include "base/vm_basic_types.h"

Bool RenderMain_PowerOn(void);
void RenderMain_PowerOff(void);
void RenderMain_Poll1Hz(uint32 seconds);
void RenderMain_LostRendererAction(void);
void RenderMain_ResetRendererAction(void);
void RenderMain_RecordingAction(void);

void RenderMain_BeginBackendSwitch(void);
void RenderMain_EndBackendSwitch(void);
Bool RenderMain_IsBackendSwitching(void);
