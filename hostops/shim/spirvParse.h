/*
 * spirvParse.h --
 *
 *    Reads an existing SPIR-V 1.3 module into a SpirvShaderContext created
 *    with id records: checks the header, walks the global declarations up
 *    to the entry function and records what every id it meets is (types
 *    with their shapes, constants, pointers, variables), the decorations
 *    that matter for interface matching, the extended-instruction imports
 *    and the entry point's interface list. Constants enter the context's
 *    constant map with the module builder's keys, so that a builder on the
 *    same context reuses them.
 *
 *    The header checks are reported (a log line and FALSE). The reader
 *    reads only modules that this system produced: any other malformed
 *    content ends the process. Every length, operand and id is checked
 *    against the words given before it is used, in every build.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "hostops/shim/spirvShaderContext.h"

typedef struct SpirvParser {
   uint32 wordsRemaining;
   const uint32 *cursor;          /* next instruction */
   SpirvShaderContext *context;   /* NULL after cleanup */
} SpirvParser;

static_assert(sizeof(SpirvParser) == 24, "SpirvParser is 24 bytes");

/* The largest id bound the reader accepts (the SPIR-V universal limit). */
#define SPIRV_PARSE_MAX_BOUND 0x3FFFFFu

/* Operations of the private annotation (opcode 12 of the private set). */
#define SPIRV_PRIVATE_OP_LOCATION 4u
#define SPIRV_PRIVATE_OP_COMPONENT 5u
#define SPIRV_PRIVATE_OP_MARK_BUILTIN 6u

/*
 * Checks the 5-word header at the cursor and moves past it. The outputs
 * receive the version and generator words (the generator is required with
 * the version). A bound above the context's raises the context's bound.
 */
Bool SpirvParse_ReadHeader(SpirvParser *parser, uint32 *version, uint32 *generator);

/*
 * Records the module in the context. TRUE at the entry function's
 * OpFunction or at the end of the words, FALSE when the header is refused.
 */
Bool SpirvParse_Parse(SpirvParser *parser, uint32 wordCount, const uint32 *words,
                      SpirvShaderContext *context);

void SpirvParse_Cleanup(SpirvParser *parser);

/* What SpirvParse_LookupId found: the id's record and a related type's. */
typedef struct SpirvLookup {
   SpirvIdInfo *id;
   SpirvIdInfo *type;   /* NULL when the id has no related type */
} SpirvLookup;

/*
 * The id's record and, by kind: for a struct whose first member is an
 * array that member's record; for a pointer or a variable the pointee's;
 * for a value its basic result type's, or the pointee's when the result
 * type is a pointer or a variable. An id the walk never defined has no
 * type record (logged the first time in the process).
 */
SpirvLookup SpirvParse_LookupId(SpirvParser *parser, uint32 id);
