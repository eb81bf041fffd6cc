/*
 * zngi2spirvStage.cpp --
 *
 *    What a translated shader needs around its instructions: the
 *    execution modes of each stage, the end of main (outputs kept in
 *    Private arrays, point size, vertex-output capture, the hull phases),
 *    the hull phase functions and the emit of a geometry vertex.
 */

#include "hostops/shim/zngi2spirvInt.h"

#include "base/log.h"
#include "base/util.h"

#include "spirv/unified1/spirv.hpp"

namespace {

// The mode goes to the execution-mode section and not to the open function, because SPIR-V places
// modes ahead of the function bodies. It is bound to the entry point, whichever function is being
// written at the time.
void
Mode(ZNGI2SpirvState *st,
     uint32 mode)
{
   SpirvEmit_Instruction2(&st->module, SPIRV_SECTION_EXECUTION_MODE, spv::OpExecutionMode,
                          st->context->entryFunctionId, mode);
}

// The literal is written as a raw word, not as the id of a constant, which is what these modes
// expect. It carries one literal; LocalSize, with three, is built by hand in
// ZNGI2Spirv_EmitExecutionModes.
void
Mode1(ZNGI2SpirvState *st,
      uint32 mode,
      uint32 literal)
{
   SpirvEmit_Instruction3(&st->module, SPIRV_SECTION_EXECUTION_MODE, spv::OpExecutionMode,
                          st->context->entryFunctionId, mode, literal);
}

// Writes a size of 1.0 when points are drawn and the variable exists. ZNGI2Spirv_EmitVertex
// repeats it for each vertex of the rasterized stream, because output variables are undefined
// after an emit.
void
StorePointSize(ZNGI2SpirvState *st)
{
   if (st->key->pointList == 1 && st->pointSizeVar != 0) {
      Z2S_Store(st, st->pointSizeVar, Z2S_ConstF(st, 1.0f));
   }
}

/* Vertex outputs written to the capture UAV instead of the output variables. */
void
CaptureVertexOutputs(ZNGI2SpirvState *st)
{
   ZNGI2SpirvInterface *out = &st->iface[Z2S_IFACE_OUTPUT];
   int32 slot = st->key->captureUav;
   // The range test has to come before the 64-slot table is indexed. A slot without a variable, or
   // outputs without a Private array, drops the capture without failing the translation.
   if (slot < 0 || slot >= 64 || st->uav[slot].variable == 0 || out->arrayVar == 0) {
      return;
   }
   const SpirvImageResource *res = SpirvEmit_GetImageResource(&st->module, st->uav[slot].imageIndex);
   uint32 image = Z2S_Load(st, res->imageTypeId, st->uav[slot].variable);
   uint32 vtx = Z2S_Load(st, Z2S_Type(st, SPIRV_KIND_INT32),
                         ZNGI2Spirv_BuiltInVar(st, &st->vertexIndexVar, spv::BuiltInVertexIndex));
   uint32 base = Z2S_Load(st, Z2S_Type(st, SPIRV_KIND_INT32),
                          ZNGI2Spirv_BuiltInVar(st, &st->baseVertexVar, spv::BuiltInBaseVertex));
   // VertexIndex includes the base vertex, so subtracting it makes the first vertex row 0 of the
   // UAV.
   uint32 first = Z2S_Op(st, spv::OpISub, SPIRV_KIND_INT32, {vtx, base});
   // Each vertex owns regCount consecutive elements. With vertex index 12, base 10, regCount 3 and
   // register 1 the element is (12 - 10) * 3 + 1 = 7.
   first = Z2S_Op(st, spv::OpIMul, SPIRV_KIND_INT32,
                  {first, Z2S_ConstI(st, (int32)out->regCount)});
   uint32 ptrType = Z2S_PointerType(st, spv::StorageClassPrivate, Z2S_Type(st, SPIRV_KIND_VEC4));
   // Here i is the register number. The Private array starts at arrayFirst, so it is indexed
   // relative to that, while the UAV element uses i itself: with arrayFirst 2, register 3 is array
   // element 1 but column 3 of the row.
   for (uint32 i = out->arrayFirst; i < out->arrayEnd; i++) {
      uint32 p = Z2S_AccessChain(st, ptrType, out->arrayVar,
                                 {Z2S_ConstI(st, (int32)(i - out->arrayFirst))});
      uint32 v = Z2S_Load(st, Z2S_Type(st, SPIRV_KIND_VEC4), p);
      uint32 e = Z2S_Op(st, spv::OpIAdd, SPIRV_KIND_INT32, {first, Z2S_ConstI(st, (int32)i)});
      Z2S_Void(st, spv::OpImageWrite, {image, e, v});
   }
}

// OpFunctionCall needs a result type and a result id even when the function returns nothing. The
// phase functions take no arguments, so the function id is the sole operand.
uint32
VoidCall(ZNGI2SpirvState *st,
         uint32 function)
{
   return Z2S_OpT(st, spv::OpFunctionCall, st->context->voidTypeId, {function});
}

// Writes the body of a hull shader's main: the control points first, then a barrier, then the
// per-patch phases in one invocation. The phases must have been closed by ZNGI2Spirv_EndHullPhase,
// which fills in the instance counts read here.
void
HullEpilogue(ZNGI2SpirvState *st)
{
   uint32 phase = 0;
   uint32 invocation = ZNGI2Spirv_LoadInvocationId(st);
   ZNGI2SpirvInterface *out = &st->iface[Z2S_IFACE_OUTPUT];
   // The control-point phase, when present, is phase 0. It is called once without looking at its
   // instance count, since the stage already runs main once per output control point. Setting
   // phase to 1 keeps the loop below from calling it again.
   if (st->scan->hasControlPointPhase && st->phaseCount != 0) {
      VoidCall(st, st->phases[0].function);
      phase = 1;
      ZNGI2Spirv_CopyArrayToOutputs(st, Z2S_IFACE_OUTPUT, invocation);
   } else if (out->regCount != 0) {
      // Without a control-point phase each invocation copies the input point of its own index,
      // which works only if both patches have the same size. An input count of 0 is let through.
      ZNGI2Spirv_Check(st, st->inputControlPoints == st->outputControlPoints ||
                              st->inputControlPoints == 0,
                       "pass-through hull with different control-point counts");
      for (uint32 r = 0; r < out->regCount && r < Z2S_MAX_REGS; r++) {
         // Each element of sigComponents holds the component masks of two registers, the even one
         // in the low nibble. Register 5 is in element 2, shifted right by 4. A register with an
         // empty mask has nothing to copy.
         uint32 mask = (st->sigComponents[r / 2] >> (4 * (r % 2))) & 0xFu;
         if (mask == 0) {
            continue;
         }
         uint32 v = ZNGI2Spirv_FetchInput(st, Z2S_IFACE_INPUT, invocation, r, mask);
         ZNGI2Spirv_StoreOutputRegister(st, v, Z2S_IFACE_OUTPUT, invocation, r, mask);
      }
   }
   if (st->outputControlPointsDeclared) {
      // Makes the invocations wait for one another, so that the control points are finished before
      // invocation 0 goes on to the patch phases. It stands before the If because every invocation
      // of the patch has to reach it.
      Z2S_Void(st, spv::OpControlBarrier,
               {Z2S_ConstU(st, spv::ScopeWorkgroup), Z2S_ConstU(st, spv::ScopeInvocation),
                Z2S_ConstU(st, 0)});
   }
   if (phase < st->phaseCount || st->iface[Z2S_IFACE_PATCH].arrayVar != 0) {
      // Patch data is produced once per patch, so the remaining phases and the copy of the patch
      // array run in invocation 0 alone. The branch is also needed with no phase left if a patch
      // array exists.
      uint32 first = Z2S_Op(st, spv::OpIEqual, SPIRV_KIND_BOOL, {invocation, Z2S_ConstI(st, 0)});
      SpirvEmit_If(&st->module, first, FALSE);
      uint32 intType = Z2S_Type(st, SPIRV_KIND_INT32);
      for (; phase < st->phaseCount; phase++) {
         const ZNGI2SpirvHSPhase *p = &st->phases[phase];
         // The instance variable is shared by the phases, and a loop leaves it at its final count,
         // so it is reset before each phase.
         Z2S_Store(st, st->phaseInstanceVar, Z2S_ConstI(st, 0));
         // The loop is a single block that is both header and continue target, and it tests after
         // the call. With 3 instances the phase sees 0, 1 and 2; then the id becomes 3, 3 < 3 is
         // false and the loop leaves. Running the first pass untested is right because the count
         // is at least 2.
         if (p->instances >= 2) {
            SpirvModule *m = &st->module;
            uint32 header = ZNGI2SpirvState_NewId(st);
            uint32 merge = ZNGI2SpirvState_NewId(st);
            SpirvEmit_Branch(m, header);
            SpirvEmit_Label(m, header);
            VoidCall(st, p->function);
            uint32 id = Z2S_Load(st, intType, st->phaseInstanceVar);
            id = Z2S_Op(st, spv::OpIAdd, SPIRV_KIND_INT32, {id, Z2S_ConstI(st, 1)});
            Z2S_Store(st, st->phaseInstanceVar, id);
            uint32 more = Z2S_Op(st, spv::OpSLessThan, SPIRV_KIND_BOOL,
                                 {id, Z2S_ConstI(st, (int32)p->instances)});
            // SPIR-V wants the merge instruction directly before the branch that ends the header
            // block, so it follows the loop body here.
            SpirvEmit_Instruction3(m, SPIRV_SECTION_FUNCTION, spv::OpLoopMerge, merge, header,
                                   spv::LoopControlMaskNone);
            SpirvEmit_BranchConditional(m, more, header, merge);
            SpirvEmit_Label(m, merge);
         } else {
            VoidCall(st, p->function);
         }
      }
      // Comes after the last phase because several phases may fill parts of the same patch array.
      ZNGI2Spirv_CopyArrayToOutputs(st, Z2S_IFACE_PATCH, 0);
      SpirvEmit_EndIf(&st->module);
   }
}

/* The outputs a return of main must still write. */
void
EpilogueOutputs(ZNGI2SpirvState *st)
{
   if (st->stage == ZNGI_KIND_VERT) {
      StorePointSize(st);
   }
   // A geometry shader takes neither branch: ZNGI2Spirv_EmitVertex has written its outputs ahead
   // of each emit, and a copy made at the return would belong to no vertex.
   if (st->stage == ZNGI_KIND_VERT && st->key->captureUav >= 0 &&
       st->iface[Z2S_IFACE_OUTPUT].regCount != 0) {
      CaptureVertexOutputs(st);
   } else if (st->stage != ZNGI_KIND_GEOM) {
      ZNGI2Spirv_CopyArrayToOutputs(st, Z2S_IFACE_OUTPUT, 0);
   }
}

} // namespace


// Writes the outputs ahead of the return only when it leaves main. An open subroutine, or a main
// that is already finished, means another function is returning. In a hull shader the return
// belongs to a phase, whose results HullEpilogue copies after the call.
void
ZNGI2Spirv_StageReturn(ZNGI2SpirvState *st)
{
   if (st->openSubroutine == 0 && !st->mainFinished && st->stage != ZNGI_KIND_HULL) {
      EpilogueOutputs(st);
   }
   if (!st->module.blockOpen) {
      SpirvEmit_Label(&st->module, ZNGI2SpirvState_NewId(st));
   }
   SpirvEmit_Terminator(&st->module, spv::OpReturn);
}


// Ends main once. After that mainFinished turns further calls into no-ops and tells
// ZNGI2Spirv_StageReturn that later returns are not main's.
void
ZNGI2Spirv_Epilogue(ZNGI2SpirvState *st)
{
   if (st->mainFinished) {
      return;
   }
   // A body that ends in its own return has already terminated its last block. Instructions may
   // not stand outside a block, so a new one is opened even if nothing branches to it.
   if (!st->module.blockOpen) {
      SpirvEmit_Label(&st->module, ZNGI2SpirvState_NewId(st));
   }
   if (st->stage == ZNGI_KIND_HULL) {
      HullEpilogue(st);
   } else {
      EpilogueOutputs(st);
   }
   if (!st->module.blockOpen) {
      SpirvEmit_Label(&st->module, ZNGI2SpirvState_NewId(st));
   }
   SpirvEmit_Terminator(&st->module, spv::OpReturn);
   SpirvEmit_WriteInstruction(&st->module, SPIRV_SECTION_FUNCTION, spv::OpFunctionEnd, 0);
   st->mainFinished = TRUE;
}


// Does nothing when no phase is open. The index phaseCount - 1 relies on phaseOpen being set only
// once the phase has been counted.
void
ZNGI2Spirv_EndHullPhase(ZNGI2SpirvState *st)
{
   if (!st->phaseOpen) {
      return;
   }
   ZNGI2SpirvHSPhase *p = &st->phases[st->phaseCount - 1];
   p->instances = st->hullSection == ZNGI_SECTION_HS_CONTROL_POINT_PHASE ? st->outputControlPoints
                                                                         : st->forkJoinInstances;
   // A phase with no declared count still runs once. HullEpilogue calls it directly for 1 and
   // builds a loop from 2 upwards.
   if (p->instances == 0) {
      p->instances = 1;
   }
   // A phase that ended with its own return has no open block, and a second terminator would be
   // invalid.
   if (st->module.blockOpen) {
      SpirvEmit_Terminator(&st->module, spv::OpReturn);
   }
   SpirvEmit_WriteInstruction(&st->module, SPIRV_SECTION_FUNCTION, spv::OpFunctionEnd, 0);
   // The function end is written before the pop, since after it instructions go to another buffer
   // than the one holding the phase.
   SpirvEmit_PopSection(&st->module);
   st->phaseOpen = FALSE;
}


// Registers live in a Private array until this point. Their values are moved to the Output
// variables of the chosen stream, and then the vertex is emitted. An instruction that names no
// stream emits on stream 0.
void
ZNGI2Spirv_EmitVertex(ZNGI2SpirvState *st,
                      const ZNGIToken *token)
{
   ZNGI2SpirvOperand s;
   ZNGI2Spirv_DecodeSource(token, 0, &s);
   uint32 stream = s.file == ZNGI_FILE_STREAM ? (uint32)s.index0 : 0;
   if (!ZNGI2Spirv_Check(st, st->stage == ZNGI_KIND_GEOM && stream < 4 &&
                                stream < st->streamsInUse,
                         "emit on an undeclared stream")) {
      return;
   }
   if (stream == st->rasterizedStream) {
      StorePointSize(st);
      ZNGI2Spirv_CopyArrayToOutputs(st, Z2S_IFACE_OUTPUT, 0);
   } else if (Z2S_PopCount(st->declaredStreams) > 1) {
      ZNGI2SpirvInterface *out = &st->iface[Z2S_IFACE_OUTPUT];
      uint32 ptrType = Z2S_PointerType(st, spv::StorageClassPrivate, Z2S_Type(st, SPIRV_KIND_VEC4));
      for (uint32 r = 0; r < Z2S_MAX_REGS; r++) {
         if (((st->captureMask[stream] >> r) & 1u) == 0 || out->arrayVar == 0 ||
             r < out->arrayFirst || r >= out->arrayEnd) {
            continue;
         }
         uint32 p = Z2S_AccessChain(st, ptrType, out->arrayVar,
                                    {Z2S_ConstI(st, (int32)(r - out->arrayFirst))});
         ZNGI2Spirv_StoreShadows(st, stream, r, Z2S_Load(st, Z2S_Type(st, SPIRV_KIND_VEC4), p),
                                 ZNGI_MASK_XYZW);
      }
   }
   // The stream form needs the geometry-streams capability and takes the stream as a constant id,
   // so a shader with one stream uses the plain instruction.
   if (st->streamsInUse == 1) {
      Z2S_Void(st, spv::OpEmitVertex, {});
   } else {
      Z2S_Void(st, spv::OpEmitStreamVertex, {Z2S_ConstI(st, (int32)stream)});
   }
}


// The state is recorded as literals at once, so the fields read here must have their final values
// before the call.
void
ZNGI2Spirv_EmitExecutionModes(ZNGI2SpirvState *st)
{
   switch (st->stage) {
   case ZNGI_KIND_VERT:
      break;
   case ZNGI_KIND_FRAG:
      // Vulkan accepts no other origin for fragment shaders.
      Mode(st, spv::ExecutionModeOriginUpperLeft);
      if (st->earlyTests) {
         Mode(st, spv::ExecutionModeEarlyFragmentTests);
      }
      if (st->depthReplacing) {
         Mode(st, spv::ExecutionModeDepthReplacing);
      }
      // These modes promise on which side of the interpolated depth the written value lies, which
      // lets the device keep early depth tests. Values other than 1 and 2 make no promise.
      if (st->conservativeDepth == 1) {
         Mode(st, spv::ExecutionModeDepthGreater);
      } else if (st->conservativeDepth == 2) {
         Mode(st, spv::ExecutionModeDepthLess);
      }
      break;
   case ZNGI_KIND_GEOM: {
      uint32 p = st->gsInputPrimitive;
      uint32 mode;
      // Each of these shapes is accepted under two values, and a value not listed is taken as
      // triangles without failing.
      if (p == 0 || p == 5) {
         mode = spv::ExecutionModeInputPoints;
      } else if (p == 1 || p == 6) {
         mode = spv::ExecutionModeInputLines;
      } else if (p == 3 || p == 8) {
         mode = spv::ExecutionModeInputLinesAdjacency;
      } else if (p == 4 || p == 10) {
         mode = spv::ExecutionModeInputTrianglesAdjacency;
      } else {
         mode = spv::ExecutionModeTriangles;
      }
      Mode(st, mode);
      Mode1(st, spv::ExecutionModeInvocations, st->gsInstances);
      static const uint32 kOut[3] = {spv::ExecutionModeOutputPoints,
                                     spv::ExecutionModeOutputLineStrip,
                                     spv::ExecutionModeOutputTriangleStrip};
      ZNGI2Spirv_Check(st, st->gsOutputPrimitive <= 2, "geometry output primitive");
      // After a failed check the index falls back to 0, so the table is not read past its end.
      Mode(st, kOut[st->gsOutputPrimitive <= 2 ? st->gsOutputPrimitive : 0]);
      Mode1(st, spv::ExecutionModeOutputVertices, st->gsMaxVertices);
      break;
   }
   case ZNGI_KIND_HULL: {
      static const uint32 kSpacing[4] = {spv::ExecutionModeSpacingEqual,
                                         spv::ExecutionModeSpacingEqual,
                                         spv::ExecutionModeSpacingFractionalOdd,
                                         spv::ExecutionModeSpacingFractionalEven};
      static const uint32 kOutput[4] = {spv::ExecutionModePointMode, spv::ExecutionModeIsolines,
                                        spv::ExecutionModeVertexOrderCw,
                                        spv::ExecutionModeVertexOrderCcw};
      ZNGI2Spirv_Check(st, st->partitioning <= 3 && st->tessOutput <= 3 &&
                              st->outputControlPoints != 0,
                       "tessellation properties");
      // The mask keeps the index inside the table when the check above has failed. Values 0 and 1
      // both give equal spacing.
      Mode(st, kSpacing[st->partitioning & 3]);
      Mode(st, kOutput[st->tessOutput & 3]);
      // In this stage the count is the size of the output patch and so the number of invocations.
      // Zero is not a valid size and becomes 1.
      Mode1(st, spv::ExecutionModeOutputVertices,
            st->outputControlPoints != 0 ? st->outputControlPoints : 1);
      break;
   }
   case ZNGI_KIND_DOMA: {
      static const uint32 kDomain[3] = {spv::ExecutionModeIsolines, spv::ExecutionModeTriangles,
                                        spv::ExecutionModeQuads};
      ZNGI2Spirv_Check(st, st->domain <= 2, "tessellation domain");
      Mode(st, kDomain[st->domain <= 2 ? st->domain : 1]);
      break;
   }
   case ZNGI_KIND_COMP:
      // LocalSize takes three literals, more than the helpers above carry, so five operand words
      // are reserved here and filled in place.
      SpirvEmit_WriteInstruction(&st->module, SPIRV_SECTION_EXECUTION_MODE, spv::OpExecutionMode,
                                 5);
      {
         SpirvDynBuf *b = &st->module.sections[SPIRV_SECTION_EXECUTION_MODE];
         // The address is taken after the reservation, because growing the buffer may move it. The
         // operands are its last 5 words: in a section of 60 bytes they start at byte 40.
         uint32 *w = (uint32 *)((uint8 *)SpirvDynBuf_Get(b) + SpirvDynBuf_GetSize(b)) - 5;
         w[0] = st->context->entryFunctionId;
         w[1] = spv::ExecutionModeLocalSize;
         w[2] = st->localSize[0];
         w[3] = st->localSize[1];
         w[4] = st->localSize[2];
      }
      break;
   default:
      NOT_IMPLEMENTED();
   }
   if ((st->stage == ZNGI_KIND_VERT || st->stage == ZNGI_KIND_GEOM) &&
       st->key->soEntryCount != 0 && st->transformFeedback) {
      Mode(st, spv::ExecutionModeXfb);
   }
   if (st->features->floatControls) {
      // The literal 32 is the float width the mode applies to.
      Mode1(st, spv::ExecutionModeSignedZeroInfNanPreserve, 32);
      if (st->features->denormPreserve) {
         Mode1(st, spv::ExecutionModeDenormPreserve, 32);
      }
   }
}
