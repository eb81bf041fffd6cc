/*
 * The guest-shader compiler of shadercc (see shadercc.h).
 */
#include "tools/shadercc/shadercc.h"

#include "base/log.h"
#include "lib/stateFFP/shaderDumpSM4.h"
#include "lib/stateFFP/shaderTransSM4.h"
#include "public/zngiDump.h"

#include <cstdlib>
#include <cstring>


namespace {

/* The first translation-error warning of a step: its routine and line. */
std::string gFirstWarning;

void
CaptureWarning(const LogRecord *record, const char *message)
{
   if (record->level <= LOG_LEVEL_WARNING && gFirstWarning.empty()) {
      gFirstWarning.assign(message);
      while (!gFirstWarning.empty() &&
             (gFirstWarning.back() == '\n' || gFirstWarning.back() == ' ')) {
         gFirstWarning.pop_back();
      }
   }
}

struct WarningCapture {
   WarningCapture()
   {
      gFirstWarning.clear();
      output = Log_NewCustomOutputEx("shadercc", CaptureWarning, LOG_OUTPUT_FLAG_SYNC);
      Log_AddOutput(output);
      Log_SetStderrLevel(0, LOG_LEVEL_NONE);
   }
   ~WarningCapture()
   {
      Log_FreeOutput(output);
      Log_SetStderrLevel(0, LOG_LEVEL_WARNING);
   }
   /* " (the warning)" when one was logged. */
   std::string Detail() const
   {
      return gFirstWarning.empty() ? std::string() : " (" + gFirstWarning + ")";
   }
   LogOutput *output;
};

std::string
TakeText(char *text)
{
   std::string s = text != NULL ? text : "";
   free(text);
   return s;
}


} // namespace

uint32
ShaderCC_StageOfVersion(uint32 versionToken)
{
   static const uint32 kStages[6] = {SM4_STAGE_PS, SM4_STAGE_VS, SM4_STAGE_GS,
                                     SM4_STAGE_HS, SM4_STAGE_DS, SM4_STAGE_CS};
   uint32 type = versionToken >> 16;
   return type < 6 ? kStages[type] : ~0u;
}

ShaderCCResult
ShaderCC_Compile(const uint32 *words, size_t byteSize, uint32 flags)
{
   ShaderCCResult result;
   const uint32 parseFlags = SM4_PARSE_ALLOW_SM5 | SM4_PARSE_LENIENT;

   if (byteSize % 4 != 0 || byteSize < 8 || byteSize > 0xffffffffu) {
      result.error = "not a shader: the size is not a whole number of 32-bit words";
      return result;
   }
   result.stage = ShaderCC_StageOfVersion(words[0]);
   if (result.stage == ~0u) {
      result.error = "not a shader: unknown program type in the version token";
      return result;
   }

   WarningCapture capture;
   if (!ShaderParse_ValidateSM4(result.stage, words, (uint32)byteSize, parseFlags)) {
      result.error = "refused by the SM4 validator" + capture.Detail();
      return result;
   }
   SM4Program program;
   ShaderParse_ParseSM4(words, (uint32)byteSize, parseFlags, &program);
   if (flags & SHADERCC_SM4_DUMP) {
      result.sm4Dump = TakeText(ShaderDump_DumpSM4(&program));
   }

   /* The options the Vulkan backend gives every translator. */
   Shim3DCaps caps = {};
   caps.sm4Option = 1;
   caps.semanticLinkage = 1;
   ZNGIEmitter *emitter = ZNGIEmit_Create(program.stage);
   Bool translated = ShaderTrans_TranslateSM4(&program, &caps, emitter);
   if (!translated) {
      result.error = "translation into ZNGI failed" + capture.Detail();
      ZNGIEmit_Destroy(emitter);
      ShaderParse_FreeSM4(&program);
      return result;
   }
   ZNGIEmitResult emitted;
   ZNGIEmit_Finish(emitter, &emitted, NULL);
   ZNGIEmit_Destroy(emitter);
   StateRef_FreeTable(&emitted.stateRefs);

   uint32 length = ZNGI_HEADER_LEN(emitted.words[0]) + ZNGI_HEADER_BODY_LEN(emitted.words[0]);
   result.zngi.assign(emitted.words, emitted.words + length);
   ZNGIEmit_FreeProgram(emitted.words);
   ZNGIGuestSignature signature = {program.numInputSignatures,
                                   program.numOutputSignatures,
                                   program.numPatchConstantSignatures,
                                   program.inputSignatures,
                                   program.outputSignatures,
                                   program.patchConstantSignatures};
   if (flags & SHADERCC_ZNGI_DUMP) {
      result.zngiDump = TakeText(ZNGIDump_ProgramEx(result.zngi.data(), &signature));
   }
   result.ok = true;
   if (flags & SHADERCC_SPIRV) {
      std::string why;
      result.ok = ShaderCC_ToSpirv(result.zngi.data(), program.stage, &signature, &result.spirv,
                                   &why);
      if (!result.ok) {
         result.error = why + capture.Detail();
      }
   }
   ShaderParse_FreeSM4(&program);
   return result;
}
