/*
 * Tests of the module builder's sections, instruction composition, blocks,
 * function-section pushes and structured control flow. Every complete
 * module is also checked by the external validator.
 */
#include "tests/spirv/spirvTestUtil.h"

#include "tests/support/logCapture.h"

#include <algorithm>

using namespace spirvtest;

namespace {

class SpirvEmitTest : public PoolCheckedTest {};

/* The instructions of the main body, after the function's first label. */
std::vector<Ins>
Body(const TestModule &t)
{
   return t.Section(SPIRV_SECTION_FUNCTION);
}

/* Index of the first instruction with the opcode (and first operand). */
size_t
Find(const std::vector<Ins> &list,
     uint32 op,
     size_t from = 0)
{
   // Only the opcode is compared. A miss returns list.size(), so a caller that goes on to index
   // has to rule that value out first.
   for (size_t i = from; i < list.size(); i++) {
      if (list[i].op == op) {
         return i;
      }
   }
   return list.size();
}

// A label id is defined once in a module, so the first hit is the start of the block and the next
// index is its first instruction. A miss returns list.size().
size_t
FindLabel(const std::vector<Ins> &list,
          uint32 label)
{
   for (size_t i = 0; i < list.size(); i++) {
      if (list[i].op == spv::OpLabel && list[i].ops[0] == label) {
         return i;
      }
   }
   return list.size();
}


TEST_F(SpirvEmitTest, TheValidatorHarnessRejectsABrokenModule)
{
   /* A body whose block is never terminated. */
   TestModule t;
   t.Begin();
   SpirvEmit_WriteInstruction(&t.m, SPIRV_SECTION_FUNCTION, spv::OpFunctionEnd, 0);
   SpirvEmit_DeclareBasicTypes(&t.m, FALSE);
   SpirvEmit_EntryPoint(&t.m, spv::ExecutionModelGLCompute, 0, NULL);
   Words w = t.Finish();
   // The other tests lean on the validator's verdict, which means something only if it can also be
   // negative. This module has to fail, and with a message.
   auto result = RunSpirvVal(w->words, w->wordCount);
   EXPECT_FALSE(result.first);
   EXPECT_NE(result.second, "");
}


TEST_F(SpirvEmitTest, InitGivesTheEntryFunctionTheFirstIdAndReservesSections)
{
   TestModule t;
   // The entry function takes id 1 when the module is set up, so the first id handed out
   // afterwards is 2.
   EXPECT_EQ(t.ctx->entryFunctionId, 1u);
   EXPECT_EQ(SpirvShaderContext_NewId(t.ctx), 2u);
   EXPECT_EQ(t.m.currentFunctionSection, (uint32)SPIRV_SECTION_FUNCTION);
   // With no instruction being composed, the cursor stands at the start of the scratch words.
   EXPECT_EQ(t.m.cursor, t.m.scratch);
   for (uint32 s = 0; s < SPIRV_NUM_SECTIONS; s++) {
      // The type and function sections are expected to start with 8192 bytes and the others with
      // 1024. Changing the initial reservation means changing these numbers too.
      size_t expected = (s == SPIRV_SECTION_TYPE || s == SPIRV_SECTION_FUNCTION) ? 8192 : 1024;
      EXPECT_EQ(t.m.sections[s].allocated, expected) << "section " << s;
      EXPECT_EQ(t.m.sections[s].size, 0u);
   }
   EXPECT_GE(t.m.controlFrames.allocated, 256u);
}


TEST_F(SpirvEmitTest, FinishLeavesOutExactlyThePrivateImportsAndStoresTheBound)
{
   TestModule t;
   t.Begin();
   SpirvEmit_ExtInstImport(&t.m, "GLSL.std.450", FALSE);
   // The last argument marks the import as private, which puts it in a section that Finish can
   // leave out.
   uint32 privateImport = SpirvEmit_ExtInstImport(&t.m, "ZNT.001", TRUE);
   t.End();

   // Both results come from the same module, so Finish must leave the sections as they were. TRUE
   // drops the private imports.
   Words all = t.Finish(FALSE);
   Words lean = t.Finish(TRUE);
   const SpirvDynBuf &priv = t.m.sections[SPIRV_SECTION_PRIVATE_IMPORT];
   ASSERT_GT(priv.size, 0u);
   // Word counts are multiplied by 4 because section sizes are in bytes.
   ASSERT_EQ(all->wordCount * 4, lean->wordCount * 4 + priv.size);

   EXPECT_EQ(all[0], SPIRV_MAGIC);
   EXPECT_EQ(all[1], SPIRV_VERSION_1_3);
   EXPECT_EQ(all[2], SPIRV_GENERATOR);
   // Word 3 of a SPIR-V header is the bound, which must be greater than every id in use. It is the
   // same in both results, since leaving out an import does not renumber the ids.
   EXPECT_EQ(all[3], t.ctx->bound);
   EXPECT_EQ(lean[3], t.ctx->bound);
   EXPECT_EQ(all[4], 0u);

   /* The lean words are the full words with the section-10 bytes cut out. */
   size_t before = 0;
   // The sum is used as an offset from the very first word of the module, so the header has to be
   // counted in the section sizes as well.
   for (uint32 s = 0; s < SPIRV_SECTION_PRIVATE_IMPORT; s++) {
      before += t.m.sections[s].size;
   }
   std::vector<uint32> expected(all.w.words, all.w.words + all->wordCount);
   expected.erase(expected.begin() + before / 4, expected.begin() + (before + priv.size) / 4);
   EXPECT_EQ(std::vector<uint32>(lean.w.words, lean.w.words + lean->wordCount), expected);

   auto imports = Filter(DecodeModule(all), spv::OpExtInstImport);
   ASSERT_EQ(imports.size(), 2u);
   // The public import is decoded first, so index 1 is the private one, and it is the one missing
   // from the lean module.
   EXPECT_EQ(imports[1].ops[0], privateImport);
   EXPECT_EQ(CountOp(DecodeModule(lean), spv::OpExtInstImport), 1u);
   EXPECT_SPIRV_VALID(lean);

   /* Finish again, after more ids: the sections are intact, the bound follows. */
   SpirvShaderContext_NewId(t.ctx);
   // Taking an id writes no instruction, so the word count stays the same and only the bound
   // grows, by one.
   Words again = t.Finish(TRUE);
   EXPECT_EQ(again->wordCount, lean->wordCount);
   EXPECT_EQ(again[3], lean[3] + 1);
}


TEST_F(SpirvEmitTest, ScratchInstructionsCarryCountAndStrings)
{
   TestModule t;
   /* Strings of every length modulo 4 are terminated and zero-padded. */
   struct Row {
      const char *text;
      // A string takes strlen / 4 + 1 words, as the terminating zero needs room too: "abc" fits in
      // one word, while "abcd" needs a second one for the zero.
      uint32 words;
   } rows[] = {{"", 1}, {"a", 1}, {"abc", 1}, {"abcd", 2}, {"abcdefg", 2}, {"abcdefgh", 3}};
   for (const Row &r : rows) {
      SpirvEmit_BeginInstruction(&t.m, spv::OpSourceExtension);
      /* Fill the words with garbage first: padding must still come out zero. */
      std::fill(t.m.cursor, t.m.cursor + 4, 0xFFFFFFFFu);
      // Four words were filled with ones and the longest string takes three, so any padding byte
      // the function left unwritten would show up as 0xFF.
      SpirvEmit_AppendCString(&t.m, r.text);
      SpirvEmit_EndInstruction(&t.m, SPIRV_SECTION_STRING);
   }
   auto list = t.Section(SPIRV_SECTION_STRING);
   ASSERT_EQ(list.size(), ARRAYSIZE(rows));
   for (size_t i = 0; i < list.size(); i++) {
      const Row &r = rows[i];
      ASSERT_EQ(list[i].ops.size(), r.words) << r.text;
      // The length is given explicitly so that the zero bytes become part of the string and are
      // compared as well.
      std::string bytes((const char *)list[i].ops.data(), r.words * 4);
      EXPECT_EQ(bytes, std::string(r.text) + std::string(r.words * 4 - strlen(r.text), '\0'));
   }

   uint32 id = SpirvEmit_String(&t.m, "shader.hlsl", 11);
   // The section already holds the six OpSourceExtension instructions from above, so the OpString
   // has to be filtered out. Its first operand is the result id and the text starts at the second.
   auto strings = Filter(t.Section(SPIRV_SECTION_STRING), spv::OpString);
   ASSERT_EQ(strings.size(), 1u);
   EXPECT_EQ(strings[0].ops[0], id);
   EXPECT_STREQ((const char *)&strings[0].ops[1], "shader.hlsl");
}


TEST_F(SpirvEmitTest, The513thWordIsDroppedWithOneWarning)
{
   TestModule t;
   LogCapture log;
   // The second round shows that the warning is not repeated and that an instruction after a
   // truncated one starts clean.
   for (int round = 0; round < 2; round++) {
      SpirvEmit_BeginInstruction(&t.m, spv::OpEntryPoint);
      for (uint32 i = 0; i < 600; i++) {
         // The values count from 1, so the last operand that survives tells how many were kept.
         SpirvEmit_AppendWord(&t.m, i + 1);
      }
      SpirvEmit_EndInstruction(&t.m, SPIRV_SECTION_ENTRY_POINT);
   }
   auto list = t.Section(SPIRV_SECTION_ENTRY_POINT);
   ASSERT_EQ(list.size(), 2u);
   for (const Ins &ins : list) {
      // The limit of 512 words includes the header word, which leaves 511 operands. Of the 600
      // appended, the values 512 to 600 are dropped.
      EXPECT_EQ(ins.ops.size(), 511u);
      EXPECT_EQ(ins.ops.back(), 511u);
   }
   // The two truncated instructions take 2 * 512 words, which is 4096 bytes.
   EXPECT_EQ(t.m.sections[SPIRV_SECTION_ENTRY_POINT].size, 2u * 512 * 4);
   std::string text = log.Text();
   const std::string warning = "SPIR-V instruction is too long.  Truncating it.\n";
   size_t at = text.find(warning);
   ASSERT_NE(at, std::string::npos);
   EXPECT_EQ(text.find(warning, at + 1), std::string::npos) << "warned twice";
}


TEST_F(SpirvEmitTest, DirectWritesPlaceHeaderAndOperands)
{
   TestModule t;
   SpirvEmit_Instruction2(&t.m, SPIRV_SECTION_DECORATION, spv::OpDecorate, 9, spv::DecorationBlock);
   SpirvEmit_Instruction3(&t.m, SPIRV_SECTION_DECORATION, spv::OpDecorate, 9,
                          spv::DecorationLocation, 3);
   SpirvEmit_Instruction4(&t.m, SPIRV_SECTION_DECORATION, spv::OpMemberDecorate, 9, 0,
                          spv::DecorationOffset, 16);
   uint32 *ops = SpirvEmit_WriteInstruction(&t.m, SPIRV_SECTION_DECORATION, spv::OpNoLine, 0);
   // With no operands, the returned pointer is the place right after the header word, which is
   // also the new end of the section.
   EXPECT_EQ(ops, (uint32 *)(t.m.sections[SPIRV_SECTION_DECORATION].data +
                             t.m.sections[SPIRV_SECTION_DECORATION].size));
   const uint32 *w = (const uint32 *)t.m.sections[SPIRV_SECTION_DECORATION].data;
   // A header word has the word count in its high half and the opcode in its low half. The count
   // includes the header, so two operands give 3 and none gives 1.
   const uint32 expected[] = {
      3u << 16 | spv::OpDecorate, 9, spv::DecorationBlock,
      4u << 16 | spv::OpDecorate, 9, spv::DecorationLocation, 3,
      5u << 16 | spv::OpMemberDecorate, 9, 0, spv::DecorationOffset, 16,
      1u << 16 | spv::OpNoLine,
   };
   ASSERT_EQ(t.m.sections[SPIRV_SECTION_DECORATION].size, sizeof expected);
   EXPECT_EQ(memcmp(w, expected, sizeof expected), 0);
}


TEST_F(SpirvEmitTest, IfWithoutElseBranchesFalseToMerge)
{
   TestModule t;
   t.Begin();
   uint32 cond = t.Condition();
   // FALSE announces that no else will follow, which settles the false target when the branch is
   // written.
   SpirvEmit_If(&t.m, cond, FALSE);
   SpirvEmit_EndIf(&t.m);
   t.End();
   Words w = t.Finish();

   auto body = Body(t);
   size_t merge = Find(body, spv::OpSelectionMerge);
   // If no merge was found, merge is body.size() and this stops the test before the indexing
   // below.
   ASSERT_LT(merge + 1, body.size());
   const Ins &branch = body[merge + 1];
   ASSERT_EQ(branch.op, (uint32)spv::OpBranchConditional);
   EXPECT_EQ(branch.ops[0], cond);
   // OpBranchConditional lists the condition, the true label and the false label, so operand 2 is
   // the false target. The first operand of OpSelectionMerge is the merge label.
   EXPECT_EQ(branch.ops[2], body[merge].ops[0]) << "false target is the merge block";
   EXPECT_EQ(body[merge].ops[1], (uint32)spv::SelectionControlMaskNone);
   EXPECT_SPIRV_VALID(w);
}


TEST_F(SpirvEmitTest, IfOpenedWithAnElseThatIsNeverWrittenGetsAnEmptyElse)
{
   TestModule t;
   t.Begin();
   SpirvEmit_If(&t.m, t.Condition(), TRUE);
   // The conditional branch already names an else label, so EndIf has to write that block itself;
   // otherwise the label would be used but never defined.
   SpirvEmit_EndIf(&t.m);
   t.End();
   Words w = t.Finish();

   auto body = Body(t);
   size_t merge = Find(body, spv::OpSelectionMerge);
   uint32 mergeLabel = body[merge].ops[0];
   uint32 elseLabel = body[merge + 1].ops[2];
   // An else was announced, so the false target must be a label of its own and not the merge
   // block.
   ASSERT_NE(elseLabel, mergeLabel);
   size_t elseAt = FindLabel(body, elseLabel);
   ASSERT_LT(elseAt + 1, body.size());
   EXPECT_EQ(body[elseAt + 1].op, (uint32)spv::OpBranch);
   EXPECT_EQ(body[elseAt + 1].ops[0], mergeLabel) << "the else block is empty";
   EXPECT_SPIRV_VALID(w);
}


TEST_F(SpirvEmitTest, IfElseWithReturnsInBothArms)
{
   TestModule t;
   t.Begin();
   SpirvEmit_If(&t.m, t.Condition(), TRUE);
   SpirvEmit_Terminator(&t.m, spv::OpReturn);
   SpirvEmit_Else(&t.m);
   SpirvEmit_Terminator(&t.m, spv::OpReturn);
   // The else arm has already ended in a return, so no branch to the merge block may be added
   // after it: a block has exactly one terminator.
   SpirvEmit_EndIf(&t.m);
   /* The merge block is unreachable; it still ends in a return. */
   t.End();
   Words w = t.Finish();
   auto body = Body(t);
   // One return for each arm and one in the merge block.
   EXPECT_EQ(CountOp(body, spv::OpReturn), 3u);
   EXPECT_SPIRV_VALID(w);
}


/* The branch that ends the loop body, right before the continue block. */
uint32
LoopEndTarget(const std::vector<Ins> &body)
{
   // OpLoopMerge names the merge block first and the continue block second. The body is laid out
   // right before the continue block, so the instruction ahead of that label is the body's last
   // branch.
   size_t loopMerge = Find(body, spv::OpLoopMerge);
   uint32 cont = body[loopMerge].ops[1];
   size_t contAt = FindLabel(body, cont);
   EXPECT_GT(contAt, 0u);
   EXPECT_EQ(body[contAt - 1].op, (uint32)spv::OpBranch);
   return body[contAt - 1].ops[0];
}


TEST_F(SpirvEmitTest, ABreakInTheLoopBodyMakesTheEndBranchToMerge)
{
   // Only a break written directly in the body changes how the body ends. One inside an if ends
   // just that arm; the code after the if can still run and must reach the continue block.
   struct Case {
      const char *name;
      bool breakInIf;     /* break inside an if inside the loop */
      bool directBreak;   /* break directly in the body */
      bool continueInIf;
      bool expectMerge;
   } cases[] = {
      {"plain loop", false, false, false, false},
      {"direct break", false, true, false, true},
      {"break inside if", true, false, false, false},
      {"continue inside if", false, false, true, false},
      {"break inside if then direct break", true, true, false, true},
   };
   for (const Case &c : cases) {
      TestModule t;
      t.Begin();
      SpirvEmit_Loop(&t.m);
      if (c.breakInIf) {
         SpirvEmit_If(&t.m, t.Condition(), FALSE);
         SpirvEmit_Break(&t.m);
         SpirvEmit_EndIf(&t.m);
      }
      if (c.continueInIf) {
         SpirvEmit_If(&t.m, t.Condition(), FALSE);
         SpirvEmit_Continue(&t.m);
         SpirvEmit_EndIf(&t.m);
      }
      if (c.directBreak) {
         SpirvEmit_Break(&t.m);
      }
      // After a direct break this must not add a branch to the continue block, since the body
      // already ends in the branch to merge.
      SpirvEmit_EndLoop(&t.m);
      t.End();
      Words w = t.Finish();

      auto body = Body(t);
      size_t loopMerge = Find(body, spv::OpLoopMerge);
      ASSERT_LT(loopMerge, body.size()) << c.name;
      uint32 merge = body[loopMerge].ops[0];
      uint32 cont = body[loopMerge].ops[1];
      // For "break inside if then direct break" this is the merge label, while for "break inside
      // if" alone it stays the continue label.
      EXPECT_EQ(LoopEndTarget(body), c.expectMerge ? merge : cont) << c.name;
      /* Continue block: back-edge to the header, which holds the merge. */
      size_t contAt = FindLabel(body, cont);
      EXPECT_EQ(body[contAt + 1].op, (uint32)spv::OpBranch) << c.name;
      // The back-edge must lead to the block whose first instruction is OpLoopMerge, so the label
      // found has to sit one index before it.
      EXPECT_EQ(FindLabel(body, body[contAt + 1].ops[0]) + 1, loopMerge) << c.name;
      // The continue block holds nothing but its branch, and the merge block follows at once.
      EXPECT_EQ(body[contAt + 2].op, (uint32)spv::OpLabel) << c.name;
      EXPECT_EQ(body[contAt + 2].ops[0], merge) << c.name;
      EXPECT_SPIRV_VALID(w);
   }
}


TEST_F(SpirvEmitTest, SwitchInsertsOneOpSwitchWithCasesInOpeningOrder)
{
   TestModule t;
   t.Begin();
   uint32 selector = SpirvEmit_ConstantInt32(&t.m, 2);
   SpirvEmit_Switch(&t.m, selector);
   // The literals are not in numeric order, so a sorted case list would fail the test.
   const uint32 literals[] = {5, 2, 7};
   for (uint32 lit : literals) {
      SpirvEmit_Case(&t.m, lit);
      SpirvEmit_Break(&t.m);
   }
   // The operands of OpSwitch are complete only when the last case has been opened, yet the
   // instruction belongs ahead of all the case blocks. It is therefore checked after this call, by
   // its place in the body.
   SpirvEmit_EndSwitch(&t.m);
   t.End();
   Words w = t.Finish();

   auto body = Body(t);
   ASSERT_EQ(CountOp(body, spv::OpSwitch), 1u);
   size_t merge = Find(body, spv::OpSelectionMerge);
   ASSERT_LT(merge + 1, body.size());
   const Ins &sw = body[merge + 1];
   ASSERT_EQ(sw.op, (uint32)spv::OpSwitch) << "inserted right after its merge";
   // The selector and the default label come first, then a literal and a label for each case: 2 +
   // 2 * 3 = 8 operands.
   ASSERT_EQ(sw.ops.size(), 2u + 2 * 3);
   EXPECT_EQ(sw.ops[0], selector);
   EXPECT_EQ(sw.ops[1], body[merge].ops[0]) << "without a default, the merge label";
   for (size_t i = 0; i < 3; i++) {
      // Case i has its literal at 2 + 2 * i and its label one further on, so the literal 7 is
      // operand 6 and its block operand 7. A 32-bit selector makes each literal one word.
      EXPECT_EQ(sw.ops[2 + 2 * i], literals[i]);
      size_t at = FindLabel(body, sw.ops[3 + 2 * i]);
      EXPECT_LT(at, body.size()) << "case " << literals[i] << " has its block";
   }
   EXPECT_SPIRV_VALID(w);
}


TEST_F(SpirvEmitTest, SwitchShapes)
{
   struct Case {
      const char *name;
      std::vector<int> items;   /* case literal, or -1 for the default */
      bool breakEach;           /* else each case falls through */
   } cases[] = {
      {"empty", {}, true},
      {"default only", {-1}, true},
      {"fall-through into default", {1, 3, -1}, false},
      {"default in the middle", {4, -1, 9}, true},
   };
   for (const Case &c : cases) {
      TestModule t;
      t.Begin();
      /* Code before the switch must stay ahead of the OpSelectionMerge. */
      uint32 before = t.Condition();
      SpirvEmit_Switch(&t.m, SpirvEmit_ConstantInt32(&t.m, 1));
      for (int item : c.items) {
         if (item < 0) {
            SpirvEmit_Default(&t.m);
         } else {
            SpirvEmit_Case(&t.m, (uint32)item);
         }
         // Gives each case some code of its own, so that no case block consists of a branch alone.
         t.Condition(item, 3);
         // Without the break the block is still open when the next case begins. The builder has to
         // end it with a branch into that case, or the validator would refuse the module.
         if (c.breakEach) {
            SpirvEmit_Break(&t.m);
         }
      }
      SpirvEmit_EndSwitch(&t.m);
      t.End();
      Words w = t.Finish();

      auto body = Body(t);
      size_t merge = Find(body, spv::OpSelectionMerge);
      ASSERT_LT(merge + 1, body.size()) << c.name;
      // Operand 1 of the preceding instruction is its result id. It must be the condition made
      // before the switch, which shows that the late insertion did not land in front of earlier
      // code.
      EXPECT_EQ(body[merge - 1].ops[1], before) << c.name;
      const Ins &sw = body[merge + 1];
      ASSERT_EQ(sw.op, (uint32)spv::OpSwitch) << c.name;
      size_t caseCount = std::count_if(c.items.begin(), c.items.end(), [](int i) { return i >= 0; });
      // The default is not counted as a case, so {1, 3, -1} gives 2 + 2 * 2 = 6 operands and the
      // empty switch gives 2.
      EXPECT_EQ(sw.ops.size(), 2 + 2 * caseCount) << c.name;
      bool hasDefault = std::find(c.items.begin(), c.items.end(), -1) != c.items.end();
      // Both sides are truth values: the default operand equals the merge label exactly when the
      // switch has no default.
      EXPECT_EQ(sw.ops[1] == body[merge].ops[0], !hasDefault) << c.name;
      EXPECT_SPIRV_VALID(w);
   }
}


TEST_F(SpirvEmitTest, CodeAfterASwitchBreakLandsInABlock)
{
   /* A translator writes whatever follows a break in a case (dead code,
    * the next case, the end of the switch): it needs a block. */
   enum Step { CASE1, CASE2, DEFAULT, BREAK, CODE, IF, ENDIF };
   struct Case {
      const char *name;
      std::vector<Step> steps;
   } cases[] = {
      {"code after a break", {CASE1, BREAK, CODE, CASE2, BREAK}},
      {"code after the last break", {CASE1, BREAK, CODE}},
      {"code after a break before the default", {CASE1, BREAK, CODE, DEFAULT, CODE}},
      {"break inside an if, code after it", {CASE1, IF, BREAK, CODE, ENDIF, CODE, BREAK}},
      {"two breaks in a row", {DEFAULT, BREAK, BREAK, CODE}},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      TestModule t;
      t.Begin();
      SpirvEmit_Switch(&t.m, SpirvEmit_ConstantInt32(&t.m, 1));
      for (Step step : c.steps) {
         switch (step) {
         case CASE1: SpirvEmit_Case(&t.m, 1); break;
         case CASE2: SpirvEmit_Case(&t.m, 2); break;
         case DEFAULT: SpirvEmit_Default(&t.m); break;
         case BREAK: SpirvEmit_Break(&t.m); break;
         case CODE:
            // A break ends its block, so the builder must have opened another one by now. In "two
            // breaks in a row" the second break ends that new block, and the code after it needs
            // yet another.
            ASSERT_TRUE(t.m.blockOpen);
            t.Condition();
            break;
         case IF: SpirvEmit_If(&t.m, t.Condition(), FALSE); break;
         case ENDIF: SpirvEmit_EndIf(&t.m); break;
         }
      }
      SpirvEmit_EndSwitch(&t.m);
      t.End();
      Words w = t.Finish();
      // The blocks after a break may be unreachable, but each must still have a label and a
      // terminator for the module to be valid.
      EXPECT_SPIRV_VALID(w);
   }
}


TEST_F(SpirvEmitTest, BreakInASwitchInsideALoopLeavesTheSwitch)
{
   TestModule t;
   t.Begin();
   SpirvEmit_Loop(&t.m);
   SpirvEmit_Switch(&t.m, SpirvEmit_ConstantInt32(&t.m, 0));
   SpirvEmit_Case(&t.m, 0);
   // The innermost breakable construct is the switch, so this break leaves the switch only. The
   // one after SpirvEmit_EndSwitch belongs to the loop.
   SpirvEmit_Break(&t.m);
   SpirvEmit_EndSwitch(&t.m);
   SpirvEmit_Break(&t.m);
   SpirvEmit_EndLoop(&t.m);
   t.End();
   Words w = t.Finish();

   auto body = Body(t);
   size_t selMerge = Find(body, spv::OpSelectionMerge);
   uint32 switchMerge = body[selMerge].ops[0];
   // Operands 2 and 3 of OpSwitch are the first case's literal and label, so this finds the block
   // of case 0.
   size_t caseLabel = FindLabel(body, body[selMerge + 1].ops[3]);
   EXPECT_EQ(body[caseLabel + 1].op, (uint32)spv::OpBranch);
   EXPECT_EQ(body[caseLabel + 1].ops[0], switchMerge);
   size_t loopMerge = Find(body, spv::OpLoopMerge);
   // The second break is directly in the loop body, so the body must end at the loop's merge
   // block.
   EXPECT_EQ(LoopEndTarget(body), body[loopMerge].ops[0]);
   EXPECT_SPIRV_VALID(w);
}


TEST_F(SpirvEmitTest, NestedConstructs)
{
   TestModule t;
   t.Begin();
   SpirvEmit_Loop(&t.m);
   SpirvEmit_If(&t.m, t.Condition(1, 2), TRUE);
   SpirvEmit_Loop(&t.m);
   SpirvEmit_If(&t.m, t.Condition(3, 4), FALSE);
   // Continues the inner loop although an if lies in between: the search for the target has to
   // pass over the frame of the if.
   SpirvEmit_Continue(&t.m);
   SpirvEmit_EndIf(&t.m);
   SpirvEmit_Break(&t.m);
   SpirvEmit_EndLoop(&t.m);
   SpirvEmit_Else(&t.m);
   SpirvEmit_Switch(&t.m, SpirvEmit_ConstantInt32(&t.m, 7));
   SpirvEmit_Case(&t.m, 7);
   SpirvEmit_If(&t.m, t.Condition(5, 6), FALSE);
   // Here the search passes over an if and stops at the switch, although a loop encloses both.
   SpirvEmit_Break(&t.m);
   SpirvEmit_EndIf(&t.m);
   SpirvEmit_Default(&t.m);
   SpirvEmit_Break(&t.m);
   SpirvEmit_EndSwitch(&t.m);
   SpirvEmit_EndIf(&t.m);
   SpirvEmit_Break(&t.m);
   SpirvEmit_EndLoop(&t.m);
   t.End();
   // Each construct opened above has been closed in reverse order, so no control frame may be
   // left.
   EXPECT_EQ(t.m.controlFrames.size, 0u);
   Words w = t.Finish();
   EXPECT_SPIRV_VALID(w);
}


TEST_F(SpirvEmitTest, AuxiliaryFunctionsAreWrittenWhileMainIsOpen)
{
   TestModule t;
   t.Begin();
   SpirvEmit_If(&t.m, t.Condition(), FALSE);
   // The if arm keeps a block of main open, so the pushes have an open block to save and restore.
   ASSERT_TRUE(t.m.blockOpen);
   size_t mainBefore = t.m.sections[SPIRV_SECTION_FUNCTION].size;

   uint32 helpers[2];
   for (uint32 i = 0; i < 2; i++) {
      SpirvEmit_PushSection(&t.m, SPIRV_SECTION_AUX_FUNCTION_1 + i);
      EXPECT_EQ(t.m.currentFunctionSection, SPIRV_SECTION_AUX_FUNCTION_1 + i);
      // The new section starts with no open block, whatever the outer one had. Without that, the
      // label below would count as a label inside an open block.
      EXPECT_FALSE(t.m.blockOpen);
      helpers[i] = SpirvShaderContext_NewId(t.ctx);
      // The helper names the ordinary function section; the push is what directs the code
      // elsewhere. The same call writes to main again once all pushes are popped.
      SpirvEmit_Instruction4(&t.m, SPIRV_SECTION_FUNCTION, spv::OpFunction, t.voidType,
                             helpers[i], spv::FunctionControlMaskNone, t.functionType);
      // The block is left open on purpose: in the second round the push happens in the middle of
      // the first helper.
      SpirvEmit_Label(&t.m, SpirvShaderContext_NewId(t.ctx));
   }
   /* The innermost (section 17) helper is finished first. */
   SpirvEmit_Terminator(&t.m, spv::OpReturn);
   SpirvEmit_WriteInstruction(&t.m, SPIRV_SECTION_FUNCTION, spv::OpFunctionEnd, 0);
   SpirvEmit_PopSection(&t.m);
   EXPECT_EQ(t.m.currentFunctionSection, (uint32)SPIRV_SECTION_AUX_FUNCTION_1);
   EXPECT_TRUE(t.m.blockOpen) << "the helper's open block comes back";
   SpirvEmit_Terminator(&t.m, spv::OpReturn);
   SpirvEmit_WriteInstruction(&t.m, SPIRV_SECTION_FUNCTION, spv::OpFunctionEnd, 0);
   SpirvEmit_PopSection(&t.m);
   EXPECT_EQ(t.m.currentFunctionSection, (uint32)SPIRV_SECTION_FUNCTION);
   EXPECT_TRUE(t.m.blockOpen);
   // Main's section has not grown, so none of the helpers' code went into it.
   EXPECT_EQ(t.m.sections[SPIRV_SECTION_FUNCTION].size, mainBefore);
   EXPECT_EQ(t.m.sectionStackDepth, 0u);

   /* Main calls the first helper. */
   uint32 call = SpirvShaderContext_NewId(t.ctx);
   // The callee is defined later in the module, which SPIR-V allows for function calls. The call
   // goes into the if block of main that the last pop brought back.
   SpirvEmit_Instruction3(&t.m, SPIRV_SECTION_FUNCTION, spv::OpFunctionCall, t.voidType, call,
                          helpers[0]);
   SpirvEmit_EndIf(&t.m);
   t.End();
   Words w = t.Finish();

   auto all = DecodeModule(w);
   auto functions = Filter(all, spv::OpFunction);
   ASSERT_EQ(functions.size(), 3u);
   EXPECT_EQ(functions[0].ops[1], t.ctx->entryFunctionId);
   // The order follows the section numbers, not the order of completion: the second helper was
   // finished first but comes last.
   EXPECT_EQ(functions[1].ops[1], helpers[0]);
   EXPECT_EQ(functions[2].ops[1], helpers[1]);
   EXPECT_SPIRV_VALID(w);
}


TEST_F(SpirvEmitTest, DestroyReleasesOpenConstructsAndPushedSections)
{
   /* A module abandoned half-way still gives its memory back. */
   TestModule t;
   t.Begin();
   SpirvEmit_Loop(&t.m);
   SpirvEmit_Switch(&t.m, SpirvEmit_ConstantInt32(&t.m, 1));
   SpirvEmit_Case(&t.m, 1);
   SpirvEmit_PushSection(&t.m, SPIRV_SECTION_AUX_FUNCTION_1);
   SpirvEmit_Label(&t.m, SpirvShaderContext_NewId(t.ctx));
   SpirvEmit_PushSection(&t.m, SPIRV_SECTION_AUX_FUNCTION_2);
   // Finish and the pops are left out on purpose. When t goes out of scope, a loop, a switch with
   // a case and two pushed sections are still open for the destructor to release.
   SpirvEmit_Label(&t.m, SpirvShaderContext_NewId(t.ctx));
}


/*
 * Large sections and constant maps reuse the blocks an earlier module of
 * the thread released, still holding that module's bytes: a module built
 * again comes out the same, and one with other constants finds only its own.
 */
TEST_F(SpirvEmitTest, ALargeModuleBuiltAgainAfterAnotherComesOutTheSame)
{
   // The module is local to the lambda, so it is destroyed, and its memory released, before the
   // next call builds another.
   auto build = [](uint32 base, uint32 count) {
      TestModule t;
      t.Begin();
      uint32 vec4 = SpirvEmit_BasicTypeId(&t.m, SPIRV_KIND_VEC4);
      uint32 last = 0;
      for (uint32 i = 0; i < count; i++) {
         float f = (float)(base + i);
         uint32 c = SpirvEmit_ConstantFloat4(&t.m, f, f + 0.5f, -f, 2.0f);
         // Asking again for the same value must find the existing constant. A lookup misled by old
         // bytes in the map would return another id.
         EXPECT_EQ(SpirvEmit_ConstantFloat4(&t.m, f, f + 0.5f, -f, 2.0f), c) << i;
         EXPECT_EQ(SpirvEmit_ConstantInt32(&t.m, (int32)(base + i)),
                   SpirvEmit_ConstantInt32(&t.m, (int32)(base + i))) << i;
         uint32 id = SpirvShaderContext_NewId(t.ctx);
         // Each sum takes five words, so 5000 of them need 100000 bytes and the function section
         // has to grow well past its first 8192. As ids start at 1, a last of 0 means there is no
         // earlier sum.
         SpirvEmit_Instruction4(&t.m, SPIRV_SECTION_FUNCTION, spv::OpFAdd, vec4, id, c,
                                last == 0 ? c : last);
         last = id;
      }
      t.End();
      Words w = t.Finish();
      EXPECT_SPIRV_VALID(w);
      // The words are copied because w is gone once the lambda returns.
      return std::vector<uint32>(w->words, w->words + w->wordCount);
   };
   std::vector<uint32> first = build(0, 5000);
   // The values 100000 to 102999 do not overlap with 0 to 4999, so a constant left over from the
   // first module would be a wrong one here.
   std::vector<uint32> other = build(100000, 3000);
   std::vector<uint32> again = build(0, 5000);
   EXPECT_NE(first, other);
   // Comparing all the words covers the ids and the order of the constants too, not just the
   // values.
   EXPECT_EQ(first, again);
   /* A small module after them holds only its own words. */
   std::vector<uint32> small = build(100000, 10);
   // Ten rounds against 3000 is a factor of 300. Asking only for 100 leaves room for the header,
   // the types and the other fixed parts.
   EXPECT_LT(small.size(), other.size() / 100);
}

using SpirvEmitPushDeathTest = SpirvEmitTest;

TEST_F(SpirvEmitPushDeathTest, PushingTheCurrentAuxSectionAgainIsRefused)
{
   /* The second push would stand an empty buffer in for the helper being
    * written and lose its code at the pops. */
   EXPECT_DEATH(
      {
         TestModule t;
         t.Begin();
         SpirvEmit_PushSection(&t.m, SPIRV_SECTION_AUX_FUNCTION_1);
         SpirvEmit_Label(&t.m, SpirvShaderContext_NewId(t.ctx));
         SpirvEmit_PushSection(&t.m, SPIRV_SECTION_AUX_FUNCTION_1);
      },
      "VERIFY .*spirvEmit.cpp");
   /* Pushing the next section up stays allowed, also after a pop. */
   TestModule t;
   // The pop makes the same section available again, so the second push of it is no repeat. With
   // the next section on top, the stack holds two entries.
   t.Begin();
   SpirvEmit_PushSection(&t.m, SPIRV_SECTION_AUX_FUNCTION_1);
   SpirvEmit_PopSection(&t.m);
   SpirvEmit_PushSection(&t.m, SPIRV_SECTION_AUX_FUNCTION_1);
   SpirvEmit_PushSection(&t.m, SPIRV_SECTION_AUX_FUNCTION_2);
   EXPECT_EQ(t.m.sectionStackDepth, 2u);
   SpirvEmit_PopSection(&t.m);
   SpirvEmit_PopSection(&t.m);
}


#if ASSERT_ENABLED
using SpirvEmitDeathTest = SpirvEmitTest;

// Each misuse starts right after Begin(), with the function's first block open; that alone makes
// the stray label an error.
TEST_F(SpirvEmitDeathTest, MisuseIsAnAssertion)
{
   struct Case {
      const char *name;
      void (*misuse)(TestModule &t);
   } cases[] = {
      {"label in an open block", [](TestModule &t) { SpirvEmit_Label(&t.m, 99); }},
      {"branch without a block",
       [](TestModule &t) {
          // Ends the open block first, so that the branch after it has no block to go into.
          SpirvEmit_Terminator(&t.m, spv::OpReturn);
          SpirvEmit_Branch(&t.m, 99);
       }},
      {"instruction opened twice",
       [](TestModule &t) {
          SpirvEmit_BeginInstruction(&t.m, spv::OpNoLine);
          SpirvEmit_BeginInstruction(&t.m, spv::OpNoLine);
       }},
      {"word without an instruction", [](TestModule &t) { SpirvEmit_AppendWord(&t.m, 1); }},
      {"zero label", [](TestModule &t) { SpirvEmit_Branch(&t.m, 0); }},
      {"else in a loop",
       [](TestModule &t) {
          SpirvEmit_Loop(&t.m);
          SpirvEmit_Else(&t.m);
       }},
      {"end of a loop that is not innermost",
       [](TestModule &t) {
          SpirvEmit_Loop(&t.m);
          // The if is now the innermost frame, so closing the loop over it must be refused.
          SpirvEmit_If(&t.m, t.Condition(), FALSE);
          SpirvEmit_EndLoop(&t.m);
       }},
      {"break outside loops and switches", [](TestModule &t) { SpirvEmit_Break(&t.m); }},
      {"case outside a switch", [](TestModule &t) { SpirvEmit_Case(&t.m, 1); }},
      {"push of section 15", [](TestModule &t) { SpirvEmit_PushSection(&t.m, 15); }},
      {"push from section 17",
       [](TestModule &t) {
          // Sections 16 and 17 are the two auxiliary ones. After both pushes there is no section
          // further up, so the third push has nowhere to go.
          SpirvEmit_PushSection(&t.m, 16);
          SpirvEmit_PushSection(&t.m, 17);
          SpirvEmit_PushSection(&t.m, 17);
       }},
      {"pop without a push", [](TestModule &t) { SpirvEmit_PopSection(&t.m); }},
      {"header twice",
       [](TestModule &t) { SpirvEmit_Header(&t.m, SPIRV_VERSION_1_3, SPIRV_GENERATOR); }},
   };
   for (const Case &c : cases) {
      // The statement runs in a child process, so one misuse cannot affect the next. The pattern
      // takes any of three words because different kinds of check catch the cases.
      EXPECT_DEATH(
         {
            TestModule t;
            t.Begin();
            c.misuse(t);
         },
         "ASSERT|VERIFY|NOT_REACHED")
         << c.name;
   }
}
#endif

} // namespace
