/*
 * Tests of the shader model 4 and 5 opcode table: every row against the
 * grouped table of the opcodes, the shape of the table, and the lookup of
 * the device opcode's sub-rows.
 */
#include "lib/stateFFP/shaderParseSM4.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// RowOf tests for this marker before it indexes anything, so the value never serves as an index
// itself. It lies far above 217, the highest opcode in the groups, and so cannot be confused with
// a row of the main table.
constexpr uint32 kExt = 0xffffffff; /* a row of the device opcode 107 */

// One opcode as the groups name it. When opcode is kExt, sub is the index into
// SM4OpcodeTableDevice; with an ordinary opcode RowOf ignores sub, and the groups write 0 there.
struct Op {
   uint32 opcode;
   uint32 sub;
   const char *name;
};

// Opcodes whose rows agree in every column but the name. Changing a column of one opcode therefore
// means moving it to a group with the new values, or to a group of its own, because an edit here
// changes the expectation for all of its neighbours.
struct Group {
   std::vector<Op> ops;
   uint32 numDst;
   uint32 numSrc;
   uint32 numberType;
   // One bit for each pair of shader model and stage in which the opcode is legal. The mask 0x1044
   // of sample_b, for example, has three bits set, and the StageBits test finds them to be the
   // pixel stage of 4.0, 4.1 and 5.0.
   uint32 stageMask;
   uint32 dstFlags;
   // Holds one entry per source operand, in operand order. A row of the table has six slots, and
   // the test takes the slots beyond this list to be zero, so a group without sources leaves the
   // list empty.
   std::vector<uint32> srcFlags;
};

// The expected table, written by columns rather than by opcode. Opcode 107 appears in two forms:
// as an ordinary row without operands, and through the kExt entries 0, 1 and 2, which stand for
// idiv, dfrc and drsq. A new opcode must be entered here as well as in the table, or the counts at
// the end of the first test no longer agree.
const Group kGroups[] = {
   {{{0, 0, "add"}, {14, 0, "div"}, {15, 0, "dp2"}, {16, 0, "dp3"}, {17, 0, "dp4"}, {51, 0, "min"}, {52, 0, "max"}, {56, 0, "mul"}},
    1, 2, SM4_NUMBER_FLOAT, 0x3fff, 0x5, {0x38, 0x38}},
   {{{1, 0, "and"}, {60, 0, "or"}, {79, 0, "ult"}, {80, 0, "uge"}, {83, 0, "umax"}, {84, 0, "umin"}, {85, 0, "ushr"}, {87, 0, "xor"}},
    1, 2, SM4_NUMBER_UINT, 0x3fff, 0x4, {0x20, 0x20}},
   {{{2, 0, "break"}, {7, 0, "continue"}, {10, 0, "default"}, {18, 0, "else"}, {21, 0, "endif"}, {22, 0, "endloop"}, {23, 0, "endswitch"}, {48, 0, "loop"}, {53, 0, "customdata"}, {58, 0, "nop"}, {62, 0, "ret"}, {104, 0, "dcl_temps"}, {105, 0, "dcl_indexableTemp"}, {106, 0, "dcl_globalFlags"}, {107, 0, "zentor"}},
    0, 0, SM4_NUMBER_NONE, 0x3fff, 0x0, {}},
   {{{3, 0, "breakc"}, {8, 0, "continuec"}, {31, 0, "if"}, {63, 0, "retc"}},
    0, 1, SM4_NUMBER_UINT, 0x3fff, 0x0, {0x140}},
   {{{4, 0, "call"}, {44, 0, "label"}, {88, 0, "dcl_resource"}, {89, 0, "dcl_constantBuffer"}, {90, 0, "dcl_sampler"}, {161, 0, "dcl_resource_raw"}, {162, 0, "dcl_resource_structured"}},
    0, 1, SM4_NUMBER_NONE, 0x3fff, 0x0, {0x0}},
   {{{5, 0, "callc"}},
    0, 2, SM4_NUMBER_UINT, 0x3fff, 0x0, {0x140, 0x0}},
   {{{6, 0, "case"}},
    0, 1, SM4_NUMBER_UINT, 0x3fff, 0x0, {0x200}},
   {{{9, 0, "cut"}, {19, 0, "emit"}, {20, 0, "emitThenCut"}, {92, 0, "dcl_outputTopology"}, {93, 0, "dcl_inputPrimitive"}, {94, 0, "dcl_max_output_vertex_count"}},
    0, 0, SM4_NUMBER_NONE, 0x0822, 0x0, {}},
   {{{11, 0, "deriv_rtx"}, {12, 0, "deriv_rty"}},
    1, 1, SM4_NUMBER_FLOAT, 0x1044, 0x5, {0x38}},
   {{{13, 0, "discard"}},
    0, 1, SM4_NUMBER_UINT, 0x1044, 0x0, {0x140}},
   {{{24, 0, "eq"}, {29, 0, "ge"}, {49, 0, "lt"}, {57, 0, "ne"}},
    1, 2, SM4_NUMBER_FLOAT, 0x3fff, 0x4, {0x38, 0x38}},
   {{{25, 0, "exp"}, {26, 0, "frc"}, {47, 0, "log"}, {64, 0, "round_ne"}, {65, 0, "round_ni"}, {66, 0, "round_pi"}, {67, 0, "round_z"}, {68, 0, "rsq"}, {75, 0, "sqrt"}},
    1, 1, SM4_NUMBER_FLOAT, 0x3fff, 0x5, {0x38}},
   {{{27, 0, "ftoi"}, {28, 0, "ftou"}},
    1, 1, SM4_NUMBER_FLOAT, 0x3fff, 0x4, {0x38}},
   {{{30, 0, "iadd"}, {36, 0, "imax"}, {37, 0, "imin"}},
    1, 2, SM4_NUMBER_INT, 0x3fff, 0x4, {0x28, 0x28}},
   {{{32, 0, "ieq"}, {33, 0, "ige"}, {34, 0, "ilt"}, {39, 0, "ine"}, {41, 0, "ishl"}, {42, 0, "ishr"}},
    1, 2, SM4_NUMBER_INT, 0x3fff, 0x4, {0x20, 0x20}},
   {{{35, 0, "imad"}},
    1, 3, SM4_NUMBER_INT, 0x3fff, 0x4, {0x28, 0x28, 0x28}},
   {{{38, 0, "imul"}},
    2, 2, SM4_NUMBER_INT, 0x3fff, 0x4, {0x28, 0x28}},
   {{{40, 0, "ineg"}},
    1, 1, SM4_NUMBER_INT, 0x3fff, 0x4, {0x20}},
   {{{43, 0, "itof"}},
    1, 1, SM4_NUMBER_INT, 0x3fff, 0x4, {0x28}},
   {{{45, 0, "ld"}},
    1, 2, SM4_NUMBER_UINT, 0x3fff, 0x6, {0x20, 0x20}},
   {{{46, 0, "ld_ms"}},
    1, 3, SM4_NUMBER_UINT, 0x3fff, 0x6, {0x20, 0x20, 0x40}},
   {{{50, 0, "mad"}},
    1, 3, SM4_NUMBER_FLOAT, 0x3fff, 0x5, {0x38, 0x38, 0x38}},
   {{{54, 0, "mov"}},
    1, 1, SM4_NUMBER_UINT, 0x3fff, 0x5, {0x38}},
   {{{55, 0, "movc"}},
    1, 3, SM4_NUMBER_UINT, 0x3fff, 0x5, {0x20, 0x38, 0x38}},
   {{{59, 0, "not"}, {86, 0, "utof"}},
    1, 1, SM4_NUMBER_UINT, 0x3fff, 0x4, {0x20}},
   {{{61, 0, "resinfo"}, {165, 0, "ld_raw"}},
    1, 2, SM4_NUMBER_UINT, 0x3fff, 0x4, {0x40, 0x20}},
   {{{69, 0, "sample"}},
    1, 3, SM4_NUMBER_FLOAT, 0x1044, 0x6, {0x20, 0x20, 0x0}},
   {{{70, 0, "sample_c"}},
    1, 4, SM4_NUMBER_FLOAT, 0x1044, 0x6, {0x20, 0x80, 0x0, 0x40}},
   {{{71, 0, "sample_c_lz"}},
    1, 4, SM4_NUMBER_FLOAT, 0x3fff, 0x6, {0x20, 0x80, 0x0, 0x40}},
   {{{72, 0, "sample_l"}},
    1, 4, SM4_NUMBER_FLOAT, 0x3fff, 0x6, {0x20, 0x20, 0x0, 0x40}},
   {{{73, 0, "sample_d"}},
    1, 5, SM4_NUMBER_FLOAT, 0x3fff, 0x6, {0x20, 0x20, 0x0, 0x20, 0x20}},
   {{{74, 0, "sample_b"}},
    1, 4, SM4_NUMBER_FLOAT, 0x1044, 0x6, {0x20, 0x20, 0x0, 0x40}},
   {{{76, 0, "switch"}},
    0, 1, SM4_NUMBER_UINT, 0x3fff, 0x0, {0x40}},
   {{{77, 0, "sincos"}},
    2, 1, SM4_NUMBER_FLOAT, 0x3fff, 0x5, {0x38}},
   {{{78, 0, "udiv"}, {81, 0, "umul"}},
    2, 2, SM4_NUMBER_UINT, 0x3fff, 0x4, {0x20, 0x20}},
   {{{82, 0, "umad"}},
    1, 3, SM4_NUMBER_UINT, 0x3fff, 0x4, {0x20, 0x20, 0x20}},
   {{{91, 0, "dcl_indexRange"}, {101, 0, "dcl_output"}},
    1, 0, SM4_NUMBER_NONE, 0x3fff, 0x0, {}},
   {{{95, 0, "dcl_input"}},
    1, 0, SM4_NUMBER_NONE, 0x3fbb, 0x0, {}},
   {{{96, 0, "dcl_input_sgv"}},
    1, 0, SM4_NUMBER_NONE, 0x0933, 0x0, {}},
   {{{97, 0, "dcl_input_siv"}},
    1, 0, SM4_NUMBER_NONE, 0x0d33, 0x0, {}},
   {{{98, 0, "dcl_input_ps"}, {99, 0, "dcl_input_ps_sgv"}, {100, 0, "dcl_input_ps_siv"}},
    1, 0, SM4_NUMBER_NONE, 0x1044, 0x0, {}},
   {{{102, 0, "dcl_output_sgv"}},
    1, 0, SM4_NUMBER_NONE, 0x0822, 0x0, {}},
   {{{103, 0, "dcl_output_siv"}},
    1, 0, SM4_NUMBER_NONE, 0x0f33, 0x0, {}},
   {{{108, 0, "lod"}},
    1, 3, SM4_NUMBER_FLOAT, 0x1040, 0x4, {0x20, 0x20, 0x0}},
   {{{109, 0, "gather4"}},
    1, 3, SM4_NUMBER_FLOAT, 0x3f70, 0x6, {0x20, 0x20, 0x40}},
   {{{110, 0, "samplepos"}},
    1, 2, SM4_NUMBER_FLOAT, 0x1040, 0x4, {0x20, 0x40}},
   {{{111, 0, "sampleinfo"}},
    1, 1, SM4_NUMBER_UINT, 0x3f70, 0x4, {0x20}},
   {{{112, 0, "reserved1"}, {144, 0, "dcl_function_body"}, {145, 0, "dcl_function_table"}, {146, 0, "dcl_interface"}, {207, 0, "abort"}, {208, 0, "debug_break"}, {209, 0, "reserved0"}},
    0, 0, SM4_NUMBER_NONE, 0x3f00, 0x0, {}},
   {{{113, 0, "hs_decls"}, {114, 0, "hs_control_point_phase"}, {115, 0, "hs_fork_phase"}, {116, 0, "hs_join_phase"}, {148, 0, "dcl_output_control_point_count"}, {150, 0, "dcl_tess_partitioning"}, {151, 0, "dcl_tess_output_primitive"}, {152, 0, "dcl_hs_max_tessfactor"}, {153, 0, "dcl_hs_fork_phase_instance_count"}, {154, 0, "dcl_hs_join_phase_instance_count"}},
    0, 0, SM4_NUMBER_NONE, 0x0200, 0x0, {}},
   {{{117, 0, "emit_stream"}, {118, 0, "cut_stream"}, {119, 0, "emitThenCut_stream"}, {143, 0, "dcl_stream"}},
    0, 1, SM4_NUMBER_NONE, 0x0800, 0x0, {0x0}},
   {{{120, 0, "interface_call"}},
    0, 1, SM4_NUMBER_UINT, 0x3f00, 0x0, {0x0}},
   {{{121, 0, "bufinfo"}},
    1, 1, SM4_NUMBER_NONE, 0x3f00, 0x4, {0x0}},
   {{{122, 0, "deriv_rtx_coarse"}, {123, 0, "deriv_rtx_fine"}, {124, 0, "deriv_rty_coarse"}, {125, 0, "deriv_rty_fine"}},
    1, 1, SM4_NUMBER_FLOAT, 0x1000, 0x5, {0x38}},
   {{{126, 0, "gather4_c"}},
    1, 4, SM4_NUMBER_FLOAT, 0x3f00, 0x6, {0x20, 0x20, 0x40, 0x40}},
   {{{127, 0, "gather4_po"}},
    1, 4, SM4_NUMBER_FLOAT, 0x3f00, 0x4, {0x20, 0x20, 0x20, 0x40}},
   {{{128, 0, "gather4_po_c"}},
    1, 5, SM4_NUMBER_FLOAT, 0x3f00, 0x4, {0x20, 0x20, 0x20, 0x80, 0x40}},
   {{{129, 0, "rcp"}},
    1, 1, SM4_NUMBER_FLOAT, 0x3f00, 0x5, {0x38}},
   {{{130, 0, "f32tof16"}, {202, 0, "ftod"}},
    1, 1, SM4_NUMBER_FLOAT, 0x3f00, 0x4, {0x38}},
   {{{131, 0, "f16tof32"}},
    1, 1, SM4_NUMBER_FLOAT, 0x3f00, 0x4, {0x28}},
   {{{132, 0, "uaddc"}, {133, 0, "usubb"}},
    2, 2, SM4_NUMBER_UINT, 0x3f00, 0x4, {0x20, 0x20}},
   {{{134, 0, "countbits"}, {135, 0, "firstbit_hi"}, {136, 0, "firstbit_lo"}, {137, 0, "firstbit_shi"}, {141, 0, "bfrev"}, {217, 0, "utod"}},
    1, 1, SM4_NUMBER_UINT, 0x3f00, 0x4, {0x20}},
   {{{138, 0, "ubfe"}, {213, 0, "msad"}},
    1, 3, SM4_NUMBER_UINT, 0x3f00, 0x4, {0x20, 0x20, 0x20}},
   {{{139, 0, "ibfe"}},
    1, 3, SM4_NUMBER_INT, 0x3f00, 0x4, {0x20, 0x20, 0x20}},
   {{{140, 0, "bfi"}},
    1, 4, SM4_NUMBER_UINT, 0x3f00, 0x4, {0x20, 0x20, 0x20, 0x20}},
   {{{142, 0, "swapc"}},
    2, 3, SM4_NUMBER_UINT, 0x3f00, 0x4, {0x20, 0x20, 0x20}},
   {{{147, 0, "dcl_input_control_point_count"}, {149, 0, "dcl_tess_domain"}},
    0, 0, SM4_NUMBER_NONE, 0x0600, 0x0, {}},
   {{{155, 0, "dcl_thread_group"}},
    0, 0, SM4_NUMBER_NONE, 0x2088, 0x0, {}},
   {{{156, 0, "dcl_uav_typed"}},
    0, 1, SM4_NUMBER_NONE, 0x3f00, 0x0, {0x0}},
   {{{157, 0, "dcl_uav_raw"}, {158, 0, "dcl_uav_structured"}},
    0, 1, SM4_NUMBER_NONE, 0x3f88, 0x0, {0x0}},
   {{{159, 0, "dcl_tgsm_raw"}},
    0, 1, SM4_NUMBER_NONE, 0x2000, 0x0, {0x0}},
   {{{160, 0, "dcl_tgsm_structured"}},
    0, 1, SM4_NUMBER_NONE, 0x2088, 0x0, {0x0}},
   {{{163, 0, "ld_uav_typed"}, {164, 0, "store_uav_typed"}},
    1, 2, SM4_NUMBER_UINT, 0x3f00, 0x4, {0x20, 0x20}},
   {{{166, 0, "store_raw"}},
    1, 2, SM4_NUMBER_UINT, 0x3f88, 0x4, {0x40, 0x20}},
   {{{167, 0, "ld_structured"}},
    1, 3, SM4_NUMBER_UINT, 0x3fff, 0x4, {0x40, 0x40, 0x20}},
   {{{168, 0, "store_structured"}},
    1, 3, SM4_NUMBER_UINT, 0x3f88, 0x4, {0x40, 0x40, 0x20}},
   {{{169, 0, "atomic_and"}, {170, 0, "atomic_or"}, {171, 0, "atomic_xor"}, {176, 0, "atomic_umax"}, {177, 0, "atomic_umin"}},
    1, 2, SM4_NUMBER_UINT, 0x3f00, 0x400, {0x20, 0x40}},
   {{{172, 0, "atomic_cmp_store"}},
    1, 3, SM4_NUMBER_UINT, 0x3f00, 0x400, {0x20, 0x40, 0x40}},
   {{{173, 0, "atomic_iadd"}, {174, 0, "atomic_imax"}, {175, 0, "atomic_imin"}},
    1, 2, SM4_NUMBER_INT, 0x3f00, 0x400, {0x20, 0x40}},
   {{{178, 0, "imm_atomic_alloc"}, {179, 0, "imm_atomic_consume"}},
    1, 1, SM4_NUMBER_NONE, 0x3f00, 0x400, {0x0}},
   {{{180, 0, "imm_atomic_iadd"}, {186, 0, "imm_atomic_imax"}, {187, 0, "imm_atomic_imin"}},
    2, 2, SM4_NUMBER_INT, 0x3f00, 0x400, {0x20, 0x40}},
   {{{181, 0, "imm_atomic_and"}, {182, 0, "imm_atomic_or"}, {183, 0, "imm_atomic_xor"}, {184, 0, "imm_atomic_exch"}, {188, 0, "imm_atomic_umax"}, {189, 0, "imm_atomic_umin"}},
    2, 2, SM4_NUMBER_UINT, 0x3f00, 0x400, {0x20, 0x40}},
   {{{185, 0, "imm_atomic_cmp_exch"}},
    2, 3, SM4_NUMBER_UINT, 0x3f00, 0x400, {0x20, 0x40, 0x40}},
   {{{190, 0, "sync"}},
    0, 0, SM4_NUMBER_NONE, 0x3f88, 0x0, {}},
   {{{191, 0, "dadd"}, {192, 0, "dmax"}, {193, 0, "dmin"}, {194, 0, "dmul"}, {195, 0, "deq"}, {196, 0, "dge"}, {197, 0, "dlt"}, {198, 0, "dne"}, {210, 0, "ddiv"}},
    1, 2, SM4_NUMBER_DOUBLE, 0x3f00, 0x5, {0x38, 0x38}},
   {{{199, 0, "dmov"}, {212, 0, "drcp"}, {kExt, 1, "dfrc"}, {kExt, 2, "drsq"}},
    1, 1, SM4_NUMBER_DOUBLE, 0x3f00, 0x5, {0x38}},
   {{{200, 0, "dmovc"}},
    1, 3, SM4_NUMBER_DOUBLE, 0x3f00, 0x5, {0x20, 0x38, 0x38}},
   {{{201, 0, "dtof"}, {214, 0, "dtoi"}, {215, 0, "dtou"}},
    1, 1, SM4_NUMBER_DOUBLE, 0x3f00, 0x4, {0x38}},
   {{{203, 0, "eval_snapped"}},
    1, 2, SM4_NUMBER_INT, 0x1000, 0x4, {0x20, 0x20}},
   {{{204, 0, "eval_sample_index"}},
    1, 2, SM4_NUMBER_UINT, 0x1000, 0x4, {0x20, 0x40}},
   {{{205, 0, "eval_centroid"}},
    1, 1, SM4_NUMBER_NONE, 0x1000, 0x4, {0x20}},
   {{{206, 0, "dcl_gs_instance_count"}},
    0, 0, SM4_NUMBER_NONE, 0x0800, 0x0, {}},
   {{{211, 0, "dfma"}},
    1, 3, SM4_NUMBER_DOUBLE, 0x3f00, 0x5, {0x38, 0x38, 0x38}},
   {{{216, 0, "itod"}},
    1, 1, SM4_NUMBER_INT, 0x3f00, 0x4, {0x28}},
   {{{kExt, 0, "idiv"}},
    2, 2, SM4_NUMBER_NONE, 0x3fff, 0x0, {0x0, 0x0}},
};

// Turns a group entry into the row it describes, without a range check. {5, 0, "callc"} gives
// SM4OpcodeTable[5], while {kExt, 2, "drsq"} gives SM4OpcodeTableDevice[2]. The tables are indexed
// directly and not through SM4Opcode_GetInfo, because that lookup does not hand out row 107, which
// the first test also compares.
const SM4OpcodeInfo *
RowOf(const Op &op)
{
   return op.opcode == kExt ? &SM4OpcodeTableDevice[op.sub] : &SM4OpcodeTable[op.opcode];
}

// Walks the groups, not the table, so a row that no group mentions would go unnoticed by the
// comparisons alone. The two sets close that gap: they refuse an entry listed twice, and their
// sizes are compared with the row counts at the end.
TEST(SM4OpcodeTable, EveryRowMatchesItsGroup)
{
   // The two sets are kept apart because their keys overlap: opcode 0 is add, while sub-row 0 of
   // the device opcode is idiv. In a single set the second of them would count as listed twice.
   std::set<uint32> seen;
   std::set<uint32> seenDevice;
   for (const Group &g : kGroups) {
      for (const Op &op : g.ops) {
         // The loops use EXPECT and run on after a mismatch, so the trace is what tells which
         // opcode a failed column belongs to.
         SCOPED_TRACE(op.name);
         // The second member of the pair that insert returns is false when the key was there
         // already, which is how an opcode put into two groups shows up.
         EXPECT_TRUE((op.opcode == kExt ? seenDevice.insert(op.sub) : seen.insert(op.opcode)).second)
            << "listed twice";
         const SM4OpcodeInfo *row = RowOf(op);
         EXPECT_STREQ(row->name, op.name);
         EXPECT_EQ(row->numDst, g.numDst);
         EXPECT_EQ(row->numSrc, g.numSrc);
         EXPECT_EQ(row->numberType, g.numberType);
         EXPECT_EQ(row->stageMask, g.stageMask);
         EXPECT_EQ(row->dstFlags, g.dstFlags);
         // Compares all six slots and not just the first numSrc. For sample, with the flags {0x20,
         // 0x20, 0x0}, the slots 3 to 5 must be zero, so a stray flag past the last source fails
         // here.
         for (uint32 i = 0; i < 6; i++) {
            uint32 expected = i < g.srcFlags.size() ? g.srcFlags[i] : 0;
            EXPECT_EQ(row->srcFlags[i], expected) << "source " << i;
         }
      }
   }
   // Since the keys are distinct, a set as large as the table means that no row was left out. The
   // ordinary opcodes run from 0 to 217 and the device opcode has the three sub-rows 0 to 2.
   EXPECT_EQ(seen.size(), size_t(SM4_OPCODE_COUNT));
   EXPECT_EQ(seenDevice.size(), size_t(SM4_DEVICE_COUNT));
}

// Rules that hold for a row whatever its opcode, checked without the groups. They still catch a
// malformed row when the same mistake was made in the table and in its group.
TEST(SM4OpcodeTable, Shape)
{
   // The fourteen stage bits, 0 to 13. An opcode that is legal everywhere carries exactly this
   // mask.
   const uint32 allBits = 0x3fff;
   // Shared by both tables, so the sub-rows of the device opcode obey the same limits as the
   // ordinary rows.
   auto check = [&](const SM4OpcodeInfo &row) {
      SCOPED_TRACE(row.name);
      EXPECT_LE(row.numDst, 2);
      // The largest source count in the groups is five, in sample_d and gather4_po_c, which leaves
      // the last of the six flag slots zero in each row.
      EXPECT_LE(row.numSrc, 5);
      EXPECT_LE(row.numberType, uint32(SM4_NUMBER_DOUBLE));
      // Together with the next check this demands a non-empty subset of the known bits: a stray
      // high bit fails here, and a row that is legal in no stage fails there.
      EXPECT_EQ(row.stageMask & ~allBits, 0u);
      EXPECT_NE(row.stageMask, 0u);
      for (uint32 i = row.numSrc; i < 6; i++) {
         EXPECT_EQ(row.srcFlags[i], 0u) << "flags past the last source";
      }
      // The rule runs in one direction. A row may have a destination and still carry no flags, as
      // dcl_output does, but flags without a destination have nothing to apply to.
      if (row.numDst == 0) {
         EXPECT_EQ(row.dstFlags, 0u);
      }
   };
   for (const SM4OpcodeInfo &row : SM4OpcodeTable) {
      check(row);
   }
   for (const SM4OpcodeInfo &row : SM4OpcodeTableDevice) {
      check(row);
   }
   /* Names are unique: the dump prints them. */
   std::set<std::string> names;
   // One set serves both tables, so a sub-row may not repeat the name of an ordinary row either.
   // The names are stored as std::string and thus compared by their text, not by their address.
   for (const SM4OpcodeInfo &row : SM4OpcodeTable) {
      EXPECT_TRUE(names.insert(row.name).second) << row.name;
   }
   for (const SM4OpcodeInfo &row : SM4OpcodeTableDevice) {
      EXPECT_TRUE(names.insert(row.name).second) << row.name;
   }
}

// The lookup returns a pointer into one of the two tables, or nullptr when there is no such row.
// The refusals come first, then the device sub-rows, then the opcodes for which the second
// argument has no meaning.
TEST(SM4OpcodeTable, Lookup)
{
   // Sub-rows 0 to 2 exist, so 3 is the first index past them. The next line tries the largest
   // value, which would pass a bound check done with signed numbers.
   EXPECT_EQ(SM4Opcode_GetInfo(107, 3), nullptr);
   EXPECT_EQ(SM4Opcode_GetInfo(107, 0xffffffff), nullptr);
   // 217 is the last row, which makes 218 the first opcode refused. 0x7ff below has all eleven low
   // bits set.
   EXPECT_EQ(SM4Opcode_GetInfo(218, 0), nullptr);
   EXPECT_EQ(SM4Opcode_GetInfo(0x7ff, 0), nullptr);

   const SM4OpcodeInfo *idiv = SM4Opcode_GetInfo(107, 0);
   // An ASSERT and not an EXPECT, because the lines below read through the pointer.
   ASSERT_NE(idiv, nullptr);
   EXPECT_STREQ(idiv->name, "idiv");
   EXPECT_EQ(idiv->numDst, 2);
   EXPECT_EQ(idiv->numSrc, 2);
   EXPECT_STREQ(SM4Opcode_GetInfo(107, 1)->name, "dfrc");
   EXPECT_STREQ(SM4Opcode_GetInfo(107, 2)->name, "drsq");

   /* Other opcodes ignore the sub-opcode. */
   EXPECT_EQ(SM4Opcode_GetInfo(5, 7), &SM4OpcodeTable[5]);
   EXPECT_STREQ(SM4Opcode_GetInfo(5, 7)->name, "callc");
   // The last row of the table, with the same second argument that made the lookup of opcode 107
   // fail above.
   EXPECT_EQ(SM4Opcode_GetInfo(217, 0xffffffff), &SM4OpcodeTable[217]);
   /* Row 107 itself is never handed out. */
   for (uint32 sub = 0; sub < 16; sub++) {
      // Sub-opcodes 0 to 2 lead to the device table and the larger ones to nullptr, so neither
      // outcome equals the address of the ordinary row 107.
      EXPECT_NE(SM4Opcode_GetInfo(107, sub), &SM4OpcodeTable[107]);
   }
}

/* The facts that the parse asserts at its start, and a few masks by name. */
TEST(SM4OpcodeTable, StageBits)
{
   struct Case {
      uint32 opcode;
      uint32 bit;
      bool legal;
   };
   // Legal and illegal stages are paired for most of the opcodes, so a mask that was all ones or
   // all zeros would fail. DCL_INPUT, whose mask is 0x3fbb, lacks two bits: it is illegal in a 4.1
   // pixel program and legal again in a 5.0 one.
   const Case cases[] = {
      {SM4_OPCODE_SAMPLE_B, SM4_STAGEBIT_40_PS, true},
      {SM4_OPCODE_SAMPLE_B, SM4_STAGEBIT_41_PS, true},
      {SM4_OPCODE_SAMPLE_B, SM4_STAGEBIT_50_PS, true},
      {SM4_OPCODE_SAMPLE_B, SM4_STAGEBIT_40_VS, false},
      {SM4_OPCODE_GATHER4, SM4_STAGEBIT_40_PS, false},
      {SM4_OPCODE_GATHER4, SM4_STAGEBIT_41_PS, true},
      {SM4_OPCODE_HS_DECLS, SM4_STAGEBIT_50_HS, true},
      {SM4_OPCODE_HS_DECLS, SM4_STAGEBIT_50_PS, false},
      {SM4_OPCODE_XOR, SM4_STAGEBIT_50_HS, true},
      {SM4_OPCODE_DCL_INPUT, SM4_STAGEBIT_50_PS, true},
      {SM4_OPCODE_DCL_INPUT, SM4_STAGEBIT_40_VS, true},
      {SM4_OPCODE_DCL_INPUT, SM4_STAGEBIT_41_PS, false},
      {SM4_OPCODE_DCL_THREAD_GROUP, SM4_STAGEBIT_40_CS, true},
      {SM4_OPCODE_DCL_THREAD_GROUP, SM4_STAGEBIT_50_PS, false},
      {SM4_OPCODE_DCL_TGSM_RAW, SM4_STAGEBIT_41_CS, false},
      {SM4_OPCODE_DCL_TGSM_RAW, SM4_STAGEBIT_50_CS, true},
      {SM4_OPCODE_EMIT_STREAM, SM4_STAGEBIT_41_GS, false},
      {SM4_OPCODE_EMIT_STREAM, SM4_STAGEBIT_50_GS, true},
      {SM4_OPCODE_DCL_OUTPUT_SIV, SM4_STAGEBIT_50_HS, true},
      {SM4_OPCODE_DCL_OUTPUT_SIV, SM4_STAGEBIT_50_PS, false},
   };
   for (const Case &c : cases) {
      // The comparison with zero comes first because the AND yields the bit itself, such as
      // 0x1000, and not 1.
      EXPECT_EQ((SM4OpcodeTable[c.opcode].stageMask & c.bit) != 0, c.legal)
         << SM4OpcodeTable[c.opcode].name << " bit " << std::hex << c.bit;
   }
}

} // namespace
