/*
 * Shader model 1 to 3 token streams from the guest: the cursor must end
 * every stream by its result (the end token or the error flag) without a
 * panic, and never read outside the tokens it was given. The first input
 * byte says whether the stream is a pixel shader.
 */
#include "tests/fuzz/fuzzSupport.h"

#include "public/shaderParseSM3.h"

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
   Bool pixel = (data[0] & 1) != 0;
   FuzzWords tokens(data + 1, size - 1);
   uint32 length = uint32(tokens.size() * 4);

   FuzzRun(FuzzPanics::Fault, [&] {
      ShaderParseSM3State state;
      if (!ShaderParseSM3_Init(tokens.data(), length, pixel, &state)) {
         return;
      }
      ShaderSM3Instruction inst;
      ShaderOpcodeSM3Info row;
      /* Every step consumes at least one token. */
      for (size_t steps = 0; steps <= tokens.size(); steps++) {
         if (!ShaderParseSM3_NextInstruction(&state, &inst, &row)) {
            return;
         }
      }
      std::fprintf(stderr, "fuzz: the cursor did not end the stream\n");
      std::abort();
   });
   return 0;
}
