/*
 * The shim's SPIR-V modules, rewritten for what a draw binds, drawn on the
 * software device in both render-pass and dynamic-rendering modes: the
 * vertex layout decides what a vertex shader reads (an unfed input reads
 * zero, an X8 format reads alpha 1, an integer format reaches the shader
 * bit for bit) and the render targets decide what a pixel shader writes
 * (integer targets receive the register's bits, an alpha-only target
 * keeps alpha in its one channel). Every module passes the external
 * validator; the validation layer must stay silent.
 */
#include "hostops/shim/shim3d.h"
#include "public/svga3d_formats.h"
#include "public/zngiEmit.h"
#include "renderers/vulkan/vkrSampler.h"
#include "renderers/vulkan/vkrShader.h"
#include "renderers/vulkan/vkrResourceView.h"
#include "renderers/vulkan/vkrSurface.h"
#include "tests/spirv/spirvTestUtil.h"
#include "tests/vulkan/vkDrawEnv.h"
#include "tests/vulkan/vkSpirvFiles.h"
#include "tests/zngi/zngiTest.h"

#include <cstring>

namespace {

using vktest::DrawEnv;

constexpr uint32 kW = 4, kH = 4;

void
Emit(ZNGIEmitter *e, uint32 opcode, ZNGIOperand dst, ZNGIOperand src)
{
   ZNGIEmit_Instruction(e, opcode, 1, &dst, 1, &src, ZNGIInstrExtra{});
}

/* Position from input 0, generic 0 (register 1) from input 1. */
zngitest::Words
ColourVS()
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   ZNGIOperand pos = ZNGIEmit_DeclareVSInput(e, 0, ZNGI_SEM_GENERIC, 0, ZNGI_MASK_XYZW);
   ZNGIOperand col = ZNGIEmit_DeclareVSInput(e, 1, ZNGI_SEM_GENERIC, 1, ZNGI_MASK_XYZW);
   Emit(e, ZNGI_OP_MOV, ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_POSITION, 0, 0, ZNGI_MASK_XYZW), pos);
   Emit(e, ZNGI_OP_MOV, ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_GENERIC, 0, 1, ZNGI_MASK_XYZW), col);
   ZNGIEmit_Instruction(e, ZNGI_OP_END, 0, nullptr, 0, nullptr, ZNGIInstrExtra{});
   return zngitest::Finish(e);
}

/*
 * Render target 0 takes generic 0 (flat), the four immediate words when
 * given, or with `sampled` texture 0 sampled at generic 0.
 */
zngitest::Words
ColourPS(const uint32 *bits = nullptr, bool sampled = false)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIOperand in = ZNGIEmit_DeclarePSInputAt(
      e, ZNGI_SEM_GENERIC, 0, 1, sampled ? ZNGI_INTERP_PERSPECTIVE : ZNGI_INTERP_CONSTANT,
      ZNGI_MASK_XYZW);
   ZNGIOperand out = ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_COLOR, 0, 0, ZNGI_MASK_XYZW);
   if (sampled) {
      const uint32 f = ZNGI_RET_FLOAT;
      ZNGIOperand src[3] = {in, ZNGIEmit_DeclareTypedResource(e, 0, ZNGI_RESDIM_2D, f, f, f, f, 0),
                            ZNGIEmit_DeclareSamplerEx(e, 0, FALSE)};
      ZNGIEmit_Instruction(e, ZNGI_OP_SAMPLE, 1, &out, 3, src, ZNGIInstrExtra{});
   } else {
      Emit(e, ZNGI_OP_MOV, out, bits != nullptr ? ZNGIEmit_ImmInt(e, 4, (const int32 *)bits) : in);
   }
   ZNGIEmit_Instruction(e, ZNGI_OP_END, 0, nullptr, 0, nullptr, ZNGIInstrExtra{});
   return zngitest::Finish(e);
}

class RewrittenDrawTest : public DrawEnv {
protected:
   /* The validator helpers keep the memory manager up between tests; the fixture restarts it. */
   void SetUp() override
   {
      QELMemMgr_Exit();
      DrawEnv::SetUp();
   }

   void TearDown() override
   {
      if (dev != nullptr) {
         VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
         for (VKRShader *s : programs) {
            VKRShader_Destroy(dev, s);
         }
         for (VKRResourceView *v : ownViews) {
            VKRResourceView_Destroy(dev, v);
         }
      }
      ownViews.clear();
      programs.clear();
      stages.clear();
      DrawEnv::TearDown();
      QELMemMgrInitPoolData();
   }

   /* The shim's module of a program, as the backend slot receives it. */
   VKRShader *Program(uint32 stage, const zngitest::Words &words)
   {
      Shim3DShaderSpirv record;
      EXPECT_TRUE(Shim3D_TranslateHostShaderSPIRV(stage, 1, words.data(), &record));
      VKRShader *s = VKRShader_CreateFromSPIRV(dev, stage, (uint32)programs.size(), &record,
                                               nullptr);
      Shim3D_FreeHostShaderSPIRV(&record);
      programs.push_back(s);
      return s;
   }

   /*
    * A hand-written module of tests/vulkan/shaders handed over as the shim
    * hands its own, with the scan of the ZNGI program `words` (the
    * semantics and resources it declares). A stand-in import name becomes
    * the program-private instruction set.
    */
   VKRShader *HandWritten(uint32 stage, const zngitest::Words &words, const char *module)
   {
      Shim3DShaderSpirv record;
      EXPECT_TRUE(Shim3D_TranslateHostShaderSPIRV(stage, 1, words.data(), &record));
      std::vector<uint32> spirv = PrivateImport(vktest::LoadSpirv(module));
      Shim3DShaderSpirv mine = record;
      mine.words = spirv.data();
      mine.wordCount = (uint32)spirv.size();
      mine.bindings = nullptr;
      mine.numBindings = 0;
      VKRShader *s = VKRShader_CreateFromSPIRV(dev, stage, (uint32)programs.size(), &mine,
                                               nullptr);
      Shim3D_FreeHostShaderSPIRV(&record);
      programs.push_back(s);
      return s;
   }

   /* OpExtInstImport "NonSemantic.ZNT.001" renamed "ZNT.001". */
   static std::vector<uint32> PrivateImport(const std::vector<uint32> &in)
   {
      static const char kStandIn[] = "NonSemantic.ZNT.001";
      std::vector<uint32> out(in.begin(), in.begin() + 5);
      for (size_t i = 5; i < in.size(); i += in[i] >> 16) {
         const uint32 n = in[i] >> 16;
         if ((in[i] & 0xFFFF) == spv::OpExtInstImport &&
             strcmp(reinterpret_cast<const char *>(&in[i + 2]), kStandIn) == 0) {
            uint32 name[2] = {};
            memcpy(name, "ZNT.001", 8);
            out.insert(out.end(), {(4u << 16) | spv::OpExtInstImport, in[i + 1], name[0], name[1]});
            continue;
         }
         out.insert(out.end(), in.begin() + (long)i, in.begin() + (long)(i + n));
      }
      return out;
   }

   /* A shader-resource view of a 1D surface (an array of `layers`). */
   VKRResourceView *View1D(uint32 sid, uint32 layers)
   {
      Shim3DViewDesc d = {};
      d.kind = VKR_VIEW_SRV;
      d.format = Surface(sid)->format;
      d.dimension = VKR_VIEW_DIM_1D;
      d.mipCount = 1;
      d.sliceCount = layers;
      VKRResourceView *v = VKRResourceView_Define(dev, Surface(sid), &d);
      ownViews.push_back(v);
      return v;
   }

   /* A 4-texel 1D B8G8R8A8 texture of `layers` layers holding `texels`, layer after layer. */
   uint32 Texture1D(uint32 layers, const std::vector<uint32> &texels)
   {
      QELRenderOpsSurfaceDesc d = Desc2D(SVGA3D_B8G8R8A8_UNORM, 4, 1,
                                         QELRENDEROPS_BIND_SHADER_RESOURCE);
      d.type = QELRENDEROPS_TYPE_1D;
      d.arraySize = layers;
      uint32 sid = Define(d);
      for (uint32 l = 0; l < layers; l++) {
         std::vector<uint8> bytes(16);
         memcpy(bytes.data(), &texels[4 * l], 16);
         WriteLayer(sid, l, bytes);
      }
      return sid;
   }

   void WriteLayer(uint32 sid, uint32 layer, const std::vector<uint8> &bytes)
   {
      SVGA3dSurfaceImageId image = {sid, layer, 0};
      QELRenderOpsMap map = {};
      VKRSurface_MapMip(dev, Surface(sid), &image,
                        QELRENDEROPS_MAP_WRITE | QELRENDEROPS_MAP_DISCARD, &map);
      memcpy(map.mapped.data, bytes.data(), bytes.size());
      VKRSurface_UnmapBox(dev, Surface(sid), &map);
   }

   /* The stage shader of a variant whose module passes the external validator. */
   VKRStageShader *StageOf(VKRShader *s, const VKRShaderKey &key)
   {
      VKRShaderVariant *v = VKRShaderTranslateZNGIToSPIRV(dev, s, &key);
      EXPECT_NE(v->module, VK_NULL_HANDLE);
      spirvtest::Words w(VKRShaderVariant_Translate(dev, v));
      auto r = spirvtest::RunSpirvVal(w->words, w->wordCount);
      EXPECT_TRUE(r.first) << r.second;
      auto st = std::make_unique<VKRStageShader>();
      *st = {};
      st->stage = s->stage == ZNGI_KIND_VERT ? VKR_STAGE_VERT : VKR_STAGE_FRAG;
      st->id = s->id;
      st->module = v->module;
      st->variant = v;
      st->layoutKey = VKRDescriptors_MakeKey(st->stage, 0, 0, 0, 0, VKR_YCBCR_NONE, 0, 0, 0, 0,
                                             FALSE);
      st->fragOutputMask = s->fragOutputMask;
      stages.push_back(std::move(st));
      return stages.back().get();
   }

   VKRStageShader *VertexStage(uint32 fed, uint32 x8, uint8 conversion1,
                               VKRStreamOutput *so = nullptr)
   {
      return VertexStageOf(Program(ZNGI_KIND_VERT, ColourVS()), fed, x8, conversion1, so);
   }

   VKRStageShader *VertexStageOf(VKRShader *s, uint32 fed, uint32 x8, uint8 conversion1,
                                 VKRStreamOutput *so = nullptr)
   {
      uint8 conversions[32] = {1, conversion1};
      VKRShaderDrawState state = {};
      state.streamOutput = so;
      VKRShaderPushState push = {};
      VKRShaderKey key;
      VKRShader_BuildVSKey(s, nullptr, &state, conversions, fed, x8, VKR_POINT_SIZE_NONE, -1,
                           nullptr, &push, &key);
      return StageOf(s, key);
   }

   VKRStageShader *PixelStage(const zngitest::Words &words, uint8 conversion, uint8 alphaOnly,
                              const VKRShaderStageViews *views = nullptr)
   {
      return PixelStageOf(Program(ZNGI_KIND_FRAG, words), conversion, alphaOnly, views);
   }

   VKRStageShader *PixelStageOf(VKRShader *s, uint8 conversion, uint8 alphaOnly,
                                const VKRShaderStageViews *views = nullptr, uint8 samples = 1)
   {
      VKRShaderDrawState state = {};
      state.rasterSampleCount = samples;
      if (views != nullptr) {
         state.views[ZNGI_KIND_FRAG] = *views;
      }
      VKRShaderTargetState targets = {};
      targets.conversion[0] = conversion;
      targets.alphaOnly = alphaOnly;
      VKRShaderPushState push = {};
      VKRShaderKey key;
      VKRShader_BuildPSKey(s, nullptr, &state, &targets, &push, &key);
      return StageOf(s, key);
   }

   /*
    * A triangle over the whole target; attribute 1 (when given) comes from
    * a second buffer holding `attribute` in `format` for each vertex, or,
    * with a stride, the three vertices' attributes one after the other.
    */
   void Draw(VKRResourceView *rtv, VKRStageShader *vsStage, VKRStageShader *psStage,
             VkFormat format, const std::vector<uint8> &attribute, uint32 stride = 0)
   {
      uint32 vb = VertexBuffer({-8, -8, 24, -8, -8, 24}, kW, kH);
      BindTriangleState(rtv, kW, kH, vb, psStage);
      VKRCommandEncoder_SetVSPS(enc, vsStage, psStage);
      VkVertexInputAttributeDescription attrs[2] = {{0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
                                                    {1, 1, format, 0}};
      VkVertexInputBindingDescription binds[2] = {{0, 16, VK_VERTEX_INPUT_RATE_VERTEX},
                                                  {1, stride != 0 ? stride
                                                                  : (uint32)attribute.size(),
                                                   VK_VERTEX_INPUT_RATE_VERTEX}};
      uint32 n = attribute.empty() ? 1 : 2;
      VKRCommandEncoder_SetVertexLayout(enc, n, attrs, n, binds, nullptr);
      VKRSurface *buffers[2] = {Surface(vb), nullptr};
      if (!attribute.empty()) {
         std::vector<uint8> three = attribute;
         for (uint32 i = 1; stride == 0 && i < 3; i++) {
            three.insert(three.end(), attribute.begin(), attribute.end());
         }
         uint32 ab = DefineBuffer((uint32)three.size(), QELRENDEROPS_BIND_VERTEX_BUFFER, 0);
         Write(ab, three);
         buffers[1] = Surface(ab);
      }
      const uint32 offsets[2] = {0, 0};
      VKRCommandEncoder_SetVertexBuffers(enc, n, buffers, offsets);
      VKRCommandEncoder_Draw(enc, 0, 0, 3, 0, 0, 1, FALSE);
   }

   std::vector<VKRShader *> programs;
   std::vector<std::unique_ptr<VKRStageShader>> stages;
   std::vector<VKRResourceView *> ownViews;
};

std::vector<uint8>
Bytes(std::initializer_list<uint32> words)
{
   std::vector<uint8> b(words.size() * 4);
   memcpy(b.data(), words.begin(), b.size());
   return b;
}

TEST_P(RewrittenDrawTest, TheVertexLayoutDecidesWhatTheVertexShaderReads)
{
   const uint32 one = 0x3F800000u;
   struct Case {
      const char *what;
      uint32 fed;
      uint32 x8;
      uint8 conversion;
      VkFormat format;
      std::vector<uint8> attribute;
      uint32 bgra; /* every pixel of the target */
   } cases[] = {
      {"unfed colour reads zero", 0x1, 0, 0, VK_FORMAT_UNDEFINED, {}, 0x00000000u},
      {"X8 colour reads alpha 1", 0x3, 0x2, 1, VK_FORMAT_R8G8B8A8_UNORM, {0xFF, 0, 0x80, 0},
       0xFFFF0080u},
      {"integer colour keeps its bits", 0x3, 0, 2, VK_FORMAT_R32G32B32A32_SINT,
       Bytes({one, 0, one, one}), 0xFFFF00FFu},
   };
   uint32 rt = Define2D(SVGA3D_B8G8R8A8_UNORM, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   VKRResourceView *rtv = TargetView(rt);
   VKRStageShader *psStage = PixelStage(ColourPS(), 1, 0);
   for (const Case &c : cases) {
      Write(rt, std::vector<uint8>(kW * kH * 4, 0x55));
      Draw(rtv, VertexStage(c.fed, c.x8, c.conversion), psStage, c.format, c.attribute);
      std::vector<uint8> img = Read(rt);
      for (uint32 i = 0; i < kW * kH; i++) {
         uint32 px;
         memcpy(&px, &img[i * 4], 4);
         ASSERT_EQ(px, c.bgra) << c.what << ", pixel " << i;
      }
   }
   EXPECT_FALSE(vktest::HasValidationMessage(LogText())) << LogText();
}

TEST_P(RewrittenDrawTest, TheRenderTargetDecidesWhatThePixelShaderWrites)
{
   VKRStageShader *vsStage = VertexStage(0x1, 0, 0);
   /* Integer target: the register's words arrive unconverted. */
   const uint32 bits[4] = {1, 0x7FFFFFFFu, 0x3F800000u, 0xFFFFFFFFu};
   uint32 rt = Define2D(SVGA3D_R32G32B32A32_UINT, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   Write(rt, std::vector<uint8>(kW * kH * 16, 0));
   Draw(TargetView(rt), vsStage, PixelStage(ColourPS(bits), 3, 0), VK_FORMAT_UNDEFINED, {});
   std::vector<uint8> img = Read(rt);
   for (uint32 i = 0; i < kW * kH; i++) {
      ASSERT_EQ(memcmp(&img[i * 16], bits, 16), 0) << "pixel " << i;
   }
   /* Alpha-only target: its one channel takes alpha, not red. */
   const uint32 colour[4] = {0, 0x3F000000u /* 0.5 */, 0, 0x3F800000u /* 1.0 */};
   uint32 alpha = Define2D(SVGA3D_ALPHA8, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   Write(alpha, std::vector<uint8>(kW * kH, 0x11));
   Draw(TargetView(alpha), vsStage, PixelStage(ColourPS(colour), 1, 1), VK_FORMAT_UNDEFINED, {});
   std::vector<uint8> a = Read(alpha);
   for (uint32 i = 0; i < kW * kH; i++) {
      ASSERT_EQ(a[i], 0xFF) << "pixel " << i;
   }
   EXPECT_FALSE(vktest::HasValidationMessage(LogText())) << LogText();
}

/*
 * Stream output of part of the position (a built-in, copied into a piece
 * at its register) and part of the colour (its register split into a
 * captured and an uncaptured piece): the buffer holds x, y of each
 * position followed by z, w of its colour, and the triangle still reaches
 * the target in its colour.
 */
TEST_P(RewrittenDrawTest, PartlyCapturedRegistersReachTheBufferAndTheTarget)
{
   ASSERT_TRUE(dev->caps.ext.transformFeedback);
   const uint32 strides[4] = {0, 0, 0, 0};
   QELRenderOpsStreamOutputEntry entries[2] = {};
   entries[0].registerIndex = 0;
   entries[0].registerMask = 0x3;
   entries[1].registerIndex = 1;
   entries[1].registerMask = 0xC;
   VKRStreamOutput *decl = VKRTransformFeedback_DXDefineStreamOutput(2, 0, 0, strides, entries);
   ASSERT_EQ(decl->stride[0], 16u);
   VKRStageShader *vsStage = VertexStage(0x3, 0, 1, decl);

   uint32 rt = Define2D(SVGA3D_B8G8R8A8_UNORM, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   Write(rt, std::vector<uint8>(kW * kH * 4, 0));
   uint32 so = DefineBuffer(256, QELRENDEROPS_BIND_STREAM_OUTPUT, 0);
   Write(so, std::vector<uint8>(256, 0));
   VKRSurface *targets[4] = {Surface(so), nullptr, nullptr, nullptr};
   const uint32 offsets[4] = {0, 0, 0, 0};
   const float colour[4] = {1.0f, 0.0f, 1.0f, 0.5f};
   std::vector<uint8> attribute(16);
   memcpy(attribute.data(), colour, 16);
   VKRCommandEncoder_SetStreamOutput(enc, decl, decl->stride, targets, offsets);
   Draw(TargetView(rt), vsStage, PixelStage(ColourPS(), 1, 0), VK_FORMAT_R32G32B32A32_SFLOAT,
        attribute);
   VKRCommandEncoder_SetStreamOutput(enc, nullptr, nullptr, targets, offsets);

   const float pos[3][2] = {{-8, -8}, {24, -8}, {-8, 24}};
   std::vector<uint8> got = Read(so);
   const float *f = reinterpret_cast<const float *>(got.data());
   for (uint32 v = 0; v < 3; v++) {
      EXPECT_EQ(f[v * 4 + 0], pos[v][0] / (kW / 2.0f) - 1.0f) << "vertex " << v;
      EXPECT_EQ(f[v * 4 + 1], 1.0f - pos[v][1] / (kH / 2.0f)) << "vertex " << v;
      EXPECT_EQ(f[v * 4 + 2], colour[2]) << "vertex " << v;
      EXPECT_EQ(f[v * 4 + 3], colour[3]) << "vertex " << v;
   }
   std::vector<uint8> img = Read(rt);
   for (uint32 i = 0; i < kW * kH; i++) {
      uint32 px;
      memcpy(&px, &img[i * 4], 4);
      ASSERT_EQ(px, 0x80FF00FFu) << "pixel " << i;
   }
   VKRCommandEncoder_FlushAndSync(enc, VKR_Sync_Debug);
   VKRTransformFeedback_Release(decl);
   EXPECT_FALSE(vktest::HasValidationMessage(LogText())) << LogText();
}

/*
 * A texture the program samples as 2D, bound through a multisampled view:
 * the pixel shader reads sample 0 of the texel under the coordinate, so
 * the target shows the two halves the multisampled image was cleared to.
 */
TEST_P(RewrittenDrawTest, SamplingAMultisampledViewReadsSampleZeroOfTheTexel)
{
   QELRenderOpsSurfaceDesc d = Desc2D(SVGA3D_B8G8R8A8_UNORM, kW, kH,
                                      QELRENDEROPS_BIND_RENDER_TARGET |
                                         QELRENDEROPS_BIND_SHADER_RESOURCE);
   d.sampleCount = 4;
   uint32 ms = Define(d);
   VKRResourceView *msTarget = TargetView(ms);
   VKRCommandEncoder_SetFramebuffer(enc, 1, 1, &msTarget, nullptr);
   const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
   const Rect left = {0, 0, (int32)kW / 2, (int32)kH}, right = {(int32)kW / 2, 0, (int32)kW,
                                                                (int32)kH};
   VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, red, 0, 0, 1, &left);
   VKRCommandEncoder_Clear(enc, VKR_CLEAR_COLOR, blue, 0, 0, 1, &right);

   VKRResourceView srv = *msTarget;
   srv.kind = VKR_VIEW_SRV;
   VKRShaderStageViews views = {};
   views.srvBound[0] = 1;
   views.srvMultisampled[0] = 1;
   VKRStageShader *psStage = PixelStage(ColourPS(nullptr, true), 1, 0, &views);
   psStage->layoutKey =
      VKRDescriptors_MakeKey(VKR_STAGE_FRAG, 0, 1, 0, 1, VKR_YCBCR_NONE, 0, 0, 0, 0, FALSE);
   psStage->resourceDims[0] = ZNGI_RESDIM_2DMS;
   psStage->numResourceSlots = 1;
   psStage->samplerMask = 1;

   uint32 rt = Define2D(SVGA3D_B8G8R8A8_UNORM, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   Write(rt, std::vector<uint8>(kW * kH * 4, 0));
   VKRResourceView *srvs[1] = {&srv};
   const VkSampler samplers[1] = {dev->sampling.defaultSampler->sampler};
   VKRCommandEncoder_SetShaderResources(enc, VKR_STAGE_FRAG, 1, srvs, 1, samplers);
   /* Texture coordinates in attribute 1: each corner's pixel position over the size. */
   const float corners[3][4] = {{-2, -2, 0, 1}, {6, -2, 0, 1}, {-2, 6, 0, 1}};
   std::vector<uint8> uv(sizeof corners);
   memcpy(uv.data(), corners, sizeof corners);
   Draw(TargetView(rt), VertexStage(0x3, 0, 1), psStage, VK_FORMAT_R32G32B32A32_SFLOAT, uv, 16);
   VKRCommandEncoder_SetShaderResources(enc, VKR_STAGE_FRAG, 0, nullptr, 0, nullptr);
   std::vector<uint8> img = Read(rt);
   for (uint32 i = 0; i < kW * kH; i++) {
      uint32 px;
      memcpy(&px, &img[i * 4], 4);
      ASSERT_EQ(px, i % kW < kW / 2 ? 0xFFFF0000u : 0xFF0000FFu) << "pixel " << i;
   }
   EXPECT_FALSE(vktest::HasValidationMessage(LogText())) << LogText();
}

/* A pixel program declaring texture 0 of `dim` (and sampler 0 when it samples). */
zngitest::Words
TexturePS(uint32 dim, bool sampled)
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIOperand in = ZNGIEmit_DeclarePSInputAt(e, ZNGI_SEM_GENERIC, 0, 1, ZNGI_INTERP_PERSPECTIVE,
                                              ZNGI_MASK_XYZW);
   ZNGIOperand out = ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_COLOR, 0, 0, ZNGI_MASK_XYZW);
   const uint32 f = ZNGI_RET_FLOAT;
   ZNGIOperand tex = ZNGIEmit_DeclareTypedResource(e, 0, dim, f, f, f, f, 0);
   if (sampled) {
      ZNGIOperand src[3] = {in, tex, ZNGIEmit_DeclareSamplerEx(e, 0, FALSE)};
      ZNGIEmit_Instruction(e, ZNGI_OP_SAMPLE, 1, &out, 3, src, ZNGIInstrExtra{});
   } else {
      Emit(e, ZNGI_OP_MOV, out, in);
   }
   ZNGIEmit_Instruction(e, ZNGI_OP_END, 0, nullptr, 0, nullptr, ZNGIInstrExtra{});
   return zngitest::Finish(e);
}

/* A pixel program asking the rasterizer's sample positions. */
zngitest::Words
SamplePositionPS()
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIOperand out = ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_COLOR, 0, 0, ZNGI_MASK_XYZW);
   ZNGIOperand rast = ZNGIEmit_InitOperand();
   rast.file = ZNGI_FILE_RASTERIZER;
   const int32 two = 2;
   ZNGIOperand pos[2] = {rast, ZNGIEmit_ImmInt(e, 1, &two)};
   ZNGIEmit_Instruction(e, ZNGI_OP_SAMPLE_POS, 1, &out, 2, pos, ZNGIInstrExtra{});
   ZNGIEmit_Instruction(e, ZNGI_OP_END, 0, nullptr, 0, nullptr, ZNGIInstrExtra{});
   return zngitest::Finish(e);
}

/* The colour vertex program with register 2 written as the layer. */
zngitest::Words
LayerVS()
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   ZNGIOperand pos = ZNGIEmit_DeclareVSInput(e, 0, ZNGI_SEM_GENERIC, 0, ZNGI_MASK_XYZW);
   ZNGIOperand col = ZNGIEmit_DeclareVSInput(e, 1, ZNGI_SEM_GENERIC, 1, ZNGI_MASK_XYZW);
   Emit(e, ZNGI_OP_MOV, ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_POSITION, 0, 0, ZNGI_MASK_XYZW), pos);
   Emit(e, ZNGI_OP_MOV, ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_GENERIC, 0, 1, ZNGI_MASK_XYZW), col);
   const int32 one = 1;
   Emit(e, ZNGI_OP_MOV, ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_LAYER, 0, 2, ZNGI_MASK_X),
        ZNGIEmit_ImmInt(e, 1, &one));
   ZNGIEmit_Instruction(e, ZNGI_OP_END, 0, nullptr, 0, nullptr, ZNGIInstrExtra{});
   return zngitest::Finish(e);
}

/* A pixel program reading generic 0 and the layer in register 2. */
zngitest::Words
LayerPS()
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_FRAG);
   ZNGIOperand in = ZNGIEmit_DeclarePSInputAt(e, ZNGI_SEM_GENERIC, 0, 1, ZNGI_INTERP_CONSTANT,
                                              ZNGI_MASK_XYZW);
   ZNGIEmit_DeclarePSInputAt(e, ZNGI_SEM_LAYER, 0, 2, ZNGI_INTERP_CONSTANT, ZNGI_MASK_X);
   Emit(e, ZNGI_OP_MOV, ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_COLOR, 0, 0, ZNGI_MASK_XYZW), in);
   ZNGIEmit_Instruction(e, ZNGI_OP_END, 0, nullptr, 0, nullptr, ZNGIInstrExtra{});
   return zngitest::Finish(e);
}

/* Every pixel of a B8G8R8A8 image against the one `want` gives for its column and row. */
template <typename F>
void
ExpectPixels(const std::vector<uint8> &img, F want)
{
   for (uint32 i = 0; i < kW * kH; i++) {
      uint32 px;
      memcpy(&px, &img[i * 4], 4);
      ASSERT_EQ(px, want(i % kW, i / kW)) << "pixel " << i;
   }
}

/*
 * A 1D texture (kept as a 2D image of one row, viewed as 2D) sampled at
 * u = x / 4: each column shows its texel.
 */
TEST_P(RewrittenDrawTest, SamplingA1DTextureReadsItsRowOfTheImage)
{
   const std::vector<uint32> texels = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
   VKRResourceView *srv = View1D(Texture1D(1, texels), 1);
   VKRShaderStageViews views = {};
   views.srvBound[0] = 1;
   VKRStageShader *psStage = PixelStageOf(
      HandWritten(ZNGI_KIND_FRAG, TexturePS(ZNGI_RESDIM_1D, true), "sample1d.frag"), 1, 0,
      &views);
   psStage->layoutKey =
      VKRDescriptors_MakeKey(VKR_STAGE_FRAG, 0, 1, 0, 1, VKR_YCBCR_NONE, 0, 0, 0, 0, FALSE);
   psStage->resourceDims[0] = ZNGI_RESDIM_1D;
   psStage->numResourceSlots = 1;
   psStage->samplerMask = 1;

   uint32 rt = Define2D(SVGA3D_B8G8R8A8_UNORM, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   Write(rt, std::vector<uint8>(kW * kH * 4, 0));
   VKRResourceView *srvs[1] = {srv};
   const VkSampler samplers[1] = {dev->sampling.defaultSampler->sampler};
   VKRCommandEncoder_SetShaderResources(enc, VKR_STAGE_FRAG, 1, srvs, 1, samplers);
   const float corners[3][4] = {{-2, 0, 0, 1}, {6, 0, 0, 1}, {-2, 0, 0, 1}};
   std::vector<uint8> uv(sizeof corners);
   memcpy(uv.data(), corners, sizeof corners);
   Draw(TargetView(rt), VertexStage(0x3, 0, 1), psStage, VK_FORMAT_R32G32B32A32_SFLOAT, uv, 16);
   VKRCommandEncoder_SetShaderResources(enc, VKR_STAGE_FRAG, 0, nullptr, 0, nullptr);
   ExpectPixels(Read(rt), [&](uint32 x, uint32) { return texels[x]; });
   EXPECT_FALSE(vktest::HasValidationMessage(LogText())) << LogText();
}

/*
 * A fetch of texel x of layer 1 of a 1D-array texture viewed as a 2D
 * array; the program's size query still answers (4 texels, 2 layers).
 */
TEST_P(RewrittenDrawTest, FetchingFromA1DArrayReadsTheLayerAndSizesItAsDeclared)
{
   const std::vector<uint32> texels = {0x11111111u, 0x11111111u, 0x11111111u, 0x11111111u,
                                       0xFF102030u, 0xFF405060u, 0xFF708090u, 0xFFA0B0C0u};
   VKRResourceView *srv = View1D(Texture1D(2, texels), 2);
   VKRShaderStageViews views = {};
   views.srvBound[0] = 1;
   views.srvArray[0] = 1;
   VKRStageShader *psStage = PixelStageOf(
      HandWritten(ZNGI_KIND_FRAG, TexturePS(ZNGI_RESDIM_1DARRAY, false), "fetch1darray.frag"),
      1, 0, &views);
   psStage->layoutKey =
      VKRDescriptors_MakeKey(VKR_STAGE_FRAG, 0, 1, 0, 0, VKR_YCBCR_NONE, 0, 0, 0, 0, FALSE);
   psStage->resourceDims[0] = ZNGI_RESDIM_1DARRAY;
   psStage->numResourceSlots = 1;

   uint32 rt = Define2D(SVGA3D_B8G8R8A8_UNORM, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   Write(rt, std::vector<uint8>(kW * kH * 4, 0));
   VKRResourceView *srvs[1] = {srv};
   VKRCommandEncoder_SetShaderResources(enc, VKR_STAGE_FRAG, 1, srvs, 0, nullptr);
   Draw(TargetView(rt), VertexStage(0x1, 0, 0), psStage, VK_FORMAT_UNDEFINED, {});
   VKRCommandEncoder_SetShaderResources(enc, VKR_STAGE_FRAG, 0, nullptr, 0, nullptr);
   ExpectPixels(Read(rt), [&](uint32 x, uint32) { return texels[4 + x]; });
   EXPECT_FALSE(vktest::HasValidationMessage(LogText())) << LogText();
}

/*
 * At four samples the rasterizer's position of sample 2 is (-0.375,
 * 0.125) and a sample index past the count reads (0, 0): the resolved
 * target holds (0.125, 0.625, 0.25, 0.25) in every pixel.
 */
TEST_P(RewrittenDrawTest, SamplePositionsAtFourSamplesComeFromTheStandardPattern)
{
   VKRStageShader *psStage = PixelStageOf(
      HandWritten(ZNGI_KIND_FRAG, SamplePositionPS(), "samplepos.frag"), 1, 0, nullptr, 4);
   ASSERT_EQ(psStage->variant->key.head.ps.samplePosCount, 4);
   QELRenderOpsSurfaceDesc d = Desc2D(SVGA3D_R8G8B8A8_UNORM, kW, kH,
                                      QELRENDEROPS_BIND_RENDER_TARGET);
   d.sampleCount = 4;
   d.miscFlags = QELRENDEROPS_MISC_MULTISAMPLE;
   uint32 ms = Define(d);
   Draw(TargetView(ms), VertexStage(0x1, 0, 0), psStage, VK_FORMAT_UNDEFINED, {});
   uint32 rt = Define2D(SVGA3D_R8G8B8A8_UNORM, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   SVGA3dSurfaceImageId si = {ms, 0, 0}, di = {rt, 0, 0};
   VKRSurface_DXResolveCopy(&si, &di, SVGA3D_R8G8B8A8_UNORM);
   /* R 0.125, G 0.625, B and A 0.25 in UNORM bytes. */
   ExpectPixels(Read(rt), [](uint32, uint32) { return 0x40409F20u; });
   EXPECT_FALSE(vktest::HasValidationMessage(LogText())) << LogText();
}

/*
 * Registers located by the LAYER semantic: a vertex output has no
 * built-in to carry it and is dropped with its message; a pixel input
 * becomes the Layer built-in and reads layer 0, so the triangle keeps its
 * colour.
 */
TEST_P(RewrittenDrawTest, TheLayerSemanticIsABuiltInOnlyWhereAStageHasOne)
{
   VKRStageShader *vsStage =
      VertexStageOf(HandWritten(ZNGI_KIND_VERT, LayerVS(), "layer.vert"), 0x3, 0, 1);
   EXPECT_NE(LogText().find("Vulkan Renderer: Invalid SpvBuiltInLayer!\n"), std::string::npos)
      << LogText();
   VKRStageShader *psStage =
      PixelStageOf(HandWritten(ZNGI_KIND_FRAG, LayerPS(), "layer.frag"), 1, 0);
   uint32 rt = Define2D(SVGA3D_B8G8R8A8_UNORM, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   Write(rt, std::vector<uint8>(kW * kH * 4, 0));
   const float colour[4] = {0.0f, 1.0f, 0.0f, 1.0f};
   std::vector<uint8> attribute(16);
   memcpy(attribute.data(), colour, 16);
   Draw(TargetView(rt), vsStage, psStage, VK_FORMAT_R32G32B32A32_SFLOAT, attribute);
   ExpectPixels(Read(rt), [](uint32, uint32) { return 0xFF00FF00u; });
   EXPECT_FALSE(vktest::HasValidationMessage(LogText())) << LogText();
}

/* The colour vertex program reading the vertex id in register 2. */
zngitest::Words
VertexIdVS()
{
   ZNGIEmitter *e = ZNGIEmit_Create(ZNGI_KIND_VERT);
   ZNGIOperand col = ZNGIEmit_DeclareVSInput(e, 1, ZNGI_SEM_GENERIC, 1, ZNGI_MASK_XYZW);
   ZNGIOperand id = ZNGIEmit_DeclareVSInput(e, 2, ZNGI_SEM_VERTEXID, 0, ZNGI_MASK_X);
   Emit(e, ZNGI_OP_MOV, ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_POSITION, 0, 0, ZNGI_MASK_XYZW), id);
   Emit(e, ZNGI_OP_MOV, ZNGIEmit_DeclareOutputAt(e, ZNGI_SEM_GENERIC, 0, 1, ZNGI_MASK_XYZW), col);
   ZNGIEmit_Instruction(e, ZNGI_OP_END, 0, nullptr, 0, nullptr, ZNGIInstrExtra{});
   return zngitest::Finish(e);
}

/*
 * A float register located by the VERTEXID semantic reads the vertex
 * index's bits: the corners it places cover the whole target (an input the
 * vertex layout does not feed would read zero and draw nothing).
 */
TEST_P(RewrittenDrawTest, TheVertexIdSemanticReadsTheVertexIndex)
{
   VKRStageShader *vsStage =
      VertexStageOf(HandWritten(ZNGI_KIND_VERT, VertexIdVS(), "vertexid.vert"), 0x2, 0, 1);
   uint32 rt = Define2D(SVGA3D_B8G8R8A8_UNORM, kW, kH, QELRENDEROPS_BIND_RENDER_TARGET);
   Write(rt, std::vector<uint8>(kW * kH * 4, 0));
   const float colour[4] = {1.0f, 0.0f, 0.0f, 1.0f};
   std::vector<uint8> attribute(16);
   memcpy(attribute.data(), colour, 16);
   Draw(TargetView(rt), vsStage, PixelStage(ColourPS(), 1, 0), VK_FORMAT_R32G32B32A32_SFLOAT,
        attribute);
   ExpectPixels(Read(rt), [](uint32, uint32) { return 0xFFFF0000u; });
   EXPECT_FALSE(vktest::HasValidationMessage(LogText())) << LogText();
}

INSTANTIATE_TEST_SUITE_P(Modes, RewrittenDrawTest, testing::Bool(), vktest::ModeName);

}  // namespace
