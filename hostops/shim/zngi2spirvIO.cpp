/*
 * zngi2spirvIO.cpp --
 *
 *    Component-wise access of the interface registers of a translated
 *    shader: reads and writes of inputs, outputs and patch constants
 *    through the variables zngi2spirvInterface.cpp declared, with the
 *    fixes Direct3D semantics need (forced w, the fragment position,
 *    vertex-buffer fetches, relatively addressed tessellation factors),
 *    the copies between the interfaces and the register arrays, and the
 *    pixel-input evaluations.
 */

#include "hostops/shim/zngi2spirvInt.h"

#include "base/util.h"

#include "spirv/unified1/GLSL.std.450.h"
#include "spirv/unified1/spirv.hpp"

namespace {

// Generates the loads and stores that connect register operands with a shader's interface
// variables. ZNGI2Spirv_FetchIO and ZNGI2Spirv_StoreIO first resolve the interface and vertex,
// then take the first route that fits: the Private register array, a relatively addressed
// tessellation factor, a special input, a whole vector, or single components. Values travel as
// float bits in a vec4, and an id of 0 means "none". Where an interface has a register array,
// ZNGI2Spirv_CopyInputsToArray must run before operands read it and ZNGI2Spirv_CopyArrayToOutputs
// after they have written it.
Bool gLoggedWideShadowStore;

/*
 * Component access.
 */

struct ComponentPointer {
   uint32 pointer;   /* 0: no semantic */
   uint32 kind;      /* scalar kind */
};

/* The vertex index of a register's access chains; 0 for an interface not arrayed by vertex. */
uint32
VertexOf(ZNGI2SpirvState *st,
         uint32 ifaceIndex,
         uint32 vertexIndex,
         uint32 reg)
{
   // Patch registers marked in the key are indexed by invocation, whatever the interface's vertex
   // count says, so this test comes first. Z2S_ConstI(st, 0) is the nonzero id of a constant zero;
   // a bare 0 would mean that there is no vertex index.
   if (ifaceIndex == Z2S_IFACE_PATCH && ((st->key->patchRegMask >> reg) & 1u)) {
      return st->invocationVar != 0 ? ZNGI2Spirv_LoadInvocationId(st) : Z2S_ConstI(st, 0);
   }
   if (st->iface[ifaceIndex].vertexCount == 0) {
      return 0;
   }
   return vertexIndex != 0 ? vertexIndex : Z2S_ConstI(st, 0);
}

/*
 * The vector kind of the plain interface variable (not a clip, cull or
 * tessellation-factor element) that starts at component c of a register
 * and holds every component it spans; 0 when there is none, or when it
 * holds a single component.
 */
uint32
GroupKind(const ZNGI2SpirvInterface *iface,
          uint32 reg,
          uint32 c)
{
   if (reg >= Z2S_MAX_REGS || c >= 4) {
      return 0;
   }
   uint32 idx = reg * 4 + c;
   // Kind and variable are recorded at the component where a variable starts, so a component in
   // the middle of one gives no group.
   if (iface->groupStart[idx] != c || iface->var[idx] == 0 || iface->kind[idx] == Z2S_KIND_UNSET) {
      return 0;
   }
   uint32 kind = iface->kind[idx];
   uint32 n = Z2S_KindCount(kind);
   if (n < 2 || c + n > 4) {
      return 0;
   }
   // A single component with no semantic, with a special semantic or owned by another variable
   // rules out the vector access, because that component needs its own treatment.
   for (uint32 k = c; k < c + n; k++) {
      uint32 sem = iface->semantic[reg * 4 + k];
      if (sem == Z2S_NO_SEMANTIC || sem == ZNGI_SEM_CLIP_DISTANCE ||
          sem == ZNGI_SEM_CULL_DISTANCE || ZNGI_IsTessFactorSemantic(sem) ||
          iface->groupStart[reg * 4 + k] != c) {
         return 0;
      }
   }
   return kind;
}

/* A pointer to the whole variable of GroupKind(). */
uint32
GroupPointer(ZNGI2SpirvState *st,
             uint32 ifaceIndex,
             uint32 vertexIndex,
             uint32 reg,
             uint32 c,
             uint32 kind)
{
   const ZNGI2SpirvInterface *iface = &st->iface[ifaceIndex];
   uint32 var = iface->var[reg * 4 + c];
   uint32 vtx = VertexOf(st, ifaceIndex, vertexIndex, reg);
   // Without a vertex dimension the variable id is itself the pointer, and no access chain is
   // needed.
   if (vtx == 0) {
      return var;
   }
   uint32 ptrType = Z2S_PointerType(st, iface->storageClass, Z2S_Type(st, kind));
   return Z2S_AccessChain(st, ptrType, var, {vtx});
}

ComponentPointer
ZNGI2Spirv_InterfaceComponentPointer(ZNGI2SpirvState *st,
                                     uint32 ifaceIndex,
                                     uint32 vertexIndex,
                                     uint32 reg,
                                     uint32 c)
{
   ZNGI2SpirvInterface *iface = &st->iface[ifaceIndex];
   ComponentPointer none = {0, Z2S_KIND_UNSET};
   if (reg >= Z2S_MAX_REGS || c >= 4) {
      return none;
   }
   uint32 idx = reg * 4 + c;
   uint32 sem = iface->semantic[idx];
   if (sem == Z2S_NO_SEMANTIC) {
      return none;
   }
   uint32 sc = iface->storageClass;
   uint32 floatPtr = Z2S_PointerType(st, sc, Z2S_Type(st, SPIRV_KIND_FLOAT32));
   // Clip and cull distances live in float arrays shared by several registers. clipIndex gives the
   // element of this component, and the vertex index, if there is one, comes before it in the
   // chain.
   if (sem == ZNGI_SEM_CLIP_DISTANCE || sem == ZNGI_SEM_CULL_DISTANCE) {
      uint32 var = sem == ZNGI_SEM_CLIP_DISTANCE ? iface->clipVar : iface->cullVar;
      uint32 element = Z2S_ConstI(st, iface->clipIndex[idx]);
      ComponentPointer p;
      p.pointer = vertexIndex != 0 ? Z2S_AccessChain(st, floatPtr, var, {vertexIndex, element})
                                   : Z2S_AccessChain(st, floatPtr, var, {element});
      p.kind = SPIRV_KIND_FLOAT32;
      return p;
   }
   if (ZNGI_IsTessFactorSemantic(sem)) {
      Bool outer = FALSE;
      uint32 element = 0;
      ZNGI2Spirv_TessFactorElement(sem, &outer, &element);
      uint32 var = outer ? st->tessOuterVar : st->tessInnerVar;
      // The factor's variable may not have been declared for this shader; the component then
      // behaves as one with no semantic.
      if (var == 0) {
         return none;
      }
      ComponentPointer p;
      p.pointer = Z2S_AccessChain(st, floatPtr, var, {Z2S_ConstI(st, (int32)element)});
      p.kind = SPIRV_KIND_FLOAT32;
      return p;
   }
   // Several components can share one variable, described at its first component. For a variable
   // covering y to w, component w has start 1 and is element 3 - 1 = 2 of the vector.
   uint32 start = iface->groupStart[idx];
   uint32 var = iface->var[reg * 4 + start];
   if (var == 0) {
      return none;
   }
   uint32 kind = iface->kind[reg * 4 + start];
   uint32 scalar = Z2S_KindBase(kind);
   uint32 vtx = VertexOf(st, ifaceIndex, vertexIndex, reg);
   uint32 ptrType = Z2S_PointerType(st, sc, Z2S_Type(st, scalar));
   ComponentPointer p;
   p.kind = scalar;
   // A scalar variable has no component level, so the chain holds at most the vertex index.
   if (Z2S_KindCount(kind) > 1) {
      uint32 comp = Z2S_ConstI(st, (int32)(c - start));
      p.pointer = vtx != 0 ? Z2S_AccessChain(st, ptrType, var, {vtx, comp})
                           : Z2S_AccessChain(st, ptrType, var, {comp});
   } else {
      p.pointer = vtx != 0 ? Z2S_AccessChain(st, ptrType, var, {vtx}) : var;
   }
   return p;
}

uint32
LoadBaseInt(ZNGI2SpirvState *st,
            uint32 *slot,
            uint32 builtIn)
{
   uint32 var = ZNGI2Spirv_BuiltInVar(st, slot, builtIn);
   return Z2S_Load(st, Z2S_Type(st, SPIRV_KIND_INT32), var);
}

/* One component of an input, as float bits. */
uint32
FetchComponent(ZNGI2SpirvState *st,
               uint32 ifaceIndex,
               uint32 vertexIndex,
               uint32 reg,
               uint32 c)
{
   ZNGI2SpirvInterface *iface = &st->iface[ifaceIndex];
   // The forced w comes before the lookup, so it is 1 even when the shader's interface has nothing
   // at that component.
   if (ifaceIndex == Z2S_IFACE_INPUT && c == 3 && ((st->forceWMask >> reg) & 1u)) {
      return Z2S_ConstF(st, 1.0f);
   }
   ComponentPointer p = ZNGI2Spirv_InterfaceComponentPointer(st, ifaceIndex, vertexIndex, reg, c);
   if (p.pointer == 0) {
      return Z2S_ConstF(st, 0.0f);
   }
   uint32 sem = iface->semantic[reg * 4 + c];
   uint32 v;
   // In a shader that runs per sample, a plain load of an interpolated input gives the value at
   // the sample. InterpolateAtOffset counts from the pixel centre, so an offset of (0, 0) gives
   // the value there instead. Flat inputs, built-ins and integers keep the plain load.
   Bool interpolate = st->stage == ZNGI_KIND_FRAG && ifaceIndex == Z2S_IFACE_INPUT &&
                      p.kind == SPIRV_KIND_FLOAT32 && st->scan->sampleRate &&
                      (st->interpolation[reg] == ZNGI_INTERP_LINEAR ||
                       st->interpolation[reg] == ZNGI_INTERP_PERSPECTIVE) &&
                      sem == ZNGI_SEM_GENERIC;
   if (interpolate) {
      ZNGI2Spirv_Capability(st, spv::CapabilityInterpolationFunction);
      v = Z2S_Binary(st, Z2S_GLSL(GLSLstd450InterpolateAtOffset), SPIRV_KIND_FLOAT32, p.pointer,
                     SpirvEmit_ConstantFloat2(&st->module, 0.0f, 0.0f));
   } else {
      v = Z2S_Load(st, Z2S_Type(st, p.kind), p.pointer);
   }
   if (p.kind == SPIRV_KIND_FLOAT32) {
      return v;
   }
   // A boolean has no bit pattern in SPIR-V, so it is turned into -1 or 0 before the bitcast at
   // the end; -1 is true with all bits set, as Direct3D expects.
   if (p.kind == SPIRV_KIND_BOOL) {
      v = Z2S_Select(st, SPIRV_KIND_INT32, v, Z2S_ConstI(st, -1), Z2S_ConstI(st, 0));
   } else if (sem == ZNGI_SEM_VERTEXID && st->stage == ZNGI_KIND_VERT) {
      ZNGI2Spirv_Capability(st, spv::CapabilityDrawParameters);
      uint32 base = LoadBaseInt(st, &st->baseVertexVar, spv::BuiltInBaseVertex);
      v = Z2S_Op(st, spv::OpISub, p.kind, {v, Z2S_Bitcast(st, p.kind, base)});
   } else if (sem == ZNGI_SEM_INSTANCEID && st->stage == ZNGI_KIND_VERT) {
      ZNGI2Spirv_Capability(st, spv::CapabilityDrawParameters);
      uint32 base = LoadBaseInt(st, &st->baseInstanceVar, spv::BuiltInBaseInstance);
      v = Z2S_Op(st, spv::OpISub, p.kind, {v, Z2S_Bitcast(st, p.kind, base)});
   }
   return Z2S_Bitcast(st, SPIRV_KIND_FLOAT32, v);
}

/*
 * A register that one float vec4 variable holds whole, read as FetchComponent
 * reads each component (no forced w, no interpolation at the sample): one
 * load; 0 when the register is read component by component.
 */
uint32
FetchWholeRegister(ZNGI2SpirvState *st,
                   uint32 ifaceIndex,
                   uint32 vertexIndex,
                   uint32 reg)
{
   const ZNGI2SpirvInterface *iface = &st->iface[ifaceIndex];
   // Requiring a float vec4 also keeps vertex and instance ids and booleans off this path, so the
   // corrections in FetchComponent are not skipped.
   if (GroupKind(iface, reg, 0) != SPIRV_KIND_VEC4) {
      return 0;
   }
   // These inputs need a constant in w or interpolation at the pixel centre, which a single load
   // cannot give, so they are left to FetchComponent.
   if (ifaceIndex == Z2S_IFACE_INPUT &&
       (((st->forceWMask >> reg) & 1u) ||
        (st->stage == ZNGI_KIND_FRAG && st->scan->sampleRate &&
         (st->interpolation[reg] == ZNGI_INTERP_LINEAR ||
          st->interpolation[reg] == ZNGI_INTERP_PERSPECTIVE)))) {
      return 0;
   }
   uint32 ptr = GroupPointer(st, ifaceIndex, vertexIndex, reg, 0, SPIRV_KIND_VEC4);
   return Z2S_Load(st, Z2S_Type(st, SPIRV_KIND_VEC4), ptr);
}

uint32
FetchFragPosition(ZNGI2SpirvState *st,
                  uint32 reg,
                  const uint32 sel[4],
                  uint32 mask)
{
   ZNGI2SpirvInterface *in = &st->iface[Z2S_IFACE_INPUT];
   uint32 var = in->var[reg * 4];
   uint32 v = Z2S_Load(st, Z2S_Type(st, SPIRV_KIND_VEC4), var);
   // A per-sample shader gets the sample's position in x and y, and flooring and adding 0.5 brings
   // it back to the pixel centre: 10.25 becomes 10.5. In the shuffle 0 and 1 are the new xy, while
   // 4 and 5 are z and w of the original.
   if (st->scan->sampleRate && st->pixelCentreAdjust) {
      uint32 xy = Z2S_ExtractN(st, SPIRV_KIND_VEC2, v, 0);
      xy = Z2S_Unary(st, Z2S_GLSL(GLSLstd450Floor), SPIRV_KIND_VEC2, xy);
      xy = Z2S_Op(st, spv::OpFAdd, SPIRV_KIND_VEC2,
                  {xy, SpirvEmit_ConstantFloat2(&st->module, 0.5f, 0.5f)});
      v = Z2S_Shuffle(st, SPIRV_KIND_VEC4, xy, v, {0, 1, 4, 5});
   }
   Bool readsW = FALSE;
   for (uint32 c = 0; c < 4; c++) {
      readsW = readsW || (((mask >> c) & 1u) && sel[c] == 3);
   }
   // Vulkan supplies 1 / w in the fourth component, so the reciprocal restores w: 0.25 becomes 4.
   // The division is emitted just when a selected lane reads w. The 3 in the insert is a literal
   // component index, not an id.
   if (readsW) {
      uint32 w = Z2S_Extract(st, SPIRV_KIND_FLOAT32, v, 3);
      w = Z2S_Op(st, spv::OpFDiv, SPIRV_KIND_FLOAT32, {Z2S_ConstF(st, 1.0f), w});
      v = Z2S_Op(st, spv::OpCompositeInsert, SPIRV_KIND_VEC4, {w, v, 3});
   }
   return Z2S_Swizzle(st, SPIRV_KIND_VEC4, v, sel);
}

uint32
FetchVertexBuffer(ZNGI2SpirvState *st,
                  uint32 reg,
                  const uint32 sel[4])
{
   const ZNGI2SpirvVariantKey *key = st->key;
   // The array size serves as "not found", since valid entries lie below it; the check after the
   // loop tests for it before fetchVars is indexed.
   uint32 entry = ZNGI2SPIRV_MAX_FETCHED;
   for (uint32 i = 0; i < key->fetchedCount && i < ZNGI2SPIRV_MAX_FETCHED; i++) {
      if (key->fetchedReg[i] == reg) {
         entry = i;
      }
   }
   if (!ZNGI2Spirv_Check(st, entry < ZNGI2SPIRV_MAX_FETCHED && st->fetchVars[entry] != 0,
                         "fetched vertex input without a buffer")) {
      return Z2S_ZeroVec4(st);
   }
   uint32 slot = key->fetchedSlot[entry];
   VERIFY(slot < ZNGI2SPIRV_MAX_FETCHED);
   uint32 element;
   ZNGI2Spirv_Capability(st, spv::CapabilityDrawParameters);
   // The raw vertex index is used here, without subtracting the base vertex, because it addresses
   // the buffer itself rather than giving the shader an id.
   if (key->slotPerVertex[slot]) {
      element = LoadBaseInt(st, &st->vertexIndexVar, spv::BuiltInVertexIndex);
   } else {
      uint32 base = LoadBaseInt(st, &st->baseInstanceVar, spv::BuiltInBaseInstance);
      // A step rate of 0 means the data does not advance: every instance reads the element of the
      // base instance. It also has to be kept away from the division below.
      if (key->slotStepRate[slot] == 0) {
         element = base;
      } else {
         uint32 inst = LoadBaseInt(st, &st->instanceIndexVar, spv::BuiltInInstanceIndex);
         // The step rate divides the instance's distance from the base, not the index itself. With
         // base 5, rate 3 and instance index 12, the element is (12 - 5) / 3 + 5 = 7.
         uint32 d = Z2S_Op(st, spv::OpISub, SPIRV_KIND_INT32, {inst, base});
         d = Z2S_Op(st, spv::OpSDiv, SPIRV_KIND_INT32,
                    {d, Z2S_ConstI(st, (int32)key->slotStepRate[slot])});
         element = Z2S_Op(st, spv::OpIAdd, SPIRV_KIND_INT32, {d, base});
      }
   }
   const SpirvImageResource *res = SpirvEmit_GetImageResource(&st->module,
                                                              st->fetchImageIndex[entry]);
   uint32 image = Z2S_Load(st, res->imageTypeId, st->fetchVars[entry]);
   uint32 cls = key->inputFormatClass[reg];
   // The fetch's result type must agree with the image's sampled type, so signed and unsigned
   // formats are fetched as integers and then carried as float bits.
   uint32 kind = cls == 2 ? SPIRV_KIND_IVEC4 : cls == 3 ? SPIRV_KIND_UVEC4 : SPIRV_KIND_VEC4;
   uint32 v = Z2S_Op(st, spv::OpImageFetch, kind, {image, element});
   if (kind != SPIRV_KIND_VEC4) {
      v = Z2S_Bitcast(st, SPIRV_KIND_VEC4, v);
   }
   // This route does not pass through FetchComponent, so the forced w has to be applied here as
   // well.
   if ((st->forceWMask >> reg) & 1u) {
      v = Z2S_Op(st, spv::OpCompositeInsert, SPIRV_KIND_VEC4, {Z2S_ConstF(st, 1.0f), v, 3});
   }
   return Z2S_Swizzle(st, SPIRV_KIND_VEC4, v, sel);
}

/*
 * The interface of an operand, its vertex index and, for relative
 * addressing, the register-array element.
 */
struct ResolvedIO {
   uint32 iface;
   uint32 vertexIndex;   /* int id or 0 */
};

Bool
ZNGI2Spirv_ResolveIOOperand(ZNGI2SpirvState *st,
                            const ZNGI2SpirvOperand *op,
                            ResolvedIO *out)
{
   switch (op->file) {
   case ZNGI_FILE_IN:
   case ZNGI_FILE_INPUT_CONTROL_POINT:
      out->iface = Z2S_IFACE_INPUT;
      break;
   case ZNGI_FILE_OUT:
      // In a hull shader, outputs written from the fork phase on are patch constants; before that
      // they belong to a control point. The comparison relies on the order of the section values.
      out->iface = st->stage == ZNGI_KIND_HULL && st->hullSection >= ZNGI_SECTION_HS_FORK_PHASE
                      ? Z2S_IFACE_PATCH
                      : Z2S_IFACE_OUTPUT;
      break;
   case ZNGI_FILE_INPUT_PATCH_CONSTANT:
      out->iface = Z2S_IFACE_PATCH;
      break;
   case ZNGI_FILE_OUTPUT_CONTROL_POINT:
      out->iface = Z2S_IFACE_OUTPUT;
      break;
   default:
      // Callers must pass only operands of the interface register files listed above.
      NOT_REACHED();
   }
   out->vertexIndex = 0;
   const ZNGI2SpirvInterface *iface = &st->iface[out->iface];
   if (op->file == ZNGI_FILE_OUTPUT_CONTROL_POINT ||
       (out->iface == Z2S_IFACE_INPUT && ZNGI2Spirv_IsArrayedStage(st))) {
      int32 v = op->hasIndex1 ? op->index1 : 0;
      // A constant vertex index can be rejected during translation. An interface without a vertex
      // count is treated as having one vertex, so index 0 is still accepted.
      if (!op->rel1 && !ZNGI2Spirv_Check(st, v >= 0 && (uint32)v < (iface->vertexCount ? iface->vertexCount : 1),
                                         "vertex index out of range")) {
         return FALSE;
      }
      out->vertexIndex = ZNGI2Spirv_IndexValue(st, v, op->rel1, op->rel1Word, op->rel1Further);
      // A relative vertex index is known only at run time. The unsigned comparison also catches
      // negative values, and an index out of range is replaced by vertex 0, so the access chain
      // stays inside the array.
      if (op->rel1) {
         uint32 count = Z2S_ConstI(st, (int32)(iface->vertexCount ? iface->vertexCount : 1));
         uint32 in = Z2S_Op(st, spv::OpULessThan, SPIRV_KIND_BOOL, {out->vertexIndex, count});
         out->vertexIndex = Z2S_Select(st, SPIRV_KIND_INT32, in, out->vertexIndex,
                                       Z2S_ConstI(st, 0));
      }
   } else if (out->iface == Z2S_IFACE_OUTPUT && st->stage == ZNGI_KIND_HULL) {
      // Outside the explicitly indexed case, a hull shader writes the control point of its own
      // invocation.
      out->vertexIndex = ZNGI2Spirv_LoadInvocationId(st);
   }
   return TRUE;
}

Bool
InArray(const ZNGI2SpirvInterface *iface,
        int32 reg)
{
   // arrayEnd is exclusive: with arrayFirst 4 and arrayEnd 8, registers 4 to 7 are in the array.
   return iface->arrayVar != 0 && reg >= iface->arrayFirst && reg < iface->arrayEnd;
}

/* Pointer to the Private vec4 element of the register array, guarded. */
uint32
ZNGI2Spirv_RegisterArrayElement(ZNGI2SpirvState *st,
                                const ZNGI2SpirvInterface *iface,
                                const ZNGI2SpirvOperand *op,
                                uint32 vertexIndex,
                                uint32 *inRange)
{
   uint32 count = iface->arrayEnd - iface->arrayFirst;
   uint32 element;
   *inRange = 0;
   // The array starts at arrayFirst, so the base is shifted: with arrayFirst 4, base register 6
   // and a run-time index of 1, the element is 6 - 4 + 1 = 3. An index out of range is redirected
   // to element 0 to keep the pointer valid, and the caller must use *inRange to discard that
   // access.
   if (op->rel0) {
      element = ZNGI2Spirv_IndexValue(st, op->index0 - iface->arrayFirst, TRUE, op->rel0Word,
                                      op->rel0Further);
      *inRange = Z2S_Op(st, spv::OpULessThan, SPIRV_KIND_BOOL,
                        {element, Z2S_ConstI(st, (int32)count)});
      element = Z2S_Select(st, SPIRV_KIND_INT32, *inRange, element, Z2S_ConstI(st, 0));
   } else {
      // A constant index gets no run-time guard and *inRange stays 0, so the caller must have
      // established with InArray that the register belongs to the array.
      element = Z2S_ConstI(st, op->index0 - iface->arrayFirst);
   }
   uint32 ptr = Z2S_PointerType(st, spv::StorageClassPrivate, Z2S_Type(st, SPIRV_KIND_VEC4));
   if (iface->vertexCount != 0) {
      return Z2S_AccessChain(st, ptr, iface->arrayVar,
                             {vertexIndex != 0 ? vertexIndex : Z2S_ConstI(st, 0), element});
   }
   return Z2S_AccessChain(st, ptr, iface->arrayVar, {element});
}

/*
 * A relatively addressed tessellation factor: the factor array's element
 * of the operand's base register plus the relative index, guarded by the
 * array's length. 0 when the operand is not one.
 */
uint32
DynamicTessFactor(ZNGI2SpirvState *st,
                  uint32 ifaceIndex,
                  const ZNGI2SpirvOperand *op,
                  uint32 c,
                  uint32 *inRange)
{
   const ZNGI2SpirvInterface *iface = &st->iface[ifaceIndex];
   if (ifaceIndex != Z2S_IFACE_PATCH || !op->rel0 || op->index0 < 0 ||
       op->index0 >= (int32)Z2S_MAX_REGS) {
      return 0;
   }
   // The base register's semantic decides which factor array is meant and where counting starts.
   // If the base is outer element 1, a relative index of 2 reaches element 3; an index of 3 would
   // reach 4, fails the test against the length 4 and is redirected to element 0 with *inRange
   // false.
   uint32 sem = iface->semantic[op->index0 * 4 + c];
   Bool outer = FALSE;
   uint32 element = 0;
   if (!ZNGI2Spirv_TessFactorElement(sem, &outer, &element)) {
      return 0;
   }
   uint32 var = outer ? st->tessOuterVar : st->tessInnerVar;
   if (var == 0) {
      return 0;
   }
   uint32 e = ZNGI2Spirv_IndexValue(st, (int32)element, TRUE, op->rel0Word, op->rel0Further);
   *inRange = Z2S_Op(st, spv::OpULessThan, SPIRV_KIND_BOOL, {e, Z2S_ConstI(st, outer ? 4 : 2)});
   e = Z2S_Select(st, SPIRV_KIND_INT32, *inRange, e, Z2S_ConstI(st, 0));
   uint32 ptr = Z2S_PointerType(st, iface->storageClass, Z2S_Type(st, SPIRV_KIND_FLOAT32));
   return Z2S_AccessChain(st, ptr, var, {e});
}

} // namespace



uint32
ZNGI2Spirv_FetchInput(ZNGI2SpirvState *st,
                      uint32 ifaceIndex,
                      uint32 vertexIndex,
                      uint32 reg,
                      uint32 mask)
{
   // The single load is tried just for a full mask. With fewer components requested, the others
   // are filled with 0 and their variables are not touched.
   if (mask == ZNGI_MASK_XYZW) {
      uint32 v = FetchWholeRegister(st, ifaceIndex, vertexIndex, reg);
      if (v != 0) {
         return v;
      }
   }
   uint32 c[4];
   for (uint32 k = 0; k < 4; k++) {
      c[k] = (mask >> k) & 1u ? FetchComponent(st, ifaceIndex, vertexIndex, reg, k)
                              : Z2S_ConstF(st, 0.0f);
   }
   return Z2S_Construct(st, SPIRV_KIND_VEC4, {c[0], c[1], c[2], c[3]});
}


void
ZNGI2Spirv_StoreOutputRegister(ZNGI2SpirvState *st,
                               uint32 value,
                               uint32 ifaceIndex,
                               uint32 vertexIndex,
                               uint32 reg,
                               uint32 mask)
{
   Bool wide = FALSE;
   for (uint32 c = 0; c < 4; c++) {
      if (((mask >> c) & 1u) == 0) {
         continue;
      }
      /* A variable whose components are all written takes one store of its vector. */
      uint32 group = GroupKind(&st->iface[ifaceIndex], reg, c);
      uint32 n = group != 0 ? Z2S_KindCount(group) : 0;
      // The bits of the components the variable covers: two components starting at y give ((1 <<
      // 2) - 1) << 1 = 6, which is y and z. Without a group n is 0 and so is the result, hence the
      // separate test of group below.
      uint32 spanned = ((1u << n) - 1) << c;
      // A partly written vector goes component by component, since a whole store would overwrite
      // components the instruction leaves alone. Boolean vectors are kept out so that they reach
      // the check below.
      if (group != 0 && (mask & spanned) == spanned && Z2S_KindBase(group) != SPIRV_KIND_BOOL) {
         uint32 v = n == 4 ? value : Z2S_ExtractN(st, SPIRV_KIND_FLOAT32 + n - 1, value, c);
         if (Z2S_KindBase(group) != SPIRV_KIND_FLOAT32) {
            v = Z2S_Bitcast(st, group, v);
         }
         Z2S_Store(st, GroupPointer(st, ifaceIndex, vertexIndex, reg, c, group), v);
         wide = TRUE;
         // The loop's own increment adds the last step, so the next component examined is the
         // first one after this variable.
         c += n - 1;
         continue;
      }
      ComponentPointer p =
         ZNGI2Spirv_InterfaceComponentPointer(st, ifaceIndex, vertexIndex, reg, c);
      // A component with no semantic has nowhere to go and is skipped, which lets callers pass a
      // full mask for a partly declared register.
      if (p.pointer == 0) {
         continue;
      }
      if (!ZNGI2Spirv_Check(st, p.kind != SPIRV_KIND_BOOL, "boolean output")) {
         return;
      }
      uint32 v = Z2S_Extract(st, SPIRV_KIND_FLOAT32, value, c);
      if (p.kind != SPIRV_KIND_FLOAT32) {
         v = Z2S_Bitcast(st, p.kind, v);
      }
      Z2S_Store(st, p.pointer, v);
   }
   // Registers in duplicateMask also have shadow copies, which must receive the same value and
   // mask as the output itself.
   if (ifaceIndex == Z2S_IFACE_OUTPUT && reg < Z2S_MAX_REGS && ((st->duplicateMask >> reg) & 1u)) {
      // The flag is global, so the notice is raised once rather than for each such store. The
      // stream is tested first because it indexes the shadow table.
      if (wide && !gLoggedWideShadowStore && st->rasterizedStream < 4) {
         for (uint32 c = 0; c < 4; c++) {
            if (((mask >> c) & 1u) && st->shadow[st->rasterizedStream][reg][c] != 0) {
               /* Shadows beside a wide store have not been seen in a real shader. */
               gLoggedWideShadowStore = TRUE;
               NOT_TESTED();
               break;
            }
         }
      }
      ZNGI2Spirv_StoreShadows(st, st->rasterizedStream, reg, value, mask);
   }
}


uint32
ZNGI2Spirv_FetchIO(ZNGI2SpirvState *st,
                   const ZNGI2SpirvOperand *op)
{
   ResolvedIO io;
   if (!ZNGI2Spirv_ResolveIOOperand(st, op, &io)) {
      return Z2S_ZeroVec4(st);
   }
   const ZNGI2SpirvInterface *iface = &st->iface[io.iface];
   // With relative addressing the array is used even when the base register lies outside it,
   // because the final index may still fall inside; the range test settles that at run time.
   if (InArray(iface, op->index0) || (op->rel0 && iface->arrayVar != 0)) {
      uint32 inRange;
      uint32 ptr = ZNGI2Spirv_RegisterArrayElement(st, iface, op, io.vertexIndex, &inRange);
      uint32 v = Z2S_Load(st, Z2S_Type(st, SPIRV_KIND_VEC4), ptr);
      // An out-of-range read has loaded element 0, and the select replaces it by zeros. The scalar
      // condition is spread to four lanes to match the vector being selected.
      if (inRange != 0) {
         v = Z2S_Select(st, SPIRV_KIND_VEC4, Z2S_Splat(st, SPIRV_KIND_BOOL + 3, inRange), v,
                        Z2S_ZeroVec4(st));
      }
      return Z2S_Swizzle(st, SPIRV_KIND_VEC4, v, op->swizzle);
   }
   if (op->rel0 && io.iface == Z2S_IFACE_PATCH) {
      uint32 comps[4];
      // Each component of the base register can belong to a different factor, so each gets its own
      // pointer and range test. Components that are not factors read as 0.
      for (uint32 c = 0; c < 4; c++) {
         uint32 inRange = 0;
         uint32 ptr = DynamicTessFactor(st, io.iface, op, c, &inRange);
         comps[c] = Z2S_ConstF(st, 0.0f);
         if (ptr != 0) {
            uint32 v = Z2S_Load(st, Z2S_Type(st, SPIRV_KIND_FLOAT32), ptr);
            comps[c] = Z2S_Select(st, SPIRV_KIND_FLOAT32, inRange, v, Z2S_ConstF(st, 0.0f));
         }
      }
      uint32 v = Z2S_Construct(st, SPIRV_KIND_VEC4, {comps[0], comps[1], comps[2], comps[3]});
      return Z2S_Swizzle(st, SPIRV_KIND_VEC4, v, op->swizzle);
   }
   // Relative addressing that neither the register array nor the factor arrays could serve ends
   // here as a failed check, and the operand reads as zeros.
   if (!ZNGI2Spirv_Check(st, !op->rel0 && op->index0 >= 0 && (uint32)op->index0 < Z2S_MAX_REGS,
                         "interface register index")) {
      return Z2S_ZeroVec4(st);
   }
   uint32 reg = (uint32)op->index0;
   uint32 mask = 0;
   // Collects the source components the swizzle names; a swizzle of xxyy gives mask 3, so z and w
   // are not loaded.
   for (uint32 c = 0; c < 4; c++) {
      mask |= 1u << op->swizzle[c];
   }
   if (io.iface == Z2S_IFACE_INPUT && st->stage == ZNGI_KIND_FRAG) {
      if ((int32)reg == st->fragPositionReg) {
         return FetchFragPosition(st, reg, op->swizzle, ZNGI_MASK_XYZW);
      }
      if ((st->pointCoordMask >> reg) & 1u) {
         uint32 pc = Z2S_Load(st, Z2S_Type(st, SPIRV_KIND_VEC2), st->pointCoordVar);
         // The point coordinate has two components. Indices 4 and 5 pick the constant's last two
         // values, so the register reads as (u, v, 0, 1).
         uint32 v = Z2S_Shuffle(st, SPIRV_KIND_VEC4, pc, Z2S_ConstF4(st, 0, 0, 0, 1), {0, 1, 4, 5});
         return Z2S_Swizzle(st, SPIRV_KIND_VEC4, v, op->swizzle);
      }
   }
   // Vertex and instance ids are built-ins rather than buffer data, so they take the normal route
   // even when their register is marked as fetched.
   if (io.iface == Z2S_IFACE_INPUT && st->stage == ZNGI_KIND_VERT &&
       ((st->fetchedMask >> reg) & 1u) && iface->semantic[reg * 4] != ZNGI_SEM_VERTEXID &&
       iface->semantic[reg * 4] != ZNGI_SEM_INSTANCEID) {
      return FetchVertexBuffer(st, reg, op->swizzle);
   }
   uint32 whole = FetchWholeRegister(st, io.iface, io.vertexIndex, reg);
   if (whole != 0) {
      return Z2S_Swizzle(st, SPIRV_KIND_VEC4, whole, op->swizzle);
   }
   /* Each selected source component is read once. */
   uint32 comps[4] = {0, 0, 0, 0};
   for (uint32 c = 0; c < 4; c++) {
      if ((mask >> c) & 1u) {
         comps[c] = FetchComponent(st, io.iface, io.vertexIndex, reg, c);
      }
   }
   uint32 lanes[4];
   for (uint32 k = 0; k < 4; k++) {
      lanes[k] = comps[op->swizzle[k]];
   }
   return Z2S_Construct(st, SPIRV_KIND_VEC4, {lanes[0], lanes[1], lanes[2], lanes[3]});
}


void
ZNGI2Spirv_StoreIO(ZNGI2SpirvState *st,
                   const ZNGI2SpirvOperand *op,
                   uint32 value)
{
   ResolvedIO io;
   if (!ZNGI2Spirv_ResolveIOOperand(st, op, &io)) {
      return;
   }
   const ZNGI2SpirvInterface *iface = &st->iface[io.iface];
   if (InArray(iface, op->index0) || (op->rel0 && iface->arrayVar != 0)) {
      uint32 inRange;
      uint32 ptr = ZNGI2Spirv_RegisterArrayElement(st, iface, op, io.vertexIndex, &inRange);
      // The pointer of an out-of-range index refers to element 0, so the store has to sit inside
      // the condition; otherwise a stray write would change that element.
      if (inRange != 0) {
         SpirvEmit_If(&st->module, inRange, FALSE);
         ZNGI2Spirv_MaskedStore(st, ptr, op->mask, value);
         SpirvEmit_EndIf(&st->module);
      } else {
         ZNGI2Spirv_MaskedStore(st, ptr, op->mask, value);
      }
      return;
   }
   if (op->rel0 && io.iface == Z2S_IFACE_PATCH) {
      for (uint32 c = 0; c < 4; c++) {
         if (((op->mask >> c) & 1u) == 0) {
            continue;
         }
         uint32 inRange = 0;
         uint32 ptr = DynamicTessFactor(st, io.iface, op, c, &inRange);
         // Stricter than the read, which gives 0: a relative write to something that is not a
         // tessellation factor fails the translation check, since there is no place to put the
         // value.
         if (!ZNGI2Spirv_Check(st, ptr != 0, "relative patch constant")) {
            return;
         }
         SpirvEmit_If(&st->module, inRange, FALSE);
         Z2S_Store(st, ptr, Z2S_Extract(st, SPIRV_KIND_FLOAT32, value, c));
         SpirvEmit_EndIf(&st->module);
      }
      return;
   }
   if (!ZNGI2Spirv_Check(st, !op->rel0 && op->index0 >= 0 && (uint32)op->index0 < Z2S_MAX_REGS,
                         "output register index")) {
      return;
   }
   ZNGI2Spirv_StoreOutputRegister(st, value, io.iface, io.vertexIndex, (uint32)op->index0,
                                  op->mask);
}


void
ZNGI2Spirv_CopyInputsToArray(ZNGI2SpirvState *st,
                             uint32 ifaceIndex)
{
   ZNGI2SpirvInterface *iface = &st->iface[ifaceIndex];
   if (iface->arrayVar == 0) {
      return;
   }
   uint32 vertices = iface->vertexCount != 0 ? iface->vertexCount : 1;
   uint32 ptrType = Z2S_PointerType(st, spv::StorageClassPrivate, Z2S_Type(st, SPIRV_KIND_VEC4));
   for (uint32 v = 0; v < vertices; v++) {
      // An interface with no vertex count still gets one pass of the loop, with 0 telling the
      // fetch and the access chain that there is no vertex level.
      uint32 vtx = iface->vertexCount != 0 ? Z2S_ConstI(st, (int32)v) : 0;
      for (uint32 r = iface->arrayFirst; r < iface->arrayEnd; r++) {
         // Going through ZNGI2Spirv_FetchInput applies the forced w, the interpolation and the id
         // corrections once, so later reads from the array need none of them. Components with no
         // semantic are stored as 0. For 3 vertices and 4 registers this emits 12 stores.
         uint32 value = ZNGI2Spirv_FetchInput(st, ifaceIndex, vtx, r, ZNGI_MASK_XYZW);
         uint32 e = Z2S_ConstI(st, (int32)(r - iface->arrayFirst));
         uint32 ptr = vtx != 0 ? Z2S_AccessChain(st, ptrType, iface->arrayVar, {vtx, e})
                               : Z2S_AccessChain(st, ptrType, iface->arrayVar, {e});
         Z2S_Store(st, ptr, value);
      }
   }
}


void
ZNGI2Spirv_CopyArrayToOutputs(ZNGI2SpirvState *st,
                              uint32 ifaceIndex,
                              uint32 vertexIndex)
{
   ZNGI2SpirvInterface *iface = &st->iface[ifaceIndex];
   if (iface->arrayVar == 0) {
      return;
   }
   uint32 ptrType = Z2S_PointerType(st, spv::StorageClassPrivate, Z2S_Type(st, SPIRV_KIND_VEC4));
   for (uint32 r = iface->arrayFirst; r < iface->arrayEnd; r++) {
      uint32 e = Z2S_ConstI(st, (int32)(r - iface->arrayFirst));
      // The same vertex index selects the array row read here and the output vertex written below,
      // so one call copies one vertex.
      uint32 ptr = iface->vertexCount != 0
                      ? Z2S_AccessChain(st, ptrType, iface->arrayVar,
                                        {vertexIndex != 0 ? vertexIndex : Z2S_ConstI(st, 0), e})
                      : Z2S_AccessChain(st, ptrType, iface->arrayVar, {e});
      uint32 value = Z2S_Load(st, Z2S_Type(st, SPIRV_KIND_VEC4), ptr);
      // The full mask is safe to pass because the store skips components without a semantic.
      ZNGI2Spirv_StoreOutputRegister(st, value, ifaceIndex, vertexIndex, r, ZNGI_MASK_XYZW);
   }
}


uint32
ZNGI2Spirv_Evaluate(ZNGI2SpirvState *st,
                    const ZNGIToken *token)
{
   uint32 opcode = ZNGI_INSTR_OPCODE(token->word0);
   ZNGI2SpirvOperand op;
   ZNGI2Spirv_DecodeSource(token, 0, &op);
   // Interpolation functions apply to fragment inputs alone, and the register must be known during
   // translation, so a relative index is refused as well.
   if (!ZNGI2Spirv_Check(st, st->stage == ZNGI_KIND_FRAG && op.file == ZNGI_FILE_IN && !op.rel0 &&
                                op.index0 >= 0 && (uint32)op.index0 < Z2S_MAX_REGS,
                         "evaluate of a non-input")) {
      return Z2S_ZeroVec4(st);
   }
   ZNGI2Spirv_Capability(st, spv::CapabilityInterpolationFunction);
   uint32 reg = (uint32)op.index0;
   uint32 arg = 0;
   if (opcode == ZNGI_OP_EVAL_SNAPPED) {
      uint32 v = Z2S_Bitcast(st, SPIRV_KIND_INT32 + 3, ZNGI2Spirv_FetchSource(st, token, 1));
      uint32 xy = Z2S_ExtractN(st, SPIRV_KIND_INT32 + 1, v, 0);
      // The offset is a signed 4-bit number of sixteenths of a pixel, taken from the low bits. A
      // value of 15 is read as -1 and gives -0.0625; the whole range runs from -0.5 to 0.4375.
      xy = Z2S_Op(st, spv::OpBitFieldSExtract, SPIRV_KIND_INT32 + 1,
                  {xy, Z2S_ConstI(st, 0), Z2S_ConstI(st, 4)});
      uint32 f = Z2S_Op(st, spv::OpConvertSToF, SPIRV_KIND_VEC2, {xy});
      arg = Z2S_Op(st, spv::OpVectorTimesScalar, SPIRV_KIND_VEC2, {f, Z2S_ConstF(st, 0.0625f)});
   } else if (opcode == ZNGI_OP_EVAL_SAMPLE_INDEX) {
      // The sample number arrives as integer bits in a float register, so it is reinterpreted, not
      // converted.
      uint32 v = ZNGI2Spirv_FetchSource(st, token, 1);
      arg = Z2S_Bitcast(st, SPIRV_KIND_INT32, Z2S_Extract(st, SPIRV_KIND_FLOAT32, v, 0));
   }
   uint32 c[4];
   for (uint32 k = 0; k < 4; k++) {
      ComponentPointer p = ZNGI2Spirv_InterfaceComponentPointer(st, Z2S_IFACE_INPUT, 0, reg, k);
      // Integers, booleans and the fragment position cannot be passed to the interpolation
      // functions used here, so they are read as in an ordinary fetch.
      if (p.pointer == 0 || p.kind != SPIRV_KIND_FLOAT32 || (int32)reg == st->fragPositionReg) {
         c[k] = p.pointer != 0 ? FetchComponent(st, Z2S_IFACE_INPUT, 0, reg, k)
                               : Z2S_ConstF(st, 0.0f);
         continue;
      }
      switch (opcode) {
      case ZNGI_OP_EVAL_SNAPPED:
         // The interpolation instructions take the pointer to the input rather than a loaded
         // value, because they evaluate the input at another position.
         c[k] = Z2S_Binary(st, Z2S_GLSL(GLSLstd450InterpolateAtOffset), SPIRV_KIND_FLOAT32,
                           p.pointer, arg);
         break;
      case ZNGI_OP_EVAL_SAMPLE_INDEX:
         ZNGI2Spirv_Capability(st, spv::CapabilitySampleRateShading);
         c[k] = Z2S_Binary(st, Z2S_GLSL(GLSLstd450InterpolateAtSample), SPIRV_KIND_FLOAT32,
                           p.pointer, arg);
         break;
      // Opcodes other than the two above are evaluated at the centroid, which needs no argument,
      // so arg stays 0 and unused.
      default:
         c[k] = Z2S_Unary(st, Z2S_GLSL(GLSLstd450InterpolateAtCentroid), SPIRV_KIND_FLOAT32,
                          p.pointer);
         break;
      }
   }
   uint32 v = Z2S_Construct(st, SPIRV_KIND_VEC4, {c[0], c[1], c[2], c[3]});
   return Z2S_Swizzle(st, SPIRV_KIND_VEC4, v, op.swizzle);
}
