/*
 * Frames drawn through the host peer: one DX context that draws coloured
 * triangles into a square R8G8B8A8_UNORM target (64x64 unless the scene
 * says otherwise), optionally with a depth
 * buffer, a texture sampled through a shader-resource view and a sampler,
 * a blend state of the caller's and a vertex constant buffer; the records
 * that set it all up; the read-back; the reference rasteriser of the
 * Direct3D rules a frame is checked against; and a PNG writer. Header
 * only, for the end-to-end tests, the frame benchmark and the demo.
 */
#pragma once

#include "public/svga3d_commands.h"
#include "tools/session/dxRecords.h"
#include "tools/session/hostSession.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace framescene {

using hostrec::Bytes;

constexpr uint32 kSize = 64;
constexpr uint32 kFrameBytes = kSize * kSize * 4;
constexpr uint64 kDownloadOffset = 24ull << 20;

/* Render-target, vertex, depth, texture and constant surfaces of context 1. */
enum : uint32 { kRTSid = 10, kVertexSid = 11, kDepthSid = 12, kTextureSid = 13,
                kConstantSid = 14 };

/* Clip-space position (y up) and colour; the layout's registers 0 and 1. */
struct Vertex {
   float position[4];
   float color[4];
};

inline uint32
FloatWord(float f)
{
   uint32 w;
   std::memcpy(&w, &f, 4);
   return w;
}

/* A corpus shader by id (from RJ_SM4_CORPUS), or empty. */
inline Bytes
CorpusShader(const std::string &id)
{
   const char *dir = getenv("RJ_SM4_CORPUS");
   std::ifstream bin(std::string(dir != nullptr ? dir : "") + "/" + id + ".bin",
                     std::ios::binary);
   return Bytes(std::istreambuf_iterator<char>(bin), std::istreambuf_iterator<char>());
}

/* Corpus shaders the frames use. */
constexpr const char *kPassVS = "0a451dd0a303";      /* position and colour through */
constexpr const char *kColorPS = "3f96f4233607";     /* the colour of input 1 */
constexpr const char *kTexturePS = "cc96e45e2753";   /* t0 through s0 at the pixel position / 32 */

inline Bytes
Program(const sm4::Shader &shader, const sm4::Words &signature)
{
   const sm4::Words words = shader.Build(signature);
   Bytes out(words.size() * 4);
   std::memcpy(out.data(), words.data(), out.size());
   return out;
}

/*
 * Hand-assembled shaders with their signature blocks. The vertex shader
 * (vs_4_0) passes the position and the colour, or with `offset` moves the
 * position by constant-buffer 0's first vector ("add o0, v0, cb0[0]").
 * The pixel shader (ps_4_0) writes the interpolated colour.
 */
inline Bytes
VertexShader(bool offset)
{
   using namespace sm4;
   Shader vs(kVS, 4, 0);
   if (offset) {
      vs.I(SM4_OPCODE_DCL_CONSTANT_BUFFER, { Src(SM4_OPERAND_CB, { 0, 1 }) });
   }
   vs.I(SM4_OPCODE_DCL_INPUT, { Dst(SM4_OPERAND_V, 0xf, { 0 }) })
      .I(SM4_OPCODE_DCL_INPUT, { Dst(SM4_OPERAND_V, 0xf, { 1 }) })
      .I(SM4_OPCODE_DCL_OUTPUT_SIV, { Dst(SM4_OPERAND_O, 0xf, { 0 }), { 1 } })
      .I(SM4_OPCODE_DCL_OUTPUT, { Dst(SM4_OPERAND_O, 0xf, { 1 }) });
   if (offset) {
      vs.I(SM4_OPCODE_ADD, { Dst(SM4_OPERAND_O, 0xf, { 0 }), Src(SM4_OPERAND_V, { 0 }),
                             Src(SM4_OPERAND_CB, { 0, 0 }) });
   } else {
      vs.I(SM4_OPCODE_MOV, { Dst(SM4_OPERAND_O, 0xf, { 0 }), Src(SM4_OPERAND_V, { 0 }) });
   }
   vs.I(SM4_OPCODE_MOV, { Dst(SM4_OPERAND_O, 0xf, { 1 }), Src(SM4_OPERAND_V, { 1 }) })
      .I(SM4_OPCODE_RET);
   return Program(vs, SignatureBlock({ { 0, 0, 0xf, 0, 0 }, { 1, 0, 0xf, 0, 0 } },
                                     { { 0, 1, 0xf, 0, 0 }, { 1, 0, 0xf, 0, 0 } }));
}

inline Bytes
ColorPS()
{
   using namespace sm4;
   constexpr uint32 kLinear = 2u << 11;
   Shader ps(kPS, 4, 0);
   ps.I(SM4_OPCODE_DCL_INPUT_PS, { Dst(SM4_OPERAND_V, 0xf, { 1 }) }, kLinear)
      .I(SM4_OPCODE_DCL_OUTPUT, { Dst(SM4_OPERAND_O, 0xf, { 0 }) })
      .I(SM4_OPCODE_MOV, { Dst(SM4_OPERAND_O, 0xf, { 0 }), Src(SM4_OPERAND_V, { 1 }) })
      .I(SM4_OPCODE_RET);
   return Program(ps, SignatureBlock({ { 0, 1, 0xf, 0, 0 }, { 1, 0, 0xf, 0, 0 } },
                                     { { 0, 0, 0xf, 0, 0 } }));
}

/* An RGBA8 image of width x height texels. */
struct Texture {
   uint32 width = 0, height = 0;
   Bytes rgba;
};

/*
 * What one context draws with. Object ids are global to the device, so
 * context n takes ids 10 (n - 1) + 1 onward; its surfaces are the
 * caller's. The records end with the clears: the colour to `clear`, the
 * depth (when there is a depth buffer) to 1.0.
 */
struct Scene {
   uint32 cid = 1;
   uint32 rtSid = kRTSid, vertexSid = kVertexSid;
   uint32 size = kSize;                      /* of the target and the depth buffer, square */
   float vpX = 0, vpWidth = (float)kSize;   /* the viewport's columns; its rows are all */
   std::vector<Vertex> vertices;             /* a triangle list */
   float clear[4] = { 0, 0, 0, 1 };
   Bytes vs, ps;
   Bytes blend = dxrec::Blend();
   bool depth = false;                       /* a D32_FLOAT buffer, tested LESS and written */
   const Texture *texture = nullptr;         /* at t0 of the pixel stage, with sampler s0 */
   Bytes constants;                          /* a buffer at b0 of the vertex stage, if any */
};

inline std::vector<Bytes>
SceneRecords(const Scene &s)
{
   using namespace dxrec;
   const uint32 k2D = 3, kTriangleList = 1;
   const uint32 o = (s.cid - 1) * 10, view = 1 + o, vsId = 1 + o, psId = 2 + o, layout = 1 + o,
                state = 1 + o;
   const uint32 sidOffset = (s.cid - 1) * 10;
   Bytes vertices(s.vertices.size() * sizeof(Vertex));
   if (!vertices.empty()) {
      std::memcpy(vertices.data(), s.vertices.data(), vertices.size());
   }
   /* Two float4 elements: position in register 0, colour in register 1. */
   Bytes layoutPayload = Words({ layout });
   hostrec::Append(&layoutPayload, Words({ 0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 0 }));
   hostrec::Append(&layoutPayload, Words({ 0, 16, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 1 }));

   std::vector<Bytes> r = {
      SetGlobalContext(s.cid),
      hostrec::DefineV3(s.rtSid, SVGA3D_R8G8B8A8_UNORM,
                        SVGA3D_SURFACE_BIND_RENDER_TARGET | SVGA3D_SURFACE_BIND_SHADER_RESOURCE, 1,
                        { s.size, s.size, 1 }),
      Buffer(s.vertexSid, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, (uint32)vertices.size()),
      hostrec::UploadEntire({ s.vertexSid, 0, 0 }, vertices),
      Cmd(kDefineContext, { s.cid }),
      Cmd(kDefineRenderTargetView, { view, s.rtSid, SVGA3D_R8G8B8A8_UNORM, k2D, 0, 0, 1 }),
      hostrec::Record3D(kDefineElementLayout, layoutPayload),
      DefineShader(vsId, kVertex, s.vs),
      DefineShader(psId, kPixel, s.ps),
      Cmd(kSetShader, { vsId, kVertex }),
      Cmd(kSetShader, { psId, kPixel }),
      Cmd(kSetInputLayout, { layout }),
      Cmd(kSetVertexBuffers, { 0, s.vertexSid, (uint32)sizeof(Vertex), 0 }),
      Cmd(kSetTopology, { kTriangleList }),
      DefineState(kDefineBlendState, state, s.blend),
      DefineState(kDefineDepthStencilState, state, DepthStencil()),
      DefineState(kDefineRasterizerState, state, Rasterizer()),
      Cmd(kSetBlendState, { state, 0, 0, 0, 0, 0xFFFFFFFFu /* every sample */ }),
      Cmd(kSetDepthStencilState, { state, 0 }),
      Cmd(kSetRasterizerState, { state }),
   };
   if (s.texture != nullptr) {
      const uint32 sid = kTextureSid + sidOffset;
      r.push_back(hostrec::DefineV3(sid, SVGA3D_R8G8B8A8_UNORM, SVGA3D_SURFACE_BIND_SHADER_RESOURCE,
                                    1, { s.texture->width, s.texture->height, 1 }));
      r.push_back(hostrec::UploadEntire({ sid, 0, 0 }, s.texture->rgba));
      r.push_back(Cmd(kDefineShaderResourceView,
                      { view, sid, SVGA3D_R8G8B8A8_UNORM, k2D, 0, 0, 1, 1 }));
      r.push_back(DefineState(kDefineSamplerState, state, Sampler()));
      r.push_back(Cmd(kSetShaderResources, { 0, kPixel, view }));
      r.push_back(Cmd(kSetSamplers, { 0, kPixel, state }));
   }
   if (!s.constants.empty()) {
      const uint32 sid = kConstantSid + sidOffset, bytes = (uint32)s.constants.size();
      r.push_back(Buffer(sid, SVGA3D_SURFACE_BIND_CONSTANT_BUFFER, bytes));
      r.push_back(hostrec::UploadEntire({ sid, 0, 0 }, s.constants));
      /* A binding holds at most 4,096 constants. */
      r.push_back(Cmd(kSetSingleConstantBuffer, { 0, kVertex, sid, 0, std::min(bytes, 65536u) }));
   }
   uint32 dsView = SVGA3D_INVALID_ID;
   if (s.depth) {
      const uint32 sid = kDepthSid + sidOffset;
      dsView = view;
      r.push_back(hostrec::DefineV3(sid, SVGA3D_D32_FLOAT, SVGA3D_SURFACE_BIND_DEPTH_STENCIL, 1,
                                    { s.size, s.size, 1 }));
      r.push_back(Cmd(kDefineDepthStencilView,
                      { dsView, sid, SVGA3D_D32_FLOAT, k2D, 0, 0, 1, 0 }));
   }
   r.push_back(Cmd(kSetRenderTargets, { dsView, view }));
   r.push_back(Cmd(kSetViewports, { 0, FloatWord(s.vpX), 0, FloatWord(s.vpWidth),
                                    FloatWord((float)s.size), 0, FloatWord(1) }));
   r.push_back(Cmd(kClearRenderTargetView, { view, FloatWord(s.clear[0]), FloatWord(s.clear[1]),
                                             FloatWord(s.clear[2]), FloatWord(s.clear[3]) }));
   if (s.depth) {
      r.push_back(Cmd(kClearDepthStencilView, { 1, dsView, FloatWord(1.0f) }));
   }
   return r;
}

/* A blend state with target 0 blending source alpha over the target's colour. */
inline Bytes
AlphaBlend()
{
   Bytes b = dxrec::Blend();
   const uint8 target0[8] = { 1, 5, 6, 1, 2, 1, 1, 15 };   /* SRC_ALPHA, INV_SRC_ALPHA, ADD */
   std::memcpy(b.data() + 4, target0, sizeof target0);
   return b;
}

/* Downloads a size x size RGBA8 target through the data area; empty when the session failed. */
inline Bytes
ReadBack(hostsession::HostSession &session, uint32 sid, int timeoutMs = hostsession::kTimeoutMs,
         uint32 size = kSize)
{
   const uint32 bytes = size * size * 4;
   std::memset(session.peer.DataArea() + kDownloadOffset, 0xCD, bytes);
   if (!session.Write(hostrec::DownloadEntire(
          { sid, 0, 0 }, hostsession::RegionHandle(kDownloadOffset), bytes),
                      timeoutMs) ||
       !session.Sync(timeoutMs)) {
      return {};
   }
   return session.Data(kDownloadOffset, bytes);
}

/*
 * Sets the scene up, runs the draws and reads the target back into *frame;
 * FALSE (with *frame empty) when the session failed on the way.
 */
inline bool
DrawScene(hostsession::HostSession &session, const Scene &scene, const std::vector<Bytes> &draws,
          Bytes *frame, int timeoutMs = hostsession::kTimeoutMs)
{
   frame->clear();
   const std::vector<Bytes> setup = SceneRecords(scene);
   for (const std::vector<Bytes> *list : { &setup, &draws }) {
      for (const Bytes &r : *list) {
         if (!session.Write(r, timeoutMs)) {
            return false;
         }
      }
   }
   *frame = ReadBack(session, scene.rtSid, timeoutMs, scene.size);
   return !frame->empty();
}

/* ---- The reference: Direct3D rasterisation rules ------------------------- */

/* Pixel-space coverage of a point: sample at pixel centres, top-left rule. */
inline bool
Covered(const float (&v)[3][2], float px, float py)
{
   /* Make the triangle clockwise on screen (y down): positive edge functions inside. */
   float ax = v[0][0], ay = v[0][1], bx = v[1][0], by = v[1][1], cx = v[2][0], cy = v[2][1];
   if ((bx - ax) * (cy - ay) - (by - ay) * (cx - ax) < 0) {
      std::swap(bx, cx);
      std::swap(by, cy);
   }
   const float e[3][4] = { { ax, ay, bx, by }, { bx, by, cx, cy }, { cx, cy, ax, ay } };
   for (const auto &edge : e) {
      float dx = edge[2] - edge[0], dy = edge[3] - edge[1];
      float f = dx * (py - edge[1]) - dy * (px - edge[0]);
      /* A top edge runs right (dy 0, dx > 0); a left edge runs up (dy < 0) on screen. */
      bool topLeft = (dy == 0 && dx > 0) || dy < 0;
      if (f < 0 || (f == 0 && !topLeft)) {
         return false;
      }
   }
   return true;
}

/*
 * A triangle in pixels: x = vpX + (ndc + 1) * width / 2, y = (1 - ndc) * height / 2,
 * snapped to the rasterizer's 8 bits of sub-pixel precision.
 */
inline void
ScreenTriangle(const Vertex *tri, float vpX, float vpWidth, float (&screen)[3][2],
               float height = (float)kSize)
{
   auto snap = [](float v) { return std::round(v * 256.0f) / 256.0f; };
   for (int i = 0; i < 3; i++) {
      screen[i][0] = snap(vpX + (tri[i].position[0] / tri[i].position[3] + 1) * vpWidth / 2);
      screen[i][1] = snap((1 - tri[i].position[1] / tri[i].position[3]) * height / 2);
   }
}

/* Whether the pixel's centre is inside the triangle. */
inline bool
CoversPixel(const Vertex *tri, float vpX, float vpWidth, uint32 x, uint32 y,
            float height = (float)kSize)
{
   float screen[3][2];
   ScreenTriangle(tri, vpX, vpWidth, screen, height);
   return Covered(screen, x + 0.5f, y + 0.5f);
}

/* An 8-bit colour of four floats, as a UNORM target stores it. */
inline std::vector<uint8>
Unorm8(const float (&c)[4])
{
   std::vector<uint8> out(4);
   for (int i = 0; i < 4; i++) {
      out[i] = (uint8)std::lround(std::fmin(std::fmax(c[i], 0.0f), 1.0f) * 255.0f);
   }
   return out;
}

/*
 * Compares a frame with the colour want(x, y) of every pixel, each
 * channel within tolerance: the number of wrong pixels, and the first one
 * described in *first.
 */
template <typename Want>
uint32
CompareFrame(const Bytes &frame, Want want, int tolerance, std::string *first,
             uint32 size = kSize)
{
   uint32 wrong = 0;
   first->clear();
   if (frame.size() != (size_t)size * size * 4) {
      *first = "no frame";
      return size * size;
   }
   for (uint32 y = 0; y < size; y++) {
      for (uint32 x = 0; x < size; x++) {
         const uint8 *p = &frame[(y * size + x) * 4];
         const std::vector<uint8> w = want(x, y);
         bool same = true;
         for (int c = 0; c < 4; c++) {
            same = same && std::abs((int)p[c] - (int)w[c]) <= tolerance;
         }
         if (!same && wrong++ == 0) {
            *first = "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                     std::to_string(p[0]) + "," + std::to_string(p[1]) + "," +
                     std::to_string(p[2]) + "," + std::to_string(p[3]) + ", not " +
                     std::to_string(w[0]) + "," + std::to_string(w[1]) + "," +
                     std::to_string(w[2]) + "," + std::to_string(w[3]);
         }
      }
   }
   return wrong;
}

/* ---- PNG ------------------------------------------------------------------ */

/* Writes a size x size RGBA8 frame as an 8-bit RGBA PNG file; FALSE when it cannot. */
inline bool
WritePng(const std::string &path, const Bytes &rgba, uint32 size = kSize)
{
   if (rgba.size() != (size_t)size * size * 4) {
      return false;
   }
   FILE *f = fopen(path.c_str(), "wb");
   if (f == nullptr) {
      return false;
   }
   png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
   png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
   if (info == nullptr || setjmp(png_jmpbuf(png))) {
      png_destroy_write_struct(&png, &info);
      fclose(f);
      return false;
   }
   png_init_io(png, f);
   png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
   png_write_info(png, info);
   for (uint32 y = 0; y < size; y++) {
      png_write_row(png, rgba.data() + y * size * 4);
   }
   png_write_end(png, nullptr);
   png_destroy_write_struct(&png, &info);
   return fclose(f) == 0;
}

} // namespace framescene
