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
#include "role/replay/replayFifo.h"
#include "role/svga/qsvgaSurface.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr uint32 kClearVideoBoxBytes = 60;
/* The head and exactly one stream entry. */
constexpr uint32 kVideoBltHeadBytes = 80, kVideoBltStreamBytes = 88;
/* The rotation byte of a stream (the first of its tail) counts quarter turns. */
constexpr uint8 kVideoMaxRotation = 3;

uint32
Word(const uint8 *p, uint32 offset)
{
   uint32 w;
   memcpy(&w, p + offset, sizeof w);
   return w;
}

/* The guest rectangle at p, which the conversion takes as a box without clipping. */
bool
EdgeRectFits(const uint8 *p)
{
   SVGA3dEdgeRect rect;
   memcpy(&rect, p, sizeof rect);
   SVGA3dSizeRect sized;
   return SVGA3dUtil_SignedRectToBox(&rect, &sized) != FALSE;
}

bool
BoxIsEmpty(const SVGA3dVolumeBox &box)
{
   return box.w == 0 || box.h == 0;
}

/* {render-side id of the surface, the three description words at offset}. */
QELRenderOpsVideoSurface
VideoSurface(QSVGASurface *surface, const uint8 *p, uint32 offset)
{
   QSVGASurface_Load(surface);
   VERIFY(surface->renderId != 0xFFFFFFFFu);
   return QELRenderOpsVideoSurface{surface->renderId,
                                   {Word(p, offset), Word(p, offset + 4), Word(p, offset + 8)}};
}

/*
 * The description words at offset {mip, first slice, slice count} name
 * images of the surface: they reach image views as they are.
 */
bool
VideoDescFits(const QSVGASurface *surface, const uint8 *p, uint32 offset)
{
   const uint32 mip = Word(p, offset), first = Word(p, offset + 4), count = Word(p, offset + 8);
   return mip < QSVGASurface_GetImageMipCount(surface) && first < surface->arraySize &&
          count <= surface->arraySize - first;
}

}  // namespace


uint32
ReplayFifo_CmdClearVideoBox(const void *payload, uint32 bytes)
{
   REPLAYFIFO_REFUSE_CMD_IF(bytes != kClearVideoBoxBytes, SVGA_3D_CMD_CLEAR_VIDEO_BOX);
   const uint8 *p = (const uint8 *)payload;
   QSVGASurface *s = ReplayFifo_FindSurface(Word(p, 0));
   REPLAYFIFO_REFUSE_CMD_IF(s == NULL, SVGA_3D_CMD_CLEAR_VIDEO_BOX);
   REPLAYFIFO_REFUSE_CMD_IF(!VideoDescFits(s, p, 8), SVGA_3D_CMD_CLEAR_VIDEO_BOX);
   QELRenderOpsVideoSurface target = VideoSurface(s, p, 8);
   /* Only surfaces a video blit reads or writes have video boxes. */
   REPLAYFIFO_REFUSE_CMD_IF(!ROUtil_IsVideoInputFormat(s->format) &&
                               !ROUtil_IsVideoOutputFormat(s->format),
                            SVGA_3D_CMD_CLEAR_VIDEO_BOX);
   QELRenderOps_ClearVideoBox(&target, p + 20, p + 36);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdVideoBlt(const void *payload, uint32 bytes)
{
   REPLAYFIFO_REFUSE_CMD_IF(bytes != kVideoBltHeadBytes + kVideoBltStreamBytes,
                            SVGA_3D_CMD_VIDEO_BLT);
   const uint8 *p = (const uint8 *)payload;
   QSVGASurface *dstSurface = ReplayFifo_FindSurface(Word(p, 0));
   REPLAYFIFO_REFUSE_CMD_IF(dstSurface == NULL, SVGA_3D_CMD_VIDEO_BLT);
   QSVGASurface *srcSurface = ReplayFifo_FindSurface(Word(p, 88));
   REPLAYFIFO_REFUSE_CMD_IF(srcSurface == NULL, SVGA_3D_CMD_VIDEO_BLT);
   REPLAYFIFO_REFUSE_CMD_IF(!VideoDescFits(dstSurface, p, 8), SVGA_3D_CMD_VIDEO_BLT);
   REPLAYFIFO_REFUSE_CMD_IF(!VideoDescFits(srcSurface, p, 96), SVGA_3D_CMD_VIDEO_BLT);

   QELRenderOpsVideoSurface dst = VideoSurface(dstSurface, p, 8);
   QELRenderOpsVideoBltStream stream;
   memset(&stream, 0, sizeof stream);
   stream.words[0] = Word(p, 80);
   stream.words[1] = Word(p, 84);
   stream.source = VideoSurface(srcSurface, p, 96);
   QELRenderOpsGuestVideoBlt entry;
   memcpy(&entry, p + 108, sizeof entry);
   QELRenderOpsGuestVideoStream guestHead;
   memcpy(&guestHead, p + 24, sizeof guestHead);
   /* The stream's source and destination rectangles and the target rectangle. */
   REPLAYFIFO_REFUSE_CMD_IF(!EdgeRectFits(p + 108 + offsetof(QELRenderOpsGuestVideoBlt, rectA)) ||
                               !EdgeRectFits(p + 108 + offsetof(QELRenderOpsGuestVideoBlt, rectB)) ||
                               !EdgeRectFits(p + 24 + offsetof(QELRenderOpsGuestVideoStream, rect)),
                            SVGA_3D_CMD_VIDEO_BLT);
   /* The formats the video blit reads from and writes to. */
   REPLAYFIFO_REFUSE_CMD_IF(!ROUtil_IsVideoInputFormat(srcSurface->format) &&
                               srcSurface->format != SVGA3D_AYUV,
                            SVGA_3D_CMD_VIDEO_BLT);
   REPLAYFIFO_REFUSE_CMD_IF(!ROUtil_IsVideoOutputFormat(dstSurface->format) &&
                               dstSurface->format != SVGA3D_NV12,
                            SVGA_3D_CMD_VIDEO_BLT);
   /* The blit draws into its destination. */
   REPLAYFIFO_REFUSE_CMD_IF((dstSurface->flags & SVGA3D_SURFACE_BIND_RENDER_TARGET) == 0,
                            SVGA_3D_CMD_VIDEO_BLT);
   ROUtil_ConvertVideoBltArgs(&entry, &stream.params);
   /* A stream drawn onto the destination is sampled from a non-empty source rectangle. */
   REPLAYFIFO_REFUSE_CMD_IF(!BoxIsEmpty(stream.params.boxB) && BoxIsEmpty(stream.params.boxA),
                            SVGA_3D_CMD_VIDEO_BLT);
   /* The stream turns by whole quarters, none to three. */
   REPLAYFIFO_REFUSE_CMD_IF(stream.params.tail[0] > kVideoMaxRotation, SVGA_3D_CMD_VIDEO_BLT);
   QELRenderOpsVideoStream head;
   ROUtil_ConvertVideoStreamArgs(&guestHead, &head);
   QELRenderOps_VideoBlt(&dst, Word(p, 20), &head, 1, &stream);
   return REPLAYFIFO_CMD_DONE;
}
