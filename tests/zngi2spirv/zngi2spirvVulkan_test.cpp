/*
 * Translated modules on the software device with the validation layer:
 * compute programs whose results land in a storage texel buffer, checked
 * case by case against the Direct3D rules the translator implements, and
 * vertex/pixel pairs that make a graphics pipeline.
 */

#include "tests/support/vkDraw.h"
#include "tests/zngi2spirv/zngi2spirvDevice.h"

#include "public/svga3d_formats.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace z2stest;

namespace {

// Size of the result buffer in words, and so the most cases one program can hold.
// BufferInfoAndCounterConsume also derives its element count from it.
constexpr uint32 kResults = 64;

/* One compute program: each case writes one uint at its index of u0. */
struct Case {
   // Only a pointer: the string must stay in place until RunCases has reported.
   const char *name;
   std::function<ZNGIOperand(ZNGIEmitter *)> value;   /* emits, returns a .x operand */
   uint32 expected;
};

// Run executes one compute module and reads its results back, RunCases builds such a module from a
// table of cases, and MakePipeline checks that a vertex and a pixel module fit together. Each
// destroys the Vulkan objects it made, since the fixture's device goes away after the test.
class TranslatedOnDevice : public OnDevice {
protected:
   /*
    * Runs a one-invocation compute module with a raw uint UAV of kResults
    * words at the layout's first UAV binding and, when counterValue is
    * given, a hidden counter holding it. Returns the UAV's words, then the
    * counter.
    */
   std::vector<uint32> Run(const SpirvWords &w, const uint32 *counterValue = nullptr)
   {
      std::vector<uint32> out;
      ZNGI2SpirvBindingLayout layout = Layout();
      Buffer results = MakeBuffer(kResults * 4, VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT);
      // Without a counter value the handles stay null, and the second binding and descriptor write
      // below are left out by their counts.
      Buffer counter;
      if (counterValue != nullptr) {
         counter = MakeBuffer(64, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT);
         counter.data[0] = *counterValue;
      }
      VkBufferViewCreateInfo viewInfo{};
      viewInfo.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
      viewInfo.buffer = results.buffer;
      // Has to agree with the R32_UINT format that the callers put into the variant key.
      viewInfo.format = VK_FORMAT_R32_UINT;
      viewInfo.range = VK_WHOLE_SIZE;
      VkBufferView view = VK_NULL_HANDLE;
      EXPECT_EQ(VK.CreateBufferView(dev->device, &viewInfo, VK.allocator, &view), VK_SUCCESS);

      VkDescriptorSetLayoutBinding bindings[2] = {};
      // Slot 0 sits directly at the base of its range, both here and for the counter.
      bindings[0].binding = layout.uavBase;
      bindings[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
      bindings[0].descriptorCount = 1;
      bindings[0].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
      bindings[1].binding = layout.uavCounterBase;
      bindings[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      bindings[1].descriptorCount = 1;
      bindings[1].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
      VkDescriptorSetLayoutCreateInfo dslInfo{};
      dslInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
      dslInfo.bindingCount = counterValue != nullptr ? 2 : 1;
      dslInfo.pBindings = bindings;
      VkDescriptorSetLayout dsl = VK_NULL_HANDLE;
      EXPECT_EQ(VK.CreateDescriptorSetLayout(dev->device, &dslInfo, VK.allocator, &dsl), VK_SUCCESS);
      VkPipelineLayoutCreateInfo plInfo{};
      plInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
      plInfo.setLayoutCount = 1;
      plInfo.pSetLayouts = &dsl;
      VkPipelineLayout pl = VK_NULL_HANDLE;
      EXPECT_EQ(VK.CreatePipelineLayout(dev->device, &plInfo, VK.allocator, &pl), VK_SUCCESS);

      VkShaderModule module = Module(w);
      VkComputePipelineCreateInfo cpInfo{};
      cpInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
      cpInfo.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
      cpInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
      cpInfo.stage.module = module;
      // The entry point is looked up by name, so the module has to export it as "main".
      cpInfo.stage.pName = "main";
      cpInfo.layout = pl;
      VkPipeline pipeline = VK_NULL_HANDLE;
      EXPECT_EQ(VK.CreateComputePipelines(dev->device, VK_NULL_HANDLE, 1, &cpInfo, VK.allocator,
                                          &pipeline), VK_SUCCESS);

      // Sized for both descriptor kinds in either case; a run without a counter leaves one unused.
      VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 1},
                                       {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1}};
      VkDescriptorPoolCreateInfo poolInfo{};
      poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
      poolInfo.maxSets = 1;
      poolInfo.poolSizeCount = 2;
      poolInfo.pPoolSizes = sizes;
      VkDescriptorPool pool = VK_NULL_HANDLE;
      EXPECT_EQ(VK.CreateDescriptorPool(dev->device, &poolInfo, VK.allocator, &pool), VK_SUCCESS);
      VkDescriptorSetAllocateInfo setInfo{};
      setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
      setInfo.descriptorPool = pool;
      setInfo.descriptorSetCount = 1;
      setInfo.pSetLayouts = &dsl;
      VkDescriptorSet set = VK_NULL_HANDLE;
      EXPECT_EQ(VK.AllocateDescriptorSets(dev->device, &setInfo, &set), VK_SUCCESS);
      VkWriteDescriptorSet writes[2] = {};
      writes[0].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
      writes[0].dstSet = set;
      writes[0].dstBinding = layout.uavBase;
      writes[0].descriptorCount = 1;
      writes[0].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER;
      writes[0].pTexelBufferView = &view;
      VkDescriptorBufferInfo counterInfo = {counter.buffer, 0, VK_WHOLE_SIZE};
      writes[1].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
      writes[1].dstSet = set;
      writes[1].dstBinding = layout.uavCounterBase;
      writes[1].descriptorCount = 1;
      writes[1].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      writes[1].pBufferInfo = &counterInfo;
      // The set is written before it is bound, because updating it after recording would
      // invalidate the command buffer.
      VK.UpdateDescriptorSets(dev->device, counterValue != nullptr ? 2 : 1, writes, 0, nullptr);

      VkCommandBuffer cb = vktest::BeginOneTimeCommands(dev);
      VK.CmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
      VK.CmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, pl, 0, 1, &set, 0, nullptr);
      VK.CmdDispatch(cb, 1, 1, 1);
      // Waiting for the queue alone does not make shader writes visible to the host; this barrier
      // does, even with coherent memory.
      VkMemoryBarrier barrier{};
      barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
      barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
      barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
      VK.CmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                            1, &barrier, 0, nullptr, 0, nullptr);
      vktest::SubmitAndWait(dev, cb);

      // Copied out while the buffer is still mapped, since FreeBuffer ends the mapping.
      out.assign(results.data, results.data + kResults);
      if (counterValue != nullptr) {
         // The counter lands just behind the results, at index kResults.
         out.push_back(counter.data[0]);
      }

      // Destroying the pool frees its set too. The view goes before the buffer it looks into.
      VK.DestroyDescriptorPool(dev->device, pool, VK.allocator);
      VK.DestroyPipeline(dev->device, pipeline, VK.allocator);
      VK.DestroyShaderModule(dev->device, module, VK.allocator);
      VK.DestroyPipelineLayout(dev->device, pl, VK.allocator);
      VK.DestroyDescriptorSetLayout(dev->device, dsl, VK.allocator);
      VK.DestroyBufferView(dev->device, view, VK.allocator);
      FreeBuffer(results);
      if (counterValue != nullptr) {
         FreeBuffer(counter);
      }
      return out;
   }

   /* Builds, validates and runs the cases; each case's word is checked. */
   void RunCases(const std::vector<Case> &cases, const ZNGI2SpirvDeviceFeatures &features)
   {
      // Every case owns one word of the result buffer, so more cases than words would store out of
      // range.
      ASSERT_LE(cases.size(), kResults);
      ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_COMP);
      // One thread per group and one group dispatched: each store happens exactly once.
      ZNGIEmit_SetThreadGroupCount(e, 1, 1, 1);
      ZNGIOperand uav = ZNGIEmit_DeclareRawUAV(e, 0, FALSE);
      // Each store writes a single uint.
      uav.mask = ZNGI_MASK_X;
      // Cases share these temporaries and overwrite each other's values. That works because each
      // value is stored before the next case emits its code.
      ZNGIEmit_AllocTemps(e, 4);
      for (uint32 i = 0; i < cases.size(); i++) {
         ZNGIOperand v = cases[i].value(e);
         // Raw stores are addressed in bytes: case 3 goes to byte 12, which is read back as
         // got[3].
         Emit(e, ZNGI_OP_STORE_RAW, {uav}, {ImmU(e, 4 * i, 0, 0, 0), v});
      }
      Emit(e, ZNGI_OP_END, {}, {});
      ZNGI2SpirvVariantKey key = Key(ZNGI_KIND_COMP);
      key.uavBound = 1;
      key.uavFormat[0] = SVGA3D_R32_UINT;
      spirvtest::Words w = Translate(ZNGI_KIND_COMP, Finish(e), key, features);
      // Stops before an empty module reaches the validator or the device.
      ASSERT_NE(w->wordCount, 0u);
      EXPECT_SPIRV_VALID(w);
      std::vector<uint32> got = Run(w);
      for (uint32 i = 0; i < cases.size(); i++) {
         EXPECT_EQ(got[i], cases[i].expected)
            << cases[i].name << ": 0x" << std::hex << got[i] << " instead of 0x"
            << cases[i].expected;
      }
   }

   /* A graphics pipeline of a vertex/pixel pair drawing into one RGBA8 target. */
   void MakePipeline(const SpirvWords &vs, const SpirvWords &ps, uint32 vertexInputs)
   {
      // The pass only has to be compatible with the pipeline; no image is attached to it.
      VkRenderPass rp = vktest::MakeColorRenderPass(dev, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                                    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                                    false);
      ASSERT_NE(rp, VK_NULL_HANDLE);

      // The layout is empty, so the pair may not use any buffers, textures or samplers.
      VkPipelineLayoutCreateInfo plInfo{};
      plInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
      VkPipelineLayout pl = VK_NULL_HANDLE;
      ASSERT_EQ(VK.CreatePipelineLayout(dev->device, &plInfo, VK.allocator, &pl), VK_SUCCESS);

      VkShaderModule vsm = Module(vs);
      VkShaderModule psm = Module(ps);
      vktest::GraphicsPipelineDesc desc;
      desc.renderPass = rp;
      desc.layout = pl;
      desc.stages = {vktest::ShaderStage(VK_SHADER_STAGE_VERTEX_BIT, vsm),
                     vktest::ShaderStage(VK_SHADER_STAGE_FRAGMENT_BIT, psm)};
      desc.vertexInputs = vertexInputs;
      desc.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
      desc.viewport = {0, 0, 16, 16, 0, 1};
      desc.scissor = {16, 16};
      // Creating the pipeline is the whole check, because the driver and the validation layer
      // compare the two interfaces at this point. Nothing is drawn.
      VkPipeline pipeline = vktest::MakeGraphicsPipeline(dev, desc);
      VK.DestroyPipeline(dev->device, pipeline, VK.allocator);
      VK.DestroyShaderModule(dev->device, vsm, VK.allocator);
      VK.DestroyShaderModule(dev->device, psm, VK.allocator);
      VK.DestroyPipelineLayout(dev->device, pl, VK.allocator);
      VK.DestroyRenderPass(dev->device, rp, VK.allocator);
   }

};

/* dst.x of an instruction on immediate sources, through r0. */
std::function<ZNGIOperand(ZNGIEmitter *)>
Op1(uint32 opcode, std::function<ZNGIOperand(ZNGIEmitter *)> a, uint32 dstIndex = 0,
    uint32 numDst = 1)
{
   // Captures by value, because the closure runs later, inside RunCases, when the parameters of
   // this function are gone.
   return [=](ZNGIEmitter *e) {
      ZNGIOperand src = a(e);
      // Some instructions have two results; the second goes to r1, and dstIndex picks the one to
      // return.
      if (numDst == 2) {
         Emit(e, opcode, {Temp(0, ZNGI_MASK_X), Temp(1, ZNGI_MASK_X)}, {src});
      } else {
         Emit(e, opcode, {Temp(0, ZNGI_MASK_X)}, {src});
      }
      return ZNGIEmit_Component(Temp(dstIndex), 0);
   };
}

std::function<ZNGIOperand(ZNGIEmitter *)>
U(uint32 v)
{
   // The value fills all four components, so it does not matter which one the instruction reads.
   return [=](ZNGIEmitter *e) { return ImmU(e, v, v, v, v); };
}

std::function<ZNGIOperand(ZNGIEmitter *)>
F(float v)
{
   // As with U, every component holds the value; it is passed as a float, so NaN and infinity can
   // be given directly.
   return [=](ZNGIEmitter *e) { return ImmF(e, v, v, v, v); };
}

ZNGI2SpirvDeviceFeatures
WithFixes()
{
   ZNGI2SpirvDeviceFeatures f = Device();
   // Turns on both workarounds, so that the test goes through the code they select whatever the
   // device description says.
   f.floatToIntRangeFix = 1;
   f.movcByMasks = 1;
   return f;
}

TEST_F(TranslatedOnDevice, IntegerAndConversionRules)
{
   const float nan = std::numeric_limits<float>::quiet_NaN();
   const float inf = std::numeric_limits<float>::infinity();
   // Emits the same division for each case and returns one of its results: which = 0 is the
   // quotient in r0, 1 the remainder in r1. Direct3D defines both as all ones for a zero divisor.
   auto udiv = [](uint32 which) {
      return [=](ZNGIEmitter *e) {
         Emit(e, ZNGI_OP_UDIV, {Temp(0, ZNGI_MASK_X), Temp(1, ZNGI_MASK_X)},
              {ImmU(e, 7, 7, 7, 7), ImmU(e, 0, 0, 0, 0)});
         return ZNGIEmit_Component(Temp(which), 0);
      };
   };
   // The condition is nonzero, so the first value must be chosen. It is a NaN with payload bits,
   // given as an integer; a selection that treated it as a float could change those bits.
   auto movcNan = [](ZNGIEmitter *e) {
      Emit(e, ZNGI_OP_MOVC, {Temp(0, ZNGI_MASK_X)},
           {ImmU(e, 1, 1, 1, 1), ImmU(e, 0x7FC01234u, 0x7FC01234u, 0x7FC01234u, 0x7FC01234u),
            ImmU(e, 5, 5, 5, 5)});
      return ZNGIEmit_Component(Temp(0), 0);
   };
   // FIRSTBIT_HI counts from the top bit, so 1 gives 31, and it returns all ones for zero.
   // F32TOF16 rounds toward zero: 1e9 becomes the largest finite half, 0x7BFF, and only a real
   // infinity gives 0x7C00. Conversions to integer truncate (-1.5 gives -1), clamp to the range of
   // the target and turn NaN into 0. 3e9 shows the difference between the two: it is clamped as
   // signed but fits as unsigned.
   std::vector<Case> cases = {
      {"UDIV 7/0 quotient", udiv(0), 0xFFFFFFFFu},
      {"UDIV 7/0 remainder", udiv(1), 0xFFFFFFFFu},
      {"FIRSTBIT_HI(1)", Op1(ZNGI_OP_FIRSTBIT_HI, U(1)), 31u},
      {"FIRSTBIT_HI(0)", Op1(ZNGI_OP_FIRSTBIT_HI, U(0)), 0xFFFFFFFFu},
      {"FIRSTBIT_HI(0x80000000)", Op1(ZNGI_OP_FIRSTBIT_HI, U(0x80000000u)), 0u},
      {"F32TOF16(1e9)", Op1(ZNGI_OP_F32TOF16, F(1e9f)), 0x7BFFu},
      {"F32TOF16(+Inf)", Op1(ZNGI_OP_F32TOF16, F(inf)), 0x7C00u},
      {"F32TOF16(1.0)", Op1(ZNGI_OP_F32TOF16, F(1.0f)), 0x3C00u},
      {"F2I(NaN)", Op1(ZNGI_OP_F2I, F(nan)), 0u},
      {"F2I(-3e9)", Op1(ZNGI_OP_F2I, F(-3e9f)), 0x80000000u},
      {"F2I(3e9)", Op1(ZNGI_OP_F2I, F(3e9f)), 0x7FFFFFFFu},
      {"F2I(-1.5)", Op1(ZNGI_OP_F2I, F(-1.5f)), 0xFFFFFFFFu},
      {"F2U(NaN)", Op1(ZNGI_OP_F2U, F(nan)), 0u},
      {"F2U(-1)", Op1(ZNGI_OP_F2U, F(-1.0f)), 0u},
      {"F2U(5e9)", Op1(ZNGI_OP_F2U, F(5e9f)), 0xFFFFFFFFu},
      {"F2U(3e9)", Op1(ZNGI_OP_F2U, F(3e9f)), 3000000000u},
      {"MOVC keeps a NaN payload", movcNan, 0x7FC01234u},
   };
   RunCases(cases, WithFixes());
}

/* Direct3D's bit-field and shift instructions, as the reference of the cases below. */
uint32
D3DUbfe(uint32 width, uint32 offset, uint32 v)
{
   // Only the low five bits count, so a width of 32 acts as 0 and one of 33 as 1.
   width &= 31;
   offset &= 31;
   // Has to leave early: the shift by 32 - width would be a shift by 32, which C++ leaves
   // undefined.
   if (width == 0) {
      return 0;
   }
   if (width + offset < 32) {
      // Pushes the bits above the field out at the top, then brings the field down. Width 8,
      // offset 4 of 0xAABBCCDD: left by 20 gives 0xCDD00000, right by 24 gives 0xCD.
      return (v << (32 - (width + offset))) >> (32 - width);
   }
   // The field reaches bit 31 or beyond, so there is nothing above it to remove. Width 8, offset
   // 28 of 0xAABBCCDD gives 0xA.
   return v >> offset;
}

uint32
D3DIbfe(uint32 width, uint32 offset, uint32 v)
{
   width &= 31;
   offset &= 31;
   if (width == 0) {
      return 0;
   }
   if (width + offset < 32) {
      // Same as D3DUbfe, except that the right shift is signed and copies the field's top bit
      // downwards: width 8, offset 4 of 0xAABBCCDD gives 0xFFFFFFCD instead of 0xCD.
      return (uint32)((int32)(v << (32 - (width + offset))) >> (32 - width));
   }
   // A field cut off at the top takes its sign from bit 31: width 8, offset 28 of 0xAABBCCDD gives
   // 0xFFFFFFFA.
   return (uint32)((int32)v >> offset);
}

uint32
D3DBfi(uint32 width, uint32 offset, uint32 insert, uint32 base)
{
   width &= 31;
   offset &= 31;
   // Width is at most 31 here, so the shift is defined, and width 0 gives an empty mask that
   // returns base unchanged. Bits past 31 drop out: width 8, offset 28 gives mask 0xF0000000, so
   // inserting 0x12345678 into all ones yields 0x8FFFFFFF.
   uint32 mask = ((1u << width) - 1) << offset;
   return ((insert << offset) & mask) | (base & ~mask);
}

/* Component `which` of a four-component instruction on vector immediates. */
std::function<ZNGIOperand(ZNGIEmitter *)>
VecOp(uint32 opcode, std::vector<std::array<uint32, 4>> sources, uint32 which)
{
   // The number of sources varies from two for shifts to four for BFI and is known only at run
   // time, so this calls ZNGIEmit_Instruction directly instead of Emit with its fixed lists.
   return [=](ZNGIEmitter *e) {
      std::vector<ZNGIOperand> src;
      for (const auto &v : sources) {
         src.push_back(ImmU(e, v[0], v[1], v[2], v[3]));
      }
      // The temporary vector with the destination lives until the end of this statement, long
      // enough for the call. All four components of r0 are written, and the caller picks one.
      ZNGIEmit_Instruction(e, opcode, 1, std::vector<ZNGIOperand>{Temp(0)}.data(),
                           (uint32)src.size(), src.data(), ZNGIInstrExtra{});
      return ZNGIEmit_Component(Temp(0), which);
   };
}

TEST_F(TranslatedOnDevice, BitFieldsAsDirect3DDefinesThem)
{
   /* Widths and offsets of 0, inside the word, reaching past bit 31, and above 31. */
   const uint32 fields[][2] = {{0, 0},   {0, 12},  {8, 0},   {8, 4},   {16, 24}, {8, 28},
                               {31, 1},  {31, 0},  {1, 31},  {32, 0},  {33, 4},  {4, 36},
                               {24, 16}, {12, 20}, {~0u, 0}, {5, ~0u}};
   // Both have the top bit set, so fields that reach bit 31 give different results for UBFE and
   // IBFE.
   const uint32 values[] = {0xAABBCCDDu, 0x80000000u};
   std::vector<Case> cases;
   std::vector<std::string> names;
   // The cases keep c_str() pointers into this vector, so it must not reallocate. 16 fields times
   // 2 values times 2 instructions is exactly 64, which is also kResults: another field needs both
   // limits raised.
   names.reserve(64);
   for (const auto &f : fields) {
      for (uint32 v : values) {
         uint32 w = f[0], o = f[1];
         names.push_back("UBFE width " + std::to_string(w) + " offset " + std::to_string(o) +
                         " of " + std::to_string(v));
         // The expected word comes from the reference function with the raw width and offset, so
         // the masking to five bits is tested as well.
         cases.push_back({names.back().c_str(), VecOp(ZNGI_OP_UBFE, {{w, 0, 0, 0}, {o, 0, 0, 0},
                                                                     {v, 0, 0, 0}}, 0),
                          D3DUbfe(w, o, v)});
         names.push_back("IBFE width " + std::to_string(w) + " offset " + std::to_string(o) +
                         " of " + std::to_string(v));
         cases.push_back({names.back().c_str(), VecOp(ZNGI_OP_IBFE, {{w, 0, 0, 0}, {o, 0, 0, 0},
                                                                     {v, 0, 0, 0}}, 0),
                          D3DIbfe(w, o, v)});
      }
   }
   RunCases(cases, Device());
}

TEST_F(TranslatedOnDevice, BitInsertsShiftsAndPerComponentFields)
{
   // 12 inserts here, 21 shifts and 12 per-component cases below make 45, within the reserved
   // names and the result buffer.
   const uint32 fields[][2] = {{0, 0}, {0, 31}, {8, 4},   {16, 24}, {8, 28}, {31, 1},
                               {1, 31}, {32, 0}, {33, 31}, {~0u, 8}, {20, 20}, {31, 31}};
   std::vector<Case> cases;
   std::vector<std::string> names;
   names.reserve(64);
   // With every base bit set, a wrongly cleared bit outside the field shows up, and so does one
   // left over inside it.
   const uint32 insert = 0x12345678u, base = 0xFFFFFFFFu;
   for (const auto &f : fields) {
      names.push_back("BFI width " + std::to_string(f[0]) + " offset " + std::to_string(f[1]));
      cases.push_back({names.back().c_str(),
                       VecOp(ZNGI_OP_BFI, {{f[0], 0, 0, 0}, {f[1], 0, 0, 0}, {insert, 0, 0, 0},
                                           {base, 0, 0, 0}}, 0),
                       D3DBfi(f[0], f[1], insert, base)});
   }
   /* Shift counts use their low 5 bits. */
   const uint32 v = 0x80000001u;
   // The C++ shifts are masked by hand, since a count of 32 or more is undefined there. A count of
   // 33 must act as 1: SHL gives 2, USHR 0x40000000 and ISHR 0xC0000000.
   for (uint32 n : {0u, 1u, 31u, 32u, 33u, 63u, 0xFFFFFFFFu}) {
      names.push_back("SHL by " + std::to_string(n));
      cases.push_back({names.back().c_str(), VecOp(ZNGI_OP_SHL, {{v, 0, 0, 0}, {n, 0, 0, 0}}, 0),
                       v << (n & 31)});
      names.push_back("USHR by " + std::to_string(n));
      cases.push_back({names.back().c_str(), VecOp(ZNGI_OP_USHR, {{v, 0, 0, 0}, {n, 0, 0, 0}}, 0),
                       v >> (n & 31)});
      names.push_back("ISHR by " + std::to_string(n));
      cases.push_back({names.back().c_str(), VecOp(ZNGI_OP_ISHR, {{v, 0, 0, 0}, {n, 0, 0, 0}}, 0),
                       (uint32)((int32)v >> (n & 31))});
   }
   /* Each component takes its own width and offset. */
   const std::array<uint32, 4> widths = {8, 0, 16, 31}, offsets = {0, 4, 24, 28};
   const std::array<uint32, 4> value = {0xAABBCCDDu, 0xAABBCCDDu, 0xAABBCCDDu, 0x80000000u};
   // All four components are computed each time and one is checked. Component 2 has width 16 and
   // offset 24, past the top, so UBFE gives 0xAA and IBFE 0xFFFFFFAA; component 1 has width 0 and
   // gives 0.
   for (uint32 c = 0; c < 4; c++) {
      names.push_back("IBFE component " + std::to_string(c));
      cases.push_back({names.back().c_str(), VecOp(ZNGI_OP_IBFE, {widths, offsets, value}, c),
                       D3DIbfe(widths[c], offsets[c], value[c])});
      names.push_back("UBFE component " + std::to_string(c));
      cases.push_back({names.back().c_str(), VecOp(ZNGI_OP_UBFE, {widths, offsets, value}, c),
                       D3DUbfe(widths[c], offsets[c], value[c])});
      names.push_back("BFI component " + std::to_string(c));
      // The inserted values 1 to 4 match c + 1 in the expected result. For component 2, 3 lands in
      // the top byte and gives 0x03FFFFFF.
      cases.push_back({names.back().c_str(),
                       VecOp(ZNGI_OP_BFI, {widths, offsets, {1, 2, 3, 4}, {base, base, base, base}}, c),
                       D3DBfi(widths[c], offsets[c], c + 1, base)});
   }
   RunCases(cases, Device());
}

/* Without the device workarounds: NaN rules of MIN, MAX and the conversions. */
TEST_F(TranslatedOnDevice, NanOperandsAndConversionsOnEveryDevice)
{
   const float nan = std::numeric_limits<float>::quiet_NaN();
   // Results come back as uints, so the expected floats are compared by their bits.
   auto bits = [](float f) { return std::bit_cast<uint32>(f); };
   // Direct3D returns the operand that is not NaN. The cases try NaN on either side, because an
   // implementation with one plain comparison would get only one of the orders right.
   auto minMax = [](uint32 opcode, float a, float b) {
      return [=](ZNGIEmitter *e) {
         Emit(e, opcode, {Temp(0, ZNGI_MASK_X)}, {ImmF(e, a, a, a, a), ImmF(e, b, b, b, b)});
         return ZNGIEmit_Component(Temp(0), 0);
      };
   };
   std::vector<Case> cases = {
      {"MIN(NaN, 2)", minMax(ZNGI_OP_MIN, nan, 2.0f), bits(2.0f)},
      {"MIN(2, NaN)", minMax(ZNGI_OP_MIN, 2.0f, nan), bits(2.0f)},
      {"MAX(NaN, -2)", minMax(ZNGI_OP_MAX, nan, -2.0f), bits(-2.0f)},
      {"MAX(-2, NaN)", minMax(ZNGI_OP_MAX, -2.0f, nan), bits(-2.0f)},
      {"MIN(1, 3)", minMax(ZNGI_OP_MIN, 1.0f, 3.0f), bits(1.0f)},
      {"MAX(1, 3)", minMax(ZNGI_OP_MAX, 1.0f, 3.0f), bits(3.0f)},
      {"F2I(NaN)", Op1(ZNGI_OP_F2I, F(nan)), 0u},
      {"F2I(-3e9)", Op1(ZNGI_OP_F2I, F(-3e9f)), 0x80000000u},
      {"F2I(3e9)", Op1(ZNGI_OP_F2I, F(3e9f)), 0x7FFFFFFFu},
      {"F2U(NaN)", Op1(ZNGI_OP_F2U, F(nan)), 0u},
      {"F2U(-1)", Op1(ZNGI_OP_F2U, F(-1.0f)), 0u},
      {"F2U(5e9)", Op1(ZNGI_OP_F2U, F(5e9f)), 0xFFFFFFFFu},
   };
   ZNGI2SpirvDeviceFeatures f = Device();
   // Set explicitly, so the conversions have to give the defined results without the range
   // workaround.
   f.floatToIntRangeFix = 0;
   RunCases(cases, f);
}

TEST_F(TranslatedOnDevice, EmulatedDoubleArithmeticAndConversions)
{
   /* Double results as the two words of the pair, low word in x. */
   auto d = [](double v, uint32 word) {
      // 3.0 is 0x4008000000000000, so word 0 is 0 and word 1 is 0x40080000.
      uint64 bits = std::bit_cast<uint64>(v);
      return word == 0 ? (uint32)bits : (uint32)(bits >> 32);
   };
   // A double fills two components, so r0 holds two sums, and word selects x or y of the first.
   // Low and high word are separate cases because each case stores one uint.
   auto dadd = [](uint32 word) {
      return [=](ZNGIEmitter *e) {
         Emit(e, ZNGI_OP_DADD, {Temp(0)},
              {ZNGIEmit_ImmDouble(e, 1.0, 1.0), ZNGIEmit_ImmDouble(e, 2.0, 2.0)});
         return ZNGIEmit_Component(Temp(0), word);
      };
   };
   auto dtof = [](double v) {
      return [=](ZNGIEmitter *e) {
         Emit(e, ZNGI_OP_DTOF, {Temp(0, ZNGI_MASK_X)}, {ZNGIEmit_ImmDouble(e, v, v)});
         return ZNGIEmit_Component(Temp(0), 0);
      };
   };
   // Returns only the high word, which holds the sign, the exponent and the top of the mantissa:
   // 1.5 gives 0x3FF80000.
   auto ftodHigh = [](float v) {
      return [=](ZNGIEmitter *e) {
         Emit(e, ZNGI_OP_FTOD, {Temp(0)}, {ImmF(e, v, v, v, v)});
         return ZNGIEmit_Component(Temp(0), 1);
      };
   };
   // All mantissa bits are set, so rounding to float has to carry into the exponent and give
   // exactly 2.0, 0x40000000. Cutting the bits off would give 0x3FFFFFFF.
   const double belowTwo = std::bit_cast<double>(0x3FFFFFFFFFFFFFFFull);
   // The smallest negative denormal: far below the float range, it must become zero but keep its
   // sign, 0x80000000.
   const double denormal = std::bit_cast<double>(0x8000000000000001ull);
   // As a double this value would be an ordinary number with a nonzero high word, so the expected
   // 0 shows that the input is flushed.
   const float floatDenormal = std::bit_cast<float>(0x00000001u);
   std::vector<Case> cases = {
      {"DADD 1 + 2, low word", dadd(0), d(3.0, 0)},
      {"DADD 1 + 2, high word", dadd(1), d(3.0, 1)},
      {"DTOF of the largest double below 2", dtof(belowTwo), 0x40000000u},
      {"DTOF of a negative double denormal", dtof(denormal), 0x80000000u},
      {"DTOF of +Inf", dtof(std::numeric_limits<double>::infinity()), 0x7F800000u},
      {"DTOF of 1.5", dtof(1.5), 0x3FC00000u},
      {"DTOF of 1e300 overflows", dtof(1e300), 0x7F800000u},
      {"FTOD of 1.5, high word", ftodHigh(1.5f), d(1.5, 1)},
      {"FTOD of a float denormal is zero", ftodHigh(floatDenormal), 0u},
      {"FTOD of -Inf, high word", ftodHigh(-std::numeric_limits<float>::infinity()),
       d(-std::numeric_limits<double>::infinity(), 1)},
   };
   ZNGI2SpirvDeviceFeatures f = Device();
   // Taking away native doubles while leaving 64-bit integers makes the translator use its
   // emulation.
   f.float64 = 0;
   f.int64 = 1;
   RunCases(cases, f);
}

TEST_F(TranslatedOnDevice, BufferInfoAndCounterConsume)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_COMP);
   ZNGIEmit_SetThreadGroupCount(e, 1, 1, 1);
   // Elements are 16 bytes, so the 256-byte result buffer holds 16 of them, the number BUFINFO
   // must report.
   ZNGIOperand uav = ZNGIEmit_DeclareStructuredUAV(e, 0, 16, FALSE, TRUE);
   ZNGIEmit_AllocTemps(e, 2);
   // The two results go to different components of r0, so that one store can write them both.
   Emit(e, ZNGI_OP_BUFINFO, {Temp(0, ZNGI_MASK_X)}, {uav});
   Emit(e, ZNGI_OP_IMM_ATOMIC_CONSUME, {Temp(0, ZNGI_MASK_Y)}, {uav});
   ZNGIOperand dst = uav;
   dst.mask = ZNGI_MASK_X | ZNGI_MASK_Y;
   Emit(e, ZNGI_OP_STORE_STRUCTURED, {dst},
        {ImmU(e, 1, 1, 1, 1), ImmU(e, 4, 4, 4, 4), Temp(0)});
   Emit(e, ZNGI_OP_END, {}, {});
   ZNGI2SpirvVariantKey key = Key(ZNGI_KIND_COMP);
   key.uavBound = 1;
   // Binds the hidden counter, for which Run supplies the second descriptor.
   key.uavCounter = 1;
   key.uavFormat[0] = SVGA3D_R32_UINT;
   spirvtest::Words w = Translate(ZNGI_KIND_COMP, Finish(e), key);
   ASSERT_NE(w->wordCount, 0u);
   EXPECT_SPIRV_VALID(w);
   // Consume lowers the counter first and returns the lowered value, so 5 must give 4 both in the
   // shader and in the buffer afterwards.
   const uint32 start = 5;
   std::vector<uint32> got = Run(w, &start);
   /* Element 1 at byte 4: uints 5 and 6. */
   EXPECT_EQ(got[5], kResults / 4) << "BUFINFO: elements of four uints";
   EXPECT_EQ(got[6], 4u) << "IMM_ATOMIC_CONSUME returns the new count";
   EXPECT_EQ(got[kResults], 4u) << "the counter afterwards";
}

/* Vertex/pixel pairs with matching interfaces make a pipeline. */
TEST_F(TranslatedOnDevice, VertexPixelPairsMakePipelines)
{
   // With three varyings the second is declared constant, so a pair that mixes interpolation modes
   // is covered too.
   for (uint32 varyings : {1u, 3u}) {
      // Both programs are written side by side, so that each varying is declared with the same
      // semantic and register on either end.
      ZNGIEmitter *v = ZNGIEmit_Create(ZNGI_KIND_VERT);
      ZNGIOperand pos = ZNGIEmit_DeclareVSInput(v, 0, ZNGI_SEM_GENERIC, 0, ZNGI_MASK_XYZW);
      ZNGIOperand opos = ZNGIEmit_DeclareOutputAt(v, ZNGI_SEM_POSITION, 0, 0, ZNGI_MASK_XYZW);
      Emit(v, ZNGI_OP_MOV, {opos}, {pos});
      ZNGIEmitter *p = ZNGIEmit_Create(ZNGI_KIND_FRAG);
      ZNGIOperand color = ZNGIEmit_DeclareOutputAt(p, ZNGI_SEM_COLOR, 0, 0, ZNGI_MASK_XYZW);
      ZNGIEmit_AllocTemps(p, 1);
      // Starts the sum with a defined value, since every varying is added to r0.
      Emit(p, ZNGI_OP_MOV, {Temp(0)}, {ImmF(p, 0, 0, 0, 1)});
      for (uint32 i = 0; i < varyings; i++) {
         ZNGIOperand in = ZNGIEmit_DeclareVSInput(v, 1 + i, ZNGI_SEM_GENERIC, 1 + i, ZNGI_MASK_XYZW);
         // Register 0 already holds the position, so varying i uses register 1 + i here and in the
         // pixel input below.
         ZNGIOperand out = ZNGIEmit_DeclareOutputAt(v, ZNGI_SEM_GENERIC, i, 1 + i, ZNGI_MASK_XYZW);
         Emit(v, ZNGI_OP_MUL, {out}, {in, pos});
         ZNGIOperand pin = ZNGIEmit_DeclarePSInputAt(p, ZNGI_SEM_GENERIC, i, 1 + i,
                                                     i == 1 ? ZNGI_INTERP_CONSTANT
                                                            : ZNGI_INTERP_PERSPECTIVE,
                                                     ZNGI_MASK_XYZW);
         // Every input goes into the colour, so none of them is unused in the pixel program.
         Emit(p, ZNGI_OP_ADD, {Temp(0)}, {Temp(0), pin});
      }
      Emit(v, ZNGI_OP_END, {}, {});
      Emit(p, ZNGI_OP_MOV, {color}, {Temp(0)});
      Emit(p, ZNGI_OP_END, {}, {});
      spirvtest::Words vs = Translate(ZNGI_KIND_VERT, Finish(v), Key(ZNGI_KIND_VERT));
      ZNGI2SpirvVariantKey pk = Key(ZNGI_KIND_FRAG);
      // The render pass of MakePipeline has one colour target, so the eight set by Key are reduced
      // to the first.
      pk.rtBound = 1;
      spirvtest::Words ps = Translate(ZNGI_KIND_FRAG, Finish(p), pk);
      ASSERT_NE(vs->wordCount, 0u);
      ASSERT_NE(ps->wordCount, 0u);
      EXPECT_SPIRV_VALID(vs);
      EXPECT_SPIRV_VALID(ps);
      // The vertex program reads the position and one more input per varying.
      MakePipeline(vs, ps, 1 + varyings);
   }
}

}  // namespace
