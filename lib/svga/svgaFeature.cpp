/*
 * SVGA feature names and values.
 */
#include "lib/svga/svgaFeature.h"

#include "base/util.h"

#include <cstddef>
#include <cstring>

namespace {

// Turns a feature id into a name or a number through one constant table whose rows give each
// field's name, byte offset and width, so a row's position is its id and moving a row would
// renumber the features for both lookups.
struct SVGAFeatureRow {
   const char *name;
   size_t offset;   /* in SVGA3dDevCapsSummary */
   size_t width;    /* 1 or 4 bytes */
};

#define FEATURE(field) { #field, offsetof(SVGA3dDevCapsSummary, field), \
                         sizeof(SVGA3dDevCapsSummary::field) }

/* In the summary's field order. */
const SVGAFeatureRow kFeatures[SVGA_FEATURE_COUNT] = {
   FEATURE(has3D),
   FEATURE(level),
   FEATURE(maxPointSize),
   FEATURE(maxTextureSize),
   FEATURE(maxVolumeExtent),
   FEATURE(maxTextureAnisotropy),
   FEATURE(lineStipple),
   FEATURE(dxMaxConstantBuffers),
   FEATURE(dxProvokingVertex),
   FEATURE(sm41),
   FEATURE(multisample2x),
   FEATURE(multisample4x),
   FEATURE(logicOps),
   FEATURE(bcLevel),
   FEATURE(sm5),
   FEATURE(multisample8x),
   FEATURE(msFullQuality),
   FEATURE(logicBlendOps),
   FEATURE(maxForcedSampleCount),
   FEATURE(gl43),
};

#undef FEATURE

}  // namespace

const char *SVGAFeature_GetName(uint32 id)
{
   VERIFY(id < SVGA_FEATURE_COUNT);
   return kFeatures[id].name;
}

uint64 SVGAFeature_GetValue(const SVGA3dDevCapsSummary *summary, uint32 id)
{
   VERIFY(id < SVGA_FEATURE_COUNT);
   const SVGAFeatureRow &row = kFeatures[id];
   const uint8 *bytes = reinterpret_cast<const uint8 *>(summary) + row.offset;
   // Builds the value from the lowest byte up, so bytes 00 40 00 00 give 0x4000 = 16,384 and a
   // 1-byte field is zero-extended. The field's bits come back as stored, with no conversion by
   // type.
   uint64 value = 0;
   for (size_t i = 0; i < row.width; i++) {
      value |= uint64(bytes[i]) << (8 * i);
   }
   return value;
}
