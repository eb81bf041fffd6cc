/*
 * zngi2spirv.cpp --
 *
 *    The translation entry: sets up the translator state, walks the
 *    program's tokens once (declarations, immediates, properties, hull
 *    sections, instructions), writes the module's preamble at the first
 *    instruction, closes the module with its entry point and execution
 *    modes, optionally validates it and hands the words to the caller.
 *
 *    A program that breaks a limit the translator checks (a guest count or
 *    index) is translated to the end without harm and then yields no
 *    module, like a location beyond the device limit.
 */

#include "hostops/shim/zngi2spirv.h"

#include "base/log.h"
#include "base/util.h"
#include "hostops/shim/spirvDebug.h"
#include "hostops/shim/zngi2spirvInt.h"
#include "lib/zngi/zngiOpcodes.h"
#include "public/qelConfig.h"

#include "spirv/unified1/spirv.hpp"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Turns one token program into an array of SPIR-V words. ZNGI2Spirv_Translate keeps the state on
// its stack: SetUp fills it, WriteModuleStart opens the main function, and the token loop hands
// each token to the handler for its kind. What the tokens before the first instruction gathered is
// what Preamble works from. Failed checks are recorded in the state while the walk goes on, and
// the end of the translation turns them into an empty result. The state borrows its lists from the
// thread, so each exit after SetUp has to go through ZNGI2SpirvState_Destroy.
Bool gWarnedDynamicLinking;
Bool gWarnedNoValidator;
uint64 gThrottlePointSize;

// Indexed by stage, in the same order as kExecutionModels. Each name must have four characters,
// because WriteModuleStart passes a fixed length of 4.
const char *const kStageNames[ZNGI_NUM_KINDS] = {"VERT", "FRAG", "GEOM", "HULL", "DOMA", "COMP"};
const uint32 kExecutionModels[ZNGI_NUM_KINDS] = {
   spv::ExecutionModelVertex, spv::ExecutionModelFragment, spv::ExecutionModelGeometry,
   spv::ExecutionModelTessellationControl, spv::ExecutionModelTessellationEvaluation,
   spv::ExecutionModelGLCompute,
};

/* "main" in an OpEntryPoint takes two words; the rest of the 512 are ids. */
constexpr uint32 kMaxEntryPointIds = SPIRV_MAX_INSTRUCTION_WORDS - 5;

// Ids start at 1, so 0 in a variable slot means that it is not declared yet. This makes the call
// repeatable: Declaration and Preamble may both ask for the variable and it is created once.
void
EnsureInvocationId(ZNGI2SpirvState *st)
{
   if (st->invocationVar == 0) {
      st->invocationVar = ZNGI2Spirv_DeclareBuiltIn(st, spv::BuiltInInvocationId, SPIRV_KIND_INT32,
                                                    spv::StorageClassInput);
   }
}

// The variable is private to the invocation and initialised to 0, so code that reads it before any
// store sees instance 0.
void
EnsurePhaseInstance(ZNGI2SpirvState *st)
{
   if (st->phaseInstanceVar == 0) {
      st->phaseInstanceVar = Z2S_Variable(st, spv::StorageClassPrivate,
                                          Z2S_Type(st, SPIRV_KIND_INT32),
                                          Z2S_ConstI(st, 0));
   }
}

// The slot remembers the variable between declarations, so a repeated declaration returns the
// first id. Outside a compute shader the translation is marked as failed, the slot stays untouched
// and the result is 0.
uint32
ZNGI2Spirv_DeclareComputeBuiltIn(ZNGI2SpirvState *st,
                                 uint32 *slot,
                                 uint32 builtIn,
                                 uint32 kind)
{
   if (!ZNGI2Spirv_Check(st, st->stage == ZNGI_KIND_COMP, "thread id outside a compute shader")) {
      return 0;
   }
   if (*slot == 0) {
      *slot = ZNGI2Spirv_DeclareBuiltIn(st, builtIn, kind, spv::StorageClassInput);
   }
   return *slot;
}

// Only records what was declared, per register; no SPIR-V is written here.
void
DclInterface(ZNGI2SpirvState *st,
             const ZNGIToken *t)
{
   uint32 w0 = t->word0;
   uint32 file = ZNGI_DCL_FILE(w0);
   uint32 first = ZNGI_DCL_FIRST(t->dcl.word1);
   uint32 last = ZNGI_DCL_LAST(t->dcl.word1);
   uint32 mask = ZNGI_DCL_MASK(w0);
   if (file == ZNGI_FILE_OUTPUT_CONTROL_POINT) {
      st->outputControlPointsDeclared = TRUE;
   }
   // The comparison relies on the fork and join section ids being the highest ones. Registers
   // declared in those sections do not enter the masks below.
   Bool forkJoin = st->stage == ZNGI_KIND_HULL && st->hullSection >= ZNGI_SECTION_HS_FORK_PHASE;
   // The range comes from the program, so the loop also stops at the size of the per-register
   // arrays.
   for (uint32 r = first; r <= last && r < Z2S_MAX_REGS; r++) {
      if (st->stage == ZNGI_KIND_FRAG && file == ZNGI_FILE_IN) {
         st->interpolation[r] = (uint8)ZNGI_DCL_INTERP(w0);
      }
      if (forkJoin) {
         continue;
      }
      if (file == ZNGI_FILE_OUT) {
         uint32 stream = ZNGI_SEMWORD_STREAM(t->dcl.semanticWord);
         // Masks are combined because several declarations may cover parts of one register: 0x3
         // followed by 0xC gives 0xF. Outputs are kept apart by stream.
         st->outputMask[stream][r] |= mask;
      } else if (file == ZNGI_FILE_INPUT_CONTROL_POINT) {
         st->icpMask[r] |= mask;
      }
   }
}

void
DclTempx(ZNGI2SpirvState *st,
         const ZNGIToken *t)
{
   // The low half of the dimension word is the array's number, and the last register gives the
   // size: a last index of 7 makes 8 vectors.
   uint32 array = t->dcl.dimWord & 0xFFFFu;
   uint32 count = ZNGI_DCL_LAST(t->dcl.word1) + 1;
   // SetUp sized tempxVar from the scan's array count, so this check also keeps the indexing below
   // in bounds.
   if (!ZNGI2Spirv_Check(st, array < st->tempxVar.size() && count <= 4096,
                         "indexable temp declaration")) {
      return;
   }
   // A repeated declaration that needs no more room keeps the existing variable; a longer one
   // makes a new variable and replaces the slot.
   if (st->tempxVar[array] != 0 && st->tempxCount[array] >= count) {
      return;
   }
   uint32 type = Z2S_ArrayType(st, Z2S_Type(st, SPIRV_KIND_VEC4), count);
   // The null constant as initialiser makes elements read as zero before the first write.
   uint32 init = ZNGI2SpirvState_NewId(st);
   SpirvEmit_Instruction2(&st->module, SPIRV_SECTION_TYPE, spv::OpConstantNull, type, init);
   st->tempxVar[array] = Z2S_Variable(st, spv::StorageClassPrivate, type, init);
   st->tempxCount[array] = count;
}

// Chooses by register file what a declaration creates. Where a stage is required, the check comes
// first in the condition, so a wrong stage fails the translation even if the variable exists
// already. The test for 0 then keeps a repeated declaration from making a second variable.
void
Declaration(ZNGI2SpirvState *st,
            const ZNGIToken *t)
{
   uint32 file = ZNGI_DCL_FILE(t->word0);
   Bool frag = st->stage == ZNGI_KIND_FRAG;
   switch (file) {
   case ZNGI_FILE_IN:
   case ZNGI_FILE_OUT:
   case ZNGI_FILE_INPUT_CONTROL_POINT:
   case ZNGI_FILE_INPUT_PATCH_CONSTANT:
   case ZNGI_FILE_OUTPUT_CONTROL_POINT:
      DclInterface(st, t);
      break;
   case ZNGI_FILE_OUTDEPTH:
   case ZNGI_FILE_OUTPUT_DEPTH_GREATER_EQUAL:
   case ZNGI_FILE_OUTPUT_DEPTH_LESS_EQUAL:
      if (ZNGI2Spirv_Check(st, frag, "depth output outside a pixel shader") &&
          st->fragDepthVar == 0) {
         st->fragDepthVar = ZNGI2Spirv_DeclareBuiltIn(st, spv::BuiltInFragDepth,
                                                      SPIRV_KIND_FLOAT32, spv::StorageClassOutput);
      }
      break;
   case ZNGI_FILE_OUTPUT_COVERAGE_MASK:
      if (ZNGI2Spirv_Check(st, frag, "coverage output outside a pixel shader") &&
          st->sampleMaskOutVar == 0) {
         // SPIR-V defines SampleMask as an array of integers with 32 samples to an element, hence
         // an array type of length 1 and not a plain integer.
         st->sampleMaskOutVar = ZNGI2Spirv_DeclareBuiltInType(
            st, spv::BuiltInSampleMask, Z2S_ArrayType(st, Z2S_Type(st, SPIRV_KIND_INT32), 1),
            spv::StorageClassOutput);
      }
      break;
   case ZNGI_FILE_INPUT_COVERAGE_MASK:
      // With forced coverage in the key no input variable is made, and that is not a failure.
      if (ZNGI2Spirv_Check(st, frag, "coverage input outside a pixel shader") &&
          st->key->frag.forcedCoverage == 0 && st->sampleMaskInVar == 0) {
         st->sampleMaskInVar = ZNGI2Spirv_DeclareBuiltInType(
            st, spv::BuiltInSampleMask, Z2S_ArrayType(st, Z2S_Type(st, SPIRV_KIND_INT32), 1),
            spv::StorageClassInput);
      }
      break;
   case ZNGI_FILE_PRIMID:
      ZNGI2Spirv_BuiltInVar(st, &st->primitiveIdVar, spv::BuiltInPrimitiveId);
      break;
   case ZNGI_FILE_INPUT_GS_INSTANCE_ID:
      if (ZNGI2Spirv_Check(st, st->stage == ZNGI_KIND_GEOM, "instance id outside a geometry shader") &&
          st->gsInstanceVar == 0) {
         st->gsInstanceVar = ZNGI2Spirv_DeclareBuiltIn(st, spv::BuiltInInvocationId,
                                                       SPIRV_KIND_INT32, spv::StorageClassInput);
      }
      break;
   case ZNGI_FILE_OUTPUT_CONTROL_POINT_ID:
      if (ZNGI2Spirv_Check(st, st->stage == ZNGI_KIND_HULL, "control point id outside a hull shader")) {
         // A hull shader's control point id is its invocation id, so it shares the variable that
         // Preamble ensures for each hull shader.
         EnsureInvocationId(st);
      }
      break;
   case ZNGI_FILE_INPUT_FORK_INSTANCE_ID:
   case ZNGI_FILE_INPUT_JOIN_INSTANCE_ID:
      if (ZNGI2Spirv_Check(st, st->stage == ZNGI_KIND_HULL, "phase instance outside a hull shader")) {
         EnsurePhaseInstance(st);
      }
      break;
   case ZNGI_FILE_INPUT_DOMAIN_POINT:
      if (ZNGI2Spirv_Check(st, st->stage == ZNGI_KIND_DOMA, "domain point outside a domain shader") &&
          st->tessCoordVar == 0) {
         st->tessCoordVar = ZNGI2Spirv_DeclareBuiltIn(st, spv::BuiltInTessCoord, SPIRV_KIND_VEC3,
                                                      spv::StorageClassInput);
      }
      break;
   case ZNGI_FILE_INPUT_THREAD_ID:
      // Vector kinds are the base kind plus components minus one, so adding 2 to the unsigned
      // base, 8, gives 10, a vector of three.
      ZNGI2Spirv_DeclareComputeBuiltIn(st, &st->globalIdVar, spv::BuiltInGlobalInvocationId,
                                       SPIRV_KIND_UINT32 + 2);
      break;
   case ZNGI_FILE_INPUT_THREAD_GROUP_ID:
      ZNGI2Spirv_DeclareComputeBuiltIn(st, &st->groupIdVar, spv::BuiltInWorkgroupId,
                                       SPIRV_KIND_UINT32 + 2);
      break;
   case ZNGI_FILE_INPUT_THREAD_ID_IN_GROUP:
      ZNGI2Spirv_DeclareComputeBuiltIn(st, &st->localIdVar, spv::BuiltInLocalInvocationId,
                                       SPIRV_KIND_UINT32 + 2);
      break;
   case ZNGI_FILE_INPUT_THREAD_ID_IN_GROUP_FLATTENED:
      ZNGI2Spirv_DeclareComputeBuiltIn(st, &st->localIndexVar, spv::BuiltInLocalInvocationIndex,
                                       SPIRV_KIND_UINT32);
      break;
   case ZNGI_FILE_RES:
   case ZNGI_FILE_UAV:
      ZNGI2Spirv_DclResource(st, t);
      break;
   case ZNGI_FILE_TEMPX:
      DclTempx(st, t);
      break;
   case ZNGI_FILE_THREAD_GROUP_SHARED_MEMORY:
      if (ZNGI2Spirv_Check(st, st->stage == ZNGI_KIND_COMP, "shared memory outside a compute shader")) {
         ZNGI2Spirv_DclShared(st, t);
      }
      break;
   // These files need no variable at their declaration. For temporaries, samplers and immediates
   // SetUp has already taken the counts from the scan.
   case ZNGI_FILE_CONST:
   case ZNGI_FILE_TEMP:
   case ZNGI_FILE_SAMP:
   case ZNGI_FILE_IMM:
   case ZNGI_FILE_IMMX:
   case ZNGI_FILE_CONSTINT:
   case ZNGI_FILE_CONSTBOOL:
   case ZNGI_FILE_CB:
   case ZNGI_FILE_CONSTSCRATCH:
      break;
   // An unknown file fails the translation; the log line keeps its number.
   default:
      Log("Declaration Type Not Yet Implemented: %u\n", file);
      ZNGI2Spirv_Fail(st, "declaration");
      break;
   }
}

// An array block becomes the one immediate constant buffer. Other blocks become one record per
// four values, which are numbered by their place in the list.
void
Immediates(ZNGI2SpirvState *st,
           const ZNGIToken *t)
{
   uint32 type = ZNGI_IMM_TYPE(t->word0);
   const uint32 *v = t->imm.values;
   uint32 n = t->imm.valueCount;
   // The loops below read four values at a time, so a length that is no multiple of four would run
   // past the block.
   if (!ZNGI2Spirv_Check(st, n % 4 == 0, "immediate block length")) {
      return;
   }
   if (type == ZNGI_IMM_ARRAY32) {
      // A second buffer is refused, as is an empty one. The limit counts 32-bit values, so 4096 of
      // them are 1024 rows.
      if (!ZNGI2Spirv_Check(st, st->icbVar == 0 && n != 0 && n <= 4096,
                            "immediate constant buffer")) {
         return;
      }
      uint32 rows = n / 4;
      std::vector<uint32> ids(rows);
      // The row constants are made before the composite, since SPIR-V wants the constituents of a
      // constant defined ahead of it.
      for (uint32 r = 0; r < rows; r++) {
         ids[r] = Z2S_ConstV(st, SPIRV_KIND_IVEC4, v[4 * r], v[4 * r + 1], v[4 * r + 2],
                             v[4 * r + 3]);
      }
      uint32 type4 = Z2S_ArrayType(st, Z2S_Type(st, SPIRV_KIND_IVEC4), rows);
      uint32 init = ZNGI2SpirvState_NewId(st);
      // The operand count covers the type, the result id and one id per row, so 8 values make 2
      // rows and 4 operands.
      uint32 *ops = SpirvEmit_WriteInstruction(&st->module, SPIRV_SECTION_TYPE,
                                               spv::OpConstantComposite, 2 + rows);
      ops[0] = type4;
      ops[1] = init;
      memcpy(&ops[2], ids.data(), rows * sizeof(uint32));
      // Unlike the indexable temporaries, this variable gets no initialiser. The composite's id is
      // kept in icbInit, and the variable holds the rows only after that constant has been stored
      // into it.
      st->icbVar = Z2S_Variable(st, spv::StorageClassPrivate, type4);
      st->icbInit = init;
      st->icbCount = rows;
      return;
   }
   for (uint32 g = 0; g < n; g += 4) {
      ZNGI2SpirvImm rec;
      // The raw bits stay next to the constant's id, whatever type the block has.
      memcpy(rec.values, v + g, sizeof rec.values);
      switch (type) {
      case ZNGI_IMM_FLT32:
         rec.kind = SPIRV_KIND_VEC4;
         rec.id = Z2S_ConstV(st, SPIRV_KIND_VEC4, v[g], v[g + 1], v[g + 2], v[g + 3]);
         break;
      // The three integer types share signed vectors; the bit patterns are the same, so nothing is
      // converted.
      case ZNGI_IMM_UINT32:
      case ZNGI_IMM_INT32:
      case ZNGI_IMM_BOOL:
         rec.kind = SPIRV_KIND_IVEC4;
         rec.id = Z2S_ConstV(st, SPIRV_KIND_IVEC4, v[g], v[g + 1], v[g + 2], v[g + 3]);
         break;
      case ZNGI_IMM_DOUBLE: {
         // The low word comes first: the words 0 and 0x3FF00000 combine to 0x3FF0000000000000,
         // which is 1.0. One group of four words holds two doubles.
         double d0 = std::bit_cast<double>((uint64)v[g] | (uint64)v[g + 1] << 32);
         double d1 = std::bit_cast<double>((uint64)v[g + 2] | (uint64)v[g + 3] << 32);
         if (st->features->float64) {
            rec.kind = SPIRV_KIND_DVEC2;
            rec.id = SpirvEmit_ConstantDouble2(&st->module, d0, d1);
         } else {
            /*
             * The emulated instructions convert every double source from
             * its bit pattern, so the immediate keeps the pattern too.
             */
            rec.kind = SPIRV_KIND_IVEC4;
            rec.id = Z2S_ConstV(st, SPIRV_KIND_IVEC4, v[g], v[g + 1], v[g + 2], v[g + 3]);
         }
         break;
      }
      default:
         ZNGI2Spirv_Fail(st, "immediate type");
         return;
      }
      // The position in the list is the immediate's number, so groups must be appended in program
      // order, across blocks too.
      st->imms.push_back(rec);
   }
}

// Checks each value before storing it; a rejected value leaves the default from SetUp or the
// earlier value in place and marks the translation as failed.
void
Property(ZNGI2SpirvState *st,
         const ZNGIToken *t)
{
   uint32 id = ZNGI_PROP_ID(t->word0);
   const uint32 *v = t->property.values;
   uint32 n = t->property.valueCount;
   const ZNGI2SpirvDeviceFeatures *f = st->features;
   // A property without values is treated as if it carried a 0.
   uint32 v0 = n > 0 ? v[0] : 0;
   Bool hullOrDomain = st->stage == ZNGI_KIND_HULL || st->stage == ZNGI_KIND_DOMA;
   switch (id) {
   case ZNGI_PROP_GS_INPUT_PRIMITIVE:
      if (!ZNGI2Spirv_Check(st, st->stage == ZNGI_KIND_GEOM && v0 <= ZNGI_PRIM_PATCH_32,
                            "geometry input primitive")) {
         return;
      }
      st->gsInputPrimitive = v0;
      static const uint32 kVertices[5] = {1, 2, 3, 4, 6};
      // Primitives 0 to 4 take their vertex count from the table. The ones after them are patches
      // whose count is the value minus 4: 5 gives 1 vertex and 36 gives 32.
      st->gsVerticesPerPrimitive = v0 <= 4 ? kVertices[v0] : v0 - 4;
      break;
   case ZNGI_PROP_GS_OUTPUT_PRIMITIVE: {
      uint32 stream = n > 1 ? v[1] : 0;
      if (!ZNGI2Spirv_Check(st, st->stage == ZNGI_KIND_GEOM && v0 <= 2 && stream <= 3,
                            "geometry output primitive")) {
         return;
      }
      st->gsOutputPrimitive = v0;
      // This keeps the highest stream number plus one, so stream 2 alone gives 3. Preamble adds
      // the streams capability once the number exceeds 1.
      if (stream + 1 > st->streamsInUse) {
         st->streamsInUse = stream + 1;
      }
      break;
   }
   case ZNGI_PROP_GS_MAX_OUTPUT_VERTICES:
      if (!ZNGI2Spirv_Check(st, st->stage == ZNGI_KIND_GEOM && v0 != 0, "geometry output vertices")) {
         return;
      }
      // Too many vertices are cut to the device limit with a log line, whereas most other limits
      // here fail the translation.
      if (v0 > f->geometryOutputVertices) {
         Log("zngi2spirv: Geometry output vertices (%u) are greater than device limits allow for "
             "geometry output vertices (%u)\n", v0, f->geometryOutputVertices);
         v0 = f->geometryOutputVertices;
      }
      st->gsMaxVertices = v0;
      break;
   case ZNGI_PROP_GS_INSTANCE_COUNT:
      if (ZNGI2Spirv_Check(st, st->stage == ZNGI_KIND_GEOM && v0 != 0 && v0 <= f->geometryInstances &&
                                  v0 <= 32,
                           "geometry instance count")) {
         st->gsInstances = v0;
      }
      break;
   case ZNGI_PROP_HS_MAX_TESS_FACTOR: {
      // The value is the bit pattern of a float. It is only compared with the device limit and not
      // kept; written as a negated greater-than, the test lets a NaN pass.
      float factor = std::bit_cast<float>(v0);
      ZNGI2Spirv_Check(st, st->stage == ZNGI_KIND_HULL && !(factor > (float)f->tessellationFactor),
                       "tessellation factor");
      break;
   }
   case ZNGI_PROP_HS_FORK_INSTANCE_COUNT:
   case ZNGI_PROP_HS_JOIN_INSTANCE_COUNT:
      if (ZNGI2Spirv_Check(st, st->stage == ZNGI_KIND_HULL && v0 <= 128, "phase instance count")) {
         st->forkJoinInstances = v0;
      }
      break;
   case ZNGI_PROP_INPUT_CONTROL_POINT_COUNT:
      if (ZNGI2Spirv_Check(st, hullOrDomain && v0 <= 32, "input control points")) {
         // A count of 0 is stored as 1, so later code has at least one control point to work with.
         st->inputControlPoints = v0 == 0 ? 1 : v0;
      }
      break;
   case ZNGI_PROP_OUTPUT_CONTROL_POINT_COUNT:
      if (ZNGI2Spirv_Check(st, st->stage == ZNGI_KIND_HULL && v0 <= 32 && v0 <= f->patchSize,
                           "output control points")) {
         st->outputControlPoints = v0 == 0 ? 1 : v0;
      }
      break;
   case ZNGI_PROP_TESS_DOMAIN:
      if (ZNGI2Spirv_Check(st, hullOrDomain && v0 <= 2, "tessellation domain")) {
         st->domain = v0;
      }
      break;
   case ZNGI_PROP_TESS_PARTITIONING:
      if (ZNGI2Spirv_Check(st, st->stage == ZNGI_KIND_HULL && v0 <= 3, "tessellation partitioning")) {
         st->partitioning = v0;
      }
      break;
   case ZNGI_PROP_TESS_OUTPUT_PRIMITIVE:
      if (ZNGI2Spirv_Check(st, st->stage == ZNGI_KIND_HULL && v0 <= 3, "tessellation output")) {
         st->tessOutput = v0;
      }
      break;
   case ZNGI_PROP_THREAD_GROUP_COUNT: {
      // Missing dimensions count as 1. The product has its own limit besides the single ones: 16
      // by 16 by 4 is 1024 and passes, 32 by 32 by 2 is 2048 and fails.
      uint32 x = v0, y = n > 1 ? v[1] : 1, z = n > 2 ? v[2] : 1;
      /* Every build refuses a group the device cannot run. */
      if (ZNGI2Spirv_Check(st, st->stage == ZNGI_KIND_COMP && x >= 1 && x <= 1024 && y >= 1 &&
                                  y <= 1024 && z >= 1 && z <= 64 && (uint64)x * y * z <= 1024,
                           "thread group size")) {
         st->localSize[0] = x;
         st->localSize[1] = y;
         st->localSize[2] = z;
      }
      break;
   }
   case ZNGI_PROP_FORCE_EARLY_DEPTH_STENCIL:
      st->earlyTests = 1;
      break;
   // These properties are accepted and change nothing in the module.
   case ZNGI_PROP_INDEX_RANGE:
   case ZNGI_PROP_FS_KIND:
   case ZNGI_PROP_REFACTORING_ALLOWED:
   case ZNGI_PROP_ENABLE_RAW_AND_STRUCTURED_BUFFERS:
   case ZNGI_PROP_ENABLE_DOUBLE_PRECISION_FLOAT_OPS:
      break;
   case ZNGI_NUM_PROPERTIES:
      ZNGI2Spirv_Fail(st, "property 19");
      break;
   // Other unknown ids are ignored and do not fail the translation.
   default:
      break;
   }
}

// Moves a hull shader from one section to the next. Each control-point, fork or join phase becomes
// a function of its own, with an entry in the phase list.
void
Section(ZNGI2SpirvState *st,
        const ZNGIToken *t)
{
   uint32 id = ZNGI_SECTION_ID(t->word0);
   if (!ZNGI2Spirv_Check(st, st->stage == ZNGI_KIND_HULL, "section outside a hull shader")) {
      return;
   }
   // The previous phase is ended while hullSection still names it, and before a new function is
   // begun. The last phase has no section after it, so ZNGI2Spirv_Translate ends that one.
   ZNGI2Spirv_EndHullPhase(st);
   st->hullSection = id;
   switch (id) {
   case ZNGI_SECTION_HS_DECLS:
      break;
   case ZNGI_SECTION_HS_CONTROL_POINT_PHASE:
   case ZNGI_SECTION_HS_FORK_PHASE:
   case ZNGI_SECTION_HS_JOIN_PHASE: {
      // The count is checked before the list is indexed. A control-point phase must be the first
      // phase and must be one the scan has seen.
      if (!ZNGI2Spirv_Check(st, st->phaseCount < Z2S_MAX_PHASES, "too many hull phases") ||
          !ZNGI2Spirv_Check(st, id != ZNGI_SECTION_HS_CONTROL_POINT_PHASE ||
                                   (st->scan->hasControlPointPhase && st->phaseCount == 0),
                            "control-point phase")) {
         return;
      }
      ZNGI2SpirvHSPhase *p = &st->phases[st->phaseCount++];
      p->function = ZNGI2SpirvState_NewId(st);
      p->instances = 1;
      // WriteModuleStart has already opened the main function and SPIR-V functions cannot nest, so
      // the auxiliary section is pushed before the phase's function is written.
      SpirvEmit_PushSection(&st->module, SPIRV_SECTION_AUX_FUNCTION_1);
      uint32 *ops = SpirvEmit_WriteInstruction(&st->module, SPIRV_SECTION_FUNCTION,
                                               spv::OpFunction, 4);
      ops[0] = st->context->voidTypeId;
      ops[1] = p->function;
      ops[2] = spv::FunctionControlMaskNone;
      ops[3] = Z2S_FunctionType(st, st->context->voidTypeId, 0);
      SpirvEmit_Label(&st->module, ZNGI2SpirvState_NewId(st));
      st->phaseOpen = TRUE;
      if (id != ZNGI_SECTION_HS_CONTROL_POINT_PHASE) {
         EnsurePhaseInstance(st);
         // An instance count belongs to the phase in which its property stands; clearing it here
         // keeps the previous phase's count from carrying over.
         st->forkJoinInstances = 0;
      }
      break;
   }
   default:
      Log("zngi2spirv: Unimplemented ZNGI section %u\n", id);
      break;
   }
}

/*
 * Geometry inputs that the vertex stage wrote to the vertex-data UAV: the
 * registers of the primitive's vertices, read into the input array.
 */
void
LoadCapturedInputs(ZNGI2SpirvState *st)
{
   ZNGI2SpirvInterface *in = &st->iface[Z2S_IFACE_INPUT];
   int32 slot = st->key->captureUav;
   // A shader without an input array has nothing to load and returns quietly, while an unbound UAV
   // fails the translation. The caller has made sure that the slot is not negative.
   if (in->regCount == 0 || in->arrayVar == 0 ||
       !ZNGI2Spirv_Check(st, slot < 64 && st->uav[slot].variable != 0,
                         "vertex-data UAV not bound")) {
      return;
   }
   const SpirvImageResource *res = SpirvEmit_GetImageResource(&st->module, st->uav[slot].imageIndex);
   uint32 image = Z2S_Load(st, res->imageTypeId, st->uav[slot].variable);
   uint32 prim = Z2S_Load(st, Z2S_Type(st, SPIRV_KIND_INT32),
                          ZNGI2Spirv_BuiltInVar(st, &st->primitiveIdVar, spv::BuiltInPrimitiveId));
   // An element's index is (primitive * vertices per primitive + vertex) * registers + register.
   // For triangles with 4 registers, primitive 2, vertex 1, register 3 is (2 * 3 + 1) * 4 + 3 =
   // 31.
   uint32 base = Z2S_Op(st, spv::OpIMul, SPIRV_KIND_INT32,
                        {prim, Z2S_ConstI(st, (int32)st->gsVerticesPerPrimitive)});
   uint32 ptrType = Z2S_PointerType(st, spv::StorageClassPrivate, Z2S_Type(st, SPIRV_KIND_VEC4));
   uint32 vertices = in->vertexCount != 0 ? in->vertexCount : 1;
   for (uint32 v = 0; v < vertices; v++) {
      uint32 first = Z2S_Op(st, spv::OpIAdd, SPIRV_KIND_INT32, {base, Z2S_ConstI(st, (int32)v)});
      first = Z2S_Op(st, spv::OpIMul, SPIRV_KIND_INT32,
                     {first, Z2S_ConstI(st, (int32)in->regCount)});
      for (uint32 r = in->arrayFirst; r < in->arrayEnd; r++) {
         uint32 e = Z2S_Op(st, spv::OpIAdd, SPIRV_KIND_INT32, {first, Z2S_ConstI(st, (int32)r)});
         uint32 value = Z2S_Op(st, spv::OpImageRead, SPIRV_KIND_VEC4, {image, e});
         // The buffer is indexed by the full register number, the array by its distance from the
         // array's first register.
         uint32 ptr = Z2S_AccessChain(st, ptrType, in->arrayVar,
                                      {Z2S_ConstI(st, (int32)v),
                                       Z2S_ConstI(st, (int32)(r - in->arrayFirst))});
         Z2S_Store(st, ptr, value);
      }
   }
}

// Writes what depends on the whole run of early declarations: capabilities, extensions, the
// import, the memory model, resources and the code that fills the input arrays. It runs once, at
// the first instruction or after the last token if there was none.
void
Preamble(ZNGI2SpirvState *st)
{
   SpirvModule *m = &st->module;
   const ZNGI2SpirvDeviceFeatures *f = st->features;
   const ZNGIScanInfo *scan = st->scan;
   st->preambleDone = TRUE;

   // A hull shader gets both variables even if it declared neither; the calls do nothing for one
   // that exists.
   if (st->stage == ZNGI_KIND_HULL) {
      EnsureInvocationId(st);
      EnsurePhaseInstance(st);
   }
   SpirvEmit_Header(m, SPIRV_VERSION_1_3, SPIRV_GENERATOR);

   ZNGI2Spirv_Capability(st, spv::CapabilityShader);
   // Only types the device supports are announced. The conditions must match those in
   // WriteModuleStart, which declares the types themselves.
   if (st->usesDoubles) {
      if (f->float64) {
         ZNGI2Spirv_Capability(st, spv::CapabilityFloat64);
      }
      if (f->int64) {
         ZNGI2Spirv_Capability(st, spv::CapabilityInt64);
      }
   }
   if (st->transformFeedback) {
      ZNGI2Spirv_Capability(st, spv::CapabilityTransformFeedback);
   }
   // One flag decides both the capability and the extension below, since SPIR-V needs the two
   // together.
   Bool demote = st->stage == ZNGI_KIND_FRAG && f->demote && scan->usesDiscard;
   switch (st->stage) {
   case ZNGI_KIND_FRAG:
      if (demote) {
         ZNGI2Spirv_Capability(st, spv::CapabilityDemoteToHelperInvocationEXT);
      }
      if (scan->sampleRate) {
         ZNGI2Spirv_Capability(st, spv::CapabilitySampleRateShading);
      }
      break;
   case ZNGI_KIND_GEOM:
      ZNGI2Spirv_Capability(st, spv::CapabilityGeometry);
      if (st->streamsInUse > 1) {
         ZNGI2Spirv_Capability(st, spv::CapabilityGeometryStreams);
      }
      break;
   case ZNGI_KIND_HULL:
   case ZNGI_KIND_DOMA:
      ZNGI2Spirv_Capability(st, spv::CapabilityTessellation);
      break;
   default:
      break;
   }
   // Any set bit in the four words is enough to need the capability.
   const uint32 *ml = st->key->srvMinLod;
   if ((ml[0] | ml[1] | ml[2] | ml[3]) != 0) {
      ZNGI2Spirv_Capability(st, spv::CapabilityMinLod);
   }
   if (f->floatControls) {
      ZNGI2Spirv_Capability(st, spv::CapabilitySignedZeroInfNanPreserve);
      if (f->denormPreserve) {
         ZNGI2Spirv_Capability(st, spv::CapabilityDenormPreserve);
      }
   }
   if (demote) {
      SpirvEmit_Extension(m, "SPV_EXT_demote_to_helper_invocation");
   }
   if (f->floatControls) {
      SpirvEmit_Extension(m, "SPV_KHR_float_controls");
   }
   st->glsl = SpirvEmit_ExtInstImport(m, "GLSL.std.450", FALSE);
   st->context->importIds[SPIRV_IMPORT_GLSL] = st->glsl;
   SpirvEmit_Instruction2(m, SPIRV_SECTION_MEMORY_MODEL, spv::OpMemoryModel,
                          spv::AddressingModelLogical, spv::MemoryModelGLSL450);

   // Resources come first because loading captured inputs needs the UAV's variable. Inputs are
   // then filled either from that UAV or from the interface variables, not from both.
   ZNGI2Spirv_DeclareResources(st);
   FindLocForSoVars(st);
   if (st->stage == ZNGI_KIND_GEOM && st->key->captureUav >= 0) {
      LoadCapturedInputs(st);
   } else {
      ZNGI2Spirv_CopyInputsToArray(st, Z2S_IFACE_INPUT);
   }
   if (st->stage == ZNGI_KIND_DOMA) {
      ZNGI2Spirv_CopyInputsToArray(st, Z2S_IFACE_PATCH);
   }
   // Point size is added only if the program has not declared it itself. Asking for it in a pixel
   // or hull shader fails the translation.
   if (st->key->writePointSize && st->stage != ZNGI_KIND_COMP && st->pointSizeVar == 0 &&
       ZNGI2Spirv_Check(st, st->stage != ZNGI_KIND_FRAG && st->stage != ZNGI_KIND_HULL,
                        "point size of a pixel or hull shader")) {
      const ZNGI2SpirvInterface *out = &st->iface[Z2S_IFACE_OUTPUT];
      uint32 used = 0;
      // Each register has four component slots, and those with a semantic count as used. With 2
      // registers, a limit of 8 and all 8 slots taken, point size is left out with a warning and
      // the translation goes on.
      for (uint32 i = 0; i < out->regCount * 4; i++) {
         used += out->semantic[i] != Z2S_NO_SEMANTIC ? 1 : 0;
      }
      if (used >= out->componentLimit) {
         WarningThrottledWithState(&gThrottlePointSize,
                                   "zngi2spirv: VS/GS shader %u maximum outputs (%u) all used. No "
                                   "space left to emit point size.\n",
                                   st->shaderId, out->regCount);
      } else {
         st->pointSizeVar = ZNGI2Spirv_DeclareBuiltIn(st, spv::BuiltInPointSize,
                                                      SPIRV_KIND_FLOAT32, spv::StorageClassOutput);
      }
   }
}

/* The strings, the types and the main function, before any token. */
void
WriteModuleStart(ZNGI2SpirvState *st)
{
   SpirvModule *m = &st->module;
   SpirvShaderContext *ctx = st->context;
   char generator[200];
   int len = snprintf(generator, sizeof generator, "%s", "Zentor ZNGI Translator");
   SpirvEmit_String(m, generator, (size_t)len);
   SpirvEmit_String(m, kStageNames[st->stage], 4);

   ctx->voidTypeId = ZNGI2SpirvState_NewId(st);
   SpirvEmit_WriteInstruction(m, SPIRV_SECTION_BASIC_TYPE, spv::OpTypeVoid, 1)[0] = ctx->voidTypeId;
   Bool wide = FALSE;
   // Wide tells the type declaration below whether at least one 64-bit type is in use. Doubles on
   // a device without them add no type for them here.
   if (st->usesDoubles) {
      if (st->features->float64) {
         SpirvEmit_BasicTypeId(m, SPIRV_KIND_FLOAT64);
         wide = TRUE;
      }
      if (st->features->int64) {
         SpirvEmit_BasicTypeId(m, SPIRV_KIND_UINT64);
         wide = TRUE;
      }
   }
   SpirvEmit_DeclareBasicTypes(m, wide);
   // A struct of two equal vectors is the result shape of SPIR-V's two-result integer
   // instructions, such as the extended multiplications.
   const uint32 ipair[2] = {Z2S_Type(st, SPIRV_KIND_IVEC4), Z2S_Type(st, SPIRV_KIND_IVEC4)};
   const uint32 upair[2] = {Z2S_Type(st, SPIRV_KIND_UVEC4), Z2S_Type(st, SPIRV_KIND_UVEC4)};
   st->intPairType = SpirvEmit_TypeStruct(m, SPIRV_SECTION_TYPE, 2, ipair);
   st->uintPairType = SpirvEmit_TypeStruct(m, SPIRV_SECTION_TYPE, 2, upair);

   // The main function stays open from here on, so code written by Preamble and the instructions
   // lands in its body.
   uint32 *ops = SpirvEmit_WriteInstruction(m, SPIRV_SECTION_FUNCTION, spv::OpFunction, 4);
   ops[0] = ctx->voidTypeId;
   ops[1] = ctx->entryFunctionId;
   ops[2] = spv::FunctionControlMaskNone;
   ops[3] = Z2S_FunctionType(st, ctx->voidTypeId, 0);
   SpirvEmit_Label(m, ZNGI2SpirvState_NewId(st));
}

/*
 * The lists and maps of a translation's state that this thread keeps
 * between translations, empty, with their storage; lists that grew past
 * kKeptListBytes and maps past kKeptMapSlots go back to the heap.
 */
struct KeptLists {
   ZNGI2SpirvIdMap pointerTypes;
   ZNGI2SpirvIdMap functionTypes;
   std::vector<uint64> capabilities;
   std::vector<ZNGI2SpirvImm> imms;
   std::vector<uint32> tempxVar;
   std::vector<uint32> tempxCount;
   std::vector<ZNGI2SpirvShared> shared;
   std::vector<uint32> interfaceIds;
};

// The limit is in bytes of capacity, so a list of 32-bit ids may keep room for 16384 entries.
constexpr size_t kKeptListBytes = 64 * 1024;
constexpr size_t kKeptMapSlots = 256;

// One set per thread needs no lock. While a translation runs, its state holds the storage and this
// set holds the state's initial lists.
thread_local KeptLists tlsLists;

/* Swaps every list of the state with the kept one. */
void
SwapKeptLists(ZNGI2SpirvState *st, KeptLists *kept)
{
   // The same swap borrows the lists in SetUp and returns them in KeepLists. A list added to
   // KeptLists needs a line here and one in KeepLists, or it would lose its storage or come back
   // with old entries.
   st->pointerTypes.Swap(kept->pointerTypes);
   st->functionTypes.Swap(kept->functionTypes);
   st->capabilities.swap(kept->capabilities);
   st->imms.swap(kept->imms);
   st->tempxVar.swap(kept->tempxVar);
   st->tempxCount.swap(kept->tempxCount);
   st->shared.swap(kept->shared);
   st->interfaceIds.swap(kept->interfaceIds);
}

template <typename T>
void
EmptyList(std::vector<T> *list)
{
   // Capacity is tested and not size, because clearing keeps the storage. Swapping with a
   // temporary gives the storage back when the temporary ends.
   if (list->capacity() * sizeof(T) > kKeptListBytes) {
      std::vector<T>().swap(*list);
   }
   list->clear();
}

/* Gives the state's lists to the thread, emptied. */
void
KeepLists(ZNGI2SpirvState *st)
{
   st->pointerTypes.Clear(kKeptMapSlots);
   st->functionTypes.Clear(kKeptMapSlots);
   EmptyList(&st->capabilities);
   EmptyList(&st->imms);
   EmptyList(&st->tempxVar);
   EmptyList(&st->tempxCount);
   EmptyList(&st->shared);
   EmptyList(&st->interfaceIds);
   // The swap comes after the emptying, so the next translation on this thread starts with empty
   // lists.
   SwapKeptLists(st, &tlsLists);
}

void
ZNGI2SpirvState_Destroy(ZNGI2SpirvState *st)
{
   KeepLists(st);
   // The module was initialised with a pointer to the context, so it goes first.
   SpirvEmit_Destroy(&st->module);
   if (st->context != NULL) {
      SpirvShaderContext_Destroy(st->context);
      st->context = NULL;
   }
}

// Fills the state from the caller's arguments. The layout, key, features and scan are kept as
// pointers and must outlive the translation; the signature components and driver offsets are
// copied. FALSE comes back only for register counts out of range, and the caller must still
// destroy the state then.
Bool
SetUp(ZNGI2SpirvState *st,
      uint32 shaderId,
      uint32 stage,
      const ZNGIScanInfo *scan,
      const ZNGI2SpirvBindingLayout *layout,
      const ZNGI2SpirvVariantKey *key,
      const uint8 sigComponents[16],
      const uint32 *driverConstOffsets,
      const ZNGI2SpirvDeviceFeatures *features)
{
   st->layout = layout;
   st->key = key;
   st->features = features;
   st->scan = scan;
   st->stage = stage;
   st->shaderId = shaderId;
   if (sigComponents != NULL) {
      memcpy(st->sigComponents, sigComponents, sizeof st->sigComponents);
   }
   if (key->driverConstants) {
      VERIFY(driverConstOffsets != NULL);
      for (uint32 i = 0; i < 3; i++) {
         st->driverOffsets[i] = (int32)driverConstOffsets[i];
      }
   } else {
      // An offset of -1 marks a driver constant that is not supplied.
      st->driverOffsets[0] = st->driverOffsets[1] = st->driverOffsets[2] = -1;
   }
   /* The thread's empty lists, whose storage this translation reuses. */
   SwapKeptLists(st, &tlsLists);
   // One bit per capability, rounded up to whole words: (5570 + 63) / 64 gives 88. The vector must
   // be sized after the swap to use the kept storage.
   st->capabilities.assign((SPIRV_NUM_CAPABILITIES + 63) / 64, 0);
   st->context = SpirvShaderContext_Create(FALSE);
   SpirvEmit_Init(&st->module, st->context);

   st->localSize[0] = st->localSize[1] = st->localSize[2] = 1;
   st->gsInstances = 1;
   st->gsMaxVertices = 1;
   st->streamsInUse = 1;
   st->declaredStreams = 1;
   // A pixel shader takes no part in transform feedback; other stages need both a stream-output
   // description and at least one entry.
   st->transformFeedback = stage != ZNGI_KIND_FRAG && key->soEntryCount != 0 &&
                           key->streamOutput != NULL;
   st->noRasterizedStream = key->streamOutput != NULL && key->streamOutput->rasterizedStream > 3;
   if (st->transformFeedback) {
      memset(st->shadow, 0, sizeof st->shadow);
   }
   if (stage == ZNGI_KIND_GEOM && scan->gsStreams != 0) {
      ZNGI2Spirv_Check(st, scan->gsStreams <= 15, "declared streams");
      st->declaredStreams = scan->gsStreams & 15u;
      const ZNGI2SpirvStreamOutput *so = key->streamOutput;
      uint32 r = so != NULL ? so->rasterizedStream : 0;
      // The wanted stream is used if the program declares it, otherwise the lowest declared one.
      // With declared bits 0110 and stream 0 wanted, stream 1 is chosen.
      st->rasterizedStream = r <= 3 && ((st->declaredStreams >> r) & 1u)
                                ? r
                                : (uint32)Z2S_LowestBit(st->declaredStreams);
   }
   // The call receives nothing but the state, so the stage, key, scan and stream fields have to be
   // set before it.
   ZNGI2Spirv_InitInterfaces(st);

   // The scan holds the highest index used, or -1 for none, so adding one gives a count: 7 becomes
   // 8 and -1 becomes 0.
   auto count = [&](uint32 file) { return (uint32)(scan->maxIndex[file] + 1); };
   st->tempCount = count(ZNGI_FILE_TEMP);
   st->sharedCount = count(ZNGI_FILE_THREAD_GROUP_SHARED_MEMORY);
   st->srvCount = count(ZNGI_FILE_RES);
   st->uavCount = count(ZNGI_FILE_UAV);
   st->samplerCount = count(ZNGI_FILE_SAMP);
   // The counts are checked before lists are sized by them. The limits of 128 and 64 are also the
   // lengths of the srv and uav arrays filled below.
   if (!ZNGI2Spirv_Check(st, st->tempCount <= 4096 && st->sharedCount <= 8192 &&
                                st->srvCount <= 128 && st->uavCount <= 64 && st->samplerCount <= 16 &&
                                scan->tempArrays <= 4096,
                         "register counts")) {
      return FALSE;
   }
   if (stage == ZNGI_KIND_FRAG) {
      Bool ge = scan->maxIndex[ZNGI_FILE_OUTPUT_DEPTH_GREATER_EQUAL] >= 0;
      Bool le = scan->maxIndex[ZNGI_FILE_OUTPUT_DEPTH_LESS_EQUAL] >= 0;
      st->depthReplacing = scan->maxIndex[ZNGI_FILE_OUTDEPTH] >= 0 || ge || le;
      // 1 stands for the greater-equal output and 2 for the less-equal one. Declaring both is
      // recorded as a failure, but setup goes on.
      st->conservativeDepth = ge ? 1 : le ? 2 : 0;
      ZNGI2Spirv_Check(st, !(ge && le), "both conservative depth outputs");
   }
   // 255 means that the slot has no image record; there are at most 254 records, so it cannot be a
   // real index.
   for (uint32 i = 0; i < 128; i++) {
      st->srv[i].imageIndex = 255;
   }
   for (uint32 i = 0; i < 64; i++) {
      st->uav[i].imageIndex = 255;
   }
   st->imms.reserve(count(ZNGI_FILE_IMM));
   st->tempxVar.assign(scan->tempArrays, 0);
   st->tempxCount.assign(scan->tempArrays, 0);
   st->shared.assign(st->sharedCount, ZNGI2SpirvShared{});
   return TRUE;
}

} // namespace


// Describes a target for host shaders with 64-bit types and float controls, and with limits so
// high that comparisons against them do not fail.
void
ZNGI2Spirv_HostShaderFeatures(ZNGI2SpirvDeviceFeatures *features)
{
   memset(features, 0, sizeof *features);
   features->float64 = 1;
   features->int64 = 1;
   features->drawParameters = 1;
   features->floatControls = 1;
   uint32 *limits = &features->vertexInputAttributes;
   // The loop walks the limits as one run of 32-bit fields. A field of another size, or a flag
   // placed between the first and the last of them, would be overwritten.
   for (uint32 *p = limits; p <= &features->soBufferDataSize; p++) {
      *p = 0xFFFFFFFFu;
   }
   /*
    * Host shaders go to the backend as finished Vulkan modules: built-in
    * interface variables are plain SPIR-V built-ins and no private import
    * of the device's own instruction set may stay in the module.
    */
   features->ownInstructionSet = 0;
}


// The caller owns the returned words, which are released with free. A refused or failed
// translation returns a size of 0 and a NULL pointer.
SpirvWords
ZNGI2Spirv_Translate(uint32 shaderId,
                     uint32 stage,
                     const ZNGIProgram *program,
                     const ZNGIScanInfo *scan,
                     const ZNGI2SpirvBindingLayout *layout,
                     const ZNGI2SpirvVariantKey *key,
                     const uint8 sigComponents[16],
                     const uint32 *driverConstOffsets,
                     const ZNGI2SpirvDeviceFeatures *features)
{
   const SpirvWords none = {0, NULL};
   VERIFY(program != NULL && scan != NULL && layout != NULL && key != NULL && features != NULL);
   // Programs with functions are refused before a state exists, so there is nothing to destroy;
   // the warning appears only once.
   if (scan->hasFunctions) {
      if (!gWarnedDynamicLinking) {
         gWarnedDynamicLinking = TRUE;
         Warning("zngi2spirv: Dynamic shader linking is not supported.\n");
      }
      return none;
   }
   // The stage indexes the name and execution-model tables, so it is checked before anything uses
   // it.
   if (stage >= ZNGI_NUM_KINDS) {
      return none;
   }

   ZNGI2SpirvState st{};
   if (!SetUp(&st, shaderId, stage, scan, layout, key, sigComponents, driverConstOffsets,
              features)) {
      ZNGI2SpirvState_Destroy(&st);
      return none;
   }
   ZNGIParser parser;
   if (!ZNGIParse_Begin(&parser, program)) {
      ZNGI2SpirvState_Destroy(&st);
      return none;
   }
   // WriteModuleStart reads this flag to choose the 64-bit types, so it must be set before the
   // module is started.
   st.usesDoubles = scan->usesDoubles;

   ZNGI2Spirv_StartModule(&st, WriteModuleStart);

   while (!ZNGIParse_AtEnd(&parser)) {
      ZNGIParse_NextToken(&parser);
      // The token lives in the parser and is replaced by the next step, so handlers must copy what
      // they want to keep.
      const ZNGIToken *t = &parser.token;
      switch (ZNGI_TOKEN_KIND(t->word0)) {
      case ZNGI_TOKEN_DCL:
         Declaration(&st, t);
         break;
      case ZNGI_TOKEN_IMM:
         Immediates(&st, t);
         break;
      case ZNGI_TOKEN_PROPERTY:
         Property(&st, t);
         break;
      case ZNGI_TOKEN_SECTION:
         Section(&st, t);
         break;
      case ZNGI_TOKEN_INSTRUCTION:
         if (!st.preambleDone) {
            Preamble(&st);
         }
         ZNGI2Spirv_TranslateInstruction(&st, t);
         st.instructionCounter++;
         break;
      default:
         NOT_REACHED();
      }
   }
   ZNGIParse_End(&parser);
   // A program without instructions still needs the header, memory model and resources.
   if (!st.preambleDone) {
      Preamble(&st);
   }
   // A subroutine or control construct left open would give a malformed function, so it fails the
   // translation before the epilogue is written.
   if (!st.failed) {
      if (st.openSubroutine != 0) {
         ZNGI2Spirv_Fail(&st, "subroutine left open");
      } else if (SpirvDynBuf_GetSize(&st.module.controlFrames) != 0) {
         ZNGI2Spirv_Fail(&st, "construct left open");
      } else {
         if (stage == ZNGI_KIND_HULL) {
            ZNGI2Spirv_EndHullPhase(&st);
         }
         ZNGI2Spirv_Epilogue(&st);
      }
   }
   // This is where recorded failures become an empty result. The opcode word, model, function id
   // and two name words use 5 of the 512 words, which leaves 507 interface ids.
   if (st.failed || st.locationLimit ||
       !ZNGI2Spirv_Check(&st, st.interfaceIds.size() <= kMaxEntryPointIds,
                         "entry point interface too long")) {
      ZNGI2SpirvState_Destroy(&st);
      return none;
   }

   // The entry point is written this late because its list must name the interface variables
   // gathered during the whole translation.
   SpirvEmit_EntryPoint(&st.module, kExecutionModels[stage], (uint32)st.interfaceIds.size(),
                        st.interfaceIds.data());
   ZNGI2Spirv_EmitExecutionModes(&st);
   // Writing the execution modes can still record a failure, hence a second test.
   if (st.failed) {
      ZNGI2SpirvState_Destroy(&st);
      return none;
   }
   Bool ownSet = features->ownInstructionSet != 0;
   SpirvWords words = SpirvEmit_Finish(&st.module, !ownSet);

   const QELConfig *config = QELConfig_Get();
   // Validation is a configuration choice, and programs using sample positions or rasterizer
   // sample info skip it.
   if (config->shimValidateSpirv && !scan->usesSamplePos && !scan->sampleInfoRasterizer) {
      if (config->spirvLibSPIRVTools != NULL && config->spirvLibSPIRVTools[0] != '\0') {
         // With the device's own instruction set, a second copy is finished in the other form for
         // the validator and freed here. Without it, check shares the caller's words and must not
         // be freed.
         SpirvWords check = ownSet ? SpirvEmit_Finish(&st.module, TRUE) : words;
         Bool valid = SpirvDebug_Validate(&check, SPIRV_VERSION_1_3);
         if (ownSet) {
            free(check.words);
         }
         if (!valid) {
            Panic("zngi2spirv: Invalid SPIR-V shader\n");
         }
      } else if (!gWarnedNoValidator) {
         gWarnedNoValidator = TRUE;
         Log("zngi2spirv: qel.spirv.libSPIRVTools unset, skipping SPIR-V validation\n");
      }
   }
   // The finished words do not belong to the module, so they stay valid after the state is
   // destroyed.
   ZNGI2SpirvState_Destroy(&st);
   return words;
}
