/*
 * Clears of unordered-access views read back on the software device:
 * plain buffer fills and the meta fill, the box conversions of integer
 * formats, structured buffers, image clears in float and integer
 * formats, and box ranges that run past the view.
 */
#include "public/svga3d_formats.h"
#include "renderers/vulkan/vkrClearUAV.h"
#include "renderers/vulkan/vkrCommandEncoderState.h"
#include "renderers/vulkan/vkrFormat.h"
#include "tests/vulkan/vkViewEnv.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32 kUav = QELRENDEROPS_BIND_UNORDERED_ACCESS;

// Both helpers work on a fresh buffer filled with 0xee and return all of its bytes, not just the
// view's, so a clear that writes too much fails the comparison as surely as one that writes too
// little.
class ClearUAVTest : public vktest::ViewEnv {
protected:
   std::vector<uint8> ClearBuffer(uint32 bytes, const Shim3DViewDesc &d, const uint32 v[4])
   {
      uint32 sid = DefineBuffer(bytes, kUav, 0);
      Write(sid, std::vector<uint8>(bytes, 0xee));
      VKRResourceView *view = View(sid, d);
      // An EXPECT, since googletest's ASSERT macros return without a value and so cannot stand in
      // a function that returns a vector.
      EXPECT_NE(view, nullptr);
      VKRClearUAV_DXClearUAViewUint(1, nullptr, nullptr, view, v);
      return Read(sid);
   }
   std::vector<uint8> BoxClearBuffer(uint32 bytes, const Shim3DViewDesc &d, uint32 x, uint32 w,
                                     const float f[4])
   {
      uint32 sid = DefineBuffer(bytes, kUav, 0);
      Write(sid, std::vector<uint8>(bytes, 0xee));
      VKRResourceView *view = View(sid, d);
      EXPECT_NE(view, nullptr);
      SVGA3dVolumeBox box = { x, 9, 9, w, 9, 9 };
      // The box clear takes its colour as raw words, so the floats are passed by bit pattern. 9.0f
      // must arrive as 0x41100000; a cast would hand over the integer 9 instead.
      uint32 bits[4];
      memcpy(bits, f, sizeof bits);
      VKRClearUAV_DXClearUAViewBox(1, nullptr, nullptr, view, &box, bits);
      return Read(sid);
   }
   // Builds the wanted contents: 0xee throughout, with `fill` laid over it from byte `from`. The
   // copy does not grow the vector, so `from` plus the fill's size must not exceed `bytes`.
   static std::vector<uint8> Expect(uint32 bytes, uint32 from, const std::vector<uint8> &fill)
   {
      std::vector<uint8> e(bytes, 0xee);
      std::copy(fill.begin(), fill.end(), e.begin() + from);
      return e;
   }
};

TEST_F(ClearUAVTest, ByteBuffersFillOrUseTheMetaFill)
{
   // An 8-bit channel keeps the low byte of its word, so 0x1ab is stored as 0xab. The other three
   // words belong to channels that R8 lacks and must not show up.
   const uint32 v[4] = { 0x1ab, 2, 3, 4 };
   /* From element 4, 8 elements: a plain fill of 8 bytes at offset 4. */
   const uint32 uses = enc->meta.useCount;
   EXPECT_EQ(ClearBuffer(32, BufferViewDesc(VKR_VIEW_UAV, SVGA3D_R8_UINT, 4, 8), v),
             Expect(32, 4, std::vector<uint8>(8, 0xab)));
   // The bytes alone cannot tell which path ran, so the use count does. vkCmdFillBuffer needs an
   // offset and size that are multiples of 4: 4 and 8 qualify here, while 3 and 9 below do not.
   EXPECT_EQ(enc->meta.useCount, uses);
   /* From element 3: the meta fill writes exactly the view's bytes. */
   EXPECT_EQ(ClearBuffer(32, BufferViewDesc(VKR_VIEW_UAV, SVGA3D_R8_UINT, 3, 9), v),
             Expect(32, 3, std::vector<uint8>(9, 0xab)));
   EXPECT_EQ(enc->meta.useCount, uses + 1);
}

TEST_F(ClearUAVTest, WideElements)
{
   /* Four equal words are a plain fill; different ones need the meta fill. */
   const uint32 same[4] = { 0x01020304, 0x01020304, 0x01020304, 0x01020304 };
   // One 16-byte element, each word in little-endian order. The view takes two of them from
   // element 1, which is bytes 16 to 47.
   std::vector<uint8> row = { 4, 3, 2, 1, 4, 3, 2, 1, 4, 3, 2, 1, 4, 3, 2, 1 };
   std::vector<uint8> two(row);
   two.insert(two.end(), row.begin(), row.end());
   EXPECT_EQ(ClearBuffer(64, BufferViewDesc(VKR_VIEW_UAV, SVGA3D_R32G32B32A32_UINT, 1, 2), same),
             Expect(64, 16, two));
   const uint32 diff[4] = { 1, 2, 3, 4 };
   std::vector<uint8> d = { 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0 };
   EXPECT_EQ(ClearBuffer(64, BufferViewDesc(VKR_VIEW_UAV, SVGA3D_R32G32B32A32_UINT, 2, 1), diff),
             Expect(64, 32, d));
   /* 16-bit channels keep their low halves; a 4-byte element is always a plain fill. */
   const uint32 halves[4] = { 0x12345, 0x6789a, 0, 0 };
   // 0x12345 keeps 0x2345 and 0x6789a keeps 0x789a, so each element is the single word 0x789a2345.
   // This is why one repeated 32-bit fill value is enough for the format.
   std::vector<uint8> h = { 0x45, 0x23, 0x9a, 0x78, 0x45, 0x23, 0x9a, 0x78 };
   EXPECT_EQ(ClearBuffer(16, BufferViewDesc(VKR_VIEW_UAV, SVGA3D_R16G16_UINT, 1, 2), halves),
             Expect(16, 4, h));
}

TEST_F(ClearUAVTest, StructuredBuffersFillWholeElementsWithTheFirstWord)
{
   QELRenderOpsSurfaceDesc desc = {};
   desc.format = SVGA3D_BUFFER;
   desc.width = 96;
   desc.height = desc.depth = desc.numMipLevels = desc.arraySize = desc.sampleCount = 1;
   desc.type = QELRENDEROPS_TYPE_BUFFER;
   desc.kind = QELRenderOpsSurface_Replay;
   desc.bindFlags = kUav;
   desc.miscFlags = QELRENDEROPS_MISC_STRUCTURED_BUFFER;
   // With a stride of 12 the 96 bytes hold 8 elements. View offsets and counts are in these
   // elements: first 2 and count 3 mean bytes 24 to 59.
   desc.bufferStride = 12;
   uint32 sid = Define(desc);
   Write(sid, std::vector<uint8>(96, 0xee));
   VKRResourceView *view = View(sid, BufferViewDesc(VKR_VIEW_UAV, SVGA3D_BUFFER, 2, 3));
   ASSERT_NE(view, nullptr);
   const uint32 v[4] = { 0x11223344, 5, 6, 7 };
   VKRClearUAV_DXClearUAViewUint(1, nullptr, nullptr, view, v);
   std::vector<uint8> fill;
   // Three elements of 12 bytes are nine words, and each must hold v[0]. A clear that spread 5, 6
   // and 7 over an element's later words would fail here.
   for (uint32 i = 0; i < 9; i++) {
      fill.insert(fill.end(), { 0x44, 0x33, 0x22, 0x11 });
   }
   EXPECT_EQ(Read(sid), Expect(96, 24, fill));
}

TEST_F(ClearUAVTest, BoxClearsConvertFloatsForIntegerBuffers)
{
   // `element` is one cleared element as stored. In the 10-10-10-2 case, 1023.5 truncates to
   // 0x3ff, 2 lands at bit 10 as 0x800 and 7.5 is clamped to 3 at bit 30. Together they give
   // 0xc0000bff, or ff 0b 00 c0 in memory.
   struct Case {
      const char *name;
      uint32 format;
      float f[4];
      std::vector<uint8> element;
   } cases[] = {
      { "sint16 saturates", SVGA3D_R16_SINT, { 40000.0f, 0, 0, 0 }, { 0xff, 0x7f } },
      { "sint16 negative", SVGA3D_R16_SINT, { -40000.0f, 0, 0, 0 }, { 0x00, 0x80 } },
      { "sint8 truncates toward zero", SVGA3D_R8_SINT, { -3.7f, 0, 0, 0 }, { 0xfd } },
      { "uint8 NaN and negatives are 0", SVGA3D_R8G8B8A8_UINT, { NAN, -5.0f, 300.0f, 7.9f },
        { 0, 0, 255, 7 } },
      { "10-10-10-2 alpha clamps to 3", SVGA3D_R10G10B10A2_UINT, { 1023.5f, 2.0f, 0.0f, 7.5f },
        { 0xff, 0x0b, 0x00, 0xc0 } },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      const uint32 size = (uint32)c.element.size();
      /* Elements 1 and 2 of a view starting at element 2: the box's y, z, h and d do not count. */
      std::vector<uint8> out =
         BoxClearBuffer(64, BufferViewDesc(VKR_VIEW_UAV, c.format, 2, 8), 1, 2, c.f);
      std::vector<uint8> fill(c.element);
      fill.insert(fill.end(), c.element.begin(), c.element.end());
      // The box's x counts from the start of the view, not of the buffer: view element 2 plus x of
      // 1 is buffer element 3. For a 2-byte format the fill therefore begins at byte 6.
      EXPECT_EQ(out, Expect(64, 3 * size, fill));
   }
}

TEST_F(ClearUAVTest, BoxesPastTheViewAreCut)
{
   const float f[4] = { 9.0f, 0, 0, 0 };
   /* The view holds elements 4..11 of 16; a box from element 6 of width 100 clears 6..11. */
   std::vector<uint8> out =
      BoxClearBuffer(64, BufferViewDesc(VKR_VIEW_UAV, SVGA3D_R32_UINT, 4, 8), 2, 100, f);
   // Six elements of 4 bytes from buffer element 6 are bytes 24 to 47. Elements 12 to 15 lie in
   // the buffer but outside the view, and must keep 0xee.
   std::vector<uint8> fill;
   for (uint32 i = 0; i < 6; i++) {
      fill.insert(fill.end(), { 9, 0, 0, 0 });
   }
   EXPECT_EQ(out, Expect(64, 24, fill));
   /* A box that starts past the view clears nothing. */
   EXPECT_EQ(BoxClearBuffer(64, BufferViewDesc(VKR_VIEW_UAV, SVGA3D_R32_UINT, 4, 8), 8, 4, f),
             std::vector<uint8>(64, 0xee));
   // Here x plus the width wraps in 32 bits: 0xfffffff0 + 0x20 is 0x10. An end computed that way
   // would hide that the box starts far past the view, so the start has to be checked without
   // relying on the sum.
   EXPECT_EQ(BoxClearBuffer(64, BufferViewDesc(VKR_VIEW_UAV, SVGA3D_R32_UINT, 4, 8),
                            0xfffffff0u, 0x20, f),
             std::vector<uint8>(64, 0xee));
}

TEST_F(ClearUAVTest, ImagesClearInFloatAndInteger)
{
   /* A float view in the surface's own format: an image clear with the floats. */
   uint32 f32 = Define2D(SVGA3D_R32_FLOAT, 4, 4, kUav);
   VKRResourceView *fv = View(f32, ViewDesc(VKR_VIEW_UAV, SVGA3D_R32_FLOAT, 2));
   ASSERT_NE(fv, nullptr);
   const float value[4] = { 0.625f, 1, 2, 3 };
   VKRClearUAV_DXClearUAViewFloat(1, nullptr, nullptr, fv, value);
   std::vector<uint8> img = Read(f32);
   for (size_t i = 0; i < img.size(); i += 4) {
      float x;
      memcpy(&x, &img[i], 4);
      // An exact comparison is sound because 0.625 is 1/2 + 1/8, which a float holds without
      // rounding.
      ASSERT_EQ(x, 0.625f) << i;
   }

   /* Unsigned values are packed into the format and cleared as integers. */
   uint32 u8 = Define2D(SVGA3D_R8G8B8A8_UINT, 4, 4, kUav);
   VKRResourceView *uv = View(u8, ViewDesc(VKR_VIEW_UAV, SVGA3D_R8G8B8A8_UINT, 2));
   ASSERT_NE(uv, nullptr);
   // Integer clears keep the low bits of each word, so 0x101 becomes 1. This differs from the
   // float box clears above, which saturate and turn 300 into 255.
   const uint32 u[4] = { 0x101, 2, 0xfe, 0xff };
   VKRClearUAV_DXClearUAViewUint(1, nullptr, nullptr, uv, u);
   std::vector<uint8> expect;
   for (uint32 i = 0; i < 16; i++) {
      expect.insert(expect.end(), { 1, 2, 0xfe, 0xff });
   }
   EXPECT_EQ(Read(u8), expect);

   /* 32-bit unsigned channels are cleared as they are. */
   uint32 un = Define2D(SVGA3D_R32_UINT, 2, 2, kUav);
   VKRResourceView *rv = View(un, ViewDesc(VKR_VIEW_UAV, SVGA3D_R32_UINT, 2));
   // All 32 bits of this value are significant and a float carries 24, so a clear that passed it
   // through a float would read back a different number.
   const uint32 big[4] = { 0xdeadbeef, 0, 0, 0 };
   VKRClearUAV_DXClearUAViewUint(1, nullptr, nullptr, rv, big);
   std::vector<uint8> words = Read(un);
   for (size_t i = 0; i < words.size(); i += 4) {
      uint32 w;
      memcpy(&w, &words[i], 4);
      ASSERT_EQ(w, 0xdeadbeefu);
   }
}

TEST_F(ClearUAVTest, PackingAndFormatTables)
{
   // Each word is cut to its channel's width and shifted into place. For R11G11B10, 0xfff becomes
   // 0x7ff, 1 moves to bit 11 and 0x3ff to bit 22, giving 0xffc00fff. A8 takes the fourth word.
   // The R8 and R16 rows expect all four channels packed, although those formats have one.
   struct Pack {
      uint32 format;
      uint32 v[4];
      std::vector<uint8> bytes;
   } packs[] = {
      { SVGA3D_R11G11B10_FLOAT, { 0xfff, 0x1, 0x3ff, 0 }, { 0xff, 0x0f, 0xc0, 0xff } },
      { SVGA3D_R10G10B10A2_UNORM, { 0x3ff, 0, 0, 3 }, { 0xff, 0x03, 0x00, 0xc0 } },
      { SVGA3D_A8_UNORM, { 1, 2, 3, 0x1ff }, { 0xff } },
      { SVGA3D_BUFFER, { 7, 8, 9, 10 }, { 7, 0, 0, 0 } },
      { SVGA3D_R8_UINT, { 0x101, 2, 3, 4 }, { 1, 2, 3, 4 } },
      { SVGA3D_R16_UINT, { 0x10001, 2, 3, 4 }, { 1, 0, 2, 0, 3, 0, 4, 0 } },
   };
   for (const Pack &p : packs) {
      uint8 out[16] = {};
      uint32 n = VKRClearUAV_PackUint(p.format, p.v, out);
      // The vector is cut at the returned size, so the comparison checks the byte count as well as
      // the bytes.
      EXPECT_EQ(std::vector<uint8>(out, out + n), p.bytes) << p.format;
   }
   EXPECT_EQ(VKRClearUAV_SvgaFormatOfVkFormat(VK_FORMAT_R8G8B8A8_UNORM), 68u);
   EXPECT_EQ(VKRClearUAV_SvgaFormatOfVkFormat(VK_FORMAT_R32G32B32A32_SFLOAT), 122u);
   EXPECT_EQ(VKRClearUAV_SvgaFormatOfVkFormat(VKR_FORMAT_A8_UNORM_KHR), (uint32)SVGA3D_A8_UNORM);
   // 0 is the answer for a format that the lookup does not map, as with this depth format.
   EXPECT_EQ(VKRClearUAV_SvgaFormatOfVkFormat(VK_FORMAT_D32_SFLOAT), 0u);
}

}  // namespace

namespace {

TEST_F(ClearUAVTest, HalfWordElementsThroughTheMetaFill)
{
   /* Two 8-bit channels make a 2-byte element; an odd first element needs the meta fill. */
   const uint32 v[4] = { 0x12, 0x34, 0x56, 0x78 };
   std::vector<uint8> fill;
   // Three 2-byte elements from element 1 cover bytes 2 to 7. Neither the offset 2 nor the size 6
   // is a multiple of 4, and 0x56 and 0x78 have no channel to go to.
   for (uint32 i = 0; i < 3; i++) {
      fill.insert(fill.end(), { 0x12, 0x34 });
   }
   EXPECT_EQ(ClearBuffer(16, BufferViewDesc(VKR_VIEW_UAV, SVGA3D_R8G8_UINT, 1, 3), v),
             Expect(16, 2, fill));
}

}  // namespace

namespace {

TEST_F(ClearUAVTest, ImageBoxClearsOnlyTheRectangle)
{
   uint32 sid = Define2D(SVGA3D_R32_UINT, 8, 4, kUav);
   Write(sid, std::vector<uint8>(8 * 4 * 4, 0));
   VKRResourceView *view = View(sid, ViewDesc(VKR_VIEW_UAV, SVGA3D_R32_UINT, 2));
   ASSERT_NE(view, nullptr);
   const float f[4] = { 7.0f, 0, 0, 0 };
   uint32 bits[4];
   memcpy(bits, f, sizeof bits);
   // The order is x, y, z, w, h, d. On an image y and h count too, unlike on a buffer: this box
   // covers columns 2 to 4 of rows 1 and 2.
   SVGA3dVolumeBox box = { 2, 1, 0, 3, 2, 1 };
   VKRClearUAV_DXClearUAViewBox(1, nullptr, nullptr, view, &box, bits);
   VKRCommandEncoder_SetFramebuffer(enc, 0, 0, nullptr, nullptr);
   std::vector<uint8> img = Read(sid);
   for (uint32 y = 0; y < 4; y++) {
      for (uint32 x = 0; x < 8; x++) {
         uint32 w;
         memcpy(&w, &img[(y * 8 + x) * 4], 4);
         const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
         EXPECT_EQ(w, inside ? 7u : 0u) << x << "," << y;
      }
   }
}

TEST_F(ClearUAVTest, MetaFillsThatRunThePoolDryResetItAndGoOn)
{
   uint32 sid = DefineBuffer(32, kUav, 0);
   Write(sid, std::vector<uint8>(32, 0xee));
   // First element 3 and 9 bytes keep every clear off the plain fill path, which would take no
   // descriptor set and never empty the pool.
   VKRResourceView *view = View(sid, BufferViewDesc(VKR_VIEW_UAV, SVGA3D_R8_UINT, 3, 9));
   ASSERT_NE(view, nullptr);
   /* One set a fill, all in one command buffer: the pool runs dry, then every set is new. */
   const uint32 resets = enc->counts.numDescriptorPoolResets;
   uint32 fills = 0;
   // The loop stops at the first reset. The limit of 20000 keeps it finite if no reset comes, in
   // which case the check after it fails.
   for (; enc->counts.numDescriptorPoolResets == resets && fills < 20000; fills++) {
      const uint32 v[4] = { fills & 0xff, 0, 0, 0 };
      VKRClearUAV_DXClearUAViewUint(1, nullptr, nullptr, view, v);
   }
   EXPECT_EQ(enc->counts.numDescriptorPoolResets, resets + 1);
   // These fills run after the reset, to show that sets can still be taken from the pool and that
   // recording carries on.
   for (uint32 i = 0; i < 3; i++, fills++) {
      const uint32 v[4] = { fills & 0xff, 0, 0, 0 };
      VKRClearUAV_DXClearUAViewUint(1, nullptr, nullptr, view, v);
   }
   // `fills` has already moved past the last clear, so that clear wrote the low byte of fills - 1.
   // Finding it in all nine bytes shows that the last fill recorded took effect last, across the
   // reset.
   EXPECT_EQ(Read(sid), Expect(32, 3, std::vector<uint8>(9, (uint8)(fills - 1))));
}

}  // namespace
