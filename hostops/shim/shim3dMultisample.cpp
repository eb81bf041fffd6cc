/*
 * shim3dMultisample.cpp --
 *
 *    Whole-image transfers of multisample surfaces, one system-memory image
 *    per sample. Every sample goes through a single-sample staging surface:
 *    an upload draws each staging surface into its sample of the
 *    multisample surface (the sample mask picks the sample), a download
 *    draws each sample into its staging surface (the sample index comes in
 *    a constant block). Depth goes through depth-writing shaders; stencil
 *    is drawn one bit at a time with that bit as the stencil write mask.
 *
 *    A surface whose bindings do not allow the draw is transferred through
 *    a multisample work copy that has them. The draws run on the shim's
 *    internal context id with binding blocks of their own, so no context
 *    is disturbed; everything made here is gone before a transfer returns.
 *
 *    The per-draw constants go into the shim's constant ring, which is
 *    made on first use when the video blitter has not made it already.
 */
#include "hostops/shim/shim3dInt.h"

#include "base/util.h"
#include "public/qelMemMgr.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_util.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32 kUpload = 0, kDownload = 1;
constexpr uint32 kConstantBlockBytes = 256;
constexpr uint32 kConstantRingBytes = 0x20000;
constexpr uint32 kDim2D = 2;

/* The typed staging and view format of each typeless colour format. */
struct TypelessRow {
   // Used for colour surfaces, since a typeless format can't be rendered to or sampled directly.
   // Where the typed form is an integer one, the bits pass through the shader without conversion.
   uint32 typeless, typed;
};
constexpr TypelessRow kTypeless[] = {
   { SVGA3D_R32G32B32A32_TYPELESS, SVGA3D_R32G32B32A32_UINT },
   { SVGA3D_R32G32B32_TYPELESS, SVGA3D_R32G32B32_UINT },
   { SVGA3D_R16G16B16A16_TYPELESS, SVGA3D_R16G16B16A16_UINT },
   { SVGA3D_R32G32_TYPELESS, SVGA3D_R32G32_UINT },
   { SVGA3D_R10G10B10A2_TYPELESS, SVGA3D_R10G10B10A2_UINT },
   { SVGA3D_R8G8B8A8_TYPELESS, SVGA3D_R8G8B8A8_UINT },
   { SVGA3D_R16G16_TYPELESS, SVGA3D_R16G16_UINT },
   { SVGA3D_R32_TYPELESS, SVGA3D_R32_UINT },
   { SVGA3D_R8G8_TYPELESS, SVGA3D_R8G8_UINT },
   { SVGA3D_R16_TYPELESS, SVGA3D_R16_UINT },
   { SVGA3D_R8_TYPELESS, SVGA3D_R8_UINT },
   { SVGA3D_BC1_TYPELESS, SVGA3D_BC1_UNORM },
   { SVGA3D_BC2_TYPELESS, SVGA3D_BC2_UNORM },
   { SVGA3D_BC3_TYPELESS, SVGA3D_BC3_UNORM },
   { SVGA3D_BC4_TYPELESS, SVGA3D_BC4_UNORM },
   { SVGA3D_BC5_TYPELESS, SVGA3D_BC5_UNORM },
   { SVGA3D_B8G8R8A8_TYPELESS, SVGA3D_B8G8R8A8_UNORM },
   { SVGA3D_B8G8R8X8_TYPELESS, SVGA3D_B8G8R8X8_UNORM },
};

/* Depth formats: the typeless form, depth read as colour, stencil read as colour (0: none). */
struct DepthRow {
   uint32 depth, typeless, depthView, stencilView;
};
// The order of rows matters because FindDepth takes the first match and several rows share a
// typeless form. R24G8_TYPELESS resolves to the D24_UNORM_S8_UINT row and so keeps its stencil;
// R16_TYPELESS resolves to D16_UNORM.
constexpr DepthRow kDepth[] = {
   { SVGA3D_D16_UNORM, SVGA3D_R16_TYPELESS, SVGA3D_R16_UNORM, 0 },
   { SVGA3D_Z_D16, SVGA3D_R16_TYPELESS, SVGA3D_R16_UNORM, 0 },
   { SVGA3D_Z_DF16, SVGA3D_R16_TYPELESS, SVGA3D_R16_UNORM, 0 },
   { SVGA3D_D32_FLOAT, SVGA3D_R32_TYPELESS, SVGA3D_R32_FLOAT, 0 },
   { SVGA3D_Z_D32, SVGA3D_R32_TYPELESS, SVGA3D_R32_FLOAT, 0 },
   { SVGA3D_D32_FLOAT_S8X24_UINT, SVGA3D_R32G8X24_TYPELESS, SVGA3D_R32_FLOAT_X8X24,
     SVGA3D_X32_G8X24_UINT },
   { SVGA3D_D24_UNORM_S8_UINT, SVGA3D_R24G8_TYPELESS, SVGA3D_R24_UNORM_X8,
     SVGA3D_X24_G8_UINT },
   { SVGA3D_Z_D24S8, SVGA3D_R24G8_TYPELESS, SVGA3D_R24_UNORM_X8, SVGA3D_X24_G8_UINT },
   { SVGA3D_Z_D24S8_INT, SVGA3D_R24G8_TYPELESS, SVGA3D_R24_UNORM_X8, SVGA3D_X24_G8_UINT },
   { SVGA3D_Z_D15S1, SVGA3D_R24G8_TYPELESS, SVGA3D_R24_UNORM_X8, SVGA3D_X24_G8_UINT },
   { SVGA3D_Z_D24X8, SVGA3D_R24G8_TYPELESS, SVGA3D_R24_UNORM_X8, 0 },
   { SVGA3D_Z_DF24, SVGA3D_R24G8_TYPELESS, SVGA3D_R24_UNORM_X8, 0 },
};

/* Built-in pixel shaders (single-slice forms; the array form is the next id). */
enum : uint32 {
   // The id is the base plus the format class plus 3 for an array, so the copy shaders take six
   // ids in a row. A class 2 download from an array surface uses 8 + 2 + 3 = 13, just below the
   // depth shaders at 14.
   kLoadMSCopyPS = 8,       /* + class, + 3 for arrays */
   kLoadMSDepthPS = 14,
   kLoadMSStencilPS = 16,
   kLoadCopyPS = 18,        /* + class, + 3 for arrays */
   kWriteDepthPS = 24,
   kWriteStencilPS = 26,
};

// Formats outside the table, including those already typed, come back unchanged.
uint32
TypedForm(uint32 format)
{
   for (const TypelessRow &r : kTypeless) {
      if (r.typeless == format) {
         return r.typed;
      }
   }
   return format;
}

// Matches the depth format or its typeless form. Null means the format has no row, and the caller
// then uses the format itself for every role.
const DepthRow *
FindDepth(uint32 format)
{
   for (const DepthRow &r : kDepth) {
      if (r.depth == format || r.typeless == format) {
         return &r;
      }
   }
   return NULL;
}

uint32
BlockDesc(uint32 format)
{
   return SVGA3dSurface_LookupFormat(format)->blockDesc;
}

SVGA3dVolumeCopyBox
WholeBox(const QELRenderOpsSurfaceDesc &d)
{
   return SVGA3dVolumeCopyBox{ 0, 0, 0, d.width, d.height, d.depth, 0, 0, 0 };
}

/* A shim surface of the description's kind with the given format, bindings and samples. */
uint32
DefineShimSurface(QELRenderOpsSurfaceDesc desc)
{
   // The description is a copy, so the caller's own is untouched. The caller owns the surface
   // returned; Shim3D_MSFinish destroys those made for a transfer.
   desc.kind = QELRenderOpsSurface_Shim;
   desc.usage = QELRENDEROPS_USAGE_DEFAULT;
   uint32 sid = QELRenderOps_DefineSurface(Shim3D_RenderOps(), &desc);
   VERIFY(sid != SHIM3D_INVALID_ID);
   return sid;
}

// The view covers one mip and one slice, those named by the image. Whoever asks for it must
// destroy it.
VKRResourceView *
DefineView(uint32 kind, const SVGA3dSurfaceImageId &image, uint32 format)
{
   Shim3DViewDesc d = {};
   d.kind = kind;
   d.sid = image.sid;
   d.format = format;
   d.dimension = kDim2D;
   d.firstMip = image.mip;
   d.mipCount = 1;
   d.firstSlice = image.face;
   d.sliceCount = 1;
   VKRResourceView *view = Shim3D_Backend()->DefineView(&d, image.sid);
   VERIFY(view != NULL);
   return view;
}

/* The draws' target: render target 0, or the depth-stencil view for depth. */
void
BindTarget(Shim3DContext *ctx, Shim3DDirtyState *d, VKRResourceView *view, Bool depth)
{
   if (depth) {
      ctx->depthStencilView = view;
   } else {
      ctx->renderTargetViews[0] = view;
   }
   d->flags |= SHIM3D_DIRTY_RENDER_TARGETS;
   d->renderTargetCount = 1;
}

// Slot 0 is the only one marked, so the rest of the stage's resources aren't touched.
void
BindPixelResource(Shim3DContext *ctx, Shim3DDirtyState *d, VKRResourceView *view)
{
   ctx->shaderResources[SHIM3D_STAGE_PS][0] = view;
   d->flags |= SHIM3D_DIRTY_SHADER_RESOURCES;
   d->stages[SHIM3D_STAGE_PS].shaderResourceMask[0] = 1;
   d->stages[SHIM3D_STAGE_PS].shaderResourceMask[1] = 0;
}

void
SetState(Shim3DDirtyState *d, uint32 bit)
{
   d->flags |= SHIM3D_DIRTY_RENDER_STATES;
   d->renderStates |= SHIM3D_RS_BIT(bit);
}

/* Uploads {sample, bit, 0...} and binds it as pixel constant buffer 0. */
void
BindConstants(Shim3DMSPlan *plan, Shim3DContext *ctx, uint32 sample, uint32 bit)
{
   uint32 block[kConstantBlockBytes / 4] = {};
   block[0] = sample;
   block[1] = bit;
   uint32 offset = 0;
   // Each upload goes to a new place in the ring, so a draw's constants aren't written over by
   // those of the next one. A block takes 256 bytes, which makes room for 512 blocks in a ring of
   // 0x20000 bytes, and the binding needs the offset to be a multiple of that size.
   SHIM_RingBuffer_Upload(&Shim3DGlobal.constantRing, block, sizeof block, &offset);
   ASSERT(offset % kConstantBlockBytes == 0);
   plan->constants = { Shim3DGlobal.constantRing.sid, offset, kConstantBlockBytes };
   ctx->constantBuffers[SHIM3D_STAGE_PS][0] = plan->constants;
   plan->dirty.flags |= SHIM3D_DIRTY_SHADER_CONST_BUFFER;
   plan->dirty.stages[SHIM3D_STAGE_PS].constantBufferMask |= 1;
}

void
Draw(Shim3DMSPlan *plan, Shim3DContext *ctx)
{
   Shim3D_Backend()->DXDraw(Shim3DGlobal.internalContextId, ctx, &plan->dirty, 4, 0);
}

// The second block is drawn only for formats with stencil. Depth without stencil still allocates
// two blocks but draws just the first.
uint32
NumDrawnBlocks(const Shim3DMSPlan *plan)
{
   return plan->stencil ? 2 : 1;
}

/*
 * Stencil to 0 before its bits are drawn one by one. The backend's slot
 * takes the DX clear flags (1 depth, 2 stencil); the legacy stencil flag 4
 * would clear nothing and leave old stencil bits under the drawn ones.
 */
constexpr uint16 kDXClearStencil = 0x2;

void
ClearStencil(Shim3DMSPlan *plan, Shim3DContext *ctx, VKRResourceView *view)
{
   // Only the stencil flag is passed, so the depth value 0.0 has no effect and depth already in
   // the view survives.
   Shim3D_Backend()->DXClearDepthStencilView(Shim3DGlobal.internalContextId, ctx,
                                             &plan->dirty, view, kDXClearStencil, 0, 0.0f);
}

}  // namespace


void
Shim3D_MSPlan(Shim3DMSPlan *plan, uint32 direction, uint32 numSamples,
              const SVGA3dSurfaceImageId *image)
{
   ASSERT(QELRenderOps_IsGLLocked());
   ASSERT(direction == kUpload || direction == kDownload);
   plan->direction = direction;
   plan->image = *image;
   QELRenderOps_GetSurfaceSpec(image->sid, &plan->desc);
   const QELRenderOpsSurfaceDesc &desc = plan->desc;
   ASSERT(numSamples <= SHIM3D_MS_MAX_SAMPLES);
   ASSERT((desc.miscFlags & QELRENDEROPS_MISC_MULTISAMPLE) != 0 && desc.sampleCount > 1);
   ASSERT(desc.width != 0 && desc.height != 0 && desc.depth != 0);
   UNUSED_PARAM(numSamples);

   /* Formats. */
   const uint32 typed = TypedForm(desc.format);
   // A typeless surface isn't a depth format by itself, so the depth binding decides. R32_TYPELESS
   // bound as depth-stencil is handled as D32_FLOAT, and without that binding as plain R32_UINT
   // colour.
   const Bool depthBound = (desc.bindFlags & QELRENDEROPS_BIND_DEPTH_STENCIL) != 0;
   if (SVGA3dSurface_IsDepthFormat(typed) || depthBound) {
      const DepthRow *row = FindDepth(desc.format);
      if (row != NULL) {
         // Four formats are needed because depth is written as depth but read as colour: the
         // typeless one for surfaces and memory images, the depth one for targets, and one view
         // format each for reading depth and stencil.
         plan->workFormat = row->typeless;
         plan->targetFormat = row->depth;
         plan->colorViewFormat = row->depthView;
         plan->stencilViewFormat = row->stencilView;
      } else {
         plan->workFormat = plan->targetFormat = desc.format;
         plan->colorViewFormat = plan->stencilViewFormat = desc.format;
      }
      ASSERT(SVGA3dSurface_IsDepthFormat(plan->targetFormat));
   } else {
      plan->workFormat = desc.format;
      plan->targetFormat = typed;
      plan->colorViewFormat = typed;
      plan->stencilViewFormat = 0;
   }
   const uint32 targetDesc = BlockDesc(plan->targetFormat);
   plan->depth = SVGA3dSurface_IsDepthFormat(plan->targetFormat) ? 1 : 0;
   plan->stencil = (targetDesc & BLOCK_DEPTH) != 0 && (targetDesc & BLOCK_STENCIL) != 0;

   /* The work image: the surface, or a copy with the bindings the draws need. */
   uint32 missing = 0;
   // An upload draws into the surface, so it needs a depth-stencil or render target binding. A
   // download reads it in a shader, so it needs a shader resource binding, and a surface in a true
   // depth format always goes through a typeless copy because it can't be viewed as colour.
   if (direction == kUpload) {
      const uint32 need = plan->depth ? QELRENDEROPS_BIND_DEPTH_STENCIL
                                      : QELRENDEROPS_BIND_RENDER_TARGET;
      missing = (desc.bindFlags & need) == 0 ? need : 0;
   } else if ((desc.bindFlags & QELRENDEROPS_BIND_SHADER_RESOURCE) == 0 ||
              SVGA3dSurface_IsDepthFormat(desc.format)) {
      missing = plan->depth ? QELRENDEROPS_BIND_SHADER_RESOURCE |
                                 QELRENDEROPS_BIND_DEPTH_STENCIL
                            : QELRENDEROPS_BIND_SHADER_RESOURCE;
   }
   if (missing != 0) {
      ASSERT(desc.numMipLevels == 1);
      // The copy holds a single array slice, so the image's face becomes face 0 here while the mip
      // number stays. The memory pointers are cleared so the copy doesn't refer to the original's
      // storage.
      QELRenderOpsSurfaceDesc work = desc;
      work.format = plan->workFormat;
      work.arraySize = 1;
      work.bindFlags = (uint16)missing;
      work.miscFlags = (uint16)(desc.miscFlags | 0x10u);
      work.sysMem = 0;
      work.sysMemPitch = 0;
      work.rendererWord = 0;
      plan->work = { DefineShimSurface(work), 0, image->mip };
      plan->workCopy = 1;
      QELRenderOps_GetSurfaceSpec(plan->work.sid, &plan->workDesc);
   } else {
      plan->work = *image;
      plan->workDesc = desc;
   }

   // The class picks one of three copy shaders: 0 for signed integers, 1 for unsigned integers, 2
   // for everything else, such as normalized and float formats.
   if ((targetDesc & BLOCK_NORM) != 0) {
      plan->formatClass = 2;
   } else if ((targetDesc & BLOCK_SINT) != 0) {
      plan->formatClass = 0;
   } else if ((targetDesc & BLOCK_UINT) != 0) {
      plan->formatClass = 1;
   } else {
      plan->formatClass = 2;
   }

   /* Binding blocks with the built-in shaders. */
   Shim3D_SetAllDirty(&plan->dirty);
   const uint32 blocks = plan->depth ? 2 : 1;
   // Depth gets a block per pass, the first with the depth shader and the second with the stencil
   // shader. Each block is a full context of its own carrying the internal context's id.
   for (uint32 i = 0; i < blocks; i++) {
      plan->blocks[i] = (Shim3DContext *)QELMM_SafeCalloc(QELMMPool_Shim3D, 1,
                                                          sizeof(Shim3DContext));
      plan->blocks[i]->id = Shim3DGlobal.internalContextId;
      plan->blocks[i]->dx = 1;
      Shim3DContext_Reset(plan->blocks[i]);
   }
   const uint32 arrays = plan->workDesc.arraySize > 1 ? 1 : 0;
   if (plan->depth) {
      const uint32 depthPS = direction == kUpload ? kWriteDepthPS : kLoadMSDepthPS;
      const uint32 stencilPS = direction == kUpload ? kWriteStencilPS : kLoadMSStencilPS;
      Shim3DShaders_BindBuiltin(depthPS + arrays, plan->blocks[0], &plan->dirty);
      Shim3DShaders_BindBuiltin(stencilPS + arrays, plan->blocks[1], &plan->dirty);
   } else {
      const uint32 copyPS = direction == kUpload ? kLoadCopyPS : kLoadMSCopyPS;
      Shim3DShaders_BindBuiltin(copyPS + plan->formatClass + 3 * arrays, plan->blocks[0],
                                &plan->dirty);
   }

   /* The constant ring; the video blitter's when it runs, else one of these transfers'. */
   if (Shim3DGlobal.constantRing.sid == SHIM3D_INVALID_ID) {
      SHIM_RingBuffer_Define(&Shim3DGlobal.constantRing, kConstantRingBytes,
                             QELRENDEROPS_BIND_CONSTANT_BUFFER, 0);
   }
   ASSERT(Shim3DGlobal.constantRing.sid != SHIM3D_INVALID_ID);

   if (direction == kUpload) {
      const uint32 kind = plan->depth ? SHIM3D_VIEW_DS : SHIM3D_VIEW_RT;
      // Both passes of an upload write through this one view, so stencil is cleared once here,
      // before the first draw. A format with stencil also has depth, so blocks[1] exists.
      plan->views[0] = DefineView(kind, plan->work, plan->targetFormat);
      if (plan->stencil) {
         ClearStencil(plan, plan->blocks[1], plan->views[0]);
      }
   }

   static const QELRenderOpsBlendTarget copy = { 0, 2, 1, 1, 2, 1, 1, 0xF, 0, 0, 0 };
   plan->blend = Shim3D_Backend()->DefineBlendState(FALSE, 0, (const uint8 *)&copy, 1);
   ASSERT(plan->blend != NULL);

   // The size of the image's mip, kept to at least 1: a width of 100 at mip 2 gives 25, and a
   // width of 3 gives 1 instead of 0.
   const float width = (float)std::max(1u, plan->workDesc.width >> image->mip);
   const float height = (float)std::max(1u, plan->workDesc.height >> image->mip);
   for (uint32 i = 0; i < NumDrawnBlocks(plan); i++) {
      Shim3DContext *ctx = plan->blocks[i];
      ctx->viewports[0] = { 0.0f, 0.0f, width, height, 0.0f, 1.0f };
      ctx->blendState = plan->blend;
      if (direction == kUpload) {
         BindTarget(ctx, &plan->dirty, plan->views[0], plan->depth);
      } else {
         // A download reads depth and stencil through separate views, since each needs its own
         // format, and the second exists only when there is stencil.
         const uint32 format = i == 0 ? plan->colorViewFormat : plan->stencilViewFormat;
         plan->views[i] = DefineView(SHIM3D_VIEW_SR, plan->work, format);
         BindPixelResource(ctx, &plan->dirty, plan->views[i]);
      }
   }

   // The copy must hold the surface's contents before it is sampled. An upload goes the other way
   // and copies back in Shim3D_MSFinish, once the samples are drawn.
   if (direction == kDownload && plan->workCopy) {
      SVGA3dVolumeCopyBox box = WholeBox(plan->workDesc);
      Shim3D_Backend()->DXPredCopyRegion(Shim3DGlobal.internalContextId, plan->blocks[0],
                                         &plan->dirty, image, &plan->work, &box, FALSE);
   }
}


void
Shim3D_MSStage(Shim3DMSPlan *plan, const SVGA3dBltImage *images, uint32 numSamples)
{
   ASSERT(numSamples == plan->workDesc.sampleCount && numSamples <= SHIM3D_MS_MAX_SAMPLES);
   // Recorded for Shim3D_MSFinish, which destroys this many staging surfaces. The draw loop counts
   // by sampleCount instead, so the two must be equal, as asserted above.
   plan->numSamples = numSamples;
   const SVGA3dVolumeCopyBox box = WholeBox(plan->workDesc);
   for (uint32 s = 0; s < numSamples; s++) {
      QELRenderOpsSurfaceDesc staging = {};
      staging.format = plan->workFormat;
      staging.width = images[s].width;
      staging.height = images[s].height;
      staging.depth = images[s].depth;
      staging.numMipLevels = 1;
      staging.arraySize = 1;
      // On upload the staging surface is the source of a draw; on download it is the target, so it
      // needs a depth-stencil or render target binding as well.
      if (plan->direction == kUpload) {
         staging.bindFlags = QELRENDEROPS_BIND_SHADER_RESOURCE;
      } else {
         staging.bindFlags = plan->depth ? QELRENDEROPS_BIND_SHADER_RESOURCE |
                                              QELRENDEROPS_BIND_DEPTH_STENCIL
                                         : QELRENDEROPS_BIND_SHADER_RESOURCE |
                                              QELRENDEROPS_BIND_RENDER_TARGET;
      }
      staging.miscFlags = 0x10;
      staging.type = plan->workDesc.type;
      staging.sampleCount = 1;
      plan->staging[s] = DefineShimSurface(staging);
      if (plan->direction == kUpload) {
         SVGA3dBltImage src = images[s];
         // The image is relabelled with the staging surface's own format in a local copy, so the
         // caller's description keeps its format.
         src.format = plan->workFormat;
         const SVGA3dSurfaceImageId dst = { plan->staging[s], 0, 0 };
         QELRenderOps_UploadSysMemToSurfaceOps(Shim3D_RenderOps(), &src, &dst, 0, &box);
      }
   }
}


void
Shim3D_MSDraw(Shim3DMSPlan *plan)
{
   // Pass 0 draws colour or depth, pass 1 stencil. Four samples of D24_UNORM_S8_UINT take 4 depth
   // draws plus 4 times 8 stencil draws, 36 in all.
   for (uint32 i = 0; i < NumDrawnBlocks(plan); i++) {
      Shim3DContext *ctx = plan->blocks[i];
      const Bool stencilPass = i == 1;
      ASSERT(!stencilPass || (plan->depth && plan->stencil));
      // The two passes share one dirty record but have different blocks, so everything is marked
      // dirty when the block changes; otherwise state from the first block would stay in force.
      Shim3D_SetAllDirty(&plan->dirty);
      for (uint32 s = 0; s < plan->workDesc.sampleCount; s++) {
         const SVGA3dSurfaceImageId staging = { plan->staging[s], 0, 0 };
         VKRResourceView *view;
         if (plan->direction == kDownload) {
            // The stencil pass sets its constants for each bit further down. An upload's first
            // pass sets none, because the sample mask already says which sample is written.
            if (!stencilPass) {
               BindConstants(plan, ctx, s, 0);
            }
            view = DefineView(plan->depth ? SHIM3D_VIEW_DS : SHIM3D_VIEW_RT, staging,
                              plan->targetFormat);
            // Each staging surface is cleared in both passes, the second time just before its
            // stencil bits are drawn. The depth drawn in the first pass is kept because only
            // stencil is cleared.
            if (plan->depth && plan->stencil) {
               ClearStencil(plan, ctx, view);
            }
            BindTarget(ctx, &plan->dirty, view, plan->depth);
         } else {
            view = DefineView(SHIM3D_VIEW_SR, staging,
                              stencilPass ? plan->stencilViewFormat : plan->colorViewFormat);
            BindPixelResource(ctx, &plan->dirty, view);
            // One bit per sample: sample 2 gives mask 4, so the draw changes that sample and
            // leaves the others as they are.
            ctx->renderState.sampleMask = 1u << s;
            SetState(&plan->dirty, SHIM3D_RS_BLEND);
         }
         if (stencilPass) {
            // The constant tells the shader which bit to test and the write mask limits the draw
            // to the same bit, so for bit 3 both are 8. The bits add up over eight draws on a
            // stencil that started at 0.
            for (uint32 b = 0; b < 8; b++) {
               BindConstants(plan, ctx, s, 1u << b);
               ctx->renderState.stencilWriteMask = 1u << b;
               SetState(&plan->dirty, SHIM3D_RS_STENCIL_WRITE_MASK);
               Draw(plan, ctx);
            }
         } else {
            Draw(plan, ctx);
         }
         // Taken out of the block before the view is destroyed, so that the block isn't left
         // pointing to it.
         if (plan->direction == kDownload) {
            ctx->depthStencilView = NULL;
            ctx->renderTargetViews[0] = NULL;
         } else {
            ctx->shaderResources[SHIM3D_STAGE_PS][0] = NULL;
         }
         Shim3D_Backend()->DestroyView(view);
      }
   }
}


void
Shim3D_MSFinish(Shim3DMSPlan *plan, SVGA3dBltImage *images)
{
   // Matches what Shim3D_MSPlan made: one shared target view for an upload, one source view per
   // pass for a download. They go before the surfaces they look at.
   const uint32 numViews = plan->direction == kUpload ? 1 : NumDrawnBlocks(plan);
   for (uint32 i = 0; i < numViews; i++) {
      Shim3D_Backend()->DestroyView(plan->views[i]);
      plan->views[i] = NULL;
   }
   const SVGA3dVolumeCopyBox box = WholeBox(plan->workDesc);
   if (plan->workCopy) {
      // An upload's samples are still only in the work copy, so they are moved to the real surface
      // before the copy is destroyed. The first block is used for this, which is why the blocks
      // are freed later.
      if (plan->direction == kUpload) {
         Shim3D_Backend()->DXPredCopyRegion(Shim3DGlobal.internalContextId, plan->blocks[0],
                                            &plan->dirty, &plan->work, &plan->image, &box,
                                            FALSE);
      }
      QELRenderOps_DestroySurface(Shim3D_RenderOps(), plan->work.sid);
   }
   for (uint32 s = 0; s < plan->numSamples; s++) {
      // Each sample is read back before its staging surface is destroyed. The images are touched
      // only on this path, so an upload may pass null for them.
      if (plan->direction == kDownload) {
         SVGA3dBltImage dst = images[s];
         dst.format = plan->workFormat;
         const SVGA3dSurfaceImageId src = { plan->staging[s], 0, 0 };
         QELRenderOps_DownloadSurfaceToSysMemOps(Shim3D_RenderOps(), &src, &dst, &box);
      }
      QELRenderOps_DestroySurface(Shim3D_RenderOps(), plan->staging[s]);
   }
   Shim3D_Backend()->DestroyBlendState(plan->blend);
   for (uint32 i = 2; i-- > 0;) {
      if (plan->blocks[i] != NULL) {
         QELMM_Free(QELMMPool_Shim3D, plan->blocks[i]);
         plan->blocks[i] = NULL;
      }
   }
   // The draws ran under the internal context's id but with other blocks, so its own record no
   // longer matches what the backend has bound. Marking everything dirty makes its next use send
   // all its state again.
   Shim3D_SetAllDirty(&Shim3DContext_Get(Shim3DGlobal.internalContextId)->dirty);
}


void
Shim3D_UploadSysMemToSurfaceMS(const SVGA3dBltImage *srcs, uint32 numSamples, QELImage *dst)
{
   // The plan has to start zeroed: planning sets workCopy only when a copy is made and blocks only
   // as needed, and Shim3D_MSFinish tests both to decide what to release. The four steps must run
   // in this order.
   Shim3DMSPlan plan = {};
   Shim3D_MSPlan(&plan, kUpload, numSamples, dst);
   Shim3D_MSStage(&plan, srcs, numSamples);
   Shim3D_MSDraw(&plan);
   Shim3D_MSFinish(&plan, NULL);
}


void
Shim3D_DownloadSurfaceToSysMemMS(QELImage *src, SVGA3dBltImage *dsts, uint32 numSamples)
{
   Shim3DMSPlan plan = {};
   Shim3D_MSPlan(&plan, kDownload, numSamples, src);
   Shim3D_MSStage(&plan, dsts, numSamples);
   Shim3D_MSDraw(&plan);
   // Unlike an upload, a download passes its images here too, because the memory is filled only in
   // this last step, after every sample has been drawn into its staging surface.
   Shim3D_MSFinish(&plan, dsts);
}
