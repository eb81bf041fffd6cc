/*
 * The SPIR-V reader: it refuses a bad header by its result and ends the
 * process on any other malformed content, after checking every length,
 * operand and id against the words it was given, in every build. So a
 * panic is the fail-stop answer; a read outside the words or undefined
 * behaviour is a fault. A module's id bound sizes the context's id
 * records up front; inputs with a bound above 64 Ki ids are left out, so
 * that the run spends its time in the reader rather than in clearing
 * records.
 */
#include "tests/fuzz/fuzzSupport.h"

#include "hostops/shim/spirvParse.h"

extern "C" int
LLVMFuzzerInitialize(int *, char ***)
{
   FuzzInit();
   return 0;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   FuzzWords words(data, size);
   constexpr uint32 kMaxBound = 1u << 16;
   if (words.size() >= 4 && words.data()[3] > kMaxBound) {
      return 0;
   }
   SpirvShaderContext *context = SpirvShaderContext_Create(TRUE);
   SpirvParser parser = {};
   FuzzRun(FuzzPanics::FailStop, [&] {
      SpirvParse_Parse(&parser, uint32(words.size()), words.data(), context);
   });
   SpirvParse_Cleanup(&parser);
   SpirvShaderContext_Destroy(context);
   return 0;
}
