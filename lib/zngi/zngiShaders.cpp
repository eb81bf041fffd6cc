/*
 * zngiShaders.cpp --
 *
 *    Generators of the renderer's own shaders (see zngiShaders.h). Every
 *    generator has one shape: create an emitter of its kind, declare,
 *    emit, END, ZNGIShaders_Finish. Programs are written in the notation
 *    of the ZNGI dump in the comments; temporaries are the allocator's.
 */

#include "lib/zngi/zngiShaders.h"

#include "lib/stateFFP/stateFFPTransColorKey.h"
#include "public/qelMemMgr.h"
#include "public/svga3d_util.h"
#include "public/zngiDump.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

// The code writes small ZNGI programs through an emitter: blits, texel loads, resolves, blends,
// video conversion, wide lines and pass-through tessellation. Begin supplies the emitter; End
// consumes it and returns the finished words, so neither the emitter nor its operands may be used
// after that. The operand helpers take operands by value and return changed copies. Pixel shaders
// expect the position in register 0 and texture coordinates in registers 1 and 2, which is where
// the pass-through vertex shader puts them.
ZNGIEmitter *
Begin(uint32 kind)
{
   ZNGIEmitter *e = ZNGIEmit_Create(kind);
   VERIFY(e != NULL);
   return e;
}

// The new mask replaces the old one and does not narrow it, so a masked operand can be widened
// again; TexelLoadPS does this before its stencil test.
ZNGIOperand
Masked(ZNGIOperand op, uint32 mask)
{
   op.mask = mask & ZNGI_MASK_XYZW;
   return op;
}

/* The operand read through a swizzle written as four letters of "xyzw". */
ZNGIOperand
Sw(ZNGIOperand op, const char *letters)
{
   uint32 c[4];
   for (uint32 i = 0; i < 4; i++) {
      switch (letters[i]) {
      case 'x': c[i] = 0; break;
      case 'y': c[i] = 1; break;
      case 'z': c[i] = 2; break;
      case 'w': c[i] = 3; break;
      // Exactly four letters are needed: a shorter string would end up here with its terminator.
      default: NOT_REACHED();
      }
   }
   return ZNGIEmit_Swizzle(op, c[0], c[1], c[2], c[3]);
}

/* An instruction of an opcode that has no emit helper of its own. */
void
Op(ZNGIEmitter *e, uint32 opcode, std::initializer_list<ZNGIOperand> dst,
   std::initializer_list<ZNGIOperand> src)
{
   // Empty lists are fine and give counts of zero, as for BGNLOOP and RET.
   ZNGIEmit_Instruction(e, opcode, (uint32)dst.size(), dst.begin(), (uint32)src.size(),
                        src.begin(), ZNGIInstrExtra{});
}

ZNGIOperand
ImmInt1(ZNGIEmitter *e, int32 v)
{
   return ZNGIEmit_ImmInt(e, 1, &v);
}

ZNGIOperand
ImmInt4(ZNGIEmitter *e, int32 x, int32 y, int32 z, int32 w)
{
   const int32 v[4] = {x, y, z, w};
   return ZNGIEmit_ImmInt(e, 4, v);
}

ZNGIOperand
ImmFloat2(ZNGIEmitter *e, float x, float y)
{
   const float v[2] = {x, y};
   return ZNGIEmit_ImmFloat(e, 2, v);
}

/* A DISCARDC or BREAKC condition: non-zero set tests for non-zero. */
ZNGIOperand
Condition(ZNGIOperand op, Bool nonZero)
{
   op.test = nonZero ? 1 : 0;
   return op;
}

/* CB[slot][element]. */
ZNGIOperand
ConstantBuffer(uint32 slot, uint32 element)
{
   // The element goes into the first index and the slot into the second, the reverse of the
   // written order. The buffer still has to be declared by the caller.
   ZNGIOperand op = ZNGIEmit_MakeRegister(ZNGI_FILE_CB, (int32)element);
   op.indexDims = 2;
   op.index1 = (int32)slot;
   return op;
}

// The register must be the one the vertex shader writes. ZNGIShaders_PassThroughVS puts GENERIC 0
// into register 1 and GENERIC 1 into register 2.
ZNGIOperand
TexCoordInput(ZNGIEmitter *e, uint32 index, uint32 reg)
{
   return ZNGIEmit_DeclarePSInputAt(e, ZNGI_SEM_GENERIC, index, reg, ZNGI_INTERP_PERSPECTIVE,
                                    ZNGI_MASK_XYZW);
}

ZNGIOperand
PositionInput(ZNGIEmitter *e)
{
   return ZNGIEmit_DeclarePSInputAt(e, ZNGI_SEM_POSITION, 0, 0, ZNGI_INTERP_PERSPECTIVE,
                                    ZNGI_MASK_XYZW);
}

ZNGIOperand
ColorOutput(ZNGIEmitter *e, uint32 index)
{
   return ZNGIEmit_DeclareOutput(e, ZNGI_SEM_COLOR, index, ZNGI_MASK_XYZW);
}

ZNGIOperand
TypedResource(ZNGIEmitter *e, uint32 slot, uint32 dim, uint32 type)
{
   return ZNGIEmit_DeclareTypedResource(e, slot, dim, type, type, type, type, 0);
}

/* t = the integer pixel position at mip level 0 and layer 0. */
ZNGIOperand
PixelCoordinate(ZNGIEmitter *e, ZNGIOperand position)
{
   ZNGIOperand t = ZNGIEmit_NewTemp(e);
   // The conversion truncates, so the pixel centre 10.5 becomes 10. It writes all four components,
   // which is why z and w are cleared after it and not before.
   ZNGIEmit_F2I(e, t, position);
   ZNGIEmit_MOV(e, Masked(t, ZNGI_MASK_Z | ZNGI_MASK_W), ImmInt1(e, 0));
   return t;
}

/* Discards the pixel unless stencil & CB[0][0].y is non-zero. */
void
StencilBitTest(ZNGIEmitter *e, ZNGIOperand s, ZNGIOperand cb)
{
   // Overwrites s with the masked stencil value and tests its x, so s needs x in its write mask. A
   // stencil of 5 with the bits 4 leaves 4 and keeps the pixel; with the bits 2 it leaves 0 and
   // discards it.
   ZNGIEmit_AND(e, s, Sw(cb, "yyyy"), Sw(s, "yyyy"));
   ZNGIEmit_DISCARDC(e, Condition(Sw(s, "xxxx"), FALSE));
}

/* A pixel shader reading IN[1] (GENERIC 0) and writing OUT[0], with SAMP[0]. */
struct TexCoordPS {
   // Callers unpack this struct with structured bindings, so the members must stay in the order
   // emitter, coordinate, output, sampler.
   ZNGIEmitter *e;
   ZNGIOperand coord, out, samp0;
};

TexCoordPS
BeginTexCoordPS()
{
   ZNGIEmitter *e = Begin(ZNGI_KIND_FRAG);
   ZNGIOperand coord = TexCoordInput(e, 0, 1);
   ZNGIOperand out = ColorOutput(e, 0);
   return {e, coord, out, ZNGIEmit_DeclareSampler(e, 0)};
}

// Gives up the emitter: ZNGIShaders_Finish destroys it, and the returned words belong to the
// caller.
ZNGIProgram *
End(ZNGIEmitter *e)
{
   ZNGIEmit_END(e);
   return ZNGIShaders_Finish(e);
}

}  // namespace


/*
 * Framework.
 */

ZNGIProgram *
ZNGIShaders_Finish(ZNGIEmitter *e)
{
   ASSERT(e != NULL);
   ZNGIEmitResult result;
   memset(&result, 0, sizeof result);
   ZNGIEmit_Finish(e, &result, NULL);
   // The words and the state references were handed over in result, so the emitter can go before
   // they are used.
   ZNGIEmit_Destroy(e);
   /* Built-in shaders read no state: the reference table is dropped. */
   StateRef_FreeTable(&result.stateRefs);
   VERIFY(result.words != NULL);
#ifdef QEL_DEBUG
   /* The dump's consistency checks run over every built-in shader. */
   free(ZNGIDump_ToString(result.words));
#endif
   return result.words;
}


// The sampler's number is also the resource slot, so SAMP[1] reads RES[1] and both must be bound
// alike. Shaders with several taps call this repeatedly for one slot, each time with the same
// dimension and type.
void
ZNGIShaders_Sample(ZNGIEmitter *e, uint32 dimension, ZNGIOperand dst, ZNGIOperand coord,
                   ZNGIOperand sampler)
{
   ASSERT(sampler.file == ZNGI_FILE_SAMP && sampler.index0 >= 0);
   ZNGIOperand res = TypedResource(e, (uint32)sampler.index0, dimension, ZNGI_RET_FLOAT);
   ZNGIEmit_SAMPLE(e, dst, coord, res, sampler);
}


// The pair x/w, y/w is repeated in z and w; the mask of dst decides which components are written.
void
ZNGIShaders_DivideXYByW(ZNGIEmitter *e, ZNGIOperand dst, ZNGIOperand src)
{
   ZNGIEmit_DIV(e, dst, Sw(src, "xyxy"), Sw(src, "wwww"));
}


// One allocation yields two neighbouring registers, which two separate requests would not promise.
void
ZNGIShaders_AllocTempPair(ZNGIEmitter *e, ZNGIOperand pair[2])
{
   uint32 first = ZNGIEmit_AllocTemps(e, 2);
   pair[0] = ZNGIEmit_MakeRegister(ZNGI_FILE_TEMP, (int32)first);
   pair[1] = ZNGIEmit_MakeRegister(ZNGI_FILE_TEMP, (int32)first + 1);
}


void
ZNGIShaders_FreeTempPair(ZNGIEmitter *e, ZNGIOperand pair[2])
{
   // Released in the reverse order of their numbers.
   ZNGIEmit_FreeTemp(e, pair[1]);
   ZNGIEmit_FreeTemp(e, pair[0]);
}


void
ZNGIShaders_LookupColorTable(ZNGIOperand dst, ZNGIEmitter *e, uint8 table, uint32 channel,
                             ZNGIOperand colour, ZNGIOperand row, ZNGIOperand resource,
                             ZNGIOperand sampler)
{
   static const char *const kComponent[4] = {"xxxx", "yyyy", "zzzz", "wwww"};
   const uint32 xyz = ZNGI_MASK_X | ZNGI_MASK_Y | ZNGI_MASK_Z;
   /* 255/512 scales to the table's 256 entries; the offsets add half a texel. */
   ZNGIOperand c = ZNGIEmit_NewTemp(e);
   // The coordinates go to a temporary first, so writing dst channel by channel cannot disturb
   // them if dst and colour are the same register.
   ZNGIEmit_MAD(e, Masked(c, dst.mask & xyz), colour, ZNGIEmit_ImmFloat1(e, 0.498046875f),
                ZNGIEmit_ImmFloat1(e, table == 0 ? 0.0009765625f : 0.5009765625f));
   ZNGIOperand t = ZNGIEmit_NewTemp(e);
   ZNGIEmit_MOV(e, Masked(t, ZNGI_MASK_Y), Sw(row, "xxxx"));
   ZNGIOperand s = ZNGIEmit_NewTemp(e);
   // Each channel is an index of its own and needs its own sample. The row in t.y stays the same,
   // so only t.x changes per round.
   for (uint32 k = 0; k < 3; k++) {
      ZNGIEmit_MOV(e, Masked(t, ZNGI_MASK_X), Sw(c, kComponent[k]));
      ZNGIEmit_SAMPLE(e, s, t, resource, sampler);
      ZNGIEmit_MOV(e, Masked(dst, dst.mask & (1u << k)), Sw(s, kComponent[channel & 3]));
   }
   ZNGIEmit_FreeTemp(e, s);
   ZNGIEmit_FreeTemp(e, t);
   ZNGIEmit_FreeTemp(e, c);
}


/*
 * Copy and load pixel shaders.
 */

ZNGIProgram *
ZNGIShaders_SolidColorPS(uint8 n)
{
   ASSERT(n >= 1 && n <= 8);
   ZNGIEmitter *e = Begin(ZNGI_KIND_FRAG);
   ZNGIOperand c0 = ZNGIEmit_ConstRegister(e, 0);
   // One constant goes to the first n colour outputs; render target slots end at 8.
   for (uint32 i = 0; i < n; i++) {
      ZNGIEmit_MOV(e, ColorOutput(e, i), c0);
   }
   return End(e);
}

// The generator table holds functions without parameters, so each combination it lists needs a
// wrapper like these.
ZNGIProgram *ZNGIShaders_SolidColorPS_8(void) { return ZNGIShaders_SolidColorPS(8); }
ZNGIProgram *ZNGIShaders_SolidColorPS_1(void) { return ZNGIShaders_SolidColorPS(1); }


// The variant chooses what is done to the sample: 1 rescales the colour, 2 swaps x and z, 3 and 4
// discard pixels matching a key, 5 sets alpha to 1 and 6 multiplies by CONST[0]. Variant 0 and
// values above 6 copy it unchanged.
ZNGIProgram *
ZNGIShaders_SampleCopyPS(uint32 dimension, uint32 variant)
{
   auto [e, coord, out, samp] = BeginTexCoordPS();
   const uint32 xyz = ZNGI_MASK_X | ZNGI_MASK_Y | ZNGI_MASK_Z;

   if (variant == 5) {
      ZNGIShaders_Sample(e, dimension, Masked(out, xyz), coord, samp);
      ZNGIEmit_MOV(e, Masked(out, ZNGI_MASK_W), ZNGIEmit_ImmFloat1(e, 1.0f));
   } else if (variant >= 1 && variant <= 6) {
      ZNGIOperand s = ZNGIEmit_NewTemp(e);
      ZNGIShaders_Sample(e, dimension, s, coord, samp);
      switch (variant) {
      // Decodes 10-bit extended-range colour. An input of 384/1023 becomes 192/255 - 192/255 = 0,
      // and 894/1023 becomes 447/255 - 192/255 = 1. Alpha is passed on without scaling.
      case 1:
         /* rgb * 511.5/255 - 192/255, in single precision. */
         ZNGIEmit_MAD(e, Masked(out, xyz), s, ZNGIEmit_ImmFloat1(e, 2.0058823f),
                      ZNGIEmit_ImmFloat1(e, -0.7529412f));
         ZNGIEmit_MOV(e, Masked(out, ZNGI_MASK_W), s);
         break;
      case 2:
         ZNGIEmit_MOV(e, out, Sw(s, "zyxw"));
         break;
      case 3:
      case 4: {
         /* Discard where every tested channel lies within 1/510 of CONST[0]. */
         ZNGIOperand c0 = ZNGIEmit_ConstRegister(e, 0);
         ZNGIOperand d = ZNGIEmit_NewTemp(e);
         ZNGIOperand k = ZNGIEmit_NewTemp(e);
         // The threshold is half a step of an 8-bit channel. A key of 100/255 therefore matches a
         // sample of 100/255, but not one of 101/255, which is a whole step away. LT leaves all
         // bits set in k for each channel that matches.
         ZNGIEmit_SUB(e, d, c0, s);
         ZNGIEmit_LT(e, k, ZNGIEmit_Abs(d), ZNGIEmit_ImmFloat1(e, 0.0019607844f));
         ZNGIOperand kx = Masked(k, ZNGI_MASK_X);
         ZNGIEmit_AND(e, kx, Sw(k, "xxxx"), Sw(k, "yyyy"));
         // Variant 3 leaves alpha out of the key, while variant 4 requires it to match too. k.y
         // can be reused for the second half because it has already been folded into k.x.
         if (variant == 3) {
            ZNGIEmit_AND(e, kx, Sw(k, "xxxx"), Sw(k, "zzzz"));
         } else {
            ZNGIEmit_AND(e, Masked(k, ZNGI_MASK_Y), Sw(k, "zzzz"), Sw(k, "wwww"));
            ZNGIEmit_AND(e, kx, Sw(k, "xxxx"), Sw(k, "yyyy"));
         }
         ZNGIEmit_DISCARDC(e, Condition(Sw(k, "xxxx"), TRUE));
         ZNGIEmit_MOV(e, out, s);
         break;
      }
      case 6:
         ZNGIEmit_MUL(e, out, s, ZNGIEmit_ConstRegister(e, 0));
         break;
      }
   } else {
      ZNGIShaders_Sample(e, dimension, out, coord, samp);
   }
   return End(e);
}

ZNGIProgram *ZNGIShaders_SampleCopyPS_2D_0(void) { return ZNGIShaders_SampleCopyPS(ZNGI_RESDIM_2D, 0); }
ZNGIProgram *ZNGIShaders_SampleCopyPS_2D_1(void) { return ZNGIShaders_SampleCopyPS(ZNGI_RESDIM_2D, 1); }
ZNGIProgram *ZNGIShaders_SampleCopyPS_2D_2(void) { return ZNGIShaders_SampleCopyPS(ZNGI_RESDIM_2D, 2); }
ZNGIProgram *ZNGIShaders_SampleCopyPS_2D_3(void) { return ZNGIShaders_SampleCopyPS(ZNGI_RESDIM_2D, 3); }
ZNGIProgram *ZNGIShaders_SampleCopyPS_2D_4(void) { return ZNGIShaders_SampleCopyPS(ZNGI_RESDIM_2D, 4); }
ZNGIProgram *ZNGIShaders_SampleCopyPS_2D_5(void) { return ZNGIShaders_SampleCopyPS(ZNGI_RESDIM_2D, 5); }
ZNGIProgram *ZNGIShaders_SampleCopyPS_2D_6(void) { return ZNGIShaders_SampleCopyPS(ZNGI_RESDIM_2D, 6); }
ZNGIProgram *ZNGIShaders_SampleCopyPS_3D_0(void) { return ZNGIShaders_SampleCopyPS(ZNGI_RESDIM_3D, 0); }
ZNGIProgram *ZNGIShaders_SampleCopyPS_2DARRAY_0(void) { return ZNGIShaders_SampleCopyPS(ZNGI_RESDIM_2DARRAY, 0); }
ZNGIProgram *ZNGIShaders_SampleCopyPS_CUBE_0(void) { return ZNGIShaders_SampleCopyPS(ZNGI_RESDIM_CUBE, 0); }


namespace {

enum LoadTarget { LOAD_TO_COLOR, LOAD_TO_DEPTH, LOAD_TO_STENCIL_TEST };

/*
 * The texel (or the sample CB[0][0].x) of RES[0] at the pixel: to colour
 * output 0, its x to the depth output, or its y tested against the
 * stencil bits CB[0][0].y.
 */
ZNGIProgram *
TexelLoadPS(uint32 dimension, uint32 returnType, LoadTarget target)
{
   const Bool multisample =
      dimension == ZNGI_RESDIM_2DMS || dimension == ZNGI_RESDIM_2DMSARRAY;
   ZNGIEmitter *e = Begin(ZNGI_KIND_FRAG);
   ZNGIOperand pos = PositionInput(e);
   ZNGIOperand res = TypedResource(e, 0, dimension, returnType);
   // The stencil test declares no output at all; its whole effect is which pixels survive. cb
   // stays empty unless a sample index or stencil bits are needed.
   ZNGIOperand dst{}, cb{};
   if (target == LOAD_TO_COLOR) {
      dst = ColorOutput(e, 0);
   } else if (target == LOAD_TO_DEPTH) {
      dst = ZNGIEmit_PSSpecialOutput(e, ZNGI_FILE_OUTDEPTH);
   }
   if (multisample || target == LOAD_TO_STENCIL_TEST) {
      ZNGIEmit_DeclareConstantBuffer(e, 0, multisample ? 1 : 2);
      cb = ConstantBuffer(0, 0);
   }
   ZNGIOperand t = PixelCoordinate(e, pos);
   // Colour is loaded straight into the output. Depth and stencil go through a temporary, since
   // just one component of the texel is used.
   ZNGIOperand texel = dst;
   if (target != LOAD_TO_COLOR) {
      texel = ZNGIEmit_NewTemp(e);
      // Depth is in x and stencil in y. The multisampled stencil load spreads y over the
      // temporary, while the plain one writes x and y; in both cases texel.y holds the value
      // StencilBitTest reads.
      if (target == LOAD_TO_DEPTH) {
         res = Sw(res, "xxxx");
      } else if (multisample) {
         res = Sw(res, "yyyy");
      } else {
         texel = Masked(texel, ZNGI_MASK_X | ZNGI_MASK_Y);
      }
   }
   if (multisample) {
      ZNGIEmit_LOAD_MS(e, texel, t, res, Sw(cb, "xxxx"));
   } else {
      ZNGIEmit_LOAD(e, texel, t, res);
   }
   if (target == LOAD_TO_DEPTH) {
      ZNGIEmit_MOV(e, dst, Sw(texel, "xxxx"));
   } else if (target == LOAD_TO_STENCIL_TEST) {
      // The temporary may have been limited to x and y above, so its full mask is restored before
      // it is overwritten by the test.
      StencilBitTest(e, Masked(texel, ZNGI_MASK_XYZW), cb);
   }
   return End(e);
}

}  // namespace


// A typed load has to agree with the number type of the bound view, hence one program each for
// signed, unsigned and float formats.
ZNGIProgram *
ZNGIShaders_LoadCopyPS(uint32 returnType)
{
   return TexelLoadPS(ZNGI_RESDIM_2D, returnType, LOAD_TO_COLOR);
}

ZNGIProgram *ZNGIShaders_LoadCopyPS_SINT(void) { return ZNGIShaders_LoadCopyPS(ZNGI_RET_SINT); }
ZNGIProgram *ZNGIShaders_LoadCopyPS_UINT(void) { return ZNGIShaders_LoadCopyPS(ZNGI_RET_UINT); }
ZNGIProgram *ZNGIShaders_LoadCopyPS_FLOAT(void) { return ZNGIShaders_LoadCopyPS(ZNGI_RET_FLOAT); }


ZNGIProgram *
ZNGIShaders_LoadDepthPS(void)
{
   return TexelLoadPS(ZNGI_RESDIM_2D, ZNGI_RET_FLOAT, LOAD_TO_DEPTH);
}


ZNGIProgram *
ZNGIShaders_LoadStencilPS(void)
{
   // Stencil is read as an unsigned integer so that its bits can be tested. With one bit set in
   // CB[0][0].y, a draw selects just the pixels that have that bit.
   return TexelLoadPS(ZNGI_RESDIM_2D, ZNGI_RET_UINT, LOAD_TO_STENCIL_TEST);
}


ZNGIProgram *
ZNGIShaders_LoadMSCopyPS(uint32 dimension, uint32 returnType)
{
   // The dimension is part of the resource declaration, so array and non-array textures need
   // separate programs. Since the coordinate's z is cleared, the array version reads layer 0 of
   // the view.
   return TexelLoadPS(dimension, returnType, LOAD_TO_COLOR);
}


ZNGIProgram *
ZNGIShaders_LoadMSDepthPS(uint32 dimension)
{
   return TexelLoadPS(dimension, ZNGI_RET_FLOAT, LOAD_TO_DEPTH);
}


ZNGIProgram *
ZNGIShaders_LoadMSStencilPS(uint32 dimension)
{
   return TexelLoadPS(dimension, ZNGI_RET_UINT, LOAD_TO_STENCIL_TEST);
}

ZNGIProgram *ZNGIShaders_LoadMSCopyPS_2DMS_SINT(void) { return ZNGIShaders_LoadMSCopyPS(ZNGI_RESDIM_2DMS, ZNGI_RET_SINT); }
ZNGIProgram *ZNGIShaders_LoadMSCopyPS_2DMS_UINT(void) { return ZNGIShaders_LoadMSCopyPS(ZNGI_RESDIM_2DMS, ZNGI_RET_UINT); }
ZNGIProgram *ZNGIShaders_LoadMSCopyPS_2DMS_FLOAT(void) { return ZNGIShaders_LoadMSCopyPS(ZNGI_RESDIM_2DMS, ZNGI_RET_FLOAT); }
ZNGIProgram *ZNGIShaders_LoadMSCopyPS_2DMSARRAY_SINT(void) { return ZNGIShaders_LoadMSCopyPS(ZNGI_RESDIM_2DMSARRAY, ZNGI_RET_SINT); }
ZNGIProgram *ZNGIShaders_LoadMSCopyPS_2DMSARRAY_UINT(void) { return ZNGIShaders_LoadMSCopyPS(ZNGI_RESDIM_2DMSARRAY, ZNGI_RET_UINT); }
ZNGIProgram *ZNGIShaders_LoadMSCopyPS_2DMSARRAY_FLOAT(void) { return ZNGIShaders_LoadMSCopyPS(ZNGI_RESDIM_2DMSARRAY, ZNGI_RET_FLOAT); }
ZNGIProgram *ZNGIShaders_LoadMSDepthPS_2DMS(void) { return ZNGIShaders_LoadMSDepthPS(ZNGI_RESDIM_2DMS); }
ZNGIProgram *ZNGIShaders_LoadMSDepthPS_2DMSARRAY(void) { return ZNGIShaders_LoadMSDepthPS(ZNGI_RESDIM_2DMSARRAY); }
ZNGIProgram *ZNGIShaders_LoadMSStencilPS_2DMS(void) { return ZNGIShaders_LoadMSStencilPS(ZNGI_RESDIM_2DMS); }
ZNGIProgram *ZNGIShaders_LoadMSStencilPS_2DMSARRAY(void) { return ZNGIShaders_LoadMSStencilPS(ZNGI_RESDIM_2DMSARRAY); }


/*
 * Blit vertex shaders and layouts.
 */

ZNGIProgram *
ZNGIShaders_PassThroughVS(void)
{
   // Register r of the input goes to register r of the output. The three rows fit the elements of
   // ZNGIShaders_Layout3, and the output registers are the ones the pixel shaders read.
   static const struct { uint32 semantic, index; } kRegs[3] = {
      {ZNGI_SEM_POSITION, 0}, {ZNGI_SEM_GENERIC, 0}, {ZNGI_SEM_GENERIC, 1},
   };
   ZNGIEmitter *e = Begin(ZNGI_KIND_VERT);
   ZNGIOperand in[3], out[3];
   for (uint32 r = 0; r < 3; r++) {
      in[r] = ZNGIEmit_DeclareVSInput(e, r, kRegs[r].semantic, kRegs[r].index, ZNGI_MASK_XYZW);
   }
   for (uint32 r = 0; r < 3; r++) {
      out[r] = ZNGIEmit_DeclareOutputAt(e, kRegs[r].semantic, kRegs[r].index, r, ZNGI_MASK_XYZW);
   }
   for (uint32 r = 0; r < 3; r++) {
      ZNGIEmit_MOV(e, out[r], in[r]);
   }
   return End(e);
}


ZNGIProgram *
ZNGIShaders_ScaleOffsetVS(void)
{
   // The coordinate becomes (coord * CONST[0].xy + CONST[1].xy) * CONST[0].zw. With coord (1,
   // 0.5), CONST[0] = (2, 2, 0.5, 0.25) and CONST[1].xy = (1, 1), the sum is (3, 2) and the output
   // (1.5, 0.5). Inputs 0 and 1 are the ones a two-element layout feeds.
   const uint32 xy = ZNGI_MASK_X | ZNGI_MASK_Y;
   ZNGIEmitter *e = Begin(ZNGI_KIND_VERT);
   ZNGIOperand pos = ZNGIEmit_DeclareVSInput(e, 0, ZNGI_SEM_POSITION, 0, xy);
   ZNGIOperand coord = ZNGIEmit_DeclareVSInput(e, 1, ZNGI_SEM_GENERIC, 0, xy);
   ZNGIOperand outPos = ZNGIEmit_DeclareOutput(e, ZNGI_SEM_POSITION, 0, ZNGI_MASK_XYZW);
   ZNGIOperand outCoord = Masked(ZNGIEmit_DeclareOutput(e, ZNGI_SEM_GENERIC, 0, xy), xy);
   ZNGIOperand c0 = ZNGIEmit_ConstRegister(e, 0);
   ZNGIOperand c1 = ZNGIEmit_ConstRegister(e, 1);
   ZNGIOperand r0 = ZNGIEmit_NewTemp(e);
   ZNGIEmit_MOV(e, outPos, pos);
   ZNGIEmit_MAD(e, Masked(r0, xy), coord, c0, c1);
   // The swizzle brings the second scale, stored in z and w, to the x and y that are written.
   ZNGIEmit_MUL(e, outCoord, r0, Sw(c0, "zwxx"));
   return End(e);
}


namespace {

// Describes n consecutive float4 values per vertex, 16 bytes each, so three elements sit at
// offsets 0, 16 and 32. Element i feeds input register i, which is how the vertex shaders number
// their inputs. The layout is allocated for the caller, and n must fit the elements array; 2 and 3
// are used here.
ZNGIVertexLayout *
PackedFloat4Layout(uint32 n)
{
   ZNGIVertexLayout *layout =
      (ZNGIVertexLayout *)QELMM_SafeCalloc(QELMMPool_Shim3DContext, 1, sizeof *layout);
   for (uint32 i = 0; i < n; i++) {
      ZNGIVertexElement *el = &layout->elements[i];
      el->inputSlot = 0;
      el->byteOffset = 16 * i;
      el->format = SVGA3D_R32G32B32A32_FLOAT;
      el->perInstance = 0;
      el->stepRate = 0;
      el->inputRegister = i;
   }
   layout->numElements = (uint8)n;
   layout->fromGuest = 0;
   return layout;
}

}  // namespace

ZNGIVertexLayout *ZNGIShaders_Layout3(void) { return PackedFloat4Layout(3); }
ZNGIVertexLayout *ZNGIShaders_Layout2(void) { return PackedFloat4Layout(2); }


/*
 * Resolve, change-map and ClearType blend shaders.
 */

ZNGIProgram *
ZNGIShaders_ResolvePS(void)
{
   // Averages the samples of a pixel. The sample count is read at run time, so one program serves
   // any count. r[0].x holds the count, r[1].x the sample index, r[2] the pixel, r[3] the sum and
   // r[4] the loaded texel.
   ZNGIEmitter *e = Begin(ZNGI_KIND_FRAG);
   ZNGIOperand pos = PositionInput(e);
   ZNGIOperand res = TypedResource(e, 0, ZNGI_RESDIM_2DMS, ZNGI_RET_FLOAT);
   ZNGIOperand out = ColorOutput(e, 0);
   ZNGIOperand r[5];
   for (ZNGIOperand &t : r) {
      t = ZNGIEmit_NewTemp(e);
   }
   const uint32 x = ZNGI_MASK_X;
   // A 2DMS texture has neither mip levels nor layers, so x and y are enough for the load.
   ZNGIEmit_F2I(e, Masked(r[2], ZNGI_MASK_X | ZNGI_MASK_Y), pos);
   ZNGIEmit_SAMPLE_INFO(e, Masked(r[0], x), res);
   ZNGIEmit_MOV(e, r[3], ZNGIEmit_ImmFloat1(e, 0.0f));
   ZNGIEmit_MOV(e, Masked(r[1], x), ImmInt1(e, 0));
   // The loop tests at its end, so sample 0 is read in any case. With 4 samples the index runs
   // from 0 to 3; it then becomes 4, 4 < 4 gives zero, and BREAKC leaves on zero.
   Op(e, ZNGI_OP_BGNLOOP, {}, {});
   ZNGIEmit_LOAD_MS(e, r[4], r[2], res, r[1]);
   ZNGIEmit_ADD(e, r[3], r[3], r[4]);
   ZNGIEmit_UADD(e, Masked(r[1], x), r[1], ImmInt1(e, 1));
   // The texel is already part of the sum, so its register is free to hold the loop condition.
   Op(e, ZNGI_OP_USLT, {Masked(r[4], x)}, {r[1], r[0]});
   Op(e, ZNGI_OP_BREAKC, {}, {Condition(Sw(r[4], "xxxx"), FALSE)});
   Op(e, ZNGI_OP_ENDLOOP, {}, {});
   // The count served as an integer in the loop and has to be a float for the division.
   ZNGIEmit_I2F(e, Masked(r[0], x), r[0]);
   ZNGIEmit_DIV(e, out, r[3], Sw(r[0], "xxxx"));
   return End(e);
}


ZNGIProgram *
ZNGIShaders_ChangeMapComparePS(void)
{
   // Compares two textures at the coordinate and at three neighbours, one step of CONST[0].zw to
   // the right, down and diagonally. The output's x is 1.0 if a colour channel differs at one of
   // the four places, and 0 otherwise; alpha is ignored.
   static const float kOffsets[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
   const uint32 xyz = ZNGI_MASK_X | ZNGI_MASK_Y | ZNGI_MASK_Z;
   auto [e, coord, out, samp0] = BeginTexCoordPS();
   ZNGIOperand samp1 = ZNGIEmit_DeclareSampler(e, 1);
   ZNGIOperand c0 = ZNGIEmit_ConstRegister(e, 0);
   ZNGIOperand r[6];
   for (ZNGIOperand &t : r) {
      t = ZNGIEmit_NewTemp(e);
   }
   ZNGIEmit_MOV(e, r[5], ZNGIEmit_ImmFloat1(e, 0.0f));
   for (uint32 i = 0; i < 4; i++) {
      ZNGIOperand o = i == 0 ? ZNGIEmit_ImmFloat1(e, 0.0f)
                             : ZNGIEmit_ImmFloat4(e, kOffsets[i][0], kOffsets[i][1], 0.0f, 0.0f);
      ZNGIEmit_MAD(e, Masked(r[0], ZNGI_MASK_X | ZNGI_MASK_Y), Sw(c0, "zwxx"), o, coord);
      ZNGIShaders_Sample(e, ZNGI_RESDIM_2D, Masked(r[1], xyz), r[0], samp0);
      ZNGIShaders_Sample(e, ZNGI_RESDIM_2D, Masked(r[2], xyz), r[0], samp1);
      // NE sets all bits of a channel that differs, so the results of the four places can be
      // gathered with OR.
      Op(e, ZNGI_OP_NE, {Masked(r[3], xyz)}, {r[1], r[2]});
      // The first place initialises the collected mask; an OR with the register's earlier content
      // would be undefined.
      if (i == 0) {
         ZNGIEmit_MOV(e, r[4], r[3]);
      } else {
         ZNGIEmit_OR(e, r[4], r[4], r[3]);
      }
   }
   ZNGIEmit_OR(e, r[5], Sw(r[4], "xxxx"), Sw(r[4], "yyyy"));
   // Only x also takes in the blue channel, so a reader of this map has to look at x.
   ZNGIEmit_OR(e, Masked(r[5], ZNGI_MASK_X), Sw(r[5], "xxxx"), Sw(r[4], "zzzz"));
   /* The bits of 1.0 where the mask is all ones. */
   ZNGIEmit_AND(e, out, r[5], ZNGIEmit_ImmFloat1(e, 1.0f));
   return End(e);
}


ZNGIProgram *
ZNGIShaders_ChangeMapPackPS(void)
{
   // Packs eight neighbouring 4 x 4 groups of flags, 32 columns by 4 rows, into the eight bits of
   // one output value. Group b has the weight 2^b / 255, so changes in groups 0 and 3 alone give
   // (1 + 8) / 255, which is stored as 9 in an 8-bit normalised target.
   auto [e, coord, out, samp] = BeginTexCoordPS();
   ZNGIOperand c0 = ZNGIEmit_ConstRegister(e, 0);
   ZNGIOperand r[4];
   for (ZNGIOperand &t : r) {
      t = ZNGIEmit_NewTemp(e);
   }
   const uint32 x = ZNGI_MASK_X;
   ZNGIEmit_MOV(e, r[1], ZNGIEmit_ImmFloat1(e, 0.0f));
   ZNGIEmit_MOV(e, r[3], ZNGIEmit_ImmFloat1(e, 0.0f));
   ZNGIEmit_MOV(e, r[2], ZNGIEmit_ImmFloat1(e, 0.0f));
   for (uint32 b = 0; b < 8; b++) {
      /* Four bilinear taps on texel corners cover a 4 x 4 group of flags. */
      const float s[4][2] = {{4.0f * b, 0}, {4.0f * b, 2}, {4.0f * b + 2, 0}, {4.0f * b + 2, 2}};
      for (uint32 i = 0; i < 4; i++) {
         // Tap offsets are counted in texels and scaled by CONST[0].zw. Only x and y are written,
         // so z and w keep the zeros set at the start.
         ZNGIEmit_MAD(e, Masked(r[1], ZNGI_MASK_X | ZNGI_MASK_Y), ImmFloat2(e, s[i][0], s[i][1]),
                      Sw(c0, "zwxx"), coord);
         ZNGIShaders_Sample(e, ZNGI_RESDIM_2D, Masked(r[0], x), r[1], samp);
         // A tap that sees one set flag among its four texels returns 0.25; times 256 that is 64,
         // and the MIN below brings it back to 1. The group thus counts as changed whether one
         // flag is set or all of them.
         ZNGIEmit_MAD(e, Masked(r[2], x), Sw(r[0], "xxxx"), ZNGIEmit_ImmFloat1(e, 256.0f), r[2]);
      }
      ZNGIEmit_MIN(e, Masked(r[2], x), Sw(r[2], "xxxx"), ZNGIEmit_ImmFloat1(e, 1.0f));
      ZNGIEmit_MAD(e, Masked(r[3], x), Sw(r[2], "xxxx"),
                   ZNGIEmit_ImmFloat1(e, (float)(1u << b) / 255.0f), r[3]);
      // The next group must start from zero. After the last one the register is not read again.
      if (b < 7) {
         ZNGIEmit_MOV(e, r[2], ZNGIEmit_ImmFloat1(e, 0.0f));
      }
   }
   // The other components are cleared first, as only x receives the packed value.
   ZNGIEmit_MOV(e, out, ZNGIEmit_ImmFloat1(e, 0.0f));
   ZNGIEmit_MOV(e, Masked(out, x), r[3]);
   return End(e);
}


ZNGIProgram *
ZNGIShaders_ClearTypeBlendPS(uint32 useTable, uint32 tableChannel)
{
   // Blends a text colour over the pixels of sampler 0, with a separate coverage per channel read
   // from sampler 1. Without a table the blend is done directly on the stored values; with one it
   // is done in linear space. Alpha comes from sampler 0 either way.
   const uint32 xyz = ZNGI_MASK_X | ZNGI_MASK_Y | ZNGI_MASK_Z;
   auto [e, coord, out, samp0] = BeginTexCoordPS();
   ZNGIOperand samp1 = ZNGIEmit_DeclareSampler(e, 1);
   ZNGIOperand samp2{}, tableRes{};
   // Only the table variant declares a third sampler and texture, so the plain one runs with two
   // bound.
   if (useTable != 0) {
      samp2 = ZNGIEmit_DeclareSampler(e, 2);
      tableRes = TypedResource(e, 2, ZNGI_RESDIM_2D, ZNGI_RET_FLOAT);
   }
   ZNGIOperand c0 = ZNGIEmit_PSConstant(e, STATEREF_CONST_FLOAT, 0);
   ZNGIOperand c1 = ZNGIEmit_PSConstant(e, STATEREF_CONST_FLOAT, 1);

   ZNGIOperand src = ZNGIEmit_NewTemp(e);
   ZNGIOperand coverageCoord = ZNGIEmit_NewTemp(e);
   ZNGIOperand coverage = ZNGIEmit_NewTemp(e);
   ZNGIShaders_Sample(e, ZNGI_RESDIM_2D, src, coord, samp0);
   // The coverage texture has its own mapping: CONST[1].xy scales the coordinate and zw shifts it.
   ZNGIEmit_MAD(e, coverageCoord, coord, c1, Sw(c1, "zwzw"));
   ZNGIShaders_Sample(e, ZNGI_RESDIM_2D, coverage, coverageCoord, samp1);

   if (useTable == 0) {
      /* Coverage x where the source is below the colour, y elsewhere. */
      ZNGIOperand below = ZNGIEmit_NewTemp(e);
      ZNGIOperand cov = ZNGIEmit_NewTemp(e);
      ZNGIOperand diff = ZNGIEmit_NewTemp(e);
      ZNGIOperand blend = ZNGIEmit_NewTemp(e);
      // The choice is made per channel. A source of 0.2 under a colour of 0.8 is below it and
      // takes coverage x; with x = 0.5 the result is 0.2 + 0.6 * 0.5 = 0.5.
      ZNGIEmit_LT(e, below, src, c0);
      ZNGIEmit_MOVC(e, cov, below, Sw(coverage, "xxxx"), Sw(coverage, "yyyy"));
      ZNGIEmit_SUB(e, diff, c0, src);
      ZNGIEmit_MAD(e, blend, diff, cov, src);
      ZNGIEmit_MOV(e, Masked(out, xyz), blend);
   } else {
      /* Through the table's linear space and back; coverage 0 and 1 exact. */
      ZNGIOperand c2 = ZNGIEmit_PSConstant(e, STATEREF_CONST_FLOAT, 2);
      ZNGIOperand c3 = ZNGIEmit_PSConstant(e, STATEREF_CONST_FLOAT, 3);
      ZNGIOperand linear = ZNGIEmit_NewTemp(e);
      ZNGIOperand diff = ZNGIEmit_NewTemp(e);
      ZNGIOperand blend = ZNGIEmit_NewTemp(e);
      ZNGIOperand back = ZNGIEmit_NewTemp(e);
      ZNGIOperand full = ZNGIEmit_NewTemp(e);
      ZNGIOperand none = ZNGIEmit_NewTemp(e);
      ZNGIOperand tinted = ZNGIEmit_NewTemp(e);
      // Only the source passes through table 0, so CONST[0] has to hold the text colour in linear
      // form already. Table 1 then brings the blend back. CONST[3].x selects the row for both
      // lookups.
      ZNGIShaders_LookupColorTable(Masked(linear, xyz), e, 0, tableChannel, src, c3, tableRes,
                                   samp2);
      ZNGIEmit_SUB(e, diff, c0, linear);
      ZNGIEmit_MAD(e, blend, diff, coverage, linear);
      ZNGIShaders_LookupColorTable(Masked(back, xyz), e, 1, tableChannel, blend, c3, tableRes,
                                   samp2);
      // A round trip through the tables can shift a value slightly. Full coverage therefore writes
      // CONST[2] directly, and zero coverage writes the source itself, so pixels the text does not
      // touch stay exactly as they were.
      ZNGIEmit_EQ(e, full, coverage, ZNGIEmit_ImmFloat1(e, 1.0f));
      ZNGIEmit_MOVC(e, tinted, full, c2, back);
      ZNGIEmit_EQ(e, none, coverage, ZNGIEmit_ImmFloat1(e, 0.0f));
      ZNGIEmit_MOVC(e, Masked(out, xyz), none, src, tinted);
   }
   ZNGIEmit_MOV(e, Masked(out, ZNGI_MASK_W), src);
   return End(e);
}


/*
 * Palette, supersampling and colour-key blits.
 */

ZNGIProgram *
ZNGIShaders_PaletteLookupPS(void)
{
   // Sampler 0 delivers the palette index in x and sampler 1 holds the palette.
   auto [e, coord, out, samp0] = BeginTexCoordPS();
   ZNGIOperand samp1 = ZNGIEmit_DeclareSampler(e, 1);
   ZNGIOperand r0 = ZNGIEmit_NewTemp(e);
   ZNGIShaders_Sample(e, ZNGI_RESDIM_2D, r0, coord, samp0);
   /* (index, 0.5): the middle of a one-row palette. */
   ZNGIEmit_MOV(e, Masked(r0, ZNGI_MASK_Y | ZNGI_MASK_Z | ZNGI_MASK_W),
                ZNGIEmit_ImmFloat4(e, 0.5f, 0.5f, 0.0f, 0.0f));
   ZNGIShaders_Sample(e, ZNGI_RESDIM_2D, out, r0, samp1);
   return End(e);
}


ZNGIProgram *
ZNGIShaders_Supersample8PS(void)
{
   /* In units of CONST[0].xy; every row and column of an 8 x 8 grid once. */
   static const float kTaps[8][2] = {
      {0.25f, -0.5f}, {-0.375f, -0.375f}, {0.0f, -0.25f}, {0.375f, -0.125f},
      {-0.25f, 0.0f}, {0.125f, 0.125f},   {-0.5f, 0.25f}, {-0.125f, 0.375f},
   };
   // Averages eight taps around the coordinate and writes the result as opaque.
   auto [e, coord, out, samp] = BeginTexCoordPS();
   ZNGIOperand c0 = ZNGIEmit_ConstRegister(e, 0);
   ZNGIOperand at = ZNGIEmit_NewTemp(e);
   ZNGIOperand tap = ZNGIEmit_NewTemp(e);
   ZNGIOperand sum = ZNGIEmit_NewTemp(e);
   ZNGIEmit_MOV(e, sum, ZNGIEmit_ImmFloat1(e, 0.0f));
   for (const auto &t : kTaps) {
      // The zeros in z and w leave those parts of the coordinate as they are.
      ZNGIEmit_MAD(e, at, c0, ZNGIEmit_ImmFloat4(e, t[0], t[1], 0.0f, 0.0f), coord);
      ZNGIShaders_Sample(e, ZNGI_RESDIM_2D, tap, at, samp);
      ZNGIEmit_ADD(e, sum, sum, tap);
   }
   // Eight taps of equal weight, so the sum is multiplied by 1/8.
   ZNGIEmit_MUL(e, sum, sum, ZNGIEmit_ImmFloat1(e, 0.125f));
   ZNGIEmit_MOV(e, Masked(out, ZNGI_MASK_X | ZNGI_MASK_Y | ZNGI_MASK_Z), sum);
   ZNGIEmit_MOV(e, Masked(out, ZNGI_MASK_W), ZNGIEmit_ImmFloat1(e, 1.0f));
   return End(e);
}


ZNGIProgram *
ZNGIShaders_ColorKeyBlitPS(void)
{
   // The key is tested on sampler 1 at the second coordinate, while the colour written comes from
   // sampler 0 at the first, so the two can be different textures or places. The vertex shader
   // must therefore supply GENERIC 1 in register 2, as ZNGIShaders_PassThroughVS does.
   auto [e, coord, out, samp0] = BeginTexCoordPS();
   ZNGIOperand testCoord = TexCoordInput(e, 1, 2);
   ZNGIOperand samp1 = ZNGIEmit_DeclareSampler(e, 1);
   ZNGIOperand key = ZNGIEmit_ConstRegister(e, 0);
   ZNGIOperand tolerance = ZNGIEmit_ConstRegister(e, 1);
   ZNGIOperand r0 = ZNGIEmit_NewTemp(e);
   ZNGIShaders_Sample(e, ZNGI_RESDIM_2D, r0, testCoord, samp1);
   StateFFPTrans_EmitColorKeyTest(e, FALSE, r0, key, tolerance);
   ZNGIShaders_Sample(e, ZNGI_RESDIM_2D, out, coord, samp0);
   return End(e);
}


/*
 * Video format conversion.
 */

namespace {

/* Columns Y, Cb, Cr of the rows R, G, B; [pair][unit luma]. */
const float kYCbCrToRGB[2][2][3][3] = {
   {{{1.164363f, 0.0f, 1.596027f}, {1.164363f, -0.391762f, -0.812968f}, {1.164363f, 2.017232f, 0.0f}},
    {{1.0f, 0.0f, 1.402f}, {1.0f, -0.344f, -0.714f}, {1.0f, 1.772f, 0.0f}}},
   {{{1.164f, 0.0f, 1.596f}, {1.164f, -0.204f, -0.161f}, {1.164f, 2.017f, 0.0f}},
    {{1.0f, 0.0f, 1.57f}, {1.0f, -0.187f, -0.467f}, {1.0f, 1.856f, 0.0f}}},
};

// The single-plane targets R8 and R8G8 are not listed, because ZNGIShaders_FormatConvertPS writes
// them without the colour matrix.
Bool
IsRGBConvertTarget(uint32 format)
{
   switch (format) {
   case SVGA3D_A8R8G8B8:
   case SVGA3D_R8G8B8A8_UNORM:
   case SVGA3D_R8G8B8A8_UNORM_SRGB:
   case SVGA3D_R10G10B10_XR_BIAS_A2_UNORM:
   case SVGA3D_B8G8R8A8_UNORM_SRGB:
   case SVGA3D_B8G8R8X8_UNORM_SRGB:
   case SVGA3D_R16G16B16A16_FLOAT:
   case SVGA3D_R10G10B10A2_UNORM:
   case SVGA3D_B8G8R8A8_UNORM:
   case SVGA3D_B8G8R8X8_UNORM:
      return TRUE;
   default:
      return FALSE;
   }
}

/* The sampling position snapped to the centre of a cell of one field. */
ZNGIOperand
FieldPosition(ZNGIEmitter *e, const ZNGIFormatConvertKey *key, ZNGIOperand coord)
{
   // Both axes use the same scale n. Take a y that scales to 5.5: minus 0.5 and truncated it is
   // row 5. For the even field it becomes 4 and is sampled at 4.5 / n; for the odd field it stays
   // 5 and is sampled at 5.5 / n.
   float n = (float)key->fieldScale;
   ZNGIOperand p = ZNGIEmit_NewTemp(e);
   ZNGIOperand q = ZNGIEmit_NewTemp(e);
   ZNGIEmit_MOV(e, p, coord);
   ZNGIEmit_MUL(e, p, p, ZNGIEmit_ImmFloat4(e, n, n, 1.0f, 1.0f));
   ZNGIEmit_ADD(e, p, p, ZNGIEmit_ImmFloat4(e, -0.5f, -0.5f, 0.0f, 0.0f));
   ZNGIEmit_F2I(e, p, p);
   if (key->evenField == 1) {
      // Clearing the lowest bit gives the even row and setting it the odd one. The operands for
      // the other components change nothing, so just y is moved to the field.
      ZNGIEmit_AND(e, p, p, ImmInt4(e, -1, -2, -1, -1));
   } else {
      ZNGIEmit_OR(e, p, p, ImmInt4(e, 0, 1, 0, 0));
   }
   ZNGIEmit_I2F(e, q, p);
   ZNGIEmit_ADD(e, q, q, ZNGIEmit_ImmFloat4(e, 0.5f, 0.5f, 0.0f, 0.0f));
   float inv = 1.0f / n;
   ZNGIEmit_MUL(e, q, q, ZNGIEmit_ImmFloat4(e, inv, inv, 1.0f, 1.0f));
   return q;
}

/* c.xyz = linear c encoded for an sRGB target. */
void
EncodeSRGB(ZNGIEmitter *e, ZNGIOperand c)
{
   const uint32 xyz = ZNGI_MASK_X | ZNGI_MASK_Y | ZNGI_MASK_Z;
   ZNGIOperand s = ZNGIEmit_NewTemp(e);
   ZNGIOperand ex = ZNGIEmit_NewTemp(e);
   ZNGIOperand l = ZNGIEmit_NewTemp(e);
   // Both branches of the curve are computed and the mask picks one per channel. The linear value
   // 0.002 takes the straight part and gives 0.02584; 0.5 takes the power part and gives about
   // 0.735. c is replaced last because the earlier steps still read it, and its w is left alone.
   ZNGIEmit_GE(e, Masked(s, xyz), ZNGIEmit_ImmFloat1(e, 0.0031308f), c);
   ZNGIEmit_POW(e, Masked(ex, xyz), c, ZNGIEmit_ImmFloat1(e, 0.41666f));
   ZNGIEmit_MAD(e, Masked(ex, xyz), ex, ZNGIEmit_ImmFloat1(e, 1.055f),
                ZNGIEmit_ImmFloat1(e, -0.055f));
   ZNGIEmit_MUL(e, Masked(l, xyz), c, ZNGIEmit_ImmFloat1(e, 12.92f));
   ZNGIEmit_MOVC(e, Masked(c, xyz), s, l, ex);
}

}  // namespace


ZNGIProgram *
ZNGIShaders_FormatConvertPS(const ZNGIFormatConvertKey *key)
{
   // Works in two stages. The source format decides how the sample is sorted into yuva, with Y in
   // x, Cb in y, Cr in z and alpha in w; the target format then decides what is made of it. A new
   // source format thus only has to fill yuva in that order.
   ASSERT(key->dstFormat <= SVGA3D_FORMAT_MAX - 1);
   auto [e, coord, out, samp0] = BeginTexCoordPS();
   ZNGIOperand pixel{};
   // Only the packed format, with two luma values per texel, needs to know the pixel column.
   if (key->srcFormat == SVGA3D_R8G8B8A8_UNORM) {
      pixel = PositionInput(e);
   }

   ZNGIOperand at = key->fieldMode != 0 ? FieldPosition(e, key, coord) : coord;
   ZNGIOperand t = ZNGIEmit_NewTemp(e);
   ZNGIOperand yuva = ZNGIEmit_NewTemp(e);
   ZNGIShaders_Sample(e, ZNGI_RESDIM_2D, t, at, samp0);

   Bool ycbcr = TRUE;
   switch (key->srcFormat) {
   case SVGA3D_R8G8B8A8_UNORM: {
      /* (Y0, Cb, Y1, Cr): Y by the parity of the pixel column. */
      ZNGIEmit_MOV(e, Masked(yuva, ZNGI_MASK_Y | ZNGI_MASK_Z), Sw(t, "xywz"));
      ZNGIOperand even = Masked(ZNGIEmit_NewTemp(e), ZNGI_MASK_X);
      // The column is truncated and reduced to its lowest bit: 6.5 gives 6 and then 0, which is
      // even and picks Y0 from x. Column 7 gives 1 and picks Y1 from z.
      ZNGIEmit_F2I(e, even, Sw(pixel, "xxxx"));
      ZNGIEmit_AND(e, even, Sw(even, "xxxx"), ImmInt1(e, 1));
      Op(e, ZNGI_OP_USEQ, {even}, {Sw(even, "xxxx"), ImmInt1(e, 0)});
      ZNGIEmit_MOVC(e, Masked(yuva, ZNGI_MASK_X), Sw(even, "xxxx"), t, Sw(t, "zxyw"));
      break;
   }
   case SVGA3D_G8R8_G8B8_UNORM:
      // This format delivers luma in green, with Cb in red and Cr in blue.
      ZNGIEmit_MOV(e, yuva, Sw(t, "yxzw"));
      break;
   case SVGA3D_R8_UNORM: {
      /* The CbCr plane is read at the unadjusted coordinate. */
      ZNGIEmit_MOV(e, yuva, t);
      ZNGIOperand samp1 = ZNGIEmit_DeclareSampler(e, 1);
      ZNGIOperand u = ZNGIEmit_NewTemp(e);
      ZNGIShaders_Sample(e, ZNGI_RESDIM_2D, u, coord, samp1);
      // The second plane has Cb in x and Cr in y, and the swizzle moves them to y and z. The luma
      // copied before stays in x.
      ZNGIEmit_MOV(e, Masked(yuva, ZNGI_MASK_Y | ZNGI_MASK_Z), Sw(u, "zxyw"));
      break;
   }
   case SVGA3D_AYUV:
      // The sample arrives with Cr in x, Cb in y and Y in z, so swapping x and z gives the common
      // order.
      ZNGIEmit_MOV(e, yuva, Sw(t, "zyxw"));
      break;
   case SVGA3D_B8G8R8A8_UNORM_SRGB:
   case SVGA3D_B8G8R8X8_UNORM_SRGB:
   case SVGA3D_B8G8R8A8_UNORM:
   case SVGA3D_B8G8R8X8_UNORM:
      ZNGIEmit_MOV(e, yuva, t);
      // These sources are RGB already and must skip the matrix below.
      ycbcr = FALSE;
      break;
   default:
      NOT_IMPLEMENTED();
   }

   if (IsRGBConvertTarget(key->dstFormat)) {
      if (ycbcr) {
         // Bit 2 of streamColorSpace picks the matrix pair and bit 1 of outputColorSpace the
         // member of it. The values 4 and 0 select [1][0], whose luma factor is 1.164.
         const float (*m)[3] =
            kYCbCrToRGB[(key->streamColorSpace >> 2) & 1][(key->outputColorSpace >> 1) & 1];
         // Takes away the black level of luma and the midpoint of chroma before the matrix is
         // applied. With the luma factor 1.164363, a grey pixel of Y = 235/255 becomes 219/255 *
         // 1.164363, practically 1.0, in all three channels.
         ZNGIEmit_ADD(e, yuva, yuva,
                      ZNGIEmit_Negate(ZNGIEmit_ImmFloat4(e, 16.0f / 255.0f, 128.0f / 255.0f,
                                                         128.0f / 255.0f, 0.0f)));
         ZNGIOperand c = ZNGIEmit_NewTemp(e);
         // Each immediate is one column of the matrix, so the three instructions add up the shares
         // of Y, Cb and Cr. Their w is 0, which the alpha step below relies on.
         ZNGIEmit_MUL(e, c, ZNGIEmit_ImmFloat4(e, m[0][0], m[1][0], m[2][0], 0.0f),
                      Sw(yuva, "xxxx"));
         ZNGIEmit_MAD(e, c, ZNGIEmit_ImmFloat4(e, m[0][1], m[1][1], m[2][1], 0.0f),
                      Sw(yuva, "yyyy"), c);
         ZNGIEmit_MAD(e, c, ZNGIEmit_ImmFloat4(e, m[0][2], m[1][2], m[2][2], 0.0f),
                      Sw(yuva, "zzzz"), c);
         if ((SVGA3dSurface_LookupFormat(key->dstFormat)->blockDesc & BLOCK_SRGB) != 0) {
            EncodeSRGB(e, c);
         }
         // AYUV is the one YCbCr source whose own alpha is passed on. The others get 0 + 1 in w
         // and come out opaque.
         if (key->srcFormat == SVGA3D_AYUV) {
            ZNGIEmit_MOV(e, Masked(out, ZNGI_MASK_X | ZNGI_MASK_Y | ZNGI_MASK_Z), c);
            ZNGIEmit_MOV(e, Masked(out, ZNGI_MASK_W), yuva);
         } else {
            ZNGIEmit_ADD(e, out, c, ZNGIEmit_ImmFloat4(e, 0.0f, 0.0f, 0.0f, 1.0f));
         }
      } else {
         ZNGIEmit_MOV(e, out, yuva);
      }
   } else if (key->dstFormat == SVGA3D_R8G8_UNORM) {
      // A chroma plane: Cb and Cr move to x and y, the two channels the target stores.
      ZNGIEmit_MOV(e, out, Sw(yuva, "yzxw"));
   } else if (key->dstFormat == SVGA3D_R8_UNORM) {
      // A luma plane: Y is already in x, the one channel the target stores.
      ZNGIEmit_MOV(e, out, yuva);
   } else {
      NOT_IMPLEMENTED();
   }
   return End(e);
}


/*
 * Wide lines and tessellation.
 */

ZNGIEmitter *
ZNGIShaders_BeginWideLineGS(uint32 inputPrimitive, uint32 maxOutputVertices,
                            const ZNGISigEntry *entries, uint32 count,
                            ZNGIWideLineContext *context)
{
   // Starts a geometry shader that passes all signature entries through, and fills the context the
   // edge functions work with. The position must be the last entry, because the code that emits
   // vertices copies all entries before it and computes the last one itself.
   ZNGIEmitter *e = Begin(ZNGI_KIND_GEOM);
   ASSERT(count >= 1);
   context->lastEntry = count - 1;
   ASSERT(context->lastEntry < ZNGIEMIT_MAX_SIGNATURE);
   const ZNGISigEntry &pos = entries[context->lastEntry];
   ASSERT(pos.semantic == ZNGI_SEM_POSITION && pos.semanticIndex == 0 &&
          pos.mask == ZNGI_MASK_XYZW);
   UNUSED_PARAM(pos);

   ZNGIEmit_SetGSInputPrimitive(e, inputPrimitive);
   ZNGIEmit_SetGSOutputPrimitive(e, ZNGI_TOPO_TRIANGLE_STRIP, 0);
   ZNGIEmit_SetGSMaxOutputVertices(e, maxOutputVertices);
   for (uint32 i = 0; i < count; i++) {
      const ZNGISigEntry &s = entries[i];
      ZNGIOperand in = ZNGIEmit_DeclareGSInput(e, s.reg, s.semantic, s.semanticIndex, s.mask,
                                               inputPrimitive + 1);
      // Geometry inputs are indexed by vertex as well as register. Vertex 0 is just the start
      // value; SelectVertex changes it.
      in.indexDims = 2;
      in.index1 = 0;
      context->inputs[i] = in;
      /* Every output is written whole, whatever the signature's mask. */
      context->outputs[i] =
         Masked(ZNGIEmit_DeclareOutputAt(e, s.semantic, s.semanticIndex, s.reg, s.mask),
                ZNGI_MASK_XYZW);
   }
   ZNGIEmit_DeclareConstantBuffer(e, 0, 1);
   context->cb = ConstantBuffer(0, 0);
   return e;
}


namespace {

/* The scratch temporaries of one edge, released together. */
struct EdgeTemps {
   explicit EdgeTemps(ZNGIEmitter *emitter) : e(emitter)
   {
      for (ZNGIOperand &op : t) {
         op = ZNGIEmit_NewTemp(e);
      }
   }
   // The registers go back to the emitter when an expand function returns, so the next edge can
   // reuse them.
   ~EdgeTemps()
   {
      for (uint32 i = 4; i-- > 0;) {
         ZNGIEmit_FreeTemp(e, t[i]);
      }
   }
   ZNGIEmitter *e;
   ZNGIOperand t[4];
};

/* Selects vertex v in every input operand of the context. */
ZNGIOperand
SelectVertex(ZNGIWideLineContext *context, uint32 v)
{
   // This changes the context itself: ZNGIShaders_EmitLineEndVertices reads its attributes from
   // the vertex chosen last. The position is returned as a copy, which keeps pointing at v after
   // another vertex is selected.
   for (uint32 i = 0; i <= context->lastEntry; i++) {
      context->inputs[i].index1 = (int32)v;
   }
   return context->inputs[context->lastEntry];
}

}  // namespace


// Emits the two corners at one end of a line, first base - offset and then base + offset. With
// base (2, 3) and offset (0, 1) they are (2, 2) and (2, 4). The vertex must have been chosen with
// SelectVertex beforehand.
void
ZNGIShaders_EmitLineEndVertices(ZNGIEmitter *e, ZNGIWideLineContext *context, ZNGIOperand base,
                                ZNGIOperand offset)
{
   const uint32 last = context->lastEntry;
   ZNGIOperand outPos = context->outputs[last];
   for (uint32 side = 0; side < 2; side++) {
      // Emitting a vertex leaves the output registers undefined, so the attributes are copied
      // again for the second corner.
      for (uint32 r = 0; r < last; r++) {
         ZNGIEmit_MOV(e, context->outputs[r], context->inputs[r]);
      }
      ZNGIOperand o = side == 0 ? ZNGIEmit_Negate(offset) : offset;
      ZNGIEmit_ADD(e, Masked(outPos, ZNGI_MASK_X | ZNGI_MASK_Y), base, o);
      // Only x and y are moved; z and w of the selected vertex are kept for depth and the
      // perspective divide.
      ZNGIEmit_MOV(e, Masked(outPos, ZNGI_MASK_Z | ZNGI_MASK_W), context->inputs[last]);
      ZNGIEmit_EMIT_STREAM(e, ZNGIEmit_MakeRegister(ZNGI_FILE_STREAM, 0));
   }
}


// Widens an edge straight along x or y, whichever is further from its own direction. pair[0] must
// hold the difference of the two ends after the divide by w. vertexPair names the first end in its
// low four bits and the second in the high ones, so 0x21 runs from vertex 1 to vertex 2.
// orientation, if given, supplies a sign in z.
void
ZNGIShaders_ExpandEdgeMajorAxis(ZNGIEmitter *e, ZNGIWideLineContext *context, uint8 vertexPair,
                                const ZNGIOperand *orientation)
{
   const uint32 xy = ZNGI_MASK_X | ZNGI_MASK_Y;
   EdgeTemps temps(e);
   auto [s, g, m, k] = temps.t;
   const ZNGIOperand &d = context->pair[0], &cb = context->cb;

   // Scaling by the constants' z and w lets the steepness be judged in their units and not in clip
   // space.
   ZNGIEmit_MUL(e, Masked(s, xy), d, Sw(cb, "zwzw"));
   /* g = (d.y < 0 ? 1 : -1, d.x < 0 ? -1 : 1). */
   ZNGIEmit_LT(e, Masked(g, xy), Sw(d, "yxxx"), ZNGIEmit_ImmFloat1(e, 0.0f));
   ZNGIEmit_MOVC(e, Masked(g, xy), Sw(g, "xyxx"), ZNGIEmit_ImmFloat4(e, 1.0f, -1.0f, 1.0f, -1.0f),
                 ZNGIEmit_ImmFloat4(e, -1.0f, 1.0f, -1.0f, 1.0f));
   // The sign swaps the two corners at each end and so reverses the winding of the strip.
   if (orientation != NULL) {
      ZNGIEmit_MUL(e, Masked(g, xy), g, Sw(*orientation, "zzzz"));
   }
   /* m.x for lines steeper than 45 degrees, m.y for the others. */
   ZNGIEmit_LT(e, Masked(m, ZNGI_MASK_X), ZNGIEmit_Abs(Sw(s, "xxxx")), ZNGIEmit_Abs(Sw(s, "yyyy")));
   Op(e, ZNGI_OP_NOT, {Masked(m, ZNGI_MASK_Y)}, {Sw(m, "xxxx")});
   ZNGIEmit_AND(e, Masked(m, xy), m, cb);
   ZNGIEmit_MUL(e, Masked(m, xy), m, g);

   const uint32 ends[2] = {vertexPair & 0xFu, (uint32)vertexPair >> 4};
   for (uint32 v : ends) {
      ZNGIOperand pos = SelectVertex(context, v);
      // The offset is meant for positions after the divide by w, but vertices are emitted before
      // it. Multiplying by w cancels the divide: 0.01 at w = 2 is added as 0.02 and ends up as
      // 0.01 again.
      ZNGIEmit_MUL(e, Masked(k, xy), m, Sw(pos, "wwww"));
      ZNGIShaders_EmitLineEndVertices(e, context, pos, k);
   }
}


// Widens an edge at right angles to its direction and also lengthens it at both ends. The
// parameters are those of ZNGIShaders_ExpandEdgeMajorAxis, but pair[0] has to be the first end
// minus the second, as the lengthening depends on its sign.
void
ZNGIShaders_ExpandEdgePerpendicular(ZNGIEmitter *e, ZNGIWideLineContext *context,
                                    uint8 vertexPair, const ZNGIOperand *orientation)
{
   const uint32 xy = ZNGI_MASK_X | ZNGI_MASK_Y;
   EdgeTemps temps(e);
   auto [n, r, ext, k] = temps.t;
   const ZNGIOperand &cb = context->cb;

   /* The unit direction in pixel proportions. */
   ZNGIEmit_MUL(e, Masked(n, xy), context->pair[0], Sw(cb, "wzwz"));
   // Divides by the length: (3, 4) has the square 25, RSQ gives 0.2, and the unit direction is
   // (0.6, 0.8).
   Op(e, ZNGI_OP_DP2, {Masked(r, ZNGI_MASK_X)}, {n, n});
   ZNGIEmit_RSQ(e, Masked(r, ZNGI_MASK_X), r);
   ZNGIEmit_MUL(e, Masked(n, xy), n, Sw(r, "xxxx"));
   /* (end extension x, y, sideways offset x, y). */
   ZNGIEmit_MUL(e, ext, Sw(n, "xyyx"), Sw(cb, "zwxy"));
   if (orientation != NULL) {
      // Only the sideways half is turned; the extension along the line must not depend on which
      // way the triangle faces.
      ZNGIEmit_MUL(e, Masked(ext, ZNGI_MASK_Z | ZNGI_MASK_W), Sw(ext, "zwzw"),
                   Sw(*orientation, "zzzz"));
   }

   const uint32 ends[2] = {vertexPair & 0xFu, (uint32)vertexPair >> 4};
   for (uint32 i = 0; i < 2; i++) {
      ZNGIOperand pos = SelectVertex(context, ends[i]);
      ZNGIEmit_MUL(e, k, ext, Sw(pos, "wwww"));
      /* Each end moves outward on its own side. */
      ZNGIEmit_ADD(e, Masked(k, xy), pos, i == 0 ? k : ZNGIEmit_Negate(k));
      ZNGIShaders_EmitLineEndVertices(e, context, k, Sw(k, "zwzw"));
   }
}


namespace {

void
ExpandEdge(ZNGIEmitter *e, ZNGIWideLineContext *context, uint32 mode, uint8 vertexPair,
           const ZNGIOperand *orientation)
{
   if (mode == 0) {
      ZNGIShaders_ExpandEdgeMajorAxis(e, context, vertexPair, orientation);
   } else {
      ZNGIShaders_ExpandEdgePerpendicular(e, context, vertexPair, orientation);
   }
}

}  // namespace


ZNGIProgram *
ZNGIShaders_WideLineGS(const ZNGISigEntry *entries, uint32 count, uint32 mode)
{
   // Turns a line into one strip of four vertices, two at each end.
   const uint32 xy = ZNGI_MASK_X | ZNGI_MASK_Y;
   ZNGIWideLineContext context;
   ZNGIEmitter *e = ZNGIShaders_BeginWideLineGS(ZNGI_PRIM_LINE, 4, entries, count, &context);
   ASSERT(context.lastEntry == count - 1 && mode <= 1);
   ZNGIShaders_AllocTempPair(e, context.pair);
   ZNGIOperand t0 = context.pair[0], t1 = context.pair[1];
   // Both positions are divided by their own w before the subtraction, since a direction on the
   // screen exists only after the divide. The difference goes to pair[0], first end minus second,
   // as the expand functions expect.
   ZNGIOperand pos0 = SelectVertex(&context, 0);
   ZNGIEmit_DIV(e, Masked(t0, xy), pos0, Sw(pos0, "wwww"));
   ZNGIOperand pos1 = SelectVertex(&context, 1);
   ZNGIEmit_DIV(e, Masked(t1, xy), pos1, Sw(pos1, "wwww"));
   ZNGIEmit_SUB(e, Masked(t0, xy), t0, t1);
   // The pair 0x10 runs from vertex 0 to vertex 1. A single line has no facing, so no orientation
   // is passed.
   ExpandEdge(e, &context, mode, 0x10, NULL);
   ZNGIShaders_FreeTempPair(e, context.pair);
   return End(e);
}


ZNGIProgram *
ZNGIShaders_WireframeWideLineGS(const ZNGISigEntry *entries, uint32 count, uint32 mode)
{
   // Draws the outline of a triangle as three separate strips, which at four vertices each makes
   // the 12 declared below.
   const uint32 xy = ZNGI_MASK_X | ZNGI_MASK_Y;
   ZNGIWideLineContext context;
   ZNGIEmitter *e = ZNGIShaders_BeginWideLineGS(ZNGI_PRIM_TRIANGLE, 12, entries, count, &context);
   ASSERT(mode <= 1);
   ZNGIShaders_AllocTempPair(e, context.pair);
   ZNGIOperand q[3], edge[3];
   for (uint32 v = 0; v < 3; v++) {
      q[v] = ZNGIEmit_NewTemp(e);
      ZNGIShaders_DivideXYByW(e, q[v], SelectVertex(&context, v));
   }
   // Each edge is its first end minus its second, wrapping around at the end: edge[2] is q[2] -
   // q[0].
   for (uint32 v = 0; v < 3; v++) {
      edge[v] = ZNGIEmit_NewTemp(e);
      ZNGIEmit_SUB(e, edge[v], q[v], q[(v + 1) % 3]);
   }
   /* o.z = -1 for a negative cross product e2 x e0, else +1. */
   ZNGIOperand c = ZNGIEmit_NewTemp(e);
   ZNGIOperand o = ZNGIEmit_NewTemp(e);
   ZNGIOperand oz = Masked(o, ZNGI_MASK_Z);
   // For the corners (0, 0), (1, 0) and (0, 1), edge[2] is (0, 1) and edge[0] is (-1, 0), so the
   // cross product is 0 - (-1) = 1 and o.z is +1. A triangle without area gives 0, which also
   // counts as +1.
   ZNGIEmit_MUL(e, Masked(c, xy), edge[2], Sw(edge[0], "yxyx"));
   ZNGIEmit_SUB(e, oz, Sw(c, "xxxx"), Sw(c, "yyyy"));
   ZNGIEmit_LT(e, oz, Sw(o, "zzzz"), ZNGIEmit_ImmFloat1(e, 0.0f));
   ZNGIEmit_MOVC(e, oz, Sw(o, "zzzz"), ZNGIEmit_ImmFloat4(e, 0.0f, 0.0f, -1.0f, 0.0f),
                 ZNGIEmit_ImmFloat4(e, 0.0f, 0.0f, 1.0f, 0.0f));

   // The order must match edge[]: 0 to 1, 1 to 2 and 2 to 0, with the first end in the low four
   // bits.
   static const uint8 kEdges[3] = {0x10, 0x21, 0x02};
   for (uint32 i = 0; i < 3; i++) {
      // Without the cut, the strips of neighbouring edges would be joined by stray triangles.
      if (i > 0) {
         ZNGIEmit_CUT_STREAM(e, ZNGIEmit_MakeRegister(ZNGI_FILE_STREAM, 0));
      }
      // The expand functions read the direction from pair[0], so it is loaded anew for each edge.
      ZNGIEmit_MOV(e, context.pair[0], edge[i]);
      ExpandEdge(e, &context, mode, kEdges[i], &o);
   }
   ZNGIEmit_FreeTemp(e, o);
   ZNGIEmit_FreeTemp(e, c);
   for (uint32 v = 3; v-- > 0;) {
      ZNGIEmit_FreeTemp(e, edge[v]);
      ZNGIEmit_FreeTemp(e, q[v]);
   }
   ZNGIShaders_FreeTempPair(e, context.pair);
   return End(e);
}


ZNGIProgram *
ZNGIShaders_PassThroughHS(void)
{
   static const uint32 kFactors[4] = {
      ZNGI_SEM_FINAL_TRI_INSIDE_TESSFACTOR, ZNGI_SEM_FINAL_TRI_U_EQ_0_EDGE_TESSFACTOR,
      ZNGI_SEM_FINAL_TRI_V_EQ_0_EDGE_TESSFACTOR, ZNGI_SEM_FINAL_TRI_W_EQ_0_EDGE_TESSFACTOR,
   };
   // Describes a triangle patch whose edge and inside factors are all 1, so the tessellator leaves
   // it as a single triangle.
   ZNGIEmitter *e = Begin(ZNGI_KIND_HULL);
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_DECLS);
   ZNGIEmit_SetInputControlPointCount(e, 3);
   ZNGIEmit_SetOutputControlPointCount(e, 3);
   ZNGIEmit_SetTessDomain(e, ZNGI_DOMAIN_TRI);
   ZNGIEmit_SetTessPartitioning(e, ZNGI_PART_INTEGER);
   ZNGIEmit_SetTessOutputPrimitive(e, ZNGI_TESSOUT_TRIANGLE_CW);
   /* No control-point phase: the three control points pass unchanged. */
   ZNGIEmit_BeginHSPhase(e, ZNGI_SECTION_HS_FORK_PHASE);
   ZNGIOperand out[4];
   for (uint32 k = 0; k < 4; k++) {
      // Each factor is a scalar in the x of its own register, 0 to 3.
      out[k] = Masked(ZNGIEmit_DeclareOutput(e, kFactors[k], k, ZNGI_MASK_X), ZNGI_MASK_X);
   }
   for (uint32 k = 0; k < 4; k++) {
      ZNGIEmit_MOV(e, out[k], ZNGIEmit_ImmFloat1(e, 1.0f));
   }
   Op(e, ZNGI_OP_RET, {}, {});
   return End(e);
}


ZNGIProgram *
ZNGIShaders_NullDS(void)
{
   // Declares the same triangle domain as ZNGIShaders_PassThroughHS, since the two stages have to
   // agree on it, and writes no output.
   ZNGIEmitter *e = Begin(ZNGI_KIND_DOMA);
   ZNGIEmit_SetTessDomain(e, ZNGI_DOMAIN_TRI);
   return End(e);
}


/*
 * The table of built-in pixel shaders.
 */

const ZNGIShaderGenerator ZNGIShaders_GeneratorTable[ZNGI_NUM_BUILTIN_SHADERS] = {
   ZNGIShaders_SolidColorPS_8,
   ZNGIShaders_SampleCopyPS_2D_0,
   ZNGIShaders_SampleCopyPS_2D_5,
   ZNGIShaders_SampleCopyPS_2D_1,
   ZNGIShaders_SampleCopyPS_CUBE_0,
   ZNGIShaders_PaletteLookupPS,
   ZNGIShaders_Supersample8PS,
   ZNGIShaders_ColorKeyBlitPS,
   ZNGIShaders_LoadMSCopyPS_2DMS_SINT,
   ZNGIShaders_LoadMSCopyPS_2DMS_UINT,
   ZNGIShaders_LoadMSCopyPS_2DMS_FLOAT,
   ZNGIShaders_LoadMSCopyPS_2DMSARRAY_SINT,
   ZNGIShaders_LoadMSCopyPS_2DMSARRAY_UINT,
   ZNGIShaders_LoadMSCopyPS_2DMSARRAY_FLOAT,
   ZNGIShaders_LoadMSDepthPS_2DMS,
   ZNGIShaders_LoadMSDepthPS_2DMSARRAY,
   ZNGIShaders_LoadMSStencilPS_2DMS,
   ZNGIShaders_LoadMSStencilPS_2DMSARRAY,
   ZNGIShaders_LoadCopyPS_SINT,
   ZNGIShaders_LoadCopyPS_UINT,
   ZNGIShaders_LoadCopyPS_FLOAT,
   /* Single-sample arrays: the same programs; layer 0 of the bound view. */
   ZNGIShaders_LoadCopyPS_SINT,
   ZNGIShaders_LoadCopyPS_UINT,
   ZNGIShaders_LoadCopyPS_FLOAT,
   ZNGIShaders_LoadDepthPS,
   ZNGIShaders_LoadDepthPS,
   ZNGIShaders_LoadStencilPS,
   ZNGIShaders_LoadStencilPS,
};
