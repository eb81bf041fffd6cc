/*
 * shaderTransVS.h --
 *
 *    The shader model 1 to 3 vertex-shader translator (vs_1_0 to vs_3_0)
 *    and its semantic scan.
 */
#pragma once

#include "lib/stateFFP/shaderTransKey.h"
#include "public/zngiEmit.h"

/* One register of a semantic layout; usage 14 marks a free entry. */
struct SM3SemanticLayout {
   uint32 usage;
   uint8 usageIndex;
};

#define SM3_USAGE_NONE 14u
#define SM3_NUM_VS_OUTPUT_SLOTS 15u
#define SM3_NUM_VS_INPUT_SLOTS 16u

/* Per input register: D3D9 declaration usage and usage index (0xFF untouched). */
struct VSInputLayout {
   struct {
      uint8 usage;
      uint8 usageIndex;
   } entries[16];
};
static_assert(sizeof(VSInputLayout) == 32);

/*
 * Translates the token stream (dwordCount words, version token first)
 * into `emitter`, a vertex emitter the caller finishes or destroys. key
 * NULL is the all-zero key. FALSE: the guest shader does not translate.
 */
Bool ShaderTrans_TranslateVS(ZNGIEmitter *emitter, uint32 dwordCount, const uint32 *tokens,
                             const StateFFPVertexKey *key, const Shim3DCaps *caps,
                             VSInputLayout *inputLayout);

/* Which usage sits in each output (15) and input (16) register. */
Bool ShaderTrans_ScanVSSemantics(uint32 dwordCount, const uint32 *tokens, Bool addPointSize,
                                 SM3SemanticLayout *outputs, SM3SemanticLayout *inputs);
