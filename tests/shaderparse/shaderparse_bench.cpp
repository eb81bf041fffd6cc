/*
 * Costs of the guest shader parsers: validation of an ordinary pixel
 * program, a long straight program, and the shapes whose bookkeeping grows
 * with the guest's counts (hull phases, subroutine chains, switch cases),
 * and the shader model 1 to 3 token walk.
 */
#include "tools/session/sm4Words.h"
#include "tests/support/benchMain.h"

#include "public/qelMemMgr.h"
#include "public/shaderParseSM3.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace sm4;

// Builds 88 instructions: six declarations, 40 pairs of SAMPLE and MAD, then MOV and RET. Each MAD
// adds to r1, which the final MOV writes to the output.
Words
OrdinaryPixelProgram()
{
   const Words r0 = Dst(SM4_OPERAND_R, 0xf, {0});
   Shader s(kPS, 5, 0);
   s.I(SM4_OPCODE_DCL_CONSTANT_BUFFER, {Src(SM4_OPERAND_CB, {0, 16})})
      .I(SM4_OPCODE_DCL_SAMPLER, {Src0(SM4_OPERAND_S, {0})})
      .I(SM4_OPCODE_DCL_RESOURCE, {Src0(SM4_OPERAND_T, {0}), {0x5555}}, 3u << 11)
      .I(SM4_OPCODE_DCL_INPUT_PS, {Dst(SM4_OPERAND_V, 0x3, {1})}, 2u << 11)
      .I(SM4_OPCODE_DCL_OUTPUT, {Dst(SM4_OPERAND_O, 0xf, {0})})
      .I(SM4_OPCODE_DCL_TEMPS, {{4}});
   for (int i = 0; i < 40; i++) {
      s.I(SM4_OPCODE_SAMPLE, {r0, Src(SM4_OPERAND_V, {1}, 0x04), Src(SM4_OPERAND_T, {0}),
                              Src0(SM4_OPERAND_S, {0})})
         .I(SM4_OPCODE_MAD, {Dst(SM4_OPERAND_R, 0xf, {1}), Src(SM4_OPERAND_R, {0}),
                             Src(SM4_OPERAND_CB, {0, uint32(i % 16)}), Src(SM4_OPERAND_R, {1})});
   }
   return s.I(SM4_OPCODE_MOV, {Dst(SM4_OPERAND_O, 0xf, {0}), Src(SM4_OPERAND_R, {1})})
      .I(SM4_OPCODE_RET)
      .Build();
}

// Builds n + 2 instructions without any control flow, so the cost per instruction should not
// depend on n.
Words
StraightProgram(uint32 n)
{
   Shader s(kVS, 4, 0);
   s.I(SM4_OPCODE_DCL_TEMPS, {{2}});
   for (uint32 i = 0; i < n; i++) {
      s.I(SM4_OPCODE_ADD, {Dst(SM4_OPERAND_R, 0xf, {0}), Src(SM4_OPERAND_R, {1}), Imm4(1, 2, 3, 4)});
   }
   return s.I(SM4_OPCODE_RET).Build();
}

/* One instruction per fork phase: each phase start clears the phase's tables. */
Words
ManyHullPhases(uint32 n)
{
   Shader s(kHS, 5, 0);
   s.I(SM4_OPCODE_HS_DECLS);
   for (uint32 i = 0; i < n; i++) {
      s.I(SM4_OPCODE_HS_FORK_PHASE);
   }
   return s.I(SM4_OPCODE_RET).Build();
}

// The main body calls label 0, and each subroutine calls the next one except the last. With n = 3
// the calls run main, 0, 1, 2. The program has 3n + 1 instructions. n must be at least 1, or label
// 0 would be called but not defined.
Words
SubroutineChain(uint32 n)
{
   Shader s(kVS, 4, 0);
   s.I(SM4_OPCODE_CALL, {Src0(SM4_OPERAND_LABEL, {0})}).I(SM4_OPCODE_RET);
   for (uint32 i = 0; i < n; i++) {
      s.I(SM4_OPCODE_LABEL, {Src0(SM4_OPERAND_LABEL, {i})});
      if (i + 1 < n) {
         s.I(SM4_OPCODE_CALL, {Src0(SM4_OPERAND_LABEL, {i + 1})});
      }
      s.I(SM4_OPCODE_RET);
   }
   return s.Build();
}

// Each switch holds 1000 distinct case values, 0 to 999, and the next switch repeats the same
// values. One switch takes 1002 instructions, so ten of them with the declaration and RET make
// 10022.
Words
FullSwitches(uint32 switches)
{
   Shader s(kVS, 4, 0);
   s.I(SM4_OPCODE_DCL_TEMPS, {{1}});
   for (uint32 k = 0; k < switches; k++) {
      s.I(SM4_OPCODE_SWITCH, {Sel(SM4_OPERAND_R, {0})});
      for (uint32 i = 0; i < 1000; i++) {
         s.I(SM4_OPCODE_CASE, {Imm(i)});
      }
      s.I(SM4_OPCODE_ENDSWITCH);
   }
   return s.I(SM4_OPCODE_RET).Build();
}

/* Time per instruction of the program (the words after the two header words). */
void
PerInstruction(benchmark::State &state, const Words &words)
{
   uint32 count = 0;
   // Bits 24 to 30 of an instruction's first word give its length in words, and adding that length
   // leads to the next instruction. A zero length stops the walk, which otherwise would never
   // advance.
   for (size_t i = 2; i < words.size() && ((words[i] >> 24) & 0x7f) != 0;
        i += (words[i] >> 24) & 0x7f) {
      count++;
   }
   // The rate flag multiplies the count by the iterations and divides by the time, and the invert
   // flag turns that into seconds per instruction. For 88 instructions, 1000 iterations in 8.8 ms
   // give 100 ns.
   state.counters["per_instruction"] = benchmark::Counter(
      double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Shared body of the validation benchmarks. The memory pools are set up before the first parser
// call and released after the last.
void
RunValidate(benchmark::State &state, const Words &words, uint32 stage)
{
   QELMemMgrInitPoolData();
   // One untimed run first, because a program rejected early would give a misleadingly small time.
   // After SkipWithError the timed loop does not iterate, and control still reaches the pool
   // cleanup at the end.
   if (!ShaderParse_ValidateSM4(stage, words.data(), uint32(words.size() * 4), kFlags)) {
      state.SkipWithError("the program does not validate");
   }
   for (auto _ : state) {
      benchmark::DoNotOptimize(
         ShaderParse_ValidateSM4(stage, words.data(), uint32(words.size() * 4), kFlags));
   }
   state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(words.size() * 4));
   PerInstruction(state, words);
   QELMemMgr_Exit();
}

void
BM_ValidateOrdinaryPixel(benchmark::State &state)
{
   RunValidate(state, OrdinaryPixelProgram(), SM4_STAGE_PS);
}

void
BM_ValidateStraight(benchmark::State &state)
{
   RunValidate(state, StraightProgram(uint32(state.range(0))), SM4_STAGE_VS);
}

void
BM_ValidateHullPhases(benchmark::State &state)
{
   RunValidate(state, ManyHullPhases(uint32(state.range(0))), SM4_STAGE_HS);
}

void
BM_ValidateSubroutineChain(benchmark::State &state)
{
   RunValidate(state, SubroutineChain(uint32(state.range(0))), SM4_STAGE_VS);
}

void
BM_ValidateFullSwitches(benchmark::State &state)
{
   RunValidate(state, FullSwitches(uint32(state.range(0))), SM4_STAGE_VS);
}

void
BM_ParseAndFreeOrdinaryPixel(benchmark::State &state)
{
   QELMemMgrInitPoolData();
   Words words = OrdinaryPixelProgram();
   // Freeing belongs to the measured cost, and it keeps memory from piling up over the iterations.
   // DoNotOptimize keeps the parse result in use, so the compiler cannot discard it.
   for (auto _ : state) {
      SM4Program program;
      ShaderParse_ParseSM4(words.data(), uint32(words.size() * 4), kFlags, &program);
      benchmark::DoNotOptimize(program.instructions);
      ShaderParse_FreeSM4(&program);
   }
   QELMemMgr_Exit();
}

/* What the device model and the shim do with a new shader: validate, then parse and free. */
void
BM_ValidateAndParseOrdinaryPixel(benchmark::State &state)
{
   QELMemMgrInitPoolData();
   Words words = OrdinaryPixelProgram();
   for (auto _ : state) {
      benchmark::DoNotOptimize(ShaderParse_ValidateSM4(SM4_STAGE_PS, words.data(),
                                                       uint32(words.size() * 4), kFlags));
      SM4Program program;
      ShaderParse_ParseSM4(words.data(), uint32(words.size() * 4), kFlags, &program);
      benchmark::DoNotOptimize(program.instructions);
      ShaderParse_FreeSM4(&program);
   }
   // The figure covers validation, parsing and freeing together, for each of the 88 instructions.
   PerInstruction(state, words);
   QELMemMgr_Exit();
}

void
BM_ParseStraight(benchmark::State &state)
{
   QELMemMgrInitPoolData();
   Words words = StraightProgram(uint32(state.range(0)));
   for (auto _ : state) {
      SM4Program program;
      ShaderParse_ParseSM4(words.data(), uint32(words.size() * 4), kFlags, &program);
      benchmark::DoNotOptimize(program.instructions);
      ShaderParse_FreeSM4(&program);
   }
   PerInstruction(state, words);
   QELMemMgr_Exit();
}

/*
 * Parse and free of the 30,000-instruction straight program beside thirty
 * of the 1,000-instruction one in each iteration, so that both see the
 * same machine: "ratio" is the long program's time per instruction over
 * the short one's (1 when the cost per instruction does not grow).
 */
void
BM_ParseStraightLongOverShort(benchmark::State &state)
{
   QELMemMgrInitPoolData();
   const Words longer = StraightProgram(30000);
   const Words shorter = StraightProgram(1000);
   // Both lengths go through the same lambda, so the timings differ in the program alone.
   auto parse = [](const Words &words) {
      SM4Program program;
      ShaderParse_ParseSM4(words.data(), uint32(words.size() * 4), kFlags, &program);
      benchmark::DoNotOptimize(program.instructions);
      ShaderParse_FreeSM4(&program);
   };
   using Clock = std::chrono::steady_clock;
   Clock::duration longTime{}, shortTime{};
   // The clock is read around each half, and the times are summed over the iterations. The ratio
   // is then taken from the totals, so one disturbed iteration weighs little.
   for (auto _ : state) {
      Clock::time_point t0 = Clock::now();
      parse(longer);
      Clock::time_point t1 = Clock::now();
      for (int i = 0; i < 30; i++) {
         parse(shorter);
      }
      Clock::time_point t2 = Clock::now();
      longTime += t1 - t0;
      shortTime += t2 - t1;
   }
   // Both halves parse 30000 ADD instructions per iteration, once as 1 x 30000 and once as 30 x
   // 1000, so one divisor serves both. The declaration and RET of each program are left out of it.
   double n = double(state.iterations()) * 30000.0;
   state.counters["long_ns"] = std::chrono::duration<double, std::nano>(longTime).count() / n;
   state.counters["short_ns"] = std::chrono::duration<double, std::nano>(shortTime).count() / n;
   state.counters["ratio"] = std::chrono::duration<double>(longTime).count() /
                             std::chrono::duration<double>(shortTime).count();
   QELMemMgr_Exit();
}

void
BM_WalkSM3(benchmark::State &state)
{
   // A ps_3_0 stream of 1205 tokens: the version, a three-token dcl, 200 MADs and the end token.
   // Each MAD takes six tokens, because its second source is relative and brings an address token
   // along.
   std::vector<uint32> tokens{0xffff0300};
   tokens.insert(tokens.end(), {0x1f, 0x80000000, 0x900f0000});
   for (int i = 0; i < 200; i++) {
      tokens.insert(tokens.end(), {0x4, 0x800f0000, 0x80e40000, 0xa0e42000, 0xb0000000, 0x80e40000});
   }
   tokens.push_back(0xffff);
   for (auto _ : state) {
      ShaderParseSM3State cursor;
      ShaderSM3Instruction inst;
      ShaderOpcodeSM3Info row;
      // The walk uses up its cursor, so each iteration starts a new one. No memory pools are set
      // up here: the cursor, instruction and row are locals of the loop.
      ShaderParseSM3_Init(tokens.data(), uint32(tokens.size() * 4), TRUE, &cursor);
      while (ShaderParseSM3_NextInstruction(&cursor, &inst, &row)) {
         benchmark::DoNotOptimize(inst);
      }
   }
   state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(tokens.size() * 4));
}

// The sized benchmarks run at two or more lengths, so that their per_instruction values can be
// compared. A value that rises with the argument shows bookkeeping that grows faster than the
// program.
BENCHMARK(BM_ValidateOrdinaryPixel)->Apply(BenchSpread);
BENCHMARK(BM_ValidateStraight)->Apply(BenchSpread)->Arg(100)->Arg(1000)->Arg(10000)->Arg(30000);
BENCHMARK(BM_ParseStraight)->Apply(BenchSpread)->Arg(1000)->Arg(30000);
BENCHMARK(BM_ParseStraightLongOverShort)->Apply(BenchSpread);
BENCHMARK(BM_ValidateHullPhases)->Apply(BenchSpread)->Arg(100)->Arg(31000);
BENCHMARK(BM_ValidateSubroutineChain)->Apply(BenchSpread)->Arg(100)->Arg(10000);
BENCHMARK(BM_ValidateFullSwitches)->Apply(BenchSpread)->Arg(1)->Arg(10);
BENCHMARK(BM_ParseAndFreeOrdinaryPixel)->Apply(BenchSpread);
BENCHMARK(BM_ValidateAndParseOrdinaryPixel)->Apply(BenchSpread);
BENCHMARK(BM_WalkSM3)->Apply(BenchSpread);

} // namespace
