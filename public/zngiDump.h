/*
 * zngiDump.h --
 *
 *    Text form of ZNGI programs for diagnosis, one line per token. The
 *    dump is a visitor whose callbacks append to a growing text buffer;
 *    the SPIR-V translator also calls the callbacks on a context of its
 *    own to print single tokens.
 *
 *    Only ZNGIDump_CreateContext and ZNGIDump_DestroyContext exist in every
 *    build; the text itself is produced in the debug build only.
 */
#pragma once

#include "lib/zngi/zngiParse.h"
#include "base/dynbuf.h"
#include "public/zngiScan.h"

#include <cstddef>

struct ZNGIDumpContext {
   ZNGIVisitor visitor; /* first: the callbacks reach the context through it */
   uint32 instructionNumber;
   int32 indent;
   int32 blockCount; /* 3 more for every IF, ELSE and BGNLOOP line */
   DynBuf text;
   const ZNGIGuestSignature *signature;
};

/* A zeroed context for programs of the kind, with the callbacks set. */
ZNGIDumpContext *ZNGIDump_CreateContext(uint32 kind);
void ZNGIDump_DestroyContext(ZNGIDumpContext *context);

#ifdef QEL_DEBUG

/*
 * The program as text (free with free()); NULL without a program. A walk
 * that stops early gives the text so far.
 */
char *ZNGIDump_ProgramEx(const uint32 *words, const ZNGIGuestSignature *signature);
char *ZNGIDump_ToString(const uint32 *words);
/* Dumps and logs the program. */
void ZNGIDump_Log(const uint32 *words);
/* Logs text in one call, or line by line when it is longer than a log line. */
void ZNGIDump_LogText(const char *text);

/* The visitor callbacks. */
Bool ZNGIDump_Header(ZNGIVisitor *visitor, const uint32 *words);
Bool ZNGIDump_Instruction(ZNGIVisitor *visitor, const ZNGIToken *token);
Bool ZNGIDump_Dcl(ZNGIVisitor *visitor, const ZNGIToken *token);
Bool ZNGIDump_Imm(ZNGIVisitor *visitor, const ZNGIToken *token);
Bool ZNGIDump_Property(ZNGIVisitor *visitor, const ZNGIToken *token);
Bool ZNGIDump_Section(ZNGIVisitor *visitor, const ZNGIToken *token);

/* Pieces of lines. */
void ZNGIDump_Append(ZNGIDumpContext *context, const char *text);
/* Formats into 256 bytes (longer output is cut) and appends. */
void ZNGIDump_Printf(ZNGIDumpContext *context, const char *fmt, ...) PRINTF_DECL(2, 3);
/* names[value], or the value as a number when it is outside the table. */
void ZNGIDump_AppendName(ZNGIDumpContext *context, uint32 value, const char *const *names,
                         uint32 count);
/* Nothing for xyzw, else "." and the components. */
void ZNGIDump_Mask(ZNGIDumpContext *context, uint32 mask);
/* A register reference from a source operand record (ZNGI_SRC_WORDS words). */
void ZNGIDump_Register(ZNGIDumpContext *context, const uint32 *src);
/* Four values of an immediate register of the type. */
void ZNGIDump_ImmValues(ZNGIDumpContext *context, const uint32 *words, uint32 type);
/* One "SIG " line per entry. */
void ZNGIDump_Signature(ZNGIDumpContext *context, const char *prefix,
                        const SM4SignatureEntry *entries, uint32 count);

#endif
