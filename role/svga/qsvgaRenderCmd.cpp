/*
 * qsvgaRenderCmd.cpp --
 *
 *    Box-to-box copies between surface images (stretch and present blits)
 *    and the two-dimensional commands on logic-op surfaces (see
 *    qsvgaRenderCmd.h).
 *
 *    Reports: a refusal names the command ("SVGA Driver Error" with this
 *    file's base name, the line and the command's name); the checks of
 *    surfaces, images, ROP3 codes and formats report in the "Unknown" form
 *    first. Of the 8-bit formats only P8 makes a logic-op surface of these
 *    commands (its indices combine byte by byte; between it and a colour
 *    the CPU's raster path leaves the destination as it was).
 *
 *    CLEAR and DRAW_PRIMITIVES act on legacy 3D contexts; GENERATE_MIPMAPS
 *    fills the lower levels of an automatic-mipmap surface.
 */
#include "role/svga/qsvgaRenderCmd.h"

#include "base/util.h"
#include "public/qelRenderOps.h"
#include "public/qelReplayProtocol.h"
#include "public/qelStatsInfo.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_logicops.h"
#include "public/svga3d_usecaps.h"
#include "public/svga3d_util.h"
#include "role/common/replayError.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDXCmd.h"
#include "role/svga/svgaSDirtyCache.h"
#include "public/svga3d_commands.h"

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <cstring>

QELSTAT_DEFINE_TIMED(StSVGASurfaceStretchBlt, "SVGA_SurfaceStretchBlt");
QELSTAT_DEFINE_TIMED(StSVGADXPresentBlt, "SVGA_DXPresentBlt");
QELSTAT_DEFINE_TIMED(StSVGALogicOpsBitBlt, "SVGA_LogicOpsBitBlt");
QELSTAT_DEFINE_TIMED(StSVGALogicOpsTransBlt, "SVGA_LogicOpsTransBlt");
QELSTAT_DEFINE_TIMED(StSVGALogicOpsAlphaBlend, "SVGA_LogicOpsAlphaBlend");
QELSTAT_DEFINE_TIMED(StSVGALogicOpsAlphaBlendEx, "SVGA_LogicOpsAlphaBlendEx");
QELSTAT_DEFINE_TIMED(StSVGALogicOpsStretchBlt, "SVGA_LogicOpsStretchBlt");
QELSTAT_DEFINE_TIMED(StSVGALogicOpsColorFill, "SVGA_LogicOpsColorFill");
QELSTAT_DEFINE_TIMED(StSVGALogicOpsClearTypeBlend, "SVGA_LogicOpsClearTypeBlend");
QELSTAT_DEFINE_TIMED(StSVGAClear, "SVGA_Clear");
QELSTAT_DEFINE_TIMED(StSVGAGenerateMipmaps, "SVGA_GenerateMipmaps");
QELSTAT_DEFINE_TIMED(StSVGADrawPrimitives, "SVGA_DrawPrimitives");

namespace {

// Compares sizes only. A copy that merely moves a box is not a stretch, while a change in any one
// dimension, depth included, is.
Bool
Stretches(const SVGA3dVolumeBox &a, const SVGA3dVolumeBox &b)
{
   return a.w != b.w || a.h != b.h || a.d != b.d;
}

// The blits demand this of both boxes once they stretch. Boxes whose depths differ count as a
// stretch and cannot both have depth 1, so depth is never scaled.
Bool
Flat(const SVGA3dVolumeBox &b)
{
   return b.z == 0 && b.d == 1;
}

Bool
InFormatList(uint32 format, std::initializer_list<uint32> list)
{
   return std::find(list.begin(), list.end(), format) != list.end();
}

Bool
IsTypeless(uint32 format)
{
   return (SVGA3dSurface_LookupFormat(format)->blockDesc & BLOCK_TYPELESS) != 0;
}

// Callers run QSVGASurface_ValidateImage on the image first, so image.mip is known to be a level
// of the surface by the time it is used here.
SVGA3dExtent
MipExtent(const QSVGASurface *surface, const SVGA3dSurfaceImageId &image)
{
   return QSVGASurface_GetMipExtent(surface, image.mip);
}

/* Both surfaces exist, are logic-op surfaces of the class, and hold their images. */
Bool
ValidatePair(uint32 cmdId, const SVGA3dSurfaceImageId &src, const SVGA3dSurfaceImageId &dst,
             QSVGASurface **srcOut, QSVGASurface **dstOut)
{
   // Runs before either lookup, so a command that names one image twice is refused without its
   // surfaces being looked at.
   RULE(!QSVGARenderCmd_SameImage(&src, &dst), DRIVER, cmdId);
   QSVGASurface *s = QSVGASurface_Get(src.sid);
   RULE(s != NULL, DRIVER, cmdId);
   QSVGASurface *d = QSVGASurface_Get(dst.sid);
   RULE(d != NULL, DRIVER, cmdId);
   RULE(QSVGARenderCmd_ValidateLogicOpsSurface(s, QSVGA_LOGICOPS_CLASS_BLIT), DRIVER,
        cmdId);
   RULE(QSVGARenderCmd_ValidateLogicOpsSurface(d, QSVGA_LOGICOPS_CLASS_BLIT), DRIVER,
        cmdId);
   RULE(QSVGASurface_ValidateImage(s, src.face, src.mip), DRIVER, cmdId);
   RULE(QSVGASurface_ValidateImage(d, dst.face, dst.mip), DRIVER, cmdId);
   // The outputs go together: srcOut decides for both, so a caller passes two pointers or two
   // NULLs. They are written only on success and must not be read after FALSE.
   if (srcOut != NULL) {
      *srcOut = s;
      *dstOut = d;
   }
   return TRUE;
}

/*
 * The signed destination box (z 0, depth 1), the clip box in the
 * destination level, the source box in the source level, the clip box
 * inside the destination box.
 */
Bool
ValidateBoxes(uint32 cmdId, const QSVGASurface *s, const SVGA3dSurfaceImageId &src,
              const QSVGASurface *d, const SVGA3dSurfaceImageId &dst,
              const SVGA3dVolumeBox &srcBox, const SVGA3dSignedVolumeBox &dstBox,
              const SVGA3dVolumeBox &clipBox)
{
   // The destination box itself is never compared with the level, so it may reach past the level's
   // edges. Only the clip box has to lie inside the level, and it must also lie inside the
   // destination box. ClipSpan relies on that second rule for non-negative offsets and a non-zero
   // divisor.
   RULE(SVGA3dUtil_IsSignedBoxValid(&dstBox) && dstBox.z == 0 && dstBox.d == 1, DRIVER,
        cmdId);
   SVGA3dExtent dstExtent = MipExtent(d, dst), srcExtent = MipExtent(s, src);
   RULE(QSVGACmd_ValidateBox(cmdId, &dstExtent, &clipBox), DRIVER, cmdId);
   // The source has no clip box, so it has to fit its level completely. An empty source or clip
   // box is refused as well, by QSVGACmd_ValidateBox.
   RULE(QSVGACmd_ValidateBox(cmdId, &srcExtent, &srcBox), DRIVER, cmdId);
   RULE(SVGA3dUtil_IsBoxInSignedBox(&clipBox, &dstBox), DRIVER, cmdId);
   return TRUE;
}

/* A loaded surface's render image; an unloaded one is an internal error. */
SVGA3dSurfaceImageId
RenderImage(QSVGASurface *surface, const SVGA3dSurfaceImageId &image)
{
   // This is where guest ids turn into render ids: face and mip are kept, and the sid is replaced
   // by the surface's renderId. Callers get here after their checks have passed, because a surface
   // that still has no render side after the load is treated as an internal failure and not as a
   // guest error.
   QSVGASurface_Load(surface);
   VERIFY(surface->renderId != QELRENDEROPS_INVALID_ID);
   return SVGA3dSurfaceImageId{surface->renderId, image.face, image.mip};
}

/* The render-side checks before every operation. */
void
AssertRenderable(const SVGA3dSurfaceImageId &image)
{
   ASSERT(QSVGA_IsGLLocked());
   ASSERT(QELRenderOps_GetTable() != NULL);
#ifdef QEL_DEBUG
   // The sid here is already a render id from RenderImage, so the descriptor is looked up on the
   // render side. The block must be 1x1x1, which keeps block-compressed formats out of these
   // operations.
   const QELRenderOpsSurfaceDesc *desc = QELRenderOps_GetSurface(image.sid);
   ASSERT(desc != NULL);
   const SVGA3dFormatDesc *block = SVGA3dSurface_LookupFormat(desc->format);
   ASSERT(block->blockWidth == 1 && block->blockHeight == 1 && block->blockDepth == 1);
#else
   UNUSED_PARAM(image);
#endif
}

/* The destination written and the source (if any) read. */
void
NoteBlit(QSVGASurface *src, QSVGASurface *dst, const SVGA3dSurfaceImageId &dstImage,
         Bool noNote)
{
   // noNote suppresses only the note of the write, for a caller that does not want it recorded
   // here. A source read is noted regardless.
   if (!noNote) {
      QSVGASurface_NoteImageWrite(dst, dstImage.face, dstImage.mip);
   }
   if (src != NULL) {
      QSVGASurface_NoteRead(src);
   }
}

/*
 * The part of [start, start + size) of the destination that [clipStart,
 * clipStart + clipSize) keeps, mapped onto the source span: exact when
 * source and destination have one size, proportional when they stretch.
 */
void
ClipSpan(int64 dstStart, int64 dstSize, int64 clipStart, int64 clipSize, uint32 *srcStart,
         uint32 *srcSize)
{
   // Both in-out values are copied first because each result below needs the old start and the old
   // size. 64-bit arithmetic keeps the products of two 32-bit quantities from wrapping.
   int64 s = *srcStart, n = *srcSize;
   // The start rounds down and the end rounds up, so a source texel that is only partly covered is
   // kept. With source 0..100 drawn to 0..200 and a clip of start 50, size 21: first = 50*100/200
   // = 25, and end = (71*100 + 199)/200 = 36 for an exact 35.5, which gives 11 texels. At equal
   // sizes the division is exact and the span just shifts by the clip offset.
   int64 first = s + (clipStart - dstStart) * n / dstSize;
   int64 end = s + ((clipStart + clipSize - dstStart) * n + dstSize - 1) / dstSize;
   *srcStart = (uint32)first;
   *srcSize = (uint32)std::max<int64>(end - first, 1);
}

}  // namespace


// Two levels or faces of one surface count as different images. Commands that need separate
// surfaces compare the sids on top of this, as the stretch check and the ClearType check do.
Bool
QSVGARenderCmd_SameImage(const SVGA3dSurfaceImageId *a, const SVGA3dSurfaceImageId *b)
{
   return a->sid == b->sid && a->face == b->face && a->mip == b->mip;
}


Bool
QSVGARenderCmd_ValidateRop3(uint32 logicOp, uint32 rop3)
{
   // The range test comes first so that the branch below only has to tell ROP3 from the simpler
   // operations.
   RULE(logicOp >= SVGA3D_LOGICOP_COPY && logicOp <= SVGA3D_LOGICOP_ROP3, DRIVER);
   // A ROP3 code is a truth table whose high nibble holds the results with the pattern bit set and
   // whose low nibble holds those with it clear. Equal nibbles mean that the pattern has no
   // influence: 0xCC (source copy) passes, and 0xF0 (pattern copy) is refused because 0xF differs
   // from 0x0.
   if (logicOp == SVGA3D_LOGICOP_ROP3) {
      /* Codes without a pattern: both nibbles equal. */
      RULE(rop3 < 256 && (rop3 >> 4) == (rop3 & 0xFu), DRIVER);
   } else {
      // An operation other than ROP3 must carry the "none" marker, so a stray code is refused and
      // not silently ignored.
      RULE(rop3 == SVGA3D_LOGICOP_ROP3_NONE, DRIVER);
   }
   return TRUE;
}


Bool
QSVGARenderCmd_ValidateLogicOpsSurface(const QSVGASurface *surface, uint32 formatClass)
{
   ASSERT(surface != NULL);
   // The bind flag is tested before the format, so a surface that was not created for logic
   // operations is refused whatever its format is.
   RULE((surface->flags & SVGA3D_SURFACE_BIND_LOGICOPS) != 0, DRIVER);
   const uint32 format = surface->format;
   // The ClearType class takes only the two 32-bit legacy colour formats. Every other class value
   // falls into the wider blit list, which adds 16-bit formats, P8 and the DXGI-style
   // 8-bit-per-channel formats.
   if (formatClass == QSVGA_LOGICOPS_CLASS_CLEARTYPE) {
      RULE(format == SVGA3D_X8R8G8B8 || format == SVGA3D_A8R8G8B8, DRIVER);
   } else {
      RULE(InFormatList(format, { SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3D_R5G6B5,
                                  SVGA3D_X1R5G5B5, SVGA3D_A1R5G5B5, SVGA3D_P8,
                                  SVGA3D_R8G8B8A8_UNORM, SVGA3D_B8G8R8A8_UNORM,
                                  SVGA3D_B8G8R8X8_UNORM, SVGA3D_B8G8R8A8_UNORM_SRGB }),
           DRIVER);
   }
   // A surface with the logic-op bind flag is taken to have one level, one array element and depth
   // 1. These are assertions and not guest errors, so whatever sets the flag has to keep to them.
   ASSERT(surface->numMipLevels == 1 && surface->arraySize == 1 && surface->depth == 1);
   ASSERT((surface->flags & (SVGA3D_SURFACE_CUBEMAP | SVGA3D_SURFACE_VOLUME |
                             SVGA3D_SURFACE_MULTISAMPLE | SVGA3D_SURFACE_STAGING_COPY)) == 0);
   return TRUE;
}


Bool
QSVGACmd_ValidateBox(uint32 cmdId, const SVGA3dExtent *extent, const SVGA3dVolumeBox *box)
{
   ASSERT(extent->width <= 2147483646u && extent->height <= 2147483646u &&
          extent->depth <= 2147483646u);
   // Empty boxes are tested apart from the extent test, so a zero width, height or depth is
   // refused wherever the box lies. Callers can therefore divide by a validated size and need not
   // handle empty work.
   if (box->w != 0 && box->h != 0 && box->d != 0 && SVGA3dUtil_IsBoxInExtent(box, extent)) {
      return TRUE;
   }
   REPORT(DRIVER, cmdId);
   return FALSE;
}


/*
 * SURFACE_STRETCHBLT and DX_PRESENTBLT.
 */

Bool
QSVGASurface_ValidateImage(const QSVGASurface *surface, uint32 face, uint32 mip)
{
   ASSERT(surface != NULL);
   // An inactive surface is refused before its level and face counts are consulted.
   RULE((surface->flags & SVGA3D_SURFACE_INACTIVE) == 0, DRIVER);
   // Both indices are zero-based, so a surface with one level accepts only mip 0. A bad index is
   // reported twice here, and callers that pass their own command id add another report.
   if (mip >= surface->numMipLevels || face >= surface->arraySize) {
      REPORT(DRIVER);
      REPORT(DRIVER);
      return FALSE;
   }
   return TRUE;
}


SVGA3dSurfaceImageId
QSVGA3d_SubresourceToImage(const QSVGASurface *surface, uint32 index)
{
   uint32 mips = surface->numMipLevels;
   // Guests number the subresources of an automatic-mipmap surface as if it had its full chain,
   // although numMipLevels is 1. For 256x256, bit_width(256) = 9 levels, so index 9 becomes face
   // 1, mip 0. Index 1 becomes mip 1, which QSVGASurface_ValidateImage then refuses because only
   // one level is declared.
   if ((surface->flags & SVGA3D_SURFACE_AUTOGENMIPMAPS) != 0) {
      ASSERT(mips == 1);
      uint32 largest = std::max({surface->width, surface->height, surface->depth, 1u});
      mips = (uint32)std::bit_width(largest);
   }
   // Levels vary fastest: with 4 levels, index 6 is face 1, mip 2. The result is not range-checked
   // here, so the caller has to validate it before using the face or the mip.
   return SVGA3dSurfaceImageId{surface->sid, index / mips, index % mips};
}


Bool
QSVGARenderCmd_IsPresentFormat(uint32 format)
{
   // Both ends of a present blit have to be on this list. It differs from the logic-op list by
   // leaving out P8 and by taking the 10-bit, 16-bit float and further sRGB formats.
   return InFormatList(format, {SVGA3D_X8R8G8B8, SVGA3D_A8R8G8B8, SVGA3D_R5G6B5,
                                SVGA3D_X1R5G5B5, SVGA3D_A1R5G5B5, SVGA3D_R8G8B8A8_UNORM,
                                SVGA3D_B8G8R8A8_UNORM, SVGA3D_B8G8R8X8_UNORM,
                                SVGA3D_R8G8B8A8_UNORM_SRGB, SVGA3D_R10G10B10_XR_BIAS_A2_UNORM,
                                SVGA3D_B8G8R8A8_UNORM_SRGB, SVGA3D_R16G16B16A16_FLOAT,
                                SVGA3D_R10G10B10A2_UNORM});
}


// The rules grow stricter from top to bottom. Same-size copies leave early, at one of two points,
// and only a stretch is held to the rules on filtering, render-target formats and bind flags.
Bool
QSVGARenderCmd_ValidateBltSurfaces(const QSVGASurface *src, const QSVGASurface *dst,
                                   Bool stretch, Bool nonMSToMS)
{
   const uint32 s = src->format, d = dst->format;
   ASSERT(s < SVGA3D_FORMAT_MAX && d < SVGA3D_FORMAT_MAX);
   const SVGAUseCaps *useCaps = &QSVGA3d_GetDeviceCaps()->useCaps;
   RULE(s != SVGA3D_BUFFER && d != SVGA3D_BUFFER, DRIVER);
   RULE(SVGA3dSurface_CanStretchBlt(s, d, useCaps), DRIVER);
   // A same-size copy from a single-sampled to a multisampled surface needs nothing beyond a typed
   // source. This exit reports nothing itself, so the caller's own refusal names the failure.
   if (nonMSToMS && !stretch) {
      return !IsTypeless(s);
   }
   RULE(!((s == SVGA3D_Z_D16 && d == SVGA3D_LUMINANCE16) ||
          (s == SVGA3D_LUMINANCE16 && d == SVGA3D_Z_D16)), DRIVER);
   // A multisampled source is refused for stretches and plain copies alike. A multisampled
   // destination gets past the next rule only for a stretch from a single-sampled source, because
   // the unstretched case has already returned.
   RULE((src->flags & SVGA3D_SURFACE_MULTISAMPLE) == 0, DRIVER);
   RULE((dst->flags & SVGA3D_SURFACE_MULTISAMPLE) == 0 || nonMSToMS, DRIVER);
   if (!stretch) {
      return TRUE;
   }
   // From here on the image is resampled, so depth formats are ruled out first, followed by the
   // bump and signed formats that may not be read, and then the formats that may not be written.
   RULE(!SVGA3dSurface_IsDepthFormat(s) && !SVGA3dSurface_IsDepthFormat(d), DRIVER);
   RULE(!InFormatList(s, {SVGA3D_BUMPU8V8, SVGA3D_BUMPL6V5U5, SVGA3D_V8U8, SVGA3D_X8L8V8U8,
                          SVGA3D_A2W10V10U10, SVGA3D_V16U16, SVGA3D_R16G16B16A16_SNORM,
                          SVGA3D_R16_SNORM, SVGA3D_R8_SNORM, SVGA3D_R8G8B8A8_SNORM,
                          SVGA3D_R16G16_SNORM, SVGA3D_R8G8_SNORM}), DRIVER);
   RULE(!InFormatList(d, {SVGA3D_R8_SNORM, SVGA3D_R8G8B8A8_SNORM, SVGA3D_NV12,
                          SVGA3D_R16G16B16A16_SNORM, SVGA3D_R16_SNORM, SVGA3D_R16G16_SNORM,
                          SVGA3D_R8G8_SNORM}), DRIVER);
   // Stricter than QSVGARenderCmd_SameImage: level 0 stretched into level 1 of one surface names
   // two images but is refused here, while a same-size copy between faces of one surface has
   // already returned.
   RULE(src->sid != dst->sid, DRIVER);
   // P8 to P8 is accepted before the render-target rules, so neither the format sets nor the
   // destination's bind flags are asked of it.
   if (s == SVGA3D_P8 && d == SVGA3D_P8) {
      return TRUE;
   }
   // A stretch is drawn into its destination, so the device must support the format as a target,
   // and the surface itself must carry one of the two target bind flags checked below.
   RULE(SVGA3dFormatSet_Contains(&useCaps->renderTargetFormats, d) ||
        SVGA3dFormatSet_Contains(&useCaps->depthStencilFormats, d), DRIVER);
   RULE(!SVGA3dSurface_IsCompressedFormat(s) && !SVGA3dSurface_IsCompressedFormat(d), DRIVER);
   RULE(!IsTypeless(s), DRIVER);
   RULE((dst->flags & (SVGA3D_SURFACE_BIND_RENDER_TARGET | SVGA3D_SURFACE_BIND_DEPTH_STENCIL)) != 0,
        DRIVER);
   return TRUE;
}


uint32
QSVGARenderCmd_SurfaceStretchBlt(const QSVGASurfaceStretchBlt *cmd)
{
   QELSTAT_TIME_SCOPE(StSVGASurfaceStretchBlt);
   const uint32 id = SVGA_3D_CMD_SURFACE_STRETCHBLT;
   REFUSE_IF(cmd->mode > 1, DRIVER, id);
   QSVGASurface *s = QSVGASurface_Get(cmd->src.sid);
   REFUSE_IF(s == NULL, DRIVER, id);
   QSVGASurface *d = QSVGASurface_Get(cmd->dst.sid);
   REFUSE_IF(d == NULL, DRIVER, id);
   REFUSE_IF(((s->flags | d->flags) & SVGA3D_SURFACE_STAGING_COPY) != 0, DRIVER, id);
   REFUSE_IF(!QSVGASurface_ValidateImage(s, cmd->src.face, cmd->src.mip), DRIVER, id);
   REFUSE_IF(!QSVGASurface_ValidateImage(d, cmd->dst.face, cmd->dst.mip), DRIVER, id);
   REFUSE_IF(QSVGARenderCmd_SameImage(&cmd->src, &cmd->dst), DRIVER, id);
   SVGA3dExtent srcLevel = QSVGASurface_GetMipExtent(s, cmd->src.mip);
   SVGA3dExtent dstLevel = QSVGASurface_GetMipExtent(d, cmd->dst.mip);
   // Each box is checked against the extent of its own level, not of the base level: a 256-wide
   // surface accepts at most 64 columns at mip 2.
   REFUSE_IF(!QSVGACmd_ValidateBox(id, &srcLevel, &cmd->srcBox), DRIVER, id);
   REFUSE_IF(!QSVGACmd_ValidateBox(id, &dstLevel, &cmd->dstBox), DRIVER, id);
   SVGA3dExtent dstBase = QSVGASurface_GetExtent(d);
   // A second test for the destination alone, which also takes the surface's format into account
   // and works from the base extent and the mip number.
   if (!SVGA3dUtil_IsBoxInImage(d->format, &dstBase, cmd->dst.mip, &cmd->dstBox)) {
      REPORT(DRIVER);
      REFUSE_IF(TRUE, DRIVER, id);
   }
   Bool stretch = Stretches(cmd->srcBox, cmd->dstBox);
   // Volume boxes deeper than one slice may be copied at equal size. Once anything is scaled, both
   // boxes have to lie in slice 0 with depth 1.
   REFUSE_IF(stretch && !(Flat(cmd->srcBox) && Flat(cmd->dstBox)), DRIVER, id);
   Bool nonMSToMS = (s->flags & SVGA3D_SURFACE_MULTISAMPLE) == 0 &&
                    (d->flags & SVGA3D_SURFACE_MULTISAMPLE) != 0;
   REFUSE_IF(!QSVGARenderCmd_ValidateBltSurfaces(s, d, stretch, nonMSToMS), DRIVER, id);

   // Nothing is loaded until every check has passed, so a refused command does not bring a surface
   // to the render side. From here on, s and d still stand for the guest surfaces, while src and
   // dst carry render ids.
   SVGA3dSurfaceImageId src = RenderImage(s, cmd->src), dst = RenderImage(d, cmd->dst);
   QELRenderOps_StretchBlt(&src, &dst, &cmd->srcBox, &cmd->dstBox, cmd->mode);
   QSVGASurface_NoteImageWrite(d, cmd->dst.face, cmd->dst.mip);
   QSVGASurface_NoteRead(s);
   return REPLAYFIFO_CMD_DONE;
}


uint32
QSVGARenderCmd_DXPresentBlt(const QSVGADXPresentBlt *cmd)
{
   QELSTAT_TIME_SCOPE(StSVGADXPresentBlt);
   const uint32 id = SVGA_3D_CMD_DX_PRESENTBLT;
   // Three mode bits are defined, so values 0 to 7 pass here. The combinations with bit 4 are
   // narrowed further down.
   REFUSE_IF((cmd->mode & ~7u) != 0, DRIVER, id);
   QSVGASurface *s = QSVGASurface_Get(cmd->srcSid);
   REFUSE_IF(s == NULL, REPORTED);
   QSVGASurface *d = QSVGASurface_Get(cmd->dstSid);
   REFUSE_IF(d == NULL, REPORTED);
   // The subresource index is split first and judged afterwards: the range check on the resulting
   // face and mip is what catches an index beyond the end of the surface.
   SVGA3dSurfaceImageId srcImage = QSVGA3d_SubresourceToImage(s, cmd->srcSubResource);
   SVGA3dSurfaceImageId dstImage = QSVGA3d_SubresourceToImage(d, cmd->dstSubResource);
   REFUSE_IF(!QSVGASurface_ValidateImage(s, srcImage.face, srcImage.mip), REPORTED);
   REFUSE_IF(!QSVGASurface_ValidateImage(d, dstImage.face, dstImage.mip), REPORTED);
   REFUSE_IF(QSVGARenderCmd_SameImage(&srcImage, &dstImage), DRIVER, id);
   // Bit 4 is accepted only without bit 2, from an XR-bias source to a destination in another
   // format. Mode 5 can therefore pass, while modes 6 and 7 are refused for every pair of
   // surfaces.
   if ((cmd->mode & 4) != 0) {
      REFUSE_IF(!((cmd->mode & 2) == 0 &&
                  s->format == SVGA3D_R10G10B10_XR_BIAS_A2_UNORM &&
                  d->format != SVGA3D_R10G10B10_XR_BIAS_A2_UNORM), DRIVER,
                id);
   }
   SVGA3dExtent srcLevel = QSVGASurface_GetMipExtent(s, srcImage.mip);
   SVGA3dExtent dstLevel = QSVGASurface_GetMipExtent(d, dstImage.mip);
   REFUSE_IF(!QSVGACmd_ValidateBox(id, &srcLevel, &cmd->srcBox), REPORTED);
   REFUSE_IF(!QSVGACmd_ValidateBox(id, &dstLevel, &cmd->dstBox), REPORTED);
   SVGA3dExtent srcBase = QSVGASurface_GetExtent(s), dstBase = QSVGASurface_GetExtent(d);
   // Checks the two boxes as a pair, with both formats and both base extents, on top of the level
   // checks above.
   if (!SVGA3dUtil_AreCopyBoxesValid(s->format, d->format, &srcBase, &dstBase, srcImage.mip,
                                     dstImage.mip, &cmd->srcBox, &cmd->dstBox)) {
      REPORT(DRIVER);
      REFUSE_IF(TRUE, DRIVER, id);
   }
   REFUSE_IF(!QSVGARenderCmd_IsPresentFormat(d->format), DRIVER, id);
   REFUSE_IF(!QSVGARenderCmd_IsPresentFormat(s->format), DRIVER, id);
   Bool stretch = Stretches(cmd->srcBox, cmd->dstBox);
   REFUSE_IF(stretch && !(Flat(cmd->srcBox) && Flat(cmd->dstBox)), DRIVER, id);
   Bool srcMS = (s->flags & SVGA3D_SURFACE_MULTISAMPLE) != 0;
   Bool dstMS = (d->flags & SVGA3D_SURFACE_MULTISAMPLE) != 0;
   // Two multisampled surfaces allow only a plain copy: same size, same format and same sample
   // count. This case has to skip QSVGARenderCmd_ValidateBltSurfaces, which would refuse any
   // multisampled source.
   if (srcMS && dstMS) {
      REFUSE_IF(
         !(!stretch && s->format == d->format &&
           QSVGASurface_GetSampleCount(s) == QSVGASurface_GetSampleCount(d)), DRIVER,
         id);
   } else if (srcMS != dstMS) {
      // One multisampled side and one single-sampled side is refused in both directions, so this
      // command neither resolves nor expands samples.
      REPORT(DRIVER, id);
      return REPLAYFIFO_CMD_FAILED;
   } else {
      // Neither side is multisampled in this branch, so the nonMSToMS argument is a constant
      // FALSE.
      REFUSE_IF(!QSVGARenderCmd_ValidateBltSurfaces(s, d, stretch, FALSE), DRIVER, id);
   }
   REFUSE_IF(((s->flags | d->flags) & SVGA3D_SURFACE_STAGING_COPY) != 0, DRIVER, id);

   SVGA3dSurfaceImageId src = RenderImage(s, srcImage), dst = RenderImage(d, dstImage);
   QELRenderOps_DXPresentBlt(&src, &dst, cmd->mode, cmd->srcBox, cmd->dstBox);
   QSVGASurface_NoteImageWrite(d, dstImage.face, dstImage.mip);
   QSVGASurface_NoteRead(s);
   return REPLAYFIFO_CMD_DONE;
}


/*
 * LOGICOPS_BITBLT.
 */

Bool
QSVGARenderCmd_ValidateLogicOpsBitBlt(const QSVGALogicOpsBitBlt *cmd,
                                      const SVGA3dVolumeCopyBox *boxes, uint32 count)
{
   const uint32 id = SVGA_3D_CMD_LOGICOPS_BITBLT;
   RULE(QSVGARenderCmd_ValidateRop3(cmd->logicOp, cmd->rop3), DRIVER, id);
   QSVGASurface *s, *d;
   if (!ValidatePair(id, cmd->src, cmd->dst, &s, &d)) {
      return FALSE;
   }
   SVGA3dExtent srcExtent = MipExtent(s, cmd->src), dstExtent = MipExtent(d, cmd->dst);
   // A count of zero passes: the surfaces and the operation are still checked, but no box is.
   for (uint32 i = 0; i < count; i++) {
      const SVGA3dVolumeCopyBox &b = boxes[i];
      // A copy box has one size shared by both ends, so a bit blit can never scale. Only the two
      // positions differ.
      SVGA3dVolumeBox srcBox = {b.srcx, b.srcy, b.srcz, b.w, b.h, b.d};
      SVGA3dVolumeBox dstBox = {b.x, b.y, b.z, b.w, b.h, b.d};
      // Both boxes are tested before the rule is applied, so when both are bad each produces its
      // own report.
      Bool srcIn = QSVGACmd_ValidateBox(id, &srcExtent, &srcBox);
      Bool dstIn = QSVGACmd_ValidateBox(id, &dstExtent, &dstBox);
      RULE(srcIn && dstIn, DRIVER, id);
   }
   return TRUE;
}


uint32
QSVGARenderCmd_LogicOpsBitBlt(const QSVGALogicOpsBitBlt *cmd, const SVGA3dVolumeCopyBox *boxes,
                              uint32 count, Bool noNote)
{
   QELSTAT_TIME_SCOPE(StSVGALogicOpsBitBlt);
   // Validation is the caller's job: this function has no refusal path and returns DONE. A missing
   // surface at this point is an internal failure.
   ASSERT(QSVGARenderCmd_ValidateLogicOpsBitBlt(cmd, boxes, count));
   QSVGASurface *s = QSVGASurface_Find(cmd->src.sid);
   QSVGASurface *d = QSVGASurface_Find(cmd->dst.sid);
   VERIFY(s != NULL && d != NULL);
   // The images are resolved once and reused for each box. The note after the loop is made once
   // too, so even an empty box list marks the destination as written unless noNote is set.
   SVGA3dSurfaceImageId src = RenderImage(s, cmd->src), dst = RenderImage(d, cmd->dst);
   for (uint32 i = 0; i < count; i++) {
      AssertRenderable(src);
      AssertRenderable(dst);
      QELRenderOps_LogicOpsBitBlt(&src, &dst, cmd->logicOp, cmd->rop3, &boxes[i]);
   }
   NoteBlit(s, d, cmd->dst, noNote);
   return REPLAYFIFO_CMD_DONE;
}


/*
 * LOGICOPS_TRANSBLT and LOGICOPS_ALPHABLEND.
 */

namespace {

Bool
ValidateBoxBlt(uint32 cmdId, const QSVGALogicOpsBoxBlt *cmd)
{
   QSVGASurface *s, *d;
   if (!ValidatePair(cmdId, cmd->src, cmd->dst, &s, &d)) {
      return FALSE;
   }
   // The flags field is checked here for TRANSBLT and ALPHABLEND alike, as both commands share
   // this box-blit layout and differ only in the command id that is reported.
   RULE(cmd->flags <= 1, DRIVER, cmdId);
   return ValidateBoxes(cmdId, s, cmd->src, d, cmd->dst, cmd->srcBox, cmd->dstBox, cmd->clipBox);
}

}  // namespace


Bool
QSVGARenderCmd_ValidateLogicOpsTransBlt(const QSVGALogicOpsBoxBlt *cmd)
{
   return ValidateBoxBlt(SVGA_3D_CMD_LOGICOPS_TRANSBLT, cmd);
}


uint32
QSVGARenderCmd_LogicOpsTransBlt(const QSVGALogicOpsBoxBlt *cmd, Bool noNote)
{
   QELSTAT_TIME_SCOPE(StSVGALogicOpsTransBlt);
   ASSERT(QSVGARenderCmd_ValidateLogicOpsTransBlt(cmd));
   QSVGASurface *s = QSVGASurface_Find(cmd->src.sid);
   QSVGASurface *d = QSVGASurface_Find(cmd->dst.sid);
   VERIFY(s != NULL && d != NULL);
   SVGA3dSurfaceImageId src = RenderImage(s, cmd->src), dst = RenderImage(d, cmd->dst);
   /* The operation has no clip box: draw only the clip box's part of it. */
   const SVGA3dVolumeBox &clip = cmd->clipBox;
   SVGA3dVolumeBox srcBox = cmd->srcBox;
   // Narrows the source box to the part the clip box keeps, one axis at a time. With a destination
   // of x 10, width 100, a source of x 0, width 50 and a clip of x 30, width 20: first = 20*50/100
   // = 10 and end = (40*50 + 99)/100 = 20, so source columns 10 to 19 fill destination columns 30
   // to 49.
   ClipSpan(cmd->dstBox.x, cmd->dstBox.w, clip.x, clip.w, &srcBox.x, &srcBox.w);
   ClipSpan(cmd->dstBox.y, cmd->dstBox.h, clip.y, clip.h, &srcBox.y, &srcBox.h);
   // The clip box takes the place of the destination box. The casts keep their values because
   // validation has placed the clip box inside a level whose sides are at most 2147483646.
   SVGA3dSignedVolumeBox dstBox = {(int32)clip.x, (int32)clip.y, 0, (int32)clip.w,
                                   (int32)clip.h, 1};
   AssertRenderable(src);
   AssertRenderable(dst);
   QELRenderOps_LogicOpsTransBlt(&src, &dst, cmd->value, 1, &srcBox, &dstBox);
   NoteBlit(s, d, cmd->dst, noNote);
   return REPLAYFIFO_CMD_DONE;
}


Bool
QSVGARenderCmd_ValidateLogicOpsAlphaBlend(uint32 cmdId, const QSVGALogicOpsBoxBlt *cmd)
{
   return ValidateBoxBlt(cmdId, cmd);
}


uint32
QSVGARenderCmd_LogicOpsAlphaBlend(const QSVGALogicOpsBoxBlt *cmd, QSVGASurface *s,
                                  QSVGASurface *d, Bool noNote)
{
   // The time spent here is counted under both statistics, because the Ex function that does the
   // work opens its own scope inside this one.
   QELSTAT_TIME_SCOPE(StSVGALogicOpsAlphaBlend);
   return QSVGARenderCmd_LogicOpsAlphaBlendEx(cmd, s, d, 1, noNote);
}


uint32
QSVGARenderCmd_LogicOpsAlphaBlendEx(const QSVGALogicOpsBoxBlt *cmd, QSVGASurface *s,
                                    QSVGASurface *d, uint32 flags, Bool noNote)
{
   QELSTAT_TIME_SCOPE(StSVGALogicOpsAlphaBlendEx);
   // The caller passes in the surfaces it has already looked up, and they must be the ones the
   // command names. Nothing is validated here, so QSVGARenderCmd_ValidateLogicOpsAlphaBlend has to
   // have succeeded before.
   ASSERT(s != NULL && d != NULL && s->sid == cmd->src.sid && d->sid == cmd->dst.sid);
   SVGA3dSurfaceImageId src = RenderImage(s, cmd->src), dst = RenderImage(d, cmd->dst);
   /* The slot takes the destination box in the command's signed layout. */
   SVGA3dVolumeBox dstBox;
   // The bytes are copied without conversion, so a negative coordinate keeps its bit pattern: -5
   // arrives as 4294967291 in the unsigned field. The receiver has to read the box as signed.
   // Unlike TRANSBLT, this operation takes the clip box itself, so nothing is trimmed here.
   memcpy(&dstBox, &cmd->dstBox, sizeof dstBox);
   AssertRenderable(src);
   AssertRenderable(dst);
   QELRenderOps_LogicOpsAlphaBlend(&src, &dst, cmd->value, flags, &cmd->srcBox, &dstBox,
                                   &cmd->clipBox);
   NoteBlit(s, d, cmd->dst, noNote);
   return REPLAYFIFO_CMD_DONE;
}


/*
 * LOGICOPS_STRETCHBLT.
 */

uint32
QSVGARenderCmd_LogicOpsStretchBlt(const QSVGALogicOpsStretchBlt *cmd)
{
   QELSTAT_TIME_SCOPE(StSVGALogicOpsStretchBlt);
   const uint32 id = SVGA_3D_CMD_LOGICOPS_STRETCHBLT;
   QSVGASurface *s, *d;
   // The checks sit in a lambda because RULE leaves its enclosing function with a Bool, while the
   // command returns a status code. s and d are captured by reference, filled in by ValidatePair
   // and used only after the lambda has returned TRUE.
   auto validate = [&]() -> Bool {
      if (!ValidatePair(id, cmd->src, cmd->dst, &s, &d)) {
         return FALSE;
      }
      // Accepts modes 0 to 3, a wider range than the 0 and 1 of SURFACE_STRETCHBLT.
      RULE(cmd->mode <= 3, DRIVER, id);
      return ValidateBoxes(id, s, cmd->src, d, cmd->dst, cmd->srcBox, cmd->dstBox,
                           cmd->clipBox);
   };
   REFUSE_IF(!validate(), DRIVER, id);
   SVGA3dSurfaceImageId src = RenderImage(s, cmd->src), dst = RenderImage(d, cmd->dst);
   AssertRenderable(src);
   AssertRenderable(dst);
   QELRenderOps_LogicOpsStretchBlt(&src, &dst, cmd->mode, &cmd->srcBox, &cmd->dstBox,
                                   &cmd->clipBox);
   NoteBlit(s, d, cmd->dst, FALSE);
   return REPLAYFIFO_CMD_DONE;
}


/*
 * LOGICOPS_COLORFILL.
 */

Bool
QSVGARenderCmd_ValidateLogicOpsColorFill(const QSVGALogicOpsColorFill *cmd,
                                         SVGA3dSizeRect *rects, uint32 count,
                                         uint32 *remaining)
{
   const uint32 id = SVGA_3D_CMD_LOGICOPS_COLORFILL;
   RULE(QSVGARenderCmd_ValidateRop3(cmd->logicOp, cmd->rop3), DRIVER, id);
   QSVGASurface *d = QSVGASurface_Get(cmd->dst.sid);
   RULE(d != NULL, DRIVER, id);
   RULE(QSVGARenderCmd_ValidateLogicOpsSurface(d, QSVGA_LOGICOPS_CLASS_BLIT), DRIVER, id);
   RULE(QSVGASurface_ValidateImage(d, cmd->dst.face, cmd->dst.mip), DRIVER, id);
   SVGA3dExtent extent = MipExtent(d, cmd->dst);
   uint32 n = count;
   // Empty rectangles are dropped and not refused. The last one takes the place of an empty one
   // and i stays put, so that the newcomer is examined too: {A, empty, B} becomes {A, B} with n =
   // 2. This rewrites the caller's array, does not keep the order, and may have happened even when
   // a later rectangle fails.
   for (uint32 i = 0; i < n;) {
      if (rects[i].w == 0 || rects[i].h == 0) {
         rects[i] = rects[--n];
         continue;
      }
      // Only non-empty rectangles get this far, so an empty one outside the surface does no harm.
      // A single bad rectangle refuses the whole command, and *remaining is then left unset.
      RULE(SVGA3dUtil_IsRectInExtent(&rects[i], &extent), DRIVER, id);
      i++;
   }
   *remaining = n;
   return TRUE;
}


uint32
QSVGARenderCmd_LogicOpsColorFill(const QSVGALogicOpsColorFill *cmd, const SVGA3dSizeRect *rects,
                                 uint32 count, Bool noNote)
{
   QELSTAT_TIME_SCOPE(StSVGALogicOpsColorFill);
   QSVGASurface *d = QSVGASurface_Find(cmd->dst.sid);
   VERIFY(d != NULL);
   SVGA3dSurfaceImageId dst = RenderImage(d, cmd->dst);
   // count has to be the number the validator left in *remaining, since the entries behind it are
   // leftovers of the compaction.
   for (uint32 i = 0; i < count; i++) {
      AssertRenderable(dst);
      QELRenderOps_LogicOpsColorFill(&dst, cmd->color, cmd->logicOp, cmd->rop3, &rects[i]);
   }
   // A fill has no source surface, so there is no read to note.
   NoteBlit(NULL, d, cmd->dst, noNote);
   return REPLAYFIFO_CMD_DONE;
}


/*
 * LOGICOPS_CLEARTYPEBLEND.
 */

Bool
QSVGARenderCmd_ValidateLogicOpsClearTypeBlend(const QSVGALogicOpsClearTypeBlend *cmd,
                                              const SVGA3dVolumeBox *boxes, uint32 count)
{
   const uint32 id = SVGA_3D_CMD_LOGICOPS_CLEARTYPEBLEND;
   const SVGA3dSurfaceImageId *images[4] = {&cmd->tmp, &cmd->dst, &cmd->alphaSurface,
                                            &cmd->gammaSurface};
   /* Pairwise different: tmp-dst, tmp-alpha, tmp-gamma, dst-alpha, dst-gamma, alpha-gamma. */
   for (uint32 i = 0; i < 4; i++) {
      // Starting j at i + 1 visits each of the six pairs once. When gamma is not used, its image
      // holds the all-ones sid, so it can only match another image that is itself invalid.
      for (uint32 j = i + 1; j < 4; j++) {
         RULE(!QSVGARenderCmd_SameImage(images[i], images[j]), DRIVER, id);
      }
   }
   QSVGASurface *tmp = QSVGASurface_Get(cmd->tmp.sid);
   RULE(tmp != NULL, DRIVER, id);
   QSVGASurface *dst = QSVGASurface_Get(cmd->dst.sid);
   RULE(dst != NULL, DRIVER, id);
   QSVGASurface *gamma = NULL;
   // Gamma is either an index from 0 to 15 with a surface to go with it, or all-ones. In the
   // second case the gamma image has to be exactly {all-ones, 0, 0}, so that leftover values are
   // refused.
   if (cmd->gamma != SVGA3D_INVALID_ID) {
      RULE(cmd->gamma <= 15, DRIVER, id);
      gamma = QSVGASurface_Get(cmd->gammaSurface.sid);
      RULE(gamma != NULL, DRIVER, id);
   } else {
      RULE(cmd->gammaSurface.sid == SVGA3D_INVALID_ID && cmd->gammaSurface.face == 0 &&
              cmd->gammaSurface.mip == 0, DRIVER,
           id);
   }
   QSVGASurface *alpha = QSVGASurface_Get(cmd->alphaSurface.sid);
   RULE(alpha != NULL, DRIVER, id);
   const struct {
      QSVGASurface *surface;
      const SVGA3dSurfaceImageId *image;
   } drawn[3] = {{tmp, &cmd->tmp}, {dst, &cmd->dst}, {alpha, &cmd->alphaSurface}};
   // Only these three have to be ClearType-class logic-op surfaces. The gamma surface is held to
   // its own rules below: a valid image and an exact size of 512x16x1.
   for (const auto &p : drawn) {
      RULE(QSVGARenderCmd_ValidateLogicOpsSurface(p.surface, QSVGA_LOGICOPS_CLASS_CLEARTYPE),
           DRIVER, id);
      RULE(QSVGASurface_ValidateImage(p.surface, p.image->face, p.image->mip), DRIVER, id);
   }
   if (gamma != NULL) {
      RULE(QSVGASurface_ValidateImage(gamma, cmd->gammaSurface.face, cmd->gammaSurface.mip), DRIVER,
           id);
      RULE(gamma->width == 512 && gamma->height == 16 && gamma->depth == 1, DRIVER, id);
   }
   // Different images are not enough for these two: the temporary and the destination must be
   // different surfaces.
   RULE(cmd->tmp.sid != cmd->dst.sid, DRIVER, id);

   SVGA3dExtent dstExtent = MipExtent(dst, cmd->dst);
   SVGA3dExtent tmpExtent = MipExtent(tmp, cmd->tmp);
   SVGA3dExtent alphaExtent = MipExtent(alpha, cmd->alphaSurface);
   for (uint32 i = 0; i < count; i++) {
      const SVGA3dVolumeBox &b = boxes[i];
      RULE(b.d == 1 && b.z == 0, DRIVER, id);
      RULE(QSVGACmd_ValidateBox(id, &dstExtent, &b), DRIVER, id);
      // Only the box's size is compared with the temporary, not its position. A 20x10 box at x 500
      // passes with a 64x64 temporary.
      RULE(b.w <= tmpExtent.width && b.h <= tmpExtent.height, DRIVER, id);
      // Coordinates with the top bit set are refused, so the signed additions below start from the
      // value the guest gave.
      RULE((int32)b.x >= 0 && (int32)b.y >= 0, DRIVER, id);
      // The offsets move the destination box to its place in the alpha surface. The sum is formed
      // in 64 bits so that it cannot wrap before it is tested: x 100 with offset 28 reads from
      // 128, while a sum below 0 or above INT32_MAX is refused. The moved box then has to fit the
      // alpha surface at full size.
      int64 ax = (int64)(int32)b.x + cmd->alphaOffsetX;
      int64 ay = (int64)(int32)b.y + cmd->alphaOffsetY;
      RULE(ax >= 0 && ay >= 0 && ax <= INT32_MAX && ay <= INT32_MAX, DRIVER, id);
      SVGA3dVolumeBox moved = {(uint32)ax, (uint32)ay, 0, b.w, b.h, 1};
      RULE(QSVGACmd_ValidateBox(id, &alphaExtent, &moved), DRIVER, id);
   }
   return TRUE;
}


uint32
QSVGARenderCmd_LogicOpsClearTypeBlend(const QSVGALogicOpsClearTypeBlend *cmd,
                                      const SVGA3dVolumeBox *boxes, uint32 count, Bool noNote)
{
   QELSTAT_TIME_SCOPE(StSVGALogicOpsClearTypeBlend);
   ASSERT(QSVGARenderCmd_ValidateLogicOpsClearTypeBlend(cmd, boxes, count));
   QSVGASurface *tmp = QSVGASurface_Find(cmd->tmp.sid);
   QSVGASurface *dst = QSVGASurface_Find(cmd->dst.sid);
   QSVGASurface *alpha = QSVGASurface_Find(cmd->alphaSurface.sid);
   QSVGASurface *gamma =
      cmd->gamma != SVGA3D_INVALID_ID ? QSVGASurface_Find(cmd->gammaSurface.sid) : NULL;
   VERIFY(tmp != NULL && dst != NULL && alpha != NULL &&
          (cmd->gamma == SVGA3D_INVALID_ID || gamma != NULL));
   /* The temporary's contents are scratch. */
   SVGASDirtyCache_SetImageState(tmp, cmd->tmp.face, cmd->tmp.mip, 2);
   SVGA3dSurfaceImageId t = RenderImage(tmp, cmd->tmp);
   SVGA3dSurfaceImageId d = RenderImage(dst, cmd->dst);
   SVGA3dSurfaceImageId a = RenderImage(alpha, cmd->alphaSurface);
   // The render operation is given a gamma image in every case. Without gamma it is the all-ones
   // id, matching the all-ones cmd->gamma passed beside it.
   SVGA3dSurfaceImageId g = {SVGA3D_INVALID_ID, 0, 0};
   if (gamma != NULL) {
      g = RenderImage(gamma, cmd->gammaSurface);
   }
   for (uint32 i = 0; i < count; i++) {
      ASSERT(QSVGA_IsGLLocked());
      QELRenderOps_LogicOpsClearTypeBlend(&t, &d, &g, &a, cmd->gamma, cmd->color, cmd->color2,
                                          cmd->alphaOffsetX, cmd->alphaOffsetY, &boxes[i]);
      ASSERT(dst->renderId != QELRENDEROPS_INVALID_ID &&
             alpha->renderId != QELRENDEROPS_INVALID_ID &&
             tmp->renderId != QELRENDEROPS_INVALID_ID);
   }
   // Alpha and gamma are the inputs whose reads are noted. The temporary gets no note, and the
   // destination is noted as a write below, without a source because the reads are recorded here.
   QSVGASurface_NoteRead(alpha);
   if (gamma != NULL) {
      QSVGASurface_NoteRead(gamma);
   }
   NoteBlit(NULL, dst, cmd->dst, noNote);
   return REPLAYFIFO_CMD_DONE;
}


/*
 * CLEAR, GENERATE_MIPMAPS and DRAW_PRIMITIVES.
 */

namespace {

/* Clear flags: colour, depth, stencil; bit 3 comes only with colour. */
constexpr uint32 kClearFlagsMask = 0xFu;
// With this bit set, the flags must equal 0x9 exactly. 0x8 alone is refused, and so is 0xB, which
// adds the depth bit.
constexpr uint32 kClearFlagBit3 = 0x8u;
constexpr uint32 kClearColorAndBit3 = 0x9u;

/* Bounds of the declaration and range fields. */
constexpr uint32 kMaxDeclType = 16, kMaxDeclMethod = 6, kMaxDeclUsage = 13;
// A declaration with this usage and usage index 0 marks the whole draw as pretransformed. Other
// usage indices do not.
constexpr uint32 kUsagePositionT = 9;
constexpr uint32 kMinPrimType = 1, kMaxPrimType = 6;

/* The context's render side, as every render operation of a context requires. */
void
AssertContextRenderable(const QSVGA3dContext *context)
{
   // Checked immediately before a render operation. The context must have a render side and be a
   // legacy one, and the caller must hold the GL lock.
   ASSERT(context->renderId != QELRENDEROPS_INVALID_ID);
   ASSERT(QSVGA_IsGLLocked());
   ASSERT(QELRenderOps_GetTable() != NULL);
   ASSERT(QELRenderOps_GetContextState(context->renderId) == 1); /* a legacy context */
#ifndef QEL_DEBUG
   UNUSED_PARAM(context);
#endif
}

/*
 * An active buffer surface with the binding a draw needs; each failure is
 * reported and fails the command. sid is not all-ones.
 */
QSVGASurface *
DrawBuffer(uint32 sid, uint64 bindFlag)
{
   QSVGASurface *surface = QSVGASurface_GetActive(sid);
   // The surface must be a plain buffer created with the binding asked for, so a vertex buffer
   // cannot serve as an index buffer unless it has both flags. NULL covers all these failures, and
   // the caller turns it into a refusal.
   if (surface == NULL || surface->format != SVGA3D_BUFFER ||
       (surface->flags & bindFlag) == 0) {
      return NULL;
   }
   return surface;
}

}  // namespace


uint32
QSVGARenderCmd_Clear(const QSVGAClear *cmd, uint32 numRects, const SVGA3dSizeRect *rects)
{
   QELSTAT_TIME_SCOPE(StSVGAClear);
   QSVGA3dContext *context = QSVGA3d_LookupContext(cmd->cid);
   REFUSE_IF(context == NULL, REPORTED);
   REFUSE_IF((cmd->flags & ~kClearFlagsMask) != 0, DRIVER, SVGA_3D_CMD_CLEAR);
   REFUSE_IF((cmd->flags & kClearFlagBit3) != 0 && cmd->flags != kClearColorAndBit3, DRIVER,
             SVGA_3D_CMD_CLEAR);
   ASSERT(context->renderId != QELRENDEROPS_INVALID_ID);
   // A clear of nothing succeeds, but only after the context and the flags have been checked. It
   // leaves before the render call, so the context's dirty marks stay set for the next operation.
   if (cmd->flags == 0) {
      return REPLAYFIFO_CMD_DONE;
   }
   AssertContextRenderable(context);
   QELRenderOps_Clear(context->renderId, &context->state, &context->dirty, cmd->flags,
                      cmd->color, cmd->depth, cmd->stencil, numRects, rects);
   // The render call has just been given the state together with its dirty marks. Clearing them
   // afterwards leaves only later changes marked, and clearing them before the call would hide the
   // pending ones from it.
   QEL3dContext_ClearDirty(&context->dirty);
   return REPLAYFIFO_CMD_DONE;
}


uint32
QSVGARenderCmd_GenerateMipmaps(const QSVGAGenerateMipmaps *cmd)
{
   QELSTAT_TIME_SCOPE(StSVGAGenerateMipmaps);
   // The all-ones sid is filtered out here, so the lookup never sees it.
   QSVGASurface *surface = cmd->sid != SVGA3D_INVALID_ID ? QSVGASurface_GetActive(cmd->sid) : NULL;
   REFUSE_IF(surface == NULL, REPORTED);
   REFUSE_IF((surface->flags & SVGA3D_SURFACE_AUTOGENMIPMAPS) == 0, DRIVER,
             SVGA_3D_CMD_GENERATE_MIPMAPS);
   ASSERT((surface->flags & SVGA3D_SURFACE_MULTISAMPLE) == 0);
   VERIFY(surface->renderId != QELRENDEROPS_INVALID_ID);
   if (cmd->filter >= 4) {
      REPORT(SVGA);
      REFUSE_IF(TRUE, DRIVER, SVGA_3D_CMD_GENERATE_MIPMAPS);
   }
   if (cmd->filter != surface->autogenFilter) {
      // The filter is kept on the surface, and the generation below reads it from there. The range
      // check above makes the narrowing to 8 bits lossless.
      surface->autogenFilter = (uint8)cmd->filter;
      if (QSVGA3d_GetDeviceCaps()->dxEnabled) {
         surface->rtBindState |= 0x4u;
      }
   }
   ASSERT(QSVGA_IsGLLocked());
   ASSERT(QELRenderOps_GetTable() != NULL);
#ifdef QEL_DEBUG
   const QELRenderOpsSurfaceDesc *desc = QELRenderOps_GetSurface(surface->renderId);
   ASSERT(desc != NULL && (desc->bindFlags & 0x28u) == 0x28u);
#endif
   QELRenderOps_GenerateMipmaps(surface->renderId, surface->autogenFilter);
   return REPLAYFIFO_CMD_DONE;
}


uint32
QSVGARenderCmd_DrawPrimitives(const QSVGADrawPrimitives *cmd, const void *rest, uint32 bytes)
{
   QELSTAT_TIME_SCOPE(StSVGADrawPrimitives);
   const uint32 numDecls = cmd->numVertexDecls, numRanges = cmd->numRanges;
   // Both counts are bounded before anything is computed or copied from them, because they size
   // the copies into the fixed arrays on the stack.
   REFUSE_IF(!(numDecls >= 1 && numDecls <= QSVGA_DRAW_MAX_DECLS), DRIVER,
             SVGA_3D_CMD_DRAW_PRIMITIVES);
   REFUSE_IF(!(numRanges >= 1 && numRanges <= QSVGA_DRAW_MAX_RANGES), DRIVER,
             SVGA_3D_CMD_DRAW_PRIMITIVES);
   const uint32 declBytes = numDecls * sizeof(QELRenderOpsVertexDecl);
   const uint32 rangeBytes = numRanges * sizeof(QELRenderOpsPrimitiveRange);
   REFUSE_IF(declBytes + rangeBytes > bytes, DRIVER, SVGA_3D_CMD_DRAW_PRIMITIVES);
   // The divisors are an optional tail with no flag of their own: their presence is inferred from
   // the bytes left over. Two declarations need 8 further bytes, and with fewer the draw goes
   // ahead without divisors.
   const Bool hasDivisors = declBytes + rangeBytes + numDecls * sizeof(uint32) <= bytes;

   const uint8 *at = static_cast<const uint8 *>(rest);
   QELRenderOpsVertexDecl decls[QSVGA_DRAW_MAX_DECLS];
   QELRenderOpsPrimitiveRange ranges[QSVGA_DRAW_MAX_RANGES];
   uint32 divisors[QSVGA_DRAW_MAX_DECLS];
   // The payload is declarations, then ranges, then divisors, packed without gaps. Working on
   // copies allows the sids to be overwritten below without touching the command's own data, and
   // removes any demand on its alignment.
   memcpy(decls, at, declBytes);
   memcpy(ranges, at + declBytes, rangeBytes);
   if (hasDivisors) {
      memcpy(divisors, at + declBytes + rangeBytes, numDecls * sizeof(uint32));
   }

   Bool pretransformed = FALSE;
   QSVGASurface *vertexSurfaces[QSVGA_DRAW_MAX_DECLS] = {};
   for (uint32 i = 0; i < numDecls; i++) {
      const QELRenderOpsVertexDecl &d = decls[i];
      REFUSE_IF(
         d.type > kMaxDeclType || d.method > kMaxDeclMethod || d.usage > kMaxDeclUsage, DRIVER,
         SVGA_3D_CMD_DRAW_PRIMITIVES);
      REFUSE_IF(d.stride > QSVGADX_MAX_VERTEX_STRIDE, DRIVER,
                SVGA_3D_CMD_DRAW_PRIMITIVES);
      if (d.usage == kUsagePositionT && d.usageIndex == 0) {
         pretransformed = TRUE;
      }
      // An all-ones sid means that the declaration has no buffer. Its slot stays NULL, and the
      // later loops pass over it.
      if (d.sid != SVGA3D_INVALID_ID) {
         vertexSurfaces[i] = DrawBuffer(d.sid, SVGA3D_SURFACE_BIND_VERTEX_BUFFER);
         REFUSE_IF(vertexSurfaces[i] == NULL, DRIVER, SVGA_3D_CMD_DRAW_PRIMITIVES);
      }
   }
   for (uint32 i = 0; i < numDecls; i++) {
      VERIFY(vertexSurfaces[i] == NULL || vertexSurfaces[i]->renderId != QELRENDEROPS_INVALID_ID);
   }
   // Sids are replaced only after each declaration has been checked. The render side gets its own
   // ids, while a declaration without a buffer keeps the all-ones value.
   for (uint32 i = 0; i < numDecls; i++) {
      if (vertexSurfaces[i] != NULL) {
         decls[i].sid = vertexSurfaces[i]->renderId;
         QSVGASurface_NoteRead(vertexSurfaces[i]);
      }
   }
   for (uint32 i = 0; i < numRanges; i++) {
      QELRenderOpsPrimitiveRange &r = ranges[i];
      /* Indices are read at multiples of their size (other sizes skip the range). */
      REFUSE_IF(
         r.indexSid != SVGA3D_INVALID_ID && (r.indexStride == 2 || r.indexStride == 4) &&
            r.indexOffset % r.indexStride != 0, DRIVER,
         SVGA_3D_CMD_DRAW_PRIMITIVES);
      if (r.indexSid != SVGA3D_INVALID_ID) {
         QSVGASurface *index = DrawBuffer(r.indexSid, SVGA3D_SURFACE_BIND_INDEX_BUFFER);
         REFUSE_IF(index == NULL, DRIVER, SVGA_3D_CMD_DRAW_PRIMITIVES);
         VERIFY(index->renderId != QELRENDEROPS_INVALID_ID);
         r.indexSid = index->renderId;
         QSVGASurface_NoteRead(index);
      }
      // Applies to indexed and non-indexed ranges alike. Each range is checked and rewritten in
      // the same pass, so a bad range is found after the earlier ones already hold render ids.
      // That does no harm, as only the local copies change.
      REFUSE_IF(!(r.primType >= kMinPrimType && r.primType <= kMaxPrimType), DRIVER,
                SVGA_3D_CMD_DRAW_PRIMITIVES);
   }
   // The context is looked up last, so a bad declaration or range is reported ahead of a bad
   // context id, and markDraw is reached only by a draw that has passed its checks.
   QSVGA3dContext *context = QSVGA3d_LookupContext(cmd->cid);
   REFUSE_IF(context == NULL, REPORTED);
   QSVGA3d_GetHooks()->markDraw();
   AssertContextRenderable(context);
   // A NULL divisor pointer tells the render side that the guest sent none. The local divisors
   // array is left uninitialised in that case and must not be passed on.
   QELRenderOps_DrawPrimitives(context->renderId, &context->state, &context->dirty, numDecls,
                               decls, pretransformed, hasDivisors ? divisors : NULL,
                               numRanges, ranges, 0);
   QEL3dContext_ClearDirty(&context->dirty);
   return REPLAYFIFO_CMD_DONE;
}
