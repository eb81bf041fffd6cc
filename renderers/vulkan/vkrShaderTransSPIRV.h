/*
 * The SPIR-V rewriter: a module the shim already translated is generic; it
 * is rewritten per shader variant for the bound views, the vertex layout,
 * stream output, the render targets and the stage's descriptor layout.
 *
 * Render thread only; all state lives in the call.
 */
#pragma once

#include "hostops/shim/spirvEmit.h"
#include "renderers/vulkan/vkrShader.h"

/*
 * The variant's module, malloc'ed (the caller frees the words); 0 words
 * when the input does not parse. `sectionOffsets` gives the three
 * extra-constants section offsets (-1 absent).
 */
SpirvWords VKRShaderTransSPIRV_Rewrite(VKRDevice *dev, const VKRShader *shader,
                                       const VKRShaderVariant *variant,
                                       const int32 sectionOffsets[3]);
