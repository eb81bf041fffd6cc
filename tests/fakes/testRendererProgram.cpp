/*
 * The registration of the test renderer in the program renderjail-test:
 * it takes the Vulkan renderer's place and reads its settings from the
 * environment whenever it powers on.
 */
#include "swb/renderMain.h"
#include "tests/fakes/testRenderer.h"

namespace {

struct TestRendererRegistration {
   TestRendererRegistration()
   {
      TestRenderer_UseEnvironment();
      RenderMain_SetRendererTable(RENDERMAIN_KIND_VK, &TestRendererOpsTable);
   }
};

TestRendererRegistration gRegistration;

}  // namespace
