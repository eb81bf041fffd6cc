/*
 * What the fence queues call in the render-ops layer and the host channel,
 * until both declare these themselves.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/qelSandboxProtocol.h"

/* Render-ops fences and async readbacks. */
uint64 QELRenderOps_InsertFenceAndFlush(void);
void QELRenderOps_SyncToFence(uint64 seq);
Bool QELRenderOps_HasFencePassed(uint64 seq);
void QELRenderOps_Poll(void);
void QELRenderOps_QueueActionOnNextFence(uint32 bits);
Bool QELRenderOps_IsPollingNeeded(void);
Bool QELRenderOps_AsyncReadbackHasPassed(uint32 bufferId);
void QELRenderOps_SyncToAsyncReadback(uint32 bufferId);
void QELRenderOps_DownloadAsyncBuffer(uint32 bufferId, uint8 *dst, uint32 size);

/* Host channel. */
void QELSandboxComm_PublishFence(uint32 queue, uint64 value);
void QELSandboxComm_CompleteQuery(uint32 slot, const void *result);
void *QELSandboxComm_GetDataBuffer(QELDataBufferHandle handle, uint64 size);
