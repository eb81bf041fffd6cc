/*
 * Set-up of the draw-path tests: the software device with its encoder
 * (render passes or dynamic rendering as the parameter asks), render
 * targets with plain image views over their surfaces, stage shaders from
 * the assembled SPIR-V of tests/vulkan/shaders, and the encoder calls of
 * one constant-colour draw.
 */
#pragma once

#include "renderers/vulkan/vkrCommandEncoderState.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "tests/vulkan/vkSpirvFiles.h"
#include "tests/vulkan/vkSurfaceEnv.h"

#include <memory>
#include <vector>

namespace vktest {

class DrawEnv : public SurfaceEnv, public testing::WithParamInterface<bool> {
protected:
   /* Preferences added before the device starts. */
   virtual std::vector<const char *> ExtraPrefs() { return {}; }

   void SetUp() override
   {
      ASSERT_TRUE(Preference_SetFromString(GetParam() ? "qel.vk.enableDynamicRendering=TRUE"
                                                      : "qel.vk.enableDynamicRendering=FALSE",
                                           TRUE));
      for (const char *p : ExtraPrefs()) {
         ASSERT_TRUE(Preference_SetFromString(p, TRUE)) << p;
      }
      SurfaceEnv::SetUp();
      if (dev == nullptr) {
         return;
      }
      ASSERT_EQ((bool)dev->caps.ext.dynamicRendering, GetParam());
      vs = Shader(VKR_STAGE_VERT, "position.vert");
      ps = Shader(VKR_STAGE_FRAG, "constant.frag");
   }

   void TearDown() override
   {
      if (dev != nullptr) {
         VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
         /* Unbind before the views go. */
         VKRCommandEncoder_SetFramebuffer(enc, 0, 0, nullptr, nullptr);
         for (auto &v : views) {
            VK.DestroyImageView(dev->device, v->imageView, VK.allocator);
         }
         for (auto &s : shaders) {
            VK.DestroyShaderModule(dev->device, s->module, VK.allocator);
         }
      }
      views.clear();
      shaders.clear();
      SurfaceEnv::TearDown();
   }

   /* A shader of `stage` with no resources, or one constant buffer in slot 0. */
   VKRStageShader *Shader(uint32 stage, const char *name, bool constantBuffer = false)
   {
      auto s = std::make_unique<VKRStageShader>();
      *s = {};
      s->stage = stage;
      s->id = (uint32)shaders.size();
      s->module = CreateModule(dev->device, LoadSpirv(name));
      s->layoutKey = VKRDescriptors_MakeKey(stage, constantBuffer ? 1 : 0, 0, 0, 0,
                                            VKR_YCBCR_NONE, 0, 0, 0, 0, constantBuffer);
      s->cbMask = constantBuffer ? 1 : 0;
      s->fragOutputMask = stage == VKR_STAGE_FRAG ? 1 : 0;
      shaders.push_back(std::move(s));
      return shaders.back().get();
   }

   /* A render-target view of mip 0 of a 2D surface, in its own format or the one given. */
   VKRResourceView *TargetView(uint32 sid, uint32 format = SVGA3D_FORMAT_INVALID,
                               VkFormat vkFormat = VK_FORMAT_UNDEFINED)
   {
      VKRSurface *s = Surface(sid);
      auto v = std::make_unique<VKRResourceView>();
      *v = {};
      v->kind = VKR_VIEW_RTV;
      v->dimension = VKR_VIEW_DIM_2D;
      v->format = format != SVGA3D_FORMAT_INVALID ? format : s->format;
      v->vkFormat = vkFormat != VK_FORMAT_UNDEFINED ? vkFormat : (VkFormat)s->vkFormat;
      v->swizzle = s->swizzle;
      v->mipCount = v->sliceCount = 1;
      v->surface = s;
      v->viewType = VK_IMAGE_VIEW_TYPE_2D;
      v->ycbcrKind = VKR_YCBCR_NONE;
      VkImageViewCreateInfo info = {};
      info.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
      info.image = s->image;
      info.viewType = VK_IMAGE_VIEW_TYPE_2D;
      info.format = v->vkFormat;
      info.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
      EXPECT_EQ(VK.CreateImageView(dev->device, &info, VK.allocator, &v->imageView), VK_SUCCESS);
      views.push_back(std::move(v));
      return views.back().get();
   }

   /* Vertices as vec4 positions from pixel coordinates of a w x h target. */
   uint32 VertexBuffer(const std::vector<float> &pixelXY, uint32 w, uint32 h)
   {
      std::vector<float> v;
      for (size_t i = 0; i < pixelXY.size(); i += 2) {
         v.push_back(pixelXY[i] / (w / 2.0f) - 1.0f);
         v.push_back(1.0f - pixelXY[i + 1] / (h / 2.0f));
         v.push_back(0.5f);
         v.push_back(1.0f);
      }
      uint32 sid = DefineBuffer((uint32)(v.size() * 4), QELRENDEROPS_BIND_VERTEX_BUFFER, 0);
      std::vector<uint8> bytes(v.size() * 4);
      memcpy(bytes.data(), v.data(), bytes.size());
      Write(sid, bytes);
      return sid;
   }

   /* The fixed state of a plain triangle draw into `rtv` (w x h). */
   void BindTriangleState(VKRResourceView *rtv, uint32 w, uint32 h, uint32 vb,
                          const VKRStageShader *pixel = nullptr)
   {
      VKRCommandEncoder_SetFramebuffer(enc, 1, 1, &rtv, nullptr);
      VKRCommandEncoder_SetVSPS(enc, vs, pixel != nullptr ? pixel : ps);
      VkVertexInputAttributeDescription attr = { 0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0 };
      VkVertexInputBindingDescription binding = { 0, 16, VK_VERTEX_INPUT_RATE_VERTEX };
      VKRCommandEncoder_SetVertexLayout(enc, 1, &attr, 1, &binding, nullptr);
      VKRSurface *buffer = Surface(vb);
      uint32 offset = 0;
      VKRCommandEncoder_SetVertexBuffers(enc, 1, &buffer, &offset);
      VKRViewport vp = { 0, 0, (float)w, (float)h, 0, 1 };
      VKRCommandEncoder_SetViewports(enc, 1, &vp, TRUE);
      Rect scissor = { 0, 0, (int32)w, (int32)h };
      VKRCommandEncoder_SetScissorRect(enc, 0, &scissor);
      VKRRasterDesc raster = {};
      raster.fillMode = 3;
      raster.cullMode = 1;
      raster.depthClipEnable = 1;
      VKRCommandEncoder_SetRasterizationState(enc, &raster);
      VKRDepthStencilDesc ds = {};
      VKRCommandEncoder_SetDepthStencilState(enc, &ds, 0);
      VKRCommandEncoder_SetBlendTargets(enc, nullptr, 0, 0, 0xff);
      VKRCommandEncoder_SetTopology(enc, 1, FALSE);
   }

   std::vector<std::unique_ptr<VKRResourceView>> views;
   std::vector<std::unique_ptr<VKRStageShader>> shaders;
   VKRStageShader *vs = nullptr;
   VKRStageShader *ps = nullptr;
};

inline std::string
ModeName(const testing::TestParamInfo<bool> &info)
{
   return info.param ? "DynamicRendering" : "RenderPasses";
}

}  // namespace vktest
