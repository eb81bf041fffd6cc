/*
 * Validation of the shader model 4 and 5 parser: registers are declared
 * before use and only once, indices stay inside declared sizes, blocks
 * nest, hull-shader phases come in order, subroutines are defined and not
 * recursive, interfaces agree, and the stage's declarations are complete.
 *
 * Every register number read from the bytecode is compared with its
 * limit before it indexes a table of the parse state.
 */
#include "lib/stateFFP/shaderParseSM4Int.h"

#include "public/qelMemMgr.h"

#include <initializer_list>

// Checks a shader model 4 or 5 program one instruction at a time against facts gathered in a
// shared SM4ParseState. SM4Validate_Instruction records what each declaration adds (component
// masks, sizes, bit sets, labels), and SM4Validate_Operand tests later register uses against those
// records. SM4Validate_FlowControl keeps the block stack and must have accepted a case before
// SM4Validate_Instruction reads the switch on top of that stack. ValidateHsOpcode moves the hull
// phase, which decides what may be declared. SM4Validate_End runs the checks that need the whole
// program, and SM4ParseState_Release frees the nodes and open switch blocks, also after a parse
// that stopped midway.
#define PARSE_POOL QELMMPool_Shim3DParse

/* Tables of the state zeroed by their first declaration; nothing declared before. */
static Bool
TgsmDeclared(const SM4ParseState *state, uint32 reg)
{
   // The flag is tested first because tgsmDeclared holds no meaningful bits until ValidateTgsmDecl
   // has zeroed it. Register 130 is bit 2 of word 2. Callers must have limited reg to 8191
   // beforehand, since nothing here bounds the word index.
   return state->tgsmCleared && ((state->tgsmDeclared[reg / 64] >> (reg % 64)) & 1) != 0;
}

static SM4LabelNode *
BodyById(const SM4ParseState *state, uint32 id)
{
   // An id outside the table gives NULL, the same answer as an undeclared id. A caller that goes
   // on to store into the table must therefore test the id's range itself.
   return state->idTablesCleared && id < SM4_MAX_FUNCTION_IDS ? state->bodyById[id] : NULL;
}

// Function tables have an id space of their own, so a body and a table may share a number. The
// lookup follows the same rules as BodyById.
static SM4FunctionTableNode *
TableById(const SM4ParseState *state, uint32 id)
{
   return state->idTablesCleared && id < SM4_MAX_FUNCTION_IDS ? state->tableById[id] : NULL;
}

// Both tables share one flag, so whichever kind is declared first zeroes the pair. This must run
// before the first store into either table: run after it, the memset would wipe the new entry.
static void
ClearIdTables(SM4ParseState *state)
{
   if (!state->idTablesCleared) {
      memset(state->bodyById, 0, sizeof state->bodyById);
      memset(state->tableById, 0, sizeof state->tableById);
      state->idTablesCleared = 1;
   }
}

static uint32
MaskOf(const SM4OperandHeader *op)
{
   return SM4Operand_Mask(op);
}

/* The components a swizzle or select-1 source names, as a mask. */
static uint32
ComponentsNamed(const SM4OperandHeader *op)
{
   switch (op->selectionMode) {
   case SM4_SELECT_SWIZZLE:
      // Repeated components fold into one bit: the swizzle xyxx gives 0001 | 0010 | 0001 | 0001 =
      // 0011, so a source reading only x and y does not demand that z and w be declared.
      return (1u << op->component[0]) | (1u << op->component[1]) | (1u << op->component[2]) |
             (1u << op->component[3]);
   case SM4_SELECT_1:
      return 1u << op->component[0];
   default:
      // In the remaining selection modes component[0] is taken as a ready-made mask, cut to its
      // four component bits.
      return op->component[0] & 0xf;
   }
}

// Relies on the input declaration opcodes being numbered consecutively. An opcode inserted into
// that run would be exempted from the declared-before-use test in ValidateImmediateIndex1D.
static Bool
IsInputDeclOpcode(uint32 op) /* dcl_input to dcl_input_ps_siv */
{
   return SM4_InRange(op, SM4_OPCODE_DCL_INPUT, SM4_OPCODE_DCL_INPUT_PS_SIV);
}

static Bool
IsOutputDeclOpcode(uint32 op) /* dcl_output, dcl_output_sgv, dcl_output_siv */
{
   return SM4_InRange(op, SM4_OPCODE_DCL_OUTPUT, SM4_OPCODE_DCL_OUTPUT_SIV);
}

// These kinds have no register number, so a declaration is remembered as one bit of
// declaredSpecials at the position of the operand type. A kind added here needs a type value below
// 64 to fit that word.
static Bool
IsSpecialInputType(uint32 type) /* the 0-D inputs of dcl_input */
{
   switch (type) {
   case SM4_OPERAND_VPRIM:
   case SM4_OPERAND_VOUTPUT_CONTROL_POINT_ID:
   case SM4_OPERAND_VFORK_INSTANCE_ID:
   case SM4_OPERAND_VJOIN_INSTANCE_ID:
   case SM4_OPERAND_VDOMAIN:
   case SM4_OPERAND_VTHREAD_ID:
   case SM4_OPERAND_VTHREAD_GROUP_ID:
   case SM4_OPERAND_VTHREAD_ID_IN_GROUP:
   case SM4_OPERAND_VCOVERAGE_MASK:
   case SM4_OPERAND_VTHREAD_ID_IN_GROUP_FLATTENED:
   case SM4_OPERAND_VINSTANCE_ID:
   case SM4_OPERAND_CYCLE_COUNTER:
      return TRUE;
   default:
      return FALSE;
   }
}

static Bool
IsHull(const SM4ParseState *state)
{
   return SM4_Stage(state) == SM4_STAGE_HS;
}

/* Relative input and output indexing of 4.x drivers without index ranges. */
static Bool
RelaxedIndexing(const SM4ParseState *state)
{
   // One declared index range, on the input or the output side, ends the relaxation for both
   // sides. From then on a relative access must start at a register that a range covers.
   return state->lenient && !state->inputRangeDeclared && !state->outputRangeDeclared &&
          SM4_Version(state) < 50;
}

/*
 * Availability of the input kinds by stage and hull phase.
 */

static Bool
AreInputsAvail(const SM4ParseState *state)
{
   uint32 stage = SM4_Stage(state);
   if (stage == SM4_STAGE_HS) {
      // A hull program declares plain v inputs in its control point phase. The fork and join
      // phases read the same data as vicp, which AreInputControlPointsAvail governs.
      return state->hsPhase == SM4_HS_CONTROL_POINT;
   }
   // The domain stage is refused here because its inputs arrive as vicp and vpc operands, handled
   // by the two functions below.
   return stage != SM4_STAGE_DS;
}

// Governs vpc operands. Within a hull program just the join phase passes, which is why StartPhase
// clears patchConstantMask for a join and leaves it alone for a fork.
static Bool
AreInputPatchConstantsAvail(const SM4ParseState *state)
{
   return SM4_Stage(state) == SM4_STAGE_DS ||
          (IsHull(state) && state->hsPhase == SM4_HS_JOIN);
}

static Bool
AreInputControlPointsAvail(const SM4ParseState *state)
{
   return SM4_Stage(state) == SM4_STAGE_DS ||
          (IsHull(state) && (state->hsPhase == SM4_HS_FORK || state->hsPhase == SM4_HS_JOIN));
}

// Governs vocp, the control points already written by the hull program. They can be read in the
// fork and join phases, but not in the control point phase that produces them.
static Bool
AreOutputControlPointsAvail(const SM4ParseState *state)
{
   return IsHull(state) && (state->hsPhase == SM4_HS_FORK || state->hsPhase == SM4_HS_JOIN);
}

/*
 * Flow control.
 */

static SM4FlowBlock *
Innermost(SM4ParseState *state)
{
   // The pointer aims into flowStack itself, so changes made through it, such as turning an if
   // block into an else block, take effect in place. NULL means no block is open.
   return state->flowDepth == 0 ? NULL : &state->flowStack[state->flowDepth - 1];
}

// Opens a block. loopDepth and switchDepth count the open blocks of their kind, so that break and
// continue can be judged without walking the stack.
static Bool
PushBlock(SM4ParseState *state, uint32 kind)
{
   // The depth is tested before the slot is taken. A refused push leaves flowDepth unchanged, and
   // SM4ParseState_Release then sees just the filled slots.
   SM4_CHECK(state, state->flowDepth < SM4_MAX_FLOW_DEPTH, "ParseSM4");
   SM4FlowBlock *block = &state->flowStack[state->flowDepth++];
   block->kind = kind;
   // Slots are reused, so the pointer is reset for each kind of block. SM4ParseState_Release hands
   // switchState of every open block to QELMM_Free, and a stale pointer would be freed twice.
   block->switchState = NULL;
   if (kind == SM4_FLOW_LOOP) {
      state->loopDepth++;
   } else if (kind == SM4_FLOW_SWITCH) {
      // The zeroed allocation is what makes defaultSeen, numCases and the caseUsed bits start out
      // empty. caseValues needs no other marking, because a slot counts only when its caseUsed bit
      // is set.
      block->switchState =
         (SM4SwitchState *)QELMM_SafeCalloc(PARSE_POOL, 1, sizeof(SM4SwitchState));
      state->switchDepth++;
   }
   return TRUE;
}

// Checks block nesting and keeps the flow stack in step. Run it ahead of SM4Validate_Instruction
// for the same instruction: the case handling there takes the top block's switchState without
// testing the depth or the kind.
Bool
SM4Validate_FlowControl(SM4ParseState *state, SM4Instruction *inst)
{
   static const char *const routine = "ParseSM4";
   SM4FlowBlock *top = Innermost(state);

   switch (inst->opcode) {
   case SM4_OPCODE_IF:
      return PushBlock(state, SM4_FLOW_IF);
   case SM4_OPCODE_LOOP:
      return PushBlock(state, SM4_FLOW_LOOP);
   case SM4_OPCODE_SWITCH:
      return PushBlock(state, SM4_FLOW_SWITCH);
   case SM4_OPCODE_ELSE:
      SM4_CHECK(state, top != NULL && top->kind == SM4_FLOW_IF, routine);
      // Changing the kind in place is what rejects a second else: the block is then SM4_FLOW_ELSE
      // and fails the test above, while endif accepts both kinds.
      top->kind = SM4_FLOW_ELSE;
      return TRUE;
   case SM4_OPCODE_ENDIF:
      SM4_CHECK(state, top != NULL && (top->kind == SM4_FLOW_IF || top->kind == SM4_FLOW_ELSE),
                routine);
      state->flowDepth--;
      return TRUE;
   case SM4_OPCODE_ENDLOOP:
      SM4_CHECK(state, top != NULL && top->kind == SM4_FLOW_LOOP, routine);
      state->flowDepth--;
      state->loopDepth--;
      return TRUE;
   case SM4_OPCODE_ENDSWITCH:
      SM4_CHECK(state, top != NULL && top->kind == SM4_FLOW_SWITCH, routine);
      // The case table lives exactly as long as its block. It is freed while top still refers to
      // the open slot, and the pointer is cleared before the slot is given up.
      QELMM_Free(PARSE_POOL, top->switchState);
      top->switchState = NULL;
      state->flowDepth--;
      state->switchDepth--;
      return TRUE;
   case SM4_OPCODE_BREAK:
   case SM4_OPCODE_BREAKC:
      // The counters are used instead of the innermost block because a break usually sits inside
      // an if. In loop, if, break the top block is the if, yet loopDepth is 1 and the break is
      // accepted.
      SM4_CHECK(state, state->loopDepth > 0 || state->switchDepth > 0, routine);
      return TRUE;
   case SM4_OPCODE_CONTINUE:
   case SM4_OPCODE_CONTINUEC:
      // A switch alone does not satisfy a continue, as there must be a loop somewhere around it.
      SM4_CHECK(state, state->loopDepth > 0, routine);
      return TRUE;
   case SM4_OPCODE_CASE:
      // Unlike break, a case must stand directly in the switch: inside an if within the switch the
      // top block is the if, and the case is refused.
      SM4_CHECK(state, top != NULL && top->kind == SM4_FLOW_SWITCH, routine);
      return TRUE;
   case SM4_OPCODE_DEFAULT:
      SM4_CHECK(state, top != NULL && top->kind == SM4_FLOW_SWITCH, routine);
      SM4_CHECK(state, !top->switchState->defaultSeen, routine);
      top->switchState->defaultSeen = 1;
      return TRUE;
   case SM4_OPCODE_LABEL: {
      uint32 index = SM4_InstructionIndex(state);
      SM4_CHECK(state, state->flowDepth == 0, routine);
      // A label has to begin right where the last recorded ret ended, so code cannot run on into a
      // subroutine. The test against 0 refuses a label at the very start, where an index of 0
      // could match a lastRetIndex that was not set yet.
      SM4_CHECK(state, index != 0 && index == state->lastRetIndex, routine);
      return TRUE;
   }
   default:
      return TRUE;
   }
}

void
SM4Validate_MainRet(SM4ParseState *state)
{
   // Remembers the instruction count at this ret, which the label check in SM4Validate_FlowControl
   // compares with its own index.
   state->lastRetIndex = state->program->numInstructions;
   // Code after the ret is checked against the main temporaries again, even if a fork or join
   // phase had switched state->temps to its own set.
   state->temps = &state->mainTemps;
   if (IsHull(state)) {
      // Leaves the phase that just ended, so a following fork, join or label is judged by the
      // rules for SM4_HS_AFTER_RET.
      state->hsPhase = SM4_HS_AFTER_RET;
   }
}

/*
 * Hull-shader phases.
 */

static void
StartPhase(SM4ParseState *state, Bool join)
{
   // Each fork or join phase declares its own inputs and outputs. Without these resets a register
   // declared by the previous phase would make the new phase's declaration look like a duplicate,
   // and undeclared uses would pass on the old masks.
   memset(state->inputMask, 0, sizeof state->inputMask);
   state->inputRangeRegs = 0;
   memset(state->outputControlPointMask, 0, sizeof state->outputControlPointMask);
   // Zero means that no count is recorded yet, so TakeVertexCount accepts the first count the new
   // phase declares.
   state->inputVertexCount = 0;
   state->outputControlPointCount = 0;
   memset(state->outputMask, 0, sizeof state->outputMask);
   memset(state->streamOutputMask, 0, sizeof state->streamOutputMask);
   memset(state->outputRangeRegs, 0, sizeof state->outputRangeRegs);
   // Just the three specials that a phase declares for itself are forgotten. The other bits of
   // declaredSpecials stay as they are.
   state->declaredSpecials &= ~((1ull << SM4_OPERAND_VPRIM) |
                                (1ull << SM4_OPERAND_VFORK_INSTANCE_ID) |
                                (1ull << SM4_OPERAND_VJOIN_INSTANCE_ID));
   // Registers of the previous phase vanish here, so the new phase may declare its temps afresh.
   // The set is emptied before state->temps points to it.
   SM4Temps_Clear(&state->phaseTemps);
   state->temps = &state->phaseTemps;
   if (join) {
      memset(state->patchConstantMask, 0, sizeof state->patchConstantMask);
   }
}

// Steps the hull phase on the phase opcodes and, for other opcodes, checks that they may stand in
// the current phase. The range tests depend on the numeric order of the SM4_HS constants, from the
// declarations through control point, fork and join to after-ret. The phase changes only once its
// check has passed.
Bool
ValidateHsOpcode(SM4ParseState *state, uint32 op, uint32 customClass)
{
   static const char *const routine = "ValidateHsOpcode";
   uint32 phase = state->hsPhase;

   switch (op) {
   case SM4_OPCODE_HS_DECLS:
      // The declarations section opens a hull program: it is accepted once, and before any other
      // phase.
      SM4_CHECK(state, !state->hsDeclsSeen && phase == SM4_HS_NONE, routine);
      state->hsDeclsSeen = 1;
      state->hsPhase = SM4_HS_DECLS;
      return TRUE;
   case SM4_OPCODE_HS_CONTROL_POINT_PHASE:
      // The control point phase must follow the declarations directly. It is optional, and
      // hsControlPointPhaseSeen later tells ValidateHsParams whether the program had one.
      SM4_CHECK(state, !state->hsControlPointPhaseSeen && phase == SM4_HS_DECLS, routine);
      state->hsControlPointPhaseSeen = 1;
      state->hsPhase = SM4_HS_CONTROL_POINT;
      return TRUE;
   case SM4_OPCODE_HS_FORK_PHASE:
      // A program may have several fork phases, so fork may follow fork. It may also follow the
      // declarations when there is no control point phase.
      SM4_CHECK(state, phase == SM4_HS_DECLS || phase == SM4_HS_CONTROL_POINT ||
                       phase == SM4_HS_FORK || phase == SM4_HS_AFTER_RET,
                routine);
      StartPhase(state, FALSE);
      state->hsPhase = SM4_HS_FORK;
      return TRUE;
   case SM4_OPCODE_HS_JOIN_PHASE:
      SM4_CHECK(state, SM4_InRange(phase, SM4_HS_DECLS, SM4_HS_AFTER_RET), routine);
      // TRUE also clears the patch constant masks, since a join phase declares the patch constants
      // that it reads.
      StartPhase(state, TRUE);
      state->hsPhase = SM4_HS_JOIN;
      return TRUE;
   case SM4_OPCODE_DCL_RESOURCE:
   case SM4_OPCODE_DCL_CONSTANT_BUFFER:
   case SM4_OPCODE_DCL_SAMPLER:
   case SM4_OPCODE_DCL_GLOBAL_FLAGS:
   case SM4_OPCODE_DCL_UAV_TYPED:
   case SM4_OPCODE_DCL_UAV_RAW:
   case SM4_OPCODE_DCL_UAV_STRUCTURED:
   case SM4_OPCODE_DCL_RESOURCE_RAW:
   case SM4_OPCODE_DCL_RESOURCE_STRUCTURED:
      // Resources, samplers, buffers and global flags are shared by all phases, so they belong to
      // the common declarations section. StartPhase accordingly leaves their tables untouched.
      SM4_CHECK(state, phase == SM4_HS_DECLS, routine);
      return TRUE;
   case SM4_OPCODE_CUSTOMDATA:
      // customClass matters for this opcode alone. Class 3 is tied to the declarations section,
      // and the other classes pass in any phase.
      SM4_CHECK(state, customClass != 3 || phase == SM4_HS_DECLS, routine);
      return TRUE;
   case SM4_OPCODE_DCL_HS_FORK_PHASE_INSTANCE_COUNT:
      SM4_CHECK(state, phase == SM4_HS_FORK, routine);
      return TRUE;
   case SM4_OPCODE_DCL_HS_JOIN_PHASE_INSTANCE_COUNT:
      SM4_CHECK(state, phase == SM4_HS_JOIN, routine);
      return TRUE;
   case SM4_OPCODE_DCL_INDEX_RANGE:
   case SM4_OPCODE_DCL_INPUT:
   case SM4_OPCODE_DCL_INPUT_SIV:
   case SM4_OPCODE_DCL_OUTPUT:
   case SM4_OPCODE_DCL_OUTPUT_SIV:
   case SM4_OPCODE_DCL_TEMPS:
   case SM4_OPCODE_DCL_INDEXABLE_TEMP:
      // These declarations belong to a single phase and are refused both in the common section and
      // after a ret.
      SM4_CHECK(state, SM4_InRange(phase, SM4_HS_CONTROL_POINT, SM4_HS_JOIN), routine);
      return TRUE;
   default:
      // The remaining declarations with consecutive opcodes, from function bodies to the maximum
      // tessellation factor, again belong to the common section. Whatever is left counts as code
      // and needs an entered phase. It may also follow a ret, where subroutine bodies stand.
      if (SM4_InRange(op, SM4_OPCODE_DCL_FUNCTION_BODY, SM4_OPCODE_DCL_HS_MAX_TESSFACTOR)) {
         SM4_CHECK(state, phase == SM4_HS_DECLS, routine);
      } else {
         SM4_CHECK(state, SM4_InRange(phase, SM4_HS_CONTROL_POINT, SM4_HS_AFTER_RET), routine);
      }
      return TRUE;
   }
}

/*
 * Operand use.
 */

static Bool
ValidateOperand0D(SM4ParseState *state, const SM4Instruction *inst, const SM4Operand *op)
{
   // The dcl_input opcode is exempt because it is the instruction that sets the bit. Operands
   // without an index that are not special inputs, such as immediates, pass unchecked here.
   if (IsSpecialInputType(op->type) && inst->opcode != SM4_OPCODE_DCL_INPUT) {
      SM4_CHECK(state, (state->declaredSpecials >> op->type) & 1, "ValidateOperand0D");
   }
   return TRUE;
}

// Checks a register with one constant index. The limit comes first in each case because the index
// then selects a table entry or a bit. Declaring opcodes skip the second test, as the register
// they name need not have been declared yet.
static Bool
ValidateImmediateIndex1D(SM4ParseState *state, const SM4Instruction *inst,
                         const SM4Operand *op)
{
   static const char *const routine = "ValidateImmediateIndex1D";
   uint32 index = op->index[0].value;
   uint32 opcode = inst->opcode;

   switch (op->type) {
   case SM4_OPERAND_R:
      // state->temps is either the main or the phase set, so the same r number can be valid in one
      // phase and unknown in the next.
      SM4_CHECK(state, index < state->temps->numTemps, routine);
      break;
   case SM4_OPERAND_V:
      SM4_CHECK(state, index < state->maxInputs, routine);
      if (!IsInputDeclOpcode(opcode) && opcode != SM4_OPCODE_DCL_INDEX_RANGE) {
         uint32 named = ComponentsNamed(op);
         // Every component read must be declared. With inputMask[2] = 0001, a source v2.xyxx names
         // 0011 and fails because y is missing.
         SM4_CHECK(state, (state->inputMask[index] & named) == named, routine);
      }
      break;
   case SM4_OPERAND_O:
      SM4_CHECK(state, index < state->maxOutputs, routine);
      if (!IsOutputDeclOpcode(opcode) && opcode != SM4_OPCODE_DCL_INDEX_RANGE) {
         uint32 mask = MaskOf(op);
         // For outputs the write mask counts: writing o1.xyz needs bits 0111 in outputMask[1],
         // which may have been collected from several declarations.
         SM4_CHECK(state, (state->outputMask[index] & mask) == mask, routine);
      }
      break;
   case SM4_OPERAND_S:
      SM4_CHECK(state, index <= 15, routine);
      if (opcode != SM4_OPCODE_DCL_SAMPLER) {
         SM4_CHECK(state, (state->samplersDeclared >> index) & 1, routine);
      }
      break;
   case SM4_OPERAND_T:
      SM4_CHECK(state, index <= 127, routine);
      if (opcode != SM4_OPCODE_DCL_RESOURCE && opcode != SM4_OPCODE_DCL_RESOURCE_RAW &&
          opcode != SM4_OPCODE_DCL_RESOURCE_STRUCTURED) {
         // The 128 registers are spread over two 64-bit words, so t70 is bit 6 of word 1.
         SM4_CHECK(state, (state->resourcesDeclared[index / 64] >> (index % 64)) & 1, routine);
      }
      break;
   case SM4_OPERAND_ICB:
      // With no constant data read, a size of 0 refuses every index.
      SM4_CHECK(state, index < state->icbSize, routine);
      break;
   case SM4_OPERAND_STREAM:
      SM4_CHECK(state, index < state->maxStreams, routine);
      if (opcode != SM4_OPCODE_DCL_STREAM) {
         SM4_CHECK(state, (state->streamsDeclared >> index) & 1, routine);
      }
      break;
   case SM4_OPERAND_U:
      SM4_CHECK(state, index <= 63, routine);
      if (opcode != SM4_OPCODE_DCL_UAV_TYPED && opcode != SM4_OPCODE_DCL_UAV_RAW &&
          opcode != SM4_OPCODE_DCL_UAV_STRUCTURED) {
         SM4_CHECK(state, (state->uavsDeclared >> index) & 1, routine);
      }
      break;
   case SM4_OPERAND_G:
      SM4_CHECK(state, index <= 8191, routine);
      if (opcode != SM4_OPCODE_DCL_TGSM_RAW && opcode != SM4_OPCODE_DCL_TGSM_STRUCTURED) {
         SM4_CHECK(state, TgsmDeclared(state, index), routine);
      }
      break;
   default:
      break;
   }
   return TRUE;
}

// The run-time part of the index is unknown here, so only the constant base can be checked.
// Register kinds other than v and o pass.
static Bool
ValidateRelativeIndex1D(SM4ParseState *state, const SM4Operand *op)
{
   static const char *const routine = "ValidateRelativeIndex1D";
   uint32 base = op->index[0].value;

   if (op->type == SM4_OPERAND_V) {
      SM4_CHECK(state, base < state->maxInputs, routine);
      // With relaxed indexing a base register that has any declared component is enough. Otherwise
      // the base must be covered by dcl_index_range.
      if (RelaxedIndexing(state)) {
         SM4_CHECK(state, state->inputMask[base] != 0, routine);
      } else {
         SM4_CHECK(state, (state->inputRangeRegs >> base) & 1, routine);
      }
   } else if (op->type == SM4_OPERAND_O) {
      uint32 mask = MaskOf(op);
      SM4_CHECK(state, base < state->maxOutputs, routine);
      if (RelaxedIndexing(state)) {
         SM4_CHECK(state, (state->outputMask[base] & mask) == mask, routine);
      } else {
         // Output ranges are kept per component, because a range may cover o2 to o5 in x alone.
         // Each component in the write mask must have its own range at the base register.
         for (uint32 c = 0; c < 4; c++) {
            if ((mask >> c) & 1) {
               SM4_CHECK(state, (state->outputRangeRegs[c] >> base) & 1, routine);
            }
         }
      }
   }
   return TRUE;
}

static Bool
IsImmediate(const SM4Index *index)
{
   return index->representation == SM4_INDEX_IMMEDIATE32;
}

/* A relatively indexed input register: its base against the declarations. */
static Bool
CheckRelativeInputBase(SM4ParseState *state, uint32 base, const char *routine)
{
   SM4_CHECK(state, base < state->maxInputs, routine);
   if (RelaxedIndexing(state)) {
      SM4_CHECK(state, state->inputMask[base] != 0, routine);
   } else {
      SM4_CHECK(state, (state->inputRangeRegs >> base) & 1, routine);
   }
   return TRUE;
}

// Checks operands with two indices. What the first index means depends on the kind: a buffer slot
// for cb, a vertex or control point for v, vicp and vocp, an array number for x. In declarations
// an index may instead carry a size or a count, which is why declaring opcodes are left out in
// each case.
static Bool
ValidateIndex2D(SM4ParseState *state, const SM4Instruction *inst, const SM4Operand *op)
{
   static const char *const routine = "ValidateIndex2D";
   uint32 opcode = inst->opcode;
   const SM4Index *first = &op->index[0];
   const SM4Index *second = &op->index[1];

   switch (op->type) {
   case SM4_OPERAND_CB:
      // In dcl_constant_buffer the second index is the buffer's size, not an element. A relative
      // slot cannot be looked up in the table, so it is left unchecked.
      if (opcode == SM4_OPCODE_DCL_CONSTANT_BUFFER || !IsImmediate(first)) {
         break;
      }
      SM4_CHECK(state, first->value <= 14, routine);
      if (IsImmediate(second)) {
         // A size of 0 marks an undeclared buffer, so this one comparison also catches use without
         // declaration. With a declared size of 8, cb1[7] passes and cb1[8] fails.
         SM4_CHECK(state, second->value < state->constantBufferSize[first->value], routine);
      } else {
         SM4_CHECK(state, state->constantBufferSize[first->value] != 0, routine);
      }
      break;
   case SM4_OPERAND_V:
   case SM4_OPERAND_VICP:
      if (opcode == SM4_OPCODE_DCL_INDEX_RANGE || opcode == SM4_OPCODE_DCL_INPUT ||
          opcode == SM4_OPCODE_DCL_INPUT_SIV) {
         break;
      }
      if (IsImmediate(first)) {
         // inputVertexCount is 0 until a 2-D input is declared. After dcl_input v[3][0], v[2][0]
         // passes and v[3][0] is refused.
         SM4_CHECK(state, first->value < state->inputVertexCount, routine);
      }
      if (IsImmediate(second)) {
         SM4_CHECK(state, second->value < state->maxInputs, routine);
         SM4_CHECK(state, state->inputMask[second->value] != 0, routine);
      } else if (!CheckRelativeInputBase(state, second->value, routine)) {
         return FALSE;
      }
      break;
   case SM4_OPERAND_X:
      if (opcode == SM4_OPCODE_DCL_INDEXABLE_TEMP) {
         break;
      }
      // The array number must be a constant, because it picks the size to compare with. Just the
      // element within the array may be relative.
      SM4_CHECK(state, IsImmediate(first) && first->value < SM4_MAX_TEMPS, routine);
      if (IsImmediate(second)) {
         // An undeclared array has size 0, so the comparison fails for any element. The relative
         // case has to ask for a nonzero size explicitly.
         SM4_CHECK(state, second->value < SM4Temps_Size(state->temps, first->value), routine);
      } else {
         SM4_CHECK(state, SM4Temps_Size(state->temps, first->value) != 0, routine);
      }
      break;
   case SM4_OPERAND_VOCP:
      if (opcode == SM4_OPCODE_DCL_INPUT || opcode == SM4_OPCODE_DCL_INPUT_SGV ||
          opcode == SM4_OPCODE_DCL_INPUT_SIV || opcode == SM4_OPCODE_DCL_INDEX_RANGE) {
         break;
      }
      if (IsImmediate(first)) {
         SM4_CHECK(state, first->value < state->outputControlPointCount, routine);
      }
      // Applies to a relative register index as well, where value is the constant base. The bound
      // must come before the mask table is read.
      SM4_CHECK(state, second->value < SM4_MAX_REGISTERS, routine);
      SM4_CHECK(state, state->outputControlPointMask[second->value] != 0, routine);
      break;
   default:
      break;
   }
   return TRUE;
}

// Selects the check by number of indices. It covers just the operand itself: rules that join an
// operand with its opcode, such as destination masks of doubles, are in SM4Validate_Instruction.
Bool
SM4Validate_Operand(SM4ParseState *state, const SM4Instruction *inst, const SM4Operand *op)
{
   switch (op->indexDim) {
   case 0:
      return ValidateOperand0D(state, inst, op);
   case 1:
      if (IsImmediate(&op->index[0])) {
         return ValidateImmediateIndex1D(state, inst, op);
      }
      return ValidateRelativeIndex1D(state, op);
   default:
      return ValidateIndex2D(state, inst, op);
   }
}

/*
 * Declarations.
 */

static SM4SignatureEntry *
AppendSignature(SM4SignatureEntry **array, uint32 *count)
{
   *array = (SM4SignatureEntry *)QELMM_SafeRealloc(PARSE_POOL, *array,
                                                   (uint64)(*count + 1) * sizeof **array);
   // The new entry is zeroed by the next line, as grown memory holds no defined contents. The
   // returned pointer lasts until the next append to the same array, which may move it.
   SM4SignatureEntry *entry = &(*array)[(*count)++];
   memset(entry, 0, sizeof *entry);
   return entry;
}

// Builds an input signature entry from a declaration that has already passed its checks. One entry
// is added for each declaration, not for each register, so v1.xy and v1.zw give two entries for
// register 1.
static void
SynthesizeInput(SM4ParseState *state, const SM4Operand *op)
{
   SM4Program *program = state->program;
   uint32 stage = program->stage;
   uint32 reg;

   if (op->indexDim == 1 && op->type == SM4_OPERAND_V) {
      // One index is the register itself. With two, the first is the vertex count and the register
      // is the second.
      reg = op->index[0].value;
   } else if (op->indexDim == 2 &&
              (op->type == SM4_OPERAND_VICP || stage == SM4_STAGE_GS || stage == SM4_STAGE_HS)) {
      reg = op->index[1].value;
   } else if (op->type == SM4_OPERAND_VPRIM && stage != SM4_STAGE_HS && stage != SM4_STAGE_DS) {
      // The primitive id has no v register, so its entry carries SM4_SIGNATURE_NO_REGISTER. Hull
      // and domain programs are excluded and get no entry for it.
      SM4SignatureEntry *e = AppendSignature(&program->inputSignatures,
                                             &program->numInputSignatures);
      *e = {SM4_SIGNATURE_NO_REGISTER, 7, MaskOf(op), 3, 0};
      return;
   } else {
      return; /* patch constants and the other system inputs get no entry */
   }
   SM4SignatureEntry *e = AppendSignature(&program->inputSignatures, &program->numInputSignatures);
   *e = {reg, 0, MaskOf(op), 3, 0};
}

// Builds the output counterpart of SynthesizeInput. The depth kinds and the coverage mask have no
// o register and are entered with a single component, and other kinds add nothing.
static void
SynthesizeOutput(SM4ParseState *state, const SM4Operand *op)
{
   SM4Program *program = state->program;
   SM4SignatureEntry entry;

   switch (op->type) {
   case SM4_OPERAND_ODEPTH:
   case SM4_OPERAND_OUTPUT_DEPTH_GREATER_EQUAL:
   case SM4_OPERAND_OUTPUT_DEPTH_LESS_EQUAL:
      entry = {SM4_SIGNATURE_NO_REGISTER, 0, 1, 3, 0};
      break;
   case SM4_OPERAND_OMASK:
      entry = {SM4_SIGNATURE_NO_REGISTER, 0, 1, 1, 0};
      break;
   case SM4_OPERAND_O:
      entry = {op->index[0].value, 0, MaskOf(op), 3, 0};
      break;
   default:
      return;
   }
   *AppendSignature(&program->outputSignatures, &program->numOutputSignatures) = entry;
}

static Bool
ValidateInputDecl0D(SM4ParseState *state, const SM4Operand *op)
{
   static const char *const routine = "ValidateInputDecl0D";
   // The kind is tested before its number is used as a shift count, so the shifts below see just
   // the listed special types.
   SM4_CHECK(state, IsSpecialInputType(op->type), routine);
   SM4_CHECK(state, !((state->declaredSpecials >> op->type) & 1), routine);
   state->declaredSpecials |= 1ull << op->type;
   return TRUE;
}

/* Takes a non-empty mask into a register's declared components. */
static Bool
TakeComponents(SM4ParseState *state, uint8 *declared, uint32 mask, const char *routine)
{
   // Components of one register may be declared piecemeal. With 0011 declared, a mask of 1100
   // gives 1111, while 0010 overlaps and is refused. An empty mask would declare nothing and is
   // refused too.
   SM4_CHECK(state, mask != 0, routine);
   SM4_CHECK(state, (*declared & mask) == 0, routine);
   *declared |= (uint8)mask;
   return TRUE;
}

// Handles inputs with one index, v and vpc. The stage and phase test comes first, then the bound,
// since reg selects the mask byte that TakeComponents changes.
static Bool
ValidateInputDecl1D(SM4ParseState *state, const SM4Operand *op)
{
   static const char *const routine = "ValidateInputDecl1D";
   uint32 reg = op->index[0].value;

   if (op->type == SM4_OPERAND_V) {
      SM4_CHECK(state, AreInputsAvail(state), "AreInputsAvail");
      SM4_CHECK(state, reg < state->maxInputs, routine);
      return TakeComponents(state, &state->inputMask[reg], MaskOf(op), routine);
   }
   if (op->type == SM4_OPERAND_VPC) {
      SM4_CHECK(state, AreInputPatchConstantsAvail(state), "AreInputPatchConstantsAvail");
      SM4_CHECK(state, reg < state->maxPatchConstants, routine);
      return TakeComponents(state, &state->patchConstantMask[reg], MaskOf(op), routine);
   }
   SM4_FAIL(state, routine);
}

/* The vertex count of a 2-D input, equal to every earlier one. */
static Bool
TakeVertexCount(SM4ParseState *state, uint32 *recorded, uint32 count, const char *routine)
{
   // A count of 0 cannot be accepted, because 0 in the recorded field means that nothing was
   // declared yet. After v[3][0], a declaration of v[3][1] agrees and v[4][1] fails.
   SM4_CHECK(state, count != 0, routine);
   SM4_CHECK(state, *recorded == 0 || *recorded == count, routine);
   *recorded = count;
   return TRUE;
}

// Handles inputs declared as an array over vertices or control points. index[0] is the array
// length and index[1] the register. The length is recorded once for the phase, for ValidateIndex2D
// to test vertex indices against.
static Bool
ValidateInputDecl2D(SM4ParseState *state, const SM4Operand *op)
{
   static const char *const routine = "ValidateInputDecl2D";
   uint32 count = op->index[0].value;
   uint32 reg = op->index[1].value;

   switch (op->type) {
   case SM4_OPERAND_VICP:
      SM4_CHECK(state, AreInputControlPointsAvail(state), "AreInputControlPointsAvail");
      if (!TakeVertexCount(state, &state->inputVertexCount, count, routine)) {
         return FALSE;
      }
      // The array may not be longer than the control point count that the program declared for its
      // input patch.
      SM4_CHECK(state, count <= state->inputControlPointCount, routine);
      SM4_CHECK(state, reg < state->maxInputs, routine);
      return TakeComponents(state, &state->inputMask[reg], MaskOf(op), routine);
   case SM4_OPERAND_VOCP:
      SM4_CHECK(state, AreOutputControlPointsAvail(state), "AreOutputControlPointsAvail");
      if (!TakeVertexCount(state, &state->outputControlPointCount, count, routine)) {
         return FALSE;
      }
      // Bounded by the declared output control point count, not the input one, since vocp reads
      // what the control point phase wrote.
      SM4_CHECK(state, count <= state->outputControlPointCountDecl, routine);
      SM4_CHECK(state, reg < SM4_MAX_REGISTERS, routine);
      return TakeComponents(state, &state->outputControlPointMask[reg], MaskOf(op), routine);
   case SM4_OPERAND_V:
      SM4_CHECK(state, AreInputsAvail(state), "AreInputsAvail");
      if (!TakeVertexCount(state, &state->inputVertexCount, count, routine)) {
         return FALSE;
      }
      SM4_CHECK(state, reg < state->maxInputs, routine);
      return TakeComponents(state, &state->inputMask[reg], MaskOf(op), routine);
   default:
      SM4_FAIL(state, routine);
   }
}

// Checks and records an output declaration. The coverage mask and depth are tracked as bits of
// declaredSpecials, o registers as component masks.
static Bool
ValidateOutputDecl(SM4ParseState *state, const SM4Instruction *inst, const SM4Operand *op)
{
   static const char *const routine = "ValidateOutputDecl";
   uint32 opcode = inst->opcode;
   Bool pixel = SM4_Stage(state) == SM4_STAGE_PS;

   switch (op->type) {
   case SM4_OPERAND_OMASK:
      SM4_CHECK(state, SM4_Version(state) >= 41, routine);
      SM4_CHECK(state, opcode == SM4_OPCODE_DCL_OUTPUT && pixel, routine);
      SM4_CHECK(state, !((state->declaredSpecials >> SM4_OPERAND_OMASK) & 1), routine);
      state->declaredSpecials |= 1ull << SM4_OPERAND_OMASK;
      return TRUE;
   case SM4_OPERAND_OUTPUT_DEPTH_GREATER_EQUAL:
   case SM4_OPERAND_OUTPUT_DEPTH_LESS_EQUAL:
      // The two directed depth kinds need version 5.0 and then fall into the common depth rules.
      SM4_CHECK(state, SM4_Version(state) >= 50, routine);
      /* fall through */
   case SM4_OPERAND_ODEPTH:
      SM4_CHECK(state, opcode == SM4_OPCODE_DCL_OUTPUT && pixel, routine);
      // All three depth kinds share the SM4_OPERAND_ODEPTH bit, so a pixel shader can declare just
      // one of them.
      SM4_CHECK(state, !((state->declaredSpecials >> SM4_OPERAND_ODEPTH) & 1), routine);
      state->declaredSpecials |= 1ull << SM4_OPERAND_ODEPTH;
      return TRUE;
   case SM4_OPERAND_O: {
      uint32 reg = op->index[0].value;
      uint32 mask = MaskOf(op);
      SM4_CHECK(state, opcode != SM4_OPCODE_DCL_OUTPUT_SGV || SM4_Stage(state) == SM4_STAGE_GS,
                routine);
      SM4_CHECK(state, reg < state->maxOutputs, routine);
      // Duplicates are judged within the current stream: dcl_stream clears streamOutputMask, so
      // o0.x may be declared again for the next stream. outputMask keeps collecting over the
      // streams and serves the use checks.
      SM4_CHECK(state, (state->streamOutputMask[reg] & mask) == 0, routine);
      state->outputMask[reg] |= (uint8)mask;
      state->streamOutputMask[reg] |= (uint8)mask;
      return TRUE;
   }
   default:
      SM4_FAIL(state, routine);
   }
}

// Records which registers may be indexed relatively. Sums are 64-bit, so a large start plus count
// cannot wrap to a small end that would pass the limits. The limit test must precede the loops,
// where reg becomes a shift count and a table index.
static Bool
ValidateIndexRange(SM4ParseState *state, const SM4Instruction *inst)
{
   static const char *const routine = "ParseSM4";
   const SM4Operand *op = SM4Instruction_Dst(inst, 0);
   uint64 count = inst->w0;
   uint32 mask = MaskOf(op);

   if (op->indexDim == 1) {
      uint64 start = op->index[0].value;
      uint64 end = start + count;
      SM4_CHECK(state, end <= 0xffffffffull, routine);
      switch (op->type) {
      case SM4_OPERAND_O:
         SM4_CHECK(state, end <= state->maxOutputs, routine);
         for (uint64 reg = start; reg < end; reg++) {
            for (uint32 c = 0; c < 4; c++) {
               if ((mask >> c) & 1) {
                  // Two ranges may share a register if their components differ, but the same
                  // component cannot belong to two. Start 3 with count 4 sets bits 3 to 6, which
                  // is 0x78, for each component in the mask.
                  SM4_CHECK(state, !((state->outputRangeRegs[c] >> reg) & 1), routine);
                  state->outputRangeRegs[c] |= 1u << reg;
               }
            }
         }
         state->outputRangeDeclared = 1;
         return TRUE;
      case SM4_OPERAND_VPC:
         SM4_CHECK(state, AreInputPatchConstantsAvail(state), "AreInputPatchConstantsAvail");
         // Patch constant ranges are bounded but not stored, as the relative index check has no
         // rule for vpc.
         SM4_CHECK(state, end <= state->maxPatchConstants, routine);
         return TRUE;
      case SM4_OPERAND_V:
         SM4_CHECK(state, end <= state->maxInputs, routine);
         for (uint64 reg = start; reg < end; reg++) {
            // Each register of the range must already have all components of the mask declared, so
            // a range has to follow the dcl_input instructions it covers.
            SM4_CHECK(state, (state->inputMask[reg] & mask) == mask, "ValidateImmediateIndex1D");
            SM4_CHECK(state, !((state->inputRangeRegs >> reg) & 1), routine);
            state->inputRangeRegs |= 1u << reg;
         }
         state->inputRangeDeclared = 1;
         return TRUE;
      default:
         SM4_FAIL(state, routine);
      }
   }
   if (op->indexDim == 2) {
      if (op->type == SM4_OPERAND_V || op->type == SM4_OPERAND_VICP) {
         // The register is the second index here. A vocp operand gets no record, because
         // ValidateIndex2D tests its base against outputControlPointMask and not against a range.
         uint64 start = op->index[1].value;
         uint64 end = start + count;
         SM4_CHECK(state, end <= state->maxInputs, routine);
         for (uint64 reg = start; reg < end; reg++) {
            SM4_CHECK(state, !((state->inputRangeRegs >> reg) & 1), routine);
            state->inputRangeRegs |= 1u << reg;
         }
         state->inputRangeDeclared = 1;
      }
      return TRUE;
   }
   SM4_FAIL(state, routine);
}

static Bool
AddTemps(SM4ParseState *state, uint32 count)
{
   // Plain temps and the elements of indexable arrays draw on one budget: dcl_temps 10 and an
   // array of 20 make 30. Adding in 64 bits keeps a huge count from wrapping below the limit.
   uint64 total = (uint64)state->totalTemps + count;
   SM4_CHECK(state, total <= SM4_MAX_TEMPS, "ParseSM4");
   state->totalTemps = (uint32)total;
   return TRUE;
}

// Shared by the typed, raw and structured forms. They use one set of t registers, so a raw buffer
// cannot reuse the number of a texture.
static Bool
ValidateResourceDecl(SM4ParseState *state, const SM4Instruction *inst)
{
   static const char *const routine = "ValidateResourceDecl";
   uint32 reg = SM4Instruction_Src(inst, 0)->index[0].value;

   SM4_CHECK(state, reg <= 127, routine);
   SM4_CHECK(state, !((state->resourcesDeclared[reg / 64] >> (reg % 64)) & 1), routine);
   state->resourcesDeclared[reg / 64] |= 1ull << (reg % 64);
   // The raw and structured forms carry no texture kind in w0, so they leave before resourceDims
   // is written.
   if (inst->opcode != SM4_OPCODE_DCL_RESOURCE) {
      return TRUE;
   }
   uint32 samples = inst->w1 & 0xff;
   // Kept for ValidateResourceAccess, which later compares the kind with the sampling or load
   // opcode. A kind that does not fit in a byte matches no case below and fails the declaration.
   state->resourceDims[reg] = (uint8)inst->w0;
   switch (inst->w0) {
   case 1:  /* buffer */
   case 2:  /* texture1d */
   case 3:  /* texture2d */
   case 5:  /* texture3d */
   case 6:  /* texturecube */
   case 7:  /* texture1darray */
   case 8:  /* texture2darray */
   case 10: /* texturecubearray */
      // Just the two multisampled kinds may state a sample count, and a nonzero count on any other
      // kind is an error.
      SM4_CHECK(state, samples == 0, routine);
      return TRUE;
   case 4: /* texture2dms */
   case 9: /* texture2dmsarray */
      SM4_CHECK(state, samples <= 8, routine);
      return TRUE;
   case 11: /* raw_buffer */
   case 12: /* structured_buffer */
      SM4_CHECK(state, samples == 0 && SM4_Version(state) >= 50, routine);
      return TRUE;
   default:
      SM4_FAIL(state, routine);
   }
}

static Bool
ValidateUavDecl(SM4ParseState *state, const SM4Instruction *inst)
{
   static const char *const routine = "ValidateUavDecl";
   uint32 reg = SM4Instruction_Src(inst, 0)->index[0].value;

   // The 64 registers fit one word, so the bound also keeps the shift count valid.
   SM4_CHECK(state, reg <= 63, routine);
   SM4_CHECK(state, !((state->uavsDeclared >> reg) & 1), routine);
   state->uavsDeclared |= 1ull << reg;
   if (inst->opcode == SM4_OPCODE_DCL_UAV_TYPED) {
      switch (inst->w0) {
      // The kind numbers are those of ValidateResourceDecl: buffer, 1D, 2D and 3D textures and the
      // 1D and 2D arrays. Multisampled and cube kinds have no typed UAV form.
      case 1: case 2: case 3: case 5: case 7: case 8:
         break;
      default:
         SM4_FAIL(state, routine);
      }
   }
   return TRUE;
}

static Bool
ValidateTgsmDecl(SM4ParseState *state, const SM4Instruction *inst)
{
   static const char *const routine = "ValidateTgsmDecl";
   uint32 reg = SM4Instruction_Src(inst, 0)->index[0].value;

   SM4_CHECK(state, reg <= 8191, routine);
   // Works before the first declaration too, since TgsmDeclared answers FALSE while the table is
   // not yet zeroed.
   SM4_CHECK(state, !TgsmDeclared(state, reg), routine);
   if (!state->tgsmCleared) {
      // The table covers 8192 registers, so it is zeroed when a program first declares one. The
      // clearing must come before the bit is set.
      memset(state->tgsmDeclared, 0, sizeof state->tgsmDeclared);
      state->tgsmCleared = 1;
   }
   state->tgsmDeclared[reg / 64] |= 1ull << (reg % 64);
   return TRUE;
}

/*
 * Subroutine labels and interface bookkeeping.
 */

static uint32
LabelSlot(uint32 id, uint32 size)
{
   // Maps an id to a slot of a table whose size is a power of two. With 64 slots, id 1 gives 0xB1
   // & 0x3F = 49 and id 2 gives 34. Ids that differ by a multiple of the size collide and are
   // separated by probing.
   return (id * 0x9E3779B1u) & (size - 1);
}

// Adds a node to the open-addressed hash table of labels. The caller must know that the id is
// absent, as no duplicate test is made here.
static void
IndexLabel(SM4ParseState *state, SM4LabelNode *node)
{
   // Growing at half load keeps free slots in the table, and the probe loops here and in FindLabel
   // need one to end. 64 slots take 32 labels: the 33rd gives 66 > 64 and doubles the table.
   if ((uint64)(state->numLabelNodes + 1) * 2 > state->labelIndexSize) {
      uint32 newSize = state->labelIndexSize == 0 ? 64 : state->labelIndexSize * 2;
      SM4LabelNode **table =
         (SM4LabelNode **)QELMM_SafeCalloc(PARSE_POOL, newSize, sizeof *table);
      for (uint32 i = 0; i < state->labelIndexSize; i++) {
         SM4LabelNode *n = state->labelIndex[i];
         if (n != NULL) {
            // Slots depend on the table size, so each node is placed anew instead of being copied
            // to its old position. The nodes themselves do not move, and pointers to them stay
            // valid.
            uint32 s = LabelSlot(n->id, newSize);
            while (table[s] != NULL) {
               s = (s + 1) & (newSize - 1);
            }
            table[s] = n;
         }
      }
      QELMM_Free(PARSE_POOL, state->labelIndex);
      state->labelIndex = table;
      state->labelIndexSize = newSize;
   }
   uint32 s = LabelSlot(node->id, state->labelIndexSize);
   while (state->labelIndex[s] != NULL) {
      s = (s + 1) & (state->labelIndexSize - 1);
   }
   state->labelIndex[s] = node;
   state->numLabelNodes++;
}

/* The label node of an id, created when `create` is set. */
static SM4LabelNode *
FindLabel(SM4ParseState *state, uint32 id, Bool create)
{
   if (state->labelIndexSize != 0) {
      uint32 s = LabelSlot(id, state->labelIndexSize);
      // Probing may stop at the first empty slot because labels are not removed from the table
      // while it is in use.
      while (state->labelIndex[s] != NULL) {
         if (state->labelIndex[s]->id == id) {
            return state->labelIndex[s];
         }
         s = (s + 1) & (state->labelIndexSize - 1);
      }
   }
   if (!create) {
      return NULL;
   }
   // The node goes into both the labels list, which owns it and is walked at the end, and the
   // index, which merely speeds up lookups.
   SM4LabelNode *node = (SM4LabelNode *)QELMM_SafeCalloc(PARSE_POOL, 1, sizeof *node);
   node->id = id;
   node->next = state->labels;
   state->labels = node;
   IndexLabel(state, node);
   return node;
}

static Bool
ValidateLabelRef(SM4ParseState *state, const SM4Operand *op)
{
   // The target must be a constant, since the call graph is built from it.
   SM4_CHECK(state, IsImmediate(&op->index[0]), "ValidateLabelRef");
   // A call may precede the label it names. The node is created here undeclared, and
   // ValidateSubroutines later refuses the program if no label instruction followed.
   SM4LabelNode *callee = FindLabel(state, op->index[0].value, TRUE);
   SM4LabelNode *caller = state->currentLabel;
   /* A body's instructions are contiguous: once it adds a callee, it is the last caller. */
   if (caller != NULL && callee->lastCaller != caller) {
      // Adds one edge to the call graph, owned by the caller. A body that calls the same label
      // three times still gets a single link. Calls made while currentLabel is NULL add no edge.
      SM4CallLink *link = (SM4CallLink *)QELMM_SafeCalloc(PARSE_POOL, 1, sizeof *link);
      link->label = callee;
      link->next = caller->calls;
      caller->calls = link;
      callee->lastCaller = caller;
   }
   return TRUE;
}

// Opens the body of a subroutine or of a function body, once for each id. It also sets
// currentLabel, to which ValidateLabelRef attributes the calls that follow.
static Bool
ValidateLabelDecl(SM4ParseState *state, const SM4Operand *op)
{
   static const char *const routine = "ValidateLabelDecl";
   uint32 id = op->index[0].value;

   if (op->type == SM4_OPERAND_LABEL) {
      // The node may already exist from an earlier call, so its existence is no error. The
      // declared flag tells a definition from a mere reference.
      SM4LabelNode *label = FindLabel(state, id, TRUE);
      SM4_CHECK(state, !label->declared, routine);
      label->declared = 1;
      state->currentLabel = label;
   } else {
      ASSERT(op->type == SM4_OPERAND_FUNCTION_BODY);
      SM4LabelNode *body = BodyById(state, id);
      // A function body must have been announced by dcl_function_body, and bodyDefined refuses a
      // second definition of it.
      SM4_CHECK(state, body != NULL && body->declared && !body->bodyDefined, routine);
      body->bodyDefined = 1;
      state->currentLabel = NULL;
   }
   state->program->numLabels++;
   return TRUE;
}

static Bool
ValidateFunctionBodyDecl(SM4ParseState *state, const SM4Instruction *inst)
{
   static const char *const routine = "ValidateFunctionBodyDecl";
   uint32 id = inst->w0;

   // The explicit range test is needed because BodyById also returns NULL for an id beyond the
   // table, and id is used as an index for the store below.
   SM4_CHECK(state, id <= 255 && BodyById(state, id) == NULL, routine);
   SM4LabelNode *body = (SM4LabelNode *)QELMM_SafeCalloc(PARSE_POOL, 1, sizeof *body);
   body->id = id;
   body->declared = 1;
   body->next = state->functionBodies;
   state->functionBodies = body;
   // Comes before the store, as the first call zeroes the tables.
   ClearIdTables(state);
   state->bodyById[id] = body;
   return TRUE;
}

static Bool
ValidateFunctionTableDecl(SM4ParseState *state, const SM4Instruction *inst)
{
   static const char *const routine = "ValidateFunctionTableDecl";
   uint32 id = inst->w0;
   uint32 count = inst->w1;
   const uint32 *bodies = (const uint32 *)SM4Instruction_GetPointer(inst, 2);

   SM4_CHECK(state, id <= 255 && TableById(state, id) == NULL, routine);
   for (uint32 i = 0; i < count; i++) {
      uint32 body = bodies[i];
      // A table may list just the bodies declared before it. The test runs before the node is
      // allocated, so a refused table leaves nothing behind.
      SM4_CHECK(state, BodyById(state, body) != NULL, routine);
   }
   SM4FunctionTableNode *table =
      (SM4FunctionTableNode *)QELMM_SafeCalloc(PARSE_POOL, 1, sizeof *table);
   table->id = id;
   // The table's length is all that is kept for later, because ValidateInterfaceDecl compares it.
   // The ids themselves are not stored.
   table->numBodies = count;
   table->next = state->functionTables;
   state->functionTables = table;
   ClearIdTables(state);
   state->tableById[id] = table;
   return TRUE;
}

static Bool
ValidateInterfaceDecl(SM4ParseState *state, const SM4Instruction *inst)
{
   static const char *const routine = "ValidateInterfaceDecl";
   uint32 first = inst->w1;
   uint32 tableLength = inst->w2;
   // w3 packs two 16-bit values: 0x00020003 means 3 tables and an array of 2 interfaces.
   uint32 numTables = inst->w3 & 0xffff;
   uint32 arrayLength = inst->w3 >> 16;
   const uint32 *tables = (const uint32 *)SM4Instruction_GetPointer(inst, 4);

   // An array occupies the numbers first to first + arrayLength - 1, the highest being 252.
   // Bounding first on its own keeps the sum from wrapping.
   SM4_CHECK(state, first <= 252 && arrayLength >= 1 && first + arrayLength <= 253, routine);
   for (const SM4InterfaceNode *n = state->interfaces; n != NULL; n = n->next) {
      // The ranges are half-open: an interface at 3 with length 2 covers 3 and 4, so one starting
      // at 5 does not overlap it, while one starting at 4 does.
      Bool overlap = first < n->first + n->arrayLength && n->first < first + arrayLength;
      SM4_CHECK(state, !overlap, routine);
   }
   for (uint32 i = 0; i < numTables; i++) {
      uint32 id = tables[i];
      const SM4FunctionTableNode *table = TableById(state, id);
      // Each table listed must offer as many bodies as the interface states, so that a call site
      // number is valid whichever table is bound.
      SM4_CHECK(state, table != NULL && table->numBodies == tableLength, routine);
   }
   SM4InterfaceNode *node = (SM4InterfaceNode *)QELMM_SafeCalloc(PARSE_POOL, 1, sizeof *node);
   node->first = first;
   node->arrayLength = arrayLength;
   node->next = state->interfaces;
   state->interfaces = node;
   return TRUE;
}

static Bool
ValidateInterfaceCall(SM4ParseState *state, const SM4Operand *op)
{
   static const char *const routine = "ValidateInterfaceCall";
   SM4_CHECK(state, IsImmediate(&op->index[0]), routine);
   for (const SM4InterfaceNode *n = state->interfaces; n != NULL; n = n->next) {
      // A call names an interface by the first number of its array, so a number in the middle of
      // the array is not accepted.
      if (n->first == op->index[0].value) {
         return TRUE;
      }
   }
   SM4_FAIL(state, routine);
}

// A double fills two neighbouring components. Results that are doubles must therefore write xy, zw
// or all four, and operations that turn doubles into 32-bit values yield at most two components.
static Bool
ValidateDestMask(SM4ParseState *state, const SM4Instruction *inst)
{
   uint32 op = inst->opcode;
   uint32 mask = MaskOf(SM4Instruction_Dst(inst, 0));
   Bool device = op == SM4_OPCODE_DEVICE;

   // w0 names the operation just for SM4_OPCODE_DEVICE and holds other data for other opcodes,
   // hence the device test in front of it.
   Bool pairs = (op >= SM4_OPCODE_DADD && op <= SM4_OPCODE_DMUL) || op == SM4_OPCODE_DMOV ||
                op == SM4_OPCODE_DMOVC || op == SM4_OPCODE_FTOD || op == SM4_OPCODE_DDIV ||
                op == SM4_OPCODE_DFMA || op == SM4_OPCODE_DRCP || op == SM4_OPCODE_ITOD ||
                op == SM4_OPCODE_UTOD ||
                (device && (inst->w0 == SM4_DEVICE_DFRC || inst->w0 == SM4_DEVICE_DRSQ));
   Bool narrow = SM4_InRange(op, SM4_OPCODE_DEQ, SM4_OPCODE_DNE) || op == SM4_OPCODE_DTOF ||
                 op == SM4_OPCODE_DTOI || op == SM4_OPCODE_DTOU;
   if (pairs) {
      SM4_CHECK(state, mask == 0x3 || mask == 0xc || mask == 0xf, "ValidateDestMask");
   } else if (narrow) {
      uint32 n = (uint32)__builtin_popcount(mask);
      // A source holds at most two doubles, so one or two result components are possible. An empty
      // mask is refused as well.
      SM4_CHECK(state, n == 1 || n == 2, "ValidateDestMask");
   }
   return TRUE;
}

/*
 * The texture kinds an access takes: gathers and depth compares have no
 * 3D form, a gather with programmable offsets and a texel load have no
 * cube form.
 */
static Bool
ValidateResourceAccess(SM4ParseState *state, const SM4Instruction *inst)
{
   static const char *const routine = "ValidateResourceAccess";
   uint32 op = inst->opcode;
   Bool compare = op == SM4_OPCODE_SAMPLE_C || op == SM4_OPCODE_SAMPLE_C_LZ ||
                  op == SM4_OPCODE_GATHER4_C || op == SM4_OPCODE_GATHER4_PO_C;
   Bool gather = op == SM4_OPCODE_GATHER4 || op == SM4_OPCODE_GATHER4_C ||
                 op == SM4_OPCODE_GATHER4_PO || op == SM4_OPCODE_GATHER4_PO_C;
   Bool offsets = op == SM4_OPCODE_GATHER4_PO || op == SM4_OPCODE_GATHER4_PO_C;
   Bool load = op == SM4_OPCODE_LD || op == SM4_OPCODE_LD_MS;
   if (!compare && !gather && !load) {
      return TRUE;
   }
   for (uint32 i = 0; i < inst->numSrc; i++) {
      const SM4Operand *src = SM4Instruction_Src(inst, i);
      // Just t registers with an index inside resourceDims are looked up. Whether the register was
      // declared is the business of the operand checks.
      if (src->type != SM4_OPERAND_T || src->indexDim != 1 || src->index[0].value > 127) {
         continue;
      }
      uint32 dim = state->resourceDims[src->index[0].value];
      Bool cube = dim == 6 /* texturecube */ || dim == 10 /* texturecubearray */;
      // Traced for a cube texture, kind 6: sample_c passes, because a compare alone is barred from
      // kind 5 only, while gather4_po and ld fail on the line below.
      SM4_CHECK(state, !((compare || gather) && dim == 5 /* texture3d */), routine);
      SM4_CHECK(state, !((offsets || load) && cube), routine);
   }
   return TRUE;
}

/* A set of system-value names as a bit each. */
static constexpr uint32
SvSet(std::initializer_list<uint32> names)
{
   // Each name becomes a bit position, so the names must stay below 32. The result is tested with
   // (allowed >> sv) & 1.
   uint32 set = 0;
   for (uint32 n : names) {
      set |= 1u << n;
   }
   return set;
}

// Sets the bits from the first tessellation factor to the last system value. If the count were 5
// and the first factor 3, this would be 31 & ~7 = 24, bits 3 and 4. A system value added at the
// end of the enumeration would thus count as a tessellation factor.
static constexpr uint32 kTessFactors =
   ((1u << SM4_SV_COUNT) - 1) & ~((1u << SM4_SV_FIRST_TESS_FACTOR) - 1);
static constexpr uint32 kVertexAttributes =
   SvSet({SM4_SV_POSITION, SM4_SV_CLIP_DISTANCE, SM4_SV_CULL_DISTANCE});
static constexpr uint32 kRasterOutputs =
   kVertexAttributes | SvSet({SM4_SV_RENDER_TARGET_INDEX, SM4_SV_VIEWPORT_INDEX});

/*
 * The system values a stage reads or writes: vertex and instance ids come
 * into the vertex stage, the front face and the sample index into the
 * pixel stage, and the tessellation factors go from the patch-constant
 * phases of the hull stage to the patch constants of the join phase and of
 * the domain stage.
 */
static Bool
ValidateSystemValue(SM4ParseState *state, const SM4Instruction *inst)
{
   static const char *const routine = "ValidateSystemValue";
   const SM4Operand *op = SM4Instruction_Dst(inst, 0);
   uint32 sv = inst->systemValue;
   Bool output = inst->opcode == SM4_OPCODE_DCL_OUTPUT_SGV ||
                 inst->opcode == SM4_OPCODE_DCL_OUTPUT_SIV;
   // Stays 0 for a stage without a case below, so any system value there is refused.
   uint32 allowed = 0;

   switch (SM4_Stage(state)) {
   case SM4_STAGE_VS:
      allowed = output ? kRasterOutputs : SvSet({SM4_SV_VERTEX_ID, SM4_SV_INSTANCE_ID});
      break;
   case SM4_STAGE_GS:
      allowed = output ? kRasterOutputs | SvSet({SM4_SV_PRIMITIVE_ID, SM4_SV_IS_FRONT_FACE})
                       : kVertexAttributes | SvSet({SM4_SV_PRIMITIVE_ID});
      break;
   case SM4_STAGE_HS: /* outputs only: no input declaration of a hull program names one */
      allowed = state->hsPhase == SM4_HS_FORK || state->hsPhase == SM4_HS_JOIN ? kTessFactors
                                                                              : kVertexAttributes;
      break;
   case SM4_STAGE_DS:
      // A domain shader reads tessellation factors as vpc patch constants and position or clip
      // data as control points, so the operand type decides which set applies.
      allowed = output                        ? kRasterOutputs
                : op->type == SM4_OPERAND_VPC ? kTessFactors
                                              : kVertexAttributes;
      break;
   case SM4_STAGE_PS:
      allowed = output ? 0
                       : kRasterOutputs | SvSet({SM4_SV_PRIMITIVE_ID, SM4_SV_IS_FRONT_FACE,
                                                 SM4_SV_SAMPLE_INDEX});
      break;
   default:
      break;
   }
   // The bound on sv comes first because sv is then used as a shift count.
   SM4_CHECK(state, sv < SM4_SV_COUNT && ((allowed >> sv) & 1), routine);

   /*
    * A pixel input of a system value without an index (all but the clip
    * and cull distances and the sample index) stands in one register.
    */
   if (SM4_Stage(state) == SM4_STAGE_PS && op->type == SM4_OPERAND_V &&
       sv != SM4_SV_CLIP_DISTANCE && sv != SM4_SV_CULL_DISTANCE && sv != SM4_SV_SAMPLE_INDEX) {
      // The register is stored plus one, so that 0 can mean none seen: a value in v2 is kept as 3.
      // Declaring the same system value in v3 later gives 4 and is refused.
      uint32 reg = op->index[0].value + 1;
      uint8 *seen = &state->pixelSystemInputReg[sv];
      SM4_CHECK(state, *seen == 0 || *seen == reg, routine);
      *seen = (uint8)reg;
   }
   return TRUE;
}

// Applies the rules of each opcode and records what declarations add. A case that returns is done
// with its instruction. Opcodes without a case go on to the resource and destination mask checks
// at the end, so ordinary arithmetic and sampling meet those.
Bool
SM4Validate_Instruction(SM4ParseState *state, SM4Instruction *inst)
{
   static const char *const routine = "ParseSM4";
   uint32 op = inst->opcode;

   switch (op) {
   case SM4_OPCODE_IF: {
      const SM4Operand *cond = SM4Instruction_Src(inst, 0);
      // The condition must be a single value: either a one-component operand or one component
      // selected from four.
      SM4_CHECK(state, cond->numComponents == SM4_COMPONENTS_1 ||
                       (cond->numComponents == SM4_COMPONENTS_4 &&
                        cond->selectionMode == SM4_SELECT_1),
                routine);
      return TRUE;
   }
   case SM4_OPCODE_CASE: {
      const SM4Operand *value = SM4Instruction_Src(inst, 0);
      // Relies on SM4Validate_FlowControl having accepted this case, which guarantees an open
      // switch on top of the stack. With flowDepth 0 the index would wrap.
      SM4SwitchState *sw = state->flowStack[state->flowDepth - 1].switchState;
      SM4_CHECK(state, value->type == SM4_OPERAND_IMMEDIATE32 &&
                       value->numComponents == SM4_COMPONENTS_1,
                routine);
      uint32 v = value->imm32[0];
      // Case values are kept in a hash table so that duplicates are found without comparing every
      // pair. The top 11 bits of the product pick one of 2048 slots: value 1 starts at 1265 and
      // value 0 at 0.
      uint32 slot = (v * 0x9e3779b1u) >> (32 - 11);
      static_assert(SM4_CASE_SLOTS == 1u << 11);
      // Steps to the next slot, wrapping at the end, until a free one is found or an equal value
      // fails the check. It needs at least one free slot to stop, so SM4_MAX_SWITCH_CASES must
      // remain below SM4_CASE_SLOTS.
      for (;; slot = (slot + 1) % SM4_CASE_SLOTS) {
         Bool used = (sw->caseUsed[slot / 64] >> (slot % 64)) & 1;
         if (!used) {
            break;
         }
         SM4_CHECK(state, sw->caseValues[slot] != v, routine);
      }
      SM4_CHECK(state, sw->numCases < SM4_MAX_SWITCH_CASES, routine);
      sw->caseValues[slot] = v;
      sw->caseUsed[slot / 64] |= 1ull << (slot % 64);
      sw->numCases++;
      return TRUE;
   }
   case SM4_OPCODE_DCL_RESOURCE:
   case SM4_OPCODE_DCL_RESOURCE_STRUCTURED:
      return ValidateResourceDecl(state, inst);
   case SM4_OPCODE_DCL_RESOURCE_RAW:
      // Takes the register first, then applies the extra rule that a raw resource has zero in w0.
      if (!ValidateResourceDecl(state, inst)) {
         return FALSE;
      }
      SM4_CHECK(state, inst->w0 == 0, routine);
      return TRUE;
   case SM4_OPCODE_DCL_CONSTANT_BUFFER: {
      const SM4Operand *cb = SM4Instruction_Src(inst, 0);
      uint32 reg = cb->index[0].value;
      uint32 size = cb->index[1].value;
      SM4_CHECK(state, reg <= 14 && size <= 4096 && state->constantBufferSize[reg] == 0,
                "ValidateConstBufDecl");
      // Size 0 is stored as 4096, the largest size, which keeps 0 free to mean undeclared. Without
      // this a buffer declared with size 0 could be declared twice and not be read at all.
      state->constantBufferSize[reg] = (uint16)(size == 0 ? 4096 : size);
      return TRUE;
   }
   case SM4_OPCODE_DCL_SAMPLER: {
      uint32 reg = SM4Instruction_Src(inst, 0)->index[0].value;
      SM4_CHECK(state, inst->w0 <= 1, routine);
      SM4_CHECK(state, reg <= 15 && !((state->samplersDeclared >> reg) & 1),
                "ValidateSamplerDecl");
      state->samplersDeclared |= (uint16)(1u << reg);
      return TRUE;
   }
   case SM4_OPCODE_DCL_UAV_TYPED:
   case SM4_OPCODE_DCL_UAV_RAW:
   case SM4_OPCODE_DCL_UAV_STRUCTURED:
      return ValidateUavDecl(state, inst);
   case SM4_OPCODE_DCL_TGSM_RAW:
   case SM4_OPCODE_DCL_TGSM_STRUCTURED:
      return ValidateTgsmDecl(state, inst);
   case SM4_OPCODE_DCL_STREAM: {
      uint32 stream = SM4Instruction_Src(inst, 0)->index[0].value;
      // Starts the new stream with no outputs declared, so registers used by an earlier stream can
      // be declared again.
      memset(state->streamOutputMask, 0, sizeof state->streamOutputMask);
      SM4_CHECK(state, stream < 8 && !((state->streamsDeclared >> stream) & 1), routine);
      // Once an output or a topology was declared without a stream, later streams are refused: a
      // program either names its streams from the start or has none.
      SM4_CHECK(state, !state->outputsBeforeStream, routine);
      state->streamsDeclared |= (uint8)(1u << stream);
      return TRUE;
   }
   case SM4_OPCODE_DCL_OUTPUT_TOPOLOGY:
      if (state->streamsDeclared == 0) {
         state->outputsBeforeStream = 1;
      }
      return TRUE;
   case SM4_OPCODE_DCL_TEMPS:
      // state->temps may be the phase set, so the rule of one dcl_temps holds for each phase and
      // not for the whole program.
      SM4_CHECK(state, !state->temps->tempsDeclared, routine);
      SM4_CHECK(state, inst->w0 <= SM4_MAX_TEMPS, routine);
      if (!AddTemps(state, inst->w0)) {
         return FALSE;
      }
      // Set only after the budget accepted the count, so a failed declaration does not enlarge the
      // register limit.
      state->temps->tempsDeclared = 1;
      state->temps->numTemps = inst->w0;
      return TRUE;
   case SM4_OPCODE_DCL_INDEXABLE_TEMP: {
      uint32 reg = inst->w0;
      uint32 size = inst->w1;
      SM4_CHECK(state, size >= 1 && size <= SM4_MAX_TEMPS, routine);
      // The bound is tested before the size lookup. A size of 0 means that the array is not
      // declared yet, which is also why the check above demands a size of at least 1.
      SM4_CHECK(state, reg < SM4_MAX_TEMPS && SM4Temps_Size(state->temps, reg) == 0, routine);
      SM4_CHECK(state, inst->w2 >= 1 && inst->w2 <= 4, routine);
      if (!AddTemps(state, size)) {
         return FALSE;
      }
      SM4Temps_SetSize(state->temps, reg, size);
      return TRUE;
   }
   case SM4_OPCODE_DCL_INDEX_RANGE:
      return ValidateIndexRange(state, inst);
   case SM4_OPCODE_DCL_INPUT: {
      const SM4Operand *in = SM4Instruction_Dst(inst, 0);
      Bool ok = in->indexDim == 0   ? ValidateInputDecl0D(state, in)
                : in->indexDim == 1 ? ValidateInputDecl1D(state, in)
                                    : ValidateInputDecl2D(state, in);
      // Signature entries are derived here just when the state asks for them, and only from a
      // declaration that passed.
      if (ok && state->synthesizeSignatures) {
         SynthesizeInput(state, in);
      }
      return ok;
   }
   case SM4_OPCODE_DCL_INPUT_SGV:
   case SM4_OPCODE_DCL_INPUT_SIV: {
      const SM4Operand *in = SM4Instruction_Dst(inst, 0);
      Bool ok;
      if (!ValidateSystemValue(state, inst)) {
         return FALSE;
      }
      if (in->indexDim == 1) {
         ok = ValidateInputDecl1D(state, in);
      } else if (in->indexDim == 2) {
         ok = ValidateInputDecl2D(state, in);
      } else {
         SM4_FAIL(state, routine);
      }
      if (ok && state->synthesizeSignatures) {
         SynthesizeInput(state, in);
      }
      return ok;
   }
   case SM4_OPCODE_DCL_INPUT_PS:
   case SM4_OPCODE_DCL_INPUT_PS_SGV:
   case SM4_OPCODE_DCL_INPUT_PS_SIV: {
      const SM4Operand *in = SM4Instruction_Dst(inst, 0);
      // Pixel shader inputs have one index, and the interpolation and system value checks below
      // read index[0] as the register.
      SM4_CHECK(state, in->indexDim == 1, "ValidateInputDecl1D");
      if (!ValidateInputDecl1D(state, in)) {
         return FALSE;
      }
      if (op != SM4_OPCODE_DCL_INPUT_PS && !ValidateSystemValue(state, inst)) {
         return FALSE;
      }
      if (in->type == SM4_OPERAND_V) {
         uint32 reg = in->index[0].value; /* below maxInputs: checked above */
         uint32 *mode = &state->inputInterpolation[reg];
         // Components of one register may be declared separately, but they must share one
         // interpolation mode. 0 means that none is recorded yet.
         SM4_CHECK(state, *mode == 0 || *mode == inst->w0, routine);
         *mode = inst->w0;
      }
      if (state->synthesizeSignatures) {
         SynthesizeInput(state, in);
      }
      return TRUE;
   }
   case SM4_OPCODE_DCL_OUTPUT:
   case SM4_OPCODE_DCL_OUTPUT_SGV:
   case SM4_OPCODE_DCL_OUTPUT_SIV:
      if (!ValidateOutputDecl(state, inst, SM4Instruction_Dst(inst, 0))) {
         return FALSE;
      }
      if (op != SM4_OPCODE_DCL_OUTPUT && !ValidateSystemValue(state, inst)) {
         return FALSE;
      }
      // Notes that an output came before any dcl_stream, which the dcl_stream case checks.
      if (state->streamsDeclared == 0) {
         state->outputsBeforeStream = 1;
      }
      if (state->synthesizeSignatures) {
         SynthesizeOutput(state, SM4Instruction_Dst(inst, 0));
      }
      return TRUE;
   case SM4_OPCODE_DCL_FUNCTION_BODY:
      return ValidateFunctionBodyDecl(state, inst);
   case SM4_OPCODE_DCL_FUNCTION_TABLE:
      return ValidateFunctionTableDecl(state, inst);
   case SM4_OPCODE_DCL_INTERFACE:
      return ValidateInterfaceDecl(state, inst);
   case SM4_OPCODE_DCL_THREAD_GROUP:
      // SM4Validate_End requires this flag for compute programs and refuses it for all others.
      state->threadGroupDeclared = 1;
      return TRUE;
   case SM4_OPCODE_CALL:
      return ValidateLabelRef(state, SM4Instruction_Src(inst, 0));
   case SM4_OPCODE_CALLC:
      // callc has its condition as the first source, so the label is the second.
      return ValidateLabelRef(state, SM4Instruction_Src(inst, 1));
   case SM4_OPCODE_LABEL:
      return ValidateLabelDecl(state, SM4Instruction_Src(inst, 0));
   case SM4_OPCODE_INTERFACE_CALL:
      return ValidateInterfaceCall(state, SM4Instruction_Src(inst, 0));
   default:
      break;
   }
   if (!ValidateResourceAccess(state, inst)) {
      return FALSE;
   }
   if (inst->numDst > 0) {
      return ValidateDestMask(state, inst);
   }
   return TRUE;
}

/*
 * End of the program.
 */

/*
 * No label reaches itself: a depth-first search over the calls lists with
 * an explicit stack, marking labels on the current path. One search over
 * all labels finds a cycle exactly when some label reaches itself.
 */
static Bool
ValidateSubroutines(SM4ParseState *state)
{
   static const char *const routine = "ValidateSubroutines";
   uint32 numLabels = 0;

   for (SM4LabelNode *n = state->labels; n != NULL; n = n->next) {
      // Catches a label that was called but did not get a body. This can be judged only at the
      // end, since calls may refer forward.
      SM4_CHECK(state, n->declared, routine);
      // visited is 0 for not reached, 1 for on the current path and 2 for finished.
      n->visited = 0;
      numLabels++;
   }
   if (numLabels == 0) {
      return TRUE;
   }

   typedef struct Frame {
      SM4LabelNode *label;
      SM4CallLink *nextCall;
   } Frame;
   // A label is pushed just when its mark leaves 0, so each is pushed at most once and numLabels
   // frames are enough.
   Frame *stack = (Frame *)QELMM_SafeMalloc(PARSE_POOL, (uint64)numLabels * sizeof(Frame));
   Bool ok = TRUE;
   // Each label serves as a root, because labels that main code does not call, or that are reached
   // only from each other, must be searched too.
   for (SM4LabelNode *root = state->labels; root != NULL && ok; root = root->next) {
      if (root->visited != 0) {
         continue;
      }
      uint32 depth = 0;
      stack[depth++] = {root, root->calls};
      root->visited = 1;
      while (depth > 0 && ok) {
         Frame *top = &stack[depth - 1];
         if (top->nextCall == NULL) {
            // Finished labels are marked 2, not 0. If A calls B and C, and C calls B as well, B is
            // 2 when C reaches it, which is neither an error nor searched again.
            top->label->visited = 2;
            depth--;
            continue;
         }
         SM4LabelNode *callee = top->nextCall->label;
         // Moves on before the callee is pushed, so that the search continues with the next call
         // when it returns to this frame.
         top->nextCall = top->nextCall->next;
         if (callee->visited == 1) {
            // With A calling B and B calling A, A is still 1 when B's link is followed, so the
            // cycle is found here.
            ok = FALSE; /* back on the path: recursion */
         } else if (callee->visited == 0) {
            ASSERT(depth < numLabels);
            callee->visited = 1;
            stack[depth++] = {callee, callee->calls};
         }
      }
   }
   // Freed ahead of the check, because a failed check leaves the function and would leak the
   // stack.
   QELMM_Free(PARSE_POOL, stack);
   SM4_CHECK(state, ok, routine);
   return TRUE;
}

static Bool
ValidateHsParams(SM4ParseState *state)
{
   static const char *const routine = "ValidateHsParams";
   const SM4Program *program = state->program;

   SM4_CHECK(state, state->hsDeclsSeen, routine);
   /* The declarations alone are no hull program. */
   SM4_CHECK(state, state->hsPhase != SM4_HS_DECLS, routine);
   // With a control point phase the program writes its own control points, and the pass-through
   // rules below do not apply.
   if (state->hsControlPointPhaseSeen) {
      return TRUE;
   }
   // Without that phase the input control points become the output unchanged, so both counts must
   // agree. A declared output count of 0 is exempt.
   SM4_CHECK(state, state->outputControlPointCountDecl == 0 ||
                    state->inputControlPointCount == state->outputControlPointCountDecl,
             routine);
   SM4_CHECK(state, program->numInputSignatures == program->numOutputSignatures, routine);
   // Entries are compared position by position, so the two signatures must list the same registers
   // in the same order, with equal masks and types. The equal counts tested above keep the index
   // valid for both arrays.
   for (uint32 i = 0; i < program->numInputSignatures; i++) {
      const SM4SignatureEntry *in = &program->inputSignatures[i];
      const SM4SignatureEntry *out = &program->outputSignatures[i];
      SM4_CHECK(state, in->registerIndex == out->registerIndex && in->mask == out->mask &&
                       in->componentType == out->componentType &&
                       in->minPrecision == out->minPrecision,
                routine);
   }
   return TRUE;
}

// Runs the checks that need the complete program: no open blocks, labels defined and free of
// recursion, hull parameters, and a thread group declaration present in compute programs and
// absent elsewhere. To be called after the last instruction has been validated.
Bool
SM4Validate_End(SM4ParseState *state)
{
   SM4_CHECK(state, state->flowDepth == 0, "ParseSM4");
   if (!ValidateSubroutines(state)) {
      return FALSE;
   }
   if (IsHull(state) && !ValidateHsParams(state)) {
      return FALSE;
   }
   if (SM4_Stage(state) == SM4_STAGE_CS) {
      SM4_CHECK(state, state->threadGroupDeclared, "ParseSM4");
   } else {
      SM4_CHECK(state, !state->threadGroupDeclared, "ParseSM4");
   }
   return TRUE;
}

// Frees what validation allocated in the state, at any point of the parse, and resets the pointers
// so that a second call finds nothing to free. The signature arrays hang on the program and are
// not touched.
void
SM4ParseState_Release(SM4ParseState *state)
{
   // Blocks are still open when a parse failed inside a switch, and their case tables are owned by
   // the stack slots. Closed switches were already freed at their endswitch.
   for (uint32 i = 0; i < state->flowDepth; i++) {
      QELMM_Free(PARSE_POOL, state->flowStack[i].switchState);
      state->flowStack[i].switchState = NULL;
   }
   state->flowDepth = 0;
   SM4LabelNode *lists[2] = {state->labels, state->functionBodies};
   for (SM4LabelNode *node : lists) {
      while (node != NULL) {
         // The successor is read before the node is freed, as its next field is gone afterwards.
         SM4LabelNode *next = node->next;
         for (SM4CallLink *link = node->calls; link != NULL;) {
            SM4CallLink *nextLink = link->next;
            // A link is owned by its caller, while the label it points to is owned by the labels
            // list. Just the link is freed here.
            QELMM_Free(PARSE_POOL, link);
            link = nextLink;
         }
         QELMM_Free(PARSE_POOL, node);
         node = next;
      }
   }
   state->labels = NULL;
   state->functionBodies = NULL;
   state->currentLabel = NULL;
   for (SM4FunctionTableNode *t = state->functionTables; t != NULL;) {
      SM4FunctionTableNode *next = t->next;
      QELMM_Free(PARSE_POOL, t);
      t = next;
   }
   state->functionTables = NULL;
   for (SM4InterfaceNode *n = state->interfaces; n != NULL;) {
      SM4InterfaceNode *next = n->next;
      QELMM_Free(PARSE_POOL, n);
      n = next;
   }
   state->interfaces = NULL;
   // The index holds borrowed pointers to nodes that were freed through the labels list, so the
   // array alone remains to be freed.
   QELMM_Free(PARSE_POOL, state->labelIndex);
   state->labelIndex = NULL;
   state->labelIndexSize = 0;
   state->numLabelNodes = 0;
   // bodyById and tableById still hold pointers to freed nodes. Dropping the flag makes BodyById
   // and TableById return NULL and forces a fresh clearing before the next store.
   state->idTablesCleared = 0;
}
