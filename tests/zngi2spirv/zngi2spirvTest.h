/*
 * Helpers of the translator tests: programs written with the ZNGI
 * emitter, scanned and translated with a device and a variant key of the
 * test's choosing, and a few operand shorthands.
 */
#pragma once

#include "hostops/shim/zngi2spirv.h"
#include "lib/zngi/zngiParse.h"
#include "public/qelMemMgr.h"
#include "public/zngiEmit.h"
#include "public/zngiScan.h"

#include "tests/spirv/spirvTestUtil.h"

#include "tools/shadercc/softwareDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace z2stest {

using ProgramWords = std::vector<uint32>;

/* A device like the software one: every feature the translator can use natively. */
inline ZNGI2SpirvDeviceFeatures
Device()
{
   // Returned by value, so a test can switch single features on or off in its own copy.
   return ShaderCC_SoftwareDeviceFeatures();
}

/* A key that binds everything a program declares. */
inline ZNGI2SpirvVariantKey
Key(uint32 stage)
{
   ZNGI2SpirvVariantKey k;
   // Everything not set below is zero, UAVs included: a test that declares one sets uavBound and
   // uavFormat itself, as RunCases does.
   memset(&k, 0, sizeof k);
   if (stage == ZNGI_KIND_VERT) {
      memset(k.inputFormatClass, 1, sizeof k.inputFormatClass);
   }
   k.captureUav = -1;
   memset(k.srvBound, 0xFF, sizeof k.srvBound);
   // One bit per slot: all 32 vertex inputs here, and eight render targets in the next line.
   k.vertexInputPresent = ~0u;
   k.rtBound = 0xFF;
   memset(k.fragOutFormatClass, 1, sizeof k.fragOutFormatClass);
   k.patchRegCount = 32;
   return k;
}

// The bases leave a separate range for each kind: 16 to 47 images, 48 to 79 buffers, 80 to 95
// samplers, 96 to 111 and 112 to 119 UAVs, 120 to 127 counters, and vertex fetch from 128.
// Descriptor sets built by the tests must use the same numbers.
inline ZNGI2SpirvBindingLayout
Layout()
{
   ZNGI2SpirvBindingLayout l;
   memset(&l, 0, sizeof l);
   l.srvImageBase = 16;
   l.srvBufferBase = 48;
   l.samplerBase = 80;
   l.uavBase = 96;
   l.uavSecondBase = 112;
   l.uavCounterBase = 120;
   l.vertexFetchBase = 128;
   return l;
}

/* Finishes and destroys the emitter; the program's words. */
inline ProgramWords
Finish(ZNGIEmitter *e)
{
   ZNGIEmitResult result;
   memset(&result, 0, sizeof result);
   ZNGIEmit_Finish(e, &result, nullptr);
   ZNGIEmit_Destroy(e);
   // The length comes from the program's own first word, and the words must be copied before
   // ZNGIEmit_FreeProgram releases them.
   uint32 n = ZNGI_HEADER_LEN(result.words[0]) + ZNGI_HEADER_BODY_LEN(result.words[0]);
   ProgramWords w(result.words, result.words + n);
   ZNGIEmit_FreeProgram(result.words);
   StateRef_FreeTable(&result.stateRefs);
   return w;
}

/* Scans and translates a program. */
inline spirvtest::Words
Translate(uint32 stage,
          const ProgramWords &program,
          const ZNGI2SpirvVariantKey &key,
          const ZNGI2SpirvDeviceFeatures &features = Device(),
          const ZNGI2SpirvBindingLayout &layout = Layout(),
          const uint8 *sigComponents = nullptr)
{
   // The scan has to come first, because both the signature step and the translator work from its
   // result.
   ZNGIScanInfo scan;
   EXPECT_TRUE(ZNGIScan_Program(program.data(), stage, &scan, nullptr, nullptr));
   uint32 out[4];
   ZNGIScan_ApplySignature(nullptr, stage, &scan, out);
   uint8 sig[16] = {};
   if (sigComponents != nullptr) {
      // sigComponents must point at 16 bytes; without it the translator gets all zeros.
      memcpy(sig, sigComponents, sizeof sig);
   }
   const uint32 offsets[3] = {0, 0, 0};
   // Callers test wordCount, where zero means that nothing was translated.
   return spirvtest::Words(ZNGI2Spirv_Translate(7, stage, program.data(), &scan, &layout, &key, sig,
                                                offsets, &features));
}

inline ZNGIOperand
Reg(uint32 file, int32 index, uint32 mask = ZNGI_MASK_XYZW)
{
   ZNGIOperand op = ZNGIEmit_MakeRegister(file, index);
   // Only the four component bits are kept.
   op.mask = mask & 0xF;
   return op;
}

// Names a temporary by number without reserving it; the program must have covered the index with
// ZNGIEmit_AllocTemps.
inline ZNGIOperand
Temp(int32 index, uint32 mask = ZNGI_MASK_XYZW)
{
   return Reg(ZNGI_FILE_TEMP, index, mask);
}

inline ZNGIOperand
ImmU(ZNGIEmitter *e, uint32 x, uint32 y, uint32 z, uint32 w)
{
   // The bits go in unchanged, so this is also the way to pass an exact NaN pattern.
   const uint32 v[4] = {x, y, z, w};
   return ZNGIEmit_MakeImmOperand(e, v, 4, ZNGI_IMM_UINT32, TRUE);
}

inline ZNGIOperand
ImmF(ZNGIEmitter *e, float x, float y, float z, float w)
{
   const float v[4] = {x, y, z, w};
   return ZNGIEmit_ImmFloat(e, 4, v);
}

inline void
Emit(ZNGIEmitter *e, uint32 opcode, std::initializer_list<ZNGIOperand> dst,
     std::initializer_list<ZNGIOperand> src, ZNGIInstrExtra extra = ZNGIInstrExtra{})
{
   // The operand arrays behind the lists live only until this call returns. The counts come from
   // the lists, so {} stands for no operands, as with END.
   ZNGIEmit_Instruction(e, opcode, (uint32)dst.size(), dst.begin(), (uint32)src.size(), src.begin(),
                        extra);
}

}  // namespace z2stest
