/*
 * Renderer caps record to SVGA3D device capabilities.
 */
#include "renderers/qelCaps.h"

#include "base/bitvector.h"
#include "base/util.h"

#include <cstring>

namespace {

/* Compatibility level every renderer summary starts from. */
constexpr uint32 kSummaryLevel = 11;
// Reported as bcLevel only for renderers with sm5; for the others the field stays 0.
constexpr uint32 kSM5BCLevel = 9;

/* Capabilities that QELCaps_Log shows. */
const uint32 kLoggedCaps[] = {
   SVGA3D_DEVCAP_3D,
   SVGA3D_DEVCAP_MAX_POINT_SIZE,
   SVGA3D_DEVCAP_MAX_TEXTURE_WIDTH,
   SVGA3D_DEVCAP_MAX_TEXTURE_HEIGHT,
   SVGA3D_DEVCAP_MAX_VOLUME_EXTENT,
   SVGA3D_DEVCAP_MAX_TEXTURE_REPEAT,
   SVGA3D_DEVCAP_MAX_TEXTURE_ASPECT_RATIO,
   SVGA3D_DEVCAP_MAX_TEXTURE_ANISOTROPY,
   SVGA3D_DEVCAP_SURFACEFMT_LUMINANCE8_ALPHA8,
   SVGA3D_DEVCAP_SURFACEFMT_ALPHA8,
   SVGA3D_DEVCAP_LINE_STIPPLE,
   SVGA3D_DEVCAP_DX_MAX_CONSTANT_BUFFERS,
   SVGA3D_DEVCAP_DX_PROVOKING_VERTEX,
   SVGA3D_DEVCAP_SM41,
   SVGA3D_DEVCAP_MULTISAMPLE_2X,
   SVGA3D_DEVCAP_MULTISAMPLE_4X,
   SVGA3D_DEVCAP_MS_FULL_QUALITY,
   SVGA3D_DEVCAP_LOGICOPS,
   SVGA3D_DEVCAP_LOGIC_BLENDOPS,
   SVGA3D_DEVCAP_SM5,
   SVGA3D_DEVCAP_MAX_FORCED_SAMPLE_COUNT,
   SVGA3D_DEVCAP_GL43,
};

}  // namespace

// Translates field by field into a cleared summary. roundUp affects nothing but the point size,
// where it is passed on to the conversion to a whole number.
void QELCaps_ToSummary(SVGA3dDevCapsSummary *summary, const QELRenderOpsCaps *caps,
                       Bool roundUp)
{
   ASSERT(summary != nullptr && caps != nullptr);
   // The clearing matters beyond tidiness: sm5, multisample8x, bcLevel and gl43 are written only
   // in the sm5 branch below and must read 0 when it is skipped.
   std::memset(summary, 0, sizeof *summary);

   summary->has3D = caps->has3D;
   summary->level = kSummaryLevel;
   summary->maxPointSize = SVGA3dDevCaps_PointSizeToWhole(caps->maxPointSize, roundUp);
   summary->maxTextureSize = caps->maxTextureSize;
   summary->maxVolumeExtent = caps->maxVolumeExtent;
   summary->maxTextureAnisotropy = caps->maxAnisotropy;
   summary->lineStipple = caps->lineRasterization;
   summary->dxMaxConstantBuffers = caps->maxConstantBuffers;
   summary->dxProvokingVertex = caps->provokingVertex;
   summary->sm41 = caps->sm4;
   summary->multisample2x = caps->msaa2x;
   summary->multisample4x = caps->msaa4x;
   summary->logicOps = caps->featureA;
   summary->msFullQuality = caps->msaaAny;
   summary->logicBlendOps = caps->featureB;
   summary->maxForcedSampleCount = caps->maxForcedSampleCount;

   // Shader model 4 is the base for sm5 and for each multisample flag. A record with sm4 = 0 and
   // msaa4x = 1, for example, breaks this rule and trips the assertion.
   if (!caps->sm4) {
      ASSERT(!caps->sm5 && !caps->msaa2x && !caps->msaa4x && !caps->msaaAny);
   }
   // 8x multisampling has no flag of its own here and follows from sm5. gl43 needs both flags: sm5
   // = 0 with sm5Copy = 1 still leaves it 0.
   if (caps->sm5) {
      ASSERT(caps->sm4);
      summary->sm5 = 1;
      summary->multisample8x = 1;
      summary->bcLevel = kSM5BCLevel;
      summary->gl43 = caps->sm5Copy;
   }
}

// Rounding is fixed to FALSE, so logging and both comparisons below convert point sizes in the
// same way.
void QELCaps_LoadSVGA3dDevCaps(SVGA3dDevCaps *devCaps, const QELRenderOpsCaps *caps)
{
   ASSERT(devCaps != nullptr && caps != nullptr);
   SVGA3dDevCapsSummary summary;
   QELCaps_ToSummary(&summary, caps, FALSE);
   SVGA3dDevCaps_FromSummary(devCaps, &summary);
}

void QELCaps_Log(const QELRenderOpsCaps *caps)
{
   ASSERT(caps != nullptr);
   SVGA3dDevCaps devCaps;
   QELCaps_LoadSVGA3dDevCaps(&devCaps, caps);
   // The vector is indexed by capability number, hence its size of SVGA3D_DEVCAP_COUNT bits. It
   // selects which entries the log call is to show and is freed once that call returns.
   BitVector *set = BitVector_SafeAlloc(SVGA3D_DEVCAP_COUNT);
   for (uint32 index : kLoggedCaps) {
      BitVector_Set(set, index);
   }
   SVGA3dDevCaps_Log(&devCaps, set, SVGA3D_DEVCAPS_LOG_ALL);
   BitVector_Free(set);
}

// Compares the derived device capabilities, not the raw records. A difference that the conversion
// drops has no effect: if sm5 is 0 in both, differing sm5Copy values both give gl43 = 0. The
// arguments aren't interchangeable; the fuller record goes first.
Bool QELCaps_IsReduced(const QELRenderOpsCaps *full, const QELRenderOpsCaps *other)
{
   ASSERT(full != nullptr && other != nullptr);
   SVGA3dDevCaps fullCaps;
   SVGA3dDevCaps otherCaps;
   QELCaps_LoadSVGA3dDevCaps(&fullCaps, full);
   QELCaps_LoadSVGA3dDevCaps(&otherCaps, other);
   return SVGA3dDevCaps_IsMissingCaps(&fullCaps, &otherCaps);
}

// Uses the same conversion and argument order as QELCaps_IsReduced, so the log describes the same
// two capability sets which that check compares.
void QELCaps_LogDiff(const QELRenderOpsCaps *full, const QELRenderOpsCaps *other)
{
   ASSERT(full != nullptr && other != nullptr);
   SVGA3dDevCaps fullCaps;
   SVGA3dDevCaps otherCaps;
   QELCaps_LoadSVGA3dDevCaps(&fullCaps, full);
   QELCaps_LoadSVGA3dDevCaps(&otherCaps, other);
   SVGA3dDevCaps_LogDiff(&fullCaps, &otherCaps);
}
