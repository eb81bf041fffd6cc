/*
 * Helpers of the capability tests: zeroed records, level records and
 * summaries filled the way a renderer fills them.
 */
#pragma once

#include "public/svga3d_caps.h"

#include <cstring>

static inline SVGA3dDevCaps
ZeroCaps()
{
   SVGA3dDevCaps caps;
   std::memset(&caps, 0, sizeof caps);
   return caps;
}

static inline SVGA3dDevCaps
LevelCaps(uint32 level)
{
   SVGA3dDevCaps caps = ZeroCaps();
   SVGA3dClamp_GetLevelCaps(&caps, level);
   return caps;
}

/* A summary of a shader-model-5 device at a level, every feature on. */
static inline SVGA3dDevCapsSummary
FullSummary(uint32 level)
{
   SVGA3dDevCapsSummary s;
   std::memset(&s, 0, sizeof s);
   s.has3D = 1;
   s.level = level;
   s.maxPointSize = 189;
   s.maxTextureSize = 16384;
   s.maxVolumeExtent = 2048;
   s.maxTextureAnisotropy = 16;
   s.lineStipple = 1;
   s.dxMaxConstantBuffers = 15;
   s.dxProvokingVertex = 1;
   s.sm41 = 1;
   s.multisample2x = 1;
   s.multisample4x = 1;
   s.logicOps = 1;
   s.bcLevel = 9;
   s.sm5 = 1;
   s.multisample8x = 1;
   s.msFullQuality = 1;
   s.logicBlendOps = 1;
   s.maxForcedSampleCount = 16;
   s.gl43 = 1;
   return s;
}

static inline SVGA3dDevCaps
FromSummary(const SVGA3dDevCapsSummary &summary)
{
   SVGA3dDevCaps caps = ZeroCaps();
   SVGA3dDevCaps_FromSummary(&caps, &summary);
   return caps;
}

static inline uint32
Cap(const SVGA3dDevCaps &caps, uint32 index)
{
   return SVGA3dDevCaps_GetCap(&caps, index);
}

static inline uint32
FloatCap(float value)
{
   return SVGA3dDevCaps_FloatBits(value);
}
