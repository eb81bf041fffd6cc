/*
 * The core life cycle. Initialisation and exit run on the main thread;
 * the managers' power-on and power-off run on the qel thread, so that the
 * renderer is created and destroyed there.
 */
#include "main/qel.h"

#include "backends/winBSOD/winBSOD.h"
#include "base/hostinfo.h"
#include "base/log.h"
#include "base/msg.h"
#include "base/preference.h"
#include "base/util.h"
#include "input/qelInput.h"
#include "main/qelLocks.h"
#include "main/qelMsg.h"
#include "main/qelPoll.h"
#include "main/qelStats.h"
#include "main/qelThread.h"
#include "main/qelUIManagers.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "public/qelRenderOps.h"
#include "role/common/qelRoleCommon.h"
#include "role/replay/qelRoleReplay.h"
#include "role/replay/qelSandbox/qelPanic.h"
#include "role/replay/qelSandbox/qelSandbox.h"
#include "swb/hwinMuxMain.h"
#include "swb/renderMain.h"
#include "swb/swbMain.h"

#include <cstring>
#include <unistd.h>

#define QEL_CORE_BUFFER_SIZE 4096

static struct {
   Bool featuresOnly;
   Bool poweredOn;
   Bool started;
   uint64 adapterLuid;
   uint64 lastActivityTimeUS;

   /* Defaults of the grab, console and input modules. */
   Bool defaultMotionUngrab;
   Bool defaultHideCursorOnUngrab;
   Bool allowKeyboardUngrab;
   int32 defaultDelayGUIKeyUp;
   Bool defaultHostShortcutsAreEnabled;
   uint64 powerOnTimeUS;
   uint32 counterA;
   uint32 counterB;
   uint8 byteA;
   uint8 byteB;
   void *buffer;

   /* Kept for the grab and console managers. */
   uint64 lastInputTimeUS;
   Bool preference3;
   Bool preference7;
   uint32 eventTapUIPID;
   Bool controlMgrCheck;

   /* The keyboard model's auto-repeat. */
   uint32 typematicDelayUS;
   uint32 typematicPeriodUS;
   Bool typematicOff;
} qelCore;

void
QEL_SetFeaturesOnly(Bool featuresOnly)
{
   qelCore.featuresOnly = featuresOnly;
}

Bool
QEL_IsFeaturesOnly(void)
{
   return qelCore.featuresOnly;
}

Bool
QEL_IsPoweredOn(void)
{
   return qelCore.poweredOn;
}

void
QEL_GetTimeUS(uint64 *timeUS)
{
   uint64 ns = Hostinfo_SystemTimerNS();
   ASSERT(ns >= 1000);
   *timeUS = ns / 1000;
}

void
QEL_GetTypematic(uint32 *delayUS, uint32 *periodUS, Bool *off)
{
   *delayUS = qelCore.typematicDelayUS;
   *periodUS = qelCore.typematicPeriodUS;
   *off = qelCore.typematicOff;
}

void
QEL_SetTypematic(uint32 delayUS, uint32 periodUS, Bool off)
{
   qelCore.typematicDelayUS = delayUS;
   qelCore.typematicPeriodUS = periodUS;
   qelCore.typematicOff = off;
}

uint64
QEL_GetLastActivityTimeUS(void)
{
   return qelCore.lastActivityTimeUS;
}

void
QEL_SetLastInputTimeUS(uint64 timeUS)
{
   qelCore.lastInputTimeUS = timeUS;
}

uint64
QEL_GetLastInputTimeUS(void)
{
   return qelCore.lastInputTimeUS;
}

void
QEL_SetCorePreference(uint32 which, Bool value)
{
   VERIFY(which == 3 || which == 7);
   (which == 3 ? qelCore.preference3 : qelCore.preference7) = value;
}

Bool
QEL_GetCorePreference(uint32 which)
{
   VERIFY(which == 3 || which == 7);
   return which == 3 ? qelCore.preference3 : qelCore.preference7;
}

void
QEL_SetEventTapUIPID(uint32 pid)
{
   qelCore.eventTapUIPID = pid;
}

void
QEL_SetControlMgrCheck(Bool set)
{
   qelCore.controlMgrCheck = set;
}

Bool
QEL_GetControlMgrCheck(void)
{
   return qelCore.controlMgrCheck;
}

void
QEL_SetPoweredOnForTest(Bool poweredOn)
{
   qelCore.poweredOn = poweredOn;
}

void
QEL_USleep(uint64 us)
{
   Util_Usleep(us);
}

void
QEL_SetRendererAdapterLuid(uint64 luid)
{
   ASSERT(QELGL_IsLocked());
   qelCore.adapterLuid = luid;
   Log("QEL: Renderer adapter luid = 0x%lX\n", (unsigned long)luid);
   QELSandboxComm_SetAdapterLuid(luid);
}

uint64
QEL_GetRendererAdapterLuid(void)
{
   return qelCore.adapterLuid;
}

/* ---- user-message output ---- */

static void
CoreMsgPost(const char *text)
{
   Warning("%s", text);
}

static int
CoreMsgHint(const char *text)
{
   Warning("Hint: %s", text);
   return 0;
}

static int
CoreMsgQuestion(const char *const *buttons, int defaultAnswer, const char *text)
{
   UNUSED_PARAM(buttons);
   UNUSED_PARAM(defaultAnswer);
   UNUSED_PARAM(text);
   NOT_IMPLEMENTED();
}

static Bool
CoreMsgProgress(const char *text, int percent, Bool cancelButton)
{
   UNUSED_PARAM(text);
   UNUSED_PARAM(percent);
   UNUSED_PARAM(cancelButton);
   NOT_IMPLEMENTED();
}

/* ---- init and exit ---- */

static void QELCoreQELThreadStop(void);

Bool
QEL_Init(void)
{
   Bool result = FALSE;

   QELLocks_Init();
   QELMsg_Init();

   QELPanicHooks panicHooks = {};
   panicHooks.releaseInput = QEL_Release;
   QELPanic_SetHooks(&panicHooks);

   QELGL_Lock();
   QEL_Lock();

   QELPoll_EarlyInit();
   QELMemMgrInitPoolData();

   if (QELControlMgr_Init()) {
      if (!Preference_GetBool(FALSE, "gui.shellMsg")) {
         MsgCallback callbacks = {CoreMsgPost, CoreMsgHint, CoreMsgQuestion, CoreMsgProgress};
         Msg_SetCallback(&callbacks);
      }
      HWinMux_Init();
      SWBMain_Init();
      result = QELRemoteMgr_Init();
   }

   QEL_Unlock();
   QELGL_Unlock();

   QELThreadQELHooks qelHooks = {QEL_ThreadPowerOn, QEL_ThreadPowerOff, QELCoreQELThreadStop};
   QELThread_SetQELHooks(&qelHooks);
   QELThread_SetActionHandler(QEL_HandleAction);
   return result;
}

void
QEL_Exit(void)
{
   ASSERT(!QEL_IsLocked());

   QELGL_Lock();
   QEL_Lock();
   QELRemoteMgr_Exit();
   SWBMain_Exit();
   HWinMux_Exit();
   QELControlMgr_Exit();
   QELMemMgr_Exit();
   QELPoll_Exit();
   QEL_Unlock();
   QELGL_Unlock();

   QELMsg_Exit();
   QELLocks_Exit();
}

/* ---- power-on and power-off ---- */

Bool
QEL_PowerOn(void)
{
   Log("QEL PowerOn\n");
   QELConfig_InitFromPrefs(qelCore.featuresOnly);

   qelCore.poweredOn = FALSE;
   qelCore.started = FALSE;
   QELThread_PowerOn();

   if (QELThread_Created()) {
      QELThread_Signal(QELThread_QEL(), QELTHREAD_POWERON);
      QELThreadWaitFor(QELThread_QEL(), QELTHREAD_POWERON);
   } else {
      ASSERT(!qelCore.poweredOn);
   }

   if (qelCore.poweredOn) {
      QELMsg_Flush();
      return TRUE;
   }
   if (!qelCore.featuresOnly) {
      QELMsg_Post(MSG_ERROR, MSG_MAGIC "(msg.qel.powerOnFailed)"
                  "The renderer failed to power on: its control could not be initialized.\n");
   }
   QEL_PowerOff();
   QELMsg_Flush();
   return FALSE;
}

void
QEL_PowerOff(void)
{
   if (QELThread_Created()) {
      QELThread_StopThreads();
      QELThread_Signal(QELThread_QEL(), QELTHREAD_POWEROFF);
      QELThreadWaitFor(QELThread_QEL(), QELTHREAD_POWEROFF);
      QELThread_DestroyThreads();
   }
   qelCore.started = FALSE;
}

void
QEL_Start(void)
{
   QEL_Lock();
   qelCore.started = TRUE;
   QEL_Unlock();
   QELThread_StartThreads();
}

static void
LockAll(void)
{
   QELGL_Lock();
   QEL_LockHostEvents();
   QEL_Lock();
}

static void
UnlockAll(void)
{
   QEL_Unlock();
   QEL_UnlockHostEvents();
   QELGL_Unlock();
}

static void
LogProcessorLevels(void)
{
   static int ssse3 = -1;
   static int sse41 = -1;
   if (ssse3 < 0) {
      HostinfoCPUID cpu;
      Hostinfo_GetCPUID(&cpu);
      ssse3 = (cpu.leaf1[2] >> 9) & 1;
      sse41 = (cpu.leaf1[2] >> 19) & 1;
   }
   Log("QEL: SSE2=%d, SSSE3=%d, SSE4_1=%d\n", 1, ssse3, sse41);
}

static void
InstallOneHzClients(void)
{
   QELPoll1HzClients clients = {};
   clients.grab = QELGrab_CheckScreenSaverTimeout;
   clients.swbWindow = SWBWindow_Poll;
   clients.renderMain = RenderMain_Poll1Hz;
   clients.remoteMgr = QELRemoteMgr_Poll;
   clients.roleSandbox = QELSandbox_Post1HzPoll;
   clients.vncClient = QELRoleCommon_VNCClientPoll1Hz;
   clients.memMgr = QELMemMgr_Poll1Hz;
   QELPoll_Set1HzClients(&clients);
}

Bool
QEL_ThreadPowerOn(void)
{
   Bool ok = FALSE;

   LogV(LOG_VERBOSE_LEVEL(1), "QEL: QEL ThreadPowerOn\n");
   QEL_Lock();
   InstallOneHzClients();
   QELPoll_Init();
   QELStats_PowerOn();
   QEL_Unlock();

   LogProcessorLevels();

   LockAll();
   ASSERT(!qelCore.poweredOn);

   QELMemMgr_PowerOn();
   QELConsoleMgr_PowerOn();
   SWBMain_PowerOn();

   {
      ASSERT(QELConfig_IsValid());
      const QELConfig *config = QELConfig_Get();
      QEL_GetTimeUS(&qelCore.powerOnTimeUS);
      qelCore.defaultMotionUngrab = config->defaultMotionUngrab;
      qelCore.defaultHideCursorOnUngrab = config->defaultHideCursorOnUngrab;
      qelCore.allowKeyboardUngrab = config->defaultAllowKeyboardUngrab;
      qelCore.defaultDelayGUIKeyUp = config->defaultDelayGUIKeyUp;
      qelCore.defaultHostShortcutsAreEnabled = config->defaultHostShortcutsAreEnabled;
      qelCore.counterA = 100;
      qelCore.counterB = 0;
      qelCore.byteA = 25;
      qelCore.byteB = 25;
      qelCore.buffer = QELMM_SafeCalloc(QELMMPool_Clipboard, 1, QEL_CORE_BUFFER_SIZE);
   }

   QELGrab_PowerOn();
   QELInput_PowerOn();
   QELHostKey_PowerOn();
   QELBackdoorPtr_PowerOn();
   if (!QELMouse_PowerOn() || !QELKeyboard_PowerOn()) {
      goto end;
   }

   QELFrame_PowerOn();
   QELRenderOps_PowerOn();
   LogV(LOG_VERBOSE_LEVEL(1), "QEL: Powering on QELRole\n");
   if (!QELRoleReplay_PowerOn()) {
      goto end;
   }
   HWinMux_PowerOn();

   QEL_Unlock();
   QEL_UnlockHostEvents();
   {
      Bool rendererOn = RenderMain_PowerOn();
      QEL_LockHostEvents();
      QEL_Lock();
      if (!rendererOn) {
         Log("QEL: RenderMain failed to PowerOn\n");
         goto end;
      }
   }

   SWBWinComp_PowerOn();
   WinBSOD_PowerOn();
   SWBCursor_PowerOn();
   SWBScreenComp_PowerOn();
   QELScreenShotMgr_PowerOn();
   QELControlMgr_PowerOn();
   qelCore.poweredOn = TRUE;
   if (!QELKeyBindingMgr_PowerOn() || !QELRemoteMgr_PowerOn()) {
      goto end;
   }
   QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_Nop), FALSE);
   LogV(LOG_VERBOSE_LEVEL(1), "QEL: Finished QEL ThreadPowerOn\n");
   ok = TRUE;

end:
   UnlockAll();
   qelCore.poweredOn = ok;
   return ok;
}

/* The qel thread's stop step after it left its poll loop. */
static void
QELCoreQELThreadStop(void)
{
   LockAll();
   QEL_Release(TRUE);
   QEL_Ungrab(TRUE);
   ASSERT(!QELGrab_IsGrabbed());
   QELConsoleMgr_Stop();
   SWBScreen_DestroyAll();
   UnlockAll();
}

void
QEL_ThreadPowerOff(void)
{
   LockAll();
   qelCore.poweredOn = FALSE;
   QELRemoteMgr_PowerOff();
   ASSERT(!QELGrab_IsGrabbed());
   QELConsoleMgr_Stop();
   SWBScreen_DestroyAll();
   if (qelCore.buffer != NULL) {
      QELMM_Free(QELMMPool_Clipboard, qelCore.buffer);
      qelCore.buffer = NULL;
   }
   QELControlMgr_PowerOff();
   QELKeyBindingMgr_PowerOff();
   QELScreenShotMgr_PowerOff();
   SWBScreenComp_PowerOff();
   SWBCursor_PowerOff();
   HWinMux_PowerOff();
   QEL_UnlockHostEvents();
   WinBSOD_PowerOff();
   SWBWinComp_PowerOff();
   QEL_Unlock();

   RenderMain_PowerOff();

   QEL_Lock();
   QELRoleReplay_PowerOff();
   QELRenderOps_PowerOff();
   QELFrame_PowerOff();
   /* The device models go off in the reverse order of their power-on. */
   QELKeyboard_PowerOff();
   QELMouse_PowerOff();
   QELBackdoorPtr_PowerOff();
   QELHostKey_PowerOff();
   QELInput_PowerOff();
   QELGrab_PowerOff();
   SWBMain_PowerOff();
   QELConsoleMgr_PowerOff();
   QELMemMgr_PowerOff();
   QELStats_PowerOff();
   QELPoll_PowerOff();
   QELConfig_Exit();
   QEL_Unlock();
   QELGL_Unlock();
   Log("QEL PowerOff\n");
}

/* ---- wake-up actions ---- */

void
QEL_HandleAction(uint32 bit)
{
   ASSERT(QELGL_IsLocked());

   switch (bit) {
   case QEL_Action_Nop:
   case QEL_Action_HUXProcessSignal:
   case QEL_Action_UpdateRendererReadyForWork:
   case QEL_Action_QVNCBackend:
   case QEL_Action_NotifyRenderOpsFlush:
      break;
   case QEL_Action_QSVGA_ErrorPanic:
      Panic("SVGA Error Panic\n");
   case QEL_Action_SWB:
   case QEL_Action_VG:
   case QEL_Action_SVGA:
   case QEL_Action_UpdateSandboxCursor:
      VERIFY(FALSE);
      break;
   case QEL_Action_DropGLLock:
      QELGL_Unlock();
      QELGL_Lock();
      break;
   case QEL_Action_LostRenderer:
      RenderMain_LostRendererAction();
      break;
   case QEL_Action_QSVGA_CheckCaches:
      QELRoleReplay_CheckCaches();
      break;
   case QEL_Action_DrainFences:
      QELRoleReplay_DrainFencesAction();
      break;
   case QEL_Action_SharedSurfaceReady:
      QELControlMgr_SharedSurfaceReady();
      HWinMux_Poll();
      QELRoleReplay_SharedSurfaceReady();
      break;
   case QEL_Action_Recording:
      RenderMain_RecordingAction();
      break;
   case QEL_Action_ResetRenderer:
      RenderMain_ResetRendererAction();
      break;
   case QEL_Action_Sandbox1HzPoll:
      QELSandboxComm_CheckForCrash();
      break;
   case QEL_Action_SandboxFlushQuasiSignals:
      QELSandboxComm_FlushQuasiSignals();
      break;
   case QEL_Action_Poll:
      QELPoll_RunSVGAThreadClients();
      break;
   default:
      NOT_REACHED();
   }
}
