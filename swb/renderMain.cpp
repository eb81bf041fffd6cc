/*
 * Renderer selection. No renderer is available yet: power-on fails.
 */
#include "swb/renderMain.h"

#include "base/log.h"
#include "base/util.h"

Bool
RenderMain_PowerOn(void)
{
   Log("QELRenderMain: Failed to PowerOn: Unable to find a suitable graphics renderer.\n");
   return FALSE;
}

void RenderMain_PowerOff(void) {}
void RenderMain_Poll1Hz(uint32 seconds) { UNUSED_PARAM(seconds); }
void RenderMain_LostRendererAction(void) { Log("QELRenderMain: LostRenderer\n"); }
void RenderMain_ResetRendererAction(void) {}
void RenderMain_RecordingAction(void) {}
