/*
 * The remaining control commands around surfaces: debug markers and
 * fills, region copies, content initialisation, change maps, copies
 * between data buffers, and the commands of the numbering that the sandbox
 * refuses (Timestamp, the GMR commands, MLDefineGraph).
 */
#include "role/replay/replaySurfaceCmds.h"

#include "base/log.h"
#include "base/rect.h"
#include "base/util.h"
#include "main/qelLocks.h"
#include "public/qelMemMgr.h"
#include "public/qelRenderOps.h"
#include "public/qelReplayPayloads.h"
#include "public/svga3d_compat.h"
#include "public/svga3d_util.h"
#include "role/replay/qelReplay.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "role/common/replayError.h"
#include "role/replay/replayDXViewCmds.h"
#include "role/replay/replayFifo.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaDXView.h"
#include "role/svga/qsvgaSurface.h"
#include "public/svga3d_commands.h"

#include <cstring>

namespace {

// The handlers turn a control command into one render operation or memory copy. The fixed part of
// the command is read with ReplayFifo_ReadCmd, the ids in it are looked up, and a failed check
// refuses the command before the render operation is called. Surfaces go through QSVGASurface_Load
// before the renderer works on them, because the renderer is addressed by renderId and not by the
// sid the command carries. ReplayFifo_CmdDebugMarker and ReplayFifo_CmdSandboxMemcopyData use no
// surface at all.
constexpr int32 kChangeMapModeA = -14;
constexpr int32 kChangeMapModeB = -13;
// Only the renderer reports this mode. A command cannot ask for it, since the check in
// ReplayFifo_CmdApplyChangeMap lets just the two values above through.
constexpr int32 kChangeMapDone = -15;

} // namespace







uint32
ReplayFifo_CmdDebugMarker(const void *payload, uint32 bytes)
{
   ASSERT(QELGL_IsLocked());
   auto cmd = ReplayFifo_ReadCmd<QELReplayDebugMarkerCmd>(payload, bytes);
   /* Refused before a byte of text is read. */
   REFUSE_IF(cmd.length >= QELREPLAY_DEBUG_MARKER_MAX, REPLAY);
   char text[QELREPLAY_DEBUG_MARKER_MAX];
   memset(text, 0, sizeof text);
   // The text does not come from payload: it is fetched by a separate read, whose length the
   // refusal above has already bounded.
   ReplayFifo_CmdFifoReadBytes(text, cmd.length);
   // The longest accepted text has QELREPLAY_DEBUG_MARKER_MAX - 1 bytes, so the terminator lands
   // at worst in the last element.
   text[cmd.length] = '\0';
   Log("ReplayFifo: DebugMarker: %s\n", text);
   QELReplay_DebugMarker(text);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXReadbackStructureCount(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplayDXReadbackStructureCountCmd>(payload, bytes);
   QSVGADXUAView *view = ReplayFifo_GetUAView(0, cmd.uaViewId);
   REFUSE_IF(view == nullptr, REPLAY);
   /* Only append and counter views have a count to read. */
   REFUSE_IF(!QSVGADXView_UAHasCounter(view), REPLAY);
   ASSERT(QELGL_IsLocked());
   const QELRenderOpsTable *ops = QELRenderOps_GetTable();
   // The table entry is checked before the call through it. The returned value is dropped, so this
   // handler passes no count on.
   VERIFY(ops->DXReadbackStructureCount != nullptr);
   (void)ops->DXReadbackStructureCount(view->renderId);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDXCopyRegion(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplayDXCopyRegionCmd>(payload, bytes);
   QSVGASurface *src = ReplayFifo_FindSurface(cmd.srcSid);
   REFUSE_IF(src == nullptr, REPLAY, QELREPLAY_CONTROL_CMD_ID);
   QSVGASurface *dst = ReplayFifo_FindSurface(cmd.dstSid);
   REFUSE_IF(dst == nullptr, REPLAY, QELREPLAY_CONTROL_CMD_ID);
   // Both surfaces are loaded before their images are built, as srcImage and dstImage go to the
   // renderer just as QSVGASurface_SubresourceToImage fills them.
   QSVGASurface_Load(src);
   QSVGASurface_Load(dst);
   SVGA3dSurfaceImageId srcImage, dstImage;
   REFUSE_IF(!QSVGASurface_SubresourceToImage(src, cmd.srcSubResource, &srcImage), REPLAY);
   REFUSE_IF(!QSVGASurface_SubresourceToImage(dst, cmd.dstSubResource, &dstImage), REPLAY);
   // Buffers copy only to buffers and images only to images, so both comparisons must give the
   // same answer.
   REFUSE_IF((src->format == SVGA3D_BUFFER) != (dst->format == SVGA3D_BUFFER), REPLAY);

   /* The box in both images, on both block grids. */
   SVGA3dExtent srcBase = QSVGASurface_GetExtent(src);
   SVGA3dExtent dstBase = QSVGASurface_GetExtent(dst);
   REFUSE_IF(!QELRenderOps_IsCompatibleCopyFormat(src->format, dst->format), REPLAY);
   // The check takes the base extents together with the mip levels, not the extents of the mips,
   // and one box size has to suit both formats.
   REFUSE_IF(!SVGA3dUtil_IsCopyBoxValid(src->format, dst->format, &srcBase, &dstBase,
                                        srcImage.mip, dstImage.mip, &cmd.box), REPLAY);
   ASSERT(QELGL_IsLocked());
   QELRenderOps_DXCopyRegion(&srcImage, &dstImage, &cmd.box);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdInitSurfaceContent(const void *payload, uint32 bytes)
{
   uint32 sid = ReplayFifo_ReadCmd<uint32>(payload, bytes);
   QSVGASurface *s = ReplayFifo_FindSurface(sid);
   REFUSE_IF(s == nullptr, REPLAY);
   QSVGASurface_Load(s);
   QELRenderOps_InitSurfaceContent(s->renderId);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDebugFill(const void *payload, uint32 bytes)
{
   auto image = ReplayFifo_ReadCmd<SVGA3dSurfaceImageId>(payload, bytes);
   QSVGASurface *s = ReplayFifo_FindSurface(image.sid);
   REFUSE_IF(s == nullptr, REPLAY);
   // Levels and faces count from 0: with numMipLevels 4, mip 3 passes and mip 4 is refused.
   REFUSE_IF(image.mip >= s->numMipLevels || image.face >= s->arraySize, REPLAY);
   QSVGASurface_Load(s);
   SVGA3dSurfaceImageId render = { s->renderId, image.face, image.mip };
   QELRenderOps_DebugFill(&render);
   return REPLAYFIFO_CMD_DONE;
}


// Runs the renderer's change-map operation on temporary buffers and checks what it reports.
// Neither the map nor the produced size leaves this handler.
uint32
ReplayFifo_CmdApplyChangeMap(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplayApplyChangeMapCmd>(payload, bytes);
   QSVGASurface *previous = nullptr;
   // The previous image is optional. SVGA3D_INVALID_ID means there is none, and the renderer is
   // then given QELRENDEROPS_INVALID_ID; any other sid must exist.
   if (cmd.previous.sid != SVGA3D_INVALID_ID) {
      previous = ReplayFifo_FindSurface(cmd.previous.sid);
      REFUSE_IF(previous == nullptr, REPLAY);
      REFUSE_IF(cmd.previous.face != 0 || cmd.previous.mip != 0, REPLAY);
   }
   QSVGASurface *current = ReplayFifo_FindSurface(cmd.current.sid);
   REFUSE_IF(current == nullptr, REPLAY);
   REFUSE_IF(cmd.current.face != 0 || cmd.current.mip != 0, REPLAY);

   auto bitCompatible = [](uint32 format) {
      return SVGA3dSurface_FormatsBitCompatible(format, SVGA3D_X8R8G8B8) ||
             SVGA3dSurface_FormatsBitCompatible(format, SVGA3D_A8R8G8B8);
   };
   REFUSE_IF(!bitCompatible(current->format), REPLAY);
   if (previous != nullptr) {
      REFUSE_IF(!bitCompatible(previous->format), REPLAY);
      REFUSE_IF(previous->width != current->width ||
                previous->height != current->height ||
                previous->depth != current->depth, REPLAY);
   }
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(current->format);
   SVGA3dExtent extent = QSVGASurface_GetExtent(current);
   // The pitch may include padding but must hold a full row: at four bytes a pixel, a width of 100
   // needs at least 400.
   REFUSE_IF(cmd.rowPitch < SVGA3dSurface_GetRowPitch(desc, &extent), REPLAY);
   uint32 imageSize = SVGA3dSurface_GetImageSize(desc, &extent, cmd.rowPitch);
   // The size saturates at CLAMPED_MAX32, so this value means that the real size is not known and
   // must not reach the scratch allocation.
   REFUSE_IF(imageSize == CLAMPED_MAX32, REPLAY);
   /* Refused before the renderer is called. */
   REFUSE_IF(cmd.mode != kChangeMapModeA && cmd.mode != kChangeMapModeB, REPLAY);

   if (previous != nullptr) {
      QSVGASurface_Load(previous);
   }
   QSVGASurface_Load(current);
   // A map size of 0 is accepted. One byte is allocated then, while the renderer is still told 0
   // and so may produce nothing.
   uint8 *map = (uint8 *)QELMM_SafeMalloc(QELMMPool_ReplayFifo, cmd.mapSize != 0 ? cmd.mapSize : 1);
   uint8 *scratch = (uint8 *)QELMM_SafeMalloc(QELMMPool_ReplayFifo, imageSize);
   VMRegion region;
   VMRegion_UnionRect(&region, Rect{ cmd.rect[0], cmd.rect[1], cmd.rect[2], cmd.rect[3] });

   const uint32 previousId = previous != nullptr ? previous->renderId : QELRENDEROPS_INVALID_ID;
   SVGA3dSurfaceImageId previousImage = { previousId, 0, 0 };
   SVGA3dSurfaceImageId currentImage = { current->renderId, 0, 0 };
   // The renderer may change mode through its pointer; cmd.mode keeps the requested value for the
   // check after the call.
   int32 mode = cmd.mode;
   uint32 produced = 0;
   ASSERT(QELGL_IsLocked());
   QELRenderOps_BasicApplyChangeMap(&previousImage, &currentImage, &region, &mode, map,
                                    cmd.mapSize, &produced, scratch, imageSize, cmd.rowPitch);
   // The mode either stays as requested or becomes kChangeMapDone, and in that case nothing may
   // have been produced.
   VERIFY(mode == cmd.mode || mode == kChangeMapDone);
   VERIFY(produced <= cmd.mapSize);
   VERIFY(mode != kChangeMapDone || produced == 0);

   // No refusal returns between the two allocations and these frees. A new check belongs above the
   // allocations, or it would leak both buffers.
   QELMM_Free(QELMMPool_ReplayFifo, scratch);
   QELMM_Free(QELMMPool_ReplayFifo, map);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdSandboxMemcopyData(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplaySandboxMemcopyDataCmd>(payload, bytes);
   /* The size is the host's: a copy of 4 GiB or more is refused, not trusted. */
   REFUSE_IF(cmd.size > 0xFFFFFFFFull, REPLAY);
   const uint8 *src = (const uint8 *)QELSandboxComm_GetDataBuffer(cmd.src, cmd.size);
   uint8 *dst = (uint8 *)QELSandboxComm_GetDataBuffer(cmd.dst, cmd.size);
   /* Ascending, one byte at a time: overlapping ranges are the host's to avoid. */
   for (uint64 i = 0; i < cmd.size; i++) {
      // If dst starts one byte above src, i = 1 reads the byte written at i = 0, and the first
      // byte spreads over the whole range.
      dst[i] = src[i];
   }
   return REPLAYFIFO_CMD_DONE;
}
