/*
 * zngiParse.h --
 *
 *    The one cursor through which every reader goes over a ZNGI program
 *    (public/zngi.h), and the iterator that hands each token to a table of
 *    callbacks chosen by token kind.
 *
 *    ZNGIParse_NextToken decodes one token into parser->token, its words
 *    split by role. Variable-length parts (IMM values, FUNCTION_TABLE and
 *    INTERFACE id lists) are pointers into the program; the parser never
 *    allocates.
 *
 *    A header length below 2 is reported (FALSE from ZNGIParse_Begin and
 *    ZNGIIterate_Program). Every other malformation stops the process in
 *    every build before anything past it is read: a word past the
 *    program's length, a token kind above 4, more than 2 destinations or 5
 *    sources, reserved operand bits, a shared-memory mode other than 0 and
 *    1, an IMM block without its length word, and a PROPERTY of more than
 *    8 values.
 */
#pragma once

#include "base/util.h"
#include "public/zngi.h"

/* The words of one destination operand; absent words are zero. */
enum {
   ZNGI_DST_WORD_FIRST = 0,
   ZNGI_DST_WORD_REL0 = 1,
   ZNGI_DST_WORD_REL0_FURTHER = 2,
   ZNGI_DST_WORD_INDEX1 = 3,
   ZNGI_DST_WORD_REL1 = 4,
   ZNGI_DST_WORD_REL1_FURTHER = 5,
   ZNGI_DST_WORDS = 6,
};

/* The words of one source operand; absent words are zero. */
enum {
   ZNGI_SRC_WORD_FIRST = 0,
   ZNGI_SRC_WORD_MODIFIER = 1,
   ZNGI_SRC_WORD_REL0 = 2,
   ZNGI_SRC_WORD_REL0_FURTHER = 3,
   ZNGI_SRC_WORD_INDEX1 = 4,
   ZNGI_SRC_WORD_REL1 = 5,
   ZNGI_SRC_WORD_REL1_FURTHER = 6,
   ZNGI_SRC_WORDS = 7,
};

struct ZNGIDclToken {
   uint32 word1;        /* register range */
   uint32 dimWord;      /* when bit 25 */
   uint32 semanticWord; /* when bit 26 */
   uint32 resWord;      /* RES */
   uint32 uavWord;      /* UAV */
   uint32 tgsmMode;     /* THREAD_GROUP_SHARED_MEMORY */
   uint32 value0;       /* stride; size or stride; the number of ids */
   uint32 value1;       /* structured shared memory: the count */
   const uint32 *ids;   /* FUNCTION_TABLE and INTERFACE, inside the program */
   uint32 tableCount;   /* INTERFACE */
   uint32 secondCount;
   uint32 firstCount;
   uint32 flag;
};

struct ZNGIImmToken {
   const uint32 *values; /* inside the program */
   uint32 valueCount;
};

struct ZNGIInstructionToken {
   uint32 labelWord;
   uint32 offsetWord;
   uint32 returnTypeWord;
   uint32 resourceDimWord;
   uint32 syncWord;
   uint32 dst[ZNGI_MAX_DST][ZNGI_DST_WORDS];
   uint32 src[ZNGI_MAX_SRC][ZNGI_SRC_WORDS];
};

struct ZNGIPropertyToken {
   uint32 values[ZNGI_MAX_PROPERTY_VALUES];
   uint32 valueCount;
};

/* The current token: word0, then the record of its kind. */
struct ZNGIToken {
   uint32 word0;
   union {
      ZNGIDclToken dcl;
      ZNGIImmToken imm;
      ZNGIInstructionToken instr;
      ZNGIPropertyToken property;
   };
};

struct ZNGIParser {
   const uint32 *words;
   uint32 position; /* next word to read */
   uint32 header0;
   uint32 header1;
   uint32 written; /* bytes of token's records the last token wrote */
   ZNGIToken token;
};

/* FALSE when the header length is below 2. */
Bool ZNGIParse_Begin(ZNGIParser *parser, const uint32 *words);
void ZNGIParse_End(ZNGIParser *parser);
/* Header length + body length. */
static inline uint32
ZNGIParse_ProgramLength(const ZNGIParser *parser)
{
   ASSERT(parser != NULL);
   return ZNGI_HEADER_LEN(parser->header0) + ZNGI_HEADER_BODY_LEN(parser->header0);
}
static inline Bool
ZNGIParse_AtEnd(const ZNGIParser *parser)
{
   return parser->position >= ZNGIParse_ProgramLength(parser);
}
/* Copies the next word and advances; past the end panics. */
void ZNGIParse_NextWord(ZNGIParser *parser, uint32 *out);
void ZNGIParse_ReadWord(ZNGIParser *parser, uint32 *out);
/* Decodes the next token into parser->token. */
void ZNGIParse_NextToken(ZNGIParser *parser);

/*
 * Callbacks by token kind; any may be NULL (the token is skipped). A
 * FALSE result ends the walk. Place the visitor first in the caller's own
 * context record to reach that context from the callbacks.
 */
struct ZNGIVisitor {
   Bool (*header)(ZNGIVisitor *visitor, const uint32 *words);
   Bool (*instruction)(ZNGIVisitor *visitor, const ZNGIToken *token);
   Bool (*dcl)(ZNGIVisitor *visitor, const ZNGIToken *token);
   Bool (*imm)(ZNGIVisitor *visitor, const ZNGIToken *token);
   Bool (*property)(ZNGIVisitor *visitor, const ZNGIToken *token);
   Bool (*section)(ZNGIVisitor *visitor, const ZNGIToken *token);
   Bool (*end)(ZNGIVisitor *visitor);
   uint32 shaderKind; /* set by the iterator from the header */
};

/*
 * Walks the program: header, every token, end. FALSE for a bad header or
 * when a callback returns FALSE (no further callback runs, not even end).
 */
Bool ZNGIIterate_Program(const uint32 *words, ZNGIVisitor *visitor);
