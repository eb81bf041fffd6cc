/*
 * Early process services: the text layer and the feature state.
 */
#pragma once

#include "base/vm_basic_types.h"

/*
 * Initialises the text layer with the process arguments (envp may be NULL).
 * Texts are UTF-8 throughout and are kept as they stand.
 */
void Unicode_Init(int argc, char ***argv, char ***envp);
Bool Unicode_IsInitialized(void);

typedef enum FeatureStateMode {
   FEATURE_STATE_FULL = 0,   /* every feature is reported */
   FEATURE_STATE_DELTA = 1,  /* only features that differ from their defaults are reported */
} FeatureStateMode;

/* Records the mode; TRUE. Feature values come from the renderer's own queries. */
Bool FeatureState_Init(FeatureStateMode mode);
FeatureStateMode FeatureState_GetMode(void);
void FeatureState_Exit(void);
