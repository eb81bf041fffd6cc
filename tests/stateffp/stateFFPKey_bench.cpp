/*
 * The fixed-function key per legacy draw and the program generators:
 * the update test with its three cache lookups (hash and compare against
 * the stored key) when nothing changed and when one keyed render state
 * changed, and the time to generate and finish each kind of program for
 * a lit, fogged, two-stage key.
 */
#include "lib/stateFFP/stateFFPTrans.h"
#include "public/qel3dContext.h"
#include "public/qelMemMgr.h"
#include "public/qelRenderOps.h"
#include "public/stateFFPKey.h"
#include "tests/stateffp/ffpProgramsTest.h"
#include "tests/support/benchMain.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace ffptest;

// Ignores the id and answers 2, which is also what the key tests answer for a surface that keys as
// STATEFFPKEY_DIM_2D.
uint32
SurfaceKind(uint32)
{
   return 2;
}

uint32
SurfaceFormat(uint32)
{
   return 2;
}

// One legacy draw: its inputs, the key block built from them, and one stored copy of the block for
// each of the three program lookups.
struct Draw {
   std::unique_ptr<QEL3dContextState> state = std::make_unique<QEL3dContextState>();
   QEL3dContextDirty dirty{};
   Shim3DCaps caps = Caps();
   StateFFPKeyBlock block{};
   StateFFPKeyBlock cachedVS{}, cachedGS{}, cachedPS{};
   QELRenderOpsVertexDecl decl[4]{};

   // The order matters. The context id is part of what the equalities compare, so it is set before
   // the copies are taken, and the dirty bits are cleared last so that a later Update(1) starts
   // with nothing reported changed.
   Draw()
   {
      QEL3dContext_InitState(state.get());
      // Pairs of usage and usage index: position, normal, colour and texture coordinate, all of
      // index 0.
      const uint32 usages[4][2] = {{0, 0}, {3, 0}, {10, 0}, {5, 0}};
      for (uint32 i = 0; i < 4; i++) {
         decl[i].type = i == 3 ? 1 : 2;
         decl[i].usage = usages[i][0];
         decl[i].usageIndex = usages[i][1];
      }
      state->textureStages[0][QEL3dTS::BIND_TEXTURE] = 7;
      state->textureStages[0][QEL3dTS::COLOROP] = 4;
      state->textureStages[0][QEL3dTS::COLORARG2] = 3;
      state->renderStates[QEL3dRS::LIGHTINGENABLE] = 1;
      state->lights[0].enabled = 1;
      StateFFPKey_SetContextId(&block, 1);
      QEL3dContext_MarkAllDirty(&dirty);
      Update(1);
      cachedVS = cachedGS = cachedPS = block;
      QEL3dContext_ClearDirty(&dirty);
   }

   // The FALSE says that no POSITIONT element is present, which holds for the four usages set up
   // in the constructor.
   Bool Update(uint32 primitiveType)
   {
      return StateFFPKey_UpdateVertexKey(state.get(), 4, decl, FALSE, &dirty, SurfaceKind,
                                         SurfaceFormat, primitiveType, &caps, &block);
   }

   /* The shim's three lookups: hash, then compare with the stored key. */
   Bool Lookup()
   {
      // The base hash is an input of the full hash, so it has to be computed first.
      uint64 base = StateFFPKey_HashVertexBase(&block.vertex);
      uint64 full = StateFFPKey_HashVertexFull(&block.vertex, base);
      uint64 pixel = StateFFPKey_HashPixel(&block.pixel);
      // The result below does not depend on the hashes, so without this sink the compiler could
      // drop the work being timed.
      benchmark::DoNotOptimize(base + full + pixel);
      // The chain stops at the first mismatch; all three comparisons are timed only while the
      // block still equals its copies.
      return StateFFPKey_VertexBaseEqual(&block.vertex, &cachedVS.vertex) &&
             StateFFPKey_VertexEqual(&block.vertex, &cachedGS.vertex) &&
             StateFFPKey_PixelEqual(&block.pixel, &cachedPS.pixel);
   }
};

void
BM_KeyPerDrawNothingChanged(benchmark::State &st)
{
   Draw d;
   for (auto _ : st) {
      Bool rebuilt = d.Update(1);
      Bool found = d.Lookup();
      benchmark::DoNotOptimize(rebuilt + found);
   }
   st.SetItemsProcessed(st.iterations());
}

void
BM_KeyPerDrawOneRenderStateChanged(benchmark::State &st)
{
   Draw d;
   d.dirty.flags = QEL3D_DIRTY_RENDERSTATES;
   // Only the dirty bit is set; the value of ALPHAFUNC stays as it was. Writing word 0 directly
   // relies on the state number being below 64, as each mask word covers 64 states.
   d.dirty.renderStateMask[0] = 1ull << QEL3dRS::ALPHAFUNC;
   for (auto _ : st) {
      Bool rebuilt = d.Update(1);
      Bool found = d.Lookup();
      benchmark::DoNotOptimize(rebuilt + found);
   }
   st.SetItemsProcessed(st.iterations());
}

/* A lit, fogged key with two textured stages and a sprite geometry program. */
StateFFPKeyBlock
TypicalBlock()
{
   StateFFPKeyBlock b = DefaultBlock();
   SetElements(&b, {Packed(STATEFFPKEY_USAGE_POSITION, 0), Packed(STATEFFPKEY_USAGE_NORMAL, 0),
                    Packed(STATEFFPKEY_USAGE_COLOR, 0), Packed(STATEFFPKEY_USAGE_TEXCOORD, 0, 2),
                    Packed(STATEFFPKEY_USAGE_TEXCOORD, 1, 2)});
   b.vertex.lightingEnable = 1;
   b.vertex.lightCount = 2;
   // The second count includes the first: one point light, no spot light, and one light of another
   // type make up the two.
   b.vertex.pointLightCount = 1;
   b.vertex.pointOrSpotLightCount = 1;
   b.vertex.fogEnable = 1;
   b.vertex.vertexFogMode = STATEFFPKEY_FOG_LINEAR;
   b.vertex.specularEnable = 1;
   b.vertex.stageCoords[1].texCoordIndex = 1;
   // Each stage takes three bits, so the value for stage 1 is shifted by 3.
   b.pixel.samplerDims = STATEFFPKEY_DIM_2D | (STATEFFPKEY_DIM_2D << 3);
   b.pixel.stageOps[0] = {4, 0, ARG_TEXTURE, ARG_DIFFUSE, 4, 0, 0, ARG_TEXTURE, ARG_DIFFUSE, 0};
   // Stage 1 adds its texture to the result of stage 0 and passes the current alpha through.
   b.pixel.stageOps[1] = {5, 0, ARG_TEXTURE, ARG_CURRENT, 2, 0, 0, ARG_CURRENT, 0, 0};
   b.pixel.alphaFunc = 5;
   b.vertex.topologyClass = STATEFFPKEY_TOPOLOGY_POINTS;
   b.vertex.spriteEmulation = 1;
   b.vertex.spriteTexCoordSlot = 3;
   Finalise(&b);
   return b;
}

void
BM_GenerateVertexProgram(benchmark::State &st)
{
   // The key and caps are built outside the loop, so that only generating the program is timed.
   StateFFPKeyBlock b = TypicalBlock();
   Shim3DCaps caps = Caps();
   for (auto _ : st) {
      benchmark::DoNotOptimize(VertexProgram(b, caps).words.size());
   }
   st.SetItemsProcessed(st.iterations());
}

void
BM_GenerateGeometryProgram(benchmark::State &st)
{
   StateFFPKeyBlock b = TypicalBlock();
   Shim3DCaps caps = Caps();
   // The geometry generator needs the signature of the vertex program feeding it. That program is
   // generated once here, outside the timed loop.
   ZNGISignature sig = VertexProgram(b, caps).signature;
   for (auto _ : st) {
      benchmark::DoNotOptimize(GeometryProgram(b, caps, sig).words.size());
   }
   st.SetItemsProcessed(st.iterations());
}

void
BM_GeneratePixelProgram(benchmark::State &st)
{
   StateFFPKeyBlock b = TypicalBlock();
   Shim3DCaps caps = Caps();
   for (auto _ : st) {
      benchmark::DoNotOptimize(PixelProgram(b, caps).words.size());
   }
   st.SetItemsProcessed(st.iterations());
}

BENCHMARK(BM_KeyPerDrawNothingChanged);
BENCHMARK(BM_KeyPerDrawOneRenderStateChanged);
BENCHMARK(BM_GenerateVertexProgram);
BENCHMARK(BM_GenerateGeometryProgram);
BENCHMARK(BM_GeneratePixelProgram);

}  // namespace

const BenchEnvironment kPools(QELMemMgrInitPoolData, QELMemMgr_Exit);
