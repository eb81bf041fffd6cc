/*
 * Internals of the shader model 4 and 5 translator, shared by its three
 * files: shaderTransSM4 (entry, sections, declarations), shaderTransSM4Operand
 * (operands and enumerations) and shaderTransSM4Inst (instructions).
 */
#pragma once

#include "lib/stateFFP/shaderTransSM4.h"

#include "base/log.h"
#include "base/util.h"

#define SM4T_MAX_INPUTS 32u
#define SM4T_MAX_PENDING_OUTPUTS 128u
#define SM4T_MAX_RESOURCES 128u
#define SM4T_MAX_UAVS 64u
#define SM4T_NUM_PHASES 5u
#define SM4T_CALL_DEPTH 32
#define SM4T_MAX_TRACKED_LABELS 1024u

/* One output declaration collected by a section's declaration pass. */
struct SM4PendingOutput {
   uint32 semantic; /* ZNGISemantic */
   uint32 semanticIndex;
   uint32 reg;
   uint8 mask;
   uint8 stream;
};

/* The state of one translation, zeroed at its start up to its lists. */
struct SM4TransState {
   ZNGIEmitter *emitter;
   uint32 stage;
   ZNGIOperand inputs[SM4T_MAX_INPUTS];
   ZNGIOperand inputCoverageMask;
   ZNGIOperand primitiveId;
   ZNGIOperand gsInstanceId;
   ZNGIOperand outputControlPointId;
   ZNGIOperand forkInstanceId;
   ZNGIOperand joinInstanceId;
   ZNGIOperand domainPoint;
   ZNGIOperand threadId;
   ZNGIOperand threadGroupId;
   ZNGIOperand threadIdInGroup;
   ZNGIOperand threadIdInGroupFlattened;
   ZNGIOperand callDepthCounter[SM4T_NUM_PHASES]; /* file NULL until set up */
   uint32 frontFaceReg;
   uint32 frontFaceMask; /* 0: no is-front-face input */
   ZNGIOperand outputDepth;
   ZNGIOperand outputCoverageMask;
   uint32 pendingOutputCount;
   uint32 resourceDim[SM4T_MAX_RESOURCES]; /* guest dimension of typed t declarations */
   uint32 uavDim[SM4T_MAX_UAVS];           /* guest dimension of typed u declarations */
   uint32 tempBase;
   uint8 subroutineOpen;
   uint8 currentStream;
   uint8 sm4Option;
   uint32 subroutineCount;
   uint32 definedLabelCount;

   /* From here on, lists read only below their counts: not zeroed. */
   SM4PendingOutput pendingOutputs[SM4T_MAX_PENDING_OUTPUTS];
   /* Labels defined so far: a later call could not be resolved to them. */
   uint32 definedLabels[SM4T_MAX_TRACKED_LABELS];
};

/*
 * A translation failure caused by the guest program: logged in the debug
 * build like the other front-end refusals, then FALSE to the caller.
 */
void SM4Trans_Report(const char *routine, int line);

#define SM4T_FAIL()                                                            \
   do {                                                                        \
      SM4Trans_Report(__func__, __LINE__);                                     \
      return FALSE;                                                            \
   } while (0)

#define SM4T_CHECK(cond)                                                       \
   do {                                                                        \
      if (__builtin_expect(!(cond), 0)) {                                      \
         SM4T_FAIL();                                                          \
      }                                                                        \
   } while (0)

/* Room for one more immediate register (two doubles take one of their own). */
static inline Bool
SM4Trans_ImmediateRoom(const SM4TransState *state)
{
   return state->emitter->immCount + 1 < ZNGIEMIT_MAX_IMMEDIATES;
}

/*
 * Operands and enumerations (shaderTransSM4Operand).
 */

/* The destination operand `i` of an instruction. */
Bool SM4Trans_ConvertDst(SM4TransState *state, const SM4Instruction *inst, uint32 i,
                         ZNGIOperand *out);
/* The source operand `i`; zngiOpcode tells a GATHER4 from the rest. */
Bool SM4Trans_ConvertSrc(SM4TransState *state, const SM4Instruction *inst, uint32 i,
                         uint32 zngiOpcode, ZNGIOperand *out);

/* Guest system value -> ZNGI semantic and its index (the register where it counts). */
Bool SM4Trans_SystemValue(uint32 systemValue, uint32 reg, uint32 *semantic, uint32 *index);
uint32 SM4Trans_Interpolation(uint32 mode);
uint32 SM4Trans_ResourceDim(uint32 dim);
uint32 SM4Trans_ReturnType(uint32 type);
uint32 SM4Trans_InputPrimitive(uint32 primitive);
uint32 SM4Trans_OutputTopology(uint32 topology);
uint32 SM4Trans_TessDomain(uint32 domain);
uint32 SM4Trans_TessPartitioning(uint32 partitioning);
uint32 SM4Trans_TessOutputPrimitive(uint32 primitive);
/* The register file of an operand type with one or two indices; ZNGI_NUM_FILES for none. */
uint32 SM4Trans_RegisterFile(uint32 type);

/*
 * Instructions (shaderTransSM4Inst).
 */

/* The ZNGI opcode of a guest opcode: 0-170, or one of these two. */
#define SM4T_NO_INSTRUCTION 171u
#define SM4T_EXPANDED 172u
uint32 SM4Trans_ZNGIOpcode(uint32 opcode, uint32 subOpcode);

Bool SM4Trans_Instruction(SM4TransState *state, const SM4Instruction *inst);
