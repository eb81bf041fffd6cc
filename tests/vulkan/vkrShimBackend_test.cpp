/*
 * The shim-backend table on the software device: slot order, context ids
 * and the current context, surface registration by id, and the
 * capability block.
 */
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrRenderOps.h"
#include "renderers/vulkan/vkrRenderer.h"
#include "renderers/vulkan/vkrShimContext.h"
#include "renderers/vulkan/vkrSurface.h"
#include "public/svga3d_formats.h"
#include "tests/vulkan/vkTestEnv.h"

#include <cstring>

namespace {

using vktest::VulkanEnv;

// Calls the backend functions directly and checks their effect on the global VKRenderer, whose
// context array, surface registry, current context id and device caps are the state shared between
// calls. Each test gets a renderer powered on through VKRRenderOpsTable and powered off again
// afterwards. Ids link the calls: a define fills an entry, later calls find it by id, and a
// destroy empties it. Misuse of an id is expected to end the process, so those checks are death
// tests.
class ShimBackendTest : public VulkanEnv {
protected:
   void SetUp() override
   {
      VulkanEnv::SetUp();
      Start(vktest::SoftwareDevicePrefs());
      QELRenderOpsCaps caps = {};
      // A fatal failure here makes gtest skip the test body, but TearDown still runs.
      ASSERT_TRUE(vktest::PowerOnRenderer(&VKRRenderOpsTable, &caps)) << LogText();
   }
   void TearDown() override
   {
      // Reverse order of SetUp: the renderer goes down while the environment it was started in
      // still exists.
      vktest::PowerOffRenderer(&VKRRenderOpsTable);
      VulkanEnv::TearDown();
   }
   static const void *Slot(uint32 i)
   {
      // Views the table as an array of pointers, which holds only while every member is one
      // pointer wide. The index is not checked, so callers must stay inside the table.
      const void *const *slots = reinterpret_cast<const void *const *>(&VKRShimBackendOps);
      return slots[i];
   }
};

TEST_F(ShimBackendTest, SlotsHoldTheirFunctions)
{
   const Shim3DBackendOps &t = VKRShimBackendOps;
   EXPECT_EQ(t.DefineContext, &VKRRenderOps_ShimDefineContext);
   EXPECT_EQ(t.DestroyContext, &VKRRenderOps_ShimDestroyContext);
   EXPECT_EQ(t.GetSurfaceKind, &VKRRenderOps_ShimGetSurfaceKind);
   EXPECT_EQ(t.StretchBlt, &VKRSurface_StretchBlt);
   EXPECT_EQ(t.GetCaps, &VKRRenderOps_ShimGetCaps);
   EXPECT_EQ(t.DefineSurface, &VKRRenderOps_ShimDefineSurface);
   EXPECT_EQ(t.DestroySurface, &VKRRenderOps_ShimDestroySurface);
   EXPECT_EQ(t.DXTransferFromBuffer, &VKRSurface_DXTransferFromBuffer);
   /* Slot 9 is the only empty one; the shim requires DefineBlendState. */
   for (uint32 i = 0; i < 47; i++) {
      // Compares two booleans, so one line demands null at 9 and non-null everywhere else.
      EXPECT_EQ(Slot(i) == nullptr, i == 9) << "slot " << i;
   }
}

TEST_F(ShimBackendTest, ContextIdsAreReusedAndTheCurrentOneIsForgotten)
{
   uint32 a = VKRRenderOps_ShimDefineContext(TRUE);
   uint32 b = VKRRenderOps_ShimDefineContext(FALSE);
   ASSERT_NE(a, b);
   // The ids index VKRenderer.contexts below, so the range must hold before the reads.
   ASSERT_LT(a, VKR_MAX_CONTEXTS);
   ASSERT_LT(b, VKR_MAX_CONTEXTS);
   ASSERT_NE(VKRenderer.contexts[a], nullptr);
   EXPECT_EQ(VKRenderer.contexts[a]->id, a);
   EXPECT_EQ(VKRenderer.contexts[a]->flag, 1);
   EXPECT_EQ(VKRenderer.contexts[b]->flag, 0);

   /* A context that is not current leaves the current one alone. */
   VKRenderer.currentContextId = (int32)a;
   VKRRenderOps_ShimDestroyContext(b);
   EXPECT_EQ(VKRenderer.contexts[b], nullptr);
   EXPECT_EQ(VKRenderer.currentContextId, (int32)a);

   /* Destroying the current one charges later messages to the device. */
   VKRRenderOps_ShimDestroyContext(a);
   // The id is signed so that -1 can mean no current context.
   EXPECT_EQ(VKRenderer.currentContextId, -1);

   /* Ids stay below 512 through many defines and destroys. */
   for (uint32 i = 0; i < 2 * VKR_MAX_CONTEXTS; i++) {
      // With 512 ids this makes 1024 rounds with one live context at a time, so ids that were
      // never reused would run past the limit.
      uint32 id = VKRRenderOps_ShimDefineContext(TRUE);
      ASSERT_LT(id, VKR_MAX_CONTEXTS);
      VKRRenderOps_ShimDestroyContext(id);
   }
}

TEST_F(ShimBackendTest, DestroyingAnUnknownContextIsAnInternalError)
{
   // The first id is one past the end, the second in range but undefined. Each statement dies in a
   // child process, leaving this renderer intact.
   EXPECT_DEATH(VKRRenderOps_ShimDestroyContext(VKR_MAX_CONTEXTS), "VERIFY");
   EXPECT_DEATH(VKRRenderOps_ShimDestroyContext(7), "VERIFY");
}

TEST_F(ShimBackendTest, SurfacesAreRegisteredByIdWithTheirKind)
{
   struct Case {
      uint32 sid, format, dimension, width, height, arraySize;
   };
   const Case cases[] = {
      { 3, SVGA3D_BUFFER, 0, 256, 1, 1 },
      { 4, SVGA3D_R8G8B8A8_UNORM, 2, 16, 8, 1 },
      { 9, SVGA3D_R8G8B8A8_UNORM, 4, 8, 8, 6 },
   };
   for (const Case &c : cases) {
      VKRRenderOps_ShimDefineSurface(c.sid, c.format, c.dimension, 0, 0, 0, 1, 1, 0, 0,
                                     c.width, c.height, 1, c.arraySize, 0);
      ASSERT_NE(VKRenderer_GetSurface(c.sid), nullptr) << c.sid;
      EXPECT_EQ(VKRRenderOps_ShimGetSurfaceKind(c.sid), c.dimension);
   }
   for (const Case &c : cases) {
      VKRRenderOps_ShimDestroySurface(c.sid);
      EXPECT_EQ(VKRenderer_GetSurface(c.sid), nullptr);
   }
   // Id 4 answered in the loop above, so dying now shows that the destroy really removed it.
   EXPECT_DEATH(VKRRenderOps_ShimGetSurfaceKind(4), "VERIFY");
   EXPECT_DEATH(VKRRenderOps_ShimDestroySurface(4), "VERIFY");
   VKRCommandEncoder_FlushAndSync(VKRenderer.device->encoder, VKR_Sync_Debug);
}

TEST_F(ShimBackendTest, CapsFillOnlyTheRendererBytes)
{
   // A reference, not a copy: the override below must reach the caps that ShimGetCaps reads.
   VKRDeviceCaps &dc = VKRenderer.device->caps;
   const float maxWidth = dc.props.limits.lineWidthRange[1];
   for (uint8 lines : { (uint8)1, (uint8)0 }) {
      const uint8 saved = dc.ext.lineRasterization;
      dc.ext.lineRasterization = lines;
      Shim3DCaps caps;
      // The fill pattern exposes bytes the call leaves alone: 3, 9, 13 and 15 must still read
      // 0xA5.
      memset(&caps, 0xA5, sizeof caps);
      VKRRenderOps_ShimGetCaps(&caps);
      dc.ext.lineRasterization = saved;

      const uint8 *b = reinterpret_cast<const uint8 *>(&caps);
      const uint8 expect[13] = { 0, 1, 1, 0xA5, 1, 0, 0, 0, 1, 0xA5, 0, 0,
                                 dc.noSscaledVertexFormat };
      EXPECT_EQ(memcmp(b, expect, sizeof expect), 0) << "line rasterization " << (int)lines;
      EXPECT_EQ(b[13], 0xA5);
      EXPECT_EQ(b[15], 0xA5);
      EXPECT_EQ(caps.maxLineWidth, maxWidth);
      // Only the smooth width follows the override; with 0 it drops to 0.0 while maxLineWidth
      // keeps the device limit.
      EXPECT_EQ(caps.maxSmoothLineWidth, lines ? maxWidth : 0.0f);
   }
}

} // namespace
