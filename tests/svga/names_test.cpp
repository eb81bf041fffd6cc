/*
 * Command names, query type names and query result sizes.
 */
#include "public/svga3d_util.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

// Checks the lookups from numeric ids to names and result sizes, first on sampled ids and then
// over whole ranges. Ids without a name must yield a fixed fallback string, so callers can print
// whatever id they receive. Result sizes have no such fallback and assert on an unknown type.
TEST(CommandNames, SVGA3dCommands)
{
   struct { uint32 id; const char *name; } cases[] = {
      { 1040, "DefineSurface" },
      { 1063, "DrawPrimitives" },
      { 1072, "Dead4" },
      { 1083, "Dead1" },
      { 1095, "Dead3" },
      { 1119, "Nop" },
      { 1137, "NopError" },
      { 1143, "DXDefineContext" },
      { 1180, "DXPresentBlt" },
      { 1226, "DXCondBindAllShader" },
      { 1239, "DefineGBSurface_v3" },
      { 1259, "LogicOpsBitBlt" },
      { 1279, "Reserved9" },
      { 1296, "MLDefineContext" },
      { 1303, "DXMobFenceWithFlags" },
      { 1304, "WriteMobCursor" },
   };
   for (const auto &c : cases) {
      EXPECT_STREQ(SVGA3dUtil_CommandName(c.id), c.name) << c.id;
      // The table starts at the first 3D command, so its index is the id minus SVGA3D_CMD_FIRST.
      // It must agree with the lookup function.
      EXPECT_STREQ(SVGA3dCommandNameTable[c.id - SVGA3D_CMD_FIRST], c.name) << c.id;
   }

   std::set<std::string> names;
   for (uint32 id = SVGA3D_CMD_FIRST; id <= SVGA3D_CMD_LAST; id++) {
      std::string name = SVGA3dUtil_CommandName(id);
      EXPECT_NE(name, "UnknownCommand") << id;
      EXPECT_FALSE(name.empty()) << id;
      // The insert fails on a repeated name, so two ids sharing one are caught here.
      EXPECT_TRUE(names.insert(name).second) << id << " " << name;
   }
   // The ids 1040 to 1304 inclusive make 1304 - 1040 + 1 = 265 names.
   EXPECT_EQ(names.size(), 265u);
}

TEST(CommandNames, TwoDimensionalCommandsAndUnknownIds)
{
   // Covers gaps inside the low range, such as 2 and 15, and the ids on either side of the 3D
   // range, 1039 and 1305.
   struct { uint32 id; const char *name; } cases[] = {
      { 0, "InvalidCmd" },
      { 1, "Update" },
      { 2, "UnknownCommand" },
      { 3, "RectCopy" },
      { 14, "RectRopCopy" },
      { 15, "UnknownCommand" },
      { 30, "Fence" },
      { 43, "Dead" },
      { 44, "Dead2" },
      { 46, "NopError_2D" },
      { 47, "UnknownCommand" },
      { 1000, "UnknownCommand" },
      { 1039, "UnknownCommand" },
      { 1305, "UnknownCommand" },
      { 0xffffffffu, "UnknownCommand" },
   };
   for (const auto &c : cases) {
      EXPECT_STREQ(SVGA3dUtil_CommandName(c.id), c.name) << c.id;
   }
   int named = 0;
   for (uint32 id = 0; id < SVGA3D_CMD_FIRST; id++) {
      // Adds 1 for each id that has a name; id 0 counts, since InvalidCmd is a name of its own.
      named += std::string(SVGA3dUtil_CommandName(id)) != "UnknownCommand";
   }
   EXPECT_EQ(named, 23);
}

TEST(QueryTypes, NamesAndResultSizes)
{
   // The sampled per-stream variants have the same result size as their plain type: 16 bytes for 8
   // and 11 as for 5, and 4 bytes for 12 and 15 as for 6.
   struct { uint32 type; const char *name; uint32 bytes; } cases[] = {
      { 0, "Occlusion", 4 },
      { 1, "Timestamp", 8 },
      { 2, "TimestampDisjoint", 12 },
      { 3, "PipelineStats", 88 },
      { 4, "OcclusionPredicate", 4 },
      { 5, "StreamoutputStats", 16 },
      { 6, "StreamOverflowPredicate", 4 },
      { 7, "Occlusion64", 8 },
      { 8, "StreamoutputStatsStream0", 16 },
      { 11, "StreamoutputStatsStream3", 16 },
      { 12, "StreamOverflowPredicateStream0", 4 },
      { 15, "StreamOverflowPredicateStream3", 4 },
   };
   for (const auto &c : cases) {
      EXPECT_STREQ(SVGA3dUtil_QueryTypeName(c.type), c.name) << c.type;
      EXPECT_EQ(SVGA3dUtil_QueryResultSize(c.type), c.bytes) << c.type;
   }
   EXPECT_STREQ(SVGA3dUtil_QueryTypeName(9), "StreamoutputStatsStream1");
   EXPECT_STREQ(SVGA3dUtil_QueryTypeName(14), "StreamOverflowPredicateStream2");
   // Type 15 is the last known one, so 16 is the first to get the fallback name.
   EXPECT_STREQ(SVGA3dUtil_QueryTypeName(16), "QueryTypeUnknown");
   EXPECT_STREQ(SVGA3dUtil_QueryTypeName(0xffffffffu), "QueryTypeUnknown");
}

TEST(QueryTypesDeathTest, ResultSizeOfAnUnknownType)
{
   // The name lookup accepts this same type, but a made-up size could mislead a caller that
   // reserves memory for the result.
   EXPECT_DEATH(SVGA3dUtil_QueryResultSize(16), "ASSERT");
}
