/*
 * The surface commands of the replay, the lookups they share, the image
 * transfer between render-side surfaces and memory, the saving and
 * restoring of a surface's contents, and the unload and reload of every
 * surface around a backend switch.
 */
#include "role/replay/replaySurfaceCmds.h"

#include "base/log.h"
#include "base/util.h"
#include "main/qelLocks.h"
#include "public/qelMemMgr.h"
#include "public/qelRenderOps.h"
#include "public/qelReplayPayloads.h"
#include "public/qelStatsInfo.h"
#include "public/svga3d_util.h"
#include "role/replay/qelReplay.h"
#include "role/replay/qelRoleReplay.h"
#include "role/replay/replayDXCmds.h"
#include "role/common/replayError.h"
#include "role/common/replayPayload.h"
#include "role/replay/replayFifo.h"
#include "role/svga/qsvga3d.h"
#include "role/svga/qsvgaDX.h"
#include "role/svga/qsvgaSurface.h"
#include "role/svga/svgaSDirtyCache.h"
#include "public/svga3d_commands.h"

#include <cstring>

// Defines, copies, saves and destroys surfaces, and carries their contents across a backend
// switch. Each definition handler fills a QSVGASurfaceDef and passes it to
// ReplayFifo_DefineSurface, which checks, enters and loads it. Saved contents move through
// QELReplay_TransferImage, called by ReplayFifo_SaveRestoreSurface for one face and mip at a time.
// A switch starts with ReplayFifo_UnloadForBackendSwitch, which turns bulk unload on, and ends
// with ReplayFifo_ReloadObjects, which turns it off again. Commands name a surface by sid but the
// renderer knows it by renderId, so handlers load a surface before they use that id.
QELSTAT_DEFINE_TIMED(StReplayFifoReloadObjects, "ReplayFifo_ReloadObjects");
QELSTAT_DEFINE_TIMED(StReplayFifoUnloadForBackendSwitch, "ReplayFifo_UnloadForBackendSwitch");
QELSTAT_DEFINE_TIMED(StReplayFifoSaveSurfaceContents, "ReplayFifo_SaveSurfaceContents");
QELSTAT_DEFINE_COUNTER(StReplayFifoFindSurface, "ReplayFifo_FindSurface");
QELSTAT_DEFINE_TIMED(StQELReplayReloadAfterBackendSwitch, "QELReplay_ReloadAfterBackendSwitch");
QELSTAT_DEFINE_TIMED(StQELReplayTransferImage, "QELReplay_TransferImage");
QELSTAT_DEFINE_COUNTER(StQELReplayDestroySurface, "QELReplay_DestroySurface");

namespace {

// Sizes the images array in QELReplay_TransferImage, which verifies the sample count against it
// before filling the array.
constexpr uint32 kMaxSamples = 8;
/* The upload flag that bit 1 of a command's flags becomes. */
constexpr uint32 kUploadFlagBit = 1u << 1;

/*
 * The definition path of the four definition commands. The definition is
 * refused, before anything is entered, when the multisample fields
 * disagree with the flags, the sid exists, the table is full or a rule of
 * the device model fails.
 */
uint32
ReplayFifo_DefineSurface(uint32 cmdId, uint32 sid, QSVGASurfaceDef *def)
{
   def->reserved = SVGA3D_INVALID_ID;
   // The definition holds the 64 flag bits as two halves. They are joined here so that a flag can
   // be tested whichever half it is in.
   uint64 flags = (uint64)def->flagsLow | ((uint64)def->flagsHigh << 32);
   // A count of 1 is refused either way: with the flag it is below 2, and without the flag only 0
   // is accepted.
   if (flags & SVGA3D_SURFACE_MULTISAMPLE) {
      REFUSE_IF(def->multisampleCount < 2 || def->multisamplePattern == 0 ||
                   def->qualityLevel == 0, REPLAY,
                cmdId);
   } else {
      REFUSE_IF(def->multisampleCount != 0, REPLAY, cmdId);
   }
   REFUSE_IF(sid == SVGA3D_INVALID_ID || ReplayFifo_FindSurface(sid) != nullptr, REPLAY, cmdId);
   REFUSE_IF(!QSVGA3d_CanAddSurface(), REPLAY, cmdId);
   REFUSE_IF(!QSVGASurface_ValidateDefinition(sid, def), REPLAY, cmdId);

   QSVGASurface *surface = QSVGASurface_Define(sid, def);
   QSVGASurface_Load(surface);
   // The surface is already entered at this point, so a load that yields no render id fails a
   // VERIFY instead of refusing the command.
   VERIFY(surface->renderId != QELRENDEROPS_INVALID_ID);
   return REPLAYFIFO_CMD_DONE;
}

// Replaces the command's sid by the render id and keeps face and mip. The surface has to be loaded
// first for renderId to be usable.
SVGA3dSurfaceImageId
RenderImage(const QSVGASurface *surface, const SVGA3dSurfaceImageId &image)
{
   return SVGA3dSurfaceImageId{ surface->renderId, image.face, image.mip };
}

/* The memory side of a transfer: the extent its bytes are laid out for. */
SVGA3dExtent
MemoryExtent(const SVGA3dFormatDesc *desc, const SVGA3dExtent &mipExtent,
             const SVGA3dVolumeCopyBox *box, Bool upload)
{
   // In a planar format the place of the later planes depends on the size of the whole image, so
   // the memory is laid out for the full mip and not for the box.
   if (desc->blockDesc & BLOCK_PLANAR_YUV) {
      return mipExtent;
   }
   /* The copy boxes' extent (SVGA3dUtil_CopyBoxesExtent) of the one box: its far corner. */
   SVGA3dExtent mem = upload ? SVGA3dExtent{ Clamped_Add32(box->srcx, box->w),
                                             Clamped_Add32(box->srcy, box->h),
                                             Clamped_Add32(box->srcz, box->d) }
                             : SVGA3dExtent{ Clamped_Add32(box->x, box->w),
                                             Clamped_Add32(box->y, box->h),
                                             Clamped_Add32(box->z, box->d) };
   // For a box 16 rows high and two slices deep in a mip of 64 rows, with a block depth of 1, the
   // height becomes 64, and the second slice starts 64 rows into the data.
   if (mem.depth > desc->blockDepth) {
      /* Slices of a volume are laid out at the mip's height. */
      VERIFY(mem.height <= mipExtent.height);
      mem.height = mipExtent.height;
   }
   // An upload box with srcx 8 and w 16 gives a width of 24. The data pointer therefore stands for
   // the origin of the memory image, not for the corner of the box.
   return mem;
}

} // namespace


/* ---- Lookups ----------------------------------------------------------- */

QSVGASurface *
ReplayFifo_FindSurface(uint32 sid)
{
   QELSTAT_INC(StReplayFifoFindSurface);
   QSVGASurface *surface = SVGA3dSurfaceHT_Lookup(sid);
   // Null is an ordinary answer here: ReplayFifo_DefineSurface needs it to know that a sid is
   // free, while the other commands refuse on it. A surface that is found must be filed under its
   // own sid.
   ASSERT(surface == nullptr || (surface->sid == sid && sid != SVGA3D_INVALID_ID));
   return surface;
}


QSVGASurface *
ReplayFifo_GetSurface(uint32 cmdId, uint32 sid)
{
   QSVGASurface *surface = ReplayFifo_FindSurface(sid);
   if (surface == nullptr) {
      // The miss is only reported. The caller still gets null and has to decide whether to go on.
      REPORT(REPLAY, cmdId);
   }
   return surface;
}


// SVGA3D_INVALID_ID passes through without a report, as it stands for no surface. An unknown sid
// is reported under command id 0 and gives QELRENDEROPS_INVALID_ID. A known one gives its renderId
// as it is, without loading the surface.
uint32
ReplayFifo_GetSurfaceRenderId(uint32 sid)
{
   if (sid == SVGA3D_INVALID_ID) {
      return SVGA3D_INVALID_ID;
   }
   QSVGASurface *surface = ReplayFifo_GetSurface(0, sid);
   return surface != nullptr ? surface->renderId : QELRENDEROPS_INVALID_ID;
}


/* ---- Image transfer ------------------------------------------------------ */

void
QELReplay_TransferImage(const SVGA3dSurfaceImageId *image, uint32 flags,
                        const SVGA3dVolumeCopyBox *box, uint32 rowPitch, void *data,
                        uint32 dataSize, Bool upload, Bool multisample)
{
   QELSTAT_TIME_SCOPE(StQELReplayTransferImage);
   ASSERT(QELGL_IsLocked());
   VERIFY(image != nullptr && box != nullptr && data != nullptr && rowPitch != 0);
   const QELRenderOpsSurfaceDesc *surface = QELRenderOps_GetSurface(image->sid);
   VERIFY(surface != nullptr);
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(surface->format);
   SVGA3dExtent mipExtent = QELRenderOps_GetImageSize(image);
   SVGA3dExtent mem = MemoryExtent(desc, mipExtent, box, upload);

   uint64 imageSize = SVGA3dSurface_GetImageSize(desc, &mem, rowPitch);
   // Without multisample, one image is transferred whatever the surface's sample count.
   uint32 samples = multisample ? surface->sampleCount : 1;
   VERIFY(samples >= 1 && samples <= kMaxSamples);
   VERIFY(rowPitch >= SVGA3dSurface_GetRowPitch(desc, &mem));
   // The samples lie one after another, imageSize bytes apart, and the data must hold them all: 4
   // samples of 4096 bytes need a dataSize of at least 16384. The product is taken in 64 bits so
   // it cannot wrap, and CLAMPED_MAX32 marks a size that has saturated.
   VERIFY(imageSize != CLAMPED_MAX32 && imageSize * samples <= dataSize);

   SVGA3dBltImage images[kMaxSamples];
   for (uint32 i = 0; i < samples; i++) {
      images[i] = SVGA3dBltImage{ surface->format, mem.width, mem.height, mem.depth,
                                  rowPitch, 0, (uint8 *)data + i * imageSize };
      // Completes the image, whose slice pitch is still 0 from the initialiser above.
      SVGA3dSurface_SetImageSlicePitch(&images[i]);
   }

   if (samples == 1) {
      if (upload) {
         // On upload the box's src corner lies in memory and its x, y, z in the mip. On download
         // the roles are reversed, so the two extents change places in the check.
         VERIFY(SVGA3dUtil_IsCopyBoxInExtents(box, &mem, &mipExtent));
         QELRenderOps_UploadSysMemToSurface(&images[0], image,
                                            (flags & kUploadFlagBit) ? QELRENDEROPS_MAP_UNSYNCHRONIZED
                                                                     : 0,
                                            box);
      } else {
         VERIFY(SVGA3dUtil_IsCopyBoxInExtents(box, &mipExtent, &mem));
         QELRenderOps_DownloadSurfaceToSysMem(image, &images[0], box);
      }
   } else if (upload) {
      // The multisample calls take neither box nor flags. A caller with more than one sample must
      // pass a box that covers the whole mip, as ReplayFifo_SaveRestoreSurface does.
      QELRenderOps_UploadSysMemToSurfaceMS(images, samples, image);
   } else {
      QELRenderOps_DownloadSurfaceToSysMemMS(image, images, samples);
   }
}


/* ---- Saved contents ----------------------------------------------------- */

void
ReplayFifo_SaveSurfaceContents(QSVGASurface *surface)
{
   QELSTAT_TIME_SCOPE(StReplayFifoSaveSurfaceContents);
   // A surface whose images are all invalidated has no contents to keep. It is left without a
   // buffer, and a later restore fills it with zeros.
   if (!SVGASDirtyCache_IsFully(surface, QSVGA_IMAGE_INVALIDATED)) {
      ReplayFifo_SaveRestoreSurface(surface, FALSE);
   }
}


// Saves every image into a buffer owned by the surface, or writes that buffer back and frees it.
// The buffer holds no description of its layout, so both directions must walk faces, mips and
// samples in the same order and with the same sizes.
void
ReplayFifo_SaveRestoreSurface(QSVGASurface *s, Bool restore)
{
   ASSERT(QELGL_IsLocked());
   // With no render surface there is nothing to read or write, and any saved buffer stays with the
   // surface.
   if (s->renderId == QELRENDEROPS_INVALID_ID) {
      return;
   }
   SVGA3dExtent base = QSVGASurface_GetExtent(s);
   uint32 samples = QSVGASurface_GetSampleCount(s);
   uint32 total = SVGA3dSurface_GetTotalSize(s->format, &base, s->numMipLevels, s->arraySize,
                                             samples, SVGA3D_ALIGN_SHIFT_PACKED);
   VERIFY(total != CLAMPED_MAX32);
   if (!restore) {
      // A second save without a restore in between would lose the first buffer, so it is caught
      // here.
      VERIFY(s->savedContents == nullptr);
      s->savedContents = (uint8 *)QELMM_SafeMalloc(QELMMPool_ReplayFifo, total);
   } else if (s->savedContents == nullptr) {
      // No buffer means that the save was skipped. The zeroed one gives the surface defined
      // contents.
      s->savedContents = (uint8 *)QELMM_SafeCalloc(QELMMPool_ReplayFifo, 1, total);
   }

   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(s->format);
   // Mips of one face are adjacent, and faces follow each other. A single-sample 4x4 image at four
   // bytes a pixel with three mips takes 64, 16 and 4 bytes at offsets 0, 64 and 80, 84 in total.
   uint64 offset = 0;
   for (uint32 face = 0; face < s->arraySize; face++) {
      for (uint32 mip = 0; mip < s->numMipLevels; mip++) {
         SVGA3dExtent extent = QSVGASurface_GetMipExtent(s, mip);
         uint32 rowPitch = SVGA3dSurface_GetRowPitch(desc, &extent);
         uint64 bytes = (uint64)SVGA3dSurface_GetImageSize(desc, &extent, rowPitch) * samples;
         VERIFY(offset + bytes <= total);
         SVGA3dSurfaceImageId image = { s->renderId, face, mip };
         SVGA3dVolumeCopyBox box = { 0, 0, 0, extent.width, extent.height, extent.depth,
                                     0, 0, 0 };
         // The restore flag doubles as the upload direction. TRUE at the end asks for all samples,
         // which matches bytes, already multiplied by the sample count.
         QELReplay_TransferImage(&image, 0, &box, rowPitch, s->savedContents + offset,
                                 (uint32)bytes, restore, TRUE);
         /* Every sample of an image has its place, not only the first. */
         offset += bytes;
      }
   }
   if (restore) {
      QELMM_Free(QELMMPool_ReplayFifo, s->savedContents);
      // The null pointer lets the next save pass its check.
      s->savedContents = nullptr;
   }
   /* A stream-output target's write offset goes along with its contents. */
   if (s->streamOutputMark) {
      const QELRenderOpsTable *ops = QELRenderOps_GetTable();
      uint32 offset = 0;
      if (restore) {
         memcpy(&offset, s->streamOutputRecord, sizeof offset);
         ops->DXSOSetOffset(s->renderId, offset);
      } else {
         offset = ops->DXSOGetOffset(s->renderId);
         // The offset must be known, a multiple of 4 and within the buffer. Equality is allowed,
         // since a full buffer of 256 bytes has its write offset at 256.
         VERIFY(offset != QELRENDEROPS_SO_OFFSET_UNKNOWN && offset % 4 == 0 && offset <= s->width);
         memcpy(s->streamOutputRecord, &offset, sizeof offset);
      }
   }
}


void
QELReplay_DestroySurface(QSVGASurface *surface)
{
   QELSTAT_INC(StQELReplayDestroySurface);
   ASSERT(QELGL_IsLocked());
   VERIFY(surface != nullptr);
   if (surface->renderId != QELRENDEROPS_INVALID_ID) {
      for (uint32 i = 0; i < QELREPLAY_NUM_SCREENS; i++) {
         const QELReplayScreen *screen = QELReplay_GetScreen(i);
         // A surface that a defined screen still refers to must not be destroyed.
         VERIFY(!screen->defined || screen->renderSurfaceId != surface->renderId);
      }
   }
   QSVGASurface *found = ReplayFifo_FindSurface(surface->sid);
   // The sid must lead back to this very object, so a pointer that is no longer in the table is
   // caught before anything is released.
   VERIFY(found == surface);
   QSVGASurface_Invalidate(surface);
   QSVGASurface_Destroy(surface, TRUE);
}


/* ---- Backend switches ------------------------------------------------------ */

void
ReplayFifo_UnloadForBackendSwitch(void)
{
   QELSTAT_TIME_SCOPE(StReplayFifoUnloadForBackendSwitch);
   if (!ReplayFifo_IsInitialized()) {
      return;
   }
   ASSERT(QELGL_IsLocked());
   // Set before the first object is unloaded, and kept on until ReplayFifo_ReloadObjects has
   // finished.
   QSVGADX_SetBulkUnload(TRUE);
   QSVGA3d_ForEachContext([](QSVGA3dContext *context, void *) {
      // The new backend has none of the state given to the old one, so every context has to send
      // its state again.
      QEL3dContext_MarkAllDirty(&context->dirty);
   }, nullptr);
   ReplayFifo_UnloadAll();
}


void
ReplayFifo_UnloadAll(void)
{
   ASSERT(QELGL_IsLocked());
   /* Submitted work may still use loaded objects; with none loaded there is none. */
   if (QSVGA3d_GetState()->loadedSurfaceBytes != 0) {
      // The wait has to come before the unload below, while the objects still exist.
      QELRoleReplay_DrainFences();
   }
   QSVGA3d_UnloadAll();
}


void
QELReplay_ReloadAfterBackendSwitch(void)
{
   QELSTAT_TIME_SCOPE(StQELReplayReloadAfterBackendSwitch);
   ASSERT(QELGL_IsLocked());
   ReplayFifo_ReloadObjects();
}


void
ReplayFifo_ReloadObjects(void)
{
   QELSTAT_TIME_SCOPE(StReplayFifoReloadObjects);
   if (!ReplayFifo_IsInitialized()) {
      return;
   }
   ASSERT(QELGL_IsLocked());
   /* Surfaces first: everything else may refer to them. */
   QSVGASurface_LoadAll();
   const QSVGA3dState *state = QSVGA3d_GetState();
   SVGACacheHTIter it;
   SVGACacheHT_IterBegin(&it, &state->surfaces);
   while (SVGACacheHT_IterHasNext(&it, &state->surfaces)) {
      auto *s = static_cast<QSVGASurface *>(SVGACacheHT_IterNext(&it, &state->surfaces));
      // This relies on the load above: a surface without a render id would return early and keep
      // its saved buffer.
      ReplayFifo_SaveRestoreSurface(s, TRUE);
   }
   ReplayFifo_ReloadLegacyObjects();
   ReplayFifo_ReloadDXObjects();
   // Rebinding comes after both reloads, so that the objects the contexts bind exist again.
   ReplayFifo_RebindLegacyContexts();
   QSVGADX_SetBulkUnload(FALSE);
}


/* ---- Surface commands ------------------------------------------------------ */

uint32
ReplayFifo_CmdDestroySurface(const void *payload, uint32 bytes)
{
   // Only a short payload is refused; bytes beyond the struct are ignored.
   REFUSE_IF(bytes < sizeof(QELReplaySurfaceIdCmd), REPLAY, SVGA_3D_CMD_SURFACE_DESTROY);
   auto cmd = ReplayPayload(payload, bytes).Take<QELReplaySurfaceIdCmd>();
   QSVGASurface *surface = ReplayFifo_FindSurface(cmd.sid);
   REFUSE_IF(surface == nullptr, REPLAY, SVGA_3D_CMD_SURFACE_DESTROY);
   QELReplay_DestroySurface(surface);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdSurfaceCopy(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   const auto cmd = in.Take<QELReplaySurfaceCopyCmd>();
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_SURFACE_COPY);
   QSVGASurface *src = ReplayFifo_FindSurface(cmd.src.sid);
   REFUSE_IF(src == nullptr, REPLAY, SVGA_3D_CMD_SURFACE_COPY);
   QSVGASurface *dst = ReplayFifo_FindSurface(cmd.dest.sid);
   REFUSE_IF(dst == nullptr, REPLAY, SVGA_3D_CMD_SURFACE_COPY);
   /* The images themselves, and what the renderer's copies can take. */
   REFUSE_IF(cmd.src.mip >= src->numMipLevels || cmd.src.face >= src->arraySize, REPLAY,
             SVGA_3D_CMD_SURFACE_COPY);
   REFUSE_IF(cmd.dest.mip >= dst->numMipLevels || cmd.dest.face >= dst->arraySize, REPLAY,
             SVGA_3D_CMD_SURFACE_COPY);
   REFUSE_IF((src->format == SVGA3D_BUFFER) != (dst->format == SVGA3D_BUFFER), REPLAY,
             SVGA_3D_CMD_SURFACE_COPY);
   // Both surfaces must be single-sampled, since a copy box has no way to name a sample.
   REFUSE_IF(QSVGASurface_GetSampleCount(src) != 1 ||
                QSVGASurface_GetSampleCount(dst) != 1, REPLAY,
             SVGA_3D_CMD_SURFACE_COPY);
   REFUSE_IF(!QELRenderOps_IsCompatibleCopyFormat(src->format, dst->format), REPLAY,
             SVGA_3D_CMD_SURFACE_COPY);
   QSVGASurface_Load(src);
   QSVGASurface_Load(dst);

   // The base extents serve the check against the format's block grid, the mip extents the plain
   // bounds check.
   SVGA3dExtent srcBase = QSVGASurface_GetExtent(src);
   SVGA3dExtent dstBase = QSVGASurface_GetExtent(dst);
   SVGA3dExtent srcMip = QSVGASurface_GetMipExtent(src, cmd.src.mip);
   SVGA3dExtent dstMip = QSVGASurface_GetMipExtent(dst, cmd.dest.mip);
   // Sid, face and mip must all agree. Two mips of one surface count as different images and take
   // the ordinary copy.
   const bool sameImage = cmd.src.sid == cmd.dest.sid && cmd.src.face == cmd.dest.face &&
                          cmd.src.mip == cmd.dest.mip;
   SVGA3dSurfaceImageId srcImage = RenderImage(src, cmd.src);
   SVGA3dSurfaceImageId dstImage = RenderImage(dst, cmd.dest);

   uint32 result = REPLAYFIFO_CMD_DONE;
   const auto boxes = in.TakeRest<SVGA3dVolumeCopyBox>();
   // Without boxes nothing is copied and the command still succeeds.
   for (uint32 i = 0; i < boxes.Count(); i++) {
      const SVGA3dVolumeCopyBox box = boxes[i];
      SVGA3dVolumeBox srcBox = { box.srcx, box.srcy, box.srcz, box.w, box.h, box.d };
      SVGA3dVolumeBox dstBox = { box.x, box.y, box.z, box.w, box.h, box.d };
      /* A refused box is skipped; the others are still copied. */
      auto checkBox = [&]() -> uint32 {
         // REFUSE_IF returns from the function it stands in. Inside this lambda it ends the check
         // of one box and not the whole command.
         const uint32 id = SVGA_3D_CMD_SURFACE_COPY;
         REFUSE_IF(box.w == 0 || box.h == 0 || box.d == 0, REPLAY, id);
         /* 64-bit ends: a corner near 2^32 must not wrap into the image. */
         REFUSE_IF((uint64)box.x + box.w > dstMip.width || (uint64)box.y + box.h > dstMip.height ||
                      (uint64)box.z + box.d > dstMip.depth, REPLAY, id);
         // With srcx 0xFFFFFFF0 and w 0x20 the end is 0x100000010 and the box is refused; in 32
         // bits it would be 0x10 and could pass.
         REFUSE_IF((uint64)box.srcx + box.w > srcMip.width ||
                      (uint64)box.srcy + box.h > srcMip.height ||
                      (uint64)box.srcz + box.d > srcMip.depth, REPLAY, id);
         REFUSE_IF(!SVGA3dUtil_IsBoxInImage(src->format, &srcBase, cmd.src.mip, &srcBox), REPLAY,
                   id);
         REFUSE_IF(!SVGA3dUtil_IsBoxInImage(dst->format, &dstBase, cmd.dest.mip, &dstBox), REPLAY,
                   id);
         return REPLAYFIFO_CMD_DONE;
      };
      if (checkBox() != REPLAYFIFO_CMD_DONE) {
         // The failure is kept for the return value even if later boxes succeed, and boxes copied
         // earlier stay copied.
         result = REPLAYFIFO_CMD_FAILED;
         continue;
      }
      if (sameImage) {
         QELRenderOps_IntraSurfaceCopy(&dstImage, &box);
      } else {
         ASSERT(QELRenderOps_GetQELCap(QEL_CAP_FULL_3D));
         QELRenderOps_SurfaceCopy(&srcImage, &dstImage, &box);
      }
   }
   // Noted once for the whole command, even when some boxes were refused.
   ReplayFifo_NoteSurfaceWrite(cmd.dest.sid, 3, 0);
   return result;
}


// Accepted without effect. The payload is never read, so a payload of any length succeeds.
uint32
ReplayFifo_CmdPresentReadback(const void *payload, uint32 bytes)
{
   UNUSED_PARAM(payload);
   UNUSED_PARAM(bytes);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdDefineSurface_v2(const void *payload, uint32 bytes)
{
   ReplayPayload in(payload, bytes);
   const auto cmd = in.Take<QELReplayDefineSurfaceV2Cmd>();
   REFUSE_IF(in.Failed(), REPLAY, SVGA_3D_CMD_SURFACE_DEFINE_V2);
   /* Summed in 64 bits: six counts near 2^32 must not wrap to a small size. */
   uint64 mips = 0;
   for (uint32 count : cmd.faceMips) {
      mips += count;
   }
   // The payload must carry exactly one extent for each counted mip: faceMips of 3, 0, 0, 0, 0, 0
   // need three extents of 12 bytes, so 36 bytes have to be left.
   REFUSE_IF(in.Left() != mips * sizeof(SVGA3dExtent), REPLAY,
             SVGA_3D_CMD_SURFACE_DEFINE_V2);

   QSVGASurfaceDef def = {};
   def.format = cmd.format;
   def.flagsLow = cmd.surfaceFlags;
   // This command has no array size of its own. A cube map is entered as an array of six faces,
   // anything else as a single one.
   if (cmd.surfaceFlags & SVGA3D_SURFACE_CUBEMAP) {
      def.flagsLow |= (uint32)SVGA3D_SURFACE_ARRAY;
      def.arraySize = 6;
   } else {
      def.arraySize = 1;
   }
   // The count of the first face stands for all faces; the others matter only for the payload
   // length.
   def.numMipLevels = cmd.faceMips[0];
   def.multisampleCount = cmd.multisampleCount;
   def.autogenFilter = cmd.autogenFilter;
   // Only the first extent, the base size, is used. With no mips there is none to take, and the
   // size stays 0 for the definition checks to judge.
   if (mips != 0) {
      const auto size = in.Take<SVGA3dExtent>();
      def.width = size.width;
      def.height = size.height;
      def.depth = size.depth;
   }
   return ReplayFifo_DefineSurface(SVGA_3D_CMD_SURFACE_DEFINE_V2, cmd.sid, &def);
}


uint32
ReplayFifo_CmdDefineGBSurface_v2(const void *payload, uint32 bytes)
{
   REFUSE_IF(bytes < sizeof(QELReplayDefineGBSurfaceV2Cmd), REPLAY,
             SVGA_3D_CMD_DEFINE_GB_SURFACE_V2);
   auto cmd = ReplayPayload(payload, bytes).Take<QELReplayDefineGBSurfaceV2Cmd>();
   // Fields that this command lacks stay 0, among them the sample pattern and quality level.
   // ReplayFifo_DefineSurface therefore refuses any definition from here that has the multisample
   // flag.
   QSVGASurfaceDef def = {};
   def.format = cmd.format;
   def.flagsLow = cmd.surfaceFlags;
   def.numMipLevels = cmd.numMipLevels;
   def.multisampleCount = cmd.multisampleCount;
   def.autogenFilter = cmd.autogenFilter;
   def.width = cmd.size.width;
   def.height = cmd.size.height;
   def.depth = cmd.size.depth;
   def.arraySize = cmd.arraySize;
   return ReplayFifo_DefineSurface(SVGA_3D_CMD_DEFINE_GB_SURFACE_V2, cmd.sid, &def);
}


namespace {

// Shared by the v3 and v4 handlers, since a v4 command contains a whole v3 command. The sid is not
// copied, as it is passed to ReplayFifo_DefineSurface separately.
void
FillV3(const QELReplayDefineGBSurfaceV3Cmd &cmd, QSVGASurfaceDef *def)
{
   def->format = cmd.format;
   def->flagsLow = (uint32)cmd.surfaceFlags;
   // Flags of 0x100000002 split into 2 in the low half and 1 here; ReplayFifo_DefineSurface joins
   // them again.
   def->flagsHigh = (uint32)(cmd.surfaceFlags >> 32);
   def->numMipLevels = cmd.numMipLevels;
   def->multisampleCount = cmd.multisampleCount;
   def->autogenFilter = cmd.autogenFilter;
   def->width = cmd.size.width;
   def->height = cmd.size.height;
   def->depth = cmd.size.depth;
   def->arraySize = cmd.arraySize;
   def->multisamplePattern = (uint8)cmd.multisamplePattern;
   def->qualityLevel = (uint8)cmd.qualityLevel;
}

} // namespace


uint32
ReplayFifo_CmdDefineGBSurface_v3(const void *payload, uint32 bytes)
{
   REFUSE_IF(bytes < sizeof(QELReplayDefineGBSurfaceV3Cmd), REPLAY,
             SVGA_3D_CMD_DEFINE_GB_SURFACE_V3);
   auto cmd = ReplayPayload(payload, bytes).Take<QELReplayDefineGBSurfaceV3Cmd>();
   QSVGASurfaceDef def = {};
   FillV3(cmd, &def);
   return ReplayFifo_DefineSurface(SVGA_3D_CMD_DEFINE_GB_SURFACE_V3, cmd.sid, &def);
}


uint32
ReplayFifo_CmdDefineGBSurface_v4(const void *payload, uint32 bytes)
{
   REFUSE_IF(bytes < sizeof(QELReplayDefineGBSurfaceV4Cmd), REPLAY,
             SVGA_3D_CMD_DEFINE_GB_SURFACE_V4);
   auto cmd = ReplayPayload(payload, bytes).Take<QELReplayDefineGBSurfaceV4Cmd>();
   QSVGASurfaceDef def = {};
   FillV3(cmd.v3, &def);
   // The stride is the one field that v4 adds; from the other definition commands it stays 0.
   def.bufferByteStride = (uint16)cmd.bufferByteStride;
   return ReplayFifo_DefineSurface(SVGA_3D_CMD_DEFINE_GB_SURFACE_V4, cmd.v3.sid, &def);
}


uint32
ReplayFifo_CmdWriteZeroSurface(const void *payload, uint32 bytes)
{
   REFUSE_IF(bytes < sizeof(QELReplaySurfaceIdCmd), REPLAY, SVGA_3D_CMD_WRITE_ZERO_SURFACE);
   auto cmd = ReplayPayload(payload, bytes).Take<QELReplaySurfaceIdCmd>();
   QSVGASurface *surface = ReplayFifo_FindSurface(cmd.sid);
   REFUSE_IF(surface == nullptr, REPLAY);
   // The zeroing is done by the renderer on its own surface, so the surface must be loaded for
   // renderId to name one.
   QSVGASurface_Load(surface);
   QELRenderOps_ZeroSurface(surface->renderId);
   return REPLAYFIFO_CMD_DONE;
}
