/*
 * The fixed-function key as the shader model 1 to 3 translators read it.
 */
#include "lib/stateFFP/shaderTransKey.h"

#include "lib/stateFFP/shaderTransSM3.h"

uint32
ShaderTransKey_AlphaTestFunc(const StateFFPPixelKey *key)
{
   VERIFY(key == NULL);
   return 0;
}

Bool
ShaderTransKey_SRGBOutput(const StateFFPPixelKey *key)
{
   VERIFY(key == NULL);
   return FALSE;
}

Bool
ShaderTransKey_FlatColor(const StateFFPPixelKey *key)
{
   VERIFY(key == NULL);
   return FALSE;
}

uint32
ShaderTransKey_TextureKind(const StateFFPPixelKey *key, uint32 sampler)
{
   ASSERT(sampler < 16);
   VERIFY(key == NULL);
   return 0;
}

uint64
ShaderTransKey_SamplerRecord(const StateFFPPixelKey *key, uint32 sampler)
{
   ASSERT(sampler < 16);
   VERIFY(key == NULL);
   return 0;
}

uint8
ShaderTransKey_SM2InputRegister(const StateFFPPixelKey *key, uint32 entry)
{
   ASSERT(entry < 10);
   VERIFY(key == NULL);
   return SHADERTRANS_NO_REGISTER;
}

Bool
ShaderTransKey_HasPS3Layout(const StateFFPPixelKey *key)
{
   VERIFY(key == NULL);
   return FALSE;
}

uint8
ShaderTransKey_PS3Layout(const StateFFPPixelKey *key, uint32 entry)
{
   ASSERT(entry < 13);
   VERIFY(key == NULL);
   return entry == 12 ? 0 : SHADERTRANS_NO_REGISTER;
}

uint32
ShaderTransKey_UCPEnableMask(const StateFFPVertexKey *key)
{
   VERIFY(key == NULL);
   return 0;
}

Bool
ShaderTransKey_PointSizeOutput(const StateFFPVertexKey *key)
{
   VERIFY(key == NULL);
   return FALSE;
}

uint32
ShaderTransKey_InputRegMask(const StateFFPVertexKey *key)
{
   VERIFY(key == NULL);
   return 0;
}

uint32
ShaderTransKey_VertexElements(const StateFFPVertexKey *key, ShaderTransVertexElement *out)
{
   UNUSED_PARAM(out);
   VERIFY(key == NULL);
   return 0;
}

Bool
ShaderTransKey_NeedsAlphaTest(const StateFFPPixelKey *key)
{
   return ShaderTransKey_AlphaTestFunc(key) != 0;
}

Bool
ShaderTransKey_NeedsFog(uint32 fogSpecularWord)
{
   return (fogSpecularWord & 0x3u) != 0;
}

void
ShaderTransKey_PixelEnd(ZNGIEmitter *emitter, const StateFFPPixelKey *key,
                        uint32 fogSpecularWord, const Shim3DCaps *caps, ZNGIOperand colour)
{
   UNUSED_PARAM(emitter);
   UNUSED_PARAM(caps);
   UNUSED_PARAM(colour);
   VERIFY(key == NULL && !ShaderTransKey_NeedsFog(fogSpecularWord));
}

void
ShaderTransKey_ColorKey(ZNGIEmitter *emitter, uint32 format, ZNGIOperand value,
                        ZNGIOperand keyRef)
{
   UNUSED_PARAM(emitter);
   UNUSED_PARAM(format);
   UNUSED_PARAM(value);
   UNUSED_PARAM(keyRef);
   NOT_IMPLEMENTED();
}

void
ShaderTransKey_ClipDistances(ZNGIEmitter *emitter, uint32 planeMask, Bool semanticLinkage,
                             const StateFFPVertexKey *key, ZNGIOperand position)
{
   UNUSED_PARAM(emitter);
   UNUSED_PARAM(planeMask);
   UNUSED_PARAM(semanticLinkage);
   UNUSED_PARAM(key);
   UNUSED_PARAM(position);
   NOT_IMPLEMENTED();
}
