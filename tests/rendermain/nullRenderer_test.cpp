/*
 * The null renderer, the recording table and the machine-learning stops.
 */
#include "renderTestEnv.h"

#include "main/qelThread.h"
#include "renderers/mlRenderOps.h"
#include "renderers/qelBasicOps.h"
#include "renderers/qelRenderOpsState.h"
#include "public/qelRenderOpsSlots.h"
#include "renderers/qelRenderRecord.h"
#include "public/qelRenderOpsFence.h"

#include <cstring>

using namespace rmtest;

namespace {

/* The slot indices of a table that are filled. */
std::vector<uint32> FilledSlots(const QELRenderOpsTable &table)
{
   // The members are function pointers of different types. Copying the bytes into an array lets a
   // loop test them by slot index, and the size check ensures that the table holds nothing but its
   // slots.
   void *slots[QELRENDEROPS_NUM_SLOTS];
   static_assert(sizeof slots == sizeof table);
   std::memcpy(slots, &table, sizeof slots);
   std::vector<uint32> filled;
   for (uint32 i = 0; i < QELRENDEROPS_NUM_SLOTS; i++) {
      if (slots[i] != nullptr) {
         filled.push_back(i);
      }
   }
   return filled;
}

TEST(NullRendererTable, FillsTheNineteenSlotsOfTheNullRenderer)
{
   // Slots 7, 14, 16, 20 and 21 and all from 24 up must be null, since the whole list is compared.
   const std::vector<uint32> expected = { 0,  1,  2,  3,  4,  5,  6,  8,  9, 10,
                                          11, 12, 13, 15, 17, 18, 19, 22, 23 };
   EXPECT_EQ(FilledSlots(QELBasicOpsTable), expected);
}

TEST(NullRendererTable, AnswersCapabilitiesZeroAndElevenOnly)
{
   for (uint32 i = 0; i < QEL_CAP_COUNT; i++) {
      EXPECT_EQ(QELBasicOpsTable.GetQELCap(i), i == 0 || i == 11) << i;
   }
   // An index past the known capabilities ends the process instead of returning FALSE.
   EXPECT_DEATH(QELBasicOpsTable.GetQELCap(12), "NOT_REACHED .*qelBasicOps.cpp");
}

class NullRenderer : public RenderEnv {
protected:
   /* The null renderer installed as the layer's table, as a switch would. */
   void Install()
   {
      Start();
      RenderMain_BeginBackendSwitch();
      QELRenderOps_Register(&QELBasicOpsTable);
      ASSERT_TRUE(QELBasicOpsTable.PowerOn(&caps));
      RenderMain_EndBackendSwitch();
      // Reached only if PowerOn succeeded. A failed ASSERT_TRUE returns from Install early, and
      // TearDown then skips PowerOff, which asserts without a power-on.
      installed = true;
   }
   void TearDown() override
   {
      // Undoes Install in reverse inside a switch of its own: power off first, then unregister,
      // and only then the environment's teardown.
      if (installed) {
         RenderMain_BeginBackendSwitch();
         QELBasicOpsTable.PowerOff();
         QELRenderOps_Unregister(&QELBasicOpsTable);
         RenderMain_EndBackendSwitch();
      }
      RenderEnv::TearDown();
   }
   QELRenderOpsCaps caps;
   bool installed = false;
};

TEST_F(NullRenderer, CapsHoldOnlyTheTextureSize)
{
   // Bytes that PowerOn leaves unwritten would keep the value 0xa5 and fail the memcmp, so this
   // proves that the whole structure is filled.
   std::memset(&caps, 0xa5, sizeof caps);
   Install();
   QELRenderOpsCaps expected = {};
   expected.maxTextureSize = 32768;
   EXPECT_EQ(std::memcmp(&caps, &expected, sizeof caps), 0);

   /* The layer's mask after the switch. */
   for (uint32 i = 0; i < QEL_CAP_COUNT; i++) {
      EXPECT_EQ(QELRenderOps_GetQELCap(i), i == 0 || i == 11) << i;
   }
}

TEST_F(NullRenderer, EveryFencePassesAtOnce)
{
   Install();
   // The action is attached to the fence inserted next, which is the first of the 300.
   QELRenderOps_QueueActionOnNextFence(QEL_ACTION_BIT(QEL_Action_DrainFences));
   uint64 first = QELRenderOps_InsertFenceAndFlush();
   for (int i = 0; i < 299; i++) {
      QELRenderOps_InsertFenceAndFlush();
   }
   // Called on the table directly, past the layer's queue. The renderer still returns 1 after 300
   // fences, so the rising sequence numbers come from the layer.
   EXPECT_EQ(QELBasicOpsTable.InsertFenceAndFlush(), 1u);
   /* The first poll drains the queue up to the entry with actions. */
   QELRenderOps_Poll();
   EXPECT_EQ(qelRenderOpsState.fenceQueue.actionFences, 0u);
   EXPECT_EQ(Rec().Posts(QEL_ACTION_BIT(QEL_Action_DrainFences)), 1);
   uint64 last = qelRenderOpsState.fenceQueue.lastSeq;
   // Steps of 37 sample the range from its first fence: first, first + 37 and so on up to first +
   // 296.
   for (uint64 seq = first; seq <= last; seq += 37) {
      EXPECT_TRUE(QELRenderOps_HasFencePassed(seq)) << seq;
   }
   // The number last + 1 has not been inserted yet. The wait accepts it, passes and leaves the
   // queue empty.
   QELRenderOps_SyncToFence(last + 1);
   EXPECT_EQ(qelRenderOpsState.fenceQueue.count, 0u);
}

TEST_F(NullRenderer, SurfaceOperationsAreNotSupported)
{
   Install();
   // Real objects are passed, so that a stop comes from the unsupported operation and not from a
   // null pointer.
   SVGA3dSurfaceImageId image = { 0, 0, 0 };
   QELRenderOpsMap map = {};
   SVGA3dVolumeCopyBox box = {};
   QELRenderOpsSurfaceDesc desc = {};
   SVGA3dBltImage mem = {};
   const QELRenderOpsTable &t = QELBasicOpsTable;
   EXPECT_DEATH(t.DefineSurface(1, &desc), "VERIFY .*qelBasicOps.cpp");
   EXPECT_DEATH(t.DestroySurface(1), "VERIFY .*qelBasicOps.cpp");
   EXPECT_DEATH(t.InitSurfaceContent(1), "VERIFY .*qelBasicOps.cpp");
   EXPECT_DEATH(t.ZeroSurface(1), "VERIFY .*qelBasicOps.cpp");
   EXPECT_DEATH(t.DebugFill(&image), "VERIFY .*qelBasicOps.cpp");
   EXPECT_DEATH(t.IntraSurfaceCopy(&image, &box), "VERIFY .*qelBasicOps.cpp");
   EXPECT_DEATH(t.UploadSysMemToSurface(&mem, &image, 0, &box), "VERIFY .*qelBasicOps.cpp");
   EXPECT_DEATH(t.DownloadSurfaceToSysMem(&image, &mem, &box), "VERIFY .*qelBasicOps.cpp");
   EXPECT_DEATH(t.MapSurfaceBox(&map), "VERIFY .*qelBasicOps.cpp");
   EXPECT_DEATH(t.UnmapSurfaceBox(&map), "VERIFY .*qelBasicOps.cpp");
   /* Marker and fences need glLock. */
   QELGL_Unlock();
   EXPECT_DEATH(t.DebugMarker("x"), "ASSERT .*qelBasicOps.cpp");
   // Taken again because the body started with the lock held, and TearDown still has a switch to
   // run.
   QELGL_Lock();
}

// Install is not called, so the table was never powered on and TearDown leaves it alone.
TEST_F(NullRenderer, PowerOffNeedsAPowerOn)
{
   Start();
   EXPECT_DEATH(QELBasicOpsTable.PowerOff(), "ASSERT .*qelBasicOps.cpp");
}

/* ---- The recording table and controller -------------------------------- */

TEST(RecordingTable, FillsEverySlotButTheEmptyOnes)
{
   std::vector<uint32> filled = FilledSlots(QELRenderRecordOpsTable);
   EXPECT_EQ(filled.size(), 114u);
   for (uint32 i : filled) {
      EXPECT_FALSE(QELRenderOps_IsEmptySlot(i)) << i;
   }
}

TEST(RecordingTable, EverySlotStopsButDebugFill)
{
   // In this style the child runs the test program anew up to the death statement instead of
   // continuing from a fork, which suits a process with several threads.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   const QELRenderOpsTable &t = QELRenderRecordOpsTable;
   SVGA3dSurfaceImageId image = { 0, 0, 0 };
   SVGA3dBltImage mem = {};
   SVGA3dVolumeCopyBox box = {};
   // Returning is the whole check, as a stop here would end the test process itself.
   t.DebugFill(&image);
   EXPECT_DEATH(t.PowerOn(nullptr), "NOT_IMPLEMENTED .*qelRenderRecord.cpp");
   EXPECT_DEATH(t.PowerOff(), "NOT_IMPLEMENTED .*qelRenderRecord.cpp");
   EXPECT_DEATH(t.DownloadSurfaceToSysMem(&image, &mem, &box), "VERIFY .*qelRenderRecord.cpp");
   /* The forwarding slots share one stop. */
   EXPECT_DEATH(t.DefineSurface(0, nullptr), "VERIFY .*qelRenderRecord.cpp");
   EXPECT_DEATH(t.InsertFenceAndFlush(), "VERIFY .*qelRenderRecord.cpp");
   EXPECT_DEATH(t.DXDraw(0, nullptr, nullptr, 3, 0), "VERIFY .*qelRenderRecord.cpp");
   EXPECT_DEATH(t.MLRunGraph(nullptr, 0), "VERIFY .*qelRenderRecord.cpp");
   // These two slots hold the very same function, not merely two that stop alike.
   EXPECT_EQ(reinterpret_cast<void *>(t.DestroySurface),
             reinterpret_cast<void *>(t.ZeroSurface));
}

class RecordMode : public RenderEnv {
protected:
   void SetUp() override
   {
      RenderEnv::SetUp();
      Start();
      // Brings the controller to mode 0 with nothing pending, so that each test starts from the
      // same state.
      QELRenderRecord_SetMode(0);
      QELRenderRecord_ApplyPending();
      // Forgets the action posted by SetMode above, so the tests count only their own posts.
      Rec().Clear();
   }
};

TEST_F(RecordMode, ModeZeroWithNothingPendingIsNoChange)
{
   QELRenderRecord_SetMode(0);
   EXPECT_FALSE(QELRenderRecord_IsChangePending());
   // The action is posted even though the mode did not change.
   EXPECT_EQ(Rec().Posts(QEL_ACTION_BIT(QEL_Action_Recording)), 1);
}

TEST_F(RecordMode, AnUpdateIsClearedAndChangesNothingElse)
{
   QELRenderRecord_RequestUpdate();
   EXPECT_TRUE(QELRenderRecord_IsChangePending());
   QELRenderRecord_ApplyPending();
   EXPECT_FALSE(QELRenderRecord_IsChangePending());
}

TEST_F(RecordMode, ARecordingModeStaysPending)
{
   QELRenderRecord_SetMode(2);
   EXPECT_TRUE(QELRenderRecord_IsChangePending());
   // Applying does not complete a recording mode, and a second attempt makes no difference.
   QELRenderRecord_ApplyPending();
   QELRenderRecord_ApplyPending();
   EXPECT_TRUE(QELRenderRecord_IsChangePending());
   // Returning to mode 0 ends the pending state by itself, without another ApplyPending.
   QELRenderRecord_SetMode(0);
   EXPECT_FALSE(QELRenderRecord_IsChangePending());
}

TEST_F(RecordMode, MisuseEndsTheProcess)
{
   // Mode 2 is accepted above, and 3 is already out of range.
   EXPECT_DEATH(QELRenderRecord_SetMode(3), "ASSERT .*qelRenderRecord.cpp");
   EXPECT_DEATH(QELRenderRecord_RecordFrame(0), "VERIFY .*qelRenderRecord.cpp");
   // ApplyPending needs glLock. It is released for this one check and taken back for the teardown.
   QELGL_Unlock();
   EXPECT_DEATH(QELRenderRecord_ApplyPending(), "ASSERT .*qelRenderRecord.cpp");
   QELGL_Lock();
}

/* ---- Machine-learning stops --------------------------------------------- */

using MLSlot = void (*)(const void *, uint32);
// The five functions share one signature, so a single loop can call them all with the same empty
// arguments.
const MLSlot kMLSlots[] = {
   MLRenderOps_DefineTensorView, MLRenderOps_DestroyTensorView, MLRenderOps_DefineGraph,
   MLRenderOps_DestroyGraph, MLRenderOps_RunGraph,
};

TEST(MachineLearningSlots, StopAsAssertions)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   for (MLSlot slot : kMLSlots) {
      EXPECT_DEATH(slot(nullptr, 0), "ASSERT .*mlRenderOps.cpp:[0-9]+");
   }
}

/* A host configuration whose byte 0x5a8 (the machine-learning backend flag) is set. */
bool LoadHostConfigWithBackendFlag()
{
   QELConfig image;
   // Starts from the defaults, so that the flag is the only byte that differs.
   QELConfig_BuildDefaultImage(&image);
   reinterpret_cast<uint8 *>(&image)[0x5a8] = 1;
   std::vector<uint8> blob(QEL_CONFIG_BLOB_MIN_SIZE, 0);
   // The head gives the size of the image, which is copied to its own offset below. The rest of
   // the blob stays zero.
   QELConfigBlobHead head = { QEL_CONFIG_SIZE, 0 };
   std::memcpy(blob.data(), &head, sizeof head);
   std::memcpy(blob.data() + QEL_CONFIG_BLOB_IMAGE_OFFSET, &image, sizeof image);
   // These tests run without RenderEnv, so the locks may not exist yet. The check prevents a
   // second initialisation.
   if (!QELLocks_Exist()) {
      QELLocks_Init();
   }
   return QELConfig_LoadFromHost(blob.data(), blob.size());
}

/* With the host's backend flag the stop is a failed check. */
TEST(MachineLearningSlots, StopAsChecksWhenTheHostEnabledTheBackend)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   for (MLSlot slot : kMLSlots) {
      // The configuration is loaded in the child, so the flag does not reach other tests. If
      // loading fails, the statement ends without a stop and the death test fails.
      EXPECT_DEATH(
         {
            if (LoadHostConfigWithBackendFlag()) {
               slot(nullptr, 0);
            }
         },
         "VERIFY .*mlRenderOps.cpp:[0-9]+");
   }
}

}  // namespace
