/*
 * Stands in for the renderer and the host channel behind the fence queues. The fakes log their
 * calls in, or answer from, one shared FenceFakes object, which tests reach through Fakes(). A
 * flush hands out the next sequence number, and a fence counts as passed once passedUpTo reaches
 * it, which a sync also brings about. Installing powers the render-ops layer on before registering
 * the table and handing over both function sets; removal runs in the opposite direction.
 */
#include "tests/replayfence/fenceFakes.h"

#include "renderers/qelRenderOpsState.h"
#include "public/qelRenderOpsFence.h"
#include "role/replay/replayFence.h"
#include "swb/renderMain.h"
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
   // Assigns in place, so references from Fakes() stay valid while their contents return to the
   // defaults.
   gFakes = FenceFakes();
}

const QELRenderOpsTable FenceFakes_Table = [] {
   QELRenderOpsTable t = {};
   t.GetQELCap = FakeGetQELCap;
   t.IsSharedSurfaceReady = FakeIsSharedSurfaceReady;
   t.SyncToSharedSurfaceReady = FakeSyncToSharedSurfaceReady;
   FakeRenderOps_FillRequired(&t);
   return t;
}();

/*
 * The render fences and the host channel the fence queues are given. The
 * drain action that a flush carries is taken from where
 * QELRenderOps_QueueActionOnNextFence leaves it.
 */
namespace {

uint64 FakeInsertFenceAndFlush()
{
   // Taking and clearing the bits makes each entry hold only the actions queued since the previous
   // flush. The first sequence returned is 1, so 0 never names a real fence.
   gFakes.flushActions.push_back(qelRenderOpsState.fenceQueue.nextActions);
   qelRenderOpsState.fenceQueue.nextActions = 0;
   return ++gFakes.lastSeq;
}

void FakeSyncToFence(uint64 seq)
{
   EXPECT_LE(seq, gFakes.lastSeq);
   gFakes.syncs.push_back(seq);
   // The maximum keeps progress from going back: syncing to 2 after 5 leaves 5.
   gFakes.passedUpTo = std::max(gFakes.passedUpTo, seq);
}

Bool FakeHasFencePassed(uint64 seq)
{
   EXPECT_LE(seq, gFakes.lastSeq);
   return seq <= gFakes.passedUpTo;
}

Bool FakeAsyncReadbackHasPassed(uint32 bufferId)
{
   return gFakes.readbackPassed.count(bufferId) != 0;
}

void FakeSyncToAsyncReadback(uint32 bufferId)
{
   gFakes.readbackSyncs.push_back(bufferId);
   gFakes.readbackPassed.insert(bufferId);
}

void FakeDownloadAsyncBuffer(uint32 bufferId, uint8 *dst, uint32 size)
{
   gFakes.downloads.push_back({ bufferId, size });
   // The fill byte tells buffers apart: buffer 3 yields 0xA3 throughout.
   memset(dst, (int)(0xA0 + bufferId), size);
}

void FakePublishFence(uint32 queue, uint64 value)
{
   EXPECT_LE(queue, 2u);
   /* The channel's own rule: strictly greater than what was published. */
   EXPECT_GT(value, gFakes.region[queue]);
   gFakes.region[queue] = value;
   gFakes.published.push_back({ queue, value });
}

void FakeCompleteQuery(uint32 slot, const void *result)
{
   EXPECT_LT(slot, QEL_REGION_QUERY_SLOTS);
   const uint8 *r = (const uint8 *)result;
   gFakes.queryResults[slot] = std::vector<uint8>(r, r + QEL_REGION_QUERY_RESULT_SIZE);
}

void *FakeGetDataBuffer(QELDataBufferHandle handle, uint64 size)
{
   gFakes.bufferLookups.push_back({ handle, size });
   // The offset sits above the handle's low 8 bits: 0x1000 gives offset 16, leaving 4080 of the
   // 4096 bytes.
   uint64 offset = handle >> 8;
   EXPECT_LE(offset + size, gFakes.dataBuffer.size());
   return gFakes.dataBuffer.data() + offset;
}

const ReplayFenceRenderOps kFakeRenderFences = {
   FakeInsertFenceAndFlush,    FakeSyncToFence,         FakeHasFencePassed,
   FakeAsyncReadbackHasPassed, FakeSyncToAsyncReadback, FakeDownloadAsyncBuffer,
};

const ReplayFenceSinkOps kFakeSink = { FakePublishFence, FakeCompleteQuery, FakeGetDataBuffer };

} // namespace


void FenceFakes_InstallTable()
{
   QELRenderOps_PowerOn();
   RenderMain_BeginBackendSwitch();
   QELRenderOps_Register(&FenceFakes_Table);
   RenderMain_EndBackendSwitch();
   ReplayFence_SetRenderOps(&kFakeRenderFences);
   ReplayFence_SetSinkOps(&kFakeSink);
}

void FenceFakes_RemoveTable()
{
   // The queues let go of the fakes before the table is unregistered and the layer powered off.
   ReplayFence_SetRenderOps(nullptr);
   ReplayFence_SetSinkOps(nullptr);
   RenderMain_BeginBackendSwitch();
   QELRenderOps_Unregister(&FenceFakes_Table);
   RenderMain_EndBackendSwitch();
   QELRenderOps_PowerOff();
}
