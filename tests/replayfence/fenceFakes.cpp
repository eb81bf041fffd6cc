#include "tests/replayfence/fenceFakes.h"

#include "role/replay/replayFenceDeps.h"
#include "tests/fakes/fakeRenderOps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

FenceFakes gFakes;

Bool FakeIsSharedSurfaceReady(uint32 id)
{
   return gFakes.surfaceReady.count(id) != 0;
}

void FakeSyncToSharedSurfaceReady(uint32 id)
{
   gFakes.surfaceSyncs.push_back(id);
   gFakes.surfaceReady.insert(id);
}

Bool FakeGetQELCap(uint32 index)
{
   return index == QEL_CAP_BLIT_TO_SHARED;
}

} // namespace

FenceFakes &Fakes()
{
   return gFakes;
}

void FenceFakes_Reset()
{
   gFakes = FenceFakes();
}

const QELRenderOpsTable FenceFakes_Table = [] {
   QELRenderOpsTable t = FakeRenderOps_Table;
   t.GetQELCap = FakeGetQELCap;
   t.IsSharedSurfaceReady = FakeIsSharedSurfaceReady;
   t.SyncToSharedSurfaceReady = FakeSyncToSharedSurfaceReady;
   return t;
}();

/* ---- render-ops layer ---- */

uint64 QELRenderOps_InsertFenceAndFlush(void)
{
   gFakes.flushActions.push_back(gFakes.nextActions);
   gFakes.nextActions = 0;
   return ++gFakes.lastSeq;
}

void QELRenderOps_SyncToFence(uint64 seq)
{
   EXPECT_LE(seq, gFakes.lastSeq);
   gFakes.syncs.push_back(seq);
   gFakes.passedUpTo = std::max(gFakes.passedUpTo, seq);
}

Bool QELRenderOps_HasFencePassed(uint64 seq)
{
   EXPECT_LE(seq, gFakes.lastSeq);
   return seq <= gFakes.passedUpTo;
}

void QELRenderOps_Poll(void) {}

void QELRenderOps_QueueActionOnNextFence(uint32 bits)
{
   gFakes.nextActions |= bits;
}

Bool QELRenderOps_IsPollingNeeded(void)
{
   return gFakes.passedUpTo < gFakes.lastSeq;
}

Bool QELRenderOps_AsyncReadbackHasPassed(uint32 bufferId)
{
   return gFakes.readbackPassed.count(bufferId) != 0;
}

void QELRenderOps_SyncToAsyncReadback(uint32 bufferId)
{
   gFakes.readbackSyncs.push_back(bufferId);
   gFakes.readbackPassed.insert(bufferId);
}

void QELRenderOps_DownloadAsyncBuffer(uint32 bufferId, uint8 *dst, uint32 size)
{
   gFakes.downloads.push_back({ bufferId, size });
   memset(dst, (int)(0xA0 + bufferId), size);
}

/* ---- host channel ---- */

void QELSandboxComm_PublishFence(uint32 queue, uint64 value)
{
   EXPECT_LE(queue, 2u);
   /* The channel's own rule: strictly greater than what was published. */
   EXPECT_GT(value, gFakes.region[queue]);
   gFakes.region[queue] = value;
   gFakes.published.push_back({ queue, value });
}

void QELSandboxComm_CompleteQuery(uint32 slot, const void *result)
{
   EXPECT_LT(slot, QEL_REGION_QUERY_SLOTS);
   const uint8 *r = (const uint8 *)result;
   gFakes.queryResults[slot] = std::vector<uint8>(r, r + QEL_REGION_QUERY_RESULT_SIZE);
}

void *QELSandboxComm_GetDataBuffer(QELDataBufferHandle handle, uint64 size)
{
   gFakes.bufferLookups.push_back({ handle, size });
   uint64 offset = handle >> 8;
   EXPECT_LE(offset + size, gFakes.dataBuffer.size());
   return gFakes.dataBuffer.data() + offset;
}
