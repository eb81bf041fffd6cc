/*
 * stateFFPFrontEndPending.cpp --
 *
 *    Stand-ins for the guest shader front end (see stateFFPFrontEnd.h)
 *    while its translators are not built: every guest shader is refused,
 *    the scans fail (a draw that needs them is skipped), and the texture
 *    fetch is the plain hardware sample. The link maps, the vertex-input
 *    conversion and dst are the front end's rules already; they move with
 *    the translators.
 */
#include "lib/stateFFP/stateFFPFrontEnd.h"

#include "base/util.h"
#include "public/qelRenderOps.h"

#include <algorithm>
#include <cstring>


// Refuses guest shaders and supplies the helpers that do not depend on one. The translators and
// scans return FALSE without writing to their outputs, so a caller must test the result before it
// reads an array or scan record. The ShaderTrans helpers for sampling, input conversion and dst
// append instructions to the caller's emitter. The ShaderLink functions emit nothing: they fill
// byte maps and masks that BuildLinkage in stateFFPKey.cpp stores in the program keys.
Bool
ShaderTrans_TranslateVS(ZNGIEmitter *emitter, uint32 dwordCount, const uint32 *tokens,
                        const StateFFPVertexKey *vertexKey, const Shim3DCaps *caps,
                        ShaderTransVSInterface *iface)
{
   UNUSED_PARAM(emitter);
   UNUSED_PARAM(dwordCount);
   UNUSED_PARAM(tokens);
   UNUSED_PARAM(vertexKey);
   UNUSED_PARAM(caps);
   UNUSED_PARAM(iface);
   return FALSE;
}


Bool
ShaderTrans_TranslatePS(ZNGIEmitter *emitter, const StateFFPVertexKey *vertexKey,
                        const StateFFPPixelKey *pixelKey, uint32 dwordCount,
                        const uint32 *tokens, const Shim3DCaps *caps)
{
   UNUSED_PARAM(emitter);
   UNUSED_PARAM(vertexKey);
   UNUSED_PARAM(pixelKey);
   UNUSED_PARAM(dwordCount);
   UNUSED_PARAM(tokens);
   UNUSED_PARAM(caps);
   return FALSE;
}


Bool
ShaderTrans_TranslatePS1x(ZNGIEmitter *emitter, const StateFFPVertexKey *vertexKey,
                          const StateFFPPixelKey *pixelKey, uint32 dwordCount,
                          const uint32 *tokens, const Shim3DCaps *caps)
{
   return ShaderTrans_TranslatePS(emitter, vertexKey, pixelKey, dwordCount, tokens, caps);
}


// BuildLinkage passes uninitialised arrays and leaves on FALSE with the key marked not drawable,
// so a TRUE result would oblige this function to fill every slot first.
Bool
ShaderTrans_ScanVSSemantics(uint32 dwordCount, const uint32 *tokens, Bool addPointSize,
                            SM3SemanticLayout outputs[SM3_VS_OUTPUT_SLOTS],
                            SM3SemanticLayout inputs[SM3_VS_INPUT_SLOTS])
{
   UNUSED_PARAM(dwordCount);
   UNUSED_PARAM(tokens);
   UNUSED_PARAM(addPointSize);
   UNUSED_PARAM(outputs);
   UNUSED_PARAM(inputs);
   return FALSE;
}


Bool
ShaderTrans_ScanPSInputs(uint32 dwordCount, const uint32 *tokens, SM3PSInputScan *scan)
{
   UNUSED_PARAM(dwordCount);
   UNUSED_PARAM(tokens);
   UNUSED_PARAM(scan);
   return FALSE;
}


// Takes the coordinate from src[0] and the sampler from src[1]. The sampler's register number also
// declares the texture resource, so both share one index.
void
ShaderTrans_SampleTexture(ZNGIEmitter *emitter, uint32 opcode, uint32 variant, uint32 dim,
                          Bool compare, const StateFFPSamplerKey *sampler, ZNGIOperand dst,
                          const ZNGIOperand *src)
{
   UNUSED_PARAM(sampler);
   VERIFY(opcode == 66 && src[1].file == ZNGI_FILE_SAMP && src[1].index0 >= 0);
   ZNGIOperand res = ZNGIEmit_DeclareTypedResource(emitter, (uint32)src[1].index0, dim,
                                                   ZNGI_RET_FLOAT, ZNGI_RET_FLOAT,
                                                   ZNGI_RET_FLOAT, ZNGI_RET_FLOAT, 0);
   // The swizzle on the sampler operand applies to the fetched texel, so it moves to the resource
   // operand and the sampler gets the identity. A compare uses 0 instead.
   res.swizzle = compare ? 0 : src[1].swizzle;
   ZNGIOperand samp = src[1];
   samp.swizzle = ZNGI_SWIZZLE_XYZW;
   ZNGIOperand k = src[0];
   ZNGIOperand p = ZNGIEmit_InitOperand();
   // Variant 1 divides the coordinate by its w, in a temporary so that src[0] is not written. The
   // multiply writes only xyz, which leaves the reciprocal in p.w intact while it is read: (2, 4,
   // 6, 2) gives w = 0.5 and xyz = (1, 2, 3).
   if (variant == 1) {
      p = ZNGIEmit_NewTemp(emitter);
      ZNGIOperand pw = p;
      pw.mask = ZNGI_MASK_W;
      ZNGIEmit_RCP(emitter, pw, ZNGIEmit_Component(k, 3));
      ZNGIOperand pxyz = p;
      pxyz.mask = ZNGI_MASK_X | ZNGI_MASK_Y | ZNGI_MASK_Z;
      ZNGIEmit_MUL(emitter, pxyz, k, ZNGIEmit_Component(p, 3));
      k = p;
   }
   if (compare) {
      // The reference is read from k after the projection may have replaced it, so a projected
      // compare uses z / w.
      const ZNGIOperand s[4] = {k, res, samp, ZNGIEmit_Component(k, 2)};
      ZNGIEmit_Instruction(emitter, ZNGI_OP_SAMPLE_C, 1, &dst, 4, s, ZNGIInstrExtra{});
   } else {
      ZNGIEmit_SAMPLE(emitter, dst, k, res, samp);
   }
   if (p.file != ZNGI_FILE_NULL) {
      ZNGIEmit_FreeTemp(emitter, p);
   }
}


// Returns the input unchanged when no key element matches or the match needs no conversion.
// Otherwise the result is a new temporary that is not freed here.
ZNGIOperand
ShaderTrans_ConvertVertexInput(ZNGIEmitter *emitter, const StateFFPVertexKey *key, uint32 usage,
                               uint8 usageIndex, ZNGIOperand input)
{
   // The clamp keeps the loop inside elements[] whatever count the key holds.
   uint32 count = std::min(StateFFPKey_ElementCount(key), STATEFFPKEY_MAX_ELEMENTS);
   for (uint32 i = 0; i < count; i++) {
      const StateFFPPackedElement &e = key->elements[i];
      if (e.usage != usage || e.usageIndex != usageIndex) {
         continue;
      }
      uint32 flags = e.conversion;
      if (flags & (STATEFFPKEY_CONVERT_UNSIGNED | STATEFFPKEY_CONVERT_SIGNED)) {
         ZNGIOperand t = ZNGIEmit_NewTemp(emitter);
         // Only xyz is converted and w is forced to one, so the integers (5, 6, 7) become (5.0,
         // 6.0, 7.0, 1.0).
         if (flags & STATEFFPKEY_CONVERT_W_ONE) {
            ZNGIOperand xyz = t;
            xyz.mask = ZNGI_MASK_X | ZNGI_MASK_Y | ZNGI_MASK_Z;
            ZNGIEmit_U2F(emitter, xyz, input);
            ZNGIOperand w = t;
            w.mask = ZNGI_MASK_W;
            ZNGIEmit_MOV(emitter, w, ZNGIEmit_ImmFloat1(emitter, 1.0f));
         } else if (flags & STATEFFPKEY_CONVERT_UNSIGNED) {
            ZNGIEmit_U2F(emitter, t, input);
         } else {
            ZNGIEmit_I2F(emitter, t, input);
         }
         return t;
      }
      return input;
   }
   return input;
}


// Computes (1, src0.y * src1.y, src0.z, src1.w), so (9, 2, 5, 9) and (9, 3, 9, 7) give (1, 6, 5,
// 7). Each lane reads only the component it writes, so dst may share a register with an unswizzled
// source.
void
ShaderTrans_DST(ZNGIEmitter *emitter, ZNGIOperand dst, ZNGIOperand src0, ZNGIOperand src1)
{
   const uint32 mask = dst.mask;
   auto lane = [&](uint32 c, ZNGIOperand value) {
      if (mask & (1u << c)) {
         ZNGIOperand d = dst;
         d.mask = 1u << c;
         ZNGIEmit_MOV(emitter, d, value);
      }
   };
   if (mask & ZNGI_MASK_Y) {
      ZNGIOperand d = dst;
      d.mask = ZNGI_MASK_Y;
      ZNGIEmit_MUL(emitter, d, ZNGIEmit_Component(src0, 1), ZNGIEmit_Component(src1, 1));
   }
   lane(2, ZNGIEmit_Component(src0, 2));
   lane(3, ZNGIEmit_Component(src1, 3));
   lane(0, ZNGIEmit_ImmFloat1(emitter, 1.0f));
}


void
ShaderLink_DefaultSM2Map(uint8 map[STATEFFPKEY_SM2_MAP_BYTES])
{
   // Entries 0 and 1 are the colors and the texture coordinates start at entry 2, so TEXCOORD 0
   // lands in slot 3, the sprite slot BuildLinkage uses for fixed function.
   for (uint32 i = 0; i < STATEFFPKEY_SM2_MAP_BYTES; i++) {
      map[i] = (uint8)(1 + i);
   }
}


void
ShaderLink_SM2MapFromVS(const SM3SemanticLayout outputs[SM3_VS_OUTPUT_SLOTS],
                        uint8 map[STATEFFPKEY_SM2_MAP_BYTES])
{
   memset(map, 0xFF, STATEFFPKEY_SM2_MAP_BYTES);
   // Walking down lets the lowest slot win a duplicate: with TEXCOORD 0 in slots 4 and 7, map[2]
   // ends as 4. Entries that no output claims keep 0xFF.
   for (uint32 slot = SM3_VS_OUTPUT_SLOTS; slot-- > 0;) {
      const SM3SemanticLayout &o = outputs[slot];
      if (o.usage == STATEFFPKEY_USAGE_COLOR && o.usageIndex < 2) {
         map[o.usageIndex] = (uint8)slot;
      } else if (o.usage == STATEFFPKEY_USAGE_TEXCOORD && o.usageIndex < 8) {
         map[2 + o.usageIndex] = (uint8)slot;
      }
   }
}


void
ShaderLink_PS3InputRegLayoutForFFP(const SM3PSInputScan *inputs,
                                   uint8 layout[STATEFFPKEY_SM3_LAYOUT_BYTES])
{
   UNUSED_PARAM(inputs);
   memset(layout, 0xFF, STATEFFPKEY_SM3_LAYOUT_BYTES - 1);
   layout[STATEFFPKEY_SM3_LAYOUT_BYTES - 1] = 0;
}


void
ShaderLink_PS3InputRegLayoutForVS(const SM3PSInputScan *inputs,
                                  const SM3SemanticLayout outputs[SM3_VS_OUTPUT_SLOTS],
                                  uint8 layout[STATEFFPKEY_SM3_LAYOUT_BYTES])
{
   UNUSED_PARAM(outputs);
   ShaderLink_PS3InputRegLayoutForFFP(inputs, layout);
}


// Sets bit i when the declaration has an element with the usage and index of input slot i. If
// slots 0 and 2 are matched the mask is 0x5. An element count of 0 means elements is not read, so
// it may then be NULL.
void
ShaderLink_GetPSUsedVSOutputs(const SM3SemanticLayout inputs[SM3_VS_INPUT_SLOTS],
                              uint32 elementCount, const QELRenderOpsVertexDecl *elements,
                              uint16 *mask)
{
   *mask = 0;
   for (uint32 i = 0; i < SM3_VS_INPUT_SLOTS; i++) {
      if (inputs[i].usage == STATEFFPKEY_USAGE_UNUSED) {
         continue;
      }
      for (uint32 k = 0; k < elementCount; k++) {
         if (elements[k].usage == inputs[i].usage &&
             elements[k].usageIndex == inputs[i].usageIndex) {
            *mask = (uint16)(*mask | (1u << i));
            break;
         }
      }
   }
}
