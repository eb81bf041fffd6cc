/*
 * Renderer caps record to SVGA3D device capabilities.
 */
#include "renderers/qelCaps.h"

#include "base/svgaFeature.h"
#include "base/util.h"

#include <cmath>
#include <cstring>

namespace {

/* Compatibility level every renderer summary starts from. */
constexpr uint32 kSummaryLevel = 11;
constexpr uint32 kSM5BCLevel = 9;

/* Byte offsets in the packed summary. */
enum : size_t {
   SUM_HAS3D = 0,
   SUM_LEVEL = 1,
   SUM_MAX_POINT_SIZE = 5,
   SUM_MAX_TEXTURE_SIZE = 9,
   SUM_MAX_VOLUME_EXTENT = 13,
   SUM_MAX_ANISOTROPY = 17,
   SUM_LINE_STIPPLE = 21,
   SUM_MAX_CONSTANT_BUFFERS = 22,
   SUM_PROVOKING_VERTEX = 26,
   SUM_SM41 = 27,
   SUM_MSAA_2X = 28,
   SUM_MSAA_4X = 29,
   SUM_LOGICOPS = 30,
   SUM_BC_LEVEL = 31,
   SUM_SM5 = 35,
   SUM_MSAA_8X = 36,
   SUM_MS_FULL_QUALITY = 37,
   SUM_LOGIC_BLENDOPS = 38,
   SUM_MAX_FORCED_SAMPLE_COUNT = 39,
   SUM_GL43 = 43,
   SUM_SIZE = QELCAPS_SUMMARY_SIZE,
};

void Put8(uint8 *summary, size_t offset, uint8 value)
{
   summary[offset] = value;
}

void Put32(uint8 *summary, size_t offset, uint32 value)
{
   for (int i = 0; i < 4; i++) {
      summary[offset + i] = uint8(value >> (8 * i));
   }
}

uint32 PointSizeToInteger(float size, bool roundUp)
{
   ASSERT(size >= 0.0f && size < 4294967296.0f);
   if (!(size >= 0.0f && size < 4294967296.0f)) {
      return 0;
   }
   float whole = std::floor(size);
   uint32 value = uint32(whole);
   if (roundUp && whole != size) {
      value++;
   }
   return value;
}

}  // namespace

void QELCaps_ToSummary(SVGA3dDevCapsSummary *summary, const QELRenderOpsCaps *caps,
                       Bool roundUp)
{
   ASSERT(summary != nullptr && caps != nullptr);
   uint8 *out = reinterpret_cast<uint8 *>(summary);
   std::memset(out, 0, SUM_SIZE);

   Put8(out, SUM_HAS3D, caps->has3D);
   Put32(out, SUM_LEVEL, kSummaryLevel);
   Put32(out, SUM_MAX_POINT_SIZE, PointSizeToInteger(caps->maxPointSize, roundUp));
   Put32(out, SUM_MAX_TEXTURE_SIZE, caps->maxTextureSize);
   Put32(out, SUM_MAX_VOLUME_EXTENT, caps->maxVolumeExtent);
   Put32(out, SUM_MAX_ANISOTROPY, caps->maxAnisotropy);
   Put8(out, SUM_LINE_STIPPLE, caps->lineRasterization);
   Put32(out, SUM_MAX_CONSTANT_BUFFERS, caps->maxConstantBuffers);
   Put8(out, SUM_PROVOKING_VERTEX, caps->provokingVertex);
   Put8(out, SUM_SM41, caps->sm4);
   Put8(out, SUM_MSAA_2X, caps->msaa2x);
   Put8(out, SUM_MSAA_4X, caps->msaa4x);
   Put8(out, SUM_LOGICOPS, caps->featureA);
   Put8(out, SUM_MS_FULL_QUALITY, caps->msaaAny);
   Put8(out, SUM_LOGIC_BLENDOPS, caps->featureB);
   Put32(out, SUM_MAX_FORCED_SAMPLE_COUNT, caps->maxForcedSampleCount);

   if (!caps->sm4) {
      ASSERT(!caps->sm5 && !caps->msaa2x && !caps->msaa4x && !caps->msaaAny);
   }
   if (caps->sm5) {
      ASSERT(caps->sm4);
      Put8(out, SUM_SM5, 1);
      Put8(out, SUM_MSAA_8X, 1);
      Put32(out, SUM_BC_LEVEL, kSM5BCLevel);
      Put8(out, SUM_GL43, caps->sm5Copy);
   }
}

/*
 * Expanding a summary, logging, comparing and listing differences are the
 * device-capability module's; it is not part of the SVGA3D library yet.
 */
void QELCaps_LoadSVGA3dDevCaps(SVGA3dDevCaps *devCaps, const QELRenderOpsCaps *caps)
{
   ASSERT(devCaps != nullptr && caps != nullptr);
   NOT_IMPLEMENTED();
}

/*
 * Until the device-capability record exists, the summary's fields (the
 * values that the levels do not fix) stand for the interesting capabilities.
 */
void QELCaps_Log(const QELRenderOpsCaps *caps)
{
   ASSERT(caps != nullptr);
   SVGA3dDevCapsSummary summary;
   QELCaps_ToSummary(&summary, caps, FALSE);
   for (uint32 id = 0; id < SVGA_FEATURE_COUNT; id++) {
      Log("  %s %lu\n", SVGAFeature_GetName(id),
          (unsigned long)SVGAFeature_GetValue(&summary, id));
   }
}

Bool QELCaps_IsReduced(const QELRenderOpsCaps *full, const QELRenderOpsCaps *other)
{
   ASSERT(full != nullptr && other != nullptr);
   NOT_IMPLEMENTED();
}

void QELCaps_LogDiff(const QELRenderOpsCaps *full, const QELRenderOpsCaps *other)
{
   ASSERT(full != nullptr && other != nullptr);
   NOT_IMPLEMENTED();
}
