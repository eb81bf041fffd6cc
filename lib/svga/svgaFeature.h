/*
 * SVGA features: the 20 values of a device-capability summary under stable
 * names, as the renderer reports them in features-only mode (one line
 * "<name> <value>" each, in id order).
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/svga3d_devcaps.h"

#define SVGA_FEATURE_COUNT 20

/* The name of feature id 0 to 19. */
const char *SVGAFeature_GetName(uint32 id);
/* The value of feature id 0 to 19 in a summary. */
uint64 SVGAFeature_GetValue(const SVGA3dDevCapsSummary *summary, uint32 id);
