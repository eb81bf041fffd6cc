/*
 * shaderTransPS.h --
 *
 *    The shader model 1 to 3 pixel-shader translators: ps_2_0, ps_2_x and
 *    ps_3_0 (ShaderTrans_TranslatePS) and ps_1_0 to ps_1_4
 *    (ShaderTrans_TranslatePS1x), and the input scan of ps_3_0 shaders.
 *
 *    Both translate the whole token stream into a FRAG emitter that the
 *    caller created and finishes or destroys; `fogSpecularWord` is the
 *    fixed-function fog and specular word (bit 0 fog, bit 1 specular add,
 *    bit n of byte 1 stage n projected). key NULL is the all-zero key.
 *    FALSE: the guest shader does not translate.
 */
#pragma once

#include "lib/stateFFP/shaderTransKey.h"
#include "lib/stateFFP/shaderTransVS.h"
#include "public/zngiEmit.h"

/* The version tokens of the ps_1_x translator. */
#define SHADERTRANS_PS_1_0 0xFFFF0100u
#define SHADERTRANS_PS_1_4 0xFFFF0104u

Bool ShaderTrans_TranslatePS(ZNGIEmitter *emitter, const uint32 *fogSpecularWord,
                             const StateFFPPixelKey *key, uint32 dwordCount,
                             const uint32 *tokens, const Shim3DCaps *caps);
Bool ShaderTrans_TranslatePS1x(ZNGIEmitter *emitter, const uint32 *fogSpecularWord,
                               const StateFFPPixelKey *key, uint32 dwordCount,
                               const uint32 *tokens, const Shim3DCaps *caps);

/* The declared inputs of a ps_3_0 shader. */
struct SM3PSInputScan {
   SM3SemanticLayout inputs[10];
   uint8 usesFace;
   uint8 usesPosition;
   uint8 usesRelativeAddressing;
};

Bool ShaderTrans_ScanPSInputs(uint32 dwordCount, const uint32 *tokens, SM3PSInputScan *out);
