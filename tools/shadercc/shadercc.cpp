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

#if __has_include("hostops/shim/zngi2spirv.h")
#include "hostops/shim/zngi2spirv.h"
#include "public/svga3d_formats.h"
#define SHADERCC_SPIRV_STEP 1
#endif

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

#ifdef SHADERCC_SPIRV_STEP

/* The limits of the software device, with every feature it has natively. */
ZNGI2SpirvDeviceFeatures
SoftwareDevice()
{
   ZNGI2SpirvDeviceFeatures f;
   memset(&f, 0, sizeof f);
   f.float64 = 1;
   f.int64 = 1;
   f.drawParameters = 1;
   f.vertexInputAttributes = 32;
   f.largestAttributeOffset = 2047;
   f.vertexOutputComponents = 128;
   f.fragmentOutputAttachments = 8;
   f.fragmentInputComponents = 128;
   f.geometryInputComponents = 64;
   f.geometryTotalOutputComponents = 1024;
   f.geometryOutputVertices = 1024;
   f.geometryOutputComponents = 128;
   f.geometryInstances = 32;
   f.tessellationFactor = 64;
   f.patchSize = 32;
   f.hullInputComponents = 128;
   f.hullOutputComponents = 128;
   f.hullPatchOutputComponents = 120;
   f.hullTotalOutputComponents = 4096;
   f.domainInputComponents = 128;
   f.domainOutputComponents = 128;
   f.soStride = 2048;
   f.soBuffers = 4;
   f.soStreamDataSize = 512;
   f.soBufferDataSize = 512;
   f.boundsCheckConstantBuffers = 1;
   return f;
}

Bool
IsBufferDim(uint32 dim)
{
   return dim == ZNGI_RESDIM_BUFFER || dim == ZNGI_RESDIM_RAW_BUFFER ||
          dim == ZNGI_RESDIM_STRUCTURED_BUFFER;
}

uint32
UavFormat(uint32 returnType)
{
   switch (returnType) {
   case ZNGI_RET_SNORM:
      return SVGA3D_R8G8B8A8_SNORM;
   case ZNGI_RET_SINT:
      return SVGA3D_R32G32B32A32_SINT;
   case ZNGI_RET_UINT:
      return SVGA3D_R32G32B32A32_UINT;
   case ZNGI_RET_FLOAT:
      return SVGA3D_R32G32B32A32_FLOAT;
   default:
      return SVGA3D_R8G8B8A8_UNORM;
   }
}

/*
 * Bindings from 0 upward (constant files, constant buffers, image and
 * buffer resources, samplers, the two UAV ranges, UAV counters) and a key
 * that binds everything the program declares.
 */
bool
ToSpirv(const std::vector<uint32> &zngi, uint32 stage, const ZNGIGuestSignature *signature,
        std::vector<uint32> *spirv, std::string *error)
{
   ZNGIScanInfo scan;
   ZNGIResourceUsage usage;
   memset(&usage, 0, sizeof usage);
   if (!ZNGIScan_Program(zngi.data(), stage, &scan, NULL, &usage)) {
      *error = "the ZNGI scan refuses the program";
      return false;
   }
   uint32 outComponents[4] = {};
   ZNGIScan_ApplySignature(signature, stage, &scan, outComponents);
   uint8 sig[16];
   memcpy(sig, outComponents, sizeof sig);

   ZNGI2SpirvBindingLayout layout;
   memset(&layout, 0, sizeof layout);
   uint32 next = 0;
   static const uint32 kConstFiles[4] = {ZNGI_FILE_CONST, ZNGI_FILE_CONSTSCRATCH,
                                         ZNGI_FILE_CONSTBOOL, ZNGI_FILE_CONSTINT};
   for (uint32 f = 0; f < 4; f++) {
      int32 highest = scan.maxIndex[kConstFiles[f]];
      layout.constFileSize[f] = (uint16)(highest >= 0 ? highest + 1 : 0);
      layout.constFileBinding[f] = (uint8)next;
      next += layout.constFileSize[f] != 0;
   }
   next += (uint32)__builtin_popcount(scan.cbDeclared);

   ZNGI2SpirvVariantKey key;
   memset(&key, 0, sizeof key);
   uint32 images = 0, buffers = 0;
   for (uint32 slot = 0; slot < ZNGISCAN_MAX_RESOURCES; slot++) {
      uint32 dim = scan.resourceDim[slot];
      if (dim == ZNGI_RESDIM_UNKNOWN) {
         continue;
      }
      (IsBufferDim(dim) ? buffers : images)++;
      if (dim == ZNGI_RESDIM_2DMS || dim == ZNGI_RESDIM_2DMSARRAY) {
         key.srvMultisampled[slot / 32] |= 1u << (slot % 32);
      }
      if (dim == ZNGI_RESDIM_1DARRAY || dim == ZNGI_RESDIM_2DARRAY ||
          dim == ZNGI_RESDIM_2DMSARRAY || dim == ZNGI_RESDIM_CUBEARRAY) {
         key.srvArrayed[slot / 32] |= 1u << (slot % 32);
      }
   }
   layout.srvImageBase = (uint8)next;
   next += images;
   layout.srvBufferBase = (uint8)next;
   next += buffers;
   layout.samplerBase = (uint8)next;
   next += (uint32)__builtin_popcount(scan.samplers);
   uint32 firstRange = 0, secondRange = 0;
   for (uint32 slot = 0; slot < ZNGISCAN_MAX_UAVS; slot++) {
      uint32 dim = scan.uavDim[slot];
      if (dim == ZNGI_RESDIM_UNKNOWN) {
         continue;
      }
      if (IsBufferDim(dim)) {
         key.uavSecondRange |= 1ull << slot;
         secondRange++;
      } else {
         key.uavBound |= 1ull << slot;
         key.uavFormat[slot] = (uint8)UavFormat(usage.uavReturn[slot]);
         firstRange++;
      }
   }
   layout.uavBase = (uint8)next;
   next += firstRange;
   layout.uavSecondBase = (uint8)next;
   next += secondRange;
   layout.uavCounterBase = (uint16)next;
   key.uavCounter = scan.uavCounters;

   if (stage == ZNGI_KIND_VERT) {
      memset(key.inputFormatClass, 1, sizeof key.inputFormatClass);
      key.vertexInputPresent = ~0u;
   } else if (stage == ZNGI_KIND_FRAG) {
      memset(key.fragOutFormatClass, 1, sizeof key.fragOutFormatClass);
      key.rtBound = 0xFF;
   } else if (stage == ZNGI_KIND_HULL || stage == ZNGI_KIND_DOMA) {
      key.regMask = ~0u;
      key.patchRegCount = 32;
   }
   memset(key.srvBound, 0xFF, sizeof key.srvBound);
   key.captureUav = -1;

   ZNGI2SpirvDeviceFeatures features = SoftwareDevice();
   SpirvWords words = ZNGI2Spirv_Translate(1, stage, zngi.data(), &scan, &layout, &key, sig,
                                           NULL, &features);
   if (words.wordCount == 0) {
      free(words.words);
      *error = "translation into SPIR-V failed";
      return false;
   }
   spirv->assign(words.words, words.words + words.wordCount);
   free(words.words);
   return true;
}

#endif /* SHADERCC_SPIRV_STEP */

} // namespace

bool
ShaderCC_HasSpirv(void)
{
#ifdef SHADERCC_SPIRV_STEP
   return true;
#else
   return false;
#endif
}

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
#ifdef SHADERCC_SPIRV_STEP
      std::string why;
      result.ok = ToSpirv(result.zngi, program.stage, &signature, &result.spirv, &why);
      if (!result.ok) {
         result.error = why + capture.Detail();
      }
#else
      result.ok = false;
      result.error = "no SPIR-V: this build has no ZNGI-to-SPIR-V translator";
#endif
   }
   ShaderParse_FreeSM4(&program);
   return result;
}
