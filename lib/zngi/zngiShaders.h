/*
 * zngiShaders.h --
 *
 *    The renderer's own shaders: fills, copies, texel and sample loads,
 *    depth and stencil copies, blits, resolves, change maps, ClearType
 *    blends, video format conversion, wide lines and a tessellation
 *    pass-through. None is stored: each generator writes a fresh ZNGI
 *    program through the emitter, so the built-in shaders take the same
 *    road to SPIR-V as the guest's.
 *
 *    A generator returns the words of a finished program (never NULL); the
 *    caller owns them and frees them with ZNGIEmit_FreeProgram once it has
 *    made its backend shader. Failures are internal errors and panic.
 *    Generators keep no state; they run on the caller's thread.
 *
 *    Notation of the comments below: IN[n], OUT[n], CONST[n], CB[slot][e],
 *    RES[n], SAMP[n] as the ZNGI dump prints them.
 */
#pragma once

#include "public/zngiEmit.h"

#include <cstddef>

/*
 * Built-in pixel shaders by number. Ids come in groups that callers index
 * arithmetically: a copy by loads takes LOAD_MS_COPY_2DMS_SINT (multisample
 * source) or LOAD_COPY_SINT, adds 3 for an array source and 0, 1 or 2 for a
 * SINT, UINT or FLOAT format; depth and stencil copies do the same.
 */
enum ZNGIBuiltinShaderId : uint32 {
   ZNGI_BUILTIN_SOLID_COLOR_8 = 0,
   ZNGI_BUILTIN_SAMPLE_COPY = 1,
   ZNGI_BUILTIN_SAMPLE_COPY_ALPHA_ONE = 2,
   ZNGI_BUILTIN_SAMPLE_COPY_SCALE_BIAS = 3,
   ZNGI_BUILTIN_SAMPLE_COPY_CUBE = 4,
   ZNGI_BUILTIN_PALETTE_LOOKUP = 5,
   ZNGI_BUILTIN_SUPERSAMPLE_8 = 6,
   ZNGI_BUILTIN_COLOR_KEY_BLIT = 7,
   ZNGI_BUILTIN_LOAD_MS_COPY_2DMS_SINT = 8,
   ZNGI_BUILTIN_LOAD_MS_COPY_2DMSARRAY_SINT = 11,
   ZNGI_BUILTIN_LOAD_MS_DEPTH_2DMS = 14,
   ZNGI_BUILTIN_LOAD_MS_STENCIL_2DMS = 16,
   ZNGI_BUILTIN_LOAD_COPY_SINT = 18,
   ZNGI_BUILTIN_LOAD_COPY_ARRAY_SINT = 21,
   ZNGI_BUILTIN_LOAD_DEPTH = 24,
   ZNGI_BUILTIN_LOAD_STENCIL = 26,
   ZNGI_NUM_BUILTIN_SHADERS = 28,
};

typedef ZNGIProgram *(*ZNGIShaderGenerator)(void);

/* One generator per built-in id; several ids share a program. */
extern const ZNGIShaderGenerator ZNGIShaders_GeneratorTable[ZNGI_NUM_BUILTIN_SHADERS];

/*
 * Vertex input layouts: the record the shim's element-layout table keeps
 * (built from guest elements, fromGuest 1) and the Vulkan command encoder
 * binds (its first numElements elements). Allocated zeroed from pool
 * Shim3DContext and freed there by its owner.
 */
#include "public/zngiVertexLayout.h"

/* What the video-blit conversion shader does; compared as 16 bytes. */
struct ZNGIFormatConvertKey {
   uint8 srcFormat;        /* view format of the source; 152 for AYUV */
   uint8 dstFormat;        /* view format of the destination */
   uint8 zero;
   uint8 evenField;        /* 1: even rows of the field grid, else odd */
   uint8 fieldMode;        /* non-zero: sample one field */
   uint8 streamColorSpace; /* bit 2: the second matrix pair */
   uint8 outputColorSpace; /* bit 1: the unit-luma matrix of the pair */
   uint8 unused7;
   uint32 fieldScale;      /* size of the field grid */
   uint8 unused12[4];
};
static_assert(sizeof(ZNGIFormatConvertKey) == 16);
static_assert(offsetof(ZNGIFormatConvertKey, fieldScale) == 8);

/*
 * Working record of one wide-line generation: CB[0][0], the last
 * signature entry (POSITION), each entry's output and its two-dimensional
 * input (index1 is the vertex, set per use) and a pair of temporaries
 * whose first holds the edge vector.
 */
struct ZNGIWideLineContext {
   ZNGIOperand cb;
   uint32 lastEntry;
   ZNGIOperand outputs[ZNGIEMIT_MAX_SIGNATURE];
   ZNGIOperand inputs[ZNGIEMIT_MAX_SIGNATURE];
   ZNGIOperand pair[2];
};

/*
 * Shared pieces of the generators.
 */

/* Finishes and destroys the emitter, drops its reference table; the words. */
ZNGIProgram *ZNGIShaders_Finish(ZNGIEmitter *e);
/* Declares RES[sampler's slot] (dimension, 4 x FLOAT) and emits SAMPLE. */
void ZNGIShaders_Sample(ZNGIEmitter *e, uint32 dimension, ZNGIOperand dst, ZNGIOperand coord,
                        ZNGIOperand sampler);
/* dst = src.xyxy / src.wwww. */
void ZNGIShaders_DivideXYByW(ZNGIEmitter *e, ZNGIOperand dst, ZNGIOperand src);
void ZNGIShaders_AllocTempPair(ZNGIEmitter *e, ZNGIOperand pair[2]);
void ZNGIShaders_FreeTempPair(ZNGIEmitter *e, ZNGIOperand pair[2]);
/*
 * dst.xyz (dst's mask restricted to xyz) = channel of the 512-wide table
 * texture looked up per component of colour, in the first (table 0) or
 * second 256 texels of the row at row.x.
 */
void ZNGIShaders_LookupColorTable(ZNGIOperand dst, ZNGIEmitter *e, uint8 table, uint32 channel,
                                  ZNGIOperand colour, ZNGIOperand row, ZNGIOperand resource,
                                  ZNGIOperand sampler);
/*
 * One edge of a wide-line shader: vertexPair's low nibble is the first
 * vertex, the high nibble the second; orientation (its .z the sign) only
 * for wireframe, else NULL. The edge vector is in context->pair[0].
 */
void ZNGIShaders_ExpandEdgeMajorAxis(ZNGIEmitter *e, ZNGIWideLineContext *context,
                                     uint8 vertexPair, const ZNGIOperand *orientation);
void ZNGIShaders_ExpandEdgePerpendicular(ZNGIEmitter *e, ZNGIWideLineContext *context,
                                         uint8 vertexPair, const ZNGIOperand *orientation);
/* Two vertices at base.xy -/+ offset.xy of the currently selected input vertex. */
void ZNGIShaders_EmitLineEndVertices(ZNGIEmitter *e, ZNGIWideLineContext *context,
                                     ZNGIOperand base, ZNGIOperand offset);

/*
 * Copy and load pixel shaders. Sample copies read IN[1] (GENERIC 0); load
 * copies read only IN[0] (POSITION) and read layer 0 of the bound view.
 */

/* CONST[0] to colour outputs 0..n-1, n 1-8. */
ZNGIProgram *ZNGIShaders_SolidColorPS(uint8 n);
ZNGIProgram *ZNGIShaders_SolidColorPS_8(void);
ZNGIProgram *ZNGIShaders_SolidColorPS_1(void);
/*
 * SAMPLE of RES[0]/SAMP[0] at IN[1], by variant: 0 plain, 1 rgb scale and
 * bias, 2 red and blue swapped, 3 key CONST[0] on rgb, 4 key on rgba,
 * 5 alpha 1.0, 6 modulated by CONST[0]; above 6 as 0.
 */
ZNGIProgram *ZNGIShaders_SampleCopyPS(uint32 dimension, uint32 variant);
ZNGIProgram *ZNGIShaders_SampleCopyPS_2D_0(void);
ZNGIProgram *ZNGIShaders_SampleCopyPS_2D_1(void);
ZNGIProgram *ZNGIShaders_SampleCopyPS_2D_2(void);
ZNGIProgram *ZNGIShaders_SampleCopyPS_2D_3(void);
ZNGIProgram *ZNGIShaders_SampleCopyPS_2D_4(void);
ZNGIProgram *ZNGIShaders_SampleCopyPS_2D_5(void);
ZNGIProgram *ZNGIShaders_SampleCopyPS_2D_6(void);
ZNGIProgram *ZNGIShaders_SampleCopyPS_3D_0(void);
ZNGIProgram *ZNGIShaders_SampleCopyPS_2DARRAY_0(void);
ZNGIProgram *ZNGIShaders_SampleCopyPS_CUBE_0(void);
/* LOAD of RES[0] (2D, 4 x returnType) at the pixel. */
ZNGIProgram *ZNGIShaders_LoadCopyPS(uint32 returnType);
ZNGIProgram *ZNGIShaders_LoadCopyPS_SINT(void);
ZNGIProgram *ZNGIShaders_LoadCopyPS_UINT(void);
ZNGIProgram *ZNGIShaders_LoadCopyPS_FLOAT(void);
/* The texel's x to the depth output. */
ZNGIProgram *ZNGIShaders_LoadDepthPS(void);
/* Discards unless the texel's y (stencil) has a bit of CB[0][0].y. */
ZNGIProgram *ZNGIShaders_LoadStencilPS(void);
/* The same from sample CB[0][0].x of a 2DMS or 2DMSARRAY resource. */
ZNGIProgram *ZNGIShaders_LoadMSCopyPS(uint32 dimension, uint32 returnType);
ZNGIProgram *ZNGIShaders_LoadMSDepthPS(uint32 dimension);
ZNGIProgram *ZNGIShaders_LoadMSStencilPS(uint32 dimension);
ZNGIProgram *ZNGIShaders_LoadMSCopyPS_2DMS_SINT(void);
ZNGIProgram *ZNGIShaders_LoadMSCopyPS_2DMS_UINT(void);
ZNGIProgram *ZNGIShaders_LoadMSCopyPS_2DMS_FLOAT(void);
ZNGIProgram *ZNGIShaders_LoadMSCopyPS_2DMSARRAY_SINT(void);
ZNGIProgram *ZNGIShaders_LoadMSCopyPS_2DMSARRAY_UINT(void);
ZNGIProgram *ZNGIShaders_LoadMSCopyPS_2DMSARRAY_FLOAT(void);
ZNGIProgram *ZNGIShaders_LoadMSDepthPS_2DMS(void);
ZNGIProgram *ZNGIShaders_LoadMSDepthPS_2DMSARRAY(void);
ZNGIProgram *ZNGIShaders_LoadMSStencilPS_2DMS(void);
ZNGIProgram *ZNGIShaders_LoadMSStencilPS_2DMSARRAY(void);

/*
 * Blit vertex shaders and their layouts (pool Shim3DContext, freed by the
 * caller).
 */

/* Position and GENERIC 0 and 1 copied: IN[0-2] to OUT[0-2]. */
ZNGIProgram *ZNGIShaders_PassThroughVS(void);
/* Position copied; GENERIC 0 = (IN[1].xy * CONST[0].xy + CONST[1].xy) * CONST[0].zw. */
ZNGIProgram *ZNGIShaders_ScaleOffsetVS(void);
/* Three or two float4 attributes of slot 0 at 16-byte steps, registers 0-2. */
ZNGIVertexLayout *ZNGIShaders_Layout3(void);
ZNGIVertexLayout *ZNGIShaders_Layout2(void);

/*
 * Resolve, change-map and ClearType blend shaders.
 */

/* The mean of every sample of RES[0] (2DMS) at the pixel. */
ZNGIProgram *ZNGIShaders_ResolvePS(void);
/* One flag per 2 x 2 block: 1.0 in x where red, green or blue differ. */
ZNGIProgram *ZNGIShaders_ChangeMapComparePS(void);
/* Eight 4 x 4 groups of flags packed into the bits of one 8-bit texel. */
ZNGIProgram *ZNGIShaders_ChangeMapPackPS(void);
/* Text coverage blended over the source, with or without a gamma table. */
ZNGIProgram *ZNGIShaders_ClearTypeBlendPS(uint32 useTable, uint32 tableChannel);

/*
 * Palette, supersampling and colour-key blits (behind the pass-through
 * vertex shader).
 */

/* RES[1] at (RES[0].x, 0.5). */
ZNGIProgram *ZNGIShaders_PaletteLookupPS(void);
/* The mean of eight taps spaced by CONST[0].xy, alpha 1.0. */
ZNGIProgram *ZNGIShaders_Supersample8PS(void);
/* RES[0] at IN[1] where RES[1] at IN[2] is within CONST[1] of CONST[0]. */
ZNGIProgram *ZNGIShaders_ColorKeyBlitPS(void);

/*
 * Video format conversion: unpacks the source, converts YCbCr to RGB,
 * optionally for an sRGB target and one field, or writes a Y or CbCr
 * plane.
 */
ZNGIProgram *ZNGIShaders_FormatConvertPS(const ZNGIFormatConvertKey *key);

/*
 * Wide lines: geometry shaders that pass every output of the vertex
 * shader (1-32 entries, POSITION 0 xyzw last) and turn each line, or each
 * edge of a wireframe triangle, into a quad. mode 0 offsets along the
 * minor axis, mode 1 perpendicular to the line with extended ends.
 */
ZNGIEmitter *ZNGIShaders_BeginWideLineGS(uint32 inputPrimitive, uint32 maxOutputVertices,
                                         const ZNGISigEntry *entries, uint32 count,
                                         ZNGIWideLineContext *context);
ZNGIProgram *ZNGIShaders_WideLineGS(const ZNGISigEntry *entries, uint32 count, uint32 mode);
ZNGIProgram *ZNGIShaders_WireframeWideLineGS(const ZNGISigEntry *entries, uint32 count,
                                             uint32 mode);

/* Patch draws without guest hull and domain shaders: three control points, factors 1.0. */
ZNGIProgram *ZNGIShaders_PassThroughHS(void);
ZNGIProgram *ZNGIShaders_NullDS(void);
