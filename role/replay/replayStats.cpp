/*
 * Statistics of the replay loop in the statistics build: one timed
 * statistic per command row ("<enum name>_ReplayFifo"), kept by slot.
 */
#include "role/replay/replayFifo.h"

#ifdef QEL_STATS

#include "public/qelStatsInfo.h"

#include <array>

namespace {

// Gives each command row a timed statistic that is found by slot. The command tables expand into
// kRowSlots, kRowBySlot turns that list round at compile time, and ReplayStats_CommandStat then
// needs a single array read. A control command's slot is its number, a 3D command's slot is its id
// less REPLAYFIFO_3D_SLOT_BIAS.
#define ROW_SLOT_CONTROL(n, name, text, bytes, handler) n,
// A gap expands to nothing, so its number gets no row here.
#define ROW_SLOT_GAP(n, text)
#define ROW_SLOT_3D(name, id, text, fixed, handler) (id) - REPLAYFIFO_3D_SLOT_BIAS,
constexpr uint32 kRowSlots[] = {
   QELREPLAY_CONTROL_COMMANDS(ROW_SLOT_CONTROL, ROW_SLOT_GAP)
   QELREPLAY_3D_COMMANDS(ROW_SLOT_3D)
};
#undef ROW_SLOT_CONTROL
#undef ROW_SLOT_GAP
#undef ROW_SLOT_3D
constexpr uint32 kRows = sizeof kRowSlots / sizeof kRowSlots[0];

constexpr uint32
RowOfSlot(uint32 slot)
{
   for (uint32 i = 0; i < kRows; i++) {
      if (kRowSlots[i] == slot) {
         return i;
      }
   }
   // kRows is one past the last row and marks a slot that has none.
   return kRows;
}

constexpr std::array<uint16, REPLAYFIFO_NUM_SLOTS> kRowBySlot = [] {
   std::array<uint16, REPLAYFIFO_NUM_SLOTS> rows{};
   for (uint32 slot = 0; slot < REPLAYFIFO_NUM_SLOTS; slot++) {
      rows[slot] = (uint16)RowOfSlot(slot);
   }
   return rows;
}();

// The slot formulas must match those of the ROW_SLOT macros, or RowOfSlot would not find the row.
#define ROW_INFO_CONTROL(n, name, text, bytes, handler) \
   QELSTAT_ENTRY(Command, RowOfSlot(n), #name "_ReplayFifo"),
#define ROW_INFO_GAP(n, text)
#define ROW_INFO_3D(name, id, text, fixed, handler) \
   QELSTAT_ENTRY(Command, RowOfSlot((id) - REPLAYFIFO_3D_SLOT_BIAS), #name "_ReplayFifo"),
QELSTAT_DEFINE_TIMED_ARRAY(Command, kRows,
                           QELREPLAY_CONTROL_COMMANDS(ROW_INFO_CONTROL, ROW_INFO_GAP)
                           QELREPLAY_3D_COMMANDS(ROW_INFO_3D));
#undef ROW_INFO_CONTROL
#undef ROW_INFO_GAP
#undef ROW_INFO_3D

QELSTAT_DEFINE_COUNTER(ReplayFifoCmdInvalid, "ReplayFifoCmdInvalid");

} // namespace

QELStatTimed *
ReplayStats_CommandStat(uint32 slot)
{
   // A slot beyond the table becomes kRows without an array read, so it is counted as invalid just
   // like a gap.
   uint32 row = slot < REPLAYFIFO_NUM_SLOTS ? kRowBySlot[slot] : kRows;
   if (row >= kRows) {
      QELSTAT_INC(ReplayFifoCmdInvalid);
      return nullptr;
   }
   return &qelStat_Command[row];
}

#endif /* QEL_STATS */
