/*
 * The replay role's glue to the host channel.
 */
#include "role/replay/qelSandbox/qelSandbox.h"

#include "base/log.h"
#include "base/util.h"
#include "main/qel.h"
#include "main/qelLocks.h"
#include "main/qelThread.h"
#include "public/qelConfig.h"
#include "public/qelRenderOps.h"
#include "role/replay/qelReplay.h"
#include "role/replay/qelRoleReplay.h"
#include "role/replay/qelSandbox/qelSandboxCommEnv.h"
#include "role/replay/replayFence.h"
#include "role/replay/replayFifo.h"
#include "role/svga/qsvgaSurface.h"
#include "swb/renderMain.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// Connects the renderer core to the host channel behind QELSandboxComm. Registration comes first,
// so that backend switches and lost-renderer reports reach the replay and the channel; power-on
// then opens the channel, and the late power-on passes on what is known of the selected renderer.
// Setup and teardown bracket the command replay under the GL lock, and teardown ends by requesting
// the process's exit.
constexpr RenderMainSwitchParticipant kReplaySwitch = { QELRoleReplay_BeginBackendSwitch,
                                                        QELRoleReplay_EndBackendSwitch };

constexpr RenderMainReportOps kSandboxReports = { QELSandbox_LostRenderer,
                                                  QELSandboxComm_ResetRenderer, NULL };

} // namespace

void
QELSandbox_RegisterWithRenderer(void)
{
   RenderMain_RegisterSwitchParticipant(RENDERMAIN_SWITCH_REPLAY, &kReplaySwitch);
   RenderMain_SetReportOps(&kSandboxReports);
}

void
QELSandbox_PowerOn(const QELRoleMainArgs *args)
{
   if (QEL_IsFeaturesOnly()) {
      return;
   }
   Log("QELSandbox: Powering on QELSandboxComm");
   if (!QELSandboxComm_PowerOn(args->regionNumber, (int)args->deviceHandle,
                               args->overrideSandbox)) {
      Panic("QELSandbox: Failed to power on QELSandboxComm.\n");
   }
   if (args->puxName != NULL) {
      Warning("QELSandbox: Running with PUX %s\n", args->puxName);
   }
}

void
QELSandbox_LatePowerOn(void)
{
   QELGL_Lock();
   // The caps are copied under the lock, so the channel call below can run without holding it.
   QELRenderOpsCaps caps = *RenderMain_GetSelectedRendererCaps();
   uint32 kind = RenderMain_GetSelectedRendererKind();
   uint64 luid = QEL_GetRendererAdapterLuid();
   QELGL_Unlock();

   QELSandboxComm_LatePowerOn(kind, &caps, luid);

   // The channel has been given the caps by now, so the exit is requested only after that call.
   if (caps.has3D == 0) {
      Log("QELSandbox: Unable to start a 3D renderer on qelSandbox\n");
      QELSandboxCommEnv_RequestExit();
   }
}

void
QELSandbox_PowerOff(void)
{
   ASSERT(QELGL_IsLocked());
   QELSandboxComm_PowerOff();
}

void
QELSandbox_SetupReplay(void)
{
   QELGL_Lock();
   // The fence sink is in place before the replay is set up; teardown removes it only after the
   // replay has been cleaned up.
   ReplayFence_SetSinkOps(&QELSandboxComm_FenceSink);
   QELReplay_Setup(QELSandboxComm_GetCmdFifo());
   QELGL_Unlock();
}

void
QELSandbox_TeardownReplay(void)
{
   QELGL_Lock();
   QELReplay_Cleanup();
   ReplayFence_SetSinkOps(NULL);
   QELSandboxComm_Cleanup();
   QELGL_Unlock();
   QELSandboxCommEnv_RequestExit();
}

// With the GL lock held, the surfaces are invalidated if the replay FIFO exists, and the loss is
// reported. Without the lock, it goes on only if the configuration asks for a panic or an exit,
// and leaves the surfaces alone.
void
QELSandbox_LostRenderer(void)
{
   const QELConfig *config = QELConfig_Get();
   Bool panicOnLost = config->sandboxPanicOnLostRenderer;
   Bool exitOnLost = config->sandboxExitOnLostRenderer;

   if (QELGL_IsLocked()) {
      if (ReplayFifo_IsInitialized()) {
         QSVGASurface_InvalidateAll();
      }
   } else if (!panicOnLost && !exitOnLost) {
      /* The svga thread reports it when it handles the lost-renderer action. */
      return;
   }

   // The argument is TRUE exactly when this process is about to end below.
   QELSandboxComm_NotifyLostRenderer(panicOnLost || exitOnLost);
   if (panicOnLost) {
      Panic("QELSandbox: Lost Renderer\n");
   }
   if (exitOnLost) {
      Warning("QELSandbox: Exiting on LostRenderer\n");
      /* The other threads keep running: leave without the static destructors
       * that exit() would run under them. */
      fflush(NULL);
      // _exit does not flush stdio buffers, hence the fflush before it.
      _exit(1);
   }
}

void
QELSandbox_Post1HzPoll(void)
{
   // Only posts the action; the crash check itself runs as that action's handler,
   // QELSandboxComm_CheckForCrash.
   QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_Sandbox1HzPoll), FALSE);
}

void
QELSandbox_UpdateCursor(void)
{
   VERIFY(FALSE);
}
