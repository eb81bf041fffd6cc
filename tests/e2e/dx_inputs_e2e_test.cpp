/*
 * What DX shaders read, each a session of the shipped renderjail-debug
 * under the host peer, with the Vulkan renderer on the software device and
 * the validation layer on (and silent): integer vertex attributes reach a
 * vertex shader that declares them uint4 or int4 as the integers of the
 * vertex buffer, and a sampler whose minimum LOD lies above its maximum is
 * defined and reads the maximum's mip. Each draw writes one pixel of an
 * R32G32B32A32_FLOAT target, which is read back as floats.
 */
#include "tools/session/frameScene.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using namespace dxrec;
using hostrec::Bytes;
using framescene::FloatWord;

constexpr int kTimeoutMs = 60000;
constexpr uint32 kRTSid = 10, kVertexSid = 11, kTextureSid = 12;
constexpr uint32 k2D = 3, kTriangleList = 1;
enum : uint32 { kUint = 1, kSint = 2 };   /* how a vertex shader converts its attribute */
constexpr uint32 kConstantInterpolation = 1u << 11;
constexpr uint32 kReturnFloat4 = 0x5555;

using Pixel = std::array<float, 4>;

Bytes
Program(const sm4::Shader &shader, const sm4::Words &signature)
{
   return framescene::Program(shader, signature);
}

/* Position in v0 and o0; o1 = v1 converted to float from the integers of `type`. */
Bytes
ConvertingVS(uint32 type)
{
   using namespace sm4;
   Shader vs(kVS, 4, 0);
   vs.I(SM4_OPCODE_DCL_INPUT, { Dst(SM4_OPERAND_V, 0xf, { 0 }) })
      .I(SM4_OPCODE_DCL_INPUT, { Dst(SM4_OPERAND_V, 0xf, { 1 }) })
      .I(SM4_OPCODE_DCL_OUTPUT_SIV, { Dst(SM4_OPERAND_O, 0xf, { 0 }), { 1 } })
      .I(SM4_OPCODE_DCL_OUTPUT, { Dst(SM4_OPERAND_O, 0xf, { 1 }) })
      .I(SM4_OPCODE_MOV, { Dst(SM4_OPERAND_O, 0xf, { 0 }), Src(SM4_OPERAND_V, { 0 }) })
      .I(type == kUint ? SM4_OPCODE_UTOF : SM4_OPCODE_ITOF,
         { Dst(SM4_OPERAND_O, 0xf, { 1 }), Src(SM4_OPERAND_V, { 1 }) })
      .I(SM4_OPCODE_RET);
   return Program(vs, SignatureBlock({ { 0, 0, 0xf, 0, 0 }, { 1, 0, 0xf, 0, 0 } },
                                     { { 0, 1, 0xf, 0, 0 }, { 1, 0, 0xf, 0, 0 } }));
}

/* The position only. */
Bytes
PositionVS()
{
   using namespace sm4;
   Shader vs(kVS, 4, 0);
   vs.I(SM4_OPCODE_DCL_INPUT, { Dst(SM4_OPERAND_V, 0xf, { 0 }) })
      .I(SM4_OPCODE_DCL_OUTPUT_SIV, { Dst(SM4_OPERAND_O, 0xf, { 0 }), { 1 } })
      .I(SM4_OPCODE_MOV, { Dst(SM4_OPERAND_O, 0xf, { 0 }), Src(SM4_OPERAND_V, { 0 }) })
      .I(SM4_OPCODE_RET);
   return Program(vs, SignatureBlock({ { 0, 0, 0xf, 0, 0 } },
                                     { { 0, 1, 0xf, 0, 0 } }));
}

/* o0 = v1, not interpolated. */
Bytes
PassPS()
{
   using namespace sm4;
   Shader ps(kPS, 4, 0);
   ps.I(SM4_OPCODE_DCL_INPUT_PS, { Dst(SM4_OPERAND_V, 0xf, { 1 }) }, kConstantInterpolation)
      .I(SM4_OPCODE_DCL_OUTPUT, { Dst(SM4_OPERAND_O, 0xf, { 0 }) })
      .I(SM4_OPCODE_MOV, { Dst(SM4_OPERAND_O, 0xf, { 0 }), Src(SM4_OPERAND_V, { 1 }) })
      .I(SM4_OPCODE_RET);
   return Program(ps, SignatureBlock({ { 0, 1, 0xf, 0, 0 }, { 1, 0, 0xf, 0, 0 } },
                                     { { 0, 0, 0xf, 0, 0 } }));
}

/* o0 = t0 sampled through s0 at (0.25, 0.25). */
Bytes
SamplePS()
{
   using namespace sm4;
   const uint32 quarter = FloatWord(0.25f);
   Shader ps(kPS, 4, 0);
   ps.I(SM4_OPCODE_DCL_SAMPLER, { Src0(SM4_OPERAND_S, { 0 }) })
      .I(SM4_OPCODE_DCL_RESOURCE, { Src0(SM4_OPERAND_T, { 0 }), { kReturnFloat4 } }, k2D << 11)
      .I(SM4_OPCODE_DCL_OUTPUT, { Dst(SM4_OPERAND_O, 0xf, { 0 }) })
      .I(SM4_OPCODE_SAMPLE, { Dst(SM4_OPERAND_O, 0xf, { 0 }), Imm4(quarter, quarter, 0, 0),
                              Src(SM4_OPERAND_T, { 0 }), Src0(SM4_OPERAND_S, { 0 }) })
      .I(SM4_OPCODE_RET);
   return Program(ps, SignatureBlock({ { 0, 1, 0xf, 0, 0 } }, { { 0, 0, 0xf, 0, 0 } }));
}

/* A triangle over the whole target, as float4 positions. */
Bytes
Positions()
{
   const float p[3][4] = { { -1, -1, 0.5f, 1 }, { -1, 3, 0.5f, 1 }, { 3, -1, 0.5f, 1 } };
   Bytes out(sizeof p);
   std::memcpy(out.data(), p, sizeof p);
   return out;
}

/*
 * Context 1 drawing into a pixels x 1 R32G32B32A32_FLOAT target (view 1)
 * with pixel shader 2, blend, depth-stencil and rasterizer state 1, and
 * the vertex buffer `vertices` at kVertexSid.
 */
std::vector<Bytes>
TargetRecords(uint32 pixels, const Bytes &ps, const Bytes &vertices)
{
   return {
      SetGlobalContext(1),
      hostrec::DefineV3(kRTSid, SVGA3D_R32G32B32A32_FLOAT, SVGA3D_SURFACE_BIND_RENDER_TARGET, 1,
                        { pixels, 1, 1 }),
      Buffer(kVertexSid, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, (uint32)vertices.size()),
      hostrec::UploadEntire({ kVertexSid, 0, 0 }, vertices),
      Cmd(kDefineContext, { 1 }),
      Cmd(kDefineRenderTargetView, { 1, kRTSid, SVGA3D_R32G32B32A32_FLOAT, k2D, 0, 0, 1 }),
      DefineShader(2, kPixel, ps),
      Cmd(kSetShader, { 2, kPixel }),
      Cmd(kSetTopology, { kTriangleList }),
      DefineState(kDefineBlendState, 1, Blend()),
      DefineState(kDefineDepthStencilState, 1, DepthStencil()),
      DefineState(kDefineRasterizerState, 1, Rasterizer()),
      Cmd(kSetBlendState, { 1, 0, 0, 0, 0, kNone }),
      Cmd(kSetDepthStencilState, { 1, 0 }),
      Cmd(kSetRasterizerState, { 1 }),
      Cmd(kSetRenderTargets, { kNone, 1 }),
   };
}

/* The viewport of pixel x alone. */
Bytes
PixelViewport(uint32 x)
{
   return Cmd(kSetViewports, { 0, FloatWord((float)x), 0, FloatWord(1), FloatWord(1), 0,
                               FloatWord(1) });
}

/*
 * The records in a session of their own, then the target's pixels read
 * back; the session must end in order with the validation layer silent.
 */
std::vector<Pixel>
Session(const std::vector<Bytes> &records, uint32 pixels)
{
   constexpr uint64 kDownload = 24ull << 20;
   hostsession::HostSession session{ HostPeerOptions(), "rj-dxinputs" };
   session.UseSoftwareDevice();
   EXPECT_TRUE(session.StartSession("renderjail-debug", {}, kTimeoutMs)) << session.Failure();
   const uint32 bytes = pixels * (uint32)sizeof(Pixel);
   bool ok = true;
   for (const Bytes &r : records) {
      ok = ok && session.Write(r, kTimeoutMs);
   }
   ok = ok && session.Write(hostrec::DownloadEntire({ kRTSid, 0, 0 },
                                                    hostsession::RegionHandle(kDownload), bytes),
                            kTimeoutMs) &&
        session.Sync(kTimeoutMs);
   EXPECT_TRUE(ok) << session.Log();
   std::vector<Pixel> out(pixels);
   if (ok) {
      const Bytes data = session.Data(kDownload, bytes);
      std::memcpy(out.data(), data.data(), bytes);
   }
   EXPECT_EQ(0, session.ExitInOrder(kTimeoutMs)) << session.Log();
   EXPECT_FALSE(session.HasValidationMessage()) << session.Log();
   return out;
}

/*
 * Four integer formats in element layouts, each read by a vertex shader
 * that declares the attribute uint4 or int4 and converts it with utof or
 * itof: every value arrives as the integer the buffer holds, the extremes
 * of each format among them.
 */
TEST(DXInputs, IntegerAttributesReachTheVertexShaderAsIntegers)
{
   struct Row {
      const char *what;
      uint32 format, type, stride;
      std::vector<int32> values;
   };
   const Row rows[] = {
      { "R16G16B16A16_UINT", SVGA3D_R16G16B16A16_UINT, kUint, 8, { 6, 8, 55, 65535 } },
      { "R16G16B16A16_SINT", SVGA3D_R16G16B16A16_SINT, kSint, 8, { -6, 777, -32768, 32767 } },
      { "R8G8B8A8_UINT", SVGA3D_R8G8B8A8_UINT, kUint, 4, { 6, 8, 55, 255 } },
      { "R8G8B8A8_SINT", SVGA3D_R8G8B8A8_SINT, kSint, 4, { -6, 8, -128, 127 } },
   };
   const uint32 n = (uint32)std::size(rows);
   /* The positions, then each row's attribute three times, one per vertex. */
   Bytes vertices = Positions();
   std::vector<uint32> offsets;
   for (const Row &r : rows) {
      offsets.push_back((uint32)vertices.size());
      for (int v = 0; v < 3; v++) {
         for (int32 value : r.values) {
            if (r.stride == 8) {
               const uint16 w = (uint16)value;
               hostrec::Append(&vertices, &w, 2);
            } else {
               const uint8 b = (uint8)value;
               hostrec::Append(&vertices, &b, 1);
            }
         }
      }
   }
   std::vector<Bytes> records = TargetRecords(n, PassPS(), vertices);
   records.push_back(DefineShader(1, kVertex, ConvertingVS(kUint)));
   records.push_back(DefineShader(3, kVertex, ConvertingVS(kSint)));
   for (uint32 i = 0; i < n; i++) {
      const Row &r = rows[i];
      Bytes layout = Words({ 1 + i });
      hostrec::Append(&layout, Words({ 0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 0 }));
      hostrec::Append(&layout, Words({ 1, 0, r.format, 0, 0, 1 }));
      records.push_back(hostrec::Record3D(kDefineElementLayout, layout));
      records.push_back(Cmd(kSetInputLayout, { 1 + i }));
      records.push_back(Cmd(kSetShader, { r.type == kUint ? 1u : 3u, kVertex }));
      records.push_back(Cmd(kSetVertexBuffers,
                            { 0, kVertexSid, 16, 0, kVertexSid, r.stride, offsets[i] }));
      records.push_back(PixelViewport(i));
      records.push_back(Cmd(kDraw, { 3, 0 }));
   }
   const std::vector<Pixel> pixels = Session(records, n);
   for (uint32 i = 0; i < n; i++) {
      SCOPED_TRACE(rows[i].what);
      for (uint32 c = 0; c < 4; c++) {
         EXPECT_EQ(pixels[i][c], (float)rows[i].values[c]) << "component " << c;
      }
   }
}

/*
 * A sampler with minimum LOD 2 and maximum LOD 1 is defined; with no
 * texture bound it reads zeros, and over a texture of two mips it reads
 * mip 1, the maximum, as a sampler of minimum and maximum LOD 1 does.
 */
TEST(DXInputs, ASamplerWithItsMinimumLODAboveItsMaximumReadsTheMaximumsMip)
{
   const float mip1[4] = { 0, 128 / 255.0f, 1, 1 };
   Bytes texels;
   for (int t = 0; t < 4; t++) {
      const uint8 red[4] = { 255, 0, 0, 255 };
      hostrec::Append(&texels, red, 4);
   }
   const uint8 blue[4] = { 0, 128, 255, 255 };
   Bytes sampler = Sampler();
   const float minLOD = 2.0f, maxLOD = 1.0f;
   std::memcpy(sampler.data() + 32, &minLOD, 4);
   std::memcpy(sampler.data() + 36, &maxLOD, 4);

   std::vector<Bytes> records = TargetRecords(2, SamplePS(), Positions());
   Bytes layout = Words({ 1 });
   hostrec::Append(&layout, Words({ 0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 0 }));
   for (const Bytes &r : std::vector<Bytes>{
           DefineShader(1, kVertex, PositionVS()), Cmd(kSetShader, { 1, kVertex }),
           hostrec::Record3D(kDefineElementLayout, layout), Cmd(kSetInputLayout, { 1 }),
           Cmd(kSetVertexBuffers, { 0, kVertexSid, 16, 0 }),
           DefineState(kDefineSamplerState, 1, sampler), Cmd(kSetSamplers, { 0, kPixel, 1 }),
           PixelViewport(0), Cmd(kDraw, { 3, 0 }),
           hostrec::DefineV3(kTextureSid, SVGA3D_R8G8B8A8_UNORM,
                             SVGA3D_SURFACE_BIND_SHADER_RESOURCE, 2, { 2, 2, 1 }),
           hostrec::UploadEntire({ kTextureSid, 0, 0 }, texels),
           hostrec::UploadEntire({ kTextureSid, 0, 1 }, Bytes(blue, blue + 4)),
           Cmd(kDefineShaderResourceView,
               { 1, kTextureSid, SVGA3D_R8G8B8A8_UNORM, k2D, 0, 0, 2, 1 }),
           Cmd(kSetShaderResources, { 0, kPixel, 1 }), PixelViewport(1),
           Cmd(kDraw, { 3, 0 }) }) {
      records.push_back(r);
   }
   const std::vector<Pixel> pixels = Session(records, 2);
   EXPECT_EQ(pixels[0], (Pixel{ 0, 0, 0, 0 })) << "no texture";
   for (uint32 c = 0; c < 4; c++) {
      EXPECT_NEAR(pixels[1][c], mip1[c], 1e-6f) << "component " << c;
   }
}

} // namespace
