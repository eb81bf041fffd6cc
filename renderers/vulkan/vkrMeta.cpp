/*
 * The meta pipelines: internal compute pipelines over one unsigned-integer
 * texel buffer. The fill writes a value into a run of elements (the UAV
 * clears of buffers), made on first use and destroyed when its last user
 * lets go (VKRCommandEncoder_ReleaseMeta); the index clamp bounds the
 * arguments of an indexed indirect draw by the bound index buffer.
 */
#include "renderers/vulkan/vkrPipeline.h"

#include "base/util.h"
#include "renderers/vulkan/vkrDevice.h"

namespace {

/*
 * SPIR-V 1.3, compute, entry "main", local size 64 x 1 x 1; set 0 binding
 * 0 a storage texel buffer of R32ui; push constants {uvec4 value at 0;
 * uvec2 (first element, element count) at 16}. Invocation x below the
 * count writes the value to element first + x.
 */
const uint32 kUintFillSpirv[] = {
   0x07230203, 0x00010300, 0x00070000, 0x00000024, 0x00000000, 0x00020011,
   0x00000001, 0x00020011, 0x0000002f, 0x0003000e, 0x00000000, 0x00000001,
   0x0006000f, 0x00000005, 0x00000001, 0x6e69616d, 0x00000000, 0x00000002,
   0x00060010, 0x00000001, 0x00000011, 0x00000040, 0x00000001, 0x00000001,
   0x00040047, 0x00000002, 0x0000000b, 0x0000001c, 0x00040047, 0x00000003,
   0x00000022, 0x00000000, 0x00040047, 0x00000003, 0x00000021, 0x00000000,
   0x00030047, 0x00000003, 0x00000019, 0x00030047, 0x00000004, 0x00000002,
   0x00050048, 0x00000004, 0x00000000, 0x00000023, 0x00000000, 0x00050048,
   0x00000004, 0x00000001, 0x00000023, 0x00000010, 0x00020013, 0x00000005,
   0x00030021, 0x00000006, 0x00000005, 0x00040015, 0x00000007, 0x00000020,
   0x00000000, 0x00040017, 0x00000008, 0x00000007, 0x00000002, 0x00040017,
   0x00000009, 0x00000007, 0x00000003, 0x00040017, 0x0000000a, 0x00000007,
   0x00000004, 0x00020014, 0x0000000b, 0x00090019, 0x0000000c, 0x00000007,
   0x00000005, 0x00000000, 0x00000000, 0x00000000, 0x00000002, 0x00000021,
   0x00040020, 0x0000000d, 0x00000000, 0x0000000c, 0x0004003b, 0x0000000d,
   0x00000003, 0x00000000, 0x00040020, 0x0000000e, 0x00000001, 0x00000009,
   0x0004003b, 0x0000000e, 0x00000002, 0x00000001, 0x0004001e, 0x00000004,
   0x0000000a, 0x00000008, 0x00040020, 0x0000000f, 0x00000009, 0x00000004,
   0x0004003b, 0x0000000f, 0x00000010, 0x00000009, 0x00040020, 0x00000011,
   0x00000009, 0x0000000a, 0x00040020, 0x00000012, 0x00000009, 0x00000008,
   0x00040015, 0x00000013, 0x00000020, 0x00000001, 0x0004002b, 0x00000013,
   0x00000014, 0x00000000, 0x0004002b, 0x00000013, 0x00000015, 0x00000001,
   0x00050036, 0x00000005, 0x00000001, 0x00000000, 0x00000006, 0x000200f8,
   0x00000016, 0x0004003d, 0x00000009, 0x00000017, 0x00000002, 0x00050051,
   0x00000007, 0x00000018, 0x00000017, 0x00000000, 0x00050041, 0x00000012,
   0x00000019, 0x00000010, 0x00000015, 0x0004003d, 0x00000008, 0x0000001a,
   0x00000019, 0x00050051, 0x00000007, 0x0000001b, 0x0000001a, 0x00000000,
   0x00050051, 0x00000007, 0x0000001c, 0x0000001a, 0x00000001, 0x000500b0,
   0x0000000b, 0x0000001d, 0x00000018, 0x0000001c, 0x000300f7, 0x0000001e,
   0x00000000, 0x000400fa, 0x0000001d, 0x0000001f, 0x0000001e, 0x000200f8,
   0x0000001f, 0x00050041, 0x00000011, 0x00000020, 0x00000010, 0x00000014,
   0x0004003d, 0x0000000a, 0x00000021, 0x00000020, 0x00050080, 0x00000007,
   0x00000022, 0x0000001b, 0x00000018, 0x0004003d, 0x0000000c, 0x00000023,
   0x00000003, 0x00040063, 0x00000023, 0x00000022, 0x00000021, 0x000200f9,
   0x0000001e, 0x000200f8, 0x0000001e, 0x000100fd, 0x00010038,
};

constexpr uint32 kPushConstantBytes = 24;

/*
 * SPIR-V 1.3, compute, entry "main", local size 1 x 1 x 1; set 0 binding 0
 * a storage texel buffer of R32ui holding {index count, instance count,
 * first index, vertex offset, first instance} from element `base`; push
 * constants {uint base at 0; uint indices at 4}, the number of indices the
 * bound index buffer holds past its offset. Arguments whose first index
 * and count pass that number get an index count of 0.
 */
const uint32 kIndexClampSpirv[] = {
   0x07230203, 0x00010300, 0x00070000, 0x00000025, 0x00000000, 0x00020011,
   0x00000001, 0x00020011, 0x0000002f, 0x0003000e, 0x00000000, 0x00000001,
   0x0005000f, 0x00000005, 0x00000001, 0x6e69616d, 0x00000000, 0x00060010,
   0x00000001, 0x00000011, 0x00000001, 0x00000001, 0x00000001, 0x00040047,
   0x00000002, 0x00000022, 0x00000000, 0x00040047, 0x00000002, 0x00000021,
   0x00000000, 0x00030047, 0x00000003, 0x00000002, 0x00050048, 0x00000003,
   0x00000000, 0x00000023, 0x00000000, 0x00050048, 0x00000003, 0x00000001,
   0x00000023, 0x00000004, 0x00020013, 0x00000004, 0x00030021, 0x00000005,
   0x00000004, 0x00040015, 0x00000006, 0x00000020, 0x00000000, 0x00040015,
   0x00000007, 0x00000020, 0x00000001, 0x00020014, 0x00000008, 0x00040017,
   0x00000009, 0x00000006, 0x00000004, 0x00090019, 0x0000000a, 0x00000006,
   0x00000005, 0x00000000, 0x00000000, 0x00000000, 0x00000002, 0x00000021,
   0x00040020, 0x0000000b, 0x00000000, 0x0000000a, 0x0004003b, 0x0000000b,
   0x00000002, 0x00000000, 0x0004001e, 0x00000003, 0x00000006, 0x00000006,
   0x00040020, 0x0000000c, 0x00000009, 0x00000003, 0x0004003b, 0x0000000c,
   0x0000000d, 0x00000009, 0x00040020, 0x0000000e, 0x00000009, 0x00000006,
   0x0004002b, 0x00000007, 0x0000000f, 0x00000000, 0x0004002b, 0x00000007,
   0x00000010, 0x00000001, 0x0004002b, 0x00000006, 0x00000011, 0x00000000,
   0x0004002b, 0x00000006, 0x00000012, 0x00000002, 0x0007002c, 0x00000009,
   0x00000013, 0x00000011, 0x00000011, 0x00000011, 0x00000011, 0x00050036,
   0x00000004, 0x00000001, 0x00000000, 0x00000005, 0x000200f8, 0x00000014,
   0x00050041, 0x0000000e, 0x00000015, 0x0000000d, 0x0000000f, 0x0004003d,
   0x00000006, 0x00000016, 0x00000015, 0x00050041, 0x0000000e, 0x00000017,
   0x0000000d, 0x00000010, 0x0004003d, 0x00000006, 0x00000018, 0x00000017,
   0x0004003d, 0x0000000a, 0x00000019, 0x00000002, 0x00050062, 0x00000009,
   0x0000001a, 0x00000019, 0x00000016, 0x00050051, 0x00000006, 0x0000001b,
   0x0000001a, 0x00000000, 0x00050080, 0x00000006, 0x0000001c, 0x00000016,
   0x00000012, 0x00050062, 0x00000009, 0x0000001d, 0x00000019, 0x0000001c,
   0x00050051, 0x00000006, 0x0000001e, 0x0000001d, 0x00000000, 0x000500ac,
   0x00000008, 0x0000001f, 0x0000001e, 0x00000018, 0x00050082, 0x00000006,
   0x00000020, 0x00000018, 0x0000001e, 0x000500ac, 0x00000008, 0x00000021,
   0x0000001b, 0x00000020, 0x000500a6, 0x00000008, 0x00000022, 0x0000001f,
   0x00000021, 0x000300f7, 0x00000023, 0x00000000, 0x000400fa, 0x00000022,
   0x00000024, 0x00000023, 0x000200f8, 0x00000024, 0x00040063, 0x00000019,
   0x00000016, 0x00000013, 0x000200f9, 0x00000023, 0x000200f8, 0x00000023,
   0x000100fd, 0x00010038,
};

constexpr uint32 kIndexClampPushBytes = 8;

/*
 * Binds the meta pipeline of `spirv` (made on first use), its set and push
 * constants, and dispatches; FALSE, recording nothing, when the pipeline
 * cannot be made.
 */
Bool
Run(VKRMetaPipeline *meta, const uint32 *spirv, size_t spirvBytes, VkCommandBuffer cmd,
    const uint32 *pushConstants, uint32 pushBytes, VkDescriptorSetLayout setLayout,
    VkDescriptorSet set, VkBufferView view, uint32 groups)
{
   VkDevice device = meta->device->device;
   if (meta->pipeline == VK_NULL_HANDLE) {
      VkShaderModuleCreateInfo moduleInfo = {};
      moduleInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
      moduleInfo.codeSize = spirvBytes;
      moduleInfo.pCode = spirv;
      VkShaderModule module = VK_NULL_HANDLE;
      if (VK.CreateShaderModule(device, &moduleInfo, VK.allocator, &module) != VK_SUCCESS) {
         return FALSE;
      }
      VkResult r = VKRPipeline_CreateComputePipeline(meta->device, module, setLayout, pushBytes,
                                                     &meta->pipeline, &meta->layout);
      VK.DestroyShaderModule(device, module, VK.allocator);
      if (r != VK_SUCCESS) {
         return FALSE;
      }
   }
   VERIFY(set != VK_NULL_HANDLE);
   VK.CmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, meta->pipeline);
   VkWriteDescriptorSet write = {};
   write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
   write.dstSet = set;
   write.dstBinding = 0;
   write.descriptorCount = 1;
   write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
   write.pTexelBufferView = &view;
   VK.UpdateDescriptorSets(device, 1, &write, 0, NULL);
   VK.CmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, meta->layout, 0, 1, &set, 0,
                            NULL);
   VK.CmdPushConstants(cmd, meta->layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, pushBytes,
                       pushConstants);
   VK.CmdDispatch(cmd, groups, 1, 1);
   return TRUE;
}

}  // namespace

const uint32 *
VKRMeta_UintFillSpirv(uint32 *wordCount)
{
   *wordCount = sizeof kUintFillSpirv / sizeof kUintFillSpirv[0];
   return kUintFillSpirv;
}

const uint32 *
VKRMeta_IndexClampSpirv(uint32 *wordCount)
{
   *wordCount = sizeof kIndexClampSpirv / sizeof kIndexClampSpirv[0];
   return kIndexClampSpirv;
}

void
VKRMeta_UintFill(VKRMetaPipeline *meta, VkCommandBuffer cmd, const uint32 pushConstants[6],
                 VkDescriptorSetLayout setLayout, VkDescriptorSet set, VkBufferView view)
{
   Run(meta, kUintFillSpirv, sizeof kUintFillSpirv, cmd, pushConstants, kPushConstantBytes,
       setLayout, set, view, (pushConstants[5] + 63) / 64);
}

Bool
VKRMeta_ClampIndexedArgs(VKRMetaPipeline *meta, VkCommandBuffer cmd, uint32 base,
                         uint32 indices, VkDescriptorSetLayout setLayout, VkDescriptorSet set,
                         VkBufferView view)
{
   const uint32 push[2] = { base, indices };
   return Run(meta, kIndexClampSpirv, sizeof kIndexClampSpirv, cmd, push, kIndexClampPushBytes,
       setLayout, set, view, 1);
}

void
VKRMeta_Destroy(VKRMetaPipeline *meta)
{
   if (meta->pipeline == VK_NULL_HANDLE) {
      return;
   }
   VkDevice device = meta->device->device;
   VK.DestroyPipeline(device, meta->pipeline, VK.allocator);
   VK.DestroyPipelineLayout(device, meta->layout, VK.allocator);
   meta->pipeline = VK_NULL_HANDLE;
   meta->layout = VK_NULL_HANDLE;
}
