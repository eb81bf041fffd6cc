/*
 * Legacy draws end to end, each a session of the shipped renderjail-debug
 * under the host peer on the software device with the validation layer on
 * (and silent), and every module handed to the driver checked by the
 * validator: textured point sprites through the fixed function and guest
 * shaders, the vertex formats of the declarations, guest values that must
 * not reach the driver, state set before a clear, constants a vertex
 * shader defines, and texture stages without a texture. Expected pixels
 * are Direct3D 9's: pixel centres at integer window positions.
 */
#include "public/svga3d_util.h"
#include "tests/e2e/legacySession.h"
#include "tests/spirv/spirvTestUtil.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <array>
#include <fstream>
#include <iterator>

namespace {

using namespace legacye2e;

class LegacyDraw : public LegacySession {
protected:
   void Configure() override { UseValidator(session); }
};

/* Texture-stage values and SVGA3D point and filter states. */
enum : uint32 { kArgTexture = 4, kFilterPoint = 1 };
enum : uint32 { kUsagePosition = 0, kUsageTexCoord = 5, kDeclFloat2 = 1 };
constexpr uint32 kTextureSid = 12;
constexpr uint32 kClearColor = 0xFF000080;

/* A 2x2 texture of four colours (A8R8G8B8): red, green / blue, white. */
constexpr uint32 kTexels[4] = { 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF };

std::vector<Bytes>
TextureRecords(uint32 stage = 0)
{
   Bytes texture(sizeof kTexels);
   memcpy(texture.data(), kTexels, sizeof kTexels);
   return {
      hostrec::DefineV3(kTextureSid, SVGA3D_A8R8G8B8, SVGA3D_SURFACE_BIND_SHADER_RESOURCE, 1,
                        { 2, 2, 1 }),
      hostrec::UploadEntire({ kTextureSid, 0, 0 }, texture),
      Record3D(kSetTextureState,
               SetTextureStates(kCid, { { stage, QEL3dTS::BIND_TEXTURE, kTextureSid },
                                        { stage, QEL3dTS::MAGFILTER, kFilterPoint },
                                        { stage, QEL3dTS::MINFILTER, kFilterPoint } })),
   };
}

/* Stage 0 passes its texture through; stage 1 ends the cascade. */
std::vector<Bytes>
TextureStageRecords()
{
   return { Record3D(kSetTextureState,
                     SetTextureStates(kCid, { { 0, QEL3dTS::COLOROP, kSelectArg1 },
                                              { 0, QEL3dTS::COLORARG1, kArgTexture },
                                              { 0, QEL3dTS::ALPHAOP, kSelectArg1 },
                                              { 0, QEL3dTS::ALPHAARG1, kArgTexture },
                                              { 1, QEL3dTS::COLOROP, kDisable },
                                              { 1, QEL3dTS::ALPHAOP, kDisable } })) };
}

std::vector<Bytes>
ClearRecords(uint32 color = kClearColor)
{
   return { Record3D(kSetRenderState, SetRenderStates(kCid, { { QEL3dRS::ZENABLE, 0 },
                                                              { QEL3dRS::LIGHTINGENABLE, 0 },
                                                              { QEL3dRS::CULLMODE, 1 } })),
            Record3D(kClear, Clear(kCid, 1, color, 1.0f, 0)) };
}

/* ---- Point sprites ---------------------------------------------------------------- */

/* A sprite: its centre in window pixels (half-way between pixel centres) and its size. */
struct Sprite {
   float x, y, size;
};
const Sprite kSprites[] = { { 16.5f, 16.5f, 8 }, { 40.5f, 20.5f, 16 }, { 24.5f, 46.5f, 24 } };

/* Direct3D 9's sprite: the texture spans the square, (0, 0) at its top left. */
uint32
SpritePixel(uint32 x, uint32 y)
{
   for (const Sprite &s : kSprites) {
      const float left = s.x - s.size / 2, top = s.y - s.size / 2;
      if (x > left && x < left + s.size && y > top && y < top + s.size) {
         return kTexels[(y > s.y ? 2 : 0) + (x > s.x ? 1 : 0)];
      }
   }
   return kClearColor;
}

/* Point sprites on, sizes clamped to 1..64. */
std::vector<Bytes>
SpriteStateRecords()
{
   using namespace QEL3dRS;
   return { Record3D(kSetRenderState, SetRenderStates(kCid, { { POINTSPRITEENABLE, 1 },
                                                              { POINTSCALEENABLE, 0 },
                                                              { POINTSIZEMIN, F(1.0f) },
                                                              { POINTSIZEMAX, F(64.0f) } })) };
}

/* One draw of one point a sprite, each with its own POINTSIZE. */
std::vector<Bytes>
DrawSprites(bool pretransformed)
{
   std::vector<Bytes> out;
   uint32 sid = 20;
   for (const Sprite &s : kSprites) {
      out.push_back(Record3D(kSetRenderState,
                             SetRenderStates(kCid, { { QEL3dRS::POINTSIZE, F(s.size) } })));
      Bytes data;
      QELRenderOpsVertexDecl decl;
      if (pretransformed) {
         const TVertex v = { s.x, s.y, 0.5f, 1.0f, 0xFFFFFFFF };
         hostrec::Append(&data, &v, sizeof v);
         decl = Decl(kDeclFloat4, kUsagePositionT, sid, 0, sizeof v);
      } else {
         const float v[4] = { s.x / 32 - 1, 1 - s.y / 32, 0.5f, 1.0f };
         hostrec::Append(&data, v, sizeof v);
         decl = Decl(kDeclFloat4, kUsagePosition, sid, 0, sizeof v);
      }
      out.push_back(dxrec::Buffer(sid, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, (uint32)data.size()));
      out.push_back(hostrec::UploadEntire({ sid, 0, 0 }, data));
      constexpr uint32 kPointList = 2;
      out.push_back(Record3D(kDrawPrimitives, DrawPrimitives(kCid, { decl }, { Range(kPointList, 1) })));
      sid++;
   }
   return out;
}

/* A guest shader pair that samples stage 0 at the texture coordinate. */
struct SpriteShaders {
   const char *name;
   std::vector<uint32> vs, ps;
};

const SpriteShaders kSpriteShaders[] = {
   /* vs_1_1: dcl_position v0; mov oPos, v0; mov oT0, v0. ps_1_1: tex t0; mov r0, t0. */
   { "Shaders11",
     { 0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x00000001, 0xC00F0000, 0x90E40000,
       0x00000001, 0xE00F0000, 0x90E40000, 0x0000FFFF },
     { 0xFFFF0101, 0x00000042, 0xB00F0000, 0x00000001, 0x800F0000, 0xB0E40000, 0x0000FFFF } },
   /* vs_2_0 as above. ps_2_0: dcl t0.xy; dcl_2d s0; texld r0, t0, s0; mov oC0, r0. */
   { "Shaders20",
     { 0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x02000001, 0xC00F0000, 0x90E40000,
       0x02000001, 0xE00F0000, 0x90E40000, 0x0000FFFF },
     { 0xFFFF0200, 0x0200001F, 0x80000000, 0xB0030000, 0x0200001F, 0x90000000, 0xA00F0800,
       0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800, 0x02000001, 0x800F0800, 0x80E40000,
       0x0000FFFF } },
   /*
    * vs_3_0: dcl_position v0; dcl_position o0; dcl_texcoord0 o1; mov o0, v0; mov o1, v0.
    * ps_3_0: dcl_texcoord0 v0.xy; dcl_2d s0; texld r0, v0, s0; mov oC0, r0.
    */
   { "Shaders30",
     { 0xFFFE0300, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x80000000, 0xE00F0000,
       0x0200001F, 0x80000005, 0xE00F0001, 0x02000001, 0xE00F0000, 0x90E40000, 0x02000001,
       0xE00F0001, 0x90E40000, 0x0000FFFF },
     { 0xFFFF0300, 0x0200001F, 0x80000005, 0x90030000, 0x0200001F, 0x90000000, 0xA00F0800,
       0x03000042, 0x800F0000, 0x90E40000, 0xA0E40800, 0x02000001, 0x800F0800, 0x80E40000,
       0x0000FFFF } },
};

void
PrintTo(const SpriteShaders &s, std::ostream *os)
{
   *os << s.name;
}

std::vector<Bytes>
BindShaders(const std::vector<uint32> &vs, const std::vector<uint32> &ps)
{
   return { Record3D(kDefineShader, DefineShader(kCid, 1, kVertex, vs)),
            Record3D(kDefineShader, DefineShader(kCid, 2, kPixel, ps)),
            Record3D(kSetShader, SetShader(kCid, kVertex, 1)),
            Record3D(kSetShader, SetShader(kCid, kPixel, 2)) };
}

TEST_F(LegacyDraw, FixedFunctionPointSpritesSpanTheTexture)
{
   const Bytes frame = FrameOf(this, { ContextRecords(), ClearRecords(), TextureRecords(),
                                       TextureStageRecords(), SpriteStateRecords(),
                                       DrawSprites(true) });
   ExpectPixels(frame, SpritePixel);
   ExpectOrderlyEnd();
}

class LegacySpriteShaders : public LegacyDraw,
                            public testing::WithParamInterface<SpriteShaders> {};

TEST_P(LegacySpriteShaders, PointSpritesReplaceTheTextureCoordinate)
{
   const Bytes frame = FrameOf(this, { ContextRecords(), ClearRecords(), TextureRecords(),
                                       SpriteStateRecords(),
                                       BindShaders(GetParam().vs, GetParam().ps),
                                       DrawSprites(false) });
   ExpectPixels(frame, SpritePixel);
   ExpectOrderlyEnd();
}

INSTANTIATE_TEST_SUITE_P(Versions, LegacySpriteShaders, testing::ValuesIn(kSpriteShaders),
                         [](const testing::TestParamInfo<SpriteShaders> &info) {
                            return std::string(info.param.name);
                         });

/* With "qel.vk.dumpShaders" every module handed to the driver is written to a file. */
class LegacyModuleDump : public LegacyDraw {
protected:
   void Configure() override
   {
      LegacyDraw::Configure();
      session.peer.SetSetting("qel.vk.dumpShaders", "TRUE");
   }

   /* The renderer's working directory, where it writes its dump files. */
   std::string RendererDir() { return session.workDir + "/qelSandbox"; }

   std::vector<std::string> Dumps()
   {
      std::vector<std::string> names;
      DIR *dir = opendir(RendererDir().c_str());
      for (struct dirent *e = dir != nullptr ? readdir(dir) : nullptr; e != nullptr;
           e = readdir(dir)) {
         const std::string name = e->d_name;
         if (name.size() > 4 && name.compare(name.size() - 4, 4, ".spv") == 0) {
            names.push_back(name);
         }
      }
      if (dir != nullptr) {
         closedir(dir);
      }
      return names;
   }
};

TEST_F(LegacyModuleDump, WritesEveryModuleOfASpriteDrawAndEachIsValid)
{
   ASSERT_EQ(FrameOf(this, { ContextRecords(), ClearRecords(), TextureRecords(),
                             TextureStageRecords(), SpriteStateRecords(), DrawSprites(true) })
                .size(),
             kFrameBytes);
   const std::vector<std::string> dumps = Dumps();
   size_t vert = 0, frag = 0;
   for (const std::string &name : dumps) {
      SCOPED_TRACE(name);
      vert += name.find(".vert.spv") != std::string::npos;
      frag += name.find(".frag.spv") != std::string::npos;
      std::ifstream in(RendererDir() + "/" + name, std::ios::binary);
      const std::string bytes{ std::istreambuf_iterator<char>(in), {} };
      ASSERT_TRUE(!bytes.empty() && bytes.size() % 4 == 0);
      std::vector<uint32> words(bytes.size() / 4);
      memcpy(words.data(), bytes.data(), bytes.size());
      const auto val = spirvtest::RunSpirvVal(words.data(), (uint32)words.size());
      EXPECT_TRUE(val.first) << val.second;
   }
   EXPECT_GE(vert, 1u) << session.Log();
   EXPECT_GE(frag, 1u) << session.Log();
   EXPECT_NE(session.Log().find("Dumping shader "), std::string::npos);
   ExpectOrderlyEnd();
}


/* ---- Vertex formats ------------------------------------------------------------ */

/* A clip-space triangle and its window coverage through the full viewport. */
const float kTriangle[3][2] = { { -0.75f, 0.875f }, { 0.8125f, 0.25f }, { -0.25f, -0.6875f } };

bool
CoversTriangle(uint32 x, uint32 y)
{
   float screen[3][2];
   for (int i = 0; i < 3; i++) {
      WindowOf(kTriangle[i][0], kTriangle[i][1], screen[i]);
   }
   return framescene::Covered(screen, (float)x, (float)y);
}

/*
 * vs_2_0: dcl_position v0; dcl_texcoord0 v1; mov oPos, v0; mad oD0, v1, c0, c1: the
 * texture coordinate's values, scaled and offset by c0 and c1, are the colour.
 */
const std::vector<uint32> kAttributeColorVS = {
   0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x80000005, 0x900F0001,
   0x02000001, 0xC00F0000, 0x90E40000, 0x04000004, 0xD00F0000, 0x90E40001, 0xA0E40000,
   0xA0E40001, 0x0000FFFF,
};

/* An integer declaration type, one vertex's bytes of it, and c0, c1 that make it a colour. */
struct ScaledFormat {
   const char *name;
   uint32 type;
   std::vector<uint8> bytes;
   float scale[4], offset[4];
   float color[4];
};

std::vector<uint8>
Le(std::initializer_list<int32> values, uint32 size)
{
   std::vector<uint8> out;
   for (int32 v : values) {
      for (uint32 i = 0; i < size; i++) {
         out.push_back((uint8)((uint32)v >> (8 * i)));
      }
   }
   return out;
}

const ScaledFormat kScaledFormats[] = {
   /* UBYTE4: four unsigned bytes read as 0..255. */
   { "Ubyte4", 5, { 51, 102, 153, 255 }, { 1 / 255.0f, 1 / 255.0f, 1 / 255.0f, 1 / 255.0f },
     { 0, 0, 0, 0 }, { 0.2f, 0.4f, 0.6f, 1.0f } },
   /* SHORT2: two signed shorts; z and w read 0 and 1. */
   { "Short2", 6, Le({ -100, 200 }, 2), { 1 / 400.0f, 1 / 400.0f, 1, 0 }, { 0.5f, 0.5f, 0.5f, 1 },
     { 0.25f, 1.0f, 0.5f, 1.0f } },
   /* SHORT4: four signed shorts. */
   { "Short4", 7, Le({ -200, 100, 300, 400 }, 2), { 1 / 800.0f, 1 / 800.0f, 1 / 800.0f, 1 / 800.0f },
     { 0.5f, 0.5f, 0.5f, 0.5f }, { 0.25f, 0.625f, 0.875f, 1.0f } },
   /* UDEC3: three unsigned 10-bit fields (and 2 bits of w). */
   { "Udec3", 13, Le({ 256 | 512 << 10 | 1023 << 20 | 1 << 30 }, 4),
     { 1 / 1024.0f, 1 / 1024.0f, 1 / 1023.0f, 1 }, { 0, 0, 0, 0 }, { 0.25f, 0.5f, 1.0f, 1.0f } },
};

void
PrintTo(const ScaledFormat &f, std::ostream *os)
{
   *os << f.name;
}

class LegacyScaledFormats : public LegacyDraw, public testing::WithParamInterface<ScaledFormat> {};

TEST_P(LegacyScaledFormats, IntegerAttributesReadAsTheirValues)
{
   const ScaledFormat &f = GetParam();
   constexpr uint32 kStride = 24;
   Bytes data;
   for (const auto &p : kTriangle) {
      const float position[4] = { p[0], p[1], 0.5f, 1.0f };
      hostrec::Append(&data, position, sizeof position);
      Bytes attribute(kStride - sizeof position, 0);
      memcpy(attribute.data(), f.bytes.data(), f.bytes.size());
      data.insert(data.end(), attribute.begin(), attribute.end());
   }
   std::vector<float> constants(f.scale, f.scale + 4);
   constants.insert(constants.end(), f.offset, f.offset + 4);
   const Bytes frame = FrameOf(
      this, { ContextRecords(), DiffuseStateRecords(), ClearRecords(0xFF000000),
              { Record3D(kDefineShader, DefineShader(kCid, 1, kVertex, kAttributeColorVS)),
                Record3D(kSetShader, SetShader(kCid, kVertex, 1)),
                Record3D(kSetShaderConst, SetShaderConstF(kCid, 0, kVertex, constants)),
                dxrec::Buffer(kVertexSid, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, (uint32)data.size()),
                hostrec::UploadEntire({ kVertexSid, 0, 0 }, data),
                Record3D(kDrawPrimitives,
                         DrawPrimitives(kCid,
                                        { Decl(kDeclFloat4, kUsagePosition, kVertexSid, 0, kStride),
                                          Decl(f.type, kUsageTexCoord, kVertexSid, 16, kStride) },
                                        { Range(1, 1) })) } });
   ExpectPixels(frame, [&](uint32 x, uint32 y) {
      return CoversTriangle(x, y) ? Argb(f.color) : 0xFF000000u;
   }, 1);
   ExpectOrderlyEnd();
}

INSTANTIATE_TEST_SUITE_P(Types, LegacyScaledFormats, testing::ValuesIn(kScaledFormats),
                         [](const testing::TestParamInfo<ScaledFormat> &info) {
                            return std::string(info.param.name);
                         });

/* ---- Guest values the draw must not hand the driver ----------------------------------------- */

/* The pretransformed triangle of the frame, its indices 0, 1, 2 (16-bit) in buffer 13. */
constexpr uint32 kIndexSid = 13;
const std::vector<TVertex> kTVertices = { { 8, 4, 0.5f, 1, 0xFF20C040 },
                                          { 56, 20, 0.5f, 1, 0xFF20C040 },
                                          { 16, 52, 0.5f, 1, 0xFF20C040 } };

std::vector<Bytes>
IndexedTriangleRecords(uint32 indexOffset, uint32 stride)
{
   Bytes vertices(kTVertices.size() * sizeof(TVertex));
   memcpy(vertices.data(), kTVertices.data(), vertices.size());
   const uint16 indices[4] = { 0, 0, 1, 2 };
   Bytes index(sizeof indices);
   memcpy(index.data(), indices, sizeof indices);
   QELRenderOpsPrimitiveRange range = Range(1, 1);
   range.indexSid = kIndexSid;
   range.indexOffset = indexOffset;
   range.indexStride = 2;
   range.indexWidth = 2;
   return {
      dxrec::Buffer(kVertexSid, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, (uint32)vertices.size()),
      hostrec::UploadEntire({ kVertexSid, 0, 0 }, vertices),
      dxrec::Buffer(kIndexSid, SVGA3D_SURFACE_BIND_INDEX_BUFFER, (uint32)index.size()),
      hostrec::UploadEntire({ kIndexSid, 0, 0 }, index),
      Record3D(kDrawPrimitives,
               DrawPrimitives(kCid,
                              { Decl(kDeclFloat4, kUsagePositionT, kVertexSid, 0, stride),
                                Decl(kDeclColor, kUsageColor, kVertexSid, 16, stride) },
                              { range })),
   };
}

TEST_F(LegacyDraw, IndicesFromAnAlignedOffsetDraw)
{
   const Bytes frame = FrameOf(this, { ContextRecords(), DiffuseStateRecords(), ClearRecords(),
                                       IndexedTriangleRecords(2, sizeof(TVertex)) });
   ExpectPixels(frame, [&](uint32 x, uint32 y) {
      return CoversLegacyPixel(kTVertices, x, y) ? 0xFF20C040u : kClearColor;
   });
   ExpectOrderlyEnd();
}

struct BadDraw {
   const char *name;
   uint32 indexOffset, stride;
};

void
PrintTo(const BadDraw &d, std::ostream *os)
{
   *os << d.name;
}

class LegacyBadDraw : public LegacyDraw, public testing::WithParamInterface<BadDraw> {};

TEST_P(LegacyBadDraw, EndsTheSessionAsAGuestError)
{
   ASSERT_TRUE(Send(ContextRecords()));
   ASSERT_TRUE(Send(DiffuseStateRecords()));
   for (const Bytes &r : IndexedTriangleRecords(GetParam().indexOffset, GetParam().stride)) {
      ASSERT_TRUE(session.Write(r, kTimeoutMs));
   }
   ExpectRefused(kDrawPrimitives);
}

INSTANTIATE_TEST_SUITE_P(Values, LegacyBadDraw,
                         testing::Values(BadDraw{ "IndexOffsetOfOddBytes", 1, sizeof(TVertex) },
                                         BadDraw{ "StrideOf4096", 0, 4096 }),
                         [](const testing::TestParamInfo<BadDraw> &info) {
                            return std::string(info.param.name);
                         });

/* ---- Depth bias on the depth formats a legacy context may bind -------------------------- */

constexpr uint32 kDepthSid = 14;

class LegacyDepthBias : public LegacyDraw, public testing::WithParamInterface<uint32> {};

/*
 * A red triangle, then the same triangle in green with DEPTHBIAS -0.01 and
 * the depth test LESS: only the bias brings the second one in front.
 */
TEST_P(LegacyDepthBias, BringsTheSecondTriangleInFront)
{
   using namespace QEL3dRS;
   constexpr uint32 kCmpLess = 2;
   std::vector<TVertex> red = kTVertices, green = kTVertices;
   for (TVertex &v : red) {
      v.diffuse = 0xFFFF0000;
   }
   for (TVertex &v : green) {
      v.diffuse = 0xFF00FF00;
   }
   const Bytes frame = FrameOf(
      this,
      { ContextRecords(), DiffuseStateRecords(),
        { hostrec::DefineV3(kDepthSid, GetParam(), SVGA3D_SURFACE_BIND_DEPTH_STENCIL, 1,
                            { kSize, kSize, 1 }),
          Record3D(kSetRenderTarget, SetRenderTarget(kCid, kRTDepth, kDepthSid)),
          Record3D(kSetRenderState,
                   SetRenderStates(kCid, { { ZENABLE, 1 }, { ZWRITEENABLE, 1 }, { ZFUNC, kCmpLess } })),
          Record3D(kClear, Clear(kCid, 3, kClearColor, 1.0f, 0)) },
        DrawTVertices(red),
        { Record3D(kSetRenderState, SetRenderStates(kCid, { { DEPTHBIAS, F(-0.01f) } })) },
        DrawTVertices(green, kVertexSid + 1) });
   ExpectPixels(frame, [&](uint32 x, uint32 y) {
      return CoversLegacyPixel(kTVertices, x, y) ? 0xFF00FF00u : kClearColor;
   });
   ExpectOrderlyEnd();
}

INSTANTIATE_TEST_SUITE_P(Formats, LegacyDepthBias,
                         testing::Values((uint32)SVGA3D_Z_D24S8, (uint32)SVGA3D_Z_D16,
                                         (uint32)SVGA3D_D32_FLOAT, (uint32)SVGA3D_D24_UNORM_S8_UINT,
                                         (uint32)SVGA3D_D16_UNORM,
                                         (uint32)SVGA3D_D32_FLOAT_S8X24_UINT),
                         [](const testing::TestParamInfo<uint32> &info) {
                            return std::string(SVGA3dUtil_FormatName(info.param));
                         });

/* ---- State set before a clear ---------------------------------------------------------- */

/*
 * A kind of state: what the draw needs, its first value and a change of
 * it. The device model clears its dirty record after a clear as after a
 * draw, so what changed before a clear must still reach the next draw.
 */
struct StateBeforeClear {
   const char *name;
   std::vector<Bytes> setup, initial, change;
   Bytes draw;
};

void
PrintTo(const StateBeforeClear &c, std::ostream *os)
{
   *os << c.name;
}

std::vector<float>
Translation(float x)
{
   return { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, 0, 0, 1 };
}

Bytes
SetTransformRecord(uint32 type, const std::vector<float> &m)
{
   return Record3D(kSetTransform, SetTransform(kCid, type, m.data()));
}

/* The vertices in buffer kVertexSid and the draw of them as one triangle list range. */
std::vector<Bytes>
VertexBufferRecords(const Bytes &data)
{
   return { dxrec::Buffer(kVertexSid, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, (uint32)data.size()),
            hostrec::UploadEntire({ kVertexSid, 0, 0 }, data) };
}

Bytes
DrawRecord(std::vector<QELRenderOpsVertexDecl> decls)
{
   return Record3D(kDrawPrimitives, DrawPrimitives(kCid, decls, { Range(1, 1) }));
}

template <typename T>
Bytes
BytesOf(const T &value)
{
   Bytes out(sizeof value);
   memcpy(out.data(), &value, sizeof value);
   return out;
}

constexpr uint32 kDeclFloat3 = 2, kUsageNormal = 3;

/* Untransformed positions and a diffuse colour, unlit, through the three transforms. */
StateBeforeClear
WorldCase()
{
   struct Vertex {
      float position[3];
      uint32 diffuse;
   };
   const Vertex tri[3] = { { { -0.75f, 0.875f, 0.5f }, 0xFF20C040 },
                           { { 0.25f, 0.25f, 0.5f }, 0xFF20C040 },
                           { { -0.25f, -0.6875f, 0.5f }, 0xFF20C040 } };
   std::vector<Bytes> setup = VertexBufferRecords(BytesOf(tri));
   const std::vector<Bytes> states = DiffuseStateRecords();
   setup.insert(setup.begin(), states.begin(), states.end());
   for (uint32 t : { 2u, 3u }) {
      setup.push_back(SetTransformRecord(t, Translation(0)));
   }
   return { "WorldMatrix", setup, { SetTransformRecord(1, Translation(0)) },
            { SetTransformRecord(1, Translation(0.5f)) },
            DrawRecord({ Decl(kDeclFloat3, kUsagePosition, kVertexSid, 0, sizeof(Vertex)),
                         Decl(kDeclColor, kUsageColor, kVertexSid, 12, sizeof(Vertex)) }) };
}

/* vs_2_0: add oPos, v0, c0 moves the triangle by the constant. */
StateBeforeClear
ConstantCase()
{
   const std::vector<uint32> offsetVS = { 0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000,
                                          0x03000002, 0xC00F0000, 0x90E40000, 0xA0E40000,
                                          0x0000FFFF };
   const float tri[3][4] = { { -0.75f, 0.875f, 0.5f, 1 }, { 0.25f, 0.25f, 0.5f, 1 },
                             { -0.25f, -0.6875f, 0.5f, 1 } };
   std::vector<Bytes> setup = VertexBufferRecords(BytesOf(tri));
   const float white[4] = { 1, 1, 1, 1 };
   for (const Bytes &r : ShaderRecords(white)) {
      setup.push_back(r);
   }
   setup.push_back(Record3D(kDefineShader, DefineShader(kCid, 3, kVertex, offsetVS)));
   setup.push_back(Record3D(kSetShader, SetShader(kCid, kVertex, 3)));
   return { "VertexShaderConstant", setup,
            { Record3D(kSetShaderConst, SetShaderConstF(kCid, 0, kVertex, { 0, 0, 0, 0 })) },
            { Record3D(kSetShaderConst, SetShaderConstF(kCid, 0, kVertex, { 0.5f, 0, 0, 0 })) },
            DrawRecord({ Decl(kDeclFloat4, kUsagePosition, kVertexSid, 0, 16) }) };
}

/* A directional light of a diffuse colour on a lit triangle. */
Bytes
LightRecord(float diffuse)
{
   std::vector<uint32> light(29, 0);
   light[0] = 4;
   for (uint32 i = 0; i < 3; i++) {
      light[2 + i] = F(diffuse);
   }
   light[5] = F(1.0f);
   light[20] = F(1.0f);
   Bytes cmd = Words({ kCid, 0 });
   hostrec::Append(&cmd, light.data(), light.size() * 4);
   return Record3D(kSetLightData, cmd);
}

StateBeforeClear
LightCase()
{
   struct Vertex {
      float position[3], normal[3];
   };
   const Vertex tri[3] = { { { -0.75f, 0.875f, 0.5f }, { 0, 0, -1 } },
                           { { 0.8125f, 0.25f, 0.5f }, { 0, 0, -1 } },
                           { { -0.25f, -0.6875f, 0.5f }, { 0, 0, -1 } } };
   QEL3dMaterial material = {};
   const float diffuse[4] = { 0.6f, 0.4f, 0.2f, 1.0f };
   memcpy(material.diffuse, diffuse, 16);
   Bytes materialCmd = Words({ kCid, 4 });
   hostrec::Append(&materialCmd, &material, sizeof material);
   std::vector<Bytes> setup = VertexBufferRecords(BytesOf(tri));
   const std::vector<Bytes> states = DiffuseStateRecords();
   setup.insert(setup.begin(), states.begin(), states.end());
   for (uint32 t : { 1u, 2u, 3u }) {
      setup.push_back(SetTransformRecord(t, Translation(0)));
   }
   setup.push_back(Record3D(kSetRenderState,
                            SetRenderStates(kCid, { { QEL3dRS::LIGHTINGENABLE, 1 },
                                                    { QEL3dRS::DIFFUSEMATERIALSOURCE, 0 } })));
   setup.push_back(Record3D(kSetMaterial, materialCmd));
   setup.push_back(Record3D(kSetLightEnabled, Words({ kCid, 0, 1 })));
   return { "Light", setup, { LightRecord(1.0f) }, { LightRecord(0.5f) },
            DrawRecord({ Decl(kDeclFloat3, kUsagePosition, kVertexSid, 0, sizeof(Vertex)),
                         Decl(kDeclFloat3, kUsageNormal, kVertexSid, 12, sizeof(Vertex)) }) };
}

/* Pretransformed vertices of a diffuse colour, in stage and fog states of the case. */
std::vector<Bytes>
TVertexSetup(std::vector<Bytes> states)
{
   std::vector<Bytes> setup = VertexBufferRecords(
      BytesOf(std::array<TVertex, 3>{ { { 8, 4, 0.5f, 1, 0xFF2040C0 },
                                        { 56, 20, 0.5f, 1, 0xFF2040C0 },
                                        { 16, 52, 0.5f, 1, 0xFF2040C0 } } }));
   setup.insert(setup.begin(), states.begin(), states.end());
   return setup;
}

Bytes
DrawTRecord()
{
   return DrawRecord({ Decl(kDeclFloat4, kUsagePositionT, kVertexSid, 0, sizeof(TVertex)),
                       Decl(kDeclColor, kUsageColor, kVertexSid, 16, sizeof(TVertex)) });
}

Bytes
RenderStateRecord(uint32 state, uint32 value)
{
   return Record3D(kSetRenderState, SetRenderStates(kCid, { { state, value } }));
}

/* Stage 0 selects the texture factor (argument 1). */
StateBeforeClear
TextureFactorCase()
{
   constexpr uint32 kArgTFactor = 1;
   std::vector<Bytes> states = DiffuseStateRecords();
   states.push_back(Record3D(kSetTextureState,
                             SetTextureStates(kCid, { { 0, QEL3dTS::COLORARG1, kArgTFactor },
                                                      { 0, QEL3dTS::ALPHAARG1, kArgTFactor } })));
   return { "TextureFactor", TVertexSetup(states),
            { RenderStateRecord(QEL3dRS::TEXTUREFACTOR, 0xFFC02020) },
            { RenderStateRecord(QEL3dRS::TEXTUREFACTOR, 0xFF20C020) }, DrawTRecord() };
}

/* Linear table fog from 0 to 1 over the diffuse colour. */
StateBeforeClear
FogCase()
{
   using namespace QEL3dRS;
   constexpr uint32 kLinearTableFog = 3 | 2 << 16;
   std::vector<Bytes> states = DiffuseStateRecords();
   states.push_back(Record3D(kSetRenderState,
                             SetRenderStates(kCid, { { FOGENABLE, 1 },
                                                     { FOGMODE, kLinearTableFog },
                                                     { FOGSTART, F(0.0f) },
                                                     { FOGEND, F(1.0f) } })));
   states.push_back(SetTransformRecord(3, Translation(0)));
   return { "Fog", TVertexSetup(states),
            { Record3D(kSetRenderState,
                       SetRenderStates(kCid, { { FOGCOLOR, 0xFFFF0000 }, { FOGEND, F(1.0f) } })) },
            { Record3D(kSetRenderState,
                       SetRenderStates(kCid, { { FOGCOLOR, 0xFF00FF00 }, { FOGEND, F(0.75f) } })) },
            DrawTRecord() };
}

class LegacyStateBeforeClear : public LegacyDraw,
                               public testing::WithParamInterface<StateBeforeClear> {};

/*
 * The change, a clear and the draw give the frame of a clear, the change
 * and the draw; and the change shows.
 */
TEST_P(LegacyStateBeforeClear, ReachesTheNextDraw)
{
   const StateBeforeClear &c = GetParam();
   const Bytes clear = Record3D(kClear, Clear(kCid, 1, kClearColor, 1.0f, 0));
   const Bytes before = FrameOf(this, { ContextRecords(), c.setup, c.initial, { clear, c.draw } });
   const Bytes changedThenCleared = FrameOf(this, { c.change, { clear, c.draw } });
   const Bytes clearedThenChanged =
      FrameOf(this, { c.initial, { clear, c.draw, clear }, c.change, { c.draw } });
   ASSERT_EQ(clearedThenChanged.size(), kFrameBytes);
   EXPECT_NE(clearedThenChanged, before) << "the change must show";
   uint32 differ = 0;
   for (size_t i = 0; i < kFrameBytes && changedThenCleared.size() == kFrameBytes; i++) {
      differ += changedThenCleared[i] != clearedThenChanged[i];
   }
   EXPECT_EQ(changedThenCleared.size(), kFrameBytes);
   EXPECT_EQ(differ, 0u);
   ExpectOrderlyEnd();
}

INSTANTIATE_TEST_SUITE_P(Kinds, LegacyStateBeforeClear,
                         testing::Values(WorldCase(), ConstantCase(), LightCase(),
                                         TextureFactorCase(), FogCase()),
                         [](const testing::TestParamInfo<StateBeforeClear> &info) {
                            return std::string(info.param.name);
                         });

/* ---- Constants a vertex shader defines, read through a0 ---------------------------------- */

/* c0..c6 of the shader: seven colours. */
const float kDefColors[7][4] = { { 1, 0, 0, 1 }, { 0, 1, 0, 1 }, { 0, 0, 1, 1 }, { 1, 1, 0, 1 },
                                 { 0, 1, 1, 1 }, { 1, 0, 1, 1 }, { 1, 1, 1, 1 } };

/*
 * def c0..c6; dcl_position v0; a0.x from c7.x (vs_1_1: mov, vs_2_0: mova);
 * mov oPos, v0; mov oD0, c[a0.x + 3].
 */
std::vector<uint32>
DefIndexVS(bool vs20)
{
   const uint32 len2 = vs20 ? 0x02000000 : 0, len3 = vs20 ? 0x03000000 : 0;
   std::vector<uint32> code = { vs20 ? 0xFFFE0200u : 0xFFFE0101u };
   for (uint32 i = 0; i < 7; i++) {
      code.push_back((vs20 ? 0x05000000u : 0) | 0x51);
      code.push_back(0xA00F0000 | i);
      for (float f : kDefColors[i]) {
         code.push_back(F(f));
      }
   }
   for (uint32 w : { len2 | 0x1F, 0x80000000u, 0x900F0000u }) {
      code.push_back(w);
   }
   code.insert(code.end(), { len2 | (vs20 ? 0x2Eu : 0x01u), 0xB0010000, 0xA0000007 });
   code.insert(code.end(), { len2 | 0x01, 0xC00F0000, 0x90E40000 });
   code.insert(code.end(), { len3 | 0x01, 0xD00F0000, 0xA0E42003 });
   if (vs20) {
      code.push_back(0xB0000000);
   }
   code.push_back(0x0000FFFF);
   return code;
}

struct DefIndexCase {
   const char *name;
   bool vs20;
   uint32 leftColor, rightColor;   /* def registers read with a0.x from -2.4 and from 1.6 */
};

void
PrintTo(const DefIndexCase &c, std::ostream *os)
{
   *os << c.name;
}

class LegacyDefConstants : public LegacyDraw, public testing::WithParamInterface<DefIndexCase> {};

/* The left triangle reads c[round(-2.4) + 3], the right one c[round(1.6) + 3]. */
TEST_P(LegacyDefConstants, AreReadThroughTheAddressRegister)
{
   const DefIndexCase &c = GetParam();
   const float left[3][4] = { { -0.875f, 0.875f, 0.5f, 1 }, { -0.125f, 0.875f, 0.5f, 1 },
                              { -0.875f, -0.875f, 0.5f, 1 } };
   const float right[3][4] = { { 0.125f, 0.875f, 0.5f, 1 }, { 0.875f, 0.875f, 0.5f, 1 },
                               { 0.875f, -0.875f, 0.5f, 1 } };
   std::vector<Bytes> leftDraw = DrawClipTriangle(left), rightDraw = DrawClipTriangle(right, 13);
   const Bytes frame = FrameOf(
      this,
      { ContextRecords(), DiffuseStateRecords(), ClearRecords(0xFF000000),
        { Record3D(kDefineShader, DefineShader(kCid, 1, kVertex, DefIndexVS(c.vs20))),
          Record3D(kSetShader, SetShader(kCid, kVertex, 1)),
          Record3D(kSetShaderConst, SetShaderConstF(kCid, 7, kVertex, { -2.4f, 0, 0, 0 })) },
        leftDraw,
        { Record3D(kSetShaderConst, SetShaderConstF(kCid, 7, kVertex, { 1.6f, 0, 0, 0 })) },
        rightDraw });
   auto covers = [](const float (&tri)[3][4], uint32 x, uint32 y) {
      float screen[3][2];
      for (int i = 0; i < 3; i++) {
         WindowOf(tri[i][0], tri[i][1], screen[i]);
      }
      return framescene::Covered(screen, (float)x, (float)y);
   };
   ExpectPixels(frame, [&](uint32 x, uint32 y) {
      return covers(left, x, y)    ? Argb(kDefColors[c.leftColor])
             : covers(right, x, y) ? Argb(kDefColors[c.rightColor])
                                   : 0xFF000000u;
   });
   ExpectOrderlyEnd();
}

INSTANTIATE_TEST_SUITE_P(
   Versions, LegacyDefConstants,
   /* vs_1_1's mov to a0 rounds down (-3, 1); vs_2_0's mova to nearest (-2, 2). */
   testing::Values(DefIndexCase{ "Vs11MovRoundsDown", false, 0, 4 },
                   DefIndexCase{ "Vs20MovaRoundsToNearest", true, 1, 5 }),
   [](const testing::TestParamInfo<DefIndexCase> &info) { return std::string(info.param.name); });

/* ---- Texture stages without a texture -------------------------------------------------------- */

struct UnboundCase {
   const char *name;
   std::vector<uint32> vs, ps;   /* empty: the fixed function */
   uint32 color;                 /* of the triangle */
};

void
PrintTo(const UnboundCase &c, std::ostream *os)
{
   *os << c.name;
}

class LegacyUnboundTexture : public LegacyDraw, public testing::WithParamInterface<UnboundCase> {};

/*
 * No texture is bound. The fixed function's stage 0 selects the diffuse
 * colour and the texture's alpha (a stage whose colour reads a missing
 * texture is off); the pixel shader returns the sample.
 */
TEST_P(LegacyUnboundTexture, ReadsOpaqueBlack)
{
   const UnboundCase &c = GetParam();
   constexpr uint32 kTranslucentGrey = 0x40808080;
   std::vector<Bytes> draw;
   std::vector<Bytes> program = {
      Record3D(kSetTextureState, SetTextureStates(kCid, { { 0, QEL3dTS::COLOROP, kSelectArg1 },
                                                          { 0, QEL3dTS::COLORARG1, kArgDiffuse },
                                                          { 0, QEL3dTS::ALPHAOP, kSelectArg1 },
                                                          { 0, QEL3dTS::ALPHAARG1, kArgTexture },
                                                          { 1, QEL3dTS::COLOROP, kDisable },
                                                          { 1, QEL3dTS::ALPHAOP, kDisable } })),
   };
   if (!c.vs.empty()) {
      program = BindShaders(c.vs, c.ps);
      const float tri[3][4] = { { 8 / 32.0f - 1, 1 - 4 / 32.0f, 0.5f, 1 },
                                { 56 / 32.0f - 1, 1 - 20 / 32.0f, 0.5f, 1 },
                                { 16 / 32.0f - 1, 1 - 52 / 32.0f, 0.5f, 1 } };
      draw = DrawClipTriangle(tri);
   } else {
      draw = DrawTVertices(kTVertices);
   }
   const Bytes frame =
      FrameOf(this, { ContextRecords(), ClearRecords(kTranslucentGrey), program, draw });
   ExpectPixels(frame, [&](uint32 x, uint32 y) {
      return CoversLegacyPixel(kTVertices, x, y) ? c.color : kTranslucentGrey;
   });
   ExpectOrderlyEnd();
}

INSTANTIATE_TEST_SUITE_P(Programs, LegacyUnboundTexture,
                         testing::Values(UnboundCase{ "FixedFunction", {}, {}, 0xFF20C040 },
                                         UnboundCase{ "Shaders20", kSpriteShaders[1].vs,
                                                      kSpriteShaders[1].ps, 0xFF000000 }),
                         [](const testing::TestParamInfo<UnboundCase> &info) {
                            return std::string(info.param.name);
                         });

}  // namespace

namespace {

/*
 * The guest's DX shaders take every host shader id (12,288 vertex and
 * 4,096 pixel shaders); the renderer's own programs then find no id and no
 * cached program to give one back: the session ends as a guest error, not
 * in the id allocator's panic.
 */
class HostShaderIdsTaken : public LegacySession {
protected:
   void SetUp() override
   {
      LegacySession::SetUp();
      constexpr uint32 kDXCid = 2, kVertexShaders = 12288, kHostShaderIds = 16384;
      ASSERT_TRUE(Send(ContextRecords()));
      Bytes defines = dxrec::SetGlobalContext(kDXCid);
      hostrec::Append(&defines, dxrec::Cmd(dxrec::kDefineContext, { kDXCid }));
      const Bytes vs = framescene::VertexShader(false), ps = framescene::ColorPS();
      for (uint32 id = 0; id < kHostShaderIds; id++) {
         hostrec::Append(&defines, id < kVertexShaders
                                      ? dxrec::DefineShader(id, dxrec::kVertex, vs)
                                      : dxrec::DefineShader(id, dxrec::kPixel, ps));
      }
      ASSERT_TRUE(session.Write(defines, kTimeoutMs));
      ASSERT_TRUE(session.Sync(kTimeoutMs)) << "every definition takes an id\n" << session.Log();
   }

   void ExpectGuestError()
   {
      EXPECT_EQ(session.Finish(kTimeoutMs), kPanicStatus) << session.Log();
      const std::string log = session.Log();
      EXPECT_NE(log.find("all 16384 host shader ids are in use"), std::string::npos) << log;
      EXPECT_NE(log.find("PANIC: SVGA Error Panic"), std::string::npos) << log;
      for (const char *other : { "No space on slab", "PANIC: ASSERT", "PANIC: VERIFY" }) {
         EXPECT_EQ(log.find(other), std::string::npos) << log;
      }
   }
};

TEST_F(HostShaderIdsTaken, ALegacyFrameIsAGuestError)
{
   ASSERT_TRUE(Send(DiffuseStateRecords()));
   ASSERT_TRUE(Send(DrawTVertices({ { 8, 8, 0.5f, 1, 0xFFFF0000 },
                                    { 56, 8, 0.5f, 1, 0xFFFF0000 },
                                    { 8, 56, 0.5f, 1, 0xFFFF0000 } })));
   ExpectGuestError();
}

/* A multisample upload draws each sample through internal shaders it cannot have. */
TEST_F(HostShaderIdsTaken, AMultisampleUploadIsAGuestError)
{
   constexpr uint32 kSid = 20, W = 16, H = 8, kSamples = 4;
   constexpr uint64 kUploadOffset = 8ull << 20;
   ASSERT_TRUE(session.Write(hostrec::DefineV3(kSid, SVGA3D_R8G8B8A8_UNORM,
                                               SVGA3D_SURFACE_BIND_SHADER_RESOURCE |
                                                  SVGA3D_SURFACE_BIND_RENDER_TARGET |
                                                  SVGA3D_SURFACE_MULTISAMPLE,
                                               1, { W, H, 1 }, 1, kSamples, 1, 1),
                             kTimeoutMs));
   const uint32 size = W * H * 4 * kSamples;
   memset(session.peer.DataArea() + kUploadOffset, 0x5A, size);
   QELReplaySandboxUploadImageMSCmd up = { { kSid, 0, 0 }, W * 4, size,
                                           hostsession::RegionHandle(kUploadOffset) };
   ASSERT_TRUE(session.Write(hostrec::Control(QELREPLAY_SANDBOX_UPLOAD_IMAGE_MS, up), kTimeoutMs));
   ExpectGuestError();
}

}  // namespace
