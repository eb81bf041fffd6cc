/*
 * zngiOpcodes.h --
 *
 *    The ZNGI opcode table: one constant row per opcode 0-170, in opcode
 *    order, and the queries the emitter, the text dump and the SPIR-V
 *    translator walk it with. The numbering is part of the program format
 *    (public/zngi.h).
 *
 *    Row info word: bits 0-2 destination count, 3-5 source count, 7 the
 *    block flag (IF, ELSE, BGNLOOP, ENDLOOP, UIF), 8-9 the indentation step
 *    subtracted before the instruction's dump line, 10-11 the step added
 *    after it (both signed 2-bit values), everything else zero.
 */
#pragma once

#include "public/zngi.h"

struct ZNGIOpcodeInfo {
   uint64 info;
   const char *name;
   uint32 opcode;
};

#define ZNGI_OPINFO_NUM_DST(i) ((uint32)((i) & 0x7u))
#define ZNGI_OPINFO_NUM_SRC(i) ((uint32)(((i) >> 3) & 0x7u))
#define ZNGI_OPINFO_BLOCK (1ull << 7)
/* The signed 2-bit indentation steps. */
#define ZNGI_OPINFO_INDENT_BEFORE(i) ((int32)((uint32)(i) << 22) >> 30)
#define ZNGI_OPINFO_INDENT_AFTER(i) ((int32)((uint32)(i) << 20) >> 30)

/* Type class of an opcode's source operands (ZNGISourceTypeTable). */
enum ZNGISourceType : uint32 {
   ZNGI_SRCTYPE_INVALID = 0,  /* asking for it is an error */
   ZNGI_SRCTYPE_NONE = 1,     /* no typed value sources */
   ZNGI_SRCTYPE_UNTYPED = 2,  /* bits moved as they are */
   ZNGI_SRCTYPE_IF = 3,       /* the condition of IF */
   ZNGI_SRCTYPE_INT = 4,
   ZNGI_SRCTYPE_UINT = 5,     /* unsigned integer or raw bits */
   ZNGI_SRCTYPE_FLOAT = 6,
   ZNGI_SRCTYPE_HALF = 7,     /* half floats packed in 32 bits */
   ZNGI_SRCTYPE_DOUBLE = 8,
};

extern const ZNGIOpcodeInfo ZNGIOpcodeTable[ZNGI_NUM_OPCODES];
extern const uint32 ZNGISourceTypeTable[ZNGI_NUM_OPCODES];

/*
 * The opcode's row. The first call checks that every row holds its own
 * opcode. An opcode above 170 asserts; without assertions it gives NULL.
 */
const ZNGIOpcodeInfo *ZNGIOpcodes_GetInfo(uint32 opcode);

/* The opcode's source type class; above 170 or class 0 asserts. */
uint32 ZNGIOpcodes_SourceType(uint32 opcode);

/* TRUE for the opcodes that write a double result; FALSE for all others. */
Bool ZNGIOpcodes_IsDoubleDest(uint32 opcode);
