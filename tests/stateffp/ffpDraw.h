/*
 * Draws of generated fixed-function programs on the software device:
 * the programs translated to SPIR-V (each validated), their state
 * references evaluated from a legacy context state into one uniform
 * buffer per stage, float4 vertex attributes by input register, up to
 * two 2 x 2 RGBA8 textures, and a 32 x 32 RGBA8 target read back. The
 * viewport is flipped, so device y points up as it does for the guest.
 */
#pragma once

#include "tests/stateffp/ffpProgramsTest.h"
#include "tests/support/vkDraw.h"
#include "tests/zngi2spirv/zngi2spirvDevice.h"

#include "public/qel3dContext.h"
#include "public/stateRefTable.h"

#include <array>
#include <memory>

namespace ffptest {

// Draw() takes a DrawSetup filled with generated words and state references, turns each present
// stage into a shader module through TranslateToModule(), fills that stage's uniform buffer from
// Constants(), records one command buffer, waits for it and returns the pixels. Constants() reads
// the fixture's state, key block and matrix cache at that moment, so render states and key fields
// have to be set before the call. Objects are built anew for each draw, which lets a test draw
// repeatedly with changed state. The free functions supply a pixel program that makes interpolated
// coordinates visible and a comparison that tolerates rounding.
constexpr uint32 kTargetSize = 32;
constexpr uint32 kNumTextures = 2;
constexpr uint32 kUniformBinding = 0;

/* One stage's program and where its references come from. */
struct StageProgram {
   // Goes to both the translator and the reference evaluator. It defaults to vertex, so geometry
   // and pixel programs must set it explicitly.
   uint32 stage = ZNGI_KIND_VERT;
   ProgramWords words;
   // May be empty: with numRefs 0 one float4 slot is still reserved for the stage.
   StateRefTable refs{};
};

struct DrawSetup {
   StageProgram vs, gs, ps;
   bool hasGS = false;
   // Must not be zero, because the vertex count is found by dividing by it.
   uint32 numInputs = 1;
   // Integer division drops an incomplete last vertex, so the length should be a multiple of 4 *
   // numInputs.
   std::vector<float> vertices; /* numInputs float4 per vertex */
   // As a strip, four corners given as top left, top right, bottom left, bottom right cover a
   // rectangle.
   VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
   // Red sits in the lowest byte, which is the byte order of R8G8B8A8 on a little-endian host.
   std::array<std::array<uint32, 4>, kNumTextures> texels{}; /* 0xAABBGGRR per texel */
   // Must not exceed kNumTextures: it bounds loops that index arrays of that size.
   uint32 textureCount = 0;
   uint32 clear = 0; /* 0xAABBGGRR */
};

class FFPDrawOnDevice : public z2stest::OnDevice {
protected:
   void SetUp() override
   {
      OnDevice::SetUp();
      state = std::make_unique<QEL3dContextState>();
      QEL3dContext_InitState(state.get());
      // The legacy viewport has the size of the target, so values evaluated from it agree with the
      // Vulkan viewport set in Draw().
      state->viewport = {0, 0, kTargetSize, kTargetSize};
      // The cache has to be initialised before Constants() first hands it to the evaluator.
      StateRef_InitDerivedCache(&cache);
   }

   struct Image {
      VkImage image = VK_NULL_HANDLE;
      VkDeviceMemory memory = VK_NULL_HANDLE;
      VkImageView view = VK_NULL_HANDLE;
   };

   // Creates an image with one mip level and one layer, its own memory allocation and a view.
   // Failures are reported with EXPECT, so execution goes on after them. The caller releases all
   // three handles with FreeImage().
   Image MakeImage(uint32 size, VkImageUsageFlags usage)
   {
      Image im;
      VkImageCreateInfo info{};
      info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
      info.imageType = VK_IMAGE_TYPE_2D;
      info.format = VK_FORMAT_R8G8B8A8_UNORM;
      info.extent = {size, size, 1};
      info.mipLevels = 1;
      info.arrayLayers = 1;
      info.samples = VK_SAMPLE_COUNT_1_BIT;
      info.tiling = VK_IMAGE_TILING_OPTIMAL;
      info.usage = usage;
      // The image starts with no defined contents or layout. Textures are moved to a usable layout
      // by the barriers in Draw(), the target by its render pass.
      info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      EXPECT_EQ(VK.CreateImage(dev->device, &info, VK.allocator, &im.image), VK_SUCCESS);
      VkImageMemoryRequirementsInfo2 reqInfo{};
      reqInfo.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2;
      reqInfo.image = im.image;
      VkMemoryRequirements2 req2{};
      req2.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
      VK.GetImageMemoryRequirements2(dev->device, &reqInfo, &req2);
      const VkMemoryRequirements &req = req2.memoryRequirements;
      VkMemoryAllocateInfo alloc{};
      alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
      alloc.allocationSize = req.size;
      // memoryTypeBits limits which memory types can hold this image. The CPU does not map image
      // memory: texels arrive through the staging buffer and pixels leave through the readback
      // buffer.
      alloc.memoryTypeIndex = MemoryType(req.memoryTypeBits, 0);
      EXPECT_EQ(VK.AllocateMemory(dev->device, &alloc, VK.allocator, &im.memory), VK_SUCCESS);
      // Vulkan requires memory to be bound before a view of the image is created.
      EXPECT_EQ(VK.BindImageMemory(dev->device, im.image, im.memory, 0), VK_SUCCESS);
      VkImageViewCreateInfo v{};
      v.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
      v.image = im.image;
      v.viewType = VK_IMAGE_VIEW_TYPE_2D;
      v.format = VK_FORMAT_R8G8B8A8_UNORM;
      v.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      EXPECT_EQ(VK.CreateImageView(dev->device, &v, VK.allocator, &im.view), VK_SUCCESS);
      return im;
   }

   // The view goes before the image it refers to, and the memory last. The GPU must be done with
   // the image, which holds in Draw() because it waits for the submission first.
   void FreeImage(Image &im)
   {
      VK.DestroyImageView(dev->device, im.view, VK.allocator);
      VK.DestroyImage(dev->device, im.image, VK.allocator);
      VK.FreeMemory(dev->device, im.memory, VK.allocator);
   }

   // Makes dstStage wait for srcStage and changes the image's layout in between. The access masks
   // name the writes to flush and the reads or writes that must see them.
   void Barrier(VkCommandBuffer cb, VkImage image, VkImageLayout from, VkImageLayout to,
                VkAccessFlags srcAccess, VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
                VkPipelineStageFlags dstStage)
   {
      VkImageMemoryBarrier b{};
      b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
      b.srcAccessMask = srcAccess;
      b.dstAccessMask = dstAccess;
      b.oldLayout = from;
      b.newLayout = to;
      // No transfer between queue families takes place, so both indices are ignored.
      b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      b.image = image;
      // Covers the whole image, as MakeImage() creates one mip level and one layer.
      b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      VK.CmdPipelineBarrier(cb, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &b);
   }

   /*
    * Translates one program (its scratch constants at the uniform binding
    * of its set) into a shader module; VK_NULL_HANDLE when it fails.
    */
   VkShaderModule TranslateToModule(const StageProgram &p)
   {
      ZNGI2SpirvBindingLayout layout = z2stest::Layout();
      // Counted in float4 slots, one per reference. The minimum of 1 matches the padding in
      // Constants(), so the declared size and the buffer agree even for a program without
      // references.
      layout.constFileSize[ZNGI2SPIRV_CONST_SCRATCH] = (uint16)std::max(1u, p.refs.numRefs);
      layout.constFileBinding[ZNGI2SPIRV_CONST_SCRATCH] = kUniformBinding;
      ZNGI2SpirvVariantKey key = z2stest::Key(p.stage);
      // Draw() has a single colour target, and the pixel stage is the one that writes it.
      if (p.stage == ZNGI_KIND_FRAG) {
         key.rtBound = 1;
      }
      spirvtest::Words w = z2stest::Translate(p.stage, p.words, key, z2stest::Device(), layout);
      EXPECT_NE(w->wordCount, 0u) << LogText();
      // An empty translation has already failed the test above; the null handle makes Draw() stop
      // and return no pixels.
      if (w->wordCount == 0) {
         return VK_NULL_HANDLE;
      }
      // A validation failure is recorded, but the module is still created and drawn.
      EXPECT_SPIRV_VALID(w);
      return Module(w);
   }

   /* The references' values as the draw sees them. */
   std::vector<float> Constants(const StageProgram &p)
   {
      // Four floats per reference, at least four in total: 3 references give 12 floats or 48
      // bytes, none gives 16 bytes. Vulkan does not allow a buffer of size zero. Zero filling
      // gives any slot that is not written a defined value.
      std::vector<float> values(4 * std::max(1u, p.refs.numRefs), 0.0f);
      StateRef_Evaluate(p.stage, &p.refs, state.get(), &block, &cache,
                        (float(*)[4])values.data());
      return values;
   }

   /* Draws and returns the target's pixels, row 0 at the top. */
   std::vector<uint32> Draw(const DrawSetup &s)
   {
      // Stays empty when a translation fails, which Pixel() allows for.
      std::vector<uint32> pixels;
      // These arrays run in pipeline order: vertex, geometry, pixel. A null entry marks the absent
      // geometry stage.
      const StageProgram *stages[3] = {&s.vs, s.hasGS ? &s.gs : nullptr, &s.ps};
      const VkShaderStageFlagBits vkStage[3] = {VK_SHADER_STAGE_VERTEX_BIT,
                                                VK_SHADER_STAGE_GEOMETRY_BIT,
                                                VK_SHADER_STAGE_FRAGMENT_BIT};
      /* Descriptor sets are numbered by stage: 0 vertex, 1 pixel, 2 geometry. */
      const uint32 setOf[3] = {0, 2, 1};
      // Two index schemes meet here. modules and uniforms follow the pipeline order i, while dsl
      // and sets follow the descriptor set number. Geometry is i = 1 but set 2, and pixel is i = 2
      // but set 1, so mixing them up would bind one stage's constants to the other.
      VkShaderModule modules[3] = {};
      Buffer uniforms[3];
      VkDescriptorSetLayout dsl[3] = {};
      VkDescriptorSet sets[3] = {};

      // Sized for the fullest draw: three stages with a uniform buffer each and both textures with
      // their samplers.
      VkDescriptorPoolSize sizes[3] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 3},
                                       {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, kNumTextures},
                                       {VK_DESCRIPTOR_TYPE_SAMPLER, kNumTextures}};
      VkDescriptorPoolCreateInfo poolInfo{};
      poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
      poolInfo.maxSets = 3;
      poolInfo.poolSizeCount = 3;
      poolInfo.pPoolSizes = sizes;
      VkDescriptorPool pool = VK_NULL_HANDLE;
      EXPECT_EQ(VK.CreateDescriptorPool(dev->device, &poolInfo, VK.allocator, &pool), VK_SUCCESS);

      /* Textures and their sampler. */
      Image textures[kNumTextures];
      // A 2 x 2 RGBA8 texture takes 16 bytes. The buffer is made for both textures even when none
      // is used, so its size is never zero.
      Buffer staging = MakeBuffer(kNumTextures * 16, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, 0);
      for (uint32 t = 0; t < s.textureCount; t++) {
         textures[t] = MakeImage(2, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
         // Texture t lies at byte 16 * t, the offset that the copy command below uses again.
         memcpy((uint8 *)staging.data + 16 * t, s.texels[t].data(), 16);
      }
      VkSamplerCreateInfo si{};
      si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
      // Nearest filtering returns a texel's exact value instead of a blend of neighbours, so
      // expected colours can be computed from the texels.
      si.magFilter = si.minFilter = VK_FILTER_NEAREST;
      si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
      si.maxLod = 0.0f;
      VkSampler sampler = VK_NULL_HANDLE;
      EXPECT_EQ(VK.CreateSampler(dev->device, &si, VK.allocator, &sampler), VK_SUCCESS);

      for (uint32 i = 0; i < 3; i++) {
         uint32 set = setOf[i];
         std::vector<VkDescriptorSetLayoutBinding> bindings;
         // An absent stage still gets a layout, with no bindings. The pipeline layout lists all
         // three sets by position, so set 2 needs a valid handle even without a geometry program.
         if (stages[i] != nullptr) {
            bindings.push_back({kUniformBinding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1,
                                (VkShaderStageFlags)vkStage[i], nullptr});
            if (i == 2) {
               // Texture t is split into an image at binding 16 + t and a sampler at 80 + t, so
               // texture 1 uses 17 and 81. The descriptor writes below repeat these numbers and
               // must change together with them.
               for (uint32 t = 0; t < s.textureCount; t++) {
                  bindings.push_back({16u + t, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1,
                                      VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
                  bindings.push_back({80u + t, VK_DESCRIPTOR_TYPE_SAMPLER, 1,
                                      VK_SHADER_STAGE_FRAGMENT_BIT, nullptr});
               }
            }
         }
         VkDescriptorSetLayoutCreateInfo dslInfo{};
         dslInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
         dslInfo.bindingCount = (uint32)bindings.size();
         dslInfo.pBindings = bindings.data();
         EXPECT_EQ(VK.CreateDescriptorSetLayout(dev->device, &dslInfo, VK.allocator, &dsl[set]),
                   VK_SUCCESS);
      }
      for (uint32 i = 0; i < 3; i++) {
         if (stages[i] == nullptr) {
            continue;
         }
         uint32 set = setOf[i];
         modules[i] = TranslateToModule(*stages[i]);
         if (modules[i] == VK_NULL_HANDLE) {
            return pixels;
         }
         std::vector<float> values = Constants(*stages[i]);
         // values counts floats, hence the factor of 4 for bytes here and in the copy.
         uniforms[i] = MakeBuffer(values.size() * 4, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, 0);
         memcpy(uniforms[i].data, values.data(), values.size() * 4);
         VkDescriptorSetAllocateInfo setInfo{};
         setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
         setInfo.descriptorPool = pool;
         setInfo.descriptorSetCount = 1;
         setInfo.pSetLayouts = &dsl[set];
         EXPECT_EQ(VK.AllocateDescriptorSets(dev->device, &setInfo, &sets[set]), VK_SUCCESS);
         std::vector<VkWriteDescriptorSet> writes;
         // The write structure keeps a pointer to this, so it has to live until
         // UpdateDescriptorSets below.
         VkDescriptorBufferInfo bufInfo = {uniforms[i].buffer, 0, VK_WHOLE_SIZE};
         VkWriteDescriptorSet wr{};
         wr.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
         wr.dstSet = sets[set];
         wr.dstBinding = kUniformBinding;
         wr.descriptorCount = 1;
         wr.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
         wr.pBufferInfo = &bufInfo;
         writes.push_back(wr);
         // Declared outside the texture loop because the queued writes point into these arrays
         // until UpdateDescriptorSets reads them.
         VkDescriptorImageInfo imageInfo[kNumTextures], samplerInfo[kNumTextures];
         if (i == 2) {
            for (uint32 t = 0; t < s.textureCount; t++) {
               imageInfo[t] = {VK_NULL_HANDLE, textures[t].view,
                               VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
               samplerInfo[t] = {sampler, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
               // Starts from the uniform write to keep its set and count. push_back stores a copy,
               // so the same structure can then be altered for the sampler.
               VkWriteDescriptorSet wi = wr;
               wi.pBufferInfo = nullptr;
               wi.dstBinding = 16 + t;
               wi.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
               wi.pImageInfo = &imageInfo[t];
               writes.push_back(wi);
               wi.dstBinding = 80 + t;
               wi.descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
               wi.pImageInfo = &samplerInfo[t];
               writes.push_back(wi);
            }
         }
         VK.UpdateDescriptorSets(dev->device, (uint32)writes.size(), writes.data(), 0, nullptr);
      }

      VkPipelineLayoutCreateInfo plInfo{};
      plInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
      // A layout's position in dsl is its set number, which is why dsl is filled by set and not by
      // pipeline order.
      plInfo.setLayoutCount = 3;
      plInfo.pSetLayouts = dsl;
      VkPipelineLayout pl = VK_NULL_HANDLE;
      EXPECT_EQ(VK.CreatePipelineLayout(dev->device, &plInfo, VK.allocator, &pl), VK_SUCCESS);

      Image target = MakeImage(kTargetSize, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                                               VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
      // The layout passed here is the one named by the copy to the readback buffer after the pass.
      // The two must stay equal, as no separate barrier for the target is recorded.
      VkRenderPass rp = vktest::MakeColorRenderPass(dev, VK_ATTACHMENT_LOAD_OP_CLEAR,
                                                    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, true);
      VkFramebufferCreateInfo fbInfo{};
      fbInfo.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
      fbInfo.renderPass = rp;
      fbInfo.attachmentCount = 1;
      fbInfo.pAttachments = &target.view;
      fbInfo.width = fbInfo.height = kTargetSize;
      fbInfo.layers = 1;
      VkFramebuffer fb = VK_NULL_HANDLE;
      EXPECT_EQ(VK.CreateFramebuffer(dev->device, &fbInfo, VK.allocator, &fb), VK_SUCCESS);

      vktest::GraphicsPipelineDesc desc;
      desc.renderPass = rp;
      desc.layout = pl;
      for (uint32 i = 0; i < 3; i++) {
         // Leaves the geometry stage out of the pipeline when there is none.
         if (modules[i] != VK_NULL_HANDLE) {
            desc.stages.push_back(vktest::ShaderStage(vkStage[i], modules[i]));
         }
      }
      desc.vertexInputs = s.numInputs;
      desc.topology = s.topology;
      // The negative height performs the flip: y starts at 32 and runs upwards, so device y = 1
      // lands on row edge 0 at the top and y = -1 on 32 at the bottom. The flip also reverses the
      // winding seen in the framebuffer, which matters for culling.
      desc.viewport = {0, (float)kTargetSize, (float)kTargetSize, -(float)kTargetSize, 0, 1};
      desc.scissor = {kTargetSize, kTargetSize};
      VkPipeline pipeline = vktest::MakeGraphicsPipeline(dev, desc);

      // The minimum of 16 bytes keeps the buffer valid when the vertex list is empty.
      Buffer vertices = MakeBuffer(std::max<size_t>(16, s.vertices.size() * 4),
                                   VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, 0);
      memcpy(vertices.data, s.vertices.data(), s.vertices.size() * 4);
      Buffer readback =
         MakeBuffer(kTargetSize * kTargetSize * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, 0);

      VkCommandBuffer cb = vktest::BeginOneTimeCommands(dev);
      for (uint32 t = 0; t < s.textureCount; t++) {
         // Coming from UNDEFINED discards the old contents, which is harmless because the copy
         // overwrites every texel.
         Barrier(cb, textures[t].image, VK_IMAGE_LAYOUT_UNDEFINED,
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                 VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
         VkBufferImageCopy copy{};
         copy.bufferOffset = 16 * t;
         copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
         copy.imageExtent = {2, 2, 1};
         VK.CmdCopyBufferToImage(cb, staging.buffer, textures[t].image,
                                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
         // Fragment shaders must not sample before the upload is finished and visible, and the
         // layout must match the one written into the descriptors.
         Barrier(cb, textures[t].image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                 VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                 VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                 VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
      }
      VkClearValue clear{};
      for (uint32 c = 0; c < 4; c++) {
         // Byte c of the word becomes channel c: 0x01020304 gives red 4/255, green 3/255, blue
         // 2/255 and alpha 1/255. An untouched pixel therefore reads back as the same word.
         clear.color.float32[c] = (float)((s.clear >> (8 * c)) & 0xFF) / 255.0f;
      }
      VkRenderPassBeginInfo rpBegin{};
      rpBegin.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
      rpBegin.renderPass = rp;
      rpBegin.framebuffer = fb;
      rpBegin.renderArea = {{0, 0}, {kTargetSize, kTargetSize}};
      rpBegin.clearValueCount = 1;
      rpBegin.pClearValues = &clear;
      VK.CmdBeginRenderPass(cb, &rpBegin, VK_SUBPASS_CONTENTS_INLINE);
      VK.CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
      for (uint32 set = 0; set < 3; set++) {
         // A stage that is not present has no set allocated, so its number is skipped.
         if (sets[set] != VK_NULL_HANDLE) {
            VK.CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pl, set, 1, &sets[set], 0,
                                     nullptr);
         }
      }
      VkDeviceSize offset = 0;
      VK.CmdBindVertexBuffers(cb, 0, 1, &vertices.buffer, &offset);
      // For example, 80 floats with 5 inputs make 80 / 20 = 4 vertices.
      VK.CmdDraw(cb, (uint32)(s.vertices.size() / (4 * s.numInputs)), 1, 0, 0);
      VK.CmdEndRenderPass(cb);
      VkBufferImageCopy copy{};
      copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      copy.imageExtent = {kTargetSize, kTargetSize, 1};
      // Copies are not allowed inside a render pass, so this has to follow CmdEndRenderPass. A row
      // length left at 0 means tightly packed rows, which Pixel() relies on.
      VK.CmdCopyImageToBuffer(cb, target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                              readback.buffer, 1, &copy);
      VkMemoryBarrier toHost{};
      toHost.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
      // Waiting for the submission does not by itself make the transfer's writes visible to the
      // CPU; this barrier does.
      toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
      toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
      VK.CmdPipelineBarrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                            &toHost, 0, nullptr, 0, nullptr);
      // Returns once the GPU is done, so the readback can be read and the objects below destroyed.
      vktest::SubmitAndWait(dev, cb);
      // Copies 1024 words out while the readback buffer still exists.
      pixels.assign(readback.data, readback.data + kTargetSize * kTargetSize);

      FreeBuffer(readback);
      FreeBuffer(vertices);
      VK.DestroyPipeline(dev->device, pipeline, VK.allocator);
      VK.DestroyFramebuffer(dev->device, fb, VK.allocator);
      VK.DestroyRenderPass(dev->device, rp, VK.allocator);
      FreeImage(target);
      VK.DestroyPipelineLayout(dev->device, pl, VK.allocator);
      for (uint32 i = 0; i < 3; i++) {
         if (modules[i] != VK_NULL_HANDLE) {
            VK.DestroyShaderModule(dev->device, modules[i], VK.allocator);
            FreeBuffer(uniforms[i]);
         }
         // All three layouts exist whatever the stages, so the order of the index does not matter
         // here.
         VK.DestroyDescriptorSetLayout(dev->device, dsl[i], VK.allocator);
      }
      VK.DestroySampler(dev->device, sampler, VK.allocator);
      for (uint32 t = 0; t < s.textureCount; t++) {
         FreeImage(textures[t]);
      }
      FreeBuffer(staging);
      // Destroying the pool also frees the descriptor sets allocated from it.
      VK.DestroyDescriptorPool(dev->device, pool, VK.allocator);
      return pixels;
   }

   // Rows are stored one after another, so (12, 2) is index 2 * 32 + 12 = 76. Both x and y must be
   // below kTargetSize. After a failed draw the vector is empty and 0 is returned instead of
   // reading past its end.
   static uint32 Pixel(const std::vector<uint32> &pixels, uint32 x, uint32 y)
   {
      return pixels.empty() ? 0 : pixels[y * kTargetSize + x];
   }

   std::unique_ptr<QEL3dContextState> state;
   // Derived fixtures fill this key. The same block feeds the program generators and the
   // evaluation of references, so it must not change between generating and drawing.
   StateFFPKeyBlock block{};
   StateRefMatrixCache cache{};
};

/* A pixel program that shows texture coordinate 0 as a colour: bias + scale x. */
inline Generated
ShowTexCoordPS(float scale, float bias)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIOperand in = ZNGIEmit_DeclarePSInputAt(e, ZNGI_SEM_GENERIC, 0, 3, ZNGI_INTERP_PERSPECTIVE,
                                              ZNGI_MASK_XYZW);
   ZNGIOperand out = ZNGIEmit_DeclareOutput(e, ZNGI_SEM_COLOR, 0, ZNGI_MASK_XYZW);
   // Applies to all four channels, alpha included. With scale 0.5 and bias 0 a coordinate of 1.1
   // shows as 0.55, whereas unscaled it would be clamped to 1 by the target.
   ZNGIEmit_MAD(e, out, in, ZNGIEmit_ImmFloat1(e, scale), ZNGIEmit_ImmFloat1(e, bias));
   ZNGIEmit_END(e);
   ZNGIEmitResult result;
   memset(&result, 0, sizeof result);
   ZNGIEmit_Finish(e, &result, nullptr);
   ZNGIEmit_Destroy(e);
   // The result has to be taken before StateFFPTrans_FreePS releases it.
   Generated g = TakeResult(TRUE, &result);
   StateFFPTrans_FreePS(&result);
   return g;
}

/* A colour as the RGBA8 target stores it. */
inline uint32
ToRGBA8(const float c[4])
{
   uint32 v = 0;
   for (uint32 i = 0; i < 4; i++) {
      // Out-of-range values are clamped as a normalised target does, then rounded to the nearest
      // step: 0.25 gives 63.75 + 0.5 = 64.25, stored as 64. Channel 0 goes into the lowest byte.
      float x = std::min(1.0f, std::max(0.0f, c[i]));
      v |= (uint32)(x * 255.0f + 0.5f) << (8 * i);
   }
   return v;
}

/* Each channel within one step of 255. */
inline ::testing::AssertionResult
Near(uint32 got, const float expected[4])
{
   uint32 want = ToRGBA8(expected);
   for (uint32 i = 0; i < 4; i++) {
      int g = (int)((got >> (8 * i)) & 0xFF), w = (int)((want >> (8 * i)) & 0xFF);
      // Compared per channel, because a difference of one step in a higher channel is a large
      // difference in the whole word. Against 64, a value of 65 passes and 66 fails.
      if (std::abs(g - w) > 1) {
         return ::testing::AssertionFailure()
                << "got 0x" << std::hex << got << ", expected 0x" << want << " (channel " << i
                << ")";
      }
   }
   return ::testing::AssertionSuccess();
}

}  // namespace ffptest
