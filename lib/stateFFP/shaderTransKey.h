/*
 * shaderTransKey.h --
 *
 *    What the shader model 1 to 3 translators read of the fixed-function
 *    key block, and the fixed-function work they hand on to it (alpha
 *    test, fog, sRGB output, colour key, clip distances).
 */
#pragma once

#include "public/shim3dTypes.h"
#include "public/stateFFPKey.h"
#include "public/zngiEmit.h"

#define SHADERTRANS_NO_REGISTER 0xFFu

/* Pixel key. */
uint32 ShaderTransKey_AlphaTestFunc(const StateFFPPixelKey *key);
Bool ShaderTransKey_SRGBOutput(const StateFFPPixelKey *key);
Bool ShaderTransKey_FlatColor(const StateFFPPixelKey *key);
/* 2 volume, 3 cube, 4 depth-compare 2D, anything else 2D; sampler below 16. */
uint32 ShaderTransKey_TextureKind(const StateFFPPixelKey *key, uint32 sampler);
const StateFFPSamplerKey *ShaderTransKey_Sampler(const StateFFPPixelKey *key, uint32 sampler);
uint64 ShaderTransKey_SamplerRecord(const StateFFPPixelKey *key, uint32 sampler);
/* Colour 0-1 then texture coordinates 0-7 (entry 0-9); 0xFF unlinked. */
uint8 ShaderTransKey_SM2InputRegister(const StateFFPPixelKey *key, uint32 entry);
Bool ShaderTransKey_HasPS3Layout(const StateFFPPixelKey *key);
/* Inputs 0-9, face 10, position 11, relative-addressing byte 12. */
uint8 ShaderTransKey_PS3Layout(const StateFFPPixelKey *key, uint32 entry);

/* Vertex key. */
uint32 ShaderTransKey_UCPEnableMask(const StateFFPVertexKey *key);
Bool ShaderTransKey_PointSizeOutput(const StateFFPVertexKey *key);
uint32 ShaderTransKey_InputRegMask(const StateFFPVertexKey *key);
/* The element of the usage has an integer format the shader converts. */
Bool ShaderTransKey_IntegerElement(const StateFFPVertexKey *key, uint32 usage, uint32 usageIndex);
/* The fog and specular word: the vertex key's first word. */
uint32 ShaderTransKey_FogSpecularWord(const StateFFPVertexKey *key);

/* Fixed-function work behind a guest pixel shader. */
Bool ShaderTransKey_NeedsAlphaTest(const StateFFPPixelKey *key);
Bool ShaderTransKey_NeedsFog(uint32 fogSpecularWord);
/* Alpha test, fog (the word's specular bit already clear) and sRGB output on colour. */
void ShaderTransKey_PixelEnd(ZNGIEmitter *emitter, const StateFFPPixelKey *key,
                             uint32 fogSpecularWord, const Shim3DCaps *caps,
                             ZNGIOperand colour);
void ShaderTransKey_ColorKey(ZNGIEmitter *emitter, uint32 format, ZNGIOperand value,
                             ZNGIOperand keyRef);
void ShaderTransKey_ClipDistances(ZNGIEmitter *emitter, uint32 planeMask, Bool semanticLinkage,
                                  ZNGIOperand position);
