/*
 * The checks that hold in the release build too.
 */
#include "renderTestEnv.h"

#include "renderers/qelRenderOpsState.h"
#include "public/qelRenderOpsFence.h"

using namespace rmtest;

namespace {

// Exercises checks that do not depend on assertions: the limit on fence numbers, the required
// renderer and the clamping of the texture size. Each test starts the environment with its own
// settings and then powers on.
class ReleaseChecks : public RenderEnv {};

TEST_F(ReleaseChecks, ASequencePastTheRingIsRefused)
{
   Start();
   ASSERT_TRUE(RenderMain_PowerOn());
   uint64 last = QELRenderOps_InsertFenceAndFlush();
   QELRenderOps_SyncToFence(last + 1);
   // The wait has used up last + 1, so the next fence would be last + 2, and last + 3 is one too
   // far.
   EXPECT_EQ(qelRenderOpsState.fenceQueue.count, 0u);
   /* Without the check an empty ring would be retired below zero. */
   EXPECT_DEATH(QELRenderOps_SyncToFence(last + 3), "VERIFY .*qelRenderOpsFence.cpp");
}

TEST_F(ReleaseChecks, RequiringTheHUXRendererEndsThePowerOn)
{
   Start({ "qel.requireHUXRenderer=TRUE" });
   EXPECT_DEATH(RenderMain_PowerOn(),
                "Config option qel.requireHUXRenderer set, but HUX renderer didn't start.");
}

TEST_F(ReleaseChecks, SelectionWorksWithoutAssertions)
{
   TestRendererSettings s;
   // Twice the layer's limit of 32768, so selection has to clamp it.
   s.maxTextureSize = 65536;
   TestRenderer_Configure(s);
   Start();
   LogCapture log;
   ASSERT_TRUE(RenderMain_PowerOn());
   EXPECT_NE(log.Text().find("QELRenderMain: Clamping maximum texture size down to RenderOps "
                             "limit (from 65536, to 32768)\n"),
             std::string::npos);
   EXPECT_EQ(RenderMain_GetMaxTextureSize(), 32768u);
}

}  // namespace
