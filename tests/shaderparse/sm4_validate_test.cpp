/*
 * Tests of the shader model 4 and 5 validation and entry points: flow
 * control, hull-shader phases, subroutines, declarations before use,
 * index ranges and relative indexing, streams, interfaces, the checks at
 * the end of the program, signature synthesis, and what the entry points
 * keep and free.
 */
#include "tests/shaderparse/sm4Asm.h"

namespace {

using namespace sm4;

// Adds nothing to SM4Test; a class of its own gives these tests their suite name, and each test
// runs on a fresh fixture object.
class SM4Validate : public SM4Test {};

// r0 with all four components as a destination, and below it r0.x as a single selected component,
// the form that conditions and switch values take here. A program that uses either must declare at
// least one temp, or the reference to r0 is itself refused.
const Words kR0 = Dst(SM4_OPERAND_R, 0xf, {0});
const Words kR0x = Sel(SM4_OPERAND_R, {0}, 0);

// The operand that label, call and callc share. The same id in a call and in a label ties the two
// together.
Words
Label(uint32 id)
{
   return Src0(SM4_OPERAND_LABEL, {id});
}

/* A vertex 4.0 program: a few temps, the body, ret. */
Words
VS(std::initializer_list<Words> body, uint32 major = 4, uint32 minor = 0, uint32 temps = 2)
{
   // The two temps declared by default cover r0 and r1. The declaration is the first instruction
   // of the program, so the first instruction of the body has index 1 after a parse.
   return Program(kVS, major, minor, body, temps);
}

// Assembles one instruction from operands that are already encoded; a bare word such as a count is
// passed as an operand of one word. The length in the opcode token counts the token itself:
// dcl_temps 3000 has one word after the token and so gets the length 2. Extra control bits, such
// as 1u << 18 for the sense of a test, go in through bits. Custom data is not built this way,
// since its length stands in a second word.
Words
Inst(uint32 opcode, std::initializer_list<Words> ops = {}, uint32 bits = 0)
{
   Words w = Cat(ops);
   // The size is read before the token is inserted, hence the + 1 for the token.
   w.insert(w.begin(), OpToken(opcode, uint32(w.size() + 1), bits));
   return w;
}

// The caller states which stage it expects, and the program type in the bytes must agree. The
// refusals come from the entry point itself, as the routine name in the expectation shows, and not
// from the parse.
TEST_F(SM4Validate, ExpectedStage)
{
   Words vs = VS({});
   ExpectAccepted(vs, SM4_STAGE_VS);
   ExpectRefused(vs, SM4_STAGE_PS, "ShaderParse_ValidateSM4");
   ExpectRefused(vs, 6, "ShaderParse_ValidateSM4");

   /* The caller's bytes are left as they were. */
   Words copy = vs;
   // The size argument is in bytes, so the number of words is multiplied by four. The buffer is a
   // copy that can be compared afterwards with the original words.
   EXPECT_TRUE(ShaderParse_ValidateSM4(SM4_STAGE_VS, copy.data(), uint32(copy.size() * 4), kFlags));
   EXPECT_EQ(copy, vs);
}

// Blocks nest like a stack. A closing instruction, an else, a case or a default must match the
// innermost open block, whereas break and continue look outward through the enclosing blocks for
// one they can leave or repeat.
TEST_F(SM4Validate, FlowControl)
{
   const Words ifz = Inst(SM4_OPCODE_IF, {kR0x});
   const Words endif = Inst(SM4_OPCODE_ENDIF);
   const Words loop = Inst(SM4_OPCODE_LOOP);
   const Words endloop = Inst(SM4_OPCODE_ENDLOOP);
   const Words sw = Inst(SM4_OPCODE_SWITCH, {kR0x});
   const Words endsw = Inst(SM4_OPCODE_ENDSWITCH);
   const Words brk = Inst(SM4_OPCODE_BREAK);
   const Words cont = Inst(SM4_OPCODE_CONTINUE);
   // No routine name is needed here, because each refusal in this table comes from ParseSM4.
   struct Case {
      const char *what;
      Words words;
      bool ok;
   };
   // Most cases differ from a legal program in one respect. A continue in a switch is legal when a
   // loop lies around the switch and refused when none does; a case inside an if is refused
   // although a switch lies around the if. The value of a case must be a single immediate and may
   // not repeat within its switch, and a default may appear once per switch, so two nested
   // switches can have one each.
   const Case cases[] = {
      {"if endif", VS({ifz, endif}), true},
      {"if else endif", VS({ifz, Inst(SM4_OPCODE_ELSE), endif}), true},
      {"else without if", VS({Inst(SM4_OPCODE_ELSE)}), false},
      {"two else", VS({ifz, Inst(SM4_OPCODE_ELSE), Inst(SM4_OPCODE_ELSE), endif}), false},
      {"else inside a loop", VS({loop, Inst(SM4_OPCODE_ELSE), endloop}), false},
      {"endif with a loop on top", VS({ifz, loop, endif, endloop, endif}), false},
      {"endloop with an if on top", VS({loop, ifz, endloop}), false},
      {"endswitch with a loop on top", VS({sw, loop, endsw}), false},
      {"endif alone", VS({endif}), false},
      {"open block at the end", VS({loop}), false},
      {"break in a loop", VS({loop, brk, endloop}), true},
      {"break in a switch", VS({sw, Inst(SM4_OPCODE_DEFAULT), brk, endsw}), true},
      {"break outside", VS({brk}), false},
      {"breakc in an if in a loop", VS({loop, ifz, Inst(SM4_OPCODE_BREAKC, {kR0x}), endif, endloop}), true},
      {"continue in a switch only", VS({sw, cont, endsw}), false},
      {"continue in a loop", VS({loop, sw, cont, endsw, endloop}), true},
      {"continuec outside", VS({Inst(SM4_OPCODE_CONTINUEC, {kR0x})}), false},
      {"case outside a switch", VS({Inst(SM4_OPCODE_CASE, {Imm(1)})}), false},
      {"case in an if inside a switch", VS({sw, ifz, Inst(SM4_OPCODE_CASE, {Imm(1)}), endif, endsw}), false},
      {"default outside a switch", VS({Inst(SM4_OPCODE_DEFAULT)}), false},
      {"two defaults", VS({sw, Inst(SM4_OPCODE_DEFAULT), Inst(SM4_OPCODE_DEFAULT), endsw}), false},
      {"case of a temp", VS({sw, Inst(SM4_OPCODE_CASE, {kR0x}), endsw}), false},
      {"case of a vector immediate", VS({sw, Inst(SM4_OPCODE_CASE, {Imm4(1, 2, 3, 4)}), endsw}), false},
      {"repeated case", VS({sw, Inst(SM4_OPCODE_CASE, {Imm(1)}), Inst(SM4_OPCODE_CASE, {Imm(1)}), endsw}),
       false},
      {"if on a swizzled vector", VS({Inst(SM4_OPCODE_IF, {Src(SM4_OPERAND_R, {0})}), endif}), false},
      {"if on an immediate", VS({Inst(SM4_OPCODE_IF, {Imm(1)}), endif}), true},
      {"if_nz", VS({Inst(SM4_OPCODE_IF, {kR0x}, 1u << 18), endif}), true},
      {"nested switches each with a default",
       VS({sw, Inst(SM4_OPCODE_DEFAULT), sw, Inst(SM4_OPCODE_DEFAULT), endsw, endsw}), true},
      {"switch open at the end", VS({sw, Inst(SM4_OPCODE_CASE, {Imm(1)})}), false},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      if (c.ok) {
         ExpectAccepted(c.words, SM4_STAGE_VS);
      } else {
         ExpectRefused(c.words, SM4_STAGE_VS, "ParseSM4");
      }
   }

   /* The value of the test bit lands in w0. */
   SM4Program program;
   // Parses the accepted "if_nz" program again, this time to look at the stored instruction rather
   // than at the verdict.
   Parse(VS({Inst(SM4_OPCODE_IF, {kR0x}, 1u << 18), endif}), &program);
   // Index 0 is the dcl_temps that VS puts in front, so the if is instruction 1. Bit 18 of its
   // token arrives as the value 1, not as the shifted bit.
   EXPECT_EQ(program.instructions[1].w0, 1u);
   // A successful parse leaves the program to its caller, so the tests that look into one release
   // it themselves.
   ShaderParse_FreeSM4(&program);
}

// At most 64 blocks may be open at once, whatever mixture of kinds they are.
TEST_F(SM4Validate, NestingLimit)
{
   // Builds depth blocks one inside the other, every third a loop and the rest ifs. With a depth
   // of 64 these are 21 loops and 43 ifs, so the limit applies to the sum and not to one kind.
   auto nested = [](uint32 depth) {
      Shader s(kVS, 4, 0);
      s.I(SM4_OPCODE_DCL_TEMPS, {{1}});
      for (uint32 i = 0; i < depth; i++) {
         // Both arms name the type because a braced list has none of its own in a conditional
         // expression. The loop takes no operand, the if takes r0.x.
         s.I(i % 3 == 2 ? SM4_OPCODE_LOOP : SM4_OPCODE_IF, i % 3 == 2 ? std::initializer_list<Words>{}
                                                                       : std::initializer_list<Words>{kR0x});
      }
      // Closes the blocks from the innermost outward. The kind is worked out from the same index
      // as on the way in, so depth 3 opens if, if, loop and closes endloop, endif, endif. The test
      // and the decrement sit together because i is unsigned and could not fall below zero.
      for (uint32 i = depth; i-- > 0;) {
         s.I(i % 3 == 2 ? SM4_OPCODE_ENDLOOP : SM4_OPCODE_ENDIF);
      }
      return s.I(SM4_OPCODE_RET).Build();
   };
   // The pair sits on both sides of the limit: the 64th block is still accepted and the 65th
   // refused.
   ExpectAccepted(nested(64), SM4_STAGE_VS);
   ExpectRefused(nested(65), SM4_STAGE_VS, "ParseSM4");

   /* Switches carry a record each; 64 of them nest too, and a refusal frees them. */
   auto switches = [](uint32 depth, bool close) {
      Shader s(kVS, 4, 0);
      s.I(SM4_OPCODE_DCL_TEMPS, {{1}});
      for (uint32 i = 0; i < depth; i++) {
         s.I(SM4_OPCODE_SWITCH, {kR0x});
      }
      // With close false the loop does not run at all, and the program reaches its ret with every
      // switch still open.
      for (uint32 i = 0; close && i < depth; i++) {
         s.I(SM4_OPCODE_ENDSWITCH);
      }
      return s.I(SM4_OPCODE_RET).Build();
   };
   ExpectAccepted(switches(64, true), SM4_STAGE_VS);
   ExpectRefused(switches(65, true), SM4_STAGE_VS, "ParseSM4");
   // Forty switches are well within the limit, so what is refused is the open blocks at the end,
   // at a moment when forty records exist.
   ExpectRefused(switches(40, false), SM4_STAGE_VS, "ParseSM4");
}

// A switch takes up to 1000 cases, and their values must differ. The repeated values are placed at
// various positions, so that a duplicate is found wherever the earlier case stands and also when
// the switch is full.
TEST_F(SM4Validate, SwitchCaseLimit)
{
   /* n cases of the values 1..n, except that case `repeatAt` repeats the value 1. */
   auto cases = [](uint32 n, uint32 repeatAt) {
      Shader s(kVS, 4, 0);
      s.I(SM4_OPCODE_DCL_TEMPS, {{1}}).I(SM4_OPCODE_SWITCH, {kR0x});
      for (uint32 i = 0; i < n; i++) {
         // repeatAt is an index from zero: cases(3, 2) yields the values 1, 2, 1. Passing ~0u
         // matches no index here and gives a program without a repeat.
         s.I(SM4_OPCODE_CASE, {Imm(i == repeatAt ? 1 : i + 1)});
      }
      return s.I(SM4_OPCODE_BREAK).I(SM4_OPCODE_ENDSWITCH).I(SM4_OPCODE_RET).Build();
   };
   ExpectAccepted(cases(1000, ~0u), SM4_STAGE_VS);
   ExpectRefused(cases(1001, ~0u), SM4_STAGE_VS, "ParseSM4");
   ExpectRefused(cases(3, 2), SM4_STAGE_VS, "ParseSM4");
   // The repeat is the thousandth case, the last that the limit allows, so the refusal can be due
   // to the value alone.
   ExpectRefused(cases(1000, 999), SM4_STAGE_VS, "ParseSM4");
   ExpectAccepted(cases(3, ~0u), SM4_STAGE_VS);

   /* Values over the whole word, then one of them again (the last case or the first). */
   auto spread = [](uint32 repeated) {
      Shader s(kVS, 4, 0);
      s.I(SM4_OPCODE_DCL_TEMPS, {{1}}).I(SM4_OPCODE_SWITCH, {kR0x});
      for (uint32 i = 0; i < 999; i++) {
         // The multiples do not wrap: the largest, 998 * 4294967, is 4286377066 and fits into 32
         // bits. All 999 values are therefore distinct, with the largest possible word first and
         // the rest rising from 4294967, which makes the list unsorted at its start.
         s.I(SM4_OPCODE_CASE, {Imm(i == 0 ? 0xffffffffu : i * 4294967u)});
      }
      // The thousandth case, whose value the caller picks to be new or a repeat.
      s.I(SM4_OPCODE_CASE, {Imm(repeated)});
      return s.I(SM4_OPCODE_BREAK).I(SM4_OPCODE_ENDSWITCH).I(SM4_OPCODE_RET).Build();
   };
   // 7 is smaller than every multiple in the list and so is new. The three refusals below repeat
   // in turn the last case before it, the first and the second.
   ExpectAccepted(spread(7), SM4_STAGE_VS);
   ExpectRefused(spread(998u * 4294967u), SM4_STAGE_VS, "ParseSM4");
   ExpectRefused(spread(0xffffffffu), SM4_STAGE_VS, "ParseSM4");
   ExpectRefused(spread(4294967u), SM4_STAGE_VS, "ParseSM4");

   /* Each switch counts its own cases. */
   Shader two(kVS, 4, 0);
   // Two switches one after the other, each with the values 0 to 999. That is 2000 cases in the
   // program and each value twice, which is legal because both the limit and the comparison of
   // values belong to one switch.
   two.I(SM4_OPCODE_DCL_TEMPS, {{1}});
   for (int k = 0; k < 2; k++) {
      two.I(SM4_OPCODE_SWITCH, {kR0x});
      for (uint32 i = 0; i < 1000; i++) {
         two.I(SM4_OPCODE_CASE, {Imm(i)});
      }
      two.I(SM4_OPCODE_ENDSWITCH);
   }
   ExpectAccepted(two.I(SM4_OPCODE_RET).Build(), SM4_STAGE_VS);
}

// Subroutines start with a label that directly follows a ret outside any block. A label may be
// defined once, every label called must be defined somewhere, and the calls may not form a cycle.
TEST_F(SM4Validate, Labels)
{
   // Kept by itself because the bodies below place each ret explicitly: one ends the main program
   // and one ends each subroutine.
   const Words ret = Inst(SM4_OPCODE_RET);
   struct Case {
      const char *what;
      Words words;
      const char *routine; /* nullptr: accepted */
   };
   /* The main program starts with a temp table, so r0 may serve as a condition. */
   auto prog = [](std::initializer_list<Words> body) {
      // Unlike VS, this adds no ret at the end, since the last instruction of a program with
      // labels belongs to the last subroutine.
      Shader s(kVS, 4, 0);
      s.I(SM4_OPCODE_DCL_TEMPS, {{1}});
      for (const Words &w : body) {
         s.Raw(w);
      }
      return s.Build();
   };
   // Built without prog, whose dcl_temps would otherwise be the first instruction.
   Shader labelFirst(kVS, 4, 0);
   labelFirst.I(SM4_OPCODE_LABEL, {Label(0)}).I(SM4_OPCODE_RET);
   // Label 0 calls 1, 2 and 1 again, and label 1 calls 2 as well. Label 2 is reached along several
   // paths but none leads back, so a search that took a second visit for recursion would wrongly
   // refuse this program.
   const Words diamond =
      prog({Inst(SM4_OPCODE_CALL, {Label(0)}), ret, Inst(SM4_OPCODE_LABEL, {Label(0)}),
            Inst(SM4_OPCODE_CALL, {Label(1)}), Inst(SM4_OPCODE_CALL, {Label(2)}),
            Inst(SM4_OPCODE_CALL, {Label(1)}), ret, Inst(SM4_OPCODE_LABEL, {Label(1)}),
            Inst(SM4_OPCODE_CALL, {Label(2)}), ret, Inst(SM4_OPCODE_LABEL, {Label(2)}), ret});
   // The label rules are refused at different moments: its place while parsing, a second
   // definition at the label itself, and undefined or recursive calls once all the labels are
   // known. That is why a call may come before its label. A callc closes a cycle just as a call
   // does. A label index taken from a register is refused in both kinds of call, though by
   // different routines.
   const Case cases[] = {
      {"call into a label after the main ret",
       prog({Inst(SM4_OPCODE_CALL, {Label(0)}), ret, Inst(SM4_OPCODE_LABEL, {Label(0)}), ret}), nullptr},
      {"label first", labelFirst.Build(), "ParseSM4"},
      {"label after a dcl_temps", prog({Inst(SM4_OPCODE_LABEL, {Label(0)}), ret}), "ParseSM4"},
      {"label after a nop", prog({ret, Inst(SM4_OPCODE_NOP), Inst(SM4_OPCODE_LABEL, {Label(0)}), ret}),
       "ParseSM4"},
      {"label inside a block",
       prog({Inst(SM4_OPCODE_LOOP), ret, Inst(SM4_OPCODE_LABEL, {Label(0)}), ret, Inst(SM4_OPCODE_ENDLOOP)}),
       "ParseSM4"},
      {"label declared twice",
       prog({ret, Inst(SM4_OPCODE_LABEL, {Label(0)}), ret, Inst(SM4_OPCODE_LABEL, {Label(0)}), ret}),
       "ValidateLabelDecl"},
      {"call of a label never defined", prog({Inst(SM4_OPCODE_CALL, {Label(5)}), ret}), "ValidateSubroutines"},
      {"a label that calls itself",
       prog({Inst(SM4_OPCODE_CALL, {Label(0)}), ret, Inst(SM4_OPCODE_LABEL, {Label(0)}),
             Inst(SM4_OPCODE_CALL, {Label(0)}), ret}),
       "ValidateSubroutines"},
      {"two labels that call each other",
       prog({Inst(SM4_OPCODE_CALL, {Label(0)}), ret, Inst(SM4_OPCODE_LABEL, {Label(0)}),
             Inst(SM4_OPCODE_CALL, {Label(1)}), ret, Inst(SM4_OPCODE_LABEL, {Label(1)}),
             Inst(SM4_OPCODE_CALLC, {Sel(SM4_OPERAND_R, {0}), Label(0)}), ret}),
       "ValidateSubroutines"},
      {"a diamond of calls", diamond, nullptr},
      {"callc with a relative label",
       prog({Inst(SM4_OPCODE_CALLC, {Sel(SM4_OPERAND_R, {0}),
                                     Cat({{Token(SM4_OPERAND_LABEL, kComp0, kModeMask, 0, 1, 2)},
                                          RelTemp(0)})}),
             ret}),
       "ValidateLabelRef"},
      {"call with a relative label",
       prog({Inst(SM4_OPCODE_CALL,
                  {Cat({{Token(SM4_OPERAND_LABEL, kComp0, kModeMask, 0, 1, 2)}, RelTemp(0)})}),
             ret}),
       "ParseSM4SrcOperand"},
   };
   // A null routine in a case stands for acceptance; otherwise the refusal must come from the
   // routine named.
   ExpectVerdicts(cases, SM4_STAGE_VS);

   SM4Program program;
   Parse(diamond, &program);
   // Counts definitions, not uses: the program has three labels and five calls.
   EXPECT_EQ(program.numLabels, 3u);
   ShaderParse_FreeSM4(&program);
}

/* A long chain of subroutines: the recursion search takes no stack of its own depth. */
TEST_F(SM4Validate, LongCallChains)
{
   // Far more calls in a row than blocks may nest, which is legal: no limit on the depth of calls
   // applies here.
   const uint32 n = 6000;
   for (bool cycle : {false, true}) {
      Shader s(kVS, 4, 0);
      // The main program enters the chain at label 0, and each label then calls the next one.
      s.I(SM4_OPCODE_CALL, {Label(0)}).I(SM4_OPCODE_RET);
      for (uint32 i = 0; i < n; i++) {
         s.I(SM4_OPCODE_LABEL, {Label(i)});
         if (i + 1 < n) {
            s.I(SM4_OPCODE_CALL, {Label(i + 1)});
         } else if (cycle) {
            // The last label calls the first and closes a cycle of 6000 labels, so the search must
            // follow the whole chain before it can find it.
            s.I(SM4_OPCODE_CALL, {Label(0)});
         }
         s.I(SM4_OPCODE_RET);
      }
      if (cycle) {
         ExpectRefused(s.Build(), SM4_STAGE_VS, "ValidateSubroutines");
      } else {
         ExpectAccepted(s.Build(), SM4_STAGE_VS);
      }
   }
}

// Ordinary and indexable temps draw on one budget of 4096 registers. Uses are checked against what
// has been declared: the register number for r, and both the register and its element for x.
TEST_F(SM4Validate, Temps)
{
   // Leaves 1096 of the 4096 registers, exactly what the accepted case with an indexable temp uses
   // up; with 2000 the sum is 5000 and the declaration is refused.
   const Words temps3000 = Inst(SM4_OPCODE_DCL_TEMPS, {{3000}});
   // The operands are three bare words: the register number, the number of elements and the
   // components of each element. One of the cases passes two of them to show that missing words
   // are refused.
   auto xdecl = [](uint32 reg, uint32 size, uint32 comps) {
      return Inst(SM4_OPCODE_DCL_INDEXABLE_TEMP, {{reg, size, comps}});
   };
   // Takes no temp count, as the cases bring their own dcl_temps. A second declaration is an error
   // and would hide what they test.
   auto prog = [](std::initializer_list<Words> body) { return Program(kVS, 4, 0, body); };
   struct Case {
      const char *what;
      Words words;
      const char *routine; /* nullptr: accepted */
   };
   // Limits come in pairs around the boundary: 4096 temps and 4097, x4095 and x4096, element 7 and
   // element 8 of an array of 8. In the last case the element depends on r0.x and is unknown to
   // the parse, so a declared register is enough for it to pass.
   const Case cases[] = {
      {"dcl_temps twice", prog({Inst(SM4_OPCODE_DCL_TEMPS, {{1}}), Inst(SM4_OPCODE_DCL_TEMPS, {{1}})}), "ParseSM4"},
      {"dcl_temps 4096", prog({Inst(SM4_OPCODE_DCL_TEMPS, {{4096}})}), nullptr},
      {"dcl_temps 4097", prog({Inst(SM4_OPCODE_DCL_TEMPS, {{4097}})}), "ParseSM4"},
      {"3000 temps and 1096 indexable", prog({temps3000, xdecl(0, 1096, 4)}), nullptr},
      {"3000 temps and 2000 indexable", prog({temps3000, xdecl(0, 2000, 4)}), "ParseSM4"},
      {"indexable x4095", prog({xdecl(4095, 1, 4)}), nullptr},
      {"indexable x4096", prog({xdecl(4096, 1, 4)}), "ParseSM4"},
      {"indexable size 0", prog({xdecl(0, 0, 4)}), "ParseSM4"},
      {"indexable of 5 components", prog({xdecl(0, 4, 5)}), "ParseSM4"},
      {"indexable of 0 components", prog({xdecl(0, 4, 0)}), "ParseSM4"},
      {"indexable declared twice", prog({xdecl(1, 4, 4), xdecl(1, 4, 4)}), "ParseSM4"},
      {"indexable words missing", prog({Inst(SM4_OPCODE_DCL_INDEXABLE_TEMP, {{1, 4}})}), "ParseSM4"},
      {"temp beyond dcl_temps", prog({Inst(SM4_OPCODE_DCL_TEMPS, {{2}}),
                                      Inst(SM4_OPCODE_MOV, {Dst(SM4_OPERAND_R, 0xf, {2}), Imm(0)})}),
       "ValidateImmediateIndex1D"},
      {"temp without dcl_temps", prog({Inst(SM4_OPCODE_MOV, {kR0, Imm(0)})}), "ValidateImmediateIndex1D"},
      {"x element in range",
       prog({xdecl(2, 8, 4), Inst(SM4_OPCODE_MOV, {Dst(SM4_OPERAND_X, 0xf, {2, 7}), Imm(0)})}), nullptr},
      {"x element past its size",
       prog({xdecl(2, 8, 4), Inst(SM4_OPCODE_MOV, {Dst(SM4_OPERAND_X, 0xf, {2, 8}), Imm(0)})}), "ValidateIndex2D"},
      {"x not declared", prog({Inst(SM4_OPCODE_MOV, {Dst(SM4_OPERAND_X, 0xf, {3, 0}), Imm(0)})}), "ValidateIndex2D"},
      {"x relatively indexed element",
       prog({Inst(SM4_OPCODE_DCL_TEMPS, {{1}}), xdecl(2, 8, 4),
             Inst(SM4_OPCODE_MOV, {Cat({{Token(SM4_OPERAND_X, kComp4, kModeMask, 0xf, 2, 0, 3)}, {2, 1},
                                        RelTemp(0)}),
                                   Imm(0)})}),
       nullptr},
   };
   ExpectVerdicts(cases, SM4_STAGE_VS);
}

// Resources must be declared before they are used, once each and within their slots. Most cases
// pair an accepted use with the same use one step outside the declaration.
TEST_F(SM4Validate, Declarations)
{
   // Version 5.0 by default because of the UAV cases; the last case passes 4 and 1 to show that
   // the same declaration is refused there. r0 and r1 are declared for the instructions under
   // test.
   auto ps = [](std::initializer_list<Words> body, uint32 major = 5, uint32 minor = 0) {
      return Program(kPS, major, minor, body, 2);
   };
   // In the declaration the second index is the size of the buffer. Size 0 states no size: reads
   // are then accepted up to element 4095, the most that a buffer can have.
   const Words cb0 = Inst(SM4_OPCODE_DCL_CONSTANT_BUFFER, {Src(SM4_OPERAND_CB, {0, 0})});
   const Words cb1of4 = Inst(SM4_OPCODE_DCL_CONSTANT_BUFFER, {Src(SM4_OPERAND_CB, {1, 4})});
   const Words s0 = Inst(SM4_OPCODE_DCL_SAMPLER, {Src0(SM4_OPERAND_S, {0})});
   // The dimension starts at bit 11 of the token, where 3 means a 2D texture. The word after the
   // register packs the return types of the four components, four bits for each; 0x5554 in a case
   // below differs in one of them.
   const Words t0 = Inst(SM4_OPCODE_DCL_RESOURCE, {Src0(SM4_OPERAND_T, {0}), {0x5555}}, 3u << 11);
   const Words u2 = Inst(SM4_OPCODE_DCL_UAV_TYPED, {Src0(SM4_OPERAND_U, {2}), {0x5555}}, 3u << 11);
   // An immediate constant buffer. The second word is the length and counts both header words, so
   // 10 leaves eight data words, which make two vectors of four. Index 1 is thus the last one that
   // can be read.
   const Words icb = {SM4_OPCODE_CUSTOMDATA | (3u << 11), 10, 1, 2, 3, 4, 5, 6, 7, 8};
   auto movFrom = [](Words src) { return Inst(SM4_OPCODE_MOV, {kR0, src}); };
   // Both register numbers are parameters, so that a case can leave either the sampler or the
   // texture undeclared while the other is right.
   auto sample = [](uint32 t, uint32 s) {
      return Inst(SM4_OPCODE_SAMPLE, {kR0, Src(SM4_OPERAND_R, {1}), Src(SM4_OPERAND_T, {t}),
                                      Src0(SM4_OPERAND_S, {s})});
   };
   struct Case {
      const char *what;
      Words words;
      const char *routine; /* nullptr: accepted */
   };
   // With a relative index into a constant buffer the element is open, but the buffer number is
   // still known and must be declared. Slot 15 is refused both in a read and in a declaration. The
   // UAV slots end before 64, and u2 declared as typed may not be declared again as raw, since
   // both share the same registers.
   const Case cases[] = {
      {"cb of size 0 reads element 4095", ps({cb0, movFrom(Src(SM4_OPERAND_CB, {0, 4095}))}), nullptr},
      {"cb of size 0 does not read 4096", ps({cb0, movFrom(Src(SM4_OPERAND_CB, {0, 4096}))}),
       "ValidateIndex2D"},
      {"cb of 4 reads 3", ps({cb1of4, movFrom(Src(SM4_OPERAND_CB, {1, 3}))}), nullptr},
      {"cb of 4 does not read 4", ps({cb1of4, movFrom(Src(SM4_OPERAND_CB, {1, 4}))}), "ValidateIndex2D"},
      {"cb never declared", ps({movFrom(Src(SM4_OPERAND_CB, {2, 0}))}), "ValidateIndex2D"},
      {"cb15", ps({movFrom(Src(SM4_OPERAND_CB, {15, 0}))}), "ValidateIndex2D"},
      {"cb relatively indexed in a declared buffer",
       ps({cb1of4, movFrom(Cat({{Token(SM4_OPERAND_CB, kComp4, kModeSwizzle, kXYZW, 2, 0, 2), 1},
                                RelTemp(0)}))}),
       nullptr},
      {"cb relatively indexed in an undeclared buffer",
       ps({movFrom(Cat({{Token(SM4_OPERAND_CB, kComp4, kModeSwizzle, kXYZW, 2, 0, 2), 1}, RelTemp(0)}))}),
       "ValidateIndex2D"},
      {"dcl_constantBuffer cb15", ps({Inst(SM4_OPCODE_DCL_CONSTANT_BUFFER, {Src(SM4_OPERAND_CB, {15, 1})})}),
       "ValidateConstBufDecl"},
      {"dcl_constantBuffer of 4097", ps({Inst(SM4_OPCODE_DCL_CONSTANT_BUFFER, {Src(SM4_OPERAND_CB, {0, 4097})})}),
       "ValidateConstBufDecl"},
      {"dcl_constantBuffer twice", ps({cb1of4, cb1of4}), "ValidateConstBufDecl"},
      {"dcl_constantBuffer of a temp", ps({Inst(SM4_OPCODE_DCL_CONSTANT_BUFFER, {Src(SM4_OPERAND_R, {0})})}),
       "ParseSM4"},
      {"sample with declarations", ps({s0, t0, sample(0, 0)}), nullptr},
      {"sample of an undeclared sampler", ps({s0, t0, sample(0, 1)}), "ValidateImmediateIndex1D"},
      {"sample of an undeclared resource", ps({s0, t0, sample(1, 0)}), "ValidateImmediateIndex1D"},
      {"dcl_sampler twice", ps({s0, s0}), "ValidateSamplerDecl"},
      {"icb index in range", ps({icb, movFrom(Src(SM4_OPERAND_ICB, {1}))}), nullptr},
      {"icb index past it", ps({icb, movFrom(Src(SM4_OPERAND_ICB, {2}))}), "ValidateImmediateIndex1D"},
      {"icb without data", ps({movFrom(Src(SM4_OPERAND_ICB, {0}))}), "ValidateImmediateIndex1D"},
      {"store to a declared UAV",
       ps({u2, Inst(SM4_OPCODE_STORE_UAV_TYPED, {Dst(SM4_OPERAND_U, 0xf, {2}), Src(SM4_OPERAND_R, {0}),
                                                 Src(SM4_OPERAND_R, {1})})}),
       nullptr},
      {"store to an undeclared UAV",
       ps({u2, Inst(SM4_OPCODE_STORE_UAV_TYPED, {Dst(SM4_OPERAND_U, 0xf, {3}), Src(SM4_OPERAND_R, {0}),
                                                 Src(SM4_OPERAND_R, {1})})}),
       "ValidateImmediateIndex1D"},
      {"UAV u64", ps({Inst(SM4_OPCODE_DCL_UAV_RAW, {Src0(SM4_OPERAND_U, {64})})}), "ValidateImmediateIndex1D"},
      {"UAV declared twice", ps({u2, Inst(SM4_OPCODE_DCL_UAV_RAW, {Src0(SM4_OPERAND_U, {2})})}),
       "ValidateUavDecl"},
      {"typed UAV of a cube", ps({Inst(SM4_OPCODE_DCL_UAV_TYPED, {Src0(SM4_OPERAND_U, {0}), {0x5555}}, 6u << 11)}),
       "ValidateUavDecl"},
      {"typed UAV of mixed return types",
       ps({Inst(SM4_OPCODE_DCL_UAV_TYPED, {Src0(SM4_OPERAND_U, {0}), {0x5554}}, 3u << 11)}), "ParseSM4"},
      {"structured UAV of stride 0", ps({Inst(SM4_OPCODE_DCL_UAV_STRUCTURED, {Src0(SM4_OPERAND_U, {0}), {0}})}),
       "ParseSM4"},
      {"structured UAV", ps({Inst(SM4_OPCODE_DCL_UAV_STRUCTURED, {Src0(SM4_OPERAND_U, {0}), {16}}, 1u << 23)}),
       nullptr},
      {"UAVs in a 4.1 pixel program", ps({u2}, 4, 1), "ParseSM4"},
   };
   ExpectVerdicts(cases, SM4_STAGE_PS);
}

// Inputs and outputs are tracked by component, not just by register: a register may be declared in
// parts, and a use may touch just the parts declared so far. Relative indexing needs a declared
// index range, with an exception for 4.0 programs under the lenient flags.
TEST_F(SM4Validate, InputsAndOutputs)
{
   auto vs = [](std::initializer_list<Words> body, uint32 major = 4) {
      return Program(kVS, major, 0, body, 2);
   };
   auto in = [](uint32 reg, uint32 mask) { return Inst(SM4_OPCODE_DCL_INPUT, {Dst(SM4_OPERAND_V, mask, {reg})}); };
   auto out = [](uint32 reg, uint32 mask) {
      return Inst(SM4_OPCODE_DCL_OUTPUT, {Dst(SM4_OPERAND_O, mask, {reg})});
   };
   auto movFrom = [](Words src) { return Inst(SM4_OPCODE_MOV, {kR0, src}); };
   auto movTo = [](Words dst) { return Inst(SM4_OPCODE_MOV, {dst, Imm(0)}); };
   /* v[r0.x + base] */
   auto vRel = [](uint32 base) {
      // The index has two parts, an immediate base and a register added to it. The parse knows the
      // base alone, so the rules for relative inputs are applied to that register.
      return Cat({{Token(SM4_OPERAND_V, kComp4, kModeSwizzle, kXYZW, 1, 3), base}, RelTemp(0)});
   };
   // Covers count registers from reg on, and just the components in the mask of reg.
   auto range = [](Words reg, uint32 count) { return Inst(SM4_OPCODE_DCL_INDEX_RANGE, {reg, {count}}); };
   struct Case {
      const char *what;
      Words words;
      // Kept per case because the lenient treatment of relative inputs depends on the flags: the
      // same 4.0 program passes with kFlags and is refused with SM4_PARSE_ALLOW_SM5 alone.
      uint32 flags;
      const char *routine; /* nullptr: accepted */
   };
   // A swizzle holds two bits per component, so 0x00 reads x four times while 0x04 reads x, y, x,
   // x. A range of 0xffffffff registers from v1 would end at 0 in 32-bit arithmetic and look
   // harmless if the sum alone were compared. Output ranges may cover the same registers when
   // their masks are disjoint, as 0x3 and 0xc are; a range of mask 0x2 at o1 collides with the 0x3
   // range that starts at o0 and spans two registers. v31 is legal in a 4.1 vertex program, v16 is
   // not in 4.0.
   const Case cases[] = {
      {"x of v3 declared, x read", vs({in(3, 0x1), movFrom(Src(SM4_OPERAND_V, {3}, 0x00))}), kFlags, nullptr},
      {"x of v3 declared, x and y read", vs({in(3, 0x1), movFrom(Src(SM4_OPERAND_V, {3}, 0x04))}), kFlags,
       "ValidateImmediateIndex1D"},
      {"y selected of an x-only input", vs({in(3, 0x1), movFrom(Sel(SM4_OPERAND_V, {3}, 1))}), kFlags,
       "ValidateImmediateIndex1D"},
      {"v16 in 4.0", vs({in(16, 0xf)}), kFlags, "ValidateImmediateIndex1D"},
      {"v31 in 4.1", [&] { Shader s(kVS, 4, 1); return s.Raw(in(31, 0xf)).I(SM4_OPCODE_RET).Build(); }(),
       kFlags, nullptr},
      {"the same component declared twice", vs({in(0, 0x3), in(0, 0x2)}), kFlags, "ValidateInputDecl1D"},
      {"the other components declared later", vs({in(0, 0x3), in(0, 0xc)}), kFlags, nullptr},
      {"empty input mask", vs({in(0, 0)}), kFlags, "ParseSM4DstOperand"},
      {"v relative in 4.0, lenient, base declared", vs({in(2, 0xf), movFrom(vRel(2))}), kFlags, nullptr},
      {"v relative in 4.0, lenient, base undeclared", vs({in(3, 0xf), movFrom(vRel(2))}), kFlags,
       "ValidateRelativeIndex1D"},
      {"v relative in 4.0, not lenient", vs({in(2, 0xf), movFrom(vRel(2))}), SM4_PARSE_ALLOW_SM5,
       "ValidateRelativeIndex1D"},
      {"v relative in 5.0 without a range", vs({in(2, 0xf), movFrom(vRel(2))}, 5), kFlags,
       "ValidateRelativeIndex1D"},
      {"v relative in 5.0 inside a range",
       vs({in(2, 0xf), range(Dst(SM4_OPERAND_V, 0xf, {2}), 1), movFrom(vRel(2))}, 5), kFlags, nullptr},
      {"v relative in 4.0 with a range elsewhere",
       vs({in(2, 0xf), in(5, 0xf), range(Dst(SM4_OPERAND_V, 0xf, {5}), 1), movFrom(vRel(2))}), kFlags,
       "ValidateRelativeIndex1D"},
      {"input range over undeclared components",
       vs({in(2, 0xf), in(3, 0x7), range(Dst(SM4_OPERAND_V, 0xf, {2}), 2)}, 5), kFlags,
       "ValidateImmediateIndex1D"},
      {"overlapping input ranges",
       vs({in(2, 0xf), in(3, 0xf), range(Dst(SM4_OPERAND_V, 0xf, {2}), 2),
           range(Dst(SM4_OPERAND_V, 0xf, {3}), 1)}, 5),
       kFlags, "ParseSM4"},
      {"input range past the inputs", vs({range(Dst(SM4_OPERAND_V, 0xf, {15}), 2)}), kFlags, "ParseSM4"},
      {"range count wrapping 32 bits", vs({range(Dst(SM4_OPERAND_V, 0xf, {1}), 0xffffffff)}), kFlags,
       "ParseSM4"},
      {"output written after its declaration", vs({out(0, 0xf), movTo(Dst(SM4_OPERAND_O, 0x3, {0}))}), kFlags,
       nullptr},
      {"output component not declared", vs({out(0, 0x3), movTo(Dst(SM4_OPERAND_O, 0x4, {0}))}), kFlags,
       "ValidateImmediateIndex1D"},
      {"output declared twice", vs({out(1, 0x1), out(1, 0x1)}), kFlags, "ValidateOutputDecl"},
      {"o16 in 4.0", vs({out(16, 0xf)}), kFlags, "ValidateImmediateIndex1D"},
      {"output ranges per component",
       vs({out(0, 0xf), out(1, 0xf), range(Dst(SM4_OPERAND_O, 0x3, {0}), 2),
           range(Dst(SM4_OPERAND_O, 0xc, {0}), 2)}, 5),
       kFlags, nullptr},
      {"output ranges overlapping in a component",
       vs({out(0, 0xf), out(1, 0xf), range(Dst(SM4_OPERAND_O, 0x3, {0}), 2),
           range(Dst(SM4_OPERAND_O, 0x2, {1}), 1)}, 5),
       kFlags, "ParseSM4"},
      {"o relative inside an output range",
       vs({out(0, 0xf), out(1, 0xf), range(Dst(SM4_OPERAND_O, 0xf, {0}), 2),
           movTo(Cat({{Token(SM4_OPERAND_O, kComp4, kModeMask, 0x1, 1, 3), 0}, RelTemp(0)}))}, 5),
       kFlags, nullptr},
      {"o relative outside output ranges",
       vs({out(0, 0xf), out(1, 0xf), range(Dst(SM4_OPERAND_O, 0x1, {0}), 2),
           movTo(Cat({{Token(SM4_OPERAND_O, kComp4, kModeMask, 0x2, 1, 3), 0}, RelTemp(0)}))}, 5),
       kFlags, "ValidateRelativeIndex1D"},
      {"relative register in a declaration",
       vs({Inst(SM4_OPCODE_DCL_INPUT,
                {Cat({{Token(SM4_OPERAND_V, kComp4, kModeMask, 0xf, 1, 3), 0}, RelTemp(0)})})}),
       kFlags, "ParseSM4DstOperand"},
      {"dcl_input of an output register",
       vs({out(0, 0xf), Inst(SM4_OPCODE_DCL_INPUT, {Dst(SM4_OPERAND_O, 0xf, {0})})}), kFlags,
       "ValidateInputDecl1D"},
      {"dcl_output of an input register", vs({Inst(SM4_OPCODE_DCL_OUTPUT, {Dst(SM4_OPERAND_V, 0xf, {0})})}),
       kFlags, "ParseSM4DstOperand"},
      {"vertex id as a system value", vs({Inst(SM4_OPCODE_DCL_INPUT_SGV, {Dst(SM4_OPERAND_V, 0x1, {0}), {6}})}),
       kFlags, nullptr},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      // Calls the check for each case separately, because the flags vary from one to the next.
      ExpectVerdict(c.words, SM4_STAGE_VS, c.routine, c.flags);
   }
}

// Pixel programs have rules of their own: one interpolation mode per input register, one depth
// output of whichever kind, outputs below o8, and special registers that depend on the version.
TEST_F(SM4Validate, PixelInputsAndOutputs)
{
   // Declares no temps, so the cases that write r0 bring a dcl_temps after their input
   // declaration.
   auto ps = [](std::initializer_list<Words> body, uint32 major = 5, uint32 minor = 0) {
      return Program(kPS, major, minor, body);
   };
   // The interpolation mode goes into the opcode token from bit 11 on, which lets two declarations
   // differ in nothing but the mode.
   auto in = [](uint32 reg, uint32 mask, uint32 mode) {
      return Inst(SM4_OPCODE_DCL_INPUT_PS, {Dst(SM4_OPERAND_V, mask, {reg})}, mode << 11);
   };
   // These outputs are special registers without an index, hence the empty index list.
   const Words depth = Inst(SM4_OPCODE_DCL_OUTPUT, {DstN(SM4_OPERAND_ODEPTH, kComp1, {})});
   const Words depthGE = Inst(SM4_OPCODE_DCL_OUTPUT, {DstN(SM4_OPERAND_OUTPUT_DEPTH_GREATER_EQUAL, kComp1, {})});
   const Words mask = Inst(SM4_OPCODE_DCL_OUTPUT, {DstN(SM4_OPERAND_OMASK, kComp0, {})});
   struct Case {
      const char *what;
      Words words;
      const char *routine;
   };
   // Two halves of one register must agree in their mode, while two registers may differ. The
   // plain and the conservative depth count as the same output, so declaring both is refused as a
   // duplicate. Coverage output is accepted in 4.1 and refused in 4.0; conservative depth is
   // refused in 4.1 still. Reading the coverage mask takes a declaration like any other input.
   const Case cases[] = {
      {"same interpolation for the components of a register", ps({in(0, 0x3, 2), in(0, 0xc, 2)}), nullptr},
      {"different interpolation for one register", ps({in(0, 0x3, 2), in(0, 0xc, 1)}), "ParseSM4"},
      {"different interpolation for two registers", ps({in(0, 0x3, 2), in(1, 0xc, 1)}), nullptr},
      {"dcl_input of v in a pixel program", ps({Inst(SM4_OPCODE_DCL_INPUT, {Dst(SM4_OPERAND_V, 0xf, {0})})}),
       "ParseSM4DstOperand"},
      {"o8 in a pixel program", ps({Inst(SM4_OPCODE_DCL_OUTPUT, {Dst(SM4_OPERAND_O, 0xf, {8})})}),
       "ValidateImmediateIndex1D"},
      {"one depth output", ps({depth}), nullptr},
      {"two depth outputs", ps({depth, depthGE}), "ValidateOutputDecl"},
      {"conservative depth in 4.1", ps({depthGE}, 4, 1), "ParseSM4DstOperand"},
      {"coverage output in 4.1", ps({mask}, 4, 1), nullptr},
      {"coverage output in 4.0", ps({mask}, 4, 0), "ParseSM4DstOperand"},
      {"coverage output twice", ps({mask, mask}), "ValidateOutputDecl"},
      {"coverage output with dcl_output_siv",
       ps({Inst(SM4_OPCODE_DCL_OUTPUT_SIV, {DstN(SM4_OPERAND_OMASK, kComp0, {}), {1}})}), "ParseSM4"},
      {"depth written", ps({depth, Inst(SM4_OPCODE_MOV, {DstN(SM4_OPERAND_ODEPTH, kComp1, {}), Imm(0)})}),
       nullptr},
      {"coverage mask input", ps({Inst(SM4_OPCODE_DCL_INPUT, {DstN(SM4_OPERAND_VCOVERAGE_MASK, kComp1, {})}),
                                  Inst(SM4_OPCODE_DCL_TEMPS, {{1}}),
                                  Inst(SM4_OPCODE_MOV, {kR0, Src(SM4_OPERAND_VCOVERAGE_MASK, {})})}),
       nullptr},
      {"coverage mask read without its declaration",
       ps({Inst(SM4_OPCODE_DCL_TEMPS, {{1}}), Inst(SM4_OPCODE_MOV, {kR0, Src(SM4_OPERAND_VCOVERAGE_MASK, {})})}),
       "ValidateOperand0D"},
      {"coverage mask declared twice",
       ps({Inst(SM4_OPCODE_DCL_INPUT, {DstN(SM4_OPERAND_VCOVERAGE_MASK, kComp1, {})}),
           Inst(SM4_OPCODE_DCL_INPUT, {DstN(SM4_OPERAND_VCOVERAGE_MASK, kComp1, {})})}),
       "ValidateInputDecl0D"},
   };
   ExpectVerdicts(cases, SM4_STAGE_PS);
}

// Inputs of a geometry program have two indices, the vertex and the register. Outputs belong to
// the stream declared last before them, so a program that uses streams must open one before its
// first output or topology.
TEST_F(SM4Validate, GeometryInputsAndStreams)
{
   auto gs = [](std::initializer_list<Words> body, uint32 major = 5) {
      return Program(kGS, major, 0, body, 1);
   };
   // In a declaration the first index is the number of vertices, so v[3][0] declares register 0
   // for the vertices 0 to 2. In a read the same place holds the number of one vertex.
   auto in = [](uint32 count, uint32 reg, uint32 mask) {
      return Inst(SM4_OPCODE_DCL_INPUT, {Dst(SM4_OPERAND_V, mask, {count, reg})});
   };
   auto stream = [](uint32 n) { return Inst(SM4_OPCODE_DCL_STREAM, {Src0(SM4_OPERAND_STREAM, {n})}); };
   auto out = [](uint32 reg, uint32 mask) { return Inst(SM4_OPCODE_DCL_OUTPUT, {Dst(SM4_OPERAND_O, mask, {reg})}); };
   auto movFrom = [](Words src) { return Inst(SM4_OPCODE_MOV, {kR0, src}); };
   struct Case {
      const char *what;
      Words words;
      const char *routine;
   };
   // All inputs must agree on the vertex count. The pair 300 and 44 differs by 256, so a count cut
   // down to eight bits would take them for equal. The same output in two streams is legal, twice
   // in one stream is not. A stream must be declared before an emit names it, and stream 4 is past
   // the last one. Without any stream declaration the outputs are accepted as they are.
   const Case cases[] = {
      {"two inputs of three vertices", gs({in(3, 0, 0xf), in(3, 1, 0x3), movFrom(Src(SM4_OPERAND_V, {2, 1}))}),
       nullptr},
      {"vertex counts that differ", gs({in(3, 0, 0xf), in(2, 1, 0x3)}), "ValidateInputDecl2D"},
      {"vertex count 0", gs({in(0, 0, 0xf)}), "ValidateInputDecl2D"},
      {"vertex counts of 300 and 44", gs({in(300, 0, 0xf), in(44, 1, 0xf)}), "ValidateInputDecl2D"},
      {"vertex index past the count", gs({in(3, 0, 0xf), movFrom(Src(SM4_OPERAND_V, {3, 0}))}),
       "ValidateIndex2D"},
      {"undeclared input register", gs({in(3, 0, 0xf), movFrom(Src(SM4_OPERAND_V, {0, 5}))}), "ValidateIndex2D"},
      {"a one-dimensional v in a geometry program", gs({Inst(SM4_OPCODE_DCL_INPUT, {Dst(SM4_OPERAND_V, 0xf, {0})})}),
       "ParseSM4DstOperand"},
      {"primitive id", gs({Inst(SM4_OPCODE_DCL_INPUT, {DstN(SM4_OPERAND_VPRIM, kComp0, {})}),
                           Inst(SM4_OPCODE_MOV, {Dst(SM4_OPERAND_R, 0x1, {0}), Src0(SM4_OPERAND_VPRIM, {})})}),
       nullptr},
      {"streams with outputs of their own", gs({stream(0), out(0, 0x1), stream(1), out(0, 0x1)}), nullptr},
      {"an output twice in one stream", gs({stream(0), out(0, 0x1), out(0, 0x1)}), "ValidateOutputDecl"},
      {"an output before the first stream", gs({out(0, 0x1), stream(0)}), "ParseSM4"},
      {"a topology before the first stream",
       gs({Inst(SM4_OPCODE_DCL_OUTPUT_TOPOLOGY, {}, 5u << 11), stream(0)}), "ParseSM4"},
      {"a stream declared twice", gs({stream(1), stream(1)}), "ParseSM4"},
      {"stream 4", gs({stream(4)}), "ValidateImmediateIndex1D"},
      {"emit to a declared stream", gs({stream(2), Inst(SM4_OPCODE_EMIT_STREAM, {Src0(SM4_OPERAND_STREAM, {2})})}),
       nullptr},
      {"emit to an undeclared stream",
       gs({stream(2), Inst(SM4_OPCODE_EMIT_STREAM, {Src0(SM4_OPERAND_STREAM, {1})})}), "ValidateImmediateIndex1D"},
      {"outputs without streams in 4.0", gs({out(0, 0x1), out(1, 0xf)}, 4), nullptr},
      {"input primitive triangle", gs({Inst(SM4_OPCODE_DCL_INPUT_PRIMITIVE, {}, 3u << 11)}), nullptr},
      {"input primitive patch32 in 4.0", gs({Inst(SM4_OPCODE_DCL_INPUT_PRIMITIVE, {}, 39u << 11)}, 4), "ParseSM4"},
      {"input primitive 4", gs({Inst(SM4_OPCODE_DCL_INPUT_PRIMITIVE, {}, 4u << 11)}), "ParseSM4"},
      {"output topology linelist", gs({Inst(SM4_OPCODE_DCL_OUTPUT_TOPOLOGY, {}, 2u << 11)}), "ParseSM4"},
      {"33 instances", gs({Inst(SM4_OPCODE_DCL_GS_INSTANCE_COUNT, {{33}})}), "ParseSM4"},
      {"dcl_output_sgv in a vertex program",
       [] { Shader s(kVS, 4, 0);
            // The one vertex program in the table, built by hand because gs sets the program type
            // for all the others.
            return s.I(SM4_OPCODE_DCL_OUTPUT_SGV, {Dst(SM4_OPERAND_O, 0x1, {0}), {4}}).I(SM4_OPCODE_RET).Build(); }(),
       "ParseSM4"},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      Words words = c.words;
      // The upper half of the first word is the program type. The expected stage is taken from
      // there, since a wrong stage would be refused before the opcode under test is reached.
      uint32 stage = (words[0] >> 16) == kVS ? SM4_STAGE_VS : SM4_STAGE_GS;
      ExpectVerdict(words, stage, c.routine);
   }
}

/* Hull programs: the phase machine, per-phase state and the checks at the end. */
TEST_F(SM4Validate, HullPhases)
{
   // Adds neither temps nor a ret: the first instruction has to be hs_decls, temps belong to the
   // phases, and each phase ends with a ret of its own where the case wants one.
   auto hs = [](std::initializer_list<Words> body, const Words &signatures = {}) {
      Shader s(kHS, 5, 0);
      for (const Words &w : body) {
         s.Raw(w);
      }
      return s.Build(signatures);
   };
   const Words decls = Inst(SM4_OPCODE_HS_DECLS);
   const Words cp = Inst(SM4_OPCODE_HS_CONTROL_POINT_PHASE);
   const Words fork = Inst(SM4_OPCODE_HS_FORK_PHASE);
   const Words join = Inst(SM4_OPCODE_HS_JOIN_PHASE);
   const Words ret = Inst(SM4_OPCODE_RET);
   // Shared by the cases on temps. The declaration is legal inside a phase and refused among the
   // leading declarations.
   const Words temps = Inst(SM4_OPCODE_DCL_TEMPS, {{2}});
   // The count is part of the opcode token, from bit 11 on, and the instruction has no operands.
   auto cpIn = [](uint32 n) { return Inst(SM4_OPCODE_DCL_INPUT_CONTROL_POINT_COUNT, {}, n << 11); };
   auto cpOut = [](uint32 n) { return Inst(SM4_OPCODE_DCL_OUTPUT_CONTROL_POINT_COUNT, {}, n << 11); };
   auto out = [](uint32 reg, uint32 mask) { return Inst(SM4_OPCODE_DCL_OUTPUT, {Dst(SM4_OPERAND_O, mask, {reg})}); };
   // The three entries differ in one field each: the second field is the name, the third the
   // component mask. They serve to show which differences between input and output signatures
   // matter when no control-point phase is present.
   const SM4SignatureEntry pos = {0, 1, 0xf, 0, 0};
   const SM4SignatureEntry posNoName = {0, 0, 0xf, 0, 0};
   const SM4SignatureEntry posXYZ = {0, 1, 0x7, 0, 0};
   struct Case {
      const char *what;
      Words words;
      const char *routine;
   };
   // A nop before hs_decls counts as an instruction, a comment block does not. The control-point
   // phase comes before any fork or join and at most once, while forks and joins repeat. Temps and
   // outputs are recorded per phase, so two forks may declare the same ones. Without a
   // control-point phase the two point counts and the two signatures must agree, names aside,
   // unless there are no output points at all. With four output points, index 3 can be read and 4
   // cannot.
   const Case cases[] = {
      {"declarations, control points, fork, join", hs({decls, cp, ret, fork, ret, join, ret}), nullptr},
      {"first instruction not hs_decls", hs({cp, ret}), "ValidateHsOpcode"},
      {"a nop before hs_decls", hs({Inst(SM4_OPCODE_NOP), decls, cp, ret}), "ValidateHsOpcode"},
      {"a comment before hs_decls", hs({{SM4_OPCODE_CUSTOMDATA, 2}, decls, cp, ret}), nullptr},
      {"hs_decls twice", hs({decls, decls, cp, ret}), "ValidateHsOpcode"},
      {"ret in the declarations", hs({decls, ret}), "ValidateHsOpcode"},
      {"control points after a fork phase", hs({decls, fork, ret, cp, ret}), "ValidateHsOpcode"},
      {"two control-point phases", hs({decls, cp, ret, cp, ret}), "ValidateHsOpcode"},
      {"fork directly after a fork body", hs({decls, fork, Inst(SM4_OPCODE_NOP), fork, ret}), nullptr},
      {"fork after a join body's ret", hs({decls, join, ret, fork, ret}), nullptr},
      {"fork inside a join phase", hs({decls, join, fork, ret}), "ValidateHsOpcode"},
      {"join after a join", hs({decls, join, join, ret}), nullptr},
      {"a sampler declared in a phase", hs({decls, cp, Inst(SM4_OPCODE_DCL_SAMPLER, {Src0(SM4_OPERAND_S, {0})}), ret}),
       "ValidateHsOpcode"},
      {"temps in the declarations", hs({decls, temps, cp, ret}), "ValidateHsOpcode"},
      {"temps once in each fork phase", hs({decls, fork, temps, ret, fork, temps, ret}), nullptr},
      {"temps twice in one fork phase", hs({decls, fork, temps, temps, ret}), "ParseSM4"},
      {"fork instance count in a join phase",
       hs({decls, join, Inst(SM4_OPCODE_DCL_HS_JOIN_PHASE_INSTANCE_COUNT, {{2}}),
           Inst(SM4_OPCODE_DCL_HS_FORK_PHASE_INSTANCE_COUNT, {{2}}), ret}),
       "ValidateHsOpcode"},
      {"the same output in two fork phases", hs({decls, fork, out(0, 0x1), ret, fork, out(0, 0x1), ret}), nullptr},
      {"the same output twice in one phase", hs({decls, fork, out(0, 0x1), out(0, 0x1), ret}), "ValidateOutputDecl"},
      {"fork instance id", hs({decls, fork, Inst(SM4_OPCODE_DCL_INPUT, {DstN(SM4_OPERAND_VFORK_INSTANCE_ID, kComp0, {})}),
                               ret, fork, Inst(SM4_OPCODE_DCL_INPUT, {DstN(SM4_OPERAND_VFORK_INSTANCE_ID, kComp0, {})}),
                               ret}),
       nullptr},
      {"input control points in a fork phase",
       hs({decls, cpIn(3), fork, Inst(SM4_OPCODE_DCL_INPUT, {Dst(SM4_OPERAND_VICP, 0xf, {3, 0})}), ret}), nullptr},
      {"more input control points than declared",
       hs({decls, cpIn(3), fork, Inst(SM4_OPCODE_DCL_INPUT, {Dst(SM4_OPERAND_VICP, 0xf, {4, 0})}), ret}),
       "ValidateInputDecl2D"},
      {"input control points in the control-point phase",
       hs({decls, cpIn(3), cp, Inst(SM4_OPCODE_DCL_INPUT, {Dst(SM4_OPERAND_VICP, 0xf, {3, 0})}), ret}),
       "AreInputControlPointsAvail"},
      {"inputs in the control-point phase",
       hs({decls, cpIn(3), cp, Inst(SM4_OPCODE_DCL_INPUT, {Dst(SM4_OPERAND_V, 0xf, {3, 0})}), ret}), nullptr},
      {"inputs in a fork phase",
       hs({decls, cpIn(3), fork, Inst(SM4_OPCODE_DCL_INPUT, {Dst(SM4_OPERAND_V, 0xf, {3, 0})}), ret}),
       "AreInputsAvail"},
      {"patch constants in a fork phase",
       hs({decls, fork, Inst(SM4_OPCODE_DCL_INPUT, {Dst(SM4_OPERAND_VPC, 0xf, {0})}), ret}),
       "AreInputPatchConstantsAvail"},
      {"patch constants in a join phase",
       hs({decls, join, Inst(SM4_OPCODE_DCL_INPUT, {Dst(SM4_OPERAND_VPC, 0xf, {0})}), ret}), nullptr},
      {"output control points read in a join phase",
       hs({decls, cpIn(4), cpOut(4), join, Inst(SM4_OPCODE_DCL_INPUT, {Dst(SM4_OPERAND_VOCP, 0xf, {4, 1})}),
           Inst(SM4_OPCODE_DCL_TEMPS, {{1}}), Inst(SM4_OPCODE_MOV, {kR0, Src(SM4_OPERAND_VOCP, {3, 1})}), ret}),
       nullptr},
      {"output control point index past the count",
       hs({decls, cpIn(4), cpOut(4), join, Inst(SM4_OPCODE_DCL_INPUT, {Dst(SM4_OPERAND_VOCP, 0xf, {4, 1})}),
           Inst(SM4_OPCODE_DCL_TEMPS, {{1}}), Inst(SM4_OPCODE_MOV, {kR0, Src(SM4_OPERAND_VOCP, {4, 1})}), ret}),
       "ValidateIndex2D"},
      {"33 output control points", hs({decls, cpOut(33), cp, ret}), "ParseSM4"},
      {"no hs_decls at all", hs({}), "ValidateHsParams"},
      {"the declarations and no phase", hs({decls}), "ValidateHsParams"},
      {"counts that differ without a control-point phase", hs({decls, cpIn(3), cpOut(4), fork, ret}),
       "ValidateHsParams"},
      {"counts that differ with a control-point phase", hs({decls, cpIn(3), cpOut(4), cp, ret}), nullptr},
      {"no output control points", hs({decls, cpIn(3), cpOut(0), fork, ret}), nullptr},
      {"signatures that differ in names only", hs({decls, fork, ret}, SignatureBlock({pos}, {posNoName})), nullptr},
      {"signatures that differ in a mask", hs({decls, fork, ret}, SignatureBlock({pos}, {posXYZ})),
       "ValidateHsParams"},
      {"signatures of different lengths", hs({decls, fork, ret}, SignatureBlock({pos}, {})), "ValidateHsParams"},
   };
   ExpectVerdicts(cases, SM4_STAGE_HS);
}

/*
 * System values by stage and direction: what the stage reads or writes,
 * and the tessellation factors only between the patch-constant phases of
 * the hull stage and the domain stage.
 */
TEST_F(SM4Validate, SystemValuesByStageAndDirection)
{
   // Takes the type as a parameter, since the same helper serves five stages. The bodies hold
   // declarations and phase markers and use no temps, so none are declared.
   auto program = [](ProgramType type, std::initializer_list<Words> body) {
      Shader s(type, 5, 0);
      for (const Words &w : body) {
         s.Raw(w);
      }
      return s.I(SM4_OPCODE_RET).Build();
   };
   // The system value follows the register as a bare word. bits carries the interpolation mode
   // that the pixel declarations need.
   auto sv = [](uint32 opcode, Words reg, uint32 name, uint32 bits = 0) {
      return Inst(opcode, {reg, {name}}, bits);
   };
   const Words v0 = Dst(SM4_OPERAND_V, 0x1, {0});
   const Words v1 = Dst(SM4_OPERAND_V, 0x1, {1});
   // Shares the register of v0 but none of its components. Declaring both is therefore no
   // duplicate of a component, and the case tests the rule on system values by itself.
   const Words v0yz = Dst(SM4_OPERAND_V, 0x6, {0});
   const Words o0 = Dst(SM4_OPERAND_O, 0xf, {0});
   // Two indices, for three vertices and register 0, as a geometry input requires.
   const Words gsIn = Dst(SM4_OPERAND_V, 0xf, {3, 0});
   const Words vpc0 = Dst(SM4_OPERAND_VPC, 0x1, {0});
   const Words decls = Inst(SM4_OPCODE_HS_DECLS);
   const Words cp = Inst(SM4_OPCODE_HS_CONTROL_POINT_PHASE);
   const Words fork = Inst(SM4_OPCODE_HS_FORK_PHASE);
   const Words join = Inst(SM4_OPCODE_HS_JOIN_PHASE);
   const Words ret = Inst(SM4_OPCODE_RET);
   // Each pixel case uses a mode that suits its value: linear for position and clip distances,
   // constant for ids and front face. A refusal is then due to the system value and not to the
   // mode.
   const uint32 linear = 2u << 11, constant = 1u << 11;
   enum : uint32 { kPosition = 1, kClip = 2, kLayer = 4, kViewport = 5, kVertexId = 6, kPrimitiveId = 7,
                   kInstanceId = 8, kFrontFace = 9, kSampleIndex = 10, kQuadEdge0 = 11, kTriInside = 20 };
   const uint32 in = SM4_OPCODE_DCL_INPUT_SGV, siv = SM4_OPCODE_DCL_INPUT_SIV;
   const uint32 out = SM4_OPCODE_DCL_OUTPUT_SIV, psSgv = SM4_OPCODE_DCL_INPUT_PS_SGV,
                psSiv = SM4_OPCODE_DCL_INPUT_PS_SIV;
   struct Case {
      const char *what;
      ProgramType type;
      Words words;
      bool ok;
   };
   // Each value is tried where it is legal and where it is not. Position may not be spread over
   // two registers, but two declarations on one register are accepted, and clip distances may take
   // two registers. Tessellation factors are accepted as outputs of a fork phase and as patch
   // constants of a domain program, and refused for the control-point phase and for the vertex,
   // pixel and domain cases that use them elsewhere.
   const Case cases[] = {
      {"vertex input: vertex id", kVS, program(kVS, {sv(in, v0, kVertexId)}), true},
      {"vertex input: instance id", kVS, program(kVS, {sv(in, v0, kInstanceId)}), true},
      {"vertex input: clip distance", kVS, program(kVS, {sv(siv, v0, kClip)}), false},
      {"vertex input: render-target array index", kVS, program(kVS, {sv(siv, v0, kLayer)}), false},
      {"vertex input: front face", kVS, program(kVS, {sv(in, v0, kFrontFace)}), false},
      {"vertex input: sample index", kVS, program(kVS, {sv(in, v0, kSampleIndex)}), false},
      {"vertex output: position", kVS, program(kVS, {sv(out, o0, kPosition)}), true},
      {"vertex output: viewport index", kVS, program(kVS, {sv(out, o0, kViewport)}), true},
      {"vertex output: vertex id", kVS, program(kVS, {sv(out, o0, kVertexId)}), false},
      {"vertex output: instance id", kVS, program(kVS, {sv(out, o0, kInstanceId)}), false},
      {"vertex output: sample index", kVS, program(kVS, {sv(out, o0, kSampleIndex)}), false},
      {"vertex output: a tessellation factor", kVS, program(kVS, {sv(out, o0, kQuadEdge0)}), false},
      {"pixel input: position", kPS, program(kPS, {sv(psSiv, v0, kPosition, linear)}), true},
      {"pixel input: front face", kPS, program(kPS, {sv(psSgv, v0, kFrontFace, constant)}), true},
      {"pixel input: sample index", kPS, program(kPS, {sv(psSgv, v0, kSampleIndex, constant)}), true},
      {"pixel input: vertex id", kPS, program(kPS, {sv(psSgv, v0, kVertexId, constant)}), false},
      {"pixel input: instance id", kPS, program(kPS, {sv(psSgv, v0, kInstanceId, constant)}), false},
      {"pixel input: a tessellation factor", kPS, program(kPS, {sv(psSiv, v0, kTriInside, linear)}),
       false},
      {"pixel input: position in two registers", kPS,
       program(kPS, {sv(psSiv, v0, kPosition, linear), sv(psSiv, v1, kPosition, linear)}), false},
      {"pixel input: position in two declarations of one register", kPS,
       program(kPS, {sv(psSiv, v0, kPosition, linear), sv(psSiv, v0yz, kPosition, linear)}), true},
      {"pixel input: primitive id in two registers", kPS,
       program(kPS, {sv(psSgv, v0, kPrimitiveId, constant), sv(psSgv, v1, kPrimitiveId, constant)}),
       false},
      {"pixel input: clip distances in two registers", kPS,
       program(kPS, {sv(psSiv, v0, kClip, linear), sv(psSiv, v1, kClip, linear)}), true},
      {"geometry input: position", kGS, program(kGS, {sv(siv, gsIn, kPosition)}), true},
      {"geometry input: vertex id", kGS, program(kGS, {sv(siv, gsIn, kVertexId)}), false},
      {"geometry output: render-target array index", kGS, program(kGS, {sv(out, o0, kLayer)}), true},
      {"geometry output: instance id", kGS, program(kGS, {sv(out, o0, kInstanceId)}), false},
      {"hull fork output: a tessellation factor", kHS,
       program(kHS, {decls, fork, sv(out, Dst(SM4_OPERAND_O, 0x1, {0}), kQuadEdge0)}), true},
      {"hull fork output: position", kHS, program(kHS, {decls, fork, sv(out, o0, kPosition)}), false},
      {"hull join output: primitive id", kHS, program(kHS, {decls, join, sv(out, o0, kPrimitiveId)}),
       false},
      {"hull control-point output: position", kHS, program(kHS, {decls, cp, sv(out, o0, kPosition)}),
       true},
      {"hull control-point output: a tessellation factor", kHS,
       program(kHS, {decls, cp, sv(out, Dst(SM4_OPERAND_O, 0x1, {0}), kQuadEdge0)}), false},
      {"domain input: a tessellation factor", kDS, program(kDS, {sv(siv, vpc0, kTriInside)}), true},
      {"domain input: position as a patch constant", kDS, program(kDS, {sv(siv, vpc0, kPosition)}),
       false},
      {"domain output: position", kDS, program(kDS, {sv(out, o0, kPosition)}), true},
      {"domain output: a tessellation factor", kDS, program(kDS, {sv(out, o0, kQuadEdge0)}), false},
      {"domain output: primitive id", kDS, program(kDS, {sv(out, o0, kPrimitiveId)}), false},
   };
   // Indexed by the program type, so the order must follow the numbering of ProgramType, in which
   // the pixel type comes first. The two numberings are kept apart because the caller names a
   // stage by the SM4_STAGE constants.
   static const uint32 kStageOf[6] = {SM4_STAGE_PS, SM4_STAGE_VS, SM4_STAGE_GS,
                                      SM4_STAGE_HS, SM4_STAGE_DS, SM4_STAGE_CS};
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      if (c.ok) {
         ExpectAccepted(c.words, kStageOf[c.type]);
      } else {
         // Every refusal names the same routine, so a case fails if its declaration is turned down
         // for some other reason first.
         ExpectRefused(c.words, kStageOf[c.type], "ValidateSystemValue");
      }
   }
}

/*
 * The texture kinds of the accesses: no gathers or depth compares of 3D
 * textures, no programmable-offset gathers or texel loads of cubes.
 */
TEST_F(SM4Validate, TextureAccessesByResourceDimension)
{
   // The numbers are those that the declaration of a resource carries from bit 11 on; ps shifts
   // them into place.
   enum : uint32 { k2D = 3, k2DMS = 4, k3D = 5, kCube = 6, k2DArray = 8, kCubeArray = 10 };
   const Words r0 = Dst(SM4_OPERAND_R, 0xf, {0});
   const Words r1 = Src(SM4_OPERAND_R, {1});
   const Words r1x = Sel(SM4_OPERAND_R, {1}, 0);
   const Words t0 = Src(SM4_OPERAND_T, {0});
   const Words s0 = Src0(SM4_OPERAND_S, {0});
   // Each access is complete and correct in its operands, so the dimension given to t0 is what
   // decides the outcome. The programmable-offset gathers take r1 a second time, for the offset,
   // and the loads name no sampler.
   const Words sampleC = Inst(SM4_OPCODE_SAMPLE_C, {r0, r1, t0, s0, r1x});
   const Words sampleCLz = Inst(SM4_OPCODE_SAMPLE_C_LZ, {r0, r1, t0, s0, r1x});
   const Words sample = Inst(SM4_OPCODE_SAMPLE, {r0, r1, t0, s0});
   const Words gather = Inst(SM4_OPCODE_GATHER4, {r0, r1, t0, s0});
   const Words gatherC = Inst(SM4_OPCODE_GATHER4_C, {r0, r1, t0, s0, r1x});
   const Words gatherPo = Inst(SM4_OPCODE_GATHER4_PO, {r0, r1, r1, t0, s0});
   const Words gatherPoC = Inst(SM4_OPCODE_GATHER4_PO_C, {r0, r1, r1, t0, s0, r1x});
   const Words ld = Inst(SM4_OPCODE_LD, {r0, r1, t0});
   const Words ldMs = Inst(SM4_OPCODE_LD_MS, {r0, r1, t0, r1x});
   // Declares everything an access may need: two temps, the sampler s0 and the texture t0 with the
   // dimension under test. The sampler is declared for the loads as well, which do not use it.
   auto ps = [](uint32 dim, const Words &access) {
      Shader s(kPS, 5, 0);
      s.I(SM4_OPCODE_DCL_TEMPS, {{2}})
         .I(SM4_OPCODE_DCL_SAMPLER, {Src0(SM4_OPERAND_S, {0})})
         .I(SM4_OPCODE_DCL_RESOURCE, {Src0(SM4_OPERAND_T, {0}), {0x5555}}, dim << 11)
         .Raw(access);
      return s.I(SM4_OPCODE_RET).Build();
   };
   struct Case {
      const char *what;
      uint32 dim;
      // A reference to one of the instructions above. They are locals declared before the table
      // and so outlive it.
      const Words &access;
      bool ok;
   };
   // The same texture kind can suit one access and not another. A cube works with sample_c but not
   // with ld or gather4_po, a cube array works with gather4 but not with gather4_po_c, and a 3D
   // texture can be sampled and loaded but not gathered from or compared.
   const Case cases[] = {
      {"sample of a 3D texture", k3D, sample, true},
      {"sample_c of a 2D texture", k2D, sampleC, true},
      {"sample_c of a cube", kCube, sampleC, true},
      {"sample_c of a 3D texture", k3D, sampleC, false},
      {"sample_c_lz of a 3D texture", k3D, sampleCLz, false},
      {"gather4 of a cube array", kCubeArray, gather, true},
      {"gather4 of a 3D texture", k3D, gather, false},
      {"gather4_c of a 3D texture", k3D, gatherC, false},
      {"gather4_po of a 2D array", k2DArray, gatherPo, true},
      {"gather4_po of a cube", kCube, gatherPo, false},
      {"gather4_po_c of a cube array", kCubeArray, gatherPoC, false},
      {"gather4_po_c of a 3D texture", k3D, gatherPoC, false},
      {"ld of a 3D texture", k3D, ld, true},
      {"ld of a cube", kCube, ld, false},
      {"ld of a cube array", kCubeArray, ld, false},
      {"ld_ms of a multisampled 2D texture", k2DMS, ldMs, true},
      {"ld_ms of a cube", kCube, ldMs, false},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      if (c.ok) {
         ExpectAccepted(ps(c.dim, c.access), SM4_STAGE_PS);
      } else {
         ExpectRefused(ps(c.dim, c.access), SM4_STAGE_PS, "ValidateResourceAccess");
      }
   }
}

// What one stage demands and the others refuse: a compute program must declare its thread group,
// and a pixel program may not.
TEST_F(SM4Validate, EndOfProgram)
{
   // Nothing but a ret, which leaves the missing thread group as the reason for the refusal.
   Shader cs(kCS, 5, 0);
   cs.I(SM4_OPCODE_RET);
   ExpectRefused(cs.Build(), SM4_STAGE_CS, "ParseSM4");
   Shader ps(kPS, 5, 0);
   ps.I(SM4_OPCODE_DCL_THREAD_GROUP, {{1, 1, 1}}).I(SM4_OPCODE_RET);
   ExpectRefused(ps.Build(), SM4_STAGE_PS, "ParseSM4");

   /* Compute-only operands elsewhere. */
   Shader gsm(kPS, 5, 0);
   gsm.I(SM4_OPCODE_DCL_TGSM_RAW, {Src0(SM4_OPERAND_G, {0}), {16}}).I(SM4_OPCODE_RET);
   // Checks the verdict alone and leaves open which routine reports it.
   EXPECT_FALSE(Validate(gsm.Build(), SM4_STAGE_PS));
   // The accepted counterpart, with a thread group and two special inputs: the thread id with the
   // mask 0x7, and the flattened id, which has no components to mask. Just the first is read.
   Shader tid(kCS, 5, 0);
   tid.I(SM4_OPCODE_DCL_THREAD_GROUP, {{4, 4, 4}})
      .I(SM4_OPCODE_DCL_INPUT, {DstN(SM4_OPERAND_VTHREAD_ID, kComp4, {}, 0x7)})
      .I(SM4_OPCODE_DCL_INPUT, {DstN(SM4_OPERAND_VTHREAD_ID_IN_GROUP_FLATTENED, kComp0, {})})
      .I(SM4_OPCODE_DCL_TEMPS, {{1}})
      .I(SM4_OPCODE_MOV, {kR0, Src(SM4_OPERAND_VTHREAD_ID, {})})
      .I(SM4_OPCODE_RET);
   ExpectAccepted(tid.Build(), SM4_STAGE_CS);
}

// Interfaces are built up in layers: function bodies are declared first, tables list bodies, an
// interface lists tables, and a call names an interface by its slot. Each layer may refer to what
// was declared before it. The bodies are defined after the main ret, like subroutines.
TEST_F(SM4Validate, Interfaces)
{
   auto body = [](uint32 id) { return Inst(SM4_OPCODE_DCL_FUNCTION_BODY, {{id}}); };
   // The count of bodies comes before the list and is taken from its length. Cases that need the
   // two to disagree build the instruction by hand.
   auto table = [](uint32 id, Words bodies) {
      return Inst(SM4_OPCODE_DCL_FUNCTION_TABLE, {{id, uint32(bodies.size())}, bodies});
   };
   // The third word packs two numbers, the count of tables in the low half and the array length in
   // the high half. Two tables and an array length of 1 give 2 | (1 << 16), which is 0x10002.
   auto iface = [](uint32 first, uint32 tableLength, uint32 arrayLength, Words tables) {
      return Inst(SM4_OPCODE_DCL_INTERFACE,
                  {{first, tableLength, uint32(tables.size()) | (arrayLength << 16)}, tables});
   };
   // The instruction has one bare word before its operand, and the operand names the slot by its
   // first index.
   auto call = [](uint32 slot) {
      return Inst(SM4_OPCODE_INTERFACE_CALL, {{0}, Src0(SM4_OPERAND_FP, {slot, 0})});
   };
   auto labelBody = [](uint32 id) { return Inst(SM4_OPCODE_LABEL, {Src0(SM4_OPERAND_FUNCTION_BODY, {id})}); };
   const Words ret = Inst(SM4_OPCODE_RET);
   auto ps = [&](std::initializer_list<Words> parts) {
      Shader s(kPS, 5, 0);
      for (const Words &w : parts) {
         s.Raw(w);
      }
      return s.Build();
   };
   // Two bodies, one table for each, and one interface at slot 0 that can point to either table.
   // The order matters to the checks below, which pick out instructions by their index.
   const Words good = ps({body(0), body(1), table(0, {0}), table(1, {1}), iface(0, 1, 1, {0, 1}), call(0), ret,
                          labelBody(0), ret, labelBody(1), ret});

   /* Refused while the switch is off, whatever else is right. */
   ExpectRefused(good, SM4_STAGE_PS, "ParseSM4");

   // From here on the switch is on, so the cases below are refused for their own faults and not
   // for using interfaces at all.
   SetShaderInterfaces(true);
   ExpectAccepted(good, SM4_STAGE_PS);
   SM4Program program;
   Parse(good, &program);
   // Labels on function bodies count together with ordinary labels, and this program has one for
   // each body.
   EXPECT_EQ(program.numLabels, 2u);
   // The two body declarations come first, so index 2 is the first table, with id 0 and one body.
   const SM4Instruction &ft = program.instructions[2];
   EXPECT_EQ(ft.w0, 0u);
   EXPECT_EQ(ft.w1, 1u);
   // The list of bodies has no fixed length, so the instruction holds a pointer to it, fetched
   // from word 2 by the accessor.
   ASSERT_NE(SM4Instruction_GetPointer(&ft, 2), nullptr);
   // Index 4 is the interface: first slot 0, table length 1, and the packed word for two tables
   // with array length 1. The list of tables hangs from word 4.
   const SM4Instruction &fp = program.instructions[4];
   EXPECT_EQ(fp.w1, 0u);
   EXPECT_EQ(fp.w2, 1u);
   EXPECT_EQ(fp.w3, 2u | (1u << 16));
   const uint32 *tables = (const uint32 *)SM4Instruction_GetPointer(&fp, 4);
   ASSERT_NE(tables, nullptr);
   EXPECT_EQ(tables[1], 1u);
   // The lists belong to the program, so the pointer in tables must not be read after this.
   ShaderParse_FreeSM4(&program);

   struct Case {
      const char *what;
      Words words;
      const char *routine;
   };
   // An interface with first slot 0 and array length 2 takes the slots 0 and 1. One that starts at
   // 1 overlaps it and one that starts at 2 is adjacent. Four slots from 250 on end at 253 as the
   // last index, which is one more slot than the limit allows. A call on slot 1 of the two-slot
   // interface is refused, since no declaration starts there. A table of bodies that claims three
   // entries but carries one is caught before the list is read.
   const Case cases[] = {
      {"a body declared twice", ps({body(3), body(3), ret}), "ValidateFunctionBodyDecl"},
      {"body 256", ps({body(256), ret}), "ValidateFunctionBodyDecl"},
      {"a table of an undeclared body", ps({body(0), table(0, {0, 1}), ret}), "ValidateFunctionTableDecl"},
      {"a table of body 1000", ps({body(0), table(0, {1000}), ret}), "ValidateFunctionTableDecl"},
      {"a table declared twice", ps({body(0), table(0, {0}), table(0, {0}), ret}), "ValidateFunctionTableDecl"},
      {"a table without bodies", ps({Inst(SM4_OPCODE_DCL_FUNCTION_TABLE, {{0, 0}}), ret}), "ParseSM4"},
      {"a table list past the instruction", ps({body(0), Inst(SM4_OPCODE_DCL_FUNCTION_TABLE, {{0, 3, 0}}), ret}),
       "ParseSM4"},
      {"an interface of an undeclared table", ps({body(0), table(0, {0}), iface(0, 1, 1, {1}), ret}),
       "ValidateInterfaceDecl"},
      {"an interface with the wrong table length", ps({body(0), table(0, {0}), iface(0, 2, 1, {0}), ret}),
       "ValidateInterfaceDecl"},
      {"overlapping interfaces",
       ps({body(0), table(0, {0}), iface(0, 1, 2, {0}), iface(1, 1, 1, {0}), ret}), "ValidateInterfaceDecl"},
      {"adjacent interfaces", ps({body(0), table(0, {0}), iface(0, 1, 2, {0}), iface(2, 1, 1, {0}), ret}), nullptr},
      {"interface slots past 253", ps({body(0), table(0, {0}), iface(250, 1, 4, {0}), ret}), "ValidateInterfaceDecl"},
      {"interface of array length 0", ps({body(0), table(0, {0}), iface(0, 1, 0, {0}), ret}), "ValidateInterfaceDecl"},
      {"a call of an undeclared interface", ps({body(0), table(0, {0}), iface(0, 1, 2, {0}), call(1), ret}),
       "ValidateInterfaceCall"},
      {"a body label for an undeclared body", ps({ret, labelBody(4), ret}), "ValidateLabelDecl"},
      {"a body defined twice", ps({body(0), ret, labelBody(0), ret, labelBody(0), ret}), "ValidateLabelDecl"},
      {"an extended opcode token on a table",
       ps({body(0), [] { Words w = Inst(SM4_OPCODE_DCL_FUNCTION_TABLE, {{0, 1, 0}}); w[0] |= kExtendedBit;
                         // The bit is set in the finished token and no word is added, so the rest
                         // of the instruction is the same as in an accepted table.
                         return w; }(), ret}),
       "ParseSM4"},
   };
   ExpectVerdicts(cases, SM4_STAGE_PS);
}

// With the flag set, a program that brings no signature entries gets them from its declarations,
// one per declared register and in the order of the declarations.
TEST_F(SM4Validate, SignatureSynthesis)
{
   // Skips o1 on purpose: the second output entry must carry register 2 and not its position in
   // the list.
   Shader vs(kVS, 4, 0);
   vs.I(SM4_OPCODE_DCL_INPUT, {Dst(SM4_OPERAND_V, 0x3, {0})})
      .I(SM4_OPCODE_DCL_INPUT_SGV, {Dst(SM4_OPERAND_V, 0x1, {1}), {6}})
      .I(SM4_OPCODE_DCL_OUTPUT_SIV, {Dst(SM4_OPERAND_O, 0xf, {0}), {1}})
      .I(SM4_OPCODE_DCL_OUTPUT, {Dst(SM4_OPERAND_O, 0x7, {2})})
      .I(SM4_OPCODE_RET);
   const uint32 synth = kFlags | SM4_PARSE_SYNTHESIZE_SIGNATURES;

   SM4Program program;
   Parse(vs.Build(), &program, synth);
   // An ASSERT, because the memcmp below reads two entries.
   ASSERT_EQ(program.numInputSignatures, 2u);
   ASSERT_EQ(program.numOutputSignatures, 2u);
   // Each entry starts with the register, the name and the declared mask. The vertex id and the
   // position were declared as system values, yet their entries are expected with the name 0.
   const SM4SignatureEntry expectedIn[] = {{0, 0, 0x3, 3, 0}, {1, 0, 0x1, 3, 0}};
   const SM4SignatureEntry expectedOut[] = {{0, 0, 0xf, 3, 0}, {2, 0, 0x7, 3, 0}};
   EXPECT_EQ(memcmp(program.inputSignatures, expectedIn, sizeof expectedIn), 0);
   EXPECT_EQ(memcmp(program.outputSignatures, expectedOut, sizeof expectedOut), 0);
   ShaderParse_FreeSM4(&program);

   /* Not without the flag, and not over a signature block that has entries. */
   Parse(vs.Build(), &program);
   // The same bytes without the flag: declarations alone produce no entries.
   EXPECT_EQ(program.numInputSignatures, 0u);
   ShaderParse_FreeSM4(&program);
   const SM4SignatureEntry one = {0, 0, 0x3, 0, 0};
   // The block has an input entry and no outputs. One entry on either side is enough to switch the
   // synthesis off for both lists, so the outputs stay at zero although the program declares two.
   Parse(vs.Build(SignatureBlock({one}, {})), &program, synth);
   EXPECT_EQ(program.numInputSignatures, 1u);
   EXPECT_EQ(program.numOutputSignatures, 0u);
   ShaderParse_FreeSM4(&program);
   /* An empty block counts as none. */
   Parse(vs.Build(SignatureBlock({}, {})), &program, synth);
   EXPECT_EQ(program.numOutputSignatures, 2u);
   ShaderParse_FreeSM4(&program);

   /* Pixel outputs without registers, geometry inputs by their register index. */
   Shader ps(kPS, 5, 0);
   // Neither register has an index, so 0xffffffff stands in the entry in place of one. The two
   // entries also differ in their fourth field, 3 for depth and 1 for coverage.
   ps.I(SM4_OPCODE_DCL_OUTPUT, {DstN(SM4_OPERAND_ODEPTH, kComp1, {})})
      .I(SM4_OPCODE_DCL_OUTPUT, {DstN(SM4_OPERAND_OMASK, kComp0, {})})
      .I(SM4_OPCODE_RET);
   Parse(ps.Build(), &program, synth);
   const SM4SignatureEntry expectedPS[] = {{0xffffffff, 0, 1, 3, 0}, {0xffffffff, 0, 1, 1, 0}};
   ASSERT_EQ(program.numOutputSignatures, 2u);
   EXPECT_EQ(memcmp(program.outputSignatures, expectedPS, sizeof expectedPS), 0);
   ShaderParse_FreeSM4(&program);

   Shader gs(kGS, 4, 0);
   // Of the two indices in v[3][5] the first is the vertex count, so the entry must take 5. The
   // primitive id has no register and is told apart by its name, 7.
   gs.I(SM4_OPCODE_DCL_INPUT, {Dst(SM4_OPERAND_V, 0xf, {3, 5})})
      .I(SM4_OPCODE_DCL_INPUT, {DstN(SM4_OPERAND_VPRIM, kComp0, {})})
      .I(SM4_OPCODE_RET);
   Parse(gs.Build(), &program, synth);
   ASSERT_EQ(program.numInputSignatures, 2u);
   EXPECT_EQ(program.inputSignatures[0].registerIndex, 5u);
   EXPECT_EQ(program.inputSignatures[1].registerIndex, 0xffffffffu);
   EXPECT_EQ(program.inputSignatures[1].semanticName, 7u);
   ShaderParse_FreeSM4(&program);
}

/* Refusals after lists, tables and switch records were allocated free them all (see TearDown). */
TEST_F(SM4Validate, RefusalsFreeWhatWasBuilt)
{
   SetShaderInterfaces(true);
   Shader s(kPS, 5, 0);
   s.I(SM4_OPCODE_DCL_FUNCTION_BODY, {{0}})
      .I(SM4_OPCODE_DCL_FUNCTION_TABLE, {{0, 1, 0}})
      .I(SM4_OPCODE_DCL_INTERFACE, {{0, 1, 1 | (1u << 16), 0}})
      .Raw({SM4_OPCODE_CUSTOMDATA | (3u << 11), 6, 1, 2, 3, 4})
      .I(SM4_OPCODE_DCL_TEMPS, {{1}})
      .I(SM4_OPCODE_SWITCH, {kR0x})
      .I(SM4_OPCODE_LOOP)
      .I(SM4_OPCODE_CALL, {Label(9)});
   ExpectRefused(s.Build(), SM4_STAGE_PS, "ParseSM4"); /* blocks open at the end */
   const SM4SignatureEntry pos = {0, 1, 0xf, 0, 0};
   // The same program with a signature block in front, so that entries for both directions exist
   // as well when the refusal comes.
   ExpectRefused(s.Build(SignatureBlock({pos}, {pos})), SM4_STAGE_PS, "ParseSM4");
}

/*
 * A refusal reports once, after each note of the parse once: the clamp of
 * an instance count, then the failing phase and the program read so far.
 */
TEST_F(SM4Validate, RefusalReportsTheProgramReadSoFar)
{
   // An instance count of 5000 is lowered and noted rather than refused. The control-point phase
   // after the fork phase is what ends the parse, so the log holds a note from before the refusal.
   Shader s(kHS, 5, 0);
   s.I(SM4_OPCODE_HS_DECLS)
      .I(SM4_OPCODE_HS_FORK_PHASE)
      .I(SM4_OPCODE_DCL_HS_FORK_PHASE_INSTANCE_COUNT, {{5000}})
      .I(SM4_OPCODE_RET)
      .I(SM4_OPCODE_HS_CONTROL_POINT_PHASE)
      .I(SM4_OPCODE_RET);
   std::string log;
   EXPECT_FALSE(Validate(s.Build(), SM4_STAGE_HS, kFlags, &log));
   size_t note = log.find("NOT_TESTED ");
   ASSERT_NE(note, std::string::npos) << log;
   // Searches on from just behind the first match; a second note would mean that the program was
   // read, and reported on, twice.
   EXPECT_EQ(log.find("NOT_TESTED ", note + 1), std::string::npos) << log;
#ifdef QEL_DEBUG
   // The message and the dump are looked for in debug builds alone, while the note above is
   // expected in every build.
   size_t refusal = log.find("Shim3D: ValidateHsOpcode:");
   size_t dump = log.find("PROGRAM DUMP FOLLOWS ---\n");
   ASSERT_NE(refusal, std::string::npos) << log;
   ASSERT_NE(dump, std::string::npos) << log;
   EXPECT_LT(note, refusal);
   EXPECT_LT(refusal, dump);
   // No further message of this kind may follow the first, so the callers of the failing routine
   // must not report the same refusal again.
   EXPECT_EQ(log.find("Shim3D: ", refusal + 1), std::string::npos) << log;
#endif
}

// Validation answers bad bytes with false, but the parse entry point takes them to have been
// validated and stops the process with an assertion. A caller must therefore validate first.
TEST_F(SM4Validate, ParseOfRefusedBytesEnds)
{
   // An else without an if, which the flow-control test shows to be refused by the validation.
   Words bad = VS({Inst(SM4_OPCODE_ELSE)});
   // The statement runs in a child process, so the test program survives the assertion, and the
   // pattern is matched against what the child wrote to stderr.
   EXPECT_DEATH(
      {
         SM4Program program;
         ShaderParse_ParseSM4(bad.data(), uint32(bad.size() * 4), kFlags, &program);
      },
      "ASSERT .*shaderParseSM4");
}

} // namespace
