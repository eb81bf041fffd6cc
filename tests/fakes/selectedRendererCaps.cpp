/*
 * The replay's caps source over a record of the test's choice.
 */
#include "tests/fakes/selectedRendererCaps.h"

#include "main/qelLocks.h"
#include "base/util.h"
#include "role/replay/qelReplay.h"

namespace {

// Initialised before gInstallation, which stands further down in the same file, so the record is
// filled in by the time the replay can ask for it.
QELRenderOpsCaps gSelected = FakeSelectedCaps_Full();

} // namespace

QELRenderOpsCaps
FakeSelectedCaps_Full(void)
{
   QELRenderOpsCaps caps = {};
   caps.has3D = 1;
   caps.maxPointSize = 189.0f;
   caps.maxTextureSize = 16384;
   caps.maxVolumeExtent = 2048;
   caps.maxAnisotropy = 16;
   caps.lineRasterization = 1;
   caps.provokingVertex = 1;
   caps.maxConstantBuffers = 15;
   caps.sm4 = 1;
   caps.sm5 = 1;
   caps.msaa2x = 1;
   caps.msaa4x = 1;
   caps.msaaAny = 1;
   caps.featureA = 1;
   caps.featureB = 1;
   caps.maxForcedSampleCount = 16;
   caps.sm5Copy = 1;
   return caps;
}

void
FakeSelectedCaps_Set(const QELRenderOpsCaps &caps)
{
   gSelected = caps;
}

void
FakeSelectedCaps_Reset(void)
{
   gSelected = FakeSelectedCaps_Full();
}

namespace {

/* The caller holds glLock, as with renderer selection's record. */
const QELRenderOpsCaps *
SelectedCaps(void)
{
   ASSERT(QELGL_IsLocked());
   // Hands out the live record, not a copy: a later Set or Reset shows through a pointer obtained
   // earlier.
   return &gSelected;
}

const QELReplayCapsOps kFakeCaps = { SelectedCaps };

struct FakeCapsInstallation {
   // The constructor's only job is the registration, which therefore happens during static
   // initialisation.
   FakeCapsInstallation() { QELReplay_SetCapsOps(&kFakeCaps); }
};

FakeCapsInstallation gInstallation;

} // namespace
