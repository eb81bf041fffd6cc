/*
 * The SPIR-V rewriter: a module the shim translated is copied, section by
 * section, into a new module specialised for one variant. This file holds
 * the driver and the declarations: the stage's descriptor set, bindings
 * renumbered per descriptor class from the variant's layout, capabilities
 * written once, the program-private instruction set removed, images
 * re-declared in the shape of their bound views (dimension, arrays,
 * multisampling, the UAV's format), unbound UAVs and counters removed,
 * vertex inputs and render-target outputs re-typed to the vertex layout
 * and the render targets (unfed inputs removed), point-sprite inputs read
 * from the point coordinate, transform-feedback decorations on the
 * captured outputs (a partly captured register split into pieces), the
 * dual-source output at location 0 index 1, and the "extra" constants
 * block. The function body follows the new declarations in
 * vkrShaderTransSPIRVBody.cpp.
 */
#include "renderers/vulkan/vkrShaderTransSPIRV.h"

#include "base/log.h"
#include "base/util.h"
#include "hostops/shim/spirvSamplePositions.h"
#include "renderers/vulkan/vkrDevice.h"
#include "renderers/vulkan/vkrShaderTransSPIRVInt.h"

#include "spirv/unified1/spirv.hpp"

#include <bit>
#include <cstdio>
#include <cstring>

namespace vkrspirv {

namespace {

// State of the throttled stride warning in AssignCaptures. The two flags below it are set at the
// first warning of their kind and silence the rest.
uint64 gThrottleStride;
Bool gWarnedSpread;
Bool gWarnedTwice;

// Instructions start after the five header words, so each walk over the module begins here.
constexpr uint32 kHeaderWords = 5;

inline Bool
Bit128(const uint32 mask[4], uint32 bit)
{
   // The range test comes first and guards the array access; a bit beyond the mask reads as clear.
   return bit < 128 && ((mask[bit / 32] >> (bit % 32)) & 1u) != 0;
}

inline Bool
Bit64(uint64 mask, uint32 bit)
{
   // Shifting by 64 or more would be undefined, so such bits read as clear.
   return bit < 64 && ((mask >> bit) & 1u) != 0;
}

/* Conversion kind (0..3) to the scalar kind of the re-declared variable. */
constexpr uint32 kConversionScalar[4] = {SPIRV_KIND_FLOAT32, SPIRV_KIND_FLOAT32,
                                         SPIRV_KIND_INT32, SPIRV_KIND_UINT32};

/* The slot of a resource binding: through the shim's binding table when there is one. */
uint32
SlotOf(const Rewriter *rw, uint32 binding)
{
   const VKRShader *s = rw->shader;
   if (s->bindingSlots == NULL) {
      return binding;
   }
   VERIFY(binding < s->numBindingSlots);
   return s->bindingSlots[binding];
}

// Identifies an image type by its packed shape with the scalar kind from bit 16 up; the packed
// part must stay below that bit. The depth operand is fixed at 2 and does not tell types apart.
uint32
ShapeKey(uint32 sampledKind, uint32 dim, uint32 arrayed, uint32 ms, uint32 sampled,
         uint32 format)
{
   return SPIRV_IMAGE_PACK(dim, 2, arrayed, ms, sampled, format) | sampledKind << 16;
}

/* The image type of a shape: the module's own when it has one, else a new one. */
uint32
ImageType(Rewriter *rw, uint32 sampledKind, uint32 dim, uint32 arrayed, uint32 ms,
          uint32 sampled, uint32 format)
{
   uint32 shape = ShapeKey(sampledKind, dim, arrayed, ms, sampled, format);
   // SPIR-V does not allow the same image type to be declared twice, so a known shape must give
   // back its existing id.
   auto found = rw->oldImageTypes.find(shape);
   if (found != rw->oldImageTypes.end()) {
      return found->second;
   }
   uint32 id = NewId(rw);
   uint32 *ops = SpirvEmit_WriteInstruction(&rw->module, SPIRV_SECTION_TYPE, spv::OpTypeImage, 8);
   ops[0] = id;
   ops[1] = TypeId(rw, sampledKind);
   ops[2] = dim;
   ops[3] = 2;
   ops[4] = arrayed;
   ops[5] = ms;
   ops[6] = sampled;
   ops[7] = format;
   // The new id is registered with the context like a parsed one, so that later lookups of its
   // kind and shape work on it.
   SpirvIdInfo *r = SpirvShaderContext_GetOrCreateIdInfo(rw->ctx, id, SPIRV_KIND_IMAGE);
   auto *info = (SpirvImageTypeInfo *)r->info;
   info->sampledTypeKind = sampledKind;
   info->packed = SPIRV_IMAGE_PACK(dim, 2, arrayed, ms, sampled, format);
   // Recorded under its shape, so the next variable of the same shape shares this declaration.
   rw->oldImageTypes[shape] = id;
   // The program may not have declared the capability for a shape that comes from the bound view,
   // so it is added along with the type.
   if (dim == spv::DimCube && arrayed) {
      Capability(rw, sampled == 1 ? spv::CapabilitySampledCubeArray
                                  : spv::CapabilityImageCubeArray);
   }
   if (ms && arrayed && sampled == 2) {
      Capability(rw, spv::CapabilityImageMSArray);
   }
   return id;
}

uint32
SampledImageType(Rewriter *rw, uint32 image)
{
   // One sampled-image type per image type, for the same reason as in ImageType: a second
   // declaration would be a duplicate.
   auto found = rw->sampledImageOf.find(image);
   if (found != rw->sampledImageOf.end()) {
      return found->second;
   }
   uint32 id = NewId(rw);
   SpirvEmit_Instruction2(&rw->module, SPIRV_SECTION_TYPE, spv::OpTypeSampledImage, id, image);
   SpirvIdInfo *r = SpirvShaderContext_GetOrCreateIdInfo(rw->ctx, id, SPIRV_KIND_SAMPLED_IMAGE);
   ((SpirvSampledImageInfo *)r->info)->imageTypeId = image;
   rw->sampledImageOf[image] = id;
   return id;
}

/* Whether a surface format's texels are of the scalar kind a storage image declares. */
Bool
FormatFitsKind(uint32 imageFormat, uint32 sampledKind)
{
   switch (imageFormat) {
   case spv::ImageFormatRgba32i: case spv::ImageFormatRgba16i: case spv::ImageFormatRgba8i:
   case spv::ImageFormatR32i: case spv::ImageFormatRg32i: case spv::ImageFormatRg16i:
   case spv::ImageFormatRg8i: case spv::ImageFormatR16i: case spv::ImageFormatR8i:
      return sampledKind == SPIRV_KIND_INT32;
   case spv::ImageFormatRgba32ui: case spv::ImageFormatRgba16ui: case spv::ImageFormatRgba8ui:
   case spv::ImageFormatR32ui: case spv::ImageFormatRgb10a2ui: case spv::ImageFormatRg32ui:
   case spv::ImageFormatRg16ui: case spv::ImageFormatRg8ui: case spv::ImageFormatR16ui:
   case spv::ImageFormatR8ui:
      return sampledKind == SPIRV_KIND_UINT32;
   case spv::ImageFormatUnknown:
      // An unknown format fits no kind, so the caller keeps the format the program declared.
      return FALSE;
   default:
      // What remains is the float and normalized formats. A surface of this sort bound to a uint
      // image does not fit, and the declared format stands.
      return sampledKind == SPIRV_KIND_FLOAT32;
   }
}

/* An image variable's shape in the variant: the bound view decides. */
void
ShapeImage(Rewriter *rw, uint32 var, uint32 pointee)
{
   const VKRShaderKey *key = rw->key;
   const SpirvDecorations *d = SpirvShaderContext_GetDecorations(rw->ctx, var);
   VERIFY(d != NULL && d->binding != SPIRV_BINDING_NONE);
   uint32 kind = SpirvShaderContext_GetIdKind(rw->ctx, pointee);
   uint32 imageType = pointee;
   // A combined variable wraps its image type; the shape is read from the inner type, while
   // pointee still decides how the variable is loaded.
   if (kind == SPIRV_KIND_SAMPLED_IMAGE) {
      imageType = SpirvShaderContext_GetSampledImageInfo(rw->ctx, pointee)->imageTypeId;
   }
   const SpirvImageTypeInfo *t = SpirvShaderContext_GetImageTypeInfo(rw->ctx, imageType);
   uint32 packed = t->packed;
   ImageVar iv = {};
   iv.slot = SlotOf(rw, d->binding);
   iv.storage = SPIRV_IMAGE_SAMPLED(packed) == 2;
   iv.sampledKind = t->sampledTypeKind;
   // The program's shape and the variant's start out equal. The steps below change only the new*
   // fields, so both remain at hand for comparison and for the body.
   iv.dim = iv.newDim = SPIRV_IMAGE_DIM(packed);
   iv.arrayed = iv.newArrayed = SPIRV_IMAGE_ARRAYED(packed);
   iv.ms = iv.newMs = SPIRV_IMAGE_MS(packed);
   iv.imageType = imageType;
   iv.pointerType = 0;
   iv.loadType = pointee;
   uint32 format = SPIRV_IMAGE_FORMAT(packed);
   if (iv.storage) {
      VERIFY(iv.slot < 64);
      iv.bound = Bit64(key->uavBound, iv.slot);
      // An unbound storage image loses its declaration but keeps its entry in rw->images, marked
      // unbound. An unbound sampled image is not dropped; it stays in the shape the program
      // declared.
      if (!iv.bound) {
         rw->dropped.insert(var);
         rw->images[var] = iv;
         return;
      }
      uint32 dim = rw->shader->scan.uavDim[iv.slot];
      uint32 surface = key->uavFormat[iv.slot];
      // Raw and structured buffers keep the declared format whatever the view says.
      if (surface != 0 && dim != ZNGI_RESDIM_RAW_BUFFER && dim != ZNGI_RESDIM_STRUCTURED_BUFFER) {
         uint32 f = SpirvEmit_SurfaceFormatToImageFormat(surface, rw->dev->caps.ext.maintenance5);
         if (FormatFitsKind(f, iv.sampledKind)) {
            format = f;
         }
      }
   } else {
      VERIFY(iv.slot < 128);
      iv.bound = Bit128(key->srvBound, iv.slot);
      // Buffers and 3D images have no arrayed or multisampled form, so the flags of their views
      // are not looked at.
      if (iv.bound && iv.dim != spv::DimBuffer && iv.dim != spv::Dim3D) {
         Bool ms = Bit128(key->srvMultisampled, iv.slot);
         Bool array = Bit128(key->srvArray, iv.slot);
         iv.viewCenterPattern = Bit128(key->srvCenterPattern, iv.slot);
         // Only a 2D declaration follows the view's sample count. A texture declared as plain 2D
         // with a multisampled array view ends up with newMs and newArrayed both set.
         if (iv.dim == spv::Dim2D) {
            iv.newMs = ms;
         }
         if (iv.dim == spv::Dim1D || iv.dim == spv::Dim2D || iv.dim == spv::DimCube) {
            iv.newArrayed = array;
         }
      }
   }
   /* 1D images are kept as 2D images of one row: their views are 2D. */
   if (iv.dim == spv::Dim1D) {
      iv.newDim = spv::Dim2D;
   }
   iv.combined = rw->combinedSampler && !iv.storage && iv.dim != spv::DimBuffer && !iv.newMs;
   // When the shape, the format and the sampler use are as declared, the entry is stored without a
   // pointer type and Variable copies the original declaration.
   if (iv.newDim == iv.dim && iv.newMs == iv.ms && iv.newArrayed == iv.arrayed &&
       format == SPIRV_IMAGE_FORMAT(packed) && !iv.combined) {
      rw->images[var] = iv;
      return;
   }
   iv.redeclared = TRUE;
   iv.imageType = ImageType(rw, iv.sampledKind, iv.newDim, iv.newArrayed, iv.newMs,
                            SPIRV_IMAGE_SAMPLED(packed), format);
   uint32 target = iv.imageType;
   // Here the variable itself becomes a combined image and sampler, either because it already was
   // or because the immutable sampler moves into it.
   if (kind == SPIRV_KIND_SAMPLED_IMAGE || iv.combined) {
      target = iv.sampledImageType = SampledImageType(rw, iv.imageType);
   } else if (!iv.storage && iv.newDim != spv::DimBuffer && !iv.newMs) {
      // The variable stays a plain image, but a sampled-image type for it is prepared. Buffers and
      // multisampled images are left out, as they are not combined with a sampler.
      iv.sampledImageType = SampledImageType(rw, iv.imageType);
   }
   iv.loadType = target;
   iv.pointerType = SpirvEmit_TypePointer(&rw->module, target, spv::StorageClassUniformConstant);
   rw->images[var] = iv;
}

/*
 * The built-in that the semantic of a located register names, or
 * SPIRV_BUILTIN_NONE. A layer or viewport index anywhere but a geometry
 * output or a pixel input is refused: *invalid is set.
 */
uint32
BuiltInOfSemantic(const Rewriter *rw, uint32 semantic, Bool input, Bool *invalid)
{
   const uint32 stage = rw->stage;
   *invalid = FALSE;
   switch (semantic) {
   case ZNGI_SEM_POSITION:
      if (stage == ZNGI_KIND_FRAG) {
         return input ? (uint32)spv::BuiltInFragCoord : SPIRV_BUILTIN_NONE;
      }
      // A vertex shader's position input is an ordinary attribute and keeps its location. In the
      // other stages before the pixel stage, position is the built-in for inputs and outputs
      // alike.
      return input && stage == ZNGI_KIND_VERT ? SPIRV_BUILTIN_NONE : (uint32)spv::BuiltInPosition;
   case ZNGI_SEM_INSTANCEID:
      // The index built-ins exist only as vertex inputs; the same semantic elsewhere is a plain
      // value passed between stages and keeps its location.
      return input && stage == ZNGI_KIND_VERT ? (uint32)spv::BuiltInInstanceIndex
                                              : SPIRV_BUILTIN_NONE;
   case ZNGI_SEM_VERTEXID:
      return input && stage == ZNGI_KIND_VERT ? (uint32)spv::BuiltInVertexIndex
                                              : SPIRV_BUILTIN_NONE;
   case ZNGI_SEM_VIEWPORTINDEX:
   case ZNGI_SEM_LAYER:
      if ((stage == ZNGI_KIND_GEOM && !input) || (stage == ZNGI_KIND_FRAG && input)) {
         return semantic == ZNGI_SEM_LAYER ? (uint32)spv::BuiltInLayer
                                           : (uint32)spv::BuiltInViewportIndex;
      }
      *invalid = TRUE;
      return SPIRV_BUILTIN_NONE;
   default:
      return SPIRV_BUILTIN_NONE;
   }
}

/*
 * A located register whose semantic is a built-in becomes that built-in,
 * re-declared in the built-in's type when the program's differs (integer
 * built-ins as uint, the fragment coordinate as vec4); TRUE when the
 * semantic decided the variable.
 */
Bool
ShapeBuiltIn(Rewriter *rw, uint32 var, uint32 storage, uint32 pointee, uint32 location,
             uint32 component)
{
   const uint32 kind = SpirvShaderContext_GetIdKind(rw->ctx, pointee);
   const ZNGIScanInfo &scan = rw->shader->scan;
   const Bool input = storage == spv::StorageClassInput;
   const uint32 semantic = input ? scan.inSemantic[location][component]
                                 : scan.outSemantic[location][component];
   Bool invalid = FALSE;
   const uint32 builtIn = BuiltInOfSemantic(rw, semantic, input, &invalid);
   if (invalid) {
      /* No built-in carries it in this stage: the register is dropped. */
      Log(semantic == ZNGI_SEM_LAYER ? "Vulkan Renderer: Invalid SpvBuiltInLayer!\n"
                                     : "Vulkan Renderer: Invalid SpvBuiltInViewportIndex!\n");
      // The entry in rw->io describes the refused register, while the dropped set keeps its
      // declaration, name and decorations out of the new module.
      IoVar v = {};
      v.variable = var;
      v.storage = storage;
      v.location = location;
      v.component = component;
      v.kind = v.newKind = kind;
      v.action = IO_DROP;
      rw->io[var] = v;
      rw->dropped.insert(var);
      // The original entry point lists this variable, so it cannot be copied once the variable is
      // gone.
      rw->rebuildInterface = TRUE;
      return TRUE;
   }
   if (builtIn == SPIRV_BUILTIN_NONE) {
      return FALSE;
   }
   /*
    * Registers the built-in's type cannot hold keep their location: a
    * position of fewer than four floats, integer built-ins of 64-bit kinds.
    */
   const uint32 scalar = KindScalar(kind);
   const Bool position = builtIn == spv::BuiltInPosition || builtIn == spv::BuiltInFragCoord;
   const Bool vec4Array =
      kind == SPIRV_KIND_ARRAY &&
      SpirvShaderContext_GetArrayInfo(rw->ctx, pointee)->elementKind == SPIRV_KIND_VEC4;
   // The condition names what is refused. An array passes only as a position made of vec4. A
   // position must be a whole vec4, while a float3 pixel coordinate at component 0 passes and is
   // widened. Other built-ins need a 32-bit float, int or uint scalar kind.
   if (kind > SPIRV_KIND_LAST_BASIC ? builtIn != spv::BuiltInPosition || !vec4Array
       : position ? scalar != SPIRV_KIND_FLOAT32 || component + KindComponents(kind) > 4 ||
                       (builtIn == spv::BuiltInPosition && kind != SPIRV_KIND_VEC4)
                  : scalar != SPIRV_KIND_FLOAT32 && scalar != SPIRV_KIND_INT32 &&
                       scalar != SPIRV_KIND_UINT32) {
      return FALSE;
   }
   // Noting the built-in makes Decorate write it in place of the variable's location.
   rw->builtIns[var] = {builtIn};
   if (builtIn == spv::BuiltInLayer || builtIn == spv::BuiltInViewportIndex) {
      Capability(rw, spv::CapabilityMultiViewport);
      Capability(rw, spv::CapabilityGeometry);
   }
   if (kind > SPIRV_KIND_LAST_BASIC) {
      return TRUE; /* the per-vertex positions of a stage's input or output arrays */
   }
   uint32 newKind = kind;
   if (position) {
      newKind = SPIRV_KIND_VEC4;
   } else if (kind != SPIRV_KIND_INT32 && kind != SPIRV_KIND_UINT32) {
      // A layer index held as float becomes uint here; one that is already int or uint keeps its
      // type.
      newKind = SPIRV_KIND_UINT32;
   }
   // If the type already suits the built-in there is no entry in rw->io, and the declaration is
   // copied with just its decorations changed.
   if (newKind != kind) {
      IoVar v = {};
      v.variable = var;
      v.storage = storage;
      v.location = location;
      v.component = component;
      v.kind = kind;
      v.newKind = newKind;
      v.action = IO_BUILTIN;
      v.pointerType = PointerTo(rw, storage, newKind);
      rw->io[var] = v;
   }
   return TRUE;
}

/* An Input or Output variable that the variant re-types, drops or reads elsewhere. */
void
ShapeInterface(Rewriter *rw, uint32 var, uint32 storage, uint32 pointee)
{
   const SpirvDecorations *d = SpirvShaderContext_GetDecorations(rw->ctx, var);
   // The rest indexes 32-bit masks and the semantic tables by location, so a variable with no
   // location, or one of 32 and up, is left as declared. Existing built-ins also pass through
   // unchanged.
   if (d == NULL || d->builtIn != SPIRV_BUILTIN_NONE || d->location >= 32) {
      return;
   }
   uint32 kind = SpirvShaderContext_GetIdKind(rw->ctx, pointee);
   // ShapeBuiltIn has to run before the kind is tested: arrays of positions are noted there, while
   // other arrays and structs need no further shaping.
   if (ShapeBuiltIn(rw, var, storage, pointee, d->location, SPIRV_DECO_COMPONENT(d->flags)) ||
       kind > SPIRV_KIND_LAST_BASIC) {
      return;
   }
   IoVar v = {};
   v.variable = var;
   v.storage = storage;
   v.location = d->location;
   v.component = SPIRV_DECO_COMPONENT(d->flags);
   v.kind = kind;
   v.newKind = kind;
   const VKRShaderKey *key = rw->key;
   Bool input = storage == spv::StorageClassInput;
   uint32 conversion = 0;
   if (rw->stage == ZNGI_KIND_VERT && input) {
      // No vertex buffer feeds this attribute in the variant, so the input is removed.
      if (((key->head.vs.fedMask >> v.location) & 1u) == 0) {
         v.action = IO_DROP;
      } else {
         conversion = key->head.vs.attrConversion[v.location];
         // Only a variable that reaches the w component is concerned: a vec4 at component 0 or a
         // scalar at component 3 qualifies, a vec3 at component 0 does not.
         v.forceW = ((key->head.vs.x8Mask >> v.location) & 1u) != 0 &&
                    v.component + KindComponents(kind) == 4;
      }
   } else if (rw->stage == ZNGI_KIND_FRAG && !input && v.location < 8) {
      conversion = key->head.ps.outConversion[v.location];
      if (conversion == 0) {
         v.action = IO_DROP; /* no target: its writes would be discarded */
      }
      v.alphaOnly = conversion != 0 && ((key->head.ps.alphaOnlyTargets >> v.location) & 1u) != 0;
   } else if (rw->stage == ZNGI_KIND_FRAG && input &&
              ((key->head.ps.pointSpriteMask >> v.location) & 1u) != 0 &&
              ((rw->shader->fragGenericInputs >> v.location) & 1u) != 0) {
      // Both the key's sprite mask and the program's generic inputs must name the register. The
      // variable becomes a vec2, because that is the type of the point coordinate built-in.
      v.action = IO_POINTCOORD;
      v.newKind = SPIRV_KIND_VEC2;
      v.pointerType = PointerTo(rw, spv::StorageClassInput, SPIRV_KIND_VEC2);
   }
   VERIFY(conversion <= 3);
   // Conversions 0 and 1 keep the declared type, so a dropped variable cannot be re-typed here.
   // Kinds beyond the 32-bit scalars are left alone.
   if (conversion >= 2 && KindScalar(kind) != kConversionScalar[conversion] &&
       KindScalar(kind) <= SPIRV_KIND_UINT32) {
      v.action = IO_RETYPE;
      // kind % 4 is the component count minus one, so the width survives the change of scalar: a
      // vec3 with conversion 2 gives the int kind plus 2, an ivec3.
      v.newKind = kConversionScalar[conversion] + kind % 4;
      v.pointerType = PointerTo(rw, storage, v.newKind);
   }
   if (v.action == IO_DROP) {
      rw->dropped.insert(var);
      rw->rebuildInterface = TRUE;
   }
   // A variable with nothing to change gets no entry. ShapeVariables relies on this, since it
   // offers only outputs without an entry for stream-output capture.
   if (v.action != IO_KEEP || v.forceW || v.alphaOnly) {
      rw->io[var] = v;
   }
}

/* The output register that carries the position, 32 when none does. */
uint32
PositionRegister(const ZNGIScanInfo &scan)
{
   for (uint32 r = 0; r < ZNGISCAN_MAX_REGS; r++) {
      for (uint32 c = 0; c < 4; c++) {
         if (scan.outSemantic[r][c] == ZNGI_SEM_POSITION) {
            return r;
         }
      }
   }
   return ZNGISCAN_MAX_REGS;
}

/* One output variable of a register, as stream output sees it. */
struct OutputVar {
   uint32 variable;
   // The run covers components first to first + count - 1; AssignCaptures checks that it ends
   // within the register's four.
   uint32 first;
   uint32 count;
};

// The run as a component mask: first 1 and count 2 give 0b0110, which is y and z.
uint32
RunMask(uint32 first, uint32 count)
{
   return ((1u << count) - 1) << first;
}

/*
 * Transform-feedback decorations: an output captured whole is decorated in
 * place; one captured in part is split into pieces that each own a run of
 * components, the captured ones decorated.
 */
void
AssignCaptures(Rewriter *rw, const std::vector<uint32> &outputs)
{
   const VKRStreamOutput *so = rw->key->streamOutput;
   if (so == NULL || rw->stage == ZNGI_KIND_FRAG || rw->key->soEntryCount == 0) {
      return;
   }
   uint16 offsets[VKR_MAX_SO_ENTRIES];
   // Offsets are worked out for the whole declaration at once. The array is indexed by entry, so
   // entryCount must not exceed VKR_MAX_SO_ENTRIES.
   VKRTransformFeedback_EntryOffsets(so, offsets);
   std::unordered_map<uint32, std::vector<OutputVar>> byRegister; /* stream * 32 + register */
   std::unordered_map<uint32, uint32> registerOf;
   uint32 positionRegister = PositionRegister(rw->shader->scan);
   for (uint32 var : outputs) {
      const SpirvDecorations *d = SpirvShaderContext_GetDecorations(rw->ctx, var);
      uint32 pointee = SpirvShaderContext_GetVariableInfo(rw->ctx, var)->pointeeId;
      uint32 kind = SpirvShaderContext_GetIdKind(rw->ctx, pointee);
      if (d == NULL || kind > SPIRV_KIND_LAST_BASIC || KindScalar(kind) != SPIRV_KIND_FLOAT32) {
         continue;
      }
      uint32 reg = d->location;
      auto located = rw->builtIns.find(var);
      const uint32 builtIn = located != rw->builtIns.end() ? located->second.builtIn
                                                           : (uint32)d->builtIn;
      if (builtIn == spv::BuiltInPosition) {
         // A position re-declared by ShapeBuiltIn still has its location in the parsed
         // decorations. One that was a built-in from the start has none, so the register is looked
         // up by semantic.
         reg = located != rw->builtIns.end() ? reg : positionRegister;
      } else if (builtIn != SPIRV_BUILTIN_NONE) {
         continue;
      }
      // Catches outputs with no usable location and a position that no register carries.
      if (reg >= 32) {
         continue;
      }
      OutputVar o = {var, SPIRV_DECO_COMPONENT(d->flags), KindComponents(kind)};
      VERIFY(o.first + o.count <= 4);
      // The key joins stream and register: register 4 of stream 1 is filed under 36, apart from
      // register 4 of stream 0.
      byRegister[SPIRV_DECO_STREAM(d->flags) * 32 + reg].push_back(o);
      registerOf[var] = reg;
   }
   uint32 maxStride = rw->dev->caps.transformFeedbackProps.maxTransformFeedbackBufferDataStride;
   std::unordered_map<uint32, std::vector<uint32>> entriesOf; /* variable -> entries */
   for (uint32 e = 0; e < so->entryCount; e++) {
      const VKRStreamOutputEntry &entry = so->entries[e];
      if (entry.reg == VKR_SO_GAP_REGISTER) {
         continue;
      }
      VERIFY(entry.reg < 32);
      auto reg = byRegister.find(entry.stream * 32u + entry.reg);
      const OutputVar *owner = NULL;
      if (reg != byRegister.end()) {
         for (const OutputVar &o : reg->second) {
            uint32 m = RunMask(o.first, o.count);
            // An entry must lie wholly inside one variable. If xyz is asked for and the register
            // holds xy and z apart, xy leaves bit 0b0100 over and z leaves 0b0011, so there is no
            // owner and the entry is skipped.
            if ((entry.mask & ~m) == 0) {
               owner = &o;
            }
         }
      }
      if (owner == NULL) {
         if (!gWarnedSpread) {
            gWarnedSpread = TRUE;
            Warning("Vulkan Renderer: a stream-output entry spans outputs it cannot capture.\n");
         }
         continue;
      }
      // Entries are gathered per variable first, because whether it can be decorated whole depends
      // on all the entries that capture it.
      entriesOf[owner->variable].push_back(e);
   }
   for (const auto &[var, list] : entriesOf) {
      const SpirvDecorations *d = SpirvShaderContext_GetDecorations(rw->ctx, var);
      uint32 pointee = SpirvShaderContext_GetVariableInfo(rw->ctx, var)->pointeeId;
      uint32 kind = SpirvShaderContext_GetIdKind(rw->ctx, pointee);
      uint32 first = SPIRV_DECO_COMPONENT(d->flags);
      uint32 declared = RunMask(first, KindComponents(kind));
      uint32 location = registerOf[var];
      Bool builtIn = d->builtIn != SPIRV_BUILTIN_NONE || rw->builtIns.count(var) != 0;
      // Writes the three feedback decorations of one captured variable or piece. skipped is the
      // number of the entry's components that come before the piece.
      auto decorate = [&](uint32 target, uint32 e, uint32 skipped) {
         const VKRStreamOutputEntry &entry = so->entries[e];
         uint32 stride = so->stride[entry.buffer];
         VERIFY(stride != 0);
         VERIFY(entry.buffer < rw->dev->caps.transformFeedbackProps.maxTransformFeedbackBuffers);
         // A device limit of zero is taken as no limit.
         if (maxStride != 0 && stride > maxStride) {
            WarningThrottledWithState(&gThrottleStride,
                                      "Vulkan Renderer: XfbStride %u is greater than %u\n", stride,
                                      maxStride);
            stride = maxStride;
         }
         SpirvEmit_Decorate(&rw->module, target, spv::DecorationXfbBuffer, entry.buffer);
         SpirvEmit_Decorate(&rw->module, target, spv::DecorationXfbStride, stride);
         // Each component is four bytes. If an entry starts at offset 16 and its x belongs to an
         // earlier entry, the piece that begins at y has skipped = 1 and goes to offset 20.
         SpirvEmit_Decorate(&rw->module, target, spv::DecorationOffset, offsets[e] + 4 * skipped);
      };
      // One entry covering exactly the declared components needs no split. A vec3 at component 0
      // has declared = 0b0111, so a mask of 0b0011 fails the test and goes on to be split.
      if (list.size() == 1 && so->entries[list[0]].mask == declared) {
         decorate(var, list[0], 0);
         Capability(rw, spv::CapabilityTransformFeedback);
         continue;
      }
      /*
       * Split: one piece per captured entry, one per uncovered run. A
       * built-in stays whole and its captured components are copied into
       * pieces at its register's location.
       */
      IoVar v = {};
      v.variable = var;
      v.storage = spv::StorageClassOutput;
      v.location = location;
      v.component = first;
      v.kind = v.newKind = kind;
      v.action = builtIn ? IO_COPY : IO_SPLIT;
      /*
       * Each run of an entry's components is a piece; a component that an
       * earlier entry captures already stays with that entry.
       */
      uint32 covered = 0;
      struct Piece {
         IoPiece piece;
         int32 entry;      /* -1: not captured */
         uint32 skipped;   /* the entry's components before this run */
      };
      std::vector<Piece> pieces;
      for (uint32 e : list) {
         uint32 mask = so->entries[e].mask;
         if ((mask & covered) != 0 && !gWarnedTwice) {
            gWarnedTwice = TRUE;
            Warning("Vulkan Renderer: an output component captured twice is captured once.\n");
         }
         // Only components not yet captured become pieces, since a component can belong to one
         // piece alone.
         uint32 fresh = mask & ~covered;
         for (uint32 c = 0; c < 4;) {
            if (((fresh >> c) & 1u) == 0) {
               c++;
               continue;
            }
            uint32 n = 0;
            while (c + n < 4 && ((fresh >> (c + n)) & 1u) != 0) {
               n++;
            }
            // Counted from the full mask, not from fresh, so components owned by earlier entries
            // still take up room. A mask of 0b1101 gives x with 0 before it and zw with 1 before
            // it, four bytes into the entry.
            uint32 before = (uint32)std::popcount(mask & ((1u << c) - 1));
            // The id is 0 for now and is filled in by the loop that decorates the pieces. The kind
            // is the float kind plus n - 1, so two components make a vec2.
            pieces.push_back({{0, c, n, SPIRV_KIND_FLOAT32 + n - 1}, (int32)e, before});
            c += n;
         }
         covered |= mask;
      }
      // A split variable disappears, so its uncaptured components need pieces as well or the next
      // stage would lose them. A vec4 captured as yz also gets pieces for x and w. A built-in
      // stays declared and skips this.
      for (uint32 c = first; !builtIn && c < first + KindComponents(kind);) {
         if ((covered >> c) & 1u) {
            c++;
            continue;
         }
         uint32 n = 0;
         while (c + n < first + KindComponents(kind) && ((covered >> (c + n)) & 1u) == 0) {
            n++;
         }
         pieces.push_back({{0, c, n, SPIRV_KIND_FLOAT32 + n - 1}, -1, 0});
         c += n;
      }
      for (auto &[piece, e, skipped] : pieces) {
         piece.variable = NewId(rw);
         // Pieces of one register share its location and are told apart by their component.
         SpirvEmit_Decorate(&rw->module, piece.variable, spv::DecorationLocation, location);
         if (piece.first != 0) {
            SpirvEmit_Decorate(&rw->module, piece.variable, spv::DecorationComponent, piece.first);
         }
         // The stream is repeated on each piece, because the decorations of a split variable are
         // not carried over.
         if (SPIRV_DECO_STREAM(d->flags) != 0) {
            SpirvEmit_Decorate(&rw->module, piece.variable, spv::DecorationStream,
                               SPIRV_DECO_STREAM(d->flags));
         }
         if (e >= 0) {
            decorate(piece.variable, (uint32)e, skipped);
         }
         v.pieces.push_back(piece);
      }
      Capability(rw, spv::CapabilityTransformFeedback);
      rw->io[var] = v;
      if (!builtIn) {
         // The pieces replace a split variable. A built-in must remain, as the pieces are copies
         // of it.
         rw->dropped.insert(var);
      }
      // The pieces are new ids that the original entry point does not list.
      rw->rebuildInterface = TRUE;
   }
}

/*
 * Pre-pass over the declarations: what every variable becomes. The
 * module's image and sampled-image types go first, ahead of every type
 * that may name them (they name only basic types), so that re-declared
 * variables can take them or new ones without a type declared twice.
 */
void
ShapeVariables(Rewriter *rw, const uint32 *words, uint32 count)
{
   for (uint32 i = kHeaderWords; i < count && Opcode(words + i) != spv::OpFunction;
        i += Length(words + i)) {
      const uint32 *ins = words + i;
      switch (Opcode(ins)) {
      case spv::OpTypeImage: {
         Copy(rw, SPIRV_SECTION_TYPE, ins);
         const SpirvImageTypeInfo *t = SpirvShaderContext_GetImageTypeInfo(rw->ctx, ins[1]);
         uint32 p = t->packed;
         // emplace keeps the first type found for a shape, so later re-declarations of that shape
         // take that id.
         rw->oldImageTypes.emplace(ShapeKey(t->sampledTypeKind, SPIRV_IMAGE_DIM(p),
                                            SPIRV_IMAGE_ARRAYED(p), SPIRV_IMAGE_MS(p),
                                            SPIRV_IMAGE_SAMPLED(p), SPIRV_IMAGE_FORMAT(p)),
                                   ins[1]);
         break;
      }
      case spv::OpTypeSampledImage:
         Copy(rw, SPIRV_SECTION_TYPE, ins);
         rw->sampledImageOf.emplace(ins[2], ins[1]);
         break;
      default:
         break;
      }
   }
   // The second walk starts once all the module's image types are known, because ShapeImage looks
   // for a matching one before it creates its own.
   std::vector<uint32> outputs;
   for (uint32 i = kHeaderWords; i < count && Opcode(words + i) != spv::OpFunction;
        i += Length(words + i)) {
      const uint32 *ins = words + i;
      switch (Opcode(ins)) {
      case spv::OpVariable: {
         uint32 var = ins[2];
         uint32 storage = ins[3];
         uint32 pointee = SpirvShaderContext_GetVariableInfo(rw->ctx, var)->pointeeId;
         uint32 kind = SpirvShaderContext_GetIdKind(rw->ctx, pointee);
         const SpirvDecorations *d = SpirvShaderContext_GetDecorations(rw->ctx, var);
         if (storage == spv::StorageClassUniformConstant &&
             (kind == SPIRV_KIND_IMAGE || kind == SPIRV_KIND_SAMPLED_IMAGE)) {
            ShapeImage(rw, var, pointee);
         } else if (storage == spv::StorageClassUniformConstant && kind == SPIRV_KIND_SAMPLER &&
                    rw->combinedSampler) {
            rw->dropped.insert(var); /* the texture's immutable sampler takes its place */
         } else if (storage == spv::StorageClassStorageBuffer ||
                    storage == spv::StorageClassAtomicCounter) {
            VERIFY(d != NULL && d->binding != SPIRV_BINDING_NONE);
            // A counter stays only if the key marks one at its slot. Unbound ones are also listed
            // by themselves, apart from the other dropped variables.
            if (!Bit64(rw->key->uavCounter, SlotOf(rw, d->binding))) {
               rw->unboundCounters.insert(var);
               rw->dropped.insert(var);
            }
         } else if (storage == spv::StorageClassUniform && kind == SPIRV_KIND_STRUCT &&
                    d != NULL && d->binding != SPIRV_BINDING_NONE) {
            // ~0u marks a uniform block that stands for no constant-buffer register of the
            // program.
            rw->cbRegister[var] = rw->shader->cbCount != 0 ? SlotOf(rw, d->binding) : ~0u;
         } else if (storage == spv::StorageClassInput || storage == spv::StorageClassOutput) {
            ShapeInterface(rw, var, storage, pointee);
            // Outputs that are already dropped or re-typed have an entry in rw->io and are not
            // offered for capture.
            if (storage == spv::StorageClassOutput && rw->io.count(var) == 0) {
               outputs.push_back(var);
            }
         }
         break;
      }
      default:
         break;
      }
   }
   // Captures come last because they need the full list of outputs and the built-ins that
   // ShapeInterface found.
   AssignCaptures(rw, outputs);
}

/* New bindings of every descriptor that stays, per class in declaration order. */
void
AssignBindings(Rewriter *rw, const uint32 *words, uint32 count)
{
   const ZNGI2SpirvBindingLayout &l = rw->variant->bindings.layout;
   // Indexed by the class number worked out below: 0 sampled image, 1 sampled buffer, 2 storage
   // image, 3 storage buffer view, 4 sampler, 5 counter.
   uint32 next[6] = {l.srvImageBase, l.srvBufferBase, l.uavBase, l.uavSecondBase, l.samplerBase,
                     l.uavCounterBase};
   for (uint32 i = kHeaderWords; i < count && Opcode(words + i) != spv::OpFunction;
        i += Length(words + i)) {
      const uint32 *ins = words + i;
      // Dropped variables take no number, so each class stays dense: if the middle one of three
      // storage images is dropped, the others get uavBase and uavBase + 1.
      if (Opcode(ins) != spv::OpVariable || rw->dropped.count(ins[2]) != 0) {
         continue;
      }
      uint32 var = ins[2];
      uint32 storage = ins[3];
      int32 cls = -1;
      if (storage == spv::StorageClassStorageBuffer ||
          storage == spv::StorageClassAtomicCounter) {
         cls = 5;
      } else if (storage == spv::StorageClassUniformConstant) {
         uint32 pointee = SpirvShaderContext_GetVariableInfo(rw->ctx, var)->pointeeId;
         if (SpirvShaderContext_GetIdKind(rw->ctx, pointee) == SPIRV_KIND_SAMPLER) {
            cls = 4;
         } else {
            auto iv = rw->images.find(var);
            if (iv != rw->images.end()) {
               // Storage adds 2 and a buffer dimension adds 1, so a storage image of buffer
               // dimension gives 3 and counts from uavSecondBase.
               cls = (iv->second.storage ? 2 : 0) + (iv->second.dim == spv::DimBuffer ? 1 : 0);
            }
         }
      }
      // Uniform blocks have no class here and keep the binding the program gave them.
      if (cls >= 0) {
         rw->bindings[var] = next[cls]++;
      }
   }
}

/* OpDecorate: bindings, sets and locations of this variant; the rest as it was. */
void
Decorate(Rewriter *rw, const uint32 *ins)
{
   uint32 target = ins[1];
   uint32 decoration = ins[2];
   // A decoration may not name an id that is no longer declared. The pieces of a split output
   // already got theirs in AssignCaptures.
   if (rw->dropped.count(target) != 0) {
      return;
   }
   auto io = rw->io.find(target);
   if (io != rw->io.end() && io->second.action == IO_POINTCOORD) {
      return; /* a built-in now: BuiltIn PointCoord is written with the variable */
   }
   auto builtIn = rw->builtIns.find(target);
   if (builtIn != rw->builtIns.end()) {
      /* The built-in takes the place of the location and of how it was interpolated. */
      switch (decoration) {
      case spv::DecorationLocation:
         // The location decoration serves as the trigger: a variable reaches rw->builtIns through
         // its location, so the built-in is written in exchange for it.
         SpirvEmit_Decorate(&rw->module, target, spv::DecorationBuiltIn, builtIn->second.builtIn);
         return;
      case spv::DecorationComponent:
      case spv::DecorationNoPerspective:
      case spv::DecorationCentroid:
      case spv::DecorationSample:
         return;
      case spv::DecorationFlat:
         // Flat goes only for the fragment coordinate. It stays on the integer built-ins, which as
         // pixel inputs have to be flat.
         if (builtIn->second.builtIn == spv::BuiltInFragCoord) {
            return;
         }
         break;
      default:
         break;
      }
   }
   switch (decoration) {
   case spv::DecorationBinding: {
      auto b = rw->bindings.find(target);
      SpirvEmit_Decorate(&rw->module, target, spv::DecorationBinding,
                         b != rw->bindings.end() ? b->second : ins[3]);
      return;
   }
   case spv::DecorationDescriptorSet:
      // The program's set number is replaced by the one that belongs to this stage.
      SpirvEmit_Decorate(&rw->module, target, spv::DecorationDescriptorSet, rw->set);
      return;
   case spv::DecorationLocation:
      if (rw->stage == ZNGI_KIND_FRAG && rw->key->head.ps.dualSource &&
          SpirvShaderContext_GetVariableStorageClass(rw->ctx, target) ==
             spv::StorageClassOutput) {
         // Both outputs move to location 0 and the old location becomes the blend index, so only
         // locations 0 and 1 may occur: output 1 becomes location 0, index 1.
         VERIFY(ins[3] <= 1);
         SpirvEmit_Decorate(&rw->module, target, spv::DecorationLocation, 0);
         SpirvEmit_Decorate(&rw->module, target, spv::DecorationIndex, ins[3]);
         return;
      }
      break;
   default:
      break;
   }
   Copy(rw, SPIRV_SECTION_DECORATION, ins);
}

/* OpVariable: re-declared in the variant's types, split, dropped or copied. */
void
Variable(Rewriter *rw, const uint32 *ins)
{
   uint32 var = ins[2];
   uint32 storage = ins[3];
   auto io = rw->io.find(var);
   if (io != rw->io.end() && (io->second.action == IO_SPLIT || io->second.action == IO_COPY)) {
      // Pieces are declared ahead of the dropped test, because a split variable is in the dropped
      // set itself. A copied built-in goes on from here to have its own declaration written too.
      for (const IoPiece &p : io->second.pieces) {
         SpirvEmit_Instruction3(&rw->module, SPIRV_SECTION_TYPE, spv::OpVariable,
                                PointerTo(rw, spv::StorageClassOutput, p.kind), p.variable,
                                spv::StorageClassOutput);
         rw->interfaceIds.push_back(p.variable);
      }
      if (io->second.action == IO_SPLIT) {
         return;
      }
   }
   if (rw->dropped.count(var) != 0) {
      return;
   }
   // Zero means that the declared type stands and the instruction is copied as it is.
   uint32 pointer = 0;
   if (io != rw->io.end() && io->second.pointerType != 0) {
      pointer = io->second.pointerType;
      if (io->second.action == IO_POINTCOORD) {
         SpirvEmit_Decorate(&rw->module, var, spv::DecorationBuiltIn, spv::BuiltInPointCoord);
      }
   }
   auto iv = rw->images.find(var);
   if (iv != rw->images.end() && iv->second.redeclared) {
      pointer = iv->second.pointerType;
   }
   if (pointer == 0) {
      Copy(rw, SPIRV_SECTION_TYPE, ins);
   } else {
      VERIFY(Length(ins) == 4); /* no initialiser */
      SpirvEmit_Instruction3(&rw->module, SPIRV_SECTION_TYPE, spv::OpVariable, pointer, var,
                             storage);
   }
   // Collects the surviving stage variables in case VKRShaderTransSPIRV_Rewrite has to write the
   // entry point anew.
   if (storage == spv::StorageClassInput || storage == spv::StorageClassOutput) {
      rw->interfaceIds.push_back(var);
   }
}

#ifdef QEL_DEBUG
/* One string per stream-output entry, for readers of the module. */
void
DescribeStreamOutput(Rewriter *rw)
{
   const VKRStreamOutput *so = rw->key->streamOutput;
   if (so == NULL || rw->key->soEntryCount == 0 || rw->stage == ZNGI_KIND_FRAG) {
      return;
   }
   for (uint32 e = 0; e < so->entryCount; e++) {
      const VKRStreamOutputEntry &entry = so->entries[e];
      char mask[5];
      // At most four letters and the terminator fit the buffer: a mask of 0b0101 gives "xz".
      uint32 n = 0;
      for (uint32 c = 0; c < 4; c++) {
         if ((entry.mask >> c) & 1u) {
            mask[n++] = "xyzw"[c];
         }
      }
      mask[n] = '\0';
      char text[96];
      int len = entry.reg == VKR_SO_GAP_REGISTER
                   ? snprintf(text, sizeof text, "soEntry[%u] = GAP.%s, buffer %u, stream %u", e,
                              mask, entry.buffer, entry.stream)
                   : snprintf(text, sizeof text, "soEntry[%u] = OUT[%u].%s, buffer %u, stream %u",
                              e, entry.reg, mask, entry.buffer, entry.stream);
      SpirvEmit_String(&rw->module, text, (size_t)len);
   }
}
#endif

/* Scalar and vector constants go before every constant the rewrite adds. */
Bool
IsBasicConstant(Rewriter *rw, const uint32 *ins)
{
   switch (Opcode(ins)) {
   case spv::OpConstant:
   case spv::OpConstantTrue:
   case spv::OpConstantFalse:
      return TRUE;
   case spv::OpConstantComposite:
      // Composites of arrays or structs are refused here and stay in the type section, in order
      // with the types they name.
      return KindOfType(rw, ins[1]) <= SPIRV_KIND_LAST_BASIC;
   default:
      return FALSE;
   }
}

// The second pass over the declarations sends each instruction to its section of the new module,
// guided by what ShapeVariables and AssignBindings decided. It stops at the first function and
// hands that position back through bodyStart.
void
VKRShaderTransSPIRV_RewriteDeclarations(Rewriter *rw, const uint32 *words, uint32 count,
                                        uint32 *bodyStart)
{
   Bool firstCapability = TRUE;
   uint32 i = kHeaderWords;
   for (; i < count; i += Length(words + i)) {
      const uint32 *ins = words + i;
      uint32 op = Opcode(ins);
      // A zero length would keep the walk on one spot for ever, and an overlong one would read
      // past the module.
      VERIFY(Length(ins) != 0 && i + Length(ins) <= count);
      if (op == spv::OpFunction) {
         break;
      }
      switch (op) {
      case spv::OpCapability:
         // The variant's own capabilities go in ahead of the program's first one. Capability skips
         // repeats, so it does no harm if the program declares them too.
         if (firstCapability) {
            firstCapability = FALSE;
            if (rw->key->streamOutput != NULL && rw->key->soEntryCount != 0 &&
                rw->stage != ZNGI_KIND_FRAG) {
               Capability(rw, spv::CapabilityTransformFeedback);
            }
            if (rw->shader->uavSlotCount != 0) {
               Capability(rw, spv::CapabilityStorageImageExtendedFormats);
            }
            if (rw->shader->writesViewportIndex) {
               Capability(rw, spv::CapabilityMultiViewport);
            }
         }
         Capability(rw, ins[1]);
         break;
      case spv::OpExtension:
         Copy(rw, SPIRV_SECTION_EXTENSION, ins);
         break;
      case spv::OpExtInstImport:
         if (strcmp((const char *)(ins + 2), "ZNT.001") == 0) {
            rw->privateImport = ins[1];
         } else {
            Copy(rw, SPIRV_SECTION_IMPORT, ins);
         }
         break;
      case spv::OpExtInst:
         // With its import removed, an instruction of the private set would name an undefined id,
         // so it is left out as well.
         if (ins[3] != rw->privateImport) {
            Copy(rw, SPIRV_SECTION_TYPE, ins);
         }
         break;
      case spv::OpMemoryModel:
         Copy(rw, SPIRV_SECTION_MEMORY_MODEL, ins);
         break;
      case spv::OpEntryPoint: {
         // The model and function are kept even when the instruction is copied; the rebuilt entry
         // point is made from them.
         rw->executionModel = ins[1];
         rw->entryFunction = ins[2];
         if (!rw->rebuildInterface) {
            Copy(rw, SPIRV_SECTION_ENTRY_POINT, ins);
         }
         break;
      }
      case spv::OpExecutionMode:
      case spv::OpExecutionModeId:
         Copy(rw, SPIRV_SECTION_EXECUTION_MODE, ins);
         break;
      case spv::OpString:
      case spv::OpSource:
      case spv::OpSourceExtension:
         Copy(rw, SPIRV_SECTION_STRING, ins);
         break;
      case spv::OpName:
         // Names of dropped variables go too, since their ids are not declared any more.
         if (rw->dropped.count(ins[1]) == 0) {
            Copy(rw, SPIRV_SECTION_NAME, ins);
         }
         break;
      case spv::OpMemberName:
         Copy(rw, SPIRV_SECTION_NAME, ins);
         break;
      case spv::OpDecorate:
         Decorate(rw, ins);
         break;
      case spv::OpMemberDecorate:
      case spv::OpDecorationGroup:
      case spv::OpGroupDecorate:
      case spv::OpGroupMemberDecorate:
         Copy(rw, SPIRV_SECTION_DECORATION, ins);
         break;
      case spv::OpTypeBool:
      case spv::OpTypeInt:
      case spv::OpTypeFloat:
      case spv::OpTypeVector:
         break; /* declared anew with every basic type */
      case spv::OpTypeImage:
      case spv::OpTypeSampledImage:
         break; /* written ahead by the pre-pass */
      case spv::OpVariable:
         Variable(rw, ins);
         break;
      default:
         Copy(rw, IsBasicConstant(rw, ins) ? SPIRV_SECTION_CONSTANT : SPIRV_SECTION_TYPE, ins);
         break;
      }
   }
   *bodyStart = i;
   SpirvEmit_DeclareBasicTypes(&rw->module, TRUE);
#ifdef QEL_DEBUG
   DescribeStreamOutput(rw);
#endif
   const VKRShaderBindings &b = rw->variant->bindings;
   uint32 extraSize = b.layout.constFileSize[VKR_EXTRA_CONSTANTS_FILE];
   // The block is declared only if the layout gives this file a size, counted in vec4 elements.
   if (extraSize != 0) {
      uint32 vec4 = TypeId(rw, SPIRV_KIND_VEC4);
      uint32 pointer = SpirvEmit_TypePointer(&rw->module, vec4, spv::StorageClassUniform);
      SpirvConstantBuffer cb;
      SpirvEmit_DeclareConstantBuffer(&rw->module, &cb, rw, SPIRV_KIND_VEC4, pointer, extraSize,
                                      rw->set,
                                      b.layout.constFileBinding[VKR_EXTRA_CONSTANTS_FILE]);
      SpirvEmit_BeginInstruction(&rw->module, spv::OpName);
      SpirvEmit_AppendWord(&rw->module, cb.variableId);
      SpirvEmit_AppendCString(&rw->module, "extra");
      SpirvEmit_EndInstruction(&rw->module, SPIRV_SECTION_NAME);
      // The block's id and length are kept for code that needs the extra constants after this
      // point.
      rw->extraVariable = cb.variableId;
      rw->extraLength = extraSize;
   }
}

/*
 * The standard sample positions as a Private array of 32 vec4 (x, y, 0, 0)
 * at index (sample count + sample index), for the program's position
 * queries.
 */
void
DeclareSamplePositions(Rewriter *rw)
{
   // Count n takes indices n to 2n - 1, so counts of 1, 2, 4, 8 and 16 do not overlap and end at
   // 31. Sample 2 of 4 is element 6.
   uint32 ids[32];
   for (uint32 i = 0; i < 32; i++) {
      ids[i] = SpirvEmit_ConstantFloat4(&rw->module, kSpirvSamplePositions[i].x,
                                        kSpirvSamplePositions[i].y, 0.0f, 0.0f);
   }
   SpirvArrayRecord array = SpirvEmit_TypeArrayRecord(&rw->module, TypeId(rw, SPIRV_KIND_VEC4),
                                                      0, 32, 0, spv::StorageClassPrivate);
   uint32 init = NewId(rw);
   // The operands are the array type, the result id and the 32 elements. It goes in the type
   // section because it names the array type written just before.
   uint32 *ops = SpirvEmit_WriteInstruction(&rw->module, SPIRV_SECTION_TYPE,
                                            spv::OpConstantComposite, 2 + 32);
   ops[0] = array.arrayTypeId;
   ops[1] = init;
   memcpy(&ops[2], ids, sizeof ids);
   rw->samplePositions = NewId(rw);
   ops = SpirvEmit_WriteInstruction(&rw->module, SPIRV_SECTION_TYPE, spv::OpVariable, 4);
   ops[0] = array.pointerTypeId;
   ops[1] = rw->samplePositions;
   ops[2] = spv::StorageClassPrivate;
   // The variable's initializer makes the table usable without any store in the body.
   ops[3] = init;
}

}  // namespace

uint32
NewId(Rewriter *rw)
{
   return SpirvShaderContext_NewId(rw->ctx);
}

uint32
TypeId(Rewriter *rw, uint32 kind)
{
   return SpirvEmit_BasicTypeId(&rw->module, kind);
}

uint32
KindOfType(Rewriter *rw, uint32 typeId)
{
   return SpirvShaderContext_GetIdKind(rw->ctx, typeId);
}

/* A pointer type to a basic kind, one per storage class and kind. */
uint32
PointerTo(Rewriter *rw, uint32 storageClass, uint32 kind)
{
   static_assert(SPIRV_NUM_BASIC_KINDS == 24);
   VERIFY(kind <= SPIRV_KIND_LAST_BASIC);
   // There are 24 basic kinds, fewer than 32, so a storage class and a kind cannot run into the
   // key of another pair.
   uint32 key = storageClass * 32 + kind;
   auto &cache = rw->pointerTypes;
   auto found = cache.find(key);
   if (found != cache.end()) {
      return found->second;
   }
   uint32 id = SpirvEmit_TypePointer(&rw->module, TypeId(rw, kind), storageClass);
   cache[key] = id;
   return id;
}

void
Capability(Rewriter *rw, uint32 capability)
{
   // insert reports whether the value is new, so a capability asked for from several places is
   // written once.
   if (rw->capabilities.insert(capability).second) {
      SpirvEmit_WriteInstruction(&rw->module, SPIRV_SECTION_CAPABILITY, spv::OpCapability,
                                 1)[0] = capability;
   }
}

void
Copy(Rewriter *rw, uint32 section, const uint32 *ins)
{
   uint32 n = Length(ins);
   VERIFY(n >= 1 && n <= SPIRV_MAX_INSTRUCTION_WORDS);
   // The length counts the opcode word, which is written afresh, so n - 1 operand words remain to
   // be copied.
   uint32 *ops = SpirvEmit_WriteInstruction(&rw->module, section, Opcode(ins), n - 1);
   memcpy(ops, ins + 1, 4ull * (n - 1));
}

}  // namespace vkrspirv

using namespace vkrspirv;

// Runs the steps in the order they depend on: parse, decide what each variable becomes, number the
// bindings, write the declarations, then the body. A module that cannot be parsed or rewritten
// gives a zero count and a NULL pointer, which the caller has to check.
SpirvWords
VKRShaderTransSPIRV_Rewrite(VKRDevice *dev, const VKRShader *shader,
                            const VKRShaderVariant *variant, const int32 sectionOffsets[3])
{
   SpirvWords none = {0, NULL};
   // Extra constants are found through the section offsets, so a variant that has some cannot be
   // built without them.
   VERIFY(variant->key.extraConstantsSize == 0 || sectionOffsets != NULL);
   const uint32 *words = shader->words;
   uint32 count = shader->wordCount;

   Rewriter rw{};
   rw.dev = dev;
   rw.shader = shader;
   rw.variant = variant;
   rw.key = &variant->key;
   rw.sections = variant->key.extraConstantsSize != 0 ? sectionOffsets : NULL;
   rw.stage = shader->stage;
   rw.set = VKRShader_DescriptorSet(shader->stage);
   rw.combinedSampler = shader->stage == ZNGI_KIND_FRAG && variant->key.ycbcr != 0;
   // The immutable sampler is merged into the texture, which is clear-cut only with exactly one
   // image and one sampler.
   VERIFY(!rw.combinedSampler || (shader->imageSrvCount == 1 && shader->samplerCount == 1));
   rw.ctx = SpirvShaderContext_Create(TRUE);
   SpirvParser parser;
   if (count < kHeaderWords || !SpirvParse_Parse(&parser, count, words, rw.ctx)) {
      SpirvParse_Cleanup(&parser);
      SpirvShaderContext_Destroy(rw.ctx);
      return none;
   }
   SpirvEmit_Init(&rw.module, rw.ctx);
   // The version and generator words of the source module are carried over.
   SpirvEmit_Header(&rw.module, words[1], words[2]);
   // ShapeVariables fills the dropped set and the image table that AssignBindings reads, and
   // Decorate then needs the finished bindings.
   ShapeVariables(&rw, words, count);
   AssignBindings(&rw, words, count);

   uint32 body = count;
   VKRShaderTransSPIRV_RewriteDeclarations(&rw, words, count, &body);
   // A variant that captures must have ended up with the capability, even if none of its entries
   // found an output.
   VERIFY(rw.key->streamOutput == NULL || rw.key->soEntryCount == 0 ||
          rw.stage == ZNGI_KIND_FRAG ||
          rw.capabilities.count(spv::CapabilityTransformFeedback) != 0);
   // The table is made only for programs that query sample positions, and before the body so that
   // its id exists when the body is written.
   if (shader->scan.usesSamplePos) {
      DeclareSamplePositions(&rw);
   }
   RewriteBody(&rw, words, count, body);
   // This is known only after the body has been walked, so the half-built module is thrown away
   // along with the parser and the context.
   if (rw.unsupported) {
      Warning("Vulkan Renderer: shader %u of stage %u reads a register split for stream output "
              "dynamically or whole; its draws are skipped\n",
              shader->id, shader->stage);
      SpirvEmit_Destroy(&rw.module);
      SpirvParse_Cleanup(&parser);
      SpirvShaderContext_Destroy(rw.ctx);
      return none;
   }
   // Written late because interfaceIds grows while the variables are declared; the section
   // argument still puts it in its proper place in the module.
   if (rw.rebuildInterface) {
      VERIFY(rw.entryFunction != 0);
      SpirvEmit_BeginInstruction(&rw.module, spv::OpEntryPoint);
      SpirvEmit_AppendWord(&rw.module, rw.executionModel);
      SpirvEmit_AppendWord(&rw.module, rw.entryFunction);
      // A rebuilt entry point is named "main" whatever name the program's own had.
      SpirvEmit_AppendCString(&rw.module, "main");
      for (uint32 id : rw.interfaceIds) {
         SpirvEmit_AppendWord(&rw.module, id);
      }
      SpirvEmit_EndInstruction(&rw.module, SPIRV_SECTION_ENTRY_POINT);
   }
   // The words are collected before the module, the parser and the context are torn down.
   SpirvWords out = SpirvEmit_Finish(&rw.module, TRUE);
   SpirvEmit_Destroy(&rw.module);
   SpirvParse_Cleanup(&parser);
   SpirvShaderContext_Destroy(rw.ctx);
   return out;
}
