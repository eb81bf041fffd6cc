/*
 * zngi2spirvUav.cpp --
 *
 *    The instructions that reach UAVs, raw and structured buffers and
 *    thread-group shared memory: raw, structured and typed loads and
 *    stores, the atomics and the hidden append/consume counters. Slots and
 *    shared-memory addresses come from the guest: a slot outside its table
 *    fails the translation, an address outside a shared-memory declaration
 *    reads 0 and drops the write.
 */

#include "hostops/shim/zngi2spirvResourceInt.h"

#include "base/util.h"
#include "public/svga3d_formats.h"

#include "spirv/unified1/spirv.hpp"

namespace {

// The tests run in order: the index is compared with the table size before the table is read. A
// declaration without a variable fails as well.
Bool
CheckShared(ZNGI2SpirvState *st,
            const ZNGI2SpirvOperand *op)
{
   return ZNGI2Spirv_Check(st, op->file == ZNGI_FILE_THREAD_GROUP_SHARED_MEMORY &&
                                  op->index0 >= 0 && (uint32)op->index0 < st->shared.size() &&
                                  st->shared[op->index0].variable != 0,
                           "shared memory not declared");
}

// The index counts 32-bit words, not bytes. Nothing is tested here, so callers either choose a
// valid index or place the access under SharedInRange.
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
   // The comparison is unsigned, so an address that would be negative counts as a very large one
   // and is out of range.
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
   // A raw address is a byte offset, and the shift drops its two low bits: byte 13 and byte 12
   // both reach word 3.
   if (!structured) {
      return Z2S_Op(st, spv::OpShiftRightLogical, SPIRV_KIND_UINT32,
                    {SourceX(st, t, 0, SPIRV_KIND_UINT32), Z2S_ConstU(st, 2)});
   }
   uint32 element = SourceX(st, t, 0, SPIRV_KIND_UINT32);
   uint32 offset = SourceX(st, t, 1, SPIRV_KIND_UINT32);
   // The stride is already in words, so only the byte offset is shifted. Element 3 with stride 8
   // and offset 12 gives 3 * 8 + 3 = 27.
   uint32 address = Z2S_Op(st, spv::OpIMul, SPIRV_KIND_UINT32, {element, Z2S_ConstU(st, stride)});
   return Z2S_Op(st, spv::OpIAdd, SPIRV_KIND_UINT32,
                 {address, Z2S_Op(st, spv::OpShiftRightLogical, SPIRV_KIND_UINT32,
                                  {offset, Z2S_ConstU(st, 2)})});
}

/* The value of a typed UAV read or write in the image's own type. */
uint32
UavVecKind(ZNGI2SpirvState *st,
           uint32 slot)
{
   return Z2S_KindOf(UavImage(st, slot)->sampledTypeKind, 4);
}

// The format has alpha only. Without device support the alpha travels in the x component of the
// image, and the typed load and store below swap the components to match.
Bool
A8Emulated(const ZNGI2SpirvState *st,
           uint32 slot)
{
   return st->key->uavFormat[slot] == SVGA3D_A8_UNORM && !st->features->a8Format;
}

// The plain and IMM_ forms map to the same instruction, since SPIR-V atomics return the old value
// either way and a plain form just ignores it. Signed and unsigned minimum and maximum are told
// apart by the instruction, not by the type of the target.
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
   // There is no compare that only stores, so the plain compare also uses the exchange and drops
   // the result.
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
   // A float target already yields a float; other types are bitcast, which keeps their bits
   // unchanged in the register.
   uint32 f = scalar == SPIRV_KIND_FLOAT32 ? old : Z2S_Bitcast(st, SPIRV_KIND_FLOAT32, old);
   StoreVec4(st, t, Z2S_Splat(st, SPIRV_KIND_VEC4, f), FALSE);
}

} // namespace

// Finds the target and its stride, computes one word address, and then reads a word for each
// swizzle component that is needed. A target that fails its tests gives a result of 0 instead of
// an undefined register.
void
ZNGI2Spirv_TranslateLoadRawStructured(ZNGI2SpirvState *st,
                                      const ZNGIToken *t)
{
   Bool structured = ZNGI_INSTR_OPCODE(t->word0) == ZNGI_OP_LD_STRUCTURED;
   // The resource comes after the address operands, of which the structured form has two.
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
      // The image is loaded once, ahead of the lanes, and shared by their reads. Shared memory
      // needs no image.
      image = LoadSrvImage(st, (uint32)res.index0);
   } else if (res.file == ZNGI_FILE_UAV) {
      image = LoadUavImage(st, (uint32)res.index0);
   }
   uint32 words[4] = {0, 0, 0, 0};
   uint32 lanes[4];
   for (uint32 c = 0; c < 4; c++) {
      // A lane outside the write mask costs no read. It is filled with a constant because the
      // vector below needs four values.
      if (((dst.mask >> c) & 1u) == 0) {
         lanes[c] = Z2S_ConstF(st, 0.0f);
         continue;
      }
      uint32 k = res.swizzle[c];
      // Words are cached by swizzle component, with 0 for not read yet, which works because no
      // SPIR-V id is 0. A swizzle of xxzz under a full mask makes two reads, at address and
      // address + 2.
      if (words[k] == 0) {
         uint32 a = k == 0 ? address
                           : Z2S_Op(st, spv::OpIAdd, SPIRV_KIND_UINT32, {address, Z2S_ConstU(st, k)});
         uint32 w;
         if (res.file == ZNGI_FILE_RES) {
            // Each element of the buffer view is one 32-bit word, which arrives in the x component
            // of the fetched vector.
            w = Z2S_Extract(st, SPIRV_KIND_UINT32,
                            Z2S_Op(st, spv::OpImageFetch, SPIRV_KIND_UVEC4, {image, a}), 0);
         } else if (res.file == ZNGI_FILE_UAV) {
            w = Z2S_Extract(st, SPIRV_KIND_UINT32,
                            Z2S_Op(st, spv::OpImageRead, SPIRV_KIND_UVEC4, {image, a}), 0);
         } else {
            uint32 in = SharedInRange(st, (uint32)res.index0, a);
            // A select evaluates both of its inputs, so the load happens even when the address is
            // out of range. It is therefore pointed at word 0 first, and the second select
            // replaces what it read with 0.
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

// Stores up to four consecutive words. It has no result to clear, so a target that fails its tests
// simply ends the translation of the instruction.
void
ZNGI2Spirv_TranslateStoreRawStructured(ZNGI2SpirvState *st,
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
   // With a stride of 0 each element would fall on the same address. The raw form does not use the
   // stride.
   if (structured && !ZNGI2Spirv_Check(st, stride != 0, "structured store without a stride")) {
      return;
   }
   uint32 m = dst.mask;
   // The mask must be a run starting at x. That lets component i of the value go to address + i in
   // the loop below without looking at the mask again.
   if (!ZNGI2Spirv_Check(st, m == 1 || m == 3 || m == 7 || m == 15, "store write mask")) {
      return;
   }
   uint32 address = UintAddress(st, t, structured, stride);
   // The value follows the address operands: source 1 for the raw form, source 2 for the
   // structured one.
   uint32 value = Z2S_Bitcast(st, SPIRV_KIND_UVEC4,
                              ZNGI2Spirv_FetchSource(st, t, structured ? 2 : 1));
   uint32 image = dst.file == ZNGI_FILE_UAV ? LoadUavImage(st, (uint32)dst.index0) : 0;
   uint32 n = Z2S_PopCount(m);
   for (uint32 i = 0; i < n; i++) {
      uint32 a = i == 0 ? address
                        : Z2S_Op(st, spv::OpIAdd, SPIRV_KIND_UINT32, {address, Z2S_ConstU(st, i)});
      uint32 w = Z2S_Extract(st, SPIRV_KIND_UINT32, value, i);
      if (dst.file == ZNGI_FILE_UAV) {
         // The write takes a four-component vector, so the word is repeated in each component.
         Z2S_Void(st, spv::OpImageWrite, {image, a, Z2S_Splat(st, SPIRV_KIND_UVEC4, w)});
      } else {
         // A store cannot be undone by a select as a load can, so the access sits under a branch.
         // Each word has its own test, and a store that crosses the end still writes the words
         // inside.
         SpirvEmit_If(&st->module, SharedInRange(st, (uint32)dst.index0, a), FALSE);
         Z2S_Store(st, SharedPointer(st, (uint32)dst.index0, a), w);
         SpirvEmit_EndIf(&st->module);
      }
   }
}

// Reads a texel in the image's own type and brings it to float bits, the form registers hold,
// before the swizzle is applied.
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
   uint32 coord = ZNGI2Spirv_TexelCoordinate(st, TRUE, slot, kind, ZNGI2Spirv_FetchSource(st, t, 0),
                                  &inBounds);
   uint32 scalar = UavImage(st, slot)->sampledTypeKind;
   uint32 v = Z2S_Op(st, spv::OpImageRead, UavVecKind(st, slot),
                     {LoadUavImage(st, slot), coord});
   v = AsVec4(st, v, scalar);
   // TexelCoordinate returns 0 here when it made no range test. Otherwise the value read is
   // replaced by 0 wherever the test is false.
   if (inBounds != 0) {
      v = ZeroWhen(st, Z2S_Op(st, spv::OpLogicalNot, SPIRV_KIND_BOOL, {inBounds}), v);
   }
   uint32 sel[4];
   for (uint32 c = 0; c < 4; c++) {
      sel[c] = res.swizzle[c];
      if (A8Emulated(st, slot)) {
         // Alpha is in x, so a request for w reads component 0. The others read component 1, which
         // is 0 in a texel with a single channel, giving (0, 0, 0, alpha).
         sel[c] = sel[c] == 3 ? 0 : 1;
      }
   }
   StoreVec4(st, t, Z2S_Swizzle(st, SPIRV_KIND_VEC4, v, sel), FALSE);
}

// The counterpart of the typed load: the coordinate comes from source 0 and the value from source
// 1. The value is turned from float bits into the image's type before the write.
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
   uint32 coord = ZNGI2Spirv_TexelCoordinate(st, TRUE, slot, kind, ZNGI2Spirv_FetchSource(st, t, 0),
                                  &inBounds);
   uint32 value = ZNGI2Spirv_FetchSource(st, t, 1);
   if (A8Emulated(st, slot)) {
      // Moves alpha to x, where the typed load looks for it. The other three components are
      // filler.
      value = Z2S_Shuffle(st, SPIRV_KIND_VEC4, value, value, {3, 0, 0, 0});
   }
   uint32 scalar = UavImage(st, slot)->sampledTypeKind;
   // The component type of the written value has to agree with the sampled type of the image. The
   // bitcast changes the type and leaves the bits alone.
   if (scalar != SPIRV_KIND_FLOAT32) {
      value = Z2S_Bitcast(st, Z2S_KindOf(scalar, 4), value);
   }
   uint32 image = LoadUavImage(st, slot);
   // The write is put under a branch only if there is a test, so that a coordinate outside the
   // image stores nothing.
   if (inBounds != 0) {
      SpirvEmit_If(&st->module, inBounds, FALSE);
   }
   Z2S_Void(st, spv::OpImageWrite, {image, coord, value});
   if (inBounds != 0) {
      SpirvEmit_EndIf(&st->module);
   }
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
   // Relies on the IMM_ opcodes from IADD to UMIN being consecutive. The counter opcodes are
   // handled by ZNGI2Spirv_TranslateCounter.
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
      // Stays 0 for raw and structured buffers, which do not go through TexelCoordinate. The
      // branches further down are then left out.
      uint32 inBounds = 0;
      if (kind == ZNGI_RESDIM_RAW_BUFFER || kind == ZNGI_RESDIM_STRUCTURED_BUFFER) {
         // An atomic has a single address operand: x holds the byte offset or the element, and for
         // structured targets y holds the byte offset inside the element. The loads and stores
         // above take these from two sources.
         uint32 a = Z2S_Bitcast(st, SPIRV_KIND_UVEC4, addrBits);
         uint32 x = Z2S_Extract(st, SPIRV_KIND_UINT32, a, 0);
         if (kind == ZNGI_RESDIM_STRUCTURED_BUFFER) {
            uint32 y = Z2S_Extract(st, SPIRV_KIND_UINT32, a, 1);
            // The stride is scaled to bytes so that y can be added before the shift. Element 2
            // with a stride of 4 words and offset 8 gives (2 * 16 + 8) >> 2 = 10.
            x = Z2S_Op(st, spv::OpIMul, SPIRV_KIND_UINT32,
                       {x, Z2S_ConstU(st, st->uav[slot].stride * 4)});
            x = Z2S_Op(st, spv::OpIAdd, SPIRV_KIND_UINT32, {x, y});
         }
         coord = Z2S_Op(st, spv::OpShiftRightLogical, SPIRV_KIND_UINT32, {x, Z2S_ConstU(st, 2)});
      } else {
         coord = ZNGI2Spirv_TexelCoordinate(st, TRUE, slot, kind, addrBits, &inBounds);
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
         // No float test is needed here: a compare on a float target has already been turned away
         // by the check above.
         value2 = Z2S_Bitcast(st, scalar, value2);
      }
      if (inBounds != 0) {
         // The last argument announces whether an Else will follow, which is the case only when
         // there is a result to clear.
         SpirvEmit_If(&st->module, inBounds, imm);
      }
      uint32 texelPtrType = Z2S_PointerType(st, spv::StorageClassImage, Z2S_Type(st, scalar));
      // Image atomics work through a pointer to one texel, made from the image variable itself and
      // not from a loaded image. The last operand is the sample, 0 for images that are not
      // multisampled.
      uint32 ptr = Z2S_OpT(st, spv::OpImageTexelPointer, texelPtrType,
                           {st->uav[slot].variable, coord, Z2S_ConstU(st, 0)});
      uint32 scope = Z2S_ConstU(st, spv::ScopeDevice);
      uint32 sem = Z2S_ConstU(st, spv::MemorySemanticsImageMemoryMask |
                                      spv::MemorySemanticsAcquireReleaseMask);
      uint32 old;
      if (cmp) {
         // The new value comes before the comparand. With source 1 = 5 and source 2 = 9, the
         // target becomes 9 only if it held 5, and the old value is returned in both cases.
         old = Z2S_Op(st, spvOp, scalar,
                      {ptr, scope, sem, Z2S_ConstU(st, 0), value2, value});
      } else {
         old = Z2S_Op(st, spvOp, scalar, {ptr, scope, sem, value});
      }
      if (imm) {
         // The result is stored inside the branch and the zero in the Else, so no id has to be
         // carried past the merge.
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
   // A stride of 0 marks a raw declaration, where x is already the byte offset.
   if (st->shared[reg].strideUints != 0) {
      uint32 y = Z2S_Extract(st, SPIRV_KIND_UINT32, a, 1);
      x = Z2S_Op(st, spv::OpIMul, SPIRV_KIND_UINT32,
                 {x, Z2S_ConstU(st, st->shared[reg].strideUints * 4)});
      x = Z2S_Op(st, spv::OpIAdd, SPIRV_KIND_UINT32, {x, y});
   }
   uint32 index = Z2S_Op(st, spv::OpShiftRightLogical, SPIRV_KIND_UINT32, {x, Z2S_ConstU(st, 2)});
   // Shared memory is declared as an array of uint, so the value is bitcast to uint whatever the
   // operation is.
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
   // The shared-memory load can redirect a bad address to word 0, but an atomic there would change
   // that word. The whole operation is skipped instead.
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

// Allocating adds 1 to the counter of an append/consume buffer and consuming takes 1 away. The
// result is the index of the element the shader may then write or read.
void
ZNGI2Spirv_TranslateCounter(ZNGI2SpirvState *st,
                            const ZNGIToken *t)
{
   ZNGI2SpirvOperand res = Src(t, 0);
   Bool alloc = ZNGI_INSTR_OPCODE(t->word0) == ZNGI_OP_IMM_ATOMIC_ALLOC;
   // The slot is checked first, because it is used as a shift count and a table index in the tests
   // that follow. A UAV without a counter returns 0.
   if (!CheckUav(st, &res) || !UavUsable(st, (uint32)res.index0) ||
       ((st->key->uavCounter >> res.index0) & 1u) == 0 || st->uav[res.index0].counter == 0) {
      ZeroResult(st, t);
      return;
   }
   uint32 ptrType = Z2S_PointerType(st, spv::StorageClassStorageBuffer,
                                    Z2S_Type(st, SPIRV_KIND_UINT32));
   // The first 0 selects the member of the counter block, the second the word inside it.
   uint32 ptr = Z2S_AccessChain(st, ptrType, st->uav[res.index0].counter,
                                {Z2S_ConstI(st, 0), Z2S_ConstI(st, 0)});
   uint32 old = Z2S_Op(st, alloc ? spv::OpAtomicIAdd : spv::OpAtomicISub, SPIRV_KIND_UINT32,
                       {ptr, Z2S_ConstU(st, spv::ScopeDevice), Z2S_ConstU(st, 0x48),
                        Z2S_ConstU(st, 1)});
   if (!alloc) {
      // The atomic returns the value before the change, which is the right index for an
      // allocation. A consume needs the value after it: with the counter at 5, an allocation
      // returns 5 and leaves 6, and the next consume reads 6, returns 5 and leaves 5.
      old = Z2S_Op(st, spv::OpISub, SPIRV_KIND_UINT32, {old, Z2S_ConstU(st, 1)});
   }
   // The index is repeated in all four components, so the write mask may pick whichever the shader
   // uses.
   StoreVec4(st, t, Z2S_Splat(st, SPIRV_KIND_VEC4, Z2S_Bitcast(st, SPIRV_KIND_FLOAT32, old)),
             FALSE);
}
