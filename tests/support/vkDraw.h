/*
 * Draw helpers of the tests that run their own pipelines on the software
 * device through the renderer's function table: the render pass and the
 * graphics pipeline of vkDescs.h, and a one-time command buffer that is
 * submitted and waited for. Header only; every call's result is checked.
 */
#pragma once

#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrVulkan.h"
#include "tests/support/vkDescs.h"

#include <gtest/gtest.h>


namespace vktest {

/* The render pass of ColorRenderPassInfo. */
inline VkRenderPass
MakeColorRenderPass(VKRDevice *dev, VkAttachmentLoadOp loadOp, VkImageLayout finalLayout,
                    bool thenTransfer)
{
   ColorRenderPassInfo pass(loadOp, finalLayout, thenTransfer);
   VkRenderPass rp = VK_NULL_HANDLE;
   EXPECT_EQ(VK.CreateRenderPass(dev->device, &pass.info, VK.allocator, &rp), VK_SUCCESS);
   return rp;
}

/* The graphics pipeline of GraphicsPipelineInfo. */
inline VkPipeline
MakeGraphicsPipeline(VKRDevice *dev, const GraphicsPipelineDesc &d)
{
   GraphicsPipelineInfo p(d);
   VkPipeline pipeline = VK_NULL_HANDLE;
   EXPECT_EQ(VK.CreateGraphicsPipelines(dev->device, VK_NULL_HANDLE, 1, &p.info, VK.allocator,
                                        &pipeline), VK_SUCCESS);
   return pipeline;
}

/* A primary command buffer of the device's pool, begun for one submission. */
inline VkCommandBuffer
BeginOneTimeCommands(VKRDevice *dev)
{
   VkCommandBufferAllocateInfo cbInfo{};
   cbInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
   cbInfo.commandPool = dev->queues.cmdPool;
   cbInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
   cbInfo.commandBufferCount = 1;
   VkCommandBuffer cb = VK_NULL_HANDLE;
   EXPECT_EQ(VK.AllocateCommandBuffers(dev->device, &cbInfo, &cb), VK_SUCCESS);
   VkCommandBufferBeginInfo begin{};
   begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
   begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
   VK.BeginCommandBuffer(cb, &begin);
   return cb;
}

/* Ends cb, submits it to the device's queue, waits for it to finish and frees it. */
inline void
SubmitAndWait(VKRDevice *dev, VkCommandBuffer cb)
{
   VK.EndCommandBuffer(cb);
   VkFenceCreateInfo fenceInfo{};
   fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
   VkFence fence = VK_NULL_HANDLE;
   EXPECT_EQ(VK.CreateFence(dev->device, &fenceInfo, VK.allocator, &fence), VK_SUCCESS);
   VkSubmitInfo submit{};
   submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
   submit.commandBufferCount = 1;
   submit.pCommandBuffers = &cb;
   EXPECT_EQ(VK.QueueSubmit(dev->queues.queue, 1, &submit, fence), VK_SUCCESS);
   EXPECT_EQ(VK.WaitForFences(dev->device, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
   VK.DestroyFence(dev->device, fence, VK.allocator);
   VK.FreeCommandBuffers(dev->device, dev->queues.cmdPool, 1, &cb);
}

}  // namespace vktest
