/*
 * Text dump of a parsed shader model 4 or 5 program (debug build only):
 * the signatures, the program line (vs_4_0, ps_5_0, ...) and one line per
 * instruction in an assembly-like notation. The text is for people; nothing
 * parses it back, and an odd or partial program prints its odd values as
 * UNKNOWN_... or UNEXPECTED_... texts instead of failing.
 */
#pragma once

#include "lib/stateFFP/shaderParseSM4.h"

#ifdef QEL_DEBUG

/* The program as NUL-terminated text; the caller frees it with free(). */
char *ShaderDump_DumpSM4(const SM4Program *program);

/* Builds the text and writes it to the log, line by line when it is long. */
void ShaderDump_LogSM4(const SM4Program *program);

#endif
