/*
 * Records what the render-ops layer sends to a renderer, so that tests can compare it with what
 * they expect. The table's entries append their arguments to one shared recorder, and values a
 * test puts there beforehand, such as capability bits, the next context id or a format override,
 * decide what the entries answer. A test resets the recorder, installs the table, drives the layer
 * and then reads the recorder. A second table holds distinct entries that panic when called, apart
 * from the capability query, and serves installation checks.
 */
#include "tests/fakes/fakeRenderOps.h"

#include <cstring>
#include <new>
#include <utility>

namespace {

FakeRenderOps gFake;

FakeRenderOps &F()
{
   return gFake;
}

Bool FakeGetQELCap(uint32 index)
{
   return (F().capBits >> index) & 1;
}

void FakeDefineSurface(uint32 sid, QELRenderOpsSurfaceDesc *desc)
{
   F().definedSids.push_back(sid);
   // The pointer itself is kept, not a copy, so a test can check which entry the layer passed; it
   // is readable only while that entry lives.
   F().definedEntries.push_back(desc);
}

void FakeDestroySurface(uint32 sid)
{
   F().destroyedSids.push_back(sid);
}

void FakeMapSurfaceBox(QELRenderOpsMap *map)
{
   FakeRenderOpsCall call;
   call.image = map->image;
   call.flags = map->flags;
   call.box = { map->box.x, map->box.y, map->box.z, map->box.w, map->box.h, map->box.d,
                0, 0, 0 };
   F().maps.push_back(call);
   map->mapped.format = F().mapFormatOverride != 0
                           ? F().mapFormatOverride
                           : QELRenderOps_GetSurfaceFormat(map->image.sid);
   map->mapped.width = map->box.w;
   map->mapped.height = map->box.h;
   map->mapped.depth = map->box.d;
   // Every map gets the same 4096-byte buffer, so two maps open at once share their bytes. The
   // pitches are left as the caller set them.
   map->mapped.data = F().mapMemory;
}

void FakeUnmapSurfaceBox(QELRenderOpsMap *map)
{
   FakeRenderOpsCall call;
   call.image = map->image;
   call.flags = map->flags;
   F().unmaps.push_back(call);
}

void FakeUpload(const SVGA3dBltImage *src, const SVGA3dSurfaceImageId *dst, uint32 flags,
                const SVGA3dVolumeCopyBox *box)
{
   FakeRenderOpsCall call;
   call.image = *dst;
   call.flags = flags;
   call.box = *box;
   if (src->data != nullptr) {
      // A volume is measured in slices, a flat image in rows: row pitch 256 and height 4 give 1024
      // bytes; slice pitch 1024 and depth 3 give 3072.
      const size_t bytes = box->d > 1 ? size_t(src->slicePitch) * box->d
                                      : size_t(src->rowPitch) * box->h;
      const uint8 *data = static_cast<const uint8 *>(src->data);
      call.bytes.assign(data, data + bytes);
   }
   F().uploads.push_back(call);
}

void FakeDownload(const SVGA3dSurfaceImageId *src, SVGA3dBltImage *,
                  const SVGA3dVolumeCopyBox *box)
{
   FakeRenderOpsCall call;
   call.image = *src;
   call.box = *box;
   F().downloads.push_back(call);
}

void FakeUploadMS(const SVGA3dBltImage *, uint32, const SVGA3dSurfaceImageId *)
{
   F().uploadsMS++;
}

void FakeDownloadMS(const SVGA3dSurfaceImageId *, SVGA3dBltImage *, uint32)
{
   F().downloadsMS++;
}

uint32 FakeDefineContext(Bool dx)
{
   F().definedContextKinds.push_back(dx);
   return F().nextContextId++;
}

void FakeDestroyContext(uint32 cid)
{
   F().destroyedContexts.push_back(cid);
}

/* Distinct entries for installation tests: slot n holds Never<n>. */
template <int N>
void Never()
{
   Panic("fake render-ops slot %d called\n", N);
}

template <int... N>
void FillDistinct(void **slots, std::integer_sequence<int, N...>)
{
   ((slots[N] = reinterpret_cast<void *>(&Never<N>)), ...);
}

}  // namespace

const QELRenderOpsTable FakeRenderOps_Table = [] {
   QELRenderOpsTable t = {};
   t.GetQELCap = FakeGetQELCap;
   t.DefineSurface = FakeDefineSurface;
   t.DestroySurface = FakeDestroySurface;
   t.MapSurfaceBox = FakeMapSurfaceBox;
   t.UnmapSurfaceBox = FakeUnmapSurfaceBox;
   t.UploadSysMemToSurface = FakeUpload;
   t.DownloadSurfaceToSysMem = FakeDownload;
   t.UploadSysMemToSurfaceMS = FakeUploadMS;
   t.DownloadSurfaceToSysMemMS = FakeDownloadMS;
   t.DefineContext = FakeDefineContext;
   t.DestroyContext = FakeDestroyContext;
   // Comes last because it fills only slots that are still empty.
   FakeRenderOps_FillRequired(&t);
   return t;
}();

FakeRenderOps &FakeRenderOps_State()
{
   return gFake;
}

void FakeRenderOps_Reset()
{
   // Rebuilding the object in place clears all records and settings, while references from
   // FakeRenderOps_State keep naming the same recorder.
   gFake.~FakeRenderOps();
   new (&gFake) FakeRenderOps();
}

QELRenderOpsTable FakeRenderOps_DistinctTable()
{
   void *slots[QELRENDEROPS_NUM_SLOTS] = {};
   FillDistinct(slots, std::make_integer_sequence<int, QELRENDEROPS_NUM_SLOTS>{});
   slots[7] = slots[24] = slots[25] = nullptr;
   QELRenderOpsTable t;
   static_assert(sizeof t == sizeof slots);
   // The copy relies on the table being nothing but slot pointers in index order; the size check
   // above catches an added or missing field.
   std::memcpy(&t, slots, sizeof t);
   /* The layer asks the capabilities at the end of every switch. */
   t.GetQELCap = FakeGetQELCap;
   return t;
}

QELRenderOpsSurfaceDesc FakeRenderOps_Surface2D(uint32 format, uint32 width, uint32 height,
                                                uint32 kind)
{
   QELRenderOpsSurfaceDesc d = {};
   d.format = format;
   d.width = width;
   d.height = height;
   d.depth = 1;
   d.numMipLevels = 1;
   d.arraySize = 1;
   d.kind = kind;
   d.type = QELRENDEROPS_TYPE_2D;
   d.sampleCount = 1;
   return d;
}
