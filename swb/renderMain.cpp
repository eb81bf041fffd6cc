/*
 * Renderer selection and the backend-switch bracket. No renderer is
 * available yet: power-on fails.
 *
 * Quiescing the replay, the compositors, the cursor and the presentation
 * multiplexer joins the bracket with renderer selection itself.
 */
#include "swb/renderMain.h"

#include "base/log.h"
#include "base/util.h"
#include "main/qelLocks.h"
#include "public/qelRenderOps.h"

namespace {

struct RenderMainState {
   uint8 switching;
};

RenderMainState gRenderMain;

}  // namespace

void RenderMain_BeginBackendSwitch(void)
{
   ASSERT(QELGL_IsLocked());
   ASSERT(!QEL_IsLocked());
   ASSERT(!gRenderMain.switching);
   Log("QELRenderMain: Beginning backend switch\n");
   gRenderMain.switching = TRUE;
}

void RenderMain_EndBackendSwitch(void)
{
   ASSERT(QELGL_IsLocked());
   ASSERT(!QEL_IsLocked());
   gRenderMain.switching = FALSE;
   QELRenderOps_BuildCapMask();
   Log("QELRenderMain: Finished backend switch\n");
}

Bool RenderMain_IsBackendSwitching(void)
{
   return gRenderMain.switching;
}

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
