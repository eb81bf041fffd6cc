/*
 * Clamping a device-capability summary to a compatibility level.
 *
 * A summary at level l stands for level l's clampable capabilities plus
 * its explicit fields; the levels are cumulative, so merging with level L
 * leaves level min(l, L) (level 11 equals level 10, which is what a search
 * rounding down finds). The explicit fields merge with the values that
 * level L gives their capabilities: limits take the smaller value, flags
 * need both.
 */
#include "public/svga3d_devcaps.h"

#include "base/util.h"

namespace {

/* The level's values of the capabilities a summary carries explicitly. */
struct LevelCaps {
   uint8 has3D;
   float maxPointSize;
   uint32 maxTextureSize;
   uint32 maxVolumeExtent;
   uint32 maxTextureAnisotropy;
   uint8 lineStipple;
   uint32 dxMaxConstantBuffers;
   uint8 dxProvokingVertex;
   uint8 sm41, multisample2x, multisample4x, logicOps;
   uint8 msFullQuality;
   uint8 sm5, multisample8x, logicBlendOps;
   uint8 bcFormats;
   uint32 maxForcedSampleCount;
   uint8 gl43;
};

/* The level that first gives the BC6H/BC7 format capabilities. */
constexpr uint32 kBCLevel = 9;

LevelCaps CapsOfLevel(uint32 level)
{
   LevelCaps c = {};
   if (level >= 1) {
      c.has3D = 1;
      c.maxPointSize = 63.0f;
      c.maxTextureSize = 4096;
      c.maxVolumeExtent = 256;
      c.maxTextureAnisotropy = 16;
   }
   if (level >= 2) {
      c.lineStipple = 1;
   }
   if (level >= 3) {
      c.maxTextureSize = 8192;
      c.maxVolumeExtent = 1024;
   }
   if (level >= 5) {
      c.dxMaxConstantBuffers = 14;
      c.maxVolumeExtent = 2048;
   }
   if (level >= 7) {
      c.sm41 = c.multisample2x = c.multisample4x = c.logicOps = 1;
   }
   if (level >= 8) {
      c.maxPointSize = 189.0f;
      c.maxTextureSize = 32768;
      c.maxVolumeExtent = 32768;
      c.dxMaxConstantBuffers = 15;
      c.dxProvokingVertex = 1;
      c.msFullQuality = 1;
   }
   if (level >= kBCLevel) {
      c.sm5 = c.multisample8x = c.logicBlendOps = 1;
      c.bcFormats = 1;
   }
   if (level >= 10) {
      c.maxForcedSampleCount = 16;
      c.gl43 = 1;
   }
   return c;
}

/* By value: the summary's fields are packed. */
uint32 Min(uint32 a, uint32 b)
{
   return a < b ? a : b;
}

uint8 Both(uint8 a, uint8 b)
{
   return a != 0 && b != 0;
}

}  // namespace

void SVGA3dDevCaps_ClampSummaryToLevel(SVGA3dDevCapsSummary *summary, uint32 level)
{
   ASSERT(summary != nullptr);
   ASSERT(level <= SVGA3D_DEVCAPS_MAX_LEVEL);
   ASSERT(summary->level <= SVGA3D_DEVCAPS_MAX_LEVEL);

   SVGA3dDevCapsSummary in = *summary;
   SVGA3dDevCapsSummary out = {};
   const LevelCaps caps = CapsOfLevel(level);

   /* Without 3D a summary stands for no capability at all. */
   out.has3D = Both(in.has3D, caps.has3D);
   if (!out.has3D) {
      *summary = out;
      return;
   }

   out.level = Min(Min(in.level, level), SVGA3D_DEVCAPS_MAX_LEVEL - 1);
   out.maxPointSize = Min(in.maxPointSize, uint32(caps.maxPointSize));
   out.maxTextureSize = Min(in.maxTextureSize, caps.maxTextureSize);
   out.maxVolumeExtent = Min(in.maxVolumeExtent, caps.maxVolumeExtent);
   out.maxTextureAnisotropy = Min(in.maxTextureAnisotropy, caps.maxTextureAnisotropy);
   out.lineStipple = Both(in.lineStipple, caps.lineStipple);
   out.dxMaxConstantBuffers = Min(in.dxMaxConstantBuffers, caps.dxMaxConstantBuffers);
   out.dxProvokingVertex = Both(in.dxProvokingVertex, caps.dxProvokingVertex);

   /* Shader model 4.1 gates the multisample and shader model 5 flags. */
   uint8 sm41 = Both(in.sm41, caps.sm41);
   uint8 sm5 = Both(sm41, Both(in.sm5, caps.sm5));
   out.sm41 = sm41;
   out.multisample2x = Both(sm41, Both(in.multisample2x, caps.multisample2x));
   out.multisample4x = Both(sm41, Both(in.multisample4x, caps.multisample4x));
   out.msFullQuality = Both(sm41, Both(in.msFullQuality, caps.msFullQuality));
   out.sm5 = sm5;
   out.multisample8x = Both(sm5, Both(in.multisample8x, caps.multisample8x));
   out.gl43 = Both(sm5, Both(in.gl43, caps.gl43));
   out.logicOps = Both(in.logicOps, caps.logicOps);
   out.logicBlendOps = Both(in.logicBlendOps, caps.logicBlendOps);
   out.maxForcedSampleCount = Min(in.maxForcedSampleCount, caps.maxForcedSampleCount);

   /* The BC formats exist from their level on and do not change above it. */
   out.bcLevel = Min(in.bcLevel, level) >= kBCLevel ? kBCLevel : 0;

   *summary = out;
}
