/*
 * The SPIR-V rewriter's driver.
 */
#include "renderers/vulkan/vkrShaderTransSPIRV.h"

#include "base/util.h"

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
   out.words = (uint32 *)malloc(4ull * shader->wordCount);
   VERIFY(out.words != NULL);
   memcpy(out.words, shader->words, 4ull * shader->wordCount);
   out.wordCount = shader->wordCount;
   return out;
}
