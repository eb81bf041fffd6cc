/*
 * The renderer switch of renderer selection, simulated for tests that run
 * the render-ops layer without it (link with fakeRenderOps.cpp). Tests that
 * link renderer selection itself switch through it instead.
 */
#include "tests/fakes/fakeRenderOps.h"

namespace {

bool gSwitching;

} // namespace

Bool RenderMain_IsBackendSwitching(void)
{
   return gSwitching;
}

void FakeRenderMain_BeginSwitch()
{
   gSwitching = true;
   QELRenderOps_BeginInstall();
}

void FakeRenderMain_EndSwitch()
{
   gSwitching = false;
   QELRenderOps_EndInstall();
   QELRenderOps_BuildCapMask();
}

void FakeRenderOps_PowerOnWith(const QELRenderOpsTable *table)
{
   QELRenderOps_PowerOn();
   FakeRenderMain_BeginSwitch();
   QELRenderOps_Register(table);
   FakeRenderMain_EndSwitch();
}

void FakeRenderOps_PowerOff(const QELRenderOpsTable *table)
{
   FakeRenderMain_BeginSwitch();
   QELRenderOps_Unregister(table);
   FakeRenderMain_EndSwitch();
   QELRenderOps_PowerOff();
}

