/*
 * qsvgaDXShader.h --
 *
 *    DX shaders: guest bytecode of shader model 4 or 5 for one pipeline
 *    stage, kept under its guest shader id with its bytecode (pool
 *    SVGADXShaderText), validated by the shader front end and translated by
 *    the renderer when it is loaded.
 *
 *    Runs on the svga thread holding glLock.
 */
#pragma once

#include "base/vm_basic_types.h"

#define QSVGADX_MAX_SHADER_ID     0xFFFFu
#define QSVGADX_MAX_SHADER_LENGTH 524288u

typedef struct QSVGADXShader {
   uint32 cid;          /* the global DX context id at its definition */
   uint32 shid;
   uint32 renderId;     /* all-ones while not loaded */
   uint32 type;         /* 1 vertex .. 6 compute */
   uint32 byteLength;   /* 1 .. 524,288 */
   uint32 *bytecode;    /* owned */
} QSVGADXShader;

struct QSVGADXContext;
struct SM4Program;

/* TRUE for 1..6; otherwise a guest error and FALSE. */
Bool QSVGADX_IsValidShaderType(uint32 type);
/*
 * TRUE, or FALSE after a guest error: the shader id out of range or taken,
 * the type invalid, the length 0 or above 524,288, or no room for one more
 * shader of the type, for its bytes or in the cache.
 */
Bool QSVGADX_ValidateShaderDefine(uint32 shid, uint32 type, uint32 byteLength);
/*
 * FALSE: the stage needs a cap the device lacks, or the front end refuses
 * the bytecode. TRUE: `program` holds the parsed bytecode, which the caller
 * hands to QSVGADX_LoadShader and frees with ShaderParse_FreeSM4.
 */
Bool QSVGADX_ValidateShaderBytecode(uint32 type, const uint32 *bytecode, uint32 byteLength,
                                    struct SM4Program *program);
/* The new record, which takes the bytecode, or NULL after a refused define. */
QSVGADXShader *QSVGADX_DefineShader(uint32 cid, uint32 shid, uint32 type, uint32 *bytecode,
                                    uint32 byteLength);
/* The shader of shid, or NULL (also for any id that cannot be defined). */
QSVGADXShader *QSVGADX_LookupShader(uint32 shid);
/*
 * FALSE after a guest error: the renderer has no room for the shader or
 * cannot translate it. `program` is the shader's bytecode as its validation
 * parsed it, or NULL for the renderer to parse the bytecode again.
 */
Bool QSVGADX_LoadShader(QSVGADXShader *shader, const struct SM4Program *program);
void QSVGADX_UnloadShader(QSVGADXShader *shader);
void QSVGADX_DestroyShader(QSVGADXShader *shader, Bool flag);
void QSVGADX_DestroyShaderOnExit(QSVGADXShader *shader);
void QSVGADX_UnloadAllShaders(void);
/* Every DX shader, destroyed (replay teardown). */
void QSVGADX_DestroyAllShaders(void);
/* Calls fn for every DX shader. */
void QSVGADX_ForEachShader(void (*fn)(QSVGADXShader *shader, void *data), void *data);

/*
 * The Shader (graphics stages) or CSShader (compute) step of the draw
 * preparation; which is QSVGADX_VALID_SHADER or QSVGADX_VALID_CS_SHADER.
 */
Bool QSVGADX_PrepareShaders(struct QSVGADXContext *context, uint32 which);
