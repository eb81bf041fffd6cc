/*
 * The shader model 4 and 5 translator's operands: guest destination and
 * source operands into ZNGIOperands, and the guest enumerations into ZNGI
 * values.
 *
 * Two-dimensional operands keep the guest's order in their indices: the
 * guest's first index (buffer slot, array, vertex) is the ZNGI outer index
 * (index1), its second index (element, register) the ZNGI index0.
 */
#include "lib/stateFFP/shaderTransSM4Int.h"

// Turns decoded guest operands into ZNGIOperands and guest enumeration values into ZNGI ones. An
// operand's type picks its register file from one table; its index is range-checked, temporaries
// are moved up by tempBase, and relative index registers are attached. Sources then pass through
// component selection where it applies, and the modifier comes last. Declared inputs, system
// values, depth and coverage are copied from the translation state, so declarations must be
// processed before the instructions that use them. A guest operand that cannot be expressed is
// reported and gives FALSE, which callers pass on.
#define NO_FILE ZNGI_NUM_FILES

namespace {

/* Operand type -> register file; NO_FILE for the types that have none. */
constexpr uint8 kRegisterFiles[SM4_OPERAND_TYPE_COUNT] = {
   /* r */ ZNGI_FILE_TEMP,
   /* v */ ZNGI_FILE_IN,
   /* o */ ZNGI_FILE_OUT,
   /* x */ ZNGI_FILE_TEMPX,
   /* immediate32 */ NO_FILE,
   /* immediate64 */ NO_FILE,
   /* s */ ZNGI_FILE_SAMP,
   /* t */ ZNGI_FILE_RES,
   /* cb */ ZNGI_FILE_CB,
   /* icb */ ZNGI_FILE_IMMX,
   /* label */ ZNGI_FILE_NULL,
   /* vPrim */ ZNGI_FILE_PRIMID,
   /* oDepth */ ZNGI_FILE_OUTDEPTH,
   /* null */ ZNGI_FILE_NULL,
   /* rasterizer */ ZNGI_FILE_RASTERIZER,
   /* oMask */ ZNGI_FILE_OUTPUT_COVERAGE_MASK,
   /* stream */ ZNGI_FILE_STREAM,
   /* function_body */ ZNGI_FILE_NULL,
   /* function_table */ NO_FILE,
   /* fp */ ZNGI_FILE_INTERFACE,
   /* function_input */ NO_FILE,
   /* function_output */ NO_FILE,
   /* vOutputControlPointId */ ZNGI_FILE_OUTPUT_CONTROL_POINT_ID,
   /* vForkInstanceId */ ZNGI_FILE_INPUT_FORK_INSTANCE_ID,
   /* vJoinInstanceId */ ZNGI_FILE_INPUT_JOIN_INSTANCE_ID,
   /* vicp */ ZNGI_FILE_INPUT_CONTROL_POINT,
   /* vocp */ ZNGI_FILE_OUTPUT_CONTROL_POINT,
   /* vpc */ ZNGI_FILE_INPUT_PATCH_CONSTANT,
   /* vDomain */ ZNGI_FILE_INPUT_DOMAIN_POINT,
   /* this_pointer */ ZNGI_FILE_THIS_POINTER,
   /* u */ ZNGI_FILE_UAV,
   /* g */ ZNGI_FILE_THREAD_GROUP_SHARED_MEMORY,
   /* vThreadId */ ZNGI_FILE_INPUT_THREAD_ID,
   /* vThreadGroupId */ ZNGI_FILE_INPUT_THREAD_GROUP_ID,
   /* vThreadIdInGroup */ ZNGI_FILE_INPUT_THREAD_ID_IN_GROUP,
   /* vCoverageMask */ ZNGI_FILE_INPUT_COVERAGE_MASK,
   /* vThreadIdInGroupFlattened */ ZNGI_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED,
   /* vInstanceId */ ZNGI_FILE_INPUT_GS_INSTANCE_ID,
   /* output_depth_greater_equal */ ZNGI_FILE_OUTPUT_DEPTH_GREATER_EQUAL,
   /* output_depth_less_equal */ ZNGI_FILE_OUTPUT_DEPTH_LESS_EQUAL,
   /* cycle_counter */ NO_FILE,
};

/* Indices that the operand encoding can hold (signed 15 bits in sources). */
constexpr uint32 kMaxIndex = 16383;

/* The immediate index of a register of `type`; r counts from tempBase. */
Bool
RegisterIndex(const SM4TransState *state, uint32 type, uint32 value, int32 *out)
{
   // The sum is taken in 64 bits: in 32 bits, register 0xffffffff with a tempBase of 1 would wrap
   // to 0 and pass the range check.
   uint64 index = value;
   if (type == SM4_OPERAND_R) {
      index += state->tempBase;
   }
   // The limit applies to the moved index. With tempBase 10, r2 becomes 12, r16373 just fits at
   // 16383, and r16374 is refused.
   SM4T_CHECK(index <= kMaxIndex);
   *out = (int32)index;
   return TRUE;
}

/* The component that a relative register supplies. */
uint32
RelativeComponent(const SM4OperandHeader *rel)
{
   // A mask selects its lowest set bit: 0x4 gives component 2, 0xf gives 0. The empty mask is
   // handled apart because __builtin_ctz is undefined for zero.
   if (rel->selectionMode == SM4_SELECT_MASK) {
      uint32 mask = rel->component[0] & 0xf;
      return mask == 0 ? 0 : (uint32)__builtin_ctz(mask);
   }
   // In the other selection modes the first component counts, cut to 0-3 so that it cannot spill
   // into the bits packed beside it.
   return rel->component[0] & 3;
}

/* Attaches the relative register of `index` as relative part 0 or 1. */
Bool
AttachRelative(const SM4TransState *state, const SM4Index *index, uint32 part, ZNGIOperand *op)
{
   ASSERT(index->representation != 1);
   // A plain immediate index needs nothing here, since the caller has already put its value into
   // index0 or index1. Callers can therefore pass each index without testing its kind.
   if (index->representation != SM4_INDEX_RELATIVE &&
       index->representation != SM4_INDEX_IMMEDIATE32_RELATIVE) {
      return TRUE;
   }
   const SM4OperandHeader *rel = &index->relative;
   // The type indexes kRegisterFiles on the next line, so it must be bounded first. The relative
   // register has a type of its own, which the checks on the outer operand do not cover.
   SM4T_CHECK(rel->type < SM4_OPERAND_TYPE_COUNT);
   uint32 file = kRegisterFiles[rel->type];
   SM4T_CHECK(file != NO_FILE && file != ZNGI_FILE_NULL);
   SM4T_CHECK(rel->indexDim == 1 || rel->indexDim == 2);

   int32 inner;
   uint32 outer = 0;
   // A one-index register goes through RegisterIndex, so a temporary used as an address is moved
   // like any other: with tempBase 10, x0[r1.x + 3] takes its offset from temporary 11.
   if (rel->indexDim == 1) {
      if (!RegisterIndex(state, rel->type, index->relativeIndex[0], &inner)) {
         return FALSE;
      }
   } else {
      // With two indices the guest's order is turned round as for whole operands: an address held
      // in x1[5] gives inner 5 and outer 1. tempBase does not apply here.
      SM4T_CHECK(index->relativeIndex[0] <= kMaxIndex && index->relativeIndex[1] <= kMaxIndex);
      inner = (int32)index->relativeIndex[1];
      outer = index->relativeIndex[0];
   }
   uint8 reg = ZNGIEMIT_REL_REG(file, RelativeComponent(rel));
   uint8 flags = ZNGIEMIT_REL_FLAGS(rel->indexDim);
   // Part 0 belongs to index0 and part 1 to index1. An operand with both indices relative uses
   // both parts, so they must not be swapped.
   if (part == 0) {
      op->rel0Reg = reg;
      op->rel0Flags = flags;
      op->rel0Index = (uint32)inner;
      op->rel0Index2 = outer;
   } else {
      op->rel1Reg = reg;
      op->rel1Flags = flags;
      op->rel1Index = (uint32)inner;
      op->rel1Index2 = outer;
   }
   return TRUE;
}

/* A register of a one-index operand, with its relative part. */
Bool
OneIndexRegister(const SM4TransState *state, const SM4Operand *op, ZNGIOperand *out)
{
   // The type is used as a table index unchecked; callers must have compared it with
   // SM4_OPERAND_TYPE_COUNT.
   uint32 file = kRegisterFiles[op->type];
   SM4T_CHECK(file != NO_FILE);
   int32 index;
   if (!RegisterIndex(state, op->type, op->index[0].value, &index)) {
      return FALSE;
   }
   *out = ZNGIEmit_MakeRegister(file, index);
   // This has to follow the assignment above, which replaces the whole operand and would wipe
   // relative fields set earlier.
   return AttachRelative(state, &op->index[0], 0, out);
}

/* A two-index operand: guest index 0 is the outer index, index 1 the register. */
Bool
TwoIndexRegister(const SM4TransState *state, const SM4Operand *op, ZNGIOperand *out)
{
   uint32 file = kRegisterFiles[op->type];
   SM4T_CHECK(file != NO_FILE);
   // Each index is bounded by itself. As an example, cb2[5] has guest indices 2 and 5 and ends up
   // with index1 = 2 and index0 = 5.
   SM4T_CHECK(op->index[0].value <= kMaxIndex && op->index[1].value <= kMaxIndex);
   *out = ZNGIEmit_MakeRegister(file, (int32)op->index[1].value);
   out->indexDims = 2;
   out->index1 = (int32)op->index[0].value;
   // The parts follow the swapped indices: guest index 1 supplies part 0, guest index 0 part 1. In
   // v[r0.x][3] the address register therefore lands in part 1.
   return AttachRelative(state, &op->index[1], 0, out) &&
          AttachRelative(state, &op->index[0], 1, out);
}

// Adds a guest literal to the emitter's immediates. The operand holds only raw bits, so the number
// type of the instruction's opcode decides whether they are stored as float, double or integer.
Bool
ConvertImmediate(SM4TransState *state, const SM4Instruction *inst, const SM4Operand *op,
                 ZNGIOperand *out)
{
   const SM4OpcodeInfo *info = SM4Opcode_GetInfo(inst->opcode, inst->w0);
   ASSERT(info != NULL);
   ASSERT(op->indexDim == 0);
   // Room is tested before anything is emitted, so a program with too many literals is refused
   // instead of overfilling the immediate list.
   SM4T_CHECK(SM4Trans_ImmediateRoom(state));
   uint32 type = info->numberType;
   ZNGIEmitter *emitter = state->emitter;

   if (op->numComponents == SM4_COMPONENTS_1) {
      // A double needs 64 bits, so one 32-bit component cannot supply it.
      SM4T_CHECK(type != SM4_NUMBER_DOUBLE && op->type == SM4_OPERAND_IMMEDIATE32);
      if (type == SM4_NUMBER_FLOAT) {
         float f;
         // The bits are copied, not converted: 0x3f800000 becomes 1.0f, where a cast would give
         // 1065353216.0f.
         memcpy(&f, &op->imm32[0], sizeof f);
         *out = ZNGIEmit_ImmFloat(emitter, 1, &f);
      } else {
         int32 i = (int32)op->imm32[0];
         *out = ZNGIEmit_ImmInt(emitter, 1, &i);
      }
      return TRUE;
   }
   SM4T_CHECK(op->numComponents == SM4_COMPONENTS_4);
   // The four 32-bit words of a double literal make two 64-bit values, fetched as elements 0 and
   // 1.
   if (type == SM4_NUMBER_DOUBLE) {
      *out = ZNGIEmit_ImmDouble(emitter, SM4Operand_GetImmediate64(op, 0),
                                SM4Operand_GetImmediate64(op, 1));
   } else if (type == SM4_NUMBER_FLOAT) {
      float f[4];
      memcpy(f, op->imm32, sizeof f);
      *out = ZNGIEmit_ImmFloat(emitter, 4, f);
   } else {
      int32 i[4];
      memcpy(i, op->imm32, sizeof i);
      *out = ZNGIEmit_ImmInt(emitter, 4, i);
   }
   return TRUE;
}

/* The operand declared for a system-generated input register; NULL for others. */
const ZNGIOperand *
DeclaredSpecial(const SM4TransState *state, uint32 type)
{
   // A non-NULL result says only that the type is one of these registers, not that the program
   // declared it; that shows in the file of the operand pointed to. SM4Trans_ConvertSrc relies on
   // this to recognise the types. The pointer leads into the state and is valid as long as the
   // state is.
   switch (type) {
   case SM4_OPERAND_VPRIM:
      return &state->primitiveId;
   case SM4_OPERAND_VINSTANCE_ID:
      return &state->gsInstanceId;
   case SM4_OPERAND_VOUTPUT_CONTROL_POINT_ID:
      return &state->outputControlPointId;
   case SM4_OPERAND_VCOVERAGE_MASK:
      return &state->inputCoverageMask;
   case SM4_OPERAND_VDOMAIN:
      return &state->domainPoint;
   case SM4_OPERAND_VTHREAD_ID:
      return &state->threadId;
   case SM4_OPERAND_VTHREAD_GROUP_ID:
      return &state->threadGroupId;
   case SM4_OPERAND_VTHREAD_ID_IN_GROUP:
      return &state->threadIdInGroup;
   case SM4_OPERAND_VTHREAD_ID_IN_GROUP_FLATTENED:
      return &state->threadIdInGroupFlattened;
   case SM4_OPERAND_VFORK_INSTANCE_ID:
      return &state->forkInstanceId;
   case SM4_OPERAND_VJOIN_INSTANCE_ID:
      return &state->joinInstanceId;
   default:
      return NULL;
   }
}

/* An undeclared special register reads its file all the same. */
ZNGIOperand
SpecialOperand(const SM4TransState *state, uint32 type)
{
   const ZNGIOperand *declared = DeclaredSpecial(state, type);
   if (declared != NULL && declared->file != ZNGI_FILE_NULL) {
      return *declared;
   }
   // Each type that DeclaredSpecial knows has a real file in the table, so this fallback never
   // yields NO_FILE. Other types must not be passed in.
   ZNGIOperand op = ZNGIEmit_InitOperand();
   op.file = kRegisterFiles[type];
   return op;
}

/* The guest's component selection over the operand's own swizzle. */
Bool
SelectComponents(const SM4Operand *guest, ZNGIOperand *op)
{
   // The operand may already carry a swizzle from its declaration, so the guest's choice is
   // applied on top of it rather than written over it.
   switch (guest->numComponents) {
   case SM4_COMPONENTS_0:
      return TRUE;
   case SM4_COMPONENTS_1:
      /* A scalar register: its x component, as a scalar. */
      *op = ZNGIEmit_Component(*op, 0);
      op->select = 1;
      return TRUE;
   case SM4_COMPONENTS_4:
      break;
   default:
      SM4T_FAIL();
   }
   switch (guest->selectionMode) {
   case SM4_SELECT_SWIZZLE:
      SM4T_CHECK(guest->component[0] < 4 && guest->component[1] < 4 &&
                 guest->component[2] < 4 && guest->component[3] < 4);
      *op = ZNGIEmit_Swizzle(*op, guest->component[0], guest->component[1],
                             guest->component[2], guest->component[3]);
      return TRUE;
   case SM4_SELECT_1:
      SM4T_CHECK(guest->component[0] < 4);
      *op = ZNGIEmit_Component(*op, guest->component[0]);
      op->select = 1;
      return TRUE;
   // A mask picks no order of components for a source, so the operand keeps the swizzle it has.
   case SM4_SELECT_MASK:
      return TRUE;
   default:
      SM4T_FAIL();
   }
}

Bool
ApplyModifier(uint32 modifier, ZNGIOperand *op)
{
   // The operand may come in already negated. A negation therefore toggles the flag, while an
   // absolute value clears it, as |-x| equals |x|; ABS_NEG sets both flags for -|x|.
   switch (modifier) {
   case SM4_MODIFIER_NONE:
      return TRUE;
   case SM4_MODIFIER_NEG:
      op->negate = !op->negate;
      return TRUE;
   case SM4_MODIFIER_ABS:
      op->abs = 1;
      op->negate = 0;
      return TRUE;
   case SM4_MODIFIER_ABS_NEG:
      op->abs = 1;
      op->negate = 1;
      return TRUE;
   default:
      SM4T_FAIL();
   }
}

} // namespace

uint32
SM4Trans_RegisterFile(uint32 type)
{
   // Types beyond the table give the same value as types without a file, so callers need a single
   // test.
   return type < SM4_OPERAND_TYPE_COUNT ? kRegisterFiles[type] : NO_FILE;
}

// Builds a destination according to its number of indices: one for ordinary registers, two for x
// arrays, none for null, depth and coverage. The write mask goes on after the register is made,
// because making it replaces the whole operand.
Bool
SM4Trans_ConvertDst(SM4TransState *state, const SM4Instruction *inst, uint32 i, ZNGIOperand *out)
{
   const SM4Operand *op = SM4Instruction_Dst(inst, i);
   ASSERT(op->selectionMode == SM4_SELECT_MASK && op->modifier == SM4_MODIFIER_NONE);
   SM4T_CHECK(op->type < SM4_OPERAND_TYPE_COUNT);

   switch (op->indexDim) {
   case 1:
      ASSERT(op->numComponents == SM4_COMPONENTS_4 || op->type == SM4_OPERAND_U ||
             op->type == SM4_OPERAND_G);
      if (!OneIndexRegister(state, op, out)) {
         return FALSE;
      }
      // Only u and g may arrive without four components; they keep the mask that the register was
      // made with.
      if (op->numComponents == SM4_COMPONENTS_4) {
         out->mask = op->component[0] & 0xf;
      }
      break;
   case 2:
      SM4T_CHECK(op->type == SM4_OPERAND_X && op->numComponents == SM4_COMPONENTS_4);
      ASSERT(op->index[0].representation == SM4_INDEX_IMMEDIATE32);
      if (!TwoIndexRegister(state, op, out)) {
         return FALSE;
      }
      out->mask = op->component[0] & 0xf;
      break;
   case 0:
      // A null destination discards the result. This break leaves the outer switch, so the test
      // for undeclared outputs below is not applied to it.
      if (op->type == SM4_OPERAND_NULL && op->numComponents == SM4_COMPONENTS_0) {
         *out = ZNGIEmit_InitOperand();
         break;
      }
      SM4T_CHECK(op->numComponents == SM4_COMPONENTS_1 && state->stage == SM4_STAGE_PS);
      switch (op->type) {
      case SM4_OPERAND_OMASK:
         *out = state->outputCoverageMask;
         break;
      // The state holds a single depth operand, so all three depth types write to it and the
      // declaration, not the instruction, settles its file.
      case SM4_OPERAND_ODEPTH:
      case SM4_OPERAND_OUTPUT_DEPTH_GREATER_EQUAL:
      case SM4_OPERAND_OUTPUT_DEPTH_LESS_EQUAL:
         *out = state->outputDepth;
         break;
      default:
         NOT_REACHED();
      }
      SM4T_CHECK(out->file != ZNGI_FILE_NULL); /* written but never declared */
      break;
   default:
      SM4T_FAIL();
   }
   // The flag is only ever set, so a copied operand keeps whatever it had when the instruction
   // does not saturate.
   if (inst->saturate) {
      out->saturate = 1;
   }
   return TRUE;
}

// Builds a source. Types that need their own treatment are tested before the switch on the index
// count, since several have no index and some have no register file, so the general path would
// refuse them.
Bool
SM4Trans_ConvertSrc(SM4TransState *state, const SM4Instruction *inst, uint32 i,
                    uint32 zngiOpcode, ZNGIOperand *out)
{
   const SM4Operand *op = SM4Instruction_Src(inst, i);
   uint32 type = op->type;
   SM4T_CHECK(type < SM4_OPERAND_TYPE_COUNT);
   UNUSED_PARAM(zngiOpcode);

   /* 1-3. Immediates, labels and the registers without an index. */
   if (type == SM4_OPERAND_IMMEDIATE32 || type == SM4_OPERAND_IMMEDIATE64) {
      return ConvertImmediate(state, inst, op, out) && ApplyModifier(op->modifier, out);
   }
   // A label's number travels as the index of a null-file operand. It skips the kMaxIndex limit,
   // and the top bit is dropped to keep the index non-negative: 0x80000005 becomes 5.
   if (type == SM4_OPERAND_LABEL || type == SM4_OPERAND_FUNCTION_BODY) {
      SM4T_CHECK(op->indexDim == 1);
      *out = ZNGIEmit_MakeRegister(ZNGI_FILE_NULL, (int32)(op->index[0].value & 0x7fffffff));
      return ApplyModifier(op->modifier, out);
   }
   // The cycle counter has no register file and reads as the integer constant 0, so the difference
   // between two readings is 0 as well.
   if (type == SM4_OPERAND_CYCLE_COUNTER) {
      SM4T_CHECK(SM4Trans_ImmediateRoom(state));
      int32 zero = 0;
      *out = ZNGIEmit_ImmInt(state->emitter, 1, &zero);
      return ApplyModifier(op->modifier, out);
   }
   if (DeclaredSpecial(state, type) != NULL) {
      SM4T_CHECK(op->indexDim == 0);
      *out = SpecialOperand(state, type);
      // These three ids are passed on exactly as declared or defaulted, whatever components the
      // guest selects.
      Bool unchanged = type == SM4_OPERAND_VPRIM || type == SM4_OPERAND_VINSTANCE_ID ||
                       type == SM4_OPERAND_VOUTPUT_CONTROL_POINT_ID;
      Bool instanceId = type == SM4_OPERAND_VFORK_INSTANCE_ID ||
                        type == SM4_OPERAND_VJOIN_INSTANCE_ID;
      // SelectComponents leaves an operand without components alone, so this case is handled
      // before it is called.
      if (instanceId && op->numComponents == SM4_COMPONENTS_0) {
         /* Without components the instance id is its x component, as a scalar. */
         *out = ZNGIEmit_Component(*out, 0);
         out->select = 1;
      } else if (!unchanged && !SelectComponents(op, out)) {
         return FALSE;
      }
      return ApplyModifier(op->modifier, out);
   }
   if (type == SM4_OPERAND_RASTERIZER) {
      SM4T_CHECK(op->indexDim == 0);
      *out = ZNGIEmit_MakeRegister(ZNGI_FILE_RASTERIZER, 0);
      return SelectComponents(op, out) && ApplyModifier(op->modifier, out);
   }

   /* 4-6. Registers with one or two indices. */
   switch (op->indexDim) {
   case 1:
      if (type == SM4_OPERAND_V) {
         uint32 reg = op->index[0].value;
         // The register indexes the inputs array next, so it is held below 32 here. The kMaxIndex
         // limit in RegisterIndex would be far too wide.
         SM4T_CHECK(reg < SM4T_MAX_INPUTS);
         // A declared input is copied with all that its declaration recorded. An undeclared one
         // falls through to OneIndexRegister and reads the input file under the guest's number.
         if (state->inputs[reg].file != ZNGI_FILE_NULL) {
            *out = state->inputs[reg];
            // The copy may bring a partial mask from its declaration; a source gets the full one,
            // leaving the choice of components to the swizzle.
            out->mask = ZNGI_MASK_XYZW;
            if (!AttachRelative(state, &op->index[0], 0, out)) {
               return FALSE;
            }
            break;
         }
      }
      if (!OneIndexRegister(state, op, out)) {
         return FALSE;
      }
      break;
   case 2:
      // Only these types may be addressed with two indices, for instance cb1[4] or the vertex and
      // register of a v input. A type such as r or t is refused.
      SM4T_CHECK(type == SM4_OPERAND_V || type == SM4_OPERAND_X || type == SM4_OPERAND_CB ||
                 type == SM4_OPERAND_FP || type == SM4_OPERAND_VICP ||
                 type == SM4_OPERAND_VOCP);
      if (!TwoIndexRegister(state, op, out)) {
         return FALSE;
      }
      break;
   default:
      SM4T_FAIL();
   }

   /* 7-8. Component selection and modifier. */
   return SelectComponents(op, out) && ApplyModifier(op->modifier, out);
}

/*
 * Enumerations. Values outside a table give ~0u; callers check.
 */

Bool
SM4Trans_SystemValue(uint32 systemValue, uint32 reg, uint32 *semantic, uint32 *index)
{
   static constexpr uint8 kSemantics[11] = {
      ZNGI_SEM_NONE,         ZNGI_SEM_POSITION,      ZNGI_SEM_CLIP_DISTANCE,
      ZNGI_SEM_CULL_DISTANCE, ZNGI_SEM_LAYER,        ZNGI_SEM_VIEWPORTINDEX,
      ZNGI_SEM_VERTEXID,     ZNGI_SEM_PRIM_ID,       ZNGI_SEM_INSTANCEID,
      ZNGI_SEM_IS_FRONTFACE, ZNGI_SEM_SAMPLE,
   };
   SM4T_CHECK(systemValue >= 1 && systemValue <= 22);
   // Values 1 to 10 come from the table. From 11 to 22 the result counts up from the first edge
   // factor, so 13 gives that semantic plus 2; this needs the ZNGI values to stay consecutive and
   // in guest order.
   if (systemValue <= 10) {
      *semantic = kSemantics[systemValue];
   } else {
      *semantic = ZNGI_SEM_FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR + (systemValue - 11);
   }
   // For these semantics the register number serves as index and keeps several outputs apart: clip
   // distances in registers 3 and 4 get indices 3 and 4. The others, such as position, get 0.
   Bool byRegister = systemValue == 2 || systemValue == 3 || systemValue >= 10;
   *index = byRegister ? reg : 0;
   return TRUE;
}

uint32
SM4Trans_Interpolation(uint32 mode)
{
   static constexpr uint8 kModes[8] = {
      0xff,
      ZNGI_INTERP_CONSTANT,
      ZNGI_INTERP_PERSPECTIVE,
      ZNGI_INTERP_PERSPECTIVE_CENTROID,
      ZNGI_INTERP_LINEAR,
      ZNGI_INTERP_LINEAR_CENTROID,
      ZNGI_INTERP_PERSPECTIVE_SAMPLE,
      ZNGI_INTERP_LINEAR_SAMPLE,
   };
   // Entry 0 of the table is a filler that the range test keeps from being returned. Results fit
   // in 8 bits, so none can be mistaken for ~0u.
   return mode >= 1 && mode <= 7 ? kModes[mode] : ~0u;
}

uint32
SM4Trans_ResourceDim(uint32 dim)
{
   static constexpr uint8 kDims[13] = {
      ZNGI_RESDIM_UNKNOWN,   ZNGI_RESDIM_BUFFER,    ZNGI_RESDIM_1D,
      ZNGI_RESDIM_2D,        ZNGI_RESDIM_2DMS,      ZNGI_RESDIM_3D,
      ZNGI_RESDIM_CUBE,      ZNGI_RESDIM_1DARRAY,   ZNGI_RESDIM_2DARRAY,
      ZNGI_RESDIM_2DMSARRAY, ZNGI_RESDIM_CUBEARRAY, ZNGI_RESDIM_RAW_BUFFER,
      ZNGI_RESDIM_STRUCTURED_BUFFER,
   };
   // Guest dimensions count from 0 without gaps, so the value is the table position; 13 and above
   // give ~0u.
   return dim <= 12 ? kDims[dim] : ~0u;
}

uint32
SM4Trans_ReturnType(uint32 type)
{
   // Guest types start at 1 and ZNGI's at 0 in the same order, so 1 becomes 0 and 9 becomes 8.
   // Reordering the ZNGI values would break this without any compile error.
   return type >= 1 && type <= 9 ? type - 1 : ~0u;
}

uint32
SM4Trans_InputPrimitive(uint32 primitive)
{
   switch (primitive) {
   case 1:
      return ZNGI_PRIM_POINT;
   case 2:
      return ZNGI_PRIM_LINE;
   case 3:
      return ZNGI_PRIM_TRIANGLE;
   case 6:
      return ZNGI_PRIM_LINE_ADJACENCY;
   case 7:
      return ZNGI_PRIM_TRIANGLE_ADJACENCY;
   default:
      // Values 8 to 39 stand for patches of 1 to 32 control points: 10 gives ZNGI_PRIM_PATCH_1 +
      // 2, a patch of three. The gaps at 0, 4 and 5 end here too and give ~0u.
      return primitive >= 8 && primitive <= 39 ? ZNGI_PRIM_PATCH_1 + (primitive - 8) : ~0u;
   }
}

uint32
SM4Trans_OutputTopology(uint32 topology)
{
   // Only points and the two strip forms are accepted; 2 and 4 are refused along with everything
   // above 5.
   switch (topology) {
   case 1:
      return ZNGI_TOPO_POINTS;
   case 3:
      return ZNGI_TOPO_LINE_STRIP;
   case 5:
      return ZNGI_TOPO_TRIANGLE_STRIP;
   default:
      return ~0u;
   }
}

uint32
SM4Trans_TessDomain(uint32 domain)
{
   // Shifted down by one like the return types, so 1 to 3 become 0 to 2 and 0 is refused.
   return domain >= 1 && domain <= 3 ? domain - 1 : ~0u;
}

uint32
SM4Trans_TessPartitioning(uint32 partitioning)
{
   return partitioning >= 1 && partitioning <= 4 ? partitioning - 1 : ~0u;
}

uint32
SM4Trans_TessOutputPrimitive(uint32 primitive)
{
   // The order of the ZNGI values must match the guest's here as well: 1 to 4 become 0 to 3.
   return primitive >= 1 && primitive <= 4 ? primitive - 1 : ~0u;
}
