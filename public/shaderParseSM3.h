/*
 * The shader model 1 to 3 opcode table and token parser.
 *
 * A legacy shader is a stream of 32-bit tokens: a version token, then
 * instructions (an instruction token followed by its operand tokens),
 * comment blocks, and an end token. The parser splits the stream into
 * instructions and hands out each opcode's row of the constant table; it
 * checks the version and the framing only, the operands' meaning is the
 * caller's business.
 *
 * Usage: ShaderParseSM3_Init, then ShaderParseSM3_NextInstruction until it
 * returns FALSE, then test SHADERPARSESM3_ERROR in the state's flags:
 * FALSE with the flag clear is the regular end of the stream. The error
 * flag is sticky; once set every step returns FALSE and reads nothing.
 *
 * The parser never reads a token at or past `end`: every read is checked
 * against the tokens left, in every build. Its own preconditions (state,
 * tokens and instruction pointers present) are assertions.
 *
 * Stateless library code: the state belongs to the caller, the table is
 * constant.
 */
#pragma once

#include "base/vm_basic_types.h"

/*
 * One row of ShaderOpcodesSM3Table: the mnemonic, the info word and a
 * further flag word that the front end carries and the parser never reads.
 */
typedef struct ShaderOpcodeSM3Info {
   const char *name;
   uint32 info;
   uint32 extra;
} ShaderOpcodeSM3Info;

static_assert(sizeof(ShaderOpcodeSM3Info) == 16, "the row is copied as 16 bytes");

/* Fields of the info word. */
#define SM3_INFO_NUM_DST_MASK   0x3u        /* bits 0-1: destinations, 0 or 1 */
#define SM3_INFO_NUM_SRC_SHIFT  2           /* bits 2-4: sources, 0 to 4 */
#define SM3_INFO_NUM_SRC_MASK   (0x7u << SM3_INFO_NUM_SRC_SHIFT)
#define SM3_INFO_CLOSES_BLOCK   (1u << 5)   /* endloop, endrep, endif, else */
#define SM3_INFO_OPENS_BLOCK    (1u << 6)   /* loop, rep, if, ifc, else */
#define SM3_INFO_OPCODE_SHIFT   7           /* bits 7-22: the opcode */
#define SM3_INFO_OPCODE_MASK    (0xffffu << SM3_INFO_OPCODE_SHIFT)
#define SM3_INFO_ZNGI_SHIFT     23          /* bits 23-30: the ZNGI opcode */
#define SM3_INFO_ZNGI_MASK      (0xffu << SM3_INFO_ZNGI_SHIFT)
#define SM3_INFO_HAS_COMPARISON (1u << 31)  /* ifc, breakc, setp */

/* ZNGI codes of rows without a direct equivalent, and of non-instructions. */
#define SM3_ZNGI_NONE            171u
#define SM3_ZNGI_NOT_INSTRUCTION 172u
/* Opcode field of the placeholder rows 49 to 63. */
#define SM3_OPCODE_PLACEHOLDER   0xffffu

#define SHADEROPCODESSM3_NUM 97u

static constexpr uint32
ShaderOpcodesSM3_NumDst(uint32 info)
{
   return info & SM3_INFO_NUM_DST_MASK;
}

static constexpr uint32
ShaderOpcodesSM3_NumSrc(uint32 info)
{
   return (info & SM3_INFO_NUM_SRC_MASK) >> SM3_INFO_NUM_SRC_SHIFT;
}

static constexpr uint32
ShaderOpcodesSM3_Opcode(uint32 info)
{
   return (info & SM3_INFO_OPCODE_MASK) >> SM3_INFO_OPCODE_SHIFT;
}

static constexpr uint32
ShaderOpcodesSM3_ZNGIOpcode(uint32 info)
{
   return (info & SM3_INFO_ZNGI_MASK) >> SM3_INFO_ZNGI_SHIFT;
}

extern const ShaderOpcodeSM3Info ShaderOpcodesSM3Table[SHADEROPCODESSM3_NUM];

/*
 * The row of an opcode, or NULL for opcodes above 96 and for rows that are
 * not instructions (defb, defi, reserved0 and the placeholders 49 to 63).
 */
const ShaderOpcodeSM3Info *ShaderOpcodesSM3_GetInfo(uint32 opcode);

/* Low 16 bits of the tokens that the parser handles itself. */
#define SM3_OPCODE_DCL     0x1fu
#define SM3_OPCODE_DEFB    0x2fu
#define SM3_OPCODE_DEFI    0x30u
#define SM3_OPCODE_DEF     0x51u
#define SM3_OPCODE_SINCOS  37u
#define SM3_OPCODE_TEXCOORD 64u
#define SM3_OPCODE_TEX     66u
#define SM3_OPCODE_PHASE   0xfffdu
#define SM3_OPCODE_COMMENT 0xfffeu
#define SM3_OPCODE_END     0xffffu

/* Bits of instruction and parameter tokens that the parser looks at. */
#define SM3_TOKEN_RELATIVE   (1u << 13) /* parameter: relative addressing */
#define SM3_TOKEN_PREDICATED (1u << 28) /* instruction: a predicate token follows */

/* Flags of ShaderParseSM3State. */
#define SHADERPARSESM3_ERROR (1u << 0) /* malformed stream (sticky) */
#define SHADERPARSESM3_PIXEL (1u << 1) /* pixel shader */

/* The cursor over one token stream; owned by the caller. */
typedef struct ShaderParseSM3State {
   const uint32 *start; /* the version token */
   const uint32 *cur;   /* the next token */
   const uint32 *end;   /* one past the last whole token */
   uint32 version;
   uint8 flags;
} ShaderParseSM3State;

/*
 * One step's result, twelve words; unused words are 0. For an ordinary
 * instruction: the instruction token; the destination token and its
 * relative-address token; four {source token, relative-address token}
 * pairs; the predicate token. For dcl and defb words 1-2, and for def and
 * defi words 1-5, hold the raw tokens that follow the instruction token.
 * A comment or a phase marker holds only its own token.
 */
typedef struct ShaderSM3Instruction {
   uint32 token;
   uint32 dst;
   uint32 dstRelative;
   struct {
      uint32 token;
      uint32 relative;
   } src[4];
   uint32 predicate;
} ShaderSM3Instruction;

static_assert(sizeof(ShaderSM3Instruction) == 12 * sizeof(uint32), "twelve words");

/* The name under which the shader translators know the record. */
typedef ShaderSM3Instruction ShaderParseSM3Instruction;

/*
 * Starts a cursor over `length` bytes (whole tokens only: length / 4).
 * TRUE when the stream starts with a version token accepted for the stage;
 * otherwise the error flag is set.
 */
Bool ShaderParseSM3_Init(const uint32 *tokens, uint32 length, Bool isPixelShader,
                         ShaderParseSM3State *state);

/*
 * Decodes the next instruction into `inst` and copies its table row into
 * `row` (zeroed for comments, phase markers and the declaration-like
 * opcodes; `row` may be NULL). TRUE when an instruction was decoded;
 * FALSE at the end token or on an error (error flag set).
 */
Bool ShaderParseSM3_NextInstruction(ShaderParseSM3State *state, ShaderSM3Instruction *inst,
                                    ShaderOpcodeSM3Info *row);

/*
 * Consumes `count` bytes rounded up to whole tokens, copying `count` bytes
 * to `dest` unless it is NULL. FALSE, consuming nothing, when the tokens
 * left are too few (the error flag is then set) or the flag is already set.
 */
Bool ShaderParseSM3_ReadBytes(ShaderParseSM3State *state, uint32 count, void *dest);

/* The token of a0.x that stands for a relative address before model 2. */
uint32 ShaderParseSM3_ImplicitAddressToken(void);
