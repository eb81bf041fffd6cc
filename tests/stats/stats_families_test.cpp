/*
 * The statistics registry as this program links it (the whole core of the
 * statistics build, as renderjail-stats does), held against the names the
 * host reads (statsNames.h) and against the family table: a statistic that
 * is renamed, goes missing, changes kind or appears in a family that is
 * named in full fails here.
 */
#include "main/qelStats.h"
#include "tests/stats/statsNames.h"
#include "tests/support/statsFamilies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace {

// The index counts from the registry's first record, unnamed ones included, so two names can be
// compared by where they stand.
struct Record {
   size_t index;
   uint64 kind;
};

/* The named records of the registry, by name. */
std::map<std::string_view, Record>
RegistryByName()
{
   // The keys are views of the registry's own strings, not copies. When two records share a name
   // the later one replaces the earlier, so this map hides duplicates;
   // NamesAreUniqueAndFitTheHostsTable walks the registry itself to find them.
   std::map<std::string_view, Record> byName;
   for (const QELStatInfo *i = QELStats_RegistryBegin(); i < QELStats_RegistryEnd(); i++) {
      if (i->name != nullptr) {
         byName[i->name] = { (size_t)(i - QELStats_RegistryBegin()), i->kind };
      }
   }
   return byName;
}

const char *
KindText(uint64 kind)
{
   switch (kind) {
   case QELStatKind_Counter:
      return "counter";
   case QELStatKind_Timed:
      return "timed";
   case QELStatKind_Value:
      return "value";
   case QELStatKind_PointInTime:
      return "point in time";
   }
   return "no kind";
}

// Turns the name table's kind into the registry's. Unstated has no counterpart and gives all ones,
// so a caller rules it out before comparing kinds.
uint64
KindOf(statsnames::Kind kind)
{
   switch (kind) {
   case statsnames::Counter:
      return QELStatKind_Counter;
   case statsnames::Timed:
      return QELStatKind_Timed;
   case statsnames::Value:
      return QELStatKind_Value;
   case statsnames::PointInTime:
      return QELStatKind_PointInTime;
   case statsnames::Unstated:
      break;
   }
   return ~0ull;
}

// One matching prefix or suffix is enough for a name to belong to a family that is listed in full.
bool
InWholeFamily(std::string_view name)
{
   for (std::string_view prefix : statsnames::kWholePrefixes) {
      if (name.starts_with(prefix)) {
         return true;
      }
   }
   for (std::string_view suffix : statsnames::kWholeSuffixes) {
      if (name.ends_with(suffix)) {
         return true;
      }
   }
   return false;
}

} // namespace

TEST(StatsNames, EveryFixedNameIsRegisteredWithItsKind)
{
   const auto byName = RegistryByName();
   // Failing names are gathered and compared with the empty string at the end, so one run reports
   // them all instead of stopping at the first.
   std::string missing, wrongKind;
   for (const statsnames::Named &n : statsnames::kNamed) {
      auto it = byName.find(n.name);
      if (it == byName.end()) {
         missing += std::string(" ") + n.name;
      } else if (n.kind != statsnames::Unstated && it->second.kind != KindOf(n.kind)) {
         wrongKind += std::string(" ") + n.name + " (" + KindText(it->second.kind) + ", not " +
                      KindText(KindOf(n.kind)) + ")";
      }
   }
   EXPECT_EQ(missing, "") << "not registered";
   EXPECT_EQ(wrongKind, "");
}

TEST(StatsNames, FamiliesNamedInFullHoldNoOtherName)
{
   std::set<std::string_view> fixed;
   for (const statsnames::Named &n : statsnames::kNamed) {
      EXPECT_TRUE(fixed.insert(n.name).second) << n.name << " is listed twice";
   }
   std::string unknown;
   for (const auto &[name, record] : RegistryByName()) {
      // A registered name outside these families may be absent from kNamed; only inside them does
      // an unlisted name count as unknown.
      if (InWholeFamily(name) && !fixed.contains(name)) {
         unknown += " " + std::string(name);
      }
   }
   EXPECT_EQ(unknown, "");
}

TEST(StatsNames, DispatchPageStatisticsFollowTheSlotOrder)
{
   const auto byName = RegistryByName();
   size_t previous = 0;
   // Relies on the dispatch page's names standing first in kNamed, in slot order. Only a rising
   // index is asked for, so other records may lie between two slots.
   for (uint32 i = 0; i < statsnames::kNumDispatchPageStats; i++) {
      const char *name = statsnames::kNamed[i].name;
      auto it = byName.find(name);
      ASSERT_NE(it, byName.end()) << name;
      // The first name has no predecessor, and its index may be 0, which would not be greater than
      // the initial value of previous.
      if (i != 0) {
         EXPECT_GT(it->second.index, previous) << name << " is out of slot order";
      }
      previous = it->second.index;
   }
}

TEST(StatsRegistry, ValuesLieInTheOrderOfTheirDescriptors)
{
   const uint8 *previous = nullptr;
   for (const QELStatInfo *i = QELStats_RegistryBegin(); i < QELStats_RegistryEnd(); i++) {
      const uint8 *value = (const uint8 *)i->value;
      // The comparison is strict, so two descriptors that share one value fail as well. Unnamed
      // records take part too.
      EXPECT_GT(value, previous) << (i->name != nullptr ? i->name : "(unnamed record)")
                                 << " at " << i - QELStats_RegistryBegin();
      previous = value;
   }
}

TEST(StatsFamilies, EveryFamilyHoldsItsStatisticsByKind)
{
   statsfamilies::Census census;
   uint32 named = 0;
   for (const QELStatInfo *i = QELStats_RegistryBegin(); i < QELStats_RegistryEnd(); i++) {
      if (i->name != nullptr) {
         census.Note(i->name, i->kind);
         named++;
      }
   }
   EXPECT_EQ(census.Differences(), "");
   EXPECT_EQ(named, statsfamilies::Total());
}

TEST(StatsFamilies, NamesAreUniqueAndFitTheHostsTable)
{
   std::set<std::string_view> seen;
   for (const QELStatInfo *i = QELStats_RegistryBegin(); i < QELStats_RegistryEnd(); i++) {
      if (i->name != nullptr) {
         EXPECT_TRUE(seen.insert(i->name).second) << i->name << " is defined twice";
         // strlen leaves out the terminator, so the longest name allowed takes 100 bytes.
         EXPECT_LE(strlen(i->name), 99u) << i->name;
         EXPECT_EQ(strstr(i->name, "(null)"), nullptr) << i->name;
      }
   }
   // The limit applies to all records, unnamed ones included.
   EXPECT_LE(QELStats_RegistryEnd() - QELStats_RegistryBegin(), 4096);
}
