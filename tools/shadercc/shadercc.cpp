/*
 * The guest-shader compiler of shadercc (see shadercc.h).
 */
#include "tools/shadercc/shadercc.h"

#include "base/log.h"
#include "lib/stateFFP/shaderDumpSM4.h"
#include "lib/state3d/shaderDump.h"
#include "lib/stateFFP/shaderTransPS.h"
#include "lib/stateFFP/shaderTransSM4.h"
#include "lib/stateFFP/shaderTransVS.h"
#include "public/shaderParseSM3.h"
#include "public/zngiDump.h"

#include <cstdlib>
#include <cstring>


namespace {

/* The first translation-error warning of a step: its routine and line. */
std::string gFirstWarning;

// Turns a shader token stream into ZNGI words and, on request, SPIR-V words and text dumps,
// gathered in one ShaderCCResult. ShaderCC_Compile checks the size and sends streams whose first
// word starts with 0xFFFE or 0xFFFF to CompileSM3; the rest it parses as SM4/SM5 itself. Both
// paths fill an emitter, let TakeProgram finish it and hand the copied words to ShaderCC_ToSpirv.
// While a WarningCapture lives, the log callback keeps the first warning in gFirstWarning, and a
// failing step appends it to its error. That string is shared by the process, so two compilations
// must not overlap.
void
CaptureWarning(const LogRecord *record, const char *message)
{
   if (record->level <= LOG_LEVEL_WARNING && gFirstWarning.empty()) {
      gFirstWarning.assign(message);
      // The text ends up inside a one-line error, so "bad op \n" is cut to "bad op". A message of
      // only newlines and spaces becomes empty, and the next warning then takes its place.
      while (!gFirstWarning.empty() &&
             (gFirstWarning.back() == '\n' || gFirstWarning.back() == ' ')) {
         gFirstWarning.pop_back();
      }
   }
}

struct WarningCapture {
   WarningCapture()
   {
      // Cleared before the output is attached, so a warning left from an earlier compilation is
      // not blamed on this one.
      gFirstWarning.clear();
      output = Log_NewCustomOutputEx("shadercc", CaptureWarning, LOG_OUTPUT_FLAG_SYNC);
      Log_AddOutput(output);
      // Keeps the captured text from also appearing on stderr; the destructor sets the level to
      // LOG_LEVEL_WARNING, whatever it was before.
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

#ifdef QEL_DEBUG
std::string
TakeText(char *text)
{
   // Takes ownership of the dump's buffer; NULL gives an empty string.
   std::string s = text != NULL ? text : "";
   free(text);
   return s;
}
#endif


/* Finishes a translated emitter into the result's ZNGI words. */
void
TakeProgram(ZNGIEmitter *emitter, ShaderCCResult *result)
{
   ZNGIEmitResult emitted;
   ZNGIEmit_Finish(emitter, &emitted, NULL);
   ZNGIEmit_Destroy(emitter);
   StateRef_FreeTable(&emitted.stateRefs);
   // The first word encodes both header and body length, and their sum is the number of words to
   // copy. The copy must come before ZNGIEmit_FreeProgram releases them.
   uint32 length = ZNGI_HEADER_LEN(emitted.words[0]) + ZNGI_HEADER_BODY_LEN(emitted.words[0]);
   result->zngi.assign(emitted.words, emitted.words + length);
   ZNGIEmit_FreeProgram(emitted.words);
}

/* A bare shader model 1 to 3 token stream. */
ShaderCCResult
CompileSM3(const uint32 *words, size_t byteSize, uint32 flags)
{
   ShaderCCResult result;
   Bool pixel = (words[0] >> 16) == 0xFFFFu;
   uint32 count = (uint32)(byteSize / 4);
   result.stage = pixel ? ZNGI_KIND_FRAG : ZNGI_KIND_VERT;
   ShaderParseSM3State parser;
   // The parser state serves only to accept or refuse the version token; the translators below
   // read the raw words again.
   if (!ShaderParseSM3_Init(words, (uint32)byteSize, pixel, &parser)) {
      result.error = "not a shader: the SM1-3 version token is not accepted";
      return result;
   }
#ifdef QEL_DEBUG
   if (flags & SHADERCC_SM3_DUMP) {
      result.sm3Dump = TakeText(ShaderDump_DumpSM3(words, count));
   }
#endif

   WarningCapture capture;
   const Shim3DCaps caps = {};
   const StateFFPVertexKey vertexKey = {};
   const StateFFPPixelKey pixelKey = {};
   ZNGIEmitter *emitter = ZNGIEmit_Create(result.stage);
   Bool translated;
   if (!pixel) {
      ShaderTransVSInterface inputs = {};
      translated = ShaderTrans_TranslateVS(emitter, count, words, &vertexKey, &caps, &inputs);
   } else if (words[0] >= SHADERTRANS_PS_1_0 && words[0] <= SHADERTRANS_PS_1_4) {
      // The comparison uses the whole token: 0xFFFF0104 (ps_1_4) comes here, while 0xFFFF0200
      // (ps_2_0) takes the branch below.
      translated = ShaderTrans_TranslatePS1x(emitter, &vertexKey, &pixelKey, count, words, &caps);
   } else {
      translated = ShaderTrans_TranslatePS(emitter, &vertexKey, &pixelKey, count, words, &caps);
   }
   if (!translated) {
      result.error = "refused by the SM1-3 translator" + capture.Detail();
      // On success TakeProgram destroys the emitter, so only this failure path does it here.
      ZNGIEmit_Destroy(emitter);
      return result;
   }
   TakeProgram(emitter, &result);
   // No signature is read from an SM1-3 stream, so the later steps get one with zero counts.
   ZNGIGuestSignature signature = {};
#ifdef QEL_DEBUG
   if (flags & SHADERCC_ZNGI_DUMP) {
      result.zngiDump = TakeText(ZNGIDump_ProgramEx(result.zngi.data(), &signature));
   }
#endif
   // The ZNGI is complete at this point; a failing SPIR-V step turns ok back to false but leaves
   // the ZNGI words and dumps in the result.
   result.ok = true;
   if (flags & SHADERCC_SPIRV) {
      std::string why;
      result.ok = ShaderCC_ToSpirv(result.zngi.data(), result.stage, &signature, &result.spirv,
                                   &why);
      if (!result.ok) {
         result.error = why + capture.Detail();
      }
   }
   return result;
}

} // namespace

uint32
ShaderCC_StageOfVersion(uint32 versionToken)
{
   // Indexed by the token's high half, where pixel comes before vertex: 0x00010040 gives index 1,
   // SM4_STAGE_VS.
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

   // The upper bound keeps the uint32 casts of the size below from truncating it, and the lower
   // one guarantees that words[0] can be read.
   if (byteSize % 4 != 0 || byteSize < 8 || byteSize > 0xffffffffu) {
      result.error = "not a shader: the size is not a whole number of 32-bit words";
      return result;
   }
   // Must precede the stage lookup, which would refuse both values as program types above 5.
   if ((words[0] >> 16) == 0xFFFEu || (words[0] >> 16) == 0xFFFFu) {
      return CompileSM3(words, byteSize, flags);
   }
   result.stage = ShaderCC_StageOfVersion(words[0]);
   if (result.stage == ~0u) {
      result.error = "not a shader: unknown program type in the version token";
      return result;
   }

   WarningCapture capture;
   SM4Program program;
   if (!ShaderParse_ValidateAndParseSM4(result.stage, words, (uint32)byteSize, parseFlags,
                                        &program)) {
      result.error = "refused by the SM4 validator" + capture.Detail();
      return result;
   }
#ifdef QEL_DEBUG
   if (flags & SHADERCC_SM4_DUMP) {
      result.sm4Dump = TakeText(ShaderDump_DumpSM4(&program));
   }
#endif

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
   TakeProgram(emitter, &result);
   // Refers to the signature tables of the parsed program, which is why ShaderParse_FreeSM4 waits
   // until the dump and the SPIR-V step are done.
   ZNGIGuestSignature signature = {program.numInputSignatures,
                                   program.numOutputSignatures,
                                   program.numPatchConstantSignatures,
                                   program.inputSignatures,
                                   program.outputSignatures,
                                   program.patchConstantSignatures};
#ifdef QEL_DEBUG
   if (flags & SHADERCC_ZNGI_DUMP) {
      result.zngiDump = TakeText(ZNGIDump_ProgramEx(result.zngi.data(), &signature));
   }
#endif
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
