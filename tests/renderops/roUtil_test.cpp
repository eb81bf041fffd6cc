/*
 * Guest surface flags to render-ops flags, and the VideoBlt records.
 */
#include "renderers/roUtil.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The shift works on an unsigned 64-bit one, so n may be 0 to 63. The tables below need bits above
// 31, which a shift of a plain int could not reach.
constexpr uint64 Bit(int n)
{
   return 1ull << n;
}

TEST(ROUtil, BindFlags)
{
   // Most rows map one bit to one bit. Bit 35 gives 0x228, that is 0x200 together with 0x20 and
   // 0x8, the values of bits 24 and 23; adding those two bits therefore leaves 0x228, while adding
   // bit 33 gives 0x328.
   struct Case {
      uint64 flags;
      uint32 bind;
   } cases[] = {
      { 0, 0 },
      { Bit(20), 0x1 },
      { Bit(21), 0x2 },
      { Bit(22), 0x4 },
      { Bit(23), 0x8 },
      { Bit(26), 0x10 },
      { Bit(24), 0x20 },
      { Bit(25), 0x40 },
      { Bit(30), 0x80 },
      { Bit(33), 0x100 },
      { Bit(35), 0x228 },
      { Bit(35) | Bit(33), 0x328 },
      { Bit(35) | Bit(24) | Bit(23), 0x228 },
      { Bit(20) | Bit(21) | Bit(22) | Bit(23) | Bit(24) | Bit(25) | Bit(26) | Bit(30) |
           Bit(33) | Bit(35),
        0x3ff },
      /* Bits that are not bind flags are ignored. */
      { Bit(0) | Bit(10) | Bit(16) | Bit(32) | Bit(40) | Bit(63), 0 },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(ROUtil_SurfaceFlagsToBindFlags(c.flags), c.bind) << std::hex << c.flags;
   }
}

TEST(ROUtil, UsageFirstMatchWins)
{
   // The rows with two bits fix the precedence: bit 1, then 2, then 40, then 29. It does not
   // follow the size of the result, as bit 40 (usage 4) beats bit 29 (usage 3). With none of them
   // set the usage is 0.
   struct Case {
      uint64 flags;
      uint32 usage;
   } cases[] = {
      { 0, 0 },
      { Bit(1), 1 },
      { Bit(2), 2 },
      { Bit(40), 4 },
      { Bit(29), 3 },
      { Bit(1) | Bit(40), 1 },
      { Bit(1) | Bit(2), 1 },
      { Bit(2) | Bit(40), 2 },
      { Bit(40) | Bit(29), 4 },
      { Bit(20) | Bit(23), 0 },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(ROUtil_SurfaceFlagsToUsage(c.flags), c.usage) << std::hex << c.flags;
   }
}

TEST(ROUtil, MiscFlags)
{
   // Bit 16 alone sets two result bits, 0x6. The row with all seven bits is the OR of the single
   // rows: 0x1, 0x6, 0x8, 0x20, 0x40, 0x100 and 0x200 make 0x36f.
   struct Case {
      uint64 flags;
      uint32 misc;
   } cases[] = {
      { 0, 0 },
      { Bit(10), 0x1 },
      { Bit(16), 0x6 },
      { Bit(32), 0x8 },
      { Bit(36), 0x20 },
      { Bit(37), 0x40 },
      { Bit(38), 0x100 },
      { Bit(39), 0x200 },
      { Bit(10) | Bit(16) | Bit(32) | Bit(36) | Bit(37) | Bit(38) | Bit(39), 0x36f },
      { Bit(0) | Bit(15) | Bit(35), 0 },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(ROUtil_SurfaceFlagsToMiscFlags(c.flags), c.misc) << std::hex << c.flags;
   }
}

TEST(ROUtil, SurfaceType)
{
   constexpr uint32 kBuffer = 37;
   constexpr uint32 kA8R8G8B8 = 2;
   // The rows fix the order of the choice: the buffer format wins over bit 0, bit 0 (cube) over
   // bit 15 (volume), and bit 15 over bit 18 (1D). The size does not choose the type: 64x1x1
   // without bit 18 is still 2D, and depth 1 with bit 15 is still a volume.
   struct Case {
      uint32 flags, format;
      SVGA3dExtent size;
      uint32 type;
   } cases[] = {
      { 0, kBuffer, { 4096, 1, 1 }, QELRENDEROPS_TYPE_BUFFER },
      { uint32(Bit(0)), kBuffer, { 4096, 1, 1 }, QELRENDEROPS_TYPE_BUFFER },
      { uint32(Bit(0)), kA8R8G8B8, { 8, 8, 1 }, QELRENDEROPS_TYPE_CUBE },
      { uint32(Bit(0) | Bit(15)), kA8R8G8B8, { 8, 8, 1 }, QELRENDEROPS_TYPE_CUBE },
      { uint32(Bit(15)), kA8R8G8B8, { 8, 8, 1 }, QELRENDEROPS_TYPE_VOLUME },
      { uint32(Bit(15)), kA8R8G8B8, { 8, 8, 300 }, QELRENDEROPS_TYPE_VOLUME },
      { uint32(Bit(15) | Bit(18)), kA8R8G8B8, { 8, 8, 2 }, QELRENDEROPS_TYPE_VOLUME },
      { uint32(Bit(18)), kA8R8G8B8, { 64, 1, 1 }, QELRENDEROPS_TYPE_1D },
      { 0, kA8R8G8B8, { 64, 64, 1 }, QELRENDEROPS_TYPE_2D },
      { uint32(Bit(16)), kA8R8G8B8, { 64, 1, 1 }, QELRENDEROPS_TYPE_2D },
   };
   for (const Case &c : cases) {
      EXPECT_EQ(ROUtil_SurfaceFlagsToSurfaceType(c.flags, c.format, &c.size), c.type)
         << std::hex << c.flags;
   }
}

TEST(ROUtil, SurfaceTypeSizeRules)
{
   // Each row has valid flags and format but one dimension that the chosen type does not allow.
   // The cube volume row shows that bit 15 does not let a cube have depth.
   struct Case {
      const char *name;
      uint32 flags, format;
      SVGA3dExtent size;
   } cases[] = {
      { "buffer of height 2", 0, 37, { 16, 2, 1 } },
      { "buffer of depth 2", 0, 37, { 16, 1, 2 } },
      { "cube of depth 2", uint32(Bit(0)), 2, { 8, 8, 2 } },
      { "cube volume of depth 2", uint32(Bit(0) | Bit(15)), 2, { 8, 8, 2 } },
      { "1D of height 2", uint32(Bit(18)), 2, { 8, 2, 1 } },
      { "2D of depth 2", 0, 2, { 8, 8, 2 } },
   };
   for (const Case &c : cases) {
      EXPECT_DEATH(ROUtil_SurfaceFlagsToSurfaceType(c.flags, c.format, &c.size), "ASSERT ")
         << c.name;
   }
}

TEST(ROUtil, RectToBox)
{
   // This rectangle holds a position and a size, so 5 and 6 are copied as they are. The video
   // rectangles further down hold edges and need a subtraction. A flat box has z 0 and depth 1,
   // never depth 0.
   SVGA3dSizeRect rect = { 3, 4, 5, 6 };
   SVGA3dVolumeBox box;
   SVGA3dUtil_RectToBox(&rect, &box);
   EXPECT_EQ(box.x, 3u);
   EXPECT_EQ(box.y, 4u);
   EXPECT_EQ(box.z, 0u);
   EXPECT_EQ(box.w, 5u);
   EXPECT_EQ(box.h, 6u);
   EXPECT_EQ(box.d, 1u);
}

// Gives a valid record whose fields hold different values, so that a swapped or dropped field
// shows up in a comparison. rectA holds edges: { 3, 4, 8, 10 } is 8 - 3 = 5 wide and 10 - 4 = 6
// high.
QELRenderOpsGuestVideoBlt GuestBlt()
{
   QELRenderOpsGuestVideoBlt in;
   std::memset(&in, 0, sizeof in);
   in.byte0 = 0xa0;
   in.rectA = { 3, 4, 8, 10 };
   in.byte17 = 0xa1;
   in.rectB = { 0, 0, 640, 480 };
   in.byte34 = 0x34;
   in.byte35 = 0x35;
   in.word36 = 0x36363636;
   for (int i = 0; i < 19; i++) {
      in.tail[i] = uint8(0x40 + i);
   }
   return in;
}

void ExpectBox(const SVGA3dVolumeBox &box, uint32 x, uint32 y, uint32 w, uint32 h)
{
   EXPECT_EQ(box.x, x);
   EXPECT_EQ(box.y, y);
   EXPECT_EQ(box.z, 0u);
   EXPECT_EQ(box.w, w);
   EXPECT_EQ(box.h, h);
   EXPECT_EQ(box.d, 1u);
}

TEST(ROUtil, VideoBltArgs)
{
   QELRenderOpsGuestVideoBlt in = GuestBlt();
   QELRenderOpsVideoBltArgs out;
   // The output starts as 0xee bytes, so a field the conversion forgets to write cannot match by
   // chance.
   std::memset(&out, 0xee, sizeof out);
   ROUtil_ConvertVideoBltArgs(&in, &out);
   ExpectBox(out.boxA, 3, 4, 5, 6);
   ExpectBox(out.boxB, 0, 0, 640, 480);
   EXPECT_EQ(out.byte34, 0x34);
   EXPECT_EQ(out.byte35, 0x35);
   EXPECT_EQ(out.word36, 0x36363636u);
   EXPECT_EQ(std::memcmp(out.tail, in.tail, sizeof out.tail), 0);

   /* Empty and inverted rectangles give empty boxes. */
   in.rectA = { 10, 10, 5, 20 };
   ROUtil_ConvertVideoBltArgs(&in, &out);
   // The right edge 5 is left of 10, so the width becomes 0 instead of wrapping round to a huge
   // unsigned value. The height is worked out on its own and stays 20 - 10 = 10.
   ExpectBox(out.boxA, 10, 10, 0, 10);
}

TEST(ROUtil, VideoStreamArgs)
{
   QELRenderOpsGuestVideoStream in;
   std::memset(&in, 0, sizeof in);
   in.byte0 = 0x10;
   in.byte1 = 0x11;
   for (int i = 0; i < 16; i++) {
      in.bytes2[i] = uint8(0x20 + i);
   }
   in.word18 = 0x18181818;
   in.byte22 = 0x22;
   in.rect = { 1, 2, 101, 52 };
   in.word39 = 0x39393939;
   in.byte43 = 0x43;
   in.qword44 = 0x4444444444444444ull;
   in.word52 = 0x52525252;

   // The result is read back as raw bytes to pin the offset of each field, not just its value. The
   // 0xee fill also makes unwritten bytes visible.
   uint8 raw[sizeof(QELRenderOpsVideoStream)];
   std::memset(raw, 0xee, sizeof raw);
   auto *out = reinterpret_cast<QELRenderOpsVideoStream *>(raw);
   ROUtil_ConvertVideoStreamArgs(&in, out);

   EXPECT_EQ(raw[0], 0x10);
   EXPECT_EQ(raw[1], 0x11);
   EXPECT_EQ(std::memcmp(raw + 2, in.bytes2, 16), 0);
   /* The two bytes no field covers are zero, not left over. */
   EXPECT_EQ(raw[18], 0);
   EXPECT_EQ(raw[19], 0);
   uint32 word20, word48, word61;
   uint64 qword53;
   SVGA3dVolumeBox box;
   // Copied out with memcpy because the layout is packed: the fields at 53 and 61 are not aligned
   // for their types.
   std::memcpy(&word20, raw + 20, 4);
   std::memcpy(&box, raw + 24, sizeof box);
   std::memcpy(&word48, raw + 48, 4);
   std::memcpy(&qword53, raw + 53, 8);
   std::memcpy(&word61, raw + 61, 4);
   EXPECT_EQ(word20, 0x18181818u);
   ExpectBox(box, 1, 2, 100, 50);
   EXPECT_EQ(word48, 0x39393939u);
   EXPECT_EQ(raw[52], 0x43);
   EXPECT_EQ(qword53, 0x4444444444444444ull);
   EXPECT_EQ(word61, 0x52525252u);
}

TEST(ROUtil, VideoRectanglesThatNeedClippingStop)
{
   // In the last row 0 - INT32_MIN does not fit in a signed 32-bit integer, so the edges must be
   // checked before any width is computed.
   struct Case {
      const char *name;
      SVGA3dEdgeRect rect;
   } cases[] = {
      { "negative left", { -5, 2, 3, 10 } },
      { "negative top", { 0, -1, 3, 10 } },
      { "most negative", { INT32_MIN, INT32_MIN, 0, 0 } },
   };
   for (const Case &c : cases) {
      QELRenderOpsGuestVideoBlt blt = GuestBlt();
      QELRenderOpsVideoBltArgs bltOut;
      // Only rectB is bad here and rectA stays valid, so the second rectangle must be checked as
      // well.
      blt.rectB = c.rect;
      EXPECT_DEATH(ROUtil_ConvertVideoBltArgs(&blt, &bltOut), "VERIFY ") << c.name;

      QELRenderOpsGuestVideoStream stream;
      std::memset(&stream, 0, sizeof stream);
      stream.rect = c.rect;
      QELRenderOpsVideoStream streamOut;
      EXPECT_DEATH(ROUtil_ConvertVideoStreamArgs(&stream, &streamOut), "VERIFY ")
         << c.name;
   }
   QELRenderOpsGuestVideoBlt blt = GuestBlt();
   // Null pointers stop at an ASSERT, whereas bad rectangle values stop at a VERIFY.
   EXPECT_DEATH(ROUtil_ConvertVideoBltArgs(&blt, nullptr), "ASSERT ");
   EXPECT_DEATH(ROUtil_ConvertVideoStreamArgs(nullptr, nullptr), "ASSERT ");
}

}  // namespace
