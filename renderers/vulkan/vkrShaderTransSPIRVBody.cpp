/*
 * The SPIR-V rewriter's function-body pass: every instruction is copied,
 * except those whose meaning the new declarations changed. Reads and
 * writes of re-typed interface variables convert at the access; unfed
 * vertex inputs read zero and X8 inputs read w = 1; alpha-only render
 * targets keep alpha in their one channel; pieces of a split output take
 * the components they own; image instructions follow the bound view
 * (coordinates grow a layer, sampling a multisampled view fetches sample
 * 0, size queries answer in the new shape, a single-sampled view has one
 * sample); unbound UAVs and counters read zero and swallow writes; reads
 * of dynamically indexed constant buffers are bounds-checked; partial 3D
 * UAVs are offset by their first slice.
 *
 * A rewritten instruction keeps its result id, so later uses need no
 * change; new instructions take new ids from the module's context.
 */
#include "base/log.h"
#include "base/util.h"
#include "renderers/vulkan/vkrShaderTransSPIRVInt.h"

#include "spirv/unified1/spirv.hpp"

#include <bit>
#include <cstring>
#include <initializer_list>

namespace vkrspirv {

namespace {

constexpr uint32 kSection = SPIRV_SECTION_FUNCTION;

/* Image operand masks and how many ids each takes. */
[[maybe_unused]] constexpr uint32 kOpBias = 0x1, kOpLod = 0x2, kOpGrad = 0x4, kOpConstOffset = 0x8,
                 kOpOffset = 0x10, kOpConstOffsets = 0x20, kOpSample = 0x40, kOpMinLod = 0x80;

void
NoteType(Rewriter *rw, uint32 id, uint32 type)
{
   if (id >= rw->typeOf.size()) {
      rw->typeOf.resize(id + 64, 0);
   }
   rw->typeOf[id] = type;
}

/* The basic kind of a value: an instruction result or a constant. */
uint32
ValueKind(Rewriter *rw, uint32 id)
{
   if (id < rw->typeOf.size() && rw->typeOf[id] != 0) {
      return KindOfType(rw, rw->typeOf[id]);
   }
   const SpirvIdInfo *info = SpirvShaderContext_GetIdInfo(rw->ctx, id);
   VERIFY(info != NULL && info->kind == SPIRV_KIND_CONSTANT);
   return ((const SpirvConstantKey *)info->info)->kind;
}

/* Writes one instruction with a result into the body; returns the result id. */
uint32
EmitTo(Rewriter *rw, uint32 opcode, uint32 type, uint32 result,
       std::initializer_list<uint32> operands)
{
   uint32 *ops = SpirvEmit_WriteInstruction(&rw->module, kSection, opcode,
                                            2 + (uint32)operands.size());
   ops[0] = type;
   ops[1] = result;
   uint32 i = 2;
   for (uint32 o : operands) {
      VERIFY(o != 0 || opcode == spv::OpVectorShuffle || opcode == spv::OpCompositeExtract ||
             opcode == spv::OpCompositeInsert);
      ops[i++] = o;
   }
   NoteType(rw, result, type);
   return result;
}

uint32
Emit(Rewriter *rw, uint32 opcode, uint32 kind, std::initializer_list<uint32> operands)
{
   return EmitTo(rw, opcode, TypeId(rw, kind), NewId(rw), operands);
}

/* Writes an instruction given as words (header included), noting its result type. */
void
EmitWords(Rewriter *rw, const std::vector<uint32> &w)
{
   uint32 *ops = SpirvEmit_WriteInstruction(&rw->module, kSection, w[0] & 0xFFFFu,
                                            (uint32)w.size() - 1);
   memcpy(ops, w.data() + 1, 4 * (w.size() - 1));
   if (SpirvOpcodeHasResultType(w[0] & 0xFFFFu)) {
      NoteType(rw, w[2], w[1]);
   }
}

/*
 * Components first .. first + n - 1 of a followed by b as one value of
 * `type` (an extract when n is 1).
 */
uint32
Part(Rewriter *rw, uint32 type, uint32 result, uint32 a, uint32 b, uint32 first, uint32 n)
{
   if (n == 1) {
      uint32 inA = KindComponents(ValueKind(rw, a));
      return first < inA ? EmitTo(rw, spv::OpCompositeExtract, type, result, {a, first})
                         : EmitTo(rw, spv::OpCompositeExtract, type, result, {b, first - inA});
   }
   uint32 *o = SpirvEmit_WriteInstruction(&rw->module, kSection, spv::OpVectorShuffle, 4 + n);
   o[0] = type;
   o[1] = result;
   o[2] = a;
   o[3] = b;
   for (uint32 i = 0; i < n; i++) {
      o[4 + i] = first + i;
   }
   NoteType(rw, result, type);
   return result;
}

/* The value followed by `count` copies of `fill`, as one value of `type`. */
uint32
Construct(Rewriter *rw, uint32 type, uint32 result, uint32 value, uint32 fill, uint32 count)
{
   uint32 *o = SpirvEmit_WriteInstruction(&rw->module, kSection, spv::OpCompositeConstruct,
                                          3 + count);
   o[0] = type;
   o[1] = result;
   o[2] = value;
   for (uint32 i = 0; i < count; i++) {
      o[3 + i] = fill;
   }
   NoteType(rw, result, type);
   return result;
}

/* The result gets a constant: an OpCopyObject keeps its id. */
void
ResultIsConstant(Rewriter *rw, uint32 type, uint32 result, uint32 constant)
{
   EmitTo(rw, spv::OpCopyObject, type, result, {constant});
}

uint32
Zero(Rewriter *rw, uint32 type)
{
   return SpirvEmit_ConstantZero(&rw->module, KindOfType(rw, type));
}

/* 1 in the kind (float 1.0, int or uint 1). */
uint32
One(Rewriter *rw, uint32 kind)
{
   if (kind % 4 == 0) {
      return SpirvEmit_ConstantOne(&rw->module, kind);
   }
   uint32 one = KindScalar(kind) == SPIRV_KIND_FLOAT32 ? 0x3F800000u : 1u;
   return SpirvEmit_ConstantVector(&rw->module, one, one, one, one, kind);
}

uint32
IntConstant(Rewriter *rw, int32 v)
{
   return SpirvEmit_ConstantInt32(&rw->module, v);
}

/* The literal of an int or uint constant, or -1 when the id is not one. */
int32
ConstantIndex(Rewriter *rw, uint32 id)
{
   const SpirvIdInfo *info = SpirvShaderContext_GetIdInfo(rw->ctx, id);
   if (info == NULL || info->kind != SPIRV_KIND_CONSTANT) {
      return -1;
   }
   const auto *k = (const SpirvConstantKey *)info->info;
   if (k->kind != SPIRV_KIND_INT32 && k->kind != SPIRV_KIND_UINT32) {
      return -1;
   }
   return (int32)k->words[0];
}

/* The value with its components extended by `fill` to n components. */
uint32
Extend(Rewriter *rw, uint32 value, uint32 n, uint32 fill)
{
   uint32 kind = ValueKind(rw, value);
   uint32 have = KindComponents(kind);
   VERIFY(have != 0 && n <= 4);
   if (have >= n) {
      return value;
   }
   return Construct(rw, TypeId(rw, KindScalar(kind) + n - 1), NewId(rw), value, fill, n - have);
}

/* The first n components of a vector (its component 0 when n is 1). */
uint32
Narrow(Rewriter *rw, uint32 value, uint32 n)
{
   uint32 kind = ValueKind(rw, value);
   if (KindComponents(kind) == n) {
      return value;
   }
   return Part(rw, TypeId(rw, KindScalar(kind) + n - 1), NewId(rw), value, value, 0, n);
}

/* Bitcast of a value to the scalar kind `scalar`, keeping its component count. */
uint32
BitcastTo(Rewriter *rw, uint32 value, uint32 scalar)
{
   uint32 kind = ValueKind(rw, value);
   if (KindScalar(kind) == scalar) {
      return value;
   }
   return Emit(rw, spv::OpBitcast, scalar + kind % 4, {value});
}

/* Coordinate components of an image dimension (without the layer). */
uint32
DimComponents(uint32 dim)
{
   switch (dim) {
   case spv::Dim1D:
   case spv::DimBuffer:
      return 1;
   case spv::Dim2D:
   case spv::DimRect:
   case spv::DimSubpassData:
      return 2;
   default:
      return 3;
   }
}

/* Size-query components of an image dimension (a cube answers width and height). */
uint32
SizeComponents(uint32 dim, uint32 arrayed)
{
   VERIFY(dim != spv::DimRect);
   uint32 n = dim == spv::Dim1D || dim == spv::DimBuffer ? 1 : dim == spv::Dim3D ? 3 : 2;
   return n + arrayed;
}

/* The component of an interface variable a pointer names, -1 for all of it. */
int32
AbsoluteComponent(const PointerInfo &p)
{
   return p.component < 0 ? -1 : (int32)p.io->component + p.component;
}

const PointerInfo *
FindPointer(Rewriter *rw, uint32 id)
{
   auto p = rw->pointers.find(id);
   return p == rw->pointers.end() ? NULL : &p->second;
}

IoVar *
FindIo(Rewriter *rw, uint32 id)
{
   auto v = rw->io.find(id);
   return v == rw->io.end() ? NULL : &v->second;
}

const ImageValue *
FindImage(Rewriter *rw, uint32 id)
{
   auto v = rw->imageValues.find(id);
   return v == rw->imageValues.end() ? NULL : &v->second;
}

/* ---------------------------------------------------------------------- */

void
AccessChain(Rewriter *rw, const uint32 *ins)
{
   uint32 type = ins[1];
   uint32 result = ins[2];
   uint32 base = ins[3];
   uint32 n = Length(ins);
   NoteType(rw, result, type);
   IoVar *v = FindIo(rw, base);
   if (v != NULL) {
      int32 c = n == 5 ? ConstantIndex(rw, ins[4]) : -1;
      PointerInfo p = {PointerInfo::IO, v, c, 0, 0, 0};
      uint32 pointee = SpirvShaderContext_GetPointerTypeInfo(rw->ctx, type)->pointeeId;
      uint32 kind = KindOfType(rw, pointee);
      int32 a = AbsoluteComponent(p);
      switch (v->action) {
      case IO_DROP:
         p.kind = PointerInfo::CONSTANT;
         p.value = SpirvEmit_ConstantZero(&rw->module, kind);
         rw->pointers[result] = p;
         return;
      case IO_POINTCOORD:
         VERIFY(a >= 0 && a < 4);
         if (a >= 2) {
            p.kind = PointerInfo::CONSTANT;
            p.value = SpirvEmit_ConstantFloat(&rw->module, a == 2 ? 0.0f : 1.0f);
            rw->pointers[result] = p;
            return;
         }
         break;
      case IO_BUILTIN:
         /* A component of the register: the built-in itself, read and written whole. */
         rw->pointers[result] = p;
         return;
      case IO_RETYPE: {
         uint32 *o = SpirvEmit_WriteInstruction(&rw->module, kSection, Opcode(ins), n - 1);
         memcpy(o, ins + 1, 4ull * (n - 1));
         o[0] = PointerTo(rw, v->storage, KindScalar(v->newKind) + kind % 4);
         NoteType(rw, result, o[0]);
         rw->pointers[result] = p;
         return;
      }
      case IO_SPLIT: {
         if (a < 0) {
            rw->unsupported = TRUE; /* a component chosen at run time */
            return;
         }
         for (const IoPiece &piece : v->pieces) {
            if ((uint32)a < piece.first || (uint32)a >= piece.first + piece.count) {
               continue;
            }
            if (piece.count == 1) {
               p.kind = PointerInfo::ALIAS;
               p.value = piece.variable;
               rw->pointers[result] = p;
               return;
            }
            EmitTo(rw, Opcode(ins), type, result,
                   {piece.variable, IntConstant(rw, a - (int32)piece.first)});
            return;
         }
         rw->unsupported = TRUE; /* a component no piece holds */
         return;
      }
      default:
         break;
      }
      Copy(rw, kSection, ins);
      rw->pointers[result] = p;
      return;
   }
   auto cb = rw->cbRegister.find(base);
   if (cb != rw->cbRegister.end() && cb->second < 16 &&
       ((rw->shader->dynamicCbMask >> cb->second) & 1u) != 0) {
      uint32 pointee = SpirvShaderContext_GetVariableInfo(rw->ctx, base)->pointeeId;
      const SpirvStructInfo *s = SpirvShaderContext_GetStructInfo(rw->ctx, pointee);
      if (s->firstMemberArrayId != 0 && n == 6) {
         PointerInfo p = {PointerInfo::CB, NULL, -1, ins[5], cb->second, 0};
         p.cbLength = SpirvShaderContext_GetArrayInfo(rw->ctx, s->firstMemberArrayId)->length;
         rw->pointers[result] = p;
      }
   }
   if (rw->unboundCounters.count(base) != 0) {
      rw->pointers[result] = {PointerInfo::UNBOUND, NULL, -1, 0, 0, 0};
      return;
   }
   Copy(rw, kSection, ins);
}

/* The bound of a dynamically indexed constant buffer in vec4s, as an int. */
uint32
ConstantBufferLength(Rewriter *rw, const PointerInfo &p)
{
   if (rw->sections == NULL || rw->sections[0] < 0 || rw->extraVariable == 0) {
      return IntConstant(rw, (int32)p.cbLength);
   }
   uint32 element = (uint32)rw->sections[0] + p.cbRegister / 4;
   VERIFY(element < rw->extraLength);
   uint32 ptr = EmitTo(rw, spv::OpAccessChain, PointerTo(rw, spv::StorageClassUniform,
                                                          SPIRV_KIND_FLOAT32),
                       NewId(rw), {rw->extraVariable, IntConstant(rw, 0),
                                   IntConstant(rw, (int32)element),
                                   IntConstant(rw, (int32)(p.cbRegister % 4))});
   uint32 bits = Emit(rw, spv::OpLoad, SPIRV_KIND_FLOAT32, {ptr});
   return Emit(rw, spv::OpBitcast, SPIRV_KIND_INT32, {bits});
}

/*
 * A read of a register that is a built-in of another type: the fragment
 * coordinate narrowed to the components the register declares, an integer
 * built-in's bits in every component the read asks for. `a` is the
 * register component a pointer names, -1 for the whole register.
 */
void
LoadBuiltIn(Rewriter *rw, const IoVar &v, int32 a, uint32 type, uint32 result)
{
   uint32 loaded = Emit(rw, spv::OpLoad, v.newKind, {v.variable});
   uint32 kind = KindOfType(rw, type);
   if (v.newKind == SPIRV_KIND_VEC4) {
      if (a >= 0) {
         EmitTo(rw, spv::OpCompositeExtract, type, result, {loaded, (uint32)a});
      } else {
         Part(rw, type, result, loaded, loaded, v.component, KindComponents(kind));
      }
      return;
   }
   uint32 bits = BitcastTo(rw, loaded, KindScalar(kind));
   uint32 n = KindComponents(kind);
   if (n == 1) {
      EmitTo(rw, spv::OpCopyObject, type, result, {bits});
   } else {
      Construct(rw, type, result, bits, bits, n - 1);
   }
}

void
VKRShaderTransSPIRV_RewriteLoad(Rewriter *rw, const uint32 *ins)
{
   uint32 type = ins[1];
   uint32 result = ins[2];
   uint32 pointer = ins[3];
   NoteType(rw, result, type);
   auto image = rw->images.find(pointer);
   if (image != rw->images.end()) {
      ImageVar *iv = &image->second;
      if (iv->storage && !iv->bound) {
         rw->imageValues[result] = {iv, 0, TRUE, 0};
         return;
      }
      rw->imageValues[result] = {iv, result, FALSE, 0};
      if (iv->combined) {
         /* The program's image is the combined value's image. */
         uint32 both = EmitTo(rw, spv::OpLoad, iv->loadType, NewId(rw), {pointer});
         EmitTo(rw, spv::OpImage, iv->imageType, result, {both});
         rw->imageValues[result].combined = both;
         return;
      }
      if (iv->redeclared) {
         EmitTo(rw, spv::OpLoad, iv->loadType, result, {pointer});
         return;
      }
      Copy(rw, kSection, ins);
      return;
   }
   if (rw->combinedSampler && rw->dropped.count(pointer) != 0) {
      return; /* the sampler: the combined image-sampler carries it */
   }
   uint32 kind = KindOfType(rw, type);
   const PointerInfo *p = FindPointer(rw, pointer);
   IoVar *v = p != NULL && p->kind == PointerInfo::IO ? p->io : FindIo(rw, pointer);
   if (p != NULL) {
      switch (p->kind) {
      case PointerInfo::CONSTANT:
         ResultIsConstant(rw, type, result, p->value);
         return;
      case PointerInfo::UNBOUND:
         ResultIsConstant(rw, type, result, Zero(rw, type));
         return;
      case PointerInfo::ALIAS:
         EmitTo(rw, spv::OpLoad, type, result, {p->value});
         return;
      case PointerInfo::CB: {
         uint32 value = Emit(rw, spv::OpLoad, kind, {pointer});
         uint32 length = ConstantBufferLength(rw, *p);
         uint32 in = Emit(rw, spv::OpULessThan, SPIRV_KIND_BOOL, {p->value, length});
         uint32 all = Emit(rw, spv::OpCompositeConstruct, SPIRV_KIND_BOOL + kind % 4,
                           {in, in, in, in});
         EmitTo(rw, spv::OpSelect, type, result, {all, value, Zero(rw, type)});
         return;
      }
      default:
         break;
      }
   }
   if (v == NULL) {
      Copy(rw, kSection, ins);
      return;
   }
   int32 a = p != NULL ? AbsoluteComponent(*p) : -1;
   switch (v->action) {
   case IO_DROP:
      ResultIsConstant(rw, type, result, Zero(rw, type));
      return;
   case IO_RETYPE: {
      uint32 loaded = Emit(rw, spv::OpLoad, KindScalar(v->newKind) + kind % 4, {pointer});
      EmitTo(rw, spv::OpBitcast, type, result, {loaded});
      return;
   }
   case IO_POINTCOORD:
      if (p == NULL) {
         /* The components of (x, y, 0, 1) the variable covers. */
         uint32 xy = Emit(rw, spv::OpLoad, SPIRV_KIND_VEC2, {pointer});
         uint32 zw = SpirvEmit_ConstantFloat2(&rw->module, 0.0f, 1.0f);
         uint32 n = KindComponents(kind);
         uint32 c = v->component;
         VERIFY(KindScalar(kind) == SPIRV_KIND_FLOAT32 && c + n <= 4);
         Part(rw, type, result, xy, zw, c, n);
         return;
      }
      break;
   case IO_SPLIT:
      rw->unsupported = TRUE; /* a captured output read back */
      return;
   case IO_BUILTIN:
      LoadBuiltIn(rw, *v, a, type, result);
      return;
   default:
      break;
   }
   if (v->forceW) {
      if (a == 3) {
         uint32 one = SpirvEmit_ConstantFloat(&rw->module, 1.0f);
         if (kind == SPIRV_KIND_FLOAT32) {
            ResultIsConstant(rw, type, result, one);
         } else {
            EmitTo(rw, spv::OpBitcast, type, result, {one});
         }
         return;
      }
      if (a < 0 && KindComponents(kind) == 4 - v->component) {
         uint32 loaded = Emit(rw, spv::OpLoad, kind, {pointer});
         uint32 one = SpirvEmit_ConstantFloat(&rw->module, 1.0f);
         if (KindScalar(kind) != SPIRV_KIND_FLOAT32) {
            one = Emit(rw, spv::OpBitcast, KindScalar(kind), {one});
         }
         EmitTo(rw, spv::OpCompositeInsert, type, result, {one, loaded, 3 - v->component});
         return;
      }
   }
   Copy(rw, kSection, ins);
}

void
StoreTo(Rewriter *rw, uint32 pointer, uint32 value, const uint32 *ins)
{
   uint32 *o = SpirvEmit_WriteInstruction(&rw->module, kSection, spv::OpStore, Length(ins) - 1);
   memcpy(o, ins + 1, 4ull * (Length(ins) - 1));
   o[0] = pointer;
   o[1] = value;
}

void
Store(Rewriter *rw, const uint32 *ins)
{
   uint32 pointer = ins[1];
   uint32 value = ins[2];
   const PointerInfo *p = FindPointer(rw, pointer);
   if (p != NULL && p->kind != PointerInfo::IO) {
      if (p->kind == PointerInfo::ALIAS) {
         StoreTo(rw, p->value, value, ins);
      }
      return; /* constants and unbound counters take no stores */
   }
   IoVar *v = p != NULL ? p->io : FindIo(rw, pointer);
   if (v == NULL) {
      Copy(rw, kSection, ins);
      return;
   }
   if (v->action == IO_DROP) {
      return;
   }
   if (v->action == IO_BUILTIN) {
      /* An integer built-in output takes the bits of the register's first component. */
      VERIFY(v->newKind == SPIRV_KIND_UINT32 && v->storage == spv::StorageClassOutput);
      int32 a = p != NULL ? AbsoluteComponent(*p) : -1;
      if (a >= 0 && (uint32)a != v->component) {
         return;
      }
      uint32 first = KindComponents(ValueKind(rw, value)) > 1 ? Narrow(rw, value, 1) : value;
      StoreTo(rw, v->variable, BitcastTo(rw, first, SPIRV_KIND_UINT32), ins);
      return;
   }
   if (v->action == IO_SPLIT) {
      if (p != NULL) {
         rw->unsupported = TRUE; /* a store through a pointer into the split register */
         return;
      }
      for (const IoPiece &piece : v->pieces) {
         uint32 part = Part(rw, TypeId(rw, piece.kind), NewId(rw), value, value,
                            piece.first - v->component, piece.count);
         StoreTo(rw, piece.variable, part, ins);
      }
      return;
   }
   int32 a = p != NULL ? AbsoluteComponent(*p) : -1;
   if (v->alphaOnly) {
      if (a < 0) {
         uint32 kind = ValueKind(rw, value);
         uint32 n = KindComponents(kind);
         if (v->component + n != 4) {
            return; /* it holds no alpha */
         }
         if (n > 1) {
            uint32 sel[4] = {n - 1, n - 1, n - 1, n - 1};
            uint32 *o = SpirvEmit_WriteInstruction(&rw->module, kSection, spv::OpVectorShuffle,
                                                   4 + n);
            o[0] = TypeId(rw, kind);
            o[1] = NewId(rw);
            o[2] = o[3] = value;
            memcpy(o + 4, sel, 4 * n);
            NoteType(rw, o[1], o[0]);
            value = o[1];
         }
      } else if (a != 3) {
         return; /* the image keeps only alpha */
      }
   }
   if (v->action == IO_RETYPE) {
      value = BitcastTo(rw, value, KindScalar(v->newKind));
   }
   StoreTo(rw, pointer, value, ins);
   if (v->action == IO_COPY) {
      /* The captured components also go to their pieces. */
      for (const IoPiece &piece : v->pieces) {
         if (a < 0) {
            StoreTo(rw, piece.variable,
                    Part(rw, TypeId(rw, piece.kind), NewId(rw), value, value,
                         piece.first - v->component, piece.count),
                    ins);
         } else if ((uint32)a >= piece.first && (uint32)a < piece.first + piece.count) {
            uint32 target = piece.variable;
            if (piece.count > 1) {
               target = EmitTo(rw, spv::OpAccessChain,
                               PointerTo(rw, spv::StorageClassOutput, SPIRV_KIND_FLOAT32),
                               NewId(rw),
                               {piece.variable, IntConstant(rw, a - (int32)piece.first)});
            }
            StoreTo(rw, target, value, ins);
         }
      }
   }
   if (v->alphaOnly && a == 3) {
      /* Alpha into every component, the first one being the image's. */
      uint32 type = rw->typeOf[pointer];
      for (uint32 c = v->component; c < 3; c++) {
         uint32 chain = EmitTo(rw, spv::OpAccessChain, type, NewId(rw),
                               {v->variable, IntConstant(rw, (int32)(c - v->component))});
         StoreTo(rw, chain, value, ins);
      }
   }
}


/* Splits the optional image operands of an instruction into mask and ids. */
struct ImageOperands {
   uint32 mask;
   uint32 ids[8];     /* in mask order */
   uint32 count;
};

ImageOperands
ReadOperands(const uint32 *ins, uint32 at)
{
   ImageOperands o = {};
   uint32 n = Length(ins);
   if (at >= n) {
      return o;
   }
   o.mask = ins[at];
   o.count = n - at - 1;
   VERIFY(o.count <= 8);
   memcpy(o.ids, ins + at + 1, 4 * o.count);
   return o;
}

/* The id of one operand of the mask, 0 when absent. */
uint32
OperandOf(const ImageOperands &o, uint32 bit)
{
   uint32 i = 0;
   for (uint32 b = 1; b <= kOpMinLod; b <<= 1) {
      if ((o.mask & b) == 0) {
         continue;
      }
      if (b == bit) {
         return o.ids[i];
      }
      i += b == kOpGrad ? 2 : 1;
   }
   return 0;
}

/* Words of an instruction: the header's length follows the operands. */
std::vector<uint32>
Instruction(uint32 opcode, std::initializer_list<uint32> operands)
{
   std::vector<uint32> w = {opcode};
   w.insert(w.end(), operands);
   return w;
}

void
Finish(Rewriter *rw, std::vector<uint32> *w)
{
   (*w)[0] = ((uint32)w->size() << 16) | ((*w)[0] & 0xFFFFu);
   EmitWords(rw, *w);
}

/* A coordinate in the new shape: zeros fill a layer the view adds. */
uint32
ShapeCoordinate(Rewriter *rw, const ImageVar &iv, uint32 coord)
{
   uint32 need = DimComponents(iv.newDim) + iv.newArrayed;
   uint32 kind = ValueKind(rw, coord);
   if (KindComponents(kind) >= need) {
      return coord;
   }
   return Extend(rw, coord, need, SpirvEmit_ConstantZero(&rw->module, KindScalar(kind)));
}

/*
 * A coordinate of a 1D image kept as a 2D image of one row: (x, fill, the
 * layer when it has one); the coordinate itself for other images.
 */
uint32
InsertRow(Rewriter *rw, uint32 coord, uint32 fill)
{
   uint32 kind = ValueKind(rw, coord);
   uint32 n = KindComponents(kind);
   uint32 scalar = KindScalar(kind);
   VERIFY(n >= 1 && n <= 3);
   if (n == 1) {
      return Emit(rw, spv::OpCompositeConstruct, scalar + 1, {coord, fill});
   }
   uint32 x = Emit(rw, spv::OpCompositeExtract, scalar, {coord, 0});
   uint32 layer = Emit(rw, spv::OpCompositeExtract, scalar, {coord, 1});
   if (n == 2) {
      return Emit(rw, spv::OpCompositeConstruct, scalar + 2, {x, fill, layer});
   }
   uint32 rest = Emit(rw, spv::OpCompositeExtract, scalar, {coord, 2});
   return Emit(rw, spv::OpCompositeConstruct, scalar + 3, {x, fill, layer, rest});
}

uint32
Widen1D(Rewriter *rw, const ImageVar &iv, uint32 coord, uint32 fill)
{
   return iv.dim == spv::Dim1D ? InsertRow(rw, coord, fill) : coord;
}

/* An integer coordinate of a 1D image with the row 0 added. */
uint32
Widen1DTexel(Rewriter *rw, const ImageVar &iv, uint32 coord)
{
   if (iv.dim != spv::Dim1D) {
      return coord;
   }
   return Widen1D(rw, iv, coord,
                  SpirvEmit_ConstantZero(&rw->module, KindScalar(ValueKind(rw, coord))));
}

/* The constant offset (o, 0) of a 1D image kept as 2D. */
uint32
Widen1DOffset(Rewriter *rw, uint32 offset)
{
   const SpirvIdInfo *info = SpirvShaderContext_GetIdInfo(rw->ctx, offset);
   VERIFY(info != NULL && info->kind == SPIRV_KIND_CONSTANT);
   const auto *k = (const SpirvConstantKey *)info->info;
   VERIFY(k->kind == SPIRV_KIND_INT32);
   return SpirvEmit_ConstantVector(&rw->module, k->words[0], 0, 0, 0, SPIRV_KIND_INT32 + 1);
}

/*
 * The image operands from word `at` of a sampling of a 1D image kept as
 * 2D: gradients (d, 0.0), a constant offset (o, 0). Offsets chosen at run
 * time do not occur in 1D programs.
 */
void
Widen1DOperands(Rewriter *rw, std::vector<uint32> *w, uint32 at)
{
   if (at >= w->size()) {
      return;
   }
   const uint32 mask = (*w)[at];
   VERIFY((mask & (kOpOffset | kOpConstOffsets)) == 0 &&
          (mask & (kOpLod | kOpGrad)) != (kOpLod | kOpGrad));
   const uint32 zero = SpirvEmit_ConstantFloat(&rw->module, 0.0f);
   uint32 i = at + 1;
   for (uint32 b = 1; b <= kOpMinLod; b <<= 1) {
      if ((mask & b) == 0) {
         continue;
      }
      VERIFY(i < w->size());
      if (b == kOpGrad) {
         VERIFY(i + 1 < w->size());
         (*w)[i] = InsertRow(rw, (*w)[i], zero);
         (*w)[i + 1] = InsertRow(rw, (*w)[i + 1], zero);
         i += 2;
         continue;
      }
      if (b == kOpConstOffset) {
         (*w)[i] = Widen1DOffset(rw, (*w)[i]);
      }
      i++;
   }
}

/* The texel under a sampling coordinate of a multisampled view: sample 0 of it. */
void
SampleAsFetch(Rewriter *rw, const uint32 *ins, const ImageValue &img)
{
   Capability(rw, spv::CapabilityImageQuery);
   const ImageVar &iv = *img.var;
   uint32 n = SizeComponents(iv.newDim, iv.newArrayed);
   uint32 size = Emit(rw, spv::OpImageQuerySize, SPIRV_KIND_INT32 + n - 1, {img.image});
   uint32 ones = SpirvEmit_ConstantVector(&rw->module, 1, 1, 1, 1, SPIRV_KIND_INT32 + 1);
   uint32 size4 = Emit(rw, spv::OpVectorShuffle, SPIRV_KIND_IVEC4, {size, ones, 0, 1, n, n + 1});
   uint32 fsize = Emit(rw, spv::OpConvertSToF, SPIRV_KIND_VEC4, {size4});
   uint32 coord = ins[4];
   VERIFY(KindComponents(ValueKind(rw, coord)) >= 2);
   uint32 coord4 = Extend(rw, coord, 4, SpirvEmit_ConstantFloat(&rw->module, 0.0f));
   uint32 scaled = Emit(rw, spv::OpFMul, SPIRV_KIND_VEC4, {coord4, fsize});
   uint32 texel = Emit(rw, spv::OpConvertFToS, SPIRV_KIND_IVEC4, {scaled});
   texel = Narrow(rw, texel, DimComponents(iv.newDim) + iv.newArrayed);
   std::vector<uint32> w = Instruction(spv::OpImageFetch, {ins[1], ins[2], img.image, texel,
                                                           kOpSample, IntConstant(rw, 0)});
   Finish(rw, &w);
}

/* The image value an instruction names, when its image's shape or binding matters. */
const ImageValue *
Touched(Rewriter *rw, uint32 id)
{
   const ImageValue *img = FindImage(rw, id);
   if (img == NULL || (!img->unbound && !img->var->redeclared)) {
      return NULL;
   }
   return img;
}

/* A size query answered in the new shape, then narrowed or widened back. */
void
SizeQuery(Rewriter *rw, const uint32 *ins, const ImageValue &img)
{
   uint32 type = ins[1];
   uint32 result = ins[2];
   const ImageVar &iv = *img.var;
   uint32 kind = KindOfType(rw, type);
   uint32 want = KindComponents(kind);
   uint32 n = SizeComponents(iv.newDim, iv.newArrayed);
   Bool lod = !iv.storage && !iv.newMs && iv.newDim != spv::DimBuffer;
   uint32 level = Opcode(ins) == spv::OpImageQuerySizeLod ? ins[4] : IntConstant(rw, 0);
   uint32 newType = TypeId(rw, KindScalar(kind) + n - 1);
   const Bool oneD = iv.dim == spv::Dim1D;
   uint32 id = n == want && !oneD ? result : NewId(rw);
   std::vector<uint32> w = lod ? Instruction(spv::OpImageQuerySizeLod,
                                             {newType, id, img.image, level})
                               : Instruction(spv::OpImageQuerySize, {newType, id, img.image});
   Finish(rw, &w);
   if (oneD) {
      /* The width, and the layers of an array, of the one-row image. */
      uint32 width = Emit(rw, spv::OpCompositeExtract, KindScalar(kind), {id, 0});
      if (want == 1) {
         EmitTo(rw, spv::OpCopyObject, type, result, {width});
         return;
      }
      VERIFY(want == 2);
      uint32 layers = iv.newArrayed
                         ? Emit(rw, spv::OpCompositeExtract, KindScalar(kind), {id, 2})
                         : SpirvEmit_ConstantOne(&rw->module, KindScalar(kind));
      EmitTo(rw, spv::OpCompositeConstruct, type, result, {width, layers});
      return;
   }
   if (n == want) {
      return;
   }
   if (n > want) {
      uint32 narrow = Narrow(rw, id, want);
      ResultIsConstant(rw, type, result, narrow);
      return;
   }
   Construct(rw, type, result, id, SpirvEmit_ConstantOne(&rw->module, KindScalar(kind)),
             want - n);
}

/* A fetch in the view's shape: a multisampled view reads sample 0 unless a sample is given. */
void
Fetch(Rewriter *rw, const uint32 *ins, const ImageValue &img)
{
   const ImageVar &iv = *img.var;
   ImageOperands o = ReadOperands(ins, 5);
   uint32 coord = ShapeCoordinate(rw, iv, Widen1DTexel(rw, iv, ins[4]));
   uint32 mask = o.mask;
   uint32 sample = 0, lod = 0;
   if (iv.newMs) {
      mask &= ~kOpLod;
      if ((mask & kOpSample) == 0) {
         mask |= kOpSample;
         sample = IntConstant(rw, 0);
      }
   } else {
      mask &= ~kOpSample;
      if (iv.newDim != spv::DimBuffer && (mask & kOpLod) == 0) {
         mask |= kOpLod;
         lod = IntConstant(rw, 0);
      }
   }
   VERIFY((mask & ~(kOpLod | kOpConstOffset | kOpSample)) == 0);
   std::vector<uint32> w = Instruction(spv::OpImageFetch, {ins[1], ins[2], img.image, coord});
   if (mask != 0) {
      w.push_back(mask);
      for (uint32 b : {kOpLod, kOpConstOffset, kOpSample}) {
         if ((mask & b) == 0) {
            continue;
         }
         w.push_back(b == kOpSample && sample != 0 ? sample
                     : b == kOpLod && lod != 0     ? lod
                                                   : OperandOf(o, b));
         VERIFY(w.back() != 0);
         if (b == kOpConstOffset && iv.dim == spv::Dim1D) {
            w.back() = Widen1DOffset(rw, w.back());
         }
      }
   }
   Finish(rw, &w);
}

/* The first depth slice of a partial 3D UAV added to a coordinate, or the coordinate. */
uint32
VKRShaderTransSPIRV_OffsetUAVSlice(Rewriter *rw, const ImageVar &iv, uint32 coord)
{
   if (!iv.storage || iv.dim != spv::Dim3D || rw->sections == NULL || rw->sections[2] < 0 ||
       ((rw->key->uavPartial3D >> iv.slot) & 1u) == 0 || rw->extraVariable == 0) {
      return coord;
   }
   uint32 below = (uint32)std::popcount(rw->key->uavPartial3D & ((1ull << iv.slot) - 1));
   uint32 element = (uint32)rw->sections[2] + below;
   VERIFY(element < rw->extraLength);
   uint32 ptr = EmitTo(rw, spv::OpAccessChain,
                       PointerTo(rw, spv::StorageClassUniform, SPIRV_KIND_VEC4), NewId(rw),
                       {rw->extraVariable, IntConstant(rw, 0), IntConstant(rw, (int32)element)});
   uint32 slices = Emit(rw, spv::OpLoad, SPIRV_KIND_VEC4, {ptr});
   uint32 first = Emit(rw, spv::OpCompositeExtract, SPIRV_KIND_INT32,
                       {Emit(rw, spv::OpBitcast, SPIRV_KIND_IVEC4, {slices}), 0});
   uint32 c = BitcastTo(rw, Narrow(rw, coord, 3), SPIRV_KIND_INT32);
   uint32 x = Emit(rw, spv::OpCompositeExtract, SPIRV_KIND_INT32, {c, 0});
   uint32 y = Emit(rw, spv::OpCompositeExtract, SPIRV_KIND_INT32, {c, 1});
   uint32 z = Emit(rw, spv::OpCompositeExtract, SPIRV_KIND_INT32, {c, 2});
   z = Emit(rw, spv::OpIAdd, SPIRV_KIND_INT32, {z, first});
   return Emit(rw, spv::OpCompositeConstruct, SPIRV_KIND_INT32 + 2, {x, y, z});
}

/*
 * A standard sample position: the table entry at (count + sample) when the
 * sample index is below the count, else entry 0; zero when count is 0.
 */
void
SamplePosition(Rewriter *rw, const uint32 *ins, uint32 count, uint32 sample)
{
   uint32 type = ins[1];
   if (count == 0) {
      ResultIsConstant(rw, type, ins[2], Zero(rw, type));
      return;
   }
   VERIFY(rw->samplePositions != 0);
   sample = BitcastTo(rw, Narrow(rw, sample, 1), SPIRV_KIND_INT32);
   uint32 zero = IntConstant(rw, 0);
   uint32 below = Emit(rw, spv::OpSLessThan, SPIRV_KIND_BOOL, {sample, count});
   uint32 above = Emit(rw, spv::OpSGreaterThanEqual, SPIRV_KIND_BOOL, {sample, zero});
   uint32 in = Emit(rw, spv::OpLogicalAnd, SPIRV_KIND_BOOL, {below, above});
   uint32 index = Emit(rw, spv::OpIAdd, SPIRV_KIND_INT32, {count, sample});
   /* The table ends at 16 samples; a device with more reads entry 0. */
   uint32 inTable = Emit(rw, spv::OpSLessThan, SPIRV_KIND_BOOL, {index, IntConstant(rw, 32)});
   in = Emit(rw, spv::OpLogicalAnd, SPIRV_KIND_BOOL, {in, inTable});
   index = Emit(rw, spv::OpSelect, SPIRV_KIND_INT32, {in, index, zero});
   uint32 ptr = EmitTo(rw, spv::OpAccessChain,
                       PointerTo(rw, spv::StorageClassPrivate, SPIRV_KIND_VEC4), NewId(rw),
                       {rw->samplePositions, index});
   uint32 position = Emit(rw, spv::OpLoad, SPIRV_KIND_VEC4, {ptr});
   uint32 n = KindComponents(KindOfType(rw, type));
   VERIFY(KindScalar(KindOfType(rw, type)) == SPIRV_KIND_FLOAT32);
   if (n == 4) {
      EmitTo(rw, spv::OpCopyObject, type, ins[2], {position});
   } else {
      Part(rw, type, ins[2], position, position, 0, n);
   }
}

/*
 * The private instruction set: 1 the rasterizer's sample position, 2 the
 * sample position of a multisampled resource, 3 the rasterizer's sample
 * count; anything else reads zero.
 */
Bool
PrivateInstruction(Rewriter *rw, const uint32 *ins)
{
   if (Opcode(ins) != spv::OpExtInst || rw->privateImport == 0 || ins[3] != rw->privateImport) {
      return FALSE;
   }
   uint32 type = ins[1];
   switch (ins[4]) {
   case 1: {
      VERIFY(rw->shader->scan.usesSamplePos && Length(ins) == 6);
      uint32 n = rw->stage == ZNGI_KIND_FRAG ? rw->key->head.ps.samplePosCount : 0;
      SamplePosition(rw, ins, n > 1 ? IntConstant(rw, (int32)n) : 0, ins[5]);
      return TRUE;
   }
   case 2: {
      VERIFY(rw->shader->scan.usesSamplePos && Length(ins) == 7);
      const ImageValue *img = FindImage(rw, ins[5]);
      uint32 count = 0;
      if (img != NULL && !img->unbound && img->var->bound && img->var->newMs &&
          !img->var->viewCenterPattern) {
         Capability(rw, spv::CapabilityImageQuery);
         count = Emit(rw, spv::OpImageQuerySamples, SPIRV_KIND_INT32, {img->image});
      }
      SamplePosition(rw, ins, count, ins[6]);
      return TRUE;
   }
   case 3:
      ResultIsConstant(rw, type, ins[2],
                       IntConstant(rw, (int32)rw->key->head.ps.sampleInfoCount));
      return TRUE;
   default:
      ResultIsConstant(rw, type, ins[2], Zero(rw, type));
      return TRUE;
   }
}

/* Image and atomic instructions on re-shaped or unbound images; FALSE: copy it. */
Bool
RewriteImage(Rewriter *rw, const uint32 *ins)
{
   uint32 op = Opcode(ins);
   switch (op) {
   case spv::OpSampledImage: {
      const ImageValue *img = FindImage(rw, ins[3]);
      if (img == NULL) {
         return FALSE;
      }
      rw->imageValues[ins[2]] = {img->var, ins[3], FALSE, img->combined};
      if (img->combined != 0) {
         EmitTo(rw, spv::OpCopyObject, img->var->sampledImageType, ins[2], {img->combined});
         return TRUE;
      }
      if (!img->var->redeclared) {
         return FALSE;
      }
      if (img->var->newMs) {
         return TRUE; /* sampling it becomes a fetch of the image */
      }
      EmitTo(rw, op, img->var->sampledImageType, ins[2], {ins[3], ins[4]});
      return TRUE;
   }
   case spv::OpImage: {
      const ImageValue *img = FindImage(rw, ins[3]);
      if (img == NULL) {
         return FALSE;
      }
      rw->imageValues[ins[2]] = {img->var, ins[2], FALSE, 0};
      if (!img->var->redeclared) {
         return FALSE;
      }
      if (img->var->newMs) {
         EmitTo(rw, spv::OpCopyObject, img->var->imageType, ins[2], {img->image});
      } else {
         EmitTo(rw, op, img->var->imageType, ins[2], {ins[3]});
      }
      return TRUE;
   }
   case spv::OpImageSampleImplicitLod:
   case spv::OpImageSampleExplicitLod:
   case spv::OpImageSampleDrefImplicitLod:
   case spv::OpImageSampleDrefExplicitLod:
   case spv::OpImageGather:
   case spv::OpImageDrefGather:
   case spv::OpImageQueryLod: {
      const ImageValue *img = Touched(rw, ins[3]);
      if (img == NULL) {
         return FALSE;
      }
      const ImageVar &iv = *img->var;
      if (iv.newMs) {
         if (op == spv::OpImageSampleImplicitLod || op == spv::OpImageSampleExplicitLod) {
            SampleAsFetch(rw, ins, *img);
         } else {
            /* Comparisons, gathers and LOD queries have no multisampled form: zero. */
            ResultIsConstant(rw, ins[1], ins[2], Zero(rw, ins[1]));
         }
         return TRUE;
      }
      std::vector<uint32> w(ins, ins + Length(ins));
      if (iv.dim == spv::Dim1D) {
         /* The centre of the one row; the operands follow the coordinate (and a reference). */
         w[4] = Widen1D(rw, iv, ins[4], SpirvEmit_ConstantFloat(&rw->module, 0.5f));
         const Bool twoBefore = op == spv::OpImageSampleDrefImplicitLod ||
                                op == spv::OpImageSampleDrefExplicitLod ||
                                op == spv::OpImageGather || op == spv::OpImageDrefGather;
         if (op != spv::OpImageQueryLod) {
            Widen1DOperands(rw, &w, twoBefore ? 6 : 5);
         }
      }
      w[4] = ShapeCoordinate(rw, iv, w[4]);
      EmitWords(rw, w);
      return TRUE;
   }
   case spv::OpImageFetch: {
      const ImageValue *img = Touched(rw, ins[3]);
      if (img == NULL) {
         return FALSE;
      }
      Fetch(rw, ins, *img);
      return TRUE;
   }
   case spv::OpImageQuerySize:
   case spv::OpImageQuerySizeLod:
   case spv::OpImageQueryLevels:
   case spv::OpImageQuerySamples: {
      Capability(rw, spv::CapabilityImageQuery);
      const ImageValue *img = Touched(rw, ins[3]);
      if (img == NULL) {
         return FALSE;
      }
      Bool size = op == spv::OpImageQuerySize || op == spv::OpImageQuerySizeLod;
      if (img->unbound) {
         ResultIsConstant(rw, ins[1], ins[2], Zero(rw, ins[1]));
      } else if (size) {
         SizeQuery(rw, ins, *img);
      } else if ((op == spv::OpImageQuerySamples) != (img->var->newMs != 0)) {
         /* One sample of a single-sampled view; one level of a multisampled one. */
         ResultIsConstant(rw, ins[1], ins[2], One(rw, KindOfType(rw, ins[1])));
      } else {
         return FALSE;
      }
      return TRUE;
   }
   case spv::OpImageRead: {
      const ImageValue *img = FindImage(rw, ins[3]);
      if (img == NULL) {
         return FALSE;
      }
      if (img->unbound) {
         ResultIsConstant(rw, ins[1], ins[2], Zero(rw, ins[1]));
         return TRUE;
      }
      std::vector<uint32> w(ins, ins + Length(ins));
      w[4] = VKRShaderTransSPIRV_OffsetUAVSlice(rw, *img->var, Widen1DTexel(rw, *img->var, ins[4]));
      EmitWords(rw, w);
      return TRUE;
   }
   case spv::OpImageWrite: {
      const ImageValue *img = FindImage(rw, ins[1]);
      if (img == NULL) {
         return FALSE;
      }
      if (img->unbound) {
         return TRUE;
      }
      std::vector<uint32> w(ins, ins + Length(ins));
      w[2] = VKRShaderTransSPIRV_OffsetUAVSlice(rw, *img->var, Widen1DTexel(rw, *img->var, ins[2]));
      EmitWords(rw, w);
      return TRUE;
   }
   case spv::OpImageTexelPointer: {
      auto image = rw->images.find(ins[3]);
      if (image == rw->images.end()) {
         return FALSE;
      }
      NoteType(rw, ins[2], ins[1]);
      if (image->second.storage && !image->second.bound) {
         rw->pointers[ins[2]] = {PointerInfo::UNBOUND, NULL, -1, 0, 0, 0};
         return TRUE;
      }
      std::vector<uint32> w(ins, ins + Length(ins));
      w[4] = VKRShaderTransSPIRV_OffsetUAVSlice(rw, image->second,
                                                Widen1DTexel(rw, image->second, ins[4]));
      EmitWords(rw, w);
      return TRUE;
   }
   case spv::OpAtomicLoad:
   case spv::OpAtomicExchange:
   case spv::OpAtomicCompareExchange:
   case spv::OpAtomicIIncrement:
   case spv::OpAtomicIDecrement:
   case spv::OpAtomicIAdd:
   case spv::OpAtomicISub:
   case spv::OpAtomicSMin:
   case spv::OpAtomicUMin:
   case spv::OpAtomicSMax:
   case spv::OpAtomicUMax:
   case spv::OpAtomicAnd:
   case spv::OpAtomicOr:
   case spv::OpAtomicXor: {
      const PointerInfo *p = FindPointer(rw, ins[3]);
      if (p == NULL || p->kind != PointerInfo::UNBOUND) {
         return FALSE;
      }
      ResultIsConstant(rw, ins[1], ins[2], Zero(rw, ins[1]));
      return TRUE;
   }
   case spv::OpAtomicStore: {
      const PointerInfo *p = FindPointer(rw, ins[1]);
      return p != NULL && p->kind == PointerInfo::UNBOUND;
   }
   default:
      return PrivateInstruction(rw, ins);
   }
}

}  // namespace

void
RewriteBody(Rewriter *rw, const uint32 *words, uint32 count, uint32 start)
{
   for (uint32 i = start; i < count && !rw->unsupported; i += Length(words + i)) {
      const uint32 *ins = words + i;
      VERIFY(Length(ins) != 0 && i + Length(ins) <= count);
      switch (Opcode(ins)) {
      case spv::OpAccessChain:
      case spv::OpInBoundsAccessChain:
         AccessChain(rw, ins);
         break;
      case spv::OpLoad:
         VKRShaderTransSPIRV_RewriteLoad(rw, ins);
         break;
      case spv::OpStore:
         Store(rw, ins);
         break;
      default:
         if (!RewriteImage(rw, ins)) {
            Copy(rw, kSection, ins);
            if (SpirvOpcodeHasResultType(Opcode(ins)) && Length(ins) >= 3) {
               NoteType(rw, ins[2], ins[1]);
            }
         }
         break;
      }
   }
}

}  // namespace vkrspirv
