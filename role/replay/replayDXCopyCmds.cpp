/*
 * The DX copy commands of the replay: region and whole-surface copies,
 * conversions, resolves and transfers from buffers. They call the
 * render-ops table directly; the predicated forms run on the current DX
 * context and hand the renderer its state so that it honours the bound
 * predicate.
 *
 * Every sub-resource index, box, offset and pitch from the guest is
 * checked against both surfaces before anything reaches the renderer.
 */
#include "role/replay/replayDXCmds.h"

#include "base/util.h"
#include "public/qelRenderOps.h"
#include "public/svga3d_compat.h"
#include "public/svga3d_formats.h"
#include "public/svga3d_util.h"
#include "role/replay/replayError.h"
#include "role/replay/replayFifo.h"
#include "role/replay/replaySurfaceCmds.h"
#include "role/svga/qsvgaDXContext.h"
#include "role/svga/qsvgaSurface.h"

#include <cstring>

namespace {

enum : uint32 {
   kCmdPredCopyRegion = 1178,
   kCmdPredCopy = 1179,
   kCmdTransferFromBuffer = 1210,
   kCmdPredTransferFromBuffer = 1215,
   kCmdResolveCopy = 1240,
   kCmdPredResolveCopy = 1241,
   kCmdPredConvertRegion = 1242,
   kCmdPredConvert = 1243,
};

constexpr uint32 kMaxFormat = 153;
/* Written images go through this hook (mode 3: a DX copy). */
constexpr uint32 kNoteWriteMode = 3;

struct PredCopyRegionCmd {
   uint32 dstSid, dstSubResource, srcSid, srcSubResource;
   SVGA3dVolumeCopyBox box;
};
static_assert(sizeof(PredCopyRegionCmd) == 52);

struct TwoSurfacesCmd {
   uint32 dstSid, srcSid;
};
static_assert(sizeof(TwoSurfacesCmd) == 8);

struct TransferFromBufferCmd {
   uint32 srcSid, srcOffset, srcPitch, srcSlicePitch, destSid, destSubResource;
   SVGA3dVolumeBox destBox;
};
static_assert(sizeof(TransferFromBufferCmd) == 48);

struct ResolveCopyCmd {
   uint32 dstSid, dstSubResource, srcSid, srcSubResource, copyFormat;
};
static_assert(sizeof(ResolveCopyCmd) == 20);

struct PredConvertRegionCmd {
   uint32 dstSid, dstSubResource;
   SVGA3dVolumeBox destBox;
   uint32 srcSid, srcSubResource;
   SVGA3dVolumeBox srcBox;
};
static_assert(sizeof(PredConvertRegionCmd) == 64);

/* The payload as a command record; the length was checked. */
template <typename T>
T
Read(const void *payload)
{
   T cmd;
   memcpy(&cmd, payload, sizeof cmd);
   return cmd;
}

/* The two surfaces of a command, loaded; NULL after a report. */
struct Pair {
   QSVGASurface *src;
   QSVGASurface *dst;
};

Bool
GetPair(uint32 cmdId, uint32 srcSid, uint32 dstSid, Pair *pair)
{
   pair->src = ReplayFifo_GetSurface(cmdId, srcSid);
   pair->dst = pair->src != nullptr ? ReplayFifo_GetSurface(cmdId, dstSid) : nullptr;
   if (pair->dst == nullptr) {
      return FALSE;
   }
   QSVGASurface_Load(pair->src);
   QSVGASurface_Load(pair->dst);
   return TRUE;
}

Bool
IsBuffer(const QSVGASurface *s)
{
   return s->format == SVGA3D_BUFFER;
}

Bool
SameExtent(const QSVGASurface *a, const QSVGASurface *b)
{
   return a->width == b->width && a->height == b->height && a->depth == b->depth;
}

/* The current context of a predicated command. */
#define CURRENT_CONTEXT(c, cmdId)                                              \
   QSVGADXContext *c = QSVGADX_GetCurrentContext();                            \
   REPLAYFIFO_REFUSE_CMD_IF(c == nullptr, cmdId);                              \
   VERIFY(c->renderId != kNone)

constexpr uint32 kNone = 0xFFFFFFFFu;

/*
 * The source bytes a transfer of box reads from a buffer: the rows of
 * blocks of the destination format at srcPitch, the slices at
 * srcSlicePitch, from srcOffset on; they must lie inside the buffer and
 * the pitches must not overlap rows or slices.
 */
Bool
TransferFitsSource(const TransferFromBufferCmd &cmd, uint32 dstFormat, uint32 srcWidth)
{
   const SVGA3dVolumeBox &b = cmd.destBox;
   if (b.w == 0 || b.h == 0 || b.d == 0) {
      return cmd.srcOffset <= srcWidth;
   }
   const SVGA3dFormatDesc *f = SVGA3dSurface_LookupFormat(dstFormat);
   const uint64 rowBytes = (uint64)((b.w + f->blockWidth - 1) / f->blockWidth) * f->bytesPerBlock;
   const uint64 rows = (b.h + f->blockHeight - 1) / f->blockHeight;
   const uint64 slices = (b.d + f->blockDepth - 1) / f->blockDepth;
   if (rows > 1 && cmd.srcPitch < rowBytes) {
      return FALSE;
   }
   const uint64 sliceBytes = (rows - 1) * cmd.srcPitch + rowBytes;
   if (slices > 1 && cmd.srcSlicePitch < sliceBytes) {
      return FALSE;
   }
   const uint64 end = cmd.srcOffset + (slices - 1) * cmd.srcSlicePitch + sliceBytes;
   return end <= srcWidth;
}

/* The checks of both transfers; the destination image comes out. */
uint32
CheckTransfer(uint32 cmdId, const TransferFromBufferCmd &cmd, Pair *pair,
              SVGA3dSurfaceImageId *dstImage)
{
   REPLAYFIFO_REFUSE_CMD_IF(!GetPair(cmdId, cmd.srcSid, cmd.destSid, pair), cmdId);
   REPLAYFIFO_REFUSE_CMD_IF(!IsBuffer(pair->src), cmdId);
   REPLAYFIFO_REFUSE_CMD_IF(
      !QSVGASurface_SubresourceToImage(pair->dst, cmd.destSubResource, dstImage), cmdId);
   const SVGA3dExtent base = QSVGASurface_GetExtent(pair->dst);
   REPLAYFIFO_REFUSE_CMD_IF(
      !SVGA3dUtil_IsBoxInImage(pair->dst->format, &base, dstImage->mip, &cmd.destBox), cmdId);
   REPLAYFIFO_REFUSE_CMD_IF(!TransferFitsSource(cmd, pair->dst->format, pair->src->width),
                            cmdId);
   return REPLAYFIFO_CMD_DONE;
}

/* The checks of both resolves; the two images come out. */
uint32
CheckResolve(uint32 cmdId, const ResolveCopyCmd &cmd, SVGA3dSurfaceImageId *srcImage,
             SVGA3dSurfaceImageId *dstImage)
{
   Pair pair;
   REPLAYFIFO_REFUSE_CMD_IF(!GetPair(cmdId, cmd.srcSid, cmd.dstSid, &pair), cmdId);
   REPLAYFIFO_REFUSE_CMD_IF(
      !QSVGASurface_SubresourceToImage(pair.src, cmd.srcSubResource, srcImage), cmdId);
   REPLAYFIFO_REFUSE_CMD_IF(
      !QSVGASurface_SubresourceToImage(pair.dst, cmd.dstSubResource, dstImage), cmdId);
   REPLAYFIFO_REFUSE_CMD_IF(IsBuffer(pair.src) || IsBuffer(pair.dst), cmdId);
   REPLAYFIFO_REFUSE_CMD_IF(!SameExtent(pair.src, pair.dst), cmdId);
   REPLAYFIFO_REFUSE_CMD_IF(cmd.copyFormat == 0 || cmd.copyFormat > kMaxFormat, cmdId);
   return REPLAYFIFO_CMD_DONE;
}

} // namespace


uint32
ReplayFifo_CmdDXPredCopyRegion(const void *payload, uint32 bytes)
{
   REPLAYFIFO_REFUSE_CMD_IF(bytes != sizeof(PredCopyRegionCmd), kCmdPredCopyRegion);
   CURRENT_CONTEXT(c, kCmdPredCopyRegion);
   auto cmd = Read<PredCopyRegionCmd>(payload);
   Pair p;
   REPLAYFIFO_REFUSE_CMD_IF(!GetPair(kCmdPredCopyRegion, cmd.srcSid, cmd.dstSid, &p),
                            kCmdPredCopyRegion);
   REPLAYFIFO_REFUSE_CMD_IF(IsBuffer(p.src) != IsBuffer(p.dst), kCmdPredCopyRegion);
   SVGA3dSurfaceImageId srcImage, dstImage;
   REPLAYFIFO_REFUSE_CMD_IF(!QSVGASurface_SubresourceToImage(p.src, cmd.srcSubResource, &srcImage),
                            kCmdPredCopyRegion);
   REPLAYFIFO_REFUSE_CMD_IF(!QSVGASurface_SubresourceToImage(p.dst, cmd.dstSubResource, &dstImage),
                            kCmdPredCopyRegion);
   const SVGA3dExtent srcBase = QSVGASurface_GetExtent(p.src);
   const SVGA3dExtent dstBase = QSVGASurface_GetExtent(p.dst);
   REPLAYFIFO_REFUSE_CMD_IF(!SVGA3dUtil_IsCopyBoxValid(p.src->format, p.dst->format, &srcBase,
                                                       &dstBase, srcImage.mip, dstImage.mip,
                                                       &cmd.box),
                            kCmdPredCopyRegion);
   const Bool overlap = p.src == p.dst && cmd.srcSubResource == cmd.dstSubResource &&
                        SVGA3dUtil_CopyBoxOverlaps(&cmd.box);
   QELRenderOps_DXPredCopyRegion(c->renderId, &c->state, &c->dirty, &srcImage, &dstImage,
                                 &cmd.box, overlap);
   ReplayFifo_NoteSurfaceWrite(cmd.dstSid, kNoteWriteMode, 0);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXPredCopy(const void *payload, uint32 bytes)
{
   REPLAYFIFO_REFUSE_CMD_IF(bytes < sizeof(TwoSurfacesCmd), kCmdPredCopy);
   CURRENT_CONTEXT(c, kCmdPredCopy);
   auto cmd = Read<TwoSurfacesCmd>(payload);
   Pair p;
   REPLAYFIFO_REFUSE_CMD_IF(!GetPair(kCmdPredCopy, cmd.srcSid, cmd.dstSid, &p), kCmdPredCopy);
   REPLAYFIFO_REFUSE_CMD_IF(IsBuffer(p.src) != IsBuffer(p.dst), kCmdPredCopy);
   REPLAYFIFO_REFUSE_CMD_IF(p.src->arraySize != p.dst->arraySize, kCmdPredCopy);
   REPLAYFIFO_REFUSE_CMD_IF(!SameExtent(p.src, p.dst), kCmdPredCopy);
   /* Every image of one is an image of the other, of the same bytes. */
   REPLAYFIFO_REFUSE_CMD_IF(
      QSVGASurface_GetImageMipCount(p.src) != QSVGASurface_GetImageMipCount(p.dst) ||
         QSVGASurface_GetSampleCount(p.src) != QSVGASurface_GetSampleCount(p.dst) ||
         !QELRenderOps_IsCompatibleCopyFormat(p.src->format, p.dst->format),
      kCmdPredCopy);
   QELRenderOps_DXPredCopy(c->renderId, &c->state, &c->dirty, p.src->renderId, p.dst->renderId);
   ReplayFifo_NoteSurfaceWrite(cmd.dstSid, kNoteWriteMode, 0);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXTransferFromBuffer(const void *payload, uint32 bytes)
{
   REPLAYFIFO_REFUSE_CMD_IF(bytes < sizeof(TransferFromBufferCmd), kCmdTransferFromBuffer);
   auto cmd = Read<TransferFromBufferCmd>(payload);
   Pair p;
   SVGA3dSurfaceImageId dstImage;
   if (CheckTransfer(kCmdTransferFromBuffer, cmd, &p, &dstImage) != REPLAYFIFO_CMD_DONE) {
      return REPLAYFIFO_CMD_FAILED;
   }
   /* A renderer without the slot cannot do it for the guest. */
   REPLAYFIFO_REFUSE_CMD_IF(!QELRenderOps_GetQELCap(QEL_CAP_TRANSFER_FROM_BUFFER),
                            kCmdTransferFromBuffer);
   QELRenderOps_DXTransferFromBuffer(p.src->renderId, cmd.srcOffset, cmd.srcPitch,
                                     cmd.srcSlicePitch, &dstImage, &cmd.destBox);
   ReplayFifo_NoteSurfaceWrite(cmd.destSid, kNoteWriteMode, 0);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXPredTransferFromBuffer(const void *payload, uint32 bytes)
{
   REPLAYFIFO_REFUSE_CMD_IF(bytes < sizeof(TransferFromBufferCmd), kCmdPredTransferFromBuffer);
   CURRENT_CONTEXT(c, kCmdPredTransferFromBuffer);
   auto cmd = Read<TransferFromBufferCmd>(payload);
   Pair p;
   SVGA3dSurfaceImageId dstImage;
   if (CheckTransfer(kCmdPredTransferFromBuffer, cmd, &p, &dstImage) != REPLAYFIFO_CMD_DONE) {
      return REPLAYFIFO_CMD_FAILED;
   }
   QELRenderOps_DXPredTransferFromBuffer(c->renderId, &c->state, &c->dirty, p.src->renderId,
                                         cmd.srcOffset, cmd.srcPitch, cmd.srcSlicePitch,
                                         &dstImage, &cmd.destBox);
   QEL3dDXContext_ClearDirty(&c->dirty);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXResolveCopy(const void *payload, uint32 bytes)
{
   REPLAYFIFO_REFUSE_CMD_IF(bytes < sizeof(ResolveCopyCmd), kCmdResolveCopy);
   auto cmd = Read<ResolveCopyCmd>(payload);
   SVGA3dSurfaceImageId srcImage, dstImage;
   if (CheckResolve(kCmdResolveCopy, cmd, &srcImage, &dstImage) != REPLAYFIFO_CMD_DONE) {
      return REPLAYFIFO_CMD_FAILED;
   }
   QELRenderOps_DXResolveCopy(&srcImage, &dstImage, cmd.copyFormat);
   ReplayFifo_NoteSurfaceWrite(cmd.dstSid, kNoteWriteMode, 0);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXPredResolveCopy(const void *payload, uint32 bytes)
{
   REPLAYFIFO_REFUSE_CMD_IF(bytes < sizeof(ResolveCopyCmd), kCmdPredResolveCopy);
   CURRENT_CONTEXT(c, kCmdPredResolveCopy);
   auto cmd = Read<ResolveCopyCmd>(payload);
   SVGA3dSurfaceImageId srcImage, dstImage;
   if (CheckResolve(kCmdPredResolveCopy, cmd, &srcImage, &dstImage) != REPLAYFIFO_CMD_DONE) {
      return REPLAYFIFO_CMD_FAILED;
   }
   QELRenderOps_DXPredResolveCopy(c->renderId, &c->state, &c->dirty, &srcImage, &dstImage,
                                  cmd.copyFormat);
   ReplayFifo_NoteSurfaceWrite(cmd.dstSid, kNoteWriteMode, 0);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXPredConvertRegion(const void *payload, uint32 bytes)
{
   REPLAYFIFO_REFUSE_CMD_IF(bytes < sizeof(PredConvertRegionCmd), kCmdPredConvertRegion);
   CURRENT_CONTEXT(c, kCmdPredConvertRegion);
   auto cmd = Read<PredConvertRegionCmd>(payload);
   Pair p;
   REPLAYFIFO_REFUSE_CMD_IF(!GetPair(kCmdPredConvertRegion, cmd.srcSid, cmd.dstSid, &p),
                            kCmdPredConvertRegion);
   SVGA3dSurfaceImageId srcImage, dstImage;
   REPLAYFIFO_REFUSE_CMD_IF(!QSVGASurface_SubresourceToImage(p.src, cmd.srcSubResource, &srcImage),
                            kCmdPredConvertRegion);
   REPLAYFIFO_REFUSE_CMD_IF(!QSVGASurface_SubresourceToImage(p.dst, cmd.dstSubResource, &dstImage),
                            kCmdPredConvertRegion);
   const SVGA3dExtent srcBase = QSVGASurface_GetExtent(p.src);
   const SVGA3dExtent dstBase = QSVGASurface_GetExtent(p.dst);
   REPLAYFIFO_REFUSE_CMD_IF(!SVGA3dSurface_CanCopyBetween(p.src->flags, p.src->format, &srcBase,
                                                          p.dst->flags, p.dst->format, &dstBase),
                            kCmdPredConvertRegion);
   REPLAYFIFO_REFUSE_CMD_IF(!SVGA3dUtil_AreCopyBoxesValid(p.src->format, p.dst->format, &srcBase,
                                                          &dstBase, srcImage.mip, dstImage.mip,
                                                          &cmd.srcBox, &cmd.destBox),
                            kCmdPredConvertRegion);
   QELRenderOps_DXPredConvertRegion(c->renderId, &c->state, &c->dirty, &srcImage, &dstImage,
                                    &cmd.srcBox, &cmd.destBox);
   ReplayFifo_NoteSurfaceWrite(cmd.dstSid, kNoteWriteMode, 0);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXPredConvert(const void *payload, uint32 bytes)
{
   REPLAYFIFO_REFUSE_CMD_IF(bytes < sizeof(TwoSurfacesCmd), kCmdPredConvert);
   CURRENT_CONTEXT(c, kCmdPredConvert);
   auto cmd = Read<TwoSurfacesCmd>(payload);
   Pair p;
   REPLAYFIFO_REFUSE_CMD_IF(!GetPair(kCmdPredConvert, cmd.srcSid, cmd.dstSid, &p),
                            kCmdPredConvert);
   const SVGA3dExtent srcBase = QSVGASurface_GetExtent(p.src);
   const SVGA3dExtent dstBase = QSVGASurface_GetExtent(p.dst);
   REPLAYFIFO_REFUSE_CMD_IF(!SVGA3dSurface_CanCopyBetween(p.src->flags, p.src->format, &srcBase,
                                                          p.dst->flags, p.dst->format, &dstBase),
                            kCmdPredConvert);
   REPLAYFIFO_REFUSE_CMD_IF(p.src->arraySize != p.dst->arraySize, kCmdPredConvert);
   QELRenderOps_DXPredConvert(c->renderId, &c->state, &c->dirty, p.src->renderId,
                              p.dst->renderId);
   ReplayFifo_NoteSurfaceWrite(cmd.dstSid, kNoteWriteMode, 0);
   return REPLAYFIFO_CMD_DONE;
}
