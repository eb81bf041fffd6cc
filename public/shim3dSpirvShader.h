/*
 * shim3dSpirvShader.h --
 *
 *    The record through which the shim hands a shader it already turned
 *    into SPIR-V to the backend (backend slot DefineShaderSPIRV): the
 *    program's scan, the slot of every binding the module uses, in binding
 *    order, and the module's words. The backend copies what it keeps.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/zngiScan.h"

/* Longest binding list of one module. */
#define SHIM3D_SPIRV_MAX_BINDINGS 287u

struct Shim3DShaderSpirv {
   uint32 stage;          /* ZNGIShaderKind */
   ZNGIScanInfo scan;
   uint8 *bindings;       /* slot per binding number; NULL when none */
   uint32 bindingCount;   /* at most SHIM3D_SPIRV_MAX_BINDINGS */
   uint32 wordCount;
   uint32 *words;
};
