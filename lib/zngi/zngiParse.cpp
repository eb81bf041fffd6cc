/*
 * zngiParse.cpp --
 *
 *    Token-by-token decoding of ZNGI programs (see zngiParse.h). Every
 *    word is checked against the program's length before it is read.
 */
#include "lib/zngi/zngiParse.h"

#include "base/util.h"

#include <cstddef>
#include <cstring>

namespace {

/*
 * The words of the token being decoded: a cursor over the program that
 * checks every word against the program's end before reading it.
 */
struct Cursor {
   // The next word to read. Both ways of advancing check first, so p never passes end, and p ==
   // end means the program is used up.
   const uint32 *p;
   const uint32 *end;

   uint32 Next()
   {
      VERIFY(p < end);
      return *p++;
   }
   /* Steps over n words that the token points at instead of copying. */
   const uint32 *Skip(uint32 n)
   {
      // Compares n with the words left instead of p + n with end, because n can come straight from
      // the program and a pointer formed far past the array is undefined. With 3 words left, n = 3
      // passes and leaves p at end; n = 4 stops.
      VERIFY(n <= (size_t)(end - p));
      const uint32 *at = p;
      p += n;
      return at;
   }
   /* A relative word and, when it asks for one, its further word. */
   void ReadRelative(uint32 *rel, uint32 *further)
   {
      *rel = Next();
      VERIFY((*rel & ZNGI_REL_RESERVED) == 0);
      if (*rel & ZNGI_REL_HAS_FURTHER) {
         *further = Next();
         VERIFY((*further & 0x3u) == 0);
      }
   }
   /* The words after an operand's first (and modifier) word. */
   void ReadIndexWords(Bool rel0, Bool index1, uint32 *w)
   {
      /* w: rel0, rel0 further, index1, rel1, rel1 further */
      if (rel0) {
         // Destination and source enums keep these five words in the same order, so one function
         // fills both: w[2] is word 3 of a destination and word 4 of a source.
         ReadRelative(&w[0], &w[1]);
      }
      if (index1) {
         w[2] = Next();
         VERIFY((w[2] & ZNGI_INDEX1_RESERVED) == 0);
         if (w[2] & ZNGI_INDEX1_REL) {
            ReadRelative(&w[3], &w[4]);
         }
      }
   }
};

/* Bytes of the kind's record that a token writes, from the record's start. */
uint32
RecordBytes(const ZNGIToken *t)
{
   switch (ZNGI_TOKEN_KIND(t->word0)) {
   case ZNGI_TOKEN_DCL:
      return sizeof t->dcl;
   case ZNGI_TOKEN_IMM:
      return sizeof t->imm;
   case ZNGI_TOKEN_PROPERTY:
      return sizeof t->property;
   case ZNGI_TOKEN_INSTRUCTION: {
      uint32 numSrc = ZNGI_INSTR_NUM_SRC(t->word0);
      // The src rows lie after the dst rows, so a size that reaches the last source also covers
      // the flag words and all destinations. Two sources give 20 + 48 + 2 * 28 = 124 bytes; one
      // destination and no source give 20 + 24 = 44.
      if (numSrc != 0) {
         return (uint32)(offsetof(ZNGIInstructionToken, src) + numSrc * sizeof t->instr.src[0]);
      }
      return (uint32)(offsetof(ZNGIInstructionToken, dst) +
                      ZNGI_INSTR_NUM_DST(t->word0) * sizeof t->instr.dst[0]);
   }
   default:
      return 0;
   }
}

void
ReadDcl(Cursor *c, ZNGIToken *t)
{
   ZNGIDclToken *d = &t->dcl;
   d->word1 = c->Next();
   if (t->word0 & ZNGI_DCL_HAS_DIM) {
      d->dimWord = c->Next();
   }
   if (t->word0 & ZNGI_DCL_HAS_SEMANTIC) {
      d->semanticWord = c->Next();
   }
   switch (ZNGI_DCL_FILE(t->word0)) {
   case ZNGI_FILE_RES:
      d->resWord = c->Next();
      d->value0 = c->Next();
      break;
   case ZNGI_FILE_UAV:
      d->uavWord = c->Next();
      d->value0 = c->Next();
      break;
   case ZNGI_FILE_THREAD_GROUP_SHARED_MEMORY:
      d->tgsmMode = c->Next();
      if (d->tgsmMode == 0) {
         d->value0 = c->Next();
      } else if (d->tgsmMode == 1) {
         d->value0 = c->Next();
         d->value1 = c->Next();
      } else {
         NOT_REACHED();
      }
      break;
   case ZNGI_FILE_FUNCTION_TABLE:
      d->value0 = c->Next();
      d->ids = c->Skip(d->value0);
      break;
   case ZNGI_FILE_INTERFACE:
      d->flag = c->Next();
      d->firstCount = c->Next();
      d->tableCount = c->Next();
      d->secondCount = c->Next();
      // Repeats the count so that value0 is the length of ids for both kinds of list.
      d->value0 = d->tableCount;
      d->ids = c->Skip(d->tableCount);
      break;
   default:
      break;
   }
}

void
ReadInstruction(Cursor *c, ZNGIToken *t)
{
   ZNGIInstructionToken *in = &t->instr;
   uint32 w0 = t->word0;
   // The optional words come in this fixed order, which is not the field order of
   // ZNGIInstructionToken: the resource dimension is read before the return types.
   if (w0 & ZNGI_INSTR_HAS_LABEL) {
      in->labelWord = c->Next();
   }
   if (w0 & ZNGI_INSTR_HAS_OFFSETS) {
      in->offsetWord = c->Next();
   }
   if (w0 & ZNGI_INSTR_HAS_RESOURCE_DIM) {
      in->resourceDimWord = c->Next();
   }
   if (w0 & ZNGI_INSTR_HAS_RETURN_TYPES) {
      in->returnTypeWord = c->Next();
   }
   if (w0 & ZNGI_INSTR_HAS_SYNC) {
      in->syncWord = c->Next();
   }
   uint32 numDst = ZNGI_INSTR_NUM_DST(w0);
   uint32 numSrc = ZNGI_INSTR_NUM_SRC(w0);
   for (uint32 i = 0; i < numDst; i++) {
      uint32 *d = in->dst[i];
      d[ZNGI_DST_WORD_FIRST] = c->Next();
      c->ReadIndexWords((d[0] & ZNGI_DST_REL0) != 0, (d[0] & ZNGI_DST_HAS_INDEX1) != 0,
                        &d[ZNGI_DST_WORD_REL0]);
   }
   for (uint32 i = 0; i < numSrc; i++) {
      uint32 *s = in->src[i];
      s[ZNGI_SRC_WORD_FIRST] = c->Next();
      // A source always has this second word; a destination has none.
      s[ZNGI_SRC_WORD_MODIFIER] = c->Next();
      c->ReadIndexWords((s[0] & ZNGI_SRC_REL0) != 0, (s[0] & ZNGI_SRC_HAS_INDEX1) != 0,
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
   // Checked before words[1] is read. On failure parser->words stays NULL from the memset, which
   // the later reads refuse. The same memset leaves the token clear and written at 0, as the first
   // ZNGIParse_NextToken needs.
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
   /*
    * Absent words read as zero: clear what the last token wrote of the
    * records (the rest is still clear), not the whole union.
    */
   memset(&t->dcl, 0, parser->written);
   uint32 length = ZNGIParse_ProgramLength(parser);
   // Keeps the cursor's start from lying past its end; at position == length the first Next stops.
   VERIFY(parser->words != NULL && parser->position <= length);
   Cursor c = {parser->words + parser->position, parser->words + length};
   t->word0 = c.Next();
   switch (ZNGI_TOKEN_KIND(t->word0)) {
   case ZNGI_TOKEN_DCL:
      ReadDcl(&c, t);
      break;
   case ZNGI_TOKEN_IMM: {
      uint32 immLength = ZNGI_IMM_LENGTH(t->word0);
      // The length counts word0 itself, so 1 means no values, and 0 would wrap valueCount to
      // 4294967295.
      VERIFY(immLength >= 1);
      t->imm.valueCount = immLength - 1;
      t->imm.values = c.Skip(t->imm.valueCount);
      break;
   }
   case ZNGI_TOKEN_INSTRUCTION:
      // Both counts must be checked before ReadInstruction, which uses them to index the fixed dst
      // and src arrays.
      VERIFY(ZNGI_INSTR_NUM_DST(t->word0) <= ZNGI_MAX_DST);
      VERIFY(ZNGI_INSTR_NUM_SRC(t->word0) <= ZNGI_MAX_SRC);
      ReadInstruction(&c, t);
      break;
   case ZNGI_TOKEN_PROPERTY: {
      uint32 propLength = ZNGI_PROP_LENGTH(t->word0);
      VERIFY(propLength >= 1 && propLength - 1 <= ZNGI_MAX_PROPERTY_VALUES);
      t->property.valueCount = propLength - 1;
      for (uint32 i = 0; i < t->property.valueCount; i++) {
         t->property.values[i] = c.Next();
      }
      break;
   }
   case ZNGI_TOKEN_SECTION:
      break;
   default:
      VERIFY(ZNGI_TOKEN_KIND(t->word0) <= ZNGI_TOKEN_SECTION);
      break;
   }
   parser->position = (uint32)(c.p - parser->words);
   // Tells the next call how much to clear. If RecordBytes gave too little, words of this token
   // would show up in a later one as if present.
   parser->written = RecordBytes(t);
}
