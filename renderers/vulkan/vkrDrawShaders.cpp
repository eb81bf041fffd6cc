/*
 * The shader half of the draw path: what the bound state means for each
 * stage's variant key, the variants bound to the encoder, the encoder's
 * record of a variant, and each stage's constant buffers with the
 * per-draw constants of its extra-constants block.
 */
#include "renderers/vulkan/vkrDraw.h"

#include "base/log.h"
#include "base/util.h"
#include "public/qelMemMgr.h"
#include "public/qelStatsInfo.h"
#include "public/shim3dContext.h"
#include "public/svga3d_formats.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrCommandEncoderState.h"
#include "renderers/vulkan/vkrBlend.h"
#include "renderers/vulkan/vkrDescriptors.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrHostCopy.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrUtil.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSampler.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrSurface.h"
#include "renderers/vulkan/vkrTransformFeedback.h"

#include <algorithm>
#include <bit>
#include <cstring>

QELSTAT_DEFINE_TIMED(EncoderSetShaders, "VKR_CommandEncoder_SetShaders");
QELSTAT_DEFINE_TIMED(EncoderSetShimConstants, "VKR_CommandEncoder_SetShimConstants");

namespace {

// Raw topology numbers from the context: 2 is a point list, and values from 11 up are handled as
// patch lists throughout this file.
constexpr uint32 kTopologyPointList = 2;
constexpr uint32 kTopologyFirstPatch = 11;
constexpr uint8 kFillPoint = 1;
// Bit of a surface's misc flags; without it MinLodClamp ignores the surface's minLOD.
constexpr uint32 kResourceMinLodFlag = 0x200;

// Resolves the context's shader id anew on each call, so no shader pointer is kept in the context.
// An empty slot gives NULL.
VKRShader *
Bound(const Shim3DContext *ctx, uint32 stage)
{
   uint32 id = ctx->shaders[stage].shaderId;
   return id == SHIM3D_INVALID_ID ? NULL : VKRenderer_GetShader(id);
}

Bool
IsArrayViewType(uint32 viewType)
{
   return viewType == VK_IMAGE_VIEW_TYPE_1D_ARRAY || viewType == VK_IMAGE_VIEW_TYPE_2D_ARRAY ||
          viewType == VK_IMAGE_VIEW_TYPE_CUBE_ARRAY;
}

/* A view's minimum-LOD clamp above its most detailed mip, or 0. */
float
MinLodClamp(const VKRResourceView *v)
{
   // The clamp is made relative to the view's first mip: minLOD 3.5 on a view starting at mip 2
   // gives 1.5, while minLOD 2 on the same view gives 0, since the view already begins there.
   const VKRSurface *s = v->surface;
   if ((s->miscFlags & kResourceMinLodFlag) == 0 || s->minLOD <= (float)v->firstMip) {
      return 0.0f;
   }
   return s->minLOD - (float)v->firstMip;
}

/* Whether the program samples resource `slot` with comparison. */
Bool
ComparesResource(const VKRShader *sh, uint32 slot)
{
   // One bit per slot in 32-bit words: slot 37 is bit 5 of word 1. The range test keeps a large
   // slot from reading past the array.
   return slot < ZNGISCAN_MAX_RESOURCES &&
          (sh->scan.comparisonResources[slot / 32] & (1u << (slot % 32))) != 0;
}

/* The stage's views as the key sees them; a view that does not fit its declaration is unbound. */
void
FillStageViews(const Shim3DContext *ctx, uint32 stage, const VKRShader *sh,
               VKRShaderStageViews *out)
{
   // Relies on the caller having zeroed `out`: a slot skipped below keeps all its bits clear,
   // which is how the key sees an unbound slot.
   for (uint32 slot = 0; slot < sh->srvSlotCount && slot < SHIM3D_NUM_SRVS; slot++) {
      const VKRResourceView *v = ctx->shaderResources[stage][slot];
      if (VKRDraw_UnboundReadsBlack(ctx, stage, sh, slot)) {
         /* The device's one-texel view: 2D, 3D or cube, one sample, no array. */
         VKRUtil_SetBit(out->srvBound, slot);
         continue;
      }
      if (v == NULL || sh->scan.resourceDim[slot] == ZNGI_RESDIM_UNKNOWN ||
          VKRResourceView_Fits(v, sh->scan.resourceDim[slot], ComparesResource(sh, slot)) !=
             VKR_VIEW_FITS) {
         continue;
      }
      VKRUtil_SetBit(out->srvBound, slot);
      // The remaining bits describe images, so a buffer slot is finished after its bound and
      // buffer bits.
      if (v->viewType == VKR_VIEW_TYPE_BUFFER) {
         VKRUtil_SetBit(out->srvBuffer, slot);
         continue;
      }
      const VKRSurface *s = v->surface;
      if (s->samples > 1) {
         VKRUtil_SetBit(out->srvMultisampled, slot);
         if (s->centrePattern) {
            VKRUtil_SetBit(out->srvCenterPattern, slot);
         }
      }
      if (IsArrayViewType(v->viewType)) {
         VKRUtil_SetBit(out->srvArray, slot);
      }
      if (v->intAsNorm) {
         VKRUtil_SetBit(out->srvPlaneUnorm, slot);
      }
      // The same helper later supplies the value: the bit set here makes a clamp part of the key,
      // and FillExtraConstants writes the number for it. Both must use one rule, or the packed
      // clamps would no longer line up with the key's slots.
      if (MinLodClamp(v) > 0.0f) {
         VKRUtil_SetBit(out->srvMinLod, slot);
      }
   }
   /*
    * A Y'CbCr view in slot 0 of a program with that one texture and one
    * sampler is read through a combined image sampler; anywhere else such a
    * view reads as missing.
    */
   const VKRResourceView *v0 = ctx->shaderResources[stage][0];
   // Must come after the loop, because it tests the bound bit of slot 0: a view that was rejected
   // for not fitting its declaration must not select the combined sampler either.
   out->srv0Ycbcr = v0 != NULL && v0->ycbcrKind != VKR_YCBCR_NONE && (out->srvBound[0] & 1) != 0 &&
                    stage == SHIM3D_STAGE_PS && sh->imageSrvCount == 1 &&
                    sh->bufferSrvCount == 0 && sh->samplerCount == 1;
}

/* UAVs in key slot space: slot i is table entry i - first. */
void
FillUAVs(VKRResourceView *const *table, uint32 first, VKRShaderUAVs *out)
{
   // With `first` inside the range, `i - first` below cannot wrap. For first = 2, table entry 0
   // lands in slot 2 and sets bit value 4; the slots below 2 stay unbound.
   if (first >= SHIM3D_NUM_UAVS) {
      return;
   }
   for (uint32 i = first; i < SHIM3D_NUM_UAVS; i++) {
      const VKRResourceView *v = table[i - first];
      if (v == NULL) {
         continue;
      }
      // The masks are 64 bits wide, so the shift needs a 64-bit one; a plain 32-bit constant would
      // fail for slots from 32 up.
      const uint64 bit = 1ull << i;
      out->format[i] = (uint8)v->format;
      out->bound |= bit;
      if (v->viewType == VKR_VIEW_TYPE_BUFFER) {
         out->buffer |= bit;
      }
      if (v->partial3D) {
         out->partial3D |= bit;
      }
      if (v->counterBuffer != VK_NULL_HANDLE) {
         out->counter |= bit;
      }
   }
}

// Gathers what the key builders need from the context and from the encoder into one zeroed record.
// Stages without a shader keep empty views. It reads the encoder's framebuffer state, so the
// render targets must already be set for the draw.
void
FillDrawState(const VKRDevice *dev, const Shim3DContext *ctx, VKRShader *const shaders[6],
              VKRShaderDrawState *st)
{
   memset(st, 0, sizeof *st);
   // The index is used both as the position in `shaders`, which callers fill by ZNGI kind, and as
   // the shim's stage number for the view tables. The two numberings therefore have to agree.
   for (uint32 s = 0; s < 6; s++) {
      st->shaders[s] = shaders[s];
      if (shaders[s] != NULL) {
         FillStageViews(ctx, s, shaders[s], &st->views[s]);
      }
   }
   // The graphics table starts at the context's splice index, the compute table at slot 0.
   FillUAVs(ctx->uaViews, ctx->uaViewSpliceIndex, &st->graphicsUAVs);
   FillUAVs(ctx->csUAViews, 0, &st->computeUAVs);
   const Shim3DRenderState &rs = ctx->renderState;
   st->topology = ctx->topology;
   st->fillMode = rs.fillMode;
   st->pointSprites = rs.pointSpriteEnable;
   // The larger count wins: forced 0 with a 4-sample framebuffer gives 4, forced 8 with a 1-sample
   // framebuffer gives 8.
   st->rasterSampleCount = (uint8)std::max<uint32>(rs.forcedSampleCount,
                                                   dev->encoder->recording.state.framebuffer.samples);
   const VKRBlendState *blend = ctx->blendState;
   st->alphaToCoverage = blend != NULL && blend->alphaToCoverage;
   st->dualSource = blend != NULL && blend->dualSource;
   // The key keeps the low 16 bits of the mask, one for each of up to 16 samples.
   st->sampleMask = (uint16)rs.sampleMask;
   st->streamOutput = ctx->streamOutput;
}

// Describes the encoder's current colour targets to the pixel shader's key. Slots without a view
// keep zeroes, so an empty target does not add a difference between variants.
void
FillTargetState(const VKRCommandEncoder *enc, VKRShaderTargetState *t)
{
   memset(t, 0, sizeof *t);
   const VKRFramebufferState &fb = enc->recording.state.framebuffer;
   for (uint32 i = 0; i < fb.numColor; i++) {
      const VKRResourceView *v = fb.colorViews[i];
      if (v == NULL) {
         continue;
      }
      // Numeric classes above 3 are folded into 3, as VertexInputs does for the vertex attributes.
      t->conversion[i] = (uint8)std::min<uint32>(VKRFormat_GetNumericClass(v->vkFormat), 3);
      if (v->srgbEmulated) {
         t->substituted |= (uint8)(1u << i);
      }
      // Both formats must match: the guest format has just an alpha channel while the Vulkan image
      // has just a red one. The same guest format held in another Vulkan format does not set the
      // bit.
      if ((v->format == SVGA3D_ALPHA8 || v->format == SVGA3D_A8_UNORM) &&
          v->vkFormat == VK_FORMAT_R8_UNORM) {
         t->alphaOnly |= (uint8)(1u << i);
      }
      // One flag for the whole framebuffer: a single multisampled target with the centre pattern
      // is enough to set it.
      if (v->surface->samples > 1 && v->surface->centrePattern) {
         t->centerPattern = 1;
      }
   }
}

/* What the element layout feeds the vertex shader's input registers. */
void
VertexInputs(const VKRDevice *dev, const ZNGIVertexLayout *layout, uint8 conversions[32],
             uint32 *fed, uint32 *x8)
{
   // A register that no element feeds keeps class 0 and a clear bit in `fed`, so `fed` is what
   // tells it apart from a register fed with class 0.
   memset(conversions, 0, 32);
   *fed = 0;
   *x8 = 0;
   for (uint32 i = 0; i < layout->numElements; i++) {
      const ZNGIVertexElement &e = layout->elements[i];
      // The outputs cover 32 registers; a higher one would index past `conversions` and shift a
      // 32-bit value too far.
      if (e.inputRegister >= 32) {
         continue;
      }
      Bool isX8;
      VkFormat f = VKRDraw_VertexFormat(dev, layout, e, &isX8);
      /* Scaled formats read as float; integer formats as their own class. */
      conversions[e.inputRegister] = (uint8)std::min<uint32>(VKRFormat_GetNumericClass(f), 3);
      *fed |= 1u << e.inputRegister;
      // The layout's channels carry no alpha here, so the register is marked for the vertex key in
      // addition to being marked as fed.
      if (isX8) {
         *x8 |= 1u << e.inputRegister;
      }
   }
}

/*
 * The vertex key's list of the attributes the shader fetches itself (the
 * encoder's excess list): each one's register and the index of its slot
 * among the distinct slots, each slot with its per-vertex flag and step rate.
 */
void
FetchedAttribs(const VKRCommandEncoder *enc, VKRShaderFetchedAttribs *out)
{
   memset(out, 0, sizeof *out);
   const VKRRecordedState &st = enc->recording.state;
   uint8 slots[VKR_MAX_FETCHED_ATTRIBS];
   uint32 numSlots = 0;
   for (uint32 i = 0; i < st.numExcessAttribs && i < VKR_MAX_FETCHED_ATTRIBS; i++) {
      const VKRExcessVertexAttrib &a = st.excessAttribs[i];
      // Linear search for the attribute's slot among those already seen. Attributes in slots 5, 7,
      // 5 get buffer indices 0, 1, 0, and two buffer entries are written.
      uint32 j = 0;
      while (j < numSlots && slots[j] != a.slot) {
         j++;
      }
      if (j == numSlots) {
         // The first attribute of a slot supplies the flag and step rate for the whole slot; later
         // attributes of that slot are taken to agree with it.
         slots[numSlots++] = a.slot;
         out->bufferByte[j] = a.perInstance ? 0 : 1;
         out->bufferWord[j] = a.stepRate;
      }
      out->reg[i] = a.reg;
      out->buffer[i] = (uint8)j;
      out->count = (uint8)(i + 1);
   }
   // Index 0 is a real buffer, so the unused entries get a value one past the last valid index
   // instead of the zero left by the memset.
   for (uint32 i = out->count; i < VKR_MAX_FETCHED_ATTRIBS; i++) {
      out->buffer[i] = VKR_MAX_FETCHED_ATTRIBS;
   }
}

/* The point-size mode of the last stage before rasterization (others get none). */
uint32
PointSizeMode(const Shim3DContext *ctx, const VKRShader *last, const VKRShader *gs,
              const VKRShader *ds)
{
   // A geometry shader's own output primitive decides, whatever the input topology is.
   // Tessellation does not yield points by itself. Without either stage the topology decides, and
   // a patch list counts as points there.
   Bool points;
   if (gs != NULL) {
      points = gs->outputPrimitive == 0;
   } else if (ds != NULL) {
      points = FALSE;
   } else {
      points = ctx->topology == kTopologyPointList || ctx->topology >= kTopologyFirstPatch;
   }
   // Point fill turns other primitives into points, so it asks for a size even when the primitive
   // test above said no.
   points = points || ctx->renderState.fillMode == kFillPoint;
   if (!points) {
      return VKR_POINT_SIZE_NONE;
   }
   // The default mode covers a last stage that leaves the point size unwritten; Vulkan needs a
   // value for point primitives from that stage.
   return last->writesPointSize ? VKR_POINT_SIZE_SHADER : VKR_POINT_SIZE_DEFAULT;
}

/*
 * A patch list drawn through a geometry shader without tessellation: the
 * vertex stage writes its outputs to the device's patch buffer and the
 * geometry stage reads its primitive's vertices from there, through the
 * first UAV slot above the bound ones; -1 when none is left.
 */
int32
PatchEmulationSlot(const VKRShaderDrawState *st)
{
   // Takes the slot above the highest bound one and does not look for holes: a mask of 0b101 gives
   // slot 3, not slot 1. A mask of 0 gives slot 0.
   const uint32 slot = (uint32)std::bit_width(st->graphicsUAVs.bound);
   if (slot < VKR_MAX_UAVS) {
      return (int32)slot;
   }
   // The flag is static, so the message appears once per process and not once per draw or device.
   static Bool warned;
   if (!warned) {
      warned = TRUE;
      Warning("Vulkan Renderer: No slot left for GS patch primitive emulation.\n");
   }
   return -1;
}

/* Binds a stage's variant; FALSE when it has no module. */
Bool
Bind(VKRDevice *dev, uint32 stage, VKRShaderVariant *variant)
{
   VKRCommandEncoder *enc = dev->encoder;
   // A stage without a variant is cleared explicitly, otherwise the shader of an earlier draw
   // would stay bound.
   if (variant == NULL) {
      VKRCommandEncoder_SetShader(enc, stage, NULL);
      return TRUE;
   }
   // The encoder keeps whatever the stage had before, so the caller must not record the draw after
   // a FALSE.
   if (variant->module == VK_NULL_HANDLE) {
      static uint64 throttle;
      WarningThrottledWithState(&throttle,
                                "Vulkan Renderer: shader %u has no module, skipping the draw.\n",
                                variant->shader->id);
      return FALSE;
   }
   VKRCommandEncoder_SetShader(enc, stage, VKRDraw_StageShader(dev, variant));
   return TRUE;
}

/* The byte size of a guest constant buffer as it can be bound, or 0. */
uint32
ConstantBufferRange(const VKRDevice *dev, const VKRSurface *s, uint32 offset, uint32 size)
{
   const VkPhysicalDeviceLimits &lim = dev->caps.props.limits;
   // Vulkan requires a uniform buffer offset to be a multiple of this limit. An offset that is
   // not, or one at or past the end of the surface, makes the slot unbound in the caller.
   if (s == NULL || offset >= s->size.width || offset % lim.minUniformBufferOffsetAlignment != 0) {
      return 0;
   }
   uint32 avail = s->size.width - offset;
   // Size 0 means up to the end of the surface. With a width of 1024 and an offset of 256, sizes 0
   // and 1000 both give 768 bytes, before the device's range limit is applied.
   uint32 n = size == 0 ? avail : std::min(size, avail);
   return std::min(n, lim.maxUniformBufferRange);
}

/* The extra-constants block of a variant (vec4s of 32-bit words). */
void
FillExtraConstants(const VKRCommandEncoder *enc, const Shim3DContext *ctx,
                   const VKRShaderVariant *v, uint32 stage, uint32 *block)
{
   const VKRShader *sh = v->shader;
   const VKRShaderKey &key = v->key;
   // The size counts vec4s of 16 bytes. Words that none of the parts below claims keep this
   // pattern; each part zeroes its own area before filling it.
   memset(block, 0xdd, 16u * key.extraConstantsSize);
   int32 s0 = VKRShaderVariant_ExtraConstantsOffset(v, 0);
   if (s0 >= 0) {
      // Entries run up to the highest register in the mask: a mask of 0b101 gives n = 3, which
      // takes one vec4 of four words.
      uint32 n = (uint32)std::bit_width(sh->dynamicCbMask);
      uint32 *out = block + 4 * s0;
      memset(out, 0, 16u * ((n + 3) / 4));
      for (uint32 r = 0; r < n; r++) {
         // The size is given in vec4s, so a 256-byte binding reads 16. It comes from the encoder's
         // state, so the stage's constant buffers must be bound before this runs.
         out[r] = enc->recording.state.constantBuffers[stage][r].size / 16;
      }
   }
   int32 s1 = VKRShaderVariant_ExtraConstantsOffset(v, 1);
   if (s1 >= 0) {
      float *out = reinterpret_cast<float *>(block + 4 * s1);
      memset(out, 0, 16u * ((key.minLodCount + 3u) / 4));
      uint32 n = 0;
      for (uint32 slot = 0; slot < SHIM3D_NUM_SRVS; slot++) {
         if ((key.srvMinLod[slot / 32] >> (slot % 32)) & 1u) {
            // Clamps are packed in rising slot order without gaps: with bits for slots 3 and 9,
            // slot 3 goes to out[0] and slot 9 to out[1].
            out[n++] = MinLodClamp(ctx->shaderResources[stage][slot]);
         }
      }
   }
   int32 s2 = VKRShaderVariant_ExtraConstantsOffset(v, 2);
   if (s2 >= 0) {
      uint32 *out = block + 4 * s2;
      memset(out, 0, 16u * sh->uav3DCount);
      uint32 n = 0;
      // One vec4 for each partial 3D view. The count test keeps the writes within the area that
      // was just zeroed.
      for (uint32 slot = 0; slot < 64 && n < sh->uav3DCount; slot++) {
         if ((key.uavPartial3D >> slot) & 1u) {
            const VKRResourceView *uav = enc->recording.state.uavs[slot];
            if (uav != NULL) {
               out[4 * n] = uav->firstDepthSlice;
               out[4 * n + 1] = uav->depthSliceCount;
            }
            // Advances even when the encoder has no view in the slot, so that entry stays zero and
            // the later views keep their places.
            n++;
         }
      }
   }
}

}  // namespace

// Builds the record on first use and stores it in the variant. It is derived from the variant's
// shader, key and bindings alone, so later draws reuse it without comparing anything.
const VKRStageShader *
VKRDraw_StageShader(VKRDevice *dev, VKRShaderVariant *v)
{
   if (v->stageShader != NULL) {
      return v->stageShader;
   }
   const VKRShader *sh = v->shader;
   const VKRShaderKey &k = v->key;
   const VKRShaderBindings &b = v->bindings;
   VKRStageShader *s = static_cast<VKRStageShader *>(
      QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, sizeof *s));
   s->stage = sh->stage;
   s->id = sh->id;
   s->module = v->module;
   s->variant = v;
   s->perDrawConstants = (uint8)((sh->legacyConstants != 0 ? VKR_PER_DRAW_LEGACY : 0) |
                                 (k.extraConstantsSize != 0 ? VKR_PER_DRAW_EXTRA : 0));
   // A bound UAV is either a buffer or an image, so the bound slots minus the buffer slots are the
   // storage images.
   const uint64 storageImages = k.uavBound & ~k.uavBuffer;
   const uint32 fetched = sh->stage == ZNGI_KIND_VERT ? k.head.vs.fetched.count : 0;
   /* A combined image sampler takes the place of the one texture and its sampler. */
   s->combinedSampler = sh->stage == ZNGI_KIND_FRAG && k.ycbcr != 0;
   // The layout key is made of descriptor counts and not of slot numbers, hence the population
   // counts of the UAV masks. With a combined sampler the separate image and sampler counts drop
   // to zero.
   s->layoutKey = VKRDescriptors_MakeKey(
      sh->stage, b.numUniformBuffers, s->combinedSampler ? 0 : sh->imageSrvCount,
      sh->bufferSrvCount, s->combinedSampler ? 0 : sh->samplerCount, VKR_YCBCR_NONE, (uint32)__builtin_popcountll(storageImages),
      (uint32)__builtin_popcountll(k.uavBuffer), (uint32)__builtin_popcountll(k.uavCounter),
      fetched, k.dynamicUniformBuffers);
   s->cbMask = b.boundRegisters;
   s->samplerMask = s->combinedSampler ? 0 : sh->scan.samplers;
   s->numResourceSlots = sh->srvSlotCount;
   memcpy(s->resourceDims, sh->scan.resourceDim, s->numResourceSlots);
   memcpy(s->comparisonResources, sh->scan.comparisonResources, sizeof s->comparisonResources);
   // This is a slot range and not a count of views: a bound mask of 0b1001 gives 4, while the
   // layout key above counts just two descriptors.
   s->numUAVs = (uint32)std::bit_width(k.uavBound);
   s->uavImageMask = storageImages;
   s->uavBufferMask = k.uavBuffer;
   s->uavCounterMask = k.uavCounter;
   s->push = { k.pushOffset, k.pushSize };
   s->fragOutputMask = sh->fragOutputMask;
   (void)dev;
   v->stageShader = s;
   return s;
}

// Works in pipeline order: resolve the shaders, collect the draw state, then build a key and fetch
// a variant for each bound stage, and bind them all at the end. The encoder's framebuffer and
// excess attributes must be current, since the keys are built from them.
Bool
VKRCommandEncoder_SetShaders(VKRDevice *dev, Shim3DContext *ctx, Bool discard)
{
   QELSTAT_TIME_SCOPE(EncoderSetShaders);
   VKRCommandEncoder *enc = dev->encoder;
   const Bool patches = ctx->topology >= kTopologyFirstPatch;
   VKRShader *sh[6] = {};
   sh[ZNGI_KIND_VERT] = Bound(ctx, SHIM3D_STAGE_VS);
   // Hull and domain shaders stay set in the context across draws, so they are taken up just for
   // patch topologies.
   sh[ZNGI_KIND_HULL] = patches ? Bound(ctx, SHIM3D_STAGE_HS) : NULL;
   sh[ZNGI_KIND_DOMA] = patches ? Bound(ctx, SHIM3D_STAGE_DS) : NULL;
   sh[ZNGI_KIND_GEOM] = Bound(ctx, SHIM3D_STAGE_GS);
   sh[ZNGI_KIND_FRAG] = discard ? NULL : Bound(ctx, SHIM3D_STAGE_PS);
   VKRShader *vs = sh[ZNGI_KIND_VERT], *hs = sh[ZNGI_KIND_HULL], *ds = sh[ZNGI_KIND_DOMA],
             *gs = sh[ZNGI_KIND_GEOM], *ps = sh[ZNGI_KIND_FRAG];
   // A draw needs a vertex shader, and tessellation needs both of its stages or neither. Otherwise
   // every graphics stage and the patch emulation are cleared before giving up.
   if (vs == NULL || (hs == NULL) != (ds == NULL)) {
      for (uint32 s = 0; s < VKR_STAGE_COMP; s++) {
         VKRCommandEncoder_SetShader(enc, s, NULL);
      }
      VKRCommandEncoder_SetPatchEmulation(enc, NULL, -1, 0);
      return FALSE;
   }

   VKRShaderDrawState st;
   FillDrawState(dev, ctx, sh, &st);
   const int32 patchSlot = patches && gs != NULL && hs == NULL ? PatchEmulationSlot(&st) : -1;
   // Called for draws without emulation too: the NULL view and slot -1 take away what an earlier
   // draw had set.
   VKRCommandEncoder_SetPatchEmulation(enc,
                                       patchSlot >= 0 ? VKRDevice_GetPatchBufferView(dev, 0) : NULL,
                                       patchSlot, vs->outputRegCount);
   // The last stage before rasterization owns the point size; the other stages are given
   // VKR_POINT_SIZE_NONE below.
   const VKRShader *last = gs != NULL ? gs : ds != NULL ? ds : vs;
   const uint32 pointMode = PointSizeMode(ctx, last, gs, ds);
   // One push state is passed by address through the key builders, vertex stage first and pixel
   // stage last, so the order of these calls can affect the keys.
   VKRShaderPushState push = {};
   VKRShaderKey key;
   VKRShaderVariant *variants[5] = {};

   uint8 conversions[32];
   uint32 fed, x8;
   VertexInputs(dev, ctx->inputLayout, conversions, &fed, &x8);
   // The consumer of the vertex outputs. The domain shader needs no case, because it is present
   // exactly when the hull shader is. The result is NULL when nothing follows.
   const VKRShader *afterVS = hs != NULL ? hs : gs != NULL ? gs : ps;
   VKRShaderFetchedAttribs fetched;
   FetchedAttribs(enc, &fetched);
   VKRShader_BuildVSKey(vs, afterVS, &st, conversions, fed, x8,
                        last == vs ? pointMode : VKR_POINT_SIZE_NONE, patchSlot,
                        fetched.count != 0 ? &fetched : NULL, &push, &key);
   variants[ZNGI_KIND_VERT] = VKRShaderTranslateZNGIToSPIRV(dev, vs, &key);
   if (hs != NULL) {
      VKRShader_BuildHSKey(hs, ds, &st, VKR_POINT_SIZE_NONE, &push, &key);
      variants[ZNGI_KIND_HULL] = VKRShaderTranslateZNGIToSPIRV(dev, hs, &key);
      // The domain key takes the hull variant as input, so the hull shader has to be translated
      // first.
      VKRShader_BuildDSKey(ds, variants[ZNGI_KIND_HULL], gs != NULL ? gs : ps, &st,
                           last == ds ? pointMode : VKR_POINT_SIZE_NONE, &push, &key);
      variants[ZNGI_KIND_DOMA] = VKRShaderTranslateZNGIToSPIRV(dev, ds, &key);
   }
   if (gs != NULL) {
      VKRShader_BuildGSKey(gs, ps, &st, pointMode, &push, patchSlot, &key);
      variants[ZNGI_KIND_GEOM] = VKRShaderTranslateZNGIToSPIRV(dev, gs, &key);
   }
   if (ps != NULL) {
      VKRShaderTargetState targets;
      FillTargetState(enc, &targets);
      const VKRShader *prev = gs != NULL ? gs : ds != NULL ? ds : vs;
      VKRShader_BuildPSKey(ps, prev, &st, &targets, &push, &key);
      variants[ZNGI_KIND_FRAG] = VKRShaderTranslateZNGIToSPIRV(dev, ps, &key);
   }
   Bool usable = TRUE;
   for (uint32 s = 0; s < VKR_STAGE_COMP; s++) {
      // Bind stands on the left of && so that it runs for every stage; the other way round, one
      // failure would leave the later stages with their old shaders.
      usable = Bind(dev, s, variants[s]) && usable;
   }
   return usable;
}

// The dispatch counterpart of VKRCommandEncoder_SetShaders. When it fails it unbinds the compute
// stage, so no older shader stays there.
Bool
VKRCommandEncoder_SetDispatchShader(VKRDevice *dev, Shim3DContext *ctx)
{
   VKRCommandEncoder *enc = dev->encoder;
   VKRShader *cs = Bound(ctx, SHIM3D_STAGE_CS);
   if (cs == NULL) {
      VKRCommandEncoder_SetComputeShader(enc, NULL);
      return FALSE;
   }
   // The graphics entries stay NULL, so FillDrawState gathers resource views for the compute stage
   // alone.
   VKRShader *sh[6] = {};
   sh[ZNGI_KIND_COMP] = cs;
   VKRShaderDrawState st;
   FillDrawState(dev, ctx, sh, &st);
   VKRShaderKey key;
   VKRShader_BuildCSKey(cs, &st, &key);
   VKRShaderVariant *v = VKRShaderTranslateZNGIToSPIRV(dev, cs, &key);
   if (v->module == VK_NULL_HANDLE) {
      VKRCommandEncoder_SetComputeShader(enc, NULL);
      return FALSE;
   }
   VKRCommandEncoder_SetComputeShader(enc, VKRDraw_StageShader(dev, v));
   return TRUE;
}

/*
 * The legacy constant files of a legacy context's program (CONST,
 * CONSTSCRATCH, CONSTBOOL, CONSTINT), each as long as the program reads
 * it, from the shim's record of the stage: in push constants where the
 * variant placed them, else in an internal constant buffer at the file's
 * binding.
 */
Bool
VKRDraw_UnboundReadsBlack(const Shim3DContext *ctx, uint32 stage, const VKRShader *sh,
                          uint32 slot)
{
   if (ctx->dx || stage >= SHIM3D_NUM_STAGES || slot >= SHIM3D_NUM_SRVS ||
       slot >= ZNGISCAN_MAX_RESOURCES || ctx->shaderResources[stage][slot] != NULL) {
      return FALSE;
   }
   // Buffers, arrays and slots the program does not declare fall through to FALSE and read as
   // unbound.
   const uint32 dim = sh->scan.resourceDim[slot];
   return dim == ZNGI_RESDIM_2D || dim == ZNGI_RESDIM_3D || dim == ZNGI_RESDIM_CUBE;
}

static void
SetLegacyConstants(VKRCommandEncoder *enc, const Shim3DContext *ctx, const VKRShaderVariant *v,
                   uint32 stage)
{
   // Indexed by stage number, and maps it to the shim's legacy index, which has its own order.
   // Stages from 3 up have no legacy constants and return below.
   static const uint32 kLegacyOf[3] = { SHIM3D_LEGACY_VS, SHIM3D_LEGACY_PS, SHIM3D_LEGACY_GS };
   if (stage >= 3) {
      return;
   }
   const Shim3DStageConstants &c = ctx->legacy.constants[kLegacyOf[stage]];
   for (uint32 f = 0; f < VKR_NUM_LEGACY_FILES; f++) {
      const uint32 size = v->bindings.layout.constFileSize[f];
      if (size == 0) {
         continue;
      }
      // Declared outside the switch because `data` may point to it until the push or upload after
      // the switch.
      uint32 bools[SHIM3D_NUM_LEGACY_BOOLS][4];
      const void *data;
      uint32 limit;
      switch (f) {
      case 0:
         data = c.floats;
         limit = SHIM3D_NUM_LEGACY_FLOATS;
         break;
      case 1:
         data = c.derived;
         limit = SHIM3D_NUM_DERIVED_CONSTS;
         break;
      case 2:
         /* Booleans read as all ones or zero in every component. */
         for (uint32 i = 0; i < SHIM3D_NUM_LEGACY_BOOLS; i++) {
            const uint32 b = c.bools[i] != 0 ? 0xFFFFFFFFu : 0;
            bools[i][0] = bools[i][1] = bools[i][2] = bools[i][3] = b;
         }
         data = bools;
         limit = SHIM3D_NUM_LEGACY_BOOLS;
         break;
      default:
         data = c.ints;
         limit = SHIM3D_NUM_LEGACY_INTS;
         break;
      }
      // Both numbers count vec4 registers. A larger size would make the copies below read past the
      // end of the shim's array.
      VERIFY(size <= limit);
      const int32 pushed = VKRShaderVariant_PushConstantOffset(v, f);
      if (pushed >= 0) {
         // The encoder expects an offset relative to the variant's own push range: a file at 80 in
         // a range starting at 64 is passed as 16. The length is in bytes here, but in registers
         // for the upload below.
         VKRCommandEncoder_SetPushConstants(enc, stage, (uint32)pushed - v->key.pushOffset,
                                            16u * size, data);
      } else {
         VKRCommandEncoder_UploadConstants(enc, stage, v->bindings.layout.constFileBinding[f],
                                           data, size);
      }
   }
}

void
VKRCommandEncoder_SetShimConstants(VKRCommandEncoder *enc, Shim3DContext *ctx,
                                   Shim3DDirtyState *d, uint32 stageMask, Bool all)
{
   QELSTAT_TIME_SCOPE(EncoderSetShimConstants);
   const VKRDevice *dev = enc->device;
   const Bool buffersChanged = all || (d->flags & SHIM3D_DIRTY_SHADER_CONST_BUFFER) != 0;
   /* The stages whose every slot binds anew: a new shader, or all of them. */
   const uint32 rebound = all ? 0xffu : d->shaderStages;
   // Visits the set bits from the lowest up, clearing one each round: 0b10010 handles stage 1,
   // then stage 4. Bits beyond the known stages are masked off first.
   for (uint32 pending = stageMask & ((1u << VKR_NUM_STAGES) - 1); pending != 0;
        pending &= pending - 1) {
      const uint32 s = (uint32)__builtin_ctz(pending);
      // A rebound stage takes all 16 slots, whatever its change mask says. Otherwise the mask
      // counts just when the constant buffer flag is set. A stage that ends up with 0 but has a
      // shader continues, since its per-draw constants still have to be written.
      uint16 slots = (rebound & (1u << s)) != 0 ? 0xffff
                     : buffersChanged           ? d->stages[s].constantBufferMask
                                                : 0;
      if (slots == 0 && enc->recording.state.shaders[s] == NULL) {
         continue;   /* nothing to bind, and no shader to feed */
      }
      /*
       * A host copy changed or was written back: every slot with a buffer
       * binds anew, in a stage with a shader (one without waits until it has one).
       */
      if (enc->recording.state.shaders[s] != NULL && VKRHostCopy_TakeChange(enc, s)) {
         for (uint32 slot = 0; slot < VKR_MAX_CONSTANT_BUFFERS; slot++) {
            slots |= ctx->constantBuffers[s][slot].sid != SHIM3D_INVALID_ID ? 1u << slot : 0;
         }
      }
      static_assert(VKR_MAX_CONSTANT_BUFFERS == 16, "one bit a slot of `slots`");
      for (; slots != 0; slots &= (uint16)(slots - 1)) {
         const uint32 slot = (uint32)__builtin_ctz(slots);
         const Shim3DConstantBuffer &cb = ctx->constantBuffers[s][slot];
         VKRSurface *buffer = cb.sid == SHIM3D_INVALID_ID ? NULL : VKRenderer_GetSurface(cb.sid);
         uint32 size = ConstantBufferRange(dev, buffer, cb.offset, cb.size);
         // Covers an empty slot, an id without a surface, and an offset that cannot be bound; all
         // of them unbind the slot.
         if (size == 0) {
            VKRCommandEncoder_SetConstantBuffer(enc, s, slot, NULL, 0, 0);
         } else if (VKRHostCopy_IsPending(buffer)) {
            /* The buffer's newest bytes are in its host copy: the range goes from the ring. */
            VERIFY((uint64)cb.offset + size <= buffer->size.width);
            VKRCommandEncoder_UploadConstantBytes(enc, s, slot, buffer->hostCopy + cb.offset, size);
         } else {
            VKRCommandEncoder_SetConstantBuffer(enc, s, slot, buffer, cb.offset, size);
         }
      }
      // Comes after the slot loop on purpose: the extra constants contain the sizes of the buffers
      // bound there.
      const VKRStageShader *bound = enc->recording.state.shaders[s];
      if (bound == NULL || bound->perDrawConstants == 0) {
         continue;
      }
      const VKRShaderVariant *v = bound->variant;
      if ((bound->perDrawConstants & VKR_PER_DRAW_LEGACY) != 0 && !ctx->dx) {
         SetLegacyConstants(enc, ctx, v, s);
      }
      if ((bound->perDrawConstants & VKR_PER_DRAW_EXTRA) == 0) {
         continue;
      }
      // Room for 255 vec4s, 4080 bytes; extraConstantsSize has to stay within that, as
      // FillExtraConstants writes the block in place.
      uint32 block[4 * 255];
      FillExtraConstants(enc, ctx, v, s, block);
      int32 pushed = VKRShaderVariant_PushConstantOffset(v, VKR_EXTRA_CONSTANTS_FILE);
      if (pushed >= 0) {
         VKRCommandEncoder_SetPushConstants(enc, s, (uint32)pushed - v->key.pushOffset,
                                            16u * v->key.extraConstantsSize, block);
      } else if (v->bindings.layout.constFileSize[VKR_EXTRA_CONSTANTS_FILE] != 0) {
         VKRCommandEncoder_UploadConstants(enc, s, v->bindings.extraConstantsRegister, block,
                                           v->key.extraConstantsSize);
      }
   }
}

void
VKRDraw_ForgetShader(VKRDevice *dev, const VKRShader *shader)
{
   // The encoder holds plain pointers to stage records, and those are freed with their variants.
   // This must therefore run before the shader's variants go away, or the next draw would use a
   // dead record.
   VKRCommandEncoder *enc = dev->encoder;
   for (uint32 s = 0; s < VKR_NUM_STAGES; s++) {
      const VKRStageShader *bound = enc->recording.state.shaders[s];
      if (bound == NULL || bound->variant == NULL || bound->variant->shader != shader) {
         continue;
      }
      if (s == VKR_STAGE_COMP) {
         VKRCommandEncoder_SetComputeShader(enc, NULL);
      } else {
         VKRCommandEncoder_SetShader(enc, s, NULL);
      }
      // Marks the shaders as changed, so that the next state preparation looks up the stages again
      // instead of relying on the cleared binding.
      VKRCommandEncoder_AddPendingChanges(enc, SHIM3D_DIRTY_SHADERS);
   }
}
