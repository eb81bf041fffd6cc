/*
 * The renderer switch of renderer selection, simulated for tests that run
 * the render-ops layer without it (link with fakeRenderOps.cpp): the
 * layer's own install brackets, as renderer selection sets them. Tests
 * that link renderer selection itself switch through it instead.
 */
#include "tests/fakes/fakeRenderOps.h"

void FakeRenderMain_BeginSwitch()
{
   QELRenderOps_BeginInstall();
}

void FakeRenderMain_EndSwitch()
{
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
