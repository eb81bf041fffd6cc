/*
 * Async readback buffers through the generic slot implementations of the
 * layer, over the test renderer's surfaces.
 */
#include "renderTestEnv.h"

#include "renderers/qelRenderOpsState.h"
#include "public/qelRenderOpsFence.h"

#include <numeric>

using namespace rmtest;

namespace {

// Runs async buffers from end to end: a surface is defined, a buffer is shaped after it, a
// readback copies the surface, its fence passes and a download yields packed bytes. The renderer
// holds its fences until a test releases them, so the state between flush and completion can be
// checked. Fill writes the surface memory and returns a copy, which serves as the expected
// download. Surfaces made through Define are destroyed by TearDown, whereas a test destroys its
// buffers itself.
QELRenderOpsSurfaceDesc Desc(uint32 format, uint32 w, uint32 h, uint32 mips, uint32 layers,
                             uint32 type)
{
   QELRenderOpsSurfaceDesc d = {};
   d.format = format;
   d.width = w;
   d.height = h;
   d.depth = 1;
   d.numMipLevels = mips;
   // A cube counts its faces as layers, so one cube map passes 6 here.
   d.arraySize = layers;
   d.kind = QELRenderOpsSurface_Replay;
   d.type = type;
   d.sampleCount = 1;
   return d;
}

class AsyncBuffers : public RenderEnv {
protected:
   void SetUp() override
   {
      RenderEnv::SetUp();
      TestRendererSettings s;
      // Has to be configured before Start, so that the renderer comes up with its fences already
      // held.
      s.fenceMode = TestRendererFences_Released;
      TestRenderer_Configure(s);
      Start();
      // A failed power-on skips the test body, but TearDown still runs.
      ASSERT_TRUE(RenderMain_PowerOn());
   }
   void TearDown() override
   {
      // Held fences are let go first, so that nothing in the teardown can wait for one that no
      // test will release any more.
      TestRenderer_ReleaseFences(~0ull);
      for (uint32 sid : surfaces) {
         QELRenderOps_DestroySurface(QELRenderOps_GetTable(), sid);
      }
      RenderEnv::TearDown();
   }

   // Records the id for TearDown, so a test must not destroy the surface itself or it would be
   // destroyed twice.
   uint32 Define(const QELRenderOpsSurfaceDesc &d)
   {
      uint32 sid = QELRenderOps_DefineSurface(QELRenderOps_GetTable(), &d);
      surfaces.push_back(sid);
      return sid;
   }

   /* Fills a surface's memory with a pattern that differs per byte. */
   std::vector<uint8> Fill(uint32 sid, uint8 seed)
   {
      uint32 size = 0;
      uint8 *mem = TestRenderer_SurfaceMemory(sid, &size);
      // EXPECT rather than ASSERT, because the fatal macros cannot be used in a function that
      // returns a value.
      EXPECT_NE(mem, nullptr);
      for (uint32 i = 0; i < size; i++) {
         // The term i * 7 repeats every 256 bytes and i / 251 shifts the later rounds. With seed
         // 3, byte 0 is 3, byte 1 is 10 and byte 256 is 4, so data moved by 256 bytes is noticed.
         mem[i] = uint8(seed + i * 7 + i / 251);
      }
      return std::vector<uint8>(mem, mem + size);
   }

   std::vector<uint32> surfaces;
};

TEST_F(AsyncBuffers, ACubeWithTwoMipsDownloadsTwelveImagesPacked)
{
   uint32 sid = Define(Desc(SVGA3D_A8R8G8B8, 4, 4, 2, 6, QELRENDEROPS_TYPE_CUBE));
   uint32 id = QELRenderOps_DefineAsyncBuffer(sid, QELRenderOpsSurface_Replay);
   ASSERT_LT(id, QELRENDEROPS_NUM_ASYNC_BUFFERS);

   const QELRenderOpsAsyncBuffer *buf = QELRenderOps_GetAsyncBuffer(id);
   /* Six faces of 4x4 and 2x2 texels of 4 bytes. */
   EXPECT_EQ(buf->totalBytes, 6u * (64 + 16));
   // The buffer owns a staging surface of the same shape, which is why that surface counts as
   // compatible too.
   EXPECT_NE(buf->backingSurface, QELRENDEROPS_INVALID_ID);
   EXPECT_TRUE(QELRenderOps_CompatibleAsyncBuffer(id, sid));
   EXPECT_TRUE(QELRenderOps_CompatibleAsyncBuffer(id, buf->backingSurface));
   EXPECT_EQ(QELRenderOps_GetSurface(buf->backingSurface)->usage,
             uint32(QELRENDEROPS_USAGE_STAGING));

   std::vector<uint8> source = Fill(sid, 3);
   QELRenderOps_AsyncReadback(id, sid);
   // The readback carries the number of the fence to be inserted next. AsyncReadback does not
   // insert it, so the readback stays open until somebody flushes.
   EXPECT_EQ(buf->readbackSeq, QELRenderOps_GetNextFenceSeq());
   /* Not passed before anyone flushed, nor before the fence completed. */
   EXPECT_FALSE(QELRenderOps_AsyncReadbackHasPassed(id));
   QELRenderOps_InsertFenceAndFlush();
   EXPECT_FALSE(QELRenderOps_AsyncReadbackHasPassed(id));
   // Releases fences up to and including the one just inserted, which covers the readback.
   TestRenderer_ReleaseFences(TestRenderer_LastFence());
   EXPECT_TRUE(QELRenderOps_AsyncReadbackHasPassed(id));

   /* Later changes to the surface do not reach the buffer. */
   Fill(sid, 99);
   // The buffer holds 480 bytes and the vector 496. The 16 spare bytes of 0xee show whether the
   // download writes past totalBytes even though it is told of the larger size.
   std::vector<uint8> out(buf->totalBytes + 16, 0xee);
   QELRenderOps_DownloadAsyncBuffer(id, out.data(), uint32(out.size()));
   EXPECT_TRUE(std::equal(source.begin(), source.end(), out.begin()));
   EXPECT_EQ(out[buf->totalBytes], 0xee);
   /* One map per image, each released again. */
   EXPECT_EQ(TestRenderer_SlotCalls(109), 12u);
   EXPECT_EQ(TestRenderer_SlotCalls(110), 12u);
   EXPECT_EQ(qelRenderOpsState.basicMapCount, 0u);

   QELRenderOps_DestroyAsyncBuffer(id);
   // The backing surface goes away with its buffer, which leaves only sid alive.
   EXPECT_EQ(TestRenderer_LiveSurfaces(), 1u);
}

TEST_F(AsyncBuffers, DownloadPlacesEachImageAtItsPackedOffset)
{
   /* A mip chain whose rows the renderer maps with pitches of its own. */
   uint32 sid = Define(Desc(SVGA3D_R8_UNORM, 5, 3, 3, 2, QELRENDEROPS_TYPE_2D));
   uint32 id = QELRenderOps_DefineAsyncBuffer(sid, QELRenderOpsSurface_Replay);
   std::vector<uint8> source = Fill(sid, 11);
   QELRenderOps_SyncToAsyncReadback(id);   /* never started: passes at once */
   QELRenderOps_AsyncReadback(id, sid);
   // The release comes before the wait, because this thread could not release anything while it is
   // blocked. The limit of ~0 also covers the readback's fence, which the test has not inserted
   // itself.
   TestRenderer_ReleaseFences(~0ull);
   QELRenderOps_SyncToAsyncReadback(id);
   EXPECT_TRUE(QELRenderOps_AsyncReadbackHasPassed(id));

   const QELRenderOpsAsyncBuffer *buf = QELRenderOps_GetAsyncBuffer(id);
   std::vector<uint8> out(buf->totalBytes);
   QELRenderOps_DownloadAsyncBuffer(id, out.data(), buf->totalBytes);
   SVGA3dExtent base = { 5, 3, 1 };
   for (uint32 mip = 0; mip < 3; mip++) {
      for (uint32 layer = 0; layer < 2; layer++) {
         uint32 offset = SVGA3dSurface_GetSubresourceOffset(SVGA3D_R8_UNORM, &base, 3, 2, 1,
                                                            mip, layer, 0, 0);
         SVGA3dExtent e = SVGA3dSurface_GetLevelExtent(&base, mip);
         // One byte per texel without row padding: the levels of 5x3, 2x1 and 1x1 texels take 15,
         // 2 and 1 bytes.
         uint32 bytes = e.width * e.height;
         // Source and output use the same offset, so the download has to remove the map's row
         // pitch and keep the packed layout of the surface.
         EXPECT_TRUE(std::equal(source.begin() + offset, source.begin() + offset + bytes,
                                out.begin() + offset))
            << "mip " << mip << " layer " << layer;
      }
   }
   QELRenderOps_DestroyAsyncBuffer(id);
}

TEST_F(AsyncBuffers, TheReadbackContextLivesUntilTheNextSwitch)
{
   uint32 sid = Define(Desc(SVGA3D_A8R8G8B8, 8, 8, 1, 1, QELRENDEROPS_TYPE_2D));
   uint32 a = QELRenderOps_DefineAsyncBuffer(sid, QELRenderOpsSurface_Replay);
   uint32 b = QELRenderOps_DefineAsyncBuffer(sid, QELRenderOpsSurface_Replay);
   EXPECT_EQ(b, a + 1);
   // Defining buffers creates no context. The first readback does, and the second one shares it.
   EXPECT_EQ(TestRenderer_LiveContexts(), 0u);
   QELRenderOps_AsyncReadback(a, sid);
   QELRenderOps_AsyncReadback(b, sid);
   EXPECT_EQ(TestRenderer_LiveContexts(), 1u);
   EXPECT_NE(qelRenderOpsState.readbackContext, QELRENDEROPS_INVALID_ID);

   // Both readbacks may pass now, so the switch cannot be held up by their fences.
   TestRenderer_ReleaseFences(~0ull);
   RenderMain_BeginBackendSwitch();
   RenderMain_EndBackendSwitch();
   EXPECT_EQ(TestRenderer_LiveContexts(), 0u);
   EXPECT_EQ(qelRenderOpsState.readbackContext, QELRENDEROPS_INVALID_ID);

   /* Ids are handed out lowest first again. */
   QELRenderOps_DestroyAsyncBuffer(a);
   // Buffer b still has its id, so the freed a is the lowest one and is preferred to b + 1.
   EXPECT_EQ(QELRenderOps_DefineAsyncBuffer(sid, QELRenderOpsSurface_Replay), a);
   QELRenderOps_DestroyAsyncBuffer(a);
   QELRenderOps_DestroyAsyncBuffer(b);
}

TEST_F(AsyncBuffers, CompatibilityNeedsTheWholeShape)
{
   uint32 sid = Define(Desc(SVGA3D_A8R8G8B8, 8, 8, 1, 1, QELRENDEROPS_TYPE_2D));
   uint32 id = QELRenderOps_DefineAsyncBuffer(sid, QELRenderOpsSurface_Replay);
   // Each entry changes one property of the 8x8 surface above, so a failure names the property
   // that was not compared. The format entry keeps 4 bytes per texel, which shows that an equal
   // size is not enough.
   struct {
      const char *what;
      QELRenderOpsSurfaceDesc desc;
   } others[] = {
      { "format", Desc(SVGA3D_X8R8G8B8, 8, 8, 1, 1, QELRENDEROPS_TYPE_2D) },
      { "width", Desc(SVGA3D_A8R8G8B8, 4, 8, 1, 1, QELRENDEROPS_TYPE_2D) },
      { "height", Desc(SVGA3D_A8R8G8B8, 8, 4, 1, 1, QELRENDEROPS_TYPE_2D) },
      { "mips", Desc(SVGA3D_A8R8G8B8, 8, 8, 2, 1, QELRENDEROPS_TYPE_2D) },
      { "array", Desc(SVGA3D_A8R8G8B8, 8, 8, 1, 2, QELRENDEROPS_TYPE_2D) },
   };
   for (auto &o : others) {
      EXPECT_FALSE(QELRenderOps_CompatibleAsyncBuffer(id, Define(o.desc))) << o.what;
   }
   // An id far beyond the few surfaces defined here is answered with FALSE and does not stop the
   // process.
   EXPECT_FALSE(QELRenderOps_CompatibleAsyncBuffer(id, 140000));
   QELRenderOps_DestroyAsyncBuffer(id);
}

TEST_F(AsyncBuffers, MisuseEndsTheProcess)
{
   uint32 sid = Define(Desc(SVGA3D_A8R8G8B8, 8, 8, 1, 1, QELRENDEROPS_TYPE_2D));
   uint32 id = QELRenderOps_DefineAsyncBuffer(sid, QELRenderOpsSurface_Replay);
   // A surface of 8x8 texels with 4 bytes each needs 256 bytes, so the size of 255 below is one
   // byte short.
   std::vector<uint8> out(256);
   /* A destination smaller than the buffer, in every build. */
   EXPECT_DEATH(QELRenderOps_DownloadAsyncBuffer(id, out.data(), 255),
                "VERIFY .*qelRenderOpsFence.cpp");
   // The second readback starts while the first is still pending, which is the misuse. Death
   // statements run in a child process, so the parent's buffer never has a readback started.
   EXPECT_DEATH(
      {
         QELRenderOps_AsyncReadback(id, sid);
         QELRenderOps_AsyncReadback(id, sid);
      },
      "ASSERT .*qelRenderOpsFence.cpp");
   // This id is within the range but has no buffer, while 64 in the next check is past the last
   // valid id, 63.
   EXPECT_DEATH(QELRenderOps_GetAsyncBuffer(id + 1), "ASSERT .*qelRenderOpsFence.cpp");
   EXPECT_DEATH(QELRenderOps_GetAsyncBuffer(64), "qelRenderOpsFence.cpp");
   QELRenderOps_DestroyAsyncBuffer(id);
}

TEST_F(AsyncBuffers, SixtyFourBuffersAtMost)
{
   uint32 sid = Define(Desc(SVGA3D_R8_UNORM, 2, 2, 1, 1, QELRENDEROPS_TYPE_2D));
   std::vector<uint32> ids;
   for (uint32 i = 0; i < QELRENDEROPS_NUM_ASYNC_BUFFERS; i++) {
      ids.push_back(QELRenderOps_DefineAsyncBuffer(sid, QELRenderOpsSurface_Replay));
      // No buffer exists at the start, so lowest-first allocation gives exactly 0 to 63.
      EXPECT_EQ(ids.back(), i);
   }
   EXPECT_DEATH(QELRenderOps_DefineAsyncBuffer(sid, QELRenderOpsSurface_Replay), "VERIFY");
   for (uint32 id : ids) {
      QELRenderOps_DestroyAsyncBuffer(id);
   }
}

TEST_F(AsyncBuffers, NeedTheCapability)
{
   TestRendererSettings s;
   // Clears a single bit and keeps the other default capabilities, so defining the surface still
   // works and the stop comes from the async buffer.
   s.capBits = TEST_RENDERER_DEFAULT_CAPS & ~(1u << QEL_CAP_ASYNC_BUFFERS);
   TestRenderer_Configure(s);
   // The fixture has already started a renderer, so the new settings need another start to take
   // effect.
   RenderMain_StartRenderer(RENDERMAIN_KIND_VK, FALSE);
   uint32 sid = Define(Desc(SVGA3D_R8_UNORM, 2, 2, 1, 1, QELRENDEROPS_TYPE_2D));
   EXPECT_DEATH(QELRenderOps_DefineAsyncBuffer(sid, QELRenderOpsSurface_Replay), "ASSERT");
}

}  // namespace
