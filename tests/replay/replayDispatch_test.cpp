/*
 * The dispatch page: which command lands in which of the 349 slots, the
 * zero tail of the page, its protection, and the command names and control
 * payload lengths the loop works with.
 */
#include "main/qelLocks.h"
#include "public/qelReplayProtocol.h"
#include "public/svga3d_util.h"
#include "role/replay/replayFifo.h"

#include <gtest/gtest.h>

#include <csignal>
#include <set>
#include <string>

namespace {

/* The control commands with a slot of their own. */
const uint32 kControlWithSlot[] = {
   0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 26,
   27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 48, 50, 53, 55, 56, 57, 64,
   65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82,
};

/* The control numbers that are refused: dead, reserved and invalid numbers. */
const uint32 kControlRefused[] = {
   6, 7, 25, 42, 43, 44, 45, 46, 47, 49, 51, 52, 54, 58, 59, 60, 61, 62, 63,
};

/* The SVGA3D commands with a slot of their own. */
const uint32 k3DWithSlot[] = {
   1041, 1042, 1043, 1045, 1046, 1047, 1048, 1049, 1050, 1051, 1052, 1053, 1054, 1055, 1056,
   1057, 1059, 1060, 1061, 1062, 1063, 1064, 1068, 1070, 1071, 1085, 1086, 1087, 1088, 1089,
   1090, 1134, 1143, 1144, 1148, 1149, 1150, 1151, 1152, 1153, 1154, 1155, 1156, 1157, 1158,
   1159, 1160, 1161, 1162, 1163, 1164, 1169, 1170, 1172, 1174, 1175, 1176, 1177, 1178, 1179,
   1180, 1181, 1185, 1186, 1187, 1188, 1189, 1190, 1191, 1192, 1193, 1194, 1195, 1196, 1197,
   1198, 1199, 1200, 1204, 1205, 1206, 1210, 1215, 1220, 1221, 1222, 1223, 1224, 1225, 1239,
   1240, 1241, 1242, 1243, 1245, 1246, 1247, 1248, 1249, 1250, 1251, 1252, 1253, 1254, 1255,
   1258, 1259, 1260, 1261, 1262, 1263, 1264, 1267, 1268, 1269, 1270, 1271, 1272, 1274, 1288,
   1294, 1295, 1298, 1299, 1301, 1302,
};

/* The SVGA3D commands that are refused. */
const uint32 k3DRefused[] = {
   1040, 1044, 1058, 1065, 1066, 1067, 1069, 1072, 1073, 1074, 1075, 1076, 1077, 1078, 1079,
   1080, 1081, 1082, 1083, 1084, 1091, 1092, 1093, 1094, 1095, 1096, 1097, 1098, 1099, 1100,
   1101, 1102, 1103, 1104, 1105, 1106, 1107, 1108, 1109, 1110, 1111, 1112, 1113, 1114, 1115,
   1116, 1117, 1118, 1119, 1120, 1121, 1122, 1123, 1124, 1125, 1126, 1127, 1128, 1129, 1130,
   1131, 1132, 1133, 1135, 1136, 1137, 1138, 1139, 1140, 1141, 1142, 1145, 1146, 1147, 1165,
   1166, 1167, 1168, 1171, 1173, 1182, 1183, 1184, 1201, 1202, 1203, 1207, 1208, 1209, 1211,
   1212, 1213, 1214, 1216, 1217, 1218, 1219, 1226, 1227, 1228, 1229, 1230, 1231, 1232, 1233,
   1234, 1235, 1236, 1237, 1238, 1244, 1256, 1257, 1265, 1266, 1273, 1275, 1276, 1277, 1278,
   1279, 1280, 1281, 1282, 1283, 1284, 1285, 1286, 1287, 1289, 1290, 1291, 1292, 1293, 1296,
   1297, 1300, 1303, 1304,
};

class DispatchPageTest : public testing::Test {
protected:
   static void SetUpTestSuite() { ReplayFifo_BuildDispatchPage(); }
};

// Collects the ids of a handler list as a set, so the order of the entries does not matter. A set
// would also swallow a repeated id, which is why each insertion is checked on the way in.
std::set<uint32>
IdsOf(const ReplayFifoDispatchEntry *entries, uint32 count)
{
   std::set<uint32> ids;
   for (uint32 i = 0; i < count; i++) {
      EXPECT_TRUE(ids.insert(entries[i].id).second) << "listed twice: " << entries[i].id;
   }
   return ids;
}

// Compares the module's two handler lists with the tables above, then checks the tables
// themselves. A command that gains or loses a handler has to move between the WithSlot and Refused
// tables, or this test fails.
TEST_F(DispatchPageTest, TheListedCommandsAreExactlyThoseWithASlot)
{
   uint32 nControl = 0, n3D = 0;
   const ReplayFifoDispatchEntry *control = ReplayFifo_ControlDispatchEntries(&nControl);
   const ReplayFifoDispatchEntry *cmd3D = ReplayFifo_3DDispatchEntries(&n3D);

   EXPECT_EQ(IdsOf(control, nControl),
             std::set<uint32>(std::begin(kControlWithSlot), std::end(kControlWithSlot)));
   EXPECT_EQ(IdsOf(cmd3D, n3D), std::set<uint32>(std::begin(k3DWithSlot), std::end(k3DWithSlot)));

   /* Each entry carries the name its command prints in error lines. */
   for (uint32 i = 0; i < nControl; i++) {
      EXPECT_STREQ(control[i].name, ReplayFifo_ControlCmdName(control[i].id)) << control[i].id;
   }
   for (uint32 i = 0; i < n3D; i++) {
      EXPECT_STREQ(cmd3D[i].name, ReplayFifo_3DCmdName(cmd3D[i].id)) << cmd3D[i].id;
   }

   /* With the refused numbers and ids, the lists cover both ranges exactly once. */
   std::set<uint32> all;
   for (uint32 n : kControlWithSlot) all.insert(n);
   for (uint32 n : kControlRefused) EXPECT_TRUE(all.insert(n).second) << n;
   // The tables hold 64 and 19 numbers, 83 together. Being distinct, unsigned and at most 82, they
   // must be exactly 0 to 82, with no gap. The same reasoning covers the 265 ids from 1040 to 1304
   // below.
   EXPECT_EQ(all.size(), (size_t)QELREPLAY_CONTROL_COUNT);
   EXPECT_EQ(*all.rbegin(), 82u);
   all.clear();
   for (uint32 id : k3DWithSlot) all.insert(id);
   for (uint32 id : k3DRefused) EXPECT_TRUE(all.insert(id).second) << id;
   EXPECT_EQ(all.size(), 265u);
   EXPECT_EQ(*all.begin(), 1040u);
   EXPECT_EQ(*all.rbegin(), 1304u);
}

// Rebuilds the expected page from the handler lists and compares it slot by slot. Control command
// n sits in slot n and 3D command id in slot id - 957, so 1040 lands in slot 83, right after
// control 82, and 1304 in slot 347.
TEST_F(DispatchPageTest, EverySlotHoldsItsCommandsHandlerAndTheRestIsZero)
{
   const ReplayFifoCmdFunc *page = ReplayFifo_GetDispatchPage();
   ASSERT_EQ((uintptr_t)page % REPLAYFIFO_PAGE_SIZE, 0u);

   // Each slot starts out as refused and the lists then overwrite theirs. What stays is the
   // expectation for refused commands and for slot 348, which neither range reaches.
   std::vector<ReplayFifoCmdFunc> expected(REPLAYFIFO_NUM_SLOTS, ReplayFifo_CmdUnsupported);
   uint32 n = 0;
   const ReplayFifoDispatchEntry *control = ReplayFifo_ControlDispatchEntries(&n);
   for (uint32 i = 0; i < n; i++) {
      expected[control[i].id] = control[i].handler;
   }
   const ReplayFifoDispatchEntry *cmd3D = ReplayFifo_3DDispatchEntries(&n);
   for (uint32 i = 0; i < n; i++) {
      // Keeps a 3D entry from overwriting the expectation of a control slot, which would hide a
      // clash. The smallest listed id, 1041, gives slot 84.
      ASSERT_GE(cmd3D[i].id - 957, REPLAYFIFO_FIRST_3D_SLOT);
      expected[cmd3D[i].id - 957] = cmd3D[i].handler;
   }
   for (uint32 slot = 0; slot < REPLAYFIFO_NUM_SLOTS; slot++) {
      EXPECT_EQ(page[slot], expected[slot]) << "slot " << slot;
      EXPECT_NE(page[slot], nullptr) << "slot " << slot;
   }
   for (uint32 id : kControlRefused) {
      EXPECT_EQ(page[id], ReplayFifo_CmdUnsupported) << id;
   }
   for (uint32 id : k3DRefused) {
      EXPECT_EQ(page[id - 957], ReplayFifo_CmdUnsupported) << id;
   }
   EXPECT_EQ(page[REPLAYFIFO_UNSUPPORTED_SLOT], ReplayFifo_CmdUnsupported);

   const uint8 *tail = (const uint8 *)(page + REPLAYFIFO_NUM_SLOTS);
   const uint8 *end = (const uint8 *)page + REPLAYFIFO_PAGE_SIZE;
   // 349 pointers of 8 bytes take 2792 bytes, which leaves 1304 up to the end of the 4096-byte
   // page.
   ASSERT_EQ(end - tail, 4096 - 349 * 8);
   for (const uint8 *p = tail; p < end; p++) {
      ASSERT_EQ(*p, 0) << "byte " << (p - (const uint8 *)page);
   }
}

TEST_F(DispatchPageTest, UnsupportedHandlerRefuses)
{
   uint8 payload[8] = {};
   EXPECT_EQ(ReplayFifo_CmdUnsupported(payload, sizeof payload), REPLAYFIFO_CMD_FAILED);
   EXPECT_EQ(ReplayFifo_CmdUnsupported(nullptr, 0), REPLAYFIFO_CMD_FAILED);
}

// Writes to the page in child processes and expects each to be killed by the fault, then builds
// again and repeats one write.
TEST_F(DispatchPageTest, PageIsReadOnlyAndRebuildingKeepsIt)
{
   // The cast removes the constness of the type alone, so that the stores below compile and the
   // memory protection is what has to stop them.
   ReplayFifoCmdFunc *page = const_cast<ReplayFifoCmdFunc *>(ReplayFifo_GetDispatchPage());
   // In this style the child starts the test program afresh and runs this test up to the
   // statement, so the page it writes to was built by its own SetUpTestSuite.
   testing::FLAGS_gtest_death_test_style = "threadsafe";
   for (uint32 slot : { 0u, 5u, 348u }) {
      // The default action is restored first, because an installed handler could end the child in
      // another way than by the signal that KilledBySignal expects.
      EXPECT_EXIT(
         {
            signal(SIGSEGV, SIG_DFL);
            page[slot] = nullptr;
         },
         testing::KilledBySignal(SIGSEGV), "")
         << "slot " << slot;
   }
   // The last byte of the page lies in the zero tail, so the protection must cover the whole page
   // and not just the slots. volatile keeps the store from being dropped.
   EXPECT_EXIT(
      {
         signal(SIGSEGV, SIG_DFL);
         ((volatile uint8 *)page)[4095] = 1;
      },
      testing::KilledBySignal(SIGSEGV), "");

   /* A second build (a second replay setup) finds the page protected and
    * leaves it protected with the same contents. */
   std::vector<ReplayFifoCmdFunc> before(page, page + REPLAYFIFO_NUM_SLOTS);
   ReplayFifo_BuildDispatchPage();
   EXPECT_EQ(std::vector<ReplayFifoCmdFunc>(page, page + REPLAYFIFO_NUM_SLOTS), before);
   EXPECT_EXIT(
      {
         signal(SIGSEGV, SIG_DFL);
         page[100] = nullptr;
      },
      testing::KilledBySignal(SIGSEGV), "");
}

// Numbers without a handler of their own, such as 6, 25 and 42, still have a name for error lines.
// 83 and the all-ones value lie past the range and get the fallback name.
TEST(ReplayNames, ControlNames)
{
   struct Case { uint32 n; const char *name; };
   const Case cases[] = {
      { 0, "DefineScreens" },  { 5, "Timestamp" },   { 6, "Dead1" },
      { 25, "Dead3" },         { 30, "DXDefineStreamOutputWithMob" },
      { 42, "Reserved9" },     { 54, "Reserved18" }, { 57, "Invalid1" },
      { 63, "Invalid7" },      { 64, "SandboxGetQELCaps" },
      { 82, "SandboxMemcopyData" },
      { 83, "ControlCmdUnknown" }, { 0xFFFFFFFFu, "ControlCmdUnknown" },
   };
   for (const Case &c : cases) {
      EXPECT_STREQ(ReplayFifo_ControlCmdName(c.n), c.name) << c.n;
   }
}

// The samples stand at the ends of the id range and on both sides of 1085 to 1090. 957 would be
// slot 0 by the slot arithmetic, yet it has no 3D name, and 30 is Fence here although control
// number 30 has another name: the two name functions do not share numbers.
TEST(ReplayNames, SVGA3DNamesWithTheDeprecatedLogicOps)
{
   struct Case { uint32 id; const char *name; };
   const Case cases[] = {
      { 1084, "Dead2" },
      { 1085, "LogicOpsBitBltDeprecated" },
      { 1086, "LogicOpsTransBltDeprecated" },
      { 1087, "LogicOpsStretchBltDeprecated" },
      { 1088, "LogicOpsColorFillDeprecated" },
      { 1089, "LogicOpsAlphaBlendDeprecated" },
      { 1090, "LogicOpsClearTypeBlendDeprecated" },
      { 1091, "SetOTableBase" },
      { 1259, "LogicOpsBitBlt" },
      { 1040, "DefineSurface" },
      { 1304, "WriteMobCursor" },
      { 1305, "UnknownCommand" },
      { 957, "UnknownCommand" },
      { 30, "Fence" },
   };
   for (const Case &c : cases) {
      EXPECT_STREQ(ReplayFifo_3DCmdName(c.id), c.name) << c.id;
   }
   /* Only the six deprecated ids differ from the library's names. */
   for (uint32 id = 1040; id <= 1304; id++) {
      if (id < 1085 || id > 1090) {
         EXPECT_STREQ(ReplayFifo_3DCmdName(id), SVGA3dUtil_CommandName(id)) << id;
      }
   }
}

// Ties the length table to the handler table: a length of zero and a missing slot must go
// together, so a new control command needs both entries.
TEST(ReplayProtocol, ControlPayloadLengths)
{
   std::set<uint32> withSlot(std::begin(kControlWithSlot), std::end(kControlWithSlot));
   for (uint32 n = 0; n < QELREPLAY_CONTROL_COUNT; n++) {
      EXPECT_LE(QELReplay_ControlPayloadSize[n], QELREPLAY_MAX_PAYLOAD_BYTES) << n;
      /* A number without a command carries nothing. */
      if (withSlot.count(n) == 0) {
         EXPECT_EQ(QELReplay_ControlPayloadSize[n], 0u) << n;
      } else {
         EXPECT_GT(QELReplay_ControlPayloadSize[n], 0u) << n;
      }
   }
   /* The packed payloads, whose lengths are not whole words. */
   struct Case { uint32 n, bytes; };
   const Case odd[] = { { 13, 14 }, { 36, 49 }, { 57, 106 }, { 73, 61 }, { 77, 21 }, { 79, 1 } };
   uint32 oddCount = 0;
   for (uint32 n = 0; n < QELREPLAY_CONTROL_COUNT; n++) {
      // The comparison adds 1 or 0. Six such lengths in total and six listed values mean that no
      // other command has a ragged length.
      oddCount += QELReplay_ControlPayloadSize[n] % 4 != 0;
   }
   EXPECT_EQ(oddCount, ARRAYSIZE(odd));
   for (const Case &c : odd) {
      EXPECT_EQ(QELReplay_ControlPayloadSize[c.n], c.bytes) << c.n;
   }
   EXPECT_EQ(QELReplay_ControlPayloadSize[QELREPLAY_CONTROL_DX_DEFINE_STREAMOUTPUT], 8224u);
}

} // namespace
