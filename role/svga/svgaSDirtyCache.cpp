/*
 * svgaSDirtyCache.cpp --
 *
 *    Sub-resource dirty state of surfaces (see svgaSDirtyCache.h).
 */
#include "role/svga/svgaSDirtyCache.h"

#include "base/util.h"
#include "public/qelMemMgr.h"
#include "public/qelStatsInfo.h"
#include "role/svga/qsvga3d.h"
#include "public/svga3d_commands.h"
#include "public/qelRenderOps.h"

#include <algorithm>
#include <cstring>

// Tracks the state of each surface image with as little storage as possible. A surface's dirtySlot
// holds either a uniform state or the index of a record in one static table, and the first write
// that makes images differ moves it from the former to the latter. The queries accept both forms,
// except GetImageState, which needs a record. Setting the whole surface or freeing its record
// returns it to the uniform form. Allocation requests maintenance when space runs short, and
// Cleanup then turns records back into uniform states.
QELSTAT_DEFINE_TIMED(DirtySetImageState, "SVGASDirtyCache_SetImageState");
QELSTAT_DEFINE_TIMED(DirtySetRecordBits, "SVGASDirtyCache_SetRecordBits");
QELSTAT_DEFINE_TIMED(DirtySetFully, "SVGASDirtyCache_SetFully");
QELSTAT_DEFINE_TIMED(DirtyAllocRecord, "SVGASDirtyCache_AllocRecord");
QELSTAT_DEFINE_TIMED(DirtyFreeRecord, "SVGASDirtyCache_FreeRecord");
QELSTAT_DEFINE_TIMED(DirtyCleanup, "SVGASDirtyCache_Cleanup");
QELSTAT_DEFINE_TIMED(DirtyVerify, "SVGASDirtyCache_Verify");
QELSTAT_DEFINE_COUNTER(DirtyGetImageState, "SVGASDirtyCache_GetImageState");
QELSTAT_DEFINE_COUNTER(DirtyIsFully, "SVGASDirtyCache_IsFully");
QELSTAT_DEFINE_COUNTER(DirtyHasAny, "SVGASDirtyCache_HasAny");
QELSTAT_DEFINE_COUNTER(DirtyIsFullyCleanOrInvalidated, "SVGASDirtyCache_IsFullyCleanOrInvalidated");
QELSTAT_DEFINE_COUNTER(DirtyIsFullyCleanFast, "SVGASDirtyCache_IsFullyCleanFast");
QELSTAT_DEFINE_COUNTER(DirtyIsFullyClean, "SVGASDirtyCache_IsFullyClean");
QELSTAT_DEFINE_COUNTER(DirtyTooFull, "SVGASDirtyCache_TooFull");
QELSTAT_DEFINE_COUNTER(DirtySetMode, "SVGASDirtyCache_SetMode");
QELSTAT_DEFINE_COUNTER(DirtyAllocRecordTooFull, "SVGASDirtyCache_AllocRecordTooFull");
QELSTAT_DEFINE_COUNTER(DirtyCleanupTooFull, "SVGASDirtyCache_CleanupTooFull");

namespace {

constexpr uint32 kMapWords = SVGASDIRTYCACHE_NUM_RECORDS / 64;
/* The limits of TooFull. */
constexpr uint64 kArrayReserve = 81920;
// Compared after adding the reserve, so 311295 allocated bytes still pass and 311296 are too full.
constexpr uint64 kArrayLimit = 393215;
// At 16373 records in use 11 slots are left and the cache is not yet too full; the next record
// tips it.
constexpr uint32 kMaxRecordsInUse = 16373;

typedef struct SVGASDirtyCache {
   SVGASDirtyCacheRecord records[SVGASDIRTYCACHE_NUM_RECORDS];
   uint64 freeMap[kMapWords];   /* bit set: slot in use; slots 0-4 always */
   // Equals the number of bits set in freeMap, so each change to a map bit goes with a change
   // here.
   uint32 recordsInUse;
   // Sum of 4 * arraySize over the array records; inline records add nothing.
   uint32 allocatedBytes;
   uint32 mode;
} SVGASDirtyCache;

// The map word 0x1F sets bits 0 to 4 and recordsInUse starts at 5 to match, so the first slot
// handed out is 5.
SVGASDirtyCache gDirty = {
   {},
   { 0x1F },
   SVGASDIRTYCACHE_FIRST_RECORD,
   0,
   SVGASDIRTYCACHE_MODE_NONE,
};

Bool
IsLoaded(const QSVGASurface *surface)
{
   return surface->renderId != QELRENDEROPS_INVALID_ID;
}

Bool
HasRecord(const QSVGASurface *surface)
{
   return surface->dirtySlot >= SVGASDIRTYCACHE_FIRST_RECORD;
}

Bool
MapBit(uint32 slot)
{
   return (gDirty.freeMap[slot / 64] >> (slot % 64)) & 1;
}

void
SetMapBit(uint32 slot, Bool on)
{
   // Slot 70, for example, is bit 6 of word 1.
   uint64 bit = 1ull << (slot % 64);
   if (on) {
      gDirty.freeMap[slot / 64] |= bit;
   } else {
      gDirty.freeMap[slot / 64] &= ~bit;
   }
}

/* The record of a surface that has one. */
SVGASDirtyCacheRecord *
RecordOf(const QSVGASurface *surface)
{
   uint32 index = surface->dirtySlot;
   VERIFY(index >= SVGASDIRTYCACHE_FIRST_RECORD && index < SVGASDIRTYCACHE_NUM_RECORDS);
   SVGASDirtyCacheRecord *r = &gDirty.records[index];
   ASSERT(r->kind != SVGASDIRTYCACHE_KIND_FREE);
   // Surface and record must name each other; a stale dirtySlot would otherwise reach the state of
   // another surface.
   VERIFY(r->sid == surface->sid);
   return r;
}

uint32 *
ArrayOf(const SVGASDirtyCacheRecord *r)
{
   uint32 *array;
   // The pointer is copied bytewise because records are packed at 13 bytes, so words is not
   // aligned for a pointer.
   memcpy(&array, r->words, sizeof array);
   return array;
}

/* The bytes of the slice words of a kind 1 or 2 record (inline words are unaligned). */
uint8 *
SliceWords(SVGASDirtyCacheRecord *r)
{
   // The kind decides how words is read, so it must be set before the first ReadWord or WriteWord
   // on a new record.
   if (r->kind == SVGASDIRTYCACHE_KIND_INLINE) {
      return r->words;
   }
   VERIFY(r->kind == SVGASDIRTYCACHE_KIND_ARRAY);
   uint32 *array = ArrayOf(r);
   VERIFY(array != NULL);
   return reinterpret_cast<uint8 *>(array);
}

uint32
ReadWord(SVGASDirtyCacheRecord *r, uint32 slice)
{
   uint32 word;
   memcpy(&word, SliceWords(r) + 4 * slice, sizeof word);
   return word;
}

void
WriteWord(SVGASDirtyCacheRecord *r, uint32 slice, uint32 word)
{
   memcpy(SliceWords(r) + 4 * slice, &word, sizeof word);
}

uint32
TrackedMips(const QSVGASurface *surface)
{
   // A slice word has room for 16 mips of 2 bits; further mips have no state of their own.
   return std::min<uint32>(surface->numMipLevels, SVGASDIRTYCACHE_MAX_MIPS);
}

uint32
SliceCount(const SVGASDirtyCacheRecord *r, const QSVGASurface *surface)
{
   if (r->kind == SVGASDIRTYCACHE_KIND_INLINE) {
      // The inline form was chosen from arraySize when the record was made, so arraySize must not
      // grow past two while the record lives.
      VERIFY(surface->arraySize <= SVGASDIRTYCACHE_INLINE_SLICES);
   }
   return surface->arraySize;
}

/* Calls fn(state) for every tracked image of a surface's record, until fn returns FALSE. */
template <typename Fn>
void
ForEachImage(const QSVGASurface *surface, Fn fn)
{
   SVGASDirtyCacheRecord *r = RecordOf(surface);
   if (r->kind == SVGASDIRTYCACHE_KIND_SINGLE) {
      // There are no slice words to read here: fn sees the value 5 once, which matches none of the
      // four image states.
      fn(SVGASDIRTYCACHE_SINGLE_IMAGE);
      return;
   }
   uint32 slices = SliceCount(r, surface);
   uint32 mips = TrackedMips(surface);
   for (uint32 s = 0; s < slices; s++) {
      uint32 word = ReadWord(r, s);
      for (uint32 m = 0; m < mips; m++) {
         // Mip 0 sits in the lowest two bits. A word of 0x24 yields 0, 1, 2 for mips 0 to 2, and 0
         // above.
         if (!fn((word >> (2 * m)) & 3)) {
            return;
         }
      }
   }
}

// Returns the slot to the map, frees a slice array and leaves the surface uniformly clean.
// Whatever states the images had are lost, so a caller that wants another uniform state must store
// it afterwards.
void
ReleaseRecord(QSVGASurface *surface)
{
   uint32 index = surface->dirtySlot;
   VERIFY(index < SVGASDIRTYCACHE_NUM_RECORDS);
   SVGASDirtyCacheRecord *r = &gDirty.records[index];
   VERIFY(r->kind != SVGASDIRTYCACHE_KIND_FREE);
   VERIFY(r->sid == surface->sid);
   r->sid = SVGA3D_INVALID_ID;
   VERIFY(MapBit(index));
   SetMapBit(index, FALSE);
   switch (r->kind) {
   case SVGASDIRTYCACHE_KIND_ARRAY: {
      // The size is computed again from arraySize rather than stored, so it must be unchanged
      // since the array was allocated, or the sized free and the byte count go wrong.
      uint32 bytes = 4u * surface->arraySize;
      VERIFY(gDirty.allocatedBytes >= bytes);
      QELMemMgr_FreeSized(QELMMPool_SVGASDirtyCache, ArrayOf(r), bytes);
      gDirty.allocatedBytes -= bytes;
      break;
   }
   case SVGASDIRTYCACHE_KIND_INLINE:
   case SVGASDIRTYCACHE_KIND_SINGLE:
      break;
   default:
      NOT_REACHED();
   }
   // Cleared only after the switch, because ArrayOf reads the pointer out of these bytes.
   memset(r->words, 0, sizeof r->words);
   r->kind = SVGASDIRTYCACHE_KIND_FREE;
   // Strictly greater, so the count can never drop below the five reserved slots.
   VERIFY(gDirty.recordsInUse > SVGASDIRTYCACHE_FIRST_RECORD);
   gDirty.recordsInUse--;
   surface->dirtySlot = QSVGA_IMAGE_CLEAN;
}

} // namespace


uint32
SVGASDirtyCache_GetImageState(const QSVGASurface *surface, uint32 slice, uint32 mip)
{
   QELSTAT_INC(DirtyGetImageState);
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(mip < SVGASDIRTYCACHE_MAX_MIPS && slice < SVGASDIRTYCACHE_MAX_SLICES);
   VERIFY(mip < surface->numMipLevels && slice < surface->arraySize);
   // A surface in the uniform form fails the check in RecordOf, so callers look at dirtySlot
   // first.
   SVGASDirtyCacheRecord *r = RecordOf(surface);
   if (r->kind == SVGASDIRTYCACHE_KIND_SINGLE) {
      return SVGASDIRTYCACHE_SINGLE_IMAGE;
   }
   VERIFY(slice < SliceCount(r, surface));
   return (ReadWord(r, slice) >> (2 * mip)) & 3;
}


// Writes one image's two bits by record index. The record needs its kind and slice words in place
// already: ReadWord picks the storage by kind, and the neighbouring bits are kept as they are.
void
SVGASDirtyCache_SetRecordBits(uint32 record, uint32 slice, uint32 mip, uint32 state)
{
   QELSTAT_TIME_SCOPE(DirtySetRecordBits);
   VERIFY(record >= SVGASDIRTYCACHE_FIRST_RECORD && record < SVGASDIRTYCACHE_NUM_RECORDS);
   VERIFY(state <= QSVGA_IMAGE_RENAMED && mip < SVGASDIRTYCACHE_MAX_MIPS);
   SVGASDirtyCacheRecord *r = &gDirty.records[record];
   VERIFY(slice < SVGASDIRTYCACHE_MAX_SLICES);
   if (r->kind == SVGASDIRTYCACHE_KIND_INLINE) {
      VERIFY(slice < SVGASDIRTYCACHE_INLINE_SLICES);
   } else {
      /* The array holds one word per slice of the record's surface. */
      uint32 sid = r->sid;
      const QSVGASurface *surface = SVGA3dSurfaceHT_Lookup(sid);
      // For an array record the bound is the surface's arraySize, found through the sid, so the
      // surface must be in the table and its dirtySlot must already point back here.
      VERIFY(surface != NULL && surface->dirtySlot == record);
      VERIFY(slice < surface->arraySize);
   }
   uint32 word = ReadWord(r, slice);
   // Clears the image's two bits, then sets them. Putting state 3 at mip 1 of 0x24 gives 0x20 and
   // then 0x2C.
   WriteWord(r, slice, (word & ~(3u << (2 * mip))) | (state << (2 * mip)));
}


// Writes through to an existing record, or creates one when the new state differs from the uniform
// one. The loop goes round at most twice: a single-image record is freed first, and the second
// pass then finds the uniform form.
void
SVGASDirtyCache_SetImageState(QSVGASurface *surface, uint32 slice, uint32 mip, uint32 state)
{
   QELSTAT_TIME_SCOPE(DirtySetImageState);
   ASSERT(QSVGA_IsGLLocked());
   for (;;) {
      VERIFY(state <= QSVGA_IMAGE_RENAMED);
      SVGASDirtyCache_Verify(surface);
      VERIFY(mip < SVGASDIRTYCACHE_MAX_MIPS && slice < SVGASDIRTYCACHE_MAX_SLICES);
      VERIFY(mip < surface->numMipLevels && slice < surface->arraySize);

      if (!HasRecord(surface)) {
         // Saved now, because AllocRecord overwrites dirtySlot with the record index.
         uint32 uniform = surface->dirtySlot;
         if (uniform == state) {
            return;
         }
         // With one image, setting it is the same as setting the whole surface, so no record is
         // needed.
         if (surface->numMipLevels == 1 && surface->arraySize == 1) {
            SVGASDirtyCache_SetFully(surface, state);
            return;
         }
         // Marking every image rendered overstates what changed but hides nothing. Clean and
         // invalidated go on to a record, since spreading them would erase the rendered state of
         // other images.
         if (gDirty.mode == SVGASDIRTYCACHE_MODE_COLLAPSE && state != QSVGA_IMAGE_CLEAN &&
             state != QSVGA_IMAGE_INVALIDATED) {
            VERIFY(state == QSVGA_IMAGE_RENDERED);
            SVGASDirtyCache_SetFully(surface, QSVGA_IMAGE_RENDERED);
            return;
         }

         uint32 index = SVGASDirtyCache_AllocRecord(surface);
         SVGASDirtyCacheRecord *r = &gDirty.records[index];
         if (surface->arraySize < 3) {
            r->kind = SVGASDIRTYCACHE_KIND_INLINE;
         } else {
            uint32 bytes = 4u * surface->arraySize;
            uint32 *array =
               static_cast<uint32 *>(QELMM_SafeMalloc(QELMMPool_SVGASDirtyCache, bytes));
            memcpy(r->words, &array, sizeof array);
            gDirty.allocatedBytes += bytes;
            r->kind = SVGASDIRTYCACHE_KIND_ARRAY;
            // AllocRecord made its own check before these bytes were counted, so the limit is
            // tested again.
            if (SVGASDirtyCache_TooFull()) {
               QSVGA_RequestCacheMaintenance();
            }
         }
         // The reserved value 4 does not fit in two bits and would spill into the next mip, so its
         // images start as clean.
         uint32 fill = uniform == SVGASDIRTYCACHE_UNIFORM_RESERVED ? (uint32)QSVGA_IMAGE_CLEAN : uniform;
         uint32 word = 0;
         for (uint32 m = 0; m < TrackedMips(surface); m++) {
            // Repeats the old state for each mip: rendered over three mips gives 1 | 4 | 16 =
            // 0x15.
            word |= fill << (2 * m);
         }
         // Every word is written, since the slice array comes from malloc with undefined contents.
         for (uint32 s = 0; s < surface->arraySize; s++) {
            WriteWord(r, s, word);
         }
         SVGASDirtyCache_SetRecordBits(index, slice, mip, state);
         return;
      }

      SVGASDirtyCacheRecord *r = RecordOf(surface);
      if (r->kind != SVGASDIRTYCACHE_KIND_SINGLE) {
         SVGASDirtyCache_SetRecordBits(surface->dirtySlot, slice, mip, state);
         return;
      }
      /* A single-image record gives way to the uniform state. */
      ASSERT(slice == 0 && mip == 0);
      ASSERT(state == QSVGA_IMAGE_CLEAN || state == QSVGA_IMAGE_INVALIDATED);
      // Leaves dirtySlot at clean, so the next pass takes the branch without a record.
      SVGASDirtyCache_FreeRecord(surface);
      slice = 0;
      mip = 0;
   }
}


void
SVGASDirtyCache_SetFully(QSVGASurface *surface, uint32 state)
{
   QELSTAT_TIME_SCOPE(DirtySetFully);
   ASSERT(QSVGA_IsGLLocked());
   VERIFY(state <= SVGASDIRTYCACHE_UNIFORM_RESERVED);
   SVGASDirtyCache_Verify(surface);
   if (HasRecord(surface)) {
      SVGASDirtyCache_FreeRecord(surface);
      VERIFY(!HasRecord(surface));
   }
   // Stored last, because freeing the record has just set dirtySlot to clean.
   surface->dirtySlot = (uint16)state;
}


void
SVGASDirtyCache_FreeRecord(QSVGASurface *surface)
{
   QELSTAT_TIME_SCOPE(DirtyFreeRecord);
   ASSERT(QSVGA_IsGLLocked());
   if (!HasRecord(surface)) {
      // Without a record this still resets the surface: a uniform rendered or invalidated state
      // becomes clean.
      surface->dirtySlot = QSVGA_IMAGE_CLEAN;
      return;
   }
   ReleaseRecord(surface);
}


Bool
SVGASDirtyCache_IsFully(const QSVGASurface *surface, uint32 state)
{
   QELSTAT_INC(DirtyIsFully);
   ASSERT(state <= SVGASDIRTYCACHE_SINGLE_IMAGE);
   if (!HasRecord(surface)) {
      return surface->dirtySlot == state;
   }
   Bool all = TRUE;
   ForEachImage(surface, [&](uint32 s) {
      // Stops at the first image that differs, so the last value written to all is the answer.
      all = s == state;
      return all;
   });
   return all;
}


Bool
SVGASDirtyCache_HasAny(const QSVGASurface *surface, uint32 state)
{
   QELSTAT_INC(DirtyHasAny);
   if (!HasRecord(surface)) {
      return surface->dirtySlot == state;
   }
   Bool any = FALSE;
   ForEachImage(surface, [&](uint32 s) {
      any = s == state;
      return !any;
   });
   return any;
}


Bool
SVGASDirtyCache_IsFullyCleanOrInvalidated(const QSVGASurface *surface)
{
   QELSTAT_INC(DirtyIsFullyCleanOrInvalidated);
   if (!HasRecord(surface)) {
      return surface->dirtySlot == QSVGA_IMAGE_CLEAN ||
             surface->dirtySlot == QSVGA_IMAGE_INVALIDATED;
   }
   Bool all = TRUE;
   ForEachImage(surface, [&](uint32 s) {
      all = s == QSVGA_IMAGE_CLEAN || s == QSVGA_IMAGE_INVALIDATED;
      return all;
   });
   return all;
}


Bool
SVGASDirtyCache_IsFullyCleanFast(const QSVGASurface *surface)
{
   QELSTAT_INC(DirtyIsFullyCleanFast);
   if (!HasRecord(surface)) {
      return surface->dirtySlot == QSVGA_IMAGE_CLEAN;
   }
   SVGASDirtyCacheRecord *r = RecordOf(surface);
   if (r->kind == SVGASDIRTYCACHE_KIND_SINGLE) {
      // Agrees with IsFully for the clean state, which compares 5 with 0 here; Verify asserts that
      // the two functions match.
      return FALSE;
   }
   uint32 mips = TrackedMips(surface);
   // Shifting a 32-bit value by 32 is undefined, so 16 mips take the full mask directly. Three
   // mips give (1 << 6) - 1 = 0x3F.
   uint32 mask = mips >= 16 ? 0xFFFFFFFFu : (1u << (2 * mips)) - 1;
   uint32 bits = 0;
   uint32 slices = SliceCount(r, surface);
   for (uint32 s = 0; s < slices; s++) {
      // Clean is 0, so the OR of all slice words has a bit set as soon as one image is not clean.
      bits |= ReadWord(r, s);
   }
   return (bits & mask) == 0;
}


Bool
SVGASDirtyCache_IsFullyClean(const QSVGASurface *surface)
{
   QELSTAT_INC(DirtyIsFullyClean);
   SVGASDirtyCache_Verify(surface);
   return SVGASDirtyCache_IsFullyCleanFast(surface);
}


void
SVGASDirtyCache_Verify(const QSVGASurface *surface)
{
   QELSTAT_TIME_SCOPE(DirtyVerify);
   ASSERT(SVGASDirtyCache_IsFullyCleanFast(surface) ==
          SVGASDirtyCache_IsFully(surface, QSVGA_IMAGE_CLEAN));
   if (IsLoaded(surface)) {
      ASSERT(surface->dirtySlot != SVGASDIRTYCACHE_UNIFORM_RESERVED);
   } else if (surface->dirtySlot != SVGASDIRTYCACHE_UNIFORM_RESERVED) {
      ASSERT(!SVGASDirtyCache_HasAny(surface, QSVGA_IMAGE_RENDERED));
      ASSERT(!SVGASDirtyCache_HasAny(surface, QSVGA_IMAGE_RENAMED));
   }
   UNUSED_PARAM(surface);
}


Bool
SVGASDirtyCache_TooFull(void)
{
   QELSTAT_INC(DirtyTooFull);
   // Widened to 64 bits so that adding the reserve cannot wrap.
   return (uint64)gDirty.allocatedBytes + kArrayReserve > kArrayLimit ||
          gDirty.recordsInUse > kMaxRecordsInUse;
}


// Takes the lowest free slot and points the surface at it. The record comes back with kind free,
// and RecordOf asserts against that, so the caller must set the kind and fill the words before any
// query.
uint32
SVGASDirtyCache_AllocRecord(QSVGASurface *surface)
{
   QELSTAT_TIME_SCOPE(DirtyAllocRecord);
   ASSERT(QSVGA_IsGLLocked());
   uint32 index = SVGASDIRTYCACHE_NUM_RECORDS;
   for (uint32 w = 0; w < kMapWords; w++) {
      // Full words are skipped, as __builtin_ctzll is undefined for 0. With the word at 0x1F, the
      // lowest set bit of its complement is 5.
      if (gDirty.freeMap[w] != ~0ull) {
         index = w * 64 + (uint32)__builtin_ctzll(~gDirty.freeMap[w]);
         break;
      }
   }
   VERIFY(index < SVGASDIRTYCACHE_NUM_RECORDS);
   ASSERT(index >= SVGASDIRTYCACHE_FIRST_RECORD);
   SetMapBit(index, TRUE);
   gDirty.recordsInUse++;

   SVGASDirtyCacheRecord *r = &gDirty.records[index];
   memset(r, 0, sizeof *r);
   r->sid = surface->sid;
   surface->dirtySlot = (uint16)index;
   ASSERT(r->kind == SVGASDIRTYCACHE_KIND_FREE);

   // Tested after the count went up, so the request is made while slots are still left; a search
   // that finds none fails the check above.
   if (SVGASDirtyCache_TooFull()) {
      QELSTAT_INC(DirtyAllocRecordTooFull);
      QSVGA_RequestCacheMaintenance();
   }
   return index;
}


void
SVGASDirtyCache_Cleanup(void)
{
   QELSTAT_TIME_SCOPE(DirtyCleanup);
   ASSERT(QSVGA_IsGLLocked());
   // Walks by slot index and reads the map afresh at each step, so fn may free the record it is
   // given.
   auto forEachRecord = [](auto fn) {
      for (uint32 i = SVGASDIRTYCACHE_FIRST_RECORD; i < SVGASDIRTYCACHE_NUM_RECORDS; i++) {
         if (!MapBit(i)) {
            continue;
         }
         uint32 sid = gDirty.records[i].sid;
         VERIFY(sid != SVGA3D_INVALID_ID);
         QSVGASurface *surface = SVGA3dSurfaceHT_Lookup(sid);
         VERIFY(surface != NULL && surface->dirtySlot == i);
         fn(surface);
      }
   };

   if (gDirty.mode == SVGASDIRTYCACHE_MODE_NONE) {
      forEachRecord([](QSVGASurface *surface) {
         ASSERT(IsLoaded(surface));
         // In this mode every record goes and its surface becomes clean, whatever its images held.
         SVGASDirtyCache_FreeRecord(surface);
      });
      ASSERT(gDirty.recordsInUse == SVGASDIRTYCACHE_FIRST_RECORD);
      ASSERT(!SVGASDirtyCache_TooFull());
      return;
   }

   // The first pass keeps every image state: only records whose images all agree collapse to the
   // matching uniform value. Single-image records report 5, match no state and stay.
   forEachRecord([](QSVGASurface *surface) {
      SVGASDirtyCache_Verify(surface);
      if (SVGASDirtyCache_IsFullyCleanFast(surface)) {
         SVGASDirtyCache_FreeRecord(surface);
         return;
      }
      for (uint32 state : { QSVGA_IMAGE_RENDERED, QSVGA_IMAGE_INVALIDATED, QSVGA_IMAGE_RENAMED }) {
         if (SVGASDirtyCache_IsFully(surface, state)) {
            SVGASDirtyCache_SetFully(surface, state);
            return;
         }
      }
   });
   if (SVGASDirtyCache_TooFull()) {
      QELSTAT_INC(DirtyCleanupTooFull);
      // Still too full, so invalidated marks are given up: a surface mixing clean and invalidated
      // images becomes clean. Records with a rendered or renamed image are kept.
      forEachRecord([](QSVGASurface *surface) {
         if (SVGASDirtyCache_IsFullyCleanOrInvalidated(surface)) {
            SVGASDirtyCache_FreeRecord(surface);
         }
      });
      ASSERT(!SVGASDirtyCache_TooFull());
   }
}


void
SVGASDirtyCache_SetMode(uint32 mode)
{
   QELSTAT_INC(DirtySetMode);
   // Existing records stay as they are; the mode takes effect at the next SetImageState or
   // Cleanup.
   gDirty.mode = mode;
}


uint32
SVGASDirtyCache_RecordsInUse(void)
{
   return gDirty.recordsInUse;
}


uint32
SVGASDirtyCache_AllocatedBytes(void)
{
   return gDirty.allocatedBytes;
}


const SVGASDirtyCacheRecord *
SVGASDirtyCache_GetRecord(uint32 record)
{
   // Checks the range only, so a free or reserved slot can be read too. The pointer refers to the
   // live table and its contents change with later calls.
   VERIFY(record < SVGASDIRTYCACHE_NUM_RECORDS);
   return &gDirty.records[record];
}
