/*
 * The guest-shader compiler behind the shadercc tool: a shader as a guest
 * sends it with DXDefineShader (the SM4/SM5 token stream, optionally
 * followed by its signature block) is validated, parsed and translated
 * into ZNGI and then into SPIR-V, with the text dumps on request. The
 * SPIR-V step binds every resource the program declares, as the shim does
 * for its host shaders, for a device like the software one.
 *
 * The dumps and the reasons for a refusal exist on the debug core; on the
 * others the dumps stay empty and a refusal gives its step alone. The
 * caller initialises the memory pools (QELMemMgrInitPoolData) once before
 * the first call.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/zngiScan.h"

#include <string>
#include <vector>

#define SHADERCC_SM4_DUMP  0x1u
#define SHADERCC_ZNGI_DUMP 0x2u
#define SHADERCC_SPIRV     0x4u /* also translate into SPIR-V */
#define SHADERCC_SM3_DUMP  0x8u

/* TRUE when this build has the ZNGI-to-SPIR-V step. */
bool ShaderCC_HasSpirv(void);

struct ShaderCCResult {
   bool ok = false;
   std::string error;    /* one line (no newline) when !ok */
   uint32 stage = 0;     /* the program's stage (0 vertex ... 5 compute) */
   std::string sm4Dump;  /* with SHADERCC_SM4_DUMP, on the debug core */
   std::string sm3Dump;  /* with SHADERCC_SM3_DUMP, on the debug core */
   std::string zngiDump; /* with SHADERCC_ZNGI_DUMP, on the debug core */
   std::vector<uint32> zngi;
   std::vector<uint32> spirv; /* with SHADERCC_SPIRV */
};

/* The SM4 stage of a version token's program type, or ~0u. */
uint32 ShaderCC_StageOfVersion(uint32 versionToken);

/*
 * A shader model 4 or 5 shader as DXDefineShader carries it, or a bare
 * shader model 1 to 3 token stream (version token 0xFFFE.... vertex,
 * 0xFFFF.... pixel), translated with the neutral inputs of the shader
 * check: an all-zero fixed-function key and fog word, zero options.
 */
ShaderCCResult ShaderCC_Compile(const uint32 *words, size_t byteSize, uint32 flags);

/*
 * The SPIR-V step alone (shaderccSpirv.cpp, which needs no debug core):
 * FALSE with one line in `error` when it fails or is not built.
 */
bool ShaderCC_ToSpirv(const uint32 *zngi, uint32 stage, const ZNGIGuestSignature *signature,
                      std::vector<uint32> *spirv, std::string *error);
