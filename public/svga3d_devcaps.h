/*
 * The compact form of an SVGA3D device-capability set: a packed 44-byte
 * summary that carries a compatibility level (0 to 11) for the capabilities
 * the levels fix, plus the values the levels do not fix.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>

#define SVGA3D_DEVCAPS_MAX_LEVEL 11

/* Fields unaligned, little-endian. */
#pragma pack(push, 1)
typedef struct SVGA3dDevCapsSummary {
   uint8 has3D;                  /* cap 0 */
   uint32 level;                 /* level of the clampable capabilities */
   uint32 maxPointSize;          /* cap 17, as an integer */
   uint32 maxTextureSize;        /* caps 19, 20, 22, 23 */
   uint32 maxVolumeExtent;       /* cap 21 */
   uint32 maxTextureAnisotropy;  /* cap 24 */
   uint8 lineStipple;            /* cap 88 */
   uint32 dxMaxConstantBuffers;  /* cap 98 */
   uint8 dxProvokingVertex;      /* cap 99 */
   uint8 sm41;                   /* cap 244 */
   uint8 multisample2x;          /* cap 245 */
   uint8 multisample4x;          /* cap 246 */
   uint8 logicOps;               /* cap 248 */
   uint32 bcLevel;               /* level of the BC6H/BC7 format caps 251-256 */
   uint8 sm5;                    /* cap 258 */
   uint8 multisample8x;          /* cap 259 */
   uint8 msFullQuality;          /* cap 247 */
   uint8 logicBlendOps;          /* cap 249 */
   uint32 maxForcedSampleCount;  /* cap 260 */
   uint8 gl43;                   /* cap 261 */
} SVGA3dDevCapsSummary;
#pragma pack(pop)

static_assert(sizeof(SVGA3dDevCapsSummary) == 44);
static_assert(offsetof(SVGA3dDevCapsSummary, level) == 1);
static_assert(offsetof(SVGA3dDevCapsSummary, maxPointSize) == 5);
static_assert(offsetof(SVGA3dDevCapsSummary, maxTextureSize) == 9);
static_assert(offsetof(SVGA3dDevCapsSummary, maxVolumeExtent) == 13);
static_assert(offsetof(SVGA3dDevCapsSummary, maxTextureAnisotropy) == 17);
static_assert(offsetof(SVGA3dDevCapsSummary, lineStipple) == 21);
static_assert(offsetof(SVGA3dDevCapsSummary, dxMaxConstantBuffers) == 22);
static_assert(offsetof(SVGA3dDevCapsSummary, dxProvokingVertex) == 26);
static_assert(offsetof(SVGA3dDevCapsSummary, sm41) == 27);
static_assert(offsetof(SVGA3dDevCapsSummary, logicOps) == 30);
static_assert(offsetof(SVGA3dDevCapsSummary, bcLevel) == 31);
static_assert(offsetof(SVGA3dDevCapsSummary, sm5) == 35);
static_assert(offsetof(SVGA3dDevCapsSummary, multisample8x) == 36);
static_assert(offsetof(SVGA3dDevCapsSummary, msFullQuality) == 37);
static_assert(offsetof(SVGA3dDevCapsSummary, logicBlendOps) == 38);
static_assert(offsetof(SVGA3dDevCapsSummary, maxForcedSampleCount) == 39);
static_assert(offsetof(SVGA3dDevCapsSummary, gl43) == 43);

/*
 * Clamps a summary so that it promises nothing above the level (0 to 11):
 * the capabilities it stands for are merged with the level's and packed
 * again, rounding down.
 */
void SVGA3dDevCaps_ClampSummaryToLevel(SVGA3dDevCapsSummary *summary, uint32 level);
