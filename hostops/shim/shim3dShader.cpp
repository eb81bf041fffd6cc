/*
 * shim3dShader.cpp --
 *
 *    DX shader definition and host shaders. A DX shader is parsed, its
 *    shader model 4/5 program translated into a ZNGI emitter, and the
 *    finished program handed to the backend under a host shader id; the id
 *    is the shader's render-side id. With emitSpirv set the shim turns the
 *    program into SPIR-V itself and hands the backend the module.
 */
#include "hostops/shim/shim3dInt.h"

#include "base/log.h"
#include "base/util.h"
#include "hostops/shim/zngi2spirv.h"
#include "lib/state3d/shaderDump.h"
#include "lib/stateFFP/shaderDumpSM4.h"
#include "lib/stateFFP/shaderParseSM4.h"
#include "lib/stateFFP/shaderTransSM4.h"
#include "public/qelMemMgr.h"
#include "public/svga3d_formats.h"
#include "public/zngiEmit.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

inline void
SetBit128(uint32 mask[4], uint32 slot)
{
   mask[slot / 32] |= 1u << (slot % 32);
}

/*
 * The view format a UAV is bound with: one 32-bit channel for raw and
 * structured buffers and for atomics, else by its return type.
 */
uint32
UavFormat(uint32 dim, uint32 returnType, Bool atomics)
{
   if (dim == ZNGI_RESDIM_RAW_BUFFER || dim == ZNGI_RESDIM_STRUCTURED_BUFFER) {
      return SVGA3D_R32_UINT;
   }
   if (atomics) {
      return returnType == ZNGI_RET_SINT ? SVGA3D_R32_SINT : SVGA3D_R32_UINT;
   }
   switch (returnType) {
   case ZNGI_RET_SNORM:
      return SVGA3D_R8G8B8A8_SNORM;
   case ZNGI_RET_SINT:
      return SVGA3D_R32G32B32A32_SINT;
   case ZNGI_RET_UINT:
      return SVGA3D_R32G32B32A32_UINT;
   case ZNGI_RET_FLOAT:
      return SVGA3D_R32G32B32A32_FLOAT;
   default:
      return SVGA3D_R8G8B8A8_UNORM;
   }
}

/* Collects the binding list: the slot of every binding, in binding order. */
struct Bindings {
   uint8 slots[SHIM3D_MAX_SPIRV_BINDINGS];
   uint32 count;

   uint32 Add(uint32 slot)
   {
      ASSERT(count < SHIM3D_MAX_SPIRV_BINDINGS);
      slots[count] = (uint8)slot;
      return count++;
   }
};

/*
 * Bindings from 0 upward in the order constant files, constant buffers,
 * image and buffer resources, samplers, the two UAV ranges and the UAV
 * counters, and a variant key that binds everything the program declares.
 */
void
LayOut(uint32 stage, const ZNGIScanInfo &scan, const ZNGIResourceUsage &usage,
       Shim3DShaderSpirv *record, ZNGI2SpirvVariantKey *key, Bindings *b)
{
   ZNGI2SpirvBindingLayout &layout = record->layout;
   static const uint32 kConstFiles[4] = { ZNGI_FILE_CONST, ZNGI_FILE_CONSTSCRATCH,
                                          ZNGI_FILE_CONSTBOOL, ZNGI_FILE_CONSTINT };
   uint32 fileCount = 0;
   for (uint32 f = 0; f < 4; f++) {
      int32 highest = scan.maxIndex[kConstFiles[f]];
      layout.constFileSize[f] = (uint16)(highest >= 0 ? highest + 1 : 0);
      layout.constFileBinding[f] = (uint8)b->count;
      if (layout.constFileSize[f] != 0) {
         record->bindingSlotMask |= (uint16)(1u << b->Add(f));
         fileCount++;
      }
   }
   ASSERT(fileCount == 0 || scan.cbDeclared == 0);
   for (uint32 slot = 0; slot < ZNGISCAN_MAX_CBS; slot++) {
      if (scan.cbDeclared & (1u << slot)) {
         b->Add(slot);
      }
   }
   if (fileCount == 0) {
      record->bindingSlotMask = scan.cbDeclared;
   }
   record->bindingBufferCount = (uint8)(fileCount + std::popcount(scan.cbDeclared));

   layout.srvImageBase = (uint8)b->count;
   for (uint32 pass = 0; pass < 2; pass++) {
      if (pass == 1) {
         layout.srvBufferBase = (uint8)b->count;
      }
      ZNGISCAN_FOR_EACH_DECLARED(slot, scan.resourceDim, ZNGISCAN_MAX_RESOURCES) {
         if (ZNGI_IsBufferDim(scan.resourceDim[slot]) == (pass == 1)) {
            b->Add(slot);
         }
      }
   }
   layout.samplerBase = (uint8)b->count;
   for (uint32 slot = 0; slot < 16; slot++) {
      if (scan.samplers & (1u << slot)) {
         b->Add(slot);
      }
   }
   layout.uavBase = (uint8)b->count;
   for (uint32 pass = 0; pass < 2; pass++) {
      if (pass == 1) {
         layout.uavSecondBase = (uint8)b->count;
      }
      ZNGISCAN_FOR_EACH_DECLARED(slot, scan.uavDim, ZNGISCAN_MAX_UAVS) {
         if (ZNGI_IsBufferDim(scan.uavDim[slot]) == (pass == 1)) {
            b->Add(slot);
         }
      }
   }
   layout.uavCounterBase = (uint16)b->count;
   for (uint32 slot = 0; slot < ZNGISCAN_MAX_UAVS; slot++) {
      if (scan.uavCounters & (1ull << slot)) {
         b->Add(slot);
      }
   }
   record->hasBindings = b->count != 0;

   Shim3D_KeyBindingAllDeclared(stage, &scan, &usage, key);
}

}  // namespace


/*
 * A variant key that binds everything the program declares: every render
 * target it writes, every vertex input, all patch registers, every shader
 * resource in its declared shape and every UAV, buffer UAVs in the second
 * binding range.
 */
void
Shim3D_KeyBindingAllDeclared(uint32 stage, const ZNGIScanInfo *scan,
                             const ZNGIResourceUsage *usage, ZNGI2SpirvVariantKey *key)
{
   switch (stage) {
   case ZNGI_KIND_FRAG:
      /* Every render target the program writes; the backend keeps the bound ones. */
      memset(key->fragOutFormatClass, 1, sizeof key->fragOutFormatClass);
      key->rtBound = 0xFF;
      /* A rasterizer without multisampling: one sample a pixel. */
      key->frag.rasterSampleCount = 1;
      break;
   case ZNGI_KIND_VERT:
      memset(key->inputFormatClass, 1, sizeof key->inputFormatClass);
      key->vertexInputPresent = ~0u;
      break;
   case ZNGI_KIND_HULL:
   case ZNGI_KIND_DOMA: {
      key->regMask = ~0u;
      key->patchRegCount = 32;
      /* Patch constants take the locations after the control points', or they collide. */
      uint32 controlPoints = scan->cpPhaseOutRegs | scan->outControlPointRegs |
                             scan->controlPointInRegs |
                             (stage == ZNGI_KIND_HULL ? scan->inRegs : 0);
      key->patchLocationOffset = controlPoints == 0 ? 0 : 32 - std::countl_zero(controlPoints);
      break;
   }
   default:
      break;
   }
   ZNGISCAN_FOR_EACH_DECLARED(slot, scan->resourceDim, ZNGISCAN_MAX_RESOURCES) {
      uint32 dim = scan->resourceDim[slot];
      if (dim == ZNGI_RESDIM_2DMS || dim == ZNGI_RESDIM_2DMSARRAY) {
         SetBit128(key->srvMultisampled, slot);
      }
      if (dim == ZNGI_RESDIM_1DARRAY || dim == ZNGI_RESDIM_2DARRAY ||
          dim == ZNGI_RESDIM_2DMSARRAY || dim == ZNGI_RESDIM_CUBEARRAY) {
         SetBit128(key->srvArrayed, slot);
      }
   }
   memset(key->srvBound, 0xFF, sizeof key->srvBound);
   key->captureUav = -1;
   ZNGISCAN_FOR_EACH_DECLARED(slot, scan->uavDim, ZNGISCAN_MAX_UAVS) {
      uint32 dim = scan->uavDim[slot];
      /* Buffer UAVs are bound too; they take the second binding range. */
      if (ZNGI_IsBufferDim(dim)) {
         key->uavSecondRange |= 1ull << slot;
      }
      key->uavBound |= 1ull << slot;
      key->uavFormat[slot] =
         (uint8)UavFormat(dim, usage->uavReturn[slot], (scan->uavAtomics >> slot) & 1u);
      key->uavCounter = scan->uavCounters;
   }
}


uint32
Shim3D_DXDefineShader(uint32, uint32 bytes, const uint32 *tokens, const SM4Program *parsed)
{
   const Shim3DCaps *caps = &Shim3DGlobal.caps;
   SM4Program own = {};
   if (parsed == NULL) {
      ShaderParse_ParseSM4(tokens, bytes, SM4_PARSE_ALLOW_SM5 | SM4_PARSE_LENIENT, &own);
   }
   const SM4Program &program = parsed != NULL ? *parsed : own;
   ZNGIEmitter *emitter = ZNGIEmit_Create(program.stage);
   if (caps->recognizeKnownShaders) {
      uint32 kind = ShaderDump_LookupKnownShader(tokens, bytes / 4, FALSE);
      if (kind != 0) {
         ZNGIEmit_SetFSKind(emitter, kind);
      }
   }
   if (caps->packedSignatures) {
      ZNGIEmit_EnablePackedSignatures(emitter);
   }
   uint32 id = SHIM3D_INVALID_ID;
   if (!ShaderTrans_TranslateSM4(&program, caps, emitter)) {
      Warning("Shim3D: a DX shader of %u bytes does not translate.\n", bytes);
#ifdef QEL_DEBUG
      ShaderDump_LogSM4(&program);
#endif
   } else {
      ZNGIEmitResult result;
      ZNGIEmit_Finish(emitter, &result, NULL);
      id = Shim3DContext_TryAllocShaderId();
      if (id != SHIM3D_INVALID_ID) {
         ZNGISignature sig = {};
         if (!Shim3D_DefineHostShader(program.stage, id, result.words, &sig)) {
            /* No backend shader stands behind the id: it goes back, the define fails. */
            Warning("Shim3D: a DX shader of %u bytes gives no SPIR-V.\n", bytes);
            Shim3D_FreeShaderId(id);
            id = SHIM3D_INVALID_ID;
         } else if (program.stage == ZNGI_KIND_VERT && Shim3DGlobal.wideLinesActive) {
            Shim3DWideLines_RegisterShader(emitter, id);
         }
      }
      ZNGIEmit_FreeProgram(result.words);
      StateRef_FreeTable(&result.stateRefs);
   }
   ZNGIEmit_Destroy(emitter);
   ShaderParse_FreeSM4(&own);
   return id;
}


void
Shim3D_DXDestroyShader(uint32 id)
{
   if (id >= SHIM3D_NUM_HOST_SHADERS) {
      return;
   }
   Shim3D_DestroyHostShader(id);
}


Bool
Shim3D_DefineHostShader(uint32 stage, uint32 id, const ZNGIProgram *words, ZNGISignature *sig)
{
   if (!Shim3DGlobal.caps.emitSpirv) {
      Shim3D_Backend()->DefineShader(stage, id, words, sig);
      return TRUE;
   }
   return Shim3D_DefineHostShaderSPIRV(stage, id, words, sig);
}


Bool
Shim3D_TranslateHostShaderSPIRV(uint32 stage, uint32 id, const ZNGIProgram *words,
                                Shim3DShaderSpirv *record)
{
   ZNGI2SpirvDeviceFeatures features;
   ZNGI2Spirv_HostShaderFeatures(&features);
   ZNGI2SpirvVariantKey key;
   memset(&key, 0, sizeof key);

   memset(record, 0, sizeof *record);
   record->stage = stage;
   ZNGIResourceUsage usage;
   memset(&usage, 0, sizeof usage);
   if (!ZNGIScan_Program(words, stage, &record->scan, NULL, &usage)) {
      /* A program the scan cannot describe (more resource-sampler pairs than it holds). */
      return FALSE;
   }
   uint32 components[4] = {};
   ZNGIScan_ApplySignature(NULL, stage, &record->scan, components);
   uint8 sigComponents[16];
   memcpy(sigComponents, components, sizeof sigComponents);

   Bindings b = {};
   LayOut(stage, record->scan, usage, record, &key, &b);
   SpirvWords spirv = ZNGI2Spirv_Translate(id, stage, words, &record->scan, &record->layout,
                                           &key, sigComponents, NULL, &features);
   if (spirv.wordCount == 0) {
      free(spirv.words);
      return FALSE;
   }
   record->wordCount = spirv.wordCount;
   record->words = spirv.words;
   if (b.count != 0) {
      auto *bindings = (uint8 *)QELMM_SafeCalloc(QELMMPool_Shim3DEmit, b.count, 1);
      memcpy(bindings, b.slots, b.count);
      record->bindings = bindings;
   }
   record->numBindings = b.count;
   return TRUE;
}


void
Shim3D_FreeHostShaderSPIRV(Shim3DShaderSpirv *record)
{
   free((void *)record->words);
   QELMM_Free(QELMMPool_Shim3DEmit, (void *)record->bindings);
   memset(record, 0, sizeof *record);
}


Bool
Shim3D_DefineHostShaderSPIRV(uint32 stage, uint32 id, const ZNGIProgram *words,
                             ZNGISignature *sig)
{
   auto *record = (Shim3DShaderSpirv *)QELMM_SafeCalloc(QELMMPool_Shim3DEmit, 1,
                                                        sizeof(Shim3DShaderSpirv));
   Bool defined = Shim3D_TranslateHostShaderSPIRV(stage, id, words, record);
   if (defined) {
      Shim3D_Backend()->DefineShaderSPIRV(stage, id, record, sig);
      Shim3D_FreeHostShaderSPIRV(record);
   }
   QELMM_Free(QELMMPool_Shim3DEmit, record);
   return defined;
}


void
Shim3D_DestroyHostShader(uint32 id)
{
   ASSERT(id < SHIM3D_NUM_HOST_SHADERS);
   if (Shim3DGlobal.wideLinesActive) {
      Shim3DWideLines_UnregisterShader(id);
   }
   Shim3D_Backend()->DestroyShader(id);
   Shim3D_FreeShaderId(id);
}
