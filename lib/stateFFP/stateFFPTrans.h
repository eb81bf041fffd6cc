/*
 * stateFFPTrans.h --
 *
 *    Programs of legacy (pre-DX) Direct3D 9 draws: the entry points
 *    through which the shim and the device model obtain them, and the
 *    generators behind them (transform and lighting, geometry, texture
 *    stages) with the pixel back end that every legacy pixel program ends
 *    in (alpha test, specular and fog, output gamma).
 *
 *    Every generated program reads numeric state only through state
 *    references, so one program serves every draw with an equal key.
 *    Render thread; nothing is kept between calls.
 */
#pragma once

#include "base/vm_basic_types.h"
#include "public/shim3dTypes.h"
#include "public/stateFFPKey.h"
#include "public/zngiEmit.h"

/*
 * Entry points.
 */

/*
 * Translates a guest shader (stage 0 vertex, 1 pixel) with neutral keys
 * and capabilities and reports whether it translates; nothing is kept.
 */
Bool StateFFPTrans_CheckShader(uint32 stage, const uint32 *tokens, uint32 byteSize);

/* The translators log their input and output ("qel.shim.dumpShaders"). */
Bool StateFFPTrans_DebugDump(void);
/*
 * Finishes a vertex emitter that the caller filled and still owns into
 * result; the output signature goes to signature when it is not NULL.
 */
void StateFFPTrans_FinishVS(ZNGIEmitter *emitter, ZNGIEmitResult *result,
                            ZNGISignature *signature);
/* The geometry program of the key; FALSE leaves result zero. */
Bool StateFFPTrans_BuildGS(const StateFFPKeyBlock *vertexKey, const StateFFPKeyBlock *block,
                           const Shim3DCaps *caps, ZNGIEmitResult *result,
                           const ZNGISignature *vsOutputs);
/*
 * The pixel program: the texture-stage program when the pixel key has no
 * guest shader, else the translation of tokens. FALSE leaves result zero.
 */
Bool StateFFPTrans_BuildPS(const StateFFPVertexKey *vertexKey, const StateFFPPixelKey *pixelKey,
                           uint32 dwordCount, const uint32 *tokens, ZNGIEmitResult *result,
                           const Shim3DCaps *caps);
/* Release a result; a second release does nothing. */
void StateFFPTrans_FreeVS(ZNGIEmitResult *result);
void StateFFPTrans_FreeGS(ZNGIEmitResult *result);
void StateFFPTrans_FreePS(ZNGIEmitResult *result);

/*
 * Generators. Each writes a whole program into a fresh emitter of its
 * kind and returns FALSE when the key cannot be served (the caller then
 * destroys the emitter).
 */

/* VERT: transform, blending, lighting, fog, point size, texture coordinates, clip distances. */
Bool StateFFPTrans_GenerateTnL(ZNGIEmitter *emitter, const StateFFPKeyBlock *vertexKey,
                               const StateFFPVertexKey *key, const Shim3DCaps *caps,
                               StateFFPVSInputMap *inputMap);
/* GEOM: point and sprite expansion, point fill, flat colours and cylindrical wrap. */
Bool StateFFPTrans_GenerateGS(ZNGIEmitter *emitter, const StateFFPKeyBlock *vertexKey,
                              const StateFFPKeyBlock *block, const ZNGISignature *vsOutputs,
                              const Shim3DCaps *caps);
/* FRAG: the texture stages followed by the pixel back end. */
Bool StateFFPTrans_GenerateTSS(ZNGIEmitter *emitter, const StateFFPVertexKey *vertexKey,
                               const StateFFPPixelKey *pixelKey, const Shim3DCaps *caps);

/* One DP4 per enabled user clip plane into the clip-distance outputs. */
void StateFFPTrans_ClipDistances(ZNGIEmitter *emitter, uint32 planeMask, Bool linkage,
                                 ZNGIOperand position);

/*
 * Texture stages.
 */

/* The stages that sample (bit s) and the number of active stages. */
uint32 StateFFPTrans_SummariseStages(const StateFFPPixelKey *key, uint32 *count);
Bool StateFFPTrans_StageActive(const StateFFPPixelKey *key, uint32 stage);
Bool StateFFPTrans_StageHasTexture(const StateFFPPixelKey *key, uint32 stage);

/*
 * The pixel back end.
 */

/* The alpha test reads the colour (functions 2-7). */
Bool StateFFPTrans_NeedsAlphaTest(const StateFFPPixelKey *key);
void StateFFPTrans_AlphaTest(ZNGIEmitter *emitter, const StateFFPPixelKey *key,
                             ZNGIOperand color);
/* Bit 0 (fog) or bit 1 (specular) of a vertex key's first word. */
Bool StateFFPTrans_NeedsFogSpecular(uint32 keyWord);
/* The fog factor of mode 1-3 from |depth.z|, or depth.w with useW, into dst. */
void StateFFPTrans_ComputeFog(ZNGIEmitter *emitter, uint32 mode, Bool useW, ZNGIOperand dst,
                              ZNGIOperand depth);
/* Adds specular and blends towards the fog colour, in place. */
void StateFFPTrans_FogSpecular(ZNGIEmitter *emitter, uint32 keyWord, const Shim3DCaps *caps,
                               ZNGIOperand color, ZNGIOperand specular);
/* Linear to sRGB of color.xyz in place when the key asks for output gamma. */
void StateFFPTrans_EmitLinearToSRGB(ZNGIEmitter *emitter, const StateFFPPixelKey *key,
                                    ZNGIOperand color);
/* The same on the CPU, for clear colours. */
void StateFFPTrans_LinearToSRGB(float rgb[3]);
/* Discards pixels whose texel of that format matches the key colour. */
void StateFFPTrans_ColorKey(ZNGIEmitter *emitter, uint32 format, ZNGIOperand texel,
                            ZNGIOperand key);

/* The first word of a vertex key: its fog and specular flags. */
static inline uint32
StateFFPTrans_KeyWord(const StateFFPVertexKey *key)
{
   uint32 w;
   __builtin_memcpy(&w, key, sizeof w);
   return w;
}
