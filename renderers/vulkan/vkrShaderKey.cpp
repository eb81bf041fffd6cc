/*
 * Variant keys: what the bound state of each stage means for its shader's
 * code, the links between consecutive stages, stream output, and where a
 * stage's legacy constants live (push constants while the device's budget
 * lasts, else uniform buffers).
 */
#include "renderers/vulkan/vkrShader.h"

#include "base/log.h"
#include "base/util.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrUtil.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

/* SVGA3D primitive types the keys look at. */
constexpr uint32 kTopologyPointList = 2;
constexpr uint32 kTopologyLineList = 3;
constexpr uint32 kTopologyLineStrip = 4;
constexpr uint32 kTopologyLineListAdj = 7;
constexpr uint32 kTopologyLineStripAdj = 8;
constexpr uint8 kFillPoint = 1;

// Set when VKRShader_BuildPSKey logs its coverage warning and not cleared here, so the message
// appears once rather than at each key built.
Bool gWarnedCoverage;

/* Resource sets from the stage's views, limited to what the program declares. */
void
VKRShader_InitKeyResources(const VKRShader *shader, const VKRShaderStageViews *views,
                           const VKRShaderUAVs *uavs, VKRShaderKey *key)
{
   // Later steps add to fields instead of assigning them: missingInputs, pushMask, pushSize and
   // minLodCount all start from this clear. It also means that this call has to come before any
   // other step that fills the key.
   memset(key, 0, sizeof *key);
   // Slot 0 is a usable slot for SetEmulationSlot, so the cleared value could not stand for
   // "none".
   key->emulationUav = VKR_NO_EMULATION_UAV;
   if (views != NULL) {
      uint32 declared[4] = {};
      uint32 images[4] = {};
      // The masks are four 32-bit words, so ZNGISCAN_MAX_RESOURCES must not exceed 128.
      for (uint32 s = 0; s < ZNGISCAN_MAX_RESOURCES; s++) {
         uint32 dim = shader->scan.resourceDim[s];
         if (dim != ZNGI_RESDIM_UNKNOWN) {
            VKRUtil_SetBit(declared, s);
            if (!ZNGI_IsBufferDim(dim)) {
               VKRUtil_SetBit(images, s);
            }
         }
      }
      for (uint32 w = 0; w < 4; w++) {
         // A view bound at a slot the program does not declare is masked out, so two states that
         // differ only in such views give the same key.
         uint32 bound = views->srvBound[w] & declared[w];
         // Shape flags matter only where the program declares an image and the view is not a
         // buffer. A buffer view at an image slot stays in srvBound but gets none of the flags
         // below.
         uint32 image = bound & images[w] & ~views->srvBuffer[w];
         key->srvBound[w] = bound;
         key->srvCenterPattern[w] = views->srvCenterPattern[w] & image;
         key->srvMultisampled[w] = views->srvMultisampled[w] & image;
         key->srvArray[w] = views->srvArray[w] & image;
         key->srvPlaneUnorm[w] = views->srvPlaneUnorm[w] & image;
         key->srvMinLod[w] = views->srvMinLod[w] & image;
         // Summed over the four words from the mask just cut down, so a min-LOD flag on an
         // undeclared slot or a buffer is not counted. The total is at most 128 and fits the byte.
         key->minLodCount = (uint8)(key->minLodCount + __builtin_popcount(key->srvMinLod[w]));
      }
   }
   if (uavs != NULL) {
      uint64 declared = 0, bufferDeclared = 0;
      for (uint32 u = 0; u < ZNGISCAN_MAX_UAVS; u++) {
         // The test is widened to 64 bits before the shift; shifting a plain int by 32 or more
         // would be undefined.
         declared |= (uint64)(shader->scan.uavDim[u] != 0) << u;
         bufferDeclared |= (uint64)ZNGI_IsBufferDim(shader->scan.uavDim[u]) << u;
      }
      /* A texture view where a buffer is declared, or the reverse, is not bound. */
      uint64 bound = uavs->bound & declared & ~(uavs->buffer ^ bufferDeclared);
      key->uavBound = bound;
      key->uavBuffer = uavs->buffer & bound;
      key->uavPartial3D = uavs->partial3D & bound;
      key->uavCounter = uavs->counter & bound & shader->scan.uavCounters;
      for (uint32 u = 0; u < ZNGISCAN_MAX_UAVS; u++) {
         // A format left over at an unbound slot is zeroed so that it cannot make two otherwise
         // equal keys differ.
         key->uavFormat[u] = ((bound >> u) & 1u) ? uavs->format[u] : 0;
      }
   }
}

/* Inputs whose semantic the previous stage does not write at the same place. */
void
LinkInputs(const VKRShader *prev, const VKRShader *shader, VKRShaderKey *key)
{
   // A vertex shader has no previous stage to link to, and a domain shader can only follow a hull
   // shader.
   VERIFY(prev != shader && shader->stage != ZNGI_KIND_VERT);
   VERIFY(shader->stage != ZNGI_KIND_DOMA || prev->stage == ZNGI_KIND_HULL);
   // c counts components across registers: c = 22 is register 5, component 2 (z). The bound of 128
   // is 32 registers of four components, the size of the missingInputs mask.
   for (uint32 c = 0; c < 4u * shader->inputRegCount && c < 128; c++) {
      uint32 sem = shader->scan.inSemantic[c / 4][c % 4];
      if (sem != ZNGI_SEM_POSITION && sem != ZNGI_SEM_PSIZE && sem != ZNGI_SEM_GENERIC &&
          sem != ZNGI_SEM_CLIP_DISTANCE && sem != ZNGI_SEM_CULL_DISTANCE) {
         continue;
      }
      // The match is by place as well as by semantic: a generic value written to another register
      // or component still leaves this input missing.
      if (prev->scan.outSemantic[c / 4][c % 4] != sem) {
         VKRUtil_SetBit(key->missingInputs, c);
      }
   }
}

// Stream output is recorded only when no stage or the pixel stage follows, since the last stage
// before rasterization does the capturing. The key keeps the pointer, not a copy of the entries,
// and soEntryCount is nonzero exactly when that pointer is set. The point size mode is stored in
// either case.
void
VKRShader_SetKeyStreamOutput(const VKRShader *next, const VKRShaderDrawState *state,
                             uint32 pointSizeMode, VKRShaderKey *key)
{
   if (state != NULL && state->streamOutput != NULL && state->streamOutput->entryCount != 0 &&
       VKRenderer_GetDevice()->caps.ext.transformFeedback &&
       (next == NULL || next->stage == ZNGI_KIND_FRAG)) {
      key->streamOutput = state->streamOutput;
      key->soEntryCount = (uint16)state->streamOutput->entryCount;
   }
   key->pointSizeMode = (uint8)pointSizeMode;
}

// Adds the emulation buffer to the key as one more bound buffer UAV; a negative slot means there
// is none. It reads uavBound, so VKRShader_InitKeyResources must have run.
void
SetEmulationSlot(int32 slot, VKRShaderKey *key)
{
   if (slot < 0) {
      return;
   }
   VERIFY(slot < 64);
   // The shift tests this slot and every higher one, so the slot must lie above all the bound
   // UAVs. With slots 0, 1 and 3 bound (0b1011), slot 2 fails because 0b10 remains, while slot 4
   // passes.
   VERIFY((key->uavBound >> slot) == 0);
   key->emulationUav = (uint8)slot;
   key->uavBound |= 1ull << slot;
   key->uavBuffer |= 1ull << slot;
}

/* Places the stage's legacy files and extra constants in push constants while they fit. */
void
VKRShader_AssignPushConstants(const VKRShader *shader, VKRShaderPushState *push, VKRShaderKey *key)
{
   const VKRDevice *dev = VKRenderer_GetDevice();
   static const uint32 kFiles[VKR_NUM_LEGACY_FILES] = {ZNGI_FILE_CONST, ZNGI_FILE_CONSTSCRATCH,
                                                       ZNGI_FILE_CONSTBOOL, ZNGI_FILE_CONSTINT};
   uint32 budget = dev->caps.maxPushConstantsSize;
   uint32 total = push->used;
   // A file goes in whole or not at all, and one that does not fit does not stop the smaller ones
   // after it. With a budget of 256 bytes and files of 10, 8 and 4 registers, the first takes 160,
   // the second would reach 288 and is skipped, the third brings the total to 224: pushMask is
   // 0b101.
   for (uint32 f = 0; f <= VKR_EXTRA_CONSTANTS_FILE; f++) {
      uint32 n = f < VKR_NUM_LEGACY_FILES ? ZNGIScan_RegCount(shader->scan.maxIndex[kFiles[f]])
                                          : key->extraConstantsSize;
      if (n == 0 || total + 16u * n > budget) {
         continue;
      }
      key->pushMask |= (uint8)(1u << f);
      key->pushSize = (uint16)(key->pushSize + 16u * n);
      total += 16u * n;
   }
   // push->used still holds the total of the earlier stages, which is where this stage's range
   // begins. It moves on only after the offset is taken, so the stages' ranges do not overlap.
   if (key->pushMask != 0) {
      key->pushOffset = (uint16)push->used;
      push->used = total;
   }
   // The count runs over the stages and is raised even when this stage exceeds the limit, so the
   // stages after it are refused too. With a limit of 8 and stages of 5, 4 and 1 buffers the sums
   // are 5, 9 and 10, and only the first stage gets dynamic buffers.
   push->dynamicUniformBuffers += shader->cbCount;
   if (push->dynamicUniformBuffers <= dev->caps.props.limits.maxDescriptorSetUniformBuffersDynamic) {
      key->dynamicUniformBuffers = 1;
   }
   VERIFY(key->pushSize % 16 == 0 && key->pushOffset % 16 == 0);
}

/* Steps shared by the graphics builders once the head is filled. */
void
FinishKey(const VKRShader *shader, VKRShaderPushState *push, VKRShaderKey *key)
{
   // This must precede VKRShader_AssignPushConstants, which takes extraConstantsSize as the length
   // of its last file. The size is worked out from the key, so the resource fields have to be
   // filled by now.
   key->extraConstantsSize = (uint8)VKRShader_ExtraConstantsOffset(shader, key, 3);
   // For other source kinds the push fields stay zero and the running totals in push are left
   // untouched.
   if (shader->sourceKind == VKR_SHADER_SOURCE_ZNGI) {
      VKRShader_AssignPushConstants(shader, push, key);
   }
}

// Points into the state without copying. A NULL state gives NULL, which VKRShader_InitKeyResources
// takes as nothing bound.
const VKRShaderStageViews *
ViewsOf(const VKRShaderDrawState *state, uint32 stage)
{
   return state != NULL ? &state->views[stage] : NULL;
}

// The graphics stages share one UAV set; each stage's key keeps the part that its own program
// declares.
const VKRShaderUAVs *
GraphicsUAVs(const VKRShaderDrawState *state)
{
   return state != NULL ? &state->graphicsUAVs : NULL;
}

}  // namespace

// The order of steps matters in each graphics builder: the resources come first because that call
// clears the key, then the head and the links, and FinishKey last because it sizes the extra
// constants from the key and takes the stage's share of push.
void
VKRShader_BuildVSKey(const VKRShader *vs, const VKRShader *next, const VKRShaderDrawState *state,
                     const uint8 conversions[32], uint32 fedMask, uint32 x8Mask,
                     uint32 pointSizeMode, int32 emulationSlot,
                     const VKRShaderFetchedAttribs *fetched, VKRShaderPushState *push,
                     VKRShaderKey *key)
{
   VERIFY(vs->stage == ZNGI_KIND_VERT);
   VKRShader_InitKeyResources(vs, ViewsOf(state, ZNGI_KIND_VERT), GraphicsUAVs(state), key);
   VKRShaderKeyVS &head = key->head.vs;
   uint32 inputs = vs->scan.inRegs;
   for (uint32 r = 0; r < 32; r++) {
      VERIFY(conversions[r] <= 3);
      // Registers the program does not read get 0, so a change in an unused vertex attribute does
      // not ask for a new variant.
      head.attrConversion[r] = ((inputs >> r) & 1u) ? conversions[r] : 0;
   }
   head.fedMask = fedMask & inputs;
   head.x8Mask = x8Mask & inputs;
   if (fetched != NULL) {
      VERIFY(fetched->count <= VKR_MAX_FETCHED_ATTRIBS);
      head.fetched = *fetched;
   }
   VKRShader_SetKeyStreamOutput(next, state, pointSizeMode, key);
   SetEmulationSlot(emulationSlot, key);
   FinishKey(vs, push, key);
}

void
VKRShader_BuildHSKey(const VKRShader *hs, const VKRShader *ds, const VKRShaderDrawState *state,
                     uint32 pointSizeMode, VKRShaderPushState *push, VKRShaderKey *key)
{
   (void)pointSizeMode;
   VERIFY(hs->stage == ZNGI_KIND_HULL && ds != NULL && ds->stage == ZNGI_KIND_DOMA);
   VKRShader_InitKeyResources(hs, ViewsOf(state, ZNGI_KIND_HULL), GraphicsUAVs(state), key);
   VKRShaderKeyTess &head = key->head.tess;
   // The union of what the hull shader writes and the domain shader reads, so that both stages
   // work from one set of registers.
   head.controlPointMask = hs->scan.outControlPointRegs | ds->scan.controlPointInRegs;
   // bit_width is the highest register plus one, so gaps count: a mask of 0b10011 gives 5, not 3.
   uint32 c = (uint32)std::bit_width(head.controlPointMask);
   uint32 p = ZNGIScan_RegCount(ds->scan.maxIndex[ZNGI_FILE_INPUT_PATCH_CONSTANT]);
   head.patchConstantCount = (uint8)p;
   const VkPhysicalDeviceLimits &l = VKRenderer_GetDevice()->caps.props.limits;
   uint32 hullPatch = l.maxTessellationControlPerPatchOutputComponents;
   uint32 domainIn = l.maxTessellationEvaluationInputComponents;
   // Control points are carried only if they fit beside the patch constants in the smaller of the
   // two limits, counted in vec4. With limits of 120 and 128 components there are 30: 10 constants
   // and 20 registers fit, while 11 and 20 make 31 and set the count to 0.
   head.carriedCount = (uint8)(p + c > std::min(hullPatch, domainIn) / 4 ? 0 : c);
   // 0xC0000000 selects registers 30 and 31. On a device with exactly these limits, a hull shader
   // that reads either of them has them recorded apart and gives up the carried registers,
   // provided that at least two of the 32 control-point registers are free.
   if (hullPatch == 120 && domainIn == 128 && (hs->scan.inRegs & 0xC0000000u) != 0 &&
       __builtin_popcount(head.controlPointMask) < 31) {
      head.reg3031Mask = hs->scan.inRegs & 0xC0000000u;
      head.carriedCount = 0;
   }
   if (state != NULL && state->shaders[ZNGI_KIND_VERT] != NULL) {
      LinkInputs(state->shaders[ZNGI_KIND_VERT], hs, key);
   }
   FinishKey(hs, push, key);
}

void
VKRShader_BuildDSKey(const VKRShader *ds, const VKRShaderVariant *hsVariant,
                     const VKRShader *next, const VKRShaderDrawState *state,
                     uint32 pointSizeMode, VKRShaderPushState *push, VKRShaderKey *key)
{
   VERIFY(ds->stage == ZNGI_KIND_DOMA && hsVariant != NULL);
   VKRShader_InitKeyResources(ds, ViewsOf(state, ZNGI_KIND_DOMA), GraphicsUAVs(state), key);
   // The domain shader takes over the hull variant's head, so both agree on the patch layout. The
   // hull variant must therefore be built first.
   memcpy(key->head.bytes, hsVariant->key.head.bytes, 32);
   // The previous shader comes from the variant, not from the state's table, so the links match
   // the hull shader whose head was copied.
   LinkInputs(hsVariant->shader, ds, key);
   VKRShader_SetKeyStreamOutput(next, state, pointSizeMode, key);
   FinishKey(ds, push, key);
}

void
VKRShader_BuildGSKey(const VKRShader *gs, const VKRShader *ps, const VKRShaderDrawState *state,
                     uint32 pointSizeMode, VKRShaderPushState *push, int32 emulationSlot,
                     VKRShaderKey *key)
{
   VERIFY(gs->stage == ZNGI_KIND_GEOM);
   VKRShader_InitKeyResources(gs, ViewsOf(state, ZNGI_KIND_GEOM), GraphicsUAVs(state), key);
   if (state != NULL) {
      // The domain shader, when bound, sits between the vertex and geometry stages and so is the
      // one to link to.
      const VKRShader *prev = state->shaders[ZNGI_KIND_DOMA] != NULL
                                 ? state->shaders[ZNGI_KIND_DOMA]
                                 : state->shaders[ZNGI_KIND_VERT];
      if (prev != NULL) {
         LinkInputs(prev, gs, key);
      }
   }
   VKRShader_SetKeyStreamOutput(ps, state, pointSizeMode, key);
   SetEmulationSlot(emulationSlot, key);
   FinishKey(gs, push, key);
}

void
VKRShader_BuildPSKey(const VKRShader *ps, const VKRShader *prev, const VKRShaderDrawState *state,
                     const VKRShaderTargetState *targets, VKRShaderPushState *push,
                     VKRShaderKey *key)
{
   VERIFY(ps->stage == ZNGI_KIND_FRAG);
   VKRShader_InitKeyResources(ps, ViewsOf(state, ZNGI_KIND_FRAG), GraphicsUAVs(state), key);
   VKRShaderKeyPS &head = key->head.ps;
   uint32 samples = state != NULL ? std::max<uint32>(state->rasterSampleCount, 1u) : 1u;
   if (targets != NULL) {
      memcpy(head.outConversion, targets->conversion, sizeof head.outConversion);
      head.substitutedTargets = targets->substituted;
      head.alphaOnlyTargets = targets->alphaOnly;
   }
   Bool readsCoverage = ps->scan.maxIndex[ZNGI_FILE_INPUT_COVERAGE_MASK] >= 0;
   // The sample mask enters the key only for programs that read coverage; for others a change of
   // mask keeps the variant.
   if (readsCoverage && state != NULL) {
      head.sampleMask = state->sampleMask;
   }
   head.sampleInfoCount = (uint8)(ps->scan.sampleInfoRasterizer && samples > 1 ? samples : 1);
   head.samplePosCount = (uint8)(ps->scan.samplePosRasterizer && samples > 1 &&
                                       (targets == NULL || !targets->centerPattern)
                                    ? samples : 1);
   if (state != NULL) {
      if (state->views[ZNGI_KIND_FRAG].srv0Ycbcr) {
         key->ycbcr = 1;
      }
      // Saved before alpha-to-coverage may change it, since the second dual-source output takes
      // the conversion of the real target. With no target 0 and both features on, output 0 gets 1
      // and output 1 gets 0.
      uint8 rt0 = head.outConversion[0];
      // Conversion 0 makes the rewriter drop the output, yet alpha-to-coverage needs its alpha, so
      // output 0 is kept as plain float.
      if (state->alphaToCoverage && head.outConversion[0] == 0) {
         head.outConversion[0] = 1;
      }
      if (state->dualSource) {
         head.outConversion[1] = rt0;
         head.dualSource = 1;
         // Output 1 is now the second source of target 0, so the flags of target 1 (bit 1) no
         // longer describe it.
         head.substitutedTargets &= (uint8)~0x2u;
         head.alphaOnlyTargets &= (uint8)~0x2u;
      }
      if (samples > 1 && readsCoverage && ps->scan.sampleRate && !gWarnedCoverage) {
         gWarnedCoverage = TRUE;
         Log("Vulkan Renderer: Sample-frequency pixel shaders with InputCoverageMask may produce "
             "incorrect results.\n");
      }
      if (state->pointSprites && ps->fragGenericInputs != 0) {
         Bool sprites;
         if (prev == NULL || prev->stage != ZNGI_KIND_GEOM) {
            uint32 t = state->topology;
            Bool lines = t == kTopologyLineList || t == kTopologyLineStrip ||
                         t == kTopologyLineListAdj || t == kTopologyLineStripAdj;
            // Without a geometry shader, points come from the topology or from point fill mode. A
            // triangle list in point fill counts as sprites, a line list does not.
            sprites = t == kTopologyPointList || (state->fillMode == kFillPoint && !lines);
         } else {
            sprites = prev->outputPrimitive == ZNGI_TOPO_POINTS;
         }
         if (sprites) {
            head.pointSpriteMask = ps->fragGenericInputs;
            for (uint32 r = 0; r < 32; r++) {
               if ((ps->fragGenericInputs >> r) & 1u) {
                  // Each register owns four bits. Register 9 lands in word 1 as 0xF0, which is
                  // bits 36 to 39, the same places that LinkInputs uses.
                  key->missingInputs[r / 8] |= 0xFu << (4 * (r % 8));
               }
            }
         }
      }
   }
   // Inputs are not linked when the previous stage has two or more streams.
   if (prev != NULL && prev->streamCount < 2) {
      LinkInputs(prev, ps, key);
   }
   FinishKey(ps, push, key);
}

void
VKRShader_BuildCSKey(const VKRShader *cs, const VKRShaderDrawState *state, VKRShaderKey *key)
{
   VERIFY(cs->stage == ZNGI_KIND_COMP);
   VKRShader_InitKeyResources(cs, ViewsOf(state, ZNGI_KIND_COMP),
                              state != NULL ? &state->computeUAVs : NULL, key);
   // Compute shares push constants with no other stage, so it starts from an empty state and has
   // the whole budget.
   VKRShaderPushState push = {};
   FinishKey(cs, &push, key);
}

void
VKRShader_BuildBlitVSKey(const VKRShader *shader, VKRShaderKey *key)
{
   memset(key, 0, sizeof *key);
   key->emulationUav = VKR_NO_EMULATION_UAV;
   memset(key->head.vs.attrConversion, 1, 4);
   uint32 n = shader->inputRegCount;
   // The shift would be undefined at 32, hence the separate case. Three input registers give
   // 0b111.
   key->head.vs.fedMask = n >= 32 ? ~0u : (1u << n) - 1u;
}

void
VKRShader_BuildBlitPSKey(const VKRShader *shader, VKRShaderKey *key)
{
   (void)shader;
   memset(key, 0, sizeof *key);
   key->emulationUav = VKR_NO_EMULATION_UAV;
   // Without a nonzero conversion the rewriter would drop the only output this key provides for.
   key->head.ps.outConversion[0] = 1;
   // Marks resource slots 0 to 3 as bound, whatever the program declares.
   key->srvBound[0] = 0xFu;
}

// Gives callers outside this file the namespace's helper, with the same preconditions on the two
// stages.
void
VKRShader_LinkInputs(const VKRShader *prev, const VKRShader *shader, VKRShaderKey *key)
{
   LinkInputs(prev, shader, key);
}

void
VKRShader_BuildPassThroughHSKey(const VKRShader *shader, VKRShaderKey *key)
{
   (void)shader;
   // A zero key says that nothing is bound, linked or pushed; only the emulation slot needs a
   // value of its own.
   memset(key, 0, sizeof *key);
   key->emulationUav = VKR_NO_EMULATION_UAV;
}

void
VKRShader_BuildNullDSKey(const VKRShader *shader, VKRShaderKey *key)
{
   VKRShader_BuildPassThroughHSKey(shader, key);
}
