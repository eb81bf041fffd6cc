/*
 * shaderLink.h --
 *
 *    Shader model 2 and 3 linkage: which vertex-output register feeds
 *    each pixel-shader input, for the fixed-function vertex layout or a
 *    guest vertex shader's outputs. 0xFF marks an input left unconnected.
 *
 *    Fixed-function vertex outputs: register 0 position, 1-2 colours 0-1,
 *    3-10 texture coordinates 0-7, 11 fog, 12 point size.
 */
#pragma once

#include "lib/stateFFP/shaderTransPS.h"
#include "lib/stateFFP/shaderTransVS.h"

#define SHADERLINK_SM2_MAP_SIZE 10u /* colour 0-1, texture coordinates 0-7 */
#define SHADERLINK_PS3_MAP_SIZE 13u /* inputs 0-9, face, position, relative addressing */

void ShaderLink_DefaultSM2Map(uint8 *map);
void ShaderLink_SM2MapFromVS(const SM3SemanticLayout *vsOutputs, uint8 *map);
void ShaderLink_PS3InputRegLayoutForFFP(const SM3PSInputScan *inputs, uint8 *map);
void PS3InputRegLayoutForVS(const SM3PSInputScan *inputs, const SM3SemanticLayout *vsOutputs,
                            uint8 *map);
/* The lowest register not yet in `taken`, which it then marks. */
uint8 ShaderLink_AllocFreeRegister(uint32 *taken);

/* One vertex-declaration element as the used-input scan reads it. */
struct ShaderLinkDeclElement {
   uint32 usage;
   uint32 usageIndex;
};
void ShaderLink_GetPSUsedVSOutputs(const SM3SemanticLayout *vsInputs, uint32 count,
                                   const ShaderLinkDeclElement *elements, uint16 *mask);
