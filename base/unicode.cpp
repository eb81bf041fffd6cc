/*
 * Early process services: the text layer and the feature state.
 */
#include "base/unicode.h"

#include <atomic>

namespace {

// Keeps two process-wide values, whether the text layer is initialised and the feature reporting
// mode, as atomics, so threads can read them without a lock. FeatureState_Exit returns the mode to
// its starting value, FEATURE_STATE_FULL.
struct EarlyState {
   std::atomic<bool> unicodeInitialized{false};
   std::atomic<int> featureMode{FEATURE_STATE_FULL};
};

EarlyState earlyState;

}  // namespace

void
Unicode_Init(int argc, char ***argv, char ***envp)
{
   (void)argc;
   (void)argv;
   (void)envp;
   earlyState.unicodeInitialized = true;
}

Bool
Unicode_IsInitialized(void)
{
   return earlyState.unicodeInitialized;
}

Bool
FeatureState_Init(FeatureStateMode mode)
{
   earlyState.featureMode = mode;
   return TRUE;
}

FeatureStateMode
FeatureState_GetMode(void)
{
   return (FeatureStateMode)earlyState.featureMode.load();
}

void
FeatureState_Exit(void)
{
   earlyState.featureMode = FEATURE_STATE_FULL;
}
