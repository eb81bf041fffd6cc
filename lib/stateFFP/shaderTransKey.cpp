/*
 * The fixed-function key as the shader model 1 to 3 translators read it.
 */
#include "lib/stateFFP/shaderTransKey.h"

#include "lib/stateFFP/stateFFPTrans.h"

#include <cstring>

// Answers the translators' questions about the pixel and vertex keys and passes the remaining
// fixed-function work to the StateFFPTrans routines, so the translators need not know the key's
// fields. The queries read the key without changing it. The emitting calls append to the caller's
// emitter; at the end of a pixel shader they must see the final colour, since they work on that
// operand in turn.
uint32
ShaderTransKey_AlphaTestFunc(const StateFFPPixelKey *key)
{
   return (uint32)key->alphaFunc;
}

Bool
ShaderTransKey_SRGBOutput(const StateFFPPixelKey *key)
{
   return key->outputGamma != 0;
}

Bool
ShaderTransKey_FlatColor(const StateFFPPixelKey *key)
{
   return key->flatShading != 0;
}

uint32
ShaderTransKey_TextureKind(const StateFFPPixelKey *key, uint32 sampler)
{
   ASSERT(sampler < STATEFFPKEY_NUM_SAMPLERS);
   return StateFFPKey_SamplerDim(key, sampler);
}

const StateFFPSamplerKey *
ShaderTransKey_Sampler(const StateFFPPixelKey *key, uint32 sampler)
{
   ASSERT(sampler < STATEFFPKEY_NUM_SAMPLERS);
   // The modulo keeps the index inside the array even where ASSERT compiles to nothing. The result
   // points into the key and lives no longer than it does.
   return &key->samplers[sampler % STATEFFPKEY_NUM_SAMPLERS];
}

uint64
ShaderTransKey_SamplerRecord(const StateFFPPixelKey *key, uint32 sampler)
{
   uint64 record;
   // Copies the first eight bytes of the sampler's record, which must be at least that long.
   // memcpy avoids any alignment or aliasing assumption about the struct.
   memcpy(&record, ShaderTransKey_Sampler(key, sampler), sizeof record);
   return record;
}

uint8
ShaderTransKey_SM2InputRegister(const StateFFPPixelKey *key, uint32 entry)
{
   ASSERT(entry < STATEFFPKEY_SM2_MAP_BYTES);
   return key->sm2InputMap[entry % STATEFFPKEY_SM2_MAP_BYTES];
}

Bool
ShaderTransKey_HasPS3Layout(const StateFFPPixelKey *key)
{
   return key->sm3LayoutInUse != 0;
}

uint8
ShaderTransKey_PS3Layout(const StateFFPPixelKey *key, uint32 entry)
{
   ASSERT(entry < STATEFFPKEY_SM3_LAYOUT_BYTES);
   return key->sm3InputLayout[entry % STATEFFPKEY_SM3_LAYOUT_BYTES];
}

uint32
ShaderTransKey_UCPEnableMask(const StateFFPVertexKey *key)
{
   return key->clipPlaneEnable;
}

Bool
ShaderTransKey_PointSizeOutput(const StateFFPVertexKey *key)
{
   return key->pointSizeNeeded != 0;
}

uint32
ShaderTransKey_InputRegMask(const StateFFPVertexKey *key)
{
   return key->vsInputsSupplied;
}

Bool
ShaderTransKey_IntegerElement(const StateFFPVertexKey *key, uint32 usage, uint32 usageIndex)
{
   uint32 count = StateFFPKey_ElementCount(key);
   // The count comes from the key, so it is capped at the array's capacity before the walk. The
   // first element matching both usage and index decides; without a match the answer is FALSE.
   count = count < STATEFFPKEY_MAX_ELEMENTS ? count : STATEFFPKEY_MAX_ELEMENTS;
   for (uint32 i = 0; i < count; i++) {
      const StateFFPPackedElement &e = key->elements[i];
      if (e.usage == usage && e.usageIndex == usageIndex) {
         return e.conversion != 0;
      }
   }
   return FALSE;
}

uint32
ShaderTransKey_FogSpecularWord(const StateFFPVertexKey *key)
{
   return StateFFPTrans_KeyWord(key);
}

Bool
ShaderTransKey_NeedsAlphaTest(const StateFFPPixelKey *key)
{
   return StateFFPTrans_NeedsAlphaTest(key);
}

Bool
ShaderTransKey_NeedsFog(uint32 fogSpecularWord)
{
   return StateFFPTrans_NeedsFogSpecular(fogSpecularWord);
}

void
ShaderTransKey_PixelEnd(ZNGIEmitter *emitter, const StateFFPPixelKey *key,
                        uint32 fogSpecularWord, const Shim3DCaps *caps, ZNGIOperand colour)
{
   // The order matters: alpha is tested first, fog is blended while the colour is still linear,
   // and the sRGB encoding comes last.
   StateFFPTrans_AlphaTest(emitter, key, colour);
   if (StateFFPTrans_NeedsFogSpecular(fogSpecularWord)) {
      ZNGIOperand noSpecular = ZNGIEmit_InitOperand();
      StateFFPTrans_FogSpecular(emitter, fogSpecularWord, caps, colour, noSpecular);
   }
   StateFFPTrans_EmitLinearToSRGB(emitter, key, colour);
}

void
ShaderTransKey_ColorKey(ZNGIEmitter *emitter, uint32 format, ZNGIOperand value,
                        ZNGIOperand keyRef)
{
   StateFFPTrans_ColorKey(emitter, format, value, keyRef);
}

void
ShaderTransKey_ClipDistances(ZNGIEmitter *emitter, uint32 planeMask, Bool semanticLinkage,
                             ZNGIOperand position)
{
   StateFFPTrans_ClipDistances(emitter, planeMask, semanticLinkage, position);
}
