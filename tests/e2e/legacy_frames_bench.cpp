/*
 * Frames per second of a legacy-context session on the software device,
 * the scene of shim_frames_bench.cpp drawn the Direct3D 9 way: each frame
 * clears the 64x64 target and draws 1,000 small triangles (2x2-pixel cells
 * of a 32x32 grid), each after one SetShaderConst that moves it (a vs_2_0
 * adds c0 to the position; a ps_2_0 writes white), then waits for a
 * fence. Beside the frame rate, the renderer process's CPU time per draw
 * and the grid cells the last frame lit (1,000 when every draw saw its own
 * constant).
 *
 * The program is the shipped release renderjail (RJ_FRAMES_PROGRAM names
 * another), with the validation layer off and LP_NUM_THREADS=0 as in the
 * tests.
 */
#include "tests/e2e/framesBench.h"
#include "tests/support/legacyRecords.h"

namespace {

using namespace legacyrec;
using namespace framesbench;
using framescene::kSize;
using hostrec::Record3D;

constexpr uint32 kCid = 1, kTargetSid = 10, kVertexSid = 11;

/* vs_2_0: dcl_position v0; add oPos, v0, c0. */
const std::vector<uint32> kOffsetVS = { 0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000,
                                        0x03000002, 0xC00F0000, 0x90E40000, 0xA0E40000,
                                        0x0000FFFF };

/* The target, the triangle's vertices, the context, its fixed state and both shaders. */
std::vector<Bytes>
SetupRecords()
{
   const float tri[3][4] = { { -1.0f, 1.0f, 0, 1 }, { -1.0f + kCell, 1.0f, 0, 1 },
                             { -1.0f, 1.0f - kCell, 0, 1 } };
   Bytes data(sizeof tri);
   memcpy(data.data(), tri, sizeof tri);
   return {
      hostrec::DefineV3(kTargetSid, SVGA3D_A8R8G8B8,
                        SVGA3D_SURFACE_BIND_RENDER_TARGET | SVGA3D_SURFACE_BIND_SHADER_RESOURCE,
                        1, { kSize, kSize, 1 }),
      dxrec::Buffer(kVertexSid, SVGA3D_SURFACE_BIND_VERTEX_BUFFER, (uint32)data.size()),
      hostrec::UploadEntire({ kVertexSid, 0, 0 }, data),
      Record3D(kDefineContext, Words({ kCid })),
      Record3D(kSetRenderTarget, SetRenderTarget(kCid, kRTColor0, kTargetSid)),
      Record3D(kSetViewport, RectCmd(kCid, 0, 0, kSize, kSize)),
      Record3D(kSetZRange, SetZRange(kCid, 0.0f, 1.0f)),
      Record3D(kSetRenderState, SetRenderStates(kCid, { { QEL3dRS::ZENABLE, 0 },
                                                        { QEL3dRS::CULLMODE, 1 } })),
      Record3D(kDefineShader, DefineShader(kCid, 1, kVertex, kOffsetVS)),
      Record3D(kDefineShader, DefineShader(kCid, 2, kPixel, ConstantPS())),
      Record3D(kSetShader, SetShader(kCid, kVertex, 1)),
      Record3D(kSetShader, SetShader(kCid, kPixel, 2)),
      Record3D(kSetShaderConst, SetShaderConstF(kCid, 0, kPixel, { 1, 1, 1, 1 })),
   };
}

/* One frame: the clear, then per draw the constant that moves it and the draw. */
Bytes
FrameRecords()
{
   Bytes frame = Record3D(kClear, Clear(kCid, 1, 0xFF000000, 1.0f, 0));
   const Bytes draw = Record3D(
      kDrawPrimitives,
      DrawPrimitives(kCid, { Decl(3, 0, kVertexSid, 0, 16) }, { Range(1, 1) }));
   for (uint32 i = 0; i < kDraws; i++) {
      const float dx = (float)(i % kGrid) * kCell, dy = -(float)(i / kGrid) * kCell;
      hostrec::Append(&frame, Record3D(kSetShaderConst, SetShaderConstF(kCid, 0, kVertex,
                                                                         { dx, dy, 0, 0 })));
      hostrec::Append(&frame, draw);
   }
   return frame;
}

void
BM_LegacyFramesSettingConstants(benchmark::State &state)
{
   static Session s(HostPeerOptions(), "rj-legacy-bench", ProgramFromEnv(), SetupRecords());
   RunFrames(state, s, FrameRecords(), kTargetSid);
}

BENCHMARK(BM_LegacyFramesSettingConstants)->Unit(benchmark::kMillisecond)->UseRealTime()
   ->MinTime(2.0);

}  // namespace
