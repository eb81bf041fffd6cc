/*
 * The compact form of an SVGA3D device-capability set, the 44-byte
 * SVGA3dDevCapsSummary, and clamping it to a compatibility level. Both
 * are declared with the capabilities themselves.
 */
#pragma once

#include "public/svga3d_caps.h"

#define SVGA3D_DEVCAPS_MAX_LEVEL SVGA3D_DEVCAP_LEVEL_MAX
