/*
 * zngi2spirvResource.cpp --
 *
 *    Descriptor-backed objects of a translated shader (constant files and
 *    buffers, shader resources, samplers, UAVs and their hidden counters,
 *    vertex-fetch buffers, thread-group shared memory) with their
 *    descriptor sets and bindings, and the instructions that reach them:
 *    sampling, gathers, texel loads, queries, typed, raw and structured
 *    UAV access, atomics and counters.
 *
 *    The numbering is the contract with the Vulkan backend's pipeline
 *    layout: the translator only counts upward from the layout's bases.
 *    Slots and shared-memory addresses come from the guest: a slot outside
 *    its table fails the translation, an address outside a shared-memory
 *    declaration reads 0 and drops the write.
 */

#include "hostops/shim/zngi2spirvInt.h"
#include "hostops/shim/spirvSamplePositions.h"

#include "base/log.h"
#include "base/util.h"
#include "public/svga3d_formats.h"

#include "spirv/unified1/GLSL.std.450.h"
#include "spirv/unified1/spirv.hpp"

#include <algorithm>
#include <cstring>

namespace {

Bool gWarnedIndirectSample;
Bool gWarnedIndirectGather;
Bool gWarnedIndirectLoad;
uint64 gThrottleBufferSample;

constexpr uint32 kImageOpBias = 0x1;
constexpr uint32 kImageOpLod = 0x2;
constexpr uint32 kImageOpGrad = 0x4;
constexpr uint32 kImageOpConstOffset = 0x8;
constexpr uint32 kImageOpOffset = 0x10;
constexpr uint32 kImageOpSample = 0x40;
constexpr uint32 kImageOpMinLod = 0x80;

uint32
DescriptorSet(const ZNGI2SpirvState *st)
{
   static const uint32 kSets[ZNGI_NUM_KINDS] = {0, 1, 2, 3, 4, 0};
   return kSets[st->stage];
}

Bool
Bit128(const uint32 mask[4],
       uint32 bit)
{
   return (mask[bit / 32] >> (bit % 32)) & 1u;
}

uint32
CountBelow128(const uint32 mask[4],
              uint32 bit)
{
   uint32 n = 0;
   for (uint32 i = 0; i < bit; i++) {
      n += Bit128(mask, i) ? 1 : 0;
   }
   return n;
}

uint32
ZNGI2Spirv_ResourceScalarKind(ZNGI2SpirvState *st,
                              uint32 returnType)
{
   switch (returnType) {
   case ZNGI_RET_UNORM:
   case ZNGI_RET_SNORM:
   case ZNGI_RET_FLOAT:
      return SPIRV_KIND_FLOAT32;
   case ZNGI_RET_SINT:
      return SPIRV_KIND_INT32;
   case ZNGI_RET_UINT:
   case ZNGI_RET_MIXED:
   case ZNGI_RET_DOUBLE:
      return SPIRV_KIND_UINT32;
   default:
      ZNGI2Spirv_Fail(st, "resource return type");
      return SPIRV_KIND_FLOAT32;
   }
}

uint32
SpirvDim(uint32 kind)
{
   switch (kind) {
   case ZNGI_RESDIM_3D:
      return spv::Dim3D;
   case ZNGI_RESDIM_CUBE:
   case ZNGI_RESDIM_CUBEARRAY:
      return spv::DimCube;
   case ZNGI_RESDIM_BUFFER:
   case ZNGI_RESDIM_RAW_BUFFER:
   case ZNGI_RESDIM_STRUCTURED_BUFFER:
      return spv::DimBuffer;
   default:
      return spv::Dim2D;
   }
}

Bool
IsArrayedKind(uint32 kind)
{
   return kind == ZNGI_RESDIM_1DARRAY || kind == ZNGI_RESDIM_2DARRAY ||
          kind == ZNGI_RESDIM_2DMSARRAY || kind == ZNGI_RESDIM_CUBEARRAY;
}

Bool
IsBufferKind(uint32 kind)
{
   return kind == ZNGI_RESDIM_BUFFER || kind == ZNGI_RESDIM_RAW_BUFFER ||
          kind == ZNGI_RESDIM_STRUCTURED_BUFFER;
}

Bool
IsMultisampledKind(uint32 kind)
{
   return kind == ZNGI_RESDIM_2DMS || kind == ZNGI_RESDIM_2DMSARRAY;
}

/*
 * Storage formats every device takes; the others need the extended-formats
 * capability, which a device may not have, so a module asks for it only
 * when it uses one.
 */
Bool
IsBaseStorageFormat(uint32 format)
{
   switch (format) {
   case spv::ImageFormatRgba32f:
   case spv::ImageFormatRgba16f:
   case spv::ImageFormatR32f:
   case spv::ImageFormatRgba8:
   case spv::ImageFormatRgba8Snorm:
   case spv::ImageFormatRgba32i:
   case spv::ImageFormatRgba16i:
   case spv::ImageFormatRgba8i:
   case spv::ImageFormatR32i:
   case spv::ImageFormatRgba32ui:
   case spv::ImageFormatRgba16ui:
   case spv::ImageFormatRgba8ui:
   case spv::ImageFormatR32ui:
      return TRUE;
   default:
      return FALSE;
   }
}

/* The declared UAV dimension (raw and structured buffers included). */
uint32
UavKind(const ZNGI2SpirvState *st,
        uint32 slot)
{
   return st->scan->uavDim[slot];
}

/*
 * Operands.
 */

struct Operand {
   ZNGI2SpirvOperand op;
};

ZNGI2SpirvOperand
Src(const ZNGIToken *t,
    uint32 n)
{
   ZNGI2SpirvOperand op;
   ZNGI2Spirv_DecodeSource(t, n, &op);
   return op;
}

ZNGI2SpirvOperand
Dst(const ZNGIToken *t,
    uint32 n)
{
   ZNGI2SpirvOperand op;
   ZNGI2Spirv_DecodeDest(t, n, &op);
   return op;
}

void
StoreVec4(ZNGI2SpirvState *st,
          const ZNGIToken *t,
          uint32 value,
          Bool saturate)
{
   ZNGI2Spirv_StoreDest(st, t, 0, value, saturate, SPIRV_KIND_VEC4);
}

/* x of a source as an int (its bits). */
uint32
SourceIntX(ZNGI2SpirvState *st,
           const ZNGIToken *t,
           uint32 n)
{
   uint32 v = ZNGI2Spirv_FetchSource(st, t, n);
   return Z2S_Bitcast(st, SPIRV_KIND_INT32, Z2S_Extract(st, SPIRV_KIND_FLOAT32, v, 0));
}

uint32
SourceUintX(ZNGI2SpirvState *st,
            const ZNGIToken *t,
            uint32 n)
{
   uint32 v = ZNGI2Spirv_FetchSource(st, t, n);
   return Z2S_Bitcast(st, SPIRV_KIND_UINT32, Z2S_Extract(st, SPIRV_KIND_FLOAT32, v, 0));
}

uint32
SourceFloatX(ZNGI2SpirvState *st,
             const ZNGIToken *t,
             uint32 n)
{
   return Z2S_Extract(st, SPIRV_KIND_FLOAT32, ZNGI2Spirv_FetchSource(st, t, n), 0);
}

/* A resource result (vec4 of its scalar) as vec4 float bits. */
uint32
AsVec4(ZNGI2SpirvState *st,
       uint32 value,
       uint32 scalarKind)
{
   return scalarKind == SPIRV_KIND_FLOAT32 ? value : Z2S_Bitcast(st, SPIRV_KIND_VEC4, value);
}

const SpirvImageResource *
SrvImage(ZNGI2SpirvState *st,
         uint32 slot)
{
   return SpirvEmit_GetImageResource(&st->module, st->srv[slot].imageIndex);
}

const SpirvImageResource *
UavImage(ZNGI2SpirvState *st,
         uint32 slot)
{
   return SpirvEmit_GetImageResource(&st->module, st->uav[slot].imageIndex);
}

uint32
LoadSrvImage(ZNGI2SpirvState *st,
             uint32 slot)
{
   return Z2S_Load(st, SrvImage(st, slot)->imageTypeId, st->srv[slot].variable);
}

uint32
LoadUavImage(ZNGI2SpirvState *st,
             uint32 slot)
{
   return Z2S_Load(st, UavImage(st, slot)->imageTypeId, st->uav[slot].variable);
}

/* An SRV slot operand that is declared; FALSE (and failed) otherwise. */
Bool
CheckSrv(ZNGI2SpirvState *st,
         const ZNGI2SpirvOperand *op)
{
   return ZNGI2Spirv_Check(st, op->file == ZNGI_FILE_RES && op->index0 >= 0 &&
                                  op->index0 < 128 && (uint32)op->index0 < st->srvCount &&
                                  st->srv[op->index0].imageIndex != 255,
                           "shader resource slot");
}

Bool
SrvBound(const ZNGI2SpirvState *st,
         uint32 slot)
{
   return Bit128(st->key->srvBound, slot);
}

/* A sampler slot operand that is declared (or combined with its image); FALSE (and failed) otherwise. */
Bool
CheckSampler(ZNGI2SpirvState *st,
             const ZNGI2SpirvOperand *op)
{
   return ZNGI2Spirv_Check(st, op->file == ZNGI_FILE_SAMP && op->index0 >= 0 && op->index0 < 16 &&
                                  (st->key->combinedSampler || st->samplerVars[op->index0] != 0),
                           "sampler slot");
}

/* Destination 0 of a dropped instruction reads 0 in every component. */
void
ZeroResult(ZNGI2SpirvState *st,
           const ZNGIToken *t)
{
   StoreVec4(st, t, Z2S_ZeroVec4(st), FALSE);
}

/*
 * The resource and sampler operands (sources n and n + 1) of a sampling
 * instruction, checked. FALSE when the instruction is dropped and its
 * destination zeroed: either operand indexed relatively (logged once a
 * process for each routine), or not a declared slot.
 */
Bool
SamplingOperands(ZNGI2SpirvState *st,
                 const ZNGIToken *t,
                 uint32 n,
                 const char *routine,
                 Bool *warned,
                 ZNGI2SpirvOperand *res,
                 ZNGI2SpirvOperand *smp)
{
   ZNGI2Spirv_DecodeSource(t, n, res);
   ZNGI2Spirv_DecodeSource(t, n + 1, smp);
   if (res->rel0 || smp->rel0) {
      if (!*warned) {
         *warned = TRUE;
         Log("zngi2spirv: %s:: Indirect resources/samplers are not supported, dropping "
             "instruction.\n", routine);
      }
      ZeroResult(st, t);
      return FALSE;
   }
   if (!CheckSrv(st, res) || !CheckSampler(st, smp)) {
      ZeroResult(st, t);
      return FALSE;
   }
   return TRUE;
}

Bool
CheckUav(ZNGI2SpirvState *st,
         const ZNGI2SpirvOperand *op)
{
   return ZNGI2Spirv_Check(st, op->file == ZNGI_FILE_UAV && op->index0 >= 0 && op->index0 < 64,
                           "UAV slot");
}

/* A UAV slot with a bound format and a declared image. */
Bool
UavUsable(const ZNGI2SpirvState *st,
          uint32 slot)
{
   return st->key->uavFormat[slot] != 0 && st->uav[slot].imageIndex != 255;
}

uint32
ZNGI2Spirv_ResourceVec4Value(ZNGI2SpirvState *st,
                             uint32 slot)
{
   if (((st->key->uavVec4 >> slot) & 1u) == 0 || st->driverOffsets[2] < 0 ||
       st->constFiles[ZNGI2SPIRV_CONST_EXTRA].variable == 0) {
      return 0;
   }
   const ZNGI2SpirvConstBlock *b = &st->constFiles[ZNGI2SPIRV_CONST_EXTRA];
   uint32 n = Z2S_PopCount(st->key->uavVec4 & ((1ull << slot) - 1));
   uint32 ptr = Z2S_AccessChain(st, b->elementPointerType, b->variable,
                                {b->memberIndex,
                                 Z2S_ConstI(st, st->driverOffsets[2] + (int32)n)});
   uint32 v = Z2S_Load(st, Z2S_Type(st, b->elementKind), ptr);
   return b->elementKind == SPIRV_KIND_VEC4 ? v : Z2S_Bitcast(st, SPIRV_KIND_VEC4, v);
}

uint32
ZNGI2Spirv_MinLodValue(ZNGI2SpirvState *st,
                       uint32 slot)
{
   if (!Bit128(st->key->srvMinLod, slot) || st->driverOffsets[1] < 0 ||
       st->constFiles[ZNGI2SPIRV_CONST_EXTRA].variable == 0) {
      return 0;
   }
   const ZNGI2SpirvConstBlock *b = &st->constFiles[ZNGI2SPIRV_CONST_EXTRA];
   uint32 n = CountBelow128(st->key->srvMinLod, slot);
   uint32 ptr = Z2S_AccessChain(st, b->elementPointerType, b->variable,
                                {b->memberIndex,
                                 Z2S_ConstI(st, st->driverOffsets[1] + (int32)(n / 4))});
   uint32 v = Z2S_Load(st, Z2S_Type(st, b->elementKind), ptr);
   uint32 x = Z2S_Extract(st, Z2S_KindBase(b->elementKind), v, n % 4);
   return b->elementKind == SPIRV_KIND_VEC4 ? x : Z2S_Bitcast(st, SPIRV_KIND_FLOAT32, x);
}

/* float(levels - 1) < clamp. */
uint32
ZNGI2Spirv_MinLodTest(ZNGI2SpirvState *st,
                      uint32 image,
                      uint32 clamp)
{
   ZNGI2Spirv_Capability(st, spv::CapabilityImageQuery);
   uint32 levels = Z2S_Op(st, spv::OpImageQueryLevels, SPIRV_KIND_INT32, {image});
   uint32 last = Z2S_Op(st, spv::OpISub, SPIRV_KIND_INT32, {levels, Z2S_ConstI(st, 1)});
   uint32 lastF = Z2S_Op(st, spv::OpConvertSToF, SPIRV_KIND_FLOAT32, {last});
   return Z2S_Op(st, spv::OpFOrdLessThan, SPIRV_KIND_BOOL, {lastF, clamp});
}

uint32
ZeroWhen(ZNGI2SpirvState *st,
         uint32 cond,
         uint32 value)
{
   uint32 c4 = Z2S_Splat(st, SPIRV_KIND_BOOL + 3, cond);
   return Z2S_Select(st, SPIRV_KIND_VEC4, c4, Z2S_ZeroVec4(st), value);
}

/* The sampled image of an SRV slot and a sampler slot. */
uint32
ZNGI2Spirv_SampledImage(ZNGI2SpirvState *st,
                        uint32 srvSlot,
                        uint32 samplerSlot,
                        uint32 *imageOut,
                        uint32 *minLodOut)
{
   const SpirvImageResource *res = SrvImage(st, srvSlot);
   *minLodOut = 0;
   if (st->key->combinedSampler) {
      *imageOut = 0;
      return Z2S_Load(st, res->sampledImageTypeId, st->combinedVar);
   }
   uint32 image = Z2S_Load(st, res->imageTypeId, st->srv[srvSlot].variable);
   uint32 sampler = Z2S_Load(st, st->samplerType, st->samplerVars[samplerSlot]);
   *imageOut = image;
   *minLodOut = ZNGI2Spirv_MinLodValue(st, srvSlot);
   return Z2S_OpT(st, spv::OpSampledImage, res->sampledImageTypeId, {image, sampler});
}

/* The float coordinate of a sampling instruction, in the image's shape. */
uint32
ZNGI2Spirv_SampleCoordinate(ZNGI2SpirvState *st, uint32 kind, uint32 coord)
{
   uint32 half = Z2S_ConstF(st, 0.5f);
   switch (kind) {
   case ZNGI_RESDIM_1D:
      return Z2S_Construct(st, SPIRV_KIND_VEC2,
                           {Z2S_Extract(st, SPIRV_KIND_FLOAT32, coord, 0), half});
   case ZNGI_RESDIM_1DARRAY:
      return Z2S_Construct(st, SPIRV_KIND_VEC3,
                           {Z2S_Extract(st, SPIRV_KIND_FLOAT32, coord, 0), half,
                            Z2S_Extract(st, SPIRV_KIND_FLOAT32, coord, 1)});
   case ZNGI_RESDIM_2D:
   case ZNGI_RESDIM_2DMS:
      return Z2S_ExtractN(st, SPIRV_KIND_VEC2, coord, 0);
   case ZNGI_RESDIM_CUBEARRAY:
      return coord;
   default:
      return Z2S_ExtractN(st, SPIRV_KIND_VEC3, coord, 0);
   }
}

/* Signed 4-bit texel offsets of the instruction as a constant, or 0. */
uint32
ZNGI2Spirv_TexelOffset(ZNGI2SpirvState *st,
                       const ZNGIToken *t,
                       uint32 kind)
{
   if ((t->word0 & ZNGI_INSTR_HAS_OFFSETS) == 0) {
      return 0;
   }
   uint32 w = t->instr.offsetWord;
   auto s4 = [](uint32 v) { return (uint32)((int32)(v << 28) >> 28); };
   uint32 u = s4(w & 0xF);
   uint32 v = s4((w >> 4) & 0xF);
   uint32 z = s4((w >> 8) & 0xF);
   switch (kind) {
   case ZNGI_RESDIM_1D:
   case ZNGI_RESDIM_1DARRAY:
      return Z2S_ConstV(st, SPIRV_KIND_INT32 + 1, u, 0, 0, 0);
   case ZNGI_RESDIM_2D:
   case ZNGI_RESDIM_2DARRAY:
   case ZNGI_RESDIM_2DMS:
   case ZNGI_RESDIM_2DMSARRAY:
      return Z2S_ConstV(st, SPIRV_KIND_INT32 + 1, u, v, 0, 0);
   case ZNGI_RESDIM_3D:
      return Z2S_ConstV(st, SPIRV_KIND_INT32 + 2, u, v, z, 0);
   case ZNGI_RESDIM_BUFFER:
      return Z2S_ConstI(st, (int32)u);
   default:
      return 0;   /* cube maps take no offsets */
   }
}

/*
 * The integer texel coordinate of a load in the shape of the kind; the
 * in-bounds condition of a depth-sliced 3D UAV view in *inBounds.
 */
uint32
TexelCoordinate(ZNGI2SpirvState *st,
                Bool uav,
                uint32 slot,
                uint32 kind,
                uint32 coordBits,
                uint32 *inBounds)
{
   *inBounds = 0;
   uint32 c = Z2S_Bitcast(st, SPIRV_KIND_IVEC4, coordBits);
   auto x = [&](uint32 i) { return Z2S_Extract(st, SPIRV_KIND_INT32, c, i); };
   switch (kind) {
   case ZNGI_RESDIM_1D:
      return Z2S_Construct(st, SPIRV_KIND_INT32 + 1, {x(0), Z2S_ConstI(st, 0)});
   case ZNGI_RESDIM_2D:
   case ZNGI_RESDIM_2DMS:
      return Z2S_ExtractN(st, SPIRV_KIND_INT32 + 1, c, 0);
   case ZNGI_RESDIM_3D: {
      uint32 v = uav ? ZNGI2Spirv_ResourceVec4Value(st, slot) : 0;
      if (v == 0) {
         return Z2S_ExtractN(st, SPIRV_KIND_INT32 + 2, c, 0);
      }
      uint32 vi = Z2S_Bitcast(st, SPIRV_KIND_IVEC4, v);
      uint32 z = x(2);
      *inBounds = Z2S_Op(st, spv::OpULessThan, SPIRV_KIND_BOOL,
                         {z, Z2S_Extract(st, SPIRV_KIND_INT32, vi, 1)});
      uint32 z2 = Z2S_Op(st, spv::OpIAdd, SPIRV_KIND_INT32,
                         {z, Z2S_Extract(st, SPIRV_KIND_INT32, vi, 0)});
      return Z2S_Construct(st, SPIRV_KIND_INT32 + 2, {x(0), x(1), z2});
   }
   case ZNGI_RESDIM_CUBE:
   case ZNGI_RESDIM_2DARRAY:
   case ZNGI_RESDIM_2DMSARRAY:
      return Z2S_ExtractN(st, SPIRV_KIND_INT32 + 2, c, 0);
   case ZNGI_RESDIM_1DARRAY:
      return Z2S_Construct(st, SPIRV_KIND_INT32 + 2, {x(0), Z2S_ConstI(st, 0), x(1)});
   case ZNGI_RESDIM_CUBEARRAY:
      return c;
   default:
      return x(0);
   }
}

/* An image instruction with optional image operands. */
uint32
ImageOp(ZNGI2SpirvState *st,
        uint32 opcode,
        uint32 resultKind,
        std::initializer_list<uint32> fixed,
        uint32 mask,
        std::initializer_list<uint32> operands)
{
   uint32 args[16];
   uint32 n = 0;
   for (uint32 a : fixed) {
      args[n++] = a;
   }
   if (mask != 0) {
      args[n++] = mask;
      for (uint32 a : operands) {
         args[n++] = a;
      }
   }
   return Z2S_OpV(st, opcode, Z2S_Type(st, resultKind), args, n);
}

/*
 * Sampling.
 */

void
TranslateSAMPLE(ZNGI2SpirvState *st,
                const ZNGIToken *t)
{
   uint32 opcode = ZNGI_INSTR_OPCODE(t->word0);
   ZNGI2SpirvOperand res, smp;
   if (!SamplingOperands(st, t, 1, "TranslateSAMPLE", &gWarnedIndirectSample, &res, &smp)) {
      return;
   }
   uint32 slot = (uint32)res.index0;
   uint32 kind = st->srv[slot].kind;
   if (IsBufferKind(kind)) {
      WarningThrottledWithState(&gThrottleBufferSample,
                                "zngi2spirv: Shaders can't sample from buffer resources.\n");
      ZeroResult(st, t);
      return;
   }
   if (!SrvBound(st, slot)) {
      ZeroResult(st, t);
      return;
   }
   uint32 scalar = SrvImage(st, slot)->sampledTypeKind;
   uint32 vecKind = Z2S_KindOf(scalar, 4);
   uint32 coord = ZNGI2Spirv_FetchSource(st, t, 0);
   uint32 result;

   if (IsMultisampledKind(kind)) {
      ZNGI2Spirv_Capability(st, spv::CapabilityImageQuery);
      uint32 image = LoadSrvImage(st, slot);
      Bool arr = kind == ZNGI_RESDIM_2DMSARRAY;
      uint32 n = arr ? 3 : 2;
      uint32 size = Z2S_Op(st, spv::OpImageQuerySize, SPIRV_KIND_INT32 + n - 1, {image});
      uint32 sizeF = Z2S_Op(st, spv::OpConvertSToF, SPIRV_KIND_FLOAT32 + n - 1, {size});
      if (arr) {
         /* The slice is not scaled. */
         sizeF = Z2S_Op(st, spv::OpCompositeInsert, SPIRV_KIND_VEC3,
                        {Z2S_ConstF(st, 1.0f), sizeF, 2});
      }
      uint32 c = Z2S_ExtractN(st, SPIRV_KIND_FLOAT32 + n - 1, coord, 0);
      c = Z2S_Op(st, spv::OpFMul, SPIRV_KIND_FLOAT32 + n - 1, {c, sizeF});
      c = Z2S_Op(st, spv::OpConvertFToS, SPIRV_KIND_INT32 + n - 1, {c});
      result = ImageOp(st, spv::OpImageFetch, vecKind, {image, c}, kImageOpSample,
                       {Z2S_ConstI(st, 0)});
   } else {
      uint32 image, clamp;
      uint32 sampled = ZNGI2Spirv_SampledImage(st, slot, (uint32)smp.index0, &image, &clamp);
      uint32 c = ZNGI2Spirv_SampleCoordinate(st, kind, coord);
      Bool frag = st->stage == ZNGI_KIND_FRAG;
      uint32 op = spv::OpImageSampleExplicitLod;
      uint32 mask = 0;
      uint32 bias = 0, lod = 0, ddx = 0, ddy = 0, dref = 0;
      switch (opcode) {
      case ZNGI_OP_SAMPLE:
         if (frag) {
            op = spv::OpImageSampleImplicitLod;
         } else {
            lod = Z2S_ConstF(st, 0.0f);
         }
         break;
      case ZNGI_OP_SAMPLE_B:
         if (frag) {
            op = spv::OpImageSampleImplicitLod;
            bias = SourceFloatX(st, t, 3);
         } else {
            lod = SourceFloatX(st, t, 3);
         }
         break;
      case ZNGI_OP_SAMPLE_C:
         dref = SourceFloatX(st, t, 3);
         if (frag) {
            op = spv::OpImageSampleDrefImplicitLod;
         } else {
            op = spv::OpImageSampleDrefExplicitLod;
            lod = Z2S_ConstF(st, 0.0f);
         }
         break;
      case ZNGI_OP_SAMPLE_C_LZ:
         dref = SourceFloatX(st, t, 3);
         op = spv::OpImageSampleDrefExplicitLod;
         lod = Z2S_ConstF(st, 0.0f);
         break;
      case ZNGI_OP_SAMPLE_D: {
         uint32 n;
         switch (kind) {
         case ZNGI_RESDIM_1D:
         case ZNGI_RESDIM_2D:
         case ZNGI_RESDIM_1DARRAY:
         case ZNGI_RESDIM_2DARRAY:
            n = 2;
            break;
         default:
            n = 3;
            break;
         }
         ddx = Z2S_ExtractN(st, SPIRV_KIND_FLOAT32 + n - 1, ZNGI2Spirv_FetchSource(st, t, 3), 0);
         ddy = Z2S_ExtractN(st, SPIRV_KIND_FLOAT32 + n - 1, ZNGI2Spirv_FetchSource(st, t, 4), 0);
         break;
      }
      case ZNGI_OP_SAMPLE_L:
         lod = SourceFloatX(st, t, 3);
         break;
      default:
         NOT_REACHED();
      }
      uint32 offset = ZNGI2Spirv_TexelOffset(st, t, kind);
      if (clamp != 0 && lod != 0) {
         lod = Z2S_Binary(st, Z2S_GLSL(GLSLstd450FMax), SPIRV_KIND_FLOAT32, lod, clamp);
      }
      uint32 operands[8];
      uint32 n = 0;
      if (bias) {
         mask |= kImageOpBias;
         operands[n++] = bias;
      }
      if (lod) {
         mask |= kImageOpLod;
         operands[n++] = lod;
      }
      if (ddx) {
         mask |= kImageOpGrad;
         operands[n++] = ddx;
         operands[n++] = ddy;
      }
      if (offset) {
         mask |= kImageOpConstOffset;
         operands[n++] = offset;
      }
      if (clamp != 0 && lod == 0) {
         ZNGI2Spirv_Capability(st, spv::CapabilityMinLod);
         mask |= kImageOpMinLod;
         operands[n++] = clamp;
      }
      uint32 args[12];
      uint32 a = 0;
      args[a++] = sampled;
      args[a++] = c;
      if (dref) {
         args[a++] = dref;
      }
      if (mask) {
         args[a++] = mask;
         for (uint32 i = 0; i < n; i++) {
            args[a++] = operands[i];
         }
      }
      if (dref) {
         if (!ZNGI2Spirv_Check(st, scalar == SPIRV_KIND_FLOAT32, "comparison of an integer texture")) {
            ZeroResult(st, t);
            return;
         }
         uint32 s = Z2S_OpV(st, op, Z2S_Type(st, SPIRV_KIND_FLOAT32), args, a);
         result = Z2S_Splat(st, SPIRV_KIND_VEC4, s);
      } else {
         result = Z2S_OpV(st, op, Z2S_Type(st, vecKind), args, a);
      }
      if (clamp != 0) {
         result = AsVec4(st, result, dref ? SPIRV_KIND_FLOAT32 : scalar);
         result = Z2S_Swizzle(st, SPIRV_KIND_VEC4, result, res.swizzle);
         result = ZeroWhen(st, ZNGI2Spirv_MinLodTest(st, image, clamp), result);
         StoreVec4(st, t, result, Z2S_Saturates(t));
         return;
      }
      if (dref) {
         scalar = SPIRV_KIND_FLOAT32;
      }
   }
   result = AsVec4(st, result, scalar);
   result = Z2S_Swizzle(st, SPIRV_KIND_VEC4, result, res.swizzle);
   StoreVec4(st, t, result, Z2S_Saturates(t));
}

void
TranslateGATHER(ZNGI2SpirvState *st,
                const ZNGIToken *t)
{
   uint32 opcode = ZNGI_INSTR_OPCODE(t->word0);
   Bool po = opcode == ZNGI_OP_GATHER4_PO || opcode == ZNGI_OP_GATHER4_PO_C;
   Bool cmp = opcode == ZNGI_OP_GATHER4_C || opcode == ZNGI_OP_GATHER4_PO_C;
   ZNGI2SpirvOperand res, smp;
   if (!SamplingOperands(st, t, po ? 2 : 1, "TranslateGATHER", &gWarnedIndirectGather, &res,
                         &smp)) {
      return;
   }
   uint32 slot = (uint32)res.index0;
   uint32 kind = st->srv[slot].kind;
   if (IsBufferKind(kind) || IsMultisampledKind(kind)) {
      ZeroResult(st, t);
      return;
   }
   uint32 scalar = SrvImage(st, slot)->sampledTypeKind;
   uint32 coord = ZNGI2Spirv_SampleCoordinate(st, kind, ZNGI2Spirv_FetchSource(st, t, 0));
   uint32 image, clamp;
   uint32 sampled = ZNGI2Spirv_SampledImage(st, slot, (uint32)smp.index0, &image, &clamp);
   uint32 mask = 0;
   uint32 offset = 0;
   if (po) {
      ZNGI2Spirv_Capability(st, spv::CapabilityImageGatherExtended);
      uint32 o = Z2S_Bitcast(st, SPIRV_KIND_IVEC4, ZNGI2Spirv_FetchSource(st, t, 1));
      o = Z2S_ExtractN(st, SPIRV_KIND_INT32 + 1, o, 0);
      o = Z2S_Op(st, spv::OpBitFieldSExtract, SPIRV_KIND_INT32 + 1,
                 {o, Z2S_ConstI(st, 0), Z2S_ConstI(st, 6)});
      offset = o;
      mask = kImageOpOffset;
   } else {
      offset = ZNGI2Spirv_TexelOffset(st, t, kind);
      mask = offset != 0 ? kImageOpConstOffset : 0;
   }
   uint32 result;
   uint32 vecKind = Z2S_KindOf(scalar, 4);
   if (cmp) {
      uint32 ref = SourceFloatX(st, t, po ? 4 : 3);
      result = mask ? ImageOp(st, spv::OpImageDrefGather, vecKind, {sampled, coord, ref}, mask,
                              {offset})
                    : ImageOp(st, spv::OpImageDrefGather, vecKind, {sampled, coord, ref}, 0, {});
   } else {
      uint32 comp = Z2S_ConstI(st, (int32)smp.swizzle[0]);
      result = mask ? ImageOp(st, spv::OpImageGather, vecKind, {sampled, coord, comp}, mask,
                              {offset})
                    : ImageOp(st, spv::OpImageGather, vecKind, {sampled, coord, comp}, 0, {});
   }
   result = AsVec4(st, result, scalar);
   result = Z2S_Swizzle(st, SPIRV_KIND_VEC4, result, res.swizzle);
   if (clamp != 0) {
      uint32 beyond = ZNGI2Spirv_MinLodTest(st, image, clamp);
      uint32 atLeastOne = Z2S_Op(st, spv::OpFOrdGreaterThanEqual, SPIRV_KIND_BOOL,
                                 {clamp, Z2S_ConstF(st, 1.0f)});
      result = ZeroWhen(st, Z2S_Op(st, spv::OpLogicalOr, SPIRV_KIND_BOOL, {beyond, atLeastOne}),
                        result);
   }
   StoreVec4(st, t, result, Z2S_Saturates(t));
}

void
ZNGI2Spirv_TranslateLoad(ZNGI2SpirvState *st,
                         const ZNGIToken *t)
{
   uint32 opcode = ZNGI_INSTR_OPCODE(t->word0);
   ZNGI2SpirvOperand res = Src(t, 1);
   if (res.rel0) {
      if (!gWarnedIndirectLoad) {
         gWarnedIndirectLoad = TRUE;
         Log("zngi2spirv: Indirect resources are not supported, dropping instruction.\n");
      }
      ZeroResult(st, t);
      return;
   }
   if (!CheckSrv(st, &res) || !SrvBound(st, (uint32)res.index0)) {
      ZeroResult(st, t);
      return;
   }
   uint32 slot = (uint32)res.index0;
   uint32 kind = st->srv[slot].kind;
   const SpirvImageResource *img = SrvImage(st, slot);
   uint32 scalar = img->sampledTypeKind;
   uint32 coordBits = ZNGI2Spirv_FetchSource(st, t, 0);
   uint32 image = LoadSrvImage(st, slot);
   uint32 mask = 0;
   uint32 lod = 0, clamp = 0;
   if (kind >= ZNGI_RESDIM_1D && kind <= ZNGI_RESDIM_2DARRAY) {
      lod = Z2S_Bitcast(st, SPIRV_KIND_INT32, Z2S_Extract(st, SPIRV_KIND_FLOAT32, coordBits, 3));
      mask |= kImageOpLod;
      clamp = ZNGI2Spirv_MinLodValue(st, slot);
   }
   uint32 inBounds;
   uint32 coord = TexelCoordinate(st, FALSE, slot, kind, coordBits, &inBounds);
   if (kind == ZNGI_RESDIM_RAW_BUFFER || kind == ZNGI_RESDIM_STRUCTURED_BUFFER) {
      coord = Z2S_Bitcast(st, SPIRV_KIND_INT32,
                          Z2S_Extract(st, SPIRV_KIND_FLOAT32, coordBits, 0));
   }
   uint32 offset = ZNGI2Spirv_TexelOffset(st, t, kind);
   if (offset != 0 && kind != ZNGI_RESDIM_BUFFER && !IsMultisampledKind(kind)) {
      mask |= kImageOpConstOffset;
   } else {
      offset = 0;
   }
   uint32 sample = 0;
   if (opcode == ZNGI_OP_LOAD_MS && Bit128(st->key->srvMultisampled, slot) && img->multisampled) {
      sample = SourceIntX(st, t, 2);
      mask |= kImageOpSample;
   } else if (img->multisampled) {
      sample = Z2S_ConstI(st, 0);
      mask |= kImageOpSample;
   }
   uint32 args[8];
   uint32 n = 0;
   args[n++] = image;
   args[n++] = coord;
   if (mask) {
      args[n++] = mask;
      if (lod) {
         args[n++] = lod;
      }
      if (offset) {
         args[n++] = offset;
      }
      if (sample) {
         args[n++] = sample;
      }
   }
   uint32 result = Z2S_OpV(st, spv::OpImageFetch, Z2S_Type(st, Z2S_KindOf(scalar, 4)), args, n);
   result = AsVec4(st, result, scalar);
   if ((kind == ZNGI_RESDIM_1DARRAY || kind == ZNGI_RESDIM_2DARRAY ||
        kind == ZNGI_RESDIM_2DMSARRAY) && !Bit128(st->key->srvArrayed, slot) &&
       IsArrayedKind(st->scan->resourceDim[slot])) {
      uint32 ci = Z2S_Bitcast(st, SPIRV_KIND_IVEC4, coordBits);
      uint32 slice = Z2S_Extract(st, SPIRV_KIND_INT32, ci, kind == ZNGI_RESDIM_1DARRAY ? 1 : 2);
      result = ZeroWhen(st, Z2S_Op(st, spv::OpINotEqual, SPIRV_KIND_BOOL,
                                   {slice, Z2S_ConstI(st, 0)}), result);
   }
   if (Bit128(st->key->srvUnorm, slot) && scalar == SPIRV_KIND_FLOAT32) {
      uint32 scaled = Z2S_Op(st, spv::OpFMul, SPIRV_KIND_VEC4,
                             {result, Z2S_ConstF4(st, 255, 255, 255, 255)});
      result = Z2S_Bitcast(st, SPIRV_KIND_VEC4,
                           Z2S_Op(st, spv::OpConvertFToS, SPIRV_KIND_IVEC4, {scaled}));
   }
   result = Z2S_Swizzle(st, SPIRV_KIND_VEC4, result, res.swizzle);
   if (clamp != 0) {
      uint32 beyond = ZNGI2Spirv_MinLodTest(st, image, clamp);
      uint32 clampI = Z2S_Op(st, spv::OpConvertFToS, SPIRV_KIND_INT32, {clamp});
      uint32 below = Z2S_Op(st, spv::OpSLessThan, SPIRV_KIND_BOOL, {lod, clampI});
      result = ZeroWhen(st, Z2S_Op(st, spv::OpLogicalOr, SPIRV_KIND_BOOL, {beyond, below}), result);
   }
   StoreVec4(st, t, result, Z2S_Saturates(t));
}

void
TranslateLOD(ZNGI2SpirvState *st,
             const ZNGIToken *t)
{
   ZNGI2SpirvOperand res = Src(t, 1);
   ZNGI2SpirvOperand smp = Src(t, 2);
   if (!ZNGI2Spirv_Check(st, st->stage == ZNGI_KIND_FRAG, "lod outside a pixel shader") ||
       !CheckSrv(st, &res) || !CheckSampler(st, &smp) ||
       IsBufferKind(st->srv[res.index0].kind) || IsMultisampledKind(st->srv[res.index0].kind)) {
      ZeroResult(st, t);
      return;
   }
   ZNGI2Spirv_Capability(st, spv::CapabilityImageQuery);
   uint32 slot = (uint32)res.index0;
   uint32 image, clamp;
   uint32 sampled = ZNGI2Spirv_SampledImage(st, slot, (uint32)smp.index0, &image, &clamp);
   uint32 coord = ZNGI2Spirv_SampleCoordinate(st, st->srv[slot].kind, ZNGI2Spirv_FetchSource(st, t,
                                              0));
   if (st->srv[slot].kind == ZNGI_RESDIM_2DARRAY || st->srv[slot].kind == ZNGI_RESDIM_1DARRAY) {
      coord = Z2S_ExtractN(st, SPIRV_KIND_VEC2, coord, 0);
   } else if (st->srv[slot].kind == ZNGI_RESDIM_CUBEARRAY) {
      coord = Z2S_ExtractN(st, SPIRV_KIND_VEC3, coord, 0);
   }
   uint32 lod = Z2S_Op(st, spv::OpImageQueryLod, SPIRV_KIND_VEC2, {sampled, coord});
   uint32 v = Z2S_Shuffle(st, SPIRV_KIND_VEC4, lod, Z2S_ConstF4(st, 0, 0, 0, 0), {0, 1, 2, 3});
   StoreVec4(st, t, Z2S_Swizzle(st, SPIRV_KIND_VEC4, v, res.swizzle), FALSE);
}

void
TranslateBUFINFO(ZNGI2SpirvState *st,
                 const ZNGIToken *t)
{
   ZNGI2SpirvOperand res = Src(t, 0);
   uint32 image = 0;
   uint32 kind = 0;
   uint32 stride = 0;
   if (res.file == ZNGI_FILE_RES) {
      if (!CheckSrv(st, &res) || !SrvBound(st, (uint32)res.index0)) {
         ZeroResult(st, t);
         return;
      }
      image = LoadSrvImage(st, (uint32)res.index0);
      kind = st->srv[res.index0].kind;
      stride = st->srv[res.index0].stride;
   } else {
      if (!CheckUav(st, &res) || !UavUsable(st, (uint32)res.index0)) {
         ZeroResult(st, t);
         return;
      }
      image = LoadUavImage(st, (uint32)res.index0);
      kind = UavKind(st, (uint32)res.index0);
      stride = st->uav[res.index0].stride;
   }
   if (!ZNGI2Spirv_Check(st, IsBufferKind(kind), "buffer query of a texture")) {
      ZeroResult(st, t);
      return;
   }
   ZNGI2Spirv_Capability(st, spv::CapabilityImageQuery);
   uint32 size = Z2S_Op(st, spv::OpImageQuerySize, SPIRV_KIND_INT32, {image});
   if (kind == ZNGI_RESDIM_RAW_BUFFER) {
      size = Z2S_Op(st, spv::OpShiftLeftLogical, SPIRV_KIND_INT32, {size, Z2S_ConstI(st, 2)});
   } else if (kind == ZNGI_RESDIM_STRUCTURED_BUFFER) {
      if (!ZNGI2Spirv_Check(st, stride != 0, "structured buffer without a stride")) {
         stride = 1;
      }
      size = Z2S_Op(st, spv::OpSDiv, SPIRV_KIND_INT32, {size, Z2S_ConstI(st, (int32)stride)});
   }
   StoreVec4(st, t, Z2S_IntSplatAsFloat(st, size), Z2S_Saturates(t));
}

void
TranslateRESINFO(ZNGI2SpirvState *st,
                 const ZNGIToken *t)
{
   ZNGI2SpirvOperand res = Src(t, 1);
   uint32 image;
   uint32 kind;
   Bool srv = res.file == ZNGI_FILE_RES;
   uint32 vec4Value = 0;
   if (srv) {
      if (!CheckSrv(st, &res) || !SrvBound(st, (uint32)res.index0)) {
         ZeroResult(st, t);
         return;
      }
      image = LoadSrvImage(st, (uint32)res.index0);
      kind = st->srv[res.index0].kind;
   } else {
      if (!CheckUav(st, &res) || !UavUsable(st, (uint32)res.index0)) {
         ZeroResult(st, t);
         return;
      }
      image = LoadUavImage(st, (uint32)res.index0);
      kind = UavKind(st, (uint32)res.index0);
      vec4Value = ZNGI2Spirv_ResourceVec4Value(st, (uint32)res.index0);
   }
   if (!ZNGI2Spirv_Check(st, !IsBufferKind(kind) && kind != 0, "texture query of a buffer")) {
      ZeroResult(st, t);
      return;
   }
   ZNGI2Spirv_Capability(st, spv::CapabilityImageQuery);
   Bool three = kind == ZNGI_RESDIM_3D || kind == ZNGI_RESDIM_1DARRAY ||
                kind == ZNGI_RESDIM_2DARRAY || kind == ZNGI_RESDIM_CUBEARRAY ||
                kind == ZNGI_RESDIM_2DMSARRAY;
   uint32 sizeKind = three ? SPIRV_KIND_INT32 + 2 : SPIRV_KIND_INT32 + 1;
   uint32 size;
   if (srv && !IsMultisampledKind(kind)) {
      size = Z2S_Op(st, spv::OpImageQuerySizeLod, sizeKind, {image, SourceIntX(st, t, 0)});
   } else {
      size = Z2S_Op(st, spv::OpImageQuerySize, sizeKind, {image});
   }
   uint32 levels = srv ? Z2S_Op(st, spv::OpImageQueryLevels, SPIRV_KIND_INT32, {image})
                       : Z2S_ConstI(st, 1);
   if (srv && IsMultisampledKind(kind)) {
      levels = Z2S_ConstI(st, 1);
   }
   uint32 zero = Z2S_ConstI(st, 0);
   uint32 x = Z2S_Extract(st, SPIRV_KIND_INT32, size, 0);
   uint32 y = Z2S_Extract(st, SPIRV_KIND_INT32, size, 1);
   uint32 z = three ? Z2S_Extract(st, SPIRV_KIND_INT32, size, 2) : zero;
   uint32 v;
   if (kind == ZNGI_RESDIM_1D) {
      v = Z2S_Construct(st, SPIRV_KIND_IVEC4, {x, zero, zero, levels});
   } else if (kind == ZNGI_RESDIM_1DARRAY) {
      v = Z2S_Construct(st, SPIRV_KIND_IVEC4, {x, z, zero, levels});
   } else if (!three && srv && IsArrayedKind(st->scan->resourceDim[res.index0])) {
      v = Z2S_Construct(st, SPIRV_KIND_IVEC4, {x, y, Z2S_ConstI(st, 1), levels});
   } else if (vec4Value != 0) {
      uint32 vy = Z2S_Bitcast(st, SPIRV_KIND_INT32,
                              Z2S_Extract(st, SPIRV_KIND_FLOAT32, vec4Value, 1));
      v = Z2S_Construct(st, SPIRV_KIND_IVEC4, {x, y, vy, levels});
   } else {
      v = Z2S_Construct(st, SPIRV_KIND_IVEC4, {x, y, z, levels});
   }
   v = Z2S_Bitcast(st, SPIRV_KIND_VEC4, v);
   StoreVec4(st, t, Z2S_Swizzle(st, SPIRV_KIND_VEC4, v, res.swizzle), Z2S_Saturates(t));
}

void
TranslateSAMPLE_INFO(ZNGI2SpirvState *st,
                     const ZNGIToken *t)
{
   ZNGI2SpirvOperand res = Src(t, 0);
   uint32 count;
   if (res.file == ZNGI_FILE_RASTERIZER) {
      /* A rasterizer samples each pixel at least once. */
      count = Z2S_ConstI(st, st->stage == ZNGI_KIND_FRAG
                                ? std::max<uint32>(st->key->frag.rasterSampleCount, 1)
                                : 0);
   } else if (res.file == ZNGI_FILE_RES && CheckSrv(st, &res)) {
      uint32 slot = (uint32)res.index0;
      if (!SrvBound(st, slot)) {
         count = Z2S_ConstI(st, 0);
      } else if (IsMultisampledKind(st->srv[slot].kind)) {
         ZNGI2Spirv_Capability(st, spv::CapabilityImageQuery);
         count = Z2S_Op(st, spv::OpImageQuerySamples, SPIRV_KIND_INT32, {LoadSrvImage(st, slot)});
      } else {
         count = Z2S_ConstI(st, 1);
      }
   } else {
      ZNGI2Spirv_Fail(st, "sample count of an unknown operand");
      count = Z2S_ConstI(st, 0);
   }
   uint32 zero = Z2S_ConstI(st, 0);
   uint32 v = Z2S_Bitcast(st, SPIRV_KIND_VEC4,
                          Z2S_Construct(st, SPIRV_KIND_IVEC4, {count, zero, zero, zero}));
   StoreVec4(st, t, Z2S_Swizzle(st, SPIRV_KIND_VEC4, v, res.swizzle), FALSE);
}

/* The standard sample locations, as offsets from the pixel centre, n samples at index n. */
uint32
SamplePositionTable(ZNGI2SpirvState *st)
{
   if (st->samplePosVar != 0) {
      return st->samplePosVar;
   }
   uint32 ids[32];
   for (uint32 i = 0; i < 32; i++) {
      ids[i] = Z2S_ConstF4(st, kSpirvSamplePositions[i].x, kSpirvSamplePositions[i].y, 0, 0);
   }
   uint32 arrayType = Z2S_ArrayType(st, Z2S_Type(st, SPIRV_KIND_VEC4), 32);
   uint32 init = ZNGI2SpirvState_NewId(st);
   uint32 *ops = SpirvEmit_WriteInstruction(&st->module, SPIRV_SECTION_TYPE,
                                            spv::OpConstantComposite, 2 + 32);
   ops[0] = arrayType;
   ops[1] = init;
   memcpy(&ops[2], ids, sizeof ids);
   st->samplePosVar = Z2S_Variable(st, spv::StorageClassPrivate, arrayType, init);
   return st->samplePosVar;
}

void
TranslateSAMPLE_POS(ZNGI2SpirvState *st,
                    const ZNGIToken *t)
{
   ZNGI2SpirvOperand res = Src(t, 0);
   uint32 n = 0;
   if (res.file == ZNGI_FILE_RASTERIZER) {
      uint32 count = st->stage == ZNGI_KIND_FRAG ? st->key->frag.rasterPatternCount : 0;
      if (count >= 2) {
         n = Z2S_ConstI(st, (int32)count);
      }
   } else if (res.file == ZNGI_FILE_RES && CheckSrv(st, &res)) {
      uint32 slot = (uint32)res.index0;
      if (SrvBound(st, slot) && IsMultisampledKind(st->srv[slot].kind)) {
         ZNGI2Spirv_Capability(st, spv::CapabilityImageQuery);
         n = Z2S_Op(st, spv::OpImageQuerySamples, SPIRV_KIND_INT32, {LoadSrvImage(st, slot)});
      }
   } else {
      ZNGI2Spirv_Fail(st, "sample position of an unknown operand");
   }
   if (n == 0) {
      ZeroResult(st, t);
      return;
   }
   uint32 table = SamplePositionTable(st);
   uint32 index = SourceIntX(st, t, 1);
   uint32 in = Z2S_Op(st, spv::OpSLessThan, SPIRV_KIND_BOOL, {index, n});
   uint32 inLow = Z2S_Op(st, spv::OpSGreaterThanEqual, SPIRV_KIND_BOOL, {index, Z2S_ConstI(st, 0)});
   in = Z2S_Op(st, spv::OpLogicalAnd, SPIRV_KIND_BOOL, {in, inLow});
   uint32 element = Z2S_Op(st, spv::OpIAdd, SPIRV_KIND_INT32, {n, index});
   element = Z2S_Select(st, SPIRV_KIND_INT32, in, element, Z2S_ConstI(st, 0));
   /* The table holds 32 entries: clamp what a device with more samples would ask. */
   uint32 big = Z2S_Op(st, spv::OpSLessThan, SPIRV_KIND_BOOL, {element, Z2S_ConstI(st, 32)});
   element = Z2S_Select(st, SPIRV_KIND_INT32, big, element, Z2S_ConstI(st, 0));
   uint32 ptr = Z2S_AccessChain(st, Z2S_PointerType(st, spv::StorageClassPrivate,
                                                    Z2S_Type(st, SPIRV_KIND_VEC4)),
                                table, {element});
   uint32 v = Z2S_Load(st, Z2S_Type(st, SPIRV_KIND_VEC4), ptr);
   StoreVec4(st, t, Z2S_Swizzle(st, SPIRV_KIND_VEC4, v, res.swizzle), Z2S_Saturates(t));
}

/*
 * UAVs, raw and structured buffers, shared memory.
 */

Bool
CheckShared(ZNGI2SpirvState *st,
            const ZNGI2SpirvOperand *op)
{
   return ZNGI2Spirv_Check(st, op->file == ZNGI_FILE_THREAD_GROUP_SHARED_MEMORY &&
                                  op->index0 >= 0 && (uint32)op->index0 < st->shared.size() &&
                                  st->shared[op->index0].variable != 0,
                           "shared memory not declared");
}

uint32
SharedPointer(ZNGI2SpirvState *st,
              uint32 reg,
              uint32 index)
{
   uint32 ptr = Z2S_PointerType(st, spv::StorageClassWorkgroup, Z2S_Type(st, SPIRV_KIND_UINT32));
   return Z2S_AccessChain(st, ptr, st->shared[reg].variable, {index});
}

/* index < size of the shared-memory declaration. */
uint32
SharedInRange(ZNGI2SpirvState *st,
              uint32 reg,
              uint32 index)
{
   return Z2S_Op(st, spv::OpULessThan, SPIRV_KIND_BOOL,
                 {index, Z2S_ConstU(st, st->shared[reg].sizeUints)});
}

/*
 * The uint address of a raw (byte offset in source 0) or structured
 * (element in source 0, byte offset in source 1) access; stride in uints.
 */
uint32
UintAddress(ZNGI2SpirvState *st,
            const ZNGIToken *t,
            Bool structured,
            uint32 stride)
{
   if (!structured) {
      return Z2S_Op(st, spv::OpShiftRightLogical, SPIRV_KIND_UINT32,
                    {SourceUintX(st, t, 0), Z2S_ConstU(st, 2)});
   }
   uint32 element = SourceUintX(st, t, 0);
   uint32 offset = SourceUintX(st, t, 1);
   uint32 address = Z2S_Op(st, spv::OpIMul, SPIRV_KIND_UINT32, {element, Z2S_ConstU(st, stride)});
   return Z2S_Op(st, spv::OpIAdd, SPIRV_KIND_UINT32,
                 {address, Z2S_Op(st, spv::OpShiftRightLogical, SPIRV_KIND_UINT32,
                                  {offset, Z2S_ConstU(st, 2)})});
}

void
TranslateLoadRawStructured(ZNGI2SpirvState *st,
                           const ZNGIToken *t)
{
   Bool structured = ZNGI_INSTR_OPCODE(t->word0) == ZNGI_OP_LD_STRUCTURED;
   ZNGI2SpirvOperand res = Src(t, structured ? 2 : 1);
   ZNGI2SpirvOperand dst = Dst(t, 0);
   uint32 stride = 0;
   if (res.file == ZNGI_FILE_RES) {
      if (!CheckSrv(st, &res) || !SrvBound(st, (uint32)res.index0)) {
         ZeroResult(st, t);
         return;
      }
      stride = st->srv[res.index0].stride;
   } else if (res.file == ZNGI_FILE_UAV) {
      if (!CheckUav(st, &res) || !UavUsable(st, (uint32)res.index0)) {
         ZeroResult(st, t);
         return;
      }
      stride = st->uav[res.index0].stride;
   } else {
      if (!CheckShared(st, &res)) {
         ZeroResult(st, t);
         return;
      }
      stride = st->shared[res.index0].strideUints;
   }
   uint32 address = UintAddress(st, t, structured, stride);
   uint32 image = 0;
   if (res.file == ZNGI_FILE_RES) {
      image = LoadSrvImage(st, (uint32)res.index0);
   } else if (res.file == ZNGI_FILE_UAV) {
      image = LoadUavImage(st, (uint32)res.index0);
   }
   uint32 words[4] = {0, 0, 0, 0};
   uint32 lanes[4];
   for (uint32 c = 0; c < 4; c++) {
      if (((dst.mask >> c) & 1u) == 0) {
         lanes[c] = Z2S_ConstF(st, 0.0f);
         continue;
      }
      uint32 k = res.swizzle[c];
      if (words[k] == 0) {
         uint32 a = k == 0 ? address
                           : Z2S_Op(st, spv::OpIAdd, SPIRV_KIND_UINT32, {address, Z2S_ConstU(st, k)});
         uint32 w;
         if (res.file == ZNGI_FILE_RES) {
            w = Z2S_Extract(st, SPIRV_KIND_UINT32,
                            Z2S_Op(st, spv::OpImageFetch, SPIRV_KIND_UVEC4, {image, a}), 0);
         } else if (res.file == ZNGI_FILE_UAV) {
            w = Z2S_Extract(st, SPIRV_KIND_UINT32,
                            Z2S_Op(st, spv::OpImageRead, SPIRV_KIND_UVEC4, {image, a}), 0);
         } else {
            uint32 in = SharedInRange(st, (uint32)res.index0, a);
            uint32 safe = Z2S_Select(st, SPIRV_KIND_UINT32, in, a, Z2S_ConstU(st, 0));
            w = Z2S_Load(st, Z2S_Type(st, SPIRV_KIND_UINT32),
                         SharedPointer(st, (uint32)res.index0, safe));
            w = Z2S_Select(st, SPIRV_KIND_UINT32, in, w, Z2S_ConstU(st, 0));
         }
         words[k] = Z2S_Bitcast(st, SPIRV_KIND_FLOAT32, w);
      }
      lanes[c] = words[k];
   }
   uint32 v = Z2S_Construct(st, SPIRV_KIND_VEC4, {lanes[0], lanes[1], lanes[2], lanes[3]});
   StoreVec4(st, t, v, Z2S_Saturates(t));
}

void
TranslateStoreRawStructured(ZNGI2SpirvState *st,
                            const ZNGIToken *t)
{
   Bool structured = ZNGI_INSTR_OPCODE(t->word0) == ZNGI_OP_STORE_STRUCTURED;
   ZNGI2SpirvOperand dst = Dst(t, 0);
   uint32 stride = 0;
   if (dst.file == ZNGI_FILE_UAV) {
      if (!ZNGI2Spirv_Check(st, dst.index0 >= 0 && (uint32)dst.index0 < st->uavCount &&
                                   dst.index0 < 64, "UAV slot") ||
          !UavUsable(st, (uint32)dst.index0)) {
         return;
      }
      stride = st->uav[dst.index0].stride;
   } else {
      ZNGI2SpirvOperand asSrc = dst;
      if (!CheckShared(st, &asSrc)) {
         return;
      }
      stride = st->shared[dst.index0].strideUints;
   }
   if (structured && !ZNGI2Spirv_Check(st, stride != 0, "structured store without a stride")) {
      return;
   }
   uint32 m = dst.mask;
   if (!ZNGI2Spirv_Check(st, m == 1 || m == 3 || m == 7 || m == 15, "store write mask")) {
      return;
   }
   uint32 address = UintAddress(st, t, structured, stride);
   uint32 value = Z2S_Bitcast(st, SPIRV_KIND_UVEC4,
                              ZNGI2Spirv_FetchSource(st, t, structured ? 2 : 1));
   uint32 image = dst.file == ZNGI_FILE_UAV ? LoadUavImage(st, (uint32)dst.index0) : 0;
   uint32 n = Z2S_PopCount(m);
   for (uint32 i = 0; i < n; i++) {
      uint32 a = i == 0 ? address
                        : Z2S_Op(st, spv::OpIAdd, SPIRV_KIND_UINT32, {address, Z2S_ConstU(st, i)});
      uint32 w = Z2S_Extract(st, SPIRV_KIND_UINT32, value, i);
      if (dst.file == ZNGI_FILE_UAV) {
         Z2S_Void(st, spv::OpImageWrite, {image, a, Z2S_Splat(st, SPIRV_KIND_UVEC4, w)});
      } else {
         SpirvEmit_If(&st->module, SharedInRange(st, (uint32)dst.index0, a), FALSE);
         Z2S_Store(st, SharedPointer(st, (uint32)dst.index0, a), w);
         SpirvEmit_EndIf(&st->module);
      }
   }
}

/* The value of a typed UAV read or write in the image's own type. */
uint32
UavVecKind(ZNGI2SpirvState *st,
           uint32 slot)
{
   return Z2S_KindOf(UavImage(st, slot)->sampledTypeKind, 4);
}

Bool
A8Emulated(const ZNGI2SpirvState *st,
           uint32 slot)
{
   return st->key->uavFormat[slot] == SVGA3D_A8_UNORM && !st->features->a8Format;
}

void
ZNGI2Spirv_TranslateLoadUAVTyped(ZNGI2SpirvState *st,
                                 const ZNGIToken *t)
{
   ZNGI2SpirvOperand res = Src(t, 1);
   if (!CheckUav(st, &res) || !UavUsable(st, (uint32)res.index0)) {
      ZeroResult(st, t);
      return;
   }
   uint32 slot = (uint32)res.index0;
   uint32 kind = UavKind(st, slot);
   uint32 inBounds;
   uint32 coord = TexelCoordinate(st, TRUE, slot, kind, ZNGI2Spirv_FetchSource(st, t, 0),
                                  &inBounds);
   uint32 scalar = UavImage(st, slot)->sampledTypeKind;
   uint32 v = Z2S_Op(st, spv::OpImageRead, UavVecKind(st, slot),
                     {LoadUavImage(st, slot), coord});
   v = AsVec4(st, v, scalar);
   if (inBounds != 0) {
      v = ZeroWhen(st, Z2S_Op(st, spv::OpLogicalNot, SPIRV_KIND_BOOL, {inBounds}), v);
   }
   uint32 sel[4];
   for (uint32 c = 0; c < 4; c++) {
      sel[c] = res.swizzle[c];
      if (A8Emulated(st, slot)) {
         sel[c] = sel[c] == 3 ? 0 : 1;
      }
   }
   StoreVec4(st, t, Z2S_Swizzle(st, SPIRV_KIND_VEC4, v, sel), FALSE);
}

void
ZNGI2Spirv_TranslateStoreUAVTyped(ZNGI2SpirvState *st,
                                  const ZNGIToken *t)
{
   ZNGI2SpirvOperand dst = Dst(t, 0);
   if (!ZNGI2Spirv_Check(st, dst.file == ZNGI_FILE_UAV && dst.index0 >= 0 && dst.index0 < 64,
                         "UAV slot") ||
       !UavUsable(st, (uint32)dst.index0)) {
      return;
   }
   uint32 slot = (uint32)dst.index0;
   uint32 kind = UavKind(st, slot);
   uint32 inBounds;
   uint32 coord = TexelCoordinate(st, TRUE, slot, kind, ZNGI2Spirv_FetchSource(st, t, 0),
                                  &inBounds);
   uint32 value = ZNGI2Spirv_FetchSource(st, t, 1);
   if (A8Emulated(st, slot)) {
      value = Z2S_Shuffle(st, SPIRV_KIND_VEC4, value, value, {3, 0, 0, 0});
   }
   uint32 scalar = UavImage(st, slot)->sampledTypeKind;
   if (scalar != SPIRV_KIND_FLOAT32) {
      value = Z2S_Bitcast(st, Z2S_KindOf(scalar, 4), value);
   }
   uint32 image = LoadUavImage(st, slot);
   if (inBounds != 0) {
      SpirvEmit_If(&st->module, inBounds, FALSE);
   }
   Z2S_Void(st, spv::OpImageWrite, {image, coord, value});
   if (inBounds != 0) {
      SpirvEmit_EndIf(&st->module);
   }
}

uint32
AtomicOpcode(uint32 opcode)
{
   switch (opcode) {
   case ZNGI_OP_ATOMIC_AND:
   case ZNGI_OP_IMM_ATOMIC_AND:
      return spv::OpAtomicAnd;
   case ZNGI_OP_ATOMIC_OR:
   case ZNGI_OP_IMM_ATOMIC_OR:
      return spv::OpAtomicOr;
   case ZNGI_OP_ATOMIC_XOR:
   case ZNGI_OP_IMM_ATOMIC_XOR:
      return spv::OpAtomicXor;
   case ZNGI_OP_ATOMIC_CMP_STORE:
   case ZNGI_OP_IMM_ATOMIC_CMP_EXCH:
      return spv::OpAtomicCompareExchange;
   case ZNGI_OP_ATOMIC_IADD:
   case ZNGI_OP_IMM_ATOMIC_IADD:
      return spv::OpAtomicIAdd;
   case ZNGI_OP_ATOMIC_IMAX:
   case ZNGI_OP_IMM_ATOMIC_IMAX:
      return spv::OpAtomicSMax;
   case ZNGI_OP_ATOMIC_IMIN:
   case ZNGI_OP_IMM_ATOMIC_IMIN:
      return spv::OpAtomicSMin;
   case ZNGI_OP_ATOMIC_UMAX:
   case ZNGI_OP_IMM_ATOMIC_UMAX:
      return spv::OpAtomicUMax;
   case ZNGI_OP_ATOMIC_UMIN:
   case ZNGI_OP_IMM_ATOMIC_UMIN:
      return spv::OpAtomicUMin;
   case ZNGI_OP_IMM_ATOMIC_EXCH:
      return spv::OpAtomicExchange;
   default:
      NOT_REACHED();
   }
}

/* Writes the old value of an IMM_ atomic (as float bits) to destination 0. */
void
StoreAtomicResult(ZNGI2SpirvState *st,
                  const ZNGIToken *t,
                  uint32 old,
                  uint32 scalar)
{
   uint32 f = scalar == SPIRV_KIND_FLOAT32 ? old : Z2S_Bitcast(st, SPIRV_KIND_FLOAT32, old);
   StoreVec4(st, t, Z2S_Splat(st, SPIRV_KIND_VEC4, f), FALSE);
}

/*
 * The atomics on a UAV or on group-shared memory. Operands: the IMM_ forms
 * write the old value to destination 0 and name the target in destination
 * 1, the others name the target in destination 0; source 0 is the address,
 * source 1 the value, and for the compares source 1 is the comparand and
 * source 2 the value stored (OpAtomicCompareExchange takes them the other
 * way round). Registers hold float bits: values are bitcast to the target's
 * scalar type and the old value back, splatted under the write mask.
 *
 * Only the exchange may target a float UAV (no other float atomic exists
 * here). Raw and structured buffers are addressed in 32-bit elements
 * (structured: element * stride + byte offset, then >> 2) with no test of
 * their own: the device's robust buffer access keeps an access outside
 * them harmless.
 * Images and shared memory test their range, and outside it an IMM_ form
 * returns 0. A target that fails its checks also leaves the IMM_ result 0,
 * so the register is never undefined.
 *
 * Semantics: acquire-release on the target's memory class (image memory
 * at device scope, workgroup memory at workgroup scope); the unequal case
 * of a compare stores nothing and so is relaxed.
 */
void
ZNGI2Spirv_TranslateAtomic(ZNGI2SpirvState *st,
                           const ZNGIToken *t)
{
   uint32 opcode = ZNGI_INSTR_OPCODE(t->word0);
   Bool imm = opcode >= ZNGI_OP_IMM_ATOMIC_IADD && opcode <= ZNGI_OP_IMM_ATOMIC_UMIN;
   Bool cmp = opcode == ZNGI_OP_ATOMIC_CMP_STORE || opcode == ZNGI_OP_IMM_ATOMIC_CMP_EXCH;
   ZNGI2SpirvOperand target = Dst(t, imm ? 1 : 0);
   uint32 spvOp = AtomicOpcode(opcode);
   uint32 zeroF = Z2S_ConstF(st, 0.0f);

   if (target.file == ZNGI_FILE_UAV) {
      if (!ZNGI2Spirv_Check(st, target.index0 >= 0 && target.index0 < 64, "UAV slot") ||
          !UavUsable(st, (uint32)target.index0)) {
         if (imm) {
            ZeroResult(st, t);
         }
         return;
      }
      uint32 slot = (uint32)target.index0;
      uint32 kind = UavKind(st, slot);
      uint32 scalar = UavImage(st, slot)->sampledTypeKind;
      if (!ZNGI2Spirv_Check(st, scalar != SPIRV_KIND_FLOAT32 || opcode == ZNGI_OP_IMM_ATOMIC_EXCH,
                            "float atomic")) {
         if (imm) {
            ZeroResult(st, t);
         }
         return;
      }
      uint32 addrBits = ZNGI2Spirv_FetchSource(st, t, 0);
      uint32 coord;
      uint32 inBounds = 0;
      if (kind == ZNGI_RESDIM_RAW_BUFFER || kind == ZNGI_RESDIM_STRUCTURED_BUFFER) {
         uint32 a = Z2S_Bitcast(st, SPIRV_KIND_UVEC4, addrBits);
         uint32 x = Z2S_Extract(st, SPIRV_KIND_UINT32, a, 0);
         if (kind == ZNGI_RESDIM_STRUCTURED_BUFFER) {
            uint32 y = Z2S_Extract(st, SPIRV_KIND_UINT32, a, 1);
            x = Z2S_Op(st, spv::OpIMul, SPIRV_KIND_UINT32,
                       {x, Z2S_ConstU(st, st->uav[slot].stride * 4)});
            x = Z2S_Op(st, spv::OpIAdd, SPIRV_KIND_UINT32, {x, y});
         }
         coord = Z2S_Op(st, spv::OpShiftRightLogical, SPIRV_KIND_UINT32, {x, Z2S_ConstU(st, 2)});
      } else {
         coord = TexelCoordinate(st, TRUE, slot, kind, addrBits, &inBounds);
      }
      uint32 value = ZNGI2Spirv_FetchSource(st, t, 1);
      value = Z2S_Extract(st, SPIRV_KIND_FLOAT32, value, 0);
      if (scalar != SPIRV_KIND_FLOAT32) {
         value = Z2S_Bitcast(st, scalar, value);
      }
      uint32 value2 = 0;
      if (cmp) {
         value2 = Z2S_Extract(st, SPIRV_KIND_FLOAT32,
                              ZNGI2Spirv_FetchSource(st, t, 2), 0);
         value2 = Z2S_Bitcast(st, scalar, value2);
      }
      if (inBounds != 0) {
         SpirvEmit_If(&st->module, inBounds, imm);
      }
      uint32 texelPtrType = Z2S_PointerType(st, spv::StorageClassImage, Z2S_Type(st, scalar));
      uint32 ptr = Z2S_OpT(st, spv::OpImageTexelPointer, texelPtrType,
                           {st->uav[slot].variable, coord, Z2S_ConstU(st, 0)});
      uint32 scope = Z2S_ConstU(st, spv::ScopeDevice);
      uint32 sem = Z2S_ConstU(st, spv::MemorySemanticsImageMemoryMask |
                                      spv::MemorySemanticsAcquireReleaseMask);
      uint32 old;
      if (cmp) {
         old = Z2S_Op(st, spvOp, scalar,
                      {ptr, scope, sem, Z2S_ConstU(st, 0), value2, value});
      } else {
         old = Z2S_Op(st, spvOp, scalar, {ptr, scope, sem, value});
      }
      if (imm) {
         StoreAtomicResult(st, t, old, scalar);
      }
      if (inBounds != 0) {
         if (imm) {
            SpirvEmit_Else(&st->module);
            StoreVec4(st, t, Z2S_Splat(st, SPIRV_KIND_VEC4, zeroF), FALSE);
         }
         SpirvEmit_EndIf(&st->module);
      }
      return;
   }

   if (!CheckShared(st, &target)) {
      if (imm) {
         ZeroResult(st, t);
      }
      return;
   }
   uint32 reg = (uint32)target.index0;
   uint32 a = Z2S_Bitcast(st, SPIRV_KIND_UVEC4,
                          ZNGI2Spirv_FetchSource(st, t, 0));
   uint32 x = Z2S_Extract(st, SPIRV_KIND_UINT32, a, 0);
   if (st->shared[reg].strideUints != 0) {
      uint32 y = Z2S_Extract(st, SPIRV_KIND_UINT32, a, 1);
      x = Z2S_Op(st, spv::OpIMul, SPIRV_KIND_UINT32,
                 {x, Z2S_ConstU(st, st->shared[reg].strideUints * 4)});
      x = Z2S_Op(st, spv::OpIAdd, SPIRV_KIND_UINT32, {x, y});
   }
   uint32 index = Z2S_Op(st, spv::OpShiftRightLogical, SPIRV_KIND_UINT32, {x, Z2S_ConstU(st, 2)});
   uint32 value = Z2S_Bitcast(st, SPIRV_KIND_UINT32,
                              Z2S_Extract(st, SPIRV_KIND_FLOAT32,
                                          ZNGI2Spirv_FetchSource(st, t, 1),
                                          0));
   uint32 value2 = 0;
   if (cmp) {
      value2 = Z2S_Bitcast(st, SPIRV_KIND_UINT32,
                           Z2S_Extract(st, SPIRV_KIND_FLOAT32,
                                       ZNGI2Spirv_FetchSource(st, t, 2), 0));
   }
   SpirvEmit_If(&st->module, SharedInRange(st, reg, index), imm);
   uint32 ptr = SharedPointer(st, reg, index);
   uint32 scope = Z2S_ConstU(st, spv::ScopeWorkgroup);
   uint32 sem = Z2S_ConstU(st, spv::MemorySemanticsWorkgroupMemoryMask |
                                   spv::MemorySemanticsAcquireReleaseMask);
   uint32 old;
   if (cmp) {
      old = Z2S_Op(st, spvOp, SPIRV_KIND_UINT32, {ptr, scope, sem, Z2S_ConstU(st, 0), value2, value});
   } else {
      old = Z2S_Op(st, spvOp, SPIRV_KIND_UINT32, {ptr, scope, sem, value});
   }
   if (imm) {
      StoreAtomicResult(st, t, old, SPIRV_KIND_UINT32);
      SpirvEmit_Else(&st->module);
      ZeroResult(st, t);
   }
   SpirvEmit_EndIf(&st->module);
}

void
TranslateCounter(ZNGI2SpirvState *st,
                 const ZNGIToken *t)
{
   ZNGI2SpirvOperand res = Src(t, 0);
   Bool alloc = ZNGI_INSTR_OPCODE(t->word0) == ZNGI_OP_IMM_ATOMIC_ALLOC;
   if (!CheckUav(st, &res) || !UavUsable(st, (uint32)res.index0) ||
       ((st->key->uavCounter >> res.index0) & 1u) == 0 || st->uav[res.index0].counter == 0) {
      ZeroResult(st, t);
      return;
   }
   uint32 ptrType = Z2S_PointerType(st, spv::StorageClassStorageBuffer,
                                    Z2S_Type(st, SPIRV_KIND_UINT32));
   uint32 ptr = Z2S_AccessChain(st, ptrType, st->uav[res.index0].counter,
                                {Z2S_ConstI(st, 0), Z2S_ConstI(st, 0)});
   uint32 old = Z2S_Op(st, alloc ? spv::OpAtomicIAdd : spv::OpAtomicISub, SPIRV_KIND_UINT32,
                       {ptr, Z2S_ConstU(st, spv::ScopeDevice), Z2S_ConstU(st, 0x48),
                        Z2S_ConstU(st, 1)});
   if (!alloc) {
      old = Z2S_Op(st, spv::OpISub, SPIRV_KIND_UINT32, {old, Z2S_ConstU(st, 1)});
   }
   StoreVec4(st, t, Z2S_Splat(st, SPIRV_KIND_VEC4, Z2S_Bitcast(st, SPIRV_KIND_FLOAT32, old)),
             FALSE);
}

} // namespace


/*
 * Declarations.
 */

void
ZNGI2Spirv_DclResource(ZNGI2SpirvState *st,
                       const ZNGIToken *token)
{
   uint32 w0 = token->word0;
   const ZNGIDclToken *d = &token->dcl;
   uint32 first = ZNGI_DCL_FIRST(d->word1);
   uint32 last = ZNGI_DCL_LAST(d->word1);
   if (ZNGI_DCL_FILE(w0) == ZNGI_FILE_RES) {
      if (!ZNGI2Spirv_Check(st, first <= last && last < 128, "resource slot")) {
         return;
      }
      uint32 kind = ZNGI_RESWORD_KIND(d->resWord);
      for (uint32 s = first; s <= last; s++) {
         st->srv[s].returnType = kind == ZNGI_RESKIND_TYPED
                                    ? (uint8)ZNGI_RESWORD_RETURN(d->resWord, 0)
                                    : (uint8)ZNGI_RET_UINT;
         st->srv[s].stride = kind == ZNGI_RESKIND_STRUCTURED ? (uint16)(d->value0 / 4) : 0;
      }
      return;
   }
   if (!ZNGI2Spirv_Check(st, first == last && first < 64, "UAV slot")) {
      return;
   }
   uint32 kind = ZNGI_UAVWORD_KIND(d->uavWord);
   ZNGI2SpirvUav *u = &st->uav[first];
   u->returnType = kind == ZNGI_RESKIND_TYPED ? (uint8)ZNGI_UAVWORD_RETURN(d->uavWord)
                                              : (uint8)ZNGI_RET_UINT;
   u->coherent = (d->uavWord & ZNGI_UAVWORD_GLC) != 0;
   u->stride = kind == ZNGI_RESKIND_STRUCTURED ? (uint16)(d->value0 / 4) : 0;
   u->dim = (uint8)st->scan->uavDim[first];
}


void
ZNGI2Spirv_DclShared(ZNGI2SpirvState *st,
                     const ZNGIToken *token)
{
   const ZNGIDclToken *d = &token->dcl;
   uint32 reg = ZNGI_DCL_FIRST(d->word1);
   if (!ZNGI2Spirv_Check(st, reg < st->shared.size(), "shared memory register")) {
      return;
   }
   ZNGI2SpirvShared *m = &st->shared[reg];
   uint64 bytes;
   if (d->tgsmMode == 0) {
      bytes = d->value0;
      m->strideUints = 0;
   } else {
      bytes = (uint64)d->value0 * d->value1;
      m->strideUints = d->value0 / 4;
   }
   uint32 uints = (uint32)(bytes / 4);
   if (!ZNGI2Spirv_Check(st, m->variable == 0 && uints != 0 && uints <= 8192,
                         "shared memory size")) {
      return;
   }
   m->sizeUints = uints;
   uint32 type = Z2S_ArrayType(st, Z2S_Type(st, SPIRV_KIND_UINT32), uints);
   m->variable = Z2S_Variable(st, spv::StorageClassWorkgroup, type);
}


uint32
ZNGI2Spirv_ResourceKind(ZNGI2SpirvState *st,
                        uint32 slot)
{
   VERIFY(slot < 128);
   uint32 k = st->scan->resourceDim[slot];
   const ZNGI2SpirvVariantKey *key = st->key;
   if (Bit128(key->srvMultisampled, slot)) {
      k = k == ZNGI_RESDIM_2D ? ZNGI_RESDIM_2DMS : k == ZNGI_RESDIM_2DARRAY ? ZNGI_RESDIM_2DMSARRAY : k;
   } else {
      k = k == ZNGI_RESDIM_2DMS ? ZNGI_RESDIM_2D : k == ZNGI_RESDIM_2DMSARRAY ? ZNGI_RESDIM_2DARRAY : k;
   }
   if (Bit128(key->srvArrayed, slot)) {
      switch (k) {
      case ZNGI_RESDIM_1D:
      case ZNGI_RESDIM_2D:
         k = ZNGI_RESDIM_2DARRAY;
         break;
      case ZNGI_RESDIM_2DMS:
         k = ZNGI_RESDIM_2DMSARRAY;
         break;
      case ZNGI_RESDIM_CUBE:
         k = ZNGI_RESDIM_CUBEARRAY;
         break;
      default:
         break;
      }
   } else {
      switch (k) {
      case ZNGI_RESDIM_1DARRAY:
      case ZNGI_RESDIM_2DARRAY:
         k = ZNGI_RESDIM_2D;
         break;
      case ZNGI_RESDIM_2DMSARRAY:
         k = ZNGI_RESDIM_2DMS;
         break;
      case ZNGI_RESDIM_CUBEARRAY:
         k = ZNGI_RESDIM_CUBE;
         break;
      default:
         break;
      }
   }
   return k;
}


void
ZNGI2Spirv_DeclareResources(ZNGI2SpirvState *st)
{
   const ZNGI2SpirvBindingLayout *layout = st->layout;
   const ZNGI2SpirvVariantKey *key = st->key;
   const ZNGIScanInfo *scan = st->scan;
   SpirvModule *m = &st->module;
   uint32 set = DescriptorSet(st);

   /* 1. Constant buffers and constant files. */
   uint32 uniformVec4 = Z2S_PointerType(st, spv::StorageClassUniform, Z2S_Type(st, SPIRV_KIND_VEC4));
   if (scan->cbDeclared != 0) {
      ZNGI2Spirv_Check(st, layout->constFileSize[0] == 0 && layout->constFileSize[1] == 0 &&
                              layout->constFileSize[2] == 0 && layout->constFileSize[3] == 0,
                       "constant files next to constant buffers");
      uint32 binding = 0;
      for (uint32 slot = 0; slot < 16; slot++) {
         if (((scan->cbDeclared >> slot) & 1u) == 0) {
            continue;
         }
         uint32 size = scan->cbSize[slot];
         if (!ZNGI2Spirv_Check(st, size != 0 && size <= 4096, "constant buffer size")) {
            continue;
         }
         SpirvConstantBuffer cb;
         SpirvEmit_DeclareConstantBuffer(m, &cb, st, SPIRV_KIND_VEC4, uniformVec4, size, set,
                                         binding++);
         ZNGI2SpirvConstBlock *b = &st->cbs[slot];
         b->elementKind = SPIRV_KIND_VEC4;
         b->elementPointerType = uniformVec4;
         b->variable = cb.variableId;
         b->memberIndex = cb.zeroId;
         b->count = size;
      }
   }
   uint32 pushMembers[ZNGI2SPIRV_NUM_CONST_FILES];
   uint32 pushFiles[ZNGI2SPIRV_NUM_CONST_FILES];
   uint32 pushCount = 0;
   for (uint32 f = 0; f < ZNGI2SPIRV_NUM_CONST_FILES; f++) {
      uint32 size = layout->constFileSize[f];
      if (size == 0) {
         continue;
      }
      uint32 elementKind = f == ZNGI2SPIRV_CONST_INT ? SPIRV_KIND_IVEC4 : SPIRV_KIND_VEC4;
      ZNGI2SpirvConstBlock *b = &st->constFiles[f];
      b->elementKind = elementKind;
      b->count = size;
      if ((key->pushConstFiles >> f) & 1u) {
         SpirvArrayRecord arr = SpirvEmit_TypeArrayRecord(m, Z2S_Type(st, elementKind), 16, size,
                                                          0, spv::StorageClassPushConstant);
         pushMembers[pushCount] = arr.arrayTypeId;
         pushFiles[pushCount++] = f;
         continue;
      }
      uint32 elemPtr = Z2S_PointerType(st, spv::StorageClassUniform, Z2S_Type(st, elementKind));
      SpirvConstantBuffer cb;
      SpirvEmit_DeclareConstantBuffer(m, &cb, st, elementKind, elemPtr, size, set,
                                      layout->constFileBinding[f]);
      b->elementPointerType = elemPtr;
      b->variable = cb.variableId;
      b->memberIndex = cb.zeroId;
   }
   if (pushCount != 0) {
      uint32 block = SpirvEmit_TypeStruct(m, SPIRV_SECTION_TYPE, pushCount, pushMembers);
      uint32 offset = key->pushConstOffset;
      for (uint32 i = 0; i < pushCount; i++) {
         SpirvEmit_Instruction4(m, SPIRV_SECTION_DECORATION, spv::OpMemberDecorate, block, i,
                                spv::DecorationOffset, offset);
         offset += layout->constFileSize[pushFiles[i]] * 16u;
      }
      SpirvEmit_Instruction2(m, SPIRV_SECTION_DECORATION, spv::OpDecorate, block,
                             spv::DecorationBlock);
      uint32 var = Z2S_Variable(st, spv::StorageClassPushConstant, block);
      for (uint32 i = 0; i < pushCount; i++) {
         ZNGI2SpirvConstBlock *b = &st->constFiles[pushFiles[i]];
         b->elementPointerType = Z2S_PointerType(st, spv::StorageClassPushConstant,
                                                 Z2S_Type(st, b->elementKind));
         b->variable = var;
         b->memberIndex = Z2S_ConstI(st, (int32)i);
      }
   }

   /* 2. Shader resources. */
   uint32 imageBinding = layout->srvImageBase;
   uint32 bufferBinding = layout->srvBufferBase;
   if (key->combinedSampler) {
      ZNGI2Spirv_Check(st, st->srvCount <= 1 && st->samplerCount <= 1,
                       "combined sampler with several resources");
   }
   for (uint32 slot = 0; slot < st->srvCount && slot < 128; slot++) {
      uint32 kind = ZNGI2Spirv_ResourceKind(st, slot);
      st->srv[slot].kind = kind;
      if (kind == 0) {
         continue;
      }
      uint32 sampledKind = IsBufferKind(kind) && kind != ZNGI_RESDIM_BUFFER
                              ? (uint32)SPIRV_KIND_UINT32
                              : ZNGI2Spirv_ResourceScalarKind(st, st->srv[slot].returnType);
      if (Bit128(key->srvUnorm, slot)) {
         sampledKind = SPIRV_KIND_FLOAT32;
      }
      uint32 format = kind == ZNGI_RESDIM_RAW_BUFFER || kind == ZNGI_RESDIM_STRUCTURED_BUFFER
                         ? (uint32)spv::ImageFormatR32ui
                         : (uint32)spv::ImageFormatUnknown;
      uint32 index = SpirvEmit_DeclareImageResource(m, SpirvDim(kind), format,
                                                    IsArrayedKind(kind), sampledKind,
                                                    IsMultisampledKind(kind), TRUE);
      st->srv[slot].imageIndex = (uint8)index;
      const SpirvImageResource *res = SpirvEmit_GetImageResource(m, index);
      uint32 var;
      if (key->combinedSampler && !IsBufferKind(kind)) {
         var = Z2S_Variable(st, spv::StorageClassUniformConstant, res->sampledImageTypeId);
         st->combinedVar = var;
      } else {
         var = Z2S_Variable(st, spv::StorageClassUniformConstant, res->imageTypeId);
      }
      st->srv[slot].variable = var;
      SpirvEmit_Decorate(m, var, spv::DecorationDescriptorSet, set);
      SpirvEmit_Decorate(m, var, spv::DecorationBinding,
                         IsBufferKind(kind) ? bufferBinding++ : imageBinding++);
   }

   /* 3. Samplers. */
   if (!key->combinedSampler && scan->samplers != 0) {
      uint32 samplerType = ZNGI2SpirvState_NewId(st);
      SpirvEmit_WriteInstruction(m, SPIRV_SECTION_TYPE, spv::OpTypeSampler, 1)[0] = samplerType;
      st->samplerType = samplerType;
      uint32 binding = layout->samplerBase;
      for (uint32 s = 0; s < 16; s++) {
         if (((scan->samplers >> s) & 1u) == 0) {
            continue;
         }
         uint32 var = Z2S_Variable(st, spv::StorageClassUniformConstant, samplerType);
         st->samplerVars[s] = var;
         SpirvEmit_Decorate(m, var, spv::DecorationDescriptorSet, set);
         SpirvEmit_Decorate(m, var, spv::DecorationBinding, binding++);
      }
   }

   /* 4. UAVs. */
   uint32 uavBinding = layout->uavBase;
   uint32 uavBinding2 = layout->uavSecondBase;
   uint32 counterBinding = layout->uavCounterBase;
   for (uint32 slot = 0; slot < 64; slot++) {
      if (((key->uavBound >> slot) & 1u) == 0) {
         continue;
      }
      Bool capture = key->captureUav == (int8)slot;
      uint32 dim = capture ? (uint32)ZNGI_RESDIM_BUFFER : scan->uavDim[slot];
      uint32 surfaceFormat = capture ? (uint32)SVGA3D_R32G32B32A32_FLOAT : key->uavFormat[slot];
      if (!ZNGI2Spirv_Check(st, surfaceFormat != 0 && dim != 0, "bound UAV without a format")) {
         continue;
      }
      uint32 format = SpirvEmit_SurfaceFormatToImageFormat(surfaceFormat, st->features->a8Format);
      if (!IsBaseStorageFormat(format)) {
         ZNGI2Spirv_Capability(st, spv::CapabilityStorageImageExtendedFormats);
      }
      uint32 sampledKind = capture ? (uint32)SPIRV_KIND_FLOAT32
                                   : ZNGI2Spirv_ResourceScalarKind(st, st->uav[slot].returnType);
      uint32 index = SpirvEmit_DeclareImageResource(m, SpirvDim(dim), format, IsArrayedKind(dim),
                                                    sampledKind, IsMultisampledKind(dim), FALSE);
      st->uav[slot].imageIndex = (uint8)index;
      st->uav[slot].dim = (uint8)dim;
      const SpirvImageResource *res = SpirvEmit_GetImageResource(m, index);
      uint32 var = Z2S_Variable(st, spv::StorageClassUniformConstant, res->imageTypeId);
      st->uav[slot].variable = var;
      if (st->uav[slot].coherent) {
         SpirvEmit_Instruction2(m, SPIRV_SECTION_DECORATION, spv::OpDecorate, var,
                                spv::DecorationCoherent);
      }
      SpirvEmit_Decorate(m, var, spv::DecorationDescriptorSet, set);
      SpirvEmit_Decorate(m, var, spv::DecorationBinding,
                         ((key->uavSecondRange >> slot) & 1u) ? uavBinding2++ : uavBinding++);
      if ((key->uavCounter >> slot) & 1u) {
         if (st->counterBlockPointer == 0) {
            uint32 runtime = ZNGI2SpirvState_NewId(st);
            SpirvEmit_Instruction2(m, SPIRV_SECTION_TYPE, spv::OpTypeRuntimeArray, runtime,
                                   Z2S_Type(st, SPIRV_KIND_UINT32));
            SpirvEmit_Decorate(m, runtime, spv::DecorationArrayStride, 4);
            uint32 block = SpirvEmit_TypeStruct(m, SPIRV_SECTION_TYPE, 1, &runtime);
            SpirvEmit_Instruction4(m, SPIRV_SECTION_DECORATION, spv::OpMemberDecorate, block, 0,
                                   spv::DecorationOffset, 0);
            SpirvEmit_Instruction2(m, SPIRV_SECTION_DECORATION, spv::OpDecorate, block,
                                   spv::DecorationBlock);
            st->counterBlock = block;
            st->counterBlockPointer = Z2S_PointerType(st, spv::StorageClassStorageBuffer, block);
         }
         uint32 counter = Z2S_Variable(st, spv::StorageClassStorageBuffer, st->counterBlock);
         st->uav[slot].counter = counter;
         SpirvEmit_Decorate(m, counter, spv::DecorationDescriptorSet, set);
         SpirvEmit_Decorate(m, counter, spv::DecorationBinding, counterBinding++);
      }
   }

   /* 5. Vertex-fetch buffers. */
   if (st->stage == ZNGI_KIND_VERT) {
      for (uint32 i = 0; i < key->fetchedCount && i < ZNGI2SPIRV_MAX_FETCHED; i++) {
         uint32 reg = key->fetchedReg[i];
         if (!ZNGI2Spirv_Check(st, reg < Z2S_MAX_REGS && key->inputFormatClass[reg] <= 3,
                               "fetched vertex input")) {
            continue;
         }
         uint32 cls = key->inputFormatClass[reg];
         uint32 scalar = cls == 2 ? SPIRV_KIND_INT32 : cls == 3 ? SPIRV_KIND_UINT32
                                                               : SPIRV_KIND_FLOAT32;
         uint32 index = SpirvEmit_DeclareImageResource(m, spv::DimBuffer, spv::ImageFormatUnknown,
                                                       FALSE, scalar, FALSE, TRUE);
         st->fetchImageIndex[i] = index;
         const SpirvImageResource *res = SpirvEmit_GetImageResource(m, index);
         uint32 var = Z2S_Variable(st, spv::StorageClassUniformConstant, res->imageTypeId);
         st->fetchVars[i] = var;
         SpirvEmit_Decorate(m, var, spv::DecorationDescriptorSet, 0);
         SpirvEmit_Decorate(m, var, spv::DecorationBinding, layout->vertexFetchBase + i);
      }
   }

   /* 6. Register storage: the temp array, then the immediate constant buffer. */
   if (st->tempCount != 0) {
      uint32 type = Z2S_ArrayType(st, Z2S_Type(st, SPIRV_KIND_VEC4), st->tempCount);
      uint32 init = ZNGI2SpirvState_NewId(st);
      SpirvEmit_Instruction2(m, SPIRV_SECTION_TYPE, spv::OpConstantNull, type, init);
      st->tempVar = Z2S_Variable(st, spv::StorageClassPrivate, type, init);
   }
   if (st->icbVar != 0) {
      Z2S_Store(st, st->icbVar, st->icbInit);
   }
}


namespace {

typedef void (*ResourceHandler)(ZNGI2SpirvState *st, const ZNGIToken *token);

/* The handler of every resource opcode; NULL for the others. */
struct ResourceOpTable {
   ResourceHandler handler[ZNGI_NUM_OPCODES];

   constexpr ResourceOpTable() : handler{}
   {
      for (uint32 op : {ZNGI_OP_SAMPLE, ZNGI_OP_SAMPLE_B, ZNGI_OP_SAMPLE_C, ZNGI_OP_SAMPLE_C_LZ,
                        ZNGI_OP_SAMPLE_D, ZNGI_OP_SAMPLE_L}) {
         handler[op] = TranslateSAMPLE;
      }
      for (uint32 op : {ZNGI_OP_GATHER4, ZNGI_OP_GATHER4_C, ZNGI_OP_GATHER4_PO,
                        ZNGI_OP_GATHER4_PO_C}) {
         handler[op] = TranslateGATHER;
      }
      handler[ZNGI_OP_LOAD] = handler[ZNGI_OP_LOAD_MS] = ZNGI2Spirv_TranslateLoad;
      handler[ZNGI_OP_LOD] = TranslateLOD;
      handler[ZNGI_OP_BUFINFO] = TranslateBUFINFO;
      handler[ZNGI_OP_RESINFO] = TranslateRESINFO;
      handler[ZNGI_OP_SAMPLE_INFO] = TranslateSAMPLE_INFO;
      handler[ZNGI_OP_SAMPLE_POS] = TranslateSAMPLE_POS;
      handler[ZNGI_OP_LD_RAW] = handler[ZNGI_OP_LD_STRUCTURED] = TranslateLoadRawStructured;
      handler[ZNGI_OP_STORE_RAW] = handler[ZNGI_OP_STORE_STRUCTURED] = TranslateStoreRawStructured;
      handler[ZNGI_OP_LD_UAV_TYPED] = ZNGI2Spirv_TranslateLoadUAVTyped;
      handler[ZNGI_OP_STORE_UAV_TYPED] = ZNGI2Spirv_TranslateStoreUAVTyped;
      handler[ZNGI_OP_IMM_ATOMIC_ALLOC] = handler[ZNGI_OP_IMM_ATOMIC_CONSUME] = TranslateCounter;
      for (uint32 op = ZNGI_OP_ATOMIC_AND; op <= ZNGI_OP_ATOMIC_UMIN; op++) {
         handler[op] = ZNGI2Spirv_TranslateAtomic;
      }
      for (uint32 op = ZNGI_OP_IMM_ATOMIC_IADD; op <= ZNGI_OP_IMM_ATOMIC_UMIN; op++) {
         handler[op] = ZNGI2Spirv_TranslateAtomic;
      }
   }
};

constexpr ResourceOpTable kResourceOps;

} // namespace


Bool
ZNGI2Spirv_TranslateResourceOp(ZNGI2SpirvState *st,
                               const ZNGIToken *token)
{
   uint32 opcode = ZNGI_INSTR_OPCODE(token->word0);
   VERIFY(opcode < ZNGI_NUM_OPCODES);
   ResourceHandler h = kResourceOps.handler[opcode];
   if (h == NULL) {
      return FALSE;
   }
   h(st, token);
   return TRUE;
}
