/*
 * The pooled memory manager: the 81 pools, the masked block header, the
 * accounting along the pool tree, soft and strict limits, the leak checks
 * at power-off and exit, and the usage table.
 *
 * Locking: allocations and frees take no lock on their usual path. Every
 * pool's active size, the byte totals, the live-block counts and the events
 * are kept in per-thread shares written with plain stores (see "Per-thread
 * shares"); a pool with a limit hands each thread room within it, so that
 * concurrent allocations cannot together carry a pool past its limit. The
 * write lock "qelMemMgr.writeLock" is held where a consistent picture is
 * needed: the table's life cycle, pool activation, the usage table and the
 * leak checks.
 */
#include "public/qelMemMgr.h"

#include "public/qelConfig.h"

#include "main/qelPoll.h"
#include "public/qelStatsInfo.h"

#include "base/log.h"
#include "base/mxUser.h"
#include "base/panic.h"
#include "base/random.h"
#include "base/util.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Calls of each entry point and the timings of the pool walks. */
QELSTAT_DEFINE_COUNTER(MMAlloc, "QELMemMgr_Alloc");
QELSTAT_DEFINE_COUNTER(MMAllocAligned, "QELMemMgr_AllocAligned");
QELSTAT_DEFINE_COUNTER(MMCalloc, "QELMemMgr_Calloc");
QELSTAT_DEFINE_COUNTER(MMSafeMalloc, "QELMemMgr_SafeMalloc");
QELSTAT_DEFINE_COUNTER(MMSafeMallocAligned, "QELMemMgr_SafeMallocAligned");
QELSTAT_DEFINE_COUNTER(MMSafeCalloc, "QELMemMgr_SafeCalloc");
QELSTAT_DEFINE_COUNTER(MMRealloc, "QELMemMgr_Realloc");
QELSTAT_DEFINE_COUNTER(MMSafeRealloc, "QELMemMgr_SafeRealloc");
QELSTAT_DEFINE_COUNTER(MMFree, "QELMemMgr_Free");
QELSTAT_DEFINE_COUNTER(MMFreeSized, "QELMemMgr_FreeSized");
QELSTAT_DEFINE_TIMED(MMSetPoolActive, "QELMemMgr_SetPoolActive");
QELSTAT_DEFINE_TIMED(MMLogStatsNow, "QELMemMgr_LogStatsNow");
QELSTAT_DEFINE_TIMED(MMPowerOn, "QELMemMgr_PowerOn");
QELSTAT_DEFINE_TIMED(MMPowerOff, "QELMemMgr_PowerOff");

namespace {

/*
 * ---------------------------------------------------------------------------
 * The pool table.
 * ---------------------------------------------------------------------------
 */

constexpr uint32 NONE = QELMM_POOL_NONE;
constexpr uint32 NOCLASS = QELMM_CLASS_NONE;
constexpr uint64 NOLIMIT = QELMM_NO_LIMIT;
constexpr uint64 ALL_ONES = ~(uint64)0;
constexpr uint64 MAX_USER_SIZE = (uint64)1 << 36;  /* exclusive */
constexpr uint64 MAX_ALIGNMENT = 32768;
constexpr uint64 BLOCK_CHARGE = 16;                 /* charged per block */
constexpr size_t HEADER_SIZE = 8;

/*
 * Flags: S strict, D direct, A align16, P check at power-off, E check at
 * exit, U untracked early, L log limit; + active, - inactive at start.
 */
struct PoolRow {
   const char *name;
   uint32 parent;
   uint64 limit;
   const char *flags;
   uint32 poolClass;
};

constexpr PoolRow kPoolRows[QELMM_NUM_POOLS] = {
   /*  0 */ {"Empty", NONE, 0, "SAPEL+", NOCLASS},
   /*  1 */ {"Devel", NONE, 0, "DAPEL+", NOCLASS},
   /*  2 */ {"CoreQEL", NONE, 199680, "PE+", 146},
   /*  3 */ {"WinBSOD", 2, 41984, "SDPE+", NOCLASS},
   /*  4 */ {"Clipboard", 2, 135168, "SDPE+", NOCLASS},
   /*  5 */ {"GuestRPC", 2, 5120, "SD+", NOCLASS},
   /*  6 */ {"XConnection", 2, 2048, "SDPE+", NOCLASS},
   /*  7 */ {"QELCaps", 2, 5120, "SDPE+", NOCLASS},
   /*  8 */ {"3D", NONE, 3221225472ull, "A+", 148},
   /*  9 */ {"SWRenderer", 8, NOLIMIT, "DAPE-", NOCLASS},
   /* 10 */ {"SVGATemp3D", 8, NOLIMIT, "DAPE+", NOCLASS},
   /* 11 */ {"Shim3D", 8, NOLIMIT, "DPE+", NOCLASS},
   /* 12 */ {"LibGL", 8, NOLIMIT, "DAUL+", NOCLASS},
   /* 13 */ {"LLVM", NONE, 50331648, "DAUL+", 151},
   /* 14 */ {"Screen", NONE, 1073741824, "PE+", 154},
   /* 15 */ {"QELBasicOps", 8, NOLIMIT, "DPE-", NOCLASS},
   /* 16 */ {"SWBScreenComp", 14, NOLIMIT, "DPE+", NOCLASS},
   /* 17 */ {"SVGAScreen", 14, NOLIMIT, "DPE+", NOCLASS},
   /* 18 */ {"VGAScreen", 14, NOLIMIT, "DPE+", NOCLASS},
   /* 19 */ {"ScreenTemp", NONE, 1073741824, "PE+", 152},
   /* 20 */ {"Screenshot", 19, NOLIMIT, "DPE+", NOCLASS},
   /* 21 */ {"SVGACheckpoint", 19, NOLIMIT, "DPE+", NOCLASS},
   /* 22 */ {"SWBScreenTemp", 19, NOLIMIT, "DPE+", NOCLASS},
   /* 23 */ {"VNC", NONE, 1073741824, "APE+", 153},
   /* 24 */ {"SWBVNCBackend", 23, NOLIMIT, "DPE+", NOCLASS},
   /* 25 */ {"VNCEncode", 23, NOLIMIT, "DAPE+", NOCLASS},
   /* 26 */ {"VNCEncodeAudioOpus", 23, NOLIMIT, "DAPE+", NOCLASS},
   /* 27 */ {"VNCEncodeAudioClips", 23, NOLIMIT, "DAPE+", NOCLASS},
   /* 28 */ {"VNCCommon", 23, NOLIMIT, "DAPE+", NOCLASS},
   /* 29 */ {"Hosted", NONE, 2147483648ull, "DAPEL+", NOCLASS},
   /* 30 */ {"SWBX11Backend", 29, NOLIMIT, "DPE+", NOCLASS},
   /* 31 */ {"MacOS", 29, NOLIMIT, "DAPE+", NOCLASS},
   /* 32 */ {"SWBWinOverlay", 29, NOLIMIT, "DPE+", NOCLASS},
   /* 33 */ {NULL, 29, NOLIMIT, "DPE+", NOCLASS},
   /* 34 */ {"SWBWinComp", 29, NOLIMIT, "DPE+", NOCLASS},
   /* 35 */ {"GLBasic", 29, NOLIMIT, "DAPE+", NOCLASS},
   /* 36 */ {"DX11Renderer", 29, NOLIMIT, "DAPE+", NOCLASS},
   /* 37 */ {"DX11Basic", 29, NOLIMIT, "DAPE+", NOCLASS},
   /* 38 */ {"HostedSurface", 29, NOLIMIT, "DAPE+", NOCLASS},
   /* 39 */ {"Vulkan", 29, NOLIMIT, "DAPE+", NOCLASS},
   /* 40 */ {"VulkanRenderer", NONE, NOLIMIT, "DAPE+", NOCLASS},
   /* 41 */ {"VulkanBuffers", 39, NOLIMIT, "DAPE+", NOCLASS},
   /* 42 */ {"VulkanDriver", NONE, NOLIMIT, "DA+", NOCLASS},
   /* 43 */ {"VulkanTransient", 39, NOLIMIT, "DAPE+", NOCLASS},
   /* 44 */ {"VNCClient", NONE, 0, "DAPEL-", NOCLASS},
   /* 45 */ {"VNCClientAudio", 44, NOLIMIT, "DAPEL+", NOCLASS},
   /* 46 */ {"SVGAGMR", NONE, 2101248, "SDPE+", NOCLASS},
   /* 47 */ {"SWBClip", NONE, 262144, "DPE+", NOCLASS},
   /* 48 */ {"SVGAVO", NONE, 16777216, "SDPE+", 155},
   /* 49 */ {"RenderOps", NONE, 14311424, "DPE+", 147},
   /* 50 */ {"ReplayFifo", NONE, NOLIMIT, "DPE+", NOCLASS},
   /* 51 */ {"SVGAHBMobs", NONE, 0, "DPE+", 149},
   /* 52 */ {"Shim3DParse", 11, NOLIMIT, "DPE+", NOCLASS},
   /* 53 */ {"Shim3DEmit", 11, NOLIMIT, "DPE+", NOCLASS},
   /* 54 */ {"Shim3DContext", 11, NOLIMIT, "DPE+", NOCLASS},
   /* 55 */ {"SVGAPPNList", NONE, 5242880, "DPE+", 138},
   /* 56 */ {"SVGAShaderTable", NONE, 4096000, "SDPE+", 118},
   /* 57 */ {"SVGADXRTViewTable", NONE, 253952, "SDPE+", 121},
   /* 58 */ {"SVGADXDSViewTable", NONE, 131072, "SDPE+", 122},
   /* 59 */ {"SVGADXSRViewTable", NONE, 8364032, "SDPE+", 123},
   /* 60 */ {"SVGADXUAViewTable", NONE, 573440, "SDPE+", 124},
   /* 61 */ {"SVGADXElementLayoutTable", NONE, 917504, "SDPE+", 126},
   /* 62 */ {"SVGADXBlendStateTable", NONE, 253952, "SDPE+", 125},
   /* 63 */ {"SVGADXDepthStencilTable", NONE, 155648, "SDPE+", 127},
   /* 64 */ {"SVGADXRasterizerStateTable", NONE, 155648, "SDPE+", 128},
   /* 65 */ {"SVGADXSamplerTable", NONE, 1155072, "SDPE+", 129},
   /* 66 */ {"SVGADXContextTable", NONE, 13369344, "SDPE+", 130},
   /* 67 */ {"SVGADXShaderTable", NONE, 1974272, "SDPE+", 131},
   /* 68 */ {"SVGADXStreamOutTable", NONE, 8912896, "SDPE+", 133},
   /* 69 */ {"SVGADXQueryTable", NONE, 1081344, "SDPE+", 134},
   /* 70 */ {"SVGAContextCache", NONE, 11509760, "SDPE+", 120},
   /* 71 */ {"SVGAHBMobListTable", NONE, 282624, "SDPE+", 116},
   /* 72 */ {"SVGASurfaceTable", NONE, 16842752, "SDPE+", 114},
   /* 73 */ {"SVGAMobCache", NONE, 1523712, "SDPE+", NOCLASS},
   /* 74 */ {"SVGAShaderText", NONE, 9633792, "SDPE+", 119},
   /* 75 */ {"SVGASDirtyCache", NONE, 393216, "SDPE+", 117},
   /* 76 */ {"SVGADXShaderText", NONE, 17825792, "SDPE+", 132},
   /* 77 */ {"HUX", 8, NOLIMIT, "D+", NOCLASS},
   /* 78 */ {"HUXControl", 77, NOLIMIT, "D+", NOCLASS},
   /* 79 */ {"HUXAsyncBuffer", 77, NOLIMIT, "DPE+", NOCLASS},
   /* 80 */ {"HUXFarHeap", 77, NOLIMIT, "DPE+", NOCLASS},
};

constexpr bool
FlagsHave(const char *flags, char c)
{
   for (const char *f = flags; *f != '\0'; f++) {
      if (*f == c) {
         return true;
      }
   }
   return false;
}

constexpr bool
FlagsWellFormed(const char *flags)
{
   int marks = 0;
   for (const char *f = flags; *f != '\0'; f++) {
      switch (*f) {
      case 'S': case 'D': case 'A': case 'P': case 'E': case 'U': case 'L':
         break;
      case '+': case '-':
         marks++;
         break;
      default:
         return false;
      }
   }
   return marks == 1;
}

/* The record of a pool as the table gives it: no mask, no accounting. */
constexpr QELMemPool
PoolFromRow(uint32 id)
{
   const PoolRow &row = kPoolRows[id];
   QELMemPool p{};
   p.id = id;
   p.parent = row.parent;
   p.savedParent = row.parent;
   p.poolClass = row.poolClass;
   p.strict = FlagsHave(row.flags, 'S');
   p.direct = FlagsHave(row.flags, 'D');
   p.trailer = 0;
   p.align16 = FlagsHave(row.flags, 'A');
   p.reserve = 0;
   p.checkAtPowerOff = FlagsHave(row.flags, 'P');
   p.checkAtExit = FlagsHave(row.flags, 'E');
   p.untrackedEarly = FlagsHave(row.flags, 'U');
   p.logLimit = FlagsHave(row.flags, 'L');
   p.active = FlagsHave(row.flags, '+');
   p.limit = row.limit;
   return p;
}

constexpr bool
PoolTableIsSound()
{
   for (uint32 i = 0; i < QELMM_NUM_POOLS; i++) {
      const PoolRow &row = kPoolRows[i];
      if (!FlagsWellFormed(row.flags)) {
         return false;
      }
      if (row.parent != NONE) {
         /* Parents come first, so every walk up the tree ends at a root. */
         if (row.parent >= i || row.poolClass != NOCLASS) {
            return false;
         }
      }
   }
   return true;
}
static_assert(PoolTableIsSound(), "pool table: bad flags, parent or class");

/* One record per cache line, so that pools used apart do not share one. */
struct alignas(64) PoolSlot {
   QELMemPool p;
};

struct MemMgrPools {
   PoolSlot pool[QELMM_NUM_POOLS];
};

constexpr MemMgrPools
PoolsFromTable()
{
   MemMgrPools t{};
   for (uint32 i = 0; i < QELMM_NUM_POOLS; i++) {
      t.pool[i].p = PoolFromRow(i);
   }
   return t;
}

/*
 * ---------------------------------------------------------------------------
 * Manager state.
 * ---------------------------------------------------------------------------
 */

struct MemMgrState {
   /*
    * The records hold the table's values from process start, so that the
    * untracked-early pools work before the table is initialised.
    */
   MemMgrPools t = PoolsFromTable();
   std::atomic<bool> initialised{false};
   bool exited = false;
   bool poweredOn = false;
   std::atomic<bool> limitsExceeded{false};
   MXUserExclLock *lock = NULL;
   uint64 logThreshold = 0;
   /* The five totals are metered per thread (METER_TOTAL, METER_OVERHEAD). */

   /* Settings taken from the configuration at power-on. */
   bool panicOnLeak = false;
   bool logUsage = false;
   /* The periodic usage log is registered with the poll loop. */
   bool usageLogRegistered = false;

   /* Pool masks, drawn once per process (see MemMgrDrawMasks). */
   std::once_flag masksOnce;
   uint64 masks[QELMM_NUM_POOLS] = {};
};

constinit MemMgrState mm;

inline QELMemPool &
Pool(uint32 id)
{
   return mm.t.pool[id].p;
}

constexpr const char *
PoolName(uint32 id)
{
   if (id >= QELMM_NUM_POOLS || kPoolRows[id].name == NULL) {
      return "Unknown";
   }
   return kPoolRows[id].name;
}

template <typename T>
inline T
Load(const T &v)
{
   return std::atomic_ref<const T>(v).load(std::memory_order_relaxed);
}

inline bool
PoolIsActive(const QELMemPool &p)
{
   return std::atomic_ref<const uint8>(p.active).load(std::memory_order_relaxed) != 0;
}

/*
 * The masks of all pools are drawn once, before the first block is placed,
 * and kept for the life of the process: a block of an untracked-early pool
 * allocated before the table is initialised must still unmask correctly
 * when it is freed later. No two pools share the masked form of their own
 * id in header byte 0, and no pool masks its id to 0: a block freed into
 * another pool, or a header already cleared by a free, never decodes to the
 * pool named.
 */
void MemMgrSetPoolHeaders();

void
MemMgrDrawMasks()
{
   std::call_once(mm.masksOnce, [] {
      /*
       * The words are drawn in one batch with room for the redraws a
       * collision costs (about 13 for 81 pools); a batch used up is followed
       * by another. Each pool still takes fresh 8-byte words in turn.
       */
      uint64 words[QELMM_NUM_POOLS + 48];
      uint32 next = ARRAYSIZE(words);
      bool seen[256] = {};
      seen[0] = true;
      for (uint32 i = 0; i < QELMM_NUM_POOLS; i++) {
         uint64 m;
         do {
            if (next == ARRAYSIZE(words)) {
               if (!Random_Crypto(sizeof words, words)) {
                  Panic("QEL-MEMMGR: QELMemMgrInitPoolData: Random_Crypto failed.\n");
               }
               next = 0;
            }
            m = words[next++];
         } while (seen[(i ^ m) & 0xFF]);
         seen[(i ^ m) & 0xFF] = true;
         mm.masks[i] = m;
      }
      MemMgrSetPoolHeaders();
   });
}

/*
 * ---------------------------------------------------------------------------
 * Per-thread shares.
 * ---------------------------------------------------------------------------
 */

/*
 * The active sizes of the pools and the two byte totals are metered in
 * shares: each thread adds its own allocations and frees to its own share
 * with plain stores, and the meter's value is the sum of the shares (plus
 * what exited threads left behind). A thread's share of a pool holds that
 * pool's own blocks; a pool's active size, its level, sums the shares of
 * the pools at and below it (see "Levels"). The highest value each level
 * and total reaches at an allocation is kept, a level never falls below 0,
 * and a level with a limit refuses a request of allocation size n when its
 * value plus n would pass the limit.
 *
 * All of it is kept without looking at the other shares on the fast path.
 * Each share has a ceiling and a floor: at every level the ceilings of the
 * shares in it never sum to more than the level's peak, nor, for a level
 * with a limit, to more than the limit plus 16 (a charge is n + 16, so a
 * charge that stays within its share's ceiling is a request that fits),
 * and the floors never sum to less than 0; likewise for the totals. While
 * every share stays between its floor and its ceiling, no level or total
 * can pass its peak or its limit or fall below 0. A share that would leave
 * its range takes the slow path under the shard lock: the levels are
 * summed, the limits checked, the peaks raised (or the underflows clamped),
 * and room is handed out again, first what no share holds, then what the
 * other shares do not use.
 *
 * Room taken from the shares of a level where its limit is at stake (a
 * request that would pass it, or shares holding room that could carry the
 * level past it) is taken exactly: the taker publishes the lowered
 * ceilings, makes every running thread of the process pass a memory
 * barrier (membarrier), and waits out the allocations in flight, which
 * mark themselves busy before they read their ceilings; so each of them is
 * either seen in its share or meets the lowered ceiling and takes the slow
 * path. Elsewhere (levels far from their limits or without one, the floors
 * and the totals) room is taken back without the barrier: an operation in
 * flight on that thread can have its peak or underflow go unseen (a sum
 * below 0 reads as 0). Operations ordered one after another always meet
 * the exact figures. The usage table and the leak checks read each figure
 * at its own moment.
 */
constexpr uint32 METER_TOTAL = QELMM_NUM_POOLS;        /* total size */
constexpr uint32 METER_OVERHEAD = QELMM_NUM_POOLS + 1; /* overhead size */
constexpr uint32 NUM_METERS = QELMM_NUM_POOLS + 2;

/* Whether a pool's limit is checked (its room is handed out within it). */
constexpr bool
PoolIsLimited(uint32 id)
{
   return kPoolRows[id].limit != NOLIMIT;
}

struct Share {
   int64 value;   /* written by the owning thread only */
   int64 ceiling; /* written under the shard lock */
   int64 floor;   /* written under the shard lock */
};

/* Per-thread lists of freed raw blocks, by size class (see RawAlloc). */
constexpr uint64 CACHED_MAX_ALLOC = 264;
constexpr uint32 CACHE_CLASSES = (uint32)((CACHED_MAX_ALLOC + 7) >> 4) + 1;
constexpr uint32 CACHE_DEPTH = 16;

struct BlockCache {
   void *head[CACHE_CLASSES];
   uint32 depth[CACHE_CLASSES];
};

/*
 * One thread's shares, live-block counts, events and number of
 * allocations, and its block cache. The blocks and events of a pool are
 * counted only at the pool itself, in one word: the events times 2^32 plus
 * the live blocks (BLOCK_EVENT is one of each). A pool's count and events
 * are those of the pools below it and its own, summed over every shard;
 * a count may go negative in a shard when blocks are freed by another
 * thread than the one that allocated them.
 */
struct PoolTally {
   Share share;          /* the pool's active size */
   int64 blocks;         /* this pool's own blocks and events */
   int64 countAdjust;    /* the frees that left this level's count at 0 (FreeUnderflow) */
};

constexpr int64 BLOCK_EVENT = ((int64)1 << 32) + 1;
constexpr int64 EVENT = (int64)1 << 32;

struct alignas(64) ThreadShard {
   PoolTally pool[QELMM_NUM_POOLS];
   Share total;          /* METER_TOTAL */
   Share overhead;       /* METER_OVERHEAD */
   int64 numAllocationsAdjust; /* see NumAllocations */
   uint64 busy;          /* 1 while an allocation takes room (see TakeBackLevel) */
   BlockCache cache;     /* the owning thread's alone */
   ThreadShard *next;
};

inline Share &
ShareOf(ThreadShard &s, uint32 m)
{
   return m < QELMM_NUM_POOLS ? s.pool[m].share : m == METER_TOTAL ? s.total : s.overhead;
}

inline const Share &
ShareOf(const ThreadShard &s, uint32 m)
{
   return ShareOf(const_cast<ThreadShard &>(s), m);
}

/* What exited threads left behind, and the peaks of the shared meters. */
struct ShardTotals {
   int64 value[NUM_METERS];
   int64 peak[NUM_METERS];
   int64 blocks[QELMM_NUM_POOLS];
   int64 countAdjust[QELMM_NUM_POOLS];
   int64 sizeAdjust[QELMM_NUM_POOLS]; /* the room underflows gave each level back */
   int64 numAllocationsAdjust;
};

struct Shards {
   std::mutex lock;          /* leaf lock: nothing is logged or taken under it */
   ThreadShard *live = NULL;
   ShardTotals retired{};
};

constinit Shards gShards;

/*
 * The shard of a thread that has none yet: its block cache is empty and
 * full at once, so that neither fast path takes it, and nothing writes it.
 */
constexpr ThreadShard
NoShardYet()
{
   ThreadShard s{};
   for (uint32 k = 0; k < CACHE_CLASSES; k++) {
      s.cache.depth[k] = CACHE_DEPTH;
   }
   return s;
}

constinit ThreadShard gNoShard = NoShardYet();

thread_local ThreadShard *tShard = &gNoShard;

inline bool
HasShard(const ThreadShard *s)
{
   return s != &gNoShard;
}

void FlushBlockCache(BlockCache &cache);

/* Folds the thread's shard into the retired tallies when the thread exits. */
struct ShardOwner {
   ~ShardOwner()
   {
      ThreadShard *s = tShard;
      if (!HasShard(s)) {
         return;
      }
      {
         std::lock_guard<std::mutex> hold(gShards.lock);
         ShardTotals &r = gShards.retired;
         for (uint32 m = 0; m < NUM_METERS; m++) {
            r.value[m] += ShareOf(*s, m).value;
         }
         for (uint32 i = 0; i < QELMM_NUM_POOLS; i++) {
            r.blocks[i] = (int64)((uint64)r.blocks[i] + (uint64)s->pool[i].blocks);
            r.countAdjust[i] += s->pool[i].countAdjust;
         }
         r.numAllocationsAdjust += s->numAllocationsAdjust;
         for (ThreadShard **p = &gShards.live; *p != NULL; p = &(*p)->next) {
            if (*p == s) {
               *p = s->next;
               break;
            }
         }
         tShard = &gNoShard;
      }
      FlushBlockCache(s->cache);
      delete s;
   }
};

thread_local ShardOwner tShardOwner;

__attribute__((noinline)) ThreadShard &
NewShard()
{
   ThreadShard *s = new ThreadShard{};
   std::lock_guard<std::mutex> hold(gShards.lock);
   s->next = gShards.live;
   gShards.live = s;
   tShard = s;
   (void)&tShardOwner;   /* constructs the owner, which folds at exit */
   return *s;
}

inline ThreadShard &
MyShard()
{
   if (!HasShard(tShard)) [[unlikely]] {
      return NewShard();
   }
   return *tShard;
}

template <typename T>
inline void
Store(T &v, T x)
{
   std::atomic_ref<T>(v).store(x, std::memory_order_relaxed);
}

/* A field of the calling thread's own shard: only this thread writes it. */
template <typename T>
inline void
ShardAdd(T &field, T d)
{
   Store(field, (T)(field + d));
}

/* The sum of meter m; the shard lock is held. */
int64
FoldLocked(uint32 m)
{
   int64 sum = gShards.retired.value[m];
   for (const ThreadShard *s = gShards.live; s != NULL; s = s->next) {
      sum += Load(ShareOf(*s, m).value);
   }
   return sum;
}

/*
 * The sum of one bound (ceiling or floor) of meter m over the other live
 * shares. With `takeBack`, each of those bounds is first set to its share's
 * value: the room the share held returns to the meter. The shard lock is
 * held.
 */
int64
OtherBounds(const ThreadShard &me, uint32 m, int64 Share::*bound, bool takeBack)
{
   int64 sum = 0;
   for (ThreadShard *s = gShards.live; s != NULL; s = s->next) {
      if (s != &me) {
         Share &other = ShareOf(*s, m);
         if (takeBack) {
            Store(other.*bound, Load(other.value));
         }
         sum += Load(other.*bound);
      }
   }
   return sum;
}

/* Room for a share that needs `need` more: that and half the rest, or all there is. */
inline int64
Grant(int64 need, int64 room)
{
   return room >= need ? need + (room - need) / 2 : room;
}

/*
 * The calling thread's share of meter m rose past its ceiling. Raises the
 * peak to the sum when `raisePeak` is set, then gives the share room up to
 * its value and half of what is left over, taking back the room of the
 * other shares when what no share holds is not enough. Without `raisePeak`
 * (a reallocation) a sum above the peak leaves the share's ceiling below
 * its value, so that the next allocation anywhere raises the peak.
 */
void
ShareRaiseCeilingLocked(ThreadShard &me, uint32 m, bool raisePeak)
{
   int64 sum = FoldLocked(m);
   int64 &peak = gShards.retired.peak[m];
   if (raisePeak && sum > peak) {
      peak = sum;
   }
   Share &mine = ShareOf(me, m);
   int64 need = mine.value - mine.ceiling;
   int64 free = peak - gShards.retired.value[m] - mine.ceiling;
   int64 room = free - OtherBounds(me, m, &Share::ceiling, false);
   if (room < need) {
      room = free - OtherBounds(me, m, &Share::ceiling, true);
   }
   Store(mine.ceiling, mine.ceiling + Grant(need, room));
}


__attribute__((noinline, cold)) void
ShareRaiseCeiling(ThreadShard &me, uint32 m, bool raisePeak)
{
   std::lock_guard<std::mutex> hold(gShards.lock);
   ShareRaiseCeilingLocked(me, m, raisePeak);
}

/*
 * The room of the pools with a limit. A share whose pool went past its
 * limit (a Safe allocation goes on regardless) is closed: its ceiling lies
 * so far below every value that each allocation takes the slow path, frees
 * included in its share, until the pool is within its limit again.
 */
constexpr int64 CLOSED = INT64_MIN / 4;

/* Whether membarrier serves TakeBackLevel; without it limited pools hand out no room. */
std::atomic<bool> gRoomFence{false};

void
RegisterRoomFence()
{
   static std::once_flag once;
   std::call_once(once, [] {
      gRoomFence.store(syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0,
                       std::memory_order_relaxed);
   });
}

/* The bound of a limited pool's charges: its limit plus 16. */
inline int64
LimitBound(uint32 q)
{
   uint64 limit = Load(Pool(q).limit);
   return limit >= (uint64)(INT64_MAX - (int64)BLOCK_CHARGE) ? INT64_MAX
                                                              : (int64)(limit + BLOCK_CHARGE);
}

/*
 * The calling thread's share of meter m fell below its floor. When the sum
 * is below 0 the share is raised to bring it to 0; then the share gets
 * room down to its value and half of what is left, as for the ceilings.
 * Returns the sum before the clamp.
 */
__attribute__((noinline, cold)) int64
ShareLowerFloor(ThreadShard &me, uint32 m)
{
   std::lock_guard<std::mutex> hold(gShards.lock);
   int64 sum = FoldLocked(m);
   Share &mine = ShareOf(me, m);
   if (sum < 0) {
      Store(mine.value, mine.value - sum);
   }
   int64 need = mine.floor - mine.value;
   if (need > 0) {
      int64 free = gShards.retired.value[m] + mine.floor;
      int64 room = free + OtherBounds(me, m, &Share::floor, false);
      if (room < need) {
         room = free + OtherBounds(me, m, &Share::floor, true);
      }
      Store(mine.floor, mine.floor - Grant(need, room));
   }
   return sum;
}

/* Adds d >= 0 to the calling thread's share of meter m. */
inline void
ShareRaise(ThreadShard &me, uint32 m, int64 d, bool raisePeak)
{
   Share &s = ShareOf(me, m);
   int64 value = s.value + d;
   Store(s.value, value);
   if (value > Load(s.ceiling)) [[unlikely]] {
      ShareRaiseCeiling(me, m, raisePeak);
   }
}

/*
 * Takes d >= 0 from the calling thread's share of meter m, clamping the
 * meter at 0. Returns whether it would have fallen below 0, with its value
 * before in *before.
 */
inline bool
ShareLower(ThreadShard &me, uint32 m, int64 d, int64 *before)
{
   Share &s = ShareOf(me, m);
   int64 value = s.value - d;
   Store(s.value, value);
   if (value < Load(s.floor)) [[unlikely]] {
      int64 sum = ShareLowerFloor(me, m);
      if (sum < 0) {
         *before = sum + d;
         return true;
      }
   }
   return false;
}

/* The shares of a level; the shard lock is held. */
struct LevelShares {
   int64 values;  /* the level's value */
   int64 bounds;  /* the most it can reach without the lock: the shares at max(value, ceiling) */
   int64 lows;    /* the least: the shares at min(value, floor) */
   bool room;     /* some share holds room above its value */
};

LevelShares LevelOf(uint32 q, const Share *skip);

uint64
MeterValue(uint32 m)
{
   std::lock_guard<std::mutex> hold(gShards.lock);
   return (uint64)std::max<int64>(0, m < QELMM_NUM_POOLS ? LevelOf(m, NULL).values : FoldLocked(m));
}

uint64
MeterPeak(uint32 m)
{
   std::lock_guard<std::mutex> hold(gShards.lock);
   return (uint64)gShards.retired.peak[m];
}

struct CountSums {
   int64 count;
   uint32 events;
};

/* Whether pool d is `pool` or lies below it. */
constexpr bool
InSubtree(uint32 d, uint32 pool)
{
   for (uint32 q = d; q != NONE; q = kPoolRows[q].parent) {
      if (q == pool) {
         return true;
      }
   }
   return false;
}

/* The blocks words of every pool, summed over the shards; the shard lock is held. */
std::array<uint64, QELMM_NUM_POOLS>
OwnBlocksLocked()
{
   std::array<uint64, QELMM_NUM_POOLS> own;
   for (uint32 d = 0; d < QELMM_NUM_POOLS; d++) {
      own[d] = (uint64)gShards.retired.blocks[d];
   }
   for (const ThreadShard *s = gShards.live; s != NULL; s = s->next) {
      for (uint32 d = 0; d < QELMM_NUM_POOLS; d++) {
         own[d] += (uint64)Load(s->pool[d].blocks);
      }
   }
   return own;
}

/* The summed tallies of one pool and the pools below it. */
CountSums
SumCounts(uint32 pool)
{
   std::lock_guard<std::mutex> hold(gShards.lock);
   std::array<uint64, QELMM_NUM_POOLS> own = OwnBlocksLocked();
   uint64 words = 0;
   for (uint32 d = pool; d < QELMM_NUM_POOLS; d++) {   /* parents come first */
      if (InSubtree(d, pool)) {
         words += own[d];
      }
   }
   int64 count = (int64)(int32)(uint32)words;
   int64 adjust = gShards.retired.countAdjust[pool];
   for (const ThreadShard *s = gShards.live; s != NULL; s = s->next) {
      adjust += Load(s->pool[pool].countAdjust);
   }
   return {count + adjust, (uint32)((words - (uint64)count) >> 32)};
}

uint64
ActiveCount(uint32 pool)
{
   return (uint64)std::max<int64>(0, SumCounts(pool).count);
}

/* The pools without a parent, whose counts together count every block. */
constexpr auto kRootPools = [] {
   std::array<uint8, QELMM_NUM_POOLS> roots{};
   uint32 n = 0;
   for (uint32 i = 0; i < QELMM_NUM_POOLS; i++) {
      if (kPoolRows[i].parent == NONE) {
         roots[n++] = (uint8)i;
      }
   }
   return std::pair{roots, n};
}();

/*
 * The number of live blocks: the sum of the counts of the root pools (the
 * blocks of every pool and the roots' adjustments), so that no allocation
 * or free moves a tally of its own for it, plus an adjustment for the frees
 * that took a root pool below 0 (FreeUnderflow clamps the root's count at
 * 0, this number at 0 over all pools).
 */
int64
NumAllocationsLocked()
{
   const auto &[roots, numRoots] = kRootPools;
   uint64 words = 0;
   for (uint64 w : OwnBlocksLocked()) {
      words += w;
   }
   int64 sum = (int64)(int32)(uint32)words + gShards.retired.numAllocationsAdjust;
   for (uint32 r = 0; r < numRoots; r++) {
      sum += gShards.retired.countAdjust[roots[r]];
   }
   for (const ThreadShard *s = gShards.live; s != NULL; s = s->next) {
      sum += Load(s->numAllocationsAdjust);
      for (uint32 r = 0; r < numRoots; r++) {
         sum += Load(s->pool[roots[r]].countAdjust);
      }
   }
   return sum;
}

uint64
NumAllocations()
{
   std::lock_guard<std::mutex> hold(gShards.lock);
   return (uint64)std::max<int64>(0, NumAllocationsLocked());
}

/* The active size and the maximum of a pool, either kind. */
uint64
PoolActiveSize(uint32 pool)
{
   return MeterValue(pool);
}

uint64
PoolMaxActiveSize(uint32 pool)
{
   return MeterPeak(pool);
}

/* Starts every tally at 0 (the table is being initialised). */
void
ResetShards()
{
   std::lock_guard<std::mutex> hold(gShards.lock);
   gShards.retired = ShardTotals{};
   for (ThreadShard *s = gShards.live; s != NULL; s = s->next) {
      for (uint32 m = 0; m < NUM_METERS; m++) {
         Store<int64>(ShareOf(*s, m).value, 0);
         Store<int64>(ShareOf(*s, m).ceiling, 0);
         Store<int64>(ShareOf(*s, m).floor, 0);
      }
      for (uint32 i = 0; i < QELMM_NUM_POOLS; i++) {
         Store<int64>(s->pool[i].blocks, 0);
         Store<int64>(s->pool[i].countAdjust, 0);
      }
      Store<int64>(s->numAllocationsAdjust, 0);
   }
}

/* Takes the write lock unless this thread holds it; returns whether it did. */
bool
MemMgrLockUnlessHeld()
{
   if (mm.lock == NULL || MXUser_IsCurThreadHoldingExclLock(mm.lock)) {
      return false;
   }
   MXUser_AcquireExclLock(mm.lock);
   return true;
}

/*
 * ---------------------------------------------------------------------------
 * Sizes and headers.
 * ---------------------------------------------------------------------------
 */

constexpr std::array<uint8, QELMM_NUM_POOLS>
MinAlignmentsFromTable()
{
   std::array<uint8, QELMM_NUM_POOLS> a{};
   for (uint32 i = 0; i < QELMM_NUM_POOLS; i++) {
      a[i] = PoolFromRow(i).align16 ? 16 : 8;
   }
   return a;
}

constexpr std::array<uint8, QELMM_NUM_POOLS> kMinAlignment = MinAlignmentsFromTable();

inline uint64
PoolMinAlignment(uint32 pool)
{
   return kMinAlignment[pool];
}

inline uint64
PadFor(uint64 alignment)
{
   return alignment >= 16 ? alignment - HEADER_SIZE : 0;
}

/*
 * Allocation size of a block of `size` bytes at effective alignment
 * `alignment`: 8 + size + pad, or all-ones when the request is invalid.
 */
uint64
AllocSize(uint64 size, uint64 alignment)
{
   if (size >= MAX_USER_SIZE || alignment > MAX_ALIGNMENT ||
       (alignment & (alignment - 1)) != 0) {
      return ALL_ONES;
   }
   return HEADER_SIZE + size + PadFor(alignment);
}

inline uint64
EffectiveAlignment(uint32 pool, uint64 requested)
{
   return std::max(requested, PoolMinAlignment(pool));
}

inline uint32
Log2(uint64 v)
{
   return 63 - (uint32)__builtin_clzll(v);
}

/* The header is one little-endian u64 in memory. */
static_assert(std::endian::native == std::endian::little);

struct BlockHeader {
   uint32 pool;
   uint32 offset;
   uint64 size;
   uint64 alignment;
};

inline uint64
EncodeHeader(const BlockHeader &h)
{
   return (uint64)h.pool | ((uint64)h.offset << 8) | (h.size << 24) |
          ((uint64)Log2(h.alignment) << 60);
}

inline BlockHeader
DecodeHeader(uint64 v)
{
   BlockHeader h;
   h.pool = (uint32)(v & 0xFF);
   h.offset = (uint32)((v >> 8) & 0xFFFF);
   h.size = (v >> 24) & (MAX_USER_SIZE - 1);
   h.alignment = (uint64)1 << (v >> 60);
   return h;
}

inline uint64
LoadStoredHeader(const void *user)
{
   uint64 v;
   memcpy(&v, static_cast<const uint8 *>(user) - HEADER_SIZE, sizeof v);
   return v;
}

inline void
StoreHeader(void *user, uint64 v)
{
   memcpy(static_cast<uint8 *>(user) - HEADER_SIZE, &v, sizeof v);
}

/*
 * Places the header of a block at alignment `alignment` in the raw
 * allocation and returns the caller's pointer.
 */
inline uint8 *
UserPointer(uint8 *raw, uint64 alignment)
{
   uintptr_t r = (uintptr_t)raw;
   uintptr_t user = (r + PadFor(alignment) + HEADER_SIZE) & ~(uintptr_t)(alignment - 1);
   return raw + (user - r);
}

void *
PlaceHeader(uint32 pool, uint8 *raw, uint64 allocSize, uint64 size, uint64 alignment)
{
   uint8 *user = UserPointer(raw, alignment);
   uint64 offset = (uint64)(user - raw);
   ASSERT(offset >= HEADER_SIZE && offset < 65536 && offset + size <= allocSize);
   BlockHeader h = {pool, (uint32)offset, size, alignment};
   StoreHeader(user, EncodeHeader(h) ^ mm.masks[pool]);
   return user;
}

/*
 * Unmasks the header of `user` with the mask of `pool`; false when it does
 * not describe a block of that pool.
 */
inline bool
ReadHeader(uint32 pool, const void *user, BlockHeader *h)
{
   *h = DecodeHeader(LoadStoredHeader(user) ^ mm.masks[pool]);
   if (h->pool != pool) {
      return false;
   }
   uint64 a = h->alignment;
   return a >= PoolMinAlignment(pool) && a <= MAX_ALIGNMENT &&
          ((uintptr_t)user & (a - 1)) == 0 && h->offset >= HEADER_SIZE &&
          h->offset <= PadFor(a) + HEADER_SIZE && (h->offset & 7) == 0;
}

/*
 * ---------------------------------------------------------------------------
 * Usage table.
 * ---------------------------------------------------------------------------
 */

inline uint64
AbsDiff(uint64 a, uint64 b)
{
   return a > b ? a - b : b - a;
}

inline double
MiB(uint64 bytes)
{
   return (double)bytes * 9.5367431640625e-07;
}

void
MemMgrLogUsage(uint64 threshold)
{
   bool took = MemMgrLockUnlessHeld();
   bool reported = false;

   for (uint32 i = 0; i < QELMM_NUM_POOLS; i++) {
      QELMemPool &p = Pool(i);
      uint64 active = PoolActiveSize(i);
      uint64 max = PoolMaxActiveSize(i);
      uint64 count = ActiveCount(i);
      uint64 d = std::max({AbsDiff(active, p.lastLoggedActive),
                           AbsDiff(max, p.lastLoggedMax),
                           AbsDiff(p.limit, p.lastLoggedLimit)});
      if (d < threshold) {
         continue;
      }
      p.lastLoggedActive = active;
      p.lastLoggedMax = max;
      p.lastLoggedLimit = p.limit;
      if (!reported) {
         Log("QEL-MEMMGR: %s %26s %19s %19s %19s %10s\n",
             "pool:", "", "active", "max", "limit", "count");
         reported = true;
      }
      bool used = active != 0 || max != 0;
      if ((p.limit != 0 && p.limit != NOLIMIT) || (p.limit == 0 && used)) {
         Log("QEL-MEMMGR: %s %-26s %10lu(%5.1fMB), %10lu(%5.1fMB), %10lu(%6.1fMB), %10ld\n",
             "pool:", PoolName(i), active, MiB(active), max, MiB(max), p.limit,
             MiB(p.limit), (long)count);
      } else if (p.limit == NOLIMIT && used) {
         Log("QEL-MEMMGR: %s %-26s %10lu(%5.1fMB), %10lu(%5.1fMB), %11s, %10ld\n",
             "pool:", PoolName(i), active, MiB(active), max, MiB(max), "max", (long)count);
      }
   }
   if (reported) {
      uint64 total = MeterValue(METER_TOTAL), totalMax = MeterPeak(METER_TOTAL);
      uint64 overhead = MeterValue(METER_OVERHEAD), overheadMax = MeterPeak(METER_OVERHEAD);
      Log("QEL-MEMMGR: Totals: totalSize=%lu (%.1fMB) totalMax=%lu (%.1fMB)\n",
          total, MiB(total), totalMax, MiB(totalMax));
      Log("QEL-MEMMGR: QELMM : overheadSize=%lu (%.1fMB) overheadMax=%lu (%.1fMB) "
          "numAllocations=%lu\n",
          overhead, MiB(overhead), overheadMax, MiB(overheadMax), NumAllocations());
   }
   if (took) {
      MXUser_ReleaseExclLock(mm.lock);
   }
}

/*
 * ---------------------------------------------------------------------------
 * Limit check and accounting.
 * ---------------------------------------------------------------------------
 */

/*
 * Whether the accounting of a block of `pool` runs now. Before the table is
 * initialised and after exit only the untracked-early pools may be used.
 */
bool
Tracked(uint32 pool)
{
   if (mm.initialised.load(std::memory_order_acquire)) [[likely]] {
      return true;
   }
   ASSERT(Pool(pool).untrackedEarly);
   return false;
}

constexpr uint32
TreeDepth()
{
   uint32 deepest = 0;
   for (uint32 i = 0; i < QELMM_NUM_POOLS; i++) {
      uint32 depth = 0;
      for (uint32 q = i; q != NONE; q = kPoolRows[q].parent) {
         depth++;
      }
      deepest = std::max(deepest, depth);
   }
   return deepest;
}

constexpr uint32 MAX_DEPTH = 4;
static_assert(TreeDepth() <= MAX_DEPTH, "pool tree deeper than a pool's path");

/*
 * What the allocation and free paths need of a pool, in one descriptor:
 * its levels (the pool, then its ancestors), which of them have a limit,
 * its minimum alignment,
 * whether requests may take the fast path (the table is initialised, the
 * pool allows direct allocation and every level is active), and the masked
 * header of a block at the pool's own alignment with a size of 0.
 */
struct alignas(16) PoolPath {
   uint8 depth;
   uint8 limitedLevels; /* bit i: level i has a limit */
   uint8 minAlignment;
   uint8 open;          /* written under the write lock (OpenPaths), read with acquire */
   uint8 level[MAX_DEPTH];
   uint64 header;       /* set once the masks are drawn */
};
static_assert(sizeof(PoolPath) == 16);

constexpr std::array<PoolPath, QELMM_NUM_POOLS>
PathsFromTable()
{
   MemMgrPools t = PoolsFromTable();
   std::array<PoolPath, QELMM_NUM_POOLS> paths{};
   for (uint32 i = 0; i < QELMM_NUM_POOLS; i++) {
      PoolPath &path = paths[i];
      for (uint32 q = i; q != NONE; q = kPoolRows[q].parent) {
         path.limitedLevels |= (uint8)(PoolIsLimited(q) << path.depth);
         path.level[path.depth++] = (uint8)q;
      }
      path.minAlignment = t.pool[i].p.align16 ? 16 : 8;
      path.open = 0;       /* until the table is initialised */
   }
   return paths;
}

constinit std::array<PoolPath, QELMM_NUM_POOLS> gPaths = PathsFromTable();

void
MemMgrSetPoolHeaders()
{
   for (uint32 i = 0; i < QELMM_NUM_POOLS; i++) {
      uint64 a = PoolMinAlignment(i);
      gPaths[i].header = EncodeHeader({i, (uint32)a, 0, a}) ^ mm.masks[i];
   }
}

/* Recomputes which pools take the fast path; the write lock is held. */
void
OpenPaths(bool initialised)
{
   for (uint32 i = 0; i < QELMM_NUM_POOLS; i++) {
      bool open = initialised && Pool(i).direct;
      for (uint32 q = i; q != NONE; q = Pool(q).parent) {
         open = open && PoolIsActive(Pool(q));
      }
      std::atomic_ref<uint8>(gPaths[i].open).store(open, std::memory_order_release);
   }
}

/* A pool's own alignment: 8, or 16 for the align16 pools. */
inline uint64
PathMinAlignment(const PoolPath &path)
{
   uint64 a = path.minAlignment;
   if (a != 8 && a != 16) {
      __builtin_unreachable();
   }
   return a;
}

inline bool
PathIsOpen(const PoolPath &path)
{
   return std::atomic_ref<const uint8>(path.open).load(std::memory_order_acquire) != 0;
}

/* Level i of a path: a pool id, below 81 by construction. */
inline uint32
PathLevel(const PoolPath &path, uint32 i)
{
   uint32 q = path.level[i];
   if (q >= QELMM_NUM_POOLS || i >= MAX_DEPTH) {
      __builtin_unreachable();
   }
   return q;
}

inline bool
LevelIsLimited(const PoolPath &path, uint32 i)
{
   return (path.limitedLevels >> i) & 1;
}

/*
 * Levels. A thread's share of a pool holds the charges of that pool's own
 * blocks; a pool's active size, its level, is the sum of the shares of the
 * pools at and below it, with what exited threads left and the room
 * underflows gave the level back. The room a share is given holds at every
 * level above it, so that an allocation or a free that stays within its
 * own share moves no peak, passes no limit and underflows nowhere, however
 * deep its pool.
 */

/* The pools of each level (parents come first in the table). */
struct Subtree {
   uint8 count;
   uint8 pool[QELMM_NUM_POOLS];
};

constexpr auto kSubtrees = [] {
   std::array<Subtree, QELMM_NUM_POOLS> t{};
   for (uint32 q = 0; q < QELMM_NUM_POOLS; q++) {
      for (uint32 d = q; d < QELMM_NUM_POOLS; d++) {
         if (InSubtree(d, q)) {
            t[q].pool[t[q].count++] = (uint8)d;
         }
      }
   }
   return t;
}();


/* Level q without the share `skip` (NULL: the whole level). */
LevelShares
LevelOf(uint32 q, const Share *skip)
{
   const Subtree &sub = kSubtrees[q];
   int64 fixed = gShards.retired.sizeAdjust[q];
   for (uint32 i = 0; i < sub.count; i++) {
      fixed += gShards.retired.value[sub.pool[i]];
   }
   LevelShares l = {fixed, fixed, fixed, false};
   for (const ThreadShard *s = gShards.live; s != NULL; s = s->next) {
      for (uint32 i = 0; i < sub.count; i++) {
         const Share &x = s->pool[sub.pool[i]].share;
         if (&x == skip) {
            continue;
         }
         int64 v = Load(x.value), c = Load(x.ceiling), f = Load(x.floor);
         l.values += v;
         l.bounds += std::max(v, c);
         l.lows += std::min(v, f);
         l.room |= c > v;
      }
   }
   return l;
}

/*
 * Takes back the room the shares of level q but `skip` hold: each ceiling
 * is set to its share's value (with `close`, closed). With `exact` (where a
 * limit is at stake) no allocation in flight is missed: after the barrier
 * every allocation on another thread has either published its busy mark,
 * and is waited out, or reads the new ceiling. The ceilings are lowered
 * once, before the barrier: room a share frees during the wait stays its
 * own (the level counts it at the ceiling), since a second lowering would
 * race the allocations that start after the wait. Returns the level as it
 * is then.
 */
LevelShares
TakeBackLevel(uint32 q, const ThreadShard &me, const Share *skip, bool close, bool exact)
{
   const Subtree &sub = kSubtrees[q];
   for (ThreadShard *s = gShards.live; s != NULL; s = s->next) {
      for (uint32 i = 0; i < sub.count; i++) {
         Share &x = s->pool[sub.pool[i]].share;
         if (&x != skip) {
            Store(x.ceiling, close ? CLOSED : std::min(Load(x.ceiling), Load(x.value)));
         }
      }
   }
   bool others = gShards.live != &me || me.next != NULL;
   if (exact && others) {
      if (gRoomFence.load(std::memory_order_relaxed)) {
         VERIFY(syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0);
      }
      for (ThreadShard *s = gShards.live; s != NULL; s = s->next) {
         while (s != &me && std::atomic_ref<uint64>(s->busy).load(std::memory_order_acquire) != 0) {
            std::this_thread::yield();
         }
      }
   }
   return LevelOf(q, skip);
}

/*
 * The limit check of level q for the calling thread's share `mine` of a
 * pool in it: passes when the level's value plus `check` (a request's
 * allocation size plus 16) stays within the limit plus 16. The room other
 * shares hold is taken back before a refusal. The shard lock is held.
 */
bool
LevelFits(const ThreadShard &me, const Share &mine, uint32 q, int64 check)
{
   int64 bound = LimitBound(q) - check;
   return mine.value + LevelOf(q, &mine).bounds <= bound ||
          mine.value + TakeBackLevel(q, me, &mine, false, true).bounds <= bound;
}

/*
 * Room for the calling thread's share of `pool` after a charge: at each
 * level the peak raised to the level's sum with `raisePeak`, then the share
 * given half of what lies free below the peak and the limit at the level
 * with the least; room is taken back exactly only where what the other
 * shares hold could carry the level past its limit. A level past its limit
 * closes every share of it. Without `raisePeak` (a reallocation)
 * a sum above the peak leaves the share's ceiling at its value, so that
 * its next allocation raises the peak. The shard lock is held.
 */
void
GrantLevelsLocked(ThreadShard &me, uint32 pool, bool raisePeak)
{
   Share &mine = me.pool[pool].share;
   const PoolPath &path = gPaths[pool];
   int64 room = INT64_MAX;
   bool closed = false;
   for (uint32 i = 0; i < path.depth; i++) {
      uint32 q = PathLevel(path, i);
      bool limited = PoolIsLimited(q);
      int64 &peak = gShards.retired.peak[q];
      LevelShares o = LevelOf(q, &mine);
      if (raisePeak && mine.value + o.values > peak) {
         peak = mine.value + o.values;
      }
      int64 top = peak;
      bool exact = false;
      if (limited) {
         int64 bound = LimitBound(q);
         if (mine.value + o.bounds > bound) {
            TakeBackLevel(q, me, &mine, true, true);
            closed = true;
            continue;
         }
         top = std::min(top, bound);
         exact = top + (o.bounds - o.values) > bound;
      }
      if (mine.value + o.bounds > top && o.room) {
         o = TakeBackLevel(q, me, &mine, false, exact);
      }
      room = std::min(room, top - mine.value - o.bounds);
   }
   bool mayHold = path.limitedLevels == 0 || gRoomFence.load(std::memory_order_relaxed);
   Store(mine.ceiling, closed || !mayHold ? CLOSED : mine.value + std::max<int64>(room, 0) / 2);
}

/* A level that fell short of a free's charge: its value before. */
struct Underflow {
   uint32 level;
   int64 before;
};

/*
 * Takes `amount` from the calling thread's share of `pool`, each level
 * clamped at 0, and notes in `under` the levels clamped (returning their
 * number); then gives the share half of the room down to 0 at the level
 * with the least, taking back the other shares' floors where that is
 * short. The shard lock is held.
 */
uint32
LowerLevelsLocked(ThreadShard &me, uint32 pool, int64 amount, Underflow *under)
{
   Share &mine = me.pool[pool].share;
   const PoolPath &path = gPaths[pool];
   uint32 numUnder = 0;
   for (uint32 i = 0; i < path.depth; i++) {
      uint32 q = PathLevel(path, i);
      int64 before = mine.value + LevelOf(q, &mine).values;
      if (before < amount) {
         gShards.retired.sizeAdjust[q] += amount - before;
         under[numUnder++] = {q, before};
      }
   }
   Store(mine.value, mine.value - amount);
   int64 room = INT64_MAX;
   for (uint32 i = 0; i < path.depth; i++) {
      uint32 q = PathLevel(path, i);
      int64 r = mine.value + LevelOf(q, &mine).lows;
      if (r < amount) {
         /* The other shares' floors up to their values: the room they held returns. */
         const Subtree &sub = kSubtrees[q];
         for (ThreadShard *s = gShards.live; s != NULL; s = s->next) {
            for (uint32 j = 0; j < sub.count; j++) {
               Share &x = s->pool[sub.pool[j]].share;
               if (&x != &mine) {
                  Store(x.floor, std::max(Load(x.floor), Load(x.value)));
               }
            }
         }
         r = mine.value + LevelOf(q, &mine).lows;
      }
      room = std::min(room, r);
   }
   Store(mine.floor, mine.value - std::max<int64>(room, 0) / 2);
   return numUnder;
}

/* The limit check failed at level q: log and panic as the level asks. */
__attribute__((noinline)) bool
LimitCheckFailed(uint32 pool, uint32 q, uint64 n, bool log)
{
   QELMemPool &qp = Pool(q);
   if (!log && !qp.logLimit && !qp.strict) {
      return false;
   }
   LogThrottled(&qp.logThrottle,
                "QELMemMgr childPool(%s) of pool(%s) request size 0x%lx would "
                "exceed pool limit of 0x%lx (numAllocations=%lu)\n",
                PoolName(pool), PoolName(q), n, qp.limit, ActiveCount(q));
   if (qp.strict) {
      MemMgrLogUsage(0);
      Panic("QEL-MEMMGR: Exceeded pool limits on strict pool: %s (originally %s)\n",
            PoolName(q), PoolName(pool));
   }
   return false;
}

NORETURN __attribute__((noinline)) void
PanicDirect(uint32 pool)
{
   Panic("QEL-MEMMGR: Pool %s doesn't allow direct allocation!\n", PoolName(pool));
}

NORETURN __attribute__((noinline)) void
PanicInactive(uint32 q, uint32 pool)
{
   Panic("QEL-MEMMGR: Allocation request on inactive pool: %s (originally %s)\n",
         PoolName(q), PoolName(pool));
}

/*
 * The limit check of a request of allocation size n for `pool` and each of
 * its ancestors, on the sizes as they stand, charging nothing: for the
 * requests that are not accounted (before the table, invalid sizes).
 */
bool
LimitCheck(uint32 pool, uint64 n, bool log)
{
   ASSERT(n != 0);
   if (!Pool(pool).direct) [[unlikely]] {
      PanicDirect(pool);
   }
   for (uint32 q = pool; q != NONE; q = Pool(q).parent) {
      const QELMemPool &qp = Pool(q);
      if (!PoolIsActive(qp)) [[unlikely]] {
         PanicInactive(q, pool);
      }
      bool fits = n != ALL_ONES;
      if (fits && PoolIsLimited(q)) {
         uint64 cur = PoolActiveSize(q);
         fits = cur + n >= cur && cur + n <= Load(qp.limit);
      }
      if (!fits) [[unlikely]] {
         return LimitCheckFailed(pool, q, n, log);
      }
   }
   return true;
}

/*
 * Charges a new block of allocation size n and overhead `overhead` (n less
 * the caller's size) to the calling thread's shares when each stays within
 * its ceiling, so that no limit, peak or lock is involved at any level;
 * false, with nothing charged, when one would pass it. The busy mark
 * covers the reading of the ceilings (see TakeBackLevel).
 */
[[gnu::always_inline]] inline bool
TakeRoomFast(ThreadShard &me, uint32 pool, uint64 n, uint64 overhead)
{
   int64 c = (int64)(n + BLOCK_CHARGE);
   std::atomic_ref<uint64>(me.busy).store(1, std::memory_order_relaxed);
   std::atomic_signal_fence(std::memory_order_seq_cst);
   /* Every ceiling is checked before any share is charged (see GiveRoomFast). */
   PoolTally &own = me.pool[pool];
   int64 v = own.share.value + c;
   int64 t = me.total.value + (int64)n;
   int64 o = me.overhead.value + (int64)overhead;
   bool fits = v <= Load(own.share.ceiling) && t <= Load(me.total.ceiling) &&
               o <= Load(me.overhead.ceiling);
   if (fits) [[likely]] {
      Store(own.share.value, v);
      Store(me.total.value, t);
      Store(me.overhead.value, o);
      ShardAdd<int64>(own.blocks, BLOCK_EVENT);
   }
   std::atomic_ref<uint64>(me.busy).store(0, std::memory_order_release);
   return fits;
}

/* Takes back what TakeRoomFast charged: the system allocator had no block. */
void
GiveRoomBack(ThreadShard &me, uint32 pool, uint64 n, uint64 size)
{
   PoolTally &own = me.pool[pool];
   Store(own.share.value, own.share.value - (int64)(n + BLOCK_CHARGE));
   ShardAdd<int64>(own.blocks, -BLOCK_EVENT);
   Store(me.total.value, me.total.value - (int64)n);
   Store(me.overhead.value, me.overhead.value - (int64)(n - size));
}

/* A level that refused a request: inactive, or without room. */
struct Refusal {
   uint32 level = NONE;
   bool inactive = false;
};

/*
 * The checks of a request on the slow path, under the shard lock: each
 * level, lowest first, must be active and, with `checked`, have room below
 * its limit for `check` (an allocation size plus 16).
 */
Refusal
CheckLevelsLocked(const ThreadShard &me, uint32 pool, int64 check, bool checked)
{
   const PoolPath &path = gPaths[pool];
   const Share &mine = me.pool[pool].share;
   for (uint32 i = 0; i < path.depth; i++) {
      uint32 q = PathLevel(path, i);
      if (!PoolIsActive(Pool(q))) {
         return {q, true};
      }
      if (checked && LevelIsLimited(path, i) && !LevelFits(me, mine, q, check)) {
         return {q, false};
      }
   }
   return {};
}

/*
 * The accounting of a new block of allocation size n and caller's size
 * `size` on the slow path, under the shard lock: the levels checked (see
 * CheckLevelsLocked), then (with `charge`) the block charged, the peaks
 * raised and room handed out. A refusal charges nothing. Unchecked, a Safe
 * allocation goes on past the limits.
 */
Refusal
TakeRoomLocked(ThreadShard &me, uint32 pool, uint64 n, uint64 size, bool charge, bool checked)
{
   int64 c = (int64)(n + BLOCK_CHARGE);
   std::lock_guard<std::mutex> hold(gShards.lock);
   Refusal r = CheckLevelsLocked(me, pool, c, checked);
   if (r.level != NONE || !charge) {
      return r;
   }
   PoolTally &own = me.pool[pool];
   Store(own.share.value, own.share.value + c);
   GrantLevelsLocked(me, pool, true);
   ShardAdd<int64>(own.blocks, BLOCK_EVENT);
   Store(me.total.value, me.total.value + (int64)n);
   Store(me.overhead.value, me.overhead.value + (int64)(n - size));
   for (uint32 m : {METER_TOTAL, METER_OVERHEAD}) {
      if (ShareOf(me, m).value > ShareOf(me, m).ceiling) {
         ShareRaiseCeilingLocked(me, m, true);
      }
   }
   return r;
}

/*
 * The limit check of a reallocation to allocation size `newN` and the
 * charge of its growth `delta`, under the shard lock, as TakeRoomLocked;
 * the shrinking and the totals follow once the block has moved
 * (ChargeRealloc). Maxima stay.
 */
Refusal
ReallocTakeRoom(ThreadShard &me, uint32 pool, uint64 newN, int64 delta, bool checked)
{
   std::lock_guard<std::mutex> hold(gShards.lock);
   Refusal r = CheckLevelsLocked(me, pool, (int64)(newN + BLOCK_CHARGE), checked);
   if (r.level == NONE && delta > 0) {
      Share &mine = me.pool[pool].share;
      Store(mine.value, mine.value + delta);
      GrantLevelsLocked(me, pool, false);
   }
   return r;
}

/* A reallocation that found no memory gives its growth back. */
void
ReallocGiveBack(ThreadShard &me, uint32 pool, int64 delta)
{
   if (delta > 0) {
      std::lock_guard<std::mutex> hold(gShards.lock);
      Share &mine = me.pool[pool].share;
      Store(mine.value, mine.value - delta);
   }
}

/*
 * A level held less than the block being freed: it is not charged with the
 * block, so its count is clamped at 0 as its size is; the underflow is
 * reported unless the pool is untracked-early.
 */
__attribute__((noinline)) void
FreeUnderflow(ThreadShard &me, uint32 pool, uint32 q, int64 before, uint64 charge)
{
   if (ActiveCount(q) == 0) {
      ShardAdd<int64>(me.pool[q].countAdjust, 1);   /* the free's count goes past this level */
   }
   if (Pool(pool).untrackedEarly) {
      return;
   }
   bool took = MemMgrLockUnlessHeld();
   LogThrottled(&Pool(q).logThrottle,
                "QEL-MEMMGR: Underflow detected in pool %s:%d, activeSize=%ld, freeing=%lx\n",
                PoolName(q), (int)q, (long)before, charge);
   if (mm.panicOnLeak) {
      Panic("QEL-MEMMGR: Underflow detected in pool %s:%d\n", PoolName(q), (int)q);
   }
   if (took) {
      MXUser_ReleaseExclLock(mm.lock);
   }
}

/*
 * FreeUnderflow at level q, before the free's count is taken; at a root,
 * the number of live blocks falls by one unless it is 0 already, whatever
 * the root's count does.
 */
__attribute__((noinline, cold)) void
FreeUnderflowAt(ThreadShard &me, uint32 pool, uint32 q, bool root, int64 before, uint64 charge)
{
   if (!root) {
      FreeUnderflow(me, pool, q, before, charge);
      return;
   }
   bool live = NumAllocations() > 0;
   int64 adjust = me.pool[q].countAdjust;
   FreeUnderflow(me, pool, q, before, charge);
   int64 rootChange = (me.pool[q].countAdjust - adjust) - 1;
   ShardAdd<int64>(me.numAllocationsAdjust, -rootChange - (live ? 1 : 0));
}

/*
 * Takes a freed block of allocation size n and overhead `overhead` from
 * the calling thread's shares when each stays above its floor, so that no
 * level can have underflowed; false, with nothing taken, otherwise. Every
 * floor is checked before any share is stored: a share lowered and put
 * back could be read low by a thread taking back room at a limit, which
 * would then hand out room the block still holds.
 */
[[gnu::always_inline]] inline bool
GiveRoomFast(ThreadShard &me, uint32 pool, uint64 n, uint64 overhead)
{
   PoolTally &own = me.pool[pool];
   int64 v = own.share.value - (int64)(n + BLOCK_CHARGE);
   int64 t = me.total.value - (int64)n;
   int64 o = me.overhead.value - (int64)overhead;
   if (v < Load(own.share.floor) || t < Load(me.total.floor) || o < Load(me.overhead.floor))
      [[unlikely]] {
      return false;
   }
   Store(own.share.value, v);
   Store(me.total.value, t);
   Store(me.overhead.value, o);
   ShardAdd<int64>(own.blocks, -1);
   return true;
}

/*
 * Takes `amount` from the calling thread's share of `pool` under the shard
 * lock, each level clamped at 0; with `report` each clamp is an underflow,
 * reported once the lock is released.
 */
void
LowerLevels(ThreadShard &me, uint32 pool, int64 amount, bool report)
{
   Underflow under[MAX_DEPTH];
   uint32 numUnder;
   {
      std::lock_guard<std::mutex> hold(gShards.lock);
      numUnder = LowerLevelsLocked(me, pool, amount, under);
   }
   const PoolPath &path = gPaths[pool];
   for (uint32 i = 0; report && i < numUnder; i++) {
      bool root = under[i].level == path.level[path.depth - 1];
      FreeUnderflowAt(me, pool, under[i].level, root, under[i].before, (uint64)amount);
   }
}

/* The accounting of a free of a block of allocation size n and caller's size `size`. */
void
ChargeFree(ThreadShard &me, uint32 pool, uint64 n, uint64 size)
{
   PoolTally &own = me.pool[pool];
   int64 charge = (int64)(n + BLOCK_CHARGE);
   if (own.share.value - charge < Load(own.share.floor)) [[unlikely]] {
      LowerLevels(me, pool, charge, true);
   } else {
      Store(own.share.value, own.share.value - charge);
   }
   ShardAdd<int64>(own.blocks, -1);
   int64 before;
   ShareLower(me, METER_OVERHEAD, (int64)(n - size), &before);
   bool short_ = ShareLower(me, METER_TOTAL, (int64)n, &before);
   /* Blocks of an untracked-early pool may predate the accounting. */
   ASSERT(!short_ || Pool(pool).untrackedEarly);
}

/* A meter moved by a reallocation: sizes change, maxima stay. */
inline void
ShareMove(ThreadShard &me, uint32 m, int64 delta, bool raisePeak)
{
   int64 before;
   if (delta >= 0) {
      ShareRaise(me, m, delta, raisePeak);
   } else {
      ShareLower(me, m, -delta, &before);
   }
}

/* The rest of a reallocation's charge once the block has moved (see ReallocTakeRoom). */
void
ChargeRealloc(ThreadShard &me, uint32 pool, uint64 oldN, uint64 newN)
{
   int64 delta = (int64)newN - (int64)oldN;
   PoolTally &own = me.pool[pool];
   ShardAdd<int64>(own.blocks, EVENT);
   if (delta < 0) {
      if (own.share.value + delta < Load(own.share.floor)) {
         LowerLevels(me, pool, -delta, false);
      } else {
         Store(own.share.value, own.share.value + delta);
      }
   }
   ShareMove(me, METER_TOTAL, delta, true);
}

/*
 * ---------------------------------------------------------------------------
 * Raw blocks.
 * ---------------------------------------------------------------------------
 */

/*
 * Allocation sizes up to CACHED_MAX_ALLOC are rounded up to a size class of
 * 16k + 8 bytes (which the system allocator serves without slack), and
 * freed blocks of those classes wait in a short per-thread list for the
 * next allocation of their class. Every raw block of a class holds at
 * least the class's bytes, also after a reallocation, so any block of the
 * class serves any request of it. The address-sanitizer build goes to the
 * system allocator every time, so that it sees each use after a free.
 */
#if RJ_ADDRESS_SANITIZER
constexpr bool kCacheBlocks = false;
#else
constexpr bool kCacheBlocks = true;
#endif

inline bool
Cached(uint64 n)
{
   return kCacheBlocks && n <= CACHED_MAX_ALLOC;
}

inline uint32
CacheClass(uint64 n)
{
   return (uint32)((n + 7) >> 4);
}

/* The size asked of the system allocator for a raw block of at least n bytes. */
inline uint64
RawSize(uint64 n)
{
   return Cached(n) ? 16 * (uint64)CacheClass(n) + 8 : n;
}

inline void *
CacheNext(void *raw)
{
   void *next;
   memcpy(&next, raw, sizeof next);
   return next;
}

__attribute__((noinline)) void *
SystemAlloc(uint64 n, bool safe, bool zero)
{
   uint64 rawSize = RawSize(n);
   if (safe) {
      return zero ? UtilSafeCalloc1(1, rawSize) : UtilSafeMalloc1(rawSize);
   }
   return zero ? calloc(1, rawSize) : malloc(rawSize);
}

inline void *
RawAlloc(ThreadShard &me, uint64 n, bool safe, bool zero)
{
   if (Cached(n)) {
      BlockCache &c = me.cache;
      uint32 k = CacheClass(n);
      if (void *raw = c.head[k]) [[likely]] {
         c.head[k] = CacheNext(raw);
         c.depth[k]--;
         if (zero) {
            memset(raw, 0, n);
         }
         return raw;
      }
   }
   return SystemAlloc(n, safe, zero);
}

/* Frees the raw block of a block of allocation size n. */
inline void
RawFree(ThreadShard &me, void *raw, uint64 n)
{
   if (Cached(n)) {
      BlockCache &c = me.cache;
      uint32 k = CacheClass(n);
      if (c.depth[k] < CACHE_DEPTH) [[likely]] {
         memcpy(raw, &c.head[k], sizeof c.head[k]);
         c.head[k] = raw;
         c.depth[k]++;
         return;
      }
   }
   free(raw);
}

void
FlushBlockCache(BlockCache &c)
{
   for (uint32 k = 0; k < CACHE_CLASSES; k++) {
      while (void *raw = c.head[k]) {
         c.head[k] = CacheNext(raw);
         free(raw);
      }
      c.depth[k] = 0;
   }
}

/*
 * ---------------------------------------------------------------------------
 * Allocation paths.
 * ---------------------------------------------------------------------------
 */

/* A Safe allocation (or a calloc) past a limit: remember it and go on. */
void
NoteOverrun(uint32 pool, uint64 size, uint64 n)
{
   if (!mm.limitsExceeded.exchange(true)) {
      MemMgrLogUsage(0);
   }
   LogThrottled(&Pool(pool).logThrottle,
                "Pool limit exceeded for pool %s:%d, with userSize=0x%lx, allocSize=0x%lx\n",
                PoolName(pool), (int)pool, size, n);
}

NORETURN void
PanicInvalid(uint32 pool, uint64 size, uint64 alignment)
{
   Panic("QEL-MEMMGR: Invalid request for pool %s:%d, userSize=0x%lx, allocSize=0x%lx, "
         "alignmentRequested=0x%lx\n",
         PoolName(pool), (int)pool, size, ALL_ONES, alignment);
}

enum AllocMode {
   ALLOC_PLAIN,   /* null on a limit overrun, an invalid request or no memory */
   ALLOC_CALLOC,  /* overruns logged; invalid requests panic; null on no memory */
   ALLOC_SAFE,    /* never null */
};

/*
 * Statistics: bytes asked for and given back per pool (element 2 * pool
 * and 2 * pool + 1), named from the pool table, and calls of each entry
 * point. The unnamed pool is "Unknown", as in the logs.
 */
#ifdef QEL_STATS
constexpr uint32 kPoolStatNameSize = 64;
constexpr auto kPoolStatNames = [] {
   std::array<std::array<char, kPoolStatNameSize>, 2 * QELMM_NUM_POOLS> names{};
   for (uint32 i = 0; i < 2 * QELMM_NUM_POOLS; i++) {
      const char *pool = PoolName(i / 2);
      uint32 n = 0;
      for (const char *part : {"QELMemMgr_Pool_", pool, i % 2 == 0 ? "_AllocBytes" : "_FreeBytes"}) {
         for (; *part != '\0'; part++) {
            names[i][n++] = *part;
         }
      }
   }
   return names;
}();
QELSTAT_DEFINE_COUNTER_ARRAY_NAMED(PoolBytes, 2 * QELMM_NUM_POOLS,
                                   [](size_t i) { return kPoolStatNames[i].data(); });
#endif

QELSTAT_DEFINE_COUNTER(MemMgrAllocBytes, "QELMemMgr_AllocBytes");
QELSTAT_DEFINE_COUNTER(MemMgrFreeBytes, "QELMemMgr_FreeBytes");

/* Counts an allocation of `size` bytes that gave `user` (NULL: failed). */
[[gnu::always_inline]] inline void
CountAlloc([[maybe_unused]] uint32 pool, const void *user, [[maybe_unused]] uint64 size)
{
   if (user == NULL) {
      return;
   }
   QELSTAT_ADD_AT(PoolBytes, 2 * pool, size);
   QELSTAT_ADD(MemMgrAllocBytes, size);
}

[[gnu::always_inline]] inline void
CountFree([[maybe_unused]] uint32 pool, [[maybe_unused]] uint64 size)
{
   QELSTAT_ADD_AT(PoolBytes, 2 * pool + 1, size);
   QELSTAT_ADD(MemMgrFreeBytes, size);
}

/*
 * Every allocation the fast paths do not take: before the table or after
 * exit, invalid requests, container pools, inactive levels, and shares
 * without room, whose limits and peaks are settled under the shard lock.
 */
__attribute__((noinline)) void *
MemMgrAllocLong(uint32 pool, uint64 size, uint64 alignment, AllocMode mode, bool zero)
{
   ASSERT(!Pool(pool).trailer);
   if (!mm.initialised.load(std::memory_order_acquire)) {
      MemMgrDrawMasks();
   }
   uint64 a = EffectiveAlignment(pool, alignment);
   uint64 n = AllocSize(size, a);
   bool logging = mode != ALLOC_PLAIN;
   ThreadShard &me = MyShard();
   void *raw = NULL;

   if (!Tracked(pool) || n == ALL_ONES) {
      if (!LimitCheck(pool, n, logging)) [[unlikely]] {
         if (!logging) {
            return NULL;
         }
         NoteOverrun(pool, size, n);
      }
      if (n == ALL_ONES) {
         if (!logging) {
            return NULL;
         }
         PanicInvalid(pool, size, alignment);
      }
      raw = RawAlloc(me, n, mode == ALLOC_SAFE, zero);
   } else {
      if (!Pool(pool).direct) [[unlikely]] {
         PanicDirect(pool);
      }
      /*
       * A block that may fail is taken before its charge, so that one the
       * system allocator refuses charges nothing and moves no maximum; a
       * Safe block, which never fails, after it.
       */
      if (mode != ALLOC_SAFE) {
         raw = RawAlloc(me, n, false, zero);
      }
      bool charge = mode == ALLOC_SAFE || raw != NULL;
      Refusal r = TakeRoomLocked(me, pool, n, size, charge, true);
      if (r.level != NONE) [[unlikely]] {
         if (r.inactive) {
            PanicInactive(r.level, pool);
         }
         LimitCheckFailed(pool, r.level, n, logging);
         if (!logging) {
            if (raw != NULL) {
               RawFree(me, raw, n);
            }
            return NULL;
         }
         NoteOverrun(pool, size, n);
         if (charge) {
            TakeRoomLocked(me, pool, n, size, true, false);
         }
      }
      if (mode == ALLOC_SAFE) {
         raw = RawAlloc(me, n, true, zero);
      }
   }
   if (raw == NULL) {
      return NULL;
   }
   return PlaceHeader(pool, static_cast<uint8 *>(raw), n, size, a);
}

/*
 * Allocations at a chosen alignment, zeroed ones, those the block cache
 * does not serve and those the fast path leaves: the shares charged
 * without the lock where they have room, the raw block from the system.
 */
__attribute__((noinline)) void *
MemMgrAllocOther(uint32 pool, uint64 size, std::optional<uint64> alignment, AllocMode mode,
                 bool zero)
{
   VERIFY(pool < QELMM_NUM_POOLS);
   const PoolPath &path = gPaths[pool];
   uint64 a = alignment ? std::max<uint64>(*alignment, path.minAlignment) : PathMinAlignment(path);
   uint64 n = AllocSize(size, a);
   ThreadShard *me = tShard;
   void *user;
   if (n != ALL_ONES && HasShard(me) && PathIsOpen(path) &&
       TakeRoomFast(*me, pool, n, n - size)) {
      void *raw = RawAlloc(*me, n, mode == ALLOC_SAFE, zero);
      if (raw == NULL) [[unlikely]] {
         GiveRoomBack(*me, pool, n, size);
         user = NULL;
      } else {
         user = PlaceHeader(pool, static_cast<uint8 *>(raw), n, size, a);
      }
   } else {
      user = MemMgrAllocLong(pool, size, alignment.value_or(PoolMinAlignment(pool)), mode, zero);
   }
   CountAlloc(pool, user, size);
   return user;
}

static_assert(alignof(std::max_align_t) >= 16, "raw blocks are 16-byte aligned");
static_assert(HEADER_SIZE + 8 == 16 && HEADER_SIZE == 8, "own alignments place the header at a");

/* The way out of the fast path for each mode, with the arguments as they came. */
template <AllocMode mode>
__attribute__((noinline)) void *
MemMgrAllocNotFast(uint32 pool, uint64 size)
{
   return MemMgrAllocOther(pool, size, std::nullopt, mode, false);
}

/*
 * The fast path of every allocation at the pool's own alignment that the
 * block cache serves: no call, no lock, no register to save. Each
 * allocation function is its own copy of it, for its mode.
 */
template <AllocMode mode>
[[gnu::always_inline]] inline void *
MemMgrAlloc(uint32 pool, uint64 size)
{
   VERIFY(pool < QELMM_NUM_POOLS);
   ThreadShard *me = tShard;
   const PoolPath *path = &gPaths[pool];
   /* Below this size every block at 8 or 16 comes from the cache's classes. */
   constexpr uint64 kFastMaxSize = CACHED_MAX_ALLOC - 16;
   if (kCacheBlocks && size <= kFastMaxSize && PathIsOpen(*path)) [[likely]] {
      /*
       * At the pool's own alignment a, 8 or 16, the allocation size is the
       * size plus a and the caller's pointer lies a bytes into the raw
       * block, which the system allocator aligned to 16. Nothing but the
       * size and the pool's descriptor is kept across the charge: the rest
       * is read again, so that the path needs no register to be saved.
       */
      uint64 n = size + PathMinAlignment(*path);
      if (me->cache.head[CacheClass(n)] != NULL &&
          TakeRoomFast(*me, pool, n, n - size)) [[likely]] {
         uint64 a = PathMinAlignment(*path);
         BlockCache &cache = me->cache;
         uint32 k = CacheClass(size + a);
         uint8 *raw = static_cast<uint8 *>(cache.head[k]);
         cache.head[k] = CacheNext(raw);
         cache.depth[k]--;
         uint8 *user = raw + a;
         StoreHeader(user, path->header ^ (size << 24));
         CountAlloc(pool, user, size);
         return user;
      }
   }
   return MemMgrAllocNotFast<mode>(pool, size);
}

/* count x size, saturating to all-ones. */
inline uint64
CallocSize(uint64 count, uint64 size)
{
   uint64 total;
   if (__builtin_mul_overflow(count, size, &total)) {
      return ALL_ONES;
   }
   return total;
}

/* Every free the fast path does not take, and every sized free. */
__attribute__((noinline)) void
MemMgrFreeOther(uint32 pool, void *ptr, const size_t *expectedSize)
{
   VERIFY(pool < QELMM_NUM_POOLS);
   if (ptr == NULL) {
      return;
   }
   BlockHeader h;
   /*
    * A block at its pool's own alignment and offset has the pool's
    * ready-made header but for the size; every other header is checked
    * field by field.
    */
   uint64 a = PathMinAlignment(gPaths[pool]);
   uint64 x = LoadStoredHeader(ptr) ^ gPaths[pool].header;
   uint64 n;
   if ((x & 0xF000000000FFFFFFull) == 0 && ((uintptr_t)ptr & (a - 1)) == 0) [[likely]] {
      h = {pool, (uint32)a, x >> 24, a};
      n = HEADER_SIZE + h.size + PadFor(a);
   } else if (ReadHeader(pool, ptr, &h)) {
      n = AllocSize(h.size, h.alignment);
   } else {
      Panic("QELMemMgr pool (%s) not found on free!\n", PoolName(pool));
   }
   if (expectedSize != NULL && h.size != *expectedSize) {
      Panic("QELMemMgr size mismatch (pool=%s, userSize=%lu, expectedSize=%zu)\n",
            PoolName(pool), h.size, *expectedSize);
   }
   ThreadShard &me = MyShard();
   if (Tracked(pool)) [[likely]] {
      ChargeFree(me, pool, n, h.size);
   }
   StoreHeader(ptr, 0);
   CountFree(pool, h.size);
   RawFree(me, static_cast<uint8 *>(ptr) - h.offset, n);
}

/*
 * The fast path of a free of a block at its pool's own alignment that
 * goes back to the block cache: no call, no lock, no register to save.
 */
[[gnu::always_inline]] inline void
MemMgrFree(uint32 pool, void *ptr)
{
   VERIFY(pool < QELMM_NUM_POOLS);
   ThreadShard *me = tShard;
   const PoolPath *path = &gPaths[pool];
   if (kCacheBlocks && ptr != NULL && PathIsOpen(*path)) [[likely]] {
      /* The pool's own header at offset a, but for the size (see MemMgrAlloc). */
      uint64 a = PathMinAlignment(*path);
      uint64 x = LoadStoredHeader(ptr) ^ path->header;
      uint64 size = x >> 24;
      uint64 n = size + a;
      BlockCache &cache = me->cache;
      uint32 k = CacheClass(n);
      if ((x & 0xF000000000FFFFFFull) == 0 && ((uintptr_t)ptr & (a - 1)) == 0 &&
          n <= CACHED_MAX_ALLOC && cache.depth[k] < CACHE_DEPTH &&
          GiveRoomFast(*me, pool, n, a)) [[likely]] {
         StoreHeader(ptr, 0);
         CountFree(pool, size);
         uint8 *raw = static_cast<uint8 *>(ptr) - a;
         memcpy(raw, &cache.head[k], sizeof cache.head[k]);
         cache.head[k] = raw;
         cache.depth[k]++;
         return;
      }
   }
   MemMgrFreeOther(pool, ptr, NULL);
}

void *
MemMgrRealloc(uint32 pool, void *ptr, uint64 size, bool safe)
{
   if (ptr == NULL) {
      return safe ? QELMM_SafeMalloc(pool, size) : QELMM_Alloc(pool, size);
   }
   if (size == 0) {
      QELMM_Free(pool, ptr);
      return NULL;
   }
   VERIFY(pool < QELMM_NUM_POOLS);
   uint64 a = PoolMinAlignment(pool);
   uint64 newN = AllocSize(size, a);

   /* The old size is needed for the charge: read the header first. */
   BlockHeader old;
   bool ours = ReadHeader(pool, ptr, &old);
   uint64 oldN = ours ? AllocSize(old.size, old.alignment) : 0;
   bool tracked = ours && newN != ALL_ONES && Tracked(pool);
   int64 delta = (int64)newN - (int64)oldN;
   ThreadShard &me = MyShard();

   bool passed;
   if (tracked) {
      if (!Pool(pool).direct) [[unlikely]] {
         PanicDirect(pool);
      }
      Refusal r = ReallocTakeRoom(me, pool, newN, delta, true);
      if (r.inactive) {
         PanicInactive(r.level, pool);
      }
      passed = r.level == NONE || LimitCheckFailed(pool, r.level, newN, safe);
   } else {
      passed = LimitCheck(pool, newN, safe);
   }
   if (!passed) {
      if (!safe) {
         return NULL;
      }
      NoteOverrun(pool, size, newN);
      if (tracked) {
         ReallocTakeRoom(me, pool, newN, delta, false);
      }
   }
   if (newN == ALL_ONES) {
      if (!safe) {
         return NULL;
      }
      PanicInvalid(pool, size, a);
   }
   if (!ours) {
      Panic("QELMemMgr pool (%s) not found on realloc!\n", PoolName(pool));
   }
   uint64 saved = LoadStoredHeader(ptr);
   uint64 keep = std::min(old.size, size);
   StoreHeader(ptr, 0);

   /*
    * A block placed at a larger alignment sits further into its raw
    * allocation than the new header will; keep its bytes inside the new
    * allocation so that they can be moved down.
    */
   uint64 rawSize = RawSize(std::max(newN, (uint64)old.offset + keep));
   uint8 *oldRaw = static_cast<uint8 *>(ptr) - old.offset;
   uint8 *raw = static_cast<uint8 *>(safe ? UtilSafeRealloc1(oldRaw, rawSize)
                                          : realloc(oldRaw, rawSize));
   if (raw == NULL) {
      if (tracked) {
         ReallocGiveBack(me, pool, delta);
      }
      StoreHeader(ptr, saved);
      return NULL;
   }
   uint8 *user = UserPointer(raw, a);
   if ((uint64)(user - raw) != old.offset) {
      memmove(user, raw + old.offset, keep);
   }
   PlaceHeader(pool, raw, rawSize, size, a);
   if (tracked) {
      ChargeRealloc(me, pool, oldN, newN);
   }
   CountFree(pool, old.size);
   CountAlloc(pool, user, size);
   return user;
}

/* Leak check of the pools that have `flag` set; the caller holds the lock. */
void
CheckOutstanding(uint8 QELMemPool::*flag, const char *when)
{
   for (uint32 i = 0; i < QELMM_NUM_POOLS; i++) {
      QELMemPool &p = Pool(i);
      if (!(p.*flag) || (ActiveCount(i) == 0 && PoolActiveSize(i) == 0)) {
         continue;
      }
      MemMgrLogUsage(0);
      Warning("QEL-MEMMGR: Outstanding allocations in pool %s at %s\n", PoolName(i), when);
      if (mm.panicOnLeak) {
         Panic("QEL-MEMMGR: Leak detected in pool %s\n", PoolName(i));
      }
   }
}

void
UsageLogTick(void *)
{
   QELMemMgr_LogStats();
}

} // namespace

/*
 * ---------------------------------------------------------------------------
 * Exported allocator.
 * ---------------------------------------------------------------------------
 */

extern "C" void *
QELMM_Alloc(uint32 pool, uint64 size)
{
   QELSTAT_INC(MMAlloc);
   return MemMgrAlloc<ALLOC_PLAIN>(pool, size);
}

extern "C" void *
QELMM_AllocAligned(uint32 pool, uint64 size, uint64 alignment)
{
   QELSTAT_INC(MMAllocAligned);
   return MemMgrAllocOther(pool, size, alignment, ALLOC_PLAIN, false);
}

extern "C" void *
QELMM_Calloc(uint32 pool, uint64 count, uint64 size)
{
   QELSTAT_INC(MMCalloc);
   return MemMgrAllocOther(pool, CallocSize(count, size), std::nullopt, ALLOC_CALLOC, true);
}

extern "C" void *
QELMM_SafeMalloc(uint32 pool, uint64 size)
{
   QELSTAT_INC(MMSafeMalloc);
   return MemMgrAlloc<ALLOC_SAFE>(pool, size);
}

extern "C" void *
QELMM_SafeMallocAligned(uint32 pool, uint64 size, uint64 alignment)
{
   QELSTAT_INC(MMSafeMallocAligned);
   return MemMgrAllocOther(pool, size, alignment, ALLOC_SAFE, false);
}

extern "C" void *
QELMM_SafeCalloc(uint32 pool, uint64 count, uint64 size)
{
   QELSTAT_INC(MMSafeCalloc);
   return MemMgrAllocOther(pool, CallocSize(count, size), std::nullopt, ALLOC_SAFE, true);
}

extern "C" void *
QELMM_Realloc(uint32 pool, void *ptr, uint64 size)
{
   QELSTAT_INC(MMRealloc);
   return MemMgrRealloc(pool, ptr, size, false);
}

extern "C" void *
QELMM_SafeRealloc(uint32 pool, void *ptr, uint64 size)
{
   QELSTAT_INC(MMSafeRealloc);
   return MemMgrRealloc(pool, ptr, size, true);
}

extern "C" void
QELMM_Free(uint32 pool, void *ptr)
{
   QELSTAT_INC(MMFree);
   MemMgrFree(pool, ptr);
}

/*
 * ---------------------------------------------------------------------------
 * Further operations.
 * ---------------------------------------------------------------------------
 */

void
QELMemMgr_FreeSized(uint32 pool, void *ptr, size_t size)
{
   QELSTAT_INC(MMFreeSized);
   MemMgrFreeOther(pool, ptr, &size);
}

const char *
QELMemMgr_GetPoolName(uint32 pool)
{
   return PoolName(pool);
}

uint64
QELMemMgr_GetPoolActiveSize(uint32 pool)
{
   VERIFY(pool < QELMM_NUM_POOLS);
   return PoolActiveSize(pool);
}

uint64
QELMemMgr_GetPoolLimit(uint32 pool)
{
   VERIFY(pool < QELMM_NUM_POOLS);
   return Pool(pool).limit;
}

void
QELMemMgr_GetPoolInfo(uint32 pool, QELMemPool *out)
{
   VERIFY(pool < QELMM_NUM_POOLS);
   bool took = MemMgrLockUnlessHeld();
   const QELMemPool &p = Pool(pool);
   *out = p;
   out->activeSize = PoolActiveSize(pool);
   CountSums sums = SumCounts(pool);
   out->activeCount = (uint64)std::max<int64>(0, sums.count);
   out->maxActiveSize = PoolMaxActiveSize(pool);
   out->events = sums.events;
   if (took) {
      MXUser_ReleaseExclLock(mm.lock);
   }
   out->mask = 0;
}

void
QELMemMgr_SetPoolActive(uint32 pool, Bool active)
{
   QELSTAT_TIME_SCOPE(MMSetPoolActive);
   ASSERT(active == 0 || active == 1);
   VERIFY(pool < QELMM_NUM_POOLS);
   bool took = MemMgrLockUnlessHeld();
   QELMemPool &p = Pool(pool);
   if ((p.active != 0) != (active != 0) &&
       (ActiveCount(pool) != 0 || PoolActiveSize(pool) != 0 || p.childReserved != 0)) {
      Log("QEL-MEMMGR: Pool %s:%d, activeCount=%ld, activeSize=%ld, childReserved=%ld\n",
          PoolName(pool), (int)pool, (long)ActiveCount(pool), (long)PoolActiveSize(pool),
          (long)p.childReserved);
      MemMgrLogUsage(0);
      Warning("QEL-MEMMGR: Outstanding allocations in pool %s while going %s\n",
              PoolName(pool), active ? "active" : "inactive");
      if (mm.panicOnLeak) {
         Panic("QEL-MEMMGR: Leak detected in pool %s\n", PoolName(pool));
      }
   }
   std::atomic_ref<uint8>(p.active).store(active ? 1 : 0, std::memory_order_relaxed);
   OpenPaths(mm.initialised.load());
   if (took) {
      MXUser_ReleaseExclLock(mm.lock);
   }
}

void
QELMemMgr_LogStats(void)
{
   MemMgrLogUsage(mm.logThreshold);
}

void
QELMemMgr_LogStatsNow(void)
{
   QELSTAT_TIME_SCOPE(MMLogStatsNow);
   mm.logThreshold = 0;
   QELMemMgr_LogStats();
}

/*
 * ---------------------------------------------------------------------------
 * Life cycle.
 * ---------------------------------------------------------------------------
 */

void
QELMemMgrInitPoolData(void)
{
   ASSERT(!mm.initialised.load());
   MemMgrDrawMasks();
   RegisterRoomFence();
   mm.lock = MXUser_CreateExclLock("qelMemMgr.writeLock", RANK_UNRANKED);
   MXUser_AcquireExclLock(mm.lock);
   for (uint32 i = 0; i < QELMM_NUM_POOLS; i++) {
      QELMemPool &p = Pool(i);
      p = PoolFromRow(i);
      p.mask = mm.masks[i];
      VERIFY(p.id == i);
      VERIFY(!p.reserve || (!p.active && p.parent != NONE));
      VERIFY(p.parent == NONE || (p.parent < QELMM_NUM_POOLS && p.poolClass == NOCLASS));
      p.savedParent = p.parent;
   }
   ResetShards();
   mm.exited = false;
   mm.initialised.store(true, std::memory_order_release);
   OpenPaths(true);
   MXUser_ReleaseExclLock(mm.lock);
}

void
QELMemMgr_PowerOn(void)
{
   QELSTAT_TIME_SCOPE(MMPowerOn);
   Log("QEL-MEMMGR: Powering on QELMemMgr\n");
   ASSERT(mm.initialised.load() && !mm.poweredOn);

   const QELConfig *config = QELConfig_Get();

   MXUser_AcquireExclLock(mm.lock);
   /* Kept here: the leak checks at exit run after the record is gone. */
   mm.panicOnLeak = config->memMgrPanicOnLeak;
   mm.logUsage = config->logMemMgrUsage;
   if (config->cheatHosted3dMemoryLimits) {
      Pool(QELMMPool_3D).poolClass = NOCLASS;
   }
   Store(Pool(QELMMPool_LLVM).limit, (uint64)config->swLlvmMemory);
   {
      /* The room handed out within the old limit goes back. */
      std::lock_guard<std::mutex> hold(gShards.lock);
      TakeBackLevel(QELMMPool_LLVM, gNoShard, NULL, false, true);
   }
   mm.logThreshold = (uint64)config->logMemMgrUsageDelta;
   if (mm.logUsage) {
      mm.usageLogRegistered =
         QELPoll_Callback(POLL_FLAG_PERIODIC, UsageLogTick, NULL, POLL_REALTIME,
                          config->logMemMgrUsageFrequency * 1000000) == POLL_OK;
   }
   mm.poweredOn = true;
   MXUser_ReleaseExclLock(mm.lock);
}

void
QELMemMgr_PowerOff(void)
{
   QELSTAT_TIME_SCOPE(MMPowerOff);
   ASSERT(mm.poweredOn);
   MXUser_AcquireExclLock(mm.lock);
   CheckOutstanding(&QELMemPool::checkAtPowerOff, "PowerOff");
   MXUser_ReleaseExclLock(mm.lock);
   if (mm.usageLogRegistered) {
      /* The table outlives no power cycle: its timer goes with it. */
      QELPoll_CallbackRemove(POLL_FLAG_PERIODIC, UsageLogTick, NULL, POLL_REALTIME);
      mm.usageLogRegistered = false;
   }
   if (mm.logUsage) {
      MemMgrLogUsage(0);
   }
   mm.poweredOn = false;
}

void
QELMemMgr_Exit(void)
{
   if (mm.initialised.load()) {
      MXUser_AcquireExclLock(mm.lock);
      CheckOutstanding(&QELMemPool::checkAtExit, "Exit");
      MXUser_ReleaseExclLock(mm.lock);
   }
   if (mm.limitsExceeded.load()) {
      Panic("QEL-MEMMGR: Memory pool limits exceeded during runtime.\n");
   }
   if (mm.lock != NULL) {
      MXUser_AcquireExclLock(mm.lock);
      mm.initialised.store(false, std::memory_order_release);
      OpenPaths(false);
      mm.exited = true;
      MXUser_ReleaseExclLock(mm.lock);
      MXUser_DestroyExclLock(mm.lock);
      mm.lock = NULL;
   }
}

void
QELMemMgr_Poll1Hz(void)
{
   ASSERT(mm.poweredOn);
   QELPoll_Enable1HzPoll(QELPoll1Hz_MemMgr, FALSE);
}
