/*
 * Shader model 4 and 5 bytecode from the guest: the validator must refuse
 * what it cannot parse by its result, and whatever it accepts must parse
 * and free without a panic, giving back every block of its pool. The
 * first input byte picks the parse flags (bits 0-2) and the configuration's
 * shader-interface switch (bit 3); the stage the validator expects is the
 * program's own (from its version token), so that the validation goes past
 * the stage check.
 */
#include "tests/fuzz/fuzzSupport.h"

#include "lib/stateFFP/shaderParseSM4.h"
#include "public/qelConfig.h"
#include "public/qelMemMgr.h"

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
   uint32 stage = tokens.empty() ? 0 : tokens.data()[0] >> 16;
   SetInterfaces((data[0] & 8) != 0);
   uint64 pool = QELMemMgr_GetPoolActiveSize(QELMMPool_Shim3DParse);

   FuzzRun(FuzzPanics::Fault, [&] {
      if (ShaderParse_ValidateSM4(stage, tokens.data(), byteSize, flags)) {
         SM4Program program = {};
         ShaderParse_ParseSM4(tokens.data(), byteSize, flags, &program);
         ShaderParse_FreeSM4(&program);
      }
   });
   if (QELMemMgr_GetPoolActiveSize(QELMMPool_Shim3DParse) != pool) {
      std::fprintf(stderr, "fuzz: the parse pool keeps blocks after the input\n");
      std::abort();
   }
   return 0;
}
