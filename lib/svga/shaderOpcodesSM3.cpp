/*
 * The shader model 1 to 3 opcode table: one row per opcode 0 to 96 with
 * its operand counts, block flags, the ZNGI opcode that implements it
 * directly and whether the instruction token carries a comparison.
 */
#include "public/shaderParseSM3.h"

#include "base/util.h"

// These are bits already in place, not small numbers: SM3_INFO ORs the block and cmp arguments in
// unshifted, so a new flag must not share bits with the shifted fields.
#define SM3_OPENS  SM3_INFO_OPENS_BLOCK
#define SM3_CLOSES SM3_INFO_CLOSES_BLOCK
#define SM3_CMP    SM3_INFO_HAS_COMPARISON

// The destination count sits in the lowest bits and the other numbers are shifted above it.
// Nothing is masked, so a value too wide for its field would spill into the next one. The casts to
// uint32 keep the shifts unsigned. For "mad" the call packs dst 1, src 3, opcode 4 and ZNGI field
// 9.
#define SM3_INFO(op, dst, src, block, zngi, cmp)                               \
   ((uint32)(dst) | ((uint32)(src) << SM3_INFO_NUM_SRC_SHIFT) | (block) |      \
    ((uint32)(op) << SM3_INFO_OPCODE_SHIFT) |                                  \
    ((uint32)(zngi) << SM3_INFO_ZNGI_SHIFT) | (cmp))

// Only the numbers and flags are packed. The name and extra become members of their own, so extra
// is not limited by the bit layout.
#define SM3_ROW(op, name, dst, src, block, zngi, cmp, extra)                   \
   {name, SM3_INFO(op, dst, src, block, zngi, cmp), extra}

// The op argument is dropped and serves only the reader. The opcode field gets the placeholder
// value, which RowsInOpcodeOrder expects, and the ZNGI field makes ShaderOpcodesSM3_GetInfo return
// NULL for the row.
#define SM3_UNUSED(op)                                                         \
   {"???", SM3_INFO(SM3_OPCODE_PLACEHOLDER, 0, 0, 0, SM3_ZNGI_NOT_INSTRUCTION, 0), 0}

/* Rows in opcode order; the row number is repeated in each for the reader. */
constexpr ShaderOpcodeSM3Info ShaderOpcodesSM3Table[SHADEROPCODESSM3_NUM] = {
   SM3_ROW(0, "nop", 0, 0, 0, 171, 0, 0),
   SM3_ROW(1, "mov", 1, 1, 0, 0, 0, 0),
   SM3_ROW(2, "add", 1, 2, 0, 4, 0, 0),
   SM3_ROW(3, "sub", 1, 2, 0, 171, 0, 0),
   SM3_ROW(4, "mad", 1, 3, 0, 9, 0, 0),
   SM3_ROW(5, "mul", 1, 2, 0, 3, 0, 0),
   SM3_ROW(6, "rcp", 1, 1, 0, 1, 0, 0),
   SM3_ROW(7, "rsq", 1, 1, 0, 2, 0, 0),
   SM3_ROW(8, "dp3", 1, 2, 0, 5, 0, 0),
   SM3_ROW(9, "dp4", 1, 2, 0, 6, 0, 0),
   SM3_ROW(10, "min", 1, 2, 0, 7, 0, 0),
   SM3_ROW(11, "max", 1, 2, 0, 8, 0, 0),
   SM3_ROW(12, "slt", 1, 2, 0, 171, 0, 0),
   SM3_ROW(13, "sge", 1, 2, 0, 171, 0, 0),
   SM3_ROW(14, "exp", 1, 1, 0, 14, 0, 0),
   SM3_ROW(15, "log", 1, 1, 0, 15, 0, 0),
   SM3_ROW(16, "lit", 1, 1, 0, 171, 0, 0),
   SM3_ROW(17, "dst", 1, 2, 0, 171, 0, 0),
   SM3_ROW(18, "lrp", 1, 3, 0, 10, 0, 0),
   SM3_ROW(19, "frc", 1, 1, 0, 11, 0, 0),
   SM3_ROW(20, "m4x4", 1, 2, 0, 171, 0, 0),
   SM3_ROW(21, "m4x3", 1, 2, 0, 171, 0, 0),
   SM3_ROW(22, "m3x4", 1, 2, 0, 171, 0, 0),
   SM3_ROW(23, "m3x3", 1, 2, 0, 171, 0, 0),
   SM3_ROW(24, "m3x2", 1, 2, 0, 171, 0, 0),
   SM3_ROW(25, "call", 0, 1, 0, 171, 0, 0x70),
   SM3_ROW(26, "callnz", 0, 2, 0, 171, 0, 0x270),
   SM3_ROW(27, "loop", 0, 2, SM3_OPENS, 171, 0, 0x340),
   SM3_ROW(28, "ret", 0, 0, 0, 20, 0, 0),
   SM3_ROW(29, "endloop", 0, 0, SM3_CLOSES, 171, 0, 0),
   SM3_ROW(30, "label", 0, 1, 0, 171, 0, 0x70),
   SM3_ROW(31, "dcl", 0, 0, 0, 171, 0, 0),
   SM3_ROW(32, "pow", 1, 2, 0, 16, 0, 0),
   SM3_ROW(33, "crs", 1, 2, 0, 171, 0, 0),
   SM3_ROW(34, "sgn", 1, 3, 0, 21, 0, 0),
   SM3_ROW(35, "abs", 1, 1, 0, 171, 0, 0),
   SM3_ROW(36, "nrm", 1, 1, 0, 171, 0, 0),
   SM3_ROW(37, "sincos", 1, 3, 0, 171, 0, 0),
   SM3_ROW(38, "rep", 0, 1, SM3_OPENS, 171, 0, 0x30),
   SM3_ROW(39, "endrep", 0, 0, SM3_CLOSES, 171, 0, 0),
   SM3_ROW(40, "if", 0, 1, SM3_OPENS, 25, 0, 0x20),
   SM3_ROW(41, "ifc", 0, 2, SM3_OPENS, 171, SM3_CMP, 0),
   SM3_ROW(42, "else", 0, 0, SM3_OPENS | SM3_CLOSES, 26, 0, 0),
   SM3_ROW(43, "endif", 0, 0, SM3_CLOSES, 27, 0, 0),
   SM3_ROW(44, "break", 0, 0, 0, 24, 0, 0),
   SM3_ROW(45, "breakc", 0, 2, 0, 171, SM3_CMP, 0),
   SM3_ROW(46, "mova", 1, 1, 0, 171, 0, 0x5),
   SM3_ROW(47, "defb", 0, 0, 0, 172, 0, 0),
   SM3_ROW(48, "defi", 0, 0, 0, 172, 0, 0),
   SM3_UNUSED(49),
   SM3_UNUSED(50),
   SM3_UNUSED(51),
   SM3_UNUSED(52),
   SM3_UNUSED(53),
   SM3_UNUSED(54),
   SM3_UNUSED(55),
   SM3_UNUSED(56),
   SM3_UNUSED(57),
   SM3_UNUSED(58),
   SM3_UNUSED(59),
   SM3_UNUSED(60),
   SM3_UNUSED(61),
   SM3_UNUSED(62),
   SM3_UNUSED(63),
   SM3_ROW(64, "texcoord", 1, 0, 0, 171, 0, 0),
   SM3_ROW(65, "texkill", 1, 0, 0, 171, 0, 0),
   SM3_ROW(66, "tex", 1, 0, 0, 171, 0, 0),
   SM3_ROW(67, "texbem", 1, 1, 0, 171, 0, 0x9),
   SM3_ROW(68, "texbeml", 1, 1, 0, 171, 0, 0x9),
   SM3_ROW(69, "texreg2ar", 1, 1, 0, 171, 0, 0x9),
   SM3_ROW(70, "texreg2gb", 1, 1, 0, 171, 0, 0x9),
   SM3_ROW(71, "texm3x2pad", 1, 1, 0, 171, 0, 0x9),
   SM3_ROW(72, "texm3x2tex", 1, 1, 0, 171, 0, 0x9),
   SM3_ROW(73, "texm3x3pad", 1, 1, 0, 171, 0, 0x9),
   SM3_ROW(74, "texm3x3tex", 1, 1, 0, 171, 0, 0x9),
   SM3_ROW(75, "reserved0", 0, 0, 0, 172, 0, 0),
   SM3_ROW(76, "texm3x3spec", 1, 2, 0, 171, 0, 0x9),
   SM3_ROW(77, "texm3x3vspec", 1, 1, 0, 171, 0, 0x9),
   SM3_ROW(78, "expp", 1, 1, 0, 14, 0, 0),
   SM3_ROW(79, "logp", 1, 1, 0, 15, 0, 0),
   SM3_ROW(80, "cnd", 1, 3, 0, 171, 0, 0),
   SM3_ROW(81, "def", 0, 0, 0, 171, 0, 0),
   SM3_ROW(82, "texreg2rgb", 1, 1, 0, 171, 0, 0x9),
   SM3_ROW(83, "texdp3tex", 1, 1, 0, 171, 0, 0x9),
   SM3_ROW(84, "texm3x2depth", 1, 1, 0, 171, 0, 0x9),
   SM3_ROW(85, "texdp3", 1, 1, 0, 171, 0, 0x9),
   SM3_ROW(86, "texm3x3", 1, 1, 0, 171, 0, 0x9),
   SM3_ROW(87, "texdepth", 1, 0, 0, 171, 0, 0),
   SM3_ROW(88, "cmp", 1, 3, 0, 171, 0, 0),
   SM3_ROW(89, "bem", 1, 2, 0, 171, 0, 0),
   SM3_ROW(90, "dp2add", 1, 3, 0, 171, 0, 0),
   SM3_ROW(91, "dsx", 1, 1, 0, 17, 0, 0),
   SM3_ROW(92, "dsy", 1, 1, 0, 18, 0, 0),
   SM3_ROW(93, "texldd", 1, 4, 0, 171, 0, 0x800),
   SM3_ROW(94, "setp", 1, 2, 0, 171, SM3_CMP, 0x1),
   SM3_ROW(95, "texldl", 1, 2, 0, 171, 0, 0x800),
   SM3_ROW(96, "breakp", 0, 1, 0, 171, 0, 0x10),
};

/* Every row sits at its opcode; the placeholders are exactly 49 to 63. */
static constexpr bool
RowsInOpcodeOrder()
{
   for (uint32 op = 0; op < SHADEROPCODESSM3_NUM; op++) {
      uint32 field = ShaderOpcodesSM3_Opcode(ShaderOpcodesSM3Table[op].info);
      // Both ends are inclusive: 48 and 64 are real rows on either side of the gap. Turning one of
      // the gap rows into a real opcode means changing this range too.
      bool placeholder = op >= 49 && op <= 63;
      // Swapping rows 5 and 6 would make op 5 read 6 and return false. Dropping the last row is
      // caught as well, since the array would fill entry 96 with zeros and 0 is not 96.
      if (field != (placeholder ? SM3_OPCODE_PLACEHOLDER : op)) {
         return false;
      }
   }
   return true;
}
// The lookup indexes the table by opcode without searching, so a misplaced row has to stop the
// build. Only positions are checked here; wrong operand counts or flags still compile.
static_assert(RowsInOpcodeOrder(), "a row of the opcode table is out of place");

// Returns a pointer into the constant table, or NULL when the opcode has no instruction row. The
// caller does not own the row and cannot change it, which is why ShaderParseSM3_NextInstruction
// copies it before adjusting the source count. That parser turns a NULL into its error flag.
const ShaderOpcodeSM3Info *
ShaderOpcodesSM3_GetInfo(uint32 opcode)
{
   // The parser passes the low 16 bits of a guest token, so values up to 65535 arrive here. The
   // test has to come before the table is indexed; 96 is the last opcode that passes.
   if (opcode >= SHADEROPCODESSM3_NUM) {
      return NULL;
   }
   const ShaderOpcodeSM3Info *row = &ShaderOpcodesSM3Table[opcode];
   // The test reads the ZNGI field rather than the opcode field, so it refuses the placeholders 49
   // to 63 and any other row that carries the same mark.
   if (ShaderOpcodesSM3_ZNGIOpcode(row->info) == SM3_ZNGI_NOT_INSTRUCTION) {
      return NULL;
   }
   // With the placeholders refused above, the static_assert already guarantees that the row
   // carries its own index. These checks restate that for debug builds.
   ASSERT(ShaderOpcodesSM3_Opcode(row->info) == opcode);
   ASSERT(ShaderOpcodesSM3_Opcode(row->info) != SM3_OPCODE_PLACEHOLDER);
   return row;
}
