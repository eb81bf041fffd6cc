/*
 * demolegacyframe: draws one frame of a legacy (Direct3D 9 style) context
 * through the shipped renderer and writes it as a PNG file beside the
 * session's log.
 *
 *   demolegacyframe [--program NAME] [--out DIR]
 *
 * Under the host peer, NAME (default renderjail-debug, beside this
 * program) runs with the Vulkan renderer on the software device and the
 * validation layer on. A legacy context draws two meshes of 4x4 cells
 * into a 256x256 A8R8G8B8 target: on the left through the fixed function
 * (one directional light on a material, the 4x4 checker texture of stage 0
 * modulated by the lit colour, linear vertex fog), on the right through a
 * vs_2_0 that lights the same vertices with the same constants and writes
 * the fog factor, and a ps_2_0 that modulates the texture by the colour.
 * The normals bulge out of the meshes, the depth and with it the fog grow
 * from left to right. The frame is read back, compared with the Direct3D 9
 * rules (per-vertex lighting, interpolation across each triangle, point
 * sampling, fog blended after the pixel stage), and written to
 * DIR/legacy-frame.png with the forwarded log in DIR/legacy-frame.log
 * (DIR defaults to the session's working folder). Prints where both are
 * and one line of the result; exits 0 when the frame is right and the
 * validation layer reported no warning or error.
 */
#include "tools/session/frameScene.h"
#include "tools/session/legacyRecords.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

using namespace legacyrec;
using hostrec::Record3D;

constexpr int kTimeoutMs = 60000;
constexpr uint32 kFrameSize = 256;
constexpr uint32 kCid = 1, kTargetSid = 10, kVertexSid = 11, kTextureSid = 12;
constexpr uint32 kVertexShader = 1, kPixelShader = 2;

/* Each mesh: 4x4 cells of 28 pixels, one texel of the 4x4 texture each. */
constexpr uint32 kCells = 4, kCellPixels = 28, kMeshPixels = kCells * kCellPixels;
constexpr uint32 kMeshTop = 72;
constexpr uint32 kMeshLeft[2] = { 8, 136 };   /* fixed function, shaders */
constexpr uint32 kMeshVertices = kCells * kCells * 6;

/* Texture stage operations and arguments, declaration types and usages. */
enum : uint32 { kDisable = 1, kSelectArg1 = 2, kModulate = 4 };
enum : uint32 { kArgDiffuse = 3, kArgTexture = 4 };
enum : uint32 { kFilterPoint = 1, kFogLinear = 3, kLightDirectional = 4 };
enum : uint32 { kDeclFloat2 = 1, kDeclFloat3 = 2 };
enum : uint32 { kUsagePosition = 0, kUsageNormal = 3, kUsageTexCoord = 5 };

constexpr uint32 kClearColor = 0xFF182040;   /* A8R8G8B8 */
constexpr uint32 kFogColor = 0xFFB0B8C8;
const float kMaterialDiffuse[4] = { 0.95f, 0.85f, 0.6f, 1.0f };
const float kMaterialAmbient[4] = { 0.5f, 0.5f, 0.6f, 1.0f };
constexpr uint32 kGlobalAmbient = 0x00404040;
const uint32 kTexels[2] = { 0xFFF4F0E8, 0xFFD05028 };   /* the checker's two colours */

struct MeshVertex {
   float position[3], normal[3], uv[2];
};
static_assert(sizeof(MeshVertex) == 32);

/* The light travels along kLightDirection; lighting takes the way back to it. */
const float kLightDirection[3] = { -0.45f, 0.45f, 1.0f };

void
Normalize(float (&v)[3])
{
   const float n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
   for (float &c : v) {
      c /= n;
   }
}

/* The unit vector towards the light. */
void
ToLight(float (&l)[3])
{
   for (int i = 0; i < 3; i++) {
      l[i] = -kLightDirection[i];
   }
   Normalize(l);
}

/* Grid point (i, j) of a mesh: its bulging normal, its depth growing to the right. */
MeshVertex
GridVertex(uint32 mesh, uint32 i, uint32 j)
{
   MeshVertex v;
   const float u = (float)i / kCells, w = (float)j / kCells;
   const float px = (float)(kMeshLeft[mesh] + i * kCellPixels);
   const float py = (float)(kMeshTop + j * kCellPixels);
   v.position[0] = px / (kFrameSize / 2) - 1.0f;
   v.position[1] = 1.0f - py / (kFrameSize / 2);
   v.position[2] = 0.1f + 0.8f * u;
   float n[3] = { (u - 0.5f) * 2.0f, (0.5f - w) * 2.0f, -1.0f };
   Normalize(n);
   std::memcpy(v.normal, n, sizeof n);
   v.uv[0] = u;
   v.uv[1] = w;
   return v;
}

/* The two triangles of each cell, top-left to bottom-right diagonal, as a triangle list. */
std::vector<MeshVertex>
Mesh(uint32 mesh)
{
   std::vector<MeshVertex> out;
   for (uint32 j = 0; j < kCells; j++) {
      for (uint32 i = 0; i < kCells; i++) {
         const MeshVertex tl = GridVertex(mesh, i, j), tr = GridVertex(mesh, i + 1, j),
                          br = GridVertex(mesh, i + 1, j + 1), bl = GridVertex(mesh, i, j + 1);
         for (const MeshVertex &v : { tl, tr, br, tl, br, bl }) {
            out.push_back(v);
         }
      }
   }
   return out;
}

float
Channel(uint32 argb, int shift)
{
   return (float)((argb >> shift) & 0xFF) / 255.0f;
}

/* The lit colour of a vertex (Direct3D 9: material ambient by the global ambient, plus diffuse). */
void
LitColor(const MeshVertex &v, float (&c)[4])
{
   float l[3];
   ToLight(l);
   const float nl = std::max(0.0f, v.normal[0] * l[0] + v.normal[1] * l[1] + v.normal[2] * l[2]);
   for (int i = 0; i < 3; i++) {
      c[i] = std::clamp(kMaterialAmbient[i] * Channel(kGlobalAmbient, 16 - 8 * i) +
                           kMaterialDiffuse[i] * nl,
                        0.0f, 1.0f);
   }
   c[3] = kMaterialDiffuse[3];
}

/* Linear fog from 0 to 1 of the depth: the share of the lit colour. */
float
FogFactor(const MeshVertex &v)
{
   return std::clamp(1.0f - v.position[2], 0.0f, 1.0f);
}

/*
 * The expected A8R8G8B8 pixel (as B, G, R, A bytes) at (x, y): inside a
 * mesh the texel of its cell times the colour interpolated across the
 * cell's triangle, blended with the fog colour by the interpolated factor.
 */
std::vector<uint8>
Expected(uint32 x, uint32 y)
{
   const float cx = x + 0.5f, cy = y + 0.5f;
   for (uint32 mesh = 0; mesh < 2; mesh++) {
      const float left = (float)kMeshLeft[mesh], top = (float)kMeshTop;
      if (cx < left || cx >= left + kMeshPixels || cy < top || cy >= top + kMeshPixels) {
         continue;
      }
      const uint32 i = (uint32)((cx - left) / kCellPixels), j = (uint32)((cy - top) / kCellPixels);
      const float s = (cx - left) / kCellPixels - i, t = (cy - top) / kCellPixels - j;
      const MeshVertex tl = GridVertex(mesh, i, j), tr = GridVertex(mesh, i + 1, j),
                       br = GridVertex(mesh, i + 1, j + 1), bl = GridVertex(mesh, i, j + 1);
      /* Weights of tl, tr, br, bl on the cell's triangle that holds the point. */
      const float w[4] = { s >= t ? 1 - s : 1 - t, s >= t ? s - t : 0.0f, s >= t ? t : s,
                           s >= t ? 0.0f : t - s };
      const MeshVertex *corners[4] = { &tl, &tr, &br, &bl };
      float lit[4] = {}, fog = 0;
      for (int k = 0; k < 4; k++) {
         float c[4];
         LitColor(*corners[k], c);
         for (int ch = 0; ch < 4; ch++) {
            lit[ch] += w[k] * c[ch];
         }
         fog += w[k] * FogFactor(*corners[k]);
      }
      const uint32 texel = kTexels[(i + j) % 2];
      float rgba[4];
      for (int ch = 0; ch < 3; ch++) {
         const float color = Channel(texel, 16 - 8 * ch) * lit[ch];
         rgba[ch] = fog * color + (1 - fog) * Channel(kFogColor, 16 - 8 * ch);
      }
      rgba[3] = Channel(texel, 24) * lit[3];
      const std::vector<uint8> c = framescene::Unorm8(rgba);
      return { c[2], c[1], c[0], c[3] };
   }
   return { (uint8)kClearColor, (uint8)(kClearColor >> 8), (uint8)(kClearColor >> 16),
            (uint8)(kClearColor >> 24) };
}

/*
 * vs_2_0: the position through, the colour lit by c1 (towards the light),
 * c2 (diffuse) and c3 (ambient term and alpha), the texture coordinate
 * through and the fog factor c4.x * z + c4.y.
 */
const std::vector<uint32> kLitVS = {
   0xFFFE0200,
   0x0200001F, 0x80000000, 0x900F0000,             /* dcl_position v0 */
   0x0200001F, 0x80000003, 0x900F0001,             /* dcl_normal v1 */
   0x0200001F, 0x80000005, 0x900F0002,             /* dcl_texcoord v2 */
   0x02000001, 0xC00F0000, 0x90E40000,             /* mov oPos, v0 */
   0x03000008, 0x80010000, 0x90E40001, 0xA0E40001, /* dp3 r0.x, v1, c1 */
   0x04000004, 0xD00F0000, 0x80000000, 0xA0E40002, 0xA0E40003, /* mad oD0, r0.x, c2, c3 */
   0x02000001, 0xE00F0000, 0x90E40002,             /* mov oT0, v2 */
   0x04000004, 0xC0010001, 0x90AA0000, 0xA0000004, 0xA0550004, /* mad oFog, v0.z, c4.x, c4.y */
   0x0000FFFF,
};

/* ps_2_0: the texture of s0 at t0 times the colour v0. */
const std::vector<uint32> kTexturePS = {
   0xFFFF0200,
   0x0200001F, 0x80000000, 0xB0030000,             /* dcl t0.xy */
   0x0200001F, 0x80000000, 0x900F0000,             /* dcl v0 */
   0x0200001F, 0x90000000, 0xA00F0800,             /* dcl_2d s0 */
   0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800, /* texld r0, t0, s0 */
   0x03000005, 0x800F0000, 0x80E40000, 0x90E40000, /* mul r0, r0, v0 */
   0x02000001, 0x800F0800, 0x80E40000,             /* mov oC0, r0 */
   0x0000FFFF,
};

std::vector<Bytes>
FrameRecords()
{
   using namespace QEL3dRS;
   std::vector<MeshVertex> vertices = Mesh(0);
   const std::vector<MeshVertex> right = Mesh(1);
   vertices.insert(vertices.end(), right.begin(), right.end());
   Bytes vertexBytes(vertices.size() * sizeof(MeshVertex));
   std::memcpy(vertexBytes.data(), vertices.data(), vertexBytes.size());

   Bytes texture(kCells * kCells * 4);
   for (uint32 t = 0; t < kCells * kCells; t++) {
      const uint32 texel = kTexels[(t % kCells + t / kCells) % 2];
      std::memcpy(&texture[t * 4], &texel, 4);
   }

   const float identity[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
   QEL3dMaterial material = {};
   std::memcpy(material.diffuse, kMaterialDiffuse, 16);
   std::memcpy(material.ambient, kMaterialAmbient, 16);
   Bytes materialCmd = Words({ kCid, 4 });
   hostrec::Append(&materialCmd, &material, sizeof material);
   /* Directional, white diffuse; words 18 to 20 are the direction. */
   std::vector<uint32> light(29, 0);
   light[0] = kLightDirectional;
   for (uint32 i = 0; i < 4; i++) {
      light[2 + i] = F(1.0f);
   }
   for (uint32 i = 0; i < 3; i++) {
      light[18 + i] = F(kLightDirection[i]);
   }
   Bytes lightCmd = Words({ kCid, 0 });
   hostrec::Append(&lightCmd, light.data(), light.size() * 4);

   /*
    * The shaders' constants: towards the light; diffuse; the ambient term
    * with the material's alpha (which the light does not scale); the fog line.
    */
   float l[3];
   ToLight(l);
   std::vector<float> constants = { l[0], l[1], l[2], 0 };
   constants.insert(constants.end(), kMaterialDiffuse, kMaterialDiffuse + 3);
   constants.push_back(0);
   for (int i = 0; i < 3; i++) {
      constants.push_back(kMaterialAmbient[i] * Channel(kGlobalAmbient, 16 - 8 * i));
   }
   constants.push_back(kMaterialDiffuse[3]);
   for (float f : { -1.0f, 1.0f, 0.0f, 0.0f }) {
      constants.push_back(f);
   }

   const uint32 stride = sizeof(MeshVertex);
   auto draw = [&](uint32 mesh) {
      const uint32 offset = mesh * kMeshVertices * stride;
      return Record3D(kDrawPrimitives,
                      DrawPrimitives(kCid,
                                     { Decl(kDeclFloat3, kUsagePosition, kVertexSid, offset, stride),
                                       Decl(kDeclFloat3, kUsageNormal, kVertexSid, offset + 12,
                                            stride),
                                       Decl(kDeclFloat2, kUsageTexCoord, kVertexSid, offset + 24,
                                            stride) },
                                     { Range(1, kMeshVertices / 3) }));
   };
   return {
      hostrec::DefineV3(kTargetSid, SVGA3D_A8R8G8B8,
                        SVGA3D_SURFACE_BIND_RENDER_TARGET | SVGA3D_SURFACE_BIND_SHADER_RESOURCE, 1,
                        { kFrameSize, kFrameSize, 1 }),
      hostrec::DefineV3(kTextureSid, SVGA3D_A8R8G8B8, SVGA3D_SURFACE_BIND_SHADER_RESOURCE, 1,
                        { kCells, kCells, 1 }),
      hostrec::UploadEntire({ kTextureSid, 0, 0 }, texture),
      dxrec::Buffer(kVertexSid, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, (uint32)vertexBytes.size()),
      hostrec::UploadEntire({ kVertexSid, 0, 0 }, vertexBytes),
      Record3D(kDefineContext, Words({ kCid })),
      Record3D(kSetRenderTarget, SetRenderTarget(kCid, kRTColor0, kTargetSid)),
      Record3D(kSetViewport, RectCmd(kCid, 0, 0, kFrameSize, kFrameSize)),
      Record3D(kSetZRange, SetZRange(kCid, 0.0f, 1.0f)),
      Record3D(kSetRenderState,
               SetRenderStates(kCid, { { ZENABLE, 0 }, { CULLMODE, 1 }, { LIGHTINGENABLE, 1 },
                                       { AMBIENT, kGlobalAmbient }, { DIFFUSEMATERIALSOURCE, 0 },
                                       { AMBIENTMATERIALSOURCE, 0 }, { SPECULARENABLE, 0 },
                                       { FOGENABLE, 1 }, { FOGMODE, kFogLinear },
                                       { FOGSTART, F(0.0f) }, { FOGEND, F(1.0f) },
                                       { FOGCOLOR, kFogColor } })),
      Record3D(kSetTextureState,
               SetTextureStates(kCid, { { 0, QEL3dTS::BIND_TEXTURE, kTextureSid },
                                        { 0, QEL3dTS::COLOROP, kModulate },
                                        { 0, QEL3dTS::COLORARG1, kArgTexture },
                                        { 0, QEL3dTS::COLORARG2, kArgDiffuse },
                                        { 0, QEL3dTS::ALPHAOP, kModulate },
                                        { 0, QEL3dTS::ALPHAARG1, kArgTexture },
                                        { 0, QEL3dTS::ALPHAARG2, kArgDiffuse },
                                        { 0, QEL3dTS::MAGFILTER, kFilterPoint },
                                        { 0, QEL3dTS::MINFILTER, kFilterPoint },
                                        { 1, QEL3dTS::COLOROP, kDisable },
                                        { 1, QEL3dTS::ALPHAOP, kDisable } })),
      Record3D(kSetTransform, SetTransform(kCid, 1, identity)),
      Record3D(kSetTransform, SetTransform(kCid, 2, identity)),
      Record3D(kSetTransform, SetTransform(kCid, 3, identity)),
      Record3D(kSetMaterial, materialCmd),
      Record3D(kSetLightData, lightCmd),
      Record3D(kSetLightEnabled, Words({ kCid, 0, 1 })),
      Record3D(kClear, Clear(kCid, 1, kClearColor, 1.0f, 0)),
      draw(0),
      Record3D(kDefineShader, DefineShader(kCid, kVertexShader, kVertex, kLitVS)),
      Record3D(kDefineShader, DefineShader(kCid, kPixelShader, kPixel, kTexturePS)),
      Record3D(kSetShader, SetShader(kCid, kVertex, kVertexShader)),
      Record3D(kSetShader, SetShader(kCid, kPixel, kPixelShader)),
      Record3D(kSetShaderConst, SetShaderConstF(kCid, 1, kVertex, constants)),
      draw(1),
   };
}

void
Usage(void)
{
   fprintf(stderr, "usage: demolegacyframe [--program NAME] [--out DIR]\n");
}

}  // namespace

int
main(int argc, char **argv)
{
   std::string program = "renderjail-debug";
   std::string out;
   for (int i = 1; i < argc; i++) {
      if (strcmp(argv[i], "--program") == 0 && i + 1 < argc) {
         program = argv[++i];
      } else if (strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
         out = argv[++i];
      } else {
         Usage();
         return 2;
      }
   }

   hostsession::HostSession session{ HostPeerOptions(), "renderjail-demo-legacy" };
   session.UseSoftwareDevice();
   if (!session.StartSession(program, {}, kTimeoutMs)) {
      fprintf(stderr, "demolegacyframe: %s\n", session.Failure().c_str());
      return 1;
   }
   bool sent = true;
   for (const Bytes &r : FrameRecords()) {
      sent = sent && session.Write(r, kTimeoutMs);
   }
   const Bytes frame =
      sent ? framescene::ReadBack(session, kTargetSid, kTimeoutMs, kFrameSize) : Bytes();
   const int status = session.ExitInOrder(kTimeoutMs);

   if (out.empty()) {
      out = session.workDir;
   }
   mkdir(out.c_str(), 0755);
   const std::string logPath = out + "/legacy-frame.log", pngPath = out + "/legacy-frame.png";
   std::ofstream(logPath) << session.Log();
   printf("log:   %s\n", logPath.c_str());
   if (frame.empty()) {
      fprintf(stderr, "demolegacyframe: the session failed before the frame was read back\n");
      return 1;
   }
   /* The target holds B, G, R, A; the file takes R, G, B, A. */
   Bytes rgba = frame;
   for (size_t p = 0; p < rgba.size(); p += 4) {
      std::swap(rgba[p], rgba[p + 2]);
   }
   if (!framescene::WritePng(pngPath, rgba, kFrameSize)) {
      fprintf(stderr, "demolegacyframe: cannot write %s\n", pngPath.c_str());
      return 1;
   }
   printf("frame: %s (%ux%u RGBA)\n", pngPath.c_str(), kFrameSize, kFrameSize);

   std::string first;
   const uint32 wrong = framescene::CompareFrame(frame, Expected, 2, &first, kFrameSize);
   const bool silent = !session.HasValidationMessage();
   printf("renderer exit status %d; %u of %u pixels differ from the reference%s%s; "
          "validation layer %s\n",
          status, wrong, kFrameSize * kFrameSize, wrong != 0 ? ", first: " : "", first.c_str(),
          silent ? "reported no warning or error" : "reported warnings or errors (see the log)");
   return status == 0 && wrong == 0 && silent ? 0 : 1;
}
