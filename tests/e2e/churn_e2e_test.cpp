/*
 * A guest cannot grow the renderer's memory without bound by defining and
 * destroying objects without a fence: render-target views and surfaces
 * cleared between definition and destruction, render-target views of a
 * target drawn to in a session never fenced, and pixel shaders; nor by
 * clearing a render target without a fence. The runs are those of the
 * churn benchmark (which runs every object kind, and shaders drawn with
 * 50,000 times, fenced), half as long again, so that what a leak of a few
 * hundred bytes an object adds stands well above what the device's
 * unfinished work holds at its deepest; the surfaces' shorter.
 */
#include "tests/e2e/churn.h"

#include <gtest/gtest.h>

namespace {

using namespace churn;

TEST(ObjectChurn, ResidentMemoryStaysWithinItsBound)
{
   const struct {
      const char *kind;
      uint32 cycles;
   } cases[] = {
      { "render-target view", 150000 },
      { "render-target view after an unfenced draw", 150000 },
      { "depth-stencil view", 150000 },
      { "surface", 30000 },
      { "shader", 150000 },
      { "clear", 150000 },
   };
   for (const auto &c : cases) {
      SCOPED_TRACE(c.kind);
      const Kind *kind = nullptr;
      for (const Kind &k : Kinds()) {
         kind = std::string(k.name) == c.kind ? &k : kind;
      }
      ASSERT_NE(kind, nullptr);
      const Result r = Churn(*kind, c.cycles);
      ASSERT_TRUE(r.ok) << r.failure;
      EXPECT_LE(r.GrowthMB(), kBoundMB)
         << "own memory at the start " << r.start.ownMB << " MB, at a fifth " << r.fifth.ownMB
         << " MB, at the end " << r.end.ownMB << " MB";
      EXPECT_LE(r.PeakGrowthMB(), kBoundMB)
         << "maximum resident set at a fifth " << r.fifth.peakMB << " MB (" << r.fifth.sharedMB
         << " MB of FIFO A), at the end " << r.end.peakMB << " MB (" << r.end.sharedMB
         << " MB of FIFO A)";
   }
}

}  // namespace
