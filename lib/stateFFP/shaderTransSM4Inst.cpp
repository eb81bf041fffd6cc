/*
 * The shader model 4 and 5 translator's instruction pass: most guest
 * opcodes become one ZNGI instruction with the same operands; cut, emit,
 * resinfo, sampleinfo, the device opcode and the subroutine calls (with
 * the call-depth guard of programs with many subroutines) are expanded.
 */
#include "lib/stateFFP/shaderTransSM4Int.h"

namespace {

// Short names for the two markers that keep the table readable. Both share the uint8 table with
// real ZNGI opcodes, so neither value may equal an opcode that a row uses.
constexpr uint8 N = SM4T_NO_INSTRUCTION;
constexpr uint8 E = SM4T_EXPANDED;

// One table row. Both fields are uint8 and the rows are brace-initialized constants, so an opcode
// above 255 stops the build instead of being cut short.
struct OpcodePair {
   uint8 guest;
   uint8 zngi;
};

/* Every translated guest opcode and its ZNGI opcode; the rest have none. */
constexpr OpcodePair kOpcodePairs[] = {
   {SM4_OPCODE_ADD, ZNGI_OP_ADD},
   {SM4_OPCODE_AND, ZNGI_OP_AND},
   {SM4_OPCODE_BREAK, ZNGI_OP_BRK},
   {SM4_OPCODE_BREAKC, ZNGI_OP_BREAKC},
   {SM4_OPCODE_CALL, ZNGI_OP_CAL},
   {SM4_OPCODE_CALLC, ZNGI_OP_CALLC},
   {SM4_OPCODE_CASE, ZNGI_OP_CASE},
   {SM4_OPCODE_CONTINUE, ZNGI_OP_CONT},
   {SM4_OPCODE_CONTINUEC, ZNGI_OP_CONTC},
   {SM4_OPCODE_CUT, E},
   {SM4_OPCODE_DEFAULT, ZNGI_OP_DEFAULT},
   {SM4_OPCODE_DERIV_RTX, ZNGI_OP_DDX},
   {SM4_OPCODE_DERIV_RTY, ZNGI_OP_DDY},
   {SM4_OPCODE_DISCARD, ZNGI_OP_DISCARDC},
   {SM4_OPCODE_DIV, ZNGI_OP_DIV},
   {SM4_OPCODE_DP2, ZNGI_OP_DP2},
   {SM4_OPCODE_DP3, ZNGI_OP_DP3},
   {SM4_OPCODE_DP4, ZNGI_OP_DP4},
   {SM4_OPCODE_ELSE, ZNGI_OP_ELSE},
   {SM4_OPCODE_EMIT, E},
   {SM4_OPCODE_EMIT_THEN_CUT, E},
   {SM4_OPCODE_ENDIF, ZNGI_OP_ENDIF},
   {SM4_OPCODE_ENDLOOP, ZNGI_OP_ENDLOOP},
   {SM4_OPCODE_ENDSWITCH, ZNGI_OP_ENDSWITCH},
   {SM4_OPCODE_EQ, ZNGI_OP_EQ},
   {SM4_OPCODE_EXP, ZNGI_OP_EX2},
   {SM4_OPCODE_FRC, ZNGI_OP_FRC},
   {SM4_OPCODE_FTOI, ZNGI_OP_F2I},
   {SM4_OPCODE_FTOU, ZNGI_OP_F2U},
   {SM4_OPCODE_GE, ZNGI_OP_GE},
   {SM4_OPCODE_IADD, ZNGI_OP_UADD},
   {SM4_OPCODE_IF, ZNGI_OP_UIF},
   {SM4_OPCODE_IEQ, ZNGI_OP_USEQ},
   {SM4_OPCODE_IGE, ZNGI_OP_ISGE},
   {SM4_OPCODE_ILT, ZNGI_OP_ISLT},
   {SM4_OPCODE_IMAD, ZNGI_OP_UMAD},
   {SM4_OPCODE_IMAX, ZNGI_OP_IMAX},
   {SM4_OPCODE_IMIN, ZNGI_OP_IMIN},
   {SM4_OPCODE_IMUL, ZNGI_OP_IMUL},
   {SM4_OPCODE_INE, ZNGI_OP_USNE},
   {SM4_OPCODE_INEG, ZNGI_OP_INEG},
   {SM4_OPCODE_ISHL, ZNGI_OP_SHL},
   {SM4_OPCODE_ISHR, ZNGI_OP_ISHR},
   {SM4_OPCODE_ITOF, ZNGI_OP_I2F},
   {SM4_OPCODE_LABEL, ZNGI_OP_BGNSUB},
   {SM4_OPCODE_LD, ZNGI_OP_LOAD},
   {SM4_OPCODE_LD_MS, ZNGI_OP_LOAD_MS},
   {SM4_OPCODE_LOG, ZNGI_OP_LG2},
   {SM4_OPCODE_LOOP, ZNGI_OP_BGNLOOP},
   {SM4_OPCODE_LT, ZNGI_OP_LT},
   {SM4_OPCODE_MAD, ZNGI_OP_MAD},
   {SM4_OPCODE_MIN, ZNGI_OP_MIN},
   {SM4_OPCODE_MAX, ZNGI_OP_MAX},
   {SM4_OPCODE_MOV, ZNGI_OP_MOV},
   {SM4_OPCODE_MOVC, ZNGI_OP_MOVC},
   {SM4_OPCODE_MUL, ZNGI_OP_MUL},
   {SM4_OPCODE_NE, ZNGI_OP_NE},
   {SM4_OPCODE_NOT, ZNGI_OP_NOT},
   {SM4_OPCODE_OR, ZNGI_OP_OR},
   {SM4_OPCODE_RESINFO, E},
   {SM4_OPCODE_RET, ZNGI_OP_RET},
   {SM4_OPCODE_RETC, ZNGI_OP_RETC},
   {SM4_OPCODE_ROUND_NE, ZNGI_OP_ROUND},
   {SM4_OPCODE_ROUND_NI, ZNGI_OP_FLR},
   {SM4_OPCODE_ROUND_PI, ZNGI_OP_CEIL},
   {SM4_OPCODE_ROUND_Z, ZNGI_OP_TRUNC},
   {SM4_OPCODE_RSQ, ZNGI_OP_RSQ},
   {SM4_OPCODE_SAMPLE, ZNGI_OP_SAMPLE},
   {SM4_OPCODE_SAMPLE_C, ZNGI_OP_SAMPLE_C},
   {SM4_OPCODE_SAMPLE_C_LZ, ZNGI_OP_SAMPLE_C_LZ},
   {SM4_OPCODE_SAMPLE_L, ZNGI_OP_SAMPLE_L},
   {SM4_OPCODE_SAMPLE_D, ZNGI_OP_SAMPLE_D},
   {SM4_OPCODE_SAMPLE_B, ZNGI_OP_SAMPLE_B},
   {SM4_OPCODE_SQRT, ZNGI_OP_SQRT},
   {SM4_OPCODE_SWITCH, ZNGI_OP_SWITCH},
   {SM4_OPCODE_SINCOS, ZNGI_OP_SINCOS},
   {SM4_OPCODE_UDIV, ZNGI_OP_UDIV},
   {SM4_OPCODE_ULT, ZNGI_OP_USLT},
   {SM4_OPCODE_UGE, ZNGI_OP_USGE},
   {SM4_OPCODE_UMUL, ZNGI_OP_UMUL},
   {SM4_OPCODE_UMAD, ZNGI_OP_UMAD},
   {SM4_OPCODE_UMAX, ZNGI_OP_UMAX},
   {SM4_OPCODE_UMIN, ZNGI_OP_UMIN},
   {SM4_OPCODE_USHR, ZNGI_OP_USHR},
   {SM4_OPCODE_UTOF, ZNGI_OP_U2F},
   {SM4_OPCODE_XOR, ZNGI_OP_XOR},
   {SM4_OPCODE_DEVICE, E},
   {SM4_OPCODE_LOD, ZNGI_OP_LOD},
   {SM4_OPCODE_GATHER4, ZNGI_OP_GATHER4},
   {SM4_OPCODE_SAMPLEPOS, ZNGI_OP_SAMPLE_POS},
   {SM4_OPCODE_SAMPLEINFO, E},
   {SM4_OPCODE_EMIT_STREAM, ZNGI_OP_EMIT_STREAM},
   {SM4_OPCODE_CUT_STREAM, ZNGI_OP_CUT_STREAM},
   {SM4_OPCODE_EMIT_THEN_CUT_STREAM, E},
   {SM4_OPCODE_INTERFACE_CALL, ZNGI_OP_INTERFACE_CALL},
   {SM4_OPCODE_BUFINFO, ZNGI_OP_BUFINFO},
   {SM4_OPCODE_DERIV_RTX_COARSE, ZNGI_OP_DERIV_RTX_COARSE},
   {SM4_OPCODE_DERIV_RTX_FINE, ZNGI_OP_DERIV_RTX_FINE},
   {SM4_OPCODE_DERIV_RTY_COARSE, ZNGI_OP_DERIV_RTY_COARSE},
   {SM4_OPCODE_DERIV_RTY_FINE, ZNGI_OP_DERIV_RTY_FINE},
   {SM4_OPCODE_GATHER4_C, ZNGI_OP_GATHER4_C},
   {SM4_OPCODE_GATHER4_PO, ZNGI_OP_GATHER4_PO},
   {SM4_OPCODE_GATHER4_PO_C, ZNGI_OP_GATHER4_PO_C},
   {SM4_OPCODE_RCP, ZNGI_OP_RCP},
   {SM4_OPCODE_F32TOF16, ZNGI_OP_F32TOF16},
   {SM4_OPCODE_F16TOF32, ZNGI_OP_F16TOF32},
   {SM4_OPCODE_UADDC, ZNGI_OP_UADDC},
   {SM4_OPCODE_USUBB, ZNGI_OP_USUBB},
   {SM4_OPCODE_COUNTBITS, ZNGI_OP_COUNTBITS},
   {SM4_OPCODE_FIRSTBIT_HI, ZNGI_OP_FIRSTBIT_HI},
   {SM4_OPCODE_FIRSTBIT_LO, ZNGI_OP_FIRSTBIT_LO},
   {SM4_OPCODE_FIRSTBIT_SHI, ZNGI_OP_FIRSTBIT_SHI},
   {SM4_OPCODE_UBFE, ZNGI_OP_UBFE},
   {SM4_OPCODE_IBFE, ZNGI_OP_IBFE},
   {SM4_OPCODE_BFI, ZNGI_OP_BFI},
   {SM4_OPCODE_BFREV, ZNGI_OP_BFREV},
   {SM4_OPCODE_SWAPC, ZNGI_OP_SWAPC},
   {SM4_OPCODE_LD_UAV_TYPED, ZNGI_OP_LD_UAV_TYPED},
   {SM4_OPCODE_STORE_UAV_TYPED, ZNGI_OP_STORE_UAV_TYPED},
   {SM4_OPCODE_LD_RAW, ZNGI_OP_LD_RAW},
   {SM4_OPCODE_STORE_RAW, ZNGI_OP_STORE_RAW},
   {SM4_OPCODE_LD_STRUCTURED, ZNGI_OP_LD_STRUCTURED},
   {SM4_OPCODE_STORE_STRUCTURED, ZNGI_OP_STORE_STRUCTURED},
   {SM4_OPCODE_ATOMIC_AND, ZNGI_OP_ATOMIC_AND},
   {SM4_OPCODE_ATOMIC_OR, ZNGI_OP_ATOMIC_OR},
   {SM4_OPCODE_ATOMIC_XOR, ZNGI_OP_ATOMIC_XOR},
   {SM4_OPCODE_ATOMIC_CMP_STORE, ZNGI_OP_ATOMIC_CMP_STORE},
   {SM4_OPCODE_ATOMIC_IADD, ZNGI_OP_ATOMIC_IADD},
   {SM4_OPCODE_ATOMIC_IMAX, ZNGI_OP_ATOMIC_IMAX},
   {SM4_OPCODE_ATOMIC_IMIN, ZNGI_OP_ATOMIC_IMIN},
   {SM4_OPCODE_ATOMIC_UMAX, ZNGI_OP_ATOMIC_UMAX},
   {SM4_OPCODE_ATOMIC_UMIN, ZNGI_OP_ATOMIC_UMIN},
   {SM4_OPCODE_IMM_ATOMIC_ALLOC, ZNGI_OP_IMM_ATOMIC_ALLOC},
   {SM4_OPCODE_IMM_ATOMIC_CONSUME, ZNGI_OP_IMM_ATOMIC_CONSUME},
   {SM4_OPCODE_IMM_ATOMIC_IADD, ZNGI_OP_IMM_ATOMIC_IADD},
   {SM4_OPCODE_IMM_ATOMIC_AND, ZNGI_OP_IMM_ATOMIC_AND},
   {SM4_OPCODE_IMM_ATOMIC_OR, ZNGI_OP_IMM_ATOMIC_OR},
   {SM4_OPCODE_IMM_ATOMIC_XOR, ZNGI_OP_IMM_ATOMIC_XOR},
   {SM4_OPCODE_IMM_ATOMIC_EXCH, ZNGI_OP_IMM_ATOMIC_EXCH},
   {SM4_OPCODE_IMM_ATOMIC_CMP_EXCH, ZNGI_OP_IMM_ATOMIC_CMP_EXCH},
   {SM4_OPCODE_IMM_ATOMIC_IMAX, ZNGI_OP_IMM_ATOMIC_IMAX},
   {SM4_OPCODE_IMM_ATOMIC_IMIN, ZNGI_OP_IMM_ATOMIC_IMIN},
   {SM4_OPCODE_IMM_ATOMIC_UMAX, ZNGI_OP_IMM_ATOMIC_UMAX},
   {SM4_OPCODE_IMM_ATOMIC_UMIN, ZNGI_OP_IMM_ATOMIC_UMIN},
   {SM4_OPCODE_SYNC, ZNGI_OP_SYNC},
   {SM4_OPCODE_DADD, ZNGI_OP_DADD},
   {SM4_OPCODE_DMAX, ZNGI_OP_DMAX},
   {SM4_OPCODE_DMIN, ZNGI_OP_DMIN},
   {SM4_OPCODE_DMUL, ZNGI_OP_DMUL},
   {SM4_OPCODE_DEQ, ZNGI_OP_DEQ},
   {SM4_OPCODE_DGE, ZNGI_OP_DGE},
   {SM4_OPCODE_DLT, ZNGI_OP_DLT},
   {SM4_OPCODE_DNE, ZNGI_OP_DNE},
   {SM4_OPCODE_DMOV, ZNGI_OP_DMOV},
   {SM4_OPCODE_DMOVC, ZNGI_OP_DMOVC},
   {SM4_OPCODE_DTOF, ZNGI_OP_DTOF},
   {SM4_OPCODE_FTOD, ZNGI_OP_FTOD},
   {SM4_OPCODE_EVAL_SNAPPED, ZNGI_OP_EVAL_SNAPPED},
   {SM4_OPCODE_EVAL_SAMPLE_INDEX, ZNGI_OP_EVAL_SAMPLE_INDEX},
   {SM4_OPCODE_EVAL_CENTROID, ZNGI_OP_EVAL_CENTROID},
   {SM4_OPCODE_DDIV, ZNGI_OP_DDIV},
   {SM4_OPCODE_DFMA, ZNGI_OP_DFMA},
   {SM4_OPCODE_DRCP, ZNGI_OP_DRCP},
   {SM4_OPCODE_MSAD, ZNGI_OP_MSAD},
   {SM4_OPCODE_DTOI, ZNGI_OP_DTOI},
   {SM4_OPCODE_DTOU, ZNGI_OP_DTOU},
   {SM4_OPCODE_ITOD, ZNGI_OP_ITOD},
   {SM4_OPCODE_UTOD, ZNGI_OP_UTOD},
};

// The array sits in a struct because a function cannot return a bare array, and BuildOpcodeTable
// has to return it by value at compile time.
struct OpcodeTable {
   uint8 zngi[SM4_OPCODE_COUNT];
};

// Inverts the pair list into an array indexed by guest opcode, so that a lookup at run time is one
// read. A guest opcode listed twice keeps its last row without a diagnostic; one outside the array
// stops the build, as constant evaluation refuses the write.
constexpr OpcodeTable
BuildOpcodeTable()
{
   OpcodeTable table{};
   for (uint32 i = 0; i < SM4_OPCODE_COUNT; i++) {
      // Every entry starts as N, because a zero left from the initialization would read as ZNGI
      // opcode 0 and not as a missing translation.
      table.zngi[i] = N;
   }
   for (const OpcodePair &p : kOpcodePairs) {
      table.zngi[p.guest] = p.zngi;
   }
   return table;
}

/* SM4ToZNGIOpcodeTable: guest opcode -> ZNGI opcode, N (none) or E (expanded). */
constexpr OpcodeTable kSM4ToZNGI = BuildOpcodeTable();

// Counts the guest opcodes that map to `value`. Evaluated by the static_asserts below, which pin
// the size of the table.
constexpr uint32
CountRows(uint8 value)
{
   uint32 n = 0;
   for (uint32 i = 0; i < SM4_OPCODE_COUNT; i++) {
      n += kSM4ToZNGI.zngi[i] == value;
   }
   return n;
}
// A new expanded opcode needs this count raised and its own case in SM4Trans_Instruction, because
// Generic cannot emit it.
static_assert(CountRows(E) == 7, "seven guest opcodes are expanded");
// Label, call, callc and interface_call count here too: they have a ZNGI opcode in the table, yet
// SM4Trans_Instruction sends them to their own code.
static_assert(SM4_OPCODE_COUNT - CountRows(N) - CountRows(E) == 161,
              "161 guest opcodes become one ZNGI opcode");

// Indexed by the device sub-opcode, which the instruction carries in w0, so the order must follow
// the SM4_DEVICE_ values.
constexpr uint8 kDeviceOpcodes[SM4_DEVICE_COUNT] = {ZNGI_OP_IDIV, ZNGI_OP_DFRC, ZNGI_OP_DRSQ};

// Gathers what an instruction carries besides its operands: texel offsets, resource dimension,
// return types and sync flags. The optional groups have a `has` flag that stays 0 when the guest
// gave none; the offsets have no flag and are 0 then.
ZNGIInstrExtra
Extras(const SM4Instruction *inst)
{
   ZNGIInstrExtra extra{};
   // Three signed offsets are packed as 4-bit two's complement, x in the lowest bits. Offsets (-1,
   // 2, 0) give 0xf | 0x20 | 0 = 0x2f. The mask comes before the shift, otherwise the sign bits of
   // a negative x would overwrite y and z.
   extra.offsets = ((uint32)inst->texelOffset[0] & 0xf) |
                   (((uint32)inst->texelOffset[1] & 0xf) << 4) |
                   (((uint32)inst->texelOffset[2] & 0xf) << 8);
   if (inst->hasResourceDim) {
      uint32 dim = SM4Trans_ResourceDim(inst->resourceDim);
      // The translated dimension must fit 4 bits; the same holds for each return type below.
      ASSERT(dim <= 0xf);
      extra.hasResourceDim = 1;
      extra.resourceDim = dim & 0xf;
   }
   if (inst->hasReturnTypes) {
      uint32 r[4];
      for (uint32 c = 0; c < 4; c++) {
         r[c] = SM4Trans_ReturnType(inst->returnTypes[c]);
         ASSERT(r[c] <= 0xf);
      }
      extra.hasReturnTypes = 1;
      extra.returnTypeX = r[0] & 0xf;
      extra.returnTypeY = r[1] & 0xf;
      extra.returnTypeZ = r[2] & 0xf;
      extra.returnTypeW = r[3] & 0xf;
   }
   if (inst->opcode == SM4_OPCODE_SYNC) {
      // For sync, w0 holds four flags of one byte each, and any non-zero byte sets its ZNGI flag.
      // For example 0x00010001 gives ZNGI_SYNC_G | ZNGI_SYNC_UGLOBAL.
      uint32 w0 = inst->w0;
      uint32 sync = 0;
      sync |= (w0 & 0xff) ? ZNGI_SYNC_G : 0;
      sync |= ((w0 >> 8) & 0xff) ? ZNGI_SYNC_T : 0;
      sync |= ((w0 >> 16) & 0xff) ? ZNGI_SYNC_UGLOBAL : 0;
      sync |= ((w0 >> 24) & 0xff) ? ZNGI_SYNC_UGROUP : 0;
      extra.hasSync = 1;
      extra.sync = sync;
   }
   return extra;
}

// Emits one ZNGI instruction with operands that are already converted. `numDst` is passed apart
// from `inst` because the caller may have dropped a destination, as it does for the device idiv.
Bool
Generic(SM4TransState *state, const SM4Instruction *inst, uint32 opcode, uint32 numDst,
        const ZNGIOperand *dst, const ZNGIOperand *src)
{
   ASSERT(opcode <= ZNGI_MAX_OPCODE);
   const ZNGIOpcodeInfo *info = ZNGIOpcodes_GetInfo(opcode);
   // The operand counts must match what the ZNGI opcode declares. This catches a wrong pair in the
   // table, which would otherwise put an instruction with too many or too few operands into the
   // stream.
   SM4T_CHECK(info != NULL && ZNGI_OPINFO_NUM_DST(info->info) == numDst &&
              ZNGI_OPINFO_NUM_SRC(info->info) == inst->numSrc);
   ZNGIEmit_Instruction(state->emitter, opcode, numDst, dst, inst->numSrc, src, Extras(inst));
   return TRUE;
}

// The guest's plain emit and cut name no stream and mean stream 0, while the ZNGI opcodes take the
// stream as an operand.
ZNGIOperand
Stream0(void)
{
   return ZNGIEmit_MakeRegister(ZNGI_FILE_STREAM, 0);
}

// Makes a one-component integer immediate in the emitter. It does not check for space: callers
// test SM4Trans_ImmediateRoom first.
ZNGIOperand
IntImm(SM4TransState *state, int32 value)
{
   return ZNGIEmit_ImmInt(state->emitter, 1, &value);
}

// Returns a copy that writes only the channels in `mask`; the caller's operand keeps its own mask.
ZNGIOperand
Masked(ZNGIOperand op, uint32 mask)
{
   op.mask = mask & 0xf;
   return op;
}

// Writes an unconditional call. The instruction has no destinations or sources, so the label is
// attached by hand, and that must happen between begin and end, with the position that begin
// returned.
void
CallLabel(SM4TransState *state, uint32 label)
{
   ZNGIEmitter *emitter = state->emitter;
   uint32 pos = ZNGIEmit_BeginInstruction(emitter, ZNGI_OP_CAL, FALSE, FALSE, 0, 0,
                                          ZNGIInstrExtra{});
   ZNGIEmit_AddLabelOperand(emitter, pos, label);
   ZNGIEmit_EndInstruction(emitter, pos);
}

/*
 * Whether the label is defined already. The emitter resolves a label at
 * its definition, so a call after it would jump to instruction 0.
 */
Bool
LabelDefined(const SM4TransState *state, uint32 id)
{
   for (uint32 i = 0; i < state->definedLabelCount; i++) {
      if (state->definedLabels[i] == id) {
         return TRUE;
      }
   }
   return FALSE;
}

/* call and callc, with the call-depth guard of programs with 32 or more subroutines. */
Bool
Call(SM4TransState *state, const SM4Instruction *inst, const ZNGIOperand *src)
{
   // callc has the condition as source 0 and the label as source 1; call has the label alone. The
   // label is therefore the last source in both.
   Bool conditional = inst->opcode == SM4_OPCODE_CALLC;
   ASSERT(inst->numSrc == (conditional ? 2u : 1u));
   const SM4Operand *label = SM4Instruction_Src(inst, inst->numSrc - 1);
   SM4T_CHECK(label->type == SM4_OPERAND_LABEL && label->indexDim == 1 &&
              label->index[0].representation == SM4_INDEX_IMMEDIATE32);
   uint32 id = label->index[0].value;
   ZNGIEmitter *emitter = state->emitter;
   // w0 selects the callc test: 1 calls on a non-zero condition, anything else on zero.
   Bool nonZero = inst->w0 == 1;
   SM4T_CHECK(!LabelDefined(state, id));

   // A call can only go to a label defined later, so a chain of calls moves forward through the
   // subroutines and cannot nest deeper than their number. Below the limit no counter is needed.
   if (state->subroutineCount < SM4T_CALL_DEPTH) {
      if (conditional) {
         ZNGIOperand cond = src[0];
         cond.test = nonZero ? 1 : 0;
         ZNGIEmit_CALLC(emitter, cond, id);
      } else {
         CallLabel(state, id);
      }
      return TRUE;
   }

   // A hull shader has one counter register for each phase; the other stages use entry 0.
   uint32 phase = state->stage == SM4_STAGE_HS ? ZNGIEmit_GetHSPhase(emitter) : 0;
   SM4T_CHECK(phase < SM4T_NUM_PHASES);
   // The counter's x is the number of nested calls still allowed; y and z are scratch for the test
   // below. The register must have been set up as a temporary before the first guarded call.
   ZNGIOperand c = state->callDepthCounter[phase];
   ASSERT(c.file == ZNGI_FILE_TEMP);
   SM4T_CHECK(c.file == ZNGI_FILE_TEMP);
   SM4T_CHECK(SM4Trans_ImmediateRoom(state));
   ZNGIOperand cx = ZNGIEmit_Component(c, 0);

   // Takes one level before the test, and the call is made only if x is still at least 0. With x =
   // 1 a call runs at x = 0; a call nested in it gets x = -1 and is skipped, then adds its level
   // back.
   ZNGIEmit_UADD(emitter, Masked(c, ZNGI_MASK_X), cx, IntImm(state, -1));
   ZNGIOperand zero = IntImm(state, 0);
   ZNGIOperand cy = ZNGIEmit_Component(c, 1);
   if (!conditional) {
      ZNGIEmit_ISGE(emitter, Masked(c, ZNGI_MASK_Y), cx, zero);
      cy.test = 1;
      ZNGIEmit_CALLC(emitter, cy, id);
   } else {
      ZNGIOperand cond = src[0];
      cond.select = 0;
      cond = ZNGIEmit_Component(cond, 0);
      // The condition now enters the AND or OR as a plain value, so its own test is cleared; the
      // test moves to the combined result in y.
      cond.test = 0;
      ZNGIOperand cz = ZNGIEmit_Component(c, 2);
      if (nonZero) {
         ZNGIEmit_ISGE(emitter, Masked(c, ZNGI_MASK_Z), cx, zero);
         // Call if the condition is non-zero and depth is left: y = cond & (x >= 0), tested for
         // non-zero. The comparison has to yield all bits set, since the guest condition may be
         // any value: 2 & 1 would lose it.
         ZNGIEmit_AND(emitter, Masked(c, ZNGI_MASK_Y), cond, cz);
         cy.test = 1;
      } else {
         // Call if the condition is zero and depth is left. The logic is inverted: y = cond | (x <
         // 0), tested for zero. With cond = 0 and x = 3, y is 0 and the call is made; with x = -1,
         // y is non-zero and it is skipped.
         ZNGIOperand lt[2] = {cx, zero};
         ZNGIOperand dz = Masked(c, ZNGI_MASK_Z);
         ZNGIEmit_Instruction(emitter, ZNGI_OP_ISLT, 1, &dz, 2, lt, ZNGIInstrExtra{});
         ZNGIEmit_OR(emitter, Masked(c, ZNGI_MASK_Y), cond, cz);
         cy.test = 0;
      }
      ZNGIEmit_CALLC(emitter, cy, id);
   }
   // Gives the level back whether or not the call was made, which keeps the counter balanced with
   // the subtraction above.
   ZNGIEmit_UADD(emitter, Masked(c, ZNGI_MASK_X), cx, IntImm(state, 1));
   return TRUE;
}

// Starts a subroutine, either at a label that call and callc can reach or as a function body.
// Function bodies neither define a label in the emitter nor enter the list that LabelDefined
// searches.
Bool
Label(SM4TransState *state, const SM4Instruction *inst)
{
   ASSERT(inst->numSrc == 1);
   const SM4Operand *op = SM4Instruction_Src(inst, 0);
   Bool body = op->type == SM4_OPERAND_FUNCTION_BODY;
   SM4T_CHECK((op->type == SM4_OPERAND_LABEL || body) && op->indexDim == 1 &&
              op->index[0].representation == SM4_INDEX_IMMEDIATE32 &&
              op->numComponents == SM4_COMPONENTS_0);
   uint32 id = op->index[0].value;
   ZNGIEmitter *emitter = state->emitter;

   // The guest has no end marker for a subroutine, so the next label closes the previous one.
   // ENDSUB must come before the label is defined, or the label would resolve to it instead of the
   // new subroutine. The last subroutine is still open when this pass ends.
   if (state->subroutineOpen) {
      ZNGIEmit_ENDSUB(emitter);
   }
   if (!body) {
      /* Calls after this point could not reach the label: it is remembered. */
      SM4T_CHECK(state->definedLabelCount < SM4T_MAX_TRACKED_LABELS);
      if (!ZNGIEmit_DefineLabel(emitter, id)) {
         NOT_REACHED(); /* the parser refuses a label defined twice */
      }
      state->definedLabels[state->definedLabelCount++] = id;
   }
   SM4T_CHECK(SM4Trans_ImmediateRoom(state));
   ZNGIEmit_BeginSubroutine(emitter, body, id);
   state->subroutineOpen = 1;
   return TRUE;
}

/* Size components of a guest resource dimension (resinfo). */
uint32
SizeComponents(uint32 dim)
{
   // Indexed by the guest dimension. A 0 entry has no size that can be inverted, and ResInfo
   // refuses it in the reciprocal form.
   static constexpr uint8 kSizes[13] = {0, 0, 1, 2, 2, 3, 2, 1, 2, 2, 2, 0, 0};
   return dim <= 12 ? kSizes[dim] : 0;
}

/* The guest swizzle of a resource operand, identity for other selections. */
void
GuestSwizzle(const SM4Operand *op, uint32 swz[4])
{
   for (uint32 c = 0; c < 4; c++) {
      // A single selected component is repeated: component 2 gives {2, 2, 2, 2}. A swizzle entry
      // outside 0 to 3 falls back to its own position.
      swz[c] = op->selectionMode == SM4_SELECT_SWIZZLE && op->component[c] < 4
                  ? op->component[c]
                  : (op->selectionMode == SM4_SELECT_1 ? op->component[0] & 3 : c);
   }
}

// Queries the size into a temporary, then applies the guest's return type from w0: 0 converts to
// float, 2 copies the integers, 1 gives reciprocals of the sizes. The guest swizzle on the
// resource is applied to the result, not to the query.
Bool
ResInfo(SM4TransState *state, const SM4Instruction *inst, const ZNGIOperand *dst,
        const ZNGIOperand *src)
{
   ZNGIEmitter *emitter = state->emitter;
   ASSERT(inst->numSrc == 2 && inst->numDst == 1);
   const SM4Operand *resource = SM4Instruction_Src(inst, 1);
   uint32 swz[4];
   GuestSwizzle(resource, swz);

   uint32 n = 0;
   // Only the reciprocal form must know how many components are sizes, since the others are not
   // inverted. The count comes from the declared dimension, so the slot has to be an immediate
   // that can be looked up now.
   if (inst->w0 == 1) {
      SM4T_CHECK(resource->indexDim == 1 &&
                 resource->index[0].representation == SM4_INDEX_IMMEDIATE32);
      uint32 slot = resource->index[0].value;
      uint32 dim;
      if (resource->type == SM4_OPERAND_T) {
         SM4T_CHECK(slot < SM4T_MAX_RESOURCES);
         dim = state->resourceDim[slot];
      } else {
         SM4T_CHECK(resource->type == SM4_OPERAND_U && slot < SM4T_MAX_UAVS);
         dim = state->uavDim[slot];
      }
      n = SizeComponents(dim);
      SM4T_CHECK(n != 0);
   } else {
      SM4T_CHECK(inst->w0 == 0 || inst->w0 == 2);
   }
   SM4T_CHECK(SM4Trans_ImmediateRoom(state));

   // Every check comes before this point, so no failure path leaves the temporary allocated.
   ZNGIOperand t = ZNGIEmit_NewTemp(emitter);
   ZNGIOperand res = src[1];
   // The query returns its components in plain order. Leaving the guest swizzle here would apply
   // it twice, as `ts` and `swz` already carry it.
   res.swizzle = ZNGI_SWIZZLE_XYZW;
   ZNGIOperand rs[2] = {src[0], res};
   ZNGIEmit_Instruction(emitter, ZNGI_OP_RESINFO, 1, &t, 2, rs, ZNGIInstrExtra{});
   ZNGIOperand ts = ZNGIEmit_Swizzle(t, swz[0], swz[1], swz[2], swz[3]);

   switch (inst->w0) {
   case 0:
      ZNGIEmit_I2F(emitter, dst[0], ts);
      break;
   case 2:
      ZNGIEmit_MOV(emitter, dst[0], ts);
      break;
   // Only w0 = 1 gets here; the check above refused everything else.
   default: {
      ZNGIEmit_I2F(emitter, t, t);
      ZNGIOperand one = ZNGIEmit_ImmFloat1(emitter, 1.0f);
      // Each written channel gets its own instruction, because one channel may need a division and
      // its neighbour a plain copy.
      for (uint32 i = 0; i < 4; i++) {
         if (((dst[0].mask >> i) & 1) == 0) {
            continue;
         }
         ZNGIOperand d = Masked(dst[0], 1u << i);
         ZNGIOperand tc = ZNGIEmit_Component(t, swz[i]);
         // The choice depends on the component read, not the channel written. With n = 2 and
         // swizzle zxyw, channel x reads component 2 and is copied, while channel y reads
         // component 0 and becomes 1 / size.
         if (swz[i] < n) {
            ZNGIEmit_DIV(emitter, d, one, tc);
         } else {
            ZNGIEmit_MOV(emitter, d, tc);
         }
      }
      break;
   }
   }
   ZNGIEmit_FreeTemp(emitter, t);
   return TRUE;
}

// w0 = 1 returns the integer result directly; w0 = 0 goes through a temporary to be converted to
// float. The values do not mean the same as in ResInfo, where 1 is the reciprocal form.
Bool
SampleInfo(SM4TransState *state, const SM4Instruction *inst, const ZNGIOperand *dst,
           const ZNGIOperand *src)
{
   ZNGIEmitter *emitter = state->emitter;
   ASSERT(inst->numSrc == 1 && inst->numDst == 1);
   if (inst->w0 == 1) {
      ZNGIEmit_SAMPLE_INFO(emitter, dst[0], src[0]);
      return TRUE;
   }
   SM4T_CHECK(inst->w0 == 0);
   ZNGIOperand t = ZNGIEmit_NewTemp(emitter);
   ZNGIEmit_SAMPLE_INFO(emitter, t, src[0]);
   ZNGIEmit_I2F(emitter, dst[0], t);
   ZNGIEmit_FreeTemp(emitter, t);
   return TRUE;
}

// Opcodes whose source 0 is a condition tested according to w0. callc is left out because Call
// sets the test itself, on a different operand when the depth guard is active.
Bool
IsConditional(uint32 opcode)
{
   return opcode == SM4_OPCODE_BREAKC || opcode == SM4_OPCODE_CONTINUEC ||
          opcode == SM4_OPCODE_DISCARD || opcode == SM4_OPCODE_IF ||
          opcode == SM4_OPCODE_RETC;
}

} // namespace

// Maps a guest opcode, with w0 as `subOpcode`, to its ZNGI opcode or a marker. Device instructions
// are resolved by sub-opcode before the table is read, so a known one yields a real opcode and
// passes through Generic; an unknown one yields SM4T_EXPANDED.
uint32
SM4Trans_ZNGIOpcode(uint32 opcode, uint32 subOpcode)
{
   if (opcode >= SM4_OPCODE_COUNT) {
      return SM4T_NO_INSTRUCTION;
   }
   if (opcode == SM4_OPCODE_DEVICE) {
      return subOpcode < SM4_DEVICE_COUNT ? kDeviceOpcodes[subOpcode] : SM4T_EXPANDED;
   }
   return kSM4ToZNGI.zngi[opcode];
}

// Translates one guest instruction: looks up the opcode, converts all operands, then runs the
// opcode's own expansion or falls through to Generic. FALSE means that the whole translation has
// failed, possibly after part of the instruction was emitted.
Bool
SM4Trans_Instruction(SM4TransState *state, const SM4Instruction *inst)
{
   ASSERT(inst != NULL);
   ASSERT(inst->numSrc <= 5 && inst->opcode < SM4_OPCODE_COUNT);
   ASSERT(SM4Opcode_GetInfo(inst->opcode, inst->w0) != NULL);
   uint32 opcode = SM4Trans_ZNGIOpcode(inst->opcode, inst->w0);
   ASSERT(opcode != SM4T_NO_INSTRUCTION);
   // The limits of 2 and 5 are the sizes of the operand arrays below, so they are checked in every
   // build.
   SM4T_CHECK(opcode != SM4T_NO_INSTRUCTION && inst->numDst <= 2 && inst->numSrc <= 5);

   /* Operands: destinations, then sources. The device idiv keeps its quotient only. */
   uint32 numDst = inst->numDst;
   if (inst->opcode == SM4_OPCODE_DEVICE && inst->w0 == SM4_DEVICE_IDIV) {
      // Generic compares this count with the ZNGI opcode's, so the dropped destination must be
      // left out here and is never converted.
      numDst = 1;
   }
   ZNGIOperand dst[2];
   ZNGIOperand src[5];
   for (uint32 i = 0; i < numDst; i++) {
      if (!SM4Trans_ConvertDst(state, inst, i, &dst[i])) {
         return FALSE;
      }
   }
   // The conversion also gets the ZNGI opcode. Labels pass through it as well, although Call and
   // Label read the label number from the guest operand.
   for (uint32 i = 0; i < inst->numSrc; i++) {
      if (!SM4Trans_ConvertSrc(state, inst, i, opcode, &src[i])) {
         return FALSE;
      }
   }

   ZNGIEmitter *emitter = state->emitter;
   if (IsConditional(inst->opcode)) {
      ASSERT(inst->numSrc >= 1);
      // w0 = 1 tests for non-zero, any other value for zero. The test is part of the operand, so
      // it has to be set before the instruction is emitted.
      src[0].test = inst->w0 == 1 ? 1 : 0;
   }
   switch (inst->opcode) {
   case SM4_OPCODE_CUT:
      ZNGIEmit_CUT_STREAM(emitter, Stream0());
      return TRUE;
   case SM4_OPCODE_EMIT:
      ZNGIEmit_EMIT_STREAM(emitter, Stream0());
      return TRUE;
   case SM4_OPCODE_EMIT_THEN_CUT:
      // The order matters: the vertex must be emitted before the cut to belong to the strip that
      // the cut ends.
      ZNGIEmit_EMIT_STREAM(emitter, Stream0());
      ZNGIEmit_CUT_STREAM(emitter, Stream0());
      return TRUE;
   case SM4_OPCODE_EMIT_THEN_CUT_STREAM:
      ASSERT(inst->numSrc == 1);
      ZNGIEmit_EMIT_STREAM(emitter, src[0]);
      ZNGIEmit_CUT_STREAM(emitter, src[0]);
      return TRUE;
   case SM4_OPCODE_LABEL:
      return Label(state, inst);
   case SM4_OPCODE_CALL:
   case SM4_OPCODE_CALLC:
      return Call(state, inst, src);
   case SM4_OPCODE_RESINFO:
      return ResInfo(state, inst, dst, src);
   case SM4_OPCODE_SAMPLEINFO:
      return SampleInfo(state, inst, dst, src);
   case SM4_OPCODE_INTERFACE_CALL: {
      ASSERT(inst->numSrc == 1);
      SM4T_CHECK(SM4Trans_ImmediateRoom(state));
      // The guest keeps one number of the call in w0, outside its operands. It becomes an
      // immediate in front of the guest's single source, which is why Generic cannot emit this
      // opcode.
      ZNGIOperand s[2] = {IntImm(state, (int32)inst->w0), src[0]};
      ZNGIEmit_Instruction(emitter, ZNGI_OP_INTERFACE_CALL, 0, NULL, 2, s, ZNGIInstrExtra{});
      return TRUE;
   }
   default:
      break;
   }
   // Every expanded opcode has returned by now, so what remains must be a real ZNGI opcode.
   ASSERT(opcode != SM4T_EXPANDED);
   SM4T_CHECK(opcode <= ZNGI_MAX_OPCODE);
   return Generic(state, inst, opcode, numDst, dst, src);
}
