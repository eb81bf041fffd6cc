/*
 * The core's tables as this program fills them: the steps of the managers
 * above the core in its life cycle, the 1 Hz clients and the handlers of
 * the wake-up actions whose work lies above the core. The process entry
 * installs them before the core initialises.
 */
#include "role/replay/qelSandbox/qelRoleMain.h"

#include "backends/winBSOD/winBSOD.h"
#include "input/qelInput.h"
#include "main/qel.h"
#include "main/qelPoll.h"
#include "main/qelThread.h"
#include "main/qelUIManagers.h"
#include "public/qelMemMgr.h"
#include "role/common/qelRoleCommon.h"
#include "role/replay/qelRoleReplay.h"
#include "role/replay/qelSandbox/qelPanic.h"
#include "role/replay/qelSandbox/qelSandbox.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "swb/hwinMuxMain.h"
#include "swb/renderMain.h"
#include "swb/swbMain.h"

namespace {

void
InstallPanicHooks(void)
{
   QELPanicHooks panicHooks = {};
   panicHooks.releaseInput = QEL_Release;
   QELPanic_SetHooks(&panicHooks);
}

/* A shared surface is ready: the presentation poll, then the replay's fences. */
void
SharedSurfaceReady(void)
{
   HWinMux_Poll();
   QELRoleReplay_SharedSurfaceReady();
}

constexpr QELPoll1HzClients kOneHzClients = [] {
   QELPoll1HzClients c = {};
   c.grab = QELGrab_CheckScreenSaverTimeout;
   c.swbWindow = SWBWindow_Poll;
   c.renderMain = RenderMain_Poll1Hz;
   c.remoteMgr = QELRemoteMgr_Poll;
   c.roleSandbox = QELSandbox_Post1HzPoll;
   c.vncClient = QELRoleCommon_VNCClientPoll1Hz;
   c.memMgr = QELMemMgr_Poll1Hz;
   return c;
}();

constexpr QELLifeCycle kLifeCycle = [] {
   QELLifeCycle t = {};
   t.installPanicHooks = InstallPanicHooks;
   t.presentInit = HWinMux_Init;
   t.swbInit = SWBMain_Init;
   t.swbExit = SWBMain_Exit;
   t.presentExit = HWinMux_Exit;

   t.oneHzClients = &kOneHzClients;
   t.swbPowerOn = SWBMain_PowerOn;
   t.inputPowerOn = QELInput_PowerOn;
   t.hostKeyPowerOn = QELHostKey_PowerOn;
   t.absPointerPowerOn = QELBackdoorPtr_PowerOn;
   t.mousePowerOn = QELMouse_PowerOn;
   t.keyboardPowerOn = QELKeyboard_PowerOn;
   t.rolePowerOn = QELRoleReplay_PowerOn;
   t.presentPowerOn = HWinMux_PowerOn;
   t.rendererPowerOn = RenderMain_PowerOn;
   t.winCompPowerOn = SWBWinComp_PowerOn;
   t.bsodPowerOn = WinBSOD_PowerOn;
   t.cursorPowerOn = SWBCursor_PowerOn;
   t.screenCompPowerOn = SWBScreenComp_PowerOn;

   t.releaseInput = QEL_Release;
   t.ungrab = QEL_Ungrab;
   t.destroyScreens = SWBScreen_DestroyAll;
   t.screenCompPowerOff = SWBScreenComp_PowerOff;
   t.cursorPowerOff = SWBCursor_PowerOff;
   t.presentPowerOff = HWinMux_PowerOff;
   t.bsodPowerOff = WinBSOD_PowerOff;
   t.winCompPowerOff = SWBWinComp_PowerOff;
   t.rendererPowerOff = RenderMain_PowerOff;
   t.rolePowerOff = QELRoleReplay_PowerOff;
   t.mousePowerOff = QELMouse_PowerOff;
   t.keyboardPowerOff = QELKeyboard_PowerOff;
   t.absPointerPowerOff = QELBackdoorPtr_PowerOff;
   t.hostKeyPowerOff = QELHostKey_PowerOff;
   t.inputPowerOff = QELInput_PowerOff;
   t.swbPowerOff = SWBMain_PowerOff;

   t.allowUnsafeFeatures = QELRoleCommon_AllowUnsafeFeatures;
   t.setAdapterLuid = QELSandboxComm_SetAdapterLuid;
   return t;
}();

constexpr QELActionTable kActions = [] {
   QELActionTable t = {};
   t.handlers[QEL_Action_LostRenderer] = RenderMain_LostRendererAction;
   t.handlers[QEL_Action_QSVGA_CheckCaches] = QELRoleReplay_CheckCaches;
   t.handlers[QEL_Action_DrainFences] = QELRoleReplay_DrainFencesAction;
   t.handlers[QEL_Action_SharedSurfaceReady] = SharedSurfaceReady;
   t.handlers[QEL_Action_Recording] = RenderMain_RecordingAction;
   t.handlers[QEL_Action_ResetRenderer] = RenderMain_ResetRendererAction;
   t.handlers[QEL_Action_Sandbox1HzPoll] = QELSandboxComm_CheckForCrash;
   t.handlers[QEL_Action_SandboxFlushQuasiSignals] = QELSandboxComm_FlushQuasiSignals;
   return t;
}();

}  // namespace

void
QELRoleMain_InstallCoreTables(void)
{
   QEL_SetLifeCycle(&kLifeCycle);
   QEL_SetActionTable(&kActions);
}
