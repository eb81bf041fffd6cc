/*
 * The ZNGI opcode table, row by row, and its three queries.
 */
#include "lib/zngi/zngiOpcodes.h"

#include "base/util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

namespace {

/*
 * One line per opcode: number, name, destinations, sources, block flag,
 * indentation step before and after ("-" for none), source type class.
 */
const char kExpectedRows[] = R"(
0 MOV 1 1 - - - 2
1 RCP 1 1 - - - 6
2 RSQ 1 1 - - - 6
3 MUL 1 2 - - - 6
4 ADD 1 2 - - - 6
5 DP3 1 2 - - - 6
6 DP4 1 2 - - - 6
7 MIN 1 2 - - - 6
8 MAX 1 2 - - - 6
9 MAD 1 3 - - - 6
10 LRP 1 3 - - - 6
11 FRC 1 1 - - - 6
12 FLR 1 1 - - - 6
13 ROUND 1 1 - - - 6
14 EX2 1 1 - - - 6
15 LG2 1 1 - - - 6
16 POW 1 2 - - - 6
17 DDX 1 1 - - - 6
18 DDY 1 1 - - - 6
19 CAL 0 0 - - - 1
20 RET 0 0 - - - 1
21 SSG 1 1 - - - 6
22 DIV 1 2 - - - 6
23 DP2 1 2 - - - 6
24 BRK 0 0 - - - 1
25 IF 0 1 yes - +1 3
26 ELSE 0 0 yes -1 +1 1
27 ENDIF 0 0 - -1 - 1
28 CEIL 1 1 - - - 6
29 I2F 1 1 - - - 4
30 NOT 1 1 - - - 5
31 TRUNC 1 1 - - - 6
32 SHL 1 2 - - - 5
33 AND 1 2 - - - 5
34 OR 1 2 - - - 5
35 XOR 1 2 - - - 5
36 CONT 0 0 - - - 1
37 BGNLOOP 0 0 yes - +1 1
38 BGNSUB 0 1 - - +1 1
39 ENDLOOP 0 0 yes -1 - 1
40 ENDSUB 0 0 - -1 - 1
41 CALLC 0 1 - - - 5
42 BREAKC 0 1 - - - 5
43 END 0 0 - - - 1
44 F2I 1 1 - - - 6
45 IDIV 1 2 - - - 4
46 IMAX 1 2 - - - 4
47 IMIN 1 2 - - - 4
48 INEG 1 1 - - - 4
49 ISGE 1 2 - - - 4
50 ISHR 1 2 - - - 4
51 ISLT 1 2 - - - 4
52 F2U 1 1 - - - 6
53 U2F 1 1 - - - 5
54 UADD 1 2 - - - 5
55 UDIV 2 2 - - - 5
56 UMAD 1 3 - - - 5
57 UMAX 1 2 - - - 5
58 UMIN 1 2 - - - 5
59 UMUL 2 2 - - - 5
60 USEQ 1 2 - - - 5
61 USGE 1 2 - - - 5
62 USHR 1 2 - - - 5
63 USLT 1 2 - - - 5
64 USNE 1 2 - - - 5
65 SWITCH 0 1 - - +1 5
66 CASE 0 1 - -1 +1 5
67 DEFAULT 0 0 - -1 +1 1
68 ENDSWITCH 0 0 - -1 - 1
69 LOAD 1 2 - - - 6
70 LOAD_MS 1 3 - - - 6
71 SAMPLE 1 3 - - - 6
72 SAMPLE_B 1 4 - - - 6
73 SAMPLE_C 1 4 - - - 6
74 SAMPLE_C_LZ 1 4 - - - 6
75 SAMPLE_D 1 5 - - - 6
76 SAMPLE_L 1 4 - - - 6
77 GATHER4 1 3 - - - 6
78 RESINFO 1 2 - - - 6
79 SAMPLE_POS 1 2 - - - 6
80 SAMPLE_INFO 1 1 - - - 6
81 UIF 0 1 yes - +1 5
82 EQ 1 2 - - - 6
83 GE 1 2 - - - 6
84 LT 1 2 - - - 6
85 NE 1 2 - - - 6
86 DISCARDC 0 1 - - - 5
87 SQRT 1 1 - - - 6
88 SINCOS 2 1 - - - 6
89 MOVC 1 3 - - - 2
90 CONTC 0 1 - - - 5
91 RETC 0 1 - - - 5
92 IMUL 2 2 - - - 4
93 LOD 1 3 - - - 6
94 EMIT_STREAM 0 1 - - - 5
95 CUT_STREAM 0 1 - - - 5
96 INTERFACE_CALL 0 2 - - - 0
97 BUFINFO 1 1 - - - 6
98 DERIV_RTX_COARSE 1 1 - - - 6
99 DERIV_RTX_FINE 1 1 - - - 6
100 DERIV_RTY_COARSE 1 1 - - - 6
101 DERIV_RTY_FINE 1 1 - - - 6
102 GATHER4_C 1 4 - - - 6
103 GATHER4_PO 1 4 - - - 6
104 GATHER4_PO_C 1 5 - - - 6
105 F32TOF16 1 1 - - - 6
106 F16TOF32 1 1 - - - 7
107 UADDC 2 2 - - - 5
108 USUBB 2 2 - - - 5
109 COUNTBITS 1 1 - - - 5
110 FIRSTBIT_HI 1 1 - - - 5
111 FIRSTBIT_LO 1 1 - - - 5
112 FIRSTBIT_SHI 1 1 - - - 4
113 UBFE 1 3 - - - 5
114 IBFE 1 3 - - - 4
115 BFI 1 4 - - - 5
116 BFREV 1 1 - - - 5
117 SWAPC 2 3 - - - 2
118 LD_UAV_TYPED 1 2 - - - 2
119 STORE_UAV_TYPED 1 2 - - - 2
120 LD_RAW 1 2 - - - 5
121 STORE_RAW 1 2 - - - 5
122 LD_STRUCTURED 1 3 - - - 5
123 STORE_STRUCTURED 1 3 - - - 5
124 ATOMIC_AND 1 2 - - - 5
125 ATOMIC_OR 1 2 - - - 5
126 ATOMIC_XOR 1 2 - - - 5
127 ATOMIC_CMP_STORE 1 3 - - - 5
128 ATOMIC_IADD 1 2 - - - 4
129 ATOMIC_IMAX 1 2 - - - 4
130 ATOMIC_IMIN 1 2 - - - 4
131 ATOMIC_UMAX 1 2 - - - 5
132 ATOMIC_UMIN 1 2 - - - 5
133 IMM_ATOMIC_ALLOC 1 1 - - - 5
134 IMM_ATOMIC_CONSUME 1 1 - - - 5
135 IMM_ATOMIC_IADD 2 2 - - - 4
136 IMM_ATOMIC_AND 2 2 - - - 5
137 IMM_ATOMIC_OR 2 2 - - - 5
138 IMM_ATOMIC_XOR 2 2 - - - 5
139 IMM_ATOMIC_EXCH 2 2 - - - 5
140 IMM_ATOMIC_CMP_EXCH 2 3 - - - 5
141 IMM_ATOMIC_IMAX 2 2 - - - 4
142 IMM_ATOMIC_IMIN 2 2 - - - 4
143 IMM_ATOMIC_UMAX 2 2 - - - 5
144 IMM_ATOMIC_UMIN 2 2 - - - 5
145 SYNC 0 0 - - - 1
146 DADD 1 2 - - - 8
147 DMAX 1 2 - - - 8
148 DMIN 1 2 - - - 8
149 DMUL 1 2 - - - 8
150 DEQ 1 2 - - - 8
151 DGE 1 2 - - - 8
152 DLT 1 2 - - - 8
153 DNE 1 2 - - - 8
154 DMOV 1 1 - - - 8
155 DMOVC 1 3 - - - 8
156 DTOF 1 1 - - - 8
157 FTOD 1 1 - - - 6
158 EVAL_SNAPPED 1 2 - - - 6
159 EVAL_SAMPLE_INDEX 1 2 - - - 6
160 EVAL_CENTROID 1 1 - - - 6
161 DDIV 1 2 - - - 8
162 DFMA 1 3 - - - 8
163 DRCP 1 1 - - - 8
164 DTOI 1 1 - - - 8
165 DTOU 1 1 - - - 8
166 ITOD 1 1 - - - 4
167 UTOD 1 1 - - - 5
168 MSAD 1 3 - - - 5
169 DRSQ 1 1 - - - 8
170 DFRC 1 1 - - - 8
)";

// Holds one parsed line of kExpectedRows, with the fields in column order. The steps keep the sign
// written in the table and "-" becomes 0, so ELSE has before = -1 and after = 1, while MOV has 0
// for both.
struct Row {
   uint32 number;
   std::string name;
   uint32 dst, src;
   bool block;
   int before, after;
   uint32 sourceType;
};

// Splits the text table at whitespace, so column alignment does not matter. Rows come back in text
// order, and the caller checks that this order agrees with the number column.
std::vector<Row>
ExpectedRows()
{
   std::vector<Row> rows;
   std::istringstream in(kExpectedRows);
   std::string line;
   while (std::getline(in, line)) {
      // The raw string starts with a newline, so the first line read is empty. Without this skip
      // it would reach std::stoi with an empty string, which throws.
      if (line.empty()) {
         continue;
      }
      std::istringstream f(line);
      Row r;
      std::string block, before, after;
      // The block flag and both steps are read as strings because "-" cannot be extracted into a
      // number. "26 ELSE 0 0 yes -1 +1 1" therefore yields the strings "yes", "-1" and "+1", then
      // source type 1.
      f >> r.number >> r.name >> r.dst >> r.src >> block >> before >> after >> r.sourceType;
      r.block = block == "yes";
      // std::stoi accepts a leading plus sign, so "+1" becomes 1 and "-1" stays negative.
      r.before = before == "-" ? 0 : std::stoi(before);
      r.after = after == "-" ? 0 : std::stoi(after);
      rows.push_back(r);
   }
   return rows;
}

// Compares the table with the text in both content and position: row i must carry number i in the
// text and in the opcode field.
TEST(ZNGIOpcodes, EveryRowMatches)
{
   std::vector<Row> rows = ExpectedRows();
   // This has to be an ASSERT, because the loop indexes rows by the table's count and a missing
   // line would send it past the end of the vector.
   ASSERT_EQ(rows.size(), ZNGI_NUM_OPCODES);
   for (uint32 i = 0; i < ZNGI_NUM_OPCODES; i++) {
      const Row &r = rows[i];
      SCOPED_TRACE(r.name);
      // A swapped, repeated or dropped line stops the test here instead of producing a mismatch in
      // each later row.
      ASSERT_EQ(r.number, i);
      const ZNGIOpcodeInfo *info = ZNGIOpcodes_GetInfo(i);
      ASSERT_NE(info, nullptr);
      // The query must hand out the address of the table's own row, not a copy of it.
      EXPECT_EQ(info, &ZNGIOpcodeTable[i]);
      EXPECT_EQ(info->opcode, i);
      EXPECT_STREQ(info->name, r.name.c_str());
      EXPECT_EQ(ZNGI_OPINFO_NUM_DST(info->info), r.dst);
      EXPECT_EQ(ZNGI_OPINFO_NUM_SRC(info->info), r.src);
      EXPECT_EQ((info->info & ZNGI_OPINFO_BLOCK) != 0, r.block);
      /* The dump subtracts the before step and adds the after step. */
      EXPECT_EQ(-ZNGI_OPINFO_INDENT_BEFORE(info->info), r.before);
      // The after step is compared with its sign as it is, while the before step above is stored
      // positive. ELSE thus stores 1 and 1 and appears in the text as -1 and +1.
      EXPECT_EQ(ZNGI_OPINFO_INDENT_AFTER(info->info), r.after);
      /* Bit 6 and bits 12-63 are zero. */
      EXPECT_EQ(info->info & ~0xFBFull, 0u);
      // Asking for the source type of a row that has none trips an assertion in builds that have
      // them, as with INTERFACE_CALL, so that row is checked through the type table below instead.
      if (r.sourceType != ZNGI_SRCTYPE_INVALID) {
         EXPECT_EQ(ZNGIOpcodes_SourceType(i), r.sourceType);
      }
      EXPECT_EQ(ZNGISourceTypeTable[i], r.sourceType);
   }
}

// Ties the enum constants to row positions, which the row-by-row test cannot do because it uses
// plain numbers. The samples run from row 0 to row 170, so an entry inserted into or dropped from
// the enum shifts at least the last one.
TEST(ZNGIOpcodes, EnumNamesFollowTheTable)
{
   EXPECT_STREQ(ZNGIOpcodes_GetInfo(ZNGI_OP_MOV)->name, "MOV");
   EXPECT_STREQ(ZNGIOpcodes_GetInfo(ZNGI_OP_SINCOS)->name, "SINCOS");
   EXPECT_STREQ(ZNGIOpcodes_GetInfo(ZNGI_OP_INTERFACE_CALL)->name, "INTERFACE_CALL");
   EXPECT_STREQ(ZNGIOpcodes_GetInfo(ZNGI_OP_SYNC)->name, "SYNC");
   EXPECT_STREQ(ZNGIOpcodes_GetInfo(ZNGI_OP_MSAD)->name, "MSAD");
   EXPECT_STREQ(ZNGIOpcodes_GetInfo(ZNGI_OP_DFRC)->name, "DFRC");
}

TEST(ZNGIOpcodes, BlockFlagOnExactlyFive)
{
   std::set<uint32> blocks;
   for (uint32 i = 0; i < ZNGI_NUM_OPCODES; i++) {
      if (ZNGIOpcodeTable[i].info & ZNGI_OPINFO_BLOCK) {
         blocks.insert(i);
      }
   }
   // Comparing whole sets catches a missing flag as well as an extra one. The flag is independent
   // of indentation: ENDIF, BGNSUB and SWITCH change the indent but must not appear here.
   EXPECT_EQ(blocks, (std::set<uint32>{ZNGI_OP_IF, ZNGI_OP_ELSE, ZNGI_OP_BGNLOOP, ZNGI_OP_ENDLOOP,
                                       ZNGI_OP_UIF}));
}

TEST(ZNGIOpcodes, EdgeRows)
{
   EXPECT_STREQ(ZNGIOpcodes_GetInfo(170)->name, "DFRC");
   EXPECT_STREQ(ZNGIOpcodes_GetInfo(98)->name, "DERIV_RTX_COARSE");
   EXPECT_STREQ(ZNGIOpcodes_GetInfo(99)->name, "DERIV_RTX_FINE");
   EXPECT_STREQ(ZNGIOpcodes_GetInfo(100)->name, "DERIV_RTY_COARSE");
   EXPECT_STREQ(ZNGIOpcodes_GetInfo(101)->name, "DERIV_RTY_FINE");
   // The typed load and the typed store must report the same shape, one destination and two
   // sources, although one of them writes memory.
   for (uint32 op : {118u, 119u}) {
      const ZNGIOpcodeInfo *info = ZNGIOpcodes_GetInfo(op);
      EXPECT_EQ(ZNGI_OPINFO_NUM_DST(info->info), 1u) << info->name;
      EXPECT_EQ(ZNGI_OPINFO_NUM_SRC(info->info), 2u) << info->name;
   }
   EXPECT_EQ(ZNGIOpcodes_SourceType(ZNGI_OP_MOV), 2u);
}

TEST(ZNGIOpcodes, DoubleDestinations)
{
   // The gaps matter: 150 to 153 are comparisons of doubles, and 156, 164 and 165 convert away
   // from double, so none of them writes one. 166 and 167 convert integers to double and are in
   // the set.
   const std::set<uint32> doubles = {146, 147, 148, 149, 154, 155, 157,
                                     161, 162, 163, 166, 167, 169, 170};
   // The loop runs past the last row, 170, because this query must answer false for unknown
   // opcodes instead of asserting as ZNGIOpcodes_GetInfo does.
   for (uint32 op = 0; op < 300; op++) {
      EXPECT_EQ(ZNGIOpcodes_IsDoubleDest(op), doubles.count(op) != 0) << op;
   }
   // The source type does not predict the destination: DTOF reads class 8 and is not in the set,
   // while FTOD reads class 6 and is.
   EXPECT_FALSE(ZNGIOpcodes_IsDoubleDest(ZNGI_OP_DTOF));
   EXPECT_TRUE(ZNGIOpcodes_IsDoubleDest(ZNGI_OP_FTOD));
   EXPECT_FALSE(ZNGIOpcodes_IsDoubleDest(0xFFFFFFFFu));
}

#if ASSERT_ENABLED
// 171 is the first number past the table. The pattern also requires the name of the source file,
// so an assertion raised elsewhere does not pass for this one.
TEST(ZNGIOpcodesDeathTest, OutOfTableAsserts)
{
   EXPECT_DEATH(ZNGIOpcodes_GetInfo(171), "ASSERT .*zngiOpcodes.cpp");
   // This opcode is inside the table, so it is the invalid source type of its row that triggers
   // the assertion, not the range.
   EXPECT_DEATH(ZNGIOpcodes_SourceType(ZNGI_OP_INTERFACE_CALL), "ASSERT .*zngiOpcodes.cpp");
   EXPECT_DEATH(ZNGIOpcodes_SourceType(171), "ASSERT .*zngiOpcodes.cpp");
}
#else
// Without assertions the same bad numbers give a null row or the invalid type, so a caller in such
// a build has to test the result before using it.
TEST(ZNGIOpcodes, OutOfTableIsNoneWithoutAssertions)
{
   EXPECT_EQ(ZNGIOpcodes_GetInfo(171), nullptr);
   EXPECT_EQ(ZNGIOpcodes_GetInfo(0xFFFFFFFFu), nullptr);
   EXPECT_EQ(ZNGIOpcodes_SourceType(171), (uint32)ZNGI_SRCTYPE_INVALID);
}
#endif

}  // namespace
