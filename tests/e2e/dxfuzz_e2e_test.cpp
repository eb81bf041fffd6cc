/*
 * Mutated DX streams through the shipped renderjail-debug under the host
 * peer, with the Vulkan renderer on the software device: sessions from a
 * fixed list of seeds, each the records of a frame (surfaces, views,
 * shaders, state objects, a clear and draws) with a few payload words of
 * its SVGA3D records replaced by words that reach deep into the commands
 * (ids, limits, formats, signs and random values) in half the sessions,
 * followed by copies of those records, some of them mutated, each with a
 * draw or a dispatch behind it, and a read back of the target.
 *
 * A session may end only in order (the host's exit signal) or through the
 * guest-error path ("SVGA Error Panic" after a refused command). A crash,
 * a signal, any other panic (an assertion or check that guest words
 * reached), a sanitizer report or a renderer that does not end when the
 * host tells it to fails the test. Control records keep their words: their
 * lengths frame what follows them in FIFO A. scripts/campaign.sh runs many
 * more seeds and tallies them by outcome (tests/support/campaign.h).
 */
#include "tests/support/sessionFuzz.h"
#include "tools/session/frameScene.h"

#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <random>
#include <string>

namespace {

using namespace framescene;
using dxrec::Cmd;

constexpr int kTimeoutMs = 60000;
/* Copies of the frame's binding records appended to each session's frame, an eighth mutated. */
constexpr uint32 kExtraRecords = 12;

/* The seeds of the sessions; each session is one seed. */
constexpr uint32 kSeeds[] = { 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
                               33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48 };

const std::vector<uint32> kInteresting = {
   0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 31, 32, 33, 63, 64, 65,
   255, 256, 4096, 16384, 65535, 65536, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF,
   0x3F800000 /* 1.0f */, 0x7FC00000 /* NaN */, 0xBF800000 /* -1.0f */,
   SVGA3D_R8G8B8A8_UNORM, SVGA3D_R32G32B32A32_FLOAT, SVGA3D_D32_FLOAT, SVGA3D_BUFFER,
   SVGA3D_R16_UINT, SVGA3D_R32_UINT,
};

void
Mutate(Bytes *record, std::mt19937 &rng)
{
   sessionfuzz::Mutate(record, rng, kInteresting);
}

/* Whether a record binds, sets, clears or draws, so that it may be sent twice. */
bool
IsBinding(const Bytes &record)
{
   QELReplayCmdHeader h;
   std::memcpy(&h, record.data(), sizeof h);
   return h.id >= dxrec::kSetSingleConstantBuffer && h.id <= dxrec::kClearDepthStencilView;
}

/* The frame every session starts from. */
std::vector<Bytes>
Frame()
{
   Scene scene;
   scene.vs = VertexShader(true);
   scene.ps = ColorPS();
   scene.depth = true;
   scene.blend = AlphaBlend();
   scene.constants = Bytes(16, 0);
   const float xy[3][2] = { { -0.8f, -0.6f }, { 0.1f, 0.8f }, { 0.4f, -0.6f } };
   for (const auto &p : xy) {
      scene.vertices.push_back(Vertex{ { p[0], p[1], 0.5f, 1 }, { 0.2f, 0.7f, 0.1f, 1 } });
   }
   return SceneRecords(scene);
}

/* A pixel shader writing the interpolated colour to o0 .. o3. */
Bytes
FourTargetPS()
{
   using namespace sm4;
   Shader ps(kPS, 4, 0);
   ps.I(SM4_OPCODE_DCL_INPUT_PS, { Dst(SM4_OPERAND_V, 0xf, { 1 }) }, 2u << 11);
   for (uint32 o = 0; o < 4; o++) {
      ps.I(SM4_OPCODE_DCL_OUTPUT, { Dst(SM4_OPERAND_O, 0xf, { o }) });
   }
   for (uint32 o = 0; o < 4; o++) {
      ps.I(SM4_OPCODE_MOV, { Dst(SM4_OPERAND_O, 0xf, { o }), Src(SM4_OPERAND_V, { 1 }) });
   }
   ps.I(SM4_OPCODE_RET);
   return Program(ps, SignatureBlock({ { 0, 1, 0xf, 0, 0 }, { 1, 0, 0xf, 0, 0 } },
                                     { { 0, 0, 0xf, 0, 0 }, { 1, 0, 0xf, 0, 0 },
                                       { 2, 0, 0xf, 0, 0 }, { 3, 0, 0xf, 0, 0 } }));
}

/* A number below n. */
uint32
Pick(std::mt19937 &rng, uint32 n)
{
   return (uint32)(rng() % n);
}

/*
 * Records a session may meet among its draws, built on the frame's
 * objects (id 1 of every kind) and ids 90 on: a bound object of any kind
 * destroyed (a surface among them), an element layout of any format read
 * by register 1, or render targets bound to some slots only, drawn by a
 * shader writing four.
 */
std::vector<Bytes>
Hazard(std::mt19937 &rng)
{
   using namespace dxrec;
   const Bytes texture = hostrec::DefineV3(
      91, SVGA3D_R8G8B8A8_UNORM, SVGA3D_SURFACE_BIND_SHADER_RESOURCE | SVGA3D_SURFACE_BIND_UAVIEW, 1,
      { 16, 16, 1 });
   const uint32 stage = kVertex + Pick(rng, kCompute);
   switch (Pick(rng, 13)) {
   case 0:
      return { Cmd(kDefineRenderTargetView, { 90, kRTSid, SVGA3D_R8G8B8A8_UNORM, 3, 0, 0, 1 }),
               Cmd(kSetRenderTargets, { 1, rng() % 2 == 0 ? 1u : kNone, 90 }),
               Cmd(kDestroyRenderTargetView, { 90 }) };
   case 1:
      return { Cmd(kDestroyDepthStencilView, { 1 }) };
   case 2:
      return { texture,
               Cmd(kDefineShaderResourceView, { 90, 91, SVGA3D_R8G8B8A8_UNORM, 3, 0, 0, 1, 1 }),
               Cmd(kSetShaderResources, { Pick(rng, 128), stage, 90 }),
               Cmd(kDestroyShaderResourceView, { 90 }) };
   case 3:
      return { texture, Cmd(kDefineUAView, { 90, 91, SVGA3D_R8G8B8A8_UNORM, 3, 0, 0, 1, 0, 0 }),
               rng() % 2 == 0 ? Cmd(kSetUAViews, { 1, 90 })
                              : Cmd(kSetCSUAViews, { Pick(rng, 64), 90 }),
               Cmd(kDestroyUAView, { 90 }) };
   case 4:
      return { DefineState(kDefineSamplerState, 90, Sampler()),
               Cmd(kSetSamplers, { Pick(rng, 16), stage, 90 }), Cmd(kDestroySamplerState, { 90 }) };
   case 5:
      return { StreamOutput(90), Cmd(kSetStreamOutput, { 90 }), Cmd(kDestroyStreamOutput, { 90 }) };
   case 6: {
      const uint32 destroys[] = { kDestroyBlendState, kDestroyDepthStencilState,
                                  kDestroyRasterizerState, kDestroyElementLayout };
      return { Cmd(destroys[rng() % std::size(destroys)], { 1 }) };
   }
   case 7: {
      const uint32 surfaces[] = { kRTSid, kVertexSid, kDepthSid, kConstantSid };
      return { hostrec::Destroy(surfaces[Pick(rng, (uint32)std::size(surfaces))]) };
   }
   case 8:
   case 9: {
      Bytes layout = Words({ 90 });
      hostrec::Append(&layout, Words({ 0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 0 }));
      hostrec::Append(&layout, Words({ 0, 16, 1 + Pick(rng, SVGA3D_FORMAT_MAX - 1), 0, 0, 1 }));
      return { hostrec::Record3D(kDefineElementLayout, layout), Cmd(kSetInputLayout, { 90 }) };
   }
   default: {
      /* View 1 in some of the first four slots, the depth view or none. */
      std::vector<uint32> targets = { rng() % 2 == 0 ? 1u : kNone };
      const uint32 slots = 1 + Pick(rng, 4), bound = Pick(rng, slots);
      for (uint32 i = 0; i < slots; i++) {
         targets.push_back(i == bound ? 1u : kNone);
      }
      Bytes payload(targets.size() * 4);
      std::memcpy(payload.data(), targets.data(), payload.size());
      return { DefineShader(9, kPixel, FourTargetPS()), Cmd(kSetShader, { 9, kPixel }),
               hostrec::Record3D(kSetRenderTargets, payload) };
   }
   }
}

/*
 * The records of one seed's session: the mutated stream, and in half the
 * sessions a hazard after the frame, before one of the later draws.
 */
std::vector<Bytes>
Stream(uint32 seed)
{
   std::mt19937 rng(seed * 2654435761u);
   const std::vector<Bytes> frame = Frame();
   const std::vector<Bytes> draws = { Cmd(dxrec::kDraw, { 3, 0 }), Cmd(1153, { 3, 0, 0 }),
                                      Cmd(dxrec::kDispatch, { 1, 1, 1 }) };
   std::vector<Bytes> out = sessionfuzz::MutatedStream(rng, frame, draws, IsBinding, Mutate,
                                                       kExtraRecords, false);
   if (rng() % 2 == 0) {
      const std::vector<Bytes> hazard = Hazard(rng);
      const size_t at = frame.size() + rng() % (out.size() - frame.size());
      out.insert(out.begin() + (ptrdiff_t)at, hazard.begin(), hazard.end());
   }
   return out;
}

TEST(DXFuzzSession, MutatedStreamsEndInOrderOrThroughTheGuestErrorPath)
{
   sessionfuzz::RunSeeds(std::vector<uint32>(std::begin(kSeeds), std::end(kSeeds)), Stream,
                         kRTSid, "rj-dxfuzz", kTimeoutMs);
}

/*
 * Streams that reached the renderer's own checks or the device before
 * their mends, each in a session of its own with the validation layer on:
 * an element at an offset past the device's attribute limit (drawn: the
 * draw is skipped), video blits of a stream from an empty source
 * rectangle and of five quarter turns (refused as guest errors), render
 * targets in the formats the device renders but cannot blend (cleared and
 * drawn into with the frame's blending), bound views of every kind and a
 * stream-output target destroyed before a clear and a draw (drawn without
 * them), elements in formats the device does or does not read as vertex
 * attributes, a shader writing four targets into some bound slots (drawn),
 * and bound state objects destroyed (the draw refused as a guest error).
 */
Bytes
VideoBlit(std::initializer_list<std::pair<uint32, uint32>> words)
{
   Bytes payload(168, 0);
   for (auto [at, value] : { std::pair<uint32, uint32>{ 0, kRTSid }, { 16, 1 }, { 88, 70 },
                             { 104, 1 }, { 144, 1 }, { 134, 4 }, { 138, 4 } }) {
      std::memcpy(payload.data() + at, &value, sizeof value);
   }
   for (auto [at, value] : words) {
      std::memcpy(payload.data() + at, &value, sizeof value);
   }
   return hostrec::Record3D(SVGA_3D_CMD_VIDEO_BLT, payload);
}

TEST(DXFuzzSession, FixedStreamsOfEarlierFindings)
{
   /* Layout 70: the frame's position, and register 1 in format, then a draw with it. */
   auto Element = [](uint32 format) {
      Bytes layout = dxrec::Words({ 70 });
      hostrec::Append(&layout, dxrec::Words({ 0, 0, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 0 }));
      hostrec::Append(&layout, dxrec::Words({ 0, 16, format, 0, 0, 1 }));
      Bytes out = hostrec::Record3D(dxrec::kDefineElementLayout, layout);
      hostrec::Append(&out, Cmd(dxrec::kSetInputLayout, { 70 }));
      hostrec::Append(&out, Cmd(dxrec::kDraw, { 3, 0 }));
      return out;
   };
   const Bytes videoSource = hostrec::DefineV3(
      70, SVGA3D_B8G8R8A8_UNORM,
      SVGA3D_SURFACE_BIND_SHADER_RESOURCE | SVGA3D_SURFACE_BIND_RENDER_TARGET, 1, { 16, 16, 1 });
   Bytes farElement = dxrec::Words({ 70 });
   hostrec::Append(&farElement, dxrec::Words({ 0, 4096, SVGA3D_R32G32B32A32_FLOAT, 0, 0, 0 }));
   /* Each SNORM format a target of its own, drawn into through view 70 + i. */
   std::vector<Bytes> snormTargets;
   const uint32 snorms[] = { SVGA3D_R8_SNORM, SVGA3D_R8G8_SNORM, SVGA3D_R8G8B8A8_SNORM,
                             SVGA3D_R16_SNORM, SVGA3D_R16G16_SNORM, SVGA3D_R16G16B16A16_SNORM };
   for (uint32 i = 0; i < std::size(snorms); i++) {
      const uint32 id = 70 + i;
      snormTargets.push_back(hostrec::DefineV3(
         id, snorms[i], SVGA3D_SURFACE_BIND_RENDER_TARGET | SVGA3D_SURFACE_BIND_SHADER_RESOURCE,
         1, { 16, 16, 1 }));
      snormTargets.push_back(Cmd(dxrec::kDefineRenderTargetView, { id, id, snorms[i], 3, 0, 0, 1 }));
      snormTargets.push_back(Cmd(dxrec::kSetRenderTargets, { dxrec::kNone, id }));
      snormTargets.push_back(Cmd(dxrec::kClearRenderTargetView,
                                 { id, 0xBF000000u /* -0.5 */, 0, 0x3F000000u, 0x3F800000u }));
      snormTargets.push_back(Cmd(dxrec::kDraw, { 3, 0 }));
   }
   /* Bound objects destroyed before a clear of the frame's target and a draw. */
   using namespace dxrec;
   const Bytes texture = hostrec::DefineV3(
      71, SVGA3D_R8G8B8A8_UNORM, SVGA3D_SURFACE_BIND_SHADER_RESOURCE | SVGA3D_SURFACE_BIND_UAVIEW, 1,
      { 16, 16, 1 });
   const Bytes clearAndDraw[] = { Cmd(kClearRenderTargetView, { 1, 0, 0, 0, 0 }),
                                  Cmd(kDraw, { 3, 0 }) };
   auto then = [&](std::vector<Bytes> r) {
      r.insert(r.end(), std::begin(clearAndDraw), std::end(clearAndDraw));
      return r;
   };
   std::vector<Bytes> everyStage = { texture, Cmd(kDefineShaderResourceView,
                                                  { 5, 71, SVGA3D_R8G8B8A8_UNORM, 3, 0, 0, 1, 1 }) };
   for (uint32 type = kVertex; type <= kCompute; type++) {
      everyStage.push_back(Cmd(kSetShaderResources, { 3, type, 5 }));
   }
   everyStage.push_back(Cmd(kDestroyShaderResourceView, { 5 }));
   const struct {
      const char *what;
      std::vector<Bytes> records;
      campaign::Outcome outcome;
   } cases[] = {
      { "a bound render-target view destroyed",
        then({ Cmd(kDefineRenderTargetView, { 4, kRTSid, SVGA3D_R8G8B8A8_UNORM, 3, 0, 0, 1 }),
               Cmd(kSetRenderTargets, { 1, 4 }), Cmd(kDestroyRenderTargetView, { 4 }) }),
        campaign::Outcome::Normal },
      { "a bound depth-stencil view destroyed", then({ Cmd(kDestroyDepthStencilView, { 1 }) }),
        campaign::Outcome::Normal },
      { "a shader-resource view bound in every stage destroyed", then(everyStage),
        campaign::Outcome::Normal },
      { "an unordered-access view bound to the pixel and compute stages destroyed",
        then({ texture, Cmd(kDefineUAView, { 6, 71, SVGA3D_R8G8B8A8_UNORM, 3, 0, 0, 1, 0, 0 }),
               Cmd(kSetUAViews, { 1, 6 }), Cmd(kSetCSUAViews, { 0, 6 }),
               Cmd(kDestroyUAView, { 6 }) }),
        campaign::Outcome::Normal },
      /* Element formats the device reads as vertex attributes, and legacy ones it does not. */
      { "an element of format R16G16_SNORM", { Element(SVGA3D_R16G16_SNORM) },
        campaign::Outcome::Normal },
      { "an element of format X8R8G8B8", { Element(SVGA3D_X8R8G8B8) },
        campaign::Outcome::GuestError },
      { "an element of format R5G6B5", { Element(SVGA3D_R5G6B5) },
        campaign::Outcome::GuestError },
      { "an element of format X1R5G5B5", { Element(SVGA3D_X1R5G5B5) },
        campaign::Outcome::GuestError },
      /* A shader writing four targets with some slots bound. */
      { "four outputs drawn into target slot 2 alone",
        { DefineShader(9, kPixel, FourTargetPS()), Cmd(kSetShader, { 9, kPixel }),
          Cmd(kSetRenderTargets, { kNone, kNone, kNone, 1 }), Cmd(kDraw, { 3, 0 }) },
        campaign::Outcome::Normal },
      { "four outputs drawn into target slots 1 and 3",
        { DefineShader(9, kPixel, FourTargetPS()), Cmd(kSetShader, { 9, kPixel }),
          Cmd(kDefineRenderTargetView, { 4, kRTSid, SVGA3D_R8G8B8A8_UNORM, 3, 0, 0, 1 }),
          hostrec::DefineV3(72, SVGA3D_R8G8B8A8_UNORM, SVGA3D_SURFACE_BIND_RENDER_TARGET, 1,
                            { 64, 64, 1 }),
          Cmd(kDefineRenderTargetView, { 5, 72, SVGA3D_R8G8B8A8_UNORM, 3, 0, 0, 1 }),
          Cmd(kSetRenderTargets, { 1, kNone, 4, kNone, 5 }), Cmd(kDraw, { 3, 0 }) },
        campaign::Outcome::Normal },
      { "a bound stream-output target destroyed",
        then({ Buffer(73, SVGA3D_SURFACE_BIND_STREAM_OUTPUT, 4096), StreamOutput(5),
               Cmd(kSetStreamOutput, { 5 }),
               hostrec::Control(QELREPLAY_CONTROL_DX_SET_SOTARGETS,
                                std::array<uint32, 4>{ 73, kNone, kNone, kNone }),
               hostrec::Destroy(73) }),
        campaign::Outcome::Normal },
      /* State objects stay bound when destroyed: the draw finds one missing. */
      { "a bound stream-output declaration destroyed",
        then({ StreamOutput(5), Cmd(kSetStreamOutput, { 5 }), Cmd(kDestroyStreamOutput, { 5 }) }),
        campaign::Outcome::GuestError },
      { "a bound blend state destroyed", then({ Cmd(kDestroyBlendState, { 1 }) }),
        campaign::Outcome::GuestError },
      { "a bound depth-stencil state destroyed", then({ Cmd(kDestroyDepthStencilState, { 1 }) }),
        campaign::Outcome::GuestError },
      { "a bound rasterizer state destroyed", then({ Cmd(kDestroyRasterizerState, { 1 }) }),
        campaign::Outcome::GuestError },
      { "a bound element layout destroyed", then({ Cmd(kDestroyElementLayout, { 1 }) }),
        campaign::Outcome::GuestError },
      { "a bound sampler destroyed",
        then({ DefineState(kDefineSamplerState, 5, Sampler()), Cmd(kSetSamplers, { 0, kPixel, 5 }),
               Cmd(kDestroySamplerState, { 5 }) }),
        campaign::Outcome::GuestError },
      { "render targets the device renders without blending", snormTargets,
        campaign::Outcome::Normal },
      { "an element at offset 4096",
        { hostrec::Record3D(dxrec::kDefineElementLayout, farElement),
          Cmd(dxrec::kSetInputLayout, { 70 }), Cmd(dxrec::kDraw, { 3, 0 }) },
        campaign::Outcome::Normal },
      { "a video blit from an empty source rectangle",
        { videoSource, VideoBlit({}) }, campaign::Outcome::GuestError },
      { "a video blit of five quarter turns",
        { videoSource, VideoBlit({ { 117, 4 }, { 121, 4 }, { 148, 5 } }) },
        campaign::Outcome::GuestError },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      hostsession::HostSession session{ HostPeerOptions(), "rj-dxfuzz" };
      session.UseSoftwareDevice();
      ASSERT_TRUE(session.StartSession("renderjail-debug", {}, kTimeoutMs)) << session.Failure();
      campaign::Probe probe;
      probe.Started(session);
      std::vector<Bytes> records = Frame();
      records.insert(records.end(), c.records.begin(), c.records.end());
      for (const Bytes &r : records) {
         if (!session.peer.ChildRunning() || !session.Write(r, kTimeoutMs)) {
            break;
         }
      }
      if (session.peer.ChildRunning()) {
         session.Sync(kTimeoutMs);
      }
      probe.Ended(session);
      const int status = session.ExitInOrder(kTimeoutMs);
      std::string detail;
      EXPECT_EQ(campaign::Classify(session, status, false, probe, &detail), c.outcome)
         << detail << "\n" << session.Log();
   }
}

} // namespace
