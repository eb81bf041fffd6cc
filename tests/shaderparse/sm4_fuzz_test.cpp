/*
 * Random mutations of valid shader model 4 and 5 programs. Every mutated
 * stream is validated from a heap block of exactly its size (the
 * AddressSanitizer build catches any read past it); whatever validates
 * must then parse without ending the process, and pool 52 must be back to
 * where it was after all of it. The run is bounded and seeded, so a
 * failure repeats.
 */
#include "tests/shaderparse/sm4Asm.h"

#include "base/log.h"

#include <memory>
#include <random>

namespace {

using namespace sm4;

/* sample r0, v1.xyxx, t0, s0 with a sample-controls token of offset u = -1. */
Words
SampleWithOffset(const Words &dst)
{
   // The first word is the extended token. Its low bits hold type 1 (sample controls), and the u
   // offset is a 4-bit two's complement field at bit 9, so 0xf reads back as -1.
   Words ops = Cat({{1u | (0xfu << 9)}, dst, Src(SM4_OPERAND_V, {1}, 0x04), Src(SM4_OPERAND_T, {0}),
                    Src0(SM4_OPERAND_S, {0})});
   // The opcode token goes in last because its length field counts the whole instruction, itself
   // included. That is why 1 is added to the operand words gathered so far. The extended bit tells
   // the reader that the next word is another opcode token and not the first operand.
   ops.insert(ops.begin(), OpToken(SM4_OPCODE_SAMPLE, uint32(ops.size() + 1), kExtendedBit));
   return ops;
}

// A valid program to mutate, with the stage it must validate as. The interfaces flag goes to
// SetShaderInterfaces before the words are validated; only the last seed sets it.
struct Seed {
   const char *what;
   Words words;
   uint32 stage;
   bool interfaces;
};

std::vector<Seed>
Seeds()
{
   std::vector<Seed> seeds;
   // A full-mask destination and a one-component source on the same temp, shared by the programs
   // below. Each program that uses them has to declare at least one temp.
   const Words r0 = Dst(SM4_OPERAND_R, 0xf, {0});
   const Words r0x = Sel(SM4_OPERAND_R, {0}, 0);
   const SM4SignatureEntry pos = {0, 1, 0xf, 0, 0};

   /* Pixel 5.0: samples, constants with relative indices, an immediate constant buffer, flow control. */
   Shader ps(kPS, 5, 0);
   ps.I(SM4_OPCODE_DCL_GLOBAL_FLAGS, {}, 1u << 11)
      .I(SM4_OPCODE_DCL_CONSTANT_BUFFER, {Src(SM4_OPERAND_CB, {0, 16})}, 1u << 11)
      .I(SM4_OPCODE_DCL_SAMPLER, {Src0(SM4_OPERAND_S, {0})})
      .I(SM4_OPCODE_DCL_RESOURCE, {Src0(SM4_OPERAND_T, {0}), {0x5555}}, 3u << 11)
      .I(SM4_OPCODE_DCL_INPUT_PS, {Dst(SM4_OPERAND_V, 0x3, {1})}, 2u << 11)
      .I(SM4_OPCODE_DCL_OUTPUT, {Dst(SM4_OPERAND_O, 0xf, {0})})
      .I(SM4_OPCODE_DCL_TEMPS, {{3}})
      .I(SM4_OPCODE_DCL_INDEXABLE_TEMP, {{0, 4, 4}})
      .Raw({SM4_OPCODE_CUSTOMDATA | (3u << 11), 10, 1, 2, 3, 4, 5, 6, 7, 8})
      .Raw(SampleWithOffset(r0))
      .I(SM4_OPCODE_MUL, {Dst(SM4_OPERAND_R, 0x3, {1}),
                          Cat({{Token(SM4_OPERAND_CB, kComp4, kModeSwizzle, kXYZW, 2, 0, 3), 0, 2},
                               RelTemp(0, 1)}),
                          WithModifier(Src(SM4_OPERAND_ICB, {1}), 3)},
         1u << 13)
      .I(SM4_OPCODE_IF, {r0x}, 1u << 18)
      .I(SM4_OPCODE_MOV, {Dst(SM4_OPERAND_X, 0xf, {0, 3}), Imm4(F(1), F(2), F(3), F(4))})
      .I(SM4_OPCODE_ELSE)
      .I(SM4_OPCODE_DISCARD, {r0x})
      .I(SM4_OPCODE_ENDIF)
      .I(SM4_OPCODE_SWITCH, {r0x})
      .I(SM4_OPCODE_CASE, {Imm(3)})
      .I(SM4_OPCODE_BREAK)
      .I(SM4_OPCODE_DEFAULT)
      .I(SM4_OPCODE_BREAK)
      .I(SM4_OPCODE_ENDSWITCH)
      .I(SM4_OPCODE_MOV, {Dst(SM4_OPERAND_O, 0xf, {0}), Src(SM4_OPERAND_R, {1})})
      .I(SM4_OPCODE_RET);
   // The signature entries mirror the declarations: register 1 with mask 0x3 for the pixel input,
   // and register 0 with mask 0xf for the output.
   seeds.push_back({"pixel 5.0", ps.Build(SignatureBlock({{1, 0, 0x3, 0, 0}}, {pos})), SM4_STAGE_PS, false});

   /* Vertex 4.0 with relative inputs, subroutines and loops. */
   Shader vs(kVS, 4, 0);
   // The mov reads an input whose index is an immediate 1 plus a temp, so an extra operand is
   // nested inside the source. The subroutine starts at the label after the main program's ret and
   // needs a ret of its own.
   vs.I(SM4_OPCODE_DCL_INPUT, {Dst(SM4_OPERAND_V, 0xf, {0})})
      .I(SM4_OPCODE_DCL_INPUT, {Dst(SM4_OPERAND_V, 0xf, {1})})
      .I(SM4_OPCODE_DCL_INPUT_SGV, {Dst(SM4_OPERAND_V, 0x1, {2}), {6}})
      .I(SM4_OPCODE_DCL_OUTPUT_SIV, {Dst(SM4_OPERAND_O, 0xf, {0}), {1}})
      .I(SM4_OPCODE_DCL_TEMPS, {{2}})
      .I(SM4_OPCODE_MOV, {r0, Cat({{Token(SM4_OPERAND_V, kComp4, kModeSwizzle, kXYZW, 1, 3), 1},
                                   RelTemp(1)})})
      .I(SM4_OPCODE_LOOP)
      .I(SM4_OPCODE_BREAKC, {r0x})
      .I(SM4_OPCODE_CALL, {Src0(SM4_OPERAND_LABEL, {0})})
      .I(SM4_OPCODE_ENDLOOP)
      .I(SM4_OPCODE_MOV, {Dst(SM4_OPERAND_O, 0xf, {0}), Src(SM4_OPERAND_R, {0})})
      .I(SM4_OPCODE_RET)
      .I(SM4_OPCODE_LABEL, {Src0(SM4_OPERAND_LABEL, {0})})
      .I(SM4_OPCODE_IADD, {Dst(SM4_OPERAND_R, 0x1, {1}), Sel(SM4_OPERAND_R, {1}), Imm(1)})
      .I(SM4_OPCODE_RET);
   seeds.push_back({"vertex 4.0", vs.Build(), SM4_STAGE_VS, false});

   /* Hull 5.0 with all its phases. */
   Shader hs(kHS, 5, 0);
   // Each phase opcode opens a new section with its own declarations and its own ret. The fork
   // phase writes o0.x as a patch constant, and the join phase reads that register back as a VPC
   // input, so their order matters.
   hs.I(SM4_OPCODE_HS_DECLS)
      .I(SM4_OPCODE_DCL_INPUT_CONTROL_POINT_COUNT, {}, 3u << 11)
      .I(SM4_OPCODE_DCL_OUTPUT_CONTROL_POINT_COUNT, {}, 3u << 11)
      .I(SM4_OPCODE_DCL_TESS_DOMAIN, {}, 2u << 11)
      .I(SM4_OPCODE_DCL_TESS_PARTITIONING, {}, 1u << 11)
      .I(SM4_OPCODE_DCL_TESS_OUTPUT_PRIMITIVE, {}, 3u << 11)
      .I(SM4_OPCODE_DCL_HS_MAX_TESSFACTOR, {{F(64)}})
      .I(SM4_OPCODE_HS_CONTROL_POINT_PHASE)
      .I(SM4_OPCODE_DCL_INPUT, {Dst(SM4_OPERAND_V, 0xf, {3, 0})})
      .I(SM4_OPCODE_DCL_INPUT, {DstN(SM4_OPERAND_VOUTPUT_CONTROL_POINT_ID, kComp0, {})})
      .I(SM4_OPCODE_DCL_OUTPUT, {Dst(SM4_OPERAND_O, 0xf, {0})})
      .I(SM4_OPCODE_DCL_TEMPS, {{1}})
      .I(SM4_OPCODE_MOV, {Dst(SM4_OPERAND_O, 0xf, {0}), Src(SM4_OPERAND_V, {1, 0})})
      .I(SM4_OPCODE_RET)
      .I(SM4_OPCODE_HS_FORK_PHASE)
      .I(SM4_OPCODE_DCL_HS_FORK_PHASE_INSTANCE_COUNT, {{3}})
      .I(SM4_OPCODE_DCL_INPUT, {DstN(SM4_OPERAND_VFORK_INSTANCE_ID, kComp0, {})})
      .I(SM4_OPCODE_DCL_OUTPUT_SIV, {Dst(SM4_OPERAND_O, 0x1, {0}), {11}})
      .I(SM4_OPCODE_DCL_TEMPS, {{1}})
      .I(SM4_OPCODE_MOV, {Dst(SM4_OPERAND_O, 0x1, {0}), Imm(F(4))})
      .I(SM4_OPCODE_RET)
      .I(SM4_OPCODE_HS_JOIN_PHASE)
      .I(SM4_OPCODE_DCL_INPUT, {Dst(SM4_OPERAND_VPC, 0x1, {0})})
      .I(SM4_OPCODE_DCL_OUTPUT_SIV, {Dst(SM4_OPERAND_O, 0x1, {3}), {15}})
      .I(SM4_OPCODE_MOV, {Dst(SM4_OPERAND_O, 0x1, {3}), Sel(SM4_OPERAND_VPC, {0})})
      .I(SM4_OPCODE_RET);
   // The third list describes patch constants. Its entry (register 0, value 11, mask 1) matches
   // the output declared by the fork phase.
   seeds.push_back({"hull 5.0", hs.Build(SignatureBlock({pos}, {pos}, {{0, 11, 1, 0, 0}})), SM4_STAGE_HS, false});

   /* Geometry 5.0 with streams. */
   Shader gs(kGS, 5, 0);
   // Geometry inputs have two indices, vertex then register. Declaring {3, 0} gives three
   // vertices, so the read of {2, 0} takes the last one.
   gs.I(SM4_OPCODE_DCL_INPUT, {Dst(SM4_OPERAND_V, 0xf, {3, 0})})
      .I(SM4_OPCODE_DCL_INPUT, {DstN(SM4_OPERAND_VPRIM, kComp0, {})})
      .I(SM4_OPCODE_DCL_TEMPS, {{1}})
      .I(SM4_OPCODE_DCL_INPUT_PRIMITIVE, {}, 3u << 11)
      .I(SM4_OPCODE_DCL_STREAM, {Src0(SM4_OPERAND_STREAM, {0})})
      .I(SM4_OPCODE_DCL_OUTPUT_TOPOLOGY, {}, 5u << 11)
      .I(SM4_OPCODE_DCL_OUTPUT_SIV, {Dst(SM4_OPERAND_O, 0xf, {0}), {1}})
      .I(SM4_OPCODE_DCL_MAX_OUTPUT_VERTEX_COUNT, {{3}})
      .I(SM4_OPCODE_DCL_GS_INSTANCE_COUNT, {{2}})
      .I(SM4_OPCODE_LOOP)
      .I(SM4_OPCODE_MOV, {Dst(SM4_OPERAND_O, 0xf, {0}), Src(SM4_OPERAND_V, {2, 0})})
      .I(SM4_OPCODE_EMIT_STREAM, {Src0(SM4_OPERAND_STREAM, {0})})
      .I(SM4_OPCODE_BREAKC, {r0x})
      .I(SM4_OPCODE_ENDLOOP)
      .I(SM4_OPCODE_CUT_STREAM, {Src0(SM4_OPERAND_STREAM, {0})})
      .I(SM4_OPCODE_RET);
   seeds.push_back({"geometry 5.0", gs.Build(), SM4_STAGE_GS, false});

   /* Compute 5.0 with shared memory, UAVs and atomics. */
   Shader cs(kCS, 5, 0);
   // The shared memory has 64 elements of 4 bytes, one for each thread of the 8x8x1 group. The
   // store writes a single component at byte offset 0, which just fits that stride.
   cs.I(SM4_OPCODE_DCL_THREAD_GROUP, {{8, 8, 1}})
      .I(SM4_OPCODE_DCL_UAV_RAW, {Src0(SM4_OPERAND_U, {0})})
      .I(SM4_OPCODE_DCL_UAV_TYPED, {Src0(SM4_OPERAND_U, {1}), {0x5555}}, 3u << 11)
      .I(SM4_OPCODE_DCL_RESOURCE_STRUCTURED, {Src0(SM4_OPERAND_T, {0}), {16}})
      .I(SM4_OPCODE_DCL_TGSM_STRUCTURED, {Src0(SM4_OPERAND_G, {0}), {4, 64}})
      .I(SM4_OPCODE_DCL_INPUT, {DstN(SM4_OPERAND_VTHREAD_ID, kComp4, {}, 0x3)})
      .I(SM4_OPCODE_DCL_TEMPS, {{2}})
      .I(SM4_OPCODE_LD_STRUCTURED, {r0, Sel(SM4_OPERAND_VTHREAD_ID, {}), Imm(0), Src(SM4_OPERAND_T, {0})})
      .I(SM4_OPCODE_STORE_STRUCTURED, {Dst(SM4_OPERAND_G, 0x1, {0}), Sel(SM4_OPERAND_R, {0}), Imm(0),
                                       Sel(SM4_OPERAND_R, {0}, 1)})
      .I(SM4_OPCODE_SYNC, {}, (1u << 11) | (1u << 12))
      .I(SM4_OPCODE_IMM_ATOMIC_IADD, {Dst(SM4_OPERAND_R, 0x1, {1}), DstN(SM4_OPERAND_U, kComp0, {0}),
                                      Sel(SM4_OPERAND_R, {0}), Imm(1)})
      .I(SM4_OPCODE_STORE_UAV_TYPED, {Dst(SM4_OPERAND_U, 0xf, {1}), Src(SM4_OPERAND_VTHREAD_ID, {}),
                                      Src(SM4_OPERAND_R, {0})})
      .I(SM4_OPCODE_RET);
   seeds.push_back({"compute 5.0", cs.Build(), SM4_STAGE_CS, false});

   /* Interfaces. */
   Shader fp(kPS, 5, 0);
   // Table 0 lists bodies 0 and 1. The interface expects tables of 2 entries and packs its table
   // count (1) in the low half and its array length (2) in the high half of one word. The call
   // then uses entry 1, the last valid one. Each body is a label with its own ret after the main
   // program.
   fp.I(SM4_OPCODE_DCL_FUNCTION_BODY, {{0}})
      .I(SM4_OPCODE_DCL_FUNCTION_BODY, {{1}})
      .I(SM4_OPCODE_DCL_FUNCTION_TABLE, {{0, 2, 0, 1}})
      .I(SM4_OPCODE_DCL_INTERFACE, {{0, 2, 1 | (2u << 16), 0}})
      .I(SM4_OPCODE_INTERFACE_CALL, {{1}, Src0(SM4_OPERAND_FP, {0, 1})})
      .I(SM4_OPCODE_RET)
      .I(SM4_OPCODE_LABEL, {Src0(SM4_OPERAND_FUNCTION_BODY, {0})})
      .I(SM4_OPCODE_RET)
      .I(SM4_OPCODE_LABEL, {Src0(SM4_OPERAND_FUNCTION_BODY, {1})})
      .I(SM4_OPCODE_RET);
   seeds.push_back({"interfaces", fp.Build(), SM4_STAGE_PS, true});
   return seeds;
}

class SM4Fuzz : public SM4Test {
protected:
   void SetUp() override
   {
      // The override replaces the base set-up, so it has to call it explicitly; the threshold is
      // changed after it and put back before the base tear-down.
      SM4Test::SetUp();
      Log_SetStderrLevel(0, LOG_LEVEL_ERROR); /* thousands of refusals */
   }
   void TearDown() override
   {
      Log_SetStderrLevel(0, LOG_LEVEL_WARNING);
      SM4Test::TearDown();
   }
};

TEST_F(SM4Fuzz, SeedsAreValid)
{
   // This is the baseline for the mutation test: if an unmutated seed were refused, most of its
   // mutants would probably stop at the same check and exercise little else.
   for (const Seed &seed : Seeds()) {
      SCOPED_TRACE(seed.what);
      SetShaderInterfaces(seed.interfaces);
      ExpectAccepted(seed.words, seed.stage);
   }
}

// Applies one random edit in place. The stream must not be empty, since indices are taken modulo
// its size, and every case leaves at least one word so that edits can be chained.
void
Mutate(std::mt19937 &rng, Words &w)
{
   // Values on either side of byte, 16-bit and sign limits, then operand tokens with differing
   // index counts and index forms. The relative forms make a reader take the following words as a
   // nested operand.
   static const uint32 interesting[] = {
      0, 1, 2, 3, 4, 0x7f, 0x80, 0xff, 0x100, 0x1000, 0xffff, 0x10000, 0x7fffffff, 0x80000000,
      0xffffffff, 0x08a92d12, 0x00100000 | 1, /* operand token shapes: */
      Token(SM4_OPERAND_R, kComp4, kModeSwizzle, kXYZW, 1),
      Token(SM4_OPERAND_X, kComp4, kModeSelect1, 0, 2, 0, 2),
      Token(SM4_OPERAND_CB, kComp4, kModeSwizzle, kXYZW, 2, 2, 3),
      Token(SM4_OPERAND_IMMEDIATE64, kComp4, kModeMask, 0, 0),
      Token(SM4_OPERAND_V, kComp4, kModeSwizzle, kXYZW, 1, 2) | kExtendedBit,
   };
   switch (rng() % 8) {
   case 0: /* flip a bit */
      w[rng() % w.size()] ^= 1u << (rng() % 32);
      break;
   case 1: /* an interesting word */
      w[rng() % w.size()] = interesting[rng() % ARRAYSIZE(interesting)];
      break;
   case 2: /* a random word */
      w[rng() % w.size()] = rng();
      break;
   case 3: /* truncate */
      // The new size runs from 1 to the current size, so this can also leave the stream as it was.
      w.resize(rng() % w.size() + 1);
      break;
   case 4: /* insert a word */
      // Taking the position modulo size + 1 lets the word land after the last one too.
      w.insert(w.begin() + rng() % (w.size() + 1), interesting[rng() % ARRAYSIZE(interesting)]);
      break;
   case 5: { /* duplicate a span */
      size_t from = rng() % w.size();
      size_t len = 1 + rng() % 8;
      // Clips the span at the end of the stream: with 10 words, from = 8 and len = 6, only 2 are
      // copied.
      len = std::min(len, w.size() - from);
      // The span needs its own copy, because a vector may not insert a range of its own elements.
      Words span(w.begin() + from, w.begin() + from + len);
      w.insert(w.begin() + rng() % (w.size() + 1), span.begin(), span.end());
      break;
   }
   case 6: /* the length token or an opcode token's length field */
      if (w.size() > 1 && (rng() & 1)) {
         // Moves the length by -3 to 3. The sum wraps as unsigned, so 1 with -3 becomes
         // 0xfffffffe, a huge length.
         w[1] += uint32(int32(rng() % 7) - 3);
      } else {
         size_t at = rng() % w.size();
         // Replaces only bits 24 to 30 and keeps the extended bit above them. For example,
         // 0x05000036 with a draw of 127 becomes 0x7f000036. Zero can be drawn as well, a length
         // that would not advance a reader.
         w[at] = (w[at] & 0x80ffffff) | ((rng() % 128) << 24);
      }
      break;
   default: /* delete a word */
      if (w.size() > 1) {
         w.erase(w.begin() + rng() % w.size());
      }
      break;
   }
}

TEST_F(SM4Fuzz, MutatedProgramsStayInBounds)
{
   // One generator serves all seeds in turn, so adding a seed or an extra draw changes every later
   // mutation.
   std::mt19937 rng(0x5eed5a4u);
   const int runsPerSeed = 2500;
   uint64 accepted = 0, refused = 0;
   for (const Seed &seed : Seeds()) {
      SCOPED_TRACE(seed.what);
      SetShaderInterfaces(seed.interfaces);
      for (int run = 0; run < runsPerSeed; run++) {
         // Each run starts from the untouched seed, so damage never builds up beyond the one to
         // three edits below.
         Words words = seed.words;
         int edits = 1 + int(rng() % 3);
         for (int e = 0; e < edits; e++) {
            Mutate(rng, words);
         }
         size_t n = words.size();
         // A vector may have spare capacity after its last word, where a short overrun could go
         // unnoticed, so the words are copied out.
         std::unique_ptr<uint32[]> exact(new uint32[n]);
         memcpy(exact.get(), words.data(), n * 4);
         /* Flags vary a little too: strict parses take other paths. */
         uint32 flags = (rng() % 4 == 0) ? SM4_PARSE_ALLOW_SM5 : kFlags;
         // Parsing relies on this check, so it gets the same block, size and flags that were
         // accepted here.
         if (ShaderParse_ValidateSM4(seed.stage, exact.get(), uint32(n * 4), flags)) {
            accepted++;
            SM4Program program;
            ShaderParse_ParseSM4(exact.get(), uint32(n * 4), flags, &program);
            // The parser is not told the stage, so this shows that a mutated version token cannot
            // pass validation for another stage.
            ASSERT_EQ(program.stage, seed.stage);
            // An instruction takes at least one word, which bounds the count by the stream's size.
            ASSERT_LE(program.numInstructions, n);
            ShaderParse_FreeSM4(&program);
         } else {
            refused++;
         }
      }
   }
   /* Both outcomes occur, so the mutations reach past the first checks. */
   EXPECT_GT(accepted, 100u);
   // Six seeds with 2500 runs each give 15000 outcomes, so both limits are below one percent and
   // only catch a badly lopsided run.
   EXPECT_GT(refused, 100u);
}

} // namespace
