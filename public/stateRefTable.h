/*
 * stateRefTable.h --
 *
 *    The state reference table of a generated shader: which Direct3D 9
 *    state values (derived values, texture-stage constants, matrix rows,
 *    light parameters) the program reads from CONSTSCRATCH slots at draw
 *    time, which guest float, integer and boolean constants it reads, and
 *    the constants the guest shader defines itself.
 *
 *    The table lives in the ZNGI emitter while a program is written, moves
 *    with the finished program into its ZNGIEmitResult and from there into
 *    the shim's program caches. It is a plain structure copied as a whole;
 *    only the constant-definition array (pool Shim3D) is owned by pointer,
 *    and StateRef_CopyTable moves it to the destination.
 */
#pragma once

#include "base/vm_basic_types.h"

#define STATEREF_MAX_REFS 184u
#define STATEREF_MAX_CONST_DEFS 256u
#define STATEREF_NUM_FLOAT_CONSTS 256u
#define STATEREF_NUM_INT_CONSTS 16u
#define STATEREF_NUM_BOOL_CONSTS 16u
#define STATEREF_MAX_LIGHTS 8u /* LIGHT index: number among the enabled lights */

enum StateRefKind : uint32 {
   STATEREF_DERIVED = 0,
   STATEREF_COMBINER = 1,
   STATEREF_MATRIX = 2,
   STATEREF_LIGHT = 3,
   STATEREF_VSCONST = 4, /* marks a guest vertex-shader constant used */
   STATEREF_PSCONST = 5, /* marks a guest pixel-shader constant used */
};

/* Guest constant types (the id of VSCONST and PSCONST references). */
enum StateRefConstType : uint32 {
   STATEREF_CONST_FLOAT = 0,
   STATEREF_CONST_BOOL = 1,
   STATEREF_CONST_INT = 2,
};

/* DERIVED ids; 17-22 are the user clip planes 0-5. */
enum StateRefDerivedId : uint32 {
   STATEREF_DERIVED_SCREEN_INV = 0,
   STATEREF_DERIVED_FOG_LINEAR = 1,
   STATEREF_DERIVED_FOG_EXP = 2,
   STATEREF_DERIVED_FOG_EXP2 = 3,
   STATEREF_DERIVED_FOG_COLOR = 4,
   STATEREF_DERIVED_AMBIENT = 5,
   STATEREF_DERIVED_MATERIAL_AMBIENT = 6,
   STATEREF_DERIVED_MATERIAL_DIFFUSE = 7,
   STATEREF_DERIVED_MATERIAL_SPECULAR = 8,
   STATEREF_DERIVED_MATERIAL_EMISSIVE = 9,
   STATEREF_DERIVED_MATERIAL_POWER = 10,
   STATEREF_DERIVED_POINT_SIZE = 11,
   STATEREF_DERIVED_POINT_SCALE = 12,
   STATEREF_DERIVED_POINT_SIZE_MINMAX = 13,
   STATEREF_DERIVED_ALPHAREF = 14,
   STATEREF_DERIVED_TEXTUREFACTOR = 15,
   STATEREF_DERIVED_POINT_RENDERING = 16,
   STATEREF_DERIVED_UCP_0 = 17,
   STATEREF_DERIVED_UCP_5 = 22,
};

enum StateRefCombinerId : uint32 {
   STATEREF_COMBINER_BUMPENVMAT = 0,
   STATEREF_COMBINER_BUMPENVL = 1,
   STATEREF_COMBINER_COLORKEY = 2,
   STATEREF_COMBINER_CONSTANT = 3,
};

/* MATRIX ids; 12-19 are the texture matrices 0-7. */
enum StateRefMatrixId : uint32 {
   STATEREF_MATRIX_WORLD = 0,
   STATEREF_MATRIX_WORLD1 = 1,
   STATEREF_MATRIX_WORLD2 = 2,
   STATEREF_MATRIX_WORLD3 = 3,
   STATEREF_MATRIX_WV = 4,
   STATEREF_MATRIX_VIEW = 5,
   STATEREF_MATRIX_VP = 6,
   STATEREF_MATRIX_WVP = 7,
   STATEREF_MATRIX_NORMAL = 8,
   STATEREF_MATRIX_NORMAL1 = 9,
   STATEREF_MATRIX_NORMAL2 = 10,
   STATEREF_MATRIX_NORMAL3 = 11,
   STATEREF_MATRIX_TEXTURE0 = 12,
   STATEREF_MATRIX_TEXTURE7 = 19,
};

/* LIGHT parameters (the id of a LIGHT reference). */
enum StateRefLightParam : uint32 {
   STATEREF_LIGHT_EYEDIR = 0,
   STATEREF_LIGHT_EYEPOS = 1,
   STATEREF_LIGHT_AMBIENT = 2,
   STATEREF_LIGHT_DIFFUSE = 3,
   STATEREF_LIGHT_SPECULAR = 4,
   STATEREF_LIGHT_ATTENUATION = 5,
   STATEREF_LIGHT_SPOT_PARAMS = 6,
};

/* Bits of stateDeps: the legacy context's dirty-word bits. */
#define STATEREF_DEP_VIEWPORT 0x1u
#define STATEREF_DEP_RENDER_STATES 0x10u
#define STATEREF_DEP_TEXTURE_STATES 0x20u
#define STATEREF_DEP_MATERIAL 0x40u
#define STATEREF_DEP_CLIP_PLANES 0x80u
#define STATEREF_DEP_TRANSFORMS 0x100u
#define STATEREF_DEP_LIGHTS 0x200u
#define STATEREF_DEP_SHADER_CONSTS 0x1000u

/* One reference, compared as raw bytes. */
struct StateRef {
   uint32 kind;  /* StateRefKind */
   uint32 id;    /* what is referenced; the constant type for VS/PSCONST */
   uint32 index; /* row, stage, light number or register; 0 for DERIVED */
};
static_assert(sizeof(StateRef) == 12);

/* A constant the guest shader defines; it overrides the guest's value. */
struct StateRefConstDef {
   uint32 reg; /* guest float register 0-255 */
   float value[4];
};
static_assert(sizeof(StateRefConstDef) == 20);

/*
 * A range is empty while its maximum is below its minimum (as signed
 * values); a new table has every range empty.
 */
struct StateRefTable {
   StateRef refs[STATEREF_MAX_REFS]; /* entry i owns CONSTSCRATCH slot i */
   uint32 numRefs;
   uint32 nextScratch;
   uint32 floatConstMin, floatConstMax;
   uint32 scratchMin, scratchMax;
   uint32 intConstMin, intConstMax;
   uint32 boolConstMin, boolConstMax;
   uint8 floatConstUsed[STATEREF_NUM_FLOAT_CONSTS];
   uint8 intConstUsed[STATEREF_NUM_INT_CONSTS];
   uint8 boolConstUsed[STATEREF_NUM_BOOL_CONSTS];
   uint32 stateDeps;
   uint32 numConstDefs;
   StateRefConstDef *constDefs; /* STATEREF_MAX_CONST_DEFS entries or NULL */
};

/* Zeroes the table and empties every range. */
void StateRef_InitTable(StateRefTable *table);

/*
 * The slot of a DERIVED, COMBINER, MATRIX or LIGHT reference: an equal
 * entry's, or the next free one (a 185th distinct reference panics).
 */
uint32 StateRef_Add(StateRefTable *table, StateRef ref);

/*
 * Mark a guest constant read (kind VSCONST or PSCONST, id the type, index
 * the register) and return its register. The integer and boolean ranges
 * always start at 0.
 */
uint32 StateRef_UseFloatConst(StateRefTable *table, StateRef ref);
uint32 StateRef_UseIntConst(StateRefTable *table, StateRef ref);
uint32 StateRef_UseBoolConst(StateRefTable *table, StateRef ref);
/* Marks count float constants read from first's register on, as one call each would. */
void StateRef_UseFloatConsts(StateRefTable *table, StateRef first, uint32 count);

/*
 * Records a constant the guest shader defines. Registers above 255 are
 * ignored. Repeated definitions of a register are kept in order; once the
 * array is full a new definition takes the place of one that a later
 * definition of the same register already overrides, so the last value of
 * every register survives.
 */
void StateRef_AddConstDef(StateRefTable *table, uint32 reg, const float value[4]);

/* Copies the table; the constant-definition array moves to dst. */
void StateRef_CopyTable(StateRefTable *src, StateRefTable *dst);

/* Frees the constant-definition array (if any). */
void StateRef_FreeTable(StateRefTable *table);

/*
 * Evaluation at draw time.
 */

struct QEL3dContextState;

/*
 * The derived matrices of one context, each recomputed on use while its
 * dirty bit is set: bit 0 WORLD x VIEW, 1 VIEW x PROJECTION, 2 the two
 * combined, 3 the normal matrix transpose(inverse(WORLD x VIEW)), 4-6 the
 * normal matrices of WORLD1-WORLD3. The shim sets all seven bits whenever
 * the context's transforms change.
 */
#define STATEREF_CACHE_ALL_DIRTY 0x7Fu

struct StateRefMatrixCache {
   uint32 dirty;
   float worldView[16];
   float viewProjection[16];
   float worldViewProjection[16];
   float normal[16];
   float normalWorld[3][16]; /* WORLD1-WORLD3 */
};

/* Zeroes the cache with every matrix stale. */
void StateRef_InitDerivedCache(StateRefMatrixCache *cache);

/*
 * Computes the value of every reference of the table into the caller's
 * CONSTSCRATCH array (slot i for refs[i]) from the legacy context state,
 * the fixed-function key block (StateFFPKeyBlock: the vertex key at byte 0,
 * the pixel key at byte 200) and the context's matrix cache. stage (0
 * vertex, 1 pixel, 2 geometry) changes one value only: linear fog over an
 * empty range fogs every depth fully per vertex, and steps at the fog end
 * in the pixel stage (table fog). References that
 * write fewer than four components leave the others as they were.
 */
void StateRef_Evaluate(uint32 stage, const StateRefTable *table,
                       const QEL3dContextState *state, const void *keyBlock,
                       StateRefMatrixCache *cache, float (*out)[4]);

/* The evaluators of one reference kind, each into one slot. */
void StateRef_EvalDerived(const StateRef *ref, const QEL3dContextState *state, float out[4]);
void StateRef_EvalCombiner(const StateRef *ref, const QEL3dContextState *state,
                           const void *keyBlock, float out[4]);
void StateRef_EvalMatrix(const StateRef *ref, const QEL3dContextState *state,
                         StateRefMatrixCache *cache, float out[4]);
void StateRef_EvalLight(const StateRef *ref, const QEL3dContextState *state,
                        const void *keyBlock, float out[4]);

/* Row-major 4 x 4 matrices; vectors multiply from the left. out = a x b. */
void StateRef_MatrixMultiply(const float a[16], const float b[16], float out[16]);
void StateRef_MatrixTranspose(const float in[16], float out[16]);
/* The adjugate over the determinant; writes nothing when it is exactly 0. */
void StateRef_MatrixInvert(const float in[16], float out[16]);
/* An A8R8G8B8 word as (R, G, B, A), each byte / 255. */
void StateRef_ColorToFloat4(uint32 argb, float out[4]);
/* Row row of WORLD x VIEW, refreshed first when stale. */
const float *StateRef_GetWorldView(StateRefMatrixCache *cache, const QEL3dContextState *state,
                                   uint32 row);
/*
 * Row row of transpose(inverse(world x VIEW)) in cached, refreshed first
 * while dirtyBit is set in the cache. A singular product gives the
 * identity.
 */
const float *StateRef_GetNormalMatrix(StateRefMatrixCache *cache,
                                      const QEL3dContextState *state, uint32 row,
                                      const float world[16], uint32 dirtyBit, float cached[16]);

/*
 * A colour-key word of an SVGA3D surface format as (R, G, B, A); other
 * formats than X8R8G8B8, A8R8G8B8, R5G6B5, X1R5G5B5, A1R5G5B5, A4R4G4B4,
 * LUMINANCE8 and LUMINANCE8_ALPHA8 log and give zeros.
 */
void SVGA3dTexColorToFloatVector(uint32 format, uint32 colour, float out[4]);
