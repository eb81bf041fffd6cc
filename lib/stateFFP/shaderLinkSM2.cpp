/*
 * Shader model 2 linkage: colour and texture-coordinate inputs by register.
 */
#include "lib/stateFFP/shaderTransPS.h"

#include "base/util.h"
#include "public/qelRenderOpsLegacyDraw.h"

#include <cstring>

// Builds the map from pixel-shader colour and texture-coordinate inputs to vertex-output
// registers, from the fixed layout or by semantic, and separately marks which vertex-shader inputs
// a vertex declaration supplies.
#define USAGE_TEXCOORD 5u
#define USAGE_COLOR 10u

void
ShaderLink_DefaultSM2Map(uint8 *map)
{
   ASSERT(map != NULL);
   for (uint32 i = 0; i < STATEFFPKEY_SM2_MAP_BYTES; i++) {
      map[i] = (uint8)(i + 1);
   }
}

void
ShaderLink_SM2MapFromVS(const SM3SemanticLayout *vsOutputs, uint8 *map)
{
   ASSERT(vsOutputs != NULL && map != NULL);
   memset(map, 0xFF, STATEFFPKEY_SM2_MAP_BYTES);
   // Runs downwards so that the lowest register wins when a semantic is declared twice: colour 0
   // in registers 7 and 3 leaves map[0] = 3.
   for (uint32 reg = SM3_VS_OUTPUT_SLOTS; reg-- > 0;) {
      const SM3SemanticLayout &out = vsOutputs[reg];
      if (out.usage == USAGE_COLOR && out.usageIndex < 2) {
         map[out.usageIndex] = (uint8)reg;
      } else if (out.usage == USAGE_TEXCOORD && out.usageIndex < 8) {
         map[2 + out.usageIndex] = (uint8)reg;
      }
   }
}

void
ShaderLink_GetPSUsedVSOutputs(const SM3SemanticLayout *vsInputs, uint32 count,
                              const QELRenderOpsVertexDecl *elements, uint16 *mask)
{
   ASSERT(vsInputs != NULL && mask != NULL && (count == 0 || elements != NULL));
   *mask = 0;
   for (uint32 i = 0; i < SM3_VS_INPUT_SLOTS; i++) {
      if (vsInputs[i].usage == SM3_USAGE_NONE) {
         continue;
      }
      // Bit i stands for input slot i, not for the element; one matching element is enough, so
      // duplicates in the declaration change nothing.
      for (uint32 j = 0; j < count; j++) {
         if (elements[j].usage == vsInputs[i].usage &&
             elements[j].usageIndex == vsInputs[i].usageIndex) {
            *mask = (uint16)(*mask | (1u << i));
            break;
         }
      }
   }
}
