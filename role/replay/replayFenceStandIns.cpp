/*
 * Stand-ins for the render-ops fence calls and the host channel's fence
 * and query publishing, until those modules provide them. They are weak:
 * the real definitions replace them. Reaching one is an internal error.
 */
#include "role/replay/replayFenceDeps.h"

#include "base/util.h"

#define RF_WEAK __attribute__((weak))

RF_WEAK uint64 QELRenderOps_InsertFenceAndFlush(void) { NOT_IMPLEMENTED(); }
RF_WEAK void QELRenderOps_SyncToFence(uint64) { NOT_IMPLEMENTED(); }
RF_WEAK Bool QELRenderOps_HasFencePassed(uint64) { NOT_IMPLEMENTED(); }
RF_WEAK void QELRenderOps_Poll(void) { NOT_IMPLEMENTED(); }
RF_WEAK void QELRenderOps_QueueActionOnNextFence(uint32) { NOT_IMPLEMENTED(); }
RF_WEAK Bool QELRenderOps_IsPollingNeeded(void) { NOT_IMPLEMENTED(); }
RF_WEAK Bool QELRenderOps_AsyncReadbackHasPassed(uint32) { NOT_IMPLEMENTED(); }
RF_WEAK void QELRenderOps_SyncToAsyncReadback(uint32) { NOT_IMPLEMENTED(); }
RF_WEAK void QELRenderOps_DownloadAsyncBuffer(uint32, uint8 *, uint32) { NOT_IMPLEMENTED(); }
RF_WEAK void QELSandboxComm_PublishFence(uint32, uint64) { NOT_IMPLEMENTED(); }
RF_WEAK void QELSandboxComm_CompleteQuery(uint32, const void *) { NOT_IMPLEMENTED(); }
RF_WEAK void *QELSandboxComm_GetDataBuffer(QELDataBufferHandle, uint64) { NOT_IMPLEMENTED(); }
