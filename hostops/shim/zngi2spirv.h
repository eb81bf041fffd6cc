/*
 * zngi2spirv.h --
 *
 *    The ZNGI-to-SPIR-V translator: one ZNGI program, for one pipeline
 *    variant, into one SPIR-V 1.3 module for Vulkan.
 *
 *    The caller hands over the program with its scan record and three
 *    records of its own: the binding layout of the pipeline stage, the
 *    variant key (facts about bound resources, vertex formats, stream
 *    output and topology that change the generated code) and the device's
 *    features and limits. The result's words belong to the caller, who
 *    releases them with free(). A count of 0 (no words) means the shader
 *    could not be translated; nothing else survives the call.
 *
 *    Runs on the calling (render) thread; the only shared state are
 *    process-wide warn-once flags, which are not locked.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "hostops/shim/spirvEmit.h"
#include "public/zngi.h"
#include "public/zngiScan.h"

/* Constant files, in the order of the layout's sizes and bindings. */
enum ZNGI2SpirvConstFile : uint32 {
   ZNGI2SPIRV_CONST_FLOAT = 0,
   ZNGI2SPIRV_CONST_SCRATCH = 1,
   ZNGI2SPIRV_CONST_BOOL = 2,
   ZNGI2SPIRV_CONST_INT = 3,
   ZNGI2SPIRV_CONST_EXTRA = 4,
   ZNGI2SPIRV_NUM_CONST_FILES = 5,
};

/* Binding numbers and constant-file sizes of one pipeline stage. */
struct ZNGI2SpirvBindingLayout {
   uint16 constFileSize[ZNGI2SPIRV_NUM_CONST_FILES];   /* vec4 elements, 0: absent */
   uint8 constFileBinding[ZNGI2SPIRV_NUM_CONST_FILES];
   uint8 srvImageBase;
   uint8 srvBufferBase;
   uint8 samplerBase;
   uint8 uavBase;
   uint8 uavSecondBase;
   uint16 uavCounterBase;
   uint16 vertexFetchBase;
};

static_assert(sizeof(ZNGI2SpirvBindingLayout) == 24, "binding layout is 24 bytes");

/* One stream-output declaration entry. */
struct ZNGI2SpirvStreamOutputEntry {
   uint8 buffer;   /* 0..3 */
   uint8 reg;      /* below 32, or 255 for a gap */
   uint8 mask;     /* 1..15 */
   uint8 stream;   /* 0..3 */
};

#define ZNGI2SPIRV_MAX_SO_ENTRIES 512u

struct ZNGI2SpirvStreamOutput {
   uint32 entryCount;
   uint8 rasterizedStream;   /* above 3: none */
   uint8 pad;
   uint16 stride[4];         /* bytes, per buffer */
   ZNGI2SpirvStreamOutputEntry entries[ZNGI2SPIRV_MAX_SO_ENTRIES];
};

#define ZNGI2SPIRV_MAX_FETCHED 8u

/* The backend's per-pipeline facts that change the generated code. */
struct ZNGI2SpirvVariantKey {
   union {
      uint8 inputFormatClass[32];   /* vertex: 0, 1 float, 2 int, 3 uint */
      struct {
         uint8 pad0[8];
         uint16 forcedCoverage;     /* non-zero: the coverage input reads this */
         uint8 rasterSampleCount;
         uint8 rasterPatternCount;
         uint8 pad1;
         uint8 srgbTargets;         /* bit r: target r is sRGB */
         uint8 alphaReplicateTargets;
         uint8 pad2[17];
      } frag;
   };
   uint32 perControlPointPatchRegs;  /* patch registers addressed per control point */
   /* Vertex inputs fetched from texel buffers. */
   uint8 fetchedCount;
   uint8 fetchedReg[ZNGI2SPIRV_MAX_FETCHED];
   uint8 fetchedSlot[ZNGI2SPIRV_MAX_FETCHED];
   uint8 slotPerVertex[ZNGI2SPIRV_MAX_FETCHED];
   uint8 pad3[3];
   uint32 slotStepRate[ZNGI2SPIRV_MAX_FETCHED];
   uint32 srvBound[4];
   uint32 combinedSampler;           /* 0 separate, 1 one combined image-sampler */
   uint32 srvSamplePos[4];
   uint32 srvMultisampled[4];
   uint32 srvArrayed[4];
   uint32 srvUnorm[4];
   uint32 srvMinLod[4];
   uint16 soEntryCount;
   uint8 pointList;                  /* 1: points are drawn */
   uint8 driverConstants;            /* 1: the entry's driver-constant offsets are given */
   uint8 pushConstFiles;             /* bit f: constant file f is a push constant */
   int8 captureUav;                  /* -1: none */
   uint16 pushConstOffset;
   uint8 uavFormat[64];              /* surface format code; 0: no UAV bound */
   uint64 uavVec4;
   uint64 uavBound;
   uint64 uavSecondRange;
   uint64 uavCounter;
   const ZNGI2SpirvStreamOutput *streamOutput;   /* NULL when none */
   /* Interface facts. */
   uint32 vertexInputPresent;        /* vertex registers fed by the layout */
   uint32 forceW;                    /* vertex registers whose w reads 1.0 */
   uint32 missingInputs[4];          /* 128 bits: input components not provided */
   uint8 rtBound;                    /* fragment: render targets bound */
   uint8 rtFull;                     /* fragment: targets written as a full vec4 */
   uint8 dualSource;
   uint8 writePointSize;
   uint8 fragOutFormatClass[8];      /* 1 float, 2 int, 3 uint */
   uint32 regMask;                   /* point-coordinate or control-point registers */
   uint32 patchRegCount;
   uint32 patchRegMask;
   uint32 patchLocationOffset;
   uint32 patchComponents[4];
};

/* Device capabilities, workarounds and limits; the translator only reads it. */
struct ZNGI2SpirvDeviceFeatures {
   uint8 float64;
   uint8 int64;
   uint8 drawParameters;
   uint8 floatControls;
   uint8 unnamed;
   uint8 a8Format;
   uint8 vendorWorkarounds;
   uint8 negateBySubtraction;
   uint8 floatToIntRangeFix;
   uint8 shaderOutputLayer;          /* Layer written by vertex and domain shaders */
   uint8 shaderOutputViewportIndex;  /* ViewportIndex written by vertex and domain shaders */
   uint8 pad[1];
   uint32 vertexInputAttributes;
   uint32 largestAttributeOffset;
   uint32 vertexOutputComponents;
   uint32 fragmentOutputAttachments;
   uint32 fragmentInputComponents;
   uint32 geometryInputComponents;
   uint32 geometryTotalOutputComponents;
   uint32 geometryOutputVertices;
   uint32 geometryOutputComponents;
   uint32 geometryInstances;
   uint32 tessellationFactor;
   uint32 patchSize;
   uint32 hullInputComponents;
   uint32 hullOutputComponents;
   uint32 hullPatchOutputComponents;
   uint32 hullTotalOutputComponents;
   uint32 domainInputComponents;
   uint32 domainOutputComponents;
   uint32 soStride;
   uint32 soBuffers;
   uint32 soStreamDataSize;
   uint32 soBufferDataSize;
   uint8 ownInstructionSet;
   uint8 boundsCheckConstantBuffers;
   uint8 demote;
   uint8 doubleFractByFloor;
   uint8 movcByMasks;
   uint8 flushDenormalsBeforeRounding;
   uint8 denormPreserve;
   uint8 pad2;
};

/*
 * Translates a program. driverConstOffsets (three vec4 indexes into the
 * "extra" constant file) is read only when the key asks for them.
 * sigComponents holds a four-bit component mask for each of 32 registers.
 */
SpirvWords ZNGI2Spirv_Translate(uint32 shaderId, uint32 stage, const ZNGIProgram *program,
                                const ZNGIScanInfo *scan,
                                const ZNGI2SpirvBindingLayout *layout,
                                const ZNGI2SpirvVariantKey *key, const uint8 sigComponents[16],
                                const uint32 *driverConstOffsets,
                                const ZNGI2SpirvDeviceFeatures *features);

/* The features record of the shim's own host shaders: no limits. */
void ZNGI2Spirv_HostShaderFeatures(ZNGI2SpirvDeviceFeatures *features);
