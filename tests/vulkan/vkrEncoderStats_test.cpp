/*
 * The encoder's change and no-change counts of the statistics build: a setter
 * counts a change only when the state it stores differs from the last.
 */
#include "main/qelStats.h"
#include "renderers/vulkan/vkrBlend.h"
#include "tests/vulkan/vkSurfaceEnv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Walks the statistics registry from start to end and compares names, skipping entries whose name
// is null. The value is read through a uint64 pointer, so a name passed here must belong to a
// 64-bit counter. An unknown name records a test failure and yields 0, so the test runs on but
// cannot pass.
uint64
Stat(const char *name)
{
   for (const QELStatInfo *i = QELStats_RegistryBegin(); i < QELStats_RegistryEnd(); i++) {
      if (i->name != nullptr && strcmp(i->name, name) == 0) {
         return *static_cast<const uint64 *>(i->value);
      }
   }
   ADD_FAILURE() << name << " is not registered";
   return 0;
}

/* The change and no-change counts of one setter since construction. */
class ChangeCounts {
public:
   // Builds both registry names from one word, so "Blend" gives VKR_CommandEncoder_NumBlendChanges
   // and VKR_CommandEncoder_NumBlendNoChanges, then snapshots both. The counters are never reset,
   // so only differences from these snapshots mean anything.
   explicit ChangeCounts(const char *what)
      : changes(std::string("VKR_CommandEncoder_Num") + what + "Changes"),
        noChanges(std::string("VKR_CommandEncoder_Num") + what + "NoChanges"),
        changes0(Stat(changes.c_str())), noChanges0(Stat(noChanges.c_str()))
   {
   }
   uint64 Changes() const { return Stat(changes.c_str()) - changes0; }
   uint64 NoChanges() const { return Stat(noChanges.c_str()) - noChanges0; }

private:
   // Members initialise in declaration order, and the snapshots below are looked up through these
   // strings, so the strings must stay declared first.
   std::string changes, noChanges;
   uint64 changes0, noChanges0;
};

class EncoderStatsTest : public vktest::SurfaceEnv {};

TEST_F(EncoderStatsTest, RasterizationCountsEachFieldAndTheDiscardFlag)
{
   VKRRasterDesc r = {};
   r.fillMode = 3;
   r.cullMode = 1;
   // Set before the snapshots are taken, so whatever this first call counts against the encoder's
   // earlier state stays out of the expectations.
   VKRCommandEncoder_SetRasterizationState(enc, &r);
   ChangeCounts counts("Rasterization");
   VKRCommandEncoder_SetRasterizationState(enc, &r);
   EXPECT_EQ(counts.Changes(), 0u);
   EXPECT_EQ(counts.NoChanges(), 1u);

   struct Case {
      const char *what;
      void (*edit)(VKRRasterDesc *);
   } cases[] = {
      { "fill mode", [](VKRRasterDesc *d) { d->fillMode = 2; } },
      { "cull mode (dynamic or key)", [](VKRRasterDesc *d) { d->cullMode = 3; } },
      { "front face", [](VKRRasterDesc *d) { d->frontCounterClockwise = 1; } },
      { "depth bias enable", [](VKRRasterDesc *d) { d->depthBiasEnable = 1; } },
      { "rasterizer discard", [](VKRRasterDesc *d) { d->rasterizerDiscard = 1; } },
   };
   uint64 expected = 0;
   // Each case starts and ends at r, so the edited call differs from the stored state in one field
   // and the restoring call differs in the same one. That is two changes a case, 2 after the first
   // and 10 after the fifth, while the no-change count stays at the 1 from the repeat above.
   for (const Case &c : cases) {
      VKRRasterDesc changed = r;
      c.edit(&changed);
      VKRCommandEncoder_SetRasterizationState(enc, &changed);
      VKRCommandEncoder_SetRasterizationState(enc, &r);
      expected += 2;
      EXPECT_EQ(counts.Changes(), expected) << c.what;
      EXPECT_EQ(counts.NoChanges(), 1u) << c.what;
   }
}

TEST_F(EncoderStatsTest, BlendCountsLogicOpAlphaToCoverageAndBlendingOff)
{
   VKRBlendState blend = {};
   for (VKRBlendTarget &t : blend.targets) {
      t.writeMask = 0xf;
   }
   VKRCommandEncoder_SetBlendState(enc, &blend, 0x1);
   ChangeCounts counts("Blend");
   VKRCommandEncoder_SetBlendState(enc, &blend, 0x1);
   EXPECT_EQ(counts.Changes(), 0u);
   EXPECT_EQ(counts.NoChanges(), 1u);

   VKRBlendState coverage = blend;
   coverage.alphaToCoverage = 1;
   VKRCommandEncoder_SetBlendState(enc, &coverage, 0x1);
   EXPECT_EQ(counts.Changes(), 1u);
   VKRBlendState logicOp = blend;
   logicOp.logicOpEnable = 1;
   logicOp.logicOp = VK_LOGIC_OP_XOR;
   // Built from blend and not from coverage, so this call turns alpha to coverage off and the
   // logic op on at once. The count still rises by just one, from 1 to 2: it counts calls that
   // change the state, not fields.
   VKRCommandEncoder_SetBlendState(enc, &logicOp, 0x1);
   EXPECT_EQ(counts.Changes(), 2u);
   VKRCommandEncoder_SetBlendState(enc, &logicOp, 0x1);
   EXPECT_EQ(counts.NoChanges(), 2u);
   // A null description is accepted and counts as a change here, because the state it stores
   // differs from the logic op state set last.
   VKRCommandEncoder_SetBlendState(enc, nullptr, 0x1);
   EXPECT_EQ(counts.Changes(), 3u);
}

}  // namespace
