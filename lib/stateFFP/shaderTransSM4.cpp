/*
 * The shader model 4 and 5 translator: entry, sections and the
 * declaration pass.
 *
 * A program is one section, a hull program one section per phase (cut at
 * its phase markers). Each section is translated in two passes: every
 * declaration first, wherever it stands, then the code.
 */
#include "lib/stateFFP/shaderTransSM4Int.h"

#include <cstddef>


#ifdef QEL_DEBUG
#include "lib/stateFFP/shaderDumpSM4.h"
#include "lib/stateFFP/stateFFPTrans.h"
#endif

// Release builds drop the text, so there a failed check shows itself only through the FALSE that
// travels back up to ShaderTrans_TranslateSM4.
void
SM4Trans_Report(const char *routine, int line)
{
#ifdef QEL_DEBUG
   Warning("Shim3D: %s:%d Shader translation error.\n", routine, line);
#else
   UNUSED_PARAM(routine);
   UNUSED_PARAM(line);
#endif
}

namespace {

// Decides which of TranslateSection's two passes handles an instruction: TRUE sends it to
// DeclareOne in the first pass, and IsSkipped then keeps it out of the second. An opcode accepted
// here therefore needs a case in DeclareOne, whose default is NOT_REACHED.
Bool
IsDeclaration(uint32 opcode)
{
   // The range tests rely on the declaration opcodes having consecutive values. An opcode given a
   // value inside one of these ranges is taken for a declaration. Custom data counts as one too,
   // because an immediate constant buffer arrives that way and has to be set before any code.
   return opcode == SM4_OPCODE_CUSTOMDATA ||
          (opcode >= SM4_OPCODE_DCL_RESOURCE && opcode <= SM4_OPCODE_DCL_GLOBAL_FLAGS) ||
          (opcode >= SM4_OPCODE_DCL_STREAM && opcode <= SM4_OPCODE_DCL_RESOURCE_STRUCTURED) ||
          opcode == SM4_OPCODE_DCL_GS_INSTANCE_COUNT;
}

/* Opcodes that produce no code. */
Bool
IsSkipped(uint32 opcode)
{
   // The phase markers matter here only outside hull programs: ShaderTrans_TranslateSM4 cuts a
   // hull program at its markers and leaves them out of the ranges that it hands to
   // TranslateSection.
   return IsDeclaration(opcode) || opcode == SM4_OPCODE_NOP || opcode == SM4_OPCODE_RESERVED1 ||
          (opcode >= SM4_OPCODE_HS_DECLS && opcode <= SM4_OPCODE_HS_JOIN_PHASE) ||
          opcode == SM4_OPCODE_ABORT || opcode == SM4_OPCODE_DEBUG_BREAK ||
          opcode == SM4_OPCODE_RESERVED0;
}

// Maps a hull phase marker to the emitter's section number. The result 0 means "not a marker" and
// the caller tests for exactly that, so no phase may have the section number 0.
uint32
PhaseOfMarker(uint32 opcode)
{
   switch (opcode) {
   case SM4_OPCODE_HS_DECLS:
      return ZNGI_SECTION_HS_DECLS;
   case SM4_OPCODE_HS_CONTROL_POINT_PHASE:
      return ZNGI_SECTION_HS_CONTROL_POINT_PHASE;
   case SM4_OPCODE_HS_FORK_PHASE:
      return ZNGI_SECTION_HS_FORK_PHASE;
   case SM4_OPCODE_HS_JOIN_PHASE:
      return ZNGI_SECTION_HS_JOIN_PHASE;
   default:
      return 0;
   }
}

/* The register operand of a declaration; a zeroed one when it has none. */
const SM4Operand *
DeclOperand(const SM4Instruction *inst)
{
   // Returning a shared zeroed operand instead of NULL lets the callers read type, indexDim and
   // selectionMode without a null test. It is static and const because its address outlives the
   // call.
   static const SM4Operand kNone = {};
   // The register may stand on either side of a declaration, so the destination is tried first and
   // the first source after it.
   if (inst->numDst != 0) {
      return SM4Instruction_Dst(inst, 0);
   }
   return inst->numSrc != 0 ? SM4Instruction_Src(inst, 0) : &kNone;
}

// TRUE only when the operand has exactly `dims` indices and each is a plain 32-bit immediate. The
// callers read index[i].value as the register or slot number right after this test, which would be
// meaningless for a relative index.
Bool
HasImmediateIndices(const SM4Operand *op, uint32 dims)
{
   if (op->indexDim != dims) {
      return FALSE;
   }
   for (uint32 i = 0; i < dims; i++) {
      if (op->index[i].representation != SM4_INDEX_IMMEDIATE32) {
         return FALSE;
      }
   }
   return TRUE;
}

/*
 * The emitter keeps one semantic index per input register: a register
 * declared again (another component, a system value) must agree with it.
 */
Bool
InputIndexAgrees(const ZNGIEmitter *emitter, uint32 reg, uint32 index)
{
   // The first entry with this register decides. For example, v3 declared as a generic input holds
   // index 3, so a later system value on another component of v3 whose index is 0 is refused. A
   // register not declared yet agrees with any index.
   for (uint32 i = 0; i < emitter->inCount; i++) {
      if (emitter->inputs[i].reg == reg) {
         return emitter->inputs[i].semanticIndex == index;
      }
   }
   return TRUE;
}

/* A register operand of `type` with one immediate index below `limit`. */
Bool
OneSlot(const SM4Operand *op, uint32 type, uint32 limit, uint32 *slot)
{
   // The index count is tested before index[0] is compared with the limit, and *slot is written
   // only on success. Callers use the slot to index fixed-size state and emitter tables, so
   // `limit` has to be the size of the table in question.
   if (op->type != type || !HasImmediateIndices(op, 1) || op->index[0].value >= limit) {
      return FALSE;
   }
   *slot = op->index[0].value;
   return TRUE;
}

// Gives the x, y, z, w write mask as bits 0 to 3. An operand that has not four components, or
// selects them other than by mask, gives 0, so callers that need a real mask test the selection
// mode themselves.
uint32
DeclMask(const SM4Operand *op)
{
   return op->numComponents == SM4_COMPONENTS_4 && op->selectionMode == SM4_SELECT_MASK
             ? op->component[0] & 0xf
             : 0;
}

// Queues an output instead of declaring it at once. TranslateSection hands the queue to the
// emitter after the section's last declaration, in the order of the declarations.
Bool
AppendPendingOutput(SM4TransState *state, uint32 semantic, uint32 index, uint32 reg,
                    uint32 mask)
{
   SM4T_CHECK(state->pendingOutputCount < SM4T_MAX_PENDING_OUTPUTS);
   SM4PendingOutput *p = &state->pendingOutputs[state->pendingOutputCount++];
   p->semantic = semantic;
   p->semanticIndex = index;
   p->reg = reg;
   p->mask = (uint8)mask;
   // The stream is fixed at this moment, so a dcl_stream affects the outputs that follow it and
   // not those already queued.
   p->stream = state->currentStream;
   return TRUE;
}

/* dcl_input: system-generated registers, inputs, control points. */
Bool
DeclareInput(SM4TransState *state, const SM4Instruction *inst)
{
   ZNGIEmitter *emitter = state->emitter;
   const SM4Operand *op = DeclOperand(inst);
   uint32 mask = DeclMask(op);

   // Operands without an index name a single system register. Each is kept in its own state field,
   // not in state->inputs, which is indexed by v# number.
   if (op->indexDim == 0) {
      switch (op->type) {
      case SM4_OPERAND_VPRIM:
         state->primitiveId = ZNGIEmit_PrimitiveIdInput(emitter);
         return TRUE;
      case SM4_OPERAND_VOUTPUT_CONTROL_POINT_ID:
         state->outputControlPointId = ZNGIEmit_OutputControlPointIdInput(emitter);
         return TRUE;
      case SM4_OPERAND_VFORK_INSTANCE_ID:
         state->forkInstanceId = ZNGIEmit_ForkInstanceIdInput(emitter);
         return TRUE;
      case SM4_OPERAND_VJOIN_INSTANCE_ID:
         state->joinInstanceId = ZNGIEmit_JoinInstanceIdInput(emitter);
         return TRUE;
      case SM4_OPERAND_VTHREAD_ID_IN_GROUP_FLATTENED:
         state->threadIdInGroupFlattened = ZNGIEmit_ThreadIdInGroupFlattenedInput(emitter);
         return TRUE;
      case SM4_OPERAND_VINSTANCE_ID:
         state->gsInstanceId = ZNGIEmit_GSInstanceIdInput(emitter);
         return TRUE;
      case SM4_OPERAND_VDOMAIN:
         state->domainPoint = ZNGIEmit_DomainPointInput(emitter, mask);
         return TRUE;
      case SM4_OPERAND_VTHREAD_ID:
         state->threadId = ZNGIEmit_ThreadIdInput(emitter, mask);
         return TRUE;
      case SM4_OPERAND_VTHREAD_GROUP_ID:
         state->threadGroupId = ZNGIEmit_ThreadGroupIdInput(emitter, mask);
         return TRUE;
      case SM4_OPERAND_VTHREAD_ID_IN_GROUP:
         state->threadIdInGroup = ZNGIEmit_ThreadIdInGroupInput(emitter, mask);
         return TRUE;
      case SM4_OPERAND_VCOVERAGE_MASK:
         state->inputCoverageMask = ZNGIEmit_InputCoverageMask(emitter);
         return TRUE;
      // The register is accepted, but nothing is declared in the emitter and no state is set for
      // it.
      case SM4_OPERAND_CYCLE_COUNTER:
         return TRUE;
      default:
         NOT_REACHED();
      }
   }

   // From here on the mask goes into the input signature, so an operand without a true
   // four-component mask is refused. The unindexed registers above do not pass this test and can
   // have a mask of 0.
   SM4T_CHECK(op->numComponents == SM4_COMPONENTS_4 && op->selectionMode == SM4_SELECT_MASK);
   if (op->indexDim == 1) {
      SM4T_CHECK(HasImmediateIndices(op, 1));
      uint32 reg = op->index[0].value;
      SM4T_CHECK(reg < SM4T_MAX_INPUTS);
      switch (op->type) {
      case SM4_OPERAND_V:
         // A plain v# with one index is taken from vertex programs only. Pixel inputs come through
         // DeclarePixelInput, and per-vertex inputs have two indices and are handled further down.
         SM4T_CHECK(state->stage == SM4_STAGE_VS);
         SM4T_CHECK(emitter->inCount < ZNGIEMIT_MAX_INPUTS);
         // A generic input uses its register number as its semantic index, hence `reg` twice: v5
         // becomes generic 5. The test must come before the declaration, which adds the entry that
         // it would look for.
         SM4T_CHECK(InputIndexAgrees(emitter, reg, reg));
         state->inputs[reg] =
            ZNGIEmit_DeclareVSInput(emitter, reg, ZNGI_SEM_GENERIC, reg, mask);
         return TRUE;
      case SM4_OPERAND_VPC:
         SM4T_CHECK(emitter->patchConstCount < ZNGIEMIT_MAX_PATCH_CONSTANTS);
         ZNGIEmit_DeclarePatchConstantReg(emitter, reg, mask);
         return TRUE;
      default:
         NOT_REACHED();
      }
   }
   // With two indices the first is the outer one, over vertices or control points, and the second
   // is the register. Only the register is held against the register limits; the outer value is
   // passed on to the emitter.
   SM4T_CHECK(HasImmediateIndices(op, 2));
   uint32 outer = op->index[0].value;
   uint32 reg = op->index[1].value;
   switch (op->type) {
   case SM4_OPERAND_VICP:
      SM4T_CHECK(reg < ZNGIEMIT_MAX_CONTROL_POINTS &&
                 emitter->icpCount < ZNGIEMIT_MAX_CONTROL_POINTS);
      ZNGIEmit_DeclareInputControlPoint(emitter, outer, reg, mask);
      return TRUE;
   case SM4_OPERAND_VOCP:
      SM4T_CHECK(reg < ZNGIEMIT_MAX_CONTROL_POINTS &&
                 emitter->ocpCount < ZNGIEMIT_MAX_CONTROL_POINTS);
      ZNGIEmit_DeclareOutputControlPoint(emitter, outer, reg, mask);
      return TRUE;
   case SM4_OPERAND_V:
      SM4T_CHECK(reg < SM4T_MAX_INPUTS && emitter->inCount < ZNGIEMIT_MAX_INPUTS);
      SM4T_CHECK(InputIndexAgrees(emitter, reg, reg));
      ZNGIEmit_DeclareGSHSInput(emitter, outer, reg, ZNGI_SEM_GENERIC, reg, mask);
      return TRUE;
   default:
      NOT_REACHED();
   }
}

/* System values that are scalars of their stage, never read per vertex. */
bool
IsStageScalarValue(uint32 semantic)
{
   switch (semantic) {
   case ZNGI_SEM_PRIM_ID:
   case ZNGI_SEM_VERTEXID:
   case ZNGI_SEM_INSTANCEID:
   case ZNGI_SEM_IS_FRONTFACE:
   case ZNGI_SEM_SAMPLE:
      return true;
   default:
      return false;
   }
}

/* dcl_input_sgv and dcl_input_siv. */
Bool
DeclareSystemInput(SM4TransState *state, const SM4Instruction *inst)
{
   ZNGIEmitter *emitter = state->emitter;
   const SM4Operand *op = DeclOperand(inst);
   SM4T_CHECK(op->numComponents == SM4_COMPONENTS_4 && op->selectionMode == SM4_SELECT_MASK);
   uint32 mask = DeclMask(op);
   uint32 semantic, index;

   if (op->indexDim == 1) {
      SM4T_CHECK(HasImmediateIndices(op, 1));
      uint32 reg = op->index[0].value;
      SM4T_CHECK(reg < SM4T_MAX_INPUTS);
      // SM4Trans_SystemValue supplies both the semantic and its index. The two variables are not
      // initialised, so they may be read only after it has succeeded.
      if (!SM4Trans_SystemValue(inst->systemValue, reg, &semantic, &index)) {
         return FALSE;
      }
      switch (op->type) {
      case SM4_OPERAND_V:
         SM4T_CHECK(emitter->inCount < ZNGIEMIT_MAX_INPUTS);
         // Unlike in DeclareInput, the index compared is the one of the system value and not the
         // register number, because that is what the emitter will store for the register.
         SM4T_CHECK(InputIndexAgrees(emitter, reg, index));
         state->inputs[reg] = ZNGIEmit_DeclareVSInput(emitter, reg, semantic, index, mask);
         return TRUE;
      case SM4_OPERAND_VPC:
         SM4T_CHECK(emitter->patchConstCount < ZNGIEMIT_MAX_PATCH_CONSTANTS);
         ZNGIEmit_DeclarePatchConstant(emitter, reg, semantic, index, mask);
         return TRUE;
      default:
         SM4T_FAIL();
      }
   }
   SM4T_CHECK(HasImmediateIndices(op, 2));
   uint32 reg = op->index[1].value;
   SM4T_CHECK(reg < SM4T_MAX_INPUTS && emitter->inCount < ZNGIEMIT_MAX_INPUTS);
   if (!SM4Trans_SystemValue(inst->systemValue, reg, &semantic, &index)) {
      return FALSE;
   }
   /* A primitive, an instance or a sample has one such value, not one per vertex. */
   SM4T_CHECK(!IsStageScalarValue(semantic));
   SM4T_CHECK(InputIndexAgrees(emitter, reg, index));
   ZNGIEmit_DeclareGSHSInput(emitter, op->index[0].value, reg, semantic, index, mask);
   return TRUE;
}

/* dcl_input_ps, dcl_input_ps_sgv and dcl_input_ps_siv. */
Bool
DeclarePixelInput(SM4TransState *state, const SM4Instruction *inst)
{
   ZNGIEmitter *emitter = state->emitter;
   const SM4Operand *op = DeclOperand(inst);
   uint32 reg;
   SM4T_CHECK(OneSlot(op, SM4_OPERAND_V, SM4T_MAX_INPUTS, &reg));
   SM4T_CHECK(emitter->inCount < ZNGIEMIT_MAX_INPUTS);
   uint32 mask = DeclMask(op);
   uint32 interp = SM4Trans_Interpolation(inst->w0);
   // SM4Trans_Interpolation answers ~0 for a mode that it cannot map, so that value must be
   // stopped before it reaches the emitter.
   SM4T_CHECK(interp != ~0u);

   if (inst->opcode == SM4_OPCODE_DCL_INPUT_PS) {
      state->inputs[reg] =
         ZNGIEmit_DeclarePSInputAt(emitter, ZNGI_SEM_GENERIC, reg, reg, interp, mask);
      return TRUE;
   }
   SM4T_CHECK(op->numComponents == SM4_COMPONENTS_4 && op->selectionMode == SM4_SELECT_MASK);
   uint32 semantic, index;
   if (!SM4Trans_SystemValue(inst->systemValue, reg, &semantic, &index)) {
      return FALSE;
   }
   // For a dcl_input_ps_sgv the token's interpolation mode is replaced by constant, with system
   // value 1 as the exception that keeps the mode it was given. A dcl_input_ps_siv keeps its mode
   // for all values.
   if (inst->opcode == SM4_OPCODE_DCL_INPUT_PS_SGV && inst->systemValue != 1) {
      interp = ZNGI_INTERP_CONSTANT;
   }
   state->inputs[reg] = ZNGIEmit_DeclarePSInputAt(emitter, semantic, index, reg, interp, mask);
   // The front-face register is remembered so that TranslateSection can swap it for a computed
   // temporary before the code pass. A non-zero frontFaceMask is what marks it as present, since
   // register 0 is a valid number.
   if (inst->opcode == SM4_OPCODE_DCL_INPUT_PS_SGV && inst->systemValue == 9) {
      state->frontFaceReg = reg;
      state->frontFaceMask = mask;
   }
   return TRUE;
}

/* dcl_output: depth and coverage outputs at once, the others pending. */
Bool
DeclareOutput(SM4TransState *state, const SM4Instruction *inst)
{
   ZNGIEmitter *emitter = state->emitter;
   const SM4Operand *op = DeclOperand(inst);
   SM4T_CHECK(op->selectionMode == SM4_SELECT_MASK);

   switch (op->type) {
   case SM4_OPERAND_OMASK:
      // The coverage mask can be declared once per program. A second declaration is refused
      // through the flag that the emitter keeps.
      SM4T_CHECK(state->stage == SM4_STAGE_PS && op->indexDim == 0 &&
                 !emitter->outputCoverageMaskDeclared);
      state->outputCoverageMask = ZNGIEmit_PSSpecialOutput(emitter, ZNGI_FILE_OUTPUT_COVERAGE_MASK);
      return TRUE;
   case SM4_OPERAND_ODEPTH:
   case SM4_OPERAND_OUTPUT_DEPTH_GREATER_EQUAL:
   case SM4_OPERAND_OUTPUT_DEPTH_LESS_EQUAL:
      // The three depth forms share the emitter's single depthOutFile, so a program that declares
      // one of them cannot declare another, or the same one again.
      SM4T_CHECK(state->stage == SM4_STAGE_PS && op->indexDim == 0 &&
                 emitter->depthOutFile == 0);
      state->outputDepth = ZNGIEmit_PSSpecialOutput(emitter, SM4Trans_RegisterFile(op->type));
      return TRUE;
   default:
      break;
   }
   uint32 reg;
   SM4T_CHECK(OneSlot(op, SM4_OPERAND_O, SM4T_MAX_PENDING_OUTPUTS, &reg));
   // A pixel output's register number becomes its colour index, so o2 is queued as colour 2, while
   // in the other stages o2 is generic 2.
   uint32 semantic = state->stage == SM4_STAGE_PS ? ZNGI_SEM_COLOR : ZNGI_SEM_GENERIC;
   return AppendPendingOutput(state, semantic, reg, reg, DeclMask(op));
}

Bool
DeclareSystemOutput(SM4TransState *state, const SM4Instruction *inst)
{
   const SM4Operand *op = DeclOperand(inst);
   uint32 reg;
   SM4T_CHECK(op->numComponents == SM4_COMPONENTS_4 && op->selectionMode == SM4_SELECT_MASK);
   SM4T_CHECK(OneSlot(op, SM4_OPERAND_O, SM4T_MAX_PENDING_OUTPUTS, &reg));
   uint32 semantic, index;
   if (!SM4Trans_SystemValue(inst->systemValue, reg, &semantic, &index)) {
      return FALSE;
   }
   // The queued entry holds both numbers: the semantic index comes from the system value, while
   // `reg` stays the register that the code writes to. For plain outputs the two are equal.
   return AppendPendingOutput(state, semantic, index, reg, DeclMask(op));
}

/*
 * A geometry program takes a patch as a primitive of its own vertex count;
 * only the counts of points, lines, triangles and their adjacency forms
 * (1, 2, 3, 4, 6) have one.
 */
Bool
GeometryPatchTakesPrimitive(uint32 primitive)
{
   // Values below 8 pass without a look at vertex counts. From 8 on the value is a patch of
   // primitive - 7 vertices: 8 has one vertex and 11 has four, which pass; 12 has five and fails;
   // 13 has six and passes; 14 and above fail.
   if (primitive < 8) {
      return TRUE;
   }
   uint32 vertices = primitive - 7;
   return vertices <= 4 || vertices == 6;
}

Bool
DeclareInterface(SM4TransState *state, const SM4Instruction *inst)
{
   ZNGIEmitter *emitter = state->emitter;
   const uint32 *ids;
   switch (inst->opcode) {
   case SM4_OPCODE_DCL_FUNCTION_BODY:
      SM4T_CHECK(emitter->functionBodyCount < ZNGIEMIT_MAX_FUNCTION_BODIES);
      ZNGIEmit_DeclareFunctionBody(emitter, inst->w0);
      return TRUE;
   case SM4_OPCODE_DCL_FUNCTION_TABLE:
      // The list of ids begins at word 2 of the instruction and w1 is its length, which is why w1
      // is checked before the emitter is given the pointer.
      ids = (const uint32 *)SM4Instruction_GetPointer(inst, 2);
      SM4T_CHECK(emitter->functionTableCount < ZNGIEMIT_MAX_FUNCTION_TABLES &&
                 inst->w1 <= ZNGIEMIT_MAX_TABLE_BODIES);
      ZNGIEmit_DeclareFunctionTable(emitter, inst->w0, inst->w1, ids);
      return TRUE;
   default:
      ids = (const uint32 *)SM4Instruction_GetPointer(inst, 4);
      // w3 packs two numbers. The low half is the number of table ids, which start at word 4, and
      // the high half is passed on separately: 0x00020003 means three ids and a second value of 2.
      SM4T_CHECK(emitter->interfaceCount < ZNGIEMIT_MAX_INTERFACES &&
                 (inst->w3 & 0xffff) <= ZNGIEMIT_MAX_INTERFACE_TABLES);
      ZNGIEmit_DeclareInterface(emitter, inst->w0, inst->w1, inst->w2, inst->w3 & 0xffff,
                                inst->w3 >> 16, ids);
      return TRUE;
   }
}

Bool
DeclareResource(SM4TransState *state, const SM4Instruction *inst)
{
   ZNGIEmitter *emitter = state->emitter;
   const SM4Operand *op = DeclOperand(inst);
   uint32 slot;
   SM4T_CHECK(OneSlot(op, SM4_OPERAND_T, SM4T_MAX_RESOURCES, &slot));
   SM4T_CHECK(emitter->resourceCount < ZNGIEMIT_MAX_RESOURCES);

   switch (inst->opcode) {
   case SM4_OPCODE_DCL_RESOURCE: {
      uint32 dim = SM4Trans_ResourceDim(inst->w0);
      uint32 ret[4];
      // All four component types have to be known before anything is declared, so a bad type
      // leaves no half-declared resource in the emitter.
      for (uint32 c = 0; c < 4; c++) {
         ret[c] = SM4Trans_ReturnType(inst->w[2 + c]);
         SM4T_CHECK(ret[c] != ~0u);
      }
      SM4T_CHECK(dim != ~0u && inst->w1 <= 8);
      ZNGIEmit_DeclareTypedResource(emitter, slot, dim, ret[0], ret[1], ret[2], ret[3],
                                    inst->w1);
      // The dimension is stored as the token encodes it, not as the emitter's value in `dim`. Code
      // that reads resourceDim has to expect the token's numbering.
      state->resourceDim[slot] = inst->w0;
      return TRUE;
   }
   case SM4_OPCODE_DCL_RESOURCE_RAW:
      ZNGIEmit_DeclareRawResource(emitter, slot);
      break;
   default:
      // The stride is in bytes and must be a whole number of 32-bit words: 12 and 2048 are taken,
      // while 0, 10 and 2052 are refused.
      SM4T_CHECK(inst->w0 != 0 && inst->w0 % 4 == 0 && inst->w0 <= 2048);
      ZNGIEmit_DeclareStructuredResource(emitter, slot, inst->w0);
      break;
   }
   // Raw and structured buffers have no texture dimension. Writing 0 also clears a value that an
   // earlier typed declaration may have left in the slot.
   state->resourceDim[slot] = 0;
   return TRUE;
}

Bool
DeclareUAV(SM4TransState *state, const SM4Instruction *inst)
{
   ZNGIEmitter *emitter = state->emitter;
   const SM4Operand *op = DeclOperand(inst);
   uint32 slot;
   SM4T_CHECK(op->numComponents == SM4_COMPONENTS_0);
   SM4T_CHECK(OneSlot(op, SM4_OPERAND_U, SM4T_MAX_UAVS, &slot));
   SM4T_CHECK(emitter->uavCount < ZNGIEMIT_MAX_UAVS);

   switch (inst->opcode) {
   case SM4_OPCODE_DCL_UAV_TYPED: {
      uint32 dim = SM4Trans_ResourceDim(inst->w0);
      uint32 ret = SM4Trans_ReturnType(inst->w2);
      // Both translations report an unknown token value as ~0, so one test before the call covers
      // them, and uavDim is written only for a UAV that was declared.
      SM4T_CHECK(dim != ~0u && ret != ~0u);
      ZNGIEmit_DeclareTypedUAV(emitter, slot, dim, ret, inst->w1 != 0);
      state->uavDim[slot] = inst->w0;
      return TRUE;
   }
   case SM4_OPCODE_DCL_UAV_RAW:
      ZNGIEmit_DeclareRawUAV(emitter, slot, inst->w0 != 0);
      return TRUE;
   default:
      ZNGIEmit_DeclareStructuredUAV(emitter, slot, inst->w1, (inst->w0 & 0xff) != 0,
                                    ((inst->w0 >> 8) & 0xff) != 0);
      return TRUE;
   }
}

Bool
DeclareSharedMemory(SM4TransState *state, const SM4Instruction *inst)
{
   const SM4Operand *op = DeclOperand(inst);
   uint32 reg;
   SM4T_CHECK(OneSlot(op, SM4_OPERAND_G, ZNGIEMIT_NUM_SHARED_MEMORY, &reg));
   // Each g# register can be declared once. The register number is checked against the limit
   // first, because this query uses it.
   SM4T_CHECK(!ZNGIEmit_SharedMemoryDeclared(state->emitter, reg));
   if (inst->opcode == SM4_OPCODE_DCL_TGSM_RAW) {
      SM4T_CHECK(inst->w0 < 65536);
      ZNGIEmit_DeclareTGSMRaw(state->emitter, reg, inst->w0);
   } else {
      // Both numbers are limited to 16 bits separately: 65535 passes and 65536 fails. Their
      // product is not tested here.
      SM4T_CHECK(inst->w0 < 65536 && inst->w1 < 65536);
      ZNGIEmit_DeclareTGSMStructured(state->emitter, reg, inst->w0, inst->w1);
   }
   return TRUE;
}

Bool
DeclareIndexRange(SM4TransState *state, const SM4Instruction *inst)
{
   ZNGIEmitter *emitter = state->emitter;
   const SM4Operand *op = DeclOperand(inst);
   SM4T_CHECK(op->type == SM4_OPERAND_V || op->type == SM4_OPERAND_O ||
              op->type == SM4_OPERAND_VICP || op->type == SM4_OPERAND_VPC);
   SM4T_CHECK(op->numComponents == SM4_COMPONENTS_4 && op->selectionMode == SM4_SELECT_MASK);
   SM4T_CHECK(emitter->indexRangeCount < ZNGIEMIT_MAX_INDEX_RANGES);
   uint32 file = SM4Trans_RegisterFile(op->type);
   uint32 mask = DeclMask(op);
   // A range over registers with one index uses the one-dimensional form. Anything else falls
   // through and must have exactly two immediate indices, so an index relative to a register is
   // refused in either form.
   if (op->indexDim == 1 && HasImmediateIndices(op, 1)) {
      ZNGIEmit_DeclareIndexRange(emitter, file, mask, op->index[0].value, inst->w0);
      return TRUE;
   }
   SM4T_CHECK(HasImmediateIndices(op, 2));
   ZNGIEmit_DeclareIndexRange2D(emitter, file, mask, op->index[0].value, op->index[1].value,
                                inst->w0);
   return TRUE;
}

Bool
DeclareGlobalFlags(SM4TransState *state, const SM4Instruction *inst)
{
   ZNGIEmitter *emitter = state->emitter;
   uint32 w0 = inst->w0;
   // Each byte of w0 is a separate flag that counts as set when it is not zero. With w0 =
   // 0x01000100, for instance, doubles and raw and structured buffers are enabled and the other
   // two stay off. A flag that is not set changes nothing in the emitter.
   if (w0 & 0xff) {
      ZNGIEmit_SetRefactoringAllowed(emitter);
   }
   if ((w0 >> 8) & 0xff) {
      ZNGIEmit_SetEnableDoubles(emitter);
   }
   if ((w0 >> 24) & 0xff) {
      ZNGIEmit_SetEnableRawStructuredBuffers(emitter);
   }
   if ((w0 >> 16) & 0xff) {
      ZNGIEmit_SetForceEarlyDepthStencil(emitter);
   }
   return TRUE;
}

// Handles one declaration in the first pass. Most settings go straight to the emitter; what the
// code pass needs to resolve operands, such as tempBase, inputs and resourceDim, stays in the
// state. Values from the guest program are checked before the emitter call that uses them.
Bool
DeclareOne(SM4TransState *state, const SM4Instruction *inst)
{
   ZNGIEmitter *emitter = state->emitter;
   const SM4Operand *op = DeclOperand(inst);
   uint32 w0 = inst->w0;

   switch (inst->opcode) {
   case SM4_OPCODE_CUSTOMDATA:
      // Only class 3 carries the immediate constant buffer; custom data of other classes is
      // accepted and ignored. The length w4 is in 32-bit words and has to fill whole
      // four-component rows, so 8 words make two rows and 6 words are refused. A program can have
      // one such buffer.
      if (w0 == 3) {
         const uint32 *data = (const uint32 *)SM4Instruction_GetPointer(inst, 2);
         SM4T_CHECK(data != NULL && inst->w4 != 0 && inst->w4 % 4 == 0 &&
                    inst->w4 <= ZNGIEMIT_MAX_ICB_WORDS && emitter->icbSize == 0);
         ZNGIEmit_SetImmediateConstantBuffer(emitter, data, inst->w4);
      }
      return TRUE;
   case SM4_OPCODE_DCL_RESOURCE:
   case SM4_OPCODE_DCL_RESOURCE_RAW:
   case SM4_OPCODE_DCL_RESOURCE_STRUCTURED:
      return DeclareResource(state, inst);
   case SM4_OPCODE_DCL_CONSTANT_BUFFER: {
      SM4T_CHECK(op->type == SM4_OPERAND_CB && HasImmediateIndices(op, 2));
      uint32 slot = op->index[0].value;
      uint32 size = op->index[1].value;
      SM4T_CHECK(slot < ZNGIEMIT_NUM_CONSTANT_BUFFERS && !emitter->constantBuffers[slot].declared);
      // A size of 0 or one above 4096 is declared as the full 4096, and any other size is kept: 0
      // and 5000 both become 4096, while 16 stays 16.
      ZNGIEmit_DeclareConstantBuffer(emitter, slot, size == 0 || size > 4096 ? 4096 : size);
      return TRUE;
   }
   case SM4_OPCODE_DCL_SAMPLER: {
      uint32 slot;
      SM4T_CHECK(w0 <= 1);
      SM4T_CHECK(OneSlot(op, SM4_OPERAND_S, ZNGIEMIT_MAX_SAMPLERS, &slot));
      SM4T_CHECK(emitter->samplerCount < ZNGIEMIT_MAX_SAMPLERS);
      ZNGIEmit_DeclareSamplerEx(emitter, slot, w0 == 1);
      return TRUE;
   }
   case SM4_OPCODE_DCL_INDEX_RANGE:
      return DeclareIndexRange(state, inst);
   case SM4_OPCODE_DCL_OUTPUT_TOPOLOGY: {
      uint32 topology = SM4Trans_OutputTopology(w0);
      SM4T_CHECK(topology != ~0u);
      // The topology is bound to the stream selected so far, so the order of dcl_stream and this
      // declaration matters. Without any dcl_stream it is stream 0, because the state starts
      // zeroed.
      ZNGIEmit_SetGSOutputPrimitive(emitter, topology, state->currentStream);
      return TRUE;
   }
   case SM4_OPCODE_DCL_INPUT_PRIMITIVE: {
      uint32 primitive = SM4Trans_InputPrimitive(w0);
      SM4T_CHECK(primitive != ~0u);
      // The patch test reads the token's own value w0, not the translated `primitive`, and applies
      // only to geometry programs.
      SM4T_CHECK(state->stage != SM4_STAGE_GS || GeometryPatchTakesPrimitive(w0));
      ZNGIEmit_SetGSInputPrimitive(emitter, primitive);
      return TRUE;
   }
   case SM4_OPCODE_DCL_MAX_OUTPUT_VERTEX_COUNT:
      ZNGIEmit_SetGSMaxOutputVertices(emitter, w0);
      return TRUE;
   case SM4_OPCODE_DCL_INPUT:
      return DeclareInput(state, inst);
   case SM4_OPCODE_DCL_INPUT_SGV:
   case SM4_OPCODE_DCL_INPUT_SIV:
      return DeclareSystemInput(state, inst);
   case SM4_OPCODE_DCL_INPUT_PS:
   case SM4_OPCODE_DCL_INPUT_PS_SGV:
   case SM4_OPCODE_DCL_INPUT_PS_SIV:
      return DeclarePixelInput(state, inst);
   case SM4_OPCODE_DCL_OUTPUT:
      return DeclareOutput(state, inst);
   case SM4_OPCODE_DCL_OUTPUT_SGV:
      // Generated values as outputs are accepted from the geometry stage alone, whereas
      // dcl_output_siv below has no such limit.
      SM4T_CHECK(state->stage == SM4_STAGE_GS);
      return DeclareSystemOutput(state, inst);
   case SM4_OPCODE_DCL_OUTPUT_SIV:
      return DeclareSystemOutput(state, inst);
   case SM4_OPCODE_DCL_TEMPS:
      // tempBase doubles as the "already declared" mark: once it is non-zero, another dcl_temps in
      // the same section fails. Hull programs get a fresh start because TranslateSection sets it
      // back to 0 for each section.
      SM4T_CHECK(state->tempBase == 0 && w0 <= 4096);
      if (w0 != 0) {
         state->tempBase = ZNGIEmit_AllocTemps(emitter, w0);
      }
      return TRUE;
   case SM4_OPCODE_DCL_INDEXABLE_TEMP:
      SM4T_CHECK(inst->w2 >= 1 && inst->w2 <= 4);
      SM4T_CHECK(w0 < ZNGIEMIT_NUM_INDEXABLE_TEMPS && !ZNGIEmit_IndexableTempDeclared(emitter, w0));
      SM4T_CHECK(inst->w1 >= 1 && inst->w1 <= 4096);
      // The component count becomes a mask of that many low bits: 1 gives 0x1, 3 gives 0x7 and 4
      // gives 0xf. The check of w2 above keeps the shift within that range.
      ZNGIEmit_DeclareIndexableTemp(emitter, w0, inst->w1, (1u << inst->w2) - 1);
      return TRUE;
   case SM4_OPCODE_DCL_GLOBAL_FLAGS:
      return DeclareGlobalFlags(state, inst);
   case SM4_OPCODE_DCL_STREAM: {
      uint32 stream;
      SM4T_CHECK(OneSlot(op, SM4_OPERAND_STREAM, 4, &stream));
      // This only changes the state. Later output and topology declarations pick the stream up
      // from there.
      state->currentStream = (uint8)stream;
      return TRUE;
   }
   case SM4_OPCODE_DCL_FUNCTION_BODY:
   case SM4_OPCODE_DCL_FUNCTION_TABLE:
   case SM4_OPCODE_DCL_INTERFACE:
      return DeclareInterface(state, inst);
   case SM4_OPCODE_DCL_INPUT_CONTROL_POINT_COUNT:
      ZNGIEmit_SetInputControlPointCount(emitter, w0);
      return TRUE;
   case SM4_OPCODE_DCL_OUTPUT_CONTROL_POINT_COUNT:
      ZNGIEmit_SetOutputControlPointCount(emitter, w0);
      return TRUE;
   case SM4_OPCODE_DCL_TESS_DOMAIN: {
      uint32 domain = SM4Trans_TessDomain(w0);
      SM4T_CHECK(domain != ~0u);
      ZNGIEmit_SetTessDomain(emitter, domain);
      return TRUE;
   }
   case SM4_OPCODE_DCL_TESS_PARTITIONING: {
      uint32 partitioning = SM4Trans_TessPartitioning(w0);
      SM4T_CHECK(partitioning != ~0u);
      ZNGIEmit_SetTessPartitioning(emitter, partitioning);
      return TRUE;
   }
   case SM4_OPCODE_DCL_TESS_OUTPUT_PRIMITIVE: {
      uint32 primitive = SM4Trans_TessOutputPrimitive(w0);
      SM4T_CHECK(primitive != ~0u);
      ZNGIEmit_SetTessOutputPrimitive(emitter, primitive);
      return TRUE;
   }
   case SM4_OPCODE_DCL_HS_MAX_TESSFACTOR: {
      float factor;
      // w0 holds the bit pattern of a float, so it is copied bytewise; a plain conversion would
      // turn the bits into a large number.
      memcpy(&factor, &inst->w0, sizeof factor);
      ZNGIEmit_SetHSMaxTessFactor(emitter, factor);
      return TRUE;
   }
   case SM4_OPCODE_DCL_HS_FORK_PHASE_INSTANCE_COUNT:
      ZNGIEmit_SetHSForkInstanceCount(emitter, w0);
      return TRUE;
   case SM4_OPCODE_DCL_HS_JOIN_PHASE_INSTANCE_COUNT:
      ZNGIEmit_SetHSJoinInstanceCount(emitter, w0);
      return TRUE;
   case SM4_OPCODE_DCL_THREAD_GROUP: {
      uint64 x = w0, y = inst->w1, z = inst->w2;
      SM4T_CHECK(x >= 1 && x <= 1024 && y >= 1 && y <= 1024 && z >= 1 && z <= 64);
      // Each dimension can be within its own limit and the group still be too large: 32 x 32 x 1
      // is 1024 and passes, 32 x 32 x 2 is 2048 and fails.
      SM4T_CHECK(x * y * z <= 1024);
      ZNGIEmit_SetThreadGroupCount(emitter, w0, inst->w1, inst->w2);
      return TRUE;
   }
   case SM4_OPCODE_DCL_UAV_TYPED:
   case SM4_OPCODE_DCL_UAV_RAW:
   case SM4_OPCODE_DCL_UAV_STRUCTURED:
      return DeclareUAV(state, inst);
   case SM4_OPCODE_DCL_TGSM_RAW:
   case SM4_OPCODE_DCL_TGSM_STRUCTURED:
      return DeclareSharedMemory(state, inst);
   case SM4_OPCODE_DCL_GS_INSTANCE_COUNT:
      ZNGIEmit_SetGSInstanceCount(emitter, w0);
      return TRUE;
   default:
      NOT_REACHED();
   }
}

/*
 * Whether the emitter takes the output: an output that it merges with an
 * earlier one must name the same register, and packed hull outputs must
 * not overlap.
 */
Bool
OutputFits(const ZNGIEmitter *emitter, const SM4PendingOutput *p)
{
   Bool hull = emitter->kind == ZNGI_KIND_HULL;
   for (uint32 k = 0; k < emitter->outCount; k++) {
      const ZNGISignatureEntry *o = &emitter->outputs[k];
      // Each stream has its own outputs, so the same semantic or register on another stream is no
      // conflict.
      if (o->stream != p->stream) {
         continue;
      }
      // Packed hull outputs may share a register as long as their components differ: o1.xy and
      // o1.zw fit together, o1.xy and o1.yz do not. The search goes on after a match without
      // overlap, since a later entry may still collide.
      if (hull && emitter->packedSignatures) {
         if (o->reg == p->reg && (o->mask & p->mask) != 0) {
            return FALSE;
         }
      } else if (hull ? (o->reg == p->reg && o->semantic == p->semantic)
                      : (o->semantic == p->semantic && o->semanticIndex == p->semanticIndex)) {
         // This is the entry that the new output would be merged with, so it decides alone.
         // Outside hull programs the match is by semantic and index, and generic 2 on o2 followed
         // by generic 2 on o4 is refused. An unpacked hull output was matched by register already
         // and passes.
         return o->reg == p->reg;
      }
   }
   return TRUE;
}

/* The call-depth guard's counter: 32 calls deep, set up once per phase. */
Bool
SetUpCallDepthCounter(SM4TransState *state)
{
   ZNGIEmitter *emitter = state->emitter;
   // A call chain through distinct subroutines cannot be deeper than their number, so a program
   // with fewer labels than the limit gets no counter and spends no temporary on it.
   if (state->subroutineCount < SM4T_CALL_DEPTH) {
      return TRUE;
   }
   uint32 phase = 0;
   if (state->stage == SM4_STAGE_HS) {
      phase = ZNGIEmit_GetHSPhase(emitter);
      // The hull sections before the control point phase get no counter.
      if (phase < ZNGI_SECTION_HS_CONTROL_POINT_PHASE) {
         return TRUE;
      }
   }
   SM4T_CHECK(phase < SM4T_NUM_PHASES);
   // A counter that already exists for this phase is kept. TranslateSection clears the entry at
   // the start of each hull section, so two fork phases in a row each get a counter of their own.
   if (state->callDepthCounter[phase].file != ZNGI_FILE_NULL) {
      return TRUE;
   }
   SM4T_CHECK(SM4Trans_ImmediateRoom(state));
   ZNGIOperand counter = ZNGIEmit_NewTemp(emitter);
   state->callDepthCounter[phase] = counter;
   int32 depth = SM4T_CALL_DEPTH;
   // `counter` is stored with its full mask and only this copy is narrowed to x, so the limit on
   // the write does not affect later uses of the stored operand.
   ZNGIOperand dst = counter;
   dst.mask = ZNGI_MASK_X;
   ZNGIEmit_MOV(emitter, dst, ZNGIEmit_ImmInt(emitter, 1, &depth));
   return TRUE;
}

// Translates the instructions from `first` up to but not including `end`. The steps depend on
// their order: declarations fill the state and the output queue, the queue goes to the emitter,
// set-up code is emitted, and only then is the guest code translated against all of it.
Bool
TranslateSection(SM4TransState *state, const SM4Program *program, uint32 first, uint32 end)
{
   ZNGIEmitter *emitter = state->emitter;

   if (state->stage == SM4_STAGE_HS) {
      /* Each phase has registers and outputs of its own. */
      state->tempBase = 0;
      // Without this the outputs queued by the previous phase would be declared a second time in
      // the new one.
      state->pendingOutputCount = 0;
      uint32 phase = ZNGIEmit_GetHSPhase(emitter);
      if (phase < SM4T_NUM_PHASES) {
         // The same kind of phase can occur more than once, so a counter left by an earlier one
         // must not be taken for this section's.
         state->callDepthCounter[phase] = ZNGIEmit_InitOperand();
      }
   }

   for (uint32 i = first; i < end; i++) {
      const SM4Instruction *inst = &program->instructions[i];
      if (IsDeclaration(inst->opcode) && !DeclareOne(state, inst)) {
         return FALSE;
      }
   }

   for (uint32 i = 0; i < state->pendingOutputCount; i++) {
      const SM4PendingOutput *p = &state->pendingOutputs[i];
      // The register limit, the free space and the fit with earlier outputs are checked one entry
      // at a time, because each declaration adds to the list that OutputFits searches for the
      // next.
      SM4T_CHECK(p->reg <= ZNGIEMIT_MAX_EXPLICIT_REG);
      SM4T_CHECK(emitter->outCount < ZNGIEMIT_MAX_OUTPUTS);
      SM4T_CHECK(OutputFits(emitter, p));
      ZNGIEmit_DeclareOutputAtEx(emitter, p->semantic, p->semanticIndex, p->reg, p->mask,
                                 p->stream);
   }

   // Without sm4Option the front-face input is not used as it comes: it is compared with 0.0 and
   // the result goes into a temporary. This has to wait until the declarations have filled
   // state->inputs.
   if (!state->sm4Option && state->frontFaceMask != 0) {
      SM4T_CHECK(SM4Trans_ImmediateRoom(state));
      ZNGIOperand t = ZNGIEmit_NewTemp(emitter);
      ZNGIOperand dst = t;
      dst.mask = state->frontFaceMask & 0xf;
      ZNGIEmit_GE(emitter, dst, state->inputs[state->frontFaceReg],
                  ZNGIEmit_ImmFloat1(emitter, 0.0f));
      // From here on a read of this v# register in the guest code gets the temporary, so the code
      // pass needs no special case for it.
      state->inputs[state->frontFaceReg] = t;
   }

   // The counter's initial value is set by an emitted instruction, so this has to come before the
   // first guest instruction is translated.
   if (!SetUpCallDepthCounter(state)) {
      return FALSE;
   }

   for (uint32 i = first; i < end; i++) {
      const SM4Instruction *inst = &program->instructions[i];
      if (!IsSkipped(inst->opcode) && !SM4Trans_Instruction(state, inst)) {
         return FALSE;
      }
   }
   return TRUE;
}

} // namespace

Bool
ShaderTrans_TranslateSM4(const SM4Program *program, const Shim3DCaps *caps,
                         ZNGIEmitter *emitter)
{
#ifdef QEL_DEBUG
   if (StateFFPTrans_DebugDump()) {
      Log("--- input ---\n");
      ShaderDump_LogSM4(program);
   }
#endif
   ASSERT(program != NULL && emitter != NULL && caps != NULL);
   ASSERT(program->stage <= SM4_STAGE_CS);
   ASSERT(program->version == 40 || program->version == 41 || program->version == 50);
   // This compares values of two enumerations, so the emitter's kinds and the program's stages
   // have to be numbered alike.
   ASSERT(emitter->kind == program->stage);

   SM4TransState record;
   // Only the part of the record before pendingOutputs is zeroed. Members from there on start with
   // undefined contents, so a new member that relies on starting at zero, free or NULL has to be
   // placed ahead of that array.
   memset(&record, 0, offsetof(SM4TransState, pendingOutputs));
   SM4TransState *state = &record;
   state->emitter = emitter;
   state->stage = program->stage;
   state->sm4Option = caps->sm4Option;
   // The label count stands for the number of subroutines and decides in SetUpCallDepthCounter
   // whether calls need a depth counter.
   state->subroutineCount = program->numLabels;

   Bool ok = TRUE;
   if (program->stage != SM4_STAGE_HS) {
      ok = TranslateSection(state, program, 0, program->numInstructions);
   } else {
      // With markers at 0, 10 and 25 in 40 instructions, the sections are the empty range at 0,
      // then 1 to 9, 11 to 24 and 26 to 39. Each marker ends the section before it.
      uint32 first = 0;
      for (uint32 i = 0; ok && i < program->numInstructions; i++) {
         uint32 phase = PhaseOfMarker(program->instructions[i].opcode);
         if (phase != 0) {
            ok = TranslateSection(state, program, first, i);
            if (ok) {
               // The emitter enters the new phase only after the previous section is complete,
               // because TranslateSection asks the emitter which phase it is in.
               ZNGIEmit_BeginHSPhase(emitter, phase);
            }
            first = i + 1;
         }
      }
      // The last phase has no marker after it, so it is translated here. After a failure the loop
      // has stopped and this section is skipped as well.
      ok = ok && TranslateSection(state, program, first, program->numInstructions);
   }
   // A subroutine still open when the instructions run out has nothing after it that would close
   // it, so it is ended here, ahead of the END of the whole program.
   if (ok && state->subroutineOpen) {
      ZNGIEmit_ENDSUB(emitter);
   }
   // After a failure the emitter is left without its END and holds only part of a program, so its
   // contents must not be used when the result is FALSE.
   if (ok) {
      ZNGIEmit_END(emitter);
   }
   return ok;
}
