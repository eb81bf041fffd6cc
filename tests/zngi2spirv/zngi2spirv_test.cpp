/*
 * Tests of the ZNGI-to-SPIR-V translator through ZNGI2Spirv_Translate:
 * programs of every stage written with the emitter, each module checked
 * by the external validator, and the guest limits that fail a
 * translation.
 */

#include "tests/zngi2spirv/zngi2spirvTest.h"

#include "public/svga3d_formats.h"
#include "tests/support/logCapture.h"

#include "spirv/unified1/spirv.hpp"

#include <algorithm>
#include <map>
#include <string>

using namespace z2stest;
using spirvtest::CountOp;
using spirvtest::DecodeModule;
using spirvtest::Filter;
using spirvtest::Ins;

namespace {

/* A compute program writing one uint per thread into raw UAV 0. */
struct ComputeProgram {
   // Store() and Done() append to this same emitter, and tests may emit their own instructions on
   // it in between.
   ZNGIEmitter *e;
   // Thread id input declared with four components; Store() takes its x as the index of the
   // element to write.
   ZNGIOperand tid;
   // Operand of raw UAV 0. It is kept without a narrowed mask, so Store() works on a copy of it.
   ZNGIOperand uav;

   // The group size has to be set here because it is a property of the whole program. The default
   // is one row of four threads; ThreadGroupSizeLimits passes other sizes to probe the limits.
   explicit ComputeProgram(uint32 x = 4, uint32 y = 1, uint32 z = 1)
   {
      e = ZNGIEmit_Create(ZNGI_KIND_COMP);
      ZNGIEmit_SetThreadGroupCount(e, x, y, z);
      tid = ZNGIEmit_ThreadIdInput(e, ZNGI_MASK_XYZW);
      uav = ZNGIEmit_DeclareRawUAV(e, 0, FALSE);
      // Four temps, r0 to r3. Store() overwrites r3.x, so a test body has r0 to r2 for its own
      // values and must raise this count if it needs more.
      ZNGIEmit_AllocTemps(e, 4);
   }

   /* store_raw u0.x, r0.x * 4, value */
   void Store(ZNGIOperand value)
   {
      // The raw store takes a byte offset, so the thread's x is shifted left by 2 for 4-byte
      // uints: thread 3 writes at byte 12. The offset goes into r3.x, and whatever the test held
      // there is lost.
      Emit(e, ZNGI_OP_SHL, {Temp(3, ZNGI_MASK_X)},
           {ZNGIEmit_Component(tid, 0), ImmU(e, 2, 2, 2, 2)});
      // A copy, so that the mask set for this store does not stay on the member. With x alone in
      // the mask, one uint is written per call.
      ZNGIOperand dst = uav;
      dst.mask = ZNGI_MASK_X;
      Emit(e, ZNGI_OP_STORE_RAW, {dst}, {ZNGIEmit_Component(Temp(3), 0), value});
   }

   // Call this last and once: it appends the END instruction and finishes the emitter, so nothing
   // may be emitted through p.e afterwards.
   ProgramWords Done()
   {
      Emit(e, ZNGI_OP_END, {}, {});
      return Finish(e);
   }
};

ZNGI2SpirvVariantKey
ComputeKey()
{
   ZNGI2SpirvVariantKey k = Key(ZNGI_KIND_COMP);
   // The key has to agree with what ComputeProgram declares: the one UAV in slot 0, given a
   // single-channel uint format to match the one uint that each Store() writes.
   k.uavBound = 1;
   k.uavFormat[0] = SVGA3D_R32_UINT;
   return k;
}

/* Stores through Output variables (directly or by access chains). */
uint32
OutputStores(const std::vector<Ins> &ins)
{
   // Ids of the pointers that lead to an output. It starts with the variables themselves, where
   // the operands of OpVariable are type, result id and storage class, and then grows by the
   // access chains.
   std::vector<uint32> outputs;
   for (const Ins &i : Filter(ins, spv::OpVariable)) {
      if (i.ops[2] == spv::StorageClassOutput) {
         outputs.push_back(i.ops[1]);
      }
   }
   auto isOutput = [&](uint32 id) {
      return std::find(outputs.begin(), outputs.end(), id) != outputs.end();
   };
   // The result of a chain based on an output is added to the same list. A module defines a base
   // before its use, so one pass also finds a chain built on another chain.
   for (const Ins &i : Filter(ins, spv::OpAccessChain)) {
      if (isOutput(i.ops[2])) {
         outputs.push_back(i.ops[1]);
      }
   }
   uint32 n = 0;
   // Operand 0 of OpStore is the pointer. This counts store instructions in the module, not
   // executions: a store inside a loop counts once, and code repeated at two returns counts twice.
   for (const Ins &i : Filter(ins, spv::OpStore)) {
      n += isOutput(i.ops[0]) ? 1 : 0;
   }
   return n;
}

// Looks for a decoration whose first literal equals the value. The decorated id in operand 0 is
// not compared, so an input and an output with the same location both match. Decorations on struct
// members use another opcode and are not seen here.
Bool
HasDecoration(const std::vector<Ins> &ins,
              uint32 decoration,
              uint32 value)
{
   for (const Ins &i : Filter(ins, spv::OpDecorate)) {
      // The size is checked first because decorations without a literal have just two operands,
      // and reading ops[2] of those would run past the end.
      if (i.ops.size() >= 3 && i.ops[1] == decoration && i.ops[2] == value) {
         return TRUE;
      }
   }
   return FALSE;
}

// Feeds the translator integer and conversion operations whose edge cases need extra SPIR-V around
// the plain instruction. The module is validated and its instructions counted; it is not run, so
// no result value is compared.
TEST(Zngi2Spirv, ComputeIntegerExpansionsAreValid)
{
   ComputeProgram p;
   ZNGIOperand r0 = Temp(0);
   ZNGIOperand r1 = Temp(1);
   // One instruction with two destinations, r0.x and r1.x, and a constant divisor of zero, for
   // which OpUDiv alone has no defined result.
   Emit(p.e, ZNGI_OP_UDIV, {Temp(0, ZNGI_MASK_X), Temp(1, ZNGI_MASK_X)},
        {ZNGIEmit_Component(p.tid, 0), ImmU(p.e, 0, 0, 0, 0)});
   Emit(p.e, ZNGI_OP_FIRSTBIT_HI, {Temp(2, ZNGI_MASK_X)}, {ZNGIEmit_Component(r0, 0)});
   // 1e9 is far above 65504, the largest finite half float, so this exercises the overflow path of
   // the conversion.
   Emit(p.e, ZNGI_OP_F32TOF16, {Temp(2, ZNGI_MASK_Y)}, {ImmF(p.e, 1e9f, 1e9f, 1e9f, 1e9f)});
   // -3e9 lies below -2147483648, the smallest 32-bit int, and OpConvertFToS is undefined for
   // values that do not fit.
   Emit(p.e, ZNGI_OP_F2I, {Temp(2, ZNGI_MASK_Z)}, {ImmF(p.e, -3e9f, 0, 0, 0)});
   Emit(p.e, ZNGI_OP_MOVC, {Temp(2, ZNGI_MASK_W)}, {r1, r0, r1});
   // Both destinations are also the sources, so the operands have to be read before either result
   // is written back. The bit-field extract and MSAD below likewise overwrite a register they
   // read.
   Emit(p.e, ZNGI_OP_IMUL, {Temp(0), Temp(1)}, {r0, r1});
   Emit(p.e, ZNGI_OP_UBFE, {Temp(0)}, {r0, r1, r0});
   Emit(p.e, ZNGI_OP_MSAD, {Temp(1)}, {r0, r1, r0});
   p.Store(ZNGIEmit_Component(Temp(2), 0));
   spirvtest::Words w = Translate(ZNGI_KIND_COMP, p.Done(), ComputeKey());
   // A word count of 0 means that the translation failed. ASSERT leaves the test at once, so the
   // decoding below does not run on an empty module.
   ASSERT_NE(w->wordCount, 0u);
   EXPECT_SPIRV_VALID(w);
   std::vector<Ins> ins = DecodeModule(w);
   EXPECT_EQ(CountOp(ins, spv::OpEntryPoint), 1u);
   // A lower bound, since how many divisions the expansions need is left open; the entry point
   // above has to be exactly one.
   EXPECT_GE(CountOp(ins, spv::OpUDiv), 1u);
   // Raw UAV stores come out as image writes, so p.Store() must have left at least one.
   EXPECT_GE(CountOp(ins, spv::OpImageWrite), 1u);
   EXPECT_TRUE(HasDecoration(ins, spv::DecorationBuiltIn, spv::BuiltInGlobalInvocationId));
}

// Copies two inputs to two outputs and checks how each semantic is mapped: the position becomes
// the Position built-in, the generic output in register 1 gets a numbered location. The second
// pair uses x and y alone, so a partly used register is covered as well.
TEST(Zngi2Spirv, VertexPassThroughDeclaresPositionAndLocations)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   ZNGIOperand pos = ZNGIEmit_DeclareVSInput(e, 0, ZNGI_SEM_GENERIC, 0, ZNGI_MASK_XYZW);
   ZNGIOperand tex = ZNGIEmit_DeclareVSInput(e, 1, ZNGI_SEM_GENERIC, 1, (ZNGI_MASK_X | ZNGI_MASK_Y));
   ZNGIOperand opos = ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_POSITION, 0, 0, ZNGI_MASK_XYZW);
   ZNGIOperand otex = ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_GENERIC, 0, 1, (ZNGI_MASK_X | ZNGI_MASK_Y));
   Emit(e, ZNGI_OP_MOV, {opos}, {pos});
   Emit(e, ZNGI_OP_MOV, {otex}, {tex});
   Emit(e, ZNGI_OP_END, {}, {});
   spirvtest::Words w = Translate(ZNGI_KIND_VERT, Finish(e), Key(ZNGI_KIND_VERT));
   ASSERT_NE(w->wordCount, 0u);
   EXPECT_SPIRV_VALID(w);
   std::vector<Ins> ins = DecodeModule(w);
   EXPECT_TRUE(HasDecoration(ins, spv::DecorationBuiltIn, spv::BuiltInPosition));
   EXPECT_TRUE(HasDecoration(ins, spv::DecorationLocation, 1));
}

// Samples a texture, scales the result by a constant and discards on its alpha. It runs once with
// the device's demote feature and once without, because the feature decides which SPIR-V
// instruction a discard becomes.
TEST(Zngi2Spirv, PixelSamplesWithConstantBufferAndDiscard)
{
   for (uint8 demote : {0, 1}) {
      ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
      ZNGIOperand uv = ZNGIEmit_DeclarePSInputAt(e, ZNGI_SEM_GENERIC, 0, 0,
                                                  ZNGI_INTERP_PERSPECTIVE, (ZNGI_MASK_X | ZNGI_MASK_Y));
      ZNGIOperand out = ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_COLOR, 0, 0, ZNGI_MASK_XYZW);
      ZNGIEmit_DeclareConstantBuffer(e, 0, 4);
      ZNGIOperand tex = ZNGIEmit_DeclareTypedResource(e, 0, ZNGI_RESDIM_2D, ZNGI_RET_FLOAT,
                                                      ZNGI_RET_FLOAT, ZNGI_RET_FLOAT,
                                                      ZNGI_RET_FLOAT, 0);
      ZNGIOperand smp = ZNGIEmit_DeclareSamplerEx(e, 0, FALSE);
      ZNGIEmit_AllocTemps(e, 2);
      // Names element 2 of constant buffer 0: the register number is the element and index1 is the
      // buffer slot. The buffer was declared with 4 elements, so 2 is in range.
      ZNGIOperand cb = ZNGIEmit_MakeRegister(ZNGI_FILE_CB, 2);
      cb.indexDims = 2;
      cb.index1 = 0;
      Emit(e, ZNGI_OP_SAMPLE, {Temp(0)}, {uv, tex, smp});
      Emit(e, ZNGI_OP_MUL, {Temp(0)}, {Temp(0), cb});
      // Compares the alpha in r0.w with 0.5 and leaves the outcome in r1.x, which the conditional
      // discard then tests.
      Emit(e, ZNGI_OP_LT, {Temp(1, ZNGI_MASK_X)}, {ZNGIEmit_Component(Temp(0), 3),
                                                    ImmF(e, 0.5f, 0.5f, 0.5f, 0.5f)});
      ZNGIOperand cond = ZNGIEmit_Component(Temp(1), 0);
      cond.test = 1;
      Emit(e, ZNGI_OP_DISCARDC, {}, {cond});
      Emit(e, ZNGI_OP_MOV, {out}, {Temp(0)});
      Emit(e, ZNGI_OP_END, {}, {});
      // A fresh copy of the default features for each round, so that the changed demote flag does
      // not carry over.
      ZNGI2SpirvDeviceFeatures f = Device();
      f.demote = demote;
      spirvtest::Words w = Translate(ZNGI_KIND_FRAG, Finish(e), Key(ZNGI_KIND_FRAG), f);
      ASSERT_NE(w->wordCount, 0u);
      EXPECT_SPIRV_VALID(w);
      std::vector<Ins> ins = DecodeModule(w);
      EXPECT_EQ(CountOp(ins, spv::OpImageSampleImplicitLod), 1u);
      // Exactly one of the two instructions may appear: the demote with the feature, OpKill
      // without it. Both counts are checked so that a translator emitting both would fail.
      EXPECT_EQ(CountOp(ins, spv::OpDemoteToHelperInvocationEXT), demote ? 1u : 0u);
      EXPECT_EQ(CountOp(ins, spv::OpKill), demote ? 0u : 1u);
   }
}

/*
 * sampleinfo of the rasterizer gives its sample count, 1 without
 * multisampling, even from a key that carries no count: never 0.
 */
TEST(Zngi2Spirv, RasterizerSampleInfoIsAtLeastOne)
{
   // Expected counts for the three keys are 1, 1 and 4: a key count of 0 is raised to 1, the
   // others pass through.
   for (uint8 samples : {0, 1, 4}) {
      SCOPED_TRACE("key count " + std::to_string(samples));
      ZNGIEmitter *p = ZNGIEmit_Create(ZNGI_KIND_FRAG);
      ZNGIOperand color = ZNGIEmit_DeclareOutputAt(p, ZNGI_SEM_COLOR, 0, 0, ZNGI_MASK_XYZW);
      ZNGIEmit_AllocTemps(p, 1);
      Emit(p, ZNGI_OP_SAMPLE_INFO, {Temp(0)}, {ZNGIEmit_MakeRegister(ZNGI_FILE_RASTERIZER, 0)});
      Emit(p, ZNGI_OP_MOV, {color}, {Temp(0)});
      Emit(p, ZNGI_OP_END, {}, {});
      ZNGI2SpirvVariantKey key = Key(ZNGI_KIND_FRAG);
      key.frag.rasterSampleCount = samples;
      spirvtest::Words w = Translate(ZNGI_KIND_FRAG, Finish(p), key);
      ASSERT_NE(w->wordCount, 0u);
      EXPECT_SPIRV_VALID(w);
      /* The count is the first of the four integer constants {count, 0, 0, 0}. */
      std::vector<Ins> ins = DecodeModule(w);
      // Maps the result id of each constant to its first value word, since the composite below
      // names its parts by id and not by value.
      std::map<uint32, uint32> constants;
      for (const Ins &i : Filter(ins, spv::OpConstant)) {
         constants[i.ops[1]] = i.ops[2];
      }
      std::vector<uint32> counts;
      // OpCompositeConstruct has a type, a result id and then its parts, so six operands mean four
      // parts. The last three must be the same constant id with value 0, which singles out {count,
      // 0, 0, 0}. The count() tests come before the lookups so that operator[] does not add
      // entries for ids that are not constants.
      for (const Ins &i : Filter(ins, spv::OpCompositeConstruct)) {
         if (i.ops.size() == 6 && constants.count(i.ops[2]) != 0 && i.ops[3] == i.ops[4] &&
             i.ops[4] == i.ops[5] && constants.count(i.ops[3]) != 0 && constants[i.ops[3]] == 0) {
            counts.push_back(constants[i.ops[2]]);
         }
      }
      // Must be an ASSERT, because counts[0] is read next. A second match would make it unclear
      // which vector holds the sample count.
      ASSERT_EQ(counts.size(), 1u);
      EXPECT_EQ(counts[0], std::max<uint32>(samples, 1));
   }
}

// Declaring a function body is enough to have the program refused, even though no instruction
// calls it.
TEST(Zngi2Spirv, DynamicLinkingIsRefused)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIEmit_DeclareFunctionBody(e, 0);
   Emit(e, ZNGI_OP_END, {}, {});
   spirvtest::Words w = Translate(ZNGI_KIND_FRAG, Finish(e), Key(ZNGI_KIND_FRAG));
   // This is how a failed translation looks to the caller: a word count of 0 and a null pointer,
   // with no partial module.
   EXPECT_EQ(w->wordCount, 0u);
   EXPECT_EQ(w->words, nullptr);
}

/* Thread groups the device cannot run fail the translation in every build. */
TEST(Zngi2Spirv, ThreadGroupSizeLimits)
{
   // The rows stand on both sides of two limits. For the total, 32 * 32 * 1 = 1024 passes and 64 *
   // 32 * 1 = 2048 fails. For z alone, 64 passes and 65 fails, although 65 threads are well below
   // 1024.
   const struct {
      uint32 x, y, z;
      bool ok;
   } cases[] = {
      {32, 32, 1, true}, {64, 32, 1, false}, {1, 1, 64, true}, {1, 1, 65, false},
      {1024, 1, 1, true}, {1025, 1, 1, false},
   };
   for (const auto &c : cases) {
      ComputeProgram p(c.x, c.y, c.z);
      p.Store(ZNGIEmit_Component(p.tid, 0));
      spirvtest::Words w = Translate(ZNGI_KIND_COMP, p.Done(), ComputeKey());
      // Compares success itself with the expected outcome, so a size that is wrongly accepted
      // fails the test just like one that is wrongly refused. The validator runs for the accepted
      // sizes, which have a module to check.
      EXPECT_EQ(w->wordCount != 0, c.ok) << c.x << "x" << c.y << "x" << c.z;
      if (c.ok) {
         EXPECT_SPIRV_VALID(w);
      }
   }
}

/* Relative indexes into temp arrays read 0 and drop the write when out of range. */
TEST(Zngi2Spirv, RelativeTempAccessIsGuarded)
{
   ComputeProgram p;
   // Array 0 with four elements of four components, so the valid indexes are 0 to 3.
   ZNGIEmit_DeclareIndexableTemp(p.e, 0, 4, ZNGI_MASK_XYZW);
   // Builds the operand x0[r0.x]: index1 names the array, and the rel0 fields add the x component
   // of temp 0 to the element number 0.
   ZNGIOperand x = ZNGIEmit_MakeRegister(ZNGI_FILE_TEMPX, 0);
   x.indexDims = 2;
   x.index1 = 0;
   x.rel0Reg = ZNGIEMIT_REL_REG(ZNGI_FILE_TEMP, 0);
   x.rel0Flags = ZNGIEMIT_REL_FLAGS(1);
   x.rel0Index = 0;
   // The index is the thread id's x, which is unknown at translation time and passes 3 in a large
   // enough dispatch. A constant here would allow the translator to settle the range check itself.
   Emit(p.e, ZNGI_OP_MOV, {Temp(0, ZNGI_MASK_X)}, {ZNGIEmit_Component(p.tid, 0)});
   // The same element as a destination. The write mask goes on a copy because x itself is still
   // used as the source of the read below.
   ZNGIOperand xd = x;
   xd.mask = ZNGI_MASK_XYZW;
   Emit(p.e, ZNGI_OP_MOV, {xd}, {ImmU(p.e, 7, 7, 7, 7)});
   Emit(p.e, ZNGI_OP_MOV, {Temp(1)}, {x});
   p.Store(ZNGIEmit_Component(Temp(1), 0));
   spirvtest::Words w = Translate(ZNGI_KIND_COMP, p.Done(), ComputeKey());
   ASSERT_NE(w->wordCount, 0u);
   EXPECT_SPIRV_VALID(w);
   std::vector<Ins> ins = DecodeModule(w);
   /* One guard for the write (a selection), one for the read. */
   EXPECT_GE(CountOp(ins, spv::OpULessThan), 2u);
   // One selection is enough for the check: dropping a write takes a branch, while the read may
   // pick its 0 without one.
   EXPECT_GE(CountOp(ins, spv::OpSelectionMerge), 1u);
}

/* A return inside a construct of main still copies the indexed outputs. */
TEST(Zngi2Spirv, ReturnInsideConstructRunsTheEpilogue)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   ZNGIOperand in0 = ZNGIEmit_DeclareVSInput(e, 0, ZNGI_SEM_GENERIC, 0, ZNGI_MASK_XYZW);
   ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_POSITION, 0, 0, ZNGI_MASK_XYZW);
   ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_GENERIC, 0, 1, ZNGI_MASK_XYZW);
   ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_GENERIC, 1, 2, ZNGI_MASK_XYZW);
   // Registers 1 and 2, given as a start and a count, become indexable. This sets them apart from
   // o0: they are written to a separate place and copied to the real outputs when main returns.
   ZNGIEmit_DeclareIndexRange(e, ZNGI_FILE_OUT, ZNGI_MASK_XYZW, 1, 2);
   ZNGIEmit_AllocTemps(e, 1);
   ZNGIOperand o0 = Reg(ZNGI_FILE_OUT, 0);
   ZNGIOperand o1 = Reg(ZNGI_FILE_OUT, 1);
   ZNGIOperand o2 = Reg(ZNGI_FILE_OUT, 2);
   Emit(e, ZNGI_OP_MOV, {o0}, {in0});
   Emit(e, ZNGI_OP_MOV, {o1}, {in0});
   ZNGIOperand cond = ZNGIEmit_Component(in0, 0);
   Emit(e, ZNGI_OP_IF, {}, {cond});
   // Returns after o0 and o1 are written but before o2 is. The copy has to happen here as well, or
   // o1 would be lost on this path.
   Emit(e, ZNGI_OP_RET, {}, {});
   Emit(e, ZNGI_OP_ENDIF, {}, {});
   Emit(e, ZNGI_OP_MOV, {o2}, {in0});
   Emit(e, ZNGI_OP_END, {}, {});
   spirvtest::Words w = Translate(ZNGI_KIND_VERT, Finish(e), Key(ZNGI_KIND_VERT));
   ASSERT_NE(w->wordCount, 0u);
   EXPECT_SPIRV_VALID(w);
   std::vector<Ins> ins = DecodeModule(w);
   // One return inside the IF and one at the end of main.
   EXPECT_EQ(CountOp(ins, spv::OpReturn), 2u);
   /* o0, then o1 and o2 at both returns, each one vec4 variable stored whole. */
   EXPECT_EQ(OutputStores(ins), 1u + 2u * 2u);
}

/*
 * Loop bodies that leave unconditionally at their top level: what follows
 * is unreachable and must not branch to the continue target from outside
 * the loop.
 */
TEST(Zngi2Spirv, LoopBodiesThatLeaveAtTheirTop)
{
   // A small vocabulary for writing control flow as a list. Each step stands for one instruction,
   // except kStore, which goes through ComputeProgram::Store() and emits a shift and a store.
   enum Step { kLoop, kEndLoop, kIf, kEndIf, kSwitch, kDefault, kEndSwitch, kBreak, kContinue,
               kRet, kStore };
   struct Case {
      const char *what;
      // The steps in program order. The list must be balanced, with each loop, if and switch
      // closed, because the steps are emitted as they stand.
      std::vector<Step> body;
   };
   const Case cases[] = {
      {"continue first", {kLoop, kContinue, kStore, kEndLoop}},
      {"continue last", {kLoop, kStore, kContinue, kEndLoop}},
      {"ret first", {kLoop, kRet, kStore, kEndLoop}},
      {"ret last", {kLoop, kStore, kRet, kEndLoop}},
      {"break first", {kLoop, kBreak, kStore, kEndLoop}},
      {"continue in an if, then break", {kLoop, kIf, kContinue, kStore, kEndIf, kBreak, kEndLoop}},
      {"ret in an if, then continue", {kLoop, kIf, kRet, kEndIf, kContinue, kEndLoop}},
      {"continue in a switch", {kLoop, kSwitch, kDefault, kContinue, kEndSwitch, kBreak, kEndLoop}},
      {"continue in an inner loop", {kLoop, kLoop, kContinue, kEndLoop, kBreak, kEndLoop}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      ComputeProgram p;
      // One value serves as the if condition, the switch selector and the stored data. It depends
      // on the thread, so no branch can be decided during translation.
      ZNGIOperand x = ZNGIEmit_Component(p.tid, 0);
      // To add a step, extend the enum and this switch together. A kStore placed after a jump
      // produces the unreachable code that the cases are about.
      for (Step s : c.body) {
         switch (s) {
         case kLoop: Emit(p.e, ZNGI_OP_BGNLOOP, {}, {}); break;
         case kEndLoop: Emit(p.e, ZNGI_OP_ENDLOOP, {}, {}); break;
         case kIf: Emit(p.e, ZNGI_OP_UIF, {}, {x}); break;
         case kEndIf: Emit(p.e, ZNGI_OP_ENDIF, {}, {}); break;
         case kSwitch: Emit(p.e, ZNGI_OP_SWITCH, {}, {x}); break;
         case kDefault: Emit(p.e, ZNGI_OP_DEFAULT, {}, {}); break;
         case kEndSwitch: Emit(p.e, ZNGI_OP_ENDSWITCH, {}, {}); break;
         case kBreak: Emit(p.e, ZNGI_OP_BRK, {}, {}); break;
         case kContinue: Emit(p.e, ZNGI_OP_CONT, {}, {}); break;
         case kRet: Emit(p.e, ZNGI_OP_RET, {}, {}); break;
         case kStore: p.Store(x); break;
         }
      }
      // The module is validated but not run, and that matters here: a body such as "continue
      // first" would loop for ever.
      spirvtest::Words w = Translate(ZNGI_KIND_COMP, p.Done(), ComputeKey());
      ASSERT_NE(w->wordCount, 0u);
      EXPECT_SPIRV_VALID(w);
   }
}

/* A generic input past the device's input limit gets no variable and reads 0. */
TEST(Zngi2Spirv, InputsBeyondTheDeviceLimitAreDropped)
{
   // Registers on either side of the limit set below: 3 is the last that fits, 4 the first that
   // does not.
   for (uint32 reg : {3u, 4u}) {
      ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
      ZNGIOperand in = ZNGIEmit_DeclarePSInputAt(e, ZNGI_SEM_GENERIC, 0, reg,
                                                  ZNGI_INTERP_LINEAR, ZNGI_MASK_XYZW);
      ZNGIOperand out = ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_COLOR, 0, 0, ZNGI_MASK_XYZW);
      Emit(e, ZNGI_OP_MOV, {out}, {in});
      Emit(e, ZNGI_OP_END, {}, {});
      ZNGI2SpirvDeviceFeatures f = Device();
      // 16 components at four per register leave room for registers 0 to 3.
      f.fragmentInputComponents = 16;
      spirvtest::Words w = Translate(ZNGI_KIND_FRAG, Finish(e), Key(ZNGI_KIND_FRAG), f);
      ASSERT_NE(w->wordCount, 0u);
      EXPECT_SPIRV_VALID(w);
      std::vector<Ins> ins = DecodeModule(w);
      // Register 3 must show up as location 3, while register 4 must leave no such decoration. The
      // colour output sits at location 0 and so cannot be mistaken for either.
      EXPECT_EQ(HasDecoration(ins, spv::DecorationLocation, reg), reg < 4) << "register " << reg;
   }
}

/*
 * The render-target array index and the viewport index written before the
 * geometry stage: built-ins with the device's features, dropped with a
 * warning without them; in a geometry program always built-ins.
 */
TEST(Zngi2Spirv, LayerAndViewportIndexBeforeTheGeometryStage)
{
   struct Case {
      uint32 stage;
      uint32 semantic;
      // Set on both device features at once, whichever semantic the case writes.
      bool feature;
      const char *warning; /* nullptr: the built-in is declared */
   };
   const Case cases[] = {
      {ZNGI_KIND_VERT, ZNGI_SEM_LAYER, true, nullptr},
      {ZNGI_KIND_VERT, ZNGI_SEM_VIEWPORTINDEX, true, nullptr},
      {ZNGI_KIND_VERT, ZNGI_SEM_LAYER, false, "Vulkan Renderer: Invalid SpvBuiltInLayer!"},
      {ZNGI_KIND_DOMA, ZNGI_SEM_VIEWPORTINDEX, false,
       "Vulkan Renderer: Invalid SpvBuiltInViewportIndex!"},
      {ZNGI_KIND_DOMA, ZNGI_SEM_LAYER, true, nullptr},
      {ZNGI_KIND_GEOM, ZNGI_SEM_LAYER, false, nullptr},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "stage " << c.stage << ", semantic " << c.semantic
                                      << (c.feature ? ", with" : ", without") << " the feature");
      ZNGIEmitter *e = ZNGIEmit_Create(c.stage);
      // Domain and geometry programs need these declarations to be complete; a vertex program
      // needs none of them.
      if (c.stage == ZNGI_KIND_DOMA) {
         ZNGIEmit_SetTessDomain(e, ZNGI_DOMAIN_TRI);
      } else if (c.stage == ZNGI_KIND_GEOM) {
         ZNGIEmit_SetGSInputPrimitive(e, ZNGI_PRIM_POINT);
         ZNGIEmit_SetGSOutputPrimitive(e, ZNGI_TOPO_POINTS, 0);
         ZNGIEmit_SetGSMaxOutputVertices(e, 1);
      }
      ZNGIOperand pos = ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_POSITION, 0, 0, ZNGI_MASK_XYZW);
      ZNGIOperand index = ZNGIEmit_DeclareOutputAt(e, c.semantic, 0, 1, ZNGI_MASK_X);
      Emit(e, ZNGI_OP_MOV, {pos}, {ImmF(e, 0, 0, 0, 1)});
      Emit(e, ZNGI_OP_MOV, {index}, {ImmU(e, 1, 1, 1, 1)});
      if (c.stage == ZNGI_KIND_GEOM) {
         // Emitting a vertex takes the current values of the outputs, so this has to come after
         // both MOVs.
         Emit(e, ZNGI_OP_EMIT_STREAM, {}, {Reg(ZNGI_FILE_STREAM, 0)});
      }
      Emit(e, ZNGI_OP_END, {}, {});
      ZNGI2SpirvDeviceFeatures f = Device();
      f.shaderOutputLayer = c.feature;
      f.shaderOutputViewportIndex = c.feature;
      // The capture encloses the translation alone and stops right after it, so messages from
      // building the program or from the validator do not end up in the text.
      LogCapture log;
      spirvtest::Words w = Translate(c.stage, Finish(e), Key(c.stage), f);
      std::string text = log.Stop();
      ASSERT_NE(w->wordCount, 0u);
      EXPECT_SPIRV_VALID(w);
      std::vector<Ins> ins = DecodeModule(w);
      // The semantic under test picks the built-in to look for. It must be present exactly when
      // the case expects no warning.
      uint32 builtIn = c.semantic == ZNGI_SEM_LAYER ? spv::BuiltInLayer : spv::BuiltInViewportIndex;
      EXPECT_EQ(HasDecoration(ins, spv::DecorationBuiltIn, builtIn), c.warning == nullptr);
      bool extension = false;
      for (const Ins &i : Filter(ins, spv::OpExtension)) {
         // SPIR-V packs a literal string into words with its terminating zero, so on a
         // little-endian host the operands can be read in place as a C string.
         const char *name = (const char *)i.ops.data();
         extension |= strcmp(name, "SPV_EXT_shader_viewport_index_layer") == 0;
      }
      // The extension is what permits these built-ins before the geometry stage. A geometry
      // program may write them without it, so there it must be absent.
      EXPECT_EQ(extension, c.stage != ZNGI_KIND_GEOM && c.feature);
      if (c.warning != nullptr) {
         EXPECT_NE(text.find(c.warning), std::string::npos) << text;
      } else {
         // Searches for the common start of both warnings, so that neither may appear when the
         // built-in is declared.
         EXPECT_EQ(text.find("Invalid SpvBuiltIn"), std::string::npos) << text;
      }
   }
}

// Runs one chain of double operations with and without native 64-bit floats. r0 becomes {3.0,
// 2.5}, goes to float and back into r2, and the comparison of r0 with r2 is then false in both
// halves, since these values survive the round trip exactly.
TEST(Zngi2Spirv, DoublesNativeAndEmulatedAreValid)
{
   for (uint8 native : {0, 1}) {
      ComputeProgram p;
      // A double fills two 32-bit components, so one register holds two of them: 1.0 + 2.0 = 3.0
      // in xy and 2.0 + 0.5 = 2.5 in zw. This is also why the conversion to float below writes
      // just x and y.
      Emit(p.e, ZNGI_OP_DADD, {Temp(0)}, {ZNGIEmit_ImmDouble(p.e, 1.0, 2.0),
                                          ZNGIEmit_ImmDouble(p.e, 2.0, 0.5)});
      Emit(p.e, ZNGI_OP_DTOF, {Temp(1, (ZNGI_MASK_X | ZNGI_MASK_Y))}, {Temp(0)});
      Emit(p.e, ZNGI_OP_FTOD, {Temp(2)}, {Temp(1)});
      Emit(p.e, ZNGI_OP_DLT, {Temp(1, (ZNGI_MASK_X | ZNGI_MASK_Y))}, {Temp(0), Temp(2)});
      ZNGIOperand sat = Temp(2);
      // Saturation clamps to the range 0 to 1, so the products 9.0 and 6.25 both become 1.0. It is
      // set on the destination operand and covers the clamp on doubles.
      sat.saturate = 1;
      Emit(p.e, ZNGI_OP_DMUL, {sat}, {Temp(2), Temp(0)});
      p.Store(ZNGIEmit_Component(Temp(1), 0));
      ZNGI2SpirvDeviceFeatures f = Device();
      f.float64 = native;
      spirvtest::Words w = Translate(ZNGI_KIND_COMP, p.Done(), ComputeKey(), f);
      ASSERT_NE(w->wordCount, 0u) << "native " << (int)native;
      EXPECT_SPIRV_VALID(w);
      std::vector<Ins> ins = DecodeModule(w);
      /* The two conversion functions exist once each, besides main. */
      EXPECT_EQ(CountOp(ins, spv::OpFunction), native ? 1u : 3u);
   }
}

}  // namespace

namespace {

// Returns the first literal of the nth such decoration in module order, counted from 0, or ~0u if
// there are not that many. The targets are not compared, so nth depends on the order in which the
// translator writes its decorations.
uint32
DecorationValue(const std::vector<Ins> &ins,
                uint32 decoration,
                uint32 nth = 0)
{
   for (const Ins &i : Filter(ins, spv::OpDecorate)) {
      // The decrement stands last in the condition, so nth goes down for matching decorations
      // only. Moved forward, it would count unrelated ones as well.
      if (i.ops.size() >= 3 && i.ops[1] == decoration && nth-- == 0) {
         return i.ops[2];
      }
   }
   return ~0u;
}

// Counts a decoration whatever its target or value. Two operands suffice here, so decorations
// without a literal are included.
size_t
CountDecoration(const std::vector<Ins> &ins,
                uint32 decoration)
{
   size_t n = 0;
   for (const Ins &i : Filter(ins, spv::OpDecorate)) {
      n += i.ops.size() >= 2 && i.ops[1] == decoration;
   }
   return n;
}

/* A vertex program capturing its position and one generic output into buffer 0. */
TEST(Zngi2Spirv, VertexStreamOutputDecorations)
{
   const struct {
      uint16 stride;
      // The stride expected in the module. Two vec4 captures need 2 * 16 = 32 bytes, which is
      // kept; 2048 is above the device's maximum of 512 and is cut down to it.
      uint32 written;
   } cases[] = {{32, 32}, {2048, 512}};
   for (const auto &c : cases) {
      ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
      ZNGIOperand in = ZNGIEmit_DeclareVSInput(e, 0, ZNGI_SEM_GENERIC, 0, ZNGI_MASK_XYZW);
      ZNGIOperand o0 = ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_POSITION, 0, 0, ZNGI_MASK_XYZW);
      ZNGIOperand o1 = ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_GENERIC, 0, 1, ZNGI_MASK_XYZW);
      Emit(e, ZNGI_OP_MOV, {o0}, {in});
      Emit(e, ZNGI_OP_MOV, {o1}, {in});
      Emit(e, ZNGI_OP_END, {}, {});
      static ZNGI2SpirvStreamOutput so;
      // The struct is static and keeps its contents from round to round, so it is cleared before
      // being filled again. It must stay in place until Translate returns, since the key holds a
      // pointer to it.
      memset(&so, 0, sizeof so);
      so.entryCount = 2;
      so.rasterizedStream = 0;
      so.stride[0] = c.stride;
      // The second field is the output register and the third its component mask, here the full
      // 15, so each entry captures a whole vec4.
      so.entries[0] = {0, 0, 15, 0};
      so.entries[1] = {0, 1, 15, 0};
      ZNGI2SpirvVariantKey key = Key(ZNGI_KIND_VERT);
      // The number of entries is given twice, here and in the struct, and both must be changed
      // together.
      key.soEntryCount = 2;
      key.streamOutput = &so;
      ZNGI2SpirvDeviceFeatures f = Device();
      f.soStride = 512;
      spirvtest::Words w = Translate(ZNGI_KIND_VERT, Finish(e), key, f);
      ASSERT_NE(w->wordCount, 0u);
      EXPECT_SPIRV_VALID(w);
      std::vector<Ins> ins = DecodeModule(w);
      EXPECT_EQ(CountDecoration(ins, spv::DecorationXfbBuffer), 2u);
      EXPECT_EQ(DecorationValue(ins, spv::DecorationXfbStride), c.written);
      EXPECT_EQ(DecorationValue(ins, spv::DecorationOffset, 0), 0u);
      // The second capture starts after the first, at 4 components * 4 bytes = 16.
      EXPECT_EQ(DecorationValue(ins, spv::DecorationOffset, 1), 16u);
      EXPECT_EQ(CountDecoration(ins, spv::DecorationStream), 0u);
      bool xfb = false;
      // Operand 0 of OpExecutionMode is the entry point and operand 1 the mode. Without the Xfb
      // mode the decorations checked above would have no effect.
      for (const Ins &i : Filter(ins, spv::OpExecutionMode)) {
         xfb = xfb || i.ops[1] == spv::ExecutionModeXfb;
      }
      EXPECT_TRUE(xfb);
   }
}

/*
 * A position captured in part keeps a shadow beside the built-in: written
 * whole, the built-in takes one store and the shadow its captured
 * components; the first such store of the process is logged as not tested.
 */
TEST(Zngi2Spirv, WideStoreBesideAStreamShadowIsLoggedOnce)
{
   // One capture covers both rounds, because the point is that the second round adds no further
   // message.
   LogCapture log;
   for (int round = 0; round < 2; round++) {
      ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
      ZNGIOperand in = ZNGIEmit_DeclareVSInput(e, 0, ZNGI_SEM_GENERIC, 0, ZNGI_MASK_XYZW);
      ZNGIOperand o0 = ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_POSITION, 0, 0, ZNGI_MASK_XYZW);
      Emit(e, ZNGI_OP_MOV, {o0}, {in});
      Emit(e, ZNGI_OP_END, {}, {});
      static ZNGI2SpirvStreamOutput so;
      memset(&so, 0, sizeof so);
      so.entryCount = 1;
      // Three captured floats of 4 bytes each.
      so.stride[0] = 12;
      // Leaving out w is what makes this a partial capture, and so brings in the shadow variable
      // beside the built-in.
      so.entries[0] = {0, 0, ZNGI_MASK_X | ZNGI_MASK_Y | ZNGI_MASK_Z, 0};
      ZNGI2SpirvVariantKey key = Key(ZNGI_KIND_VERT);
      key.soEntryCount = 1;
      key.streamOutput = &so;
      ZNGI2SpirvDeviceFeatures f = Device();
      f.soStride = 512;
      spirvtest::Words w = Translate(ZNGI_KIND_VERT, Finish(e), key, f);
      ASSERT_NE(w->wordCount, 0u);
      EXPECT_SPIRV_VALID(w);
      EXPECT_EQ(OutputStores(DecodeModule(w)), 4u) << "the position, then x, y and z of its shadow";
   }
   std::string text = log.Stop();
   size_t n = 0;
   // Counts the occurrences of the marker in the whole log of both rounds.
   for (size_t at = text.find("NOT_TESTED"); at != std::string::npos;
        at = text.find("NOT_TESTED", at + 1)) {
      n++;
   }
   // The message comes once per process, so this holds as long as no earlier test in the same
   // process has made such a store. A new test that captures part of a position and writes it
   // whole belongs after this one.
   EXPECT_EQ(n, 1u) << text;
}

/* Emits on the streams a geometry program declares: one stream or several. */
TEST(Zngi2Spirv, GeometryStreams)
{
   for (bool two : {false, true}) {
      ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_GEOM);
      ZNGIEmit_SetGSInputPrimitive(e, ZNGI_PRIM_POINT);
      ZNGIEmit_SetGSOutputPrimitive(e, ZNGI_TOPO_POINTS, 0);
      if (two) {
         // Stream 2 and not 1, so the stream number cannot be confused with a count of the
         // streams.
         ZNGIEmit_SetGSOutputPrimitive(e, ZNGI_TOPO_POINTS, 2);
      }
      ZNGIEmit_SetGSMaxOutputVertices(e, 2);
      ZNGIEmit_DeclareGSHSInput(e, 1, 0, ZNGI_SEM_POSITION, 0, ZNGI_MASK_XYZW);
      ZNGIOperand o0 = ZNGIEmit_DeclareOutputAtEx(e, ZNGI_SEM_POSITION, 0, 0, ZNGI_MASK_XYZW, 0);
      ZNGIOperand in = Reg(ZNGI_FILE_IN, 0);
      // An input of this stage has two indexes: the register, and in index1 the vertex of the
      // input primitive. A point has vertex 0 alone.
      in.indexDims = 2;
      in.index1 = 0;
      Emit(e, ZNGI_OP_MOV, {o0}, {in});
      Emit(e, ZNGI_OP_EMIT_STREAM, {}, {ZNGIEmit_MakeRegister(ZNGI_FILE_STREAM, 0)});
      if (two) {
         // The last argument puts this output on stream 2. The position declared above belongs to
         // stream 0.
         ZNGIOperand o1 = ZNGIEmit_DeclareOutputAtEx(e, ZNGI_SEM_GENERIC, 0, 1, ZNGI_MASK_XYZW, 2);
         Emit(e, ZNGI_OP_MOV, {o1}, {in});
         Emit(e, ZNGI_OP_EMIT_STREAM, {}, {ZNGIEmit_MakeRegister(ZNGI_FILE_STREAM, 2)});
         Emit(e, ZNGI_OP_CUT_STREAM, {}, {ZNGIEmit_MakeRegister(ZNGI_FILE_STREAM, 2)});
      } else {
         Emit(e, ZNGI_OP_CUT_STREAM, {}, {ZNGIEmit_MakeRegister(ZNGI_FILE_STREAM, 0)});
      }
      Emit(e, ZNGI_OP_END, {}, {});
      spirvtest::Words w = Translate(ZNGI_KIND_GEOM, Finish(e), Key(ZNGI_KIND_GEOM));
      ASSERT_NE(w->wordCount, 0u) << "two streams " << two;
      EXPECT_SPIRV_VALID(w);
      std::vector<Ins> ins = DecodeModule(w);
      EXPECT_EQ(CountOp(ins, spv::OpEmitVertex), two ? 0u : 1u);
      // Once a second stream is declared, the emit on stream 0 also takes the form that names its
      // stream, which gives two of these and no plain OpEmitVertex.
      EXPECT_EQ(CountOp(ins, spv::OpEmitStreamVertex), two ? 2u : 0u);
      EXPECT_EQ(CountOp(ins, spv::OpEndPrimitive), two ? 0u : 1u);
      // Each variant contains one cut: on stream 2 with two streams, on stream 0 otherwise.
      EXPECT_EQ(CountOp(ins, spv::OpEndStreamPrimitive), two ? 1u : 0u);
      EXPECT_EQ(CountDecoration(ins, spv::DecorationStream), 0u);
   }
}

/* The barrier of each SYNC flag combination. */
TEST(Zngi2Spirv, SyncBarriers)
{
   const struct {
      uint32 flags;
      // The two rows with the T flag expect a control barrier, the two without it a memory
      // barrier.
      uint32 op;
      uint32 scope;
      // The bits add up over the flags: the last row, G with UGLOBAL, expects 0x948, which is
      // 0x108 of G combined with 0x848 of UGLOBAL.
      uint32 semantics;
   } cases[] = {
      {ZNGI_SYNC_G | ZNGI_SYNC_T, spv::OpControlBarrier, spv::ScopeWorkgroup, 0x108},
      {ZNGI_SYNC_UGLOBAL, spv::OpMemoryBarrier, spv::ScopeDevice, 0x848},
      {ZNGI_SYNC_UGROUP | ZNGI_SYNC_T, spv::OpControlBarrier, spv::ScopeWorkgroup, 0x848},
      {ZNGI_SYNC_G | ZNGI_SYNC_UGLOBAL, spv::OpMemoryBarrier, spv::ScopeDevice, 0x948},
   };
   for (const auto &c : cases) {
      ComputeProgram p;
      // Starts from all zeros, so that the sync flags are the one thing this instruction carries.
      ZNGIInstrExtra extra{};
      extra.hasSync = 1;
      extra.sync = c.flags;
      Emit(p.e, ZNGI_OP_SYNC, {}, {}, extra);
      p.Store(ZNGIEmit_Component(p.tid, 0));
      spirvtest::Words w = Translate(ZNGI_KIND_COMP, p.Done(), ComputeKey());
      ASSERT_NE(w->wordCount, 0u);
      EXPECT_SPIRV_VALID(w);
      std::vector<Ins> ins = DecodeModule(w);
      std::vector<Ins> barriers = Filter(ins, c.op);
      // Must be an ASSERT, because barriers[0] is read below.
      ASSERT_EQ(barriers.size(), 1u) << "flags " << c.flags;
      /* Scope and semantics are int constants: find their values. */
      auto value = [&](uint32 id) {
         for (const Ins &i : Filter(ins, spv::OpConstant)) {
            if (i.ops[1] == id) {
               return i.ops[2];
            }
         }
         return ~0u;
      };
      // OpControlBarrier starts with an execution scope that OpMemoryBarrier does not have, so the
      // memory scope is operand 1 in the former and operand 0 in the latter. The semantics follow
      // directly after it.
      size_t first = c.op == spv::OpControlBarrier ? 1 : 0;
      if (c.op == spv::OpControlBarrier) {
         EXPECT_EQ(value(barriers[0].ops[0]), (uint32)spv::ScopeWorkgroup);
      }
      EXPECT_EQ(value(barriers[0].ops[first]), c.scope) << "flags " << c.flags;
      EXPECT_EQ(value(barriers[0].ops[first + 1]), c.semantics) << "flags " << c.flags;
   }
}

}  // namespace

namespace {

// Sorted, so that the comparison does not depend on the order of the decorations. Duplicates are
// kept: two resources given the same binding would make the list differ from the expected one.
std::vector<uint32>
Bindings(const std::vector<Ins> &ins)
{
   std::vector<uint32> out;
   for (const Ins &i : Filter(ins, spv::OpDecorate)) {
      if (i.ops.size() >= 3 && i.ops[1] == spv::DecorationBinding) {
         out.push_back(i.ops[2]);
      }
   }
   std::sort(out.begin(), out.end());
   return out;
}

/* Constant buffers count from 0 in slot order; images and buffers from their own bases. */
TEST(Zngi2Spirv, BindingsCountUpFromTheLayoutBases)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIOperand out = ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_COLOR, 0, 0, ZNGI_MASK_XYZW);
   ZNGIOperand uv = ZNGIEmit_DeclarePSInputAt(e, ZNGI_SEM_GENERIC, 0, 0, ZNGI_INTERP_LINEAR,
                                               ZNGI_MASK_XYZW);
   // Slots with gaps between them, to tell numbering by order from numbering by slot: 0, 3 and 7
   // must become bindings 0, 1 and 2.
   for (uint32 slot : {0u, 3u, 7u}) {
      ZNGIEmit_DeclareConstantBuffer(e, slot, 2);
   }
   ZNGIOperand tex = ZNGIEmit_DeclareTypedResource(e, 0, ZNGI_RESDIM_1D, ZNGI_RET_FLOAT,
                                                   ZNGI_RET_FLOAT, ZNGI_RET_FLOAT, ZNGI_RET_FLOAT, 0);
   ZNGIOperand buf = ZNGIEmit_DeclareTypedResource(e, 1, ZNGI_RESDIM_BUFFER, ZNGI_RET_UINT,
                                                   ZNGI_RET_UINT, ZNGI_RET_UINT, ZNGI_RET_UINT, 0);
   ZNGIOperand smp = ZNGIEmit_DeclareSamplerEx(e, 0, FALSE);
   ZNGIEmit_AllocTemps(e, 2);
   // Element 1 of the buffer in slot 7, the one whose slot and binding differ most.
   ZNGIOperand cb7 = ZNGIEmit_MakeRegister(ZNGI_FILE_CB, 1);
   cb7.indexDims = 2;
   cb7.index1 = 7;
   Emit(e, ZNGI_OP_SAMPLE, {Temp(0)}, {uv, tex, smp});
   Emit(e, ZNGI_OP_LOAD, {Temp(1)}, {ImmU(e, 0, 0, 0, 0), buf});
   Emit(e, ZNGI_OP_MAD, {Temp(0)}, {Temp(0), cb7, Temp(1)});
   /* A negated source turns MAX into the NaN-aware select. */
   Emit(e, ZNGI_OP_MAX, {Temp(0)}, {Temp(0), ZNGIEmit_Negate(Temp(1))});
   Emit(e, ZNGI_OP_MOV, {out}, {Temp(0)});
   Emit(e, ZNGI_OP_END, {}, {});
   // Finished once and translated twice, so any difference between the two modules comes from the
   // key.
   ProgramWords program = Finish(e);
   for (bool arrayed : {false, true}) {
      ZNGI2SpirvVariantKey key = Key(ZNGI_KIND_FRAG);
      if (arrayed) {
         key.srvArrayed[0] = 1;
      }
      spirvtest::Words w = Translate(ZNGI_KIND_FRAG, program, key);
      ASSERT_NE(w->wordCount, 0u);
      EXPECT_SPIRV_VALID(w);
      std::vector<Ins> ins = DecodeModule(w);
      // 0, 1 and 2 are the three constant buffers. The other three belong to the texture, the
      // typed buffer and the sampler, one binding each. Arraying the view must not move any of
      // them.
      EXPECT_EQ(Bindings(ins), (std::vector<uint32>{0, 1, 2, 16, 48, 80}));
      /* The 1D texture is a 2D image of one row, arrayed when the view is. */
      bool found = false;
      // The operands are result id, sampled type, dimension, depth and arrayed, hence the indexes
      // 2 and 4. The typed buffer has a dimension of its own and is passed over.
      for (const Ins &i : Filter(ins, spv::OpTypeImage)) {
         if (i.ops[2] == spv::Dim2D) {
            found = true;
            EXPECT_EQ(i.ops[4], arrayed ? 1u : 0u);
         }
      }
      EXPECT_TRUE(found);
      EXPECT_EQ(CountOp(ins, spv::OpIsNan), 1u);
   }
}

/* A fork phase of three instances runs in a loop of invocation 0. */
TEST(Zngi2Spirv, HullForkPhaseLoops)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_HULL);
   // The order matters: the declaration section comes first, and what follows each later
   // BeginHSPhase call belongs to that phase.
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_DECLS);
   ZNGIEmit_SetInputControlPointCount(e, 3);
   ZNGIEmit_SetOutputControlPointCount(e, 3);
   ZNGIEmit_SetTessDomain(e, ZNGI_DOMAIN_TRI);
   ZNGIEmit_SetTessPartitioning(e, ZNGI_PART_INTEGER);
   ZNGIEmit_SetTessOutputPrimitive(e, ZNGI_TESSOUT_TRIANGLE_CW);
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_FORK_PHASE);
   ZNGIEmit_SetHSForkInstanceCount(e, 3);
   for (uint32 i = 0; i < 3; i++) {
      // Adding i to the semantic relies on the three edge factors having consecutive values. Edge
      // i goes to register i, so the relative write below reaches it by instance number.
      ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR + i, i, i, ZNGI_MASK_X);
   }
   // Registers 0 to 2 have to form an index range, because the phase writes them through a
   // relative index.
   ZNGIEmit_DeclareIndexRange(e, ZNGI_FILE_OUT, ZNGI_MASK_X, 0, 3);
   ZNGIOperand id = ZNGIEmit_ForkInstanceIdInput(e);
   ZNGIEmit_AllocTemps(e, 1);
   // The relative index is read from a temp, so the instance id is copied there first.
   Emit(e, ZNGI_OP_MOV, {Temp(0, ZNGI_MASK_X)}, {id});
   ZNGIOperand o = Reg(ZNGI_FILE_OUT, 0, ZNGI_MASK_X);
   // The destination is o[r0.x]: instances 0, 1 and 2 each write the factor of one edge.
   o.rel0Reg = ZNGIEMIT_REL_REG(ZNGI_FILE_TEMP, 0);
   o.rel0Flags = ZNGIEMIT_REL_FLAGS(1);
   o.rel0Index = 0;
   Emit(e, ZNGI_OP_MOV, {o}, {ImmF(e, 4, 4, 4, 4)});
   Emit(e, ZNGI_OP_RET, {}, {});
   // A second fork phase without an instance count. It runs once and so needs no loop.
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_FORK_PHASE);
   ZNGIOperand inside = ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_FINAL_TRI_INSIDE_TESSFACTOR, 0, 3,
                                                 ZNGI_MASK_X);
   Emit(e, ZNGI_OP_MOV, {inside}, {ImmF(e, 4, 4, 4, 4)});
   Emit(e, ZNGI_OP_RET, {}, {});
   Emit(e, ZNGI_OP_END, {}, {});
   spirvtest::Words w = Translate(ZNGI_KIND_HULL, Finish(e), Key(ZNGI_KIND_HULL));
   ASSERT_NE(w->wordCount, 0u);
   EXPECT_SPIRV_VALID(w);
   std::vector<Ins> ins = DecodeModule(w);
   // The one loop belongs to the phase with three instances.
   EXPECT_EQ(CountOp(ins, spv::OpLoopMerge), 1u);
   EXPECT_EQ(CountOp(ins, spv::OpFunction), 3u);
   // One call per phase, with main as the third function: the three instances share the call
   // inside the loop.
   EXPECT_EQ(CountOp(ins, spv::OpFunctionCall), 2u);
   EXPECT_TRUE(HasDecoration(ins, spv::DecorationBuiltIn, spv::BuiltInTessLevelOuter));
   EXPECT_TRUE(HasDecoration(ins, spv::DecorationBuiltIn, spv::BuiltInTessLevelInner));
}

}  // namespace

namespace {

/* Vertex outputs go to the capture UAV, and the geometry stage reads them back. */
TEST(Zngi2Spirv, VertexDataThroughTheCaptureUav)
{
   ZNGIEmitter *v = ZNGIEmit_Create(ZNGI_KIND_VERT);
   ZNGIOperand in = ZNGIEmit_DeclareVSInput(v, 0, ZNGI_SEM_GENERIC, 0, ZNGI_MASK_XYZW);
   ZNGIOperand o0 = ZNGIEmit_DeclareOutputAt(v, ZNGI_SEM_POSITION, 0, 0, ZNGI_MASK_XYZW);
   ZNGIOperand o1 = ZNGIEmit_DeclareOutputAt(v, ZNGI_SEM_GENERIC, 0, 1, ZNGI_MASK_XYZW);
   Emit(v, ZNGI_OP_MOV, {o0}, {in});
   Emit(v, ZNGI_OP_MOV, {o1}, {in});
   Emit(v, ZNGI_OP_END, {}, {});
   ZNGI2SpirvVariantKey vk = Key(ZNGI_KIND_VERT);
   // The vertex and the geometry key name the same UAV slot, as the one stage writes the data that
   // the other reads.
   vk.captureUav = 0;
   vk.uavBound = 1;
   spirvtest::Words vw = Translate(ZNGI_KIND_VERT, Finish(v), vk);
   ASSERT_NE(vw->wordCount, 0u);
   EXPECT_SPIRV_VALID(vw);
   // One image write for each of the two vec4 outputs.
   EXPECT_EQ(CountOp(DecodeModule(vw), spv::OpImageWrite), 2u);

   ZNGIEmitter *g = ZNGIEmit_Create(ZNGI_KIND_GEOM);
   ZNGIEmit_SetGSInputPrimitive(g, ZNGI_PRIM_TRIANGLE);
   ZNGIEmit_SetGSOutputPrimitive(g, ZNGI_TOPO_TRIANGLE_STRIP, 0);
   ZNGIEmit_SetGSMaxOutputVertices(g, 3);
   ZNGIEmit_DeclareGSHSInput(g, 3, 0, ZNGI_SEM_POSITION, 0, ZNGI_MASK_XYZW);
   ZNGIEmit_DeclareGSHSInput(g, 3, 1, ZNGI_SEM_GENERIC, 0, ZNGI_MASK_XYZW);
   ZNGIOperand go = ZNGIEmit_DeclareOutputAtEx(g, ZNGI_SEM_POSITION, 0, 0, ZNGI_MASK_XYZW, 0);
   // Reads register 1 of each vertex of the triangle; register 0 is declared above but not used by
   // any instruction.
   for (int32 vtx = 0; vtx < 3; vtx++) {
      ZNGIOperand gin = Reg(ZNGI_FILE_IN, 1);
      gin.indexDims = 2;
      gin.index1 = vtx;
      Emit(g, ZNGI_OP_MOV, {go}, {gin});
      Emit(g, ZNGI_OP_EMIT_STREAM, {}, {ZNGIEmit_MakeRegister(ZNGI_FILE_STREAM, 0)});
   }
   Emit(g, ZNGI_OP_END, {}, {});
   ZNGI2SpirvVariantKey gk = Key(ZNGI_KIND_GEOM);
   gk.captureUav = 0;
   gk.uavBound = 1;
   spirvtest::Words gw = Translate(ZNGI_KIND_GEOM, Finish(g), gk);
   ASSERT_NE(gw->wordCount, 0u);
   EXPECT_SPIRV_VALID(gw);
   /* Three vertices of two registers. */
   EXPECT_EQ(CountOp(DecodeModule(gw), spv::OpImageRead), 6u);
}

}  // namespace

namespace {

/* A program of declarations and END alone still gets the whole preamble. */
TEST(Zngi2Spirv, EndOnlyProgramHasTheFullPreamble)
{
   for (uint32 stage : {(uint32)ZNGI_KIND_VERT, (uint32)ZNGI_KIND_FRAG, (uint32)ZNGI_KIND_COMP}) {
      ZNGIEmitter *e = ZNGIEmit_Create(stage);
      // A compute module has to state its group size, so this stage needs one declaration more
      // than the others.
      if (stage == ZNGI_KIND_COMP) {
         ZNGIEmit_SetThreadGroupCount(e, 8, 8, 1);
      }
      Emit(e, ZNGI_OP_END, {}, {});
      spirvtest::Words w = Translate(stage, Finish(e), Key(stage));
      ASSERT_NE(w->wordCount, 0u) << "stage " << stage;
      EXPECT_SPIRV_VALID(w);
      // The first words of a module are its header: magic number, version and generator.
      EXPECT_EQ(w[0], SPIRV_MAGIC);
      EXPECT_EQ(w[1], SPIRV_VERSION_1_3);
      EXPECT_EQ(w[2], SPIRV_GENERATOR);
      std::vector<Ins> ins = DecodeModule(w);
      EXPECT_EQ(CountOp(ins, spv::OpMemoryModel), 1u);
      EXPECT_EQ(CountOp(ins, spv::OpEntryPoint), 1u);
      EXPECT_EQ(CountOp(ins, spv::OpString), 2u);
      // Just main, with no helper function left in an otherwise empty program.
      EXPECT_EQ(CountOp(ins, spv::OpFunctionEnd), 1u);
   }
}

}  // namespace

namespace {

/* The declared maximum of output vertices is clamped to the device's. */
TEST(Zngi2Spirv, GeometryOutputVerticesClampToTheDevice)
{
   // One value below the device maximum of 256 set further down, which must be kept, and one above
   // it, which must be cut to 256.
   for (uint32 declared : {100u, 1024u}) {
      ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_GEOM);
      ZNGIEmit_SetGSInputPrimitive(e, ZNGI_PRIM_POINT);
      ZNGIEmit_SetGSOutputPrimitive(e, ZNGI_TOPO_POINTS, 0);
      ZNGIEmit_SetGSMaxOutputVertices(e, declared);
      ZNGIEmit_DeclareOutputAtEx(e, ZNGI_SEM_POSITION, 0, 0, ZNGI_MASK_XYZW, 0);
      Emit(e, ZNGI_OP_MOV, {Reg(ZNGI_FILE_OUT, 0)}, {ImmF(e, 0, 0, 0, 1)});
      Emit(e, ZNGI_OP_EMIT_STREAM, {}, {ZNGIEmit_MakeRegister(ZNGI_FILE_STREAM, 0)});
      Emit(e, ZNGI_OP_END, {}, {});
      ZNGI2SpirvDeviceFeatures f = Device();
      f.geometryOutputVertices = 256;
      spirvtest::Words w = Translate(ZNGI_KIND_GEOM, Finish(e), Key(ZNGI_KIND_GEOM), f);
      ASSERT_NE(w->wordCount, 0u);
      EXPECT_SPIRV_VALID(w);
      // Stays 0 if the module has no OutputVertices mode, which then fails the comparison below.
      uint32 written = 0;
      for (const Ins &i : Filter(DecodeModule(w), spv::OpExecutionMode)) {
         if (i.ops[1] == spv::ExecutionModeOutputVertices) {
            written = i.ops[2];
         }
      }
      EXPECT_EQ(written, declared < 256 ? declared : 256u);
   }
}

/* sRGB targets convert x, y and z; alpha-replicate targets ignore writes without w. */
TEST(Zngi2Spirv, ColourTargetConversions)
{
   const struct {
      uint8 srgb;
      uint8 replicate;
      // The components that the program writes; the output itself is declared with all four in
      // each case.
      uint32 mask;
      // The sRGB row expects a single Pow although three channels are converted, so it has to work
      // on a vector.
      size_t pows;
      // With alpha replication, a write of x and y leaves no store at all, while a write of w
      // alone still gives one.
      uint32 stores;
   } cases[] = {
      /* A target written whole is one store of its vec4. */
      {0, 0, ZNGI_MASK_XYZW, 0, 1},
      {1, 0, ZNGI_MASK_XYZW, 1, 1},
      {0, 1, ZNGI_MASK_X | ZNGI_MASK_Y, 0, 0},
      {0, 1, ZNGI_MASK_W, 0, 1},
   };
   for (const auto &c : cases) {
      ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
      ZNGIOperand out = ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_COLOR, 0, 0, ZNGI_MASK_XYZW);
      out.mask = c.mask & 0xF;
      Emit(e, ZNGI_OP_MOV, {out}, {ImmF(e, 0.5f, 0.25f, 0.125f, 1.0f)});
      Emit(e, ZNGI_OP_END, {}, {});
      ZNGI2SpirvVariantKey key = Key(ZNGI_KIND_FRAG);
      key.rtBound = 1;
      key.rtFull = 1;
      key.frag.srgbTargets = c.srgb;
      key.frag.alphaReplicateTargets = c.replicate;
      spirvtest::Words w = Translate(ZNGI_KIND_FRAG, Finish(e), key);
      ASSERT_NE(w->wordCount, 0u);
      EXPECT_SPIRV_VALID(w);
      std::vector<Ins> ins = DecodeModule(w);
      size_t pows = 0;
      // The operands of OpExtInst are type, result id, instruction set and then the instruction
      // number, hence index 3.
      for (const Ins &i : Filter(ins, spv::OpExtInst)) {
         pows += i.ops[3] == 26; /* GLSL.std.450 Pow */
      }
      EXPECT_EQ(pows, c.pows) << "srgb " << (int)c.srgb << " replicate " << (int)c.replicate;
      EXPECT_EQ(OutputStores(ins), c.stores)
         << "srgb " << (int)c.srgb << " replicate " << (int)c.replicate << " mask " << c.mask;
   }
}

}  // namespace
