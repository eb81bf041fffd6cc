/*
 * The host's record builder: records as the host writes them into FIFO A
 * (the 8-byte header, the payload, and for the inline uploads and LoadCaps
 * the bytes that follow it). Each builder returns the whole record; a
 * stream is the records appended one after the other.
 *
 * Header only, over the wire layouts of public/, so that unit tests of the
 * replay and end-to-end sessions build their streams the same way.
 */
#pragma once

#include "public/qelReplayPayloads.h"
#include "public/qelReplayProtocol.h"
#include "public/svga3d_surface.h"
#include "public/svga3d_util.h"

#include <cstring>
#include <vector>

namespace hostrec {

using Bytes = std::vector<uint8>;

// Copies the object bytes as they lie in memory, with no conversion. The source must not point
// into *to, because the insert may reallocate the vector it reads from. With n of 0, as for an
// empty vector's data(), nothing is added.
inline void
Append(Bytes *to, const void *bytes, size_t n)
{
   const uint8 *p = (const uint8 *)bytes;
   to->insert(to->end(), p, p + n);
}

inline void
Append(Bytes *to, const Bytes &bytes)
{
   to->insert(to->end(), bytes.begin(), bytes.end());
}

/* A record with any header: {id, size} and the payload words as given
 * (size need not match them). */
inline Bytes
RawRecord(uint32 id, uint32 size, const std::vector<uint32> &words = {})
{
   Bytes out;
   QELReplayCmdHeader header = { id, size };
   Append(&out, &header, sizeof header);
   Append(&out, words.data(), words.size() * sizeof(uint32));
   return out;
}

inline Bytes
Record3D(uint32 id, const Bytes &payload)
{
   /* Payloads are whole words: the header counts 32-bit words. */
   Bytes out;
   // The size covers the payload alone, not the 8-byte header: 12 bytes of payload give 3. The
   // division rounds down while the whole payload is still appended, so a length that is no
   // multiple of 4 would leave the header disagreeing with the bytes; callers pad first, as
   // dxrec::Define does.
   QELReplayCmdHeader header = { id, (uint32)(payload.size() / 4) };
   Append(&out, &header, sizeof header);
   out.insert(out.end(), payload.begin(), payload.end());
   return out;
}

// Control commands share one id, and the header's size field carries the command number n instead
// of a length. A reader therefore has to work out the record's end from n, the payload type and
// any byte or pair count inside the payload. T is written with its sizeof, padding included, so it
// must be a plain struct with exactly the wire layout.
template <typename T>
Bytes
Control(uint32 n, const T &payload, const Bytes &trailing = {})
{
   Bytes out;
   QELReplayCmdHeader header = { QELREPLAY_CONTROL_CMD_ID, n };
   Append(&out, &header, sizeof header);
   Append(&out, &payload, sizeof payload);
   out.insert(out.end(), trailing.begin(), trailing.end());
   return out;
}

template <typename T>
Bytes
Payload(const T &cmd)
{
   Bytes out;
   Append(&out, &cmd, sizeof cmd);
   return out;
}

// Takes format before flags, while DefineV2 takes flags before format; both are integers, so a
// swapped pair can compile unnoticed.
inline Bytes
DefineV3(uint32 sid, uint32 format, uint64 flags, uint32 mips, SVGA3dExtent size,
         uint32 arraySize = 1, uint32 msCount = 0, uint32 pattern = 0, uint32 quality = 0)
{
   QELReplayDefineGBSurfaceV3Cmd cmd = {};
   cmd.sid = sid;
   cmd.surfaceFlags = flags;
   cmd.format = format;
   cmd.numMipLevels = mips;
   cmd.multisampleCount = msCount;
   cmd.multisamplePattern = pattern;
   cmd.qualityLevel = quality;
   cmd.size = size;
   cmd.arraySize = arraySize;
   return Record3D(SVGA_3D_CMD_DEFINE_GB_SURFACE_V3, Payload(cmd));
}

// Nothing here compares the number of sizes with the sum of faceMips; the caller keeps them
// consistent. The header's word count grows with the extents appended.
inline Bytes
DefineV2(uint32 sid, uint32 flags, uint32 format, const uint32 (&faceMips)[6],
         const std::vector<SVGA3dExtent> &sizes)
{
   QELReplayDefineSurfaceV2Cmd cmd = {};
   cmd.sid = sid;
   cmd.surfaceFlags = flags;
   cmd.format = format;
   // The reference-to-array parameter makes the compiler insist on six counts, so this copy cannot
   // read past the caller's array.
   memcpy(cmd.faceMips, faceMips, sizeof cmd.faceMips);
   Bytes payload = Payload(cmd);
   Append(&payload, sizes.data(), sizes.size() * sizeof(SVGA3dExtent));
   return Record3D(SVGA_3D_CMD_SURFACE_DEFINE_V2, payload);
}

inline Bytes
Destroy(uint32 sid)
{
   return Record3D(SVGA_3D_CMD_SURFACE_DESTROY, Payload(QELReplaySurfaceIdCmd{ sid }));
}

// The payload struct has no box count: only the header's word count tells how many boxes follow
// src and dst.
inline Bytes
SurfaceCopy(SVGA3dSurfaceImageId src, SVGA3dSurfaceImageId dst,
            const std::vector<SVGA3dVolumeCopyBox> &boxes)
{
   Bytes payload = Payload(QELReplaySurfaceCopyCmd{ src, dst });
   Append(&payload, boxes.data(), boxes.size() * sizeof(SVGA3dVolumeCopyBox));
   return Record3D(SVGA_3D_CMD_SURFACE_COPY, payload);
}

inline Bytes
UploadEntire(SVGA3dSurfaceImageId image, const Bytes &pixels)
{
   // This byte count is what delimits the pixels that follow, since a control header holds no
   // length.
   QELReplayUploadEntireImageCmd cmd = { image, (uint32)pixels.size() };
   return Control(QELREPLAY_CONTROL_UPLOAD_ENTIRE_IMAGE, cmd, pixels);
}

/* UploadImage of box (destination corner, source corner in the memory image). */
inline Bytes
UploadBox(SVGA3dSurfaceImageId image, SVGA3dVolumeCopyBox box, uint32 rowPitch,
          const Bytes &pixels)
{
   QELReplayUploadImageCmd cmd = {};
   cmd.image = image;
   cmd.box = box;
   cmd.rowPitch = rowPitch;
   cmd.size = (uint32)pixels.size();
   return Control(QELREPLAY_CONTROL_UPLOAD_IMAGE, cmd, pixels);
}

// No pixels travel in the record: the handle refers to them, so size comes from the caller instead
// of from a vector as in UploadBox.
inline Bytes
UploadPartial(SVGA3dSurfaceImageId image, SVGA3dVolumeBox box, uint32 format, uint32 rowPitch,
              uint32 slicePitch, uint32 size, QELDataBufferHandle handle)
{
   QELReplaySandboxUploadPartialImageCmd cmd = {};
   cmd.image = image;
   cmd.box = box;
   cmd.format = format;
   cmd.rowPitch = rowPitch;
   cmd.slicePitch = slicePitch;
   cmd.size = size;
   cmd.handle = handle;
   return Control(QELREPLAY_SANDBOX_UPLOAD_PARTIAL_IMAGE, cmd);
}

// Building or writing the record returns no pixels. framescene::ReadBack shows the order: write
// it, sync the session, then read the region the handle names.
inline Bytes
DownloadEntire(SVGA3dSurfaceImageId image, QELDataBufferHandle handle, uint32 size)
{
   QELReplaySandboxDownloadImageCmd cmd = { image, handle, size };
   return Control(QELREPLAY_SANDBOX_DOWNLOAD_ENTIRE_IMAGE, cmd);
}

inline Bytes
DownloadPartial(SVGA3dSurfaceImageId image, SVGA3dVolumeBox box, uint32 rowPitch,
                uint32 size, QELDataBufferHandle handle)
{
   // Positional initialisation follows the struct's field order, which puts handle and size ahead
   // of box and rowPitch, unlike the parameters.
   QELReplaySandboxDownloadPartialImageCmd cmd = { image, handle, size, box, rowPitch };
   return Control(QELREPLAY_SANDBOX_DOWNLOAD_PARTIAL_IMAGE, cmd);
}

inline Bytes
DefineAsync(uint32 id, uint32 sid)
{
   return Control(QELREPLAY_CONTROL_DEFINE_ASYNCBUFFER, QELReplayDefineAsyncBufferCmd{ id, sid, 0 });
}

inline Bytes
AsyncReadback(uint32 id, uint32 sid, QELDataBufferHandle handle, uint32 size)
{
   return Control(QELREPLAY_SANDBOX_ASYNC_READBACK,
                  QELReplaySandboxAsyncReadbackCmd{ id, sid, handle, size });
}

inline Bytes
DefineSharedSurfaceHandle(QELDataBufferHandle handle, uint64 size)
{
   QELReplaySandboxDefineSharedSurfaceHandleCmd cmd = {};
   cmd.handle = handle;
   cmd.size = size;
   return Control(QELREPLAY_SANDBOX_DEFINE_SHARED_SURFACE_HANDLE, cmd);
}

inline Bytes
DestroySharedSurfaceHandle(uint32 handle)
{
   // The payload is the bare integer, so the parameter's type sets its length: a uint32 gives 4
   // bytes.
   return Control(QELREPLAY_SANDBOX_DESTROY_SHARED_SURFACE_HANDLE, handle);
}

inline Bytes
BlitSurfaceToSharedSurface(uint32 sid, uint32 handle)
{
   return Control(QELREPLAY_SANDBOX_BLIT_SURFACE_TO_SHARED_SURFACE,
                  QELReplaySharedSurfaceBlitCmd{ sid, handle });
}

// Same payload as the opposite blit, surface id first in both; only the command number gives the
// direction.
inline Bytes
BlitSharedSurfaceToSurface(uint32 sid, uint32 handle)
{
   return Control(QELREPLAY_SANDBOX_BLIT_SHARED_SURFACE_TO_SURFACE,
                  QELReplaySharedSurfaceBlitCmd{ sid, handle });
}

inline Bytes
InsertFence(uint32 value)
{
   return Control(QELREPLAY_CONTROL_INSERT_FENCE, value);
}

inline Bytes
GetQELCaps(QELDataBufferHandle handle, uint64 size)
{
   return Control(QELREPLAY_SANDBOX_GET_QEL_CAPS, QELReplaySandboxGetQELCapsCmd{ handle, size });
}

// The pair count goes in the payload and the pairs trail it; an empty list gives a count of 0 and
// no trailing bytes.
inline Bytes
LoadCaps(const std::vector<QELReplayCapPair> &pairs)
{
   Bytes trailing;
   Append(&trailing, pairs.data(), pairs.size() * sizeof(QELReplayCapPair));
   return Control(QELREPLAY_CONTROL_LOAD_CAPS, QELReplayLoadCapsCmd{ (uint32)pairs.size() },
                  trailing);
}

/* The tight layout of one image of a format. */
inline uint32
RowPitch(uint32 format, SVGA3dExtent extent)
{
   return SVGA3dSurface_GetRowPitch(SVGA3dSurface_LookupFormat(format), &extent);
}

inline uint32
ImageSize(uint32 format, SVGA3dExtent extent)
{
   // The final 0 is the pitch argument and selects tightly packed rows.
   return SVGA3dSurface_GetImageSize(SVGA3dSurface_LookupFormat(format), &extent, 0);
}

inline SVGA3dExtent
MipExtent(SVGA3dExtent base, uint32 mip)
{
   return SVGA3dSurface_GetLevelExtent(&base, mip);
}

/* A pattern that differs per image and per byte. */
inline Bytes
Pattern(uint32 size, uint32 seed)
{
   Bytes out(size);
   // The multiplier is odd, so different seeds start from different states; unsigned wrap-around
   // is intended. The same size and seed reproduce the same bytes, letting a test rebuild what it
   // uploaded.
   uint32 x = seed * 2654435761u + 1;
   for (uint32 i = 0; i < size; i++) {
      x = x * 1103515245u + 12345u;
      // Takes bits 16 to 23 because the low bits of such a generator repeat quickly: the lowest
      // byte cycles every 256 steps. With seed 0, x goes from 1 to 1103527590 and the first byte
      // is 198.
      out[i] = (uint8)(x >> 16);
   }
   return out;
}

}  // namespace hostrec
