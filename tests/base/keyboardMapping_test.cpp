/*
 * Checks the mapping from USB HID usages to scan codes, first for usages that are keys, then for
 * ones that must give 0.
 */
#include "base/keyboardMapping.h"

#include <gtest/gtest.h>

namespace {

// The page goes in the low 16 bits and the id in the high 16, so Key(7, 0x04) is 0x00040007.
constexpr uint32
Key(uint32 page, uint32 id)
{
   return page | id << 16;
}

TEST(KeyboardMappingTest, KeyboardUsagesMapToTheirScanCodes)
{
   const struct {
      uint32 usage;
      uint16 scan;
   } rows[] = {
      { Key(7, 0x04), 0x1E },  { Key(7, 0x1D), 0x2C },  { Key(7, 0x1E), 0x02 },
      { Key(7, 0x27), 0x0B },  { Key(7, 0x28), 0x1C },  { Key(7, 0x44), 0x57 },
      { Key(7, 0x45), 0x58 },  { Key(7, 0x4F), 0x14D }, { Key(7, 0x53), 0x45 },
      { Key(7, 0x58), 0x11C }, { Key(7, 0x65), 0x15D }, { Key(7, 0xE0), 0x1D },
      { Key(7, 0xE6), 0x138 }, { Key(7, 0xE7), 0x15C },
   };
   for (const auto &r : rows) {
      EXPECT_EQ(KeyboardMapping_HIDToVScan(r.usage), r.scan) << std::hex << r.usage;
   }
}

TEST(KeyboardMappingTest, UsagesThatAreNoKeyHaveNoScanCode)
{
   // Id 0x04 is a key on page 7 but not on page 0x0C, so the page must be checked too.
   for (uint32 usage : { Key(7, 0x00), Key(7, 0x01), Key(7, 0x03), Key(7, 0x66), Key(7, 0xDF),
                         Key(7, 0xE8), Key(7, 0xFFFF), Key(0x0C, 0x04), Key(0x09, 0x01), 0u }) {
      EXPECT_EQ(KeyboardMapping_HIDToVScan(usage), 0) << std::hex << usage;
   }
}

}  // namespace
