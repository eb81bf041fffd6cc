/*
 * stateFFPKey.cpp --
 *
 *    The fixed-function key block (see public/stateFFPKey.h): built from
 *    the legacy context state before a legacy draw or clear, rebuilt only
 *    when the dirty state, the declaration or the topology class say so,
 *    and hashed and compared over its live bytes for the shim's three
 *    program caches.
 */
#include "public/stateFFPKey.h"

#include "base/cityhash.h"
#include "base/util.h"
#include "lib/stateFFP/stateFFPFrontEnd.h"
#include "lib/stateFFP/stateFFPTrans.h"
#include "public/qel3dContext.h"
#include "public/qelRenderOpsLegacyDraw.h"
#include "public/svga3d_formats.h"

#include <bit>
#include <algorithm>
#include <cstring>

// Turns context state into a vertex key and a pixel key and gives the hash and equality used to
// look them up. StateFFPKey_UpdateVertexKey is the gate: it weighs the dirty bits and the draw
// against the stored key and calls StateFFPKey_BuildVertexKey only on a difference. A build
// rewrites wrap modes, stages and samplers only where dirty, so the block must persist between
// calls. State that a key cannot express sets notDrawable. The table below gives primitive types 1
// to 6 their class: 1 for points, 2 for lines, 3 for triangles.
const uint32 StateFFPKey_TopologyClassTable[7] = {0, 3, 1, 2, 2, 3, 3};

namespace {

/* Render states that change a key: ids 0-63 and 64-98. */
constexpr uint64 kRenderStateMaskLow = 0x405f002878081ecaull |  /* includes ZENABLE */
                                       1ull << QEL3dRS::POINTSIZEMIN |
                                       1ull << QEL3dRS::RANGEFOGENABLE;
constexpr uint64 kRenderStateMaskHigh = 0x1fffe3ull;           /* includes DEPTHBIAS */
// One of these flags is enough to force a rebuild, before the render-state masks or the
// declaration are looked at.
constexpr uint64 kDirtyFlagsRebuild = 0x728ull;
// Render state 64 is bit 0 of the second dirty word, so the WRAP0 bit sits at its id less 64.
constexpr uint32 kWrapDirtyShift = QEL3dRS::WRAP0 - 64;

constexpr uint32 kTransformProjection = 3;
constexpr uint32 kRenderTargetDepth = 0;
constexpr uint32 kRenderTargetColor0 = 2;
// Lies above the four transform flag bits that PackStageCoords keeps, so KeyDirtyStages records it
// separately in projectedStages.
constexpr uint32 kTexProjected = 0x8000;
constexpr uint32 kMaxDeclType = 16;
constexpr uint32 kMaxUsage = 13;
constexpr uint32 kMaxPrimitiveType = 6;

enum : uint32 { kLightPoint = 1, kLightSpot = 3 };

// Reinterprets the stored bits without a numeric conversion: 0x3F800000 reads as 1.0.
float
RenderStateFloat(const QEL3dContextState *state, uint32 rs)
{
   return std::bit_cast<float>(state->renderStates[rs]);
}

uint32
RS(const QEL3dContextState *state, uint32 rs)
{
   return state->renderStates[rs];
}

uint32
FogModeOf(uint32 function)
{
   switch (function) {
   case 3:
      return STATEFFPKEY_FOG_LINEAR;
   case 1:
      return STATEFFPKEY_FOG_EXP;
   case 2:
      return STATEFFPKEY_FOG_EXP2;
   default:
      return STATEFFPKEY_FOG_NONE;
   }
}

Bool
IsDepthFormat(uint32 format)
{
   return format == SVGA3D_Z_D16 || format == SVGA3D_Z_D24S8 || format == SVGA3D_Z_D24X8;
}

Bool
Is565(uint32 format)
{
   return format == SVGA3D_R5G6B5 || format == SVGA3D_B5G6R5_UNORM;
}

Bool
IsSignedFixupFormat(uint32 format)
{
   return format == SVGA3D_BUMPX8L8V8U8 || format == SVGA3D_CxV8U8 ||
          format == SVGA3D_X8L8V8U8 || format == SVGA3D_A2W10V10U10;
}

/* The draw renders points: a point list, or a triangle type in point fill mode. */
Bool
PointFill(const QEL3dContextState *state, uint32 primitiveType)
{
   // Only the low half of FILLMODE is the mode, so 0x00020001 still counts as point fill.
   return (RS(state, QEL3dRS::FILLMODE) & 0xFFFF) == 1 &&
          (primitiveType == 1 || primitiveType == 5 || primitiveType == 6);
}

Bool
RendersPoints(const QEL3dContextState *state, uint32 primitiveType)
{
   return primitiveType == 2 || PointFill(state, primitiveType);
}

// Reads the leading flag fields as one word through memcpy, which avoids an aliasing cast.
// BuildVertexKey stores the result in the pixel key.
uint32
Word0(const StateFFPVertexKey *key)
{
   uint32 w;
   memcpy(&w, key, sizeof w);
   return w;
}

StateFFPStageOps
PackStageOps(const uint32 *ts)
{
   // Starting from zero keeps the bytes predictable, which matters because the keys are hashed and
   // compared as raw memory.
   StateFFPStageOps ops{};
   ops.colorOp = ts[QEL3dTS::COLOROP] & 0x1f;
   ops.colorArg0 = ts[QEL3dTS::COLORARG0] & 0x3f;
   ops.colorArg1 = ts[QEL3dTS::COLORARG1] & 0x3f;
   ops.colorArg2 = ts[QEL3dTS::COLORARG2] & 0x3f;
   ops.alphaOp = ts[QEL3dTS::ALPHAOP] & 0x1f;
   ops.alphaArg0 = ts[QEL3dTS::ALPHAARG0] & 0x3f;
   ops.alphaArg1 = ts[QEL3dTS::ALPHAARG1] & 0x3f;
   ops.alphaArg2 = ts[QEL3dTS::ALPHAARG2] & 0x3f;
   return ops;
}

StateFFPStageCoords
PackStageCoords(const uint32 *ts)
{
   StateFFPStageCoords c{};
   c.texCoordIndex = ts[QEL3dTS::TEXCOORDINDEX] & 7;
   c.transformFlags = ts[QEL3dTS::TEXTURETRANSFORMFLAGS] & 0xf;
   uint32 gen = ts[QEL3dTS::TEXCOORDGEN];
   // A generator above 4 falls back to 0, unlike the neighbouring fields, which are cut to their
   // width.
   c.texCoordGen = gen <= 4 ? gen : 0;
   return c;
}

StateFFPSamplerKey
PackSampler(const uint32 *ts, uint32 textureFormat, const Shim3DCaps *caps)
{
   StateFFPSamplerKey k{};
   k.magFilter = ts[QEL3dTS::MAGFILTER] & 7;
   k.minFilter = ts[QEL3dTS::MINFILTER] & 7;
   k.addressU = ts[QEL3dTS::ADDRESSU] & 7;
   k.addressV = ts[QEL3dTS::ADDRESSV] & 7;
   k.addressW = ts[QEL3dTS::ADDRESSW] & 7;
   k.colorKeyEnable = ts[QEL3dTS::COLOR_KEY_ENABLE] != 0;
   k.signedFixup = caps->signedFormatFixup != 0 && IsSignedFixupFormat(textureFormat);
   k.srgbDecode = std::bit_cast<float>(ts[QEL3dTS::GAMMA]) > 1.0f && Is565(textureFormat);
   // The format enters the key only when color keying or the signed fixup depends on it, so other
   // textures that differ only in format can share a program.
   if (k.colorKeyEnable || k.signedFixup) {
      k.format = textureFormat & 0xff;
   }
   // The border color is keyed only for a signed format with address mode 4 on some axis. Keying
   // it at other times would split the cache over a value that has no effect.
   if (k.signedFixup && (k.addressU == 4 || k.addressV == 4 || k.addressW == 4)) {
      k.borderColor = ts[QEL3dTS::BORDERCOLOR];
   }
   return k;
}

uint32
TextureOf(const QEL3dContextState *state, uint32 stage)
{
   return state->textureStages[stage][QEL3dTS::BIND_TEXTURE];
}

/*
 * The output slot of a guest vertex shader that carries the sprite
 * coordinate (TEXCOORD 0), claiming the first free one when none does;
 * all ones when every slot is taken.
 */
uint32
SpriteSlot(SM3SemanticLayout outputs[SM3_VS_OUTPUT_SLOTS])
{
   // The whole array is searched for TEXCOORD 0 before a free slot is considered: with slot 2
   // unused and TEXCOORD 0 in slot 5, the answer is 5.
   for (uint32 i = 0; i < SM3_VS_OUTPUT_SLOTS; i++) {
      if (outputs[i].usage == STATEFFPKEY_USAGE_TEXCOORD && outputs[i].usageIndex == 0) {
         return i;
      }
   }
   for (uint32 i = 0; i < SM3_VS_OUTPUT_SLOTS; i++) {
      if (outputs[i].usage == STATEFFPKEY_USAGE_UNUSED) {
         // The claim is written to the caller's array so that the link map built from it later
         // also routes TEXCOORD 0 to this slot.
         outputs[i].usage = STATEFFPKEY_USAGE_TEXCOORD;
         outputs[i].usageIndex = 0;
         return i;
      }
   }
   return STATEFFPKEY_NONE;
}

// Fills in which vertex inputs are supplied and how pixel inputs map to vertex outputs. It reads
// vsId, psId, pointSizeNeeded and spriteEmulation, so the build steps that set them must run
// first. A failed scan or a full output array sets notDrawable and returns with the link record
// not updated.
void
BuildLinkage(const QEL3dContextState *state, uint32 elementCount,
             const QELRenderOpsVertexDecl *elements, Bool rendersPoints, StateFFPKeyBlock *block)
{
   StateFFPVertexKey *vk = &block->vertex;
   StateFFPPixelKey *pk = &block->pixel;
   const QEL3dShaderBinding &vs = state->shaders[0];
   const QEL3dShaderBinding &ps = state->shaders[1];
   SM3SemanticLayout outputs[SM3_VS_OUTPUT_SLOTS];
   // Tests the key's id rather than the bound shader, because a pre-transformed declaration has
   // already cleared the id. The outputs array is filled, and may be read, only when this is true.
   Bool guestVS = vk->vsId != STATEFFPKEY_NONE;

   if (guestVS) {
      SM3SemanticLayout inputs[SM3_VS_INPUT_SLOTS];
      if (vs.bytecode == NULL ||
          !ShaderTrans_ScanVSSemantics(vs.length / 4, vs.bytecode, vk->pointSizeNeeded, outputs,
                                       inputs)) {
         vk->notDrawable = 1;
         return;
      }
      // The slot is claimed for native sprites too, since the link map needs it, but its number is
      // keyed only under emulation.
      if (rendersPoints && RS(state, QEL3dRS::POINTSPRITEENABLE) != 0) {
         uint32 slot = SpriteSlot(outputs);
         if (slot == STATEFFPKEY_NONE) {
            vk->notDrawable = 1;
            return;
         }
         if (vk->spriteEmulation) {
            vk->spriteTexCoordSlot = slot;
         }
      }
      uint16 supplied = 0;
      ShaderLink_GetPSUsedVSOutputs(inputs, elements != NULL ? elementCount : 0, elements,
                                    &supplied);
      vk->vsInputsSupplied = supplied;
   } else {
      // Fixed function has no shader inputs to match, so all sixteen bits are set.
      vk->vsInputsSupplied = 0xFFFF;
      if (vk->spriteEmulation) {
         // Slot 3 is where ShaderLink_DefaultSM2Map places TEXCOORD 0.
         vk->spriteTexCoordSlot = 3;
      }
   }

   // Only a model 3 pixel shader uses the register layout. Older guest shaders and fixed function
   // both use the SM2 map, and sm3LayoutInUse tells the hash and the comparison which record is
   // live.
   if (pk->psId != STATEFFPKEY_NONE && StateFFPKey_IsShaderModel3(ps.bytecode)) {
      SM3PSInputScan scan;
      memset(&scan, 0, sizeof scan);
      if (!ShaderTrans_ScanPSInputs(ps.length / 4, ps.bytecode, &scan)) {
         vk->notDrawable = 1;
         return;
      }
      memset(pk->sm3InputLayout, 0, sizeof pk->sm3InputLayout);
      if (guestVS) {
         ShaderLink_PS3InputRegLayoutForVS(&scan, outputs, pk->sm3InputLayout);
      } else {
         ShaderLink_PS3InputRegLayoutForFFP(&scan, pk->sm3InputLayout);
      }
      pk->sm3LayoutInUse = 1;
   } else {
      memset(pk->sm2InputMap, 0, sizeof pk->sm2InputMap);
      if (guestVS) {
         ShaderLink_SM2MapFromVS(outputs, pk->sm2InputMap);
      } else {
         ShaderLink_DefaultSM2Map(pk->sm2InputMap);
      }
      pk->sm3LayoutInUse = 0;
   }
}

/* Length of the hashed prefix of a vertex key. */
uint32
VertexPrefix(const StateFFPVertexKey *key)
{
   // Element words start at byte 52 and take 4 bytes each, so three elements give 64. For a guest
   // shader the prefix stops at byte 20, and GuestElementBytes adds the element words when they
   // matter.
   return key->vsId == STATEFFPKEY_NONE ? 52 + 4 * StateFFPKey_ElementCount(key) : 20;
}

/* A guest vertex shader that converts integer inputs depends on the element words too. */
uint32
GuestElementBytes(const StateFFPVertexKey *key)
{
   // Fixed function returns 0 because VertexPrefix already covers its elements, which would
   // otherwise be hashed twice.
   return key->vsId != STATEFFPKEY_NONE && key->elementsInKey
             ? 4 * StateFFPKey_ElementCount(key)
             : 0;
}

uint32
PixelPrefix(const StateFFPPixelKey *key)
{
   // Fixed function adds 8 bytes per active stage, so three stages give 44. Operations left in
   // stages past stageCount stay out of the key and cannot split the cache.
   if (key->psId != STATEFFPKEY_NONE) {
      return 20;
   }
   ASSERT(key->stageCount <= STATEFFPKEY_NUM_STAGES);
   return 20 + 8 * std::min((uint32)key->stageCount, STATEFFPKEY_NUM_STAGES);
}

const uint8 *
Bytes(const void *p)
{
   return (const uint8 *)p;
}

}  // namespace


// Masking bit 16 folds the vertex and pixel version tokens together, so 0xFFFE0300 and 0xFFFF0300
// both match. NULL gives FALSE, which lets callers pass an unbound shader.
Bool
StateFFPKey_IsShaderModel3(const uint32 *tokens)
{
   return tokens != NULL && (tokens[0] & ~0x10000u) == 0xFFFE0300u;
}


// Reduces an element to the word stored in the key. StateFFPKey_UpdateVertexKey packs the incoming
// declaration again and compares words, so the result must depend on the element alone.
StateFFPPackedElement
StateFFPKey_PackVertexElement(const QELRenderOpsVertexDecl *element)
{
   /* Components of each declaration type, FLOAT1 to FLOAT16_4. */
   static const uint8 kComponents[kMaxDeclType + 1] = {1, 2, 3, 4, 4, 4, 2, 4, 4,
                                                       2, 4, 2, 4, 3, 3, 2, 4};
   StateFFPPackedElement p{};
   uint32 type = element->type;
   /* A texture-coordinate set of any type keeps its component count for its transform. */
   if (element->usage == STATEFFPKEY_USAGE_TEXCOORD && type <= kMaxDeclType) {
      p.texCoordComponents = kComponents[type];
   }
   // The cut to 8 bits loses information: a usageIndex of 256 packs as 0. Callers therefore check
   // the ranges on the unpacked element.
   p.usage = element->usage & 0xff;
   p.usageIndex = element->usageIndex & 0xff;
   // Marks the integer types that ShaderTrans_ConvertVertexInput must turn into floats. Type 13
   // has three components, so its w is set to one as well.
   switch (type) {
   case 5:
      p.conversion = STATEFFPKEY_CONVERT_UNSIGNED;
      break;
   case 6:
   case 7:
      p.conversion = STATEFFPKEY_CONVERT_SIGNED;
      break;
   case 13:
      p.conversion = STATEFFPKEY_CONVERT_UNSIGNED | STATEFFPKEY_CONVERT_W_ONE;
      break;
   default:
      break;
   }
   return p;
}


// The flags are tested from Q down and the first one set decides the count, so Q together with R
// gives 4 and no flag gives 0.
uint32
StateFFPKey_TexCoordCount(const StateFFPVertexKey *key, uint32 stage)
{
   ASSERT(stage < STATEFFPKEY_NUM_STAGES);
   uint32 flags = key->stageCoords[stage & 7].transformFlags;
   if (flags & STATEFFPKEY_TT_Q) {
      return 4;
   }
   if (flags & STATEFFPKEY_TT_R) {
      return 3;
   }
   if (flags & STATEFFPKEY_TT_S) {
      return 2;
   }
   if (flags & STATEFFPKEY_TT_T) {
      return 1;
   }
   return 0;
}


namespace {

/*
 * The vertex declaration into the key; TRUE when an element carries a
 * point size.
 */
Bool
KeyDeclaration(uint32 elementCount, const QELRenderOpsVertexDecl *elements, Bool hasPositionT,
               StateFFPVertexKey *vk)
{
   Bool hasPointSize = FALSE;
   if (elements != NULL) {
      Bool positionT = FALSE;
      // Runs over the full declaration before the length check, so preTransformed is right even
      // for a declaration too long to store.
      for (uint32 i = 0; i < elementCount; i++) {
         positionT |= elements[i].usage == STATEFFPKEY_USAGE_POSITIONT &&
                      elements[i].usageIndex == 0;
      }
      vk->preTransformed = positionT;
      ASSERT(positionT == (hasPositionT != 0));
      if (elementCount > STATEFFPKEY_MAX_ELEMENTS) {
         vk->notDrawable = 1;
      } else {
         // The count is split into five low bits and one high bit: 32 is stored as 0 with the high
         // bit 1.
         vk->elementCount = elementCount & 0x1f;
         vk->elementCountHigh = (elementCount >> 5) & 1;
         for (uint32 i = 0; i < elementCount; i++) {
            const QELRenderOpsVertexDecl &e = elements[i];
            // Checked on the raw element, because packing would hide values above 8 bits.
            if (e.usage > kMaxUsage || e.usageIndex > 255 || e.type > kMaxDeclType) {
               vk->notDrawable = 1;
            }
            vk->elements[i] = StateFFPKey_PackVertexElement(&e);
            hasPointSize |= e.usage == STATEFFPKEY_USAGE_PSIZE;
         }
      }
   }
   return hasPointSize;
}

/* Specular and fog. */
void
KeyFog(const QEL3dContextState *state, Bool ffpVS, StateFFPVertexKey *vk)
{
   vk->specularEnable = RS(state, QEL3dRS::SPECULARENABLE) != 0;
   // Fog is keyed only when neither bound shader is model 3. A NULL bytecode pointer counts as not
   // model 3, so fixed function passes.
   if (RS(state, QEL3dRS::FOGENABLE) != 0 &&
       !StateFFPKey_IsShaderModel3(state->shaders[1].bytecode) &&
       !StateFFPKey_IsShaderModel3(state->shaders[0].bytecode)) {
      vk->fogEnable = 1;
      const float *proj = state->transforms[kTransformProjection];
      // A last column of (0, 0, 0, 1) leaves w at 1 for every point, so the projection is affine.
      // An identity matrix therefore gives 0, and a matrix with proj[11] = 1 and proj[15] = 0
      // gives 1.
      vk->perspectiveProjection =
         !(proj[3] == 0.0f && proj[7] == 0.0f && proj[11] == 0.0f && proj[15] == 1.0f);
      uint32 fogMode = RS(state, QEL3dRS::FOGMODE);
      uint32 mode = FogModeOf(fogMode & 0xFFFF);
      // FOGMODE holds the function in its low half and the fog type in bits 16 to 23. 0x00020003
      // selects linear pixel fog, while 0x00010003 selects linear vertex fog, which is keyed only
      // for the fixed-function vertex stage.
      if (((fogMode >> 16) & 0xff) == 2) {
         vk->pixelFogMode = mode;
      } else if (ffpVS) {
         vk->vertexFogMode = mode;
         vk->rangeFog = mode != STATEFFPKEY_FOG_NONE && RS(state, QEL3dRS::RANGEFOGENABLE) != 0;
      }
   }
}

/* Transform and lighting state of the fixed-function vertex stage. */
void
KeyTransformAndLighting(const QEL3dContextState *state, StateFFPVertexKey *vk)
{
   vk->lightingEnable = RS(state, QEL3dRS::LIGHTINGENABLE) != 0;
   vk->normalizeNormals = RS(state, QEL3dRS::NORMALIZENORMALS) != 0;
   vk->localViewer = RS(state, QEL3dRS::LOCALVIEWER) != 0;
   vk->pointScaleEnable = RS(state, QEL3dRS::POINTSCALEENABLE) != 0;
   uint32 blend = RS(state, QEL3dRS::VERTEXBLEND);
   // A blend above 3 makes the draw undrawable, and the mask still keeps the stored field in
   // range: 5 is stored as 1.
   if (blend > 3) {
      vk->notDrawable = 1;
   }
   vk->vertexBlend = blend & 3;
   if (RS(state, QEL3dRS::VERTEXMATERIALENABLE) != 0) {
      // A source above 2 is refused and stored as 0, so the field never holds a value outside 0 to
      // 2.
      const uint32 sources[4] = {
         RS(state, QEL3dRS::AMBIENTMATERIALSOURCE), RS(state, QEL3dRS::DIFFUSEMATERIALSOURCE),
         RS(state, QEL3dRS::SPECULARMATERIALSOURCE), RS(state, QEL3dRS::EMISSIVEMATERIALSOURCE)};
      for (uint32 s : sources) {
         if (s > 2) {
            vk->notDrawable = 1;
         }
      }
      vk->ambientSource = sources[0] > 2 ? 0 : sources[0];
      vk->diffuseSource = sources[1] > 2 ? 0 : sources[1];
      vk->specularSource = sources[2] > 2 ? 0 : sources[2];
      vk->emissiveSource = sources[3] > 2 ? 0 : sources[3];
   }
   ASSERT(vk->pointLightCount == 0 && vk->pointOrSpotLightCount == 0);
   // The counts overlap: two point lights, one spot and one of another type give lightCount 4,
   // pointLightCount 2 and pointOrSpotLightCount 3.
   uint32 total = 0, points = 0, pointsOrSpots = 0;
   for (const QEL3dLight &light : state->lights) {
      if (light.enabled == 0) {
         continue;
      }
      total++;
      points += light.data[0] == kLightPoint;
      pointsOrSpots += light.data[0] == kLightPoint || light.data[0] == kLightSpot;
   }
   vk->lightCount = total;
   vk->pointLightCount = points;
   vk->pointOrSpotLightCount = pointsOrSpots;
}

/* Wrap modes, kept while not dirty. */
void
KeyWrapModes(const QEL3dContextState *state, const QEL3dContextDirty *dirty,
             StateFFPVertexKey *vk)
{
   uint64 wrapDirty = (dirty->renderStateMask[1] >> kWrapDirtyShift) & 0xFFFF;
   for (uint32 n = 0; wrapDirty != 0 && n < 16; n++) {
      if (wrapDirty & (1ull << n)) {
         uint32 wrap = RS(state, QEL3dRS::WRAP0 + n);
         if (wrap > 15) {
            vk->notDrawable = 1;
         }
         // Each wrap state owns four bits. Setting WRAP2 to 5 replaces bits 8 to 11 with 0x500 and
         // leaves the others alone. The 64-bit operands are needed because WRAP15 shifts by 60.
         vk->wrapModes = (vk->wrapModes & ~(0xFull << (4 * n))) | ((uint64)(wrap & 0xF) << (4 * n));
      }
   }
}

/*
 * Points, the topology and the point expansion; TRUE when the draw
 * renders points.
 */
Bool
KeyPointsAndTopology(const QEL3dContextState *state, uint32 primitiveType,
                     const QELRenderOpsVertexDecl *elements, Bool hasPointSize,
                     const Shim3DCaps *caps, StateFFPVertexKey *vk)
{
   const Bool rendersPoints = RendersPoints(state, primitiveType);
   const Bool pointFill = PointFill(state, primitiveType);
   /* A point is larger than one pixel when its size or the minimum size is. */
   const Bool largeSize = RenderStateFloat(state, QEL3dRS::POINTSIZE) > 1.0f ||
                          RenderStateFloat(state, QEL3dRS::POINTSIZEMIN) > 1.0f;
   if (rendersPoints) {
      // BuildLinkage passes this flag to the vertex shader scan, so it must be set before linkage
      // runs.
      vk->pointSizeNeeded = largeSize || RS(state, QEL3dRS::POINTSPRITEENABLE) != 0;
   }
   // The range test protects the table index. Type 0 is accepted only without a declaration and
   // gets class 0.
   if (primitiveType > kMaxPrimitiveType || (primitiveType == 0 && elements != NULL)) {
      vk->notDrawable = 1;
   } else {
      vk->topologyClass = StateFFPKey_TopologyClassTable[primitiveType];
   }
   if (rendersPoints) {
      // A per-vertex size may be anything, so it always counts as large. The size held in render
      // state counts only while point scaling is off.
      Bool largePoints =
         hasPointSize || (RS(state, QEL3dRS::POINTSCALEENABLE) == 0 && largeSize);
      // A depth bias matters only with the depth test on and a depth target bound, so other draws
      // avoid the expansion.
      Bool depthBias = RenderStateFloat(state, QEL3dRS::DEPTHBIAS) != 0.0f &&
                       RS(state, QEL3dRS::ZENABLE) != 0 &&
                       state->renderTargets[kRenderTargetDepth].sid != STATEFFPKEY_NONE;
      // Points are expanded when the device lacks one of three abilities that this draw needs:
      // point fill, points above one pixel, or a depth bias on filled points.
      vk->pointGeometryNeeded = (caps->nativePointFill == 0 && pointFill) ||
                                (caps->nativeLargePoints == 0 && largePoints) ||
                                (caps->nativePointDepthBias == 0 && pointFill && depthBias);
      vk->spriteEmulation =
         caps->nativeLargePoints == 0 && RS(state, QEL3dRS::POINTSPRITEENABLE) != 0;
   }
   return rendersPoints;
}

/* Pixel flags. */
void
KeyPixelFlags(const QEL3dContextState *state, StateFFPSurfaceFormatFn surfaceFormatOf,
              StateFFPPixelKey *pk)
{
   if (RS(state, QEL3dRS::ALPHATESTENABLE) != 0) {
      pk->alphaFunc = RS(state, QEL3dRS::ALPHAFUNC) & 7;
   }
   float gamma = RenderStateFloat(state, QEL3dRS::OUTPUTGAMMA);
   uint32 color0 = state->renderTargets[kRenderTargetColor0].sid;
   // The target is tested before its format is asked for, so the callback is not given the unbound
   // id. A gamma of 2.2 on a 565 target sets the flag; 1.0, zero and negative values do not.
   pk->outputGamma = gamma != 1.0f && !(gamma <= 0.0f) && color0 != STATEFFPKEY_NONE &&
                     Is565(surfaceFormatOf(color0));
   pk->flatShading = RS(state, QEL3dRS::SHADEMODE) == 1;
}

/* Sampler dimensions (the caller has a declaration). */
void
KeySamplerDims(const QEL3dContextState *state, StateFFPSurfaceKindFn surfaceKindOf,
               StateFFPSurfaceFormatFn surfaceFormatOf, StateFFPPixelKey *pk)
{
   // Rebuilt from zero over all samplers on each call, so an unbound texture leaves 0. A sampler
   // takes three bits, which puts sampler 2 at bits 6 to 8.
   uint64 dims = 0;
   for (uint32 t = 0; t < STATEFFPKEY_NUM_SAMPLERS; t++) {
      uint32 sid = TextureOf(state, t);
      if (sid == STATEFFPKEY_NONE) {
         continue;
      }
      uint32 kind = surfaceKindOf(sid);
      uint32 code = kind == 4   ? STATEFFPKEY_DIM_CUBE
                    : kind == 3 ? STATEFFPKEY_DIM_VOLUME
                    : IsDepthFormat(surfaceFormatOf(sid)) ? STATEFFPKEY_DIM_DEPTH
                                                          : STATEFFPKEY_DIM_2D;
      dims |= (uint64)code << (3 * t);
   }
   pk->samplerDims = dims;
}

/* Texture stages reported dirty. */
void
KeyDirtyStages(const QEL3dContextState *state, const QEL3dContextDirty *dirty,
               StateFFPSurfaceFormatFn surfaceFormatOf, const Shim3DCaps *caps,
               StateFFPKeyBlock *block)
{
   StateFFPVertexKey *vk = &block->vertex;
   StateFFPPixelKey *pk = &block->pixel;
   if (dirty->flags & QEL3D_DIRTY_TEXTURESTAGES) {
      // The upper half of the flags is a mask with one bit per stage. Stages whose bit is clear
      // keep the records of an earlier build.
      uint32 stageMask = (uint32)(dirty->flags >> 32);
      for (uint32 s = 0; s < STATEFFPKEY_NUM_STAGES; s++) {
         if ((stageMask & (1u << s)) == 0) {
            continue;
         }
         const uint32 *ts = state->textureStages[s];
         uint8 bit = (uint8)(1u << s);
         vk->projectedStages = (ts[QEL3dTS::TEXTURETRANSFORMFLAGS] & kTexProjected)
                                  ? (uint8)(vk->projectedStages | bit)
                                  : (uint8)(vk->projectedStages & ~bit);
         pk->stageOps[s] = PackStageOps(ts);
         vk->stageCoords[s] = PackStageCoords(ts);
      }
      // Samplers have their own loop because their number is separate from the number of
      // fixed-function stages.
      for (uint32 s = 0; s < STATEFFPKEY_NUM_SAMPLERS; s++) {
         if ((stageMask & (1u << s)) == 0) {
            continue;
         }
         uint32 sid = TextureOf(state, s);
         // An unbound texture uses format 0 and skips the lookup.
         uint32 format = sid == STATEFFPKEY_NONE ? 0 : surfaceFormatOf(sid);
         pk->samplers[s] = PackSampler(state->textureStages[s], format, caps);
      }
   }
}

}  // namespace


// Refills the block in a fixed order, since later steps read what earlier ones wrote. The caller
// must pass the dirty state gathered since the last build, because clean wrap modes and texture
// stages are not read again.
void
StateFFPKey_BuildVertexKey(const QEL3dContextState *state, uint32 elementCount,
                           const QELRenderOpsVertexDecl *elements, Bool hasPositionT,
                           const QEL3dContextDirty *dirty, StateFFPSurfaceKindFn surfaceKindOf,
                           StateFFPSurfaceFormatFn surfaceFormatOf, uint32 primitiveType,
                           const Shim3DCaps *caps, StateFFPKeyBlock *block)
{
   VERIFY(state != NULL && dirty != NULL && caps != NULL && block != NULL);
   StateFFPVertexKey *vk = &block->vertex;
   StateFFPPixelKey *pk = &block->pixel;

   /* 1. Shader ids; clear the flags that every build recomputes. */
   ASSERT(state->shaders[2].id == STATEFFPKEY_NONE);
   ASSERT(vk->mustBeZero == 0);
   vk->vsId = state->shaders[0].id;
   pk->psId = state->shaders[1].id;
   // Clears only selected bytes. Wiping the whole key would lose the wrap modes, stages and
   // samplers that are not dirty and will not be written again.
   memset(vk, 0, 1);
   memset((uint8 *)vk + 4, 0, 8);
   memset(pk, 0, 8);
   vk->notDrawable = 0;
   uint16 topologyWord = 0;
   memcpy((uint8 *)vk + 192, &topologyWord, sizeof topologyWord);

   /* 2. The declaration. */
   Bool hasPointSize = KeyDeclaration(elementCount, elements, hasPositionT, vk);

   /* 3. Pre-transformed vertices never run a guest vertex shader. */
   if (vk->preTransformed) {
      vk->vsId = STATEFFPKEY_NONE;
   }
   // Must follow the override above, so that pre-transformed vertices get the fixed-function fog
   // and lighting state even with a guest vertex shader bound.
   const Bool ffpVS = vk->vsId == STATEFFPKEY_NONE;
   vk->elementsInKey = ffpVS || caps->convertIntegerInputs != 0;

   /* 4, 5. Specular and fog; transform and lighting. */
   KeyFog(state, ffpVS, vk);
   if (ffpVS) {
      KeyTransformAndLighting(state, vk);
   }

   /* 6-8. Wrap modes; points and topology. */
   KeyWrapModes(state, dirty, vk);
   const Bool rendersPoints =
      KeyPointsAndTopology(state, primitiveType, elements, hasPointSize, caps, vk);

   /* 9-11. Pixel flags, sampler dimensions, dirty texture stages. */
   KeyPixelFlags(state, surfaceFormatOf, pk);
   if (elements != NULL) {
      KeySamplerDims(state, surfaceKindOf, surfaceFormatOf, pk);
   }
   // Has to run before the stage summary, which reads the operations stored here.
   KeyDirtyStages(state, dirty, surfaceFormatOf, caps, block);

   /* 12. Stage summary or the guest pixel shader. */
   if (pk->psId == STATEFFPKEY_NONE) {
      uint32 count = 0;
      vk->texturedStages = (uint8)StateFFPTrans_SummariseStages(pk, &count);
      pk->stageCount = count;
   } else {
      // A guest pixel shader may sample in any stage, so all eight count as textured.
      vk->texturedStages = 0xFF;
   }
   // The slot has no meaning without emulation, and a leftover value would make otherwise equal
   // keys differ.
   if (!vk->spriteEmulation) {
      vk->spriteTexCoordSlot = 0;
   }

   /* 13. Linkage records. */
   if (caps->semanticLinkage) {
      BuildLinkage(state, elementCount, elements, rendersPoints, block);
   } else {
      vk->vsInputsSupplied = 0xFFFF;
      pk->sm3LayoutInUse = 0;
      memset(pk->sm2InputMap, 0, sizeof pk->sm2InputMap);
   }

   /* 14. The last flags and the pixel key's copy of the vertex flags. */
   if (caps->noAlphaTestInKey) {
      // Comes after KeyPixelFlags, whose alpha function it discards on devices that keep the alpha
      // test out of the key.
      pk->alphaFunc = 0;
   }
   vk->clipPlaneEnable = RS(state, QEL3dRS::CLIPPLANEENABLE) & 0x3f;
   // Taken last so that the copy holds the final flags. A later change to the first word of the
   // vertex key would leave the two keys out of step.
   pk->vertexFlags = Word0(vk);
}


// Returns TRUE when the block was rebuilt and FALSE when the stored key still fits. The cheap
// dirty tests come first, then the declaration, then the topology.
Bool
StateFFPKey_UpdateVertexKey(const QEL3dContextState *state, uint32 elementCount,
                            const QELRenderOpsVertexDecl *elements, Bool hasPositionT,
                            const QEL3dContextDirty *dirty, StateFFPSurfaceKindFn surfaceKindOf,
                            StateFFPSurfaceFormatFn surfaceFormatOf, uint32 primitiveType,
                            const Shim3DCaps *caps, StateFFPKeyBlock *block)
{
   VERIFY(dirty != NULL && block != NULL);
   const StateFFPVertexKey *vk = &block->vertex;
   auto rebuild = [&] {
      StateFFPKey_BuildVertexKey(state, elementCount, elements, hasPositionT, dirty,
                                 surfaceKindOf, surfaceFormatOf, primitiveType, caps, block);
      return TRUE;
   };

   if (dirty->flags & kDirtyFlagsRebuild) {
      return rebuild();
   }
   if ((dirty->flags & QEL3D_DIRTY_RENDERSTATES) &&
       ((dirty->renderStateMask[0] & kRenderStateMaskLow) != 0 ||
        (dirty->renderStateMask[1] & kRenderStateMaskHigh) != 0)) {
      return rebuild();
   }
   // Without a declaration there are no elements or topology to compare, so clean dirty state
   // settles it.
   if (elements == NULL) {
      return FALSE;
   }
   // A declaration that is too long is not stored, so it has nothing to be compared with and
   // rebuilds on every call.
   if ((hasPositionT != 0) != (vk->preTransformed != 0) ||
       elementCount != StateFFPKey_ElementCount(vk) ||
       elementCount > STATEFFPKEY_MAX_ELEMENTS) {
      return rebuild();
   }
   for (uint32 i = 0; i < elementCount; i++) {
      StateFFPPackedElement p = StateFFPKey_PackVertexElement(&elements[i]);
      // The range tests repeat here because the packed words can agree by truncation: a usageIndex
      // of 256 would match a stored 0 and slip past the notDrawable check.
      if (memcmp(&p, &vk->elements[i], sizeof p) != 0 || elements[i].usage > kMaxUsage ||
          elements[i].usageIndex > 255 || elements[i].type > kMaxDeclType) {
         return rebuild();
      }
   }
   // The range test runs first and keeps the table index valid.
   if (primitiveType > kMaxPrimitiveType ||
       StateFFPKey_TopologyClassTable[primitiveType] != vk->topologyClass) {
      return rebuild();
   }
   return FALSE;
}


void
StateFFPKey_SetContextId(StateFFPKeyBlock *block, uint32 id)
{
   block->vertex.contextId = id;
   block->vertex.contextId2 = id;
   block->pixel.contextId = id;
}


// Changes the class without a rebuild. If it differs from the class of the next draw's primitive
// type, StateFFPKey_UpdateVertexKey sees the mismatch and rebuilds.
void
StateFFPKey_SetTopologyClass(StateFFPKeyBlock *block, uint32 topologyClass)
{
   block->vertex.topologyClass = topologyClass & 3;
}


// Adds separate hashes of the prefix, of bytes 180 and 181, and of the element words when a guest
// shader depends on them. Bytes 184 to 199 are left to StateFFPKey_HashVertexFull, so keys that
// differ only there share a base hash.
uint64
StateFFPKey_HashVertexBase(const StateFFPVertexKey *key)
{
   uint64 h = CityHash64(key, VertexPrefix(key)) + CityHash64(Bytes(key) + 180, 2);
   uint32 extra = GuestElementBytes(key);
   if (extra != 0) {
      h += CityHash64(Bytes(key) + 52, extra);
   }
   return h;
}


// Extends a base hash the caller already has. It must belong to this key in its present state,
// which the check confirms by computing it again. The added bytes include the topology word at
// 192.
uint64
StateFFPKey_HashVertexFull(const StateFFPVertexKey *key, uint64 baseHash)
{
   VERIFY(StateFFPKey_HashVertexBase(key) == baseHash);
   return baseHash + CityHash64(Bytes(key) + 184, 16);
}


uint64
StateFFPKey_HashVertex(const StateFFPVertexKey *key)
{
   return StateFFPKey_HashVertexFull(key, StateFFPKey_HashVertexBase(key));
}


/*
 * The link record is hashed whether or not linkage is on: without it the
 * builder leaves the map zero, so the hash is the same either way.
 */
uint64
StateFFPKey_HashPixel(const StateFFPPixelKey *key)
{
   // Bytes 88 to 215 are hashed whatever the stage count, while the prefix before them varies in
   // length.
   uint64 h = CityHash64(key, PixelPrefix(key)) + CityHash64(Bytes(key) + 88, 128);
   if (key->sm3LayoutInUse) {
      h += CityHash64(key->sm3InputLayout, STATEFFPKEY_SM3_LAYOUT_BYTES);
   } else {
      h += CityHash64(key->sm2InputMap, STATEFFPKEY_SM2_MAP_BYTES);
   }
   return h;
}


// Covers the ranges that StateFFPKey_HashVertexBase hashes, with the lengths taken from a. A range
// changed in one must change in the other, or keys that compare equal could hash differently.
Bool
StateFFPKey_VertexBaseEqual(const StateFFPVertexKey *a, const StateFFPVertexKey *b)
{
   uint32 extra = GuestElementBytes(a);
   return memcmp(a, b, VertexPrefix(a)) == 0 && memcmp(Bytes(a) + 180, Bytes(b) + 180, 2) == 0 &&
          (extra == 0 || memcmp(Bytes(a) + 52, Bytes(b) + 52, extra) == 0);
}


Bool
StateFFPKey_VertexEqual(const StateFFPVertexKey *a, const StateFFPVertexKey *b)
{
   // The 16 bytes match those added by StateFFPKey_HashVertexFull, so base equality alone does not
   // mean the same topology.
   return StateFFPKey_VertexBaseEqual(a, b) && memcmp(Bytes(a) + 184, Bytes(b) + 184, 16) == 0;
}


Bool
StateFFPKey_PixelEqual(const StateFFPPixelKey *a, const StateFFPPixelKey *b)
{
   // The layout flag is compared before either record is read, so that an SM2 map is never matched
   // against an SM3 layout.
   if (memcmp(a, b, PixelPrefix(a)) != 0 || memcmp(Bytes(a) + 88, Bytes(b) + 88, 128) != 0 ||
       a->sm3LayoutInUse != b->sm3LayoutInUse) {
      return FALSE;
   }
   if (a->sm3LayoutInUse) {
      return memcmp(a->sm3InputLayout, b->sm3InputLayout, STATEFFPKEY_SM3_LAYOUT_BYTES) == 0;
   }
   return memcmp(a->sm2InputMap, b->sm2InputMap, STATEFFPKEY_SM2_MAP_BYTES) == 0;
}
