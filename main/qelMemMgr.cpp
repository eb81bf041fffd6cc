/*
 * The pooled memory manager: the 81 pools, the masked block header, the
 * accounting along the pool tree, soft and strict limits, the leak checks
 * at power-off and exit, and the usage table.
 *
 * Locking: allocations and frees take no lock. A pool with a limit keeps
 * its active size in one atomic word: an allocation charges it with one
 * compare-and-swap that also checks the limit, so concurrent allocations
 * cannot together carry a pool past its limit. The pools without a limit,
 * the byte totals, the live-block counts and the events are kept in
 * per-thread shares written with plain stores (see "Per-thread shares").
 * The write lock "qelMemMgr.writeLock" is held where a consistent picture
 * is needed: the table's life cycle, pool activation, the usage table and
 * the leak checks.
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
   /*
    * The masked header of a block of each pool at the pool's own alignment
    * and at that offset, with a size of 0 (see PlaceHeaderAtPoolAlignment).
    */
   uint64 poolHeaders[QELMM_NUM_POOLS] = {};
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

/* Relaxed atomic access to one accounting field. */
template <typename T>
inline std::atomic_ref<T>
Field(T &v)
{
   return std::atomic_ref<T>(v);
}

template <typename T>
inline T
Load(const T &v)
{
   return std::atomic_ref<const T>(v).load(std::memory_order_relaxed);
}

/* v = max(v, candidate). */
inline void
AtomicMax(uint64 &v, uint64 candidate)
{
   auto f = Field(v);
   uint64 cur = f.load(std::memory_order_relaxed);
   while (cur < candidate &&
          !f.compare_exchange_weak(cur, candidate, std::memory_order_relaxed)) {
   }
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
 * The pools without a limit and the two byte totals are metered in shares:
 * each thread adds its own allocations and frees to its own share with
 * plain stores, and the meter's value is the sum of the shares (plus what
 * exited threads left behind). Nothing checks these values on the way, but
 * the highest value each reaches at an allocation is kept, and a pool's
 * value never falls below 0.
 *
 * Both are kept without looking at the other shares on the fast path. Each
 * share has a ceiling and a floor: the ceilings of all shares never sum to
 * more than the meter's peak, and the floors never to less than 0. While
 * every share stays between its floor and its ceiling, the sum can neither
 * pass the peak nor fall below 0, so no new peak and no underflow can have
 * happened. A share that leaves its range takes the slow path under the
 * shard lock: the shares are summed, the peak is raised (or the underflow
 * clamped) exactly, and room is handed out again, first what no share
 * holds, then what the other shares do not use.
 *
 * Room taken back from another share while that thread is in the middle of
 * an allocation or a free can let that one operation's peak or underflow
 * go unseen (a sum below 0 reads as 0); operations ordered one after
 * another always meet the exact figures. The usage table and the leak
 * checks read each figure at its own moment: a block in flight on another
 * thread is in the size of a limited pool (charged by its limit check)
 * before it is in the pool's count and maximum.
 */
constexpr uint32 METER_TOTAL = QELMM_NUM_POOLS;        /* total size */
constexpr uint32 METER_OVERHEAD = QELMM_NUM_POOLS + 1; /* overhead size */
constexpr uint32 NUM_METERS = QELMM_NUM_POOLS + 2;

/* Whether a pool's active size is one atomic word (its limit is checked). */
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
 * allocations, and its block cache. A count may go negative in a shard
 * when blocks are freed by another thread than the one that allocated
 * them; the sum over all shards is the value.
 */
struct PoolTally {
   Share share;          /* the pools without a limit */
   int64 count;
   uint32 events;
};

struct alignas(64) ThreadShard {
   PoolTally pool[QELMM_NUM_POOLS];
   Share total;          /* METER_TOTAL */
   Share overhead;       /* METER_OVERHEAD */
   int64 numAllocationsAdjust; /* see NumAllocations */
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
   int64 count[QELMM_NUM_POOLS];
   uint32 events[QELMM_NUM_POOLS];
   int64 numAllocationsAdjust;
};

struct Shards {
   std::mutex lock;          /* leaf lock: nothing is logged or taken under it */
   ThreadShard *live = NULL;
   ShardTotals retired{};
};

constinit Shards gShards;

thread_local ThreadShard *tShard = NULL;

void FlushBlockCache(BlockCache &cache);

/* Folds the thread's shard into the retired tallies when the thread exits. */
struct ShardOwner {
   ~ShardOwner()
   {
      ThreadShard *s = tShard;
      if (s == NULL) {
         return;
      }
      {
         std::lock_guard<std::mutex> hold(gShards.lock);
         ShardTotals &r = gShards.retired;
         for (uint32 m = 0; m < NUM_METERS; m++) {
            r.value[m] += ShareOf(*s, m).value;
         }
         for (uint32 i = 0; i < QELMM_NUM_POOLS; i++) {
            r.count[i] += s->pool[i].count;
            r.events[i] += s->pool[i].events;
         }
         r.numAllocationsAdjust += s->numAllocationsAdjust;
         for (ThreadShard **p = &gShards.live; *p != NULL; p = &(*p)->next) {
            if (*p == s) {
               *p = s->next;
               break;
            }
         }
         tShard = NULL;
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
   if (tShard == NULL) [[unlikely]] {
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
__attribute__((noinline, cold)) void
ShareRaiseCeiling(ThreadShard &me, uint32 m, bool raisePeak)
{
   std::lock_guard<std::mutex> hold(gShards.lock);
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

uint64
MeterValue(uint32 m)
{
   std::lock_guard<std::mutex> hold(gShards.lock);
   return (uint64)std::max<int64>(0, FoldLocked(m));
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

/* The summed tallies of one pool. */
CountSums
SumCounts(uint32 pool)
{
   std::lock_guard<std::mutex> hold(gShards.lock);
   CountSums sum = {gShards.retired.count[pool], gShards.retired.events[pool]};
   for (const ThreadShard *s = gShards.live; s != NULL; s = s->next) {
      sum.count += Load(s->pool[pool].count);
      sum.events += Load(s->pool[pool].events);
   }
   return sum;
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
 * The number of live blocks: the sum of the counts of the root pools, so
 * that no allocation or free moves a tally of its own for it, plus an
 * adjustment for the frees that took a root pool below 0 (FreeUnderflow
 * clamps the root's count at 0, this number at 0 over all pools).
 */
int64
NumAllocationsLocked()
{
   const auto &[roots, numRoots] = kRootPools;
   int64 sum = gShards.retired.numAllocationsAdjust;
   for (uint32 r = 0; r < numRoots; r++) {
      sum += gShards.retired.count[roots[r]];
   }
   for (const ThreadShard *s = gShards.live; s != NULL; s = s->next) {
      sum += Load(s->numAllocationsAdjust);
      for (uint32 r = 0; r < numRoots; r++) {
         sum += Load(s->pool[roots[r]].count);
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
   return PoolIsLimited(pool) ? Load(Pool(pool).activeSize) : MeterValue(pool);
}

uint64
PoolMaxActiveSize(uint32 pool)
{
   return PoolIsLimited(pool) ? Load(Pool(pool).maxActiveSize) : MeterPeak(pool);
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
         Store<int64>(s->pool[i].count, 0);
         Store<uint32>(s->pool[i].events, 0);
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

void
MemMgrSetPoolHeaders()
{
   for (uint32 i = 0; i < QELMM_NUM_POOLS; i++) {
      uint64 a = PoolMinAlignment(i);
      mm.poolHeaders[i] = EncodeHeader({i, (uint32)a, 0, a}) ^ mm.masks[i];
   }
}

/*
 * PlaceHeader for a block at its pool's own alignment, 8 or 16: the
 * caller's pointer is `a` bytes into a raw allocation that is 16-byte
 * aligned, and the masked header differs from the pool's ready-made one
 * only in its size (and in its offset, should the raw allocation be
 * aligned less).
 */
inline void *
PlaceHeaderAtPoolAlignment(uint32 pool, uint8 *raw, uint64 allocSize, uint64 size, uint64 a)
{
   if (a != 8 && a != 16) {
      __builtin_unreachable();
   }
   uint8 *user = UserPointer(raw, a);
   uint64 offset = (uint64)(user - raw);
   ASSERT(offset >= HEADER_SIZE && offset < 65536 && offset + size <= allocSize);
   StoreHeader(user, mm.poolHeaders[pool] ^ (size << 24) ^ ((offset ^ a) << 8));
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

/* The new active size of a level charged `delta` bytes (clamped at 0). */
inline uint64
Charged(uint64 active, int64 delta)
{
   return delta >= 0 ? active + (uint64)delta : active - std::min(active, (uint64)-delta);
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
static_assert(TreeDepth() <= MAX_DEPTH, "pool tree deeper than the charge records");

/* The active sizes an allocation took its limited levels to, pool first. */
struct Reached {
   uint64 active[MAX_DEPTH];
};

/*
 * What the allocation and free paths need of a pool, in one word: its
 * levels (the pool, then its ancestors), which of them have a limit, its
 * minimum alignment, and whether requests may take the short path: the
 * table is initialised, the pool allows direct allocation and every level
 * is active.
 */
struct PoolPath {
   uint8 depth;
   uint8 level[MAX_DEPTH];
   uint8 limitedLevels; /* bit i: level i has a limit */
   uint8 minAlignment;
   uint8 open;          /* written under the write lock (OpenPaths), read with acquire */
};
static_assert(sizeof(PoolPath) == 8);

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

/* Recomputes which pools take the short path; the write lock is held. */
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

/* Takes a charge of `delta` back from the limited levels of `pool` below `stop`. */
void
Uncharge(uint32 pool, uint32 stop, int64 delta)
{
   for (uint32 q = pool; q != stop; q = Pool(q).parent) {
      if (PoolIsLimited(q)) {
         Field(Pool(q).activeSize).fetch_sub((uint64)delta, std::memory_order_relaxed);
      }
   }
}

/*
 * The limit check of a request of allocation size n for `pool` and each of
 * its ancestors. With `charge`, a limited level that passes is charged
 * `delta` bytes of active size in the same compare-and-swap, so that two
 * racing requests cannot both pass on the same room, and the size reached
 * is noted in `reached`; a failing level takes the charges of the levels
 * below it back. Without `charge`, nothing is charged. The levels without a
 * limit are charged once the block exists (ChargeAlloc): their size cannot
 * overflow, so only an invalid request fails there.
 */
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

inline bool
LimitCheck(uint32 pool, uint64 n, bool direct, bool log, bool charge, int64 delta,
           Reached *reached)
{
   ASSERT(n != 0);
   const QELMemPool &p = Pool(pool);
   if (direct && !p.direct) [[unlikely]] {
      Panic("QEL-MEMMGR: Pool %s doesn't allow direct allocation!\n", PoolName(pool));
   }
   uint32 level = 0;
   for (uint32 q = pool; q != NONE; q = Pool(q).parent, level++) {
      QELMemPool &qp = Pool(q);
      if (!PoolIsActive(qp)) [[unlikely]] {
         if (charge) {
            Uncharge(pool, q, delta);
         }
         Panic("QEL-MEMMGR: Allocation request on inactive pool: %s (originally %s)\n",
               PoolName(q), PoolName(pool));
      }
      bool fits = n != ALL_ONES;
      if (PoolIsLimited(q)) {
         auto active = Field(qp.activeSize);
         uint64 cur = active.load(std::memory_order_relaxed);
         while ((fits = n != ALL_ONES && cur + n >= cur && cur + n <= qp.limit) && charge &&
                !active.compare_exchange_weak(cur, Charged(cur, delta),
                                              std::memory_order_relaxed)) {
         }
         reached->active[level] = Charged(cur, delta);
      }
      if (!fits) [[unlikely]] {
         if (charge) {
            Uncharge(pool, q, delta);
         }
         return LimitCheckFailed(pool, q, n, log);
      }
   }
   return true;
}

/*
 * Charges `delta` bytes of active size to the limited levels of `pool`
 * without a check: a Safe allocation past a limit goes on.
 */
void
ChargeUnchecked(uint32 pool, int64 delta, Reached *reached)
{
   uint32 level = 0;
   for (uint32 q = pool; q != NONE; q = Pool(q).parent, level++) {
      if (PoolIsLimited(q)) {
         auto active = Field(Pool(q).activeSize);
         uint64 cur = active.load(std::memory_order_relaxed);
         while (!active.compare_exchange_weak(cur, Charged(cur, delta),
                                              std::memory_order_relaxed)) {
         }
         reached->active[level] = Charged(cur, delta);
      }
   }
}

/*
 * The rest of the accounting of a new block of allocation size n and
 * caller's size `size`, whose limited levels are charged already.
 */
[[gnu::always_inline]] inline void
ChargeAlloc(ThreadShard &me, const PoolPath &path, uint64 n, uint64 size, const Reached &reached)
{
#pragma GCC unroll 4
   for (uint32 i = 0; i < path.depth; i++) {
      uint32 q = PathLevel(path, i);
      if (LevelIsLimited(path, i)) {
         AtomicMax(Pool(q).maxActiveSize, reached.active[i]);
      } else {
         ShareRaise(me, q, (int64)(n + BLOCK_CHARGE), true);
      }
      ShardAdd<int64>(me.pool[q].count, 1);
      ShardAdd<uint32>(me.pool[q].events, 1);
   }
   ShareRaise(me, METER_TOTAL, (int64)n, true);
   ShareRaise(me, METER_OVERHEAD, (int64)(n - size), true);
}

/* Takes a block's charge from a limited level; returns whether it underflowed. */
[[gnu::always_inline]] inline bool
UnchargeLimited(QELMemPool &qp, uint64 charge, int64 *before)
{
   auto active = Field(qp.activeSize);
   uint64 cur = active.load(std::memory_order_relaxed);
   while (!active.compare_exchange_weak(cur, cur - std::min(cur, charge),
                                        std::memory_order_relaxed)) {
   }
   *before = (int64)cur;
   return cur < charge;
}

/*
 * A level held less than the block being freed: it is not charged with the
 * block, so its count is clamped at 0 as its size is; the underflow is
 * reported unless the pool is untracked-early.
 */
__attribute__((noinline)) void
FreeUnderflow(ThreadShard &me, uint32 pool, uint32 q, int64 before, uint64 charge)
{
   if (ActiveCount(q) > 0) {
      ShardAdd<int64>(me.pool[q].count, -1);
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
 * FreeUnderflow at level q; at a root, the number of live blocks falls by
 * one unless it is 0 already, whatever the root's count does.
 */
__attribute__((noinline, cold)) void
FreeUnderflowAt(ThreadShard &me, uint32 pool, uint32 q, bool root, int64 before, uint64 charge)
{
   if (!root) {
      FreeUnderflow(me, pool, q, before, charge);
      return;
   }
   bool live = NumAllocations() > 0;
   int64 count = me.pool[q].count;
   FreeUnderflow(me, pool, q, before, charge);
   ShardAdd<int64>(me.numAllocationsAdjust, (count - me.pool[q].count) - (live ? 1 : 0));
}

/* The accounting of a free of a block of allocation size n and caller's size `size`. */
[[gnu::always_inline]] inline void
ChargeFree(ThreadShard &me, uint32 pool, uint64 n, uint64 size)
{
   const PoolPath &path = gPaths[pool];
   uint64 charge = n + BLOCK_CHARGE;
   bool underflow = false;

#pragma GCC unroll 4
   for (uint32 i = 0; i < path.depth; i++) {
      uint32 q = PathLevel(path, i);
      int64 before = 0;
      underflow = LevelIsLimited(path, i) ? UnchargeLimited(Pool(q), charge, &before)
                                          : ShareLower(me, q, (int64)charge, &before);
      if (underflow) [[unlikely]] {
         FreeUnderflowAt(me, pool, q, i + 1 == path.depth, before, charge);
      } else {
         ShardAdd<int64>(me.pool[q].count, -1);
      }
   }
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

void
ChargeRealloc(ThreadShard &me, uint32 pool, uint64 oldN, uint64 newN)
{
   int64 delta = (int64)newN - (int64)oldN;
   for (uint32 q = pool; q != NONE; q = Pool(q).parent) {
      ShardAdd<uint32>(me.pool[q].events, 1);
      if (!PoolIsLimited(q)) {
         ShareMove(me, q, delta, false);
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
 * Every allocation the short path does not take: before the table or after
 * exit, invalid requests, container pools, inactive levels and limits that
 * do not hold.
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
   bool tracked = Tracked(pool);
   int64 delta = (int64)(n + BLOCK_CHARGE);
   Reached reached;

   if (!LimitCheck(pool, n, true, logging, tracked, delta, &reached)) [[unlikely]] {
      if (!logging) {
         return NULL;
      }
      NoteOverrun(pool, size, n);
      if (tracked && n != ALL_ONES) {
         ChargeUnchecked(pool, delta, &reached);
      }
   }
   if (n == ALL_ONES) {
      if (!logging) {
         return NULL;
      }
      PanicInvalid(pool, size, alignment);
   }

   ThreadShard &me = MyShard();
   void *raw = RawAlloc(me, n, mode == ALLOC_SAFE, zero);
   if (raw == NULL) {
      if (tracked) {
         Uncharge(pool, NONE, delta);
      }
      return NULL;
   }
   void *user = PlaceHeader(pool, static_cast<uint8 *>(raw), n, size, a);
   if (tracked) {
      ChargeAlloc(me, gPaths[pool], n, size, reached);
   }
   return user;
}

/*
 * Charges a valid request to the limited levels of an open pool, each with
 * the compare-and-swap of the limit check. A level without room takes the
 * charges below it back and sends the request the long way, which repeats
 * the check and refuses as the pool's flags ask.
 */
inline bool
ChargeLimitedLevels(const PoolPath &path, uint64 n, int64 delta, Reached *reached)
{
   /* The limited levels one by one, lowest first. */
#pragma GCC unroll 4
   for (uint32 bits = path.limitedLevels; bits != 0; bits &= bits - 1) {
      uint32 i = (uint32)std::countr_zero(bits);
      QELMemPool &qp = Pool(PathLevel(path, i));
      auto active = Field(qp.activeSize);
      uint64 cur = active.load(std::memory_order_relaxed);
      do {
         if (cur + n < cur || cur + n > qp.limit) [[unlikely]] {
            while (i-- > 0) {
               if (LevelIsLimited(path, i)) {
                  Field(Pool(path.level[i]).activeSize)
                     .fetch_sub((uint64)delta, std::memory_order_relaxed);
               }
            }
            return false;
         }
      } while (!active.compare_exchange_weak(cur, cur + (uint64)delta,
                                             std::memory_order_relaxed));
      reached->active[i] = cur + (uint64)delta;
   }
   return true;
}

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
 * Every allocation function is its own copy of this path, for its mode;
 * without `alignment` the pool's own minimum applies.
 */
[[gnu::always_inline]] inline void *
MemMgrAlloc(uint32 pool, uint64 size, std::optional<uint64> alignment, AllocMode mode, bool zero)
{
   VERIFY(pool < QELMM_NUM_POOLS);
   const PoolPath &path = gPaths[pool];
   uint64 a = alignment ? std::max<uint64>(*alignment, path.minAlignment) : PathMinAlignment(path);
   /* A pool's own alignment, 8 or 16, is valid: only the size can make such a request invalid. */
   uint64 n = alignment ? AllocSize(size, a)
              : size < MAX_USER_SIZE ? HEADER_SIZE + size + PadFor(a) : ALL_ONES;
   int64 delta = (int64)(n + BLOCK_CHARGE);
   Reached reached;
   if (n == ALL_ONES || !PathIsOpen(path) ||
       (path.limitedLevels != 0 && !ChargeLimitedLevels(path, n, delta, &reached)))
      [[unlikely]] {
      void *user =
         MemMgrAllocLong(pool, size, alignment.value_or(PoolMinAlignment(pool)), mode, zero);
      CountAlloc(pool, user, size);
      return user;
   }
   ThreadShard &me = MyShard();
   void *raw = RawAlloc(me, n, mode == ALLOC_SAFE, zero);
   if (raw == NULL) [[unlikely]] {
      Uncharge(pool, NONE, delta);
      CountAlloc(pool, NULL, size);
      return NULL;
   }
   void *user = alignment ? PlaceHeader(pool, static_cast<uint8 *>(raw), n, size, a)
                : PlaceHeaderAtPoolAlignment(pool, static_cast<uint8 *>(raw), n, size, a);
   ChargeAlloc(me, path, n, size, reached);
   CountAlloc(pool, user, size);
   return user;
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

[[gnu::always_inline]] inline void
MemMgrFree(uint32 pool, void *ptr, const size_t *expectedSize)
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
   uint64 x = LoadStoredHeader(ptr) ^ mm.poolHeaders[pool];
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
   RawFree(me, static_cast<uint8 *>(ptr) - h.offset, n);
   CountFree(pool, h.size);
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
   Reached reached;

   if (!LimitCheck(pool, newN, true, safe, tracked, delta, &reached)) {
      if (!safe) {
         return NULL;
      }
      NoteOverrun(pool, size, newN);
      if (tracked) {
         ChargeUnchecked(pool, delta, &reached);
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
         Uncharge(pool, NONE, delta);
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
      ChargeRealloc(MyShard(), pool, oldN, newN);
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
   return MemMgrAlloc(pool, size, std::nullopt, ALLOC_PLAIN, false);
}

extern "C" void *
QELMM_AllocAligned(uint32 pool, uint64 size, uint64 alignment)
{
   QELSTAT_INC(MMAllocAligned);
   return MemMgrAlloc(pool, size, alignment, ALLOC_PLAIN, false);
}

extern "C" void *
QELMM_Calloc(uint32 pool, uint64 count, uint64 size)
{
   QELSTAT_INC(MMCalloc);
   return MemMgrAlloc(pool, CallocSize(count, size), std::nullopt, ALLOC_CALLOC, true);
}

extern "C" void *
QELMM_SafeMalloc(uint32 pool, uint64 size)
{
   QELSTAT_INC(MMSafeMalloc);
   return MemMgrAlloc(pool, size, std::nullopt, ALLOC_SAFE, false);
}

extern "C" void *
QELMM_SafeMallocAligned(uint32 pool, uint64 size, uint64 alignment)
{
   QELSTAT_INC(MMSafeMallocAligned);
   return MemMgrAlloc(pool, size, alignment, ALLOC_SAFE, false);
}

extern "C" void *
QELMM_SafeCalloc(uint32 pool, uint64 count, uint64 size)
{
   QELSTAT_INC(MMSafeCalloc);
   return MemMgrAlloc(pool, CallocSize(count, size), std::nullopt, ALLOC_SAFE, true);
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
   MemMgrFree(pool, ptr, NULL);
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
   MemMgrFree(pool, ptr, &size);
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
   Pool(QELMMPool_LLVM).limit = (uint64)config->swLlvmMemory;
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
