/*
 * Tests of the pooled memory manager: the pool table, block placement and
 * accounting, limits, inactive and container pools, wrong-pool frees,
 * reallocation, the usage table and the leak checks.
 */
#include "public/qelMemMgr.h"

#include "public/qelConfig.h"

#include "base/log.h"
#include "base/poll.h"
#include "base/preference.h"
#include "main/qelLocks.h"
#include "main/qelPoll.h"

#include <gtest/gtest.h>

#include <barrier>
#include <condition_variable>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Shorthand for the table below. A limit of kNone means no limit at all, whereas 0ull is a real
// limit of zero bytes: in a soft pool such as SVGAHBMobs it refuses every plain request.
constexpr uint32 kRoot = QELMM_POOL_NONE;
constexpr uint32 kNoClass = QELMM_CLASS_NONE;
constexpr uint64 kNone = QELMM_NO_LIMIT;

// One row of the expected pool table. PoolTableHoldsEveryPool looks each row up by its id, so the
// order of the rows does not matter, but their number must equal QELMM_NUM_POOLS.
struct ExpectedPool {
   uint32 id;
   const char *name;  /* nullptr: the pool has no name */
   uint32 parent;
   uint64 limit;
   // The letters stand for strict, direct, align16, checkAtPowerOff, checkAtExit, untrackedEarly
   // and logLimit, in the order of the legend. A letter left out means that the flag must be
   // clear.
   const char *flags; /* S D A P E U L, then + active or - inactive */
   uint32 poolClass;
};

// The numbers in the later tests follow from these rows. A new limit for WinBSOD, for example,
// changes its block count of 477 and the usage lines matched as text, and an added or removed A
// flag moves every charge in that pool by the 8 bytes of padding. Pools without D are the
// containers that ContainerPoolsRefuseDirectAllocation walks through.
const ExpectedPool kExpectedPools[] = {
   {0, "Empty", kRoot, 0ull, "SAPEL+", kNoClass},
   {1, "Devel", kRoot, 0ull, "DAPEL+", kNoClass},
   {2, "CoreQEL", kRoot, 199680ull, "PE+", 146},
   {3, "WinBSOD", 2, 41984ull, "SDPE+", kNoClass},
   {4, "Clipboard", 2, 135168ull, "SDPE+", kNoClass},
   {5, "GuestRPC", 2, 5120ull, "SD+", kNoClass},
   {6, "XConnection", 2, 2048ull, "SDPE+", kNoClass},
   {7, "QELCaps", 2, 5120ull, "SDPE+", kNoClass},
   {8, "3D", kRoot, 3221225472ull, "A+", 148},
   {9, "SWRenderer", 8, kNone, "DAPE-", kNoClass},
   {10, "SVGATemp3D", 8, kNone, "DAPE+", kNoClass},
   {11, "Shim3D", 8, kNone, "DPE+", kNoClass},
   {12, "LibGL", 8, kNone, "DAUL+", kNoClass},
   {13, "LLVM", kRoot, 50331648ull, "DAUL+", 151},
   {14, "Screen", kRoot, 1073741824ull, "PE+", 154},
   {15, "QELBasicOps", 8, kNone, "DPE-", kNoClass},
   {16, "SWBScreenComp", 14, kNone, "DPE+", kNoClass},
   {17, "SVGAScreen", 14, kNone, "DPE+", kNoClass},
   {18, "VGAScreen", 14, kNone, "DPE+", kNoClass},
   {19, "ScreenTemp", kRoot, 1073741824ull, "PE+", 152},
   {20, "Screenshot", 19, kNone, "DPE+", kNoClass},
   {21, "SVGACheckpoint", 19, kNone, "DPE+", kNoClass},
   {22, "SWBScreenTemp", 19, kNone, "DPE+", kNoClass},
   {23, "VNC", kRoot, 1073741824ull, "APE+", 153},
   {24, "SWBVNCBackend", 23, kNone, "DPE+", kNoClass},
   {25, "VNCEncode", 23, kNone, "DAPE+", kNoClass},
   {26, "VNCEncodeAudioOpus", 23, kNone, "DAPE+", kNoClass},
   {27, "VNCEncodeAudioClips", 23, kNone, "DAPE+", kNoClass},
   {28, "VNCCommon", 23, kNone, "DAPE+", kNoClass},
   {29, "Hosted", kRoot, 2147483648ull, "DAPEL+", kNoClass},
   {30, "SWBX11Backend", 29, kNone, "DPE+", kNoClass},
   {31, "MacOS", 29, kNone, "DAPE+", kNoClass},
   {32, "SWBWinOverlay", 29, kNone, "DPE+", kNoClass},
   {33, nullptr, 29, kNone, "DPE+", kNoClass},
   {34, "SWBWinComp", 29, kNone, "DPE+", kNoClass},
   {35, "GLBasic", 29, kNone, "DAPE+", kNoClass},
   {36, "DX11Renderer", 29, kNone, "DAPE+", kNoClass},
   {37, "DX11Basic", 29, kNone, "DAPE+", kNoClass},
   {38, "HostedSurface", 29, kNone, "DAPE+", kNoClass},
   {39, "Vulkan", 29, kNone, "DAPE+", kNoClass},
   {40, "VulkanRenderer", kRoot, kNone, "DAPE+", kNoClass},
   {41, "VulkanBuffers", 39, kNone, "DAPE+", kNoClass},
   {42, "VulkanDriver", kRoot, kNone, "DA+", kNoClass},
   {43, "VulkanTransient", 39, kNone, "DAPE+", kNoClass},
   {44, "VNCClient", kRoot, 0ull, "DAPEL-", kNoClass},
   {45, "VNCClientAudio", 44, kNone, "DAPEL+", kNoClass},
   {46, "SVGAGMR", kRoot, 2101248ull, "SDPE+", kNoClass},
   {47, "SWBClip", kRoot, 262144ull, "DPE+", kNoClass},
   {48, "SVGAVO", kRoot, 16777216ull, "SDPE+", 155},
   {49, "RenderOps", kRoot, 14311424ull, "DPE+", 147},
   {50, "ReplayFifo", kRoot, kNone, "DPE+", kNoClass},
   {51, "SVGAHBMobs", kRoot, 0ull, "DPE+", 149},
   {52, "Shim3DParse", 11, kNone, "DPE+", kNoClass},
   {53, "Shim3DEmit", 11, kNone, "DPE+", kNoClass},
   {54, "Shim3DContext", 11, kNone, "DPE+", kNoClass},
   {55, "SVGAPPNList", kRoot, 5242880ull, "DPE+", 138},
   {56, "SVGAShaderTable", kRoot, 4096000ull, "SDPE+", 118},
   {57, "SVGADXRTViewTable", kRoot, 253952ull, "SDPE+", 121},
   {58, "SVGADXDSViewTable", kRoot, 131072ull, "SDPE+", 122},
   {59, "SVGADXSRViewTable", kRoot, 8364032ull, "SDPE+", 123},
   {60, "SVGADXUAViewTable", kRoot, 573440ull, "SDPE+", 124},
   {61, "SVGADXElementLayoutTable", kRoot, 917504ull, "SDPE+", 126},
   {62, "SVGADXBlendStateTable", kRoot, 253952ull, "SDPE+", 125},
   {63, "SVGADXDepthStencilTable", kRoot, 155648ull, "SDPE+", 127},
   {64, "SVGADXRasterizerStateTable", kRoot, 155648ull, "SDPE+", 128},
   {65, "SVGADXSamplerTable", kRoot, 1155072ull, "SDPE+", 129},
   {66, "SVGADXContextTable", kRoot, 13369344ull, "SDPE+", 130},
   {67, "SVGADXShaderTable", kRoot, 1974272ull, "SDPE+", 131},
   {68, "SVGADXStreamOutTable", kRoot, 8912896ull, "SDPE+", 133},
   {69, "SVGADXQueryTable", kRoot, 1081344ull, "SDPE+", 134},
   {70, "SVGAContextCache", kRoot, 11509760ull, "SDPE+", 120},
   {71, "SVGAHBMobListTable", kRoot, 282624ull, "SDPE+", 116},
   {72, "SVGASurfaceTable", kRoot, 16842752ull, "SDPE+", 114},
   {73, "SVGAMobCache", kRoot, 1523712ull, "SDPE+", kNoClass},
   {74, "SVGAShaderText", kRoot, 9633792ull, "SDPE+", 119},
   {75, "SVGASDirtyCache", kRoot, 393216ull, "SDPE+", 117},
   {76, "SVGADXShaderText", kRoot, 17825792ull, "SDPE+", 132},
   {77, "HUX", 8, kNone, "D+", kNoClass},
   {78, "HUXControl", 77, kNone, "D+", kNoClass},
   {79, "HUXAsyncBuffer", 77, kNone, "DPE+", kNoClass},
   {80, "HUXFarHeap", 77, kNone, "DPE+", kNoClass},
};

// Returns a copy, so a snapshot taken before an operation keeps its values and can be compared
// with one taken afterwards.
QELMemPool
Info(uint32 pool)
{
   QELMemPool p;
   QELMemMgr_GetPoolInfo(pool, &p);
   return p;
}

bool
Has(const char *flags, char c)
{
   return strchr(flags, c) != nullptr;
}

/* Collects the log records between StartLog and TakeLog. */
std::mutex gLogLock;
// Both variables are guarded by gLogLock, because a record may be logged on a worker thread while
// the test thread starts or ends a capture.
std::string gLog;
bool gLogging;

// Appends the messages with nothing between them; the line breaks in the expected texts are those
// of the messages themselves. Records that arrive outside a capture are dropped.
void
CollectLog(const LogRecord *, const char *message)
{
   std::lock_guard<std::mutex> hold(gLogLock);
   if (gLogging) {
      gLog += message;
   }
}

// Begins a capture and throws away whatever an earlier one had gathered, so captures cannot be
// nested. The output is registered once, on the first call, and stays registered; from then on
// gLogging alone decides whether a record is kept. Registration comes before the lock is taken,
// since CollectLog takes the same non-recursive lock.
void
StartLog()
{
   static LogOutput *output = [] {
      LogOutput *o = Log_NewCustomOutputEx("memmgr_test", CollectLog, LOG_OUTPUT_FLAG_SYNC);
      Log_AddOutput(o);
      return o;
   }();
   (void)output;
   std::lock_guard<std::mutex> hold(gLogLock);
   gLog.clear();
   gLogging = true;
}

// Ends the capture and hands over its text. The string is moved out, which leaves gLog with
// unspecified contents until the next StartLog clears it, so each call needs a StartLog before it.
std::string
TakeLog()
{
   std::lock_guard<std::mutex> hold(gLogLock);
   gLogging = false;
   return std::move(gLog);
}

/* In a death test's child: informational records reach standard error too. */
void
EchoLog()
{
   // EXPECT_DEATH matches its pattern against the child's standard error. A test that expects an
   // informational line ahead of the panic must therefore call this first, inside the death
   // statement, where the changed level ends with the child.
   Log_SetStderrLevel(0, LOG_LEVEL_INFO);
}

// Gives every test a fresh table with all counts at zero and the manager powered on. A test that
// shuts the manager down itself must build the table again before it returns, because TearDown
// powers off and exits once more.
class MemMgr : public testing::Test {
protected:
   void SetUp() override
   {
      QELMemMgrInitPoolData();
      QELMemMgr_PowerOn();
   }
   // Runs the reverse order of SetUp. The leak checks of both steps happen here, but by default a
   // leak is only logged, so a forgotten block does not fail the test by itself.
   void TearDown() override
   {
      QELMemMgr_PowerOff();
      QELMemMgr_Exit();
   }
};

using MemMgrDeath = MemMgr;

TEST_F(MemMgr, PoolTableHoldsEveryPool)
{
   // Without this check a pool added to the manager but not to the table above would go unnoticed,
   // since the loop visits only the rows it has.
   ASSERT_EQ(ARRAYSIZE(kExpectedPools), QELMM_NUM_POOLS);
   for (const ExpectedPool &e : kExpectedPools) {
      SCOPED_TRACE(testing::Message() << "pool " << e.id);
      QELMemPool p = Info(e.id);
      EXPECT_EQ(p.id, e.id);
      EXPECT_STREQ(QELMemMgr_GetPoolName(e.id), e.name ? e.name : "Unknown");
      EXPECT_EQ(p.parent, e.parent);
      EXPECT_EQ(p.savedParent, e.parent);
      EXPECT_EQ(p.limit, e.limit);
      EXPECT_EQ(QELMemMgr_GetPoolLimit(e.id), e.limit);
      EXPECT_EQ(p.poolClass, e.poolClass);
      // Has gives a bool, so each flag must read as exactly 0 or 1; any other nonzero value would
      // fail the comparison.
      EXPECT_EQ(p.strict, Has(e.flags, 'S'));
      EXPECT_EQ(p.direct, Has(e.flags, 'D'));
      EXPECT_EQ(p.align16, Has(e.flags, 'A'));
      EXPECT_EQ(p.checkAtPowerOff, Has(e.flags, 'P'));
      EXPECT_EQ(p.checkAtExit, Has(e.flags, 'E'));
      EXPECT_EQ(p.untrackedEarly, Has(e.flags, 'U'));
      EXPECT_EQ(p.logLimit, Has(e.flags, 'L'));
      EXPECT_EQ(p.active, Has(e.flags, '+'));
      EXPECT_EQ(p.trailer, 0);
      EXPECT_EQ(p.reserve, 0);
      EXPECT_EQ(p.childReserved, 0u);
      EXPECT_EQ(p.activeSize, 0u);
      EXPECT_EQ(p.activeCount, 0u);
      EXPECT_EQ(p.mask, 0u) << "the mask never leaves the manager";
   }
}

TEST_F(MemMgr, PoolNamesOutsideTheTableAreUnknown)
{
   // Pool 33 lies inside the table but has no name, while 81 is the first id past its end. The two
   // large ids show that the lookup compares the id with the table size instead of indexing with
   // it; 80 is the last id that has a name.
   EXPECT_STREQ(QELMemMgr_GetPoolName(33), "Unknown");
   EXPECT_STREQ(QELMemMgr_GetPoolName(81), "Unknown");
   EXPECT_STREQ(QELMemMgr_GetPoolName(255), "Unknown");
   EXPECT_STREQ(QELMemMgr_GetPoolName(0xFFFFFFFFu), "Unknown");
   EXPECT_STREQ(QELMemMgr_GetPoolName(80), "HUXFarHeap");
}

TEST_F(MemMgr, ZeroByteBlockComesAndGoes)
{
   QELMemPool before = Info(QELMMPool_ReplayFifo);
   void *p = QELMM_Alloc(QELMMPool_ReplayFifo, 0);
   ASSERT_NE(p, nullptr);
   QELMemPool during = Info(QELMMPool_ReplayFifo);
   EXPECT_EQ(during.activeCount, before.activeCount + 1);
   // Even an empty block costs 24 bytes: an allocation size of 8 and the 16 charged on top for
   // each block.
   EXPECT_EQ(during.activeSize, before.activeSize + 8 + 16);
   QELMM_Free(QELMMPool_ReplayFifo, p);
   QELMemPool after = Info(QELMMPool_ReplayFifo);
   EXPECT_EQ(after.activeSize, before.activeSize);
   EXPECT_EQ(after.activeCount, before.activeCount);
   EXPECT_EQ(after.maxActiveSize, during.activeSize);
   // Events count allocations, not frees: one allocation and one free together add 1.
   EXPECT_EQ(after.events, before.events + 1);
}

/*
 * Placement and charge: allocation size = 8 + size + pad (pad = a' - 8 for
 * an effective alignment a' of 16 or more), charged with 16 more per block.
 */
TEST_F(MemMgr, BlocksAreAlignedAndChargedByAllocationSize)
{
   // Worked example: 100 bytes at alignment 64 need a pad of 64 - 8 = 56, so the allocation size
   // is 8 + 100 + 56 = 164 and the charge 180. SVGATemp3D has the align16 flag, so even its plain
   // requests carry a pad of 8: 64 bytes become 80 and are charged 96.
   struct Case {
      uint32 pool;
      uint64 size;
      uint64 alignment; /* 0: the pool's own (QELMM_Alloc) */
      uint64 expectAlign;
      uint64 expectCharge;
   } cases[] = {
      {QELMMPool_ReplayFifo, 0, 0, 8, 24},
      {QELMMPool_ReplayFifo, 100, 0, 8, 124},
      {QELMMPool_ReplayFifo, 100, 4, 8, 124},     /* below the minimum */
      {QELMMPool_ReplayFifo, 100, 16, 16, 132},
      {QELMMPool_ReplayFifo, 100, 64, 64, 180},
      {QELMMPool_SVGATemp3D, 0, 0, 16, 32},
      {QELMMPool_SVGATemp3D, 64, 0, 16, 96},
      {QELMMPool_SVGATemp3D, 64, 64, 64, 144},    /* s + 64, then + 16 */
      {QELMMPool_SVGATemp3D, 1, 4096, 4096, 4113},
      {QELMMPool_SVGATemp3D, 1, 32768, 32768, 32785},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "pool " << c.pool << " size " << c.size
                                      << " alignment " << c.alignment);
      uint64 before = QELMemMgr_GetPoolActiveSize(c.pool);
      uint8 *p = static_cast<uint8 *>(c.alignment == 0
                                         ? QELMM_Alloc(c.pool, c.size)
                                         : QELMM_AllocAligned(c.pool, c.size, c.alignment));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ((uintptr_t)p % c.expectAlign, 0u);
      EXPECT_EQ(QELMemMgr_GetPoolActiveSize(c.pool) - before, c.expectCharge);
      // Writes every byte the caller asked for, so that the free below works on a block that has
      // been used to its full size.
      memset(p, 0xA5, c.size);
      QELMM_Free(c.pool, p);
      EXPECT_EQ(QELMemMgr_GetPoolActiveSize(c.pool), before);
   }
}

TEST_F(MemMgr, InvalidPlainRequestsReturnNull)
{
   // The first size is the smallest that no longer fits in 36 bits, and 65536 is the next power of
   // two after the largest alignment allowed. With a size of all ones, adding the 8 bytes in front
   // of the block would wrap around to 7, so the size must be refused before any arithmetic on it
   // is trusted.
   struct Case {
      uint64 size;
      uint64 alignment;
   } cases[] = {
      {(uint64)1 << 36, 8},       /* size beyond 36 bits */
      {~(uint64)0, 8},
      {16, 65536},                /* alignment beyond 32768 */
      {16, 48},                   /* not a power of two */
      {16, ~(uint64)0},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "size " << c.size << " alignment " << c.alignment);
      EXPECT_EQ(QELMM_AllocAligned(QELMMPool_ReplayFifo, c.size, c.alignment), nullptr);
   }
   // A refused request must leave no trace: neither the count nor the size may have moved.
   QELMemPool p = Info(QELMMPool_ReplayFifo);
   EXPECT_EQ(p.activeCount, 0u);
   EXPECT_EQ(p.activeSize, 0u);
}

TEST_F(MemMgr, ChargesReachEveryAncestor)
{
   void *p = QELMM_Alloc(QELMMPool_Shim3DParse, 100); /* 52 -> 11 -> 8 */
   ASSERT_NE(p, nullptr);
   for (uint32 pool : {QELMMPool_Shim3DParse, QELMMPool_Shim3D, QELMMPool_3D}) {
      QELMemPool i = Info(pool);
      // 100 + 8 + 16 = 124, charged in full at the pool itself, at its parent and at the root. The
      // sibling Shim3DEmit, checked below, hangs under the same parent and must stay at 0.
      EXPECT_EQ(i.activeSize, 124u) << "pool " << pool;
      EXPECT_EQ(i.activeCount, 1u) << "pool " << pool;
      EXPECT_EQ(i.events, 1u) << "pool " << pool;
   }
   EXPECT_EQ(Info(QELMMPool_Shim3DEmit).activeSize, 0u);
   QELMM_Free(QELMMPool_Shim3DParse, p);
   for (uint32 pool : {QELMMPool_Shim3DParse, QELMMPool_Shim3D, QELMMPool_3D}) {
      EXPECT_EQ(Info(pool).activeSize, 0u) << "pool " << pool;
      EXPECT_EQ(Info(pool).activeCount, 0u) << "pool " << pool;
      // Frees lower the active size but not the maximum, which keeps the highest sum reached at
      // each level.
      EXPECT_EQ(Info(pool).maxActiveSize, 124u) << "pool " << pool;
   }
}

TEST_F(MemMgr, CallocZeroesAndSizedFreeAcceptsTheRecordedSize)
{
   // 7 * 9 = 63 bytes, charged 63 + 8 + 16 = 87. The sized free below must be given the caller's
   // 63, not the allocation size.
   uint8 *p = static_cast<uint8 *>(QELMM_SafeCalloc(QELMMPool_RenderOps, 7, 9));
   ASSERT_NE(p, nullptr);
   for (int i = 0; i < 63; i++) {
      ASSERT_EQ(p[i], 0) << i;
   }
   EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_RenderOps), 63u + 8 + 16);
   QELMemMgr_FreeSized(QELMMPool_RenderOps, p, 63);
   EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_RenderOps), 0u);

   p = static_cast<uint8 *>(QELMM_Calloc(QELMMPool_RenderOps, 3, 5));
   ASSERT_NE(p, nullptr);
   // Byte 14 is the last of the 3 * 5 = 15 bytes.
   EXPECT_EQ(p[14], 0);
   QELMM_Free(QELMMPool_RenderOps, p);
   // Freeing a null pointer is allowed and does nothing.
   QELMM_Free(QELMMPool_RenderOps, nullptr);
}

TEST_F(MemMgr, SoftLimitFailsPlainRequestsSilently)
{
   StartLog();
   EXPECT_EQ(QELMM_Alloc(QELMMPool_SVGAHBMobs, 16), nullptr);
   // A request for no bytes still has an allocation size of 8, which is more than the limit of 0.
   EXPECT_EQ(QELMM_Alloc(QELMMPool_SVGAHBMobs, 0), nullptr);
   std::string log = TakeLog();
   // The refusal is silent because this pool lacks the log-limit flag; the next test shows the
   // same refusal in a pool that has it.
   EXPECT_EQ(log.find("SVGAHBMobs"), std::string::npos) << log;
   EXPECT_EQ(Info(QELMMPool_SVGAHBMobs).activeCount, 0u);
}

TEST_F(MemMgr, LogLimitPoolLogsItsFailedChecks)
{
   /* Devel: limit 0, soft, with the log-limit flag. */
   StartLog();
   EXPECT_EQ(QELMM_Alloc(QELMMPool_Devel, 16), nullptr);
   std::string log = TakeLog();
   // The logged request size is the allocation size, not the charge: 16 bytes, 8 in front and a
   // pad of 8 for the pool's 16-byte alignment make 32, or 0x20.
   EXPECT_NE(log.find("QELMemMgr childPool(Devel) of pool(Devel) request size 0x20 would "
                      "exceed pool limit of 0x0 (numAllocations=0)\n"),
             std::string::npos)
      << log;
}

TEST_F(MemMgr, SoftLimitOnAncestorFailsTheChildRequest)
{
   /* SVGAPPNList is a soft root with a limit of 5 MiB. */
   void *a = QELMM_Alloc(QELMMPool_SVGAPPNList, 5242880 - 8 - 16);
   // This block is charged exactly 5242880 bytes, so the pool is full to the byte and even the 8
   // bytes of an empty block would pass the limit.
   ASSERT_NE(a, nullptr);
   EXPECT_EQ(QELMM_Alloc(QELMMPool_SVGAPPNList, 0), nullptr);
   QELMM_Free(QELMMPool_SVGAPPNList, a);
   // Here the allocation size is exactly the limit, so the request passes although its charge ends
   // up 16 bytes above the limit.
   a = QELMM_Alloc(QELMMPool_SVGAPPNList, 5242880 - 8);
   ASSERT_NE(a, nullptr) << "the check counts the allocation size, not the charge";
   QELMM_Free(QELMMPool_SVGAPPNList, a);
}

TEST_F(MemMgr, ReallocKeepsContentsAndChargesTheDifference)
{
   // Reallocating a null pointer acts as a plain allocation.
   uint8 *p = static_cast<uint8 *>(QELMM_Realloc(QELMMPool_Shim3DEmit, nullptr, 32));
   ASSERT_NE(p, nullptr);
   for (int i = 0; i < 32; i++) {
      p[i] = (uint8)i;
   }
   QELMemPool before = Info(QELMMPool_Shim3DEmit);
   // Growing from 32 to 100000 bytes adds 99968 to the active size at each level. The block stays
   // the same one for the count, yet the reallocation counts as one more event.
   p = static_cast<uint8 *>(QELMM_SafeRealloc(QELMMPool_Shim3DEmit, p, 100000));
   ASSERT_NE(p, nullptr);
   for (int i = 0; i < 32; i++) {
      ASSERT_EQ(p[i], i);
   }
   for (uint32 pool : {QELMMPool_Shim3DEmit, QELMMPool_Shim3D, QELMMPool_3D}) {
      QELMemPool i = Info(pool);
      EXPECT_EQ(i.activeSize, before.activeSize + (100000 - 32)) << pool;
      EXPECT_EQ(i.activeCount, 1u) << pool;
      EXPECT_EQ(i.events, before.events + 1) << pool;
      // A reallocation does not raise the maximum, even when the active size now lies far above
      // it; only the next allocation brings the maximum up to date.
      EXPECT_EQ(i.maxActiveSize, before.maxActiveSize) << pool;
   }
   /* The next allocation raises every maximum past the grown block. */
   void *next = QELMM_Alloc(QELMMPool_Shim3DEmit, 8);
   for (uint32 pool : {QELMMPool_Shim3DEmit, QELMMPool_Shim3D, QELMMPool_3D}) {
      // The grown block is charged 100000 + 8 + 16 = 100024 and the new one 8 + 8 + 16 = 32, which
      // gives a maximum of 100056.
      EXPECT_EQ(Info(pool).maxActiveSize, 100000u + 8 + 16 + 8 + 8 + 16) << pool;
   }
   QELMM_Free(QELMMPool_Shim3DEmit, next);
   p = static_cast<uint8 *>(QELMM_Realloc(QELMMPool_Shim3DEmit, p, 8));
   ASSERT_NE(p, nullptr);
   for (int i = 0; i < 8; i++) {
      ASSERT_EQ(p[i], i);
   }
   EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_Shim3DEmit), 8u + 8 + 16);
   // Reallocating to a size of 0 frees the block and returns null, so this null is not a failure
   // and p must not be freed again.
   EXPECT_EQ(QELMM_Realloc(QELMMPool_Shim3DEmit, p, 0), nullptr);
   EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_Shim3DEmit), 0u);
   EXPECT_EQ(Info(QELMMPool_Shim3DEmit).activeCount, 0u);
}

TEST_F(MemMgr, ReallocOfAWidelyAlignedBlockKeepsItsBytes)
{
   uint8 *p = static_cast<uint8 *>(QELMM_SafeMallocAligned(QELMMPool_VulkanDriver, 300, 4096));
   ASSERT_NE(p, nullptr);
   ASSERT_EQ((uintptr_t)p % 4096, 0u);
   for (int i = 0; i < 300; i++) {
      // The pattern differs from byte to byte, so contents copied from a wrong offset would show
      // up in the comparisons below.
      p[i] = (uint8)(i * 7);
   }
   // A pad of 4088 bytes belongs to alignment 4096 but only 8 to alignment 16, so the caller's
   // bytes can sit at another offset after a reallocation and have to be carried along. The result
   // is held only to the pool's own alignment of 16. The smallest size in the list is 100, so
   // those first bytes must survive every step.
   for (uint64 size : {200u, 5000u, 100u}) {
      p = static_cast<uint8 *>(QELMM_SafeRealloc(QELMMPool_VulkanDriver, p, size));
      ASSERT_NE(p, nullptr);
      ASSERT_EQ((uintptr_t)p % 16, 0u);
      for (uint64 i = 0; i < std::min<uint64>(size, 100); i++) {
         ASSERT_EQ(p[i], (uint8)(i * 7)) << "size " << size << " byte " << i;
      }
   }
   QELMM_Free(QELMMPool_VulkanDriver, p);
   EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_VulkanDriver), 0u);
}

TEST_F(MemMgr, FailedReallocLeavesTheOldBlock)
{
   uint8 *p = static_cast<uint8 *>(QELMM_Alloc(QELMMPool_SVGAPPNList, 100));
   ASSERT_NE(p, nullptr);
   memset(p, 0x5C, 100);
   uint64 before = QELMemMgr_GetPoolActiveSize(QELMMPool_SVGAPPNList);
   // 6000000 bytes are more than the whole limit of 5242880. The old block must keep its charge
   // and its contents, since the caller still owns it after the null.
   EXPECT_EQ(QELMM_Realloc(QELMMPool_SVGAPPNList, p, 6000000), nullptr);
   EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_SVGAPPNList), before);
   EXPECT_EQ(p[99], 0x5C);
   // The sized free would panic on a mismatch, so it also proves that the failed reallocation left
   // the recorded size at 100.
   QELMemMgr_FreeSized(QELMMPool_SVGAPPNList, p, 100);
}

TEST_F(MemMgr, SwitchingAPoolWithBlocksWarns)
{
   EXPECT_EQ(Info(QELMMPool_QELBasicOps).active, 0);
   // QELBasicOps starts out inactive, so it has to be switched on before it can give out a block.
   QELMemMgr_SetPoolActive(QELMMPool_QELBasicOps, TRUE);
   void *p = QELMM_Alloc(QELMMPool_QELBasicOps, 10);
   ASSERT_NE(p, nullptr);

   StartLog();
   QELMemMgr_SetPoolActive(QELMMPool_QELBasicOps, TRUE); /* no change: silent */
   QELMemMgr_SetPoolActive(QELMMPool_QELBasicOps, FALSE);
   std::string log = TakeLog();
   // The active size of 34 is the 10-byte block with its 8 bytes in front and the 16 charged on
   // top.
   EXPECT_NE(log.find("QEL-MEMMGR: Pool QELBasicOps:15, activeCount=1, activeSize=34, "
                      "childReserved=0\n"),
             std::string::npos)
      << log;
   EXPECT_NE(log.find("QEL-MEMMGR: Outstanding allocations in pool QELBasicOps while "
                      "going inactive\n"),
             std::string::npos)
      << log;
   EXPECT_EQ(Info(QELMMPool_QELBasicOps).active, 0);

   /* Freeing into an inactive pool is allowed; switching an empty pool is silent. */
   QELMM_Free(QELMMPool_QELBasicOps, p);
   StartLog();
   QELMemMgr_SetPoolActive(QELMMPool_QELBasicOps, TRUE);
   QELMemMgr_SetPoolActive(QELMMPool_QELBasicOps, FALSE);
   EXPECT_EQ(TakeLog(), "");
}

TEST_F(MemMgr, UsageTableFollowsItsThreshold)
{
   /* The first table after power-on reports the limits; then nothing moved. */
   StartLog();
   // LogStats prints only what has moved by at least the threshold since it was last reported.
   // Right after power-on nothing has been reported yet, so the limit of 3D, at 3072 MB, counts as
   // a move, while that of WinBSOD, at 41984 bytes, is too small.
   QELMemMgr_LogStats();
   std::string first = TakeLog();
   EXPECT_NE(first.find("QEL-MEMMGR: pool:                                         active"
                        "                 max               limit      count\n"),
             std::string::npos)
      << first;
   EXPECT_NE(first.find("QEL-MEMMGR: pool: 3D                                  0(  0.0MB),"
                        "          0(  0.0MB), 3221225472(3072.0MB),          0\n"),
             std::string::npos)
      << first;
   /* Limits below the 4 MiB threshold have not moved far enough yet. */
   EXPECT_EQ(first.find("WinBSOD"), std::string::npos) << first;
   EXPECT_NE(first.find("QEL-MEMMGR: Totals: totalSize=0 (0.0MB) totalMax=0 (0.0MB)\n"),
             std::string::npos)
      << first;

   // 976 bytes are charged as a round 1000, the figure in the table below. That is far less than 4
   // MiB, so LogStats stays silent, while LogStatsNow prints the pool whatever the threshold.
   void *small = QELMM_Alloc(QELMMPool_ReplayFifo, 976);
   StartLog();
   QELMemMgr_LogStats();
   EXPECT_EQ(TakeLog(), "") << "4 MiB threshold";

   StartLog();
   QELMemMgr_LogStatsNow();
   std::string now = TakeLog();
   EXPECT_NE(now.find("QEL-MEMMGR: pool: ReplayFifo                       1000(  0.0MB),"
                      "       1000(  0.0MB),         max,          1\n"),
             std::string::npos)
      << now;
   EXPECT_NE(now.find("QEL-MEMMGR: QELMM : overheadSize=8 (0.0MB) overheadMax=8 (0.0MB) "
                      "numAllocations=1\n"),
             std::string::npos)
      << now;
   EXPECT_NE(now.find("QEL-MEMMGR: pool: WinBSOD                             0(  0.0MB),"
                      "          0(  0.0MB),      41984(   0.0MB),          0\n"),
             std::string::npos)
      << now;
   /* Pools with a limit of 0 and no use print nothing. */
   EXPECT_EQ(now.find("SVGAHBMobs"), std::string::npos) << now;
   QELMM_Free(QELMMPool_ReplayFifo, small);
}

TEST_F(MemMgr, LeaksAreReportedAtPowerOffAndExit)
{
   void *checked = QELMM_Alloc(QELMMPool_ReplayFifo, 10);
   // The second block shows that the checks follow the pool's flags: VulkanDriver has neither P
   // nor E, so its block may stay without a report.
   void *unchecked = QELMM_Alloc(QELMMPool_VulkanDriver, 10); /* no leak checks */
   StartLog();
   // The block is still live at both steps, so each of them reports it on its own.
   QELMemMgr_PowerOff();
   QELMemMgr_Exit();
   std::string log = TakeLog();
   EXPECT_NE(log.find("QEL-MEMMGR: Outstanding allocations in pool ReplayFifo at PowerOff\n"),
             std::string::npos)
      << log;
   EXPECT_NE(log.find("QEL-MEMMGR: Outstanding allocations in pool ReplayFifo at Exit\n"),
             std::string::npos)
      << log;
   EXPECT_EQ(log.find("Outstanding allocations in pool VulkanDriver"), std::string::npos) << log;
   /* The masks outlive the table: both blocks still free cleanly. */
   QELMemMgrInitPoolData();
   QELMemMgr_PowerOn();
   /*
    * The underflow leaves the totals short as well; the ballast keeps them
    * above each free, and its own pool tolerates the shortfall at the end.
    */
   void *ballast = QELMM_Alloc(QELMMPool_LLVM, 100);
   QELMM_Free(QELMMPool_VulkanDriver, unchecked);
   StartLog();
   // The new table never charged this block, so taking its charge away would bring the pool below
   // 0, and that is logged as an underflow.
   QELMM_Free(QELMMPool_ReplayFifo, checked);
   log = TakeLog();
   EXPECT_NE(log.find("QEL-MEMMGR: Underflow detected in pool ReplayFifo:50"), std::string::npos)
      << log;
   QELMM_Free(QELMMPool_LLVM, ballast);
}

TEST_F(MemMgr, UnderflowIsClampedAndLogged)
{
   /* A block charged 1000 bytes outlives a re-initialised table. */
   void *old = QELMM_Alloc(QELMMPool_ReplayFifo, 1000 - 24);
   ASSERT_NE(old, nullptr);
   StartLog();
   QELMemMgr_PowerOff();
   QELMemMgr_Exit();
   QELMemMgrInitPoolData();
   QELMemMgr_PowerOn();
   TakeLog();

   // The pool now holds 500 bytes, less than the 1000 that the old block was charged in the
   // earlier table. The free of the old block stops at 0 instead of wrapping, and the log gives
   // its charge in hexadecimal: 0x3e8 is 1000.
   void *young = QELMM_Alloc(QELMMPool_ReplayFifo, 500 - 24);
   void *ballast = QELMM_Alloc(QELMMPool_LLVM, 2000); /* see LeaksAreReported... */
   ASSERT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_ReplayFifo), 500u);
   StartLog();
   QELMM_Free(QELMMPool_ReplayFifo, old);
   std::string log = TakeLog();
   EXPECT_NE(log.find("QEL-MEMMGR: Underflow detected in pool ReplayFifo:50, activeSize=500, "
                      "freeing=3e8\n"),
             std::string::npos)
      << log;
   EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_ReplayFifo), 0u);
   EXPECT_EQ(Info(QELMMPool_ReplayFifo).activeCount, 0u);
   /* The number of blocks falls with each free, down to 0, whatever the pools' counts do. */
   auto numAllocations = [] {
      StartLog();
      QELMemMgr_LogStatsNow();
      std::string log = TakeLog();
      size_t at = log.find("numAllocations=");
      return at == std::string::npos ? std::string("none")
                                     : log.substr(at, log.find('\n', at) - at);
   };
   // The new table counted two blocks, young and ballast. The free of old takes one off as well,
   // leaving 1; the free of young brings the number to 0, and the free of ballast has nothing left
   // to take.
   EXPECT_EQ(numAllocations(), "numAllocations=1");
   StartLog();
   QELMM_Free(QELMMPool_ReplayFifo, young);
   TakeLog();
   EXPECT_EQ(Info(QELMMPool_ReplayFifo).activeCount, 0u) << "the count does not wrap";
   EXPECT_EQ(numAllocations(), "numAllocations=0");
   QELMM_Free(QELMMPool_LLVM, ballast);
   EXPECT_EQ(numAllocations(), "numAllocations=0");
}

/*
 * Each level of a pool is clamped on its own: a free of a block the table
 * never charged takes the block's charge from the pool and from each
 * ancestor, none below 0, whatever the other pools below an ancestor hold.
 */
TEST_F(MemMgr, UnderflowClampsEachLevelOnItsOwn)
{
   constexpr uint32 kParse = QELMMPool_Shim3DParse, kEmit = QELMMPool_Shim3DEmit;
   void *old = QELMM_Alloc(kParse, 1000 - 24);
   ASSERT_NE(old, nullptr);
   StartLog();
   QELMemMgr_PowerOff();
   QELMemMgr_Exit();
   QELMemMgrInitPoolData();
   QELMemMgr_PowerOn();
   TakeLog();
   void *ballast = QELMM_Alloc(QELMMPool_LLVM, 4000); /* see LeaksAreReported... */
   void *young = QELMM_Alloc(kParse, 500 - 24);
   void *sibling = QELMM_Alloc(kEmit, 800 - 24);

   // Before the first step Shim3DParse holds 500, Shim3DEmit 800, and Shim3D and 3D 1300 each.
   // Freeing old takes 1000: the pool stops at 0 and logs, while both ancestors fall to 300
   // without a line. Freeing young takes 500 from 0 and from 300, so all three levels log. Freeing
   // sibling fits its own pool exactly and underflows only above it.
   struct Step {
      uint32 pool;
      void *block;
      uint64 parse, emit, shim, threeD; /* active sizes after the free */
      uint64 shimCount;
      const char *underflows;           /* the lines logged, in order */
   } steps[] = {
      {kParse, old, 0, 800, 300, 300, 1,
       "Shim3DParse:52, activeSize=500, freeing=3e8\n"},
      {kParse, young, 0, 800, 0, 0, 0,
       "Shim3DParse:52, activeSize=0, freeing=1f4\n|Shim3D:11, activeSize=300, freeing=1f4\n|"
       "3D:8, activeSize=300, freeing=1f4\n"},
      {kEmit, sibling, 0, 0, 0, 0, 0,
       "Shim3D:11, activeSize=0, freeing=320\n|3D:8, activeSize=0, freeing=320\n"},
   };
   for (const Step &step : steps) {
      SCOPED_TRACE(step.underflows);
      StartLog();
      QELMM_Free(step.pool, step.block);
      std::string log = TakeLog();
      std::string expected;
      // Rebuilds the whole log from the short form: each part between bars becomes one line behind
      // the common prefix. The comparison below is for equality, so a missing, extra or reordered
      // line fails the step.
      for (std::string rest = step.underflows; !rest.empty();) {
         size_t bar = rest.find('|');
         expected += "QEL-MEMMGR: Underflow detected in pool " + rest.substr(0, bar);
         rest = bar == std::string::npos ? "" : rest.substr(bar + 1);
      }
      EXPECT_EQ(log, expected);
      EXPECT_EQ(QELMemMgr_GetPoolActiveSize(kParse), step.parse);
      EXPECT_EQ(QELMemMgr_GetPoolActiveSize(kEmit), step.emit);
      EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_Shim3D), step.shim);
      EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_3D), step.threeD);
      EXPECT_EQ(Info(QELMMPool_Shim3D).activeCount, step.shimCount);
   }
   /* The levels agree again from the next block on. */
   void *next = QELMM_Alloc(kEmit, 100);
   // The braced list needs a single element type and kEmit is already a uint32, hence the casts on
   // the other two.
   for (uint32 pool : {kEmit, (uint32)QELMMPool_Shim3D, (uint32)QELMMPool_3D}) {
      EXPECT_EQ(QELMemMgr_GetPoolActiveSize(pool), 124u) << pool;
      EXPECT_EQ(Info(pool).activeCount, 1u) << pool;
   }
   QELMM_Free(kEmit, next);
   QELMM_Free(QELMMPool_LLVM, ballast);
}

TEST_F(MemMgr, UntrackedEarlyPoolsWorkOutsideTheTable)
{
   QELMemMgr_PowerOff();
   QELMemMgr_Exit();

   /* Between exit and the next init only the untracked-early pools work. */
   void *gl = QELMM_Alloc(QELMMPool_LibGL, 100);
   void *llvm = QELMM_SafeMalloc(QELMMPool_LLVM, 100);
   ASSERT_NE(gl, nullptr);
   ASSERT_NE(llvm, nullptr);
   // Allocated and freed while there is no table, so this block never meets any accounting. The
   // LibGL block instead lives on into the next table.
   QELMM_Free(QELMMPool_LLVM, llvm);

   QELMemMgrInitPoolData();
   QELMemMgr_PowerOn();
   StartLog();
   QELMM_Free(QELMMPool_LibGL, gl);
   std::string log = TakeLog();
   // The table never charged this block, so its free must not take anything off either. An
   // untracked block is thus told apart from one that was charged in an earlier table, which would
   // underflow here.
   EXPECT_EQ(log.find("Underflow"), std::string::npos) << log;
   EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_LibGL), 0u);
   EXPECT_EQ(QELMemMgr_GetPoolActiveSize(QELMMPool_3D), 0u);
}

/* Threads that run one task at a time, each in turn, for the caller. */
class Workers {
public:
   // The threads start in the constructor's body, when all members are initialised, including
   // those declared after threads_; a thread started earlier could read round_ before it has a
   // value.
   explicit Workers(int count)
   {
      for (int i = 0; i < count; i++) {
         threads_.emplace_back([this, i] { Serve(i); });
      }
   }
   ~Workers()
   {
      // The stop request makes Run return without waiting for an answer; the joins below then wait
      // until every thread has left Serve.
      Run(-1, nullptr);
      for (std::thread &t : threads_) {
         t.join();
      }
   }
   /* Runs task on worker `worker` (-1: stops all) and waits for it. */
   void Run(int worker, std::function<void()> task)
   {
      std::unique_lock<std::mutex> hold(lock_);
      worker_ = worker;
      task_ = std::move(task);
      round_++;
      changed_.notify_all();
      // The wait releases the lock so that the chosen worker can take it. Because Run returns only
      // when the task is finished, a task may capture the caller's locals by reference, and the
      // caller may read the results without a lock of its own.
      changed_.wait(hold, [this] { return done_ == round_ || worker_ < 0; });
   }

private:
   // Each thread remembers the last round it saw and wakes when round_ has moved on. A thread that
   // sleeps through several rounds jumps straight to the newest one; it cannot miss a task of its
   // own, since Run does not start another round until the chosen worker has finished.
   void Serve(int me)
   {
      // Starting at 0 lets a thread that begins late still notice a round published before it
      // first took the lock.
      uint64_t seen = 0;
      std::unique_lock<std::mutex> hold(lock_);
      for (;;) {
         changed_.wait(hold, [&] { return round_ != seen; });
         seen = round_;
         if (worker_ < 0) {
            return;
         }
         if (worker_ == me) {
            // The task runs with lock_ held, so no two tasks ever overlap. For the same reason a
            // task must not call Run, which would lock the mutex a second time.
            task_();
            done_ = round_;
            changed_.notify_all();
         }
      }
   }

   std::mutex lock_;
   std::condition_variable changed_;
   std::vector<std::thread> threads_;
   std::function<void()> task_;
   int worker_ = 0;
   uint64_t round_ = 0, done_ = 0;
};

/*
 * Blocks allocated and freed by three threads one after another, some freed
 * by another thread than their own: after each step the pool and each of
 * its ancestors hold exactly the live blocks, the maximum is the highest
 * sum reached at an allocation, nothing underflows, and the totals follow.
 * The same for a pool without a limit, one with a limit, and one whose
 * parent has none and whose root has one.
 */
TEST_F(MemMgr, BlocksOfSeveralThreadsAddUpExactly)
{
   struct Step {
      int thread;
      bool alloc;
      int block;
      uint64 size;
      uint64 active; /* charged after the step */
      uint64 max;
   } steps[] = {
      {0, true, 0, 100, 124, 124},
      {0, false, 0, 0, 0, 124},
      {0, true, 5, 150, 174, 174},   /* past its own earlier maximum */
      {0, false, 5, 0, 0, 174},
      {1, true, 1, 50, 74, 174},     /* below the maximum another thread reached */
      {2, true, 2, 200, 298, 298},
      {0, true, 3, 10, 332, 332},    /* the first thread's old room is gone */
      {1, false, 2, 0, 108, 332},    /* freed by another thread */
      {2, false, 1, 0, 34, 332},
      {2, true, 4, 290, 348, 348},
      {0, false, 3, 0, 314, 348},
      {1, false, 4, 0, 0, 348},
   };
   for (uint32 pool : {QELMMPool_ReplayFifo, QELMMPool_SVGAPPNList, QELMMPool_Shim3DParse}) {
      SCOPED_TRACE(testing::Message() << "pool " << pool);
      // A fresh table for each pool: the maxima and the totals would otherwise carry over from the
      // pool tested before.
      QELMemMgr_PowerOff();
      QELMemMgr_Exit();
      QELMemMgrInitPoolData();
      QELMemMgr_PowerOn();
      std::vector<uint32> levels;
      // Collects the pool and all its ancestors. For Shim3DParse these are 52, 11 and 8; a root
      // such as ReplayFifo gives only itself.
      for (uint32 q = pool; q != QELMM_POOL_NONE; q = Info(q).parent) {
         levels.push_back(q);
      }
      auto workers = std::make_unique<Workers>(3);
      void *blocks[6] = {};
      uint64 live = 0;
      StartLog();
      for (const Step &step : steps) {
         SCOPED_TRACE(testing::Message() << "block " << step.block);
         workers->Run(step.thread, [&] {
            if (step.alloc) {
               blocks[step.block] = QELMM_Alloc(pool, step.size);
            } else {
               QELMM_Free(pool, blocks[step.block]);
            }
         });
         // live is unsigned, and adding -1 wraps around to a plain decrement. It cannot pass below
         // 0, since the steps free only blocks that were allocated before.
         live += step.alloc ? 1 : -1;
         for (uint32 q : levels) {
            QELMemPool i = Info(q);
            EXPECT_EQ(i.activeSize, step.active) << "level " << q;
            EXPECT_EQ(i.maxActiveSize, step.max) << "level " << q;
            EXPECT_EQ(i.activeCount, live) << "level " << q;
         }
      }
      /* A block outlives the thread that allocated it. */
      workers->Run(2, [&] { blocks[0] = QELMM_Alloc(pool, 100); });
      // Joins all three threads, so the free below runs when the thread that allocated the block
      // no longer exists.
      workers.reset();
      EXPECT_EQ(Info(pool).activeSize, 124u);
      QELMM_Free(pool, blocks[0]);
      for (uint32 q : levels) {
         EXPECT_EQ(Info(q).activeSize, 0u) << "level " << q;
         EXPECT_EQ(Info(q).activeCount, 0u) << "level " << q;
         EXPECT_EQ(Info(q).maxActiveSize, 348u) << "level " << q;
      }
      // The highest total comes at an active size of 348 with two live blocks: 348 - 2 * 16 = 316.
      // The overhead peaks elsewhere, at 332, where three blocks are live and cost 3 * 8 = 24
      // bytes; the two maxima are therefore tracked apart.
      QELMemMgr_LogStatsNow();
      std::string log = TakeLog();
      EXPECT_EQ(log.find("Underflow"), std::string::npos) << log;
      /* Sizes without the 16 per block; 8 bytes of overhead per block. */
      EXPECT_NE(log.find("QEL-MEMMGR: Totals: totalSize=0 (0.0MB) totalMax=316 (0.0MB)\n"),
                std::string::npos)
         << log;
      EXPECT_NE(log.find("QEL-MEMMGR: QELMM : overheadSize=0 (0.0MB) overheadMax=24 (0.0MB) "
                         "numAllocations=0\n"),
                std::string::npos)
         << log;
   }
}

TEST_F(MemMgr, ConcurrentBlocksBalanceOut)
{
   constexpr int kThreads = 8;
   constexpr int kRounds = 4000;
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([t] {
         // Each thread keeps four blocks and replaces them in turn, so allocations and frees of
         // different ages and of sizes from 16 to 215 bytes interleave on all levels at once.
         void *held[4] = {};
         for (int i = 0; i < kRounds; i++) {
            int slot = i % 4;
            if (held[slot] != nullptr) {
               QELMM_Free(QELMMPool_Shim3DParse, held[slot]);
            }
            held[slot] = QELMM_SafeMalloc(QELMMPool_Shim3DParse, 16 + (i + t) % 200);
            static_cast<uint8 *>(held[slot])[0] = (uint8)t;
         }
         for (void *p : held) {
            QELMM_Free(QELMMPool_Shim3DParse, p);
         }
      });
   }
   for (std::thread &t : threads) {
      t.join();
   }
   for (uint32 pool : {QELMMPool_Shim3DParse, QELMMPool_Shim3D, QELMMPool_3D}) {
      QELMemPool i = Info(pool);
      EXPECT_EQ(i.activeSize, 0u) << pool;
      EXPECT_EQ(i.activeCount, 0u) << pool;
      // Each of the 8 * 4000 = 32000 allocations is one event at every level; a lost update
      // between threads would leave the number short.
      EXPECT_EQ(i.events, (uint32)(kThreads * kRounds)) << pool;
   }
}

/*
 * Eight threads race for the room of a soft pool (SWBClip, a root with a
 * limit of 256 KiB): exactly as many blocks pass as the limit check admits
 * one after another, every refusal is a silent null, and churn at the limit
 * never carries the pool past it.
 */
TEST_F(MemMgr, RacingAllocationsStayWithinTheLimit)
{
   constexpr int kThreads = 8;
   constexpr uint32 kPool = QELMMPool_SWBClip;
   constexpr uint64 kSize = 64;
   const uint64 limit = QELMemMgr_GetPoolLimit(kPool);
   const uint64 n = kSize + 8;          /* allocation size at alignment 8 */
   const uint64 charge = n + 16;
   // A block passes while the active size plus n stays within the limit, so with k blocks live the
   // next one passes if k * charge + n is at most the limit. Here (262144 - 72) / 88 gives 2978,
   // and the first block makes it 2979. Their charge is 262152, a little above the limit, because
   // the check leaves out the last block's extra 16.
   const uint64 admitted = (limit - n) / charge + 1;

   StartLog();
   std::vector<std::vector<void *>> held(kThreads);
   // Holds the threads back until all of them run, so that they really compete instead of one
   // filling the pool before the next has started.
   std::barrier start(kThreads);
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&held, &start, t] {
         start.arrive_and_wait();
         // Each thread goes on until its first refusal and writes only to its own vector, which
         // needs no lock.
         for (void *p; (p = QELMM_Alloc(kPool, kSize)) != nullptr;) {
            held[t].push_back(p);
         }
      });
   }
   for (std::thread &t : threads) {
      t.join();
   }
   uint64 total = 0;
   for (const std::vector<void *> &h : held) {
      total += h.size();
   }
   EXPECT_EQ(total, admitted);
   QELMemPool full = Info(kPool);
   EXPECT_EQ(full.activeSize, admitted * charge);
   EXPECT_EQ(full.maxActiveSize, admitted * charge);
   EXPECT_EQ(full.activeCount, admitted);

   /* Churn at the limit: free one block, race for its room. */
   threads.clear();
   for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&held, t] {
         std::vector<void *> &h = held[t];
         for (int i = 0; i < 3000; i++) {
            // Frees on even rounds and asks again on odd ones, or at once when the thread holds
            // nothing. A refusal is an ordinary outcome here, since another thread may have taken
            // the room, and the round simply passes.
            if (!h.empty() && i % 2 == 0) {
               QELMM_Free(kPool, h.back());
               h.pop_back();
            } else if (void *p = QELMM_Alloc(kPool, kSize)) {
               h.push_back(p);
            }
         }
      });
   }
   for (std::thread &t : threads) {
      t.join();
   }
   QELMemPool after = Info(kPool);
   // A block is admitted from an active size of at most limit - n and then adds its charge, so
   // 262144 - 72 + 88 = 262160 is the highest sum that can be reached.
   EXPECT_LE(after.maxActiveSize, limit - n + charge);
   uint64 live = 0;
   for (std::vector<void *> &h : held) {
      live += h.size();
      for (void *p : h) {
         QELMM_Free(kPool, p);
      }
   }
   EXPECT_EQ(after.activeCount, live);
   EXPECT_EQ(after.activeSize, live * charge);
   EXPECT_EQ(Info(kPool).activeSize, 0u);
   std::string log = TakeLog();
   EXPECT_EQ(log.find("SWBClip"), std::string::npos) << log;
}

/*
 * Room a thread holds within a limit goes to the thread that needs it: a
 * thread that allocated and freed a block below an earlier maximum, and so
 * holds room, then sits idle, does not keep another from filling the pool
 * exactly again; a request is refused exactly when
 * the live blocks of all threads plus its allocation size would pass the
 * limit, and room freed on one thread serves the next request on another.
 * The same for a soft root and for a pool whose root holds the limit.
 */
TEST_F(MemMgr, IdleThreadsGiveTheirRoomBackBeforeARefusal)
{
   struct Case {
      uint32 pool;
      uint32 idlePool; /* the pool the idle thread holds room in */
      uint32 limited;  /* the level whose limit binds */
      uint64 size;
   } cases[] = {
      {QELMMPool_SWBClip, QELMMPool_SWBClip, QELMMPool_SWBClip, 1000},
      {QELMMPool_SVGAScreen, QELMMPool_SVGAScreen, QELMMPool_Screen, 64 << 20},
      {QELMMPool_SVGAScreen, QELMMPool_VGAScreen, QELMMPool_Screen, 64 << 20},
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "pool " << c.pool << ", idle in " << c.idlePool);
      const uint64 limit = QELMemMgr_GetPoolLimit(c.limited);
      const uint64 n = c.size + 8, charge = n + 16;
      // For 1000-byte blocks n is 1008 and the charge 1024, which gives 256 blocks. For blocks of
      // 64 MiB under the 1 GiB of Screen the result is 15 and not 16: sixteen would fill the limit
      // with the callers' bytes alone and leave nothing for the 8 bytes in front of each.
      const uint64 admitted = (limit - n) / charge + 1;
      auto workers = std::make_unique<Workers>(3);
      std::vector<void *> blocks;
      auto fill = [&] {
         for (void *p; (p = QELMM_Alloc(c.pool, c.size)) != nullptr;) {
            blocks.push_back(p);
         }
      };
      // This first fill sets the maximum at the limiting level, so the short-lived block of worker
      // 0 further down stays below it, as the case requires.
      workers->Run(1, fill);
      EXPECT_EQ(blocks.size(), admitted);
      workers->Run(1, [&] {
         for (void *p : blocks) {
            QELMM_Free(c.pool, p);
         }
         blocks.clear();
      });
      workers->Run(0, [&] { QELMM_Free(c.idlePool, QELMM_Alloc(c.idlePool, c.size)); });
      workers->Run(1, fill);
      // The count must be the same as in the first fill. One block fewer would mean that room held
      // by the idle worker 0 was counted as used.
      EXPECT_EQ(blocks.size(), admitted);
      EXPECT_EQ(QELMemMgr_GetPoolActiveSize(c.limited), admitted * charge);
      void *other = nullptr;
      workers->Run(2, [&] { other = QELMM_Alloc(c.pool, c.size); });
      EXPECT_EQ(other, nullptr);
      // Makes room for exactly one block on worker 1, which worker 2 must then get although it
      // freed nothing itself.
      workers->Run(1, [&] {
         QELMM_Free(c.pool, blocks.back());
         blocks.pop_back();
      });
      workers->Run(2, [&] { other = QELMM_Alloc(c.pool, c.size); });
      EXPECT_NE(other, nullptr);
      void *idle = nullptr;
      workers->Run(0, [&] { idle = QELMM_Alloc(c.idlePool, c.size); });
      // The pool is full again, so worker 0 is refused too: the room it once held has gone to the
      // others and is not kept for it.
      EXPECT_EQ(idle, nullptr);
      workers->Run(2, [&] { QELMM_Free(c.pool, other); });
      workers->Run(0, [&] {
         for (void *p : blocks) {
            QELMM_Free(c.pool, p);
         }
      });
      workers.reset();
      QELMemPool after = Info(c.limited);
      EXPECT_EQ(after.activeSize, 0u);
      EXPECT_EQ(after.activeCount, 0u);
      // The second fill and the block that worker 2 took in exchange reach the first maximum again
      // but never pass it.
      EXPECT_EQ(after.maxActiveSize, admitted * charge);
   }
}

/*
 * A strict limit filled by one thread while another holds room in it (it
 * allocated and freed a block below the maximum): the last block that fits
 * is admitted, and the next request panics with the pool exactly full.
 */
TEST_F(MemMgrDeath, StrictLimitPanicsExactlyWhenFullWhateverIdleThreadsHold)
{
   constexpr uint32 kPool = QELMMPool_WinBSOD;
   // 477 blocks are charged 477 * 88 = 41976 bytes; one more would need 72 and reach 42048, past
   // the limit of 41984.
   constexpr uint64 kSize = 64, kFit = 477;
   EXPECT_DEATH(
      {
         EchoLog();
         Workers workers(2);
         std::vector<void *> blocks;
         workers.Run(1, [&] {
            // Counts up to kFit instead of filling until a refusal, because in a strict pool the
            // refused request is the panic itself and would end the child too early.
            while (blocks.size() < kFit) {
               blocks.push_back(QELMM_Alloc(kPool, kSize));
            }
            for (void *p : blocks) {
               QELMM_Free(kPool, p);
            }
         });
         workers.Run(0, [] { QELMM_Free(kPool, QELMM_Alloc(kPool, kSize)); });
         workers.Run(1, [] {
            for (uint64 i = 0; i < kFit; i++) {
               QELMM_Alloc(kPool, kSize);
            }
            // The marker separates the two outcomes: the pattern wants it ahead of the panic, so a
            // child that dies while still filling does not match.
            fprintf(stderr, "filled\n");
            QELMM_Alloc(kPool, kSize);
         });
      },
      "filled\n.*"
      "QEL-MEMMGR: pool: WinBSOD                         41976\\(  0.0MB\\),      41976\\(  "
      "0.0MB\\),      41984\\(   0.0MB\\),        477\n.*"
      "QEL-MEMMGR: Exceeded pool limits on strict pool: WinBSOD \\(originally WinBSOD\\)\n");
}

/*
 * Eight threads at the strict limit of WinBSOD (41984 bytes, under the soft
 * CoreQEL): 64-byte blocks are charged 88 bytes and fit while the active
 * size plus their 72-byte allocation size stays within the limit, so
 * exactly 477 fit. Racing from empty, the first refused request panics with
 * the pool exactly full; churning at exactly 477 live blocks, nothing is
 * refused and the maximum is the full pool.
 */
TEST_F(MemMgrDeath, RacingAtAStrictLimitFillsItExactly)
{
   constexpr int kThreads = 8;
   constexpr uint32 kPool = QELMMPool_WinBSOD;
   constexpr uint64 kSize = 64, kCharge = kSize + 8 + 16, kFit = 477;
   // Ties the constant to the real limit: (41984 - 72) / 88 is 476, plus 1. If the limit changes,
   // the test stops here with a clear message instead of failing in the pattern.
   ASSERT_EQ((QELMemMgr_GetPoolLimit(kPool) - (kSize + 8)) / kCharge + 1, kFit);

   EXPECT_DEATH(
      {
         EchoLog();
         std::barrier start(kThreads);
         std::vector<std::thread> threads;
         for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([&start] {
               start.arrive_and_wait();
               // Has no end of its own; the panic on the first refused request is what ends the
               // process.
               for (;;) {
                  QELMM_Alloc(kPool, kSize);
               }
            });
         }
         for (std::thread &t : threads) {
            t.join();
         }
      },
      /* Blocks in flight on other threads may be missing from the maximum
       * and the count yet; the size holds every block admitted. */
      "QEL-MEMMGR: pool: WinBSOD                         41976\\(  0.0MB\\), +[0-9]+\\(  "
      "0.0MB\\),      41984\\(   0.0MB\\), +[0-9]+\n.*"
      "QEL-MEMMGR: Exceeded pool limits on strict pool: WinBSOD \\(originally WinBSOD\\)\n");

   /* Each thread holds its part of the 477 blocks, all at once, then churns. */
   std::vector<std::vector<void *>> held(kThreads);
   // No thread may start to churn before all 477 blocks are live, otherwise the pool would not be
   // exactly full during the churn.
   std::barrier full(kThreads);
   std::vector<std::thread> threads;
   for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&, t] {
         std::vector<void *> &h = held[t];
         // 477 / 8 is 59 with 5 left over, so the first five threads hold 60 blocks and the other
         // three 59.
         size_t part = kFit / kThreads + (t < (int)(kFit % kThreads) ? 1 : 0);
         while (h.size() < part) {
            h.push_back(QELMM_Alloc(kPool, kSize));
         }
         full.arrive_and_wait();
         for (int i = 0; i < 3000; i++) {
            // The free must come before the allocation. This part runs in the test process itself,
            // where an attempt at a 478th block would panic; this way each thread asks only for
            // room it has just given up.
            QELMM_Free(kPool, h[i % part]);
            h[i % part] = QELMM_Alloc(kPool, kSize);
         }
      });
   }
   for (std::thread &t : threads) {
      t.join();
   }
   QELMemPool after = Info(kPool);
   EXPECT_EQ(after.activeSize, kFit * kCharge);
   EXPECT_EQ(after.maxActiveSize, kFit * kCharge);
   EXPECT_EQ(after.activeCount, kFit);
   // The parent received the same charges, and its own limit of 199680 bytes is too high to
   // interfere.
   EXPECT_EQ(Info(QELMMPool_CoreQEL).activeSize, kFit * kCharge);
   for (std::vector<void *> &h : held) {
      for (void *p : h) {
         QELMM_Free(kPool, p);
      }
   }
   EXPECT_EQ(Info(kPool).activeSize, 0u);
   EXPECT_EQ(Info(QELMMPool_CoreQEL).activeCount, 0u);
}

// Uses no fixture, because the table has to be built and torn down while the locks are held. The
// calls in between cover allocation, switching a pool and printing the usage table, so each of
// them must work with all three locks already taken.
TEST(MemMgrLocking, RunsUnderTheCoreLocks)
{
   /* The core builds and powers the table holding glLock, the host-events lock and qelLock. */
   QELLocks_Init();
   QELGL_Lock();
   QEL_LockHostEvents();
   QEL_Lock();
   QELMemMgrInitPoolData();
   QELMemMgr_PowerOn();
   void *p = QELMM_SafeMalloc(QELMMPool_ReplayFifo, 100);
   QELMemMgr_SetPoolActive(QELMMPool_QELBasicOps, TRUE);
   QELMemMgr_LogStatsNow();
   QELMM_Free(QELMMPool_ReplayFifo, p);
   QELMemMgr_SetPoolActive(QELMMPool_QELBasicOps, FALSE);
   QELMemMgr_PowerOff();
   QELMemMgr_Exit();
   QEL_Unlock();
   QEL_UnlockHostEvents();
   QELGL_Unlock();
   QELLocks_Exit();
}

TEST_F(MemMgr, OneHzClientClearsOnlyItsOwnBit)
{
   QELLocks_Init();
   QEL_Lock();
   QELPoll_EarlyInit();
   QELPoll_Enable1HzPoll(QELPoll1Hz_MemMgr, TRUE);
   QELPoll_Enable1HzPoll(QELPoll1Hz_Grab, TRUE);
   // Two clients are registered for the one-second poll. The manager's handler must take back its
   // own registration and leave that of the other, so exactly one bit remains in the mask.
   QELMemMgr_Poll1Hz();
   EXPECT_EQ(QELPoll_Get1HzMask(), 1u << QELPoll1Hz_Grab);
   QELPoll_Enable1HzPoll(QELPoll1Hz_Grab, FALSE);
   QELPoll_Exit();
   QEL_Unlock();
   QELLocks_Exit();
}

/* Runs the main poll loop until no callback is registered, for at most 300 ms. */
void
RunPollLoopUntilIdle()
{
   // The interval stays zero, so the alarm fires once. With a callback still registered the loop
   // goes on until SIGALRM kills the process; with none it returns and the process exits with 0.
   // The two death tests below tell the cases apart by this way of ending.
   itimerval t = {};
   t.it_value.tv_usec = 300000;
   setitimer(ITIMER_REAL, &t, nullptr);
   Poll_Loop(TRUE, nullptr, POLL_CLASS_MAIN);
   _exit(0);
}

TEST_F(MemMgrDeath, UsageLogTimerLivesFromPowerOnToPowerOff)
{
   // The fixture powered the manager on before there was a poll loop, so it is shut down and
   // brought up again once Poll_InitDefault has run.
   QELMemMgr_PowerOff();
   QELMemMgr_Exit();
   Poll_InitDefault();
   QELMemMgrInitPoolData();
   QELMemMgr_PowerOn();
   EXPECT_EXIT(RunPollLoopUntilIdle(), testing::KilledBySignal(SIGALRM), "")
      << "the usage log is registered while powered on";
   QELMemMgr_PowerOff();
   EXPECT_EXIT(RunPollLoopUntilIdle(), testing::ExitedWithCode(0), "")
      << "power-off removes it";
   Poll_Exit();
   // TearDown powers off once more and expects a manager that is powered on; the table itself
   // still exists, as only power-off was called.
   QELMemMgr_PowerOn();
}

/*
 * Powers the manager on again over a configuration record filled from
 * `settings`. The record and the preferences stay changed: call it only in
 * a child process.
 */
void
PowerOnWithSettings(std::initializer_list<const char *> settings)
{
   // The order matters: power off, drop the old preferences, set the new ones, fill the
   // configuration record from them, and only then power on, which is when the manager reads its
   // settings.
   QELMemMgr_PowerOff();
   Preference_Exit();
   for (const char *setting : settings) {
      ASSERT_TRUE(Preference_SetFromString(setting, TRUE)) << setting;
   }
   QELConfig_InitFromPrefs(TRUE);
   QELMemMgr_PowerOn();
}

/* Runs body in a child process; the test fails when a check inside did. */
template <typename Body>
void
InChild(Body body)
{
   // Output still buffered at the fork would exist in both processes and could be printed twice.
   fflush(stdout);
   fflush(stderr);
   pid_t pid = fork();
   ASSERT_GE(pid, 0);
   if (pid == 0) {
      body();
      // Failures noted in the child stay in its own memory, so the exit status has to carry them
      // to the parent. A failed ASSERT leaves only the body and still arrives here.
      _exit(testing::Test::HasFailure() ? 1 : 0);
   }
   int status = 0;
   ASSERT_EQ(waitpid(pid, &status, 0), pid);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(MemMgr, PowerOnTakesItsSettingsFromTheConfiguration)
{
   InChild([] {
      // The first setting removes the class of 3D, the second lowers the LLVM limit to 1 MiB. In
      // that pool a block costs 8 bytes in front and 8 of padding, so 1048576 - 16 fills the limit
      // exactly and even an empty block is then refused.
      PowerOnWithSettings({"qel.cheatHosted3dMemoryLimits=1", "qel.sw.llvmMemory=1048576"});
      EXPECT_EQ(Info(QELMMPool_3D).poolClass, QELMM_CLASS_NONE);
      EXPECT_EQ(QELMemMgr_GetPoolLimit(QELMMPool_LLVM), 1048576u);
      void *p = QELMM_Alloc(QELMMPool_LLVM, 1048576 - 16);
      EXPECT_NE(p, nullptr);
      EXPECT_EQ(QELMM_Alloc(QELMMPool_LLVM, 0), nullptr);
      QELMM_Free(QELMMPool_LLVM, p);
   });
   // The control case: without settings the same calls show the values of the table, so the
   // results above come from the configuration.
   InChild([] {
      PowerOnWithSettings({});
      EXPECT_EQ(Info(QELMMPool_3D).poolClass, 148u);
      EXPECT_EQ(QELMemMgr_GetPoolLimit(QELMMPool_LLVM), 50331648u);
   });
   InChild([] {
      /* Threshold 0: every table reports again; no table at power-off. */
      PowerOnWithSettings({"qel.logMemMgrUsageDelta=0", "qel.logMemMgrUsage=0"});
      StartLog();
      // With a threshold of 0 the second call prints the totals again although nothing was
      // allocated in between; under the default threshold it would be silent.
      QELMemMgr_LogStats();
      QELMemMgr_LogStats();
      std::string log = TakeLog();
      size_t first = log.find("QEL-MEMMGR: Totals:");
      ASSERT_NE(first, std::string::npos) << log;
      EXPECT_NE(log.find("QEL-MEMMGR: Totals:", first + 1), std::string::npos) << log;
      StartLog();
      QELMemMgr_PowerOff();
      EXPECT_EQ(TakeLog(), "");
      QELMemMgr_PowerOn();
   });
}

TEST_F(MemMgrDeath, LeaksPanicWhenConfigured)
{
   const char *panicOnLeak = "qel.memMgr.panicOnLeak=1";
   // Each statement runs in its own child, so neither the changed settings nor the leaked block
   // reach the following ones.
   EXPECT_DEATH(
      {
         PowerOnWithSettings({panicOnLeak});
         QELMM_Alloc(QELMMPool_ReplayFifo, 10);
         QELMemMgr_PowerOff();
      },
      "Outstanding allocations in pool ReplayFifo at PowerOff\n.*"
      "QEL-MEMMGR: Leak detected in pool ReplayFifo\n");
   EXPECT_DEATH(
      {
         PowerOnWithSettings({panicOnLeak});
         QELMemMgr_PowerOff();
         QELMM_Alloc(QELMMPool_ReplayFifo, 10); /* after the power-off check */
         QELMemMgr_Exit();
      },
      "Outstanding allocations in pool ReplayFifo at Exit\n.*"
      "QEL-MEMMGR: Leak detected in pool ReplayFifo\n");
   // Switching a pool off while it holds a block counts as a leak as well, before any power-off.
   EXPECT_DEATH(
      {
         PowerOnWithSettings({panicOnLeak});
         QELMemMgr_SetPoolActive(QELMMPool_QELBasicOps, TRUE);
         QELMM_Alloc(QELMMPool_QELBasicOps, 10);
         QELMemMgr_SetPoolActive(QELMMPool_QELBasicOps, FALSE);
      },
      "QEL-MEMMGR: Leak detected in pool QELBasicOps\n");
   // The setting makes an underflow fatal too. It was read at power-on and holds through the exit
   // and the new table, as there is no second power-on here. The LLVM block keeps the totals above
   // what the old block takes away.
   EXPECT_DEATH(
      {
         PowerOnWithSettings({panicOnLeak});
         /* VulkanDriver has no leak checks: its block survives the exit. */
         void *old = QELMM_Alloc(QELMMPool_VulkanDriver, 10);
         QELMemMgr_PowerOff();
         QELMemMgr_Exit();
         QELMemMgrInitPoolData();
         QELMM_Alloc(QELMMPool_LLVM, 100);
         QELMM_Free(QELMMPool_VulkanDriver, old);
      },
      "QEL-MEMMGR: Underflow detected in pool VulkanDriver:42\n");
   /* Without the setting the same leak only warns. */
   EXPECT_EXIT(
      {
         PowerOnWithSettings({});
         QELMM_Alloc(QELMMPool_ReplayFifo, 10);
         QELMemMgr_PowerOff();
         _exit(0);
      },
      testing::ExitedWithCode(0), "Outstanding allocations in pool ReplayFifo at PowerOff");
}

/* ---- Fatal paths ---- */

TEST_F(MemMgrDeath, FreeIntoAnotherPoolPanics)
{
   void *p = QELMM_Alloc(QELMMPool_SVGATemp3D, 64);
   ASSERT_NE(p, nullptr);
   // Shim3D and SVGATemp3D are both children of 3D, but a common parent does not make a block
   // acceptable. The calls die in child processes, so p stays valid here and can be freed properly
   // at the end.
   EXPECT_DEATH(QELMM_Free(QELMMPool_Shim3D, p), "QELMemMgr pool \\(Shim3D\\) not found on free!\n");
   EXPECT_DEATH(QELMM_Realloc(QELMMPool_Shim3D, p, 128),
                "QELMemMgr pool \\(Shim3D\\) not found on realloc!\n");
   EXPECT_DEATH(QELMemMgr_FreeSized(QELMMPool_SVGATemp3D, p, 65),
                "QELMemMgr size mismatch \\(pool=SVGATemp3D, userSize=64, expectedSize=65\\)\n");
   QELMM_Free(QELMMPool_SVGATemp3D, p);
}

TEST_F(MemMgrDeath, NoOtherPoolAcceptsABlock)
{
   /* Every pool but the block's own refuses it, at the pool's alignment or a wider one. */
   static const struct {
      uint32 pool;
      uint64 alignment; /* 0: the pool's own (QELMM_Alloc) */
   } blocks[] = {
      {QELMMPool_SVGATemp3D, 0},
      {QELMMPool_ReplayFifo, 0},
      {QELMMPool_ReplayFifo, 64},
   };
   for (const auto &b : blocks) {
      void *p = b.alignment == 0 ? QELMM_Alloc(b.pool, 64)
                                 : QELMM_AllocAligned(b.pool, 64, b.alignment);
      ASSERT_NE(p, nullptr);
      for (uint32 pool = 0; pool < QELMM_NUM_POOLS; pool++) {
         if (pool == b.pool) {
            continue;
         }
         // A free that is accepted reaches _exit(0) and fails the check for status 255, so a
         // silent acceptance cannot pass for a panic. The loop also covers container and inactive
         // pools.
         EXPECT_EXIT(
            {
               QELMM_Free(pool, p);
               _exit(0);
            },
            testing::ExitedWithCode(255), "not found on free")
            << "block of pool " << b.pool << " alignment " << b.alignment << ", freed into pool "
            << pool;
      }
      QELMM_Free(b.pool, p);
   }
}

TEST_F(MemMgrDeath, ContainerPoolsRefuseDirectAllocation)
{
   EXPECT_DEATH(QELMM_Alloc(QELMMPool_CoreQEL, 8),
                "QEL-MEMMGR: Pool CoreQEL doesn't allow direct allocation!\n");
   // Together with CoreQEL above these are all the pools whose row in the table lacks D.
   for (uint32 pool : {QELMMPool_Empty, QELMMPool_3D, QELMMPool_Screen, QELMMPool_ScreenTemp,
                       QELMMPool_VNC}) {
      std::string msg = std::string("Pool ") + QELMemMgr_GetPoolName(pool) +
                        " doesn't allow direct allocation!";
      EXPECT_DEATH(QELMM_SafeMalloc(pool, 8), msg) << pool;
   }
}

TEST_F(MemMgrDeath, StrictLimitPanicsAfterLogging)
{
   // 50000 + 8 is 50008, or 0xc358, against the limit of 41984, or 0xa400. The details are logged
   // first and the panic follows, so the child needs EchoLog to show both.
   EXPECT_DEATH(
      {
         EchoLog();
         QELMM_Alloc(QELMMPool_WinBSOD, 50000);
      },
                "QELMemMgr childPool\\(WinBSOD\\) of pool\\(WinBSOD\\) request size 0xc358 would "
                "exceed pool limit of 0xa400 \\(numAllocations=0\\)\n.*"
                "QEL-MEMMGR: Exceeded pool limits on strict pool: WinBSOD \\(originally "
                "WinBSOD\\)\n");
   /* The limit holds the allocation size: 41984 - 8 fits exactly. */
   void *p = QELMM_Alloc(QELMMPool_WinBSOD, 41984 - 8);
   ASSERT_NE(p, nullptr);
   // The pool is full, so the 8 bytes of an empty block are enough to panic.
   EXPECT_DEATH(QELMM_Alloc(QELMMPool_WinBSOD, 0),
                "Exceeded pool limits on strict pool: WinBSOD \\(originally WinBSOD\\)");
   QELMM_Free(QELMMPool_WinBSOD, p);
   p = QELMM_Alloc(QELMMPool_WinBSOD, 16);
   // Growing a block goes through the same limit check as a new allocation, and a strict pool
   // panics here instead of returning null.
   EXPECT_DEATH(QELMM_Realloc(QELMMPool_WinBSOD, p, 50000),
                "Exceeded pool limits on strict pool: WinBSOD \\(originally WinBSOD\\)");
   QELMM_Free(QELMMPool_WinBSOD, p);
}

TEST_F(MemMgrDeath, SafeOverrunOfASoftPoolPanicsAtExit)
{
   // A safe request goes past a soft limit instead of failing: it is logged with an allocation
   // size of 16 + 8 = 0x18 and remembered. The block is freed again and the child still panics at
   // exit, so the overrun counts even when nothing is left allocated.
   EXPECT_DEATH(
      {
         EchoLog();
         void *p = QELMM_SafeMalloc(QELMMPool_SVGAHBMobs, 16);
         if (p == nullptr) {
            // If the request were refused after all, the child would end here without the expected
            // messages and the test would fail on the pattern.
            _exit(3);
         }
         memset(p, 1, 16);
         QELMM_Free(QELMMPool_SVGAHBMobs, p);
         QELMemMgr_PowerOff();
         QELMemMgr_Exit();
      },
      "Pool limit exceeded for pool SVGAHBMobs:51, with userSize=0x10, allocSize=0x18\n.*"
      "QEL-MEMMGR: Memory pool limits exceeded during runtime.\n");
   /* QELMM_Calloc proceeds past a soft limit as well. */
   EXPECT_DEATH(
      {
         EchoLog();
         void *p = QELMM_Calloc(QELMMPool_SVGAHBMobs, 2, 8);
         if (p == nullptr) {
            _exit(3);
         }
         QELMM_Free(QELMMPool_SVGAHBMobs, p);
         QELMemMgr_PowerOff();
         QELMemMgr_Exit();
      },
      "Pool limit exceeded for pool SVGAHBMobs:51.*limits exceeded during runtime");
}

TEST_F(MemMgrDeath, InactivePoolsPanicAnywhereOnTheWayUp)
{
   // VNCClientAudio itself is active, but its parent is not. The panic names the inactive pool it
   // found on the way up and, as the original one, the pool that was asked.
   EXPECT_DEATH(QELMM_Alloc(QELMMPool_VNCClientAudio, 16),
                "QEL-MEMMGR: Allocation request on inactive pool: VNCClient \\(originally "
                "VNCClientAudio\\)\n");
   EXPECT_DEATH(QELMM_SafeMalloc(QELMMPool_SWRenderer, 16),
                "inactive pool: SWRenderer \\(originally SWRenderer\\)");
   EXPECT_DEATH(QELMM_Alloc(QELMMPool_VNCClient, 16),
                "inactive pool: VNCClient \\(originally VNCClient\\)");
}

TEST_F(MemMgrDeath, InvalidSafeRequestsPanic)
{
   // 2^33 * 2^33 is 2^66, which does not fit in 64 bits and would wrap to 0. The product is set to
   // all ones instead, a size that the later check is bound to refuse.
   EXPECT_DEATH(QELMM_SafeCalloc(QELMMPool_ReplayFifo, (uint64)1 << 33, (uint64)1 << 33),
                "QEL-MEMMGR: Invalid request for pool ReplayFifo:50, "
                "userSize=0xffffffffffffffff, allocSize=0xffffffffffffffff, "
                "alignmentRequested=0x8\n");
   EXPECT_DEATH(QELMM_Calloc(QELMMPool_ReplayFifo, ~(uint64)0, 2),
                "Invalid request for pool ReplayFifo:50");
   // Here only the alignment is at fault, so the caller's size is shown as it was given, and the
   // allocation size is all ones because none could be worked out.
   EXPECT_DEATH(QELMM_SafeMallocAligned(QELMMPool_SVGATemp3D, 16, 65536),
                "Invalid request for pool SVGATemp3D:10, userSize=0x10, "
                "allocSize=0xffffffffffffffff, alignmentRequested=0x10000\n");
   EXPECT_DEATH(QELMM_SafeMalloc(QELMMPool_ReplayFifo, (uint64)1 << 36),
                "Invalid request for pool ReplayFifo:50, userSize=0x1000000000");
}

#ifdef QEL_DEBUG
// Exists only in debug builds, since it waits for the text of an ASSERT. The last two calls
// rebuild the table so that TearDown has something to shut down.
TEST_F(MemMgrDeath, TrackedPoolsNeedTheTable)
{
   QELMemMgr_PowerOff();
   QELMemMgr_Exit();
   EXPECT_DEATH(QELMM_Alloc(QELMMPool_ReplayFifo, 16), "ASSERT .*qelMemMgr.cpp");
   QELMemMgrInitPoolData();
   QELMemMgr_PowerOn();
}
#endif

} // namespace
