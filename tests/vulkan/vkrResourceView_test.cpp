/*
 * Resource views on the software device: every kind over real surfaces,
 * sub-ranges and aspects, buffer views and their bounds, the hidden UAV
 * counter with its structure counts, and the view cache.
 */
#include "public/svga3d_formats.h"
#include "lib/lrucache/lruCache.h"
#include "renderers/vulkan/vkrFormat.h"
#include "tests/vulkan/vkViewEnv.h"

#include <cstring>

namespace {

using vktest::ViewEnv;

constexpr uint32 kSrv = QELRENDEROPS_BIND_SHADER_RESOURCE;
constexpr uint32 kRt = QELRENDEROPS_BIND_RENDER_TARGET;
constexpr uint32 kDs = QELRENDEROPS_BIND_DEPTH_STENCIL;
constexpr uint32 kUav = QELRENDEROPS_BIND_UNORDERED_ACCESS;

class ResourceViewTest : public ViewEnv {
protected:
   // Starts from Desc2D and overrides type, depth, mips and layers; the remaining fields keep what
   // Desc2D gave them. For cubes, layers counts faces: 6 is one cube and 12 is an array of two.
   uint32 DefineImage(uint32 type, uint32 format, uint32 w, uint32 h, uint32 depth, uint32 mips,
                      uint32 layers, uint32 bind)
   {
      QELRenderOpsSurfaceDesc d = Desc2D(format, w, h, bind);
      d.type = type;
      d.depth = depth;
      d.numMipLevels = mips;
      d.arraySize = layers;
      return Define(d);
   }

   // The width of a buffer is its size in bytes, not its element count: 512 bytes with a stride of
   // 16 hold 32 elements. The dimensions and counts that mean nothing for a buffer are set to 1
   // rather than left at 0.
   uint32 DefineStructured(uint32 bytes, uint32 stride, uint32 bind)
   {
      QELRenderOpsSurfaceDesc d = {};
      d.format = SVGA3D_BUFFER;
      d.width = bytes;
      d.height = d.depth = d.numMipLevels = d.arraySize = d.sampleCount = 1;
      d.type = QELRENDEROPS_TYPE_BUFFER;
      d.kind = QELRenderOpsSurface_Replay;
      d.bindFlags = (uint16)bind;
      d.miscFlags = QELRENDEROPS_MISC_STRUCTURED_BUFFER;
      d.bufferStride = stride;
      return Define(d);
   }

   // Reads the whole surface back and picks out one 32-bit word. memcpy is used so that the offset
   // needs no alignment; the caller must keep offset + 4 within the surface, as nothing here
   // checks it.
   uint32 ReadWord(uint32 sid, uint32 offset)
   {
      std::vector<uint8> bytes = Read(sid);
      uint32 w;
      memcpy(&w, bytes.data() + offset, 4);
      return w;
   }
};

/* One row per view: what the view module must make of it over a fresh surface. */
struct ImageViewCase {
   const char *name;
   // These go to DefineImage in this order to make the surface; desc then describes the view over
   // it.
   uint32 type, format, w, h, depth, mips, layers, bind;
   Shim3DViewDesc desc;
   VkImageViewType viewType;
   // The expected VKR_DSV_ bits, which say which aspects a depth view has and which are read-only.
   // It is 0 in the rows for other kinds of view.
   uint8 viewFlags;
   // Expected to be 1 only where a UAV covers part of the depth of its mip.
   uint8 partial3D;
};

TEST_F(ResourceViewTest, EveryKindOverRealSurfaces)
{
   using VT = ResourceViewTest;
   // The ViewDesc arguments after the format are the dimension, first mip, mip count, first slice
   // and slice count. So "2, 1, 2" is a 2D view of mips 1 and 2, and "4, 0, 1, 0, 12" is a cube
   // view of mip 0 over 12 faces, which is expected to become a cube array.
   const ImageViewCase cases[] = {
      { "srv mips 1..2 of 4", QELRENDEROPS_TYPE_2D, SVGA3D_R8G8B8A8_UNORM, 16, 16, 1, 4, 1, kSrv,
        VT::ViewDesc(VKR_VIEW_SRV, SVGA3D_R8G8B8A8_UNORM, 2, 1, 2), VK_IMAGE_VIEW_TYPE_2D, 0, 0 },
      { "srv slices 1..2 of an array", QELRENDEROPS_TYPE_2D, SVGA3D_R8G8B8A8_UNORM, 8, 8, 1, 1, 4,
        kSrv, VT::ViewDesc(VKR_VIEW_SRV, SVGA3D_R8G8B8A8_UNORM, 2, 0, 1, 1, 2),
        VK_IMAGE_VIEW_TYPE_2D_ARRAY, 0, 0 },
      { "srv cube", QELRENDEROPS_TYPE_CUBE, SVGA3D_R8G8B8A8_UNORM, 8, 8, 1, 1, 6, kSrv,
        VT::ViewDesc(VKR_VIEW_SRV, SVGA3D_R8G8B8A8_UNORM, 4, 0, 1, 0, 6), VK_IMAGE_VIEW_TYPE_CUBE,
        0, 0 },
      { "srv cube array", QELRENDEROPS_TYPE_CUBE, SVGA3D_R8G8B8A8_UNORM, 8, 8, 1, 1, 12, kSrv,
        VT::ViewDesc(VKR_VIEW_SRV, SVGA3D_R8G8B8A8_UNORM, 4, 0, 1, 0, 12),
        VK_IMAGE_VIEW_TYPE_CUBE_ARRAY, 0, 0 },
      { "srv volume", QELRENDEROPS_TYPE_VOLUME, SVGA3D_R32_FLOAT, 8, 8, 4, 1, 1, kSrv,
        VT::ViewDesc(VKR_VIEW_SRV, SVGA3D_R32_FLOAT, 3), VK_IMAGE_VIEW_TYPE_3D, 0, 0 },
      { "rtv slice 2 of a volume", QELRENDEROPS_TYPE_VOLUME, SVGA3D_R8G8B8A8_UNORM, 8, 8, 4, 1, 1,
        kRt, VT::ViewDesc(VKR_VIEW_RTV, SVGA3D_R8G8B8A8_UNORM, 3, 0, 1, 2, 1),
        VK_IMAGE_VIEW_TYPE_2D, 0, 0 },
      { "rtv mip 1", QELRENDEROPS_TYPE_2D, SVGA3D_R8G8B8A8_UNORM, 16, 16, 1, 2, 1, kRt,
        VT::ViewDesc(VKR_VIEW_RTV, SVGA3D_R8G8B8A8_UNORM, 2, 1, 1), VK_IMAGE_VIEW_TYPE_2D, 0, 0 },
      { "dsv depth-stencil", QELRENDEROPS_TYPE_2D, SVGA3D_D24_UNORM_S8_UINT, 8, 8, 1, 1, 1, kDs,
        VT::ViewDesc(VKR_VIEW_DSV, SVGA3D_D24_UNORM_S8_UINT, 2), VK_IMAGE_VIEW_TYPE_2D,
        VKR_DSV_HAS_DEPTH | VKR_DSV_HAS_STENCIL, 0 },
      { "dsv depth read-only keeps stencil", QELRENDEROPS_TYPE_2D, SVGA3D_D24_UNORM_S8_UINT, 8, 8,
        1, 1, 1, kDs,
        [] {
           Shim3DViewDesc d = VT::ViewDesc(VKR_VIEW_DSV, SVGA3D_D24_UNORM_S8_UINT, 2);
           // Only depth is made read-only. The format also has stencil, which stays writable, so
           // the stencil read-only bit is not expected in this row.
           d.flags = VKR_VIEW_DESC_DEPTH_READONLY;
           return d;
        }(),
        VK_IMAGE_VIEW_TYPE_2D, VKR_DSV_DEPTH_READONLY | VKR_DSV_HAS_DEPTH | VKR_DSV_HAS_STENCIL,
        0 },
      { "dsv read-only depth of a depth-only format", QELRENDEROPS_TYPE_2D, SVGA3D_D32_FLOAT, 8,
        8, 1, 1, 1, kDs,
        [] {
           Shim3DViewDesc d = VT::ViewDesc(VKR_VIEW_DSV, SVGA3D_D32_FLOAT, 2);
           // The same flag on a format without stencil: the expected flags add the stencil
           // read-only bit and leave out the one that says stencil exists.
           d.flags = VKR_VIEW_DESC_DEPTH_READONLY;
           return d;
        }(),
        VK_IMAGE_VIEW_TYPE_2D, VKR_DSV_DEPTH_READONLY | VKR_DSV_STENCIL_READONLY | VKR_DSV_HAS_DEPTH,
        0 },
      { "srv R32_FLOAT of a depth surface", QELRENDEROPS_TYPE_2D, SVGA3D_D32_FLOAT, 8, 8, 1, 1, 1,
        kDs | kSrv, VT::ViewDesc(VKR_VIEW_SRV, SVGA3D_R32_FLOAT, 2), VK_IMAGE_VIEW_TYPE_2D, 0, 0 },
      { "uav 2D", QELRENDEROPS_TYPE_2D, SVGA3D_R32_UINT, 8, 8, 1, 1, 1, kUav,
        VT::ViewDesc(VKR_VIEW_UAV, SVGA3D_R32_UINT, 2), VK_IMAGE_VIEW_TYPE_2D, 0, 0 },
      { "uav depth slices 2-3 of 8 is partial", QELRENDEROPS_TYPE_VOLUME, SVGA3D_R32_FLOAT, 4, 4,
        8, 1, 1, kUav, VT::ViewDesc(VKR_VIEW_UAV, SVGA3D_R32_FLOAT, 3, 0, 1, 2, 2),
        VK_IMAGE_VIEW_TYPE_3D, 0, 1 },
      { "uav over all 4 slices of mip 1 is whole", QELRENDEROPS_TYPE_VOLUME, SVGA3D_R32_FLOAT, 4,
        4, 8, 2, 1, kUav, VT::ViewDesc(VKR_VIEW_UAV, SVGA3D_R32_FLOAT, 3, 1, 1, 0, 4),
        VK_IMAGE_VIEW_TYPE_3D, 0, 0 },
   };
   for (const ImageViewCase &c : cases) {
      SCOPED_TRACE(c.name);
      // A fresh surface for each row, so that the view count below can be exactly 1.
      uint32 sid = DefineImage(c.type, c.format, c.w, c.h, c.depth, c.mips, c.layers, c.bind);
      VKRResourceView *v = View(sid, c.desc);
      ASSERT_NE(v, nullptr);
      // A view holds either an image view or a buffer view; over an image the buffer handle must
      // stay null.
      EXPECT_NE(v->imageView, (VkImageView)VK_NULL_HANDLE);
      EXPECT_EQ(v->bufferView, (VkBufferView)VK_NULL_HANDLE);
      // One slice of a volume as a render target becomes a 2D view, while a UAV over a volume
      // remains a 3D view whatever slices were asked for.
      EXPECT_EQ(v->viewType, (uint32)c.viewType);
      EXPECT_EQ(v->viewFlags, c.viewFlags);
      // A Vulkan 3D view spans the full depth of its mip, so a narrower slice range has to be
      // noted separately. Slices 2-3 of an 8-deep mip 0 are 2 of 8, hence partial. Mip 1 of the
      // same depth has 8 / 2 = 4 slices, so slices 0-3 are the whole of it.
      EXPECT_EQ(v->partial3D, c.partial3D);
      EXPECT_EQ(v->surface, Surface(sid));
      EXPECT_EQ(Surface(sid)->viewCount, 1u);
   }
   // Checked once after the loop, so a validation message from an earlier row still fails the
   // test, and the log is printed to show which.
   EXPECT_FALSE(vktest::HasValidationMessage(LogText())) << LogText();
}

TEST_F(ResourceViewTest, DepthViewsByColourFormatTakeTheDepthFormat)
{
   uint32 sid = DefineImage(QELRENDEROPS_TYPE_2D, SVGA3D_D32_FLOAT, 8, 8, 1, 1, 1, kDs | kSrv);
   // The rest of the test only makes sense if the device holds the surface in this depth format,
   // hence the assertion.
   ASSERT_EQ(Surface(sid)->vkFormat, (uint32)VK_FORMAT_D32_SFLOAT);
   VKRResourceView *v = View(sid, ViewDesc(VKR_VIEW_SRV, SVGA3D_R32_FLOAT, 2));
   ASSERT_NE(v, nullptr);
   // The view was asked for as R32_FLOAT but reports the surface's depth format. Vulkan does not
   // let a depth image be viewed through a colour format, so the request has to be replaced.
   EXPECT_EQ(v->format, (uint32)SVGA3D_D32_FLOAT);
   EXPECT_EQ(v->vkFormat, VK_FORMAT_D32_SFLOAT);
}

TEST_F(ResourceViewTest, ViewsCountOnTheirSurfaceAndGoBeforeIt)
{
   uint32 sid = Define2D(SVGA3D_R8G8B8A8_UNORM, 8, 8, kSrv | kRt);
   VKRResourceView *a = View(sid, ViewDesc(VKR_VIEW_SRV, SVGA3D_R8G8B8A8_UNORM, 2));
   VKRResourceView *b = View(sid, ViewDesc(VKR_VIEW_RTV, SVGA3D_R8G8B8A8_UNORM, 2));
   ASSERT_NE(a, nullptr);
   ASSERT_NE(b, nullptr);
   EXPECT_EQ(Surface(sid)->viewCount, 2u);
   // No GPU work uses the surface yet, so the view goes at once and the count drops from 2 to 1.
   DestroyView(a);
   EXPECT_EQ(Surface(sid)->viewCount, 1u);

   /* A view whose surface the GPU still uses waits for that work. */
   std::vector<uint8> data = Pattern(8 * 8 * 4, 3);
   Write(sid, data);
   // Without pending work the next destroy would be immediate and the deferral would not be
   // tested.
   ASSERT_TRUE(VKRCommandEncoder_HasPendingWork(enc));
   DestroyView(b);
   // The view still counts on its surface while its destruction waits. The flush and sync below
   // retires the work, and only then does the count reach 0.
   EXPECT_EQ(Surface(sid)->viewCount, 1u);
   VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
   EXPECT_EQ(Surface(sid)->viewCount, 0u);
   // The deferred destruction must not disturb the upload that was queued before it.
   EXPECT_EQ(Read(sid), data);
}

/* Buffer views: element sizes, alignment and the bounds of the buffer. */
TEST_F(ResourceViewTest, BufferViewsStayInsideTheirBuffer)
{
   const uint32 tbuf = DefineBuffer(256, kSrv | kUav, 0);
   struct Case {
      const char *name;
      // The last two arguments of BufferViewDesc are the first element and the element count, both
      // in elements of the view's format.
      Shim3DViewDesc desc;
      // Offset is first element times element size: 2 * 16 = 32, 3 * 4 = 12, 5 * 1 = 5, 60 * 4 =
      // 240. Element 64 starts at 256, exactly the end of the buffer, and is refused. 0x40000000 *
      // 4 is 2^32, which would wrap to offset 0 in 32 bits and look valid, so that row guards the
      // multiplication.
      uint32 byteOffset; /* ~0u: refused */
   } cases[] = {
      { "float4 srv", BufferViewDesc(VKR_VIEW_SRV, SVGA3D_R32G32B32A32_FLOAT, 2, 4), 32 },
      { "uint uav from element 3", BufferViewDesc(VKR_VIEW_UAV, SVGA3D_R32_UINT, 3, 8), 12 },
      { "byte srv at an odd element", BufferViewDesc(VKR_VIEW_SRV, SVGA3D_R8_UINT, 5, 7), 5 },
      { "range past the end is cut", BufferViewDesc(VKR_VIEW_SRV, SVGA3D_R32_UINT, 60, 100), 240 },
      { "first element past the end", BufferViewDesc(VKR_VIEW_SRV, SVGA3D_R32_UINT, 64, 1), ~0u },
      { "far past the end", BufferViewDesc(VKR_VIEW_UAV, SVGA3D_R32_UINT, 0x40000000, 4), ~0u },
   };
   for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      // Cleared for each row, so that a message found below belongs to this row and not to an
      // earlier one.
      ClearLog();
      VKRResourceView *v = View(tbuf, c.desc);
      // A refused view is null and leaves a log message; the caller has to expect null for ranges
      // that come from the guest.
      if (c.byteOffset == ~0u) {
         EXPECT_EQ(v, nullptr);
         EXPECT_NE(LogText().find("Vulkan Renderer: Buffer view out of range"), std::string::npos);
         continue;
      }
      ASSERT_NE(v, nullptr);
      EXPECT_NE(v->bufferView, (VkBufferView)VK_NULL_HANDLE);
      EXPECT_EQ(v->viewType, VKR_VIEW_TYPE_BUFFER);
      EXPECT_EQ(v->byteOffset, c.byteOffset);
      EXPECT_FALSE(vktest::HasValidationMessage(LogText())) << LogText();
   }
   // The four accepted rows still count on the buffer; the two refused ones left nothing behind.
   EXPECT_EQ(Surface(tbuf)->viewCount, 4u);

   /* Structured views read R32_UINT texels; the element is the stride. */
   const uint32 sbuf = DefineStructured(512, 16, kSrv | kUav);
   // Starts at element 3 of a stride of 16, so the byte offset is 3 * 16 = 48, although the texels
   // are only 4 bytes wide.
   VKRResourceView *s = View(sbuf, BufferViewDesc(VKR_VIEW_SRV, SVGA3D_BUFFER, 3, 5));
   ASSERT_NE(s, nullptr);
   EXPECT_EQ(s->vkFormat, VK_FORMAT_R32_UINT);
   EXPECT_EQ(s->byteOffset, 48u);
}

TEST_F(ResourceViewTest, UavImageViewOfTheOtherArrayness)
{
   uint32 sid = DefineImage(QELRENDEROPS_TYPE_2D, SVGA3D_R32_UINT, 8, 8, 1, 1, 3, kUav);
   // Slice 1 alone, so the view's own image view is not an array. A shader that declares an array
   // needs a second one over the same slice.
   VKRResourceView *one = View(sid, ViewDesc(VKR_VIEW_UAV, SVGA3D_R32_UINT, 2, 0, 1, 1, 1));
   ASSERT_NE(one, nullptr);
   EXPECT_EQ(VKRResourceView_GetUAVImageView(one, FALSE), one->imageView);
   // Asking for the arrayed form makes another image view. The repeated call below must return the
   // same handle rather than make a new one each time.
   VkImageView arrayed = VKRResourceView_GetUAVImageView(one, TRUE);
   EXPECT_NE(arrayed, one->imageView);
   EXPECT_EQ(VKRResourceView_GetUAVImageView(one, TRUE), arrayed);

   // With two slices the roles swap: the view's own image view is the arrayed one, and the
   // non-arrayed form is the extra.
   VKRResourceView *two = View(sid, ViewDesc(VKR_VIEW_UAV, SVGA3D_R32_UINT, 2, 0, 1, 1, 2));
   ASSERT_NE(two, nullptr);
   EXPECT_EQ(VKRResourceView_GetUAVImageView(two, TRUE), two->imageView);
   EXPECT_NE(VKRResourceView_GetUAVImageView(two, FALSE), two->imageView);
}

TEST_F(ResourceViewTest, StructureCounts)
{
   const uint32 sbuf = DefineStructured(256, 4, kUav);
   const uint32 out = DefineBuffer(64, 0, 0);
   // Fills the destination with 0xee so that words which no copy should reach can be told from
   // written ones.
   Write(out, std::vector<uint8>(64, 0xee));

   /* The initial value all ones stores 0; others are stored as given. */
   Shim3DViewDesc d = BufferViewDesc(VKR_VIEW_UAV, SVGA3D_BUFFER, 0, 64, VKR_VIEW_DESC_APPEND);
   d.initialCount = 0xffffffffu;
   VKRResourceView *zero = View(sbuf, d);
   // Reuses the description for a second view of the same buffer with the other counter flag. Each
   // view has a count of its own: the two read back as 0 and 7.
   d.flags = VKR_VIEW_DESC_COUNTER;
   d.initialCount = 7;
   VKRResourceView *seven = View(sbuf, d);
   ASSERT_NE(zero, nullptr);
   ASSERT_NE(seven, nullptr);
   ASSERT_NE(zero->counterBuffer, (VkBuffer)VK_NULL_HANDLE);
   EXPECT_EQ(VKRResourceView_DXReadbackStructureCount(0, nullptr, nullptr, zero), 0u);
   EXPECT_EQ(VKRResourceView_DXReadbackStructureCount(0, nullptr, nullptr, seven), 7u);

   /* The counter reaches a buffer through a GPU copy; then the count reads back after a wait. */
   VKRResourceView_DXCopyStructureCount(0, nullptr, nullptr, seven, out, 8);
   // The copy leaves its access recorded on the view, so that a later use of the counter can be
   // ordered after it.
   EXPECT_EQ(seven->counterLastAccess, (VkAccessFlags)VK_ACCESS_TRANSFER_READ_BIT);
   ASSERT_TRUE(VKRCommandEncoder_HasPendingWork(enc));
   // With the copy still pending, the readback has to submit and wait for the GPU, so no work is
   // left afterwards and the recorded access is back to 0.
   EXPECT_EQ(VKRResourceView_DXReadbackStructureCount(0, nullptr, nullptr, seven), 7u);
   EXPECT_FALSE(VKRCommandEncoder_HasPendingWork(enc));
   EXPECT_EQ(seven->counterLastAccess, 0u);
   EXPECT_EQ(ReadWord(out, 8), 7u);

   /* A count just set reads back without GPU work and is what a copy writes. */
   VKRResourceView_DXSetStructureCount(0, nullptr, nullptr, zero, 42);
   // The sequence number is taken before the readback and must not move, which shows that the
   // value 42 was answered without submitting anything.
   const uint64 seq = VKRCommandEncoder_LastSeq(enc);
   EXPECT_EQ(VKRResourceView_DXReadbackStructureCount(0, nullptr, nullptr, zero), 42u);
   EXPECT_EQ(VKRCommandEncoder_LastSeq(enc), seq);
   // Offset 60 is the last one that fits: 60 + 4 = 64, the size of the buffer.
   VKRResourceView_DXCopyStructureCount(0, nullptr, nullptr, zero, out, 60);
   EXPECT_EQ(ReadWord(out, 60), 42u);
   // Copying does not use up the pending value, so it can still answer a later readback.
   EXPECT_EQ(zero->pendingCount, 42u);

   /* Destinations the 4 bytes do not fit are refused and left alone. */
   for (uint32 offset : { 61u, 64u, 0xfffffffcu }) {
      // 61 + 4 = 65 and 64 + 4 = 68 both pass the end at 64. 0xfffffffc + 4 wraps to 0 in 32 bits,
      // so a bound written as that sum would let it through.
      ClearLog();
      VKRResourceView_DXCopyStructureCount(0, nullptr, nullptr, zero, out, offset);
      EXPECT_NE(LogText().find("Vulkan Renderer: Structure count copy out of range"),
                std::string::npos) << offset;
   }
   // Word 0 was no copy's destination, so it must still hold the fill pattern.
   EXPECT_EQ(ReadWord(out, 0), 0xeeeeeeeeu);
}

TEST_F(ResourceViewTest, ViewCacheHitsMissesAndSurfaceRemoval)
{
   uint32 a = DefineImage(QELRENDEROPS_TYPE_2D, SVGA3D_R8G8B8A8_UNORM, 16, 16, 1, 2, 2, kSrv | kRt);
   uint32 b = Define2D(SVGA3D_R8G8B8A8_UNORM, 8, 8, kSrv);
   VKRResourceViewCache *cache = dev->viewCache;
   ASSERT_NE(cache, nullptr);
   VKRSurface *sa = Surface(a);
   // The last four arguments are dimension, cache flags, mip and slice. A cached view covers a
   // single mip and a single slice, as the four checks below confirm.
   VKRResourceView *v0 = VKRResourceView_GetCached(dev, cache, VKR_VIEW_RTV, sa,
                                                   SVGA3D_R8G8B8A8_UNORM, 2, 0, 1, 1);
   ASSERT_NE(v0, nullptr);
   EXPECT_EQ(v0->firstMip, 1u);
   EXPECT_EQ(v0->firstSlice, 1u);
   EXPECT_EQ(v0->mipCount, 1u);
   EXPECT_EQ(v0->sliceCount, 1u);
   // The same key again returns the same pointer, which makes one miss and one hit so far.
   EXPECT_EQ(VKRResourceView_GetCached(dev, cache, VKR_VIEW_RTV, sa, SVGA3D_R8G8B8A8_UNORM, 2, 0,
                                       1, 1),
             v0);
   EXPECT_EQ(cache->hits, 1u);
   EXPECT_EQ(cache->misses, 1u);
   /* Any field of the key makes another view. */
   VKRResourceView *v1 = VKRResourceView_GetCached(dev, cache, VKR_VIEW_SRV, sa,
                                                   SVGA3D_R8G8B8A8_UNORM, 2, 0, 1, 1);
   // Differs from v0 only in its mip, as v1 above differs only in its kind. The two lookups below
   // vary the flags and the surface.
   VKRResourceView *v2 = VKRResourceView_GetCached(dev, cache, VKR_VIEW_RTV, sa,
                                                   SVGA3D_R8G8B8A8_UNORM, 2, 0, 0, 1);
   VKRResourceView *vs = VKRResourceView_GetCached(dev, cache, VKR_VIEW_SRV, sa,
                                                   SVGA3D_R8G8B8A8_UNORM, 2,
                                                   VKR_VIEW_CACHE_SRGB, 1, 1);
   VKRResourceView *vb = VKRResourceView_GetCached(dev, cache, VKR_VIEW_SRV, Surface(b),
                                                   SVGA3D_R8G8B8A8_UNORM, 2, 0, 0, 0);
   EXPECT_NE(v1, v0);
   EXPECT_NE(v2, v0);
   EXPECT_NE(vs, v1);
   // The cache flag alone turns the UNORM format into its sRGB form, so the flag has to be part of
   // the key; otherwise this lookup would have returned v1.
   EXPECT_EQ(vs->vkFormat, VK_FORMAT_R8G8B8A8_SRGB);
   // One miss for v0 and one each for v1, v2, vs and vb.
   EXPECT_EQ(cache->misses, 5u);
   // v0, v1, v2 and vs are on this surface; vb is on the other.
   EXPECT_EQ(sa->viewCount, 4u);

   /* Removing a surface drops its views only. */
   VKRResourceView_RemoveSurface(cache, sa);
   // No GPU work uses the surface, so its views go at once. From here on v0, v1, v2 and vs must
   // not be used.
   EXPECT_EQ(sa->viewCount, 0u);
   EXPECT_EQ(Surface(b)->viewCount, 1u);
   EXPECT_EQ(cache->lru->liveCount, 1u);

   /* A destroyed surface takes its cached views with it. */
   VKRSurface_DestroySurface(b);
   // vb was the last cached view. Had it stayed, a later lookup could have returned a view of a
   // surface that no longer exists.
   EXPECT_EQ(cache->lru->liveCount, 0u);
   (void)vb;
}

TEST_F(ResourceViewTest, ViewCacheEvictsItsLeastRecentView)
{
   // 256 slices give enough distinct keys from one surface to fill the cache.
   uint32 sid = DefineImage(QELRENDEROPS_TYPE_2D, SVGA3D_R8G8B8A8_UNORM, 4, 4, 1, 1, 256,
                            kSrv | kRt);
   VKRSurface *s = Surface(sid);
   VKRResourceViewCache *cache = dev->viewCache;
   // Two kinds times 256 slices are 512 distinct keys, made in order from the SRV of slice 0. None
   // is repeated, so the order of use is the order of creation.
   for (uint32 kind : { VKR_VIEW_SRV, VKR_VIEW_RTV }) {
      for (uint32 slice = 0; slice < 256; slice++) {
         VKRResourceView_GetCached(dev, cache, kind, s, SVGA3D_R8G8B8A8_UNORM, 2, 0, 0, slice);
      }
   }
   EXPECT_EQ(cache->lru->liveCount, VKR_VIEW_CACHE_SIZE);
   EXPECT_EQ(s->viewCount, VKR_VIEW_CACHE_SIZE);
   // The sRGB flag makes a key not asked for before, so the full cache has to drop a view to take
   // it. The surface's view count staying level shows that the dropped view was really destroyed.
   VKRResourceView_GetCached(dev, cache, VKR_VIEW_SRV, s, SVGA3D_R8G8B8A8_UNORM, 2,
                             VKR_VIEW_CACHE_SRGB, 0, 0);
   EXPECT_EQ(cache->lru->liveCount, VKR_VIEW_CACHE_SIZE);
   EXPECT_EQ(s->viewCount, VKR_VIEW_CACHE_SIZE);
   /* The first view made was the one evicted. */
   const uint32 misses = cache->misses;
   // The very first key of the loop again. One more miss means that its view is gone and had to be
   // made anew.
   VKRResourceView_GetCached(dev, cache, VKR_VIEW_SRV, s, SVGA3D_R8G8B8A8_UNORM, 2, 0, 0, 0);
   EXPECT_EQ(cache->misses, misses + 1);
}

TEST_F(ResourceViewTest, ShimSlotChecksTheDescriptionAgainstTheSurface)
{
   const uint32 sbuf = DefineStructured(256, 8, kSrv);
   const uint32 plain = DefineBuffer(256, kSrv, 0);
   /* A structured view of a plain buffer, or a typed view of a structured one, is internal. */
   Shim3DViewDesc structured = BufferViewDesc(VKR_VIEW_SRV, SVGA3D_BUFFER, 0, 4);
   Shim3DViewDesc typed = BufferViewDesc(VKR_VIEW_SRV, SVGA3D_R32_UINT, 0, 4);
   // The matching pairs are accepted first, so the deaths below come from the mismatch and not
   // from the descriptions themselves.
   EXPECT_NE(View(sbuf, structured), nullptr);
   EXPECT_NE(View(plain, typed), nullptr);
   // A mismatch stops the process, unlike a range outside the buffer, which is logged and answered
   // with null. Callers must pair description and surface correctly.
   EXPECT_DEATH(VKRRenderOps_ShimDefineView(&structured, plain), "VERIFY");
   EXPECT_DEATH(VKRRenderOps_ShimDefineView(&typed, sbuf), "VERIFY");
}

}  // namespace

namespace {

/*
 * A render target on a buffer draws into a copy of its elements: the copy
 * is filled from the buffer before the render pass and written back after
 * it, so a clear of part of the view leaves the rest of the buffer as it was.
 */
TEST_F(ResourceViewTest, RenderTargetOnABufferIsCopiedInAndBack)
{
   // The buffer has 16 elements of 4 bytes. The view covers elements 2-9, which are bytes 8-39.
   const uint32 kElements = 16, kFirst = 2, kCount = 8;
   uint32 sid = DefineBuffer(kElements * 4, QELRENDEROPS_BIND_RENDER_TARGET, 0);
   const std::vector<uint8> before = Pattern(kElements * 4, 7);
   Write(sid, before);
   Shim3DViewDesc d =
      BufferViewDesc(VKR_VIEW_RTV, SVGA3D_R8G8B8A8_UNORM, kFirst, kCount);
   VKRResourceView *rtv = View(sid, d);
   // This handle is the copy that is drawn into; if it were null, the test would not exercise the
   // copying at all.
   ASSERT_NE(rtv->emulatedImage, (VkImage)VK_NULL_HANDLE);
   const float color[4] = { 1.0f, 0.0f, 1.0f, 1.0f };
   // Rectangles are left, top, right, bottom in the view's coordinates, with the right edge
   // excluded. x = 0 is buffer element 2, so this one covers elements 2-5.
   const Rect left = { 0, 0, 4, 1 };
   VKRCommandEncoder_SetFramebuffer(enc, 1, 1, &rtv, NULL);
   VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, color, 0.0f, 0, 1, &left);
   std::vector<uint8> want = before;
   for (uint32 e = kFirst; e < kFirst + 4; e++) {
      const uint8 magenta[4] = { 255, 0, 255, 255 };
      memcpy(&want[4 * e], magenta, 4);
   }
   // Compares the whole buffer: elements 6-9 lie in the view but outside the rectangle, and 0-1
   // and 10-15 lie outside the view. None of them may change.
   EXPECT_EQ(Read(sid), want);
   /* The next render pass starts from what the buffer holds now. */
   const Rect right = { 4, 0, 8, 1 };
   const float green[4] = { 0.0f, 1.0f, 0.0f, 1.0f };
   // Puts the original bytes back while the copy may still hold the magenta from the first clear.
   // If the copy were not filled again, writing it back would bring the magenta into elements 2-5.
   Write(sid, before);
   // The framebuffer set earlier is still bound, so only the clear is issued. Its x range 4-7 is
   // buffer elements 6-9.
   VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, green, 0.0f, 0, 1, &right);
   want = before;
   for (uint32 e = kFirst + 4; e < kFirst + kCount; e++) {
      const uint8 g[4] = { 0, 255, 0, 255 };
      memcpy(&want[4 * e], g, 4);
   }
   EXPECT_EQ(Read(sid), want);
}

/*
 * A UAV on a YUY2 surface works on a copy of the surface's bytes. This
 * device keeps YUY2 surfaces converted, so the copy's bytes are not the
 * surface's: the copy is refused once with a warning and the surface is
 * never written from it (no copy of the wrong size).
 */
TEST_F(ResourceViewTest, UavOnAConvertedYuy2SurfaceIsNotCopied)
{
   const uint32 kWidth = 8, kHeight = 4;
   uint32 sid = Define2D(SVGA3D_YUY2, kWidth, kHeight,
                         QELRENDEROPS_BIND_UNORDERED_ACCESS | QELRENDEROPS_BIND_SHADER_RESOURCE);
   // The refusal only happens when the surface is held in another format, so the test has nothing
   // to check on a device that keeps YUY2.
   if (Surface(sid)->dataFormat == SVGA3D_YUY2) {
      GTEST_SKIP() << "this device keeps YUY2 surfaces as they are";
   }
   // One R32_UINT texel is 4 bytes, and YUY2 packs two pixels into 4 bytes, so the view's texels
   // are not the surface's pixels. That is why it works on a separate image.
   VKRResourceView *uav = View(sid, ViewDesc(VKR_VIEW_UAV, SVGA3D_R32_UINT, VKR_VIEW_DIM_2D));
   ASSERT_NE(uav->emulatedImage, (VkImage)VK_NULL_HANDLE);
   VKRCommandEncoder_SetUAViews(enc, 1, 0, &uav);
   VKRCommandEncoder_CopyToEmulatedViews(enc, TRUE);
   // Read after the copy in and before the copy back, so that a difference can only come from the
   // copy back.
   const std::vector<uint8> before = Read(sid);
   VKRCommandEncoder_CopyFromEmulatedViews(enc);
   EXPECT_EQ(Read(sid), before);
   EXPECT_NE(LogText().find("SVGA3D_YUY2 surface held as"), std::string::npos) << LogText();
}

TEST_F(ResourceViewTest, PatchBufferViewIsMadeOnceAndNeverGrows)
{
   // Asks for just 16, yet the view has the fixed size VKR_PATCH_BUFFER_VEC4S: the argument is
   // only compared with the capacity and does not set it.
   VKRResourceView *v = VKRDevice_GetPatchBufferView(dev, 16);
   ASSERT_NE(v, nullptr);
   EXPECT_EQ(v->kind, VKR_VIEW_UAV);
   EXPECT_EQ(v->elementCount, VKR_PATCH_BUFFER_VEC4S);
   EXPECT_EQ(v->vkFormat, VK_FORMAT_R32G32B32A32_SFLOAT);
   EXPECT_EQ(VKRDevice_GetPatchBufferView(dev, 4096), v);
   // Must be checked before the next call, which is the one that logs this message; 4096 still
   // fits.
   EXPECT_EQ(LogText().find("Patch buffer is not large enough"), std::string::npos);
   // A request that is too large is only logged. The caller gets the same view at its old size,
   // not null and not a larger one.
   EXPECT_EQ(VKRDevice_GetPatchBufferView(dev, 5000), v);
   EXPECT_NE(LogText().find("Vulkan Renderer: Patch buffer is not large enough to hold 5000 vec4s."),
             std::string::npos);
}

}  // namespace
