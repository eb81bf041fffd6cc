/*
 * The null renderer.
 */
#include "renderers/qelBasicOps.h"

#include "base/bitvector.h"
#include "base/util.h"
#include "public/qelMemMgr.h"

namespace {

/*
 * An indexed object array: elements of a fixed size and the bit vector of
 * the indices in use. Nothing adds to it in this system.
 */
struct BasicOpsObjects {
   uint32 elementSize;
   // Owned by this record: Objects_Init allocates it and Objects_Destroy frees it. Each set bit
   // stands for an index in use, so the vector has to be empty again by power-off.
   BitVector *inUse;
};

// Everything the renderer remembers between PowerOn and PowerOff. The fence and marker entry
// points neither read nor change it.
struct BasicOpsState {
   uint8 poweredOn;
   BasicOpsObjects objects;
};

BasicOpsState gBasicOps;

/* The answers of GetQELCap: several maps at once and caller-memory surfaces. */
constexpr uint8 kCaps[QEL_CAP_COUNT] = { 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };

constexpr uint32 kMaxTextureSize = 32768;

// initialCount is a number of bits, one for each index, not a size in bytes. PowerOn asks for 16.
void Objects_Init(BasicOpsObjects *objects, uint32 elementSize, uint32 initialCount)
{
   objects->elementSize = elementSize;
   objects->inUse = BitVector_SafeAlloc(initialCount);
}

void Objects_Destroy(BasicOpsObjects *objects)
{
   // Resetting the record after the free leaves inUse null, so no stale pointer to the released
   // vector survives a power-off.
   BitVector_Free(objects->inUse);
   *objects = BasicOpsObjects{};
}

/* The surface operations of this table: not supported. */
void QELBasicOps_DefineSurface(uint32, QELRenderOpsSurfaceDesc *) { VERIFY(FALSE); }
void QELBasicOps_DestroySurface(uint32) { VERIFY(FALSE); }
void QELBasicOps_InitSurfaceContent(uint32) { VERIFY(FALSE); }
void QELBasicOps_ZeroSurface(uint32) { VERIFY(FALSE); }
void QELBasicOps_DebugFill(QELImage *) { VERIFY(FALSE); }
void QELBasicOps_BasicBlt(const QELRenderOpsBasicBlt *, QELImage *, QELImage *,
                          const Rect *, const Rect *, const Rect *, uint32)
{
   VERIFY(FALSE);
}
void QELBasicOps_IntraSurfaceCopy(QELImage *, const SVGA3dVolumeCopyBox *)
{
   VERIFY(FALSE);
}
void QELBasicOps_BasicApplyChangeMap(QELImage *, QELImage *, VMRegion *, int32 *,
                                     uint8 *, uint32, uint32 *, uint8 *, uint32, uint32)
{
   VERIFY(FALSE);
}
void QELBasicOps_UploadSysMemToSurface(const SVGA3dBltImage *, QELImage *, uint32,
                                       const SVGA3dVolumeCopyBox *)
{
   VERIFY(FALSE);
}
void QELBasicOps_DownloadSurfaceToSysMem(QELImage *, SVGA3dBltImage *,
                                         const SVGA3dVolumeCopyBox *)
{
   VERIFY(FALSE);
}
void QELBasicOps_MapSurfaceBox(QELRenderOpsMap *) { VERIFY(FALSE); }
void QELBasicOps_UnmapSurfaceBox(QELRenderOpsMap *) { VERIFY(FALSE); }

}  // namespace

// Must be paired with PowerOff: the reset below overwrites inUse without freeing it, so a second
// call in a row would lose the first bit vector. The caller's caps record is overwritten as a
// whole, and the result is TRUE on every return.
Bool QELBasicOps_PowerOn(QELRenderOpsCaps *caps)
{
   gBasicOps = BasicOpsState{};
   Objects_Init(&gBasicOps.objects, 4, 16);
   gBasicOps.poweredOn = TRUE;

   *caps = QELRenderOpsCaps{};
   // The only capability given a value. The others keep their cleared state, so has3D, sm4 and sm5
   // reach QELCaps_ToSummary as zero.
   caps->maxTextureSize = kMaxTextureSize;

   QELMemMgr_SetPoolActive(QELMMPool_QELBasicOps, TRUE);
   return TRUE;
}

void QELBasicOps_PowerOff(void)
{
   ASSERT(gBasicOps.poweredOn);
   // Has to come before Objects_Destroy, which frees the vector being counted. A bit still set
   // means that an object outlived the renderer.
   ASSERT(BitVector_NumBitsSet(gBasicOps.objects.inUse) == 0);
   Objects_Destroy(&gBasicOps.objects);
   QELMemMgr_SetPoolActive(QELMMPool_QELBasicOps, FALSE);
   gBasicOps.poweredOn = FALSE;
}

// The index selects directly from kCaps: 0 and 11 answer 1, while 1 to 10 answer 0. An index of
// QEL_CAP_COUNT or more is a caller error and never reaches the table.
Bool QELBasicOps_GetQELCap(uint32 index)
{
   if (index >= QEL_CAP_COUNT) {
      NOT_REACHED();
   }
   return kCaps[index];
}

void QELBasicOps_DebugMarker(const char *text)
{
   ASSERT(QELRenderOps_IsGLLocked());
   UNUSED_PARAM(text);
}

// Each call returns the same value, so fences can't be told apart by number. That is enough here
// because SyncToFence and HasFencePassed ignore the value they get. The caller must hold the GL
// lock, as for the other fence calls.
uint64 QELBasicOps_InsertFenceAndFlush(void)
{
   ASSERT(QELRenderOps_IsGLLocked());
   return 1;
}

void QELBasicOps_SyncToFence(uint64 fence)
{
   ASSERT(QELRenderOps_IsGLLocked());
   UNUSED_PARAM(fence);
}

Bool QELBasicOps_HasFencePassed(uint64 fence)
{
   ASSERT(QELRenderOps_IsGLLocked());
   UNUSED_PARAM(fence);
   return TRUE;
}

namespace {

// Slots are assigned by name, so the order of the table's fields doesn't matter. The table starts
// out cleared, and an operation that isn't assigned here stays null.
constexpr QELRenderOpsTable BuildBasicOpsTable()
{
   QELRenderOpsTable t{};
   t.PowerOn = QELBasicOps_PowerOn;
   t.PowerOff = QELBasicOps_PowerOff;
   t.GetQELCap = QELBasicOps_GetQELCap;
   t.DebugMarker = QELBasicOps_DebugMarker;
   t.InsertFenceAndFlush = QELBasicOps_InsertFenceAndFlush;
   t.SyncToFence = QELBasicOps_SyncToFence;
   t.HasFencePassed = QELBasicOps_HasFencePassed;
   t.DefineSurface = QELBasicOps_DefineSurface;
   t.DestroySurface = QELBasicOps_DestroySurface;
   t.InitSurfaceContent = QELBasicOps_InitSurfaceContent;
   t.ZeroSurface = QELBasicOps_ZeroSurface;
   t.DebugFill = QELBasicOps_DebugFill;
   t.BasicBlt = QELBasicOps_BasicBlt;
   t.IntraSurfaceCopy = QELBasicOps_IntraSurfaceCopy;
   t.BasicApplyChangeMap = QELBasicOps_BasicApplyChangeMap;
   t.UploadSysMemToSurface = QELBasicOps_UploadSysMemToSurface;
   t.DownloadSurfaceToSysMem = QELBasicOps_DownloadSurfaceToSysMem;
   t.MapSurfaceBox = QELBasicOps_MapSurfaceBox;
   t.UnmapSurfaceBox = QELBasicOps_UnmapSurfaceBox;
   return t;
}

}  // namespace

// A const object at namespace scope is private to its source file by default; the extern
// declaration in the header is what lets other files link to this table.
const QELRenderOpsTable QELBasicOpsTable = BuildBasicOpsTable();
