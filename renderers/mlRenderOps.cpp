/*
 * Stops of the machine-learning slots.
 */
#include "renderers/mlRenderOps.h"

#include "base/util.h"
#include "public/qelConfig.h"
#include "public/qelStatsInfo.h"

QELSTAT_DEFINE_COUNTER(StMLDefineTensorView, "ML_DefineTensorView");
QELSTAT_DEFINE_COUNTER(StMLDefineGraph, "ML_DefineGraph");
QELSTAT_DEFINE_TIMED(StMLRunGraph, "ML_RunGraph");
QELSTAT_DEFINE_COUNTER(StMLDestroyGraph, "ML_DestroyGraph");

namespace {

/* The host's flag stored just before the "qel.ml.libPexaBackend" path. */
constexpr size_t kMLBackendFlagOffset = 0x5a8;
static_assert(kMLBackendFlagOffset < sizeof(QELConfig));

/*
 * Ends the process at the caller's position: as a failed check when the
 * host enabled the backend, as a failed assertion otherwise.
 */
[[noreturn]] void MLStop(int line)
{
   const uint8 *config = reinterpret_cast<const uint8 *>(QELConfig_Get());
   if (config[kMLBackendFlagOffset] != 0) {
      Panic("VERIFY %s:%d \n", __FILE__, line);
   }
   Panic("ASSERT %s:%d \n", __FILE__, line);
}

}  // namespace

void MLRenderOps_DefineTensorView(const void *, uint32)
{
   QELSTAT_INC(StMLDefineTensorView);
   MLStop(__LINE__);
}

void MLRenderOps_DestroyTensorView(const void *, uint32)
{
   MLStop(__LINE__);
}

void MLRenderOps_DefineGraph(const void *, uint32)
{
   QELSTAT_INC(StMLDefineGraph);
   MLStop(__LINE__);
}

void MLRenderOps_DestroyGraph(const void *, uint32)
{
   QELSTAT_INC(StMLDestroyGraph);
   MLStop(__LINE__);
}

void MLRenderOps_RunGraph(const void *, uint32)
{
   QELSTAT_TIME_SCOPE(StMLRunGraph);
   MLStop(__LINE__);
}
