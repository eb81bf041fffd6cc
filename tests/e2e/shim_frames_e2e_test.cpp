/*
 * Frames beyond the first triangle, each a session of the shipped
 * renderjail-debug under the host peer, with the Vulkan renderer on the
 * software device and the validation layer on (and silent): a depth
 * buffer under two overlapping triangles, a texture sampled through a
 * shader-resource view and a sampler, blending, constants changed between
 * draws, and a frame longer than one of the renderer's command buffers.
 * Every pixel of the 64x64 target is checked against the Direct3D
 * rasterisation rules.
 */
#include "tools/session/frameScene.h"

#include <gtest/gtest.h>

namespace {

using namespace framescene;
using dxrec::Cmd;
using dxrec::kDraw;
using dxrec::kSetSingleConstantBuffer;
using dxrec::kVertex;

constexpr int kTimeoutMs = 60000;

/* The frame of a scene and its draws, in a session of its own with the host's settings. */
Bytes
Frame(const Scene &scene, const std::vector<Bytes> &draws,
      std::initializer_list<std::pair<const char *, const char *>> settings = {})
{
   hostsession::HostSession session{ HostPeerOptions(), "rj-frames" };
   session.UseSoftwareDevice();
   for (const auto &[key, value] : settings) {
      session.peer.SetSetting(key, value);
   }
   EXPECT_TRUE(session.StartSession("renderjail-debug", {}, kTimeoutMs)) << session.Failure();
   Bytes frame;
   EXPECT_TRUE(DrawScene(session, scene, draws, &frame, kTimeoutMs)) << session.Log();
   EXPECT_EQ(0, session.ExitInOrder(kTimeoutMs)) << session.Log();
   EXPECT_FALSE(session.HasValidationMessage()) << session.Log();
   return frame;
}

/* Every pixel of the frame is want(x, y), each channel within tolerance. */
template <typename Want>
void
ExpectFrame(const Bytes &frame, Want want, int tolerance = 0)
{
   std::string wrong;
   EXPECT_EQ(0u, CompareFrame(frame, want, tolerance, &wrong)) << wrong;
}

bool
HaveCorpus(std::initializer_list<const char *> ids)
{
   for (const char *id : ids) {
      if (CorpusShader(id).empty()) {
         return false;
      }
   }
   return true;
}

/* A triangle of one colour at depth z. */
std::vector<Vertex>
Triangle(std::initializer_list<float> xy, float z, const float (&color)[4])
{
   std::vector<Vertex> out;
   const float *p = xy.begin();
   for (int i = 0; i < 3; i++) {
      Vertex v = { { p[2 * i], p[2 * i + 1], z, 1 }, {} };
      std::memcpy(v.color, color, sizeof v.color);
      out.push_back(v);
   }
   return out;
}

const float kBlue[4] = { 0, 0, 1, 1 };
const float kGreen[4] = { 0, 1, 0, 1 };
const float kRed[4] = { 1, 0, 0, 1 };

/*
 * Two overlapping triangles, the near one at depth 0.25, the far one at
 * 0.75, drawn in either order: where they overlap the near one is seen.
 */
TEST(ShimFrames, TheNearerOfTwoOverlappingTrianglesWins)
{
   if (!HaveCorpus({ kPassVS, kColorPS })) {
      GTEST_SKIP() << "the SM4 shader corpus is absent";
   }
   const std::vector<Vertex> nearTri = Triangle({ -0.8f, -0.6f, 0.1f, 0.8f, 0.4f, -0.6f }, 0.25f,
                                                kGreen);
   const std::vector<Vertex> farTri = Triangle({ -0.4f, 0.6f, 0.8f, 0.5f, 0.0f, -0.8f }, 0.75f,
                                               kRed);
   for (bool nearFirst : { true, false }) {
      SCOPED_TRACE(nearFirst ? "near first" : "far first");
      Scene scene;
      scene.vs = CorpusShader(kPassVS);
      scene.ps = CorpusShader(kColorPS);
      scene.depth = true;
      std::memcpy(scene.clear, kBlue, sizeof kBlue);
      const std::vector<Vertex> &first = nearFirst ? nearTri : farTri;
      const std::vector<Vertex> &second = nearFirst ? farTri : nearTri;
      scene.vertices = first;
      scene.vertices.insert(scene.vertices.end(), second.begin(), second.end());
      const Bytes frame = Frame(scene, { Cmd(kDraw, { 3, 0 }), Cmd(kDraw, { 3, 3 }) });

      uint32 overlap = 0;
      ExpectFrame(frame,
         [&](uint32 x, uint32 y) {
            const bool n = CoversPixel(nearTri.data(), 0, kSize, x, y);
            const bool f = CoversPixel(farTri.data(), 0, kSize, x, y);
            overlap += n && f;
            return Unorm8(n ? kGreen : f ? kRed : kBlue);
         });
      EXPECT_GT(overlap, 100u) << "the triangles overlap";
   }
}

/*
 * A host that asks for recording at power-on: a host may not set that
 * field (the renderer reads it as 0), and the session draws its frame and
 * exits in order all the same.
 */
TEST(ShimFrames, RecordingAskedForAtPowerOnLeavesTheFrameAsDrawn)
{
   if (!HaveCorpus({ kPassVS, kColorPS })) {
      GTEST_SKIP() << "the SM4 shader corpus is absent";
   }
   Scene scene;
   scene.vs = CorpusShader(kPassVS);
   scene.ps = CorpusShader(kColorPS);
   std::memcpy(scene.clear, kBlue, sizeof kBlue);
   scene.vertices = Triangle({ -0.8f, -0.6f, 0.1f, 0.8f, 0.4f, -0.6f }, 0.5f, kGreen);
   const Bytes frame = Frame(scene, { Cmd(kDraw, { 3, 0 }) },
                             { { "qelReplay.startRecordingAtPowerOn", "TRUE" } });
   ExpectFrame(frame, [&](uint32 x, uint32 y) {
      return Unorm8(CoversPixel(scene.vertices.data(), 0, kSize, x, y) ? kGreen : kBlue);
   });
}

/*
 * A 4x4 texture of sixteen colours over the whole target: the pixel
 * shader samples it at the pixel position / 32 with point filtering and
 * wrapping, so each texel covers 8x8 pixels, twice across and down.
 */
TEST(ShimFrames, ATextureIsSampledThroughItsViewAndSampler)
{
   if (!HaveCorpus({ kPassVS, kTexturePS })) {
      GTEST_SKIP() << "the SM4 shader corpus is absent";
   }
   Texture texture;
   texture.width = texture.height = 4;
   for (uint32 i = 0; i < 16; i++) {
      const uint8 texel[4] = { (uint8)(i * 16), (uint8)(255 - i * 8), (uint8)((i % 4) * 80), 255 };
      hostrec::Append(&texture.rgba, texel, sizeof texel);
   }
   Scene scene;
   scene.vs = CorpusShader(kPassVS);
   scene.ps = CorpusShader(kTexturePS);
   scene.texture = &texture;
   scene.vertices = Triangle({ -1, -1, -1, 1, 1, 1 }, 0, kRed);
   const std::vector<Vertex> lower = Triangle({ -1, -1, 1, 1, 1, -1 }, 0, kRed);
   scene.vertices.insert(scene.vertices.end(), lower.begin(), lower.end());
   const Bytes frame = Frame(scene, { Cmd(kDraw, { 6, 0 }) });

   ExpectFrame(frame,
      [&](uint32 x, uint32 y) {
         const uint32 tx = (x % 32) / 8, ty = (y % 32) / 8;
         const uint8 *t = &texture.rgba[(ty * 4 + tx) * 4];
         return std::vector<uint8>(t, t + 4);
      });
}

/*
 * A triangle of alpha 0.25 blended over the clear colour (source alpha,
 * inverse source alpha): covered pixels hold the mix, the rest the clear
 * colour. The shaders are hand-assembled; the vertex shader moves the
 * triangle by the vector in its constant buffer.
 */
TEST(ShimFrames, BlendingMixesTheTriangleWithTheTarget)
{
   const float yellow[4] = { 1, 1, 0, 0.25f };
   const float offset[4] = { 0.125f, -0.25f, 0, 0 };
   Scene scene;
   scene.vs = VertexShader(true);
   scene.ps = ColorPS();
   scene.blend = AlphaBlend();
   std::memcpy(scene.clear, kBlue, sizeof kBlue);
   scene.vertices = Triangle({ -0.7f, -0.5f, 0.0f, 0.7f, 0.6f, -0.4f }, 0, yellow);
   hostrec::Append(&scene.constants, offset, sizeof offset);
   const Bytes frame = Frame(scene, { Cmd(kDraw, { 3, 0 }) });
   std::vector<Vertex> moved = scene.vertices;
   for (Vertex &v : moved) {
      v.position[0] += offset[0];
      v.position[1] += offset[1];
   }

   const float mixed[4] = { 0.25f, 0.25f, 0.75f, 0.25f };
   uint32 covered = 0;
   ExpectFrame(
      frame,
      [&](uint32 x, uint32 y) {
         const bool in = CoversPixel(moved.data(), 0, kSize, x, y);
         covered += in;
         return Unorm8(in ? mixed : kBlue);
      },
      1);
   EXPECT_GT(covered, 300u);
}

/*
 * Two draws with an upload of new constants between them (16 bytes of the
 * buffer, inline): each draw sees the constants written before it, so the
 * triangle is drawn twice, in two places.
 */
TEST(ShimFrames, EachDrawSeesTheConstantsUploadedBeforeIt)
{
   const float white[4] = { 1, 1, 1, 1 };
   const float left[4] = { -0.5f, 0, 0, 0 }, right[4] = { 0.5f, 0, 0, 0 };
   Scene scene;
   scene.vs = VertexShader(true);
   scene.ps = ColorPS();
   scene.vertices = Triangle({ -0.25f, -0.25f, 0.0f, 0.25f, 0.25f, -0.25f }, 0, white);
   hostrec::Append(&scene.constants, left, sizeof left);
   Bytes second(sizeof right);
   std::memcpy(second.data(), right, sizeof right);
   const Bytes frame =
      Frame(scene, { Cmd(kDraw, { 3, 0 }),
                     hostrec::UploadBox({ kConstantSid, 0, 0 }, { 0, 0, 0, 16, 1, 1, 0, 0, 0 }, 16,
                                        second),
                     Cmd(kDraw, { 3, 0 }) });
   std::vector<Vertex> a = scene.vertices, b = scene.vertices;
   for (int i = 0; i < 3; i++) {
      a[i].position[0] += left[0];
      b[i].position[0] += right[0];
   }
   const float black[4] = { 0, 0, 0, 1 };
   ExpectFrame(frame,
      [&](uint32 x, uint32 y) {
         const bool in = CoversPixel(a.data(), 0, kSize, x, y) ||
                         CoversPixel(b.data(), 0, kSize, x, y);
         return Unorm8(in ? white : black);
      });
}

/*
 * A frame of 1,024 draws, each into its own 2x2 cell of a 32x32 grid: the
 * first half moves each draw by binding the constant buffer at the draw's
 * own 256-byte block, the second half by uploading the draw's offset into
 * one block before it. The renderer submits such a frame in several
 * command buffers; every cell must still show its triangle.
 */
TEST(ShimFrames, ALongFrameDrawsEveryCellWithItsOwnConstants)
{
   constexpr uint32 kGrid = 32, kDraws = kGrid * kGrid, kBlock = 256;
   constexpr uint32 kUploadBlock = kDraws * kBlock;
   constexpr float kCell = 2.0f / kGrid;
   auto offsetOf = [&](uint32 i) {
      std::vector<float> o = { (float)(i % kGrid) * kCell, -(float)(i / kGrid) * kCell, 0, 0 };
      return o;
   };
   const float white[4] = { 1, 1, 1, 1 };
   Scene scene;
   scene.vs = VertexShader(true);
   scene.ps = ColorPS();
   scene.vertices = Triangle({ -1.0f, 1.0f, -1.0f + kCell, 1.0f, -1.0f, 1.0f - kCell }, 0, white);
   scene.constants = Bytes(kUploadBlock + kBlock, 0);
   std::vector<Bytes> draws;
   for (uint32 i = 0; i < kDraws; i++) {
      const std::vector<float> offset = offsetOf(i);
      if (i < kDraws / 2) {
         std::memcpy(scene.constants.data() + i * kBlock, offset.data(), 16);
         draws.push_back(Cmd(kSetSingleConstantBuffer, { 0, kVertex, kConstantSid, i * kBlock,
                                                         kBlock }));
      } else {
         if (i == kDraws / 2) {
            draws.push_back(Cmd(kSetSingleConstantBuffer, { 0, kVertex, kConstantSid,
                                                            kUploadBlock, kBlock }));
         }
         Bytes bytes(16);
         std::memcpy(bytes.data(), offset.data(), 16);
         draws.push_back(hostrec::UploadBox({ kConstantSid, 0, 0 },
                                            { kUploadBlock, 0, 0, 16, 1, 1, 0, 0, 0 }, 16, bytes));
      }
      draws.push_back(Cmd(kDraw, { 3, 0 }));
   }
   const Bytes frame = Frame(scene, draws);
   const float black[4] = { 0, 0, 0, 1 };
   ExpectFrame(frame, [&](uint32 x, uint32 y) {
      const uint32 cell = (y / 2) * kGrid + x / 2;
      std::vector<Vertex> tri = scene.vertices;
      const std::vector<float> offset = offsetOf(cell);
      for (Vertex &v : tri) {
         v.position[0] += offset[0];
         v.position[1] += offset[1];
      }
      return Unorm8(CoversPixel(tri.data(), 0, kSize, x, y) ? white : black);
   });
}

/* The bytes of buffer sid, downloaded through the data area; empty when the session failed. */
Bytes
DownloadBuffer(hostsession::HostSession &session, uint32 sid, uint32 bytes)
{
   std::memset(session.peer.DataArea() + kDownloadOffset, 0xCD, bytes);
   if (!session.Write(hostrec::DownloadEntire({ sid, 0, 0 },
                                              hostsession::RegionHandle(kDownloadOffset), bytes),
                      kTimeoutMs) ||
       !session.Sync(kTimeoutMs)) {
      return {};
   }
   return session.Data(kDownloadOffset, bytes);
}

/*
 * Inline uploads of 16 bytes into the constant buffer between draws, with
 * copies from the buffer, downloads of it, a rebinding to another block
 * and uploads outside the block in between, and the buffer destroyed
 * after a last upload: every draw sees the bytes uploaded before it (each
 * moves the triangle into a cell of its own), and every copy and download
 * the bytes written before it, whole.
 */
TEST(ShimFrames, InlineConstantUploadsMeetCopiesDownloadsAndDrawsInOrder)
{
   constexpr uint32 kGrid = 32, kBytes = 512, kCopySid = 40;
   constexpr float kCell = 2.0f / kGrid;
   auto offsetOf = [&](uint32 i) {
      Bytes b(16);
      const float o[4] = { (float)(i % kGrid) * kCell, -(float)(i / kGrid) * kCell, 0, 0 };
      std::memcpy(b.data(), o, sizeof o);
      return b;
   };
   auto upload = [&](uint32 at, const Bytes &bytes) {
      return hostrec::UploadBox({ kConstantSid, 0, 0 },
                                { at, 0, 0, (uint32)bytes.size(), 1, 1, 0, 0, 0 },
                                (uint32)bytes.size(), bytes);
   };
   const float white[4] = { 1, 1, 1, 1 };
   Scene scene;
   scene.vs = VertexShader(true);
   scene.ps = ColorPS();
   scene.vertices = Triangle({ -1.0f, 1.0f, -1.0f + kCell, 1.0f, -1.0f, 1.0f - kCell }, 0, white);
   scene.constants = Bytes(kBytes, 0);
   for (uint32 i = 0; i < kBytes; i++) {
      scene.constants[i] = (uint8)(i * 7 + 3);
   }
   Bytes first = offsetOf(0);
   std::memcpy(scene.constants.data(), first.data(), 16);
   /* What the buffer holds as the records go by. */
   Bytes expected = scene.constants;
   auto track = [&](uint32 at, const Bytes &bytes) {
      std::memcpy(expected.data() + at, bytes.data(), bytes.size());
      return upload(at, bytes);
   };
   const Bytes marker = { 0xA5, 0x5A, 0xC3, 0x3C, 0x11, 0x22, 0x33, 0x44 };

   hostsession::HostSession session{ HostPeerOptions(), "rj-frames" };
   session.UseSoftwareDevice();
   ASSERT_TRUE(session.StartSession("renderjail-debug", {}, kTimeoutMs)) << session.Failure();
   std::vector<Bytes> records = SceneRecords(scene);
   records.push_back(dxrec::Buffer(kCopySid, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, kBytes));
   records.push_back(Cmd(kDraw, { 3, 0 }));                                   /* cell 0 */
   records.push_back(track(0, offsetOf(1)));
   records.push_back(Cmd(kDraw, { 3, 0 }));                                   /* cell 1 */
   records.push_back(track(264, marker));
   const Bytes copied = expected;
   records.push_back(hostrec::SurfaceCopy({ kConstantSid, 0, 0 }, { kCopySid, 0, 0 },
                                          { { 0, 0, 0, kBytes, 1, 1, 0, 0, 0 } }));
   records.push_back(track(0, offsetOf(2)));
   records.push_back(Cmd(kDraw, { 3, 0 }));                                   /* cell 2 */
   records.push_back(track(0, offsetOf(3)));
   records.push_back(track(500, { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 }));
   records.push_back(Cmd(kDraw, { 3, 0 }));                                   /* cell 3 */
   records.push_back(track(256, offsetOf(4)));
   records.push_back(Cmd(kSetSingleConstantBuffer, { 0, kVertex, kConstantSid, 256, 256 }));
   records.push_back(Cmd(kDraw, { 3, 0 }));                                   /* cell 4 */
   records.push_back(Cmd(kSetSingleConstantBuffer, { 0, kVertex, kConstantSid, 0, 256 }));
   records.push_back(track(0, offsetOf(5)));
   for (const Bytes &r : records) {
      ASSERT_TRUE(session.Write(r, kTimeoutMs)) << session.Log();
   }
   EXPECT_EQ(expected, DownloadBuffer(session, kConstantSid, kBytes));
   EXPECT_EQ(copied, DownloadBuffer(session, kCopySid, kBytes));
   records = { Cmd(kDraw, { 3, 0 }),                                          /* cell 5 */
               track(0, offsetOf(6)), Cmd(kDraw, { 3, 0 }),                   /* cell 6 */
               track(0, offsetOf(7)) };
   for (const Bytes &r : records) {
      ASSERT_TRUE(session.Write(r, kTimeoutMs)) << session.Log();
   }
   EXPECT_EQ(expected, DownloadBuffer(session, kConstantSid, kBytes));
   /* A buffer destroyed with bytes only in its host copy takes them with it. */
   records = { Cmd(kDraw, { 3, 0 }),                                          /* cell 7 */
               track(0, offsetOf(8)), hostrec::Destroy(kConstantSid) };
   for (const Bytes &r : records) {
      ASSERT_TRUE(session.Write(r, kTimeoutMs)) << session.Log();
   }
   const Bytes frame = ReadBack(session, scene.rtSid, kTimeoutMs, scene.size);
   EXPECT_EQ(0, session.ExitInOrder(kTimeoutMs)) << session.Log();
   EXPECT_FALSE(session.HasValidationMessage()) << session.Log();

   const float black[4] = { 0, 0, 0, 1 };
   ExpectFrame(frame, [&](uint32 x, uint32 y) {
      const uint32 cell = (y / 2) * kGrid + x / 2;
      if (cell > 7) {
         return Unorm8(black);
      }
      std::vector<Vertex> tri = scene.vertices;
      float offset[4];
      std::memcpy(offset, offsetOf(cell).data(), sizeof offset);
      for (Vertex &v : tri) {
         v.position[0] += offset[0];
         v.position[1] += offset[1];
      }
      return Unorm8(CoversPixel(tri.data(), 0, kSize, x, y) ? white : black);
   });
}

/*
 * A geometry shader (gs_5_0) over patches of `points` control points,
 * without hull and domain shaders: it emits one triangle per patch with
 * the patch's colour. For three points the triangle is the patch's own
 * vertices; for one point, the point and the point moved by `dx` in x and
 * by `dy` in y.
 */
Bytes
PatchGS(uint32 points, float dx, float dy)
{
   using namespace sm4;
   constexpr uint32 kPatch1 = 8, kTriangleStrip = 5;
   Shader gs(kGS, 5, 0);
   gs.I(SM4_OPCODE_DCL_INPUT_PRIMITIVE, {}, (kPatch1 + points - 1) << 11)
      .I(SM4_OPCODE_DCL_OUTPUT_TOPOLOGY, {}, kTriangleStrip << 11)
      .I(SM4_OPCODE_DCL_MAX_OUTPUT_VERTEX_COUNT, { { 3 } })
      .I(SM4_OPCODE_DCL_INPUT, { Dst(SM4_OPERAND_V, 0xf, { points, 0 }) })
      .I(SM4_OPCODE_DCL_INPUT, { Dst(SM4_OPERAND_V, 0xf, { points, 1 }) })
      .I(SM4_OPCODE_DCL_OUTPUT_SIV, { Dst(SM4_OPERAND_O, 0xf, { 0 }), { 1 } })
      .I(SM4_OPCODE_DCL_OUTPUT, { Dst(SM4_OPERAND_O, 0xf, { 1 }) });
   const float offsets[3][2] = { { 0, 0 }, { dx, 0 }, { 0, dy } };
   for (uint32 i = 0; i < 3; i++) {
      const uint32 v = points == 1 ? 0 : i;
      gs.I(SM4_OPCODE_ADD, { Dst(SM4_OPERAND_O, 0xf, { 0 }), Src(SM4_OPERAND_V, { v, 0 }),
                             Imm4(F(points == 1 ? offsets[i][0] : 0),
                                  F(points == 1 ? offsets[i][1] : 0), 0, 0) })
         .I(SM4_OPCODE_MOV, { Dst(SM4_OPERAND_O, 0xf, { 1 }), Src(SM4_OPERAND_V, { v, 1 }) })
         .I(SM4_OPCODE_EMIT);
   }
   gs.I(SM4_OPCODE_CUT).I(SM4_OPCODE_RET);
   return Program(gs, SignatureBlock({ { 0, 1, 0xf, 0, 0 }, { 1, 0, 0xf, 0, 0 } },
                                     { { 0, 1, 0xf, 0, 0 }, { 1, 0, 0xf, 0, 0 } }));
}

/*
 * Patch lists without tessellation, read by a geometry shader: two
 * 3-point patches draw the pixels of the same two triangles drawn as a
 * list, and two 1-point patches those of the triangles the shader makes
 * of each point.
 */
TEST(ShimFrames, PatchesThroughAGeometryShaderDrawTheirTrianglesAsAList)
{
   constexpr uint32 kGsId = 3, kTriangleList = 1, kFirstPatch = 11;
   const float dx = 0.9f, dy = 0.7f;
   const std::vector<Vertex> tris = [&] {
      std::vector<Vertex> v = Triangle({ -0.9f, -0.8f, 0.2f, 0.7f, 0.3f, -0.9f }, 0.5f, kGreen);
      std::vector<Vertex> w = Triangle({ 0.1f, 0.9f, 0.9f, 0.1f, 0.8f, 0.8f }, 0.5f, kRed);
      v.insert(v.end(), w.begin(), w.end());
      return v;
   }();
   const Vertex points[2] = { tris[0], tris[3] };
   std::vector<Vertex> pointTris;
   for (const Vertex &p : points) {
      Vertex a = p, b = p, c = p;
      b.position[0] += dx;
      c.position[1] += dy;
      pointTris.insert(pointTris.end(), { a, b, c });
   }
   for (uint32 n : { 3u, 1u }) {
      SCOPED_TRACE(n == 3 ? "3-point patches" : "1-point patches");
      Scene list;
      list.vs = VertexShader(false);
      list.ps = ColorPS();
      std::memcpy(list.clear, kBlue, sizeof kBlue);
      list.vertices = n == 3 ? tris : pointTris;
      const Bytes want = Frame(list, { Cmd(kDraw, { 6, 0 }) });

      Scene patches = list;
      patches.vertices = n == 3 ? tris : std::vector<Vertex>(points, points + 2);
      const uint32 vertices = (uint32)patches.vertices.size();
      const Bytes got = Frame(patches, { dxrec::DefineShader(kGsId, dxrec::kGeometry,
                                                             PatchGS(n, dx, dy)),
                                         Cmd(dxrec::kSetShader, { kGsId, dxrec::kGeometry }),
                                         Cmd(dxrec::kSetTopology, { kFirstPatch + n - 1 }),
                                         Cmd(kDraw, { vertices, 0 }),
                                         Cmd(dxrec::kSetTopology, { kTriangleList }) });
      ASSERT_EQ(want.size(), (size_t)kFrameBytes);
      EXPECT_TRUE(got == want) << "the patches differ from the list";
      const std::vector<Vertex> &ref = n == 3 ? tris : pointTris;
      ExpectFrame(got, [&](uint32 x, uint32 y) {
         const bool first = CoversPixel(&ref[0], 0, kSize, x, y);
         const bool second = CoversPixel(&ref[3], 0, kSize, x, y);
         return Unorm8(second ? kRed : first ? kGreen : kBlue);
      });
   }
}

}  // namespace
