/*
 * The recording table and the record-mode controller.
 */
#include "renderers/qelRenderRecord.h"

#include "base/util.h"
#include "main/qelThread.h"
#include "public/qelStatsInfo.h"

#include <atomic>

QELSTAT_DEFINE_TIMED(StQELRecordOpsRecordFrame, "QELRecordOps_RecordFrame");
QELSTAT_DEFINE_COUNTER(StQELRecordOpsApplyPending, "QELRecordOps_ApplyPending");

namespace {

/*
 * The controller's state. The qel thread writes it (power-on, the 1 Hz
 * poll), the svga thread reads it in its recording action.
 */
struct RenderRecordState {
   std::atomic<uint8> updatePending;
   std::atomic<uint32> currentMode;
   std::atomic<uint32> requestedMode;
};

RenderRecordState gRecord;

/* The recording back ends are not available. */
[[noreturn]] void RecordingUnavailable()
{
   ASSERT(QELRenderOps_IsGLLocked());
   Panic("VERIFY %s:%d \n", __FILE__, __LINE__);
}

/* The one stop shared by every forwarding slot of the recording table. */
[[noreturn]] void RecordOpsStop()
{
   Panic("VERIFY %s:%d \n", __FILE__, __LINE__);
}

template <typename Slot>
struct RecordStop;

template <typename R, typename... Args>
struct RecordStop<R (*)(Args...)> {
   static R Fn(Args...) { RecordOpsStop(); }
};

Bool RecordPowerOn(QELRenderOpsCaps *)
{
   NOT_IMPLEMENTED();
}

void RecordPowerOff(void)
{
   NOT_IMPLEMENTED();
}

void RecordDebugFill(QELImage *) {}

void RecordDownloadSurfaceToSysMem(QELImage *, SVGA3dBltImage *,
                                   const SVGA3dVolumeCopyBox *)
{
   VERIFY(FALSE);
}

constexpr QELRenderOpsTable BuildRecordTable()
{
   QELRenderOpsTable t{};
#define RECORD_FILL(index, name, ...) t.name = RecordStop<decltype(t.name)>::Fn;
   QELRENDEROPS_SLOTS(RECORD_FILL)
#undef RECORD_FILL
   t.reserved7 = nullptr;
   t.reserved24 = nullptr;
   t.reserved25 = nullptr;
   t.PowerOn = RecordPowerOn;
   t.PowerOff = RecordPowerOff;
   t.DebugFill = RecordDebugFill;
   t.DownloadSurfaceToSysMem = RecordDownloadSurfaceToSysMem;
   return t;
}

/* Ends the process for a recording mode; a mode above 2 is an internal error. */
void CheckMode(uint32 mode)
{
   switch (mode) {
   case 0:
      break;
   case 1:
   case 2:
      RecordingUnavailable();
   default:
      ASSERT(FALSE);
      break;
   }
}

}  // namespace

const QELRenderOpsTable QELRenderRecordOpsTable = BuildRecordTable();

void QELRenderRecord_SetMode(uint32 mode)
{
   ASSERT(mode <= 2);
   gRecord.requestedMode.store(mode);
   QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_Recording), FALSE);
}

void QELRenderRecord_RequestUpdate(void)
{
   gRecord.updatePending.store(TRUE);
   QELThread_PostSVGAAction(QEL_ACTION_BIT(QEL_Action_Recording), FALSE);
}

Bool QELRenderRecord_IsChangePending(void)
{
   return gRecord.requestedMode.load() != gRecord.currentMode.load() ||
          gRecord.updatePending.load() != 0;
}

void QELRenderRecord_ApplyPending(void)
{
   QELSTAT_INC(StQELRecordOpsApplyPending);
   ASSERT(QELRenderOps_IsGLLocked());

   if (gRecord.updatePending.load()) {
      CheckMode(gRecord.currentMode.load());
      gRecord.updatePending.store(FALSE);
   }
   /* The requested mode is never taken over: no mode but 0 can run here. */
   CheckMode(gRecord.currentMode.load());
}

void QELRenderRecord_RecordFrame(uint32 screenId)
{
   QELSTAT_TIME_SCOPE(StQELRecordOpsRecordFrame);
   ASSERT(QELRenderOps_IsGLLocked());
   UNUSED_PARAM(screenId);
   VERIFY(FALSE);
}
