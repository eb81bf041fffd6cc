/*
 * shim3dRing.cpp --
 *
 *    The transient-upload ring buffer: one render-ops buffer surface that
 *    small per-draw uploads are appended to without synchronising; the
 *    upload that wraps around to offset 0 is synchronised. Nothing tracks
 *    the GPU's reads: a ring must hold a frame's data of its kind.
 */
#include "hostops/shim/shim3dInt.h"

#include "base/util.h"
#include "public/qelStatsInfo.h"
#include "public/svga3d_formats.h"

// Hands out space in one buffer surface by moving a write offset forward. Define creates the
// surface and sets the offset to 0; each Upload copies its bytes there, reports the position
// through outOffset and advances. All state lives in the caller's ShimRingBuffer, and its sid
// tells whether the ring is usable, so Define must come before Upload and Destroy after the last
// one.
QELSTAT_DEFINE_TIMED(StSHIMRingBufferDefine, "SHIM_RingBuffer_Define");
QELSTAT_DEFINE_TIMED(StSHIMRingBufferDestroy, "SHIM_RingBuffer_Destroy");
/* Element 0: the upload that wraps around and synchronises. */
QELSTAT_DEFINE_TIMED_ARRAY(
   StSHIMRingBufferUpload, 2,
   QELSTAT_ENTRY(StSHIMRingBufferUpload, 0, "SHIM_RingBuffer_Upload_Synchronized"),
   QELSTAT_ENTRY(StSHIMRingBufferUpload, 1, "SHIM_RingBuffer_Upload_Unsynchronized"));

void
SHIM_RingBuffer_Define(ShimRingBuffer *ring, uint32 size, uint16 bindFlags, uint16 miscFlags)
{
   QELSTAT_TIME_SCOPE(StSHIMRingBufferDefine);
   QELRenderOpsSurfaceDesc desc = {};
   desc.format = SVGA3D_BUFFER;
   desc.width = size;
   desc.height = 1;
   desc.depth = 1;
   desc.numMipLevels = 1;
   desc.arraySize = 1;
   desc.kind = QELRenderOpsSurface_Shim;
   desc.bindFlags = bindFlags;
   desc.miscFlags = miscFlags;
   desc.usage = 2;
   desc.type = 0;
   desc.sampleCount = 1;
   ring->sid = QELRenderOps_DefineSurface(Shim3D_RenderOps(), &desc);
   ASSERT(ring->sid != SHIM3D_INVALID_ID);
   ring->size = size;
   ring->offset = 0;
}


void
SHIM_RingBuffer_Destroy(ShimRingBuffer *ring)
{
   QELSTAT_TIME_SCOPE(StSHIMRingBufferDestroy);
   ASSERT(ring->sid != SHIM3D_INVALID_ID);
   QELRenderOps_DestroySurface(Shim3D_RenderOps(), ring->sid);
   // Marks the ring as gone, so a later upload or second destroy trips its assertion.
   ring->sid = SHIM3D_INVALID_ID;
}


void
SHIM_RingBuffer_Upload(ShimRingBuffer *ring, const void *data, uint32 size, uint32 *outOffset)
{
   ASSERT(outOffset != NULL && data != NULL);
   ASSERT(ring->sid != SHIM3D_INVALID_ID);
   // An upload no larger than the ring is sure to fit once the offset returns to 0.
   ASSERT(size != 0 && size <= ring->size);
   ASSERT(QELRenderOps_SupportsMapSurface(ring->sid));
   ASSERT(ring->offset % 4 == 0);

   uint32 flags = QELRENDEROPS_MAP_WRITE | QELRENDEROPS_MAP_UNSYNCHRONIZED;
   // Summed in 64 bits so it cannot overflow. An exact fit does not wrap: in a 1024-byte ring at
   // offset 1000, 24 bytes stay and 28 wrap.
   bool wraps = (uint64)ring->offset + size > ring->size;
   QELSTAT_TIME_SCOPE_AT(StSHIMRingBufferUpload, wraps ? 0 : 1);
   if (wraps) {
      ring->offset = 0;
      flags = QELRENDEROPS_MAP_WRITE;
   }
   SVGA3dSurfaceImageId dst = { ring->sid, 0, 0 };
   SVGA3dBltImage src = {};
   src.format = SVGA3D_BUFFER;
   src.width = size;
   src.height = 1;
   src.depth = 1;
   src.rowPitch = size;
   src.slicePitch = 0;
   src.data = const_cast<void *>(data);
   SVGA3dVolumeCopyBox box = {};
   box.x = ring->offset;
   box.w = size;
   box.h = 1;
   box.d = 1;
   QELRenderOps_UploadSysMemToSurfaceOps(Shim3D_RenderOps(), &src, &dst, flags, &box);
   *outOffset = ring->offset;
   // Rounds up to a multiple of 4, as the assertion above requires: 10 bytes advance the offset by
   // 12.
   ring->offset += (size + 3) & ~3u;
}
