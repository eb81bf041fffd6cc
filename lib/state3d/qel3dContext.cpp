/*
 * Legacy 3D context state: defaults and dirty tracking.
 */
#include "public/qel3dContext.h"

#include "base/util.h"

#include <bit>
#include <cstring>

namespace {

// Gives a legacy 3D context its starting values and keeps the record of what has changed in it.
// Initialisation zeroes the whole state, then lays the sparse tables of non-zero defaults and a
// few loose fields over it; it never touches the dirty record. In that record a flags word names
// the changed groups, while masks and register ranges name the members. Marking must set both
// levels, because clearing reads the flags to decide which masks and ranges to reset and only
// asserts that the others are already empty.
constexpr uint32 kAllOnes = 0xffffffffu;

// States are stored as 32-bit words, so float defaults go in as their bit pattern: F(1.0f) is
// 0x3f800000, not 1.
constexpr uint32 F(float f)
{
   return std::bit_cast<uint32>(f);
}

// The id is used directly as an array index with no range check. A state that starts at 0 needs no
// row, since the memset covers it.
struct StateDefault {
   uint32 id;
   uint32 value;
};

/* Render states that do not start at 0. */
constexpr StateDefault kRenderStateDefaults[] = {
   { QEL3dRS::ZENABLE, 1 },
   { QEL3dRS::ZWRITEENABLE, 1 },
   { QEL3dRS::LIGHTINGENABLE, 1 },
   { QEL3dRS::STENCILMASK, kAllOnes },
   { QEL3dRS::STENCILWRITEMASK, kAllOnes },
   { QEL3dRS::FOGEND, F(1.0f) },
   { QEL3dRS::FOGDENSITY, F(1.0f) },
   { QEL3dRS::POINTSIZE, F(1.0f) },
   { QEL3dRS::POINTSIZEMIN, F(1.0f) },
   { QEL3dRS::POINTSIZEMAX, F(64.0f) },
   { QEL3dRS::POINTSCALE_A, F(1.0f) },
   { QEL3dRS::FOGMODE, 0x01010003 },
   { QEL3dRS::FILLMODE, 0x00020003 },
   { QEL3dRS::SHADEMODE, 2 },
   { QEL3dRS::SRCBLEND, 2 },
   { QEL3dRS::DSTBLEND, 1 },
   { QEL3dRS::BLENDEQUATION, 1 },
   { QEL3dRS::CULLMODE, 3 },
   { QEL3dRS::ZFUNC, 4 },
   { QEL3dRS::ALPHAFUNC, 8 },
   { QEL3dRS::STENCILFUNC, 8 },
   { QEL3dRS::STENCILFAIL, 1 },
   { QEL3dRS::STENCILZFAIL, 1 },
   { QEL3dRS::STENCILPASS, 1 },
   { QEL3dRS::FRONTWINDING, 1 },
   { QEL3dRS::COORDINATETYPE, 1 },
   { QEL3dRS::COLORWRITEENABLE, 15 },
   { QEL3dRS::VERTEXMATERIALENABLE, 1 },
   { QEL3dRS::DIFFUSEMATERIALSOURCE, 1 },
   { QEL3dRS::SPECULARMATERIALSOURCE, 2 },
   { QEL3dRS::TEXTUREFACTOR, kAllOnes },
   { QEL3dRS::LOCALVIEWER, 1 },
   { QEL3dRS::BLENDCOLOR, kAllOnes },
   { QEL3dRS::CCWSTENCILFUNC, 8 },
   { QEL3dRS::CCWSTENCILFAIL, 1 },
   { QEL3dRS::CCWSTENCILZFAIL, 1 },
   { QEL3dRS::CCWSTENCILPASS, 1 },
   { QEL3dRS::OUTPUTGAMMA, F(1.0f) },
   { QEL3dRS::ZVISIBLE, 1 },
   { QEL3dRS::LASTPIXEL, 1 },
   { QEL3dRS::CLIPPING, 1 },
   { QEL3dRS::MULTISAMPLEANTIALIAS, 1 },
   { QEL3dRS::MULTISAMPLEMASK, kAllOnes },
   { QEL3dRS::COLORWRITEENABLE1, 15 },
   { QEL3dRS::COLORWRITEENABLE2, 15 },
   { QEL3dRS::COLORWRITEENABLE3, 15 },
   { QEL3dRS::SRCBLENDALPHA, 2 },
   { QEL3dRS::DSTBLENDALPHA, 1 },
   { QEL3dRS::BLENDEQUATIONALPHA, 1 },
   { QEL3dRS::LINEWIDTH, F(1.0f) },
};

/* Texture-stage states that do not start at 0 (TEXCOORDINDEX is the stage). */
constexpr StateDefault kTextureStageDefaults[] = {
   { QEL3dTS::BIND_TEXTURE, kAllOnes },
   { QEL3dTS::COLOROP, 1 },
   { QEL3dTS::COLORARG1, 4 },
   { QEL3dTS::COLORARG2, 4 },
   { QEL3dTS::ALPHAOP, 1 },
   { QEL3dTS::ALPHAARG1, 4 },
   { QEL3dTS::ALPHAARG2, 4 },
   { QEL3dTS::ADDRESSU, 3 },
   { QEL3dTS::ADDRESSV, 3 },
   { QEL3dTS::MAGFILTER, 2 },
   { QEL3dTS::MINFILTER, 2 },
   { QEL3dTS::TEXTURE_ANISOTROPIC_LEVEL, 1 },
   { QEL3dTS::ADDRESSW, 3 },
   { QEL3dTS::GAMMA, F(1.0f) },
   { QEL3dTS::BUMPENVLSCALE, F(1.0f) },
   { QEL3dTS::COLORARG0, 4 },
   { QEL3dTS::ALPHAARG0, 4 },
   { QEL3dTS::CONSTANT, kAllOnes },
};

/* Highest register of each constant kind, and the all-dirty/empty ranges. */
constexpr uint32 kConstLast[3] = {
   QEL3D_NUM_FLOAT_CONSTS - 1, QEL3D_NUM_INT_CONSTS - 1, QEL3D_NUM_BOOL_CONSTS - 1,
};

// Covers the state ids from 64 up. COUNT must lie between 64 and 127 for the shift to be valid; a
// COUNT of 100 would set bits 0 to 35.
constexpr uint64 kRenderStateMaskHigh = (1ull << (QEL3dRS::COUNT - 64)) - 1;
// One bit per texture-stage state in a single word, so COUNT must stay below 64.
constexpr uint64 kTextureStageMaskAll = (1ull << QEL3dTS::COUNT) - 1;

// Stores an inverted range, first at the highest register and last at 0, so that first > last
// means empty. Widening it by minimum and maximum with register 7 then gives exactly 7 to 7.
void ResetConstRanges(QEL3dContextDirty *dirty)
{
   for (auto &shader : dirty->shaderConstRanges) {
      for (uint32 kind = 0; kind < 3; kind++) {
         shader[kind].first = kConstLast[kind];
         shader[kind].last = 0;
      }
   }
}

// Ranges include both ends, so first equal to last still holds one register and counts as dirty.
bool ConstRangesEmpty(const QEL3dContextDirty *dirty)
{
   for (const auto &shader : dirty->shaderConstRanges) {
      for (const auto &range : shader) {
         if (range.first <= range.last) {
            return false;
         }
      }
   }
   return true;
}

}  // namespace

void QEL3dContext_Init(QEL3dContextState *state)
{
   ASSERT(state != nullptr);
   QEL3dContext_InitState(state);
}

void QEL3dContext_InitState(QEL3dContextState *state)
{
   // Must come first: all the code below only writes the exceptions to zero.
   std::memset(state, 0, sizeof *state);

   for (auto &rt : state->renderTargets) {
      rt.sid = kAllOnes;
   }
   for (const auto &d : kRenderStateDefaults) {
      state->renderStates[d.id] = d.value;
   }
   for (uint32 stage = 0; stage < QEL3D_NUM_TEXTURE_STAGES; stage++) {
      uint32 *ts = state->textureStages[stage];
      for (const auto &d : kTextureStageDefaults) {
         ts[d.id] = d.value;
      }
      // Differs per stage, so it cannot sit in the shared table: stage 3 starts with 3.
      ts[QEL3dTS::TEXCOORDINDEX] = stage;
   }
   state->materialFace = 2;
   // Elements 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so each transform starts as the
   // identity.
   for (auto &m : state->transforms) {
      m[0] = m[5] = m[10] = m[15] = 1.0f;
   }
   for (auto &light : state->lights) {
      // The light is an array of raw words: this one takes the integer 1, while word 25 takes the
      // bit pattern of 1.0f.
      light.data[0] = 1;
      light.data[25] = F(1.0f);
   }
   for (auto &shader : state->shaders) {
      shader.id = kAllOnes;
   }
   for (auto &stream : state->vertexStreams) {
      stream.sid = kAllOnes;
   }
}

// Sets the group flag together with the full range of all three constant kinds. Without the flag,
// a later QEL3dContext_ClearDirty would leave these ranges alone and fail its closing assertion.
void QEL3dContext_MarkShaderConstsDirty(QEL3dContextDirty *dirty, uint32 shaderType)
{
   ASSERT(shaderType < 2);
   dirty->flags |= QEL3D_DIRTY_SHADERCONSTS;
   for (uint32 kind = 0; kind < 3; kind++) {
      dirty->shaderConstRanges[shaderType][kind].first = 0;
      dirty->shaderConstRanges[shaderType][kind].last = kConstLast[kind];
   }
}

void QEL3dContext_MarkAllDirty(QEL3dContextDirty *dirty)
{
   dirty->flags = ~0ull;
   dirty->shaderMask = 0xff;
   dirty->renderStateMask[0] = ~0ull;
   // Stops at the last existing state, so that no bit stands for an id beyond the array.
   dirty->renderStateMask[1] = kRenderStateMaskHigh;
   QEL3dContext_MarkShaderConstsDirty(dirty, 0);
   QEL3dContext_MarkShaderConstsDirty(dirty, 1);
   for (auto &mask : dirty->textureStageMask) {
      mask = kTextureStageMaskAll;
   }
}

void QEL3dContext_ClearDirty(QEL3dContextDirty *dirty)
{
   // Kept in a local because the field is zeroed before the group tests below need it.
   uint64 flags = dirty->flags;

   dirty->flags = 0;
   dirty->shaderMask = 0;

   if (flags & QEL3D_DIRTY_RENDERSTATES) {
      dirty->renderStateMask[0] = 0;
      dirty->renderStateMask[1] = 0;
   } else {
      // An unflagged group must already be clean, which saves the stores. Whoever sets a mask bit
      // must therefore set the group's flag as well.
      ASSERT(dirty->renderStateMask[0] == 0 && dirty->renderStateMask[1] == 0);
   }

   if (flags & QEL3D_DIRTY_TEXTURESTAGES) {
      for (auto &mask : dirty->textureStageMask) {
         mask = 0;
      }
   } else {
      for (const auto &mask : dirty->textureStageMask) {
         ASSERT(mask == 0);
         UNUSED_PARAM(mask);
      }
   }

   if (flags & QEL3D_DIRTY_SHADERCONSTS) {
      ResetConstRanges(dirty);
   }
   // Holds on both paths. A record that was merely zeroed fails here, since 0 to 0 names register
   // 0; marking everything dirty and then clearing gives a valid empty record.
   ASSERT(ConstRangesEmpty(dirty));
}
