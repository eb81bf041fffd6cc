/*
 * shimWideLines.cpp --
 *
 *    Wide-line emulation. Lines wider than the device rasterises are drawn
 *    through a geometry shader made from the bound vertex shader's output
 *    signature: it turns each line, or each edge of a triangle drawn in
 *    wireframe, into a screen-aligned quad, reading the width and the
 *    viewport size from a 16-byte constant buffer. Per vertex shader the
 *    module keeps the signature and up to four geometry shaders (smooth or
 *    plain lines, lines or wireframe triangles). For one draw it changes
 *    the context's fill mode, cull mode, geometry shader and geometry
 *    constant buffer 0; the restore after the draw puts them back.
 *
 *    The state is Shim3DGlobal.wideLines, enabled by wideLinesActive; it
 *    lives on the rendering thread under glLock like the rest of the shim.
 */
#include "hostops/shim/shim3dInt.h"

#include "base/log.h"
#include "base/util.h"
#include "lib/zngi/zngiShaders.h"
#include "public/qelMemMgr.h"
#include "public/svga3d_formats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

/* SVGA3D primitive types a draw can have. */
enum : uint32 {
   kTriangleList = 1,
   kLineList = 3,
   kLineStrip = 4,
   kTriangleStrip = 5,
   kTriangleFan = 6,
};

enum : uint8 { kFillWireframe = 2, kFillSolid = 3 };
enum : uint8 { kCullNone = 1 };
enum : uint32 { kVariantSmooth = 1, kVariantWireframe = 2 };

constexpr uint32 kInitialTableSize = 512;
constexpr uint32 kConstantBytes = 16;

/* Process-wide: the unsupported combination is reported once. */
bool gLoggedUnsupported;

Shim3DWideLineState &
W()
{
   return Shim3DGlobal.wideLines;
}

size_t
RecordBytes(uint32 count)
{
   return offsetof(Shim3DWideLineShader, entries) + sizeof(ZNGISigEntry) * count;
}

/* The geometry shader of the variant for the record, made on first use; all ones when none can be. */
uint32
GeometryShader(Shim3DWideLineShader *r, uint32 variant)
{
   if (r->geometryShaders[variant] < 0) {
      const uint32 smooth = variant & kVariantSmooth;
      ZNGIProgram *words = (variant & kVariantWireframe)
                              ? ZNGIShaders_WireframeWideLineGS(r->entries, r->count, smooth)
                              : ZNGIShaders_WideLineGS(r->entries, r->count, smooth);
      uint32 id = Shim3DContext_AllocShaderId();
      if (id == SHIM3D_INVALID_ID) {
         ZNGIEmit_FreeProgram(words);
         return SHIM3D_INVALID_ID;
      }
      ASSERT(id < SHIM3D_NUM_HOST_SHADERS);
      Shim3D_Backend()->DefineShader(SHIM3D_STAGE_GS, id, words, NULL);
      ZNGIEmit_FreeProgram(words);
      r->geometryShaders[variant] = (int16)id;
   }
   return (uint32)r->geometryShaders[variant];
}

/* The constant buffer, defined on first use; FALSE when it cannot be. */
Bool
ConstantSurface(void)
{
   if (W().constantSid != SHIM3D_INVALID_ID) {
      return TRUE;
   }
   QELRenderOpsSurfaceDesc desc = {};
   desc.format = SVGA3D_BUFFER;
   desc.width = kConstantBytes;
   desc.height = 1;
   desc.depth = 1;
   desc.numMipLevels = 1;
   desc.arraySize = 1;
   desc.bufferStride = 0;
   desc.kind = QELRenderOpsSurface_Shim;
   desc.bindFlags = QELRENDEROPS_BIND_CONSTANT_BUFFER;
   desc.usage = 2;
   desc.type = 0;
   desc.sampleCount = 1;
   uint32 sid = QELRenderOps_DefineSurface(Shim3D_RenderOps(), &desc);
   if (sid == SHIM3D_INVALID_ID) {
      return FALSE;
   }
   W().constantSid = sid;
   Log("ShimWideLines: Created QELSurfaceID: %u.", sid);
   return TRUE;
}

void
UploadConstants(const float constants[4])
{
   SVGA3dBltImage src = {};
   src.format = SVGA3D_BUFFER;
   src.width = kConstantBytes;
   src.height = 1;
   src.depth = 1;
   src.rowPitch = kConstantBytes;
   src.slicePitch = kConstantBytes;
   src.data = const_cast<float *>(constants);
   SVGA3dSurfaceImageId dst = { W().constantSid, 0, 0 };
   SVGA3dVolumeCopyBox box = {};
   box.w = kConstantBytes;
   box.h = 1;
   box.d = 1;
   QELRenderOps_UploadSysMemToSurfaceOps(Shim3D_RenderOps(), &src, &dst, 0, &box);
}

}  // namespace


void
Shim3DWideLines_Init(void)
{
   const Shim3DCaps &caps = Shim3DGlobal.caps;
   if (caps.maxLineWidth >= 10.0f) {
      return;
   }
   Shim3DWideLineState &w = W();
   /* The largest floats below 1.5 and 3.0: a width of 1.5 (or 3.0) is emulated. */
   w.threshold = std::max(caps.maxLineWidth, std::nextafter(1.5f, 0.0f));
   w.smoothThreshold = std::max(caps.maxSmoothLineWidth, std::nextafter(3.0f, 0.0f));
   w.shaders = (Shim3DWideLineShader **)QELMM_SafeCalloc(QELMMPool_Shim3D, kInitialTableSize,
                                                          sizeof *w.shaders);
   w.tableSize = kInitialTableSize;
   w.count = 0;
   w.constantSid = SHIM3D_INVALID_ID;
   Shim3DGlobal.wideLinesActive = 1;
}


void
Shim3DWideLines_Exit(void)
{
   Shim3DWideLineState &w = W();
   ASSERT(w.count == 0);
   QELMM_Free(QELMMPool_Shim3D, w.shaders);
   w.shaders = NULL;
   w.tableSize = 0;
   if (w.constantSid != SHIM3D_INVALID_ID) {
      QELRenderOps_DestroySurface(Shim3D_RenderOps(), w.constantSid);
      w.constantSid = SHIM3D_INVALID_ID;
   }
   Shim3DGlobal.wideLinesActive = 0;
}


void
Shim3DWideLines_RegisterShader(const ZNGIEmitter *emitter, uint32 id)
{
   Shim3DWideLineState &w = W();
   ASSERT(Shim3DGlobal.wideLinesActive);
   ASSERT(id < SHIM3D_NUM_HOST_SHADERS);
   const uint32 n = ZNGIEmit_GetOutputCount(emitter);
   ASSERT(n <= 32);
   auto *r = (Shim3DWideLineShader *)QELMM_SafeCalloc(QELMMPool_Shim3D, 1, RecordBytes(n));
   if (!ZNGIEmit_GetVSOutputSignature(emitter, r->entries, n)) {
      /* No POSITION output: nothing to expand. */
      QELMM_Free(QELMMPool_Shim3D, r);
      return;
   }
   r->count = (uint8)n;
   ASSERT(w.tableSize > 1);
   if (id >= w.tableSize) {
      uint32 size = 3 * id > 32769 ? SHIM3D_NUM_HOST_SHADERS : (3 * id) / 2;
      VERIFY(id < size);
      w.shaders = (Shim3DWideLineShader **)QELMM_SafeRealloc(QELMMPool_Shim3D, w.shaders,
                                                              size * sizeof *w.shaders);
      memset(w.shaders + w.tableSize, 0, (size - w.tableSize) * sizeof *w.shaders);
      w.tableSize = size;
   }
   ASSERT(w.shaders[id] == NULL);
   for (int16 &gs : r->geometryShaders) {
      gs = -1;
   }
   w.shaders[id] = r;
   w.count++;
}


void
Shim3DWideLines_UnregisterShader(uint32 id)
{
   Shim3DWideLineState &w = W();
   ASSERT(w.shaders != NULL && Shim3DGlobal.wideLinesActive);
   ASSERT(id < SHIM3D_NUM_HOST_SHADERS);
   if (id >= w.tableSize || w.shaders[id] == NULL) {
      return;
   }
   Shim3DWideLineShader *r = w.shaders[id];
   w.count--;
   ASSERT(w.count >= 0);
   w.shaders[id] = NULL;
   for (int16 gs : r->geometryShaders) {
      if (gs >= 0) {
         Shim3D_Backend()->DestroyShader((uint32)gs);
         Shim3D_FreeShaderId((uint32)gs);
      }
   }
   QELMM_Free(QELMMPool_Shim3D, r);
}


void
Shim3DWideLines_MarkDirty(const Shim3DWideLineDraw *rec, Shim3DDirtyState *d)
{
   ASSERT(rec->fillModeChanged <= 1 && rec->cullModeChanged <= 1);
   d->flags |= rec->flags;
   d->shaderStages |= 1u << SHIM3D_STAGE_GS;
   d->stages[SHIM3D_STAGE_GS].constantBufferMask |= 1u;
   if (rec->fillModeChanged) {
      d->renderStates |= SHIM3D_RS_BIT(SHIM3D_RS_FILL_MODE);
   }
   if (rec->cullModeChanged) {
      d->renderStates |= SHIM3D_RS_BIT(SHIM3D_RS_CULL_MODE);
   }
}


void
Shim3DWideLines_Setup(Shim3DContext *ctx, Shim3DDirtyState *d, Shim3DWideLineDraw *rec)
{
   Shim3DWideLineState &w = W();
   Shim3DRenderState &rs = ctx->renderState;
   ASSERT(Shim3DGlobal.wideLinesActive);
   rec->fillModeChanged = 0;
   rec->cullModeChanged = 0;
   const Bool smooth = rs.antialiasMode == 2;

   uint32 variant = smooth ? (uint32)kVariantSmooth : 0u;
   uint8 cullMode = rs.cullMode;
   float sign;
   switch (ctx->topology) {
   case kLineList:
   case kLineStrip:
      if (cullMode == 2 || cullMode == 4) {
         cullMode = kCullNone;
         rec->cullModeChanged = 1;
      }
      rec->fillModeChanged = rs.fillMode != kFillSolid;
      sign = rs.frontWinding == 2 ? 1.0f : -1.0f;
      break;
   case kTriangleList:
   case kTriangleStrip:
   case kTriangleFan:
      if (rs.fillMode != kFillWireframe) {
         return;
      }
      variant |= kVariantWireframe;
      rec->fillModeChanged = 1;
      sign = 1.0f;
      break;
   default:
      return;
   }

   const uint32 ownGS = ctx->shaders[SHIM3D_STAGE_GS].shaderId;
   ASSERT(ownGS == SHIM3D_INVALID_ID || ownGS < SHIM3D_NUM_HOST_SHADERS);
   if (ownGS != SHIM3D_INVALID_ID) {
      /*
       * The context's own geometry shader would be replaced; with stream
       * output bound its output would be captured as quads. Thin lines.
       */
      if (!gLoggedUnsupported) {
         gLoggedUnsupported = true;
         Log("Wide lines not supported for a state combination at draw time.\n");
      }
      return;
   }

   const uint32 vs = ctx->shaders[SHIM3D_STAGE_VS].shaderId;
   ASSERT(vs < SHIM3D_NUM_HOST_SHADERS && vs < w.tableSize);
   Shim3DWideLineShader *r = w.shaders[vs];
   if (r == NULL) {
      ASSERT(ctx->streamOutput != NULL);
      return;
   }
   const uint32 gs = GeometryShader(r, variant);
   if (gs == SHIM3D_INVALID_ID || !ConstantSurface()) {
      return;
   }

   rec->flags = SHIM3D_DIRTY_SHADERS | SHIM3D_DIRTY_SHADER_CONST_BUFFER;
   if (rec->fillModeChanged || rec->cullModeChanged) {
      rec->flags |= SHIM3D_DIRTY_RENDER_STATES;
   }
   rec->savedFillMode = rs.fillMode;
   rec->savedCullMode = rs.cullMode;
   Shim3DWideLines_MarkDirty(rec, d);

   rs.fillMode = kFillSolid;
   rs.cullMode = cullMode;
   ctx->shaders[SHIM3D_STAGE_GS].shaderId = gs;

   const float width = rs.lineWidth;
   const float vw = ctx->viewports[0].width;
   const float vh = ctx->viewports[0].height;
   float wide;
   float constants[4];
   if (!smooth) {
      wide = roundf(width) * sign;
      constants[0] = wide / vw;
      constants[1] = wide / vh;
      constants[2] = vw;
      constants[3] = vh;
   } else {
      /* Whole eighths of the width plus 7/8, for the extended ends. */
      wide = truncf((std::max(width, 1.0f) + 0.875f) * 8.0f) * 0.125f * sign;
      constants[0] = -wide / vw;
      constants[1] = wide / vh;
      constants[2] = 1.0f / vw;
      constants[3] = 1.0f / vh;
   }
   ctx->constantBuffers[SHIM3D_STAGE_GS][0] = { w.constantSid, 0, kConstantBytes };

   if (wide == w.lastWidth && vw == w.lastViewportWidth && vh == w.lastViewportHeight) {
      return;
   }
   w.lastWidth = wide;
   w.lastViewportWidth = vw;
   w.lastViewportHeight = vh;
   UploadConstants(constants);
}


void
Shim3DWideLines_Restore(Shim3DContext *ctx, Shim3DDirtyState *d, const Shim3DWideLineDraw *rec,
                        const Shim3DConstantBuffer *saved)
{
   ASSERT(rec->flags != 0);
   Shim3DWideLines_MarkDirty(rec, d);
   ctx->renderState.fillMode = rec->savedFillMode;
   ctx->renderState.cullMode = rec->savedCullMode;
   ctx->shaders[SHIM3D_STAGE_GS].shaderId = SHIM3D_INVALID_ID;
   ctx->constantBuffers[SHIM3D_STAGE_GS][0] = *saved;
}


void
Shim3D_PrepareWideLines(Shim3DContext *ctx, Shim3DDirtyState *d, Shim3DWideLineDraw *rec)
{
   memset(rec, 0, sizeof *rec);
   if (!Shim3DGlobal.wideLinesActive) {
      return;
   }
   const Shim3DRenderState &rs = ctx->renderState;
   /* The same byte that picks the smooth variant in the set-up. */
   const float threshold = rs.antialiasMode == 2 ? W().smoothThreshold : W().threshold;
   if (rs.lineWidth > threshold) {
      Shim3DWideLines_Setup(ctx, d, rec);
   }
}


void
Shim3D_FinishWideLines(Shim3DContext *ctx, Shim3DDirtyState *d, const Shim3DWideLineDraw *rec,
                       const Shim3DConstantBuffer *saved)
{
   if (rec->flags != 0) {
      Shim3DWideLines_Restore(ctx, d, rec, saved);
   }
}
