/*
 * shaderDump.h --
 *
 *    Shader model 1 to 3 guest shaders as text (debug build only), and
 *    the recogniser of known guest pixel shaders by their exact tokens.
 */
#pragma once

#include "base/vm_basic_types.h"

#ifdef QEL_DEBUG

/* The token stream as NUL-terminated text; the caller frees it with free(). */
char *ShaderDump_DumpSM3(const uint32 *tokens, uint32 dwordCount);

/* Builds the text and writes it to the log, line by line when it is long. */
void ShaderDump_LogSM3(const uint32 *tokens, uint32 dwordCount);

#endif

/*
 * The id (1 to 7) of a known guest pixel shader: isSM2 looks among the
 * ps_2_0 programs, otherwise among the ps_4_0 ones; 0 when none matches.
 */
uint32 ShaderDump_LookupKnownShader(const uint32 *tokens, uint32 dwordCount, Bool isSM2);
