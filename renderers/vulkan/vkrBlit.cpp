/*
 * The quad blit engine (see vkrBlit.h).
 *
 * Every operation ends in DrawQuad: the four vertices of the quad go in as
 * inline vertex data, the render target, shaders, constants, blend state,
 * viewport, scissor and shader resources are set on the encoder, and one
 * four-vertex strip is drawn outside any guest query.
 */
#include "renderers/vulkan/vkrBlit.h"

#include "base/log.h"
#include "base/util.h"
#include "hostops/shim/shim3d.h"
#include "lib/zngi/zngiShaders.h"
#include "public/qelMemMgr.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_util.h"
#include "renderers/vulkan/vkrBlend.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrDraw.h"
#include "renderers/vulkan/vkrFormat.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSampler.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrSurface.h"

#include <algorithm>
#include <cstring>

namespace {

/* Draws of the engine run outside every guest context's queries. */
constexpr uint32 kNoContext = 0xffffffffu;
// Size of the inline vertex data of one quad; DrawQuad passes it with the stride of a single
// vertex.
constexpr uint32 kVertexBytes = SHIM3D_QUAD_FLOATS * sizeof(float);
constexpr uint32 kVertexStride = SHIM3D_QUAD_VERTEX_FLOATS * sizeof(float);

/* Guest blend factors, equations and logic ops (VKRGuestBlendTarget values). */
enum : uint8 {
   // These are guest numbers and not Vulkan ones, because MakeBlend goes through
   // VKRBlend_DefineBlendState. They index its factor table: 2 is one, 6 is one minus source
   // alpha, 19 is one minus constant alpha.
   kFactorZero = 1,
   kFactorOne = 2,
   kFactorInvSrcAlpha = 6,
   kFactorInvBlendFactorAlpha = 19,
   kOpAdd = 1,
};
enum : uint8 {
   // The values follow the order of the guest logic-op table in vkrBlend.cpp and also index
   // logicOpBlend, so they cannot be renumbered here alone.
   kLogicClear = 0, kLogicSet = 1, kLogicCopy = 2, kLogicCopyInverted = 3, kLogicNoOp = 4,
   kLogicInvert = 5, kLogicAnd = 6, kLogicNand = 7, kLogicOr = 8, kLogicNor = 9,
   kLogicXor = 10, kLogicEquivalent = 11, kLogicAndReverse = 12, kLogicAndInverted = 13,
   kLogicOrReverse = 14, kLogicOrInverted = 15,
};
// Fills entry 0 of kKindLogicOps. The lookup tests for kinds 1 to 6 first, so this value is not
// used as an index.
constexpr uint8 kNoLogicOp = 0xff;

/* The guest logic op of logic kinds 1 to 6. */
constexpr uint8 kKindLogicOps[7] = {
   kNoLogicOp, kLogicCopy, kLogicInvert, kLogicAnd, kLogicOr, kLogicXor, kLogicEquivalent,
};

/* ROP3 codes whose operation reads only the source and the destination. */
struct Rop3Row {
   // A ROP3 code is the truth table of pattern, source and destination. The pattern has no effect
   // when both hex digits are equal, which gives the 16 codes listed.
   uint8 code;
   uint8 logicOp;
};
// A code can be checked by applying its operation to source 0xCC and destination 0xAA: xor gives
// 0x66, and gives 0x88, and inverted source or destination gives 0xBB.
constexpr Rop3Row kRop3[16] = {
   { 0x00, kLogicClear },     { 0x11, kLogicNor },        { 0x22, kLogicAndInverted },
   { 0x33, kLogicCopyInverted }, { 0x44, kLogicAndReverse }, { 0x55, kLogicInvert },
   { 0x66, kLogicXor },       { 0x77, kLogicNand },       { 0x88, kLogicAnd },
   { 0x99, kLogicEquivalent }, { 0xAA, kLogicNoOp },      { 0xBB, kLogicOrInverted },
   { 0xCC, kLogicCopy },      { 0xDD, kLogicOrReverse },  { 0xEE, kLogicOr },
   { 0xFF, kLogicSet },
};

// Builds a one-target blend state through the same path as guest states, so the engine's draws
// make their pipeline keys alike. The caller owns the result. Blending and a logic op must not
// both be requested, since the definition refuses that.
VKRBlendState *
MakeBlend(uint8 enable, uint8 src, uint8 dst, uint8 logicOpEnable, uint8 logicOp)
{
   VKRGuestBlendTarget t = {};
   t.blendEnable = enable;
   // Colour and alpha share the guest factor; the definition turns it into its alpha form where
   // needed.
   t.srcBlend = t.srcBlendAlpha = src;
   t.dstBlend = t.dstBlendAlpha = dst;
   t.blendOp = t.blendOpAlpha = kOpAdd;
   t.writeMask = 0xf;
   t.logicOpEnable = logicOpEnable;
   t.logicOp = logicOp;
   return VKRBlend_DefineBlendState(FALSE, 0, reinterpret_cast<const uint8 *>(&t), 1);
}

// The filter applies to both magnification and minification: the engine passes 1 for its point
// sampler and 2 for its linear one. Clamping keeps samples at the border of a box from wrapping to
// the opposite edge of the image.
VKRSampler *
MakeSampler(VKRDevice *dev, uint8 filter)
{
   Shim3DSamplerDesc d = {};
   d.addressU = d.addressV = d.addressW = 3; /* clamp */
   d.mipFilter = 0;
   d.magFilter = d.minFilter = filter;
   // 1000 is Vulkan's own value for no upper clamp on the level of detail.
   d.maxLOD = 1000.0f;
   d.maxAnisotropy = 1;
   return VKRSampler_Create(dev, &d);
}

// Accepts an entry that was never made, such as the resolve shader, which is created on first use.
// Clearing the entry afterwards makes a second call harmless.
void
DestroyShader(VKRDevice *dev, VKRBlitShader *s)
{
   if (s->shader != NULL) {
      VKRShader_Destroy(dev, s->shader);
   }
   memset(s, 0, sizeof *s);
}

/* Generates a program, makes the shader of it and frees the program. */
void
MakeShader(VKRDevice *dev, ZNGIProgram *program, uint32 variant, VKRBlitShader *out)
{
   // The program must stay alive until the shader and its translated variant both exist, so it is
   // freed after this call and not earlier.
   VKRBlit_CreateShader(dev, program, variant, out);
   ZNGIEmit_FreeProgram(program);
}

bool
IsYUVVideo(uint32 format)
{
   return (SVGA3dSurface_LookupFormat(format)->blockDesc & BLOCK_YUV_VIDEO) != 0;
}

// Blits need a surface that exists and already has its Vulkan image. Both are checked here, so
// callers use the result without a null test.
VKRSurface *
SurfaceOf(const SVGA3dSurfaceImageId *image)
{
   VKRSurface *s = VKRenderer_GetSurface(image->sid);
   VERIFY(s != NULL && s->image != VK_NULL_HANDLE);
   return s;
}

bool
IsVolume(const VKRSurface *s)
{
   return s->dimension == QELRENDEROPS_TYPE_VOLUME;
}

/* What one quad draw needs beyond the vertices. */
struct QuadDraw {
   // The view is rendered to as the single colour attachment; it already selects the mip and the
   // layer or slice.
   VKRResourceView *target;
   SVGA3dExtent targetSize;      /* the target mip's extent: viewport and vertices */
   const VKRBlitShader *ps;
   // Borrowed, and usually an array on the caller's stack, so it must stay valid until DrawQuad
   // returns.
   const float *constants;
   uint32 numConstants;          /* vec4s */
   VKRBlendState *blend;
   // Becomes the alpha of the blend constant, which among the engine's states only
   // constantAlphaBlend reads.
   float blendAlpha;
   Rect scissor;
   uint32 numViews;
   // Three entries cover the largest user, the ClearType blend with a gamma table. The order must
   // match the texture slots of the pixel shader.
   VKRResourceView *views[3];
   VkSampler samplers[3];
};

// Sets every piece of state the draw depends on, because the encoder may still hold whatever the
// guest's last draw left. Callers supply what varies; the vertex shader, vertex layout, depth and
// raster state come from the engine.
void
DrawQuad(VKRBlit *blit, const float vertices[SHIM3D_QUAD_FLOATS], const QuadDraw &q)
{
   VKRCommandEncoder *enc = blit->device->encoder;
   VKRBlit_SetQuadVertices(enc, blit->vertexLayout, vertices, kVertexBytes, kVertexStride);

   VKRResourceView *target = q.target;
   VKRCommandEncoder_SetFramebuffer(enc, 1, 1, &target, NULL);
   VKRCommandEncoder_SetMultisampleState(enc, TRUE, ~0u, 0);
   VKRBlit_SetQuadShaders(enc, blit->vertexShader.stage, q.ps->stage);
   // Plain copies have no constants, so the upload is skipped for them.
   if (q.numConstants != 0) {
      VKRBlit_SetPixelConstants(enc, q.ps, q.constants, q.numConstants);
   }
   VKRCommandEncoder_SetBlendState(enc, q.blend, 0x1);
   // Only alpha is filled in, because the one constant factor the engine uses is one minus
   // constant alpha.
   const float constants[4] = { 0.0f, 0.0f, 0.0f, q.blendAlpha };
   VKRCommandEncoder_SetBlendConstants(enc, constants);
   VKRCommandEncoder_SetDepthStencilState(enc, &blit->depthStencil, 0);
   VKRCommandEncoder_SetRasterizationState(enc, &blit->rasterizer);
   VKRCommandEncoder_SetStencilRef(enc, 0);
   // The engine's viewport is a template whose size is filled in per draw. It spans the whole
   // target mip and not the blitted box, since the vertices are built relative to the full target
   // size.
   VKRViewport vp = blit->viewport;
   vp.width = (float)q.targetSize.width;
   vp.height = (float)q.targetSize.height;
   VKRCommandEncoder_SetViewports(enc, 1, &vp, TRUE);
   VKRCommandEncoder_SetScissorRect(enc, 0, &q.scissor);
   VKRCommandEncoder_SetShaderResources(enc, VKR_STAGE_FRAG, q.numViews, q.views, q.numViews,
                                        q.samplers);
   VKRCommandEncoder_SetTopology(enc, 5, FALSE); /* triangle strip */
   VKRCommandEncoder_Draw(enc, kNoContext, 0, 4, 0, 0, 1, FALSE);
   // The calls above replaced state the guest had set. The flag records this after the draw;
   // without it the next guest draw could run with the quad's state.
   VKRCommandEncoder_AddPendingChanges(enc, VKR_CHANGE_AFTER_INTERNAL_DRAW);
}

Rect
FullRect(const SVGA3dExtent &e)
{
   return { 0, 0, (int32)e.width, (int32)e.height };
}

// Rectangles that do not overlap give crossed edges: 0..100 and 120..150 yield left 120 and right
// 100. They are turned into an all-zero rectangle so that no negative width or height gets out.
Rect
Intersect(const Rect &a, const Rect &b)
{
   Rect r = { std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom) };
   if (Rect_IsEmpty(r)) {
      r = { 0, 0, 0, 0 };
   }
   return r;
}

// Splits a 0xAARRGGBB value into red, green, blue, alpha. 0x80FF0000 gives 1, 0, 0 and 128/255,
// about 0.502.
void
ColorToFloats(uint32 argb, float out[4])
{
   out[0] = (float)((argb >> 16) & 0xff) / 255.0f;
   out[1] = (float)((argb >> 8) & 0xff) / 255.0f;
   out[2] = (float)(argb & 0xff) / 255.0f;
   out[3] = (float)(argb >> 24) / 255.0f;
}

}  // namespace

/* ------------------------------------------------------------------------
 * The engine's objects
 */

void
VKRBlit_SetQuadVertices(VKRCommandEncoder *enc, const ZNGIVertexLayout *layout,
                        const void *vertices, uint32 bytes, uint32 stride)
{
   // The bound vertex buffers are dropped first, so that the inline data is the only source of
   // vertices.
   VKRCommandEncoder_SetVertexBuffers(enc, 0, NULL, NULL);
   VKRCommandEncoder_SetUserVertexData(enc, vertices, bytes, stride);
   // The layout must have at most ZNGI_MAX_VERTEX_ELEMENTS elements, which is the size of this
   // array.
   VkVertexInputAttributeDescription attrs[ZNGI_MAX_VERTEX_ELEMENTS];
   for (uint32 i = 0; i < layout->numElements; i++) {
      const ZNGIVertexElement &e = layout->elements[i];
      // Each element is fetched as four 32-bit floats, so the vertex data must be made of whole
      // vec4s at the layout's byte offsets.
      attrs[i] = { e.inputRegister, e.inputSlot, VK_FORMAT_R32G32B32A32_SFLOAT, e.byteOffset };
   }
   // There is a single per-vertex binding, number 0, so each element's input slot has to be 0.
   VkVertexInputBindingDescription binding = { 0, stride, VK_VERTEX_INPUT_RATE_VERTEX };
   VKRCommandEncoder_SetVertexLayout(enc, layout->numElements, attrs, 1, &binding, NULL);
}

void
VKRBlit_SetQuadShaders(VKRCommandEncoder *enc, const VKRStageShader *vs,
                       const VKRStageShader *ps)
{
   // A geometry or tessellation shader left from the guest would run between the quad's two
   // shaders, so those stages are emptied first.
   for (uint32 s : { VKR_STAGE_GEOM, VKR_STAGE_HULL, VKR_STAGE_DOMA }) {
      VKRCommandEncoder_SetShader(enc, s, NULL);
   }
   VKRCommandEncoder_SetVSPS(enc, vs, ps);
   // Guest unordered-access views and stream-output targets are detached too. Otherwise an
   // internal draw could still be tied to guest resources.
   VKRCommandEncoder_SetUAViews(enc, 0, 0, NULL);
   // The stream-output call takes whole arrays, so turning it off needs arrays of zeros; being
   // static, they outlive the call.
   static const uint16 kNoStrides[VKR_MAX_SO_TARGETS] = {};
   static VKRSurface *const kNoTargets[VKR_MAX_SO_TARGETS] = {};
   static const uint32 kNoOffsets[VKR_MAX_SO_TARGETS] = {};
   VKRCommandEncoder_SetStreamOutput(enc, NULL, kNoStrides, kNoTargets, kNoOffsets);
}

// Makes the shader object, builds the blit key for its stage, adjusts the key for the variant and
// translates at once. Failure at any step stops here and not in the middle of a later blit.
void
VKRBlit_CreateShader(VKRDevice *dev, const ZNGIProgram *program, uint32 variant,
                     VKRBlitShader *out)
{
   VERIFY(variant <= VKR_BLIT_VARIANT_MULTISAMPLED);
   // The second word of the program holds its kind, so the caller does not pass the stage
   // separately.
   uint32 kind = ZNGI_HEADER_KIND(program[1]);
   memset(out, 0, sizeof *out);
   out->shader = VKRShader_CreateFromZNGI(dev, kind, kNoContext, program, NULL);
   VERIFY(out->shader != NULL);
   VKRShaderKey key;
   if (out->shader->stage == ZNGI_KIND_VERT) {
      VKRShader_BuildBlitVSKey(out->shader, &key);
   } else {
      VKRShader_BuildBlitPSKey(out->shader, &key);
   }
   // A variant changes one field of the key, and only for the first texture slot where slots are
   // concerned. It must agree with the program and with the view bound later: the 2D-array
   // program, for example, goes with the array variant.
   switch (variant) {
   case VKR_BLIT_VARIANT_YCBCR: key.ycbcr = 1; break;
   case VKR_BLIT_VARIANT_SUBSTITUTED: key.head.ps.substitutedTargets = 1; break;
   case VKR_BLIT_VARIANT_ARRAY: key.srvArray[0] |= 1; break;
   case VKR_BLIT_VARIANT_MULTISAMPLED: key.srvMultisampled[0] |= 1; break;
   default: break;
   }
   out->variant = VKRShaderTranslateZNGIToSPIRV(dev, out->shader, &key);
   VERIFY(out->variant != NULL && out->variant->module != VK_NULL_HANDLE);
   out->stage = VKRDraw_StageShader(dev, out->variant);
}

VKRBlit *
VKRBlit_Create(VKRDevice *dev)
{
   // Zeroed memory is relied on: resolvePS stays without a shader until the first resolve, and
   // depth and raster fields not set below stay off.
   VKRBlit *b = static_cast<VKRBlit *>(QELMM_SafeCalloc(QELMMPool_VulkanRenderer, 1, sizeof *b));
   b->device = dev;
   b->pointSampler = MakeSampler(dev, 1);
   b->linearSampler = MakeSampler(dev, 2);

   // Each entry carries its own key, which is why the plain 2D copy program is generated three
   // times: for the base, the substituted-target and the YCbCr variants.
   MakeShader(dev, ZNGIShaders_PassThroughVS(), 0, &b->vertexShader);
   MakeShader(dev, ZNGIShaders_SolidColorPS_1(), 0, &b->solidColorPS);
   MakeShader(dev, ZNGIShaders_SampleCopyPS_2D_0(), 0, &b->copyPS);
   MakeShader(dev, ZNGIShaders_SampleCopyPS_2D_0(), VKR_BLIT_VARIANT_SUBSTITUTED,
              &b->copySubstitutedPS);
   MakeShader(dev, ZNGIShaders_SampleCopyPS_2DARRAY_0(), VKR_BLIT_VARIANT_ARRAY, &b->copyArrayPS);
   MakeShader(dev, ZNGIShaders_SampleCopyPS_3D_0(), 0, &b->copyVolumePS);
   // The index is the flag value of the colour-key mode, 0 or 1, so the two programs cannot be
   // swapped.
   MakeShader(dev, ZNGIShaders_SampleCopyPS_2D_3(), 0, &b->keyedCopyPS[0]);
   MakeShader(dev, ZNGIShaders_SampleCopyPS_2D_4(), 0, &b->keyedCopyPS[1]);
   MakeShader(dev, ZNGIShaders_SampleCopyPS_2D_0(), VKR_BLIT_VARIANT_YCBCR, &b->copyYcbcrPS);
   MakeShader(dev, ZNGIShaders_SampleCopyPS_2D_1(), 0, &b->copyAltPS);
   MakeShader(dev, ZNGIShaders_ColorKeyBlitPS(), 0, &b->colorKeyPS);
   // Index 0 is the blend without a gamma table and index 1 the one with it, as
   // VKRBlit_LogicOpsClearTypeBlend selects them.
   MakeShader(dev, ZNGIShaders_ClearTypeBlendPS(0, 3), 0, &b->clearTypePS[0]);
   MakeShader(dev, ZNGIShaders_ClearTypeBlendPS(1, 3), 0, &b->clearTypePS[1]);
   MakeShader(dev, ZNGIShaders_PaletteLookupPS(), 0, &b->twoTexturePS);
   MakeShader(dev, ZNGIShaders_SampleCopyPS_2D_6(), 0, &b->alphaPS);
   MakeShader(dev, ZNGIShaders_Supersample8PS(), 0, &b->scalePS);

   // The three results are: source; source + destination x (1 - source alpha); source +
   // destination x (1 - constant alpha). With a constant of 1 the last one is a plain copy.
   b->copyBlend = MakeBlend(0, kFactorOne, kFactorZero, 0, 0);
   b->premultipliedBlend = MakeBlend(1, kFactorOne, kFactorInvSrcAlpha, 0, 0);
   b->constantAlphaBlend = MakeBlend(1, kFactorOne, kFactorInvBlendFactorAlpha, 0, 0);
   // The array is indexed by guest logic op. Copy needs no logic op, so its entry shares
   // copyBlend; VKRBlit_Destroy must skip that entry or the state would be freed twice.
   for (uint8 op = 0; op < 16; op++) {
      b->logicOpBlend[op] = op == kLogicCopy ? b->copyBlend
                                             : MakeBlend(0, kFactorOne, kFactorZero, 1, op);
   }

   b->depthStencil.depthFunc = 8; /* always */
   b->depthStencil.frontFunc = b->depthStencil.backFunc = 8;
   b->rasterizer.fillMode = 3;
   b->rasterizer.cullMode = 1;
   b->rasterizer.frontCounterClockwise = 1;
   b->rasterizer.depthClipEnable = 1;
   // Width and height stay 0 here and are set per draw on a copy; the last two values are the
   // depth range.
   b->viewport = { 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f };
   // The engine owns this layout and frees it in VKRBlit_Destroy, to the shim's memory pool and
   // not to the renderer's.
   b->vertexLayout = ZNGIShaders_Layout3();
   return b;
}

void
VKRBlit_Destroy(VKRBlit *b)
{
   VKRDevice *dev = b->device;
   /* Nothing recorded may still name the engine's objects. */
   VKRCommandEncoder_FlushAndSync(dev->encoder, VKR_Sync_Finish);
   // Must name the pool the layout came from, which differs from the pool of the engine itself.
   QELMM_Free(QELMMPool_Shim3DContext, b->vertexLayout);
   // resolvePS has no shader if no resolve ever ran; DestroyShader accepts that. A shader added to
   // the engine has to be added to this list too.
   VKRBlitShader *shaders[] = {
      &b->vertexShader, &b->solidColorPS,   &b->copyPS,          &b->copySubstitutedPS,
      &b->copyArrayPS,  &b->copyVolumePS,   &b->keyedCopyPS[0],  &b->keyedCopyPS[1],
      &b->copyYcbcrPS,  &b->copyAltPS,      &b->colorKeyPS,      &b->clearTypePS[0],
      &b->clearTypePS[1], &b->twoTexturePS, &b->alphaPS,         &b->resolvePS,
      &b->scalePS,
   };
   /* The encoder may still name the last quad's shaders. */
   VKRCommandEncoder_SetShader(dev->encoder, VKR_STAGE_VERT, NULL);
   VKRCommandEncoder_SetShader(dev->encoder, VKR_STAGE_FRAG, NULL);
   for (VKRBlitShader *s : shaders) {
      DestroyShader(dev, s);
   }
   for (uint8 op = 0; op < 16; op++) {
      // The copy entry is an alias of copyBlend, which is destroyed once, just after the loop.
      if (op != kLogicCopy) {
         VKRBlend_DestroyBlendState(b->logicOpBlend[op]);
      }
   }
   VKRBlend_DestroyBlendState(b->copyBlend);
   VKRBlend_DestroyBlendState(b->premultipliedBlend);
   VKRBlend_DestroyBlendState(b->constantAlphaBlend);
   VKRSampler_Destroy(dev, b->pointSampler);
   VKRSampler_Destroy(dev, b->linearSampler);
   // Comes last, because every step above reads its handles from the engine.
   QELMM_Free(QELMMPool_VulkanRenderer, b);
}

VKRBlendState *
VKRBlit_GetLogicOpBlendState(VKRBlit *blit, uint32 kind, uint32 rop3)
{
   // Returns a state the engine keeps; callers must not destroy it. Kind 0 ends in NULL, which the
   // general blit takes as a request for alpha blending and the colour fill as nothing to draw.
   if (kind >= 1 && kind <= 6) {
      return blit->logicOpBlend[kKindLogicOps[kind]];
   }
   if (kind != VKR_BLIT_LOGIC_ROP3) {
      return NULL;
   }
   // A code that needs a pattern is not found. 0x5A, pattern xor destination, has two different
   // digits, so it is logged and yields NULL.
   for (const Rop3Row &r : kRop3) {
      if (r.code == rop3) {
         return blit->logicOpBlend[r.logicOp];
      }
   }
   Log("Vulkan Renderer: ROP3 command 0x%x not supported.\n", rop3);
   return NULL;
}

void
VKRBlit_SetPixelConstants(VKRCommandEncoder *enc, const VKRBlitShader *ps, const float *data,
                          uint32 vec4Count)
{
   // The count is in groups of four floats, so data must hold four times as many floats.
   VERIFY(ps->shader->stage == ZNGI_KIND_FRAG);
   VKRCommandEncoder_UploadConstants(enc, VKR_STAGE_FRAG, 0, data, vec4Count);
}

void
VKRBlit_GetEpsilonForFormat(uint32 format, float out[4])
{
   // The tolerances are about half the distance between two neighbouring channel values. An 8-bit
   // step is 1/255, so 1/512 accepts rounding noise without also matching the next value.
   float r = 0, g = 0, b = 0, a = 0;
   switch (format) {
   case SVGA3D_X8R8G8B8: case SVGA3D_A8R8G8B8: case SVGA3D_LUMINANCE8:
   case SVGA3D_LUMINANCE8_ALPHA8: case SVGA3D_B8G8R8X8_UNORM:
      r = g = b = a = 1.0f / 512;
      break;
   case SVGA3D_R5G6B5:
      // Green has six bits in this format and therefore half the tolerance of the five-bit
      // channels.
      r = b = a = 1.0f / 64;
      g = 1.0f / 128;
      break;
   case SVGA3D_X1R5G5B5:
      r = g = b = a = 1.0f / 64;
      break;
   case SVGA3D_A1R5G5B5:
      r = g = b = 1.0f / 64;
      // One-bit alpha is either 0 or 1, so even a quarter cannot confuse the two.
      a = 1.0f / 4;
      break;
   case SVGA3D_A4R4G4B4:
      r = g = b = a = 1.0f / 32;
      break;
   // A format not listed is logged and gets zeros, that is, no tolerance at all.
   default:
      Log("%s:: Format %u not handled. \n", "SVGA3dGetEpsilonForFormat", format);
      break;
   }
   out[0] = r;
   out[1] = g;
   out[2] = b;
   out[3] = a;
}

/* ------------------------------------------------------------------------
 * The general blit
 */

void
VKRBlit_Blit(VKRDevice *dev, const SVGA3dSurfaceImageId *si, const SVGA3dSurfaceImageId *di,
             const SVGA3dSurfaceImageId *extra, uint32 mode, uint32 flags, uint32 viewFormat,
             uint32 value, uint32 logicKind, uint32 rop3, const SVGA3dVolumeBox *srcBox,
             const SVGA3dVolumeBox *dstBoxIn, const Rect *clip)
{
   // The steps are: pick view formats and slices, build the quad, choose shader and constants by
   // mode, choose blend, scissor and samplers, then draw once. What flags means depends on the
   // mode.
   VKRBlit *blit = VKRDevice_GetQuadBlitter(dev);
   VKRSurface *src = SurfaceOf(si);
   VKRSurface *dst = SurfaceOf(di);
   VERIFY(logicKind <= 7);

   // A nonzero viewFormat overrides the format of both surfaces. The depth check comes after it
   // and wins for the source, so a depth image is sampled as a single-channel colour format.
   uint32 srcFormat = viewFormat != 0 ? viewFormat : src->format;
   if (src->vkFormat == VK_FORMAT_D16_UNORM) {
      srcFormat = SVGA3D_R16_UNORM;
   } else if (src->vkFormat == VK_FORMAT_D32_SFLOAT) {
      srcFormat = SVGA3D_R32_FLOAT;
   }
   uint32 dstFormat = viewFormat != 0 ? viewFormat : dst->format;

   /*
    * The source slice: a volume is sampled at its normalised depth; an
    * array source (one-dimensional ones too) is read through a view of
    * the face's layer.
    */
   SVGA3dExtent srcMip = VKRSurface_GetMipExtent(&src->size, si->mip);
   float srcZ = 0.0f;
   uint32 srcLayer = si->face;
   if (IsVolume(src)) {
      // Slice 3 of 5 gives 3/4 = 0.75; a point sampler multiplies by 5, gets 3.75 and reads slice
      // 3. The last slice gives 1.0, which clamping brings back to slice 4. A depth of 1 would
      // divide by zero, hence the test.
      srcZ = srcMip.depth > 1 ? (float)srcBox->z / (float)(srcMip.depth - 1) : 0.0f;
      srcLayer = 0;
   }
   SVGA3dVolumeBox dstBox = *dstBoxIn;
   uint32 dstLayer = di->face;
   // A slice of a volume target is selected through the view's layer. The box is then flattened to
   // z 0, and the face must be 0 because a single layer number cannot carry both.
   if (IsVolume(dst) && dstBox.z > 0) {
      VERIFY(di->face == 0);
      dstLayer = dstBox.z;
      dstBox.z = 0;
   }
   SVGA3dExtent dstMip = VKRSurface_GetMipExtent(&dst->size, di->mip);
   SVGA3dExtent dstSize = { dstMip.width, dstMip.height, 1 };
   dstBox.d = 1;

   // The source depth is left out of the box because it is written straight into the vertices
   // below.
   SVGA3dVolumeBox sbox = *srcBox;
   sbox.z = 0;
   sbox.d = 1;
   float v[SHIM3D_QUAD_FLOATS];
   Shim3DQuadBlit_BuildVertices(&dstBox, &dstSize, &sbox, &srcMip, 0, v, 0.0f);
   // Float 6 of a vertex is the third texture coordinate, next to u at 4 and v at 5. All four
   // corners get the same depth, as the blit reads a single slice.
   for (uint32 i = 0; i < 4; i++) {
      v[i * SHIM3D_QUAD_VERTEX_FLOATS + 6] = srcZ;
   }
   if (mode == VKR_BLIT_STRETCH) {
      // Vertices 0 and 1 form one row and 2 and 3 the other. Swapping u within each row mirrors in
      // x, and swapping v between the rows mirrors in y. The positions stay put, so the target
      // rectangle is unchanged.
      for (uint32 i = 0; i < 4; i += 2) {
         if (flags & VKR_BLIT_MIRROR_X) {
            std::swap(v[i * 12 + 4], v[(i + 1) * 12 + 4]);
         }
      }
      for (uint32 i = 0; i < 2; i++) {
         if (flags & VKR_BLIT_MIRROR_Y) {
            std::swap(v[i * 12 + 5], v[(i + 2) * 12 + 5]);
         }
      }
   }

   uint32 targetFlags =
      mode == VKR_BLIT_CONVERT && (flags & VKR_BLIT_SRGB) ? (uint32)VKR_VIEW_CACHE_SRGB : 0u;
   QuadDraw q = {};
   q.target = VKRResourceView_GetCached(dev, dev->viewCache, VKR_VIEW_RTV, dst, dstFormat,
                                        VKR_VIEW_DIM_2D, targetFlags, di->mip, dstLayer);
   q.targetSize = dstSize;

   // Either format can mark the source as YUV, since the data format may differ from the surface's
   // own.
   const bool srcYUV = IsYUVVideo(src->dataFormat) || IsYUVVideo(src->format);
   const bool srcArray = !IsVolume(src) && src->arraySize > 1;
   // Lives in this frame because the draw description points at it until the draw has been
   // recorded.
   float constants[4] = {};
   uint32 blendAlpha = 0;
   switch (mode) {
   case VKR_BLIT_COPY:
      q.ps = srcYUV ? &blit->copyYcbcrPS : IsVolume(src) ? &blit->copyVolumePS : &blit->copyPS;
      break;
   // value is the opacity out of 255. With 128 both the shader constant and the blend constant
   // become 128/255. At 255 the blend constant is 1, the destination term drops out and the plain
   // copy shader is enough.
   case VKR_BLIT_CONSTANT_ALPHA:
      VERIFY(!IsVolume(src) && !srcArray);
      blendAlpha = value;
      if (value < 255) {
         float a = (float)value / 255.0f;
         constants[0] = constants[1] = constants[2] = constants[3] = a;
         q.ps = &blit->alphaPS;
         q.constants = constants;
         q.numConstants = 1;
      } else {
         q.ps = &blit->copyPS;
      }
      break;
   // YUV and volume sources are tested before the alternative shader, so that flag has an effect
   // on other sources only. Full blend alpha makes the default blend state a plain copy.
   case VKR_BLIT_CONVERT:
      if (flags >= 8) {
         NOT_IMPLEMENTED();
      }
      blendAlpha = 255;
      q.ps = srcYUV             ? &blit->copyYcbcrPS
             : IsVolume(src)    ? &blit->copyVolumePS
             : flags & VKR_BLIT_ALT ? &blit->copyAltPS
                                : &blit->copyPS;
      break;
   // flags picks one of the two keyed shaders and value is the key colour as ARGB, handed to the
   // shader as one vec4.
   case VKR_BLIT_COLOR_KEY:
      VERIFY(!IsYUVVideo(src->dataFormat));
      if (flags > 1) {
         NOT_IMPLEMENTED();
      }
      q.ps = &blit->keyedCopyPS[flags];
      ColorToFloats(value, constants);
      q.constants = constants;
      q.numConstants = 1;
      break;
   case VKR_BLIT_STRETCH:
      // Mirroring was already done on the vertices, so these flags need no special shader; an
      // unknown flag stops here.
      if ((flags & ~(VKR_BLIT_LINEAR | VKR_BLIT_MIRROR_X | VKR_BLIT_MIRROR_Y)) != 0) {
         NOT_IMPLEMENTED();
      }
      q.ps = &blit->copyPS;
      break;
   case VKR_BLIT_DOWNSCALE:
      q.ps = &blit->scalePS;
      // The distance between two target pixels in normalised source coordinates. Going from 800 to
      // 200 pixels in a mip 1600 wide gives 800 / (200 x 1600) = 0.0025, which is four source
      // texels.
      constants[0] = (float)srcBox->w / ((float)dstBox.w * (float)srcMip.width);
      constants[1] = (float)srcBox->h / ((float)dstBox.h * (float)srcMip.height);
      q.constants = constants;
      q.numConstants = 1;
      break;
   // The second image is bound further down, after the blend and the first view are settled.
   case VKR_BLIT_TWO_SOURCE:
      VERIFY(extra != NULL);
      q.ps = &blit->twoTexturePS;
      break;
   case VKR_BLIT_RESOLVE:
      // Made on first use, unlike the other shaders, and kept until the engine is destroyed.
      if (blit->resolvePS.shader == NULL) {
         MakeShader(dev, ZNGIShaders_ResolvePS(), VKR_BLIT_VARIANT_MULTISAMPLED, &blit->resolvePS);
      }
      q.ps = &blit->resolvePS;
      break;
   default:
      NOT_IMPLEMENTED();
   }
   // Drawing from a YUV source is given up here with the target untouched. The static flag limits
   // the warning to one per process, not one per device or surface.
   if (q.ps == &blit->copyYcbcrPS) {
      static Bool warned;
      if (!warned) {
         warned = TRUE;
         Warning("Vulkan Renderer: Unsupported quad blit from %s\n",
                 SVGA3dUtil_FormatName(src->format));
      }
      return;
   }

   // Without a logic op the blend is chosen by mode. In constant-alpha mode the linear flag does
   // not mean filtering: it selects blending by the source's own alpha, which is why the filter
   // choice below leaves that mode out.
   q.blend = VKRBlit_GetLogicOpBlendState(blit, logicKind, rop3);
   if (q.blend == NULL) {
      q.blend = mode == VKR_BLIT_CONSTANT_ALPHA && (flags & VKR_BLIT_LINEAR)
                   ? blit->premultipliedBlend
                   : blit->constantAlphaBlend;
   }
   q.blendAlpha = (float)blendAlpha / 255.0f;
   // Starting from the full target keeps the scissor inside it even when the caller's clip or box
   // reaches beyond. Vulkan also does not allow negative scissor offsets.
   q.scissor = FullRect(dstSize);
   if (clip != NULL) {
      q.scissor = Intersect(q.scissor, *clip);
   }

   bool linear = (mode == VKR_BLIT_CONVERT || mode == VKR_BLIT_STRETCH ||
                  mode == VKR_BLIT_DOWNSCALE) && (flags & VKR_BLIT_LINEAR) != 0;
   q.numViews = 1;
   q.views[0] = VKRResourceView_GetCached(dev, dev->viewCache, VKR_VIEW_SRV, src, srcFormat,
                                          IsVolume(src) ? VKR_VIEW_DIM_3D : VKR_VIEW_DIM_2D, 0,
                                          si->mip, srcLayer);
   q.samplers[0] = (linear ? blit->linearSampler : blit->pointSampler)->sampler;
   // The second source is viewed in its own format, not in viewFormat, and is always point
   // sampled, so its values are not mixed with their neighbours.
   if (mode == VKR_BLIT_TWO_SOURCE) {
      VKRSurface *ex = SurfaceOf(extra);
      q.views[1] = VKRResourceView_GetCached(dev, dev->viewCache, VKR_VIEW_SRV, ex, ex->format,
                                             VKR_VIEW_DIM_2D, 0, extra->mip, extra->face);
      q.samplers[1] = blit->pointSampler->sampler;
      q.numViews = 2;
   }
   DrawQuad(blit, v, q);
}

/* ------------------------------------------------------------------------
 * Render-ops slots and basic blits
 */

void
VKRBlit_LogicOpsBitBlt(VKRDevice *dev, const SVGA3dSurfaceImageId *src,
                       const SVGA3dSurfaceImageId *dst, uint32 logicKind, uint32 rop3,
                       const SVGA3dVolumeCopyBox *box)
{
   // Both boxes take their size from the copy box, so pixels map one to one. The depth is fixed at
   // 1: the z values select one slice on each side.
   SVGA3dVolumeBox srcBox = { box->srcx, box->srcy, box->srcz, box->w, box->h, 1 };
   SVGA3dVolumeBox dstBox = { box->x, box->y, box->z, box->w, box->h, 1 };
   VKRBlit_Blit(dev, src, dst, NULL, VKR_BLIT_COPY, 0, 0, 0, logicKind, rop3, &srcBox, &dstBox,
                NULL);
}

void
VKRBlit_LogicOpsTransBlt(const SVGA3dSurfaceImageId *src, const SVGA3dSurfaceImageId *dst,
                         uint32 color, uint32 keyFlag, const SVGA3dVolumeBox *srcBox,
                         const SVGA3dSignedVolumeBox *dstBox)
{
   // The signed sizes must be positive before they are converted to unsigned, or a negative width
   // would become a huge one.
   VERIFY(dstBox->w > 0 && dstBox->h > 0);
   SVGA3dVolumeBox d = { (uint32)dstBox->x, (uint32)dstBox->y, 0, (uint32)dstBox->w,
                         (uint32)dstBox->h, 1 };
   // keyFlag travels as the mode's flags and so selects the keyed shader; values above 1 stop
   // inside the general blit.
   VKRBlit_Blit(VKRenderer.device, src, dst, NULL, VKR_BLIT_COLOR_KEY, keyFlag, 0, color,
                VKR_BLIT_LOGIC_COPY, 0, srcBox, &d, NULL);
}

void
VKRBlit_LogicOpsStretchBlt(const SVGA3dSurfaceImageId *src, const SVGA3dSurfaceImageId *dst,
                           uint32 mirror, const SVGA3dVolumeBox *srcBox,
                           const SVGA3dSignedVolumeBox *dstBox, const SVGA3dVolumeBox *clipBox)
{
   /* The destination may lie partly outside the target; the clip box keeps the rest. */
   VERIFY(dstBox->w > 0 && dstBox->h > 0);
   SVGA3dVolumeBox d = { (uint32)dstBox->x, (uint32)dstBox->y, 0, (uint32)dstBox->w,
                         (uint32)dstBox->h, 1 };
   // Bit 0 mirrors in x and bit 1 in y; a value of 3 sets both and turns the image by 180 degrees.
   uint32 flags = ((mirror & 1) ? (uint32)VKR_BLIT_MIRROR_X : 0u) |
                  ((mirror & 2) ? (uint32)VKR_BLIT_MIRROR_Y : 0u);
   // The clip box is given as origin and size while the scissor needs edges, so the size is added
   // to the origin.
   Rect clip = { (int32)clipBox->x, (int32)clipBox->y, (int32)(clipBox->x + clipBox->w),
                 (int32)(clipBox->y + clipBox->h) };
   VKRBlit_Blit(VKRenderer.device, src, dst, NULL, VKR_BLIT_STRETCH, flags, 0, 0,
                VKR_BLIT_LOGIC_COPY, 0, srcBox, &d, &clip);
}

void
VKRBlit_StretchForBasicBlt(const SVGA3dSurfaceImageId *src, const SVGA3dSurfaceImageId *dst,
                           const SVGA3dVolumeBox *srcBox, const SVGA3dVolumeBox *dstBox,
                           const Rect *clip)
{
   // The source is sampled while the target is rendered to, and one surface cannot take both parts
   // in this draw.
   VERIFY(src->sid != dst->sid);
   // The downscaling shader is used only if both sides shrink. 800x600 to 400x300 takes it;
   // 800x600 to 400x900 is an ordinary stretch. Both filter linearly.
   uint32 mode = dstBox->w < srcBox->w && dstBox->h < srcBox->h ? VKR_BLIT_DOWNSCALE
                                                                : VKR_BLIT_STRETCH;
   VKRBlit_Blit(VKRenderer.device, src, dst, NULL, mode, VKR_BLIT_LINEAR, 0, 0,
                VKR_BLIT_LOGIC_COPY, 0, srcBox, dstBox, clip);
}

void
VKRBlit_PaletteBlt(const SVGA3dSurfaceImageId *src, const SVGA3dSurfaceImageId *palette,
                   const SVGA3dSurfaceImageId *dst, const SVGA3dVolumeCopyBox *box)
{
   // Source and target share one size and use slice 0. The palette goes in as the extra image,
   // which the two-source mode binds to the second texture slot.
   SVGA3dVolumeBox srcBox = { box->srcx, box->srcy, 0, box->w, box->h, 1 };
   SVGA3dVolumeBox dstBox = { box->x, box->y, 0, box->w, box->h, 1 };
   VKRBlit_Blit(VKRenderer.device, src, dst, palette, VKR_BLIT_TWO_SOURCE, 0, 0, 0,
                VKR_BLIT_LOGIC_COPY, 0, &srcBox, &dstBox, NULL);
}

void
VKRBlit_ApplyColorKey(const SVGA3dSurfaceImageId *di, const SVGA3dSurfaceImageId *si,
                      const SVGA3dSurfaceImageId *ki, uint32 color,
                      const QELRenderOpsOffset *maskOffset, const Rect *rect)
{
   // Does not go through VKRBlit_Blit, because the two images are read at different coordinates
   // and the shader takes two constants.
   VKRDevice *dev = VKRenderer.device;
   VKRBlit *blit = VKRDevice_GetQuadBlitter(dev);
   VKRSurface *dst = SurfaceOf(di);
   VKRSurface *src = SurfaceOf(si);
   VKRSurface *key = SurfaceOf(ki);
   SVGA3dExtent dstMip = VKRSurface_GetMipExtent(&dst->size, di->mip);
   SVGA3dExtent dstSize = { dstMip.width, dstMip.height, 1 };
   SVGA3dExtent keyMip = VKRSurface_GetMipExtent(&key->size, ki->mip);
   // The key box reuses the target's size, so the key is read one to one. A rect from (10,20) to
   // (42,52) with mask offset (5,0) reads the key from (5,0) to (37,32).
   uint32 w = (uint32)Rect_Width(*rect), h = (uint32)Rect_Height(*rect);
   SVGA3dVolumeBox dstBox = { (uint32)rect->left, (uint32)rect->top, 0, w, h, 1 };
   SVGA3dVolumeBox keyBox = { (uint32)maskOffset->x, (uint32)maskOffset->y, 0, w, h, 1 };
   /* The key image at the mask coordinates, the source tested at the target's. */
   float v[SHIM3D_QUAD_FLOATS];
   Shim3DQuadBlit_BuildVertices(&dstBox, &dstSize, &keyBox, &keyMip, 1, v, 0.0f);

   // Two vec4s: the key colour and then the tolerance per channel. Both are derived from the
   // source's format, because the source is what gets tested.
   float constants[8];
   Shim3DQuadBlit_GetFillColor(src->format, color, constants);
   VKRBlit_GetEpsilonForFormat(src->format, constants + 4);

   QuadDraw q = {};
   q.target = VKRResourceView_GetCached(dev, dev->viewCache, VKR_VIEW_RTV, dst, dst->format,
                                        VKR_VIEW_DIM_2D, 0, di->mip, di->face);
   q.targetSize = dstSize;
   q.ps = &blit->colorKeyPS;
   q.constants = constants;
   q.numConstants = 2;
   q.blend = blit->copyBlend;
   q.scissor = FullRect(dstSize);
   q.numViews = 2;
   // Slot 0 is the key image and slot 1 the source, the order the shader expects. Point sampling
   // keeps colours exact, which the comparison needs.
   q.views[0] = VKRResourceView_GetCached(dev, dev->viewCache, VKR_VIEW_SRV, key, key->format,
                                          VKR_VIEW_DIM_2D, 0, ki->mip, ki->face);
   q.views[1] = VKRResourceView_GetCached(dev, dev->viewCache, VKR_VIEW_SRV, src, src->format,
                                          VKR_VIEW_DIM_2D, 0, si->mip, si->face);
   q.samplers[0] = q.samplers[1] = blit->pointSampler->sampler;
   DrawQuad(blit, v, q);
}

void
VKRBlit_LogicOpColorFill(VKRDevice *dev, VKRResourceView *view, const float color[4],
                         uint32 logicKind, uint32 rop3, const Rect *rect)
{
   VKRBlit *blit = VKRDevice_GetQuadBlitter(dev);
   VKRBlendState *blend = VKRBlit_GetLogicOpBlendState(blit, logicKind, rop3);
   // Without a matching logic op, or with an empty rectangle, nothing is recorded and the
   // encoder's state stays as it was.
   if (blend == NULL || Rect_IsEmpty(*rect)) {
      return;
   }
   // The rectangle is in pixels of the mip the view starts at, so the extent is taken from that
   // mip and not from the surface's base.
   SVGA3dExtent mip = VKRSurface_GetMipExtent(&view->surface->size, view->firstMip);
   SVGA3dExtent size = { mip.width, mip.height, 1 };
   SVGA3dVolumeBox box = { (uint32)rect->left, (uint32)rect->top, 0, (uint32)Rect_Width(*rect),
                           (uint32)Rect_Height(*rect), 1 };
   float v[SHIM3D_QUAD_FLOATS];
   // A fill samples nothing, so no source box is given and the number of views stays 0.
   Shim3DQuadBlit_BuildVertices(&box, &size, NULL, NULL, 0, v, 0.0f);
   QuadDraw q = {};
   q.target = view;
   q.targetSize = size;
   q.ps = &blit->solidColorPS;
   q.constants = color;
   q.numConstants = 1;
   q.blend = blend;
   q.scissor = FullRect(size);
   DrawQuad(blit, v, q);
}

void
VKRBlit_LogicOpsClearTypeBlend(QELImage *ti, QELImage *di, QELImage *gi, QELImage *ai,
                               uint32 gammaLevel, uint32 color, uint32 color2, int32 glyphX,
                               int32 glyphY, const SVGA3dVolumeBox *box)
{
   VKRDevice *dev = VKRenderer.device;
   VKRBlit *blit = VKRDevice_GetQuadBlitter(dev);
   // The all-ones level means no gamma table; gi is then never read.
   const bool withGamma = gammaLevel != 0xffffffffu;
   VERIFY(!withGamma || gammaLevel <= 15);
   VKRSurface *tmp = SurfaceOf(ti);
   VKRSurface *dst = SurfaceOf(di);
   VKRSurface *glyph = SurfaceOf(ai);
   VKRSurface *gamma = withGamma ? SurfaceOf(gi) : NULL;
   if (withGamma) {
      SVGA3dExtent g = VKRSurface_GetMipExtent(&gamma->size, gi->mip);
      // One row for each of the 16 gamma levels, which is why the level is limited to 15.
      VERIFY(g.width == 512 && g.height == 16);
   }
   SVGA3dExtent dstMip = VKRSurface_GetMipExtent(&dst->size, di->mip);
   VERIFY(box->z == 0 && box->d == 1 && box->w != 0 && box->h != 0);
   // The sums are made in 64 bits so that they cannot wrap. In 32 bits, x 0xFFFFFFFF plus width 2
   // would be 1 and would pass.
   VERIFY((uint64)box->x + box->w <= dstMip.width && (uint64)box->y + box->h <= dstMip.height);

   /* The blend reads the destination through its copy at the temporary's origin. */
   SVGA3dVolumeCopyBox copy = { 0, 0, 0, box->w, box->h, 1, box->x, box->y, 0 };
   // An image cannot be sampled while it is the render target, so the covered part is copied
   // first. The copy has to be recorded before the draw, and the temporary must be at least as
   // large as the box.
   VKRSurface_SurfaceCopy(di, ti, &copy, TRUE, TRUE);

   SVGA3dExtent tmpMip = VKRSurface_GetMipExtent(&tmp->size, ti->mip);
   SVGA3dExtent glyphMip = VKRSurface_GetMipExtent(&glyph->size, ai->mip);
   SVGA3dExtent dstSize = { dstMip.width, dstMip.height, 1 };
   SVGA3dVolumeBox dstBox = { box->x, box->y, 0, box->w, box->h, 1 };
   SVGA3dVolumeBox tmpBox = { 0, 0, 0, box->w, box->h, 1 };
   float v[SHIM3D_QUAD_FLOATS];
   Shim3DQuadBlit_BuildVertices(&dstBox, &dstSize, &tmpBox, &tmpMip, 0, v, 0.0f);

   float c[16] = {};
   ColorToFloats(color, c);
   // The quad's texture coordinates are normalised to the temporary. These two factors rescale
   // them to the glyph image: with a temporary 256 wide and glyphs 512 wide the factor is 0.5, so
   // texel 64 stays texel 64.
   c[4] = (float)tmpMip.width / (float)glyphMip.width;
   c[5] = (float)tmpMip.height / (float)glyphMip.height;
   // The glyph origin is relative to the box and may be negative, hence the signed sum: glyphX
   // -100 and box x 120 start at texel 20.
   c[6] = (float)(glyphX + (int32)box->x) / (float)glyphMip.width;
   c[7] = (float)(glyphY + (int32)box->y) / (float)glyphMip.height;
   if (withGamma) {
      ColorToFloats(color2, c + 8);
      // Aims at the middle of a table row, 0.0625 being 1/16. Level 2 gives 2.5/16 = 0.15625, so
      // point sampling cannot slip into a neighbouring row.
      c[12] = c[13] = c[14] = c[15] = ((float)gammaLevel + 0.5f) * 0.0625f;
   }

   QuadDraw q = {};
   q.target = VKRResourceView_GetCached(dev, dev->viewCache, VKR_VIEW_RTV, dst, dst->format,
                                        VKR_VIEW_DIM_2D, 0, di->mip, di->face);
   q.targetSize = dstSize;
   q.ps = &blit->clearTypePS[withGamma ? 1 : 0];
   // The shader must read exactly as many images as are bound below: the temporary, the glyphs
   // and, with gamma, the table.
   VERIFY(q.ps->shader->imageSrvCount == (withGamma ? 3u : 2u));
   q.constants = c;
   // The second colour and the table row fill the last two vec4s and are sent only with gamma.
   q.numConstants = withGamma ? 4 : 2;
   q.blend = blit->copyBlend;
   q.scissor = FullRect(dstSize);
   q.numViews = withGamma ? 3 : 2;
   q.views[0] = VKRResourceView_GetCached(dev, dev->viewCache, VKR_VIEW_SRV, tmp, tmp->format,
                                          VKR_VIEW_DIM_2D, 0, ti->mip, ti->face);
   q.views[1] = VKRResourceView_GetCached(dev, dev->viewCache, VKR_VIEW_SRV, glyph,
                                          glyph->format, VKR_VIEW_DIM_2D, 0, ai->mip, ai->face);
   if (withGamma) {
      q.views[2] = VKRResourceView_GetCached(dev, dev->viewCache, VKR_VIEW_SRV, gamma,
                                             gamma->format, VKR_VIEW_DIM_2D, 0, gi->mip,
                                             gi->face);
   }
   for (uint32 i = 0; i < q.numViews; i++) {
      q.samplers[i] = blit->pointSampler->sampler;
   }
   DrawQuad(blit, v, q);
}

void
VKRBlit_VideoBlt(const QELRenderOpsVideoSurface *dst, uint32 word,
                 const QELRenderOpsVideoStream *params, uint32 numStreams,
                 const QELRenderOpsVideoBltStream *streams)
{
   // Only the target surface is examined, to decide which view format goes along; the streams are
   // handed on unchanged.
   VKRSurface *d = VKRenderer_GetSurface(dst->sid);
   VERIFY(d != NULL);
   // A typeless target stored as 32-bit integers must have been made for unordered access. This is
   // tested first, so such a target is not sent down the path with an explicit view format.
   if ((d->format == SVGA3D_B8G8R8A8_TYPELESS || d->format == SVGA3D_B8G8R8X8_TYPELESS) &&
       d->vkFormat == VK_FORMAT_R32_UINT) {
      VERIFY((d->bindFlags & QELRENDEROPS_BIND_UNORDERED_ACCESS) != 0);
      Shim3D_VideoBltNoViewFormat(dst, word, params, numStreams, streams);
   } else if (d->dataFormat != d->format && d->dataFormat != SVGA3D_R8_UNORM) {
      Shim3D_VideoBlt(dst, word, params, numStreams, streams, d->dataFormat);
   } else {
      Shim3D_VideoBltNoViewFormat(dst, word, params, numStreams, streams);
   }
}
