/*
 * zngi2spirvInterface.cpp --
 *
 *    The interfaces of a translated shader: the three interface tables
 *    (input, output, patch constant) and the builder that fills them from
 *    the scan, the variant key and the device limits, the variables and
 *    built-ins it declares with their locations and decorations, and the
 *    locations of the stream-output captures. Registers index as
 *    register * 4 + component, 32 registers per interface.
 */

#include "hostops/shim/zngi2spirvInt.h"

#include "base/log.h"
#include "base/util.h"

#include "spirv/unified1/spirv.hpp"

#include <cstring>
#include <memory>

namespace {

// Kept for the whole process, so the location warning in ZNGI2Spirv_DecorateLocation is printed
// once however many shaders go past the limit. The per-shader record is st->locationLimit, which
// is set on each violation.
Bool gWarnedLocationLimit;

// Returns the size of an interface in scalar components, the unit the semantic tables are indexed
// in. Both hull and domain stages take the patch limit from the same field. A stage with no case
// here gets 0, so no location would pass.
uint32
ComponentLimit(const ZNGI2SpirvState *st,
               uint32 iface)
{
   const ZNGI2SpirvDeviceFeatures *f = st->features;
   if (iface == Z2S_IFACE_PATCH) {
      return f->hullPatchOutputComponents;
   }
   Bool in = iface == Z2S_IFACE_INPUT;
   // Vertex attributes and colour attachments are counted in whole vectors, so they are scaled to
   // components. The product saturates: 16 gives 64, but 0x40000000 * 4 would wrap to 0 and turn a
   // huge limit into none.
   auto times4 = [](uint32 v) { return v >= 0x40000000u ? 0xFFFFFFFFu : v * 4; };
   switch (st->stage) {
   case ZNGI_KIND_VERT:
      return in ? times4(f->vertexInputAttributes) : f->vertexOutputComponents;
   case ZNGI_KIND_FRAG:
      return in ? f->fragmentInputComponents : times4(f->fragmentOutputAttachments);
   case ZNGI_KIND_GEOM:
      return in ? f->geometryInputComponents : f->geometryOutputComponents;
   case ZNGI_KIND_HULL:
      return in ? f->hullInputComponents : f->hullOutputComponents;
   case ZNGI_KIND_DOMA:
      return in ? f->domainInputComponents : f->domainOutputComponents;
   default:
      return 0;
   }
}


// Class 2 is signed and class 3 unsigned; everything else becomes float.
// ZNGI2Spirv_DeclareInterface checks that the class lies in 1..3 before calling, so the default
// case stands for class 1 there.
uint32
ScalarTypeOfClass(uint32 formatClass)
{
   switch (formatClass) {
   case 2: return SPIRV_KIND_INT32;
   case 3: return SPIRV_KIND_UINT32;
   default: return SPIRV_KIND_FLOAT32;
   }
}

/* The type of a variable of w components, arrayed by the vertex count. */
uint32
InterfaceType(ZNGI2SpirvState *st,
              uint32 kind,
              uint32 vertexCount)
{
   uint32 t = Z2S_Type(st, kind);
   // A count of 0 means "not arrayed", which is why the builders turn a zero vertex count of an
   // arrayed stage into 1: otherwise the array level would silently vanish from the type.
   return vertexCount != 0 ? Z2S_ArrayType(st, t, vertexCount) : t;
}

// For decorations without operands, such as Flat or Patch. Those that carry a value (Location,
// BuiltIn, Index) go through SpirvEmit_Decorate instead.
uint32
Decorate(ZNGI2SpirvState *st,
         uint32 target,
         uint32 decoration)
{
   SpirvEmit_Instruction2(&st->module, SPIRV_SECTION_DECORATION, spv::OpDecorate, target,
                          decoration);
   return target;
}

/*
 * Interface builder: semantics of each interface.
 */

void
BuildInputs(ZNGI2SpirvState *st)
{
   ZNGI2SpirvInterface *in = &st->iface[Z2S_IFACE_INPUT];
   const ZNGIScanInfo *scan = st->scan;
   const ZNGI2SpirvVariantKey *key = st->key;
   in->storageClass = spv::StorageClassInput;
   in->componentLimit = ComponentLimit(st, Z2S_IFACE_INPUT);
   // maxIndex is the highest index used, so -1 yields zero registers. Control-point inputs share
   // this table with plain inputs, and the larger of the two counts wins.
   int32 regs = scan->maxIndex[ZNGI_FILE_IN] + 1;
   if (scan->maxIndex[ZNGI_FILE_INPUT_CONTROL_POINT] + 1 > regs) {
      regs = scan->maxIndex[ZNGI_FILE_INPUT_CONTROL_POINT] + 1;
   }
   // The semantic table has room for Z2S_MAX_REGS registers and the masks below are shifted by
   // register number. A count outside the range falls back to 0, which leaves the loops below with
   // nothing to do.
   if (!ZNGI2Spirv_Check(st, regs >= 0 && regs <= (int32)Z2S_MAX_REGS, "input register count")) {
      regs = 0;
   }
   in->regCount = (uint32)regs;
   // Bounds entry 0 describes inputs, 1 outputs and 2 patch constants. The range is half open, so
   // min == end means no indexed access and the array fields stay as they were.
   const ZNGIScanRangeBounds *b = &scan->indexRangeBounds[0];
   if (b->min < b->end) {
      in->arrayFirst = b->min;
      in->arrayEnd = b->end;
      in->arrayMask = b->mask;
   }
   if (ZNGI2Spirv_IsArrayedStage(st)) {
      uint32 v = st->stage == ZNGI_KIND_GEOM ? st->gsVerticesPerPrimitive
                                             : st->inputControlPoints;
      // Geometry inputs are arrayed by the vertices of the primitive, hull and domain inputs by
      // the input control points. Zero is raised to 1 because 0 would mean a variable without an
      // array level.
      in->vertexCount = v == 0 ? 1 : v;
   }
   if (st->stage == ZNGI_KIND_VERT) {
      for (uint32 i = 0; i < key->fetchedCount && i < ZNGI2SPIRV_MAX_FETCHED; i++) {
         // The register is tested before the shift, as shifting a 32-bit value by 32 or more is
         // undefined.
         if (key->fetchedReg[i] < Z2S_MAX_REGS) {
            st->fetchedMask |= 1u << key->fetchedReg[i];
         }
      }
   }
   if (st->stage == ZNGI_KIND_FRAG) {
      // regMask has a different meaning per stage: here it selects the point-coordinate registers,
      // while BuildOutputs reads it for a hull shader as registers the output interface must
      // cover.
      st->pointCoordMask = key->regMask;
   }
   // With wholeArray set, ZNGI2Spirv_DeclareInterface creates no per-register input variables,
   // just one private vec4 array over all registers. The count is at most 32 here, so the
   // narrowing to uint8 loses nothing.
   if (st->stage == ZNGI_KIND_GEOM && key->captureUav >= 0) {
      in->wholeArray = 1;
      in->arrayFirst = 0;
      in->arrayEnd = (uint8)in->regCount;
      in->arrayMask = ZNGI_MASK_XYZW;
   }

   for (uint32 i = 0; i < in->regCount * 4; i++) {
      uint32 r = i / 4;
      uint32 c = i % 4;
      uint32 sem;
      // For a domain shader, scan->inSemantic describes the patch constants and is read by
      // BuildPatchConstants. Its control-point inputs are therefore taken from icpMask, four bits
      // per register, and are all generic.
      if (st->stage == ZNGI_KIND_DOMA) {
         sem = (st->icpMask[r] >> c) & 1u ? (uint32)ZNGI_SEM_GENERIC : Z2S_NO_SEMANTIC;
      } else {
         sem = scan->inSemantic[r][c];
         // A fetched register gets no input variable, apart from components holding the vertex or
         // instance id, which still have to come from built-ins.
         if (st->stage == ZNGI_KIND_VERT && ((st->fetchedMask >> r) & 1u)) {
            if (sem != ZNGI_SEM_VERTEXID && sem != ZNGI_SEM_INSTANCEID) {
               sem = Z2S_NO_SEMANTIC;
            }
         }
         // One bit per component across 32-bit words: component 37 is register 9, y, and is found
         // in word 1, bit 5.
         if ((key->missingInputs[i / 32] >> (i % 32)) & 1u) {
            sem = Z2S_NO_SEMANTIC;
         }
         // The limit applies to generic components alone, since built-ins take no location. It has
         // to come before the wholeArray step, which relabels built-ins as generic and would
         // otherwise expose them to this test.
         if (sem == ZNGI_SEM_GENERIC && i >= in->componentLimit) {
            sem = Z2S_NO_SEMANTIC;
         }
         if (sem != Z2S_NO_SEMANTIC && in->wholeArray) {
            sem = ZNGI_SEM_GENERIC;
         }
         // An attribute needs both a presence bit and a nonzero format class. Dropping class 0
         // here also keeps the later 1..3 class check from failing on an input the key does not
         // describe.
         if (st->stage == ZNGI_KIND_VERT && sem == ZNGI_SEM_GENERIC &&
             (((key->vertexInputPresent >> r) & 1u) == 0 || key->inputFormatClass[r] == 0)) {
            sem = Z2S_NO_SEMANTIC;
         }
      }
      in->semantic[i] = (uint8)sem;
   }
   if (st->stage == ZNGI_KIND_VERT) {
      /*
       * A vertex attribute is fetched whole: a register declared with its
       * first components only is read as a full vector, so components past
       * the declaration see the fetched values, not zero.
       */
      for (uint32 r = 0; r < in->regCount; r++) {
         uint8 *sem = &in->semantic[r * 4];
         // Widening starts from x, so a register whose x is neither position nor generic is left
         // alone. A generic register must also fit below the limit up to its w, because the fill
         // adds components that were not tested above.
         if ((sem[0] != ZNGI_SEM_POSITION && sem[0] != ZNGI_SEM_GENERIC) ||
             (sem[0] == ZNGI_SEM_GENERIC && r * 4 + 3 >= in->componentLimit)) {
            continue;
         }
         // Counts the leading components that share the semantic of x, then requires the rest to
         // be empty. With x and y generic and z and w empty, n is 2 and the last two entries are
         // filled, giving a vec4. If z held another semantic, the register would stay as it is.
         uint32 n = 1;
         while (n < 4 && sem[n] == sem[0]) {
            n++;
         }
         Bool restEmpty = TRUE;
         for (uint32 c = n; c < 4; c++) {
            restEmpty = restEmpty && sem[c] == Z2S_NO_SEMANTIC;
         }
         if (restEmpty) {
            memset(sem + n, sem[0], 4 - n);
         }
      }
      // Runs after the widening, so a w that was just filled in counts as present: a register
      // declared with xy alone can still end up in forceWMask. All four components become generic
      // so that the register is declared as a single vec4.
      for (uint32 r = 0; r < in->regCount; r++) {
         if (((key->forceW >> r) & 1u) && in->semantic[r * 4 + 3] == ZNGI_SEM_GENERIC) {
            st->forceWMask |= 1u << r;
            for (uint32 c = 0; c < 4; c++) {
               in->semantic[r * 4 + c] = ZNGI_SEM_GENERIC;
            }
         }
      }
   }
}

void
BuildOutputs(ZNGI2SpirvState *st,
             const ZNGI2SpirvStreamLayout *so)
{
   ZNGI2SpirvInterface *out = &st->iface[Z2S_IFACE_OUTPUT];
   const ZNGIScanInfo *scan = st->scan;
   const ZNGI2SpirvVariantKey *key = st->key;
   out->storageClass = spv::StorageClassOutput;
   out->componentLimit = ComponentLimit(st, Z2S_IFACE_OUTPUT);
   int32 regs = scan->maxIndex[ZNGI_FILE_OUT] + 1;
   const ZNGIScanRangeBounds *b = &scan->indexRangeBounds[1];
   if (b->min < b->end) {
      out->arrayFirst = b->min;
      out->arrayEnd = b->end;
      out->arrayMask = b->mask;
   }

   // A hull shader's output table is built from sigComponents, because scan->outSemantic holds its
   // patch constants. This branch fills the table by itself and returns, skipping the stream,
   // limit and render-target rules below.
   if (st->stage == ZNGI_KIND_HULL) {
      uint32 cps = st->outputControlPoints == 0 ? 1 : st->outputControlPoints;
      if (!ZNGI2Spirv_Check(st, cps <= 32, "output control points")) {
         cps = 1;
      }
      out->vertexCount = cps;
      // The register count is the largest of four sources: the key's regMask, the signature, the
      // control-point file and the registers written in the control-point phase. Registers that
      // are counted but absent from the signature get no semantic, so no variable is declared for
      // them.
      regs = Z2S_HighestBit(key->regMask) + 1;
      int32 cpRegs = scan->maxIndex[ZNGI_FILE_OUTPUT_CONTROL_POINT] + 1;
      for (uint32 r = 0; r < Z2S_MAX_REGS; r++) {
         if ((scan->cpPhaseOutRegs >> r) & 1u) {
            cpRegs = (int32)r + 1 > cpRegs ? (int32)r + 1 : cpRegs;
         }
      }
      for (uint32 r = 0; r < Z2S_MAX_REGS; r++) {
         // Each element packs two registers at four bits apiece. Register 5 sits in element 2,
         // shifted by 4.
         if ((st->sigComponents[r / 2] >> (4 * (r % 2))) & 0xF) {
            regs = (int32)r + 1 > regs ? (int32)r + 1 : regs;
         }
      }
      if (cpRegs > regs) {
         regs = cpRegs;
      }
      out->regCount = (uint32)regs;
      /* A hull program's control-point outputs are not indexed through arrays here. */
      out->arrayFirst = out->arrayEnd = out->arrayMask = 0;
      for (uint32 i = 0; i < out->regCount * 4; i++) {
         // The same packing, reached from a component index: i = 22 is register 5, z, so element
         // 22 / 8 = 2, shift 4, then bit 2.
         uint32 bits = st->sigComponents[i / 8] >> (4 * ((i / 4) % 2));
         out->semantic[i] = ((bits >> (i % 4)) & 1u) ? (uint8)ZNGI_SEM_GENERIC
                                                     : (uint8)Z2S_NO_SEMANTIC;
      }
      return;
   }

   if (!ZNGI2Spirv_Check(st, regs >= 0 && regs <= (int32)Z2S_MAX_REGS, "output register count")) {
      regs = 0;
   }
   out->regCount = (uint32)regs;
   // With several streams the private array covers all output registers. Unlike the wholeArray
   // case below, the per-register variables are still declared beside it.
   if (Z2S_PopCount(st->declaredStreams) > 1) {
      out->noBypass = 1;
      out->arrayFirst = 0;
      out->arrayEnd = (uint8)out->regCount;
      out->arrayMask = ZNGI_MASK_XYZW;
   }
   // In these two cases built-in semantics are rewritten to generic, so position, point size and
   // the like become ordinary variables and no BuiltIn decoration is emitted for them.
   Bool forceGeneric = (st->stage == ZNGI_KIND_VERT && key->captureUav >= 0) ||
                       (st->transformFeedback && st->noRasterizedStream);
   if (st->stage == ZNGI_KIND_VERT && key->captureUav >= 0) {
      out->wholeArray = 1;
      out->arrayFirst = 0;
      out->arrayEnd = (uint8)out->regCount;
      out->arrayMask = ZNGI_MASK_XYZW;
   }
   for (uint32 i = 0; i < out->regCount * 4; i++) {
      uint32 r = i / 4;
      uint32 c = i % 4;
      uint32 sem = scan->outSemantic[r][c];
      // When several streams are declared, a component that the rasterized stream does not write
      // gets no variable here. Captures of the other streams are declared separately from the
      // stream layout.
      if (Z2S_PopCount(st->declaredStreams) > 1 &&
          ((st->outputMask[st->rasterizedStream][r] >> c) & 1u) == 0) {
         sem = Z2S_NO_SEMANTIC;
      }
      // With nothing rasterized, an output matters only if it is captured, so uncaptured
      // components are dropped.
      if (so != NULL && st->noRasterizedStream &&
          ((so->rec[st->rasterizedStream][r].captured >> c) & 1u) == 0) {
         sem = Z2S_NO_SEMANTIC;
      }
      if (sem == ZNGI_SEM_GENERIC && i >= out->componentLimit) {
         sem = Z2S_NO_SEMANTIC;
      }
      if (st->stage == ZNGI_KIND_FRAG) {
         // A fragment output exists only for a bound target among the first 8 registers. A bit in
         // rtFull makes all four components generic, even those the scan left empty or the limit
         // just removed, so the target gets a full vec4.
         if (r >= 8 || ((key->rtBound >> r) & 1u) == 0) {
            sem = Z2S_NO_SEMANTIC;
         } else if ((key->rtFull >> r) & 1u) {
            sem = ZNGI_SEM_GENERIC;
         }
      } else if (forceGeneric && sem != Z2S_NO_SEMANTIC) {
         sem = ZNGI_SEM_GENERIC;
      }
      out->semantic[i] = (uint8)sem;
   }
}

void
BuildPatchConstants(ZNGI2SpirvState *st,
                    Bool *needOuter,
                    Bool *needInner)
{
   ZNGI2SpirvInterface *p = &st->iface[Z2S_IFACE_PATCH];
   const ZNGIScanInfo *scan = st->scan;
   const ZNGI2SpirvVariantKey *key = st->key;
   Bool hull = st->stage == ZNGI_KIND_HULL;
   // The hull shader writes the patch constants and the domain shader reads them; one table serves
   // both directions, with the semantics taken from the scan's output or input side to match.
   p->storageClass = hull ? spv::StorageClassOutput : spv::StorageClassInput;
   p->componentLimit = ComponentLimit(st, Z2S_IFACE_PATCH);
   const ZNGIScanRangeBounds *b = &scan->indexRangeBounds[2];
   if (b->min < b->end) {
      p->arrayFirst = b->min;
      p->arrayEnd = b->end;
      p->arrayMask = b->mask;
   }
   const uint8(*sems)[4] = hull ? scan->outSemantic : scan->inSemantic;
   for (uint32 i = 0; i < Z2S_MAX_REGS * 4; i++) {
      uint32 r = i / 4;
      uint32 sem = sems[r][i % 4];
      if (sem == Z2S_NO_SEMANTIC) {
         continue;
      }
      // Raised before the filtering below, so a register counts even when its generic components
      // are then dropped. Registers are visited in ascending order, so the last assignment is the
      // highest one.
      p->regCount = r + 1;
      if (sem == ZNGI_SEM_GENERIC) {
         // In a domain shader the bits of patchComponents mark generic components to leave out.
         // For a hull shader the mask is ignored.
         Bool inM = !hull && ((key->patchComponents[i / 32] >> (i % 32)) & 1u);
         if (r >= key->patchRegCount) {
            sem = Z2S_NO_SEMANTIC;
         } else if (i < p->componentLimit || ((key->patchRegMask >> r) & 1u)) {
            sem = inM ? Z2S_NO_SEMANTIC : (uint32)ZNGI_SEM_GENERIC;
         } else {
            sem = Z2S_NO_SEMANTIC;
         }
      } else {
         Bool outer = FALSE;
         uint32 element = 0;
         // Anything here that is not generic must be a tessellation factor. Its semantic stays in
         // the table, but ZNGI2Spirv_DeclareInterface skips it; the two flags make
         // FindLocForSoVars declare the shared level arrays.
         if (!ZNGI2Spirv_Check(st, ZNGI2Spirv_TessFactorElement(sem, &outer, &element),
                               "patch constant semantic")) {
            continue;
         }
         if (outer) {
            *needOuter = TRUE;
         } else {
            *needInner = TRUE;
         }
      }
      p->semantic[i] = (uint8)sem;
   }
}

/*
 * Variables of one interface.
 */

void
DecorateInterpolation(ZNGI2SpirvState *st,
                      uint32 variable,
                      uint32 reg,
                      Bool isFloat,
                      Bool isPosition)
{
   // Vulkan requires integer fragment inputs to be Flat, so the register's own mode is not
   // consulted for a non-float variable.
   if (!isFloat) {
      Decorate(st, variable, spv::DecorationFlat);
      return;
   }
   uint32 mode = reg < Z2S_MAX_REGS ? (uint32)st->interpolation[reg] : (uint32)ZNGI_INTERP_PERSPECTIVE;
   // Position is read from FragCoord, so the perspective and flat decorations do not apply. Sample
   // modes decorate it, centroid modes change nothing, and the remaining modes set
   // pixelCentreAdjust.
   if (isPosition) {
      switch (mode) {
      case ZNGI_INTERP_LINEAR_SAMPLE:
      case ZNGI_INTERP_PERSPECTIVE_SAMPLE:
         ZNGI2Spirv_Capability(st, spv::CapabilitySampleRateShading);
         Decorate(st, variable, spv::DecorationSample);
         break;
      case ZNGI_INTERP_LINEAR_CENTROID:
      case ZNGI_INTERP_PERSPECTIVE_CENTROID:
         break;
      default:
         st->pixelCentreAdjust = 1;
         break;
      }
      return;
   }
   // Perspective-correct interpolation at the pixel centre is the SPIR-V default and needs no
   // decoration. Linear modes add NoPerspective, and the sample modes must also declare
   // SampleRateShading, without which the Sample decoration is invalid.
   switch (mode) {
   case ZNGI_INTERP_CONSTANT:
      Decorate(st, variable, spv::DecorationFlat);
      break;
   case ZNGI_INTERP_LINEAR:
      Decorate(st, variable, spv::DecorationNoPerspective);
      break;
   case ZNGI_INTERP_PERSPECTIVE:
      break;
   case ZNGI_INTERP_LINEAR_CENTROID:
      Decorate(st, variable, spv::DecorationNoPerspective);
      Decorate(st, variable, spv::DecorationCentroid);
      break;
   case ZNGI_INTERP_PERSPECTIVE_CENTROID:
      Decorate(st, variable, spv::DecorationCentroid);
      break;
   case ZNGI_INTERP_LINEAR_SAMPLE:
      ZNGI2Spirv_Capability(st, spv::CapabilitySampleRateShading);
      Decorate(st, variable, spv::DecorationNoPerspective);
      Decorate(st, variable, spv::DecorationSample);
      break;
   case ZNGI_INTERP_PERSPECTIVE_SAMPLE:
      ZNGI2Spirv_Capability(st, spv::CapabilitySampleRateShading);
      Decorate(st, variable, spv::DecorationSample);
      break;
   default:
      ZNGI2Spirv_Fail(st, "interpolation mode");
      break;
   }
}

/* A built-in variable of an interface group; 0 when the semantic has none. */
uint32
GroupBuiltIn(ZNGI2SpirvState *st,
             uint32 ifaceIndex,
             uint32 semantic,
             uint32 *kind)
{
   // Where a built-in has a slot in the state, shared points at it. This prevents a second
   // variable for the same built-in when the semantic occurs again or the slot was filled earlier.
   ZNGI2SpirvInterface *iface = &st->iface[ifaceIndex];
   Bool input = iface->storageClass == spv::StorageClassInput;
   uint32 builtIn;
   uint32 *shared = NULL;
   *kind = SPIRV_KIND_INT32;
   switch (semantic) {
   case ZNGI_SEM_POSITION:
      builtIn = st->stage == ZNGI_KIND_FRAG && input ? spv::BuiltInFragCoord
                                                     : spv::BuiltInPosition;
      *kind = SPIRV_KIND_VEC4;
      break;
   case ZNGI_SEM_PSIZE:
      builtIn = spv::BuiltInPointSize;
      *kind = SPIRV_KIND_FLOAT32;
      break;
   case ZNGI_SEM_PRIM_ID:
      builtIn = spv::BuiltInPrimitiveId;
      ZNGI2Spirv_Capability(st, spv::CapabilityGeometry);
      // Only the input form uses the shared slot. A geometry shader may both read and write the
      // primitive id, and the two need separate variables with different storage classes.
      if (input) {
         shared = &st->primitiveIdVar;
      }
      break;
   case ZNGI_SEM_INSTANCEID:
      builtIn = spv::BuiltInInstanceIndex;
      shared = &st->instanceIndexVar;
      break;
   case ZNGI_SEM_VERTEXID:
      builtIn = spv::BuiltInVertexIndex;
      shared = &st->vertexIndexVar;
      break;
   case ZNGI_SEM_SAMPLE:
      builtIn = spv::BuiltInSampleId;
      ZNGI2Spirv_Capability(st, spv::CapabilitySampleRateShading);
      break;
   case ZNGI_SEM_VIEWPORTINDEX:
   case ZNGI_SEM_LAYER: {
      Bool layer = semantic == ZNGI_SEM_LAYER;
      builtIn = layer ? spv::BuiltInLayer : spv::BuiltInViewportIndex;
      // Reading these values, or writing them from a geometry shader, needs just the core
      // capabilities. Writing them from another stage goes on to the feature test and the
      // extension below.
      if (input || st->stage == ZNGI_KIND_GEOM) {
         ZNGI2Spirv_Capability(st, layer ? spv::CapabilityGeometry : spv::CapabilityMultiViewport);
         break;
      }
      /*
       * Written before the geometry stage: a device feature. Without it
       * the value stays in a register of the shader's own.
       */
      if (!(layer ? st->features->shaderOutputLayer : st->features->shaderOutputViewportIndex)) {
         if (layer) {
            WarningThrottled("Vulkan Renderer: Invalid SpvBuiltInLayer!\n");
         } else {
            WarningThrottled("Vulkan Renderer: Invalid SpvBuiltInViewportIndex!\n");
         }
         // The private variable has a nonzero id, so the caller's check passes and the shader can
         // still store to it. The value does not leave the shader, and no BuiltIn decoration is
         // added.
         return Z2S_Variable(st, spv::StorageClassPrivate,
                             InterfaceType(st, *kind, iface->vertexCount));
      }
      if (!layer) {
         ZNGI2Spirv_Capability(st, spv::CapabilityMultiViewport);
      }
      // Layer and viewport index share one extension and capability. The flag keeps a shader that
      // writes both from declaring them twice.
      if (!st->viewportIndexLayerExtension) {
         st->viewportIndexLayerExtension = TRUE;
         ZNGI2Spirv_Capability(st, spv::CapabilityShaderViewportIndexLayerEXT);
         SpirvEmit_Extension(&st->module, "SPV_EXT_shader_viewport_index_layer");
      }
      break;
   }
   case ZNGI_SEM_IS_FRONTFACE:
      builtIn = spv::BuiltInFrontFacing;
      *kind = SPIRV_KIND_BOOL;
      break;
   default:
      return 0;
   }
   if (shared != NULL && *shared != 0) {
      return *shared;
   }
   uint32 type = InterfaceType(st, *kind, iface->vertexCount);
   uint32 var = ZNGI2Spirv_DeclareBuiltInType(st, builtIn, type, iface->storageClass);
   if (shared != NULL) {
      *shared = var;
   }
   if (ifaceIndex == Z2S_IFACE_PATCH) {
      Decorate(st, var, spv::DecorationPatch);
   }
   return var;
}

// Walks the semantic table register by register, joins components into groups, declares one
// variable per group and records it in the per-component tables. The clip and cull arrays and the
// private register array follow, once their sizes are known. so is given for outputs alone. A
// failed check returns at once and leaves the rest undeclared.
void
ZNGI2Spirv_DeclareInterface(ZNGI2SpirvState *st,
                            uint32 ifaceIndex,
                            const ZNGI2SpirvStreamLayout *so,
                            uint32 locationOffset)
{
   uint32 raster = st->rasterizedStream;
   Bool multi = Z2S_PopCount(st->declaredStreams) > 1;
   ZNGI2SpirvInterface *iface = &st->iface[ifaceIndex];
   Bool fragInput = st->stage == ZNGI_KIND_FRAG && ifaceIndex == Z2S_IFACE_INPUT;
   Bool fragOutput = st->stage == ZNGI_KIND_FRAG && ifaceIndex == Z2S_IFACE_OUTPUT;
   Bool vertInput = st->stage == ZNGI_KIND_VERT && ifaceIndex == Z2S_IFACE_INPUT;

   if (!iface->wholeArray) {
      for (uint32 r = 0; r < iface->regCount; r++) {
         const uint8 *sem = &iface->semantic[r * 4];
         uint32 c = 0;
         while (c < 4) {
            uint32 s = sem[c];
            uint32 w = 1;
            // Vectors start at x only. With xy generic and zw empty, w is 2 and one vec2 is
            // declared. If w held a clip distance after a generic xyz, the group would fall back
            // to scalars, as would a register that starts at y.
            if (c == 0 && (s == ZNGI_SEM_POSITION || s == ZNGI_SEM_GENERIC)) {
               uint32 n = 1;
               while (n < 4 && sem[n] == s) {
                  n++;
               }
               Bool restEmpty = TRUE;
               for (uint32 k = n; k < 4; k++) {
                  restEmpty = restEmpty && sem[k] == Z2S_NO_SEMANTIC;
               }
               w = restEmpty ? n : 1;
               const ZNGI2SpirvStreamRecord *rec = so != NULL ? &so->rec[raster][r] : NULL;
               // A captured group must have the width the stream layout recorded, with 0 counting
               // as 1. Otherwise it is split into scalars, so that each component can use its own
               // capture record.
               if (rec != NULL && s == ZNGI_SEM_GENERIC && rec->captured != 0 &&
                   (rec->width != 0 ? rec->width : 1u) != w) {
                  w = 1;
               }
            }
            if (!ZNGI2Spirv_Check(st, s != ZNGI_SEM_COLOR, "interface semantic")) {
               return;
            }
            uint32 idx = r * 4 + c;
            // Tessellation factors are served by tessOuterVar and tessInnerVar, so they get no
            // variable of their own.
            if (s == Z2S_NO_SEMANTIC || ZNGI_IsTessFactorSemantic(s)) {
               c++;
               continue;
            }
            // Distances take consecutive slots of one array in register order. Four in register 2
            // and one in register 3 get indices 0 to 4, and the array of 5 is declared after the
            // loop, when the count is final.
            if (s == ZNGI_SEM_CLIP_DISTANCE || s == ZNGI_SEM_CULL_DISTANCE) {
               Bool clip = s == ZNGI_SEM_CLIP_DISTANCE;
               iface->clipIndex[idx] = (uint8)(clip ? iface->clipCount++ : iface->cullCount++);
               iface->kind[idx] = SPIRV_KIND_FLOAT32;
               iface->groupStart[idx] = (uint8)c;
               c++;
               continue;
            }
            uint32 kind;
            uint32 var;
            Bool builtIn = FALSE;
            if (s == ZNGI_SEM_POSITION) {
               if (!ZNGI2Spirv_Check(st, c == 0 && w == 4, "position is not a full vector")) {
                  return;
               }
               // fragPositionReg must have been set to -1 by ZNGI2Spirv_InitInterfaces; 0 is a
               // valid register and would look like an earlier position input.
               if (fragInput && !ZNGI2Spirv_Check(st, st->fragPositionReg < 0,
                                                  "second position input")) {
                  return;
               }
            }
            if (s == ZNGI_SEM_GENERIC) {
               uint32 scalar = SPIRV_KIND_FLOAT32;
               // The shader's type has to agree with the numeric type of the vertex attribute or
               // colour attachment, so it comes from the key. Other interfaces are declared as
               // float. An unset fragment class counts as float, while unset vertex classes were
               // already dropped in BuildInputs.
               if (vertInput || (fragOutput && r < 8)) {
                  uint32 cls = vertInput ? st->key->inputFormatClass[r]
                                         : st->key->fragOutFormatClass[r];
                  if (fragOutput && cls == 0) {
                     cls = 1;
                  }
                  if (!ZNGI2Spirv_Check(st, cls >= 1 && cls <= 3, "register format class")) {
                     return;
                  }
                  scalar = ScalarTypeOfClass(cls);
               }
               kind = Z2S_KindOf(scalar, w);
               // These registers are arrayed by the control points of the neighbouring interface
               // and get no Patch decoration. The vertex counts are read from the input or output
               // table, so both must be built before the patch interface is declared.
               Bool perVertexPatch = ifaceIndex == Z2S_IFACE_PATCH &&
                                     ((st->key->patchRegMask >> r) & 1u);
               uint32 vertices = iface->vertexCount;
               if (perVertexPatch) {
                  vertices = st->stage == ZNGI_KIND_HULL
                                ? st->iface[Z2S_IFACE_OUTPUT].vertexCount
                                : st->iface[Z2S_IFACE_INPUT].vertexCount;
               }
               const ZNGI2SpirvStreamRecord *rec = so != NULL ? &so->rec[raster][r] : NULL;
               // The bits of this group within the register: xy gives 3, z alone gives 4. captured
               // then tells which of them the rasterized stream records.
               uint32 groupMask = ((1u << w) - 1) << c;
               uint32 captured = rec != NULL ? rec->captured & groupMask : 0;
               if (so != NULL && multi && captured == 0) {
                  /* Not captured by the rasterized stream: a register of its own. */
                  var = Z2S_Variable(st, spv::StorageClassPrivate, InterfaceType(st, kind, vertices));
               } else {
                  var = Z2S_Variable(st, iface->storageClass, InterfaceType(st, kind, vertices));
               }
               if (ifaceIndex == Z2S_IFACE_PATCH && !perVertexPatch) {
                  Decorate(st, var, spv::DecorationPatch);
               }
               if (so != NULL && multi && captured == 0) {
                  /* no location */
               } else if (captured != 0) {
                  // A vector has to be captured completely, or the group must be a scalar.
                  // Location, component and buffer are stored plus one so that 0 can mean
                  // "unassigned", hence the subtractions below. Offsets count 4-byte units: 3
                  // becomes byte 12.
                  if (!ZNGI2Spirv_Check(st, (w == 1 || (c == 0 && captured == groupMask)) &&
                                               rec->location1[c] != 0,
                                        "stream-output group")) {
                     return;
                  }
                  ZNGI2Spirv_DecorateLocation(st, ifaceIndex, var, rec->location1[c] - 1u,
                                              rec->component1[c] - 1u);
                  ZNGI2Spirv_DecorateXfb(st, var, rec->buffer1[c] - 1u, rec->offset[c] * 4u,
                                         raster);
               } else if (fragOutput && st->key->dualSource && r < 2) {
                  ZNGI2Spirv_DecorateLocation(st, ifaceIndex, var, 0, c);
                  SpirvEmit_Decorate(&st->module, var, spv::DecorationIndex, r);
               } else {
                  // Without a capture, the register number is the location and the first component
                  // follows: register 3, z, gives Location 3, Component 2, plus the offset that
                  // the patch interface passes in.
                  ZNGI2Spirv_DecorateLocation(st, ifaceIndex, var, r + locationOffset, c);
               }
            } else {
               var = GroupBuiltIn(st, ifaceIndex, s, &kind);
               if (!ZNGI2Spirv_Check(st, var != 0, "interface semantic")) {
                  return;
               }
               builtIn = TRUE;
               if (s == ZNGI_SEM_POSITION && fragInput) {
                  st->fragPositionReg = (int32)r;
               }
               if (s == ZNGI_SEM_PSIZE) {
                  st->pointSizeVar = var;
               }
               const ZNGI2SpirvStreamRecord *rec = so != NULL ? &so->rec[raster][r] : NULL;
               uint32 captured = rec != NULL ? rec->captured & (((1u << w) - 1) << c) : 0;
               // A fully captured position can carry the transform-feedback decorations itself.
               // Any other captured built-in, or a partly captured position, gets a shadow
               // variable for the capture, and duplicateMask marks its register.
               if (captured != 0 && s == ZNGI_SEM_POSITION && rec->width == 4) {
                  ZNGI2Spirv_DecorateXfb(st, var, rec->buffer1[0] - 1u, rec->offset[0] * 4u,
                                         raster);
               } else if (captured != 0) {
                  st->duplicateMask |= 1u << r;
                  ZNGI2Spirv_DeclareStreamShadow(st, captured, so, raster, r, FALSE);
               }
            }
            if (fragInput) {
               DecorateInterpolation(st, var, r, Z2S_KindBase(kind) == SPIRV_KIND_FLOAT32,
                                     s == ZNGI_SEM_POSITION && builtIn);
            }
            // The variable id is stored at the group's first component only; the others find it
            // through groupStart. The first entry holds the vector kind and the following ones the
            // scalar kind, so a vec3 at x reads as vec3, float, float.
            iface->var[idx] = var;
            iface->kind[idx] = (uint8)kind;
            for (uint32 k = 0; k < w; k++) {
               iface->groupStart[idx + k] = (uint8)c;
               if (k != 0) {
                  iface->kind[idx + k] = (uint8)Z2S_KindBase(kind);
               }
            }
            c += w;
         }
      }
   }

   if (so != NULL) {
      // Streams other than the rasterized one have no variables in the table above, so their
      // captured registers are declared here as shadows. The rasterized stream was handled in the
      // register loop.
      for (uint32 stream = 0; stream < 4; stream++) {
         if (stream == raster || ((st->declaredStreams >> stream) & 1u) == 0) {
            continue;
         }
         for (uint32 r = 0; r < Z2S_MAX_REGS; r++) {
            if (so->rec[stream][r].captured != 0) {
               ZNGI2Spirv_DeclareStreamShadow(st, so->rec[stream][r].captured, so, stream, r, TRUE);
            }
         }
      }
   }

   uint32 floatType = Z2S_Type(st, SPIRV_KIND_FLOAT32);
   if (iface->clipCount != 0) {
      uint32 t = Z2S_ArrayType(st, floatType, iface->clipCount);
      // The vertex array must be the outer level, so it wraps the finished distance array: 2 clip
      // distances over 3 vertices give 3 elements of float[2].
      if (iface->vertexCount != 0) {
         t = Z2S_ArrayType(st, t, iface->vertexCount);
      }
      iface->clipVar = ZNGI2Spirv_DeclareBuiltInType(st, spv::BuiltInClipDistance, t,
                                                     iface->storageClass);
      ZNGI2Spirv_Capability(st, spv::CapabilityClipDistance);
   }
   if (iface->cullCount != 0) {
      uint32 t = Z2S_ArrayType(st, floatType, iface->cullCount);
      if (iface->vertexCount != 0) {
         t = Z2S_ArrayType(st, t, iface->vertexCount);
      }
      iface->cullVar = ZNGI2Spirv_DeclareBuiltInType(st, spv::BuiltInCullDistance, t,
                                                     iface->storageClass);
      ZNGI2Spirv_Capability(st, spv::CapabilityCullDistance);
   }
   // The array covers the indexed range alone: first 2 and end 6 give four vec4. BuildOutputs
   // clears the range for hull outputs, so none is declared there.
   if (iface->arrayEnd != 0 && iface->arrayEnd > iface->arrayFirst) {
      uint32 t = Z2S_ArrayType(st, Z2S_Type(st, SPIRV_KIND_VEC4),
                               iface->arrayEnd - iface->arrayFirst);
      if (iface->vertexCount != 0) {
         t = Z2S_ArrayType(st, t, iface->vertexCount);
      }
      iface->arrayVar = Z2S_Variable(st, spv::StorageClassPrivate, t);
   }
}

} // namespace


// True for the stages whose inputs carry a leading per-vertex dimension. BuildInputs uses it to
// decide whether the input variables need a vertex count.
Bool
ZNGI2Spirv_IsArrayedStage(const ZNGI2SpirvState *st)
{
   return st->stage == ZNGI_KIND_GEOM || st->stage == ZNGI_KIND_HULL ||
          st->stage == ZNGI_KIND_DOMA;
}

/* Tessellation factor semantic -> (outer?, element). */
Bool
ZNGI2Spirv_TessFactorElement(uint32 semantic,
                             Bool *outer,
                             uint32 *element)
{
   // Indexed by the distance from the first quad edge semantic, so the rows must stay in the order
   // of the semantic values. Note the line factors: detail is outer element 1 and density is outer
   // element 0.
   static const struct { uint8 outer; uint8 element; } kMap[12] = {
      {1, 0}, {1, 1}, {1, 2}, {1, 3},   /* quad edges */
      {0, 0}, {0, 1},                   /* quad inside */
      {1, 0}, {1, 1}, {1, 2},           /* tri edges */
      {0, 0},                           /* tri inside */
      {1, 1},                           /* line detail */
      {1, 0},                           /* line density */
   };
   // Guards the table index below. On FALSE neither output is written, so callers must initialise
   // them or test the result first.
   if (!ZNGI_IsTessFactorSemantic(semantic)) {
      return FALSE;
   }
   uint32 i = semantic - ZNGI_SEM_FINAL_QUAD_U_EQ_0_EDGE_TESSFACTOR;
   *outer = kMap[i].outer;
   *element = kMap[i].element;
   return TRUE;
}

// Must run before FindLocForSoVars. The builders leave some entries untouched, such as patch
// components without a semantic, and those have to read as empty rather than as semantic 0.
void
ZNGI2Spirv_InitInterfaces(ZNGI2SpirvState *st)
{
   for (uint32 i = 0; i < 3; i++) {
      memset(st->iface[i].semantic, Z2S_NO_SEMANTIC, sizeof st->iface[i].semantic);
      memset(st->iface[i].kind, Z2S_KIND_UNSET, sizeof st->iface[i].kind);
   }
   st->fragPositionReg = -1;
}


// Takes a finished type id, so it also serves arrayed built-ins. It adds no capability; callers
// must declare the one their built-in needs.
uint32
ZNGI2Spirv_DeclareBuiltInType(ZNGI2SpirvState *st,
                              uint32 builtIn,
                              uint32 typeId,
                              uint32 storageClass)
{
   uint32 var = Z2S_Variable(st, storageClass, typeId);
   SpirvEmit_Decorate(&st->module, var, spv::DecorationBuiltIn, builtIn);
   return var;
}


uint32
ZNGI2Spirv_DeclareBuiltIn(ZNGI2SpirvState *st,
                          uint32 builtIn,
                          uint32 kind,
                          uint32 storageClass)
{
   return ZNGI2Spirv_DeclareBuiltInType(st, builtIn, Z2S_Type(st, kind), storageClass);
}


// Declares the built-in on first use and returns the stored id afterwards, with 0 in the slot
// meaning "not yet declared". The type is always a signed 32-bit integer, so this suits integer
// built-ins only.
uint32
ZNGI2Spirv_BuiltInVar(ZNGI2SpirvState *st,
                      uint32 *slot,
                      uint32 builtIn)
{
   if (*slot == 0) {
      if (builtIn == spv::BuiltInPrimitiveId) {
         ZNGI2Spirv_Capability(st, spv::CapabilityGeometry);
      } else if (builtIn == spv::BuiltInBaseVertex || builtIn == spv::BuiltInBaseInstance) {
         ZNGI2Spirv_Capability(st, spv::CapabilityDrawParameters);
      }
      *slot = ZNGI2Spirv_DeclareBuiltIn(st, builtIn, SPIRV_KIND_INT32, spv::StorageClassInput);
      // Integer inputs of a fragment shader must be Flat under Vulkan's rules.
      if (st->stage == ZNGI_KIND_FRAG) {
         Decorate(st, *slot, spv::DecorationFlat);
      }
   }
   return *slot;
}


uint32
ZNGI2Spirv_LoadInvocationId(ZNGI2SpirvState *st)
{
   // The variable is not created on demand here; it has to be declared before the first load.
   VERIFY(st->invocationVar != 0);
   return Z2S_Load(st, Z2S_Type(st, SPIRV_KIND_INT32), st->invocationVar);
}


// Converts the component limit to locations, so 128 components allow locations 0 to 31. A location
// past that is still emitted, but locationLimit is set so that the state records the shader as
// over the limit.
void
ZNGI2Spirv_DecorateLocation(ZNGI2SpirvState *st,
                            uint32 iface,
                            uint32 variable,
                            uint32 location,
                            uint32 component)
{
   uint32 limit = st->iface[iface].componentLimit / 4;
   if (location >= limit) {
      st->locationLimit = TRUE;
      if (!gWarnedLocationLimit) {
         gWarnedLocationLimit = TRUE;
         Warning("zngi2spirv: location (%u) >= the device limit (%u). The shader will be "
                 "invalid!\n", location, limit);
      }
   }
   SpirvEmit_Decorate(&st->module, variable, spv::DecorationLocation, location);
   // Component 0 is the default in SPIR-V, so it is left out.
   if (component != 0) {
      SpirvEmit_Decorate(&st->module, variable, spv::DecorationComponent, component);
   }
}


// Builds the semantic tables first and declares variables afterwards. BuildOutputs needs the
// finished stream layout, and patch variables need the vertex counts of the other two interfaces.
// Compute shaders have none of these interfaces and return at once.
void
FindLocForSoVars(ZNGI2SpirvState *st)
{
   if (st->stage == ZNGI_KIND_COMP) {
      return;
   }
   BuildInputs(st);
   // Stays null without transform feedback and for hull shaders, which switches off the capture
   // handling in BuildOutputs and ZNGI2Spirv_DeclareInterface. The layout is freed on return, so
   // callees may use it only during the call.
   std::unique_ptr<ZNGI2SpirvStreamLayout> so;
   if (st->transformFeedback && st->stage != ZNGI_KIND_HULL) {
      so = std::make_unique<ZNGI2SpirvStreamLayout>();
      ZNGI2Spirv_BuildStreamLayout(st, so.get(), ComponentLimit(st, Z2S_IFACE_OUTPUT));
   }
   BuildOutputs(st, so.get());
   Bool needOuter = FALSE;
   Bool needInner = FALSE;
   if (st->stage == ZNGI_KIND_HULL || st->stage == ZNGI_KIND_DOMA) {
      BuildPatchConstants(st, &needOuter, &needInner);
   }
   if (st->iface[Z2S_IFACE_INPUT].regCount != 0) {
      ZNGI2Spirv_DeclareInterface(st, Z2S_IFACE_INPUT, NULL, 0);
   }
   if (st->iface[Z2S_IFACE_OUTPUT].regCount != 0) {
      ZNGI2Spirv_DeclareInterface(st, Z2S_IFACE_OUTPUT, so.get(), 0);
   }
   if (st->iface[Z2S_IFACE_PATCH].regCount != 0) {
      ZNGI2Spirv_DeclareInterface(st, Z2S_IFACE_PATCH, NULL, st->key->patchLocationOffset);
   }
   uint32 sc = st->iface[Z2S_IFACE_PATCH].storageClass;
   uint32 floatType = Z2S_Type(st, SPIRV_KIND_FLOAT32);
   // SPIR-V fixes the outer levels at 4 floats and the inner ones at 2, whatever the domain, so a
   // triangle patch also declares all of them. BuildPatchConstants has set the storage class
   // whenever either flag is set.
   if (needOuter) {
      st->tessOuterVar = ZNGI2Spirv_DeclareBuiltInType(st, spv::BuiltInTessLevelOuter,
                                                       Z2S_ArrayType(st, floatType, 4), sc);
      Decorate(st, st->tessOuterVar, spv::DecorationPatch);
   }
   if (needInner) {
      st->tessInnerVar = ZNGI2Spirv_DeclareBuiltInType(st, spv::BuiltInTessLevelInner,
                                                       Z2S_ArrayType(st, floatType, 2), sc);
      Decorate(st, st->tessInnerVar, spv::DecorationPatch);
   }
   if (st->pointCoordMask != 0 && st->stage == ZNGI_KIND_FRAG) {
      st->pointCoordVar = ZNGI2Spirv_DeclareBuiltIn(st, spv::BuiltInPointCoord, SPIRV_KIND_VEC2,
                                                    spv::StorageClassInput);
   }
}
