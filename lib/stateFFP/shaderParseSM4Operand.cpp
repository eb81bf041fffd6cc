/*
 * Operand decoding of the shader model 4 and 5 parser: the operand token
 * and its extended token become an SM4Operand after the checks of type,
 * version, place, stage, component count, selection and index shape; then
 * the index words and relative registers are read.
 */
#include "lib/stateFFP/shaderParseSM4Int.h"

#include <utility>

/* Fields of an operand token. */
#define OPERAND_NUM_COMPONENTS(t) ((t) & 0x3u)
// Mask, swizzle and select-1 share the bits from bit 4 up, so this field decides how they are
// read. The parsers look at it before they trust OPERAND_MASK, OPERAND_SWIZZLE or OPERAND_SELECT1.
#define OPERAND_SELECTION(t)      (((t) >> 2) & 0x3u)
#define OPERAND_MASK(t)           (((t) >> 4) & 0xfu)
// Two bits name the source component for each of the four slots, from bit 4 to bit 11. With 0xE4
// in those bits, slots 0 to 3 give 0, 1, 2, 3, the identity swizzle xyzw.
#define OPERAND_SWIZZLE(t, i)     (((t) >> (4 + 2 * (i))) & 0x3u)
#define OPERAND_SELECT1(t)        (((t) >> 4) & 0x3u)
#define OPERAND_TYPE(t)           (((t) >> 12) & 0xffu)
#define OPERAND_INDEX_DIM(t)      (((t) >> 20) & 0x3u)
// Three bits for each index: index 0 starts at bit 22 and index 1 at bit 25. The field means
// something only for an index that OPERAND_INDEX_DIM counts.
#define OPERAND_REP(t, i)         (((t) >> (22 + 3 * (i))) & 0x7u)
// The same bit is tested in the extended token too, where it would announce yet another token;
// both operand parsers reject that, so an operand has one extended token at most.
#define OPERAND_EXTENDED          (1u << 31)

/* Fields of an extended operand token. */
#define EXT_OPERAND_TYPE(t)     ((t) & 0x3fu)
#define EXT_OPERAND_MODIFIER(t) (((t) >> 6) & 0xffu)
#define EXT_OPERAND_TYPE_MODIFIER 1u

static constexpr Bool
IsSampleOpcode(uint32 op) /* sample to sample_b, lod, gather4, gather4_c */
{
   return SM4_InRange(op, SM4_OPCODE_SAMPLE, SM4_OPCODE_SAMPLE_B) || op == SM4_OPCODE_LOD ||
          op == SM4_OPCODE_GATHER4 || op == SM4_OPCODE_GATHER4_C;
}

static constexpr Bool
IsGatherPO(uint32 op)
{
   return op == SM4_OPCODE_GATHER4_PO || op == SM4_OPCODE_GATHER4_PO_C;
}

static constexpr Bool
IsGather(uint32 op)
{
   return op == SM4_OPCODE_GATHER4 || op == SM4_OPCODE_GATHER4_C || IsGatherPO(op);
}

static constexpr Bool
IsAtomic(uint32 op) /* atomic_and to atomic_umin */
{
   return SM4_InRange(op, SM4_OPCODE_ATOMIC_AND, SM4_OPCODE_ATOMIC_UMIN);
}

static constexpr Bool
IsImmAtomic(uint32 op) /* imm_atomic_alloc to imm_atomic_umin */
{
   return SM4_InRange(op, SM4_OPCODE_IMM_ATOMIC_ALLOC, SM4_OPCODE_IMM_ATOMIC_UMIN);
}

static constexpr Bool
IsStore(uint32 op)
{
   return op == SM4_OPCODE_STORE_UAV_TYPED || op == SM4_OPCODE_STORE_RAW ||
          op == SM4_OPCODE_STORE_STRUCTURED;
}

static constexpr Bool
IsResourceDecl(uint32 op)
{
   return op == SM4_OPCODE_DCL_RESOURCE || op == SM4_OPCODE_DCL_RESOURCE_RAW ||
          op == SM4_OPCODE_DCL_RESOURCE_STRUCTURED;
}

static constexpr Bool
IsUavDecl(uint32 op)
{
   return op == SM4_OPCODE_DCL_UAV_TYPED || op == SM4_OPCODE_DCL_UAV_RAW ||
          op == SM4_OPCODE_DCL_UAV_STRUCTURED;
}

static constexpr Bool
IsTgsmDecl(uint32 op)
{
   return op == SM4_OPCODE_DCL_TGSM_RAW || op == SM4_OPCODE_DCL_TGSM_STRUCTURED;
}

static constexpr Bool
IsStreamOpcode(uint32 op)
{
   return op == SM4_OPCODE_EMIT_STREAM || op == SM4_OPCODE_CUT_STREAM ||
          op == SM4_OPCODE_EMIT_THEN_CUT_STREAM || op == SM4_OPCODE_DCL_STREAM;
}

/* Opcodes whose immediate operands may be 64-bit. */
static constexpr Bool
IsDoubleOpcode(uint32 op, uint32 subOpcode)
{
   // Device opcodes share one opcode number, so the sub-opcode has to decide. This is why the
   // placement table keeps separate rows for them.
   if (op == SM4_OPCODE_DEVICE) {
      return subOpcode == SM4_DEVICE_DFRC || subOpcode == SM4_DEVICE_DRSQ;
   }
   return SM4_InRange(op, SM4_OPCODE_DADD, SM4_OPCODE_DMOV) || op == SM4_OPCODE_DTOF ||
          op == SM4_OPCODE_DDIV || op == SM4_OPCODE_DFMA || op == SM4_OPCODE_DRCP ||
          op == SM4_OPCODE_DTOI || op == SM4_OPCODE_DTOU;
}

// Returns a set with one bit per operand type, bit n standing for type n. The version picks the
// highest type, and types above it are absent from the set.
uint64
SM4Operand_AvailableTypes(uint32 version, uint32 stage, Bool interfacesEnabled)
{
   uint32 last = version == 40 ? SM4_OPERAND_NULL
               : version == 41 ? SM4_OPERAND_OMASK
                               : SM4_OPERAND_CYCLE_COUNTER;
   // A compute program gets the full range whatever its version, since its thread id and shared
   // memory types lie above the last type of 4.0 and 4.1.
   if (stage == SM4_STAGE_CS) {
      last = SM4_OPERAND_CYCLE_COUNTER;
   }
   // Sets bits 0 to last inclusive: last = 3 gives (2 << 3) - 1 = 15, that is types 0, 1, 2 and 3.
   // Shifting 1 instead of 2 would drop the last type itself.
   uint64 types = (2ull << last) - 1;
   // The interface types lie inside the range made above, so they have to be cut out one by one
   // when interfaces are off.
   if (!interfacesEnabled) {
      types &= ~((1ull << SM4_OPERAND_FUNCTION_BODY) | (1ull << SM4_OPERAND_FUNCTION_TABLE) |
                 (1ull << SM4_OPERAND_FP) | (1ull << SM4_OPERAND_FUNCTION_INPUT) |
                 (1ull << SM4_OPERAND_FUNCTION_OUTPUT) | (1ull << SM4_OPERAND_THIS_POINTER));
   }
   return types;
}

// Ordinary types hold or receive plain values and share one placement rule, OrdinaryAllowed. A
// type left out here is judged by its own case in PlacementRule, and is refused if it has none.
static constexpr Bool
IsOrdinaryType(uint32 type)
{
   switch (type) {
   case SM4_OPERAND_R:
   case SM4_OPERAND_V:
   case SM4_OPERAND_O:
   case SM4_OPERAND_X:
   case SM4_OPERAND_IMMEDIATE32:
   case SM4_OPERAND_CB:
   case SM4_OPERAND_ICB:
   case SM4_OPERAND_VPRIM:
   case SM4_OPERAND_ODEPTH:
   case SM4_OPERAND_NULL:
   case SM4_OPERAND_OMASK:
      return TRUE;
   default:
      return SM4_InRange(type, SM4_OPERAND_VOUTPUT_CONTROL_POINT_ID, SM4_OPERAND_VDOMAIN) ||
             SM4_InRange(type, SM4_OPERAND_VTHREAD_ID, SM4_OPERAND_CYCLE_COUNTER);
   }
}

// Mostly works by exclusion: it turns ordinary types away from the positions that a resource,
// sampler, label or similar operand must fill. Positions count from 0, with the destination first
// where there is one. A change here usually needs its counterpart in PlacementRule, or a position
// ends up with no type or with too many.
static constexpr Bool
OrdinaryAllowed(uint32 op, uint32 pos, uint32 type)
{
   if (op == SM4_OPCODE_CALL || op == SM4_OPCODE_LABEL || IsStreamOpcode(op) ||
       op == SM4_OPCODE_INTERFACE_CALL || op == SM4_OPCODE_DCL_RESOURCE ||
       op == SM4_OPCODE_DCL_SAMPLER ||
       SM4_InRange(op, SM4_OPCODE_DCL_UAV_TYPED, SM4_OPCODE_DCL_RESOURCE_STRUCTURED)) {
      return FALSE;
   }
   if (op == SM4_OPCODE_CASE) {
      return type == SM4_OPERAND_IMMEDIATE32;
   }
   if (op == SM4_OPCODE_DCL_CONSTANT_BUFFER) {
      return type == SM4_OPERAND_CB;
   }
   // Position 1 belongs to a label for callc, to the queried resource for the info opcodes, and to
   // the memory operand for the immediate atomics.
   if (op == SM4_OPCODE_CALLC || op == SM4_OPCODE_SAMPLEPOS || op == SM4_OPCODE_SAMPLEINFO ||
       op == SM4_OPCODE_BUFINFO || IsImmAtomic(op)) {
      return pos != 1;
   }
   if (op == SM4_OPCODE_LD || op == SM4_OPCODE_LD_MS || op == SM4_OPCODE_RESINFO ||
       op == SM4_OPCODE_LD_UAV_TYPED || op == SM4_OPCODE_LD_RAW) {
      return pos != 2;
   }
   // A sample instruction is destination, address, resource, sampler, so positions 2 and 3 are
   // closed here and opened to `t` and `s` in PlacementRule.
   if (IsSampleOpcode(op)) {
      return pos != 2 && pos != 3;
   }
   // The programmable-offset gathers take one more operand, the offset, ahead of the resource,
   // which moves resource and sampler to positions 3 and 4.
   if (IsGatherPO(op)) {
      return pos != 3 && pos != 4;
   }
   // These write to memory and return nothing, so position 0 is the memory operand itself. The
   // immediate atomics return the old value at position 0 and have the memory at 1.
   if (IsStore(op) || IsAtomic(op)) {
      return pos != 0;
   }
   if (op == SM4_OPCODE_LD_STRUCTURED) {
      return pos != 3;
   }
   // The eval opcodes interpolate an input again, so what they evaluate must be a `v` register;
   // the other positions stay open.
   if (op == SM4_OPCODE_EVAL_SNAPPED || op == SM4_OPCODE_EVAL_SAMPLE_INDEX ||
       op == SM4_OPCODE_EVAL_CENTROID) {
      return pos != 1 || type == SM4_OPERAND_V;
   }
   return TRUE;
}

/* The placement rule of a type at a position; `g` is further held to compute programs. */
static constexpr Bool
PlacementRule(uint32 op, uint32 subOpcode, uint32 pos, uint32 type)
{
   if (IsOrdinaryType(type)) {
      return OrdinaryAllowed(op, pos, type);
   }
   switch (type) {
   case SM4_OPERAND_IMMEDIATE64:
      // For dmovc, position 1 is the condition, so 64-bit immediates start one position later than
      // in the other double opcodes.
      if (op == SM4_OPCODE_DMOVC) {
         return pos >= 2;
      }
      return IsDoubleOpcode(op, subOpcode) && pos >= 1;
   case SM4_OPERAND_S:
      if (op == SM4_OPCODE_DCL_SAMPLER) {
         return pos == 0;
      }
      if (IsSampleOpcode(op)) {
         return pos == 3;
      }
      return IsGatherPO(op) && pos == 4;
   case SM4_OPERAND_T:
      if (IsResourceDecl(op)) {
         return pos == 0;
      }
      if (op == SM4_OPCODE_LD || op == SM4_OPCODE_LD_MS || op == SM4_OPCODE_RESINFO ||
          IsSampleOpcode(op) || op == SM4_OPCODE_LD_RAW) {
         return pos == 2;
      }
      if (op == SM4_OPCODE_SAMPLEPOS || op == SM4_OPCODE_SAMPLEINFO ||
          op == SM4_OPCODE_BUFINFO) {
         return pos == 1;
      }
      return (IsGatherPO(op) || op == SM4_OPCODE_LD_STRUCTURED) && pos == 3;
   case SM4_OPERAND_LABEL:
      return op == SM4_OPCODE_LABEL || op == SM4_OPCODE_CALL ||
             (op == SM4_OPCODE_CALLC && pos == 1);
   case SM4_OPERAND_RASTERIZER:
      return (op == SM4_OPCODE_SAMPLEPOS || op == SM4_OPCODE_SAMPLEINFO) && pos == 1;
   case SM4_OPERAND_STREAM:
      return IsStreamOpcode(op);
   case SM4_OPERAND_FUNCTION_BODY:
      return op == SM4_OPCODE_LABEL;
   case SM4_OPERAND_FP:
      return op == SM4_OPCODE_INTERFACE_CALL;
   // The this pointer can be read by a plain mov and nothing else, which copies it to a register
   // before it is used.
   case SM4_OPERAND_THIS_POINTER:
      return op == SM4_OPCODE_MOV && pos == 1;
   case SM4_OPERAND_U:
      if (IsUavDecl(op) || IsStore(op) || IsAtomic(op)) {
         return pos == 0;
      }
      if (op == SM4_OPCODE_RESINFO || op == SM4_OPCODE_LD_UAV_TYPED || op == SM4_OPCODE_LD_RAW) {
         return pos == 2;
      }
      if (op == SM4_OPCODE_LD_STRUCTURED) {
         return pos == 3;
      }
      return (op == SM4_OPCODE_BUFINFO || IsImmAtomic(op)) && pos == 1;
   case SM4_OPERAND_G:
      if (IsTgsmDecl(op) || op == SM4_OPCODE_STORE_RAW || op == SM4_OPCODE_STORE_STRUCTURED ||
          IsAtomic(op)) {
         return pos == 0;
      }
      if (op == SM4_OPCODE_LD_RAW) {
         return pos == 2;
      }
      if (op == SM4_OPCODE_LD_STRUCTURED) {
         return pos == 3;
      }
      // The range starts at imm_atomic_iadd, not at imm_atomic_alloc as in IsImmAtomic: alloc and
      // consume work on the counter of a UAV, which shared memory does not have.
      return SM4_InRange(op, SM4_OPCODE_IMM_ATOMIC_IADD, SM4_OPCODE_IMM_ATOMIC_UMIN) && pos == 1;
   default: /* function_table, function_input, function_output */
      return FALSE;
   }
}

/*
 * The rule for every type at every position, evaluated when the program is
 * compiled; SM4Operand_PlacementAllowed admits nothing past a row's
 * operands. The rows are made 32 opcodes to a constant, as compilers bound
 * the work of one constant evaluation.
 */
constexpr uint32 kPlacementChunk = 32;

// One row per opcode of the chunk and one column per operand position; each entry is a set of
// types, with bit n for type n. SM4_OPERAND_TYPE_COUNT must therefore stay at 64 or below.
struct SM4PlacementChunk {
   uint64 rows[kPlacementChunk][SM4_MAX_OPERANDS];
};

// Tries each type against PlacementRule and gathers the accepted ones. For a sample opcode at
// position 3 the result is the single bit of `s`, because OrdinaryAllowed refuses the ordinary
// types there and no other case accepts them.
static constexpr uint64
PlacementMask(uint32 op, uint32 subOpcode, uint32 pos)
{
   uint64 mask = 0;
   for (uint32 type = 0; type < SM4_OPERAND_TYPE_COUNT; type++) {
      if (PlacementRule(op, subOpcode, pos, type)) {
         mask |= 1ull << type;
      }
   }
   return mask;
}

static constexpr SM4PlacementChunk
MakePlacementChunk(uint32 first)
{
   SM4PlacementChunk c{};
   // The second condition ends the last chunk at the opcode count. Rows beyond it keep the zeros
   // of the initializer and so admit no type.
   for (uint32 i = 0; i < kPlacementChunk && first + i < SM4_OPCODE_COUNT; i++) {
      for (uint32 pos = 0; pos < SM4_MAX_OPERANDS; pos++) {
         c.rows[i][pos] = PlacementMask(first + i, 0, pos);
      }
   }
   return c;
}

// Each instantiation is a constant of its own, so each chunk is evaluated separately and counts
// against the compiler's limit on its own.
template <uint32 First>
constexpr SM4PlacementChunk kPlacementRows = MakePlacementChunk(First);

// Joins the chunks into one table indexed directly by opcode. The pack must be 0, 1, 2 and so on
// without gaps, since the position of a pointer in the array serves as the chunk number.
template <uint32... Chunk>
static constexpr SM4PlacementTable
MakePlacementTable(std::integer_sequence<uint32, Chunk...>)
{
   const SM4PlacementChunk *chunks[] = {&kPlacementRows<Chunk * kPlacementChunk>...};
   SM4PlacementTable t{};
   for (uint32 op = 0; op < SM4_OPCODE_COUNT; op++) {
      for (uint32 pos = 0; pos < SM4_MAX_OPERANDS; pos++) {
         // Opcode 70, for example, is row 70 % 32 = 6 of chunk 70 / 32 = 2. This holds because
         // chunk n starts at opcode n * kPlacementChunk.
         t.rows[op][pos] = chunks[op / kPlacementChunk]->rows[op % kPlacementChunk][pos];
      }
   }
   // The row of SM4_OPCODE_DEVICE above was made with sub-opcode 0 and cannot tell the device
   // instructions apart, so each sub-opcode gets its own row here.
   for (uint32 sub = 0; sub < SM4_DEVICE_COUNT; sub++) {
      for (uint32 pos = 0; pos < SM4_MAX_OPERANDS; pos++) {
         t.device[sub][pos] = PlacementMask(SM4_OPCODE_DEVICE, sub, pos);
      }
   }
   return t;
}

// The division rounds up so that a partly filled last chunk is still made: 33 opcodes would need
// (33 + 31) / 32 = 2 chunks. Rounding down would leave the last opcodes without a pointer to read
// from.
constexpr SM4PlacementTable SM4PlacementTypes = MakePlacementTable(
   std::make_integer_sequence<uint32, (SM4_OPCODE_COUNT + kPlacementChunk - 1) / kPlacementChunk>());

// Decides whether one index may be encoded this way for this opcode. It reports nothing itself;
// callers wrap it in SM4_CHECK. Forms with a 64-bit immediate fall to the default and are refused
// for each opcode, which matches ParseSM4Index reading one word per immediate.
Bool
ValidateIndexRelative32(uint32 representation, uint32 opcode)
{
   switch (representation) {
   case SM4_INDEX_IMMEDIATE32:
      return TRUE;
   case SM4_INDEX_RELATIVE:
   case SM4_INDEX_IMMEDIATE32_RELATIVE:
      // Declarations, labels and calls name a fixed register or target that must be known at parse
      // time, so a register cannot take part in their index.
      return !(opcode == SM4_OPCODE_CALL || opcode == SM4_OPCODE_LABEL ||
               opcode == SM4_OPCODE_DCL_RESOURCE || opcode == SM4_OPCODE_DCL_CONSTANT_BUFFER ||
               opcode == SM4_OPCODE_DCL_SAMPLER || opcode == SM4_OPCODE_DCL_INDEX_RANGE ||
               SM4_InRange(opcode, SM4_OPCODE_DCL_INPUT, SM4_OPCODE_DCL_OUTPUT_SIV) ||
               opcode == SM4_OPCODE_DCL_STREAM ||
               SM4_InRange(opcode, SM4_OPCODE_DCL_UAV_TYPED, SM4_OPCODE_DCL_RESOURCE_STRUCTURED));
   default:
      return FALSE;
   }
}

/* Index dimension of a `v` operand by stage; 0xff where `v` has none. */
static constexpr uint32
InputIndexDim(uint32 stage)
{
   switch (stage) {
   case SM4_STAGE_VS:
   case SM4_STAGE_PS:
      return 1;
   // Geometry and hull inputs are arrays over the vertices of a primitive or patch, so `v` needs a
   // vertex index before the register index.
   case SM4_STAGE_GS:
   case SM4_STAGE_HS:
      return 2;
   default:
      // The index dimension in a token has two bits and is at most 3, so 0xff never equals it and
      // the dimension check fails without a separate test.
      return 0xff;
   }
}

static Bool
IsDeclInputOpcode(uint32 op) /* dcl_input, dcl_input_sgv, dcl_input_siv */
{
   return SM4_InRange(op, SM4_OPCODE_DCL_INPUT, SM4_OPCODE_DCL_INPUT_SIV);
}

static Bool
IsDeclInputPSOpcode(uint32 op) /* dcl_input_ps to dcl_input_ps_siv */
{
   return SM4_InRange(op, SM4_OPCODE_DCL_INPUT_PS, SM4_OPCODE_DCL_INPUT_PS_SIV);
}

/* Stage and opcode rules of a destination type (step 7). */
static Bool
DstStageAllowed(const SM4ParseState *state, uint32 type, uint32 op)
{
   uint32 stage = SM4_Stage(state);
   Bool dclInput = op == SM4_OPCODE_DCL_INPUT;
   Bool range = op == SM4_OPCODE_DCL_INDEX_RANGE;

   switch (type) {
   case SM4_OPERAND_R:
   case SM4_OPERAND_O:
   case SM4_OPERAND_X:
   case SM4_OPERAND_NULL:
   // `u` and `g` pass here in any stage; the limit for `g` comes with the placement check, which
   // runs earlier.
   case SM4_OPERAND_U:
   case SM4_OPERAND_G:
   case SM4_OPERAND_CYCLE_COUNTER:
      return TRUE;
   case SM4_OPERAND_V:
      // An input register is read-only to instructions. It appears as a destination solely where a
      // declaration names it, and which declarations are accepted depends on the stage.
      switch (stage) {
      case SM4_STAGE_VS:
      case SM4_STAGE_GS:
         return range || IsDeclInputOpcode(op);
      case SM4_STAGE_PS:
         // Plain dcl_input is missing on purpose of the rule: pixel inputs are declared with the
         // dcl_input_ps forms, which also carry the interpolation mode.
         return range || op == SM4_OPCODE_DCL_INPUT_SGV || op == SM4_OPCODE_DCL_INPUT_SIV ||
                IsDeclInputPSOpcode(op);
      case SM4_STAGE_HS:
         return range || dclInput;
      default:
         return FALSE;
      }
   case SM4_OPERAND_VPRIM:
      return (stage == SM4_STAGE_GS || stage == SM4_STAGE_HS || stage == SM4_STAGE_DS) &&
             dclInput;
   case SM4_OPERAND_ODEPTH:
   case SM4_OPERAND_OMASK:
   case SM4_OPERAND_OUTPUT_DEPTH_GREATER_EQUAL:
   case SM4_OPERAND_OUTPUT_DEPTH_LESS_EQUAL:
      return stage == SM4_STAGE_PS;
   case SM4_OPERAND_VOUTPUT_CONTROL_POINT_ID:
   case SM4_OPERAND_VFORK_INSTANCE_ID:
   case SM4_OPERAND_VJOIN_INSTANCE_ID:
   case SM4_OPERAND_VOCP:
      return stage == SM4_STAGE_HS && dclInput;
   case SM4_OPERAND_VICP:
      return (stage == SM4_STAGE_HS || stage == SM4_STAGE_DS) && (range || dclInput);
   case SM4_OPERAND_VPC:
      // The hull stage accepts patch constants here with dcl_input alone, while the domain stage
      // also accepts an index range and a system value.
      if (stage == SM4_STAGE_HS) {
         return dclInput;
      }
      return stage == SM4_STAGE_DS && (range || dclInput || op == SM4_OPCODE_DCL_INPUT_SIV);
   case SM4_OPERAND_VDOMAIN:
      return stage == SM4_STAGE_DS && dclInput;
   case SM4_OPERAND_VTHREAD_ID:
   case SM4_OPERAND_VTHREAD_GROUP_ID:
   case SM4_OPERAND_VTHREAD_ID_IN_GROUP:
   case SM4_OPERAND_VTHREAD_ID_IN_GROUP_FLATTENED:
      return stage == SM4_STAGE_CS && dclInput;
   case SM4_OPERAND_VCOVERAGE_MASK:
      return stage == SM4_STAGE_PS && dclInput;
   case SM4_OPERAND_VINSTANCE_ID:
      return stage == SM4_STAGE_GS && dclInput;
   default:
      return FALSE;
   }
}

// Checks a destination token and fills the header from it. It consumes no words: the index words
// still follow in the stream and are read through ParseSM4Index. Fields are stored as the checks
// proceed, so `out` is complete only when the result is TRUE.
Bool
ParseSM4DstOperand(SM4ParseState *state, uint32 token, Bool hasExtended, uint32 extendedToken,
                   const SM4Instruction *inst, uint32 position, SM4OperandHeader *out)
{
   static const char *const routine = "ParseSM4DstOperand";
   uint32 op = inst->opcode;
   uint32 type = OPERAND_TYPE(token);

   /* 1. Mask selection only. */
   SM4_CHECK(state, OPERAND_SELECTION(token) == SM4_SELECT_MASK, routine);
   out->numComponents = OPERAND_NUM_COMPONENTS(token);
   out->selectionMode = SM4_SELECT_MASK;
   // For a destination, component[0] holds the four-bit write mask, not a component number: 0x5
   // writes x and z.
   out->component[0] = OPERAND_MASK(token);
   out->type = type;
   out->indexDim = OPERAND_INDEX_DIM(token);

   /* 2. Version, then place. */
   SM4_CHECK(state, SM4Operand_TypeAvailable(state, type), routine);
   SM4_CHECK(state, SM4Operand_PlacementAllowed(state, op, inst->w0, position, type), routine);

   /* 3. Index dimension by type. */
   uint32 dim;
   switch (type) {
   case SM4_OPERAND_R:
   case SM4_OPERAND_O:
   case SM4_OPERAND_VPC:
   case SM4_OPERAND_U:
   case SM4_OPERAND_G:
      dim = 1;
      break;
   case SM4_OPERAND_V:
      dim = InputIndexDim(SM4_Stage(state));
      break;
   case SM4_OPERAND_X:
   case SM4_OPERAND_VICP:
   case SM4_OPERAND_VOCP:
      dim = 2;
      break;
   case SM4_OPERAND_VPRIM:
   case SM4_OPERAND_ODEPTH:
   case SM4_OPERAND_NULL:
   case SM4_OPERAND_OMASK:
   case SM4_OPERAND_VOUTPUT_CONTROL_POINT_ID:
   case SM4_OPERAND_VFORK_INSTANCE_ID:
   case SM4_OPERAND_VJOIN_INSTANCE_ID:
   case SM4_OPERAND_VDOMAIN:
      dim = 0;
      break;
   default:
      // Catches the remaining types without an index, such as the thread ids, the coverage mask
      // and the conservative depth outputs. A type outside the range gets 0xff and fails the
      // comparison below.
      dim = SM4_InRange(type, SM4_OPERAND_VTHREAD_ID, SM4_OPERAND_CYCLE_COUNTER) ? 0 : 0xff;
      break;
   }
   SM4_CHECK(state, dim == out->indexDim, routine);

   /* 4. Representations. */
   if (dim == 1) {
      SM4_CHECK(state, ValidateIndexRelative32(OPERAND_REP(token, 0), op), routine);
   } else if (dim == 2) {
      // The first index selects the array or the vertex and must be a constant; just the second,
      // the element or register, may be relative. x2[r0.x] passes, with 2 as the immediate first
      // index.
      SM4_CHECK(state, OPERAND_REP(token, 0) == SM4_INDEX_IMMEDIATE32, routine);
      SM4_CHECK(state, ValidateIndexRelative32(OPERAND_REP(token, 1), op), routine);
   } else if (state->lenient && (type == SM4_OPERAND_VPRIM || type == SM4_OPERAND_ODEPTH)) {
      // Clears a mask that some tokens carry on these two types, which step 6 would refuse because
      // they have fewer than four components. Outside lenient mode the mask is kept and the
      // operand fails there.
      out->component[0] = 0;
   }

   /* 5. Number of components by type. */
   uint32 comps;
   switch (type) {
   case SM4_OPERAND_R:
   case SM4_OPERAND_V:
   case SM4_OPERAND_O:
   case SM4_OPERAND_X:
   case SM4_OPERAND_VICP:
   case SM4_OPERAND_VOCP:
   case SM4_OPERAND_VPC:
   case SM4_OPERAND_VDOMAIN:
   case SM4_OPERAND_VTHREAD_ID:
   case SM4_OPERAND_VTHREAD_GROUP_ID:
   case SM4_OPERAND_VTHREAD_ID_IN_GROUP:
   case SM4_OPERAND_CYCLE_COUNTER:
      comps = SM4_COMPONENTS_4;
      break;
   case SM4_OPERAND_ODEPTH:
   case SM4_OPERAND_VCOVERAGE_MASK:
   case SM4_OPERAND_OUTPUT_DEPTH_GREATER_EQUAL:
   case SM4_OPERAND_OUTPUT_DEPTH_LESS_EQUAL:
      comps = SM4_COMPONENTS_1;
      break;
   case SM4_OPERAND_OMASK:
      // The coverage output has no components while it is being declared and one when an
      // instruction writes it.
      comps = op == SM4_OPCODE_DCL_OUTPUT ? SM4_COMPONENTS_0 : SM4_COMPONENTS_1;
      break;
   case SM4_OPERAND_U:
   case SM4_OPERAND_G:
      // Atomic opcodes address a single memory element, so their memory operand carries no
      // components, whereas stores need four for a write mask.
      comps = SM4_InRange(op, SM4_OPCODE_ATOMIC_AND, SM4_OPCODE_IMM_ATOMIC_UMIN) ? SM4_COMPONENTS_0
                                                                             : SM4_COMPONENTS_4;
      break;
   default: /* vPrim, null, the control-point and instance ids, flattened thread id */
      comps = SM4_COMPONENTS_0;
      break;
   }
   SM4_CHECK(state, out->numComponents == comps, routine);

   /* 6. The mask fits the component count. */
   if (comps == SM4_COMPONENTS_4) {
      // A four-component destination with an empty mask would write nothing and is refused. Types
      // with fewer components have no mask to give, so theirs must be zero.
      SM4_CHECK(state, out->component[0] != 0, routine);
   } else {
      SM4_CHECK(state, out->component[0] == 0, routine);
   }

   /* 7. Stage and opcode by type. */
   SM4_CHECK(state, DstStageAllowed(state, type, op), routine);

   /* 8. An extended token may only carry "no modifier". */
   if (hasExtended) {
      // The token must be of the modifier kind, must not announce a further token, and must hold
      // no modifier, since negation and absolute value apply to values being read.
      SM4_CHECK(state, EXT_OPERAND_TYPE(extendedToken) == EXT_OPERAND_TYPE_MODIFIER, routine);
      SM4_CHECK(state, (extendedToken & OPERAND_EXTENDED) == 0, routine);
      SM4_CHECK(state, EXT_OPERAND_MODIFIER(extendedToken) == SM4_MODIFIER_NONE, routine);
   }
   out->modifier = SM4_MODIFIER_NONE;
   return TRUE;
}

/* Index dimension of a source operand type in a stage; 0xff where it has none. */
static constexpr uint32
SourceDimRule(uint32 stage, uint32 type)
{
   uint32 dim;
   switch (type) {
   case SM4_OPERAND_R:
   case SM4_OPERAND_S:
   case SM4_OPERAND_T:
   case SM4_OPERAND_ICB:
   case SM4_OPERAND_LABEL:
   case SM4_OPERAND_STREAM:
   case SM4_OPERAND_FUNCTION_BODY:
   case SM4_OPERAND_VPC:
   case SM4_OPERAND_THIS_POINTER:
   case SM4_OPERAND_U:
   case SM4_OPERAND_G:
      dim = 1;
      break;
   case SM4_OPERAND_V:
      // The dimension of `v` depends on the stage: 2 in a hull program, 1 in a pixel program, and
      // 0xff in a compute program, which has no `v`.
      dim = InputIndexDim(stage);
      break;
   case SM4_OPERAND_X:
   case SM4_OPERAND_CB:
   case SM4_OPERAND_FP:
   case SM4_OPERAND_VICP:
   case SM4_OPERAND_VOCP:
      dim = 2;
      break;
   case SM4_OPERAND_IMMEDIATE32:
   case SM4_OPERAND_IMMEDIATE64:
   case SM4_OPERAND_VPRIM:
   case SM4_OPERAND_RASTERIZER:
   case SM4_OPERAND_VOUTPUT_CONTROL_POINT_ID:
   case SM4_OPERAND_VFORK_INSTANCE_ID:
   case SM4_OPERAND_VJOIN_INSTANCE_ID:
   case SM4_OPERAND_VDOMAIN:
   case SM4_OPERAND_CYCLE_COUNTER:
      dim = 0;
      break;
   default:
      // Unlike the destination rule, this range stops at the instance id, which keeps the depth
      // outputs out; cycle_counter has its own case above. Write-only types such as `null` and
      // oMask get 0xff and so cannot be sources.
      dim = SM4_InRange(type, SM4_OPERAND_VTHREAD_ID, SM4_OPERAND_VINSTANCE_ID) ? 0 : 0xff;
      break;
   }
   return dim;
}

/* Whether a source operand type exists in a stage. */
static constexpr Bool
SourceStageRule(uint32 stage, uint32 type)
{
   Bool stageOk;
   switch (type) {
   case SM4_OPERAND_VPRIM:
      stageOk = stage == SM4_STAGE_GS || stage == SM4_STAGE_HS || stage == SM4_STAGE_DS;
      break;
   case SM4_OPERAND_STREAM:
   case SM4_OPERAND_VINSTANCE_ID:
      stageOk = stage == SM4_STAGE_GS;
      break;
   case SM4_OPERAND_VOUTPUT_CONTROL_POINT_ID:
   case SM4_OPERAND_VFORK_INSTANCE_ID:
   case SM4_OPERAND_VJOIN_INSTANCE_ID:
   case SM4_OPERAND_VOCP:
      stageOk = stage == SM4_STAGE_HS;
      break;
   case SM4_OPERAND_VICP:
   case SM4_OPERAND_VPC:
      stageOk = stage == SM4_STAGE_HS || stage == SM4_STAGE_DS;
      break;
   case SM4_OPERAND_VDOMAIN:
      stageOk = stage == SM4_STAGE_DS;
      break;
   case SM4_OPERAND_G:
   case SM4_OPERAND_VTHREAD_ID:
   case SM4_OPERAND_VTHREAD_GROUP_ID:
   case SM4_OPERAND_VTHREAD_ID_IN_GROUP:
   case SM4_OPERAND_VTHREAD_ID_IN_GROUP_FLATTENED:
      stageOk = stage == SM4_STAGE_CS;
      break;
   case SM4_OPERAND_VCOVERAGE_MASK:
      stageOk = stage == SM4_STAGE_PS;
      break;
   default:
      // TRUE here means no limit from this rule. `v` in a compute program, for instance, passes
      // here but has already failed on its 0xff dimension.
      stageOk = TRUE;
      break;
   }
   return stageOk;
}

/* The two rules above by stage and type. */
struct SM4SourceRules {
   // Indexed by stage, then type. SM4_STAGE_CS has to remain the highest stage number, because it
   // sizes both arrays and ends the loop that fills them.
   uint8 dim[SM4_STAGE_CS + 1][SM4_OPERAND_TYPE_COUNT];
   // A set of types for each stage, bit n for type n; step 6 of ParseSM4SrcOperand tests one bit
   // of it.
   uint64 stageTypes[SM4_STAGE_CS + 1];
};

static constexpr SM4SourceRules
MakeSourceRules()
{
   SM4SourceRules t{};
   for (uint32 stage = 0; stage <= SM4_STAGE_CS; stage++) {
      for (uint32 type = 0; type < SM4_OPERAND_TYPE_COUNT; type++) {
         // The rule yields 0, 1, 2 or 0xff, so the narrowing to a byte loses nothing.
         t.dim[stage][type] = (uint8)SourceDimRule(stage, type);
         if (SourceStageRule(stage, type)) {
            t.stageTypes[stage] |= 1ull << type;
         }
      }
   }
   return t;
}

static constexpr SM4SourceRules kSourceRules = MakeSourceRules();

// Checks a source token for ordinary source operands and also for the relative register inside an
// index, which is why it takes the opcode without a position and makes no placement check. Like
// its destination counterpart it reads no words, and `out` counts only on TRUE.
Bool
ParseSM4SrcOperand(SM4ParseState *state, uint32 token, Bool hasExtended, uint32 extendedToken,
                   uint32 op, SM4OperandHeader *out)
{
   static const char *const routine = "ParseSM4SrcOperand";
   uint32 type = OPERAND_TYPE(token);
   uint32 stage = SM4_Stage(state);

   /* 1. Version. */
   SM4_CHECK(state, SM4Operand_TypeAvailable(state, type), routine);
   out->numComponents = OPERAND_NUM_COMPONENTS(token);
   out->type = type;
   out->indexDim = OPERAND_INDEX_DIM(token);

   /* 2. Index dimension by type. */
   uint32 dim = kSourceRules.dim[stage][type];
   SM4_CHECK(state, dim == out->indexDim, routine);

   /* 3. Number of components by type. */
   uint32 comps;
   // Some types may be written with either of two component counts; this flag admits four beside
   // the count in `comps`.
   Bool alsoFour = FALSE;
   switch (type) {
   case SM4_OPERAND_IMMEDIATE32:
      // An immediate is either one value or a vector of four, and this decides how many value
      // words follow the token.
      comps = SM4_COMPONENTS_1;
      alsoFour = TRUE;
      break;
   case SM4_OPERAND_VOUTPUT_CONTROL_POINT_ID:
      comps = SM4_COMPONENTS_1;
      break;
   case SM4_OPERAND_S:
      // A gather reads one channel, and its sampler operand names that channel through a select-1,
      // so it needs four components. Elsewhere a sampler is named without components.
      comps = IsGather(op) ? SM4_COMPONENTS_4 : SM4_COMPONENTS_0;
      break;
   case SM4_OPERAND_T:
      comps = IsResourceDecl(op) ? SM4_COMPONENTS_0 : SM4_COMPONENTS_4;
      break;
   case SM4_OPERAND_LABEL:
   case SM4_OPERAND_FUNCTION_BODY:
   case SM4_OPERAND_FP:
      comps = SM4_COMPONENTS_0;
      break;
   case SM4_OPERAND_STREAM:
   case SM4_OPERAND_VFORK_INSTANCE_ID:
   case SM4_OPERAND_VJOIN_INSTANCE_ID:
      comps = SM4_COMPONENTS_0;
      alsoFour = TRUE;
      break;
   case SM4_OPERAND_VPRIM:
      comps = SM4_COMPONENTS_1;
      break;
   case SM4_OPERAND_U:
      // A declaration merely names the register, and alloc and consume touch only its counter, so
      // none of these selects components.
      comps = IsUavDecl(op) || op == SM4_OPCODE_IMM_ATOMIC_ALLOC ||
                    op == SM4_OPCODE_IMM_ATOMIC_CONSUME
                 ? SM4_COMPONENTS_0
                 : SM4_COMPONENTS_4;
      break;
   case SM4_OPERAND_G:
      comps = IsTgsmDecl(op) ? SM4_COMPONENTS_0 : SM4_COMPONENTS_4;
      break;
   default: /* r, v, x, immediate64, cb, icb, rasterizer, the control points, vDomain, ... */
      comps = SM4_COMPONENTS_4;
      break;
   }
   // Keeps the count as encoded, because the lenient case below overwrites the one in the header.
   // Step 4 must interpret the selection bits by the encoded count.
   uint32 tokenComps = out->numComponents;
   Bool lenientSampler = state->lenient && tokenComps == SM4_COMPONENTS_0 &&
                         type == SM4_OPERAND_S && IsGather(op);
   if (lenientSampler ||
       (state->lenient && tokenComps == SM4_COMPONENTS_0 && type == SM4_OPERAND_VPRIM)) {
      out->numComponents = comps; /* drivers write these without components */
   }
   SM4_CHECK(state, out->numComponents == comps ||
                    (alsoFour && out->numComponents == SM4_COMPONENTS_4),
             routine);

   /* 4. Selection, by the components the token carries. */
   uint32 mode = OPERAND_SELECTION(token);
   // Start from zeros, since a select-1 or a mask sets component[0] alone and the branch without
   // selection sets none.
   out->selectionMode = mode;
   memset(out->component, 0, sizeof out->component);
   Bool immediate = type == SM4_OPERAND_IMMEDIATE32 || type == SM4_OPERAND_IMMEDIATE64;
   if (immediate || tokenComps != SM4_COMPONENTS_4) {
      // Without four selectable components the selection bits carry no information and must be
      // zero. This covers four-component immediates too, whose values are already in order.
      SM4_CHECK(state, mode == SM4_SELECT_MASK && OPERAND_MASK(token) == 0, routine);
      if (lenientSampler) {
         /* Recorded as the encoding that names the component: select-1 of x. */
         out->selectionMode = SM4_SELECT_1;
      }
   } else if (type == SM4_OPERAND_STREAM) {
      // A stream with four components must have the full mask; one with zero components has taken
      // the first branch.
      SM4_CHECK(state, mode == SM4_SELECT_MASK && OPERAND_MASK(token) == 0xf, routine);
      out->component[0] = 0xf;
   } else if (mode == SM4_SELECT_SWIZZLE) {
      for (uint32 i = 0; i < 4; i++) {
         // With 0x1B in the swizzle bits the slots become 3, 2, 1, 0, which reads the register as
         // wzyx.
         out->component[i] = OPERAND_SWIZZLE(token, i);
      }
   } else if (mode == SM4_SELECT_1) {
      out->component[0] = OPERAND_SELECT1(token);
   } else {
      // Reached when a four-component source uses a mask or an undefined selection: reading needs
      // a swizzle or a single component.
      SM4_FAIL(state, routine);
   }

   /* 5. Representations. */
   if (dim == 1) {
      uint32 rep = OPERAND_REP(token, 0);
      // Choosing a sampler by register came with shader model 5, so earlier versions may give just
      // an immediate index.
      SM4_CHECK(state, !(type == SM4_OPERAND_S && SM4_Version(state) < 50 &&
                         (rep == SM4_INDEX_RELATIVE || rep == SM4_INDEX_IMMEDIATE32_RELATIVE)),
                routine);
      SM4_CHECK(state, ValidateIndexRelative32(rep, op), routine);
   } else if (dim == 2) {
      // Both indices of a source may be relative, as with a vertex and a register index of `v`; a
      // destination must keep its first one immediate.
      SM4_CHECK(state, ValidateIndexRelative32(OPERAND_REP(token, 0), op), routine);
      SM4_CHECK(state, ValidateIndexRelative32(OPERAND_REP(token, 1), op), routine);
   }

   /* 6. Stage by type. */
   Bool stageOk = (kSourceRules.stageTypes[stage] >> type) & 1;
   SM4_CHECK(state, stageOk, routine);

   /* 7. The modifier. */
   out->modifier = SM4_MODIFIER_NONE;
   if (hasExtended) {
      SM4_CHECK(state, EXT_OPERAND_TYPE(extendedToken) == EXT_OPERAND_TYPE_MODIFIER, routine);
      SM4_CHECK(state, (extendedToken & OPERAND_EXTENDED) == 0, routine);
      uint32 modifier = EXT_OPERAND_MODIFIER(extendedToken);
      // The modifier codes run from none to absolute-and-negated without gaps, so one upper bound
      // excludes the rest of the eight-bit field.
      SM4_CHECK(state, modifier <= SM4_MODIFIER_ABS_NEG, routine);
      out->modifier = modifier;
   }
   return TRUE;
}

// Reads one index and moves the cursor past it. The order is the immediate word, the relative
// register's token, its extended token, then its own indices. For x0[r1.x + 5] the second index is
// the words 5, the token of r1.x, and 1, giving value 5 and relativeIndex[0] = 1. After a failure
// the cursor may stand in the middle of the index.
Bool
ParseSM4Index(SM4ParseState *state, uint32 representation, SM4TokenCursor *cursor,
              SM4Index *out, const SM4Instruction *inst)
{
   static const char *const routine = "ParseSM4Index";

   out->representation = representation;
   switch (representation) {
   case SM4_INDEX_IMMEDIATE32:
      /* A missing word fails without a report. */
      return SM4Cursor_ReadWord(cursor, &out->value);
   case SM4_INDEX_IMMEDIATE32_RELATIVE:
      if (!SM4Cursor_ReadWord(cursor, &out->value)) {
         return FALSE;
      }
      break;
   case SM4_INDEX_RELATIVE:
      // A purely relative index has no offset word; zero lets the sum of value and register hold
      // for both relative forms.
      out->value = 0;
      break;
   default:
      SM4_FAIL(state, routine);
   }

   /* The relative register: its token(s), then its own immediate indices. */
   uint32 token;
   uint32 extended = 0;
   if (!SM4Cursor_ReadWord(cursor, &token)) {
      return FALSE;
   }
   Bool hasExtended = (token & OPERAND_EXTENDED) != 0;
   // The extended word must be taken before the register's index words, or the first of those
   // would be read in its place.
   if (hasExtended && !SM4Cursor_ReadWord(cursor, &extended)) {
      return FALSE;
   }
   SM4OperandHeader *rel = &out->relative;
   // Applies the source rules for type, stage, components and modifier to the register, under the
   // opcode of the enclosing instruction.
   if (!ParseSM4SrcOperand(state, token, hasExtended, extended, inst->opcode, rel)) {
      return FALSE;
   }
   // Types without an index, such as an immediate or a primitive id, pass the source rules but
   // cannot serve as the relative register.
   if (rel->indexDim != 1 && rel->indexDim != 2) {
      return FALSE;
   }
   // The register's own index must be immediate, which limits relative addressing to one level.
   // The test comes first so that no word is taken for an encoding that is refused.
   if (OPERAND_REP(token, 0) != SM4_INDEX_IMMEDIATE32 ||
       !SM4Cursor_ReadWord(cursor, &out->relativeIndex[0])) {
      return FALSE;
   }
   // The second index word exists for two-dimensional registers alone; for a temp,
   // relativeIndex[1] is left unwritten and must not be read.
   if (rel->indexDim == 2 && (OPERAND_REP(token, 1) != SM4_INDEX_IMMEDIATE32 ||
                              !SM4Cursor_ReadWord(cursor, &out->relativeIndex[1]))) {
      return FALSE;
   }

   /* A temp, or an element of a declared indexable temp, one component selected. */
   if (rel->type == SM4_OPERAND_R) {
      SM4_CHECK(state, rel->indexDim == 1, routine);
      // Needs the temp count to be known already. With four temps r0 to r3 pass and r4 fails; with
      // none declared every temp fails.
      SM4_CHECK(state, out->relativeIndex[0] < state->temps->numTemps, routine);
   } else if (rel->type == SM4_OPERAND_X) {
      SM4_CHECK(state, rel->indexDim == 2, routine);
      // The array number is bounded before it is handed to SM4Temps_Size, and the element is then
      // held below the size of that array.
      SM4_CHECK(state, out->relativeIndex[0] < SM4_MAX_TEMPS, routine);
      SM4_CHECK(state,
                out->relativeIndex[1] < SM4Temps_Size(state->temps, out->relativeIndex[0]),
                routine);
   } else {
      // Inputs, constant buffers and other indexed types pass the source rules above but may not
      // supply an address.
      SM4_FAIL(state, routine);
   }
   SM4_CHECK(state, rel->numComponents == SM4_COMPONENTS_4, routine);
   // An address is a single value, so a swizzle is refused; the chosen component is in
   // component[0] of the relative header.
   SM4_CHECK(state, rel->selectionMode == SM4_SELECT_1, routine);
   return TRUE;
}
