/*
 * zngiIterate.cpp --
 *
 *    Walks a ZNGI program and hands each token to the visitor's callback
 *    of its kind (see zngiParse.h).
 */
#include "lib/zngi/zngiParse.h"

#include "base/util.h"

// Drives the parser from the header to the last token and, if nothing has stopped it, returns what
// the end callback says. Stores the shader kind in the visitor before the first callback, so every
// callback can read it. The header and end callbacks run outside the loop, at most once each.
Bool
ZNGIIterate_Program(const uint32 *words, ZNGIVisitor *visitor)
{
   ASSERT(visitor != NULL);
   ZNGIParser parser;
   if (!ZNGIParse_Begin(&parser, words)) {
      return FALSE;
   }
   visitor->shaderKind = ZNGI_HEADER_KIND(parser.header1);
   if (visitor->header != NULL && !visitor->header(visitor, words)) {
      return FALSE;
   }
   while (!ZNGIParse_AtEnd(&parser)) {
      ZNGIParse_NextToken(&parser);
      Bool (*callback)(ZNGIVisitor *, const ZNGIToken *) = NULL;
      switch (ZNGI_TOKEN_KIND(parser.token.word0)) {
      case ZNGI_TOKEN_DCL:
         callback = visitor->dcl;
         break;
      case ZNGI_TOKEN_IMM:
         callback = visitor->imm;
         break;
      case ZNGI_TOKEN_INSTRUCTION:
         callback = visitor->instruction;
         break;
      case ZNGI_TOKEN_PROPERTY:
         callback = visitor->property;
         break;
      case ZNGI_TOKEN_SECTION:
         callback = visitor->section;
         break;
      default:
         NOT_REACHED();
      }
      // The token sits inside the parser and the next ZNGIParse_NextToken overwrites it, so a
      // callback must copy what it wants to keep.
      if (callback != NULL && !callback(visitor, &parser.token)) {
         ZNGIParse_End(&parser);
         return FALSE;
      }
   }
   ZNGIParse_End(&parser);
   return visitor->end != NULL ? visitor->end(visitor) : TRUE;
}
