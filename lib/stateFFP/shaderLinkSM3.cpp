/*
 * Shader model 3 linkage: ps_3_0 inputs by declared semantic.
 */
#include "lib/stateFFP/shaderTransPS.h"

#include "base/log.h"
#include "base/util.h"

// Maps ps_3_0 inputs to vertex-output registers by usage and index. Both layout functions fill the
// same 13-entry map: entries 0-9 for the declared inputs, 10 for face, 11 for position and 12 for
// the relative-addressing flag. They gather the registers in use in a bit mask first and then take
// registers for inputs that no vertex output feeds from what is left, so the allocations have to
// come last.
#define USAGE_POSITION 0u
#define USAGE_PSIZE 4u
#define USAGE_TEXCOORD 5u
#define USAGE_POSITIONT 9u
#define USAGE_COLOR 10u
#define USAGE_FOG 11u

uint8
ShaderLink_AllocFreeRegister(uint32 *taken)
{
   ASSERT(taken != NULL);
   // Registers 0-15 are the range; the VERIFY also keeps __builtin_ctz from getting 0, for which
   // its result is undefined. With taken = 0x0B the lowest free bit is 2, and taken becomes 0x0F.
   uint32 free = ~*taken & 0xFFFFu;
   VERIFY(free != 0);
   uint32 reg = (uint32)__builtin_ctz(free);
   *taken |= 1u << reg;
   return (uint8)reg;
}

void
ShaderLink_PS3InputRegLayoutForFFP(const SM3PSInputScan *inputs, uint8 *map)
{
   ASSERT(inputs != NULL && map != NULL);
   uint32 taken = 0;
   for (uint32 i = 0; i < 10; i++) {
      const SM3SemanticLayout &in = inputs->inputs[i];
      uint32 reg = 0xFF;
      if (in.usage == USAGE_COLOR && in.usageIndex < 2) {
         reg = in.usageIndex + 1u;
      } else if (in.usage == USAGE_TEXCOORD && in.usageIndex < 8) {
         reg = in.usageIndex + 3u;
      } else if (in.usage == USAGE_FOG && in.usageIndex == 0) {
         reg = 11;
      } else if (in.usage == USAGE_PSIZE && in.usageIndex == 0) {
         reg = 12;
      }
      if (reg != 0xFF) {
         taken |= 1u << reg;
      }
      map[i] = (uint8)reg;
   }
   map[11] = 0xFF;
   if (inputs->usesPosition) {
      map[11] = 0;
      taken |= 1u;
   }
   // Without vPos, register 0 is free and goes to the face input; with just vPos and colour 0 in
   // use, taken is 3 and face gets register 2.
   map[10] = inputs->usesFace ? ShaderLink_AllocFreeRegister(&taken) : 0xFF;
   map[12] = inputs->usesRelativeAddressing;
}

/*
 * A position input (usage POSITION or POSITIONT) and vPos without a
 * vertex POSITION 0 stay unconnected, like any other unmatched input.
 */
void
ShaderLink_PS3InputRegLayoutForVS(const SM3PSInputScan *inputs, const SM3SemanticLayout *vsOutputs,
                       uint8 *map)
{
   ASSERT(inputs != NULL && vsOutputs != NULL && map != NULL);
   uint32 taken = 0;
   int32 unmatchedTexcoord = -1;
   for (uint32 i = 0; i < 10; i++) {
      const SM3SemanticLayout &in = inputs->inputs[i];
      map[i] = 0xFF;
      if (in.usage == SM3_USAGE_NONE || in.usage == USAGE_POSITION ||
          in.usage == USAGE_POSITIONT) {
         continue;
      }
      Bool matched = FALSE;
      for (uint32 reg = 0; reg < SM3_VS_OUTPUT_SLOTS; reg++) {
         if (vsOutputs[reg].usage == in.usage && vsOutputs[reg].usageIndex == in.usageIndex) {
            map[i] = (uint8)reg;
            taken |= 1u << reg;
            matched = TRUE;
            break;
         }
      }
      if (matched) {
         continue;
      }
      if (in.usage == USAGE_TEXCOORD) {
         // One unmatched texture coordinate, the first, gets a spare register below; later ones
         // keep 0xFF.
         if (unmatchedTexcoord < 0) {
            unmatchedTexcoord = (int32)i;
         }
      } else {
         Warning("%s: ps input %u[%u] does not match any vs output!\n", "PS3InputRegLayoutForVS",
                 in.usage, in.usageIndex);
      }
   }
   map[11] = 0xFF;
   if (inputs->usesPosition) {
      for (uint32 reg = 0; reg < SM3_VS_OUTPUT_SLOTS; reg++) {
         if (vsOutputs[reg].usage == USAGE_POSITION && vsOutputs[reg].usageIndex == 0) {
            map[11] = (uint8)reg;
            taken |= 1u << reg;
            break;
         }
      }
   }
   // Comes after the vPos search, so that the spare register can't be the one that feeds vPos.
   if (unmatchedTexcoord >= 0) {
      map[unmatchedTexcoord] = ShaderLink_AllocFreeRegister(&taken);
   }
   map[10] = inputs->usesFace ? ShaderLink_AllocFreeRegister(&taken) : 0xFF;
   map[12] = inputs->usesRelativeAddressing;
}
