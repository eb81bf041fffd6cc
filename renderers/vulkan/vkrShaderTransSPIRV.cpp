/*
 * The SPIR-V rewriter's driver.
 */
#include "renderers/vulkan/vkrShaderTransSPIRV.h"

#include "base/util.h"
#include "public/shim3dSpirvShader.h"

#include <cstdlib>
#include <cstring>

SpirvWords
VKRShaderTransSPIRV_Rewrite(VKRDevice *dev, const VKRShader *shader,
                            const VKRShaderVariant *variant, const int32 sectionOffsets[3])
{
   (void)dev;
   (void)variant;
   (void)sectionOffsets;
   SpirvWords out = {0, NULL};
   const Shim3DShaderSpirv *desc = shader->spirv;
   VERIFY(desc != NULL);
   out.words = (uint32 *)malloc(4ull * desc->wordCount);
   VERIFY(out.words != NULL);
   memcpy(out.words, desc->words, 4ull * desc->wordCount);
   out.wordCount = desc->wordCount;
   return out;
}
