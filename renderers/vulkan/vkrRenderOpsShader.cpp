/*
 * The shim-backend slots of shaders and stream-output declarations:
 * shader objects by id in the renderer's table, deferred destruction, and
 * the renderer's reference on a stream-output declaration.
 */
#include "renderers/vulkan/vkrShader.h"

#include "base/util.h"
#include "renderers/vulkan/vkrCommandEncoder.h"
#include "renderers/vulkan/vkrCommandEncoderState.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrDraw.h"
#include "renderers/vulkan/vkrRenderer.h"

namespace {

}  // namespace

void
VKRRenderOps_ShimDefineShader(uint32 stage, uint32 shaderId, const uint32 *program,
                              const ZNGISignature *)
{
   // Stages 0 to 6 are accepted. The id is the caller's choice and becomes the table key; the
   // signature argument is unused.
   VERIFY(stage <= 6);
   VKRShader *shader = VKRShader_CreateFromZNGI(VKRenderer_GetDevice(), stage, shaderId, program,
                                                NULL);
   VERIFY(shader != NULL);
   VKRenderer_SetShader(shaderId, shader);
}

void
VKRRenderOps_ShimDefineShaderSPIRV(uint32 stage, uint32 shaderId, const Shim3DShaderSpirv *desc,
                                   void *)
{
   // The SPIR-V path takes stages only up to ZNGI_KIND_COMP.
   if (stage > ZNGI_KIND_COMP) {
      NOT_IMPLEMENTED();
   }
   VKRShader *shader = VKRShader_CreateFromSPIRV(VKRenderer_GetDevice(), stage, shaderId, desc,
                                                 NULL);
   VERIFY(shader != NULL);
   VKRenderer_SetShader(shaderId, shader);
}

void
VKRRenderOps_ShimDestroyShader(uint32 shaderId)
{
   VKRShader *shader = VKRenderer_GetShader(shaderId);
   VERIFY(shader != NULL);
   VKRCommandEncoder *enc = VKRenderer_GetDevice()->encoder;
   // The draw path and, for stages other than compute, the encoder's pipelines let go of the
   // shader before it is handed over for destruction, as both calls still need the live object.
   VKRDraw_ForgetShader(VKRenderer_GetDevice(), shader);
   if (shader->stage != ZNGI_KIND_COMP) {
      VKRCommandEncoder_RemoveShaderPipelines(enc, shader);
   }
   VKRCommandEncoder_DestroyShader(enc, shader);
   VKRenderer_SetShader(shaderId, NULL);
   // Destruction is deferred, so a long run of destroys could pile up objects in the encoder; this
   // gives it the chance to submit.
   VKRCommandEncoder_SubmitIfHoldingMany(enc);
}

void
VKRRenderOps_ShimDXDestroyStreamOutput(VKRTransformFeedback *so)
{
   VKRCommandEncoder *enc = VKRenderer_GetDevice()->encoder;
   // Unbind before the release: if this drops the last reference, the recording state would
   // otherwise keep a pointer to a dead declaration. A different bound declaration is left alone.
   if (enc->recording.state.soDecl == so) {
      VKRCommandEncoder_SetStreamOutput(enc, NULL, NULL, NULL, NULL);
   }
   VKRTransformFeedback_Release(so);
}
