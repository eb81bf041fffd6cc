/*
 * zngi2spirvSample.cpp --
 *
 *    The instructions that read shader resources: sampling, gathers, texel
 *    loads, the level-of-detail, size and sample-count queries and the
 *    standard sample positions. Resource and sampler operands that are
 *    indexed relatively or name no declared slot drop the instruction and
 *    zero its destination.
 */

#include "hostops/shim/zngi2spirvResourceInt.h"
#include "hostops/shim/spirvSamplePositions.h"

#include "base/log.h"
#include "base/util.h"

#include "spirv/unified1/GLSL.std.450.h"
#include "spirv/unified1/spirv.hpp"

#include <algorithm>
#include <cstring>

namespace {

// Process-wide latches that outlive a single translation: the message is logged the first time,
// while dropping the instruction and zeroing its destination happens again for each later
// occurrence.
Bool gWarnedIndirectSample;
Bool gWarnedIndirectGather;
Bool gWarnedIndirectLoad;
uint64 gThrottleBufferSample;

// The values are those of the SPIR-V Image Operands mask. SPIR-V wants the operand ids after the
// mask in ascending bit order, so code that builds an operand list has to append Bias, Lod, Grad,
// offset, Sample and MinLod in that sequence.
constexpr uint32 kImageOpBias = 0x1;
constexpr uint32 kImageOpLod = 0x2;
constexpr uint32 kImageOpGrad = 0x4;
constexpr uint32 kImageOpConstOffset = 0x8;
constexpr uint32 kImageOpOffset = 0x10;
constexpr uint32 kImageOpSample = 0x40;
constexpr uint32 kImageOpMinLod = 0x80;

// Turns a slot number into an index in a densely packed table that holds entries for flagged slots
// only. The bit itself is not counted: with bits 0, 1 and 3 set, bit 3 gives 2.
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

/* A sampler slot operand that is declared (or combined with its image); FALSE (and failed) otherwise. */
Bool
CheckSampler(ZNGI2SpirvState *st,
             const ZNGI2SpirvOperand *op)
{
   // The range test has to come before the samplerVars lookup, which it keeps within slots 0 to
   // 15. With a combined sampler no separate variable is needed, because ZNGI2Spirv_SampledImage
   // then loads combinedVar and ignores the sampler slot.
   return ZNGI2Spirv_Check(st, op->file == ZNGI_FILE_SAMP && op->index0 >= 0 && op->index0 < 16 &&
                                  (st->key->combinedSampler || st->samplerVars[op->index0] != 0),
                           "sampler slot");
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
   // Tested before the slot checks, since with a relative index index0 alone does not tell which
   // slot is meant.
   if (res->rel0 || smp->rel0) {
      if (!*warned) {
         *warned = TRUE;
         Log("zngi2spirv: %s:: Indirect resources/samplers are not supported, dropping "
             "instruction.\n", routine);
      }
      // The destination is written even though the instruction is dropped, so that later reads of
      // the register find zeros and not a stale value.
      ZeroResult(st, t);
      return FALSE;
   }
   if (!CheckSrv(st, res) || !CheckSampler(st, smp)) {
      ZeroResult(st, t);
      return FALSE;
   }
   return TRUE;
}

// Gives the id of the float minimum level of detail for an SRV slot, or 0 when there is none: the
// slot is not flagged in the key, the driver offset is negative or the extra constant block does
// not exist. Callers test for 0 and then emit no clamping code at all.
uint32
ZNGI2Spirv_MinLodValue(ZNGI2SpirvState *st,
                       uint32 slot)
{
   if (!Bit128(st->key->srvMinLod, slot) || st->driverOffsets[1] < 0 ||
       st->constFiles[ZNGI2SPIRV_CONST_EXTRA].variable == 0) {
      return 0;
   }
   const ZNGI2SpirvConstBlock *b = &st->constFiles[ZNGI2SPIRV_CONST_EXTRA];
   // Clamps are packed four to a vector, in slot order, over flagged slots only. If slots 2, 5, 9,
   // 11 and 12 are flagged, slot 12 has n = 4, so its clamp is component 0 of the vector at
   // driverOffsets[1] + 1.
   uint32 n = CountBelow128(st->key->srvMinLod, slot);
   uint32 ptr = Z2S_AccessChain(st, b->elementPointerType, b->variable,
                                {b->memberIndex,
                                 Z2S_ConstI(st, st->driverOffsets[1] + (int32)(n / 4))});
   uint32 v = Z2S_Load(st, Z2S_Type(st, b->elementKind), ptr);
   uint32 x = Z2S_Extract(st, Z2S_KindBase(b->elementKind), v, n % 4);
   // When the block is not declared as float vectors, the component carries the float's bits in
   // another type, so it is reinterpreted and not converted.
   return b->elementKind == SPIRV_KIND_VEC4 ? x : Z2S_Bitcast(st, SPIRV_KIND_FLOAT32, x);
}

/* float(levels - 1) < clamp. */
uint32
ZNGI2Spirv_MinLodTest(ZNGI2SpirvState *st,
                      uint32 image,
                      uint32 clamp)
{
   // The result is true when the clamp excludes even the smallest mip, and callers hand it to
   // ZeroWhen. With 5 levels the last one is 4: a clamp of 4.0 gives false, 4.5 gives true. The
   // query needs the bare image, which is why ZNGI2Spirv_SampledImage also returns one.
   ZNGI2Spirv_Capability(st, spv::CapabilityImageQuery);
   uint32 levels = Z2S_Op(st, spv::OpImageQueryLevels, SPIRV_KIND_INT32, {image});
   uint32 last = Z2S_Op(st, spv::OpISub, SPIRV_KIND_INT32, {levels, Z2S_ConstI(st, 1)});
   uint32 lastF = Z2S_Op(st, spv::OpConvertSToF, SPIRV_KIND_FLOAT32, {last});
   return Z2S_Op(st, spv::OpFOrdLessThan, SPIRV_KIND_BOOL, {lastF, clamp});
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
   // A combined variable has no separate image to return, so both outputs stay 0. The zero clamp
   // matters: it keeps callers from running ZNGI2Spirv_MinLodTest on an image id of 0.
   if (st->key->combinedSampler) {
      *imageOut = 0;
      return Z2S_Load(st, res->sampledImageTypeId, st->combinedVar);
   }
   uint32 image = Z2S_Load(st, res->imageTypeId, st->srv[srvSlot].variable);
   uint32 sampler = Z2S_Load(st, st->samplerType, st->samplerVars[samplerSlot]);
   *imageOut = image;
   *minLodOut = ZNGI2Spirv_MinLodValue(st, srvSlot);
   // SPIR-V requires the result of OpSampledImage to be consumed in the block that creates it, so
   // the pair is joined anew for each instruction; do not cache this id across blocks.
   return Z2S_OpT(st, spv::OpSampledImage, res->sampledImageTypeId, {image, sampler});
}

/* The float coordinate of a sampling instruction, in the image's shape. */
uint32
ZNGI2Spirv_SampleCoordinate(ZNGI2SpirvState *st, uint32 kind, uint32 coord)
{
   // 1D resources are addressed here with an extra y coordinate, as 2D images one row high. A y of
   // 0.5 is the centre of that row, so filtering does not blend across it.
   uint32 half = Z2S_ConstF(st, 0.5f);
   switch (kind) {
   case ZNGI_RESDIM_1D:
      return Z2S_Construct(st, SPIRV_KIND_VEC2,
                           {Z2S_Extract(st, SPIRV_KIND_FLOAT32, coord, 0), half});
   case ZNGI_RESDIM_1DARRAY:
      // The register holds the slice in y, but the image expects it last: (x, slice) becomes (x,
      // 0.5, slice).
      return Z2S_Construct(st, SPIRV_KIND_VEC3,
                           {Z2S_Extract(st, SPIRV_KIND_FLOAT32, coord, 0), half,
                            Z2S_Extract(st, SPIRV_KIND_FLOAT32, coord, 1)});
   case ZNGI_RESDIM_2D:
   case ZNGI_RESDIM_2DMS:
      return Z2S_ExtractN(st, SPIRV_KIND_VEC2, coord, 0);
   case ZNGI_RESDIM_CUBEARRAY:
      return coord;
   // 2D arrays, 3D textures and cubes use three components. Buffer kinds never get here, as the
   // callers reject them first.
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
   // A return of 0 means that no offset operand is to be emitted. It differs from the id of a
   // constant whose value is zero, which is a valid id.
   if ((t->word0 & ZNGI_INSTR_HAS_OFFSETS) == 0) {
      return 0;
   }
   uint32 w = t->instr.offsetWord;
   // Moves the nibble to the top of the word and shifts it back arithmetically to copy the sign
   // bit: 0x7 stays 7, 0x8 becomes -8 and 0xF becomes -1.
   auto s4 = [](uint32 v) { return (uint32)((int32)(v << 28) >> 28); };
   uint32 u = s4(w & 0xF);
   uint32 v = s4((w >> 4) & 0xF);
   uint32 z = s4((w >> 8) & 0xF);
   switch (kind) {
   case ZNGI_RESDIM_1D:
   case ZNGI_RESDIM_1DARRAY:
      // Vector kinds follow their scalar kind in order, so base + 1 is the two-component and base
      // + 2 the three-component vector. The second component is zero because the added row of a 1D
      // image must not be offset; array slices take no offset either.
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

/* An image instruction with optional image operands. */
uint32
ImageOp(ZNGI2SpirvState *st,
        uint32 opcode,
        uint32 resultKind,
        std::initializer_list<uint32> fixed,
        uint32 mask,
        std::initializer_list<uint32> operands)
{
   // Nothing checks the bound: the fixed arguments, the mask word and the operands together must
   // fit in 16 entries.
   uint32 args[16];
   uint32 n = 0;
   for (uint32 a : fixed) {
      args[n++] = a;
   }
   // With a zero mask the mask word is left out altogether and the operands are ignored, so the
   // caller has to keep the mask and the operand list in agreement.
   if (mask != 0) {
      args[n++] = mask;
      for (uint32 a : operands) {
         args[n++] = a;
      }
   }
   return Z2S_OpV(st, opcode, Z2S_Type(st, resultKind), args, n);
}

/* The standard sample locations, as offsets from the pixel centre, n samples at index n. */
uint32
SamplePositionTable(ZNGI2SpirvState *st)
{
   // The table is built on first use and shared by later SAMPLE_POS instructions of the same
   // state; 0 means that it does not exist yet.
   if (st->samplePosVar != 0) {
      return st->samplePosVar;
   }
   // A pattern of n samples occupies entries n to 2n - 1: two samples use 2 and 3, four use 4 to
   // 7, and sixteen use 16 to 31, which fills the table. Entry 0 belongs to no pattern and serves
   // as the fallback for bad indices.
   uint32 ids[32];
   for (uint32 i = 0; i < 32; i++) {
      ids[i] = Z2S_ConstF4(st, kSpirvSamplePositions[i].x, kSpirvSamplePositions[i].y, 0, 0);
   }
   uint32 arrayType = Z2S_ArrayType(st, Z2S_Type(st, SPIRV_KIND_VEC4), 32);
   uint32 init = ZNGI2SpirvState_NewId(st);
   // SPIR-V wants the constituents and the type defined ahead of the composite that names them, so
   // the element constants and the array type are created before this instruction is written. Its
   // operands are the type, the result id and the 32 elements.
   uint32 *ops = SpirvEmit_WriteInstruction(&st->module, SPIRV_SECTION_TYPE,
                                            spv::OpConstantComposite, 2 + 32);
   ops[0] = arrayType;
   ops[1] = init;
   memcpy(&ops[2], ids, sizeof ids);
   // SPIR-V can extract from a constant composite with literal indices only. The sample index is
   // known at run time, so the table has to live in a variable that an access chain can index.
   st->samplePosVar = Z2S_Variable(st, spv::StorageClassPrivate, arrayType, init);
   return st->samplePosVar;
}

} // namespace

// Fetches the extra vector the driver supplies for a flagged UAV slot, or gives 0 when there is
// none. For a depth-sliced 3D view, ZNGI2Spirv_TexelCoordinate reads component 0 as the first
// slice and component 1 as the number of slices.
uint32
ZNGI2Spirv_ResourceVec4Value(ZNGI2SpirvState *st,
                             uint32 slot)
{
   if (((st->key->uavVec4 >> slot) & 1u) == 0 || st->driverOffsets[2] < 0 ||
       st->constFiles[ZNGI2SPIRV_CONST_EXTRA].variable == 0) {
      return 0;
   }
   const ZNGI2SpirvConstBlock *b = &st->constFiles[ZNGI2SPIRV_CONST_EXTRA];
   // One whole vector per flagged slot, packed in slot order: with slots 0, 2 and 3 flagged, slot
   // 3 reads entry 2. The slot must be below 64, or the shifts are undefined.
   uint32 n = Z2S_PopCount(st->key->uavVec4 & ((1ull << slot) - 1));
   uint32 ptr = Z2S_AccessChain(st, b->elementPointerType, b->variable,
                                {b->memberIndex,
                                 Z2S_ConstI(st, st->driverOffsets[2] + (int32)n)});
   uint32 v = Z2S_Load(st, Z2S_Type(st, b->elementKind), ptr);
   // The value is handed back as floats whatever the block's type, so callers must bitcast it to
   // integers before using it, never convert it.
   return b->elementKind == SPIRV_KIND_VEC4 ? v : Z2S_Bitcast(st, SPIRV_KIND_VEC4, v);
}

/*
 * The integer texel coordinate of a load in the shape of the kind; the
 * in-bounds condition of a depth-sliced 3D UAV view in *inBounds.
 */
uint32
ZNGI2Spirv_TexelCoordinate(ZNGI2SpirvState *st,
                           Bool uav,
                           uint32 slot,
                           uint32 kind,
                           uint32 coordBits,
                           uint32 *inBounds)
{
   *inBounds = 0;
   // Registers are float vectors whose bits may be integers. Load coordinates are such integers,
   // hence a bitcast; a numeric conversion would destroy them.
   uint32 c = Z2S_Bitcast(st, SPIRV_KIND_IVEC4, coordBits);
   auto x = [&](uint32 i) { return Z2S_Extract(st, SPIRV_KIND_INT32, c, i); };
   switch (kind) {
   case ZNGI_RESDIM_1D:
      // Row 0 is the only row of a 1D resource, the integer counterpart of the 0.5 used when
      // sampling.
      return Z2S_Construct(st, SPIRV_KIND_INT32 + 1, {x(0), Z2S_ConstI(st, 0)});
   case ZNGI_RESDIM_2D:
   case ZNGI_RESDIM_2DMS:
      return Z2S_ExtractN(st, SPIRV_KIND_INT32 + 1, c, 0);
   case ZNGI_RESDIM_3D: {
      // Only UAVs can have a sliced view. For an SRV, or a UAV without the extra vector, the
      // coordinate passes straight through and *inBounds stays 0, which means that there is
      // nothing to test.
      uint32 v = uav ? ZNGI2Spirv_ResourceVec4Value(st, slot) : 0;
      if (v == 0) {
         return Z2S_ExtractN(st, SPIRV_KIND_INT32 + 2, c, 0);
      }
      // The shader's z is relative to the view. With first slice 4 and 3 slices, z = 2 is in
      // bounds and addresses slice 6, while z = 3 is out. The test uses z before the base is
      // added, and being unsigned it also rejects negative values. Applying *inBounds is left to
      // the caller.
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
      // Buffer kinds take a single texel index.
      return x(0);
   }
}

// Source 0 is the coordinate, 1 the resource, 2 the sampler, and 3 onwards depend on the opcode:
// bias, level, reference value or the two gradients. Each early return zeroes the destination
// first. The result is made in the image's own scalar type, then brought to a float vector,
// swizzled and stored.
void
ZNGI2Spirv_TranslateSAMPLE(ZNGI2SpirvState *st,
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

   // SPIR-V has no filtered sampling of multisampled images, so the normalized coordinate is
   // scaled by the image size and sample 0 of that texel is fetched. For an 800 texel wide image,
   // x = 0.5 becomes texel 400. The sampler plays no part beyond having been checked.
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
      // The conversion drops the fraction, which selects the texel that contains the point: 799.2
      // becomes 799.
      c = Z2S_Op(st, spv::OpConvertFToS, SPIRV_KIND_INT32 + n - 1, {c});
      result = ImageOp(st, spv::OpImageFetch, vecKind, {image, c}, kImageOpSample,
                       {Z2S_ConstI(st, 0)});
   } else {
      uint32 image, clamp;
      uint32 sampled = ZNGI2Spirv_SampledImage(st, slot, (uint32)smp.index0, &image, &clamp);
      uint32 c = ZNGI2Spirv_SampleCoordinate(st, kind, coord);
      // Implicit level selection needs screen-space derivatives, which exist in fragment shaders.
      // Other stages must use the explicit-level opcodes and therefore have to supply a level.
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
            bias = SourceX(st, t, 3, SPIRV_KIND_FLOAT32);
         } else {
            // Without derivatives the level that the bias would be added to counts as 0, so the
            // bias itself becomes the level.
            lod = SourceX(st, t, 3, SPIRV_KIND_FLOAT32);
         }
         break;
      case ZNGI_OP_SAMPLE_C:
         dref = SourceX(st, t, 3, SPIRV_KIND_FLOAT32);
         if (frag) {
            op = spv::OpImageSampleDrefImplicitLod;
         } else {
            op = spv::OpImageSampleDrefExplicitLod;
            lod = Z2S_ConstF(st, 0.0f);
         }
         break;
      case ZNGI_OP_SAMPLE_C_LZ:
         dref = SourceX(st, t, 3, SPIRV_KIND_FLOAT32);
         op = spv::OpImageSampleDrefExplicitLod;
         lod = Z2S_ConstF(st, 0.0f);
         break;
      case ZNGI_OP_SAMPLE_D: {
         uint32 n;
         // Gradients cover the spatial axes but not the array slice. 1D kinds take two components
         // because their images are addressed as 2D; 3D textures and cubes take three.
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
         lod = SourceX(st, t, 3, SPIRV_KIND_FLOAT32);
         break;
      default:
         NOT_REACHED();
      }
      uint32 offset = ZNGI2Spirv_TexelOffset(st, t, kind);
      // SPIR-V allows the MinLod operand with implicit-level or gradient sampling, not with an
      // explicit Lod. An explicit level is therefore raised here, so level 1.0 under a clamp of
      // 2.5 becomes 2.5, and the other cases get the operand further down.
      if (clamp != 0 && lod != 0) {
         lod = Z2S_Binary(st, Z2S_GLSL(GLSLstd450FMax), SPIRV_KIND_FLOAT32, lod, clamp);
      }
      uint32 operands[8];
      uint32 n = 0;
      // Operands are appended in ascending order of their mask bits, as SPIR-V demands. An id of 0
      // means absent, so a level of 0.0 still counts as present because its constant has a nonzero
      // id.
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
      // The longest list is a gradient sample with offset and clamp: image, coordinate, mask, two
      // gradients, offset and clamp make 7 entries, well within the array.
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
      // A depth comparison yields a single float, so the instruction gets a scalar result type and
      // the value is copied to all four components before the swizzle.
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
      // The clamp given to the sample cannot express a clamp beyond the last mip, so in that case
      // the result is replaced by zeros. This branch does its own conversion, swizzle and store
      // and must not fall through to the common ending.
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

// The programmable-offset forms put the offset in source 1, which moves the resource and sampler
// from sources 1 and 2 to 2 and 3, and the comparison reference from 3 to 4.
void
ZNGI2Spirv_TranslateGATHER(ZNGI2SpirvState *st,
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
      // An offset computed at run time goes in the Offset operand, which needs this capability;
      // the constant offset of the other forms does not.
      ZNGI2Spirv_Capability(st, spv::CapabilityImageGatherExtended);
      uint32 o = Z2S_Bitcast(st, SPIRV_KIND_IVEC4, ZNGI2Spirv_FetchSource(st, t, 1));
      o = Z2S_ExtractN(st, SPIRV_KIND_INT32 + 1, o, 0);
      // Keeps the low 6 bits of x and y and extends their sign, giving -32 to 31: 31 stays 31, 32
      // becomes -32 and 63 becomes -1.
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
      uint32 ref = SourceX(st, t, po ? 4 : 3, SPIRV_KIND_FLOAT32);
      result = mask ? ImageOp(st, spv::OpImageDrefGather, vecKind, {sampled, coord, ref}, mask,
                              {offset})
                    : ImageOp(st, spv::OpImageDrefGather, vecKind, {sampled, coord, ref}, 0, {});
   } else {
      // The channel to gather is carried by the first swizzle component of the sampler operand: 0
      // gathers red, 2 gathers blue. The comparison form has no such argument, since it gathers
      // comparison results.
      uint32 comp = Z2S_ConstI(st, (int32)smp.swizzle[0]);
      result = mask ? ImageOp(st, spv::OpImageGather, vecKind, {sampled, coord, comp}, mask,
                              {offset})
                    : ImageOp(st, spv::OpImageGather, vecKind, {sampled, coord, comp}, 0, {});
   }
   result = AsVec4(st, result, scalar);
   result = Z2S_Swizzle(st, SPIRV_KIND_VEC4, result, res.swizzle);
   // A gather reads the base level, so a clamp of 1 or more excludes it and the result must be
   // zero. The other test covers short mip chains: with one level and a clamp of 0.5, the last
   // level 0 is already below the clamp.
   if (clamp != 0) {
      uint32 beyond = ZNGI2Spirv_MinLodTest(st, image, clamp);
      uint32 atLeastOne = Z2S_Op(st, spv::OpFOrdGreaterThanEqual, SPIRV_KIND_BOOL,
                                 {clamp, Z2S_ConstF(st, 1.0f)});
      result = ZeroWhen(st, Z2S_Op(st, spv::OpLogicalOr, SPIRV_KIND_BOOL, {beyond, atLeastOne}),
                        result);
   }
   StoreVec4(st, t, result, Z2S_Saturates(t));
}

// Source 0 holds integer texel coordinates with the mip level in w, source 1 is the resource, and
// source 2 is the sample index of LOAD_MS. The fetched texel goes through several fix-ups driven
// by the shader key before the swizzle, and through the level clamp after it.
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
   // A range test, so it depends on the order of the ZNGI_RESDIM values: inserting or renumbering
   // kinds changes which of them carry a level. The clamp is looked up only here, so a nonzero
   // clamp implies a valid lod id below.
   if (kind >= ZNGI_RESDIM_1D && kind <= ZNGI_RESDIM_2DARRAY) {
      lod = Z2S_Bitcast(st, SPIRV_KIND_INT32, Z2S_Extract(st, SPIRV_KIND_FLOAT32, coordBits, 3));
      mask |= kImageOpLod;
      clamp = ZNGI2Spirv_MinLodValue(st, slot);
   }
   uint32 inBounds;
   uint32 coord = ZNGI2Spirv_TexelCoordinate(st, FALSE, slot, kind, coordBits, &inBounds);
   if (kind == ZNGI_RESDIM_RAW_BUFFER || kind == ZNGI_RESDIM_STRUCTURED_BUFFER) {
      coord = Z2S_Bitcast(st, SPIRV_KIND_INT32,
                          Z2S_Extract(st, SPIRV_KIND_FLOAT32, coordBits, 0));
   }
   uint32 offset = ZNGI2Spirv_TexelOffset(st, t, kind);
   if (offset != 0 && kind != ZNGI_RESDIM_BUFFER && !IsMultisampledKind(kind)) {
      mask |= kImageOpConstOffset;
   } else {
      // Cleared so that the id and its mask bit agree; the argument list below tests the ids and
      // not the mask.
      offset = 0;
   }
   uint32 sample = 0;
   // SPIR-V requires a Sample operand when fetching from a multisampled image. The shader's own
   // index is used for LOAD_MS on a slot the key marks as multisampled; in other cases a
   // multisampled image is read at sample 0.
   if (opcode == ZNGI_OP_LOAD_MS && Bit128(st->key->srvMultisampled, slot) && img->multisampled) {
      sample = SourceX(st, t, 2, SPIRV_KIND_INT32);
      mask |= kImageOpSample;
   } else if (img->multisampled) {
      sample = Z2S_ConstI(st, 0);
      mask |= kImageOpSample;
   }
   uint32 args[8];
   uint32 n = 0;
   args[n++] = image;
   args[n++] = coord;
   // Each id is nonzero exactly when its bit was set above, and the order Lod, ConstOffset, Sample
   // follows the ascending bits 0x2, 0x8 and 0x40. Keep both properties when adding an operand.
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
   // Here the shader declared an array, but the key does not mark the slot as arrayed. Only slice
   // 0 is then treated as existing, so a load from slice 3, for example, returns zero. The slice
   // is in y for 1D arrays and in z otherwise.
   if ((kind == ZNGI_RESDIM_1DARRAY || kind == ZNGI_RESDIM_2DARRAY ||
        kind == ZNGI_RESDIM_2DMSARRAY) && !Bit128(st->key->srvArrayed, slot) &&
       IsArrayedKind(st->scan->resourceDim[slot])) {
      uint32 ci = Z2S_Bitcast(st, SPIRV_KIND_IVEC4, coordBits);
      uint32 slice = Z2S_Extract(st, SPIRV_KIND_INT32, ci, kind == ZNGI_RESDIM_1DARRAY ? 1 : 2);
      result = ZeroWhen(st, Z2S_Op(st, spv::OpINotEqual, SPIRV_KIND_BOOL,
                                   {slice, Z2S_ConstI(st, 0)}), result);
   }
   // For these slots the shader expects integers while the image delivers normalized floats. A
   // texel of 1.0 is scaled to 255, converted to an integer, and its bits are placed in the float
   // register.
   if (Bit128(st->key->srvUnorm, slot) && scalar == SPIRV_KIND_FLOAT32) {
      uint32 scaled = Z2S_Op(st, spv::OpFMul, SPIRV_KIND_VEC4,
                             {result, Z2S_ConstF4(st, 255, 255, 255, 255)});
      result = Z2S_Bitcast(st, SPIRV_KIND_VEC4,
                           Z2S_Op(st, spv::OpConvertFToS, SPIRV_KIND_IVEC4, {scaled}));
   }
   result = Z2S_Swizzle(st, SPIRV_KIND_VEC4, result, res.swizzle);
   // A fetch is given no MinLod operand, so levels below the clamp are zeroed afterwards. The
   // comparison uses the whole part of the clamp: at 2.7, level 1 gives zero and level 2 is kept.
   if (clamp != 0) {
      uint32 beyond = ZNGI2Spirv_MinLodTest(st, image, clamp);
      uint32 clampI = Z2S_Op(st, spv::OpConvertFToS, SPIRV_KIND_INT32, {clamp});
      uint32 below = Z2S_Op(st, spv::OpSLessThan, SPIRV_KIND_BOOL, {lod, clampI});
      result = ZeroWhen(st, Z2S_Op(st, spv::OpLogicalOr, SPIRV_KIND_BOOL, {beyond, below}), result);
   }
   StoreVec4(st, t, result, Z2S_Saturates(t));
}

void
ZNGI2Spirv_TranslateLOD(ZNGI2SpirvState *st,
                        const ZNGIToken *t)
{
   ZNGI2SpirvOperand res = Src(t, 1);
   ZNGI2SpirvOperand smp = Src(t, 2);
   // The order matters: the kind lookups index srv with index0, which is valid only after CheckSrv
   // has passed. The stage test is there because the query depends on derivatives.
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
   // OpImageQueryLod takes the coordinate without the array slice, which
   // ZNGI2Spirv_SampleCoordinate placed last, so it is cut off again. For a 1D array this leaves
   // (x, 0.5).
   if (st->srv[slot].kind == ZNGI_RESDIM_2DARRAY || st->srv[slot].kind == ZNGI_RESDIM_1DARRAY) {
      coord = Z2S_ExtractN(st, SPIRV_KIND_VEC2, coord, 0);
   } else if (st->srv[slot].kind == ZNGI_RESDIM_CUBEARRAY) {
      coord = Z2S_ExtractN(st, SPIRV_KIND_VEC3, coord, 0);
   }
   uint32 lod = Z2S_Op(st, spv::OpImageQueryLod, SPIRV_KIND_VEC2, {sampled, coord});
   // The query returns two floats: the level that would be accessed, then the computed level
   // relative to the base. Shuffle indices 2 and 3 pick from the zero vector, so z and w are 0.
   uint32 v = Z2S_Shuffle(st, SPIRV_KIND_VEC4, lod, Z2S_ConstF4(st, 0, 0, 0, 0), {0, 1, 2, 3});
   StoreVec4(st, t, Z2S_Swizzle(st, SPIRV_KIND_VEC4, v, res.swizzle), FALSE);
}

void
ZNGI2Spirv_TranslateBUFINFO(ZNGI2SpirvState *st,
                            const ZNGIToken *t)
{
   ZNGI2SpirvOperand res = Src(t, 0);
   uint32 image = 0;
   uint32 kind = 0;
   uint32 stride = 0;
   // The operand may be an SRV or a UAV; the two branches differ in their checks and tables but
   // leave the same image, kind and stride for the shared code below.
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
   // The query counts texels. A raw buffer reports bytes at four per texel, so 256 texels give
   // 1024; a structured buffer divides by its stride, so 120 texels with a stride of 4 give 30; a
   // typed buffer reports the count unchanged.
   uint32 size = Z2S_Op(st, spv::OpImageQuerySize, SPIRV_KIND_INT32, {image});
   if (kind == ZNGI_RESDIM_RAW_BUFFER) {
      size = Z2S_Op(st, spv::OpShiftLeftLogical, SPIRV_KIND_INT32, {size, Z2S_ConstI(st, 2)});
   } else if (kind == ZNGI_RESDIM_STRUCTURED_BUFFER) {
      if (!ZNGI2Spirv_Check(st, stride != 0, "structured buffer without a stride")) {
         // Keeps the emitted division from having a constant zero divisor once the check has
         // failed.
         stride = 1;
      }
      size = Z2S_Op(st, spv::OpSDiv, SPIRV_KIND_INT32, {size, Z2S_ConstI(st, (int32)stride)});
   }
   StoreVec4(st, t, Z2S_IntSplatAsFloat(st, size), Z2S_Saturates(t));
}

// Source 0 is the mip level and source 1 the texture. The result is width, height, depth or slice
// count, and number of levels, stored as integer bits in a float vector.
void
ZNGI2Spirv_TranslateRESINFO(ZNGI2SpirvState *st,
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
   // The size vector must have as many components as the image's shape. A 1D texture reports two
   // and a 1D array three, since both have the extra row.
   Bool three = kind == ZNGI_RESDIM_3D || kind == ZNGI_RESDIM_1DARRAY ||
                kind == ZNGI_RESDIM_2DARRAY || kind == ZNGI_RESDIM_CUBEARRAY ||
                kind == ZNGI_RESDIM_2DMSARRAY;
   uint32 sizeKind = three ? SPIRV_KIND_INT32 + 2 : SPIRV_KIND_INT32 + 1;
   uint32 size;
   // Asking for the size of a given level is valid for sampled, single-sample images. Storage and
   // multisampled images must use the query without a level, so the level in source 0 has no
   // effect on them.
   if (srv && !IsMultisampledKind(kind)) {
      size = Z2S_Op(st, spv::OpImageQuerySizeLod, sizeKind,
                    {image, SourceX(st, t, 0, SPIRV_KIND_INT32)});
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
   // The extra row of a 1D image must not show up as a height, so y is reported as 0. For a 1D
   // array the size is (width, 1, slices), and the slice count moves from z to y.
   if (kind == ZNGI_RESDIM_1D) {
      v = Z2S_Construct(st, SPIRV_KIND_IVEC4, {x, zero, zero, levels});
   } else if (kind == ZNGI_RESDIM_1DARRAY) {
      v = Z2S_Construct(st, SPIRV_KIND_IVEC4, {x, z, zero, levels});
   } else if (!three && srv && IsArrayedKind(st->scan->resourceDim[res.index0])) {
      // The shader declared an array but the image in the slot is not one, so it is reported as
      // having a single slice.
      v = Z2S_Construct(st, SPIRV_KIND_IVEC4, {x, y, Z2S_ConstI(st, 1), levels});
   } else if (vec4Value != 0) {
      // A depth-sliced 3D view reports its own slice count, the same component that bounds z in
      // ZNGI2Spirv_TexelCoordinate, and not the full depth of the texture.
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
ZNGI2Spirv_TranslateSAMPLE_INFO(ZNGI2SpirvState *st,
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
      // An unbound slot reports 0 samples and a texture that is not multisampled reports 1,
      // neither of which needs a query in the generated code.
      if (!SrvBound(st, slot)) {
         count = Z2S_ConstI(st, 0);
      } else if (IsMultisampledKind(st->srv[slot].kind)) {
         ZNGI2Spirv_Capability(st, spv::CapabilityImageQuery);
         count = Z2S_Op(st, spv::OpImageQuerySamples, SPIRV_KIND_INT32, {LoadSrvImage(st, slot)});
      } else {
         count = Z2S_ConstI(st, 1);
      }
   } else {
      // Also reached when a resource operand fails CheckSrv, because that check is part of the
      // branch condition above.
      ZNGI2Spirv_Fail(st, "sample count of an unknown operand");
      count = Z2S_ConstI(st, 0);
   }
   uint32 zero = Z2S_ConstI(st, 0);
   uint32 v = Z2S_Bitcast(st, SPIRV_KIND_VEC4,
                          Z2S_Construct(st, SPIRV_KIND_IVEC4, {count, zero, zero, zero}));
   StoreVec4(st, t, Z2S_Swizzle(st, SPIRV_KIND_VEC4, v, res.swizzle), FALSE);
}

void
ZNGI2Spirv_TranslateSAMPLE_POS(ZNGI2SpirvState *st,
                               const ZNGIToken *t)
{
   ZNGI2SpirvOperand res = Src(t, 0);
   // Holds the id of the sample count, not the count itself. It stays 0 when there is no pattern
   // to look up, and the destination is then zeroed.
   uint32 n = 0;
   if (res.file == ZNGI_FILE_RASTERIZER) {
      uint32 count = st->stage == ZNGI_KIND_FRAG ? st->key->frag.rasterPatternCount : 0;
      // With a single sample there is no pattern to consult; the zero result means the pixel
      // centre, as the positions are offsets from it.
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
   uint32 index = SourceX(st, t, 1, SPIRV_KIND_INT32);
   // The index is checked before n is added, because the sum could land in another pattern: with 4
   // samples, index 2 reads entry 6, but index 5 would read entry 9, which belongs to the 8-sample
   // pattern. Rejected indices, negative ones included, select entry 0.
   uint32 in = Z2S_Op(st, spv::OpSLessThan, SPIRV_KIND_BOOL, {index, n});
   uint32 inLow = Z2S_Op(st, spv::OpSGreaterThanEqual, SPIRV_KIND_BOOL, {index, Z2S_ConstI(st, 0)});
   in = Z2S_Op(st, spv::OpLogicalAnd, SPIRV_KIND_BOOL, {in, inLow});
   uint32 element = Z2S_Op(st, spv::OpIAdd, SPIRV_KIND_INT32, {n, index});
   element = Z2S_Select(st, SPIRV_KIND_INT32, in, element, Z2S_ConstI(st, 0));
   /* The table holds 32 entries: clamp what a device with more samples would ask. */
   uint32 big = Z2S_Op(st, spv::OpSLessThan, SPIRV_KIND_BOOL, {element, Z2S_ConstI(st, 32)});
   // With 32 samples even index 0 gives element 32, one past the end, so such requests fall back
   // to entry 0 as well.
   element = Z2S_Select(st, SPIRV_KIND_INT32, big, element, Z2S_ConstI(st, 0));
   uint32 ptr = Z2S_AccessChain(st, Z2S_PointerType(st, spv::StorageClassPrivate,
                                                    Z2S_Type(st, SPIRV_KIND_VEC4)),
                                table, {element});
   uint32 v = Z2S_Load(st, Z2S_Type(st, SPIRV_KIND_VEC4), ptr);
   StoreVec4(st, t, Z2S_Swizzle(st, SPIRV_KIND_VEC4, v, res.swizzle), Z2S_Saturates(t));
}
