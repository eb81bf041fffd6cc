/*
 * The standard sample positions of 2, 4, 8 and 16 samples as offsets in
 * pixels from the pixel centre, in the order of the sample indices. Shaders
 * read them from a table of 32 entries at index (sample count + sample
 * index); entries 0 and 1 are (0, 0).
 */
#pragma once

#include "base/vm_basic_types.h"

struct SpirvSamplePosition {
   float x, y;
};

inline constexpr SpirvSamplePosition kSpirvSamplePositions[32] = {
   { 0, 0 }, { 0, 0 },
   /* 2 */
   { 0.25f, 0.25f }, { -0.25f, -0.25f },
   /* 4 */
   { -0.125f, -0.375f }, { 0.375f, -0.125f }, { -0.375f, 0.125f }, { 0.125f, 0.375f },
   /* 8 */
   { 0.0625f, -0.1875f }, { -0.0625f, 0.1875f }, { 0.3125f, 0.0625f }, { -0.1875f, -0.3125f },
   { -0.3125f, 0.3125f }, { -0.4375f, -0.0625f }, { 0.1875f, 0.4375f }, { 0.4375f, -0.4375f },
   /* 16 */
   { 0.0625f, 0.0625f }, { -0.0625f, -0.1875f }, { -0.1875f, 0.125f }, { 0.25f, -0.0625f },
   { -0.3125f, -0.125f }, { 0.125f, 0.3125f }, { 0.3125f, 0.1875f }, { 0.1875f, -0.3125f },
   { -0.125f, 0.375f }, { 0.0f, -0.4375f }, { -0.25f, -0.375f }, { -0.375f, 0.25f },
   { -0.5f, 0.0f }, { 0.4375f, -0.25f }, { 0.375f, 0.4375f }, { -0.4375f, -0.5f },
};
