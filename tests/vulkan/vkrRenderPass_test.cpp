/*
 * Render passes, pipelines, descriptor sets and the meta fill pipeline on
 * the software device: what the caches hold, evict and defer, and that
 * every object they build passes the validation layer.
 */
#include "lib/lrucache/lruCache.h"
#include "main/qelLocks.h"
#include "public/svga3d_formats.h"
#include "renderers/vulkan/vkrDescriptors.h"
#include "renderers/vulkan/vkrPipeline.h"
#include "renderers/vulkan/vkrRenderPass.h"
#include "renderers/vulkan/vkrSampler.h"
#include "tests/vulkan/vkSpirvFiles.h"
#include "tests/vulkan/vkSurfaceEnv.h"

#include <cstring>

namespace {

using vktest::SurfaceEnv;

// Drives the caches behind drawing directly, with hand-built keys instead of guest draws. The
// three fixtures share the device and encoder that SurfaceEnv sets up, and the caches belong to
// that encoder. A typical test asks for an object twice and reads the hit flag to tell a build
// from a lookup, then overfills the cache and looks at where the evicted object went. Two tests
// replace driver entry points in the global VK table for a while and have to put them back. The
// descriptor and fill tests go on to write real sets, and the fill is read back from the GPU.
constexpr uint8 kRGBA = VK_FORMAT_R8G8B8A8_UNORM;
constexpr uint8 kD24S8 = VK_FORMAT_D24_UNORM_S8_UINT;

// Builds a single-sampled key with no depth, giving each slot in slotMask the same format. Slots
// left out keep format 0, VK_FORMAT_UNDEFINED, so a mask of 0x5 fills slots 0 and 2 and leaves a
// hole at 1. Bits of general name slots in the same way: 0x4 is slot 2.
VKRRenderPassKey
ColorKey(uint32 slotMask, uint8 general = 0)
{
   VKRRenderPassKey k = {};
   for (uint32 i = 0; i < 8; i++) {
      if (slotMask & (1u << i)) {
         k.colorFormats[i] = kRGBA;
      }
   }
   k.samples = 1;
   k.generalMask = general;
   return k;
}

class DrawObjectsTest : public SurfaceEnv {};

TEST_F(DrawObjectsTest, RenderPassShapesBuildCleanly)
{
   struct Case {
      const char *what;
      VKRRenderPassKey key;
      // Number of colour slots passed along with the key, holes included: slots 0 and 2 in use
      // make 3, not 2.
      uint32 slots;
   };
   VKRRenderPassKey depthOnly = {};
   depthOnly.depthFormat = kD24S8;
   depthOnly.samples = 1;
   depthOnly.depthLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
   VKRRenderPassKey readOnlyDepth = depthOnly;
   readOnlyDepth.depthReadOnly = 1;
   // This layout makes only the depth aspect read-only; stencil stays a writable attachment.
   readOnlyDepth.depthLayout = VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL;
   VKRRenderPassKey gap = ColorKey(0x5, 0x4);
   // With no attachment to take a sample count from, the key's own count of 4 is all there is.
   VKRRenderPassKey empty = {};
   empty.samples = 4;
   const Case cases[] = {
      { "depth only, no colour slot", depthOnly, 0 },
      { "read-only depth, stencil written", readOnlyDepth, 0 },
      { "slots 0 and 2 of 3, slot 2 general", gap, 3 },
      { "eight targets", ColorKey(0xff), 8 },
      { "no attachment at all", empty, 0 },
   };
   for (const Case &c : cases) {
      if (c.key.depthReadOnly != 0 && !dev->caps.ext.loadStoreOpNone) {
         continue; /* the encoder keys read-only aspects only with the NONE store op */
      }
      // Starts as TRUE so that the EXPECT_FALSE below also proves the first call wrote the flag.
      Bool hit = TRUE;
      VkRenderPass pass = VKRRenderPass_Get(dev, enc->caches.renderPassCache, &c.key, c.slots, &hit);
      EXPECT_NE(pass, VK_NULL_HANDLE) << c.what;
      EXPECT_FALSE(hit) << c.what;
      EXPECT_EQ(VKRRenderPass_Get(dev, enc->caches.renderPassCache, &c.key, c.slots, &hit), pass);
      EXPECT_TRUE(hit) << c.what;
   }
}

// Fills the cache with 64 distinct keys and adds one more. The pass pushed out must move to the
// list of the open command buffer, and be destroyed only once that buffer has completed.
TEST_F(DrawObjectsTest, EvictedRenderPassWaitsForTheBufferThatMayUseIt)
{
   /* A recorded buffer exists: the evicted pass must outlive it. */
   VKRCommandBuffer *buf = VKRCommandEncoder_GetEncodeBuffer(enc);
   Bool hit;
   for (uint32 i = 0; i < 65; i++) {
      // The general mask serves only to make the keys differ: 0 to 63 with one sample, then 64
      // with four samples as the 65th key.
      VKRRenderPassKey k = ColorKey(0xff, (uint8)i);
      k.samples = i < 64 ? 1 : 4;
      VKRRenderPass_Get(dev, enc->caches.renderPassCache, &k, 8, &hit);
      EXPECT_FALSE(hit);
   }
   EXPECT_EQ(enc->caches.renderPassCache->liveCount, 64u);
   EXPECT_EQ(buf->renderPasses.count, 1u);
   // Equal to the key of i = 0, the oldest one. A miss here shows that this was the entry evicted.
   VKRRenderPassKey first = ColorKey(0xff, 0);
   VKRRenderPass_Get(dev, enc->caches.renderPassCache, &first, 8, &hit);
   EXPECT_FALSE(hit) << "the least recently used key was evicted";
   // Submits the open buffer and waits for it, after which nothing on the GPU can still refer to
   // the evicted passes.
   VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
   EXPECT_EQ(buf->renderPasses.count, 0u) << "destroyed when its buffer retired";
}

// Adds one vertex and one fragment shader module to the surface environment, and a key for a plain
// triangle pipeline that uses them. The tests vary that key to get distinct cache entries.
class PipelineTest : public SurfaceEnv {
protected:
   void SetUp() override
   {
      // The base comes first because the modules are created on its device.
      SurfaceEnv::SetUp();
      vs = vktest::CreateModule(dev->device, vktest::LoadSpirv("position.vert"));
      fs = vktest::CreateModule(dev->device, vktest::LoadSpirv("constant.frag"));
   }
   void TearDown() override
   {
      // TearDown also runs when SetUp stopped early, so there may be no device. The modules are
      // children of the device and must go before the base tears it down; Vulkan lets pipelines
      // already built from them live on.
      if (dev != nullptr) {
         VK.DestroyShaderModule(dev->device, vs, VK.allocator);
         VK.DestroyShaderModule(dev->device, fs, VK.allocator);
      }
      SurfaceEnv::TearDown();
   }

   // Returns a complete key the driver accepts. VKRPipeline_InitKey has to run first, because the
   // local is uninitialised and the cache compares bytes, so leftover stack contents would make
   // equal states look different.
   VKRPipelineKey TriangleKey()
   {
      VKRPipelineKey k;
      VKRPipeline_InitKey(&k);
      k.polygonMode = VK_POLYGON_MODE_FILL;
      k.samples = 1;
      k.standardPattern = 1;
      k.viewportCount = 1;
      k.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
      k.depthClipEnable = 1;
      VKRPipeline_SetBlendTargets(&k, nullptr, 0, 0, 0, 0, 0, 1);
      k.bindingCount = 1;
      // A stride of 16 bytes matches the one attribute, four 32-bit floats.
      k.bindings[0] = { 0, 16, VK_VERTEX_INPUT_RATE_VERTEX };
      k.attributeCount = 1;
      k.attributes[0] = { 0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0 };
      // Set layouts are held in the key as raw handles. Each set gets the empty layout, since
      // these shaders are built here without any descriptors.
      for (uint64 &l : k.setLayouts) {
         l = (uint64)dev->emptyDescriptorSetLayout;
      }
      k.modules[0] = (uint64)vs;
      k.modules[1] = (uint64)fs;
      // The tests pass VK_NULL_HANDLE as the render pass, so the attachment format and sample
      // count must come from the key.
      k.colorFormats[0] = VK_FORMAT_B8G8R8A8_UNORM;
      k.attachmentSamples = 1;
      return k;
   }

   VkShaderModule vs = VK_NULL_HANDLE, fs = VK_NULL_HANDLE;
};

// Checks that initialising a key leaves no stale byte, then that a change of one byte is enough to
// miss in the cache.
TEST_F(PipelineTest, KeyIsFlatAndEveryZeroByteCounts)
{
   VKRPipelineKey k;
   // A non-zero pattern first, so that a byte VKRPipeline_InitKey forgets, padding included, shows
   // up as 0xab.
   memset(&k, 0xab, sizeof k);
   VKRPipeline_InitKey(&k);
   EXPECT_EQ(k.depthStencil.sType, VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO);
   EXPECT_EQ(k.sampleMask, 0xffffffffu);
   const uint8 *bytes = reinterpret_cast<const uint8 *>(&k);
   for (size_t i = 0; i < sizeof k; i++) {
      // Bytes 8 to 11 are skipped for the all-ones sample mask. The structure type is 25, which
      // fits in its lowest byte on a little-endian machine, so only the first byte of depthStencil
      // is skipped.
      if (i < 8 || i >= 12) {
         if (i != offsetof(VKRPipelineKey, depthStencil)) {
            EXPECT_EQ(bytes[i], 0) << i;
         }
      }
   }

   VkPipeline p0, p1;
   VkPipelineLayout l0, l1;
   Bool hit;
   VKRPipelineKey base = TriangleKey();
   // Puts the base key in the cache, so that a changed key wrongly taken as equal would have an
   // entry to hit.
   VKRPipeline_GetPipeline(dev, &enc->caches.pipelineCache, &base, VK_NULL_HANDLE, &p0, &l0, &hit);
   for (size_t offset : { 27, 31, 202, 1228, 1342 }) {
      VKRPipelineKey k2 = base;
      reinterpret_cast<uint8 *>(&k2)[offset] = 1;
      VKRPipeline_GetPipeline(dev, &enc->caches.pipelineCache, &k2, VK_NULL_HANDLE, &p1, &l1, &hit);
      EXPECT_FALSE(hit) << "byte " << offset;
   }
}

// Inserts one key more than the cache holds. The first pipeline, by then the least recently used,
// must land on the deferred list with its handle intact instead of being destroyed during the
// lookup.
TEST_F(PipelineTest, ThousandAndFirstKeyEvictsIntoTheDeferredList)
{
   ASSERT_TRUE(dev->caps.ext.dynamicRendering);
   VKRPipelineKey k = TriangleKey();
   VkPipeline first, p;
   VkPipelineLayout layout;
   Bool hit;
   VKRPipeline_GetPipeline(dev, &enc->caches.pipelineCache, &k, VK_NULL_HANDLE, &first, &layout, &hit);
   EXPECT_FALSE(hit);
   VKRPipeline_GetPipeline(dev, &enc->caches.pipelineCache, &k, VK_NULL_HANDLE, &p, &layout, &hit);
   EXPECT_TRUE(hit);
   EXPECT_EQ(p, first);
   for (uint32 i = 1; i <= VKR_PIPELINE_CACHE_SIZE; i++) {
      /* Only the (dynamic) static reference differs: a distinct key, the same code. */
      k.depthStencil.front.reference = i;
      VKRPipeline_GetPipeline(dev, &enc->caches.pipelineCache, &k, VK_NULL_HANDLE, &p, &layout, &hit);
      ASSERT_FALSE(hit);
   }
   EXPECT_EQ(VKRPipeline_NumDeferred(&enc->caches.pipelineCache), 1u);
   EXPECT_EQ(enc->caches.pipelineCache.deferred[0].pipeline, first);
   // None of these pipelines was bound in a command buffer, so they can be destroyed here without
   // waiting for the GPU.
   VKRPipeline_DestroyDeferred(&enc->caches.pipelineCache);
   EXPECT_EQ(VKRPipeline_NumDeferred(&enc->caches.pipelineCache), 0u);
}

/* A key the driver refuses: no pipeline, and the refusal is kept instead of asked again. */
TEST_F(PipelineTest, RefusedKeyGivesNoPipelineAndIsNotTriedAgain)
{
   // Static because a lambda that captures cannot become a plain function pointer. It is reset on
   // entry in case the test is repeated in one process.
   static uint32 calls;
   calls = 0;
   const PFN_vkCreateGraphicsPipelines real = VK.CreateGraphicsPipelines;
   // The function table is kept write-protected, so it is unlocked for the store and locked again.
   // The checks before the real function is restored use EXPECT: a failing ASSERT would return and
   // leave the stub in the table for later code.
   auto swap = [](PFN_vkCreateGraphicsPipelines fn) {
      QELHost_MemProtect(&VK, sizeof VK, FALSE);
      VK.CreateGraphicsPipelines = fn;
      QELHost_MemProtect(&VK, sizeof VK, TRUE);
   };
   swap([](VkDevice, VkPipelineCache, uint32_t, const VkGraphicsPipelineCreateInfo *,
           const VkAllocationCallbacks *, VkPipeline *out) {
      calls++;
      *out = VK_NULL_HANDLE;
      return VK_ERROR_OUT_OF_HOST_MEMORY;
   });
   VKRPipelineKey k = TriangleKey();
   VkPipeline p = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   Bool hit = TRUE;
   EXPECT_FALSE(
      VKRPipeline_GetPipeline(dev, &enc->caches.pipelineCache, &k, VK_NULL_HANDLE, &p, &layout, &hit));
   EXPECT_FALSE(hit);
   EXPECT_EQ(p, VK_NULL_HANDLE);
   // The second request fails as a hit: the entry exists and records the refusal, so the driver is
   // called once in all.
   EXPECT_FALSE(
      VKRPipeline_GetPipeline(dev, &enc->caches.pipelineCache, &k, VK_NULL_HANDLE, &p, &layout, &hit));
   EXPECT_TRUE(hit);
   EXPECT_EQ(calls, 1u);
   swap(real);
   /* Another key is still made. */
   k.depthStencil.front.reference = 7;
   EXPECT_TRUE(
      VKRPipeline_GetPipeline(dev, &enc->caches.pipelineCache, &k, VK_NULL_HANDLE, &p, &layout, &hit));
   EXPECT_NE(p, VK_NULL_HANDLE);
}

/* A key whose layout the driver refuses: no pipeline is asked for, and the refusal is kept. */
TEST_F(PipelineTest, RefusedLayoutGivesNoPipelineAndIsNotTriedAgain)
{
   // The layout is made before the pipeline. With both entry points stubbed, the two counters show
   // that a failed layout ends the attempt before the pipeline call, and that the second lookup
   // asks for neither.
   static uint32 layoutCalls, pipelineCalls;
   layoutCalls = pipelineCalls = 0;
   const PFN_vkCreatePipelineLayout realLayout = VK.CreatePipelineLayout;
   const PFN_vkCreateGraphicsPipelines realPipelines = VK.CreateGraphicsPipelines;
   auto swap = [](PFN_vkCreatePipelineLayout layoutFn, PFN_vkCreateGraphicsPipelines pipelinesFn) {
      QELHost_MemProtect(&VK, sizeof VK, FALSE);
      VK.CreatePipelineLayout = layoutFn;
      VK.CreateGraphicsPipelines = pipelinesFn;
      QELHost_MemProtect(&VK, sizeof VK, TRUE);
   };
   swap(
      [](VkDevice, const VkPipelineLayoutCreateInfo *, const VkAllocationCallbacks *,
         VkPipelineLayout *) {
         // Writes no handle, so the null layout expected below does not come from the driver.
         layoutCalls++;
         return VK_ERROR_OUT_OF_DEVICE_MEMORY;
      },
      [](VkDevice, VkPipelineCache, uint32_t, const VkGraphicsPipelineCreateInfo *,
         const VkAllocationCallbacks *, VkPipeline *out) {
         pipelineCalls++;
         *out = VK_NULL_HANDLE;
         return VK_ERROR_UNKNOWN;
      });
   VKRPipelineKey k = TriangleKey();
   VkPipeline p = VK_NULL_HANDLE;
   VkPipelineLayout layout = VK_NULL_HANDLE;
   Bool hit = TRUE;
   EXPECT_FALSE(
      VKRPipeline_GetPipeline(dev, &enc->caches.pipelineCache, &k, VK_NULL_HANDLE, &p, &layout, &hit));
   EXPECT_FALSE(hit);
   EXPECT_EQ(p, VK_NULL_HANDLE);
   EXPECT_EQ(layout, VK_NULL_HANDLE);
   EXPECT_FALSE(
      VKRPipeline_GetPipeline(dev, &enc->caches.pipelineCache, &k, VK_NULL_HANDLE, &p, &layout, &hit));
   EXPECT_TRUE(hit);
   EXPECT_EQ(layoutCalls, 1u);
   EXPECT_EQ(pipelineCalls, 0u);
   swap(realLayout, realPipelines);
   /* Another key is still made, and the refused entry is evicted like any other. */
   k.depthStencil.front.reference = 7;
   // This key has the same set layouts as the refused one, so the refusal belongs to the whole key
   // and not to its layouts.
   EXPECT_TRUE(
      VKRPipeline_GetPipeline(dev, &enc->caches.pipelineCache, &k, VK_NULL_HANDLE, &p, &layout, &hit));
   EXPECT_NE(p, VK_NULL_HANDLE);
   EXPECT_NE(layout, VK_NULL_HANDLE);
}

/* Few sets: the software device does not enforce pool sizes, only the set-count limit bites. */
class DescriptorTest : public SurfaceEnv {
protected:
   void SetUp() override
   {
      // Set ahead of the base SetUp, which brings up the encoder and with it the descriptor
      // manager that the limit applies to.
      ASSERT_TRUE(Preference_SetFromString("qel.vk.maxDescriptorSets=100", TRUE));
      SurfaceEnv::SetUp();
   }
};

// Follows one ring of sets through reuse, growth up to the set limit, and a reset with a larger
// pool. The second and third arguments of VKRDescriptors_GetSet are the last completed serial and
// the serial that will use the set.
TEST_F(DescriptorTest, RingsReuseExhaustAndEnlarge)
{
   VKRDescriptorManager *mgr = enc->caches.descriptors;
   VKRDescriptorSetLayoutEntry *e = VKRDescriptors_GetSetLayout(
      mgr, VKRDescriptors_MakeKey(1, 1, 0, 0, 0, VKR_YCBCR_NONE, 0, 0, 0, 0, FALSE));
   EXPECT_EQ(VKRDescriptors_GetSetLayout(
                mgr, VKRDescriptors_MakeKey(1, 1, 0, 0, 0, VKR_YCBCR_NONE, 0, 0, 0, 0, FALSE)),
             e);
   VkDescriptorSet a, b;
   ASSERT_TRUE(VKRDescriptors_GetSet(mgr, 0, 1, e, &a));
   /* A ring of one slot is reused in place once its serial completed. */
   ASSERT_TRUE(VKRDescriptors_GetSet(mgr, 1, 2, e, &b));
   EXPECT_EQ(a, b);
   EXPECT_EQ(mgr->numSlots, 1u);

   // With serial 0 completed, the set held by serial 2 is still busy, so each call must allocate.
   // Counting the set already made, the loop adds 99 and fails at the limit of 100.
   uint32 got = 1;
   while (VKRDescriptors_GetSet(mgr, 0, 3, e, &b)) {
      got++;
   }
   EXPECT_EQ(got, 100u);
   EXPECT_EQ(mgr->budget, 16384u);
   // The ring lists are emptied along with the pool, since a pool reset frees its sets and a
   // handle left in a ring would be stale.
   VKRDescriptors_ResetSetLists(mgr);
   VKRDescriptors_ResetPool(mgr);
   VKRDescriptors_EnlargePool(mgr);
   EXPECT_EQ(mgr->budget, 32768u);
   // The budget doubled from 16384 to 32768, yet 100 sets is still the end: the set limit does not
   // grow with it.
   got = 0;
   while (VKRDescriptors_GetSet(mgr, 0, 4, e, &b)) {
      got++;
   }
   EXPECT_EQ(got, 100u);
   /* At the maximum budget the pool stays. */
   VkDescriptorPool pool = mgr->pool;
   VKRDescriptors_ResetSetLists(mgr);
   VKRDescriptors_ResetPool(mgr);
   VKRDescriptors_EnlargePool(mgr);
   EXPECT_EQ(mgr->pool, pool);
}

/*
 * A set with an immutable Y'CbCr sampler: one combined image-sampler
 * binding after the uniform buffers, holding the device's conversion
 * sampler of that index (made with the layout; this device has no
 * conversion, so the sampler converts nothing), storage images after it.
 */
TEST_F(DescriptorTest, ImmutableYcbcrSamplerTakesOneCombinedBinding)
{
   VKRDescriptorManager *mgr = enc->caches.descriptors;
   const uint32 kind = 3;
   // The sampler must not exist yet, or the check after the layout lookup would prove nothing.
   ASSERT_EQ(dev->aux.ycbcrSamplers[kind], nullptr);
   VKRDescriptorSetLayoutKey key =
      VKRDescriptors_MakeKey(1, 1, 0, 0, 0, kind, 1, 0, 0, 0, FALSE);
   VKRDescriptorSetLayoutEntry *e = VKRDescriptors_GetSetLayout(mgr, key);
   ASSERT_NE(e, nullptr);
   ASSERT_NE(dev->aux.ycbcrSamplers[kind], nullptr);
   EXPECT_NE(dev->aux.ycbcrSamplers[kind]->sampler, (VkSampler)VK_NULL_HANDLE);
   EXPECT_EQ(VKRDescriptors_GetSetLayout(mgr, key), e);
   // An immutable sampler is part of the layout itself, so another index needs a layout of its
   // own.
   VKRDescriptorSetLayoutEntry *other = VKRDescriptors_GetSetLayout(
      mgr, VKRDescriptors_MakeKey(1, 1, 0, 0, 0, kind - 1, 1, 0, 0, 0, FALSE));
   EXPECT_NE(other, e);
   EXPECT_NE(other->layout, e->layout);

   uint32 tex = Define2D(SVGA3D_R8G8B8A8_UNORM, 4, 4, QELRENDEROPS_BIND_SHADER_RESOURCE);
   uint32 uav = Define2D(SVGA3D_R8G8B8A8_UNORM, 4, 4, QELRENDEROPS_BIND_UNORDERED_ACCESS);
   VkImageView views[2];
   for (uint32 i = 0; i < 2; i++) {
      VkImageViewCreateInfo vi = {};
      vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
      vi.image = Surface(i == 0 ? tex : uav)->image;
      vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
      vi.format = VK_FORMAT_R8G8B8A8_UNORM;
      vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      ASSERT_EQ(VK.CreateImageView(dev->device, &vi, VK.allocator, &views[i]), VK_SUCCESS);
   }
   VkDescriptorSet set;
   // The serial is one past the last submission, the one that work recorded now would get.
   ASSERT_TRUE(VKRDescriptors_GetSet(mgr, enc->submission.completedSeq, VKRCommandEncoder_LastSeq(enc) + 1,
                                     e, &set));
   VkDescriptorBufferInfo cbs[16] = {};
   // The sampler can stay null: Vulkan ignores it in a write to a binding whose sampler is
   // immutable.
   const VkDescriptorImageInfo combined = {VK_NULL_HANDLE, views[0],
                                           VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
   const VkDescriptorImageInfo storage = {VK_NULL_HANDLE, views[1], VK_IMAGE_LAYOUT_GENERAL};
   VKRDescriptorSetContents c = {};
   c.cbMask = 1;
   c.constantBuffers = cbs;
   c.combined = &combined;
   c.numStorageImages = 1;
   c.storageImages = &storage;
   VKRDescriptors_LoadSet(mgr, set, key, &c);
   // The set is never bound or submitted, so its views may go at once.
   for (VkImageView v : views) {
      VK.DestroyImageView(dev->device, v, VK.allocator);
   }
   EXPECT_FALSE(vktest::HasValidationMessage(LogText())) << LogText();
}

// Fills part of a buffer through a texel buffer view and reads all of it back, so that writes
// outside the requested run are caught too.
TEST_F(DrawObjectsTest, MetaFillWritesARunOfTexelsThroughASlotsGapLessSet)
{
   uint32 count = 0;
   const uint32 *words = VKRMeta_UintFillSpirv(&count);
   EXPECT_EQ(vktest::SpirvValStatus(words, count), 0);

   uint32 sid = DefineBuffer(64, QELRENDEROPS_BIND_UNORDERED_ACCESS, 0);
   Write(sid, std::vector<uint8>(64, 0));
   VKRSurface *s = Surface(sid);
   VkBufferViewCreateInfo vi = {};
   vi.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
   vi.buffer = s->buffer;
   vi.format = VK_FORMAT_R32_UINT;
   // 64 bytes of R32_UINT make 16 texels, the number checked at the end.
   vi.range = 64;
   VkBufferView view;
   ASSERT_EQ(VK.CreateBufferView(dev->device, &vi, VK.allocator, &view), VK_SUCCESS);

   VKRDescriptorManager *mgr = enc->caches.descriptors;
   VKRDescriptorSetLayoutEntry *e = VKRDescriptors_GetSetLayout(
      mgr, VKRDescriptors_MakeKey(5, 0, 0, 0, 0, VKR_YCBCR_NONE, 0, 1, 0, 0, FALSE));
   VkDescriptorSet set;
   ASSERT_TRUE(VKRDescriptors_GetSet(mgr, enc->submission.completedSeq, VKRCommandEncoder_LastSeq(enc) + 1,
                                     e, &set));
   // The use is declared before the fill is recorded, so that a barrier it calls for comes ahead
   // of the write.
   VKRCommandEncoder_UseSurface(enc, s, VKR_USAGE_UNORDERED_ACCESS);
   // Value 7, first texel 2, four texels: texels 2 to 5 become 7 and the other twelve stay 0.
   const uint32 push[6] = { 7, 0, 0, 0, 2, 4 };
   VKRMeta_UintFill(&enc->meta.fill, VKRCommandEncoder_GetEncodeBuffer(enc)->cmdBuffer, push,
                    e->layout, set, view);
   std::vector<uint8> out = Read(sid);
   const uint32 *v = reinterpret_cast<const uint32 *>(out.data());
   for (uint32 i = 0; i < 16; i++) {
      EXPECT_EQ(v[i], i >= 2 && i < 6 ? 7u : 0u) << i;
   }
   // Destroyed only after the read-back, when the recorded fill that uses the view has finished.
   VK.DestroyBufferView(dev->device, view, VK.allocator);
}

}  // namespace
