/*
 * Image uploads and downloads: pixels inline in FIFO A or in a data buffer
 * of the shared region, moved into or out of a surface's render-side
 * surface.
 *
 * The host computes pitches, sizes and boxes from the same layout rules as
 * the renderer; each is checked here, before a byte is read or written,
 * together with the image (surface, face, mip) the guest named.
 */
#include "role/replay/replaySurfaceCmds.h"

#include "base/util.h"
#include "public/qelMemMgr.h"
#include "public/qelRenderOps.h"
#include "public/qelReplayPayloads.h"
#include "public/svga3d_util.h"
#include "role/replay/qelSandbox/qelSandboxComm.h"
#include "role/common/replayError.h"
#include "role/replay/replayFifo.h"
#include "role/svga/qsvgaSurface.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32 kUploadFlagBit = 1u << 1;

/* The image names a defined surface, one of its mips and one of its faces. */
#define REFUSE_BAD_IMAGE(image, surface)                                       \
   REFUSE_IF((surface) == nullptr, REPLAY);                                    \
   REFUSE_IF((image).mip >= (surface)->numMipLevels ||                         \
             (image).face >= (surface)->arraySize, REPLAY)

/* A box inside an extent, in 64 bits. */
bool
BoxInExtent(const SVGA3dVolumeBox &box, const SVGA3dExtent &extent)
{
   return box.w != 0 && box.h != 0 && box.d != 0 &&
          (uint64)box.x + box.w <= extent.width && (uint64)box.y + box.h <= extent.height &&
          (uint64)box.z + box.d <= extent.depth;
}

SVGA3dSurfaceImageId
RenderImage(QSVGASurface *surface, const SVGA3dSurfaceImageId &image)
{
   QSVGASurface_Load(surface);
   return SVGA3dSurfaceImageId{ surface->renderId, image.face, image.mip };
}

/*
 * The inline pixels of a record. They are used where they lie in FIFO A
 * (in the shared region, as a data buffer's are; they are only read) when
 * the ring holds them all at once, and only otherwise read into a heap
 * buffer. Pixels that wrap past the end of the ring come in two pieces
 * (`pieces`); Contiguous gathers them into a heap buffer for a caller that
 * needs one. Leaving the scope consumes the pixels in place, then drops
 * the bytes the command does not use, and frees the buffer.
 */
struct InlineBytes {
   QELFifoPieces pieces = {};
   uint8 *heap = nullptr;
   uint64 inPlace = 0;
   uint64 unused = 0;

   ~InlineBytes()
   {
      if (heap != nullptr) {
         QELMM_Free(QELMMPool_ReplayFifo, heap);
      }
      if (inPlace != 0) {
         ReplayFifo_CmdFifoConsumeBytes(inPlace);
      }
      DropInline(unused);
   }

   bool Wraps() const { return pieces.second != nullptr; }

   uint8 *Contiguous()
   {
      if (Wraps() && heap == nullptr) {
         heap = (uint8 *)QELMM_SafeMalloc(QELMMPool_ReplayFifo, inPlace);
         memcpy(heap, pieces.first, pieces.firstBytes);
         memcpy(heap + pieces.firstBytes, pieces.second, pieces.secondBytes);
      }
      return heap != nullptr ? heap : const_cast<uint8 *>(pieces.first);
   }

   /* Reads and drops bytes of the record that the command does not use. */
   static void DropInline(uint64 left)
   {
      uint8 scratch[4096];
      while (left != 0) {
         uint64 n = std::min<uint64>(left, sizeof scratch);
         ReplayFifo_CmdFifoReadBytes(scratch, n);
         left -= n;
      }
   }
};

/*
 * The size bytes that follow the payload: the first `keep` for the
 * command, the rest (bytes the command does not use) consumed and dropped.
 */
void
ReadInline(InlineBytes *out, uint64 size, uint64 keep)
{
   ASSERT(keep <= size);
   if (ReplayFifo_CmdFifoPeekBytes(keep, &out->pieces)) {
      out->inPlace = keep;
      out->unused = size - keep;
      return;
   }
   out->heap = (uint8 *)QELMM_SafeMalloc(QELMMPool_ReplayFifo, keep != 0 ? keep : 1);
   out->pieces = QELFifoPieces{ out->heap, keep, nullptr, 0 };
   ReplayFifo_CmdFifoReadBytes(out->heap, keep);
   InlineBytes::DropInline(size - keep);
}

/*
 * Uploads box from the single-slice memory image mem whose bytes wrap past
 * the end of FIFO A, without gathering them: the block rows that lie in
 * the first piece, the one row that spans both (through a row buffer) and
 * the rows in the second piece go up as three boxes. FALSE, with nothing
 * uploaded, for an image this does not cover (several slices, planar
 * formats, a source corner off the block grid).
 */
bool
UploadAcrossWrap(const SVGA3dSurfaceImageId &render, uint32 mapFlags, const SVGA3dBltImage &mem,
                 const SVGA3dVolumeCopyBox &box, const InlineBytes &pixels)
{
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(mem.format);
   const QELFifoPieces &p = pixels.pieces;
   if (!pixels.Wraps() || (desc->blockDesc & BLOCK_PLANAR_YUV) != 0 || desc->blockDepth != 1 ||
       mem.depth != 1 || box.d != 1 || box.srcz != 0 || box.srcx % desc->blockWidth != 0 ||
       box.srcy % desc->blockHeight != 0 || mem.rowPitch == 0) {
      return false;
   }
   SVGA3dExtent memExtent = { mem.width, mem.height, 1 };
   VERIFY(SVGA3dSurface_GetImageSize(desc, &memExtent, mem.rowPitch) <= pixels.inPlace);
   VERIFY((uint64)box.srcx + box.w <= mem.width && (uint64)box.srcy + box.h <= mem.height);

   const uint64 pitch = mem.rowPitch;
   const uint64 bh = desc->blockHeight;
   const uint64 rowOffset = (uint64)box.srcx / desc->blockWidth * desc->bytesPerBlock;
   const uint64 rowBytes =
      ((uint64)box.w + desc->blockWidth - 1) / desc->blockWidth * desc->bytesPerBlock;
   const uint64 firstRow = box.srcy / bh;
   const uint64 endRow = (box.srcy + (uint64)box.h + bh - 1) / bh;
   const uint64 split = p.firstBytes;

   /* Block rows [a, b) of the box from row a's first byte at `data`, rows `rowPitch` apart. */
   auto upload = [&](uint64 a, uint64 b, const uint8 *data, uint32 rowPitch) {
      uint32 top = (uint32)(a * bh - box.srcy);
      uint32 bottom = (uint32)std::min<uint64>(b * bh - box.srcy, box.h);
      SVGA3dBltImage band = { mem.format, box.w, bottom - top, 1, rowPitch, 0,
                              const_cast<uint8 *>(data) };
      SVGA3dSurface_SetImageSlicePitch(&band);
      SVGA3dVolumeCopyBox part = { box.x, box.y + top, box.z, box.w, bottom - top, 1, 0, 0, 0 };
      QELRenderOps_UploadSysMemToSurface(&band, &render, mapFlags, &part);
   };

   uint64 row = firstRow;
   /* Rows that end in the first piece. */
   if (split >= rowOffset + rowBytes) {
      uint64 end = std::min<uint64>(endRow, (split - rowOffset - rowBytes) / pitch + 1);
      if (end > row) {
         upload(row, end, p.first + row * pitch + rowOffset, mem.rowPitch);
         row = end;
      }
   }
   /* The row that spans the end of the ring. */
   if (row < endRow && row * pitch + rowOffset < split) {
      uint64 start = row * pitch + rowOffset;
      uint64 head = split - start;
      uint8 *line = (uint8 *)QELMM_SafeMalloc(QELMMPool_ReplayFifo, rowBytes);
      memcpy(line, p.first + start, head);
      memcpy(line + head, p.second, rowBytes - head);
      upload(row, row + 1, line, (uint32)rowBytes);
      QELMM_Free(QELMMPool_ReplayFifo, line);
      row++;
   }
   /* Rows in the second piece. */
   if (row < endRow) {
      upload(row, endRow, p.second + (row * pitch + rowOffset - split), mem.rowPitch);
   }
   return true;
}

/*
 * A single-sample upload of inline pixels (QELReplay_TransferImage, with
 * its upload flags), across the end of the ring when they wrap there.
 */
void
UploadInline(const SVGA3dSurfaceImageId &render, uint32 flags, const SVGA3dVolumeCopyBox &box,
             uint32 rowPitch, uint32 format, const SVGA3dExtent &memExtent,
             const SVGA3dExtent &mip, InlineBytes *pixels)
{
   if (pixels->Wraps()) {
      VERIFY(SVGA3dUtil_IsCopyBoxInExtents(&box, &memExtent, &mip));
      SVGA3dBltImage mem = { format, memExtent.width, memExtent.height, memExtent.depth,
                             rowPitch, 0, nullptr };
      SVGA3dSurface_SetImageSlicePitch(&mem);
      uint32 mapFlags = (flags & kUploadFlagBit) != 0 ? QELRENDEROPS_MAP_UNSYNCHRONIZED : 0;
      if (UploadAcrossWrap(render, mapFlags, mem, box, *pixels)) {
         return;
      }
   }
   QELReplay_TransferImage(&render, flags, &box, rowPitch, pixels->Contiguous(),
                           (uint32)pixels->pieces.firstBytes + (uint32)pixels->pieces.secondBytes,
                           TRUE, FALSE);
}

/*
 * The memory image of an UploadImage: the copy box's source extent, at the
 * mip's height when it spans several slices; a planar format takes the
 * whole mip. FALSE when the box is taller than the mip.
 */
bool
UploadMemoryExtent(const SVGA3dFormatDesc *desc, const SVGA3dExtent &mip,
                   const SVGA3dVolumeCopyBox &box, SVGA3dExtent *mem)
{
   if (desc->blockDesc & BLOCK_PLANAR_YUV) {
      *mem = mip;
      return true;
   }
   *mem = SVGA3dExtent{ box.srcx + box.w, box.srcy + box.h, box.srcz + box.d };
   if (mem->depth > desc->blockDepth) {
      if (mem->height > mip.height) {
         return false;
      }
      mem->height = mip.height;
   }
   return true;
}

/*
 * The body of UploadImage2, UploadImage3 and SandboxUploadPartialImage:
 * the box of the image at the origin of a memory image of the box's size.
 * slicePitch 0 takes the format's own; data NULL reads the pixels inline.
 */
uint32
UploadBox(SVGA3dSurfaceImageId image, bool unsynchronized, SVGA3dVolumeBox box,
          uint32 format, bool ownFormat, uint32 rowPitch, uint32 slicePitch, uint32 size,
          const QELDataBufferHandle *handle)
{
   QSVGASurface *s = ReplayFifo_FindSurface(image.sid);
   REFUSE_BAD_IMAGE(image, s);
   if (ownFormat) {
      format = s->format;
   }
   REFUSE_IF(format == 0 || !QELRenderOps_IsCompatibleCopyFormat(format, s->format), REPLAY);

   SVGA3dExtent base = QSVGASurface_GetExtent(s);
   SVGA3dExtent mip = QSVGASurface_GetMipExtent(s, image.mip);
   REFUSE_IF(!BoxInExtent(box, mip), REPLAY);
   SVGA3dExtent extent = { box.w, box.h, box.d };
   SVGA3dVolumeCopyBox copy = { box.x, box.y, box.z, box.w, box.h, box.d, 0, 0, 0 };
   REFUSE_IF(
      !SVGA3dUtil_IsCopyBoxValid(format, s->format, &extent, &base, 0, image.mip, &copy), REPLAY);

   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(format);
   REFUSE_IF(rowPitch < SVGA3dSurface_GetRowPitch(desc, &extent), REPLAY);
   uint64 imageSize = SVGA3dSurface_GetImageSize(desc, &extent, rowPitch);
   REFUSE_IF(imageSize == CLAMPED_MAX32, REPLAY);

   SVGA3dBltImage mem = { format, box.w, box.h, box.d, rowPitch, 0, nullptr };
   uint32 mapFlags = unsynchronized ? QELRENDEROPS_MAP_UNSYNCHRONIZED : 0;
   InlineBytes inlineBytes;
   if (handle == nullptr) {
      REFUSE_IF(size != imageSize, REPLAY);
      ReadInline(&inlineBytes, size, size);
      SVGA3dSurface_SetImageSlicePitch(&mem);
      if (UploadAcrossWrap(RenderImage(s, image), mapFlags, mem, copy, inlineBytes)) {
         return REPLAYFIFO_CMD_DONE;
      }
      mem.data = inlineBytes.Contiguous();
   } else {
      /* The host's slice pitch is used as given: the last slice must end in the buffer. */
      uint32 minSlice = SVGA3dSurface_GetSlicePitch(desc, &extent, rowPitch);
      REFUSE_IF(slicePitch < minSlice, REPLAY);
      SVGA3dExtent oneSlice = { box.w, box.h, 1 };
      uint64 sliceBytes = SVGA3dSurface_GetImageSize(desc, &oneSlice, rowPitch);
      uint64 slices = (box.d + desc->blockDepth - 1) / desc->blockDepth;
      uint64 needed = (uint64)slicePitch * (slices - 1) + sliceBytes;
      REFUSE_IF(size < needed, REPLAY);
      mem.data = QELSandboxComm_GetDataBuffer(*handle, size);
      mem.slicePitch = slicePitch;
   }
   SVGA3dSurfaceImageId render = RenderImage(s, image);
   QELRenderOps_UploadSysMemToSurface(&mem, &render, mapFlags, &copy);
   return REPLAYFIFO_CMD_DONE;
}

/*
 * Uploads or downloads every sample of one whole image. data NULL (upload
 * only) reads the pixels inline.
 */
uint32
TransferWholeImageMS(SVGA3dSurfaceImageId image, uint32 rowPitch, uint32 size,
                     const QELDataBufferHandle *handle, Bool upload)
{
   QSVGASurface *s = ReplayFifo_FindSurface(image.sid);
   REFUSE_BAD_IMAGE(image, s);
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(s->format);
   SVGA3dExtent mip = QSVGASurface_GetMipExtent(s, image.mip);
   /* The samples' images follow each other, each the mip at rowPitch (at
    * least the mip's own), in an upload's bytes as in a download's. */
   REFUSE_IF(rowPitch < SVGA3dSurface_GetRowPitch(desc, &mip), REPLAY);
   uint32 samples = QSVGASurface_GetSampleCount(s);
   uint64 packed = SVGA3dSurface_GetTotalSize(s->format, &mip, 1, 1, samples,
                                              SVGA3D_ALIGN_SHIFT_PACKED);
   uint64 imageSize = SVGA3dSurface_GetImageSize(desc, &mip, rowPitch);
   REFUSE_IF(packed == CLAMPED_MAX32 || imageSize == CLAMPED_MAX32, REPLAY);
   uint64 pitched = imageSize * samples;
   REFUSE_IF(pitched > CLAMPED_MAX32 - 1, REPLAY);
   uint32 needed = (uint32)std::max(packed, pitched);
   REFUSE_IF(size < needed, REPLAY);
   if (!upload) {
      REFUSE_IF(size != needed, REPLAY);
   }

   InlineBytes inlineBytes;
   void *data;
   if (handle == nullptr) {
      ReadInline(&inlineBytes, size, needed);
      data = inlineBytes.Contiguous();
   } else {
      data = QELSandboxComm_GetDataBuffer(*handle, size);
   }
   SVGA3dSurfaceImageId render = RenderImage(s, image);
   SVGA3dVolumeCopyBox box = { 0, 0, 0, mip.width, mip.height, mip.depth, 0, 0, 0 };
   QELReplay_TransferImage(&render, 0, &box, rowPitch, data, needed, upload, TRUE);
   return REPLAYFIFO_CMD_DONE;
}

} // namespace


uint32
ReplayFifo_CmdUploadEntireImage(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplayUploadEntireImageCmd>(payload, bytes);
   QSVGASurface *s = ReplayFifo_FindSurface(cmd.image.sid);
   REFUSE_BAD_IMAGE(cmd.image, s);
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(s->format);
   SVGA3dExtent mip = QSVGASurface_GetMipExtent(s, cmd.image.mip);
   uint32 rowPitch = SVGA3dSurface_GetRowPitch(desc, &mip);
   uint32 imageSize = SVGA3dSurface_GetImageSize(desc, &mip, rowPitch);
   REFUSE_IF(imageSize == CLAMPED_MAX32 || cmd.size < imageSize, REPLAY);

   InlineBytes pixels;
   ReadInline(&pixels, cmd.size, imageSize);
   SVGA3dSurfaceImageId render = RenderImage(s, cmd.image);
   SVGA3dVolumeCopyBox box = { 0, 0, 0, mip.width, mip.height, mip.depth, 0, 0, 0 };
   UploadInline(render, 0, box, rowPitch, s->format, mip, mip, &pixels);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdUploadImage(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplayUploadImageCmd>(payload, bytes);
   QSVGASurface *s = ReplayFifo_FindSurface(cmd.image.sid);
   REFUSE_BAD_IMAGE(cmd.image, s);
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(s->format);
   SVGA3dExtent mip = QSVGASurface_GetMipExtent(s, cmd.image.mip);
   const SVGA3dVolumeCopyBox &box = cmd.box;
   SVGA3dVolumeBox dstBox = { box.x, box.y, box.z, box.w, box.h, box.d };
   REFUSE_IF(!BoxInExtent(dstBox, mip), REPLAY);
   /* The source corner lies in the memory image: its end must not wrap. */
   REFUSE_IF((uint64)box.srcx + box.w > SVGA3D_BOX_BOUND ||
             (uint64)box.srcy + box.h > SVGA3D_BOX_BOUND ||
             (uint64)box.srcz + box.d > SVGA3D_BOX_BOUND, REPLAY);

   SVGA3dExtent mem;
   REFUSE_IF(!UploadMemoryExtent(desc, mip, box, &mem), REPLAY);
   /*
    * The copy box between the memory image and the mip (SVGA3dUtil_IsCopyBoxValid
    * of mem at level 0 and the base at the mip): mem has no zero side, so it
    * is its own level 0, and the mip is the base's level already at hand.
    */
   REFUSE_IF(!SVGA3dUtil_IsCopyBoxInExtents(&box, &mem, &mip) ||
                !SVGA3dUtil_IsCopyBoxBlockAligned(desc, desc, &mem, &mip, &box),
             REPLAY);
   uint32 rowPitch = cmd.rowPitch != 0 ? cmd.rowPitch : SVGA3dSurface_GetRowPitch(desc, &mip);
   REFUSE_IF(SVGA3dSurface_GetRowPitch(desc, &mem) > rowPitch, REPLAY);
   uint32 needed = SVGA3dSurface_GetImageSize(desc, &mem, rowPitch);
   REFUSE_IF(needed == CLAMPED_MAX32 || cmd.size < needed, REPLAY);

   InlineBytes pixels;
   ReadInline(&pixels, cmd.size, needed);
   SVGA3dSurfaceImageId render = RenderImage(s, cmd.image);
   UploadInline(render, cmd.flags, box, rowPitch, s->format, mem, mip, &pixels);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdUploadImage2(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplayUploadImage2Cmd>(payload, bytes);
   return UploadBox(cmd.image, (cmd.flags & kUploadFlagBit) != 0, cmd.box, 0, true,
                    cmd.rowPitch, 0, cmd.size, nullptr);
}


uint32
ReplayFifo_CmdUploadImage3(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplayUploadImage3Cmd>(payload, bytes);
   return UploadBox(cmd.image, cmd.flags != 0, cmd.box, cmd.format, false, cmd.rowPitch, 0,
                    cmd.size, nullptr);
}


uint32
ReplayFifo_CmdSandboxUploadPartialImage(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplaySandboxUploadPartialImageCmd>(payload, bytes);
   const QELDataBufferHandle handle = cmd.handle;
   return UploadBox(cmd.image, cmd.flags != 0, cmd.box, cmd.format, false, cmd.rowPitch,
                    cmd.slicePitch, cmd.size, &handle);
}


uint32
ReplayFifo_CmdUploadImageMS(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplayUploadImageMSCmd>(payload, bytes);
   return TransferWholeImageMS(cmd.image, cmd.rowPitch, cmd.size, nullptr, TRUE);
}


uint32
ReplayFifo_CmdSandboxUploadImageMS(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplaySandboxUploadImageMSCmd>(payload, bytes);
   const QELDataBufferHandle handle = cmd.handle;
   return TransferWholeImageMS(cmd.image, cmd.rowPitch, cmd.size, &handle, TRUE);
}



uint32
ReplayFifo_CmdDownloadImageMS(const void *payload, uint32 bytes)
{
   auto image = ReplayFifo_ReadCmd<SVGA3dSurfaceImageId>(payload, bytes);
   QSVGASurface *s = ReplayFifo_FindSurface(image.sid);
   REFUSE_BAD_IMAGE(image, s);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdSandboxDownloadEntireImage(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplaySandboxDownloadImageCmd>(payload, bytes);
   QSVGASurface *s = ReplayFifo_FindSurface(cmd.image.sid);
   REFUSE_BAD_IMAGE(cmd.image, s);
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(s->format);
   SVGA3dExtent mip = QSVGASurface_GetMipExtent(s, cmd.image.mip);
   uint32 rowPitch = SVGA3dSurface_GetRowPitch(desc, &mip);
   REFUSE_IF(cmd.size != SVGA3dSurface_GetImageSize(desc, &mip, rowPitch), REPLAY);

   void *data = QELSandboxComm_GetDataBuffer(cmd.handle, cmd.size);
   SVGA3dSurfaceImageId render = RenderImage(s, cmd.image);
   SVGA3dVolumeCopyBox box = { 0, 0, 0, mip.width, mip.height, mip.depth, 0, 0, 0 };
   QELReplay_TransferImage(&render, 0, &box, rowPitch, data, cmd.size, FALSE, FALSE);
   return REPLAYFIFO_CMD_DONE;
}


uint32
ReplayFifo_CmdSandboxDownloadImageMS(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplaySandboxDownloadImageCmd>(payload, bytes);
   QSVGASurface *s = ReplayFifo_FindSurface(cmd.image.sid);
   REFUSE_BAD_IMAGE(cmd.image, s);
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(s->format);
   SVGA3dExtent mip = QSVGASurface_GetMipExtent(s, cmd.image.mip);
   const QELDataBufferHandle handle = cmd.handle;
   return TransferWholeImageMS(cmd.image, SVGA3dSurface_GetRowPitch(desc, &mip), cmd.size,
                               &handle, FALSE);
}


uint32
ReplayFifo_CmdSandboxDownloadPartialImage(const void *payload, uint32 bytes)
{
   auto cmd = ReplayFifo_ReadCmd<QELReplaySandboxDownloadPartialImageCmd>(payload, bytes);
   QSVGASurface *s = ReplayFifo_FindSurface(cmd.image.sid);
   REFUSE_BAD_IMAGE(cmd.image, s);
   const SVGA3dFormatDesc *desc = SVGA3dSurface_LookupFormat(s->format);
   SVGA3dExtent base = QSVGASurface_GetExtent(s);
   SVGA3dExtent mip = QSVGASurface_GetMipExtent(s, cmd.image.mip);
   const SVGA3dVolumeBox box = cmd.box;
   REFUSE_IF(!BoxInExtent(box, mip), REPLAY);
   SVGA3dExtent extent = { box.w, box.h, box.d };
   REFUSE_IF(cmd.rowPitch < SVGA3dSurface_GetRowPitch(desc, &extent), REPLAY);
   REFUSE_IF(cmd.size != SVGA3dSurface_GetImageSize(desc, &extent, cmd.rowPitch), REPLAY);
   /* Source at the box, destination at the memory image's origin. */
   SVGA3dVolumeCopyBox copy = { 0, 0, 0, box.w, box.h, box.d, box.x, box.y, box.z };
   REFUSE_IF(!SVGA3dUtil_IsCopyBoxValid(s->format, s->format, &base, &extent, cmd.image.mip, 0,
                                        &copy), REPLAY);

   SVGA3dBltImage mem = { s->format, box.w, box.h, box.d, cmd.rowPitch, 0,
                          QELSandboxComm_GetDataBuffer(cmd.handle, cmd.size) };
   SVGA3dSurface_SetImageSlicePitch(&mem);
   SVGA3dSurfaceImageId render = RenderImage(s, cmd.image);
   QELRenderOps_DownloadSurfaceToSysMem(&render, &mem, &copy);
   return REPLAYFIFO_CMD_DONE;
}
