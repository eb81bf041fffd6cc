/*
 * Renderer selection and the renderer's life cycle.
 */
#pragma once

#include "base/vm_basic_types.h"

Bool RenderMain_PowerOn(void);
void RenderMain_PowerOff(void);
void RenderMain_Poll1Hz(uint32 seconds);
void RenderMain_LostRendererAction(void);
void RenderMain_ResetRendererAction(void);
void RenderMain_RecordingAction(void);
