/*
 * Installation of a renderer's table, the capability mask and the layer's
 * life cycle.
 */
#include "renderers/qelRenderOpsState.h"
#include "public/qelRenderOps.h"
#include "tests/fakes/fakeRenderOps.h"
#include "base/preference.h"
#include "main/qelLocks.h"
#include "public/qelConfig.h"
#include "tests/renderops/renderOpsTestEnv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The tests take the layer through power on, registration inside a switch, use, unregistration
// inside another switch and power off, either step by step or through the fake's power-on and
// power-off helpers. Results are read from the global qelRenderOpsState as well as from the entry
// points, and since that state is shared, each test powers the layer down before it ends. Misuse
// is tried in death tests, whose statement runs in a child process, so the parent's state stays as
// it was and the test can go on to a normal shutdown.
bool IsAllZero(const QELRenderOpsTable &t)
{
   static const QELRenderOpsTable zero = {};
   // The comparison covers the raw bytes, so a single slot left behind after unregistration makes
   // it fail.
   return std::memcmp(&t, &zero, sizeof t) == 0;
}

class RenderOpsTableTest : public RenderOpsTestEnv {};

TEST_F(RenderOpsTableTest, RegisteredTableIsReachableByteForByte)
{
   const QELRenderOpsTable distinct = FakeRenderOps_DistinctTable();
   // Views the table as a plain array of pointers, which relies on it holding nothing but
   // pointer-sized slots.
   const void *const *slots = reinterpret_cast<const void *const *>(&distinct);
   for (uint32 i = 0; i < QELRENDEROPS_NUM_SLOTS; i++) {
      // Slots 7, 24 and 25 must be null and the others filled; a filled slot left null in the
      // source could not reveal a missing copy below.
      bool empty = i == 7 || i == 24 || i == 25;
      EXPECT_EQ(slots[i] == nullptr, empty) << "slot " << i;
   }

   QELRenderOps_PowerOn();
   EXPECT_TRUE(IsAllZero(qelRenderOpsState.active));
   EXPECT_TRUE(IsAllZero(qelRenderOpsState.backendCopy));
   EXPECT_EQ(qelRenderOpsState.backend, nullptr);

   FakeRenderMain_BeginSwitch();
   QELRenderOps_Register(&distinct);
   FakeRenderMain_EndSwitch();

   const QELRenderOpsTable *active = QELRenderOps_GetTable();
   // Callers get the layer's own copy, while backend keeps the address the renderer passed in.
   EXPECT_NE(active, &distinct);
   EXPECT_EQ(std::memcmp(active, &distinct, sizeof distinct), 0);
   EXPECT_EQ(std::memcmp(&qelRenderOpsState.backendCopy, &distinct, sizeof distinct), 0);
   EXPECT_EQ(qelRenderOpsState.backend, &distinct);
   // Memory protection works on whole pages, so the active copy has to start on a page boundary.
   EXPECT_EQ(reinterpret_cast<uintptr_t>(active) % QELRENDEROPS_PAGE_SIZE, 0u);

   FakeRenderMain_BeginSwitch();
   QELRenderOps_Unregister(&distinct);
   FakeRenderMain_EndSwitch();
   EXPECT_TRUE(IsAllZero(qelRenderOpsState.active));
   EXPECT_TRUE(IsAllZero(qelRenderOpsState.backendCopy));
   EXPECT_EQ(qelRenderOpsState.backend, nullptr);
   QELRenderOps_PowerOff();
}

TEST_F(RenderOpsTableTest, InstalledPageIsWriteProtected)
{
   FakeRenderOps_PowerOnWith(&FakeRenderOps_Table);
   // The write goes through a volatile pointer so the compiler cannot drop it. The empty pattern
   // accepts any output, because what counts is that the process dies, not what it prints.
   EXPECT_DEATH(
      {
         auto *slot = reinterpret_cast<void *volatile *>(
            const_cast<QELRenderOpsTable *>(QELRenderOps_GetTable()));
         *slot = nullptr;
      },
      "");
   FakeRenderOps_PowerOff(&FakeRenderOps_Table);
}

TEST_F(RenderOpsTableTest, MisuseIsAnAssertionFailure)
{
   QELRenderOps_PowerOn();
   // The pattern includes the header's path, which ties the failure to the check in GetTable
   // itself.
   EXPECT_DEATH(QELRenderOps_GetTable(), "ASSERT .*public/qelRenderOps.h");
   // Registration outside a switch is refused even though no table is installed yet.
   EXPECT_DEATH(QELRenderOps_Register(&FakeRenderOps_Table), "ASSERT ");

   FakeRenderMain_BeginSwitch();
   QELRenderOps_Register(&FakeRenderOps_Table);
   /* A registered table is still out of reach inside the switch. */
   EXPECT_DEATH(QELRenderOps_GetTable(), "ASSERT .*public/qelRenderOps.h");
   // A second registration is refused while a table is installed, even for the same table.
   EXPECT_DEATH(QELRenderOps_Register(&FakeRenderOps_Table), "ASSERT ");
   // The copy has equal contents but another address, so this shows that a table is identified by
   // its pointer.
   const QELRenderOpsTable other = FakeRenderOps_Table;
   EXPECT_DEATH(QELRenderOps_Unregister(&other), "ASSERT ");
   FakeRenderMain_EndSwitch();

   EXPECT_DEATH(QELRenderOps_Unregister(&FakeRenderOps_Table), "ASSERT ");
   // The layer cannot be powered off while a table is still registered.
   EXPECT_DEATH(QELRenderOps_PowerOff(), "ASSERT ");
   FakeRenderOps_PowerOff(&FakeRenderOps_Table);
}

TEST_F(RenderOpsTableTest, TableWithReservedSlotIsRefused)
{
   QELRenderOpsTable bad = FakeRenderOps_Table;
   // The unary plus turns the captureless lambda into a plain function pointer that can be stored
   // in the slot.
   bad.reserved24 = +[] {};
   QELRenderOps_PowerOn();
   FakeRenderMain_BeginSwitch();
   EXPECT_DEATH(QELRenderOps_Register(&bad), "ASSERT ");
   FakeRenderMain_EndSwitch();
   QELRenderOps_PowerOff();
}

TEST_F(RenderOpsTableTest, TableLeavingARequiredSlotEmptyIsRefusedByName)
{
   // In this style the child runs the test binary afresh up to the death statement instead of
   // continuing from a bare fork. The flag is restored when the test ends.
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   const QELRenderOpsTable full = FakeRenderOps_DistinctTable();
   // The parentheses are escaped because the message is a regular expression; unescaped they would
   // form a group and not match the printed ones.
   struct Case {
      uint32 slot;
      const char *message;
   } cases[] = {
      { 0, "required slot 0 \\(PowerOn\\) empty" },
      { 4, "required slot 4 \\(InsertFenceAndFlush\\) empty" },
      { 8, "required slot 8 \\(DefineSurface\\) empty" },
      { 13, "required slot 13 \\(BasicBlt\\) empty" },
      { 23, "required slot 23 \\(UnmapSurfaceBox\\) empty" },
   };
   QELRenderOps_PowerOn();
   FakeRenderMain_BeginSwitch();
   for (const Case &c : cases) {
      // Starting again from the full table leaves exactly one required slot empty in each round.
      QELRenderOpsTable missing = full;
      reinterpret_cast<void **>(&missing)[c.slot] = nullptr;
      EXPECT_DEATH(QELRenderOps_Register(&missing), c.message) << c.slot;
   }
   FakeRenderMain_EndSwitch();
   // The registrations were attempted only in child processes, so there is nothing to unregister
   // here.
   QELRenderOps_PowerOff();
}

TEST_F(RenderOpsTableTest, EveryRequiredSlotIsCheckedAndNoOtherIs)
{
   GTEST_FLAG_SET(death_test_style, "threadsafe");
   const QELRenderOpsTable full = FakeRenderOps_DistinctTable();
   uint32 required = 0;
   for (uint32 i = 0; i < QELRENDEROPS_NUM_SLOTS; i++) {
      QELRenderOpsTable missing = full;
      reinterpret_cast<void **>(&missing)[i] = nullptr;
      if (QELRenderOps_SlotUses[i] == QELRenderOpsSlot_REQUIRED) {
         required++;
         EXPECT_DEATH(QELRenderOps_CheckRequiredSlots(&missing),
                      std::string("\\(") + QELRenderOps_SlotNames[i] + "\\) empty")
            << i;
      } else {
         // This call runs in the test process itself, so returning from it is the check: an
         // assertion here would end the whole run.
         QELRenderOps_CheckRequiredSlots(&missing);
      }
   }
   /* The slots every renderer, the null one included, fills. */
   EXPECT_EQ(required, 13u);

   /* A table without any fallback or optional slot is installed. */
   QELRenderOpsTable minimal = {};
   FakeRenderOps_FillRequired(&minimal);
   FakeRenderOps_PowerOnWith(&minimal);
   EXPECT_EQ(qelRenderOpsState.capMask, 0u);
   FakeRenderOps_PowerOff(&minimal);
}

TEST_F(RenderOpsTableTest, CapMaskHoldsExactlyTheRendererAnswers)
{
   struct Case {
      // One bit per capability: 0x801 sets bits 0 and 11, so the loop below expects TRUE for those
      // two indices and FALSE for the ten between them.
      uint32 answers;
   } cases[] = { { 0x000 }, { 0x801 }, { 0xfff }, { 0x400 }, { 0x0f0 } };

   for (const Case &c : cases) {
      // The answers must be in place before power on, because the mask is expected to be complete
      // once that helper returns.
      FakeRenderOps_State().capBits = c.answers;
      FakeRenderOps_PowerOnWith(&FakeRenderOps_Table);
      EXPECT_EQ(qelRenderOpsState.capMask, c.answers);
      for (uint32 i = 0; i < QEL_CAP_COUNT; i++) {
         EXPECT_EQ(QELRenderOps_GetQELCap(i), Bool((c.answers >> i) & 1))
            << "answers " << c.answers << " cap " << i;
      }
      /* Without a table every answer is FALSE again. */
      FakeRenderMain_BeginSwitch();
      // Only the table is removed here; the layer stays on, so the queries below run without a
      // renderer.
      QELRenderOps_Unregister(&FakeRenderOps_Table);
      FakeRenderMain_EndSwitch();
      for (uint32 i = 0; i < QEL_CAP_COUNT; i++) {
         EXPECT_FALSE(QELRenderOps_GetQELCap(i)) << "cap " << i;
      }
      QELRenderOps_PowerOff();
   }
}

TEST_F(RenderOpsTableTest, CapMaskIgnoresAnswersAboveEleven)
{
   FakeRenderOps_State().capBits = ~0u;
   FakeRenderOps_PowerOnWith(&FakeRenderOps_Table);
   // All 32 bits are answered, but only bits 0 to 11 may reach the mask, which gives 0xfff.
   EXPECT_EQ(qelRenderOpsState.capMask, 0xfffu);
   FakeRenderOps_PowerOff(&FakeRenderOps_Table);
}

TEST_F(RenderOpsTableTest, TableWithoutGetQELCapHasNoCaps)
{
   QELRenderOpsTable noCaps = FakeRenderOps_Table;
   // Registration accepts the empty slot, and each capability then counts as absent.
   noCaps.GetQELCap = nullptr;
   FakeRenderOps_PowerOnWith(&noCaps);
   EXPECT_EQ(qelRenderOpsState.capMask, 0u);
   FakeRenderOps_PowerOff(&noCaps);
}

TEST_F(RenderOpsTableTest, CapIndexOfTwelveOrMoreIsAVerifyFailure)
{
   QELRenderOps_PowerOn();
   // The count itself is the first index out of range; 64 also lies beyond the width of a 32-bit
   // shift.
   EXPECT_DEATH(QELRenderOps_GetQELCap(QEL_CAP_COUNT), "VERIFY ");
   EXPECT_DEATH(QELRenderOps_GetQELCap(64), "VERIFY ");
   QELRenderOps_PowerOff();
}

TEST_F(RenderOpsTableTest, BuildCapMaskInsideASwitchIsAnAssertionFailure)
{
   QELRenderOps_PowerOn();
   FakeRenderMain_BeginSwitch();
   EXPECT_DEATH(QELRenderOps_BuildCapMask(), "ASSERT ");
   FakeRenderMain_EndSwitch();
   QELRenderOps_PowerOff();
}

TEST_F(RenderOpsTableTest, EntryPointsRequireGLLock)
{
   FakeRenderOps_PowerOnWith(&FakeRenderOps_Table);
   QELRenderOpsSurfaceDesc d = FakeRenderOps_Surface2D(1, 4, 4, QELRenderOpsSurface_Replay);
   QELGL_Unlock();
   EXPECT_FALSE(QELRenderOps_IsGLLocked());
   // With the lock held, an id without a surface yields nullptr, so this death comes from the
   // missing lock and not from the id.
   EXPECT_DEATH(QELRenderOps_GetSurface(0), "ASSERT ");
   EXPECT_DEATH(QELRenderOps_DefineSurface(&FakeRenderOps_Table, &d), "ASSERT ");
   EXPECT_DEATH(QELRenderOps_DefineContext(TRUE), "ASSERT ");
   EXPECT_DEATH(QELRenderOps_DebugMarker("marker"), "ASSERT ");
   EXPECT_DEATH(QELRenderOps_BuildCapMask(), "ASSERT ");
   // The lock is taken back before the layer is shut down.
   QELGL_Lock();
   EXPECT_TRUE(QELRenderOps_IsGLLocked());
   FakeRenderOps_PowerOff(&FakeRenderOps_Table);
}

TEST_F(RenderOpsTableTest, SlotWrappersCallTheInstalledTable)
{
   // Static storage lets the lambda reach the counter without a capture, which it needs to convert
   // to a function pointer.
   static uint32 marked;
   QELRenderOpsTable table = FakeRenderOps_Table;
   table.DebugMarker = [](const char *) { marked++; };
   FakeRenderOps_PowerOnWith(&table);
   QELRenderOps_DebugMarker("one");
   EXPECT_EQ(marked, 1u);
   /* A slot the renderer leaves out is an internal error of every build. */
   EXPECT_DEATH(QELRenderOps_GenerateMipmaps(0, 1), "VERIFY ");
   /* An empty slot with a CPU path takes it: here it finds no surface 0. */
   EXPECT_DEATH(QELRenderOps_ZeroSurface(0), "VERIFY .*qelRenderOpsFallback");
   FakeRenderOps_PowerOff(&table);

   /* Without the marker slot the marker is dropped. */
   FakeRenderOps_PowerOnWith(&FakeRenderOps_Table);
   QELRenderOps_DebugMarker("two");
   // The count stays at 1, so the first table's marker function is no longer reached.
   EXPECT_EQ(marked, 1u);
   FakeRenderOps_PowerOff(&FakeRenderOps_Table);
}

TEST_F(RenderOpsTableTest, SecondPowerOnStartsFromAnEmptyRecord)
{
   // A nonzero mask in the first round makes the zero expected after the second power on
   // meaningful.
   FakeRenderOps_State().capBits = 0x801;
   FakeRenderOps_PowerOnWith(&FakeRenderOps_Table);
   QELRenderOpsSurfaceDesc d =
      FakeRenderOps_Surface2D(1, 16, 16, QELRenderOpsSurface_Replay);
   // Two definitions from the same description give separate ids, handed out from 0 upwards.
   uint32 a = QELRenderOps_DefineSurface(QELRenderOps_GetTable(), &d);
   uint32 b = QELRenderOps_DefineSurface(QELRenderOps_GetTable(), &d);
   EXPECT_EQ(a, 0u);
   EXPECT_EQ(b, 1u);
   QELRenderOps_DestroySurface(QELRenderOps_GetTable(), a);
   QELRenderOps_DestroySurface(QELRenderOps_GetTable(), b);
   FakeRenderOps_PowerOff(&FakeRenderOps_Table);
   EXPECT_EQ(qelRenderOpsState.surfaceTable, nullptr);
   EXPECT_EQ(qelRenderOpsState.surfaceCapacity, 0u);

   QELRenderOps_PowerOn();
   // The fake would still answer 0x801, but no table is registered yet, so the mask must be empty.
   EXPECT_EQ(qelRenderOpsState.capMask, 0u);
   EXPECT_EQ(qelRenderOpsState.readbackContext, QELRENDEROPS_INVALID_ID);
   EXPECT_EQ(qelRenderOpsState.surfaceCapacity, QELRENDEROPS_MAX_SURFACES);
   EXPECT_EQ(qelRenderOpsState.surfaceKindCount[QELRenderOpsSurface_Replay], 0u);
   FakeRenderMain_BeginSwitch();
   QELRenderOps_Register(&FakeRenderOps_Table);
   FakeRenderMain_EndSwitch();
   // Id 0 was in use during the first round and must not resolve to anything now.
   EXPECT_EQ(QELRenderOps_GetSurface(0), nullptr);
   // Numbering starts at 0 again.
   EXPECT_EQ(QELRenderOps_DefineSurface(QELRenderOps_GetTable(), &d), 0u);
   QELRenderOps_DestroySurface(QELRenderOps_GetTable(), 0);
   FakeRenderOps_PowerOff(&FakeRenderOps_Table);
}

}  // namespace
