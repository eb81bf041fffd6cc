/*
 * shaderTransPS.h --
 *
 *    The shader model 1 to 3 pixel-shader translators: ps_2_0, ps_2_x and
 *    ps_3_0 (ShaderTrans_TranslatePS) and ps_1_0 to ps_1_4
 *    (ShaderTrans_TranslatePS1x), and the input scan of ps_3_0 shaders;
 *    the entry points are those of stateFFPFrontEnd.h. The fog and
 *    specular word they read is the first word of the vertex key.
 */
#pragma once

#include "lib/stateFFP/shaderTransVS.h"

/* The version tokens of the ps_1_x translator. */
#define SHADERTRANS_PS_1_0 0xFFFF0100u
#define SHADERTRANS_PS_1_4 0xFFFF0104u
