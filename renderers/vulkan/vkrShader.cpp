/*
 * Shader objects, their variants and shader modules: what a program
 * declares, the binding layout of a variant, the translation of a variant
 * (ZNGI through the translator, SPIR-V through the rewriter), validation
 * and the VkShaderModule.
 */
#include "renderers/vulkan/vkrShader.h"

#include "base/cityhash.h"
#include "base/log.h"
#include "base/util.h"
#include "hostops/shim/shim3d.h"
#include "hostops/shim/spirvDebug.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "public/qelStatsInfo.h"
#include "renderers/vulkan/vkrCommandEncoderState.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrShaderTransSPIRV.h"
#include "renderers/vulkan/vkrUtil.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Times only the creation of a variant; a lookup that finds an existing one returns before the
// timer starts.
QELSTAT_DEFINE_TIMED(NewShaderVariant, "VKR_NewShaderVariant");

namespace {

Bool gWarnedNoValidator;
uint64 gThrottleExtraConstants;

// Indexed by shader stage. The first five kinds get a set each, so their bindings cannot collide
// in one pipeline; compute, the last, reuses set 0 because it has a pipeline layout of its own.
constexpr uint32 kSetOfStage[6] = {0, 1, 2, 3, 4, 0};

uint32
PopCount(uint64 v)
{
   return (uint32)__builtin_popcountll(v);
}

// Semantics are recorded per component, so all four must be searched: one register can carry
// different semantics in different components.
Bool
AnyOutputSemantic(const ZNGIScanInfo &scan, uint32 semantic)
{
   for (uint32 r = 0; r < ZNGISCAN_MAX_REGS; r++) {
      for (uint32 c = 0; c < 4; c++) {
         if (scan.outSemantic[r][c] == semantic) {
            return TRUE;
         }
      }
   }
   return FALSE;
}

/* Sizes in vec4s of the legacy files CONST, CONSTSCRATCH, CONSTBOOL, CONSTINT. */
void
LegacySizes(const VKRShader *shader, uint32 sizes[VKR_NUM_LEGACY_FILES])
{
   // This order is the file index used throughout: the bits of pushMask, constFileSize and
   // constFileBinding all follow it, with the extra constants after the legacy files. Reordering
   // it would misplace constants.
   static const uint32 kFiles[VKR_NUM_LEGACY_FILES] = {ZNGI_FILE_CONST, ZNGI_FILE_CONSTSCRATCH,
                                                       ZNGI_FILE_CONSTBOOL, ZNGI_FILE_CONSTINT};
   for (uint32 f = 0; f < VKR_NUM_LEGACY_FILES; f++) {
      sizes[f] = ZNGIScan_RegCount(shader->scan.maxIndex[kFiles[f]]);
   }
}

/* Counts and flags that every key and layout reads. */
void
DeriveCounts(VKRShader *s)
{
   const ZNGIScanInfo &scan = s->scan;
   // Inputs can come from three register files depending on the stage; the largest of them covers
   // whichever one the program uses.
   s->inputRegCount =
      (uint8)std::max({ZNGIScan_RegCount(scan.maxIndex[ZNGI_FILE_IN]),
                       ZNGIScan_RegCount(scan.maxIndex[ZNGI_FILE_INPUT_PATCH_CONSTANT]),
                       ZNGIScan_RegCount(scan.maxIndex[ZNGI_FILE_INPUT_CONTROL_POINT])});
   s->outputRegCount = (uint8)ZNGIScan_RegCount(scan.maxIndex[ZNGI_FILE_OUT]);
   s->samplerSlotCount = (uint8)ZNGIScan_RegCount(scan.maxIndex[ZNGI_FILE_SAMP]);
   s->srvSlotCount = (uint8)ZNGIScan_RegCount(scan.maxIndex[ZNGI_FILE_RES]);
   s->uavSlotCount = (uint8)ZNGIScan_RegCount(scan.maxIndex[ZNGI_FILE_UAV]);
   // These count declared slots, not the range they span: samplers in slots 0 and 5 (mask 0x21)
   // give 2. AssignBindings uses them to pack bindings without gaps.
   s->samplerCount = (uint8)PopCount(scan.samplers);
   s->cbCount = (uint8)PopCount(scan.cbDeclared);
   for (uint32 i = 0; i < ZNGISCAN_MAX_RESOURCES; i++) {
      uint32 dim = scan.resourceDim[i];
      if (dim == ZNGI_RESDIM_UNKNOWN) {
         continue;
      }
      // Images and buffers are counted apart because AssignBindings gives each its own run of
      // bindings.
      if (ZNGI_IsBufferDim(dim)) {
         s->bufferSrvCount++;
      } else {
         s->imageSrvCount++;
      }
   }
   for (uint32 u = 0; u < ZNGISCAN_MAX_UAVS; u++) {
      s->uav3DCount += scan.uavDim[u] == ZNGI_RESDIM_3D ? 1 : 0;
   }
   s->legacyConstants = (uint8)((scan.maxIndex[ZNGI_FILE_CONST] >= 0 ? VKR_CONSTANT_FLAG_CONST : 0) |
                                (scan.maxIndex[ZNGI_FILE_CONSTSCRATCH] >= 0
                                    ? VKR_CONSTANT_FLAG_CONSTSCRATCH : 0) |
                                (scan.maxIndex[ZNGI_FILE_CONSTBOOL] >= 0
                                    ? VKR_CONSTANT_FLAG_CONSTBOOL : 0) |
                                (scan.maxIndex[ZNGI_FILE_CONSTINT] >= 0
                                    ? VKR_CONSTANT_FLAG_CONSTINT : 0));
   if (s->stage == ZNGI_KIND_FRAG) {
      // Only the first eight output registers are kept, one bit for each colour target.
      s->fragOutputMask = (uint8)(scan.outRegs & 0xFFu);
      s->fragGenericInputs = scan.genericInRegs;
   }
   if (s->stage == ZNGI_KIND_GEOM) {
      s->outputPrimitive = scan.gsOutputTopology;
   } else if (s->stage == ZNGI_KIND_DOMA) {
      s->outputPrimitive = scan.tessDomain == ZNGI_DOMAIN_ISOLINE ? 1 : 2;
   }
   /* A geometry shader selects the viewport; before it, see Create. */
   s->writesViewportIndex =
      s->stage == ZNGI_KIND_GEOM && AnyOutputSemantic(scan, ZNGI_SEM_VIEWPORTINDEX);
   s->writesPointSize = s->stage != ZNGI_KIND_FRAG && s->stage != ZNGI_KIND_COMP &&
                        AnyOutputSemantic(scan, ZNGI_SEM_PSIZE);
   s->streamCount = (uint8)PopCount(scan.gsStreams);

   // A program that indexes its inputs relatively but declares no range gets one covering
   // everything: with 5 input registers, registers 0 up to but not including 5, all four
   // components. Domain shaders are left as scanned.
   if (s->stage != ZNGI_KIND_DOMA && scan.inRelative && scan.indexRangeBounds[0].mask == 0) {
      s->scan.indexRangeBounds[0].min = 0;
      s->scan.indexRangeBounds[0].end = s->inputRegCount;
      s->scan.indexRangeBounds[0].mask = 0xF;
   }
}

// Decides two things that must agree: whether a shader reserves extra constants for its
// dynamically indexed constant buffers, and whether the translator is told to bounds-check them
// (see CreateDeviceInfo).
Bool
LacksRobustBufferAccess2(const VKRDevice *dev)
{
   return !(dev->caps.ext.robustness2 && dev->caps.robustness2Features.robustBufferAccess2);
}

// Exactly one of `program` and `desc` is given. Nothing is translated here: the shader keeps its
// scan and its own copy of the words, and variants are made from them when a key is first asked
// for.
VKRShader *
VKRShader_Create(VKRDevice *dev, uint32 stage, uint32 id, const ZNGIProgram *program,
                 const Shim3DShaderSpirv *desc, const ZNGIGuestSignature *signature)
{
   VERIFY((program == NULL) != (desc == NULL));
   VERIFY(stage <= ZNGI_KIND_COMP);
   VKRShader *s = (VKRShader *)QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, sizeof *s);
   s->id = id;
   s->stage = stage;
   if (program != NULL) {
      s->sourceKind = VKR_SHADER_SOURCE_ZNGI;
      // The scan is filled by the call inside VERIFY, so that expression has to be evaluated in
      // every build.
      VERIFY(ZNGIScan_Program(program, stage, &s->scan, NULL, NULL));
      ZNGIScan_ApplySignature(signature, stage, &s->scan, s->hullSignature);
   } else {
      s->sourceKind = VKR_SHADER_SOURCE_SPIRV;
      s->scan = desc->scan;
   }
   // With robust access the mask stays 0, and VKRShader_ExtraConstantsOffset then reserves no room
   // for section 0.
   if (LacksRobustBufferAccess2(dev)) {
      s->dynamicCbMask = s->scan.cbDynamic;
   }
   // Only hull shaders keep the signature; for other stages the translator is handed all zeros.
   if (stage != ZNGI_KIND_HULL) {
      memset(s->hullSignature, 0, sizeof s->hullSignature);
   }
   // Must follow the scan and the signature, as both change what is counted.
   DeriveCounts(s);
   /* A guest's vertex or domain shader selects it where the device takes the
    * index from those stages (the shim's own modules never do). */
   if (program != NULL && (stage == ZNGI_KIND_VERT || stage == ZNGI_KIND_DOMA) &&
       dev->caps.ext.shaderViewportIndexLayer &&
       AnyOutputSemantic(s->scan, ZNGI_SEM_VIEWPORTINDEX)) {
      s->writesViewportIndex = 1;
   }

   uint32 maxUniformBuffers = dev->caps.props.limits.maxPerStageDescriptorUniformBuffers;
   // The shader object is still made, so that the guest's id stays valid. Its variants get a
   // layout but no module: with 14 buffers on a device that allows 12, nothing is ever passed to
   // the driver.
   if (s->cbCount > maxUniformBuffers) {
      /* The device model refuses such programs; one that gets here never draws. */
      Warning("Vulkan Renderer: unsupported shader %u: %u constant buffers, the device allows "
              "%u.\n", id, s->cbCount, maxUniformBuffers);
      s->refused = 1;
   }

   const uint32 *words = program;
   s->wordCount = s->scan.programLength;
   if (desc != NULL) {
      VERIFY(desc->wordCount != 0 && desc->words != NULL);
      words = desc->words;
      s->wordCount = desc->wordCount;
      // The binding table is optional; without one, bindingSlots stays null and the count 0.
      if (desc->bindings != NULL && desc->numBindings != 0) {
         VERIFY(desc->numBindings <= SHIM3D_MAX_SPIRV_BINDINGS);
         s->bindingSlots = (uint8 *)QELMM_SafeMalloc(QELMMPool_VulkanRenderer, desc->numBindings);
         memcpy(s->bindingSlots, desc->bindings, desc->numBindings);
         s->numBindingSlots = desc->numBindings;
      }
   }
   VERIFY(s->wordCount != 0);
   // Copied because translation happens later, once per variant, when the caller's memory may be
   // gone. The ull constant keeps the byte count from overflowing 32 bits.
   s->words = (uint32 *)QELMM_SafeMalloc(QELMMPool_VulkanRenderer, 4ull * s->wordCount);
   memcpy(s->words, words, 4ull * s->wordCount);
   return s;
}

/* Does the variant's key equal `key`? Stream output by pointer, else by content. */
Bool
SameKey(const VKRShaderKey &a, const VKRShaderKey &b)
{
   // A byte-wise comparison, so padding counts too: whoever builds a key must zero it first, or
   // equal states would look different and produce duplicate variants.
   if (memcmp(&a, &b, offsetof(VKRShaderKey, streamOutput)) != 0) {
      return FALSE;
   }
   return a.soEntryCount == 0 || VKRTransformFeedback_Equal(a.streamOutput, b.streamOutput);
}

/* Fills the stage's binding layout; the extra constants may get no binding. */
void
AssignBindings(const VKRDevice *dev, const VKRShader *shader, const VKRShaderKey &key,
               VKRShaderBindings *b)
{
   // Bindings are handed out in one running sequence: constants, extra constants, image SRVs,
   // buffer SRVs, samplers, image UAVs, buffer UAVs, counters, vertex fetch. With 2 constant
   // buffers, extra constants, 3 image SRVs, 1 buffer SRV and 2 samplers, the bases are 0, 2, 3, 6
   // and 7, and UAVs start at 9. An empty group leaves its base equal to the next one.
   memset(b, 0, sizeof *b);
   uint32 sizes[VKR_NUM_LEGACY_FILES];
   LegacySizes(shader, sizes);
   uint32 binding = 0;
   uint32 numUniformBuffers = 0;
   uint32 registers = 0;
   for (uint32 f = 0; f <= VKR_EXTRA_CONSTANTS_FILE; f++) {
      uint32 size = f < VKR_NUM_LEGACY_FILES ? sizes[f] : key.extraConstantsSize;
      // The size is stored for pushed files as well, although they take no binding:
      // VKRShaderVariant_PushConstantOffset adds these sizes up.
      b->layout.constFileSize[f] = (uint16)size;
      b->layout.constFileBinding[f] = (uint8)binding;
      if (f < VKR_NUM_LEGACY_FILES && size != 0 && ((key.pushMask >> f) & 1u) == 0) {
         registers |= 1u << binding;
         binding++;
         numUniformBuffers++;
      }
   }
   if (shader->scan.cbDeclared != 0) {
      // Declared constant buffers start at binding 0, so a program that has them may not also have
      // a bound legacy file.
      VERIFY(binding == 0);
      binding = shader->cbCount;
      numUniformBuffers += shader->cbCount;
      // Registers keep the guest's numbering while bindings are dense: a mask of 0x5 occupies
      // registers 0 and 2 but bindings 0 and 1.
      registers |= shader->scan.cbDeclared;
   }
   if (key.extraConstantsSize != 0 && ((key.pushMask >> VKR_EXTRA_CONSTANTS_FILE) & 1u) == 0) {
      if (numUniformBuffers >= dev->caps.props.limits.maxPerStageDescriptorUniformBuffers) {
         WarningThrottledWithState(&gThrottleExtraConstants,
                                   "Vulkan Renderer: %u const buffers in use, no space for extra "
                                   "constants\n", numUniformBuffers);
         // Size 0 marks the constants as dropped. VKRShaderVariant_ExtraConstantsOffset then
         // answers -1 for every section, and the translator is told there are no driver constants.
         b->layout.constFileSize[VKR_EXTRA_CONSTANTS_FILE] = 0;
      } else {
         // The register after the highest one in use: a mask of 0x5 gives 32 - 29 = 3. The test
         // for 0 is needed because clz of 0 is undefined.
         uint32 reg = registers == 0 ? 0 : 32u - (uint32)__builtin_clz(registers);
         b->layout.constFileBinding[VKR_EXTRA_CONSTANTS_FILE] = (uint8)binding++;
         b->extraConstantsRegister = (uint8)reg;
         registers |= 1u << reg;
         numUniformBuffers++;
      }
   }
   b->layout.srvImageBase = (uint8)binding;
   binding += shader->imageSrvCount;
   b->layout.srvBufferBase = (uint8)binding;
   binding += shader->bufferSrvCount;
   b->layout.samplerBase = (uint8)binding;
   // A Y'CbCr view is read through a combined image sampler, so the sampler lives in the image's
   // binding and takes none of its own. That works for exactly one image and one sampler.
   if (key.ycbcr) {
      VERIFY(shader->imageSrvCount == 1 && shader->samplerCount == 1);
   } else {
      binding += shader->samplerCount;
   }
   b->layout.uavBase = (uint8)binding;
   // Image UAVs come first, buffer UAVs after them. The buffer and counter masks are counted as
   // they stand, so a key must set their bits only for slots that are bound.
   binding += PopCount(key.uavBound & ~key.uavBuffer);
   b->layout.uavSecondBase = (uint8)binding;
   binding += PopCount(key.uavBuffer);
   b->layout.uavCounterBase = (uint16)binding;
   binding += PopCount(key.uavCounter);
   // Taken by every vertex shader, whether or not the key fetches any attributes, so a vertex
   // shader always has bindings.
   if (shader->stage == ZNGI_KIND_VERT) {
      b->layout.vertexFetchBase = (uint16)binding;
      binding++;
   }
   b->boundRegisters = (uint16)registers;
   b->numUniformBuffers = (uint8)numUniformBuffers;
   b->hasBindings = binding != 0;
   b->usesLegacyConstants = shader->legacyConstants != 0 || key.extraConstantsSize != 0;
}

/* The translator's view of a variant key. */
void
TranslatorKey(const VKRShader *shader, const VKRShaderKey &key, Bool driverConstants,
              ZNGI2SpirvStreamOutput *so, ZNGI2SpirvVariantKey *t)
{
   // Fields the stage does not set must read as 0, and streamOutput as null. Only the part of
   // key.head that matches the stage is read.
   memset(t, 0, sizeof *t);
   switch (shader->stage) {
   case ZNGI_KIND_VERT:
      memcpy(t->inputFormatClass, key.head.vs.attrConversion, sizeof t->inputFormatClass);
      t->vertexInputPresent = key.head.vs.fedMask;
      t->forceW = key.head.vs.x8Mask;
      t->fetchedCount = key.head.vs.fetched.count;
      memcpy(t->fetchedReg, key.head.vs.fetched.reg, sizeof t->fetchedReg);
      memcpy(t->fetchedSlot, key.head.vs.fetched.buffer, sizeof t->fetchedSlot);
      memcpy(t->slotPerVertex, key.head.vs.fetched.bufferByte, sizeof t->slotPerVertex);
      memcpy(t->slotStepRate, key.head.vs.fetched.bufferWord, sizeof t->slotStepRate);
      break;
   case ZNGI_KIND_FRAG: {
      const VKRShaderKeyPS &ps = key.head.ps;
      t->frag.forcedCoverage = ps.sampleMask;
      t->frag.rasterSampleCount = ps.sampleInfoCount;
      t->frag.rasterPatternCount = ps.samplePosCount;
      t->frag.srgbTargets = ps.substitutedTargets;
      t->frag.alphaReplicateTargets = ps.alphaOnlyTargets;
      t->dualSource = ps.dualSource;
      memcpy(t->fragOutFormatClass, ps.outConversion, sizeof t->fragOutFormatClass);
      for (uint32 r = 0; r < 8; r++) {
         // A target counts as bound when its output conversion is not 0, so the mask needs no
         // field of its own in the key.
         t->rtBound |= (uint8)((ps.outConversion[r] != 0 ? 1u : 0u) << r);
      }
      t->regMask = ps.pointSpriteMask;
      break;
   }
   case ZNGI_KIND_HULL:
   case ZNGI_KIND_DOMA: {
      const VKRShaderKeyTess &ts = key.head.tess;
      t->regMask = ts.controlPointMask;
      t->patchRegCount = 32;
      // Patch constants are placed after the highest control-point register: a mask of 0x16 has
      // bit 4 as its top bit, giving offset 5. An empty mask starts them at 0.
      t->patchLocationOffset =
         ts.controlPointMask == 0 ? 0u : 32u - (uint32)__builtin_clz(ts.controlPointMask);
      if (shader->stage == ZNGI_KIND_DOMA) {
         memcpy(t->patchComponents, key.missingInputs, sizeof t->patchComponents);
      }
      break;
   }
   default:
      break;
   }
   memcpy(t->srvBound, key.srvBound, sizeof t->srvBound);
   t->combinedSampler = key.ycbcr;
   memcpy(t->srvSamplePos, key.srvCenterPattern, sizeof t->srvSamplePos);
   memcpy(t->srvMultisampled, key.srvMultisampled, sizeof t->srvMultisampled);
   memcpy(t->srvArrayed, key.srvArray, sizeof t->srvArrayed);
   memcpy(t->srvUnorm, key.srvPlaneUnorm, sizeof t->srvUnorm);
   memcpy(t->srvMinLod, key.srvMinLod, sizeof t->srvMinLod);
   t->soEntryCount = key.soEntryCount;
   t->pointList = key.pointSizeMode == VKR_POINT_SIZE_DEFAULT;
   t->writePointSize = key.pointSizeMode == VKR_POINT_SIZE_DEFAULT;
   t->driverConstants = driverConstants ? 1 : 0;
   t->pushConstFiles = key.pushMask;
   // The key's marker for no emulation UAV becomes -1 for the translator.
   t->captureUav = key.emulationUav == VKR_NO_EMULATION_UAV ? (int8)-1 : (int8)key.emulationUav;
   t->pushConstOffset = key.pushOffset;
   memcpy(t->uavFormat, key.uavFormat, sizeof t->uavFormat);
   t->uavVec4 = key.uavPartial3D;
   t->uavBound = key.uavBound;
   t->uavSecondRange = key.uavBuffer;
   t->uavCounter = key.uavCounter;
   memcpy(t->missingInputs, key.missingInputs, sizeof t->missingInputs);
   // The declaration is copied into the caller's `so`, and the key then points at it, so `so` must
   // live as long as `t` is used. Without stream output `so` is left unwritten.
   if (key.streamOutput != NULL && key.soEntryCount != 0) {
      const VKRStreamOutput *in = key.streamOutput;
      memset(so, 0, sizeof *so);
      so->entryCount = in->entryCount;
      so->rasterizedStream = in->rasterizedStream;
      memcpy(so->stride, in->stride, sizeof so->stride);
      for (uint32 i = 0; i < in->entryCount; i++) {
         so->entries[i] = {in->entries[i].buffer, in->entries[i].reg, in->entries[i].mask,
                           in->entries[i].stream};
      }
      t->streamOutput = so;
   }
}

/* Hashes naming dump files: the key without its pointer (with the declaration), the source. */
void
DumpHashes(const VKRShader *shader, const VKRShaderKey &key, uint64 *keyHash, uint64 *srcHash)
{
   *keyHash = CityHash64(&key, offsetof(VKRShaderKey, streamOutput));
   // The pointer differs from run to run, so the content of the declaration is hashed instead; the
   // same variant then gets the same dump name each time.
   if (key.streamOutput != NULL) {
      *keyHash ^= CityHash64((const uint8 *)key.streamOutput + VKR_STREAM_OUTPUT_CONTENT_OFFSET,
                             VKR_STREAM_OUTPUT_CONTENT_SIZE);
   }
   *srcHash = CityHash64(shader->words, 4ull * shader->wordCount);
}

}  // namespace

uint32
VKRShader_DescriptorSet(uint32 stage)
{
   VERIFY(stage <= ZNGI_KIND_COMP);
   return kSetOfStage[stage];
}

VKRShader *
VKRShader_CreateFromZNGI(VKRDevice *dev, uint32 stage, uint32 id, const ZNGIProgram *program,
                         const ZNGIGuestSignature *signature)
{
   VERIFY(program != NULL);
   return VKRShader_Create(dev, stage, id, program, NULL, signature);
}

VKRShader *
VKRShader_CreateFromSPIRV(VKRDevice *dev, uint32 stage, uint32 id, const Shim3DShaderSpirv *desc,
                          const ZNGIGuestSignature *signature)
{
   VERIFY(desc != NULL);
   return VKRShader_Create(dev, stage, id, NULL, desc, signature);
}

// Accepts null. The variants go first because destroying one still reads the shader's stage.
void
VKRShader_Destroy(VKRDevice *dev, VKRShader *shader)
{
   if (shader == NULL) {
      return;
   }
   while (shader->variants != NULL) {
      VKRShaderVariant *v = shader->variants;
      shader->variants = v->next;
      VKRShaderVariant_Destroy(dev, v);
   }
   QELMM_Free(QELMMPool_VulkanRenderer, shader->bindingSlots);
   QELMM_Free(QELMMPool_VulkanRenderer, shader->words);
   QELMM_Free(QELMMPool_VulkanRenderer, shader);
}

// Does not unlink the variant from its shader's list; the caller must have done that. The GPU must
// be finished with it, since the Vulkan objects are destroyed at once.
void
VKRShaderVariant_Destroy(VKRDevice *dev, VKRShaderVariant *v)
{
   // Gives back the reference taken when the key was copied into the variant.
   VKRTransformFeedback_Release(v->key.streamOutput);
   if (v->shader->stage == ZNGI_KIND_COMP) {
      // A compute variant has a module or a finished pipeline, not both at once.
      VERIFY(v->module == VK_NULL_HANDLE || v->computePipeline == VK_NULL_HANDLE);
      if (v->computePipeline != VK_NULL_HANDLE) {
         VK.DestroyPipeline(dev->device, v->computePipeline, VK.allocator);
      }
      if (v->computeLayout != VK_NULL_HANDLE) {
         VK.DestroyPipelineLayout(dev->device, v->computeLayout, VK.allocator);
      }
   }
   if (v->module != VK_NULL_HANDLE) {
      VK.DestroyShaderModule(dev->device, v->module, VK.allocator);
   }
   if (v->stageShader != NULL) {
      VKRCommandEncoder_ReleaseStageShader(dev, v->stageShader);
      QELMM_Free(QELMMPool_VulkanRenderer, v->stageShader);
   }
   QELMM_Free(QELMMPool_VulkanRenderer, v);
}

// Offset, in vec4s, of one of three optional sections in the extra constants, or -1 if that
// section is empty; selector 3 gives the total size. With lengths 2, 0 and 3 the answers for 0 to
// 3 are 0, -1, 2 and 5. It works from the key alone, so it can be used before a variant exists.
int32
VKRShader_ExtraConstantsOffset(const VKRShader *shader, const VKRShaderKey *key,
                               uint32 selector)
{
   uint32 len[3];
   len[0] = 0;
   if (shader->dynamicCbMask != 0) {
      // One component per constant buffer up to the highest dynamically indexed one, rounded up to
      // whole vec4s: with buffer 5 as the highest, (5 + 4) / 4 = 2.
      uint32 h = 31u - (uint32)__builtin_clz(shader->dynamicCbMask);
      len[0] = (h + 4) / 4;
   }
   // Four minimum LODs share a vec4, so 5 of them need 2. The UAV section uses a whole vec4 for
   // each 3D UAV.
   len[1] = ((uint32)key->minLodCount + 3) / 4;
   len[2] = key->uavPartial3D != 0 ? shader->uav3DCount : 0;
   if (selector == 3) {
      return (int32)(len[0] + len[1] + len[2]);
   }
   if (selector > 3) {
      NOT_IMPLEMENTED();
   }
   if (len[selector] == 0) {
      return -1;
   }
   int32 offset = 0;
   for (uint32 i = 0; i < selector; i++) {
      offset += (int32)len[i];
   }
   return offset;
}

// The same answer for a finished variant, which also knows whether the constants were really
// placed. They count as present if they are pushed, or if AssignBindings found room for their
// buffer.
int32
VKRShaderVariant_ExtraConstantsOffset(const VKRShaderVariant *v, uint32 section)
{
   VERIFY(section < 3);
   const VKRShaderKey &key = v->key;
   if (key.extraConstantsSize == 0 ||
       (((key.pushMask >> VKR_EXTRA_CONSTANTS_FILE) & 1u) == 0 &&
        v->bindings.layout.constFileSize[VKR_EXTRA_CONSTANTS_FILE] == 0)) {
      return -1;
   }
   return VKRShader_ExtraConstantsOffset(v->shader, &key, section);
}

// Byte offset of a file in the push constants, or -1 if it is not pushed. Pushed files lie one
// after another in file order, 16 bytes per vec4: with files 0 and 2 pushed and file 0 holding 4
// vec4s, file 2 starts 64 bytes after pushOffset.
int32
VKRShaderVariant_PushConstantOffset(const VKRShaderVariant *v, uint32 file)
{
   VERIFY(file <= VKR_EXTRA_CONSTANTS_FILE);
   const VKRShaderKey &key = v->key;
   if (((key.pushMask >> file) & 1u) == 0) {
      return -1;
   }
   uint32 offset = key.pushOffset;
   for (uint32 f = 0; f < file; f++) {
      if ((key.pushMask >> f) & 1u) {
         offset += 16u * v->bindings.layout.constFileSize[f];
      }
   }
   return (int32)offset;
}

// Needs the variant's bindings to be assigned already. An empty result means failure; otherwise
// the caller owns the words and releases them with free().
SpirvWords
VKRShaderVariant_Translate(VKRDevice *dev, const VKRShaderVariant *v)
{
   const VKRShader *shader = v->shader;
   int32 offsets[3] = {-1, -1, -1};
   Bool driverConstants = FALSE;
   if (v->key.extraConstantsSize != 0) {
      for (uint32 i = 0; i < 3; i++) {
         offsets[i] = VKRShaderVariant_ExtraConstantsOffset(v, i);
         // One present section is enough to need the driver constants; the missing ones keep their
         // -1.
         driverConstants = driverConstants || offsets[i] >= 0;
      }
   }
   if (shader->sourceKind == VKR_SHADER_SOURCE_SPIRV) {
      return VKRShaderTransSPIRV_Rewrite(dev, shader, v, offsets); /* empty: no module */
   }
   ZNGI2SpirvVariantKey tkey;
   ZNGI2SpirvStreamOutput tso;
   TranslatorKey(shader, v->key, driverConstants, &tso, &tkey);
   // Repacks the 128 signature bits, four per register, into bytes holding two registers each. Bit
   // 22 is register 5, component 2, and sets 0x40 in sig[2]. Going bit by bit keeps the result
   // independent of the host's byte order.
   uint8 sig[16] = {};
   for (uint32 bit = 0; bit < 128; bit++) {
      if ((shader->hullSignature[bit / 32] >> (bit % 32)) & 1u) {
         uint32 reg = bit / 4;
         sig[reg / 2] |= (uint8)(1u << ((reg % 2) * 4 + bit % 4));
      }
   }
   uint32 driverOffsets[3] = {(uint32)offsets[0], (uint32)offsets[1], (uint32)offsets[2]};
   return ZNGI2Spirv_Translate(shader->id, shader->stage, shader->words, &shader->scan,
                               &v->bindings.layout, &tkey, sig, driverOffsets, dev->shaderInfo);
}

// Finds the variant for `key` or makes it, for SPIR-V shaders as well as ZNGI ones. It always
// returns a variant, but its module is null if the shader was refused, the translation failed or
// the driver rejected the module, so callers must test it before drawing. The shader's list owns
// the result.
VKRShaderVariant *
VKRShaderTranslateZNGIToSPIRV(VKRDevice *dev, VKRShader *shader, const VKRShaderKey *key)
{
   for (VKRShaderVariant *v = shader->variants; v != NULL; v = v->next) {
      if (SameKey(v->key, *key)) {
         return v;
      }
   }
   QELSTAT_TIME_SCOPE(NewShaderVariant);
   // A key must carry a stream-output declaration exactly when it has entries, because SameKey and
   // TranslatorKey look at the entry count to decide whether to use the pointer.
   VERIFY((key->streamOutput == NULL) == (key->soEntryCount == 0));
   VKRShaderVariant *v =
      (VKRShaderVariant *)QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, sizeof *v);
   v->shader = shader;
   v->key = *key;
   // The copied key holds a pointer, so the variant takes its own reference; otherwise the
   // declaration could vanish while later lookups still compare against it.
   if (v->key.streamOutput != NULL) {
      VKRTransformFeedback_AddRef(v->key.streamOutput);
   }
   // Comes before translation, which writes these binding numbers into the module.
   AssignBindings(dev, shader, v->key, &v->bindings);
   // Linked before translation on purpose of the result: a variant that fails is found again by
   // the next lookup and is not translated and warned about at every draw.
   v->next = shader->variants;
   shader->variants = v;
   if (shader->refused) {
      return v;
   }

   const QELConfig *cfg = QELConfig_Get();
#ifdef QEL_DEBUG
   /* The debug build checks every module it hands the driver. */
   const Bool validate = TRUE;
#else
   const Bool validate = cfg->vkValidate;
#endif
   const Bool haveValidator =
      cfg->spirvLibSPIRVTools != NULL && cfg->spirvLibSPIRVTools[0] != '\0';
   const Bool dump = cfg->vkDumpShaders;
   uint64 keyHash = 0;
   uint64 srcHash = 0;
   // Hashing the whole source costs time, so it is done only when a dump is wanted or validation
   // might need one. A refusal by the driver computes the hashes at that point.
   if ((validate && haveValidator) || dump) {
      DumpHashes(shader, v->key, &keyHash, &srcHash);
   }

   SpirvWords out = VKRShaderVariant_Translate(dev, v);
   if (out.wordCount == 0) {
      Warning("%s:: Failed to translate shader.\n", "VKRShaderTranslateZNGIToSPIRV");
      return v;
   }
   VERIFY(out.words != NULL);
   if (dump) {
      SpirvDebug_DumpShader(&out, keyHash, srcHash, shader->id, shader->stage);
   }

   if (validate) {
      if (haveValidator) {
         if (!SpirvDebug_Validate(&out, 0x10300)) {
            // Written before the panic, so that the offending module is on disk when the process
            // stops.
            SpirvDebug_DumpShader(&out, keyHash, srcHash, shader->id, shader->stage);
            Panic("Invalid SPIR-V shader\n");
         }
      } else if (!gWarnedNoValidator) {
         gWarnedNoValidator = TRUE;
         Warning("Vulkan Renderer: qel.spirv.libSPIRVTools unset, skipping SPIR-V validation\n");
      }
   }

   VkShaderModuleCreateInfo info = {};
   info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
   // Vulkan wants the size in bytes, not words.
   info.codeSize = 4ull * out.wordCount;
   info.pCode = out.words;
   VkResult res = VK.CreateShaderModule(dev->device, &info, VK.allocator, &v->module);
   if (res != VK_SUCCESS || v->module == VK_NULL_HANDLE) {
      /* Like a failed translation: the variant keeps no module and its draws are skipped. */
      if (!dump) {
         DumpHashes(shader, v->key, &keyHash, &srcHash);
         SpirvDebug_DumpShader(&out, keyHash, srcHash, shader->id, shader->stage);
      }
      Warning("Vulkan Renderer: the driver refused the module of shader %u, result = %s\n",
              shader->id, VKRUtil_ResultToString(res));
      // Reset because the handle has no defined value after a failed call, and Destroy would
      // otherwise try to release it.
      v->module = VK_NULL_HANDLE;
   }
   // The driver no longer needs the code once the module call returns. The words come from the C
   // heap, not from the renderer's memory pool, hence plain free().
   free(out.words);
   return v;
}

// Condenses the device's features, limits and driver quirks into the structure
// VKRShaderVariant_Translate passes on as dev->shaderInfo. The capabilities must have been queried
// first. The caller owns the result.
VKRShaderDeviceInfo *
VKRShader_CreateDeviceInfo(const VKRDevice *dev)
{
   const VKRDeviceCaps &c = dev->caps;
   const VkPhysicalDeviceLimits &l = c.props.limits;
   // A limit of 0 would mean the capabilities have not been filled in yet.
   VERIFY(l.maxVertexInputAttributes != 0);
   VKRShaderDeviceInfo *info =
      (VKRShaderDeviceInfo *)QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, sizeof *info);
   Bool anyAmd = c.isAmd || c.isAmdProprietary || c.isRadv;
   info->float64 = c.shaderFloat64;
   info->int64 = c.shaderInt64;
   info->drawParameters = c.ext.shaderDrawParameters;
   info->floatControls = c.ext.shaderFloatControls;
   info->unnamed = 0;
   info->a8Format = c.ext.maintenance5;
   info->vendorWorkarounds = c.isNvidia;
   info->negateBySubtraction = anyAmd;
   info->floatToIntRangeFix = c.isLlvmpipe;
   info->shaderOutputLayer = c.ext.shaderViewportIndexLayer;
   info->shaderOutputViewportIndex = c.ext.shaderViewportIndexLayer;
   info->vertexInputAttributes = l.maxVertexInputAttributes;
   info->largestAttributeOffset = l.maxVertexInputAttributeOffset;
   info->vertexOutputComponents = l.maxVertexOutputComponents;
   info->fragmentOutputAttachments = l.maxFragmentOutputAttachments;
   info->fragmentInputComponents = l.maxFragmentInputComponents;
   info->geometryInputComponents = l.maxGeometryInputComponents;
   info->geometryTotalOutputComponents = l.maxGeometryTotalOutputComponents;
   info->geometryOutputVertices = l.maxGeometryOutputVertices;
   info->geometryOutputComponents = l.maxGeometryOutputComponents;
   info->geometryInstances = l.maxGeometryShaderInvocations;
   info->tessellationFactor = l.maxTessellationGenerationLevel;
   info->patchSize = l.maxTessellationPatchSize;
   info->hullInputComponents = l.maxTessellationControlPerVertexInputComponents;
   info->hullOutputComponents = l.maxTessellationControlPerVertexOutputComponents;
   info->hullPatchOutputComponents = l.maxTessellationControlPerPatchOutputComponents;
   info->hullTotalOutputComponents = l.maxTessellationControlTotalOutputComponents;
   info->domainInputComponents = l.maxTessellationEvaluationInputComponents;
   info->domainOutputComponents = l.maxTessellationEvaluationOutputComponents;
   const VkPhysicalDeviceTransformFeedbackPropertiesEXT &tf = c.transformFeedbackProps;
   info->soStride = tf.maxTransformFeedbackBufferDataStride;
   info->soBuffers = tf.maxTransformFeedbackBuffers;
   info->soStreamDataSize = tf.maxTransformFeedbackStreamDataSize;
   info->soBufferDataSize = tf.maxTransformFeedbackBufferDataSize;
   info->ownInstructionSet = 0;
   // Matches the condition under which Create sets dynamicCbMask: the checks need the extra
   // constants that mask reserves.
   info->boundsCheckConstantBuffers = LacksRobustBufferAccess2(dev);
   info->demote = (uint8)(c.demoteFeatures.shaderDemoteToHelperInvocation & 0xFFu);
   info->doubleFractByFloor = anyAmd;
   info->movcByMasks = c.miscInstructionWorkaround[0];
   info->flushDenormalsBeforeRounding = c.miscInstructionWorkaround[1];
   // Narrower than anyAmd: it goes by the driver's own id and covers AMD's two drivers, but not
   // RADV.
   Bool amdOwn = c.driverProps.driverID == VK_DRIVER_ID_AMD_PROPRIETARY ||
                 c.driverProps.driverID == VK_DRIVER_ID_AMD_OPEN_SOURCE;
   // All four conditions must hold: one of AMD's own drivers, a version above the threshold,
   // reported support for preserving 32-bit denormals, and the configuration switch.
   info->denormPreserve = amdOwn && c.props.driverVersion > 0x80011Fu &&
                          c.floatControlsProps.shaderDenormPreserveFloat32 &&
                          QELConfig_Get()->vkAmdvlkPreserveDenorms;
   return info;
}
