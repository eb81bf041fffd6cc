/*
 * Shader model 4 and 5 bytecode from the guest: the validator must refuse
 * what it cannot parse by its result, and whatever it accepts must parse
 * and free without a panic, giving back every block of its pool; the
 * one-pass validation that keeps the program agrees with it on every
 * input. The first input byte picks the parse flags (bits 0-2) and the configuration's
 * shader-interface switch (bit 3); the stage the validator expects is the
 * program's own (from its version token), so that the validation goes past
 * the stage check.
 *
 * A program accepted with the flags the callers pass goes on as a DX
 * shader definition takes it: into ZNGI and then into SPIR-V, each step
 * without a panic, and every module it gives must pass the SPIR-V
 * validator for Vulkan 1.1.
 */
#include "tests/fuzz/fuzzSupport.h"

#include "lib/stateFFP/shaderParseSM4.h"
#include "lib/stateFFP/shaderTransSM4.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"
#include "tools/shadercc/shadercc.h"

#include "spirv-tools/libspirv.h"

#include <string>
#include <vector>

namespace {

/* The record's shader-interface switch, through a host image. */
void
SetInterfaces(bool on)
{
   static bool current = false;
   if (on == current) {
      return;
   }
   current = on;
   if (QELConfig_IsValid()) {
      QELConfig_Exit();
   }
   if (!on) {
      return;
   }
   QELConfig image;
   QELConfig_BuildDefaultImage(&image);
   image.shimShaderInterfaces = 1;
   std::vector<uint8> blob(QEL_CONFIG_BLOB_MIN_SIZE, 0);
   QELConfigBlobHead head = { QEL_CONFIG_SIZE, 0 };
   std::memcpy(blob.data(), &head, sizeof head);
   std::memcpy(blob.data() + QEL_CONFIG_BLOB_IMAGE_OFFSET, &image, sizeof image);
   if (!QELConfig_LoadFromHost(blob.data(), blob.size())) {
      std::abort();
   }
}

/* The external validator's verdict on a module, with its message. */
bool
ValidModule(const std::vector<uint32> &words, std::string *why)
{
   static spv_context context = spvContextCreate(SPV_ENV_VULKAN_1_1);
   spv_const_binary_t binary = {words.data(), words.size()};
   spv_diagnostic diagnostic = nullptr;
   spv_result_t result = spvValidate(context, &binary, &diagnostic);
   if (result != SPV_SUCCESS && diagnostic != nullptr) {
      *why = diagnostic->error;
   }
   spvDiagnosticDestroy(diagnostic);
   return result == SPV_SUCCESS;
}

/* The program into ZNGI and SPIR-V as the shim defines a DX shader; aborts on an invalid module. */
void
Translate(const SM4Program &program)
{
   Shim3DCaps caps = {};
   caps.sm4Option = 1;
   caps.semanticLinkage = 1;
   ZNGIEmitter *emitter = ZNGIEmit_Create(program.stage);
   if (ShaderTrans_TranslateSM4(&program, &caps, emitter)) {
      ZNGIEmitResult emitted;
      ZNGIEmit_Finish(emitter, &emitted, NULL);
      ZNGIGuestSignature signature = {program.numInputSignatures,
                                      program.numOutputSignatures,
                                      program.numPatchConstantSignatures,
                                      program.inputSignatures,
                                      program.outputSignatures,
                                      program.patchConstantSignatures};
      std::vector<uint32> spirv;
      std::string why;
      if (ShaderCC_ToSpirv(emitted.words, program.stage, &signature, &spirv, &why) &&
          !ValidModule(spirv, &why)) {
         std::fprintf(stderr, "fuzz: the accepted shader gives an invalid module: %s\n",
                      why.c_str());
         std::abort();
      }
      ZNGIEmit_FreeProgram(emitted.words);
      StateRef_FreeTable(&emitted.stateRefs);
   }
   ZNGIEmit_Destroy(emitter);
}

}  // namespace

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   FuzzInit();
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   if (size < 1) {
      return 0;
   }
   uint32 flags = data[0] & (SM4_PARSE_ALLOW_SM5 | SM4_PARSE_LENIENT |
                             SM4_PARSE_SYNTHESIZE_SIGNATURES);
   /* A size that is not a multiple of 4 is one of the cases: the words
    * are the whole ones, the size the one given. */
   FuzzWords tokens(data + 1, size - 1);
   uint32 byteSize = uint32(size - 1);
   /* The program type of the version token numbers pixel 0 and vertex 1. */
   static const uint32 kStageOfType[6] = {SM4_STAGE_PS, SM4_STAGE_VS, SM4_STAGE_GS,
                                          SM4_STAGE_HS, SM4_STAGE_DS, SM4_STAGE_CS};
   uint32 type = tokens.empty() ? 0 : tokens.data()[0] >> 16;
   uint32 stage = type < 6 ? kStageOfType[type] : type;
   SetInterfaces((data[0] & 8) != 0);
   uint64 pool = QELMemMgr_GetPoolActiveSize(QELMMPool_Shim3DParse);

   FuzzRun(FuzzPanics::Fault, [&] {
      bool valid = ShaderParse_ValidateSM4(stage, tokens.data(), byteSize, flags);
      /* The one pass that keeps what it accepts gives the same verdict. */
      SM4Program kept;
      uint32 keptFlags = flags & ~SM4_PARSE_SYNTHESIZE_SIGNATURES;
      if (valid != bool(ShaderParse_ValidateAndParseSM4(stage, tokens.data(), byteSize,
                                                        keptFlags, &kept))) {
         std::fprintf(stderr, "fuzz: the validation and the one-pass parse disagree\n");
         std::abort();
      }
      if (valid) {
         SM4Program program = {};
         ShaderParse_ParseSM4(tokens.data(), byteSize, flags, &program);
         if (program.numInstructions != kept.numInstructions) {
            std::fprintf(stderr, "fuzz: the one-pass parse gives another program\n");
            std::abort();
         }
         if (flags == (SM4_PARSE_ALLOW_SM5 | SM4_PARSE_LENIENT)) {
            Translate(kept);
         }
         ShaderParse_FreeSM4(&program);
      }
      ShaderParse_FreeSM4(&kept);
   });
   if (QELMemMgr_GetPoolActiveSize(QELMMPool_Shim3DParse) != pool) {
      std::fprintf(stderr, "fuzz: the parse pool keeps blocks after the input\n");
      std::abort();
   }
   return 0;
}
