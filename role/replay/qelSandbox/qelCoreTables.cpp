/*
 * The core's tables as this program fills them: the steps of the managers
 * above the core in its life cycle, the 1 Hz clients and the handlers of
 * the wake-up actions whose work lies above the core; and the hooks that
 * lower floors call upward through: the renderer switch's participants
 * above the screens and the libraries' hooks into the core. The process
 * entry installs them before the core initialises.
 */
#include "role/replay/qelSandbox/qelRoleMain.h"

#include "backends/winBSOD/winBSOD.h"
#include "base/log.h"
#include "base/util.h"
#include "input/qelInput.h"
#include "lib/lrucache/lruCache.h"
#include "main/qel.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"
#include "main/qelThread.h"
#include "main/qelUIManagers.h"
#include "public/qelRenderOps.h"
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

/* A power-on or initialisation that cannot fail, as a row takes it. */
template <void (*F)(void)>
Bool
Always(void)
{
   F();
   return TRUE;
}

void
InstallPanicHooks(void)
{
   QELPanicHooks panicHooks = {};
   panicHooks.releaseInput = QEL_Release;
   QELPanic_SetHooks(&panicHooks);
}

/* A shared surface is ready: the control manager, the presentation poll, the replay's fences. */
void
SharedSurfaceReady(void)
{
   QELControlMgr_SharedSurfaceReady();
   HWinMux_Poll();
   QELRoleReplay_SharedSurfaceReady();
}

Bool
RolePowerOn(void)
{
   LogV(LOG_VERBOSE_LEVEL(1), "QEL: Powering on QELRole\n");
   return QELRoleReplay_PowerOn();
}

Bool
RendererPowerOn(void)
{
   if (!RenderMain_PowerOn()) {
      Log("QEL: RenderMain failed to PowerOn\n");
      return FALSE;
   }
   return TRUE;
}

/* At power-off, before the control manager: no input grabbed, the console stopped, no screens. */
void
ScreensStop(void)
{
   ASSERT(!QELGrab_IsGrabbed());
   QELConsoleMgr_Stop();
   SWBScreen_DestroyAll();
}

/* The qel thread's stop step after its poll loop. */
void
QELThreadStop(void)
{
   QEL_Release(TRUE);
   QEL_Ungrab(TRUE);
   ScreensStop();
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

constexpr QELInitStep kInitSteps[] = {
   {QELControlMgr_Init, QELControlMgr_Exit},
   {Always<HWinMux_Init>, HWinMux_Exit},
   {Always<SWBMain_Init>, SWBMain_Exit},
   {QELRemoteMgr_Init, QELRemoteMgr_Exit},
};

/*
 * In power-on order; the power-off runs the rows backwards. The renderer
 * runs with glLock alone. The presentation multiplexer goes off before
 * the blue-screen capture and the window compositor, so its two directions
 * are two rows.
 */
constexpr QELStepLocks kAll = QELStepLocks_All;
/* Powered off after the renderer: without the host-events lock then. */
constexpr QELStepLocks kBelow = QELStepLocks_AllThenGLQEL;
constexpr QELStepLocks kGL = QELStepLocks_GL;
constexpr QELPowerStep kPowerSteps[] = {
   {QELStep_ConsoleMgr,    Always<QELConsoleMgr_PowerOn>,    QELConsoleMgr_PowerOff,    kBelow},
   {QELStep_SWB,           Always<SWBMain_PowerOn>,          SWBMain_PowerOff,          kBelow},
   {QELStep_Grab,          Always<QELGrab_PowerOn>,          QELGrab_PowerOff,          kBelow},
   {QELStep_Input,         Always<QELInput_PowerOn>,         QELInput_PowerOff,         kBelow},
   {QELStep_HostKey,       Always<QELHostKey_PowerOn>,       QELHostKey_PowerOff,       kBelow},
   {QELStep_AbsPointer,    Always<QELBackdoorPtr_PowerOn>,   QELBackdoorPtr_PowerOff,   kBelow},
   {QELStep_Mouse,         QELMouse_PowerOn,                 QELMouse_PowerOff,         kBelow},
   {QELStep_Keyboard,      QELKeyboard_PowerOn,              QELKeyboard_PowerOff,      kBelow},
   {QELStep_Frame,         Always<QELFrame_PowerOn>,         QELFrame_PowerOff,         kBelow},
   {QELStep_RenderOps,     Always<QELRenderOps_PowerOn>,     QELRenderOps_PowerOff,     kBelow},
   {QELStep_Role,          RolePowerOn,                      QELRoleReplay_PowerOff,    kBelow},
   {QELStep_PresentOn,     Always<HWinMux_PowerOn>,          NULL,                      kAll},
   {QELStep_Renderer,      RendererPowerOn,                  RenderMain_PowerOff,       kGL},
   {QELStep_WinComp,       Always<SWBWinComp_PowerOn>,       SWBWinComp_PowerOff,       kBelow},
   {QELStep_BSOD,          Always<WinBSOD_PowerOn>,          WinBSOD_PowerOff,          kBelow},
   {QELStep_PresentOff,    NULL,                             HWinMux_PowerOff,          kAll},
   {QELStep_Cursor,        Always<SWBCursor_PowerOn>,        SWBCursor_PowerOff,        kAll},
   {QELStep_ScreenComp,    Always<SWBScreenComp_PowerOn>,    SWBScreenComp_PowerOff,    kAll},
   {QELStep_ScreenShotMgr, Always<QELScreenShotMgr_PowerOn>, QELScreenShotMgr_PowerOff, kAll},
   {QELStep_ControlMgr,    Always<QELControlMgr_PowerOn>,    QELControlMgr_PowerOff,    kAll},
   {QELStep_ScreensStop,   NULL,                             ScreensStop,               kAll},
   {QELStep_KeyBindingMgr, QELKeyBindingMgr_PowerOn,         QELKeyBindingMgr_PowerOff, kAll},
   {QELStep_RemoteMgr,     QELRemoteMgr_PowerOn,             QELRemoteMgr_PowerOff,     kAll},
};

constexpr QELLifeCycle kLifeCycle = [] {
   QELLifeCycle t = {};
   t.installPanicHooks = InstallPanicHooks;
   t.initSteps = kInitSteps;
   t.numInitSteps = ARRAYSIZE(kInitSteps);
   t.oneHzClients = &kOneHzClients;
   t.powerSteps = kPowerSteps;
   t.numPowerSteps = ARRAYSIZE(kPowerSteps);
   t.qelThreadStop = QELThreadStop;
   t.releaseInput = QEL_Release;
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

constexpr LRUCacheHostOps kLRUCacheHost = {QELGL_IsLocked, QELHost_MemProtect};

/* The renderer switch's participants above the screens. */
constexpr RenderMainSwitchParticipant kControlMgrSwitch = {QELControlMgr_BeginBackendSwitch,
                                                           QELControlMgr_EndBackendSwitch};
constexpr RenderMainSwitchParticipant kFrameSwitch = {nullptr, QELFrame_EndFrameImmediately};

}  // namespace

void
QELRoleMain_InstallLibraryHooks(void)
{
   LRUCache_SetHostOps(&kLRUCacheHost);
}

void
QELRoleMain_InstallCoreTables(void)
{
   QEL_SetLifeCycle(&kLifeCycle);
   QEL_SetActionTable(&kActions);
   RenderMain_RegisterSwitchParticipant(RENDERMAIN_SWITCH_CONTROL_MGR, &kControlMgrSwitch);
   RenderMain_RegisterSwitchParticipant(RENDERMAIN_SWITCH_FRAME, &kFrameSwitch);
   QELRoleMain_InstallLibraryHooks();
}
