/*
 * The plain Vulkan program of directFrame.h.
 */
#include "tests/e2e/directFrame.h"

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include "tests/support/vkDescs.h"

#include <dlfcn.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

namespace directframe {

namespace {

// Draws one triangle many times into a small offscreen target with plain Vulkan calls, and reads
// the pixels back. The constructor of Frame copies its parameters into Device, then runs Open,
// which loads the library and creates the device, and Build, which creates the remaining objects
// in the order they depend on each other. The first step that fails leaves its text in error_,
// after which Draw and ReadBack return at once. Both share one command buffer and one fence: each
// records after Begin and blocks in Submit until the device has finished. ReadBack relies on the
// image layout an earlier Draw leaves behind.
constexpr uint32 kSide = 64;

// Functions fetched through the instance. The list is expanded twice in Device, once to declare
// the pointers and once to load them, so a name added here gets both.
#define DIRECT_INSTANCE_FNS(X)                                                   \
   X(DestroyInstance) X(EnumeratePhysicalDevices) X(GetPhysicalDeviceProperties)  \
   X(GetPhysicalDeviceQueueFamilyProperties) X(GetPhysicalDeviceMemoryProperties) \
   X(CreateDevice) X(GetDeviceProcAddr)

// Functions fetched with GetDeviceProcAddr once the device exists. VK_NO_PROTOTYPES removes the
// global declarations, so a device command has to be listed here before Device or Frame can call
// it.
#define DIRECT_DEVICE_FNS(X)                                                           \
   X(DestroyDevice) X(GetDeviceQueue) X(DeviceWaitIdle) X(CreateImage) X(DestroyImage)  \
   X(GetImageMemoryRequirements) X(BindImageMemory) X(CreateBuffer) X(DestroyBuffer)   \
   X(GetBufferMemoryRequirements) X(BindBufferMemory) X(AllocateMemory) X(FreeMemory)  \
   X(MapMemory) X(CreateImageView) X(DestroyImageView) X(CreateRenderPass)             \
   X(DestroyRenderPass) X(CreateFramebuffer) X(DestroyFramebuffer)                     \
   X(CreateShaderModule) X(DestroyShaderModule) X(CreateDescriptorSetLayout)           \
   X(DestroyDescriptorSetLayout) X(CreatePipelineLayout) X(DestroyPipelineLayout)      \
   X(CreateGraphicsPipelines) X(DestroyPipeline) X(CreateDescriptorPool)               \
   X(DestroyDescriptorPool) X(AllocateDescriptorSets) X(UpdateDescriptorSets)          \
   X(CreateCommandPool) X(DestroyCommandPool) X(AllocateCommandBuffers) X(CreateFence) \
   X(DestroyFence) X(ResetFences) X(WaitForFences) X(BeginCommandBuffer)               \
   X(EndCommandBuffer) X(QueueSubmit) X(CmdBeginRenderPass) X(CmdEndRenderPass)        \
   X(CmdBindPipeline) X(CmdBindVertexBuffers) X(CmdBindDescriptorSets) X(CmdDraw)      \
   X(CmdPipelineBarrier) X(CmdCopyImageToBuffer)

// The clock's reading as seconds: 2 s and 500000000 ns give 2.5. Callers use differences only,
// since the monotonic clock starts at an arbitrary point.
double
Seconds(clockid_t clock)
{
   timespec ts;
   clock_gettime(clock, &ts);
   return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The words of a compiled shader. A file that cannot be opened gives an empty vector, which Module
// turns into a null handle. Bytes past the last whole word are dropped: 10 bytes give 2 words.
std::vector<uint32>
SpirvFile(const std::string &name)
{
   std::ifstream in(std::string(RJ_DIRECT_SPIRV_DIR) + "/" + name + ".spv", std::ios::binary);
   // The parentheses around the first iterator keep this from being parsed as a function
   // declaration.
   std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   std::vector<uint32> words(bytes.size() / 4);
   if (!words.empty()) {
      std::memcpy(words.data(), bytes.data(), words.size() * 4);
   }
   return words;
}

} // namespace

// Owns the library, the entry points and the Vulkan objects; Frame reads its members directly. The
// handles start out null so that the destructor can run after Build stopped part-way, as Vulkan's
// destroy calls ignore null handles.
struct Device {
   void *library = nullptr;
   PFN_vkGetInstanceProcAddr getInstanceProcAddr = nullptr;
// The members carry the Vulkan names without their prefix, so CreateImage(...) inside a method is
// a call through the loaded pointer.
#define DIRECT_DECLARE(name) PFN_vk##name name = nullptr;
   DIRECT_INSTANCE_FNS(DIRECT_DECLARE)
   DIRECT_DEVICE_FNS(DIRECT_DECLARE)
#undef DIRECT_DECLARE

   VkInstance instance = VK_NULL_HANDLE;
   VkPhysicalDevice physical = VK_NULL_HANDLE;
   // Filled by Open and searched by Memory for a type that fits.
   VkPhysicalDeviceMemoryProperties memory = {};
   VkDevice device = VK_NULL_HANDLE;
   // The first queue family with graphics support; the queue and the command pool must both use
   // it.
   uint32 family = 0;
   VkQueue queue = VK_NULL_HANDLE;

   VkImage image = VK_NULL_HANDLE;
   VkImageView view = VK_NULL_HANDLE;
   VkRenderPass renderPass = VK_NULL_HANDLE;
   VkFramebuffer framebuffer = VK_NULL_HANDLE;
   VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   VkPipeline pipeline = VK_NULL_HANDLE;
   VkDescriptorPool pool = VK_NULL_HANDLE;
   // Allocated from pool and released with it, as cmd is with commandPool; neither is freed on its
   // own.
   VkDescriptorSet set = VK_NULL_HANDLE;
   VkCommandPool commandPool = VK_NULL_HANDLE;
   VkCommandBuffer cmd = VK_NULL_HANDLE;
   VkFence fence = VK_NULL_HANDLE;
   // Every allocation made by Memory, including one whose bind or map failed, so that the
   // destructor frees them all.
   std::vector<VkDeviceMemory> memories;
   std::vector<VkBuffer> buffers;
   // Second names for entries of buffers, which is the list the destructor walks.
   VkBuffer vertices = VK_NULL_HANDLE, constants = VK_NULL_HANDLE, readback = VK_NULL_HANDLE;
   // Mapped once in Build and left mapped until the memory is freed.
   uint8 *constantBytes = nullptr, *readbackBytes = nullptr;

   // block is both the distance in bytes between the draws' constants and the size the shader
   // sees. It must be a multiple of the device's minUniformBufferOffsetAlignment, because
   // multiples of it are passed as dynamic offsets.
   uint32 draws = 0, block = 0;
   bool pixelConstants = false;
   // Entry i is copied to the start of block i, so its floats must fit into block bytes.
   std::vector<std::vector<float>> offsets;

   // Waits for the device first, since objects still in use must not be destroyed. Users go before
   // what they use, and the library is closed last because the function pointers lead into it.
   ~Device()
   {
      if (device != VK_NULL_HANDLE) {
         DeviceWaitIdle(device);
         DestroyFence(device, fence, nullptr);
         DestroyCommandPool(device, commandPool, nullptr);
         DestroyDescriptorPool(device, pool, nullptr);
         DestroyPipeline(device, pipeline, nullptr);
         DestroyPipelineLayout(device, layout, nullptr);
         DestroyDescriptorSetLayout(device, setLayout, nullptr);
         DestroyFramebuffer(device, framebuffer, nullptr);
         DestroyRenderPass(device, renderPass, nullptr);
         DestroyImageView(device, view, nullptr);
         DestroyImage(device, image, nullptr);
         for (VkBuffer b : buffers) {
            DestroyBuffer(device, b, nullptr);
         }
         // Freed only after the image and the buffers bound to this memory are gone.
         for (VkDeviceMemory m : memories) {
            FreeMemory(device, m, nullptr);
         }
         DestroyDevice(device, nullptr);
      }
      if (instance != VK_NULL_HANDLE) {
         DestroyInstance(instance, nullptr);
      }
      if (library != nullptr) {
         dlclose(library);
      }
   }

   /* The error of the first step that failed, or empty. */
   std::string Open()
   {
      // Opened at run time, so a machine without the loader gives an error text instead of a
      // program that cannot start.
      library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
      if (library == nullptr) {
         return "no Vulkan loader";
      }
      getInstanceProcAddr =
         reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "vkGetInstanceProcAddr"));
      // The one function that has to be asked for with a null instance, as none exists yet.
      auto createInstance = reinterpret_cast<PFN_vkCreateInstance>(
         getInstanceProcAddr != nullptr ? getInstanceProcAddr(nullptr, "vkCreateInstance")
                                        : nullptr);
      if (createInstance == nullptr) {
         return "no vkCreateInstance";
      }
      VkApplicationInfo app = {};
      app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
      // The negative viewport height in BuildPipeline is core behaviour from this version on.
      app.apiVersion = VK_API_VERSION_1_1;
      VkInstanceCreateInfo info = {};
      info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
      info.pApplicationInfo = &app;
      if (createInstance(&info, nullptr, &instance) != VK_SUCCESS) {
         return "vkCreateInstance failed";
      }
// Returns from Open at the first function that is absent and names it, for example "no
// vkCreateDevice".
#define DIRECT_LOAD_INSTANCE(name)                                                   \
      name = reinterpret_cast<PFN_vk##name>(getInstanceProcAddr(instance, "vk" #name)); \
      if (name == nullptr) {                                                         \
         return "no vk" #name;                                                        \
      }
      DIRECT_INSTANCE_FNS(DIRECT_LOAD_INSTANCE)
#undef DIRECT_LOAD_INSTANCE
      uint32 count = 0;
      // Asked twice: the first call gives the count, the second fills the array of that size.
      EnumeratePhysicalDevices(instance, &count, nullptr);
      std::vector<VkPhysicalDevice> all(count);
      EnumeratePhysicalDevices(instance, &count, all.data());
      for (VkPhysicalDevice p : all) {
         VkPhysicalDeviceProperties props;
         GetPhysicalDeviceProperties(p, &props);
         // Takes the first CPU device. A hardware GPU is passed over even when it is the only
         // device, which then ends in the error below.
         if (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) {
            physical = p;
            break;
         }
      }
      if (physical == VK_NULL_HANDLE) {
         return "no software device";
      }
      GetPhysicalDeviceMemoryProperties(physical, &memory);
      GetPhysicalDeviceQueueFamilyProperties(physical, &count, nullptr);
      std::vector<VkQueueFamilyProperties> families(count);
      GetPhysicalDeviceQueueFamilyProperties(physical, &count, families.data());
      // The member itself is the loop counter, so it keeps the index found; reaching count means
      // no family matched.
      for (family = 0; family < count; family++) {
         if (families[family].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
            break;
         }
      }
      if (family == count) {
         return "no graphics queue";
      }
      const float priority = 1.0f;
      VkDeviceQueueCreateInfo queueInfo = {};
      queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
      queueInfo.queueFamilyIndex = family;
      queueInfo.queueCount = 1;
      queueInfo.pQueuePriorities = &priority;
      VkDeviceCreateInfo deviceInfo = {};
      deviceInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
      deviceInfo.queueCreateInfoCount = 1;
      deviceInfo.pQueueCreateInfos = &queueInfo;
      if (CreateDevice(physical, &deviceInfo, nullptr, &device) != VK_SUCCESS) {
         return "vkCreateDevice failed";
      }
#define DIRECT_LOAD_DEVICE(name)                                                 \
      name = reinterpret_cast<PFN_vk##name>(GetDeviceProcAddr(device, "vk" #name)); \
      if (name == nullptr) {                                                     \
         return "no vk" #name;                                                    \
      }
      DIRECT_DEVICE_FNS(DIRECT_LOAD_DEVICE)
#undef DIRECT_LOAD_DEVICE
      GetDeviceQueue(device, family, 0, &queue);
      return std::string();
   }

   /* Memory of the requirements with the wanted properties bound by bind; FALSE when none. */
   template <typename Bind>
   bool Memory(const VkMemoryRequirements &req, VkMemoryPropertyFlags wanted, Bind bind,
               uint8 **mapped = nullptr)
   {
      // Takes the first type that the resource allows and that has all the wanted properties. With
      // memoryTypeBits of 6 (binary 110), type 0 is skipped and types 1 and 2 are tested. A wanted
      // value of 0 accepts any allowed type.
      for (uint32 i = 0; i < memory.memoryTypeCount; i++) {
         if ((req.memoryTypeBits & (1u << i)) == 0 ||
             (memory.memoryTypes[i].propertyFlags & wanted) != wanted) {
            continue;
         }
         VkMemoryAllocateInfo info = {};
         info.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
         info.allocationSize = req.size;
         info.memoryTypeIndex = i;
         VkDeviceMemory m = VK_NULL_HANDLE;
         // A failed allocation ends the search; later types are not tried.
         if (AllocateMemory(device, &info, nullptr, &m) != VK_SUCCESS) {
            return false;
         }
         // Recorded before the bind, so the destructor frees it whatever happens next.
         memories.push_back(m);
         void *p = nullptr;
         // Binding comes first, and mapping happens only when the caller asked for it. If either
         // fails, *mapped keeps its old value.
         return bind(m) == VK_SUCCESS &&
                (mapped == nullptr || (MapMemory(device, m, 0, VK_WHOLE_SIZE, 0, &p) == VK_SUCCESS &&
                                       (*mapped = static_cast<uint8 *>(p)) != nullptr));
      }
      return false;
   }

   /* A host-visible, coherent buffer of size bytes, mapped at *mapped. */
   VkBuffer HostBuffer(VkDeviceSize size, VkBufferUsageFlags usage, uint8 **mapped)
   {
      VkBufferCreateInfo info = {};
      info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
      info.size = size;
      info.usage = usage;
      VkBuffer b = VK_NULL_HANDLE;
      if (CreateBuffer(device, &info, nullptr, &b) != VK_SUCCESS) {
         return VK_NULL_HANDLE;
      }
      // Listed before it has memory: a caller that gets a null handle back has nothing to clean
      // up.
      buffers.push_back(b);
      VkMemoryRequirements req;
      GetBufferMemoryRequirements(device, b, &req);
      // Coherent memory lets the plain memcpy calls into the constants reach the device without a
      // flush.
      const bool bound = Memory(
         req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
         [&](VkDeviceMemory m) { return BindBufferMemory(device, b, m, 0); }, mapped);
      return bound ? b : VK_NULL_HANDLE;
   }

   // A null handle when words is empty or creation fails. The size is given in bytes, hence the
   // factor of four. The caller destroys the module.
   VkShaderModule Module(const std::vector<uint32> &words)
   {
      VkShaderModuleCreateInfo info = {};
      info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
      info.codeSize = words.size() * 4;
      info.pCode = words.data();
      VkShaderModule m = VK_NULL_HANDLE;
      return !words.empty() && CreateShaderModule(device, &info, nullptr, &m) == VK_SUCCESS
                ? m : VK_NULL_HANDLE;
   }

   // Needs a successful Open, and the draws, block, pixelConstants and offsets members set
   // beforehand. Objects made before a failure stay in their members for the destructor.
   std::string Build(const float (&triangle)[3][8])
   {
      VkImageCreateInfo imageInfo = {};
      imageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
      imageInfo.imageType = VK_IMAGE_TYPE_2D;
      imageInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
      imageInfo.extent = { kSide, kSide, 1 };
      imageInfo.mipLevels = imageInfo.arrayLayers = 1;
      imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
      imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
      // Drawn to by Draw, copied from by ReadBack.
      imageInfo.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
      if (CreateImage(device, &imageInfo, nullptr, &image) != VK_SUCCESS) {
         return "vkCreateImage failed";
      }
      VkMemoryRequirements req;
      GetImageMemoryRequirements(device, image, &req);
      // No properties are asked for, because the image is never mapped.
      if (!Memory(req, 0, [&](VkDeviceMemory m) { return BindImageMemory(device, image, m, 0); })) {
         return "no image memory";
      }
      VkImageViewCreateInfo viewInfo = {};
      viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
      viewInfo.image = image;
      viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
      viewInfo.format = VK_FORMAT_R8G8B8A8_UNORM;
      viewInfo.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
      if (CreateImageView(device, &viewInfo, nullptr, &view) != VK_SUCCESS) {
         return "vkCreateImageView failed";
      }

      /* Cleared on load, left ready to be copied from. */
      vktest::ColorRenderPassInfo pass(VK_ATTACHMENT_LOAD_OP_CLEAR,
                                       VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, true);
      if (CreateRenderPass(device, &pass.info, nullptr, &renderPass) != VK_SUCCESS) {
         return "vkCreateRenderPass failed";
      }
      VkFramebufferCreateInfo fbInfo = {};
      fbInfo.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
      fbInfo.renderPass = renderPass;
      fbInfo.attachmentCount = 1;
      fbInfo.pAttachments = &view;
      fbInfo.width = fbInfo.height = kSide;
      fbInfo.layers = 1;
      if (CreateFramebuffer(device, &fbInfo, nullptr, &framebuffer) != VK_SUCCESS) {
         return "vkCreateFramebuffer failed";
      }

      uint8 *vertexBytes = nullptr;
      vertices = HostBuffer(sizeof triangle, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, &vertexBytes);
      // One block for each draw: 1000 draws of 256 bytes take 256000 bytes. The cast makes the
      // product 64 bits wide. Vulkan does not allow a buffer of size zero, so draws and block must
      // both be above zero.
      constants = HostBuffer(VkDeviceSize(draws) * block, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT,
                             &constantBytes);
      readback = HostBuffer(kSide * kSide * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &readbackBytes);
      if (vertices == VK_NULL_HANDLE || constants == VK_NULL_HANDLE ||
          readback == VK_NULL_HANDLE) {
         return "no host-visible buffers";
      }
      std::memcpy(vertexBytes, triangle, sizeof triangle);
      // Gives the blocks their contents once, so that a Draw without upload finds them already in
      // place.
      FillConstants();

      VkDescriptorSetLayoutBinding binding = {};
      // The dynamic type lets one descriptor set serve all draws; only the offset given at bind
      // time changes.
      binding.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
      binding.descriptorCount = 1;
      binding.stageFlags = VK_SHADER_STAGE_VERTEX_BIT |
                           (pixelConstants ? VK_SHADER_STAGE_FRAGMENT_BIT : 0);
      VkDescriptorSetLayoutCreateInfo setInfo = {};
      setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
      setInfo.bindingCount = 1;
      setInfo.pBindings = &binding;
      VkPipelineLayoutCreateInfo layoutInfo = {};
      layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
      layoutInfo.setLayoutCount = 1;
      layoutInfo.pSetLayouts = &setLayout;
      // The order matters: layoutInfo points at setLayout, which the first call fills before the
      // second reads it.
      if (CreateDescriptorSetLayout(device, &setInfo, nullptr, &setLayout) != VK_SUCCESS ||
          CreatePipelineLayout(device, &layoutInfo, nullptr, &layout) != VK_SUCCESS) {
         return "no pipeline layout";
      }
      VkDescriptorPoolSize poolSize = { VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1 };
      VkDescriptorPoolCreateInfo poolInfo = {};
      poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
      poolInfo.maxSets = 1;
      poolInfo.poolSizeCount = 1;
      poolInfo.pPoolSizes = &poolSize;
      VkDescriptorSetAllocateInfo allocInfo = {};
      allocInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
      allocInfo.descriptorSetCount = 1;
      allocInfo.pSetLayouts = &setLayout;
      // The comma expression stores the pool only after it has been created, and is skipped when
      // creation fails.
      if (CreateDescriptorPool(device, &poolInfo, nullptr, &pool) != VK_SUCCESS ||
          (allocInfo.descriptorPool = pool, AllocateDescriptorSets(device, &allocInfo, &set)) !=
             VK_SUCCESS) {
         return "no descriptor set";
      }
      // The range is one block, not the whole buffer, and the dynamic offset is added to the 0
      // here. With 256-byte blocks, draw 3 sees bytes 768 to 1023.
      VkDescriptorBufferInfo bufferInfo = { constants, 0, block };
      VkWriteDescriptorSet write = {};
      write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
      write.dstSet = set;
      write.descriptorCount = 1;
      write.descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC;
      write.pBufferInfo = &bufferInfo;
      UpdateDescriptorSets(device, 1, &write, 0, nullptr);

      std::string error = BuildPipeline();
      if (!error.empty()) {
         return error;
      }
      VkCommandPoolCreateInfo cmdPoolInfo = {};
      cmdPoolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
      // Lets Begin reset the command buffer implicitly, so it can be recorded again for each
      // submission.
      cmdPoolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
      cmdPoolInfo.queueFamilyIndex = family;
      VkCommandBufferAllocateInfo cmdInfo = {};
      cmdInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
      cmdInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      cmdInfo.commandBufferCount = 1;
      VkFenceCreateInfo fenceInfo = {};
      fenceInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
      // The pool is stored into cmdInfo between the two calls, as above. The fence starts
      // unsignalled, which Submit requires.
      if (CreateCommandPool(device, &cmdPoolInfo, nullptr, &commandPool) != VK_SUCCESS ||
          (cmdInfo.commandPool = commandPool, AllocateCommandBuffers(device, &cmdInfo, &cmd)) !=
             VK_SUCCESS ||
          CreateFence(device, &fenceInfo, nullptr, &fence) != VK_SUCCESS) {
         return "no command buffer";
      }
      return std::string();
   }

   // Needs renderPass and layout to exist already. The fragment shader is chosen to match the
   // stages the descriptor binding was made visible to.
   std::string BuildPipeline()
   {
      VkShaderModule vs = Module(SpirvFile("offset.vert")),
                     fs = Module(SpirvFile(pixelConstants ? "uniform.frag" : "color.frag"));
      std::string error;
      if (vs == VK_NULL_HANDLE || fs == VK_NULL_HANDLE) {
         error = "no shader modules";
      } else {
         vktest::GraphicsPipelineDesc desc;
         desc.renderPass = renderPass;
         desc.layout = layout;
         desc.stages = { vktest::ShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vs),
                         vktest::ShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, fs) };
         desc.vertexInputs = 2;
         /* Flipped, so that clip-space y points up as in Direct3D and the rows read from the top. */
         desc.viewport = { 0, (float)kSide, (float)kSide, -(float)kSide, 0, 1 };
         desc.scissor = { kSide, kSide };
         vktest::GraphicsPipelineInfo info(desc);
         if (CreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info.info, nullptr, &pipeline) !=
             VK_SUCCESS) {
            error = "vkCreateGraphicsPipelines failed";
         }
      }
      // The modules are needed only while the pipeline is created. Both paths come through here,
      // and a null handle is ignored.
      DestroyShaderModule(device, vs, nullptr);
      DestroyShaderModule(device, fs, nullptr);
      return error;
   }

   /* Every draw's block of the uniform buffer holds its offsets. */
   void FillConstants()
   {
      // Draws without an entry in offsets keep a block of zeros.
      std::memset(constantBytes, 0, size_t(draws) * block);
      for (uint32 i = 0; i < draws && i < offsets.size(); i++) {
         std::memcpy(constantBytes + size_t(i) * block, offsets[i].data(),
                     offsets[i].size() * sizeof(float));
      }
   }

   // Blocks without a time limit until the device is done, then resets the fence, since the next
   // submission needs it unsignalled. This wait is what lets the callers reuse the command buffer
   // and touch the mapped memory afterwards.
   bool Submit()
   {
      VkSubmitInfo submit = {};
      submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
      submit.commandBufferCount = 1;
      submit.pCommandBuffers = &cmd;
      return QueueSubmit(queue, 1, &submit, fence) == VK_SUCCESS &&
             WaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX) == VK_SUCCESS &&
             ResetFences(device, 1, &fence) == VK_SUCCESS;
   }

   // Discards the previous recording, which is allowed because Submit has waited for it to finish.
   bool Begin()
   {
      VkCommandBufferBeginInfo begin = {};
      begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
      begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
      return BeginCommandBuffer(cmd, &begin) == VK_SUCCESS;
   }
};

// The offsets are copied for later uploads, while triangle is read only during construction.
Frame::Frame(uint32 draws, const float (&triangle)[3][8],
             const std::vector<std::vector<float>> &offsets, uint32 blockBytes,
             bool pixelConstants)
   : d_(std::make_unique<Device>())
{
   d_->draws = draws;
   d_->block = blockBytes;
   d_->pixelConstants = pixelConstants;
   d_->offsets = offsets;
   error_ = d_->Open();
   if (error_.empty()) {
      error_ = d_->Build(triangle);
   }
}

// Defined here, where Device is complete, because the unique_ptr has to be able to delete it.
Frame::~Frame() = default;

// When construction or Begin failed, *times is left untouched; when ending or submitting fails, it
// is still filled in and only the result tells.
bool
Frame::Draw(bool upload, FrameTimes *times)
{
   Device &d = *d_;
   if (!error_.empty()) {
      return false;
   }
   // The process clock adds up all threads, so cpu can exceed wall when several run at once.
   const double wall0 = Seconds(CLOCK_MONOTONIC), cpu0 = Seconds(CLOCK_PROCESS_CPUTIME_ID);
   if (!d.Begin()) {
      return false;
   }
   VkClearValue clear = {};
   // Only alpha needs setting; the other components are already zero.
   clear.color.float32[3] = 1.0f;
   VkRenderPassBeginInfo pass = {};
   pass.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
   pass.renderPass = d.renderPass;
   pass.framebuffer = d.framebuffer;
   pass.renderArea = { { 0, 0 }, { kSide, kSide } };
   pass.clearValueCount = 1;
   pass.pClearValues = &clear;
   d.CmdBeginRenderPass(d.cmd, &pass, VK_SUBPASS_CONTENTS_INLINE);
   d.CmdBindPipeline(d.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, d.pipeline);
   const VkDeviceSize zero = 0;
   d.CmdBindVertexBuffers(d.cmd, 0, 1, &d.vertices, &zero);
   // Started after the pass, pipeline and vertex buffer are set up, so that it covers just the
   // work repeated for each draw. The thread clock leaves out CPU time spent by other threads.
   const double record0 = Seconds(CLOCK_THREAD_CPUTIME_ID);
   for (uint32 i = 0; i < d.draws; i++) {
      // Draw 5 with 256-byte blocks starts at 1280. Dynamic offsets are 32 bits wide, so the
      // blocks must lie within that range.
      const uint32 offset = i * d.block;
      // Writing here cannot disturb the device: the previous submission has been waited for, and
      // this one is not yet queued.
      if (upload && i < d.offsets.size()) {
         std::memcpy(d.constantBytes + offset, d.offsets[i].data(),
                     d.offsets[i].size() * sizeof(float));
      }
      d.CmdBindDescriptorSets(d.cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, d.layout, 0, 1, &d.set, 1,
                              &offset);
      d.CmdDraw(d.cmd, 3, 1, 0, 0);
   }
   times->record = Seconds(CLOCK_THREAD_CPUTIME_ID) - record0;
   d.CmdEndRenderPass(d.cmd);
   const bool ok = d.EndCommandBuffer(d.cmd) == VK_SUCCESS && d.Submit();
   times->cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
   times->wall = Seconds(CLOCK_MONOTONIC) - wall0;
   return ok;
}

// A submission of its own, to be made after a successful Draw, which leaves the image in the
// layout the copy names.
std::vector<uint8>
Frame::ReadBack()
{
   Device &d = *d_;
   if (!error_.empty() || !d.Begin()) {
      return {};
   }
   // The row length and image height left at zero mean tightly packed rows, so the copy fills
   // exactly 64 * 64 * 4 = 16384 bytes.
   VkBufferImageCopy region = {};
   region.imageSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
   region.imageExtent = { kSide, kSide, 1 };
   d.CmdCopyImageToBuffer(d.cmd, d.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, d.readback, 1,
                          &region);
   // Makes the copied bytes visible to the CPU; waiting for the fence alone does not do that for
   // host reads.
   VkMemoryBarrier toHost = {};
   toHost.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
   toHost.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
   toHost.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
   d.CmdPipelineBarrier(d.cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                        &toHost, 0, nullptr, 0, nullptr);
   if (d.EndCommandBuffer(d.cmd) != VK_SUCCESS || !d.Submit()) {
      return {};
   }
   // Returns a copy, so the result stays valid when a later call overwrites the mapped buffer.
   return std::vector<uint8>(d.readbackBytes, d.readbackBytes + kSide * kSide * 4);
}

} // namespace directframe
