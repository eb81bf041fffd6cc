/*
 * Mutated legacy 3D streams through the shipped renderjail-debug under the
 * host peer, with the Vulkan renderer on the software device: sessions
 * from a fixed list of seeds, each the records of a legacy frame (a
 * target, a depth surface and a texture, a second texture and target in
 * formats of every kind; render, texture-stage and light states,
 * transforms, a material, guest shaders of several models and their
 * constants, clears and draws of every kind of declaration and range, one
 * repeating a usage) with a payload word of one record replaced by a word
 * that reaches deep into the commands (ids, limits, formats, types, signs
 * and random values) in half the sessions, followed by copies of its state
 * records, some of them mutated, each with a draw behind it, and a read
 * back of the target.
 *
 * A session may end only in order (the host's exit signal) or through the
 * guest-error path ("SVGA Error Panic" after a refused command). A crash,
 * a signal, any other panic (an assertion or check that guest words
 * reached), a sanitizer report or a renderer that does not end when the
 * host tells it to fails the test. Control records keep their words: their
 * lengths frame what follows them in FIFO A. scripts/campaign.sh runs many
 * more seeds and tallies them by outcome (tests/support/campaign.h).
 */
#include "tests/e2e/legacySession.h"
#include "tests/support/sessionFuzz.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>

namespace {

using namespace legacye2e;

/* Copies of the frame's state records appended to each session's frame, an eighth mutated. */
constexpr uint32 kExtraRecords = 12;
constexpr uint32 kDepthSid = 14, kTextureSid = 12, kIndexSid = 13, kMeshSid = 15,
                 kKindsSid = 16, kKindsTargetSid = 17;

/* The seeds of the sessions; each session is one seed. */
constexpr uint32 kSeeds[] = { 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32 };

const std::vector<uint32> kInteresting = {
   0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 20, 31, 32, 33, 63, 64,
   65, 98, 99, 127, 128, 255, 256, 2047, 2048, 2049, 4096, 16384, 65535, 65536, 0x7FFFFFFF,
   0x80000000, 0xFFFFFFFE, 0xFFFFFFFF,
   0x3F800000 /* 1.0f */, 0x7FC00000 /* NaN */, 0xBF800000 /* -1.0f */, 0x7F800000 /* inf */,
   0x3F000000 /* 0.5f */, 0x42800000 /* 64.0f */, 0x3A83126F /* 0.001f */,
   SVGA3D_A8R8G8B8, SVGA3D_Z_D24S8, SVGA3D_Z_D32, SVGA3D_D32_FLOAT, SVGA3D_R8G8B8A8_UNORM,
   SVGA3D_BUFFER, SVGA3D_R32_TYPELESS, SVGA3D_R8G8B8A8_UINT, SVGA3D_R16G16_SINT,
   SVGA3D_R24_UNORM_X8, SVGA3D_Z_DF24, SVGA3D_Z_D15S1, SVGA3D_X8R8G8B8,
   kTargetSid, kDepthSid, kTextureSid, kIndexSid, kVertexSid, kMeshSid, kKindsSid,
};

/*
 * Formats of every kind for the frame's second texture and second colour
 * target, one of each chosen by the seed: normalised, signed, float,
 * integer, typeless, depth, luminance, bump, compressed, without alpha and
 * in formats the device stores in another.
 */
const uint32 kTextureFormats[] = {
   SVGA3D_A8R8G8B8,       SVGA3D_X8R8G8B8,     SVGA3D_R5G6B5,         SVGA3D_A4R4G4B4,
   SVGA3D_R8G8B8A8_SNORM, SVGA3D_R16G16_SNORM, SVGA3D_V8U8,           SVGA3D_Q8W8V8U8,
   SVGA3D_R16G16B16A16_FLOAT, SVGA3D_R32_FLOAT, SVGA3D_R8G8B8A8_UINT, SVGA3D_R32_SINT,
   SVGA3D_R16G16_UINT,    SVGA3D_R10G10B10A2_UINT, SVGA3D_R32_TYPELESS, SVGA3D_R8G8B8A8_TYPELESS,
   SVGA3D_Z_D16,          SVGA3D_Z_D24S8,      SVGA3D_Z_D32,          SVGA3D_Z_DF24,
   SVGA3D_Z_D15S1,        SVGA3D_R24_UNORM_X8, SVGA3D_LUMINANCE8,     SVGA3D_ALPHA8,
   SVGA3D_LUMINANCE8_ALPHA8, SVGA3D_DXT1,      SVGA3D_DXT5,           SVGA3D_BC4_UNORM,
};
const uint32 kTargetFormats[] = {
   SVGA3D_A8R8G8B8, SVGA3D_X8R8G8B8, SVGA3D_R5G6B5, SVGA3D_X1R5G5B5, SVGA3D_A1R5G5B5,
   SVGA3D_B8G8R8X8_UNORM, SVGA3D_R16G16B16A16_FLOAT, SVGA3D_R32_FLOAT, SVGA3D_R8G8B8A8_UINT,
   SVGA3D_R32_TYPELESS, SVGA3D_A2R10G10B10,
};

/* One payload word replaced, past the context id of a context command (another finds none). */
void
Mutate(Bytes *record, std::mt19937 &rng)
{
   QELReplayCmdHeader h;
   std::memcpy(&h, record->data(), sizeof h);
   sessionfuzz::Mutate(record, rng, kInteresting,
                       h.id >= kDefineContext && h.id <= kSetScissorRect ? 1 : 0);
}

/* Whether a record sets state, clears or draws, so that it may be sent twice. */
bool
IsState(const Bytes &record)
{
   QELReplayCmdHeader h;
   std::memcpy(&h, record.data(), sizeof h);
   return (h.id >= kSetTransform && h.id <= kClear) || h.id == kSetShader ||
          h.id == kSetShaderConst || h.id == kDrawPrimitives || h.id == kSetScissorRect;
}

Bytes
Bytes32(std::initializer_list<float> values)
{
   Bytes out(values.size() * 4);
   memcpy(out.data(), values.begin(), out.size());
   return out;
}

/* The shaders of the frame: vs 1_1, 2_0 and 3_0 and ps 1_1, 2_0 and 3_0. */
std::vector<Bytes>
ShaderDefinitions()
{
   const std::vector<uint32> vs11 = { 0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000,
                                      0x00000001, 0xC00F0000, 0x90E40000, 0x00000001,
                                      0xB0010000, 0xA0000007, 0x00000001, 0xD00F0000,
                                      0xA0E42003, 0x00000001, 0xE00F0000, 0x90E40000,
                                      0x0000FFFF };
   const std::vector<uint32> vs30 = { 0xFFFE0300, 0x0200001F, 0x80000000, 0x900F0000,
                                      0x0200001F, 0x80000000, 0xE00F0000, 0x0200001F,
                                      0x80000005, 0xE00F0001, 0x02000001, 0xE00F0000,
                                      0x90E40000, 0x02000001, 0xE00F0001, 0x90E40000,
                                      0x0000FFFF };
   const std::vector<uint32> ps11 = { 0xFFFF0101, 0x00000042, 0xB00F0000, 0x00000001,
                                      0x800F0000, 0xB0E40000, 0x0000FFFF };
   const std::vector<uint32> ps20 = { 0xFFFF0200, 0x0200001F, 0x80000000, 0xB0030000,
                                      0x0200001F, 0x90000000, 0xA00F0800, 0x03000042,
                                      0x800F0000, 0xB0E40000, 0xA0E40800, 0x03000005,
                                      0x800F0800, 0x80E40000, 0xA0E40000, 0x0000FFFF };
   const std::vector<uint32> ps30 = { 0xFFFF0300, 0x0200001F, 0x80000005, 0x90030000,
                                      0x0200001F, 0x90000000, 0xA00F0800, 0x03000042,
                                      0x800F0000, 0x90E40000, 0xA0E40800, 0x02000001,
                                      0x800F0800, 0x80E40000, 0x0000FFFF };
   return {
      Record3D(kDefineShader, DefineShader(kCid, 1, kVertex, PassThroughVS())),
      Record3D(kDefineShader, DefineShader(kCid, 2, kVertex, vs11)),
      Record3D(kDefineShader, DefineShader(kCid, 3, kVertex, vs30)),
      Record3D(kDefineShader, DefineShader(kCid, 4, kPixel, ConstantPS())),
      Record3D(kDefineShader, DefineShader(kCid, 5, kPixel, ps11)),
      Record3D(kDefineShader, DefineShader(kCid, 6, kPixel, ps20)),
      Record3D(kDefineShader, DefineShader(kCid, 7, kPixel, ps30)),
   };
}

/* A pretransformed triangle with a texture coordinate and one with a normal, as buffers. */
std::vector<Bytes>
BufferRecords()
{
   struct TexVertex {
      float x, y, z, rhw;
      uint32 diffuse;
      float u, v;
   };
   const TexVertex tvs[4] = { { 8, 4, 0.5f, 1, 0xFF20C040, 0, 0 },
                              { 56, 20, 0.5f, 1, 0x8040C020, 1, 0 },
                              { 16, 52, 0.5f, 1, 0xFFC02040, 0, 1 },
                              { 40, 40, 0.25f, 1, 0xFF808080, 1, 1 } };
   Bytes tv(sizeof tvs);
   memcpy(tv.data(), tvs, sizeof tvs);
   const Bytes mesh = Bytes32({ -0.75f, 0.875f, 0.5f, 0, 0, -1, 0.8125f, 0.25f, 0.5f, 0, 0, -1,
                                -0.25f, -0.6875f, 0.5f, 0, 0, -1, 0.5f, -0.5f, 0.25f, 0, 1, 0 });
   const uint16 indices[6] = { 0, 1, 2, 2, 1, 3 };
   Bytes index(sizeof indices);
   memcpy(index.data(), indices, sizeof indices);
   return {
      dxrec::Buffer(kVertexSid, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, (uint32)tv.size()),
      hostrec::UploadEntire({ kVertexSid, 0, 0 }, tv),
      dxrec::Buffer(kMeshSid, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, (uint32)mesh.size()),
      hostrec::UploadEntire({ kMeshSid, 0, 0 }, mesh),
      dxrec::Buffer(kIndexSid, SVGA3D_SURFACE_BIND_INDEX_BUFFER, (uint32)index.size()),
      hostrec::UploadEntire({ kIndexSid, 0, 0 }, index),
   };
}

enum : uint32 { kUsagePosition = 0, kUsageNormal = 3, kUsageTexCoord = 5 };
enum : uint32 { kDeclFloat2 = 1, kDeclFloat3 = 2 };
enum : uint32 { kTriangleList = 1, kPointList = 2, kLineStrip = 4, kTriangleStrip = 5 };

/* The draws of the frame: pretransformed, untransformed and indexed, of several topologies. */
std::vector<Bytes>
Draws()
{
   constexpr uint32 kTStride = 28, kMeshStride = 24;
   const std::vector<QELRenderOpsVertexDecl> pretransformed = {
      Decl(kDeclFloat4, kUsagePositionT, kVertexSid, 0, kTStride),
      Decl(kDeclColor, kUsageColor, kVertexSid, 16, kTStride),
      Decl(kDeclFloat2, kUsageTexCoord, kVertexSid, 20, kTStride),
   };
   const std::vector<QELRenderOpsVertexDecl> mesh = {
      Decl(kDeclFloat3, kUsagePosition, kMeshSid, 0, kMeshStride),
      Decl(kDeclFloat3, kUsageNormal, kMeshSid, 12, kMeshStride),
   };
   QELRenderOpsPrimitiveRange indexed = Range(kTriangleList, 2);
   indexed.indexSid = kIndexSid;
   indexed.indexStride = 2;
   indexed.indexWidth = 2;
   std::vector<QELRenderOpsVertexDecl> repeated = pretransformed;
   repeated.push_back(Decl(kDeclFloat4, kUsagePositionT, kVertexSid, 0, kTStride));
   return {
      Record3D(kDrawPrimitives, DrawPrimitives(kCid, pretransformed, { Range(kTriangleList, 1) })),
      Record3D(kDrawPrimitives, DrawPrimitives(kCid, pretransformed, { Range(kPointList, 4) })),
      Record3D(kDrawPrimitives,
               DrawPrimitives(kCid, pretransformed, { Range(kTriangleStrip, 2), indexed })),
      Record3D(kDrawPrimitives, DrawPrimitives(kCid, mesh, { Range(kTriangleList, 1) })),
      Record3D(kDrawPrimitives, DrawPrimitives(kCid, mesh, { Range(kLineStrip, 3) })),
      Record3D(kDrawPrimitives, DrawPrimitives(kCid, repeated, { Range(kTriangleList, 1) })),
   };
}

std::vector<Bytes>
StateRecords()
{
   using namespace QEL3dRS;
   const float identity[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
   QEL3dMaterial material = {};
   const float diffuse[4] = { 0.6f, 0.4f, 0.2f, 1.0f };
   memcpy(material.diffuse, diffuse, 16);
   memcpy(material.ambient, diffuse, 16);
   Bytes materialCmd = Words({ kCid, 4 });
   hostrec::Append(&materialCmd, &material, sizeof material);
   std::vector<uint32> light(29, 0);
   light[0] = 4;
   for (uint32 i = 2; i < 6; i++) {
      light[i] = F(1.0f);
   }
   light[20] = F(1.0f);
   Bytes lightCmd = Words({ kCid, 0 });
   hostrec::Append(&lightCmd, light.data(), light.size() * 4);
   Bytes texture(16, 0x7F);
   return {
      hostrec::DefineV3(kDepthSid, SVGA3D_Z_D24S8, SVGA3D_SURFACE_BIND_DEPTH_STENCIL, 1,
                        { kSize, kSize, 1 }),
      hostrec::DefineV3(kTextureSid, SVGA3D_A8R8G8B8, SVGA3D_SURFACE_BIND_SHADER_RESOURCE, 1,
                        { 2, 2, 1 }),
      hostrec::UploadEntire({ kTextureSid, 0, 0 }, texture),
      Record3D(kSetRenderTarget, SetRenderTarget(kCid, kRTDepth, kDepthSid)),
      Record3D(kSetRenderState,
               SetRenderStates(kCid, { { ZENABLE, 1 }, { ZWRITEENABLE, 1 }, { ZFUNC, 4 },
                                       { LIGHTINGENABLE, 0 }, { CULLMODE, 1 },
                                       { POINTSIZE, F(8.0f) }, { POINTSIZEMAX, F(64.0f) },
                                       { POINTSPRITEENABLE, 1 }, { FOGENABLE, 1 },
                                       { FOGMODE, 3 | 2 << 16 }, { FOGEND, F(1.0f) },
                                       { DEPTHBIAS, F(0.001f) }, { TEXTUREFACTOR, 0xFF336699 },
                                       { BLENDENABLE, 1 }, { SRCBLEND, 5 }, { DSTBLEND, 6 },
                                       { STENCILENABLE, 1 }, { STENCILFUNC, 8 },
                                       { STENCILPASS, 3 }, { SCISSORTESTENABLE, 1 } })),
      Record3D(kSetTextureState,
               SetTextureStates(kCid, { { 0, QEL3dTS::BIND_TEXTURE, kTextureSid },
                                        { 0, QEL3dTS::COLOROP, 4 },
                                        { 0, QEL3dTS::COLORARG1, 4 },
                                        { 0, QEL3dTS::COLORARG2, kArgDiffuse },
                                        { 0, QEL3dTS::ALPHAOP, kSelectArg1 },
                                        { 0, QEL3dTS::ALPHAARG1, 1 },
                                        { 0, QEL3dTS::MAGFILTER, 2 },
                                        { 1, QEL3dTS::COLOROP, kSelectArg1 },
                                        { 1, QEL3dTS::COLORARG1, 2 },
                                        { 2, QEL3dTS::COLOROP, kDisable } })),
      Record3D(kSetTransform, SetTransform(kCid, 1, identity)),
      Record3D(kSetTransform, SetTransform(kCid, 2, identity)),
      Record3D(kSetTransform, SetTransform(kCid, 3, identity)),
      Record3D(kSetMaterial, materialCmd),
      Record3D(kSetLightData, lightCmd),
      Record3D(kSetLightEnabled, Words({ kCid, 0, 1 })),
      Record3D(kSetClipPlane, Cat(Words({ kCid, 0 }), Bytes32({ 0, 0, 1, 0 }))),
      Record3D(kSetScissorRect, RectCmd(kCid, 0, 0, kSize, kSize)),
      Record3D(kSetShaderConst, SetShaderConstF(kCid, 0, kVertex, { 0.25f, 0, 0, 0 })),
      Record3D(kSetShaderConst, SetShaderConstF(kCid, 7, kVertex, { 1.6f, 0, 0, 0 })),
      Record3D(kSetShaderConst, SetShaderConstF(kCid, 0, kPixel, { 0.5f, 0.25f, 1, 1 })),
   };
}

/* Which shader pair a draw of the frame runs: none, or vertex and pixel ids. */
const uint32 kShaderPairs[][2] = { { SVGA3D_INVALID_ID, SVGA3D_INVALID_ID }, { 1, 4 }, { 2, 5 }, { 1, 6 }, { 3, 7 },
                                   { SVGA3D_INVALID_ID, 6 } };

/* The records of one seed's session. */
std::vector<Bytes>
Stream(uint32 seed)
{
   std::mt19937 rng(seed * 2654435761u);
   std::vector<Bytes> frame = ContextRecords();
   for (const auto &list : { StateRecords(), BufferRecords(), ShaderDefinitions() }) {
      frame.insert(frame.end(), list.begin(), list.end());
   }
   const uint32 textureFormat = kTextureFormats[rng() % std::size(kTextureFormats)];
   const uint32 targetFormat = kTargetFormats[rng() % std::size(kTargetFormats)];
   frame.push_back(hostrec::DefineV3(kKindsSid, textureFormat,
                                     SVGA3D_SURFACE_BIND_SHADER_RESOURCE, 1, { 4, 4, 1 }));
   frame.push_back(hostrec::DefineV3(kKindsTargetSid, targetFormat,
                                     SVGA3D_SURFACE_BIND_RENDER_TARGET, 1, { kSize, kSize, 1 }));
   frame.push_back(Record3D(kSetRenderTarget, SetRenderTarget(kCid, kRTColor0 + 1,
                                                              kKindsTargetSid)));
   frame.push_back(Record3D(kSetTextureState,
                            SetTextureStates(kCid, { { 1, QEL3dTS::BIND_TEXTURE, kKindsSid },
                                                     { 1, QEL3dTS::COLORARG2, 4 },
                                                     { 1, QEL3dTS::MAGFILTER, 2 },
                                                     { 1, QEL3dTS::MINFILTER, 2 },
                                                     { 1, QEL3dTS::MIPFILTER, 2 } })));
   const std::vector<Bytes> draws = Draws();
   frame.push_back(Record3D(kClear, Clear(kCid, 7, 0xFF000080, 1.0f, 0)));
   for (const auto &pair : kShaderPairs) {
      frame.push_back(Record3D(kSetShader, SetShader(kCid, kVertex, pair[0])));
      frame.push_back(Record3D(kSetShader, SetShader(kCid, kPixel, pair[1])));
      frame.push_back(draws[rng() % draws.size()]);
   }
   return sessionfuzz::MutatedStream(rng, frame, draws, IsState,
                                     Mutate, kExtraRecords, true);
}

TEST(LegacyFuzzSession, MutatedStreamsEndInOrderOrThroughTheGuestErrorPath)
{
   sessionfuzz::RunSeeds(std::vector<uint32>(std::begin(kSeeds), std::end(kSeeds)), Stream,
                         kTargetSid, "rj-legacyfuzz", kTimeoutMs, UseValidator);
}

/* The records of a session, then the target read back: how it ended, with the log. */
campaign::Outcome
FixedSession(const std::vector<Bytes> &records, std::string *log)
{
   hostsession::HostSession session{ HostPeerOptions(), "rj-legacyfuzz" };
   session.UseSoftwareDevice();
   UseValidator(session);
   if (!session.StartSession("renderjail-debug", {}, kTimeoutMs)) {
      *log = session.Failure();
      return campaign::Outcome::OtherPanic;
   }
   campaign::Probe probe;
   probe.Started(session);
   for (const Bytes &r : records) {
      if (!session.peer.ChildRunning() || !session.Write(r, kTimeoutMs)) {
         break;
      }
   }
   if (session.peer.ChildRunning()) {
      framescene::ReadBack(session, kTargetSid, kTimeoutMs);
   }
   probe.Ended(session);
   const int status = session.ExitInOrder(kTimeoutMs);
   std::string detail;
   const campaign::Outcome outcome = campaign::Classify(session, status, false, probe, &detail);
   *log = detail + "\n" + session.Log();
   return outcome;
}

/* Stage 0 samples `sid` with `filter` (1 point, 2 linear) into the diffuse colour. */
Bytes
SampleStage0(uint32 sid, uint32 filter)
{
   return Record3D(kSetTextureState,
                   SetTextureStates(kCid, { { 0, QEL3dTS::BIND_TEXTURE, sid },
                                            { 0, QEL3dTS::COLOROP, 4 },
                                            { 0, QEL3dTS::COLORARG1, 4 },
                                            { 0, QEL3dTS::COLORARG2, kArgDiffuse },
                                            { 0, QEL3dTS::MAGFILTER, filter },
                                            { 0, QEL3dTS::MINFILTER, filter },
                                            { 1, QEL3dTS::COLOROP, kDisable } }));
}

/*
 * Streams that reached a check of the renderer or the validation layer
 * before their mends, each in a session of its own with the validation
 * layer on: each must end in order (drawn) or as a guest error.
 */
TEST(LegacyFuzzSession, FixedStreamsOfEarlierFindings)
{
   constexpr uint32 kTStride = 28, kSid = 40;
   const std::vector<QELRenderOpsVertexDecl> textured = {
      Decl(kDeclFloat4, kUsagePositionT, kVertexSid, 0, kTStride),
      Decl(kDeclColor, kUsageColor, kVertexSid, 16, kTStride),
      Decl(kDeclFloat2, kUsageTexCoord, kVertexSid, 20, kTStride),
   };
   auto texture = [](uint32 format) {
      return hostrec::DefineV3(kSid, format, SVGA3D_SURFACE_BIND_SHADER_RESOURCE, 1,
                               { 4, 4, 1 });
   };
   const Bytes clear = Record3D(kClear, Clear(kCid, 1, 0xFF000080, 1.0f, 0));
   struct Case {
      std::string what;
      std::vector<Bytes> records;
      campaign::Outcome outcome;
   };
   std::vector<Case> cases = {
      { "an R32_TYPELESS texture on a stage, then a clear and a draw",
        { texture(SVGA3D_R32_TYPELESS), SampleStage0(kSid, 1), clear },
        campaign::Outcome::Normal },
   };
   /* Each draw samples its own texture: one session per kind of input. */
   auto drawnTextures = [&](const std::string &what, const std::vector<uint32> &formats,
                            uint32 flags, uint32 filter, uint32 pixelShader) {
      Case c = { what, ShaderDefinitions(), campaign::Outcome::Normal };
      c.records.push_back(Record3D(kSetShader, SetShader(kCid, kPixel, pixelShader)));
      for (uint32 i = 0; i < formats.size(); i++) {
         c.records.push_back(hostrec::DefineV3(kSid + i, formats[i], flags, 1, { 4, 4, 1 }));
         c.records.push_back(SampleStage0(kSid + i, filter));
         c.records.push_back(Record3D(kSetTextureState,
                                      SetTextureStates(kCid, { { 0, QEL3dTS::MIPFILTER,
                                                                 filter } })));
         c.records.push_back(Record3D(kDrawPrimitives,
                                      DrawPrimitives(kCid, textured, { Range(1, 1) })));
      }
      cases.push_back(c);
   };
   const std::vector<uint32> integers = {
      SVGA3D_R32G32B32A32_UINT, SVGA3D_R32G32B32A32_SINT, SVGA3D_R32G32B32_UINT,
      SVGA3D_R32G32B32_SINT,    SVGA3D_R16G16B16A16_UINT, SVGA3D_R16G16B16A16_SINT,
      SVGA3D_R32G32_UINT,       SVGA3D_R32G32_SINT,       SVGA3D_R10G10B10A2_UINT,
      SVGA3D_R8G8B8A8_UINT,     SVGA3D_R8G8B8A8_SINT,     SVGA3D_R16G16_UINT,
      SVGA3D_R16G16_SINT,       SVGA3D_R32_UINT,          SVGA3D_R32_SINT,
      SVGA3D_R8G8_UINT,         SVGA3D_R8G8_SINT,         SVGA3D_R16_UINT,
      SVGA3D_R16_SINT,          SVGA3D_R8_UINT,           SVGA3D_R8_SINT,
   };
   drawnTextures("integer textures through the fixed function", integers,
                 SVGA3D_SURFACE_BIND_SHADER_RESOURCE, 1, SVGA3D_INVALID_ID);
   drawnTextures("integer textures through ps_1_1", integers,
                 SVGA3D_SURFACE_BIND_SHADER_RESOURCE, 1, 5);
   drawnTextures("linear filtering of depth formats",
                 { SVGA3D_R24_UNORM_X8, SVGA3D_Z_D15S1, SVGA3D_Z_DF24, SVGA3D_Z_D32,
                   SVGA3D_Z_D16, SVGA3D_Z_D24S8, SVGA3D_D32_FLOAT },
                 SVGA3D_SURFACE_BIND_SHADER_RESOURCE, 2,
                 SVGA3D_INVALID_ID);
   drawnTextures("linear filtering of depth formats through ps_2_0",
                 { SVGA3D_R24_UNORM_X8, SVGA3D_Z_D15S1, SVGA3D_Z_DF24, SVGA3D_Z_D32 },
                 SVGA3D_SURFACE_BIND_SHADER_RESOURCE, 2, 6);
   /* POSITION 0 twice: once alone, once in an instanced draw of three streams. */
   const std::vector<QELRenderOpsVertexDecl> twice = {
      Decl(kDeclFloat3, kUsagePosition, kMeshSid, 0, 24),
      Decl(kDeclFloat3, kUsageNormal, kMeshSid, 12, 24),
      Decl(kDeclFloat3, kUsagePosition, kVertexSid, 0, kTStride),
   };
   QELRenderOpsPrimitiveRange indexed = Range(1, 2);
   indexed.indexSid = kIndexSid;
   indexed.indexStride = 2;
   indexed.indexWidth = 2;
   Bytes instanced = DrawPrimitives(kCid, twice, { indexed });
   hostrec::Append(&instanced, std::vector<uint32>{ 0x40000002, 0x40000002, 0x80000001 }.data(),
                   12);
   std::vector<Bytes> repeated;
   repeated.push_back(Record3D(kDrawPrimitives, DrawPrimitives(kCid, twice, { Range(1, 1) })));
   repeated.push_back(Record3D(kDrawPrimitives, instanced));
   cases.push_back({ "two declarations of POSITION 0", repeated, campaign::Outcome::Normal });
   for (Case &c : cases) {
      SCOPED_TRACE(c.what);
      std::vector<Bytes> records = ContextRecords();
      for (const auto &list : { DiffuseStateRecords(), BufferRecords(), c.records }) {
         records.insert(records.end(), list.begin(), list.end());
      }
      records.push_back(Record3D(kDrawPrimitives, DrawPrimitives(kCid, textured, { Range(1, 1) })));
      std::string log;
      EXPECT_EQ(FixedSession(records, &log), c.outcome) << log;
   }
}

}  // namespace
