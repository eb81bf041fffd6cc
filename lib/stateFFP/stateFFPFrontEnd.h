/*
 * stateFFPFrontEnd.h --
 *
 *    What the fixed-function emulation uses of the Direct3D 9 guest shader
 *    front end: the vertex and pixel shader translators, the semantic
 *    scans and link maps that the key builder stores in the keys, the
 *    texture fetch of the texture-stage program and the vertex-input
 *    conversion and dst expansion of the transform-and-lighting program.
 *
 *    The front end defines these: the translators in shaderTransVS.cpp,
 *    shaderTransPS.cpp and shaderTransPS1x.cpp, the texture fetch and the
 *    vertex-input conversion in shaderTransSample.cpp, dst in
 *    shaderTransInst.cpp, the link maps in shaderLinkSM2.cpp and
 *    shaderLinkSM3.cpp.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/shim3dTypes.h"
#include "public/stateFFPKey.h"
#include "public/zngiEmit.h"

/* One slot of a semantic scan; usage 14 marks a free slot. */
struct SM3SemanticLayout {
   uint32 usage;
   uint8 usageIndex;
   uint8 pad[3];
};
static_assert(sizeof(SM3SemanticLayout) == 8);

#define SM3_VS_OUTPUT_SLOTS 15u
#define SM3_VS_INPUT_SLOTS 16u
#define SM3_PS_INPUT_SLOTS 10u

/* The declared inputs of a ps_3_0 shader. */
struct SM3PSInputScan {
   SM3SemanticLayout inputs[SM3_PS_INPUT_SLOTS];
   uint8 usesFace;
   uint8 usesPosition;
   uint8 usesRelativeAddressing;
};

/* The 32-byte interface record of a translated vertex shader. */
struct ShaderTransVSInterface {
   uint32 words[8];
};
static_assert(sizeof(ShaderTransVSInterface) == 32);

/* Translators: a token stream into the emitter; FALSE when it cannot be translated. */
Bool ShaderTrans_TranslateVS(ZNGIEmitter *emitter, uint32 dwordCount, const uint32 *tokens,
                             const StateFFPVertexKey *vertexKey, const Shim3DCaps *caps,
                             ShaderTransVSInterface *iface);
Bool ShaderTrans_TranslatePS(ZNGIEmitter *emitter, const StateFFPVertexKey *vertexKey,
                             const StateFFPPixelKey *pixelKey, uint32 dwordCount,
                             const uint32 *tokens, const Shim3DCaps *caps);
Bool ShaderTrans_TranslatePS1x(ZNGIEmitter *emitter, const StateFFPVertexKey *vertexKey,
                               const StateFFPPixelKey *pixelKey, uint32 dwordCount,
                               const uint32 *tokens, const Shim3DCaps *caps);

/* Scans of a guest vertex shader (outputs and inputs) and of a ps_3_0 shader. */
Bool ShaderTrans_ScanVSSemantics(uint32 dwordCount, const uint32 *tokens, Bool addPointSize,
                                 SM3SemanticLayout outputs[SM3_VS_OUTPUT_SLOTS],
                                 SM3SemanticLayout inputs[SM3_VS_INPUT_SLOTS]);
Bool ShaderTrans_ScanPSInputs(uint32 dwordCount, const uint32 *tokens, SM3PSInputScan *scan);

/*
 * One texture load: opcode 66 (texld family), variant 0 plain, 1
 * projected, 2 biased; dim a ZNGIResourceDim; src[0] the coordinate,
 * src[1] the sampler. Writes dst under its mask.
 */
void ShaderTrans_SampleTexture(ZNGIEmitter *emitter, uint32 opcode, uint32 variant, uint32 dim,
                               Bool compare, const StateFFPSamplerKey *sampler, ZNGIOperand dst,
                               const ZNGIOperand *src);
/* The operand to read in place of an integer vertex input (converted to float). */
ZNGIOperand ShaderTrans_ConvertVertexInput(ZNGIEmitter *emitter, const StateFFPVertexKey *key,
                                           uint32 usage, uint8 usageIndex, ZNGIOperand input);
/* dst = (1, src0.y * src1.y, src0.z, src1.w) under dst's mask. */
void ShaderTrans_DST(ZNGIEmitter *emitter, ZNGIOperand dst, ZNGIOperand src0, ZNGIOperand src1);

/* Link maps: vertex outputs to pixel inputs. */
void ShaderLink_DefaultSM2Map(uint8 map[STATEFFPKEY_SM2_MAP_BYTES]);
void ShaderLink_SM2MapFromVS(const SM3SemanticLayout outputs[SM3_VS_OUTPUT_SLOTS],
                             uint8 map[STATEFFPKEY_SM2_MAP_BYTES]);
void ShaderLink_PS3InputRegLayoutForFFP(const SM3PSInputScan *inputs,
                                        uint8 layout[STATEFFPKEY_SM3_LAYOUT_BYTES]);
void ShaderLink_PS3InputRegLayoutForVS(const SM3PSInputScan *inputs,
                                       const SM3SemanticLayout outputs[SM3_VS_OUTPUT_SLOTS],
                                       uint8 layout[STATEFFPKEY_SM3_LAYOUT_BYTES]);
void ShaderLink_GetPSUsedVSOutputs(const SM3SemanticLayout inputs[SM3_VS_INPUT_SLOTS],
                                   uint32 elementCount, const QELRenderOpsVertexDecl *elements,
                                   uint16 *mask);
