/*
 * zngiOpcodes.cpp --
 *
 *    The ZNGI opcode table and its queries (see zngiOpcodes.h).
 */
#include "lib/zngi/zngiOpcodes.h"

#include "base/util.h"

#include <atomic>

/* dst, src, block flag, indentation step before (1: -1), after (1: +1). */
#define OP_INFO(dst, src, block, before, after)                                \
   ((uint64)(dst) | ((uint64)(src) << 3) | ((uint64)(block) << 7) |            \
    ((uint64)((before) ? 1 : 0) << 8) | ((uint64)((after) ? 1 : 0) << 10))

// Answers questions about an opcode by direct indexing: two constant tables share the opcode as
// their index, one for operand counts, dump indentation and name, the other for the source type
// class, while the double-result test is a switch of its own. Rows here repeat their opcode, so
// ZNGIOpcodes_GetInfo can check their order on first use. OP_INFO packs the numbers: IF gives 1 <<
// 3 | 1 << 7 | 1 << 10 = 0x488, which reads back as no destination, one source, block flag set,
// step 0 before and 1 after.
const ZNGIOpcodeInfo ZNGIOpcodeTable[ZNGI_NUM_OPCODES] = {
   /*   0 */ {OP_INFO(1, 1, 0, 0, 0), "MOV", 0},
   /*   1 */ {OP_INFO(1, 1, 0, 0, 0), "RCP", 1},
   /*   2 */ {OP_INFO(1, 1, 0, 0, 0), "RSQ", 2},
   /*   3 */ {OP_INFO(1, 2, 0, 0, 0), "MUL", 3},
   /*   4 */ {OP_INFO(1, 2, 0, 0, 0), "ADD", 4},
   /*   5 */ {OP_INFO(1, 2, 0, 0, 0), "DP3", 5},
   /*   6 */ {OP_INFO(1, 2, 0, 0, 0), "DP4", 6},
   /*   7 */ {OP_INFO(1, 2, 0, 0, 0), "MIN", 7},
   /*   8 */ {OP_INFO(1, 2, 0, 0, 0), "MAX", 8},
   /*   9 */ {OP_INFO(1, 3, 0, 0, 0), "MAD", 9},
   /*  10 */ {OP_INFO(1, 3, 0, 0, 0), "LRP", 10},
   /*  11 */ {OP_INFO(1, 1, 0, 0, 0), "FRC", 11},
   /*  12 */ {OP_INFO(1, 1, 0, 0, 0), "FLR", 12},
   /*  13 */ {OP_INFO(1, 1, 0, 0, 0), "ROUND", 13},
   /*  14 */ {OP_INFO(1, 1, 0, 0, 0), "EX2", 14},
   /*  15 */ {OP_INFO(1, 1, 0, 0, 0), "LG2", 15},
   /*  16 */ {OP_INFO(1, 2, 0, 0, 0), "POW", 16},
   /*  17 */ {OP_INFO(1, 1, 0, 0, 0), "DDX", 17},
   /*  18 */ {OP_INFO(1, 1, 0, 0, 0), "DDY", 18},
   /*  19 */ {OP_INFO(0, 0, 0, 0, 0), "CAL", 19},
   /*  20 */ {OP_INFO(0, 0, 0, 0, 0), "RET", 20},
   /*  21 */ {OP_INFO(1, 1, 0, 0, 0), "SSG", 21},
   /*  22 */ {OP_INFO(1, 2, 0, 0, 0), "DIV", 22},
   /*  23 */ {OP_INFO(1, 2, 0, 0, 0), "DP2", 23},
   /*  24 */ {OP_INFO(0, 0, 0, 0, 0), "BRK", 24},
   /*  25 */ {OP_INFO(0, 1, 1, 0, 1), "IF", 25},
   /*  26 */ {OP_INFO(0, 0, 1, 1, 1), "ELSE", 26},
   /*  27 */ {OP_INFO(0, 0, 0, 1, 0), "ENDIF", 27},
   /*  28 */ {OP_INFO(1, 1, 0, 0, 0), "CEIL", 28},
   /*  29 */ {OP_INFO(1, 1, 0, 0, 0), "I2F", 29},
   /*  30 */ {OP_INFO(1, 1, 0, 0, 0), "NOT", 30},
   /*  31 */ {OP_INFO(1, 1, 0, 0, 0), "TRUNC", 31},
   /*  32 */ {OP_INFO(1, 2, 0, 0, 0), "SHL", 32},
   /*  33 */ {OP_INFO(1, 2, 0, 0, 0), "AND", 33},
   /*  34 */ {OP_INFO(1, 2, 0, 0, 0), "OR", 34},
   /*  35 */ {OP_INFO(1, 2, 0, 0, 0), "XOR", 35},
   /*  36 */ {OP_INFO(0, 0, 0, 0, 0), "CONT", 36},
   /*  37 */ {OP_INFO(0, 0, 1, 0, 1), "BGNLOOP", 37},
   /*  38 */ {OP_INFO(0, 1, 0, 0, 1), "BGNSUB", 38},
   /*  39 */ {OP_INFO(0, 0, 1, 1, 0), "ENDLOOP", 39},
   /*  40 */ {OP_INFO(0, 0, 0, 1, 0), "ENDSUB", 40},
   /*  41 */ {OP_INFO(0, 1, 0, 0, 0), "CALLC", 41},
   /*  42 */ {OP_INFO(0, 1, 0, 0, 0), "BREAKC", 42},
   /*  43 */ {OP_INFO(0, 0, 0, 0, 0), "END", 43},
   /*  44 */ {OP_INFO(1, 1, 0, 0, 0), "F2I", 44},
   /*  45 */ {OP_INFO(1, 2, 0, 0, 0), "IDIV", 45},
   /*  46 */ {OP_INFO(1, 2, 0, 0, 0), "IMAX", 46},
   /*  47 */ {OP_INFO(1, 2, 0, 0, 0), "IMIN", 47},
   /*  48 */ {OP_INFO(1, 1, 0, 0, 0), "INEG", 48},
   /*  49 */ {OP_INFO(1, 2, 0, 0, 0), "ISGE", 49},
   /*  50 */ {OP_INFO(1, 2, 0, 0, 0), "ISHR", 50},
   /*  51 */ {OP_INFO(1, 2, 0, 0, 0), "ISLT", 51},
   /*  52 */ {OP_INFO(1, 1, 0, 0, 0), "F2U", 52},
   /*  53 */ {OP_INFO(1, 1, 0, 0, 0), "U2F", 53},
   /*  54 */ {OP_INFO(1, 2, 0, 0, 0), "UADD", 54},
   /*  55 */ {OP_INFO(2, 2, 0, 0, 0), "UDIV", 55},
   /*  56 */ {OP_INFO(1, 3, 0, 0, 0), "UMAD", 56},
   /*  57 */ {OP_INFO(1, 2, 0, 0, 0), "UMAX", 57},
   /*  58 */ {OP_INFO(1, 2, 0, 0, 0), "UMIN", 58},
   /*  59 */ {OP_INFO(2, 2, 0, 0, 0), "UMUL", 59},
   /*  60 */ {OP_INFO(1, 2, 0, 0, 0), "USEQ", 60},
   /*  61 */ {OP_INFO(1, 2, 0, 0, 0), "USGE", 61},
   /*  62 */ {OP_INFO(1, 2, 0, 0, 0), "USHR", 62},
   /*  63 */ {OP_INFO(1, 2, 0, 0, 0), "USLT", 63},
   /*  64 */ {OP_INFO(1, 2, 0, 0, 0), "USNE", 64},
   /*  65 */ {OP_INFO(0, 1, 0, 0, 1), "SWITCH", 65},
   /*  66 */ {OP_INFO(0, 1, 0, 1, 1), "CASE", 66},
   /*  67 */ {OP_INFO(0, 0, 0, 1, 1), "DEFAULT", 67},
   /*  68 */ {OP_INFO(0, 0, 0, 1, 0), "ENDSWITCH", 68},
   /*  69 */ {OP_INFO(1, 2, 0, 0, 0), "LOAD", 69},
   /*  70 */ {OP_INFO(1, 3, 0, 0, 0), "LOAD_MS", 70},
   /*  71 */ {OP_INFO(1, 3, 0, 0, 0), "SAMPLE", 71},
   /*  72 */ {OP_INFO(1, 4, 0, 0, 0), "SAMPLE_B", 72},
   /*  73 */ {OP_INFO(1, 4, 0, 0, 0), "SAMPLE_C", 73},
   /*  74 */ {OP_INFO(1, 4, 0, 0, 0), "SAMPLE_C_LZ", 74},
   /*  75 */ {OP_INFO(1, 5, 0, 0, 0), "SAMPLE_D", 75},
   /*  76 */ {OP_INFO(1, 4, 0, 0, 0), "SAMPLE_L", 76},
   /*  77 */ {OP_INFO(1, 3, 0, 0, 0), "GATHER4", 77},
   /*  78 */ {OP_INFO(1, 2, 0, 0, 0), "RESINFO", 78},
   /*  79 */ {OP_INFO(1, 2, 0, 0, 0), "SAMPLE_POS", 79},
   /*  80 */ {OP_INFO(1, 1, 0, 0, 0), "SAMPLE_INFO", 80},
   /*  81 */ {OP_INFO(0, 1, 1, 0, 1), "UIF", 81},
   /*  82 */ {OP_INFO(1, 2, 0, 0, 0), "EQ", 82},
   /*  83 */ {OP_INFO(1, 2, 0, 0, 0), "GE", 83},
   /*  84 */ {OP_INFO(1, 2, 0, 0, 0), "LT", 84},
   /*  85 */ {OP_INFO(1, 2, 0, 0, 0), "NE", 85},
   /*  86 */ {OP_INFO(0, 1, 0, 0, 0), "DISCARDC", 86},
   /*  87 */ {OP_INFO(1, 1, 0, 0, 0), "SQRT", 87},
   /*  88 */ {OP_INFO(2, 1, 0, 0, 0), "SINCOS", 88},
   /*  89 */ {OP_INFO(1, 3, 0, 0, 0), "MOVC", 89},
   /*  90 */ {OP_INFO(0, 1, 0, 0, 0), "CONTC", 90},
   /*  91 */ {OP_INFO(0, 1, 0, 0, 0), "RETC", 91},
   /*  92 */ {OP_INFO(2, 2, 0, 0, 0), "IMUL", 92},
   /*  93 */ {OP_INFO(1, 3, 0, 0, 0), "LOD", 93},
   /*  94 */ {OP_INFO(0, 1, 0, 0, 0), "EMIT_STREAM", 94},
   /*  95 */ {OP_INFO(0, 1, 0, 0, 0), "CUT_STREAM", 95},
   /*  96 */ {OP_INFO(0, 2, 0, 0, 0), "INTERFACE_CALL", 96},
   /*  97 */ {OP_INFO(1, 1, 0, 0, 0), "BUFINFO", 97},
   /*  98 */ {OP_INFO(1, 1, 0, 0, 0), "DERIV_RTX_COARSE", 98},
   /*  99 */ {OP_INFO(1, 1, 0, 0, 0), "DERIV_RTX_FINE", 99},
   /* 100 */ {OP_INFO(1, 1, 0, 0, 0), "DERIV_RTY_COARSE", 100},
   /* 101 */ {OP_INFO(1, 1, 0, 0, 0), "DERIV_RTY_FINE", 101},
   /* 102 */ {OP_INFO(1, 4, 0, 0, 0), "GATHER4_C", 102},
   /* 103 */ {OP_INFO(1, 4, 0, 0, 0), "GATHER4_PO", 103},
   /* 104 */ {OP_INFO(1, 5, 0, 0, 0), "GATHER4_PO_C", 104},
   /* 105 */ {OP_INFO(1, 1, 0, 0, 0), "F32TOF16", 105},
   /* 106 */ {OP_INFO(1, 1, 0, 0, 0), "F16TOF32", 106},
   /* 107 */ {OP_INFO(2, 2, 0, 0, 0), "UADDC", 107},
   /* 108 */ {OP_INFO(2, 2, 0, 0, 0), "USUBB", 108},
   /* 109 */ {OP_INFO(1, 1, 0, 0, 0), "COUNTBITS", 109},
   /* 110 */ {OP_INFO(1, 1, 0, 0, 0), "FIRSTBIT_HI", 110},
   /* 111 */ {OP_INFO(1, 1, 0, 0, 0), "FIRSTBIT_LO", 111},
   /* 112 */ {OP_INFO(1, 1, 0, 0, 0), "FIRSTBIT_SHI", 112},
   /* 113 */ {OP_INFO(1, 3, 0, 0, 0), "UBFE", 113},
   /* 114 */ {OP_INFO(1, 3, 0, 0, 0), "IBFE", 114},
   /* 115 */ {OP_INFO(1, 4, 0, 0, 0), "BFI", 115},
   /* 116 */ {OP_INFO(1, 1, 0, 0, 0), "BFREV", 116},
   /* 117 */ {OP_INFO(2, 3, 0, 0, 0), "SWAPC", 117},
   /* 118 */ {OP_INFO(1, 2, 0, 0, 0), "LD_UAV_TYPED", 118},
   /* 119 */ {OP_INFO(1, 2, 0, 0, 0), "STORE_UAV_TYPED", 119},
   /* 120 */ {OP_INFO(1, 2, 0, 0, 0), "LD_RAW", 120},
   /* 121 */ {OP_INFO(1, 2, 0, 0, 0), "STORE_RAW", 121},
   /* 122 */ {OP_INFO(1, 3, 0, 0, 0), "LD_STRUCTURED", 122},
   /* 123 */ {OP_INFO(1, 3, 0, 0, 0), "STORE_STRUCTURED", 123},
   /* 124 */ {OP_INFO(1, 2, 0, 0, 0), "ATOMIC_AND", 124},
   /* 125 */ {OP_INFO(1, 2, 0, 0, 0), "ATOMIC_OR", 125},
   /* 126 */ {OP_INFO(1, 2, 0, 0, 0), "ATOMIC_XOR", 126},
   /* 127 */ {OP_INFO(1, 3, 0, 0, 0), "ATOMIC_CMP_STORE", 127},
   /* 128 */ {OP_INFO(1, 2, 0, 0, 0), "ATOMIC_IADD", 128},
   /* 129 */ {OP_INFO(1, 2, 0, 0, 0), "ATOMIC_IMAX", 129},
   /* 130 */ {OP_INFO(1, 2, 0, 0, 0), "ATOMIC_IMIN", 130},
   /* 131 */ {OP_INFO(1, 2, 0, 0, 0), "ATOMIC_UMAX", 131},
   /* 132 */ {OP_INFO(1, 2, 0, 0, 0), "ATOMIC_UMIN", 132},
   /* 133 */ {OP_INFO(1, 1, 0, 0, 0), "IMM_ATOMIC_ALLOC", 133},
   /* 134 */ {OP_INFO(1, 1, 0, 0, 0), "IMM_ATOMIC_CONSUME", 134},
   /* 135 */ {OP_INFO(2, 2, 0, 0, 0), "IMM_ATOMIC_IADD", 135},
   /* 136 */ {OP_INFO(2, 2, 0, 0, 0), "IMM_ATOMIC_AND", 136},
   /* 137 */ {OP_INFO(2, 2, 0, 0, 0), "IMM_ATOMIC_OR", 137},
   /* 138 */ {OP_INFO(2, 2, 0, 0, 0), "IMM_ATOMIC_XOR", 138},
   /* 139 */ {OP_INFO(2, 2, 0, 0, 0), "IMM_ATOMIC_EXCH", 139},
   /* 140 */ {OP_INFO(2, 3, 0, 0, 0), "IMM_ATOMIC_CMP_EXCH", 140},
   /* 141 */ {OP_INFO(2, 2, 0, 0, 0), "IMM_ATOMIC_IMAX", 141},
   /* 142 */ {OP_INFO(2, 2, 0, 0, 0), "IMM_ATOMIC_IMIN", 142},
   /* 143 */ {OP_INFO(2, 2, 0, 0, 0), "IMM_ATOMIC_UMAX", 143},
   /* 144 */ {OP_INFO(2, 2, 0, 0, 0), "IMM_ATOMIC_UMIN", 144},
   /* 145 */ {OP_INFO(0, 0, 0, 0, 0), "SYNC", 145},
   /* 146 */ {OP_INFO(1, 2, 0, 0, 0), "DADD", 146},
   /* 147 */ {OP_INFO(1, 2, 0, 0, 0), "DMAX", 147},
   /* 148 */ {OP_INFO(1, 2, 0, 0, 0), "DMIN", 148},
   /* 149 */ {OP_INFO(1, 2, 0, 0, 0), "DMUL", 149},
   /* 150 */ {OP_INFO(1, 2, 0, 0, 0), "DEQ", 150},
   /* 151 */ {OP_INFO(1, 2, 0, 0, 0), "DGE", 151},
   /* 152 */ {OP_INFO(1, 2, 0, 0, 0), "DLT", 152},
   /* 153 */ {OP_INFO(1, 2, 0, 0, 0), "DNE", 153},
   /* 154 */ {OP_INFO(1, 1, 0, 0, 0), "DMOV", 154},
   /* 155 */ {OP_INFO(1, 3, 0, 0, 0), "DMOVC", 155},
   /* 156 */ {OP_INFO(1, 1, 0, 0, 0), "DTOF", 156},
   /* 157 */ {OP_INFO(1, 1, 0, 0, 0), "FTOD", 157},
   /* 158 */ {OP_INFO(1, 2, 0, 0, 0), "EVAL_SNAPPED", 158},
   /* 159 */ {OP_INFO(1, 2, 0, 0, 0), "EVAL_SAMPLE_INDEX", 159},
   /* 160 */ {OP_INFO(1, 1, 0, 0, 0), "EVAL_CENTROID", 160},
   /* 161 */ {OP_INFO(1, 2, 0, 0, 0), "DDIV", 161},
   /* 162 */ {OP_INFO(1, 3, 0, 0, 0), "DFMA", 162},
   /* 163 */ {OP_INFO(1, 1, 0, 0, 0), "DRCP", 163},
   /* 164 */ {OP_INFO(1, 1, 0, 0, 0), "DTOI", 164},
   /* 165 */ {OP_INFO(1, 1, 0, 0, 0), "DTOU", 165},
   /* 166 */ {OP_INFO(1, 1, 0, 0, 0), "ITOD", 166},
   /* 167 */ {OP_INFO(1, 1, 0, 0, 0), "UTOD", 167},
   /* 168 */ {OP_INFO(1, 3, 0, 0, 0), "MSAD", 168},
   /* 169 */ {OP_INFO(1, 1, 0, 0, 0), "DRSQ", 169},
   /* 170 */ {OP_INFO(1, 1, 0, 0, 0), "DFRC", 170},
};

// Values of ZNGISourceType, found by position alone. There are twenty to a line, so opcode 106
// (F16TOF32) is 5 * 20 + 6, the seventh value of the sixth line, class 7. No value carries its
// opcode, so CheckTable cannot notice a shift: one value added or dropped in the middle moves the
// class of the opcodes after it. The class tells what an opcode reads, not what it writes: I2F is
// class 4 and F2I is class 6.
const uint32 ZNGISourceTypeTable[ZNGI_NUM_OPCODES] = {
   2, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 1,
   1, 6, 6, 6, 1, 3, 1, 1, 6, 4, 5, 6, 5, 5, 5, 5, 1, 1, 1, 1,
   1, 5, 5, 1, 6, 4, 4, 4, 4, 4, 4, 4, 6, 5, 5, 5, 5, 5, 5, 5,
   5, 5, 5, 5, 5, 5, 5, 1, 1, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6,
   6, 5, 6, 6, 6, 6, 5, 6, 6, 2, 5, 5, 4, 6, 5, 5, 0, 6, 6, 6,
   6, 6, 6, 6, 6, 6, 7, 5, 5, 5, 5, 5, 4, 5, 4, 5, 5, 2, 2, 2,
   5, 5, 5, 5, 5, 5, 5, 5, 4, 4, 4, 5, 5, 5, 5, 4, 5, 5, 5, 5,
   5, 4, 4, 5, 5, 1, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 6, 6, 6,
   6, 8, 8, 8, 8, 8, 4, 5, 5, 8, 8,
};

// Both tables are indexed by the same opcode, so they must grow together: a new opcode needs an
// entry in each, at the same index, and ZNGI_NUM_OPCODES raised to match.
static_assert(sizeof(ZNGIOpcodeTable) / sizeof(ZNGIOpcodeTable[0]) == ZNGI_NUM_OPCODES);
static_assert(sizeof(ZNGISourceTypeTable) / sizeof(ZNGISourceTypeTable[0]) == ZNGI_NUM_OPCODES);

/* Set until the first lookup has checked the table's order. */
static std::atomic<uint8> gCheckTable{1};

// Compares each row's stored opcode with its index, the rule that lets the lookup index the table
// without searching. Two swapped rows fail at the first of them. A row left off the end would be
// zero-filled by the language, so its opcode 0 would differ from its index and fail too. The whole
// effect lies in the assertion; without assertions nothing is compared.
static void
CheckTable(void)
{
   for (uint32 i = 0; i < ZNGI_NUM_OPCODES; i++) {
      ASSERT(ZNGIOpcodeTable[i].opcode == i);
   }
}


// Gives a pointer into the constant table, not a copy: the row lasts as long as the program, is
// never freed by the caller, and has the same address on each call.
const ZNGIOpcodeInfo *
ZNGIOpcodes_GetInfo(uint32 opcode)
{
   // Relaxed order is enough because the flag publishes no data: the table is constant and
   // CheckTable only reads it. Threads that arrive together may each run the check, which costs
   // time but changes nothing. The atomic type is still needed, since a plain variable read and
   // written by several threads would be a data race.
   if (gCheckTable.load(std::memory_order_relaxed) != 0) {
      CheckTable();
      gCheckTable.store(0, std::memory_order_relaxed);
   }
   ASSERT(opcode <= ZNGI_MAX_OPCODE);
   // The opcode is unsigned, so one upper bound covers every bad value: 170 is the last accepted,
   // 171 is refused, and a -1 converted on the way in arrives as 4294967295 and is refused too.
   if (opcode > ZNGI_MAX_OPCODE) {
      return NULL;
   }
   // Indexing by the opcode gives the right row only while the table is in opcode order.
   return &ZNGIOpcodeTable[opcode];
}


// Applies the same bound as ZNGIOpcodes_GetInfo but reads the other table, so it neither triggers
// the order check nor touches its flag.
uint32
ZNGIOpcodes_SourceType(uint32 opcode)
{
   ASSERT(opcode <= ZNGI_MAX_OPCODE);
   // Without assertions an opcode out of range gives class 0, the same value that opcode 96 has in
   // the table, so a caller cannot tell the two cases apart by the result.
   if (opcode > ZNGI_MAX_OPCODE) {
      return ZNGI_SRCTYPE_INVALID;
   }
   uint32 type = ZNGISourceTypeTable[opcode];
   // INTERFACE_CALL (96) is the one opcode whose entry is 0, so it asserts here although its
   // number is in range; callers have to deal with it before asking. Opcodes without typed
   // sources, such as RET and END, hold class 1 instead and pass.
   ASSERT(type != ZNGI_SRCTYPE_INVALID);
   return type;
}


// Lists the opcodes by hand because the answer does not follow from the source class: some opcodes
// read doubles and write something else, others do the reverse. A new opcode with a double result
// must be added here as well as to both tables, or it is reported as not double.
Bool
ZNGIOpcodes_IsDoubleDest(uint32 opcode)
{
   switch (opcode) {
   case ZNGI_OP_DADD:
   case ZNGI_OP_DMAX:
   case ZNGI_OP_DMIN:
   case ZNGI_OP_DMUL:
   case ZNGI_OP_DMOV:
   case ZNGI_OP_DMOVC:
   // The conversions FTOD, ITOD and UTOD belong here although their sources are of class float,
   // int and uint.
   case ZNGI_OP_FTOD:
   case ZNGI_OP_DDIV:
   case ZNGI_OP_DFMA:
   case ZNGI_OP_DRCP:
   case ZNGI_OP_ITOD:
   case ZNGI_OP_UTOD:
   case ZNGI_OP_DRSQ:
   case ZNGI_OP_DFRC:
      return TRUE;
   // Opcodes that read doubles also end up here when their result is of another type: the
   // conversions DTOF, DTOI and DTOU, and the comparisons DEQ, DGE, DLT and DNE. An opcode above
   // 170 gets FALSE as well, with no assertion, unlike in the two lookups above.
   default:
      return FALSE;
   }
}
