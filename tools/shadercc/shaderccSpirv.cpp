/*
 * The SPIR-V step of shadercc (see shadercc.h): the ZNGI program scanned,
 * every resource it declares bound from binding 0 upward, and translated
 * for a device like the software one.
 */
#include "tools/shadercc/shadercc.h"

#include <cstdlib>
#include <cstring>

#include "hostops/shim/shim3d.h"
#include "hostops/shim/zngi2spirv.h"
#include "tools/shadercc/softwareDevice.h"
#include "public/svga3d_formats.h"

/*
 * Bindings from 0 upward (constant files, constant buffers, image and
 * buffer resources, samplers, the two UAV ranges, UAV counters) and a key
 * that binds everything the program declares, as the shim binds its own
 * modules.
 */
bool
ShaderCC_ToSpirv(const uint32 *zngi, uint32 stage, const ZNGIGuestSignature *signature,
                 std::vector<uint32> *spirv, std::string *error)
{
   ZNGIScanInfo scan;
   ZNGIResourceUsage usage;
   memset(&usage, 0, sizeof usage);
   if (!ZNGIScan_Program(zngi, stage, &scan, NULL, &usage)) {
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
   ZNGISCAN_FOR_EACH_DECLARED(slot, scan.resourceDim, ZNGISCAN_MAX_RESOURCES) {
      (ZNGI_IsBufferDim(scan.resourceDim[slot]) ? buffers : images)++;
   }
   layout.srvImageBase = (uint8)next;
   next += images;
   layout.srvBufferBase = (uint8)next;
   next += buffers;
   layout.samplerBase = (uint8)next;
   next += (uint32)__builtin_popcount(scan.samplers);
   uint32 firstRange = 0, secondRange = 0;
   ZNGISCAN_FOR_EACH_DECLARED(slot, scan.uavDim, ZNGISCAN_MAX_UAVS) {
      (ZNGI_IsBufferDim(scan.uavDim[slot]) ? secondRange : firstRange)++;
   }
   layout.uavBase = (uint8)next;
   next += firstRange;
   layout.uavSecondBase = (uint8)next;
   next += secondRange;
   layout.uavCounterBase = (uint16)next;
   Shim3D_KeyBindingAllDeclared(stage, &scan, &usage, &key);

   ZNGI2SpirvDeviceFeatures features = ShaderCC_SoftwareDeviceFeatures();
   SpirvWords words = ZNGI2Spirv_Translate(1, stage, zngi, &scan, &layout, &key, sig,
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


bool
ShaderCC_HasSpirv(void)
{
   return true;
}
