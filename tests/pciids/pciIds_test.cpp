/*
 * Checks PCI id lookup from both ends: through the functions that map a vendor and device to an
 * architecture index and that index to a name, and directly against the table of known devices.
 * The index links them, since the device lookup returns it, the name lookup takes it and the table
 * rows store it. Inserting or reordering an architecture therefore shifts expected values in
 * several tests at once. The tests share no mutable state and can run in any order.
 */
#include "main/qelPCIIds.h"

#include "main/qelPCIIdsTable.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

TEST(PciIds, VendorNames)
{
   // The whole 32-bit vendor value has to match: 0x10DE0000 carries a known id in its upper half
   // and still gives "Unknown".
   static const struct {
      uint32 vendor;
      const char *name;
   } cases[] = {
      {0x10DE, "NVIDIA"}, {0x1002, "AMD"}, {0x8086, "Intel"}, {0x106B, "APPLE"},
      {0x5143, "Qualcomm"}, {0x1234, "Unknown"}, {0, "Unknown"},
      {0x10DE0000, "Unknown"}, {0xFFFFFFFF, "Unknown"},
   };
   for (const auto &tc : cases) {
      EXPECT_STREQ(QELPciId_GetVendorName(tc.vendor), tc.name) << std::hex << tc.vendor;
   }
}


TEST(PciIds, ArchitectureAndNameOfDevices)
{
   // Fallback indices differ by vendor, for example 32 for 0x10DE and 46 for 0x8086, while 0x5143
   // and unlisted vendors get 0. Device ids are compared beyond 16 bits: 0x43050C01 gives 47, but
   // its lower half 0x0C01 alone gives 0.
   static const struct {
      uint32 vendor;
      uint32 device;
      uint32 arch;
      const char *name;
   } cases[] = {
      /* Devices the table does not hold fall back to the vendor's default. */
      {0x10DE, 0xFFFF, 32, "Unknown (Unknown)"},
      {0x10DE, 0x1D81, 32, "Unknown (Unknown)"},   /* a Volta part */
      {0x8086, 0xFFFF, 46, "Unknown (Gen?\?)"},
      {0x1002, 0xFFFF, 23, "Unknown (RDNA?)"},
      {0x106B, 0x1234, 25, "Unknown (Unknown)"},
      {0x5143, 0x1234, 0, "Unknown (Unknown)"},
      {0x1234, 0x6640, 0, "Unknown (Unknown)"},
      {0x1234, 0x0000, 0, "Unknown (Unknown)"},
      /* A device id is only known together with its vendor. */
      {0x10DE, 0x6640, 32, "Unknown (Unknown)"},
      {0x8086, 0x2684, 46, "Unknown (Gen?\?)"},
      /* The fixed rows. */
      {0x1002, 0x6640, 4, "Bonaire (GCN2)"},
      {0x106B, 0xEEEE, 24, "PG (PG)"},
      {0x5143, 0x43050C01, 47, "Adreno X1_85 (Gen 1)"},
      {0x5143, 0x0C01, 0, "Unknown (Unknown)"},
      /* Well-known parts of each vendor. */
      {0x1002, 0x6798, 1, "Tahiti (GCN)"},
      {0x1002, 0x67DF, 8, "Ellesmere (GCN4)"},
      {0x1002, 0x687F, 11, "Vega10 (GCN5)"},
      {0x1002, 0x731F, 14, "Navi10 (RDNA)"},
      {0x1002, 0x73BF, 17, "Navi21 (RDNA2)"},
      {0x1002, 0x744C, 20, "Navi31 (RDNA3)"},
      {0x10DE, 0x1180, 26, "Kepler (Kepler)"},
      {0x10DE, 0x13C2, 27, "Maxwell (Maxwell)"},
      {0x10DE, 0x1B80, 28, "Pascal (Pascal)"},
      {0x10DE, 0x1E04, 29, "Turing (Turing)"},
      {0x10DE, 0x2204, 30, "Ampere (Ampere)"},
      {0x10DE, 0x2684, 31, "AdaLoveLace (AdaLoveLace)"},
      {0x8086, 0x0162, 33, "Ivy Bridge (Gen7)"},
      {0x8086, 0x0412, 34, "Haswell (Gen7.5)"},
      {0x8086, 0x1616, 35, "Broadwell (Gen8)"},
      {0x8086, 0x1912, 36, "Skylake (Gen9)"},
      {0x8086, 0x3E92, 37, "Kaby Lake (Gen9.5)"},
      {0x8086, 0x9A49, 39, "Tiger Lake (Gen12)"},
      {0x8086, 0x56A0, 43, "DG2 (Gen12.7)"},
   };
   for (const auto &tc : cases) {
      uint32 arch = QELPciId_GetArchitecture(tc.vendor, tc.device);
      EXPECT_EQ(arch, tc.arch) << std::hex << tc.vendor << ":" << tc.device;
      // The name is looked up from the returned index, not the expected one, so this covers the
      // two calls chained as a caller would use them.
      EXPECT_STREQ(QELPciId_GetArchitectureName(arch), tc.name)
         << std::hex << tc.vendor << ":" << tc.device;
   }
}


TEST(PciIds, ArchitectureNamesInIndexOrder)
{
   static const char *const names[] = {
      "Unknown (Unknown)", "Tahiti (GCN)", "Pitcairn (GCN)", "Verde (GCN)",
      "Bonaire (GCN2)", "Hawaii (GCN2)", "Tonga (GCN3)", "Fiji (GCN3)",
      "Ellesmere (GCN4)", "Baffin (GCN4)", "Lexa (GCN4)", "Vega10 (GCN5)",
      "Vega12 (GCN5)", "Vega20 (GCN5)", "Navi10 (RDNA)", "Navi12 (RDNA)",
      "Navi14 (RDNA)", "Navi21 (RDNA2)", "Navi22 (RDNA2)", "Navi23 (RDNA2)",
      "Navi31 (RDNA3)", "Navi32 (RDNA3)", "Navi33 (RDNA3)", "Unknown (RDNA?)",
      "PG (PG)", "Unknown (Unknown)", "Kepler (Kepler)", "Maxwell (Maxwell)",
      "Pascal (Pascal)", "Turing (Turing)", "Ampere (Ampere)",
      "AdaLoveLace (AdaLoveLace)", "Unknown (Unknown)", "Ivy Bridge (Gen7)",
      "Haswell (Gen7.5)", "Broadwell (Gen8)", "Skylake (Gen9)",
      "Kaby Lake (Gen9.5)", "Ice Lake (Gen11)", "Tiger Lake (Gen12)",
      "Rocket Lake (Gen12.1)", "Alder Lake (Gen12.2)", "DG1 (Gen12.2)",
      "DG2 (Gen12.7)", "Lunar Lake (Gen13)", "Battlemage (Gen13)",
      "Unknown (Gen?\?)", "Adreno X1_85 (Gen 1)", "Unknown (Gen?\?)",
   };
   // Stops the build when an architecture is added without a name here; with a shorter list the
   // loop below would read past its end.
   static_assert(sizeof names / sizeof names[0] == QEL_PCI_ARCH_COUNT);
   for (uint32 i = 0; i < QEL_PCI_ARCH_COUNT; i++) {
      EXPECT_STREQ(QELPciId_GetArchitectureName(i), names[i]) << i;
   }
}


// GoogleTest runs suites whose names end in DeathTest before the others.
TEST(PciIdsDeathTest, ArchitectureIndexPastTheLastIsAnAssertionFailure)
{
   // Valid indices are 0 to 48, so 49 is the first one out of range. The call runs in a child
   // process, whose error output must contain "ASSERT".
   EXPECT_DEATH(QELPciId_GetArchitectureName(49), "ASSERT");
   // The largest uint32 would be -1 if treated as signed, and so would slip past a signed
   // upper-bound check.
   EXPECT_DEATH(QELPciId_GetArchitectureName(0xFFFFFFFF), "ASSERT");
}


TEST(PciIds, DeviceTableShape)
{
   const QELPciIdDevice *t = qelPciIdDeviceTable;
   EXPECT_EQ(t[0].vendorId, 0x1002);
   EXPECT_EQ(t[0].deviceId, 0x6640u);
   EXPECT_EQ(t[0].arch, 4u);

   /* Vendors in blocks, in this order, with their rows and index ranges. */
   static const struct {
      // Indices between the ranges, such as 23, 25, 32 and 46, are the fallbacks and must not
      // appear in any row.
      uint16 vendor;
      uint32 rows;
      uint32 firstArch, lastArch;
   } blocks[] = {
      {0x1002, 117, 1, 22}, {0x106B, 1, 24, 24}, {0x10DE, 582, 26, 31},
      {0x8086, 187, 33, 45}, {0x5143, 1, 47, 47},
   };
   // Runs on across the blocks, so one wrong row count shifts the expected vendor of the rows
   // after it.
   uint32 row = 0;
   // Spans all blocks, unlike the per-vendor set of architectures below, because a pair must be
   // unique in the whole table.
   std::set<std::pair<uint16, uint32>> seen;
   for (const auto &b : blocks) {
      std::set<uint32> archs;
      for (uint32 i = 0; i < b.rows; i++, row++) {
         // An ASSERT rather than an EXPECT, as the test must end here before it reads beyond the
         // table.
         ASSERT_LT(row, (uint32)QEL_PCI_ID_DEVICE_COUNT);
         EXPECT_EQ(t[row].vendorId, b.vendor) << "row " << row;
         EXPECT_GE(t[row].arch, b.firstArch) << "row " << row;
         EXPECT_LE(t[row].arch, b.lastArch) << "row " << row;
         /* A repeated pair could never be found. */
         EXPECT_TRUE(seen.insert({t[row].vendorId, t[row].deviceId}).second)
            << "row " << row;
         // With each index held within the range, the number of distinct ones proves that none is
         // missing: 26 to 31 must give 6.
         archs.insert(t[row].arch);
      }
      /* Every architecture of the vendor has at least one device. */
      EXPECT_EQ(archs.size(), b.lastArch - b.firstArch + 1) << std::hex << b.vendor;
   }
   // The sum of the block sizes: 117 + 1 + 582 + 187 + 1.
   EXPECT_EQ(row, 888u);
   EXPECT_EQ(t[row - 1].deviceId, 0x43050C01u);
   // The first block fills rows 0 to 116, so row 117 is the single 0x106B device.
   EXPECT_EQ(t[117].deviceId, 0xEEEEu);
}


TEST(PciIds, NvidiaRowsByArchitecture)
{
   // Comparing whole maps also catches an unexpected architecture, which would add a key. The
   // expected counts add up to the 582 rows of the 0x10DE block, so both tests change together
   // when a device is added.
   std::map<uint32, uint32> count;
   for (const QELPciIdDevice &d : qelPciIdDeviceTable) {
      if (d.vendorId == 0x10DE) {
         count[d.arch]++;
      }
   }
   /*
    * Kepler, Maxwell and Ada as listed; the id list behind the table has
    * only 103 Pascal and 109 Turing parts, and Ampere takes up the rest.
    */
   EXPECT_EQ(count, (std::map<uint32, uint32>{
                       {26, 159}, {27, 79}, {28, 103}, {29, 109}, {30, 98}, {31, 34}}));
}
