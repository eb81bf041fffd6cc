/*
 * Renderer selection in the real programs, in features-only mode: the
 * capability text on standard output and the selection in the log.
 */
#include "tests/e2e/runProgram.h"

#include <cstdlib>

using namespace e2e;

namespace {

// The fixed arguments come first and the caller's extra ones after them. The log goes to log.txt,
// which the tests read back as qelSandbox/log.txt.
std::vector<std::string> FeaturesOnly(std::vector<std::string> extra = {})
{
   std::vector<std::string> args = { "--config", "qel.sandbox.debugLogFile=TRUE",
                                     "--logFile", "log.txt", "--outputFeatures" };
   args.insert(args.end(), extra.begin(), extra.end());
   return args;
}

/* Sets environment variables for the programs started while it lives. */
class Environment {
public:
   // The names are kept as pointers, not copies, so the strings must outlive the object; the tests
   // pass literals. A value already set is overwritten.
   Environment(std::initializer_list<std::pair<const char *, const char *>> vars)
   {
      for (auto &v : vars) {
         setenv(v.first, v.second, 1);
         names.push_back(v.first);
      }
   }
   ~Environment()
   {
      for (const char *n : names) {
         // The variable ends up unset, whatever it held before, so a setting does not carry over
         // to a later run.
         unsetenv(n);
      }
   }

private:
   std::vector<const char *> names;
};

// Each search starts at the position found for the line before. A missing line is reported with
// the whole log but leaves the position as it was, so the remaining lines are still checked.
void ExpectInOrder(const std::string &log, std::initializer_list<const char *> lines)
{
   size_t at = 0;
   for (const char *line : lines) {
      size_t found = FindAfter(log, line, at);
      EXPECT_NE(found, std::string::npos) << line << "\n" << log;
      if (found != std::string::npos) {
         at = found;
      }
   }
}

TEST(RenderMainFeaturesOnly, TheTestRendererIsSelectedClampedAndReported)
{
   // 65536 is above the layer's limit of 32768, so the run must take the clamping path: the text
   // below prints 32768 and the log names both numbers.
   Environment env({ { "RJ_TEST_RENDERER_MAX_TEXTURE_SIZE", "65536" } });
   ProgramResult r = RunProgram("renderjail-test", FeaturesOnly());
   EXPECT_EQ(r.status, 0) << r.err;
   // The whole output is compared, so an added, missing or reordered line fails, and so does any
   // other text on standard output.
   EXPECT_EQ(r.out,
             "has3D 1\n"
             "level 9\n" /* level 10 packs to 9, rounding down */
             "maxPointSize 189\n"
             "maxTextureSize 32768\n"
             "maxVolumeExtent 2048\n"
             "maxTextureAnisotropy 16\n"
             "lineStipple 1\n"
             "dxMaxConstantBuffers 15\n"
             "dxProvokingVertex 1\n"
             "sm41 1\n"
             "multisample2x 1\n"
             "multisample4x 1\n"
             "logicOps 1\n"
             "bcLevel 9\n"
             "sm5 1\n"
             "multisample8x 1\n"
             "msFullQuality 1\n"
             "logicBlendOps 1\n"
             "maxForcedSampleCount 16\n"
             "gl43 1\n");

   std::string log = r.File("qelSandbox/log.txt");
   // Power-on fails here by design once the text is printed: the renderer is found, then stopped,
   // and the program still exits with status 0.
   ExpectInOrder(log, { "QELRenderMain: Powering on RenderMain",
                        "QELRenderMain: PowerOn allowed VK \n",
                        "QELRenderMain: Collecting RenderOps caps from VK",
                        "QELRenderMain: Started VK",
                        "QELRenderMain: Found Full Renderer: VKRenderer",
                        "QELRenderMain: Clamping maximum texture size down to RenderOps limit "
                        "(from 65536, to 32768)",
                        "QELRenderMain: Failing PowerOn due to requested outputGPUFeatures.",
                        "QEL: RenderMain failed to PowerOn",
                        "QELRenderMain: Stopping VK", "QEL PowerOff" });
   // The deliberate failure must not reach the user as a missing renderer.
   EXPECT_EQ(log.find("msg.qel.noRendererFound"), std::string::npos);
}

TEST(RenderMainFeaturesOnly, TheSoftwareKindHasNoOps)
{
   // The software kind is switched on but dropped for want of ops, and selection goes on to the
   // Vulkan kind.
   ProgramResult r =
      RunProgram("renderjail-test", FeaturesOnly({ "--config", "qel.enableSoftwareRenderer=1" }));
   EXPECT_EQ(r.status, 0) << r.err;
   std::string log = r.File("qelSandbox/log.txt");
   ExpectInOrder(log, { "QELRenderMain: Disallowing renderer due to missing ops: SW",
                        "QELRenderMain: PowerOn allowed VK \n",
                        "QELRenderMain: Found Full Renderer: VKRenderer" });
}

/* The shipped program has no Vulkan renderer yet: its kind is probed and found absent. */
TEST(RenderMainFeaturesOnly, WithoutARendererCapsCollectionEndsTheProcess)
{
   // Two ways to have no usable renderer, with one expected outcome: the first program has none to
   // start, the second has one that is told to fail.
   struct Run {
      const char *program;
      const char *failPowerOn;
   } runs[] = { { "renderjail", "0" }, { "renderjail-test", "1" } };
   for (const Run &run : runs) {
      SCOPED_TRACE(run.program);
      // Made inside the loop and before the program starts, so each run gets its own value.
      Environment env({ { "RJ_TEST_RENDERER_FAIL_POWERON", run.failPowerOn } });
      ProgramResult r = RunProgram(run.program, FeaturesOnly());
      EXPECT_EQ(r.status, 255);
      // The process ends before any capability is printed, so a reader of the output never gets a
      // partial list.
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("PANIC: Unable to find a renderer for caps collection."),
                std::string::npos)
         << r.err;
      ExpectInOrder(r.File("qelSandbox/log.txt"),
                    { "QELRenderMain: Collecting RenderOps caps from VK",
                      "QELRenderMain: Starting VK",
                      "QELRenderMain: Failed to start the renderer: VK",
                      "QELRenderMain: Unable to find a renderer" });
   }
}

}  // namespace
