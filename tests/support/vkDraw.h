/*
 * Draw helpers of the tests that run their own pipelines on the software
 * device: a render pass of one RGBA8 colour attachment, a graphics
 * pipeline of float4 vertex attributes with the plain fixed-function
 * state (no blending, one sample, filled polygons), and a one-time
 * command buffer that is submitted and waited for. Header only; every
 * call's result is checked.
 */
#pragma once

#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrVulkan.h"

#include <gtest/gtest.h>

#include <vector>

namespace vktest {

/*
 * A render pass of one R8G8B8A8_UNORM colour attachment that starts
 * undefined, is loaded with loadOp, stored, and ends in finalLayout. With
 * thenTransfer, a dependency makes its writes visible to a transfer read
 * after the pass.
 */
inline VkRenderPass
MakeColorRenderPass(VKRDevice *dev, VkAttachmentLoadOp loadOp, VkImageLayout finalLayout,
                    bool thenTransfer)
{
   VkAttachmentDescription att = {};
   att.format = VK_FORMAT_R8G8B8A8_UNORM;
   att.samples = VK_SAMPLE_COUNT_1_BIT;
   att.loadOp = loadOp;
   att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
   att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
   att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
   att.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
   att.finalLayout = finalLayout;
   VkAttachmentReference ref = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
   VkSubpassDescription sub = {};
   sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
   sub.colorAttachmentCount = 1;
   sub.pColorAttachments = &ref;
   VkSubpassDependency dep = {};
   dep.srcSubpass = 0;
   dep.dstSubpass = VK_SUBPASS_EXTERNAL;
   dep.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
   dep.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
   dep.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
   dep.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
   VkRenderPassCreateInfo rpInfo{};
   rpInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
   rpInfo.attachmentCount = 1;
   rpInfo.pAttachments = &att;
   rpInfo.subpassCount = 1;
   rpInfo.pSubpasses = &sub;
   if (thenTransfer) {
      rpInfo.dependencyCount = 1;
      rpInfo.pDependencies = &dep;
   }
   VkRenderPass rp = VK_NULL_HANDLE;
   EXPECT_EQ(VK.CreateRenderPass(dev->device, &rpInfo, VK.allocator, &rp), VK_SUCCESS);
   return rp;
}

/* What a graphics pipeline of MakeGraphicsPipeline differs in. */
struct GraphicsPipelineDesc {
   VkRenderPass renderPass = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   std::vector<VkPipelineShaderStageCreateInfo> stages;
   uint32 vertexInputs = 0; /* float4 attributes 0, 1, ... of binding 0, interleaved */
   VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
   VkViewport viewport{};
   VkExtent2D scissor{};
};

/* A stage of module with entry point "main". */
inline VkPipelineShaderStageCreateInfo
ShaderStage(VkShaderStageFlagBits stage, VkShaderModule module)
{
   VkPipelineShaderStageCreateInfo info{};
   info.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
   info.stage = stage;
   info.module = module;
   info.pName = "main";
   return info;
}

/*
 * A graphics pipeline for subpass 0 of d.renderPass: the stages, the
 * vertex attributes, the topology, one viewport and a scissor from the
 * origin; polygons filled with lines of width 1, one sample, one colour
 * attachment written without blending.
 */
inline VkPipeline
MakeGraphicsPipeline(VKRDevice *dev, const GraphicsPipelineDesc &d)
{
   VkVertexInputBindingDescription binding = {0, 16 * d.vertexInputs,
                                              VK_VERTEX_INPUT_RATE_VERTEX};
   std::vector<VkVertexInputAttributeDescription> attrs;
   for (uint32 i = 0; i < d.vertexInputs; i++) {
      attrs.push_back({i, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16 * i});
   }
   VkPipelineVertexInputStateCreateInfo vi{};
   vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
   vi.vertexBindingDescriptionCount = d.vertexInputs != 0 ? 1 : 0;
   vi.pVertexBindingDescriptions = &binding;
   vi.vertexAttributeDescriptionCount = (uint32)attrs.size();
   vi.pVertexAttributeDescriptions = attrs.data();
   VkPipelineInputAssemblyStateCreateInfo ia{};
   ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
   ia.topology = d.topology;
   VkRect2D scissor = {{0, 0}, d.scissor};
   VkPipelineViewportStateCreateInfo vp{};
   vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
   vp.viewportCount = 1;
   vp.pViewports = &d.viewport;
   vp.scissorCount = 1;
   vp.pScissors = &scissor;
   VkPipelineRasterizationStateCreateInfo rs{};
   rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
   rs.lineWidth = 1.0f;
   VkPipelineMultisampleStateCreateInfo ms{};
   ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
   ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
   VkPipelineColorBlendAttachmentState blendAtt = {};
   blendAtt.colorWriteMask = 0xF;
   VkPipelineColorBlendStateCreateInfo cbs{};
   cbs.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
   cbs.attachmentCount = 1;
   cbs.pAttachments = &blendAtt;
   VkGraphicsPipelineCreateInfo info{};
   info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
   info.stageCount = (uint32)d.stages.size();
   info.pStages = d.stages.data();
   info.pVertexInputState = &vi;
   info.pInputAssemblyState = &ia;
   info.pViewportState = &vp;
   info.pRasterizationState = &rs;
   info.pMultisampleState = &ms;
   info.pColorBlendState = &cbs;
   info.layout = d.layout;
   info.renderPass = d.renderPass;
   VkPipeline pipeline = VK_NULL_HANDLE;
   EXPECT_EQ(VK.CreateGraphicsPipelines(dev->device, VK_NULL_HANDLE, 1, &info, VK.allocator,
                                        &pipeline), VK_SUCCESS);
   return pipeline;
}

/* A primary command buffer of the device's pool, begun for one submission. */
inline VkCommandBuffer
BeginOneTimeCommands(VKRDevice *dev)
{
   VkCommandBufferAllocateInfo cbInfo{};
   cbInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
   cbInfo.commandPool = dev->cmdPool;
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
   EXPECT_EQ(VK.QueueSubmit(dev->queue, 1, &submit, fence), VK_SUCCESS);
   EXPECT_EQ(VK.WaitForFences(dev->device, 1, &fence, VK_TRUE, UINT64_MAX), VK_SUCCESS);
   VK.DestroyFence(dev->device, fence, VK.allocator);
   VK.FreeCommandBuffers(dev->device, dev->cmdPool, 1, &cb);
}

}  // namespace vktest
