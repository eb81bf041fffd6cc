/*
 * The families of the statistics registry as this program links them (the
 * whole core of the statistics build, as renderjail-stats does), held
 * against the family table: a statistic that goes missing or changes kind
 * fails here.
 */
#include "main/qelStats.h"
#include "tests/support/statsFamilies.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string_view>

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
         EXPECT_LE(strlen(i->name), 99u) << i->name;
      }
   }
   EXPECT_LE(QELStats_RegistryEnd() - QELStats_RegistryBegin(), 4096);
}
