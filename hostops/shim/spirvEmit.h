/*
 * spirvEmit.h --
 *
 *    SpirvModule: builds one SPIR-V module in memory from calls made in any
 *    order. Each section of the logical layout has its own growable buffer,
 *    so a type, a decoration or a capability can be added in the middle of a
 *    function body; SpirvEmit_Finish concatenates the sections. The builder
 *    also keeps the structured control flow of the function being written.
 *
 *    Ids come from the module's SpirvShaderContext. Types and constants are
 *    de-duplicated through the context: a second request returns the first
 *    id. Writers of function bodies write section 15; while an auxiliary
 *    section is pushed, section 15's slot holds that section's buffer.
 *
 *    Sections live in pool 53. The finished words come from the C heap: the
 *    caller releases them with free().
 *
 *    Misuse (ids of 0, an instruction opened twice, a label in an open
 *    block, a branch without one, a construct of the wrong kind, a section
 *    stack overflow) is an assertion. One module is built by one thread.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "hostops/shim/spirvDynBuf.h"
#include "hostops/shim/spirvShaderContext.h"

#include <cstddef>

/* Sections, in the order of the finished module. */
enum SpirvSection : uint32 {
   SPIRV_SECTION_HEADER = 0,
   SPIRV_SECTION_CAPABILITY = 1,
   SPIRV_SECTION_EXTENSION = 2,
   SPIRV_SECTION_IMPORT = 3,
   SPIRV_SECTION_MEMORY_MODEL = 4,
   SPIRV_SECTION_ENTRY_POINT = 5,
   SPIRV_SECTION_EXECUTION_MODE = 6,
   SPIRV_SECTION_STRING = 7,
   SPIRV_SECTION_NAME = 8,
   SPIRV_SECTION_DECORATION = 9,
   SPIRV_SECTION_PRIVATE_IMPORT = 10,
   SPIRV_SECTION_BASIC_TYPE = 11,
   SPIRV_SECTION_CONSTANT = 12,
   SPIRV_SECTION_TYPE = 13,          /* images, arrays, structs, pointers, globals */
   SPIRV_SECTION_CONSTANT_ARRAY = 14,
   SPIRV_SECTION_FUNCTION = 15,      /* the main function */
   SPIRV_SECTION_AUX_FUNCTION_1 = 16,
   SPIRV_SECTION_AUX_FUNCTION_2 = 17,
   SPIRV_NUM_SECTIONS = 18,
};

#define SPIRV_MAGIC 0x07230203u
#define SPIRV_VERSION_1_3 0x10300u
#define SPIRV_GENERATOR 0x1234u
#define SPIRV_MAX_INSTRUCTION_WORDS 512u
#define SPIRV_SECTION_STACK_DEPTH 3u

enum SpirvControlKind : uint32 {
   SPIRV_CONTROL_LOOP = 0,
   SPIRV_CONTROL_SELECTION = 1,
   SPIRV_CONTROL_SWITCH = 2,
};

/* One open if, loop or switch. */
typedef struct SpirvEmitControlFrame {
   uint32 kind;   /* SpirvControlKind */
   uint32 spare;
   union {
      struct {
         uint32 headerLabel;
         uint32 continueLabel;
         uint32 mergeLabel;
         uint8 brokenOutDirectly;
      } loop;
      struct {
         uint32 elseLabel;   /* 0: no else */
         uint32 mergeLabel;
         uint8 elseEmitted;
      } selection;
      struct {
         uint32 wordPosition;   /* where the OpSwitch goes, in words */
         uint32 selector;
         SpirvDynBuf cases;     /* {u32 literal, u32 label} pairs */
         uint32 defaultLabel;   /* 0: none */
         uint32 mergeLabel;
      } sw;
   };
   uint8 pad[8];
} SpirvEmitControlFrame;

static_assert(sizeof(SpirvEmitControlFrame) == 64, "control frame is 64 bytes");

typedef struct SpirvEmitSavedSection {
   SpirvDynBuf buffer;   /* what stood in the slot of section 15 */
   uint32 section;
   uint8 blockOpen;
} SpirvEmitSavedSection;

typedef struct SpirvModule {
   SpirvShaderContext *context;
   SpirvDynBuf sections[SPIRV_NUM_SECTIONS];
   uint32 *cursor;   /* end of the open instruction; scratch when none is open */
   SpirvEmitSavedSection sectionStack[SPIRV_SECTION_STACK_DEPTH];
   uint32 currentFunctionSection;
   uint32 sectionStackDepth;
   SpirvDynBuf controlFrames;   /* SpirvEmitControlFrame, innermost last */
   uint8 blockOpen;
   /* The open instruction, read only below the cursor: last, and not cleared. */
   uint32 scratch[SPIRV_MAX_INSTRUCTION_WORDS];
} SpirvModule;

/* A fresh result id of the module's shader context. */
static inline uint32
SpirvEmit_NewId(SpirvModule *module)
{
   return SpirvShaderContext_NewId(module->context);
}

/* A finished module; the words are the caller's, released with free(). */
typedef struct SpirvWords {
   uint32 wordCount;
   uint32 *words;
} SpirvWords;

/* Life cycle. */
void SpirvEmit_Init(SpirvModule *module, SpirvShaderContext *context);
void SpirvEmit_Destroy(SpirvModule *module);
void SpirvEmit_Header(SpirvModule *module, uint32 version, uint32 generator);
/* Concatenates the sections (without section 10 when leaveOutPrivate). */
SpirvWords SpirvEmit_Finish(SpirvModule *module, Bool leaveOutPrivate);

/* Instruction composition through the scratch. */
void SpirvEmit_BeginInstruction(SpirvModule *module, uint32 opcode);
void SpirvEmit_AppendWord(SpirvModule *module, uint32 word);
void SpirvEmit_AppendString(SpirvModule *module, const char *text, size_t length);
void SpirvEmit_AppendCString(SpirvModule *module, const char *text);
void SpirvEmit_EndInstruction(SpirvModule *module, uint32 section);

/*
 * Direct writes: room for the header and operandCount operands in the
 * section; returns the operands, which the caller fills before any other
 * write to that section.
 */
uint32 *SpirvEmit_WriteInstruction(SpirvModule *module, uint32 section, uint32 opcode,
                                   uint32 operandCount);
/* Room for wordCount words of whole instructions, on the same terms. */
uint32 *SpirvEmit_ReserveWords(SpirvModule *module, uint32 section, uint32 wordCount);
void SpirvEmit_Instruction2(SpirvModule *module, uint32 section, uint32 opcode, uint32 a,
                            uint32 b);
void SpirvEmit_Instruction3(SpirvModule *module, uint32 section, uint32 opcode, uint32 a,
                            uint32 b, uint32 c);
void SpirvEmit_Instruction4(SpirvModule *module, uint32 section, uint32 opcode, uint32 a,
                            uint32 b, uint32 c, uint32 d);
/* Records a value id with its result type (contexts with id records only). */
void SpirvEmit_NoteResultType(SpirvShaderContext *context, uint32 opcode, uint32 resultType,
                              uint32 resultId);

/* Blocks and branches, into the current function section. */
void SpirvEmit_Label(SpirvModule *module, uint32 label);
void SpirvEmit_Branch(SpirvModule *module, uint32 target);
void SpirvEmit_BranchConditional(SpirvModule *module, uint32 condition, uint32 trueLabel,
                                 uint32 falseLabel);
/* Writes a block terminator without operands (OpReturn, OpKill, ...). */
void SpirvEmit_Terminator(SpirvModule *module, uint32 opcode);

/* Auxiliary function sections (16 and 17) written while the main body is open. */
void SpirvEmit_PushSection(SpirvModule *module, uint32 section);
void SpirvEmit_PopSection(SpirvModule *module);

/* Structured control flow. */
void SpirvEmit_If(SpirvModule *module, uint32 condition, Bool hasElse);
void SpirvEmit_Else(SpirvModule *module);
void SpirvEmit_EndIf(SpirvModule *module);
void SpirvEmit_Loop(SpirvModule *module);
void SpirvEmit_Break(SpirvModule *module);
void SpirvEmit_Continue(SpirvModule *module);
/*
 * The innermost construct's top level has just ended in a terminator (a
 * return, a kill): when that construct is a loop, the unreachable rest of
 * its body leaves through the merge block, as after a break.
 */
void SpirvEmit_LeaveLoopBody(SpirvModule *module);
void SpirvEmit_EndLoop(SpirvModule *module);
void SpirvEmit_Switch(SpirvModule *module, uint32 selector);
void SpirvEmit_Case(SpirvModule *module, uint32 literal);
void SpirvEmit_Default(SpirvModule *module);
void SpirvEmit_EndSwitch(SpirvModule *module);

/* Basic types (kinds 0..23). */
uint32 SpirvEmit_BasicTypeId(SpirvModule *module, uint32 kind);
void SpirvEmit_DeclareBasicTypes(SpirvModule *module, Bool declare64BitScalars);

/* De-duplicated scalar and vector constants. */
uint32 SpirvEmit_ConstantInt(SpirvModule *module, uint32 value, uint32 kind);
uint32 SpirvEmit_ConstantInt32(SpirvModule *module, int32 value);
uint32 SpirvEmit_ConstantUint32(SpirvModule *module, uint32 value);
uint32 SpirvEmit_ConstantFloat(SpirvModule *module, float value);
uint32 SpirvEmit_ConstantDouble(SpirvModule *module, double value);
uint32 SpirvEmit_ConstantUint64(SpirvModule *module, uint64 value);
uint32 SpirvEmit_ConstantFloat2(SpirvModule *module, float x, float y);
uint32 SpirvEmit_ConstantFloat3(SpirvModule *module, float x, float y, float z);
uint32 SpirvEmit_ConstantFloat4(SpirvModule *module, float x, float y, float z, float w);
uint32 SpirvEmit_ConstantInt4(SpirvModule *module, int32 x, int32 y, int32 z, int32 w);
uint32 SpirvEmit_ConstantDouble2(SpirvModule *module, double x, double y);
uint32 SpirvEmit_ConstantUint64x2(SpirvModule *module, uint64 x, uint64 y);
/*
 * A vector constant of any vector kind from 32-bit components. Components
 * of 64-bit kinds are widened (float64 from the float of the pattern,
 * uint64 zero-extended); those of bool kinds are true when non-zero.
 */
uint32 SpirvEmit_ConstantVector(SpirvModule *module, uint32 c0, uint32 c1, uint32 c2,
                                uint32 c3, uint32 kind);
uint32 SpirvEmit_ConstantZero(SpirvModule *module, uint32 kind);
uint32 SpirvEmit_ConstantOne(SpirvModule *module, uint32 kind);

/* Arrays, de-duplicated on their five inputs. */
SpirvArrayRecord SpirvEmit_TypeArrayRecord(SpirvModule *module, uint32 elementTypeId,
                                           uint32 stride, uint32 length, uint32 outerLength,
                                           uint32 storageClass);
uint32 SpirvEmit_TypeArray(SpirvModule *module, uint32 elementTypeId, uint32 stride,
                           uint32 length, uint32 outerLength, uint32 storageClass);
uint32 SpirvEmit_ConstantArray(SpirvModule *module, uint32 elementTypeId,
                               uint32 storageClass, uint32 count, const uint32 *ids);

/* Images and samplers. */
uint32 SpirvEmit_DeclareImageResource(SpirvModule *module, uint32 dimension,
                                      uint32 imageFormat, Bool arrayed,
                                      uint32 sampledTypeKind, Bool multisampled,
                                      Bool sampled);
/* The resource index of an image type id, 255 when there is none. */
uint32 SpirvEmit_FindResourceIndex(SpirvModule *module, uint32 imageTypeId);
const SpirvImageResource *SpirvEmit_GetImageResource(SpirvModule *module, uint32 index);
uint32 SpirvEmit_SurfaceFormatToImageFormat(uint32 surfaceFormat, Bool a8AsFourComponents);

/* A constant buffer: a Uniform block holding an array of vec4 or ivec4. */
typedef struct SpirvConstantBuffer {
   uint32 structTypeId;
   uint32 arrayTypeId;
   uint32 pointerToStructId;
   uint32 elementTypeId;
   uint32 elementPointerTypeId;
   uint32 variableId;
   uint32 zeroId;          /* the int32 constant 0 */
   uint32 length;          /* in elements */
} SpirvConstantBuffer;

static_assert(sizeof(SpirvConstantBuffer) == 32, "constant buffer record is 32 bytes");

void SpirvEmit_DeclareConstantBuffer(SpirvModule *module, SpirvConstantBuffer *out,
                                     const void *owner, uint32 elementKind,
                                     uint32 elementPointerTypeId, uint32 length,
                                     uint32 descriptorSet, uint32 binding);

/* Other declarations. */
uint32 SpirvEmit_TypePointer(SpirvModule *module, uint32 typeId, uint32 storageClass);
uint32 SpirvEmit_TypeStruct(SpirvModule *module, uint32 section, uint32 memberCount,
                            const uint32 *memberTypeIds);
void SpirvEmit_Decorate(SpirvModule *module, uint32 target, uint32 decoration,
                        uint32 literal);
uint32 SpirvEmit_String(SpirvModule *module, const char *text, size_t length);
void SpirvEmit_EntryPoint(SpirvModule *module, uint32 executionModel, uint32 interfaceCount,
                          const uint32 *interfaceIds);
void SpirvEmit_Extension(SpirvModule *module, const char *name);
uint32 SpirvEmit_ExtInstImport(SpirvModule *module, const char *name, Bool isPrivate);
void SpirvEmit_Capability(SpirvModule *module, uint32 capability);
