/*
 * The command encoder on the software device: sequence numbers, the limit
 * of 32 buffers in flight with recycled records, deferred destruction at
 * retirement, and waits that must not happen.
 *
 * Fences are held back by interposing on two entry points of the dispatch
 * page (as the statistics build's wrappers do): until a fence has been
 * waited for, its status reads "not ready", so no buffer retires by
 * polling and the encoder's own limits decide.
 */
#include "base/preference.h"
#include "main/qelLocks.h"
#include "public/qelConfig.h"
#include "public/qelRenderOps.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "tests/vulkan/vkTestEnv.h"

#include <set>

namespace {

using vktest::VulkanEnv;

struct HeldFences {
   PFN_vkGetFenceStatus realStatus;
   PFN_vkWaitForFences realWait;
   std::set<VkFence> waited;
   uint32 waitCalls;
   uint32 submittedAtFirstWait;
   VKRCommandEncoder *enc;
};
HeldFences gHeld;

VKAPI_ATTR VkResult VKAPI_CALL
HeldGetFenceStatus(VkDevice device, VkFence fence)
{
   if (gHeld.waited.count(fence) == 0) {
      return VK_NOT_READY;
   }
   return gHeld.realStatus(device, fence);
}

VKAPI_ATTR VkResult VKAPI_CALL
CountingWaitForFences(VkDevice device, uint32_t count, const VkFence *fences, VkBool32 all,
                      uint64_t timeout)
{
   if (gHeld.waitCalls++ == 0 && gHeld.enc != nullptr) {
      gHeld.submittedAtFirstWait = gHeld.enc->submission.numSubmitted;
   }
   for (uint32_t i = 0; i < count; i++) {
      gHeld.waited.insert(fences[i]);
   }
   return gHeld.realWait(device, count, fences, all, timeout);
}

VKAPI_ATTR VkResult VKAPI_CALL
TimingOutWaitForFences(VkDevice, uint32_t, const VkFence *, VkBool32, uint64_t)
{
   return VK_TIMEOUT;
}

VKAPI_ATTR VkResult VKAPI_CALL
LosingQueueSubmit(VkQueue, uint32_t, const VkSubmitInfo *, VkFence)
{
   return VK_ERROR_DEVICE_LOST;
}

uint32 gLostReports;

void
CountLostReport(void)
{
   gLostReports++;
}

class EncoderTest : public vktest::DeviceEnv {
protected:
   void SetUp() override
   {
      DeviceEnv::SetUp();
      OpenDevice(vktest::SoftwareDevicePrefs(), true);
      if (HasFatalFailure()) {
         return;
      }
      enc = dev->encoder;
      /* Creation recorded the query resets; start from an idle encoder. */
      VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
      memset(enc->submission.syncCount, 0, sizeof enc->submission.syncCount);
   }

   void TearDown() override
   {
      if (held) {
         Release();
      }
      if (dev != nullptr) {
         VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
      }
      DeviceEnv::TearDown();
   }

   void Hold()
   {
      gHeld = {};
      gHeld.realStatus = VK.GetFenceStatus;
      gHeld.realWait = VK.WaitForFences;
      gHeld.enc = enc;
      QELHost_MemProtect(&VK, sizeof VK, FALSE);
      VK.GetFenceStatus = HeldGetFenceStatus;
      VK.WaitForFences = CountingWaitForFences;
      QELHost_MemProtect(&VK, sizeof VK, TRUE);
      held = true;
   }

   void Release()
   {
      QELHost_MemProtect(&VK, sizeof VK, FALSE);
      VK.GetFenceStatus = gHeld.realStatus;
      VK.WaitForFences = gHeld.realWait;
      QELHost_MemProtect(&VK, sizeof VK, TRUE);
      held = false;
   }

   uint32 TotalSyncs()
   {
      uint32 n = 0;
      for (uint32 c : enc->submission.syncCount) {
         n += c;
      }
      return n;
   }

   static uint32 ListLength(const VKRCommandBuffer *head)
   {
      uint32 n = 0;
      for (const VKRCommandBuffer *b = head; b != nullptr; b = b->next == head ? nullptr : b->next) {
         n++;
      }
      return n;
   }

   VKRCommandEncoder *enc = nullptr;
   bool held = false;
};

TEST_F(EncoderTest, SequenceNumbersAndWaitsThatAreNotNeeded)
{
   Hold();
   const uint64 last = VKRCommandEncoder_LastSeq(enc);
   EXPECT_EQ(enc->submission.completedSeq, last);
   EXPECT_FALSE(VKRCommandEncoder_HasPendingWork(enc));

   /* Nothing recorded: no submission, the last number again. */
   const uint32 submits = enc->submission.numSubmits;
   EXPECT_EQ(VKRCommandEncoder_Flush(enc), last);
   EXPECT_EQ(enc->submission.numSubmits, submits);

   /* A passed number neither waits nor counts, polled or not. */
   VKRCommandEncoder_SyncToSeq(enc, last, VKR_Sync_QEL);
   VKRCommandEncoder_SyncToSeq(enc, 0, VKR_Sync_QEL);
   EXPECT_TRUE(VKRCommandEncoder_HasSeqPassed(enc, last, FALSE));
   EXPECT_EQ(TotalSyncs(), 0u);
   EXPECT_EQ(gHeld.waitCalls, 0u);

   /* Recording starts the next number; it is not passed until waited for. */
   VKRCommandBuffer *buf = VKRCommandEncoder_GetEncodeBuffer(enc);
   EXPECT_EQ(buf->seq, last + 1);
   EXPECT_EQ(VKRCommandEncoder_GetEncodeBuffer(enc), buf);
   EXPECT_EQ(VKRCommandEncoder_GetBufferForSeq(enc, last + 1), buf);
   EXPECT_EQ(enc->recording.dynamicDirty, VKR_DYNAMIC_ALL);
   EXPECT_EQ(VKRCommandEncoder_Flush(enc), last + 1);
   EXPECT_FALSE(VKRCommandEncoder_HasSeqPassed(enc, last + 1, TRUE));
   EXPECT_EQ(enc->submission.numSubmitted, 1u);

   /* An object used only by the current buffer: submitted and waited for. */
   VKRCommandBuffer *next = VKRCommandEncoder_GetEncodeBuffer(enc);
   VKRCommandEncoder_SyncForObject(enc, next->seq, VKR_Sync_DestroySurface);
   EXPECT_EQ(enc->submission.completedSeq, last + 2);
   EXPECT_EQ(enc->submission.numSubmitted, 0u);
   EXPECT_FALSE(VKRCommandEncoder_HasPendingWork(enc));
   EXPECT_EQ(enc->submission.syncCount[VKR_Sync_DestroySurface], 1u);
   EXPECT_EQ(TotalSyncs(), 1u);
   EXPECT_EQ(gHeld.waitCalls, 2u);
}

TEST_F(EncoderTest, ThirtyTwoInFlightDrainAndTheRecordsAreReused)
{
   Hold();
   const uint64 first = VKRCommandEncoder_LastSeq(enc) + 1;
   std::set<VKRCommandBuffer *> records;
   for (uint32 i = 0; i < VKR_MAX_SUBMITTED - 1; i++) {
      records.insert(VKRCommandEncoder_GetEncodeBuffer(enc));
      EXPECT_EQ(VKRCommandEncoder_Flush(enc), first + i);
   }
   EXPECT_EQ(enc->submission.numSubmitted, VKR_MAX_SUBMITTED - 1);
   EXPECT_EQ(enc->submission.completedSeq, first - 1);
   EXPECT_EQ(gHeld.waitCalls, 0u);

   /* The 32nd submission in a row waits for all of them at once. */
   records.insert(VKRCommandEncoder_GetEncodeBuffer(enc));
   EXPECT_EQ(VKRCommandEncoder_Flush(enc), first + VKR_MAX_SUBMITTED - 1);
   EXPECT_EQ(gHeld.submittedAtFirstWait, VKR_MAX_SUBMITTED);
   EXPECT_EQ(gHeld.waitCalls, VKR_MAX_SUBMITTED);
   EXPECT_EQ(enc->submission.numSubmitted, 0u);
   EXPECT_EQ(enc->submission.submitted, nullptr);
   EXPECT_EQ(enc->submission.completedSeq, first + VKR_MAX_SUBMITTED - 1);
   EXPECT_GE(records.size(), (size_t)VKR_MAX_SUBMITTED);

   /* The 33rd buffer is a retired record, the oldest first. */
   const uint32 freeRecords = ListLength(enc->submission.free);
   VKRCommandBuffer *head = enc->submission.free;
   VKRCommandBuffer *buf = VKRCommandEncoder_GetEncodeBuffer(enc);
   EXPECT_EQ(buf, head);
   EXPECT_EQ(buf->seq, first + VKR_MAX_SUBMITTED);
   EXPECT_EQ(ListLength(enc->submission.free), freeRecords - 1);
   VKRCommandEncoder_Flush(enc);
   EXPECT_EQ(TotalSyncs(), 0u);
}

TEST_F(EncoderTest, DeferredFramebufferLivesUntilItsBufferRetires)
{
   Hold();
   VkSubpassDescription subpass = {};
   subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
   VkRenderPassCreateInfo rpInfo = {};
   rpInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
   rpInfo.subpassCount = 1;
   rpInfo.pSubpasses = &subpass;
   VkRenderPass pass = VK_NULL_HANDLE;
   ASSERT_EQ(VK.CreateRenderPass(dev->device, &rpInfo, nullptr, &pass), VK_SUCCESS);
   VkFramebufferCreateInfo fbInfo = {};
   fbInfo.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
   fbInfo.renderPass = pass;
   fbInfo.width = 16;
   fbInfo.height = 16;
   fbInfo.layers = 1;
   VkFramebuffer fb = VK_NULL_HANDLE;
   ASSERT_EQ(VK.CreateFramebuffer(dev->device, &fbInfo, nullptr, &fb), VK_SUCCESS);

   /* The buffer uses the framebuffer, which is then given up. */
   VKRCommandBuffer *buf = VKRCommandEncoder_GetEncodeBuffer(enc);
   VkRenderPassBeginInfo begin = {};
   begin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
   begin.renderPass = pass;
   begin.framebuffer = fb;
   begin.renderArea.extent = { 16, 16 };
   VK.CmdBeginRenderPass(buf->cmdBuffer, &begin, VK_SUBPASS_CONTENTS_INLINE);
   VK.CmdEndRenderPass(buf->cmdBuffer);
   VKRCommandBuffer *target = VKRCommandEncoder_GetBufferForSeq(enc, buf->seq);
   ASSERT_EQ(target, buf);
   VKRCommandEncoder_DeferFramebuffer(target, fb);
   const uint64 seq = VKRCommandEncoder_Flush(enc);

   /* Submitted but not retired: still there (destroying it would be a validation error). */
   EXPECT_EQ(VKRCommandEncoder_GetBufferForSeq(enc, seq), buf);
   EXPECT_EQ(buf->framebuffers.count, 1u);
   VKRCommandEncoder_RetireCompleted(enc);
   EXPECT_EQ(buf->framebuffers.count, 1u);

   VKRCommandEncoder_SyncToSeq(enc, seq, VKR_Sync_Debug);
   EXPECT_EQ(buf->framebuffers.count, 0u);
   EXPECT_EQ(enc->submission.free->prev, buf);
   VK.DestroyRenderPass(dev->device, pass, nullptr);
}

/* A fence that times out ends the process unless lost renderers are reported. */
TEST_F(EncoderTest, FenceTimeoutStopsTheRenderer)
{
   Hold();
   VKRCommandEncoder_GetEncodeBuffer(enc);
   const uint64 seq = VKRCommandEncoder_Flush(enc);
   EXPECT_DEATH(
      {
         QELHost_MemProtect(&VK, sizeof VK, FALSE);
         VK.WaitForFences = TimingOutWaitForFences;
         QELHost_MemProtect(&VK, sizeof VK, TRUE);
         VKRCommandEncoder_SyncToSeq(enc, seq, VKR_Sync_Debug);
      },
      "Vulkan Renderer: Vulkan fence timeout has occured.\n(.|\n)*"
      "Vulkan Renderer: Stopping due to fence timeout.");
   VKRCommandEncoder_SyncToSeq(enc, seq, VKR_Sync_Debug);
   EXPECT_EQ(enc->submission.completedSeq, seq);
}

/*
 * A submission that reports a lost device logs the failed call and takes
 * the lost path: the process stops unless lost renderers are reported;
 * then the renderer is reported lost once (the reason and the place are
 * kept with the device), every
 * later wait returns, and no buffer the device may still hold is begun
 * again. The device's objects are kept from then on: the lost device
 * lives in a child process.
 */
void
LoseSubmits()
{
   QELHost_MemProtect(&VK, sizeof VK, FALSE);
   VK.QueueSubmit = LosingQueueSubmit;
   QELHost_MemProtect(&VK, sizeof VK, TRUE);
}

TEST_F(EncoderTest, LostDeviceAtSubmitStopsTheRenderer)
{
   EXPECT_DEATH(
      {
         LoseSubmits();
         VKRCommandEncoder_GetEncodeBuffer(enc);
         VKRCommandEncoder_Flush(enc);
      },
      "Vulkan Renderer: VK.QueueSubmit\\(vkQueue, 1, &submitInfo, buf->vkFence\\) call failed, "
      "result = 0xfffffffc\n(.|\n)*VERIFY .*vkrCommandEncoder.cpp");
}

class LostRendererEncoderTest : public EncoderTest {
protected:
   void SetUp() override
   {
      ASSERT_TRUE(Preference_SetFromString("qel.vk.postLostRenderer=TRUE", TRUE));
      EncoderTest::SetUp();
   }

   void TearDown() override
   {
      EncoderTest::TearDown();
      Preference_SetFromString("qel.vk.postLostRenderer=FALSE", TRUE);
   }
};

TEST_F(LostRendererEncoderTest, LostDeviceAtSubmitIsReportedOnce)
{
   EXPECT_EXIT(
      {
         QELRenderOps_SetLostRendererHook(CountLostReport);
         LoseSubmits();
         VKRCommandBuffer *first = VKRCommandEncoder_GetEncodeBuffer(enc);
         const uint64 seq = VKRCommandEncoder_Flush(enc);
         bool ok = dev->submit.lost && !dev->submit.abandoned &&
                   dev->submit.lostReason == VKR_LOST_CALL_FAILED &&
                   strstr(dev->submit.lostFile, "vkrCommandEncoder.cpp") != nullptr &&
                   gLostReports == 1 && enc->submission.completedSeq == seq &&
                   enc->submission.submitted == nullptr && enc->submission.current == nullptr && enc->submission.free == nullptr;
         VKRCommandBuffer *second = VKRCommandEncoder_GetEncodeBuffer(enc);
         VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
         ok = ok && second != first && gLostReports == 1 && enc->submission.completedSeq == second->seq;
         fprintf(stderr, ok ? "lost renderer reported once\n" : "wrong lost state\n");
         _exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "lost renderer reported once");
}

}  // namespace
