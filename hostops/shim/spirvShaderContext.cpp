/*
 * spirvShaderContext.cpp --
 *
 *    Id allocation and id records of a SPIR-V module.
 */

#include "hostops/shim/spirvShaderContext.h"

#include "base/util.h"
#include "public/qelMemMgr.h"
#include "public/qelStatsInfo.h"

#include <bit>
#include <cstdint>
#include <cstring>

QELSTAT_DEFINE_TIMED(StSpirvShaderContextEnlargeMaxIdUsed, "SpirvShaderContext_EnlargeMaxIdUsed");

#define SPIRV_CTX_POOL QELMMPool_Shim3DParse

/*
 * The constant map. Most keys a translation asks for are 32-bit scalars
 * (each vector constant looks its components up too): a key of kind
 * float32, int32 or uint32 with one word goes to the table of its kind,
 * whose 8-byte slots hold the value and the id themselves, so a lookup
 * reads one slot. Every other key (vectors, 64-bit and bool scalars, keys
 * with more words) is an entry in insertion order in blocks of 1024 that
 * never move, found through an index of 4-byte slots.
 *
 * Both use open addressing with linear probing; a scalar table grows when
 * three quarters full, the index when half full, each to four times its
 * slots: a growth files every value or entry again, and growing fourfold
 * does that a third as often as doubling, for tables that may be a
 * quarter as full. With 2^k index
 * slots an entry's home is the low k bits of its hash; a slot holds the
 * entry number + 1 in its low k bits (the index is at most half full, so
 * it fits) and the hash's other bits as a tag, so a lookup compares keys
 * only where the tags agree. Each entry keeps its hash, so the index is
 * rebuilt without hashing again. Large tables, the index and the entry
 * blocks come from the thread's block cache, so the next context on the
 * thread reuses them.
 */
struct SpirvConstantMapEntry {
   uint32 kind;
   uint32 id;
   uint32 words[4];
   uint32 hash;
};

/* A block of entries, from the thread's block cache (spirvDynBuf.h). */
struct SpirvConstantMapBlock {
   SpirvConstantMapEntry *entries;
   size_t bytes;                      /* real size of the cached block */
};

struct SpirvScalarSlot {
   uint32 value;
   uint32 id;                         /* 0 marks a free slot */
};

struct SpirvScalarTable {
   SpirvScalarSlot *slots;
   uint32 mask;                       /* slot count - 1 */
   uint32 shift;                      /* 64 - log2(slot count) */
   uint32 count;                      /* values */
   size_t bytes;                      /* a cached table's real size; 0: from the pool */
};

/* The tables of the 32-bit scalar kinds, by kind / 4. */
constexpr uint32 kScalarTables = SPIRV_KIND_UINT32 / 4 + 1;

struct SpirvConstantMap {
   SpirvScalarTable scalars[kScalarTables];
   uint32 *slots;                     /* 0 marks a free slot */
   uint32 mask;                       /* slot count - 1 */
   uint32 count;                      /* entries */
   size_t slotBytes;                  /* a cached index's real size; 0: from the pool */
   SpirvConstantMapBlock *blocks;
   uint32 numBlocks;
};

namespace {

constexpr uint32 kInitialIdRecords = 1024;
constexpr uint32 kInitialTypes = 64;
constexpr uint32 kInitialImageResources = 8;

/* Opcodes whose instructions carry a result type and a result id. */
struct OpcodeRange {
   uint16 first;
   uint16 last;
};

constexpr OpcodeRange kResultOpcodes[] = {
   {1, 1},       {12, 12},     {41, 46},     {48, 52},     {54, 55},
   {57, 57},     {59, 61},     {65, 70},     {77, 84},     {86, 98},
   {100, 107},   {109, 124},   {126, 152},   {154, 191},   {194, 205},
   {207, 215},   {227, 227},   {229, 242},   {245, 245},   {259, 259},
   {261, 271},   {274, 279},   {282, 286},   {291, 296},   {299, 300},
   {303, 316},   {318, 318},   {320, 321},   {323, 326},   {328, 328},
   {4421, 4422}, {4428, 4430}, {4432, 4432}, {5000, 5007}, {5011, 5012},
   {5571, 5575}, {5577, 5577},
};

constexpr uint32
CountResultOpcodes()
{
   uint32 n = 0;
   for (const OpcodeRange &r : kResultOpcodes) {
      n += r.last - r.first + 1u;
   }
   return n;
}

static_assert(CountResultOpcodes() == 247, "result opcode set has 247 opcodes");

constexpr uint32
BitWords(uint32 bits)
{
   return (bits + 63) / 64;
}

inline Bool
TestBit(const uint64 *bits, uint32 index)
{
   return (bits[index / 64] >> (index % 64)) & 1;
}

inline void
SetBit(uint64 *bits, uint32 index)
{
   bits[index / 64] |= (uint64)1 << (index % 64);
}

/* The id's record; ids outside the records are refused in every build. */
inline SpirvIdInfo *
Record(const SpirvShaderContext *ctx,
       uint32 id)
{
   ASSERT(ctx->idInfos != NULL);
   VERIFY(id != 0 && id < ctx->numIdInfos);
   return &ctx->idInfos[id];
}

inline Bool
RecordIsDefined(const SpirvIdInfo *r)
{
   return r->kind != SPIRV_KIND_EMPTY || r->cached != 0 || r->info != NULL;
}

/* Size of the info record of a kind, 0 for none, and whether it starts "not filled". */
size_t
InfoSize(uint32 kind,
         uint32 *filledWords)  // OUT: leading words set to SPIRV_KIND_EMPTY
{
   *filledWords = 0;
   switch (kind) {
   case SPIRV_KIND_CONSTANT:
      *filledWords = 1;
      return sizeof(SpirvConstantKey);
   case SPIRV_KIND_STRUCT:
   case SPIRV_KIND_ARRAY:
   case SPIRV_KIND_IMAGE:
      *filledWords = 1;
      return 8;
   case SPIRV_KIND_FUNCTION:
      *filledWords = 2;
      return 8;
   case SPIRV_KIND_SAMPLED_IMAGE:
   case SPIRV_KIND_POINTER:
   case SPIRV_KIND_POINTER_IMAGE:
   case SPIRV_KIND_POINTER_SAMPLER:
   case SPIRV_KIND_POINTER_SAMPLED_IMAGE:
   case SPIRV_KIND_TEXEL_POINTER_FLOAT32:
   case SPIRV_KIND_TEXEL_POINTER_INT32:
   case SPIRV_KIND_TEXEL_POINTER_UINT32:
   case SPIRV_KIND_VARIABLE:
      return 8;
   case SPIRV_KIND_VALUE:
      return sizeof(SpirvValueInfo);
   default:
      return 0;
   }
}

constexpr uint32 kInitialConstantSlots = 64;
constexpr uint32 kInitialScalarSlots = 32;
constexpr uint32 kConstantBlockShift = 10;
constexpr uint32 kConstantBlockSize = 1u << kConstantBlockShift;
/* Entries stay below half the slots, and slot numbers below 2^31. */
constexpr uint32 kMaxConstants = 1u << 30;
constexpr uint32 kMaxSlots = 1u << 31;

/* The slot count a table of `count` slots grows to. */
inline uint32
GrownSlots(uint32 count)
{
   VERIFY(count < kMaxSlots);
   return count <= kMaxSlots / 4 ? 4 * count : kMaxSlots;
}

/*
 * A block of `bytes` zero bytes: a large one from the thread's block
 * cache (*cachedBytes its real size), a small one from the pool
 * (*cachedBytes 0).
 */
void *
NewZeroedBlock(size_t bytes,
               size_t *cachedBytes)  // OUT
{
   void *block;
   if (bytes < SPIRV_LARGE_BLOCK) {
      block = QELMM_SafeCalloc(SPIRV_CTX_POOL, 1, bytes);
      *cachedBytes = 0;
   } else {
      block = SpirvBlockCache_Take(bytes, cachedBytes);
      VERIFY(block != NULL);
      memset(block, 0, bytes);
   }
   return block;
}

/*
 * A context, its constant map and the map's first tables in one block of
 * the pool, allocated and freed at once; a first table's size field holds
 * kInContextBlock.
 */
struct ContextBlock {
   SpirvShaderContext ctx;   /* first: the block's address is the context's */
   SpirvConstantMap map;
   uint32 slots[kInitialConstantSlots];
   SpirvScalarSlot scalarSlots[kScalarTables][kInitialScalarSlots];
};

constexpr size_t kInContextBlock = SIZE_MAX;

void
FreeBlock(void *block,
          size_t cachedBytes)
{
   if (cachedBytes == kInContextBlock) {
      /* Goes with its context. */
      return;
   }
   if (cachedBytes != 0) {
      SpirvBlockCache_Give(block, cachedBytes);
   } else {
      QELMM_Free(SPIRV_CTX_POOL, block);
   }
}

/* The scalar table that holds `key`, NULL for a key of the general entries. */
inline SpirvScalarTable *
ScalarTable(SpirvConstantMap *map, const SpirvConstantKey *key)
{
   const uint32 kind = key->kind;
   if (kind > SPIRV_KIND_UINT32 || kind % 4 != 0 ||
       (key->words[1] | key->words[2] | key->words[3]) != 0) {
      return NULL;
   }
   return &map->scalars[kind / 4];
}

/*
 * A scalar's home: the top bits of the value times 2^64 / phi, where every
 * bit of the value reaches. Homes keep their order when the table grows
 * (home h becomes 4h to 4h + 3), so a growth writes the new table from
 * front to back instead of all over it.
 */
inline uint32
ScalarHome(const SpirvScalarTable *t, uint32 value)
{
   return (uint32)(((uint64)value * 0x9E3779B97F4A7C15ull) >> t->shift);
}

/* The slot holding `value`, or the free slot where it belongs. */
inline SpirvScalarSlot *
ScalarSlot(const SpirvScalarTable *t, uint32 value)
{
   const uint32 mask = t->mask;
   for (uint32 i = ScalarHome(t, value);; i = (i + 1) & mask) {
      SpirvScalarSlot *s = &t->slots[i];
      if (s->id == 0 || s->value == value) {
         return s;
      }
   }
}

void
NewScalarSlots(SpirvScalarTable *t, uint32 count)
{
   t->slots = (SpirvScalarSlot *)NewZeroedBlock((size_t)count * sizeof(SpirvScalarSlot),
                                                &t->bytes);
   t->mask = count - 1;
   t->shift = 64 - std::countr_zero(count);
}

/* Grows a scalar table and files every value again. */
void
GrowScalarTable(SpirvScalarTable *t)
{
   const SpirvScalarSlot *old = t->slots;
   const uint32 oldCount = t->mask + 1;
   const size_t oldBytes = t->bytes;
   NewScalarSlots(t, GrownSlots(oldCount));
   const SpirvScalarTable grown = *t;
   for (uint32 i = 0; i < oldCount; i++) {
      if (old[i].id != 0) {
         *ScalarSlot(&grown, old[i].value) = old[i];
      }
   }
   FreeBlock((void *)old, oldBytes);
}

void
InsertScalar(SpirvScalarTable *t, uint32 value, uint32 id)
{
   SpirvScalarSlot *s = ScalarSlot(t, value);
   if (s->id != 0) {
      return;
   }
   VERIFY(t->count < kMaxConstants);
   if (4 * (uint64)(t->count + 1) > 3 * ((uint64)t->mask + 1)) {
      GrowScalarTable(t);
      s = ScalarSlot(t, value);
   }
   s->value = value;
   s->id = id;
   t->count++;
}

/*
 * The key's words folded by multiply and shift, so that every bit reaches
 * the low bits (the home slot) and the high bits (the tag): a few cycles
 * where a general byte-range hash spends dozens on every constant a
 * translation asks for. The words are read 32 bits at a time, as callers
 * have just stored them, so the loads take their values from those stores.
 */
inline uint32
ConstantHash(const SpirvConstantKey *key)
{
   uint64 h = ((uint64)key->kind << 32 | key->zero) ^ 0x9E3779B97F4A7C15ull;
   h *= 0xBF58476D1CE4E5B9ull;
   h = (h ^ (h >> 31) ^ ((uint64)key->words[1] << 32 | key->words[0])) * 0x94D049BB133111EBull;
   h = (h ^ (h >> 29) ^ ((uint64)key->words[3] << 32 | key->words[2])) * 0xBF58476D1CE4E5B9ull;
   h ^= h >> 32;
   return (uint32)h;
}

inline SpirvConstantMapEntry *
ConstantEntry(const SpirvConstantMap *map, uint32 n)
{
   return &map->blocks[n >> kConstantBlockShift].entries[n & (kConstantBlockSize - 1)];
}

inline Bool
EntryHasKey(const SpirvConstantMapEntry *e, const SpirvConstantKey *key)
{
   return e->kind == key->kind && memcmp(e->words, key->words, sizeof e->words) == 0;
}

/* The slot indexing `key`, or the free slot where it belongs. */
uint32 *
ConstantSlot(const SpirvConstantMap *map, const SpirvConstantKey *key, uint32 hash)
{
   const uint32 mask = map->mask;
   for (uint32 i = hash & mask;; i = (i + 1) & mask) {
      uint32 *s = &map->slots[i];
      if (*s == 0 ||
          (((*s ^ hash) & ~mask) == 0 && EntryHasKey(ConstantEntry(map, (*s & mask) - 1), key))) {
         return s;
      }
   }
}

void
NewConstantSlots(SpirvConstantMap *map, uint32 count)
{
   map->slots = (uint32 *)NewZeroedBlock((size_t)count * sizeof(uint32), &map->slotBytes);
   map->mask = count - 1;
}

/* Grows the index and files every entry again by its kept hash. */
void
GrowConstantMap(SpirvConstantMap *map)
{
   uint32 newCount = GrownSlots(map->mask + 1);
   FreeBlock(map->slots, map->slotBytes);
   NewConstantSlots(map, newCount);
   for (uint32 n = 0; n < map->count; n++) {
      uint32 hash = ConstantEntry(map, n)->hash;
      uint32 j = hash & map->mask;
      while (map->slots[j] != 0) {
         j = (j + 1) & map->mask;
      }
      map->slots[j] = (hash & ~map->mask) | (n + 1);
   }
}

/* The info record of an id of one of the kinds [first, last]. */
void *
KindInfo(const SpirvShaderContext *ctx,
         uint32 id,
         uint32 first,
         uint32 last)
{
   const SpirvIdInfo *r = Record(ctx, id);
   VERIFY(r->kind >= first && r->kind <= last && r->info != NULL);
   return r->info;
}

} // namespace


SpirvShaderContext *
SpirvShaderContext_Create(Bool keepIdRecords)
{
   auto *block = (ContextBlock *)QELMM_SafeCalloc(SPIRV_CTX_POOL, 1, sizeof(ContextBlock));
   SpirvShaderContext *ctx = &block->ctx;
   SpirvConstantMap *map = &block->map;
   ctx->constantMap = map;
   map->slots = block->slots;
   map->slotBytes = kInContextBlock;
   map->mask = kInitialConstantSlots - 1;
   for (uint32 k = 0; k < kScalarTables; k++) {
      SpirvScalarTable *t = &map->scalars[k];
      t->slots = block->scalarSlots[k];
      t->bytes = kInContextBlock;
      t->mask = kInitialScalarSlots - 1;
      t->shift = 64 - std::countr_zero(kInitialScalarSlots);
   }
   SpirvDynBuf_Init(&ctx->arrays, SPIRV_CTX_POOL, 0);
   SpirvDynBuf_Init(&ctx->imageResources, SPIRV_CTX_POOL,
                    kInitialImageResources * sizeof(SpirvImageResource));

   if (keepIdRecords) {
      ctx->idInfos = (SpirvIdInfo *)QELMM_SafeMalloc(SPIRV_CTX_POOL,
                                                     kInitialIdRecords * sizeof(SpirvIdInfo));
      ctx->allocatedIdInfos = kInitialIdRecords;
      ctx->typeList = (uint32 *)QELMM_SafeMalloc(SPIRV_CTX_POOL,
                                                 kInitialTypes * sizeof(uint32));
      ctx->allocatedTypes = kInitialTypes;
      ctx->capabilities = (uint64 *)QELMM_SafeCalloc(
         SPIRV_CTX_POOL, BitWords(SPIRV_NUM_CAPABILITIES), sizeof(uint64));
      ctx->resultOpcodes = (uint64 *)QELMM_SafeCalloc(
         SPIRV_CTX_POOL, BitWords(SPIRV_NUM_RESULT_OPCODES), sizeof(uint64));
      for (const OpcodeRange &r : kResultOpcodes) {
         for (uint32 op = r.first; op <= r.last; op++) {
            SetBit(ctx->resultOpcodes, op);
         }
      }
   } else {
      ctx->bound = 1;
   }
   return ctx;
}


void
SpirvShaderContext_Destroy(SpirvShaderContext *ctx)
{
   VERIFY(ctx != NULL);

   if (ctx->capabilities != NULL) {
      QELMM_Free(SPIRV_CTX_POOL, ctx->capabilities);
   }
   if (ctx->resultOpcodes != NULL) {
      QELMM_Free(SPIRV_CTX_POOL, ctx->resultOpcodes);
   }
   if (ctx->interfaceIds != NULL) {
      QELMM_Free(SPIRV_CTX_POOL, ctx->interfaceIds);
   }
   if (ctx->typeList != NULL) {
      QELMM_Free(SPIRV_CTX_POOL, ctx->typeList);
   }
   if (ctx->idInfos != NULL) {
      for (uint32 i = 0; i < ctx->numIdInfos; i++) {
         SpirvIdInfo *r = &ctx->idInfos[i];
         if (r->kind == SPIRV_KIND_VALUE) {
            ASSERT(r->info != NULL);
            SpirvValueInfo *value = (SpirvValueInfo *)r->info;
            if (value != NULL && value->extra != NULL) {
               QELMM_Free(SPIRV_CTX_POOL, value->extra);
            }
         }
         if (r->info != NULL) {
            QELMM_Free(SPIRV_CTX_POOL, r->info);
         }
         if (r->decorations != NULL) {
            QELMM_Free(SPIRV_CTX_POOL, r->decorations);
         }
      }
      QELMM_Free(SPIRV_CTX_POOL, ctx->idInfos);
   }
   SpirvDynBuf_Destroy(&ctx->arrays);
   SpirvDynBuf_Destroy(&ctx->imageResources);
   for (uint32 b = 0; b < ctx->constantMap->numBlocks; b++) {
      SpirvBlockCache_Give(ctx->constantMap->blocks[b].entries, ctx->constantMap->blocks[b].bytes);
   }
   QELMM_Free(SPIRV_CTX_POOL, ctx->constantMap->blocks);
   FreeBlock(ctx->constantMap->slots, ctx->constantMap->slotBytes);
   for (SpirvScalarTable &t : ctx->constantMap->scalars) {
      FreeBlock(t.slots, t.bytes);
   }
   /* The map and its first tables are in the context's block. */
   QELMM_Free(SPIRV_CTX_POOL, ctx);
}


void
SpirvShaderContext_EnlargeMaxIdUsed(SpirvShaderContext *ctx,
                                    uint32 newBound)
{
   QELSTAT_TIME_SCOPE(StSpirvShaderContextEnlargeMaxIdUsed);
   ASSERT(newBound > ctx->bound);
   VERIFY(newBound >= ctx->bound);
   if (ctx->idInfos != NULL) {
      ASSERT(ctx->numIdInfos == ctx->bound);
      if (newBound > ctx->allocatedIdInfos) {
         uint64 allocated = ctx->allocatedIdInfos;
         while (allocated < newBound) {
            allocated *= 2;
         }
         ctx->idInfos = (SpirvIdInfo *)QELMM_SafeRealloc(SPIRV_CTX_POOL, ctx->idInfos,
                                                         allocated * sizeof(SpirvIdInfo));
         ctx->allocatedIdInfos = (uint32)(allocated > UINT32_MAX ? UINT32_MAX : allocated);
      }
      for (uint32 i = ctx->numIdInfos; i < newBound; i++) {
         ctx->idInfos[i] = SpirvIdInfo{SPIRV_KIND_EMPTY, 0, NULL, NULL};
      }
      ctx->numIdInfos = newBound;
   }
   ctx->bound = newBound;
}


SpirvIdInfo *
SpirvShaderContext_GetOrCreateIdInfo(SpirvShaderContext *ctx,
                                     uint32 id,
                                     uint32 kind)
{
   ASSERT(ctx->idInfos != NULL);
   ASSERT(kind <= SPIRV_KIND_VALUE);
   SpirvIdInfo *r = Record(ctx, id);

   /* A second definition would replace a live info record: refused in every build. */
   VERIFY(!RecordIsDefined(r));
   if (kind <= SPIRV_KIND_LAST_TYPE) {
      if (ctx->numTypes == ctx->allocatedTypes) {
         ctx->allocatedTypes *= 2;
         ctx->typeList = (uint32 *)QELMM_SafeRealloc(SPIRV_CTX_POOL, ctx->typeList,
                                                     ctx->allocatedTypes * sizeof(uint32));
      }
      ctx->typeList[ctx->numTypes++] = id;
   }
   if (kind <= SPIRV_KIND_LAST_BASIC) {
      ASSERT(ctx->basicTypeIds[kind] == 0);
      ctx->basicTypeIds[kind] = id;
   }
   r->kind = kind;

   uint32 filledWords;
   size_t size = InfoSize(kind, &filledWords);
   if (size != 0) {
      r->info = QELMM_SafeCalloc(SPIRV_CTX_POOL, 1, size);
      for (uint32 w = 0; w < filledWords; w++) {
         ((uint32 *)r->info)[w] = SPIRV_KIND_EMPTY;
      }
   }
   return r;
}


SpirvIdInfo *
SpirvShaderContext_GetIdInfo(SpirvShaderContext *ctx,
                             uint32 id)
{
   return Record(ctx, id);
}


uint32
SpirvShaderContext_GetBasicTypeId(const SpirvShaderContext *ctx,
                                  uint32 kind)
{
   VERIFY(kind <= SPIRV_KIND_LAST_BASIC);
   return ctx->basicTypeIds[kind];
}


uint32
SpirvShaderContext_GetBasicTypeIdChecked(const SpirvShaderContext *ctx,
                                         uint32 kind)
{
   uint32 id = SpirvShaderContext_GetBasicTypeId(ctx, kind);
   ASSERT(id != 0);
   return id;
}


Bool
SpirvShaderContext_IsIdDefined(const SpirvShaderContext *ctx,
                               uint32 id)
{
   return RecordIsDefined(Record(ctx, id));
}


uint32
SpirvShaderContext_GetIdKind(const SpirvShaderContext *ctx,
                             uint32 id)
{
   const SpirvIdInfo *r = Record(ctx, id);
   ASSERT(r->kind <= SPIRV_KIND_LAST_TYPE);
   return r->kind;
}


uint32
SpirvShaderContext_GetCachedFlag(const SpirvShaderContext *ctx,
                                 uint32 id)
{
   return Record(ctx, id)->cached;
}


void
SpirvShaderContext_SetCachedFlag(SpirvShaderContext *ctx,
                                 uint32 id,
                                 Bool value)
{
   Record(ctx, id)->cached = value ? 1 : 2;
}


SpirvDecorations *
SpirvShaderContext_GetDecorations(const SpirvShaderContext *ctx,
                                  uint32 id)
{
   return Record(ctx, id)->decorations;
}


SpirvDecorations *
SpirvShaderContext_GetOrCreateDecorations(SpirvShaderContext *ctx,
                                          uint32 id)
{
   SpirvIdInfo *r = Record(ctx, id);
   if (r->decorations == NULL) {
      SpirvDecorations *d =
         (SpirvDecorations *)QELMM_SafeCalloc(SPIRV_CTX_POOL, 1, sizeof *d);
      d->builtIn = SPIRV_BUILTIN_NONE;
      d->binding = SPIRV_BINDING_NONE;
      d->descriptorSet = SPIRV_DESCRIPTOR_SET_NONE;
      r->decorations = d;
   }
   return r->decorations;
}


SpirvConstantKey *
SpirvShaderContext_GetConstantInfo(const SpirvShaderContext *ctx,
                                   uint32 id)
{
   return (SpirvConstantKey *)KindInfo(ctx, id, SPIRV_KIND_CONSTANT, SPIRV_KIND_CONSTANT);
}


SpirvImageTypeInfo *
SpirvShaderContext_GetImageTypeInfo(const SpirvShaderContext *ctx,
                                    uint32 id)
{
   return (SpirvImageTypeInfo *)KindInfo(ctx, id, SPIRV_KIND_IMAGE, SPIRV_KIND_IMAGE);
}


SpirvPointerInfo *
SpirvShaderContext_GetPointerTypeInfo(const SpirvShaderContext *ctx,
                                      uint32 id)
{
   return (SpirvPointerInfo *)KindInfo(ctx, id, SPIRV_KIND_POINTER,
                                       SPIRV_KIND_TEXEL_POINTER_UINT32);
}


SpirvPointerInfo *
SpirvShaderContext_GetVariableInfo(const SpirvShaderContext *ctx,
                                   uint32 id)
{
   return (SpirvPointerInfo *)KindInfo(ctx, id, SPIRV_KIND_VARIABLE, SPIRV_KIND_VARIABLE);
}


SpirvValueInfo *
SpirvShaderContext_GetValueInfo(const SpirvShaderContext *ctx,
                                uint32 id)
{
   return (SpirvValueInfo *)KindInfo(ctx, id, SPIRV_KIND_VALUE, SPIRV_KIND_VALUE);
}


SpirvStructInfo *
SpirvShaderContext_GetStructInfo(const SpirvShaderContext *ctx,
                                 uint32 id)
{
   return (SpirvStructInfo *)KindInfo(ctx, id, SPIRV_KIND_STRUCT, SPIRV_KIND_STRUCT);
}


SpirvArrayInfo *
SpirvShaderContext_GetArrayInfo(const SpirvShaderContext *ctx,
                                uint32 id)
{
   return (SpirvArrayInfo *)KindInfo(ctx, id, SPIRV_KIND_ARRAY, SPIRV_KIND_ARRAY);
}


SpirvSampledImageInfo *
SpirvShaderContext_GetSampledImageInfo(const SpirvShaderContext *ctx,
                                       uint32 id)
{
   return (SpirvSampledImageInfo *)KindInfo(ctx, id, SPIRV_KIND_SAMPLED_IMAGE,
                                            SPIRV_KIND_SAMPLED_IMAGE);
}


SpirvFunctionTypeInfo *
SpirvShaderContext_GetFunctionTypeInfo(const SpirvShaderContext *ctx,
                                       uint32 id)
{
   return (SpirvFunctionTypeInfo *)KindInfo(ctx, id, SPIRV_KIND_FUNCTION, SPIRV_KIND_FUNCTION);
}


uint32
SpirvShaderContext_GetVariableStorageClass(const SpirvShaderContext *ctx,
                                           uint32 id)
{
   const SpirvIdInfo *r = Record(ctx, id);
   if (r->kind != SPIRV_KIND_VARIABLE || r->info == NULL) {
      return SPIRV_NOT_A_VARIABLE;
   }
   return ((const SpirvPointerInfo *)r->info)->storageClass;
}


SpirvValueInfo *
SpirvShaderContext_AllocValueExtra(SpirvShaderContext *ctx,
                                   uint32 id)
{
   SpirvValueInfo *value = SpirvShaderContext_GetValueInfo(ctx, id);
   ASSERT(value->extra == NULL);
   if (value->extra == NULL) {
      value->extra = QELMM_SafeCalloc(SPIRV_CTX_POOL, 1, 8);
   }
   return value;
}


void *
SpirvShaderContext_GetValueExtra(const SpirvShaderContext *ctx,
                                 uint32 id)
{
   const SpirvIdInfo *r = Record(ctx, id);
   if (r->kind != SPIRV_KIND_VALUE || r->info == NULL) {
      return NULL;
   }
   return ((const SpirvValueInfo *)r->info)->extra;
}


uint32
SpirvShaderContext_LookupConstant(const SpirvShaderContext *ctx,
                                  const SpirvConstantKey *key)
{
   SpirvConstantMap *map = ctx->constantMap;
   const SpirvScalarTable *t = ScalarTable(map, key);
   if (t != NULL) {
      return ScalarSlot(t, key->words[0])->id;
   }
   const uint32 *s = ConstantSlot(map, key, ConstantHash(key));
   if (*s == 0) {
      return 0;
   }
   uint32 id = ConstantEntry(map, (*s & map->mask) - 1)->id;
   ASSERT(id != 0);
   return id;
}


void
SpirvShaderContext_InsertConstant(SpirvShaderContext *ctx,
                                  const SpirvConstantKey *key,
                                  uint32 id)
{
   ASSERT(id != 0);
   ASSERT(key->zero == 0);
   VERIFY(id != 0);
   SpirvConstantMap *map = ctx->constantMap;
   SpirvScalarTable *t = ScalarTable(map, key);
   if (t != NULL) {
      InsertScalar(t, key->words[0], id);
      return;
   }
   uint32 hash = ConstantHash(key);
   uint32 *s = ConstantSlot(map, key, hash);
   if (*s != 0) {
      return;
   }
   uint32 n = map->count;
   VERIFY(n < kMaxConstants);
   if (2 * (n + 1) > map->mask + 1) {
      GrowConstantMap(map);
      s = ConstantSlot(map, key, hash);
   }
   if ((n >> kConstantBlockShift) == map->numBlocks) {
      map->blocks = (SpirvConstantMapBlock *)QELMM_SafeRealloc(
         SPIRV_CTX_POOL, map->blocks, (map->numBlocks + 1) * sizeof *map->blocks);
      SpirvConstantMapBlock *b = &map->blocks[map->numBlocks++];
      b->entries = (SpirvConstantMapEntry *)SpirvBlockCache_Take(
         kConstantBlockSize * sizeof(SpirvConstantMapEntry), &b->bytes);
      VERIFY(b->entries != NULL);
   }
   SpirvConstantMapEntry *e = ConstantEntry(map, n);
   e->kind = key->kind;
   e->id = id;
   memcpy(e->words, key->words, sizeof e->words);
   e->hash = hash;
   *s = (hash & ~map->mask) | (n + 1);
   map->count = n + 1;
}


Bool
SpirvOpcodeHasResultType(uint32 opcode)
{
   for (const OpcodeRange &r : kResultOpcodes) {
      if (opcode >= r.first && opcode <= r.last) {
         return TRUE;
      }
   }
   return FALSE;
}


Bool
SpirvShaderContext_HasResultType(const SpirvShaderContext *ctx,
                                 uint32 opcode)
{
   if (ctx->resultOpcodes == NULL) {
      return FALSE;
   }
   return opcode < SPIRV_NUM_RESULT_OPCODES && TestBit(ctx->resultOpcodes, opcode);
}


Bool
SpirvShaderContext_MarkCapability(SpirvShaderContext *ctx,
                                  uint32 capability)
{
   ASSERT(ctx->capabilities != NULL);
   ASSERT(capability < SPIRV_NUM_CAPABILITIES);
   VERIFY(capability < SPIRV_NUM_CAPABILITIES);
   if (TestBit(ctx->capabilities, capability)) {
      return FALSE;
   }
   SetBit(ctx->capabilities, capability);
   return TRUE;
}
