/*
 * The replay role's hooks.
 */
#include "role/replay/qelRoleReplay.h"

#include "base/hostinfo.h"
#include "base/log.h"
#include "base/util.h"
#include "main/qel.h"
#include "main/qelLocks.h"
#include "main/qelThread.h"
#include "public/qelRenderOps.h"
#include "public/qelRenderOpsFence.h"
#include "renderers/qelRenderRecord.h"
#include "role/common/qelRoleCommon.h"
#include "role/replay/qelReplay.h"
#include "role/replay/qelSandbox/qelSandbox.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "role/replay/replayFence.h"
#include "role/replay/replayFifo.h"
#include "role/replay/replaySurfaceCmds.h"
#include "role/svga/qsvga3d.h"

#include <sched.h>
#include <string>

static void
RoleReplaySetup(void)
{
   QELSandbox_SetupReplay();
}

static void
RoleReplayTeardown(void)
{
   QELSandbox_TeardownReplay();
}

static void
RoleReplayPrePass(void)
{
   ASSERT(QELGL_IsLocked());
}

// A record counts as work as soon as its header has arrived, even if its payload has not. Exactly
// sizeof(QELReplayCmdHeader) bytes is enough; one byte fewer is not.
Bool
QELRoleReplay_HasWork(void)
{
   return QELFifo_Available(QELSandboxComm_GetCmdFifo()) >= sizeof(QELReplayCmdHeader);
}

/* The replay step: ReplayFifo_Run returns at once once the renderer was lost. */
static void
RoleReplayRun(void)
{
   ReplayFifo_Run();
}

/*
 * How long the svga thread looks for more work before it tells the host that
 * it sleeps. A host that awaits a fence answers with its next command within
 * a few microseconds; caught here, the command costs no wake-up through the
 * sbx thread.
 */
#define ROLE_REPLAY_LINGER_NS 50000

// Keeps glLock for the whole wait, as nothing here releases it. The test comes before the clock,
// so work is looked for at least once even if the time is already up.
static void
RoleReplayLinger(void)
{
   uint64 end = Hostinfo_SystemTimerNS() + ROLE_REPLAY_LINGER_NS;
   do {
      // A posted action ends the wait as well, so it is not held up for the rest of the 50
      // microseconds.
      if (QELRoleReplay_HasWork() || QELThread_HasPendingActions()) {
         return;
      }
      /* The host may be waiting for this processor. */
      sched_yield();
   } while (Hostinfo_SystemTimerNS() < end);
}

// The order matters. Fences are flushed first, so that a host awaiting one can answer during the
// linger. The sleeping mark comes last, so a command caught by the linger finds the thread still
// marked awake.
static void
RoleReplayBeforeSleep(void)
{
   ASSERT(QELGL_IsLocked());
   ReplayFence_FlushIdle();
   if (!QELRenderOps_IsPollingNeeded()) {
      RoleReplayLinger();       /* a polled sleep is short already */
   }
   QELSandboxComm_SetSleeping();
}

static void
RoleReplayAfterSleep(void)
{
   ASSERT(QELGL_IsLocked());
   QELSandboxComm_ClearSleeping();
}

// The same test decides whether RoleReplayBeforeSleep lingers, so a renderer that needs polling
// gets short sleeps and no linger.
static Bool
RoleReplayNeedsFencePolling(void)
{
   return QELRenderOps_IsPollingNeeded();
}

static void
RoleReplayStopRecording(void)
{
   QELRenderRecord_SetMode(0);
}

// Role-common power-on comes first; if it fails, no hooks are installed and the caller gets FALSE.
Bool
QELRoleReplay_PowerOn(void)
{
   if (!QELRoleCommon_PowerOn()) {
      Log("QELRoleReplay: QELRoleCommon PowerOn failed\n");
      return FALSE;
   }
   QELThreadSVGAHooks hooks = {};
   hooks.setup = RoleReplaySetup;
   hooks.teardown = RoleReplayTeardown;
   hooks.prePass = RoleReplayPrePass;
   hooks.hasWork = QELRoleReplay_HasWork;
   hooks.replay = RoleReplayRun;
   hooks.beforeSleep = RoleReplayBeforeSleep;
   hooks.afterSleep = RoleReplayAfterSleep;
   hooks.renderOpsPoll = QELRenderOps_Poll;
   hooks.needsFencePolling = RoleReplayNeedsFencePolling;
   hooks.stopRecording = RoleReplayStopRecording;
   QELThread_SetSVGAHooks(&hooks);
   return TRUE;
}

// The sandbox is shut down while the role-common state still exists.
void
QELRoleReplay_PowerOff(void)
{
   QELSandbox_PowerOff();
   QELRoleCommon_PowerOff();
}

/* The host processor's identification and features, as the CPU reports them. */
static void
LogHostProcessor(void)
{
   HostinfoCPUID cpu;
   Hostinfo_GetCPUID(&cpu);
   // CPUID leaf 1 is stored as EAX, EBX, ECX, EDX, so index 2 is ECX and index 3 is EDX.
   const uint32 l1c = cpu.leaf1[2], l1d = cpu.leaf1[3], l7b = cpu.leaf7ebx;
   Log("hostCPUID: vendor=%s maxLeaf=0x%x leaf1=%08x:%08x:%08x:%08x\n", cpu.vendor,
       cpu.maxLeaf, cpu.leaf1[0], cpu.leaf1[1], l1c, l1d);

   // Each entry isolates one feature bit. For example, an l1c of 0x201 has bits 0 and 9 set, which
   // gives SSE3 = 1 and SSSE3 = 1. The bits tell what the processor has, not whether the operating
   // system enabled the AVX state.
   struct Feature {
      const char *name;
      unsigned int present;
   } features[] = {
      {"SSE2", (l1d >> 26) & 1}, {"SSE3", l1c & 1},         {"SSSE3", (l1c >> 9) & 1},
      {"SSE4_1", (l1c >> 19) & 1}, {"SSE4_2", (l1c >> 20) & 1}, {"POPCNT", (l1c >> 23) & 1},
      {"AVX", (l1c >> 28) & 1},  {"F16C", (l1c >> 29) & 1},  {"AVX2", (l7b >> 5) & 1},
      {"BMI2", (l7b >> 8) & 1},
   };
   std::string list;
   for (const Feature &f : features) {
      list += "   ";
      list += f.name;
      list += f.present ? " = 1\n" : " = 0\n";
   }
   Log("VMFeature_GetHostCaps: hostCaps:\n%s", list.c_str());
}

// After an exit request both the log and the check are skipped. Otherwise a features-only start is
// an internal error in this role.
void
QELRoleReplay_LatePowerOn(void)
{
   if (QELThread_IsExitRequested()) {
      Log("QELRoleReplay: Skipping LatePowerOn\n");
      return;
   }
   LogHostProcessor();
   VERIFY(!QEL_IsFeaturesOnly());
}

void
QELRoleReplay_CheckCaches(void)
{
   ReplayFifo_RehashCaches();
}

// Looks at the next fence only and drops the answer; QELRoleReplay_DrainFences is the one that
// empties the queues.
void
QELRoleReplay_DrainFencesAction(void)
{
   ASSERT(QELGL_IsLocked());
   ReplayFenceHasNextPassed();
}

void
QELRoleReplay_SharedSurfaceReady(void)
{
   ASSERT(QELGL_IsLocked());
   ReplayFenceHasNextPassed();
}

void
QELRoleReplay_DrainFences(void)
{
   ASSERT(QELGL_IsLocked());
   ReplayFence_DrainAll();
}

// The query id alone selects the fences; the context id is there to fit the device model's hook.
void
QELRoleReplay_FlushQueryFences(uint32 dxContextId, uint32 queryId)
{
   UNUSED_PARAM(dxContextId);
   ASSERT(QELGL_IsLocked());
   ReplayFence_FlushQueries(queryId);
}

void
QELRoleReplay_RequestFenceDrain(void)
{
   if (!QELRenderOps_GetQELCap(QEL_CAP_FENCE_NOTIFY)) {
      QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_DrainFences), FALSE);
   }
}

void
QELRoleReplay_SaveSurfaceContents(QSVGASurface *surface)
{
   ASSERT(QELGL_IsLocked());
   ReplayFifo_SaveSurfaceContents(surface);
}

void
QELRoleReplay_MarkCommand(void)
{
   ASSERT(QELGL_IsLocked());
   QELReplay_MarkCommand();
}

// The entries are positional and must follow the member order of QSVGA3dHooks. Their three
// signatures differ, so a swapped pair does not compile.
const QSVGA3dHooks QELRoleReplay_DeviceModelHooks = {
   QELRoleReplay_MarkCommand,
   QELRoleReplay_SaveSurfaceContents,
   QELRoleReplay_FlushQueryFences,
};

void
QELRoleReplay_ResetRemoteFlag(Bool *flag)
{
   *flag = FALSE;
}

// Takes qelLock inside glLock, the same order as QELReplay_Cleanup; taking them the other way
// round elsewhere could deadlock. The replay lets go of its state before the role-common part
// begins the switch.
void
QELRoleReplay_BeginBackendSwitch(void)
{
   ASSERT(QELGL_IsLocked());
   /* No replay slot can be busy while the replay loop is absent. */
   QEL_Lock();
   QEL_Unlock();
   ReplayFifo_UnloadForBackendSwitch();
   QELRoleCommon_BeginBackendSwitch();
}

// Must follow QELRoleReplay_BeginBackendSwitch. The replay part again runs before the role-common
// part, so the two functions are not mirror images.
void
QELRoleReplay_EndBackendSwitch(void)
{
   ASSERT(QELGL_IsLocked());
   QELReplay_ReloadAfterBackendSwitch();
   QELRoleCommon_EndBackendSwitch();
}
