/*
 * spirvShaderContext.h --
 *
 *    The per-shader bookkeeping behind a SPIR-V module: the id allocator,
 *    the ids of the basic types, the map that de-duplicates constants, the
 *    array and image-resource records of the module builder and, for a
 *    context created with id records, one SpirvIdInfo per id saying what the
 *    id is, with its decorations.
 *
 *    A context for generation keeps no id records: its bound starts at 1,
 *    so the first id is 1. A context with id records starts with bound 0
 *    and no records; parsing a module header (spirvParse.h) sets the bound.
 *    Record i describes id i; record 0 is never used.
 *
 *    Memory comes from pool 52. A context belongs to one thread; nothing in
 *    it locks. Misuse is an assertion, except ids outside the records,
 *    which are refused in every build.
 */
#pragma once

#include "base/util.h"
#include "base/vm_basic_types.h"
#include "hostops/shim/spirvDynBuf.h"

#include <cstddef>

/* What an id is. Basic kinds are base + components - 1. */
enum SpirvTypeKind : uint32 {
   SPIRV_KIND_FLOAT32 = 0,        /* 1..3: vec2..vec4 */
   SPIRV_KIND_VEC2 = 1,
   SPIRV_KIND_VEC3 = 2,
   SPIRV_KIND_VEC4 = 3,
   SPIRV_KIND_INT32 = 4,          /* 5..7: ivec2..ivec4 */
   SPIRV_KIND_IVEC4 = 7,
   SPIRV_KIND_UINT32 = 8,         /* 9..11: uvec2..uvec4 */
   SPIRV_KIND_UVEC4 = 11,
   SPIRV_KIND_FLOAT64 = 12,       /* 13..15: dvec2..dvec4 */
   SPIRV_KIND_DVEC2 = 13,
   SPIRV_KIND_UINT64 = 16,        /* 17..19: u64vec2..u64vec4 */
   SPIRV_KIND_U64VEC2 = 17,
   SPIRV_KIND_BOOL = 20,          /* 21..23: bvec2..bvec4 */
   SPIRV_KIND_LAST_BASIC = 23,
   SPIRV_KIND_VOID = 24,
   SPIRV_KIND_CONSTANT = 25,      /* scalar or vector constant */
   SPIRV_KIND_STRUCT = 26,
   SPIRV_KIND_ARRAY = 27,
   SPIRV_KIND_CONSTANT_ARRAY = 28,
   SPIRV_KIND_IMAGE = 29,
   SPIRV_KIND_SAMPLER = 30,
   SPIRV_KIND_SAMPLED_IMAGE = 31,
   SPIRV_KIND_POINTER = 32,
   SPIRV_KIND_POINTER_IMAGE = 33,
   SPIRV_KIND_POINTER_SAMPLER = 34,
   SPIRV_KIND_POINTER_SAMPLED_IMAGE = 35,
   SPIRV_KIND_TEXEL_POINTER_FLOAT32 = 36,
   SPIRV_KIND_TEXEL_POINTER_INT32 = 37,
   SPIRV_KIND_TEXEL_POINTER_UINT32 = 38,
   SPIRV_KIND_VARIABLE = 39,
   SPIRV_KIND_FUNCTION = 40,
   SPIRV_KIND_LAST_TYPE = 40,
   SPIRV_KIND_VALUE = 41,         /* an instruction result */
   SPIRV_KIND_EMPTY = 96,         /* no kind yet; also "not filled" in info records */
};

#define SPIRV_NUM_BASIC_KINDS 24u
#define SPIRV_NUM_CAPABILITIES 5570u
#define SPIRV_NUM_RESULT_OPCODES 5633u

/* Values of a decoration record's fields that mean "not set". */
#define SPIRV_BUILTIN_NONE 0xFFFFu
#define SPIRV_BUILTIN_PRIVATE_MARK 0xFFFEu
#define SPIRV_BINDING_NONE 0xFFFFu
#define SPIRV_DESCRIPTOR_SET_NONE 0xFFu
#define SPIRV_NOT_A_VARIABLE 0x7FFFFFFFu

/* Decoration fields of an id. */
typedef struct SpirvDecorations {
   uint8 location;
   /* bits 0-1 component, 2-3 stream, 4-5 interpolation (1 NoPerspective,
    * 2 Flat), 6-7 sampling (1 Patch, 2 Centroid, 3 Sample) */
   uint8 flags;
   uint16 builtIn;        /* SPIRV_BUILTIN_NONE or a BuiltIn */
   uint16 binding;        /* SPIRV_BINDING_NONE or the binding */
   uint8 descriptorSet;   /* SPIRV_DESCRIPTOR_SET_NONE or the set */
   uint8 spare;
   uint32 arrayStride;    /* 0: none */
} SpirvDecorations;

static_assert(sizeof(SpirvDecorations) == 12, "decoration record is 12 bytes");

#define SPIRV_DECO_COMPONENT(flags) ((flags) & 3u)
#define SPIRV_DECO_STREAM(flags) (((flags) >> 2) & 3u)
#define SPIRV_DECO_INTERPOLATION(flags) (((flags) >> 4) & 3u)
#define SPIRV_DECO_SAMPLING(flags) (((flags) >> 6) & 3u)

/* One id's record. */
typedef struct SpirvIdInfo {
   uint32 kind;                    /* SpirvTypeKind */
   uint32 cached;                  /* 0 not cached, 1 TRUE, 2 FALSE */
   SpirvDecorations *decorations;  /* NULL when none */
   void *info;                     /* the kind's info record or NULL */
} SpirvIdInfo;

static_assert(sizeof(SpirvIdInfo) == 24, "id record is 24 bytes");

/*
 * Key of the constant map, also the info record of a constant id: the
 * value's components packed in order as bit patterns (32-bit components 4
 * bytes each, 64-bit components 8 bytes), zero-filled.
 */
typedef struct SpirvConstantKey {
   uint32 kind;   /* SpirvTypeKind of the constant's type */
   uint32 zero;
   uint32 words[4];
} SpirvConstantKey;

static_assert(sizeof(SpirvConstantKey) == 24, "constant key is 24 bytes");

/* Info records by kind. */
typedef struct SpirvStructInfo {
   uint32 firstMemberKind;      /* SPIRV_KIND_EMPTY until filled */
   uint32 firstMemberArrayId;   /* id of the first member when it is an array */
} SpirvStructInfo;

typedef struct SpirvArrayInfo {
   uint32 elementKind;          /* SPIRV_KIND_EMPTY until filled */
   uint16 length;
   uint16 outerLength;          /* of a two-dimensional array, else 0 */
} SpirvArrayInfo;

/* Packed fields of an image type. */
#define SPIRV_IMAGE_PACK(dim, depth, arrayed, ms, sampled, format)             \
   ((uint32)(((dim) & 7u) | (((depth) & 3u) << 3) | (((arrayed) & 1u) << 5) |  \
             (((ms) & 1u) << 6) | (((sampled) & 3u) << 7) | (((format) & 63u) << 9)))
#define SPIRV_IMAGE_DIM(packed) ((packed) & 7u)
#define SPIRV_IMAGE_DEPTH(packed) (((packed) >> 3) & 3u)
#define SPIRV_IMAGE_ARRAYED(packed) (((packed) >> 5) & 1u)
#define SPIRV_IMAGE_MS(packed) (((packed) >> 6) & 1u)
#define SPIRV_IMAGE_SAMPLED(packed) (((packed) >> 7) & 3u)
#define SPIRV_IMAGE_FORMAT(packed) (((packed) >> 9) & 63u)

typedef struct SpirvImageTypeInfo {
   uint32 sampledTypeKind;      /* SPIRV_KIND_EMPTY until filled */
   uint32 packed;               /* SPIRV_IMAGE_PACK */
} SpirvImageTypeInfo;

typedef struct SpirvSampledImageInfo {
   uint32 imageTypeId;
   uint32 spare;
} SpirvSampledImageInfo;

/* Pointer types (kinds 32..38) and variables (kind 39). */
typedef struct SpirvPointerInfo {
   uint32 pointeeId;
   uint32 storageClass;
} SpirvPointerInfo;

typedef struct SpirvFunctionTypeInfo {
   uint32 returnKind;           /* SPIRV_KIND_EMPTY until filled */
   uint32 parameterKind;        /* SPIRV_KIND_EMPTY when there is none */
} SpirvFunctionTypeInfo;

typedef struct SpirvValueInfo {
   uint32 resultTypeId;
   uint32 spare;
   void *extra;                 /* 8 caller-defined bytes or NULL */
} SpirvValueInfo;

static_assert(sizeof(SpirvValueInfo) == 16, "value info is 16 bytes");

/* The module builder's array record (spirvEmit.h). */
typedef struct SpirvArrayRecord {
   uint32 arrayTypeId;
   uint32 pointerTypeId;        /* the array itself in Uniform and PushConstant */
   uint32 elementTypeId;
   uint32 arrayStride;          /* 0: none */
   uint32 length;
   uint32 outerLength;          /* 0: one-dimensional */
   uint32 storageClass;
   uint32 spare;
} SpirvArrayRecord;

static_assert(sizeof(SpirvArrayRecord) == 32, "array record is 32 bytes");

/* The module builder's image resource record (spirvEmit.h). */
typedef struct SpirvImageResource {
   uint32 dimension;            /* SPIR-V Dim */
   uint32 imageFormat;          /* SPIR-V ImageFormat */
   uint32 sampledTypeKind;
   uint8 arrayed;
   uint8 multisampled;
   uint8 sampled;
   uint8 spare;
   uint32 imageTypeId;
   uint32 pointerToImageId;
   uint32 sampledImageTypeId;   /* 0 when not created */
   uint32 pointerToSampledImageId;
} SpirvImageResource;

static_assert(sizeof(SpirvImageResource) == 32, "image resource record is 32 bytes");

#define SPIRV_MAX_IMAGE_RESOURCES 254u

/* Import slots of the context. */
enum SpirvImport : uint32 {
   SPIRV_IMPORT_GLSL = 0,          /* "GLSL.std.450" */
   SPIRV_IMPORT_PRIVATE = 1,       /* "ZNT.001" */
   SPIRV_IMPORT_DEBUG_PRINTF = 2,  /* "NonSemantic.DebugPrintf" */
   SPIRV_NUM_IMPORTS = 3,
};

struct SpirvConstantMap;

typedef struct SpirvShaderContext {
   SpirvIdInfo *idInfos;           /* NULL without id records */
   uint32 numIdInfos;
   uint32 allocatedIdInfos;
   uint32 *typeList;               /* ids given a type kind, in order */
   uint32 numTypes;
   uint32 allocatedTypes;
   SpirvConstantMap *constantMap;  /* constant key -> id */
   uint32 bound;                   /* next id; the module's id bound */
   uint32 basicTypeIds[SPIRV_NUM_BASIC_KINDS];
   uint32 voidTypeId;
   uint32 entryFunctionId;
   uint32 importIds[SPIRV_NUM_IMPORTS];
   uint32 numInterfaceIds;
   uint32 *interfaceIds;           /* copy of the entry point's list */
   uint64 *capabilities;           /* SPIRV_NUM_CAPABILITIES bits, or NULL */
   uint64 *resultOpcodes;          /* SPIRV_NUM_RESULT_OPCODES bits, or NULL */
   SpirvDynBuf arrays;             /* SpirvArrayRecord */
   SpirvDynBuf imageResources;     /* SpirvImageResource */
} SpirvShaderContext;

SpirvShaderContext *SpirvShaderContext_Create(Bool keepIdRecords);
void SpirvShaderContext_Destroy(SpirvShaderContext *ctx);

static inline Bool
SpirvShaderContext_HasIdRecords(const SpirvShaderContext *ctx)
{
   return ctx->idInfos != NULL;
}

/* Raises the bound (which must grow); id records follow it. */
void SpirvShaderContext_EnlargeMaxIdUsed(SpirvShaderContext *ctx, uint32 newBound);
/* Hands out the current bound and raises it by one. */
static inline uint32
SpirvShaderContext_NewId(SpirvShaderContext *ctx)
{
   uint32 id = ctx->bound;
   ASSERT(id != 0);
   VERIFY(id != UINT32_MAX);
   if (ctx->idInfos == NULL) {
      /* A builder's context keeps no records: the bound is all there is. */
      ctx->bound = id + 1;
      return id;
   }
   SpirvShaderContext_EnlargeMaxIdUsed(ctx, id + 1);
   return id;
}

/*
 * Gives an undefined id its kind and returns its record. A type kind
 * appends the id to the type list; a basic kind fills the basic slot, which
 * must be empty; other kinds get their info record. Needs id records.
 */
SpirvIdInfo *SpirvShaderContext_GetOrCreateIdInfo(SpirvShaderContext *ctx, uint32 id,
                                                  uint32 kind);
/* The id's record (id records required). */
SpirvIdInfo *SpirvShaderContext_GetIdInfo(SpirvShaderContext *ctx, uint32 id);

/* The basic slot of a kind, 0 when not reserved; the Checked form asserts non-zero. */
uint32 SpirvShaderContext_GetBasicTypeId(const SpirvShaderContext *ctx, uint32 kind);
uint32 SpirvShaderContext_GetBasicTypeIdChecked(const SpirvShaderContext *ctx, uint32 kind);

Bool SpirvShaderContext_IsIdDefined(const SpirvShaderContext *ctx, uint32 id);
/* The kind of a type id (asserted at most SPIRV_KIND_LAST_TYPE). */
uint32 SpirvShaderContext_GetIdKind(const SpirvShaderContext *ctx, uint32 id);

uint32 SpirvShaderContext_GetCachedFlag(const SpirvShaderContext *ctx, uint32 id);
void SpirvShaderContext_SetCachedFlag(SpirvShaderContext *ctx, uint32 id, Bool value);

SpirvDecorations *SpirvShaderContext_GetDecorations(const SpirvShaderContext *ctx, uint32 id);
SpirvDecorations *SpirvShaderContext_GetOrCreateDecorations(SpirvShaderContext *ctx,
                                                            uint32 id);

/* Info records; the id must have the kind and an info record. */
SpirvConstantKey *SpirvShaderContext_GetConstantInfo(const SpirvShaderContext *ctx, uint32 id);
SpirvImageTypeInfo *SpirvShaderContext_GetImageTypeInfo(const SpirvShaderContext *ctx,
                                                        uint32 id);
SpirvPointerInfo *SpirvShaderContext_GetPointerTypeInfo(const SpirvShaderContext *ctx,
                                                        uint32 id);
SpirvPointerInfo *SpirvShaderContext_GetVariableInfo(const SpirvShaderContext *ctx, uint32 id);
SpirvValueInfo *SpirvShaderContext_GetValueInfo(const SpirvShaderContext *ctx, uint32 id);
SpirvStructInfo *SpirvShaderContext_GetStructInfo(const SpirvShaderContext *ctx, uint32 id);
SpirvArrayInfo *SpirvShaderContext_GetArrayInfo(const SpirvShaderContext *ctx, uint32 id);
SpirvSampledImageInfo *SpirvShaderContext_GetSampledImageInfo(const SpirvShaderContext *ctx,
                                                              uint32 id);
SpirvFunctionTypeInfo *SpirvShaderContext_GetFunctionTypeInfo(const SpirvShaderContext *ctx,
                                                              uint32 id);

/* Storage class of a variable id, SPIRV_NOT_A_VARIABLE for other ids. */
uint32 SpirvShaderContext_GetVariableStorageClass(const SpirvShaderContext *ctx, uint32 id);

/* Creates the 8-byte extra record of a value (it must not exist yet). */
SpirvValueInfo *SpirvShaderContext_AllocValueExtra(SpirvShaderContext *ctx, uint32 id);
/* The extra record, NULL when there is none or the id is not a value. */
void *SpirvShaderContext_GetValueExtra(const SpirvShaderContext *ctx, uint32 id);

/* Constant map: the id of a key, 0 when absent. */
uint32 SpirvShaderContext_LookupConstant(const SpirvShaderContext *ctx,
                                         const SpirvConstantKey *key);
/* Enters key -> id (id non-zero); an existing entry for the key is kept. */
void SpirvShaderContext_InsertConstant(SpirvShaderContext *ctx, const SpirvConstantKey *key,
                                       uint32 id);

/* Whether instructions of the opcode carry a result type and a result id. */
Bool SpirvShaderContext_HasResultType(const SpirvShaderContext *ctx, uint32 opcode);
/* Capability set: TRUE the first time a capability is marked. */
Bool SpirvShaderContext_MarkCapability(SpirvShaderContext *ctx, uint32 capability);

/* Pure form of the result-opcode set, for callers without id records. */
Bool SpirvOpcodeHasResultType(uint32 opcode);
