/*
 * Create-info records of the plain render pass and graphics pipeline that
 * tests and benchmarks build on the software device themselves. They only
 * describe: each caller creates the object through its own function table.
 * A record points into itself, so it is filled in place and not copied.
 */
#pragma once

#include <vulkan/vulkan_core.h>

#include <vector>

namespace vktest {

/*
 * A render pass of one R8G8B8A8_UNORM colour attachment that starts
 * undefined, is loaded with loadOp, stored, and ends in finalLayout. With
 * thenTransfer, a dependency makes its writes visible to a transfer read
 * after the pass.
 */
struct ColorRenderPassInfo {
   VkAttachmentDescription att = {};
   VkAttachmentReference ref = {0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
   VkSubpassDescription sub = {};
   VkSubpassDependency dep = {};
   VkRenderPassCreateInfo info = {};

   ColorRenderPassInfo(VkAttachmentLoadOp loadOp, VkImageLayout finalLayout, bool thenTransfer)
   {
      att.format = VK_FORMAT_R8G8B8A8_UNORM;
      att.samples = VK_SAMPLE_COUNT_1_BIT;
      att.loadOp = loadOp;
      att.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
      att.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
      att.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
      att.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      att.finalLayout = finalLayout;
      sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
      sub.colorAttachmentCount = 1;
      sub.pColorAttachments = &ref;
      dep.srcSubpass = 0;
      dep.dstSubpass = VK_SUBPASS_EXTERNAL;
      dep.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
      dep.dstStageMask = VK_PIPELINE_STAGE_TRANSFER_BIT;
      dep.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
      dep.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
      info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
      info.attachmentCount = 1;
      info.pAttachments = &att;
      info.subpassCount = 1;
      info.pSubpasses = &sub;
      if (thenTransfer) {
         info.dependencyCount = 1;
         info.pDependencies = &dep;
      }
   }
   ColorRenderPassInfo(const ColorRenderPassInfo &) = delete;
   ColorRenderPassInfo &operator=(const ColorRenderPassInfo &) = delete;
};

/* What a graphics pipeline of GraphicsPipelineInfo differs in. */
struct GraphicsPipelineDesc {
   VkRenderPass renderPass = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   std::vector<VkPipelineShaderStageCreateInfo> stages;
   uint32_t vertexInputs = 0; /* float4 attributes 0, 1, ... of binding 0, interleaved */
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
 * attachment written without blending. d must outlive the record.
 */
struct GraphicsPipelineInfo {
   VkVertexInputBindingDescription binding = {};
   std::vector<VkVertexInputAttributeDescription> attrs;
   VkPipelineVertexInputStateCreateInfo vi{};
   VkPipelineInputAssemblyStateCreateInfo ia{};
   VkRect2D scissor = {};
   VkPipelineViewportStateCreateInfo vp{};
   VkPipelineRasterizationStateCreateInfo rs{};
   VkPipelineMultisampleStateCreateInfo ms{};
   VkPipelineColorBlendAttachmentState blendAtt = {};
   VkPipelineColorBlendStateCreateInfo cbs{};
   VkGraphicsPipelineCreateInfo info{};

   explicit GraphicsPipelineInfo(const GraphicsPipelineDesc &d)
   {
      binding = {0, 16 * d.vertexInputs, VK_VERTEX_INPUT_RATE_VERTEX};
      for (uint32_t i = 0; i < d.vertexInputs; i++) {
         attrs.push_back({i, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16 * i});
      }
      vi.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
      vi.vertexBindingDescriptionCount = d.vertexInputs != 0 ? 1 : 0;
      vi.pVertexBindingDescriptions = &binding;
      vi.vertexAttributeDescriptionCount = (uint32_t)attrs.size();
      vi.pVertexAttributeDescriptions = attrs.data();
      ia.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
      ia.topology = d.topology;
      scissor = {{0, 0}, d.scissor};
      vp.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
      vp.viewportCount = 1;
      vp.pViewports = &d.viewport;
      vp.scissorCount = 1;
      vp.pScissors = &scissor;
      rs.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
      rs.lineWidth = 1.0f;
      ms.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
      ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
      blendAtt.colorWriteMask = 0xF;
      cbs.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
      cbs.attachmentCount = 1;
      cbs.pAttachments = &blendAtt;
      info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
      info.stageCount = (uint32_t)d.stages.size();
      info.pStages = d.stages.data();
      info.pVertexInputState = &vi;
      info.pInputAssemblyState = &ia;
      info.pViewportState = &vp;
      info.pRasterizationState = &rs;
      info.pMultisampleState = &ms;
      info.pColorBlendState = &cbs;
      info.layout = d.layout;
      info.renderPass = d.renderPass;
   }
   GraphicsPipelineInfo(const GraphicsPipelineInfo &) = delete;
   GraphicsPipelineInfo &operator=(const GraphicsPipelineInfo &) = delete;
};

}  // namespace vktest
