/*
 * zngi2spirvResource.cpp --
 *
 *    Descriptor-backed objects of a translated shader (constant files and
 *    buffers, shader resources, samplers, UAVs and their hidden counters,
 *    vertex-fetch buffers, thread-group shared memory) with their
 *    descriptor sets and bindings, and the table that routes the resource
 *    instructions to their handlers.
 *
 *    The numbering is the contract with the Vulkan backend's pipeline
 *    layout: the translator only counts upward from the layout's bases.
 *    Slots come from the guest: a slot outside its table fails the
 *    translation.
 */

#include "hostops/shim/zngi2spirvResourceInt.h"

#include "base/util.h"
#include "public/svga3d_formats.h"

#include "spirv/unified1/spirv.hpp"

#include <bit>

namespace {

uint32
DescriptorSet(const ZNGI2SpirvState *st)
{
   static const uint32 kSets[ZNGI_NUM_KINDS] = {0, 1, 2, 3, 4, 0};
   return kSets[st->stage];
}

uint32
ZNGI2Spirv_ResourceScalarKind(ZNGI2SpirvState *st,
                              uint32 returnType)
{
   switch (returnType) {
   case ZNGI_RET_UNORM:
   case ZNGI_RET_SNORM:
   case ZNGI_RET_FLOAT:
      return SPIRV_KIND_FLOAT32;
   case ZNGI_RET_SINT:
      return SPIRV_KIND_INT32;
   case ZNGI_RET_UINT:
   case ZNGI_RET_MIXED:
   case ZNGI_RET_DOUBLE:
      return SPIRV_KIND_UINT32;
   default:
      ZNGI2Spirv_Fail(st, "resource return type");
      return SPIRV_KIND_FLOAT32;
   }
}

uint32
SpirvDim(uint32 kind)
{
   switch (kind) {
   case ZNGI_RESDIM_3D:
      return spv::Dim3D;
   case ZNGI_RESDIM_CUBE:
   case ZNGI_RESDIM_CUBEARRAY:
      return spv::DimCube;
   case ZNGI_RESDIM_BUFFER:
   case ZNGI_RESDIM_RAW_BUFFER:
   case ZNGI_RESDIM_STRUCTURED_BUFFER:
      return spv::DimBuffer;
   default:
      return spv::Dim2D;
   }
}

/*
 * Storage formats every device takes; the others need the extended-formats
 * capability, which a device may not have, so a module asks for it only
 * when it uses one.
 */
Bool
IsBaseStorageFormat(uint32 format)
{
   switch (format) {
   case spv::ImageFormatRgba32f:
   case spv::ImageFormatRgba16f:
   case spv::ImageFormatR32f:
   case spv::ImageFormatRgba8:
   case spv::ImageFormatRgba8Snorm:
   case spv::ImageFormatRgba32i:
   case spv::ImageFormatRgba16i:
   case spv::ImageFormatRgba8i:
   case spv::ImageFormatR32i:
   case spv::ImageFormatRgba32ui:
   case spv::ImageFormatRgba16ui:
   case spv::ImageFormatRgba8ui:
   case spv::ImageFormatR32ui:
      return TRUE;
   default:
      return FALSE;
   }
}

} // namespace

/*
 * Declarations.
 */

void
ZNGI2Spirv_DclResource(ZNGI2SpirvState *st,
                       const ZNGIToken *token)
{
   uint32 w0 = token->word0;
   const ZNGIDclToken *d = &token->dcl;
   uint32 first = ZNGI_DCL_FIRST(d->word1);
   uint32 last = ZNGI_DCL_LAST(d->word1);
   if (ZNGI_DCL_FILE(w0) == ZNGI_FILE_RES) {
      if (!ZNGI2Spirv_Check(st, first <= last && last < 128, "resource slot")) {
         return;
      }
      uint32 kind = ZNGI_RESWORD_KIND(d->resWord);
      for (uint32 s = first; s <= last; s++) {
         st->srv[s].returnType = kind == ZNGI_RESKIND_TYPED
                                    ? (uint8)ZNGI_RESWORD_RETURN(d->resWord, 0)
                                    : (uint8)ZNGI_RET_UINT;
         st->srv[s].stride = kind == ZNGI_RESKIND_STRUCTURED ? (uint16)(d->value0 / 4) : 0;
      }
      return;
   }
   if (!ZNGI2Spirv_Check(st, first == last && first < 64, "UAV slot")) {
      return;
   }
   uint32 kind = ZNGI_UAVWORD_KIND(d->uavWord);
   ZNGI2SpirvUav *u = &st->uav[first];
   u->returnType = kind == ZNGI_RESKIND_TYPED ? (uint8)ZNGI_UAVWORD_RETURN(d->uavWord)
                                              : (uint8)ZNGI_RET_UINT;
   u->coherent = (d->uavWord & ZNGI_UAVWORD_GLC) != 0;
   u->stride = kind == ZNGI_RESKIND_STRUCTURED ? (uint16)(d->value0 / 4) : 0;
   u->dim = (uint8)st->scan->uavDim[first];
}


void
ZNGI2Spirv_DclShared(ZNGI2SpirvState *st,
                     const ZNGIToken *token)
{
   const ZNGIDclToken *d = &token->dcl;
   uint32 reg = ZNGI_DCL_FIRST(d->word1);
   if (!ZNGI2Spirv_Check(st, reg < st->shared.size(), "shared memory register")) {
      return;
   }
   ZNGI2SpirvShared *m = &st->shared[reg];
   uint64 bytes;
   if (d->tgsmMode == 0) {
      bytes = d->value0;
      m->strideUints = 0;
   } else {
      bytes = (uint64)d->value0 * d->value1;
      m->strideUints = d->value0 / 4;
   }
   uint32 uints = (uint32)(bytes / 4);
   if (!ZNGI2Spirv_Check(st, m->variable == 0 && uints != 0 && uints <= 8192,
                         "shared memory size")) {
      return;
   }
   m->sizeUints = uints;
   uint32 type = Z2S_ArrayType(st, Z2S_Type(st, SPIRV_KIND_UINT32), uints);
   m->variable = Z2S_Variable(st, spv::StorageClassWorkgroup, type);
}


uint32
ZNGI2Spirv_ResourceKind(ZNGI2SpirvState *st,
                        uint32 slot)
{
   VERIFY(slot < 128);
   uint32 k = st->scan->resourceDim[slot];
   const ZNGI2SpirvVariantKey *key = st->key;
   if (Bit128(key->srvMultisampled, slot)) {
      k = k == ZNGI_RESDIM_2D ? ZNGI_RESDIM_2DMS : k == ZNGI_RESDIM_2DARRAY ? ZNGI_RESDIM_2DMSARRAY : k;
   } else {
      k = k == ZNGI_RESDIM_2DMS ? ZNGI_RESDIM_2D : k == ZNGI_RESDIM_2DMSARRAY ? ZNGI_RESDIM_2DARRAY : k;
   }
   if (Bit128(key->srvArrayed, slot)) {
      switch (k) {
      case ZNGI_RESDIM_1D:
      case ZNGI_RESDIM_2D:
         k = ZNGI_RESDIM_2DARRAY;
         break;
      case ZNGI_RESDIM_2DMS:
         k = ZNGI_RESDIM_2DMSARRAY;
         break;
      case ZNGI_RESDIM_CUBE:
         k = ZNGI_RESDIM_CUBEARRAY;
         break;
      default:
         break;
      }
   } else {
      switch (k) {
      case ZNGI_RESDIM_1DARRAY:
      case ZNGI_RESDIM_2DARRAY:
         k = ZNGI_RESDIM_2D;
         break;
      case ZNGI_RESDIM_2DMSARRAY:
         k = ZNGI_RESDIM_2DMS;
         break;
      case ZNGI_RESDIM_CUBEARRAY:
         k = ZNGI_RESDIM_CUBE;
         break;
      default:
         break;
      }
   }
   return k;
}


namespace {

/* The constant buffers and the constant files (in uniform blocks or the push constants). */
void
DeclareConstants(ZNGI2SpirvState *st,
                 uint32 set)
{
   const ZNGI2SpirvBindingLayout *layout = st->layout;
   const ZNGIScanInfo *scan = st->scan;
   SpirvModule *m = &st->module;
   uint32 uniformVec4 = Z2S_PointerType(st, spv::StorageClassUniform, Z2S_Type(st, SPIRV_KIND_VEC4));
   if (scan->cbDeclared != 0) {
      ZNGI2Spirv_Check(st, layout->constFileSize[0] == 0 && layout->constFileSize[1] == 0 &&
                              layout->constFileSize[2] == 0 && layout->constFileSize[3] == 0,
                       "constant files next to constant buffers");
      uint32 binding = 0;
      for (uint32 slot = 0; slot < 16; slot++) {
         if (((scan->cbDeclared >> slot) & 1u) == 0) {
            continue;
         }
         uint32 size = scan->cbSize[slot];
         if (!ZNGI2Spirv_Check(st, size != 0 && size <= 4096, "constant buffer size")) {
            continue;
         }
         SpirvConstantBuffer cb;
         SpirvEmit_DeclareConstantBuffer(m, &cb, st, SPIRV_KIND_VEC4, uniformVec4, size, set,
                                         binding++);
         ZNGI2SpirvConstBlock *b = &st->cbs[slot];
         b->elementKind = SPIRV_KIND_VEC4;
         b->elementPointerType = uniformVec4;
         b->variable = cb.variableId;
         b->memberIndex = cb.zeroId;
         b->count = size;
      }
   }
   uint32 pushMembers[ZNGI2SPIRV_NUM_CONST_FILES];
   uint32 pushFiles[ZNGI2SPIRV_NUM_CONST_FILES];
   uint32 pushCount = 0;
   for (uint32 f = 0; f < ZNGI2SPIRV_NUM_CONST_FILES; f++) {
      uint32 size = layout->constFileSize[f];
      if (size == 0) {
         continue;
      }
      uint32 elementKind = f == ZNGI2SPIRV_CONST_INT ? SPIRV_KIND_IVEC4 : SPIRV_KIND_VEC4;
      ZNGI2SpirvConstBlock *b = &st->constFiles[f];
      b->elementKind = elementKind;
      b->count = size;
      if ((st->key->pushConstFiles >> f) & 1u) {
         SpirvArrayRecord arr = SpirvEmit_TypeArrayRecord(m, Z2S_Type(st, elementKind), 16, size,
                                                          0, spv::StorageClassPushConstant);
         pushMembers[pushCount] = arr.arrayTypeId;
         pushFiles[pushCount++] = f;
         continue;
      }
      uint32 elemPtr = Z2S_PointerType(st, spv::StorageClassUniform, Z2S_Type(st, elementKind));
      SpirvConstantBuffer cb;
      SpirvEmit_DeclareConstantBuffer(m, &cb, st, elementKind, elemPtr, size, set,
                                      layout->constFileBinding[f]);
      b->elementPointerType = elemPtr;
      b->variable = cb.variableId;
      b->memberIndex = cb.zeroId;
   }
   if (pushCount != 0) {
      uint32 block = SpirvEmit_TypeStruct(m, SPIRV_SECTION_TYPE, pushCount, pushMembers);
      uint32 offset = st->key->pushConstOffset;
      for (uint32 i = 0; i < pushCount; i++) {
         SpirvEmit_Instruction4(m, SPIRV_SECTION_DECORATION, spv::OpMemberDecorate, block, i,
                                spv::DecorationOffset, offset);
         offset += layout->constFileSize[pushFiles[i]] * 16u;
      }
      SpirvEmit_Instruction2(m, SPIRV_SECTION_DECORATION, spv::OpDecorate, block,
                             spv::DecorationBlock);
      uint32 var = Z2S_Variable(st, spv::StorageClassPushConstant, block);
      for (uint32 i = 0; i < pushCount; i++) {
         ZNGI2SpirvConstBlock *b = &st->constFiles[pushFiles[i]];
         b->elementPointerType = Z2S_PointerType(st, spv::StorageClassPushConstant,
                                                 Z2S_Type(st, b->elementKind));
         b->variable = var;
         b->memberIndex = Z2S_ConstI(st, (int32)i);
      }
   }
}

/* The shader resources (images and texel buffers). */
void
DeclareShaderResources(ZNGI2SpirvState *st,
                       uint32 set)
{
   const ZNGI2SpirvVariantKey *key = st->key;
   SpirvModule *m = &st->module;
   uint32 imageBinding = st->layout->srvImageBase;
   uint32 bufferBinding = st->layout->srvBufferBase;
   if (key->combinedSampler) {
      ZNGI2Spirv_Check(st, st->srvCount <= 1 && st->samplerCount <= 1,
                       "combined sampler with several resources");
   }
   for (uint32 slot = 0; slot < st->srvCount && slot < 128; slot++) {
      uint32 kind = ZNGI2Spirv_ResourceKind(st, slot);
      st->srv[slot].kind = kind;
      if (kind == 0) {
         continue;
      }
      uint32 sampledKind = IsBufferKind(kind) && kind != ZNGI_RESDIM_BUFFER
                              ? (uint32)SPIRV_KIND_UINT32
                              : ZNGI2Spirv_ResourceScalarKind(st, st->srv[slot].returnType);
      if (Bit128(key->srvUnorm, slot)) {
         sampledKind = SPIRV_KIND_FLOAT32;
      }
      uint32 format = kind == ZNGI_RESDIM_RAW_BUFFER || kind == ZNGI_RESDIM_STRUCTURED_BUFFER
                         ? (uint32)spv::ImageFormatR32ui
                         : (uint32)spv::ImageFormatUnknown;
      uint32 index = SpirvEmit_DeclareImageResource(m, SpirvDim(kind), format,
                                                    IsArrayedKind(kind), sampledKind,
                                                    IsMultisampledKind(kind), TRUE);
      st->srv[slot].imageIndex = (uint8)index;
      const SpirvImageResource *res = SpirvEmit_GetImageResource(m, index);
      uint32 var;
      if (key->combinedSampler && !IsBufferKind(kind)) {
         var = Z2S_Variable(st, spv::StorageClassUniformConstant, res->sampledImageTypeId);
         st->combinedVar = var;
      } else {
         var = Z2S_Variable(st, spv::StorageClassUniformConstant, res->imageTypeId);
      }
      st->srv[slot].variable = var;
      SpirvEmit_Decorate(m, var, spv::DecorationDescriptorSet, set);
      SpirvEmit_Decorate(m, var, spv::DecorationBinding,
                         IsBufferKind(kind) ? bufferBinding++ : imageBinding++);
   }
}

/* The samplers (none with a combined image sampler). */
void
DeclareSamplers(ZNGI2SpirvState *st,
                uint32 set)
{
   SpirvModule *m = &st->module;
   if (!st->key->combinedSampler && st->scan->samplers != 0) {
      uint32 samplerType = ZNGI2SpirvState_NewId(st);
      SpirvEmit_WriteInstruction(m, SPIRV_SECTION_TYPE, spv::OpTypeSampler, 1)[0] = samplerType;
      st->samplerType = samplerType;
      uint32 binding = st->layout->samplerBase;
      for (uint32 s = 0; s < 16; s++) {
         if (((st->scan->samplers >> s) & 1u) == 0) {
            continue;
         }
         uint32 var = Z2S_Variable(st, spv::StorageClassUniformConstant, samplerType);
         st->samplerVars[s] = var;
         SpirvEmit_Decorate(m, var, spv::DecorationDescriptorSet, set);
         SpirvEmit_Decorate(m, var, spv::DecorationBinding, binding++);
      }
   }
}

/* The bound UAVs and their hidden counters. */
void
DeclareUavs(ZNGI2SpirvState *st,
            uint32 set)
{
   const ZNGI2SpirvBindingLayout *layout = st->layout;
   const ZNGI2SpirvVariantKey *key = st->key;
   SpirvModule *m = &st->module;
   uint32 uavBinding = layout->uavBase;
   uint32 uavBinding2 = layout->uavSecondBase;
   uint32 counterBinding = layout->uavCounterBase;
   for (uint64 rest = key->uavBound; rest != 0; rest &= rest - 1) {
      uint32 slot = (uint32)std::countr_zero(rest);
      Bool capture = key->captureUav == (int8)slot;
      uint32 dim = capture ? (uint32)ZNGI_RESDIM_BUFFER : st->scan->uavDim[slot];
      uint32 surfaceFormat = capture ? (uint32)SVGA3D_R32G32B32A32_FLOAT : key->uavFormat[slot];
      if (!ZNGI2Spirv_Check(st, surfaceFormat != 0 && dim != 0, "bound UAV without a format")) {
         continue;
      }
      uint32 format = SpirvEmit_SurfaceFormatToImageFormat(surfaceFormat, st->features->a8Format);
      if (!IsBaseStorageFormat(format)) {
         ZNGI2Spirv_Capability(st, spv::CapabilityStorageImageExtendedFormats);
      }
      uint32 sampledKind = capture ? (uint32)SPIRV_KIND_FLOAT32
                                   : ZNGI2Spirv_ResourceScalarKind(st, st->uav[slot].returnType);
      uint32 index = SpirvEmit_DeclareImageResource(m, SpirvDim(dim), format, IsArrayedKind(dim),
                                                    sampledKind, IsMultisampledKind(dim), FALSE);
      st->uav[slot].imageIndex = (uint8)index;
      st->uav[slot].dim = (uint8)dim;
      const SpirvImageResource *res = SpirvEmit_GetImageResource(m, index);
      uint32 var = Z2S_Variable(st, spv::StorageClassUniformConstant, res->imageTypeId);
      st->uav[slot].variable = var;
      if (st->uav[slot].coherent) {
         SpirvEmit_Instruction2(m, SPIRV_SECTION_DECORATION, spv::OpDecorate, var,
                                spv::DecorationCoherent);
      }
      SpirvEmit_Decorate(m, var, spv::DecorationDescriptorSet, set);
      SpirvEmit_Decorate(m, var, spv::DecorationBinding,
                         ((key->uavSecondRange >> slot) & 1u) ? uavBinding2++ : uavBinding++);
      if ((key->uavCounter >> slot) & 1u) {
         if (st->counterBlockPointer == 0) {
            uint32 runtime = ZNGI2SpirvState_NewId(st);
            SpirvEmit_Instruction2(m, SPIRV_SECTION_TYPE, spv::OpTypeRuntimeArray, runtime,
                                   Z2S_Type(st, SPIRV_KIND_UINT32));
            SpirvEmit_Decorate(m, runtime, spv::DecorationArrayStride, 4);
            uint32 block = SpirvEmit_TypeStruct(m, SPIRV_SECTION_TYPE, 1, &runtime);
            SpirvEmit_Instruction4(m, SPIRV_SECTION_DECORATION, spv::OpMemberDecorate, block, 0,
                                   spv::DecorationOffset, 0);
            SpirvEmit_Instruction2(m, SPIRV_SECTION_DECORATION, spv::OpDecorate, block,
                                   spv::DecorationBlock);
            st->counterBlock = block;
            st->counterBlockPointer = Z2S_PointerType(st, spv::StorageClassStorageBuffer, block);
         }
         uint32 counter = Z2S_Variable(st, spv::StorageClassStorageBuffer, st->counterBlock);
         st->uav[slot].counter = counter;
         SpirvEmit_Decorate(m, counter, spv::DecorationDescriptorSet, set);
         SpirvEmit_Decorate(m, counter, spv::DecorationBinding, counterBinding++);
      }
   }
}

/* The vertex-fetch buffers of a vertex shader. */
void
DeclareFetchBuffers(ZNGI2SpirvState *st)
{
   const ZNGI2SpirvVariantKey *key = st->key;
   SpirvModule *m = &st->module;
   if (st->stage == ZNGI_KIND_VERT) {
      for (uint32 i = 0; i < key->fetchedCount && i < ZNGI2SPIRV_MAX_FETCHED; i++) {
         uint32 reg = key->fetchedReg[i];
         if (!ZNGI2Spirv_Check(st, reg < Z2S_MAX_REGS && key->inputFormatClass[reg] <= 3,
                               "fetched vertex input")) {
            continue;
         }
         uint32 cls = key->inputFormatClass[reg];
         uint32 scalar = cls == 2 ? SPIRV_KIND_INT32 : cls == 3 ? SPIRV_KIND_UINT32
                                                               : SPIRV_KIND_FLOAT32;
         uint32 index = SpirvEmit_DeclareImageResource(m, spv::DimBuffer, spv::ImageFormatUnknown,
                                                       FALSE, scalar, FALSE, TRUE);
         st->fetchImageIndex[i] = index;
         const SpirvImageResource *res = SpirvEmit_GetImageResource(m, index);
         uint32 var = Z2S_Variable(st, spv::StorageClassUniformConstant, res->imageTypeId);
         st->fetchVars[i] = var;
         SpirvEmit_Decorate(m, var, spv::DecorationDescriptorSet, 0);
         SpirvEmit_Decorate(m, var, spv::DecorationBinding, st->layout->vertexFetchBase + i);
      }
   }
}

/* Register storage: the temp array, then the immediate constant buffer. */
void
DeclareRegisterStorage(ZNGI2SpirvState *st)
{
   SpirvModule *m = &st->module;
   if (st->tempCount != 0) {
      uint32 type = Z2S_ArrayType(st, Z2S_Type(st, SPIRV_KIND_VEC4), st->tempCount);
      uint32 init = ZNGI2SpirvState_NewId(st);
      SpirvEmit_Instruction2(m, SPIRV_SECTION_TYPE, spv::OpConstantNull, type, init);
      st->tempVar = Z2S_Variable(st, spv::StorageClassPrivate, type, init);
   }
   if (st->icbVar != 0) {
      Z2S_Store(st, st->icbVar, st->icbInit);
   }
}

} // namespace


void
ZNGI2Spirv_DeclareResources(ZNGI2SpirvState *st)
{
   uint32 set = DescriptorSet(st);
   DeclareConstants(st, set);
   DeclareShaderResources(st, set);
   DeclareSamplers(st, set);
   DeclareUavs(st, set);
   DeclareFetchBuffers(st);
   DeclareRegisterStorage(st);
}


namespace {

typedef void (*ResourceHandler)(ZNGI2SpirvState *st, const ZNGIToken *token);

/* The handler of every resource opcode; NULL for the others. */
struct ResourceOpTable {
   ResourceHandler handler[ZNGI_NUM_OPCODES];

   constexpr ResourceOpTable() : handler{}
   {
      for (uint32 op : {ZNGI_OP_SAMPLE, ZNGI_OP_SAMPLE_B, ZNGI_OP_SAMPLE_C, ZNGI_OP_SAMPLE_C_LZ,
                        ZNGI_OP_SAMPLE_D, ZNGI_OP_SAMPLE_L}) {
         handler[op] = ZNGI2Spirv_TranslateSAMPLE;
      }
      for (uint32 op : {ZNGI_OP_GATHER4, ZNGI_OP_GATHER4_C, ZNGI_OP_GATHER4_PO,
                        ZNGI_OP_GATHER4_PO_C}) {
         handler[op] = ZNGI2Spirv_TranslateGATHER;
      }
      handler[ZNGI_OP_LOAD] = handler[ZNGI_OP_LOAD_MS] = ZNGI2Spirv_TranslateLoad;
      handler[ZNGI_OP_LOD] = ZNGI2Spirv_TranslateLOD;
      handler[ZNGI_OP_BUFINFO] = ZNGI2Spirv_TranslateBUFINFO;
      handler[ZNGI_OP_RESINFO] = ZNGI2Spirv_TranslateRESINFO;
      handler[ZNGI_OP_SAMPLE_INFO] = ZNGI2Spirv_TranslateSAMPLE_INFO;
      handler[ZNGI_OP_SAMPLE_POS] = ZNGI2Spirv_TranslateSAMPLE_POS;
      handler[ZNGI_OP_LD_RAW] = handler[ZNGI_OP_LD_STRUCTURED] =
         ZNGI2Spirv_TranslateLoadRawStructured;
      handler[ZNGI_OP_STORE_RAW] = handler[ZNGI_OP_STORE_STRUCTURED] =
         ZNGI2Spirv_TranslateStoreRawStructured;
      handler[ZNGI_OP_LD_UAV_TYPED] = ZNGI2Spirv_TranslateLoadUAVTyped;
      handler[ZNGI_OP_STORE_UAV_TYPED] = ZNGI2Spirv_TranslateStoreUAVTyped;
      handler[ZNGI_OP_IMM_ATOMIC_ALLOC] = handler[ZNGI_OP_IMM_ATOMIC_CONSUME] =
         ZNGI2Spirv_TranslateCounter;
      for (uint32 op = ZNGI_OP_ATOMIC_AND; op <= ZNGI_OP_ATOMIC_UMIN; op++) {
         handler[op] = ZNGI2Spirv_TranslateAtomic;
      }
      for (uint32 op = ZNGI_OP_IMM_ATOMIC_IADD; op <= ZNGI_OP_IMM_ATOMIC_UMIN; op++) {
         handler[op] = ZNGI2Spirv_TranslateAtomic;
      }
   }
};

constexpr ResourceOpTable kResourceOps;

} // namespace


Bool
ZNGI2Spirv_TranslateResourceOp(ZNGI2SpirvState *st,
                               const ZNGIToken *token)
{
   uint32 opcode = ZNGI_INSTR_OPCODE(token->word0);
   VERIFY(opcode < ZNGI_NUM_OPCODES);
   ResourceHandler h = kResourceOps.handler[opcode];
   if (h == NULL) {
      return FALSE;
   }
   h(st, token);
   return TRUE;
}
