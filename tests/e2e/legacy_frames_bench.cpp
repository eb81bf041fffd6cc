/*
 * Frames per second of a legacy-context session on the software device,
 * the scene of shim_frames_bench.cpp drawn the Direct3D 9 way
 * (legacyFrames.h): each frame clears the 64x64 target and draws 1,000
 * small triangles, each after one SetShaderConst that moves it, then waits
 * for a fence; BM_LegacyFramesSettingPixelConstants also sets the pixel
 * stage's constant, the draw's colour, before every draw. Beside the frame
 * rate, the renderer process's CPU time per draw and the grid cells the
 * last frame lit (or coloured with the draw's colour): 1,000 when every
 * draw saw its own constants.
 *
 * The program is the shipped release renderjail (RJ_FRAMES_PROGRAM names
 * another), with the validation layer off and LP_NUM_THREADS=0 as in the
 * tests. shim_frames_bench's BM_PathsOverDirect draws these frames beside
 * the DX path's and a plain Vulkan program's in one run.
 */
#include "tests/e2e/legacyFrames.h"

namespace {

using namespace framesbench;

Session &
TheSession()
{
   static Session s(HostPeerOptions(), "rj-legacy-bench", ProgramFromEnv(),
                    legacyframes::SetupRecords());
   return s;
}

void
BM_LegacyFramesSettingConstants(benchmark::State &state)
{
   RunFrames(state, TheSession(), legacyframes::FrameRecords(false), legacyframes::kTargetSid);
}

void
BM_LegacyFramesSettingPixelConstants(benchmark::State &state)
{
   RunFrames(state, TheSession(), legacyframes::FrameRecords(true), legacyframes::kTargetSid,
             Cells::kColoredBgra);
}

BENCHMARK(BM_LegacyFramesSettingConstants)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LegacyFramesSettingPixelConstants)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
