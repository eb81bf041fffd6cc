/*
 * The SPIR-V rewriter: a module the shim translated is copied, section by
 * section, into a new module specialised for one variant: the stage's
 * descriptor set, bindings renumbered per descriptor class from the
 * variant's layout, capabilities written once (with transform feedback and
 * multiple viewports where the variant needs them), the program-private
 * instruction set removed, transform-feedback decorations on the captured
 * outputs, the dual-source output at location 0 index 1, and the "extra"
 * constants block.
 *
 * What the module does with the bound views themselves (types of
 * multisampled, arrayed or re-typed resources and outputs, unbound UAVs,
 * sample positions) stays as the shim generated it: its module binds every
 * resource it declares the way the program declares it.
 */
#include "renderers/vulkan/vkrShaderTransSPIRV.h"

#include "base/log.h"
#include "base/util.h"
#include "hostops/shim/spirvParse.h"
#include "renderers/vulkan/vkrDevice.h"

#include "spirv/unified1/spirv.hpp"

#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

uint64 gThrottleStride;
Bool gWarnedSplit;

constexpr uint32 kHeaderWords = 5;

/* One captured output variable and its stream-output decorations. */
struct Capture {
   uint32 buffer;
   uint32 stride;
   uint32 offset;
};

struct Rewriter {
   VKRDevice *dev;
   const VKRShader *shader;
   const VKRShaderVariant *variant;
   const VKRShaderKey *key;
   SpirvShaderContext *ctx;
   SpirvModule module;
   uint32 set;
   uint32 privateImport;
   std::unordered_map<uint32, uint32> bindings;   /* variable -> new binding */
   std::unordered_map<uint32, Capture> captures;  /* variable -> its capture */
   std::unordered_set<uint32> capabilities;
};

uint32
Opcode(const uint32 *ins)
{
   return ins[0] & 0xFFFFu;
}

uint32
Length(const uint32 *ins)
{
   return ins[0] >> 16;
}

void
Copy(Rewriter *rw, uint32 section, const uint32 *ins)
{
   uint32 n = Length(ins);
   VERIFY(n >= 1 && n <= SPIRV_MAX_INSTRUCTION_WORDS);
   uint32 *ops = SpirvEmit_WriteInstruction(&rw->module, section, Opcode(ins), n - 1);
   memcpy(ops, ins + 1, 4ull * (n - 1));
}

void
Capability(Rewriter *rw, uint32 capability)
{
   if (rw->capabilities.insert(capability).second) {
      SpirvEmit_WriteInstruction(&rw->module, SPIRV_SECTION_CAPABILITY, spv::OpCapability,
                                 1)[0] = capability;
   }
}

/* The components a variable of this type covers (scalars and vectors of 32-bit kinds). */
uint32
Components(SpirvShaderContext *ctx, uint32 variable)
{
   const SpirvPointerInfo *v = SpirvShaderContext_GetVariableInfo(ctx, variable);
   uint32 kind = SpirvShaderContext_GetIdKind(ctx, v->pointeeId);
   return kind <= SPIRV_KIND_LAST_BASIC ? kind % 4 + 1 : 0;
}

/* New bindings of every descriptor, per class in declaration order. */
void
AssignBindings(Rewriter *rw, const uint32 *words, uint32 count)
{
   const ZNGI2SpirvBindingLayout &l = rw->variant->bindings.layout;
   uint32 next[6] = {l.srvImageBase, l.srvBufferBase, l.uavBase, l.uavSecondBase, l.samplerBase,
                     l.uavCounterBase};
   for (uint32 i = kHeaderWords; i < count; i += Length(words + i)) {
      const uint32 *ins = words + i;
      if (Opcode(ins) == spv::OpFunction) {
         return;
      }
      if (Opcode(ins) != spv::OpVariable) {
         continue;
      }
      uint32 var = ins[2];
      uint32 storage = ins[3];
      int32 cls = -1;
      if (storage == spv::StorageClassStorageBuffer) {
         cls = 5;
      } else if (storage == spv::StorageClassUniformConstant) {
         uint32 pointee = SpirvShaderContext_GetVariableInfo(rw->ctx, var)->pointeeId;
         uint32 kind = SpirvShaderContext_GetIdKind(rw->ctx, pointee);
         if (kind == SPIRV_KIND_SAMPLER) {
            cls = 4;
         } else if (kind == SPIRV_KIND_IMAGE || kind == SPIRV_KIND_SAMPLED_IMAGE) {
            uint32 image = pointee;
            if (kind == SPIRV_KIND_SAMPLED_IMAGE) {
               image = SpirvShaderContext_GetSampledImageInfo(rw->ctx, pointee)->imageTypeId;
            }
            uint32 packed = SpirvShaderContext_GetImageTypeInfo(rw->ctx, image)->packed;
            Bool buffer = SPIRV_IMAGE_DIM(packed) == spv::DimBuffer;
            Bool storageImage = SPIRV_IMAGE_SAMPLED(packed) == 2;
            cls = (storageImage ? 2 : 0) + (buffer ? 1 : 0);
         }
      }
      if (cls >= 0) {
         rw->bindings[var] = next[cls]++;
      }
   }
}

/* Output variables captured whole by stream output; entries of part of a register are not. */
void
AssignCaptures(Rewriter *rw, const uint32 *words, uint32 count)
{
   const VKRStreamOutput *so = rw->key->streamOutput;
   if (so == NULL || rw->shader->stage == ZNGI_KIND_FRAG) {
      return;
   }
   uint16 offsets[VKR_MAX_SO_ENTRIES];
   VKRTransformFeedback_EntryOffsets(so, offsets);
   std::unordered_map<uint32, uint32> byLocation; /* stream * 32 + register -> variable */
   std::unordered_map<uint32, uint32> declared;   /* stream * 32 + register -> components */
   for (uint32 i = kHeaderWords; i < count && Opcode(words + i) != spv::OpFunction;
        i += Length(words + i)) {
      const uint32 *ins = words + i;
      if (Opcode(ins) != spv::OpVariable || ins[3] != spv::StorageClassOutput) {
         continue;
      }
      const SpirvDecorations *d = SpirvShaderContext_GetDecorations(rw->ctx, ins[2]);
      if (d == NULL || d->builtIn != SPIRV_BUILTIN_NONE || d->location >= 32) {
         continue;
      }
      uint32 first = SPIRV_DECO_COMPONENT(d->flags);
      uint32 n = Components(rw->ctx, ins[2]);
      VERIFY(first + n <= 4);
      uint32 slot = SPIRV_DECO_STREAM(d->flags) * 32 + d->location;
      declared[slot] |= ((1u << n) - 1) << first;
      byLocation[slot] = ins[2];
   }
   uint32 maxStride = rw->dev->caps.transformFeedbackProps.maxTransformFeedbackBufferDataStride;
   for (uint32 e = 0; e < so->entryCount; e++) {
      const VKRStreamOutputEntry &entry = so->entries[e];
      if (entry.reg == VKR_SO_GAP_REGISTER) {
         continue;
      }
      uint32 slot = entry.stream * 32u + entry.reg;
      auto var = byLocation.find(slot);
      if (var == byLocation.end() || declared[slot] != entry.mask) {
         if (!gWarnedSplit) {
            gWarnedSplit = TRUE;
            Warning("Vulkan Renderer: stream output of part of a register is not captured.\n");
         }
         continue;
      }
      uint32 stride = so->stride[entry.buffer];
      VERIFY(stride != 0);
      if (maxStride != 0 && stride > maxStride) {
         WarningThrottledWithState(&gThrottleStride,
                                   "Vulkan Renderer: XfbStride %u is greater than %u\n", stride,
                                   maxStride);
         stride = maxStride;
      }
      rw->captures[var->second] = {entry.buffer, stride, offsets[e]};
   }
}

/* OpDecorate: bindings, sets and locations of this variant; the rest as it was. */
void
Decorate(Rewriter *rw, const uint32 *ins)
{
   uint32 target = ins[1];
   uint32 decoration = ins[2];
   switch (decoration) {
   case spv::DecorationBinding: {
      auto b = rw->bindings.find(target);
      SpirvEmit_Decorate(&rw->module, target, spv::DecorationBinding,
                         b != rw->bindings.end() ? b->second : ins[3]);
      return;
   }
   case spv::DecorationDescriptorSet:
      SpirvEmit_Decorate(&rw->module, target, spv::DecorationDescriptorSet, rw->set);
      return;
   case spv::DecorationLocation:
      if (rw->shader->stage == ZNGI_KIND_FRAG && rw->key->head.ps.dualSource &&
          SpirvShaderContext_GetVariableStorageClass(rw->ctx, target) ==
             spv::StorageClassOutput) {
         VERIFY(ins[3] <= 1);
         SpirvEmit_Decorate(&rw->module, target, spv::DecorationLocation, 0);
         SpirvEmit_Decorate(&rw->module, target, spv::DecorationIndex, ins[3]);
         return;
      }
      break;
   default:
      break;
   }
   Copy(rw, SPIRV_SECTION_DECORATION, ins);
}

/* A function-body instruction: the private set's instructions become constants. */
void
CopyBody(Rewriter *rw, const uint32 *ins)
{
   if (Opcode(ins) == spv::OpExtInst && rw->privateImport != 0 && ins[3] == rw->privateImport) {
      uint32 resultType = ins[1];
      uint32 result = ins[2];
      uint32 value;
      if (ins[4] == 3) {
         value = SpirvEmit_ConstantInt32(&rw->module, (int32)rw->key->head.ps.sampleInfoCount);
      } else {
         value = SpirvEmit_ConstantZero(&rw->module,
                                        SpirvShaderContext_GetIdKind(rw->ctx, resultType));
      }
      SpirvEmit_Instruction3(&rw->module, SPIRV_SECTION_FUNCTION, spv::OpCopyObject, resultType,
                             result, value);
      return;
   }
   Copy(rw, SPIRV_SECTION_FUNCTION, ins);
}

void
Declarations(Rewriter *rw, const uint32 *words, uint32 count, uint32 *bodyStart)
{
   Bool firstCapability = TRUE;
   uint32 i = kHeaderWords;
   for (; i < count; i += Length(words + i)) {
      const uint32 *ins = words + i;
      uint32 op = Opcode(ins);
      if (op == spv::OpFunction) {
         break;
      }
      switch (op) {
      case spv::OpCapability:
         if (firstCapability) {
            firstCapability = FALSE;
            if (!rw->captures.empty()) {
               Capability(rw, spv::CapabilityTransformFeedback);
            }
            if (rw->shader->uavSlotCount != 0) {
               Capability(rw, spv::CapabilityStorageImageExtendedFormats);
            }
            if (rw->shader->writesViewportIndex) {
               Capability(rw, spv::CapabilityMultiViewport);
            }
         }
         Capability(rw, ins[1]);
         break;
      case spv::OpExtension:
         Copy(rw, SPIRV_SECTION_EXTENSION, ins);
         break;
      case spv::OpExtInstImport:
         if (strcmp((const char *)(ins + 2), "ZNT.001") == 0) {
            rw->privateImport = ins[1];
         } else {
            Copy(rw, SPIRV_SECTION_IMPORT, ins);
         }
         break;
      case spv::OpExtInst:
         if (ins[3] != rw->privateImport) {
            Copy(rw, SPIRV_SECTION_TYPE, ins);
         }
         break;
      case spv::OpMemoryModel:
         Copy(rw, SPIRV_SECTION_MEMORY_MODEL, ins);
         break;
      case spv::OpEntryPoint:
         Copy(rw, SPIRV_SECTION_ENTRY_POINT, ins);
         break;
      case spv::OpExecutionMode:
      case spv::OpExecutionModeId:
         Copy(rw, SPIRV_SECTION_EXECUTION_MODE, ins);
         break;
      case spv::OpString:
      case spv::OpSource:
      case spv::OpSourceExtension:
         Copy(rw, SPIRV_SECTION_STRING, ins);
         break;
      case spv::OpName:
      case spv::OpMemberName:
         Copy(rw, SPIRV_SECTION_NAME, ins);
         break;
      case spv::OpDecorate:
         Decorate(rw, ins);
         break;
      case spv::OpMemberDecorate:
      case spv::OpDecorationGroup:
      case spv::OpGroupDecorate:
      case spv::OpGroupMemberDecorate:
         Copy(rw, SPIRV_SECTION_DECORATION, ins);
         break;
      case spv::OpTypeBool:
      case spv::OpTypeInt:
      case spv::OpTypeFloat:
      case spv::OpTypeVector:
         break; /* declared anew with every basic type */
      default:
         Copy(rw, SPIRV_SECTION_TYPE, ins);
         break;
      }
   }
   *bodyStart = i;
   SpirvEmit_DeclareBasicTypes(&rw->module, TRUE);
   for (const auto &c : rw->captures) {
      SpirvEmit_Decorate(&rw->module, c.first, spv::DecorationXfbBuffer, c.second.buffer);
      SpirvEmit_Decorate(&rw->module, c.first, spv::DecorationXfbStride, c.second.stride);
      SpirvEmit_Decorate(&rw->module, c.first, spv::DecorationOffset, c.second.offset);
   }
   const VKRShaderBindings &b = rw->variant->bindings;
   uint32 extraSize = b.layout.constFileSize[VKR_EXTRA_CONSTANTS_FILE];
   if (extraSize != 0) {
      uint32 vec4 = SpirvEmit_BasicTypeId(&rw->module, SPIRV_KIND_VEC4);
      uint32 pointer = SpirvEmit_TypePointer(&rw->module, vec4, spv::StorageClassUniform);
      SpirvConstantBuffer cb;
      SpirvEmit_DeclareConstantBuffer(&rw->module, &cb, rw, SPIRV_KIND_VEC4, pointer, extraSize,
                                      rw->set,
                                      b.layout.constFileBinding[VKR_EXTRA_CONSTANTS_FILE]);
      SpirvEmit_BeginInstruction(&rw->module, spv::OpName);
      SpirvEmit_AppendWord(&rw->module, cb.variableId);
      SpirvEmit_AppendCString(&rw->module, "extra");
      SpirvEmit_EndInstruction(&rw->module, SPIRV_SECTION_NAME);
   }
}

}  // namespace

SpirvWords
VKRShaderTransSPIRV_Rewrite(VKRDevice *dev, const VKRShader *shader,
                            const VKRShaderVariant *variant, const int32 sectionOffsets[3])
{
   SpirvWords none = {0, NULL};
   VERIFY(variant->key.extraConstantsSize == 0 || sectionOffsets != NULL);
   const uint32 *words = shader->words;
   uint32 count = shader->wordCount;

   Rewriter rw;
   rw.dev = dev;
   rw.shader = shader;
   rw.variant = variant;
   rw.key = &variant->key;
   rw.set = VKRShader_DescriptorSet(shader->stage);
   rw.privateImport = 0;
   rw.ctx = SpirvShaderContext_Create(TRUE);
   SpirvParser parser;
   if (count < kHeaderWords || !SpirvParse_Parse(&parser, count, words, rw.ctx)) {
      SpirvParse_Cleanup(&parser);
      SpirvShaderContext_Destroy(rw.ctx);
      return none;
   }
   AssignBindings(&rw, words, count);
   AssignCaptures(&rw, words, count);

   SpirvEmit_Init(&rw.module, rw.ctx);
   SpirvEmit_Header(&rw.module, words[1], words[2]);
   uint32 body = count;
   Declarations(&rw, words, count, &body);
   VERIFY(rw.captures.empty() || rw.capabilities.count(spv::CapabilityTransformFeedback) != 0);
   for (uint32 i = body; i < count; i += Length(words + i)) {
      VERIFY(Length(words + i) != 0 && i + Length(words + i) <= count);
      CopyBody(&rw, words + i);
   }
   SpirvWords out = SpirvEmit_Finish(&rw.module, TRUE);
   SpirvEmit_Destroy(&rw.module);
   SpirvParse_Cleanup(&parser);
   SpirvShaderContext_Destroy(rw.ctx);
   return out;
}
