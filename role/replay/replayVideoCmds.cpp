/*
 * The two video commands: a clear of a video box and the video-processor
 * blit of one stream, both passed to the render operations with the
 * guest's description words and parameter blocks (converted for the blit).
 *
 * The payloads are checked for their exact size before a byte is read:
 * the host peer sends them at a fixed size, and nothing else fits.
 */
#include "role/replay/replaySurfaceCmds.h"

#include "base/util.h"
#include "public/qelRenderOps.h"
#include "public/svga3d_util.h"
#include "renderers/roUtil.h"
#include "role/common/replayError.h"
#include "role/common/replayPayload.h"
#include "role/replay/replayFifo.h"
#include "role/svga/qsvgaSurface.h"

#include <cstddef>
#include <cstring>

namespace {

#pragma pack(push, 1)

/* CLEAR_VIDEO_BOX: the target surface and the two blocks the clear interprets. */
struct ClearVideoBoxCmd {
   uint32 sid;
   uint32 reserved;
   uint32 desc[3];        /* mip, first slice, slice count */
   uint8 block16[16];
   uint8 block24[24];
};
static_assert(sizeof(ClearVideoBoxCmd) == 60);
static_assert(offsetof(ClearVideoBoxCmd, block16) == 20);
static_assert(offsetof(ClearVideoBoxCmd, block24) == 36);

/* VIDEO_BLT: the head, then exactly one stream entry. */
struct VideoBltCmd {
   uint32 dstSid;
   uint32 reserved;
   uint32 dstDesc[3];     /* mip, first slice, slice count */
   uint32 word;           /* the operation's second argument */
   QELRenderOpsGuestVideoStream head;
   uint32 streamWords[2];
   uint32 srcSid;
   uint32 streamReserved;
   uint32 srcDesc[3];
   QELRenderOpsGuestVideoBlt stream;
   uint8 pad;
};
static_assert(sizeof(VideoBltCmd) == 168);
static_assert(offsetof(VideoBltCmd, head) == 24);
static_assert(offsetof(VideoBltCmd, streamWords) == 80);
static_assert(offsetof(VideoBltCmd, srcSid) == 88);
static_assert(offsetof(VideoBltCmd, srcDesc) == 96);
static_assert(offsetof(VideoBltCmd, stream) == 108);

#pragma pack(pop)

/* The rotation byte of a stream (the first of its tail) counts quarter turns. */
constexpr uint8 kVideoMaxRotation = 3;

/* A guest rectangle, which the conversion takes as a box without clipping. */
bool
EdgeRectFits(SVGA3dEdgeRect rect)
{
   SVGA3dSizeRect sized;
   return SVGA3dUtil_SignedRectToBox(&rect, &sized) != FALSE;
}

bool
BoxIsEmpty(const SVGA3dVolumeBox &box)
{
   return box.w == 0 || box.h == 0;
}

/* {render-side id of the surface, its three description words}. */
QELRenderOpsVideoSurface
VideoSurface(QSVGASurface *surface, const uint32 (&desc)[3])
{
   QSVGASurface_Load(surface);
   VERIFY(surface->renderId != 0xFFFFFFFFu);
   return QELRenderOpsVideoSurface{surface->renderId, {desc[0], desc[1], desc[2]}};
}

/*
 * The description words {mip, first slice, slice count} name images of the
 * surface: they reach image views as they are.
 */
bool
VideoDescFits(const QSVGASurface *surface, const uint32 (&desc)[3])
{
   const uint32 mip = desc[0], first = desc[1], count = desc[2];
   return mip < QSVGASurface_GetImageMipCount(surface) && first < surface->arraySize &&
          count <= surface->arraySize - first;
}

}  // namespace


uint32
ReplayFifo_CmdClearVideoBox(const void *payload, uint32 bytes)
{
   REFUSE_IF(bytes != sizeof(ClearVideoBoxCmd), REPLAY, SVGA_3D_CMD_CLEAR_VIDEO_BOX);
   const auto cmd = ReplayPayload(payload, bytes).Take<ClearVideoBoxCmd>();
   QSVGASurface *s = ReplayFifo_FindSurface(cmd.sid);
   REFUSE_IF(s == NULL, REPLAY, SVGA_3D_CMD_CLEAR_VIDEO_BOX);
   REFUSE_IF(!VideoDescFits(s, cmd.desc), REPLAY, SVGA_3D_CMD_CLEAR_VIDEO_BOX);
   QELRenderOpsVideoSurface target = VideoSurface(s, cmd.desc);
   /* Only surfaces a video blit reads or writes have video boxes. */
   REFUSE_IF(!ROUtil_IsVideoInputFormat(s->format) &&
                !ROUtil_IsVideoOutputFormat(s->format), REPLAY,
             SVGA_3D_CMD_CLEAR_VIDEO_BOX);
   QELRenderOps_ClearVideoBox(&target, cmd.block16, cmd.block24);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdVideoBlt(const void *payload, uint32 bytes)
{
   REFUSE_IF(bytes != sizeof(VideoBltCmd), REPLAY, SVGA_3D_CMD_VIDEO_BLT);
   const auto cmd = ReplayPayload(payload, bytes).Take<VideoBltCmd>();
   QSVGASurface *dstSurface = ReplayFifo_FindSurface(cmd.dstSid);
   REFUSE_IF(dstSurface == NULL, REPLAY, SVGA_3D_CMD_VIDEO_BLT);
   QSVGASurface *srcSurface = ReplayFifo_FindSurface(cmd.srcSid);
   REFUSE_IF(srcSurface == NULL, REPLAY, SVGA_3D_CMD_VIDEO_BLT);
   REFUSE_IF(!VideoDescFits(dstSurface, cmd.dstDesc), REPLAY, SVGA_3D_CMD_VIDEO_BLT);
   REFUSE_IF(!VideoDescFits(srcSurface, cmd.srcDesc), REPLAY, SVGA_3D_CMD_VIDEO_BLT);

   QELRenderOpsVideoSurface dst = VideoSurface(dstSurface, cmd.dstDesc);
   QELRenderOpsVideoBltStream stream;
   memset(&stream, 0, sizeof stream);
   stream.words[0] = cmd.streamWords[0];
   stream.words[1] = cmd.streamWords[1];
   stream.source = VideoSurface(srcSurface, cmd.srcDesc);
   const QELRenderOpsGuestVideoBlt entry = cmd.stream;
   const QELRenderOpsGuestVideoStream guestHead = cmd.head;
   /* The stream's source and destination rectangles and the target rectangle. */
   REFUSE_IF(!EdgeRectFits(entry.rectA) || !EdgeRectFits(entry.rectB) ||
                !EdgeRectFits(guestHead.rect), REPLAY,
             SVGA_3D_CMD_VIDEO_BLT);
   /* The formats the video blit reads from and writes to. */
   REFUSE_IF(!ROUtil_IsVideoInputFormat(srcSurface->format) &&
                srcSurface->format != SVGA3D_AYUV, REPLAY,
             SVGA_3D_CMD_VIDEO_BLT);
   REFUSE_IF(!ROUtil_IsVideoOutputFormat(dstSurface->format) &&
                dstSurface->format != SVGA3D_NV12, REPLAY,
             SVGA_3D_CMD_VIDEO_BLT);
   /* The blit draws into its destination. */
   REFUSE_IF((dstSurface->flags & SVGA3D_SURFACE_BIND_RENDER_TARGET) == 0, REPLAY,
             SVGA_3D_CMD_VIDEO_BLT);
   ROUtil_ConvertVideoBltArgs(&entry, &stream.params);
   /* A stream drawn onto the destination is sampled from a non-empty source rectangle. */
   REFUSE_IF(!BoxIsEmpty(stream.params.boxB) && BoxIsEmpty(stream.params.boxA), REPLAY,
             SVGA_3D_CMD_VIDEO_BLT);
   /* The stream turns by whole quarters, none to three. */
   REFUSE_IF(stream.params.tail[0] > kVideoMaxRotation, REPLAY, SVGA_3D_CMD_VIDEO_BLT);
   QELRenderOpsVideoStream head;
   ROUtil_ConvertVideoStreamArgs(&guestHead, &head);
   QELRenderOps_VideoBlt(&dst, cmd.word, &head, 1, &stream);
   return REPLAYFIFO_CMD_DONE;
}
