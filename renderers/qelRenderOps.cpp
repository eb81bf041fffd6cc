/*
 * The render-ops layer: installation of the renderer's table, the
 * capability mask, the layer's life cycle, render-side surfaces with their
 * maps and transfers, and the render-context ids.
 *
 * All state lives in qelRenderOpsState, which only this file writes. Its
 * first page holds the installed table alone and is read-only except while
 * an installation copies a table into it.
 */
#include "renderers/qelRenderOpsState.h"
#include "public/qelStatsInfo.h"
#include "renderers/qelRenderOpsStats.h"

#include "base/log.h"
#include "base/util.h"
#include "main/qelLocks.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "public/svga3d_compat.h"
#include "public/svga3d_util.h"
#include "renderers/qelRenderRecord.h"
#include "renderers/roUtil.h"

#include <atomic>
#include <cstring>

/* Live surfaces per kind of definer. */
#define KIND_STAT(k) QELSTAT_ENTRY(SurfaceType, QELRenderOpsSurface_##k, "QELRenderOps_SurfaceType_" #k)
// Each entry is set to the live count held in surfaceKindCount whenever a surface of that kind is
// defined or destroyed, so it is a gauge that goes down as well as up.
QELSTAT_DEFINE_COUNTER_ARRAY(SurfaceType, QELRenderOpsSurface_NumKinds,
   KIND_STAT(Hosted), KIND_STAT(Devel), KIND_STAT(SVGA2D), KIND_STAT(SVGA3D), KIND_STAT(SVGAAB),
   KIND_STAT(SVGATemp), KIND_STAT(SVGAVO), KIND_STAT(SVGAScreen), KIND_STAT(SVGAScreenDMA),
   KIND_STAT(VGAScreen), KIND_STAT(SWBScreenComp), KIND_STAT(SWBWinComp), KIND_STAT(SWBScreenTemp),
   KIND_STAT(Shim), KIND_STAT(PciPlugin), KIND_STAT(Replay), KIND_STAT(VNCServer));
#undef KIND_STAT
// Counts whole-image maps, including those that arrive through MapSurfaceBasic. A direct call to
// MapSurfaceBox is not counted, and the unmap counter follows the same split.
QELSTAT_DEFINE_COUNTER(MapImage, "QELRenderOps_MapImage");
QELSTAT_DEFINE_COUNTER(UnmapImage, "QELRenderOps_UnmapImage");

QELRenderOpsState qelRenderOpsState;

// Read-only views for code outside this file. They are references, so they follow each
// installation without being refreshed.
const QELRenderOpsTable &qelRenderOpsActive = qelRenderOpsState.active;
const uint8 &qelRenderOpsRegistered = qelRenderOpsState.registered;
const uint8 &qelRenderOpsInstalling = qelRenderOpsState.installing;

namespace {

QELRenderOpsState &S = qelRenderOpsState;

// Every slot is null. It stands for "no renderer" both when a table is removed and when the result
// of an installation is checked.
const QELRenderOpsTable kNoTable = {};

constexpr uint32 kNone = QELRENDEROPS_INVALID_ID;

/* Live limits per surface kind; 0 means the kind is never allowed. */
constexpr uint32 kSurfaceKindLimit[QELRenderOpsSurface_NumKinds] = {
   32,      /* Hosted */
   0,       /* Devel */
   256,     /* SVGA2D */
   131072,  /* SVGA3D, only with remote 3D */
   63,      /* SVGAAB */
   1,       /* SVGATemp */
   32,      /* SVGAVO */
   11,      /* SVGAScreen */
   10,      /* SVGAScreenDMA */
   3,       /* VGAScreen */
   546,     /* SWBScreenComp */
   324,     /* SWBWinComp */
   16,      /* SWBScreenTemp */
   10000,   /* Shim */
   4,       /* PciPlugin */
   QELRENDEROPS_MAX_SURFACES,  /* Replay */
   0,       /* VNCServer */
};

// SVGA3D_FORMAT_MAX is one past the last format, so this is the highest id that may be looked up
// in the format table.
constexpr uint32 kLastFormat = SVGA3D_FORMAT_MAX - 1;

// These formats may be the source of a copy to SVGA3D_X8R8G8B8 and pass IsValidSurfaceDesc. NV12
// is not among them, although SupportsMapSurface refuses it together with YV12.
bool IsPackedVideoFormat(uint32 format)
{
   return format == SVGA3D_UYVY || format == SVGA3D_YUY2 || format == SVGA3D_YV12;
}

/* ---- Id allocators: slabs of one-byte objects, lowest free id first -- */

void Ids_Init(SVGASlab *ids, uint32 capacity)
{
   // With objects one byte in size and memory starting at 0, an object's offset is the id itself.
   // A capacity of N therefore hands out the ids 0 to N - 1.
   SVGASlab_Init(ids, 1);
   SVGASlab_AddMemory(ids, 0, capacity, capacity);
}

void Ids_Destroy(SVGASlab *ids)
{
   /* Every id has been returned. */
   ASSERT(ids->freeObjects == ids->totalObjects);
   SVGASlab_Destroy(ids);
   *ids = SVGASlab{};
}

/* ---- Bits ------------------------------------------------------------ */

bool TestBit(const uint64 *words, uint32 bit)
{
   // Bit 70, for example, is bit 6 of word 1. The index is not checked against the length of the
   // array, so callers must have bounded it first.
   return (words[bit / 64] >> (bit % 64)) & 1;
}

void SetBit(uint64 *words, uint32 bit)
{
   // The constant has to be 64 bits wide, because the shift count goes up to 63.
   words[bit / 64] |= 1ull << (bit % 64);
}

void ClearBit(uint64 *words, uint32 bit)
{
   words[bit / 64] &= ~(1ull << (bit % 64));
}

/* ---- Installation ---------------------------------------------------- */

void *ActivePage()
{
   return &S.active;
}

/*
 * Copies table (or nothing) into the installed page and keeps the
 * registered renderer's table beside it.
 */
void QELRenderOps_SetActiveTable(const QELRenderOpsTable *table)
{
   // The page stays read-only outside this function, apart from the reset in PowerOn. A write to
   // S.active before this call or after the matching one below would fault.
   QELHost_MemProtect(ActivePage(), QELRENDEROPS_PAGE_SIZE, FALSE);

   S.backend = table;
   // The copy holds the renderer's own entries, while S.active receives the wrapped ones.
   // Comparing the two directly is therefore no test that the right table is installed.
   S.backendCopy = table != nullptr ? *table : kNoTable;
   if (S.recording) {
      /* Recording in front of the renderer is not available in this system. */
      NOT_IMPLEMENTED();
   }
   // The wrapped table is built in a local first, so the page is filled by a single assignment.
   // With no renderer the local stays empty and every installed slot is null.
   QELRenderOpsTable installed = kNoTable;
   if (table != nullptr) {
      QELRenderOpsStats_Wrap(&installed, *table);
   }
   S.active = installed;

   QELHost_MemProtect(ActivePage(), QELRENDEROPS_PAGE_SIZE, TRUE);

   // Reads everything back once the page is protected again. The backend copy is compared with the
   // caller's table and the installed page with the wrapped local, so a lost or partial write
   // stops here instead of at a later call through a bad pointer.
   const QELRenderOpsTable &expected = table != nullptr ? *table : kNoTable;
   VERIFY(S.backend == table);
   VERIFY(std::memcmp(&S.backendCopy, &expected, sizeof expected) == 0);
   VERIFY(std::memcmp(&S.active, &installed, sizeof installed) == 0);
}

// Looks at raw bytes, padding included. That works at the first power-on because qelRenderOpsState
// has static storage and starts out zeroed.
bool StateIsZero()
{
   const uint8 *p = reinterpret_cast<const uint8 *>(&S);
   for (size_t i = 0; i < sizeof S; i++) {
      if (p[i] != 0) {
         return false;
      }
   }
   return true;
}

/* ---- Surfaces -------------------------------------------------------- */

SVGA3dExtent BaseExtent(const QELRenderOpsSurfaceDesc *desc)
{
   return SVGA3dExtent{ desc->width, desc->height, desc->depth };
}

uint32 RowPitchOf(uint32 format, const SVGA3dExtent &extent)
{
   return SVGA3dSurface_GetRowPitch(SVGA3dSurface_LookupFormat(format), &extent);
}

/*
 * Caller memory behind a surface must hold a whole row of its base level
 * per pitch; the renderer reads it with that pitch.
 */
void CheckSysMem(const QELRenderOpsSurfaceDesc *desc)
{
   // A zero sysMem means that no caller memory backs the surface, and the pitch must then be zero
   // too. Otherwise the pitch may exceed a row but not fall short of it, and the renderer must
   // have the capability for such surfaces.
   if (desc->sysMem == 0) {
      ASSERT(desc->sysMemPitch == 0);
      return;
   }
   VERIFY(desc->sysMemPitch >= RowPitchOf(desc->format, BaseExtent(desc)));
   ASSERT(QELRenderOps_GetQELCap(QEL_CAP_SYSMEM_SURFACES));
}

// For callers to whom an undefined id is an error. GetSurface answers null for the same id and
// leaves the decision to its caller.
const QELRenderOpsSurfaceDesc *DefinedSurface(uint32 sid)
{
   const QELRenderOpsSurfaceDesc *desc = QELRenderOps_GetSurface(sid);
   VERIFY(desc != nullptr);
   return desc;
}

/* The normalised flags of a map: a partial write reads the old contents. */
uint32 NormaliseMapFlags(uint32 flags)
{
   // A plain WRITE becomes READ | WRITE, since bytes of the mapped box that the caller leaves
   // alone must keep their value. UNSYNCHRONIZED is dropped with it, because reading old contents
   // means waiting for them. WRITE | DISCARD passes through unchanged, with or without
   // UNSYNCHRONIZED.
   if ((flags & QELRENDEROPS_MAP_WRITE) && !(flags & QELRENDEROPS_MAP_DISCARD)) {
      flags &= ~QELRENDEROPS_MAP_UNSYNCHRONIZED;
      flags |= QELRENDEROPS_MAP_READ;
   }
   // These four combinations are all that a renderer has to handle. Code that adds a map flag must
   // extend this list and the rule above together.
   ASSERT(flags == QELRENDEROPS_MAP_READ ||
          flags == (QELRENDEROPS_MAP_READ | QELRENDEROPS_MAP_WRITE) ||
          flags == (QELRENDEROPS_MAP_WRITE | QELRENDEROPS_MAP_DISCARD) ||
          flags == (QELRENDEROPS_MAP_WRITE | QELRENDEROPS_MAP_DISCARD |
                    QELRENDEROPS_MAP_UNSYNCHRONIZED));
   return flags;
}

SVGA3dExtent BltImageExtent(const SVGA3dBltImage *image)
{
   return SVGA3dExtent{ image->width, image->height, image->depth };
}

bool SameExtent(const SVGA3dExtent &a, const SVGA3dExtent &b)
{
   return a.width == b.width && a.height == b.height && a.depth == b.depth;
}

/*
 * The memory checks of a transfer between a surface image and a
 * system-memory image: matching formats, a row pitch that holds a row, and
 * a copy box inside both and on the block grid of both.
 */
void CheckTransfer(const QELRenderOpsSurfaceDesc *desc, const SVGA3dSurfaceImageId *image,
                   const SVGA3dBltImage *mem, const SVGA3dVolumeCopyBox *box,
                   bool upload)
{
   // GetImageSize also verifies the surface id, mip and face, so the checks below can rely on the
   // image existing.
   SVGA3dExtent imageSize = QELRenderOps_GetImageSize(image);
   SVGA3dExtent memSize = BltImageExtent(mem);

   VERIFY(box != nullptr);
   VERIFY(mem->rowPitch >= RowPitchOf(mem->format, memSize));
   /*
    * The copy box's validity against both images: the box inside the
    * memory image and the surface's mip, then on the block grid of both.
    * The mip is the base extent's level (GetImageSize), and the memory
    * image's level 0 differs from its extent only where that is 0, a box
    * inside the extent lying inside that level too: what the whole
    * SVGA3dUtil_IsCopyBoxValid would check, without computing the levels
    * and the containment twice.
    */
   const SVGA3dExtent memLevel = SVGA3dSurface_GetLevelExtent(&memSize, 0);
   // These lookups come before the format ids are tested for range in IsCompatibleCopyFormat. The
   // descriptors are first used by the block alignment check, which runs after that test.
   const SVGA3dFormatDesc *memDesc = SVGA3dSurface_LookupFormat(mem->format);
   const SVGA3dFormatDesc *surfaceDesc = SVGA3dSurface_LookupFormat(desc->format);
   // The two branches differ in which side is the source. The order matters for formats, as
   // IsCompatibleCopyFormat is not symmetric, and for the box, whose source and destination
   // corners are checked against different extents.
   if (upload) {
      VERIFY(QELRenderOps_IsCompatibleCopyFormat(mem->format, desc->format));
      VERIFY(SVGA3dUtil_IsCopyBoxInExtents(box, &memSize, &imageSize));
      VERIFY(SVGA3dUtil_IsCopyBoxBlockAligned(memDesc, surfaceDesc, &memLevel, &imageSize, box));
   } else {
      VERIFY(QELRenderOps_IsCompatibleCopyFormat(desc->format, mem->format));
      VERIFY(SVGA3dUtil_IsCopyBoxInExtents(box, &imageSize, &memSize));
      VERIFY(SVGA3dUtil_IsCopyBoxBlockAligned(surfaceDesc, memDesc, &imageSize, &memLevel, box));
   }
   // Surfaces with more than one sample go through the MS entry points, which take one memory
   // image per sample.
   ASSERT(desc->sampleCount == 1);
}

/* Every per-sample image of a multisample transfer is the image, its rows
 * at least the image's own pitch apart. */
void CheckSampleImages(const SVGA3dSurfaceImageId *image, const SVGA3dBltImage *mems,
                       uint32 numSamples)
{
   // Stricter than CheckTransfer: there is no copy box, so each memory image must have exactly the
   // format and size of the mip level. Only the row pitch has some freedom, and may be larger than
   // needed.
   const QELRenderOpsSurfaceDesc *desc = DefinedSurface(image->sid);
   VERIFY(numSamples != 0 && desc->sampleCount == numSamples);
   uint32 format = QELRenderOps_GetSurfaceFormat(image->sid);
   SVGA3dExtent size = QELRenderOps_GetImageSize(image);
   uint32 rowPitch = RowPitchOf(format, size);
   for (uint32 i = 0; i < numSamples; i++) {
      VERIFY(mems[i].format == format);
      VERIFY(mems[i].rowPitch >= rowPitch);
      VERIFY(SameExtent(BltImageExtent(&mems[i]), size));
   }
}

}  // namespace

/* ------------------------------------------------------------------------
 * Installation and capabilities
 */

Bool QELRenderOps_IsGLLocked(void)
{
   return QELGL_IsLocked();
}

// Opens the bracket in which a table may be registered or unregistered. The full sequence is
// BeginInstall, Register or Unregister, EndInstall and then BuildCapMask, which refuses to run
// inside the bracket. Brackets do not nest.
void QELRenderOps_BeginInstall(void)
{
   ASSERT(QELRenderOps_IsGLLocked());
   ASSERT(!S.installing);
   S.installing = TRUE;
}

void QELRenderOps_EndInstall(void)
{
   ASSERT(QELRenderOps_IsGLLocked());
   ASSERT(S.installing);
   S.installing = FALSE;
}

// Takes the renderer's table and makes it the installed one. The caller's table must stay alive
// until Unregister, because S.backend keeps the pointer and Unregister compares against it.
void QELRenderOps_Register(const QELRenderOpsTable *table)
{
   ASSERT(S.installing);
   ASSERT(!S.registered);
   ASSERT(S.readbackContext == kNone);
   ASSERT(table != nullptr);
   ASSERT(table->reserved7 == nullptr && table->reserved24 == nullptr &&
          table->reserved25 == nullptr);
   // Runs before the table is installed, so a renderer with a missing entry panics by name here
   // and not through a null call later.
   QELRenderOps_CheckRequiredSlots(table);
   QELRenderOps_SetActiveTable(table);
   S.registered = TRUE;
}

void QELRenderOps_CheckRequiredSlots(const QELRenderOpsTable *table)
{
#define CHECK_REQUIRED(index, name, use, front)                                \
   if (QELRenderOpsSlot_##use == QELRenderOpsSlot_REQUIRED && table->name == nullptr) { \
      Panic("QELRenderOps: renderer table leaves required slot %d (%s) empty\n", index, \
            #name);                                                            \
   }
   // Expands to one test per slot in the list. A slot whose use is not REQUIRED may be null, which
   // is why some callers in this file verify an entry before they call it.
   QELRENDEROPS_SLOTS(CHECK_REQUIRED)
#undef CHECK_REQUIRED
}

// Must be given the same table that was registered. The capability mask is left as it was, so its
// bits describe the old renderer until BuildCapMask runs again.
void QELRenderOps_Unregister(const QELRenderOpsTable *table)
{
   ASSERT(S.installing);
   ASSERT(S.backend == table);
   QELRenderOps_SetActiveTable(nullptr);
   S.registered = FALSE;
}

// Asks the installed renderer about each capability once and keeps the answers as bits, so that
// GetQELCap needs no call into the renderer. If capabilities 0 and 3 are offered, the mask is 9.
// Without a registered renderer, or without a GetQELCap entry, it is 0.
void QELRenderOps_BuildCapMask(void)
{
   ASSERT(QELRenderOps_IsGLLocked());
   ASSERT(!S.installing);

   uint32 mask = 0;
   if (S.registered && S.backend != nullptr && S.active.GetQELCap != nullptr) {
      for (uint32 i = 0; i < QEL_CAP_COUNT; i++) {
         if (S.active.GetQELCap(i)) {
            // The mask is 32 bits wide, so QEL_CAP_COUNT must not grow past 32 without widening it
            // here and in GetQELCap.
            mask |= 1u << i;
         }
      }
   }
   S.capMask = mask;
}

Bool QELRenderOps_GetQELCap(uint32 index)
{
   VERIFY(index < QEL_CAP_COUNT);
   return (S.capMask >> index) & 1;
}

/* ------------------------------------------------------------------------
 * Life cycle
 */

namespace {
// Kept outside qelRenderOpsState, so the reset at power-on does not remove the hook.
std::atomic<void (*)(void)> gLostRendererHook{nullptr};
}

void QELRenderOps_SetLostRendererHook(void (*hook)(void))
{
   gLostRendererHook.store(hook);
}

void QELRenderOps_PostLostRenderer(void)
{
   // The pointer is loaded once and the same value is tested and called. A hook cleared in between
   // cannot turn this into a null call.
   void (*hook)(void) = gLostRendererHook.load();
   if (hook != nullptr) {
      hook();
   }
}

// Brings the layer up with empty tables and no renderer. It may run again after PowerOff, in which
// case the state left over from the previous run is wiped first.
void QELRenderOps_PowerOn(void)
{
   Log("QELRenderOps: Powering on QELRenderOps\n");

   if (!S.poweredOnce) {
      ASSERT(StateIsZero());
   } else {
      // The state begins with the protected page, so the page has to be writable before everything
      // is zeroed. It becomes read-only again in SetActiveTable below.
      QELHost_MemProtect(ActivePage(), QELRENDEROPS_PAGE_SIZE, FALSE);
      std::memset(static_cast<void *>(&S), 0, sizeof S);
   }
   // Set after the wipe, which clears it as well. Without this a third power-on would take the
   // first-time path and write to a protected page.
   S.poweredOnce = TRUE;

   S.contextBits = static_cast<QELRenderOpsContextBits *>(
      QELMM_SafeCalloc(QELMMPool_RenderOps, 1, sizeof(QELRenderOpsContextBits)));
   for (uint64 word : S.contextBits->words) {
      ASSERT(word == 0);
      UNUSED_PARAM(word);
   }

   S.readbackContext = kNone;

   // The pool has to be able to hold the whole surface table, which is allocated at full size up
   // front. Entries therefore never move, and a pointer from GetSurface stays valid as long as its
   // surface does.
   ASSERT(QELMemMgr_GetPoolLimit(QELMMPool_RenderOps) >=
          uint64(QELRENDEROPS_MAX_SURFACES) * sizeof(QELRenderOpsSurfaceDesc));
   S.surfaceTable = static_cast<QELRenderOpsSurfaceDesc *>(
      QELMM_SafeCalloc(QELMMPool_RenderOps, QELRENDEROPS_MAX_SURFACES,
                       sizeof(QELRenderOpsSurfaceDesc)));
   // One bit per surface id, rounded up to whole 64-bit words.
   S.surfaceInUse = static_cast<uint64 *>(QELMM_SafeCalloc(
      QELMMPool_RenderOps, (QELRENDEROPS_MAX_SURFACES + 63) / 64, sizeof(uint64)));
   S.surfaceCapacity = QELRENDEROPS_MAX_SURFACES;
   Ids_Init(&S.surfaceIds, QELRENDEROPS_MAX_SURFACES);

   Ids_Init(&S.asyncIds, QELRENDEROPS_NUM_ASYNC_BUFFERS);
   for (auto &buffer : S.asyncBuffers) {
      // A buffer without a surface is marked with the invalid id, because 0 is a valid surface id
      // and the zeroed state would name it.
      buffer = QELRenderOpsAsyncBuffer{};
      buffer.backingSurface = kNone;
   }

   S.recording = FALSE;
   // Installs the empty table, which also makes the page read-only for the first time in this run.
   QELRenderOps_SetActiveTable(nullptr);

   if (QELConfig_Get()->qelReplayStartRecordingAtPowerOn) {
      QELRenderRecord_SetMode(2);
   }
}

// The renderer must be unregistered and every surface destroyed by now. Ids_Destroy asserts that
// all ids are back, so a leaked surface or async buffer id shows up here.
void QELRenderOps_PowerOff(void)
{
   ASSERT(!S.recording);
   ASSERT(!S.registered);
   ASSERT(S.readbackContext == kNone);

   Ids_Destroy(&S.surfaceIds);
   Ids_Destroy(&S.asyncIds);
   QELMM_Free(QELMMPool_RenderOps, S.surfaceTable);
   QELMM_Free(QELMMPool_RenderOps, S.surfaceInUse);
   QELMM_Free(QELMMPool_RenderOps, S.contextBits);
   S.surfaceTable = nullptr;
   S.surfaceInUse = nullptr;
   S.contextBits = nullptr;
   // With a capacity of 0, GetSurface rejects every id on its first test and does not touch the
   // freed bitmap.
   S.surfaceCapacity = 0;
}

/* ------------------------------------------------------------------------
 * Surfaces
 */

uint32 QELRenderOps_DefineSurface(const QELRenderOpsTable *ops,
                                  const QELRenderOpsSurfaceDesc *desc)
{
   ASSERT(ops != nullptr && ops->DefineSurface != nullptr);
   ASSERT(QELRenderOps_IsGLLocked());

   ASSERT(desc->format >= 1 && desc->format <= kLastFormat);
   ASSERT(desc->type <= QELRENDEROPS_TYPE_MAX);
   if (desc->format == SVGA3D_BUFFER) {
      ASSERT(desc->type == QELRENDEROPS_TYPE_BUFFER);
   } else {
      ASSERT(desc->type != QELRENDEROPS_TYPE_BUFFER);
      ASSERT(desc->type != QELRENDEROPS_TYPE_CUBE || desc->depth == 1);
   }
   // Only volumes may be deeper than 1. The type and the extent are checked against each other
   // because later code trusts either one alone.
   ASSERT(desc->type == QELRENDEROPS_TYPE_VOLUME || desc->depth <= 1);
   ASSERT(desc->type != QELRENDEROPS_TYPE_1D || (desc->height == 1 && desc->depth == 1));
   ASSERT(!(desc->miscFlags & QELRENDEROPS_MISC_GENERATE_MIPS) ||
          desc->numMipLevels == SVGA3dSurface_FullMipCount(desc->width, desc->height, desc->depth));
   CheckSysMem(desc);

   uint64 slabId;
   // Ids are reused at once: with 0 to 7 live, destroying 3 makes the next define return 3. An id
   // held past its surface's destruction can therefore name a different surface.
   VERIFY(SVGASlab_TryAllocLowest(&S.surfaceIds, &slabId));
   uint32 sid = (uint32)slabId;
   VERIFY(sid < S.surfaceCapacity);
   // The allocator and the bitmap must agree. A set bit on an id that was just handed out would
   // mean that a live surface's entry is about to be overwritten.
   VERIFY(!TestBit(S.surfaceInUse, sid));

   SetBit(S.surfaceInUse, sid);
   QELRenderOpsSurfaceDesc *entry = &S.surfaceTable[sid];
   *entry = *desc;
   // The stored copy starts with a zero here whatever the caller's descriptor held, for instance
   // when that descriptor was copied from another surface.
   entry->rendererWord = 0;

   if (desc->kind >= QELRenderOpsSurface_NumKinds) {
      NOT_REACHED();
   }
   // Counted before the comparison, so the limit is inclusive: the 11th SVGAScreen surface passes
   // with live equal to 11 and the 12th does not. A kind with limit 0 fails on its first surface.
   uint32 live = ++S.surfaceKindCount[desc->kind];
   QELSTAT_SET_AT(SurfaceType, desc->kind, live);
   ASSERT(live <= kSurfaceKindLimit[desc->kind]);
   ASSERT(desc->kind != QELRenderOpsSurface_SVGA3D || QELConfig_IsRemote3dEnabled());
   UNUSED_PARAM(live);

   // The renderer is called last, when the id already resolves through GetSurface, and it receives
   // the table's entry instead of the caller's descriptor.
   ops->DefineSurface(sid, entry);
   return sid;
}

// Mirrors DefineSurface in reverse. The kind is read from the table entry, so the count that goes
// down is the one that went up.
void QELRenderOps_DestroySurface(const QELRenderOpsTable *ops, uint32 sid)
{
   ASSERT(ops != nullptr && ops->DestroySurface != nullptr);
   ASSERT(QELRenderOps_IsGLLocked());

   const QELRenderOpsSurfaceDesc *desc = DefinedSurface(sid);
   uint32 kind = desc->kind;
   if (kind >= QELRenderOpsSurface_NumKinds) {
      NOT_REACHED();
   }
   ASSERT(S.surfaceKindCount[kind] != 0);
   S.surfaceKindCount[kind]--;
   QELSTAT_SET_AT(SurfaceType, kind, S.surfaceKindCount[kind]);

   // The renderer goes first, while the id still resolves and its description can still be read.
   // Returning the id to the allocator comes last, so it cannot be handed out before its bit is
   // clear.
   ops->DestroySurface(sid);
   ClearBit(S.surfaceInUse, sid);
   SVGASlab_Free(&S.surfaceIds, sid);
}

// Reserves an id without defining a surface. The in-use bit stays clear, so GetSurface still
// answers null for it, but DefineSurface will not hand it out.
uint32 QELRenderOps_AllocSurfaceId(void)
{
   ASSERT(QELRenderOps_IsGLLocked());
   uint64 slabId;
   VERIFY(SVGASlab_TryAllocLowest(&S.surfaceIds, &slabId));
   uint32 sid = (uint32)slabId;
   VERIFY(sid < S.surfaceCapacity && !TestBit(S.surfaceInUse, sid));
   return sid;
}

void QELRenderOps_FreeSurfaceId(uint32 sid)
{
   ASSERT(QELRenderOps_IsGLLocked());
   // The clear bit is required so that a defined surface cannot lose its id this way. Such a
   // surface has to go through DestroySurface.
   VERIFY(sid < S.surfaceCapacity && !TestBit(S.surfaceInUse, sid));
   SVGASlab_Free(&S.surfaceIds, sid);
}

void QELRenderOps_CheckSurfaceDesc(const QELRenderOpsSurfaceDesc *desc)
{
   const QELRenderOpsTable *ops = QELRenderOps_GetTable();
   ASSERT(ops != nullptr);
   UNUSED_PARAM(ops);
   ASSERT(QELRenderOps_IsGLLocked());

   ASSERT(desc->sampleCount != 0);
   ASSERT(desc->sampleCount == 1 || (desc->miscFlags & QELRENDEROPS_MISC_MULTISAMPLE));
   // A surface may be a render target or a depth-stencil target, but not both.
   ASSERT(!((desc->bindFlags & QELRENDEROPS_BIND_RENDER_TARGET) &&
            (desc->bindFlags & QELRENDEROPS_BIND_DEPTH_STENCIL)));
   ASSERT(!(desc->miscFlags & QELRENDEROPS_MISC_MULTISAMPLE) ||
          (desc->bindFlags & (QELRENDEROPS_BIND_SHADER_RESOURCE |
                              QELRENDEROPS_BIND_RENDER_TARGET |
                              QELRENDEROPS_BIND_DEPTH_STENCIL)));
   // A staging surface may have no bindings, and structured buffer is the one misc flag it may
   // carry.
   ASSERT(desc->usage != QELRENDEROPS_USAGE_STAGING ||
          (desc->bindFlags == 0 &&
           (desc->miscFlags & ~QELRENDEROPS_MISC_STRUCTURED_BUFFER) == 0));
   CheckSysMem(desc);
}

/* The basic colour formats are the screen-target formats. */
Bool QELRenderOps_IsBasicColorFormat(uint32 format)
{
   return SVGA3dSurface_IsScreenTargetFormat(format);
}

// Accepts just the simplest surfaces: a single-sampled, non-empty 2D image with one mip level and
// one array element, in a screen-target or packed video format and with none of the NOT_BASIC
// flags.
Bool QELRenderOps_IsValidSurfaceDesc(const QELRenderOpsSurfaceDesc *desc)
{
   ASSERT(desc->sampleCount != 0);
   bool formatOk = SVGA3dSurface_IsScreenTargetFormat(desc->format) ||
                   IsPackedVideoFormat(desc->format);
   return formatOk && desc->depth == 1 && desc->width != 0 && desc->height != 0 &&
          desc->numMipLevels == 1 && desc->arraySize == 1 &&
          desc->type == QELRENDEROPS_TYPE_2D &&
          (desc->miscFlags & QELRENDEROPS_MISC_NOT_BASIC) == 0 && desc->sampleCount == 1;
}

// Translates the SVGA flags into a temporary description and applies the same test as above.
// Nothing is defined and no id is used.
Bool QELRenderOps_IsValidSVGASurface(uint64 surfaceFlags, uint32 format,
                                     uint32 numMipLevels, uint32 sampleCount,
                                     const SVGA3dExtent *size, uint32 arraySize)
{
   ASSERT(sampleCount != 0);
   QELRenderOpsSurfaceDesc desc = {};
   desc.format = format;
   desc.width = size->width;
   desc.height = size->height;
   desc.depth = size->depth;
   desc.numMipLevels = numMipLevels;
   desc.arraySize = arraySize;
   desc.bindFlags = uint16(ROUtil_SurfaceFlagsToBindFlags(surfaceFlags));
   desc.miscFlags = uint16(ROUtil_SurfaceFlagsToMiscFlags(surfaceFlags));
   desc.usage = ROUtil_SurfaceFlagsToUsage(surfaceFlags);
   desc.type = ROUtil_SurfaceFlagsToSurfaceType(uint32(surfaceFlags), format, size);
   desc.sampleCount = sampleCount;
   return QELRenderOps_IsValidSurfaceDesc(&desc);
}

namespace {
QELRenderOpsFormatCheck gFormatCheck;
}

void QELRenderOps_SetFormatCheck(QELRenderOpsFormatCheck check)
{
   gFormatCheck = check;
}

// Without an installed check every surface counts as supported.
Bool QELRenderOps_SupportsSurface(const QELRenderOpsSurfaceDesc *desc)
{
   return gFormatCheck == nullptr || gFormatCheck(desc);
}

Bool QELRenderOps_SupportsFormat(uint32 format, uint32 bindFlags)
{
   // Probes with the smallest ordinary surface, a 1x1 2D image with one mip level and one sample.
   // The answer covers format and bindings, not whether a particular size or sample count works.
   QELRenderOpsSurfaceDesc desc = {};
   desc.format = format;
   desc.width = 1;
   desc.height = 1;
   desc.depth = 1;
   desc.numMipLevels = 1;
   desc.arraySize = 1;
   desc.bindFlags = (uint16)bindFlags;
   desc.type = QELRENDEROPS_TYPE_2D;
   desc.sampleCount = 1;
   return QELRenderOps_SupportsSurface(&desc);
}

Bool QELRenderOps_IsCompatibleCopyFormat(uint32 srcFormat, uint32 dstFormat)
{
   /* An id past the format table names no format at all. */
   if (srcFormat > kLastFormat || dstFormat > kLastFormat) {
      return FALSE;
   }
   // The first two rules hold in both directions, but the video rule is one-way: YUY2 may be
   // copied to X8R8G8B8, while that rule does not allow the reverse. Callers must pass source and
   // destination in the right order.
   return SVGA3dSurface_FormatsBitCompatible(srcFormat, dstFormat) ||
          (SVGA3dSurface_IsScreenTargetFormat(srcFormat) &&
           SVGA3dSurface_IsScreenTargetFormat(dstFormat)) ||
          (IsPackedVideoFormat(srcFormat) && dstFormat == SVGA3D_X8R8G8B8);
}

// Returns the live table entry, not a copy, so changes made through it are seen by everyone. The
// range is tested before the bitmap is read, which makes any value of sid acceptable, the invalid
// id included.
QELRenderOpsSurfaceDesc *QELRenderOps_GetSurface(uint32 sid)
{
   ASSERT(QELRenderOps_IsGLLocked());
   if (sid >= S.surfaceCapacity || !TestBit(S.surfaceInUse, sid)) {
      return nullptr;
   }
   return &S.surfaceTable[sid];
}

uint32 QELRenderOps_GetSurfaceFormat(uint32 sid)
{
   const QELRenderOpsSurfaceDesc *desc = QELRenderOps_GetSurface(sid);
   VERIFY(desc != nullptr);
   return desc->format;
}

void QELRenderOps_GetSurfaceSpec(uint32 sid, QELRenderOpsSurfaceDesc *out)
{
   ASSERT(sid != kNone);
   const QELRenderOpsSurfaceDesc *desc = QELRenderOps_GetSurface(sid);
   VERIFY(desc != nullptr);
   *out = *desc;
}

SVGA3dExtent QELRenderOps_GetImageSize(const SVGA3dSurfaceImageId *image)
{
   const QELRenderOpsSurfaceDesc *desc = DefinedSurface(image->sid);
   VERIFY(image->mip < desc->numMipLevels);
   VERIFY(image->face < desc->arraySize);

   auto level = [mip = image->mip](uint32 size) -> uint32 {
      // Each dimension halves per level and stops at 1. A 256x64 surface at mip 7 gives 2x1, as 64
      // >> 7 is 0. The test against 32 is needed because shifting a 32-bit value by its width or
      // more is undefined.
      uint32 shifted = mip < 32 ? size >> mip : 0;
      return shifted == 0 ? 1 : shifted;
   };
   return SVGA3dExtent{ level(desc->width), level(desc->height), level(desc->depth) };
}

void QELRenderOps_GetImageSpec(const SVGA3dSurfaceImageId *image,
                               QELRenderOpsSurfaceDesc *out)
{
   // GetImageSize comes first because it verifies the mip and face. The result describes that one
   // image as a surface of its own, so its numMipLevels and arraySize are 1 and its extent is the
   // level's.
   SVGA3dExtent size = QELRenderOps_GetImageSize(image);
   *out = *DefinedSurface(image->sid);
   out->width = size.width;
   out->height = size.height;
   out->depth = size.depth;
   out->numMipLevels = 1;
   out->arraySize = 1;
}

/* ------------------------------------------------------------------------
 * Maps
 */

Bool QELRenderOps_SupportsMapSurface(uint32 sid)
{
   const QELRenderOpsSurfaceDesc *desc = QELRenderOps_GetSurface(sid);
   ASSERT(desc != nullptr);
   if (desc == nullptr) {
      return FALSE;
   }
   switch (desc->format) {
   case SVGA3D_Z_D24S8:
   case SVGA3D_Z_D15S1:
   case SVGA3D_NV12:
   case SVGA3D_YV12:
      return FALSE;
   default:
      break;
   }
   // Multisampled surfaces can be mapped only if the renderer says so in the capability mask.
   return desc->sampleCount == 1 || QELRenderOps_GetQELCap(QEL_CAP_MAP_MULTISAMPLED);
}

void QELRenderOps_MapSurfaceBox(const QELRenderOpsTable *ops,
                                const SVGA3dSurfaceImageId *image,
                                const SVGA3dVolumeBox *box, uint32 flags,
                                QELRenderOpsMap *map)
{
   ASSERT(ops != nullptr);
   ASSERT(QELRenderOps_IsGLLocked());
   ASSERT((flags & ~QELRENDEROPS_MAP_ALL) == 0);
   ASSERT(flags & (QELRENDEROPS_MAP_READ | QELRENDEROPS_MAP_WRITE));
   ASSERT(!(flags & QELRENDEROPS_MAP_READ) ||
          !(flags & (QELRENDEROPS_MAP_UNSYNCHRONIZED | QELRENDEROPS_MAP_DISCARD)));
   VERIFY(box != nullptr);
   ASSERT(box->w != 0 && box->h != 0 && box->d != 0);

   QELRenderOpsSurfaceDesc imageDesc;
   QELRenderOps_GetImageSpec(image, &imageDesc);
   // The extent is already that of the mip level, so the box check below is given level 0. Passing
   // image->mip there would shrink the extent a second time.
   SVGA3dExtent size = BaseExtent(&imageDesc);
   VERIFY(SVGA3dUtil_IsBoxInImage(imageDesc.format, &size, 0, box));
   VERIFY(SVGA3dUtil_IsBoxInExtent(box, &size));

   flags = NormaliseMapFlags(flags);

   *map = QELRenderOpsMap{};
   // The request is handed over inside the map itself, after the whole record has been reset, so
   // nothing from an earlier use of the same record reaches the renderer.
   map->image = *image;
   map->box = *box;
   map->asyncBuffer = kNone;
   map->flags = flags;
   ops->MapSurfaceBox(map);

   // The renderer must supply a data pointer and leave the box and image as they were.
   ASSERT(map->mapped.data != nullptr);
   ASSERT(std::memcmp(&map->box, box, sizeof *box) == 0);
   ASSERT(map->image.sid == image->sid && map->image.face == image->face &&
          map->image.mip == image->mip);
}

void QELRenderOps_UnmapSurfaceBox(const QELRenderOpsTable *ops, QELRenderOpsMap *map)
{
   ASSERT(ops != nullptr);
   ASSERT(QELRenderOps_IsGLLocked());
   ops->UnmapSurfaceBox(map);
}

void QELRenderOps_MapImage(const QELRenderOpsTable *ops, const SVGA3dSurfaceImageId *image,
                           uint32 flags, QELRenderOpsMap *map)
{
   QELSTAT_INC(MapImage);
   SVGA3dExtent size = QELRenderOps_GetImageSize(image);
   ASSERT(size.width != 0 && size.height != 0 && size.depth != 0);
   SVGA3dVolumeBox box = { 0, 0, 0, size.width, size.height, size.depth };
   QELRenderOps_MapSurfaceBox(ops, image, &box, flags, map);
}

void QELRenderOps_UnmapImage(const QELRenderOpsTable *ops, QELRenderOpsMap *map)
{
   QELSTAT_INC(UnmapImage);
   QELRenderOps_UnmapSurfaceBox(ops, map);
}

void QELRenderOps_MapSurfaceBasic(const SVGA3dSurfaceImageId *image, uint32 flags,
                                  QELRenderOpsMap *map)
{
   const QELRenderOpsTable *ops = QELRenderOps_GetTable();
   ASSERT(QELRenderOps_IsGLLocked());
   ASSERT(flags >= 1 && flags <= 3);
   ASSERT(QELRenderOps_SupportsMapSurface(image->sid));
   // Tested before the count goes up: a second basic map while one is open needs the multiple-maps
   // capability.
   ASSERT(S.basicMapCount == 0 || QELRenderOps_GetQELCap(QEL_CAP_MULTIPLE_MAPS));

   S.basicMapCount++;
   QELRenderOps_MapImage(ops, image, flags, map);

   ASSERT(map->mapped.format == QELRenderOps_GetSurfaceFormat(image->sid));
   ASSERT(map->mapped.data != nullptr);
}

// Every MapSurfaceBasic has to be closed here. Closing it with UnmapImage would leave the count
// raised, and the next basic map would be taken for an overlapping one.
void QELRenderOps_UnmapSurfaceBasic(QELRenderOpsMap *map)
{
   ASSERT(S.basicMapCount != 0);
   S.basicMapCount--;
   QELRenderOps_UnmapImage(QELRenderOps_GetTable(), map);
}

/* ------------------------------------------------------------------------
 * Transfers
 */

void QELRenderOps_UploadSysMemToSurfaceOps(const QELRenderOpsTable *ops,
                                           const SVGA3dBltImage *src,
                                           const SVGA3dSurfaceImageId *dst, uint32 flags,
                                           const SVGA3dVolumeCopyBox *box)
{
   ASSERT(ops != nullptr && ops->UploadSysMemToSurface != nullptr);
   ASSERT(QELRenderOps_IsGLLocked());

   CheckTransfer(DefinedSurface(dst->sid), dst, src, box, true);

   ASSERT((flags & ~(QELRENDEROPS_MAP_WRITE | QELRENDEROPS_MAP_UNSYNCHRONIZED |
                     QELRENDEROPS_MAP_DISCARD)) == 0);
   // Both WRITE and DISCARD are forced on, so the normalisation never turns an upload into a read.
   // Of the caller's flags only UNSYNCHRONIZED makes a difference.
   flags = NormaliseMapFlags(flags | QELRENDEROPS_MAP_WRITE | QELRENDEROPS_MAP_DISCARD);
   ops->UploadSysMemToSurface(src, dst, flags, box);
}

void QELRenderOps_UploadSysMemToSurface(const SVGA3dBltImage *src,
                                        const SVGA3dSurfaceImageId *dst, uint32 flags,
                                        const SVGA3dVolumeCopyBox *box)
{
   QELRenderOps_UploadSysMemToSurfaceOps(QELRenderOps_GetTable(), src, dst, flags, box);
}

void QELRenderOps_DownloadSurfaceToSysMemOps(const QELRenderOpsTable *ops,
                                             const SVGA3dSurfaceImageId *src,
                                             SVGA3dBltImage *dst,
                                             const SVGA3dVolumeCopyBox *box)
{
   ASSERT(ops != nullptr && ops->DownloadSurfaceToSysMem != nullptr);
   ASSERT(QELRenderOps_IsGLLocked());

   CheckTransfer(DefinedSurface(src->sid), src, dst, box, false);
   ops->DownloadSurfaceToSysMem(src, dst, box);
}

void QELRenderOps_DownloadSurfaceToSysMem(const SVGA3dSurfaceImageId *src,
                                          SVGA3dBltImage *dst,
                                          const SVGA3dVolumeCopyBox *box)
{
   QELRenderOps_DownloadSurfaceToSysMemOps(QELRenderOps_GetTable(), src, dst, box);
}

void QELRenderOps_UploadSysMemToSurfaceMS(const SVGA3dBltImage *srcs, uint32 numSamples,
                                          const SVGA3dSurfaceImageId *dst)
{
   const QELRenderOpsTable *ops = QELRenderOps_GetTable();
   ASSERT(QELRenderOps_IsGLLocked());
   // The multisample entries are optional in this path's view, so the slot is verified before use,
   // as in the download below.
   VERIFY(ops->UploadSysMemToSurfaceMS != nullptr);

   CheckSampleImages(dst, srcs, numSamples);
   ops->UploadSysMemToSurfaceMS(srcs, numSamples, dst);
}

void QELRenderOps_DownloadSurfaceToSysMemMS(const SVGA3dSurfaceImageId *src,
                                            SVGA3dBltImage *dsts, uint32 numSamples)
{
   const QELRenderOpsTable *ops = QELRenderOps_GetTable();
   ASSERT(QELRenderOps_IsGLLocked());
   VERIFY(ops->DownloadSurfaceToSysMemMS != nullptr);

   CheckSampleImages(src, dsts, numSamples);
   ops->DownloadSurfaceToSysMemMS(src, dsts, numSamples);
}

/* ------------------------------------------------------------------------
 * Contexts
 */

uint32 QELRenderOps_GetContextState(uint32 cid)
{
   VERIFY(cid < QELRENDEROPS_MAX_CONTEXTS);
   // Two bits per context, 32 contexts to a word. 0 means undefined, 1 a context defined with dx
   // false and 2 one defined with dx true. Both bits set can only come from a define without a
   // destroy in between.
   uint32 state = (S.contextBits->words[cid / 32] >> (2 * (cid % 32))) & 3;
   ASSERT(state != 3);
   return state;
}

uint32 QELRenderOps_DefineContext(Bool dx)
{
   const QELRenderOpsTable *ops = QELRenderOps_GetTable();
   ASSERT(QELRenderOps_IsGLLocked());
   VERIFY(ops->DefineContext != nullptr);

   uint32 cid = ops->DefineContext(dx);
   if (cid == QELRENDEROPS_INVALID_ID) {
      return cid;   /* the renderer has no room: the caller refuses the define */
   }
   VERIFY(cid < QELRENDEROPS_MAX_CONTEXTS);
   ASSERT(QELRenderOps_GetContextState(cid) == 0);
   // Context 33 with dx set marks bit 67, which is bit 3 of word 1. GetContextState reads word 33
   // / 32 = 1, shifts by 2 and gets 2.
   SetBit(S.contextBits->words, 2 * cid + (dx ? 1 : 0));
   return cid;
}

void QELRenderOps_DestroyContext(uint32 cid)
{
   const QELRenderOpsTable *ops = QELRenderOps_GetTable();
   ASSERT(QELRenderOps_IsGLLocked());
   VERIFY(cid < QELRENDEROPS_MAX_CONTEXTS);
   ASSERT(QELRenderOps_GetContextState(cid) != 0);

   ops->DestroyContext(cid);
   // Both bits are cleared, so the kind of context need not be looked up. This follows the
   // renderer's call, and until then the context still reads as defined.
   ClearBit(S.contextBits->words, 2 * cid);
   ClearBit(S.contextBits->words, 2 * cid + 1);
}
