/*
 * zngiScan.h --
 *
 *    The interface summary of a ZNGI program, gathered in one pass before
 *    the program is translated to SPIR-V: which input and output registers
 *    exist and which semantic each component carries, the highest register
 *    of each file, the constant buffers, resources, samplers and UAVs and
 *    how they are accessed, dynamic indexing, calls, sample-rate shading
 *    and discards. ZNGIScan_ApplySignature then completes the record with
 *    what only the guest shader's signature knows and normalises the
 *    per-component semantics.
 *
 *    The scan reads programs whose contents come from guest shaders: every
 *    register number that indexes a table of the record is checked in
 *    every build before it is used.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/sm4Signature.h"
#include "public/zngi.h"

#include <bit>
#include <cstring>

#define ZNGISCAN_MAX_REGS 32u
#define ZNGISCAN_MAX_RESOURCES 128u
#define ZNGISCAN_MAX_UAVS 64u
#define ZNGISCAN_MAX_CBS 16u
#define ZNGISCAN_MAX_PAIRS 128u
#define ZNGISCAN_MAX_INTERFACES 256u
#define ZNGISCAN_NO_SAMPLER 255u

/* Index-range groups: inputs, outputs and output control points, patch constants. */
struct ZNGIScanRangeBounds {
   uint8 min;  /* first register; 255 when none */
   uint8 end;  /* last register + 1 */
   uint8 mask; /* union of masks */
};

struct ZNGIScanInfo {
   uint32 programLength;
   uint8 inSemantic[ZNGISCAN_MAX_REGS][4];  /* ZNGISemantic; ZNGI_SEM_NONE */
   uint8 outSemantic[ZNGISCAN_MAX_REGS][4];
   uint32 inRegs;             /* also hull/domain control points, patch constants */
   uint32 outRegs;            /* outside a hull control-point phase */
   uint32 controlPointInRegs; /* INPUT_CONTROL_POINT in the DEFAULT section */
   uint32 cpPhaseOutRegs;     /* OUT in a hull control-point phase */
   uint32 genericInRegs;      /* pixel programs, after ApplySignature */
   uint32 tempArrays;         /* highest TEMPX array + 1 */
   uint32 properties;         /* bit p: a PROPERTY of id p */
   uint32 comparisonResources[ZNGISCAN_MAX_RESOURCES / 32];
   int16 maxIndex[ZNGI_NUM_FILES]; /* -1 when none; IMM and IMMX count blocks */
   uint16 cbDeclared;
   uint16 cbDynamic;
   uint16 cbSize[ZNGISCAN_MAX_CBS];
   uint16 samplers;
   uint32 callCount;
   uint32 callcCount;
   uint32 subroutineCount;
   uint8 resourceDim[ZNGISCAN_MAX_RESOURCES];
   uint8 uavDim[ZNGISCAN_MAX_UAVS];
   uint8 gsOutputTopology;
   uint8 tessDomain;
   uint8 gsStreams;
   uint8 hasControlPointPhase;
   uint8 inRelative;
   uint8 outRelative;
   uint8 patchConstRelative;
   uint8 controlPointRelative;
   uint8 usesSamplePos;
   uint8 usesDiscard;
   uint8 sampleInfoRasterizer;
   uint8 samplePosRasterizer;
   uint8 hasFunctions;
   uint8 sampleRate;
   uint8 usesDoubles;         /* a double opcode or immediate, or the double-precision property */
   uint64 uavsUsed;
   uint64 uavCounters;
   uint64 uavAtomics;
   uint64 indexRangeFiles;
   uint32 outControlPointRegs;
   ZNGIScanRangeBounds indexRangeBounds[3];
};

struct ZNGIResourcePair {
   uint8 resource;
   uint8 sampler; /* ZNGISCAN_NO_SAMPLER when none seen */
   uint8 comparison;
};

struct ZNGIResourceUsage {
   uint8 resourceReturn[ZNGISCAN_MAX_RESOURCES];
   ZNGIResourcePair pairs[ZNGISCAN_MAX_PAIRS];
   uint32 pairCount;
   uint32 resourcesUsed[ZNGISCAN_MAX_RESOURCES / 32];
   uint8 uavReturn[ZNGISCAN_MAX_UAVS];
};

struct ZNGIInterfaceEntry {
   uint16 id;
   uint16 secondCount;
   uint16 tableCount;
};

struct ZNGIInterfaceUsage {
   ZNGIInterfaceEntry interfaces[ZNGISCAN_MAX_INTERFACES];
   uint32 interfaceCount;
   uint32 functionTableCount;
};

/* The guest shader's signatures as the shim keeps them. */
struct ZNGIGuestSignature {
   uint32 numInputs;
   uint32 numOutputs;
   uint32 numPatchConstants;
   const SM4SignatureEntry *inputs;
   const SM4SignatureEntry *outputs;
   const SM4SignatureEntry *patchConstants;
};

/* Registers of a file from its maxIndex: 0 when the file is unused. */
static inline uint32
ZNGIScan_RegCount(int16 maxIndex)
{
   return maxIndex < 0 ? 0u : (uint32)maxIndex + 1u;
}

/*
 * The first slot from `from` on whose dimension (resourceDim or uavDim) is
 * declared, or `count` when none is: the table is read eight slots at a
 * time, so a walk over a mostly empty table skips it a word at a time.
 */
static inline uint32
ZNGIScan_NextDeclaredSlot(const uint8 *dims, uint32 count, uint32 from)
{
   static_assert(ZNGI_RESDIM_UNKNOWN == 0, "an undeclared slot is a zero byte");
   static_assert(std::endian::native == std::endian::little, "slot order is byte order");
   while (from < count) {
      if (count - from >= 8) {
         uint64 eight;
         memcpy(&eight, dims + from, sizeof eight);
         if (eight != 0) {
            return from + (uint32)(std::countr_zero(eight) / 8);
         }
         from += 8;
      } else if (dims[from] != ZNGI_RESDIM_UNKNOWN) {
         return from;
      } else {
         from++;
      }
   }
   return count;
}

/* Every declared slot of a dimension table, in order. */
#define ZNGISCAN_FOR_EACH_DECLARED(slot, dims, count)                           \
   for (uint32 slot = ZNGIScan_NextDeclaredSlot((dims), (count), 0); slot < (count); \
        slot = ZNGIScan_NextDeclaredSlot((dims), (count), slot + 1))

/*
 * Scans the program. FALSE when the header is bad or the kind is not the
 * expected one, for an opcode above 170, a RES declaration above slot 127
 * or an IN source without relative index above register 31. usage and
 * resources may be NULL.
 */
Bool ZNGIScan_Program(const uint32 *words, uint32 kind, ZNGIScanInfo *info,
                      ZNGIInterfaceUsage *usage, ZNGIResourceUsage *resources);

/*
 * Completes the scan with the guest signature (may be NULL) and normalises
 * the semantics; outComponents (128 bits: register * 4 + component) gets
 * the output components of a hull program's signature.
 */
void ZNGIScan_ApplySignature(const ZNGIGuestSignature *signature, uint32 kind,
                             ZNGIScanInfo *info, uint32 outComponents[4]);

/* Sets the input semantic of the masked components of a register. */
void ZNGIScan_SetComponents(ZNGIScanInfo *info, uint32 reg, uint32 mask, uint32 semantic);

/*
 * Rewrites count component semantics (4 per register) to the classes the
 * SPIR-V side matches and returns the mask of registers still GENERIC.
 */
uint32 ZNGIScan_CompactSlots(uint8 *semantics, uint32 count, Bool vertex);
