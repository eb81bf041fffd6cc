/*
 * shaderTransVS.h --
 *
 *    The shader model 1 to 3 vertex-shader translator (vs_1_0 to vs_3_0)
 *    and its semantic scan; the entry points are those of
 *    stateFFPFrontEnd.h.
 */
#pragma once

#include "lib/stateFFP/shaderTransKey.h"
#include "lib/stateFFP/stateFFPFrontEnd.h"

/* A free slot of a semantic layout. */
#define SM3_USAGE_NONE STATEFFPKEY_USAGE_UNUSED
