/*
 * Renderer selection, the renderer's life cycle and backend switches.
 */
#include "swb/renderMain.h"

#include "base/log.h"
#include "base/msg.h"
#include "lib/svga/svgaFeature.h"
#include "base/util.h"
#include "main/qel.h"
#include "main/qelLocks.h"
#include "main/qelMsg.h"
#include "main/qelPoll.h"
#include "main/qelStats.h"
#include "main/qelThread.h"
#include "public/qelConfig.h"
#include "public/qelRenderOps.h"
#include "public/qelRenderOpsFence.h"
#include "public/svga3d_devcaps.h"
#include "renderers/qelBasicOps.h"
#include "renderers/qelCaps.h"
#include "renderers/qelRenderRecord.h"
#include "renderers/vulkan/vkrRenderOps.h"
#include "swb/hwinMuxMain.h"
#include "swb/swbMain.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// All-ones can never index the kind tables, so code that looks up gRM.kinds or a renderer table
// must rule it out first.
constexpr uint32 kNone = RENDERMAIN_KIND_NONE;

/* The render-ops layer cannot describe larger textures. */
constexpr uint32 kRenderOpsMaxTextureSize = 32768;
/* A renderer below this texture size is not good enough. */
constexpr uint32 kMinTextureSize = 8192;
/* Compatibility level of the capabilities reported in features-only mode. */
constexpr uint32 kFeaturesLevel = 10;

constexpr int64 kDeferredActionDelayUS = 100;

/* The fixed part of a kind-table row, with the setting that may change "allowed". */
struct KindDefaults {
   // Power-on compares the forceRenderer setting with both this name and the long one; either
   // spelling picks the row.
   const char *name;
   const char *longName;
   uint8 allowed;
   uint8 basic;
   uint8 accelerated;
   // A pointer to member, so that power-on can walk the rows and read each kind's own setting from
   // the configuration; rows without one keep the fixed default.
   int32 QELConfig::*enable;    /* tri-state; NULL for none */
};

/* Kind 1 has no setting of its own here: it is never allowed. */
const KindDefaults kKinds[RENDERMAIN_NUM_KINDS] = {
   { "BasicOps", "QELBasicOps", TRUE, TRUE, FALSE, nullptr },
   { "HUX", "HUXRenderer", FALSE, FALSE, TRUE, nullptr },
   { "SW", "SWRenderer", FALSE, FALSE, FALSE, &QELConfig::enableSoftwareRenderer },
   { "DX12", "DX12Renderer", FALSE, FALSE, TRUE, &QELConfig::enableDX12Renderer },
   { "DX11", "DX11Renderer", FALSE, FALSE, TRUE, &QELConfig::enableDX11Renderer },
   { "DX11Basic", "DX11BasicRenderer", FALSE, TRUE, TRUE,
     &QELConfig::enableDX11BasicRenderer },
   { "GLBasic", "GLBasic", TRUE, TRUE, TRUE, &QELConfig::enableGLBasicRenderer },
   { "MTL", "MTLRenderer", FALSE, FALSE, TRUE, &QELConfig::enableMTLRenderer },
   { "VK", "VKRenderer", TRUE, FALSE, TRUE, &QELConfig::enableVulkanRenderer },
};

/* The order in which kinds are tried. */
constexpr uint32 kProbeOrder[] = { 1, 8, 3, 4, 7, 2, 5, 6, 0 };
constexpr uint32 kSoftwareOnly[] = { 2 };

// What one attempt to start a kind showed. It is kept between the probing passes of a single
// power-on, so a kind that proved insufficient is not started again in a later pass.
struct ProbeResult {
   uint8 tried;
   uint8 started;
   uint8 has3D;
   uint8 meetsMinTexture;
   uint8 capsCollected;
};

// Power-on replaces the whole state, so nothing here carries over from one power-on to the next.
// Apart from the atomically accessed lost byte, changes to the renderer fields rely on glLock
// being held.
struct RenderMainState {
   // The kind running now, while selected is the kind that probing chose. They differ while
   // candidates are being tried, and after power-off, which clears only this one.
   uint32 current;
   QELRenderOpsCaps currentCaps;
   uint8 huxProxied;
   uint8 currentAccelerated;
   uint32 selected;
   QELRenderOpsCaps selectedCaps;
   uint8 huxProxiedAtSelection;
   // A copy of the selected capabilities' limit, taken after clamping. Zero means that no
   // selection has succeeded since the last power-on began.
   uint32 maxTextureSize;
   ProbeResult probe[RENDERMAIN_NUM_KINDS];
   uint8 poweredOn;
   uint8 switching;
   uint8 lost;             /* written from any thread */
   uint8 prefer3D;
   uint8 allowAccelerated;
   uint8 huxEnabled;
   uint8 huxRequired;
   uint8 softwareRequested;
   QELPollClient resetClient;
   QELPollClient recordingClient;
   RenderMainRendererKind kinds[RENDERMAIN_NUM_KINDS];
};

// A zeroed state would name kind 0 as both running and selected, so the two kinds are set to none
// before anything can read them.
RenderMainState gRM = [] {
   RenderMainState s = {};
   s.current = kNone;
   s.selected = kNone;
   return s;
}();

/* The tables behind kinds 0 and 8. */
const QELRenderOpsTable *gRendererTables[RENDERMAIN_NUM_KINDS] = {
   &QELBasicOpsTable, NULL, NULL, NULL, NULL, NULL, NULL, NULL, &VKRRenderOpsTable };

/* The switch participants beside renderer selection. */
constexpr RenderMainSwitchParticipant kScreenComp = { SWBScreenComp_BeginBackendSwitch,
                                                      SWBScreenComp_EndBackendSwitch };
constexpr RenderMainSwitchParticipant kCursor = { SWBCursor_BeginBackendSwitch,
                                                  SWBCursor_EndBackendSwitch };
constexpr RenderMainSwitchParticipant kWinComp = { SWBWinComp_BeginBackendSwitch,
                                                   SWBWinComp_EndBackendSwitch };
constexpr RenderMainSwitchParticipant kHWinMux = { HWinMux_BeginRendererSwitch,
                                                   HWinMux_EndRendererSwitch };

/* The replay, the control manager and the frame scheduler are registered by the program. */
const RenderMainSwitchParticipant *gParticipants[RENDERMAIN_SWITCH_NUM_PARTICIPANTS] = {
   nullptr, &kScreenComp, &kCursor, &kWinComp, &kHWinMux, nullptr, nullptr };

constexpr RenderMainLayerOps kLayer = {
   QELRenderOps_DestroyReadbackContext, QELRenderOps_InsertFenceAndFlush,
   QELRenderOps_SyncToFence, QELRenderOps_BuildCapMask };

// Never NULL: installing NULL brings kLayer back, which is why the switch code calls through it
// without a test.
const RenderMainLayerOps *gLayer = &kLayer;

constexpr RenderMainReportOps kNoRole = { nullptr, nullptr, nullptr };

// The pointer itself is never NULL, but each slot behind it may be, so callers test the slot they
// want.
const RenderMainReportOps *gReport = &kNoRole;

void Begin(uint32 slot)
{
   const RenderMainSwitchParticipant *p = gParticipants[slot];
   if (p != nullptr && p->begin != nullptr) {
      p->begin();
   }
}

void End(uint32 slot)
{
   const RenderMainSwitchParticipant *p = gParticipants[slot];
   if (p != nullptr && p->end != nullptr) {
      p->end();
   }
}

void PostMessage(uint32 severity, const char *text)
{
   if (gReport->postMessage != nullptr) {
      gReport->postMessage(severity, text);
   } else {
      // The text goes through a "%s" format so that a percent sign in it is not taken as a
      // conversion.
      QELMsg_Post(severity, "%s", text);
   }
}

void ReportLost()
{
   if (gReport->lostRenderer != nullptr) {
      gReport->lostRenderer();
   }
}

const QELConfig *Config()
{
   return QELConfig_Get();
}

/* The host's flags at bytes 1, 2 and 3 of the configuration record. */
uint8 HostFlag(uint32 n)
{
   ASSERT(n >= 1 && n <= 3);
   return reinterpret_cast<const uint8 *>(Config())[n];
}

/* -1 keeps the value, 0 and 1 set it. */
void ApplyTriState(uint8 *value, int32 setting)
{
   // A value other than -1, 0 or 1 trips the ASSERT and leaves the target as it was.
   switch (setting) {
   case -1:
      break;
   case 0:
      *value = FALSE;
      break;
   case 1:
      *value = TRUE;
      break;
   default:
      ASSERT(FALSE);
      break;
   }
}

Bool IsSet(const char *text)
{
   return text != nullptr && text[0] != '\0';
}

/* This role always allows backend switches. */
Bool RoleAllowsBackendSwitch()
{
   return TRUE;
}

// Copies the fixed defaults into the working rows. It has to run before the enable settings and
// policies are applied, since it overwrites every allowed byte they change.
void BuildKindTable()
{
   for (uint32 kind = 0; kind < RENDERMAIN_NUM_KINDS; kind++) {
      const KindDefaults &d = kKinds[kind];
      // These limits keep the bounded comparisons with forceRenderer exact: 9 characters and the
      // terminator fit within the 11 compared there, and 17 with the terminator fit within 19.
      ASSERT(std::strlen(d.name) <= 9);
      ASSERT(std::strlen(d.longName) <= 17);
      RenderMainRendererKind &row = gRM.kinds[kind];
      row.kind = kind;
      row.name = d.name;
      row.longName = d.longName;
      row.allowed = d.allowed;
      row.basic = d.basic;
      row.accelerated = d.accelerated;
      ASSERT(row.kind == kind);
   }
}

/* The software renderer's power-on policy; each rule only disallows it. */
void ApplySoftwarePolicy()
{
   // Host flag 1 exempts the software kind from the first six rules, and flag 2 also exempts it
   // from the three HB3D rules. As the rules can only clear the byte, their order does not matter,
   // and none can bring back a kind that its setting disabled.
   const QELConfig *c = Config();
   Bool host1 = HostFlag(1) != 0;
   Bool host2 = HostFlag(2) != 0;
   Bool host3 = HostFlag(3) != 0;
   Bool software = gRM.softwareRequested;
   uint8 &allowed = gRM.kinds[RENDERMAIN_KIND_SW].allowed;

   if (!host1 && !c->allowSWOnPowerOn) {
      allowed = FALSE;
   }
   if (!c->allowSWOnHB3DPowerOn && !host1 && !host2) {
      allowed = FALSE;
   }
   if (c->requireSoftwareForSWPowerOn && !host1 && !software) {
      allowed = FALSE;
   }
   if (c->requireSoftwareForSWHB3DPowerOn && !software && !host1 && !host2) {
      allowed = FALSE;
   }
   if (c->requireGuestBenefitsForSWPowerOn && !host1 && !host3) {
      allowed = FALSE;
   }
   if (c->requireGuestBenefitsForSWHB3DPowerOn && !host1 && !host2 && !host3) {
      allowed = FALSE;
   }
   // No host flag lifts this last rule. With host flag 1 set, requireSoftwareForSW on and
   // use3dRenderer not "software", the six rules above pass and this one still disallows the kind.
   if (c->requireSoftwareForSW && !software) {
      allowed = FALSE;
   }
}

void LogAllowed()
{
   std::string line = "QELRenderMain: PowerOn allowed ";
   for (const RenderMainRendererKind &row : gRM.kinds) {
      if (row.allowed) {
         line += row.name;
         line += ' ';
      }
   }
   Log("%s\n", line.c_str());
}

// The result may be NULL if a NULL table was installed for the kind; starting such a kind is then
// an ordinary failure, not a crash.
const QELRenderOpsTable *TableOf(uint32 kind)
{
   ASSERT(kind == RENDERMAIN_KIND_BASICOPS || kind == RENDERMAIN_KIND_VK);
   return gRendererTables[kind];
}

void LogCaps(const char *title, const QELRenderOpsCaps *caps)
{
   Log("QELRenderMain: %s\n", title);
   QELCaps_Log(caps);
}

/* Features-only mode: the capability text the launcher collects. */
void OutputFeatures()
{
   ASSERT(QELGL_IsLocked());
   // There is nothing to report without a selected renderer, so this mode panics instead of
   // printing values from empty capabilities.
   if (gRM.selected == kNone) {
      Panic("Unable to find a renderer for caps collection.\n");
   }
   SVGA3dDevCapsSummary summary;
   // The figures come from the selected renderer's capabilities, already clamped to the render-ops
   // limit, and are then lowered to the fixed level. Each feature becomes one "name value" line on
   // standard output.
   QELCaps_ToSummary(&summary, &gRM.selectedCaps, FALSE);
   SVGA3dDevCaps_ClampSummaryToLevel(&summary, kFeaturesLevel);
   for (uint32 id = 0; id < SVGA_FEATURE_COUNT; id++) {
      std::printf("%s %lu\n", SVGAFeature_GetName(id),
                  (unsigned long)SVGAFeature_GetValue(&summary, id));
   }
   std::fflush(stdout);
   Log("QELRenderMain: Failing PowerOn due to requested outputGPUFeatures.\n");
}

/* Sets the client's pending byte and schedules it once; FALSE when already pending. */
Bool RenderMain_SchedulePollOnce(QELPollClient *client, QELPollClientCallback callback)
{
   // The exchange from 0 to 1 decides between concurrent callers: only the one that finds the byte
   // clear goes on to schedule the client.
   uint8 idle = 0;
   if (!__atomic_compare_exchange_n(&client->pending, &idle, 1, false, __ATOMIC_SEQ_CST,
                                    __ATOMIC_SEQ_CST)) {
      return FALSE;
   }
   if (!QELPoll_ScheduleClient(client, callback, kDeferredActionDelayUS)) {
      // Scheduling failed, so the claim is given back; otherwise the byte would stay set and block
      // every later attempt.
      __atomic_store_n(&client->pending, 0, __ATOMIC_SEQ_CST);
      return FALSE;
   }
   return TRUE;
}

// The poll callback only posts the action again. The handler asserts glLock, so the work is left
// to the svga thread instead of being done here.
void ResetClient()
{
   QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_ResetRenderer), FALSE);
}

void RecordingClient()
{
   QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_Recording), FALSE);
}

/* Defers an action that needs a switch the role does not allow now. */
void Defer(QELPollClient *client, QELPollClientCallback callback, const char *deferring,
           const char *already)
{
   if (RenderMain_SchedulePollOnce(client, callback)) {
      Log("%s", deferring);
   } else {
      Log("%s", already);
   }
}

}  // namespace

/* ------------------------------------------------------------------------
 * Renderer tables
 */

void RenderMain_SetRendererTable(uint32 kind, const QELRenderOpsTable *table)
{
   VERIFY(kind == RENDERMAIN_KIND_BASICOPS || kind == RENDERMAIN_KIND_VK);
   // Starting and stopping both look the table up by kind. If it changed while a renderer ran, the
   // stop would power off and unregister a table that was never started.
   VERIFY(!gRM.poweredOn);
   gRendererTables[kind] = table;
}

const QELRenderOpsTable *RenderMain_GetRendererTable(uint32 kind)
{
   VERIFY(kind < RENDERMAIN_NUM_KINDS);
   return gRendererTables[kind];
}

/* ------------------------------------------------------------------------
 * Backend switches
 */

void RenderMain_BeginBackendSwitch(void)
{
   ASSERT(QELGL_IsLocked());
   // The host-events lock comes before qelLock in the lock order and both are taken below, so a
   // caller that already holds qelLock would break that order.
   ASSERT(!QEL_IsLocked());
   ASSERT(RoleAllowsBackendSwitch());
   ASSERT(!gRM.switching);

   Log("QELRenderMain: Beginning backend switch\n");
   // The replay begins before the other locks are taken because its hook is promised glLock alone.
   Begin(RENDERMAIN_SWITCH_REPLAY);

   QEL_LockHostEvents();
   QEL_Lock();
   Begin(RENDERMAIN_SWITCH_SCREEN_COMP);
   Begin(RENDERMAIN_SWITCH_CURSOR);
   Begin(RENDERMAIN_SWITCH_WIN_COMP);
   Begin(RENDERMAIN_SWITCH_HWIN_MUX);
   Begin(RENDERMAIN_SWITCH_CONTROL_MGR);
   QEL_Unlock();
   QEL_UnlockHostEvents();

   gLayer->destroyReadbackContext();
   // A fence needs a running renderer to complete it. The first probe of a power-on has none, so
   // the sync is skipped then.
   if (gRM.current != kNone) {
      gLayer->syncToFence(gLayer->insertFenceAndFlush());
   }
   Begin(RENDERMAIN_SWITCH_FRAME);
   // The flag goes up only after all begin hooks have run, and the end side clears it before the
   // first end hook. A participant that asks RenderMain_IsBackendSwitching from its hook is
   // therefore told FALSE both times.
   gRM.switching = TRUE;
   QELRenderOps_BeginInstall();
}

void RenderMain_EndBackendSwitch(void)
{
   ASSERT(QELGL_IsLocked());
   ASSERT(!QEL_IsLocked());
   ASSERT(gRM.switching);

   // Installing is closed and the capability mask rebuilt before any end hook runs, so the
   // participants resume against the renderer that is now in place.
   gRM.switching = FALSE;
   QELRenderOps_EndInstall();
   gLayer->buildCapMask();

   QEL_LockHostEvents();
   QEL_Lock();
   // The multiplexer ends by itself first, because its hook needs the host-events lock and the
   // replay, which follows it, must run with neither that lock nor qelLock. The remaining
   // participants then need qelLock only, so it is taken a second time.
   End(RENDERMAIN_SWITCH_HWIN_MUX);
   QEL_Unlock();
   QEL_UnlockHostEvents();

   End(RENDERMAIN_SWITCH_REPLAY);
   QEL_Lock();
   End(RENDERMAIN_SWITCH_SCREEN_COMP);
   End(RENDERMAIN_SWITCH_CURSOR);
   End(RENDERMAIN_SWITCH_WIN_COMP);
   End(RENDERMAIN_SWITCH_CONTROL_MGR);
   QEL_Unlock();

   Log("QELRenderMain: Finished backend switch\n");
   End(RENDERMAIN_SWITCH_FRAME);
}

Bool RenderMain_IsBackendSwitching(void)
{
   return gRM.switching;
}

void RenderMain_RegisterSwitchParticipant(uint32 slot, const RenderMainSwitchParticipant *p)
{
   VERIFY(slot < RENDERMAIN_SWITCH_NUM_PARTICIPANTS);
   // Changing a pair during a switch would call an end hook whose begin never ran, or lose the end
   // of one that did.
   ASSERT(!gRM.switching);
   gParticipants[slot] = p;
}

void RenderMain_SetLayerOps(const RenderMainLayerOps *ops)
{
   ASSERT(!gRM.switching);
   gLayer = ops != nullptr ? ops : &kLayer;
}

void RenderMain_SetReportOps(const RenderMainReportOps *ops)
{
   gReport = ops != nullptr ? ops : &kNoRole;
}

/* ------------------------------------------------------------------------
 * Starting and stopping
 */

Bool RenderMain_StartRenderer(uint32 kind, Bool mustSucceed)
{
   ASSERT(QELGL_IsLocked());
   ASSERT(!gRM.switching);
   // Only allowed kinds may be started, so power-on must have settled the kind table first. None
   // is accepted as well and means a plain stop.
   if (kind != kNone) {
      ASSERT(kind < RENDERMAIN_NUM_KINDS);
      ASSERT(gRM.kinds[kind].allowed);
      ASSERT(kind != RENDERMAIN_KIND_HUX);
   }
   RenderMain_BeginBackendSwitch();

   if (gRM.current != kNone) {
      // The reference is bound while current still names the old kind; the log line after PowerOff
      // uses it.
      const RenderMainRendererKind &row = gRM.kinds[gRM.current];
      Log("QELRenderMain: Stopping %s\n", row.name);
      const QELRenderOpsTable *table = TableOf(gRM.current);
      ASSERT(table != nullptr && table->PowerOff != nullptr);
      // The table stays registered for the whole of its PowerOff and is registered again before
      // PowerOn, so the renderer's own entry points are known to the layer during both calls.
      table->PowerOff();
      Log("QELRenderMain: Stopped %s\n", row.name);
      QELRenderOps_Unregister(table);
      gRM.current = kNone;
      gRM.currentCaps = QELRenderOpsCaps{};
   }

   // Cleared between the stop and the start: a loss posted while the old renderer shut down is
   // dropped, while one posted during the new renderer's PowerOn is kept.
   __atomic_store_n(&gRM.lost, 0, __ATOMIC_SEQ_CST);
   Bool result = TRUE;

   if (kind != kNone) {
      const RenderMainRendererKind &row = gRM.kinds[kind];
      Log("QELRenderMain: Starting %s\n", row.name);
      const QELRenderOpsTable *table = TableOf(kind);
      if (table == nullptr) {
         /* This program has no renderer of the kind. */
         result = FALSE;
      } else {
         QELRenderOps_Register(table);
         VERIFY(table->PowerOn != nullptr);
         result = table->PowerOn(&gRM.currentCaps);
         if (!result) {
            QELRenderOps_Unregister(table);
         }
      }
      if (!result) {
         Log("QELRenderMain: Failed to start the renderer: %s\n", row.name);
         // PowerOn writes straight into currentCaps, so a failed start may have left part of a
         // result there. The old renderer is already gone and is not restarted: current stays
         // none.
         gRM.currentCaps = QELRenderOpsCaps{};
      } else {
         Log("QELRenderMain: Started %s\n", row.name);
         gRM.current = kind;
         QELStats_SetString(0, row.name);
      }
   }

   // The test for none comes first because it guards the table index.
   gRM.currentAccelerated = gRM.current != kNone && gRM.kinds[gRM.current].accelerated;

   // A plain stop skips these checks, so power-off can pass TRUE without needing capabilities from
   // a renderer that no longer runs.
   if (mustSucceed && kind != kNone) {
      if (!result) {
         Panic("QELRenderMain: Failed to start the renderer.\n");
      }
      // Only a restart of the selected kind is compared. Others may already rely on the selected
      // capabilities, so coming back with fewer is fatal.
      if (kind == gRM.selected && QELCaps_IsReduced(&gRM.selectedCaps, &gRM.currentCaps)) {
         LogCaps("Original Full Caps:", &gRM.selectedCaps);
         LogCaps("Reduced Caps:", &gRM.currentCaps);
         Log("QELRenderMain: Caps Diff:\n");
         QELCaps_LogDiff(&gRM.selectedCaps, &gRM.currentCaps);
         Panic("QELRenderMain: Full renderer lost capabilities.\n");
      }
      ASSERT(gRM.selectedCaps.maxTextureSize != 0);
      ASSERT(gRM.currentCaps.maxTextureSize != 0);
   }

   // An ordinary failure reaches this line too, so a switch that was begun is closed before the
   // result is returned.
   RenderMain_EndBackendSwitch();
   return result;
}

// Tries candidates by really starting them, each inside its own backend switch, and stops at the
// first that is good enough. The winner is left running and becomes the selected kind. If none
// qualifies, selected stays none, but a candidate that started and fell short may still be
// running; the caller has to stop it.
void RenderMain_ProbeRenderers(Bool want3D, Bool softwareOnly, Bool applySWPolicy,
                               uint32 enabled)
{
   ASSERT(QELGL_IsLocked());
   ASSERT(gRM.selected == kNone);
   // With either condition unmet no candidate is started and selected stays none.
   if (!want3D || (enabled & 1) == 0) {
      return;
   }

   const uint32 *list = softwareOnly ? kSoftwareOnly : kProbeOrder;
   size_t count = softwareOnly ? std::size(kSoftwareOnly) : std::size(kProbeOrder);
   const QELConfig *c = Config();

   for (size_t i = 0; i < count; i++) {
      uint32 kind = list[i];
      ASSERT(kind < RENDERMAIN_NUM_KINDS);
      const RenderMainRendererKind &row = gRM.kinds[kind];
      ProbeResult &probe = gRM.probe[kind];
      Bool usable = row.allowed && !row.basic;

      if (kind == RENDERMAIN_KIND_HUX && !gRM.huxEnabled) {
         continue;
      }
      // The skip does not mark the kind as tried, so a later pass with applySWPolicy FALSE can
      // still start it.
      if (kind == RENDERMAIN_KIND_SW && applySWPolicy && c->avoidSWUnlessGuestBenefits &&
          !HostFlag(3)) {
         if (usable) {
            Log("QELRenderMain: Skipping SW due to qel.avoidSWUnlessGuestBenefits\n");
         }
         continue;
      }
      if (!usable) {
         continue;
      }
      // A kind that started with a maximum texture size of 4096, for example, misses the 8192
      // minimum and is passed over here on the next pass.
      if (probe.tried && !(probe.started && probe.has3D && probe.meetsMinTexture &&
                           probe.capsCollected)) {
         Log("QELRenderMain: Previous attempt to start renderer had insufficient caps: %s\n",
             row.name);
         continue;
      }

      Log("QELRenderMain: Collecting RenderOps caps from %s\n", row.name);
      probe.started = RenderMain_StartRenderer(kind, FALSE);
      probe.tried = TRUE;
      if (probe.started) {
         // currentCaps describes this candidate only until the next start, so the verdict is
         // recorded at once.
         probe.has3D = gRM.currentCaps.has3D != 0;
         probe.meetsMinTexture = gRM.currentCaps.maxTextureSize >= kMinTextureSize;
         if (!probe.meetsMinTexture) {
            Log("QELRenderMain: Renderer failed to meet minimum required texture size "
                "(got=%d, required=%d)\n",
                (int)gRM.currentCaps.maxTextureSize, (int)kMinTextureSize);
         }
         probe.capsCollected = TRUE;
      }
      if (probe.started && probe.has3D && probe.meetsMinTexture && probe.capsCollected) {
         gRM.selected = gRM.current;
         ASSERT(gRM.selected == kind && kind != RENDERMAIN_KIND_HUX);
         return;
      }
   }
}

/* ------------------------------------------------------------------------
 * Power-on and power-off
 */

Bool RenderMain_PowerOn(void)
{
   ASSERT(!gRM.poweredOn);
   ASSERT(QELGL_IsLocked());
   ASSERT(QELThread_IsQELThread());
   Log("QELRenderMain: Powering on RenderMain\n");
   QELRenderOps_SetLostRendererHook(RenderMain_PostLostRenderer);

   gRM = RenderMainState{};
   gRM.poweredOn = TRUE;
   QEL_Lock();
   QELPoll_RegisterClient(&gRM.resetClient, ResetClient);
   QELPoll_RegisterClient(&gRM.recordingClient, RecordingClient);
   QEL_Unlock();
   // The reset above left both at 0, which is the BasicOps kind. Without these lines the first
   // start would try to stop a renderer that was never started.
   gRM.current = kNone;
   gRM.selected = kNone;

   const QELConfig *c = Config();
   // Only the exact word "software" counts; an unset setting or any other text leaves the request
   // off.
   gRM.softwareRequested =
      c->use3dRenderer != nullptr && std::strcmp(c->use3dRenderer, "software") == 0;

   /* Kinds and policy. */
   BuildKindTable();
   gRM.prefer3D = TRUE;
   gRM.allowAccelerated = TRUE;
   ApplyTriState(&gRM.prefer3D, c->prefer3dRenderer);
   ApplyTriState(&gRM.allowAccelerated, c->allowAcceleratedRenderers);
   Log("QELRenderMain: Policy: prefer3dRenderer=%d allowAcceleratedRenderers=%d\n",
       gRM.prefer3D, gRM.allowAccelerated);

   // The settings are applied before the restrictions below, so a setting of 1 can allow a kind
   // but cannot override a later rule that disallows it.
   for (uint32 kind = 0; kind < RENDERMAIN_NUM_KINDS; kind++) {
      if (kKinds[kind].enable != nullptr) {
         ApplyTriState(&gRM.kinds[kind].allowed, c->*kKinds[kind].enable);
      }
   }
   gRM.kinds[RENDERMAIN_KIND_HUX].allowed = FALSE;
   gRM.huxEnabled = FALSE;
   gRM.huxRequired = FALSE;
   ASSERT(QELConfig_IsValid());

   ApplySoftwarePolicy();

   // With enableGLBasicRenderer at 1, for example, GLBasic is allowed above and disallowed again
   // here, because basic kinds are never candidates.
   for (RenderMainRendererKind &row : gRM.kinds) {
      if (!gRM.allowAccelerated && row.accelerated) {
         row.allowed = FALSE;
      }
      if (row.basic) {
         row.allowed = FALSE;
      }
   }

   // Forcing a renderer only removes the others. A kind that is already disallowed stays so when
   // named, and a name that matches no row leaves nothing to start.
   if (IsSet(c->forceRenderer)) {
      for (RenderMainRendererKind &row : gRM.kinds) {
         // The bounds reach past the terminator of the longest permitted names, so whole names are
         // compared: "VK" and "VKRenderer" match kind 8, "VKR" does not.
         if (std::strncmp(c->forceRenderer, row.name, 11) != 0 &&
             std::strncmp(c->forceRenderer, row.longName, 19) != 0) {
            row.allowed = FALSE;
         }
      }
   }

   // After this loop only kind 8 can still be allowed, as kind 0 is basic and was dropped above.
   // TableOf relies on this, since it asserts that it is given kind 0 or 8.
   for (RenderMainRendererKind &row : gRM.kinds) {
      if (row.kind != RENDERMAIN_KIND_BASICOPS && row.kind != RENDERMAIN_KIND_VK &&
          row.allowed) {
         Log("QELRenderMain: Disallowing renderer due to missing ops: %s\n", row.name);
         row.allowed = FALSE;
      }
   }

   LogAllowed();
   Log("QELRenderMain: HUX %s by config\n", "not enabled");
   for (ProbeResult &probe : gRM.probe) {
      probe = ProbeResult{};
   }

   /* Selection. */
   if (gRM.prefer3D && gRM.softwareRequested) {
      ASSERT(gRM.selected == kNone);
      RenderMain_ProbeRenderers(TRUE, TRUE, TRUE, TRUE);
      if (gRM.selected == kNone) {
         Log("QELRenderMain: Retrying renderer selection without qel.use3dRenderer "
             "requirements\n");
      }
   }
   // Reached with a selection only if the software-only pass found one; in that case the general
   // pass must not run, because probing asserts that nothing is selected yet.
   if (gRM.selected == kNone) {
      RenderMain_ProbeRenderers(gRM.prefer3D, FALSE, TRUE, TRUE);
      if (gRM.selected == kNone && c->avoidSWUnlessGuestBenefits && gRM.prefer3D &&
          HostFlag(1)) {
         Log("QELRenderMain: Retrying renderer selection without SW policy\n");
         RenderMain_ProbeRenderers(TRUE, TRUE, FALSE, TRUE);
      }
      if (gRM.selected == kNone && gRM.prefer3D) {
         Log("QELRenderMain: Retrying renderer selection without 3D requirements\n");
         RenderMain_ProbeRenderers(FALSE, FALSE, FALSE, FALSE);
      }
   }

   // Usually the winner of the probe is still running and nothing happens. If nothing was selected
   // but a candidate that fell short is still up, this call with none stops it.
   if (gRM.current != gRM.selected) {
      if (!RenderMain_StartRenderer(gRM.selected, FALSE)) {
         gRM.selected = kNone;
      }
   }
   gRM.huxProxiedAtSelection = gRM.huxProxied;

   if (gRM.selected == kNone) {
      Log("QELRenderMain: Unable to find a renderer\n");
      gRM.currentCaps = QELRenderOpsCaps{};
   } else {
      Log("QELRenderMain: Found Full Renderer: %s\n", gRM.kinds[gRM.selected].longName);
      ASSERT(gRM.current == gRM.selected);
   }

   // Clamping comes before the copies below, so all three values agree: a renderer that reports
   // 65536 ends with 32768 in currentCaps, selectedCaps and maxTextureSize.
   if (gRM.currentCaps.maxTextureSize > kRenderOpsMaxTextureSize) {
      Log("QELRenderMain: Clamping maximum texture size down to RenderOps limit "
          "(from %d, to %d)\n",
          (int)gRM.currentCaps.maxTextureSize, (int)kRenderOpsMaxTextureSize);
      gRM.currentCaps.maxTextureSize = kRenderOpsMaxTextureSize;
   }
   gRM.selectedCaps = gRM.currentCaps;
   gRM.maxTextureSize = gRM.selectedCaps.maxTextureSize;
   if (c->renderOpsLogCaps || c->renderopsVerboseLogCaps) {
      LogCaps("Full Caps:", &gRM.selectedCaps);
   }

   // This mode fails the power-on on purpose, even with a good renderer. It must follow the copy
   // into selectedCaps, which the output reads. As poweredOn stays TRUE, a later
   // RenderMain_PowerOff still stops the renderer.
   if (QEL_IsFeaturesOnly()) {
      OutputFeatures();
      return FALSE;
   }

   if (gRM.selected == kNone) {
      Log("QELRenderMain: Failed to PowerOn: Unable to find a suitable graphics renderer.\n");
      PostMessage(MSG_ERROR, MSG_MAGIC "(msg.qel.noRendererFound)"
                             "Unable to find a suitable graphics renderer.\n");
      return FALSE;
   }

   if (!gRM.selectedCaps.has3D && c->require3dRendererAvailable) {
      Panic("Config option qel.require3dRendererAvailable set, but no 3D renderers "
            "found.\n");
   }
   if (c->requireHUXRenderer) {
      /* The HUX renderer never starts here. */
      ASSERT(FALSE);
      Panic("Config option qel.requireHUXRenderer set, but HUX renderer didn't start.\n");
   }
   if (c->requireHardwareRenderer && !gRM.kinds[gRM.selected].accelerated) {
      Panic("Config option qel.requireHardwareRenderer set, but no hardware renderers "
            "found.\n");
   }

   if (gRM.current == gRM.selected) {
      Log("QELRenderMain: The correct renderer is already running.\n");
   } else {
      RenderMain_StartRenderer(gRM.selected, TRUE);
   }
   Log("QELRenderMain: maxTextureSize=%d\n", (int)gRM.maxTextureSize);
   ASSERT(gRM.current != kNone);
   ASSERT(gRM.maxTextureSize != 0);
   ASSERT(gRM.maxTextureSize <= gRM.currentCaps.maxTextureSize);
   // Enabled without looking at the rotation period; the poll turns itself off on its first tick
   // if the period is 0.
   QELPoll_Enable1HzPoll(QELPoll1Hz_RenderMain, TRUE);
   Log("QELRenderMain: RenderMain successfully powered on.\n");
   return TRUE;
}

void RenderMain_PowerOff(void)
{
   /* The core powers off after a power-on that never reached selection, too. */
   if (!gRM.poweredOn) {
      return;
   }
   RenderMain_StartRenderer(kNone, TRUE);
   // The selected kind, its capabilities and the texture limit keep their values until the next
   // power-on resets them.
   gRM.poweredOn = FALSE;
}

/* ------------------------------------------------------------------------
 * Lost renderer, reset and recording
 */

void RenderMain_PostLostRenderer(void)
{
   // The flag is stored before the action is posted, so the svga thread's handler already sees the
   // renderer as lost.
   __atomic_store_n(&gRM.lost, 1, __ATOMIC_SEQ_CST);
   QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_LostRenderer), FALSE);
   // The role is told here on the calling thread and again by the action handler, so its
   // lostRenderer hook must cope with a repeated report of the same loss.
   ReportLost();
}

Bool RenderMain_IsRendererLost(void)
{
   return __atomic_load_n(&gRM.lost, __ATOMIC_SEQ_CST);
}

// This handler restarts nothing and leaves the lost flag set; the flag is cleared by the next call
// to RenderMain_StartRenderer.
void RenderMain_HandleLostRenderer(void)
{
   ASSERT(QELGL_IsLocked());
   Log("QELRenderMain: LostRenderer\n");
   ReportLost();
}

void RenderMain_HandleResetRenderer(void)
{
   ASSERT(QELGL_IsLocked());
   if (!RoleAllowsBackendSwitch()) {
      Defer(&gRM.resetClient, ResetClient, "QELRenderMain: Deferring ResetRenderer action\n",
            "QELRenderMain: ResetRenderer action already deferred\n");
      return;
   }
   Log("QELRenderMain: ResetRenderer%s\n",
       RenderMain_IsRendererLost() ? " (in LostRenderer)" : "");
   // The reset itself is the role's work. Without an installed hook the action ends with the log
   // line.
   if (gReport->resetRenderer != nullptr) {
      gReport->resetRenderer();
   }
}

void RenderMain_HandleRecording(void)
{
   ASSERT(QELGL_IsLocked());
   if (!RoleAllowsBackendSwitch()) {
      Defer(&gRM.recordingClient, RecordingClient,
            "QELRenderMain: Deferring recording action\n",
            "QELRenderMain: Recording action already deferred\n");
      return;
   }
   // A backend switch stops every participant and drains the renderer, so it is entered only when
   // there is a recording change to apply.
   if (QELRenderRecord_IsChangePending()) {
      RenderMain_BeginBackendSwitch();
      // Applied between begin and end, while the render-ops layer hands out no table, so no caller
      // can pick one up in the middle of the change.
      QELRenderRecord_ApplyPending();
      RenderMain_EndBackendSwitch();
   }
}

void RenderMain_LostRendererAction(void)
{
   RenderMain_HandleLostRenderer();
}

void RenderMain_ResetRendererAction(void)
{
   RenderMain_HandleResetRenderer();
}

void RenderMain_RecordingAction(void)
{
   RenderMain_HandleRecording();
}

void RenderMain_Poll1Hz(uint32 seconds)
{
   uint32 period = uint32(Config()->qelReplayRotateFileSeconds);
   // A period of 0 means no rotation. Returning here also protects the remainder below from
   // dividing by zero, and the poll stays off until the next power-on enables it.
   if (period == 0) {
      QELPoll_Enable1HzPoll(QELPoll1Hz_RenderMain, FALSE);
      return;
   }
   // With a period of 60, an update is requested at seconds 60 and 120 but not at 90; a count of 0
   // also matches.
   if (seconds % period == 0) {
      QELRenderRecord_RequestUpdate();
   }
}

/* ------------------------------------------------------------------------
 * Queries
 */

uint32 RenderMain_GetRendererKind(void)
{
   ASSERT(QELGL_IsLocked());
   ASSERT(gRM.current != RENDERMAIN_KIND_HUX);
   return gRM.current;
}

uint32 RenderMain_GetSelectedRendererKind(void)
{
   ASSERT(QELGL_IsLocked());
   ASSERT(gRM.selected != RENDERMAIN_KIND_HUX);
   return gRM.selected;
}

Bool RenderMain_IsHUXProxied(void)
{
   ASSERT(QELGL_IsLocked());
   return gRM.huxProxied;
}

QELRenderOpsCaps *RenderMain_GetSelectedRendererCaps(void)
{
   ASSERT(QELGL_IsLocked());
   ASSERT(gRM.poweredOn);
   ASSERT(gRM.selected != kNone);
   // The caller gets a pointer into the live state, not a copy, and the next power-on overwrites
   // what it points to.
   return &gRM.selectedCaps;
}

uint32 RenderMain_GetMaxTextureSize(void)
{
   // Callers must wait for a successful selection, as the limit is zero until then. Unlike the
   // queries above, this one does not assert glLock.
   ASSERT(gRM.maxTextureSize != 0);
   return gRM.maxTextureSize;
}

const char *RenderMain_GetRendererLongName(uint32 kind)
{
   if (kind == kNone) {
      return "None";
   }
   ASSERT(kind < RENDERMAIN_NUM_KINDS);
   // The name comes from the constant table, so it is available before the first power-on has
   // built the rows. The range test keeps a bad kind from reading past the table even where the
   // ASSERT does not stop it.
   return kind < RENDERMAIN_NUM_KINDS ? kKinds[kind].longName : "None";
}

const char *RenderMain_GetRendererName(uint32 kind)
{
   if (kind == kNone) {
      return "None";
   }
   ASSERT(kind < RENDERMAIN_NUM_KINDS);
   return kind < RENDERMAIN_NUM_KINDS ? kKinds[kind].name : "None";
}
