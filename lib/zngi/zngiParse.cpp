/*
 * zngiParse.cpp --
 *
 *    Token-by-token decoding of ZNGI programs (see zngiParse.h). Every
 *    word is checked against the program's length before it is read.
 */
#include "lib/zngi/zngiParse.h"

#include "base/util.h"

#include <cstring>

namespace {

/* Steps over n words that the token points at instead of copying. */
const uint32 *
Skip(ZNGIParser *parser, uint32 n)
{
   uint32 length = ZNGIParse_ProgramLength(parser);
   VERIFY(parser->position <= length && n <= length - parser->position);
   const uint32 *p = parser->words + parser->position;
   parser->position += n;
   return p;
}

uint32
Next(ZNGIParser *parser)
{
   uint32 w;
   ZNGIParse_NextWord(parser, &w);
   return w;
}

/* A relative word and, when it asks for one, its further word. */
void
ReadRelative(ZNGIParser *parser, uint32 *rel, uint32 *further)
{
   *rel = Next(parser);
   VERIFY((*rel & ZNGI_REL_RESERVED) == 0);
   if (*rel & ZNGI_REL_HAS_FURTHER) {
      *further = Next(parser);
      VERIFY((*further & 0x3u) == 0);
   }
}

/* The words after an operand's first (and modifier) word. */
void
ReadIndexWords(ZNGIParser *parser, Bool rel0, Bool index1, uint32 *w)
{
   /* w: rel0, rel0 further, index1, rel1, rel1 further */
   if (rel0) {
      ReadRelative(parser, &w[0], &w[1]);
   }
   if (index1) {
      w[2] = Next(parser);
      VERIFY((w[2] & ZNGI_INDEX1_RESERVED) == 0);
      if (w[2] & ZNGI_INDEX1_REL) {
         ReadRelative(parser, &w[3], &w[4]);
      }
   }
}

void
ReadDcl(ZNGIParser *parser, ZNGIToken *t)
{
   ZNGIDclToken *d = &t->dcl;
   d->word1 = Next(parser);
   if (t->word0 & ZNGI_DCL_HAS_DIM) {
      d->dimWord = Next(parser);
   }
   if (t->word0 & ZNGI_DCL_HAS_SEMANTIC) {
      d->semanticWord = Next(parser);
   }
   switch (ZNGI_DCL_FILE(t->word0)) {
   case ZNGI_FILE_RES:
      d->resWord = Next(parser);
      d->value0 = Next(parser);
      break;
   case ZNGI_FILE_UAV:
      d->uavWord = Next(parser);
      d->value0 = Next(parser);
      break;
   case ZNGI_FILE_THREAD_GROUP_SHARED_MEMORY:
      d->tgsmMode = Next(parser);
      if (d->tgsmMode == 0) {
         d->value0 = Next(parser);
      } else if (d->tgsmMode == 1) {
         d->value0 = Next(parser);
         d->value1 = Next(parser);
      } else {
         NOT_REACHED();
      }
      break;
   case ZNGI_FILE_FUNCTION_TABLE:
      d->value0 = Next(parser);
      d->ids = Skip(parser, d->value0);
      break;
   case ZNGI_FILE_INTERFACE:
      d->flag = Next(parser);
      d->firstCount = Next(parser);
      d->tableCount = Next(parser);
      d->secondCount = Next(parser);
      d->value0 = d->tableCount;
      d->ids = Skip(parser, d->tableCount);
      break;
   default:
      break;
   }
}

void
ReadInstruction(ZNGIParser *parser, ZNGIToken *t)
{
   ZNGIInstructionToken *in = &t->instr;
   uint32 w0 = t->word0;
   if (w0 & ZNGI_INSTR_HAS_LABEL) {
      in->labelWord = Next(parser);
   }
   if (w0 & ZNGI_INSTR_HAS_OFFSETS) {
      in->offsetWord = Next(parser);
   }
   if (w0 & ZNGI_INSTR_HAS_RESOURCE_DIM) {
      in->resourceDimWord = Next(parser);
   }
   if (w0 & ZNGI_INSTR_HAS_RETURN_TYPES) {
      in->returnTypeWord = Next(parser);
   }
   if (w0 & ZNGI_INSTR_HAS_SYNC) {
      in->syncWord = Next(parser);
   }
   uint32 numDst = ZNGI_INSTR_NUM_DST(w0);
   uint32 numSrc = ZNGI_INSTR_NUM_SRC(w0);
   VERIFY(numDst <= ZNGI_MAX_DST);
   VERIFY(numSrc <= ZNGI_MAX_SRC);
   for (uint32 i = 0; i < numDst; i++) {
      uint32 *d = in->dst[i];
      d[ZNGI_DST_WORD_FIRST] = Next(parser);
      ReadIndexWords(parser, (d[0] & ZNGI_DST_REL0) != 0, (d[0] & ZNGI_DST_HAS_INDEX1) != 0,
                     &d[ZNGI_DST_WORD_REL0]);
   }
   for (uint32 i = 0; i < numSrc; i++) {
      uint32 *s = in->src[i];
      s[ZNGI_SRC_WORD_FIRST] = Next(parser);
      s[ZNGI_SRC_WORD_MODIFIER] = Next(parser);
      ReadIndexWords(parser, (s[0] & ZNGI_SRC_REL0) != 0, (s[0] & ZNGI_SRC_HAS_INDEX1) != 0,
                     &s[ZNGI_SRC_WORD_REL0]);
   }
}

}  // namespace


Bool
ZNGIParse_Begin(ZNGIParser *parser, const uint32 *words)
{
   ASSERT(parser != NULL);
   ASSERT(words != NULL);
   memset(parser, 0, sizeof *parser);
   parser->header0 = words[0];
   if (ZNGI_HEADER_LEN(parser->header0) < ZNGI_HEADER_LENGTH) {
      return FALSE;
   }
   parser->words = words;
   parser->header1 = words[1];
   parser->position = ZNGI_HEADER_LEN(parser->header0);
   return TRUE;
}


void
ZNGIParse_End(ZNGIParser *parser)
{
   UNUSED_PARAM(parser);
}


uint32
ZNGIParse_ProgramLength(const ZNGIParser *parser)
{
   ASSERT(parser != NULL);
   return ZNGI_HEADER_LEN(parser->header0) + ZNGI_HEADER_BODY_LEN(parser->header0);
}


Bool
ZNGIParse_AtEnd(const ZNGIParser *parser)
{
   return parser->position >= ZNGIParse_ProgramLength(parser);
}


void
ZNGIParse_ReadWord(ZNGIParser *parser, uint32 *out)
{
   VERIFY(parser->words != NULL && !ZNGIParse_AtEnd(parser));
   *out = parser->words[parser->position];
}


void
ZNGIParse_NextWord(ZNGIParser *parser, uint32 *out)
{
   ZNGIParse_ReadWord(parser, out);
   parser->position++;
}


void
ZNGIParse_NextToken(ZNGIParser *parser)
{
   ZNGIToken *t = &parser->token;
   memset(t, 0, sizeof *t);
   t->word0 = Next(parser);
   switch (ZNGI_TOKEN_KIND(t->word0)) {
   case ZNGI_TOKEN_DCL:
      ReadDcl(parser, t);
      break;
   case ZNGI_TOKEN_IMM: {
      uint32 length = ZNGI_IMM_LENGTH(t->word0);
      VERIFY(length >= 1);
      t->imm.valueCount = length - 1;
      t->imm.values = Skip(parser, t->imm.valueCount);
      break;
   }
   case ZNGI_TOKEN_INSTRUCTION:
      ReadInstruction(parser, t);
      break;
   case ZNGI_TOKEN_PROPERTY: {
      uint32 length = ZNGI_PROP_LENGTH(t->word0);
      VERIFY(length >= 1 && length - 1 <= ZNGI_MAX_PROPERTY_VALUES);
      t->property.valueCount = length - 1;
      for (uint32 i = 0; i < t->property.valueCount; i++) {
         t->property.values[i] = Next(parser);
      }
      break;
   }
   case ZNGI_TOKEN_SECTION:
      break;
   default:
      VERIFY(ZNGI_TOKEN_KIND(t->word0) <= ZNGI_TOKEN_SECTION);
      break;
   }
}
