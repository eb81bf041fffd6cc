/*
 * Statistics of renderjail-stats.
 *
 * Every instrumented place declares its own statistic where it is used:
 * QELSTAT_DEFINE_COUNTER, _TIMED, _VALUE or _PIT place a QELStatInfo
 * descriptor into the section "__qelstatinfo" and its value into
 * "__qelstatvars". The linker gathers both sections, and the descriptors
 * from the start to the end of "__qelstatinfo" are the registry, in link
 * order. Each descriptor points at its value, so a snapshot of the whole
 * value section can be read through the descriptors' offsets.
 *
 * Updates are atomic adds from any thread. A timed statistic is updated
 * by a QELStatTimer frame on the stack (QELSTAT_TIME_SCOPE): the count
 * always, the cycles only while "qelStats.enableTiming" is set. Nested
 * frames of one thread form a chain, and a parent's self cycles leave out
 * the time of its children.
 *
 * In the other builds every declaration and update here is empty: no
 * section, no symbol, no cost.
 */
#pragma once

#include "base/vm_basic_types.h"

#include <cstddef>

/* Bit 0: timed (count, self cycles, total cycles); bit 2: point in time. */
typedef enum QELStatKind : uint64 {
   QELStatKind_Counter = 0,
   QELStatKind_Timed = 1,
   QELStatKind_Value = 2,
   QELStatKind_PointInTime = 6,
} QELStatKind;

#define QELSTAT_KIND_TIMED_BIT 1u
#define QELSTAT_KIND_PIT_BIT   4u

typedef struct QELStatInfo {
   const char *name;   /* NULL: the record is skipped */
   uint64 kind;        /* QELStatKind */
   void *value;
   uint64 reserved;    /* 0 */
} QELStatInfo;

static_assert(sizeof(QELStatInfo) == 32);
static_assert(offsetof(QELStatInfo, kind) == 8);
static_assert(offsetof(QELStatInfo, value) == 16);

/* The value of a timed statistic, on a 16-byte boundary. */
typedef struct alignas(16) QELStatTimed {
   uint64 count;
   uint64 selfCycles;
   uint64 totalCycles;
} QELStatTimed;

static_assert(sizeof(QELStatTimed) == 32);

/* A nested timer frame, on the stack of the timed code. */
typedef struct QELStatTimer {
   QELStatTimed *value;
   uint64 start;        /* 0: not timing */
   uint64 selfStart;
   struct QELStatTimer *parent;
} QELStatTimer;

static_assert(sizeof(QELStatTimer) == 32);

/* A flat timer that may start and stop in different places. */
typedef struct QELStatSimpleTimer {
   QELStatTimed *value;
   uint64 start;
   uint8 running;
} QELStatSimpleTimer;

#ifdef QEL_STATS

#include <array>
#include <x86intrin.h>

#define QELSTAT_INFO_ATTR __attribute__((section("__qelstatinfo"), used, aligned(32)))
#define QELSTAT_VARS_ATTR __attribute__((section("__qelstatvars"), used))

/*
 * QELSTAT_DEFINE_<KIND>(sym, "Name") defines statistic `sym` for this file;
 * QELSTAT_DEFINE_EXTERN_<KIND> for several files (QELSTAT_DECLARE_<KIND>
 * then names it elsewhere).
 */
#define QELSTAT_DEFINE_KIND_(storage, type, kind, sym, name)                   \
   storage QELSTAT_VARS_ATTR type qelStat_##sym;                               \
   storage QELSTAT_INFO_ATTR QELStatInfo qelStatInfo_##sym = {name, kind, &qelStat_##sym, 0}
#define QELSTAT_DEFINE_COUNTER(sym, name) QELSTAT_DEFINE_KIND_(static, uint64, QELStatKind_Counter, sym, name)
#define QELSTAT_DEFINE_VALUE(sym, name)   QELSTAT_DEFINE_KIND_(static, uint64, QELStatKind_Value, sym, name)
#define QELSTAT_DEFINE_PIT(sym, name)     QELSTAT_DEFINE_KIND_(static, uint64, QELStatKind_PointInTime, sym, name)
#define QELSTAT_DEFINE_TIMED(sym, name)   QELSTAT_DEFINE_KIND_(static, QELStatTimed, QELStatKind_Timed, sym, name)
#define QELSTAT_DEFINE_EXTERN_COUNTER(sym, name) QELSTAT_DEFINE_KIND_(, uint64, QELStatKind_Counter, sym, name)
#define QELSTAT_DEFINE_EXTERN_TIMED(sym, name)   QELSTAT_DEFINE_KIND_(, QELStatTimed, QELStatKind_Timed, sym, name)
#define QELSTAT_DECLARE_COUNTER(sym) extern uint64 qelStat_##sym
#define QELSTAT_DECLARE_TIMED(sym)   extern QELStatTimed qelStat_##sym

/*
 * A family kept by index: QELSTAT_DEFINE_<KIND>_ARRAY(sym, n, entries...)
 * with one QELSTAT_ENTRY(sym, index, "Name") per element, in registry
 * order; QELSTAT_INC_AT, QELSTAT_ADD_AT, QELSTAT_SET_AT and QELSTAT_TIME_SCOPE_AT update
 * element i. Every element has its name.
 */
#define QELSTAT_DEFINE_ARRAY_(storage, type, kind, sym, n, ...)                \
   storage QELSTAT_VARS_ATTR type qelStat_##sym[n];                            \
   static constexpr uint64 qelStatKind_##sym = kind;                           \
   storage QELSTAT_INFO_ATTR QELStatInfo qelStatInfo_##sym[] = {__VA_ARGS__};  \
   static_assert(sizeof qelStatInfo_##sym / sizeof(QELStatInfo) == (n), #sym ": one name per element")
#define QELSTAT_DEFINE_COUNTER_ARRAY(sym, n, ...) \
   QELSTAT_DEFINE_ARRAY_(static, uint64, QELStatKind_Counter, sym, n, __VA_ARGS__)
#define QELSTAT_DEFINE_TIMED_ARRAY(sym, n, ...) \
   QELSTAT_DEFINE_ARRAY_(static, QELStatTimed, QELStatKind_Timed, sym, n, __VA_ARGS__)
#define QELSTAT_DEFINE_EXTERN_COUNTER_ARRAY(sym, n, ...) \
   QELSTAT_DEFINE_ARRAY_(, uint64, QELStatKind_Counter, sym, n, __VA_ARGS__)
#define QELSTAT_DECLARE_COUNTER_ARRAY(sym, n) extern uint64 qelStat_##sym[n]
#define QELSTAT_ENTRY(sym, index, name) {name, qelStatKind_##sym, &qelStat_##sym[index], 0}

/*
 * The same with names made at compile time: nameOf(i) is a constant
 * expression giving element i's name (a table of built names, say).
 */
template <size_t N, typename Value, typename NameOf>
constexpr std::array<QELStatInfo, N>
QELStats_MakeInfos(uint64 kind, Value (&values)[N], NameOf nameOf)
{
   std::array<QELStatInfo, N> infos{};
   for (size_t i = 0; i < N; i++) {
      infos[i] = {nameOf(i), kind, &values[i], 0};
   }
   return infos;
}
#define QELSTAT_DEFINE_COUNTER_ARRAY_NAMED(sym, n, nameOf)                                   \
   static QELSTAT_VARS_ATTR uint64 qelStat_##sym[n];                                         \
   static constinit QELSTAT_INFO_ATTR std::array<QELStatInfo, n> qelStatInfo_##sym =         \
      QELStats_MakeInfos(QELStatKind_Counter, qelStat_##sym, nameOf)

#define QELSTAT_INC(sym)    __atomic_fetch_add(&qelStat_##sym, 1, __ATOMIC_RELAXED)
#define QELSTAT_ADD(sym, n) __atomic_fetch_add(&qelStat_##sym, (uint64)(n), __ATOMIC_RELAXED)
#define QELSTAT_SET(sym, v) __atomic_store_n(&qelStat_##sym, (uint64)(v), __ATOMIC_RELAXED)
#define QELSTAT_INC_AT(sym, i)    __atomic_fetch_add(&qelStat_##sym[i], 1, __ATOMIC_RELAXED)
#define QELSTAT_ADD_AT(sym, i, n) __atomic_fetch_add(&qelStat_##sym[i], (uint64)(n), __ATOMIC_RELAXED)
#define QELSTAT_SET_AT(sym, i, v) __atomic_store_n(&qelStat_##sym[i], (uint64)(v), __ATOMIC_RELAXED)

/* Module state the inline timers read: timing on, and the thread's innermost frame. */
extern uint8 qelStatsTimingEnabled;
extern thread_local QELStatTimer *qelStatsCurrentTimer;
QELSTAT_DECLARE_COUNTER(QELStats_Timer);

/* Tests replace the time-stamp counter here (NULL: the processor's). */
extern uint64 (*qelStatsTSCSource)(void);

static inline uint64
QELStats_ReadTSC(void)
{
   uint64 (*source)(void) = qelStatsTSCSource;
   return __builtin_expect(source == nullptr, 1) ? __rdtsc() : source();
}

static inline void
QELStats_TimerEnter(QELStatTimer *timer)
{
   if (!qelStatsTimingEnabled) {
      timer->start = 0;
      return;
   }
   QELSTAT_INC(QELStats_Timer);
   uint64 now = QELStats_ReadTSC();
   timer->start = now;
   timer->selfStart = now;
   timer->parent = qelStatsCurrentTimer;
   qelStatsCurrentTimer = timer;
}

static inline void
QELStats_TimerExit(QELStatTimer *timer)
{
   QELStatTimed *value = timer->value;
   __atomic_fetch_add(&value->count, 1, __ATOMIC_RELAXED);
   if (timer->start == 0) {
      return;
   }
   /* A frame entered with timing on leaves the chain even when timing went off meanwhile. */
   qelStatsCurrentTimer = timer->parent;
   if (!qelStatsTimingEnabled) {
      return;
   }
   uint64 now = QELStats_ReadTSC();
   uint64 total = now - timer->start;
   __atomic_fetch_add(&value->selfCycles, now - timer->selfStart, __ATOMIC_RELAXED);
   __atomic_fetch_add(&value->totalCycles, total, __ATOMIC_RELAXED);
   if (timer->parent != nullptr) {
      timer->parent->selfStart += total;
   }
}

void QELStats_SimpleTimerStart(QELStatSimpleTimer *timer);
void QELStats_SimpleTimerStop(QELStatSimpleTimer *timer);

/* Enters a timer on `value` for the rest of the enclosing scope. */
class QELStatScope {
public:
   explicit QELStatScope(QELStatTimed *value)
   {
      frame_.value = value;
      QELStats_TimerEnter(&frame_);
   }
   ~QELStatScope() { QELStats_TimerExit(&frame_); }
   QELStatScope(const QELStatScope &) = delete;
   QELStatScope &operator=(const QELStatScope &) = delete;

private:
   QELStatTimer frame_;
};

#define QELSTAT_CONCAT2_(a, b) a##b
#define QELSTAT_CONCAT_(a, b) QELSTAT_CONCAT2_(a, b)
#define QELSTAT_TIME_SCOPE(sym) QELStatScope QELSTAT_CONCAT_(qelStatScope_, __LINE__)(&qelStat_##sym)
#define QELSTAT_TIME_SCOPE_AT(sym, i) QELStatScope QELSTAT_CONCAT_(qelStatScope_, __LINE__)(&qelStat_##sym[i])

#else  /* !QEL_STATS */

#define QELSTAT_DEFINE_COUNTER(sym, name) static_assert(true, "")
#define QELSTAT_DEFINE_VALUE(sym, name)   static_assert(true, "")
#define QELSTAT_DEFINE_PIT(sym, name)     static_assert(true, "")
#define QELSTAT_DEFINE_TIMED(sym, name)   static_assert(true, "")
#define QELSTAT_DEFINE_EXTERN_COUNTER(sym, name) static_assert(true, "")
#define QELSTAT_DEFINE_EXTERN_TIMED(sym, name)   static_assert(true, "")
#define QELSTAT_DECLARE_COUNTER(sym) static_assert(true, "")
#define QELSTAT_DECLARE_TIMED(sym)   static_assert(true, "")
#define QELSTAT_DEFINE_COUNTER_ARRAY(sym, n, ...) static_assert(true, "")
#define QELSTAT_DEFINE_TIMED_ARRAY(sym, n, ...)   static_assert(true, "")
#define QELSTAT_DEFINE_EXTERN_COUNTER_ARRAY(sym, n, ...) static_assert(true, "")
#define QELSTAT_DECLARE_COUNTER_ARRAY(sym, n) static_assert(true, "")
#define QELSTAT_DEFINE_COUNTER_ARRAY_NAMED(sym, n, nameOf) static_assert(true, "")
#define QELSTAT_INC(sym)    ((void)0)
#define QELSTAT_ADD(sym, n) ((void)0)
#define QELSTAT_SET(sym, v) ((void)0)
#define QELSTAT_INC_AT(sym, i)    ((void)0)
#define QELSTAT_ADD_AT(sym, i, n) ((void)0)
#define QELSTAT_SET_AT(sym, i, v) ((void)0)
#define QELSTAT_TIME_SCOPE(sym) ((void)0)
#define QELSTAT_TIME_SCOPE_AT(sym, i) ((void)0)

#endif /* QEL_STATS */
