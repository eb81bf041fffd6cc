/*
 * What renderer selection hands to its neighbours, routed through the
 * recorder: every program of these tests installs, before main runs,
 * recording switch participants and render-ops steps (each records its
 * call, then the system's own runs), an observer of action posts, a report
 * table that keeps lost-renderer reports, resets and user messages, and a
 * window count of the test's choice. RenderEnv makes the test's thread the
 * qel thread.
 */
#include "renderTestEnv.h"

#include "main/qelLocks.h"
#include "main/qelThread.h"
#include "main/qelUIManagers.h"
#include "role/replay/qelRoleReplay.h"
#include "swb/swbMain.h"
#include "public/qelRenderOpsFence.h"

using rmtest::Rec;

namespace {

// Each recording function notes its call in the shared Recorder. Those for switch participants and
// layer steps then run the system's own function, while those for posts, reports and the window
// count only record or answer. Constant tables hold these functions, and a namespace-scope object
// hands the tables to the system during static initialization. RecordCall samples the lock states
// first, then holds the recorder's mutex only while it appends the entry, so a recorded function
// reached from inside another one can take the mutex in turn.
void RecordCall(const char *name)
{
   bool qel = QEL_IsLocked();
   bool events = MXUser_IsCurThreadHoldingExclLock(QELLocks_GetExclLock(QELLOCK_HOST_EVENTS));
   bool gl = QELGL_IsLocked();
   std::lock_guard<std::mutex> g(Rec().lock);
   Rec().calls.push_back(std::string(name) + " qel=" + (qel ? "1" : "0") +
                         " events=" + (events ? "1" : "0") + " gl=" + (gl ? "1" : "0"));
}

/* A void (void) entry point: recorded, then the system's own runs. */
#define RM_RECORDED(name)                                                      \
   void Recorded##name()                                                       \
   {                                                                           \
      RecordCall(#name);                                                       \
      name();                                                                  \
   }

// Token pasting gives RecordedQELRoleReplay_BeginBackendSwitch, the name the participant tables
// below rely on. With the three locks held it adds "QELRoleReplay_BeginBackendSwitch qel=1
// events=1 gl=1".
RM_RECORDED(QELRoleReplay_BeginBackendSwitch)
RM_RECORDED(QELRoleReplay_EndBackendSwitch)
RM_RECORDED(SWBScreenComp_BeginBackendSwitch)
RM_RECORDED(SWBScreenComp_EndBackendSwitch)
RM_RECORDED(SWBCursor_BeginBackendSwitch)
RM_RECORDED(SWBCursor_EndBackendSwitch)
RM_RECORDED(SWBWinComp_BeginBackendSwitch)
RM_RECORDED(SWBWinComp_EndBackendSwitch)
RM_RECORDED(HWinMux_BeginRendererSwitch)
RM_RECORDED(HWinMux_EndRendererSwitch)
RM_RECORDED(QELControlMgr_BeginBackendSwitch)
RM_RECORDED(QELControlMgr_EndBackendSwitch)
RM_RECORDED(QELRenderOps_DestroyReadbackContext)
RM_RECORDED(QELRenderOps_BuildCapMask)
RM_RECORDED(QELFrame_EndFrameImmediately)

uint64 RecordedInsertFenceAndFlush()
{
   RecordCall("QELRenderOps_InsertFenceAndFlush");
   // The system's own fence number goes back to the caller, so a later wait on it is a real one.
   return QELRenderOps_InsertFenceAndFlush();
}

void RecordedSyncToFence(uint64 seq)
{
   // The sequence number is passed on but not recorded; a test sees only the order of the call and
   // its locks.
   RecordCall("QELRenderOps_SyncToFence");
   QELRenderOps_SyncToFence(seq);
}

#define RM_PARTICIPANT(name, begin, end)                                       \
   constexpr RenderMainSwitchParticipant name = { Recorded##begin, Recorded##end }

RM_PARTICIPANT(kReplay, QELRoleReplay_BeginBackendSwitch, QELRoleReplay_EndBackendSwitch);
RM_PARTICIPANT(kScreenComp, SWBScreenComp_BeginBackendSwitch, SWBScreenComp_EndBackendSwitch);
RM_PARTICIPANT(kCursor, SWBCursor_BeginBackendSwitch, SWBCursor_EndBackendSwitch);
RM_PARTICIPANT(kWinComp, SWBWinComp_BeginBackendSwitch, SWBWinComp_EndBackendSwitch);
RM_PARTICIPANT(kHWinMux, HWinMux_BeginRendererSwitch, HWinMux_EndRendererSwitch);
RM_PARTICIPANT(kControlMgr, QELControlMgr_BeginBackendSwitch, QELControlMgr_EndBackendSwitch);
// Written out by hand because RM_PARTICIPANT would paste its prefix onto nullptr. This participant
// acts only at the end of a switch.
constexpr RenderMainSwitchParticipant kFrame = { nullptr, RecordedQELFrame_EndFrameImmediately };

constexpr RenderMainLayerOps kLayer = {
   RecordedQELRenderOps_DestroyReadbackContext, RecordedInsertFenceAndFlush,
   RecordedSyncToFence, RecordedQELRenderOps_BuildCapMask };

void RecordPost(uint32 bits, Bool)
{
   std::lock_guard<std::mutex> g(Rec().lock);
   // One entry per post, bits unsplit: a post of 0x3 counts for Posts(0x3) but not for Posts(0x1).
   Rec().posted.push_back(bits);
}

constexpr QELThreadPostObserver kPosts = { RecordPost };

void RecordMessage(uint32 severity, const char *text)
{
   std::lock_guard<std::mutex> g(Rec().lock);
   // The text is copied into a std::string, so the entry does not depend on the caller's buffer.
   Rec().messages.push_back(rmtest::PostedMessage{ severity, text });
}

void RecordLostRenderer()
{
   std::lock_guard<std::mutex> g(Rec().lock);
   Rec().lostRenderer++;
}

void RecordResetRenderer()
{
   std::lock_guard<std::mutex> g(Rec().lock);
   Rec().resetRenderer++;
}

constexpr RenderMainReportOps kReports = { RecordLostRenderer, RecordResetRenderer,
                                           RecordMessage };

uint32 NumWindows()
{
   std::lock_guard<std::mutex> g(Rec().lock);
   return Rec().numWindows;
}

constexpr HWinMuxWindowOps kWindows = { NumWindows };

struct RecorderInstallation {
   RecorderInstallation()
   {
      // The position in this list is the slot number, so the order must match the system's slots.
      // If the slot count grew, the added entries would be null; if it shrank, the list would no
      // longer compile.
      const RenderMainSwitchParticipant *participants[RENDERMAIN_SWITCH_NUM_PARTICIPANTS] = {
         &kReplay, &kScreenComp, &kCursor, &kWinComp, &kHWinMux, &kControlMgr, &kFrame };
      for (uint32 slot = 0; slot < RENDERMAIN_SWITCH_NUM_PARTICIPANTS; slot++) {
         RenderMain_RegisterSwitchParticipant(slot, participants[slot]);
      }
      RenderMain_SetLayerOps(&kLayer);
      RenderMain_SetReportOps(&kReports);
      QELThread_SetPostObserver(&kPosts);
      HWinMux_SetWindowOps(&kWindows);
   }
};

// Nothing refers to this object by name; it exists for its constructor. The tables it registers
// are constexpr, hence initialized before it runs.
RecorderInstallation gInstallation;

}  // namespace
