/*
 * The render operations' timing wrappers (see qelRenderOpsStats.h).
 */
#include "renderers/qelRenderOpsStats.h"

#ifdef QEL_STATS

#include "public/qelStatsInfo.h"

namespace {

/* The renderer's entries that the wrappers call; written only by Wrap. */
QELRenderOpsTable gRenderer;

/* One timed statistic per slot that a renderer can fill. */
#define OP_STAT_INFO(index, name, use, front) index,
#define OP_STAT_SKIP(index, name, use, front)
// Pastes the slot's use onto the prefix to pick a handler: REQUIRED, FALLBACK and OPTIONAL lead to
// OP_STAT_INFO, EMPTY to nothing. The aliases resolve when expanded, so redefining OP_STAT_INFO
// further down changes what the same list produces.
#define OP_STAT(index, name, use, front) OP_STAT_##use(index, name, use, front)
#define OP_STAT_REQUIRED OP_STAT_INFO
#define OP_STAT_FALLBACK OP_STAT_INFO
#define OP_STAT_OPTIONAL OP_STAT_INFO
#define OP_STAT_EMPTY OP_STAT_SKIP
constexpr uint32 kOpSlots[] = { QELRENDEROPS_SLOTS(OP_STAT) };
constexpr uint32 kNumOps = sizeof kOpSlots / sizeof kOpSlots[0];

// Turns a slot index into its position among the timed slots, which skips the empty ones. An index
// that is not in the array gives kNumOps, one past the last valid position.
constexpr uint32
OpOfSlot(uint32 slot)
{
   for (uint32 i = 0; i < kNumOps; i++) {
      if (kOpSlots[i] == slot) {
         return i;
      }
   }
   return kNumOps;
}

#undef OP_STAT_INFO
#define OP_STAT_INFO(index, name, use, front) \
   QELSTAT_ENTRY(Op, OpOfSlot(index), "QELRenderOps_" #name),
QELSTAT_DEFINE_TIMED_ARRAY(Op, kNumOps, QELRENDEROPS_SLOTS(OP_STAT));
#undef OP_STAT_INFO
#undef OP_STAT_SKIP
#undef OP_STAT
#undef OP_STAT_REQUIRED
#undef OP_STAT_FALLBACK
#undef OP_STAT_OPTIONAL
#undef OP_STAT_EMPTY

/*
 * The legacy dirty block as the renderer consumes it: one count per
 * category set in it (bit 11 has none), and whether anything was dirty.
 */
#define DIRTY_STAT(bit, name) QELSTAT_ENTRY(Dirty, bit, "QELRenderOps_Dirty" name)
// An entry's position must equal its bit number, because CountDirty indexes by bit. The nameless
// entry holds the place of bit 11.
QELSTAT_DEFINE_COUNTER_ARRAY(Dirty, 16,
   DIRTY_STAT(0, "Viewport"), DIRTY_STAT(1, "ScissorRect"), DIRTY_STAT(2, "ZRange"),
   DIRTY_STAT(3, "RenderTargets"), DIRTY_STAT(4, "RenderStates"), DIRTY_STAT(5, "TextureStages"),
   DIRTY_STAT(6, "Material"), DIRTY_STAT(7, "ClipPlanes"), DIRTY_STAT(8, "Matrices"),
   DIRTY_STAT(9, "Lights"), DIRTY_STAT(10, "Shaders"), {nullptr, 0, &qelStat_Dirty[11], 0},
   DIRTY_STAT(12, "ShaderConsts"), DIRTY_STAT(13, "VertexDecls"), DIRTY_STAT(14, "VertexStreams"),
   DIRTY_STAT(15, "VertexDivisors"));
#undef DIRTY_STAT
QELSTAT_DEFINE_COUNTER(DirtyAny, "QELRenderOps_DirtyAny");
QELSTAT_DEFINE_COUNTER(DirtyNone, "QELRenderOps_DirtyNone");

void
CountDirty(const QEL3dContextDirty *dirty)
{
   if (dirty->flags == 0) {
      QELSTAT_INC(DirtyNone);
      return;
   }
   QELSTAT_INC(DirtyAny);
   // Visits the set bits from the lowest up. For 0x12 it counts index 1, then 4, and stops. The
   // mask keeps the index within the 16 entries.
   for (uint32 bits = (uint32)(dirty->flags & 0xffff); bits != 0; bits &= bits - 1) {
      QELSTAT_INC_AT(Dirty, __builtin_ctz(bits));
   }
}

template <typename... A>
void
CountDirtyOf(uint32, QEL3dContextState *, QEL3dContextDirty *dirty, A...)
{
   CountDirty(dirty);
}

// Compares member pointers of different types, which == would reject at compile time.
template <auto A, auto B>
constexpr bool kIsMember = false;
template <auto A>
constexpr bool kIsMember<A, A> = true;

template <auto Member, uint32 Index, typename F>
struct OpWrapper;

// Splits the slot's pointer type into result and arguments, so Call has exactly the signature the
// slot expects.
template <auto Member, uint32 Index, typename R, typename... A>
struct OpWrapper<Member, Index, R (*)(A...)> {
   static R Call(A... args)
   {
      constexpr uint32 op = OpOfSlot(Index);
      // The flags are counted before the renderer runs and could change them, and outside the
      // timed scope.
      if constexpr (kIsMember<Member, &QELRenderOpsTable::DrawPrimitives> ||
                    kIsMember<Member, &QELRenderOpsTable::Clear>) {
         CountDirtyOf(args...);
      }
      QELSTAT_TIME_SCOPE_AT(Op, op);
      return (gRenderer.*Member)(args...);
   }
};

} // namespace

void
QELRenderOpsStats_Wrap(QELRenderOpsTable *active, const QELRenderOpsTable &table)
{
   // The wrappers call through this single copy, so table must hold the renderer's own entries; a
   // table already wrapped would make them call themselves.
   gRenderer = table;
   *active = table;
// Unfilled slots keep the null copied from table.
#define OP_WRAP(index, name, use, front)                                                      \
   if (table.name != nullptr) {                                                               \
      active->name = &OpWrapper<&QELRenderOpsTable::name, index, decltype(table.name)>::Call; \
   }
#define OP_WRAP_SKIP(index, name, use, front)
#define OP_WRAP_SLOT(index, name, use, front) OP_WRAP_##use(index, name, use, front)
#define OP_WRAP_REQUIRED OP_WRAP
#define OP_WRAP_FALLBACK OP_WRAP
#define OP_WRAP_OPTIONAL OP_WRAP
#define OP_WRAP_EMPTY OP_WRAP_SKIP
   QELRENDEROPS_SLOTS(OP_WRAP_SLOT)
#undef OP_WRAP
#undef OP_WRAP_SKIP
#undef OP_WRAP_SLOT
#undef OP_WRAP_REQUIRED
#undef OP_WRAP_FALLBACK
#undef OP_WRAP_OPTIONAL
#undef OP_WRAP_EMPTY
}

#endif /* QEL_STATS */
