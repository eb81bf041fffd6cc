/*
 * zngi2spirvResourceInt.h --
 *
 *    What the resource files of the translator share: the slot checks,
 *    image loads and operand shortcuts of the resource instructions, and
 *    the handlers that zngi2spirvResource.cpp routes the resource opcodes
 *    to (sampling, texel loads and queries in zngi2spirvSample.cpp; UAVs,
 *    raw and structured buffers, shared memory, atomics and counters in
 *    zngi2spirvUav.cpp).
 */
#pragma once

#include "hostops/shim/zngi2spirvInt.h"

static inline Bool
Bit128(const uint32 mask[4],
       uint32 bit)
{
   return (mask[bit / 32] >> (bit % 32)) & 1u;
}

static inline Bool
IsArrayedKind(uint32 kind)
{
   return kind == ZNGI_RESDIM_1DARRAY || kind == ZNGI_RESDIM_2DARRAY ||
          kind == ZNGI_RESDIM_2DMSARRAY || kind == ZNGI_RESDIM_CUBEARRAY;
}

static inline Bool
IsBufferKind(uint32 kind)
{
   return kind == ZNGI_RESDIM_BUFFER || kind == ZNGI_RESDIM_RAW_BUFFER ||
          kind == ZNGI_RESDIM_STRUCTURED_BUFFER;
}

static inline Bool
IsMultisampledKind(uint32 kind)
{
   return kind == ZNGI_RESDIM_2DMS || kind == ZNGI_RESDIM_2DMSARRAY;
}

/* The declared UAV dimension (raw and structured buffers included). */
static inline uint32
UavKind(const ZNGI2SpirvState *st,
        uint32 slot)
{
   return st->scan->uavDim[slot];
}

/* x of a source as a scalar of `kind` (float, or its bits as an int or uint). */
static inline uint32
SourceX(ZNGI2SpirvState *st,
        const ZNGIToken *t,
        uint32 n,
        uint32 kind)
{
   uint32 x = Z2S_Extract(st, SPIRV_KIND_FLOAT32, ZNGI2Spirv_FetchSource(st, t, n), 0);
   return kind == SPIRV_KIND_FLOAT32 ? x : Z2S_Bitcast(st, kind, x);
}

static inline ZNGI2SpirvOperand
Src(const ZNGIToken *t,
    uint32 n)
{
   ZNGI2SpirvOperand op;
   ZNGI2Spirv_DecodeSource(t, n, &op);
   return op;
}

static inline ZNGI2SpirvOperand
Dst(const ZNGIToken *t,
    uint32 n)
{
   ZNGI2SpirvOperand op;
   ZNGI2Spirv_DecodeDest(t, n, &op);
   return op;
}

static inline void
StoreVec4(ZNGI2SpirvState *st,
          const ZNGIToken *t,
          uint32 value,
          Bool saturate)
{
   ZNGI2Spirv_StoreDest(st, t, 0, value, saturate, SPIRV_KIND_VEC4);
}

/* A resource result (vec4 of its scalar) as vec4 float bits. */
static inline uint32
AsVec4(ZNGI2SpirvState *st,
       uint32 value,
       uint32 scalarKind)
{
   return scalarKind == SPIRV_KIND_FLOAT32 ? value : Z2S_Bitcast(st, SPIRV_KIND_VEC4, value);
}

static inline const SpirvImageResource *
SrvImage(ZNGI2SpirvState *st,
         uint32 slot)
{
   return SpirvEmit_GetImageResource(&st->module, st->srv[slot].imageIndex);
}

static inline const SpirvImageResource *
UavImage(ZNGI2SpirvState *st,
         uint32 slot)
{
   return SpirvEmit_GetImageResource(&st->module, st->uav[slot].imageIndex);
}

static inline uint32
LoadSrvImage(ZNGI2SpirvState *st,
             uint32 slot)
{
   return Z2S_Load(st, SrvImage(st, slot)->imageTypeId, st->srv[slot].variable);
}

static inline uint32
LoadUavImage(ZNGI2SpirvState *st,
             uint32 slot)
{
   return Z2S_Load(st, UavImage(st, slot)->imageTypeId, st->uav[slot].variable);
}

/* An SRV slot operand that is declared; FALSE (and failed) otherwise. */
static inline Bool
CheckSrv(ZNGI2SpirvState *st,
         const ZNGI2SpirvOperand *op)
{
   return ZNGI2Spirv_Check(st, op->file == ZNGI_FILE_RES && op->index0 >= 0 &&
                                  op->index0 < 128 && (uint32)op->index0 < st->srvCount &&
                                  st->srv[op->index0].imageIndex != 255,
                           "shader resource slot");
}

static inline Bool
SrvBound(const ZNGI2SpirvState *st,
         uint32 slot)
{
   return Bit128(st->key->srvBound, slot);
}

/* Destination 0 of a dropped instruction reads 0 in every component. */
static inline void
ZeroResult(ZNGI2SpirvState *st,
           const ZNGIToken *t)
{
   StoreVec4(st, t, Z2S_ZeroVec4(st), FALSE);
}

static inline Bool
CheckUav(ZNGI2SpirvState *st,
         const ZNGI2SpirvOperand *op)
{
   return ZNGI2Spirv_Check(st, op->file == ZNGI_FILE_UAV && op->index0 >= 0 && op->index0 < 64,
                           "UAV slot");
}

/* A UAV slot with a bound format and a declared image. */
static inline Bool
UavUsable(const ZNGI2SpirvState *st,
          uint32 slot)
{
   return st->key->uavFormat[slot] != 0 && st->uav[slot].imageIndex != 255;
}

static inline uint32
ZeroWhen(ZNGI2SpirvState *st,
         uint32 cond,
         uint32 value)
{
   uint32 c4 = Z2S_Splat(st, SPIRV_KIND_BOOL + 3, cond);
   return Z2S_Select(st, SPIRV_KIND_VEC4, c4, Z2S_ZeroVec4(st), value);
}

/*
 * zngi2spirvSample.cpp.
 */
/*
 * The extra vec4 of a UAV slot in the driver's constant file (a depth-sliced
 * 3D view's first slice and depth), or 0 when the key gives it none.
 */
uint32 ZNGI2Spirv_ResourceVec4Value(ZNGI2SpirvState *st, uint32 slot);
/*
 * The integer texel coordinate of a load in the shape of the kind; the
 * in-bounds condition of a depth-sliced 3D UAV view in *inBounds.
 */
uint32 ZNGI2Spirv_TexelCoordinate(ZNGI2SpirvState *st, Bool uav, uint32 slot, uint32 kind,
                                  uint32 coordBits, uint32 *inBounds);
void ZNGI2Spirv_TranslateSAMPLE(ZNGI2SpirvState *st, const ZNGIToken *t);
void ZNGI2Spirv_TranslateGATHER(ZNGI2SpirvState *st, const ZNGIToken *t);
void ZNGI2Spirv_TranslateLoad(ZNGI2SpirvState *st, const ZNGIToken *t);
void ZNGI2Spirv_TranslateLOD(ZNGI2SpirvState *st, const ZNGIToken *t);
void ZNGI2Spirv_TranslateBUFINFO(ZNGI2SpirvState *st, const ZNGIToken *t);
void ZNGI2Spirv_TranslateRESINFO(ZNGI2SpirvState *st, const ZNGIToken *t);
void ZNGI2Spirv_TranslateSAMPLE_INFO(ZNGI2SpirvState *st, const ZNGIToken *t);
void ZNGI2Spirv_TranslateSAMPLE_POS(ZNGI2SpirvState *st, const ZNGIToken *t);

/*
 * zngi2spirvUav.cpp.
 */
void ZNGI2Spirv_TranslateLoadRawStructured(ZNGI2SpirvState *st, const ZNGIToken *t);
void ZNGI2Spirv_TranslateStoreRawStructured(ZNGI2SpirvState *st, const ZNGIToken *t);
void ZNGI2Spirv_TranslateLoadUAVTyped(ZNGI2SpirvState *st, const ZNGIToken *t);
void ZNGI2Spirv_TranslateStoreUAVTyped(ZNGI2SpirvState *st, const ZNGIToken *t);
void ZNGI2Spirv_TranslateAtomic(ZNGI2SpirvState *st, const ZNGIToken *t);
void ZNGI2Spirv_TranslateCounter(ZNGI2SpirvState *st, const ZNGIToken *t);
